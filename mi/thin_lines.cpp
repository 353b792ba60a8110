// Zero-width lines as spans: Bresenham paths that are the same from either
// end, clipped to the drawable along the path itself so that a clipped
// line draws exactly the unclipped line's pixels inside the box.
#include "mi/thin_lines.h"

#include "mi/raster_alloc.h"
#include "mi/spans.h"
#include "mi/wide_lines.h"

namespace {

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

struct SpanCollector {
  DDXPoint* points;
  int32_t* widths;
  int capacity;
  int n;
};

void FlushSpans(DrawableRecord* drawable, GCRecord* gc, SpanCollector* c) {
  if (c->n > 0) gc->ops->FillSpans(drawable, gc, c->n, c->points, c->widths, 0);
  c->n = 0;
}

// The first pixel of a segment and any pixel on another row start a run;
// a pixel on the run's row widens it.
void RecordPixel(DrawableRecord* drawable, GCRecord* gc, SpanCollector* c, int32_t x, int32_t y, bool newRun) {
  if (!newRun && c->n > 0 && c->points[c->n - 1].y == y) {
    c->widths[c->n - 1]++;
    if (x < c->points[c->n - 1].x) c->points[c->n - 1].x = static_cast<int16_t>(x);
    return;
  }
  if (c->n == c->capacity) FlushSpans(drawable, gc, c);
  c->points[c->n].x = static_cast<int16_t>(x);
  c->points[c->n].y = static_cast<int16_t>(y);
  c->widths[c->n] = 1;
  c->n++;
}

// Floor of a non-negative quotient.
int64_t Q(int64_t num, int64_t den) { return num / den; }

// Where a line crosses a boundary of the box, on the other axis: `a` is the
// line's delta along the axis that is cut, `b` along the other one, `d` the
// distance from the end (near form: the moved end P, far form: the other
// end Q) to the boundary, `pm`/`qm` that end's other coordinate, `lowSide`
// whether the boundary is the box's minimum, `majorCut` whether the cut axis
// is the line's major axis.
int64_t CrossingNear(int64_t pm, int64_t d, int64_t a, int64_t b, int sigma, bool lowSide, bool majorCut) {
  if (majorCut) {
    if (lowSide) return pm + sigma * Q(a + 2 * b * d, 2 * a);
    int64_t K = 2 * b * d - a;
    return K > 0 ? pm - sigma * (Q(K - 1, 2 * a) + 1) : pm;
  }
  int64_t K = b * (2 * d - 1);
  if (lowSide) return sigma > 0 ? pm + Q(K - 1, 2 * a) + 1 : pm - Q(K, 2 * a) - 1;
  return sigma > 0 ? pm - Q(K, 2 * a) - 1 : pm + Q(K - 1, 2 * a) + 1;
}

int64_t CrossingFar(int64_t qm, int64_t d, int64_t a, int64_t b, int sigma, bool lowSide, bool majorCut) {
  if (majorCut) {
    if (lowSide) {
      int64_t K = 2 * b * d - a;
      return K > 0 ? qm - sigma * (Q(K - 1, 2 * a) + 1) : qm;
    }
    return qm + sigma * Q(a + 2 * b * d, 2 * a);
  }
  int64_t K = b * (2 * d + 1);
  if (lowSide) return sigma > 0 ? qm - Q(K, 2 * a) : qm + Q(K - 1, 2 * a);
  return sigma > 0 ? qm + Q(K - 1, 2 * a) : qm - Q(K, 2 * a);
}

}  // namespace

int miThinOutcode(int32_t x, int32_t y, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax) {
  int code = 0;
  if (x < xmin)
    code |= 8;
  else if (x > xmax)
    code |= 4;
  if (y < ymin)
    code |= 2;
  else if (y > ymax)
    code |= 1;
  return code;
}

