// Zero-width lines, segments and rectangle outlines.
#include "mi/thin_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "mi/wide_lines.h"
#include "tests/mi/line_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::SoftGC;
using mitest::SoftPixmap;
using PixelSet = std::set<std::pair<int, int>>;

// The pixels of one segment's path by the protocol's thin-line rule as the
// server draws it: Bresenham from the first end, with the error biased so
// that the path is the same from either end; the far end is not included.
PixelSet PathOf(int x1, int y1, int x2, int y2, int boxW = 1 << 20, int boxH = 1 << 20) {
  PixelSet out;
  int64_t adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
  int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
  // A 45 degree line counts as y-major.
  bool yMajor = ady >= adx;
  int64_t major = yMajor ? ady : adx, minor = yMajor ? adx : ady;
  // The final 1 is taken off when the major axis runs backwards, so ties resolve to the same
  // pixels. For 0,0 to 4,2 the error starts at 0 and the first step goes diagonally to 1,1; from
  // 4,2 back it starts at -1, so the first step is straight to 3,2. Both paths hold 1,1, 2,1 and
  // 3,2.
  int64_t e1 = 2 * minor, e2 = 2 * minor - 2 * major, e = 2 * minor - major - ((yMajor ? sy : sx) < 0 ? 1 : 0);
  int64_t x = x1, y = y1;
  for (int64_t i = 0; i < major; ++i) {
    // Pixels outside the box are walked but not stored, so the error term stays that of the
    // unclipped line. Negative coordinates are dropped even with the default box.
    if (x >= 0 && y >= 0 && x < boxW && y < boxH) out.insert({static_cast<int>(x), static_cast<int>(y)});
    if (e >= 0) {
      (yMajor ? x : y) += yMajor ? sx : sy;
      e += e2;
    } else {
      e += e1;
    }
    (yMajor ? y : x) += yMajor ? sy : sx;
  }
  return out;
}

PixelSet Drawn(const DrawableRecord* d) {
  PixelSet out;
  for (int y = 0; y < d->height; ++y)
    for (int x = 0; x < d->width; ++x)
      if (mitest::GetPixel(d, x, y)) out.insert({x, y});
  return out;
}

// Draws on a cleared bitmap and returns what is set there, so the result is already clipped. The
// call record is cleared last, leaving only the spans of this line for the caller to inspect. The
// points are taken by value because the drawing function gets a writable pointer to them.
PixelSet DrawThin(SoftPixmap& pix, std::vector<DDXPoint> pts, int cap = CapButt, int mode = CoordModeOrigin) {
  mitest::FillAll(pix, 0);
  SoftGC gc(pix, GCForeground | GCCapStyle, {1, static_cast<uint32_t>(cap)});
  gc.Validate(pix);
  mitest::ClearCalls();
  miDrawClippedThinLine(pix, gc, mode, static_cast<int>(pts.size()), pts.data());
  return Drawn(pix);
}

