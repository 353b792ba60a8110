// The device side of windows and cursors in the test process: gravity, the
// pixels that moves and resizes keep and expose (windows shown through a
// host DC state over a memory bitmap), painting of backgrounds, cursor
// masks and limits, and a window the screen refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/os/client.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/cursor.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "gdi/cursor_device.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/windows_device.h"
#include "mi/backing_store.h"
#include "core/region/region_internal.h"
#include "mi/valtree.h"
#include "screen_fixture.h"

bool CreateScreenRootWindow(ScreenRecord* screen);
void MapRootWindow(WindowRecord* root);

namespace {

using namespace gditest;

// ---- gravity ----

TEST(WindowDevice, ApplyGravityTable) {
  // New position (100, 50), old (90, 40), the size grows by (21, -7): halves
  // truncate toward zero.
  struct Case {
    int gravity, x, y;
  } cases[] = {
      {0, 100, 50},  {1, 100, 50},  {2, 110, 50}, {3, 121, 50}, {4, 100, 47},  {5, 110, 47},
      {6, 121, 47},  {7, 100, 43},  {8, 110, 43}, {9, 121, 43}, {10, 90, 40},  {11, 100, 50},
      {-1, 100, 50},
  };
  for (const Case& c : cases) {
    int x = -1, y = -1;
    ApplyGravity(100, 50, 90, 40, 21, -7, c.gravity, &x, &y);
    EXPECT_EQ(x, c.x) << "gravity " << c.gravity;
    EXPECT_EQ(y, c.y) << "gravity " << c.gravity;
  }
}

// ---- windows over a host DC state of a memory bitmap ----

constexpr int kW = 160, kH = 120;

// The trees CheckMovingTrees moves.
enum TreeLayout { Scattered, Bordered, Shaped, Backed, Deep, Gravities, FarOut };
constexpr uint32_t kRootPixel = 0x00102030, kBack = 0x000000C0, kMark = 0x0000E000, kMark2 = 0x00E00000;

class HostedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSettings set;
    set.width = kW;
    set.height = kH;
    savedBackingStore_ = gCoreSettings.backingStore;
    if (backingStore_) gCoreSettings.backingStore = backingStore_;
    screen_ = OpenScreen(set);
    ASSERT_NE(screen_, nullptr);
    // A zeroed record stands for the host window: the device reads nothing
    // of it that matters here, and the DC state is found by it.
    host_ = reinterpret_cast<HostWindowRecord*>(hostStorage_);
    HDC hdc = CreateCompatibleDC(nullptr);
    bitmap_ = CreateCompatibleBitmap(gSysDevice.displayDC->hdc, kW, kH);
    SelectObject(hdc, bitmap_);
    dc_ = sysCreateHostDCState(host_, hdc);
    ASSERT_TRUE(CreateScreenRootWindow(screen_));
    root_ = WindowTable[0];
    sysSetWindowHost(root_, host_);
    MapRootWindow(root_);
    sysSetWindowHost(root_, host_);
    uint32_t v = kRootPixel;
    ASSERT_EQ(ChangeWindowAttributesCore(root_, CWBackPixel, &v, ServerClient), Success);
    Clear(root_);
  }

  void TearDown() override {
    CloseScreen();
    gCoreSettings.backingStore = savedBackingStore_;
    HDC hdc = dc_->hdc;
    sysFreeDCState(dc_);
    DeleteDC(hdc);
    DeleteObject(bitmap_);
  }

  // Paints the window's background over its whole clip.
  void Clear(WindowRecord* w) {
    Region r;
    miInitRegion(&r, nullptr, 0);
    miCopyRegionContents(&r, &w->clipList);
    screen_->PaintWindowBackground(w, &r, 0);
    miReleaseRegionData(&r);
  }

  WindowRecord* Make(WindowRecord* parent, int x, int y, int w, int h, int bw, uint32_t mask = 0,
                     std::vector<uint32_t> values = {}) {
    uint32_t id = FakeClientID(0);
    int error = 0;
    WindowRecord* win = CreateWindowCore(id, parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                         static_cast<unsigned>(bw), InputOutput, mask, values.data(), 0, ServerClient,
                                         0, &error);
    EXPECT_EQ(error, Success);
    if (win) {
      EXPECT_TRUE(AddResource(id, RT_WINDOW, win));
    }
    return win;
  }

  void Map(WindowRecord* w) { ASSERT_EQ(MapWindowCore(w, ServerClient), Success); }

  void Configure(WindowRecord* w, uint32_t mask, std::vector<uint32_t> values) {
    ASSERT_EQ(ConfigureWindow(w, mask, values.data(), ServerClient), Success);
  }

  void Fill(WindowRecord* w, uint32_t pixel, int x, int y, int width, int height) {
    GCRecord* gc = NewGC(&w->drawable, GCForeground, {pixel});
    FillRect(&w->drawable, gc, x, y, width, height);
    FreeGC(gc);
  }

  // The root's pixel at a screen position.
  uint32_t At(int x, int y) { return PixelAt(&root_->drawable, x, y); }

  void CheckMovingTrees(const std::vector<TreeLayout>& layouts);

  unsigned backingStore_ = 0;  // the BackingStore setting the screen starts with (0: as it is)
  unsigned savedBackingStore_ = 0;
  ScreenRecord* screen_ = nullptr;
  WindowRecord* root_ = nullptr;
  alignas(16) unsigned char hostStorage_[1024] = {};
  HostWindowRecord* host_ = nullptr;
  DCState* dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
};

TEST_F(HostedWindows, MappedWindowShowsItsBackgroundAndUnmappingShowsWhatIsBelow) {
  WindowRecord* low = Make(root_, 10, 10, 40, 30, 0, CWBackPixel, {kBack});
  WindowRecord* high = Make(root_, 30, 20, 40, 30, 2, CWBackPixel | CWBorderPixel, {kMark, kMark2});
  Map(low);
  Map(high);
  EXPECT_EQ(At(15, 15), kBack);
  EXPECT_EQ(At(40, 30), kMark);
  EXPECT_EQ(At(30, 25), kMark2) << "the border";
  EXPECT_EQ(At(5, 5), kRootPixel);
  ASSERT_EQ(UnmapWindowCore(high, false), Success);
  EXPECT_EQ(At(40, 30), kBack);
  EXPECT_EQ(At(60, 30), kRootPixel);
  EXPECT_EQ(At(30, 25), kBack);
}

TEST_F(HostedWindows, ParentRelativeBackgroundShowsTheAncestorsTileAlignedToIt) {
  // A 4 x 4 tile: one marked pixel at its origin.
  PixmapRecord* tile = NewPixmap(4, 4, screen_->rootDepth);
  std::vector<uint32_t> px(16, kBack);
  px[0] = kMark;
  SetPixels(&tile->drawable, px);
  tile->drawable.id = FakeClientID(0);
  ASSERT_TRUE(AddResource(tile->drawable.id, RT_PIXMAP, tile));
  WindowRecord* parent = Make(root_, 10, 10, 60, 50, 0, CWBackPixmap, {tile->drawable.id});
  ASSERT_EQ(BackgroundKind(parent), BackgroundPixmap);
  WindowRecord* child = Make(parent, 5, 7, 20, 20, 0, CWBackPixmap, {1 /* ParentRelative */});
  Map(parent);
  Map(child);
  // The child's pixels follow the parent's tile, not the child's origin.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      int px0 = 5 + x, py0 = 7 + y;  // parent coordinates
      uint32_t want = (px0 % 4 == 0 && py0 % 4 == 0) ? kMark : kBack;
      ASSERT_EQ(At(15 + x, 17 + y), want) << x << "," << y;
    }
}

