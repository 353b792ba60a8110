// Window classes and window records: creation and destruction with their
// messages, window longs, titles, positions and client sizes, and the
// system metrics of the one virtual desktop.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

namespace xtuser {
namespace {

// Keyed by the lower-cased name from ClassKey, so class names match without regard to case. Each
// window record shares ownership of its class through cls. The map has no lock of its own, so its
// users here take Lock() first.
std::unordered_map<std::string, std::shared_ptr<WindowClass>>& Classes() {
  static std::unordered_map<std::string, std::shared_ptr<WindowClass>> classes;
  return classes;
}
}  // namespace

// Owns the window records, keyed by the numeric value of the handle. Erasing an entry frees the
// record, so a Window pointer must not be kept once Lock() has been released; look the handle up
// again instead.
std::unordered_map<uintptr_t, std::unique_ptr<Window>>& Windows() {
  static std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
  return windows;
}

namespace {
// Handles are never reused, so a stale handle is simply not a window.
uintptr_t gNextHandle = 0x10010;
ATOM gNextClassAtom = 0xC100;

// Starting size, replaced by SetDesktopSize. Default window sizes, the screen metrics and the
// fallback work area are computed from it on each use, so a change shows at the next call. Guarded
// by Lock().
int gDesktopWidth = 1280;
int gDesktopHeight = 1024;
RECT gWorkArea{0, 0, 1280, 1024};
// While false, SPI_GETWORKAREA answers with the whole desktop at its current size. Once
// SetWorkArea has run, the stored rectangle is reported and no longer follows SetDesktopSize.
bool gWorkAreaSet = false;
BOOL gDragFullWindows = FALSE;
UINT gWheelLines = 3;
// The desktop's menu and message fonts: 9 points at 96 dpi.
std::string gMenuFace = "DejaVu Sans";
// 9 points are 9 * 96 / 72 = 12 pixels. In a LOGFONT a negative height asks for the character
// height, where a positive one would mean the cell height.
int gMenuHeight = -12;
std::string gMessageFace = "DejaVu Sans";
int gMessageHeight = -12;

// These pixel sizes serve both the layout code (FrameInsets, ClientRectInOwnSpace) and the answers
// of GetSystemMetricsLocked. Change them here and not in one of those places, or programs that
// compute their layout from the metrics will disagree with the real client areas.
constexpr int kCaption = 19;
constexpr int kBorder = 1;
constexpr int kDlgFrame = 3;
constexpr int kFrame = 4;
constexpr int kMenu = 19;
constexpr int kScrollBar = 16;

// The cast to unsigned char matters: tolower is undefined for negative values, which the bytes of
// a Shift-JIS name become where char is signed. A null name is replaced before the copy and not
// dereferenced.
std::string ClassKey(const char* name) {
  std::string k = name ? name : "";
  for (char& c : k) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return k;
}

// True if size bytes starting at index lie inside the extra bytes. The subtraction comes after the
// check against extra.size(), so it cannot wrap. With 8 extra bytes, index 4 passes for a 4-byte
// value but fails for an 8-byte one, since 8 - 4 = 4.
bool ExtraRange(const std::vector<uint8_t>& extra, int index, size_t size) {
  return index >= 0 && static_cast<size_t>(index) <= extra.size() && extra.size() - static_cast<size_t>(index) >= size;
}

}  // namespace

// The client rectangle of a window in the coordinates its rect is kept in.
RECT ClientRectInOwnSpace(const Window& w) {
  // A minimised window has an empty client area at its top left corner, so its reported client
  // size is 0 by 0.
  if (w.style & WS_MINIMIZE) return RECT{w.rect.left, w.rect.top, w.rect.left, w.rect.top};
  RECT in = FrameInsets(w.style, w.exStyle, false);
  // A captioned WS_THICKFRAME window of 300 by 200 at (10, 20) has insets 4, 23, 4, 4. Its client
  // area then runs from (14, 43) to (306, 216), which is 292 by 173 before scroll bars are taken
  // off.
  RECT c{w.rect.left + in.left, w.rect.top + in.top, w.rect.right - in.right, w.rect.bottom - in.bottom};
  if (w.style & WS_VSCROLL) c.right -= kScrollBar;
  if (w.style & WS_HSCROLL) c.bottom -= kScrollBar;
  // A window smaller than its frame and scroll bars gets an empty client area, not one with a
  // negative width or height.
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

// Offset of a window's own coordinate space from the desktop: its parent's
// client origin for a child, nothing for any other window.
POINT SpaceOrigin(const Window& w) {
  POINT p{0, 0};
  if (!(w.style & WS_CHILD)) return p;
  const Window* parent = FindWindowRecord(w.parent);
  // Each child's rect is relative to the client corner of its parent, so the corners add up on the
  // way to the first ancestor without WS_CHILD, whose rect is in desktop coordinates. With a
  // top-level client corner at (14, 43) and a child's at (5, 6), a grandchild's origin is (19,
  // 49). The caller must hold Lock().
  while (parent) {
    RECT c = ClientRectInOwnSpace(*parent);
    p.x += c.left;
    p.y += c.top;
    if (!(parent->style & WS_CHILD)) break;
    parent = FindWindowRecord(parent->parent);
  }
  return p;
}

// Measures under Lock() but sends after releasing it, because a window procedure may call
// functions that take the same non-recursive mutex. Both messages carry values measured before
// WM_SIZE went out. WM_MOVE gives the client corner in the window's own space, which for a child
// means relative to its parent's client area.
void SendSizeAndMove(HWND hwnd) {
  RECT client;
  POINT origin{0, 0};
  bool minimized;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return;
    client = ClientRectInOwnSpace(*w);
    origin = {client.left, client.top};
    minimized = (w->style & WS_MINIMIZE) != 0;
  }
  SendMessage(hwnd, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
              MAKELPARAM(static_cast<WORD>(client.right - client.left), static_cast<WORD>(client.bottom - client.top)));
  SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
}

// The caller must hold Lock(), and the pointer is good until the record is erased. Unknown,
// destroyed and null handles give nullptr; null cannot match because handles start at 0x10010.
Window* FindWindowRecord(HWND hwnd) {
  auto& ws = Windows();
  auto it = ws.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == ws.end() ? nullptr : it->second.get();
}

// The frame kinds exclude each other and the widest wins, so a window with both WS_THICKFRAME and
// WS_BORDER gets 4 pixels, not 5. Caption and menu add to the top inset alone.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
  int f = 0;
  if (style & WS_THICKFRAME)
    f = kFrame;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    f = kDlgFrame;
  else if (style & WS_BORDER)
    f = kBorder;
  RECT r{f, f, f, f};
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be set. A plain
  // non-zero test would give every bordered window a caption. With WS_CAPTION alone the top inset
  // is 3 + 19 = 22.
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += kCaption;
  if (menu && !(style & WS_CHILD)) r.top += kMenu;
  return r;
}

