// The painting engine's specialised loops against its general path: the
// same operations on the same random pixels, once with the fast paths and
// once without, over a table of formats (monochrome, 8, 16, 24 and 32 bits,
// DIB sections whose memory holds junk bits, the desktop), raster
// operations, brushes, tiles, sizes, offsets, overlaps and clip regions, and
// the DIB transfers in every layout the device layer uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/batchdraw/batchdraw.h"
#include "platform/win32/gdi.h"

namespace {

enum class Fmt { Mono, Device, Dib8, Dib16, Dib24, Dib32, Dib32Msb, Dib32Lsb, Desktop };
constexpr Fmt kFormats[] = {Fmt::Mono,  Fmt::Device,   Fmt::Dib8,    Fmt::Dib16,
                            Fmt::Dib24, Fmt::Dib32, Fmt::Dib32Msb, Fmt::Dib32Lsb};

const char* Name(Fmt f) {
  switch (f) {
    case Fmt::Mono: return "mono";
    case Fmt::Device: return "device";
    case Fmt::Dib8: return "dib8";
    case Fmt::Dib16: return "dib16";
    case Fmt::Dib24: return "dib24";
    case Fmt::Dib32: return "dib32";
    case Fmt::Dib32Msb: return "dib32msb";
    case Fmt::Dib32Lsb: return "dib32lsb";
    case Fmt::Desktop: return "desktop";
  }
  return "?";
}

// A DIB header with room for 256 colours or three masks.
struct Header {
  std::vector<uint8_t> buf = std::vector<uint8_t>(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(buf.data()); }
};

// A DIB layout: bits, bottom-up or top-down, colour table or masks.
Header MakeHeader(Fmt f, int w, int h, bool topDown, std::mt19937& rng) {
  Header hd;
  BITMAPINFOHEADER& b = hd.info()->bmiHeader;
  int bpp = f == Fmt::Mono ? 1 : f == Fmt::Dib8 ? 8 : f == Fmt::Dib16 ? 16 : f == Fmt::Dib24 ? 24 : 32;
  b = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, topDown ? -h : h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
  if (bpp <= 8) {
    for (int i = 0; i < (1 << bpp); i++)
      hd.info()->bmiColors[i] = RGBQUAD{static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), static_cast<BYTE>(rng()), 0};
    if (bpp == 1) hd.info()->bmiColors[0] = RGBQUAD{0, 0, 0, 0}, hd.info()->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
  }
  if (f == Fmt::Dib32Msb) {
    // The most significant byte first layout of 32-bit X images.
    b.biCompression = BI_BITFIELDS;
    uint32_t* m = reinterpret_cast<uint32_t*>(hd.info()->bmiColors);
    m[0] = 0xFF000000, m[1] = 0x00FF0000, m[2] = 0x0000FF00;
  }
  if (f == Fmt::Dib32Lsb) {
    // The least significant byte first layout: the device's own.
    b.biCompression = BI_BITFIELDS;
    uint32_t* m = reinterpret_cast<uint32_t*>(hd.info()->bmiColors);
    m[0] = 0x000000FF, m[1] = 0x0000FF00, m[2] = 0x00FF0000;
  }
  return hd;
}

int64_t Stride(int w, int bpp) { return ((int64_t{w} * bpp + 31) / 32) * 4; }

struct Surf {
  Fmt fmt;
  int w, h;
  HDC dc = nullptr;
  HBITMAP bm = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;  // DIB sections: the memory itself
  size_t bytes = 0;

