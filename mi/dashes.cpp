// Dash bookkeeping: moving a dash position along a path, and the dash
// records of a thin dashed polyline for the device's line primitive.
#include "mi/dashes.h"

#include <algorithm>

#include "mi/edge_fill.h"
#include "mi/raster_alloc.h"
#include "mi/spans.h"
#include "platform/batchdraw/thin_dash_walk.h"

namespace {

// Wraps to 0 after the last dash. The index alone does not tell on from off:
// miComputeThinDashesInto flips a parity of its own, so dashes keep alternating across the wrap
// even when the list has an odd length.
int NextDash(int index, int n) { return index + 1 >= n ? 0 : index + 1; }

int64_t DashListLength(const uint8_t* dash, int n) {
  int64_t total = 0;
  for (int i = 0; i < n; ++i) total += dash[i];
  return total;
}

}  // namespace

// Finishes the current dash, drops whole cycles, then walks what is left. With dashes {4, 2},
// index 0, offset 3 and distance 9: 1 pixel ends the first dash, 8 remain, 8 % 6 = 2, and those
// use up dash 1, giving index 0, offset 0. Unusable arguments leave the position untouched.
void miDashAdvance(int64_t distance, int* dashIndex, const uint8_t* dash, int numInDashList, int* dashOffset) {
  if (numInDashList <= 0 || !dash || distance <= 0) return;
  int64_t total = DashListLength(dash, numInDashList);
  if (total <= 0) return;
  int index = *dashIndex;
  if (index < 0 || index >= numInDashList) index = 0;
  int64_t offset = *dashOffset;
  int64_t len = dash[index];
  // Strictly less, so a move ending exactly on a dash boundary becomes offset 0 of the next dash.
  if (distance < len - offset) {
    *dashOffset = static_cast<int>(offset + distance);
    *dashIndex = index;
    return;
  }
  distance -= len - offset;
  index = NextDash(index, numInDashList);
  // A full cycle returns to the same index, so only the remainder matters, and the loop below
  // passes over the list at most once.
  if (distance >= total) distance %= total;
  while (distance >= dash[index]) {
    distance -= dash[index];
    index = NextDash(index, numInDashList);
  }
  *dashIndex = index;
  *dashOffset = static_cast<int>(distance);
}

// The array may move when it grows, so a pointer from an earlier call must not be used after the
// next one.
ThinDashStep* miThinDashSlot(ThinDashStep** array, int64_t n, int64_t* capacity) {
  if (n > *capacity) {
    // Grows in steps of at least 292 records, geometrically for long lists.
    int64_t grow = *capacity / 2 > 292 ? *capacity / 2 : 292;
    // From empty the capacity goes 292, 584, 876, then 1314, where half the capacity first exceeds
    // the minimum step.
    int64_t cap = *capacity + grow;
    if (cap < n) cap = n;
    ThinDashStep* grown = cap > INT32_MAX ? nullptr : RasterResizeArray<ThinDashStep>(*array, static_cast<size_t>(cap));
    if (!grown) {
      XallocFree(*array);
      *array = nullptr;
      *capacity = 0;
      return nullptr;
    }
    *array = grown;
    *capacity = cap;
  }
  return &(*array)[n - 1];
}

ThinDashStep* miComputeThinDashes(int npt, const DDXPoint* points, int numInDashList, const uint8_t* dash,
                                  int dashOffset, int* count) {
  ThinDashStep* array = nullptr;
  int64_t capacity = 0;
  return miComputeThinDashesInto(npt, points, numInDashList, dash, dashOffset, &array, &capacity, count);
}