// The bit gravity keeps the window's contents where the protocol says and
// exposes the rest, which its background then fills.
TEST_F(HostedWindows, ResizeKeepsContentsByBitGravity) {
  struct Case {
    const char* name;
    int gravity;
    int x, y, w, h;  // the new geometry, from (20, 20) 40 x 30
  } cases[] = {
      {"Forget grow", 0, 10, 10, 60, 50},      {"NorthWest grow", 1, 10, 10, 60, 50},
      {"North grow", 2, 10, 10, 60, 50},       {"NorthEast grow", 3, 10, 10, 60, 50},
      {"West grow", 4, 10, 10, 60, 50},        {"Center grow", 5, 10, 10, 60, 50},
      {"East grow", 6, 10, 10, 60, 50},        {"SouthWest grow", 7, 10, 10, 60, 50},
      {"South grow", 8, 10, 10, 60, 50},       {"SouthEast grow", 9, 10, 10, 60, 50},
      {"Static grow", 10, 10, 10, 60, 50},     {"NorthWest shrink", 1, 20, 20, 20, 16},
      {"SouthEast shrink", 9, 20, 20, 20, 16}, {"Static shrink moved", 10, 30, 25, 24, 20},
      {"Center shrink moved", 5, 50, 40, 30, 21},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WindowRecord* w = Make(root_, 20, 20, 40, 30, 0, CWBackPixel | CWBitGravity,
                           {kBack, static_cast<uint32_t>(k.gravity)});
    Map(w);
    Fill(w, kMark, 0, 0, 4, 4);
    Fill(w, kMark2, 36, 26, 4, 4);
    Configure(w, CWX | CWY | CWWidth | CWHeight,
              {static_cast<uint32_t>(k.x), static_cast<uint32_t>(k.y), static_cast<uint32_t>(k.w),
               static_cast<uint32_t>(k.h)});
    int gx, gy;
    ApplyGravity(k.x, k.y, 20, 20, k.w - 40, k.h - 30, k.gravity, &gx, &gy);
    int sx = gx - 20, sy = gy - 20;  // how far the kept contents move on the screen
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        bool inside = x >= k.x && x < k.x + k.w && y >= k.y && y < k.y + k.h;
        uint32_t want = inside ? kBack : kRootPixel;
        if (inside && k.gravity != 0) {
          // The old pixel this one came from, when it was inside the old window.
          int ox = x - sx - 20, oy = y - sy - 20;
          if (ox >= 0 && ox < 4 && oy >= 0 && oy < 4) want = kMark;
          if (ox >= 36 && ox < 40 && oy >= 26 && oy < 30) want = kMark2;
        }
        ASSERT_EQ(At(x, y), want) << "at " << x << "," << y;
      }
    FreeResourceID(w->drawable.id, RT_NONE);
    Clear(root_);
  }
}

TEST_F(HostedWindows, ResizeMovesChildrenByWindowGravity) {
  // Children at (4, 4) of a 40 x 30 parent at (20, 20), which becomes 60 x 50
  // at (10, 10): (dw, dh) = (20, 20), the parent moved by (-10, -10).
  struct Case {
    int gravity, ox, oy;  // the child's new origin in the parent
    bool mapped;
  } cases[] = {
      {0, 4, 4, false}, {1, 4, 4, true},   {2, 14, 4, true},  {3, 24, 4, true},
      {4, 4, 14, true}, {5, 14, 14, true}, {6, 24, 14, true}, {7, 4, 24, true},
      {8, 14, 24, true}, {9, 24, 24, true}, {10, 14, 14, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.gravity);
    WindowRecord* p = Make(root_, 20, 20, 40, 30, 0, CWBackPixel, {kBack});
    WindowRecord* c = Make(p, 4, 4, 8, 6, 0, CWBackPixel | CWWinGravity, {kMark, static_cast<uint32_t>(k.gravity)});
    Map(c);
    Map(p);
    Fill(c, kMark2, 0, 0, 2, 2);
    Configure(p, CWX | CWY | CWWidth | CWHeight, {10, 10, 60, 50});
    EXPECT_EQ(IsMapped(c), k.mapped);
    if (k.mapped) {
      EXPECT_EQ(c->origin.x, k.ox);
      EXPECT_EQ(c->origin.y, k.oy);
      EXPECT_EQ(c->drawable.x, 10 + k.ox);
      // The child's contents went with it.
      EXPECT_EQ(At(10 + k.ox, 10 + k.oy), kMark2);
      EXPECT_EQ(At(10 + k.ox + 7, 10 + k.oy + 5), kMark);
    }
    FreeResourceID(p->drawable.id, RT_NONE);
    Clear(root_);
  }
}

TEST_F(HostedWindows, MoveCopiesContentsAndExposesWhatItUncovers) {
  WindowRecord* w = Make(root_, 10, 10, 30, 20, 1, CWBackPixel | CWBorderPixel, {kBack, kMark2});
  Map(w);
  Fill(w, kMark, 10, 5, 3, 3);
  Configure(w, CWX | CWY, {50, 40});
  EXPECT_EQ(At(51 + 10, 41 + 5), kMark) << "drawn contents moved with the window";
  EXPECT_EQ(At(50, 40), kMark2) << "its border";
  EXPECT_EQ(At(11 + 10, 11 + 5), kRootPixel) << "the old place shows the root";
  EXPECT_EQ(At(10, 10), kRootPixel);
  // A window far off the 16-bit range stays at the edge, not wrapped.
  Configure(w, CWX, {32767});
  EXPECT_EQ(w->drawable.x, 32767);
}

// ---- the window private ----

TEST_F(HostedWindows, BackgroundsAndBordersPaintableAsTheirKindsAllow) {
  WindowRecord* w = Make(root_, 0, 0, 10, 10, 1, CWBackPixel, {kBack});
  SysWindowPrivate* p = sysWindowPrivate(w);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sysGetWindowHost(w), host_) << "inherited from the parent";
  EXPECT_EQ(p->backgroundPaintable, 1);
  EXPECT_EQ(p->borderPaintable, 1);
  uint32_t none = 0;
  ASSERT_EQ(ChangeWindowAttributesCore(w, CWBackPixmap, &none, ServerClient), Success);
  EXPECT_EQ(p->backgroundPaintable, 0);
  uint32_t parentRelative = 1;
  ASSERT_EQ(ChangeWindowAttributesCore(w, CWBackPixmap, &parentRelative, ServerClient), Success);
  EXPECT_EQ(p->backgroundPaintable, 0);
  // A new window counts as covered unless the server options say it starts
  // uncovered.
  unsigned saved = gCoreSettings.serverOptions;
  gCoreSettings.serverOptions = 0x10;
  WindowRecord* covered = Make(root_, 0, 0, 10, 10, 0);
  EXPECT_EQ(GetHostObscuredFlags(covered) & kHostCovered, kHostCovered);
  gCoreSettings.serverOptions = 0x18;
  WindowRecord* uncovered = Make(root_, 0, 0, 10, 10, 0);
  EXPECT_EQ(GetHostObscuredFlags(uncovered) & kHostCovered, 0u);
  gCoreSettings.serverOptions = saved;
}

// ---- a window the screen refuses ----

int gDeviceDestroys = 0;
bool Refuse(WindowRecord*) { return false; }
bool CountDestroy(WindowRecord*) {
  ++gDeviceDestroys;
  return true;
}

TEST_F(HostedWindows, RefusedWindowIsTakenApartWithoutTheDevicesDestroy) {
  auto create = screen_->CreateWindow;
  auto destroy = screen_->DestroyWindow;
  screen_->DestroyWindow = CountDestroy;
  gDeviceDestroys = 0;
  screen_->CreateWindow = Refuse;
  int error = 0;
  WindowRecord* w = CreateWindowCore(FakeClientID(0), root_, 0, 0, 10, 10, 0, InputOutput, 0, nullptr, 0,
                                     ServerClient, 0, &error);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(error, BadAlloc);
  EXPECT_EQ(gDeviceDestroys, 0);
  screen_->CreateWindow = create;
  WindowRecord* ok = Make(root_, 0, 0, 10, 10, 0);
  ASSERT_NE(ok, nullptr);
  FreeResourceID(ok->drawable.id, RT_NONE);
  EXPECT_EQ(gDeviceDestroys, 1);
  screen_->DestroyWindow = destroy;
}

