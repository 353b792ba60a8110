// The pointer path: three-button emulation in the X window procedure, the
// pointer events' rules, capture reasons and the wheel.
#include <gtest/gtest.h>

#include <vector>

#include "host/keyboard.h"
#include "host/pointer.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host/xwndproc.h"
#include "host_windows_fixture.h"
#include "platform/win32/imm.h"

using namespace host_test;

namespace {

class Pointer : public HostWorld {
 protected:
  LPARAM At(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }
  void Button(UINT message, WPARAM keys, int x = 5, int y = 6) { Send(message, keys, At(x, y)); }
};

TEST_F(Pointer, ThreeButtonEmulation) {
  constexpr WPARAM L = MK_LBUTTON, R = MK_RBUTTON;
  struct Step {
    UINT message;
    WPARAM keys;
    bool timeout;  // the held press's time-out passes before this step
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<DeviceEvent> want;
  } cases[] = {
      {"left, right, left up, right up: one middle",
       {{WM_LBUTTONDOWN, L, false}, {WM_RBUTTONDOWN, L | R, false}, {WM_LBUTTONUP, R, false}, {WM_RBUTTONUP, 0, false}},
       {{4, 2, 5, 6}, {5, 2, 5, 6}}},
      {"a quick left click: the press just before the release",
       {{WM_LBUTTONDOWN, L, false}, {WM_LBUTTONUP, 0, false}},
       {{4, 1, 5, 6}, {5, 1, 5, 6}}},
      {"left held past the time-out, then right: no middle",
       {{WM_LBUTTONDOWN, L, false}, {WM_RBUTTONDOWN, L | R, true}, {WM_RBUTTONUP, L, false}, {WM_LBUTTONUP, 0, false}},
       {{4, 1, 5, 6}, {4, 3, 5, 6}, {5, 3, 5, 6}, {5, 1, 5, 6}}},
      {"a press without its button in the flags does nothing", {{WM_LBUTTONDOWN, 0, false}}, {}},
      {"the real middle button", {{WM_MBUTTONDOWN, MK_MBUTTON, false}, {WM_MBUTTONUP, 0, false}},
       {{4, 2, 5, 6}, {5, 2, 5, 6}}},
  };
  for (const Case& c : cases) {
    gEvents.clear();
    for (const Step& s : c.steps) {
      if (s.timeout) DeliverHeldPress();  // what the pump does when the time-out passes
      Button(s.message, s.keys);
    }
    EXPECT_EQ(gEvents, c.want) << c.what;
    EXPECT_EQ(ChordState(), 0) << c.what;
  }
}

// Without emulation (the pointer has a middle button: automatic, or off)
// every press goes out at once, left and right together included.
TEST_F(Pointer, NoEmulationForAPointerWithAMiddleButton) {
  constexpr WPARAM L = MK_LBUTTON, R = MK_RBUTTON;
  ASSERT_GE(GetSystemMetrics(SM_CMOUSEBUTTONS), 3);
  for (int setting : {0, 2}) {
    gHostSettings.threeButtonEmulation = setting;
    gEvents.clear();
    Button(WM_LBUTTONDOWN, L);
    EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{4, 1, 5, 6}})) << setting << ": the press is not held back";
    Button(WM_RBUTTONDOWN, L | R);
    Button(WM_LBUTTONUP, R);
    Button(WM_RBUTTONUP, 0);
    EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{4, 1, 5, 6}, {4, 3, 5, 6}, {5, 1, 5, 6}, {5, 3, 5, 6}})) << setting;
    EXPECT_EQ(ChordState(), 0);
  }
  gHostSettings.threeButtonEmulation = 1;
}

