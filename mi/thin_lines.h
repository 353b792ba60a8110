// Zero-width lines drawn pixel-exactly as spans, and the machine-independent
// PolySegment and PolyRectangle operations.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"

// A zero-width polyline through FillSpans (unsorted), clipped to the
// drawable; mode is CoordModeOrigin or CoordModePrevious.
void miDrawClippedThinLine(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points);

// Clips one segment to the box along its own pixel path. Returns 1 when
// something remains, -1 when it lies wholly outside.
int miClipThinSegment(int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax, int32_t* x1, int32_t* y1, int32_t* x2,
                      int32_t* y2, int32_t adx, int32_t ady, bool* pt1Clipped, bool* pt2Clipped, bool yMajor,
                      bool sameSigns, int outcode1, int outcode2);
int miThinOutcode(int32_t x, int32_t y, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax);

// PolySegment as separate two-point polylines through the GC's Polylines.
void miDrawSegmentsAsLines(DrawableRecord* drawable, GCRecord* gc, int nseg, xSegment* segments);
// PolyRectangle as filled rectangles (solid, mitred, wide) or closed
// polylines.
void miDrawRectangleOutlines(DrawableRecord* drawable, GCRecord* gc, int nrect, xRectangle* rects);
