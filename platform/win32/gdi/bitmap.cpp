// Bitmaps, DIB sections and DIB transfers; brushes and pens.
#include <algorithm>
#include <cstring>

#include "platform/win32/gdi/gdi_internal.h"
#include "platform/win32/gdi/dib.h"

namespace xtgdi {

namespace {

// Registers the object as soon as it exists, so a creator that fails later must give it up with
// FreeHandle, not with a plain delete.
Bitmap* NewBitmap() {
  Bitmap* b = new Bitmap;
  b->type = ObjType::Bitmap;
  NewHandle(b);
  return b;
}

// The table order fixes what the bits mean: a 0 bit is black and a 1 bit is white.
void MakeMono(Surface& s) {
  s.mono = true;
  s.table = {RGB(0, 0, 0), RGB(255, 255, 255)};
}

// Rows as SetBitmapBits and GetBitmapBits see them: padded to 16 bits.
int64_t WordRowBytes(const Surface& s) { return ((static_cast<int64_t>(s.width) * s.bpp + 15) / 16) * 2; }

// Answers through the type check of Lookup; each caller tests for null before touching the
// surface.
Bitmap* BitmapOf(HBITMAP h) { return static_cast<Bitmap*>(Lookup(h, ObjType::Bitmap)); }

// Takes the desktop depth in force at this moment, which is why the desktop has to be configured
// before bitmaps are made.
Bitmap* NewDeviceBitmap(int width, int height) {
  Bitmap* b = NewBitmap();
  if (!SurfaceAlloc(b->surf, width, height, Desktop().bpp)) {
    FreeHandle(b->handle);
    return nullptr;
  }
  SurfaceMakeDevice(b->surf);
  return b;
}

Bitmap* NewMonoBitmap(int width, int height) {
  Bitmap* b = NewBitmap();
  if (!SurfaceAlloc(b->surf, width, height, 1)) {
    FreeHandle(b->handle);
    return nullptr;
  }
  MakeMono(b->surf);
  return b;
}

}  // namespace

// Turns a caller's header and colour table into a DibView. On false, v may be untouched or half
// filled, so callers must drop it. The pixels are not looked at here.
bool ParseDib(const BITMAPINFO* info, UINT usage, Dc* dc, DibView& v) {
  if (!info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Longer headers than BITMAPINFOHEADER pass, because the colour table is found through biSize
  // and not through the struct's size.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0) return false;
  // The lower bound on biHeight also keeps the negation below from overflowing on the most
  // negative LONG.
  if (h.biWidth > 65535 || h.biHeight > 65535 || h.biHeight < -65535) return false;
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (usage > DIB_PAL_INDICES) return false;
  v = DibView{};
  v.width = h.biWidth;
  v.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  v.topDown = h.biHeight < 0;
  v.bpp = bpp;
  // DIB rows are padded to 32 bits, unlike the 16 bits of SetBitmapBits. Three pixels at 24 bits
  // are 72 bits: (72 + 31) / 32 = 3 DWORDs, so 12 bytes.
  v.stride = ((static_cast<int64_t>(v.width) * bpp + 31) / 32) * 4;
  v.usage = usage;
  const uint8_t* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    if (bpp != 16 && bpp != 32) return false;
    uint32_t m[3];
    std::memcpy(m, after, sizeof m);
    // Each channel needs a mask and no two may share a bit; otherwise a pixel could not be split
    // into separate colours.
    if (!m[0] || !m[1] || !m[2] || (m[0] & m[1]) || (m[1] & m[2]) || (m[0] & m[2])) return false;
    v.masks[0] = m[0];
    v.masks[1] = m[1];
    v.masks[2] = m[2];
  } else if (h.biCompression != BI_RGB) {
    return false;
  } else if (bpp == 16) {
    // Without explicit masks a 16-bit DIB is 5-5-5; 5-6-5 has to come in as BI_BITFIELDS.
    v.masks[0] = 0x7C00, v.masks[1] = 0x03E0, v.masks[2] = 0x001F;
  } else if (bpp >= 24) {
    v.masks[0] = 0xFF0000, v.masks[1] = 0xFF00, v.masks[2] = 0xFF;
  }
  if (bpp <= 8) {
    uint32_t n = 1u << bpp;
    // A biClrUsed of 0 or above the maximum means a full table. The vectors get all n entries
    // regardless, so any pixel value has one: at 4 bits with biClrUsed 10, ten entries are read
    // and 10 to 15 stay black.
    uint32_t used = h.biClrUsed && h.biClrUsed < n ? h.biClrUsed : n;
    v.colors.assign(n, RGB(0, 0, 0));
    v.indices.assign(n, 0);
    // Both forms are kept: the index for palette surfaces, and the colour it stands for in the
    // DC's palette for all others.
    if (usage == DIB_PAL_COLORS) {
      const WORD* w = reinterpret_cast<const WORD*>(after);
      for (uint32_t i = 0; i < used; i++) {
        v.indices[i] = w[i];
        v.colors[i] = PaletteEntryColor(dc ? dc->a.palette : nullptr, w[i]);
      }
    } else if (usage == DIB_RGB_COLORS) {
      const RGBQUAD* q = reinterpret_cast<const RGBQUAD*>(after);
      for (uint32_t i = 0; i < used; i++) v.colors[i] = RGB(q[i].rgbRed, q[i].rgbGreen, q[i].rgbBlue);
    } else {
      // DIB_PAL_INDICES has no table in memory, so nothing is read after the header: pixel i is
      // system palette entry i.
      for (uint32_t i = 0; i < n; i++) {
        v.indices[i] = static_cast<WORD>(i);
        v.colors[i] = SystemPaletteColors()[i & 0xFF];
      }
    }
  }
  return true;
}

// Describes DIB memory as a Surface without copying it, so the memory must outlive s. The const is
// cast away because GetDIBits uses the same view as its destination.
void DibSurface(const DibView& v, const void* bits, Surface& s) {
  s = Surface{};
  s.width = v.width;
  s.height = v.height;
  s.bpp = v.bpp;
  uint8_t* base = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits));
  if (v.topDown) {
    s.row0 = base;
    s.stride = static_cast<ptrdiff_t>(v.stride);
  } else {
    // Row 0 is the top row, which a bottom-up DIB stores last. With 3 rows of 12 bytes, row0 is
    // base + 24 and the stride -12, which puts row 2 at base. The height must therefore be the
    // number of rows really present at bits.
    s.row0 = base + static_cast<ptrdiff_t>(v.stride) * (v.height - 1);
    s.stride = -static_cast<ptrdiff_t>(v.stride);
  }
  // Shifting a 32-bit 1 by 32 is undefined in C++, hence the separate case.
  s.pixMask = v.bpp >= 32 ? 0xFFFFFFFFu : (1u << v.bpp) - 1;
  if (v.bpp > 8) SurfaceSetMasks(s, v.masks[0], v.masks[1], v.masks[2]);
  s.table = v.colors;
  s.raw = true;
}

