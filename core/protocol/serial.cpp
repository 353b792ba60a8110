// The server-wide serial-number counter of drawables.
#include "core/protocol/drawable.h"

namespace {
uint32_t gSerialCounter = 0;
}

uint32_t NextSerialNumber() {
  uint32_t next = gSerialCounter + 1;
  if (next > 0x10000000u) next = 1;
  gSerialCounter = next;
  return next;
}
