// The main, frame and control window procedures and the commands of the
// registered message "XTavrinMessage".
#include "core/protocol/clients.h"
#include "host/wndprocs.h"

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/input_method_hooks.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "host/boxes.h"
#include "core/os/deferred.h"
#include "host/host_links.h"
#include "host/hostapp.h"
#include "core/base/host_state.h"
#include "host/hostwin.h"
#include "host/keyboard.h"
#include "host/pointer.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host/xwndproc.h"
#include "platform/win32/imm.h"
#include "platform/win32/kernel.h"
#include "platform/win32/windc.h"


namespace {

// A full-window drag of a frame remembers its last move.
WPARAM gDragMoveW = 0;
// The lParam of that move, with the client area's screen origin in its low and high words. Each
// move of the drag overwrites the pair, so only the last position is replayed.
LPARAM gDragMoveL = 0;
// True while a remembered move awaits replay. The outermost WM_ENTERSIZEMOVE clears it, so a drag
// that moved nothing does not replay the position of an earlier one.
bool gMovedDuringDrag = false;
// A frame that got the focus while its record still said minimized although the window was no
// longer iconic. WM_MOVE passes the focus on once the geometry has been synced; WM_SETFOCUS itself
// only notes the frame here.
HostWindowRecord* gPendingFrameFocus = nullptr;
// The time of the last WM_DRAWCLIPBOARD, and the next clipboard viewer.
DWORD gLastClipboardChange = 0;
HWND gNextViewer = nullptr;

// The hook may be unset, which counts as no input method.
bool ImeOn() { return gInputMethodHooks.imePresent && gInputMethodHooks.imePresent(); }

// While this holds, the main and frame procedures skip geometry syncs; a frame's last move is made
// up for at WM_EXITSIZEMOVE.
bool InFullDrag() { return gHostSettings.dragFullWindows && SizeMoveDepth() > 0; }

// Marks a frame as covered ahead of a system command. Null records, records no longer live and a
// disabled saving of covered windows leave everything as it is.
void MarkCovered(HostWindowRecord* r, HWND window) {
  if (!r || !(r->flags & HWR_LIVE) || !CoveredWindowSavingEnabled()) return;
  MarkFrameObscured(r, 1);
  // Only the active window gets the delayed call that takes the mark back. Another one keeps its
  // mark until its WM_ACTIVATE queues that call.
  if (hostIsActive(r))
    QueueDeferredCall(gHostSettings.coveredSaveDelayMs, kUnobscureCallId, DeferredUnobscureWindow, r);
  (void)window;
}

// With closeWithoutAsking set the box is not even shown. Shutting down is flagged before the
// request, so whatever the request sets off already sees it.
void AskToTerminate(HWND window) {
  if (gHostApp.closeWithoutAsking || ConfirmBox(window, 1700)) {
    gHostState.shuttingDown = true;
    RequestServerTerminate();
  }
}

// Commands arrive as numbers in wParam. For 2 and 6, lParam is the asking window, and the answer
// is posted to it as command 8 or 7. This switch has no case for those two, so an answer that
// reaches another server's main window ends there instead of bouncing back. Unknown commands are
// ignored, and the result is 0 in all cases.
LRESULT XTavrinCommand(HWND window, WPARAM command, LPARAM lParam) {
  HWND other = reinterpret_cast<HWND>(lParam);
  switch (command) {
    case 1: RequestProgramRestart(); break;
    case 2:
      // Answered by a post: the asking program may itself be waiting.
      if (other != window && IsWindow(other)) PostMessage(other, gHostApp.xtavrinMessage, 8, reinterpret_cast<LPARAM>(window));
      break;
    // Closes like command 3, but sets the flag first, so that the WM_CLOSE handled later finds it
    // and AskToTerminate asks nothing.
    case 10: gHostApp.closeWithoutAsking = true; [[fallthrough]];
    case 3: MyPostMessage(gHostApp.controlWindow, WM_CLOSE, 0, 0); break;
    case 4:
      if (!gHostSettings.multiWindow) ShowWindow(gHostApp.controlWindow, SW_SHOWNORMAL);
      ActivateHostWindow(gHostApp.controlWindow);
      SetForegroundWindow(gHostApp.controlWindow);
      SetFocus(gHostApp.controlWindow);
      break;
    case 5: OpenSettingsDialog(hostActiveWindow()); break;
    // The answer carries LaunchFlags in lParam; a handle that is no window, or is this window
    // itself, gets none.
    case 6:
      if (other != window && IsWindow(other)) PostMessage(other, gHostApp.xtavrinMessage, 7, static_cast<LPARAM>(LaunchFlags));
      break;
  }
  return 0;
}

// Serves clients from a timer message while a modal loop runs, since such a loop still dispatches
// timers. The modalLoop flag is set by WM_ENTERIDLE in the control window's procedure.
void ModalLoopTick() {
  if (gPump.modalLoop && gPump.waiting && gHostSettings.idleMode) ServeClientsDuringModalLoop();
}

}  // namespace

