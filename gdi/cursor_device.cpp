// Cursors on the device side (see cursor_device.h).
#include "gdi/cursor_device.h"

#include <algorithm>
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/cursor.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/screen.h"
#include "gdi/device_host.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace {

// Turns a cursor's source and mask bitmaps into a 32 x 32 Windows cursor and keeps the handle in
// the cursor's devPriv slot for the screen. Realizing builds the AND and XOR masks, then gives
// them to CreateCursor on the old path or to MakeColourCursor on the other. Displaying only passes
// on a handle that realizing has stored. gLastSet remembers the handle last sent to the host, so
// that unrealizing can show the arrow instead before destroying it.
struct SysCursorPrivate {
  HCURSOR handle;
};

// Returns a reference, so callers store and clear the slot through it. Without a screen, or with
// an index out of range, slot 0 is used.
SysCursorPrivate*& PrivateOf(CursorRecord* c, ScreenRecord* s) {
  return reinterpret_cast<SysCursorPrivate*&>(c->devPriv[s && s->index >= 0 && s->index < MAXSCREENS ? s->index : 0]);
}

bool BelowVersion4() {
  // Windows NT takes the Windows 4 path whatever its version.
  return gSysDevice.platform != 2 && (GetVersion() & 0xFF) < 4;
}

bool DarkForeground(const CursorRecord* c) { return !(c->foreRed | c->foreGreen | c->foreBlue); }

HCURSOR gLastSet = nullptr;  // the last Windows cursor this file had shown

COLORREF ColourOf(uint16_t r, uint16_t g, uint16_t b) {
  return RGB(static_cast<BYTE>(r >> 8), static_cast<BYTE>(g >> 8), static_cast<BYTE>(b >> 8));
}

HCURSOR ShowCursorHandle(HCURSOR cursor) {
  gLastSet = cursor;
  return gDeviceHost.setCursor ? gDeviceHost.setCursor(cursor) : nullptr;
}

// The colour cursor of the Windows 4 path: the XOR mask drawn in the
// cursor's colours, the transparent pixels blacked out by the AND mask.
HCURSOR MakeColourCursor(const CursorRecord* c, const uint8_t* andMask, const uint8_t* xorMask) {
  const CursorImage* im = c->image;
  HBITMAP andBits = CreateBitmap(kSysCursorSize, kSysCursorSize, 1, 1, andMask);
  HBITMAP xorBits = CreateBitmap(kSysCursorSize, kSysCursorSize, 1, 1, xorMask);
  HDC screenDC = gSysDevice.displayDC ? gSysDevice.displayDC->hdc : nullptr;
  HBITMAP colour = CreateCompatibleBitmap(screenDC, kSysCursorSize, kSysCursorSize);
  HDC dst = CreateCompatibleDC(nullptr);
  HDC src = CreateCompatibleDC(nullptr);
  HCURSOR cursor = nullptr;
  if (andBits && xorBits && colour && dst && src) {
    HGDIOBJ oldDst = SelectObject(dst, colour);
    HGDIOBJ oldSrc = SelectObject(src, xorBits);
    // A blit from monochrome to colour paints 0 bits in the text colour and 1 bits in the
    // background colour. Source pixels have XOR 0 on this path and so get the foreground.
    SetTextColor(dst, ColourOf(c->foreRed, c->foreGreen, c->foreBlue));
    SetBkColor(dst, ColourOf(c->backRed, c->backGreen, c->backBlue));
    BitBlt(dst, 0, 0, kSysCursorSize, kSysCursorSize, src, 0, 0, SRCCOPY);
    SelectObject(src, andBits);
    // Opaque pixels (AND 0) now become white and keep their colour under SRCAND; transparent ones
    // (AND 1) become black, which a cursor needs there to leave the screen unchanged.
    SetTextColor(dst, RGB(255, 255, 255));
    SetBkColor(dst, RGB(0, 0, 0));
    BitBlt(dst, 0, 0, kSysCursorSize, kSysCursorSize, src, 0, 0, SRCAND);
    SelectObject(src, oldSrc);
    SelectObject(dst, oldDst);
    ICONINFO info{};
    info.fIcon = FALSE;
    // A negative hot spot would wrap in the unsigned field, -1 becoming 4294967295.
    info.xHotspot = static_cast<DWORD>(im->xhot < 0 ? 0 : im->xhot);
    info.yHotspot = static_cast<DWORD>(im->yhot < 0 ? 0 : im->yhot);
    info.hbmMask = andBits;
    info.hbmColor = colour;
    cursor = reinterpret_cast<HCURSOR>(CreateIconIndirect(&info));
  }
  if (src) DeleteDC(src);
  if (dst) DeleteDC(dst);
  // CreateIconIndirect copies its bitmaps, so these are deleted on success as well.
  for (HBITMAP b : {andBits, xorBits, colour})
    if (b) DeleteObject(b);
  return cursor;
}

}  // namespace

void sysInstallCursorProcs(ScreenRecord* s) {
  s->QueryBestSize = sysQueryBestSize;
  s->GetCursorLimits = sysGetCursorLimits;
  s->DisplayCursor = sysDisplayCursor;
  s->RealizeCursor = sysRealizeCursor;
  s->UnrealizeCursor = sysUnrealizeCursor;
  s->RecolorCursor = sysRecolorCursor;
}

