// Host window records: creation and release, geometry kept in step with
// Windows (size, minimised state, scroll bars, deferred moves, edge
// panning), exposures of what Windows painted, icons from X pixmaps, and the
// small window services.
#include "host/hostwin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/base/strings.h"
#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "gdi/screen.h"
#include "gdi/gc_validate.h"
#include "gdi/windows_device.h"
#include "host/boxes.h"
#include "core/os/deferred.h"
#include "host/host_links.h"
#include "host/hostapp.h"
#include "core/base/host_state.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host/xwndproc.h"
#include "core/protocol/window_services.h"
#include "mi/valtree.h"
#include "platform/win32/kernel.h"
#include "platform/win32/windc.h"

// Ties each host window to a HostWindowRecord and keeps the two in step from creation to release.
// The record travels as the creation parameter, is stored in the window's extra bytes, and is read
// back from there by later calls. Size changes made by Windows pass through hostSyncWindowGeometry
// to the X side; moves that must wait go into a queue that hostApplyDeferredMove drains one at a
// time. Painted areas become regions, are split over the X window tree and are then delivered as
// exposures. Depth counters, the move queue and the last pan point are shared by the functions
// here, which use them without locks.
HWND HostWindowBeingDestroyed = nullptr;

namespace {

// One waiting move in outer window coordinates, as MoveWindow takes them. hostDeferMove keeps at
// most one entry per record, and the list runs in the order the windows were first queued.
struct DeferredMove {
  HostWindowRecord* record;
  int x, y, width, height;
  DeferredMove* next;
};
DeferredMove* gDeferredMoves = nullptr;

// Non-zero while geometry is being changed from here. Scroll bar calls can alter the client area
// and so bring a nested size notice; hostSyncWindowGeometry returns at once for those.
int gSyncDepth = 0;
int gEnableDepth = 0;
// Pointer position at the last pan, in screen coordinates. It starts far off the screen so that
// the first touch of an edge counts as a movement.
POINT gLastPan{-10000, -10000};
WNDPROC gPreviousPopupProc = nullptr;

struct DisplaySettings {
  int bpp, width, height;
} gDisplaySettings{0, 0, 0};

bool Waiting() { return gPump.waiting; }
bool IsMainWindow(const HostWindowRecord* r) { return r && r->window == gHostApp.mainWindow; }

// Sets both ranges to the part of the content that does not fit. Content 1024 high in a client 768
// high gives 0 to 256. The maximum is kept at 1 or more because Windows hides a bar whose minimum
// equals its maximum, which would change the client size again.
void SetBars(HostWindowRecord* r, BOOL redraw) {
  int v = r->contentHeight - r->clientHeight, h = r->contentWidth - r->clientWidth;
  SetScrollRange(r->window, SB_VERT, 0, v == 0 ? 1 : std::max(v, 1), redraw);
  SetScrollRange(r->window, SB_HORZ, 0, h == 0 ? 1 : std::max(h, 1), redraw);
}

Region* RegionOfBox(const Box& b) { return miNewRegion(&b, 1); }

}  // namespace

// ---- records ----

HWND CreateWindowWithRetry(HWND parent, int x, int y, int width, int height, DWORD style, DWORD exStyle,
                           const char* className, HostWindowRecord* record) {
  // Failure leads to RetryOrQuitBox, which returns when the user picks Retry, so callers need no
  // null check on the handle.
  for (;;) {
    HWND w = CreateWindowEx(exStyle, className, nullptr, style, x, y, width, height, parent, nullptr,
                            gHostApp.instance, record);
    if (w) return w;
    RetryOrQuitBox(parent, 2900);
  }
}

