// Activation, keyboard focus and mouse capture; the keyboard state and the
// US layout behind MapVirtualKey and TranslateMessage; the input that a
// display backend injects, routed as Windows routes it; cursors and icons.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

namespace xtuser {
namespace {

// Holds the active, focus and capture windows, the key table and the pointer position, and turns
// injected input into window messages. The Inject functions update this state first and then
// choose a target: InjectKey takes the focus window, RouteMouse the capture window or the one
// under the pointer. Mouse and key messages are posted, while hit tests, activation and focus
// changes are sent at once and may call back in here. For that reason window records are read
// under Lock(), which is released before a message is sent. Cursors and icons live in one handle
// map of their own.
HWND gActive = nullptr;
HWND gFocus = nullptr;
HWND gCapture = nullptr;
// Indexed by virtual key, masked to eight bits. Mouse buttons are kept here too, and the entries
// for Shift, Control and Alt are derived from their two sides by SyncNeutral.
BYTE gKeys[256];  // 0x80 down, 0x01 toggled
// Desktop coordinates, kept inside the virtual screen by InjectMouseMove.
POINT gCursor{0, 0};
int gButtons = 0;  // MK_LBUTTON, MK_RBUTTON, MK_MBUTTON
HCURSOR gCurrentCursor = nullptr;
int gCursorCount = 0;
xtplat::DesktopObserver gObserver{};

// Desktop position of the last button press that was posted; it has no meaning until gPressValid
// is set.
POINT gPress{0, 0};
bool gPressValid = false;
// True while the capture was taken by RouteMouse itself for a press on a caption or edge, so that
// the button release gives back that capture and not one a program asked for.
bool gDragCapture = false;

// Double clicks for classes that ask for them.
struct LastClick {
  // Null means that no first click is waiting; a routed press has a real target, so it cannot
  // match this.
  HWND hwnd = nullptr;
  UINT message = 0;
  DWORD time = 0;
  POINT pt{};
} gLastClick;

// Scan codes of the US keyboard (set 1) by virtual key; extended keys carry
// 0x100.
struct ScanEntry {
  UINT vk;
  UINT scan;
};
// Order matters, because lookups take the first match. A neutral key stands before its sides, and
// keypad digits before the navigation keys that share their low byte, so scan 0x47 gives
// VK_NUMPAD7 and not VK_HOME. VK_PAUSE comes last because VK_NUMLOCK must win scan 0x45.
constexpr ScanEntry kScanCodes[] = {
    {VK_ESCAPE, 0x01}, {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07},
    {'7', 0x08}, {'8', 0x09}, {'9', 0x0A}, {'0', 0x0B}, {VK_OEM_MINUS, 0x0C}, {VK_OEM_PLUS, 0x0D},
    {VK_BACK, 0x0E}, {VK_TAB, 0x0F}, {'Q', 0x10}, {'W', 0x11}, {'E', 0x12}, {'R', 0x13}, {'T', 0x14},
    {'Y', 0x15}, {'U', 0x16}, {'I', 0x17}, {'O', 0x18}, {'P', 0x19}, {VK_OEM_4, 0x1A}, {VK_OEM_6, 0x1B},
    {VK_RETURN, 0x1C}, {VK_CONTROL, 0x1D}, {VK_LCONTROL, 0x1D}, {'A', 0x1E}, {'S', 0x1F}, {'D', 0x20},
    {'F', 0x21}, {'G', 0x22}, {'H', 0x23}, {'J', 0x24}, {'K', 0x25}, {'L', 0x26}, {VK_OEM_1, 0x27},
    {VK_OEM_7, 0x28}, {VK_OEM_3, 0x29}, {VK_SHIFT, 0x2A}, {VK_LSHIFT, 0x2A}, {VK_OEM_5, 0x2B}, {'Z', 0x2C},
    {'X', 0x2D}, {'C', 0x2E}, {'V', 0x2F}, {'B', 0x30}, {'N', 0x31}, {'M', 0x32}, {VK_OEM_COMMA, 0x33},
    {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35}, {VK_RSHIFT, 0x36}, {VK_MULTIPLY, 0x37}, {VK_MENU, 0x38},
    {VK_LMENU, 0x38}, {VK_SPACE, 0x39}, {VK_CAPITAL, 0x3A}, {VK_F1, 0x3B}, {VK_F2, 0x3C}, {VK_F3, 0x3D},
    {VK_F4, 0x3E}, {VK_F5, 0x3F}, {VK_F6, 0x40}, {VK_F7, 0x41}, {VK_F8, 0x42}, {VK_F9, 0x43},
    {VK_F10, 0x44}, {VK_NUMLOCK, 0x45}, {VK_SCROLL, 0x46}, {VK_NUMPAD7, 0x47}, {VK_NUMPAD8, 0x48},
    {VK_NUMPAD9, 0x49}, {VK_SUBTRACT, 0x4A}, {VK_NUMPAD4, 0x4B}, {VK_NUMPAD5, 0x4C}, {VK_NUMPAD6, 0x4D},
    {VK_ADD, 0x4E}, {VK_NUMPAD1, 0x4F}, {VK_NUMPAD2, 0x50}, {VK_NUMPAD3, 0x51}, {VK_NUMPAD0, 0x52},
    {VK_DECIMAL, 0x53}, {VK_F11, 0x57}, {VK_F12, 0x58}, {VK_RCONTROL, 0x11D}, {VK_RMENU, 0x138},
    {VK_DIVIDE, 0x135}, {VK_SNAPSHOT, 0x137}, {VK_HOME, 0x147}, {VK_UP, 0x148}, {VK_PRIOR, 0x149},
    {VK_LEFT, 0x14B}, {VK_RIGHT, 0x14D}, {VK_END, 0x14F}, {VK_DOWN, 0x150}, {VK_NEXT, 0x151},
    {VK_INSERT, 0x152}, {VK_DELETE, 0x153}, {VK_LWIN, 0x15B}, {VK_RWIN, 0x15C}, {VK_APPS, 0x15D},
    {VK_PAUSE, 0x45},
};

// The result may carry the 0x100 mark of an extended key, which callers strip or turn into a flag.
// A key without an entry gives 0.
UINT ScanOf(UINT vk) {
  for (const ScanEntry& e : kScanCodes)
    if (e.vk == vk) return e.scan;
  return 0;
}

// Compares low bytes only, so the extended mark plays no part: 0x1D and 0x11D both give
// VK_CONTROL, or VK_LCONTROL when sides are wanted.
UINT VkOfScan(UINT scan, bool leftRight) {
  for (const ScanEntry& e : kScanCodes) {
    if ((e.scan & 0xFF) != (scan & 0xFF)) continue;
    UINT vk = e.vk;
    if (!leftRight) {
      // The right Shift has scan 0x36 to itself with no neutral entry, so it has to be folded
      // here; 0x1D and 0x38 meet their neutral entries first.
      if (vk == VK_LSHIFT || vk == VK_RSHIFT) return VK_SHIFT;
      if (vk == VK_LCONTROL || vk == VK_RCONTROL) return VK_CONTROL;
      if (vk == VK_LMENU || vk == VK_RMENU) return VK_MENU;
    } else if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
      continue;  // the sided entry of the same scan code follows
    }
    return vk;
  }
  return 0;
}

// Unshifted and shifted characters of the US layout.
char CharOf(UINT vk, bool shift, bool caps) {
  // Shift and Caps Lock cancel each other: either one alone gives 'A', both or neither give 'a',
  // which is 'A' + 32. Caps Lock affects nothing but letters.
  if (vk >= 'A' && vk <= 'Z') return static_cast<char>((shift != caps) ? vk : vk + 32);
  static const char* digits = "0123456789";
  static const char* shifted = ")!@#$%^&*(";
  // The shifted string is indexed by digit, so Shift with '2' picks index 2, '@'.
  if (vk >= '0' && vk <= '9') return shift ? shifted[vk - '0'] : digits[vk - '0'];
  struct P {
    UINT vk;
    char plain, shift;
  };
  static constexpr P punct[] = {{VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'},
                                {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
                                {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},      {VK_OEM_5, '\\', '|'},
                                {VK_OEM_6, ']', '}'},     {VK_OEM_7, '\'', '"'},     {VK_SPACE, ' ', ' '},
                                {VK_RETURN, '\r', '\r'},  {VK_BACK, '\b', '\b'},     {VK_TAB, '\t', '\t'},
                                {VK_ESCAPE, 27, 27}};
  for (const P& p : punct)
    if (p.vk == vk) return shift ? p.shift : p.plain;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<char>('0' + (vk - VK_NUMPAD0));
  // Zero stands for a key without a character; TranslateMessage posts nothing for it.
  return 0;
}

bool Down(UINT vk) { return (gKeys[vk & 0xFF] & 0x80) != 0; }

// Builds the key-state word of mouse messages. gButtons already uses the MK_ bits, so the two
// modifiers are simply added.
int KeyFlags() {
  int f = gButtons;
  if (Down(VK_SHIFT)) f |= MK_SHIFT;
  if (Down(VK_CONTROL)) f |= MK_CONTROL;
  return f;
}

void SetDown(UINT vk, bool down) {
  BYTE& k = gKeys[vk & 0xFF];
  if (down) {
    // The toggle flips only on the change from up to down, so auto-repeat does not flicker Caps
    // Lock. From 0x00 a press gives 0x81, the release 0x01, the next press 0x80 and its release
    // 0x00.
    if (!(k & 0x80) && (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL || vk == VK_KANA)) k ^= 0x01;
    k |= 0x80;
  } else {
    k &= ~0x80;
  }
}

// The side-neutral keys follow their two sides.
void SyncNeutral() {
  // Recomputed from both sides each time: letting go of the left Shift while the right one is held
  // leaves VK_SHIFT down. The toggle bit is left alone.
  auto both = [](UINT neutral, UINT l, UINT r) {
    bool d = Down(l) || Down(r);
    if (d)
      gKeys[neutral] |= 0x80;
    else
      gKeys[neutral] &= ~0x80;
  };
  both(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  both(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  both(VK_MENU, VK_LMENU, VK_RMENU);
}

HWND TopLevelHandle(HWND h) {
  // The mutex is not recursive, so this helper and the others here that lock for themselves must
  // not be called with Lock() held.
  std::lock_guard<std::mutex> g(Lock());
  Window* w = TopLevelOf(FindWindowRecord(h));
  return w ? w->hwnd : nullptr;
}

// Looks at the window's own style, not at its parents'. A handle without a record counts as
// disabled.
bool Enabled(HWND h) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(h);
  return w && !(w->style & WS_DISABLED);
}

// The next top-level window to activate when `gone` leaves.
HWND NextActivatable(HWND gone) {
  std::lock_guard<std::mutex> g(Lock());
  // The first fit in the order of TopLevels() wins. Hidden, disabled, minimized and tool windows
  // are passed over, as is one already being destroyed.
  for (HWND t : TopLevels()) {
    if (t == gone) continue;
    Window* w = FindWindowRecord(t);
    if (w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) && !w->destroying &&
        !(w->exStyle & WS_EX_TOOLWINDOW) && !(w->style & WS_MINIMIZE))
      return t;
  }
  return nullptr;
}

bool ClassHasDoubleClicks(HWND h) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(h);
  return w && (w->cls->wc.style & CS_DBLCLKS);
}

// The casts keep the low 16 bits, so a negative client coordinate survives: -3 is packed as 0xFFFD
// and read back as a signed word.
LPARAM PackPoint(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// A captured target skips the hit test, the cursor message and activation, and gets the client
// message even when the pointer is outside it. An ncMsg of 0 means the event has no non-client
// form and is dropped there.
void RouteMouse(UINT clientMsg, UINT ncMsg) {
  HWND target;
  bool captured;
  {
    std::lock_guard<std::mutex> g(Lock());
    // A capture handle whose window no longer has a record is ignored, and the pointer position
    // decides instead.
    captured = gCapture && FindWindowRecord(gCapture);
    target = captured ? gCapture : WindowAtPointLocked(gCursor);
  }
  if (!target) return;
  LRESULT hit = HTCLIENT;
  if (!captured) {
    hit = SendMessage(target, WM_NCHITTEST, 0, PackPoint(gCursor.x, gCursor.y));
    SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(clientMsg)));
  }
  bool press = clientMsg == WM_LBUTTONDOWN || clientMsg == WM_RBUTTONDOWN || clientMsg == WM_MBUTTONDOWN;
  // Activation comes before the press is posted, so the window is already active when it reads the
  // click. A disabled top-level window is not asked.
  if (press && !captured) {
    HWND top = TopLevelHandle(target);
    if (top && top != GetActiveWindow() && Enabled(top)) {
      LRESULT ma = SendMessage(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                               MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(clientMsg)));
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) SetActiveWindow(top);
      // The click was spent on activating the window, so no button message follows. Answers that
      // refuse activation still let the click through.
      if (ma == MA_ACTIVATEANDEAT) return;
    }
  }
  // The messages sent above may have disabled or destroyed the target, so it is checked again
  // before posting.
  if (!Enabled(target) || !IsWindow(target)) return;
  if (hit == HTCLIENT) {
    POINT p = gCursor;
    ScreenToClient(target, &p);
    UINT msg = clientMsg;
    if (press && ClassHasDoubleClicks(target)) {
      DWORD now = GetTickCount();
      // A second press counts when it hits the same window with the same button, less than 500 ms
      // later and at most 4 pixels away on each axis. The unsigned subtraction stays right when
      // the tick count wraps.
      if (gLastClick.hwnd == target && gLastClick.message == clientMsg && now - gLastClick.time < 500 &&
          std::abs(gLastClick.pt.x - gCursor.x) <= 4 && std::abs(gLastClick.pt.y - gCursor.y) <= 4) {
        msg = clientMsg + 2;  // the DBLCLK message of the button
        // Forgetting the click makes a third quick press a plain one, not a second double click.
        gLastClick = LastClick{};
      } else {
        gLastClick = LastClick{target, clientMsg, now, gCursor};
      }
    }
    if (press) gPress = gCursor, gPressValid = true;
    // Client messages carry client coordinates and the key flags; the non-client ones below carry
    // desktop coordinates and the hit code.
    PostMessageAt(target, msg, static_cast<WPARAM>(KeyFlags()), PackPoint(p.x, p.y), gCursor);
  } else if (ncMsg) {
    if (ncMsg == WM_NCLBUTTONDOWN || ncMsg == WM_NCRBUTTONDOWN) gPress = gCursor, gPressValid = true;
    PostMessageAt(target, ncMsg, static_cast<WPARAM>(hit), PackPoint(gCursor.x, gCursor.y), gCursor);
    // Input is routed as it comes, not when it is read: a press on a
    // caption or a frame edge takes the capture at once for the move or size
    // loop it will start, so that what follows reaches that window.
    if (ncMsg == WM_NCLBUTTONDOWN && (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT))) {
      // Must follow the post above: the press is already queued for the target when
      // WM_CAPTURECHANGED reaches an earlier holder.
      SetCapture(target);
      gDragCapture = true;
    }
  }
  // Runs after the release has been posted, so the captured window still receives it. If another
  // window has taken the capture meanwhile, that one keeps it.
  if (gDragCapture && clientMsg == WM_LBUTTONUP && captured) {
    gDragCapture = false;
    if (GetCapture() == target) ReleaseCapture();
  }
}

}  // namespace

