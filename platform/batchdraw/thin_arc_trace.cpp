// The trace of zero-width arcs with integer additions only: the set-up of
// the stepper from the arc's angles, the points of a whole trace, and
// the points a flat arc gives twice.
#include "platform/batchdraw/thin_arc_trace.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/batchdraw/arc_geometry.h"

namespace {

// Turns an arc's box and angles into a stepper state with a short schedule of quadrant-mask
// changes, then walks that state into a bounded point array. miThinArcSetup must run before any
// stepping, and the walk uses the state up. A whole ellipse with both sides nonzero needs no masks
// and is written directly by miThinArcTrace; other arcs go through miThinArcTraceMasked with a
// sink that stores the points. miKeepArcPointsOnce is a separate pass over points already written,
// with marks that the caller owns.
constexpr double kAngleToRadians = 0.000272707695624114;  // pi / 11520

// AnglePoint truncates its product to an integer, so the quarter turns are given exactly: a cosine
// a hair under 1 would put the point one pixel short.
double ThinCos(int32_t angle) {
  switch (angle) {
    case 0: return 1.0;
    case 5760: return 0.0;
    case 11520: return -1.0;
    case 17280: return 0.0;
    default: return std::cos(angle * kAngleToRadians);
  }
}

double ThinSin(int32_t angle) {
  switch (angle) {
    case 0: return 0.0;
    case 5760: return 1.0;
    case 11520: return 0.0;
    case 17280: return -1.0;
    default: return std::sin(angle * kAngleToRadians);
  }
}

// The trace point at which an angle is reached: x on the steep octants
// (where x identifies the point), y on the others.
ArcOctantPoint AnglePoint(int32_t angle, int32_t width, int32_t height, int32_t h) {
  // An octant is 2880 units, 45 degrees in 64ths. Octants 1, 2, 5 and 6 lie around the top and
  // bottom and go by x. In a 10 x 10 arc, 45 degrees gives x = 3 (3.53 cut) and y = -1, which no
  // trace row equals.
  int32_t octant = angle / 2880;
  ArcOctantPoint p;
  if (height == 0 || (((octant + 1) & 2) != 0 && width != 0)) {
    p.x = static_cast<int32_t>(std::fabs(ThinCos(angle) * ((width + 1) / 2)));
    p.y = -1;
  } else {
    p.y = h - static_cast<int32_t>(std::fabs(ThinSin(angle) * (height / 2)));
    p.x = 65536;
  }
  p.mask = 0;
  return p;
}

inline bool SamePoint(const ArcOctantPoint& a, const ArcOctantPoint& b) { return a.x == b.x && a.y == b.y; }

// The result lies in 0 to 23039: -5760 becomes 17280, while -23040 first becomes 23040 and the
// second test folds that to 0.
inline int32_t NormaliseThinAngle(int64_t v) {
  if (v < 0) v = kFullCircle - ((-v) % kFullCircle);
  if (v >= kFullCircle) v %= kFullCircle;
  return static_cast<int32_t>(v);
}

// Writes points into a bounded array.
struct PointWriter {
  ArcPoint* pos;
  ArcPoint* limit;
  // Once the array is full, further points are dropped and pos stays at limit.
  void Put(int32_t x, int32_t y) {
    if (pos < limit) *pos++ = {x, y};
  }
};

struct SolidSink {
  PointWriter* out;
  void Point(int, int32_t x, int32_t y) { out->Put(x, y); }
  void AtStart() {}
};

}  // namespace

