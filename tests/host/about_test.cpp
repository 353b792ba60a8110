// The About box's GDI figure: the five caches' in-use costs as a rounded
// percentage of 64512.
#include <gtest/gtest.h>

#include "gdi/gdi_cache.h"
#include "host/boxes.h"

namespace {

TEST(AboutBox, GdiResourcePercentSumsTheFiveCaches) {
  SysCacheStats saved[5];
  for (int i = 0; i < 5; ++i) saved[i] = gSysCacheStats[i];
  struct Case {
    int32_t inUse[5];
    int percent;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, 0},
      {{322, 0, 0, 0, 0}, 0},       // just under half a percent
      {{323, 0, 0, 0, 0}, 1},       // rounds up from half
      {{6451, 6451, 0, 0, 0}, 20},  // two caches add up
      {{12902, 12902, 12902, 12903, 12903}, 100},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 5; ++i) gSysCacheStats[i].inUse = c.inUse[i];
    int percent = -1;
    GdiResourcePercent(&percent);
    EXPECT_EQ(percent, c.percent) << c.inUse[0];
  }
  for (int i = 0; i < 5; ++i) gSysCacheStats[i] = saved[i];
}

}  // namespace
