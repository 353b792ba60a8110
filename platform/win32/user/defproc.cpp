// DefWindowProc: what a window does with the messages its procedure leaves
// alone: painting and erasing, the frame, hit tests and cursors, activation,
// the system commands with the modal move and size loop, and the system keys.
#include <algorithm>
#include <cstring>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

using namespace xtuser;

namespace {

HBRUSH ClassBrush(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  // The field holds a real brush or a small number: COLOR_WINDOW + 1 is 6, which selects system
  // colour 5. Null means the class has no background.
  HBRUSH b = w->cls->wc.hbrBackground;
  uintptr_t v = reinterpret_cast<uintptr_t>(b);
  // COLOR_x + 1 names a system colour.
  if (v > 0 && v <= XT_SYS_COLOR_COUNT) return GetSysColorBrush(static_cast<int>(v - 1));
  return b;
}

HCURSOR ClassCursor(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  // Null both for a window that is gone and for a class without a cursor.
  return w ? w->cls->wc.hCursor : nullptr;
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }

}  // namespace

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      {
        std::lock_guard<std::mutex> g(Lock());
        Window* w = FindWindowRecord(hwnd);
        if (!w) return FALSE;
        // Needs the lock held; PaintFrame runs after the block has released it and shows the new
        // caption.
        StoreWindowTextLocked(*w, lParam);
      }
      PaintFrame(hwnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindWindowRecord(hwnd);
      char* out = reinterpret_cast<char*>(lParam);
      // A size of 0 must be refused here, or the subtraction below would wrap to a huge length.
      if (!w || !out || wParam == 0) return 0;
      const std::string& text = w->text.ansi;
      // Leaves room for the terminating zero: a buffer of 4 receives "Hel" of "Hello" and the
      // answer is 3.
      size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
      std::memcpy(out, text.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindWindowRecord(hwnd);
      return w ? static_cast<LRESULT>(w->text.ansi.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Even without drawing, the pair marks the window as painted; otherwise WM_PAINT would keep
      // coming.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH b = ClassBrush(hwnd);
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Zero tells the sender that the background was not erased.
      if (!b || !dc) return 0;
      RECT r;
      // Fills just the part being repainted, not the whole client area.
      GetClipBox(dc, &r);
      FillRect(dc, &r, b);
      return 1;
    }
    case WM_ICONERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (!dc) return 0;
      RECT r;
      GetClipBox(dc, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_DESKTOP));
      return 1;
    }
    case WM_NCPAINT: PaintFrame(hwnd); return 0;
    case WM_NCACTIVATE: PaintFrame(hwnd); return TRUE;
    case WM_NCHITTEST: {
      // The coordinates are signed 16-bit values: a point at -5, on a screen left of the main one,
      // would otherwise read as 65531.
      POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
              static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)))};
      return HitTest(hwnd, p);
    }
    case WM_SETCURSOR: {
      // A child asks its parent first.
      DWORD st = StyleOf(hwnd);
      if (st & WS_CHILD) {
        HWND parent = GetParent(hwnd);
        if (parent && SendMessage(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      }
      if (LOWORD(static_cast<uintptr_t>(lParam)) == HTCLIENT) {
        // A class without a cursor leaves the current one, so the program can set its own.
        if (HCURSOR c = ClassCursor(hwnd)) SetCursor(c);
      } else {
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
      }
      return FALSE;
    }
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_ACTIVATE:
      // A minimised window is activated without taking the focus.
      if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd)) SetFocus(hwnd);
      return 0;
    case WM_SYSCOMMAND: {
      // The low four bits carry a hit or direction code: SC_MOVE | HTCAPTION is 0xF012 and masks
      // to 0xF010.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE:
          // The program can veto the restoring of a minimised window by answering WM_QUERYOPEN
          // with 0.
          if (IsIconic(hwnd) && !SendMessage(hwnd, WM_QUERYOPEN, 0, 0)) break;
          ShowWindow(hwnd, SW_RESTORE);
          break;
        case SC_MOVE:
        // The unmasked value is passed on, so that the direction in its low bits reaches the loop.
        case SC_SIZE: RunSizeMoveLoop(hwnd, static_cast<UINT>(wParam), false); break;
      }
      return 0;
    }
    case WM_QUERYOPEN: return TRUE;
    case WM_NCLBUTTONDOWN: {
      switch (wParam) {
        case HTCAPTION:
          // A minimised window is not dragged by its caption.
          if (!(StyleOf(hwnd) & WS_MINIMIZE)) SendMessage(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
          break;
        case HTLEFT:
        case HTRIGHT:
        case HTTOP:
        case HTTOPLEFT:
        case HTTOPRIGHT:
        case HTBOTTOM:
        case HTBOTTOMLEFT:
        case HTBOTTOMRIGHT:
          // Turns the border hit into a direction from 1 to 8: HTLEFT (10) gives 1, HTBOTTOMRIGHT
          // (17) gives 8.
          SendMessage(hwnd, WM_SYSCOMMAND, SC_SIZE | (wParam - HTLEFT + 1), lParam);
          break;
      }
      return 0;
    }
    case WM_NCLBUTTONUP:
      if (wParam == HTCLOSE) SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION && (StyleOf(hwnd) & WS_MAXIMIZEBOX))
        SendMessage(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) || IsIconic(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam says that Alt was down with the key.
      if (wParam == VK_F4 && (lParam & (LPARAM{1} << 29))) {
        // The focus may be in a child, but the command is meant for the top-level window above it.
        HWND top = hwnd;
        while (StyleOf(top) & WS_CHILD) top = GetParent(top);
        PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_WINDOWPOSCHANGED: {
      const WINDOWPOS* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      // Skipped when both flags are set, since then neither size nor position changed.
      if (wp && (wp->flags & (SWP_NOSIZE | SWP_NOMOVE)) != (SWP_NOSIZE | SWP_NOMOVE)) SendSizeAndMove(hwnd);
      return 0;
    }
    case WM_GETICON: {
      std::lock_guard<std::mutex> g(Lock());
      Window* w = FindWindowRecord(hwnd);
      if (!w) return 0;
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    }
    case WM_SETICON: {
      HICON old = nullptr;
      {
        std::lock_guard<std::mutex> g(Lock());
        Window* w = FindWindowRecord(hwnd);
        if (!w) return 0;
        HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
        // The previous icon goes back to the caller, and the frame is repainted after the lock is
        // released.
        old = slot;
        slot = reinterpret_cast<HICON>(lParam);
      }
      PaintFrame(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
  }
  return 0;
}

namespace {
std::vector<xtplat::WinHelpRecord>& HelpHistory() {
  // Built on first use, so its construction does not depend on the order of other statics.
  static std::vector<xtplat::WinHelpRecord> history;
  return history;
}
}  // namespace

// No help viewer exists here: a request for help is logged, recorded and
// answered as shown.
BOOL WinHelp(HWND, LPCSTR file, UINT command, ULONG_PTR data) {
  // HELP_QUIT is left out of the log but is still recorded below.
  if (command != HELP_QUIT)
    xtplat::PlatformLog("WinHelp %s command %u data %lu", file ? file : "", command, static_cast<unsigned long>(data));
  std::string name = file ? file : "";
  std::string utf8(name.size() * 3 + 1, '\0');
  utf8.resize(xtplat::SjisToUtf8(name.data(), name.size(), utf8.data(), utf8.size()));
  // Bounded: a program that asks for help in a loop does not grow it.
  if (HelpHistory().size() < 1000) HelpHistory().push_back({utf8, command, data});
  return TRUE;
}

namespace xtplat {
const std::vector<WinHelpRecord>& WinHelpHistory() { return HelpHistory(); }
}  // namespace xtplat
namespace xtuser {
void ResetHelpForTest() { HelpHistory().clear(); }
}  // namespace xtuser

// Refuses each request, so the program cannot end the host's session.
BOOL ExitWindowsEx(UINT, DWORD) { return FALSE; }
