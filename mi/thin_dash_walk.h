// The pixels of a thin dashed polyline, walked from its dash records: the
// batch-drawing library draws them with its pens, the device's span form
// (for tiles, stipples, clips and planes a pen cannot honour) fills them,
// so both touch the same pixels.
#pragma once

#include <cstdint>

// The path of one segment: the major coordinate moves every step, the
// minor one when the error term reaches 0 (lines running toward +x) or
// passes it (the others), as miComputeThinDashes steps.
struct ThinDashPath {
  int64_t x0, y0;  // the segment's first pixel
  bool xMajor;
  int sx, sy;
  int64_t major, minor;
  int bias;  // 0: the minor coordinate moves at e >= 0; 1: at e > 0

  ThinDashPath(int64_t xa, int64_t ya, int64_t xb, int64_t yb) : x0(xa), y0(ya) {
    const int64_t dx = xb - xa, dy = yb - ya;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
    sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    xMajor = adx >= ady;
    major = xMajor ? adx : ady;
    minor = xMajor ? ady : adx;
    bias = sx > 0 ? 0 : 1;
  }
  int64_t E1() const { return 2 * minor; }
  int64_t E2() const { return 2 * minor - 2 * major; }
  // Minor steps among the first s steps, and the pixel and error term there.
  int64_t MinorSteps(int64_t s) const { return major ? (2 * minor * s + major - bias) / (2 * major) : 0; }
  void At(int64_t s, int64_t* x, int64_t* y, int64_t* e) const {
    const int64_t m = MinorSteps(s);
    *x = x0 + sx * (xMajor ? s : m);
    *y = y0 + sy * (xMajor ? m : s);
    *e = 2 * minor - major + 2 * minor * s - 2 * major * m;
  }
  // Steps from the segment's start to a pixel on its path.
  int64_t StepsTo(int64_t x, int64_t y) const {
    int64_t d = xMajor ? x - x0 : y - y0;
    return d < 0 ? -d : d;
  }
};

// Records are ThinDashStep or the library's BatchDashStep (the same
// layout). piece(path, s, n, on) is called for the pixels of steps
// s .. s + n - 1 of a segment's path, in path order, each run one dash. A
// segment runs from a record that starts one to the next such record or
// the terminal record, its end pixel left to what follows; a record inside
// it starts a run where the path reaches its pixel. The last point comes
// as a run of one with the terminal record's parity when lastPoint is set,
// unless the polyline is closed.
template <typename Record, typename Piece>
void miWalkThinDashPieces(const Record* steps, int count, bool lastPoint, Piece&& piece) {
  int i = 0;
  while (i < count) {
    int j = i + 1;
    while (j < count && !steps[j].newSegment) j++;
    const ThinDashPath path(steps[i].x, steps[i].y, steps[j].x, steps[j].y);
    int64_t s = 0;
    for (int r = i; r < j && s < path.major; ++r) {
      int64_t end = r + 1 < j ? path.StepsTo(steps[r + 1].x, steps[r + 1].y) : path.major;
      if (end > path.major) end = path.major;
      if (end > s) piece(path, s, end - s, steps[r].parity == 0);
      if (end > s) s = end;
    }
    i = j;
  }
  const Record& last = steps[count];
  if (lastPoint && !(count > 1 && last.x == steps[0].x && last.y == steps[0].y)) {
    const ThinDashPath point(last.x, last.y, last.x, last.y);
    piece(point, 0, 1, last.parity == 0);
  }
}

// The same pixel by pixel: fn(x, y, on).
template <typename Record, typename Fn>
void miWalkThinDashes(const Record* steps, int count, bool lastPoint, Fn&& fn) {
  miWalkThinDashPieces(steps, count, lastPoint, [&](const ThinDashPath& p, int64_t s, int64_t n, bool on) {
    int64_t x, y, e;
    p.At(s, &x, &y, &e);
    const int64_t e1 = p.E1(), e2 = p.E2();
    for (int64_t k = 0; k < n; ++k) {
      fn(x, y, on);
      const bool minorStep = e >= p.bias;
      if (p.xMajor) {
        x += p.sx;
        if (minorStep) y += p.sy;
      } else {
        y += p.sy;
        if (minorStep) x += p.sx;
      }
      e += minorStep ? e2 : e1;
    }
  });
}
