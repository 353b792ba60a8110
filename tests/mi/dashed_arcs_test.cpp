#include "mi/dashed_arcs.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "mi/arcs.h"
#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

xArc Arc(int x, int y, int w, int h, int a1, int a2) {
  return {static_cast<int16_t>(x),  static_cast<int16_t>(y),  static_cast<uint16_t>(w),
          static_cast<uint16_t>(h), static_cast<int16_t>(a1), static_cast<int16_t>(a2)};
}

// A depth-8 bitmap drawn with zero-width dashed arcs: foreground 1,
// background 2, so that the two dash phases can be told apart.
struct DashedDrawing {
  mitest::SoftPixmap pix;
  explicit DashedDrawing(std::vector<xArc> arcs, int style = LineDoubleDash, std::vector<uint8_t> dashes = {3, 2},
                         int alu = GXcopy, int w = 60, int h = 60)
      : pix(w, h, 8) {
    mitest::SoftGC gc(pix, GCFunction | GCForeground | GCBackground | GCLineStyle,
                      {static_cast<uint32_t>(alu), 1, 2, static_cast<uint32_t>(style)});
    EXPECT_EQ(SetGCDashes(gc, 0, static_cast<unsigned>(dashes.size()), dashes.data()), Success);
    miDrawThinArcs(pix, gc, static_cast<int>(arcs.size()), arcs.data());
  }
  std::vector<std::string> Picture() const { return mitest::Picture(pix); }
};

TEST(DashedThinArcs, ConsecutiveArcsContinueThePattern) {
  // A half circle drawn as two quarters, in one request, is the half circle.
  DashedDrawing two({Arc(5, 5, 40, 40, 0, 5760), Arc(5, 5, 40, 40, 5760, 5760)});
  DashedDrawing one({Arc(5, 5, 40, 40, 0, 11520)});
  EXPECT_EQ(two.Picture(), one.Picture());
  // Drawn with xor, the shared point is not drawn twice.
  DashedDrawing xored({Arc(5, 5, 40, 40, 0, 5760), Arc(5, 5, 40, 40, 5760, 5760)}, LineDoubleDash, {3, 2}, GXxor);
  EXPECT_EQ(xored.Picture(), one.Picture());
}

// The dashes of a flat arc run along its line and back; a pixel is drawn
// once, in the colour GXcopy leaves it (the odd dash's when both pass).
TEST(DashedThinArcs, FlatArcsDrawEachPixelOnce) {
  const xArc arcs[] = {Arc(30, 2, 0, 50, 0, 23040),      Arc(2, 30, 50, 0, 0, 23040),  Arc(30, 2, 0, 51, 3000, 15000),
                       Arc(2, 30, 47, 0, -4000, 20000),  Arc(2, 30, 55, 2, 0, 23040),  Arc(2, 30, 40, 2, 3000, 9000),
                       Arc(1, 30, 58, 4, -2000, 23040)};
  for (int style : {LineOnOffDash, LineDoubleDash})
    for (const std::vector<uint8_t>& dashes : {std::vector<uint8_t>{3, 2}, {5, 4}, {1, 6}})
      for (const xArc& a : arcs) {
        DashedDrawing copy({a}, style, dashes), xored({a}, style, dashes, GXxor);
        EXPECT_EQ(copy.Picture(), xored.Picture())
            << a.width << "x" << a.height << " (" << a.angle1 << ", " << a.angle2 << ") style " << style
            << " dashes " << int{dashes[0]} << "," << int{dashes[1]};
      }
}

TEST(DashedThinArcs, SeparateArcsRestartThePattern) {
  // The second arc does not start where the first ended: its dashes start
  // afresh, as if drawn alone.
  DashedDrawing both({Arc(5, 5, 20, 20, 0, 5760), Arc(30, 30, 20, 20, 2000, 7000)});
  DashedDrawing alone({Arc(30, 30, 20, 20, 2000, 7000)});
  auto b = both.Picture(), a = alone.Picture();
  for (int y = 30; y < 60; ++y) EXPECT_EQ(b[y].substr(30), a[y].substr(30)) << "row " << y;
}

