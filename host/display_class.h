// The display class measured at start-up, and the Windows palette through
// which X colormaps are shown on palette displays. Which colormap is
// installed, and how its cells become palette entries, is the device
// layer's (gdi/colormap_device.h); this side owns the palettes themselves.
#pragma once

#include <cstdint>

#include "core/base/modes.h"
#include "platform/win32/gdi.h"

struct WindowRecord;
struct DCState;

// 0 while the 8-bit emulation of a true-colour display is off, else the
// real display's depth in bits; PseudoColorEmulation (core/base/modes.h)
// says the same as a flag.
extern int PaletteEmulationDepth;

struct HostPaletteState {
  HPALETTE serverPalette;  // selected into server windows: the current palette
  HPALETTE firstPalette;
  HPALETTE secondPalette;
  LOGPALETTE* table1;      // static system-palette use
  LOGPALETTE* table2;      // no-static use
  int paletteSize;
  int staticColors;        // the system's reserved colours (NUMCOLORS)
  bool staticMode;         // SYSPAL_STATIC in effect
  bool active;             // the server palette is realised in the foreground
  bool changingSysColors;
  bool colorRamp;          // free entries get the colour ramp
  HDC displayDC;           // realisation when no server window has a DC of its own
};
extern HostPaletteState gHostPalette;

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
