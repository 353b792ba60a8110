// The modes every layer reads.
#include "core/base/modes.h"

#include <cstdlib>
#include <cstring>

// Defines the shared display and window modes, off at first, and reads the drawing-path switch
// from the environment.
DisplayDescription gDisplayDescription = {};
bool PseudoColorEmulation = false;
bool gMultiWindowMode = false;

namespace {
bool GeneralPathSwitch() {
  const char* v = std::getenv("XT_GENERAL_PATH");
  return v && *v && std::strcmp(v, "0") != 0;
}
}  // namespace

// Set by dynamic initialization, so another file's static initializer may still read false.
const bool gGeneralPath = GeneralPathSwitch();
