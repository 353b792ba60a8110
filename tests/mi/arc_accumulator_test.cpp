/*
 * Checks the mi code for wide arcs: how an angle range splits into bands, how spans gather and
 * merge per row, and where the end faces of an arc lie. The accumulator is state shared between
 * calls, so tests that fill it reset it around their work. Spans added to it reach a pixmap when
 * it is flushed, and the recorded calls are compared. Arcs with no width or no height are checked
 * through the rectangles they fill instead.
 */
#include "mi/arc_accumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::Span;

// Angles are in 64ths of a degree, so 5760 is a quarter turn and 23040 a whole one. A piece holds
// a range folded into the first quadrant and a mask with one bit per quadrant, 1 for the first up
// to 8 for the fourth.
std::vector<std::vector<int>> Pieces(int a0, int a1) {
  ArcBandPiece p[16];
  int n = miArcBandPieces(a0, a1, p);
  std::vector<std::vector<int>> out;
  for (int i = 0; i < n; ++i) out.push_back({p[i].start, p[i].end, p[i].mask});
  return out;
}

TEST(ArcBands, QuadrantsMergeIntoDisjointPieces) {
  using V = std::vector<std::vector<int>>;
  EXPECT_EQ(Pieces(0, 23040), (V{{0, 5760, 15}}));                 // a whole turn: one band, four quadrants
  EXPECT_EQ(Pieces(17280, 23040), (V{{0, 5760, 8}}));              // 0 going back a quarter: the lower right
  // The second quadrant is folded as a mirror image: 90 to 135 degrees becomes 90 down to 45, that
  // is 2880 to 5760. That range is shared with the first quadrant, hence mask 1 + 2 = 3.
  EXPECT_EQ(Pieces(0, 8640), (V{{0, 2880, 1}, {2880, 5760, 3}}));  // 0 to 135 degrees
  // The end lies 23540 - 23040 = 500 past a whole turn, so the first quadrant lacks just 500 to
  // 1000. The other three cover that gap, giving 2 + 4 + 8 = 14.
  EXPECT_EQ(Pieces(1000, 23540), (V{{0, 500, 15}, {500, 1000, 14}, {1000, 5760, 15}}));  // past a whole turn
}

class ArcAccumulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { miResetArcAccumulator(); }
  void TearDown() override { miResetArcAccumulator(); }
  // Clearing the record right before the flush leaves only its own spans in the result. They come
  // back as x, y and width, so row 3 from 0 to 25 reads {0, 3, 25}.
  static std::vector<Span> Flushed() {
    mitest::SoftPixmap pix(64, 64, 1);
    mitest::SoftGC gc(pix, GCForeground, {1});
    mitest::ClearCalls();
    miFlushArcAccumulator(pix, gc);
    return mitest::RecordedSpans();
  }
};

TEST_F(ArcAccumulatorTest, TouchingAndOverlappingSpansMerge) {
  ArcAccumulatorAdd(3, 0, 5);
  // The end is exclusive, so 0 to 5 and 5 to 8 touch without overlapping and still become one
  // span.
  ArcAccumulatorAdd(3, 5, 8);
  EXPECT_EQ(miArcAccumulatorState()->count, 1);
  // Lies within 0 to 8 and adds nothing, which leaves three spans after the next two calls.
  ArcAccumulatorAdd(3, 2, 3);
  ArcAccumulatorAdd(3, 20, 25);
  ArcAccumulatorAdd(3, 12, 15);
  EXPECT_EQ(miArcAccumulatorState()->count, 3);
  ArcAccumulatorAdd(3, 7, 21);  // bridges all three
  ArcAccumulatorAdd(5, 1, 2);
  EXPECT_EQ(Flushed(), (std::vector<Span>{{0, 3, 25}, {1, 5, 1}}));
  EXPECT_EQ(miArcAccumulatorState()->count, 0);
  // A ymax below ymin marks an accumulator without rows.
  EXPECT_LT(miArcAccumulatorState()->ymax, miArcAccumulatorState()->ymin);
}

TEST_F(ArcAccumulatorTest, RowArrayGrowth) {
  ArcAccumulatorAdd(10, 0, 1);
  EXPECT_EQ(miArcAccumulatorState()->ymin, 10);
  EXPECT_EQ(miArcAccumulatorState()->ymax, 109);  // grows 100 rows at a time
  // The gap of 150 rows is added to the usual 100, so 109 + 250 = 359. The gap of 5 rows above
  // takes just the usual 100, so 10 - 100 = -90.
  ArcAccumulatorAdd(259, 0, 1);                   // 150 rows below: grows by 250
  EXPECT_EQ(miArcAccumulatorState()->ymax, 359);
  ArcAccumulatorAdd(5, 0, 1);  // above: grows upward
  EXPECT_EQ(miArcAccumulatorState()->ymin, -90);
  EXPECT_EQ(Flushed(), (std::vector<Span>{{0, 5, 1}, {0, 10, 1}}));  // row 259 lies off the bitmap
}

