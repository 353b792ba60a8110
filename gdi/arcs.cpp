// Arcs through the batch-drawing library and GDI Ellipse, filled arcs
// through the library, and the snapshot cache of filled arcs drawn into a
// window; what GDI cannot draw with the protocol's pixels (wide and dashed
// outlines, tiles and stipples through a pen) goes to the exact code.
#include <cstring>

#include "core/os/xalloc.h"
#include "gdi/arc_cache.h"
#include "mi/arcs.h"
#include "gdi/device.h"
#include "gdi/draw_helpers.h"
#include "mi/thin_arc_trace.h"
#include "platform/batchdraw/batchdraw.h"
#include "platform/win32/windc.h"

using namespace sysdraw;

namespace {

constexpr int kCacheSide = 600;
constexpr int kCacheArcs = 1000;

void ExactArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  if (gc->lineWidth)
    miDrawArcs(d, gc, n, arcs);
  else
    miDrawThinArcs(d, gc, n, arcs);
}

// The pen draws the protocol's thin solid arcs; everything else is exact.
bool PenArcs(GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  return priv->fillKind == kFillSolid && gc->lineWidth == 0 && gc->lineStyle == LineSolid &&
         !(priv->modeWord & kModeComplexClip);
}

DCState* ArcPenSetup(DrawableRecord* d, GCRecord* gc) {
  DCState* dc = PenSetup(d, gc);
  if (dc) sysSelectBrush(dc, nullptr, nullptr, nullptr);
  return dc;
}

bool WholeEllipse(const xArc& a) { return a.angle2 > 23039 || a.angle2 < -23039; }

// The library traces zero-width arcs point for point as the exact code
// does, so the arcs `takes` picks go to ordinal 17 a run at a time, and
// every other arc goes to the exact code alone, in request order. A
// two-pass function that must be applied point by point (a trace may give
// a point twice) is the exact code's.
template <typename Takes>
void TracedArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs, bool twoPass, Takes&& takes) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (!PenArcs(gc) || (twoPass && ItemByItem(gc, priv))) {
    ExactArcs(d, gc, n, arcs);
    return;
  }
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && takes(arcs[j])) ++j;
    if (j > i) {
      // The exact code may have changed the DC state's pen and brush.
      DCState* dc = ArcPenSetup(d, gc);
      if (!dc) return;
      auto* list = reinterpret_cast<const BatchArc*>(arcs + i);
      BatchArcs(dc->hdc, list, j - i);
      if (twoPass) SecondPass(dc, priv, [&] { BatchArcs(dc->hdc, list, j - i); });
    }
    if (j < n) ExactArcs(d, gc, 1, &arcs[j++]);
    i = j;
  }
}

void FastArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs, bool twoPass) {
  TracedArcs(d, gc, n, arcs, twoPass, [](const xArc& a) { return miThinArcTraceTakes(a); });
}

// Whole ellipses through the library, every other arc alone through the
// exact code. (GDI's Ellipse has pixel rules of its own: it would leave
// pixels an exact erase does not reach.)
void EllipseArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs, bool twoPass) {
  // Empty arcs are the exact code's to decide on.
  TracedArcs(d, gc, n, arcs, twoPass, [](const xArc& a) {
    return WholeEllipse(a) && (a.width != 0 || a.height != 0) && miThinArcTraceTakes(a);
  });
}

// Filled arcs through ordinal 18 with the fill brush.
void DirectFill(DrawableRecord* d, GCRecord* gc, DCState* dc, int n, const xArc* arcs) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (priv->fillBrush)
    sysSelectBrush(dc, priv->fillBrush, gc, d);
  else
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
  sysSetViewportOrg(dc, d->x, d->y);
  sysSelectPen(dc, nullptr);
  sysSetRop2(dc, RopTwoTable[priv->fillAlu & 15]);
  BatchFillArcs(dc->hdc, reinterpret_cast<const BatchArc*>(arcs), n, gc->arcMode, RopPatternTable[priv->fillAlu & 15]);
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
}

bool ArcsFitTheCache(int n, const xArc* arcs) {
  if (n < 1 || n > kCacheArcs) return false;
  for (int i = 0; i < n; ++i) {
    const xArc& a = arcs[i];
    if (a.x < 0 || a.x > kCacheSide || a.y < 0 || a.y > kCacheSide || a.x + a.width > kCacheSide ||
        a.y + a.height > kCacheSide)
      return false;
  }
  return true;
}

}  // namespace

void sysPolyArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { FastArcs(d, gc, n, arcs, false); }
void sysPolyArcMaskedFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { FastArcs(d, gc, n, arcs, true); }
void sysPolyArcEllipse(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { EllipseArcs(d, gc, n, arcs, false); }
void sysPolyArcMaskedEllipse(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  EllipseArcs(d, gc, n, arcs, true);
}

// GDI's dotted pen ignores the dash list: dashed arcs are exact.
void sysPolyArcDashedSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { ExactArcs(d, gc, n, arcs); }
void sysPolyArcDashedMaskedSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { ExactArcs(d, gc, n, arcs); }

void sysPolyFillArcSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  if (sysGCPrivate(gc)->fillKind == kFillSolid)
    miFillArcs(d, gc, n, arcs);
  else
    sysPolyFillArcFast(d, gc, n, arcs);
}

void sysPolyFillArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  uint32_t mode = priv->modeWord & kModeBrushMask;
  if (mode == kBrushTiled || mode == kBrushTiledMasked || (priv->modeWord & kModeComplexClip)) {
    miFillArcs(d, gc, n, arcs);
    return;
  }
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  if (mode == kBrushTwo) {
    sysSetViewportOrg(dc, d->x, d->y);
    sysSelectPen(dc, nullptr);
    auto* list = reinterpret_cast<const BatchArc*>(arcs);
    auto passes = [&](const BatchArc* a, int k) {
      if (priv->passBrush1) sysSelectBrush(dc, priv->passBrush1, gc, d);
      sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
      BatchFillArcs(dc->hdc, a, k, gc->arcMode, RopPatternTable[priv->alu & 15]);
      if (priv->passBrush2) sysSelectBrush(dc, priv->passBrush2, gc, d);
      sysSetRop2(dc, RopTwoTable[priv->alu2 & 15]);
      BatchFillArcs(dc->hdc, a, k, gc->arcMode, RopPatternTable[priv->alu2 & 15]);
    };
    if (ItemByItem(gc, priv))
      for (int i = 0; i < n; ++i) passes(list + i, 1);
    else
      passes(list, n);
    sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
    return;
  }
  if (gSysArcCacheOn && dc->host && d->type == DRAWABLE_WINDOW) {
    RECT box;
    bool unusable = d->width > kCacheSide || d->height > kCacheSide || GetClipBox(dc->hdc, &box) != SIMPLEREGION ||
                    !sysHostHasPendingUpdate || sysHostHasPendingUpdate(dc->host);
    if (unusable) {
      sysInvalidateArcCache();
    } else if (sysCreateArcCache()) {
      int slot = sysFindArcCacheSlot(d, gc, n, arcs, priv, dc);
      if (slot >= 0) {
        sysSetViewportOrg(dc, d->x, d->y);
        BitBlt(dc->hdc, 0, 0, kCacheSide, kCacheSide, gArcCache.slots[slot].dc, 0, 0, SRCCOPY);
        sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
        return;
      }
      if (ArcsFitTheCache(n, arcs)) {
        sysDrawAndCacheArcs(d, gc, n, arcs, dc, priv, sysPickArcCacheSlot());
        return;
      }
    }
  }
  DirectFill(d, gc, dc, n, arcs);
}

// ---- the snapshot cache ----

ArcCache gArcCache;
bool gSysArcCacheOn = false;
bool (*sysHostHasPendingUpdate)(HostWindowRecord* host) = nullptr;

bool sysCreateArcCache() {
  if (gArcCache.created) return true;
  HDC screen = GetDC(nullptr);
  for (ArcCacheSlot& s : gArcCache.slots) {
    s.storeCount = 0;
    s.valid = 0;
    s.dc = CreateCompatibleDC(screen);
    s.bitmap = s.dc ? CreateCompatibleBitmap(screen, kCacheSide, kCacheSide) : nullptr;
    s.previous = s.bitmap ? SelectObject(s.dc, s.bitmap) : nullptr;
  }
  if (screen) ReleaseDC(nullptr, screen);
  gArcCache.created = true;
  for (ArcCacheSlot& s : gArcCache.slots)
    if (!s.dc || !s.bitmap) {
      sysFreeArcCache();
      return false;
    }
  return true;
}

void sysFreeArcCache() {
  if (!gArcCache.created) return;
  for (ArcCacheSlot& s : gArcCache.slots) {
    if (s.dc && s.previous) SelectObject(s.dc, s.previous);
    if (s.bitmap) DeleteObject(s.bitmap);
    if (s.dc) DeleteDC(s.dc);
    s = ArcCacheSlot{};
  }
  gArcCache.created = false;
}

void sysInvalidateArcCache() {
  for (ArcCacheSlot& s : gArcCache.slots) s.valid = 0;
}

int sysFindArcCacheSlot(DrawableRecord* d, GCRecord* gc, int n, const xArc* arcs, SysGCPrivate* priv, DCState*) {
  for (int i = 0; i < kArcCacheSlots; ++i) {
    const ArcCacheSlot& s = gArcCache.slots[i];
    if (s.valid != 1 || s.storeCount == 0 || s.count != n || s.x != d->x || s.y != d->y || s.width != d->width ||
        s.height != d->height || s.arcMode != gc->arcMode || s.fg != priv->fgColor || s.bg != priv->bgColor ||
        s.rop != (RopTwoTable[priv->fillAlu & 15] & 0xFF) ||
        std::memcmp(s.arcs, arcs, sizeof(xArc) * static_cast<size_t>(n)) != 0)
      continue;
    return i;
  }
  return -1;
}

int sysPickArcCacheSlot() {
  int best = 0;
  for (int i = 1; i < kArcCacheSlots; ++i)
    if (gArcCache.slots[i].storeCount < gArcCache.slots[best].storeCount) best = i;
  return best;
}

void sysStoreArcCacheSlot(DrawableRecord* d, GCRecord* gc, int n, const xArc* arcs, SysGCPrivate* priv, int slot) {
  ArcCacheSlot& s = gArcCache.slots[slot];
  s.storeCount = static_cast<uint16_t>(s.storeCount + 1);
  s.valid = 1;
  s.count = n;
  std::memcpy(s.arcs, arcs, sizeof(xArc) * static_cast<size_t>(n));
  s.x = d->x;
  s.y = d->y;
  s.width = d->width;
  s.height = d->height;
  s.fg = priv->fgColor;
  s.bg = priv->bgColor;
  s.arcMode = gc->arcMode;
  s.rop = RopTwoTable[priv->fillAlu & 15] & 0xFF;
}

void sysDrawAndCacheArcs(DrawableRecord* d, GCRecord* gc, int n, const xArc* arcs, DCState* dc, SysGCPrivate* priv,
                         int slot) {
  DirectFill(d, gc, dc, n, arcs);
  sysSetViewportOrg(dc, d->x, d->y);
  BitBlt(gArcCache.slots[slot].dc, 0, 0, kCacheSide, kCacheSide, dc->hdc, 0, 0, SRCCOPY);
  sysStoreArcCacheSlot(d, gc, n, arcs, priv, slot);
}