HWND ActiveWindowLocked() { return gActive; }
// Returns false and leaves the output untouched until a press has been recorded.
bool LastPressPoint(POINT* out) {
  if (!gPressValid) return false;
  *out = gPress;
  return true;
}
HWND FocusWindowLocked() { return gFocus; }
HWND CaptureWindowLocked() { return gCapture; }

// Takes capture, focus and activation away from a window that leaves, including capture or focus
// held by its descendants. The capture and focus handles are cleared before their messages go out,
// so a handler that asks already sees none.
void WindowGone(HWND hwnd, bool destroyed) {
  HWND top = TopLevelHandle(hwnd);
  if (gCapture && (gCapture == hwnd || IsChild(hwnd, gCapture))) {
    HWND old = gCapture;
    gCapture = nullptr;
    SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  }
  if (gFocus && (gFocus == hwnd || IsChild(hwnd, gFocus))) {
    HWND old = gFocus;
    gFocus = nullptr;
    SendMessage(old, WM_KILLFOCUS, 0, 0);
  }
  // Only a top-level window can lose activation here. gActive still names it during its two
  // messages, and is cleared before SetActiveWindow so that the old window is not deactivated a
  // second time.
  if (gActive && top == hwnd && gActive == hwnd) {
    HWND next = NextActivatable(hwnd);
    HWND old = gActive;
    SendMessage(old, WM_NCACTIVATE, FALSE, 0);
    SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(next));
    gActive = nullptr;
    if (next) SetActiveWindow(next);
  }
}