// ---- window texts ----

void WindowText::SetAnsi(const char* s) {
  // Clearing the UTF-8 form and the flag together keeps an older Unicode text from being returned
  // by Utf8() after an ANSI text has replaced it.
  ansi = s ? s : "";
  utf8.clear();
  unicode = false;
}

void WindowText::SetUtf8(std::string s) {
  // The A calls read its Shift-JIS form: never more bytes than UTF-8 takes.
  ansi.assign(s.size() + 1, '\0');
  // The buffer was sized for the worst case; the converter's return value cuts it to the length
  // really used.
  ansi.resize(xtplat::Utf8ToSjis(s.data(), s.size(), ansi.data(), ansi.size()));
  utf8 = std::move(s);
  unicode = true;
}

std::string WindowText::Utf8() const {
  if (unicode) return utf8;
  // Three bytes of UTF-8 for each Shift-JIS byte is enough: a half-width katakana is one byte in
  // Shift-JIS and three in UTF-8, while a two-byte character has six bytes to itself.
  std::string t(ansi.size() * 3 + 1, '\0');
  t.resize(xtplat::SjisToUtf8(ansi.data(), ansi.size(), t.data(), t.size()));
  return t;
}

namespace {

// The Unicode texts of SetWindowTextW calls under way: the WM_SETTEXT
// they send carries the Shift-JIS form, and DefWindowProc, given that very
// string, keeps the Unicode one.
struct PendingText {
  HWND hwnd;
  // Compared by address, not by content. This pointer and utf8 both refer to locals of
  // SetWindowTextW, so the entry has to be gone before that call returns.
  const char* ansi;
  const std::string* utf8;
};
// More than one entry can exist at a time, since a WM_SETTEXT handler may set another text and
// other threads may be setting theirs. Guarded by Lock().
std::vector<PendingText>& PendingTexts() {
  static std::vector<PendingText> v;
  return v;
}

}  // namespace

