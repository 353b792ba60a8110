// Wide solid lines, caps and joins against the protocol's pixel rule.
#include "mi/wide_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "mi/round_caps.h"
#include "tests/mi/line_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using lineref::AnyContains;
using lineref::Piece;
using mitest::SoftGC;
using mitest::SoftPixmap;

constexpr uint32_t kLineMask = GCFunction | GCForeground | GCLineWidth | GCCapStyle | GCJoinStyle;

struct Shape {
  const char* name;
  std::vector<DDXPoint> pts;
};

// Polylines in every direction class: axis-aligned, 45 degrees, shallow
// and steep, turning both ways, plus single segments of all octants.
const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"axis", {{12, 12}, {44, 12}, {44, 44}, {22, 44}, {22, 26}}},
      {"diagonal", {{10, 14}, {30, 34}, {50, 14}, {30, 54}}},
      {"shallow", {{8, 20}, {52, 27}, {12, 40}, {50, 46}}},
      {"steep", {{20, 8}, {27, 52}, {35, 10}, {44, 50}}},
      {"octants", {{32, 32}, {50, 40}, {36, 54}, {28, 50}, {12, 41}, {14, 22}, {26, 10}, {38, 12}, {53, 25}}},
      {"pythagorean", {{14, 12}, {26, 28}, {46, 13}, {46, 49}}},
  };
  return shapes;
}

struct Drawn {
  std::vector<std::vector<bool>> on;
  bool At(int x, int y) const { return x >= 0 && y >= 0 && y < (int)on.size() && x < (int)on[y].size() && on[y][x]; }
};

// Draws with miDrawWideLines on a 64 x 64 bitmap; the call log then holds
// what the line handed to the drawable.
Drawn DrawWide(const std::vector<DDXPoint>& pts, int lw, int cap, int join, int alu = GXcopy,
               int mode = CoordModeOrigin) {
  SoftPixmap pix(64, 64, 1);
  SoftGC gc(pix, kLineMask,
            {static_cast<uint32_t>(alu), 1, static_cast<uint32_t>(lw), static_cast<uint32_t>(cap),
             static_cast<uint32_t>(join)});
  gc.Validate(pix);
  mitest::ClearCalls();
  std::vector<DDXPoint> copy = pts;
  miDrawWideLines(pix, gc, mode, static_cast<int>(copy.size()), copy.data());
  Drawn d;
  d.on.assign(64, std::vector<bool>(64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) d.on[y][x] = mitest::GetPixel(pix, x, y) != 0;
  return d;
}

std::string Label(const Shape& s, int lw, int cap, int join, int alu) {
  static const char* caps[] = {"NotLast", "Butt", "Round", "Projecting"};
  static const char* joins[] = {"Miter", "Round", "Bevel"};
  return std::string(s.name) + " width " + std::to_string(lw) + " " + caps[cap] + " " + joins[join] +
         (alu == GXxor ? " xor" : "");
}

TEST(WideLines, ExamplesOfTheRectangleCases) {
  SoftPixmap pix(32, 16, 1);
  SoftGC gc(pix, kLineMask, {GXcopy, 1, 3, CapButt, JoinMiter});
  gc.Validate(pix);
  DDXPoint h[] = {{10, 10}, {20, 10}};
  miDrawWideLines(pix, gc, CoordModeOrigin, 2, h);
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int x, int y) { return x >= 10 && x <= 19 && y >= 9 && y <= 11; }));

  mitest::FillAll(pix, 0);
  ASSERT_EQ(gc.Change(GCCapStyle, {{CapProjecting}}), Success);
  gc.Validate(pix);
  miDrawWideLines(pix, gc, CoordModeOrigin, 2, h);
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int x, int y) { return x >= 9 && x <= 21 && y >= 9 && y <= 11; }));

  mitest::FillAll(pix, 0);
  ASSERT_EQ(gc.Change(GCLineWidth | GCCapStyle, {{4}, {CapButt}}), Success);
  gc.Validate(pix);
  DDXPoint v[] = {{5, 0}, {5, 10}};
  miDrawWideLines(pix, gc, CoordModeOrigin, 2, v);
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int x, int y) { return x >= 3 && x <= 6 && y >= 0 && y <= 9; }));
}

