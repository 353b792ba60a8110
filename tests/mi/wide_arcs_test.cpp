#include "mi/wide_arcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/os/xalloc.h"
#include "mi/arcs.h"
#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using arctest::Verdict;

xArc Arc(int x, int y, int w, int h, int a1, int a2) {
  return {static_cast<int16_t>(x),  static_cast<int16_t>(y),  static_cast<uint16_t>(w),
          static_cast<uint16_t>(h), static_cast<int16_t>(a1), static_cast<int16_t>(a2)};
}

struct WideStyle {
  int lw = 5;
  int alu = GXcopy;
  int lineStyle = LineSolid;
  int cap = CapButt;
  int join = JoinMiter;
  int fill = FillSolid;
  std::vector<uint8_t> dashes = {4, 4};
};

// Draws arcs with miDrawArcs into a fresh bitmap (depth 8: foreground 1,
// background 2).
struct WideDrawing {
  mitest::SoftPixmap pix;
  std::vector<xArc> arcs;
  WideDrawing(std::vector<xArc> a, const WideStyle& st, int w = 100, int h = 100) : pix(w, h, 8), arcs(a) {
    arctest::EnsureServerClient();
    mitest::SoftGC gc(
        pix, GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle,
        {static_cast<uint32_t>(st.alu), 1, 2, static_cast<uint32_t>(st.lw), static_cast<uint32_t>(st.lineStyle),
         static_cast<uint32_t>(st.cap), static_cast<uint32_t>(st.join)});
    SetGCDashes(gc, 0, static_cast<unsigned>(st.dashes.size()), st.dashes.data());
    std::vector<xArc> copy = arcs;
    miDrawArcs(pix, gc, static_cast<int>(copy.size()), copy.data());
  }
  arctest::PixelSet Pixels() const { return arctest::SetPixels(pix); }
};

// The smallest radius of curvature of an arc's ellipse.
double TightestCurve(const xArc& a) {
  double A = a.width / 2.0, B = a.height / 2.0;
  return std::min(A * A / B, B * B / A);
}

// The largest distance from the true outline of any pixel drawn wrongly.
double WorstMiss(const WideDrawing& d, int lw) {
  double worst = 0;
  const xArc& a = d.arcs[0];
  for (int y = 0; y < d.pix.drawable()->height; ++y)
    for (int x = 0; x < d.pix.drawable()->width; ++x) {
      Verdict v = arctest::WideArcPixel(a, lw, x, y, 0);
      bool drawn = mitest::GetPixel(d.pix, x, y) != 0;
      if (drawn != (v == Verdict::In)) worst = std::max(worst, arctest::WideArcMargin(a, lw, x, y));
    }
  return worst;
}

const xArc kRegularArcs[] = {
    Arc(10, 10, 60, 40, 0, 5760),       Arc(10, 10, 60, 40, 1000, 7000),   Arc(10, 10, 61, 41, 3000, -15000),
    Arc(10, 10, 40, 70, 20000, 6000),   Arc(12, 12, 55, 55, 2000, 18000),  Arc(12, 12, 56, 56, 5760, 11520),
    Arc(10, 10, 70, 50, 17280, -11520), Arc(10, 10, 50, 70, 8000, 30000),  Arc(10, 10, 33, 65, -4000, 9000),
    Arc(10, 10, 75, 31, 11000, 1500),   Arc(10, 10, 64, 64, 14000, -3000), Arc(10, 10, 47, 29, 22000, 2500)};

TEST(WideArcs, PartialArcsFollowTheOutline) {
  // The stated tolerance: where the line is narrower than the ellipse's
  // tightest curve, a pixel may differ from the exact outline only when its
  // centre lies within half a pixel of the outline or of an end face. The
  // quadrant bands cut the ends with the faces' straight lines on whole
  // rows, and for odd widths the centre column belongs to the right-hand
  // quadrants; both move boundary pixels by less than half a pixel.
  for (const xArc& a : kRegularArcs)
    for (int lw : {1, 2, 3, 6, 9}) {
      if (lw / 2.0 > 0.9 * TightestCurve(a)) continue;
      WideDrawing d({a}, WideStyle{lw});
      EXPECT_LT(WorstMiss(d, lw), 0.5) << a.width << "x" << a.height << " (" << a.angle1 << ", " << a.angle2 << ") lw "
                                       << lw;
    }
}

