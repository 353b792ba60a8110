// The duplicate filters of rectangle lists, their cache, the pattern
// enlargement and sysGetPixel.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/log.h"
#include "gdi/draw_ops.h"
#include "gdi/rect_filter.h"
#include "screen_fixture.h"

using namespace gditest;

namespace {

// Returns the whole log as written so far, or an empty string when the file cannot be opened.
std::string LogText() {
  std::ifstream in(LogFileName());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rectangles 2k and 2k+1 are equal, and an odd n leaves the last one single. Each pair sits 3
// right and 1 down from the one before, so 5 x 4 neighbours also overlap by 2 x 3 pixels.
std::vector<xRectangle> Pairs(int n) {
  std::vector<xRectangle> r;
  for (int i = 0; i < n; ++i)
    r.push_back(xRectangle{static_cast<int16_t>((i / 2) * 3), static_cast<int16_t>(i / 2), 5, 4});
  return r;
}

TEST(FillFilter, ListsOf26To100AreFilteredByFunction) {
  RectListCacheInvalidate();
  struct Case {
    int n, f;
    bool filtered;
  } cases[] = {{25, GXcopy, false}, {26, GXcopy, true},  {100, GXcopy, true},     {101, GXcopy, false},
               {26, GXxor, true},   {26, GXequiv, true}, {26, GXandReverse, false}, {26, GXnoop, false},
               {26, GXnor, false},  {26, GXinvert, false}, {26, GXorReverse, false}, {26, GXnand, false}};
  for (const Case& c : cases) {
    std::vector<xRectangle> list = Pairs(c.n);
    xRectangle* where = list.data();
    int n = FilterApplies(c.n) ? sysFilterFillRects(c.n, list.data(), &where, c.f) : c.n;
    // A filtered list shows either as a smaller count or as a result pointer moved off the input.
    // Both are checked because an answer of unchanged length may still lie elsewhere.
    EXPECT_EQ(n != c.n || where != list.data(), c.filtered) << c.n << " rects, function " << c.f;
  }
}

// Drawing a shape twice with Xor, or with Equiv, which is NOT (s XOR d), gives back d, so 26 equal
// rectangles leave no trace. Copy gives the same picture however often it is drawn, so one is
// enough.
TEST(FillFilter, XorPairsCancelAndCopyKeepsTheUnion) {
  // 13 pairs of one rectangle: nothing with Xor, one box with Copy.
  std::vector<xRectangle> same(26, xRectangle{3, 4, 10, 6});
  for (int f : {GXxor, GXequiv}) {
    RectListCacheInvalidate();
    std::vector<xRectangle> list = same;
    xRectangle* where = list.data();
    EXPECT_EQ(sysFilterFillRects(26, list.data(), &where, f), 0) << f;
    // The same list again comes from the cache, with the same answer.
    where = list.data();
    EXPECT_EQ(sysFilterFillRects(26, list.data(), &where, f), 0) << f;
  }
  RectListCacheInvalidate();
  std::vector<xRectangle> list = same;
  xRectangle* where = list.data();
  ASSERT_EQ(sysFilterFillRects(26, list.data(), &where, GXcopy), 1);
  EXPECT_EQ(std::memcmp(where, &same[0], sizeof(xRectangle)), 0);
  // The list itself is never written.
  EXPECT_EQ(std::memcmp(list.data(), same.data(), list.size() * sizeof(xRectangle)), 0);
}

TEST(FillFilter, OverlapsWithXorLeaveTheOddCoverage) {
  RectListCacheInvalidate();
  std::vector<xRectangle> list;
  for (int i = 0; i < 30; ++i) list.push_back(xRectangle{static_cast<int16_t>(i % 4), 0, 4, 1});
  xRectangle* where = list.data();
  int n = sysFilterFillRects(30, list.data(), &where, GXxor);
  // Coverage of x = 0..6 by 30 rectangles of width 4 starting at 0,1,2,3,...
  std::vector<int> cover(8, 0), got(8, 0);
  // Starts 0 and 1 occur 8 times, 2 and 3 occur 7 times, so x = 0..7 is covered 8, 16, 23, 30, 22,
  // 14, 7 and 0 times. Only x = 2 and x = 6 may remain, and exactly once each, since the result's
  // own coverage is not reduced modulo 2.
  for (const xRectangle& r : list)
    for (int x = r.x; x < r.x + r.width; ++x) cover[x]++;
  for (int i = 0; i < n; ++i)
    for (int x = where[i].x; x < where[i].x + where[i].width; ++x) got[x]++;
  for (int x = 0; x < 8; ++x) EXPECT_EQ(got[x], cover[x] % 2) << x;
}

TEST(OutlineFilter, CopiesDropAndXorPairsCancelAtAnyCoordinates) {
  for (int16_t y : {int16_t{7}, int16_t{-9}}) {
    std::vector<xRectangle> same(26, xRectangle{5, y, 10, 6});
    RectListCacheInvalidate();
    std::vector<xRectangle> list = same;
    EXPECT_EQ(sysFilterOutlineRects(26, list.data(), 1, GXcopy), 1);
    EXPECT_EQ(std::memcmp(&list[0], &same[0], sizeof(xRectangle)), 0);
    // This filter has no result pointer and leaves its answer in the list itself, so every call
    // starts from a new copy.
    list = same;
    EXPECT_EQ(sysFilterOutlineRects(26, list.data(), 1, GXxor), 0);
    list = same;
    EXPECT_EQ(sysFilterOutlineRects(26, list.data(), 1, GXxor), 0) << "from the cache";
  }
  // Distinct rectangles that collide in the table stay, in their order.
  std::vector<xRectangle> list;
  // Each x from 0 to 19 comes twice, 20 places apart. Or keeps one of each, while Xor cancels them
  // all.
  for (int i = 0; i < 40; ++i) list.push_back(xRectangle{static_cast<int16_t>(i % 20), 0, 3, 3});
  std::vector<xRectangle> copy = list;
  RectListCacheInvalidate();
  ASSERT_EQ(sysFilterOutlineRects(40, copy.data(), 1, GXor), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(copy[i].x, i);
  copy = list;
  EXPECT_EQ(sysFilterOutlineRects(40, copy.data(), 1, GXxor), 0);
  // Nor drawn twice gives NOT s AND d, which is neither one drawing nor none, so duplicates can be
  // neither dropped nor cancelled.
  copy = list;
  EXPECT_EQ(sysFilterOutlineRects(40, copy.data(), 1, GXnor), 40) << "never filtered";
}

// The leftmost pixel sits in the high bits: 0x40 sets x = 1, and 0x12 holds 1 and then 2. At depth
// 24 the lowest byte comes first, so 10, 11, 12 read as 0x0C0B0A.
TEST(Pixels, GetPixelReadsEachPackedDepth) {
  const uint8_t one[] = {0x40, 0x00, 0x00, 0x80};          // 2 rows of 16 bits
  EXPECT_EQ(sysGetPixel(one, 1, 9, 1, 0), 1u);
  EXPECT_EQ(sysGetPixel(one, 1, 9, 0, 1), 0u);
  EXPECT_EQ(sysGetPixel(one, 1, 9, 8, 1), 1u);
  const uint8_t four[] = {0x12, 0x34, 0, 0, 0xAB, 0, 0, 0};  // rows of 4 bytes
  EXPECT_EQ(sysGetPixel(four, 4, 3, 1, 0), 2u);
  EXPECT_EQ(sysGetPixel(four, 4, 3, 2, 0), 3u);
  EXPECT_EQ(sysGetPixel(four, 4, 3, 0, 1), 0xAu);
  const uint8_t eight[] = {1, 2, 3, 0, 4, 5, 6, 0};
  EXPECT_EQ(sysGetPixel(eight, 8, 3, 2, 1), 6u);
  const uint8_t deep[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  EXPECT_EQ(sysGetPixel(deep, 24, 2, 1, 1), 0x0C0B0Au);
  OpenScreen();
  EXPECT_EQ(sysGetPixel(eight, 16, 3, 0, 0), 0u);
  EXPECT_NE(LogText().find("sysGetPixel unsupported format depth 16"), std::string::npos);
  CloseScreen();
}

TEST(Patterns, EnlargementSizesAndTheirLimits) {
  OpenScreen();
  struct Case {
    int w, h, wantW, wantH;
    int gotW, gotH;  // 0: the pattern itself
  } cases[] = {
      {4, 4, 14, 14, 0, 0},        // wanted below 16 both ways
      {4, 4, 100, 3, 128, 32},     // at least 32 each way, then toward the want
      {8, 2, 1024, 1, 1024, 32},   // the spans' enlargement
      {300, 300, 900, 900, 0, 0},  // already 65536 pixels or more
      {40, 40, 30, 30, 0, 0},      // already covers the want
      {5, 3, 2000, 2000, 2560, 48},
  };
  // The sizes fit repeated doubling. 5 x 3 passes 32 each way at 40 x 48, then widens: 1280 x 48
  // is 61440 pixels, still under 65536, and 2560 x 48 is past it, so the height stays at 48
  // although 2000 was wanted.
  for (const Case& c : cases) {
    PixmapRecord* p = NewPixmap(c.w, c.h, 24);
    std::vector<uint32_t> px;
    // An odd factor is one to one modulo 2^24, so all pixels of a pattern differ and a shifted
    // copy cannot match by chance.
    for (int i = 0; i < c.w * c.h; ++i) px.push_back(static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF);
    SetPixels(&p->drawable, px);
    PixmapRecord* e = sysExpandTile(p, c.wantW, c.wantH);
    if (c.gotW == 0) {
      EXPECT_EQ(e, p) << c.w << "x" << c.h;
    } else {
      ASSERT_NE(e, p) << c.w << "x" << c.h;
      EXPECT_EQ(e->drawable.width, c.gotW);
      EXPECT_EQ(e->drawable.height, c.gotH);
      // Copies of the pattern side by side.
      std::vector<uint32_t> big = Pixels(&e->drawable);
      int wrong = 0;
      for (int y = 0; y < e->drawable.height; ++y)
        for (int x = 0; x < e->drawable.width; ++x)
          wrong += big[y * e->drawable.width + x] != px[(y % c.h) * c.w + x % c.w];
      EXPECT_EQ(wrong, 0);
      DestroyPixmap(e);
    }
    DestroyPixmap(p);
  }
  CloseScreen();
}

}  // namespace