// A background box is painted with the DC's clip taken off and put back,
// or, when the DC has none (nothing drew through a clipped GC since), as it
// is. Either way the boxes show the backgrounds and a GC that draws after
// them is clipped as before: over a GC having drawn with a clip that leaves
// the boxes out (into the parent, or a sibling) or none, and children
// mapped again one at a time or together.
TEST_F(HostedWindows, BackgroundBoxesLeaveTheDrawingClipAsItWas) {
  constexpr uint32_t kA = 0x00404040, kB = 0x00505050;
  for (int drawFirst = 0; drawFirst < 3; ++drawFirst)
    for (int together = 0; together < 2; ++together) {
      SCOPED_TRACE(testing::Message() << "drawing first " << drawFirst << (together ? ", together" : ", one by one"));
      WindowRecord* parent = Make(root_, 10, 10, 60, 40, 0, CWBackPixel, {kBack});
      WindowRecord* sibling = Make(root_, 80, 10, 20, 20, 0, CWBackPixel, {kBack});
      Map(parent);
      Map(sibling);
      WindowRecord* cover = Make(parent, 0, 0, 10, 10, 0, CWBackPixel, {kMark2});
      WindowRecord* a = Make(parent, 20, 5, 8, 8, 0, CWBackPixel, {kA});
      WindowRecord* b = Make(parent, 40, 20, 8, 8, 0, CWBackPixel, {kB});
      Map(cover);
      Map(a);
      Map(b);
      // A GC draws with the clip of the parent (or of the sibling, beside
      // it), which leaves the children out; then they are unmapped, and the
      // DC keeps that clip.
      DrawableRecord* target = drawFirst == 2 ? &sibling->drawable : &parent->drawable;
      GCRecord* gc = NewGC(target, GCForeground, {kMark});
      if (drawFirst) FillRect(target, gc, 0, 0, 60, 40);
      ASSERT_EQ(UnmapWindowCore(a, false), Success);
      ASSERT_EQ(UnmapWindowCore(b, false), Success);
      EXPECT_EQ(At(34, 19), kBack);
      if (together) {
        ASSERT_EQ(MapSubwindowsCore(parent, ServerClient), Success);
      } else {
        Map(a);
        Map(b);
      }
      EXPECT_EQ(At(34, 19), kA);
      EXPECT_EQ(At(54, 34), kB);
      EXPECT_EQ(At(12, 12), kMark2);
      // The GC again: the children and the cover are left out.
      FillRect(target, gc, 0, 0, 60, 40);
      EXPECT_EQ(At(34, 19), kA);
      EXPECT_EQ(At(54, 34), kB);
      EXPECT_EQ(At(12, 12), kMark2);
      EXPECT_EQ(At(65, 45), drawFirst == 2 ? kBack : kMark);
      EXPECT_EQ(At(90, 20), drawFirst == 2 ? kMark : kBack);
      FreeGC(gc);
      FreeResourceID(parent->drawable.id, RT_NONE);
      FreeResourceID(sibling->drawable.id, RT_NONE);
    }
}

// A child of a parent that is one box gets its box, cut to the parent's,
// as its region without the general intersection: the regions must be what
// the intersection gives, over children inside, across each edge, outside,
// touching and far off, with and without borders, and then moved.
TEST_F(HostedWindows, RegionsOfChildrenOfOneBoxParentsAreTheIntersection) {
  struct Case {
    int x, y, w, h, bw;
  };
  constexpr Case kCases[] = {
      {5, 5, 10, 10, 0},  {0, 0, 60, 40, 0},     {-5, 3, 12, 8, 0},     {3, -6, 8, 12, 2},  {50, 30, 20, 20, 0},
      {55, 35, 10, 10, 3}, {60, 10, 5, 5, 0},    {10, 40, 5, 5, 0},     {-20, -20, 10, 10, 0}, {-12, 5, 10, 5, 2},
      {70, 50, 8, 8, 0},  {-30000, -30000, 65535, 65535, 0}, {30000, 30000, 9000, 9000, 0}, {20, 15, 1, 1, 9},
  };
  WindowRecord* parent = Make(root_, 10, 10, 60, 40, 0);
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(parent->winSize.data, nullptr) << "the parent must be one box";
  // The general way: the box cut to the parent's extents (an empty one at
  // the corner it is cut to), intersected with the parent's region.
  auto expected = [&](int x, int y, int w, int h) {
    const Box& e = parent->winSize.extents;
    int x1 = std::max(x, e.x1), y1 = std::max(y, e.y1);
    Box b{x1, y1, std::max(x1, std::min(x + w, e.x2)), std::max(y1, std::min(y + h, e.y2))};
    Region r;
    miInitRegion(&r, nullptr, 0);
    miSetRegionToBox(&r, &b);
    miIntersect(&r, &r, &parent->winSize);
    return r;
  };
  auto same = [](const Region& a, const Region& b) {
    if (a.extents != b.extents || (a.data == nullptr) != (b.data == nullptr)) return false;
    if (RegionNumRects(&a) != RegionNumRects(&b)) return false;
    return std::equal(RegionRects(&a), RegionRects(&a) + RegionNumRects(&a), RegionRects(&b));
  };
  int i = 0;
  for (const Case& c : kCases) {
    for (int moved = 0; moved < 2; ++moved) {
      WindowRecord* w = Make(parent, c.x, c.y, c.w, c.h, c.bw);
      ASSERT_NE(w, nullptr);
      if (moved) Configure(w, CWX | CWY, {static_cast<uint32_t>(c.x + 7), static_cast<uint32_t>(c.y - 4)});
      int x = w->drawable.x, y = w->drawable.y, bw = c.bw;
      Region win = expected(x, y, c.w, c.h), border = expected(x - bw, y - bw, c.w + 2 * bw, c.h + 2 * bw);
      EXPECT_TRUE(same(w->winSize, win)) << "case " << i << (moved ? " moved" : "") << ": inside";
      EXPECT_TRUE(same(w->borderSize, border)) << "case " << i << (moved ? " moved" : "") << ": with the border";
      miReleaseRegionData(&win);
      miReleaseRegionData(&border);
      FreeResourceID(w->drawable.id, RT_NONE);
    }
    ++i;
  }
}

// ---- cursors ----