// The caller holds Lock(). A window procedure that passes on a different buffer, even one with the
// same characters, matches no pending entry, and its string is stored as ANSI text.
void StoreWindowTextLocked(Window& w, LPARAM text) {
  const char* s = reinterpret_cast<const char*>(text);
  for (const PendingText& p : PendingTexts())
    if (p.hwnd == w.hwnd && p.ansi == s && s) {
      w.text.SetUtf8(*p.utf8);
      return;
    }
  w.text.SetAnsi(s);
}

}  // namespace xtuser

using namespace xtuser;

// ---- classes ----

ATOM RegisterClassEx(const WNDCLASSEX* wc) {
  // The extra byte counts are checked before anything is allocated, because they become vector
  // sizes here and in CreateWindowEx, where a negative count would turn into a huge one.
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 ||
      wc->cbClsExtra > 40 || wc->cbWndExtra > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(Lock());
  std::string key = ClassKey(wc->lpszClassName);
  if (Classes().count(key)) {
    SetLastError(1410);  // class already exists
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->wc = *wc;
  // A value up to 0xFFFF is an integer resource id stored in the pointer, not an address, and must
  // not be read as a string. It stays in wc.lpszMenuName, while a real name is copied into the
  // record.
  if (wc->lpszMenuName && reinterpret_cast<uintptr_t>(wc->lpszMenuName) > 0xFFFF) c->menuName = wc->lpszMenuName;
  // The caller's string may not outlive this call, so the name is kept as the copy in c->name and
  // the borrowed pointer is cleared.
  c->wc.lpszClassName = nullptr;
  c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
  Classes()[key] = c;
  return gNextClassAtom++;
}

ATOM RegisterClass(const WNDCLASS* wc) {
  if (!wc) return 0;
  // The fields are filled by position, so their order has to match WNDCLASSEX. The last one, the
  // small icon, has no counterpart in WNDCLASS and is left null.
  WNDCLASSEX ex{sizeof(WNDCLASSEX), wc->style,       wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                wc->hInstance,      wc->hIcon,       wc->hCursor,     wc->hbrBackground, wc->lpszMenuName,
                wc->lpszClassName,  nullptr};
  return RegisterClassEx(&ex);
}

BOOL UnregisterClass(LPCSTR name, HINSTANCE) {
  std::lock_guard<std::mutex> g(Lock());
  auto it = Classes().find(ClassKey(name));
  if (it == Classes().end()) {
    SetLastError(1411);  // class does not exist
    return FALSE;
  }
  // liveWindows is raised by CreateWindowEx and lowered when a record is erased, so a class cannot
  // be removed while a window still uses it, even one in the middle of its destruction messages.
  if (it->second->liveWindows > 0) {
    SetLastError(1412);  // class still has windows
    return FALSE;
  }
  Classes().erase(it);
  return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCSTR name, WNDCLASS* out) {
  std::lock_guard<std::mutex> g(Lock());
  auto it = Classes().find(ClassKey(name));
  if (it == Classes().end() || !out) return FALSE;
  // The returned menu name points into the class record and is valid only while the class stays
  // registered; an integer id is handed back as it was given. The class name returned is the
  // caller's own pointer.
  const WNDCLASSEX& c = it->second->wc;
  *out = WNDCLASS{c.style,   c.lpfnWndProc, c.cbClsExtra,  c.cbWndExtra,
                  c.hInstance, c.hIcon,     c.hCursor,     c.hbrBackground,
                  it->second->menuName.empty() ? c.lpszMenuName : it->second->menuName.c_str(), name};
  return TRUE;
}

int GetClassName(HWND hwnd, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return 0;
  lstrcpyn(buffer, w->cls->name.c_str(), size);
  return lstrlen(buffer);
}

// ---- windows ----

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The record is built and linked under Lock(), then the messages go out unlocked:
  // WM_GETMINMAXINFO where it applies, WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, and last the
  // showing. A procedure may destroy the window in any of them, so the record is looked up again
  // by handle after sending.
  HWND hwnd;
  CREATESTRUCT cs;
  EnsureSurfaceHooks();
  {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Classes().find(ClassKey(className));
    if (it == Classes().end()) {
      SetLastError(1407);  // cannot find window class
      return nullptr;
    }
    // A child of the desktop window is a top-level window that is never
    // activated (the multi-window root host window is one).
    bool desktopChild = parent == GetDesktopWindow();
    // The style keeps WS_CHILD although the parent becomes null. As no parent record is found, the
    // window is put among the top-level windows below, and its coordinates count from the desktop
    // corner.
    if (desktopChild) parent = nullptr;
    if ((style & WS_CHILD) && !desktopChild && !FindWindowRecord(parent)) {
      SetLastError(1406);  // child without a parent
      return nullptr;
    }
    if (parent && !FindWindowRecord(parent) && parent != HWND_MESSAGE) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (parent == HWND_MESSAGE) parent = nullptr;
    auto w = std::make_unique<Window>();
    hwnd = reinterpret_cast<HWND>(gNextHandle);
    gNextHandle += 4;
    // Default placement of top-level windows: at the desktop's corner.
    if (!(style & WS_CHILD)) {
      if (x == CW_USEDEFAULT) {
        x = 0;
        y = 0;
      }
      if (width == CW_USEDEFAULT) {
        // The height argument is ignored when the width is CW_USEDEFAULT, as y is for a default x.
        // On a 1280 by 1024 desktop the result is 960 by 768.
        width = gDesktopWidth * 3 / 4;
        height = gDesktopHeight * 3 / 4;
      }
    } else {
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) width = height = 0;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    w->hwnd = hwnd;
    w->thread = GetCurrentThreadId();
    w->cls = it->second;
    w->proc = it->second->wc.lpfnWndProc;
    // Shown below, after WM_CREATE; the minimised and maximised states come
    // with the showing.
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w->exStyle = exStyle;
    w->parent = parent;
    // The menu argument has two meanings: for a child it is the control id, for other windows a
    // menu handle. Keeping them apart matters in DestroyWindow, which passes w->menu on to be
    // destroyed and must not do that with an id.
    w->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
    w->menu = (style & WS_CHILD) ? nullptr : menu;
    w->instance = instance;
    w->text.SetAnsi(windowName);
    // The sums are made in 64 bits, since x + width can exceed the range of int and signed
    // overflow is undefined.
    w->rect = {x, y, static_cast<LONG>(static_cast<int64_t>(x) + width), static_cast<LONG>(static_cast<int64_t>(y) + height)};
    w->normal = w->rect;
    w->extra.assign(static_cast<size_t>(it->second->wc.cbWndExtra), 0);
    ++it->second->liveWindows;
    // New windows go on top of their siblings.
    if (Window* p = FindWindowRecord(parent); p && (style & WS_CHILD)) {
      // The front of the list is the top of the z-order.
      p->children.insert(p->children.begin(), hwnd);
    } else {
      auto& tops = TopLevels();
      size_t at = 0;
      // A topmost window goes to index 0. Any other goes just below the leading run of topmost
      // windows: with T1, T2, A in the list, a new ordinary window lands at index 2, giving T1,
      // T2, new, A.
      if (!(exStyle & WS_EX_TOPMOST))
        while (at < tops.size()) {
          Window* t = FindWindowRecord(tops[at]);
          if (!t || !(t->exStyle & WS_EX_TOPMOST)) break;
          ++at;
        }
      tops.insert(tops.begin() + static_cast<ptrdiff_t>(at), hwnd);
    }
    // The map takes over the record here and w is empty afterwards, so anything that needs it has
    // to come before.
    Windows()[reinterpret_cast<uintptr_t>(hwnd)] = std::move(w);
    QueueOf(GetCurrentThreadId(), true);
    cs = CREATESTRUCT{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                      className, exStyle};
  }
  // A sizeable or captioned top-level window learns its limits first; a
  // size beyond the largest tracking size is cut to it.
  if (!(style & WS_CHILD) && ((style & WS_THICKFRAME) || (style & WS_CAPTION) == WS_CAPTION)) {
    MINMAXINFO mm = DefaultMinMaxInfo(hwnd);
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    std::lock_guard<std::mutex> g(Lock());
    if (Window* w = FindWindowRecord(hwnd)) {
      int cw = std::min<int>(w->rect.right - w->rect.left, mm.ptMaxTrackSize.x);
      int ch = std::min<int>(w->rect.bottom - w->rect.top, mm.ptMaxTrackSize.y);
      w->rect.right = w->rect.left + std::max(cw, 0);
      w->rect.bottom = w->rect.top + std::max(ch, 0);
      w->normal = w->rect;
      // The creation data follows the cut size, so WM_NCCREATE and WM_CREATE report the same size
      // as the record.
      cs.cx = w->rect.right - w->rect.left;
      cs.cy = w->rect.bottom - w->rect.top;
    }
  }
  // The two refusals differ: WM_NCCREATE refuses with 0, WM_CREATE with -1. Either way
  // DestroyWindow undoes the links and counts made above, and the window receives its destruction
  // messages.
  if (!SendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // A procedure may destroy its own window during WM_CREATE and still return success; the caller
  // must then not get a dead handle.
  if (!IsWindow(hwnd)) return nullptr;
  SendSizeAndMove(hwnd);
  if (style & WS_VISIBLE) {
    // The minimised state wins if both bits are set. A child is shown with SW_SHOWNA instead, so
    // creating a control does not take activation.
    int how = (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW;
    if (style & WS_CHILD) how = SW_SHOWNA;
    ShowWindow(hwnd, how);
  }
  return hwnd;
}

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> children;
  bool visible;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    // Handlers of the messages sent below may call DestroyWindow on the same window again. The
    // flag makes such a call return TRUE at once, so the teardown runs a single time.
    if (!w || w->destroying) return w ? TRUE : FALSE;
    w->destroying = true;
    // A child goes with its parent without being hidden first.
    Window* parent = (w->style & WS_CHILD) ? FindWindowRecord(w->parent) : nullptr;
    visible = (w->style & WS_VISIBLE) && !(parent && parent->destroying);
    // A copy is needed because each child removes itself from this window's list while the loop
    // below destroys it.
    children = w->children;
    // Windows this one owns go with it.
    for (auto& [h, other] : Windows())
      if (!(other->style & WS_CHILD) && other->parent == hwnd && !other->destroying)
        children.push_back(other->hwnd);
  }
  // Hidden first, so that what it covered is repainted and activation,
  // focus and capture move on before WM_DESTROY.
  if (visible) {
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  WindowGone(hwnd, true);
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  // Children go between the parent's WM_DESTROY and WM_NCDESTROY, so they can still find the
  // parent's record, and the parent has no children left when its last message arrives.
  for (HWND c : children) DestroyWindow(c);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  ClipboardWindowGone(hwnd);
  // Copied out of the record under the lock, because erasing the record would otherwise lose the
  // handles before they are released below.
  HMENU sysMenu = nullptr, menu = nullptr;
  DialogData* dialog = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    // The lock was free during the messages, so the record is looked up afresh, and it may already
    // be gone.
    if (!w) return TRUE;
    if (Window* p = FindWindowRecord(w->parent); p && (w->style & WS_CHILD)) {
      auto& c = p->children;
      c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
    }
    UnlinkFromZOrder(*w);
    --w->cls->liveWindows;
    DropWindowMessages(hwnd);
    if (w->update) DeleteObject(w->update);
    if (w->shape) DeleteObject(w->shape);
    sysMenu = w->sysMenu;
    menu = w->menu;
    dialog = w->dialog;
    Windows().erase(reinterpret_cast<uintptr_t>(hwnd));
  }
  DestroyWindowMenus(sysMenu, menu);
  if (dialog) DestroyDialogData(dialog);
  FreeWindowOwnDC(hwnd);
  NotifyWindowSurfacesChanged();
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  return FindWindowRecord(hwnd) != nullptr;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  // The window's own WS_VISIBLE bit is not enough: each parent up to the first non-child must have
  // it too. A shown button in a hidden dialog therefore gives FALSE.
  for (Window* w = FindWindowRecord(hwnd); w; w = (w->style & WS_CHILD) ? FindWindowRecord(w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!(w->style & WS_CHILD)) return TRUE;
  }
  return FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // WM_ENABLE goes out on a real change alone: enabling a disabled window compares true with false
  // and sends, enabling an enabled one does not. The return value tells whether the window was
  // disabled before the call.
  if (wasDisabled != !enable) SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  // Follows parent links to any depth but stops at the first window without WS_CHILD. An owned
  // popup is therefore not a child of its owner, and a window is not its own child.
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == parent) return TRUE;
    w = FindWindowRecord(w->parent);
  }
  return FALSE;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  // The parent field holds the parent of a child and the owner of any other window, so this
  // returns either.
  return w ? w->parent : nullptr;
}

