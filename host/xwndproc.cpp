// XWindowProc: paint becomes X exposures, key messages X key events through
// the keymap, IME results go to the input-method server, the left and right
// buttons make a middle button, palette messages, scroll bars and the
// server's own WM_USER commands.
#include "host/xwndproc.h"
#include "host/display_class.h"

#include <algorithm>
#include <cstring>

#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/protocol/input_hooks.h"
#include "core/protocol/input_method_hooks.h"
#include "core/protocol/window_services.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "gdi/gc_validate.h"
#include "gdi/windows_device.h"
#include "host/boxes.h"
#include "host/covered.h"
#include "core/os/deferred.h"
#include "host/desktop_look.h"
#include "host/host_links.h"
#include "host/hostapp.h"
#include "core/base/host_state.h"
#include "host/hostwin.h"
#include "host/keyboard.h"
#include "host/pointer.h"
#include "host/pump.h"
#include "host/settings.h"
#include "platform/win32/imm.h"
#include "platform/win32/kernel.h"
#include "platform/win32/windc.h"

// Translates the Windows messages of every window bound to a host record, with XWindowProc as the
// single entry point that picks a helper for paint, keys, buttons and palette. The flag
// gPump.waiting steers much of it: while it is false, typed keys are dropped and painted areas are
// only noted as pending damage. State that must last from one message to the next sits in the
// file-level variables below, above all the held button press, which is mirrored in
// gPump.heldPressTime. Messages for a window without a record get default handling.
bool HostPaletteRepaintOnce = false;

namespace {

// A time of zero means that no press is held, so the whole record is cleared by assigning an empty
// one.
struct HeldPress {
  DWORD time;
  UINT message;
  HWND window;
  WPARAM wParam;
  LPARAM lParam;
} gHeld{};
// Buttons of an emulated middle button that are still down: 1 for left, 2 for right. It becomes 3
// when the chord starts and must fall to 0 before WM_MBUTTONUP goes out.
int gChord = 0;
// Non-zero while Paint runs, so that the WM_ERASEBKGND sent by BeginPaint does not post another
// update request.
int gPaintDepth = 0;
int gSizeMoveDepth = 0;
// The value of gPump.waiting from before the outermost size or move loop, put back when that loop
// ends.
bool gWaitingBeforeSizeMove = false;
HWND gLastModal = nullptr;
bool gPaletteRequested = false;
// Set once the server palette was realised in answer to a foreign window. Until the next
// WM_QUERYNEWPALETTE in repaint mode it keeps palette changes by our own windows from causing
// repaints.
bool gForeignAnswered = false;
HWND gLastForeign = nullptr;
UINT gZoneMessage = 0;
int gModalDispatchDepth = 0;
// The keycodes a press was turned into, so that the release goes out as the
// same keycode whatever Shift, Control or Num Lock do meanwhile.
uint8_t gPressedAs[256];

bool PaletteRepaint() { return PaletteRepaintModeOn(); }

// True only for the main window. Paint then leaves out the background fill even when the request
// loop is away.
bool ShowThrough(HWND window) { return window == gHostApp.mainWindow && gHostSettings.showThrough; }

bool ShowsIconWindow(HostWindowRecord* r) { return r && r->xWindow && WmIconWindowOf(r->xWindow); }

// Sets owned when the caller must delete the brush; a brush that belongs to the class must not be
// deleted. Null means that there is nothing to fill with.
HBRUSH ClassBackground(HWND window, bool* owned) {
  *owned = false;
  WNDCLASS wc{};
  char name[64];
  if (GetClassName(window, name, sizeof name) <= 0 || !GetClassInfo(gHostApp.instance, name, &wc)) return nullptr;
  uintptr_t v = reinterpret_cast<uintptr_t>(wc.hbrBackground);
  // A window class may hold a system colour index plus one in place of a brush handle: a value of
  // 6 means colour 5. Adding one keeps colour 0 apart from "no brush".
  if (v > 0 && v <= 32) {
    *owned = true;
    return CreateSolidBrush(GetSysColor(static_cast<int>(v - 1)));
  }
  return wc.hbrBackground;
}

void FillBox(HDC dc, HWND window, const RECT& r) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  bool owned;
  HBRUSH b = ClassBackground(window, &owned);
  if (!b) return;
  FillRect(dc, &r, b);
  if (owned) DeleteObject(b);
}

