// Host windows of the USER32 stand-in under the device: the visible region
// of a host window that other Windows windows cover, its cache, and the
// Windows cursors that X cursors become.
#include <gtest/gtest.h>

#include <vector>

#include "core/os/xalloc.h"
#include "core/protocol/cursor.h"
#include "gdi/cursor_device.h"
#include "gdi/dc_state.h"
#include "gdi/windows_device.h"
#include "host/hostwin.h"
#include "host/pointer.h"
#include "host/settings.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"
#include "screen_fixture.h"

namespace {

using namespace gditest;

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

class HostVisibility : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenSettings set;
    set.width = 640;
    set.height = 480;
    ASSERT_NE(OpenScreen(set), nullptr);
    static bool registered = false;
    if (!registered) {
      WNDCLASS wc{};
      wc.lpfnWndProc = Plain;
      wc.lpszClassName = "DeviceVisibilityTest";
      ASSERT_NE(RegisterClass(&wc), 0);
      registered = true;
    }
    // Top-most, so that the server's own windows stay below.
    host_ = Make(300, 200, 200, 150);
    record_ = HostWindowRecord{};
    record_.window = host_;
    record_.clientWidth = 200;
    record_.clientHeight = 150;
    dc_ = sysCreateHostDCState(&record_, GetDC(host_));
    record_.dcState = dc_;
    savedCache_ = gProfileSettings.visibleRegionCache;
  }
  void TearDown() override {
    gProfileSettings.visibleRegionCache = savedCache_;
    HDC hdc = dc_->hdc;
    sysFreeDCState(dc_);
    ReleaseDC(host_, hdc);
    for (HWND w : made_) DestroyWindow(w);
    CloseScreen();
  }
  HWND Make(int x, int y, int w, int h, DWORD exStyle = 0) {
    HWND hwnd = CreateWindowEx(WS_EX_TOPMOST | exStyle, "DeviceVisibilityTest", "", WS_POPUP | WS_VISIBLE, x, y, w, h,
                               nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(hwnd, nullptr);
    made_.push_back(hwnd);
    NotifyWindowSurfacesChanged();
    sysBumpPaintSerial();
    return hwnd;
  }
  // The boxes of a region, for comparison.
  static std::vector<Box> Boxes(Region* r) {
    std::vector<Box> out(RegionRects(r), RegionRects(r) + RegionNumRects(r));
    miFreeRegion(r);
    return out;
  }
  static std::vector<Box> Expect(const Box& whole, const std::vector<Box>& cuts) {
    Region* r = miNewRegion(&whole, 1);
    for (const Box& c : cuts) {
      Region* k = miNewRegion(&c, 1);
      miRegionSubtract(r, r, k);
      miFreeRegion(k);
    }
    return Boxes(r);
  }

  HWND host_ = nullptr;
  HostWindowRecord record_{};
  DCState* dc_ = nullptr;
  std::vector<HWND> made_;
  int32_t savedCache_ = 0;
};

TEST_F(HostVisibility, CoveringWindowsAreCutOutInScreenCoordinates) {
  Make(350, 230, 60, 40);                         // over the host window
  Make(250, 300, 80, 100);                        // over its left edge
  Make(100, 100, 30, 30);                         // elsewhere
  Make(420, 200, 40, 40, WS_EX_TRANSPARENT);      // does not count
  EXPECT_EQ(Boxes(sysHostVisibleRegion(dc_)), Expect({0, 0, 200, 150}, {{50, 30, 110, 70}, {-50, 100, 30, 200}}));
  // A scrolled root: the client's (0, 0) shows screen (10, 5), as the host
  // sets the device context's window origin.
  record_.scrollX = 10;
  record_.scrollY = 5;
  SetWindowOrgEx(dc_->hdc, 10, 5, nullptr);
  sysBumpPaintSerial();
  EXPECT_EQ(Boxes(sysHostVisibleRegion(dc_)),
            Expect({10, 5, 210, 155}, {{60, 35, 120, 75}, {-40, 105, 40, 205}}));
  record_.scrollX = record_.scrollY = 0;
  SetWindowOrgEx(dc_->hdc, 0, 0, nullptr);
  // The clip region of the DC state does not narrow the host's.
  Region* clip = sysHostClipRegion(dc_);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->extents, (Box{0, 0, 200, 150}));
  miFreeRegion(clip);
  EXPECT_FALSE(record_.extraFlags & HWR_X_FULLY_VISIBLE);
}

