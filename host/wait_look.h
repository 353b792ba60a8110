// When the request loop's wait looks again and again for a short while
// before it sleeps. A client in a loop of round trips sends its next request
// some tens of microseconds after its reply went out; finding that request
// awake saves this thread the wake-up from a sleep, which on a virtual
// machine is a good part of the round trip.
//
// The looking costs an idle or slow client nothing: it happens only after
// waits that ended soon with client input, and looks that run out without
// input are tried ever more rarely. It never keeps another thread from this
// processor: every few looks give way to a thread ready on it, and once the
// thread is seen to have lost the processor (its count of involuntary
// switches grew: other work shares the processor, or preempted it) there is
// no looking for a while, doubled while that keeps happening. Now and then
// is not enough: on a quiet machine a kernel thread takes a thread that
// keeps running off its processor every few milliseconds (a sleeping one it
// finds asleep), and stopping for it gains nobody anything. Lost in a few of
// a handful of looks in a row is a processor shared: a client there is woken
// by every reply. Elapsed time alone cannot tell any of that: a virtual
// machine's host takes the processor away too, and that is no reason to
// stop.
#pragma once

#include <cstdint>

constexpr int64_t kLookWindowNs = 60'000;  // the longest a wait looks before it sleeps
constexpr int kLookGiveWayEvery = 4;       // looks between two offers of the processor
constexpr int kLookCountEvery = 4;         // runs of looks between two counts of switches
// A wait counts as short up to this, its wake-up from a sleep included
// (which looking would have saved).
constexpr int64_t kShortWaitNs = 150'000;
constexpr int kLookAfterShortWaits = 2;  // short waits in a row before a wait looks ...
constexpr int kLookMissesMax = 6;        // ... twice as many after each miss, up to 2 << 6
// The processor lost this often within a span of this many counts (one
// every kLookCountEvery runs of looks), none further than kLookSpanNs from
// its first: shared.
constexpr int kLookLossesShared = 3;
constexpr int kLookSpanCounts = 32;
constexpr int64_t kLookSpanNs = 10'000'000;
constexpr int64_t kLookQuietMinNs = 250'000'000;    // then no looking, at first
constexpr int64_t kLookQuietMaxNs = 8'000'000'000;  // ... doubled while it keeps happening

struct WaitLook {
  int shortWaits = 0;        // waits in a row that client input ended soon enough
  int misses = 0;            // looks in a row that ran out without input
  int64_t quietUntil = 0;    // no looking before this time (ns)
  int64_t quietFor = 0;      // the last quiet period (ns), 0 before the first
  bool counted = false;      // `switches` holds a count to compare with
  uint64_t switches = 0;     // the thread's involuntary switches at the last count
  int64_t countedAt = 0;     // ... counted then (ns)
  int spanLooks = 0;         // counts in the current span
  int spanLosses = 0;        // ... and the times the processor was lost in it
  int64_t spanStart = 0;     // when the span began (ns)
};

// Whether a wait that starts at `now` looks before it sleeps.
bool LookAllowed(const WaitLook& s, int64_t now);
// A wait that client input ended after `waited` ns; `looked`: the input
// came while it looked, before any sleep.
void NoteInputWait(WaitLook& s, int64_t waited, bool looked);
// A look that ran its window out without input.
void NoteLookMissed(WaitLook& s);
// The thread's involuntary switches, counted at `now` as a run of looks
// begins. True when they grew kLookLossesShared times within a span: a
// quiet period begins.
bool NoteSwitches(WaitLook& s, int64_t now, uint64_t switches);
