// The precise clock and the processor's hand-over, apart from kernel.h: only
// the few that time or share the processor in microseconds need them.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// Counts of QueryPerformanceFrequency a second (here nanoseconds).
BOOL QueryPerformanceCounter(int64_t* count);
BOOL QueryPerformanceFrequency(int64_t* frequency);
// Gives the processor to another thread that is ready to run on it, if any;
// returns at once otherwise. TRUE: this system does not tell whether one ran.
BOOL SwitchToThread();

namespace xtplat {
// How often the calling thread has lost the processor while it could still
// run (another thread was given it, or it gave way in SwitchToThread). Time
// the virtual machine's host takes the processor away does not count.
uint64_t ThreadPreemptions();
}  // namespace xtplat
