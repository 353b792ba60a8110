// Points, thin lines, dashed thin lines and segments through the
// batch-drawing library with the GC's pen, long point lists through one
// monochrome bitmap, and axis-parallel wide lines as filled rectangles.
//
// GDI's pens draw thin lines and one-colour dashes; they cannot draw the
// protocol's wide lines (width 1 included), its caps and joins, tiles and
// stipples, or dash lists other than their own dots. Those go to the exact
// machine-independent code, whatever the rendering choice.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/os/xalloc.h"
#include "gdi/device.h"
#include "gdi/draw_helpers.h"
#include "gdi/lines.h"
#include "gdi/pixmap.h"
#include "mi/dashes.h"
#include "mi/thin_lines.h"
#include "mi/wide_lines.h"
#include "platform/batchdraw/batchdraw.h"

using namespace sysdraw;

namespace {

constexpr int kPointBitmapThreshold = 100;
constexpr uint32_t kPointBufferKeep = 32767;
constexpr int kMixedRects = 100;
constexpr int kSegmentRects = 200;

// The point bitmap buffers of the single-pass and the two-pass operation.
struct PointBuffer {
  uint8_t* bits = nullptr;
  uint32_t size = 0;
};
PointBuffer gPointBuffer, gMaskedPointBuffer;

bool WideLinesCustom() { return CategoryMode(kOptWideLines) == kChoiceCustom; }

// The GDI region of a clip with more boxes than ComplexClipSize is a
// simplified one: the pens would draw outside the clip.
bool ComplexClip(GCRecord* gc) { return sysGCPrivate(gc)->modeWord & kModeComplexClip; }

bool InRegion(const Region* r, int64_t x, int64_t y) {
  Box b{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + 1), static_cast<int32_t>(y + 1)};
  return miTestBoxInRegion(r, &b) == rgnIN;
}

void ExactLines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  if (gc->lineWidth)
    miDrawWideLines(d, gc, mode, n, points);
  else
    miDrawClippedThinLine(d, gc, mode, n, points);
}

// The device's dashed lines that its pens cannot draw: wide ones exact, thin
// ones as spans of the library's pixels (so that a tile or a plane mask
// changes no pixel of the figure).
void ExactDashedLines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  if (gc->lineWidth)
    miDrawWideDashedLines(d, gc, mode, n, points);
  else
    miThinDashedLines(d, gc, mode, n, points);
}

// One pass of points through ordinal 4 in the pen's colour, clipped by
// *unselected (the clip region validation left to select) while the
// library can clip a list that way, else by the DC's clip, selected then.
// The library takes the colour and the drawable's origin with the call,
// so neither the DC's pen nor its viewport origin is set for them.
[[gnu::always_inline]] inline void PointPass(DCState* dc, GCRecord* gc, DrawableRecord* d, const SysCacheNode* pen,
                                             const xPoint* list, int count, HRGN* unselected) {
  auto* pts = reinterpret_cast<const POINTS*>(list);
  if (*unselected) {
    if (BatchPointsClippedFrom(dc->hdc, *unselected, pts, count, pen->color, d->x, d->y)) return;
    *unselected = nullptr;
    sysSelectPendingClip(dc, gc);
  }
  BatchPointsFrom(dc->hdc, pts, count, pen->color, d->x, d->y);
}

