// GDI's documented pixel rules on small monochrome and 32-bit surfaces.
#include "gdi_util.h"

using gditest::Canvas;
using gditest::Pic;

namespace {

// A segment paints its start pixel but not its end pixel, so the corner (5, 1) is painted once, by
// the second segment that starts there. A second painting with this mode would turn it white
// again. The final end (2, 4) has no segment after it, so row 4 holds just x = 3 to 5.
TEST(LineRules, LineToLeavesTheLastPixelAndJoinsOnce) {
  Canvas c(8, 6, true);
  c.Clear();
  // XOR would show a joint painted twice as a gap.
  SetROP2(c.dc, R2_NOTXORPEN);
  MoveToEx(c.dc, 1, 1, nullptr);
  LineTo(c.dc, 5, 1);
  LineTo(c.dc, 5, 4);
  LineTo(c.dc, 2, 4);
  EXPECT_EQ(c.Picture(), Pic({"........", ".#####..", ".....#..", ".....#..", "...###..", "........"}));
  POINT p;
  // The current position moves to the end point even though that pixel was not painted, which is
  // what lets the next segment join on.
  GetCurrentPositionEx(c.dc, &p);
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 4);
}

TEST(LineRules, DiagonalAndSteepLinesStopBeforeTheirEnd) {
  Canvas c(6, 6, true);
  c.Clear();
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 4, 4);
  MoveToEx(c.dc, 5, 5, nullptr);
  LineTo(c.dc, 5, 5);  // a zero-length line paints nothing
  EXPECT_EQ(c.Picture(), Pic({"#.....", ".#....", "..#...", "...#..", "......", "......"}));
  c.Clear();
  MoveToEx(c.dc, 0, 0, nullptr);
  // The line is steeper than it is wide, so y is the stepping axis: five steps cover rows 0 to 4
  // with one pixel in each, and row 5 is the excluded end.
  LineTo(c.dc, 2, 5);
  std::string pic = c.Picture();
  int count = 0;
  for (char ch : pic) count += ch == '#';
  EXPECT_EQ(count, 5);  // one pixel per row, the end row left out
  // Picture() ends a row with a line break, so the first row of this 6-wide canvas takes seven
  // characters.
  EXPECT_EQ(pic.substr(0, 7), "#.....\n");
}

TEST(LineRules, DottedPenGapsFollowTheBackgroundMode) {
  Canvas c(12, 2, true);
  c.Clear();
  // At width 1 the dotted style paints three pixels and skips three, so twelve pixels hold two
  // full periods.
  HPEN dot = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(c.dc, dot);
  SetBkMode(c.dc, TRANSPARENT);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 12, 0);
  // Opaque gaps take the background colour: black here, so the row is solid.
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(0, 0, 0));
  MoveToEx(c.dc, 0, 1, nullptr);
  LineTo(c.dc, 12, 1);
  EXPECT_EQ(c.Picture(), Pic({"###...###...", "############"}));
  // The pen must leave the DC before it is deleted, so the previous one goes back first.
  SelectObject(c.dc, old);
  DeleteObject(dot);
}

