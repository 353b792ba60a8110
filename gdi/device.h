// The device layer's screen: initialisation and close, the memory DC states
// it keeps beside the screen record, and the values it reads from the host.
#pragma once

#include <cstdint>

#include "gdi/screen.h"
#include "platform/win32/gdi.h"

struct DCState;
struct HostWindowRecord;

struct SysDevice {
  DCState* defaultDC;  // pixmaps are drawn through it; DIB transfers use its DC
  DCState* workDC;     // pixmap creation, clearing, pattern brushes, images
  DCState* sourceDC;   // the source bitmap of copies and image reads
  DCState* maskDC;     // glyph and mask bitmaps
  DCState* backingDC;  // backing-store pixmaps
  DCState* displayDC;  // the whole display ("DISPLAY")
  DCState* mainHostDC; // the main host window's, set by the host layer
  HPALETTE stockPalette;
  uint32_t lastSaverReset;
  int platform;        // 1 16-bit-based Windows, 2 Windows NT, 3 the Windows 95 family
  bool serverRunning;  // cleared at screen close
  bool descriptionWritten;
  bool multiWindow;
  int dpi;             // 0 until measured; kept for later generations
  ScreenRecord* screen;
  int realWidth, realHeight;
};
extern SysDevice gSysDevice;

void InitOutput(int argc, char** argv);
bool sysScreenInit(int index, ScreenRecord* screen, int argc, char** argv);
bool sysInitScreenRecord(ScreenRecord* screen, int width, int height, int dpiX, int dpiY);
bool sysCreateDefaultColormap(ScreenRecord* screen);
bool sysCloseScreen(int index, ScreenRecord* screen);
void sysPrintServerInfo();
bool sysSetScreenSaverState(ScreenRecord* screen, int mode);
void sysReplaceScreenDC(DCState* dc, HDC newDC);

// Frees what outlives generations (the display and default DC states and
// the shared GDI objects), at host shutdown.
void sysReleaseProcessObjects();

// The display depth the X side sees (8 under the emulation) and the depth
// of the device bitmaps (the real one under the emulation).
int sysDisplayDepth();
int sysBitmapDepth(int depth);
bool sysIsTrueColorDisplay();
bool sysIsMonochromeDisplay();
// The 32-bit-pixel option, as the pixmap formats of this generation have it.
bool sysPixel32();
