// Convex outlines with real-valued vertices turned into spans, and the small
// drawing routines shared by the wide lines, their dashes, caps and joins.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"
#include "mi/spans.h"

// One side of a polygon, stepped one scanline at a time.
struct EdgeWalker {
  int32_t height;  // scanlines still covered
  int32_t x;       // left edge: first pixel inside; right edge: last pixel inside
  int32_t stepx;   // whole part of the x change per scanline
  int32_t signdx;  // direction of the extra step
  int32_t e;       // error term, biased by -dy
  int32_t dy;      // positive
  int32_t dx;      // |dx| mod dy
};

// A vertex relative to an integer origin.
struct RealPoint {
  double x, y;
};

// A side's direction; k = x*dy - y*dx for any point (x, y) of it.
struct EdgeSlope {
  int32_t dx, dy;
  double k;
};

// The ceiling used throughout the edge code, in 64 bits; values within
// rounding error above an integer count as that integer.
int64_t miEdgeCeil(double v);

// Builds one edge through (x0, y0) (relative to the origin (xi, yi)) and
// returns the scanline it starts on. Pixels on a left edge's line are
// inside, those on a right edge's line outside.
int32_t miEdgeFromLine(double x0, double y0, double k, int64_t dx, int64_t dy, int32_t xi, int32_t yi, int left,
                       EdgeWalker* edge);
// One scanline down (inline: the fills call it twice a row).
inline void miStepEdge(EdgeWalker* edge) {
  edge->x += edge->stepx;
  edge->e += edge->dx;
  if (edge->e > 0) {
    edge->x += edge->signdx;
    edge->e -= edge->dy;
  }
}
void miStepEdgeBy(EdgeWalker* edge, int64_t n);

// Splits a convex polygon into left and right edge chains (at most `count`
// each) and returns the top scanline; *height is the number of scanlines.
int32_t miEdgesFromPolygon(const RealPoint* vertices, const EdgeSlope* slopes, int count, int32_t xi, int32_t yi,
                           EdgeWalker* left, EdgeWalker* right, int* nleft, int* nright, int32_t* height);

// The pair for one wide line, initialised, or null when the line can be
// drawn piece by piece (idempotent raster op, or a line that cannot
// overlap itself).
SpanGroupPair* miWideLineSpanSetup(GCRecord* gc, SpanGroupPair* pair, int npt);
void miWideLineSpanFlush(DrawableRecord* drawable, GCRecord* gc, SpanGroupPair* pair);

void miFillEdgePolygon(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t y,
                       int32_t height, EdgeWalker* left, EdgeWalker* right, int nleft, int nright);
void miWideLineRect(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t x, int32_t y,
                    int32_t width, int32_t height);
void miWideLinePoint(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t x, int32_t y);

// While one is open, the pieces of a wide line that go straight to the
// device (no span groups) are collected, and drawn with one FillSpans and
// one PolyPoint when it closes or fills up. Only a drawing whose pieces
// cannot tell their order apart opens one: pieces in one pixel under a
// function for which drawing a pixel twice is drawing it once, or a
// drawing of one piece. Rectangles still go to PolyFillRect at once.
class WidePieceBatch {
 public:
  // Opens the batch when pair is null; otherwise it does nothing.
  WidePieceBatch(DrawableRecord* drawable, GCRecord* gc, const SpanGroupPair* pair);
  ~WidePieceBatch();
  WidePieceBatch(const WidePieceBatch&) = delete;
  WidePieceBatch& operator=(const WidePieceBatch&) = delete;

 private:
  bool open_ = false;
};

// Room for up to n runs of one piece: at the end of the open batch when
// the piece goes straight to the device in the batch's pixel, else arrays
// of its own. False (nothing to draw) when memory runs out.
bool miPieceRoom(GCRecord* gc, uint32_t pixel, const SpanGroupPair* pair, int64_t n, Spans* spans);
// The piece's spans->count runs are finished: kept in the batch, handed to
// the pair, or drawn (its own arrays freed).
void miPieceDone(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, Spans* spans);

// Hands a finished piece to the pair: the foreground pixel's pieces go to
// the foreground group, any other pixel's to the background group.
void miSpanPairAdd(GCRecord* gc, SpanGroupPair* pair, uint32_t pixel, Spans* spans);
// Draws a finished piece straight through FillSpans in the given pixel and
// frees it.
void miFillSpansInPixel(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, Spans* spans);

// Sets the GC foreground for drawing in another pixel and revalidates;
// returns the old foreground for miRestoreForeground.
uint32_t miSwitchForeground(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel);
void miRestoreForeground(DrawableRecord* drawable, GCRecord* gc, uint32_t old);

// The offset added to FillSpans coordinates: the drawable's position when
// the GC's translate flag is set.
inline void miSpanOrigin(const DrawableRecord* drawable, const GCRecord* gc, int32_t* xorg, int32_t* yorg) {
  *xorg = gc->miTranslate ? drawable->x : 0;
  *yorg = gc->miTranslate ? drawable->y : 0;
}
