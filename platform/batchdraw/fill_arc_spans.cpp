// The arithmetic of filled arcs: the terms of the span rasteriser, the
// slopes of angles, and the edges of pie and chord slices.
#include "platform/batchdraw/fill_arc_spans.h"

#include <algorithm>
#include <cmath>

#include "platform/batchdraw/arc_geometry.h"

namespace {

constexpr double kAngleToRadians = 0.000272707695624114;  // pi / 11520

inline int64_t FloorDiv(int64_t a, int64_t b) { return a / b; }  // C division: truncates

// An edge that never moves: its e only grows.
void FixedEdge(SliceEdge* edge, int64_t x) {
  edge->x = x;
  edge->stepx = 0;
  edge->e = 0;
  edge->dx = -1;
  edge->dy = 0;
  edge->signdx = 0;
}

}  // namespace

// The square case holds the general terms divided by width * width, which keeps them small: a 10 x
// 10 arc gets yk 44 and e -48, where the general branch would give 4400 and -4800.
void miFillArcTerms(const xArc* arc, FillArcTerms* t) {
  const int64_t width = arc->width, height = arc->height;
  t->y = static_cast<int32_t>(height >> 1);
  t->dy = static_cast<int32_t>(height & 1);
  // Must be read before y is raised for an even width further down; yorg needs plain half the
  // height.
  t->yorg = t->y + arc->y;
  t->xorg = arc->x + static_cast<int32_t>((width >> 1) + (width & 1));
  t->dx = static_cast<int32_t>(1 - (width & 1));
  if (width == height) {
    t->ym = t->xm = 8;
    t->yk = int64_t{t->y} * 8;
    if (t->dx) {
      t->y += 1;
      t->yk += 4;
      t->xk = -4;
      t->e = -(int64_t{t->y} * 8);
    } else {
      t->xk = 0;
      t->e = -1;
    }
  } else {
    // Needs 64 bits: a width of 16384 already brings this product to 2^31.
    t->ym = 8 * width * width;
    t->xm = 8 * height * height;
    t->yk = t->y * t->ym;
    if (!t->dy) t->yk -= t->ym >> 1;
    if (t->dx) {
      t->y += 1;
      t->yk += t->ym;
      t->xk = -(t->xm >> 1);
      t->e = t->xk - t->yk;
    } else {
      t->xk = 0;
      t->e = -(t->xm >> 3);
    }
  }
}

// Follows the general branch of miFillArcTerms in doubles, with no square case, so a circle's
// terms come out width * width times the integer ones. Do not mix the two sets.
void miFillArcTermsReal(const xArc* arc, FillArcTermsReal* t) {
  const int64_t width = arc->width, height = arc->height;
  t->y = static_cast<int32_t>(height >> 1);
  t->dy = static_cast<int32_t>(height & 1);
  t->yorg = t->y + arc->y;
  t->xorg = arc->x + static_cast<int32_t>((width >> 1) + (width & 1));
  t->dx = static_cast<int32_t>(1 - (width & 1));
  t->ym = static_cast<double>(8 * width) * static_cast<double>(width);
  t->xm = static_cast<double>(8 * height) * static_cast<double>(height);
  t->yk = t->y * t->ym;
  if (!t->dy) t->yk -= t->ym / 2.0;
  if (t->dx) {
    t->y += 1;
    t->yk += t->ym;
    t->xk = -t->xm / 2.0;
    t->e = t->xk - t->yk;
  } else {
    t->xk = 0;
    t->e = -(t->xm / 8.0);
  }
}