// Returns null when the record cannot be allocated. The record takes over bigIcon, since XSetIcon
// later destroys whatever r->icon holds; smallIcon is handed to the window but not recorded.
HostWindowRecord* hostCreateWindow(HWND parent, int x, int y, int width, int height, const char* title, DWORD style,
                                   DWORD exStyle, const char* className, HICON bigIcon, HICON smallIcon) {
  auto* r = static_cast<HostWindowRecord*>(XallocZeroed(1, sizeof(HostWindowRecord)));
  if (!r) return nullptr;
  r->lineStepX = r->lineStepY = 10;
  r->extraFlags &= ~HWR_X_REPAINT_ON_PALETTE;
  r->icon = bigIcon;
  // The record goes along as the creation parameter so that hostBindCreatedWindow can link it
  // while CreateWindowEx is still running, before the handle is returned.
  HWND w = CreateWindowWithRetry(parent, x, y, width, height, style, exStyle, className, r);
  r->window = w;
  if (title) SetWindowText(w, title);
  SendMessage(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  SendMessage(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  RECT c;
  GetClientRect(w, &c);
  r->clientWidth = c.right - c.left;
  r->clientHeight = c.bottom - c.top;
  // Client pixel (0, 0) in screen coordinates becomes the window's origin.
  POINT o{0, 0};
  ClientToScreen(w, &o);
  // The caller gives the main window of the single-window mode its own
  // origin (that of the root), so the device context is left as it is here.
  r->originX = o.x;
  r->originY = o.y;
  r->contentWidth = r->clientWidth;
  r->contentHeight = r->clientHeight;
  return r;
}

// Expects the lParam of a creation message. Slot 0 of the extra bytes receives the record, so the
// window class must reserve room for a pointer. The DC obtained here is not released but kept in
// the DC state.
void hostBindCreatedWindow(HWND window, LPARAM createParam) {
  auto* cs = reinterpret_cast<CREATESTRUCT*>(createParam);
  auto* r = cs ? static_cast<HostWindowRecord*>(cs->lpCreateParams) : nullptr;
  if (!r) return;
  SetWindowLongPtr(window, 0, reinterpret_cast<LONG_PTR>(r));
  r->window = window;
  r->dcState = sysCreateHostDCState(r, GetDC(window));
}

// Reads slot 0, which holds a record pointer just in windows bound by hostBindCreatedWindow. For
// handles of unknown origin test the class first, as NextServerHostWindow does.
HostWindowRecord* hostRecordOf(HWND window) {
  return window ? reinterpret_cast<HostWindowRecord*>(GetWindowLongPtr(window, 0)) : nullptr;
}

// Unlinks the record before anything can reach it again: the window slot is cleared ahead of
// DestroyWindow, so messages sent during destruction find no record. Queued calls and the waiting
// move hold the bare pointer and are cancelled before the memory is released.
void hostFreeWindowRecord(HostWindowRecord* r) {
  if (!r) return;
  XSetIcon(r, 0, 0, nullptr);
  if (r->dcState) sysFreeDCState(r->dcState);
  r->dcState = nullptr;
  sysBumpPaintSerial();
  if (IsWindow(r->window)) SetWindowLongPtr(r->window, 0, 0);
  if (r == gHostApp.root) gHostApp.root = nullptr;
  hostDestroyWindow(r->window);
  CancelDeferredCalls(kUnobscureCallId, DeferredUnobscureWindow, r);
  CancelDeferredCalls(kActivateColormapCallId, DeferredActivateColormap, r);
  hostCancelDeferredMove(r);
  XallocFree(r);
}

void hostDestroyWindow(HWND window) {
  if (!window || !IsWindow(window)) return;
  // A message already fetched into the pump's slot would otherwise be dispatched to a dead handle.
  if (gPump.slotFull && gPump.slot.hwnd == window) gPump.slotFull = false;
  HostDropHeldPress(window);
  CancelDeferredPosts(0, reinterpret_cast<uintptr_t>(window), MyPostMessageRetry);
  // The edit menu hangs in this window's system menu and is shared with other windows. Windows
  // destroys a menu's submenus along with it, so the item has to be detached before DestroyWindow.
  hostRemoveSystemMenuItem(window);
  // DestroyWindow sends its messages before it returns; the handle is published for just that time
  // so that code running inside can recognise the window.
  HostWindowBeingDestroyed = window;
  HostPaletteRepaintOnce = false;
  DestroyWindow(window);
  HostWindowBeingDestroyed = nullptr;
  HostForgetModalWindow(window);
}

void hostDestroyFrame(HostWindowRecord* r) {
  if (!r) return;
  struct Ctx {
    HWND owner;
  } ctx{r->window};
  // Windows destroys owned windows together with their owner. Clearing the owner of each top-level
  // window that belongs to this frame lets those windows outlive it.
  EnumWindows(
      [](HWND w, LPARAM l) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(l);
        if (GetWindow(w, GW_OWNER) == c->owner) SetWindowLongPtr(w, GWL_HWNDPARENT, 0);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  hostFreeWindowRecord(r);
}

// Called after a DC's window origin moves, so that a brush origin cached for the former offset is
// not kept.
void hostResetBrushOrigin(HostWindowRecord* r) {
  if (r && r->dcState) r->dcState->brushOrgX = r->dcState->brushOrgY = -1;
}

void hostSetScreenOrigin(HostWindowRecord* r, int x, int y) {
  if (!r) return;
  r->originX = x;
  r->originY = y;
  if (r->dcState) {
    bool main = IsMainWindow(r);
    // The window origin makes drawing coordinates absolute: with an origin of x = 200, logical x
    // 200 lands on client pixel 0. For the main window the scroll offset is added, so a scroll of
    // 50 puts logical 250 there.
    SetWindowOrgEx(r->dcState->hdc, x + (main ? r->scrollX : 0), y + (main ? r->scrollY : 0), nullptr);
  }
  hostResetBrushOrigin(r);
}

// ---- geometry ----

void hostSyncWindowGeometry(HostWindowRecord* r, bool iconic) {
  // Changes made further down can send size messages that come back here; the outer call finishes
  // the work.
  if (!r || gSyncDepth != 0) return;
  bool frame = !IsMainWindow(r);
  WindowRecord* iconWin = r->xWindow ? WmIconWindowOf(r->xWindow) : nullptr;
  if (iconic) {
    if (WmIsWithdrawn(r)) return;
    if (!(r->flags & HWR_MINIMIZED)) {
      r->flags |= HWR_MINIMIZED;
      if (Waiting() && frame) WmSyncIconicState(r, 0);
    }
    // A minimised frame without an icon window keeps its recorded client size. Going on would read
    // the iconic window's client area and pass it to the X side as a resize.
    if (Waiting() && frame && !iconWin) return;
  } else if (r->flags & HWR_MINIMIZED) {
    r->flags &= ~HWR_MINIMIZED;
    if (iconWin) WmHostRestoreFromIcon(r);
  }
  ++gSyncDepth;
  if (!(gHostState.platform == 3 && !gHostSettings.multiWindow) && r->dcState) {
    // The window's own DC stays; only its cached state is refreshed.
    HDC dc = GetDC(r->window);
    if (dc != r->dcState->hdc) {
      // A different handle replaces the held one, and the old one is released, so the record holds
      // a single DC.
      ReleaseDC(r->window, r->dcState->hdc);
      r->dcState->hdc = dc;
    }
  }
  RECT c;
  GetClientRect(r->window, &c);
  int oldW = r->clientWidth, oldH = r->clientHeight;
  r->clientWidth = c.right - c.left;
  r->clientHeight = c.bottom - c.top;
  bool changed = oldW != r->clientWidth || oldH != r->clientHeight;
  if (changed && Waiting()) {
    // The newly gained area is the new client rectangle minus the old one. Growing from 400x300 to
    // 500x300 leaves the strip from x 400 to 500; shrinking leaves nothing.
    HRGN uncovered = CreateRectRgn(0, 0, r->clientWidth, r->clientHeight);
    HRGN old = CreateRectRgn(0, 0, oldW, oldH);
    CombineRgn(uncovered, uncovered, old, RGN_DIFF);
    if (r->flags & HWR_SCROLLBARS) {
      SetBars(r, TRUE);
    } else if (frame) {
      r->contentWidth = r->clientWidth;
      r->contentHeight = r->clientHeight;
      // Takes the gained strip out of the update region so that Windows sends no paint for it; the
      // new size goes to WmConfigureFromFrame instead.
      ValidateRgn(r->window, uncovered);
      hostCancelDeferredMove(r);
      if (WmConfigureFromFrame(r, r->originX, r->originY, r->clientWidth, r->clientHeight) < 0) {
        // When the resize is refused, the old size is put back in the record and a move to the
        // present rectangle is queued. Once that move is applied, the sync sees the same
        // difference again and repeats the attempt.
        r->clientWidth = oldW;
        r->clientHeight = oldH;
        RECT wr;
        GetWindowRect(r->window, &wr);
        hostDeferMove(r, wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
      }
    }
    DeleteObject(old);
    DeleteObject(uncovered);
  }
  // Clamps the offset to the new size. With content 1000 wide and a scroll of 400, widening the
  // client from 600 to 800 pulls the offset back to 200.
  hostScrollTo(r, r->scrollX, r->scrollY);
  if (!iconic && Waiting() && frame) WmSyncIconicState(r, 1);
  --gSyncDepth;
}

void hostShowScrollBars(HostWindowRecord* r, bool on) {
  if (!r) return;
  if (IsMainWindow(r) && gHostSettings.multiWindow) return;
  // Showing or hiding a bar changes the client area, so syncing is held off until both bars are
  // done; the explicit call at the end then does it once.
  ++gSyncDepth;
  if (on) {
    r->flags |= HWR_SCROLLBARS;
    SetScrollRange(r->window, SB_VERT, 0, 1, FALSE);
    SetScrollRange(r->window, SB_HORZ, 0, 1, FALSE);
  } else {
    // Must run before the flag is cleared, because hostScrollTo does nothing without it and the
    // content would stay shifted.
    hostScrollTo(r, 0, 0);
    r->flags &= ~HWR_SCROLLBARS;
    SetScrollRange(r->window, SB_VERT, 0, 0, TRUE);
    SetScrollRange(r->window, SB_HORZ, 0, 0, TRUE);
    UpdateWindow(r->window);
    r->clientWidth = r->contentWidth;
    r->clientHeight = r->contentHeight;
  }
  --gSyncDepth;
  hostSyncWindowGeometry(r, IsIconic(r->window) != 0);
}

// Moves to an absolute offset after clamping it, so callers may pass values out of range. For a
// frame the client window inside is moved; for the main window the pixels are shifted and the DC
// origin follows.
void hostScrollTo(HostWindowRecord* r, int x, int y) {
  if (!r || !(r->flags & HWR_SCROLLBARS)) return;
  x = std::clamp(x, 0, std::max(0, r->contentWidth - r->clientWidth));
  y = std::clamp(y, 0, std::max(0, r->contentHeight - r->clientHeight));
  int oldX = r->scrollX, oldY = r->scrollY;
  r->scrollX = x;
  r->scrollY = y;
  SetScrollPos(r->window, SB_VERT, y, TRUE);
  SetScrollPos(r->window, SB_HORZ, x, TRUE);
  if (oldX == x && oldY == y) return;
  if (!IsMainWindow(r)) {
    POINT org{0, 0};
    if (r->dcState) GetWindowOrgEx(r->dcState->hdc, &org);
    // The DC's window origin less the scroll offset gives the client's new place: scrolling down
    // moves it up within the frame.
    WmMoveClientToFrame(r, org.x - x, org.y - y);
    InvalidateRect(r->window, nullptr, FALSE);
    return;
  }
  DCState* dc = r->dcState;
  if (!dc) return;
  HRGN oldClip = dc->clipRgn;
  int vx = dc->vpX, vy = dc->vpY;
  // Clip and viewport are opened up for the shift and restored after it. SelectClipRgn works with
  // a copy, so the region kept in the DC state stays usable.
  SelectClipRgn(dc->hdc, gHostApp.wholeRegion);
  SetViewportOrgEx(dc->hdc, 0, 0, nullptr);
  // Going from offset 0 to 50 shifts the pixels by -50. Windows invalidates the strip this
  // uncovers.
  ScrollWindow(r->window, oldX - x, oldY - y, nullptr, nullptr);
  SetViewportOrgEx(dc->hdc, vx, vy, nullptr);
  SelectClipRgn(dc->hdc, oldClip);
  hostOffsetCachedRegions(-x, -y);
  hostResetBrushOrigin(r);
  SetWindowOrgEx(dc->hdc, r->originX + x, r->originY + y, nullptr);
  sysBumpPaintSerial();
}

void hostScrollBarCommand(HostWindowRecord* r, int which, int code, int position) {
  if (!r) return;
  // Two commands of their own name the bar (SB_HORZ or SB_VERT) in `code`.
  if (which == 32769) {
    SetScrollPos(r->window, code, position, TRUE);
    return;
  }
  if (which == 32770) {
    SetScrollRange(r->window, code, 0, position, TRUE);
    return;
  }
  int offset = which == 0 ? r->scrollX : r->scrollY;
  int step = which == 0 ? r->lineStepX : r->lineStepY;
  int page = which == 0 ? r->clientWidth : r->clientHeight;
  int content = which == 0 ? r->contentWidth : r->contentHeight;
  // The target may lie outside the range, since hostScrollTo clamps it: SB_BOTTOM asks for the
  // full content size and ends at content minus client.
  int want = offset;
  switch (code) {
    case SB_LINEUP: want = offset - step; break;
    case SB_LINEDOWN: want = offset + step; break;
    case SB_PAGEUP: want = offset - page; break;
    case SB_PAGEDOWN: want = offset + page; break;
    case SB_THUMBPOSITION: want = position; break;
    case SB_TOP: want = 0; break;
    case SB_BOTTOM: want = content; break;
    default: break;  // SB_THUMBTRACK, SB_ENDSCROLL
  }
  if (want == offset) return;
  if (which == 0)
    hostScrollTo(r, want, r->scrollY);
  else
    hostScrollTo(r, r->scrollX, want);
}

// A second request for the same record overwrites the first in place, so the latest rectangle wins
// and the window keeps its turn. A message is posted each time to get the queue handled. Returns
// -1 when no entry can be allocated.
int hostDeferMove(HostWindowRecord* r, int x, int y, int width, int height) {
  DeferredMove** tail = &gDeferredMoves;
  for (DeferredMove* m = gDeferredMoves; m; m = m->next) {
    if (m->record == r) {
      *m = DeferredMove{r, x, y, width, height, m->next};
      MyPostMessage(r->window, WM_USER, 2, 0);
      return 0;
    }
    tail = &m->next;
  }
  auto* m = static_cast<DeferredMove*>(Xalloc(sizeof(DeferredMove)));
  if (!m) return -1;
  *m = DeferredMove{r, x, y, width, height, nullptr};
  *tail = m;
  MyPostMessage(r->window, WM_USER, 2, 0);
  return 0;
}

void hostCancelDeferredMove(HostWindowRecord* r) {
  // Walks the links rather than the entries, so removing the head needs no special case. It may
  // stop at the first match because a record has one entry at most.
  for (DeferredMove** p = &gDeferredMoves; *p; p = &(*p)->next)
    if ((*p)->record == r) {
      DeferredMove* m = *p;
      *p = m->next;
      XallocFree(m);
      return;
    }
}

// Returns -1 and leaves the outputs untouched when the queue is empty. The entry is unlinked
// before the caller moves the window, so a move queued meanwhile gets a fresh one.
int hostPopDeferredMove(HostWindowRecord** r, int* x, int* y, int* width, int* height) {
  DeferredMove* m = gDeferredMoves;
  if (!m) return -1;
  gDeferredMoves = m->next;
  *r = m->record;
  *x = m->x;
  *y = m->y;
  *width = m->width;
  *height = m->height;
  XallocFree(m);
  return 0;
}

// Applies one move and returns true while more are waiting, including one that the sync itself has
// just queued. A minimised window is synced but not moved.
bool hostApplyDeferredMove() {
  HostWindowRecord* r;
  int x, y, w, h;
  // A hidden window's move is dropped: left first in the list, it would
  // hold back every other window's.
  if (hostPopDeferredMove(&r, &x, &y, &w, &h) < 0 || !IsWindowVisible(r->window)) return gDeferredMoves != nullptr;
  bool minimised = IsIconic(r->window) != 0;
  if (!minimised) MoveWindow(r->window, x, y, w, h, TRUE);
  hostSyncWindowGeometry(r, minimised);
  return gDeferredMoves != nullptr;
}

namespace {
// Looks above the owner in the stacking order first, where Windows normally keeps owned windows,
// and then below it.
HWND FindOwnedPopup(HWND owner) {
  for (HWND w = GetWindow(owner, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
    if (GetWindow(w, GW_OWNER) == owner) return w;
  for (HWND w = GetWindow(owner, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
    if (GetWindow(w, GW_OWNER) == owner) return w;
  return nullptr;
}
}  // namespace

void hostPlaceIconWindow(HostWindowRecord* r, int width, int height) {
  RECT old;
  GetWindowRect(r->window, &old);
  // The icon window is resized about its middle with its bottom edge fixed. From left 100, right
  // 164 and bottom 200, a 32x48 icon gets left 116 and top 152.
  int cx = (old.left + old.right) / 2;
  MoveWindow(r->window, cx - width / 2, old.bottom - height, width, height, TRUE);
  HWND popup = FindOwnedPopup(r->window);
  if (!popup) return;
  if (!(r->flags & HWR_POPUP_SUBCLASSED)) {
    r->flags |= HWR_POPUP_SUBCLASSED;
    WNDPROC prev = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(popup, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CenterUnderParentProc)));
    if (!gPreviousPopupProc) gPreviousPopupProc = prev;
  }
  RECT pr;
  GetWindowRect(popup, &pr);
  SetWindowPos(popup, nullptr, cx - (pr.right - pr.left) / 2, old.bottom, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CenterUnderParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // This message arrives before a move takes effect, so rewriting the WINDOWPOS keeps the popup
  // centred under its owner wherever it was meant to go. An owner from 100 to 164 and a popup 80
  // wide give x = 92.
  if (message == WM_WINDOWPOSCHANGING) {
    HWND parent = GetWindow(window, GW_OWNER);
    auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
    if (parent && wp) {
      RECT pr, me;
      GetWindowRect(parent, &pr);
      GetWindowRect(window, &me);
      wp->x = (pr.left + pr.right) / 2 - (me.right - me.left) / 2;
      wp->y = pr.bottom;
    }
  }
  return CallWindowProc(gPreviousPopupProc, window, message, wParam, lParam);
}

void hostPanAtScreenEdge(HWND window, LPARAM position) {
  // The packed halves are signed: 0xFFFE means -2, which occurs on screens left of or above the
  // primary one. Without the cast it would read as 65534.
  POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(position))),
          static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(position)))};
  ClientToScreen(window, &p);
  if (!GetCapture()) {
    if (GetFocus() != window) return;
  } else {
    // While the mouse is captured, the window under the pointer is panned instead of the one that
    // got the message, provided it belongs to this server.
    HWND under = WindowFromPoint(p);
    if (!IsServerWindow(under)) return;
    window = under;
  }
  if (IsZoomed(window)) return;
  RECT work = gHostApp.workArea;
  bool onRing = p.x <= work.left || p.x >= work.right - 1 || p.y <= work.top || p.y >= work.bottom - 1;
  if (!onRing) return;
  // Panning moves the window under a resting pointer, which can produce further mouse messages. A
  // new step needs at least 2 pixels of movement on one axis.
  if (std::abs(p.x - gLastPan.x) < 2 && std::abs(p.y - gLastPan.y) < 2) return;
  gLastPan = p;
  RECT wr;
  GetWindowRect(window, &wr);
  // Lets the top border stay above the screen. With a frame height of 4 the shift is 8: a top of
  // -30 counts as -22, so dy is 22 and the window stops at -8. Just this copy is altered; the
  // final move reads the rectangle again.
  if (wr.top < 0) {
    int f = 2 * GetSystemMetrics(SM_CYFRAME);
    wr.top += f;
    wr.bottom += f;
  }
  int dx = 0, dy = 0;
  // Each step covers 100 pixels at most and stops flush with the work area. A left edge at -250
  // with the work area at 0 goes to -150, then -50, then 0.
  if (p.x <= work.left && wr.left < work.left) dx = std::min<int>(100, work.left - wr.left);
  if (p.x >= work.right - 1 && wr.right > work.right) dx = -std::min<int>(100, wr.right - work.right);
  if (p.y <= work.top && wr.top < work.top) dy = std::min<int>(100, work.top - wr.top);
  if (p.y >= work.bottom - 1 && wr.bottom > work.bottom) dy = -std::min<int>(100, wr.bottom - work.bottom);
  if (!dx && !dy) return;
  HostWindowRecord* r = hostRecordOf(window);
  if (r && CoveredWindowSavingEnabled()) {
    // The frame is marked before it moves, and the delayed call that clears the mark is restarted,
    // so a run of pans leads to one clearing after the last step.
    MarkFrameObscured(r, 1);
    CancelDeferredCalls(kUnobscureCallId, DeferredUnobscureWindow, r);
    QueueDeferredCall(gHostSettings.coveredSaveDelayMs, kUnobscureCallId, DeferredUnobscureWindow, r);
  }
  RECT now;
  GetWindowRect(window, &now);
  MoveWindow(window, now.left + dx, now.top + dy, now.right - now.left, now.bottom - now.top, TRUE);
}

// ---- exposure ----

Region* hostDamageRegion(DCState* dc) {
  // GetClipBox answers in logical coordinates, so a viewport offset would shift the box.
  if (dc->vpX != 0 || dc->vpY != 0) sysSetViewportOrg(dc, 0, 0);
  RECT box;
  GetClipBox(dc->hdc, &box);
  // When either side is under 64 pixels the bounding box stands in for the exact region. It may
  // cover more than was damaged, never less. The checks below turn an inverted box into an empty
  // one.
  if (box.right - box.left < 64 || box.bottom - box.top < 64) {
    Box b{box.left, box.top, box.right, box.bottom};
    if (b.x2 < b.x1) b.x2 = b.x1;
    if (b.y2 < b.y1) b.y2 = b.y1;
    return RegionOfBox(b);
  }
  sysBumpPaintSerial();
  return sysHostVisibleRegion(dc);
}

namespace {
// The window and every ancestor without validation data get some: the
// exposure walk only goes down through windows that have it.
WindowValidationData* MarkForExposure(WindowRecord* w) {
  // Climbs until a window already has validation data. One holding kUnmapMarker is passed over, so
  // the result can be null and callers test it.
  for (WindowRecord* p = w; p && !ValidationDataOf(p); p = p->parent)
    if (p->valdata != kUnmapMarker) p->drawable.screen->MarkWindowForValidation(p);
  return ValidationDataOf(w);
}
}  // namespace

// Tree-walk callback that adds each window's share of the damage to its validation data. As in the
// X server's walk, 2 skips the children, here those of an unmapped window, and 1 goes on into
// them.
int CollectWindowExposures(WindowRecord* w, void* data) {
  auto* c = static_cast<ExposureCollection*>(data);
  if (!IsMapped(w)) return 2;
  bool shaped = w->optional && (w->optional->boundingShape || w->optional->clipShape);
  // What a shape cuts away of a host window shows nothing of X behind it: a
  // top-level's own host window, or the frame of a managed client.
  bool hostShown = w->parent && ((w->parent == RootOf(w) && !sysWindowIsFrame(w)) || sysWindowIsFrame(w->parent));
  if (shaped && InMultiWindowMode() && hostShown) {
    miRegionSubtract(c->work, c->damage, &w->borderSize);
    if (miRegionHasArea(c->work)) {
      HostWindowRecord* host = sysGetWindowHost(w);
      if (host && host->dcState) sysFillRegionWithColor(w, host->dcState, c->work, RGB(255, 255, 255));
    }
  }
  if (w->borderWidth || (w->optional && w->optional->clipShape)) {
    // The visible border is borderClip without the window's interior; cutting it with the damage
    // leaves what needs redrawing.
    miRegionSubtract(c->work, &w->borderClip, &w->winSize);
    miIntersect(c->work, c->work, c->damage);
    if (miRegionHasArea(c->work))
      if (WindowValidationData* v = MarkForExposure(w)) miRegionUnion(&v->borderExposed, &v->borderExposed, c->work);
  }
  // clipList is the visible interior not covered by children, so parent and child do not both
  // claim the same pixels.
  miIntersect(c->work, &w->clipList, c->damage);
  if (miRegionHasArea(c->work))
    if (WindowValidationData* v = MarkForExposure(w)) miRegionUnion(&v->exposed, &v->exposed, c->work);
  return 1;
}

// Takes ownership of the damage region and frees it on every path, so callers must not use it
// afterwards.
void hostExposeRegion(HostWindowRecord* r, Region* damage) {
  WindowRecord* w = r ? r->xWindow : nullptr;
  // Until the device layer binds the root to the main window, the main
  // window shows the root.
  if (!w && r && r == gHostApp.root) w = WindowTable[0];
  if (!w || !w->drawable.screen) {
    miFreeRegion(damage);
    return;
  }
  if (w->firstChild && sysWindowIsFrame(w->firstChild)) w = w->firstChild;
  // One scratch region serves the whole walk; each step overwrites it.
  Region* work = miNewRegion(nullptr, 1);
  ExposureCollection c{damage, work};
  WalkWindowTree(w, CollectWindowExposures, &c);
  miFreeRegion(work);
  miFreeRegion(damage);
  // Delivery waits until the walk is complete, because the exposures have first to be gathered in
  // the validation data.
  if (w->drawable.screen->ExposeTree) w->drawable.screen->ExposeTree(w);
}

void hostAddPendingDamage(HostWindowRecord* r, const RECT& box) {
  if (!r || box.right <= box.left || box.bottom <= box.top) return;
  Box& d = r->pendingDamage;
  // Zero width or height means nothing is pending. Otherwise the box grows to enclose both areas:
  // (0, 0, 10, 10) and (50, 50, 60, 60) become (0, 0, 60, 60).
  if (d.x1 == d.x2 || d.y1 == d.y2) {
    d = Box{box.left, box.top, box.right, box.bottom};
  } else {
    d.x1 = std::min<int>(d.x1, box.left);
    d.y1 = std::min<int>(d.y1, box.top);
    d.x2 = std::max<int>(d.x2, box.right);
    d.y2 = std::max<int>(d.y2, box.bottom);
  }
}

void hostFlushPendingDamage(HostWindowRecord* r) {
  Box b = r->pendingDamage;
  // Cleared before the exposure runs, so damage added during it is kept for the next flush.
  r->pendingDamage = Box{0, 0, 0, 0};
  if (b.x1 == b.x2 || b.y1 == b.y2) return;
  hostExposeRegion(r, RegionOfBox(b));
}

void hostFlushAllPendingDamage() {
  // The root needs its own call because NextServerHostWindow passes over the main window.
  if (gHostApp.root) hostFlushPendingDamage(gHostApp.root);
  for (HostWindowRecord* r = NextServerHostWindow(nullptr); r; r = NextServerHostWindow(r)) {
    const Box& b = r->pendingDamage;
    if (b.x1 != b.x2 && b.y1 != b.y2) hostFlushPendingDamage(r);
  }
}

// ---- icons ----

void XSetIcon(HostWindowRecord* r, int width, int height, HBITMAP bitmap) {
  if (!r) return;
  if (r->icon) DestroyIcon(r->icon);
  r->icon = nullptr;
  if (width > 0 && height > 0 && bitmap) {
    int iw = GetSystemMetrics(SM_CXICON), ih = GetSystemMetrics(SM_CYICON);
    HDC main = GetDC(gHostApp.mainWindow);
    HDC src = CreateCompatibleDC(main), dst = CreateCompatibleDC(main);
    HBITMAP color = CreateCompatibleBitmap(main, iw, ih);
    HBITMAP mask = CreateBitmap(iw, ih, 1, 1, nullptr);
    if (src && dst && color && mask) {
      HGDIOBJ os = SelectObject(src, bitmap), od = SelectObject(dst, color);
      // Blitting a one-bit bitmap to a colour DC paints 0 bits in the text colour and 1 bits in
      // the background colour. That is why the icon's foreground goes to SetBkColor.
      SetTextColor(dst, gHostSettings.iconBackground);
      SetBkColor(dst, gHostSettings.iconForeground);
      SetStretchBltMode(dst, COLORONCOLOR);
      StretchBlt(dst, 0, 0, iw, ih, src, 0, 0, width, height, SRCCOPY);
      // Both bitmaps leave their DCs first, since CreateIconIndirect needs them unselected. It
      // copies them, so the originals can be deleted below.
      SelectObject(src, os);
      SelectObject(dst, od);
      ICONINFO ii{TRUE, 0, 0, mask, color};
      r->icon = CreateIconIndirect(&ii);
    }
    if (!r->icon) LogPrintf("XSetIcon: Fail to create desired icon\n");
    if (mask) DeleteObject(mask);
    if (color) DeleteObject(color);
    if (src) DeleteDC(src);
    if (dst) DeleteDC(dst);
    ReleaseDC(gHostApp.mainWindow, main);
  }
  if (!IsWindow(r->window)) return;
  if (IsIconic(r->window)) InvalidateRect(r->window, nullptr, FALSE);
  PostMessage(r->window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(r->icon));
  PostMessage(r->window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(r->icon));
}

// ---- window services ----

bool hostIsServerWindow(HWND window) {
  if (!window) return false;
  char name[64];
  if (GetClassName(window, name, sizeof name) <= 0) return false;
  // Another running process may register the same class names, so the owning thread has to match
  // as well.
  if (GetWindowThreadProcessId(window, nullptr) != gHostApp.threadId) return false;
  return !std::strcmp(name, gHostApp.mainClass) || !std::strcmp(name, gHostApp.frameClass);
}

// Pass null to start at the top of the stacking order, then the previous result. Each step reads
// the live order, so restacking or destroying windows during the loop can skip or repeat some.
HostWindowRecord* NextServerHostWindow(HostWindowRecord* r) {
  HWND w = r ? GetWindow(r->window, GW_HWNDNEXT) : GetTopWindow(nullptr);
  for (; w; w = GetWindow(w, GW_HWNDNEXT))
    if (w != gHostApp.mainWindow && IsServerWindow(w))
      if (HostWindowRecord* rec = hostRecordOf(w)) return rec;
  return nullptr;
}

HWND hostActiveWindow() { return gHostState.platform == 1 ? GetActiveWindow() : GetForegroundWindow(); }

HWND ActivateHostWindow(HWND window) {
  if (gHostState.platform == 1) return SetActiveWindow(window);
  // SetForegroundWindow reports success rather than the former window, so that is read beforehand
  // to give both branches the same kind of result.
  HWND before = GetForegroundWindow();
  SetForegroundWindow(window);
  return before;
}

bool hostIsActive(HostWindowRecord* r) { return r && r->window == hostActiveWindow(); }

BOOL EnableHostWindow(HostWindowRecord* r, BOOL enable) { return r ? EnableWindow(r->window, enable) : FALSE; }

// Calls nest: of disable, disable, enable, enable, the first and the last touch the windows. A
// nested call returns the depth; the others return the last EnableWindow result.
int EnableHostWindows(BOOL enable) {
  if (!enable) {
    if (gEnableDepth++ != 0) return gEnableDepth;
  } else {
    if (gEnableDepth > 0) --gEnableDepth;
    if (gEnableDepth != 0) return gEnableDepth;
  }
  BOOL result = FALSE;
  for (HostWindowRecord* r = NextServerHostWindow(nullptr); r; r = NextServerHostWindow(r))
    result = EnableWindow(r->window, enable);
  if (gHostApp.controlWindow) result = EnableWindow(gHostApp.controlWindow, enable);
  return result;
}

BOOL ChangeFrameSystemMenu(HostWindowRecord* r, UINT command, const char* text, UINT newId, UINT flags) {
  if (!r) return FALSE;
  return ChangeMenu(GetSystemMenu(r->window, FALSE), command, text, newId, flags);
}

void hostAddSystemMenuItem(HWND window) {
  HMENU sys = GetSystemMenu(window, FALSE);
  if (!sys || !gHostApp.editMenu) return;
  char label[260];
  // hostRemoveSystemMenuItem finds the item again by this same string, 414.
  LoadStringRes(414, label, sizeof label);
  AppendMenu(sys, MF_POPUP, reinterpret_cast<UINT_PTR>(gHostApp.editMenu), label);
}

void hostRemoveSystemMenuItem(HWND window) {
  HMENU sys = GetSystemMenu(window, FALSE);
  if (!sys) return;
  int pos = FindMenuItemByLabel(sys, 414);
  // The edit menu is shared: removed, never destroyed, with the item.
  if (pos >= 0) RemoveMenu(sys, static_cast<UINT>(pos), MF_BYPOSITION);
}

void hostRestackFrame(HostWindowRecord* r, HostWindowRecord* other, int x, int y, int width, int height, int flags,
                      bool justAbove, bool topmost) {
  if (!r) return;
  HWND after = HWND_TOPMOST;
  if (!topmost) {
    HWND o = other ? other->window : nullptr;
    // Windows inserts a frame behind the one named, so landing just above `other` means naming its
    // upper neighbour. If there is none the null handle equals HWND_TOP, which is the right place
    // too.
    after = justAbove && o ? GetWindow(o, GW_HWNDPREV) : o;
    if (after && after == r->window) return;  // already there
  }
  WmRestackFrames(r, after, x, y, width, height, flags);
}

// Follows the EnumWindows callback form, where FALSE ends the search at the first match.
// WS_CAPTION is made of two bits, hence the comparison with the whole mask. Without a match `out`
// is left unwritten.
BOOL FindTopCaptionedProc(HWND window, LPARAM out) {
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
  DWORD ex = static_cast<DWORD>(GetWindowLongPtr(window, GWL_EXSTYLE));
  if ((style & WS_VISIBLE) && (style & WS_CAPTION) == WS_CAPTION && !(ex & WS_EX_TOPMOST)) {
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
  }
  return TRUE;
}

void hostRepaintDesktop(const Box* boxes, int count) {
  HWND desk = GetDesktopWindow();
  for (int i = 0; i < count; ++i) {
    RECT r{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    InvalidateRect(desk, &r, TRUE);
  }
  UpdateWindow(desk);
}

// GetCapture sees just the calling thread's windows, so foreign here means a window on this thread
// created with another module's instance.
int HostCaptureIsForeign() {
  HWND c = GetCapture();
  if (!c) return 0;
  return reinterpret_cast<HINSTANCE>(GetWindowLongPtr(c, GWLP_HINSTANCE)) != gHostApp.instance ? 1 : 0;
}

HCURSOR HostCreateCursor(int hotX, int hotY, int width, int height, const void* andPlane, const void* xorPlane) {
  if (width == 0 || height == 0) return nullptr;
  return CreateCursor(gHostApp.instance, hotX, hotY, width, height, andPlane, xorPlane);
}

int HostMessageBeep(UINT type) {
  MessageBeep(type);
  return 1;
}

// Pitch and length are honoured on platform 2 alone. Negative values become 0 before the cast,
// which would otherwise make them huge.
void HostBell(int frequency, int durationMs) {
  if (gHostState.platform == 2)
    Beep(static_cast<DWORD>(std::max(frequency, 0)), static_cast<DWORD>(std::max(durationMs, 0)));
  else
    MessageBeep(MB_OK);
}

INT_PTR RunModalDialog(int templateId, HWND parent, DLGPROC proc) {
  RegisterCtl3dOnce();
  return DialogBoxParam(gHostApp.instance, MAKEINTRESOURCE(templateId), parent, proc, 0);
}

// Returns on Retry alone. Cancel asks for confirmation, and declining that brings the first
// question back. The string id travels in the text pointer.
void RetryOrQuitBox(HWND parent, UINT stringId) {
  for (;;) {
    if (HostMessageBox(parent, reinterpret_cast<const char*>(static_cast<uintptr_t>(stringId)),
                       MB_ICONERROR | MB_RETRYCANCEL) == IDRETRY)
      return;
    if (ConfirmBox(parent, 1700)) TerminateServerNow();
  }
}

bool AskYesNoBox(HWND parent, UINT stringId) {
  return HostMessageBox(parent, reinterpret_cast<const char*>(static_cast<uintptr_t>(stringId)),
                        MB_ICONQUESTION | MB_YESNO) == IDYES;
}

int SystemWarningBox(HWND parent, UINT stringId) {
  return HostMessageBox(parent, reinterpret_cast<const char*>(static_cast<uintptr_t>(stringId)),
                        MB_SYSTEMMODAL | MB_ICONWARNING);
}

// A null window records the current screen values and reports no change. Later calls return 1 once
// per change: after 32 bits at 1920x1080, a call with 16 bits gives 1 and its repeat gives 0.
int CheckDisplaySettings(HWND window, int bpp, int width, int height) {
  if (!window) {
    HDC dc = GetDC(nullptr);
    gDisplaySettings = {GetDeviceCaps(dc, BITSPIXEL), GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
    ReleaseDC(nullptr, dc);
    return 0;
  }
  if (gDisplaySettings.bpp == bpp && gDisplaySettings.width == width && gDisplaySettings.height == height) return 0;
  gDisplaySettings = {bpp, width, height};
  return 1;
}

void DeferredUnobscureWindow(void* record) {
  auto* r = static_cast<HostWindowRecord*>(record);
  // A drag may still be panning the window, so the mark stays and the check is queued again until
  // the capture ends.
  if (GetCapture()) {
    QueueDeferredCall(gHostSettings.coveredSaveDelayMs, kUnobscureCallId, DeferredUnobscureWindow, r);
    return;
  }
  MarkFrameObscured(r, 0);
}

void DeferredActivateColormap(void* record) {
  auto* r = static_cast<HostWindowRecord*>(record);
  // The call runs some time after it was queued, so the conditions are tested again: the window
  // may have been restored or lost its X window.
  if (!gHostSettings.multiWindow || r == gHostApp.root || !IsIconic(r->window) || !r->xWindow) return;
  if (WmIconWindowOf(r->xWindow)) WmInstallFrameColormap(r, 1);
}

void ResetHostWindowsForTest() {
  while (gDeferredMoves) {
    DeferredMove* m = gDeferredMoves;
    gDeferredMoves = m->next;
    XallocFree(m);
  }
  gSyncDepth = 0;
  gEnableDepth = 0;
  gLastPan = POINT{-10000, -10000};
}