// The pending box less a painted one, as SubtractRect does: only a cut that
// leaves a rectangle shrinks it.
void SubtractFromPending(HostWindowRecord* r, const RECT& b) {
  Box& d = r->pendingDamage;
  if (d.x1 == d.x2 || d.y1 == d.y2) return;
  // With pending x 0 to 100 and y 0 to 50, a painted box of x 0 to 100 and y 0 to 20 leaves y 20
  // to 50. A box that spans neither axis, or lies in the middle of one, changes nothing, so
  // pending damage may be too large but never too small.
  bool coversX = b.left <= d.x1 && b.right >= d.x2, coversY = b.top <= d.y1 && b.bottom >= d.y2;
  if (coversX && coversY) {
    d = Box{0, 0, 0, 0};
  } else if (coversX) {
    if (b.top <= d.y1 && b.bottom > d.y1) d.y1 = std::min<int>(d.y2, b.bottom);
    else if (b.bottom >= d.y2 && b.top < d.y2) d.y2 = std::max<int>(d.y1, b.top);
  } else if (coversY) {
    if (b.left <= d.x1 && b.right > d.x1) d.x1 = std::min<int>(d.x2, b.right);
    else if (b.right >= d.x2 && b.left < d.x2) d.x2 = std::max<int>(d.x1, b.left);
  }
}

// Has three ways out: an icon drawn by hand, a bare validation when there is no DC state, and the
// normal path, which exposes the damage now or keeps it for later.
LRESULT Paint(HWND window, HostWindowRecord* r) {
  if (IsIconic(window) && !ShowsIconWindow(r)) {
    HDC wdc = GetWindowDC(window);
    RECT wr;
    GetWindowRect(window, &wr);
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    DefWindowProc(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(wdc), 0);
    int w = wr.right - wr.left, h = wr.bottom - wr.top;
    // Centres the icon: in a window 100 wide with a 32 wide icon, x is 50 - 16 = 34.
    DrawIcon(wdc, w / 2 - GetSystemMetrics(SM_CXICON) / 2, h / 2 - GetSystemMetrics(SM_CYICON) / 2, r->icon);
    EndPaint(window, &ps);
    ReleaseDC(window, wdc);
    return 0;
  }
  // This paint does what the flag asks for, so a later palette message need not repaint again.
  if (PaletteRepaint() && gPaletteRequested) r->extraFlags &= ~HWR_X_REPAINT_ON_PALETTE;
  DCState* dc = r->dcState;
  if (!dc) {
    PAINTSTRUCT ps;
    // Even with nothing to draw, BeginPaint and EndPaint must run: they validate the update
    // region, and without that Windows would keep sending WM_PAINT.
    BeginPaint(window, &ps);
    EndPaint(window, &ps);
    return 0;
  }
  ++gPaintDepth;
  // The clip region is opened up so that the fills below are not cut by the one last selected for
  // drawing. Both branches select dc->clipRgn again before they finish.
  SelectClipRgn(dc->hdc, gHostApp.wholeRegion);
  PAINTSTRUCT ps;
  BeginPaint(window, &ps);
  Region* damage = hostDamageRegion(dc);
  RECT b{damage->extents.x1, damage->extents.y1, damage->extents.x2, damage->extents.y2};
  int dw = gHostApp.displayWidth, dh = gHostApp.displayHeight;
  // The X screen ends at the display size, so what lies beyond gets the class background. With a
  // display 1024 wide and damage up to 1100, the strip from 1024 to 1100 is filled.
  if (b.right > dw) FillBox(dc->hdc, window, RECT{dw, 0, b.right, b.bottom});
  if (b.bottom > dh) FillBox(dc->hdc, window, RECT{0, dh, b.right, b.bottom});
  if (gPump.waiting) {
    SelectClipRgn(dc->hdc, dc->clipRgn);
    hostExposeRegion(r, damage);
    // What has just been exposed need not be exposed again when the pending damage is flushed.
    SubtractFromPending(r, b);
  } else {
    // Painted while the request loop is away: kept for later.
    if (!ShowThrough(window)) FillBox(dc->hdc, window, b);
    // Only the bounding box is kept, so the later exposure may cover more than was damaged.
    hostAddPendingDamage(r, b);
    SelectClipRgn(dc->hdc, dc->clipRgn);
    miFreeRegion(damage);
  }
  EndPaint(window, &ps);
  --gPaintDepth;
  return 0;
}

