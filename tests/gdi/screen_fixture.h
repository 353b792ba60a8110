// A server generation's screen in the test process: the desktop at the
// depth a test asks for, the device layer's screen registered as the start-up
// does it, the server's own client and further clients with resource tables,
// and helpers that draw and read through the screen's slots and GC tables.
#pragma once

#include <cstdint>
#include <vector>

#include "core/os/client.h"
#include "core/protocol/gc.h"
#include "gdi/screen.h"

namespace gditest {

struct ScreenSettings {
  int desktopDepth = 32;     // 32 or 8 (the palette display)
  bool pixel32 = false;      // the 32-bit-pixel option
  int resourceUsage = 2;     // the GDI budget level
  bool paletteEmulation = false;
  int colorMode = 0;         // 1 forces a monochrome display
  int defaultVisualClass = -1;
  unsigned colorOptions = 7;
  int width = 640, height = 480;
};

// Opens a screen; the previous one, if any, is closed first.
ScreenRecord* OpenScreen(const ScreenSettings& settings = {});
void CloseScreen();
ScreenRecord* Screen();

// A client in slot `index` (1..127) with a resource table.
ClientRecord* NewClient(int index);
// Frees its resources (as when it disconnects) and its slot.
void FreeClient(ClientRecord* client);

PixmapRecord* NewPixmap(int width, int height, int depth);
void DestroyPixmap(PixmapRecord* pixmap);
// A GC for the drawable with protocol values in mask order.
GCRecord* NewGC(DrawableRecord* drawable, uint32_t mask = 0, std::vector<uint32_t> values = {});
void FreeGC(GCRecord* gc);
void Change(GCRecord* gc, uint32_t mask, std::vector<uint32_t> values);

// Drawing through the GC's table after validation.
void FillRect(DrawableRecord* d, GCRecord* gc, int x, int y, int w, int h);
void PutImage(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad, int format,
              const std::vector<uint8_t>& bits);
// GetImage through the screen slot.
std::vector<uint8_t> GetImage(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask = ~0u);
// One pixel, read as a 1 x 1 ZPixmap image.
uint32_t PixelAt(DrawableRecord* d, int x, int y);
// Sets every pixel of the drawable with a PutImage of ZPixmap rows.
void SetPixels(DrawableRecord* d, const std::vector<uint32_t>& pixels);
std::vector<uint32_t> Pixels(DrawableRecord* d);

// Runs the deferred calls that come due within a few seconds (the delayed
// palette realisation among them).
void RunDeferredCalls();

// Bytes of a padded row at a depth and format, as the screen announced.
uint64_t ZRowBytes(int width, int depth);
uint64_t BitmapRowBytes(int width);

}  // namespace gditest
