// Extreme sizes and coordinates are refused or clipped, never followed.
#include <climits>

#include "gdi_util.h"

using gditest::Canvas;

namespace {

// Shapes that reach both ends of the int range are drawn at a 16x16 surface. The pixel checks show
// that the part crossing the surface still lands where it should.
TEST(Limits, HugeCoordinatesAreClippedWithoutWalkingThem) {
  Canvas c(16, 16, false);
  c.Clear(RGB(0, 0, 0));
  SetWindowOrgEx(c.dc, INT_MIN, INT_MAX, nullptr);
  SetViewportOrgEx(c.dc, INT_MAX, INT_MIN, nullptr);
  SetWindowOrgEx(c.dc, 0, 0, nullptr);
  SetViewportOrgEx(c.dc, 0, 0, nullptr);
  SelectObject(c.dc, GetStockObject(WHITE_PEN));
  MoveToEx(c.dc, INT_MIN, INT_MIN, nullptr);
  // Both ends have x equal to y, so (5, 5) is on the line. Each span is 2^32 - 1, more than an int
  // holds.
  LineTo(c.dc, INT_MAX, INT_MAX);  // crosses the surface on its diagonal
  EXPECT_EQ(c.At(5, 5), RGB(255, 255, 255));
  MoveToEx(c.dc, -1000000000, 3, nullptr);
  LineTo(c.dc, 1000000000, 3);
  EXPECT_EQ(c.At(15, 3), RGB(255, 255, 255));
  // The right and bottom edges come to INT_MIN + INT_MAX = -1, so the rectangle ends before the
  // surface and the call still succeeds.
  EXPECT_TRUE(PatBlt(c.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, WHITENESS));
  (void)Ellipse(c.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX);  // refused or drawn, but quickly
  POINT big[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {0, INT_MAX}};
  EXPECT_TRUE(Polygon(c.dc, big, 3));
  HPEN wide = CreatePen(PS_SOLID, 9, RGB(1, 1, 1));
  SelectObject(c.dc, wide);
  MoveToEx(c.dc, INT_MIN, 0, nullptr);
  // Over the whole span y climbs from 0 to 8, so near x = 8, about halfway, the line is at y = 4.
  LineTo(c.dc, INT_MAX, 8);
  EXPECT_EQ(c.At(8, 4), RGB(1, 1, 1));
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  DeleteObject(wide);
  Canvas src(4, 4, false);
  EXPECT_TRUE(StretchBlt(c.dc, 0, 0, INT_MAX, INT_MAX, src.dc, 0, 0, 1, 1, SRCCOPY));
  EXPECT_TRUE(StretchBlt(c.dc, 0, 0, 16, 16, src.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, SRCCOPY));
  EXPECT_TRUE(BitBlt(c.dc, INT_MIN, 0, INT_MAX, 16, src.dc, INT_MAX, 0, SRCCOPY));
  HRGN r = CreateRectRgn(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  EXPECT_EQ(SelectClipRgn(c.dc, r), SIMPLEREGION);
  DeleteObject(r);
}

TEST(Limits, OversizedObjectsAreRefused) {
  // At one bit a pixel this is only 8750 * 10 bytes, so the width is refused, not the memory.
  EXPECT_EQ(CreateBitmap(70000, 10, 1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(10, 10, 1, 7, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(-1, 10, 1, 1, nullptr), nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 60000, 60000, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // Starts non-null so that the check below proves a failed call clears it.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  bi.bmiHeader.biWidth = 4;
  bi.bmiHeader.biHeight = 4;
  bi.bmiHeader.biCompression = 9;
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // In 32 bits the size 32 + 0xFFFFFFFF * 16 wraps to 16, which would seem to fit the 48 bytes
  // given.
  struct {
    RGNDATAHEADER h;
    RECT r[1];
  } raw{{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 0xFFFFFFFFu, 0, {}}, {{0, 0, 1, 1}}};
  EXPECT_EQ(ExtCreateRegion(nullptr, sizeof raw, reinterpret_cast<RGNDATA*>(&raw)), nullptr);
  Canvas c(4, 4, false);
  uint32_t px[4] = {};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // Scan 5 is past the DIB's two rows, so no lines are copied.
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 0, 0, 5, 1, px, &bi, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBits(c.dc, c.bm, 7, 1, px, &bi, DIB_RGB_COLORS), 0);
  EXPECT_FALSE(Polyline(c.dc, nullptr, 3));
  EXPECT_FALSE(Polygon(c.dc, nullptr, -1));
  EXPECT_EQ(CreatePolygonRgn(nullptr, 3, ALTERNATE), nullptr);
  EXPECT_FALSE(LineTo(nullptr, 1, 1));
}

}  // namespace
