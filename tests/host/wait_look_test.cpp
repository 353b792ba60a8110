/*
 * Checks the rule that decides whether a thread waiting for input may look for it for a while
 * before sleeping. A history of waits, missed looks and switch counts is replayed into a fresh
 * WaitLook, and LookAllowed is then asked for its answer at a given time. Short waits earn the
 * right to look, misses raise the number needed, and a growing count of involuntary switches
 * forbids looking for a quiet period. Times are passed in as plain numbers, so the results don't
 * depend on a clock.
 */
#include "host/wait_look.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Times are in nanoseconds.
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;

// One step of a history: a wait that input ended after `ns` (having slept,
// or found while looking), a look that ran out, or a look's start at time
// `ns` with the thread's switch count then.
enum Kind { kSlept, kLooked, kMissed, kCount };
struct Step {
  Kind kind;
  int64_t ns;
  uint64_t switches;
};
Step Slept(int64_t ns) { return {kSlept, ns, 0}; }
// Has to stay at or below kShortWaitNs, or the histories built from it would no longer earn a
// look.
const Step kShort{kSlept, 40 * kUs, 0};
const Step kFound{kLooked, 20 * kUs, 0};
const Step kMiss{kMissed, 0, 0};
Step Count(int64_t at, uint64_t switches) { return {kCount, at, switches}; }