// Points through ordinal 4, with the second pass when asked.
[[gnu::always_inline]] inline void LibraryPoints(DrawableRecord* d, GCRecord* gc, int n, xPoint* points, bool twoPass) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = DrawTargetClipPending(d, gc);
  if (!dc) return;
  // A clip region validation left to select clips a few points as it
  // stands, unselected (a GC taking turns between windows of one DC state
  // would select one region after the other for every point).
  HRGN unselected = nullptr;
  if (priv->flags & kPrivClipPending) {
    SysCacheNode* node = priv->clipRgn;
    if (dc->clipNode == node) {
      priv->flags &= ~kPrivClipPending;
    } else {
      unselected = node ? static_cast<HRGN>(node->handle) : gSysStock.wholeRgn;
      if (!unselected) sysSelectPendingClip(dc, gc);
    }
  }
  if (!priv->pen) return;
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
  // Points are one pixel of the pen's colour whatever the line width.
  if (!twoPass || !TwoPasses(priv)) {
    PointPass(dc, gc, d, priv->pen, points, n, &unselected);
    return;
  }
  auto both = [&](const xPoint* list, int count) {
    PointPass(dc, gc, d, priv->pen, list, count, &unselected);
    if (!priv->pen2) return;
    sysSetRop2(dc, RopTwoTable[priv->alu2 & 15]);
    PointPass(dc, gc, d, priv->pen2, list, count, &unselected);
    sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
  };
  if (ItemByItem(gc, priv))
    for (int i = 0; i < n; ++i) both(points + i, 1);
  else
    both(points, n);
}

// Many points: one bitmap over their bounding box (bounded by the clip, so
// that far-apart points cannot ask for a huge bitmap), blitted once through
// the masked-blit plan of validation.
void BitmapPoints(DrawableRecord* d, GCRecord* gc, int n, const xPoint* points, PointBuffer* buffer) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  DCState* work = gSysDevice.workDC;
  if (!dc || !work || work == dc || !priv->compositeClip || RegionNil(priv->compositeClip)) return;
  const Box& clip = priv->compositeClip->extents;
  int64_t cx1 = int64_t{clip.x1} - d->x, cy1 = int64_t{clip.y1} - d->y;
  int64_t cx2 = int64_t{clip.x2} - d->x, cy2 = int64_t{clip.y2} - d->y;
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (int i = 0; i < n; ++i) {
    int64_t x = points[i].x, y = points[i].y;
    if (x < cx1 || x >= cx2 || y < cy1 || y >= cy2) continue;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
    minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  if (minX > maxX) return;
  int w = static_cast<int>(maxX - minX + 1), h = static_cast<int>(maxY - minY + 1);
  uint32_t row = ((static_cast<uint32_t>(w) + 15) / 16) * 2;
  uint64_t size64 = uint64_t{row} * static_cast<uint64_t>(h);
  if (size64 > 0xFFFFFFFFu) return;
  auto size = static_cast<uint32_t>(size64);
  if (buffer->size != size) {
    XallocFree(buffer->bits);
    buffer->bits = static_cast<uint8_t*>(Xalloc(size));
    buffer->size = buffer->bits ? size : 0;
    if (!buffer->bits) return;
  }
  std::memset(buffer->bits, 0, size);
  for (int i = 0; i < n; ++i) {
    int64_t x = points[i].x, y = points[i].y;
    if (x < minX || x > maxX || y < minY || y > maxY) continue;
    int64_t bx = x - minX, by = y - minY;
    buffer->bits[by * row + bx / 8] |= static_cast<uint8_t>(0x80 >> (bx % 8));
  }
  PixmapRecord* scratch = sysGetScratchPixmap(d->screen, w, h, 1, kScratchExact);
  if (scratch) {
    sysSetViewportOrg(dc, d->x, d->y);
    PixmapRecord* previous = sysSelectPixmap(work, scratch);
    sysSetViewportOrg(work, 0, 0);
    sysSetBitmapBits(sysPixmapBitmap(scratch), w, h, 1, buffer->bits);
    // GDI copies a monochrome bitmap into a monochrome one as it is: there
    // only the brush form can draw the foreground through the mask.
    if ((priv->modeWord & kModeMaskBlitExact) || d->depth == 1) {
      SysCacheNode* brush = sysSolidBrush(priv->fgColor);
      sysSetTextColor(dc, 0);
      sysSetBkColor(dc, priv->planeMaskColor);
      sysSelectBrush(dc, brush, gc, d);
      BitBlt(dc->hdc, static_cast<int>(minX), static_cast<int>(minY), w, h, work->hdc, 0, 0,
             RopPatternThroughSourceTable[priv->maskAlu & 15]);
      sysReleaseCacheNode(brush);
    } else {
      sysSetTextColor(dc, priv->maskColorB);
      sysSetBkColor(dc, priv->maskColorA);
      BitBlt(dc->hdc, static_cast<int>(minX), static_cast<int>(minY), w, h, work->hdc, 0, 0,
             RopSourceTable[priv->maskAlu & 15]);
    }
    sysSelectPixmap(work, previous);
    sysDestroyPixmap(scratch);
  }
  if (buffer->size > kPointBufferKeep) {
    XallocFree(buffer->bits);
    buffer->bits = nullptr;
    buffer->size = 0;
  }
}