TEST_F(HostVisibility, AnUncoveredWindowIsCachedUntilTheSerialMoves) {
  gProfileSettings.visibleRegionCache = 1;
  EXPECT_EQ(Boxes(sysHostVisibleRegion(dc_)), Expect({0, 0, 200, 150}, {}));
  EXPECT_TRUE(record_.extraFlags & HWR_X_FULLY_VISIBLE);
  EXPECT_EQ(record_.visibleBoxSerial, sysPaintSerial());
  // A window comes over it without the serial moving: the cached box holds.
  HWND cover = CreateWindowEx(WS_EX_TOPMOST, "DeviceVisibilityTest", "", WS_POPUP | WS_VISIBLE, 320, 220, 20, 20,
                              nullptr, nullptr, nullptr, nullptr);
  made_.push_back(cover);
  NotifyWindowSurfacesChanged();
  EXPECT_EQ(Boxes(sysHostVisibleRegion(dc_)), Expect({0, 0, 200, 150}, {}));
  sysBumpPaintSerial();
  EXPECT_EQ(Boxes(sysHostVisibleRegion(dc_)), Expect({0, 0, 200, 150}, {{20, 20, 40, 40}}));
  EXPECT_FALSE(record_.extraFlags & HWR_X_FULLY_VISIBLE);
  EXPECT_EQ(record_.visibleBoxSerial, 0u);
  // Without the option nothing is cached.
  gProfileSettings.visibleRegionCache = 0;
  DestroyWindow(cover);
  made_.pop_back();
  NotifyWindowSurfacesChanged();
  sysBumpPaintSerial();
  EXPECT_EQ(Boxes(sysHostVisibleRegion(dc_)), Expect({0, 0, 200, 150}, {}));
  EXPECT_EQ(record_.visibleBoxSerial, 0u);
}

bool Ring(int x, int y) { return x < 40 && y < 40 && (x < 2 || y < 2); }

TEST_F(HostVisibility, XCursorsBecome32x32WindowsCursorsWithTheirHotSpot) {
  const int w = 48, h = 48;
  uint64_t stride = CursorRowBytes(w);
  auto* src = static_cast<uint8_t*>(XallocZeroed(stride * h, 1));
  auto* msk = static_cast<uint8_t*>(XallocZeroed(stride * h, 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (Ring(x, y)) src[stride * y + x / 8] |= bit;
      if (x < 20 || y < 20) msk[stride * y + x / 8] |= bit;
    }
  CursorMetrics m{w, h, 30, 7};
  // Foreground red, background blue.
  CursorRecord* c = MakeCursor(src, msk, m, 0xFFFF, 0, 0, 0, 0, 0xFFFF);
  ASSERT_NE(c, nullptr);
  HCURSOR handle = *static_cast<HCURSOR*>(c->devPriv[0]);
  std::vector<uint32_t> argb;
  int cw = 0, ch = 0, hx = -1, hy = -1;
  ASSERT_TRUE(xtplat::CursorImage(handle, &argb, &cw, &ch, &hx, &hy));
  EXPECT_EQ(cw, 32);
  EXPECT_EQ(ch, 32);
  EXPECT_EQ(hx, 30);
  EXPECT_EQ(hy, 7);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint32_t want = !(x < 20 || y < 20) ? 0u : Ring(x, y) ? 0xFFFF0000u : 0xFF0000FFu;
      ASSERT_EQ(argb[static_cast<size_t>(y) * 32 + x], want) << x << "," << y;
    }
  // Shown, then freed while shown: the arrow takes its place.
  ASSERT_TRUE(sysDisplayCursor(Screen(), c));
  EXPECT_EQ(CurrentHostCursor(), handle);
  ReleaseCursor(c, 0);
  EXPECT_EQ(CurrentHostCursor(), LoadCursor(nullptr, IDC_ARROW));
  EXPECT_FALSE(xtplat::CursorImage(handle, nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
