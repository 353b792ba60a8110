// Records shared by the window and queue halves of the USER32 stand-in.
// One lock guards classes, windows and queues; window procedures, timer
// procedures and wait sources are always called with it released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

namespace xtuser {

struct WindowClass {
  std::string name;  // as registered
  WNDCLASSEX wc;
  std::string menuName;
  std::vector<uint8_t> extra;
  int liveWindows = 0;
};

// A window's text, each form given back as it was set: the A calls set
// and read Shift-JIS bytes, the W calls Unicode; each reads the other's
// text converted.
struct WindowText {
  std::string ansi;  // as set by the A calls, or the Shift-JIS form of the Unicode text
  std::string utf8;  // as set by the W calls
  bool unicode = false;
  void SetAnsi(const char* s);
  void SetUtf8(std::string s);
  std::string Utf8() const;
};

struct Window {
  HWND hwnd;
  DWORD thread;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc;
  DWORD style;
  DWORD exStyle;
  HWND parent;  // the parent of a child window, the owner of any other
  LONG_PTR id;
  HINSTANCE instance;
  LONG_PTR userData = 0;
  WindowText text;
  RECT rect;  // child windows: in the parent's client coordinates; others: desktop
  std::vector<uint8_t> extra;
  std::vector<HWND> children;  // top first
  bool destroying = false;
  // Painting: the update region in client coordinates (none: empty).
  HRGN update = nullptr;
  // SetWindowRgn: the window's shape in window coordinates; none: its rectangle.
  HRGN shape = nullptr;
  bool erase = false;
  bool internalPaint = false;
  RECT normal{};  // the restored rectangle while minimised or maximised
  HMENU sysMenu = nullptr;
  HMENU menu = nullptr;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  int scrollPos[2]{};
  int scrollMin[2]{};
  int scrollMax[2]{};
  struct DialogData* dialog = nullptr;
};

struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  std::condition_variable doneCv;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  DWORD due;
};

struct ThreadQueue {
  DWORD thread;
  std::deque<MSG> posted;
  std::deque<SentMessage*> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  int wakeFd = -1;
  LONG lastMessageTime = 0;
};

std::mutex& Lock();
// Both need the lock held.
Window* FindWindowRecord(HWND hwnd);
// WM_SETTEXT's default work, with the lock held: the text it carries, or
// the Unicode text of the SetWindowTextW call that sent it.
void StoreWindowTextLocked(Window& w, LPARAM text);
ThreadQueue* QueueOf(DWORD thread, bool create);

// Called with the lock held when a window goes away.
void DropWindowMessages(HWND hwnd);

// Frame thickness that a style adds around the client area.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);

std::unordered_map<uintptr_t, std::unique_ptr<Window>>& Windows();
// WM_SIZE and WM_MOVE with the window's current client size and origin.
void SendSizeAndMove(HWND hwnd);
int GetSystemMetricsLocked(int index);
bool SystemParametersInfoLocked(UINT action, LPVOID data);
// Wakes a thread waiting in its queue.
void WakeQueue(ThreadQueue* q);
// Installs the window DCs' hooks (once).
void EnsureSurfaceHooks();
// The deepest visible window under a desktop point.
HWND WindowAtPointLocked(POINT pt);
// What WM_GETMINMAXINFO starts from (unlocked).
MINMAXINFO DefaultMinMaxInfo(HWND hwnd);

// ---- the window manager (wm.cpp); lock held unless said ----
// Top-level windows, top first.
std::vector<HWND>& TopLevels();
RECT WindowRectOnDesktop(const Window& w);
RECT ClientRectOnDesktop(const Window& w);
RECT ClientRectInOwnSpace(const Window& w);
POINT SpaceOrigin(const Window& w);
bool VisibleChain(const Window& w);
Window* TopLevelOf(Window* w);
// The window DC's visible part in desktop coordinates, into rgn.
void VisibleRegion(const Window& w, bool client, HRGN rgn);
// The next window with pending paint for the thread that passes the filter.
Window* PaintCandidate(DWORD thread, HWND filter);
void UnlinkFromZOrder(Window& w);

// A change of geometry, visibility or stacking: `change` runs with the lock
// held; afterwards what it uncovered is invalidated, frames and the desktop
// are repainted (lock released) and window DCs are told. Called unlocked.
template <typename F>
void ChangeDesktop(F&& change);
void SnapshotVisible(std::vector<std::pair<HWND, HRGN>>* out);
void AfterDesktopChange(std::vector<std::pair<HWND, HRGN>>& before, const std::vector<HWND>& moved);
template <typename F>
void ChangeDesktop(F&& change) {
  std::vector<std::pair<HWND, HRGN>> before;
  std::vector<HWND> moved;
  {
    std::lock_guard<std::mutex> g(Lock());
    SnapshotVisible(&before);
    change(moved);
  }
  AfterDesktopChange(before, moved);
}

// Frames and desktop painting (called unlocked).
void PaintFrame(HWND hwnd);
void PaintDesktopRegion(HRGN desktopRgn);

// ---- input (input.cpp) ----
// Called unlocked when a window goes away or is hidden: activation, focus
// and capture move on.
void WindowGone(HWND hwnd, bool destroyed);
void ResetInputForTest();
HWND ActiveWindowLocked();
HWND FocusWindowLocked();
HWND CaptureWindowLocked();
// Where the last button press was made (desktop coordinates).
bool LastPressPoint(POINT* out);
// PostMessage with the desktop position the message was made at (MSG.pt).
BOOL PostMessageAt(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, POINT pt);
// The standard answer of WM_NCHITTEST.
LRESULT HitTest(HWND hwnd, POINT screen);

// ---- the clipboard (clipboard.cpp), unlocked ----
// A window that goes stops being the clipboard's owner, opener or viewer.
void ClipboardWindowGone(HWND hwnd);

// ---- menus (menu.cpp) ----
HMENU DefaultSystemMenu();
void DestroyWindowMenus(HMENU sysMenu, HMENU menu);

// ---- dialogs (dialog.cpp) ----
void DestroyDialogData(DialogData* d);
bool IsDialogWindow(HWND hwnd);
// The LISTBOX and COMBOBOX classes (controls.cpp).
void RegisterControlClasses();
// A list view's rows (the texts of their columns) and its first selected
// row; false when the window is no list view (listview.cpp).
bool ListViewRows(HWND hwnd, std::vector<std::vector<std::string>>* rows, int* selected);

// ---- message-filter hooks (hooks.cpp) ----
void ResetHooksForTest();
void ResetHelpForTest();

// ---- the modal move and size loop (sizemove.cpp), unlocked ----
void RunSizeMoveLoop(HWND hwnd, UINT command, bool fromKeyboard);

}  // namespace xtuser