TEST(WideArcs, ThickLinesStayNearTheOutline) {
  // Lines wider than the tightest curve fold their inner edge over; the
  // row table then chooses among several outline points, and pixels may
  // differ up to two pixels from the outline there.
  const xArc arcs[] = {Arc(20, 20, 19, 60, 18069, -11061), Arc(20, 20, 60, 12, 636, 16010),
                       Arc(20, 20, 27, 40, 19694, -8290), Arc(20, 20, 30, 30, 1000, 9000)};
  for (const xArc& a : arcs)
    for (int lw : {12, 20, 28}) {
      WideDrawing d({a}, WideStyle{lw});
      EXPECT_LT(WorstMiss(d, lw), 2.0) << a.width << "x" << a.height << " lw " << lw;
    }
}

TEST(WideArcs, XorChangesEachPixelOnce) {
  std::vector<std::vector<xArc>> requests = {
      {Arc(10, 10, 60, 45, 0, 23040)},
      {Arc(10, 10, 60, 45, 1000, 14000)},
      {Arc(10, 10, 50, 50, 0, 5760), Arc(10, 10, 50, 50, 5760, 8000)},        // joined
      {Arc(10, 10, 40, 40, 5760, 11520), Arc(10, 50, 40, 40, 5760, -11520)},  // an S: joined at (30, 50)
      {Arc(20, 20, 40, 40, 0, 5760), Arc(20, 20, 40, 40, 5760, 5760), Arc(20, 20, 40, 40, 11520, 5760),
       Arc(20, 20, 40, 40, 17280, 5760)},  // a closed chain
  };
  for (int cap : {CapButt, CapRound, CapProjecting})
    for (int join : {JoinMiter, JoinRound, JoinBevel})
      for (size_t r = 0; r < requests.size(); ++r) {
        WideStyle copy{9, GXcopy, LineSolid, cap, join};
        WideStyle xored = copy;
        xored.alu = GXxor;
        EXPECT_EQ(WideDrawing(requests[r], copy).Pixels(), WideDrawing(requests[r], xored).Pixels())
            << "request " << r << " cap " << cap << " join " << join;
      }
  // A square cap at 45 degrees reaches further from the arc's box than half
  // the line width; so does a miter.
  for (int join : {JoinMiter, JoinRound}) {
    WideStyle square{20, GXcopy, LineSolid, CapProjecting, join};
    WideStyle squareXor = square;
    squareXor.alu = GXxor;
    for (xArc arc : {Arc(40, 40, 20, 20, 0, 2880), Arc(40, 40, 20, 20, 20160, 5760)})
      EXPECT_EQ(WideDrawing({arc}, square).Pixels(), WideDrawing({arc}, squareXor).Pixels()) << join;
    // Two arcs meeting at a right angle, the miter pointing out of their box.
    std::vector<xArc> kink = {Arc(10, 30, 40, 40, 0, 5760), Arc(30, 10, 40, 40, 11520, 5760)};
    EXPECT_EQ(WideDrawing(kink, square).Pixels(), WideDrawing(kink, squareXor).Pixels()) << join;
  }
  // Dashes of one arc whose round caps overlap: still changed once.
  WideStyle dashed{8, GXcopy, LineOnOffDash, CapRound, JoinRound, FillSolid, {3, 2}};
  WideStyle dashedXor = dashed;
  dashedXor.alu = GXxor;
  EXPECT_EQ(WideDrawing({Arc(15, 15, 60, 50, 500, 20000)}, dashed).Pixels(),
            WideDrawing({Arc(15, 15, 60, 50, 500, 20000)}, dashedXor).Pixels());
}