// DIB pixels to bitmap pixels. Palette-index DIBs give a palette display
// the index itself; everything else goes by colour.
void DibToSurfaceSource(Dc* dc, const DibView& v, const Surface& dibSurf, const Surface& dst, Source& src) {
  MakeSource(dc, dst, dc, dibSurf, src, false);
  // Replaces the colour conversion MakeSource has just set up: if indices[3] is 20, DIB pixel 3
  // becomes pixel 20, whatever colour either entry shows.
  if (v.bpp <= 8 && v.usage != DIB_RGB_COLORS && dst.bpp == 8 && dst.systemTable) {
    src.kind = 1;
    src.lut.resize(v.indices.size());
    for (size_t i = 0; i < v.indices.size(); i++) src.lut[i] = v.indices[i] & 0xFF;
  }
}

}  // namespace xtgdi

using namespace xtgdi;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  EnsureInit();
  if (width < 0 || height < 0 || planes != 1) return nullptr;
  // An empty size gives a 1 x 1 monochrome bitmap instead of a failure.
  if (width == 0 || height == 0) {
    Bitmap* m = NewMonoBitmap(1, 1);
    return m ? static_cast<HBITMAP>(m->handle) : nullptr;
  }
  Bitmap* b;
  int bpp = static_cast<int>(bitsPerPixel);
  if (bpp == 1) {
    b = NewMonoBitmap(width, height);
  } else if (bpp == Desktop().bpp) {
    b = NewDeviceBitmap(width, height);
  } else {
    b = NewBitmap();
    if (!SurfaceAlloc(b->surf, width, height, bpp)) {
      FreeHandle(b->handle);
      return nullptr;
    }
    // A palettised bitmap of another depth than the desktop gets its colours from the stock
    // palette; entries beyond that palette's end stay black.
    if (bpp <= 8) {
      b->surf.table.assign(size_t{1} << bpp, RGB(0, 0, 0));
      Palette* p = StockPalette();
      for (size_t i = 0; i < b->surf.table.size() && i < p->entries.size(); i++)
        b->surf.table[i] = PaletteEntryColor(p, static_cast<unsigned>(i));
    }
  }
  if (!b) return nullptr;
  // The whole size is passed on, so bits must hold height rows, each padded to 16 bits.
  if (bits) SetBitmapBits(static_cast<HBITMAP>(b->handle), static_cast<DWORD>(WordRowBytes(b->surf) * height), bits);
  return static_cast<HBITMAP>(b->handle);
}

