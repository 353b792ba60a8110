// Windows on the device side: the window private that records the host
// window showing each X window and whether its background and border can be
// painted with Windows brushes; the screen's window procedures (creation,
// attributes, painting, moving and resizing with gravity, copying contents);
// the visible region of a host window; and the backing-store copies between
// a window and its backing pixmap.
#pragma once

#include <cstdint>

#include "core/protocol/window.h"
#include "core/region/region.h"
#include "platform/win32/gdi.h"

struct WindowRecord;
struct ScreenRecord;
struct PixmapRecord;
struct DrawableRecord;
struct HostWindowRecord;
struct DCState;
struct SysCacheNode;

// In the window private slot the screen reserves.
struct SysWindowPrivate {
  HostWindowRecord* host;
  uint8_t borderPaintable;      // a pixel, or a pixmap that is a pattern brush
  uint8_t backgroundPaintable;  // the same for the background
  uint32_t flags;               // kHostCovered, kHostFrame
};
constexpr uint32_t kHostCovered = 0x1;  // Windows windows cover the window
constexpr uint32_t kHostFrame = 0x2;    // the window manager's frame
extern int gSysWindowPrivateIndex;
// Inline: creating, marking and painting a window each ask for it.
inline SysWindowPrivate* sysWindowPrivate(WindowRecord* w) {
  if (!w || gSysWindowPrivateIndex < 0 || !w->devPrivates) return nullptr;
  return static_cast<SysWindowPrivate*>(w->devPrivates[gSysWindowPrivateIndex]);
}
inline HostWindowRecord* sysGetWindowHost(WindowRecord* w) {
  SysWindowPrivate* p = sysWindowPrivate(w);
  return p ? p->host : nullptr;
}
void sysSetWindowHost(WindowRecord* window, HostWindowRecord* host);
bool sysWindowIsFrame(WindowRecord* window);
// The private's flag word (0 without a private).
uint32_t GetHostObscuredFlags(WindowRecord* window);

// The screen slots of this file.
void sysInstallWindowProcs(ScreenRecord* screen);
bool sysCreateWindow(WindowRecord* window);
bool sysDestroyWindow(WindowRecord* window);
bool sysChangeWindowAttributes(WindowRecord* window, uint32_t mask);
// what: 0 background, 1 border; the region is in screen coordinates.
void sysPaintWindow(WindowRecord* window, Region* region, int what);
void sysRepositionWindow(WindowRecord* window, int x, int y, WindowRecord* sibling, int kind);
void sysResizeWindow(WindowRecord* window, int x, int y, unsigned width, unsigned height, WindowRecord* sibling);
// region: what to copy, in the window's old screen coordinates; it is left
// at the new place (or, outside a move, made what was really copied).
void sysCopyWindow(WindowRecord* window, DDXPoint oldOrigin, Region* region);

// ApplyGravity, where contents or a child go when a window's size changes,
// is the core's (core/protocol/window.h).

// Fills.
void sysPaintBox(WindowRecord* window, Region* region, SysCacheNode* brush, DCState* dc);
void sysFillRegion(DrawableRecord* drawable, DCState* dc, Region* region, SysCacheNode* brush);
void sysFillBoxesWithBrush(DrawableRecord* drawable, DCState* dc, const Box* boxes, int count, SysCacheNode* brush,
                           uint32_t rop3);
void sysFillRegionWithColor(WindowRecord* window, DCState* dc, Region* region, COLORREF color);

// The part of a host window that no other Windows window covers, in screen
// coordinates (a new region, or null); the second with the DC state's clip
// taken out meanwhile.
Region* sysHostVisibleRegion(DCState* dc);
Region* sysHostClipRegion(DCState* dc);
// Windows windows may have moved: cached visible boxes are stale.
void sysBumpPaintSerial();
uint32_t sysPaintSerial();
int sysUpdateHostWindow(HostWindowRecord* host);

// The device's backing-store procedures. To the backing pixmap: the region
// is in pixmap coordinates and the window's bits come from each box moved
// by (dx, dy); to the window: the region is in screen coordinates and the
// pixmap's bits come from each box moved back by (dx, dy).
void sysCopyWindowToBacking(PixmapRecord* pixmap, Region* region, int dx, int dy, WindowRecord* window);
void sysCopyBackingToWindow(PixmapRecord* pixmap, Region* region, int dx, int dy, WindowRecord* window);

// The null entry of operation tables.
int ReturnZero();

// The deferred save of covered parts into backing store, queued by
// CWBackingStore changes; its id.
constexpr uint16_t kSaveObscuredCallId = 0x5107;