[[gnu::always_inline]] inline void PointsOnce(DrawableRecord* d, GCRecord* gc, int n, xPoint* points,
                                              PointBuffer* buffer, bool twoPass) {
  // The bitmap holds each point once: a function that must combine a point
  // listed twice twice takes the library's points.
  if (n >= kPointBitmapThreshold && Idempotent(sysGCPrivate(gc)->alu))
    BitmapPoints(d, gc, n, points, buffer);
  else
    LibraryPoints(d, gc, n, points, twoPass);
}

// Inlined into the two operations, so that the one-pass form keeps no
// second pass.
[[gnu::always_inline]] inline void PolyPointWith(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points,
                                                 PointBuffer* buffer, bool twoPass) {
  if (n <= 0 || !(gc->planemask & sysDepthMask(gc->depth))) return;
  if (n >= 2) MakeAbsolute(mode, n, points);
  if (!ComplexClip(gc)) {
    PointsOnce(d, gc, n, points, buffer, twoPass);
    return;
  }
  // The points outside the exact clip are dropped here, and the
  // simplified GDI region is not used.
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc || !priv->compositeClip) return;
  auto* inside = XallocArray<xPoint>(static_cast<size_t>(n));
  if (!inside) return;
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (InRegion(priv->compositeClip, int64_t{points[i].x} + d->x, int64_t{points[i].y} + d->y))
      inside[k++] = points[i];
  sysSelectGCClip(dc, nullptr);
  if (k) PointsOnce(d, gc, k, inside, buffer, twoPass);
  sysSelectGCClip(dc, priv->clipRgn);
  XallocFree(inside);
}

// ---- axis-parallel wide lines as rectangles ----

struct RectList {
  xRectangle rects[kSegmentRects];
  int n = 0;
};

bool AddRect(RectList* list, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return true;
  if (x < -32768 || y < -32768 || x > 32767 || y > 32767 || w > 65535 || h > 65535) return false;
  list->rects[list->n++] = xRectangle{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                                      static_cast<uint16_t>(h)};
  return true;
}

void FlushRects(DrawableRecord* d, GCRecord* gc, RectList* list) {
  if (list->n) gc->ops->PolyFillRect(d, gc, list->n, list->rects);
  list->n = 0;
}

// The rectangle of one horizontal or vertical wide segment, each end moved
// out by half the width when `extend` says so.
void SegmentRect(GCRecord* gc, int64_t x1, int64_t y1, int64_t x2, int64_t y2, bool extendStart, bool extendEnd,
                 int64_t* rx, int64_t* ry, int64_t* rw, int64_t* rh) {
  const int lw = gc->lineWidth;
  const double h = lw / 2.0;
  if (y1 == y2) {
    bool forward = x2 > x1;
    double lo = static_cast<double>(forward ? x1 : x2), hi = static_cast<double>(forward ? x2 : x1);
    bool extLo = forward ? extendStart : extendEnd, extHi = forward ? extendEnd : extendStart;
    int64_t a = extLo ? RoundEdge(lo - h) : static_cast<int64_t>(lo);
    int64_t b = extHi ? RoundEdge(hi + h) : static_cast<int64_t>(hi);
    *rx = a, *rw = b - a, *ry = RoundEdge(static_cast<double>(y1) - h), *rh = lw;
  } else {
    bool forward = y2 > y1;
    double lo = static_cast<double>(forward ? y1 : y2), hi = static_cast<double>(forward ? y2 : y1);
    bool extLo = forward ? extendStart : extendEnd, extHi = forward ? extendEnd : extendStart;
    int64_t a = extLo ? RoundEdge(lo - h) : static_cast<int64_t>(lo);
    int64_t b = extHi ? RoundEdge(hi + h) : static_cast<int64_t>(hi);
    *ry = a, *rh = b - a, *rx = RoundEdge(static_cast<double>(x1) - h), *rw = lw;
  }
}

