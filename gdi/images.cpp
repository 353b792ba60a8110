// Images and pixmap bits: ZPixmap and XYPixmap rows to and from Windows
// bitmaps, the GetImage screen procedure, the 24- and 32-bit pixel
// conversions, DIB headers and colour tables, and the coarsening of a
// bitmap for region building.
//
// A deep pixel is its COLORREF (red in bits 0-7, blue in bits 16-23); Z
// images carry it most significant byte first, so a 24-bit Z row has the
// byte order of a 24-bit DIB (blue, green, red). XY planes are the bits of
// that same pixel value, plane 23 first.
#include "gdi/images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/base/host_services.h"
#include "core/base/modes.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/window.h"
#include "gdi/colormap_device.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/gc_validate.h"
#include "gdi/pixmap.h"
#include "gdi/rop_tables.h"
#include "gdi/host_window.h"

namespace {

uint64_t BitmapPlaneRow(int width) { return ((static_cast<uint64_t>(width) + 15) / 16) * 2; }

// The DC of DIB transfers with the placeholder selected for the duration,
// so that the bitmap being transferred is selected nowhere.
struct DibDC {
  HDC dc = nullptr;
  HGDIOBJ saved = nullptr;
  DibDC() {
    if (!gSysDevice.defaultDC) return;
    dc = gSysDevice.defaultDC->hdc;
    saved = SelectObject(dc, gSysStock.monoBitmap);
    if (saved == HGDI_ERROR) saved = nullptr;
  }
  ~DibDC() {
    if (dc && saved) SelectObject(dc, saved);
  }
};

int NearestCell(const PaletteCell* cells, COLORREF c) {
  int best = 0;
  int64_t bestDist = -1;
  for (int i = 0; i < 256; ++i) {
    uint32_t s = cells[i].state;
    if (s & kCellFree) continue;
    if (s >= 0x01000000) continue;
    int dr = GetRValue(c) - GetRValue(s), dg = GetGValue(c) - GetGValue(s), db = GetBValue(c) - GetBValue(s);
    auto d = static_cast<int64_t>(std::sqrt(static_cast<double>(dr * dr + dg * dg + db * db)));
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

uint64_t sysDibRowBytes(int width, int bits) { return ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4; }

uint64_t sysZPixmapRowBytes(int width, int depth) {
  if (depth > 1 && sysPixel32()) return 3 * static_cast<uint64_t>(width) + (width & 3);
  return PaddedBytesForDepth(static_cast<uint64_t>(width), depth);
}

uint64_t sysImageBytes(int width, int height, int depth, int format, uint32_t planeMask) {
  if (format == ZPixmap) return static_cast<uint64_t>(height) * PaddedBytesForDepth(static_cast<uint64_t>(width), depth);
  uint32_t planes = depth == 1 && format == XYBitmap ? 1 : __builtin_popcount(planeMask & sysDepthMask(depth));
  return uint64_t{planes} * static_cast<uint64_t>(height) * BitmapPlaneRow(width);
}

void sysfillcolortab(SysDibInfo* info) {
  ColormapRecord* cmap = sysCurrentColormap();
  if (!cmap || !cmap->devPriv) {
    LogPrintf("currentcolormap null in sysfillcolortab\n");
    return;
  }
  auto* cells = static_cast<SysColormapPrivate*>(cmap->devPriv)->cells;
  auto* q = reinterpret_cast<RGBQUAD*>(info->colors);
  for (int i = 0; i < 256; ++i) {
    uint32_t s = cells[i].state;
    if (s >= 0x01000000) s = 0;
    q[i] = RGBQUAD{GetBValue(s), GetGValue(s), GetRValue(s), 0};
  }
}

void sysInitDibHeader(int bitCount, int width, int height, SysDibInfo* info) {
  BITMAPINFOHEADER& h = info->header;
  h = BITMAPINFOHEADER{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bitCount);
  h.biCompression = BI_RGB;
  if (PseudoColorEmulation && bitCount <= 8) {
    h.biClrUsed = 0;
    sysfillcolortab(info);
  } else if (bitCount >= 24) {
    h.biClrUsed = h.biClrImportant = 0;
  } else {
    uint32_t n = 1u << bitCount;
    h.biClrUsed = h.biClrImportant = n;
    auto* w = reinterpret_cast<WORD*>(info->colors);
    for (uint32_t i = 0; i < n; ++i) w[i] = static_cast<WORD>(i);
  }
}

bool gSysImageRowsInPlace = true;

bool sysZImageDibHeader(int depth, int width, int height, SysDibInfo* info) {
  if (!gSysImageRowsInPlace || depth < 2 || depth > 24 || width <= 0 || height <= 0) return false;
  int bpp = DepthPadInfo[depth].bitsPerPixel;
  // DIB rows are padded to 4 bytes: the row sizes must agree.
  if (PaddedBytesForDepth(static_cast<uint64_t>(width), depth) != sysDibRowBytes(width, bpp)) return false;
  if (bpp == 4 || bpp == 8) {
    if (depth != bpp) return false;
    sysInitDibHeader(bpp, width, -height, info);
    return true;
  }
  if (depth != 24) return false;
  if (bpp == 24) {
    // Most significant byte first is blue, green, red: a 24-bit DIB.
    sysInitDibHeader(24, width, -height, info);
    return true;
  }
  if (bpp != 32) return false;
  sysInitDibHeader(32, width, -height, info);
  info->header.biCompression = BI_BITFIELDS;
  // The channels of a COLORREF stored most significant byte first, where a
  // DIB (reading the four bytes least significant first) finds them.
  const uint32_t channel[3] = {0x0000FF, 0x00FF00, 0xFF0000};
  for (int c = 0; c < 3; ++c) info->colors[c] = __builtin_bswap32(channel[c]);
  return true;
}

LONG XGetPixmapBits(HBITMAP bitmap, int width, int height, int depth, void* buffer) {
  int d = depth > 1 ? sysBitmapDepth(depth) : 1;
  uint64_t bytes = uint64_t{sysBitmapRowBytes(width, d)} * static_cast<uint64_t>(height);
  return GetBitmapBits(bitmap, static_cast<LONG>(bytes), buffer);
}

void GetMonoBits(HBITMAP bitmap, int width, int height, uint32_t planeMask, void* buffer) {
  if (!(planeMask & 1)) return;
  if (!XGetPixmapBits(bitmap, width, height, 1, buffer)) LogPrintf("GetMonoBits: XGetPixmapBits failed\n");
}

int sysGetDibBits(HBITMAP bitmap, int width, int height, int bits, uint8_t* buffer) {
  DibDC dib;
  if (!dib.dc) return 0;
  SysDibInfo info;
  if (PseudoColorEmulation && bits <= 8) {
    // The bitmap holds colours: each becomes the nearest cell of the
    // current colormap.
    ColormapRecord* cmap = sysCurrentColormap();
    uint64_t row24 = 3 * static_cast<uint64_t>(width) + (width & 3);
    auto* tmp = static_cast<uint8_t*>(Xalloc(row24 * static_cast<uint64_t>(height)));
    if (!tmp || !cmap || !cmap->devPriv) {
      XallocFree(tmp);
      return 0;
    }
    sysInitDibHeader(24, width, height, &info);
    int lines = GetDIBits(dib.dc, bitmap, 0, static_cast<UINT>(height), tmp, reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_RGB_COLORS);
    auto* cells = static_cast<SysColormapPrivate*>(cmap->devPriv)->cells;
    uint64_t outRow = sysDibRowBytes(width, bits);
    COLORREF last = CLR_INVALID;
    int lastCell = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = tmp + row24 * static_cast<uint64_t>(y);
      uint8_t* out = buffer + outRow * static_cast<uint64_t>(y);
      for (int x = 0; x < width; ++x) {
        COLORREF c = RGB(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
        if (c != last) {
          lastCell = NearestCell(cells, c);
          last = c;
        }
        if (bits == 8)
          out[x] = static_cast<uint8_t>(lastCell);
        else if (bits == 4)
          out[x / 2] = static_cast<uint8_t>((x & 1) ? (out[x / 2] & 0xF0) | (lastCell & 0xF)
                                                    : (out[x / 2] & 0x0F) | ((lastCell & 0xF) << 4));
      }
    }
    XallocFree(tmp);
    return lines;
  }
  sysInitDibHeader(bits, width, height, &info);
  auto* bi = reinterpret_cast<BITMAPINFO*>(&info);
  if (bits >= 24) return GetDIBits(dib.dc, bitmap, 0, static_cast<UINT>(height), buffer, bi, DIB_RGB_COLORS);
  if (gSysDevice.platform == 2) return GetDIBits(dib.dc, bitmap, 0, static_cast<UINT>(height), buffer, bi, DIB_PAL_INDICES);
  info.header.biSizeImage = static_cast<DWORD>(sysDibRowBytes(width, bits) * static_cast<uint64_t>(height));
  return GetDIBits(dib.dc, bitmap, 0, static_cast<UINT>(height), buffer, bi, DIB_PAL_COLORS);
}

int sysSetDibBits(HBITMAP bitmap, int width, int height, int bits, const uint8_t* rows, uint32_t size) {
  DibDC dib;
  if (!dib.dc) return 0;
  SysDibInfo info;
  sysInitDibHeader(bits, width, height, &info);
  info.header.biSizeImage = size;
  UINT usage = (PseudoColorEmulation || bits >= 24) ? DIB_RGB_COLORS : DIB_PAL_COLORS;
  return SetDIBits(dib.dc, bitmap, 0, static_cast<UINT>(height), rows, reinterpret_cast<BITMAPINFO*>(&info), usage);
}

void sysGetPixmapBits(PixmapRecord* p, int width, int height, int depth, int format, uint32_t planeMask,
                      uint8_t* buffer) {
  uint32_t depthMask = sysDepthMask(depth);
  uint32_t pm = planeMask & depthMask;
  DCState* was = sysMakeBitmapReadable(p);
  HBITMAP bm = sysPixmapBitmap(p);
  if (!bm) {
    sysRestoreSelection(p, was);
    return;
  }
  if (depth == 1) {
    GetMonoBits(bm, width, height, pm, buffer);
    // Past the last pixel a row holds whatever was written there whole
    // (a client's pad bits): an image shows 0.
    uint64_t row = BitmapPlaneRow(width), used = (static_cast<uint64_t>(width) + 7) / 8;
    auto last = static_cast<uint8_t>(0xFF00 >> (((width - 1) & 7) + 1));
    for (int y = 0; y < height && width > 0; ++y) {
      uint8_t* r = buffer + row * static_cast<uint64_t>(y);
      r[used - 1] &= last;
      std::memset(r + used, 0, row - used);
    }
    sysRestoreSelection(p, was);
    return;
  }
  if (format == ZPixmap) {
    uint64_t zrow = sysZPixmapRowBytes(width, depth);
    uint64_t dibRow = sysDibRowBytes(width, depth == 24 ? 24 : depth);
    uint64_t size = std::max(zrow, dibRow) * static_cast<uint64_t>(height);
    auto* tmp = static_cast<uint8_t*>(Xalloc(size ? size : 1));
    if (!tmp) {
      LogPrintf("sysGetPixmapBits: cannot alloc %ld bytes\n", static_cast<long>(size));
      sysRestoreSelection(p, was);
      return;
    }
    bool whole = width == p->drawable.width && height == p->drawable.height;
    if (gCoreSettings.directBits && depth == 8 && whole && !PseudoColorEmulation) {
      uint64_t wordRow = sysBitmapRowBytes(width, 8);
      XGetPixmapBits(bm, width, height, 8, tmp);
      uint64_t copy = std::min<uint64_t>((static_cast<uint64_t>(width) + 1) & ~uint64_t{1}, zrow);
      // Bitmap rows are padded to 16 bits, image rows further: the rest of
      // each row is 0, never what the buffer held.
      for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + zrow * static_cast<uint64_t>(y);
        std::memcpy(row, tmp + wordRow * static_cast<uint64_t>(y), copy);
        std::memset(row + copy, 0, zrow - copy);
      }
    } else {
      sysGetDibBits(bm, width, height, depth, tmp);
      for (int y = 0; y < height; ++y)
        std::memcpy(buffer + zrow * static_cast<uint64_t>(y), tmp + dibRow * static_cast<uint64_t>(height - 1 - y),
                    std::min(zrow, dibRow));
    }
    if (pm != depthMask) {
      for (int y = 0; y < height; ++y) {
        uint8_t* row = buffer + zrow * static_cast<uint64_t>(y);
        if (depth == 4) {
          auto m = static_cast<uint8_t>(pm | (pm << 4));
          for (int i = 0; i < (width + 1) / 2; ++i) row[i] &= m;
        } else if (depth == 8) {
          for (int i = 0; i < width; ++i) row[i] &= static_cast<uint8_t>(pm);
        } else if (depth == 24) {
          for (int i = 0; i < width; ++i) {
            row[3 * i] &= static_cast<uint8_t>(pm >> 16);
            row[3 * i + 1] &= static_cast<uint8_t>(pm >> 8);
            row[3 * i + 2] &= static_cast<uint8_t>(pm);
          }
        } else {
          LogPrintf("GetPixel unsupported format depth %d\n", depth);
          break;
        }
      }
    }
    XallocFree(tmp);
    sysRestoreSelection(p, was);
    return;
  }
  // XYPixmap: one bitmap per plane of the mask, the highest plane first.
  int bits = depth <= 8 ? 8 : 24;
  uint64_t dibRow = sysDibRowBytes(width, bits);
  uint64_t size = dibRow * static_cast<uint64_t>(height);
  auto* tmp = static_cast<uint8_t*>(Xalloc(size ? size : 1));
  if (!tmp) {
    LogPrintf("sysGetPixmapBits: cannot alloc %ld bytes\n", static_cast<long>(size));
    sysRestoreSelection(p, was);
    return;
  }
  sysGetDibBits(bm, width, height, bits, tmp);
  uint64_t planeRow = BitmapPlaneRow(width);
  uint8_t* out = buffer;
  for (int plane = depth - 1; plane >= 0; --plane) {
    if (!(pm & (1u << plane))) continue;
    std::memset(out, 0, planeRow * static_cast<uint64_t>(height));
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = tmp + dibRow * static_cast<uint64_t>(height - 1 - y);
      uint8_t* row = out + planeRow * static_cast<uint64_t>(y);
      for (int x = 0; x < width; ++x) {
        uint32_t v = bits == 8 ? in[x] : (uint32_t{in[3 * x]} << 16) | (uint32_t{in[3 * x + 1]} << 8) | in[3 * x + 2];
        if (v & (1u << plane)) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
    out += planeRow * static_cast<uint64_t>(height);
  }
  XallocFree(tmp);
  sysRestoreSelection(p, was);
}

void SetPixmapBits(PixmapRecord* p, int width, int height, int depth, int format, const uint8_t* data) {
  DCState* was = sysMakeBitmapReadable(p);
  HBITMAP bm = sysPixmapBitmap(p);
  if (!bm) {
    sysRestoreSelection(p, was);
    return;
  }
  if (depth == 1) {
    sysSetBitmapBits(bm, width, height, 1, data);
    sysRestoreSelection(p, was);
    return;
  }
  int bits = format == XYPixmap ? (depth == 24 ? 24 : 8) : (depth == 24 ? 24 : depth);
  uint64_t dibRow = sysDibRowBytes(width, bits);
  uint64_t size = dibRow * static_cast<uint64_t>(height);
  uint64_t zrow = PaddedBytesForDepth(static_cast<uint64_t>(width), depth);
  uint64_t alloc = format == ZPixmap ? std::max(size, zrow * static_cast<uint64_t>(height)) : size;
  auto* dib = static_cast<uint8_t*>(XallocZeroed(1, alloc ? alloc : 1));
  if (!dib) {
    LogPrintf("SetPixmapBits: cannot alloc %ld bytes\n", static_cast<long>(alloc));
    sysRestoreSelection(p, was);
    return;
  }
  if (format == XYPixmap) {
    uint64_t planeRow = BitmapPlaneRow(width);
    const uint8_t* plane = data;
    for (int k = depth - 1; k >= 0; --k) {
      for (int y = 0; y < height; ++y) {
        const uint8_t* in = plane + planeRow * static_cast<uint64_t>(y);
        uint8_t* row = dib + dibRow * static_cast<uint64_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
          if (!(in[x >> 3] & (0x80 >> (x & 7)))) continue;
          if (bits == 8)
            row[x] |= static_cast<uint8_t>(1u << k);
          else
            row[3 * x + 2 - k / 8] |= static_cast<uint8_t>(1u << (k % 8));
        }
      }
      plane += planeRow * static_cast<uint64_t>(height);
    }
  } else {
    uint64_t inRow = zrow;
    if (sysPixel32() && depth > 1) {
      // Rows of 32-bit pixels are packed to 24 bits where they lie, then
      // turned bottom-up.
      std::memcpy(dib, data, inRow * static_cast<uint64_t>(height));
      sysConvert32to24(dib, width, height);
      inRow = 3 * static_cast<uint64_t>(width) + (width & 3);
      auto* flipped = static_cast<uint8_t*>(Xalloc(size ? size : 1));
      if (!flipped) {
        LogPrintf("SetPixmapBits: cannot alloc %ld bytes\n", static_cast<long>(size));
        XallocFree(dib);
        sysRestoreSelection(p, was);
        return;
      }
      for (int y = 0; y < height; ++y)
        std::memcpy(flipped + dibRow * static_cast<uint64_t>(height - 1 - y), dib + inRow * static_cast<uint64_t>(y),
                    dibRow);
      XallocFree(dib);
      dib = flipped;
    } else {
      for (int y = 0; y < height; ++y)
        std::memcpy(dib + dibRow * static_cast<uint64_t>(height - 1 - y), data + inRow * static_cast<uint64_t>(y),
                    std::min(inRow, dibRow));
    }
  }
  sysSetDibBits(bm, width, height, bits, dib, static_cast<uint32_t>(size));
  XallocFree(dib);
  sysRestoreSelection(p, was);
}

void sysConvert32to24(uint8_t* buffer, int width, int height) {
  uint8_t* out = buffer;
  const uint8_t* in = buffer;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out[0] = in[1];
      out[1] = in[2];
      out[2] = in[3];
      out += 3;
      in += 4;
    }
    out += width & 3;
  }
}