TEST(ThinLines, Examples) {
  SoftPixmap pix(16, 8, 1);
  EXPECT_EQ(DrawThin(pix, {{0, 0}, {4, 0}}), (PixelSet{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  EXPECT_EQ(DrawThin(pix, {{0, 0}, {4, 0}}, CapNotLast), (PixelSet{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));

  PixelSet want = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
  EXPECT_EQ(DrawThin(pix, {{0, 0}, {4, 2}}), want);
  std::vector<mitest::Span> spans = mitest::RecordedSpans();
  // Neighbouring pixels of a row share a span: 1,1 and 2,1 become one span of width 2.
  EXPECT_EQ(spans, (std::vector<mitest::Span>{{0, 0, 1}, {1, 1, 2}, {3, 2, 2}}));
  // Spans of a line are passed as unsorted even when, as here, their rows ascend.
  for (const mitest::Call& c : mitest::CallsOf(mitest::Op::FillSpans)) EXPECT_FALSE(c.sorted);
  EXPECT_EQ(DrawThin(pix, {{4, 2}, {0, 0}}), want);

  // A closed outline draws its closing point once.
  DrawThin(pix, {{1, 1}, {8, 1}, {8, 5}, {1, 1}});
  // With a copying function a repeated pixel looks the same in the bitmap, so the hits are counted
  // instead.
  lineref::Grid hits = lineref::HitCounts(0, 0, 16, 8);
  for (int v : hits.v) EXPECT_LE(v, 1);
  EXPECT_EQ(hits.Get(1, 1), 1);
  // One point draws nothing, two equal points draw it.
  EXPECT_TRUE(DrawThin(pix, {{3, 3}}).empty());
  EXPECT_EQ(DrawThin(pix, {{3, 3}, {3, 3}}), (PixelSet{{3, 3}}));
}

TEST(ThinLines, SameFromEitherEndAndUnderTranslation) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(0, 99);
  SoftPixmap pix(160, 160, 1);
  for (int i = 0; i < 400; ++i) {
    int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
    PixelSet fwd = DrawThin(pix, {{static_cast<int16_t>(x1), static_cast<int16_t>(y1)},
                                  {static_cast<int16_t>(x2), static_cast<int16_t>(y2)}});
    PixelSet back = DrawThin(pix, {{static_cast<int16_t>(x2), static_cast<int16_t>(y2)},
                                   {static_cast<int16_t>(x1), static_cast<int16_t>(y1)}});
    EXPECT_EQ(fwd, back) << x1 << "," << y1 << " - " << x2 << "," << y2;
    // The shift is at most 57 across and 52 down, so coordinates up to 99 stay below 160 and
    // clipping cannot make the moved set differ.
    int dx = 1 + i % 57, dy = (i * 7) % 53;
    PixelSet moved = DrawThin(pix, {{static_cast<int16_t>(x1 + dx), static_cast<int16_t>(y1 + dy)},
                                    {static_cast<int16_t>(x2 + dx), static_cast<int16_t>(y2 + dy)}});
    PixelSet shifted;
    for (auto [x, y] : fwd) shifted.insert({x + dx, y + dy});
    EXPECT_EQ(moved, shifted) << x1 << "," << y1 << " - " << x2 << "," << y2;
  }
}

TEST(ThinLines, ClippedLinesDrawTheUnclippedPixelsInsideTheBox) {
  // The box is the drawable (0..w-1, 0..h-1); the ends lie anywhere, out to
  // the 16-bit limits, so both forms of the clip arithmetic are used.
  struct Box {
    int w, h;
  } boxes[] = {{1, 1}, {7, 3}, {40, 40}, {3, 50}, {64, 9}};
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> nearCoord(-80, 120);
  std::uniform_int_distribution<int> farCoord(-32768, 32767);
  for (const Box& b : boxes) {
    SoftPixmap pix(b.w, b.h, 1);
    for (int i = 0; i < 400; ++i) {
      bool far = i % 3 == 0;
      auto pick = [&](bool f) { return f ? farCoord(rng) : nearCoord(rng); };
      // Far and near coordinates are mixed within one line. With i = 3 only y2 is near, with i = 6
      // both x1 and y2 are, and i = 15 takes all four from the 16-bit range.
      int x1 = pick(far && i % 2), y1 = pick(far), x2 = pick(far), y2 = pick(far && i % 5 == 0);
      for (int cap : {CapButt, CapNotLast}) {
        PixelSet got = DrawThin(pix,
                                {{static_cast<int16_t>(x1), static_cast<int16_t>(y1)},
                                 {static_cast<int16_t>(x2), static_cast<int16_t>(y2)}},
                                cap);
        PixelSet want;
        PixelSet path = PathOf(x1, y1, x2, y2, b.w, b.h);
        // PathOf leaves out the far end, so it is added unless the cap is CapNotLast. It may lie
        // outside the box, which is why the set is filtered again below.
        if (cap != CapNotLast) path.insert({x2, y2});
        for (auto [x, y] : path)
          if (x >= 0 && y >= 0 && x < b.w && y < b.h) want.insert({x, y});
        EXPECT_EQ(got, want) << "box " << b.w << "x" << b.h << ": " << x1 << "," << y1 << " - " << x2 << "," << y2
                             << " cap " << cap;
      }
    }
  }
}

TEST(ThinLines, PolylinesAndRelativeCoordinates) {
  SoftPixmap pix(64, 64, 1);
  std::vector<DDXPoint> abs = {{3, 3}, {60, 10}, {20, 50}, {-40, 30}, {33, 33}};
  // Each entry after the first is the difference to the point before: 60 - 3 = 57 and 10 - 3 = 7.
  std::vector<DDXPoint> rel = {{3, 3}, {57, 7}, {-40, 40}, {-60, -20}, {73, 3}};
  PixelSet a = DrawThin(pix, abs);
  PixelSet want;
  for (size_t i = 1; i < abs.size(); ++i)
    for (auto p : PathOf(abs[i - 1].x, abs[i - 1].y, abs[i].x, abs[i].y, 64, 64)) want.insert(p);
  // A joint missing from the end of one segment is the start of the next, so only the last point
  // of the polyline has to be added.
  want.insert({33, 33});
  EXPECT_EQ(a, want);
  EXPECT_EQ(DrawThin(pix, rel, CapButt, CoordModePrevious), a);
}

TEST(ThinLines, ClientSizedInput) {
  SoftPixmap pix(64, 64, 1);
  std::vector<DDXPoint> pts(100000);
  // Almost every segment crosses the whole 16-bit range. There is no expected picture; the test is
  // that both calls come back.
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = {static_cast<int16_t>(i % 2 ? 32767 : -32768), static_cast<int16_t>(i % 3 ? -32768 : 32767)};
  DrawThin(pix, pts);
  // The plain sums leave 16 bits at the second point, 65534, -65536, and would pass 32 bits before
  // the last one.
  std::vector<DDXPoint> rel(100000, DDXPoint{32767, -32768});
  DrawThin(pix, rel, CapButt, CoordModePrevious);
}

// The Polylines slot of the GC records what the outline and segment
// operations hand it, then draws thin lines.
std::vector<std::vector<DDXPoint>> gPolylines;
void RecordPolylines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* pts) {
  // The points are copied before anything is drawn, so the record shows them as they were handed
  // over. Nothing empties the list here: a test that counts polylines must clear it first.
  gPolylines.emplace_back(pts, pts + n);
  if (gc->lineWidth == 0)
    miDrawClippedThinLine(d, gc, mode, n, pts);
  else
    miDrawWideLines(d, gc, mode, n, pts);
}

TEST(Segments, EachSegmentIsATwoPointPolyline) {
  SoftPixmap pix(32, 32, 1);
  SoftGC gc(pix, GCForeground, {1});
  // The slot is replaced before Validate and before drawing, so the polylines produced below pass
  // through the recorder.
  gc.ops()->Polylines = RecordPolylines;
  gc.Validate(pix);
  gPolylines.clear();
  // The last segment has equal ends and must still set its one pixel, as a line of two equal
  // points does.
  xSegment segs[] = {{1, 1, 20, 5}, {30, 2, 2, 30}, {4, 4, 4, 4}};
  miDrawSegmentsAsLines(pix, gc, 3, segs);
  ASSERT_EQ(gPolylines.size(), 3u);
  EXPECT_EQ(gPolylines[1].size(), 2u);
  EXPECT_EQ(gPolylines[1][0].x, 30);
  EXPECT_EQ(gPolylines[1][1].y, 30);
  EXPECT_EQ(mitest::GetPixel(pix, 4, 4), 1u);
  EXPECT_EQ(mitest::GetPixel(pix, 20, 5), 1u);  // each segment's own end point
}

using Rect = std::tuple<int, int, int, int>;
// Flattens the calls in drawing order, so the expected lists do not depend on how rectangles are
// grouped into calls.
std::vector<Rect> FilledRects() {
  std::vector<Rect> out;
  for (const mitest::Call& c : mitest::CallsOf(mitest::Op::PolyFillRect))
    for (const xRectangle& r : c.rects) out.emplace_back(r.x, r.y, r.width, r.height);
  return out;
}

TEST(Rectangles, MiteredWideOutlinesAreFilledRectangles) {
  SoftPixmap pix(64, 64, 1);
  SoftGC gc(pix, GCForeground | GCLineWidth, {1, 3});
  gc.ops()->Polylines = RecordPolylines;
  gc.Validate(pix);
  mitest::ClearCalls();
  xRectangle r1 = {0, 0, 10, 10};
  miDrawRectangleOutlines(pix, gc, 1, &r1);
  // Width 3 reaches one pixel to either side of the outline. The top covers rows -1 to 1 and the
  // bottom 9 to 11, both over the full 13 columns; the sides fill only rows 2 to 8, so the corners
  // are painted once.
  EXPECT_EQ(FilledRects(), (std::vector<Rect>{{-1, -1, 13, 3}, {-1, 2, 3, 7}, {9, 2, 3, 7}, {-1, 9, 13, 3}}));

  ASSERT_EQ(gc.Change(GCLineWidth, {{4}}), Success);
  gc.Validate(pix);
  mitest::ClearCalls();
  gPolylines.clear();
  xRectangle r2[] = {{10, 10, 20, 1}, {10, 10, 0, 0}, {30, 30, 3, 10}};
  miDrawRectangleOutlines(pix, gc, 3, r2);
  // A flat one is one rectangle, an empty one a two-point line; one
  // narrower than the line is one solid rectangle, not two overlapping sides.
  EXPECT_EQ(FilledRects(), (std::vector<Rect>{{8, 8, 24, 5}, {28, 28, 7, 14}}));
  ASSERT_EQ(gPolylines.size(), 1u);
  EXPECT_EQ(gPolylines[0].size(), 2u);
  EXPECT_EQ(gPolylines[0][0].x, 10);
  EXPECT_EQ(gPolylines[0][1].x, 10);
}

TEST(Rectangles, OutlinesMatchTheWideLineAndXorOnce) {
  SoftPixmap pix(64, 64, 1), ref(64, 64, 1);
  // The small sizes, 2, 3 and 5, lie on both sides of the line widths, so separate sides and
  // outlines filled solid are both compared.
  for (int lw : {1, 2, 3, 4, 7})
    for (xRectangle r :
         {xRectangle{10, 10, 30, 20}, xRectangle{20, 20, 5, 5}, xRectangle{8, 30, 2, 20}, xRectangle{30, 8, 20, 3}}) {
      mitest::FillAll(pix, 0);
      // On a cleared bitmap GXxor would erase a pixel painted twice, so overlapping sides would
      // spoil the final picture as well as the hit counts.
      SoftGC gc(pix, GCFunction | GCForeground | GCLineWidth, {GXxor, 1, static_cast<uint32_t>(lw)});
      gc.ops()->Polylines = RecordPolylines;
      gc.Validate(pix);
      mitest::ClearCalls();
      miDrawRectangleOutlines(pix, gc, 1, &r);
      lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
      for (int v : hits.v) ASSERT_LE(v, 1) << "width " << lw;
      // The same outline as a closed wide polyline with miter joins.
      std::vector<DDXPoint> outline = {{r.x, r.y},
                                       {static_cast<int16_t>(r.x + r.width), r.y},
                                       {static_cast<int16_t>(r.x + r.width), static_cast<int16_t>(r.y + r.height)},
                                       {r.x, static_cast<int16_t>(r.y + r.height)},
                                       {r.x, r.y}};
      std::vector<lineref::Piece> pieces = lineref::WideLinePieces(outline, lw, CapButt, JoinMiter);
      EXPECT_TRUE(mitest::PixelsAre(pix, [&](int x, int y) { return lineref::AnyContains(pieces, x, y) ? 1u : 0u; }))
          << "width " << lw << " rect " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

TEST(Rectangles, ThinAndOtherStylesBecomeClosedPolylines) {
  SoftPixmap pix(64, 64, 1);
  // With round joins the corners are not square, so even a wide outline is sent as a polyline
  // instead of filled rectangles.
  SoftGC gc(pix, GCForeground | GCLineWidth | GCJoinStyle, {1, 3, JoinRound});
  gc.ops()->Polylines = RecordPolylines;
  gc.Validate(pix);
  gPolylines.clear();
  xRectangle r[] = {{5, 6, 10, 20}, {32000, 32000, 1000, 10}};
  miDrawRectangleOutlines(pix, gc, 2, r);
  ASSERT_EQ(gPolylines.size(), 2u);
  std::vector<std::pair<int, int>> got;
  for (const DDXPoint& p : gPolylines[0]) got.push_back({p.x, p.y});
  // Five points, the first repeated at the end, so the line closes and the last corner gets a
  // join.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{5, 6}, {15, 6}, {15, 26}, {5, 26}, {5, 6}}));
  // The far corner would be 32000 + 1000 = 33000, above the largest 16-bit coordinate.
  EXPECT_EQ(gPolylines[1][1].x, 32767);  // the far corner is held to the 16-bit space
}

TEST(Rectangles, CoordinatesNearTheLimitsKeepTheirFarSides) {
  // An outline from the left limit: its right side stays where it is.
  SoftPixmap pix(64, 64, 1);
  SoftGC gc(pix, GCForeground | GCLineWidth, {1, 10});
  gc.ops()->Polylines = RecordPolylines;
  gc.Validate(pix);
  mitest::ClearCalls();
  // The outer left edge, -32768 - 5, does not fit in 16 bits. Holding it at -32768 while keeping
  // the full outer width of 32810 would move the last column from 36 to 41.
  xRectangle r = {-32768, 10, 32800, 30};  // right side at x = 32
  miDrawRectangleOutlines(pix, gc, 1, &r);
  for (int x = 0; x < 64; ++x) {
    // Row 25 lies between the top and bottom sides, so only the right side shows: width 10 around
    // x = 32 covers 27 to 36.
    EXPECT_EQ(mitest::GetPixel(pix, x, 25), x >= 27 && x <= 36 ? 1u : 0u) << x;
    // Row 8 falls within the top side, rows 5 to 14, which enters the pixmap from the left.
    EXPECT_EQ(mitest::GetPixel(pix, x, 8), x <= 36 ? 1u : 0u) << x;  // the top side ends with the right one
  }
}

}  // namespace
