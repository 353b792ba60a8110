// DC states: creation on any device context, the setters that call GDI only
// on change, and the selection of brushes, pens and clip regions with their
// cache nodes' reference counts.
#include "gdi/dc_state.h"

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "gdi/device.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/pixmap.h"
#include "core/os/deferred.h"
#include "gdi/device_host.h"

// Keeps a copy of the GDI state of each device context, so that a setter can skip a call that
// would change nothing; this holds only while the context is changed through these functions. The
// DC states form a ring, which serves to find the one of a host and to reach them all when objects
// must be deselected. Selecting a brush, pen or clip node adds kSelectedRef to its count and notes
// the DC state in selectedIn, and deselecting takes both back. A brush or pen that is selected in
// another DC state is first deselected there.
SysHostHooks gSysHostHooks = {};
SysStockObjects gSysStock = {};

namespace {

DCState* gRing = nullptr;
bool gDeselectPending = false;

// The new state goes just before gRing, at the end of a walk: A, B and then C are visited in that
// order.
void RingInsert(DCState* dc) {
  if (!gRing) {
    dc->next = dc->prev = dc;
    gRing = dc;
    return;
  }
  dc->next = gRing;
  dc->prev = gRing->prev;
  gRing->prev->next = dc;
  gRing->prev = dc;
}

void RingRemove(DCState* dc) {
  if (dc->next == dc) {
    gRing = nullptr;
  } else {
    dc->prev->next = dc->next;
    dc->next->prev = dc->prev;
    if (gRing == dc) gRing = dc->next;
  }
  dc->next = dc->prev = nullptr;
}

// Adds scroll offset and screen origin: (0, 40) and (100, 50) give (100, 90). Without a host, or
// for an unset hook, the part is 0.
void HostOffsets(HostWindowRecord* host, int* x, int* y) {
  *x = *y = 0;
  if (!host) return;
  int sx = 0, sy = 0, ox = 0, oy = 0;
  if (gSysHostHooks.scrollOffset) gSysHostHooks.scrollOffset(host, &sx, &sy);
  if (gSysHostHooks.screenOrigin) gSysHostHooks.screenOrigin(host, &ox, &oy);
  *x = sx + ox;
  *y = sy + oy;
}

// Drops the selection bookkeeping of a brush or pen node leaving dc.
void LoseSelection(SysCacheNode* node, DCState* dc) {
  if (!node) return;
  node->refcnt -= kSelectedRef;
  if (node->selectedIn == dc) node->selectedIn = nullptr;
}

// Makes sure a brush node has its GDI brush; false when it cannot be made.
bool EnsureSolidBrush(SysCacheNode* node) {
  // The node keeps its colour when it has no handle, so the brush can be made again here. The
  // reload is counted even when that fails.
  if (node->handle) return true;
  gSysCacheStats[node->type].reloads++;
  node->handle = sysCreateSolidBrushBudget(node->color);
  if (!node->handle) return false;
  return true;
}

bool EnsurePen(SysCacheNode* node) {
  if (node->handle) return true;
  gSysCacheStats[kNodePen].reloads++;
  node->handle = sysCreatePenBudget(node->style, node->width, node->color);
  return node->handle != nullptr;
}

void DeselectDeferred(void*) {
  // Cleared before the work, so that a request made during it can be queued again.
  gDeselectPending = false;
  sysDeselectAllObjects();
}

}  // namespace

void sysEnsureStockObjects() {
  if (gSysStock.monoBitmap) return;
  gSysStock.monoBitmap = CreateBitmap(1, 1, 1, 1, nullptr);
  gSysStock.emptyRgn = CreateRectRgn(0, 0, 0, 0);
  gSysStock.wholeRgn = CreateRectRgn(0, 0, 30000, 30000);
  gSysStock.nullBrush = GetStockObject(NULL_BRUSH);
  gSysStock.nullPen = GetStockObject(NULL_PEN);
}

void sysDeleteGdiObject(HGDIOBJ object) {
  if (object) DeleteObject(object);
}

void sysDeleteClipRegion(HRGN region) {
  if (!region || region == gSysStock.emptyRgn || region == gSysStock.wholeRgn) return;
  // A handle that is deleted while a DC state believes it selected would
  // match a new region that happens to get the same handle.
  if (DCState* dc = gRing) {
    do {
      // SelectClipRgn gives GDI a copy, so the DC itself does not depend on the handle; what has
      // to change is the remembered clipRgn.
      if (dc->clipRgn == region) sysSelectClipRgn(dc, nullptr);
      dc = dc->next;
    } while (dc != gRing);
  }
  DeleteObject(region);
}

