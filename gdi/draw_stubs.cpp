// STUB: the device's line, point, rectangle-outline, arc and polygon
// operations are built by the drawing work (lines and points, outlines and
// polygons, arcs); each definition here goes when its real one lands.
// Meanwhile lines, points, outlines and polygons are drawn exactly by the
// machine-independent rasterisers through the GC's FillSpans; arcs draw
// nothing.
#include "gdi/draw_stubs.h"

#include "core/os/xalloc.h"
#include "mi/polygons.h"
#include "mi/thin_lines.h"
#include "mi/wide_lines.h"
#include "mi/dashes.h"

namespace {

// Serves the device's line, point, outline and polygon procedures with the machine-independent
// code, while the arc procedures have empty bodies. The line entries share Lines, which picks a
// rasteriser from the GC's line style and width, so the variants do not differ here; the polygon
// entries share Polygon in the same way. Segments and rectangle outlines go straight to their mi
// routine. Points are turned into one-pixel spans here and handed to the GC's FillSpans.
void Polygon(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  if (n < 3) return;
  // Relative points are not rewritten in place here: the result of miAbsolutePoints is used
  // instead, and null from it draws nothing.
  DDXPoint* abs = mode == CoordModePrevious ? miAbsolutePoints(mode, n, points) : points;
  if (!abs) return;
  if (shape == Convex)
    miFillConvexPolygon(d, gc, n, abs);
  else
    miFillComplexPolygon(d, gc, n, abs);
  // In the other mode abs is the caller's own list, which must not be freed here.
  if (abs != points) XallocFree(abs);
}

void Lines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  // Style is tested before width, and width 0 means thin: a dashed line of width 0 goes to
  // miDashedLinesWidthOne, one of width 3 to miDrawWideDashedLines.
  if (gc->lineStyle != LineSolid)
    gc->lineWidth ? miDrawWideDashedLines(d, gc, mode, n, points) : miDashedLinesWidthOne(d, gc, mode, n, points);
  else if (gc->lineWidth)
    miDrawWideLines(d, gc, mode, n, points);
  else
    miDrawClippedThinLine(d, gc, mode, n, points);
}

}  // namespace

void sysPolyPoint(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points) {
  if (n <= 0) return;
  auto* pts = XallocArray<DDXPoint>(static_cast<size_t>(n));
  auto* widths = XallocArray<int>(static_cast<size_t>(n));
  if (pts && widths) {
    int32_t x = 0, y = 0;
    int k = 0;
    for (int i = 0; i < n; ++i) {
      // The sum is kept before the bounds test, so a point outside still moves those after it:
      // (5,5), (-10,0), (7,0) in CoordModePrevious give x 5, -5 and 2, and only the middle one is
      // dropped. The first point is absolute in either mode.
      x = mode == CoordModePrevious && i ? static_cast<int16_t>(x + points[i].x) : points[i].x;
      y = mode == CoordModePrevious && i ? static_cast<int16_t>(y + points[i].y) : points[i].y;
      if (x < 0 || y < 0 || x >= d->width || y >= d->height) continue;
      // The bounds test works in drawable coordinates; the origin is added only for the spans.
      pts[k] = DDXPoint{static_cast<int16_t>(x + d->x), static_cast<int16_t>(y + d->y)};
      widths[k++] = 1;
    }
    if (k) gc->ops->FillSpans(d, gc, k, pts, widths, 0);
  }
  // Reached also when just one of the two allocations succeeded, so that one is released.
  XallocFree(pts);
  XallocFree(widths);
}
void sysPolylines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) { Lines(d, gc, mode, n, points); }
void sysPolylinesDashed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  Lines(d, gc, mode, n, points);
}
void sysPolylinesDashedSelect(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  Lines(d, gc, mode, n, points);
}
void sysPolylinesMixed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  Lines(d, gc, mode, n, points);
}
void sysPolySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) { miDrawSegmentsAsLines(d, gc, n, segs); }
void sysPolySegmentBySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  miDrawSegmentsAsLines(d, gc, n, segs);
}
void sysPolySegmentFast(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  miDrawSegmentsAsLines(d, gc, n, segs);
}
void sysPolyRectangleFast(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  miDrawRectangleOutlines(d, gc, n, rects);
}
void sysPolyRectangleWide(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  miDrawRectangleOutlines(d, gc, n, rects);
}
void sysPolyArcFast(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysPolyArcEllipse(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysPolyArcDashedSelect(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysFillPolygonDispatch(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  Polygon(d, gc, shape, mode, n, points);
}
void sysFillPolygonClipped(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  Polygon(d, gc, shape, mode, n, points);
}
void sysFillPolygonGDI(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  Polygon(d, gc, shape, mode, n, points);
}
void sysPolyFillArcFast(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysPolyFillArcSelect(DrawableRecord*, GCRecord*, int, xArc*) {}
