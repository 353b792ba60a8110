// Rectangle outlines: thin ones through the batch-drawing library with the
// GC's pen after the duplicate filter, wide mitred ones as filled
// rectangles, everything else by the exact code.
#include "core/os/xalloc.h"
#include "gdi/draw_helpers.h"
#include "gdi/rect_filter.h"
#include "mi/thin_lines.h"
#include "platform/batchdraw/batchdraw.h"

using namespace sysdraw;

namespace {

// A thin outline of zero width or height runs there and back: the exact
// code draws its pixels twice, which only idempotent functions may skip.
bool LibraryOutlines(GCRecord* gc, int n, const xRectangle* rects) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (priv->fillKind != kFillSolid || gc->lineWidth != 0 || gc->lineStyle != LineSolid) return false;
  if (priv->modeWord & kModeComplexClip) return false;
  // A 0 x 0 outline is a closed path of no length: nothing.
  bool idempotent = Idempotent(priv->alu);
  for (int i = 0; i < n; ++i)
    if ((rects[i].width == 0 && rects[i].height == 0) ||
        (!idempotent && (rects[i].width == 0 || rects[i].height == 0)))
      return false;
  return true;
}

void Outlines(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects, bool twoPass) {
  if (n <= 0) return;
  if (!LibraryOutlines(gc, n, rects)) {
    miDrawRectangleOutlines(d, gc, n, rects);
    return;
  }
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = PenSetup(d, gc);
  if (!dc) return;
  if (FilterApplies(n)) n = sysFilterOutlineRects(n, rects, 1, priv->alu);
  if (n <= 0) return;
  auto* list = reinterpret_cast<const BatchRect*>(rects);
  if (twoPass && ItemByItem(gc, priv)) {
    for (int i = 0; i < n; ++i) {
      sysSelectPen(dc, priv->pen);
      BatchRectOutlines(dc->hdc, list + i, 1);
      SecondPass(dc, priv, [&] { BatchRectOutlines(dc->hdc, list + i, 1); });
    }
    return;
  }
  BatchRectOutlines(dc->hdc, list, n);
  if (twoPass) SecondPass(dc, priv, [&] { BatchRectOutlines(dc->hdc, list, n); });
}

}  // namespace

void sysPolyRectangleFast(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  Outlines(d, gc, n, rects, false);
}

void sysPolyRectangleMasked(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  Outlines(d, gc, n, rects, true);
}

void sysPolyRectangleWide(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  if (n <= 0) return;
  const int lw = gc->lineWidth;
  // Square corners are the miter of a right angle; degenerate outlines
  // have no corners and end butt.
  bool rectangles = lw != 0 && gc->joinStyle == JoinMiter;
  for (int i = 0; rectangles && i < n; ++i)
    if (rects[i].width == 0 || rects[i].height == 0) rectangles = false;
  if (!rectangles) {
    miDrawRectangleOutlines(d, gc, n, rects);
    return;
  }
  if (FilterApplies(n)) n = sysFilterOutlineRects(n, rects, 1, sysGCPrivate(gc)->alu);
  if (n <= 0) return;
  auto* out = XallocArray<xRectangle>(4 * static_cast<size_t>(n));
  if (!out) return;
  const double h = lw / 2.0;
  int k = 0;
  auto add = [&](int64_t x, int64_t y, int64_t w, int64_t ht) {
    if (w <= 0 || ht <= 0 || x < -32768 || y < -32768 || x > 32767 || y > 32767) return;
    out[k++] = xRectangle{static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(std::min<int64_t>(w, 65535)),
                          static_cast<uint16_t>(std::min<int64_t>(ht, 65535))};
  };
  for (int i = 0; i < n; ++i) {
    int64_t w = rects[i].width, ht = rects[i].height;
    int64_t x0 = RoundEdge(rects[i].x - h), y0 = RoundEdge(rects[i].y - h);
    if (lw > ht || lw > w) {
      add(x0, y0, w + lw, ht + lw);
    } else {
      add(x0, y0, w + lw, lw);
      add(x0, y0 + lw, lw, ht - lw);
      add(x0, y0 + ht, w + lw, lw);
      add(x0 + w, y0 + lw, lw, ht - lw);
    }
  }
  if (k) gc->ops->PolyFillRect(d, gc, k, out);
  XallocFree(out);
}
