// Window DCs over the desktop, through a fake window manager.
#include <cstring>
#include <map>

#include "gdi_util.h"

namespace {

// Two windows: A at (10, 10)-(40, 30) on the desktop, with B above it at
// (30, 20)-(50, 40) covering A's lower-right corner.
struct FakeWindows {
  // What the fake manager knows about one window. Both rectangles are in desktop coordinates;
  // erase is the flag handed out with the update region, and hasUpdate says that region has not
  // been taken yet.
  struct W {
    RECT client;
    bool alive = true;
    bool erase = true;
    bool hasUpdate = true;
    RECT update;
  };
  std::map<HWND, W> wins;
  int erased = 0;
  // The hooks are plain functions without captures, so they reach the current object through this
  // pointer. Just one FakeWindows can be in use at a time.
  static FakeWindows* self;

  static HWND A() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(1)); }
  static HWND B() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(2)); }

  FakeWindows() {
    self = this;
    wins[A()] = W{{10, 10, 40, 30}, true, true, true, {12, 12, 20, 16}};
    wins[B()] = W{{30, 20, 50, 40}, true, false, true, {30, 20, 50, 40}};
    static const WindowSurfaceHooks hooks{
        [](HWND h, RECT* r) {
          auto it = self->wins.find(h);
          // An unknown window and a dead one are answered alike, with false.
          if (it == self->wins.end() || !it->second.alive) return false;
          *r = it->second.client;
          return true;
        },
        nullptr,
        [](HWND h, HRGN rgn) {
          const W& w = self->wins[h];
          SetRectRgn(rgn, w.client.left, w.client.top, w.client.right, w.client.bottom);
          // Only A is overlapped: B's rectangle takes the corner (30, 20)-(40, 30) out of A's
          // visible region.
          if (h == A()) {
            const RECT& b = self->wins[B()].client;
            HRGN cover = CreateRectRgn(b.left, b.top, b.right, b.bottom);
            CombineRgn(rgn, rgn, cover, RGN_DIFF);
            DeleteObject(cover);
          }
          return true;
        },
        [](HWND h, HRGN rgn, BOOL* erase) {
          W& w = self->wins[h];
          if (!w.hasUpdate) return false;
          SetRectRgn(rgn, w.update.left, w.update.top, w.update.right, w.update.bottom);
          *erase = w.erase;
          // The update region is handed out once; until the flag is set again, later requests get
          // false.
          w.hasUpdate = false;
          return true;
        },
        [](HWND h, HDC) {
          self->erased++;
          // True means that the window erased its own background. A answers false, so BeginPaint
          // leaves fErase set for the caller.
          return h == B();
        },
    };
    SetWindowSurfaceHooks(&hooks);
  }
  // The hooks read through self, so they are removed before the object goes.
  ~FakeWindows() { SetWindowSurfaceHooks(nullptr); }
};
FakeWindows* FakeWindows::self = nullptr;

struct WindowDc : testing::Test {
  void SetUp() override {
    xtplat::ConfigureDesktop(64, 48, 32);
    HDC d = GetDC(nullptr);
    PatBlt(d, 0, 0, 64, 48, BLACKNESS);
    ReleaseDC(nullptr, d);
    // Clearing the desktop counts as damage too; taking it here leaves the tests with the damage
    // of their own drawing.
    xtplat::TakeDesktopDamage(nullptr);
  }
  void TearDown() override { xtplat::ConfigureDesktop(320, 240, 32); }
  // As a member it is built before SetUp runs and destroyed after TearDown, so the hooks are in
  // place throughout.
  FakeWindows fw;
  // The bounds repeat the desktop size chosen in SetUp and must change with it.
  int Count(COLORREF c) {
    int n = 0;
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) n += xtplat::DesktopColorAt(x, y) == c;
    return n;
  }
};

TEST_F(WindowDc, DrawsInTheClientAreaMinusCoveredParts) {
  HDC dc = GetDC(FakeWindows::A());
  ASSERT_TRUE(dc);
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);  // B covers a corner
  // The box is in client coordinates and still spans the full 30 x 20, since an L-shape reaches
  // all four sides.
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 30);
  EXPECT_EQ(box.bottom, 20);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{-100, -100, 100, 100};
  FillRect(dc, &all, red);
  // 30 x 20 client area less the 10 x 10 corner under B.
  EXPECT_EQ(Count(RGB(255, 0, 0)), 600 - 100);
  EXPECT_EQ(xtplat::DesktopColorAt(10, 10), RGB(255, 0, 0));  // device (0, 0)
  EXPECT_EQ(xtplat::DesktopColorAt(35, 25), RGB(0, 0, 0));    // under B
  EXPECT_EQ(xtplat::DesktopColorAt(9, 10), RGB(0, 0, 0));
  RECT dmg;
  ASSERT_TRUE(xtplat::TakeDesktopDamage(&dmg));
  EXPECT_EQ(dmg.left, 10);
  EXPECT_EQ(dmg.right, 40);
  // Taking the damage also clears it, so a second call finds none.
  EXPECT_FALSE(xtplat::TakeDesktopDamage(&dmg));
  // Window and viewport origins and a clip of our own combine with it.
  SetViewportOrgEx(dc, 5, 0, nullptr);
  HRGN clip = CreateRectRgn(0, 0, 8, 2);
  SelectClipRgn(dc, clip);
  // Logical x = -5 is device 0 after the viewport shift. The clip is in device units and does not
  // move with the origin, so 8 x 2 = 16 pixels turn white.
  PatBlt(dc, -5, 0, 100, 100, WHITENESS);
  EXPECT_EQ(Count(RGB(255, 255, 255)), 16);
  // A release with the wrong window is refused and leaves the DC held, so the next call still
  // succeeds.
  EXPECT_EQ(ReleaseDC(FakeWindows::B(), dc), 0);  // not B's DC
  EXPECT_EQ(ReleaseDC(FakeWindows::A(), dc), 1);
  DeleteObject(clip);
  DeleteObject(red);
}

