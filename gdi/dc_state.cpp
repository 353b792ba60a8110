// STUB: the host windows' subset of DC states; replaced by the device
// layer's DC states and object caches.
#include "gdi/dc_state.h"

#include "core/os/xalloc.h"

SysStockObjects gSysStock;

namespace {

DCState* gRing = nullptr;

void RingInsert(DCState* dc) {
  if (!gRing) {
    gRing = dc->next = dc->prev = dc;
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

}  // namespace

void sysEnsureStockObjects() {
  if (gSysStock.monoBitmap) return;
  gSysStock.monoBitmap = CreateBitmap(1, 1, 1, 1, nullptr);
  gSysStock.emptyRgn = CreateRectRgn(0, 0, 0, 0);
  gSysStock.wholeRgn = CreateRectRgn(0, 0, 30000, 30000);
  gSysStock.nullBrush = GetStockObject(NULL_BRUSH);
  gSysStock.nullPen = GetStockObject(NULL_PEN);
}

void sysFreeStockObjects() {
  if (gSysStock.monoBitmap) DeleteObject(gSysStock.monoBitmap);
  if (gSysStock.emptyRgn) DeleteObject(gSysStock.emptyRgn);
  if (gSysStock.wholeRgn) DeleteObject(gSysStock.wholeRgn);
  gSysStock = SysStockObjects{};
}

void sysDeleteGdiObject(HGDIOBJ object) {
  if (object) DeleteObject(object);
}

DCState* sysFirstDCState() { return gRing; }

DCState* sysCreateDCState(HDC hdc, HostWindowRecord* host) {
  if (!hdc) return nullptr;
  sysEnsureStockObjects();
  auto* dc = static_cast<DCState*>(XallocZeroed(1, sizeof(DCState)));
  if (!dc) return nullptr;
  dc->hdc = hdc;
  dc->host = host;
  dc->rop2 = R2_COPYPEN;
  dc->bkMode = OPAQUE;
  dc->polyFillMode = WINDING;
  dc->textColor = RGB(0, 0, 0);
  dc->bkColor = RGB(255, 255, 255);
  dc->clipRgn = gSysStock.wholeRgn;
  dc->brushOrgX = dc->brushOrgY = -1;
  SetROP2(hdc, dc->rop2);
  SetBkMode(hdc, dc->bkMode);
  SetPolyFillMode(hdc, dc->polyFillMode);
  SetTextColor(hdc, dc->textColor);
  SetBkColor(hdc, dc->bkColor);
  SelectObject(hdc, gSysStock.nullPen);
  SelectObject(hdc, gSysStock.nullBrush);
  SelectClipRgn(hdc, gSysStock.wholeRgn);
  RingInsert(dc);
  return dc;
}

DCState* sysCreateMemoryDC() {
  sysEnsureStockObjects();
  HDC hdc = CreateCompatibleDC(nullptr);
  if (!hdc) return nullptr;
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
  SelectObject(dc->hdc, gSysStock.nullBrush);
  SelectObject(dc->hdc, gSysStock.nullPen);
  SelectClipRgn(dc->hdc, gSysStock.emptyRgn);
  RingRemove(dc);
  XallocFree(dc);
}

void sysFreeMemoryDC(DCState* dc) {
  if (!dc) return;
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
  return nullptr;
}

void sysSetViewportOrg(DCState* dc, int x, int y) {
  if (dc->vpX == x && dc->vpY == y) return;
  dc->vpX = x;
  dc->vpY = y;
  SetViewportOrgEx(dc->hdc, x, y, nullptr);
}

void sysSetBrushOrg(DCState* dc, int x, int y) {
  dc->brushOrgX = x;
  dc->brushOrgY = y;
  SetBrushOrgEx(dc->hdc, x, y, nullptr);
}

HRGN sysSelectClipRgn(DCState* dc, HRGN region) {
  if (!region) region = gSysStock.wholeRgn;
  HRGN old = dc->clipRgn;
  if (SelectClipRgn(dc->hdc, region) == ERROR) return nullptr;
  dc->clipRgn = region;
  return old;
}