int miClipThinSegment(int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* x1, int32_t* y1, int32_t* x2,
                      int32_t* y2, int32_t adx, int32_t ady, bool* pt1Clipped, bool* pt2Clipped, bool yMajor,
                      bool sameSigns, int outcode1, int outcode2) {
  int sigma = sameSigns ? 1 : -1;
  // Every crossing is computed from the segment's own ends, so that an end
  // moved twice lands where the path crosses the second boundary.
  const int64_t orig[2][2] = {{*x1, *y1}, {*x2, *y2}};
  int64_t ends[2][2] = {{*x1, *y1}, {*x2, *y2}};
  int codes[2] = {outcode1, outcode2};
  bool clipped[2] = {false, false};
  // Every move puts an end on a boundary, so the loop ends after a few turns.
  for (int guard = 0; (codes[0] | codes[1]) && !(codes[0] & codes[1]) && guard < 8; ++guard) {
    int m = codes[0] ? 0 : 1;
    int64_t* moved = ends[m];
    const int64_t* P = orig[m];
    const int64_t* Qe = orig[1 - m];
    int code = codes[m];
    // The boundaries in the order x = xmin, y = ymin, x = xmax, y = ymax.
    if ((code & 8) || ((code & 4) && !(code & 2))) {
      bool low = (code & 8) != 0;
      int64_t bound = low ? xmin : xmax;
      int64_t d = low ? bound - P[0] : P[0] - bound;
      int64_t y;
      if (d > 32767) {
        int64_t d2 = low ? Qe[0] - bound : bound - Qe[0];
        y = CrossingFar(Qe[1], d2, adx, ady, sigma, low, !yMajor);
      } else {
        y = CrossingNear(P[1], d, adx, ady, sigma, low, !yMajor);
      }
      moved[0] = bound;
      moved[1] = y;
    } else {
      bool low = (code & 2) != 0;
      int64_t bound = low ? ymin : ymax;
      int64_t d = low ? bound - P[1] : P[1] - bound;
      int64_t x;
      if (d > 32767) {
        int64_t d2 = low ? Qe[1] - bound : bound - Qe[1];
        x = CrossingFar(Qe[0], d2, ady, adx, sigma, low, yMajor);
      } else {
        x = CrossingNear(P[0], d, ady, adx, sigma, low, yMajor);
      }
      moved[1] = bound;
      moved[0] = x;
    }
    clipped[m] = true;
    // The crossing lies between the segment's ends; pinned all the same so
    // the out code stays meaningful in 32 bits.
    for (int c = 0; c < 2; ++c) {
      if (moved[c] < INT32_MIN / 2) moved[c] = INT32_MIN / 2;
      if (moved[c] > INT32_MAX / 2) moved[c] = INT32_MAX / 2;
    }
    codes[m] = miThinOutcode(static_cast<int32_t>(moved[0]), static_cast<int32_t>(moved[1]), xmin, ymin, xmax, ymax);
  }
  if (codes[0] | codes[1]) return -1;
  *x1 = static_cast<int32_t>(ends[0][0]);
  *y1 = static_cast<int32_t>(ends[0][1]);
  *x2 = static_cast<int32_t>(ends[1][0]);
  *y2 = static_cast<int32_t>(ends[1][1]);
  *pt1Clipped = clipped[0];
  *pt2Clipped = clipped[1];
  return 1;
}