HWND FindWindow(LPCSTR className, LPCSTR windowName) {
  std::lock_guard<std::mutex> g(Lock());
  HWND best = nullptr;
  // A null class name or title matches everything, and both compare without regard to case. Titles
  // are read from the record without sending WM_GETTEXT, so no window procedure runs while Lock()
  // is held.
  for (auto& [h, w] : Windows()) {
    if ((w->style & WS_CHILD) || w->destroying) continue;
    if (className && strcasecmp(className, w->cls->name.c_str()) != 0) continue;
    if (windowName && strcasecmp(windowName, w->text.ansi.c_str()) != 0) continue;
    // The oldest match, so the answer does not depend on hashing.
    if (!best || h < reinterpret_cast<uintptr_t>(best)) best = w->hwnd;
  }
  return best;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return 0;
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->thread;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The named indices are negative; any other index is a byte offset into the extra bytes the
  // class asked for.
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    // The cast through LONG extends the sign, so a style with its top bit set, such as WS_POPUP,
    // comes back negative, the same value GetWindowLong gives.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
  }
  if (!ExtraRange(w->extra, index, sizeof(LONG_PTR))) {
    SetLastError(1413);  // invalid index
    return 0;
  }
  LONG_PTR v;
  // Any byte offset is accepted, so the value may be unaligned; memcpy reads it where a pointer
  // cast could not be relied on.
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->parent);
      // A child keeps its parent here, because the parent's children list would no longer agree
      // with the link. The old value is returned in both cases.
      if (!(w->style & WS_CHILD)) w->parent = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      // This replaces the bits and nothing more: no message goes out and no repaint is asked for
      // here.
      w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
  }
  if (!ExtraRange(w->extra, index, sizeof(LONG_PTR))) {
    SetLastError(1413);
    return 0;
  }
  std::memcpy(&old, w->extra.data() + index, sizeof old);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

