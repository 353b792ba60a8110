// Host-wide values.
#include "host/hoststate.h"

// Starting values of the host state that host code shares.
HostState gHostState{nullptr, nullptr, false, 0, 2, false, false, 0, false, 0};
int ResumeState = 0;