// Joined double-dashed arcs are one figure: where an even dash covers an odd
// one (even a dash of an arc the run goes over again) the pixel takes the
// even dash's colour once, as GXcopy, which draws the even dashes last,
// leaves it.
TEST(WideArcs, JoinedDoubleDashesChangeEachPixelOnce) {
  const std::vector<std::vector<xArc>> requests = {
      {Arc(14, 7, 39, 86, 777, 14144), Arc(14, 7, 39, 86, 14921, 14144)},
      {Arc(20, 1, 55, 97, 9996, 13396), Arc(20, 1, 55, 97, 23392, 13396)},
      {Arc(10, 10, 70, 50, 3000, 9000), Arc(10, 10, 70, 50, 12000, -15000), Arc(10, 10, 70, 50, 20040, 8000)},
      {Arc(20, 20, 50, 50, 0, 11520), Arc(20, 20, 50, 50, 11520, 11520)},  // a closed chain
  };
  for (int lw : {4, 13})
    for (int join : {JoinMiter, JoinRound, JoinBevel})
      for (int cap : {CapButt, CapRound})
        for (size_t r = 0; r < requests.size(); ++r) {
          WideStyle copy{lw, GXcopy, LineDoubleDash, cap, join, FillSolid, {9, 5}};
          WideStyle xored = copy;
          xored.alu = GXxor;
          WideDrawing c(requests[r], copy), x(requests[r], xored);
          EXPECT_EQ(mitest::Picture(c.pix), mitest::Picture(x.pix))
              << "request " << r << " lw " << lw << " join " << join << " cap " << cap;
        }
}

TEST(WideArcs, SeparateArcsThatOverlapChangeTwice) {
  std::vector<xArc> two = {Arc(10, 10, 40, 40, 0, 23040), Arc(30, 10, 40, 40, 0, 23040)};
  WideStyle xored{7, GXxor};
  WideDrawing both(two, xored);
  WideDrawing a({two[0]}, WideStyle{7}), b({two[1]}, WideStyle{7});
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      bool inA = mitest::GetPixel(a.pix, x, y), inB = mitest::GetPixel(b.pix, x, y);
      ASSERT_EQ(mitest::GetPixel(both.pix, x, y) != 0, inA != inB) << x << "," << y;
    }
  // So do the dashes of separate double-dashed arcs: each arc is changed
  // as it is alone.
  WideStyle dashed{7, GXxor, LineDoubleDash, CapButt, JoinRound, FillSolid, {6, 3}};
  WideDrawing dashedBoth(two, dashed);
  WideDrawing dashedA({two[0]}, dashed), dashedB({two[1]}, dashed);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(mitest::GetPixel(dashedBoth.pix, x, y),
                mitest::GetPixel(dashedA.pix, x, y) ^ mitest::GetPixel(dashedB.pix, x, y))
          << x << "," << y;
}

TEST(WideArcs, WholeEllipsesAtTheHeadAreFilledDirectly) {
  mitest::SoftPixmap pix(100, 100, 1);
  mitest::SoftGC gc(pix, GCForeground | GCLineWidth, {1, 5});
  arctest::EnsureServerClient();
  xArc arcs[] = {Arc(10, 10, 30, 30, 0, 23040), Arc(50, 50, 30, 20, 0, -23040), Arc(10, 50, 30, 30, 0, 9000)};
  mitest::ClearCalls();
  miDrawArcs(pix, gc, 3, arcs);
  auto calls = mitest::CallsOf(mitest::Op::FillSpans);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_FALSE(calls[0].sorted);  // the whole ellipses, row by row from the table
  EXPECT_FALSE(calls[1].sorted);
  EXPECT_TRUE(calls[2].sorted);  // the partial arc through the accumulator
}

TEST(WideArcs, CallersArcsAreLeftAlone) {
  mitest::SoftPixmap pix(100, 100, 1);
  mitest::SoftGC gc(pix, GCFunction | GCForeground | GCLineWidth, {GXxor, 1, 5});
  arctest::EnsureServerClient();
  xArc arcs[] = {Arc(30, 30, 30, 30, 0, 9000), Arc(40, 40, 20, 30, 100, 9000)};
  xArc before[2];
  std::memcpy(before, arcs, sizeof arcs);
  miDrawArcs(pix, gc, 2, arcs);
  EXPECT_EQ(0, std::memcmp(before, arcs, sizeof arcs));
}