TEST(WideLines, SinglePointsGetTheirCaps) {
  SoftPixmap pix(16, 16, 1);
  SoftGC gc(pix, kLineMask, {GXcopy, 1, 4, CapProjecting, JoinMiter});
  gc.Validate(pix);
  DDXPoint p[] = {{8, 8}};
  miDrawWideLines(pix, gc, CoordModeOrigin, 1, p);
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int x, int y) { return x >= 6 && x <= 9 && y >= 6 && y <= 9; }));

  // CapRound: the disc of diameter 4 (rows of 1, 3, 4, 3 pixels); all equal
  // points count as one.
  mitest::FillAll(pix, 0);
  ASSERT_EQ(gc.Change(GCCapStyle, {{CapRound}}), Success);
  gc.Validate(pix);
  DDXPoint q[] = {{8, 8}, {8, 8}, {8, 8}};
  miDrawWideLines(pix, gc, CoordModeOrigin, 3, q);
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int x, int y) {
    return (y == 6 && x == 8) || (y == 7 && x >= 7 && x <= 9) || (y == 8 && x >= 6 && x <= 9) ||
           (y == 9 && x >= 7 && x <= 9);
  }));

  // CapButt: a point draws nothing.
  mitest::FillAll(pix, 0);
  ASSERT_EQ(gc.Change(GCCapStyle, {{CapButt}}), Success);
  gc.Validate(pix);
  miDrawWideLines(pix, gc, CoordModeOrigin, 1, p);
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int, int) { return false; }));
}

TEST(WideLines, ButtAndProjectingCapsMiterAndBevelJoinsMatchTheProtocolRule) {
  int checked = 0;
  for (const Shape& s : Shapes())
    for (int lw = 1; lw <= 9; ++lw)
      for (int cap : {CapButt, CapProjecting})
        for (int join : {JoinMiter, JoinBevel})
          for (int alu : {GXcopy, GXxor}) {
            std::vector<Piece> ref = lineref::WideLinePieces(s.pts, lw, cap, join);
            Drawn d = DrawWide(s.pts, lw, cap, join, alu);
            std::string diff = lineref::Differences(
                0, 0, 64, 64, [&](int x, int y) { return d.At(x, y); },
                [&](int x, int y) { return AnyContains(ref, x, y); });
            EXPECT_EQ(diff, "") << Label(s, lw, cap, join, alu);
            if (alu == GXxor) {
              // Through the span groups every pixel is handed over once.
              lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
              int twice = 0;
              for (int v : hits.v) twice += v > 1;
              EXPECT_EQ(twice, 0) << Label(s, lw, cap, join, alu);
            }
            ++checked;
          }
  EXPECT_GT(checked, 400);
}

TEST(WideLines, JoinsOfEveryPairOfDirections) {
  const DDXPoint dirs[] = {{12, 0},  {12, 5},   {12, 12},   {5, 12},   {0, 12},  {-5, 12}, {-12, 12}, {-12, 5},
                           {-12, 0}, {-12, -5}, {-12, -12}, {-5, -12}, {0, -12}, {5, -12}, {12, -12}, {12, -5}};
  for (const DDXPoint& a : dirs)
    for (const DDXPoint& b : dirs)
      for (int lw : {1, 2, 3, 6})
        for (int join : {JoinMiter, JoinBevel})
          for (int alu : {GXcopy, GXxor}) {
            std::vector<DDXPoint> pts = {{static_cast<int16_t>(32 - a.x), static_cast<int16_t>(32 - a.y)},
                                         {32, 32},
                                         {static_cast<int16_t>(32 + b.x), static_cast<int16_t>(32 + b.y)}};
            std::vector<Piece> ref = lineref::WideLinePieces(pts, lw, CapButt, join);
            Drawn d = DrawWide(pts, lw, CapButt, join, alu);
            EXPECT_EQ(lineref::Differences(
                          0, 0, 64, 64, [&](int x, int y) { return d.At(x, y); },
                          [&](int x, int y) { return AnyContains(ref, x, y); }),
                      "")
                << "(" << a.x << "," << a.y << ") then (" << b.x << "," << b.y << ") width " << lw << " join " << join
                << (alu == GXxor ? " xor" : "");
          }
}

