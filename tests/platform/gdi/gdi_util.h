// Small surfaces for the GDI tests: a memory DC with a monochrome or a
// device bitmap, read back as pixels or as a picture of '#' and '.'.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/windc.h"

namespace gditest {

struct Canvas {
  HDC dc = nullptr;
  HBITMAP bm = nullptr;
  HGDIOBJ old = nullptr;
  int w = 0, h = 0;
  bool mono = false;

  Canvas(int width, int height, bool monochrome) : w(width), h(height), mono(monochrome) {
    dc = CreateCompatibleDC(nullptr);
    bm = monochrome ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(dc, w, h);
    if (!monochrome) {
      // A screen-compatible bitmap needs a DC that holds no monochrome bitmap.
      HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
      DeleteObject(bm);
      bm = CreateCompatibleBitmap(screen, w, h);
      DeleteDC(screen);
    }
    old = SelectObject(dc, bm);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Device pixels: 0/1 for monochrome, the COLORREF (or palette index) otherwise.
  std::vector<uint32_t> Pixels() const {
    int bpp = mono ? 1 : GetDeviceCaps(dc, BITSPIXEL);
    int row = ((w * bpp + 15) / 16) * 2;
    std::vector<uint8_t> raw(static_cast<size_t>(row) * h);
    GetBitmapBits(bm, static_cast<LONG>(raw.size()), raw.data());
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t* r = raw.data() + static_cast<size_t>(y) * row;
        uint32_t v;
        if (bpp == 1)
          v = (r[x / 8] >> (7 - x % 8)) & 1;
        else if (bpp == 8)
          v = r[x];
        else
          v = r[4 * x] | (r[4 * x + 1] << 8) | (r[4 * x + 2] << 16) | (static_cast<uint32_t>(r[4 * x + 3]) << 24);
        px[static_cast<size_t>(y) * w + x] = v;
      }
    return px;
  }
  uint32_t At(int x, int y) const { return Pixels()[static_cast<size_t>(y) * w + x]; }
  void SetAll(const std::vector<uint32_t>& px) {
    int bpp = mono ? 1 : GetDeviceCaps(dc, BITSPIXEL);
    int row = ((w * bpp + 15) / 16) * 2;
    std::vector<uint8_t> raw(static_cast<size_t>(row) * h, 0);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t v = px[static_cast<size_t>(y) * w + x];
        uint8_t* r = raw.data() + static_cast<size_t>(y) * row;
        if (bpp == 1) {
          if (v & 1) r[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else if (bpp == 8) {
          r[x] = static_cast<uint8_t>(v);
        } else {
          for (int k = 0; k < 4; k++) r[4 * x + k] = static_cast<uint8_t>(v >> (8 * k));
        }
      }
    SetBitmapBits(bm, static_cast<DWORD>(raw.size()), raw.data());
  }
  // '#' for black (0) and '.' for anything else, one line per row.
  std::string Picture() const {
    std::string s;
    std::vector<uint32_t> px = Pixels();
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) s += px[static_cast<size_t>(y) * w + x] == 0 ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  void Clear(COLORREF c = RGB(255, 255, 255)) {
    HBRUSH b = CreateSolidBrush(c);
    RECT r{0, 0, w, h};
    HGDIOBJ o = SelectObject(dc, b);
    PatBlt(dc, 0, 0, w, h, PATCOPY);
    SelectObject(dc, o);
    DeleteObject(b);
    (void)r;
  }
};

// Joins picture rows given as separate strings.
inline std::string Pic(std::initializer_list<const char*> rows) {
  std::string s;
  for (const char* r : rows) {
    s += r;
    s += '\n';
  }
  return s;
}

}  // namespace gditest