// The message that follows in the queue, when it is an extended Alt key of
// one of the kinds: taken, and true.
bool TakeAltGrPartner(UINT kind1, UINT kind2) {
  MSG m;
  if (!PeekServerMessage(&m, nullptr, 0)) return false;
  // Bit 24 of lParam marks an extended key, which tells the right Alt from the left. The message
  // is only looked at first, so anything else stays in the queue.
  if ((m.message != kind1 && m.message != kind2) || m.wParam != VK_MENU || !((m.lParam >> 24) & 1)) return false;
  PeekServerMessage(&m, nullptr, 1);
  return true;
}

// VK_SHIFT does not say which Shift key it was, so the scan code in bits 16 to 23 is compared with
// that of the right one. If that side has no keycode of its own, the general Shift keycode is
// used.
UINT KeycodeOf(WPARAM wParam, LPARAM lParam) {
  if (wParam == VK_SHIFT) {
    UINT scan = (static_cast<uintptr_t>(lParam) >> 16) & 0xFF;
    UINT right = MapVirtualKey(VK_RSHIFT, 0);
    bool isRight = scan == (right ? right : 0x36u);
    UINT kc = KeymapKeycodeForVk(isRight ? VK_RSHIFT : VK_LSHIFT, lParam);
    return kc ? kc : KeymapKeycodeForVk(VK_SHIFT, lParam);
  }
  return KeymapKeycodeForVk(static_cast<UINT>(wParam), lParam);
}

LRESULT KeyDown(HWND window, WPARAM wParam, LPARAM lParam) {
  // Escape breaks a grab's capture even while the request loop is away, because this comes before
  // the waiting check.
  if (wParam == VK_ESCAPE && (HostCaptureBits() & CAPTURE_GRAB)) {
    ReleaseCapture();
    HostClearCaptureBits();
  }
  if (!gPump.waiting) return 0;
  UINT kc = KeycodeOf(wParam, lParam);
  if (gHostSettings.localNumLockMode && wParam == VK_NUMLOCK) {
    TranslateHostKey(WM_KEYDOWN, window, wParam, lParam);
    return 0;
  }
  // Windows reports AltGr as Control followed by the right Alt. Taking the Alt message out of the
  // queue lets X see one key in place of two.
  if (wParam == VK_CONTROL && TakeAltGrPartner(WM_KEYDOWN, WM_KEYDOWN)) kc = KeymapAltGrKeycode();
  // Bit 30 is set when the key was already down. Auto-repeat is dropped for modifiers but passed
  // on for other keys.
  if (((lParam >> 30) & 1) && KeycodeModifierBits(kc)) return 0;
  if (KeymapIsToggleKey(kc)) {
    TranslateHostKey(WM_KEYDOWN, window, wParam, lParam);
    // X sees a toggle key as held for as long as its latch is on: the stroke that switches it on
    // sends a press, the one that switches it off sends a release. KeyUp therefore sends nothing
    // for these keys.
    SendHostKey((GetKeyState(static_cast<int>(wParam)) & 1) ? WM_KEYDOWN : WM_KEYUP, kc, lParam, window);
    return 0;
  }
  if (KeymapForceToggleOff(static_cast<UINT>(wParam)) || KeymapForceToggleOn(static_cast<UINT>(wParam))) {
    BYTE state[256];
    GetKeyboardState(state);
    // The lowest bit of a key's state is its latch; the down bit is left as it is.
    if (KeymapForceToggleOff(static_cast<UINT>(wParam)))
      state[wParam & 0xFF] &= static_cast<BYTE>(~1);
    else
      state[wParam & 0xFF] |= 1;
    SetKeyboardState(state);
    TranslateHostKey(WM_KEYDOWN, window, wParam, lParam);
  }
  UINT sent = KeyPadFilter(kc);
  // Auto-repeats are not recorded, so the entry stays that of the first press even if the filter
  // would now answer differently.
  if (kc < 256 && !((lParam >> 30) & 1)) gPressedAs[kc] = static_cast<uint8_t>(sent);
  SendHostKey(WM_KEYDOWN, sent, lParam, window);
  return 0;
}

