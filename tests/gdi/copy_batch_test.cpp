// The copy batch: copies recorded while the handlers allow it are drawn
// later with the pixels the copies would have given one by one.
#include <gtest/gtest.h>

#include <vector>

#include "core/os/settings.h"
#include "core/protocol/drawing.h"
#include "core/protocol/window.h"
#include "gdi/copy_batch.h"
#include "gdi/draw_ops.h"
#include "platform/win32/gdi.h"
#include "reference_fixture.h"
#include "screen_fixture.h"

// Declared by hand instead of through a header: if the parameters of the definitions change, these
// must follow, or the test no longer links.
bool CreateScreenRootWindow(ScreenRecord* screen);
void MapRootWindow(WindowRecord* root);

using namespace gditest;

namespace {

// The copies below are written as bare lists, so the order of the members matters: source corner,
// size, then destination corner.
struct Copy {
  int sx, sy, w, h, dx, dy;
};

// The copies done one after the other on an image of w x h pixels: src
// (null: the image itself) read whole before each copy is written.
void Sequential(std::vector<uint32_t>& dst, const std::vector<uint32_t>* src, int w, int h,
                const std::vector<Copy>& copies) {
  for (const Copy& c : copies) {
    std::vector<uint32_t> from = src ? *src : dst;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        int sx = c.sx + x, sy = c.sy + y, dx = c.dx + x, dy = c.dy + y;
        // A pixel whose source or destination lies outside the image is skipped and keeps its old
        // value.
        if (sx < 0 || sy < 0 || sx >= w || sy >= h || dx < 0 || dy < 0 || dx >= w || dy >= h) continue;
        dst[dy * w + dx] = from[sy * w + sx];
      }
  }
}

// The values depend only on position, depth and seed, so the expected image can be computed
// without reading the screen.
std::vector<uint32_t> Noise(int w, int h, int depth, uint32_t seed) {
  std::vector<uint32_t> v;
  for (int i = 0; i < w * h; ++i) v.push_back(drawref::Noise(i % w, i / w, depth, seed));
  return v;
}

class CopyBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenScreen();
    sysAllocCopyBatch(kCopyBatchCapacity);
  }
  void TearDown() override {
    CopyBatchRequest = false;
    // Freeing draws whatever is still pending, so it must come while the screen is open. The
    // request flag is cleared first in case a test ended early.
    sysFreeCopyBatch();
    CloseScreen();
  }
  // CopyArea through the GC with the handlers' permission to batch.
  void Batched(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, const Copy& c) {
    if (gc->serialNumber != dst->serialNumber) ValidateGCIfNeeded(dst, gc);
    // The flag is global and raised for this one call only, so that drawing done by the test's
    // other helpers is never recorded.
    CopyBatchRequest = true;
    Region* r = gc->ops->CopyArea(src, dst, gc, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
    CopyBatchRequest = false;
    // The exposure region, if there is one, belongs to the caller.
    if (r) miFreeRegion(r);
  }
};

TEST_F(CopyBatch, AnotherSourceIsDrawnOncePerPixelFromTheLastCopy) {
  const int W = 40, H = 30;
  for (uint32_t pm : {~0u, 0x00FF0Fu}) {
    PixmapRecord* a = NewPixmap(W, H, 24);
    PixmapRecord* b = NewPixmap(W, H, 24);
    std::vector<uint32_t> src = Noise(W, H, 24, 1), before = Noise(W, H, 24, 2);
    SetPixels(&a->drawable, src);
    SetPixels(&b->drawable, before);
    GCRecord* gc = NewGC(&b->drawable, GCPlaneMask | GCGraphicsExposures, {pm, 0});
    // The copies overlap on purpose. Pixel (8, 9) is hit by the first, second and last, and must
    // end as source pixel (7, 8) from the last. The fourth reaches beyond the edges, where only 10
    // x 5 pixels can be drawn.
    const std::vector<Copy> copies = {
        {0, 0, 20, 20, 5, 5}, {10, 3, 25, 12, 8, 9}, {2, 20, 30, 10, 0, 18}, {0, 0, 40, 30, 30, 25}, {5, 5, 6, 6, 6, 6}};
    for (const Copy& c : copies) Batched(&a->drawable, &b->drawable, gc, c);
    EXPECT_TRUE(CopyAreaBatchActive());
    EXPECT_EQ(Pixels(&b->drawable), before) << "nothing drawn until the flush";
    sysFlushCopyBatch();
    EXPECT_FALSE(CopyAreaBatchActive());
    std::vector<uint32_t> all = before;
    Sequential(all, &src, W, H, copies);
    std::vector<uint32_t> want(all.size());
    // Applying the mask once at the end equals applying it to each copy, because the bits outside
    // it never change. The 0xFFFFFF trims the inverted mask to the 24 bits of a pixel.
    for (size_t i = 0; i < all.size(); ++i) want[i] = (all[i] & pm) | (before[i] & ~pm & 0xFFFFFF);
    EXPECT_EQ(Pixels(&b->drawable), want) << "plane mask " << std::hex << pm;
    EXPECT_EQ(CopyBatchIDs[0] | CopyBatchIDs[1] | CopyBatchIDs[2], 0u);
    FreeGC(gc);
    DestroyPixmap(a);
    DestroyPixmap(b);
  }
}

