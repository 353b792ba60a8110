// Dashed lines: the dash position, thin dash records, and dashed wide and
// width-one polylines against a reference of dash intervals along the path.
#include "mi/dashes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/os/xalloc.h"
#include "mi/round_caps.h"
#include "tests/mi/line_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using lineref::Piece;
using mitest::SoftGC;
using mitest::SoftPixmap;

constexpr uint32_t kFg = 5, kBg = 9;

TEST(Dashes, AdvanceWalksTheList) {
  const uint8_t dash[] = {4, 2};
  struct Case {
    int64_t distance;
    int index, offset;
  } cases[] = {
      {0, 0, 0},  {3, 0, 3},
      {4, 1, 0},  {5, 1, 1},             // offset 5: the off dash with one pixel left
      {6, 0, 0},  {6 * 1000 + 5, 1, 1},  // longer than the list: wraps by its length
      {13, 0, 1},
  };
  for (const Case& c : cases) {
    int index = 0, offset = 0;
    miDashAdvance(c.distance, &index, dash, 2, &offset);
    EXPECT_EQ(index, c.index) << c.distance;
    EXPECT_EQ(offset, c.offset) << c.distance;
  }
  // From the middle of a dash, in several steps, ends where one step does.
  int index = 0, offset = 0;
  for (int i = 0; i < 7; ++i) miDashAdvance(3, &index, dash, 2, &offset);
  int index2 = 0, offset2 = 0;
  miDashAdvance(21, &index2, dash, 2, &offset2);
  EXPECT_EQ(index, index2);
  EXPECT_EQ(offset, offset2);
}