LRESULT KeyUp(HWND window, WPARAM wParam, LPARAM lParam) {
  if (!gPump.waiting) return 0;
  UINT kc = KeycodeOf(wParam, lParam);
  if (gHostSettings.localNumLockMode && wParam == VK_NUMLOCK) {
    TranslateHostKey(WM_KEYUP, window, wParam, lParam);
    return 0;
  }
  if (wParam == VK_CONTROL && TakeAltGrPartner(WM_KEYUP, WM_SYSKEYUP)) kc = KeymapAltGrKeycode();
  if (KeymapIsToggleKey(kc)) {
    TranslateHostKey(WM_KEYUP, window, wParam, lParam);
    return 0;
  }
  UINT sent;
  // Zero means that no press was recorded, as when the key went down while the request loop was
  // away; the keycode is then worked out afresh.
  if (kc < 256 && gPressedAs[kc]) {
    sent = gPressedAs[kc];
    gPressedAs[kc] = 0;
  } else {
    sent = KeyPadFilter(kc);
  }
  SendHostKey(WM_KEYUP, sent, 0, window);
  return 0;
}

// Bit 29 tells that Alt is down. A key kept as a Windows shortcut goes to DefWindowProc and is not
// sent to X; on its release X is sent a release of Alt, so that Alt does not stay down there.
LRESULT SysKey(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  UINT kc = KeycodeOf(wParam, lParam);
  if (gHostSettings.altShortcuts && ((lParam >> 29) & 1) && KeymapIsAltShortcutKey(kc)) {
    if (message == WM_SYSKEYUP) SendHostKey(WM_KEYUP, KeymapAltKeycode(), 0, window);
    TranslateHostKey(message, window, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
  }
  if (wParam == VK_CONTROL && TakeAltGrPartner(WM_KEYUP, WM_SYSKEYUP)) kc = KeymapAltGrKeycode();
  SendHostKey(message == WM_SYSKEYDOWN ? WM_KEYDOWN : WM_KEYUP, kc, lParam, window);
  return 0;
}

LRESULT ImeComposition(HWND window, WPARAM wParam, LPARAM lParam) {
  if (!(lParam & GCS_RESULTSTR)) return DefWindowProc(window, WM_IME_COMPOSITION, wParam, lParam);
  HIMC imc = ImmGetContext(window);
  if (!imc) return 0;
  LRESULT result = 0;
  // A call without a buffer answers the length in bytes; a negative answer is an error.
  LONG n = ImmGetCompositionStringA(imc, GCS_RESULTSTR, nullptr, 0);
  // An error answer commits nothing.
  if (n >= 0) {
    auto* buf = static_cast<char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(n) + 1));
    if (!buf) {
      ImmReleaseContext(window, imc);
      FatalServerError("Not enough memory");
    }
    LONG got = ImmGetCompositionStringA(imc, GCS_RESULTSTR, buf, static_cast<DWORD>(n));
    if (got >= 0) {
      // The second call's answer is capped at the allocated length, so the closing NUL stays
      // inside the buffer.
      buf[std::min(got, n)] = 0;
      result = gInputMethodHooks.commitString ? gInputMethodHooks.commitString(buf) : 0;
    }
    GlobalFree(buf);
  }
  ImmReleaseContext(window, imc);
  // The cleared bits include GCS_RESULTSTR (0x800). Left set, default handling would turn the
  // committed text into character messages, and it would arrive a second time.
  DefWindowProc(window, WM_IME_COMPOSITION, wParam, lParam & ~static_cast<LPARAM>(0x1E00));
  return result;
}

