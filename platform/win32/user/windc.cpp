// Window DCs, painting and the rectangle fills of USER32.
#include "platform/win32/windc.h"

#include <algorithm>
#include <unordered_map>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

namespace {

// Hands out device contexts for windows, brackets painting, and fills, frames and inverts
// rectangles. It knows windows only through a table of hooks, which supply rectangles, visible and
// update regions and background erasing; until a table is set, a window gets no DC. BeginPaint
// takes the update region through a hook and stores it in the DC, and EndPaint releases the DC or,
// for a window with its own DC, clears that state. The fills share one helper that clips in
// surface coordinates before drawing.
struct Hooks {
  bool set = false;
  WindowSurfaceHooks h{};
};
Hooks& H() {
  static Hooks h;
  return h;
}

// A scratch region handle for the hooks to fill.
struct TempRgn {
  HRGN h = CreateRectRgn(0, 0, 0, 0);
  ~TempRgn() { DeleteObject(h); }
  Rgn& rgn() { return static_cast<Region*>(Lookup(h, ObjType::Region))->rgn; }
};

}  // namespace

bool WindowDcArea(Dc* dc, RECT* area, Rgn* visible) {
  const Hooks& hk = H();
  if (!hk.set || !hk.h.clientRect || !dc->hwnd) return false;
  // A whole-window DC falls back to the client rectangle when there is no window rectangle hook.
  bool ok = dc->wholeWindow && hk.h.windowRect ? hk.h.windowRect(dc->hwnd, area) : hk.h.clientRect(dc->hwnd, area);
  if (!ok) return false;
  // A rectangle with its sides swapped is put in order, so the region set from it below is well
  // formed.
  if (area->left > area->right) std::swap(area->left, area->right);
  if (area->top > area->bottom) std::swap(area->top, area->bottom);
  if (hk.h.visibleRegion) {
    TempRgn t;
    if (hk.h.visibleRegion(dc->hwnd, t.h)) {
      *visible = t.rgn();
      return true;
    }
  }
  // Without an answer from the visible region hook, the whole area counts as visible.
  RgnSetRect(*visible, area->left, area->top, area->right, area->bottom);
  return true;
}

}  // namespace xtgdi

using namespace xtgdi;

void SetWindowSurfaceHooks(const WindowSurfaceHooks* hooks) {
  Hooks& hk = H();
  hk.set = hooks != nullptr;
  hk.h = hooks ? *hooks : WindowSurfaceHooks{};
  NotifyWindowSurfacesChanged();
}

void NotifyWindowSurfacesChanged() {
  EnsureInit();
  ClipSerial()++;
}

namespace {

std::unordered_map<HWND, HDC>& OwnDcs() {
  static std::unordered_map<HWND, HDC> m;
  return m;
}

bool IsOwnDc(HWND hwnd, HDC h) {
  auto it = OwnDcs().find(hwnd);
  return it != OwnDcs().end() && it->second == h;
}

HDC WindowDc(HWND hwnd, bool whole) {
  EnsureInit();
  if (!hwnd) return static_cast<HDC>(NewDc(DcKind::Display)->handle);
  const Hooks& hk = H();
  RECT r;
  if (!hk.set || !hk.h.clientRect || !hk.h.clientRect(hwnd, &r)) return nullptr;
  // A whole-window DC is never the window's own one, which covers the client area only.
  bool own = !whole && hk.h.ownDC && hk.h.ownDC(hwnd);
  if (own) {
    auto it = OwnDcs().find(hwnd);
    // The remembered handle is used only while it still names a live DC; otherwise a new one takes
    // its place in the map.
    if (it != OwnDcs().end() && GetDcRec(it->second)) return it->second;
  }
  Dc* dc = NewDc(DcKind::Window);
  dc->hwnd = hwnd;
  dc->wholeWindow = whole;
  if (own) OwnDcs()[hwnd] = static_cast<HDC>(dc->handle);
  return static_cast<HDC>(dc->handle);
}

}  // namespace

void FreeWindowOwnDC(HWND hwnd) {
  auto it = OwnDcs().find(hwnd);
  if (it == OwnDcs().end()) return;
  if (Dc* dc = GetDcRec(it->second)) FreeDc(dc);
  OwnDcs().erase(it);
}

HDC GetDC(HWND hwnd) { return WindowDc(hwnd, false); }
HDC GetWindowDC(HWND hwnd) { return WindowDc(hwnd, true); }

