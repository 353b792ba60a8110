// Filled arcs: the slice set-up of the span rasteriser, and PolyFillArc
// drawing the spans of a request's arcs in few FillSpans calls.
#include "mi/fill_arcs.h"

#include <algorithm>
#include <cmath>

#include "mi/arc_common.h"
#include "mi/arcs.h"

namespace {

// Spans of a whole ellipse and of a slice, at most, and the most a row can
// hold.
int64_t ArcSpanBound(const xArc& a, int64_t* perRow) {
  const bool whole = a.angle2 >= kFullCircle || a.angle2 <= -kFullCircle;
  *perRow = whole ? 2 : 4;
  return *perRow * ((int64_t{a.height} >> 1) + 2);
}

// The spans of one request's arcs, gathered so that FillSpans is called
// once per request (per batch of at most kBatchSpans) rather than per arc;
// spans are drawn in the order the arcs give them, so the result is that of
// drawing the arcs one by one.
constexpr int64_t kBatchSpans = 1 << 15;

struct ArcSpanBatch {
  ArcSpanList list;
  void Span(int64_t x, int64_t y, int64_t w) { ArcSpanListAdd(&list, x, y, w); }
};

}  // namespace

void miFillArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs) {
  if (narcs <= 0 || !arcs) return;
  ArcClipBox box = ArcDrawableBox(drawable, gc);
  const int64_t rows = box.y2 > box.y1 ? box.y2 - box.y1 : 0;
  int64_t total = 0, largest = 0;
  for (int i = 0; i < narcs; ++i) {
    if (!miFillArcDraws(arcs[i])) continue;
    int64_t perRow, n = ArcSpanBound(arcs[i], &perRow);
    if (n > rows * perRow) n = rows * perRow;
    total += n;
    if (n > largest) largest = n;
  }
  if (total == 0) return;
  ArcSpanBatch batch{};
  if (!ArcSpanListInit(&batch.list, std::max(std::min(total, kBatchSpans), largest), drawable, gc, total)) return;
  if (batch.list.capacity == 0) return;
  const int64_t ox = ArcOriginX(drawable, gc), oy = ArcOriginY(drawable, gc);
  for (int i = 0; i < narcs; ++i) {
    const xArc arc = arcs[i];
    if (!miFillArcDraws(arc)) continue;
    int64_t perRow, n = ArcSpanBound(arc, &perRow);
    if (n > rows * perRow) n = rows * perRow;
    if (batch.list.capacity - batch.list.count < n) {
      ArcSpanListDraw(&batch.list, drawable, gc, 0);
      batch.list.count = 0;
    }
    miFillArcSpans(arc, gc->arcMode, ox, oy, batch);
  }
  ArcSpanListDraw(&batch.list, drawable, gc, 0);
  ArcSpanListFree(&batch.list);
}
