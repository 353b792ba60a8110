#include "mi/fill_arcs.h"

#include <gtest/gtest.h>

#include <vector>

#include "mi/arcs.h"
#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using arctest::Verdict;
using mitest::Span;

struct Size {
  int w, h;
};

// Sizes from a pixel to 300 x 200, even and odd in both directions.
const Size kSizes[] = {{1, 1},   {2, 2},   {3, 3},   {1, 2},    {2, 1},     {4, 4},    {5, 7},
                       {8, 3},   {10, 10}, {11, 11}, {12, 7},   {31, 17},   {17, 31},  {64, 64},
                       {65, 40}, {100, 1}, {1, 100}, {150, 99}, {299, 201}, {300, 200}};

struct Angles {
  int a1, a2;
};

// Full turns and beyond, quarters, negative extents, starts in every quadrant.
const Angles kSliceAngles[] = {{0, 5760},      {5760, -5760},  {2000, 3000},   {7000, 9000},
                               {13000, 15000}, {19000, -4000}, {3000, -20000}, {17280, 11520},
                               {11520, 5760},  {0, 23039},     {-6000, 2880},  {22000, 2000}};

// Fills one arc into a fresh bitmap that leaves room around it.
struct Filled {
  mitest::SoftPixmap pix;
  xArc arc;
  Filled(Size s, Angles a, int mode, int x = 2, int y = 3) : pix(s.w + 6, s.h + 8, 1) {
    arc = {static_cast<int16_t>(x),    static_cast<int16_t>(y),    static_cast<uint16_t>(s.w),
           static_cast<uint16_t>(s.h), static_cast<int16_t>(a.a1), static_cast<int16_t>(a.a2)};
    mitest::SoftGC gc(pix, GCForeground | GCArcMode, {1, static_cast<uint32_t>(mode)});
    miFillArcs(pix, gc, 1, &arc);
  }
};

TEST(FillArcs, SmallCircleSpansInOrder) {
  mitest::SoftPixmap pix(8, 8, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  mitest::ClearCalls();
  xArc arc{0, 0, 4, 4, 0, 23040};
  miFillArcs(pix, gc, 1, &arc);
  ASSERT_EQ(mitest::CallsOf(mitest::Op::FillSpans).size(), 1u);
  EXPECT_EQ(mitest::RecordedSpans(), (std::vector<Span>{{2, 0, 1}, {1, 1, 3}, {1, 3, 3}, {0, 2, 4}}));
}

TEST(FillArcs, WholeEllipsesAreExact) {
  for (Size s : kSizes)
    for (int a2 : {23040, -23040, 32767}) {
      Filled f(s, {1000, a2}, ArcPieSlice);
      auto bad = arctest::Mismatches(
          f.pix, [&](int x, int y) { return arctest::InEllipse(f.arc, x, y) ? Verdict::In : Verdict::Out; });
      EXPECT_TRUE(bad.empty()) << s.w << "x" << s.h << " angle2 " << a2 << ": " << bad[0];
    }
}

TEST(FillArcs, SlicesDifferOnlyNearTheirEdges) {
  for (int mode : {ArcPieSlice, ArcChord})
    for (Size s : kSizes)
      for (Angles a : kSliceAngles) {
        Filled f(s, a, mode);
        auto bad =
            arctest::Mismatches(f.pix, [&](int x, int y) { return arctest::FilledArcPixel(f.arc, mode, x, y, 1.0); });
        EXPECT_TRUE(bad.empty()) << (mode == ArcPieSlice ? "pie " : "chord ") << s.w << "x" << s.h << " (" << a.a1
                                 << ", " << a.a2 << "): " << bad[0];
      }
}

// A slice is the pixels whose centres lie inside it: random pie slices and
// chords of odd and even sizes on both paths, judged but for a hair's
// breadth around their edges (the integer slopes round there). The row
// half a pixel above the centre of an odd height belongs to a slice of the
// upper half like every other row.
TEST(FillArcs, RandomSlicesAreThePixelsInside) {
  uint32_t seed = 40;
  auto next = [&](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  std::vector<std::pair<Size, Angles>> cases = {{{44, 45}, {1600, 8512}}, {{1601, 101}, {1600, 8320}},
                                                {{851, 31}, {12000, 9000}}};
  for (int i = 0; i < 300; ++i)
    cases.push_back({{next(2, 120), next(1, 110)}, {next(-23040, 23040), next(64, 23000) * (i % 3 ? 1 : -1)}});
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const int mode = i % 4 == 3 ? ArcChord : ArcPieSlice;
    Filled f(cases[i].first, cases[i].second, mode);
    auto bad =
        arctest::Mismatches(f.pix, [&](int x, int y) { return arctest::FilledArcPixel(f.arc, mode, x, y, 0.02); });
    if (!bad.empty() && ++failures <= 5)
      ADD_FAILURE() << (mode == ArcPieSlice ? "pie " : "chord ") << f.arc.width << "x" << f.arc.height << " ("
                    << f.arc.angle1 << ", " << f.arc.angle2 << "): " << bad[0];
  }
  EXPECT_EQ(failures, 0);
}

TEST(FillArcs, QuarterPieAndChord) {
  Filled pie({20, 20}, {0, 5760}, ArcPieSlice, 0, 0);
  Filled chord({20, 20}, {0, 5760}, ArcChord, 0, 0);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 26; ++x) {
      bool p = mitest::GetPixel(pie.pix, x, y), c = mitest::GetPixel(chord.pix, x, y);
      // The pie is the upper right quarter; the chord only its part beyond
      // the line from (20, 10) to (10, 0).
      if (p) {
        EXPECT_TRUE(x >= 10 && y < 10) << x << "," << y;
      }
      if (c) {
        EXPECT_TRUE(p && x - y >= 10) << x << "," << y;
      }
      if (p && x - y > 10) {
        EXPECT_TRUE(c) << x << "," << y;
      }
    }
  EXPECT_TRUE(mitest::GetPixel(pie.pix, 12, 7));
  EXPECT_FALSE(mitest::GetPixel(chord.pix, 12, 7));
}