bool AxisParallel(const DDXPoint& p, const DDXPoint& q) { return (p.x == q.x) != (p.y == q.y); }

// Whether the wide polyline is exactly the union of its segments'
// rectangles: every segment horizontal or vertical, no round caps, and
// joins that are straight continuations or mitred right angles (the miter
// of a right angle is the square the two extended rectangles cover). The
// rectangles of a right-angle join overlap in that square, so only
// functions that may draw a pixel twice take this form then.
bool RectangleShaped(GCRecord* gc, int n, const DDXPoint* p, bool* extend) {
  // A single point has no segment to be a rectangle (its caps are the
  // exact code's).
  if (n < 2) return false;
  bool closed = n > 2 && p[0].x == p[n - 1].x && p[0].y == p[n - 1].y;
  bool overlaps = false;
  for (int i = 0; i + 1 < n; ++i)
    if (!AxisParallel(p[i], p[i + 1])) return false;
  // extend[2i] is the start of segment i, extend[2i + 1] its end.
  for (int i = 0; i < 2 * (n - 1); ++i) extend[i] = false;
  auto join = [&](int before, int after) {  // the end of segment `before` meets the start of `after`
    int dx1 = p[before + 1].x - p[before].x, dy1 = p[before + 1].y - p[before].y;
    int dx2 = p[after + 1].x - p[after].x, dy2 = p[after + 1].y - p[after].y;
    bool sameAxis = (dx1 == 0) == (dx2 == 0);
    if (sameAxis) return (dx1 > 0) == (dx2 > 0) && (dy1 > 0) == (dy2 > 0);  // reversals are not rectangles
    if (gc->joinStyle != JoinMiter) return false;
    extend[2 * before + 1] = extend[2 * after] = true;
    overlaps = true;
    return true;
  };
  for (int i = 0; i + 2 < n; ++i)
    if (!join(i, i + 1)) return false;
  if (closed) {
    if (!join(n - 2, 0)) return false;
  } else {
    if (gc->capStyle == CapRound) return false;
    if (gc->capStyle == CapProjecting) extend[0] = extend[2 * (n - 1) - 1] = true;
  }
  return !overlaps || Idempotent(gc->alu);
}

// Thin dashed lines through ordinal 16 (segments through 19) with solid
// pens of the foreground and background. The on dashes take the colour of
// the GC's own pen: under a plane mask validation may have turned the
// function into another one of another colour (Clear into And with the
// mask's complement). Plane masks that need two passes, and double dashes
// under any plane mask, take the exact tables. The dash records have no
// flag for the last point: for CapNotLast on-off lines the last point is
// marked off, and double dashes with CapNotLast take the span form.
struct LibraryDashPens {
  DCState* dc = nullptr;
  SysCacheNode* fg = nullptr;
  SysCacheNode* bg = nullptr;
  bool notLast = false, onOff = false;