LONG GetWindowLong(HWND hwnd, int index) {
  // Negative indices share the pointer-sized code. Offsets are handled below with the size of
  // LONG, so a slot at the very end of the extra bytes with room for just a LONG stays reachable.
  if (index < 0) return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w || !ExtraRange(w->extra, index, sizeof(LONG))) {
    SetLastError(w ? 1413 : ERROR_INVALID_HANDLE);
    return 0;
  }
  LONG v;
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  if (index < 0) return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w || !ExtraRange(w->extra, index, sizeof(LONG))) {
    SetLastError(w ? 1413 : ERROR_INVALID_HANDLE);
    return 0;
  }
  LONG old;
  std::memcpy(&old, w->extra.data() + index, sizeof old);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

WORD GetWindowWord(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  // Words exist in the extra bytes alone: ExtraRange refuses the negative named indices, and the
  // result is then 0 with no last error set.
  if (!w || !ExtraRange(w->extra, index, sizeof(WORD))) return 0;
  WORD v;
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

WORD SetWindowWord(HWND hwnd, int index, WORD value) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w || !ExtraRange(w->extra, index, sizeof(WORD))) return 0;
  WORD old;
  std::memcpy(&old, w->extra.data() + index, sizeof old);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  // The text travels through WM_SETTEXT and is not written to the record here, so a control's own
  // procedure can act on it.
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  size_t units = 0;
  while (text && text[units]) ++units;
  std::string utf8 = xtplat::WideToUtf8(text, units);
  std::string ansi(utf8.size() + 1, '\0');
  ansi.resize(xtplat::Utf8ToSjis(utf8.data(), utf8.size(), ansi.data(), ansi.size()));
  {
    std::lock_guard<std::mutex> g(Lock());
    // Must be registered before the message is sent, since StoreWindowTextLocked looks for it
    // while the message is handled. The lock is released again before sending, as the handler
    // needs it.
    PendingTexts().push_back(PendingText{hwnd, ansi.c_str(), &utf8});
  }
  BOOL ok = SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(ansi.c_str())) ? TRUE : FALSE;
  std::lock_guard<std::mutex> g(Lock());
  auto& v = PendingTexts();
  // The entry is found by buffer address, which is unique to this call, so equal texts set by
  // other threads are left alone. It goes even if the procedure never stored the text.
  for (auto it = v.end(); it != v.begin();)
    if ((--it)->ansi == ansi.c_str()) {
      v.erase(it);
      break;
    }
  return ok;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  std::u16string wide;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return 0;
    std::string utf8 = w->text.Utf8();
    wide = xtplat::Utf8ToWide(utf8.data(), utf8.size());
  }
  // One unit is kept for the terminator. With room for 3 units and a text of one letter plus a
  // surrogate pair, n starts at 2, the unit at index 1 is a high surrogate, and n drops to 1.
  size_t n = std::min(wide.size(), static_cast<size_t>(size) - 1);
  // A surrogate pair is not cut in two.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) --n;
  std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextLengthW(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return 0;
  std::string utf8 = w->text.Utf8();
  // Counts UTF-16 units, so a character outside the basic plane counts as two. The terminator is
  // not included.
  return static_cast<int>(xtplat::Utf8ToWide(utf8.data(), utf8.size()).size());
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // A procedure that ignores WM_GETTEXT then leaves an empty string and not whatever the buffer
  // held.
  buffer[0] = 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProc(hwnd, message, wParam, lParam);
}