  Surf(Fmt f, int width, int height, std::mt19937& rng) : fmt(f), w(width), h(height) {
    if (f == Fmt::Desktop) {
      dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
      Fill(rng);
      return;
    }
    dc = CreateCompatibleDC(nullptr);
    if (f == Fmt::Mono) {
      bm = CreateBitmap(w, h, 1, 1, nullptr);
    } else if (f == Fmt::Device) {
      HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
      bm = CreateCompatibleBitmap(screen, w, h);
      DeleteDC(screen);
    } else {
      Header hd = MakeHeader(f, w, h, rng() & 1, rng);
      void* p = nullptr;
      bm = CreateDIBSection(nullptr, hd.info(), DIB_RGB_COLORS, &p, nullptr, 0);
      bits = static_cast<uint8_t*>(p);
      bytes = static_cast<size_t>(Stride(w, hd.info()->bmiHeader.biBitCount)) * h;
    }
    old = SelectObject(dc, bm);
    Fill(rng);
  }
  ~Surf() {
    if (fmt == Fmt::Desktop) {
      DeleteDC(dc);
      return;
    }
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  Surf(const Surf&) = delete;
  Surf& operator=(const Surf&) = delete;

  int Bpp() const { return fmt == Fmt::Mono ? 1 : GetDeviceCaps(dc, BITSPIXEL); }
  size_t WordBytes() const { return static_cast<size_t>(((w * Bpp() + 15) / 16) * 2) * h; }

  void Fill(std::mt19937& rng) {
    if (bits) {
      // Junk bits included: 32-bit DIBs carry a fourth byte, 16-bit ones a top bit.
      for (size_t i = 0; i < bytes; i++) bits[i] = static_cast<uint8_t>(rng());
      return;
    }
    if (fmt == Fmt::Desktop) {
      // Random pixels over the whole desktop: copies read beyond the rows compared.
      int dw = xtplat::DesktopWidth(), dh = xtplat::DesktopHeight();
      BITMAPINFO bi{};
      bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), dw, -dh, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      std::vector<uint8_t> px(static_cast<size_t>(dw) * dh * 4);
      for (uint8_t& b : px) b = static_cast<uint8_t>(rng());
      SetDIBitsToDevice(dc, 0, 0, dw, dh, 0, 0, 0, dh, px.data(), &bi, DIB_RGB_COLORS);
      return;
    }
    std::vector<uint8_t> raw(WordBytes());
    for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
    SetBitmapBits(bm, static_cast<DWORD>(raw.size()), raw.data());
  }
  std::vector<uint8_t> Dump() const {
    if (bits) return std::vector<uint8_t>(bits, bits + bytes);
    if (fmt == Fmt::Desktop) {
      xtplat::DesktopBits d = xtplat::DesktopPixels();
      std::vector<uint8_t> out;
      for (int y = 0; y < h; y++)
        out.insert(out.end(), d.bits + y * d.stride, d.bits + y * d.stride + w * (d.bitsPerPixel / 8));
      return out;
    }
    std::vector<uint8_t> raw(WordBytes());
    GetBitmapBits(bm, static_cast<LONG>(raw.size()), raw.data());
    return raw;
  }
};

constexpr DWORD kSourceRops[] = {SRCCOPY, SRCINVERT, SRCAND, SRCPAINT, NOTSRCCOPY, MERGECOPY, MERGEPAINT, 0xB8074A,
                                 0xE20746, 0x990066};
constexpr DWORD kPatternRops[] = {PATCOPY, PATINVERT, DSTINVERT, BLACKNESS, WHITENESS, 0xA000C9, 0xFA0089, 0x0A0329,
                                  0x050089, 0xAF0229};

// A clip of a few rectangles, or none.
void RandomClip(HDC dc, int w, int h, std::mt19937& rng) {
  if (rng() % 3 == 0) return;
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; i++) {
    int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
    HRGN part = CreateRectRgn(x, y, x + 1 + static_cast<int>(rng() % w), y + 1 + static_cast<int>(rng() % h));
    CombineRgn(r, r, part, RGN_OR);
    DeleteObject(part);
  }
  SelectClipRgn(dc, r);
  DeleteObject(r);
}

// A brush for the pattern operand: solid, hatched or an 8 x 8 pattern.
HBRUSH RandomBrush(std::mt19937& rng, HBITMAP* pattern) {
  *pattern = nullptr;
  switch (rng() % 4) {
    case 0: return CreateHatchBrush(static_cast<int>(rng() % 6), rng() & 0xFFFFFF);
    case 1: {
      std::vector<uint32_t> px(64);
      for (uint32_t& p : px) p = rng() & 0xFFFFFF;
      HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
      *pattern = CreateCompatibleBitmap(screen, 8, 8);
      DeleteDC(screen);
      SetBitmapBits(*pattern, 256, px.data());
      return CreatePatternBrush(*pattern);
    }
    default: return CreateSolidBrush(rng() & 0xFFFFFF);
  }
}

struct Result {
  std::vector<uint8_t> dst;
  std::string what;
};

