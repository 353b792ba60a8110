// Polygon fills: the convex path and the edge table with both fill rules,
// against the fill rule evaluated at every pixel centre.
#include "mi/polygons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/mi/line_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::SoftGC;
using mitest::SoftPixmap;

// Draws polygons with the convex and the complex filler into 64 by 64 software pixmaps and checks
// the pixels against a fill rule worked out separately for each pixel centre. Fill empties the
// call log, draws and keeps the filler's result; Compare then lists the pixels that disagree, and
// HitCounts reads the same log, so it has to run before the next Fill. Fill does not erase the
// pixmap, so several fills of one Filled add up. Other tests use a tall pixmap to look at span
// batches and at skipped rows.
struct Filled {
  SoftPixmap pix{64, 64, 1};
  int result = -1;
  bool At(int x, int y) const { return mitest::GetPixel(pix, x, y) != 0; }
};

// The GC values stand in the order of their mask bits: function, foreground, fill rule. The log is
// cleared only after Validate, so that it holds the filler's own calls.
void Fill(Filled* f, std::vector<DDXPoint> pts, bool convex, int rule = EvenOddRule, int alu = GXcopy) {
  SoftGC gc(f->pix, GCFunction | GCForeground | GCFillRule,
            {static_cast<uint32_t>(alu), 1, static_cast<uint32_t>(rule)});
  gc.Validate(f->pix);
  mitest::ClearCalls();
  f->result = convex ? miFillConvexPolygon(f->pix, gc, static_cast<int>(pts.size()), pts.data())
                     : miFillComplexPolygon(f->pix, gc, static_cast<int>(pts.size()), pts.data());
}

// An empty string means agreement. The box is the whole pixmap, so parts of a polygon beyond it
// are not judged here.
std::string Compare(const Filled& f, const std::vector<DDXPoint>& pts, int rule) {
  return lineref::Differences(
      0, 0, 64, 64, [&](int x, int y) { return f.At(x, y); },
      [&](int x, int y) { return lineref::PolygonContains(pts, rule, x, y); });
}

TEST(Polygons, Examples) {
  std::vector<DDXPoint> tri = {{0, 0}, {10, 0}, {0, 10}};
  for (bool convex : {true, false}) {
    Filled f;
    Fill(&f, tri, convex);
    EXPECT_EQ(f.result, 1);
    for (int x = 0; x < 12; ++x) {
      // The slanted side lies at x = 10 - y. On row 0 it passes through the centre of pixel 10,
      // which has the interior on its left and stays out; on row 9 it is at x = 1, which leaves
      // pixel 0 alone. Row 10 holds only the tip.
      EXPECT_EQ(f.At(x, 0), x <= 9) << x;
      EXPECT_EQ(f.At(x, 9), x == 0) << x;
      EXPECT_FALSE(f.At(x, 10));
    }
    Filled r;
    Fill(&r, {{0, 0}, {4, 0}, {4, 3}, {0, 3}}, convex);
    EXPECT_TRUE(mitest::PixelsAre(r.pix, [](int x, int y) { return x <= 3 && y <= 2 ? 1u : 0u; }));
  }
  // A five-pointed star: the centre is inside by winding, outside by parity.
  std::vector<DDXPoint> star = {{32, 2}, {50, 58}, {3, 22}, {61, 22}, {14, 58}};
  Filled even, wind;
  Fill(&even, star, false, EvenOddRule);
  Fill(&wind, star, false, WindingRule);
  EXPECT_FALSE(even.At(32, 32));
  EXPECT_TRUE(wind.At(32, 32));
  EXPECT_EQ(Compare(even, star, EvenOddRule), "");
  EXPECT_EQ(Compare(wind, star, WindingRule), "");
  // One square listed twice: filled by winding, empty by parity.
  std::vector<DDXPoint> twice = {{5, 5}, {20, 5}, {20, 20}, {5, 20}, {5, 5}, {20, 5}, {20, 20}, {5, 20}};
  // A row meets two sides at x = 5 and two at x = 20. Parity goes odd and even again at the same
  // x, so nothing lies between, while the winding count stays at 2 from 5 to 20.
  Filled even2, wind2;
  Fill(&even2, twice, false, EvenOddRule);
  Fill(&wind2, twice, false, WindingRule);
  EXPECT_TRUE(mitest::PixelsAre(even2.pix, [](int, int) { return 0u; }));
  EXPECT_TRUE(
      mitest::PixelsAre(wind2.pix, [](int x, int y) { return x >= 5 && x < 20 && y >= 5 && y < 20 ? 1u : 0u; }));
}