// ---- geometry ----

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  POINT o = SpaceOrigin(*w);
  *rect = w->rect;
  OffsetRect(rect, o.x, o.y);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  RECT c = ClientRectInOwnSpace(*w);
  *rect = {0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  POINT o = SpaceOrigin(*w);
  RECT c = ClientRectInOwnSpace(*w);
  // Adds the origin of the window's space and its client corner within that space. For a frameless
  // child at (5, 6) in a client area at (14, 43), the point (1, 1) becomes (20, 50).
  // ScreenToClient subtracts the same sum.
  point->x += o.x + c.left;
  point->y += o.y + c.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  POINT o = SpaceOrigin(*w);
  RECT c = ClientRectInOwnSpace(*w);
  point->x -= o.x + c.left;
  point->y -= o.y + c.top;
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  // The reverse of the frame step in ClientRectInOwnSpace: for a captioned WS_THICKFRAME window
  // without a menu, a 292 by 173 client rectangle at the origin becomes (-4, -23) to (296, 177),
  // or 300 by 200. Scroll bars are not added.
  RECT in = FrameInsets(style, exStyle, menu != 0);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = {left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local first, so out may be the same rectangle as a or b. Rectangles that merely
  // touch along an edge count as not intersecting and leave out empty.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(out);
    return FALSE;
  }
  *out = r;
  return TRUE;
}
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle adds nothing, whatever its position; without these checks its coordinates
  // would stretch the result.
  if (IsRectEmpty(a)) {
    *out = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    return !IsRectEmpty(out);
  }
  if (IsRectEmpty(b)) {
    *out = *a;
    return TRUE;
  }
  *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
  return TRUE;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL PtInRect(const RECT* r, POINT p) {
  // The right and bottom edges lie outside: a rectangle from 0 to 10 contains 9 but not 10, so a
  // point on the shared edge of two neighbours belongs to one of them.
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

// ---- metrics ----

int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> g(Lock());
  return GetSystemMetricsLocked(index);
}

