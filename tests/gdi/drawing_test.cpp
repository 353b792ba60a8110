// The device's drawing operations against the exact machine-independent
// rasterisers: lines, segments, outlines, polygons, arcs and fills drawn
// through the validated GC into a pixmap of the GDI screen, and the same
// drawing done exactly on the software screen, for every rendering choice
// of the drawing categories, at depths 24, 8 (the palette display) and 1.
// Thin (zero-width) solid lines and arcs are drawn with the exact code's
// pixels whatever the path, so that a tiled or stippled GC (which takes the
// exact code) erases what a solid one drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/os/settings.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "mi/dashes.h"
#include "reference_fixture.h"
#include "screen_fixture.h"

using namespace gditest;
using drawref::DrawingModes;
using drawref::Pair;
using Scene = drawref::Setup;

namespace {

// One parameter of the suite. The desktop depth opens the screen, while the drawing depth belongs
// to the pixmaps, and the two may differ: the depth 1 case draws bitmaps on a 32-bit desktop.
struct Display {
  const char* name;
  int desktopDepth;
  int depth;
};
// Each name becomes the suffix of a test instance, so it has to be unique and made of letters and
// digits only, as googletest requires.
const Display kDisplays[] = {{"TrueColor24", 32, 24}, {"Palette8", 8, 8}, {"Bitmap1", 32, 1}};

// Fixture shared by the tests below. It opens a fresh screen before each test and closes it
// afterwards, and derives its colours and masks from the display's drawing depth.
class Drawing : public ::testing::TestWithParam<Display> {
 protected:
  // The desktop depth is fixed when the screen opens, so it has to be in the settings before
  // OpenScreen; changing the parameter's value later would have no effect.
  void SetUp() override {
    ScreenSettings s;
    s.desktopDepth = GetParam().desktopDepth;
    OpenScreen(s);
  }
  void TearDown() override { CloseScreen(); }
  int depth() const { return GetParam().depth; }
  // The planes that exist at the depth: 0xFFFFFF at 24, 0xFF at 8 and 1 at 1. The shift holds only
  // for depths below 32.
  uint32_t mask() const { return (1u << depth()) - 1; }
  // A foreground, background and partial plane mask that mean something at
  // the depth.
  uint32_t fg() const { return depth() == 1 ? 1 : 0xA5C3E1 & mask(); }
  // Cutting the 24-bit value to the depth keeps it distinct from the foreground: at depth 8 the
  // foreground is 0xE1 and the background 0x07. At depth 1 it is 0, so the background looks like
  // an untouched cleared pixel there.
  uint32_t bg() const { return depth() == 1 ? 0 : 0x3C1F07 & mask(); }
  // 0x0F0F33 at depth 24 and 0x33 at depth 8. At depth 1 this is the whole single plane and so not
  // partial, which is why tests that need a split mask skip that depth.
  uint32_t partial() const { return depth() == 1 ? 1 : 0x0F0F33 & mask(); }
};

// One GC setup of the comparisons: a fill style with its pattern.
struct Fill {
  const char* name;
  int style;
};
// The order and size matter: the long-list test takes entries 0 and 1 as solid and tiled, and the
// random wide lines pick an index from 0 to 3.
const Fill kFills[] = {{"solid", FillSolid}, {"tiled", FillTiled}, {"stippled", FillStippled},
                       {"opaque", FillOpaqueStippled}};

// Builds the GC values that the comparisons start from. Values are listed in the order of their
// mask bits, lowest first, as the X protocol has it. A caller that adds a component must therefore
// set its mask bit and also insert its value at the matching place, or the later values shift onto
// the wrong components.
Scene BaseSetup(int depth, uint32_t fg, uint32_t bg, int function, uint32_t pm, int fillStyle) {
  Scene s;
  s.depth = depth;
  s.mask = GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle | GCTileStipXOrigin |
           GCTileStipYOrigin;
  // Positions 0 to 3 are function, plane mask, foreground and background, and position 4 is the
  // fill style. The line attributes have bits between background and fill style, so callers insert
  // them at index 4.
  s.values = {static_cast<uint32_t>(function), pm, fg, bg, static_cast<uint32_t>(fillStyle),
              static_cast<uint32_t>(-3), static_cast<uint32_t>(5)};
  // Tile and stipple get different odd-shaped sizes, 5 by 3 and 7 by 4, and the origin is (-3, 5),
  // so a slip in pattern phase on either axis shows up as wrong pixels. The stipple has depth 1
  // whatever the drawable's depth.
  s.tile = drawref::NoisePattern(5, 3, depth, 11);
  s.stipple = drawref::NoisePattern(7, 4, 1, 13);
  return s;
}

// ---- lines ----

struct LineCase {
  // The mode says how the points are read. Under CoordModePrevious each point after the first is
  // an offset from the one before.
  const char* name;
  std::vector<DDXPoint> points;
  int mode;
};

// The relative case walks (4,4), (24,4), (24,19), (12,26), (21,6). Others cover a line doubling
// back over itself, a single repeated point, and ends at negative coordinates that must be cut
// without changing the pixels that remain.
const LineCase kLines[] = {
    {"axis-parallel open", {{3, 4}, {30, 4}, {30, 22}, {10, 22}}, CoordModeOrigin},
    {"axis-parallel closed", {{5, 5}, {25, 5}, {25, 20}, {5, 20}, {5, 5}}, CoordModeOrigin},
    {"one horizontal", {{2, 10}, {35, 10}}, CoordModeOrigin},
    {"one vertical, upward", {{20, 27}, {20, 2}}, CoordModeOrigin},
    {"diagonal", {{2, 3}, {33, 25}, {8, 27}}, CoordModeOrigin},
    {"mixed, relative", {{4, 4}, {20, 0}, {0, 15}, {-12, 7}, {9, -20}}, CoordModePrevious},
    {"reversal", {{4, 12}, {30, 12}, {12, 12}}, CoordModeOrigin},
    {"zero-length", {{15, 15}, {15, 15}}, CoordModeOrigin},
    {"partly outside", {{-10, 3}, {50, 3}, {50, 40}, {20, -8}}, CoordModeOrigin},
    {"axis-parallel from negative", {{-7, 6}, {20, 6}, {20, -5}}, CoordModeOrigin},
};

// Values for the four line attributes. They are declared in width, cap, join, style order, which
// differs from the GC's width, style, cap, join order, so the insertions below name each field.
struct LineStyle {
  const char* name;
  int width, cap, join, style;
};
const LineStyle kLineStyles[] = {
    {"w1 butt miter", 1, CapButt, JoinMiter, LineSolid},
    {"w2 projecting miter", 2, CapProjecting, JoinMiter, LineSolid},
    {"w3 projecting miter", 3, CapProjecting, JoinMiter, LineSolid},
    {"w3 round round", 3, CapRound, JoinRound, LineSolid},
    {"w4 notlast bevel", 4, CapNotLast, JoinBevel, LineSolid},
    {"w5 butt round", 5, CapButt, JoinRound, LineSolid},
    {"w3 on-off", 3, CapButt, JoinMiter, LineOnOffDash},
    {"w2 double", 2, CapProjecting, JoinRound, LineDoubleDash},
    {"thin on-off", 0, CapButt, JoinMiter, LineOnOffDash},
};

// The rendering choices: exact everywhere, Windows everywhere, custom
// everywhere, and the profile's defaults.
const int kModes[] = {0, 1, 2};

// Crosses the figures, line styles and three functions with each rendering mode. A failing
// combination is recorded and the loops go on, so one run shows how far a problem spreads.
TEST_P(Drawing, WideAndDashedLinesAreExactInEveryRenderingChoice) {
  int failures = 0;
  for (int mode : kModes) {
    // Lives to the end of the loop body, so the mode is in place before a Pair is built and stays
    // until its pictures have been compared.
    DrawingModes modes(mode);
    for (const LineCase& lc : kLines)
      for (const LineStyle& ls : kLineStyles)
        for (int f : {GXcopy, GXxor, GXand}) {
          // Thin on-off dashes through the library follow the device's thin
          // lines: they are checked on their own below.
          if (ls.width == 0 && ls.style != LineSolid) continue;
          // A plane mask of all ones and a solid fill leave the line attributes and the function
          // as the only things that vary here.
          Scene s = BaseSetup(depth(), fg(), bg(), f, ~0u, FillSolid);
          s.mask |= GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;
          // Width, style, cap and join go in together at index 4, in the order of their mask bits.
          // The fill style moves to index 8 and the tile origins follow it.
          s.values.insert(s.values.begin() + 4, {static_cast<uint32_t>(ls.width), static_cast<uint32_t>(ls.style),
                                                 static_cast<uint32_t>(ls.cap), static_cast<uint32_t>(ls.join)});
          // The list repeats after 11 pixels: 5 on, 2 off, 1 on, 3 off. Starting 2 in leaves 3
          // pixels of the first dash, so code that ignores the offset draws a different picture.
          s.dashes = {5, 2, 1, 3};
          s.dashOffset = 2;
          Pair p(s);
          // The lambda runs for the device's GC and for the reference's, so it must issue the same
          // drawing both times and keep no state between the calls.
          p.Draw([&](DrawableRecord* d, GCRecord* gc) {
            // Polylines takes a non-const pointer, so each call gets its own copy. If the points
            // were rewritten in place, for instance from relative to absolute, the second drawing
            // would otherwise start from changed input.
            std::vector<DDXPoint> pts = lc.points;
            gc->ops->Polylines(d, gc, lc.mode, static_cast<int>(pts.size()), pts.data());
          });
          auto same = p.Same();
          // The count rises only on a mismatch, since the test short-circuits. The first five
          // mismatches are described in full and later ones are only counted.
          if (!same && ++failures <= 5)
            ADD_FAILURE() << "mode " << mode << ", " << lc.name << ", " << ls.name << ", function " << f << ": "
                          << same.message();
        }
  }
  // Fails the test with the total, which also covers mismatches past the fifth that printed
  // nothing.
  EXPECT_EQ(failures, 0);
}

// Runs 256 setups: 4 fills, 16 functions, 2 plane masks and 2 widths. It sets no rendering mode,
// so the drawing goes by the options in force once the screen is open.
TEST_P(Drawing, LinesOfEveryFillFunctionAndPlaneMaskAreExact) {
  int failures = 0;
  for (const Fill& fill : kFills)
    for (int f = 0; f < 16; ++f)
      for (uint32_t pm : {~0u, partial()})
        for (int width : {0, 3}) {
          Scene s = BaseSetup(depth(), fg(), bg(), f, pm, fill.style);
          s.mask |= GCLineWidth | GCCapStyle;
          // Only width and cap style are added, so two values go in. The number of inserted values
          // must equal the number of mask bits added above.
          s.values.insert(s.values.begin() + 4, {static_cast<uint32_t>(width), CapProjecting});
          Pair p(s);
          p.Draw([&](DrawableRecord* d, GCRecord* gc) {
            DDXPoint pts[] = {{2, 2}, {36, 2}, {36, 26}, {4, 14}};
            gc->ops->Polylines(d, gc, CoordModeOrigin, 4, pts);
            // One horizontal, one vertical and one sloping segment, drawn over the polyline.
            // Functions that read the destination work on what the polyline left, so an error in
            // either step reaches the final picture.
            xSegment segs[] = {{5, 20, 30, 20}, {8, 5, 8, 28}, {12, 6, 30, 24}};
            gc->ops->PolySegment(d, gc, 3, segs);
          });
          auto same = p.Same();
          if (!same && ++failures <= 5)
            ADD_FAILURE() << fill.name << " function " << f << " pm " << std::hex << pm << std::dec << " width "
                          << width << ": " << same.message();
        }
  EXPECT_EQ(failures, 0);
}

// Repeats the line styles for separate segments, which have caps at both ends and no joins with
// one another.
TEST_P(Drawing, SegmentsAreExact) {
  int failures = 0;
  for (int mode : kModes) {
    DrawingModes modes(mode);
    for (const LineStyle& ls : kLineStyles)
      for (int f : {GXcopy, GXxor}) {
        // Thin dashes through the library are checked on their own below.
        if (ls.width == 0 && ls.style != LineSolid) continue;
        Scene s = BaseSetup(depth(), fg(), bg(), f, ~0u, FillSolid);
        s.mask |= GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;
        // Uses the same order as the polyline test: width, style, cap, join, all ahead of the fill
        // style.
        s.values.insert(s.values.begin() + 4, {static_cast<uint32_t>(ls.width), static_cast<uint32_t>(ls.style),
                                               static_cast<uint32_t>(ls.cap), static_cast<uint32_t>(ls.join)});
        Pair p(s);
        p.Draw([&](DrawableRecord* d, GCRecord* gc) {
          // Overlapping segments are drawn each on its own, twice where they
          // cross.
          xSegment segs[] = {{3, 5, 33, 5},  {20, 2, 20, 27}, {30, 25, 6, 25}, {10, 28, 10, 8},
                             {4, 4, 30, 20}, {15, 15, 15, 15}, {18, 12, 26, 12}, {-6, 27, 9, 27},
                             {-1, 20, -1, -4}};
          // The count must match the list. The nine segments include backward ones, a zero-length
          // one, one entering from the left edge, and one at x = -1 that shows only if its width
          // reaches into the pixmap.
          gc->ops->PolySegment(d, gc, 9, segs);
        });
        auto same = p.Same();
        if (!same && ++failures <= 5)
          ADD_FAILURE() << "mode " << mode << ", " << ls.name << ", function " << f << ": " << same.message();
      }
  }
  EXPECT_EQ(failures, 0);
}

// ---- rectangle outlines ----

TEST_P(Drawing, RectangleOutlinesAreExact) {
  // Zero width, zero height and both at once collapse the outline to a line or a point. The 2 by 2
  // rectangle has no hole left once the line is 6 wide, so its edges overlap.
  std::vector<xRectangle> list = {{3, 3, 20, 12}, {10, 8, 0, 9}, {25, 2, 9, 0}, {30, 20, 0, 0},
                                  {1, 15, 36, 12}, {-4, -2, 12, 8}, {12, 10, 2, 2}};
  std::vector<xRectangle> negative = {{-4, -2, 12, 8}, {-3, 5, 9, 6}, {30, 24, 14, 9}};
  // A long list with duplicates goes through the outline filter.
  std::vector<xRectangle> many;
  // Positions depend on i % 5 and i % 3, which together repeat after 15 steps. Rectangle i and
  // rectangle i + 15 are therefore identical, and the 30 entries are 15 distinct outlines listed
  // twice.
  for (int i = 0; i < 30; ++i)
    many.push_back(xRectangle{static_cast<int16_t>(2 + (i % 5) * 6), static_cast<int16_t>(2 + (i % 3) * 7), 8, 5});
  int failures = 0;
  for (int mode : kModes) {
    DrawingModes modes(mode);
    // Three of the functions read the destination, so a pixel painted twice differs from one
    // painted once: a second xor restores the old value. This reveals corners or crossings that
    // are painted the wrong number of times.
    for (int width : {0, 1, 2, 3, 6})
      for (int join : {JoinMiter, JoinRound, JoinBevel})
        for (int f : {GXcopy, GXxor, GXequiv, GXorReverse})
          for (const auto* rects : {&list, &negative, &many}) {
            Scene s = BaseSetup(depth(), fg(), bg(), f, ~0u, FillSolid);
            s.mask |= GCLineWidth | GCJoinStyle;
            // Width comes before join, as in the mask, with no style or cap between them because
            // those bits are not set.
            s.values.insert(s.values.begin() + 4, {static_cast<uint32_t>(width), static_cast<uint32_t>(join)});
            Pair p(s);
            p.Draw([&](DrawableRecord* d, GCRecord* gc) {
              // A fresh copy for each of the two drawings, since PolyRectangle takes a non-const
              // list.
              std::vector<xRectangle> r = *rects;
              gc->ops->PolyRectangle(d, gc, static_cast<int>(r.size()), r.data());
            });
            auto same = p.Same();
            if (!same && ++failures <= 5)
              ADD_FAILURE() << "mode " << mode << " width " << width << " join " << join << " function " << f
                            << " rects " << rects->size() << ": " << same.message();
          }
  }
  EXPECT_EQ(failures, 0);
}

// ---- fills ----

TEST_P(Drawing, FilledRectanglesOfEveryFunctionFillAndPlaneMask) {
  // Small, long and large rectangles (the large ones get an enlarged
  // pattern), and negative pattern origins (the base setup's).
  const std::vector<std::vector<xRectangle>> lists = {
      {{0, 0, 40, 30}},
      {{1, 2, 3, 4}, {10, 1, 27, 2}, {4, 9, 33, 19}, {-3, 25, 50, 9}},
      {{2, 2, 1, 1}},
  };
  // Goes through 576 setups: 4 fills, 16 functions, 3 plane masks and 3 lists. With the plane mask
  // of 0 no plane may change, whatever the function and fill.
  int failures = 0;
  for (const Fill& fill : kFills)
    for (int f = 0; f < 16; ++f)
      for (uint32_t pm : {~0u, partial(), 0u})
        for (const auto& list : lists) {
          Scene s = BaseSetup(depth(), fg(), bg(), f, pm, fill.style);
          Pair p(s);
          p.Draw([&](DrawableRecord* d, GCRecord* gc) {
            // The vector is copied because it is passed as mutable data and is then reused for the
            // second request.
            std::vector<xRectangle> r = list;
            gc->ops->PolyFillRect(d, gc, static_cast<int>(r.size()), r.data());
            // The enlarged pattern kept from the first fill serves again.
            r = {{5, 5, 30, 20}};
            // This fill starts at (5, 5), away from the origins of the first lists, so a kept
            // pattern must still be placed by the GC's tile origin and not by the rectangle's
            // corner.
            gc->ops->PolyFillRect(d, gc, 1, r.data());
          });
          auto same = p.Same();
          if (!same && ++failures <= 5)
            ADD_FAILURE() << fill.name << " function " << f << " pm " << std::hex << pm << std::dec << ": "
                          << same.message();
        }
  EXPECT_EQ(failures, 0);
}

TEST_P(Drawing, LongRectangleListsWithDuplicatesFillExactly) {
  int failures = 0;
  // Odd counts leave the last rectangle without a twin: with 25, index 24 gives k = 12 and stands
  // alone.
  for (int n : {25, 26, 60, 100, 101})
    for (int f : {GXcopy, GXxor, GXequiv, GXandReverse, GXor})
      for (const Fill& fill : {kFills[0], kFills[1]}) {
        std::vector<xRectangle> list;
        for (int i = 0; i < n; ++i) {
          // For i = 6 and 7, k is 3 and both entries are the rectangle at (21, 15), 7 wide and 6
          // high. Under xor such a pair must cancel, so a duplicate may not simply be dropped.
          int k = i / 2;  // pairs of equal rectangles, overlapping their neighbours
          list.push_back(xRectangle{static_cast<int16_t>((k * 7) % 31), static_cast<int16_t>((k * 5) % 23),
                                    static_cast<uint16_t>(4 + k % 6), static_cast<uint16_t>(3 + k % 5)});
        }
        Scene s = BaseSetup(depth(), fg(), bg(), f, ~0u, fill.style);
        Pair p(s);
        // Twice: the second time the filter answers from its cache.
        for (int round = 0; round < 2; ++round)
          p.Draw([&](DrawableRecord* d, GCRecord* gc) {
            // Both rounds and both drawings start from the same list, so the second round presents
            // exactly the input of the first.
            std::vector<xRectangle> r = list;
            gc->ops->PolyFillRect(d, gc, n, r.data());
          });
        auto same = p.Same();
        if (!same && ++failures <= 5)
          ADD_FAILURE() << n << " rects, function " << f << " " << fill.name << ": " << same.message();
      }
  EXPECT_EQ(failures, 0);
}

// Sends polygons, rectangles, a polyline and an outline through one GC, so that the clip has to
// hold across different operations and not just within one.
TEST_P(Drawing, PolygonsSpansAndClipsAreExact) {
  // A clip of many rectangles is more than ComplexClipSize (500) boxes: the
  // device clips in software then.
  std::vector<xRectangle> few = {{2, 2, 30, 10}, {8, 14, 25, 14}};
  // A checkerboard of 600 single pixels: 30 rows of 20, with odd rows starting at x = 1.
  // Neighbours touch only at corners, so they cannot be merged into fewer boxes.
  std::vector<xRectangle> many;
  for (int y = 0; y < 30; ++y)
    for (int x = (y & 1); x < 40; x += 2) many.push_back({static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1});
  int failures = 0;
  for (int mode : kModes) {
    // Here the choice is set entry by entry: entry 7 is held at 0 while entries 1 to 5 follow the
    // loop's mode.
    DrawingModes modes({{7, 0}, {3, mode}, {4, mode}, {2, mode}, {5, mode}, {1, mode}});
    for (const Fill& fill : kFills)
      for (int f : {GXcopy, GXxor, GXorInverted})
        for (const std::vector<xRectangle>* clip : {static_cast<std::vector<xRectangle>*>(nullptr), &few, &many}) {
          Scene s = BaseSetup(depth(), fg(), bg(), f, ~0u, fill.style);
          s.mask |= GCLineWidth | GCFillRule;
          s.values.insert(s.values.begin() + 4, 2u);
          // The width inserted just above moved the fill style to index 5, so the fill rule
          // belongs at 6, before the tile origins. Swapping the two insertions would put the
          // values in the wrong places.
          s.values.insert(s.values.begin() + 6, static_cast<uint32_t>(WindingRule));
          // A null clip leaves the GC unclipped. Otherwise the origin (1, -1) shifts the list: the
          // rectangle at (2, 2) clips from (3, 1).
          if (clip) {
            s.clipRects = true;
            s.clip = *clip;
            s.clipX = 1;
            s.clipY = -1;
          }
          Pair p(s);
          p.Draw([&](DrawableRecord* d, GCRecord* gc) {
            // The star crosses itself, and its centre is wound twice. The winding rule fills the
            // centre, where the even-odd rule would leave a hole.
            DDXPoint star[] = {{20, 1}, {27, 28}, {3, 10}, {37, 10}, {12, 28}};
            gc->ops->FillPolygon(d, gc, Complex, CoordModeOrigin, 5, star);
            // Relative points: the corners are (1, 20), (15, 20) and (9, 28).
            DDXPoint tri[] = {{1, 20}, {14, 0}, {-6, 8}};
            gc->ops->FillPolygon(d, gc, Convex, CoordModePrevious, 3, tri);
            // These overlap in the top right corner, x 30 to 39 and y 0 to 3, which is painted
            // twice and so returns to its earlier value under xor.
            xRectangle r[] = {{0, 0, 40, 4}, {30, 0, 10, 30}};
            gc->ops->PolyFillRect(d, gc, 2, r);
            DDXPoint line[] = {{1, 1}, {38, 28}, {1, 28}};
            gc->ops->Polylines(d, gc, CoordModeOrigin, 3, line);
            xRectangle o[] = {{4, 4, 30, 20}};
            gc->ops->PolyRectangle(d, gc, 1, o);
          });
          auto same = p.Same();
          if (!same && ++failures <= 5)
            ADD_FAILURE() << "mode " << mode << " " << fill.name << " function " << f << " clip "
                          << (clip ? clip->size() : 0) << ": " << same.message();
        }
  }
  EXPECT_EQ(failures, 0);
}

// Draws arc outlines and filled arcs with one GC. Only the outlines depend on the width and dash
// style, but both land in the same picture, so later figures combine with earlier ones.
TEST_P(Drawing, ArcsAndArcFillsAreExactInEveryRenderingChoice) {
  int failures = 0;
  for (int mode : kModes) {
    DrawingModes modes(mode);
    for (int width : {0, 1, 4})
      for (int style : {LineSolid, LineOnOffDash})
        for (int f : {GXcopy, GXxor}) {
          Scene s = BaseSetup(depth(), fg(), bg(), f, ~0u, FillSolid);
          s.mask |= GCLineWidth | GCLineStyle;
          s.values.insert(s.values.begin() + 4, {static_cast<uint32_t>(width), static_cast<uint32_t>(style)});
          Pair p(s);
          p.Draw([&](DrawableRecord* d, GCRecord* gc) {
            // Angles are in 64ths of a degree, and a negative extent runs clockwise. The list has
            // a quarter, a 200 degree clockwise sweep from 45 degrees, a full ellipse and a full
            // circle of size zero.
            xArc arcs[] = {{3, 3, 20, 14, 0, 90 * 64},
                           {10, 5, 25, 20, 45 * 64, -200 * 64},
                           {5, 8, 30, 18, 0, 360 * 64},
                           {20, 20, 0, 0, 0, 360 * 64}};
            gc->ops->PolyArc(d, gc, 4, arcs);
            xArc fills[] = {{1, 1, 15, 12, 30 * 64, 120 * 64}, {18, 10, 20, 18, 0, 360 * 64}};
            gc->ops->PolyFillArc(d, gc, 2, fills);
          });
          auto same = p.Same();
          if (!same && ++failures <= 5)
            ADD_FAILURE() << "mode " << mode << " width " << width << " style " << style << " function " << f
                          << ": " << same.message();
        }
  }
  EXPECT_EQ(failures, 0);
}

// Copies within one drawable, so source and destination can overlap and the pixels must arrive as
// if the source had been read in full first.
TEST_P(Drawing, CopyAreaOfEveryFunctionAndPlaneMask) {
  int failures = 0;
  struct Copy {
    int sx, sy, w, h, dx, dy;
  };
  // The first copy moves right and down and the second left and up, which need opposite orders
  // when done in place. Others reach above the top edge or start from a source at (-5, -5).
  const Copy copies[] = {{0, 0, 20, 15, 5, 4},  {6, 5, 30, 20, 0, 0}, {0, 0, 40, 30, 3, -2},
                         {10, 3, 25, 25, 7, 3}, {-5, -5, 20, 20, 10, 8}};
  for (int f = 0; f < 16; ++f)
    for (uint32_t pm : {~0u, partial()}) {
      Scene s = BaseSetup(depth(), fg(), bg(), f, pm, FillSolid);
      Pair p(s);
      p.Draw([&](DrawableRecord* d, GCRecord* gc) {
        // The copies run one after another on the same pixels, so each reads what the previous
        // ones left.
        for (const Copy& c : copies) {
          Region* r = gc->ops->CopyArea(d, d, gc, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
          // CopyArea may return a region, which then belongs to the caller and has to be freed. A
          // null result needs nothing.
          if (r) miFreeRegion(r);
        }
      });
      auto same = p.Same();
      if (!same && ++failures <= 5)
        ADD_FAILURE() << "function " << f << " pm " << std::hex << pm << std::dec << ": " << same.message();
    }
  EXPECT_EQ(failures, 0);
}

// ---- thin figures: a table of random ones ----

// A small reproducible generator, so that a failure names its case.
struct Lcg {
  // The whole state of the generator. Two generators given the same seed return the same numbers
  // for the same sequence of calls.
  uint32_t v;
  // The range must hold at least one value, since its size is the divisor. The unsigned product
  // wraps at 32 bits, and the low 8 bits are dropped because they repeat soonest. From v = 0,
  // Next(2, 4) makes v 1013904223, shifts it to 3960563, takes remainder 2 of 3 and returns 4.
  int Next(int lo, int hi) {  // lo .. hi inclusive
    v = v * 1664525u + 1013904223u;
    return lo + static_cast<int>((v >> 8) % static_cast<uint32_t>(hi - lo + 1));
  }
};

// Every rendering choice of the thin categories: exact, Windows, custom and
// the profile's own.
struct ModeSet {
  // Each pair is an index into the drawing options and the value to put there. Words that are not
  // listed keep the profile's value.
  const char* name;
  std::vector<std::pair<int, int>> words;
};
// The exact and windows sets change word 0 alone, while custom also sets words 1 to 6 and 9. The
// empty list leaves the profile as it is.
const ModeSet kThinModes[] = {
    {"exact", {{0, 0}}},
    {"windows", {{0, 1}}},
    {"custom", {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {9, 2}}},
    {"profile", {}},
};

// The rendering mode of the thin-dashed-lines category now in force.
constexpr int kOptThinDashedWord = 1;
// Reads the options in force, not the saved profile, so it has to be called after
// ApplyDrawingOptions. The index is not checked.
int CategoryModeForTest(int word) { return gDrawingOptions[word]; }

// Draws seeded random figures under each option set and compares them with the exact code. Lines,
// segments, arcs, filled arcs and an outline share one picture per round, so functions that read
// the destination also depend on earlier figures.
TEST_P(Drawing, RandomThinLinesArcsAndFillsDrawTheExactCodesPixels) {
  struct Look {
    const char* name;
    int function, fill;
    bool partialMask, clip;
  };
  const Look looks[] = {{"copy", GXcopy, FillSolid, false, false},
                        {"xor", GXxor, FillSolid, false, false},
                        {"equiv clipped", GXequiv, FillSolid, false, true},
                        {"or-reverse two-pass", GXorReverse, FillSolid, true, false},
                        {"copy two-pass clipped", GXcopy, FillSolid, true, true},
                        {"tiled", GXcopy, FillTiled, false, false}};
  int failures = 0;
  for (const ModeSet& m : kThinModes) {
    // A local copy of the profile's 16 words, so that the overrides do not alter the saved
    // settings, which are needed again to restore the options.
    int32_t w[16];
    std::memcpy(w, gCoreSettings.drawingOptions, sizeof w);
    for (auto [word, mode] : m.words) w[word] = mode;
    ApplyDrawingOptions(w);
    for (const Look& look : looks) {
      // At depth 1 the partial mask covers the only plane, so this look would not give a two-pass
      // drawing.
      if (look.partialMask && depth() == 1) continue;
      // The seed leaves out the option set, so the same look draws the same figures under each set
      // and their failures can be compared round by round.
      Lcg rnd{static_cast<uint32_t>(depth() * 1000 + look.function)};
      Scene s = BaseSetup(depth(), fg(), bg(), look.function, look.partialMask ? partial() : ~0u, look.fill);
      s.width = 64;
      s.height = 48;
      if (look.clip) {
        s.clipRects = true;
        // Two separate rectangles with a gap between rows 23 and 25, so a figure can leave one and
        // enter the other.
        s.clip = {{4, 3, 40, 20}, {20, 26, 30, 14}};
      }
      for (int round = 0; round < 25; ++round) {
        // The arc mode (the last GC component) alternates.
        Scene sr = s;
        // Works on the round's own copy: pushing onto the shared setup would add another value
        // each round for a single mask bit.
        sr.mask |= GCArcMode;
        sr.values.push_back(static_cast<uint32_t>(round & 1 ? ArcChord : ArcPieSlice));
        // Lines, partly outside the pixmap, closed ones too; segments; arcs
        // of every size, quadrant and direction, whole ellipses and circles
        // among them, outlined and filled; an outline.
        std::vector<std::vector<DDXPoint>> lines;
        // Six polylines of 2 to 4 points. About a quarter repeat their first point at the end and
        // so become closed figures, whose joining pixel must not be painted twice.
        for (int k = 0; k < 6; ++k) {
          std::vector<DDXPoint> pts;
          for (int i = rnd.Next(2, 4); i > 0; --i)
            pts.push_back(DDXPoint{static_cast<int16_t>(rnd.Next(-12, 75)), static_cast<int16_t>(rnd.Next(-10, 57))});
          if (rnd.Next(0, 3) == 0) pts.push_back(pts[0]);
          lines.push_back(pts);
        }
        // Braced initialisers are evaluated left to right, so the random calls happen in a fixed
        // order. Written as ordinary function arguments their order would be unspecified and a
        // seed could give different figures on another compiler.
        std::vector<xSegment> segs;
        for (int k = 0; k < 4; ++k)
          segs.push_back(xSegment{static_cast<int16_t>(rnd.Next(-8, 70)), static_cast<int16_t>(rnd.Next(-8, 54)),
                                  static_cast<int16_t>(rnd.Next(-8, 70)), static_cast<int16_t>(rnd.Next(-8, 54))});
        std::vector<xArc> arcs;
        for (int k = 0; k < 4; ++k) {
          // One value in four makes the height equal to the width, which gives a circle. Sizes can
          // also be zero.
          int wd = rnd.Next(0, 50), ht = rnd.Next(0, 3) == 0 ? wd : rnd.Next(0, 40);
          // A third are complete turns. The rest sweep up to 400 degrees either way, so some
          // exceed a full turn; 400 * 64 is 25600 and still fits the 16-bit field.
          int a2 = rnd.Next(0, 2) == 0 ? 360 * 64 : rnd.Next(-400 * 64, 400 * 64);
          arcs.push_back(xArc{static_cast<int16_t>(rnd.Next(-10, 40)), static_cast<int16_t>(rnd.Next(-10, 30)),
                              static_cast<uint16_t>(wd), static_cast<uint16_t>(ht),
                              static_cast<int16_t>(rnd.Next(-360 * 64, 360 * 64)), static_cast<int16_t>(a2)});
        }
        xRectangle rect{static_cast<int16_t>(rnd.Next(-5, 40)), static_cast<int16_t>(rnd.Next(-5, 30)),
                        static_cast<uint16_t>(rnd.Next(0, 30)), static_cast<uint16_t>(rnd.Next(0, 20))};
        Pair p(sr);
        p.Draw([&](DrawableRecord* d, GCRecord* gc) {
          for (std::vector<DDXPoint> pts : lines)
            gc->ops->Polylines(d, gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
          std::vector<xSegment> sg = segs;
          gc->ops->PolySegment(d, gc, static_cast<int>(sg.size()), sg.data());
          std::vector<xArc> a = arcs;
          gc->ops->PolyArc(d, gc, static_cast<int>(a.size()), a.data());
          // Moves the filled arcs 7 pixels to the right in the local copy, so that they do not lie
          // exactly over their outlines.
          for (xArc& f : a) f.x = static_cast<int16_t>(f.x + 7);
          gc->ops->PolyFillArc(d, gc, static_cast<int>(a.size()), a.data());
          xRectangle r = rect;
          gc->ops->PolyRectangle(d, gc, 1, &r);
        });
        auto same = p.Same();
        if (!same && ++failures <= 5)
          ADD_FAILURE() << m.name << ", " << look.name << ", round " << round << ": " << same.message();
      }
    }
    // Puts the profile's options back before the next set. An ASSERT or a return inside the loop
    // would skip this line, so mismatches are recorded without leaving it.
    ApplyDrawingOptions(gCoreSettings.drawingOptions);
  }
  EXPECT_EQ(failures, 0);
}

// Thin dashed lines and segments: exact mode draws them one pixel wide, the
// other choices along the dash records' path (through the library, or as
// spans where a pen cannot draw); either way a thin dashed figure touches
// the same pixels whatever its fill, function and plane mask. Odd dash
// lists, offsets past the list, every cap style and both dashed styles,
// every function with and without a plane mask, over random figures.
TEST_P(Drawing, RandomThinDashesTouchTheSamePixelsWhateverTheFill) {
  struct Look {
    const char* name;
    int function, fill;  // function -1: the round's number, so every function
    bool partialMask, clip;
  };
  const Look looks[] = {{"copy", GXcopy, FillSolid, false, false},
                        {"xor", GXxor, FillSolid, false, false},
                        {"copy clipped", GXcopy, FillSolid, false, true},
                        {"nand two-pass", GXnand, FillSolid, true, false},
                        {"every function", -1, FillSolid, false, false},
                        {"every function two-pass", -1, FillSolid, true, false},
                        {"tiled", GXcopy, FillTiled, false, false},
                        {"stippled xor", GXxor, FillStippled, false, false}};
  int failures = 0;
  for (const ModeSet& m : kThinModes) {
    int32_t w[16];
    std::memcpy(w, gCoreSettings.drawingOptions, sizeof w);
    for (auto [word, mode] : m.words) w[word] = mode;
    ApplyDrawingOptions(w);
    // Taken after the options are applied, because it decides which reference the drawing below
    // uses.
    const bool exact = CategoryModeForTest(kOptThinDashedWord) == 0;
    for (const Look& look : looks) {
      if (look.partialMask && depth() == 1) continue;
      // For the looks with function -1 the sum can be negative: at depth 1 with a solid fill it is
      // 7 - 31 = -24. The conversion to unsigned wraps it to a well-defined seed.
      Lcg rnd{static_cast<uint32_t>(depth() * 7 + look.function * 31 + look.fill)};
      for (int round = 0; round < 16; ++round) {
        // Sixteen rounds match the sixteen functions, so a look with -1 goes through each function
        // once.
        const int function = look.function < 0 ? round : look.function;
        Scene s = BaseSetup(depth(), fg(), bg(), function, look.partialMask ? partial() : ~0u, look.fill);
        s.width = 64;
        s.height = 48;
        s.mask |= GCLineStyle | GCCapStyle;
        // Bit 2 of the round picks the dash style and the low two bits the cap: round 6 is a
        // double dash with cap 2. The eight combinations each come up twice.
        int style = round & 4 ? LineDoubleDash : LineOnOffDash, cap = round & 3;
        s.values.insert(s.values.begin() + 4, {static_cast<uint32_t>(style), static_cast<uint32_t>(cap)});
        // One to five lengths of 1 to 9 pixels. With an odd count the on and off roles swap on
        // each repeat, so the full pattern is twice as long as the list.
        for (int k = rnd.Next(1, 5); k > 0; --k) s.dashes.push_back(static_cast<uint8_t>(rnd.Next(1, 9)));
        s.dashOffset = static_cast<uint16_t>(rnd.Next(0, 40));
        if (look.clip) {
          s.clipRects = true;
          s.clip = {{4, 3, 40, 20}, {20, 26, 30, 14}};
        }
        std::vector<std::vector<DDXPoint>> lines;
        for (int k = 0; k < 3; ++k) {
          std::vector<DDXPoint> pts;
          for (int i = rnd.Next(2, 4); i > 0; --i)
            pts.push_back(DDXPoint{static_cast<int16_t>(rnd.Next(-12, 75)), static_cast<int16_t>(rnd.Next(-10, 57))});
          if (rnd.Next(0, 3) == 0) pts.push_back(pts[0]);
          lines.push_back(pts);
        }
        std::vector<xSegment> segs;
        for (int k = 0; k < 5; ++k)
          segs.push_back(xSegment{static_cast<int16_t>(rnd.Next(-8, 70)), static_cast<int16_t>(rnd.Next(-8, 54)),
                                  static_cast<int16_t>(rnd.Next(-8, 70)), static_cast<int16_t>(rnd.Next(-8, 54))});
        Pair p(s);
        p.Draw([&](DrawableRecord* d, GCRecord* gc) {
          // The reference: the exact table in exact mode, else the span form.
          bool spans = !exact && gc == p.referenceGC();
          for (std::vector<DDXPoint> pts : lines) {
            if (spans)
              miThinDashedLines(d, gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
            else
              gc->ops->Polylines(d, gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
          }
          std::vector<xSegment> sg = segs;
          // Everything but the span reference draws its segments in one request and is finished
          // here.
          if (!spans) {
            gc->ops->PolySegment(d, gc, static_cast<int>(sg.size()), sg.data());
            return;
          }
          // The span function takes polylines, so each segment is passed as a line of its own with
          // two points. This restarts the dashes at each segment instead of carrying them on.
          for (const xSegment& one : sg) {
            DDXPoint two[2] = {{one.x1, one.y1}, {one.x2, one.y2}};
            miThinDashedLines(d, gc, CoordModeOrigin, 2, two);
          }
        });
        auto same = p.Same();
        if (!same && ++failures <= 5)
          ADD_FAILURE() << m.name << ", " << look.name << ", round " << round << ": " << same.message();
      }
    }
    ApplyDrawingOptions(gCoreSettings.drawingOptions);
  }
  EXPECT_EQ(failures, 0);
}

// Wide solid lines over random polylines (partly outside the pixmap, some
// closed, some with repeated points): widths 1 to 12, every cap and join
// style, every function with and without a plane mask, every fill, clipped
// and not, in every rendering choice. The pieces of one line go to the
// device together where their order cannot matter, through span groups
// where it can.
TEST_P(Drawing, RandomWideLinesDrawTheExactCodesPixels) {
  int failures = 0;
  for (const ModeSet& m : kThinModes) {
    int32_t w[16];
    std::memcpy(w, gCoreSettings.drawingOptions, sizeof w);
    for (auto [word, mode] : m.words) w[word] = mode;
    ApplyDrawingOptions(w);
    // Seeded by the depth alone, so each option set goes through the same 64 random setups and
    // lines.
    Lcg rnd{static_cast<uint32_t>(depth() * 131 + 5)};
    for (int round = 0; round < 64; ++round) {
      // Over 64 rounds each of the 16 functions comes up four times, each time with another random
      // fill and line shape.
      const int function = round % 16, fill = kFills[rnd.Next(0, 3)].style;
      // At depth 1 the first condition stops the expression, so no random number is used up and
      // the sequence after it differs from that of the other depths. About one round in three is
      // clipped.
      const bool partialMask = depth() != 1 && rnd.Next(0, 1), clip = rnd.Next(0, 2) == 0;
      Scene s = BaseSetup(depth(), fg(), bg(), function, partialMask ? partial() : ~0u, fill);
      s.width = 64;
      s.height = 48;
      s.mask |= GCLineWidth | GCCapStyle | GCJoinStyle;
      // The random calls follow the order of the values: width 1 to 12, cap 0 to 3, join 0 to 2.
      // Changing one range changes the figures of all later rounds.
      s.values.insert(s.values.begin() + 4, {static_cast<uint32_t>(rnd.Next(1, 12)),
                                             static_cast<uint32_t>(rnd.Next(0, 3)), static_cast<uint32_t>(rnd.Next(0, 2))});
      if (clip) {
        s.clipRects = true;
        s.clip = {{4, 3, 40, 20}, {20, 26, 30, 14}};
      }
      std::vector<std::vector<DDXPoint>> lines;
      for (int k = 0; k < 3; ++k) {
        std::vector<DDXPoint> pts;
        // A line can have a single point, which still passes through the wide line code.
        for (int i = rnd.Next(1, 8); i > 0; --i)
          pts.push_back(DDXPoint{static_cast<int16_t>(rnd.Next(-12, 75)), static_cast<int16_t>(rnd.Next(-10, 57))});
        // Repeating the last point adds a piece of length zero, which has no direction for a join
        // or cap.
        if (rnd.Next(0, 4) == 0) pts.push_back(pts.back());
        // Closes the line only when it has more than two points, so that the closed figure is not
        // just one segment drawn back on itself.
        if (pts.size() > 2 && rnd.Next(0, 3) == 0) pts.push_back(pts[0]);
        lines.push_back(pts);
      }
      Pair p(s);
      p.Draw([&](DrawableRecord* d, GCRecord* gc) {
        for (std::vector<DDXPoint> pts : lines)
          gc->ops->Polylines(d, gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
      });
      auto same = p.Same();
      if (!same && ++failures <= 5)
        ADD_FAILURE() << m.name << ", round " << round << " function " << function << ": " << same.message();
    }
    ApplyDrawingOptions(gCoreSettings.drawingOptions);
  }
  EXPECT_EQ(failures, 0);
}

// Many thin segments, short and long, zero-length ones, some partly or
// wholly outside the pixmap, against the exact code: solid copies under no
// clip or one rectangle are stepped in place, the rest (two rectangles,
// other functions, a plane mask, a tile) take the general path, xor
// drawing crossings twice; both cap styles that matter to thin lines.
TEST_P(Drawing, ManyThinSegmentsInPlaceAreExact) {
  struct Look {
    const char* name;
    int function, fill;
    bool partialMask;
    // A count and not a flag, since no clip, one rectangle and two rectangles are separate cases
    // here.
    int clip;  // 0 none, 1 one rectangle, 2 two
  };
  const Look looks[] = {{"copy", GXcopy, FillSolid, false, 0},      {"copy one clip", GXcopy, FillSolid, false, 1},
                        {"copy two clips", GXcopy, FillSolid, false, 2}, {"xor", GXxor, FillSolid, false, 1},
                        {"copy two-pass", GXcopy, FillSolid, true, 0}, {"set", GXset, FillSolid, false, 0},
                        {"tiled", GXcopy, FillTiled, false, 1}};
  int failures = 0;
  for (int mode : kModes) {
    DrawingModes modes(mode);
    for (const Look& look : looks)
      for (int cap : {CapNotLast, CapButt}) {
        if (look.partialMask && depth() == 1) continue;
        // The clip count is part of the seed, so the three copy looks draw different segments. The
        // rendering mode is left out, so a look repeats its segments in each mode.
        Lcg rnd{static_cast<uint32_t>(depth() * 17 + look.function * 5 + cap + look.clip * 101)};
        Scene s = BaseSetup(depth(), fg(), bg(), look.function, look.partialMask ? partial() : ~0u, look.fill);
        s.width = 64;
        s.height = 48;
        s.mask |= GCCapStyle;
        s.values.insert(s.values.begin() + 4, static_cast<uint32_t>(cap));
        if (look.clip) {
          s.clipRects = true;
          // The second rectangle is added only for the looks that ask for two, so the one-clip
          // looks stay a single box.
          s.clip = {{4, 3, 40, 20}};
          if (look.clip == 2) s.clip.push_back({20, 26, 30, 14});
        }
        std::vector<xSegment> segs;
        for (int k = 0; k < 300; ++k) {
          int x = rnd.Next(-12, 75), y = rnd.Next(-12, 59);
          // Every fifth segment has its far end anywhere in the range; the others end within 11
          // pixels of their start on each axis.
          bool longOne = k % 5 == 0;
          int x2 = longOne ? rnd.Next(-12, 75) : x + rnd.Next(-11, 11);
          int y2 = longOne ? rnd.Next(-12, 59) : y + rnd.Next(-11, 11);
          // Collapses segments 0, 37, 74 and so on to 296, nine in total, to a point. The random
          // end was already drawn, so the other segments do not depend on this step.
          if (k % 37 == 0) x2 = x, y2 = y;
          segs.push_back(xSegment{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x2),
                                  static_cast<int16_t>(y2)});
        }
        Pair p(s);
        p.Draw([&](DrawableRecord* d, GCRecord* gc) {
          std::vector<xSegment> sg = segs;
          gc->ops->PolySegment(d, gc, static_cast<int>(sg.size()), sg.data());
        });
        auto same = p.Same();
        if (!same && ++failures <= 5)
          ADD_FAILURE() << "mode " << mode << ", " << look.name << ", cap " << cap << ": " << same.message();
      }
  }
  EXPECT_EQ(failures, 0);
}

// ---- points ----

TEST_P(Drawing, PointsTakeTheForegroundOnceForEachListedPoint) {
  // Works out the expected pixels itself instead of using a second screen. Width and fill style
  // vary, but the expectation ignores both, because points are drawn in the plain foreground.
  for (int n : {3, 99, 100, 250})
    for (int f : {GXcopy, GXxor, GXinvert, GXor, GXnand})
      for (uint32_t pm : {~0u, partial()})
        for (int width : {0, 3})
          for (int fill : {FillSolid, FillTiled}) {
            const int W = 40, H = 30;
            PixmapRecord* p = NewPixmap(W, H, depth());
            std::vector<uint32_t> before;
            // Pixels are stored row by row, so index i stands for x = i % W and y = i / W.
            // Starting from noise shows what the function does with different old values.
            for (int i = 0; i < W * H; ++i) before.push_back(drawref::Noise(i % W, i / W, depth(), 3));
            SetPixels(&p->drawable, before);
            GCRecord* gc = NewGC(&p->drawable, GCFunction | GCPlaneMask | GCForeground | GCLineWidth | GCFillStyle,
                                 {static_cast<uint32_t>(f), pm, fg(), static_cast<uint32_t>(width),
                                  static_cast<uint32_t>(fill)});
            ValidateGCIfNeeded(&p->drawable, gc);
            std::vector<xPoint> pts;
            std::vector<uint32_t> want = before;
            for (int i = 0; i < n; ++i) {
              // Some listed twice, some outside the pixmap.
              int x = (i * 13) % 47 - 3, y = (i * 7) % 33 - 2;
              // Every tenth point repeats the one before: index 9 repeats index 8, which is (7,
              // 21). Under xor or invert the two must cancel.
              if (i % 10 == 9) x = pts[i - 1].x, y = pts[i - 1].y;
              pts.push_back(xPoint{static_cast<int16_t>(x), static_cast<int16_t>(y)});
              // The point is already in the list, so the device still receives it. Only the
              // expected picture leaves it out.
              if (x < 0 || y < 0 || x >= W || y >= H) continue;
              // Refers to the running result and not to the original pixel, so a repeated point is
              // applied to what its first drawing left.
              uint32_t& px = want[y * W + x];
              uint32_t m = pm & mask();
              // The function's result is taken only in the planes of the mask and the other planes
              // keep their old bits. The depth mask cuts off high bits that inverting functions
              // set.
              px = ((ApplyGXFunction(f, fg(), px) & m) | (px & ~m)) & mask();
            }
            gc->ops->PolyPoint(&p->drawable, gc, CoordModeOrigin, n, pts.data());
            EXPECT_EQ(Pixels(&p->drawable), want)
                << n << " points, function " << f << " pm " << std::hex << pm << std::dec << " width " << width
                << " fill " << fill;
            FreeGC(gc);
            DestroyPixmap(p);
          }
}

// ---- thin lines: the protocol's rules ----

// The pixels a drawing changed, as a set of (x, y).
std::set<std::pair<int, int>> Touched(const std::vector<uint32_t>& px, int w) {
  // Reports non-zero pixels, so it tells what was drawn only on a drawable cleared to 0 and with a
  // non-zero colour.
  std::set<std::pair<int, int>> out;
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i]) out.insert({static_cast<int>(i % w), static_cast<int>(i / w)});
  return out;
}

// A cleared pixmap with its own validated GC. It owns both and frees them in its destructor, so it
// should not be copied.
struct Canvas {
  PixmapRecord* p;
  GCRecord* gc;
  int w, h;
  Canvas(int width, int height, int depth, uint32_t mask, std::vector<uint32_t> values)
      : w(width), h(height) {
    p = NewPixmap(width, height, depth);
    // The contents of a new pixmap are undefined, so it is cleared before tests look for non-zero
    // pixels.
    SetPixels(&p->drawable, std::vector<uint32_t>(static_cast<size_t>(width) * height, 0));
    gc = NewGC(&p->drawable, mask, std::move(values));
    ValidateGCIfNeeded(&p->drawable, gc);
  }
  ~Canvas() {
    FreeGC(gc);
    DestroyPixmap(p);
  }
  std::vector<uint32_t> px() { return Pixels(&p->drawable); }
  // The GC, validated for the pixmap when another GC drew through its DC
  // state meanwhile.
  GCRecord* G() {
    // The serial numbers differ when the GC is not validated for the pixmap's current state. Only
    // then is it validated again.
    if (gc->serialNumber != p->drawable.serialNumber) ValidateGCIfNeeded(&p->drawable, gc);
    return gc;
  }
  void Clear() {
    // Sets the pixels back to 0 and validates the GC again, so the next drawing can go straight
    // through its ops.
    SetPixels(&p->drawable, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0));
    ValidateGCIfNeeded(&p->drawable, gc);
  }
};

// Checks two rules of thin lines without a reference picture: moving a line moves its pixels
// unchanged, and clipping removes pixels but does not choose others.
TEST_P(Drawing, ThinLinesTranslateAndIgnoreClipping) {
  const std::vector<std::vector<DDXPoint>> lines = {
      {{0, 0}, {17, 6}}, {{3, 20}, {9, 1}}, {{20, 2}, {4, 13}}, {{25, 25}, {2, 18}}, {{1, 5}, {21, 15}, {30, 3}}};
  for (int mode : kModes) {
    DrawingModes modes(mode);
    for (const auto& line : lines) {
      Canvas c(48, 40, depth(), GCForeground, {fg()});
      std::vector<DDXPoint> a = line;
      c.gc->ops->Polylines(&c.p->drawable, c.gc, CoordModeOrigin, static_cast<int>(a.size()), a.data());
      auto first = Touched(c.px(), c.w);
      EXPECT_FALSE(first.empty());
      // Moved by (7, 5): the same pixels moved.
      c.Clear();
      std::vector<DDXPoint> b = line;
      // The largest coordinates are 30 across and 25 down, so after the move they are at most 37
      // and 30 and still inside the 48 by 40 canvas. If the moved line left it, the sets would
      // differ for that reason alone.
      for (auto& pt : b) pt.x += 7, pt.y += 5;
      c.gc->ops->Polylines(&c.p->drawable, c.gc, CoordModeOrigin, static_cast<int>(b.size()), b.data());
      std::set<std::pair<int, int>> moved;
      for (auto [x, y] : first) moved.insert({x + 7, y + 5});
      EXPECT_EQ(Touched(c.px(), c.w), moved) << "mode " << mode;
      // Clipped by a rectangle: exactly the unclipped pixels inside it.
      c.Clear();
      // Covers x 5 to 13 and y 4 to 14, which is what the half-open comparisons below test. The GC
      // must be validated after the clip changes, before it draws again.
      xRectangle clip{5, 4, 9, 11};
      ASSERT_EQ(SetGCClipRectangles(c.gc, 0, 0, 1, &clip, 0), Success);
      ValidateGCIfNeeded(&c.p->drawable, c.gc);
      std::vector<DDXPoint> e = line;
      c.gc->ops->Polylines(&c.p->drawable, c.gc, CoordModeOrigin, static_cast<int>(e.size()), e.data());
      std::set<std::pair<int, int>> inside;
      for (auto [x, y] : first)
        if (x >= 5 && x < 14 && y >= 4 && y < 15) inside.insert({x, y});
      EXPECT_EQ(Touched(c.px(), c.w), inside) << "mode " << mode;
      // In X an empty list of rectangles clips everything away. Drawing is unclipped again only
      // once the clip mask is set to none, as done next.
      ASSERT_EQ(SetGCClipRectangles(c.gc, 0, 0, 0, nullptr, 0), Success);
      GCValue none;
      none.ptr = nullptr;
      ChangeGCInternal(c.gc, GCClipMask, &none);
      ValidateGCIfNeeded(&c.p->drawable, c.gc);
    }
  }
}

// Where a pixel is painted twice, xor turns it back to 0 while copy leaves the colour. Equal
// pictures therefore show that no pixel, including the closing corner, was painted twice.
TEST_P(Drawing, ClosedThinPolylineDrawsEachPixelOnce) {
  // Xor over a cleared drawable gives exactly what Copy gives.
  const std::vector<std::vector<DDXPoint>> shapes = {
      {{2, 2}, {30, 2}, {30, 20}, {2, 20}, {2, 2}},
      {{5, 3}, {25, 8}, {15, 25}, {5, 3}},
      {{3, 10}, {20, 1}, {36, 12}, {22, 28}, {6, 24}, {3, 10}},
  };
  for (int mode : kModes) {
    DrawingModes modes(mode);
    for (const auto& shape : shapes) {
      Canvas copy(40, 30, depth(), GCForeground, {fg()});
      Canvas xr(40, 30, depth(), GCFunction | GCForeground, {GXxor, fg()});
      std::vector<DDXPoint> a = shape, b = shape;
      // The second canvas was set up after this one, so the GC is fetched through G, which
      // validates it again if its serial number is out of date.
      copy.G()->ops->Polylines(&copy.p->drawable, copy.gc, CoordModeOrigin, static_cast<int>(a.size()), a.data());
      xr.G()->ops->Polylines(&xr.p->drawable, xr.gc, CoordModeOrigin, static_cast<int>(b.size()), b.data());
      EXPECT_EQ(xr.px(), copy.px()) << "mode " << mode;
      EXPECT_FALSE(Touched(copy.px(), 40).empty());
    }
  }
}

TEST_P(Drawing, ThinOutlinesCoverTheirRectangleEdgesInclusively) {
  for (int mode : kModes) {
    DrawingModes modes(mode);
    Canvas c(40, 30, depth(), GCForeground, {fg()});
    // An outline of width 21 and height 13 has its edges at x = 4 and 4 + 21 = 25, and at y = 3
    // and 3 + 13 = 16, so it spans one pixel more than the size each way.
    xRectangle r{4, 3, 21, 13};
    c.gc->ops->PolyRectangle(&c.p->drawable, c.gc, 1, &r);
    std::vector<uint32_t> px = c.px();
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        bool edge = ((x == 4 || x == 25) && y >= 3 && y <= 16) || ((y == 3 || y == 16) && x >= 4 && x <= 25);
        // Compares pixels in both directions: a gap in an edge fails, and so does a stray pixel
        // inside or outside. The first wrong pixel ends the test.
        ASSERT_EQ(px[y * 40 + x] != 0, edge) << "(" << x << ", " << y << ") mode " << mode;
      }
  }
}

// Reads the pixels along the path and turns them into a string, which is compared with the string
// worked out from the dash list.
TEST_P(Drawing, ThinDashesFollowTheDashListAlongThePath) {
  for (int style : {LineOnOffDash, LineDoubleDash})
    for (int mode : kModes) {
      DrawingModes modes(mode);
      // The background must not be 0, or a gap drawn in it could not be told from a pixel that was
      // left alone.
      Canvas c(40, 12, depth(), GCForeground | GCBackground | GCLineStyle, {fg(), bg() ? bg() : 1, (uint32_t)style});
      if (depth() == 1) continue;  // one plane has no third colour to tell dashes from gaps
      uint8_t dashes[] = {4, 2, 1, 3};
      ASSERT_EQ(SetGCDashes(c.gc, 3, 4, dashes), Success);
      ValidateGCIfNeeded(&c.p->drawable, c.gc);
      DDXPoint pts[] = {{0, 5}, {29, 5}, {29, 11}};
      c.gc->ops->Polylines(&c.p->drawable, c.gc, CoordModeOrigin, 3, pts);
      std::vector<uint32_t> px = c.px();
      // The dash position starts 3 into the 10-pixel pattern and carries on
      // round the corner.
      std::string got, want;
      const char pattern[] = "++++--+---";
      // Starting at index 3 leaves one pixel of the first dash, so the line begins with 1 on, 2
      // off, 1 on, 3 off, and then a full dash of 4.
      int k = 3;
      auto step = [&](uint32_t v) {
        // Marks a foreground pixel '+', a background pixel '-' and anything else '.'. Gaps should
        // read '-' for double dashes and '.' for on-off dashes, where nothing is painted.
        got += v == fg() ? '+' : v == (bg() ? bg() : 1u) ? '-' : '.';
        char on = pattern[k % 10];
        want += on == '+' ? '+' : style == LineDoubleDash ? '-' : '.';
        ++k;
      };
      // The corner (29, 5) is read here, so the vertical part starts at y = 6 to count it once.
      // After 30 pixels the position is 33, again index 3 of the pattern.
      for (int x = 0; x <= 29; ++x) step(px[5 * 40 + x]);
      for (int y = 6; y <= 11; ++y) step(px[y * 40 + 29]);
      // The exact form draws dashes one pixel wide, with butt ends: the
      // polyline's last point is not its.
      if (mode == 0) got.pop_back(), want.pop_back();
      EXPECT_EQ(got, want) << "style " << style << " mode " << mode;
    }
}

// ---- two passes ----

// A plane mask that no single raster operation honours: every pass-split
// operation draws what one pass with the plane mask would.
TEST_P(Drawing, TwoPassThinFiguresHonourThePlaneMask) {
  if (depth() == 1) GTEST_SKIP() << "one plane is never partial";
  // At depth 24 the colour becomes 0xA4C2E0, of which 0x040220 lies under the mask; at depth 8 it
  // is 0xE0 with 0x20 under it. A colour with all or none of the masked bits set could be copied
  // by a single or-like or and-like operation.
  uint32_t pm = partial(),
           color = fg() ^ (pm & 0x010101 & mask());  // some but not all masked bits
  struct Figure {
    const char* name;
    std::function<void(DrawableRecord*, GCRecord*)> draw;
  };
  // A figure here must not paint a pixel twice, because the expected value applies the function
  // once. Pieces added to a figure should therefore not cross each other.
  const Figure figures[] = {
      {"polyline",
       [](DrawableRecord* d, GCRecord* gc) {
         DDXPoint pts[] = {{1, 1}, {35, 9}, {12, 26}, {1, 1}};
         gc->ops->Polylines(d, gc, CoordModeOrigin, 4, pts);
       }},
      {"segments",
       [](DrawableRecord* d, GCRecord* gc) {
         xSegment s[] = {{2, 20, 37, 3}, {36, 12, 36, 28}};
         gc->ops->PolySegment(d, gc, 2, s);
       }},
      {"points",
       [](DrawableRecord* d, GCRecord* gc) {
         xPoint p[] = {{3, 3}, {10, 20}, {39, 29}, {20, 15}};
         gc->ops->PolyPoint(d, gc, CoordModeOrigin, 4, p);
       }},
      {"outlines",
       [](DrawableRecord* d, GCRecord* gc) {
         xRectangle r[] = {{3, 4, 30, 20}, {8, 8, 4, 4}};
         gc->ops->PolyRectangle(d, gc, 2, r);
       }},
      {"ellipse",
       [](DrawableRecord* d, GCRecord* gc) {
         xArc a[] = {{4, 3, 30, 22, 0, 360 * 64}};
         gc->ops->PolyArc(d, gc, 1, a);
       }},
  };
  for (int mode : kModes) {
    DrawingModes modes(mode);
    for (const Figure& fig : figures)
      for (int f : {GXcopy, GXcopyInverted, GXnand, GXorReverse}) {
        // Where the figure lies: drawn with Copy and every plane.
        Canvas where(40, 30, depth(), GCForeground, {mask()});
        fig.draw(&where.p->drawable, where.G());
        std::vector<uint32_t> on = where.px();
        Canvas c(40, 30, depth(), GCFunction | GCPlaneMask | GCForeground, {static_cast<uint32_t>(f), pm, color});
        std::vector<uint32_t> before;
        for (int i = 0; i < 1200; ++i) before.push_back(drawref::Noise(i % 40, i / 40, depth(), 5));
        // The constructor cleared the pixmap, so the noise is written afterwards and the GC
        // validated again before it draws.
        SetPixels(&c.p->drawable, before);
        ValidateGCIfNeeded(&c.p->drawable, c.gc);
        // Makes sure the setup really takes the two-pass path, since correct pixels alone would
        // not show that.
        EXPECT_TRUE(sysGCPrivate(c.gc)->modeWord & kModeTwoPass) << "function " << f << " takes two passes";
        fig.draw(&c.p->drawable, c.gc);
        std::vector<uint32_t> got = c.px();
        int wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) {
          // Inside the figure, masked planes take the function's result and the rest keep their
          // old bits. Outside it the pixel must be unchanged, so spilled pixels count as wrong
          // too.
          uint32_t want = on[i] ? ((ApplyGXFunction(f, color, before[i]) & pm) | (before[i] & ~pm)) & mask()
                                : before[i];
          wrong += got[i] != want;
        }
        EXPECT_EQ(wrong, 0) << fig.name << " function " << f << " mode " << mode;
      }
  }
}

// Runs each test of the suite once per display and names the instances after them, such as
// TrueColor24.
INSTANTIATE_TEST_SUITE_P(Displays, Drawing, ::testing::ValuesIn(kDisplays),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