void sysConvert24to32(uint8_t* buffer, int width, int height, int depth) {
  uint64_t inRow = 3 * static_cast<uint64_t>(width) + (width & 3);
  uint64_t outRow = PaddedBytesForDepth(static_cast<uint64_t>(width), depth);
  auto* row = static_cast<uint8_t*>(Xalloc(inRow ? inRow : 1));
  if (!row) {
    LogPrintf("sysConvert24to32: cannot alloc %ld bytes \n", static_cast<long>(inRow));
    return;
  }
  for (int y = height - 1; y >= 0; --y) {
    std::memcpy(row, buffer + inRow * static_cast<uint64_t>(y), inRow);
    uint8_t* out = buffer + outRow * static_cast<uint64_t>(y);
    for (int x = 0; x < width; ++x) {
      out[4 * x] = 0;
      out[4 * x + 1] = row[3 * x];
      out[4 * x + 2] = row[3 * x + 1];
      out[4 * x + 3] = row[3 * x + 2];
    }
  }
  XallocFree(row);
}

namespace {

// Cuts the box (in the coordinates the DC state draws in) to the main
// window's client area, and in single-window mode to the Windows work area
// too; the DC's own mapping carries the host's scroll offsets. False when
// nothing is left.
bool CaptureBox(DCState* dc, Box* box) {
  HWND main = HostMainWindow();
  HWND self = dc->host ? dc->host->window : nullptr;
  if (!main || !self) return false;
  auto cut = [&](POINT a, POINT b) {
    POINT corners[2] = {a, b};
    ScreenToClient(self, &corners[0]);
    ScreenToClient(self, &corners[1]);
    DPtoLP(dc->hdc, corners, 2);
    box->x1 = std::max<int32_t>(box->x1, corners[0].x);
    box->y1 = std::max<int32_t>(box->y1, corners[0].y);
    box->x2 = std::min<int32_t>(box->x2, corners[1].x);
    box->y2 = std::min<int32_t>(box->y2, corners[1].y);
  };
  RECT client{0, 0, 0, 0};
  GetClientRect(main, &client);
  POINT a{client.left, client.top}, b{client.right, client.bottom};
  ClientToScreen(main, &a);
  ClientToScreen(main, &b);
  cut(a, b);
  if (!gSysDevice.multiWindow) {
    RECT work{0, 0, 0, 0};
    if (SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0)) cut({work.left, work.top}, {work.right, work.bottom});
  }
  return box->x1 < box->x2 && box->y1 < box->y2;
}

}  // namespace