TEST(DashedThinArcs, ReversedQuarterStartsAtTheOtherEnd) {
  // Only the first dash is drawn: it lies at the start of the walk.
  DashedDrawing forward({Arc(5, 5, 40, 30, 0, 5760)}, LineOnOffDash, {3, 200});
  DashedDrawing backward({Arc(5, 5, 40, 30, 5760, -5760)}, LineOnOffDash, {3, 200});
  auto f = arctest::SetPixels(forward.pix), b = arctest::SetPixels(backward.pix);
  ASSERT_EQ(f.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (auto [x, y] : f) EXPECT_GE(x, 43) << "forward dash at the 0 degree end";
  for (auto [x, y] : b) EXPECT_LE(y, 6) << "backward dash at the 90 degree end";
  // Both dash phases together cover the same points either way.
  DashedDrawing df({Arc(5, 5, 40, 30, 0, 5760)});
  DashedDrawing db({Arc(5, 5, 40, 30, 5760, -5760)});
  EXPECT_EQ(arctest::SetPixels(df.pix), arctest::SetPixels(db.pix));
}

TEST(DashedThinArcs, OutlineClosedByFourArcsDrawsItsFirstPointOnce) {
  std::vector<xArc> quarters = {Arc(5, 5, 41, 35, 0, 5760), Arc(5, 5, 41, 35, 5760, 5760),
                                Arc(5, 5, 41, 35, 11520, 5760), Arc(5, 5, 41, 35, 17280, 5760)};
  DashedDrawing copy(quarters, LineDoubleDash, {4, 3});
  DashedDrawing xored(quarters, LineDoubleDash, {4, 3}, GXxor);
  EXPECT_EQ(copy.Picture(), xored.Picture());
  std::string why;
  EXPECT_TRUE(arctest::IsClosed8Chain(arctest::SetPixels(copy.pix), &why)) << why;
}

TEST(DashedThinArcs, LargeEllipsesCarryTheDashOn) {
  // A quarter circle ends at (50, 0) where a large ellipse (drawn by the
  // general arc code) begins. The dashes are 1 on, 200 off: the quarter's
  // one "on" point is its first, and the ellipse carries on inside the long
  // "off" dash, so nothing is drawn near its start. Drawn alone, the
  // ellipse starts with a dash.
  arctest::EnsureServerClient();
  const xArc quarter = Arc(0, 0, 100, 100, 0, 5760), large = Arc(-950, 0, 2000, 1000, 5760, 5760);
  DashedDrawing both({quarter, large}, LineOnOffDash, {1, 200}, GXcopy, 120, 120);
  DashedDrawing alone({large}, LineOnOffDash, {1, 200}, GXcopy, 120, 120);
  auto nearStart = [](const arctest::PixelSet& px) {
    int n = 0;
    for (auto [x, y] : px) n += x >= 40 && x <= 52 && y <= 2;
    return n;
  };
  EXPECT_EQ(nearStart(arctest::SetPixels(both.pix)), 0);
  EXPECT_GT(nearStart(arctest::SetPixels(alone.pix)), 0);
  EXPECT_TRUE(mitest::GetPixel(both.pix, 100, 50));  // the quarter's first point
}

TEST(DashedThinArcs, WholeDashedEllipsesHaveNoGap) {
  // Both phases of a double dash together: a closed curve, each point once,
  // whichever quadrant the walk starts in.
  for (int a1 : {0, 3000, 7000, 12000, 19000, -5000})
    for (auto [w, h] : {std::pair{40, 40}, std::pair{41, 41}, std::pair{50, 31}, std::pair{23, 44}}) {
      std::vector<xArc> arc = {Arc(4, 4, w, h, a1, 23040)};
      DashedDrawing copy(arc, LineDoubleDash, {4, 3});
      DashedDrawing xored(arc, LineDoubleDash, {4, 3}, GXxor);
      EXPECT_EQ(copy.Picture(), xored.Picture()) << a1 << " " << w << "x" << h;
      std::string why;
      EXPECT_TRUE(arctest::IsClosed8Chain(arctest::SetPixels(copy.pix), &why))
          << a1 << " " << w << "x" << h << ": " << why;
    }
}

TEST(DashedThinArcs, DashesFollowTheList) {
  // Walking the quarter from 0 degrees, the phases alternate 3 on, 2 off.
  DashedDrawing d({Arc(5, 5, 50, 50, 0, 5760)}, LineDoubleDash, {3, 2});
  std::map<int, int> counts;
  for (auto [x, y] : arctest::SetPixels(d.pix)) counts[static_cast<int>(mitest::GetPixel(d.pix, x, y))]++;
  ASSERT_EQ(counts.size(), 2u);
  const int total = counts[1] + counts[2];
  // 3 of every 5 points are foreground, give or take one unfinished dash.
  EXPECT_NEAR(counts[1], total * 3 / 5, 3);
}

TEST(DashedThinArcs, TiledDoubleDashKeepsTheForeground) {
  for (int fill : {FillSolid, FillTiled}) {
    mitest::SoftPixmap pix(40, 40, 8);
    mitest::SoftPixmap tile(4, 4, 8);
    mitest::FillAll(tile, 5);
    mitest::SoftGC gc(pix, GCForeground | GCBackground | GCLineStyle, {1, 2, LineDoubleDash});
    if (fill == FillTiled) {
      GCValue v[2];
      v[0].val = FillTiled;
      v[1].ptr = tile.pixmap();
      ASSERT_EQ(gc.Change(GCFillStyle | GCTile, {v[0], v[1]}), Success);
    }
    xArc arc = Arc(5, 5, 30, 30, 0, 23040);
    mitest::ClearCalls();
    miDrawThinArcs(pix, gc, 1, &arc);
    auto spans = mitest::CallsOf(mitest::Op::FillSpans);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].fg, 1u);
    EXPECT_EQ(spans[1].fg, fill == FillTiled ? 1u : 2u);
    EXPECT_EQ(gc->fgPixel, 1u);
  }
}

