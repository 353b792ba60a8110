// Zero-width arcs, traced with integer additions only.
#include "mi/thin_arcs.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/os/xalloc.h"
#include "mi/arc_common.h"
#include "mi/arcs.h"
#include "mi/dashed_arcs.h"
#include "mi/raster_alloc.h"

ArcPoint* miThinArcPoints(const xArc* arc, ArcPoint* points, ArcPoint* limit) {
  ArcPoint* end = miThinArcTrace(arc, points, limit);
  if (!miThinArcMayRepeat(*arc)) return end;
  // Without room for the marks the pixels are drawn as traced.
  auto* marks = static_cast<uint8_t*>(RasterZeroed(static_cast<size_t>(miArcRepeatMarkCount(*arc)), 1));
  if (!marks) return end;
  end = miKeepArcPointsOnce(*arc, marks, points, end);
  XallocFree(marks);
  return end;
}

namespace {

// What one PolyArc request needs for its thin arcs.
struct ThinArcDraw {
  DrawableRecord* drawable;
  GCRecord* gc;
  bool asSpans;
  DDXPoint* ddx;  // room for `room` converted points
  int* widths;
  int64_t room;
};

// Draws the points [from, to): as spans of width 1 (translated) or through
// PolyPoint (drawable-relative). Points beyond 16 bits are dropped.
void DrawPoints(ThinArcDraw* t, const ArcPoint* from, const ArcPoint* to) {
  const int32_t ox = t->asSpans ? ArcOriginX(t->drawable, t->gc) : 0;
  const int32_t oy = t->asSpans ? ArcOriginY(t->drawable, t->gc) : 0;
  // Points off the drawable cannot show: spans are absolute, points relative.
  ArcClipBox box = ArcDrawableBox(t->drawable, t->gc);
  if (!t->asSpans) box = {0, 0, t->drawable->width, t->drawable->height};
  int n = 0;
  for (const ArcPoint* p = from; p < to && n < t->room; ++p) {
    int64_t x = int64_t{p->x} + ox, y = int64_t{p->y} + oy;
    if (x < box.x1 || x >= box.x2 || y < box.y1 || y >= box.y2) continue;
    t->ddx[n].x = static_cast<int16_t>(x);
    t->ddx[n].y = static_cast<int16_t>(y);
    n++;
  }
  if (n == 0) return;
  if (t->asSpans) {
    for (int i = 0; i < n; ++i) t->widths[i] = 1;
    t->gc->ops->FillSpans(t->drawable, t->gc, n, t->ddx, t->widths, 0);
  } else {
    t->gc->ops->PolyPoint(t->drawable, t->gc, CoordModeOrigin, n, t->ddx);
  }
}

void SetForeground(DrawableRecord* d, GCRecord* gc, uint32_t pixel) {
  GCValue v;
  v.val = pixel;
  ChangeGCInternal(gc, GCForeground, &v);
  if (gc->serialNumber != d->serialNumber) ValidateGCIfNeeded(d, gc);
}

}  // namespace

void miDrawThinArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs) {
  if (narcs <= 0 || !arcs) return;
  int64_t maxw = 0;
  for (int i = 0; i < narcs; ++i)
    if (miThinArcTraceTakes(arcs[i])) maxw = std::max(maxw, miThinArcPointBound(&arcs[i]));

  const bool dashed = gc->lineStyle != LineSolid;
  ThinArcDraw t{drawable, gc, dashed || gc->fillStyle != FillSolid, nullptr, nullptr, 0};
  // Points of one arc: solid arcs write up to 4 * maxw; dashed arcs collect
  // them in four quadrant buffers first and deal them out into the same room.
  const int64_t room = 4 * maxw;
  ArcPoint* points = nullptr;
  ArcPoint* quadrants = nullptr;
  ArcDashState ds{};
  if (maxw > 0) {
    t.room = room;
    t.ddx = RasterArray<DDXPoint>(static_cast<size_t>(room));
    points = RasterArray<ArcPoint>(static_cast<size_t>(room));
    if (t.asSpans) t.widths = RasterArray<int>(static_cast<size_t>(room));
    if (dashed) quadrants = RasterArray<ArcPoint>(static_cast<size_t>(room));
    if (!t.ddx || !points || (t.asSpans && !t.widths) || (dashed && !quadrants)) {
      XallocFree(points);
      XallocFree(quadrants);
      XallocFree(t.ddx);
      XallocFree(t.widths);
      return;  // nothing is drawn
    }
  }
  if (dashed) miThinArcDashStateInit(&ds, gc);
  const bool doubleDash = gc->lineStyle == LineDoubleDash;
  const bool switchFg = doubleDash && (gc->fillStyle == FillSolid || gc->fillStyle == FillStippled);

  // Arcs are drawn one at a time in request order: the point arrays hold
  // one arc, and the large ellipses the general code draws keep their place.
  for (int i = 0; i < narcs; ++i) {
    xArc arc = arcs[i];
    ds.notLastArc = i + 1 < narcs;
    if (!miThinArcTraceTakes(arc)) {
      miDrawArcsContinuingDash(drawable, gc, 1, &arc, dashed ? &ds : nullptr);
      ds.laterArc = true;
      continue;
    }
    if (!dashed) {
      ArcPoint* end = miThinArcPoints(&arc, points, points + room);
      DrawPoints(&t, points, end);
      continue;
    }
    ArcPoint* evenOut = points;
    ArcPoint* oddOut = points + room - 1;
    miThinArcDashPoints(gc, &arc, &ds, quadrants, maxw, &evenOut, &oddOut, points, points + room);
    ds.laterArc = true;
    ArcPoint* oddEnd = points + room;
    if (miThinArcMayRepeat(arc)) {
      // Each pixel once, in the colour GXcopy leaves: the odd dashes are
      // drawn last, so a pixel of both is the odd dash's.
      if (auto* marks = static_cast<uint8_t*>(RasterZeroed(static_cast<size_t>(miArcRepeatMarkCount(arc)), 1))) {
        if (doubleDash) oddEnd = miKeepArcPointsOnce(arc, marks, oddOut + 1, oddEnd);
        evenOut = miKeepArcPointsOnce(arc, marks, points, evenOut);
        XallocFree(marks);
      }
    }
    DrawPoints(&t, points, evenOut);
    if (doubleDash && oddOut + 1 < oddEnd) {
      uint32_t fg = gc->fgPixel;
      if (switchFg) SetForeground(drawable, gc, gc->bgPixel);
      DrawPoints(&t, oddOut + 1, oddEnd);
      if (switchFg) SetForeground(drawable, gc, fg);
    }
  }
  XallocFree(points);
  XallocFree(quadrants);
  XallocFree(t.ddx);
  XallocFree(t.widths);
}
