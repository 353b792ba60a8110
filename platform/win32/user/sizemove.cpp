// The modal move and size loop that a drag of a caption or a frame edge (or
// SC_MOVE and SC_SIZE) runs, and the desktop listing of the control channel.
#include <algorithm>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"

using namespace xtuser;

namespace {

// The new rectangle for a drag of (dx, dy) of the given edge (1 left, 2
// right, 3 top, 4 top left, 5 top right, 6 bottom, 7 bottom left, 8 bottom
// right, as the low bits of SC_SIZE say).
RECT Dragged(const RECT& start, int edge, bool size, int dx, int dy, const MINMAXINFO& mm) {
  RECT r = start;
  // A move keeps the size, so the track limits do not apply.
  if (!size) {
    OffsetRect(&r, dx, dy);
    return r;
  }
  bool left = edge == 1 || edge == 4 || edge == 7, right = edge == 2 || edge == 5 || edge == 8 || edge == 0;
  bool top = edge == 3 || edge == 4 || edge == 5, bottom = edge == 6 || edge == 7 || edge == 8 || edge == 0;
  if (left) r.left += dx;
  if (right) r.right += dx;
  if (top) r.top += dy;
  if (bottom) r.bottom += dy;
  auto clampAxis = [](LONG& lo, LONG& hi, bool moveLo, LONG minSize, LONG maxSize) {
    // Raising the maximum to at least the minimum keeps std::clamp's bounds in order. The dragged
    // side gives way: for 100 to 300 with the left edge dragged by 150 and a minimum of 120, the
    // left becomes 250, the size 50 is raised to 120, and the left ends at 180.
    LONG s = std::clamp<LONG>(hi - lo, minSize, std::max(minSize, maxSize));
    if (moveLo)
      lo = hi - s;
    else
      hi = lo + s;
  };
  clampAxis(r.left, r.right, left, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x);
  clampAxis(r.top, r.bottom, top, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y);
  return r;
}

}  // namespace

// Runs its own message loop until release, Escape, Return, quit, loss of capture or the window's
// end. It must be called unlocked, because it sends messages throughout.
void xtuser::RunSizeMoveLoop(HWND hwnd, UINT command, bool) {
  bool size = (command & 0xFFF0) == SC_SIZE;
  // The low four bits carry the edge: 0xF008 is SC_SIZE with edge 8, the bottom right.
  int edge = static_cast<int>(command & 0xF);
  if (size && edge == 0) edge = 8;
  if (IsIconic(hwnd) || (!size && IsZoomed(hwnd))) return;
  POINT start;
  GetCursorPos(&start);
  // The press that started the drag, when it came from the mouse: the
  // moves that follow it may already be queued.
  POINT press;
  if (LastPressPoint(&press)) start = press;
  RECT from;
  GetWindowRect(hwnd, &from);
  BOOL full = FALSE;
  SystemParametersInfo(SPI_GETDRAGFULLWINDOWS, 0, &full, 0);
  MINMAXINFO mm = DefaultMinMaxInfo(hwnd);
  if (size) SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  SendMessage(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  SetCapture(hwnd);
  // The rectangle last asked for; with full-window dragging off it is applied only after the loop.
  RECT now = from;
  for (;;) {
    MSG m;
    if (!GetMessage(&m, nullptr, 0, 0)) {
      // GetMessage has consumed the quit, so it is posted again for the loop outside this one.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    // Sent messages run inside GetMessage and may have destroyed the window.
    if (!IsWindow(hwnd)) break;
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
      // Measured from the starting point and rectangle, not the last step, so clamping on the way
      // adds no drift. From a press at 100, a pointer at 130 gives 30 whatever lay between.
      RECT want = Dragged(from, edge, size, m.pt.x - start.x, m.pt.y - start.y, mm);
      // The window procedure may alter want in place, so the comparison comes after the send.
      SendMessage(hwnd, size ? WM_SIZING : WM_MOVING, static_cast<WPARAM>(edge), reinterpret_cast<LPARAM>(&want));
      if (!EqualRect(&want, &now)) {
        now = want;
        if (full)
          SetWindowPos(hwnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
      }
      continue;
    }
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      // Also makes the final comparison equal, so a cancelled drag applies nothing after the loop.
      now = from;
      if (full)
        SetWindowPos(hwnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_RETURN) break;
    // Other mouse messages are swallowed during the drag; the rest are dispatched, so timers and
    // painting go on.
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) continue;
    TranslateMessage(&m);
    DispatchMessage(&m);
    if (GetCapture() != hwnd) break;
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  if (!IsWindow(hwnd)) return;
  if (!full && !EqualRect(&now, &from))
    SetWindowPos(hwnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessage(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

namespace xtplat {

bool DragWindow(HWND hwnd, int dx, int dy, bool size) {
  RECT wr;
  if (!GetWindowRect(hwnd, &wr)) return false;
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
  POINT p;
  if (size) {
    if (!(style & WS_THICKFRAME)) return false;
    // Right and bottom lie just outside the rectangle, so the last pixel inside is one less.
    p = POINT{wr.right - 1, wr.bottom - 1};
  } else {
    // WS_CAPTION is made of two bits, and one alone is not a caption.
    if ((style & WS_CAPTION) != WS_CAPTION) return false;
    RECT in = FrameInsets(style, static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_EXSTYLE)), false);
    // Halfway between the frame thickness and the top inset falls in the caption: insets of 4 and
    // 23 give 13 below the top.
    p = POINT{(wr.left + wr.right) / 2, wr.top + (in.left + in.top) / 2};
  }
  InjectMouseMove(p.x, p.y);
  InjectMouseButton(0, true);
  InjectMouseMove(p.x + dx, p.y + dy);
  InjectMouseButton(0, false);
  return true;
}

std::vector<WindowListEntry> ListWindows() {
  std::vector<WindowListEntry> out;
  std::lock_guard<std::mutex> g(Lock());
  // The lambda takes itself as a parameter to recurse, listing each window before its children.
  // The lock is held throughout, hence the Locked helpers.
  auto add = [&](auto& self, HWND h) -> void {
    Window* w = FindWindowRecord(h);
    if (!w) return;
    WindowListEntry e;
    e.hwnd = h;
    e.parent = w->parent;
    e.className = w->cls->name;
    e.title = w->text.Utf8();
    e.window = WindowRectOnDesktop(*w);
    e.client = ClientRectOnDesktop(*w);
    e.style = w->style;
    e.visible = VisibleChain(*w);
    e.active = h == ActiveWindowLocked();
    e.focus = h == FocusWindowLocked();
    out.push_back(e);
    for (HWND c : w->children) self(self, c);
  };
  for (HWND t : TopLevels()) add(add, t);
  return out;
}

}  // namespace xtplat