bool miThinArcSetup(const xArc* arc, ArcStepState* s, bool fullOk) {
  const int64_t width = arc->width, height = arc->height;
  const int odd = width & 1;
  if (width == height) {
    s->alpha = s->beta = 4;
    s->k1 = -8;
    s->k3 = -16;
    s->b = 12;
    s->a = 4 * width - 12;
    s->d = 17 - 2 * width;
    if (odd) {
      s->b = 8;
      s->a += 4;
      s->d -= 7;
    }
  } else if (width == 0 || height == 0) {
    // With width 0, a starts negative, so the first octant shift turns the walk along y; with
    // height 0 it is 0 and the walk keeps to x.
    s->alpha = s->beta = s->k1 = s->k3 = 0;
    s->a = -height;
    s->b = 0;
    s->d = -1;
  } else {
    s->alpha = 4 * width * width;
    s->beta = 4 * height * height;
    s->k1 = 2 * s->beta;
    s->k3 = s->k1 + 2 * s->alpha;
    s->b = odd ? 0 : -s->beta;
    s->a = s->alpha * height;
    s->d = s->b - (s->a >> 1) - (s->alpha >> 2);
    if (odd) s->d -= s->beta >> 2;
    s->a -= s->b;
    // the first step
    s->b -= s->k1;
    s->a += s->k1;
    s->d += s->b;
    // and the octant change
    s->k1 = -s->k1;
    s->k3 = -s->k3;
    s->b = -s->b;
    s->d = s->b - s->a - s->d;
    s->a = s->a - 2 * s->b;
  }
  s->dx = 1;
  s->dy = 0;
  // Width 5 gives w = 3, xorg = x + 2 and xorgFar = x + 3, so the last step reaches x + 5 on the
  // right and x on the left.
  s->w = static_cast<int32_t>((width + 1) >> 1);
  s->h = static_cast<int32_t>(height >> 1);
  s->xorg = arc->x + static_cast<int32_t>(width >> 1);
  s->yorg = arc->y;
  s->xorgFar = s->xorg + odd;
  s->yorgFar = arc->y + static_cast<int32_t>(height);
  s->nextStart = s->nextEnd = kArcFarPoint;
  if (width == 0 && height == 0) {
    s->x = s->y = 0;
    s->firstMask = 0;
    s->startAngle = s->endAngle = 0;
    s->start = s->end = kArcFarPoint;
    s->startX = s->startY = 65536;
    return false;
  }
  if (width == 0) {
    s->x = 0;
    s->y = 1;
  } else {
    // The walk starts one pixel off the centre. An even width has its centre column written before
    // the loop; for an odd one, x = 1 already gives both middle columns.
    s->x = 1;
    s->y = 0;
  }

  int64_t angle1 = arc->angle1, angle2 = arc->angle2;
  if (angle1 == 0 && angle2 >= kFullCircle) {
    s->startAngle = s->endAngle = 0;
  } else {
    if (angle2 > kFullCircle) angle2 = kFullCircle;
    if (angle2 < -kFullCircle) angle2 = -kFullCircle;
    // A negative sweep swaps the ends, so the range runs from startAngle up to endAngle in either
    // case.
    if (angle2 < 0) {
      s->startAngle = NormaliseThinAngle(angle1 + angle2);
      s->endAngle = NormaliseThinAngle(angle1);
    } else {
      s->startAngle = NormaliseThinAngle(angle1);
      s->endAngle = NormaliseThinAngle(angle1 + angle2);
    }
  }
  // A zero sweep also has equal angles, so angle2 tells an empty arc from a whole one.
  if (fullOk && s->startAngle == s->endAngle && angle2 != 0 && width != 0 && height != 0) {
    s->firstMask = 0xf;
    s->start = s->end = kArcFarPoint;
    s->startX = s->startY = 65536;
    return true;
  }

  const int32_t w32 = static_cast<int32_t>(width), h32 = static_cast<int32_t>(height);
  int32_t so = s->startAngle / 2880, eo = s->endAngle / 2880;
  ArcOctantPoint ps = AnglePoint(s->startAngle, w32, h32, s->h);
  ArcOctantPoint pe = AnglePoint(s->endAngle, w32, h32, s->h);
  // Kept apart for AtStart, because the start angle's point may end up in any of the four slots
  // below.
  s->startX = ps.x;
  s->startY = ps.y;

  bool overlap = angle2 != 0 && s->endAngle <= s->startAngle;
  int32_t mask = 0;
  // A quadrant counts if it begins by the end angle and ends after the start; a range that wraps
  // past 0 needs only one of these. From 17280 to 5760 the mask is 1 + 2 + 8 = 11.
  for (int i = 0; i < 4; ++i) {
    bool c1 = i * 5760 <= s->endAngle, c2 = (i + 1) * 5760 > s->startAngle;
    if (overlap ? (c1 || c2) : (c1 && c2)) mask |= 1 << i;
  }
  ps.mask = pe.mask = mask;
  s->firstMask = mask;

  int32_t sq = so >> 1, eq = eo >> 1;
  // From here on overlap means a wrapped range with both ends in one quadrant, which is then drawn
  // on both sides of a gap.
  overlap = overlap && sq == eq;
  const bool same = SamePoint(ps, pe);
  if (!(same && overlap)) {
    // The trace runs from top and bottom toward the sides, so angles grow along it in odd
    // quadrants and fall in even ones. A start angle therefore switches an odd quadrant on and an
    // even one off; an end angle does the reverse.
    if (sq & 1) {
      if (!overlap) s->firstMask &= ~(1 << sq);
      if (ps.x > pe.x || ps.y > pe.y) pe.mask &= ~(1 << sq);
    } else {
      ps.mask &= ~(1 << sq);
      if ((ps.x < pe.x || ps.y < pe.y || (same && (eq & 1))) && !overlap) pe.mask &= ~(1 << sq);
    }
    if (eq & 1) {
      pe.mask &= ~(1 << eq);
      if ((ps.x > pe.x || ps.y > pe.y || (same && !(sq & 1))) && !overlap) ps.mask &= ~(1 << eq);
    } else {
      if (!overlap) s->firstMask &= ~(1 << eq);
      if (ps.x < pe.x || ps.y < pe.y) ps.mask &= ~(1 << eq);
    }
  }

  // Near 45 degrees the start and end points are found by different
  // coordinates; make them agree when they are the same trace row.
  if (s->startAngle != 0 && ((ps.y < 0) != (pe.y < 0))) {
    int32_t sr = (s->startAngle + 2880) % 2880, er = (s->endAngle + 2880) % 2880;
    if ((sr < 64 || sr > 2816) && (er < 64 || er > 2816)) {
      if (ps.y < 0) {
        int32_t i = static_cast<int32_t>(std::fabs(ThinSin(s->startAngle) * (h32 / 2)));
        if (s->h - i == pe.y) ps.mask = pe.mask;
      } else {
        int32_t i = static_cast<int32_t>(std::fabs(ThinSin(s->endAngle) * (h32 / 2)));
        if (s->h - i == ps.y) pe.mask = ps.mask;
      }
    }
  }

  // The masked trace tests start before drawing a point and end after it, so switching on goes in
  // start, switching off in end, and both boundary pixels are drawn.
  if (sq & 1) {
    s->start = ps;
    s->end = kArcFarPoint;
  } else {
    s->end = ps;
    s->start = kArcFarPoint;
  }
  if (eq & 1) {
    s->nextEnd = pe;
    // Only the current slot is compared, so the change met first must be in it.
    if (s->nextEnd.x < s->end.x || s->nextEnd.y < s->end.y) std::swap(s->nextEnd, s->end);
    s->nextStart = kArcFarPoint;
  } else {
    s->nextStart = pe;
    if (s->nextStart.x < s->start.x || s->nextStart.y < s->start.y) std::swap(s->nextStart, s->start);
    s->nextEnd = kArcFarPoint;
  }
  // The centre column is drawn before the loop, so a change due there must already be in
  // firstMask.
  if (s->start.x == 0 || s->start.y == 0) {
    s->firstMask = s->start.mask;
    s->start = s->nextStart;
  }
  if (width == 0 && height == 1) {
    int32_t m = s->firstMask | s->end.mask;
    // No loop step runs here and only bits 1 and 3 put the two pixels, so the shift moves bits 0
    // and 2 onto them.
    s->firstMask = m | (m << 1);
    s->end.x = 0;
    s->end.mask = 0;
  }
  return false;
}