void Deliver(HWND window, UINT message, LPARAM lParam) { HostMouseMessage(window, message, lParam); }

// Left and right together make a middle button only for a pointer that
// needs it: a press then waits for its partner, which a real middle button
// makes pointless.
bool EmulatingMiddleButton() {
  switch (gHostSettings.threeButtonEmulation) {
    case 0: return false;
    case 2: return GetSystemMetrics(SM_CMOUSEBUTTONS) < 3;
    default: return true;
  }
}

// Takes one of three ways: straight delivery, holding a lone press, or starting a chord. Left down
// alone is held and nothing is sent; if right follows in time, wParam shows both buttons and one
// WM_MBUTTONDOWN goes out in their place.
LRESULT ButtonDown(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  bool left = message == WM_LBUTTONDOWN;
  // A press whose button is no longer down according to wParam is ignored.
  if ((left && !(wParam & MK_LBUTTON)) || (!left && !(wParam & MK_RBUTTON))) return 0;
  HostCapture(window, 0);
  // While a chord is running, or with emulation off and nothing held, there is no partner to wait
  // for.
  if (gChord || (!gHeld.time && !EmulatingMiddleButton())) {
    Deliver(window, message, lParam);
    return 0;
  }
  bool both = (wParam & MK_LBUTTON) && (wParam & MK_RBUTTON);
  if (!both) {
    gHeld = HeldPress{GetTickCount(), message, window, wParam, lParam};
    // The tick count can be 0, which would read as "nothing held".
    if (gHeld.time == 0) gHeld.time = 1;
    gPump.heldPressTime = gHeld.time;
    return 0;
  }
  if (gHeld.time) {
    gHeld = HeldPress{};
    gPump.heldPressTime = 0;
    gChord = 3;
    Deliver(window, WM_MBUTTONDOWN, lParam);
    return 0;
  }
  // Both buttons are down but nothing is held, so the first press has already gone out and the
  // second follows as itself.
  Deliver(window, message, lParam);
  return 0;
}

LRESULT ButtonUp(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HostReleaseCapture(false, wParam);
  int bit = message == WM_LBUTTONUP ? 1 : 2;
  if (gChord & bit) {
    // wParam names the buttons still down. From a chord of 3, letting go of left while right stays
    // down gives 2 and sends nothing; letting go of right then gives 0 and sends the middle
    // release.
    gChord &= ((wParam & MK_LBUTTON) ? 1 : 0) | ((wParam & MK_RBUTTON) ? 2 : 0);
    if (!gChord) Deliver(window, WM_MBUTTONUP, lParam);
    return 0;
  }
  // A click shorter than the time-out: the held press must go out before its release. It is
  // cleared first so that it cannot be delivered twice.
  if (gHeld.time) {
    HeldPress h = gHeld;
    gHeld = HeldPress{};
    gPump.heldPressTime = 0;
    Deliver(h.window, h.message, h.lParam);
  }
  Deliver(window, message, lParam);
  return 0;
}

