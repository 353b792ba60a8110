// Host-wide values.
#include "core/base/host_state.h"

// The host starts as platform 2, with no windows and nothing running.
HostState gHostState{nullptr, nullptr, false, 0, 2, false, false, 0, false, 0};
int ResumeState = 0;