  static bool Takes(GCRecord* gc) {
    SysGCPrivate* priv = sysGCPrivate(gc);
    return priv->fillKind == kFillSolid && gc->lineWidth == 0 && !ComplexClip(gc) &&
           (gc->lineStyle == LineOnOffDash || gc->capStyle != CapNotLast);
  }
  // False when nothing can be drawn.
  bool SetUp(DrawableRecord* d, GCRecord* gc) {
    SysGCPrivate* priv = sysGCPrivate(gc);
    dc = sysDrawTarget(d, gc);
    if (!dc) return false;
    sysSetViewportOrg(dc, d->x, d->y);
    notLast = gc->capStyle == CapNotLast;
    onOff = gc->lineStyle == LineOnOffDash;
    fg = sysPen(PS_SOLID, 0, priv->passColor1);
    if (!onOff) {
      bg = sysPen(PS_SOLID, 0, priv->bgColor);
      if (bg) sysSelectPen(dc, bg);
    }
    if (fg) sysSelectPen(dc, fg);
    sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
    return fg && fg->handle;
  }
  void Draw(ThinDashStep* steps, int count) {
    if (notLast) steps[count].parity = -1;
    BatchDashedPolyline(dc->hdc, reinterpret_cast<const BatchDashStep*>(steps), count, onOff,
                        static_cast<HPEN>(fg->handle), bg ? static_cast<HPEN>(bg->handle) : nullptr);
  }
  ~LibraryDashPens() {
    sysReleaseCacheNode(fg);
    sysReleaseCacheNode(bg);
  }
};

bool LibraryDashes(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  if (!LibraryDashPens::Takes(gc)) return false;
  LibraryDashPens pens;
  if (!pens.SetUp(d, gc)) return true;
  MakeAbsolute(mode, n, points);
  int count = 0;
  ThinDashStep* steps = miComputeThinDashes(n, points, gc->numInDashList, gc->dash, gc->dashOffset, &count);
  if (!steps) return true;
  pens.Draw(steps, count);
  XallocFree(steps);
  return true;
}

// Dashed segments, each dashed afresh from the dash offset as a polyline of
// its own, in one call of ordinal 19 with the pens set up once.
bool LibraryDashedSegments(DrawableRecord* d, GCRecord* gc, int n, const xSegment* segs) {
  if (!LibraryDashPens::Takes(gc)) return false;
  LibraryDashPens pens;
  if (!pens.SetUp(d, gc)) return true;
  BatchDashedSegments(pens.dc->hdc, reinterpret_cast<const BatchSegment*>(segs), n, gc->dash, gc->numInDashList,
                      gc->dashOffset, !pens.notLast, pens.onOff, static_cast<HPEN>(pens.fg->handle),
                      pens.bg ? static_cast<HPEN>(pens.bg->handle) : nullptr);
  return true;
}

// Thin segments through ordinal 3, with the second pass when asked; false
// when the library cannot draw them exactly.
bool LibrarySegments(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs, bool twoPass) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (priv->fillKind != kFillSolid || gc->lineWidth != 0 || gc->lineStyle != LineSolid || ComplexClip(gc))
    return false;
  DCState* dc = PenSetup(d, gc);
  if (!dc) return true;
  BOOL last = gc->capStyle != CapNotLast;
  auto* list = reinterpret_cast<const BatchSegment*>(segs);
  if (twoPass && ItemByItem(gc, priv)) {
    for (int i = 0; i < n; ++i) {
      sysSelectPen(dc, priv->pen);
      BatchSegments(dc->hdc, list + i, 1, last);
      SecondPass(dc, priv, [&] { BatchSegments(dc->hdc, list + i, 1, last); });
    }
    return true;
  }
  BatchSegments(dc->hdc, list, n, last);
  if (twoPass) SecondPass(dc, priv, [&] { BatchSegments(dc->hdc, list, n, last); });
  return true;
}

}  // namespace

// ---- shared with the two-pass operations ----

void sysPolyPointWithBuffer(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points, bool twoPass) {
  PolyPointWith(d, gc, mode, n, points, twoPass ? &gMaskedPointBuffer : &gPointBuffer, twoPass);
}

bool sysLibraryPolyline(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points, bool twoPass) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (priv->fillKind != kFillSolid || gc->lineWidth != 0 || gc->lineStyle != LineSolid || ComplexClip(gc))
    return false;
  // A polyline that crosses itself draws the crossing twice: item by item
  // is the exact code's spans.
  if (twoPass && ItemByItem(gc, priv)) return false;
  MakeAbsolute(mode, n, points);
  DCState* dc = PenSetup(d, gc);
  if (!dc) return true;
  BOOL last = gc->capStyle != CapNotLast;
  auto* list = reinterpret_cast<const POINTS*>(points);
  BatchPolyline(dc->hdc, list, n, last);
  if (twoPass) SecondPass(dc, priv, [&] { BatchPolyline(dc->hdc, list, n, last); });
  return true;
}