// One random operation drawn from seed, with the fast paths on or off.
Result RunCase(uint32_t seed, bool fast) {
  xtplat::SetPaintFastPaths(fast);
  std::mt19937 rng(seed);
  int kind = static_cast<int>(rng() % 5);
  Fmt df = kFormats[rng() % std::size(kFormats)];
  if (kind == 1 && rng() % 4 == 0) df = Fmt::Desktop;
  int w = 8 + static_cast<int>(rng() % 70), h = 4 + static_cast<int>(rng() % 12);
  if (df == Fmt::Desktop) w = std::min(w, 300);
  Surf dst(df, w, h, rng);
  Result r;
  r.what = std::string(Name(df));
  SetTextColor(dst.dc, rng() & 0xFFFFFF);
  SetBkColor(dst.dc, rng() & 0xFFFFFF);
  HBITMAP pattern;
  HBRUSH brush = RandomBrush(rng, &pattern);
  HGDIOBJ oldBrush = SelectObject(dst.dc, brush);
  RandomClip(dst.dc, w, h, rng);
  int x = static_cast<int>(rng() % w) - 2, y = static_cast<int>(rng() % h) - 1;
  int cw = 1 + static_cast<int>(rng() % w), ch = 1 + static_cast<int>(rng() % h);
  switch (kind) {
    case 0: {  // fills
      DWORD rop = kPatternRops[rng() % std::size(kPatternRops)];
      r.what += " PatBlt " + std::to_string(rop >> 16);
      PatBlt(dst.dc, x, y, cw, ch, rop);
      break;
    }
    case 1: {  // copies within one surface, overlapping
      DWORD rop = rng() % 2 ? SRCCOPY : kSourceRops[rng() % std::size(kSourceRops)];
      int dx = static_cast<int>(rng() % 7) - 3, dy = static_cast<int>(rng() % 7) - 3;
      r.what += " self " + std::to_string(rop >> 16) + " by " + std::to_string(dx) + "," + std::to_string(dy);
      BitBlt(dst.dc, x + dx, y + dy, cw, ch, dst.dc, x, y, rop);
      break;
    }
    case 2: {  // copies between formats
      Fmt sf = kFormats[rng() % std::size(kFormats)];
      Surf src(sf, w + 8, h + 2, rng);
      SetTextColor(src.dc, rng() & 0xFFFFFF);
      SetBkColor(src.dc, rng() & 0xFFFFFF);
      DWORD rop = rng() % 2 ? SRCCOPY : kSourceRops[rng() % std::size(kSourceRops)];
      r.what += std::string(" from ") + Name(sf) + " " + std::to_string(rop >> 16);
      BitBlt(dst.dc, x, y, cw, ch, src.dc, static_cast<int>(rng() % 9), static_cast<int>(rng() % 3), rop);
      break;
    }
    case 4: {  // tiles repeated over rectangles and spans
      Fmt pf = kFormats[rng() % std::size(kFormats)];
      int pw = 1 + static_cast<int>(rng() % 19), ph = 1 + static_cast<int>(rng() % 9);
      Surf tile(pf, pw, ph, rng);
      DWORD rop = rng() % 2 ? SRCCOPY : kSourceRops[rng() % std::size(kSourceRops)];
      int ox = static_cast<int>(rng() % 40) - 20, oy = static_cast<int>(rng() % 20) - 10;
      int periodW = 1 + static_cast<int>(rng() % pw), periodH = 1 + static_cast<int>(rng() % ph);
      r.what += std::string(" tile ") + Name(pf) + " " + std::to_string(rop >> 16);
      if (rng() % 2) {
        BatchRect rects[3];
        for (BatchRect& b : rects)
          b = BatchRect{static_cast<SHORT>(rng() % w), static_cast<SHORT>(rng() % h), static_cast<USHORT>(rng() % w),
                        static_cast<USHORT>(rng() % h)};
        BatchTileRects(dst.dc, tile.dc, rects, 3, nullptr, FALSE, ox, oy, pw, ph, periodW, periodH, rop);
      } else {
        POINTS pts[4];
        uint32_t widths[4];
        for (int i = 0; i < 4; i++) {
          pts[i] = POINTS{static_cast<SHORT>(rng() % w), static_cast<SHORT>(rng() % h)};
          widths[i] = rng() % w;
        }
        BatchTileSpans(dst.dc, pts, 4, widths, tile.dc, ox, oy, pw, ph, periodW, periodH, rop);
      }
      break;
    }
    default: {  // DIBs drawn, written and read
      Fmt sf = kFormats[1 + rng() % (std::size(kFormats) - 1)];
      if (sf == Fmt::Device) sf = Fmt::Dib32Msb;
      if (rng() % 5 == 0) sf = Fmt::Mono;
      bool topDown = rng() & 1;
      Header hd = MakeHeader(sf, w + 3, h, topDown, rng);
      int bpp = hd.info()->bmiHeader.biBitCount;
      std::vector<uint8_t> data(static_cast<size_t>(Stride(w + 3, bpp)) * h);
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
      UINT usage = bpp <= 8 && rng() % 2 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
      int how = static_cast<int>(rng() % 3);
      r.what += std::string(" dib ") + Name(sf) + (topDown ? " top-down" : " bottom-up") + " way " + std::to_string(how);
      if (how == 0 || df == Fmt::Desktop || !dst.bm) {
        StretchDIBits(dst.dc, x, y, cw, ch, 1, 0, cw, ch, data.data(), hd.info(), usage, SRCCOPY);
      } else if (how == 1) {
        SetDIBits(dst.dc, dst.bm, 0, static_cast<UINT>(h), data.data(), hd.info(), usage);
      } else {
        // Read back: the DIB's bytes are the result.
        hd.info()->bmiHeader.biWidth = w;
        std::vector<uint8_t> out(static_cast<size_t>(Stride(w, bpp)) * h, 0xCD);
        SelectObject(dst.dc, oldBrush);
        SelectObject(dst.dc, dst.old);
        GetDIBits(dst.dc, dst.bm, 0, static_cast<UINT>(h), out.data(), hd.info(), usage);
        SelectObject(dst.dc, dst.bm);
        SelectObject(dst.dc, brush);
        r.dst = out;
      }
      break;
    }
  }
  if (r.dst.empty()) r.dst = dst.Dump();
  SelectClipRgn(dst.dc, nullptr);
  SelectObject(dst.dc, oldBrush);
  DeleteObject(brush);
  if (pattern) DeleteObject(pattern);
  xtplat::SetPaintFastPaths(true);
  return r;
}

