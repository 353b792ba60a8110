// The pixels of a thin dashed polyline, walked from its dash records: the
// batch-drawing library draws them with its pens, the device's span form
// (for tiles, stipples, clips and planes a pen cannot honour) fills them,
// so both touch the same pixels.
#pragma once

#include <cstdint>

// Records are ThinDashStep or the library's BatchDashStep (the same
// layout). fn(x, y, on) is called for each pixel in path order. A segment
// runs from a record that starts one to the next such record or the
// terminal record, along the path the records were computed on (the minor
// coordinate moves when the error term reaches 0 for lines running toward
// +x, past 0 otherwise), its end pixel left to what follows; a record inside
// it changes the parity where the path reaches its pixel. The last point
// comes with the terminal record's parity when lastPoint is set, unless the
// polyline is closed.
template <typename Record, typename Fn>
void miWalkThinDashes(const Record* steps, int count, bool lastPoint, Fn&& fn) {
  int i = 0;
  while (i < count) {
    int j = i + 1;
    while (j < count && !steps[j].newSegment) j++;
    int64_t x = steps[i].x, y = steps[i].y;
    const int64_t dx = int64_t{steps[j].x} - x, dy = int64_t{steps[j].y} - y;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    const bool xMajor = adx >= ady;
    const int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    const int64_t e1 = 2 * minor, e2 = e1 - 2 * major;
    int64_t e = e1 - major;
    bool on = steps[i].parity == 0;
    int next = i + 1;
    for (int64_t s = 0; s < major; ++s) {
      if (next < j && steps[next].x == x && steps[next].y == y) on = steps[next++].parity == 0;
      fn(x, y, on);
      const bool minorStep = sx > 0 ? e >= 0 : e > 0;
      if (xMajor) {
        x += sx;
        if (minorStep) y += sy;
      } else {
        y += sy;
        if (minorStep) x += sx;
      }
      e += minorStep ? e2 : e1;
    }
    i = j;
  }
  const Record& last = steps[count];
  if (lastPoint && !(count > 1 && last.x == steps[0].x && last.y == steps[0].y)) fn(int64_t{last.x}, int64_t{last.y}, last.parity == 0);
}