HBITMAP CreateCompatibleBitmap(HDC h, int width, int height) {
  Dc* dc = GetDcRec(h);
  if (!dc || width < 0 || height < 0) return nullptr;
  if (width == 0 || height == 0) {
    Bitmap* b = NewMonoBitmap(1, 1);
    return b ? static_cast<HBITMAP>(b->handle) : nullptr;
  }
  // The bitmap selected into a memory DC decides the format. A new memory DC holds a monochrome
  // one in GDI, so callers wanting colour pass a screen DC or select a colour bitmap first.
  if (dc->kind == DcKind::Memory && dc->a.bitmap) {
    const Surface& cur = dc->a.bitmap->surf;
    if (cur.mono) {
      Bitmap* b = NewMonoBitmap(width, height);
      return b ? static_cast<HBITMAP>(b->handle) : nullptr;
    }
    // Copies the depth, masks and colours of the selected DIB section, but the result is an
    // ordinary bitmap: dib stays unset and no bits pointer is given out.
    if (dc->a.bitmap->dib) {
      Bitmap* b = NewBitmap();
      if (!SurfaceAlloc(b->surf, width, height, cur.bpp)) {
        FreeHandle(b->handle);
        return nullptr;
      }
      SurfaceSetMasks(b->surf, cur.rMask, cur.gMask, cur.bMask);
      // Set after SurfaceSetMasks, so that a palettised bitmap ends up with the source's pixel
      // mask.
      if (cur.bpp <= 8) b->surf.pixMask = cur.pixMask;
      b->surf.table = cur.table;
      return static_cast<HBITMAP>(b->handle);
    }
  }
  Bitmap* b = NewDeviceBitmap(width, height);
  return b ? static_cast<HBITMAP>(b->handle) : nullptr;
}

