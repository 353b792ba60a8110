// What the exposure and backing-store code asks of the device layer above
// it: the host window that shows a window and what of it the screen shows,
// the backing pixmaps and the colormap installed. The device fills
// gMiDevice when it sets up its screen (gdi/screen_init.cpp); an unset
// field answers as a screen without host windows: no flags, no host
// window, nothing known visible, no pixmap, no capture size, the screen's
// default colormap, and nothing filled.
#pragma once

#include <cstdint>

#include "platform/win32/user.h"

struct PixmapRecord;
struct Region;
struct ScreenRecord;
struct WindowRecord;

// The bits of a window's host flags.
constexpr uint32_t kMiHostCovered = 0x1;  // host windows cover the window
constexpr uint32_t kMiHostFrame = 0x2;    // the window manager's frame

struct MiDeviceHooks {
  // The window's host flags (kMiHostCovered, kMiHostFrame).
  uint32_t (*hostFlags)(WindowRecord* window);
  // The Windows window of the host window showing the window (null: none).
  HWND (*hostHandle)(WindowRecord* window);
  // What of the window's host window no other Windows window covers, with
  // its DC state's clip taken out, in screen coordinates (null: unknown).
  Region* (*hostVisible)(WindowRecord* window);
  // A pixmap of exactly this size and depth for backing store (null: none),
  // and binding one to the device's backing-store DC.
  PixmapRecord* (*backingPixmap)(ScreenRecord* screen, int width, int height, int depth);
  void (*bindBackingPixmap)(PixmapRecord* pixmap);
  // The bytes of one row of a ZPixmap image as the device reads it.
  uint64_t (*zPixmapRowBytes)(int width, int depth);
  // The colormap installed on the screen.
  uint32_t (*installedColormap)(ScreenRecord* screen);
  // Fills the region (screen coordinates) with the colour in the host
  // window that shows the window, where that host window draws through a
  // DC state of its own; nothing otherwise.
  void (*fillHostRegion)(WindowRecord* window, Region* region, uint32_t color);
};
extern MiDeviceHooks gMiDevice;