namespace {

// Deep ZPixmap rows of a pixmap read in place, all planes: 24-bit rows are
// a 24-bit DIB's; a 32-bit DIB holds blue, green, red, 0 in memory, which a
// shift by one byte turns into the most significant byte first COLORREF of
// a 32-bit pixel. False when neither layout applies (the caller reads the
// general way).
// lsb: the pixels least significant byte first rather than in the device's order.
bool ReadDeepRows(PixmapRecord* p, int w, int h, uint32_t planeMask, uint8_t* out, bool lsb) {
  const int bpp = DepthPadInfo[24].bitsPerPixel;
  if (!gSysImageRowsInPlace || p->drawable.depth != 24 || PseudoColorEmulation || (planeMask & 0xFFFFFF) != 0xFFFFFF ||
      (bpp != 24 && bpp != 32))
    return false;
  DCState* was = sysMakeBitmapReadable(p);
  HBITMAP bm = sysPixmapBitmap(p);
  bool ok = false;
  if (bm) {
    DibDC dib;
    SysDibInfo info;
    sysInitDibHeader(bpp, w, -h, &info);
    ok = dib.dc && GetDIBits(dib.dc, bm, 0, static_cast<UINT>(h), out, reinterpret_cast<BITMAPINFO*>(&info),
                             DIB_RGB_COLORS) == h;
  }
  sysRestoreSelection(p, was);
  if (!ok || bpp == 24) return ok;
  auto* px = reinterpret_cast<uint32_t*>(out);
  uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h), i = 0;
  if (lsb) {
    // Blue, green, red, 0 from the DIB; red, green, blue, 0 wanted.
    for (; i < n; ++i) {
      uint32_t v;
      std::memcpy(&v, px + i, 4);
      v = __builtin_bswap32(v) >> 8;
      std::memcpy(px + i, &v, 4);
    }
    return true;
  }
  for (; i + 4 <= n; i += 4) {
    uint32_t v[4];
    std::memcpy(v, px + i, sizeof v);
    for (uint32_t& e : v) e <<= 8;
    std::memcpy(px + i, v, sizeof v);
  }
  for (; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, px + i, 4);
    v <<= 8;
    std::memcpy(px + i, &v, 4);
  }
  return true;
}

