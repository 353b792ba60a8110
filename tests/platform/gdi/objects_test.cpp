// Objects, regions, palettes and the 8-bit display.
#include <cstring>

#include "gdi_util.h"

using gditest::Canvas;

namespace {

// A brush is followed through its life: refused while a DC holds it, deleted once the old brush is
// back, and then dead under its old handle even after another brush is created.
TEST(Objects, DeleteRefusesStockAndSelectedObjects) {
  EXPECT_FALSE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_FALSE(DeleteObject(GetStockObject(NULL_PEN)));
  EXPECT_FALSE(DeleteObject(GetStockObject(DEFAULT_PALETTE)));
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
  HGDIOBJ old = SelectObject(dc, b);
  EXPECT_FALSE(DeleteObject(b));
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(b));           // gone
  EXPECT_EQ(GetObjectType(b), 0u);        // a stale handle names nothing
  HBRUSH again = CreateSolidBrush(RGB(4, 5, 6));
  EXPECT_NE(again, b);                     // a reused slot gets a new handle
  EXPECT_EQ(SelectObject(dc, b), nullptr);
  DeleteObject(again);
  EXPECT_FALSE(DeleteObject(dc));  // DCs go with DeleteDC
  DeleteDC(dc);
}

// Ownership of the bitmap passes from one DC to the other. The second DC can take it only after
// the first has its original bitmap back.
TEST(Objects, ABitmapIsSelectedIntoOneDcAtATime) {
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(4, 4, 1, 1, nullptr);
  HGDIOBJ oa = SelectObject(a, bm);
  ASSERT_NE(oa, nullptr);
  EXPECT_EQ(GetObjectType(oa), static_cast<DWORD>(OBJ_BITMAP));
  EXPECT_EQ(SelectObject(b, bm), nullptr);
  EXPECT_FALSE(DeleteObject(bm));
  SelectObject(a, oa);
  EXPECT_NE(SelectObject(b, bm), nullptr);
  DeleteDC(b);  // deleting the DC lets go of the bitmap
  EXPECT_TRUE(DeleteObject(bm));
  DeleteDC(a);
  EXPECT_EQ(GetObjectType(a), 0u);
}

TEST(Objects, CompatibleBitmapFollowsTheDcsBitmap) {
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP m = CreateCompatibleBitmap(mem, 8, 8);  // the fresh DC holds a monochrome bitmap
  BITMAP info;
  GetObject(m, sizeof info, &info);
  EXPECT_EQ(info.bmBitsPixel, 1);
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  HBITMAP c = CreateCompatibleBitmap(screen, 8, 8);
  GetObject(c, sizeof info, &info);
  // Relies on the 32-bit desktop, the mode PaletteDisplay's TearDown puts back after its 8-bit
  // tests.
  EXPECT_EQ(info.bmBitsPixel, 32);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), xtplat::DesktopWidth());
  EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  for (HBITMAP h : {m, c}) DeleteObject(h);
  DeleteDC(screen);
  DeleteDC(mem);
}