TEST(Dashes, ThinDashRecords) {
  const uint8_t dash[] = {4, 2};
  DDXPoint pts[] = {{0, 0}, {10, 0}};
  int count = 0;
  ThinDashStep* steps = miComputeThinDashes(2, pts, 2, dash, 0, &count);
  ASSERT_NE(steps, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(steps[0].x, 0);
  EXPECT_EQ(steps[0].parity, 0);
  EXPECT_EQ(steps[0].newSegment, 1);
  EXPECT_EQ(steps[1].x, 4);
  EXPECT_EQ(steps[1].parity, -1);
  EXPECT_EQ(steps[1].newSegment, 0);
  EXPECT_EQ(steps[2].x, 6);
  EXPECT_EQ(steps[2].parity, 0);
  EXPECT_EQ(steps[3].x, 10);  // the terminal record
  EXPECT_EQ(steps[3].y, 0);
  EXPECT_EQ(steps[3].newSegment, 0);
  XallocFree(steps);

  // A dash that ends on a vertex: the next segment's first record carries
  // the new parity, no record is made at the vertex.
  DDXPoint bend[] = {{0, 0}, {4, 0}, {4, 3}};
  steps = miComputeThinDashes(3, bend, 2, dash, 0, &count);
  ASSERT_NE(steps, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(steps[1].newSegment, 1);
  EXPECT_EQ(steps[1].parity, -1);
  EXPECT_EQ(steps[1].y, 0);
  EXPECT_EQ(steps[2].y, 2);  // on again after two pixels
  EXPECT_EQ(steps[2].parity, 0);
  XallocFree(steps);

  // An offset beyond the list wraps; the error terms follow Bresenham.
  DDXPoint diag[] = {{0, 0}, {9, 3}};
  steps = miComputeThinDashes(2, diag, 2, dash, 6 * 7 + 4, &count);
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps[0].parity, -1);
  EXPECT_EQ(steps[0].e1, 6);
  EXPECT_EQ(steps[0].e2, 6 - 18);
  EXPECT_EQ(steps[0].e, 6 - 9);
  EXPECT_EQ(steps[1].x, 2);  // two off pixels, then on
  EXPECT_EQ(steps[1].parity, 0);
  XallocFree(steps);
}

// The records found dash by dash on the path are those of walking it
// pixel by pixel (the records' rule: the minor coordinate moves when the
// error term reaches 0 for lines running toward +x, passes it otherwise).
TEST(Dashes, ThinDashRecordsOfRandomPolylinesMatchAPixelWalk) {
  auto walk = [](const std::vector<DDXPoint>& pts, const std::vector<uint8_t>& dash, int offset) {
    std::vector<ThinDashStep> out;
    int n = static_cast<int>(dash.size()), index = 0;
    int32_t parity = 0;
    int64_t total = 0;
    for (uint8_t d : dash) total += d;
    int64_t off = offset % ((n & 1) ? 2 * total : total);
    while (off >= dash[index]) off -= dash[index], index = (index + 1) % n, parity = ~parity;
    int64_t remaining = dash[index] - off;
    int lastReal = 0;
    for (int i = static_cast<int>(pts.size()) - 1; i > 0; --i)
      if (pts[i].x != pts[i - 1].x || pts[i].y != pts[i - 1].y) {
        lastReal = i;
        break;
      }
    int32_t lastE = 0, lastE1 = 0, lastE2 = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
      int32_t x = pts[i - 1].x, y = pts[i - 1].y, x2 = pts[i].x, y2 = pts[i].y;
      if (x == x2 && y == y2) continue;
      int32_t adx = std::abs(x2 - x), ady = std::abs(y2 - y), sx = (x2 > x) - (x2 < x), sy = (y2 > y) - (y2 < y);
      bool xMajor = adx >= ady;
      int32_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx, e1 = 2 * minor, e2 = e1 - 2 * major,
              e = e1 - major;
      out.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), e1, e2, e, parity, 1});
      lastE = e, lastE1 = e1, lastE2 = e2;
      for (int32_t st = 1; st <= major; ++st) {
        bool minorStep = sx > 0 ? e >= 0 : e > 0;
        if (xMajor) {
          x += sx;
          if (minorStep) y += sy;
        } else {
          y += sy;
          if (minorStep) x += sx;
        }
        e += minorStep ? e2 : e1;
        if (--remaining > 0) continue;
        index = (index + 1) % n, parity = ~parity, remaining = dash[index];
        if (st == major) {
          if (static_cast<int>(i) == lastReal) parity = ~parity;
          continue;
        }
        out.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), e1, e2, e, parity, 0});
      }
    }
    out.push_back({pts.back().x, pts.back().y, lastE1, lastE2, lastE, parity, 0});
    return out;
  };
  uint32_t seed = 7;
  auto next = [&](int lo, int hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<DDXPoint> pts;
    for (int i = next(1, 5); i >= 0; --i) {
      // Repeated points and axis-parallel runs now and then.
      DDXPoint p{static_cast<int16_t>(next(-300, 300)), static_cast<int16_t>(next(-300, 300))};
      if (!pts.empty() && next(0, 4) == 0) p.x = pts.back().x;
      if (!pts.empty() && next(0, 6) == 0) p = pts.back();
      pts.push_back(p);
    }
    std::vector<uint8_t> dash;
    for (int i = next(1, 5); i > 0; --i) dash.push_back(static_cast<uint8_t>(next(1, round % 3 ? 12 : 255)));
    int offset = next(0, 2000);
    std::vector<ThinDashStep> want = walk(pts, dash, offset);
    int count = 0;
    ThinDashStep* got = miComputeThinDashes(static_cast<int>(pts.size()), pts.data(), static_cast<int>(dash.size()),
                                            dash.data(), offset, &count);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(count + 1, static_cast<int>(want.size())) << "round " << round;
    for (int i = 0; i <= count; ++i)
      ASSERT_TRUE(got[i].x == want[i].x && got[i].y == want[i].y && got[i].e == want[i].e &&
                  got[i].e1 == want[i].e1 && got[i].e2 == want[i].e2 && got[i].parity == want[i].parity &&
                  got[i].newSegment == want[i].newSegment)
          << "round " << round << " record " << i;
    XallocFree(got);
  }
}

// Draws a dashed polyline on a depth-8 pixmap: foreground 5, background 9.
struct DashDraw {
  SoftPixmap pix{64, 64, 8};
  SoftGC gc;
  DashDraw(int lw, int style, int cap, int join, const std::vector<uint8_t>& dashes, int offset, int alu = GXcopy,
           int fill = FillSolid)
      : gc(pix,
           GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle |
               GCFillStyle | GCDashOffset,
           {static_cast<uint32_t>(alu), kFg, kBg, static_cast<uint32_t>(lw), static_cast<uint32_t>(style),
            static_cast<uint32_t>(cap), static_cast<uint32_t>(join), static_cast<uint32_t>(fill),
            static_cast<uint32_t>(offset)}) {
    EXPECT_EQ(SetGCDashes(gc, offset, static_cast<unsigned>(dashes.size()), dashes.data()), Success);
    gc.Validate(pix);
  }
  void Draw(std::vector<DDXPoint> pts, int mode = CoordModeOrigin) {
    mitest::ClearCalls();
    miDrawWideDashedLines(pix, gc, mode, static_cast<int>(pts.size()), pts.data());
  }
  uint32_t At(int x, int y) const { return mitest::GetPixel(pix, x, y); }
};