// A pixmap's rows in the image format, pixels converted as GetImage sends them.
// lsb (ZPixmap of depth 24 in 32-bit pixels only): least significant byte first.
void ReadImageRows(PixmapRecord* p, int w, int h, int format, uint32_t planeMask, uint8_t* out, bool lsb) {
  int depth = p->drawable.depth;
  if (format == ZPixmap && depth > 1 && ReadDeepRows(p, w, h, planeMask, out, lsb)) return;
  sysGetPixmapBits(p, w, h, depth, format, planeMask, out);
  if (sysPixel32() && format == ZPixmap && depth > 1) sysConvert24to32(out, w, h, depth);
  if (lsb) SwapPixels32(out, static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
}

void GetImageRows(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask, char* buffer,
                  bool lsb) {
  if (w <= 0 || h <= 0 || !d) return;
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  int depth = d->depth;
  if ((planeMask & sysDepthMask(depth)) == 0) {
    std::memset(out, 0, sysImageBytes(w, h, depth, format, planeMask));
    return;
  }
  if (format == XYBitmap) format = depth == 1 ? ZPixmap : XYPixmap;
  if (d->type == DRAWABLE_PIXMAP && x == 0 && y == 0 && w == d->width && h <= d->height) {
    ReadImageRows(reinterpret_cast<PixmapRecord*>(d), w, h, format, planeMask, out, lsb);
    return;
  }
  DCState* src = nullptr;
  int sx = x, sy = y;
  bool inWork = false;
  PixmapRecord* workPrev = nullptr;
  if (d->type == DRAWABLE_PIXMAP) {
    auto* p = reinterpret_cast<PixmapRecord*>(d);
    SysCacheNode* n = sysPixmapNode(p);
    if (n->selectedIn) {
      src = n->selectedIn;
    } else if (gSysDevice.workDC) {
      src = gSysDevice.workDC;
      workPrev = sysSelectPixmap(src, p);
      inWork = true;
    }
  } else {
    // Windows are read through the host window that shows them; one that
    // nothing shows reads as zeros.
    if (HostWindowRecord* host = sysGetWindowHost(reinterpret_cast<WindowRecord*>(d))) src = sysHostDCState(host);
    sx += d->x;
    sy += d->y;
  }
  PixmapRecord* scratch =
      src && gSysDevice.sourceDC ? sysGetScratchPixmap(d->screen, w, h, depth, kScratchExact) : nullptr;
  if (!scratch) {
    if (src) LogPrintf("sysGetImage can't make temp pixmap\n");
    std::memset(out, 0, sysImageBytes(w, h, depth, format, planeMask));
    if (inWork) sysSelectPixmap(src, workPrev);
    return;
  }
  SysCacheNode* savedClip = src->clipNode;
  if (savedClip) savedClip->refcnt++;
  sysSelectGCClip(src, nullptr);
  int vx = src->vpX, vy = src->vpY;
  sysSetViewportOrg(src, 0, 0);
  DCState* dst = gSysDevice.sourceDC;
  PixmapRecord* dstPrev = sysSelectPixmap(dst, scratch);
  sysSelectGCClip(dst, nullptr);
  sysSetViewportOrg(dst, 0, 0);
  if (gCoreSettings.desktopCapture && d->type == DRAWABLE_WINDOW && !reinterpret_cast<WindowRecord*>(d)->parent) {
    // The root is read only where the main window shows it; the rest is black.
    PatBlt(dst->hdc, 0, 0, w, h, BLACKNESS);
    Box part{sx, sy, sx + w, sy + h};
    if (CaptureBox(src, &part)) BitBlt(dst->hdc, part.x1 - sx, part.y1 - sy, part.x2 - part.x1, part.y2 - part.y1,
                                       src->hdc, part.x1, part.y1, SRCCOPY);
  } else {
    // The scratch pixmap is reused from read to read: what the source does
    // not hold (a window's part off the desktop) reads as black, never as
    // what an earlier read left there.
    if (d->type == DRAWABLE_WINDOW) PatBlt(dst->hdc, 0, 0, w, h, BLACKNESS);
    BitBlt(dst->hdc, 0, 0, w, h, src->hdc, sx, sy, SRCCOPY);
  }
  sysSelectPixmap(dst, dstPrev);
  sysSetViewportOrg(src, vx, vy);
  sysSelectGCClip(src, savedClip);
  if (savedClip) savedClip->refcnt--;
  if (inWork) sysSelectPixmap(src, workPrev);
  ReadImageRows(scratch, w, h, format, planeMask, out, lsb);
  sysDestroyPixmap(scratch);
}

}  // namespace