int ReleaseDC(HWND hwnd, HDC h) {
  Dc* dc = GetDcRec(h);
  if (!dc || dc->kind == DcKind::Memory) return 0;
  if (dc->kind == DcKind::Window && dc->hwnd != hwnd) return 0;
  // Reports success without freeing, so the DC lives on until FreeWindowOwnDC.
  if (dc->kind == DcKind::Window && IsOwnDc(hwnd, h)) return 1;  // kept for the window's life
  FreeDc(dc);
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!ps || !hwnd) return nullptr;
  HDC h = GetDC(hwnd);
  Dc* dc = GetDcRec(h);
  if (!dc) return nullptr;
  const Hooks& hk = H();
  BOOL erase = FALSE;
  dc->paintDc = true;
  if (hk.h.takeUpdateRegion) {
    TempRgn t;
    // The hook fills the scratch handle, and the region is copied out before the handle is deleted
    // at the end of the block.
    if (hk.h.takeUpdateRegion(hwnd, t.h, &erase)) dc->paintRgn = t.rgn();
  } else {
    // No update regions are kept: the whole client area is to be painted.
    RECT r{0, 0, 0, 0};
    hk.h.clientRect(hwnd, &r);
    RgnSetRect(dc->paintRgn, r.left, r.top, r.right, r.bottom);
  }
  // The paint region has just changed, so this has to come before the clip is asked for again.
  DcInvalidate(dc);
  *ps = PAINTSTRUCT{};
  ps->hdc = h;
  const Rgn& clip = DcClip(dc);
  Rgn inClient = dc->paintRgn;
  RECT area{0, 0, 0, 0};
  Rgn vis;
  if (WindowDcArea(dc, &area, &vis)) {
    Rgn a;
    RgnSetRect(a, area.left, area.top, area.right, area.bottom);
    RgnCombine(inClient, inClient, a, RgnOp::And);
  }
  (void)clip;
  if (!inClient.rects.empty()) {
    const RECT& e = inClient.extents;
    // The region and area share one coordinate system; subtracting the area's corner makes the
    // result relative to the window. With the area at (200,150), extents of (210,160) to (260,200)
    // give (10,10) to (60,50).
    ps->rcPaint = RECT{e.left - area.left, e.top - area.top, e.right - area.left, e.bottom - area.top};
  }
  ps->fErase = erase;
  // Erasing comes after the paint region is in place, and fErase stays set only if the hook did
  // not do the erasing.
  if (erase && hk.h.eraseBackground && hk.h.eraseBackground(hwnd, h)) ps->fErase = FALSE;
  return h;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  Dc* dc = GetDcRec(ps->hdc);
  if (!dc || !dc->paintDc) return FALSE;
  // The window's own DC is kept, so its paint state must be cleared here; any other DC is
  // released.
  if (IsOwnDc(hwnd, ps->hdc)) {
    dc->paintDc = false;
    RgnSetEmpty(dc->paintRgn);
    DcInvalidate(dc);
    return TRUE;
  }
  return ReleaseDC(hwnd, ps->hdc) == 1;
}

namespace {

bool FillBox(HDC h, int64_t l, int64_t t, int64_t r, int64_t b, HBRUSH brush, uint8_t rop) {
  Dc* dc = GetDcRec(h);
  Brush* br = brush ? static_cast<Brush*>(Lookup(brush, ObjType::Brush)) : nullptr;
  if (!dc || (RopUsesPattern(rop) && !br)) return false;
  const Rgn& clip = DcClip(dc);
  Surface* s = DcSurface(dc);
  int64_t x1 = LogToSurfX(dc, l), y1 = LogToSurfY(dc, t), x2 = LogToSurfX(dc, r), y2 = LogToSurfY(dc, b);
  const RECT& e = clip.extents;
  // Cut to the clip's extents while still 64 bits wide, so the narrowing to int further down
  // cannot overflow.
  x1 = std::max<int64_t>(x1, e.left), y1 = std::max<int64_t>(y1, e.top);
  x2 = std::min<int64_t>(x2, e.right), y2 = std::min<int64_t>(y2, e.bottom);
  // Nothing visible to draw still counts as success, as does a brush that realizes to no pattern.
  if (x1 >= x2 || y1 >= y2) return true;
  Pattern p;
  if (br) RealizeBrush(dc, *s, br, p);
  if (RopUsesPattern(rop) && p.none) return true;
  PaintRect(*s, clip, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2), rop, p,
            nullptr);
  return true;
}

}  // namespace

int FillRect(HDC h, const RECT* rc, HBRUSH brush) {
  if (!rc) return 0;
  return FillBox(h, rc->left, rc->top, rc->right, rc->bottom, brush, 0xF0) ? 1 : 0;
}

int FrameRect(HDC h, const RECT* rc, HBRUSH brush) {
  if (!rc) return 0;
  int64_t l = rc->left, t = rc->top, r = rc->right, b = rc->bottom;
  if (r <= l || b <= t) return 1;
  // Four strips that do not overlap; the top and bottom rows take the corners. For (0,0) to (10,5)
  // they are row 0, row 4, and columns 0 and 9 over rows 1 to 3. The height and width tests stop a
  // thin rectangle from drawing a strip twice.
  bool ok = FillBox(h, l, t, r, t + 1, brush, 0xF0);
  if (b - t > 1) ok = ok && FillBox(h, l, b - 1, r, b, brush, 0xF0);
  if (b - t > 2) {
    ok = ok && FillBox(h, l, t + 1, l + 1, b - 1, brush, 0xF0);
    if (r - l > 1) ok = ok && FillBox(h, r - 1, t + 1, r, b - 1, brush, 0xF0);
  }
  return ok ? 1 : 0;
}

BOOL InvertRect(HDC h, const RECT* rc) {
  if (!rc) return FALSE;
  // No brush is given, which FillBox accepts only for a raster operation that uses no pattern.
  return FillBox(h, rc->left, rc->top, rc->right, rc->bottom, nullptr, 0x55);
}
