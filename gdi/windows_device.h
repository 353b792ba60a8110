// Windows on the device side: the window private that records the host
// window showing each X window, the window procedures of the screen that
// paint, copy and bind windows through their host windows, and the visible
// region of a host window (the part no other Windows window covers).
//
// STUB, in part: what the host windows need of the device side of windows;
// cursors, repositioning and resizing with gravity, backing store and
// pattern backgrounds come with the rest of that work.
#pragma once

#include <cstdint>

#include "mi/region.h"
#include "platform/win32/gdi.h"

struct WindowRecord;
struct ScreenRecord;
struct HostWindowRecord;
struct DCState;

// The window private and sysGetWindowHost are the GC code's (gc_validate.h).
bool sysWindowIsFrame(WindowRecord* window);

// Screen slots; the screen's initialisation installs them.
void sysInstallWindowProcs(ScreenRecord* screen);
bool sysCreateWindow(WindowRecord* window);
bool sysDestroyWindow(WindowRecord* window);
bool sysChangeWindowAttributes(WindowRecord* window, uint32_t mask);
void sysPaintWindow(WindowRecord* window, Region* region, int what);
void sysCopyWindow(WindowRecord* window, DDXPoint oldOrigin, Region* oldRegion);

// Fills a region (absolute coordinates) through a host DC state.
void sysFillRegionWithColor(WindowRecord* window, DCState* dc, Region* region, COLORREF color);
void sysFillRegion(WindowRecord* window, DCState* dc, Region* region, HBRUSH brush);
COLORREF sysPixelToColor(ScreenRecord* screen, uint32_t pixel);

// Host visibility.
Region* sysHostVisibleRegion(DCState* dc);
Region* sysHostClipRegion(DCState* dc);
void sysBumpPaintSerial();
uint32_t sysPaintSerial();

// The record the root is shown by (the host layer's root host window).
__attribute__((weak)) HostWindowRecord* HostRootRecord();