// Null for missing points or an unusable dash list leaves *buffer as it was, while a failed growth
// frees and clears it. The owner must therefore release *buffer itself and not rely on the result.
ThinDashStep* miComputeThinDashesInto(int npt, const DDXPoint* points, int numInDashList, const uint8_t* dash,
                                      int dashOffset, ThinDashStep** buffer, int64_t* bufferCapacity, int* count) {
  *count = 0;
  ThinDashStart start;
  if (npt <= 0 || !points || !miThinDashStart(dash, numInDashList, dashOffset, &start)) return nullptr;
  int index = start.index;
  int32_t parity = start.parity;
  int64_t remaining = start.remaining;

  // The end point of the last segment with any length, so repeated points at the end do not hide
  // where the path really stops. It stays 0 when all points coincide.
  int lastReal = 0;
  for (int i = npt - 1; i > 0; --i)
    if (points[i].x != points[i - 1].x || points[i].y != points[i - 1].y) {
      lastReal = i;
      break;
    }

  ThinDashStep*& array = *buffer;
  int64_t& capacity = *bufferCapacity;
  int64_t n = 0;
  int32_t lastE = 0, lastE1 = 0, lastE2 = 0;
  for (int i = 1; i < npt; ++i) {
    if (points[i].x == points[i - 1].x && points[i].y == points[i - 1].y) continue;
    const ThinDashPath path(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
    int32_t e1 = static_cast<int32_t>(path.E1()), e2 = static_cast<int32_t>(path.E2());
    int32_t e = static_cast<int32_t>(e1 - path.major);
    ThinDashStep* rec = miThinDashSlot(&array, ++n, &capacity);
    if (!rec) return nullptr;
    *rec = {points[i - 1].x, points[i - 1].y, e1, e2, e, parity, 1};
    lastE = e;
    lastE1 = e1;
    lastE2 = e2;
    // Each pixel passed uses up one of the dash; a dash used up starts the
    // next at the pixel reached, found on the path without walking it.
    int64_t s = 0;
    // With major 10, dashes {4, 2} and a fresh on dash, s goes 4, 6, 10: records start at pixels 0
    // (on), 4 (off) and 6 (on), and the change at 10 is left to the next segment.
    while (remaining <= path.major - s) {
      s += remaining;
      index = NextDash(index, numInDashList);
      parity = ~parity;
      // A zero dash counts as one pixel, so s advances on each pass and the loop ends.
      remaining = dash[index] > 0 ? dash[index] : 1;
      if (s == path.major) {
        // The next segment's first record carries the new parity; at the
        // polyline's end the dash simply ends with its last pixel.
        if (i == lastReal) parity = ~parity;
        break;
      }
      int64_t x, y, es;
      path.At(s, &x, &y, &es);
      rec = miThinDashSlot(&array, ++n, &capacity);
      if (!rec) return nullptr;
      *rec = {static_cast<int16_t>(x), static_cast<int16_t>(y), e1, e2, static_cast<int32_t>(es), parity, 0};
    }
    // Carries the unfinished dash into the next segment. The result is at least 1, since the loop
    // ends only when the dash outlasts the segment or a new one has just begun at its end.
    remaining -= path.major - s;
  }
  // Room is taken for one record more, but n is not raised, so *count leaves the terminal record
  // out.
  ThinDashStep* term = miThinDashSlot(&array, n + 1, &capacity);
  if (!term) return nullptr;
  *term = {points[npt - 1].x, points[npt - 1].y, lastE1, lastE2, lastE, parity, 0};
  *count = static_cast<int>(n);
  return array;
}

namespace {

// Runs of one parity on a row, drawn in path order: a run of the other
// parity flushes what came before, so that pixels a polyline crosses twice
// are combined in the order the library draws them.
struct DashSpans {
  DrawableRecord* drawable;
  GCRecord* gc;
  int64_t x1, y1, x2, y2;  // the drawable in FillSpans coordinates
  DDXPoint* points;
  int32_t* widths;
  int capacity;
  int n;
  // The parity shared by all pending runs.
  bool on;

  void Flush() {
    if (n == 0) return;
    if (on) {
      gc->ops->FillSpans(drawable, gc, n, points, widths, 0);
    } else {
      uint32_t old = miSwitchForeground(drawable, gc, gc->bgPixel);
      gc->ops->FillSpans(drawable, gc, n, points, widths, 0);
      miRestoreForeground(drawable, gc, old);
    }
    n = 0;
  }
  // Extends only the latest run, at either end: x = 5, 6, 7 gives one run of width 3, and 5 then 4
  // gives a run at 4 of width 2. A pixel met again starts a run of its own.
  void Pixel(int64_t x, int64_t y, bool isOn) {
    // The bounds lie within the 16-bit range, so this test also keeps the narrowing casts below
    // from changing a coordinate.
    if (x < x1 || x >= x2 || y < y1 || y >= y2) return;
    if (isOn != on) {
      Flush();
      on = isOn;
    }
    if (n > 0 && points[n - 1].y == y) {
      if (x == points[n - 1].x + widths[n - 1]) {
        widths[n - 1]++;
        return;
      }
      if (x == points[n - 1].x - 1) {
        points[n - 1].x = static_cast<int16_t>(x);
        widths[n - 1]++;
        return;
      }
    }
    if (n == capacity) Flush();
    points[n] = DDXPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    widths[n++] = 1;
  }
};

constexpr int kDashSpanRoom = 256;

}  // namespace

void miThinDashedLines(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points) {
  if (npt <= 0 || !points) return;
  AbsolutePolyline absolute(mode, npt, points);
  const DDXPoint* pts = absolute.get();
  if (!pts) return;
  int count = 0;
  ThinDashStep* steps = miComputeThinDashes(npt, pts, gc->numInDashList, gc->dash, gc->dashOffset, &count);
  if (!steps) return;
  int32_t xorg, yorg;
  miSpanOrigin(drawable, gc, &xorg, &yorg);
  DashSpans spans{drawable,
                  gc,
                  std::max<int64_t>(xorg, -32768),
                  std::max<int64_t>(yorg, -32768),
                  std::min<int64_t>(int64_t{xorg} + drawable->width, 32768),
                  std::min<int64_t>(int64_t{yorg} + drawable->height, 32768),
                  RasterArray<DDXPoint>(kDashSpanRoom),
                  RasterArray<int32_t>(kDashSpanRoom),
                  kDashSpanRoom,
                  0,
                  true};
  if (spans.points && spans.widths) {
    // Off dashes are drawn, in the background pixel, only for LineDoubleDash; otherwise they are
    // dropped.
    const bool offDrawn = gc->lineStyle == LineDoubleDash;
    miWalkThinDashes(steps, count, gc->capStyle != CapNotLast, [&](int64_t x, int64_t y, bool on) {
      if (on || offDrawn) spans.Pixel(x + xorg, y + yorg, on);
    });
    // Draws the runs still pending, as Pixel flushes only on a parity change or a full buffer.
    spans.Flush();
  }
  XallocFree(spans.points);
  XallocFree(spans.widths);
  XallocFree(steps);
}