// Tests run from the outside in: outside the window, minimized (all caption), client area, sizing
// edges, caption, and whatever frame is left.
LRESULT HitTest(HWND hwnd, POINT pt) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return HTNOWHERE;
  RECT wr = WindowRectOnDesktop(*w), cr = ClientRectOnDesktop(*w);
  if (!PtInRect(&wr, pt)) return HTNOWHERE;
  if (w->style & WS_MINIMIZE) return HTCAPTION;
  if (PtInRect(&cr, pt)) return HTCLIENT;
  RECT in = FrameInsets(w->style, w->exStyle, false);
  // The left inset serves as the frame thickness on all four sides.
  int f = in.left;
  if (w->style & WS_THICKFRAME) {
    bool l = pt.x < wr.left + f, r = pt.x >= wr.right - f, t = pt.y < wr.top + f, b = pt.y >= wr.bottom - f;
    // Corners go first, since a corner point also passes the tests of both its edges. With f = 4
    // and a window at (100, 50), the point (102, 52) is top left.
    if (t && l) return HTTOPLEFT;
    if (t && r) return HTTOPRIGHT;
    if (b && l) return HTBOTTOMLEFT;
    if (b && r) return HTBOTTOMRIGHT;
    if (l) return HTLEFT;
    if (r) return HTRIGHT;
    if (t) return HTTOP;
    if (b) return HTBOTTOM;
  }
  // WS_CAPTION is made of two style bits, so both must be set; a plain border has only one of
  // them.
  if ((w->style & WS_CAPTION) == WS_CAPTION && pt.y < wr.top + in.top) {
    // Caption height without the frame, used as the width of the square close and system menu
    // boxes. With in.top = 23 and f = 4 it is 19, so in a window ending at x = 300 the close box
    // starts at 277.
    int s = in.top - f;
    if ((w->style & WS_SYSMENU) && pt.x >= wr.right - f - s) return HTCLOSE;
    if ((w->style & WS_SYSMENU) && pt.x < wr.left + f + s) return HTSYSMENU;
    return HTCAPTION;
  }
  return HTBORDER;
}

}  // namespace xtuser