// The reference of a dashed polyline of whole-length segments: each dash
// is the segment's rectangle between its arc lengths, on dashes get caps of
// their own with LineOnOffDash, dashes running across a vertex are joined
// there, and the polyline's ends get the line's caps.
struct DashRef {
  std::vector<Piece> on, off;
  // Every piece in drawing order with its pixel: where pieces of both
  // pixels overlap (a turn of LineDoubleDash) the later one wins.
  std::vector<std::pair<Piece, bool>> ordered;
  void Add(const Piece& p, bool isOn) {
    (isOn ? on : off).push_back(p);
    ordered.push_back({p, isOn});
  }
  uint32_t PixelAt(int x, int y) const {
    uint32_t v = 0;
    for (const auto& [p, isOn] : ordered)
      if (lineref::PieceContains(p, x, y)) v = isOn ? kFg : kBg;
    return v;
  }
};

DashRef DashedReference(const std::vector<DDXPoint>& pts, int lw, int style, int cap, int join,
                        const std::vector<uint8_t>& dashes, int offset) {
  DashRef ref;
  bool onOff = style == LineOnOffDash;
  std::vector<uint8_t> list = dashes;
  if (list.size() & 1) list.insert(list.end(), dashes.begin(), dashes.end());
  int n = static_cast<int>(list.size());
  int index = 0, off = 0;
  miDashAdvance(offset, &index, list.data(), n, &off);
  long double l = lw / 2.0L;
  auto addCap = [&](bool isOn, DDXPoint at, DDXPoint toward) {
    if (cap == CapRound) {
      Piece d;
      d.disc = true;
      d.cx = at.x;
      d.cy = at.y;
      d.r = l;
      ref.Add(d, isOn);
    } else if (cap == CapProjecting) {
      // The box half a width beyond `at`, away from `toward`.
      DDXPoint far = {static_cast<int16_t>(2 * at.x - toward.x), static_cast<int16_t>(2 * at.y - toward.y)};
      ref.Add(lineref::SegmentPiece(at, far, lw, 0, l), isOn);
    }
  };
  std::vector<std::pair<Piece, bool>> joins;
  size_t first = 1, last = pts.size() - 1;
  for (size_t i = 1; i < pts.size(); ++i) {
    DDXPoint p = pts[i - 1], q = pts[i];
    int len = std::abs(q.x - p.x) + std::abs(q.y - p.y);  // axis-aligned
    // A join where the same dash runs across the vertex (or always, for
    // LineDoubleDash), in that dash's pixel.
    joins.clear();
    if (i > first && (!onOff || (index % 2 == 0 && off != 0)))
      for (Piece& j : lineref::JoinPieces(pts[i - 2], p, q, lw, join)) joins.push_back({j, index % 2 == 0});
    int s = 0;
    while (s < len) {
      int take = std::min(len - s, list[index] - off);
      bool isOn = index % 2 == 0;
      if (isOn || !onOff) {
        ref.Add(lineref::SegmentPiece(p, q, lw, s, s + take), isOn);
        bool startsHere = off == 0, endsHere = off + take == list[index];
        bool lineStart = i == first && s == 0, lineEnd = i == last && s + take == len;
        auto pointAt = [&](int t) {
          return DDXPoint{static_cast<int16_t>(p.x + (q.x - p.x) * t / len),
                          static_cast<int16_t>(p.y + (q.y - p.y) * t / len)};
        };
        if (onOff && isOn) {
          if (lineStart || startsHere) addCap(true, pointAt(s), pointAt(s + take));
          if (lineEnd || endsHere) addCap(true, pointAt(s + take), pointAt(s));
        } else if (!onOff) {
          if (lineStart) addCap(isOn, p, q);
          if (lineEnd) addCap(isOn, q, p);
        }
      }
      s += take;
      off += take;
      if (off == list[index]) {
        index = (index + 1) % n;
        off = 0;
      }
    }
    for (auto& [j, isOn] : joins) ref.Add(j, isOn);
  }
  return ref;
}