TEST(WideArcs, ScratchBitmapIsBoundedByTheClip) {
  mitest::SoftPixmap pix(100, 80, 1);
  mitest::SoftGC gc(pix, GCFunction | GCForeground | GCLineWidth, {GXxor, 1, 9});
  arctest::EnsureServerClient();
  xArc huge = Arc(-30000, -30000, 65535, 65000, 1000, 9000);
  mitest::ClearCalls();
  miDrawArcs(pix, gc, 1, &huge);
  for (const auto& c : mitest::CallsOf(mitest::Op::PushPixels)) {
    EXPECT_LE(c.w, 100);
    EXPECT_LE(c.h, 80);
  }
  // With a client clip only its extents need a bitmap.
  auto* clip = static_cast<Region*>(Xalloc(sizeof(Region)));
  clip->extents = {10, 20, 30, 50};
  clip->data = nullptr;
  gc->funcs->ChangeClip(gc, CT_REGION, clip, 0);
  gc->clipOrg = {5, 5};
  xArc arc = Arc(0, 0, 90, 70, 0, 23040 - 100);
  mitest::ClearCalls();
  miDrawArcs(pix, gc, 1, &arc);
  auto pushes = mitest::CallsOf(mitest::Op::PushPixels);
  ASSERT_FALSE(pushes.empty());
  for (const auto& c : pushes) {
    EXPECT_EQ(c.x, 15);
    EXPECT_EQ(c.y, 25);
    EXPECT_EQ(c.w, 20);
    EXPECT_EQ(c.h, 30);
  }
}

TEST(WideArcs, DoubleDashOddDashesInTheBackground) {
  WideStyle st{6, GXcopy, LineDoubleDash, CapButt, JoinMiter, FillSolid, {5, 5}};
  WideDrawing d({Arc(10, 10, 70, 70, 0, 23040 - 1)}, st);
  int fg = 0, bg = 0;
  for (auto [x, y] : d.Pixels()) (mitest::GetPixel(d.pix, x, y) == 1 ? fg : bg)++;
  EXPECT_GT(fg, 100);
  EXPECT_GT(bg, 100);
  EXPECT_NEAR(double(fg) / bg, 1.0, 0.25);
}

TEST(WideArcs, DrawsAtTheDrawableOrigin) {
  // With the translate flag set, everything (pieces, caps, joins, the
  // scratch bitmap) lands at the drawable's origin.
  for (int alu : {GXcopy, GXxor}) {
    std::vector<xArc> arcs = {Arc(10, 10, 40, 40, 0, 5760), Arc(10, 10, 40, 40, 5760, 9000)};
    WideStyle st{7, alu, LineSolid, CapRound, JoinRound};
    WideDrawing plain({Arc(17, 15, 40, 40, 0, 5760), Arc(17, 15, 40, 40, 5760, 9000)}, st);
    mitest::SoftPixmap pix(100, 100, 8);
    pix.drawable()->x = 7;
    pix.drawable()->y = 5;
    mitest::SoftGC gc(pix, GCFunction | GCForeground | GCLineWidth | GCCapStyle | GCJoinStyle,
                      {static_cast<uint32_t>(alu), 1, 7, CapRound, JoinRound});
    miDrawArcs(pix, gc, 2, arcs.data());
    pix.drawable()->x = pix.drawable()->y = 0;
    EXPECT_EQ(arctest::SetPixels(pix), plain.Pixels()) << "alu " << alu;
  }
}

// ---- pieces, caps and joins ----

struct Pieces {
  ArcPhaseList* lists = nullptr;
  ~Pieces() { miFreeArcPieces(lists, nullptr); }
};

struct PieceGC {
  mitest::SoftPixmap pix{8, 8, 1};
  mitest::SoftGC gc;
  PieceGC(int style, std::vector<uint8_t> dashes = {4, 4})
      : gc(pix, GCLineWidth | GCLineStyle | GCCapStyle, {5, static_cast<uint32_t>(style), CapRound}) {
    SetGCDashes(gc, 0, static_cast<unsigned>(dashes.size()), dashes.data());
  }
};