// In GetTickCount milliseconds, which wrap after about 49.7 days, so compare by unsigned
// difference. It is 0 until the first clipboard change is seen.
DWORD LastClipboardChangeTime() { return gLastClipboardChange; }
HWND NextClipboardViewer() { return gNextViewer; }
void SetNextClipboardViewer(HWND next) { gNextViewer = next; }

// Procedure of the main window, in a fixed order: a message that must be deferred is answered
// before any state is touched, then come the two registered messages, whose numbers are known only
// at run time and so cannot be case labels, then the switch, then the clipboard viewer chain. What
// is left goes to XWindowProc. The record may be null, so cases that use its fields test it first.
LRESULT ServerMainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT deferred;
  if (DeferMessageWhileBlocked(window, message, wParam, lParam, &deferred)) return deferred;
  HostWindowRecord* r = hostRecordOf(window);
  // The second test matters while the message is not registered: its number is then 0, and
  // WM_NULL, also 0, would be taken for a command.
  if (message == gHostApp.xtavrinMessage && message) return XTavrinCommand(window, wParam, lParam);
  if (message == gHostApp.commsMessage && message) {
    if (wParam == 3 || wParam == 4) gCoreSettings.transportMask = ReprobeTransports(gCoreSettings.transportMask);
    return 0;
  }
  switch (message) {
    case WM_DESTROY:
      WinHelp(window, gProfileSettings.helpFile, HELP_QUIT, 0);
      PostQuitMessage(0);
      return 0;
    case WM_MOVE:
      if (r) {
        hostOffsetCachedRegions(-r->scrollX, -r->scrollY);
        hostResetBrushOrigin(r);
      }
      if (gHostSettings.multiWindow) {
        RECT wr;
        GetWindowRect(window, &wr);
        // Keeps the window pinned at the screen origin in multi-window mode. The correction causes
        // another WM_MOVE, which finds 0,0 and stops there.
        if (wr.left != 0 || wr.top != 0)
          SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_SIZE:
      if (!InFullDrag()) hostSyncWindowGeometry(r, wParam == SIZE_MINIMIZED);
      return DefWindowProc(window, message, wParam, lParam);
    case WM_ACTIVATE: {
      bool active = LOWORD(wParam) != WA_INACTIVE;
      // The input method is switched off while the server's window is active and on again when it
      // is left.
      if (ImeOn()) WINNLSEnableIME(nullptr, active ? FALSE : TRUE);
      ClipboardBridgeActivate(active);
      if (r && gPump.waiting && CoveredWindowSavingEnabled()) {
        if (active) {
          QueueDeferredCall(gHostSettings.coveredSaveDelayMs, kUnobscureCallId, DeferredUnobscureWindow, r);
        } else {
          // The pending call has to go before the mark is set; otherwise it could run later and
          // unmark a window that is no longer active.
          CancelDeferredCalls(kUnobscureCallId, DeferredUnobscureWindow, r);
          MarkFrameObscured(r, 1);
        }
      }
      if (!active && (gPump.waiting || gHostState.shuttingDown) && true) HostYieldPalette(window);
      return DefWindowProc(window, message, wParam, lParam);
    }
    // Returns 0 without DefWindowProc, which would destroy the window at once. Termination goes
    // through AskToTerminate, and in multi-window mode the message has no effect.
    case WM_CLOSE:
      if (!gHostSettings.multiWindow) AskToTerminate(window);
      return 0;
    case WM_ERASEBKGND:
      // A next window in the Z order means something lies below this one, so it is pushed down
      // again. When it is already the lowest, no call is made.
      if (gHostSettings.multiWindow && gHostSettings.rootAtBottom && GetWindow(window, GW_HWNDNEXT) && gPump.waiting)
        SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
      return XWindowProc(window, message, wParam, lParam);
    case WM_ENDSESSION:
      // A wParam of 0 says that the session does not end after all, and nothing is torn down.
      if (wParam) {
        gHostState.shuttingDown = true;
        // The record goes; the root record pointer is cleared with it.
        if (r) hostFreeWindowRecord(r);
        // Done here rather than by a termination request, because Windows may end the process any
        // time after this message returns.
        CloseAllConnections();
      }
      return 0;
    case WM_SETTINGCHANGE:
      if (wParam == SPI_SETDRAGFULLWINDOWS) {
        SystemParametersInfo(SPI_GETDRAGFULLWINDOWS, 0, &gHostSettings.dragFullWindows, 0);
      } else if (wParam == SPI_SETWORKAREA) {
        // The old area is kept because only a change of size matters below. A taskbar moved from
        // the bottom to the top may turn 0,0-1920,1040 into 0,40-1920,1080: both are 1920 by 1040,
        // so the window keeps its size.
        RECT old = gHostApp.workArea;
        SystemParametersInfo(SPI_GETWORKAREA, 0, &gHostApp.workArea, 0);
        gHostSettings.workArea = gHostApp.workArea;
        bool sizeChanged = old.right - old.left != gHostApp.workArea.right - gHostApp.workArea.left ||
                           old.bottom - old.top != gHostApp.workArea.bottom - gHostApp.workArea.top;
        if (!gHostSettings.multiWindow && sizeChanged && gHostSettings.workAreaMode && gHostSettings.workAreaPlacement) {
          if (gHostSettings.workAreaSizing)
            ApplyDisplaySize();
          else
            SetWindowPos(window, nullptr, 0, 0, gHostApp.workArea.right - gHostApp.workArea.left,
                         gHostApp.workArea.bottom - gHostApp.workArea.top, SWP_NOMOVE | SWP_NOZORDER);
        }
      } else {
        // WM_WININICHANGE and WM_SETTINGCHANGE are the same number, so this passes on the message
        // as it came.
        XWindowProc(window, WM_WININICHANGE, wParam, lParam);
      }
      return 0;
    case WM_SETCURSOR:
      if (gHostSettings.multiWindow) {
        POINT p;
        GetCursorPos(&p);
        // The high word of lParam is the mouse message that caused WM_SETCURSOR. It is posted with
        // the cursor's screen position, cut to 16 bits for each coordinate.
        PostServerMessage(window, HIWORD(static_cast<uintptr_t>(lParam)), 0,
                          MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
        // The hit test is replaced by HTCLIENT, so XWindowProc treats the whole window, borders
        // included, as client area.
        lParam = MAKELPARAM(HTCLIENT, HIWORD(static_cast<uintptr_t>(lParam)));
      }
      return XWindowProc(window, message, wParam, lParam);
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
      if (!mm) return 0;
      if (!r || (r->flags & HWR_MINIMIZED)) {
        if (gHostSettings.noSizeLimit) mm->ptMaxTrackSize = POINT{30000, 30000};
      } else {
        RECT wr;
        GetWindowRect(window, &wr);
        // The largest outer size is the one whose client area equals the display. With an outer
        // size of 816 by 639, a client area of 800 by 600 and a display of 1920 by 1080, that is
        // 816 + 1120 = 1936 by 639 + 480 = 1119. In multi-window mode the minimum is made the
        // same, which fixes the size.
        mm->ptMaxTrackSize = POINT{wr.right - wr.left + (gHostApp.displayWidth - r->clientWidth),
                                   wr.bottom - wr.top + (gHostApp.displayHeight - r->clientHeight)};
        if (gHostSettings.multiWindow) mm->ptMinTrackSize = mm->ptMaxTrackSize;
      }
      return DefWindowProc(window, message, wParam, lParam);
    }
    case WM_DISPLAYCHANGE:
      if (CheckDisplaySettings(window, static_cast<int>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                               HIWORD(static_cast<uintptr_t>(lParam)))) {
        // With fewer than two client slots, or when the profile says so, the new size is taken
        // over in place. Otherwise the user decides whether to restart, and a refusal keeps the
        // old size.
        if (ClientSlotCount() < 2 || gProfileSettings.followDisplayChanges) {
          gHostApp.virtualWidth = GetVirtualSystemMetrics(SM_CXVIRTUALSCREEN);
          gHostApp.virtualHeight = GetVirtualSystemMetrics(SM_CYVIRTUALSCREEN);
          SystemParametersInfo(SPI_GETWORKAREA, 0, &gHostApp.workArea, 0);
          ApplyDisplaySize();
        } else if (AskYesNoBox(window, 548)) {
          RequestProgramRestart();
        }
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_SYSCOMMAND: {
      MarkCovered(r, window);
      // The low four bits are the system's own.
      UINT command = static_cast<UINT>(wParam & 0xFFF0);
      // A window whose client area already covers the display has nothing to gain from maximizing,
      // so the command is swallowed.
      if (command == SC_MAXIMIZE && r && r->clientWidth >= gHostApp.displayWidth &&
          r->clientHeight >= gHostApp.displayHeight)
        return 0;
      return ControlMenuCommand(window, message, wParam, lParam);
    }
    case WM_TIMER:
      gPump.timerTicked = true;
      // Windows timers repeat until killed, so the wake timer is removed at its first tick. By
      // then timerTicked is set, which is all this timer does here.
      if (wParam == kServerTimerWakeId) {
        KillTimer(window, kServerTimerWakeId);
        return 0;
      }
      // Only timer 0 drives the server's timers; any other id still gives the clients a turn
      // during a modal loop.
      if (wParam == 0) ServerTimerTick();
      ModalLoopTick();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      // Clicks go to the desktop window instead of the X side, unless a grab holds the capture:
      // then X must see them.
      if (gHostSettings.showThrough && !(HostCaptureBits() & CAPTURE_GRAB)) {
        PostServerMessage(GetDesktopWindow(), message, wParam, lParam);
        return DefWindowProc(window, message, wParam, lParam);
      }
      return XWindowProc(window, message, wParam, lParam);
    case WM_RBUTTONDOWN:
      if (!gHostSettings.multiWindow) return XWindowProc(window, message, wParam, lParam);
      // Option bit 0x2 gives the right button to X clients, except when the program was launched
      // with LF_TRAY.
      if ((gHostSettings.ywmOptions & 0x2) && !(LaunchFlags & LF_TRAY)) return XWindowProc(window, message, wParam, lParam);
      if (gHostApp.shellLevel != 2 && gHostApp.trayMenu) {
        // The signed casts keep positions left of or above the client origin negative: a low word
        // of 0xFFF6 is -10, not 65526.
        POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
                static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)))};
        ClientToScreen(window, &p);
        TrackPopupMenu(gHostApp.trayMenu, TPM_RIGHTBUTTON, p.x, p.y, 0, gHostApp.controlWindow, nullptr);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR: return XWindowProc(window, message, wParam, lParam);
    case WM_USER + 1: {
      int fd = static_cast<int>(wParam);
      unsigned event = LOWORD(static_cast<uintptr_t>(lParam));
      // A close is read as readable: the read then finds the end.
      if (event & 0x20) MarkSocketReadable(fd);
      // One event can set several marks: 0x20 makes the socket both readable and ready, while 0x1
      // and 0x8 make it ready only.
      if (event & (0x20 | 0x1 | 0x8)) MarkSocketReady(fd);
      // A write-blocked client's socket takes more again.
      if (event & 0x2) MarkSocketWritable(fd);
      return DefWindowProc(window, message, wParam, lParam);
    }
    case 0x1100:
      if (lParam == WM_RBUTTONUP && gHostApp.modalCommandDepth == 0 && gHostApp.trayMenu) {
        POINT p;
        GetCursorPos(&p);
        // The menu's owner must be the foreground window, or the menu would stay open when the
        // user clicks elsewhere.
        SetForegroundWindow(gHostApp.controlWindow);
        TrackPopupMenu(gHostApp.trayMenu, TPM_RIGHTBUTTON, p.x, p.y, 0, gHostApp.controlWindow, nullptr);
        SetForegroundWindow(gHostApp.controlWindow);
      }
      return 0;
  }
  if (message == 0x0308 /* WM_DRAWCLIPBOARD */) {
    gLastClipboardChange = GetTickCount();
    // Each viewer has to hand the message to the next one, or the programs further down the chain
    // miss the change.
    if (gNextViewer) SendMessage(gNextViewer, message, wParam, lParam);
    return 0;
  }
  if (message == 0x030D /* WM_CHANGECBCHAIN */) {
    // wParam is the window leaving the chain and lParam the one after it. If our neighbour leaves,
    // its successor takes its place; otherwise the news travels on until it reaches the viewer
    // concerned.
    if (reinterpret_cast<HWND>(wParam) == gNextViewer)
      gNextViewer = reinterpret_cast<HWND>(lParam);
    else if (gNextViewer)
      SendMessage(gNextViewer, message, wParam, lParam);
    return 0;
  }
  return XWindowProc(window, message, wParam, lParam);
}