TEST(WideLines, ClosedPolylinesJoinAtTheFirstPointWithoutCaps) {
  std::vector<DDXPoint> tri = {{12, 12}, {50, 20}, {24, 50}, {12, 12}};
  for (int lw : {2, 5, 8})
    for (int join : {JoinMiter, JoinBevel}) {
      std::vector<Piece> ref = lineref::WideLinePieces(tri, lw, CapProjecting, join);
      Drawn d = DrawWide(tri, lw, CapProjecting, join, GXxor);
      EXPECT_EQ(lineref::Differences(
                    0, 0, 64, 64, [&](int x, int y) { return d.At(x, y); },
                    [&](int x, int y) { return AnyContains(ref, x, y); }),
                "")
          << "width " << lw << " join " << join;
    }
}

TEST(WideLines, RelativeCoordinatesAndRepeatedPointsDrawTheSameLine) {
  std::vector<DDXPoint> abs = {{10, 10}, {40, 15}, {40, 15}, {20, 40}, {20, 40}};
  std::vector<DDXPoint> rel = {{10, 10}, {30, 5}, {0, 0}, {-20, 25}, {0, 0}};
  Drawn a = DrawWide(abs, 5, CapProjecting, JoinMiter);
  Drawn b = DrawWide(rel, 5, CapProjecting, JoinMiter, GXcopy, CoordModePrevious);
  EXPECT_EQ(a.on, b.on);
  // The end is projected although the last segment has no length.
  std::vector<Piece> ref = lineref::WideLinePieces(abs, 5, CapProjecting, JoinMiter);
  EXPECT_EQ(
      lineref::Differences(
          0, 0, 64, 64, [&](int x, int y) { return a.At(x, y); }, [&](int x, int y) { return AnyContains(ref, x, y); }),
      "");
}

TEST(WideLines, SharpMitersBecomeBevels) {
  // About 5.7 degrees between the segments: below the 11 degree limit.
  std::vector<DDXPoint> sharp = {{4, 30}, {60, 30}, {4, 24}};
  Drawn miter = DrawWide(sharp, 4, CapButt, JoinMiter);
  Drawn bevel = DrawWide(sharp, 4, CapButt, JoinBevel);
  EXPECT_EQ(miter.on, bevel.on);
  // About 14 degrees: a real miter, reaching beyond the bevel.
  std::vector<DDXPoint> wide = {{4, 30}, {60, 30}, {4, 16}};
  Drawn m2 = DrawWide(wide, 4, CapButt, JoinMiter);
  Drawn b2 = DrawWide(wide, 4, CapButt, JoinBevel);
  EXPECT_NE(m2.on, b2.on);
}

TEST(WideLines, XorOverlapsOfSegmentsAndJoinsAreInvertedOnce) {
  // A polyline that crosses itself and folds back over its own joins.
  std::vector<DDXPoint> knot = {{8, 8}, {56, 56}, {56, 8}, {8, 56}, {30, 4}, {32, 60}};
  for (int lw : {1, 3, 6, 9})
    for (int join : {JoinMiter, JoinBevel, JoinRound})
      for (int cap : {CapButt, CapRound, CapProjecting}) {
        Drawn copy = DrawWide(knot, lw, cap, join, GXcopy);
        Drawn x = DrawWide(knot, lw, cap, join, GXxor);
        lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
        int twice = 0;
        for (int v : hits.v) twice += v > 1;
        EXPECT_EQ(twice, 0) << "width " << lw << " join " << join << " cap " << cap;
        EXPECT_EQ(copy.on, x.on) << "width " << lw << " join " << join << " cap " << cap;
      }
}