// wParam names the window that realised its palette. One of our own can trigger a repaint that is
// due; a foreign one makes this window realise the server palette and marks it for a later
// repaint.
LRESULT PaletteChanged(HWND window, HostWindowRecord* r, WPARAM wParam) {
  HWND other = reinterpret_cast<HWND>(wParam);
  if (gHostState.platform == 2 && other == HostWindowBeingDestroyed && window != other &&
      window == GetForegroundWindow() && !HostPaletteRepaintOnce) {
    HostPaletteRepaintOnce = true;
    InvalidateRect(window, nullptr, TRUE);
    return XWindowProc(window, WM_QUERYNEWPALETTE, 0, 0);
  }
  bool serverPalette = gHostPalette.serverPalette != nullptr;
  if (!PaletteRepaint()) {
    if (gHostState.platform == 2 && !gHostSettings.multiWindow && !IsServerWindow(other) && gPaletteRequested &&
        window == GetForegroundWindow() && serverPalette )
      RealizeForegroundPalette(window);
    return 0;
  }
  if (IsServerWindow(other)) {
    if (other != window && (r->extraFlags & HWR_X_REPAINT_ON_PALETTE) && !gForeignAnswered) {
      InvalidateRect(window, nullptr, TRUE);
      UpdateWindow(window);
    }
    return 0;
  }
  if (window == gHostApp.mainWindow || !IsWindowVisible(window)) return 0;
  // Answers each foreign window once in a row. Realising a palette can itself cause new palette
  // messages, and without this check two programs could keep answering each other.
  if (other != gLastForeign && serverPalette && r->dcState) {
    gForeignAnswered = true;
    SelectPalette(r->dcState->hdc, gHostPalette.serverPalette, FALSE);
    RealizePalette(r->dcState->hdc);
    gLastForeign = other;
  }
  if (r->dcState) {
    HRGN old = sysSelectClipRgn(r->dcState, nullptr);
    sysSelectClipRgn(r->dcState, old);
  }
  r->extraFlags |= HWR_X_REPAINT_ON_PALETTE;
  return 0;
}

// Answers 1 only when the server palette was realised. The request is noted even if the rest is
// skipped, since Paint and PaletteChanged look at it.
LRESULT QueryNewPalette(HWND window, HostWindowRecord* r) {
  gPaletteRequested = true;
  if (!r || !gPump.waiting) return 0;
  WmInstallFrameColormap(r, 1);
  if (!(gHostPalette.serverPalette != nullptr)) return 0;
  if (PaletteRepaint()) {
    gForeignAnswered = false;
    gLastForeign = nullptr;
  }
  RealizeForegroundPalette(window);
  if (PaletteRepaint() && (r->extraFlags & HWR_X_REPAINT_ON_PALETTE)) {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    r->extraFlags &= ~HWR_X_REPAINT_ON_PALETTE;
  }
  if (gHostState.terminalServer && !gHostSettings.multiWindow) {
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
  }
  return 1;
}

// wParam picks the command, and an unknown one is ignored. Command 0 is the one posted by
// WM_ERASEBKGND; it brings on the WM_PAINT at once.
LRESULT UserCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case 0: UpdateWindow(window); break;
    case 1:
      ClipboardDeferredConversion(lParam);
      break;
    case 2: hostApplyDeferredMove(); break;
    case 3:
      if (gWmHooks.events) gWmHooks.events(0, nullptr, 0);
      break;
    case 4: PostServerMessage(window, WM_NCACTIVATE, hostActiveWindow() == window, 0); break;
  }
  return 0;
}

}  // namespace

void ServeClientsDuringModalLoop() {
  // A modal loop entered from inside a request (a message box, or the pump
  // run while a request reads the time) must not start another request.
  if (CurrentClient || gModalDispatchDepth) return;
  // A WM_ENTERIDLE that arrives during this pass finds the depth at 1 and starts no second pass.
  ++gModalDispatchDepth;
  DispatchDuringModalLoop();
  --gModalDispatchDepth;
}

void DeliverHeldPress() {
  HeldPress h = gHeld;
  gHeld = HeldPress{};
  // The window may have been destroyed while the press was waiting.
  if (h.window && IsWindow(h.window)) Deliver(h.window, h.message, h.lParam);
}

// Forgets the press without delivering it; a press held for another window stays.
void HostDropHeldPress(HWND window) {
  if (gHeld.window == window) {
    gHeld = HeldPress{};
    gPump.heldPressTime = 0;
  }
}

int ChordState() { return gChord; }
// Windows may give the handle of a destroyed window to a new one, so it must not be kept.
void HostForgetModalWindow(HWND window) {
  if (gLastModal == window) gLastModal = nullptr;
}
HWND LastModalWindow() { return gLastModal; }
int SizeMoveDepth() { return gSizeMoveDepth; }