TEST(FastPaths, EveryOperationMatchesTheGeneralPath) {
  int differ = 0;
  for (uint32_t seed = 1; seed <= 3000; seed++) {
    Result fast = RunCase(seed, true), general = RunCase(seed, false);
    if (fast.dst != general.dst && ++differ <= 10) ADD_FAILURE() << "case " << seed << ": " << fast.what;
  }
  EXPECT_EQ(differ, 0);
}

// Widths around the vector widths and bit alignments of the row loops.
TEST(FastPaths, RowLoopsAtEveryWidthAndAlignment) {
  int differ = 0;
  for (int w = 1; w <= 40; w++)
    for (int off = 0; off < 9; off++)
      for (int which = 0; which < 5; which++) {
        std::vector<uint8_t> out[2];
        for (int pass = 0; pass < 2; pass++) {
          xtplat::SetPaintFastPaths(pass == 0);
          std::mt19937 rng(static_cast<uint32_t>(w * 100 + off * 10 + which));
          Fmt df = which == 0 ? Fmt::Dib8 : which == 3 ? Fmt::Dib24 : Fmt::Device;
          Surf dst(df, 64, 3, rng);
          Fmt sf = which == 0 || which == 1 ? Fmt::Mono
                   : which == 2             ? Fmt::Dib24
                   : which == 3             ? Fmt::Dib32Msb
                                            : Fmt::Dib32Lsb;
          Surf src(sf, 64, 3, rng);
          SetTextColor(dst.dc, rng() & 0xFFFFFF);
          SetBkColor(dst.dc, rng() & 0xFFFFFF);
          BitBlt(dst.dc, (off * 5) % 9, 1, w, 2, src.dc, off, 0, SRCCOPY);
          if (which == 1) PatBlt(dst.dc, off, 0, w, 1, PATCOPY);
          out[pass] = dst.Dump();
        }
        xtplat::SetPaintFastPaths(true);
        if (out[0] != out[1] && ++differ <= 10)
          ADD_FAILURE() << "width " << w << " offset " << off << " kind " << which;
      }
  EXPECT_EQ(differ, 0);
}

}  // namespace