TEST(WideLines, WidthOneJoinPixelOnlyWhereTheSegmentsTurnInX) {
  for (int join : {JoinBevel, JoinRound}) {
    // Down-right then down-left: the x direction changes, the joint pixel
    // is drawn by the join.
    SoftPixmap pix(32, 32, 1);
    SoftGC gc(pix, kLineMask, {GXcopy, 1, 1, CapButt, static_cast<uint32_t>(join)});
    gc.Validate(pix);
    mitest::ClearCalls();
    DDXPoint turn[] = {{4, 4}, {14, 10}, {4, 20}};
    miDrawWideLines(pix, gc, CoordModeOrigin, 3, turn);
    auto points = mitest::CallsOf(mitest::Op::PolyPoint);
    ASSERT_EQ(points.size(), 1u) << join;
    EXPECT_EQ(points[0].points[0].x, 14);
    EXPECT_EQ(points[0].points[0].y, 10);
    // Down-right then up-right: no join pixel.
    mitest::ClearCalls();
    DDXPoint same[] = {{4, 4}, {14, 10}, {24, 4}};
    miDrawWideLines(pix, gc, CoordModeOrigin, 3, same);
    EXPECT_TRUE(mitest::CallsOf(mitest::Op::PolyPoint).empty()) << join;
  }
}

TEST(RoundCaps, IntegerDiscs) {
  SoftPixmap pix(8, 8, 1);
  for (auto [lw, want] : std::vector<std::pair<int, std::vector<mitest::Span>>>{
           {4, {{0, -2, 1}, {-1, -1, 3}, {-2, 0, 4}, {-1, 1, 3}}},
           {2, {{0, -1, 1}, {-1, 0, 2}}},
           {1, {{0, 0, 1}}},
           {5, {{-1, -2, 3}, {-2, -1, 5}, {-2, 0, 5}, {-2, 1, 5}, {-1, 2, 3}}},
       }) {
    SoftGC gc(pix, GCLineWidth, {static_cast<uint32_t>(lw)});
    DDXPoint points[8];
    int32_t widths[8];
    int n = miRoundEndInteger(pix, gc, 0, 0, points, widths);
    std::vector<mitest::Span> got;
    for (int i = 0; i < n; ++i) got.push_back({points[i].x, points[i].y, widths[i]});
    EXPECT_EQ(got, want) << "width " << lw;
  }
}

TEST(RoundCaps, WidthOneCapIsOnePixel) {
  SoftPixmap pix(16, 16, 1);
  SoftGC gc(pix, kLineMask, {GXcopy, 1, 1, CapRound, JoinMiter});
  gc.Validate(pix);
  mitest::ClearCalls();
  DDXPoint p[] = {{3, 3}, {9, 3}};
  miDrawWideLines(pix, gc, CoordModeOrigin, 2, p);
  // Both caps go to PolyPoint together with the drawing's other pieces.
  auto pts = mitest::CallsOf(mitest::Op::PolyPoint);
  ASSERT_EQ(pts.size(), 1u);
  ASSERT_EQ(pts[0].points.size(), 2u);
  EXPECT_EQ(pts[0].points[0].x, 3);
  EXPECT_EQ(pts[0].points[1].x, 9);
  // With span groups (GXxor) the caps are spans of width one.
  ASSERT_EQ(gc.Change(GCFunction, {{GXxor}}), Success);
  gc.Validate(pix);
  mitest::FillAll(pix, 0);
  mitest::ClearCalls();
  miDrawWideLines(pix, gc, CoordModeOrigin, 2, p);
  EXPECT_TRUE(mitest::CallsOf(mitest::Op::PolyPoint).empty());
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int x, int y) { return y == 3 && x >= 3 && x <= 9; }));
}