HBITMAP CreateDIBSection(HDC h, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  EnsureInit();
  Dc* dc = h ? GetDcRec(h) : nullptr;
  // Cleared before the first check, so every failure leaves the caller a null pointer.
  if (bits) *bits = nullptr;
  // File mappings are refused, so the pixels are in memory from SurfaceAlloc and offset is not
  // used.
  if ((h && !dc) || section || usage > DIB_PAL_COLORS) return nullptr;
  DibView v;
  if (!ParseDib(info, usage, dc, v)) return nullptr;
  Bitmap* b = NewBitmap();
  if (!SurfaceAlloc(b->surf, v.width, v.height, v.bpp)) {
    FreeHandle(b->handle);
    return nullptr;
  }
  // The caller sees the memory in DIB order, bottom row first unless top-down.
  uint8_t* base = b->surf.row0;
  // view only works out the row order; b->surf keeps its own allocation and takes over row0 and
  // stride. Drawing then sees the top row first while the caller sees DIB order.
  Surface view;
  DibSurface(v, base, view);
  b->surf.row0 = view.row0;
  b->surf.stride = view.stride;
  if (v.bpp > 8) SurfaceSetMasks(b->surf, v.masks[0], v.masks[1], v.masks[2]);
  b->surf.table = v.colors;
  b->surf.raw = true;
  b->dib = true;
  b->dibHeader = info->bmiHeader;
  // Only the basic header is stored, so its size field must say so even when the caller passed a
  // longer one.
  b->dibHeader.biSize = sizeof(BITMAPINFOHEADER);
  std::memcpy(b->dibMasks, v.masks, sizeof b->dibMasks);
  // This is the lowest address, which in a bottom-up section is the bottom row and not row 0 of
  // the surface.
  if (bits) *bits = base;
  return static_cast<HBITMAP>(b->handle);
}

// header gives the size of the new bitmap, while info describes the layout of bits. The result is
// monochrome or has the desktop's depth, never the DIB's own depth.
HBITMAP CreateDIBitmap(HDC h, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
  if (!header || header->biWidth <= 0 || header->biHeight == 0) return nullptr;
  int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  HBITMAP bm = nullptr;
  if (header->biBitCount == 1 && info && info->bmiHeader.biBitCount == 1 && usage == DIB_RGB_COLORS) {
    const RGBQUAD* q = info->bmiColors;
    // Only a table of exactly black then white gives a monochrome bitmap here; with other colours
    // the DC decides.
    bool bw = q[0].rgbRed == 0 && q[0].rgbGreen == 0 && q[0].rgbBlue == 0 && q[1].rgbRed == 255 &&
              q[1].rgbGreen == 255 && q[1].rgbBlue == 255;
    if (bw) bm = CreateBitmap(header->biWidth, height, 1, 1, nullptr);
  }
  if (!bm) {
    HDC screen = h ? h : CreateCompatibleDC(nullptr);
    Dc* dc = GetDcRec(screen);
    // The test of h keeps the temporary memory DC out of this choice, since its own default bitmap
    // would make the result monochrome.
    if (dc && dc->kind == DcKind::Memory && dc->a.bitmap && dc->a.bitmap->surf.mono && h) {
      bm = CreateBitmap(header->biWidth, height, 1, 1, nullptr);
    } else {
      Bitmap* b = NewDeviceBitmap(header->biWidth, height);
      bm = b ? static_cast<HBITMAP>(b->handle) : nullptr;
    }
    if (!h) DeleteDC(screen);
  }
  // The result of the transfer is not checked: the bitmap is returned even if no rows were set.
  if (bm && (init & CBM_INIT) && bits && info) SetDIBits(h, bm, 0, static_cast<UINT>(height), bits, info, usage);
  return bm;
}