void sysGetImage(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask, char* buffer) {
  GetImageRows(d, x, y, w, h, format, planeMask, buffer, false);
}

bool sysZImageLsbRows(int depth) {
  return gSysImageRowsInPlace && depth == 24 && DepthPadInfo[24].bitsPerPixel == 32 && !PseudoColorEmulation;
}

bool sysGetZImageLsb(DrawableRecord* d, int x, int y, int w, int h, uint32_t planeMask, char* buffer) {
  if (!d || !sysZImageLsbRows(d->depth)) return false;
  GetImageRows(d, x, y, w, h, ZPixmap, planeMask, buffer, true);
  return true;
}

bool sysReadZImageRows(DrawableRecord* d, int x, int y, int w, int h, uint32_t planeMask, bool lsb, uint8_t* out) {
  if (!d || !gSysImageRowsInPlace || d->depth != 24 || PseudoColorEmulation || w <= 0 || h <= 0) return false;
  const int bpp = DepthPadInfo[24].bitsPerPixel;
  if (bpp != 24 && bpp != 32) return false;
  // A pixel is its COLORREF: red in the low byte. Least significant byte
  // first puts red, green and blue in bytes 0, 1, 2 of the pixel; most
  // significant first in its last three bytes, the other way round.
  const int bytes = bpp / 8;
  xtplat::PixelRows rows{out, static_cast<ptrdiff_t>(PaddedBytesForDepth(static_cast<uint64_t>(w), 24)), bytes, 0, 0,
                         0, 0};
  uint32_t* masks[3] = {&rows.rMask, &rows.gMask, &rows.bMask};
  for (int c = 0; c < 3; ++c) {
    int at = 8 * (lsb ? c : bytes - 1 - c);
    *masks[c] = 0xFFu << at;
    rows.keep |= ((planeMask >> (8 * c)) & 0xFFu) << at;
  }
  bool ok = false;
  if (d->type == DRAWABLE_PIXMAP) {
    HBITMAP bm = sysPixmapBitmap(reinterpret_cast<PixmapRecord*>(d));
    ok = bm && xtplat::ReadBitmapPixelRows(bm, x, y, w, h, rows);
  } else if (d->type == DRAWABLE_WINDOW) {
    // The root is read the general way: with desktop capture only where the
    // main window shows it, and without, the same as before where the main
    // window lies off the desktop.
    auto* win = reinterpret_cast<WindowRecord*>(d);
    if (!win->parent) return false;
    HostWindowRecord* host = sysGetWindowHost(win);
    DCState* src = host ? sysHostDCState(host) : nullptr;
    if (!src) return false;
    int vx = src->vpX, vy = src->vpY;
    sysSetViewportOrg(src, 0, 0);
    ok = xtplat::ReadDcPixelRows(src->hdc, x + d->x, y + d->y, w, h, rows);
    sysSetViewportOrg(src, vx, vy);
  }
  if (!ok) return false;
  // 24-bit rows end in pad bytes up to four.
  if (uint64_t used = 3 * static_cast<uint64_t>(w); bytes == 3 && used < static_cast<uint64_t>(rows.stride))
    for (int r = 0; r < h; ++r) std::memset(out + rows.stride * r + used, 0, static_cast<size_t>(rows.stride) - used);
  return true;
}

