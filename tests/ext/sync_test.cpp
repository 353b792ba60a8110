// SYNC's 64-bit arithmetic, its trigger tests and the SERVERTIME clock
// across a wrap of the 32-bit millisecond clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "ext/sync/sync.h"

namespace {

// Checks the two-word SyncValue against the compiler's own int64_t: operands are converted in, and
// results are converted back or inspected as hi and lo. The trigger tests take the old value as an
// argument and the new one from the counter, while the clock is advanced in place from successive
// readings.
SyncValue V(int64_t n) { return SyncValueFromInt64(n); }

TEST(SyncValues, AddSubtractAndCompareIn64Bits) {
  struct Case {
    int64_t a, b;
    bool addOk;
    bool subOk;
  } cases[] = {
      {1, 2, true, true},
      {INT64_MAX, 1, false, true},
      {INT64_MAX, 0, true, true},
      {INT64_MIN, -1, false, true},
      {INT64_MIN, 1, true, false},
      {-1, INT64_MAX, true, true},
      {0xFFFFFFFFll, 1, true, true},  // carries into the high word
      {-0x100000000ll, -1, true, true},
  };
  for (const Case& c : cases) {
    SyncValue r{7, 7};
    EXPECT_EQ(SyncValueAdd(V(c.a), V(c.b), &r), c.addOk) << c.a << " + " << c.b;
    // The expected sum is computed only when it fits, since signed overflow in int64_t is
    // undefined. The 7s put in r beforehand show whether a call wrote to it.
    if (c.addOk) {
      EXPECT_EQ(SyncValueToInt64(r), c.a + c.b);
    }
    r = SyncValue{7, 7};
    EXPECT_EQ(SyncValueSubtract(V(c.a), V(c.b), &r), c.subOk) << c.a << " - " << c.b;
    if (c.subOk) {
      EXPECT_EQ(SyncValueToInt64(r), c.a - c.b);
    } else {
      EXPECT_EQ(r.hi, 7) << "left alone on overflow";
    }
  }
  // The high word compares signed, the low one unsigned.
  EXPECT_LT(SyncValueCompare(V(-1), V(0)), 0);
  // Both high words are 0 here, and a signed compare of the low words would take 0x80000000 as
  // negative.
  EXPECT_LT(SyncValueCompare(V(0x7FFFFFFF), V(0x80000000ll)), 0);
  EXPECT_GT(SyncValueCompare(V(0x100000000ll), V(0xFFFFFFFFll)), 0);
  EXPECT_EQ(SyncValueCompare(kSyncMaxValue, V(INT64_MAX)), 0);
  EXPECT_EQ(SyncValueCompare(kSyncMinValue, V(INT64_MIN)), 0);
}

TEST(SyncValues, TriggerTests) {
  SyncCounter counter{};
  SyncTrigger t{};
  t.counter = &counter;
  t.testValue = V(10);
  struct Case {
    int64_t old, now;
    bool posTransition, negTransition, posComparison, negComparison;
  } cases[] = {
      {0, 10, true, false, true, true},   {10, 11, false, false, true, false}, {11, 10, false, true, true, true},
      {20, 0, false, true, false, true},   {5, 5, false, false, false, true},   {10, 10, false, false, true, true},
      {-5, 20, true, false, true, false},
  };
  // A transition needs the old value on the other side of 10: 0 -> 10 is a positive one, 10 -> 11
  // is not, and -5 -> 20 counts though it jumps over 10. Comparisons look only at the new value,
  // and 10 itself satisfies both.
  for (const Case& c : cases) {
    counter.value = V(c.now);
    SCOPED_TRACE(testing::Message() << c.old << " -> " << c.now);
    EXPECT_EQ(SyncTestPositiveTransition(&t, V(c.old)), c.posTransition);
    EXPECT_EQ(SyncTestNegativeTransition(&t, V(c.old)), c.negTransition);
    EXPECT_EQ(SyncTestPositiveComparison(&t, V(c.old)), c.posComparison);
    EXPECT_EQ(SyncTestNegativeComparison(&t, V(c.old)), c.negComparison);
  }
  // Without a counter every test holds.
  t.counter = nullptr;
  EXPECT_TRUE(SyncTestPositiveTransition(&t, V(0)));
  EXPECT_TRUE(SyncTestNegativeComparison(&t, V(0)));
}

TEST(SyncValues, ServerTimeClockKeepsIncreasingAcrossAWrap) {
  SyncValue clock{0, 0xFFFFFFF0u};
  SyncAdvanceClock(&clock, 0xFFFFFFFAu);
  EXPECT_EQ(clock.hi, 0);
  EXPECT_EQ(clock.lo, 0xFFFFFFFAu);
  SyncValue before = clock;
  // A reading below the low word means the 32-bit clock wrapped, so hi goes up by one. From
  // 0xFFFFFFFA to 5 the clock gains 11 ms.
  SyncAdvanceClock(&clock, 5);
  EXPECT_EQ(clock.hi, 1);
  EXPECT_EQ(clock.lo, 5u);
  EXPECT_GT(SyncValueCompare(clock, before), 0);
  SyncAdvanceClock(&clock, 5);
  EXPECT_EQ(clock.hi, 1) << "the same reading is no wrap";
}

}  // namespace