DCState* sysFirstDCState() { return gRing; }

// The state does not own hdc: on failure it is left to the caller, and sysFreeDCState does not
// delete it. Every value stored here is also set in GDI, except the viewport origin, which is
// taken to be (0, 0) already.
DCState* sysCreateDCState(HDC hdc, HostWindowRecord* host) {
  if (!hdc) return nullptr;
  sysEnsureStockObjects();
  auto* dc = static_cast<DCState*>(XallocZeroed(1, sizeof(DCState)));
  if (!dc) return nullptr;
  dc->hdc = hdc;
  dc->host = host;
  dc->stockFont = GetStockObject(SYSTEM_FONT);
  dc->rop2 = R2_COPYPEN;
  dc->bkMode = OPAQUE;
  dc->polyFillMode = WINDING;
  dc->textColor = RGB(0, 0, 0);       // COLOR_WINDOWTEXT
  dc->bkColor = RGB(255, 255, 255);   // COLOR_WINDOW
  dc->clipRgn = gSysStock.wholeRgn;
  dc->brushOrgX = dc->brushOrgY = -1;
  SetROP2(hdc, dc->rop2);
  SetBkMode(hdc, dc->bkMode);
  SetPolyFillMode(hdc, dc->polyFillMode);
  SetTextColor(hdc, dc->textColor);
  SetBkColor(hdc, dc->bkColor);
  SelectObject(hdc, gSysStock.nullPen);
  SelectObject(hdc, gSysStock.nullBrush);
  SelectObject(hdc, dc->stockFont);
  SelectClipRgn(hdc, gSysStock.wholeRgn);
  if (gHostPalette.serverPalette) {
    SelectPalette(hdc, gHostPalette.serverPalette, FALSE);
    dc->palette = gHostPalette.serverPalette;
    if (gDeviceHost.realizePaletteOnDC) gDeviceHost.realizePaletteOnDC(hdc, gHostPalette.staticMode ? 1 : 0);
  }
  RingInsert(dc);
  return dc;
}

DCState* sysCreateMemoryDC() {
  sysEnsureStockObjects();
  HDC hdc = CreateCompatibleDC(nullptr);
  if (!hdc) return nullptr;
  // The DC's initial bitmap is what selecting the placeholder gives back.
  HGDIOBJ initial = SelectObject(hdc, gSysStock.monoBitmap);
  if (initial && initial != HGDI_ERROR) SelectObject(hdc, initial);
  DCState* dc = sysCreateDCState(hdc, nullptr);
  if (!dc) {
    DeleteDC(hdc);
    return nullptr;
  }
  dc->initialBitmap = static_cast<HBITMAP>(initial == HGDI_ERROR ? nullptr : initial);
  return dc;
}

DCState* sysCreateHostDCState(HostWindowRecord* host, HDC hdc) { return sysCreateDCState(hdc, host); }

void sysFreeDCState(DCState* dc) {
  if (!dc) return;
  if (dc->gc) {
    SysGCPrivate* priv = sysGCPrivate(dc->gc);
    // The GC may have been bound to another DC state since, and that link must stay.
    if (priv && priv->dcState == dc) priv->dcState = nullptr;
    dc->gc = nullptr;
  }
  // All selections are undone while dc is still valid, or the nodes would keep their selected
  // count and a selectedIn pointing to freed memory.
  if (dc->pixmap) sysSelectPixmap(dc, nullptr);
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  sysSelectPen(dc, nullptr);
  sysSelectGCClip(dc, nullptr);
  SelectClipRgn(dc->hdc, gSysStock.emptyRgn);
  if (gHostPalette.serverPalette && gSysDevice.stockPalette) SelectPalette(dc->hdc, gSysDevice.stockPalette, FALSE);
  sysSelectFont(dc, nullptr, nullptr);
  RingRemove(dc);
  XallocFree(dc);
}

void sysFreeMemoryDC(DCState* dc) {
  if (!dc) return;
  // Read first, because sysFreeDCState frees the structure that holds it.
  HDC hdc = dc->hdc;
  sysFreeDCState(dc);
  DeleteDC(hdc);
}

DCState* sysHostDCState(HostWindowRecord* host) {
  if (host && gRing) {
    DCState* dc = gRing;
    do {
      if (dc->host == host) return dc;
      dc = dc->next;
    } while (dc != gRing);
  }
  // Also the answer for a null host and for a host without a DC state of its own.
  return gSysDevice.defaultDC;
}

void sysChangeRop2(DCState* dc, int rop2) {
  dc->rop2 = rop2;
  SetROP2(dc->hdc, rop2);
}

