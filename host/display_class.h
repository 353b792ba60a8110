// The display class measured at start-up, and the Windows palette through
// which X colormaps are shown on palette displays. Which colormap is
// installed, and how its cells become palette entries, is the device
// layer's (gdi/colormap_device.h); this side owns the palettes themselves.
#pragma once

#include <cstdint>

#include "core/base/modes.h"
#include "gdi/device_host.h"
#include "platform/win32/gdi.h"

struct WindowRecord;
struct DCState;

// PaletteEmulationDepth and the palette state (gHostPalette) are kept here
// and read by the device layer: gdi/device_host.h.

// Measures the display (class, planes, colours, the emulation flag).
int DisplayClassOf(HDC dc);
// The class, then the colour tables and palettes; once per process.
void InitDisplayPalette(HDC dc);
// Both at once, when they have not run yet (the host's start-up runs them
// before the first generation; the screen set-up makes sure).
void DetectDisplayClass(HDC dc);
void FreePaletteObjects();

UINT RealizePaletteOnDC(HDC dc, int staticMode);
// The X window procedure repaints windows when the palette comes back.
bool PaletteRepaintModeOn();
// Set around our own SetSysColors, whose WM_SYSCOLORCHANGE is ignored.
bool OwnSysColorChangeInProgress();
void RealizeForegroundPalette(HWND window);
// red, green and blue are 16-bit values of which the high bytes are used.
void StorePaletteColor(int index, uint16_t red, uint16_t green, uint16_t blue, int flags, int animate,
                       int argument);
void DeferredRealizePalette(void* argument);
void DeferredActivatePalette(void* window);
void HostYieldPalette(HWND window);
void HostYieldPaletteForAlt(HWND window);
void SelectClientColormap(WindowRecord* window);
// 1 or 2 for table 1 or 2; 0 for the table of the mode not in effect.
HPALETTE CreateServerPalette(int table);
int CopyPaletteEntries(HPALETTE destination, HPALETTE source, int count);
int HostGetDeviceCaps(DCState* dcState, int index);
BOOL HostUnrealizeObject(HGDIOBJ object);
int HostOffsetRegion(HRGN region, int dx, int dy);
void hostOffsetCachedRegions(int x, int y);

// The colour of a system-palette entry (the stock palette's static colours
// where the device has no palette).
COLORREF HostSystemPaletteColor(int index);
COLORREF HostServerPaletteColor(int index);

// Tests: forget the measurement and the palettes, so that the next
// DetectDisplayClass measures again (after the desktop changed depth).
void ResetDisplayClassForTest();