// For callers that already hold Lock(), which would block on taking it a second time. An unknown
// index gives 0.
int xtuser::GetSystemMetricsLocked(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXFULLSCREEN: return gDesktopWidth;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return gDesktopHeight;
    case SM_CYFULLSCREEN: return gDesktopHeight - kCaption;
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN: return 0;
    case SM_CMONITORS: return 1;
    case SM_CXVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYHSCROLL: return kScrollBar;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDlgFrame;
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrame;
    case SM_CYMENU: return kMenu;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXMIN:
    case SM_CXMINTRACK: return 112;
    case SM_CYMIN:
    case SM_CYMINTRACK: return 27;
    case SM_MOUSEPRESENT: return 1;
    case SM_MOUSEWHEELPRESENT: return 1;
    // The desktop's pointer (SDL's mouse, the control channel) has a middle button.
    case SM_CMOUSEBUTTONS: return 3;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_SAMEDISPLAYFORMAT: return 1;
  }
  return 0;
}

BOOL SystemParametersInfo(UINT action, UINT param, LPVOID data, UINT) {
  std::lock_guard<std::mutex> g(Lock());
  // The two settings that change state are handled here because their new value comes in param,
  // which the locked half does not receive. All other actions go on to it.
  if (action == SPI_SETDRAGFULLWINDOWS) {
    gDragFullWindows = param ? TRUE : FALSE;
    return TRUE;
  }
  if (action == SPI_SETWHEELSCROLLLINES) {
    gWheelLines = param;
    return TRUE;
  }
  return SystemParametersInfoLocked(action, data) ? TRUE : FALSE;
}