TEST(RoundCaps, CutOnlyWhereTheStylesNeedIt) {
  // Solid, width 2, round joins with butt caps: the join disc is not cut,
  // so it sticks out on the inner side of the corner as a whole disc would.
  SoftPixmap pix(32, 32, 1);
  SoftGC gc(pix, kLineMask, {GXcopy, 1, 2, CapButt, JoinRound});
  gc.Validate(pix);
  mitest::ClearCalls();
  DDXPoint p[] = {{4, 10}, {16, 10}, {16, 24}};
  miDrawWideLines(pix, gc, CoordModeOrigin, 3, p);
  std::vector<mitest::Span> spans = mitest::RecordedSpans();
  std::vector<mitest::Span> disc = {{16, 9, 1}, {15, 10, 2}};
  EXPECT_EQ(spans, disc);
}

TEST(RoundCaps, RoundCapsAndJoinsDifferFromTheCircleOnlyAtItsEdge) {
  int edgePixels = 0, total = 0;
  for (const Shape& s : Shapes())
    for (int lw = 1; lw <= 9; ++lw)
      for (auto [cap, join] : {std::pair{CapRound, JoinRound}, std::pair{CapRound, JoinMiter},
                               std::pair{CapButt, JoinRound}, std::pair{CapRound, JoinBevel}})
        for (int alu : {GXcopy, GXxor}) {
          std::vector<Piece> ref = lineref::WideLinePieces(s.pts, lw, cap, join);
          std::vector<Piece> polygons;
          for (const Piece& p : ref)
            if (!p.disc) polygons.push_back(p);
          Drawn d = DrawWide(s.pts, lw, cap, join, alu);
          for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
              bool want = AnyContains(ref, x, y);
              if (d.At(x, y) == want) continue;
              bool excused = !AnyContains(polygons, x, y) && lineref::NearDiscEdge(ref, x, y);
              EXPECT_TRUE(excused) << Label(s, lw, cap, join, alu) << " at (" << x << ", " << y << ")";
              ++edgePixels;
            }
          ++total;
        }
  std::printf("[ round caps and joins: %d pixels within 0.5 px of the circle differ, over %d lines ]\n", edgePixels,
              total);
}

TEST(WideLines, ClientSizedInput) {
  // 100,000 points zigzagging over the whole 16-bit range, wide and with
  // span groups; and the widest line through the corners of the space.
  SoftPixmap pix(64, 64, 1);
  SoftGC gc(pix, kLineMask, {GXxor, 1, 3, CapRound, JoinMiter});
  gc.Validate(pix);
  std::vector<DDXPoint> pts(100000);
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = {static_cast<int16_t>(i & 1 ? 32767 : -32768), static_cast<int16_t>(static_cast<int>(i % 64))};
  // The segments cross the whole 16-bit range; only their rows in the
  // drawable are scanned.
  miDrawWideLines(pix, gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());

  ASSERT_EQ(gc.Change(GCFunction | GCLineWidth, {{GXcopy}, {65535}}), Success);
  gc.Validate(pix);
  mitest::FillAll(pix, 0);
  DDXPoint corners[] = {{-32768, -32768}, {32767, 32767}, {-32768, 32767}, {32767, -32768}};
  mitest::ClearCalls();
  miDrawWideLines(pix, gc, CoordModeOrigin, 4, corners);
  // The whole drawable is covered, and nothing wrapped around: every span
  // handed over is within the 16-bit space.
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int, int) { return true; }));
  for (const mitest::Span& s : mitest::RecordedSpans()) EXPECT_LE(static_cast<int64_t>(s.x) + s.width, 32768);

  // Relative coordinates accumulate in 16 bits, as the protocol's do.
  std::vector<DDXPoint> rel(100000, DDXPoint{30000, 1});
  rel[0] = {0, 0};
  ASSERT_EQ(gc.Change(GCLineWidth, {{2}}), Success);
  gc.Validate(pix);
  miDrawWideLines(pix, gc, CoordModePrevious, static_cast<int>(rel.size()), rel.data());
}