TEST_F(ArcAccumulatorTest, ManySpansUseSeveralChunks) {
  // Gives 50 rows of 20 spans, one pixel wide with two free pixels between them, so none merge.
  // The last ends at 19 * 3 + 1 = 58, inside the 64 pixel bitmap, so none are clipped either.
  for (int i = 0; i < 1000; ++i) ArcAccumulatorAdd(i % 50, (i / 50) * 3, (i / 50) * 3 + 1);
  EXPECT_EQ(miArcAccumulatorState()->count, 1000);
  EXPECT_EQ(Flushed().size(), 50u * 20u);
}

TEST(FlatArcs, ZeroWidthArcIsARectangle) {
  mitest::SoftPixmap pix(40, 40, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  xArc arc{10, 5, 0, 10, 0, 23040};
  ArcFace f1, f2;
  mitest::ClearCalls();
  miArcToAccumulator(pix, gc, &arc, 3, &f1, &f2);
  auto rects = mitest::CallsOf(mitest::Op::PolyFillRect);
  ASSERT_EQ(rects.size(), 1u);
  ASSERT_EQ(rects[0].rects.size(), 1u);
  const xRectangle r = rects[0].rects[0];
  // A stroke 3 wide around x = 10 covers columns 9 to 11. The height stays 10, as nothing is added
  // at the ends.
  EXPECT_EQ(r.x, 9);
  EXPECT_EQ(r.y, 5);
  EXPECT_EQ(r.width, 3);
  EXPECT_EQ(r.height, 10);
  // The faces are horizontal: corners 1.5 either side of the centre.
  EXPECT_EQ(std::fabs(f1.clock.x - f1.center.x), 1.5);
  EXPECT_EQ(f1.clock.y, f1.center.y);
  EXPECT_EQ(f1.counterClock.x, 2 * f1.center.x - f1.clock.x);
}

TEST(FlatArcs, HorizontalArcAndEmptyArc) {
  mitest::SoftPixmap pix(40, 40, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  // The lower half turn sweeps the full width of 30. A line width of 4 around y = 20 covers rows
  // 18 to 21.
  xArc line{4, 20, 30, 0, 11520, 11520};
  mitest::ClearCalls();
  miFlatArc(pix, gc, &line, 4, nullptr, nullptr);
  auto rects = mitest::CallsOf(mitest::Op::PolyFillRect);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].rects[0].x, 4);
  EXPECT_EQ(rects[0].rects[0].y, 18);
  EXPECT_EQ(rects[0].rects[0].width, 30);
  EXPECT_EQ(rects[0].rects[0].height, 4);
  xArc empty{4, 20, 0, 0, 0, 23040};
  mitest::ClearCalls();
  ArcFace f1, f2;
  miArcToAccumulator(pix, gc, &empty, 5, &f1, &f2);
  EXPECT_TRUE(mitest::CallsOf(mitest::Op::PolyFillRect).empty());
}

TEST(ArcFaces, FacesSitAtTheEndsOfTheArc) {
  // A quarter of a circle of radius 20 with line width 4, from 0 to 90
  // degrees: faces at (20, 0) and (0, -20) from the centre, y down, each
  // from the inner to the outer edge.
  mitest::SoftPixmap pix(60, 60, 1);
  mitest::SoftGC gc(pix, GCForeground, {1});
  xArc arc{5, 5, 40, 40, 0, 5760};
  ArcFace start, end;
  // This test has no fixture, and drawing the arc leaves spans in the shared accumulator, so it
  // resets by hand.
  miResetArcAccumulator();
  miArcToAccumulator(pix, gc, &arc, 4, &start, &end);
  miResetArcAccumulator();
  EXPECT_NEAR(start.center.x, 20, 1e-9);
  EXPECT_NEAR(start.center.y, 0, 1e-9);
  EXPECT_NEAR(end.center.x, 0, 1e-9);
  EXPECT_NEAR(end.center.y, -20, 1e-9);
  // The two corners of a face lie one line width apart, across the stroke.
  EXPECT_NEAR(std::hypot(start.clock.x - start.counterClock.x, start.clock.y - start.counterClock.y), 4, 1e-9);
  EXPECT_NEAR(std::hypot(end.clock.x - end.counterClock.x, end.clock.y - end.counterClock.y), 4, 1e-9);
  // Going the other way round swaps which face is which.
  xArc back{5, 5, 40, 40, 5760, -5760};
  // This arc starts at 90 degrees and runs back to 0, so the first face is now the one at the top.
  ArcFace b1, b2;
  miArcToAccumulator(pix, gc, &back, 4, &b1, &b2);
  miResetArcAccumulator();
  EXPECT_NEAR(b1.center.y, -20, 1e-9);
  EXPECT_NEAR(b2.center.x, 20, 1e-9);
}

}  // namespace
