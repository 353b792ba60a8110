// When the request loop's wait looks again and again for a short while
// before it sleeps. A client in a loop of round trips sends its next request
// some tens of microseconds after its reply went out; finding that request
// awake saves this thread the wake-up from a sleep, which on a virtual
// machine is a good part of the round trip.
//
// The looking costs an idle or slow client nothing: it happens only after
// waits that ended soon with client input, and looks that run out without
// input are tried ever more rarely. It never keeps another thread from this
// processor: every look gives way to a thread ready on it, and once the
// thread is seen to have lost the processor (its count of involuntary
// switches grew: other work shares the processor, or preempted it) there is
// no looking for a while, doubled while that keeps happening. Elapsed time
// alone cannot tell that: a virtual machine's host takes the processor away
// too, and that is no reason to stop.
#pragma once

#include <cstdint>

constexpr int64_t kLookWindowNs = 60'000;  // the longest a wait looks before it sleeps
// A wait counts as short up to this, its wake-up from a sleep included
// (which looking would have saved).
constexpr int64_t kShortWaitNs = 150'000;
constexpr int kLookAfterShortWaits = 2;  // short waits in a row before a wait looks ...
constexpr int kLookMissesMax = 6;        // ... twice as many after each miss, up to 2 << 6
constexpr int64_t kLookQuietMinNs = 250'000'000;    // no looking after a lost processor, at first
constexpr int64_t kLookQuietMaxNs = 8'000'000'000;  // ... doubled while it keeps happening

struct WaitLook {
  int shortWaits = 0;        // waits in a row that client input ended soon enough
  int misses = 0;            // looks in a row that ran out without input
  int64_t quietUntil = 0;    // no looking before this time (ns)
  int64_t quietFor = 0;      // the last quiet period (ns), 0 before the first
  bool counted = false;      // `switches` holds a count to compare with
  uint64_t switches = 0;     // the thread's involuntary switches at the last look's end
};

// Whether a wait that starts at `now` looks before it sleeps.
bool LookAllowed(const WaitLook& s, int64_t now);
// A wait that client input ended after `waited` ns; `looked`: the input
// came while it looked, before any sleep.
void NoteInputWait(WaitLook& s, int64_t waited, bool looked);
// A look that ran its window out without input.
void NoteLookMissed(WaitLook& s);
// The thread's involuntary switches, counted at `now` at a look's end (or
// at its start when there is nothing to compare with). True when they grew
// since the last count: the look stops and a quiet period begins.
bool NoteSwitches(WaitLook& s, int64_t now, uint64_t switches);
