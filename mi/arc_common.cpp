// Span lists of the arc rasterisers.
#include "mi/arc_common.h"

#include "core/os/xalloc.h"

bool ArcSpanListInit(ArcSpanList* list, int64_t capacity) {
  list->count = 0;
  list->capacity = 0;
  list->points = nullptr;
  list->widths = nullptr;
  if (capacity <= 0) return true;
  if (capacity > (int64_t{1} << 28)) return false;
  list->points = XallocArray<DDXPoint>(static_cast<size_t>(capacity));
  list->widths = XallocArray<int>(static_cast<size_t>(capacity));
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
