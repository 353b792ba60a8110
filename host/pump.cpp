// Message pump and the modeless dialog table.
#include "host/pump.h"

#include "core/base/host_state.h"
#include "core/os/connection.h"
#include "core/os/deferred.h"
#include "core/protocol/dispatch.h"
#include "host/settings.h"
#include "platform/win32/kernel.h"
#include "platform/win32/peek_flags.h"
#include "platform/win32/thread_timing.h"

PumpState gPump{};
PumpHooks DefaultPumpHooks() {
  PumpHooks h{};
  h.anyInputPending = AnyInputPending;
  h.dispatchExceptionPending = [] { return DispatchExceptionFlags != 0; };
  return h;
}
PumpHooks gPumpHooks = DefaultPumpHooks();

namespace {

constexpr int kDialogSlots = 32;
struct DialogSlot {
  HWND window;
  void* record;
};
DialogSlot gDialogs[kDialogSlots];
int gDialogCount = 0;

bool InputPending() { return gPumpHooks.anyInputPending && gPumpHooks.anyInputPending(); }
bool ExceptionPending() { return gPumpHooks.dispatchExceptionPending && gPumpHooks.dispatchExceptionPending(); }
void BumpPaintSerial() {
  if (gPumpHooks.bumpPaintSerial) gPumpHooks.bumpPaintSerial();
}

void MarkInputPending() {
  if (gPumpHooks.markInputPending) gPumpHooks.markInputPending();
}

bool HeldPressTimedOut() {
  return gPump.heldPressTime != 0 &&
         GetTickCount() - gPump.heldPressTime >= static_cast<DWORD>(gHostSettings.middleButtonSpeed);
}

bool OfferToDialogs(MSG* m) {
  if (gDialogCount == 0) return false;
  for (auto& d : gDialogs)
    if (d.window && IsDialogMessage(d.window, m)) return true;
  return false;
}

int64_t NowNs() {
  if (gPumpHooks.clockNs) return gPumpHooks.clockNs();
  int64_t t = 0;
  QueryPerformanceCounter(&t);
  return t;
}

uint64_t Preemptions() { return gPumpHooks.preemptions ? gPumpHooks.preemptions() : xtplat::ThreadPreemptions(); }

// Looks for a message (polling the sockets and the display each time) until
// one comes or the look's window since `start` is over; true when one came
// (it waits in the push-back slot). Every few looks give way to any thread
// ready on this processor. The thread's involuntary switches are counted as
// every few looks begin, while nothing waits, rather than once a request
// came; when they show the processor shared, there is no look.
bool LookForMessage(int64_t start) {
  int64_t now = NowNs();
  if (now - start >= kLookWindowNs || !LookAllowed(gPump.look, now)) return false;
  if ((++gPump.lookRuns % kLookCountEvery == 0 || !gPump.look.counted) && NoteSwitches(gPump.look, now, Preemptions()))
    return false;
  for (int looks = 1;; ++looks) {
    MSG m;
    if (PeekServerMessage(&m, nullptr, 0)) return true;
    if (looks % kLookGiveWayEvery == 0) {
      if (gPumpHooks.giveWay)
        gPumpHooks.giveWay();
      else
        SwitchToThread();
    }
    now = NowNs();
    if (now - start >= kLookWindowNs) {
      NoteLookMissed(gPump.look);
      return false;
    }
  }
}

bool IsInputMessage(UINT m) {
  switch (m) {
    case WM_CLOSE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: return true;
  }
  return m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK;
}

}  // namespace

int PeekServerMessage(MSG* msg, HWND window, UINT flags) {
  if (!msg) return 0;
  if (gPump.slotFull) {
    *msg = gPump.slot;
    if (flags & 1) gPump.slotFull = false;
    return 1;
  }
  if (!PeekMessage(msg, window, 0, 0, (flags & ~1u) | PM_REMOVE)) return 0;
  if (!(flags & 1)) {
    gPump.slot = *msg;
    gPump.slotFull = true;
  }
  return 1;
}

int DispatchOneMessage() {
  if (gPump.quitSeen) return 3;
  if (HeldPressTimedOut()) {
    gPump.heldPressTime = 0;
    if (gPumpHooks.deliverHeldPress) gPumpHooks.deliverHeldPress();
  }
  MSG m;
  if (!PeekServerMessage(&m, nullptr, 1)) {
    if (gHostState.shuttingDown) return 2;
    if (gPumpHooks.imeIdleCheck) gPumpHooks.imeIdleCheck();
    return 0;
  }
  if (m.message == WM_QUIT) {
    // Kept: a quit taken while the request loop drains messages must still
    // end the final loop of WinMain.
    gPump.quitSeen = true;
    gPump.exitCode = static_cast<int>(m.wParam);
    return 3;
  }
  if (OfferToDialogs(&m)) return 1;
  TranslateMessage(&m);
  DispatchMessage(&m);
  return 1;
}

