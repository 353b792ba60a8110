// The desktop's window manager: stacking, showing, moving and sizing
// windows, the visible parts of each window, update regions and WM_PAINT,
// the frames it draws around windows and the desktop behind them, and the
// hooks through which window DCs learn where to draw.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

namespace xtuser {
namespace {

// Not a window record: the desktop behind every top-level window.
const HWND kDesktop = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10000));

// A minimised window becomes a bar of this size at the bottom edge of the desktop; IconicRect
// places it.
constexpr int kIconicWidth = 160;
constexpr int kIconicHeight = 24;

// Owns one GDI region for the length of a scope. It starts as a real, empty region because
// CombineRgn needs an existing region as its destination, and it can't be copied, so the handle is
// deleted just once.
struct Rgn {
  HRGN h;
  Rgn() : h(CreateRectRgn(0, 0, 0, 0)) {}
  explicit Rgn(const RECT& r) : h(CreateRectRgn(r.left, r.top, r.right, r.bottom)) {}
  ~Rgn() { DeleteObject(h); }
  Rgn(const Rgn&) = delete;
  Rgn& operator=(const Rgn&) = delete;
  bool empty() const {
    RECT b;
    // GetRgnBox gives ERROR (0) for a bad handle and NULLREGION (1) for an empty one, so both
    // count as empty here.
    return GetRgnBox(h, &b) <= NULLREGION;
  }
};

// Here dst is both an input and the result: RGN_AND cuts it to r, RGN_DIFF takes r out of it,
// RGN_OR adds r.
void Combine(HRGN dst, const RECT& r, int mode) {
  HRGN t = CreateRectRgn(r.left, r.top, r.right, r.bottom);
  CombineRgn(dst, dst, t, mode);
  DeleteObject(t);
}

// The part of the desktop a window covers: its rectangle, cut to its shape.
void CombineShape(HRGN dst, const Window& w, int mode) {
  RECT r = WindowRectOnDesktop(w);
  if (!w.shape) {
    Combine(dst, r, mode);
    return;
  }
  // The shape is kept relative to the window's top left corner. A copy is shifted to the desktop,
  // so that w.shape itself stays where it is for the next call.
  HRGN t = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(t, w.shape, nullptr, RGN_COPY);
  OffsetRgn(t, r.left, r.top);
  // A shape may reach beyond the window's rectangle; what lies outside is not part of the window.
  Combine(t, r, RGN_AND);
  CombineRgn(dst, dst, t, mode);
  DeleteObject(t);
}

// The desktop starts at (0, 0), and its far edges are the width and height of the virtual screen.
RECT DesktopRect() {
  return RECT{0, 0, GetSystemMetricsLocked(SM_CXVIRTUALSCREEN), GetSystemMetricsLocked(SM_CYVIRTUALSCREEN)};
}

// Climbs from w through its parents. The climb ends at the first window without WS_CHILD, because
// there the parent field holds an owner, and an owned window doesn't count as a descendant.
bool IsDescendantOrSelf(const Window* w, HWND of) {
  while (w) {
    if (w->hwnd == of) return true;
    if (!(w->style & WS_CHILD)) return false;
    w = FindWindowRecord(w->parent);
  }
  return false;
}

// Appends a window and then its children, each with its visible region in desktop coordinates,
// frame included. A hidden window ends the walk for its whole subtree. The regions in the list
// belong to the caller, who has to delete them.
void CollectVisible(HWND h, std::vector<std::pair<HWND, HRGN>>* out) {
  Window* w = FindWindowRecord(h);
  if (!w || !VisibleChain(*w)) return;
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  VisibleRegion(*w, false, r);
  out->push_back({h, r});
  for (HWND c : w->children) CollectVisible(c, out);
}

// The handle returned still belongs to the list. Null means that the window was not visible when
// the list was made.
HRGN FindRgn(const std::vector<std::pair<HWND, HRGN>>& v, HWND h) {
  for (auto& [k, r] : v)
    if (k == h) return r;
  return nullptr;
}

// Adds to what a window still has to paint; clientRgn is in client coordinates, and null stands
// for the whole client area. The caller holds the lock and wakes the window's thread itself.
void AddUpdateLocked(Window& w, HRGN clientRgn, bool erase) {
  RECT c = ClientRectInOwnSpace(w);
  // The client rectangle comes in the space the window is placed in, while update regions count
  // from the client's own corner, so only its size is used.
  RECT whole{0, 0, c.right - c.left, c.bottom - c.top};
  if (whole.right <= 0 || whole.bottom <= 0) return;
  if (!w.update) w.update = CreateRectRgn(0, 0, 0, 0);
  if (clientRgn)
    CombineRgn(w.update, w.update, clientRgn, RGN_OR);
  else
    Combine(w.update, whole, RGN_OR);
  // Keeps the update region within the client area, whatever the caller passed in.
  Combine(w.update, whole, RGN_AND);
  // The erase request is only ever set here, so a later invalidation without erase can't cancel an
  // earlier one; HookTakeUpdate clears it.
  if (erase) w.erase = true;
}

bool HasUpdate(const Window& w) {
  // An internal paint request asks for WM_PAINT even when no region is invalid.
  if (w.internalPaint) return true;
  if (!w.update) return false;
  RECT b;
  return GetRgnBox(w.update, &b) > NULLREGION;
}

void WakeThreadOf(const Window& w) {
  // A thread without a message queue has nothing to wake and is passed over.
  if (ThreadQueue* q = QueueOf(w.thread, false)) WakeQueue(q);
}

// A window without WS_CLIPCHILDREN paints over its children, so that, as
// on Windows, what invalidates it invalidates the visible children in the
// region (client coordinates; null: all of it) too.
void InvalidateCoveredChildrenLocked(const Window& w, HRGN clientRgn, bool erase) {
  if (w.style & WS_CLIPCHILDREN) return;
  const RECT pc = ClientRectOnDesktop(w);
  for (HWND ch : w.children) {
    Window* k = FindWindowRecord(ch);
    if (!k || !(k->style & WS_VISIBLE)) continue;
    const RECT kc = ClientRectOnDesktop(*k);
    // The overlap is worked out on the desktop and then moved to the child's space. With the
    // parent's client at (100, 100), the child's at (120, 130) and a region of (0, 0)-(50, 50),
    // the region covers (100, 100)-(150, 150) on the desktop; a large enough child gets (0,
    // 0)-(30, 20).
    Rgn part(kc);
    if (clientRgn) {
      Rgn covered;
      CombineRgn(covered.h, clientRgn, nullptr, RGN_COPY);
      OffsetRgn(covered.h, pc.left, pc.top);
      CombineRgn(part.h, part.h, covered.h, RGN_AND);
    }
    if (part.empty()) continue;
    OffsetRgn(part.h, -kc.left, -kc.top);
    AddUpdateLocked(*k, part.h, erase);
    // Grandchildren are given only the part that reached the child, and a child with
    // WS_CLIPCHILDREN ends the descent.
    InvalidateCoveredChildrenLocked(*k, part.h, erase);
    WakeThreadOf(*k);
  }
}