TEST(Regions, CombineOffsetAndQuery) {
  // Two 10x10 squares share a 5x5 corner, which gives the areas below: AND 25, OR 100 + 100 - 25 =
  // 175, XOR 175 - 25 = 150, DIFF 100 - 25 = 75. The empty r only receives results.
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), r = CreateRectRgn(0, 0, 0, 0);
  struct {
    int mode, type;
    int area;
  } cases[] = {{RGN_AND, SIMPLEREGION, 25}, {RGN_OR, COMPLEXREGION, 175}, {RGN_XOR, COMPLEXREGION, 150},
               {RGN_DIFF, COMPLEXREGION, 75}, {RGN_COPY, SIMPLEREGION, 100}};
  for (auto& c : cases) {
    EXPECT_EQ(CombineRgn(r, a, b, c.mode), c.type) << c.mode;
    int area = 0;
    // Counting points from -1 to 15 also catches a region that spills one pixel past its left or
    // top edge, or includes its right or bottom edge at 15.
    for (int y = -1; y < 16; y++)
      for (int x = -1; x < 16; x++) area += PtInRegion(r, x, y);
    EXPECT_EQ(area, c.area) << c.mode;
  }
  CombineRgn(r, a, b, RGN_XOR);
  RECT box;
  EXPECT_EQ(GetRgnBox(r, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 15);
  EXPECT_EQ(OffsetRgn(r, -20, 3), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(r, -20, 3));
  EXPECT_FALSE(PtInRegion(r, -13, 10));  // the overlap, now at (-15..-10, 8..13)
  RECT inside{-19, 4, -18, 5};
  EXPECT_TRUE(RectInRegion(r, &inside));
  // An empty result, and a combine into one of its own sources.
  EXPECT_EQ(CombineRgn(a, a, a, RGN_DIFF), NULLREGION);
  EXPECT_EQ(GetRgnBox(a, &box), NULLREGION);
  // 77 is no region handle, so the combine reports ERROR.
  EXPECT_EQ(CombineRgn(r, a, reinterpret_cast<HRGN>(static_cast<uintptr_t>(77)), RGN_OR), ERROR);
  // Offsets far out are held at the coordinate limit instead of wrapping.
  HRGN far = CreateRectRgn(0, 0, 4, 4);
  OffsetRgn(far, 0x7FFFFFFF, 0);
  // The second offset is the one that could wrap: 0x7FFFFFFF added twice to 0 gives -2 in 32 bits,
  // and the left edge would turn negative.
  OffsetRgn(far, 0x7FFFFFFF, 0);
  GetRgnBox(far, &box);
  EXPECT_GE(box.left, 0);
  for (HRGN h : {a, b, r, far}) DeleteObject(h);
}

TEST(Regions, RegionDataRoundTripAndBadInput) {
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 8, 6);
  CombineRgn(a, a, b, RGN_OR);
  DWORD need = GetRegionData(a, 0, nullptr);
  // The union splits by rows into x 0..4 for y 0..2, x 0..8 for y 2..4 and x 2..8 for y 4..6. That
  // is one rectangle a band.
  ASSERT_EQ(need, sizeof(RGNDATAHEADER) + 3 * sizeof(RECT));  // three bands
  std::vector<uint8_t> buf(need);
  auto* data = reinterpret_cast<RGNDATA*>(buf.data());
  // One byte short is a failure, not a partial copy.
  EXPECT_EQ(GetRegionData(a, need - 1, data), 0u);
  EXPECT_EQ(GetRegionData(a, need, data), need);
  EXPECT_EQ(data->rdh.nCount, 3u);
  HRGN back = ExtCreateRegion(nullptr, need, data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(EqualRgn(a, back));
  // A count larger than the buffer, and a wrong type, are refused.
  data->rdh.nCount = 1000;
  EXPECT_EQ(ExtCreateRegion(nullptr, need, data), nullptr);
  // The count is made valid again so that only the type can cause the next refusal.
  data->rdh.nCount = 3;
  data->rdh.iType = 7;
  EXPECT_EQ(ExtCreateRegion(nullptr, need, data), nullptr);
  // Overlapping rectangles in any order make their union.
  struct {
    RGNDATAHEADER h;
    RECT r[3];
  } raw{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 3, 0, {}}, {{5, 5, 9, 9}, {0, 0, 6, 6}, {5, 5, 6, 6}}};
  HRGN u = ExtCreateRegion(nullptr, sizeof raw, reinterpret_cast<RGNDATA*>(&raw));
  int area = 0;
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 10; x++) area += PtInRegion(u, x, y);
  // The 6x6 and 4x4 squares share one pixel at (5, 5). The third rectangle is that same pixel and
  // adds nothing.
  EXPECT_EQ(area, 36 + 16 - 1);
  for (HRGN h : {a, b, back, u}) DeleteObject(h);
}

TEST(Regions, PolygonRegionsUseTheFillRules) {
  // An outer and an inner square run in the same direction, joined by a diagonal that is walked
  // both ways and so cancels out. The middle is enclosed twice: even, so outside for ALTERNATE,
  // but a nonzero winding for WINDING.
  POINT star[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}};
  HRGN alt = CreatePolygonRgn(star, 10, ALTERNATE), win = CreatePolygonRgn(star, 10, WINDING);
  EXPECT_FALSE(PtInRegion(alt, 5, 5));
  EXPECT_TRUE(PtInRegion(win, 5, 5));
  EXPECT_TRUE(PtInRegion(alt, 1, 1));
  EXPECT_FALSE(PtInRegion(alt, 10, 5));  // the right edge is outside
  EXPECT_EQ(CreatePolygonRgn(star, 10, 9), nullptr);
  for (HRGN h : {alt, win}) DeleteObject(h);
}