TEST_F(WindowDc, FollowsTheWindowAndStopsWhenItGoes) {
  HDC dc = GetDC(FakeWindows::B());
  fw.wins[FakeWindows::B()].client = RECT{0, 0, 4, 4};
  // The DC was obtained before the move; after this call it follows the window's new rectangle.
  NotifyWindowSurfacesChanged();
  PatBlt(dc, 0, 0, 100, 100, WHITENESS);
  EXPECT_EQ(Count(RGB(255, 255, 255)), 16);
  EXPECT_EQ(xtplat::DesktopColorAt(0, 0), RGB(255, 255, 255));
  fw.wins[FakeWindows::B()].alive = false;
  NotifyWindowSurfacesChanged();
  PatBlt(dc, 0, 0, 100, 100, BLACKNESS);
  // The pixel is still white because drawing through a DC whose window is gone has no effect. The
  // DC can still be released below, but a new one is refused.
  EXPECT_EQ(xtplat::DesktopColorAt(0, 0), RGB(255, 255, 255));
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), NULLREGION);
  EXPECT_EQ(ReleaseDC(FakeWindows::B(), dc), 1);
  EXPECT_EQ(GetDC(FakeWindows::B()), nullptr);
}

TEST_F(WindowDc, BeginPaintClipsToTheUpdateRegion) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(FakeWindows::A(), &ps);
  ASSERT_TRUE(dc);
  EXPECT_EQ(ps.hdc, dc);
  // The update region (12, 12)-(20, 16) less A's origin (10, 10) gives (2, 2)-(10, 6), an area of
  // 8 x 4 pixels.
  EXPECT_EQ(ps.rcPaint.left, 2);  // client coordinates
  EXPECT_EQ(ps.rcPaint.top, 2);
  EXPECT_EQ(ps.rcPaint.right, 10);
  EXPECT_EQ(ps.rcPaint.bottom, 6);
  EXPECT_TRUE(ps.fErase);  // A does not erase when asked
  EXPECT_EQ(fw.erased, 1);
  PatBlt(dc, 0, 0, 30, 20, WHITENESS);
  EXPECT_EQ(Count(RGB(255, 255, 255)), 8 * 4);
  // Removing our own clip keeps the update region's.
  SelectClipRgn(dc, nullptr);
  PatBlt(dc, 0, 0, 30, 20, WHITENESS);
  EXPECT_EQ(Count(RGB(255, 255, 255)), 8 * 4);
  EXPECT_TRUE(EndPaint(FakeWindows::A(), &ps));
  // B erases for itself; its update region lies under nothing.
  HDC b = BeginPaint(FakeWindows::B(), &ps);
  EXPECT_FALSE(ps.fErase);
  // B's right edge 50 less its left edge 30.
  EXPECT_EQ(ps.rcPaint.right, 20);
  EndPaint(FakeWindows::B(), &ps);
  // With the update region taken, a second BeginPaint paints nothing.
  b = BeginPaint(FakeWindows::B(), &ps);
  RECT box;
  EXPECT_EQ(GetClipBox(b, &box), NULLREGION);
  EndPaint(FakeWindows::B(), &ps);
}

TEST_F(WindowDc, TheDesktopDcCoversTheWholeDesktopOnly) {
  HDC d = GetDC(nullptr);
  RECT box;
  EXPECT_EQ(GetClipBox(d, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 64);
  EXPECT_EQ(box.bottom, 48);
  PatBlt(d, -10, -10, 1000, 1000, WHITENESS);
  // The fill passes over both windows: the desktop DC is not cut by them.
  EXPECT_EQ(Count(RGB(255, 255, 255)), 64 * 48);
  // A copy between windows reads the desktop.
  HDC a = GetDC(FakeWindows::A());
  HDC b = GetDC(FakeWindows::B());
  PatBlt(a, 0, 0, 1, 1, BLACKNESS);
  // A's (0, 0) is desktop (10, 10), made black just before, and B's (0, 0) is desktop (30, 20),
  // where the copy must arrive.
  BitBlt(b, 0, 0, 1, 1, a, 0, 0, SRCCOPY);
  EXPECT_EQ(xtplat::DesktopColorAt(30, 20), RGB(0, 0, 0));
  xtplat::DesktopBits bits = xtplat::DesktopPixels();
  EXPECT_EQ(bits.bitsPerPixel, 32);
  EXPECT_EQ(bits.width, 64);
  uint32_t px;
  // Rows are stride bytes apart and pixels four bytes wide; copying the bytes avoids any
  // assumption about alignment.
  std::memcpy(&px, bits.bits + 20 * bits.stride + 4 * 30, 4);
  EXPECT_EQ(px, 0u);
  // Each DC goes back with its own window, since a mismatched pair is refused.
  for (HDC h : {a, b}) ReleaseDC(h == a ? FakeWindows::A() : FakeWindows::B(), h);
  EXPECT_EQ(ReleaseDC(nullptr, d), 1);
}

}  // namespace
