#include "core/os/server_state.h"

uint8_t DispatchExceptionFlags = 0;
bool DispatchYield = false;
ClientRecord* CurrentClient = nullptr;
uint32_t LaunchFlags = 0;
uint32_t ServerGeneration = 0;
bool BugCompatibilityMode = false;
bool RequestTraceOn = false;
bool RequestCoalescing = false;
uint64_t RequestsServed = 0;

namespace {
constexpr uint32_t kTwoWordsA = 0, kTwoWordsB = 1;
}  // namespace

const volatile uint32_t* gPendingInputA = &kTwoWordsA;
const volatile uint32_t* gPendingInputB = &kTwoWordsB;

void SetPendingInputWords(const volatile uint32_t* a, const volatile uint32_t* b) {
  // Null points them at two words that differ: input counts as pending
  // until the input devices install theirs.
  gPendingInputA = a ? a : &kTwoWordsA;
  gPendingInputB = b ? b : &kTwoWordsB;
}

void RequestServerTerminate() {
  DispatchExceptionFlags |= DE_TERMINATE;
  DispatchYield = true;
}

void RequestServerRestart() {
  DispatchExceptionFlags |= DE_RESTART;
  DispatchYield = true;
}