int WaitForMessageOrInput(bool poll) {
  gPump.waiting = true;
  if (gHostState.shuttingDown) return 2;
  if (HeldPressTimedOut()) {
    MarkInputPending();
    return 1;
  }
  // When this wait first had nothing to do (-1 while it has not), and
  // whether it slept since.
  int64_t idleSince = -1;
  bool slept = false;
  for (;;) {
    // The sockets and the display are polled once a pass, not once a
    // message: by the wait, or else when the queued messages run out.
    bool polled = false;
    if (!(gPump.burst || poll || InputPending() || gPump.slotFull || gPump.heldPressTime || ExceptionPending() ||
          DeferredCallDue())) {
      if (idleSince < 0) idleSince = NowNs();
      if (!LookForMessage(idleSince)) {
        WaitMessage();
        slept = true;
      }
      polled = true;
    }
    MSG m;
    for (;;) {
      if (!PeekServerMessage(&m, nullptr, PM_QUEUEDONLY)) {
        if (polled) break;
        polled = true;
        if (!PeekServerMessage(&m, nullptr, 0)) break;
      }
      if (IsInputMessage(m.message)) {
        DrainUserMessages();
        BumpPaintSerial();
        MarkInputPending();
        return 1;
      }
      if (DispatchOneMessage() == 3) break;
    }
    if (gPump.burst || poll) break;
    if (InputPending()) {
      if (idleSince >= 0) NoteInputWait(gPump.look, NowNs() - idleSince, !slept);
      gPump.burst = 5;
      break;
    }
    if (gPump.timerTicked || ExceptionPending() || HeldPressTimedOut() || gPump.quitSeen || DeferredCallDue()) break;
  }
  if (gPump.burst) --gPump.burst;
  gPump.timerTicked = false;
  BumpPaintSerial();
  return 0;
}

void DrainUserMessages() {
  MSG m;
  while (PeekMessage(&m, nullptr, WM_USER, WM_USER, PM_NOYIELD | PM_REMOVE))
    if (!OfferToDialogs(&m)) DispatchMessage(&m);
}

void hostDrainMessages() {
  while (DispatchOneMessage() == 1) {
  }
  DrainUserMessages();
}

void hostProcessInput() {
  hostDrainMessages();
  if (gPumpHooks.clearInputPending) gPumpHooks.clearInputPending();
}

int hostRegisterModelessDialog(HWND dialog, void* record) {
  for (auto& d : gDialogs) {
    if (!d.window) {
      d = {dialog, record};
      ++gDialogCount;
      return 0;
    }
  }
  return -1;
}

int hostUnregisterModelessDialog(HWND dialog, void*) {
  for (auto& d : gDialogs) {
    if (d.window && d.window == dialog) {
      d = {nullptr, nullptr};
      --gDialogCount;
      return 0;
    }
  }
  return -1;
}

int DeferMessageWhileBlocked(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (gHostState.blockingCallDepth == 0) return 0;
  static const UINT kXTavrinMessage = RegisterWindowMessage("XTavrinMessage");
  LRESULT r = 0;
  switch (message) {
    case WM_CREATE:
    case WM_QUERYDRAGICON:
    // Handled at once: the WINDOWPOS of WM_WINDOWPOSCHANGED is gone once the
    // send returns, and a window's WM_DESTROY cannot wait for after its end.
    case WM_WINDOWPOSCHANGED:
    case WM_DESTROY: return 0;
    case WM_MOVE:
    case WM_SIZE:
    case WM_SHOWWINDOW:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_SYSCOMMAND:
    case WM_USER: MyPostMessage(window, message, wParam, lParam); break;
    case WM_CLOSE: break;
    default:
      if ((message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK) || (kXTavrinMessage && message == kXTavrinMessage))
        MyPostMessage(window, message, wParam, lParam);
      else
        r = DefWindowProc(window, message, wParam, lParam);
  }
  if (result) *result = r;
  return 1;
}

void ResetPumpForTest() {
  gPump = PumpState{};
  for (auto& d : gDialogs) d = {nullptr, nullptr};
  gDialogCount = 0;
}
