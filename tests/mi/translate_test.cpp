// The translate flag: FillSpans coordinates get the drawable's position,
// rectangles and points stay drawable-relative, and thin lines clip to the
// drawable where it is.
#include <gtest/gtest.h>

#include <functional>

#include "mi/dashes.h"
#include "mi/polygons.h"
#include "mi/push_pixels.h"
#include "mi/thin_lines.h"
#include "mi/wide_lines.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::SoftGC;
using mitest::SoftPixmap;

TEST(Translate, DrawingAtAnOffsetDrawsTheOffsetPicture) {
  constexpr int kDx = 7, kDy = 5;
  std::vector<DDXPoint> pts = {{-3, 2}, {30, 8}, {12, 40}, {45, 45}, {2, 20}};
  using Draw = std::function<void(DrawableRecord*, GCRecord*, std::vector<DDXPoint>&)>;
  struct Case {
    const char* name;
    int lw, style, cap, join;
    Draw draw;
  } cases[] = {
      {"wide", 5, LineSolid, CapProjecting, JoinMiter,
       [](DrawableRecord* d, GCRecord* gc, std::vector<DDXPoint>& p) {
         miDrawWideLines(d, gc, 0, (int)p.size(), p.data());
       }},
      {"wide round", 4, LineSolid, CapRound, JoinRound,
       [](DrawableRecord* d, GCRecord* gc, std::vector<DDXPoint>& p) {
         miDrawWideLines(d, gc, 0, (int)p.size(), p.data());
       }},
      {"axis rectangles", 3, LineSolid, CapButt, JoinMiter,
       [](DrawableRecord* d, GCRecord* gc, std::vector<DDXPoint>& p) {
         DDXPoint a[] = {{p[0].x, p[1].y}, {p[1].x, p[1].y}, {p[1].x, p[2].y}};
         miDrawWideLines(d, gc, 0, 3, a);
       }},
      {"width one joins", 1, LineSolid, CapRound, JoinBevel,
       [](DrawableRecord* d, GCRecord* gc, std::vector<DDXPoint>& p) {
         miDrawWideLines(d, gc, 0, (int)p.size(), p.data());
       }},
      {"dashed", 3, LineDoubleDash, CapRound, JoinRound,
       [](DrawableRecord* d, GCRecord* gc, std::vector<DDXPoint>& p) {
         miDrawWideDashedLines(d, gc, 0, (int)p.size(), p.data());
       }},
      {"thin", 0, LineSolid, CapButt, JoinMiter,
       [](DrawableRecord* d, GCRecord* gc, std::vector<DDXPoint>& p) {
         miDrawClippedThinLine(d, gc, 0, (int)p.size(), p.data());
       }},
  };
  for (const Case& c : cases) {
    // The reference: the same drawing moved by the offset on a drawable at
    // the origin, clipped to where the offset drawable lies.
    SoftPixmap ref(64, 64, 8), pix(64, 64, 8);
    for (bool moved : {false, true}) {
      DrawableRecord* target = moved ? pix.drawable() : ref.drawable();
      PixmapRecord shifted = *pix.pixmap();  // the same pixels, seen from (kDx, kDy)
      shifted.drawable.x = kDx;
      shifted.drawable.y = kDy;
      // (The fixture clips to the pixmap by the drawable's size, so the size
      // stays the pixmap's; thin lines clip to the box from (kDx, kDy).)
      DrawableRecord* d = moved ? &shifted.drawable : target;
      SoftGC gc(target, GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle,
                {3, 5, static_cast<uint32_t>(c.lw), static_cast<uint32_t>(c.style), static_cast<uint32_t>(c.cap),
                 static_cast<uint32_t>(c.join)});
      gc.Validate(d);
      std::vector<DDXPoint> p = pts;
      if (!moved)
        for (DDXPoint& q : p) q = {static_cast<int16_t>(q.x + kDx), static_cast<int16_t>(q.y + kDy)};
      std::vector<DDXPoint> q = p;
      c.draw(d, gc, q);
    }
    EXPECT_TRUE(mitest::PixelsAre(pix, [&](int x, int y) {
      // Thin lines are clipped to the offset drawable; the fixture clips the
      // rest to the pixmap, which is the same here.
      bool inside = x >= kDx && y >= kDy;
      return inside || c.lw != 0 ? mitest::GetPixel(ref, x, y) : 0u;
    })) << c.name;
  }
}

// The operations fill the GC's drawing slots as they are.
[[maybe_unused]] constexpr GCDrawOps kSlots = [] {
  GCDrawOps ops{};
  ops.Polylines = miDrawWideLines;
  ops.Polylines = miDrawWideDashedLines;
  ops.Polylines = miThinDashedLines;
  ops.Polylines = miDrawClippedThinLine;
  ops.PolySegment = miDrawSegmentsAsLines;
  ops.PolyRectangle = miDrawRectangleOutlines;
  ops.PushPixels = miPushPixels;
  return ops;
}();

}  // namespace