// Rows come top first, whichever way the surface stores them. Input may end inside a row: 3 x 2
// pixels at 24 bits have 10-byte rows, so 15 bytes give row 0 its 9 pixel bytes and row 1 its
// first 5, and 15 is returned.
LONG SetBitmapBits(HBITMAP h, DWORD bytes, const void* bits) {
  Bitmap* b = BitmapOf(h);
  if (!b || !bits) return 0;
  Surface& s = b->surf;
  int64_t rowBytes = WordRowBytes(s);
  int64_t copy = std::min<int64_t>(bytes, rowBytes * s.height);
  const uint8_t* in = static_cast<const uint8_t*>(bits);
  int64_t inner = (static_cast<int64_t>(s.width) * s.bpp + 7) / 8;
  for (int y = 0; y < s.height && y * rowBytes < copy; y++) {
    int64_t n = std::min<int64_t>(inner, copy - y * rowBytes);
    std::memcpy(s.Row(y), in + y * rowBytes, static_cast<size_t>(n));
    if (s.bpp == 32) {
      uint32_t* p = reinterpret_cast<uint32_t*>(s.Row(y));
      // Drops the bits outside the surface's pixel mask, so stored pixels hold only bits the
      // surface uses.
      for (int x = 0; x < s.width; x++) p[x] &= s.pixMask;
    }
  }
  NoteDamage(s, 0, 0, s.width, s.height);
  return static_cast<LONG>(copy);
}

LONG GetBitmapBits(HBITMAP h, LONG bytes, LPVOID bits) {
  Bitmap* b = BitmapOf(h);
  if (!b || !bits || bytes <= 0) return 0;
  const Surface& s = b->surf;
  int64_t rowBytes = WordRowBytes(s);
  int64_t copy = std::min<int64_t>(bytes, rowBytes * s.height);
  uint8_t* out = static_cast<uint8_t*>(bits);
  int64_t inner = (static_cast<int64_t>(s.width) * s.bpp + 7) / 8;
  for (int y = 0; y < s.height && y * rowBytes < copy; y++) {
    int64_t n = std::min<int64_t>(rowBytes, copy - y * rowBytes);
    uint8_t* row = out + y * rowBytes;
    // Clears the row with its padding first, so the pad byte after 9 bytes of pixels reads as 0
    // and not as old buffer contents.
    std::memset(row, 0, static_cast<size_t>(n));
    std::memcpy(row, s.Row(y), static_cast<size_t>(std::min(n, inner)));
  }
  return static_cast<LONG>(copy);
}

// bits points at scan line start, not at the beginning of the whole DIB. The return value counts
// the scan lines taken, including any that fall below the bitmap's last row.
int SetDIBits(HDC h, HBITMAP hb, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  Dc* dc = h ? GetDcRec(h) : nullptr;
  Bitmap* b = BitmapOf(hb);
  if ((h && !dc) || !b || !bits) return 0;
  DibView v;
  if (!ParseDib(info, usage, dc, v)) return 0;
  if (start >= static_cast<UINT>(v.height)) return 0;
  // Worked out in 64 bits, so a huge lines value is simply cut to what is left after start.
  int count = static_cast<int>(std::min<int64_t>(lines, v.height - static_cast<int64_t>(start)));
  // The DIB's own rows are addressed from a zero scan line at `start`.
  DibView band = v;
  band.height = count;
  Surface dib;
  DibSurface(band, bits, dib);
  Surface& dst = b->surf;
  Source src;
  DibToSurfaceSource(dc, v, dib, dst, src);
  int n = std::min(v.width, dst.width);
  // A DIB of height h covers the top h rows of the bitmap; scan line
  // start + i is band row i (top-down) or count - 1 - i (bottom-up).
  int firstRow = v.topDown ? static_cast<int>(start) : v.height - static_cast<int>(start) - count;
  // For a bottom-up DIB of height 10 with start 2 and 3 lines, firstRow is 10 - 2 - 3 = 5 and the
  // band covers rows 5 to 7. In a bitmap 6 rows high only row 5 is written.
  int lastRow = std::min(firstRow + count, dst.height);
  if (firstRow < lastRow) {
    // dy is added to a bitmap row to get its band row: with firstRow 5, row 5 reads band row 0.
    src.dy = v.topDown ? -static_cast<int>(start) : -firstRow;
    CopyRows(dst, firstRow, 0, n, lastRow - firstRow, src);
  }
  NoteDamage(dst, 0, 0, dst.width, dst.height);
  return count;
}