LRESULT XWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Any other message shows that the modal loop is no longer idling; WM_ENTERIDLE sets the flag
  // again.
  if (message != WM_ENTERIDLE && message != WM_TIMER) gPump.modalLoop = false;
  if (!gZoneMessage) gZoneMessage = RegisterWindowMessage("WM_ZONE_CHANGE_NOTIFY");
  if (message == WM_CREATE) {
    hostBindCreatedWindow(window, lParam);
    return DefWindowProc(window, message, wParam, lParam);
  }
  if (message == gZoneMessage) return DefWindowProc(window, message, wParam, lParam);
  // The wheel message and the zone message are known only at run time, so they cannot be cases of
  // the switch below.
  if (message == WheelMessage()) {
    if (HandleMouseWheel(window, wParam, lParam)) return 0;
    return DefWindowProc(window, message, wParam, lParam);
  }
  HostWindowRecord* r = hostRecordOf(window);
  // From here on r is not null, which the helpers rely on.
  if (!r) return DefWindowProc(window, message, wParam, lParam);
  switch (message) {
    case WM_SETFOCUS:
      if (gPump.waiting) {
        SyncModifierKeys(window);
        if (gHostState.platform == 2) SetForegroundWindow(gHostApp.mainWindow);
      }
      ForceTogglesOnFocus();
      return DefWindowProc(window, message, wParam, lParam);
    case WM_KILLFOCUS: RestoreTogglesOnBlur(); return DefWindowProc(window, message, wParam, lParam);
    case WM_PAINT: return Paint(window, r);
    case WM_ERASEBKGND:
      // The answer 0 leaves the background unerased; Paint fills it itself while the request loop
      // is away.
      if (!gPump.waiting && !ShowThrough(window) && (!IsIconic(window) || ShowsIconWindow(r))) return 0;
      // An erase that did not come from Paint asks for an update, so that the exposures follow
      // soon. The answer 1 stops Windows from erasing, though nothing is drawn here.
      if (!gPaintDepth) PostServerMessage(window, WM_USER, 0, 0);
      return 1;
    case WM_SYSCOLORCHANGE:
      if (gHostSettings.desktopLook) {
        QMXUpdateColors(WindowTable[0], 1);
        QMXUpdateScrollBar(WindowTable[0]);
        QMXUpdateFonts(1);
      }
      if (Ctl3dRegistered()) CallCtl3dColorChange();
      if (OwnSysColorChangeInProgress() && (!IsIconic(window) || ShowsIconWindow(r))) {
        ValidateRect(window, nullptr);
        return 0;
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_WININICHANGE: WheelSettingChanged(window, wParam, lParam); return 0;
    case WM_SETCURSOR:
      // Only the client area shows the X cursor; borders and caption keep the Windows ones.
      if (LOWORD(static_cast<uintptr_t>(lParam)) == HTCLIENT && CurrentHostCursor()) {
        SetCursor(CurrentHostCursor());
        return 0;
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_QUERYDRAGICON: return reinterpret_cast<LRESULT>(r->icon);
    case WM_KEYDOWN: return KeyDown(window, wParam, lParam);
    case WM_KEYUP: return KeyUp(window, wParam, lParam);
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: return SysKey(window, message, wParam, lParam);
    case WM_IME_COMPOSITION: return ImeComposition(window, wParam, lParam);
    case WM_HSCROLL:
    case WM_VSCROLL:
      // The position is a signed 16-bit value: 0xFFFF must arrive as -1, not 65535.
      hostScrollBarCommand(r, message == WM_HSCROLL ? 0 : 1, LOWORD(wParam), static_cast<int16_t>(HIWORD(wParam)));
      UpdateWindow(window);
      return 0;
    case WM_INITMENU: {
      HMENU m = reinterpret_cast<HMENU>(wParam);
      bool bridge = ClipboardBridgeOn();
      EnableMenuItem(m, 4336, (bridge && ClipboardCanPaste()) ? MF_ENABLED : MF_GRAYED);
      EnableMenuItem(m, 4320, (bridge && ClipboardCanCopy()) ? MF_ENABLED : MF_GRAYED);
      return 0;
    }
    case WM_INITMENUPOPUP: {
      HMENU m = reinterpret_cast<HMENU>(wParam);
      bool redirect = RootRedirectStateNow() != 0;
      EnableMenuItem(m, 4384, (redirect || !DisplayClientExists()) ? MF_GRAYED : MF_ENABLED);
      // The high word of lParam is set for the window menu, the one that holds SC_MOVE.
      if (HIWORD(static_cast<uintptr_t>(lParam)) && !gHostSettings.multiWindow)
        EnableMenuItem(m, SC_MOVE, gHostSettings.workAreaMode ? MF_GRAYED : MF_ENABLED);
      return 0;
    }
    case WM_ENTERIDLE:
      gPump.modalLoop = true;
      gLastModal = window;
      if (gPump.waiting && gHostSettings.idleMode) ServeClientsDuringModalLoop();
      // Serving clients may have destroyed the window.
      if (!IsWindow(window)) return 0;
      DefWindowProc(window, message, wParam, lParam);
      return 0;
    case WM_MOUSEMOVE:
      if (gHostSettings.edgePanning) hostPanAtScreenEdge(window, lParam);
      // Moves are dropped while button releases are still queued, so that no motion reaches X
      // ahead of them.
      if (DeferredReleaseCount()) return 0;
      Deliver(window, message, lParam);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: return ButtonDown(window, message, wParam, lParam);
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: return ButtonUp(window, message, wParam, lParam);
    case WM_MBUTTONDOWN:
      if (!(wParam & MK_MBUTTON)) return 0;
      HostCapture(window, 0);
      Deliver(window, message, lParam);
      return 0;
    case WM_MBUTTONUP:
      HostReleaseCapture(false, wParam);
      Deliver(window, message, lParam);
      return 0;
    case WM_CAPTURECHANGED:
      if (gHostState.platform == 2 && (HostCaptureBits() & CAPTURE_GRAB)) {
        POINT p;
        // Without the capture, a button let go over another window is not reported here, so the
        // release is queued on its behalf and the grab does not wait for it forever.
        if (GetCursorPos(&p) && WindowFromPoint(p) != window) QueueDeferredButtonRelease(window, p.x, p.y);
      }
      return 0;
    case WM_ENTERSIZEMOVE:
      if (!IsIconic(window)) {
        // Only the outermost loop saves the flag; a nested one would save the false set here.
        if (gSizeMoveDepth == 0 && gHostSettings.dragFullWindows) {
          // Painting during the drag is kept as pending damage.
          gWaitingBeforeSizeMove = gPump.waiting;
          gPump.waiting = false;
        }
        ++gSizeMoveDepth;
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_EXITSIZEMOVE:
      // The depth is tested before it is lowered, so an exit without a counted enter, as for an
      // iconic window, cannot take it below zero.
      if (gSizeMoveDepth > 0 && --gSizeMoveDepth == 0 && gHostSettings.dragFullWindows) {
        gPump.waiting = gWaitingBeforeSizeMove;
        // The geometry is brought up to date before the flush, so that the exposures meet the
        // window's new size and place.
        hostSyncWindowGeometry(r, IsIconic(window) != 0);
        if (gPump.waiting) hostFlushAllPendingDamage();
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_PALETTECHANGED: return PaletteChanged(window, r, wParam);
    case WM_QUERYNEWPALETTE: return QueryNewPalette(window, r);
    case WM_USER: return UserCommand(window, wParam, lParam);
  }
  return DefWindowProc(window, message, wParam, lParam);
}

// Resets only the variables named here; gPump, and with it heldPressTime, is left as it is.
void ResetXWindowProcForTest() {
  gHeld = HeldPress{};
  gChord = 0;
  gPaintDepth = 0;
  gSizeMoveDepth = 0;
  gLastModal = nullptr;
  gPaletteRequested = false;
  std::memset(gPressedAs, 0, sizeof gPressedAs);
}