void miDrawClippedThinLine(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points) {
  if (npt <= 0 || !points || drawable->width == 0 || drawable->height == 0) return;
  int32_t xorg = gc->miTranslate ? drawable->x : 0;
  int32_t yorg = gc->miTranslate ? drawable->y : 0;
  int32_t xmin = xorg, ymin = yorg;
  int32_t xmax = xorg + drawable->width - 1;
  int32_t ymax = yorg + drawable->height - 1;
  if (xmax > 32767) xmax = 32767;
  if (ymax > 32767) ymax = 32767;
  if (xmax < xmin || ymax < ymin) return;
  int32_t boxw = xmax - xmin + 1, boxh = ymax - ymin + 1;
  SpanCollector c;
  c.capacity = (boxw > boxh ? boxw : boxh) + 1;
  c.n = 0;
  c.points = RasterArray<DDXPoint>(static_cast<size_t>(c.capacity));
  c.widths = RasterArray<int32_t>(static_cast<size_t>(c.capacity));
  AbsolutePolyline absolute(mode, npt, points);
  const DDXPoint* pts = absolute.get();
  if (!c.points || !c.widths || !pts) {
    XallocFree(c.points);
    XallocFree(c.widths);
    return;
  }

  int32_t x1 = pts[0].x + xorg, y1 = pts[0].y + yorg;
  int oc1 = miThinOutcode(x1, y1, xmin, ymin, xmax, ymax);
  int32_t x2 = x1, y2 = y1;
  bool lastEndClipped = false;
  for (int i = 1; i < npt; ++i) {
    FlushSpans(drawable, gc, &c);
    x2 = pts[i].x + xorg;
    y2 = pts[i].y + yorg;
    int oc2 = miThinOutcode(x2, y2, xmin, ymin, xmax, ymax);
    int32_t adx = x2 - x1, ady = y2 - y1;
    int32_t sx = adx >= 0 ? 1 : -1, sy = ady >= 0 ? 1 : -1;
    if (adx < 0) adx = -adx;
    if (ady < 0) ady = -ady;
    bool yMajor = ady >= adx;
    int64_t e1, e2, e;
    int64_t len;
    if (yMajor) {
      e1 = 2 * static_cast<int64_t>(adx);
      e2 = 2 * static_cast<int64_t>(adx) - 2 * static_cast<int64_t>(ady);
      e = 2 * static_cast<int64_t>(adx) - ady - (sy < 0 ? 1 : 0);
      len = ady;
    } else {
      e1 = 2 * static_cast<int64_t>(ady);
      e2 = 2 * static_cast<int64_t>(ady) - 2 * static_cast<int64_t>(adx);
      e = 2 * static_cast<int64_t>(ady) - adx - (sx < 0 ? 1 : 0);
      len = adx;
    }
    int32_t cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2;
    bool clip1 = false, clip2 = false;
    if (oc1 | oc2) {
      if (miClipThinSegment(xmin, ymin, xmax, ymax, &cx1, &cy1, &cx2, &cy2, adx, ady, &clip1, &clip2, yMajor, sx == sy,
                            oc1, oc2) < 0) {
        x1 = x2;
        y1 = y2;
        oc1 = oc2;
        lastEndClipped = true;
        continue;
      }
      len = yMajor ? Abs64(static_cast<int64_t>(cy2) - cy1) : Abs64(static_cast<int64_t>(cx2) - cx1);
      if (clip2) ++len;
      if (clip1) {
        int64_t cmaj = yMajor ? Abs64(static_cast<int64_t>(cy1) - y1) : Abs64(static_cast<int64_t>(cx1) - x1);
        int64_t cmin = yMajor ? Abs64(static_cast<int64_t>(cx1) - x1) : Abs64(static_cast<int64_t>(cy1) - y1);
        e += e2 * cmin + (cmaj - cmin) * e1;
      }
    }
    int32_t x = cx1, y = cy1;
    for (int64_t p = 0; p < len; ++p) {
      RecordPixel(drawable, gc, &c, x, y, p == 0);
      if (e >= 0) {
        if (yMajor)
          x += sx;
        else
          y += sy;
        e += e2;
      } else {
        e += e1;
      }
      if (yMajor)
        y += sy;
      else
        x += sx;
    }
    lastEndClipped = clip2;
    x1 = x2;
    y1 = y2;
    oc1 = oc2;
  }
  bool closed = pts[npt - 1].x == pts[0].x && pts[npt - 1].y == pts[0].y;
  if (npt > 1 && !lastEndClipped && gc->capStyle != CapNotLast && (npt == 2 || !closed))
    RecordPixel(drawable, gc, &c, x2, y2, false);
  FlushSpans(drawable, gc, &c);
  XallocFree(c.points);
  XallocFree(c.widths);
}

