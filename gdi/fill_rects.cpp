// Filled rectangles and spans through the batch-drawing library: solid
// brushes, two-pass brushes for plane masks, and tiles and stipples through
// the library's tile primitives.
//
// STUB: the duplicate filter of long rectangle lists with its one-entry
// cache, and the enlargement of small patterns before tiling, belong to the
// drawing work; these fills draw the lists as given with the pattern as it
// is.
#include <algorithm>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/pixmap.h"
#include "gdi/rop_tables.h"
#include "mi/region.h"
#include "platform/batchdraw/batchdraw.h"

namespace {

SHORT Clamp16(int64_t v) { return static_cast<SHORT>(std::clamp<int64_t>(v, -32768, 32767)); }
USHORT ClampU16(int64_t v) { return static_cast<USHORT>(std::clamp<int64_t>(v, 0, 65535)); }

// Rectangles as the library takes them, moved by (dx, dy); the caller
// frees the list.
BatchRect* ToBatch(const xRectangle* rects, int n, int dx, int dy) {
  auto* out = XallocArray<BatchRect>(static_cast<size_t>(n > 0 ? n : 1));
  if (!out) return nullptr;
  for (int i = 0; i < n; ++i)
    out[i] = BatchRect{Clamp16(int64_t{rects[i].x} + dx), Clamp16(int64_t{rects[i].y} + dy), rects[i].width,
                       rects[i].height};
  return out;
}

// The tile or stipple of the GC's fill and the DC state it can be read in.
struct Pattern {
  PixmapRecord* pixmap = nullptr;
  DCState* dc = nullptr;
  PixmapRecord* workPrevious = nullptr;
  bool inWork = false;
};

bool PreparePattern(DCState* dc, GCRecord* gc, SysGCPrivate* priv, Pattern* pat, uint32_t* rop) {
  pat->pixmap = priv->fillKind == kFillTiled ? (gc->tileIsPixel ? nullptr : gc->tile.pixmap) : gc->stipple;
  if (!pat->pixmap) return false;
  bool masked = (priv->modeWord & kModeBrushMask) == kBrushTiledMasked;
  SysCacheNode* brush = nullptr;
  switch (priv->fillKind) {
    case kFillTiled:
      if (masked) brush = sysSolidBrush(priv->planeMaskColor);
      *rop = masked ? RopSourceThroughPatternTable[priv->fillAlu & 15] : RopSourceTable[priv->fillAlu & 15];
      if (sysIsMonochromeDisplay()) {
        sysSetTextColor(dc, 0);
        sysSetBkColor(dc, RGB(255, 255, 255));
      }
      break;
    case kFillStippled:
      brush = sysSolidBrush(priv->fillFgColor);
      *rop = RopPatternThroughSourceTable[priv->fillAlu & 15];
      break;
    default:
      if (masked) brush = sysSolidBrush(priv->planeMaskColor);
      *rop = masked ? RopSourceThroughPatternTable[priv->fillAlu & 15] : RopSourceTable[priv->fillAlu & 15];
      break;
  }
  if (brush) {
    sysSelectBrush(dc, brush, gc, nullptr);
    sysReleaseCacheNode(brush);
  }
  if (priv->fillKind == kFillStippled) {
    sysSetTextColor(dc, 0);
    sysSetBkColor(dc, priv->planeMaskColor);
  } else if (priv->fillKind == kFillOpaqueStippled) {
    sysSetTextColor(dc, priv->fillBgColor);
    sysSetBkColor(dc, priv->fillFgColor);
  }
  SysCacheNode* node = sysPixmapNode(pat->pixmap);
  if (node->selectedIn && node->selectedIn != dc) {
    pat->dc = node->selectedIn;
  } else {
    pat->dc = gSysDevice.workDC;
    if (!pat->dc || pat->dc == dc) return false;
    pat->workPrevious = sysSelectPixmap(pat->dc, pat->pixmap);
    pat->inWork = true;
  }
  sysSetViewportOrg(dc, 0, 0);
  return true;
}

void DonePattern(Pattern* pat) {
  if (pat->inWork) sysSelectPixmap(pat->dc, pat->workPrevious);
}

void SelectFillBrush(DCState* dc, SysCacheNode* brush, GCRecord* gc, DrawableRecord* d) {
  if (brush)
    sysSelectBrush(dc, brush, gc, d);
  else
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
}

}  // namespace

