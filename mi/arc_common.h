// Small helpers shared by the arc rasterisers: span lists whose coordinates
// are clipped to what a DDXPoint can hold. The safe conversions from doubles
// are in platform/batchdraw/arc_geometry.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "platform/batchdraw/arc_geometry.h"

// Coordinates a span or point can carry.
constexpr int64_t kArcCoordMin = -32768;
constexpr int64_t kArcCoordMax = 32767;

// A fixed-capacity list of spans for one FillSpans call. Coordinates come in
// as 64-bit values: arcs near the edge of the coordinate space reach past
// 16 bits, and those parts are cut off instead of wrapping round.
struct ArcSpanList {
  DDXPoint* points;
  int* widths;
  int count;
  int capacity;
  // The drawable's box in FillSpans coordinates: nothing outside it can be
  // drawn, so huge arcs cost no more than the part that shows.
  int64_t x1, y1, x2, y2;
};

// The box of a drawable as the GC's FillSpans sees it.
struct ArcClipBox {
  int64_t x1, y1, x2, y2;
};
ArcClipBox ArcDrawableBox(const DrawableRecord* d, const GCRecord* gc);

// Room for `capacity` spans, but no more than perRow for each row of the
// drawable. False when the arrays cannot be allocated (the list is then
// empty and safe to free).
bool ArcSpanListInit(ArcSpanList* list, int64_t capacity, const DrawableRecord* d, const GCRecord* gc, int64_t perRow);
void ArcSpanListFree(ArcSpanList* list);

// Adds the pixels [x, x + width) of row y; the parts outside the drawable
// and spans beyond the capacity are dropped.
inline void ArcSpanListAdd(ArcSpanList* list, int64_t x, int64_t y, int64_t width) {
  if (width <= 0 || y < list->y1 || y >= list->y2 || list->count >= list->capacity) return;
  int64_t x2 = x + width;
  if (x < list->x1) x = list->x1;
  if (x2 > list->x2) x2 = list->x2;
  if (x2 <= x) return;
  DDXPoint& p = list->points[list->count];
  p.x = static_cast<int16_t>(x);
  p.y = static_cast<int16_t>(y);
  list->widths[list->count] = static_cast<int>(x2 - x);
  list->count++;
}

// Hands the list to the GC's FillSpans (when it holds anything).
void ArcSpanListDraw(ArcSpanList* list, DrawableRecord* drawable, GCRecord* gc, int sorted);

// The drawable's origin when the GC asks the rasterisers to translate.
inline int32_t ArcOriginX(const DrawableRecord* d, const GCRecord* gc) { return gc->miTranslate ? d->x : 0; }
inline int32_t ArcOriginY(const DrawableRecord* d, const GCRecord* gc) { return gc->miTranslate ? d->y : 0; }
