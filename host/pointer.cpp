// The pointer device, capture, cursors, warping and the wheel.
#include "host/pointer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/os/deferred.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "gdi/gc_validate.h"
#include "gdi/windows_device.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/keyboard.h"
#include "host/pump.h"
#include "host/settings.h"
#include "platform/win32/kernel.h"

#if __has_include("core/protocol/input_device.h")
#include "core/protocol/input_device.h"
#define XT_HAVE_INPUT_DEVICES 1
#endif

namespace {

// Set by DEVICE_INIT and cleared by DEVICE_CLOSE. While it is null or switched off, pointer events
// are dropped unless a sink is set.
[[maybe_unused]] InputDevice* gPointer = nullptr;
// Last reported position in root coordinates. Motion is compared against it, and wheel clicks are
// posted at it.
int gX = 0, gY = 0;
uint32_t gButtonsDown = 0;  // bit n: X button n
uint32_t gLastInputTime = 0;
// CAPTURE_GRAB and CAPTURE_BUTTON are independent reasons for one Windows capture, which is given
// back only when both are clear.
int gCaptureBits = 0;
HCURSOR gCurrentCursor = nullptr;
HCURSOR gSavedCursor = nullptr;
int gDeferredReleases = 0;
HostPointerSink gSink = nullptr;

// Allocated by QueueDeferredButtonRelease and freed by DeferredButtonRelease. The position is in
// screen coordinates, since the window may move before the release runs.
struct ReleaseRecord {
  HWND window;
  int x, y;
};

// The wheel.
UINT gWheelMessage = WM_MOUSEWHEEL;
UINT gSupportMessage = 0, gLinesMessage = 0;
HWND gWheelDriver = nullptr;
bool gWheelNative = true;
bool gWheelPresent = false;
int gScrollLines = 3;
// Rotation left over after whole notches, between -119 and 119, with the sign of the last total.
int gAccumulated = 0;
int32_t gWheel[5] = {0, 0, 0, 0, 0};  // on, page back, page forward, line back, line forward

bool Accepting() { return gPump.waiting; }

// Translates to X numbering, where the middle button is 2 and the right one 3. Other messages,
// double-clicks among them, return false and leave both outputs unset.
bool OnePointerPart(UINT message, uint8_t* type, uint8_t* button) {
  switch (message) {
    case WM_MOUSEMOVE: *type = 6, *button = 0; return true;
    case WM_LBUTTONDOWN: *type = 4, *button = 1; return true;
    case WM_LBUTTONUP: *type = 5, *button = 1; return true;
    case WM_RBUTTONDOWN: *type = 4, *button = 3; return true;
    case WM_RBUTTONUP: *type = 5, *button = 3; return true;
    case WM_MBUTTONDOWN: *type = 4, *button = 2; return true;
    case WM_MBUTTONUP: *type = 5, *button = 2; return true;
  }
  return false;
}

// The system's "one page per notch" value is the largest UINT, which becomes -1 here;
// HandleMouseWheel tests for that. 3 is the fallback when the system or the wheel driver cannot be
// asked.
int ReadScrollLines() {
  UINT lines = 3;
  if (gWheelNative) {
    if (!SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) lines = 3;
    return static_cast<int>(lines);
  }
  if (!gLinesMessage || !gWheelDriver) return 3;
  return static_cast<int>(SendMessage(gWheelDriver, gLinesMessage, 0, 0));
}

}  // namespace

void HostPointerPosition(int* x, int* y) {
  *x = gX;
  *y = gY;
}
void HostNoteInputTime(uint32_t t) { gLastInputTime = t; }
uint32_t HostLastInputTime() { return gLastInputTime; }
void SetHostPointerSink(HostPointerSink sink) { gSink = sink; }

// ---- events ----

void HostMouseMessage(HWND window, UINT message, LPARAM lParam) {
  HostWindowRecord* r = hostRecordOf(window);
  if (!r) return;
  // The words are sign-extended because a captured mouse can be left of or above the client area.
  // With scrollX 100 and originX 0, a low word of 0xFFF6 is -10 and gives x = 90.
  int x = r->scrollX + r->originX + static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
  int y = r->scrollY + r->originY + static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
  if (!Accepting()) return;
  // Alt may have been released while another window had the focus. If it is still marked down but
  // Windows says it is up, its release goes out first, so that the pointer event does not carry a
  // stale modifier.
  if (AltDownMark() && !(GetKeyState(VK_MENU) & 0x8000)) SendHostKey(WM_KEYUP, KeymapAltKeycode(), 0, window);
  HostPointerEvent(message, x, y);
}

