// WINMM stand-in over clock_gettime. The resolution calls only keep count:
// the host clock is already fine-grained.
#include "platform/win32/winmm.h"

#include <time.h>

namespace {
int gPeriodDepth = 0;
}

DWORD timeGetTime() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

UINT timeBeginPeriod(UINT ms) {
  if (ms == 0) return TIMERR_NOCANDO;
  ++gPeriodDepth;
  return TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT ms) {
  if (ms == 0 || gPeriodDepth == 0) return TIMERR_NOCANDO;
  --gPeriodDepth;
  return TIMERR_NOERROR;
}