CursorRecord* NewCursor(int w, int h, int hotX, int hotY, bool (*source)(int, int), bool (*mask)(int, int),
                        unsigned fr = 0, unsigned fg = 0, unsigned fb = 0) {
  uint64_t stride = CursorRowBytes(static_cast<uint64_t>(w));
  auto* s = static_cast<uint8_t*>(XallocZeroed(stride * static_cast<uint64_t>(h), 1));
  auto* m = static_cast<uint8_t*>(XallocZeroed(stride * static_cast<uint64_t>(h), 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (source(x, y)) s[stride * static_cast<uint64_t>(y) + static_cast<uint64_t>(x >> 3)] |= bit;
      if (mask(x, y)) m[stride * static_cast<uint64_t>(y) + static_cast<uint64_t>(x >> 3)] |= bit;
    }
  CursorMetrics metrics{static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<int16_t>(hotX),
                        static_cast<int16_t>(hotY)};
  return MakeCursor(s, m, metrics, fr, fg, fb, 0xFFFF, 0xFFFF, 0xFFFF);
}

bool Diagonal(int x, int y) { return (x + y) % 3 == 0; }
bool EvenRowsLeft(int x, int y) { return y % 2 == 0 || x < 5; }
bool Bit(const uint8_t* m, int x, int y) { return m[y * 4 + x / 8] & (0x80 >> (x % 8)); }

// Marking takes two shortcuts: MapSubwindows looks only at the siblings
// that were viewable before, and a window whose box lies in its parent's
// clip list skips the walk over its siblings. A table of random layouts
// (children overlapping, some mapped before) goes through MapSubwindows and
// then moves, resizes, restacks and unmappings, once with the shortcuts and
// once with the full walks: every clip list, border clip, visibility and
// pixel must come out the same.
int FullWalkMark(WindowRecord* w, WindowRecord* first, WindowRecord** layer) {
  return miMarkCoveredWindows(w, first, layer);
}

// Gives w a bounding shape of these boxes (from its inside corner) and
// computes its regions again; false when it cannot have a record of its own.
bool ShapeWindow(WindowRecord* w, std::initializer_list<Box> parts) {
  if (!AttachWindowOptional(w)) return false;
  Region* shape = miNewRegion(nullptr, 0);
  for (const Box& b : parts) {
    Region one{b, nullptr};
    miRegionUnion(shape, shape, &one);
  }
  w->optional->boundingShape = shape;
  ComputeWindowRegion(w);
  ComputeBorderRegion(w);
  return true;
}

// The shortcuts on or off for one run of a table case (the region
// combiner's too with regions), back on when the run ends.
class WalkMode {
 public:
  WalkMode(ScreenRecord* s, bool shortcuts, bool regions)
      : screen_(s), saved_(s->MarkCoveredWindows), savedDirect_(s->directSlots) {
    gMarkShortcuts = shortcuts;
    if (regions) region_detail::gCombineShortcuts = shortcuts;
    if (!shortcuts) {
      s->MarkCoveredWindows = FullWalkMark;
      s->directSlots &= ~kDirectMarkCoveredWindows;
    }
  }
  ~WalkMode() {
    screen_->MarkCoveredWindows = saved_;
    screen_->directSlots = savedDirect_;
    gMarkShortcuts = true;
    region_detail::gCombineShortcuts = true;
  }
  WalkMode(const WalkMode&) = delete;
  WalkMode& operator=(const WalkMode&) = delete;

 private:
  ScreenRecord* screen_;
  decltype(ScreenRecord::MarkCoveredWindows) saved_;
  uint32_t savedDirect_;
};

// What a table case left, run with the shortcuts or with the full walks:
// after every request each window's regions (`regions` of them: clip list
// and border clip, then the size regions where recorded), and its
// visibility; every exposure in its order; the pixels at the end.
struct WalkTrace {
  std::vector<std::vector<Box>> clips;
  std::vector<uint32_t> visibility, pixels;
  std::vector<std::pair<size_t, std::vector<Box>>> exposures;
  std::vector<std::pair<int, int>> places;  // each window's drawable x and y after each request
  size_t windows = 0, regions = 2, exposeCalls = 0;
};

std::vector<Box> BoxesOf(const Region& r) {
  return std::vector<Box>(RegionRects(&r), RegionRects(&r) + (RegionNil(&r) ? 0 : RegionNumRects(&r)));
}

void ExpectSameTrace(const WalkTrace& fast, const WalkTrace& full) {
  ASSERT_EQ(fast.clips.size(), full.clips.size());
  const size_t n = fast.regions * fast.windows;
  for (size_t i = 0; i < fast.clips.size(); ++i)
    ASSERT_EQ(fast.clips[i], full.clips[i]) << "request " << i / n << ", window " << i / fast.regions % fast.windows
                                            << ", region " << i % fast.regions;
  EXPECT_EQ(fast.visibility, full.visibility);
  ASSERT_EQ(fast.places.size(), full.places.size());
  for (size_t i = 0; i < fast.places.size(); ++i)
    ASSERT_EQ(fast.places[i], full.places[i]) << "request " << i / fast.windows << ", window " << i % fast.windows;
  ASSERT_EQ(fast.exposures.size(), full.exposures.size());
  for (size_t i = 0; i < fast.exposures.size(); ++i) {
    EXPECT_EQ(fast.exposures[i].first, full.exposures[i].first) << "exposure " << i;
    EXPECT_EQ(fast.exposures[i].second, full.exposures[i].second) << "exposure " << i;
  }
  EXPECT_EQ(fast.pixels, full.pixels);
}

TEST_F(HostedWindows, MarkingShortcutsMatchTheFullWalks) {
  struct Snapshot {
    std::vector<std::vector<Box>> clips, borders;
    std::vector<uint32_t> visibility, pixels;
  };
  auto run = [&](unsigned seed, bool shortcuts) {
    std::mt19937 rng(seed);
    auto r = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    WalkMode mode(screen_, shortcuts, false);
    WindowRecord* parent = Make(root_, 4, 4, 150, 110, 0, CWBackPixel, {kBack});
    Map(parent);
    std::vector<WindowRecord*> kids;
    for (int i = 0; i < 24; ++i) {
      int w = 4 + static_cast<int>(rng() % 30), h = 4 + static_cast<int>(rng() % 30);
      int x = static_cast<int>(rng() % 140) - 10, y = static_cast<int>(rng() % 100) - 10;
      kids.push_back(Make(parent, x, y, w, h, static_cast<int>(rng() % 3), CWBackPixel | CWBorderPixel,
                          {0x010101u * static_cast<uint32_t>(i + 1), 0x00FFFFFFu - static_cast<uint32_t>(i)}));
      if (rng() % 4 == 0) Map(kids.back());
    }
    EXPECT_EQ(MapSubwindowsCore(parent, ServerClient), Success);
    for (int step = 0; step < 40; ++step) {
      WindowRecord* k = kids[rng() % kids.size()];
      switch (rng() % 5) {
        case 0: Configure(k, CWX | CWY, {r(140), r(100)}); break;
        case 1: Configure(k, CWX | CWY, {static_cast<uint32_t>(k->origin.x + 1), static_cast<uint32_t>(k->origin.y + 3)}); break;
        case 2: Configure(k, CWWidth | CWHeight, {4 + r(30), 4 + r(30)}); break;
        case 3: Configure(k, CWStackMode, {r(5)}); break;
        default:
          if (IsMapped(k))
            UnmapWindowCore(k, false);
          else
            Map(k);
      }
    }
    Snapshot snap;
    for (WindowRecord* k : kids) {
      snap.clips.push_back(BoxesOf(k->clipList));
      snap.borders.push_back(BoxesOf(k->borderClip));
      snap.visibility.push_back((k->flags >> 17) & 3);
    }
    snap.clips.push_back(BoxesOf(parent->clipList));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) snap.pixels.push_back(At(x, y));
    FreeResourceID(parent->drawable.id, 0);
    return snap;
  };
  for (unsigned seed = 1; seed <= 12; ++seed) {
    Snapshot fast = run(seed, true), full = run(seed, false);
    for (size_t i = 0; i < fast.clips.size(); ++i) {
      ASSERT_EQ(fast.clips[i].size(), full.clips[i].size()) << "seed " << seed << " window " << i;
      for (size_t j = 0; j < fast.clips[i].size(); ++j) ASSERT_EQ(fast.clips[i][j], full.clips[i][j]);
    }
    for (size_t i = 0; i < fast.borders.size(); ++i) {
      ASSERT_EQ(fast.borders[i].size(), full.borders[i].size()) << "seed " << seed << " window " << i;
      for (size_t j = 0; j < fast.borders[i].size(); ++j) ASSERT_EQ(fast.borders[i][j], full.borders[i][j]);
    }
    EXPECT_EQ(fast.visibility, full.visibility) << "seed " << seed;
    EXPECT_EQ(fast.pixels, full.pixels) << "seed " << seed;
  }
}