// The integer slope counts dy upwards, while realDy grows downwards: at 5760 dy is 1 and realDy is
// -height / 2. Either real pointer may be null.
void miArcAngleSlope(int32_t angle, int width, int height, int64_t* dx, int64_t* dy, double* realDx, double* realDy) {
  angle = ArcNormaliseAngle(angle);
  double rdx, rdy;
  switch (angle) {
    case 0:
      *dx = -1;
      *dy = 0;
      rdx = width / 2.0;
      rdy = 0;
      break;
    case 5760:
      *dx = 0;
      *dy = 1;
      rdx = 0;
      rdy = -height / 2.0;
      break;
    case 11520:
      *dx = 1;
      *dy = 0;
      rdx = -width / 2.0;
      rdy = 0;
      break;
    case 17280:
      *dx = 0;
      *dy = -1;
      rdx = 0;
      rdy = height / 2.0;
      break;
    default: {
      double c = std::cos(angle * kAngleToRadians) * width;
      double s = std::sin(angle * kAngleToRadians) * height;
      rdx = c / 2;
      rdy = -s / 2;
      double scale = std::max(std::fabs(c), std::fabs(s));
      if (scale == 0) {  // a zero-sized arc has no direction
        *dx = *dy = 0;
        break;
      }
      // Scales the larger component to 32768 and rounds the other: 45 degrees on a 200 x 100 arc
      // gives 32768 and 16384. A very flat direction can therefore round to dy 0.
      int64_t ix = ArcFloor(std::fabs(c) * 32768 / scale + 0.5);
      int64_t iy = ArcFloor(std::fabs(s) * 32768 / scale + 0.5);
      *dx = c < 0 ? -ix : ix;
      *dy = s < 0 ? -iy : iy;
      break;
    }
  }
  if (realDx) *realDx = rdx;
  if (realDy) *realDy = rdy;
}

// Sets the edge up on the line x * dy = k + y * dx, with x and y counted from the centre and y
// upwards. It starts at the outermost row of the half, the same y that miFillArcTerms begins with.
// The caller must have stored dx and a positive dy in the edge, since dy is the divisor.
void miSliceChordEdge(const xArc* arc, SliceEdge* edge, int64_t k, bool top, bool left) {
  const int64_t width = arc->width, height = arc->height;
  int64_t y = (width & 1) ? height >> 1 : (height >> 1) + 1;
  if (!top) y = -y - (height & 1);
  const int64_t dy = edge->dy;  // positive
  int64_t dx = edge->dx;
  const int64_t kx = k + y * dx;
  // Both forms give the largest x strictly left of the line and leave e in 1 .. dy. With dy 3, kx
  // 7 gives x 2 and e 1, kx 6 gives 1 and 3, and kx -7 gives -3 and 2.
  int64_t x = kx > 0 ? (kx - 1) / dy : kx / dy - 1;
  edge->e = kx - x * dy;
  // These edges drift right as the rows near the centre, so e is mirrored; it stays within 1 ..
  // dy.
  if ((top && dx < 0) || (!top && dx > 0)) edge->e = dy - edge->e + 1;
  // A left edge begins one pixel after the place where a right edge on the same line ends, so
  // neighbouring slices neither overlap nor leave a gap.
  if (left) x += 1;
  edge->x = x + arc->x + (width >> 1);
  if (dx > 0) {
    edge->signdx = 1;
    edge->stepx = FloorDiv(dx, dy);
  } else {
    edge->signdx = -1;
    edge->stepx = FloorDiv(dx, dy);
  }
  // Pairs with the truncated stepx, the sign being kept in signdx: dx -7 over dy 3 is stepx -2,
  // remainder 1, signdx -1.
  edge->dx = (dx < 0 ? -dx : dx) % dy;
  // The lower half starts from its far end, where y runs the other way, so the step changes sign.
  if (!top) {
    edge->signdx = -edge->signdx;
    edge->stepx = -edge->stepx;
  }
}