void miDrawSegmentsAsLines(DrawableRecord* drawable, GCRecord* gc, int nseg, xSegment* segments) {
  for (int i = 0; i < nseg; ++i) {
    DDXPoint pts[2] = {{segments[i].x1, segments[i].y1}, {segments[i].x2, segments[i].y2}};
    gc->ops->Polylines(drawable, gc, CoordModeOrigin, 2, pts);
  }
}

namespace {

// One interval [lo, lo + len) cut to the 16-bit coordinate space; false when
// nothing of it is left.
bool ClampInterval(int64_t lo, int64_t len, int16_t* outLo, uint16_t* outLen) {
  int64_t hi = lo + len;
  if (lo < -32768) lo = -32768;
  if (hi > lo + 65535) hi = lo + 65535;
  if (lo > 32767 || hi <= lo) return false;
  *outLo = static_cast<int16_t>(lo);
  *outLen = static_cast<uint16_t>(hi - lo);
  return true;
}

void AddRect(xRectangle* rects, int* n, int64_t x, int64_t y, int64_t w, int64_t h) {
  xRectangle r;
  if (!ClampInterval(x, w, &r.x, &r.width) || !ClampInterval(y, h, &r.y, &r.height)) return;
  rects[(*n)++] = r;
}

}  // namespace

void miDrawRectangleOutlines(DrawableRecord* drawable, GCRecord* gc, int nrect, xRectangle* rects) {
  if (nrect <= 0 || !rects) return;
  int lw = gc->lineWidth;
  if (gc->lineStyle == LineSolid && gc->joinStyle == JoinMiter && lw != 0) {
    auto* out = RasterArray<xRectangle>(4 * static_cast<size_t>(nrect));
    if (!out) return;
    int n = 0;
    int o1 = lw >> 1, o3 = lw - o1;
    for (int i = 0; i < nrect; ++i) {
      int64_t x = rects[i].x, y = rects[i].y, w = rects[i].width, h = rects[i].height;
      if (w == 0 && h == 0) {
        DDXPoint pts[2] = {{rects[i].x, rects[i].y}, {rects[i].x, rects[i].y}};
        gc->ops->Polylines(drawable, gc, CoordModeOrigin, 2, pts);
      } else if (h < lw || w < lw) {
        // The sides would overlap: the outline is one solid rectangle.
        AddRect(out, &n, h != 0 ? x - o1 : x, w != 0 ? y - o1 : y, h != 0 ? w + lw : w, w != 0 ? h + lw : h);
      } else {
        AddRect(out, &n, x - o1, y - o1, w + lw, lw);
        AddRect(out, &n, x - o1, y + o3, lw, h - lw);
        AddRect(out, &n, x + w - o1, y + o3, lw, h - lw);
        AddRect(out, &n, x - o1, y + h - o1, w + lw, lw);
      }
    }
    if (n > 0) gc->ops->PolyFillRect(drawable, gc, n, out);
    XallocFree(out);
    return;
  }
  for (int i = 0; i < nrect; ++i) {
    int32_t x = rects[i].x, y = rects[i].y;
    int32_t x2 = x + rects[i].width, y2 = y + rects[i].height;
    if (x2 > 32767) x2 = 32767;
    if (y2 > 32767) y2 = 32767;
    DDXPoint pts[5] = {{static_cast<int16_t>(x), static_cast<int16_t>(y)},
                       {static_cast<int16_t>(x2), static_cast<int16_t>(y)},
                       {static_cast<int16_t>(x2), static_cast<int16_t>(y2)},
                       {static_cast<int16_t>(x), static_cast<int16_t>(y2)},
                       {static_cast<int16_t>(x), static_cast<int16_t>(y)}};
    gc->ops->Polylines(drawable, gc, CoordModeOrigin, 5, pts);
  }
}
