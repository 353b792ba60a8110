// The GDI stand-in's raster fonts: resource counts, matching by face name,
// character set and pitch, metrics, and text output with advances, opaque
// backgrounds and clipping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"

namespace {

// A bare FNT of version 2: characters 'A'..'C', 8 pixels wide, with the
// given face, height and pitch.
std::vector<uint8_t> MakeFnt(const char* face, int height, bool variable, int charset) {
  // The file is a 118-byte header, a table of four-byte entries, the glyph bitmaps and the face
  // name. The table has one entry more than there are characters, so the loops below run to n
  // inclusive. A glyph takes one byte per row: with height 10 the bitmaps start at 134, the name
  // at 174, and "Beta" with its NUL ends the file at 179.
  const int first = 'A', last = 'C', n = last - first + 1;
  std::vector<int> widths = {8, variable ? 4 : 8, 8};
  std::vector<uint8_t> f(118 + 4 * (n + 1), 0);
  auto put16 = [&](size_t at, unsigned v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  put16(0, 0x200);
  // Two rows are left below the baseline: a height of 10 gives the ascent of 8 and descent of 2
  // that the metrics test expects.
  put16(74, static_cast<unsigned>(height - 2));
  put16(83, 400);
  f[85] = static_cast<uint8_t>(charset);
  put16(88, static_cast<unsigned>(height));
  f[90] = variable ? 1 : 0;
  put16(91, 8);
  put16(93, 8);
  f[95] = first;
  f[96] = last;
  uint32_t off = static_cast<uint32_t>(f.size());
  for (int i = 0; i <= n; ++i) {
    int w = i < n ? widths[i] : 8;
    put16(118 + 4 * i, static_cast<unsigned>(w));
    put16(120 + 4 * i, off);
    off += static_cast<uint32_t>(height);
  }
  // 'A' is solid, 'B' its left column only, 'C' blank.
  for (int i = 0; i <= n; ++i)
    for (int y = 0; y < height; ++y) f.push_back(i == 0 ? 0xFF : i == 1 ? 0x80 : 0);
  put32(105, static_cast<uint32_t>(f.size()));
  f.insert(f.end(), face, face + std::strlen(face) + 1);
  put32(2, static_cast<uint32_t>(f.size()));
  return f;
}

// Keeps the font on disk for as long as the object lives; the tests register it by path, and so
// remove the resource before the scope ends.
struct TempFile {
  std::string path;
  explicit TempFile(const std::vector<uint8_t>& data) {
    char t[] = "/tmp/xt-fnt-XXXXXX";
    int fd = mkstemp(t);
    path = t;
    (void)!write(fd, data.data(), data.size());
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

HFONT Font(const char* face, int height, int pitch, int charset = DEFAULT_CHARSET) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
  return CreateFontIndirect(&lf);
}

// Tells which face was chosen for f, and takes f over: it is deleted here, once the DC has its old
// font back, so callers can pass a fresh Font(...) straight in.
std::string FaceOf(HDC dc, HFONT f) {
  HGDIOBJ old = SelectObject(dc, f);
  char face[32] = {};
  GetTextFace(dc, sizeof face, face);
  SelectObject(dc, old);
  DeleteObject(f);  // stock fonts refuse, as they should
  return face;
}

TEST(RasterFonts, ResourcesAreCountedAndFacesMatched) {
  TempFile a(MakeFnt("Alpha", 12, false, ANSI_CHARSET)), b(MakeFnt("Beta", 16, true, SHIFTJIS_CHARSET));
  EXPECT_EQ(AddFontResource("/no/such/file.fon"), 0);
  EXPECT_FALSE(RemoveFontResource(a.path.c_str()));
  EXPECT_EQ(AddFontResource(a.path.c_str()), 1);
  // A second add of the same file raises its count to 2, so it takes two removals below to drop
  // Alpha.
  EXPECT_EQ(AddFontResource(a.path.c_str()), 1);
  EXPECT_EQ(AddFontResource(b.path.c_str()), 1);
  EXPECT_EQ(xtplat::FontResourceCount(a.path.c_str()), 2);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(FaceOf(dc, Font("alpha", 0, 0)), "Alpha");  // case does not matter
  EXPECT_EQ(FaceOf(dc, Font("Beta", 12, 0)), "Beta");   // the name beats the height
  EXPECT_EQ(FaceOf(dc, Font("", 0, 0, SHIFTJIS_CHARSET)), "Beta");
  EXPECT_EQ(FaceOf(dc, Font("", 0, VARIABLE_PITCH)), "Beta");
  EXPECT_EQ(FaceOf(dc, Font("", 0, FIXED_PITCH)), "Alpha");
  // No registered font is 15 high; Beta's 16 is nearer than Alpha's 12.
  EXPECT_EQ(FaceOf(dc, Font("", 15, 0)), "Beta");
  EXPECT_EQ(FaceOf(dc, static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT))), "Courier");
  EXPECT_TRUE(RemoveFontResource(a.path.c_str()));
  EXPECT_EQ(xtplat::FontResourceCount(a.path.c_str()), 1);
  EXPECT_TRUE(RemoveFontResource(a.path.c_str()));
  EXPECT_TRUE(RemoveFontResource(b.path.c_str()));
  EXPECT_FALSE(RemoveFontResource(b.path.c_str()));
  // With nothing registered, any request gets the system face.
  EXPECT_EQ(FaceOf(dc, Font("Alpha", 0, 0)), "System");
  DeleteDC(dc);
}

TEST(RasterFonts, MetricsAndTextOutput) {
  TempFile b(MakeFnt("Beta", 10, true, ANSI_CHARSET));
  ASSERT_EQ(AddFontResource(b.path.c_str()), 1);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(40, 20, 1, 1, nullptr);
  HGDIOBJ oldBm = SelectObject(dc, bm);
  HFONT f = Font("Beta", 10, 0);
  HGDIOBJ oldFont = SelectObject(dc, f);
  TEXTMETRIC tm;
  ASSERT_TRUE(GetTextMetrics(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 10);
  EXPECT_EQ(tm.tmAscent, 8);
  EXPECT_EQ(tm.tmDescent, 2);
  EXPECT_EQ(tm.tmFirstChar, 'A');
  EXPECT_EQ(tm.tmLastChar, 'C');
  EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);  // set for variable pitch
  int w[3];
  ASSERT_TRUE(GetCharWidth(dc, 'A', 'C', w));
  EXPECT_EQ(w[0], 8);
  EXPECT_EQ(w[1], 4);
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint(dc, "ABZ", 3, &size));  // Z: the default character, A
  EXPECT_EQ(size.cx, 20);
  EXPECT_EQ(size.cy, 10);

