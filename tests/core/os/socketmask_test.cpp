// Walking the members of a socket set: every member once, in order, from
// any starting point, across word boundaries and at the ends.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/os/socketmask.h"

namespace {

std::vector<int> ByScan(const SocketMask& m, int from) {
  std::vector<int> out;
  for (int fd = from < 0 ? 0 : from; fd < kMaxSockets; ++fd)
    if (MaskHas(m, fd)) out.push_back(fd);
  return out;
}

std::vector<int> ByWalk(const SocketMask& m, int from) {
  std::vector<int> out;
  for (int fd = NextInMask(m, from); fd >= 0; fd = NextInMask(m, fd + 1)) out.push_back(fd);
  return out;
}

TEST(SocketMask, NextInMaskVisitsWhatAScanFinds) {
  std::mt19937 rng(7);
  std::vector<SocketMask> masks;
  SocketMask m{};
  masks.push_back(m);  // empty
  MaskFill(m);
  masks.push_back(m);  // full
  for (int edge : {0, 31, 32, 63, 224, 255}) {
    MaskZero(m);
    MaskSet(m, edge);
    masks.push_back(m);
  }
  for (int i = 0; i < 200; ++i) {
    MaskZero(m);
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) MaskSet(m, static_cast<int>(rng() % kMaxSockets));
    masks.push_back(m);
  }
  for (const SocketMask& mask : masks)
    for (int from : {-1, 0, 1, 30, 31, 32, 33, 100, 254, 255, 256})
      EXPECT_EQ(ByWalk(mask, from), ByScan(mask, from)) << "from " << from;
}

}  // namespace