using namespace xtuser;

// ---- activation and focus ----

HWND SetActiveWindow(HWND hwnd) {
  // A child may be passed: its top-level window is the one activated. When nothing changes, the
  // current active window is returned.
  HWND top = TopLevelHandle(hwnd);
  HWND old = gActive;
  if (!top || top == old) return old;
  if (!Enabled(top)) return old;
  if (old && IsWindow(old)) {
    SendMessage(old, WM_NCACTIVATE, FALSE, 0);
    SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
  }
  // Set before the raise and the activation messages, so nested calls see the new window and a
  // repeated request for it ends at once.
  gActive = top;
  SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Raising the window can run procedures that activate another one. That later choice stands, and
  // the remaining messages are skipped.
  if (gActive != top) return old;
  SendMessage(top, WM_NCACTIVATE, TRUE, 0);
  // The old window may have been destroyed by its own handlers, so its handle is tested again
  // before it is passed on.
  SendMessage(top, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old && IsWindow(old) ? old : nullptr));
  PaintFrame(top);
  if (old && IsWindow(old)) PaintFrame(old);
  return old && IsWindow(old) ? old : nullptr;
}

HWND GetActiveWindow() { return gActive; }
HWND GetForegroundWindow() { return gActive; }
BOOL SetForegroundWindow(HWND hwnd) {
  // TRUE reports that the window exists, not that it became active; a disabled one stays as it is.
  if (!IsWindow(hwnd)) return FALSE;
  SetActiveWindow(hwnd);
  return TRUE;
}

