// Bitmaps to regions through the software screen, against the oracle.
#include <random>

#include "core/region/region.h"
#include "core/region/region_internal.h"
#include "mi/bitmap_to_region.h"
#include "tests/mi/region_oracle_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

using namespace mitest;

namespace {

// A negative `rows` means every row of the drawable. With a row range the oracle covers just that
// band, so a region from a scan that stopped early can be compared with the rows it did read.
RegionOracle PixelsOf(const DrawableRecord* d, int y0 = 0, int rows = -1) {
  if (rows < 0) rows = d->height;
  RegionOracle o(0, y0, d->width, rows);
  for (int y = y0; y < y0 + rows; ++y)
    for (int x = 0; x < d->width; ++x) o.Set(x, y, GetPixel(d, x, y) != 0);
  return o;
}

// Box counts are checked as well as pixels, because a region can cover the right pixels with rows
// left unmerged. In "a hole" the full top and bottom rows give one box each and the two middle
// rows merge into a left and a right box, 4 in all; in "alternating rows" no neighbouring rows are
// equal, so 4 rows of 3 runs stay 12 boxes.
TEST(BitmapToRegion, PicturesMatchTheirPixels) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    int boxes;  // expected box count
  } cases[] = {
      {"empty", {"........", "........"}, 0},
      {"full", {"########", "########", "########"}, 1},
      {"one rectangle", {"......", "..###.", "..###.", "......"}, 1},
      {"a hole", {"#####", "#...#", "#...#", "#####"}, 4},
      {"stripes", {"######", "......", "######", "......", "######"}, 3},
      {"alternating rows", {"#.#.#.", ".#.#.#", "#.#.#.", ".#.#.#"}, 12},
      {"run to the right edge", {"...####"}, 1},
      {"run across a 32-pixel group",
       {"..............................######..........................."}, 1},
      {"whole groups set and clear",
       {"################################................................#####"}, 2},
  };
  for (const Case& c : cases) {
    SoftPixmap bm(static_cast<int>(c.rows[0].size()), static_cast<int>(c.rows.size()), 1);
    LoadPicture(bm, c.rows);
    RegionPtr r(PixmapToRegion(bm, 32000));
    ASSERT_NE(r.get(), nullptr) << c.what;
    EXPECT_TRUE(RegionIsValid(r)) << c.what;
    EXPECT_TRUE(RegionMatches(r, PixelsOf(bm))) << c.what;
    EXPECT_EQ(RegionNil(r) ? 0 : RegionNumRects(r), c.boxes) << c.what << ": " << DescribeRegion(r);
  }
  // An all-clear bitmap gives extents 0, 0, 0, 0.
  SoftPixmap clear(40, 3, 1);
  RegionPtr r(PixmapToRegion(clear, 32000));
  EXPECT_EQ(r->extents, (Box{0, 0, 0, 0}));
  EXPECT_EQ(r->data, &EmptyRegionData);
}

TEST(BitmapToRegion, RandomBitmaps) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    int w = 1 + static_cast<int>(rng() % 100), h = 1 + static_cast<int>(rng() % 40);
    SoftPixmap bm(w, h, 1);
    // Rows repeat now and then, so that merging rows is exercised.
    int density = static_cast<int>(rng() % 100);
    // Declared outside the row loop so that a row which is not refilled repeats the one above it;
    // the first row is always filled.
    std::vector<uint32_t> row(w);
    for (int y = 0; y < h; ++y) {
      if (y == 0 || rng() % 3)
        for (int x = 0; x < w; ++x) row[x] = static_cast<int>(rng() % 100) < density;
      for (int x = 0; x < w; ++x) SetPixel(bm, x, y, row[x]);
    }
    RegionPtr r(miRegionFromBitmap(bm));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_TRUE(RegionIsValid(r)) << "seed " << seed;
    EXPECT_TRUE(RegionMatches(r, PixelsOf(bm))) << "seed " << seed;
  }
}

// Past the limit the bitmap is coarsened by 2, 4, ... and scanned again from
// the top each time.
TEST(BitmapToRegion, CoarsenedPastTheLimit) {
  // A checkerboard of 2 x 2 squares: each row has 8 runs, already past the limit of 4.
  SoftPixmap bm(32, 32, 1);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) SetPixel(bm, x, y, ((x / 2) + (y / 2)) % 2);
  ClearCalls();
  RegionPtr r(PixmapToRegion(bm, 4));
  ASSERT_NE(r.get(), nullptr);
  std::vector<int> factors, reads;
  for (const Call& c : Calls()) {
    if (c.op == Op::ReducePixmap) factors.push_back(c.factor);
    if (c.op == Op::GetImage) reads.push_back(c.y);
  }
  // 2 x 2 squares survive a factor of 2; a factor of 4 fills everything.
  EXPECT_EQ(factors, (std::vector<int>{2, 4}));
  // One read for the first scan and one after each reduction, all starting at row 0.
  EXPECT_EQ(reads, (std::vector<int>{0, 0, 0}));
  // The pixels are read after the call, so the region is compared with the coarsened bitmap; the
  // checkerboard itself could not be a single box.
  EXPECT_TRUE(RegionMatches(r, PixelsOf(bm)));
  EXPECT_EQ(r->data, nullptr);

  // Exactly the limit is within it.
  SoftPixmap four(8, 2, 1);
  // Two equal rows of 4 runs merge into 4 boxes, so the 8 runs do not count against the limit.
  LoadPicture(four, {"#.#.#.#.", "#.#.#.#."});
  ClearCalls();
  RegionPtr r4(PixmapToRegion(four, 4));
  EXPECT_EQ(RegionNumRects(r4), 4);
  EXPECT_TRUE(CallsOf(Op::ReducePixmap).empty());
}