void sysStretchOr(DCState* dst, const Box* db, DCState* src, const Box* sb, uint32_t rop3) {
  int old = SetStretchBltMode(dst->hdc, WHITEONBLACK);
  StretchBlt(dst->hdc, db->x1, db->y1, db->x2 - db->x1, db->y2 - db->y1, src->hdc, sb->x1, sb->y1, sb->x2 - sb->x1,
             sb->y2 - sb->y1, rop3);
  if (old) SetStretchBltMode(dst->hdc, old);
}

PixmapRecord* sysReducePixmap(PixmapRecord* p, int factor) {
  if (!p || factor < 2) return p;
  int w = p->drawable.width, h = p->drawable.height;
  int band = static_cast<int64_t>(w) * h <= 400000 ? h : std::max(1, 400000 / std::max(1, w));
  int sw = std::max(1, w / factor), sh = std::max(1, band / factor);
  PixmapRecord* scratch = sysGetScratchPixmap(p->drawable.screen, sw, sh, p->drawable.depth, kScratchExact);
  DCState* src = gSysDevice.sourceDC;
  DCState* work = gSysDevice.maskDC;
  if (!scratch || !src || !work) {
    LogPrintf("sysReducePixmap: can't make temp pixmap\n");
    if (scratch) sysDestroyPixmap(scratch);
    return p;
  }
  PixmapRecord* srcPrev = sysSelectPixmap(src, p);
  PixmapRecord* workPrev = sysSelectPixmap(work, scratch);
  for (DCState* dc : {src, work}) {
    sysSelectGCClip(dc, nullptr);
    sysSetViewportOrg(dc, 0, 0);
  }
  for (int y0 = 0; y0 < h; y0 += band) {
    int bh = std::min(band, h - y0);
    Box whole{0, y0, w, y0 + bh};
    Box small{0, 0, sw, std::max(1, bh / factor)};
    sysStretchOr(work, &small, src, &whole, SRCCOPY);
    sysStretchOr(src, &whole, work, &small, SRCCOPY);
  }
  sysSelectPixmap(work, workPrev);
  sysSelectPixmap(src, srcPrev);
  sysDestroyPixmap(scratch);
  return p;
}
