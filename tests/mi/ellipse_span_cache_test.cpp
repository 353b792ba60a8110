#include "mi/ellipse_span_cache.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/protocol/resource.h"
#include "mi/raster_alloc.h"
#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using arctest::Verdict;

xArc Arc(int x, int y, int w, int h) {
  return {
      static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 23040};
}

class EllipseSpanCache : public ::testing::Test {
 protected:
  void SetUp() override {
    arctest::EnsureServerClient();
    FreeEllipseSpanCache(nullptr, 0);
  }
  void TearDown() override { FreeEllipseSpanCache(nullptr, 0); }

  static const EllipseCacheEntry* Find(int lw, int w, int h) {
    const EllipseCacheEntry* e = EllipseSpanCacheEntries();
    for (int i = 0; i < kEllipseCacheSize; ++i)
      if (e[i].spdata && e[i].lineWidth == lw && e[i].width == w && e[i].height == h) return &e[i];
    return nullptr;
  }
};

// Fills a whole wide ellipse into a bitmap with room around it.
struct WholeEllipse {
  mitest::SoftPixmap pix;
  xArc arc;
  WholeEllipse(int w, int h, int lw) : pix(w + 2 * lw + 8, h + 2 * lw + 8, 1), arc(Arc(lw + 4, lw + 4, w, h)) {
    mitest::SoftGC gc(pix, GCForeground | GCLineWidth, {1, static_cast<uint32_t>(lw)});
    miFillWholeEllipse(pix, gc, &arc);
  }
};

TEST_F(EllipseSpanCache, RingOfACircle) {
  // Diameter 10, line width 3: outer diameter 13, inner 7, about (5, 5).
  WholeEllipse e(10, 10, 3);
  const double c = 7 + 5.0;
  auto bad = arctest::Mismatches(e.pix, [&](int x, int y) {
    double d = std::hypot(x - c, y - c);
    return d <= 6.5 && d >= 3.5 ? Verdict::In : Verdict::Out;
  });
  EXPECT_TRUE(bad.empty()) << bad[0];
  EXPECT_TRUE(mitest::GetPixel(e.pix, 12, 6));    // on the outer circle's top
  EXPECT_FALSE(mitest::GetPixel(e.pix, 12, 12));  // the centre
}

TEST_F(EllipseSpanCache, WholeWideEllipsesMatchTheOutline) {
  // Pixel centres within half the line width of the ellipse, with the
  // boundary rule; exact while the line is narrower than the ellipse's
  // tightest curve. Even widths give rows through the inner outline's top.
  const int cases[][3] = {{10, 10, 3},  {11, 11, 4},  {20, 20, 1},    {21, 21, 2},  {30, 20, 3},  {31, 21, 4},
                          {40, 15, 5},  {15, 40, 6},  {60, 30, 10},   {61, 29, 7},  {100, 40, 8}, {50, 50, 20},
                          {80, 60, 2},  {9, 30, 4},   {24, 48, 12},   {48, 24, 12}, {64, 40, 16}, {33, 65, 18},
                          {120, 90, 1}, {121, 91, 9}, {200, 150, 30}, {7, 7, 7},    {6, 6, 12}};
  for (auto& c : cases) {
    WholeEllipse e(c[0], c[1], c[2]);
    auto bad = arctest::Mismatches(e.pix, [&](int x, int y) { return arctest::WideArcPixel(e.arc, c[2], x, y, 0); });
    EXPECT_TRUE(bad.empty()) << c[0] << "x" << c[1] << " lw " << c[2] << ": " << bad[0];
  }
}

TEST_F(EllipseSpanCache, LineWiderThanTheCircleFillsADisc) {
  xArc arc = Arc(0, 0, 6, 6);
  bool mustFree;
  EllipseSpanData* sd = GetEllipseSpans(12, &arc, &mustFree);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->count2, 0);
  EXPECT_EQ(sd->hole, 0);
  WholeEllipse e(6, 6, 12);
  const double c = 16 + 3.0;
  auto bad = arctest::Mismatches(
      e.pix, [&](int x, int y) { return std::hypot(x - c, y - c) < 9 ? Verdict::In : Verdict::Either; });
  EXPECT_TRUE(bad.empty()) << bad[0];
}