TEST_F(Pointer, PositionsAreRootCoordinatesAndRepeatsAreDropped) {
  root->scrollX = 30;
  root->scrollY = 40;
  Send(WM_MOUSEMOVE, 0, At(1, 2));
  Send(WM_MOUSEMOVE, 0, At(1, 2));  // the same place
  HostPointerEvent(WM_LBUTTONDOWN, 31, 42);
  HostPointerEvent(WM_LBUTTONDOWN, 31, 42);  // already down
  HostPointerEvent(WM_LBUTTONUP, 31, 42);
  HostPointerEvent(WM_LBUTTONUP, 31, 42);  // already up
  HostPointerEvent(WM_RBUTTONUP, 31, 42);  // never pressed
  EXPECT_EQ(gEvents, (std::vector<DeviceEvent>{{6, 0, 31, 42}, {4, 1, 31, 42}, {5, 1, 31, 42}}));
  int x, y;
  HostPointerPosition(&x, &y);
  EXPECT_EQ(x, 31);
  EXPECT_EQ(y, 42);
  // Nothing while the request loop is away.
  gEvents.clear();
  gPump.waiting = false;
  Send(WM_MOUSEMOVE, 0, At(9, 9));
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(Pointer, TheCaptureFollowsButtonsAndGrabs) {
  SetFocus(main);
  HostCapture(main, 0);  // a button
  EXPECT_EQ(GetCapture(), main);
  HostCapture(main, 1);  // a grab
  // The last button goes up while the grab holds the capture: it stays.
  HostReleaseCapture(false, 0);
  EXPECT_EQ(GetCapture(), main);
  EXPECT_EQ(HostCaptureBits(), CAPTURE_GRAB);
  HostReleaseCapture(true, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  // A button still down in the flags keeps a button capture.
  HostCapture(main, 0);
  HostReleaseCapture(false, MK_RBUTTON);
  EXPECT_EQ(GetCapture(), main);
  HostReleaseCapture(false, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  // Not taken while another window has the focus.
  SetFocus(nullptr);
  HostCapture(main, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(HostCaptureBits(), 0);
}

// Posted key pairs of the wheel, counted from the queue.
std::vector<std::pair<UINT, WPARAM>> TakeWheelKeys(HWND w) {
  std::vector<std::pair<UINT, WPARAM>> out;
  MSG m;
  while (PeekMessage(&m, w, WM_KEYDOWN, WM_KEYUP, PM_REMOVE)) out.push_back({m.message, m.wParam});
  return out;
}

TEST_F(Pointer, WheelNotchesBecomeKeysOfTheConfiguredKeys) {
  const int32_t on[5] = {1, VK_PRIOR, VK_NEXT, VK_UP, VK_DOWN};
  SetWheelSettings(on);
  auto delta = [](int d) { return MAKEWPARAM(0, static_cast<WORD>(static_cast<int16_t>(d))); };
  // Half a notch gives nothing and is kept; the other half gives 3 lines.
  EXPECT_EQ(HandleMouseWheel(main, delta(60), 0), 1);
  EXPECT_TRUE(TakeWheelKeys(main).empty());
  EXPECT_EQ(WheelAccumulated(), 60);
  HandleMouseWheel(main, delta(60), 0);
  std::vector<std::pair<UINT, WPARAM>> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), {{WM_KEYDOWN, VK_DOWN}, {WM_KEYUP, VK_DOWN}});
  EXPECT_EQ(TakeWheelKeys(main), three);
  EXPECT_EQ(WheelAccumulated(), 0);
  // Backward, with a remainder kept toward zero.
  HandleMouseWheel(main, delta(-150), 0);
  auto back = TakeWheelKeys(main);
  EXPECT_EQ(back.size(), 6u);
  EXPECT_EQ(back[0], (std::pair<UINT, WPARAM>{WM_KEYDOWN, VK_UP}));
  EXPECT_EQ(WheelAccumulated(), -30);
  // A page a notch: -240 gives two backward pages.
  ResetPointerForTest();
  SetWheelSettings(on);
  ASSERT_TRUE(SystemParametersInfo(SPI_SETWHEELSCROLLLINES, static_cast<UINT>(-1), nullptr, 0));
  WheelSettingChanged(main, SPI_SETWHEELSCROLLLINES, 0);
  EXPECT_EQ(WheelScrollLines(), -1);
  HandleMouseWheel(main, delta(-240), 0);
  EXPECT_EQ(TakeWheelKeys(main), (std::vector<std::pair<UINT, WPARAM>>{
                                     {WM_KEYDOWN, VK_PRIOR}, {WM_KEYUP, VK_PRIOR}, {WM_KEYDOWN, VK_PRIOR}, {WM_KEYUP, VK_PRIOR}}));
  SystemParametersInfo(SPI_SETWHEELSCROLLLINES, 3, nullptr, 0);
  // With the wheel setting off the wheel is not handled.
  const int32_t off[5] = {0, VK_PRIOR, VK_NEXT, VK_UP, VK_DOWN};
  SetWheelSettings(off);
  EXPECT_EQ(HandleMouseWheel(main, delta(120), 0), 0);
  EXPECT_TRUE(TakeWheelKeys(main).empty());
}

// With WheelButtons each whole notch is a click of button 4 (away from the
// user) or 5 (toward) where the pointer is, whatever keys are configured.
TEST_F(Pointer, WheelNotchesAreClicksOfButtonsFourAndFive) {
  const int32_t keys[5] = {1, VK_PRIOR, VK_NEXT, VK_UP, VK_DOWN};
  SetWheelSettings(keys);
  gHostSettings.wheelButtons = true;
  auto delta = [](int d) { return MAKEWPARAM(0, static_cast<WORD>(static_cast<int16_t>(d))); };
  HostPointerEvent(WM_MOUSEMOVE, 7, 8);
  gEvents.clear();
  struct Case {
    int delta;
    std::vector<DeviceEvent> want;
    int left;
  } cases[] = {
      {120, {{4, 4, 7, 8}, {5, 4, 7, 8}}, 0},
      {60, {}, 60},
      {200, {{4, 4, 7, 8}, {5, 4, 7, 8}, {4, 4, 7, 8}, {5, 4, 7, 8}}, 20},
      {-140, {{4, 5, 7, 8}, {5, 5, 7, 8}}, 0},
      {-240, {{4, 5, 7, 8}, {5, 5, 7, 8}, {4, 5, 7, 8}, {5, 5, 7, 8}}, 0},
  };
  for (const Case& c : cases) {
    gEvents.clear();
    EXPECT_EQ(HandleMouseWheel(main, delta(c.delta), 0), 1);
    EXPECT_EQ(gEvents, c.want) << c.delta;
    EXPECT_EQ(WheelAccumulated(), c.left) << c.delta;
    EXPECT_TRUE(TakeWheelKeys(main).empty()) << "no keys with buttons";
  }
  gHostSettings.wheelButtons = false;
}

}  // namespace

namespace {

TEST_F(Pointer, ASizeMoveLoopGivesBackTheWaitingFlagItFound) {
  gHostSettings.dragFullWindows = TRUE;
  for (bool before : {true, false}) {
    gPump.waiting = before;
    Send(WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_FALSE(gPump.waiting);  // painting during the drag is kept for later
    Send(WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(gPump.waiting, before);
    EXPECT_EQ(SizeMoveDepth(), 0);
  }
  gHostSettings.dragFullWindows = FALSE;
  gPump.waiting = true;
}

TEST_F(Pointer, AnImeResultReleasesItsContext) {
  SetFocus(main);
  EXPECT_TRUE(xtplat::ImeCommitString("\xe6\x97\xa5\xe6\x9c\xac"));
  EXPECT_EQ(xtplat::ImeContextsInUse(), 0);
  // Without a result string the message goes on to Windows untouched.
  Send(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
  EXPECT_EQ(xtplat::ImeContextsInUse(), 0);
}

}  // namespace
