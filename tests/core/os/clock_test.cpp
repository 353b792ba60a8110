// The server's millisecond clock never goes back and never runs ahead of
// the real clock however often it is read (the time-outs measured with it
// would shrink with the load).
#include <gtest/gtest.h>

#include <cstdint>

#include "core/os/wait.h"
#include "core/protocol/dispatch.h"
#include "platform/win32/winmm.h"

namespace {

TEST(ServerTimeMillis, NeverBackAndNeverAheadOfTheRealClock) {
  uint32_t last = ServerTimeMillis();
  for (int i = 0; i < 1000000; ++i) {
    uint32_t t = ServerTimeMillis();
    ASSERT_GE(static_cast<int32_t>(t - last), 0) << "the clock went back";
    last = t;
  }
  int32_t lead = static_cast<int32_t>(last - timeGetTime());
  EXPECT_LE(lead, 100) << "a million reads ran the clock " << lead << " ms ahead";
}

uint32_t gPrecise = 0;
int gPreciseReads = 0;
uint32_t FakePrecise() {
  gPreciseReads++;
  return gPrecise;
}

// The turn's time check answers exactly as the precise clock would whenever
// the tick clock trails it by no more than its lag, across the 32-bit wrap,
// and reads the precise clock only when the tick clock cannot tell.
TEST(SliceHasTimeLeft, AgreesWithThePreciseClockWithinTheTickLag) {
  const uint32_t ends[] = {5, 1000, 0x7FFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFFu, 2};
  const uint32_t lags[] = {1, 4, 10, 16};
  int cases = 0;
  for (uint32_t end : ends) {
    for (uint32_t lag : lags) {
      for (int32_t before = -40; before <= 40; ++before) {
        uint32_t precise = end + static_cast<uint32_t>(before);
        for (uint32_t behind = 0; behind <= lag; ++behind) {
          uint32_t tick = precise - behind;
          gPrecise = precise;
          gPreciseReads = 0;
          bool left = SliceHasTimeLeft(end, tick, lag, FakePrecise);
          ASSERT_EQ(left, before < 0) << "end " << end << " lag " << lag << " precise " << precise << " tick " << tick;
          bool tickTells = static_cast<int32_t>(tick + lag - end) < 0;
          ASSERT_EQ(gPreciseReads, tickTells ? 0 : 1) << "end " << end << " tick " << tick;
          cases++;
        }
      }
    }
  }
  EXPECT_GT(cases, 1000);
}

}  // namespace