bool xtuser::SystemParametersInfoLocked(UINT action, LPVOID data) {
  switch (action) {
    case SPI_GETWORKAREA:
      if (!data) return FALSE;
      *static_cast<RECT*>(data) = gWorkAreaSet ? gWorkArea : RECT{0, 0, gDesktopWidth, gDesktopHeight};
      return TRUE;
    case SPI_GETDRAGFULLWINDOWS:
      if (!data) return FALSE;
      *static_cast<BOOL*>(data) = gDragFullWindows;
      return TRUE;
    case SPI_GETWHEELSCROLLLINES:
      if (!data) return FALSE;
      *static_cast<UINT*>(data) = gWheelLines;
      return TRUE;
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICS*>(data);
      // The caller must fill in cbSize beforehand; a structure of another size is refused, as
      // writing all fields could run past its end.
      if (!m || m->cbSize != sizeof(NONCLIENTMETRICS)) return FALSE;
      // Zeroing first gives the fields not set here their default of 0. snprintf cuts a long face
      // name to LF_FACESIZE and still terminates it.
      auto font = [](LOGFONT* lf, const char* face, int height, int weight) {
        std::memset(lf, 0, sizeof *lf);
        lf->lfHeight = height;
        lf->lfWeight = weight;
        std::snprintf(lf->lfFaceName, LF_FACESIZE, "%s", face);
      };
      m->iBorderWidth = 1;
      m->iScrollWidth = m->iScrollHeight = kScrollBar;
      m->iCaptionWidth = m->iCaptionHeight = 18;
      m->iSmCaptionWidth = m->iSmCaptionHeight = 14;
      m->iMenuWidth = m->iMenuHeight = 18;
      font(&m->lfCaptionFont, gMenuFace.c_str(), gMenuHeight, FW_BOLD);
      font(&m->lfSmCaptionFont, gMenuFace.c_str(), gMenuHeight, FW_NORMAL);
      font(&m->lfMenuFont, gMenuFace.c_str(), gMenuHeight, FW_NORMAL);
      font(&m->lfStatusFont, gMessageFace.c_str(), gMessageHeight, FW_NORMAL);
      font(&m->lfMessageFont, gMessageFace.c_str(), gMessageHeight, FW_NORMAL);
      return TRUE;
    }
  }
  return FALSE;
}

namespace xtplat {

void SetDesktopFonts(const char* menuFace, int menuHeight, const char* messageFace, int messageHeight) {
  std::lock_guard<std::mutex> g(Lock());
  gMenuFace = menuFace ? menuFace : "";
  gMenuHeight = menuHeight;
  gMessageFace = messageFace ? messageFace : "";
  gMessageHeight = messageHeight;
}

void SetDesktopSize(int width, int height) {
  std::lock_guard<std::mutex> g(Lock());
  // Both sizes must be positive or neither is taken, so the desktop never ends up with one old and
  // one new dimension.
  if (width > 0 && height > 0) {
    gDesktopWidth = width;
    gDesktopHeight = height;
  }
}

void SetWorkArea(const RECT& area) {
  std::lock_guard<std::mutex> g(Lock());
  gWorkArea = area;
  gWorkAreaSet = true;
}

bool GetWindowPlacementInfo(HWND hwnd, WindowPlacementInfo* out) {
  if (!out) return false;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return false;
  // Both rectangles and the styles are read under one lock, so they describe the same moment. The
  // rectangles are moved to desktop coordinates by the same origin.
  POINT o = SpaceOrigin(*w);
  out->window = w->rect;
  OffsetRect(&out->window, o.x, o.y);
  out->client = ClientRectInOwnSpace(*w);
  OffsetRect(&out->client, o.x, o.y);
  out->style = w->style;
  out->exStyle = w->exStyle;
  out->visible = (w->style & WS_VISIBLE) != 0;
  return true;
}

// The queue half resets its own records; this resets windows and classes.
void ResetWindowsForTest() {
  std::lock_guard<std::mutex> g(Lock());
  DWORD me = GetCurrentThreadId();
  for (auto it = Windows().begin(); it != Windows().end();) {
    // Windows of other threads stay. The records are dropped without WM_DESTROY or WM_NCDESTROY,
    // so no window procedure runs during the reset.
    if (it->second->thread == me) {
      --it->second->cls->liveWindows;
      if (it->second->update) DeleteObject(it->second->update);
      if (it->second->dialog) DestroyDialogData(it->second->dialog);
      UnlinkFromZOrder(*it->second);
      it = Windows().erase(it);
    } else {
      ++it;
    }
  }
  // Comes after the windows, whose removal lowers the counts tested here. A class still used by
  // another thread's window survives.
  for (auto it = Classes().begin(); it != Classes().end();) {
    if (it->second->liveWindows <= 0)
      it = Classes().erase(it);
    else
      ++it;
  }
  // The handle and atom counters are not put back, so a handle kept from before the reset cannot
  // name a window created after it.
  gDesktopWidth = 1280;
  gDesktopHeight = 1024;
  gWorkAreaSet = false;
}

}  // namespace xtplat