namespace {

// One pointer event of the core's kind (4 press, 5 release, 6 motion).
void PostPointerPart(uint8_t type, uint8_t button, int x, int y) {
#ifdef XT_HAVE_INPUT_DEVICES
  if (!gSink && (!gPointer || !gPointer->on)) return;
#else
  if (!gSink) return;
#endif
  if (type == 6) {
    // Windows can send mouse moves without any movement; these are dropped here.
    if (x == gX && y == gY) return;
  } else {
    // Presses and releases are kept in strict pairs: a press of a button already down, or a
    // release of one already up, is dropped. Callers may therefore send releases for all buttons
    // without checking. Button 3 uses bit 8.
    uint32_t bit = 1u << button;
    if (type == 4) {
      if (gButtonsDown & bit) return;
      gButtonsDown |= bit;
    } else {
      if (!(gButtonsDown & bit)) return;
      gButtonsDown &= ~bit;
    }
  }
  uint32_t now = ServerTimeMillis();
  gLastInputTime = now;
  gX = x;
  gY = y;
  // A sink takes the event instead of the device, after the button and position state has been
  // updated.
  if (gSink) {
    gSink(type, button, x, y, now);
    return;
  }
#ifdef XT_HAVE_INPUT_DEVICES
  ProtocolEvent e{};
  e.set8(0, type);
  e.set8(1, button);
  e.set32(4, now);
  // Root x and y are 16-bit fields in the X event, so only the low words are sent.
  e.set16(20, static_cast<uint16_t>(x));
  e.set16(22, static_cast<uint16_t>(y));
  gPointer->inputRoutine(&e, gPointer, 1);
#endif
}

}  // namespace

void HostPointerEvent(UINT message, int x, int y) {
  uint8_t type, button;
  if (OnePointerPart(message, &type, &button)) PostPointerPart(type, button, x, y);
}

// ---- capture ----

void HostCapture(HWND window, int reason) {
  int bit = reason ? CAPTURE_GRAB : CAPTURE_BUTTON;
  // Only the first reason takes the capture, and only if a server window has the focus and nobody
  // in this thread holds the capture. Later reasons just add their bit, and the capture stays with
  // the first window.
  if (!gCaptureBits) {
    if (!IsServerWindow(GetFocus())) return;
    if (GetCapture()) return;
    if (!gHostSettings.multiWindow && IsIconic(gHostApp.mainWindow)) return;
    SetCapture(window);
  }
  gCaptureBits |= bit;
}

// The button reason ends only when keyFlags shows none of the three buttons down, so releasing one
// of two held buttons keeps the capture.
void HostReleaseCapture(bool grab, WPARAM keyFlags) {
  if (grab)
    gCaptureBits &= ~CAPTURE_GRAB;
  else if (!(keyFlags & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)))
    gCaptureBits &= ~CAPTURE_BUTTON;
  if (!gCaptureBits) ReleaseCapture();
}

int HostCaptureBits() { return gCaptureBits; }
void HostClearCaptureBits() { gCaptureBits = 0; }

void HostGrabCapture(HostWindowRecord* r, bool on) {
  if (!r) return;
  if (on) {
    HostCapture(r->window, 1);
    // With the capture held, SetHostCursor looks at the capturing window, so a cursor that was
    // only remembered before can now be shown.
    if (gCurrentCursor) SetHostCursor(gCurrentCursor);
  } else {
    HostReleaseCapture(true, 0);
  }
}

void HostCapturePointerGrab(WindowRecord* w) { HostGrabCapture(sysGetWindowHost(w), true); }
void HostReleasePointerGrab(WindowRecord* w) { HostGrabCapture(sysGetWindowHost(w), false); }

// ---- cursors ----

HCURSOR SetHostCursor(HCURSOR cursor) {
  HWND w = GetCapture();
  if (!w) {
    POINT p;
    GetCursorPos(&p);
    w = WindowFromPoint(p);
  }
  HCURSOR previous = nullptr;
  bool ours = w && reinterpret_cast<HINSTANCE>(GetWindowLongPtr(w, GWLP_HINSTANCE)) == gHostApp.instance;
  if (ours && cursor) previous = SetCursor(cursor);
  gCurrentCursor = cursor;
  return previous;
}

HCURSOR SetHostCursorByName(LPCSTR name) { return SetHostCursor(LoadCursor(nullptr, name)); }
HCURSOR CurrentHostCursor() { return gCurrentCursor; }

void hostShowWaitCursor() {
  // The capture comes first, so that the wait cursor can show even where the pointer is over
  // another program. hostEndWaitCursor restores the cursor before letting go for the same reason.
  HostGrabCapture(gHostApp.root, true);
  gSavedCursor = gCurrentCursor;
  SetHostCursorByName(IDC_WAIT);
}

void hostEndWaitCursor() {
  SetHostCursor(gSavedCursor);
  HostGrabCapture(gHostApp.root, false);
}