// Whether a top-level window is owned, at any remove, by `owner`.
bool OwnedBy(HWND h, HWND owner) {
  Window* w = FindWindowRecord(h);
  // For a top-level window the parent field holds its owner. The limit of 64 steps ends the walk
  // should the owners ever form a ring.
  for (int depth = 0; w && !(w->style & WS_CHILD) && w->parent && depth < 64; ++depth) {
    if (w->parent == owner) return true;
    w = FindWindowRecord(w->parent);
  }
  return false;
}

// The windows a top-level window owns stay above it, in their own order,
// as a dialog stays above the window it belongs to; true when any moved.
bool KeepOwnedAbove(HWND owner) {
  auto& v = TopLevels();
  std::vector<HWND> owned, rest;
  // Splitting the list keeps the order within both halves, so owned windows don't change places
  // among themselves.
  for (HWND h : v) (OwnedBy(h, owner) ? owned : rest).push_back(h);
  if (owned.empty()) return false;
  auto at = std::find(rest.begin(), rest.end(), owner);
  // The owned windows go in just ahead of the owner, and ahead means above. If B, owner of D, was
  // just raised to give B, A, D, the rest is B, A and the result is D, B, A.
  rest.insert(at, owned.begin(), owned.end());
  bool moved = rest != v;
  v = std::move(rest);
  return moved;
}

// Moves a window within its sibling list; true when the order changed.
bool Restack(Window& w, HWND after) {
  std::vector<HWND>* list = &TopLevels();
  // A child is ordered among its parent's children, any other window among the top-level ones.
  Window* parent = (w.style & WS_CHILD) ? FindWindowRecord(w.parent) : nullptr;
  if (parent) list = &parent->children;
  auto& v = *list;
  auto it = std::find(v.begin(), v.end(), w.hwnd);
  if (it == v.end()) return false;
  // The old index is taken before the erase, so putting the window back at that index restores the
  // order. In A, B, C, placing B after A gives 0 + 1 = 1, its old index, and no change is
  // reported.
  size_t old = static_cast<size_t>(it - v.begin());
  v.erase(it);
  size_t at;
  if (after == HWND_TOPMOST) {
    w.exStyle |= WS_EX_TOPMOST;
    at = 0;
  } else if (after == HWND_BOTTOM) {
    at = v.size();
  } else if (after == HWND_TOP || after == HWND_NOTOPMOST) {
    if (after == HWND_NOTOPMOST) w.exStyle &= ~WS_EX_TOPMOST;
    at = 0;
    // A top-level window that isn't topmost goes below the leading run of topmost windows; a
    // topmost one or a child goes to the very front.
    if (!parent && !(w.exStyle & WS_EX_TOPMOST))
      while (at < v.size()) {
        Window* t = FindWindowRecord(v[at]);
        if (!t || !(t->exStyle & WS_EX_TOPMOST)) break;
        ++at;
      }
  } else {
    auto a = std::find(v.begin(), v.end(), after);
    // If the window to follow isn't in this list, the window goes back to its old place.
    at = a == v.end() ? old : static_cast<size_t>(a - v.begin()) + 1;
  }
  if (at > v.size()) at = v.size();
  v.insert(v.begin() + static_cast<ptrdiff_t>(at), w.hwnd);
  bool changed = at != old;
  // KeepOwnedAbove stands first in the expression so that it runs even when the order has already
  // changed; the other way round, the short circuit would skip it.
  if (!parent) changed = KeepOwnedAbove(w.hwnd) || changed;
  return changed;
}

// The bar sits under the left edge of the restored window, held within the desktop. On a desktop
// 1024 by 768, a left edge of 1000 becomes 1024 - 160 = 864, giving (864, 744)-(1024, 768). It
// reads w.normal, so that has to be up to date first.
RECT IconicRect(const Window& w) {
  RECT d = DesktopRect();
  LONG x = std::max<LONG>(d.left, std::min<LONG>(w.normal.left, d.right - kIconicWidth));
  return RECT{x, d.bottom - kIconicHeight, x + kIconicWidth, d.bottom};
}

}  // namespace

// The top-level windows from top to bottom: the front of the list is the top of the stack. The
// reference is to the one shared list, so it is used with the lock held.
std::vector<HWND>& TopLevels() {
  static std::vector<HWND> tops;
  return tops;
}

// A window that isn't in the list leaves it as it was.
void UnlinkFromZOrder(Window& w) {
  auto& v = TopLevels();
  v.erase(std::remove(v.begin(), v.end(), w.hwnd), v.end());
}

// The stored rectangle is relative to the origin SpaceOrigin reports. The client rectangle is in
// the same space, so ClientRectOnDesktop shifts it by the same amount.
RECT WindowRectOnDesktop(const Window& w) {
  POINT o = SpaceOrigin(w);
  RECT r = w.rect;
  OffsetRect(&r, o.x, o.y);
  return r;
}

RECT ClientRectOnDesktop(const Window& w) {
  POINT o = SpaceOrigin(w);
  RECT r = ClientRectInOwnSpace(w);
  OffsetRect(&r, o.x, o.y);
  return r;
}

// A window shows only if it and its ancestors up to the top-level window have WS_VISIBLE. An
// owner's visibility is not asked about, and a child whose parent has no record counts as not
// visible.
bool VisibleChain(const Window& w) {
  for (const Window* p = &w; p; p = (p->style & WS_CHILD) ? FindWindowRecord(p->parent) : nullptr) {
    if (!(p->style & WS_VISIBLE)) return false;
    if (!(p->style & WS_CHILD)) return true;
  }
  return false;
}

// Stops at the first window without WS_CHILD and so never goes on to an owner. Gives null when a
// parent on the way has no record.
Window* TopLevelOf(Window* w) {
  while (w && (w->style & WS_CHILD)) w = FindWindowRecord(w->parent);
  return w;
}