void sysSetBkMode(DCState* dc, int mode) {
  if (dc->bkMode == mode) return;
  dc->bkMode = mode;
  SetBkMode(dc->hdc, mode);
}

void sysSetBkColor(DCState* dc, COLORREF color) {
  if (dc->bkColor == color) return;
  dc->bkColor = color;
  SetBkColor(dc->hdc, color);
}

void sysSetTextColor(DCState* dc, COLORREF color) {
  if (dc->textColor == color) return;
  dc->textColor = color;
  SetTextColor(dc->hdc, color);
}

void sysSetPolyFillMode(DCState* dc, int mode) {
  if (dc->polyFillMode == mode) return;
  dc->polyFillMode = mode;
  SetPolyFillMode(dc->hdc, mode);
}

void sysDeviceOffset(const DCState* dc, int* dx, int* dy) { HostOffsets(dc->host, dx, dy); }

void sysSetViewportOrg(DCState* dc, int x, int y) {
  if (dc->vpX == x && dc->vpY == y) return;
  dc->vpX = x;
  dc->vpY = y;
  // A host's own offsets are in the window origin the host keeps.
  SetViewportOrgEx(dc->hdc, x, y, nullptr);
}

void sysSetBrushOrg(DCState* dc, int x, int y) {
  dc->brushOrgX = x;
  dc->brushOrgY = y;
  SetBrushOrgEx(dc->hdc, x, y, nullptr);
}

// Returns the region selected before, or null when GDI refuses the new one; clipRgn then still
// names the old one. A null region means the whole area. Regions are compared by handle, not by
// content.
HRGN sysSelectClipRgn(DCState* dc, HRGN region) {
  if (!region) region = gSysStock.wholeRgn;
  HRGN previous = dc->clipRgn;
  if (previous == region) return previous;
  if (SelectClipRgn(dc->hdc, region) == ERROR) return nullptr;
  dc->clipRgn = region;
  return previous;
}

SysCacheNode* sysSelectBrush(DCState* dc, SysCacheNode* brush, GCRecord* gc, DrawableRecord* drawable) {
  SysCacheNode* previous = dc->brush;
  if (!brush) {
    if (!previous) return nullptr;
    SelectObject(dc->hdc, gSysStock.nullBrush);
    LoseSelection(previous, dc);
    dc->brush = nullptr;
    return previous;
  }
  if (brush->type == kNodeSolidBrush) {
    sysSetBkMode(dc, OPAQUE);
    if (previous == brush && brush->handle) return previous;
    if (brush->selectedIn && brush->selectedIn != dc) sysSelectBrush(brush->selectedIn, nullptr, nullptr, nullptr);
    // Must be worked out before EnsureSolidBrush fills in the handle.
    bool wasInactive = brush->inactive || !brush->handle;
    if (EnsureSolidBrush(brush)) {
      SelectObject(dc->hdc, brush->handle);
      if (wasInactive) sysLruUnlink(brush);
      sysLruAppendActive(brush);
    } else {
      // The node is still recorded as selected below. As its handle stays null, the early return
      // above does not apply next time and the brush is tried again.
      SelectObject(dc->hdc, gSysStock.nullBrush);
    }
  } else {
    // A pattern brush: origin at the drawable (and the GC's pattern origin),
    // colours from the brush or the GC.
    int x = 0, y = 0;
    if (drawable) {
      x = drawable->x;
      y = drawable->y;
    }
    int ox, oy;
    HostOffsets(dc->host, &ox, &oy);
    // The origin is in device units: a drawable at x = 120, a host offset of 100 and a pattern
    // origin of 3 give 23.
    x -= ox;
    y -= oy;
    if (gc) {
      x += gc->patOrg.x;
      y += gc->patOrg.y;
    }
    if (brush->fixedText != CLR_INVALID) {
      sysSetTextColor(dc, brush->fixedText);
      sysSetBkColor(dc, brush->fixedBk);
    } else if (gc) {
      SysGCPrivate* priv = sysGCPrivate(gc);
      // The colours look swapped because a monochrome pattern brush paints 1 bits in the
      // background colour and 0 bits in the text colour.
      sysSetBkColor(dc, priv->fillFgColor);
      sysSetTextColor(dc, priv->fillBgColor);
    }
    sysSetBkMode(dc, brush->key == kFillStippled ? TRANSPARENT : OPAQUE);
    bool originChanged = x != dc->brushOrgX || y != dc->brushOrgY;
    if (originChanged) sysSetBrushOrg(dc, x, y);
    if (!originChanged && previous == brush) return previous;
    // GDI applies a new brush origin when a brush is selected, so a brush that stays has to leave
    // the DC and come back.
    if (previous == brush) SelectObject(dc->hdc, gSysStock.nullBrush);
    if (brush->selectedIn && brush->selectedIn != dc) sysSelectBrush(brush->selectedIn, nullptr, nullptr, nullptr);
    // Outside platform 2 the brush must also be unrealized to take up the new origin, which is
    // allowed only while it is not selected.
    if (gSysDevice.platform != 2) UnrealizeObject(brush->handle);
    SelectObject(dc->hdc, brush->handle);
    sysLruUnlink(brush);
    sysLruAppendActive(brush);
    if (previous == brush) return previous;
  }
  // Counts move only when the node changes; reselecting the same node must not add a second
  // kSelectedRef.
  if (previous != brush) {
    LoseSelection(previous, dc);
    brush->refcnt += kSelectedRef;
    brush->selectedIn = dc;
    dc->brush = brush;
  }
  return previous;
}