// Entry i is the colour (i, 0, 255 - i), so a colour read back tells which entry it came from. The
// flags go to every entry; PC_RESERVED is what lets AnimatePalette change it.
HPALETTE MakePalette(int n, BYTE flags) {
  std::vector<uint8_t> buf(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(n);
  for (int i = 0; i < n; i++) lp->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(i), 0, static_cast<BYTE>(255 - i), flags};
  return CreatePalette(lp);
}

TEST(Palettes, EntriesNearestAndAnimation) {
  HPALETTE p = MakePalette(16, 0);
  // Entries 7 (7, 0, 248) and 8 (8, 0, 247) are equally near, and the lower index wins.
  EXPECT_EQ(GetNearestPaletteIndex(p, RGB(7, 0, 247)), 7u);
  // Red climbs and blue falls towards the target along the ramp, so the last of the 16 entries is
  // the nearest.
  EXPECT_EQ(GetNearestPaletteIndex(p, RGB(100, 0, 100)), 15u);
  PALETTEENTRY e[2] = {{1, 1, 1, PC_RESERVED}, {2, 2, 2, PC_RESERVED}};
  // Only entries made for animation change.
  EXPECT_TRUE(AnimatePalette(p, 3, 2, e));
  PALETTEENTRY got[2];
  EXPECT_EQ(GetPaletteEntries(p, 3, 2, got), 2u);
  EXPECT_EQ(got[0].peRed, 3);
  // Setting entries replaces their flags along with their colours, so entries 3 and 4 are open to
  // animation from here on.
  EXPECT_EQ(SetPaletteEntries(p, 3, 2, e), 2u);
  EXPECT_TRUE(AnimatePalette(p, 3, 2, e));
  GetPaletteEntries(p, 3, 1, got);
  EXPECT_EQ(got[0].peRed, 1);
  EXPECT_EQ(SetPaletteEntries(p, 20, 1, e), 0u);
  // With no buffer the call returns the size of the palette.
  EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 16u);
  // On a true-colour display PALETTEINDEX(i) is the colour of entry i of the selected palette.
  Canvas c(1, 1, false);
  SelectPalette(c.dc, p, FALSE);
  EXPECT_EQ(RealizePalette(c.dc), 0u);
  SetPixel(c.dc, 0, 0, PALETTEINDEX(9));
  EXPECT_EQ(c.At(0, 0), RGB(9, 0, 246));
  // The DC must let go of the palette before it can be deleted.
  SelectPalette(c.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  EXPECT_TRUE(DeleteObject(p));
}

// The 8-bit palette display: pixels are palette indices.
struct PaletteDisplay : testing::Test {
  void SetUp() override { ASSERT_TRUE(xtplat::ConfigureDesktop(64, 48, 8)); }
  // The desktop is shared by the whole test program, so the 32-bit mode has to come back for tests
  // that expect it.
  void TearDown() override { xtplat::ConfigureDesktop(320, 240, 32); }
};