// Replaces the contents of rgn with the part of the window, or of its client area, that can be
// seen, in desktop coordinates. It starts from the full rectangle and takes away what covers it: a
// window at (0, 0)-(100, 100) under another at (50, 0)-(150, 100) keeps (0, 0)-(50, 100). The
// caller holds the lock.
void VisibleRegion(const Window& w, bool client, HRGN rgn) {
  RECT r = client ? ClientRectOnDesktop(w) : WindowRectOnDesktop(w);
  SetRectRgn(rgn, r.left, r.top, r.right, r.bottom);
  if (w.shape) CombineShape(rgn, w, RGN_AND);
  if (!VisibleChain(w)) {
    SetRectRgn(rgn, 0, 0, 0, 0);
    return;
  }
  const Window* c = &w;
  // At each level the region is cut to the parent's client area and loses the visible siblings
  // above, then the same is done for the parent. When the loop ends, c is the top-level window,
  // which the next loop relies on.
  while (c->style & WS_CHILD) {
    Window* p = FindWindowRecord(c->parent);
    if (!p) break;
    Combine(rgn, ClientRectOnDesktop(*p), RGN_AND);
    for (HWND s : p->children) {
      // The list runs from top to bottom, so siblings from here on lie beneath and hide nothing.
      if (s == c->hwnd) break;
      Window* sib = FindWindowRecord(s);
      if (sib && (sib->style & WS_VISIBLE)) CombineShape(rgn, *sib, RGN_DIFF);
    }
    c = p;
  }
  for (HWND t : TopLevels()) {
    // Only top-level windows ahead of this window's own one can cover it.
    if (t == c->hwnd) break;
    Window* above = FindWindowRecord(t);
    // A transparent window lets what is below it show through.
    if (above && (above->style & WS_VISIBLE) && !(above->exStyle & WS_EX_TRANSPARENT))
      CombineShape(rgn, *above, RGN_DIFF);
  }
  // With WS_CLIPCHILDREN the children are cut out of the window's own region; without it the
  // window draws over them.
  if (w.style & WS_CLIPCHILDREN)
    for (HWND ch : w.children) {
      Window* k = FindWindowRecord(ch);
      if (k && (k->style & WS_VISIBLE)) CombineShape(rgn, *k, RGN_DIFF);
    }
  // Whatever lies beyond the edges of the desktop can't be seen.
  Combine(rgn, DesktopRect(), RGN_AND);
}

// Finds the window of a thread that is next due a WM_PAINT, or null. A null filter admits any
// window, a handle admits that window alone and not its children, and -1 admits none.
Window* PaintCandidate(DWORD thread, HWND filter) {
  Window* best = nullptr;
  for (auto& [h, w] : Windows()) {
    if (w->thread != thread || w->destroying || !HasUpdate(*w) || !VisibleChain(*w)) continue;
    if (filter == reinterpret_cast<HWND>(-1) || (filter && filter != w->hwnd)) continue;
    // Parents before children, older before newer.
    if (!best || h < reinterpret_cast<uintptr_t>(best->hwnd)) best = w.get();
  }
  return best;
}

// Takes the visible region of each visible window, from the top of the stack down. The caller owns
// the regions; AfterDesktopChange deletes those of both snapshots it compares.
void SnapshotVisible(std::vector<std::pair<HWND, HRGN>>* out) {
  for (HWND t : TopLevels()) CollectVisible(t, out);
}

// Compares the visible regions before and after a change, queues updates for what came into view
// and repaints frames and desktop. It deletes the regions in before, so that list must not be used
// again. It takes the lock itself, so the caller must not hold it.
void AfterDesktopChange(std::vector<std::pair<HWND, HRGN>>& before, const std::vector<HWND>& moved) {
  std::vector<std::pair<HWND, HRGN>> after;
  std::vector<HWND> frames;
  Rgn deskExposed;
  {
    std::lock_guard<std::mutex> g(Lock());
    SnapshotVisible(&after);
    RECT desk = DesktopRect();
    Rgn deskBefore(desk), deskAfter(desk);
    for (auto& [h, r] : before) CombineRgn(deskBefore.h, deskBefore.h, r, RGN_DIFF);
    for (auto& [h, r] : after) CombineRgn(deskAfter.h, deskAfter.h, r, RGN_DIFF);
    // Desktop bare now but not before. A lone window moving from (0, 0)-(100, 100) to (50,
    // 0)-(150, 100) leaves (0, 0)-(50, 100) to be filled.
    CombineRgn(deskExposed.h, deskAfter.h, deskBefore.h, RGN_DIFF);
    for (auto& [h, r] : after) {
      Window* w = FindWindowRecord(h);
      if (!w) continue;
      // When a window moves, its children move with it, so they count as moved as well.
      bool wasMoved = false;
      for (HWND m : moved)
        if (IsDescendantOrSelf(w, m)) wasMoved = true;
      Rgn exposed;
      CombineRgn(exposed.h, r, nullptr, RGN_COPY);
      HRGN old = FindRgn(before, h);
      // A window that stayed put needs only what was hidden before. One that moved, or that wasn't
      // visible before, keeps its whole visible region as exposed.
      if (old && !wasMoved) CombineRgn(exposed.h, exposed.h, old, RGN_DIFF);
      if (exposed.empty()) continue;
      RECT c = ClientRectOnDesktop(*w);
      Rgn inClient;
      // The exposed part is split in two: what falls in the client area waits for WM_PAINT, and
      // the rest is frame, drawn from here.
      CombineRgn(inClient.h, exposed.h, nullptr, RGN_COPY);
      Combine(inClient.h, c, RGN_AND);
      if (!inClient.empty()) {
        OffsetRgn(inClient.h, -c.left, -c.top);
        AddUpdateLocked(*w, inClient.h, true);
        WakeThreadOf(*w);
      }
      Combine(exposed.h, c, RGN_DIFF);
      // Frames are only noted here, since PaintFrame takes the lock itself and would deadlock if
      // called inside this block.
      if (!exposed.empty()) frames.push_back(h);
    }
  }
  for (auto& [h, r] : before) DeleteObject(r);
  for (auto& [h, r] : after) DeleteObject(r);
  NotifyWindowSurfacesChanged();
  PaintDesktopRegion(deskExposed.h);
  for (HWND h : frames) PaintFrame(h);
}

// Fills part of the desktop with its background colour; rgn is in desktop coordinates. A null or
// empty region does nothing. The brush is the shared one, so it is not deleted.
void PaintDesktopRegion(HRGN rgn) {
  RECT b;
  if (!rgn || GetRgnBox(rgn, &b) <= NULLREGION) return;
  HDC dc = GetDC(nullptr);
  if (!dc) return;
  FillRgn(dc, rgn, GetSysColorBrush(COLOR_DESKTOP));
  ReleaseDC(nullptr, dc);
}