TEST_F(CopyBatch, BitmapsTakeTheForegroundAndBackground) {
  const int W = 24, H = 10;
  PixmapRecord* bits = NewPixmap(W, H, 1);
  PixmapRecord* b = NewPixmap(W, H, 24);
  std::vector<uint32_t> mono = Noise(W, H, 1, 3);
  SetPixels(&bits->drawable, mono);
  SetPixels(&b->drawable, std::vector<uint32_t>(W * H, 0x123456));
  GCRecord* gc = NewGC(&b->drawable, GCForeground | GCBackground | GCGraphicsExposures, {0xFF0000, 0x00FF00, 0});
  ValidateGCIfNeeded(&b->drawable, gc);
  // CopyPlane has its own path into the batch, so the flag is raised here by hand around the call.
  CopyBatchRequest = true;
  Region* r = gc->ops->CopyPlane(&bits->drawable, &b->drawable, gc, 0, 0, W, H, 0, 0, 1);
  CopyBatchRequest = false;
  if (r) miFreeRegion(r);
  EXPECT_TRUE(CopyAreaBatchActive());
  sysFlushCopyBatch();
  std::vector<uint32_t> got = Pixels(&b->drawable);
  // Set bits take the foreground and clear bits the background, so nothing of the initial 0x123456
  // may remain. The assert stops at the first wrong pixel.
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(got[i], mono[i] ? 0xFF0000u : 0x00FF00u) << i;
  FreeGC(gc);
  DestroyPixmap(bits);
  DestroyPixmap(b);
}

TEST_F(CopyBatch, TheFourHundredthBoxFlushesAndFreeingDrawsWhatIsLeft) {
  const int W = 40, H = 30;
  PixmapRecord* a = NewPixmap(W, H, 24);
  PixmapRecord* b = NewPixmap(W, H, 24);
  std::vector<uint32_t> src = Noise(W, H, 24, 4), before(W * H, 0);
  SetPixels(&a->drawable, src);
  SetPixels(&b->drawable, before);
  GCRecord* gc = NewGC(&b->drawable, GCGraphicsExposures, {0});
  std::vector<Copy> copies;
  // Copy i moves the single pixel (i % 40, i / 40) onto the same place, which gives one box per
  // copy. The first 400 fill rows 0 to 9, and the last one is pixel (0, 10).
  for (int i = 0; i < 401; ++i) copies.push_back(Copy{i % 40, (i / 40) % 30, 1, 1, i % 40, (i / 40) % 30});
  for (int i = 0; i < 400; ++i) Batched(&a->drawable, &b->drawable, gc, copies[i]);
  EXPECT_FALSE(CopyAreaBatchActive()) << "full: drawn";
  Batched(&a->drawable, &b->drawable, gc, copies[400]);
  EXPECT_EQ(gSysCopyBatch.count, 1);
  // Draws the one pending copy and turns batching off. TearDown calls it again, so a second call
  // must do no harm.
  sysFreeCopyBatch();
  EXPECT_FALSE(CopyBatchingOn);
  std::vector<uint32_t> want = before;
  Sequential(want, &src, W, H, copies);
  EXPECT_EQ(Pixels(&b->drawable), want);
  FreeGC(gc);
  DestroyPixmap(a);
  DestroyPixmap(b);
}