void HostWarpCursor(HostWindowRecord* r, int x, int y) {
  if (!r) return;
  if (!gHostSettings.multiWindow && IsIconic(gHostApp.mainWindow)) return;
  if (HostCaptureIsForeign()) return;
  POINT cur;
  GetCursorPos(&cur);
  // The pointer is left alone while it is over another program's window.
  if (!IsServerWindow(WindowFromPoint(cur))) return;
  POINT p{x, y};
  // In single-window mode, root coordinates become client coordinates by taking off the scroll
  // offset, then screen coordinates. In multi-window mode they are used as they are.
  if (!gHostSettings.multiWindow) {
    p.x -= r->scrollX;
    p.y -= r->scrollY;
    ClientToScreen(r->window, &p);
  }
  SetCursorPos(p.x, p.y);
}

bool HostSetCursorPosition(ScreenRecord*, int x, int y, bool generate) {
  // The event must go out before gX and gY are set, or PostPointerPart would see no change and
  // drop it.
  if (generate) HostPointerEvent(WM_MOUSEMOVE, x, y);
  HostWarpCursor(gHostApp.root, x, y);
  gX = x;
  gY = y;
  return true;
}

// ---- deferred release ----

void QueueDeferredButtonRelease(HWND window, int x, int y) {
  auto* r = static_cast<ReleaseRecord*>(Xalloc(sizeof(ReleaseRecord)));
  if (!r) return;
  *r = ReleaseRecord{window, x, y};
  // Once queued, the record belongs to DeferredButtonRelease; if queueing fails it is freed here
  // and not counted.
  if (!QueueDeferredCall(100, 0, DeferredButtonRelease, r)) {
    XallocFree(r);
    return;
  }
  ++gDeferredReleases;
}

void DeferredButtonRelease(void* record) {
  auto* r = static_cast<ReleaseRecord*>(record);
  // While a press is still held back, its release must not overtake it, so the same record is
  // queued again and the count stays. If that fails, the release is carried out now.
  if (gPump.heldPressTime) {
    if (QueueDeferredCall(100, 0, DeferredButtonRelease, r)) return;
  }
  gCaptureBits &= ~CAPTURE_BUTTON;
  if (IsWindow(r->window)) {
    POINT p{r->x, r->y};
    ScreenToClient(r->window, &p);
    // Negative client coordinates survive the cast to WORD, because HostMouseMessage sign-extends
    // them again.
    LPARAM lp = MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
    HostMouseMessage(r->window, WM_LBUTTONUP, lp);
    HostMouseMessage(r->window, WM_MBUTTONUP, lp);
    HostMouseMessage(r->window, WM_RBUTTONUP, lp);
  }
  XallocFree(r);
  if (gDeferredReleases > 0) --gDeferredReleases;
}

int DeferredReleaseCount() { return gDeferredReleases; }

// ---- wheel ----

void InitMouseWheel() {
  OSVERSIONINFO v{};
  v.dwOSVersionInfoSize = sizeof v;
  bool ok = GetVersionEx(&v);
  bool win95 = v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && v.dwMajorVersion == 4 && v.dwMinorVersion == 0;
  // Windows 95 and NT 3.x lack WM_MOUSEWHEEL; there the wheel driver's window and its registered
  // messages are used.
  if (ok && v.dwMajorVersion > 3 && !win95) {
    gWheelNative = true;
    gWheelMessage = WM_MOUSEWHEEL;
    gWheelPresent = GetSystemMetrics(SM_MOUSEWHEELPRESENT) != 0;
    gScrollLines = ReadScrollLines();
    return;
  }
  gWheelNative = false;
  gWheelDriver = FindWindow("MouseZ", "Magellan MSWHEEL");
  gWheelMessage = RegisterWindowMessage("MSWHEEL_ROLLMSG");
  gSupportMessage = RegisterWindowMessage("MSH_WHEELSUPPORT_MSG");
  gLinesMessage = RegisterWindowMessage("MSH_SCROLL_LINES_MSG");
  gWheelPresent = gSupportMessage && gWheelDriver && SendMessage(gWheelDriver, gSupportMessage, 0, 0);
  // This must follow the message registration and the window search, as ReadScrollLines uses both.
  gScrollLines = ReadScrollLines();
}

void SetWheelSettings(const int32_t block[5]) {
  if (!gWheelPresent || !block) return;
  std::memcpy(gWheel, block, sizeof gWheel);
}

UINT WheelMessage() { return gWheelMessage; }
int WheelAccumulated() { return gAccumulated; }
int WheelScrollLines() { return gScrollLines; }