void sysQueryBestSize(int cls, uint16_t* width, uint16_t* height, ScreenRecord*) {
  switch (cls) {
    case 0:  // cursor
      *width = *height = kSysCursorSize;
      break;
    case 1:  // tile
    case 2:  // stipple
      *width = *height = 8;
      break;
    default:
      break;
  }
}

void sysGetCursorLimits(ScreenRecord* s, CursorRecord*, const Box* allowed, Box* out) {
  // The screen bounds the hot spot, and the allowed box (a confining
  // window) within it.
  Box b{0, 0, s ? s->width : 0, s ? s->height : 0};
  if (allowed) {
    b.x1 = std::max(b.x1, allowed->x1);
    b.y1 = std::max(b.y1, allowed->y1);
    b.x2 = std::min(b.x2, allowed->x2);
    b.y2 = std::min(b.y2, allowed->y2);
    // Disjoint boxes give an empty box, not an inverted one: a screen 1024 wide and an allowed x
    // range of 1100 to 1200 end as x1 = x2 = 1100.
    if (b.x2 < b.x1) b.x2 = b.x1;
    if (b.y2 < b.y1) b.y2 = b.y1;
  }
  *out = b;
}

void sysCursorMasks(const CursorRecord* c, bool sourceAsXor, uint8_t* andMask, uint8_t* xorMask) {
  // Starts fully transparent, which is what remains for a missing image and for pixels beyond a
  // small one.
  std::memset(andMask, 0xFF, kSysCursorMaskBytes);
  std::memset(xorMask, 0, kSysCursorMaskBytes);
  const CursorImage* im = c ? c->image : nullptr;
  if (!im || !im->source || !im->mask) return;
  int w = im->width < kSysCursorSize ? im->width : kSysCursorSize;
  int h = im->height < kSysCursorSize ? im->height : kSysCursorSize;
  uint64_t stride = CursorRowBytes(im->width);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = im->source + stride * static_cast<uint64_t>(y);
    const uint8_t* msk = im->mask + stride * static_cast<uint64_t>(y);
    for (int x = 0; x < w; ++x) {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (!(msk[x >> 3] & bit)) continue;
      // Output rows are 4 bytes whatever the image's stride: pixel (10, 2) is bit 0x20 of byte 2 *
      // 4 + 1 = 9.
      int at = y * (kSysCursorSize / 8) + (x >> 3);
      andMask[at] = static_cast<uint8_t>(andMask[at] & ~bit);
      bool source = src[x >> 3] & bit;
      if (sourceAsXor ? source : !source) xorMask[at] = static_cast<uint8_t>(xorMask[at] | bit);
    }
  }
}

bool sysRealizeCursor(ScreenRecord* s, CursorRecord* c) {
  if (!c || !c->image) return false;
  auto* priv = static_cast<SysCursorPrivate*>(XallocZeroed(1, sizeof(SysCursorPrivate)));
  auto* masks = static_cast<uint8_t*>(Xalloc(2 * kSysCursorMaskBytes));
  if (!priv || !masks) {
    XallocFree(priv);
    XallocFree(masks);
    return false;
  }
  uint8_t* andMask = masks;
  uint8_t* xorMask = masks + kSysCursorMaskBytes;
  bool old = BelowVersion4();
  // The old path has only black and white: with a black foreground source pixels get XOR 0
  // (black), with any other foreground XOR 1 (white). The colour path needs the first form.
  sysCursorMasks(c, old && !DarkForeground(c), andMask, xorMask);
  const CursorImage* im = c->image;
  if (old)
    priv->handle = CreateCursor(nullptr, im->xhot, im->yhot, kSysCursorSize, kSysCursorSize, andMask, xorMask);
  else
    priv->handle = MakeColourCursor(c, andMask, xorMask);
  XallocFree(masks);
  // The slot is overwritten, so an earlier cursor must be unrealized first, as sysRecolorCursor
  // does.
  PrivateOf(c, s) = priv;
  return true;
}

bool sysUnrealizeCursor(ScreenRecord* s, CursorRecord* c) {
  if (!c) return true;
  SysCursorPrivate*& priv = PrivateOf(c, s);
  if (!priv) return true;
  HCURSOR handle = priv->handle;
  if (handle) {
    // A cursor still on the screen is replaced before it goes.
    if ((gDeviceHost.currentCursor && handle == gDeviceHost.currentCursor()) || handle == GetCursor() || handle == gLastSet)
      ShowCursorHandle(LoadCursor(nullptr, IDC_ARROW));
    DestroyCursor(handle);
  }
  XallocFree(priv);
  priv = nullptr;
  return true;
}

bool sysDisplayCursor(ScreenRecord* s, CursorRecord* c) {
  if (!c) return true;
  if (SysCursorPrivate* priv = PrivateOf(c, s); priv && priv->handle) ShowCursorHandle(priv->handle);
  return true;
}

void sysRecolorCursor(ScreenRecord* s, CursorRecord* c, bool displayed) {
  // The colours are part of the Windows cursor, so it is rebuilt. Unrealizing may have put up the
  // arrow, hence the display call afterwards for a cursor that was shown.
  sysUnrealizeCursor(s, c);
  AllocGuardFlag = 1;
  bool ok = sysRealizeCursor(s, c);
  AllocGuardFlag = 0;
  if (ok && displayed) sysDisplayCursor(s, c);
}