TEST(DashedThinArcs, DashOffsetShiftsThePattern) {
  // An offset of the first dash's length starts in the second dash: the
  // list {5, 3} from offset 5 is the list {3, 5} with the phases exchanged.
  mitest::SoftPixmap a(60, 60, 8), b(60, 60, 8);
  xArc arc = Arc(5, 5, 50, 50, 0, 11520);
  uint8_t first[] = {5, 3}, second[] = {3, 5};
  {
    mitest::SoftGC gc(a, GCForeground | GCBackground | GCLineStyle, {1, 2, LineDoubleDash});
    SetGCDashes(gc, 5, 2, first);
    miDrawThinArcs(a, gc, 1, &arc);
  }
  {
    mitest::SoftGC gc(b, GCForeground | GCBackground | GCLineStyle, {2, 1, LineDoubleDash});
    SetGCDashes(gc, 0, 2, second);
    miDrawThinArcs(b, gc, 1, &arc);
  }
  EXPECT_EQ(mitest::Picture(a), mitest::Picture(b));
  // A whole period of offset changes nothing.
  mitest::SoftPixmap c(60, 60, 8), d(60, 60, 8);
  for (auto [pix, offset] : {std::pair{&c, 0u}, std::pair{&d, 8u}}) {
    mitest::SoftGC gc(*pix, GCForeground | GCBackground | GCLineStyle, {1, 2, LineDoubleDash});
    SetGCDashes(gc, offset, 2, first);
    miDrawThinArcs(*pix, gc, 1, &arc);
  }
  EXPECT_EQ(mitest::Picture(c), mitest::Picture(d));
}

}  // namespace