// One MapWindow at a time looks only at the siblings marking marked while
// nothing else is marked. A table of layouts (tiled and touching, apart,
// overlapping with covered siblings, children with children of their own)
// and mapping orders (top first, bottom first, random, then unmappings and
// remappings) runs once that way and once with the full walks: after every
// request each window's clip list, border clip and visibility, and every
// exposure in its order, must be the same, and at the end every pixel.
std::vector<std::pair<size_t, std::vector<Box>>>* gExposures = nullptr;
std::vector<WindowRecord*>* gExposureWindows = nullptr;
void (*gSavedExpose)(WindowRecord*, Region*, Region*) = nullptr;

size_t ExposureIndex(WindowRecord* w) {
  size_t i = 0;
  while (i < gExposureWindows->size() && (*gExposureWindows)[i] != w) ++i;
  return i;
}

void RecordExposure(WindowRecord* w, Region* exposed, Region* other) {
  size_t i = ExposureIndex(w);
  std::vector<Box> v;
  for (const Region* r : {static_cast<const Region*>(exposed), static_cast<const Region*>(other)}) {
    if (r && !RegionNil(r)) v.insert(v.end(), RegionRects(r), RegionRects(r) + RegionNumRects(r));
    v.push_back(Box{-1, -1, -1, -1});
  }
  gExposures->emplace_back(i, v);
  gSavedExpose(w, exposed, other);
}

// RecordExposure but for calls with nothing to expose, nothing to add and
// no backing store to ask: they do nothing, and whether they are made at
// all is not recorded (a move leaves out those of the windows it takes
// along unmarked).
// Border paints among the exposures, told apart by a box of -2.
void (*gSavedBorderPaint)(WindowRecord*, Region*, int) = nullptr;
void RecordBorderPaint(WindowRecord* w, Region* region, int what) {
  std::vector<Box> v(RegionRects(region), RegionRects(region) + (RegionNil(region) ? 0 : RegionNumRects(region)));
  v.push_back(Box{-2, -2, -2, -2});
  gExposures->emplace_back(ExposureIndex(w), v);
  gSavedBorderPaint(w, region, what);
}

size_t gExposeCalls = 0;
void RecordWorkingExposure(WindowRecord* w, Region* exposed, Region* other) {
  ++gExposeCalls;
  if ((!exposed || RegionNil(exposed)) && !other && !w->backStorage)
    gSavedExpose(w, exposed, other);
  else
    RecordExposure(w, exposed, other);
}

TEST_F(HostedWindows, OneAtATimeMappingMatchesTheFullWalks) {
  enum Layout { Tiled, Apart, Overlapping, Nested };
  enum Order { TopFirst, BottomFirst, Random };
  struct Case {
    Layout layout;
    Order order;
    unsigned seed;
  } cases[] = {
      {Tiled, TopFirst, 1},       {Tiled, BottomFirst, 2},       {Tiled, Random, 3},
      {Apart, TopFirst, 4},       {Apart, BottomFirst, 5},       {Apart, Random, 6},
      {Overlapping, TopFirst, 7}, {Overlapping, BottomFirst, 8}, {Overlapping, Random, 9},
      {Overlapping, Random, 10},  {Nested, TopFirst, 11},        {Nested, BottomFirst, 12},
      {Nested, Random, 13},       {Nested, Random, 14},
  };
  auto run = [&](const Case& c, bool shortcuts) {
    std::mt19937 rng(c.seed);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    WalkMode mode(screen_, shortcuts, false);
    WalkTrace t;
    std::vector<WindowRecord*> all;
    WindowRecord* parent = Make(root_, 4, 4, 150, 110, 0, CWBackPixel, {kBack});
    Map(parent);
    all.push_back(parent);
    std::vector<WindowRecord*> order;  // every window but the parent, in stacking order, top first
    const int n = c.layout == Tiled || c.layout == Apart ? 60 : 24;
    std::vector<WindowRecord*> kids;
    for (int i = 0; i < n; ++i) {
      int x, y, w, h, bw = 0;
      if (c.layout == Tiled || c.layout == Apart) {
        int pitch = c.layout == Tiled ? 5 : 6;
        x = i % 12 * pitch;
        y = i / 12 * pitch;
        w = h = 5;
      } else {
        w = 4 + r(30), h = 4 + r(30), x = r(140) - 10, y = r(100) - 10, bw = r(3);
      }
      kids.push_back(Make(parent, x, y, w, h, bw, CWBackPixel | CWBorderPixel,
                          {0x010101u * static_cast<uint32_t>(i + 1), 0x00FFFFFFu - static_cast<uint32_t>(i)}));
      if (c.layout == Overlapping && r(5) == 0) Map(kids.back());
      if (c.layout == Nested)
        for (int g = r(4); g > 0; --g) {
          all.push_back(Make(kids.back(), r(20) - 4, r(20) - 4, 3 + r(12), 3 + r(12), r(2), CWBackPixel,
                             {0x030201u * static_cast<uint32_t>(g + 7)}));
          if (r(3) == 0) Map(all.back());
        }
    }
    all.insert(all.end(), kids.begin(), kids.end());
    t.windows = all.size();
    for (WindowRecord* k = parent->firstChild; k; k = k->nextSib) {
      order.push_back(k);
      for (WindowRecord* g = k->firstChild; g; g = g->nextSib) order.push_back(g);
    }
    if (c.order == BottomFirst) std::reverse(order.begin(), order.end());
    if (c.order == Random) std::shuffle(order.begin(), order.end(), rng);
    // Then a third unmapped and all mapped again, in a random order.
    std::vector<WindowRecord*> again(order.begin(), order.end());
    std::shuffle(again.begin(), again.end(), rng);
    again.resize(again.size() / 3);
    std::vector<std::pair<WindowRecord*, bool>> steps;  // window, map (else unmap)
    for (WindowRecord* w : order) steps.emplace_back(w, true);
    for (WindowRecord* w : again) steps.emplace_back(w, false);
    std::shuffle(again.begin(), again.end(), rng);
    for (WindowRecord* w : again) steps.emplace_back(w, true);
    gExposures = &t.exposures;
    gExposureWindows = &all;
    gSavedExpose = screen_->ExposeWindowRegion;
    screen_->ExposeWindowRegion = RecordExposure;
    for (auto [w, map] : steps) {
      if (map)
        Map(w);
      else
        UnmapWindowCore(w, false);
      EXPECT_EQ(gValidationMarks, 0u) << "a request left a window marked";
      for (WindowRecord* v : all) {
        t.clips.push_back(BoxesOf(v->clipList));
        t.clips.push_back(BoxesOf(v->borderClip));
        t.visibility.push_back((v->flags >> 17) & 3);
      }
    }
    screen_->ExposeWindowRegion = gSavedExpose;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) t.pixels.push_back(At(x, y));
    FreeResourceID(parent->drawable.id, 0);
    return t;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "layout " << c.layout << " order " << c.order << " seed " << c.seed);
    WalkTrace fast = run(c, true), full = run(c, false);
    ExpectSameTrace(fast, full);
    EXPECT_GT(fast.exposures.size(), 0u);
  }
}