namespace {

// Tall plain moves: within one surface in every direction and between two
// surfaces, in rows of their own and, when the copy spans whole rows of
// surfaces whose rows lie back to back, as one block; with clips and the
// copy cut by the surfaces' edges.
TEST(FastPaths, TallMovesRowByRowAndAsOneBlock) {
  constexpr Fmt kMoveFormats[] = {Fmt::Device, Fmt::Dib8, Fmt::Dib16, Fmt::Dib24, Fmt::Dib32, Fmt::Desktop};
  int differ = 0, cases = 0;
  for (Fmt f : kMoveFormats)
    for (int which = 0; which < 4; which++)
      for (int shift = 0; shift < 9; shift++)
        for (int clip = 0; clip < 2; clip++) {
          const bool self = which < 2, whole = which % 2 == 0;
          const int dx = shift % 3 - 1, dy = (shift / 3 - 1) * (1 + shift % 4 * 9);
          std::vector<uint8_t> out[2];
          for (int pass = 0; pass < 2; pass++) {
            xtplat::SetPaintFastPaths(pass == 0);
            std::mt19937 rng(static_cast<uint32_t>(1000 + cases));
            const int w = f == Fmt::Dib8 || f == Fmt::Dib24 ? 64 : 40, h = 120;
            Surf dst(f, w, h, rng);
            Surf other(f == Fmt::Desktop ? Fmt::Device : f, w, h, rng);
            HDC src = self ? dst.dc : other.dc;
            if (clip) RandomClip(dst.dc, w, h, rng);
            // Whole rows (x 0, the full width), or a part of the rows that
            // the surface's edges may cut.
            int x = whole ? 0 : 3, cw = whole ? w : w - 9;
            int y = std::max(0, -dy), ch = h - std::abs(dy);
            if (!whole) y += 2, ch -= 1;
            int sx = self ? x : x + dx, sy = self ? y : y + dy;
            int tx = self ? x + (whole ? 0 : dx) : x, ty = self ? y + dy : y;
            BitBlt(dst.dc, tx, ty, cw, ch, src, sx, sy, SRCCOPY);
            SelectClipRgn(dst.dc, nullptr);
            out[pass] = dst.Dump();
          }
          xtplat::SetPaintFastPaths(true);
          cases++;
          if (out[0] != out[1] && ++differ <= 10)
            ADD_FAILURE() << Name(f) << (which < 2 ? " self" : " two surfaces") << (which % 2 ? " part" : " whole")
                          << " shift " << shift << (clip ? " clipped" : "");
        }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(cases, 6 * 4 * 9 * 2);
}

}  // namespace

namespace {

// Solid brushes copied into boxes (window backgrounds): the rows set in
// place under a clip of one rectangle against the row painter, over box
// sizes around the vector widths, boxes cut by the clip and the surface's
// edges, clips of none, one and two rectangles, RGB and palette-index
// colours, on the 32-bit and the 8-bit palette display.
TEST(FastPaths, SolidBoxesMatchTheRowPainter) {
  constexpr Fmt kBoxFormats[] = {Fmt::Device, Fmt::Desktop, Fmt::Dib8, Fmt::Dib24, Fmt::Dib32, Fmt::Mono};
  struct Clip {
    const char* name;
    int rects;  // 0: none
  };
  constexpr Clip kClips[] = {{"no clip", 0}, {"one rectangle", 1}, {"two rectangles", 2}};
  int differ = 0, cases = 0;
  for (int depth : {32, 8}) {
    ASSERT_TRUE(xtplat::ConfigureDesktop(64, 24, depth));
    for (Fmt f : kBoxFormats)
      for (const Clip& clip : kClips)
        for (int w : {1, 3, 4, 5, 8, 9, 16, 31, 32, 33, 47})
          for (int h : {1, 2, 8, 13})
            for (int where = 0; where < 3; where++) {
              std::vector<uint8_t> out[2];
              for (int pass = 0; pass < 2; pass++) {
                xtplat::SetPaintFastPaths(pass == 0);
                std::mt19937 rng(static_cast<uint32_t>(7000 + cases));
                Surf dst(f, 56, 20, rng);
                COLORREF color = rng() % 3 == 0 ? PALETTEINDEX(rng() % 20) : (rng() & 0xFFFFFF);
                HBRUSH brush = CreateSolidBrush(color);
                HGDIOBJ old = SelectObject(dst.dc, brush);
                if (clip.rects) {
                  HRGN r = CreateRectRgn(2, 1, 50, 17);
                  if (clip.rects == 2) {
                    HRGN more = CreateRectRgn(20, 3, 54, 19);
                    CombineRgn(r, r, more, RGN_OR);
                    DeleteObject(more);
                  }
                  SelectClipRgn(dst.dc, r);
                  DeleteObject(r);
                }
                // Inside, across the clip's and the surface's top left, and
                // across their bottom right.
                int x = where == 0 ? 4 : where == 1 ? -3 : 56 - w / 2, y = where == 0 ? 2 : where == 1 ? -1 : 20 - h / 2;
                PatBlt(dst.dc, x, y, w, h, PATCOPY);
                SelectClipRgn(dst.dc, nullptr);
                SelectObject(dst.dc, old);
                DeleteObject(brush);
                out[pass] = dst.Dump();
              }
              xtplat::SetPaintFastPaths(true);
              cases++;
              if (out[0] != out[1] && ++differ <= 10)
                ADD_FAILURE() << "depth " << depth << " " << Name(f) << " " << clip.name << " " << w << "x" << h
                              << " place " << where;
            }
  }
  xtplat::ConfigureDesktop(320, 240, 32);
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(cases, 2 * 6 * 3 * 11 * 4 * 3);
}

}  // namespace