TEST(FillArcs, LargeEllipsesOnBothPaths) {
  // 801 wide takes the double-precision path, the 2000 circle the integer
  // one; only a window of each fits the bitmap, which must still be exact.
  for (xArc arc : {xArc{-300, -100, 801, 400, 0, 23040}, xArc{-1800, -900, 2000, 2000, 0, 23040},
                   xArc{-300, -100, 801, 400, 2000, 7000}, xArc{-1800, -900, 2000, 2000, 2000, 7000}}) {
    mitest::SoftPixmap pix(260, 200, 1);
    mitest::SoftGC gc(pix, GCForeground | GCArcMode, {1, ArcPieSlice});
    miFillArcs(pix, gc, 1, &arc);
    auto bad =
        arctest::Mismatches(pix, [&](int x, int y) { return arctest::FilledArcPixel(arc, ArcPieSlice, x, y, 1.0); });
    EXPECT_TRUE(bad.empty()) << arc.width << "x" << arc.height << ": " << bad[0];
  }
}

TEST(FillArcs, NothingForDegenerateArcs) {
  mitest::SoftPixmap pix(12, 12, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  for (xArc arc :
       {xArc{2, 2, 1, 3, 0, 23040}, xArc{2, 2, 0, 5, 0, 23040}, xArc{2, 2, 5, 0, 0, 23040}, xArc{2, 2, 5, 5, 100, 0}}) {
    mitest::ClearCalls();
    miFillArcs(pix, gc, 1, &arc);
    EXPECT_TRUE(mitest::RecordedSpans().empty()) << arc.width << "x" << arc.height;
  }
  xArc tall{2, 2, 1, 2, 0, 23040};
  mitest::ClearCalls();
  miFillArcs(pix, gc, 1, &tall);
  EXPECT_FALSE(mitest::RecordedSpans().empty());
}

TEST(FillArcs, TranslatesByTheDrawableOrigin) {
  mitest::SoftPixmap pix(40, 40, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  pix.drawable()->x = 7;
  pix.drawable()->y = 5;
  xArc arc{1, 2, 9, 9, 0, 23040};
  mitest::ClearCalls();
  miFillArcs(pix, gc, 1, &arc);
  pix.drawable()->x = pix.drawable()->y = 0;
  xArc moved{8, 7, 9, 9, 0, 23040};
  auto bad = arctest::Mismatches(
      pix, [&](int x, int y) { return arctest::InEllipse(moved, x, y) ? Verdict::In : Verdict::Out; });
  EXPECT_TRUE(bad.empty()) << bad[0];
}

}  // namespace