HWND SetFocus(HWND hwnd) {
  HWND old = gFocus;
  if (hwnd == old) return old;
  if (hwnd) {
    // Refuses a missing or disabled window and leaves the focus where it was. A null handle skips
    // this block and simply clears the focus.
    if (!IsWindow(hwnd) || !Enabled(hwnd)) return nullptr;
    HWND top = TopLevelHandle(hwnd);
    if (top != gActive) {
      SetActiveWindow(top);
      // Activation may have given the focus elsewhere already.
      old = gFocus;
      if (gFocus == hwnd) return old;
    }
  }
  // Stored before the messages, so GetFocus already gives the new window inside WM_KILLFOCUS.
  gFocus = hwnd;
  if (old && IsWindow(old)) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // The WM_KILLFOCUS handler may have moved the focus elsewhere; then this window is not told that
  // it has it.
  if (hwnd && gFocus == hwnd) SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old && IsWindow(old) ? old : nullptr;
}

HWND GetFocus() { return gFocus; }

HWND SetCapture(HWND hwnd) {
  HWND old = gCapture;
  if (!IsWindow(hwnd)) return old;
  gCapture = hwnd;
  // Capturing again for the same window sends nothing. The former holder learns the new one from
  // lParam.
  if (old && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old = gCapture;
  gCapture = nullptr;
  if (old && IsWindow(old)) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return gCapture; }

// ---- keyboard ----

SHORT GetKeyState(int vk) {
  BYTE k = gKeys[vk & 0xFF];
  // The high bit makes the result negative while the key is down, and the low bit is the toggle:
  // Caps Lock on but released gives 1.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}
SHORT GetAsyncKeyState(int vk) { return static_cast<SHORT>((gKeys[vk & 0xFF] & 0x80) ? 0x8000 : 0); }

BOOL GetKeyboardState(BYTE* state) {
  if (!state) return FALSE;
  std::memcpy(state, gKeys, 256);
  return TRUE;
}

// Replaces the whole table, neutral and sided entries alike. The next injected key derives the
// neutral ones from the sides again.
BOOL SetKeyboardState(const BYTE* state) {
  if (!state) return FALSE;
  std::memcpy(gKeys, state, 256);
  return TRUE;
}

UINT MapVirtualKey(UINT code, UINT type) {
  switch (type) {
    // Drops the extended mark: VK_UP, stored as 0x148, gives 0x48.
    case 0: return ScanOf(code) & 0xFF;
    case 1: return VkOfScan(code, false);
    case 2: {
      // Unshifted character, except that letters come back as capitals: 'Q' yields 'q' and is
      // raised to 'Q' again.
      char c = CharOf(code, false, false);
      return c >= 'a' && c <= 'z' ? static_cast<UINT>(c - 32) : static_cast<UINT>(static_cast<unsigned char>(c));
    }
    case 3: return VkOfScan(code, true);
  }
  return 0;
}

HKL GetKeyboardLayout(DWORD) { return reinterpret_cast<HKL>(static_cast<uintptr_t>(0x04090409)); }

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  char c = CharOf(static_cast<UINT>(msg->wParam), Down(VK_SHIFT), (gKeys[VK_CAPITAL] & 1) != 0);
  if (!c) return FALSE;
  // Control with a letter gives the codes 1 to 26, so Ctrl+C becomes 3 in either case. With Alt
  // held as well, the character is left as it is.
  if (Down(VK_CONTROL) && !Down(VK_MENU)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 1);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 1);
  }
  // Posted, not sent, so it is read after the key message it came from. The key's lParam is
  // carried over unchanged.
  PostMessage(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR,
              static_cast<WPARAM>(static_cast<unsigned char>(c)), msg->lParam);
  return TRUE;
}

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR) {
  xtplat::InjectKey(vk, scan, (flags & KEYEVENTF_EXTENDEDKEY) != 0, !(flags & KEYEVENTF_KEYUP));
}