// Restacking takes shortcuts too: marking passes over siblings apart from
// the window without walking them, the combiner builds small regions on the
// stack and cuts boxes out of them without its band loop, revalidation
// unites a few marked siblings' border clips one by one and takes out of
// their sum only the borders that a marked sibling below meets, and the
// pointer is looked for again only around the window. A table of layouts
// (x11perf's diagonal chain, windows apart, overlapping ones with borders,
// shaped ones, children with children of their own) goes through
// CirculateWindow both ways and ConfigureWindow's five stack modes with and
// without a sibling, once with the shortcuts and once without: after every
// request each window's clip list, border clip and visibility, and every
// exposure in its order, must be the same, and at the end every pixel.
TEST_F(HostedWindows, RestackShortcutsMatchTheFullWalks) {
  enum Layout { Chain, Apart, Bordered, Shaped, Nested, Blanket };
  struct Case {
    Layout layout;
    unsigned seed;
  } cases[] = {{Chain, 1},  {Chain, 2},  {Apart, 3},  {Bordered, 4}, {Bordered, 5},  {Shaped, 6},
               {Shaped, 7}, {Nested, 8}, {Nested, 9}, {Blanket, 10}, {Blanket, 11}};
  auto run = [&](const Case& c, bool shortcuts) {
    std::mt19937 rng(c.seed);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    WalkMode mode(screen_, shortcuts, true);
    WalkTrace t;
    std::vector<WindowRecord*> all;
    WindowRecord* parent = Make(root_, 4, 4, 150, 110, 1, CWBackPixel, {kBack});
    all.push_back(parent);
    std::vector<WindowRecord*> kids;
    // Blanket: a few windows over a grid of 96 small ones, so that raising
    // one of them marks more siblings than marking lists.
    const int n = c.layout == Chain ? 40 : c.layout == Blanket ? 100 : 24;
    for (int i = 0; i < n; ++i) {
      int x, y, w, h, bw = 0;
      if (c.layout == Chain) {
        x = y = 2 * i;
        w = h = 8;
      } else if (c.layout == Blanket) {
        if (i < 4)
          x = y = 2 * i, w = 140 - 4 * i, h = 100 - 4 * i;
        else
          x = (i - 4) % 12 * 12, y = (i - 4) / 12 * 12, w = h = 8;
      } else if (c.layout == Apart) {
        x = i % 8 * 18, y = i / 8 * 30, w = 3 + r(12), h = 3 + r(20), bw = r(2);
      } else {
        w = 4 + r(30), h = 4 + r(30), x = r(140) - 10, y = r(100) - 10, bw = c.layout == Bordered ? 1 + r(4) : r(3);
      }
      WindowRecord* k = Make(parent, x, y, w, h, bw, CWBackPixel | CWBorderPixel,
                             {0x010101u * static_cast<uint32_t>(i + 1), 0x00FFFFFFu - static_cast<uint32_t>(i)});
      kids.push_back(k);
      // Some an L of the outer box: its top rows across and its left half down.
      if (c.layout == Shaped && r(2) == 0)
        ShapeWindow(k, {{-bw, -bw, w + bw, h / 3 + 1}, {-bw, h / 3 + 1, w / 2 + 1, h + bw}});
      if (c.layout == Nested)
        for (int g = r(4); g > 0; --g) {
          all.push_back(Make(k, r(20) - 4, r(20) - 4, 3 + r(12), 3 + r(12), r(2), CWBackPixel,
                             {0x030201u * static_cast<uint32_t>(g + 7)}));
          Map(all.back());
        }
      if (r(6) != 0) Map(k);  // some stay unmapped
    }
    Map(parent);
    all.insert(all.end(), kids.begin(), kids.end());
    t.windows = all.size();
    gExposures = &t.exposures;
    gExposureWindows = &all;
    gSavedExpose = screen_->ExposeWindowRegion;
    screen_->ExposeWindowRegion = RecordExposure;
    for (int step = 0; step < 60; ++step) {
      int kind = c.layout == Chain && step < 30 ? 0 : r(3);
      if (kind == 0) {
        EXPECT_EQ(CirculateWindowCore(parent, c.layout == Chain ? 0 : r(2), ServerClient), Success);
      } else {
        WindowRecord* k = kids[static_cast<size_t>(r(static_cast<int>(kids.size())))];
        WindowRecord* sib = kids[static_cast<size_t>(r(static_cast<int>(kids.size())))];
        uint32_t mode = static_cast<uint32_t>(r(5));
        if (kind == 2 && sib != k)
          Configure(k, CWSibling | CWStackMode, {sib->drawable.id, mode});
        else
          Configure(k, CWStackMode, {mode});
      }
      EXPECT_EQ(gValidationMarks, 0u) << "a request left a window marked";
      for (WindowRecord* v : all) {
        t.clips.push_back(BoxesOf(v->clipList));
        t.clips.push_back(BoxesOf(v->borderClip));
        t.visibility.push_back((v->flags >> 17) & 3);
      }
    }
    screen_->ExposeWindowRegion = gSavedExpose;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) t.pixels.push_back(At(x, y));
    FreeResourceID(parent->drawable.id, 0);
    return t;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "layout " << c.layout << " seed " << c.seed);
    WalkTrace fast = run(c, true), full = run(c, false);
    ExpectSameTrace(fast, full);
    EXPECT_GT(fast.exposures.size(), 10u);
  }
}

// A move or resize that keeps the window's place in the stack, with nothing
// else marked, revalidates and exposes only the siblings from the window
// down to the lowest one marking marked. A table of layouts (x11perf's
// grid of children apart, overlapping ones with borders, children with
// children of their own, children with window and bit gravities) goes
// through moves by a step and far, resizes, both at once and moves with a
// stack mode, once that way and once with the full walks: after every
// request each window's clip list, border clip and visibility, and every
// exposure in its order, must be the same, and at the end every pixel.
TEST_F(HostedWindows, MovesAndResizesMatchTheFullWalks) {
  enum Layout { Grid, Overlapping, Nested, Gravity };
  struct Case {
    Layout layout;
    unsigned seed;
  } cases[] = {{Grid, 1}, {Grid, 2}, {Overlapping, 3}, {Overlapping, 4}, {Nested, 5}, {Nested, 6}, {Gravity, 7},
               {Gravity, 8}};
  auto run = [&](const Case& c, bool shortcuts) {
    std::mt19937 rng(c.seed);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    WalkMode mode(screen_, shortcuts, true);
    WalkTrace t;
    std::vector<WindowRecord*> all;
    WindowRecord* parent = Make(root_, 4, 4, 150, 110, 0, CWBackPixel, {kBack});
    Map(parent);
    all.push_back(parent);
    std::vector<WindowRecord*> kids;
    const int n = c.layout == Grid ? 60 : 24;
    for (int i = 0; i < n; ++i) {
      int x, y, w, h, bw = 0;
      if (c.layout == Grid) {
        x = 2 + i % 12 * 12, y = 2 + i / 12 * 12, w = h = 8;
      } else {
        w = 4 + r(30), h = 4 + r(30), x = r(140) - 10, y = r(100) - 10, bw = r(3);
      }
      uint32_t mask = CWBackPixel | CWBorderPixel;
      std::vector<uint32_t> values = {0x010101u * static_cast<uint32_t>(i + 1), 0x00FFFFFFu - static_cast<uint32_t>(i)};
      if (c.layout == Gravity) {
        mask |= CWBitGravity | CWWinGravity;
        values.push_back(static_cast<uint32_t>(r(11)));  // bit gravity, Forget included
        values.push_back(static_cast<uint32_t>(r(11)));  // window gravity, Unmap included
      }
      kids.push_back(Make(parent, x, y, w, h, bw, mask, values));
      if (c.layout == Nested || c.layout == Gravity)
        for (int g = r(4); g > 0; --g) {
          std::vector<uint32_t> gv = {0x030201u * static_cast<uint32_t>(g + 7), static_cast<uint32_t>(r(11))};
          all.push_back(Make(kids.back(), r(20) - 4, r(20) - 4, 3 + r(12), 3 + r(12), r(2),
                             CWBackPixel | CWWinGravity, gv));
          if (r(3) != 0) Map(all.back());
        }
    }
    EXPECT_EQ(MapSubwindowsCore(parent, ServerClient), Success);
    for (size_t i = 0; i < kids.size(); i += 7) UnmapWindowCore(kids[i], false);  // unmapped ones move too
    all.insert(all.end(), kids.begin(), kids.end());
    t.windows = all.size();
    gExposures = &t.exposures;
    gExposureWindows = &all;
    gSavedExpose = screen_->ExposeWindowRegion;
    screen_->ExposeWindowRegion = RecordWorkingExposure;
    auto u = [](int v) { return static_cast<uint32_t>(v); };
    for (int step = 0; step < 90; ++step) {
      WindowRecord* k = kids[static_cast<size_t>(step < 30 ? step % n : r(n))];
      int x = k->origin.x - k->borderWidth, y = k->origin.y - k->borderWidth;
      int kind = step < 30 ? 0 : r(5);
      switch (kind) {
        case 0: Configure(k, CWX | CWY, {u(x + 1), u(y + 3)}); break;  // x11perf's step
        case 1: Configure(k, CWX | CWY, {u(r(140) - 10), u(r(100) - 10)}); break;
        case 2: Configure(k, CWWidth | CWHeight, {u(3 + r(30)), u(3 + r(30))}); break;
        case 3:
          Configure(k, CWX | CWY | CWWidth | CWHeight, {u(x + r(9) - 4), u(y + r(9) - 4), u(3 + r(30)), u(3 + r(30))});
          break;
        default: Configure(k, CWX | CWY | CWStackMode, {u(x + r(9) - 4), u(y + r(9) - 4), u(r(5))});
      }
      EXPECT_EQ(gValidationMarks, 0u) << "a request left a window marked";
      for (WindowRecord* v : all) {
        t.clips.push_back(BoxesOf(v->clipList));
        t.clips.push_back(BoxesOf(v->borderClip));
        t.visibility.push_back((v->flags >> 17) & 3);
      }
    }
    screen_->ExposeWindowRegion = gSavedExpose;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) t.pixels.push_back(At(x, y));
    FreeResourceID(parent->drawable.id, 0);
    return t;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "layout " << c.layout << " seed " << c.seed);
    WalkTrace fast = run(c, true), full = run(c, false);
    ExpectSameTrace(fast, full);
    EXPECT_GT(fast.exposures.size(), 30u);
  }
}