TEST(Polygons, SpansGoOutInBatchesOf200) {
  Filled f;
  SoftPixmap tall(16, 1000, 1);
  SoftGC gc(tall, GCForeground, {1});
  gc.Validate(tall);
  mitest::ClearCalls();
  // Row 1000 is the bottom side and is not drawn, so rows 0 to 999 give one span each: 1000 spans,
  // or 5 batches of 200. The sixth call is the flush at the end, which has nothing left to carry.
  DDXPoint pts[] = {{0, 0}, {8, 0}, {12, 500}, {8, 1000}, {0, 1000}};
  EXPECT_EQ(miFillComplexPolygon(tall, gc, 5, pts), 1);
  auto calls = mitest::CallsOf(mitest::Op::FillSpans);
  ASSERT_EQ(calls.size(), 6u);  // 5 full batches and the rest (none)
  for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].spans.size(), 200u);
  EXPECT_TRUE(calls.back().spans.empty());
  for (const auto& c : calls) EXPECT_TRUE(c.sorted);
}

TEST(Polygons, RandomPolygonsFollowTheFillRule) {
  std::mt19937 rng(3);
  // Six pixels beyond the pixmap on each side, so that polygons also cross its borders.
  std::uniform_int_distribution<int> coord(-6, 69);
  std::uniform_int_distribution<int> count(3, 14);
  for (int i = 0; i < 500; ++i) {
    // At least 3 points, so indices 0 to 2 used below exist.
    std::vector<DDXPoint> pts(count(rng));
    for (DDXPoint& p : pts) p = {static_cast<int16_t>(coord(rng)), static_cast<int16_t>(coord(rng))};
    // Some sides horizontal, some points repeated.
    if (i % 4 == 0) pts[1].y = pts[0].y;
    if (i % 5 == 0) pts[2] = pts[1];
    for (int rule : {EvenOddRule, WindingRule}) {
      Filled f;
      // With xor a pixel drawn twice returns to 0 and shows up as missing in Compare. The hit
      // counts also catch a pixel drawn three times, which would look right.
      Fill(&f, pts, false, rule, GXxor);
      EXPECT_EQ(f.result, 1);
      EXPECT_EQ(Compare(f, pts, rule), "") << "polygon " << i << " rule " << rule;
      lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
      for (int v : hits.v) ASSERT_LE(v, 1) << "polygon " << i;
    }
  }
}