DCState* sysDrawTarget(DrawableRecord* d, GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = priv->dcState;
  if (!dc) return nullptr;
  if (d->type == DRAWABLE_PIXMAP && dc->pixmap != reinterpret_cast<PixmapRecord*>(d)) {
    sysSelectPixmap(dc, reinterpret_cast<PixmapRecord*>(d));
    if (dc->pixmap != reinterpret_cast<PixmapRecord*>(d)) return nullptr;
  }
  return dc;
}

void sysPatBltBoxes(DCState* dc, const Box* boxes, int n, uint32_t rop3) {
  if (n <= 0) return;
  if (n == 1) {
    PatBlt(dc->hdc, boxes[0].x1, boxes[0].y1, boxes[0].x2 - boxes[0].x1, boxes[0].y2 - boxes[0].y1, rop3);
    return;
  }
  auto* r = XallocArray<BatchRect>(static_cast<size_t>(n));
  if (!r) return;
  for (int i = 0; i < n; ++i)
    r[i] = BatchRect{Clamp16(boxes[i].x1), Clamp16(boxes[i].y1), ClampU16(boxes[i].x2 - boxes[i].x1),
                     ClampU16(boxes[i].y2 - boxes[i].y1)};
  BatchFillRects(dc->hdc, r, n, rop3);
  XallocFree(r);
}

void sysPolyFillRect(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  if (priv->modeWord & kModeComplexClip) {
    SysCacheNode* saved = priv->clipRgn;
    priv->clipRgn = nullptr;
    sysPolyFillRectNoClip(d, gc, n, rects);
    priv->clipRgn = saved;
    return;
  }
  uint32_t mode = priv->modeWord & kModeBrushMask;
  if (mode == kBrushTiled || mode == kBrushTiledMasked) {
    auto* abs = XallocArray<xRectangle>(static_cast<size_t>(n));
    if (!abs) return;
    for (int i = 0; i < n; ++i)
      abs[i] = xRectangle{Clamp16(int64_t{rects[i].x} + d->x), Clamp16(int64_t{rects[i].y} + d->y), rects[i].width,
                          rects[i].height};
    sysFillTiledRects(dc, gc, abs, n, d);
    XallocFree(abs);
    return;
  }
  BatchRect* r = ToBatch(rects, n, 0, 0);
  if (!r) return;
  sysSetViewportOrg(dc, d->x, d->y);
  if (mode == kBrushTwo) {
    SelectFillBrush(dc, priv->passBrush1, gc, d);
    BatchFillRects(dc->hdc, r, n, RopPatternTable[priv->alu & 15]);
    SelectFillBrush(dc, priv->passBrush2, gc, d);
    BatchFillRects(dc->hdc, r, n, RopPatternTable[priv->alu2 & 15]);
  } else {
    SelectFillBrush(dc, priv->fillBrush, gc, d);
    BatchFillRects(dc->hdc, r, n, RopPatternTable[priv->fillAlu & 15]);
  }
  XallocFree(r);
}