// The factor passed on is 1 whatever was asked for, so the bitmap keeps its pixels while the call
// is still recorded and can be counted.
PixmapRecord* NoCoarsening(PixmapRecord* p, int factor) {
  return ReducePixmap(p, 1 + 0 * factor);
}

TEST(BitmapToRegion, GivesUpWhenCoarseningDoesNotHelp) {
  // Three full rows, then rows of 8 runs: 9 boxes pass the limit of 8 and
  // the scan stops after row 3.
  SoftPixmap bm(16, 10, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) SetPixel(bm, x, y, y < 3 || x % 2 == 0);
  // The cast gives both list elements one type, without which `auto` could not be deduced.
  for (auto proc : {static_cast<PixmapRecord* (*)(PixmapRecord*, int)>(nullptr), &NoCoarsening}) {
    auto saved = miReducePixmapProc;
    miReducePixmapProc = proc;
    ClearCalls();
    RegionPtr r(PixmapToRegion(bm, 8));
    // Restored before the assertions, since a failing ASSERT leaves the test and would leave the
    // replaced hook to later tests.
    miReducePixmapProc = saved;
    ASSERT_NE(r.get(), nullptr);
    EXPECT_TRUE(RegionIsValid(r));
    // Row 3, which passes the limit, is still part of the region, hence 4 rows.
    EXPECT_TRUE(RegionMatches(r, PixelsOf(bm, 0, 4)));
    // With the hook there is the first scan plus one after each of the 15 factors; without it the
    // first scan is the only one.
    EXPECT_EQ(CallsOf(Op::GetImage).size(), proc ? 16u : 1u);
    EXPECT_EQ(CallsOf(Op::ReducePixmap).size(), proc ? 15u : 0u);  // factors 2 .. 32768
  }
}

// Tall bitmaps are read in bands of at most 65512 bytes, asking only for rows
// inside the bitmap, and rows past 32767 keep their places.
TEST(BitmapToRegion, TallBitmapsInBands) {
  SoftPixmap bm(32, 40000, 1);
  // Rows 16377 and 16378 lie on either side of the first band's end, and 32766 to 32768 straddle
  // the largest signed 16-bit value.
  for (int y : {0, 16377, 16378, 32766, 32767, 32768, 32770, 39999}) SetPixel(bm, y % 32, y, 1);
  for (int y = 20000; y < 20010; ++y) SetPixel(bm, 5, y, 1);
  ClearCalls();
  RegionPtr r(PixmapToRegion(bm, 32000));
  ASSERT_NE(r.get(), nullptr);
  EXPECT_TRUE(RegionIsValid(r));
  EXPECT_TRUE(RegionMatches(r, PixelsOf(bm)));
  std::vector<std::pair<int, int>> reads;
  for (const Call& c : CallsOf(Op::GetImage)) reads.push_back({c.y, c.h});
  // A row of 32 pixels takes 4 bytes, so a band holds 65512 / 4 = 16378 rows; the last has the
  // remaining 40000 - 32756 = 7244.
  EXPECT_EQ(reads, (std::vector<std::pair<int, int>>{{0, 16378}, {16378, 16378}, {32756, 7244}}));
  // The region still works with the operations.
  Box lower = {0, 32767, 32, 40000};
  RegionPtr cut(miNewRegion(&lower, 0)), out(miNewRegion(nullptr, 0));
  ASSERT_EQ(miIntersect(out, r, cut), 1);
  // Rows 32767, 32768, 32770 and 39999 fall in the cut, each with its pixel in a box of its own.
  EXPECT_EQ(RegionNumRects(out), 4);
  EXPECT_EQ(out->extents.y2, 40000);
}

TEST(BitmapToRegion, FailedAllocationsGiveNoRegion) {
  // The pattern sets the pixels where x and y are equal modulo 5, so neighbouring rows never match
  // and nothing merges: 205 boxes of one pixel.
  SoftPixmap bm(64, 16, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) SetPixel(bm, x, y, (x * 7 + y * 3) % 5 == 0);
  bool sawNull = false;
  for (int64_t allowed = 0; allowed < 20; ++allowed) {
    region_detail::gAllocationsBeforeFailure = allowed;
    RegionPtr r(PixmapToRegion(bm, 32000));
    // Reset before the checks, so that they do not run under the allocation limit.
    region_detail::gAllocationsBeforeFailure = -1;
    // A null result is acceptable at any allowance, but a region that is returned must be
    // complete.
    if (!r) {
      sawNull = true;
      continue;
    }
    EXPECT_TRUE(RegionIsValid(r));
    EXPECT_TRUE(RegionMatches(r, PixelsOf(bm)));
  }
  // Guards against a loop in which no allocation failed and the failure path was never reached.
  EXPECT_TRUE(sawNull);
}

}  // namespace