TEST(ArcPieces, JoinsWhereArcsMeetCapsWhereTheyEnd) {
  PieceGC g(LineSolid);
  {
    xArc arcs[] = {Arc(0, 0, 40, 40, 0, 5760), Arc(0, 0, 40, 40, 5760, 5760)};
    Pieces p{miComputeArcPieces(arcs, 2, g.gc, nullptr, nullptr)};
    ASSERT_NE(p.lists, nullptr);
    EXPECT_EQ(p.lists[0].npieces, 2);
    EXPECT_EQ(p.lists[0].njoins, 1);
    EXPECT_EQ(p.lists[0].ncaps, 2);
  }
  {
    xArc arcs[] = {Arc(0, 0, 40, 40, 0, 5760), Arc(1, 0, 40, 40, 5760, 5760)};  // a pixel apart
    Pieces p{miComputeArcPieces(arcs, 2, g.gc, nullptr, nullptr)};
    EXPECT_EQ(p.lists[0].njoins, 0);
    EXPECT_EQ(p.lists[0].ncaps, 4);
  }
  {
    xArc arcs[] = {Arc(0, 0, 40, 40, 0, 5760), Arc(0, 0, 40, 40, 5760, 5760), Arc(0, 0, 40, 40, 11520, 5760),
                   Arc(0, 0, 40, 40, 17280, 5760)};
    Pieces p{miComputeArcPieces(arcs, 4, g.gc, nullptr, nullptr)};
    EXPECT_EQ(p.lists[0].njoins, 4);  // closed on itself
    EXPECT_EQ(p.lists[0].ncaps, 0);
  }
  {
    // The last arc runs on into the first: drawing begins after the break
    // before them, with the last arc, so the chain is one.
    xArc arcs[] = {Arc(0, 0, 40, 40, 11520, 5760), Arc(50, 50, 10, 10, 0, 9000), Arc(0, 0, 40, 40, 5760, 5760)};
    Pieces p{miComputeArcPieces(arcs, 3, g.gc, nullptr, nullptr)};
    EXPECT_EQ(p.lists[0].njoins, 1);
    EXPECT_EQ(p.lists[0].ncaps, 4);
    ASSERT_EQ(p.lists[0].npieces, 3);
    EXPECT_EQ(p.lists[0].pieces[0].arc.angle1, 5760);
    EXPECT_EQ(p.lists[0].pieces[1].arc.angle1, 11520);
    EXPECT_EQ(p.lists[0].pieces[2].arc.x, 50);
  }
  {
    // A whole ellipse is not capped.
    xArc arcs[] = {Arc(0, 0, 40, 40, 100, 9000), Arc(0, 0, 30, 30, 0, 23040)};
    Pieces p{miComputeArcPieces(arcs, 2, g.gc, nullptr, nullptr)};
    EXPECT_EQ(p.lists[0].ncaps, 2);
    for (int i = 0; i < p.lists[0].ncaps; ++i) EXPECT_EQ(p.lists[0].caps[i].piece, 0);
  }
}

TEST(ArcPieces, DashCaps) {
  xArc arc = Arc(0, 0, 60, 40, 0, 11520);
  {
    // On-off: every dash is capped at both ends.
    PieceGC g(LineOnOffDash, {6, 6});
    Pieces p{miComputeArcPieces(&arc, 1, g.gc, nullptr, nullptr)};
    ASSERT_GT(p.lists[0].npieces, 3);
    EXPECT_EQ(p.lists[1].npieces, 0);
    EXPECT_EQ(p.lists[0].ncaps, 2 * p.lists[0].npieces);
    EXPECT_EQ(p.lists[0].pieces[0].arc.angle1, 0);  // a zero offset starts on
  }
  {
    // Double dash: both phases, caps only at the open ends.
    PieceGC g(LineDoubleDash, {6, 6});
    Pieces p{miComputeArcPieces(&arc, 1, g.gc, nullptr, nullptr)};
    EXPECT_GT(p.lists[1].npieces, 3);
    EXPECT_EQ(p.lists[0].ncaps + p.lists[1].ncaps, 2);
    int sweep = 0;
    for (int ph = 0; ph < 2; ++ph)
      for (int i = 0; i < p.lists[ph].npieces; ++i) sweep += p.lists[ph].pieces[i].arc.angle2;
    EXPECT_EQ(sweep, 11520);  // the dashes cover the arc exactly
  }
}

TEST(ArcPieces, FlatArcsAreDashedByPixels) {
  PieceGC g(LineOnOffDash, {4, 4});
  xArc line = Arc(3, 10, 40, 0, 11520, 11520);
  Pieces p{miComputeArcPieces(&line, 1, g.gc, nullptr, nullptr)};
  ASSERT_EQ(p.lists[0].npieces, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.lists[0].pieces[i].arc.x, 3 + 8 * i);
    EXPECT_EQ(p.lists[0].pieces[i].arc.width, 4);
  }
}

