// The server's millisecond clock never goes back and never runs ahead of
// the real clock however often it is read (the time-outs measured with it
// would shrink with the load).
#include <gtest/gtest.h>

#include <cstdint>

#include "core/os/wait.h"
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

}  // namespace