// Works in three ways: a biBitCount of 0 fills in the header only; null bits also gives the colour
// table, masks and image size and returns the height; otherwise scan lines are converted into
// bits.
int GetDIBits(HDC h, HBITMAP hb, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
  Dc* dc = GetDcRec(h);
  Bitmap* b = BitmapOf(hb);
  if (!dc || !b || !info || usage > DIB_PAL_INDICES) return 0;
  BITMAPINFOHEADER& hd = info->bmiHeader;
  if (hd.biSize < sizeof(BITMAPINFOHEADER)) return 0;
  const Surface& src = b->surf;
  if (hd.biBitCount == 0) {
    // Only the format is asked for.
    hd.biWidth = src.width;
    hd.biHeight = src.height;
    hd.biPlanes = 1;
    hd.biBitCount = static_cast<WORD>(src.bpp);
    hd.biCompression = BI_RGB;
    hd.biSizeImage = static_cast<DWORD>(((static_cast<int64_t>(src.width) * src.bpp + 31) / 32) * 4 * src.height);
    hd.biClrUsed = 0;
    return 1;
  }
  if (hd.biWidth <= 0 || hd.biHeight == 0) return 0;
  int bpp = hd.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 0;
  // The colour table comes from the bitmap when it has one of that size,
  // else from black and white or the DC's palette.
  std::vector<COLORREF> table;
  if (bpp <= 8) {
    size_t n = size_t{1} << bpp;
    if (src.bpp == bpp) {
      table = SurfaceTable(src);
    } else if (bpp == 1) {
      table = {RGB(0, 0, 0), RGB(255, 255, 255)};
    } else {
      for (size_t i = 0; i < n; i++) table.push_back(PaletteEntryColor(dc->a.palette, static_cast<unsigned>(i)));
    }
    // Forces exactly n entries. All n are written behind the header, so info needs room for them,
    // 256 RGBQUADs at 8 bits, though the struct declares one.
    table.resize(n, RGB(0, 0, 0));
    uint8_t* after = reinterpret_cast<uint8_t*>(info) + hd.biSize;
    if (usage == DIB_RGB_COLORS) {
      RGBQUAD* q = reinterpret_cast<RGBQUAD*>(after);
      for (size_t i = 0; i < n; i++)
        q[i] = RGBQUAD{GetBValue(table[i]), GetGValue(table[i]), GetRValue(table[i]), 0};
    } else if (usage == DIB_PAL_COLORS) {
      WORD* w = reinterpret_cast<WORD*>(after);
      // The index table is the identity: pixel i refers to entry i of the DC's palette.
      for (size_t i = 0; i < n; i++) w[i] = static_cast<WORD>(i);
    }
    if (hd.biCompression != BI_RGB) return 0;
  } else if (hd.biCompression != BI_RGB && hd.biCompression != BI_BITFIELDS) {
    return 0;
  }
  // Filled by hand and not by ParseDib, because here the table and masks in info are output.
  DibView v;
  v.width = hd.biWidth;
  v.height = hd.biHeight < 0 ? -hd.biHeight : hd.biHeight;
  v.topDown = hd.biHeight < 0;
  v.bpp = bpp;
  v.stride = ((static_cast<int64_t>(v.width) * bpp + 31) / 32) * 4;
  v.usage = usage;
  if (bpp == 16) v.masks[0] = 0x7C00, v.masks[1] = 0x03E0, v.masks[2] = 0x001F;
  if (bpp >= 24) v.masks[0] = 0xFF0000, v.masks[1] = 0xFF00, v.masks[2] = 0xFF;
  if (hd.biCompression == BI_BITFIELDS) {
    if (bpp != 16 && bpp != 32) return 0;
    uint32_t* m = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(info) + hd.biSize);
    // The masks are reported, not taken from the caller: 16 bits always come out as 5-5-5.
    m[0] = v.masks[0], m[1] = v.masks[1], m[2] = v.masks[2];
  }
  v.colors = table;
  hd.biSizeImage = static_cast<DWORD>(v.stride * v.height);
  if (!bits) return v.height;
  if (start >= static_cast<UINT>(v.height)) return 0;
  int count = static_cast<int>(std::min<int64_t>(lines, v.height - static_cast<int64_t>(start)));
  DibView band = v;
  band.height = count;
  Surface dib;
  DibSurface(band, bits, dib);
  Source conv;
  // The roles are the reverse of SetDIBits: the DIB memory is the destination and the bitmap the
  // source.
  MakeSource(dc, dib, dc, src, conv, false);
  // Both sides hold palette indexes, so pixels pass unchanged instead of being matched by colour.
  if (bpp <= 8 && usage != DIB_RGB_COLORS && src.bpp == 8 && src.systemTable) conv.kind = 0;
  if (bpp <= 8 && usage == DIB_PAL_INDICES && !(src.bpp == 8 && src.systemTable)) {
    conv.kind = 2;
    dib.systemTable = true;
  }
  int n = std::min(v.width, src.width);
  // Band row b holds bitmap row b + first; pad bytes and rows past the
  // bitmap stay 0.
  int first = v.topDown ? static_cast<int>(start) : v.height - static_cast<int>(start) - count;
  for (int b = 0; b < count; b++) std::memset(dib.Row(b), 0, static_cast<size_t>(v.stride));
  // Can be zero or negative: the last 3 lines of a bottom-up DIB of height 10 start at row 7, so a
  // bitmap of 6 rows gives -1. Nothing is copied, the band stays 0 and 3 is still returned.
  int rows = std::min(count, src.height - first);
  if (rows > 0) {
    conv.dy = first;
    CopyRows(dib, 0, 0, n, rows, conv);
  }
  return count;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  EnsureInit();
  Brush* b = new Brush;
  b->type = ObjType::Brush;
  b->style = BS_SOLID;
  // The COLORREF is kept as given; no palette matching happens at creation.
  b->color = color;
  return static_cast<HBRUSH>(NewHandle(b));
}

