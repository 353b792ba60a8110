/*
 * Builds and removes the host state that each window test runs in. SetUp resets the modules,
 * installs sinks that append to gEvents, fills the host globals, then registers the classes and
 * creates the root window from them. TearDown detaches the sinks and frees the root before
 * clearing those globals, which hold the handles it needs.
 */
#include "host_windows_fixture.h"

#include <cstdio>

#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "host/boxes.h"
#include "core/os/deferred.h"
#include "host/hostapp.h"
#include "core/base/host_state.h"
#include "host/keyboard.h"
#include "host/pointer.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host/wndprocs.h"
#include "host/xwndproc.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"

namespace host_test {

std::vector<DeviceEvent> gEvents;

namespace {
// Key events carry no position, so x and y are 0, which a test's expected DeviceEvent must match.
void KeySink(uint8_t type, uint8_t keycode, uint32_t) { gEvents.push_back({type, keycode, 0, 0}); }
void PointerSink(uint8_t type, uint8_t button, int x, int y, uint32_t) { gEvents.push_back({type, button, x, y}); }
}  // namespace

void HostWorld::SetUp() {
  xtplat::ResetUserForTest();
  xtplat::ClearMessageBoxHistory();
  ResetPumpForTest();
  ClearDeferredCallsForTest();
  ResetHostWindowsForTest();
  ResetXWindowProcForTest();
  ResetKeyboardForTest();
  ResetPointerForTest();
  ResetBoxesForTest();
  gEvents.clear();
  SetHostKeySink(KeySink);
  SetHostPointerSink(PointerSink);
  gHostApp = HostApplication{};
  gHostApp.threadId = GetCurrentThreadId();
  gHostApp.shellLevel = 2;
  gHostSettings.multiWindow = false;
  gHostSettings.localNumLockMode = false;
  gHostSettings.middleButtonSpeed = 100000;
  gHostState.platform = 2;
  gHostState.shuttingDown = false;
  std::snprintf(gHostApp.mainClass, sizeof gHostApp.mainClass, "XTavrinTest");
  std::snprintf(gHostApp.frameClass, sizeof gHostApp.frameClass, "XTavrinTestSW");
  gHostApp.wholeRegion = CreateRectRgn(0, 0, 30000, 30000);
  gHostApp.displayWidth = 400;
  gHostApp.displayHeight = 300;
  WNDCLASS wc{};
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.style = CS_OWNDC;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  wc.lpfnWndProc = ServerMainWndProc;
  wc.lpszClassName = gHostApp.mainClass;
  ASSERT_NE(RegisterClass(&wc), 0);
  // The second class reuses the structure, so it shares the style, brush and extra bytes of the
  // first.
  wc.lpfnWndProc = HostFrameWndProc;
  wc.lpszClassName = gHostApp.frameClass;
  ASSERT_NE(RegisterClass(&wc), 0);
  // The outer size is the 400 x 300 display plus 8 and 27 for the frame.
  root = hostCreateWindow(nullptr, 0, 0, 408, 327, "root", WS_OVERLAPPEDWINDOW, 0, gHostApp.mainClass, nullptr,
                          nullptr);
  ASSERT_NE(root, nullptr);
  main = root->window;
  gHostApp.root = root;
  gHostApp.mainWindow = gHostApp.controlWindow = main;
  root->originX = root->originY = 0;  // single-window mode: the root at the client corner
  root->contentWidth = 400;
  root->contentHeight = 300;
  ShowWindow(main, SW_SHOWNORMAL);
  Pump();
  // Tests start as if the request loop were waiting; with this false, painting is kept in the
  // root's pendingDamage.
  gPump.waiting = true;
  // Drops whatever showing the window recorded, so a test sees its own events alone.
  gEvents.clear();
}

void HostWorld::TearDown() {
  SetHostKeySink(nullptr);
  SetHostPointerSink(nullptr);
  gPump.waiting = false;
  // The root is still null if an assertion ended SetUp early.
  if (gHostApp.root) hostFreeWindowRecord(gHostApp.root);
  gHostApp.root = nullptr;
  DeleteObject(gHostApp.wholeRegion);
  ClearDeferredCallsForTest();
  ResetHostWindowsForTest();
  ResetKeyboardForTest();
  xtplat::ResetUserForTest();
  sysReleaseProcessObjects();
  gHostApp = HostApplication{};
}

LRESULT HostWorld::Send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessage(main, message, wParam, lParam); }

void HostWorld::Pump() {
  // The limit of 1000 ends the loop even if handling messages keeps producing more.
  for (int i = 0; i < 1000 && DispatchOneMessage() == 1; ++i) {
  }
}

void HostWorld::LoadShippedKeymap() {
  char path[4096];
  std::snprintf(path, sizeof path, "%s/QNUS.MAP", xtplat::InstallDir());
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_EQ(LoadKeymapFile(path), 0) << path;
}

LPARAM KeyLParam(UINT scan, bool extended, bool repeat, bool release) {
  // A release also sets bit 30, the key having been down: scan 0x1E gives 0x001E0001 pressed and
  // 0xC01E0001 released. The scan code is not masked, so one above 0xFF would spill into the
  // extended bit.
  uint32_t l = 1 | (scan << 16) | (extended ? 1u << 24 : 0) | (repeat || release ? 1u << 30 : 0) | (release ? 1u << 31 : 0);
  return static_cast<LPARAM>(l);
}

}  // namespace host_test