// The title in Unicode in the caption font; one with characters beyond
// Latin-1 in the host's Japanese face, whose linked faces lend it the rest.
void PaintCaptionText(HDC dc, const std::string& title, RECT r, bool active) {
  NONCLIENTMETRICS m{};
  m.cbSize = sizeof m;
  SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
  LOGFONT lf = m.lfCaptionFont;
  std::u16string text = xtplat::Utf8ToWide(title.data(), title.size());
  bool wide = false;
  // One character above 0xFF is enough: U+00E9 stays in the ordinary caption font, U+3042 asks for
  // the Japanese face.
  for (char16_t c : text) wide = wide || c > 0xFF;
  // The face is looked up only for such a title, and the character set changes only when the
  // lookup succeeds.
  if (wide && xtplat::HostUiFace(SHIFTJIS_CHARSET, false, lf.lfFaceName)) lf.lfCharSet = SHIFTJIS_CHARSET;
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
  // The length is passed, so the text needs no terminator, and DT_NOPREFIX shows an ampersand as
  // it is rather than as an underline.
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  // The old font goes back first, because a font must not be deleted while it is selected into a
  // DC.
  SelectObject(dc, old);
  DeleteObject(font);
}

// Draws what surrounds the client area: border, caption bar, title and button box. The state it
// needs is copied under the lock and the drawing is done after the lock is released. A window that
// isn't visible is left alone.
void PaintFrame(HWND hwnd) {
  RECT wr, cr;
  DWORD style, ex;
  bool active;
  std::string title;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w || !VisibleChain(*w)) return;
    wr = WindowRectOnDesktop(*w);
    cr = ClientRectOnDesktop(*w);
    style = w->style;
    ex = w->exStyle;
    title = w->text.Utf8();
    Window* top = TopLevelOf(w);
    active = top && top->hwnd == ActiveWindowLocked();
  }
  // Equal rectangles mean there is no frame to draw. A minimised window is the exception, as all
  // of it is drawn here.
  if (EqualRect(&wr, &cr) && !(style & WS_MINIMIZE)) return;
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  int W = wr.right - wr.left, H = wr.bottom - wr.top;
  // From here on, coordinates count from the window's top left corner, as the window DC expects.
  RECT c = cr;
  OffsetRect(&c, -wr.left, -wr.top);
  if (style & WS_MINIMIZE) c = RECT{0, 0, 0, 0};
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  // Four strips around the client area, which itself is left untouched. For a window 200 by 100
  // with its client at (4, 24)-(196, 96), they are the top (0, 0)-(200, 24), the bottom (0,
  // 96)-(200, 100), the left (0, 24)-(4, 96) and the right (196, 24)-(200, 96).
  RECT parts[4] = {{0, 0, W, c.top}, {0, c.bottom, W, H}, {0, c.top, c.left, c.bottom}, {c.right, c.top, W, c.bottom}};
  if (style & WS_MINIMIZE) parts[0] = RECT{0, 0, W, H};
  for (const RECT& p : parts)
    if (!IsRectEmpty(&p)) FillRect(dc, &p, face);
  RECT in = FrameInsets(style, ex, false);
  RECT outline{0, 0, W, H};
  if (in.left > 0) FrameRect(dc, &outline, GetSysColorBrush(COLOR_WINDOWFRAME));
  // WS_CAPTION is made of two bits, one of them WS_BORDER, so both have to be compared; a plain
  // bit test would give a caption to windows that only have a border.
  if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_MINIMIZE)) {
    int f = (style & WS_MINIMIZE) ? 2 : in.left;
    RECT cap{f, f, W - f, (style & WS_MINIMIZE) ? H - f : in.top};
    FillRect(dc, &cap, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT text{cap.left + 4, cap.top, cap.right - 2, cap.bottom};
    if (style & WS_SYSMENU) {
      // The box is a square, 2 pixels in from the caption's edges. On a minimised bar of 160 by
      // 24, the caption is (2, 2)-(158, 22), s is 16, the box is (140, 4)-(156, 20), and the title
      // has to end at 138.
      int s = cap.bottom - cap.top - 4;
      RECT box{cap.right - s - 2, cap.top + 2, cap.right - 2, cap.bottom - 2};
      FillRect(dc, &box, face);
      text.right = box.left - 2;
    }
    if (!title.empty() && text.right > text.left) PaintCaptionText(dc, title, text, active);
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace xtuser

using namespace xtuser;

namespace {

// Lets window DCs draw where the windows are.
bool HookClientRect(HWND hwnd, RECT* out) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return false;
  *out = ClientRectOnDesktop(*w);
  return true;
}
bool HookWindowRect(HWND hwnd, RECT* out) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return false;
  *out = WindowRectOnDesktop(*w);
  return true;
}
// Gives the region of the whole window, frame included, in desktop coordinates.
bool HookVisible(HWND hwnd, HRGN rgn) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return false;
  VisibleRegion(*w, false, rgn);
  return true;
}
// Hands the pending update region over in desktop coordinates and marks it as dealt with. All
// three marks are cleared together, since any left standing would have the window offered for
// painting again or erased twice.
bool HookTakeUpdate(HWND hwnd, HRGN rgn, BOOL* erase) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return false;
  RECT c = ClientRectOnDesktop(*w);
  if (w->update) {
    CombineRgn(rgn, w->update, nullptr, RGN_COPY);
    OffsetRgn(rgn, c.left, c.top);
    // The region is emptied rather than deleted, so that AddUpdateLocked can go on using the same
    // handle.
    SetRectRgn(w->update, 0, 0, 0, 0);
  } else {
    SetRectRgn(rgn, 0, 0, 0, 0);
  }
  *erase = w->erase ? TRUE : FALSE;
  w->erase = false;
  w->internalPaint = false;
  return true;
}
// Sent without the lock, because the window procedure may call back into functions that take it. A
// nonzero answer means that the window erased its background itself.
bool HookErase(HWND hwnd, HDC dc) {
  return SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0;
}
bool HookOwnDc(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  return w && (w->cls->wc.style & CS_OWNDC);
}
// The entries are matched by position, so their order has to follow the members of
// WindowSurfaceHooks. The table is static because its address is handed over.
const WindowSurfaceHooks kHooks{HookClientRect, HookWindowRect, HookVisible, HookTakeUpdate, HookErase, HookOwnDc};

struct HooksInstaller {
  HooksInstaller() { SetWindowSurfaceHooks(&kHooks); }
};

}  // namespace

namespace xtuser {
// The static object is constructed on the first call only, so the hooks are set once however often
// this runs.
void EnsureSurfaceHooks() {
  static HooksInstaller once;
}
}  // namespace xtuser

HWND GetDesktopWindow() { return kDesktop; }

HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard<std::mutex> g(Lock());
  // The desktop handle has no record, so it is answered before the lookup. Its first child is the
  // topmost top-level window, and it has no other relations.
  if (hwnd == kDesktop) {
    if (relation == GW_CHILD) return TopLevels().empty() ? nullptr : TopLevels().front();
    return nullptr;
  }
  Window* w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  // One field serves two purposes: the parent of a child, the owner of a top-level window.
  // WS_CHILD tells which.
  if (relation == GW_OWNER) return (w->style & WS_CHILD) ? nullptr : w->parent;
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  const std::vector<HWND>* list = &TopLevels();
  if (w->style & WS_CHILD) {
    Window* p = FindWindowRecord(w->parent);
    if (!p) return nullptr;
    list = &p->children;
  }
  auto it = std::find(list->begin(), list->end(), hwnd);
  if (it == list->end()) return nullptr;
  switch (relation) {
    case GW_HWNDFIRST: return list->front();
    case GW_HWNDLAST: return list->back();
    // Next means lower in the stack and previous means higher, with null at either end.
    case GW_HWNDNEXT: return it + 1 == list->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == list->begin() ? nullptr : *(it - 1);
  }
  return nullptr;
}