void miSlicePieEdge(const xArc* arc, int32_t angle, SliceEdge* edge, bool top, bool left) {
  int64_t dx, dy;
  miArcAngleSlope(angle, arc->width, arc->height, &dx, &dy, nullptr, nullptr);
  if (dy == 0) {
    // A horizontal edge trims no row sideways; the row ranges from miSliceSetup do the cutting.
    FixedEdge(edge, left ? -65536 : 65536);
    return;
  }
  if (dx == 0) {
    int64_t x = arc->x + (arc->width >> 1);
    // Width 10 gives left 5 and right 4, and so does width 9: the middle column of an odd width
    // goes to the right edge.
    if (left && (arc->width & 1))
      x++;
    else if (!left && !(arc->width & 1))
      x--;
    FixedEdge(edge, x);
    return;
  }
  if (dy < 0) {
    dx = -dx;
    dy = -dy;
  }
  // An odd size puts the centre half a pixel off the grid. Doubling dx and dy below turns that
  // half into a whole number in k.
  int64_t k = ((arc->height & 1) ? dx : 0) + ((arc->width & 1) ? dy : 0);
  edge->dx = dx * 2;
  edge->dy = dy * 2;
  miSliceChordEdge(arc, edge, k, top, left);
}

void miSliceSetup(const xArc* arc, ArcSlice* slice, int arcMode) {
  const int32_t width = arc->width, height = arc->height;
  int32_t angle1 = arc->angle1, angle2 = arc->angle2;
  // A negative extent swaps the ends, so the slice runs counter-clockwise from angle1 to angle2:
  // 5760 with extent -2880 becomes 2880 to 5760.
  if (angle2 < 0) {
    int32_t a = angle1;
    angle1 = a + angle2;
    angle2 = a;
  } else {
    angle2 = angle1 + angle2;
  }
  angle1 = ArcNormaliseAngle(angle1);
  angle2 = ArcNormaliseAngle(angle2);
  slice->upperFrom = 0;
  // Counted with both ends, the two ranges add up to the height: 10 gives 0..5 and 1..4, 9 gives
  // 0..4 and 0..3. Setting a From to height empties its range.
  slice->upperTo = height >> 1;
  slice->lowerFrom = 1 - (height & 1);
  slice->lowerTo = slice->upperTo - 1;
  slice->splitUpper = slice->splitLower = false;
  if (arcMode == ArcPieSlice) {
    slice->edge1Upper = angle1 < 11520;
    slice->edge2Upper = angle2 <= 11520;
    if (angle2 == 0 || angle1 == 11520) {
      bool upper = angle2 != 0 ? slice->edge2Upper : slice->edge1Upper;
      // Reads lowerFrom before the next line clears it; the order matters for an even height,
      // where it is 1.
      slice->upperFrom = upper ? slice->lowerFrom : height;
      slice->lowerFrom = 0;
    } else if (angle1 == 0 || angle2 == 11520) {
      bool upper = angle1 != 0 ? slice->edge1Upper : slice->edge2Upper;
      slice->upperFrom = slice->lowerFrom;
      slice->lowerFrom = upper ? height : 0;
    } else if (slice->edge1Upper == slice->edge2Upper) {
      // The sweep wraps round and leaves a gap inside one half, so that half is split by both
      // edges: 5760 to 2880 splits the upper one.
      if (angle2 < angle1) {
        slice->splitUpper = slice->edge1Upper;
        slice->splitLower = !slice->edge1Upper;
      } else if (slice->edge1Upper) {
        // The upper half starts on the centre line for an even height (it
        // holds only the apex there) and half a pixel above it for an odd
        // one, whose row belongs to the slice like every other.
        slice->upperFrom = slice->lowerFrom;
        slice->lowerFrom = height;
      } else {
        slice->lowerFrom = 0;
        slice->upperFrom = height;
      }
    }
    // Counter-clockwise, the start edge bounds the slice on the right in the upper half and on the
    // left in the lower; the end edge does the reverse.
    miSlicePieEdge(arc, angle1, &slice->edge1, slice->edge1Upper, !slice->edge1Upper);
    miSlicePieEdge(arc, angle2, &slice->edge2, slice->edge2Upper, slice->edge2Upper);
    return;
  }

  // ArcChord: the line through the two end points.
  const double w2 = width / 2.0, h2 = height / 2.0;
  // Returns true for quarter turns, whose coordinates are exact halves, so doubling the
  // differences gives an exact integer slope.
  auto endPoint = [&](int32_t a, double* x, double* y) {
    switch (a) {
      case 0:
        *x = w2;
        *y = 0;
        return true;
      case 5760:
        *x = 0;
        *y = h2;
        return true;
      case 11520:
        *x = -w2;
        *y = 0;
        return true;
      case 17280:
        *x = 0;
        *y = -h2;
        return true;
      default:
        *x = w2 * std::cos(a * kAngleToRadians);
        *y = h2 * std::sin(a * kAngleToRadians);
        return false;
    }
  };
  double x1, y1, x2, y2;
  const bool whole1 = endPoint(angle1, &x1, &y1);
  const bool whole2 = endPoint(angle2, &x2, &y2);
  double fdx = x2 - x1, fdy = y2 - y1;
  if (height & 1) {
    y1 -= 0.5;
    y2 -= 0.5;
  }
  if (width & 1) {
    x1 += 0.5;
    x2 += 0.5;
  }
  const int signdx = fdx < 0 ? -1 : 1, signdy = fdy < 0 ? -1 : 1;
  fdx = std::fabs(fdx);
  fdy = std::fabs(fdy);
  int64_t dx, dy;
  if (whole1 && whole2) {
    dx = ArcTrunc(2 * fdx);
    dy = ArcTrunc(2 * fdy);
  } else {
    double scale = std::max(fdx, fdy);
    if (scale > 0) {
      dx = ArcFloor(fdx * 32768 / scale + 0.5);
      dy = ArcFloor(fdy * 32768 / scale + 0.5);
    } else {
      dx = dy = 0;
    }
  }
  if (dy == 0) {
    // A chord running left keeps the part above it, one running right the part below. With y1 at
    // 2.5 the first starts at row 3 and the second stops at row 2.
    if (signdx < 0) {
      int32_t y = ArcFloor(y1 + 1);
      if (y >= 0) {
        slice->upperFrom = y;
        slice->lowerFrom = height;
      } else {
        slice->lowerTo = -y - (height & 1);
      }
    } else {
      int32_t y = ArcFloor(y1);
      if (y >= 0) {
        slice->upperTo = y;
      } else {
        slice->upperFrom = height;
        slice->lowerFrom = -y - (height & 1);
      }
    }
    FixedEdge(&slice->edge1, 65536);
    FixedEdge(&slice->edge2, 65536);
    slice->edge1Upper = true;
    slice->edge2Upper = false;
  } else if (dx == 0) {
    // Running down, the slice lies left of the chord and x is its last column; running up, x is
    // its first. For x1 2.5 these are 2 and 3.
    int64_t x = (signdy < 0 ? ArcCeil(x1 - 1) : ArcCeil(x1)) + arc->x + (width >> 1);
    FixedEdge(&slice->edge1, x);
    slice->edge1Upper = signdy < 0;
    slice->edge2Upper = !slice->edge1Upper;
    slice->edge2 = slice->edge1;
  } else {
    if (signdx < 0) dx = -dx;
    if (signdy < 0) dx = -dx;
    // Averages k over both end points, as the rounded slope may miss each slightly. Rounding up
    // moves no pixel across the line, because x * dy - y * dx is whole.
    double kk = std::ceil(((x1 + x2) * dy - (y1 + y2) * dx) / 2);
    int64_t k = ArcClampToInt(kk);
    slice->edge1.dx = slice->edge2.dx = dx;
    slice->edge1.dy = slice->edge2.dy = dy;
    slice->edge1Upper = signdy < 0;
    slice->edge2Upper = !slice->edge1Upper;
    miSliceChordEdge(arc, &slice->edge1, k, slice->edge1Upper, !slice->edge1Upper);
    miSliceChordEdge(arc, &slice->edge2, k, slice->edge2Upper, slice->edge2Upper);
  }
}
