// Windows on the device side (see windows_device.h).
#include "gdi/windows_device.h"

#include <algorithm>
#include <vector>

#include "core/protocol/extension.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "gdi/gc_validate.h"
#include "gdi/screen.h"
#include "host/hostwin.h"
#include "mi/valtree.h"
#include "platform/win32/windc.h"
#include "platform/win32/user.h"

__attribute__((weak)) bool HostSetCursorPosition(ScreenRecord* screen, int x, int y, bool generate);

namespace {

uint32_t gPaintSerial = 1;

SysWindowPrivate* PrivateOf(WindowRecord* w) {
  if (!w || gSysWindowPrivateIndex < 0 || !w->devPrivates) return nullptr;
  return static_cast<SysWindowPrivate*>(w->devPrivates[gSysWindowPrivateIndex]);
}

int Channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t v = (pixel & mask) >> shift;
  int bits = __builtin_popcount(mask);
  if (bits >= 8) return static_cast<int>(v >> (bits - 8));
  return static_cast<int>((v * 255) / ((1u << bits) - 1));
}

// Device units of a host DC: logical (absolute) coordinates less the DC's
// window origin.
POINT WindowOrigin(DCState* dc) {
  POINT o{0, 0};
  GetWindowOrgEx(dc->hdc, &o);
  return o;
}

HRGN GdiRegion(const Region* r, int dx, int dy) {
  int n = RegionNumRects(r);
  const Box* b = RegionRects(r);
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  for (int i = 0; i < n; ++i) {
    HRGN t = CreateRectRgn(b[i].x1 + dx, b[i].y1 + dy, b[i].x2 + dx, b[i].y2 + dy);
    CombineRgn(out, out, t, RGN_OR);
    DeleteObject(t);
  }
  return out;
}

}  // namespace

bool sysWindowIsFrame(WindowRecord* w) {
  SysWindowPrivate* p = PrivateOf(w);
  return p && (p->flags & 0x2);
}

void sysInstallWindowProcs(ScreenRecord* s) {
  s->CreateWindow = sysCreateWindow;
  s->DestroyWindow = sysDestroyWindow;
  s->ChangeWindowAttributes = sysChangeWindowAttributes;
  s->PaintWindowBackground = sysPaintWindow;
  s->PaintWindowBorder = sysPaintWindow;
  s->CopyWindow = sysCopyWindow;
  // Warping the pointer is the host's.
  if (HostSetCursorPosition) s->SetCursorPosition = HostSetCursorPosition;
}

bool sysCreateWindow(WindowRecord* w) {
  SysWindowPrivate* p = PrivateOf(w);
  if (!p) return true;
  p->flags = 0;
  if (!w->parent) {
    p->host = HostRootRecord ? HostRootRecord() : nullptr;
    if (p->host) p->host->xWindow = w;
  } else {
    SysWindowPrivate* pp = PrivateOf(w->parent);
    p->host = pp ? pp->host : nullptr;
  }
  return true;
}

bool sysDestroyWindow(WindowRecord* w) {
  if (!w->parent)
    if (HostWindowRecord* h = HostRootRecord ? HostRootRecord() : nullptr; h && h->xWindow == w) h->xWindow = nullptr;
  return true;
}

bool sysChangeWindowAttributes(WindowRecord*, uint32_t) { return true; }

COLORREF sysPixelToColor(ScreenRecord* s, uint32_t pixel) {
  for (int i = 0; s && i < s->numVisuals; ++i) {
    const VisualRecord& v = s->visuals[i];
    if (v.vid != s->rootVisual) continue;
    if (v.redMask | v.greenMask | v.blueMask)
      return RGB(static_cast<BYTE>(Channel(pixel, v.redMask)), static_cast<BYTE>(Channel(pixel, v.greenMask)),
                 static_cast<BYTE>(Channel(pixel, v.blueMask)));
  }
  return pixel & 0xFFFFFF;
}

void sysFillRegion(WindowRecord*, DCState* dc, Region* region, HBRUSH brush) {
  if (!dc || !region || !brush) return;
  sysSetViewportOrg(dc, 0, 0);
  HRGN old = sysSelectClipRgn(dc, nullptr);
  int n = RegionNumRects(region);
  const Box* b = RegionRects(region);
  for (int i = 0; i < n; ++i) {
    RECT r{b[i].x1, b[i].y1, b[i].x2, b[i].y2};
    FillRect(dc->hdc, &r, brush);
  }
  sysSelectClipRgn(dc, old);
}

void sysFillRegionWithColor(WindowRecord* w, DCState* dc, Region* region, COLORREF color) {
  HBRUSH b = CreateSolidBrush(color);
  sysFillRegion(w, dc, region, b);
  DeleteObject(b);
}

