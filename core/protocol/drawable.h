// The header shared by windows and pixmaps, and the pixmap record.
#pragma once

#include <cstdint>

struct ScreenRecord;

enum : uint8_t {
  DRAWABLE_WINDOW = 0,
  DRAWABLE_PIXMAP = 1,
  UNDRAWABLE_WINDOW = 2,  // InputOnly: never drawn into
};

enum : uint8_t { InputOutput = 1, InputOnly = 2 };

struct DrawableRecord {
  uint8_t type;
  uint8_t cls;  // window class; 0 in pixmaps
  uint8_t depth;
  uint8_t bitsPerPixel;
  uint32_t id;
  int16_t x, y;  // windows: absolute position of the inside top-left corner
  uint16_t width, height;
  ScreenRecord* screen;
  uint32_t serialNumber;
};

struct PixmapRecord {
  DrawableRecord drawable;
  int32_t refcnt;
  // Owned by the device layer: its bitmap record, and for pixmaps that
  // describe memory of their own, the bits and the bytes per row.
  void* devPrivate;
  int32_t devKind;
};

// Serial numbers come from one counter for windows and pixmaps; a changed
// serial makes every GC revalidate before it draws.
uint32_t NextSerialNumber();
