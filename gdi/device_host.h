// What the device layer asks of the host application above it: the
// Windows palette through which colormaps are shown, the host's cursor,
// the display's measurement and size, and the host's text encoding. The
// host keeps the palette state below and fills gDeviceHost at start-up
// (InstallHostServices, host/services.h); an unset slot is skipped (a
// colour answers black, a measurement nothing).
#pragma once

#include <cstdint>

#include "platform/config/profile.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

struct Box;
struct HostWindowRecord;
struct PixmapRecord;
struct ScreenRecord;
struct WindowRecord;

// 0 while the 8-bit emulation of a true-colour display is off, else the
// real display's depth in bits; PseudoColorEmulation (core/base/modes.h)
// says the same as a flag.
extern int PaletteEmulationDepth;

struct HostPaletteState {
  HPALETTE serverPalette;  // selected into server windows: the current palette
  HPALETTE firstPalette;
  HPALETTE secondPalette;
  LOGPALETTE* table1;  // static system-palette use
  LOGPALETTE* table2;  // no-static use
  int paletteSize;
  int staticColors;  // the system's reserved colours (NUMCOLORS)
  bool staticMode;   // SYSPAL_STATIC in effect
  bool active;       // the server palette is realised in the foreground
  bool changingSysColors;
  bool colorRamp;  // free entries get the colour ramp
  HDC displayDC;   // realisation when no server window has a DC of its own
};
extern HostPaletteState gHostPalette;

struct DeviceHostHooks {
  // The colour of a system-palette entry (the stock palette's static
  // colours where the device has no palette), and of the server palette's.
  COLORREF (*systemPaletteColor)(int index);
  COLORREF (*serverPaletteColor)(int index);
  void (*realizeForegroundPalette)(HWND window);
  // red, green and blue are 16-bit values of which the high bytes are used.
  void (*storePaletteColor)(int index, uint16_t red, uint16_t green, uint16_t blue, int flags, int animate,
                            int argument);
  UINT (*realizePaletteOnDC)(HDC dc, int staticMode);
  // The host's cursor: set (answers the one before) and the one shown.
  HCURSOR (*setCursor)(HCURSOR cursor);
  HCURSOR (*currentCursor)();
  // Measures the display and makes the palettes, when not done yet.
  void (*detectDisplayClass)(HDC dc);
  // The X screen's size in the host's terms (0 when the profile has none).
  void (*displaySize)(int* width, int* height);
  // The screen's SetCursorPosition.
  bool (*setCursorPosition)(ScreenRecord* screen, int x, int y, bool generate);
  // JIS text to Shift-JIS; the length of the result.
  int (*jisToSjis)(uint8_t* out, const uint8_t* in, int length);
  // The screen is set up: from now on the host's settings apply changed
  // drawing options and the copy batch through these.
  void (*offerSettingsAppliers)(void (*applyDrawingOptions)(const DrawingOptions* options),
                                void (*setCopyBatch)(bool on));
  // The host windows: the record of the main one, which shows the root
  // (null: none), whether one is the active Windows window, and repainting
  // the Windows desktop under boxes of the root.
  HostWindowRecord* (*rootRecord)();
  bool (*isActive)(HostWindowRecord* host);
  void (*repaintDesktop)(const Box* boxes, int count);
  // The desktop look's root background pixmap (null: none).
  PixmapRecord* (*desktopLookPixmap)();
  // Under the 8-bit emulation, selects the window's client colormap into
  // its host window before it is painted.
  void (*selectClientColormap)(WindowRecord* window);
  // The deferred save into backing store of what host windows cover of a
  // window (the argument is the window); queued when it gets backing store.
  void (*saveCoveredParts)(void* window);
};
extern DeviceHostHooks gDeviceHost;

// What the device layer asks of the window manager, which fills it at
// start-up (InstallWmHooks, wm/wm_hooks.cpp); unset, there are no frames.
struct DeviceWmHooks {
  // A managed top-level moved: its frame follows it.
  void (*syncFrameGeometry)(WindowRecord* window);
};
extern DeviceWmHooks gDeviceWm;
