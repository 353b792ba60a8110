/*
 * Draws zero-width arcs with miDrawThinArcs into software bitmaps and checks both the pixels and
 * the drawing calls behind them. Most shape tests draw the same arc twice, once with GXcopy and
 * once with GXxor: a pixel hit twice cancels under xor, so differing sets reveal it. Position is
 * judged by the distance to a sampled ellipse. Tests that look at the recorded calls must clear
 * the record just before drawing. Angles are in 64ths of a degree, so 23040 is a full turn.
 */
#include "mi/thin_arcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mi/arcs.h"
#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using arctest::PixelSet;

// The fourth and fifth int pairs end as start angle and extent, not start and end: 5760, -5760
// runs from 90 degrees back to 0.
xArc Arc(int x, int y, int w, int h, int a1, int a2) {
  return {static_cast<int16_t>(x),  static_cast<int16_t>(y),  static_cast<uint16_t>(w),
          static_cast<uint16_t>(h), static_cast<int16_t>(a1), static_cast<int16_t>(a2)};
}

// Draws arcs with zero line width into a fresh bitmap and returns its pixels.
PixelSet DrawThin(int pw, int ph, std::vector<xArc> arcs, int alu = GXcopy, uint32_t extraMask = 0,
                  std::initializer_list<uint32_t> extra = {}) {
  mitest::SoftPixmap pix(pw, ph, 1);
  // ChangeGCFromProtocol reads one value for each mask bit, lowest bit first, so the function
  // precedes the foreground and any extra mask bits must lie above GCForeground.
  std::vector<uint32_t> values{static_cast<uint32_t>(alu), 1};
  values.insert(values.end(), extra);
  mitest::SoftGC gc(pix);
  EXPECT_EQ(ChangeGCFromProtocol(gc, GCFunction | GCForeground | extraMask, values.data()), Success);
  miDrawThinArcs(pix, gc, static_cast<int>(arcs.size()), arcs.data());
  return arctest::SetPixels(pix);
}

// Distance of a pixel centre from the ellipse of an arc.
double DistanceFromEllipse(const xArc& a, int px, int py) {
  // An odd size puts the centre between pixels: x 1 with width 11 gives 6.5. The sine is
  // subtracted below because y grows downwards.
  double cx = a.x + a.width / 2.0, cy = a.y + a.height / 2.0, A = a.width / 2.0, B = a.height / 2.0;
  double best = 1e9;
  // For a 200-pixel circle the samples lie about 0.03 pixels apart, far finer than the limit of
  // 1.0 the callers test against.
  for (int i = 0; i < 20000; ++i) {
    double t = 2 * M_PI * i / 20000;
    best = std::min(best, std::hypot(px - (cx + A * std::cos(t)), py - (cy - B * std::sin(t))));
  }
  return best;
}