// Procedure of the frames around client windows. It turns moves, sizes, focus and system commands
// into window manager calls, most of them only while gPump.waiting is set. During a full-window
// drag, moves are merely remembered; at its end the procedure calls itself with the last one.
LRESULT HostFrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT deferred;
  if (DeferMessageWhileBlocked(window, message, wParam, lParam, &deferred)) return deferred;
  HostWindowRecord* r = hostRecordOf(window);
  switch (message) {
    case WM_MOVE: {
      if (InFullDrag()) {
        gDragMoveW = wParam;
        gDragMoveL = lParam;
        gMovedDuringDrag = true;
        return DefWindowProc(window, message, wParam, lParam);
      }
      if (!r) return DefWindowProc(window, message, wParam, lParam);
      int x = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
      int y = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
      // Recorded even when the pump is not waiting and the rest of this case is skipped.
      hostSetScreenOrigin(r, x, y);
      bool iconic = IsIconic(window) != 0;
      bool showsIcon = r->xWindow && WmIconWindowOf(r->xWindow);
      if (gPump.waiting && (!iconic || showsIcon)) {
        RECT c;
        GetClientRect(window, &c);
        bool sizeChanged = c.right != r->clientWidth || c.bottom != r->clientHeight;
        // A changed client size, or a record still minimized while the window is open again, needs
        // the full sync; a plain move takes the cheaper branch below.
        if (sizeChanged || ((r->flags & HWR_MINIMIZED) && !iconic)) {
          if (r->flags & HWR_POPUP_SUBCLASSED) {
            if (iconic)
              hostPlaceIconWindow(r, r->clientWidth, r->clientHeight);
            else
              r->flags &= ~HWR_POPUP_SUBCLASSED;
          }
          hostSyncWindowGeometry(r, iconic);
          // Delivered only after the sync. The note is dropped even when it names another frame,
          // so a stale focus cannot turn up at a later move.
          if (gPendingFrameFocus && !IsIconic(window)) {
            if (gPendingFrameFocus == r) WmFrameFocus(r, 1);
            gPendingFrameFocus = nullptr;
          }
        } else if (WmMoveClientToFrame(r, x, y) < 0) {
          // A negative result means that the move was not taken now, so it is deferred with the
          // outer rectangle, not the client origin used above.
          RECT wr;
          GetWindowRect(window, &wr);
          hostDeferMove(r, wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
        }
      }
      return DefWindowProc(window, message, wParam, lParam);
    }
    case WM_SIZE:
      // The client size already matches the record and neither side is minimized, so there is
      // nothing to sync.
      if (r && !IsIconic(window) && !(r->flags & HWR_MINIMIZED) && LOWORD(static_cast<uintptr_t>(lParam)) == r->clientWidth &&
          HIWORD(static_cast<uintptr_t>(lParam)) == r->clientHeight)
        return DefWindowProc(window, message, wParam, lParam);
      if (!InFullDrag()) hostSyncWindowGeometry(r, wParam == SIZE_MINIMIZED);
      return DefWindowProc(window, message, wParam, lParam);
    case WM_ACTIVATE: {
      if (!gPump.waiting) return DefWindowProc(window, message, wParam, lParam);
      bool active = LOWORD(wParam) != WA_INACTIVE;
      HWND other = reinterpret_cast<HWND>(lParam);
      // The other window is the one losing or gaining activation. Switching between two of the
      // server's own windows leaves the clipboard bridge and the palette alone.
      bool foreign = !IsServerWindow(other);
      if (ImeOn()) WINNLSEnableIME(nullptr, active ? FALSE : TRUE);
      if (foreign) ClipboardBridgeActivate(active);
      if (active || foreign) WmSyncStacking(nullptr);
      if (r && active) {
        if (CoveredWindowSavingEnabled())
          QueueDeferredCall(gHostSettings.coveredSaveDelayMs, kUnobscureCallId, DeferredUnobscureWindow, r);
        QueueDeferredCall(gHostSettings.iconColormapDelayMs, kActivateColormapCallId, DeferredActivateColormap, r);
      } else if (r) {
        if (foreign) {
          HostYieldPalette(window);
          // In colormap focus mode the colormap follows WM_SETFOCUS instead.
          if (!gHostSettings.colormapFocusMode) WmInstallFrameColormap(r, 0);
        }
        if (CoveredWindowSavingEnabled()) {
          CancelDeferredCalls(kUnobscureCallId, DeferredUnobscureWindow, r);
          MarkFrameObscured(r, 1);
        }
        // A colormap activation still queued from a brief activation must not run for a frame that
        // has since lost it.
        CancelDeferredCalls(kActivateColormapCallId, DeferredActivateColormap, r);
      }
      return DefWindowProc(window, message, wParam, lParam);
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (gPump.waiting && r) {
        if (message == WM_SETFOCUS && gHostSettings.colormapFocusMode)
          WmInstallFrameColormap(r, 1);
        // The record lags behind the window while it is being restored. Passing the focus on now
        // would give it to a frame still held to be minimized, so it waits for WM_MOVE.
        if (message == WM_SETFOCUS && (r->flags & HWR_MINIMIZED) && !IsIconic(window)) {
          gPendingFrameFocus = r;
          return 0;
        }
        if (message == WM_SETFOCUS) gPendingFrameFocus = nullptr;
        WmFrameFocus(r, message == WM_SETFOCUS);
      }
      return XWindowProc(window, message, wParam, lParam);
    case WM_CLOSE:
      if (gHostSettings.confirmClose && !ConfirmBox(window, 1705)) return 0;
      WmCloseFrame(r);
      return 0;
    case WM_SHOWWINDOW: {
      bool withdrawn = WmIsWithdrawn(r);
      // For a withdrawn frame, status 3 is kept from DefWindowProc, whose default handling could
      // show the window again.
      LRESULT result = (withdrawn && lParam == 3) ? 0 : DefWindowProc(window, message, wParam, lParam);
      if (wParam) {
        if (!withdrawn) hostSyncWindowGeometry(r, false);
      } else if (r && !(r->flags & HWR_MINIMIZED)) {
        // Hiding is synced like minimizing, but the flag is cleared afterwards: the frame is
        // hidden, not an icon.
        hostSyncWindowGeometry(r, true);
        r->flags &= ~HWR_MINIMIZED;
      }
      return result;
    }
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
      if (!mm) return 0;
      if (gHostSettings.noSizeLimit) mm->ptMaxTrackSize = POINT{30000, 30000};
      if (r && !(r->flags & HWR_MINIMIZED)) {
        RECT wr, c;
        GetWindowRect(window, &wr);
        GetClientRect(window, &c);
        // The window manager reckons in client sizes, so the borders come off before the call and
        // go back on after it. With borders of 8 and 27, an outer maximum of 1000 by 700 is passed
        // as 992 by 673 and, if left alone, comes back unchanged. The minimum height gains 2 more.
        int ncw = (wr.right - wr.left) - c.right, nch = (wr.bottom - wr.top) - c.bottom;
        mm->ptMaxTrackSize.x -= ncw;
        mm->ptMaxTrackSize.y -= nch;
        mm->ptMinTrackSize.x -= ncw;
        mm->ptMinTrackSize.y -= nch;
        WmGetMinMaxInfo(r, mm);
        mm->ptMaxTrackSize.x += ncw;
        mm->ptMaxTrackSize.y += nch;
        mm->ptMinTrackSize.x += ncw;
        mm->ptMinTrackSize.y += nch + 2;
      }
      return DefWindowProc(window, message, wParam, lParam);
    }
    case WM_WINDOWPOSCHANGED:
      // Put off by 10 ms, so the stacking is read after this change is through and not in the
      // middle of it.
      QueueDeferredCall(10, 0, WmSyncStacking, nullptr);
      return XWindowProc(window, message, wParam, lParam);
    case WM_SYSCOMMAND: {
      UINT command = static_cast<UINT>(wParam & 0xFFF0);
      // The server's own menu commands. They are multiples of 16, so the mask above leaves them
      // intact; 4320 copies and 4336 pastes.
      if (command == 4304 || command == 4320 || command == 4336) {
        if (command == 4304) ControlMenuCommand(window, message, 4304, 0);
        if (command == 4320) ClipboardCopyFromSelection(window);
        if (command == 4336) ClipboardPasteToSelection(window);
        return XWindowProc(window, message, wParam, lParam);
      }
      MarkCovered(r, window);
      WmSysCommand(r, wParam);
      return DefWindowProc(window, message, wParam, lParam);
    }
    case WM_WININICHANGE:
      if (wParam == SPI_SETNONCLIENTMETRICS && r) {
        WmFrameMetricsChanged(r, GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME));
        return 0;
      }
      return XWindowProc(window, message, wParam, lParam);
    case WM_ENTERSIZEMOVE:
      // Tested before XWindowProc gets the message, so that only the outermost drag resets the
      // flag.
      if (SizeMoveDepth() == 0) gMovedDuringDrag = false;
      return XWindowProc(window, message, wParam, lParam);
    case WM_EXITSIZEMOVE:
      XWindowProc(window, message, wParam, lParam);
      if (SizeMoveDepth() == 0 && gHostSettings.dragFullWindows && gMovedDuringDrag) {
        gMovedDuringDrag = false;
        // With the depth back at 0, InFullDrag is false and this call takes the full WM_MOVE path
        // instead of storing the position again.
        HostFrameWndProc(window, WM_MOVE, gDragMoveW, gDragMoveL);
      }
      return DefWindowProc(window, message, wParam, lParam);
  }
  return XWindowProc(window, message, wParam, lParam);
}

