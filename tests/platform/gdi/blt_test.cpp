// Block transfers: overlapping copies, monochrome conversions, stretching,
// and the bitmap-bits and DIB transfers.
#include <cstring>

#include "gdi_util.h"

using gditest::Canvas;

namespace {

std::vector<uint32_t> Numbered(int w, int h) {
  std::vector<uint32_t> v(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFF);
  return v;
}

// What a copy of the rectangle by (dx, dy) inside one surface must give,
// restricted to a clip predicate.
template <class Clip>
std::vector<uint32_t> Expected(const std::vector<uint32_t>& in, int w, int h, int x, int y, int cw, int ch, int dx,
                               int dy, Clip clip) {
  std::vector<uint32_t> out = in;
  for (int j = 0; j < ch; j++)
    for (int i = 0; i < cw; i++) {
      int tx = x + dx + i, ty = y + dy + j;
      if (tx < 0 || ty < 0 || tx >= w || ty >= h || !clip(tx, ty)) continue;
      out[static_cast<size_t>(ty) * w + tx] = in[static_cast<size_t>(y + j) * w + x + i];
    }
  return out;
}

TEST(BlockTransfer, OverlappingCopiesInAllFourDirections) {
  const int w = 24, h = 16;
  const POINT dirs[] = {{3, 2}, {-3, -2}, {3, -2}, {-3, 2}, {5, 0}, {-5, 0}, {0, 4}, {0, -4}};
  Canvas c(w, h, false);
  for (DWORD rop : {SRCCOPY, static_cast<DWORD>(0x00CA0000)}) {  // the copy loop and the general one
    for (bool clipped : {false, true}) {
      for (POINT d : dirs) {
        std::vector<uint32_t> in = Numbered(w, h);
        c.SetAll(in);
        // A clip of two boxes side by side and one below.
        HRGN rgn = CreateRectRgn(0, 0, 10, 9);
        HRGN b2 = CreateRectRgn(12, 0, 24, 9);
        HRGN b3 = CreateRectRgn(4, 11, 20, 16);
        CombineRgn(rgn, rgn, b2, RGN_OR);
        CombineRgn(rgn, rgn, b3, RGN_OR);
        SelectClipRgn(c.dc, clipped ? rgn : nullptr);
        // 0xCA with an all-ones brush is the source itself.
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        SelectObject(c.dc, white);
        BitBlt(c.dc, 4 + d.x, 3 + d.y, 14, 10, c.dc, 4, 3, rop);
        SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
        DeleteObject(white);
        auto inClip = [&](int x, int y) {
          return !clipped || PtInRegion(rgn, x, y);
        };
        std::vector<uint32_t> want = Expected(in, w, h, 4, 3, 14, 10, d.x, d.y, inClip);
        std::vector<uint32_t> got = c.Pixels();
        if (rop != SRCCOPY)
          for (uint32_t& v : want) v &= 0xFFFFFF;
        EXPECT_EQ(got, want) << "dir " << d.x << "," << d.y << " clipped " << clipped << " rop " << std::hex << rop;
        SelectClipRgn(c.dc, nullptr);
        for (HRGN r : {rgn, b2, b3}) DeleteObject(r);
      }
    }
  }
}

TEST(BlockTransfer, SourceOutsideItsBitmapLeavesTheDestination) {
  Canvas src(4, 4, false), dst(8, 8, false);
  src.Clear(RGB(255, 0, 0));
  dst.Clear(RGB(0, 0, 255));
  BitBlt(dst.dc, 0, 0, 8, 8, src.dc, -2, -2, SRCCOPY);
  EXPECT_EQ(dst.At(1, 1), RGB(0, 0, 255));
  EXPECT_EQ(dst.At(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(dst.At(5, 5), RGB(255, 0, 0));
  EXPECT_EQ(dst.At(6, 6), RGB(0, 0, 255));
}

TEST(BlockTransfer, MonochromeConversions) {
  // Monochrome to colour: 0 bits take the destination's text colour, 1 bits its background colour.
  Canvas mono(4, 1, true), colour(4, 1, false);
  mono.SetAll({0, 1, 1, 0});
  SetTextColor(colour.dc, RGB(1, 2, 3));
  SetBkColor(colour.dc, RGB(4, 5, 6));
  BitBlt(colour.dc, 0, 0, 4, 1, mono.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(colour.Pixels(), (std::vector<uint32_t>{RGB(1, 2, 3), RGB(4, 5, 6), RGB(4, 5, 6), RGB(1, 2, 3)}));
  // Colour to monochrome: the source's background colour becomes 1, everything else 0.
  colour.SetAll({RGB(9, 9, 9), RGB(4, 5, 6), RGB(255, 255, 255), RGB(4, 5, 6)});
  SetBkColor(colour.dc, RGB(4, 5, 6));
  SetTextColor(mono.dc, RGB(4, 5, 6));  // the destination's colours play no part
  BitBlt(mono.dc, 0, 0, 4, 1, colour.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(mono.Pixels(), (std::vector<uint32_t>{0, 1, 0, 1}));
}

TEST(BlockTransfer, StretchModesWhenShrinking) {
  Canvas src(4, 4, true), dst(2, 2, true);
  src.Clear(RGB(0, 0, 0));
  SetPixel(src.dc, 3, 0, RGB(255, 255, 255));  // one set pixel in the top-right quarter
  SetStretchBltMode(dst.dc, WHITEONBLACK);
  dst.Clear(RGB(0, 0, 0));
  StretchBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 4, 4, SRCCOPY);
  EXPECT_EQ(dst.Pixels(), (std::vector<uint32_t>{0, 1, 0, 0}));  // ORed in
  SetStretchBltMode(dst.dc, COLORONCOLOR);
  StretchBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 4, 4, SRCCOPY);
  EXPECT_EQ(dst.Pixels(), (std::vector<uint32_t>{0, 0, 0, 0}));  // dropped
  // BLACKONWHITE keeps a lone black pixel.
  src.Clear(RGB(255, 255, 255));
  SetPixel(src.dc, 0, 3, RGB(0, 0, 0));
  SetStretchBltMode(dst.dc, BLACKONWHITE);
  StretchBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 4, 4, SRCCOPY);
  EXPECT_EQ(dst.Pixels(), (std::vector<uint32_t>{1, 1, 0, 1}));
  // Enlarging repeats pixels; a negative width mirrors.
  Canvas line(2, 1, true), wide(4, 1, true);
  line.SetAll({0, 1});
  StretchBlt(wide.dc, 0, 0, 4, 1, line.dc, 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(wide.Pixels(), (std::vector<uint32_t>{0, 0, 1, 1}));
  StretchBlt(wide.dc, 4, 0, -4, 1, line.dc, 0, 0, 2, 1, SRCCOPY);
  EXPECT_EQ(wide.Pixels(), (std::vector<uint32_t>{1, 1, 0, 0}));
}

TEST(BitmapBits, RowsArePaddedTo16Bits) {
  HBITMAP mono = CreateBitmap(17, 2, 1, 1, nullptr);
  // 17 pixels: 3 bytes of bits, padded to 4.
  uint8_t in[8] = {0xAA, 0x55, 0x80, 0x00, 0xFF, 0x00, 0x00, 0x00};
  EXPECT_EQ(SetBitmapBits(mono, sizeof in, in), 8);
  uint8_t out[8];
  std::memset(out, 0x77, sizeof out);
  EXPECT_EQ(GetBitmapBits(mono, sizeof out, out), 8);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[2] & 0x80, 0x80);
  EXPECT_EQ(out[4], 0xFF);
  BITMAP bm;
  ASSERT_EQ(GetObject(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidthBytes, 4);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  DeleteObject(mono);
  // A short buffer copies what it holds.
  HBITMAP mono2 = CreateBitmap(16, 4, 1, 1, nullptr);
  EXPECT_EQ(GetBitmapBits(mono2, 3, out), 3);
  DeleteObject(mono2);
}

// A DIB header with a colour table for up to 8 bits.
struct Dib {
  std::vector<uint8_t> buf;
  BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(buf.data()); }
  Dib(int w, int h, int bpp, std::vector<COLORREF> table = {}) {
    buf.resize(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    info()->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0,
                                         static_cast<DWORD>(table.size()), 0};
    for (size_t i = 0; i < table.size(); i++)
      info()->bmiColors[i] = RGBQUAD{GetBValue(table[i]), GetGValue(table[i]), GetRValue(table[i]), 0};
  }
};

TEST(DibTransfer, BottomUpAndTopDownRowsOfA24BitDib) {
  Canvas c(3, 4, false);
  // Rows of 3 pixels at 24 bits: 9 bytes padded to 12.
  std::vector<uint8_t> rows(12 * 2, 0);
  auto put = [&](int row, int x, COLORREF v) {
    rows[row * 12 + 3 * x] = GetBValue(v);
    rows[row * 12 + 3 * x + 1] = GetGValue(v);
    rows[row * 12 + 3 * x + 2] = GetRValue(v);
  };
  put(0, 0, RGB(10, 20, 30));  // first row in memory
  put(1, 2, RGB(40, 50, 60));
  for (int sign : {1, -1}) {
    c.Clear(RGB(0, 0, 0));
    Dib d(3, 2 * sign, 24);
    // A DIB of 2 rows covers the top 2 rows of the 4-row bitmap.
    EXPECT_EQ(SetDIBits(c.dc, c.bm, 0, 2, rows.data(), d.info(), DIB_RGB_COLORS), 2);
    int firstRow = sign > 0 ? 1 : 0;  // bottom-up memory starts with the lower row
    EXPECT_EQ(c.At(0, firstRow), RGB(10, 20, 30)) << sign;
    EXPECT_EQ(c.At(2, 1 - firstRow), RGB(40, 50, 60)) << sign;
    EXPECT_EQ(c.At(0, 3), 0u);
    std::vector<uint8_t> back(12 * 2, 0xEE);
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    Dib q(3, 2 * sign, 24);
    HBITMAP bm = c.bm;
    SelectObject(c.dc, c.old);  // transfers want the bitmap out of its DC
    EXPECT_EQ(GetDIBits(c.dc, bm, 0, 2, back.data(), q.info(), DIB_RGB_COLORS), 2);
    SelectObject(c.dc, bm);
    EXPECT_EQ(back[0], 30);
    EXPECT_EQ(back[2], 10);
    EXPECT_EQ(back[12 + 6], 60);
    EXPECT_EQ(back[9], 0);  // padding is zero
  }
}

TEST(DibTransfer, IndexedDibsGoThroughTheirColourTable) {
  Canvas c(8, 1, false);
  Dib d(8, 1, 4, {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)});
  uint8_t row[4] = {0x01, 0x23, 0x00, 0x00};
  SetDIBits(c.dc, c.bm, 0, 1, row, d.info(), DIB_RGB_COLORS);
  auto px = c.Pixels();
  EXPECT_EQ(px[0], RGB(0, 0, 0));
  EXPECT_EQ(px[1], RGB(255, 0, 0));
  EXPECT_EQ(px[2], RGB(0, 255, 0));
  EXPECT_EQ(px[3], RGB(0, 0, 255));
  // A monochrome bitmap read as a 1-bit DIB keeps its bits and says black, white.
  Canvas m(8, 1, true);
  m.SetAll({1, 0, 0, 1, 1, 1, 0, 1});
  Dib q(8, 1, 1);
  uint8_t out[4] = {};
  EXPECT_EQ(GetDIBits(m.dc, m.bm, 0, 1, out, q.info(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(out[0], 0x9D);
  EXPECT_EQ(q.info()->bmiColors[1].rgbRed, 255);
  EXPECT_EQ(q.info()->bmiColors[0].rgbRed, 0);
  // Asking for the format only fills the header.
  BITMAPINFO hdr{};
  hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_EQ(GetDIBits(c.dc, c.bm, 0, 1, nullptr, &hdr, DIB_RGB_COLORS), 1);
  EXPECT_EQ(hdr.bmiHeader.biWidth, 8);
  EXPECT_EQ(hdr.bmiHeader.biBitCount, 32);
}

TEST(DibTransfer, StretchDIBitsAndSetDIBitsToDevice) {
  // A 2 x 2 bottom-up 32-bit DIB: memory row 0 is the bottom row.
  uint32_t px[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};  // XRGB
  Dib d(2, 2, 32);
  Canvas c(4, 4, false);
  c.Clear(RGB(0, 0, 0));
  EXPECT_EQ(StretchDIBits(c.dc, 1, 1, 2, 2, 0, 0, 2, 2, px, d.info(), DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(c.At(1, 2), RGB(255, 0, 0));  // bottom-left
  EXPECT_EQ(c.At(2, 2), RGB(0, 255, 0));
  EXPECT_EQ(c.At(1, 1), RGB(0, 0, 255));  // top-left
  EXPECT_EQ(c.At(2, 1), RGB(255, 255, 255));
  // Doubled.
  StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 2, px, d.info(), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(c.At(0, 3), RGB(255, 0, 0));
  EXPECT_EQ(c.At(1, 2), RGB(255, 0, 0));
  EXPECT_EQ(c.At(3, 0), RGB(255, 255, 255));
  // SetDIBitsToDevice with a band of one scan line (scan line 1 is the top row).
  c.Clear(RGB(0, 0, 0));
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 1, 1, px + 2, d.info(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(c.At(1, 0), RGB(255, 255, 255));
  EXPECT_EQ(c.At(0, 1), 0u);
  // Malformed headers are refused.
  Dib bad(2, 2, 7);
  EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 2, 2, 0, 0, 2, 2, px, bad.info(), DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(DibSection, BitsAreVisibleAndDrawable) {
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    std::vector<COLORREF> table;
    if (bpp <= 8)
      for (int i = 0; i < (1 << bpp); i++) table.push_back(RGB(i * 255 / ((1 << bpp) - 1), 0, 0));
    Dib d(5, -3, bpp, table);
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, d.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(bm) << bpp;
    ASSERT_TRUE(bits);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    COLORREF red = RGB(255, 0, 0);
    SetPixel(dc, 4, 2, red);
    EXPECT_EQ(GetPixel(dc, 4, 2), red) << bpp;
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0)) << bpp;
    DIBSECTION ds;
    ASSERT_EQ(GetObject(bm, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBmih.biBitCount, bpp);
    // The last pixel of the bottom row (top-down DIB) is at the end of the memory.
    int stride = ((5 * bpp + 31) / 32) * 4;
    const uint8_t* last = static_cast<const uint8_t*>(bits) + 2 * stride;
    bool nonzero = false;
    for (int i = 0; i < stride; i++) nonzero |= last[i] != 0;
    EXPECT_TRUE(nonzero) << bpp;
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
}

}  // namespace
