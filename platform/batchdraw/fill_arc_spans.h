// The spans of filled arcs: whole ellipses and ellipse slices (chords or pie
// slices), with an incremental ellipse algorithm in integers for circles and
// ellipses up to 800 x 800 and in doubles beyond. The spans go to a sink, so
// that the exact PolyFillArc and the batch-drawing library's filled arcs
// are one rasteriser.
#pragma once

#include <cstdint>

#include "platform/batchdraw/arc_geometry.h"

// The ellipse fill state. The terms are 64-bit: for the largest integer
// ellipses they come close to 2^31 and a step adds two of them.
struct FillArcTerms {
  int32_t xorg, yorg;
  int32_t y;   // rows still to go in the upper half
  int32_t dx;  // 1 for even width: added to every span width
  int32_t dy;  // height & 1: the lower half starts dy rows further down
  int64_t e;
  int64_t ym, yk, xm, xk;
};

struct FillArcTermsReal {
  int32_t xorg, yorg;
  int32_t y;
  int32_t dx;
  int32_t dy;
  double e;
  double ym, yk, xm, xk;
};

// A slice boundary, stepped one row at a time.
struct SliceEdge {
  int64_t x, stepx, signdx, e, dy, dx;
};

struct ArcSlice {
  SliceEdge edge1, edge2;
  int32_t upperFrom, upperTo, lowerFrom, lowerTo;
  bool edge1Upper, edge2Upper;
  bool splitUpper, splitLower;
};

void miFillArcTerms(const xArc* arc, FillArcTerms* terms);
void miFillArcTermsReal(const xArc* arc, FillArcTermsReal* terms);
// arcMode: ArcChord (0) or ArcPieSlice (1).
void miSliceSetup(const xArc* arc, ArcSlice* slice, int arcMode);
void miSlicePieEdge(const xArc* arc, int32_t angle, SliceEdge* edge, bool top, bool left);
void miSliceChordEdge(const xArc* arc, SliceEdge* edge, int64_t k, bool top, bool left);
// The direction of the radius at an angle (64ths of a degree), scaled to
// integers, and optionally as real offsets from the centre.
void miArcAngleSlope(int32_t angle, int width, int height, int64_t* dx, int64_t* dy, double* realDx, double* realDy);

namespace mi_fill_arcs {

constexpr uint32_t kMaxIntegerEllipse = 800;

// One row of the ellipse: moves x out and y in, returns the row's width.
template <typename Terms>
int64_t EllipseStep(Terms* t, int64_t* x) {
  t->e += t->yk;
  while (t->e >= 0) {
    *x += 1;
    t->xk -= t->xm;
    t->e += t->xk;
  }
  t->y -= 1;
  t->yk -= t->ym;
  int64_t slw = 2 * *x + t->dx;
  if (t->e == t->xk && slw > 1) slw--;
  return slw;
}

template <typename Terms, typename Sink>
void EllipseSpans(const Terms& terms, int64_t ox, int64_t oy, Sink& sink) {
  Terms t = terms;
  const int64_t xorg = t.xorg + ox;
  const int64_t yorg = t.yorg + oy;
  int64_t x = 0;
  while (t.y > 0) {
    int64_t slw = EllipseStep(&t, &x);
    sink.Span(xorg - x, yorg - t.y, slw);
    if (t.y + t.dy != 0 && (slw > 1 || t.e != t.xk)) sink.Span(xorg - x, yorg + t.y + t.dy, slw);
  }
}

inline void StepEdge(SliceEdge* edge) {
  edge->x -= edge->stepx;
  edge->e -= edge->dx;
  if (edge->e <= 0) {
    edge->x -= edge->signdx;
    edge->e += edge->dy;
  }
}

template <typename Sink>
inline void SliceSpan(Sink& sink, int64_t l, int64_t r, int64_t y) {
  if (r >= l) sink.Span(l, y, r - l + 1);
}

template <typename Terms, typename Sink>
void SliceSpans(const xArc* arc, int arcMode, const Terms& terms, int64_t ox, int64_t oy, Sink& sink) {
  Terms t = terms;
  ArcSlice slice;
  miSliceSetup(arc, &slice, arcMode);
  const int64_t xorg = t.xorg + ox;
  const int64_t yorg = t.yorg + oy;
  slice.edge1.x += ox;
  slice.edge2.x += ox;
  int64_t x = 0;
  while (t.y > 0) {
    const int64_t slw = EllipseStep(&t, &x);
    StepEdge(&slice.edge1);
    StepEdge(&slice.edge2);
    const int64_t y = t.y;
    if (slice.upperFrom <= y && y <= slice.upperTo) {
      int64_t xl = xorg - x, xr = xl + slw - 1;
      if (slice.edge1Upper && slice.edge1.x < xr) xr = slice.edge1.x;
      if (slice.edge2Upper && slice.edge2.x > xl) xl = slice.edge2.x;
      const int64_t ya = yorg - y;
      if (!slice.splitUpper) {
        SliceSpan(sink, xl, xr, ya);
      } else {
        SliceSpan(sink, xorg - x, xr, ya);
        SliceSpan(sink, xl, xorg - x + slw - 1, ya);
      }
    }
    if (slice.lowerFrom <= y && y <= slice.lowerTo) {
      int64_t xl = xorg - x, xr = xl + slw - 1;
      if (!slice.edge1Upper && slice.edge1.x > xl) xl = slice.edge1.x;
      if (!slice.edge2Upper && slice.edge2.x < xr) xr = slice.edge2.x;
      const int64_t ya = yorg + y + t.dy;
      if (!slice.splitLower) {
        SliceSpan(sink, xl, xr, ya);
      } else {
        SliceSpan(sink, xorg - x, xr, ya);
        SliceSpan(sink, xl, xorg - x + slw - 1, ya);
      }
    }
  }
}

}  // namespace mi_fill_arcs

// Whether PolyFillArc draws anything of the arc.
inline bool miFillArcDraws(const xArc& a) {
  return !(a.angle2 == 0 || a.width == 0 || a.height == 0 || (a.width == 1 && (a.height & 1)));
}

// The spans of one filled arc, moved by (ox, oy), in the order PolyFillArc
// draws them: sink.Span(x, y, width) with 64-bit values (an arc near the
// edge of the coordinate space reaches past 16 bits).
template <typename Sink>
void miFillArcSpans(const xArc& arc, int arcMode, int64_t ox, int64_t oy, Sink& sink) {
  using namespace mi_fill_arcs;
  if (!miFillArcDraws(arc)) return;
  const bool integer = arc.width == arc.height ||
                       (uint32_t{arc.width} <= kMaxIntegerEllipse && uint32_t{arc.height} <= kMaxIntegerEllipse);
  const bool whole = arc.angle2 >= kFullCircle || arc.angle2 <= -kFullCircle;
  if (integer) {
    FillArcTerms t;
    miFillArcTerms(&arc, &t);
    if (whole)
      EllipseSpans(t, ox, oy, sink);
    else
      SliceSpans(&arc, arcMode, t, ox, oy, sink);
  } else {
    FillArcTermsReal t;
    miFillArcTermsReal(&arc, &t);
    if (whole)
      EllipseSpans(t, ox, oy, sink);
    else
      SliceSpans(&arc, arcMode, t, ox, oy, sink);
  }
}