// A thin dashed line is a thin line: its end point is drawn but with
// CapNotLast, and no cap style lengthens a dash.
TEST(Dashes, ThinExample) {
  for (int style : {LineOnOffDash, LineDoubleDash})
    for (int cap : {CapNotLast, CapButt, CapRound, CapProjecting}) {
      DashDraw d(0, style, cap, JoinMiter, {4, 2}, 0);
      d.Draw({{0, 5}, {20, 5}});
      const int last = cap == CapNotLast ? 19 : 20;
      for (int x = 0; x < 24; ++x) {
        bool on = x <= last && x % 6 < 4;
        uint32_t want = on ? kFg : (x <= last && style == LineDoubleDash ? kBg : 0);
        EXPECT_EQ(d.At(x, 5), want) << "x " << x << " style " << style << " cap " << cap;
        EXPECT_EQ(d.At(x, 4), 0u);
        EXPECT_EQ(d.At(x, 6), 0u);
      }
      EXPECT_EQ(d.gc->lineWidth, 0);
    }
}

TEST(Dashes, OddListsRepeatAndOffsetsShift) {
  DashDraw a(3, LineOnOffDash, CapButt, JoinMiter, {3}, 0);
  a.Draw({{4, 10}, {40, 10}});
  DashDraw b(3, LineOnOffDash, CapButt, JoinMiter, {3, 3}, 0);
  b.Draw({{4, 10}, {40, 10}});
  EXPECT_TRUE(mitest::PixelsAre(a.pix, [&](int x, int y) { return b.At(x, y); }));
  // An offset of 5 with {4, 2}: one pixel of the off dash first.
  DashDraw c(1, LineOnOffDash, CapButt, JoinMiter, {4, 2}, 5);
  c.Draw({{0, 3}, {12, 3}});
  std::string row;
  for (int x = 0; x < 12; ++x) row += c.At(x, 3) ? '#' : '.';
  EXPECT_EQ(row, ".####..####.");
}

TEST(Dashes, DashesFollowTheListAcrossJoints) {
  // Axis-aligned turns both ways, so every segment has a whole length.
  std::vector<DDXPoint> path = {{6, 6}, {40, 6}, {40, 20}, {14, 20}, {14, 50}, {55, 50}, {55, 30}};
  const std::vector<std::vector<uint8_t>> lists = {{4, 2}, {3, 5, 1, 2}, {7}, {1, 1}, {11, 3}};
  int checked = 0;
  for (const auto& list : lists)
    for (int offset : {0, 3, 17})
      for (int lw : {1, 2, 3, 4, 7})
        for (int style : {LineOnOffDash, LineDoubleDash})
          for (int alu : {GXcopy, GXxor}) {
            DashDraw d(lw, style, CapButt, JoinMiter, list, offset, alu);
            d.Draw(path);
            DashRef ref = DashedReference(path, lw, style, CapButt, JoinMiter, list, offset);
            std::string diff;
            for (uint32_t pixel : {kFg, kBg})
              diff += lineref::Differences(
                  0, 0, 64, 64, [&](int x, int y) { return d.At(x, y) == pixel; },
                  [&](int x, int y) { return ref.PixelAt(x, y) == pixel; });
            EXPECT_EQ(diff, "") << "list " << list.size() << " offset " << offset << " width " << lw << " style "
                                << style << (alu == GXxor ? " xor" : "");
            ++checked;
          }
  EXPECT_EQ(checked, 5 * 3 * 5 * 2 * 2);
}

