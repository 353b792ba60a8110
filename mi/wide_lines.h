// Wide lines: segments as rectangles or four-sided polygons with optional
// projecting ends, miter, bevel and round joins, caps; and the polyline
// drawing operation built from them.
#pragma once

#include <cstdint>

#include "mi/edge_fill.h"

// One end of a wide segment, filled in by miWideLineSegment and consumed by
// the joins and caps.
struct LineEndFace {
  double xa, ya;   // offset from the end point to one corner of the outline
  int32_t dx, dy;  // the segment's direction seen from this end
  int32_t x, y;    // the end point
  double k;        // xa*dy - ya*dx
};

void miWideLineSegment(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t x1,
                       int32_t y1, int32_t x2, int32_t y2, bool projectStart, bool projectEnd, LineEndFace* leftFace,
                       LineEndFace* rightFace);
// leftFace is the start face of the later segment, rightFace the end face
// of the earlier one.
void miWideLineJoin(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair,
                    const LineEndFace* leftFace, const LineEndFace* rightFace);

// The Polylines operation of the wide solid tables.
void miDrawWideLines(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points);

// Makes the points of a polyline absolute (CoordModePrevious accumulates in
// 16 bits, as the protocol's coordinates are 16-bit). Returns a new array
// from the server allocator, or null.
DDXPoint* miAbsolutePoints(int mode, int npt, const DDXPoint* points);