  // Advances move the glyphs; transparent text leaves the background.
  PatBlt(dc, 0, 0, 40, 20, WHITENESS);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  // B inks only its left column: the first lands at x 2, the second at 2 + 11 = 13. The last
  // advance, 5, has no glyph after it to move.
  const INT dx[2] = {11, 5};
  ASSERT_TRUE(ExtTextOut(dc, 2, 3, 0, nullptr, "BB", 2, dx));
  for (int x = 0; x < 40; ++x)
    EXPECT_EQ(GetPixel(dc, x, 5) == 0, x == 2 || x == 13) << x;
  // Opaque: the cell gets the background colour.
  PatBlt(dc, 0, 0, 40, 20, BLACKNESS);
  // B's cell is 4 by 10 pixels: column 0 is black ink, columns 1 to 3 turn white, and column 4
  // keeps the black the bitmap was cleared to.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(255, 255, 255));
  ASSERT_TRUE(TextOut(dc, 0, 0, "B", 1));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 3, 9), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 4, 0), RGB(0, 0, 0));
  // ETO_OPAQUE fills its rectangle; ETO_CLIPPED keeps the ink inside it.
  PatBlt(dc, 0, 0, 40, 20, BLACKNESS);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  // A is solid and 8 wide, so without the clip column 4 would turn white too; a rectangle's right
  // edge lies outside it.
  RECT r{0, 0, 4, 20};
  ASSERT_TRUE(ExtTextOut(dc, 0, 0, ETO_CLIPPED, &r, "A", 1, nullptr));
  EXPECT_EQ(GetPixel(dc, 3, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 4, 0), RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 255));
  // C has no ink, so white here can only come from the fill. It covers x 20 to 29 and y 0 to 4,
  // which reaches past C's own 8-pixel cell.
  RECT box{20, 0, 30, 5};
  ASSERT_TRUE(ExtTextOut(dc, 20, 0, ETO_OPAQUE, &box, "C", 1, nullptr));
  EXPECT_EQ(GetPixel(dc, 29, 4), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 29, 5), RGB(0, 0, 0));
  // The old objects go back first: a font or bitmap must not be deleted while it is selected into
  // a DC.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBm);
  DeleteObject(f);
  DeleteObject(bm);
  DeleteDC(dc);
  RemoveFontResource(b.path.c_str());
}

}  // namespace
