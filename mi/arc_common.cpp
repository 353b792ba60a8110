// Span lists of the arc rasterisers.
#include "mi/arc_common.h"

#include <algorithm>

#include "core/os/xalloc.h"
#include "mi/raster_alloc.h"

// Works out the part of a drawable that spans can reach, sizes and allocates a span list for it,
// and passes the filled list to the GC's FillSpans. The box is also cut to the range a DDXPoint
// can hold, so the 16-bit casts in ArcSpanListAdd, which clips to this box, lose nothing.
ArcClipBox ArcDrawableBox(const DrawableRecord* d, const GCRecord* gc) {
  ArcClipBox b;
  b.x1 = std::max<int64_t>(ArcOriginX(d, gc), kArcCoordMin);
  b.y1 = std::max<int64_t>(ArcOriginY(d, gc), kArcCoordMin);
  b.x2 = std::min<int64_t>(int64_t{ArcOriginX(d, gc)} + d->width, kArcCoordMax + 1);
  b.y2 = std::min<int64_t>(int64_t{ArcOriginY(d, gc)} + d->height, kArcCoordMax + 1);
  return b;
}

bool ArcSpanListInit(ArcSpanList* list, int64_t capacity, const DrawableRecord* d, const GCRecord* gc, int64_t perRow) {
  list->count = 0;
  list->capacity = 0;
  list->points = nullptr;
  list->widths = nullptr;
  ArcClipBox b = ArcDrawableBox(d, gc);
  list->x1 = b.x1;
  list->y1 = b.y1;
  list->x2 = b.x2;
  list->y2 = b.y2;
  // With 2 spans a row, a request for 10000 on a drawable 300 rows high is cut to 600.
  if (b.y2 > b.y1) capacity = std::min(capacity, (b.y2 - b.y1) * perRow);
  // An empty box is no failure: the capacity stays 0, so adding and drawing do nothing.
  if (capacity <= 0 || b.x2 <= b.x1 || b.y2 <= b.y1) return true;
  if (capacity > (int64_t{1} << 28)) return false;
  list->points = RasterArray<DDXPoint>(static_cast<size_t>(capacity));
  list->widths = RasterArray<int>(static_cast<size_t>(capacity));
  if (!list->points || !list->widths) {
    ArcSpanListFree(list);
    return false;
  }
  list->capacity = static_cast<int>(capacity);
  return true;
}

void ArcSpanListFree(ArcSpanList* list) {
  XallocFree(list->points);
  XallocFree(list->widths);
  list->points = nullptr;
  list->widths = nullptr;
  list->count = list->capacity = 0;
}

void ArcSpanListDraw(ArcSpanList* list, DrawableRecord* drawable, GCRecord* gc, int sorted) {
  if (list->count > 0) gc->ops->FillSpans(drawable, gc, list->count, list->points, list->widths, sorted);
}