// A window that only moves takes its subtree along without marking each
// window of it: the windows below count as marked and get records only
// when something needs them. A table of trees under a moving parent
// (children scattered across its edges, with borders and ParentRelative
// borders, shaped, with backing store, unmapped ones, children with
// children of their own, window and bit gravities with resizes between
// the moves, descendants near the end of the 16-bit range whose shift is
// cut) goes through moves of the parent by a step, far, off the screen and
// under a sibling that covers it, with a new border width and with a stack
// mode, resizes of it and moves and mappings of its children, once that way
// and once with the full walks: after every request each window's clip
// list, border clip and visibility, and every exposure in its order, must
// be the same, and at the end every pixel. The way that skips the marks
// must also have asked for fewer exposures of nothing (it did skip them).
// Border paints count as exposures here: a ParentRelative border that moved
// along may come out with the pixels it had.

void HostedWindows::CheckMovingTrees(const std::vector<TreeLayout>& layouts) {
  ScreenRecord* screen = screen_;
  auto u = [](int v) { return static_cast<uint32_t>(v); };
  auto run = [&](TreeLayout layout, unsigned seed, bool shortcuts) {
    std::mt19937 rng(seed);
    auto r = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    WalkMode mode(screen, shortcuts, true);
    WalkTrace t;
    std::vector<WindowRecord*> all;
    // A tile for pixmap borders: two colours in stripes.
    PixmapRecord* tile = NewPixmap(4, 4, screen->rootDepth);
    std::vector<uint32_t> px(16, kMark2);
    for (int i = 0; i < 16; i += 2) px[static_cast<size_t>(i)] = kMark;
    SetPixels(&tile->drawable, px);
    tile->drawable.id = FakeClientID(0);
    EXPECT_TRUE(AddResource(tile->drawable.id, RT_PIXMAP, tile));
    // The desk stays; with ParentRelative borders it is what their tile
    // aligns to (the parent's background is ParentRelative then), so that
    // a border that moves with the parent must be painted again.
    WindowRecord* desk = Make(root_, 0, 0, kW, kH, 0, layout == Bordered ? CWBackPixmap : CWBackPixel,
                              {layout == Bordered ? tile->drawable.id : kRootPixel});
    WindowRecord* parent =
        layout == Bordered ? Make(desk, 10, 15, 100, 80, 2, CWBackPixmap, {1})
                           : Make(desk, 10, 15, 100, 80, 0, CWBackPixel | CWBitGravity,
                                  {kBack, u(layout == Gravities ? 1 + r(10) : 0)});
    // The parent shaped too: a notch out of its right side.
    if (layout == Shaped) ShapeWindow(parent, {{0, 0, 100, 30}, {0, 30, 70, 50}, {0, 50, 100, 80}});
    // A sibling above, right of the parent: moves go under it and out.
    WindowRecord* cover = Make(desk, 126, 50, 30, 50, 1, CWBackPixel, {kMark});
    all.push_back(parent);
    all.push_back(cover);
    const int n = layout == Scattered ? 40 : 20;
    for (int i = 0; i < n; ++i) {
      int w = 4 + r(14), h = 4 + r(14), x = r(116) - 12, y = r(96) - 12;
      int bw = layout == Bordered ? 1 + r(3) : r(2);
      // Near an end of the 16-bit range, where its shift is cut when the
      // parent moves that way: off the screen on the right, or on the left
      // and wide enough to reach onto it; their children are placed back
      // onto the screen.
      const bool far = layout == FarOut && i % 3 != 2;
      if (far && i % 3 == 0) x = 32740 + r(15);
      if (far && i % 3 == 1) x = -32765 + r(10), w = 32800 + r(40);
      uint32_t mask = CWBackPixel | CWBorderPixel;
      std::vector<uint32_t> values = {0x010101u * u(i + 1), 0x00FFFFFFu - u(i)};
      if (layout == Bordered && i % 3 == 0) {
        // A ParentRelative background with a pixmap border.
        mask = CWBackPixmap | CWBorderPixmap;
        values = {1, tile->drawable.id};
      }
      if (layout == Gravities) {
        mask |= CWWinGravity;
        values.push_back(u(r(11)));
      }
      if (layout == Backed && i % 2 == 0) {
        mask |= CWBackingStore;
        values.push_back(u(1 + r(2)));  // WhenMapped or Always
      }
      WindowRecord* k = Make(parent, x, y, w, h, bw, mask, values);
      all.push_back(k);
      // Some an L of the outer box: its top rows across and its left half down.
      if (layout == Shaped && r(2) == 0)
        ShapeWindow(k, {{-bw, -bw, w + bw, h / 3 + 1}, {-bw, h / 3 + 1, w / 2 + 1, h + bw}});
      if (layout == Deep || layout == FarOut || layout == Gravities)
        for (int g = r(3); g > 0; --g) {
          int gx = far ? r(100) - x - 10 : r(14) - 3;
          WindowRecord* gk = Make(k, gx, r(14) - 3, 3 + r(10), 3 + r(10), r(2), CWBackPixel | CWWinGravity,
                                  {0x030201u * u(g + 7), u(r(11))});
          all.push_back(gk);
          if (layout == Deep && r(2) == 0) {
            all.push_back(Make(gk, r(6) - 1, r(6) - 1, 2 + r(6), 2 + r(6), 0, CWBackPixel, {0x0A0B0Cu * u(g)}));
            if (r(3) != 0) {
              EXPECT_EQ(MapWindowCore(all.back(), ServerClient), Success);
            }
          }
          if (r(4) != 0) {
            EXPECT_EQ(MapWindowCore(gk, ServerClient), Success);
          }
        }
      if (r(6) != 0) {
        EXPECT_EQ(MapWindowCore(k, ServerClient), Success);  // some stay unmapped
      }
    }
    EXPECT_EQ(MapWindowCore(parent, ServerClient), Success);
    EXPECT_EQ(MapWindowCore(cover, ServerClient), Success);
    EXPECT_EQ(MapWindowCore(desk, ServerClient), Success);
    t.windows = all.size();
    t.regions = 4;
    gExposures = &t.exposures;
    gExposureWindows = &all;
    gSavedExpose = screen->ExposeWindowRegion;
    gExposeCalls = 0;
    screen->ExposeWindowRegion = RecordWorkingExposure;
    gSavedBorderPaint = screen->PaintWindowBorder;
    screen->PaintWindowBorder = RecordBorderPaint;
    for (int step = 0; step < 60; ++step) {
      int x = parent->origin.x - parent->borderWidth, y = parent->origin.y - parent->borderWidth;
      WindowRecord* k = all[2 + static_cast<size_t>(r(static_cast<int>(all.size()) - 2))];
      int kind = step < 12 ? step % 2 : r(11);
      switch (kind) {
        case 0: Configure(parent, CWX | CWY, {u(x + 7 * (step % 2 ? -1 : 1)), u(y + 1)}); break;  // a step
        case 1: Configure(parent, CWX | CWY, {u(x + r(9) - 4), u(y + r(9) - 4)}); break;
        case 2: Configure(parent, CWX | CWY, {u(r(200) - 60), u(r(150) - 50)}); break;  // far, off and under
        case 3: Configure(parent, CWX | CWY | CWBorderWidth, {u(x + r(5) - 2), u(y + 2), u(r(4))}); break;
        case 4: Configure(parent, CWX | CWY | CWStackMode, {u(x + 3), u(y - 1), u(r(2))}); break;
        case 5: Configure(parent, CWX | CWWidth | CWHeight, {u(x - 2), u(60 + r(60)), u(50 + r(50))}); break;
        case 6:
          Configure(k, CWX | CWY, {u(k->origin.x - k->borderWidth + r(9) - 4), u(k->origin.y - k->borderWidth + 2)});
          break;
        case 7:
          if (IsMapped(k))
            UnmapWindowCore(k, false);
          else
            EXPECT_EQ(MapWindowCore(k, ServerClient), Success);
          break;
        case 8: {
          // All of the parent's children, or of one of them, unmapped, or
          // mapped again.
          WindowRecord* p = r(3) ? parent : k;
          bool anyMapped = false;
          for (WindowRecord* c = p->firstChild; c; c = c->nextSib) anyMapped |= IsMapped(c);
          if (anyMapped)
            EXPECT_EQ(UnmapSubwindowsCore(p), Success);
          else
            EXPECT_EQ(MapSubwindowsCore(p, ServerClient), Success);
          break;
        }
        default: Configure(parent, CWX | CWY, {u(x + 40 * (r(2) ? 1 : -1)), u(y)});  // out and back
      }
      EXPECT_EQ(gValidationMarks, 0u) << "a request left a window marked";
      for (WindowRecord* v : all) {
        t.clips.push_back(BoxesOf(v->clipList));
        t.clips.push_back(BoxesOf(v->borderClip));
        t.clips.push_back(BoxesOf(v->winSize));
        t.clips.push_back(BoxesOf(v->borderSize));
        t.visibility.push_back((v->flags >> 17) & 3);
        t.places.emplace_back(v->drawable.x, v->drawable.y);
      }
    }
    // The pixels before the children go, then their going.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) t.pixels.push_back(At(x, y));
    DestroySubwindowsCore(parent, ServerClient);
    all.resize(2);
    t.clips.push_back(BoxesOf(parent->clipList));
    t.exposeCalls = gExposeCalls;
    screen->ExposeWindowRegion = gSavedExpose;
    screen->PaintWindowBorder = gSavedBorderPaint;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) t.pixels.push_back(At(x, y));
    FreeResourceID(desk->drawable.id, 0);
    FreeResourceID(tile->drawable.id, 0);
    return t;
  };
  size_t fastCalls = 0, fullCalls = 0;
  for (TreeLayout layout : layouts)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(::testing::Message() << "layout " << layout << " seed " << seed);
      WalkTrace fast = run(layout, seed, true), full = run(layout, seed, false);
      ExpectSameTrace(fast, full);
      EXPECT_GT(fast.exposures.size(), 20u);
      EXPECT_LE(fast.exposeCalls, full.exposeCalls);
      fastCalls += fast.exposeCalls;
      fullCalls += full.exposeCalls;
    }
  EXPECT_LT(fastCalls, fullCalls) << "no move took its subtree along unmarked";
}