TEST(ArcJoins, MiterTurnsToBevelWhenTheArcsMeetAtLessThan11Degrees) {
  // The faces where two quarters of one circle meet, B's turned by a kink:
  // the way turns by the kink there. As at a polyline's corner, a miter
  // reaches beyond the bevel until the turn passes 169 degrees (the arcs
  // meet at less than 11), where it becomes the bevel; a round join is the
  // disc around the join point, which holds the bevel.
  mitest::SoftPixmap pix(100, 100, 1);
  mitest::SoftGC probe(pix, GCForeground, {1});
  xArc a = Arc(10, 40, 80, 80, 0, 5760), b = Arc(10, 40, 80, 80, 5760, 5760);
  ArcFace fa[2], fb[2];
  miArcToAccumulator(pix, probe, &a, 20, &fa[0], &fa[1]);
  miArcToAccumulator(pix, probe, &b, 20, &fb[0], &fb[1]);
  miResetArcAccumulator();
  auto turned = [&](ArcFace f, double degrees) {
    double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    ArcFacePoint o = fb[0].center;
    for (ArcFacePoint* p : {&f.clock, &f.center, &f.counterClock}) {
      double x = p->x - o.x, y = p->y - o.y;
      *p = {o.x + c * x - s * y, o.y + s * x + c * y};
    }
    return f;
  };
  auto joinPixels = [&](int style, double kink) {
    mitest::SoftPixmap out(100, 100, 1);
    mitest::SoftGC gc(out, GCForeground | GCLineWidth | GCJoinStyle, {1, 20, static_cast<uint32_t>(style)});
    ArcFace b0 = turned(fb[0], kink);
    miArcJoin(out, gc, &fa[1], &b0, a.x, a.y, 40, 40, b.x, b.y, 40, 40);
    return arctest::SetPixels(out);
  };
  auto holds = [](const arctest::PixelSet& big, const arctest::PixelSet& small) {
    for (auto p : small)
      if (!big.count(p)) return false;
    return true;
  };
  for (double kink : {60.0, -60.0, 120.0, -120.0, 165.0, -165.0}) {
    auto miter = joinPixels(JoinMiter, kink), bevel = joinPixels(JoinBevel, kink), round = joinPixels(JoinRound, kink);
    EXPECT_GT(bevel.size(), 0u) << kink;
    EXPECT_GT(miter.size(), bevel.size()) << kink;
    EXPECT_TRUE(holds(miter, bevel)) << kink;
    EXPECT_TRUE(holds(round, bevel)) << kink;
  }
  // Turned the other way, the join is on the other side of the way.
  auto left = joinPixels(JoinBevel, 90), right = joinPixels(JoinBevel, -90);
  for (auto p : left) EXPECT_FALSE(right.count(p)) << p.first << "," << p.second;
  for (double kink : {172.0, -172.0}) EXPECT_EQ(joinPixels(JoinMiter, kink), joinPixels(JoinBevel, kink)) << kink;
  // No turn, no join.
  EXPECT_TRUE(joinPixels(JoinMiter, 0).empty());
}

TEST(ArcCaps, CapsReachBeyondTheEnds) {
  // A quarter circle ending at the top: a projecting cap adds half the line
  // width beyond the end, a round one a half disc; a butt cap nothing.
  auto pixels = [](int cap) {
    WideStyle st{10, GXcopy, LineSolid, cap};
    return WideDrawing({Arc(20, 30, 60, 60, 0, 5760)}, st).Pixels();
  };
  auto butt = pixels(CapButt), round = pixels(CapRound), square = pixels(CapProjecting);
  EXPECT_GT(round.size(), butt.size());
  EXPECT_GT(square.size(), round.size());
  for (auto p : butt) EXPECT_TRUE(round.count(p) && square.count(p));
  // The square reaches 5 pixels left of the end at x = 50 and 5 below the
  // start at y = 60, no further.
  int minx = 100, maxy = 0;
  for (auto [x, y] : square) {
    minx = std::min(minx, x);
    maxy = std::max(maxy, y);
  }
  EXPECT_EQ(minx, 45);
  EXPECT_EQ(maxy, 64);
}

}  // namespace