std::vector<Step> Times(int n, Step s) { return std::vector<Step>(static_cast<size_t>(n), s); }
// The first history is taken by value, so appending to it leaves the caller's own unchanged.
std::vector<Step> Then(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WaitLook, LooksAfterShortWaitsRarerAfterMissesAndNotWhileTheProcessorIsShared) {
  struct Case {
    const char* name;
    std::vector<Step> history;
    int64_t now;
    bool looks;
  };
  // The shortest quiet period. With counts of 5 at 1 ms and 8 at 2 ms, three losses start it at 2
  // ms: looking is refused at 2 ms + q - 1 and allowed at 2 ms + q. The growth also ends the run
  // of short waits, but those noted during the period count towards the next one. If the count
  // grows again just after the period, the next lasts 2 * q.
  const int64_t q = kLookQuietMinNs;
  // The run of short waits needed is kLookAfterShortWaits shifted left by the number of misses, up
  // to kLookMissesMax: 2 at first, 4 after one miss, 8 after two. A miss also ends the current
  // run, so the short waits before it don't help.
  const Case cases[] = {
      {"fresh", {}, 0, false},
      {"one short wait", {kShort}, 0, false},
      {"two short waits", {kShort, kShort}, 0, true},
      {"waits as long as counts as short", {Slept(kShortWaitNs), Slept(kShortWaitNs)}, 0, true},
      {"a long wait ends the run", {kShort, kShort, Slept(kShortWaitNs + 1)}, 0, false},
      {"one short after a long", {kShort, kShort, Slept(kMs), kShort}, 0, false},
      {"two short after a long", {Slept(kMs), kShort, kShort}, 0, true},
      {"idle client", {Slept(100 * kMs), Slept(200 * kMs), Slept(kMs)}, 0, false},
      {"input found while looking keeps it looking", {kShort, kShort, kFound, kFound, kFound}, 0, true},
      {"a miss", {kShort, kShort, kMiss}, 0, false},
      {"a miss: two short waits are not enough", {kShort, kShort, kMiss, kShort, kShort}, 0, false},
      {"a miss: four are", Then({kShort, kShort, kMiss}, Times(4, kShort)), 0, true},
      {"two misses: seven are not enough",
       Then(Then(Then({kShort, kShort, kMiss}, Times(4, kShort)), {kMiss}), Times(7, kShort)), 0, false},
      {"two misses: eight are", Then(Then(Then({kShort, kShort, kMiss}, Times(4, kShort)), {kMiss}), Times(8, kShort)),
       0, true},
      {"a find after a miss: looks again at once", Then(Then({kShort, kShort, kMiss}, Times(4, kShort)), {kFound}), 0,
       true},
      {"many misses: the most needed", Then(Times(20, kMiss), Times((kLookAfterShortWaits << kLookMissesMax) - 1, kShort)),
       0, false},
      {"many misses: the most is enough", Then(Times(20, kMiss), Times(kLookAfterShortWaits << kLookMissesMax, kShort)),
       0, true},
      // The count of involuntary switches: the first is only taken; losses
      // add up within a span of looks, and enough of them start a quiet
      // period.
      {"first count", {kShort, kShort, Count(kMs, 5)}, kMs + 1, true},
      {"count unchanged", {kShort, kShort, Count(kMs, 5), Count(2 * kMs, 5)}, 2 * kMs + 1, true},
      {"one loss: a kernel thread's moment", {kShort, kShort, Count(kMs, 5), Count(2 * kMs, 6)}, 2 * kMs + 1, true},
      {"losses in a span add up",
       {kShort, kShort, Count(kMs, 5), Count(2 * kMs, 6), Count(3 * kMs, 7), Count(4 * kMs, 8)}, 4 * kMs + 1, false},
      {"losses in spans of their own",
       Then(Then({kShort, kShort, Count(0, 5), Count(kUs, 6)}, Times(kLookSpanCounts - 1, Count(2 * kUs, 6))),
            {Count(3 * kUs, 7), Count(4 * kUs, 8)}),
       5 * kUs, true},
      {"losses further apart than a span lasts",
       {kShort, kShort, Count(0, 5), Count(kMs, 6), Count(kLookSpanNs + kMs, 7), Count(kLookSpanNs + 2 * kMs, 8)},
       kLookSpanNs + 2 * kMs + 1, true},
      {"a count from long ago is taken afresh", {kShort, kShort, Count(0, 5), Count(2 * kLookSpanNs, 50)},
       2 * kLookSpanNs + 1, true},
      {"count grew: quiet at once", {kShort, kShort, Count(kMs, 5), Count(2 * kMs, 8), kShort, kShort},
       2 * kMs + 1, false},
      {"count grew: quiet to the end of the period",
       {kShort, kShort, Count(kMs, 5), Count(2 * kMs, 8), kShort, kShort}, 2 * kMs + q - 1, false},
      {"count grew: looks again after the period", {kShort, kShort, Count(kMs, 5), Count(2 * kMs, 8), kShort, kShort},
       2 * kMs + q, true},
      {"count grew: short waits needed again after the period", {kShort, kShort, Count(kMs, 5), Count(2 * kMs, 8)},
       2 * kMs + q, false},
      // After a quiet period the count is taken afresh, whatever it grew
      // to meanwhile.
      {"after the period: a fresh count", {Count(kMs, 5), Count(2 * kMs, 8), Count(2 * kMs + q, 90), kShort, kShort},
       2 * kMs + q + 1, true},
      {"after the period: unchanged since the fresh count",
       {Count(kMs, 5), Count(2 * kMs, 8), Count(2 * kMs + q, 90), Count(2 * kMs + q + kMs, 90), kShort, kShort},
       2 * kMs + q + kMs + 1, true},
      {"grew again soon: the period doubles",
       {Count(0, 5), Count(kMs, 8), Count(kMs + q, 8), Count(kMs + q + 1, 11), kShort, kShort}, kMs + q + 1 + 2 * q - 1,
       false},
      {"grew again soon: looks after the doubled period",
       {Count(0, 5), Count(kMs, 8), Count(kMs + q, 8), Count(kMs + q + 1, 11), kShort, kShort}, kMs + q + 1 + 2 * q,
       true},
      {"grew after a long calm: the shortest period again",
       {Count(0, 5), Count(kMs, 8), Count(kMs + q, 8), Count(kMs + q + 1, 11), Count(100 * q, 11), Count(100 * q + 1, 14),
        kShort, kShort},
       100 * q + 1 + q, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitLook s;
    for (const Step& st : c.history) {
      switch (st.kind) {
        case kSlept: NoteInputWait(s, st.ns, false); break;
        // Input found while looking goes through the same call as a wait that slept; only the flag
        // tells them apart.
        case kLooked: NoteInputWait(s, st.ns, true); break;
        case kMissed: NoteLookMissed(s); break;
        case kCount: NoteSwitches(s, st.ns, st.switches); break;
      }
    }
    EXPECT_EQ(LookAllowed(s, c.now), c.looks);
  }
}

// Each round takes a fresh count at the very end of the quiet period and lets it grow 1 ns later,
// so the period keeps lengthening until it meets its limit.
TEST(WaitLook, TheQuietPeriodNeverExceedsItsLongest) {
  WaitLook s;
  int64_t now = 0;
  uint64_t n = 0;
  NoteSwitches(s, now, n);
  for (int i = 0; i < 40; ++i) {
    now = s.quietUntil;
    EXPECT_FALSE(NoteSwitches(s, now, n));  // the fresh count after the period
    // Just enough losses in one step to start a quiet period, which NoteSwitches reports by
    // returning true.
    n += kLookLossesShared;
    EXPECT_TRUE(NoteSwitches(s, now + 1, n));
    EXPECT_LE(s.quietFor, kLookQuietMaxNs);
    EXPECT_GE(s.quietFor, kLookQuietMinNs);
  }
  // The bounds in the loop would also hold for a period that never grew; this shows that the
  // longest is really reached.
  EXPECT_EQ(s.quietFor, kLookQuietMaxNs);
}

}  // namespace