// With width 5 the pen reaches two pixels to either side of the line, so y = 3 covers rows 1 to 5.
// Unlike a thin line, this one includes its end: the middle rows run from 3 - 2 = 1 to 8 + 2 = 10.
// The round ends take one pixel off both sides of the outer rows, leaving 2 to 9.
TEST(LineRules, WidePenCoversItsWidthWithRoundEnds) {
  Canvas c(12, 7, true);
  c.Clear();
  HPEN wide = CreatePen(PS_SOLID, 5, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(c.dc, wide);
  MoveToEx(c.dc, 3, 3, nullptr);
  LineTo(c.dc, 8, 3);
  EXPECT_EQ(c.Picture(), Pic({"............", "..########..", ".##########.", ".##########.", ".##########.",
                              "..########..", "............"}));
  SelectObject(c.dc, old);
  DeleteObject(wide);
}

TEST(ShapeRules, RectangleExcludesRightAndBottomEdges) {
  Canvas c(8, 6, false);
  c.Clear(RGB(255, 255, 255));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ ob = SelectObject(c.dc, red);
  Rectangle(c.dc, 1, 1, 6, 5);
  auto px = c.Pixels();
  // px is captured by reference, so the same lambda reads the new pixels after px is assigned
  // again below. The 8 is the canvas width and must match it.
  auto at = [&](int x, int y) { return px[y * 8 + x]; };
  EXPECT_EQ(at(1, 1), RGB(0, 0, 0));  // frame
  EXPECT_EQ(at(5, 4), RGB(0, 0, 0));  // the frame's far corner is right - 1, bottom - 1
  EXPECT_EQ(at(6, 4), RGB(255, 255, 255));
  EXPECT_EQ(at(5, 5), RGB(255, 255, 255));
  EXPECT_EQ(at(2, 2), RGB(255, 0, 0));  // interior
  EXPECT_EQ(at(4, 3), RGB(255, 0, 0));
  // Without a pen the filled area is a pixel smaller again.
  c.Clear(RGB(255, 255, 255));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  // The same box now fills x = 1 to 4 and y = 1 to 3. Column 5 and row 4, where the frame was,
  // keep the white of the Clear.
  Rectangle(c.dc, 1, 1, 6, 5);
  px = c.Pixels();
  EXPECT_EQ(at(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(at(4, 3), RGB(255, 0, 0));
  EXPECT_EQ(at(5, 3), RGB(255, 255, 255));
  EXPECT_EQ(at(4, 4), RGB(255, 255, 255));
  SelectObject(c.dc, ob);
  DeleteObject(red);
}

TEST(ShapeRules, FillRectAndFrameRectExcludeRightAndBottom) {
  Canvas c(8, 6, true);
  c.Clear();
  RECT r{1, 1, 4, 3};
  FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // The frame starts at x = 4, the excluded right edge of the filled box, so the two shapes touch
  // without overlapping: the fill ends at x = 3. The frame is one pixel thick and lies inside its
  // rectangle, on columns 4 and 7 and rows 1 and 5.
  RECT f{4, 1, 8, 6};
  FrameRect(c.dc, &f, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(c.Picture(), Pic({"........", ".#######", ".####..#", "....#..#", "....#..#", "....####"}));
}

TEST(ShapeRules, PolygonFillModes) {
  // Two squares one inside the other, both clockwise.
  POINT pts[] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {2, 2}, {6, 2}, {6, 6}, {2, 6}};
  INT counts[] = {4, 4};
  Canvas c(8, 8, true);
  for (int mode : {ALTERNATE, WINDING}) {
    c.Clear();
    // With no pen the picture shows the fill alone; an outline would paint edge pixels that the
    // fill rule leaves out.
    SelectObject(c.dc, GetStockObject(NULL_PEN));
    SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
    SetPolyFillMode(c.dc, mode);
    PolyPolygon(c.dc, pts, counts, 2);
    // A point in the inner square is enclosed twice. ALTERNATE counts edge crossings, finds an
    // even number and leaves a hole at x = 2 to 5; WINDING adds the directions to 2, which is not
    // zero, and fills it.
    std::string hole = mode == ALTERNATE ? "##....##" : "########";
    EXPECT_EQ(c.Picture(), Pic({"########", "########", hole.c_str(), hole.c_str(), hole.c_str(), hole.c_str(),
                                "########", "########"}))
        << mode;
  }
  // A triangle: pixel centres inside, the right edge left out.
  c.Clear();
  // The slanted edge is x + y = 4. Pixel (2, 0) has its centre at (2.5, 0.5), a sum of 3, and is
  // inside; (3, 0) sums to exactly 4, lies on the edge and is left out. The null pen and black
  // brush are still selected from the loop.
  POINT tri[] = {{0, 0}, {4, 0}, {0, 4}};
  Polygon(c.dc, tri, 3);
  EXPECT_EQ(c.Picture(), Pic({"###.....", "##......", "#.......", "........", "........", "........", "........",
                              "........"}));
}

TEST(ShapeRules, EllipseFitsItsBoxAndIsSymmetric) {
  Canvas c(12, 10, true);
  c.Clear();
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  Ellipse(c.dc, 1, 1, 11, 9);
  auto px = c.Pixels();
  // The start values lie outside the canvas, so a picture with no black pixel fails the bounds
  // checks below.
  int minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 12; x++)
      if (px[y * 12 + x] == 0) {
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        EXPECT_EQ(px[y * 12 + (11 - x)], 0u) << x << "," << y;  // mirror about x = 5.5
        EXPECT_EQ(px[(9 - y) * 12 + x], 0u) << x << "," << y;   // mirror about y = 4.5
      }
  EXPECT_EQ(minX, 1);
  EXPECT_EQ(maxX, 10);
  EXPECT_EQ(minY, 1);
  EXPECT_EQ(maxY, 8);
}

// Arc, Pie and Chord run counter-clockwise from the start radial to the end
// radial; here from three o'clock to twelve o'clock of a 21 x 21 circle.
TEST(ShapeRules, ArcPieAndChordKeepToTheirQuarter) {
  Canvas c(21, 21, true);
  // Checks every black pixel against the predicate and returns how many there were, so one call
  // tests both where a figure lies and how large it is.
  auto black = [&](auto pred) {
    auto px = c.Pixels();
    int n = 0;
    for (int y = 0; y < 21; y++)
      for (int x = 0; x < 21; x++)
        if (px[y * 21 + x] == 0) {
          n++;
          EXPECT_TRUE(pred(x, y)) << x << "," << y;
        }
    return n;
  };
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  c.Clear();
  // The last four arguments are two points, (20, 10) and (10, 0), that give the directions of the
  // radials from the centre (10, 10). With y growing downwards, the quarter between them is the
  // upper right one.
  Arc(c.dc, 0, 0, 21, 21, 20, 10, 10, 0);
  int arc = black([](int x, int y) { return x >= 10 && y <= 10; });
  // A quarter of a circle of radius 10 is about 16 long; the wide limits leave room for how the
  // curve is stepped.
  EXPECT_GT(arc, 10);
  EXPECT_LT(arc, 25);
  c.Clear();
  Pie(c.dc, 0, 0, 21, 21, 20, 10, 10, 0);
  int pie = black([](int x, int y) { return x >= 10 && y <= 10; });
  // The quarter disc has an area of about 87 pixels, and the tolerance allows for the outline and
  // the straight edges.
  EXPECT_NEAR(pie, 3.14159 * 10.5 * 10.5 / 4, 20);
  c.Clear();
  Chord(c.dc, 0, 0, 21, 21, 20, 10, 10, 0);
  // Only the segment beyond the line from (20, 10) to (10, 0).
  int chord = black([](int x, int y) { return x - y >= 9 && x >= 10 && y <= 10; });
  EXPECT_LT(chord, pie);
  EXPECT_GT(chord, arc);
  // Equal radials make the whole figure.
  c.Clear();
  Arc(c.dc, 0, 0, 21, 21, 20, 10, 20, 10);
  // Four quarters count the pixels they share on the axes twice, so the whole circle may have
  // slightly fewer than 4 * arc.
  EXPECT_GT(black([](int, int) { return true; }), 4 * arc - 8);
}

TEST(BrushRules, PatternFollowsTheBrushOriginIncludingNegativeOnes) {
  // A 4 x 4 pattern with one black pixel at (1, 2).
  Canvas pat(4, 4, true);
  pat.Clear();
  SetPixel(pat.dc, 1, 2, RGB(0, 0, 0));
  HBRUSH brush = CreatePatternBrush(pat.bm);
  // The brush keeps its own copy.
  pat.Clear(RGB(0, 0, 0));
  Canvas c(10, 9, true);
  for (POINT org : {POINT{0, 0}, POINT{-1, -3}, POINT{-6, 5}}) {
    c.Clear();
    // The origin is set before the brush is selected because GDI applies it to the next brush
    // selected. That is also why each pass takes the brush out again.
    SetBrushOrgEx(c.dc, org.x, org.y, nullptr);
    HGDIOBJ o = SelectObject(c.dc, brush);
    PatBlt(c.dc, 0, 0, 10, 9, PATCOPY);
    SelectObject(c.dc, o);
    auto px = c.Pixels();
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 10; x++) {
        // The % operator truncates towards zero, so a negative remainder needs the + 4 and second
        // % to land in 0 to 3. With origin (-6, 5), y = 3 gives -2, then 2, and x = 3 gives 9 % 4
        // = 1, so (3, 3) is black.
        int px4 = ((x - org.x) % 4 + 4) % 4, py4 = ((y - org.y) % 4 + 4) % 4;
        EXPECT_EQ(px[y * 10 + x], (px4 == 1 && py4 == 2) ? 0u : 1u) << org.x << "," << org.y << " at " << x << ","
                                                                    << y;
      }
  }
  DeleteObject(brush);
}

TEST(BrushRules, MonochromePatternTakesTextAndBackgroundColours) {
  Canvas pat(2, 1, true);
  pat.Clear();
  SetPixel(pat.dc, 0, 0, RGB(0, 0, 0));
  HBRUSH brush = CreatePatternBrush(pat.bm);
  Canvas c(4, 1, false);
  SetTextColor(c.dc, RGB(10, 20, 30));
  SetBkColor(c.dc, RGB(200, 100, 50));
  // The pattern is two pixels wide and repeats, so pixel 2 shows the same bit as pixel 0.
  SelectObject(c.dc, brush);
  PatBlt(c.dc, 0, 0, 4, 1, PATCOPY);
  // A stock brush takes the pattern's place so that the pattern brush is no longer selected when
  // it is deleted.
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  auto px = c.Pixels();
  EXPECT_EQ(px[0], RGB(10, 20, 30));  // 0 bits: text colour
  EXPECT_EQ(px[1], RGB(200, 100, 50));
  EXPECT_EQ(px[2], RGB(10, 20, 30));
  DeleteObject(brush);
}

TEST(BrushRules, HatchGapsFollowTheBackgroundMode) {
  HBRUSH hatch = CreateHatchBrush(HS_VERTICAL, RGB(0, 0, 0));
  Canvas c(16, 1, false);
  c.Clear(RGB(1, 2, 3));
  SelectObject(c.dc, hatch);
  SetBkMode(c.dc, TRANSPARENT);
  PatBlt(c.dc, 0, 0, 16, 1, PATCOPY);
  auto px = c.Pixels();
  int black = 0, kept = 0;
  for (uint32_t v : px) black += v == 0, kept += v == RGB(1, 2, 3);
  // Vertical hatch lines repeat every eight pixels, so 16 pixels hold two lines and 14 gaps.
  // Counting leaves open which columns the lines fall on.
  EXPECT_EQ(black, 2);
  EXPECT_EQ(kept, 14);
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(9, 9, 9));
  PatBlt(c.dc, 0, 0, 16, 1, PATCOPY);
  px = c.Pixels();
  kept = 0;
  for (uint32_t v : px) kept += v == RGB(9, 9, 9);
  // The same 14 gaps now hold the background colour in place of what was there before.
  EXPECT_EQ(kept, 14);
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(hatch);
}