HWND GetTopWindow(HWND hwnd) { return GetWindow(hwnd ? hwnd : kDesktop, GW_CHILD); }
HWND GetNextWindow(HWND hwnd, UINT relation) { return GetWindow(hwnd, relation); }

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  // The callback runs on a copy and without the lock, so it may create, destroy or restack
  // windows. Windows destroyed meanwhile are skipped by the IsWindow test.
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> g(Lock());
    tops = TopLevels();
  }
  for (HWND h : tops)
    if (IsWindow(h) && !proc(h, lParam)) break;
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) return FALSE;
  std::vector<HWND> all;
  {
    std::lock_guard<std::mutex> g(Lock());
    // A walk in depth with an explicit stack. Children are pushed in reverse so that the topmost
    // is taken first: with children A and B, and C inside A, the order is A, C, B.
    std::vector<HWND> stack;
    if (Window* p = FindWindowRecord(parent)) stack.assign(p->children.rbegin(), p->children.rend());
    while (!stack.empty()) {
      HWND h = stack.back();
      stack.pop_back();
      all.push_back(h);
      if (Window* w = FindWindowRecord(h)) stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
    }
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, lParam)) break;
  return TRUE;
}

namespace xtuser {
// The deepest visible, enabled window under a desktop point (lock held).
HWND WindowAtPointLocked(POINT pt) {
  for (HWND t : TopLevels()) {
    Window* w = FindWindowRecord(t);
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (w->exStyle & WS_EX_TRANSPARENT) continue;
    RECT r = WindowRectOnDesktop(*w);
    if (!PtInRect(&r, pt)) continue;
    for (;;) {
      // A disabled top-level window is itself the answer, and its children aren't looked at.
      // Further down the test never succeeds, because disabled children are passed over below.
      if (w->style & WS_DISABLED) return w->hwnd;
      RECT c = ClientRectOnDesktop(*w);
      Window* hit = nullptr;
      // Children can only be hit inside the client area; a point on the frame belongs to the
      // window itself.
      if (PtInRect(&c, pt))
        for (HWND ch : w->children) {
          Window* k = FindWindowRecord(ch);
          // Disabled children let the input through to their parent.
          if (!k || !(k->style & WS_VISIBLE) || (k->style & WS_DISABLED)) continue;
          RECT kr = WindowRectOnDesktop(*k);
          if (PtInRect(&kr, pt)) {
            hit = k;
            break;
          }
        }
      if (!hit) return w->hwnd;
      w = hit;
    }
  }
  return nullptr;
}
}  // namespace xtuser

HWND WindowFromPoint(POINT pt) {
  std::lock_guard<std::mutex> g(Lock());
  return WindowAtPointLocked(pt);
}

// The point is in the parent's client coordinates. Only direct children are tried, hidden and
// disabled ones included. Outside the parent's window the answer is null, and inside it but on no
// child it is the parent itself.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
  std::lock_guard<std::mutex> g(Lock());
  Window* p = FindWindowRecord(parent);
  if (!p) return nullptr;
  RECT c = ClientRectOnDesktop(*p);
  POINT d{pt.x + c.left, pt.y + c.top};
  RECT wr = WindowRectOnDesktop(*p);
  if (!PtInRect(&wr, d)) return nullptr;
  for (HWND ch : p->children) {
    Window* k = FindWindowRecord(ch);
    if (!k) continue;
    RECT kr = WindowRectOnDesktop(*k);
    if (PtInRect(&kr, d)) return ch;
  }
  return parent;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  return w && (w->style & WS_MAXIMIZE);
}

HWND SetParent(HWND child, HWND parent) {
  HWND old = nullptr;
  ChangeDesktop([&](std::vector<HWND>& moved) {
    Window* w = FindWindowRecord(child);
    // Only a window with WS_CHILD can change its parent; for any other the result is null and
    // nothing changes.
    if (!w || !(w->style & WS_CHILD)) return;
    Window* np = FindWindowRecord(parent);
    if (!np) return;
    old = w->parent;
    // The child leaves the old list before it joins the new one, since it must not stand in two
    // lists, or twice in one when the parent stays the same.
    if (Window* op = FindWindowRecord(old)) {
      auto& c = op->children;
      c.erase(std::remove(c.begin(), c.end(), child), c.end());
    }
    w->parent = parent;
    // The child goes on top of its new siblings. Its rectangle isn't converted, so it keeps the
    // same offset within the new parent.
    np->children.insert(np->children.begin(), child);
    moved.push_back(child);
  });
  return old;
}

// ---- showing, moving and stacking ----

MINMAXINFO xtuser::DefaultMinMaxInfo(HWND hwnd) {
  MINMAXINFO mm{};
  std::lock_guard<std::mutex> g(Lock());
  RECT work{};
  SystemParametersInfoLocked(SPI_GETWORKAREA, &work);
  Window* w = FindWindowRecord(hwnd);
  RECT in = w ? FrameInsets(w->style, w->exStyle, false) : RECT{0, 0, 0, 0};
  // A maximised window is larger than the work area by its border on each side, which puts the
  // border out of view. With a work area of 1024 by 740 at (0, 0) and a border of 4, the size is
  // 1032 by 748 and the position (-4, -4).
  int f = in.left;
  mm.ptMaxSize = {work.right - work.left + 2 * f, work.bottom - work.top + 2 * f};
  mm.ptMaxPosition = {work.left - f, work.top - f};
  mm.ptMinTrackSize = {GetSystemMetricsLocked(SM_CXMINTRACK), GetSystemMetricsLocked(SM_CYMINTRACK)};
  RECT d = DesktopRect();
  mm.ptMaxTrackSize = {d.right - d.left + 2 * f + 12, d.bottom - d.top + 2 * f + 12};
  return mm;
}