// One DC on the 8-bit desktop is used throughout, and later checks build on earlier drawing: the
// 4x4 block of pixel 100 is XORed in its first two pixels, then recoloured by animation.
TEST_F(PaletteDisplay, PaletteIndexReachesTheDeviceAsThatPixel) {
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 8);
  EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 256);
  EXPECT_NE(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  HPALETTE p = MakePalette(256, PC_RESERVED);
  SelectPalette(screen, p, FALSE);
  // Realizing lays the entries into the system palette, static colours kept.
  EXPECT_EQ(RealizePalette(screen), 236u);
  PALETTEENTRY sys[256];
  EXPECT_EQ(GetSystemPaletteEntries(screen, 0, 256, sys), 256u);
  EXPECT_EQ(sys[100].peRed, 100);
  EXPECT_EQ(sys[255].peRed, 255);
  EXPECT_EQ(sys[255].peGreen, 255);  // white stays at the top
  HBRUSH b = CreateSolidBrush(PALETTEINDEX(100));
  SelectObject(screen, b);
  PatBlt(screen, 0, 0, 4, 4, PATCOPY);
  SelectObject(screen, GetStockObject(WHITE_BRUSH));
  // Taken once and read again after later drawing, so the checks below need d.bits to show the
  // live desktop, not a snapshot.
  xtplat::DesktopBits d = xtplat::DesktopPixels();
  EXPECT_EQ(d.bitsPerPixel, 8);
  EXPECT_EQ(d.bits[0], 100);
  EXPECT_EQ(xtplat::DesktopColorAt(3, 3), RGB(100, 0, 155));
  // XOR works on the indices themselves.
  SetROP2(screen, R2_XORPEN);
  HPEN pen = CreatePen(PS_SOLID, 0, PALETTEINDEX(0x0F));
  SelectObject(screen, pen);
  MoveToEx(screen, 0, 0, nullptr);
  // The end point is not drawn: pixels 0 and 1 change and pixel 2 keeps 100.
  LineTo(screen, 2, 0);
  EXPECT_EQ(d.bits[0], 100 ^ 0x0F);
  EXPECT_EQ(d.bits[2], 100);
  // An RGB gets the nearest system colour, never a dither.
  EXPECT_EQ(GetNearestColor(screen, RGB(101, 1, 153)), RGB(101, 0, 154));
  // Animation changes what a pixel shows without touching the pixel.
  uint32_t serial = xtplat::SystemPaletteSerial();
  PALETTEENTRY e{1, 2, 3, PC_RESERVED};
  AnimatePalette(p, 100, 1, &e);
  EXPECT_NE(xtplat::SystemPaletteSerial(), serial);
  // This is pixel (1, 1), in the second row, which the XOR line did not touch.
  EXPECT_EQ(d.bits[d.stride + 1], 100);
  EXPECT_EQ(xtplat::DesktopColorAt(1, 1), RGB(1, 2, 3));
  // Device-compatible bitmaps are 8-bit too, and their bits are indices.
  HBITMAP bm = CreateCompatibleBitmap(screen, 4, 1);
  HDC mem = CreateCompatibleDC(screen);
  SelectObject(mem, bm);
  SetPixel(mem, 1, 0, PALETTEINDEX(200));
  uint8_t bits[4];
  GetBitmapBits(bm, 4, bits);
  EXPECT_EQ(bits[1], 200);
  // Palette-index DIBs carry indices straight to the device.
  std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(WORD));
  auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
  // The colour table holds 256 WORD palette indices in place of RGBQUADs, which is why the buffer
  // is sized with sizeof(WORD).
  bi->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, 1, 1, 8, BI_RGB, 0, 0, 0, 256, 256};
  WORD* idx = reinterpret_cast<WORD*>(buf.data() + sizeof(BITMAPINFOHEADER));
  // With each index mapped to itself, the row bytes 7 and 250 must arrive unchanged.
  for (int i = 0; i < 256; i++) idx[i] = static_cast<WORD>(i);
  uint8_t row[4] = {7, 0, 0, 250};
  EXPECT_EQ(SetDIBits(mem, bm, 0, 1, row, bi, DIB_PAL_COLORS), 1);
  GetBitmapBits(bm, 4, bits);
  EXPECT_EQ(bits[0], 7);
  EXPECT_EQ(bits[3], 250);
  uint8_t out[4] = {};
  EXPECT_EQ(GetDIBits(mem, bm, 0, 1, out, bi, DIB_PAL_INDICES), 1);
  EXPECT_EQ(out[3], 250);
  // Deleting the DC first releases bm, which is still selected into it.
  DeleteDC(mem);
  DeleteObject(bm);
  // The pen and the palette are still selected into the screen DC; stock objects take their place
  // so that the deletes below succeed. The brush was already swapped out after the PatBlt.
  SelectObject(screen, GetStockObject(BLACK_PEN));
  SelectPalette(screen, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(b), static_cast<HGDIOBJ>(pen), static_cast<HGDIOBJ>(p)})
    EXPECT_TRUE(DeleteObject(o));
  DeleteDC(screen);
}

}  // namespace