class BackedHostedWindows : public HostedWindows {
 protected:
  BackedHostedWindows() { backingStore_ = 1; }
};

TEST_F(HostedWindows, MovingTreesMatchTheFullWalks) {
  CheckMovingTrees({Scattered, Bordered, Shaped, Deep, Gravities, FarOut});
}

TEST_F(BackedHostedWindows, MovingTreesMatchTheFullWalks) {
  ASSERT_NE(miBSScreenPrivate(screen_), nullptr) << "the screen has no backing store";
  CheckMovingTrees({Backed, Deep});
}

TEST_F(HostedWindows, CursorMasksTakeTheTopLeft32x32) {
  CursorRecord* c = NewCursor(48, 48, 40, 3, Diagonal, EvenRowsLeft);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->devPriv[0], nullptr) << "realised on the screen";
  uint8_t andMask[kSysCursorMaskBytes], xorMask[kSysCursorMaskBytes];
  for (bool sourceAsXor : {false, true}) {
    sysCursorMasks(c, sourceAsXor, andMask, xorMask);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        bool opaque = EvenRowsLeft(x, y);
        ASSERT_EQ(Bit(andMask, x, y), !opaque) << x << "," << y;
        bool wantXor = opaque && (sourceAsXor ? Diagonal(x, y) : !Diagonal(x, y));
        ASSERT_EQ(Bit(xorMask, x, y), wantXor) << x << "," << y << " sourceAsXor " << sourceAsXor;
      }
  }
  EXPECT_EQ(c->image->xhot, 40) << "the hot spot is the cursor's own";
  ReleaseCursor(c, 0);
}

TEST_F(HostedWindows, SmallCursorLeavesTheRestTransparent) {
  CursorRecord* c = NewCursor(5, 3, 0, 0, Diagonal, [](int, int) { return true; });
  ASSERT_NE(c, nullptr);
  uint8_t andMask[kSysCursorMaskBytes], xorMask[kSysCursorMaskBytes];
  sysCursorMasks(c, false, andMask, xorMask);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      bool inside = x < 5 && y < 3;
      ASSERT_EQ(Bit(andMask, x, y), !inside) << x << "," << y;
      if (!inside) {
        ASSERT_FALSE(Bit(xorMask, x, y));
      }
    }
  ReleaseCursor(c, 0);
  // A recoloured cursor is realised again.
  c = NewCursor(5, 3, 0, 0, Diagonal, Diagonal);
  sysRecolorCursor(screen_, c, false);
  EXPECT_NE(c->devPriv[0], nullptr);
  ReleaseCursor(c, 0);
}

TEST_F(HostedWindows, CursorLimitsAndBestSizes) {
  Box out;
  Box screen{0, 0, kW, kH};
  sysGetCursorLimits(screen_, nullptr, &screen, &out);
  EXPECT_EQ(out, (Box{0, 0, kW, kH}));
  // A confining window's box stays, cut to the screen.
  Box confine{100, -20, 400, 50};
  sysGetCursorLimits(screen_, nullptr, &confine, &out);
  EXPECT_EQ(out, (Box{100, 0, kW, 50}));
  struct {
    int cls;
    uint16_t w, h;
  } sizes[] = {{0, 32, 32}, {1, 8, 8}, {2, 8, 8}, {3, 17, 9}};
  for (const auto& k : sizes) {
    uint16_t w = 17, h = 9;
    screen_->QueryBestSize(k.cls, &w, &h, screen_);
    EXPECT_EQ(w, k.w) << k.cls;
    EXPECT_EQ(h, k.h) << k.cls;
  }
}

}  // namespace