void sysPaintWindow(WindowRecord* w, Region* region, int what) {
  WindowRecord* paintFor = w;
  if (what == 0)
    while (paintFor->parent && BackgroundKind(paintFor) == BackgroundParentRelative) paintFor = paintFor->parent;
  HostWindowRecord* host = sysGetWindowHost(w);
  DCState* dc = host ? host->dcState : nullptr;
  bool solid = what == 0 ? BackgroundKind(paintFor) == BackgroundPixel : (paintFor->flags & winflags::kBorderIsPixel);
  if (!dc || !solid) {
    miPaintWindowArea(w, region, what);
    return;
  }
  uint32_t pixel = what == 0 ? paintFor->background.pixel : paintFor->border.pixel;
  sysFillRegionWithColor(w, dc, region, sysPixelToColor(w->drawable.screen, pixel));
}

void sysCopyWindow(WindowRecord* w, DDXPoint oldOrigin, Region* oldRegion) {
  HostWindowRecord* host = sysGetWindowHost(w);
  DCState* dc = host ? host->dcState : nullptr;
  int dx = oldOrigin.x - w->drawable.x, dy = oldOrigin.y - w->drawable.y;
  miOffsetRegion(oldRegion, -dx, -dy);
  if (!dc) return;
  Region* dst = miNewRegion(nullptr, 1);
  miIntersect(dst, &w->borderClip, oldRegion);
  Region* visible = sysHostClipRegion(dc);
  if (visible) {
    miIntersect(dst, dst, visible);
    miFreeRegion(visible);
  }
  if (miRegionHasArea(dst)) {
    sysSetViewportOrg(dc, 0, 0);
    POINT o = WindowOrigin(dc);
    HRGN clip = GdiRegion(dst, -o.x, -o.y);
    HRGN old = dc->clipRgn;
    SelectClipRgn(dc->hdc, clip);
    const Box& e = dst->extents;
    BitBlt(dc->hdc, e.x1, e.y1, e.x2 - e.x1, e.y2 - e.y1, dc->hdc, e.x1 + dx, e.y1 + dy, SRCCOPY);
    SelectClipRgn(dc->hdc, old);
    DeleteObject(clip);
  }
  miFreeRegion(dst);
}

Region* sysHostVisibleRegion(DCState* dc) {
  HostWindowRecord* h = dc ? dc->host : nullptr;
  if (h && h->visibleBoxSerial == gPaintSerial) return miNewRegion(&h->visibleBox, 1);
  sysSetViewportOrg(dc, 0, 0);
  RECT box;
  int kind = GetClipBox(dc->hdc, &box);
  Box b{box.left, box.top, std::max(box.left, box.right), std::max(box.top, box.bottom)};
  Region* r = miNewRegion(&b, 1);
  if (!h) return r;
  if (kind == SIMPLEREGION) {
    h->visibleBox = b;
    h->visibleBoxSerial = gPaintSerial;
    if (b.x2 - b.x1 == h->clientWidth && b.y2 - b.y1 == h->clientHeight)
      h->extraFlags |= HWR_X_FULLY_VISIBLE;
    else
      h->extraFlags &= ~HWR_X_FULLY_VISIBLE;
    return r;
  }
  h->visibleBoxSerial = 0;
  h->extraFlags &= ~HWR_X_FULLY_VISIBLE;
  POINT o = WindowOrigin(dc);
  for (HWND above = GetWindow(h->window, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    if (!IsWindowVisible(above) || (GetWindowLongPtr(above, GWL_EXSTYLE) & WS_EX_TRANSPARENT)) continue;
    RECT wr;
    GetWindowRect(above, &wr);
    POINT tl{wr.left, wr.top}, br{wr.right, wr.bottom};
    ScreenToClient(h->window, &tl);
    ScreenToClient(h->window, &br);
    Box cut{tl.x + o.x, tl.y + o.y, br.x + o.x, br.y + o.y};
    Region* c = miNewRegion(&cut, 1);
    miRegionSubtract(r, r, c);
    miFreeRegion(c);
  }
  return r;
}

Region* sysHostClipRegion(DCState* dc) {
  if (!dc) return nullptr;
  HRGN old = sysSelectClipRgn(dc, nullptr);
  Region* r = sysHostVisibleRegion(dc);
  sysSelectClipRgn(dc, old);
  return r;
}

void sysBumpPaintSerial() {
  if (++gPaintSerial == 0) gPaintSerial = 1;
}

uint32_t sysPaintSerial() { return gPaintSerial; }
