// The root resized in place while clients are connected: the root's size
// and regions, the screen's size in pixels and millimetres, the connection
// block a new client receives (the same as one built afresh), and the clips
// of windows that reach past the old edge.
#include <gtest/gtest.h>

#include <vector>

#include "core/protocol/resource.h"
#include "core/protocol/setup.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/windows_device.h"
#include "host/covered.h"
#include "host/settings.h"
#include "screen_fixture.h"

bool CreateScreenRootWindow(ScreenRecord* screen);
void MapRootWindow(WindowRecord* root);

namespace {

using namespace gditest;

constexpr int kW = 320, kH = 240;

// Sets up a 320 x 240 root whose host DC draws into a memory bitmap, so no real host window is
// needed. The setup block is built last, once the root is mapped and the resolution is fixed.
class RootResize : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSettings set;
    set.width = kW;
    set.height = kH;
    screen_ = OpenScreen(set);
    ASSERT_NE(screen_, nullptr);
    host_ = reinterpret_cast<HostWindowRecord*>(hostStorage_);
    HDC hdc = CreateCompatibleDC(nullptr);
    // Made compatible with the display DC because a new memory DC holds a monochrome bitmap. Twice
    // the root's size leaves room for it to grow.
    bitmap_ = CreateCompatibleBitmap(gSysDevice.displayDC->hdc, 2 * kW, 2 * kH);
    SelectObject(hdc, bitmap_);
    dc_ = sysCreateHostDCState(host_, hdc);
    ASSERT_TRUE(CreateScreenRootWindow(screen_));
    root_ = WindowTable[0];
    sysSetWindowHost(root_, host_);
    MapRootWindow(root_);
    sysSetWindowHost(root_, host_);
    savedResolution_ = gHostSettings.resolution;
    gHostSettings.resolution = 96;
    ASSERT_TRUE(BuildSetupBlock());
  }

  void TearDown() override {
    gHostSettings.resolution = savedResolution_;
    FreeSetupBlock();
    CloseScreen();
    // The handle is read out before its DCState is freed. The DC goes before the bitmap, since GDI
    // does not delete a bitmap that is still selected into a DC.
    HDC hdc = dc_->hdc;
    sysFreeDCState(dc_);
    DeleteDC(hdc);
    DeleteObject(bitmap_);
  }

  WindowRecord* Mapped(int x, int y, int w, int h) {
    uint32_t id = FakeClientID(0);
    int error = 0;
    WindowRecord* win = CreateWindowCore(id, root_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                         InputOutput, 0, nullptr, 0, ServerClient, 0, &error);
    EXPECT_EQ(error, Success);
    if (!win) return nullptr;
    EXPECT_TRUE(AddResource(id, RT_WINDOW, win));
    EXPECT_EQ(MapWindowCore(win, ServerClient), Success);
    return win;
  }

  static void ExpectBox(const Region& r, int x1, int y1, int x2, int y2, const char* what) {
    EXPECT_EQ(RegionNumRects(&r), 1) << what;
    EXPECT_EQ(r.extents.x1, x1) << what;
    EXPECT_EQ(r.extents.y1, y1) << what;
    EXPECT_EQ(r.extents.x2, x2) << what;
    EXPECT_EQ(r.extents.y2, y2) << what;
  }

  ScreenRecord* screen_ = nullptr;
  WindowRecord* root_ = nullptr;
  // Zeroed storage stands in for a host window record, which the test only passes on by pointer.
  alignas(16) unsigned char hostStorage_[1024] = {};
  HostWindowRecord* host_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  DCState* dc_ = nullptr;
  int savedResolution_ = 0;
};

uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

TEST_F(RootResize, SizesRegionsAndTheConnectionBlock) {
  uint32_t serial = root_->drawable.serialNumber;
  ResizeRootWindow(600, 400);
  EXPECT_EQ(root_->drawable.width, 600);
  EXPECT_EQ(root_->drawable.height, 400);
  EXPECT_EQ(screen_->width, 600);
  EXPECT_EQ(screen_->height, 400);
  // At 96 dots per inch a pixel is 25.4 / 96 mm, written in whole numbers as 254 / 960. The
  // division rounds down: 600 pixels give 158 mm and 400 give 105.
  EXPECT_EQ(screen_->mmWidth, 600 * 254 / 960);
  EXPECT_EQ(screen_->mmHeight, 400 * 254 / 960);
  // A new serial number makes GCs validated against the old root validate again.
  EXPECT_NE(root_->drawable.serialNumber, serial);
  ExpectBox(root_->winSize, 0, 0, 600, 400, "window size");
  ExpectBox(root_->borderSize, 0, 0, 600, 400, "border size");
  ExpectBox(root_->clipList, 0, 0, 600, 400, "clip list");
  ExpectBox(root_->borderClip, 0, 0, 600, 400, "border clip");

  SetupBlock& b = CurrentSetupBlock();
  const uint8_t* e = b.block + b.screensOffset;
  // In the X setup reply a screen's width and height follow five 4-byte fields, hence offset 20,
  // and the millimetre sizes come next.
  EXPECT_EQ(LE16(e + 20), 600);
  EXPECT_EQ(LE16(e + 22), 400);
  EXPECT_EQ(LE16(e + 24), screen_->mmWidth);
  EXPECT_EQ(LE16(e + 26), screen_->mmHeight);
  // A block built now says the same.
  std::vector<uint8_t> patched(b.block, b.block + b.size);
  // The copy above has to be taken first, as the rebuild may overwrite the patched bytes.
  ASSERT_TRUE(BuildSetupBlock());
  SetupBlock& fresh = CurrentSetupBlock();
  EXPECT_EQ(std::vector<uint8_t>(fresh.block, fresh.block + fresh.size), patched);
}

TEST_F(RootResize, WindowsPastTheOldEdgeAreClippedToTheNewOne) {
  // The window spans x = 300 to 400, so the 320-pixel root cuts it at 320. A root of 520 shows all
  // of it, up to 400, and one of 310 leaves 10 columns.
  WindowRecord* w = Mapped(kW - 20, 10, 100, 50);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->clipList.extents.x2, kW);
  ResizeRootWindow(kW + 200, kH);
  EXPECT_EQ(w->clipList.extents.x2, kW + 80);
  EXPECT_EQ(w->borderClip.extents.x2, kW + 80);
  // The root's own clip leaves the window out.
  EXPECT_EQ(miTestBoxInRegion(&root_->clipList, &w->winSize.extents), rgnOUT);
  ResizeRootWindow(kW - 10, kH);
  EXPECT_EQ(w->clipList.extents.x2, kW - 10);
}

TEST_F(RootResize, SizesOutOfRangeAreRefusedOrClamped) {
  // A zero or negative side leaves the old size in place, even when the other side is valid. Too
  // large a side is cut to 32767, the highest signed 16-bit coordinate.
  ResizeRootWindow(0, 300);
  ResizeRootWindow(300, -5);
  EXPECT_EQ(screen_->width, kW);
  EXPECT_EQ(screen_->height, kH);
  ResizeRootWindow(70000, 200);
  EXPECT_EQ(screen_->width, 32767);
  EXPECT_EQ(root_->winSize.extents.x2, 32767);
}

}  // namespace