bool sysLibrarySegments(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs, bool twoPass) {
  return LibrarySegments(d, gc, n, segs, twoPass);
}

void sysExactLines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  ExactLines(d, gc, mode, n, points);
}

void sysExactDashedLines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  ExactDashedLines(d, gc, mode, n, points);
}

// ---- the drawing-table operations ----

void sysPolyPoint(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points) {
  PolyPointWith(d, gc, mode, n, points, &gPointBuffer, false);
}

void sysPolylines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  if (!sysLibraryPolyline(d, gc, mode, n, points, false)) ExactLines(d, gc, mode, n, points);
}

void sysPolylinesMixed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  if (mode == CoordModePrevious || gc->lineWidth == 0 || n > kMixedRects + 1) {
    sysPolylines(d, gc, mode, n, points);
    return;
  }
  bool extend[2 * kMixedRects];
  if (!RectangleShaped(gc, n, points, extend)) {
    ExactLines(d, gc, CoordModeOrigin, n, points);
    return;
  }
  static RectList list;
  list.n = 0;
  for (int i = 0; i + 1 < n; ++i) {
    int64_t x, y, w, h;
    SegmentRect(gc, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, extend[2 * i], extend[2 * i + 1], &x,
                &y, &w, &h);
    if (!AddRect(&list, x, y, w, h)) {
      list.n = 0;
      ExactLines(d, gc, CoordModeOrigin, n, points);
      return;
    }
  }
  FlushRects(d, gc, &list);
}

void sysPolylinesDashed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  if (!LibraryDashes(d, gc, mode, n, points)) ExactDashedLines(d, gc, mode, n, points);
}

void sysPolylinesDashedSelect(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  // GDI's dotted pen ignores the GC's dash list: on-off dashes take the
  // dash records as the other styles do.
  sysPolylinesDashed(d, gc, mode, n, points);
}

void sysPolySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (priv->fillKind == kFillSolid && gc->lineWidth != 0 && WideLinesCustom()) {
    sysPolySegmentBySegment(d, gc, n, segs);
    return;
  }
  if (!LibrarySegments(d, gc, n, segs, false)) miDrawSegmentsAsLines(d, gc, n, segs);
}

void sysPolySegmentBySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  if (n <= 0) return;
  if (!WideLinesCustom() || gc->lineWidth == 0 || !Idempotent(gc->alu)) {
    miDrawSegmentsAsLines(d, gc, n, segs);
    return;
  }
  static RectList list;
  list.n = 0;
  bool extend = gc->capStyle == CapProjecting;
  for (int i = 0; i < n; ++i) {
    const xSegment& s = segs[i];
    DDXPoint p{s.x1, s.y1}, q{s.x2, s.y2};
    int64_t x, y, w, h;
    bool rect = AxisParallel(p, q) && gc->capStyle != CapRound;
    if (rect) {
      SegmentRect(gc, s.x1, s.y1, s.x2, s.y2, extend, extend, &x, &y, &w, &h);
      if (list.n == kSegmentRects) FlushRects(d, gc, &list);
      rect = AddRect(&list, x, y, w, h);
    }
    if (!rect) {
      FlushRects(d, gc, &list);
      DDXPoint two[2] = {p, q};
      gc->ops->Polylines(d, gc, CoordModeOrigin, 2, two);
    }
  }
  FlushRects(d, gc, &list);
}

void sysPolySegmentFast(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  // Dashed segments restart their dashes one by one: the dash records of
  // each as a polyline of its own.
  if (n <= 0) return;
  if (!LibraryDashedSegments(d, gc, n, segs)) miDrawSegmentsAsLines(d, gc, n, segs);
}