// The outlines kept for recent directions give the pixels worked out
// afresh: random polylines of short and long segments (each drawn again
// moved by whole pixels, partly outside the pixmap, so that the kept
// outlines are used at other places), widths 1 to 20, every cap, join and
// a function with span groups, drawn with the table off, then on twice (the
// first fills it, the second takes from it); and a fan of more directions
// than the table holds, so that outlines are pushed out and worked out again.
TEST(WideLines, KeptOutlinesDrawTheSamePixelsAsFreshOnes) {
  uint32_t v = 12345;
  auto next = [&v](int lo, int hi) {
    v = v * 1664525u + 1013904223u;
    return lo + static_cast<int>((v >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  struct Case {
    int lw, cap, join, alu;
    std::vector<DDXPoint> pts;
  };
  std::vector<Case> cases;
  for (int round = 0; round < 120; ++round) {
    Case c{next(1, 20), next(0, 3), next(0, 2), round % 3 == 0 ? GXxor : GXcopy, {}};
    const bool shortSegments = round % 2 == 0;
    c.pts.push_back({static_cast<int16_t>(next(0, 63)), static_cast<int16_t>(next(0, 63))});
    for (int i = next(1, 6); i > 0; --i) {
      const DDXPoint& last = c.pts.back();
      if (shortSegments)
        c.pts.push_back({static_cast<int16_t>(last.x + next(-12, 12)), static_cast<int16_t>(last.y + next(-12, 12))});
      else
        c.pts.push_back({static_cast<int16_t>(next(-10, 74)), static_cast<int16_t>(next(-10, 74))});
    }
    cases.push_back(c);
  }
  Case fan{1, CapButt, JoinRound, GXcopy, {}};
  for (int i = 0; i < 1500; ++i)
    fan.pts.push_back({static_cast<int16_t>(i % 2 ? 32 : 32 + (i * 7) % 61 - 30),
                       static_cast<int16_t>(i % 2 ? 32 : 32 + (i * 13) % 59 - 29)});
  cases.push_back(fan);
  fan.lw = 7;
  cases.push_back(fan);

  // Off: every outline afresh; filling: the table emptied first; taking:
  // the table as the drawing before left it.
  enum Table { kOff, kFilling, kTaking };
  auto draw = [](const Case& c, Table table) {
    if (table != kTaking) miWideLineShapeCache(table == kFilling);
    SoftPixmap pix(80, 80, 8);
    SoftGC gc(pix, kLineMask,
              {static_cast<uint32_t>(c.alu), 0x5A, static_cast<uint32_t>(c.lw), static_cast<uint32_t>(c.cap),
               static_cast<uint32_t>(c.join)});
    gc.Validate(pix);
    for (int16_t dx : {0, 9, -31})
      for (int16_t dy : {0, 5, -40}) {
        std::vector<DDXPoint> moved = c.pts;
        for (DDXPoint& p : moved) p = {static_cast<int16_t>(p.x + dx), static_cast<int16_t>(p.y + dy)};
        miDrawWideLines(pix, gc, CoordModeOrigin, static_cast<int>(moved.size()), moved.data());
      }
    std::vector<uint32_t> out;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x) out.push_back(mitest::GetPixel(pix, x, y));
    return out;
  };
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<uint32_t> fresh = draw(c, kOff), filling = draw(c, kFilling), taking = draw(c, kTaking);
    if ((fresh != filling || fresh != taking) && ++failures <= 5)
      ADD_FAILURE() << "case " << i << " width " << c.lw << " cap " << c.cap << " join " << c.join << " function "
                    << c.alu << (fresh != filling ? ": filling" : ": taking") << " differs";
  }
  miWideLineShapeCache(true);
  EXPECT_EQ(failures, 0);
}

}  // namespace