// Changes visibility and the minimised, maximised or normal state, then tells the window. Messages
// are sent outside the lock, as their handlers may call back. The result is whether the window was
// visible before, not whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int command) {
  bool wasVisible, nowVisible, stateChanged = false, topLevel;
  DWORD before;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    before = w->style;
    topLevel = !(w->style & WS_CHILD);
  }
  nowVisible = command != SW_HIDE;
  MINMAXINFO mm{};
  bool maximize = command == SW_SHOWMAXIMIZED;
  if (maximize) {
    mm = DefaultMinMaxInfo(hwnd);
    // The window may change the proposed size and position, so it is asked before the new
    // rectangle is set.
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  }
  // Sent only when visibility really changes, and before the style does.
  if (wasVisible != nowVisible) SendMessage(hwnd, WM_SHOWWINDOW, nowVisible ? TRUE : FALSE, 0);
  RECT oldRect{}, newRect{};
  ChangeDesktop([&](std::vector<HWND>& moved) {
    Window* w = FindWindowRecord(hwnd);
    // The window is looked up again because a handler of the messages above may have destroyed it.
    if (!w) return;
    oldRect = w->rect;
    bool wasMin = (w->style & WS_MINIMIZE) != 0, wasMax = (w->style & WS_MAXIMIZE) != 0;
    // The place to return to is recorded only in the normal state. Otherwise minimising a
    // maximised window would overwrite it with the maximised rectangle.
    if (!wasMin && !wasMax) w->normal = w->rect;
    switch (command) {
      case SW_HIDE: w->style &= ~WS_VISIBLE; break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        w->style = (w->style | WS_VISIBLE | WS_MINIMIZE) & ~WS_MAXIMIZE;
        w->rect = IconicRect(*w);
        break;
      case SW_SHOWMAXIMIZED:
        w->style = (w->style | WS_VISIBLE | WS_MAXIMIZE) & ~WS_MINIMIZE;
        w->rect = RECT{mm.ptMaxPosition.x, mm.ptMaxPosition.y, mm.ptMaxPosition.x + mm.ptMaxSize.x,
                       mm.ptMaxPosition.y + mm.ptMaxSize.y};
        break;
      case SW_SHOWNORMAL:
      case SW_SHOWNOACTIVATE:  // as SW_SHOWNORMAL, without activation
      case SW_RESTORE:
      case SW_SHOWDEFAULT:
        w->style = (w->style | WS_VISIBLE) & ~(WS_MINIMIZE | WS_MAXIMIZE);
        // Only a window that was minimised or maximised goes back to its saved rectangle; a normal
        // one stays where it is.
        if (wasMin || wasMax) w->rect = w->normal;
        break;
      default: w->style |= WS_VISIBLE; break;  // SW_SHOW, SW_SHOWNA
    }
    newRect = w->rect;
    // The exclusive or leaves the bits that differ, so this is true only when the window entered
    // or left one of the two states.
    stateChanged = ((before ^ w->style) & (WS_MINIMIZE | WS_MAXIMIZE)) != 0;
    if (stateChanged || !EqualRect(&oldRect, &newRect)) moved.push_back(hwnd);
  });
  if (!nowVisible && wasVisible) WindowGone(hwnd, false);
  if (!EqualRect(&oldRect, &newRect) || stateChanged) {
    WINDOWPOS wp{hwnd, nullptr, newRect.left, newRect.top, newRect.right - newRect.left,
                 newRect.bottom - newRect.top, SWP_NOZORDER | SWP_NOACTIVATE};
    // The flags tell the window which parts of its rectangle stayed the same.
    if (oldRect.left == newRect.left && oldRect.top == newRect.top) wp.flags |= SWP_NOMOVE;
    if (oldRect.right - oldRect.left == wp.cx && oldRect.bottom - oldRect.top == wp.cy) wp.flags |= SWP_NOSIZE;
    if ((wp.flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE))
      SendSizeAndMove(hwnd);  // the state changed in place
    else
      SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  }
  bool activates = command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_SHOWMAXIMIZED ||
                   command == SW_RESTORE || command == SW_SHOWDEFAULT || command == SW_SHOWMINIMIZED;
  // The handlers above may have destroyed the window, so it is checked once more. Children are
  // never activated here.
  if (topLevel && activates && IsWindow(hwnd)) SetActiveWindow(hwnd);
  if (command == SW_MINIMIZE && GetActiveWindow() == hwnd) WindowGone(hwnd, false);
  return wasVisible ? TRUE : FALSE;
}

// Moves, sizes, shows, hides and restacks in one step. The window is first asked through
// WM_WINDOWPOSCHANGING, then the change is made, and then the window is told what really changed.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  bool topLevel;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return FALSE;
    topLevel = !(w->style & WS_CHILD);
    // Where the caller wants no move or no resize, the present values are filled in. The handler
    // then sees real numbers, and the rectangle built from them later stays the same.
    if (flags & SWP_NOMOVE) {
      wp.x = w->rect.left;
      wp.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      wp.cx = w->rect.right - w->rect.left;
      wp.cy = w->rect.bottom - w->rect.top;
    }
  }
  // The handler gets wp itself, so a position or size it alters is the one applied below.
  if (!(flags & SWP_NOSENDCHANGING)) SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  bool moved = false, sized = false, shown = false, hidden = false, restacked = false;
  ChangeDesktop([&](std::vector<HWND>& changed) {
    Window* w = FindWindowRecord(hwnd);
    if (!w) return;
    // A negative size becomes zero, which keeps the right and bottom edges from falling before the
    // left and top.
    if (wp.cx < 0) wp.cx = 0;
    if (wp.cy < 0) wp.cy = 0;
    // The sums are made in 64 bits, because a large position plus a large size would overflow an
    // int, which is undefined behaviour.
    RECT r{wp.x, wp.y, static_cast<LONG>(static_cast<int64_t>(wp.x) + wp.cx),
           static_cast<LONG>(static_cast<int64_t>(wp.y) + wp.cy)};
    moved = r.left != w->rect.left || r.top != w->rect.top;
    sized = r.right - r.left != w->rect.right - w->rect.left || r.bottom - r.top != w->rect.bottom - w->rect.top;
    if (w->style & WS_MINIMIZE) {
      // An iconic window keeps its place; the rectangle is the one it
      // comes back to.
      if (!(flags & SWP_NOMOVE)) OffsetRect(&w->normal, r.left - w->normal.left, r.top - w->normal.top);
      if (!(flags & SWP_NOSIZE)) {
        w->normal.right = w->normal.left + wp.cx;
        w->normal.bottom = w->normal.top + wp.cy;
      }
      // The bar on screen hasn't changed, so no move or resize is reported for it.
      moved = sized = false;
    } else {
      w->rect = r;
    }
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    if (!(flags & SWP_NOZORDER)) restacked = Restack(*w, insertAfter);
    // A window that was only shown, hidden or restacked isn't listed as moved: its pixels stay in
    // place, and comparing visible regions finds what was uncovered.
    if (moved || sized || (flags & SWP_FRAMECHANGED)) changed.push_back(hwnd);
  });
  if (hidden) WindowGone(hwnd, false);
  // The flags are rebuilt from the outcome, not from the request. Moving a window to the place it
  // already has is reported with SWP_NOMOVE.
  UINT done = wp.flags & ~(SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  if (!moved) done |= SWP_NOMOVE;
  if (!sized) done |= SWP_NOSIZE;
  if (!restacked) done |= SWP_NOZORDER;
  if (topLevel && !(flags & SWP_NOACTIVATE) && !hidden && IsWindowVisible(hwnd) && GetActiveWindow() != hwnd)
    SetActiveWindow(hwnd);
  if (moved || sized || shown || hidden || restacked || (flags & SWP_FRAMECHANGED)) {
    WINDOWPOS out = wp;
    out.flags = done;
    SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&out));
  }
  if (flags & SWP_FRAMECHANGED) PaintFrame(hwnd);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The zeros are ignored because of the two flags. Without SWP_NOACTIVATE, a visible top-level