TEST(Dashes, CapsOfEveryDash) {
  // Dashes that end exactly on the corners of the path get their caps there
  // too; off dashes shorter than the width make the caps overlap.
  std::vector<DDXPoint> path = {{8, 8}, {32, 8}, {32, 44}, {8, 44}};
  for (const auto& list : std::vector<std::vector<uint8_t>>{{4, 4}, {6, 2}, {5, 7}})
    for (int offset : {0, 4})
      for (int lw : {2, 3, 6})
        for (int cap : {CapProjecting, CapRound})
          for (int alu : {GXcopy, GXxor}) {
            DashDraw d(lw, LineOnOffDash, cap, JoinMiter, list, offset, alu);
            d.Draw(path);
            DashRef ref = DashedReference(path, lw, LineOnOffDash, cap, JoinMiter, list, offset);
            std::vector<Piece> polygons;
            for (const Piece& p : ref.on)
              if (!p.disc) polygons.push_back(p);
            for (int y = 0; y < 64; ++y)
              for (int x = 0; x < 64; ++x) {
                bool got = d.At(x, y) == kFg, want = lineref::AnyContains(ref.on, x, y);
                if (got == want) continue;
                bool excused =
                    cap == CapRound && !lineref::AnyContains(polygons, x, y) && lineref::NearDiscEdge(ref.on, x, y);
                EXPECT_TRUE(excused) << "(" << x << ", " << y << ") " << (got ? "drawn" : "missing") << " list "
                                     << list.size() << ":" << int(list[0]) << " offset " << offset << " width " << lw
                                     << " cap " << cap << (alu == GXxor ? " xor" : "");
              }
            if (alu == GXxor) {
              lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
              for (int v : hits.v) ASSERT_LE(v, 1) << "cap " << cap << " width " << lw;
            }
          }
}

TEST(Dashes, OverlappingSquareCapsOfAStraightLineAreDrawnOnce) {
  // Off dashes shorter than the width: the square caps of neighbouring on
  // dashes overlap even on a line of two points.
  DashDraw d(6, LineOnOffDash, CapProjecting, JoinMiter, {4, 2}, 0, GXxor);
  d.Draw({{4, 30}, {60, 30}});
  lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
  for (int v : hits.v) ASSERT_LE(v, 1);
  for (int x = 1; x < 63; ++x) EXPECT_EQ(d.At(x, 30), kFg) << x;  // the caps close every gap
}

TEST(Dashes, RoundCapsOfDashesAreCutAtTheDashEnd) {
  // CapRound with JoinMiter: each dash's cap is only the part of the disc
  // beyond its end, so caps never reach into the neighbouring off dash's
  // side of the end face on the inside.
  DashDraw d(6, LineOnOffDash, CapRound, JoinMiter, {10, 10}, 0, GXxor);
  d.Draw({{5, 30}, {60, 30}});
  lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
  for (int v : hits.v) EXPECT_LE(v, 1);
  // The first dash covers x 5..14; its end cap adds at most 3 columns.
  for (int y = 0; y < 64; ++y) {
    EXPECT_EQ(d.At(19, y), 0u);
    EXPECT_EQ(d.At(20 - 4, y) != 0, y >= 28 && y <= 32) << y;
  }
}

TEST(Dashes, ClosedPolylinesStartWithTheirFirstDash) {
  // A closed outline whose last dash ends off: the first dash gets its own
  // start cap; with a vertical first segment the square start lies above it.
  std::vector<DDXPoint> box = {{20, 12}, {20, 40}, {48, 40}, {48, 12}, {20, 12}};
  for (int lw : {3, 4, 6})
    for (int cap : {CapProjecting, CapButt}) {
      DashDraw d(lw, LineOnOffDash, cap, JoinMiter, {3, 5}, 0);  // 112 pixels around: ends off
      d.Draw(box);
      int l = lw >> 1;
      for (int x = 20 - l; x < 20 - l + lw; ++x) {
        EXPECT_EQ(d.At(x, 12), kFg) << "width " << lw;
        for (int y = 12 - l; y < 12; ++y) EXPECT_EQ(d.At(x, y) == kFg, cap == CapProjecting) << x << "," << y;
        EXPECT_EQ(d.At(x, 12 - l - 1), 0u);
      }
    }
}

TEST(Dashes, ClosedDoubleDashedLinesHaveNoCaps) {
  // Every vertex of a closed double-dashed line is a join, the first one
  // too, whichever dash the line starts in: the cap style changes nothing.
  std::vector<DDXPoint> tri = {{10, 10}, {54, 18}, {24, 52}, {10, 10}};
  for (int offset : {0, 3, 5})
    for (int lw : {3, 6}) {
      DashDraw butt(lw, LineDoubleDash, CapButt, JoinMiter, {5, 3}, offset);
      butt.Draw(tri);
      for (int cap : {CapProjecting, CapRound}) {
        DashDraw other(lw, LineDoubleDash, cap, JoinMiter, {5, 3}, offset);
        other.Draw(tri);
        EXPECT_TRUE(mitest::PixelsAre(other.pix, [&](int x, int y) { return butt.At(x, y); }))
            << "offset " << offset << " width " << lw << " cap " << cap;
      }
    }
}

