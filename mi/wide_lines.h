// Wide lines: segments as rectangles or four-sided polygons with optional
// projecting ends, miter, bevel and round joins, caps; and the polyline
// drawing operation built from them.
#pragma once

#include <cstdint>

#include "core/os/xalloc.h"
#include "core/os/xproto.h"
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

// Whether sloped segments take their outlines from the table of recent
// ones (on by default); off, every outline is worked out afresh. Either way
// the pixels are the same: tests compare the two.
void miWideLineShapeCache(bool on);

// The Polylines operation of the wide solid tables.
void miDrawWideLines(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points);

// Makes the points of a polyline absolute (CoordModePrevious accumulates in
// 16 bits, as the protocol's coordinates are 16-bit). Returns a new array
// from the server allocator, or null.
DDXPoint* miAbsolutePoints(int mode, int npt, const DDXPoint* points);

// The points of a polyline in absolute coordinates: `points` themselves, or
// for relative ones (CoordModePrevious) a copy that goes with this object.
// get() is null when the copy could not be made.
class AbsolutePolyline {
 public:
  AbsolutePolyline(int mode, int npt, const DDXPoint* points)
      : owned_(mode == CoordModePrevious && npt > 1 ? miAbsolutePoints(mode, npt, points) : nullptr),
        pts_(mode == CoordModePrevious && npt > 1 ? owned_ : points) {}
  ~AbsolutePolyline() { XallocFree(owned_); }
  AbsolutePolyline(const AbsolutePolyline&) = delete;
  AbsolutePolyline& operator=(const AbsolutePolyline&) = delete;
  const DDXPoint* get() const { return pts_; }

 private:
  DDXPoint* owned_;
  const DDXPoint* pts_;
};