TEST_F(CopyBatch, WhoMayBatch) {
  PixmapRecord* deep = NewPixmap(8, 8, 24);
  PixmapRecord* deep2 = NewPixmap(8, 8, 24);
  PixmapRecord* bits = NewPixmap(8, 8, 1);
  // The root window is created under this display mode, so it is set first and put back to 0 at
  // the end.
  gCoreSettings.displayMode = 1;
  ASSERT_TRUE(CreateScreenRootWindow(Screen()));
  WindowRecord* root = WindowTable[0];
  MapRootWindow(root);
  DrawableRecord* win = &root->drawable;
  GCRecord* gc = NewGC(win, GCGraphicsExposures, {0});
  EXPECT_TRUE(sysCanBatchCopy(&bits->drawable, win, gc)) << "a bitmap onto a window";
  EXPECT_FALSE(sysCanBatchCopy(&deep->drawable, win, gc)) << "only bitmaps onto deeper drawables";
  EXPECT_FALSE(sysCanBatchCopy(&deep->drawable, &deep2->drawable, gc)) << "two pixmaps";
  EXPECT_FALSE(sysCanBatchCopy(win, win, gc)) << "two windows";
  // From here one GC attribute is changed at a time, and each is put back before the next check,
  // so a refusal has a single cause.
  Change(gc, GCFunction, {GXxor});
  EXPECT_FALSE(sysCanBatchCopy(&bits->drawable, win, gc)) << "only Copy keeps the flush order";
  Change(gc, GCFunction | GCGraphicsExposures, {GXcopy, 1});
  EXPECT_FALSE(sysCanBatchCopy(&bits->drawable, win, gc)) << "exposures are never batched";
  Change(gc, GCGraphicsExposures, {0});
  // A pending batch goes on only with the same drawables and GC, unchanged.
  ValidateGCIfNeeded(win, gc);
  Box box{0, 0, 4, 4};
  Region r;
  miInitRegion(&r, &box, 1);
  // Records one 4 x 4 box directly, which leaves a batch pending for the checks that follow.
  sysBatchCopy(&bits->drawable, win, gc, &r, 0, 0, 4, 4, 0, 0);
  EXPECT_TRUE(sysCanBatchCopy(&bits->drawable, win, gc));
  EXPECT_TRUE(CopyBatchSerialsMatch(&bits->drawable, win, gc));
  // Any change gives the GC a new serial number, so it no longer matches the one noted when the
  // batch began.
  Change(gc, GCForeground, {5});
  EXPECT_FALSE(sysCanBatchCopy(&bits->drawable, win, gc)) << "the GC changed";
  // The batch still refers to the bitmap and the GC, so it is drawn before they are freed.
  sysFlushCopyBatch();
  miReleaseRegionData(&r);
  FreeGC(gc);
  for (PixmapRecord* p : {deep, deep2, bits}) DestroyPixmap(p);
  CloseScreen();
  gCoreSettings.displayMode = 0;
}