TEST(Dashes, PointsAndSolidFallbacks) {
  // All points equal: a disc or a square only when the offset is in an on dash.
  for (int offset : {0, 5}) {
    DashDraw d(4, LineOnOffDash, CapProjecting, JoinMiter, {4, 2}, offset);
    d.Draw({{30, 30}, {30, 30}});
    EXPECT_TRUE(mitest::PixelsAre(
        d.pix, [&](int x, int y) { return offset == 0 && x >= 28 && x <= 31 && y >= 28 && y <= 31 ? kFg : 0u; }));
  }
  DashDraw r(4, LineOnOffDash, CapRound, JoinMiter, {4, 2}, 0);
  r.Draw({{30, 30}});
  EXPECT_EQ(mitest::RecordedSpans().size(), 4u);

  // LineDoubleDash with a tiled fill is drawn solid.
  DashDraw tiled(3, LineDoubleDash, CapButt, JoinMiter, {2, 2}, 0, GXcopy, FillTiled);
  tiled.Draw({{4, 4}, {40, 4}, {40, 30}});
  SoftPixmap solidPix(64, 64, 8);
  SoftGC solid(solidPix, GCForeground | GCLineWidth | GCFillStyle, {kFg, 3, FillTiled});
  solid.Validate(solidPix);
  DDXPoint pts[] = {{4, 4}, {40, 4}, {40, 30}};
  miDrawWideLines(solidPix, solid, CoordModeOrigin, 3, pts);
  EXPECT_TRUE(mitest::PixelsAre(tiled.pix, [&](int x, int y) { return mitest::GetPixel(solidPix, x, y); }));
}

TEST(Dashes, DoubleDashXorTouchesEveryPixelOnce) {
  std::vector<DDXPoint> knot = {{8, 8}, {56, 56}, {56, 8}, {8, 56}, {30, 4}, {32, 60}, {8, 8}};
  for (int lw : {1, 3, 6})
    for (int join : {JoinMiter, JoinBevel, JoinRound})
      for (int cap : {CapButt, CapRound, CapProjecting})
        for (int style : {LineOnOffDash, LineDoubleDash}) {
          DashDraw d(lw, style, cap, join, {5, 3, 2, 3}, 1, GXxor);
          d.Draw(knot);
          lineref::Grid hits = lineref::HitCounts(0, 0, 64, 64);
          int twice = 0;
          for (int v : hits.v) twice += v > 1;
          EXPECT_EQ(twice, 0) << "width " << lw << " join " << join << " cap " << cap << " style " << style;
        }
}

TEST(Dashes, ClientSizedInput) {
  // 100,000 points, with span groups for both pixels and every cap and
  // join; then segments across the whole 16-bit space at the widest width.
  DashDraw d(5, LineDoubleDash, CapRound, JoinRound, {1, 2}, 0, GXxor);
  std::vector<DDXPoint> pts(100000);
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = {static_cast<int16_t>(i % 2 ? 40 : 20), static_cast<int16_t>(static_cast<int>(i % 61))};
  d.Draw(pts);
  DashDraw wide(65535, LineOnOffDash, CapProjecting, JoinMiter, {255, 1}, 65535, GXxor);
  wide.Draw({{-32768, -32768}, {32767, 32767}, {-32768, 32767}, {32767, -32768}});
  EXPECT_TRUE(mitest::PixelsAre(wide.pix, [](int, int) { return kFg; }));
  for (const mitest::Span& s : mitest::RecordedSpans()) EXPECT_LE(static_cast<int64_t>(s.x) + s.width, 32768);

  // Thin dash records of long lines of one-pixel dashes.
  const uint8_t dash[] = {1, 1};
  int count = 0;
  ThinDashStep* steps = miComputeThinDashes(20, pts.data(), 2, dash, 65535, &count);
  ASSERT_NE(steps, nullptr);
  XallocFree(steps);
  std::vector<DDXPoint> far = {{-32768, -32768}, {32767, 32767}, {-32768, 0}};
  steps = miComputeThinDashes(3, far.data(), 2, dash, 0, &count);
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(count, 65535 + 65535);
  EXPECT_EQ(steps[count].x, -32768);
  XallocFree(steps);
}

}  // namespace