// The convex hull of random points, in order around it.
std::vector<DDXPoint> Hull(std::vector<DDXPoint> p) {
  // Building the chains needs the points ordered by x, then y.
  std::sort(p.begin(), p.end(), [](DDXPoint a, DDXPoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  // Zero when the three points are in line. The loops below drop a point on zero as well, so
  // repeated points and points along a side do not stay in the hull.
  auto cross = [](DDXPoint o, DDXPoint a, DDXPoint b) {
    return static_cast<long>(a.x - o.x) * (b.y - o.y) - static_cast<long>(a.y - o.y) * (b.x - o.x);
  };
  std::vector<DDXPoint> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // The way back starts from the end of the first chain; t keeps its pops from eating into that
  // chain.
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  // The last point stored is the first one again. Points all on one line leave 2 here, or fewer
  // corners than a polygon needs, which is why callers check the size.
  h.resize(k - 1);
  return h;
}

TEST(Polygons, ConvexPathMatchesTheRuleAndRefusesOtherShapes) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(-4, 67);
  int tested = 0;
  for (int i = 0; i < 500; ++i) {
    std::vector<DDXPoint> pts(3 + i % 9);
    for (DDXPoint& p : pts) p = {static_cast<int16_t>(coord(rng)), static_cast<int16_t>(coord(rng))};
    std::vector<DDXPoint> hull = Hull(pts);
    if (hull.size() < 3) continue;
    // Every other hull is turned round, so both directions of travel are tried.
    if (i % 2) std::reverse(hull.begin(), hull.end());
    Filled f;
    Fill(&f, hull, true);
    EXPECT_EQ(f.result, 1);
    // The two fill rules agree on a convex outline, so one of them is enough.
    EXPECT_EQ(Compare(f, hull, EvenOddRule), "") << "hull " << i;
    ++tested;
  }
  // Keeps the test from passing because too many hulls were skipped.
  EXPECT_GT(tested, 400);
  // Not convex: a side that ends above the scanline reached: nothing drawn.
  Filled f;
  Fill(&f, {{10, 10}, {20, 30}, {25, 20}, {30, 50}, {5, 50}}, true);
  // Refusing a shape still returns 1.
  EXPECT_EQ(f.result, 1);
  EXPECT_TRUE(mitest::CallsOf(mitest::Op::FillSpans).empty());
  // Degenerate: all on one row, or fewer than three points.
  Fill(&f, {{10, 10}, {40, 10}, {20, 10}}, true);
  Fill(&f, {{10, 10}, {40, 10}, {20, 10}}, false);
  Fill(&f, {{10, 10}, {40, 40}}, false);
  EXPECT_TRUE(mitest::PixelsAre(f.pix, [](int, int) { return 0u; }));
}

TEST(Polygons, RowsOutsideTheDrawableAreSkippedExactly) {
  // The same polygons drawn so that they start far above a short drawable
  // and end far below it: what shows is what a tall drawable shows there.
  std::mt19937 rng(8);
  // Adding 3000 moves rows -3000 to 3000 to 0 to 6000, all inside the tall pixmap, and rows 0 to
  // 63 of the band become its rows 3000 to 3063. The filler serves as its own reference here.
  std::uniform_int_distribution<int> xs(-5, 68), ys(-3000, 3000);
  SoftPixmap tall(64, 6064, 1), band(64, 64, 1);
  for (int i = 0; i < 200; ++i) {
    std::vector<DDXPoint> pts(3 + i % 6);
    for (DDXPoint& p : pts) p = {static_cast<int16_t>(xs(rng)), static_cast<int16_t>(ys(rng))};
    bool convex = i % 2;
    if (convex) pts = Hull(pts);
    if (pts.size() < 3) continue;
    for (int rule : {EvenOddRule, WindingRule}) {
      std::vector<DDXPoint> down = pts;
      for (DDXPoint& p : down) p.y = static_cast<int16_t>(p.y + 3000);
      for (auto [pix, use] : {std::pair{tall.drawable(), &down}, std::pair{band.drawable(), &pts}}) {
        mitest::FillAll(pix, 0);
        SoftGC gc(pix, GCForeground | GCFillRule, {1, static_cast<uint32_t>(rule)});
        gc.Validate(pix);
        if (convex)
          miFillConvexPolygon(pix, gc, static_cast<int>(use->size()), use->data());
        else
          miFillComplexPolygon(pix, gc, static_cast<int>(use->size()), use->data());
      }
      EXPECT_TRUE(mitest::PixelsAre(band, [&](int x, int y) { return mitest::GetPixel(tall, x, y + 3000); }))
          << "polygon " << i << " rule " << rule;
    }
  }
}

TEST(Polygons, ClientSizedInput) {
  // 100,000 points: a comb whose teeth all start on the same scanline, and
  // coordinates at the 16-bit limits.
  Filled f;
  std::vector<DDXPoint> comb;
  // The last x is -32768 + 49999 = 17231, which still fits 16 bits.
  for (int i = 0; i < 50000; ++i) {
    comb.push_back({static_cast<int16_t>(-32768 + i), static_cast<int16_t>(i % 2 ? 32767 : 0)});
    comb.push_back({static_cast<int16_t>(-32768 + i), static_cast<int16_t>(i % 2 ? 0 : 32767)});
  }
  for (int rule : {EvenOddRule, WindingRule}) Fill(&f, comb, false, rule);
  // The sides are 65535 long, more than a signed 16-bit difference can hold.
  std::vector<DDXPoint> big = {{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}};
  for (bool convex : {true, false}) {
    Filled g;
    Fill(&g, big, convex);
    EXPECT_TRUE(mitest::PixelsAre(g.pix, [](int, int) { return 1u; }));
  }
}

}  // namespace
