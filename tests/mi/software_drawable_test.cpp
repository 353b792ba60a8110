// The software screen is the reference other tests trust, so its image
// layouts, raster functions, fills and clipping are pinned down here.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/region/region.h"
#include "tests/mi/software_drawable_fixture.h"

using namespace mitest;

namespace {

TEST(SoftwareDrawable, ImageLayouts) {
  // A depth-1 image of width 20: rows of 4 bytes (padded to 16 bits), the
  // leftmost pixel the top bit of the first byte.
  SoftPixmap bm(20, 2, 1);
  SoftGC gc(bm);
  uint8_t bits[8] = {0xF0, 0x0F, 0x80, 0x00, 0x00, 0x01, 0x10, 0x00};
  gc->ops->PutImage(bm, gc, 1, 0, 0, 20, 2, 0, ZPixmap, reinterpret_cast<char*>(bits));
  EXPECT_TRUE(PictureIs(bm, {"####........#####...", "...............#...#"}));
  uint8_t back[8];
  std::memset(back, 0xAA, sizeof back);
  FixtureScreen()->GetImage(bm, 0, 0, 20, 2, XYBitmap, ~0u, reinterpret_cast<char*>(back));
  const uint8_t expect[8] = {0xF0, 0x0F, 0x80, 0x00, 0x00, 0x01, 0x10, 0x00};
  EXPECT_EQ(0, std::memcmp(back, expect, 8));

  // XYBitmap with a left pad paints set bits in the foreground and clear
  // ones in the background.
  SoftPixmap deep(4, 1, 24);
  SoftGC dgc(deep, GCForeground | GCBackground, {7, 3});
  uint8_t padded[2] = {0x5A, 0x00};  // pad 2: pixels 0 1 1 0
  dgc->ops->PutImage(deep, dgc, 1, 0, 0, 4, 1, 2, XYBitmap, reinterpret_cast<char*>(padded));
  EXPECT_TRUE(PictureIs(deep, {"3773"}));

  // Deep Z images: 4 bytes a pixel, most significant first; the plane mask
  // of GetImage masks each pixel.
  uint8_t z[8] = {0x00, 0x12, 0x34, 0x56, 0x00, 0xAB, 0xCD, 0xEF};
  dgc->ops->PutImage(deep, dgc, 24, 1, 0, 2, 1, 0, ZPixmap, reinterpret_cast<char*>(z));
  EXPECT_EQ(GetPixel(deep, 1, 0), 0x123456u);
  EXPECT_EQ(GetPixel(deep, 2, 0), 0xABCDEFu);
  uint8_t zb[8];
  FixtureScreen()->GetImage(deep, 1, 0, 2, 1, ZPixmap, 0x00FF00, reinterpret_cast<char*>(zb));
  const uint8_t zexpect[8] = {0, 0, 0x34, 0, 0, 0, 0xCD, 0};
  EXPECT_EQ(0, std::memcmp(zb, zexpect, 8));

  // XY images of a deep drawable: one bitmap a plane in the mask, highest
  // plane first.
  SetPixel(deep, 0, 0, 0x5);  // planes 2 and 0
  uint8_t xy3[6];
  FixtureScreen()->GetImage(deep, 0, 0, 1, 1, XYPixmap, 0x7, reinterpret_cast<char*>(xy3));
  EXPECT_EQ(xy3[0], 0x80);  // plane 2
  EXPECT_EQ(xy3[2], 0x00);  // plane 1
  EXPECT_EQ(xy3[4], 0x80);  // plane 0
}

TEST(SoftwareDrawable, EveryFunctionThroughThePlaneMask) {
  SoftPixmap pix(1, 1, 24);
  SoftGC gc(pix);
  const uint32_t src = 0x00F0F0, dst = 0x00CC33, pm = 0x0000FF;
  for (int f = 0; f < 16; ++f) {
    SetPixel(pix, 0, 0, dst);
    ASSERT_EQ(gc.Change(GCFunction | GCPlaneMask | GCForeground, {{uint32_t(f)}, {pm}, {src}}), Success);
    DDXPoint pt{0, 0};
    int w = 1;
    gc->ops->FillSpans(pix, gc, 1, &pt, &w, 1);
    uint32_t want = ((ApplyGXFunction(f, src, dst) & pm) | (dst & ~pm)) & 0xFFFFFF;
    EXPECT_EQ(GetPixel(pix, 0, 0), want) << "function " << f;
  }
}

TEST(SoftwareDrawable, FillStylesAndTheClientClip) {
  SoftPixmap pix(8, 2, 8);
  SoftPixmap stipple(2, 1, 1);
  LoadPicture(stipple, {"#."});
  SoftGC gc(pix, GCForeground | GCBackground, {5, 2});
  ASSERT_EQ(gc.Change(GCFillStyle | GCStipple, {{FillOpaqueStippled}, {.ptr = stipple.pixmap()}}), Success);
  xRectangle all{0, 0, 8, 1};
  gc->ops->PolyFillRect(pix, gc, 1, &all);
  EXPECT_TRUE(PictureIs(pix, {"52525252", "........"}));

  // A region clip placed at the clip origin limits spans and rectangles.
  FillAll(pix, 0);
  Region* clip = static_cast<Region*>(Xalloc(sizeof(Region)));
  clip->extents = {0, 0, 3, 1};
  clip->data = nullptr;
  gc->clipOrg = {2, 1};
  gc->funcs->ChangeClip(gc, CT_REGION, clip, 0);
  ASSERT_EQ(gc.Change(GCFillStyle, {{FillSolid}}), Success);
  xRectangle both{0, 0, 8, 2};
  gc->ops->PolyFillRect(pix, gc, 1, &both);
  EXPECT_TRUE(PictureIs(pix, {"........", "..555..."}));
}

TEST(SoftwareDrawable, PushPixelsGoesThroughFillSpans) {
  SoftPixmap bm(16, 1, 1);
  LoadPicture(bm, {"####........####"});
  SoftPixmap pix(40, 8, 1);
  SoftGC gc(pix, GCForeground, {1});
  ClearCalls();
  gc->ops->PushPixels(gc, bm, pix, 16, 1, 10, 5);
  EXPECT_EQ(RecordedSpans(), (std::vector<Span>{{10, 5, 4}, {22, 5, 4}}));
  ASSERT_EQ(CallsOf(Op::FillSpans).size(), 1u);
  EXPECT_EQ(CallsOf(Op::FillSpans)[0].fg, 1u);
  EXPECT_EQ(GetPixel(pix, 25, 5), 1u);
  EXPECT_EQ(GetPixel(pix, 26, 5), 0u);
}

TEST(SoftwareDrawable, OverlappingCopyReadsTheOldPixels) {
  SoftPixmap pix(6, 1, 1);
  LoadPicture(pix, {"##.#.."});
  SoftGC gc(pix);
  gc->ops->CopyArea(pix, pix, gc, 0, 0, 4, 1, 2, 0);
  EXPECT_TRUE(PictureIs(pix, {"####.#"}));
  ASSERT_EQ(gc.Change(GCFunction, {{GXxor}}), Success);
  gc->ops->CopyArea(pix, pix, gc, 0, 0, 2, 1, 4, 0);
  EXPECT_TRUE(PictureIs(pix, {"#####."}));
}

TEST(SoftwareDrawable, ReduceKeepsSetPixels) {
  SoftPixmap bm(5, 3, 1);
  LoadPicture(bm, {".....", "...#.", "....#"});
  ReducePixmap(bm, 2);
  EXPECT_TRUE(PictureIs(bm, {"..##.", "..##.", "....#"}));
}

}  // namespace