// window is activated as well.
BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// ---- update regions ----

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
  if (!hwnd || hwnd == kDesktop) {
    // The desktop: its uncovered part is repainted at once; with no window
    // named, every window is invalidated as well.
    Rgn uncovered;
    {
      std::lock_guard<std::mutex> g(Lock());
      SetRectRgn(uncovered.h, 0, 0, 0, 0);
      Combine(uncovered.h, DesktopRect(), RGN_OR);
      // A region limits the repaint only when the desktop is named; with a null window all of the
      // uncovered desktop is painted.
      if (rgn && hwnd) CombineRgn(uncovered.h, uncovered.h, rgn, RGN_AND);
      std::vector<std::pair<HWND, HRGN>> vis;
      SnapshotVisible(&vis);
      for (auto& [h, r] : vis) {
        CombineRgn(uncovered.h, uncovered.h, r, RGN_DIFF);
        if (!hwnd)
          if (Window* w = FindWindowRecord(h)) {
            // The snapshot lists children on their own, so there is no need to pass the
            // invalidation down from their parents.
            AddUpdateLocked(*w, nullptr, erase != 0);
            WakeThreadOf(*w);
          }
        DeleteObject(r);
      }
    }
    // Painted after the block, once the lock is released.
    PaintDesktopRegion(uncovered.h);
    return TRUE;
  }
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  AddUpdateLocked(*w, rgn, erase != 0);
  InvalidateCoveredChildrenLocked(*w, rgn, erase != 0);
  WakeThreadOf(*w);
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  // A missing rectangle means the whole client area, so null is passed on; an empty region would
  // invalidate nothing.
  if (!rect) return InvalidateRgn(hwnd, nullptr, erase);
  Rgn r(*rect);
  return InvalidateRgn(hwnd, r.h, erase);
}

BOOL ValidateRgn(HWND hwnd, HRGN rgn) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  if (!w->update) return TRUE;
  if (rgn)
    CombineRgn(w->update, w->update, rgn, RGN_DIFF);
  else
    SetRectRgn(w->update, 0, 0, 0, 0);
  // Only validating the whole window withdraws an internal paint request as well; validating a
  // part leaves it pending.
  if (!rgn) w->internalPaint = false;
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  if (!rect) return ValidateRgn(hwnd, nullptr);
  Rgn r(*rect);
  return ValidateRgn(hwnd, r.h);
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  RECT b{0, 0, 0, 0};
  // Reading leaves the region as it is, so the window still gets its WM_PAINT. The box is in
  // client coordinates.
  bool any = w && w->update && GetRgnBox(w->update, &b) > NULLREGION;
  if (!any) b = RECT{0, 0, 0, 0};
  if (rect) *rect = b;
  return any ? TRUE : FALSE;
}

int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  // The caller supplies an existing region to be filled. The result is its kind, or ERROR without
  // a window or a region.
  if (!w || !rgn) return ERROR;
  if (!w->update) {
    SetRectRgn(rgn, 0, 0, 0, 0);
    return NULLREGION;
  }
  return CombineRgn(rgn, w->update, nullptr, RGN_COPY);
}

BOOL UpdateWindow(HWND hwnd) {
  bool pending;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return hwnd == kDesktop;
    pending = HasUpdate(*w) && VisibleChain(*w);
  }
  // WM_PAINT is sent directly, without waiting for the queue to run empty. The lock is released by
  // then, because painting comes back through HookTakeUpdate, which takes it.
  if (pending) SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// The steps run in a fixed order: invalidate, validate, frame, then paint, so painting at once
// covers what this same call invalidated. A region takes precedence over the rectangle.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
  if (flags & RDW_INVALIDATE) {
    if (rgn)
      InvalidateRgn(hwnd, rgn, (flags & RDW_ERASE) != 0);
    else
      InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
  }
  if (flags & RDW_INTERNALPAINT) {
    std::lock_guard<std::mutex> g(Lock());
    if (Window* w = FindWindowRecord(hwnd)) {
      w->internalPaint = true;
      WakeThreadOf(*w);
    }
  }
  if (flags & RDW_VALIDATE) {
    if (rgn)
      ValidateRgn(hwnd, rgn);
    else
      ValidateRect(hwnd, rect);
  }
  if (flags & RDW_FRAME) PaintFrame(hwnd);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
    UpdateWindow(hwnd);
    // The children follow their parent, each painted only if it has something pending.
    if (flags & RDW_ALLCHILDREN)
      EnumChildWindows(
          hwnd,
          [](HWND h, LPARAM) -> BOOL {
            UpdateWindow(h);
            return TRUE;
          },
          0);
  }
  return TRUE;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scrollRect, const RECT* clipRect) {
  RECT client;
  Rgn visible;  // client coordinates
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return FALSE;
    RECT c = ClientRectOnDesktop(*w);
    client = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    VisibleRegion(*w, true, visible.h);
    OffsetRgn(visible.h, -c.left, -c.top);
    // Parts still waiting to be painted move along with the contents, or the stale pixels would be
    // copied to a place nobody repaints.
    if (w->update) OffsetRgn(w->update, dx, dy);
  }
  RECT area = scrollRect ? *scrollRect : client;
  IntersectRect(&area, &area, &client);
  if (clipRect) IntersectRect(&area, &area, clipRect);
  Combine(visible.h, area, RGN_AND);
  // What can be copied: visible at the source and at the destination.
  Rgn copied;
  // Scrolling a fully visible area (0, 0)-(100, 100) by dy = -10 shifts it to (0, -10)-(100, 90).
  // Cut to what is visible, (0, 0)-(100, 90) can be copied, and the strip (0, 90)-(100, 100) is
  // left to repaint.
  CombineRgn(copied.h, visible.h, nullptr, RGN_COPY);
  OffsetRgn(copied.h, dx, dy);
  CombineRgn(copied.h, copied.h, visible.h, RGN_AND);
  HDC dc = GetDC(hwnd);
  if (dc) {
    SelectClipRgn(dc, copied.h);
    BitBlt(dc, area.left + dx, area.top + dy, area.right - area.left, area.bottom - area.top, dc, area.left,
           area.top, SRCCOPY);
    // The clip is taken off before the DC is released, since a window with its own DC would keep
    // it for later drawing.
    SelectClipRgn(dc, nullptr);
    ReleaseDC(hwnd, dc);
  }
  // All of the area that no copied pixels reached is invalidated, with erase.
  Rgn invalid(area);
  CombineRgn(invalid.h, invalid.h, copied.h, RGN_DIFF);
  InvalidateRgn(hwnd, invalid.h, TRUE);
  return TRUE;
}