int HandleMouseWheel(HWND window, WPARAM wParam, LPARAM) {
  bool buttons = gHostSettings.wheelButtons;
  // Returning 0 leaves the message unhandled and the accumulator untouched. Click mode needs
  // neither the key settings nor a line count.
  if (!buttons && (!gWheel[0] || gScrollLines == 0)) return 0;
  int delta = gWheelNative ? static_cast<int16_t>(HIWORD(wParam)) : static_cast<int>(static_cast<intptr_t>(wParam));
  // Added in 64 bits, since the non-native delta can be a full int.
  int64_t a = static_cast<int64_t>(gAccumulated) + delta;
  a = std::clamp<int64_t>(a, INT_MIN / 2, INT_MAX / 2);
  // Whole notches only; what is left of a notch waits for the next turn.
  int64_t notches = a / 120;
  // A total of 300 gives 2 notches and keeps 60; -150 gives -1 and keeps -30, as division
  // truncates toward zero.
  gAccumulated = static_cast<int>(a % 120);
  if (buttons) {
    // As X clients expect of a wheel: a click of button 4 for each notch
    // away from the user, of button 5 for each notch toward, where the
    // pointer is.
    if (!Accepting()) return 1;
    auto button = static_cast<uint8_t>(notches > 0 ? 4 : 5);
    int64_t n = std::min<int64_t>(notches < 0 ? -notches : notches, 100);
    for (int64_t i = 0; i < n; ++i) {
      PostPointerPart(4, button, gX, gY);
      PostPointerPart(5, button, gX, gY);
    }
    return 1;
  }
  int64_t count;
  UINT key;
  if (gScrollLines == -1) {
    count = notches;
    key = static_cast<UINT>(a >= 1 ? gWheel[2] : gWheel[1]);
  } else {
    // With 3 lines per notch, 2 notches make 6 key strokes.
    count = static_cast<int64_t>(gScrollLines) * notches;
    key = static_cast<UINT>(a > 0 ? gWheel[4] : gWheel[3]);
  }
  if (key && count != 0) {
    UINT scan = MapVirtualKey(key, 0);
    int64_t n = std::min<int64_t>(count < 0 ? -count : count, 1000);
    for (int64_t i = 0; i < n; ++i) {
      PostMessage(window, WM_KEYDOWN, key, static_cast<LPARAM>(scan << 16));
      // Bits 30 and 31 of lParam mark a key that was down and is now going up.
      PostMessage(window, WM_KEYUP, key, static_cast<LPARAM>(static_cast<uint32_t>((scan | 0xC000u) << 16)));
    }
  }
  return 1;
}

int WheelSettingChanged(HWND, WPARAM wParam, LPARAM) {
  // Returns 1 only if the line count was read again, which is done only while the wheel's key
  // setting is on.
  if (wParam != SPI_SETWHEELSCROLLLINES || !gWheel[0]) return 0;
  gScrollLines = ReadScrollLines();
  if (gScrollLines == 0 && !gWheelNative && !gLinesMessage) gScrollLines = 3;
  return 1;
}

// ---- the device ----

#ifdef XT_HAVE_INPUT_DEVICES
namespace {
int NoMotionHistory(InputDevice*, MotionRecord*, uint32_t, uint32_t, void*) { return 0; }
void NoPointerControl(InputDevice*, const PointerControl*) {}
}  // namespace

int PointerDeviceProc(InputDevice* device, int what) {
  switch (what) {
    case DEVICE_INIT: {
      gPointer = device;
      // The device stays off, and its events are dropped, until DEVICE_ON.
      device->on = false;
      // Buttons 4 and 5 are the wheel's when its notches are clicks.
      uint8_t map[6] = {0, 1, 2, 3, 4, 5};
      // The button count is fixed here, from the setting as it stands at initialisation.
      int count = gHostSettings.wheelButtons ? 5 : 3;
      return SetUpPointerParts(device, map, count, NoMotionHistory, NoPointerControl, 0) ? 0 : 1;
    }
    case DEVICE_ON: device->on = true; return 0;
    case DEVICE_OFF: device->on = false; return 0;
    case DEVICE_CLOSE:
      if (gPointer == device) gPointer = nullptr;
      // A button left marked down would make its next press look like a duplicate.
      gButtonsDown = 0;
      return 0;
  }
  return 0;
}
#endif

void ResetPointerForTest() {
  gX = gY = 0;
  gButtonsDown = 0;
  gCaptureBits = 0;
  gCurrentCursor = gSavedCursor = nullptr;
  gDeferredReleases = 0;
  gSink = nullptr;
  gAccumulated = 0;
  gScrollLines = 3;
  gWheelNative = true;
  // Lets SetWheelSettings accept a block without InitMouseWheel having found a wheel.
  gWheelPresent = true;
  std::memset(gWheel, 0, sizeof gWheel);
}
