// The integer generator of zero-width arcs: it traces the four quadrants of
// an ellipse together, with a mask choosing the mirrored points that belong
// to the angle range. It needs nothing but the arc, so the batch-drawing
// library draws its arc outlines with it too.
#pragma once

#include <cstdint>

#include "platform/batchdraw/arc_geometry.h"

constexpr uint32_t kMaxThinEllipse = 800;

// Arcs the exact code traces with the generator; the other ellipses go to
// the general arc code, as the generator's terms grow with the square of
// the sides.
inline bool miThinArcTraceTakes(const xArc& a) {
  return a.width == a.height || (uint32_t{a.width} <= kMaxThinEllipse && uint32_t{a.height} <= kMaxThinEllipse);
}

// A point of a trace. 32-bit: an arc near the edge of the coordinate space
// reaches past 16 bits, and such points are dropped when drawn.
struct ArcPoint {
  int32_t x, y;
};
inline bool operator==(ArcPoint a, ArcPoint b) { return a.x == b.x && a.y == b.y; }

// A point of the trace at which the quadrant mask changes; a coordinate of
// 65536 never matches.
struct ArcOctantPoint {
  int32_t x, y, mask;
};
constexpr ArcOctantPoint kArcFarPoint = {65536, 65536, 0};

// The generator's state. The first- and second-order terms are 64-bit: for
// the largest ellipses the integer path takes they come close to 2^31.
struct ArcStepState {
  int32_t x, y;
  int64_t k1, k3;
  int64_t a, b, d;
  int32_t dx, dy;
  int64_t alpha, beta;
  int32_t xorg, yorg;
  int32_t xorgFar, yorgFar;
  int32_t w, h;
  int32_t firstMask;  // bit 0 upper right, 1 upper left, 2 lower left, 3 lower right
  ArcOctantPoint start, nextStart, end, nextEnd;
  int32_t startX, startY;
  int32_t startAngle, endAngle;
};

// Fills the state; true when the arc is a whole ellipse drawn without masks
// (only when fullOk).
bool miThinArcSetup(const xArc* arc, ArcStepState* st, bool fullOk);
// Writes the points of a solid zero-width arc into [points, limit) as the
// trace gives them and returns the position after the last point written;
// where miThinArcMayRepeat, a pixel may come twice (miKeepArcPointsOnce).
ArcPoint* miThinArcTrace(const xArc* arc, ArcPoint* points, ArcPoint* limit);

// Where two mirrored quadrants of the trace give the same pixel: on the
// centre column of an arc of width 0 (every pixel: the trace runs along the
// line and back) and on the centre row of an even height (every pixel of an
// arc of height 0). Elsewhere the pixels coincide only where the ellipse is
// so flat that its centre row runs on for more than a pixel, which takes a
// width of about 4 x height^2; the check starts at half the square.
inline bool miThinArcMayRepeat(const xArc& a) {
  if (a.width == 0) return a.height != 0;
  return !(a.height & 1) && int64_t{a.width} * 2 >= int64_t{a.height} * a.height;
}
// Room for the marks of miKeepArcPointsOnce: one a pixel of that line.
inline int64_t miArcRepeatMarkCount(const xArc& a) { return (a.width == 0 ? int64_t{a.height} : a.width) + 1; }
// Keeps, in order, the points of [from, to) that are not on that line or
// neither marked nor repeated there, marking them; returns the new end.
ArcPoint* miKeepArcPointsOnce(const xArc& arc, uint8_t* marks, ArcPoint* from, ArcPoint* to);

// Points one arc can produce, for arrays that hold any arc of the request:
// the larger side plus half the smaller, as the trace advances at least one
// pixel a step; a few more for the axis points.
inline int64_t miThinArcPointBound(const xArc* arc) {
  int64_t w = arc->width, h = arc->height;
  return (w > h ? w + (h >> 1) : h + (w >> 1)) + 4;
}

// --- the generator, shared with the dashed arcs ---

inline void miThinArcOctantShift(ArcStepState* s) {
  if (s->a >= 0) return;
  if (s->y == s->h) {
    s->d = -1;
    s->a = s->b = s->k1 = 0;
    return;
  }
  int64_t t = 2 * s->k1 - s->k3;
  s->k1 = t - s->k1;
  s->k3 = -s->k3;
  s->b = s->b + s->a - (s->k1 >> 1);
  s->d = s->b + ((-s->a) >> 1) - s->d + (s->k3 >> 3);
  s->a = (t >= 0 ? t >> 1 : -((-t) >> 1)) - s->a;
  s->dx = 0;
  s->dy = 1;
}

inline void miThinArcStep(ArcStepState* s) {
  s->b -= s->k1;
  if (s->d < 0) {
    s->x += s->dx;
    s->y += s->dy;
    s->a += s->k1;
    s->d += s->b;
  } else {
    s->x++;
    s->y++;
    s->a += s->k3;
    s->d -= s->a;
  }
}

// Steps a trace may take: each step moves x + y on by at least one, so a
// well-formed trace ends within w + h steps; the bound keeps a malformed one
// from running on.
inline int64_t miThinArcStepLimit(const ArcStepState* s) { return 2 * (int64_t{s->w} + s->h) + 8; }

// The masked trace: calls sink.Point(quadrant, x, y) for every point under
// the current mask, in trace order, and sink.AtStart() whenever the trace
// passes the start angle's point.
template <typename Sink>
void miThinArcTraceMasked(ArcStepState* s, int32_t width, int32_t height, Sink& sink) {
  int32_t mask = s->firstMask;
  if (!(width & 1)) {
    if (mask & 2) sink.Point(1, s->xorgFar, s->yorg);
    if (mask & 8) sink.Point(3, s->xorgFar, s->yorgFar);
  }
  if (s->end.x == 0 || s->end.y == 0) {
    mask = s->end.mask;
    s->end = s->nextEnd;
  }
  for (int64_t n = miThinArcStepLimit(s); (s->y < s->h || s->x < s->w) && n > 0; --n) {
    miThinArcOctantShift(s);
    if (s->x == s->startX || s->y == s->startY) sink.AtStart();
    if (s->x == s->start.x || s->y == s->start.y) {
      mask = s->start.mask;
      s->start = s->nextStart;
    }
    if (mask & 1) sink.Point(0, s->xorg + s->x, s->yorg + s->y);
    if (mask & 2) sink.Point(1, s->xorgFar - s->x, s->yorg + s->y);
    if (mask & 4) sink.Point(2, s->xorgFar - s->x, s->yorgFar - s->y);
    if (mask & 8) sink.Point(3, s->xorg + s->x, s->yorgFar - s->y);
    if (s->x == s->end.x || s->y == s->end.y) {
      mask = s->end.mask;
      s->end = s->nextEnd;
    }
    miThinArcStep(s);
  }
  if (s->x == s->startX || s->y == s->startY) sink.AtStart();
  if (s->x == s->start.x || s->y == s->start.y) mask = s->start.mask;
  if (mask & 1) sink.Point(0, s->xorg + s->x, s->yorg + s->y);
  if (mask & 4) sink.Point(2, s->xorgFar - s->x, s->yorgFar - s->y);
  if (height & 1) {
    if (mask & 2) sink.Point(1, s->xorgFar - s->x, s->yorg + s->y);
    if (mask & 8) sink.Point(3, s->xorg + s->x, s->yorgFar - s->y);
  }
}