ArcPoint* miKeepArcPointsOnce(const xArc& arc, uint8_t* marks, ArcPoint* from, ArcPoint* to) {
  // The column of a vertical flat arc, along y from arc.y; else the centre
  // row, along x from arc.x.
  const bool vertical = arc.width == 0;
  const int32_t row = arc.y + arc.height / 2;
  const int64_t origin = vertical ? arc.y : arc.x;
  const int64_t count = miArcRepeatMarkCount(arc);
  ArcPoint* kept = from;
  for (ArcPoint* p = from; p < to; ++p) {
    if (vertical || p->y == row) {
      // Marks must be zero before the first use; points outside their range are kept untested.
      const int64_t i = (vertical ? int64_t{p->y} : int64_t{p->x}) - origin;
      if (i >= 0 && i < count) {
        if (marks[i]) continue;
        marks[i] = 1;
      }
    }
    *kept++ = *p;
  }
  return kept;
}

ArcPoint* miThinArcTrace(const xArc* arc, ArcPoint* points, ArcPoint* limit) {
  ArcStepState st;
  ArcStepState* s = &st;
  PointWriter out{points, limit};
  const bool full = miThinArcSetup(arc, s, true);
  if (!full) {
    SolidSink sink{&out};
    miThinArcTraceMasked(s, arc->width, arc->height, sink);
    return out.pos;
  }
  if (!(arc->width & 1)) {
    out.Put(s->xorgFar, s->yorg);
    out.Put(s->xorgFar, s->yorgFar);
  }
  if (arc->width == arc->height && !(arc->width & 1)) {
    // An even circle: trace one octant and write eight points a step.
    const int32_t yorgh = s->yorg + s->h, xorghp = s->xorg + s->h, xorghn = s->xorg - s->h;
    for (int64_t n = miThinArcStepLimit(s); n > 0; --n) {
      out.Put(s->xorg + s->x, s->yorg + s->y);
      out.Put(s->xorg - s->x, s->yorg + s->y);
      out.Put(s->xorg - s->x, s->yorgFar - s->y);
      out.Put(s->xorg + s->x, s->yorgFar - s->y);
      // For width 10 the steps are (1,0), (2,0), (3,1) and (4,2), where a is -12. The mirror of
      // (3,1) already gave (4,2), so those four points are taken back below.
      if (s->a < 0) break;
      out.Put(xorghp - s->y, yorgh - s->x);
      out.Put(xorghn + s->y, yorgh - s->x);
      out.Put(xorghn + s->y, yorgh + s->x);
      out.Put(xorghp - s->y, yorgh + s->x);
      // circle step
      s->b -= s->k1;
      s->x++;
      if (s->d < 0) {
        s->a += s->k1;
        s->d += s->b;
      } else {
        s->y++;
        s->a += s->k3;
        s->d -= s->a;
      }
    }
    // At the diagonal the last four points can repeat the four before.
    if (s->x > 1 && out.pos - points >= 5 && out.pos[-1] == out.pos[-5]) out.pos -= 4;
    // The octant walk stops at the diagonal; this moves the state to the side points that the
    // shared ending writes.
    s->x = s->w;
    s->y = s->h;
  } else {
    for (int64_t n = miThinArcStepLimit(s); (s->y < s->h || s->x < s->w) && n > 0; --n) {
      miThinArcOctantShift(s);
      out.Put(s->xorg + s->x, s->yorg + s->y);
      out.Put(s->xorgFar - s->x, s->yorg + s->y);
      out.Put(s->xorgFar - s->x, s->yorgFar - s->y);
      out.Put(s->xorg + s->x, s->yorgFar - s->y);
      miThinArcStep(s);
    }
  }
  out.Put(s->xorg + s->x, s->yorg + s->y);
  out.Put(s->xorgFar - s->x, s->yorgFar - s->y);
  // An odd height has two middle rows, so the sides need four points; with an even one these two
  // would repeat the pair above.
  if (arc->height & 1) {
    out.Put(s->xorgFar - s->x, s->yorg + s->y);
    out.Put(s->xorg + s->x, s->yorgFar - s->y);
  }
  return out.pos;
}
