// The two-pass forms of points, lines and segments: where validation split
// the raster function in two because of the plane mask, each library call
// is made again with the second pen under the second function.
#include "gdi/draw_helpers.h"
#include "gdi/lines.h"
#include "mi/thin_lines.h"

using namespace sysdraw;

void sysPolyPointMasked(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points) {
  sysPolyPointWithBuffer(d, gc, mode, n, points, true);
}

void sysPolylinesMasked(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  if (!sysLibraryPolyline(d, gc, mode, n, points, true)) sysExactLines(d, gc, mode, n, points);
}

void sysPolySegmentMasked(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (priv->fillKind == kFillSolid && gc->lineWidth != 0 && CategoryMode(kOptWideLines) == kChoiceCustom) {
    sysPolySegmentBySegment(d, gc, n, segs);
    return;
  }
  if (!sysLibrarySegments(d, gc, n, segs, true)) miDrawSegmentsAsLines(d, gc, n, segs);
}

void sysPolySegmentMaskedFast(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  // Dashed: each segment through the dashed Polylines slot.
  miDrawSegmentsAsLines(d, gc, n, segs);
}

void sysPolylinesDashedByWidth(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  sysExactDashedLines(d, gc, mode, n, points);
}

void sysPolylinesDashedMaskedSelect(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  // The dotted pens would ignore the dash list: every style is exact here.
  sysExactDashedLines(d, gc, mode, n, points);
}