TEST(ThinArcs, EvenCircleStartsOnItsAxes) {
  mitest::SoftPixmap pix(12, 12, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  mitest::ClearCalls();
  xArc arc = Arc(0, 0, 10, 10, 0, 23040);
  miDrawThinArcs(pix, gc, 1, &arc);
  auto calls = mitest::CallsOf(mitest::Op::PolyPoint);
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::pair<int, int>> first;
  for (size_t i = 0; i < 6 && i < calls[0].points.size(); ++i)
    first.push_back({calls[0].points[i].x, calls[0].points[i].y});
  // The order of the points is pinned, not just the set. On the vertical axis a point is its own
  // left-right mirror, so the first step gives two points; the next step, one pixel off the axis,
  // gives four.
  EXPECT_EQ(first, (std::vector<std::pair<int, int>>{{5, 0}, {5, 10}, {6, 0}, {4, 0}, {4, 10}, {6, 10}}));
  PixelSet px = arctest::SetPixels(pix);
  for (auto [x, y] : px) {
    EXPECT_TRUE(px.count({10 - x, y}) && px.count({x, 10 - y})) << x << "," << y;  // symmetric about 5, 5
  }
}

TEST(ThinArcs, WholeEllipsesAreClosedChainsDrawnOnce) {
  const std::pair<int, int> sizes[] = {{3, 3},    {4, 4},     {5, 5},     {10, 10},     {11, 11}, {37, 37}, {100, 100},
                                       {8, 3},    {3, 8},     {21, 12},   {12, 21},     {40, 7},  {7, 40},  {150, 61},
                                       {61, 150}, {200, 199}, {800, 799}, {2000, 2000}, {5, 2},   {2, 5}};
  for (auto [w, h] : sizes) {
    // The outline spans 1 to w + 1 in a bitmap of w + 3 columns, and likewise in y, so a pixel
    // straying one step outside is seen instead of clipped away.
    xArc arc = Arc(1, 1, w, h, 0, 23040);
    PixelSet copy = DrawThin(w + 3, h + 3, {arc});
    PixelSet once = DrawThin(w + 3, h + 3, {arc}, GXxor);
    EXPECT_EQ(copy, once) << w << "x" << h << ": a pixel was drawn twice";
    std::string why;
    EXPECT_TRUE(arctest::IsClosed8Chain(copy, &why)) << w << "x" << h << ": " << why;
    // The distance check takes 20000 samples for each pixel, so the biggest outlines get only the
    // chain and xor checks.
    if (w > 300) continue;
    for (auto [x, y] : copy) {
      ASSERT_LT(DistanceFromEllipse(arc, x, y), 1.0) << w << "x" << h << " pixel " << x << "," << y;
    }
  }
}

// A flat arc is its ellipse squashed onto a line: traced along the line and
// back, but each pixel is drawn once; a whole one is every pixel of the
// line. So is a very flat ellipse, whose centre row runs on where its upper
// and lower halves meet.
TEST(ThinArcs, FlatArcsDrawEachPixelOnce) {
  int failures = 0;
  for (int h = 0; h <= 12; ++h)
    for (int w = 0; w <= 300; w += (w < 40 ? 1 : 13))
      for (auto [a1, a2] : {std::pair{0, 23040}, {0, 11520}, {11520, 11520}, {3000, 9000}, {-5000, 14000}}) {
        xArc a = Arc(1, 1, w, h, a1, a2);
        // The count goes up only when the two sets differ, and only the first five differences are
        // reported one by one; the total is checked after the loops.
        if (DrawThin(w + 3, h + 3, {a}) != DrawThin(w + 3, h + 3, {a}, GXxor) && ++failures <= 5)
          ADD_FAILURE() << w << "x" << h << " (" << a1 << ", " << a2 << "): a pixel was drawn twice";
      }
  EXPECT_EQ(failures, 0);
  const xArc arcs[] = {Arc(5, 2, 0, 80, 0, 23040),      Arc(2, 5, 80, 0, 0, 23040),     Arc(5, 2, 0, 81, 1920, 16000),
                       Arc(2, 5, 77, 0, -2560, 19200),  Arc(5, 2, 0, 60, 5760, 11520),  Arc(2, 5, 60, 0, 0, 11520),
                       Arc(5, 2, 0, 1, 0, 23040),       Arc(2, 5, 1, 0, 0, 23040),      Arc(5, 2, 0, 33, -9000, -9000),
                       Arc(2, 5, 2, 0, 11520, 11520)};
  for (const xArc& a : arcs) {
    PixelSet copy = DrawThin(90, 90, {a});
    EXPECT_FALSE(copy.empty()) << a.width << "x" << a.height << " (" << a.angle1 << ", " << a.angle2 << ")";
    EXPECT_EQ(copy, DrawThin(90, 90, {a}, GXxor))
        << a.width << "x" << a.height << " (" << a.angle1 << ", " << a.angle2 << "): a pixel was drawn twice";
    if (a.angle2 != 23040) continue;
    PixelSet line;
    // One of the two sizes is 0, so their sum is the length of the line. Both ends belong to it: a
    // height of 80 at y 2 gives the 81 pixels from 2 to 82.
    for (int i = 0; i <= a.width + a.height; ++i) line.insert(a.width ? std::pair{a.x + i, 5} : std::pair{5, a.y + i});
    EXPECT_EQ(copy, line) << a.width << "x" << a.height;
  }
}

TEST(ThinArcs, PartialArcsFollowTheEllipseWithinTheirAngles) {
  const xArc arcs[] = {Arc(2, 2, 40, 40, 0, 5760),      Arc(2, 2, 40, 25, 1000, 8000),  Arc(2, 2, 25, 40, 20000, 6000),
                       Arc(2, 2, 41, 33, 7000, -12000), Arc(2, 2, 60, 20, 3000, 17000), Arc(2, 2, 33, 33, 14000, 4000)};
  for (const xArc& arc : arcs) {
    PixelSet copy = DrawThin(70, 50, {arc});
    PixelSet once = DrawThin(70, 50, {arc}, GXxor);
    EXPECT_EQ(copy, once) << arc.width << "x" << arc.height << " " << arc.angle1 << "," << arc.angle2;
    ASSERT_FALSE(copy.empty());
    double cx = arc.x + arc.width / 2.0, cy = arc.y + arc.height / 2.0;
    // In degrees, with the ends put in ascending order: 7000 with extent -12000 gives 109.375 and
    // -78.125, which are swapped.
    double s = arc.angle1 / 64.0, e = (arc.angle1 + arc.angle2) / 64.0;
    if (e < s) std::swap(s, e);
    for (auto [x, y] : copy) {
      EXPECT_LT(DistanceFromEllipse(arc, x, y), 1.0) << x << "," << y;
      // Within the angle range, allowing a pixel at the ends.
      double t = std::atan2(-(y - cy) / (arc.height / 2.0), (x - cx) / (arc.width / 2.0)) * 180 / M_PI;
      // About two pixels at the end of the shorter half axis, in degrees: 4 / 40 radians, or 5.7
      // degrees, for the 40x40 arc.
      double slack = 2 * 180 / M_PI / std::min(arc.width, arc.height) * 2;
      bool in = false;
      // atan2 yields -180 to 180, but an arc may run past 360: 20000 with extent 6000 covers 312.5
      // to 406.25, where a pixel at -40 is found as 320.
      for (int k = -2; k <= 2; ++k) in |= t + 360 * k >= s - slack && t + 360 * k <= e + slack;
      EXPECT_TRUE(in) << arc.angle1 << "," << arc.angle2 << ": pixel " << x << "," << y << " at " << t;
    }
  }
}

TEST(ThinArcs, NegativeExtentCoversTheSameQuadrant) {
  EXPECT_EQ(DrawThin(40, 40, {Arc(3, 3, 30, 22, 5760, -5760)}), DrawThin(40, 40, {Arc(3, 3, 30, 22, 0, 5760)}));
}

TEST(ThinArcs, LargeEllipsesGoToTheGeneralCode) {
  mitest::SoftPixmap pix(100, 100, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  arctest::EnsureServerClient();
  // Size alone does not decide the route: the 2000x1000 ellipse becomes one FillSpans call, while
  // the 2000x2000 circle is still plotted as points. Both have their rightmost point at 50, 50,
  // inside the pixmap.
  xArc arcs[] = {Arc(-1950, -450, 2000, 1000, 0, 23040), Arc(-1950, -950, 2000, 2000, 0, 23040)};
  mitest::ClearCalls();
  miDrawThinArcs(pix, gc, 1, &arcs[0]);
  EXPECT_EQ(mitest::CallsOf(mitest::Op::PolyPoint).size(), 0u);
  EXPECT_EQ(mitest::CallsOf(mitest::Op::FillSpans).size(), 1u);
  mitest::ClearCalls();
  miDrawThinArcs(pix, gc, 1, &arcs[1]);
  EXPECT_EQ(mitest::CallsOf(mitest::Op::PolyPoint).size(), 1u);
  EXPECT_EQ(mitest::CallsOf(mitest::Op::FillSpans).size(), 0u);
}

TEST(ThinArcs, ArcsAreDrawnInRequestOrder) {
  // A large ellipse between two small circles keeps its place.
  mitest::SoftPixmap pix(100, 100, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  arctest::EnsureServerClient();
  xArc arcs[] = {Arc(5, 5, 10, 10, 0, 23040), Arc(-1950, -450, 2000, 1000, 0, 23040), Arc(30, 30, 10, 10, 0, 23040)};
  mitest::ClearCalls();
  miDrawThinArcs(pix, gc, 3, arcs);
  std::vector<mitest::Op> ops;
  for (const auto& c : mitest::Calls())
    if (c.op == mitest::Op::PolyPoint || c.op == mitest::Op::FillSpans) ops.push_back(c.op);
  // Points gathered for the first circle must go out before the ellipse. Joining both circles in
  // one PolyPoint call would leave two operations here and break the order.
  EXPECT_EQ(ops, (std::vector<mitest::Op>{mitest::Op::PolyPoint, mitest::Op::FillSpans, mitest::Op::PolyPoint}));
}

TEST(ThinArcs, ManyLargeArcsInOneRequest) {
  // Each arc's points fit the arrays; a request of many never overruns them.
  std::vector<xArc> arcs;
  for (int i = 0; i < 40; ++i) arcs.push_back(Arc(i % 7, i % 5, 180 - i, 170 - (i % 3), i * 500, 23040 - i * 300));
  PixelSet px = DrawThin(200, 200, arcs);
  EXPECT_FALSE(px.empty());
}

}  // namespace
