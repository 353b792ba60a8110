// Filled polygons as spans: a fast path for convex outlines and an edge
// table with an active edge list for every other shape, under the GC's fill
// rule. Points are absolute (drawable origin added, CoordModePrevious
// resolved by the caller).
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"

// One non-horizontal side in the edge table.
struct ScanEdge {
  int32_t ymax;  // the last scanline it covers
  int32_t x;     // its x on the current scanline: the smallest integer not left of it
  int32_t d;     // error term
  int32_t m, m1;
  int32_t incr1, incr2;
  int32_t ystart;  // its first scanline
  ScanEdge* next;
  ScanEdge* back;
  ScanEdge* nextWinding;  // where the winding count next changes between inside and outside
  int32_t downward;       // 1 when the side runs downward
};

// The sides of a polygon ordered by first scanline, then by x.
struct ScanEdgeTable {
  int32_t ymax;  // -32767 when empty
  int32_t ymin;  // 32767 when empty
  int32_t count;
  ScanEdge** sorted;
};

// 1, or 0 when the span arrays cannot be had (nothing drawn).
int miFillConvexPolygon(DrawableRecord* drawable, GCRecord* gc, int count, DDXPoint* points);
// The index of the first point with the smallest y.
int miPolygonYRange(const DDXPoint* points, int count, int32_t* ymin, int32_t* ymax);
// 1, or 0 when the edge table cannot be built (nothing drawn).
int miFillComplexPolygon(DrawableRecord* drawable, GCRecord* gc, int count, DDXPoint* points);

// Fills the edge storage (count entries) and the table, whose sorted array
// points into a block the caller frees with XallocFree. 1, or 0 on
// allocation failure.
int miBuildScanEdgeTable(int count, const DDXPoint* points, ScanEdgeTable* table, ScanEdge* activeHead,
                         ScanEdge* edges);
// Merges sides sorted by x into the active list, each in front of the first
// active side whose x is not smaller.
void miMergeActiveEdges(ScanEdge* activeHead, ScanEdge** edges, int n);
// Re-sorts the active list by x; true when anything moved.
bool miResortActiveEdges(ScanEdge* activeHead);
void miLinkWindingEdges(ScanEdge* activeHead);