HBRUSH CreateHatchBrush(int style, COLORREF color) {
  if (style < HS_HORIZONTAL || style > HS_DIAGCROSS) return nullptr;
  EnsureInit();
  Brush* b = new Brush;
  b->type = ObjType::Brush;
  b->style = BS_HATCHED;
  b->hatch = style;
  b->color = color;
  return static_cast<HBRUSH>(NewHandle(b));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  Bitmap* bm = BitmapOf(bitmap);
  if (!bm) return nullptr;
  Brush* b = new Brush;
  b->type = ObjType::Brush;
  b->style = BS_PATTERN;
  if (!SurfaceCopy(b->pattern, bm->surf)) {
    // No handle exists yet at this point, so a plain delete is enough.
    delete b;
    return nullptr;
  }
  return static_cast<HBRUSH>(NewHandle(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    // Returns the shared stock brush and not a new object; DeleteObject refuses it.
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(lb->lbHatch), lb->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    default: return nullptr;
  }
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
  EnsureInit();
  Pen* p = new Pen;
  p->type = ObjType::Pen;
  // Styled wide pens draw solid, as for any pen made by this call.
  p->style = static_cast<UINT>(width > 1 && style != PS_NULL ? PS_SOLID : style);
  // Reached with a width of 1 or less, as wider pens are already solid. A dashed pen of width 1
  // keeps its dashes, one of width 3 does not, and PS_NULL stays null at any width.
  if (p->style == PS_INSIDEFRAME) p->style = PS_SOLID;
  p->width = width < 0 ? 0 : width;
  p->color = color;
  return static_cast<HPEN>(NewHandle(p));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return nullptr;
  // Only the x of lopnWidth counts as the width; y is ignored.
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}
