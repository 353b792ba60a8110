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

// Where a dash list stands at the first pixel of a thin dashed line drawn
// from dashOffset: the dash's index, its parity (0 on, -1 off) and its
// pixels still to come. False for a list that draws nothing.
struct ThinDashStart {
  int index;
  int32_t parity;
  int64_t remaining;
};
inline bool miThinDashStart(const uint8_t* dash, int numInDashList, int dashOffset, ThinDashStart* start) {
  if (numInDashList <= 0 || !dash) return false;
  int64_t total = 0;
  for (int i = 0; i < numInDashList; ++i) total += dash[i];
  if (total <= 0) return false;
  int index = 0;
  int32_t parity = 0;
  // A whole number of even lists leaves index and parity where they were.
  const int64_t period = (numInDashList & 1) ? 2 * total : total;
  int64_t offset = dashOffset % period;
  while (offset >= dash[index]) {
    offset -= dash[index];
    index = index + 1 >= numInDashList ? 0 : index + 1;
    parity = ~parity;
  }
  *start = {index, parity, dash[index] - offset};
  return true;
}

// The dash pieces of one thin segment of `major` steps whose dashes start
// at `start`, in path order: piece(n, on) for each run of n pixels within
// one dash, as the dash records of the segment alone divide it (a dash of
// length 0 takes one pixel). Returns the parity of its last pixel, which
// its end point takes.
template <typename Piece>
int32_t miThinDashSegment(int64_t major, const ThinDashStart& start, const uint8_t* dash, int numInDashList,
                          Piece&& piece) {
  int index = start.index;
  int32_t parity = start.parity, last = start.parity;
  int64_t remaining = start.remaining;
  for (int64_t s = 0; s < major;) {
    const int64_t n = remaining < major - s ? remaining : major - s;
    piece(n, parity == 0);
    last = parity;
    s += n;
    remaining -= n;
    if (remaining == 0) {
      index = index + 1 >= numInDashList ? 0 : index + 1;
      parity = ~parity;
      remaining = dash[index] > 0 ? dash[index] : 1;
    }
  }
  return last;
}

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