void sysPolyFillRectNoClip(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc || !priv->compositeClip) return;
  Region* r = miRegionFromRectangles(n, rects, CT_UNSORTED);
  if (!r) return;
  miOffsetRegion(r, d->x, d->y);
  Region* clipped = miNewRegion(nullptr, 1);
  if (!clipped) {
    miFreeRegion(r);
    return;
  }
  if (!miIntersect(clipped, r, priv->compositeClip)) LogPrintf("miIntersect Failed in sysPolyFillRectNoClip\n");
  sysSelectGCClip(dc, nullptr);
  int nb = RegionNil(clipped) ? 0 : RegionNumRects(clipped);
  const Box* boxes = RegionRects(clipped);
  uint32_t mode = priv->modeWord & kModeBrushMask;
  if (mode == kBrushTiled || mode == kBrushTiledMasked) {
    auto* list = XallocArray<xRectangle>(static_cast<size_t>(nb > 0 ? nb : 1));
    if (list) {
      for (int i = 0; i < nb; ++i)
        list[i] = xRectangle{Clamp16(boxes[i].x1), Clamp16(boxes[i].y1), ClampU16(boxes[i].x2 - boxes[i].x1),
                             ClampU16(boxes[i].y2 - boxes[i].y1)};
      sysFillTiledRects(dc, gc, list, nb, d);
      XallocFree(list);
    }
  } else {
    sysSetViewportOrg(dc, 0, 0);
    if (mode == kBrushTwo) {
      SelectFillBrush(dc, priv->passBrush1, gc, d);
      sysPatBltBoxes(dc, boxes, nb, RopPatternTable[priv->alu & 15]);
      SelectFillBrush(dc, priv->passBrush2, gc, d);
      sysPatBltBoxes(dc, boxes, nb, RopPatternTable[priv->alu2 & 15]);
    } else {
      SelectFillBrush(dc, priv->fillBrush, gc, d);
      sysPatBltBoxes(dc, boxes, nb, RopPatternTable[priv->fillAlu & 15]);
    }
  }
  miFreeRegion(clipped);
  miFreeRegion(r);
}

void sysFillSpans(DrawableRecord* d, GCRecord* gc, int n, DDXPoint* points, int* widths, int sorted) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  uint32_t mode = priv->modeWord & kModeBrushMask;
  if (mode == kBrushTiled || mode == kBrushTiledMasked) {
    sysFillTiledSpans(dc, gc, n, points, widths, d);
    return;
  }
  sysSetViewportOrg(dc, 0, 0);
  auto* pts = reinterpret_cast<const POINTS*>(points);
  auto* ws = reinterpret_cast<const uint32_t*>(widths);
  if (mode == kBrushTwo) {
    SelectFillBrush(dc, priv->passBrush1, gc, d);
    BatchFillSpans(dc->hdc, pts, n, ws, RopPatternTable[priv->alu & 15], sorted);
    SelectFillBrush(dc, priv->passBrush2, gc, d);
    BatchFillSpans(dc->hdc, pts, n, ws, RopPatternTable[priv->alu2 & 15], sorted);
  } else {
    SelectFillBrush(dc, priv->fillBrush, gc, d);
    BatchFillSpans(dc->hdc, pts, n, ws, RopPatternTable[priv->fillAlu & 15], sorted);
  }
}

void sysFillTiledRects(DCState* dc, GCRecord* gc, xRectangle* rects, int n, DrawableRecord* d) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  int ox = gc->patOrg.x + d->x, oy = gc->patOrg.y + d->y;
  Pattern pat;
  uint32_t rop = 0;
  if (!PreparePattern(dc, gc, priv, &pat, &rop)) return;
  BatchRect* r = ToBatch(rects, n, 0, 0);
  if (r) {
    int pw = pat.pixmap->drawable.width, ph = pat.pixmap->drawable.height;
    BatchTileRects(dc->hdc, pat.dc->hdc, r, n, nullptr, FALSE, ox, oy, pw, ph, pw, ph, rop);
    XallocFree(r);
  }
  DonePattern(&pat);
}

void sysFillTiledSpans(DCState* dc, GCRecord* gc, int n, DDXPoint* points, int* widths, DrawableRecord* d) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  int ox = gc->patOrg.x + d->x, oy = gc->patOrg.y + d->y;
  Pattern pat;
  uint32_t rop = 0;
  if (!PreparePattern(dc, gc, priv, &pat, &rop)) return;
  int pw = pat.pixmap->drawable.width, ph = pat.pixmap->drawable.height;
  BatchTileSpans(dc->hdc, reinterpret_cast<const POINTS*>(points), n, reinterpret_cast<const uint32_t*>(widths),
                 pat.dc->hdc, ox, oy, pw, ph, pw, ph, rop);
  DonePattern(&pat);
}
