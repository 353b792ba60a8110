// A bitset oracle for regions and a checker of the region invariants.
//
// The oracle holds the pixels of a window of the plane, one bit a pixel, and
// does by brute force what the region code does with bands:
//   mitest::RegionOracle o(-8, -8, 64, 64);     // window x0, y0, width, height
//   o.AddBox({0, 0, 10, 5});
//   EXPECT_TRUE(mitest::RegionMatches(region, o));  // same pixels
//   EXPECT_TRUE(mitest::RegionIsValid(region));     // banded, coalesced, exact
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/region/region.h"

namespace mitest {

class RegionOracle {
 public:
  RegionOracle(int x0, int y0, int width, int height);
  // The pixels of a region; boxes reaching outside the window are an error
  // reported by RegionMatches, so the window must cover the region.
  static RegionOracle Of(const Region* r, int x0, int y0, int width, int height);

  int x0() const { return x0_; }
  int y0() const { return y0_; }
  int width() const { return w_; }
  int height() const { return h_; }
  bool Contains(int x, int y) const;  // inside the window
  bool Test(int x, int y) const;      // false outside the window
  void Set(int x, int y, bool on);
  void AddBox(const Box& b);     // clipped to the window
  void RemoveBox(const Box& b);  // clipped to the window
  void Clear();

  // Same windows only.
  void UnionWith(const RegionOracle& o);
  void IntersectWith(const RegionOracle& o);
  void Subtract(const RegionOracle& o);
  // Translation with the region code's limits: pixels move by dx, dy and
  // those landing outside -32767..32766 disappear.
  void Offset(int dx, int dy);

  bool Empty() const;
  int64_t Count() const;
  // The bounding box of the set pixels; all zero when empty.
  Box Extents() const;
  // rgnOUT, rgnIN or rgnPART for the box, like miTestBoxInRegion.
  int TestBox(const Box& b) const;
  bool operator==(const RegionOracle& o) const;
  std::string Picture() const;  // rows of '#' and '.', for messages

 private:
  int x0_, y0_, w_, h_;
  std::vector<bool> bits_;
};

// The region holds exactly the oracle's pixels (and nothing outside the
// oracle's window).
::testing::AssertionResult RegionMatches(const Region* r, const RegionOracle& o);

// The invariants of a valid region in the form the operations leave it: an
// empty region points at EmptyRegionData with collapsed extents, one box
// has no storage, more boxes are sorted bands (boxes of a band share their
// rows, lie left to right and do not touch), bands do not overlap, touching
// bands differ in their columns, and the extents are the exact bounds.
::testing::AssertionResult RegionIsValid(const Region* r);

std::string DescribeRegion(const Region* r);

// A region of up to maxBoxes random boxes inside area, built from a
// rectangle list (so through normalisation) and checked to be valid.
Region* RandomRegion(std::mt19937& rng, const Box& area, int maxBoxes);
Box RandomBox(std::mt19937& rng, const Box& area);

// Owns a region record from miNewRegion for the length of a test.
class RegionPtr {
 public:
  explicit RegionPtr(Region* r = nullptr) : r_(r) {}
  ~RegionPtr() { miFreeRegion(r_); }
  RegionPtr(const RegionPtr&) = delete;
  RegionPtr& operator=(const RegionPtr&) = delete;
  RegionPtr(RegionPtr&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Region* get() const { return r_; }
  Region* operator->() const { return r_; }
  operator Region*() const { return r_; }
  Region* release() {
    Region* r = r_;
    r_ = nullptr;
    return r;
  }

 private:
  Region* r_;
};

}  // namespace mitest