TEST_F(EllipseSpanCache, HitsAndEvictions) {
  xArc arc = Arc(0, 0, 30, 20);
  bool mustFree;
  EllipseSpanData* first = GetEllipseSpans(5, &arc, &mustFree);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(mustFree);
  const uint32_t clock = EllipseSpanCacheClock();
  EXPECT_EQ(GetEllipseSpans(5, &arc, &mustFree), first);  // the last hit
  EXPECT_EQ(EllipseSpanCacheClock(), clock + 1);
  // 25 more sizes fill the cache; the next one evicts the least recently
  // used entry, which is the first size.
  for (int i = 1; i <= 25; ++i) {
    xArc other = Arc(0, 0, 30 + i, 20);
    ASSERT_NE(GetEllipseSpans(5, &other, &mustFree), nullptr);
  }
  EXPECT_EQ(Find(5, 30, 20), nullptr);
  EXPECT_NE(Find(5, 31, 20), nullptr);
  EXPECT_NE(Find(5, 55, 20), nullptr);
  // A line width of 0 is the same as 1.
  EllipseSpanData* thin = GetEllipseSpans(0, &arc, &mustFree);
  EXPECT_EQ(GetEllipseSpans(1, &arc, &mustFree), thin);
}

TEST_F(EllipseSpanCache, TallEllipsesAreNotCached) {
  xArc arc = Arc(0, 0, 40, 1501);
  bool mustFree = false;
  EllipseSpanData* a = GetEllipseSpans(3, &arc, &mustFree);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(mustFree);
  EXPECT_EQ(Find(3, 40, 1501), nullptr);
  XallocFree(a);
  // Within a hold (one drawing request) the table is kept for reuse.
  HoldLargeEllipseSpans();
  EllipseSpanData* b = GetEllipseSpans(3, &arc, &mustFree);
  EXPECT_FALSE(mustFree);
  EXPECT_EQ(GetEllipseSpans(3, &arc, &mustFree), b);
  ReleaseLargeEllipseSpans();
}

TEST_F(EllipseSpanCache, FailedAllocationLeavesTheEntryEmpty) {
  xArc arc = Arc(0, 0, 30, 20);
  bool mustFree;
  raster_detail::gAllocationsBeforeFailure = 0;
  EXPECT_EQ(GetEllipseSpans(4, &arc, &mustFree), nullptr);
  raster_detail::gAllocationsBeforeFailure = -1;
  for (int i = 0; i < kEllipseCacheSize; ++i) {
    const EllipseCacheEntry& e = EllipseSpanCacheEntries()[i];
    EXPECT_TRUE(e.spdata == nullptr && e.stamp == 0 && e.lineWidth == 0) << i;
  }
  EXPECT_NE(GetEllipseSpans(4, &arc, &mustFree), nullptr);
}

TEST_F(EllipseSpanCache, OwnedByTheServerClient) {
  // The first miss makes the cache a resource of the server's own client;
  // freeing that resource empties it.
  FreeEllipseSpanCache(nullptr, 1);  // forget any earlier registration
  const int before = clientTable[0].elements;
  xArc arc = Arc(0, 0, 13, 17);
  bool mustFree;
  ASSERT_NE(GetEllipseSpans(2, &arc, &mustFree), nullptr);
  EXPECT_EQ(clientTable[0].elements, before + 1);
  ASSERT_NE(Find(2, 13, 17), nullptr);
  FreeEllipseSpanCache(nullptr, 1);
  EXPECT_EQ(Find(2, 13, 17), nullptr);
  EXPECT_EQ(EllipseSpanCacheClock(), 0u);
}

}  // namespace