BOOL LockWindowUpdate(HWND) { return TRUE; }

// ---- system colours ----

namespace {
// Indexed by the COLOR_ constants, so the order matters: entry 1 is the desktop's teal, entry 15
// the grey of button faces. SetSysColors changes the entries.
COLORREF gSysColors[XT_SYS_COLOR_COUNT] = {
    RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),       RGB(255, 255, 225)};
// Brushes are made on first request; null means not made yet.
HBRUSH gSysBrushes[XT_SYS_COLOR_COUNT];
}  // namespace

DWORD GetSysColor(int index) {
  if (index < 0 || index >= XT_SYS_COLOR_COUNT) return 0;
  return gSysColors[index];
}

// Returns a brush shared by all callers, who must not delete it. An index out of range gives null.
HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= XT_SYS_COLOR_COUNT) return nullptr;
  if (!gSysBrushes[index]) {
    gSysBrushes[index] = CreateSolidBrush(gSysColors[index]);
    // Given back at exit, before the GDI records they live in (made first)
    // go away.
    static bool registered = false;
    // Once is enough: the handler goes through the whole table and so also finds brushes made
    // later.
    if (!registered) {
      registered = true;
      std::atexit([] { xtplat::ReleaseSystemColorBrushes(); });
    }
  }
  return gSysBrushes[index];
}

namespace xtplat {
void ReleaseSystemColorBrushes() {
  for (HBRUSH& b : gSysBrushes) {
    if (b) DeleteObject(b);
    // Cleared so that a second call deletes nothing twice and a later request makes a new brush.
    b = nullptr;
  }
}
}  // namespace xtplat

BOOL SetSysColors(int count, const INT* indices, const COLORREF* colors) {
  // With a count of zero the arrays may be null; the broadcast at the end still goes out.
  if (count < 0 || (count > 0 && (!indices || !colors))) return FALSE;
  for (int i = 0; i < count; ++i) {
    int k = indices[i];
    // An unknown index is skipped and the others still take effect.
    if (k < 0 || k >= XT_SYS_COLOR_COUNT) continue;
    gSysColors[k] = colors[i] & 0xFFFFFF;
    // The cached brush has the old colour. It is dropped so that the next GetSysColorBrush makes
    // one in the new colour; handles obtained earlier are no longer valid.
    if (gSysBrushes[k]) DeleteObject(gSysBrushes[k]);
    gSysBrushes[k] = nullptr;
  }
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> g(Lock());
    tops = TopLevels();
  }
  // Sent from a copy of the list and without the lock, as a handler may change the windows or ask
  // for them.
  for (HWND h : tops) SendMessage(h, WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

// ---- scroll bars: values only ----

namespace {
// SB_HORZ is 0 and SB_VERT is 1, so the bar serves directly as the index into the scroll arrays.
// Any other value gives null, as does an unknown window. The caller holds the lock.
Window* BarWindow(HWND hwnd, int bar, int* index) {
  if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
  *index = bar;
  return FindWindowRecord(hwnd);
}
}  // namespace

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
  std::lock_guard<std::mutex> g(Lock());
  int i;
  Window* w = BarWindow(hwnd, bar, &i);
  if (!w) return 0;
  int old = w->scrollPos[i];
  // A range may be given backwards, but std::clamp needs its lower bound first, so the ends are
  // sorted. With a minimum of 10 and a maximum of 0, a position of 15 becomes 10.
  w->scrollPos[i] = std::clamp(pos, std::min(w->scrollMin[i], w->scrollMax[i]), std::max(w->scrollMin[i], w->scrollMax[i]));
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  std::lock_guard<std::mutex> g(Lock());
  int i;
  Window* w = BarWindow(hwnd, bar, &i);
  return w ? w->scrollPos[i] : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL) {
  bool changeStyle;
  DWORD flag = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  {
    std::lock_guard<std::mutex> g(Lock());
    int i;
    Window* w = BarWindow(hwnd, bar, &i);
    if (!w) return FALSE;
    w->scrollMin[i] = minPos;
    w->scrollMax[i] = maxPos;
    // The position is drawn into the new range at once, so that it never lies outside it.
    w->scrollPos[i] = std::clamp(w->scrollPos[i], std::min(minPos, maxPos), std::max(minPos, maxPos));
    // An empty range hides the bar, any other shows it.
    bool want = minPos != maxPos;
    changeStyle = want != ((w->style & flag) != 0);
  }
  // Called after the lock is released, and only when the bar has to appear or go, which spares the
  // window a needless resize and repaint.
  if (changeStyle) ShowScrollBar(hwnd, bar, minPos != maxPos);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
  std::lock_guard<std::mutex> g(Lock());
  int i;
  Window* w = BarWindow(hwnd, bar, &i);
  if (!w) return FALSE;
  if (minPos) *minPos = w->scrollMin[i];
  if (maxPos) *maxPos = w->scrollMax[i];
  return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  DWORD flags = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  bool changed = false;
  ChangeDesktop([&](std::vector<HWND>& moved) {
    Window* w = FindWindowRecord(hwnd);
    if (!w) return;
    DWORD before = w->style;
    if (show)
      w->style |= flags;
    else
      w->style &= ~flags;
    changed = before != w->style;
    // The window's own rectangle stays the same, but listing it as moved has all of it redrawn and
    // not just newly uncovered parts.
    if (changed) moved.push_back(hwnd);
  });
  if (changed) {
    SendSizeAndMove(hwnd);
    PaintFrame(hwnd);
  }
  return TRUE;
}

// On success the window keeps the region handle itself, not a copy, and deletes it when another
// replaces it, so the caller must no longer use or delete it. Null takes the shape away and makes
// the window a plain rectangle again.
BOOL SetWindowRgn(HWND hwnd, HRGN rgn, BOOL) {
  bool ok = false;
  ChangeDesktop([&](std::vector<HWND>& moved) {
    Window* w = FindWindowRecord(hwnd);
    if (!w) return;
    if (w->shape) DeleteObject(w->shape);
    w->shape = rgn;
    moved.push_back(hwnd);
    ok = true;
  });
  return ok;
}