// Procedure of the control window and also of the credits window, told apart by IsCreditsWindow.
// Unlike the other two it defers no messages.
LRESULT ServerControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      WinHelp(window, gProfileSettings.helpFile, HELP_QUIT, 0);
      if (IsCreditsWindow(window)) CreditsWindowGone(window);
      return DefWindowProc(window, message, wParam, lParam);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even when nothing is drawn: they validate the window, and
      // without them WM_PAINT would keep coming.
      HDC dc = BeginPaint(window, &ps);
      if (dc && IsCreditsWindow(window) && CreditsPainter) CreditsPainter(dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_CLOSE: AskToTerminate(window); return 0;
    // Refuses to open the window from its icon.
    case WM_QUERYOPEN: return 0;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
      // A click or a key closes the credits window, except for the virtual keys 16, 17 and 32.
      if (IsCreditsWindow(window) && !(message == WM_KEYDOWN && (wParam == 16 || wParam == 17 || wParam == 32))) {
        SetCapture(nullptr);
        ReleaseCapture();
        hostDestroyWindow(window);
        return 0;
      }
      return DefWindowProc(window, message, wParam, lParam);
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      TranslateHostKey(message, window, wParam, lParam);
      return DefWindowProc(window, message, wParam, lParam);
    case WM_COMMAND:
    case WM_SYSCOMMAND: return ControlMenuCommand(window, message, wParam, lParam);
    case WM_INITMENU: {
      HMENU m = reinterpret_cast<HMENU>(wParam);
      bool bridge = ClipboardBridgeOn();
      // Set each time a menu is about to open, since what can be copied or pasted changes in
      // between. Both are grey while the clipboard bridge is off.
      EnableMenuItem(m, 4336, (bridge && ClipboardCanPaste()) ? MF_ENABLED : MF_GRAYED);
      EnableMenuItem(m, 4320, (bridge && ClipboardCanCopy()) ? MF_ENABLED : MF_GRAYED);
      return 0;
    }
    case WM_ENTERIDLE:
      // A dialog or menu loop has run out of messages. The flag lets later timer ticks serve
      // clients too, and the call below gives them a first turn at once.
      gPump.modalLoop = true;
      if (gPump.waiting && gHostSettings.idleMode) ServeClientsDuringModalLoop();
      DefWindowProc(window, message, wParam, lParam);
      return 0;
    case WM_USER: hostDestroyWindow(window); return 0;
    case WM_USER + 2: ResumeStartedCallback(0); return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}