TEST(ClipRules, ClipRegionIsInDeviceUnitsThroughBothOrigins) {
  Canvas c(10, 8, true);
  c.Clear();
  // Logical (x, y) lands on device (x - 5 + 2, y - 1 + 3).
  SetWindowOrgEx(c.dc, 5, 1, nullptr);
  SetViewportOrgEx(c.dc, 2, 3, nullptr);
  HRGN clip = CreateRectRgn(3, 3, 7, 6);  // device units
  EXPECT_EQ(SelectClipRgn(c.dc, clip), SIMPLEREGION);
  // Changing the region afterwards does not change the clip: it was copied.
  SetRectRgn(clip, 0, 0, 10, 8);
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  // Going back from device to logical units adds 5 - 2 = 3 to x and 1 - 3 = -2 to y, so device (3,
  // 3)-(7, 6) becomes (6, 1)-(10, 4).
  EXPECT_EQ(box.left, 6);  // logical units
  EXPECT_EQ(box.top, 1);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(box.bottom, 4);
  RECT all{-100, -100, 100, 100};
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(c.Picture(), Pic({"..........", "..........", "..........", "...####...", "...####...", "...####...",
                              "..........", ".........."}));
  // A point reaches the device only inside the clip.
  EXPECT_EQ(SetPixel(c.dc, 5, 1, RGB(255, 255, 255)), CLR_INVALID);  // device (2, 3)
  EXPECT_NE(SetPixel(c.dc, 6, 1, RGB(255, 255, 255)), CLR_INVALID);  // device (3, 3)
  EXPECT_EQ(SelectClipRgn(c.dc, reinterpret_cast<HRGN>(static_cast<uintptr_t>(0x1234))), ERROR);
  // Two boxes make a complex clip.
  HRGN two = CreateRectRgn(0, 0, 2, 2);
  HRGN other = CreateRectRgn(5, 5, 6, 6);
  CombineRgn(two, two, other, RGN_OR);
  EXPECT_EQ(SelectClipRgn(c.dc, two), COMPLEXREGION);
  EXPECT_EQ(GetClipBox(c.dc, &box), COMPLEXREGION);
  // A null region removes the clip, which leaves the whole surface, a single rectangle.
  EXPECT_EQ(SelectClipRgn(c.dc, nullptr), SIMPLEREGION);
  HRGN none = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(SelectClipRgn(c.dc, none), NULLREGION);
  EXPECT_EQ(GetClipBox(c.dc, &box), NULLREGION);
  // A null region is accepted with RGN_COPY, where it resets the clip, but gives nothing to
  // combine with in the other modes.
  EXPECT_EQ(ExtSelectClipRgn(c.dc, nullptr, RGN_AND), ERROR);
  EXPECT_EQ(ExtSelectClipRgn(c.dc, nullptr, RGN_COPY), SIMPLEREGION);
  // This relies on the reset just before it: cutting a box out of the whole surface leaves a
  // region with a hole, while cutting it out of the empty clip would leave nothing.
  EXPECT_EQ(ExtSelectClipRgn(c.dc, other, RGN_DIFF), COMPLEXREGION);
  for (HRGN r : {clip, two, other, none}) DeleteObject(r);
}

TEST(PixelRules, SetPixelAndGetPixelIgnoreTheRop2) {
  Canvas c(2, 1, false);
  SetROP2(c.dc, R2_XORPEN);
  EXPECT_EQ(SetPixel(c.dc, 0, 0, RGB(1, 2, 3)), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(1, 2, 3));
  // Valid columns are 0 and 1, so x = 2 is the first one off the surface.
  EXPECT_EQ(GetPixel(c.dc, 2, 0), CLR_INVALID);
  EXPECT_EQ(c.At(0, 0), RGB(1, 2, 3));  // the device pixel is the COLORREF
}

}  // namespace