// ---- cursors and icons ----

namespace {

struct CursorRecord {
  // Standard cursors are shared between callers, so DestroyCursor refuses them.
  bool standard;
  int width, height, hotX, hotY;
  // Row by row as 0xAARRGGBB. Empty means the record has no picture: DrawIcon then draws a framed
  // square and CursorImage fails.
  std::vector<uint32_t> argb;
};
std::map<uintptr_t, CursorRecord>& Cursors() {
  static std::map<uintptr_t, CursorRecord> c;
  return c;
}
uintptr_t gNextCursor = 0x50000;

HCURSOR NewCursor(CursorRecord rec) {
  // Handles rise by 4 and are not given out again after a destroy, so a stale one finds no record.
  uintptr_t h = gNextCursor;
  gNextCursor += 4;
  Cursors()[h] = std::move(rec);
  return reinterpret_cast<HCURSOR>(h);
}

// Makes one record per id and hands the same handle out on later calls.
HCURSOR StandardCursor(uintptr_t id) {
  static std::map<uintptr_t, HCURSOR> made;
  auto it = made.find(id);
  if (it != made.end()) return it->second;
  HCURSOR c = NewCursor(CursorRecord{true, 32, 32, 0, 0, {}});
  made[id] = c;
  return c;
}

// One bit per pixel, leftmost pixel in the high bit: x = 10 is byte 1 of the row, shifted right by
// 5.
bool Bit(const uint8_t* plane, int stride, int x, int y) {
  return (plane[static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

HCURSOR LoadCursor(HINSTANCE, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return StandardCursor(32512);
  return StandardCursor(reinterpret_cast<uintptr_t>(name));
}

HICON LoadIcon(HINSTANCE, LPCSTR name) {
  // Icons are not drawn from resources: every name gives the one program icon.
  (void)name;
  return reinterpret_cast<HICON>(StandardCursor(1));
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = gCurrentCursor;
  gCurrentCursor = cursor;
  // Called after the new cursor is stored, and only on a real change, so setting the same cursor
  // on each mouse move costs the display nothing.
  if (old != cursor && gObserver.cursorChanged) gObserver.cursorChanged(gObserver.context, cursor);
  return old;
}

HCURSOR GetCursor() { return gCurrentCursor; }

HCURSOR CreateCursor(HINSTANCE, int xHot, int yHot, int width, int height, const void* andPlane,
                     const void* xorPlane) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || !andPlane || !xorPlane) return nullptr;
  CursorRecord rec{false, width, height, xHot, yHot, {}};
  // Rows of a monochrome bitmap are padded to 16 bits: a width of 16 takes 2 bytes, a width of 17
  // takes 4.
  int stride = ((width + 15) / 16) * 2;
  auto* a = static_cast<const uint8_t*>(andPlane);
  auto* x = static_cast<const uint8_t*>(xorPlane);
  rec.argb.resize(static_cast<size_t>(width) * height);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      bool andBit = Bit(a, stride, i, j), xorBit = Bit(x, stride, i, j);
      // AND 1 XOR 0 transparent; AND 0: the XOR bit's colour; AND 1 XOR 1
      // inverts, shown as black.
      uint32_t px = andBit && !xorBit ? 0 : (!andBit && xorBit ? 0xFFFFFFFFu : 0xFF000000u);
      rec.argb[static_cast<size_t>(j) * width + i] = px;
    }
  return NewCursor(std::move(rec));
}

HICON CreateIcon(HINSTANCE, int width, int height, BYTE, BYTE, const BYTE* andBits, const BYTE* xorBits) {
  if (width <= 0 || height <= 0 || !andBits || !xorBits) return nullptr;
  return reinterpret_cast<HICON>(NewCursor(CursorRecord{false, width, height, 0, 0, {}}));
}

HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmMask) return nullptr;
  BITMAP bm{};
  HBITMAP src = info->hbmColor ? info->hbmColor : info->hbmMask;
  if (!GetObject(src, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return nullptr;
  CursorRecord rec{false, static_cast<int>(bm.bmWidth), static_cast<int>(bm.bmHeight), static_cast<int>(info->xHotspot),
                   static_cast<int>(info->yHotspot), {}};
  // Starts fully transparent; only pixels that the mask marks opaque are written.
  rec.argb.assign(static_cast<size_t>(rec.width) * rec.height, 0);
  HDC mem = CreateCompatibleDC(nullptr);
  if (mem) {
    HGDIOBJ old = SelectObject(mem, info->hbmMask);
    // The mask is read out completely first, because the one memory DC then has to hold the colour
    // bitmap. A mask pixel that is not black is transparent.
    std::vector<bool> transparent(rec.argb.size());
    for (int j = 0; j < rec.height; ++j)
      for (int i = 0; i < rec.width; ++i) transparent[static_cast<size_t>(j) * rec.width + i] = (GetPixel(mem, i, j) & 0xFFFFFF) != 0;
    if (info->hbmColor) SelectObject(mem, info->hbmColor);
    for (int j = 0; j < rec.height; ++j)
      for (int i = 0; i < rec.width; ++i) {
        size_t k = static_cast<size_t>(j) * rec.width + i;
        if (transparent[k]) continue;
        COLORREF c = info->hbmColor ? GetPixel(mem, i, j) : 0;
        // COLORREF keeps red in the low byte and the record keeps it above green, so the channels
        // are moved: pure red 0x000000FF becomes 0xFFFF0000.
        rec.argb[k] = 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) |
                      (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
      }
    // Takes the caller's bitmap out of the DC before the DC is deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  return reinterpret_cast<HICON>(NewCursor(std::move(rec)));
}

BOOL DestroyCursor(HCURSOR cursor) {
  auto it = Cursors().find(reinterpret_cast<uintptr_t>(cursor));
  if (it == Cursors().end() || it->second.standard) return FALSE;
  // Keeps the current cursor from naming a record that is about to be erased.
  if (gCurrentCursor == cursor) gCurrentCursor = nullptr;
  Cursors().erase(it);
  return TRUE;
}

BOOL DestroyIcon(HICON icon) { return DestroyCursor(reinterpret_cast<HCURSOR>(icon)); }

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  auto it = Cursors().find(reinterpret_cast<uintptr_t>(icon));
  if (!dc || it == Cursors().end()) return FALSE;
  const CursorRecord& r = it->second;
  if (r.argb.empty()) {
    // The program icon: a framed square.
    RECT box{x, y, x + 32, y + 32};
    FillRect(dc, &box, GetSysColorBrush(COLOR_HIGHLIGHT));
    FrameRect(dc, &box, GetSysColorBrush(COLOR_WINDOWFRAME));
    return TRUE;
  }
  for (int j = 0; j < r.height; ++j)
    for (int i = 0; i < r.width; ++i) {
      uint32_t p = r.argb[static_cast<size_t>(j) * r.width + i];
      // Alpha is a yes or no here, with no blending: any value but 0 paints the pixel in full.
      if (p >> 24) SetPixelV(dc, x + i, y + j, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
  return TRUE;
}

HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int, int, UINT) {
  if (type == IMAGE_CURSOR) return LoadCursor(instance, name);
  if (type == IMAGE_ICON) return LoadIcon(instance, name);
  return nullptr;
}

HBITMAP LoadBitmap(HINSTANCE, LPCSTR) { return nullptr; }

int ShowCursor(BOOL show) { return show ? ++gCursorCount : --gCursorCount; }

BOOL GetCursorPos(LPPOINT pt) {
  if (!pt) return FALSE;
  *pt = gCursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  // Goes the way of real movement, so the position is clamped and the window there gets a mouse
  // move.
  xtplat::InjectMouseMove(x, y);
  return TRUE;
}

BOOL ClipCursor(const RECT*) { return TRUE; }

// ---- injected input ----

namespace xtplat {

void InjectKey(UINT vk, UINT scan, bool extended, bool down) {
  vk &= 0xFF;
  // A scan code of 0 asks for the table's own: VK_UP gives 0x48 and sets the extended flag.
  if (scan == 0) {
    UINT s = ScanOf(vk);
    scan = s & 0xFF;
    if (s & 0x100) extended = true;
  }
  // Shift, Control and Alt are reported side-neutral; the state keeps both
  // sides.
  UINT neutral = vk, sided = 0;
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: neutral = VK_SHIFT, sided = vk; break;
    case VK_LCONTROL:
    case VK_RCONTROL: neutral = VK_CONTROL, sided = vk; break;
    case VK_LMENU:
    case VK_RMENU: neutral = VK_MENU, sided = vk; break;
    // A neutral key finds its side from the scan code for Shift, and from the extended flag for
    // Control and Alt.
    case VK_SHIFT: sided = scan == 0x36 ? VK_RSHIFT : VK_LSHIFT; break;
    case VK_CONTROL: sided = extended ? VK_RCONTROL : VK_LCONTROL; break;
    case VK_MENU: sided = extended ? VK_RMENU : VK_LMENU; break;
  }
  // Must be read before SetDown changes it; it tells a repeat from a first press.
  bool wasDown = Down(sided ? sided : vk);
  SetDown(sided ? sided : vk, down);
  SyncNeutral();
  bool alt = Down(VK_MENU), ctrl = Down(VK_CONTROL);
  // Alt without Control, F10 and Alt itself are system keys. The separate test for VK_MENU is
  // needed on release, when Alt already reads as up.
  bool sys = (alt && !ctrl) || neutral == VK_F10 || (neutral == VK_MENU && !ctrl);
  // Repeat count 1, scan code from bit 16, then extended (24), Alt (29), previously down (30) and
  // released (31). The first press of VK_UP gives 0x01480001, its release 0xC1480001.
  LPARAM lp = 1 | (static_cast<LPARAM>(scan & 0xFF) << 16);
  if (extended) lp |= LPARAM{1} << 24;
  if ((alt || (neutral == VK_MENU && !down)) && !ctrl) lp |= LPARAM{1} << 29;
  if (!down || wasDown) lp |= LPARAM{1} << 30;
  if (!down) lp |= static_cast<LPARAM>(static_cast<uint32_t>(1u << 31));
  HWND target = gFocus;
  if (!target) {
    // Without a focus the active window hears the keys as system keys.
    target = gActive;
    sys = true;
  }
  if (!target || !IsWindow(target)) return;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  PostMessage(target, msg, neutral, lp);
}

void InjectMouseMove(int x, int y) {
  RECT d{0, 0, GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  // The right and bottom bounds are exclusive: a 1920 pixel wide desktop ends at x = 1919. The
  // clamp needs both sizes to be at least 1.
  x = std::clamp(x, static_cast<int>(d.left), static_cast<int>(d.right) - 1);
  y = std::clamp(y, static_cast<int>(d.top), static_cast<int>(d.bottom) - 1);
  gCursor = POINT{x, y};
  RouteMouse(WM_MOUSEMOVE, WM_NCMOUSEMOVE);
}

void InjectMouseButton(int button, bool down) {
  static const int kFlag[3] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};
  static const UINT kDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  // The middle button has no entry, so RouteMouse drops it outside client areas.
  static const UINT kNcDown[3] = {WM_NCLBUTTONDOWN, WM_NCRBUTTONDOWN, 0};
  static const UINT kNcUp[3] = {WM_NCLBUTTONUP, WM_NCRBUTTONUP, 0};
  static const UINT kVk[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  if (button < 0 || button > 2) return;
  // Changed before routing, so a press message includes its own button flag and the release no
  // longer does.
  if (down)
    gButtons |= kFlag[button];
  else
    gButtons &= ~kFlag[button];
  SetDown(kVk[button], down);
  // Each button's up message follows its down message by one, as 0x201 and 0x202 for the left.
  RouteMouse(down ? kDown[button] : kDown[button] + 1, down ? kNcDown[button] : kNcUp[button]);
}

void InjectMouseWheel(int delta) {
  HWND target = gFocus ? gFocus : gActive;
  if (!target) return;
  // The wheel goes to the focus, not to the window under the pointer. The delta is a signed high
  // word, so -120 is stored as 0xFF88.
  WPARAM wp = MAKEWPARAM(static_cast<WORD>(KeyFlags()), static_cast<WORD>(static_cast<int16_t>(delta)));
  PostMessage(target, WM_MOUSEWHEEL, wp, PackPoint(gCursor.x, gCursor.y));
}

// Forgets held keys, buttons and toggles without posting releases; focus and capture stay.
void ResetInputState() {
  std::memset(gKeys, 0, sizeof gKeys);
  gButtons = 0;
}

// Copies the callbacks, so the caller's structure need not outlive the call. Null removes them.
void SetDesktopObserver(const DesktopObserver* observer) { gObserver = observer ? *observer : DesktopObserver{}; }

// Each output may be null, and none is written when the result is false.
bool CursorImage(HCURSOR cursor, std::vector<uint32_t>* argb, int* width, int* height, int* hotX, int* hotY) {
  auto it = Cursors().find(reinterpret_cast<uintptr_t>(cursor));
  if (it == Cursors().end() || it->second.standard || it->second.argb.empty()) return false;
  if (argb) *argb = it->second.argb;
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  if (hotX) *hotX = it->second.hotX;
  if (hotY) *hotY = it->second.hotY;
  return true;
}

}  // namespace xtplat

namespace xtuser {
void ResetInputForTest() {
  gActive = gFocus = gCapture = nullptr;
  std::memset(gKeys, 0, sizeof gKeys);
  gButtons = 0;
  gCursor = POINT{0, 0};
  gCurrentCursor = nullptr;
  gLastClick = LastClick{};
}
}  // namespace xtuser