SysCacheNode* sysSelectPen(DCState* dc, SysCacheNode* pen) {
  SysCacheNode* previous = dc->pen;
  if (!pen) {
    if (!previous) return nullptr;
    SelectObject(dc->hdc, gSysStock.nullPen);
    LoseSelection(previous, dc);
    dc->pen = nullptr;
    return previous;
  }
  // A pen whose handle is gone is made and selected again, though its node is already the current
  // one.
  if (previous == pen && pen->handle) return previous;
  if (pen->selectedIn && pen->selectedIn != dc) sysSelectPen(pen->selectedIn, nullptr);
  bool wasInactive = pen->inactive || !pen->handle;
  if (EnsurePen(pen)) {
    SelectObject(dc->hdc, pen->handle);
    if (wasInactive) sysLruUnlink(pen);
    sysLruAppendActive(pen);
  } else {
    SelectObject(dc->hdc, gSysStock.nullPen);
  }
  if (previous != pen) {
    LoseSelection(previous, dc);
    pen->refcnt += kSelectedRef;
    pen->selectedIn = dc;
    dc->pen = pen;
  }
  return previous;
}

SysCacheNode* sysSelectGCClip(DCState* dc, SysCacheNode* node) {
  SysCacheNode* previous = dc->clipNode;
  if (previous == node) return previous;
  if (previous) {
    previous->refcnt -= kSelectedRef;
    previous->selectedIn = nullptr;
    // A node whose count has run out is not handed back to the caller.
    if (previous->refcnt <= 0) previous = nullptr;
  }
  dc->clipNode = nullptr;
  if (!node) {
    sysSelectClipRgn(dc, nullptr);
    return previous;
  }
  if (node->handle) {
    if (!sysSelectClipRgn(dc, static_cast<HRGN>(node->handle))) sysSelectClipRgn(dc, nullptr);
    sysLruUnlink(node);
    sysLruAppendActive(node);
  } else {
    gSysCacheStats[kNodeRegion].reloads++;
    int limit = sysRegionBoxLimit();
    // Each failure cuts the box limit by a tenth, rounded down, so it shrinks every time and the
    // loop ends: 100, 90, 81 and at last 3, 2, 1.
    for (;;) {
      HRGN rgn = sysMakeNodeRegion(dc, node, limit);
      if (rgn && sysSelectClipRgn(dc, rgn)) break;
      // The retry stops once a single box has been tried: the clip then
      // stays the whole area rather than loop for ever.
      if (limit <= 1) {
        sysSelectClipRgn(dc, nullptr);
        break;
      }
      limit = limit * 9 / 10;
      if (limit < 1) limit = 1;
    }
    sysLruUnlink(node);
    sysLruAppendActive(node);
  }
  // Recorded even when the clip fell back to the whole area, so the same node is not tried again
  // until another selection comes between.
  node->refcnt += kSelectedRef;
  node->selectedIn = dc;
  dc->clipNode = node;
  return previous;
}

void sysDeselectAllObjects() {
  DCState* dc = gRing;
  if (!dc) return;
  do {
    if (dc->pixmap) sysSelectPixmap(dc, nullptr);
    sysSelectPen(dc, nullptr);
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
    sysSelectGCClip(dc, nullptr);
    // What the bound GC had selected is gone from the DC, so its serial number is marked as
    // changed.
    if (dc->gc) dc->gc->serialNumber |= kSerialChanged;
    dc = dc->next;
  } while (dc != gRing);
}

void sysQueueDeselectAll() {
  if (gDeselectPending) return;
  // The flag is set only when the call was really queued; after a refusal the next request tries
  // again.
  if (QueueDeferredCall(0, 0, DeselectDeferred, nullptr)) gDeselectPending = true;
}