// A window copied onto itself: chains of upward steps merge into one copy,
// other runs are drawn in order; either way the pixels are those of the
// copies done one by one.
TEST_F(CopyBatch, ScrollsOfOneWindowGiveTheSequentialPixels) {
  // The fixture has already opened a screen in the default mode. It is closed so that the mode and
  // the size take effect when the screen is opened again.
  CloseScreen();
  gCoreSettings.displayMode = 1;
  ScreenSettings set;
  set.width = 64;
  set.height = 120;
  ScreenRecord* s = OpenScreen(set);
  sysAllocCopyBatch(kCopyBatchCapacity);
  ASSERT_TRUE(CreateScreenRootWindow(s));
  WindowRecord* root = WindowTable[0];
  MapRootWindow(root);
  DrawableRecord* win = &root->drawable;
  const int W = 64, H = 120;
  struct Run {
    const char* name;
    std::vector<Copy> copies;
    std::vector<xRectangle> clip;
  };
  std::vector<Copy> strips, overlapping, tall, down;
  // Each strip lands where the one before it was read: copy 1 writes rows 10 to 19, the source of
  // copy 0. In order this amounts to moving rows 10 to 109 up by 10 in one go.
  for (int i = 0; i < 10; ++i) strips.push_back(Copy{4, 10 + 10 * i, 50, 10, 4, 10 * i});
  // Strips of 14 rows are shorter than two steps of 8: copy 0 writes rows 0 to 13 and copy 1 reads
  // rows 16 to 29, so no copy reads rows already moved.
  for (int i = 0; i < 6; ++i) overlapping.push_back(Copy{0, 8 + 8 * i, 64, 14, 0, 8 * i});
  // Here copies do read moved rows. Copy 0 writes rows 0 to 29 and copy 1 reads from row 20, so
  // rows 10 to 19 end with what was in rows 30 to 39. One big move by 10 would give rows 20 to 29
  // instead.
  for (int i = 0; i < 5; ++i) tall.push_back(Copy{0, 10 + 10 * i, 64, 30, 0, 10 * i});
  // Going down, the order runs from the bottom up. The last copy would read rows -10 to -1, above
  // the window, so rows 0 to 9 stay as they are.
  for (int i = 0; i < 8; ++i) down.push_back(Copy{3, 60 - 10 * i, 30, 10, 3, 70 - 10 * i});
  const Run runs[] = {
      {"strips scrolled up", strips, {}},
      {"overlapping strips", overlapping, {}},
      {"strips taller than two steps", tall, {}},
      {"steps of different lengths", {{1, 50, 60, 30, 1, 20}, {1, 60, 60, 30, 1, 50}}, {}},
      {"strips scrolled down", down, {}},
      {"a two-box clip moved down and right", {{0, 0, 50, 100, 9, 12}, {0, 10, 40, 40, 3, 1}},
       {{0, 0, 64, 40}, {0, 60, 64, 60}}},
  };
  for (const Run& run : runs) {
    std::vector<uint32_t> start = Noise(W, H, 24, 9);
    GCRecord* fill = NewGC(win, GCSubwindowMode, {IncludeInferiors});
    PutImage(win, fill, 24, 0, 0, W, H, 0, ZPixmap, [&] {
      uint64_t row = ZRowBytes(W, 24);
      // The row length comes from the server's format and may include padding, so the bytes per
      // pixel are derived from it. The loop below stores the most significant byte first.
      int bytes = static_cast<int>(row / W);
      std::vector<uint8_t> img(row * H, 0);
      for (int i = 0; i < W * H; ++i)
        for (int k = 0; k < bytes; ++k)
          img[(i / W) * row + (i % W) * bytes + k] = static_cast<uint8_t>(start[i] >> (8 * (bytes - 1 - k)));
      return img;
    }());
    FreeGC(fill);
    GCRecord* gc = NewGC(win, GCSubwindowMode | GCGraphicsExposures, {IncludeInferiors, 0});
    if (!run.clip.empty()) {
      ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, static_cast<int>(run.clip.size()), run.clip.data(), 0), Success);
    }
    for (const Copy& c : run.copies) Batched(win, win, gc, c);
    EXPECT_TRUE(CopyAreaBatchActive()) << run.name;
    sysFlushCopyBatch();
    std::vector<uint32_t> want = start;
    if (run.clip.empty()) {
      Sequential(want, nullptr, W, H, run.copies);
    } else {
      for (const Copy& c : run.copies) {
        // The clip limits what each copy writes, and the next copy reads the result. So every copy
        // is computed in full on the side, and only the pixels inside a clip box are taken over
        // before the next one.
        std::vector<uint32_t> moved = want;
        Sequential(moved, nullptr, W, H, {c});
        for (int i = 0; i < W * H; ++i) {
          int x = i % W, y = i / W;
          bool in = false;
          for (const xRectangle& r : run.clip) in |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
          if (in) want[i] = moved[i];
        }
      }
    }
    int wrong = 0;
    // The result is read from the desktop, not through the server's drawing code. The root window
    // starts at its origin, so the coordinates are the same.
    for (int i = 0; i < W * H; ++i) wrong += xtplat::DesktopColorAt(i % W, i / W) != want[i];
    EXPECT_EQ(wrong, 0) << run.name;
    FreeGC(gc);
  }
  CloseScreen();
  gCoreSettings.displayMode = 0;
  // TearDown frees the batch and closes a screen, so one in the default mode is opened again for
  // it.
  OpenScreen();
}

}  // namespace