namespace {

// Pixel rows read out of a DC or a bitmap (what GetImage sends): in the
// surface's own layout they are copied row by row, masked where the pixels
// may hold bits the format lacks or only some planes are kept; in any other
// layout the channels are moved. Both against the general reading, over
// our own bitmaps, the desktop and DIB sections (whose memory carries junk
// bits), layouts of 32 and 24 bits in either channel order, kept planes of
// every kind, and boxes of many sizes and places.
TEST(FastPaths, PixelRowsReadAsTheGeneralReading) {
  constexpr Fmt kReadFormats[] = {Fmt::Device, Fmt::Desktop, Fmt::Dib32Lsb, Fmt::Dib32, Fmt::Dib32Msb, Fmt::Dib24};
  struct Layout {
    const char* name;
    int bytes;
    uint32_t r, g, b;
  };
  constexpr Layout kLayouts[] = {{"32 red first", 4, 0xFF, 0xFF00, 0xFF0000},
                                 {"32 red last", 4, 0xFF000000, 0xFF0000, 0xFF00},
                                 {"32 blue first", 4, 0xFF0000, 0xFF00, 0xFF},
                                 {"24 red first", 3, 0xFF, 0xFF00, 0xFF0000},
                                 {"24 blue first", 3, 0xFF0000, 0xFF00, 0xFF}};
  int differ = 0, cases = 0;
  for (Fmt f : kReadFormats)
    for (const Layout& l : kLayouts)
      for (uint32_t keep : {0xFFFFFFFFu, 0x00FFFFFFu, 0x00F0F00Fu, 0xFF000000u})
        for (int box = 0; box < 6; box++) {
          std::vector<uint8_t> out[2];
          bool read[2];
          for (int pass = 0; pass < 2; pass++) {
            xtplat::SetPaintFastPaths(pass == 0);
            std::mt19937 rng(static_cast<uint32_t>(9000 + cases));
            Surf src(f, 61, 17, rng);
            int x = static_cast<int>(rng() % 20), y = static_cast<int>(rng() % 6);
            int w = box == 0 ? 61 - x : 1 + static_cast<int>(rng() % (61 - x)), h = 1 + static_cast<int>(rng() % (17 - y));
            if (box == 1) x = 0, y = 0, w = 61, h = 17;  // all of it
            const ptrdiff_t stride = w * l.bytes + 3;
            out[pass].assign(static_cast<size_t>(stride) * h, 0xCD);
            xtplat::PixelRows rows{out[pass].data(), stride, l.bytes, l.r, l.g, l.b, keep};
            read[pass] = f == Fmt::Desktop ? xtplat::ReadDcPixelRows(src.dc, x, y, w, h, rows)
                                           : xtplat::ReadBitmapPixelRows(src.bm, x, y, w, h, rows);
          }
          xtplat::SetPaintFastPaths(true);
          cases++;
          if ((out[0] != out[1] || read[0] != read[1]) && ++differ <= 10)
            ADD_FAILURE() << Name(f) << " " << l.name << " keep " << std::hex << keep << std::dec << " box " << box;
        }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(cases, 6 * 5 * 4 * 6);
}

}  // namespace
