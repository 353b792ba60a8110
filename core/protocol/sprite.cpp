// The pointer sprite: tracking motion, the windows under the pointer,
// EnterNotify and LeaveNotify along the tree, the cursor shown, and the
// confinement of the pointer to a window.
#include "core/protocol/sprite.h"

#include <cstring>

#include "core/base/modes.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/grab.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_hooks.h"
#include "core/protocol/input_services.h"
#include "core/protocol/screen.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"

// Follows the pointer through the window tree and keeps the events, cursor and confinement in step
// with it, all through the shared Sprite. TrackPointerMotion limits a position, finds the window
// under it while rebuilding the trace from the root down, and on a change sends crossing events
// and updates the cursor. The hot fields are the position used for events and the phys fields the
// real pointer; they can differ while queued events are replayed. ConfineToWindow sets the allowed
// area, and ApplyCursorLimits turns it into device limits. ResetSprite must allocate the trace
// before PlaceSpriteOnRoot can set the starting state.
PointerSprite Sprite;

void ApplyCursorLimits(CursorRecord* cursor, bool generateEvents, bool confineToScreen, ScreenRecord* screen);

namespace {

// Window trees deeper than this make FindWindowAtPoint grow the trace, kTraceGrowth entries at a
// time.
constexpr int kTraceStart = 32;
constexpr int kTraceGrowth = 10;

uint32_t OthersMask(const WindowRecord* w) { return w->optional ? w->optional->otherEventMasks : 0; }

// The creating client is found from the resource id, which encodes its index; an index out of
// range gives null.
ClientRecord* Creator(const WindowRecord* w) {
  int idx = ClientIndexOf(w->drawable.id);
  return idx < MAXCLIENTS ? ClientTable[idx] : nullptr;
}

bool HasBoundingShape(const WindowRecord* w) { return w->optional && w->optional->boundingShape; }

// The x2 and y2 edges are exclusive: in a box from 0 to 100, x = 100 becomes 99. The box must not
// be empty, or the result would lie outside it.
void ClampToBox(const Box& b, int* x, int* y) {
  if (*x < b.x1)
    *x = b.x1;
  else if (*x >= b.x2)
    *x = b.x2 - 1;
  if (*y < b.y1)
    *y = b.y1;
  else if (*y >= b.y2)
    *y = b.y2 - 1;
}

// Falls back to the root of screen 0 when the screen is null or its index is out of range.
WindowRecord* RootOfScreen(const ScreenRecord* s) {
  return s && s->index >= 0 && s->index < MAXSCREENS ? WindowTable[s->index] : WindowTable[0];
}

// The screen's SetCursorPosition; without one, the motion the host would
// post is sent here, so the pointer still moves.
void SetCursorPositionOn(ScreenRecord* s, int x, int y, bool generateEvents) {
  if (s && s->SetCursorPosition) {
    s->SetCursorPosition(s, x, y, generateEvents);
    return;
  }
  // With generateEvents false nothing is sent here, because ApplyCursorLimits then sends the
  // motion itself.
  if (generateEvents) SendSyntheticMotion(x, y);
}

// Calls fn(window, child) for each window strictly between `top` and `w`
// on w's ancestry, from the top down; child is the next window toward w.
template <typename Fn>
void ForEachBetweenTopDown(WindowRecord* top, WindowRecord* w, Fn fn) {
  // Counts first, then stores the path bottom-up and replays it backwards. For the chain top, B,
  // C, w the path is {C, B} and the calls are fn(B, C), then fn(C, w). A null top makes the walk
  // include the root.
  int n = 0;
  for (WindowRecord* p = w->parent; p && p != top; p = p->parent) n++;
  if (n == 0) return;
  WindowRecord* small[64];
  // Paths of up to 64 windows use the stack, so the usual case needs no allocation.
  WindowRecord** path = n <= 64 ? small : XallocArray<WindowRecord*>(static_cast<size_t>(n));
  if (path) {
    int i = 0;
    for (WindowRecord* p = w->parent; p && p != top; p = p->parent) path[i++] = p;
    for (i = n - 1; i >= 0; --i) fn(path[i], i ? path[i - 1] : w);
    if (path != small) XallocFree(path);
    return;
  }
  // No memory for the path: climb again for each step.
  for (int k = n; k >= 1; --k) {
    WindowRecord* below = w;
    WindowRecord* p = w->parent;
    for (int j = 1; j < k; ++j) {
      below = p;
      p = p->parent;
    }
    fn(p, below);
  }
}

// Bottom-up from w's parent to below `top`; child is the window below.
template <typename Fn>
void ForEachBetweenBottomUp(WindowRecord* w, WindowRecord* top, Fn fn) {
  WindowRecord* below = w;
  for (WindowRecord* p = w->parent; p && p != top; below = p, p = p->parent) fn(p, below);
}

// Supplies the focus bit of crossing events: true when the focus is PointerRoot, w itself or an
// ancestor of w, false when there is no focus window.
bool FocusCoversWindow(WindowRecord* w) {
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->focus) return false;
  WindowRecord* focus = keyboard->focus->win;
  if (focus == FocusPointerRoot) return true;
  if (!IsFocusWindow(focus)) return false;
  return focus == w || IsAncestorWindow(focus, w);
}

void SendEnterLeave(uint8_t type, uint8_t mode, uint8_t detail, WindowRecord* w, uint32_t child) {
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  // Dropping the hint window lets the next motion in it be reported again. With NotifyInferior the
  // pointer is still within the window's subtree, so the hint stays.
  if (pointer && pointer->axes && pointer->axes->motionHintWindow == w && detail != NotifyInferior)
    pointer->axes->motionHintWindow = nullptr;
  GrabRecord* grab = pointer ? pointer->grab : nullptr;
  ClientRecord* grabClient = grab ? GrabClient(grab) : nullptr;
  uint32_t mask;
  // During a grab only the grabbing client can receive the event: through the grab's mask on the
  // grab window, and with ownerEvents also through its own selection on w.
  if (grab) {
    mask = w == grab->window ? grab->eventMask : 0;
    if (grab->ownerEvents && grabClient) mask |= EventMaskOfClient(w, grabClient);
  } else {
    mask = w->eventMask | OthersMask(w);
  }
  uint32_t filter = EventFilter[type];
  if (mask & filter) {
    ProtocolEvent e{};
    e.set8(0, type);
    e.set8(1, detail);
    e.set32(4, CurrentServerTime().milliseconds);
    e.set16(20, static_cast<uint16_t>(Sprite.hotX));
    e.set16(22, static_cast<uint16_t>(Sprite.hotY));
    SetEventWindowFields(&e, w, child, false);
    // SetEventWindowFields leaves the same-screen flag in byte 30, where crossing events carry the
    // mode. It has to be read before the mode overwrites it, and it moves to bit 1 of byte 31.
    bool sameScreen = e.bytes[30] != 0;
    e.set16(28, CurrentEventState());
    e.set8(30, mode);
    e.set8(31, static_cast<uint8_t>((sameScreen ? 2 : 0) | (FocusCoversWindow(w) ? 1 : 0)));
    if (grab)
      OfferEventsToClient(grabClient, &e, 1, mask, filter, grab);
    else
      DeliverToWindowClients(w, &e, 1, filter, nullptr, 0);
  }
  // KeymapNotify directly follows EnterNotify, for those who selected it, so that they learn which
  // keys are already down.
  if (type == EnterNotify && (mask & KeymapStateMask)) {
    ProtocolEvent k{};
    k.set8(0, KeymapNotify);
    ClientRecord* viewer = grab ? grabClient : Creator(w);
    // The event has room for 31 of the 32 key bytes; the first is left out because X keycodes
    // start at 8. If access is denied the key bytes stay zero, but the event is still sent.
    if (keyboard && keyboard->keys && DeviceAccessAllowed(viewer, keyboard, false))
      std::memcpy(k.bytes + 1, keyboard->keys->down + 1, 31);
    if (grab)
      OfferEventsToClient(grabClient, &k, 1, mask, KeymapStateMask, grab);
    else
      DeliverToWindowClients(w, &k, 1, KeymapStateMask, nullptr, 0);
  }
}

void ShowSpriteCursor(CursorRecord* cursor) {
  if (cursor == Sprite.cursor) return;
  // If either cursor is missing there are no two hot spots to compare, so the limits are computed
  // again.
  bool hotChanged = true;
  if (cursor && Sprite.cursor) {
    int ax, ay, bx, by;
    CursorHotSpot(cursor, &ax, &ay);
    CursorHotSpot(Sprite.cursor, &bx, &by);
    hotChanged = ax != bx || ay != by;
  }
  // The limits follow the cursor's hot spot.
  if (hotChanged) ApplyCursorLimits(cursor, false, Sprite.confinedToScreen, Sprite.physScreen);
  ScreenRecord* s = Sprite.physScreen;
  if (s && s->DisplayCursor) s->DisplayCursor(s, cursor);
  // The shown cursor is held, so that freeing it elsewhere leaves no
  // dangling pointer here.
  if (cursor) ReferenceCursor(cursor);
  if (Sprite.cursor) ReleaseCursor(Sprite.cursor, 0);
  Sprite.cursor = cursor;
}

// On failure the old trace and its size stay valid, so the caller can go on with what it has.
bool GrowTrace(WindowRecord*** trace, int* size) {
  auto* grown = XallocResizeArray(*trace, static_cast<size_t>(*size) + kTraceGrowth);
  if (!grown) return false;
  *trace = grown;
  *size += kTraceGrowth;
  return true;
}

}  // namespace

// ---- reading the sprite ----

WindowRecord* SpriteTraceRoot() { return Sprite.traceLength > 0 ? Sprite.trace[0] : WindowTable[0]; }
WindowRecord* GetSpriteRootWindow() { return SpriteTraceRoot(); }
CursorRecord* CurrentSpriteCursor() { return Sprite.cursor; }
// Gives the physical position, whereas SpritePosition gives the hot one used in events.
void ReadSpriteHotSpot(int* x, int* y) {
  *x = Sprite.physX;
  *y = Sprite.physY;
}

// Combines modifier and button bits into one state word; a missing device simply adds no bits.
uint16_t CurrentEventState() {
  InputDevice* keyboard = GetCoreKeyboard();
  InputDevice* pointer = GetCorePointer();
  uint16_t s = 0;
  if (keyboard && keyboard->keys) s |= keyboard->keys->state;
  if (pointer && pointer->buttons) s |= pointer->buttons->state;
  return s;
}

// The hooks event delivery calls.
WindowRecord* SpriteRootWindow() { return SpriteTraceRoot(); }
void SpritePosition(int* x, int* y) {
  *x = Sprite.hotX;
  *y = Sprite.hotY;
}
// Lends out the live array. A later FindWindowAtPoint may rewrite it or move it when growing, so
// it must not be kept.
int SpriteTrace(WindowRecord*** trace) {
  *trace = Sprite.trace;
  return Sprite.trace ? Sprite.traceLength : 0;
}
// Until a pointer window is known, the root stands in for it.
WindowRecord* GetPointerWindow() { return Sprite.window ? Sprite.window : SpriteTraceRoot(); }

// ---- the tree ----

bool IsAncestorWindow(const WindowRecord* ancestor, const WindowRecord* w) {
  // The relation is strict: a window is not its own ancestor, and a null on either side gives
  // false.
  if (!ancestor || !w) return false;
  for (const WindowRecord* p = w->parent; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

// Brings both walks to equal depth and then climbs in step until they meet. With a at depth 3 and
// b's parent at depth 1, q climbs two levels first. The result may be a itself but never b, and it
// is null when b is a root or the trees differ.
WindowRecord* CommonAncestorOf(WindowRecord* a, WindowRecord* b) {
  if (!a || !b) return nullptr;
  int da = 0, db = 0;
  for (WindowRecord* p = a; p->parent; p = p->parent) da++;
  for (WindowRecord* p = b->parent; p && p->parent; p = p->parent) db++;
  // p walks b's proper ancestors, q a and its ancestors, at equal depth.
  WindowRecord* p = b->parent;
  if (!p) return nullptr;
  WindowRecord* q = a;
  while (db > da) {
    p = p->parent;
    db--;
  }
  while (da > db) {
    q = q->parent;
    da--;
  }
  while (p && q && p != q) {
    p = p->parent;
    q = q->parent;
  }
  return p == q ? p : nullptr;
}

namespace {

// The point lies over none of w's children, known without looking at them:
// it is in w's clip list, the part of w's inside that no mapped InputOutput
// child's bounding region covers, and w never had an InputOnly child (those
// are not cut out of clip lists). The list holds that only where this
// server's own marking and revalidation compute it (the screen's slots
// still hold them) and while it is settled: w viewable and InputOutput, not
// marked for revalidation. In multi-window mode the host's windows take
// part in what is shown, and the children are always looked at.
bool PointOverNoChild(const WindowRecord* w, int x, int y) {
  using namespace winflags;
  constexpr uint32_t kClipsComputed = kDirectMarkCoveredWindows | kDirectRevalidateWindows;
  // A false result only means that the children must be scanned, not that one of them is under the
  // point.
  if (gGeneralPath || (w->flags & kHadInputOnlyChild) || !IsViewable(w) || w->drawable.cls != InputOutput ||
      w->valdata || (w->drawable.screen->directSlots & kClipsComputed) != kClipsComputed || MultiWindowMode())
    return false;
  Box box;
  return miFindBoxAtPoint(&w->clipList, x, y, &box) != 0;
}

}  // namespace

WindowRecord* FindWindowAtPoint(int x, int y) {
  WindowRecord* root = SpriteTraceRoot();
  // Before ResetSprite has allocated the trace there is nowhere to record a path, so the root is
  // the answer.
  if (!Sprite.trace || !root) return root;
  Sprite.trace[0] = root;
  Sprite.traceLength = 1;
  // Children are scanned from firstChild, the top of the stacking order, so the first hit is the
  // visible one. A hit descends into that window and a miss moves to the next sibling, which
  // leaves trace[i + 1] a child of trace[i].
  WindowRecord* w = PointOverNoChild(root, x, y) ? nullptr : root->firstChild;
  while (w) {
    int bw = w->borderWidth;
    int x1 = w->drawable.x - bw, y1 = w->drawable.y - bw;
    int x2 = w->drawable.x + w->drawable.width + bw, y2 = w->drawable.y + w->drawable.height + bw;
    Box box;
    // The box first: a scan of many children away from the point then
    // reads only their geometry.
    if (x >= x1 && x < x2 && y >= y1 && y < y2 && IsMapped(w) &&
        (!HasBoundingShape(w) || miFindBoxAtPoint(&w->borderSize, x, y, &box))) {
      // If the trace cannot grow, the descent stops and the deepest recorded window is returned.
      if (Sprite.traceLength >= Sprite.traceSize && !GrowTrace(&Sprite.trace, &Sprite.traceSize)) break;
      Sprite.trace[Sprite.traceLength++] = w;
      w = PointOverNoChild(w, x, y) ? nullptr : w->firstChild;
    } else {
      w = w->nextSib;
    }
  }
  return Sprite.trace[Sprite.traceLength - 1];
}

// ---- motion ----

bool TrackPointerMotion(ProtocolEvent* event) {
  // Without an event, or during replay, the hot position is taken as it stands; for replay,
  // ConfineVirtualMotion has already limited it.
  if (event && !ReplayingEvents()) {
    if (Sprite.hotScreen != Sprite.physScreen) {
      Sprite.hotScreen = Sprite.physScreen;
      // FindWindowAtPoint starts from trace[0], so the root must be switched before the search.
      if (Sprite.trace) Sprite.trace[0] = RootOfScreen(Sprite.physScreen);
    }
    // Coordinates are signed 16-bit values on the wire: 0xFFFF means -1, not 65535.
    int ex = static_cast<int16_t>(event->get16(20)), ey = static_cast<int16_t>(event->get16(22));
    int x = ex, y = ey;
    ClampToBox(Sprite.deviceLimits, &x, &y);
    if (Sprite.allowedShape) ClampToShape(Sprite.allowedShape, &x, &y);
    Sprite.hotX = Sprite.physX = x;
    Sprite.hotY = Sprite.physY = y;
    // When the limits changed the position, the host's pointer is moved back without a new event,
    // and the event is rewritten to match. With a right limit of 800, x = 805 is reported as 799.
    if (x != ex || y != ey) {
      ScreenRecord* s = Sprite.hotScreen;
      if (s && s->SetCursorPosition) s->SetCursorPosition(s, x, y, false);
      event->set16(20, static_cast<uint16_t>(x));
      event->set16(22, static_cast<uint16_t>(y));
    }
  }
  WindowRecord* prev = Sprite.window;
  Sprite.window = FindWindowAtPoint(Sprite.hotX, Sprite.hotY);
  // True means the pointer stayed in the same window; false means crossing events and the cursor
  // have been dealt with here.
  if (Sprite.window == prev) return true;
  if (prev) {
    // No event means no fresh time stamp, and the crossing events take theirs from the server's
    // current time.
    if (!event) UpdateTimeIfIdle();
    SendCrossingEvents(prev, Sprite.window, NotifyNormal);
  }
  UpdateSpriteCursor();
  return false;
}

void ForgetDestroyedWindow(WindowRecord* w) {
  // Cuts the trace just above the destroyed window: from {root, A, B}, losing A leaves {root} and
  // makes the root the pointer window. The search starts at 1, so the root is never cut off.
  for (int i = 1; i < Sprite.traceLength; ++i)
    if (Sprite.trace[i] == w) {
      Sprite.traceLength = i;
      Sprite.window = Sprite.trace[i - 1];
      break;
    }
  // Handles a pointer window that was not in the trace. It reads w->parent, so w must still be
  // linked to its parent.
  if (Sprite.window == w) Sprite.window = w->parent;
  ForgetConfineWindow(w);
}

// Searches again at the unchanged position after the tree has changed, which may send crossing
// events although the pointer did not move.
void RecheckPointerWindow() {
  if (!Sprite.trace || !Sprite.window) return;
  TrackPointerMotion(nullptr);
}

void RecheckPointerWindowAfterMapping(const WindowRecord* mapped) {
  if (!Sprite.trace || !Sprite.window) return;
  // The trace enters only windows whose outer box holds the point, and
  // nothing but `mapped` and its subtree changed: outside that box the walk
  // would find the windows it found before.
  int bw = mapped->borderWidth;
  int x1 = mapped->drawable.x - bw, y1 = mapped->drawable.y - bw;
  int x2 = mapped->drawable.x + mapped->drawable.width + bw, y2 = mapped->drawable.y + mapped->drawable.height + bw;
  // The shortcut holds only when the pointer is on the mapped window's screen; otherwise the full
  // search runs.
  if (Sprite.hotScreen == mapped->drawable.screen &&
      (Sprite.hotX < x1 || Sprite.hotX >= x2 || Sprite.hotY < y1 || Sprite.hotY >= y2))
    return;
  TrackPointerMotion(nullptr);
}

// Sends the motion through the pointer's own input routine, so it takes the path of device input.
// During replay it carries the replay time rather than the current one.
void SendSyntheticMotion(int x, int y) {
  InputDevice* pointer = GetCorePointer();
  if (!pointer || !pointer->inputRoutine) return;
  ProtocolEvent e{};
  e.set8(0, MotionNotify);
  e.set32(4, ReplayingEvents() ? ReplayTime().milliseconds : CurrentServerTime().milliseconds);
  e.set16(20, static_cast<uint16_t>(x));
  e.set16(22, static_cast<uint16_t>(y));
  pointer->inputRoutine(&e, pointer, 1);
}

void ClampToShape(const Region* shape, int* x, int* y) {
  Box found;
  // A point already inside stays as it is, and so does any point when the shape is missing or
  // empty.
  if (!shape || RegionNil(shape) || miFindBoxAtPoint(shape, *x, *y, &found)) return;
  // The nearest point of any box of the shape.
  const Box* boxes = RegionRects(shape);
  int n = RegionNumRects(shape);
  int64_t best = -1;
  int bx = *x, by = *y;
  for (int i = 0; i < n; ++i) {
    const Box& b = boxes[i];
    if (b.x2 <= b.x1 || b.y2 <= b.y1) continue;
    int cx = *x, cy = *y;
    ClampToBox(b, &cx, &cy);
    int64_t dx = int64_t{cx} - *x, dy = int64_t{cy} - *y;
    // Squared distances in 64 bits avoid overflow, and on a tie the earlier box wins. For the
    // point (10, 0) and boxes spanning x 0 to 5 and 20 to 30, the distances are 36 and 100, so x
    // becomes 4.
    int64_t d = dx * dx + dy * dy;
    if (best < 0 || d < best) {
      best = d;
      bx = cx;
      by = cy;
    }
  }
  *x = bx;
  *y = by;
}

// An unrealized window never contains the point, whatever its borderClip still holds.
bool PointInWindowBorderClip(WindowRecord* w, int x, int y) {
  Box b;
  return IsRealized(w) && miFindBoxAtPoint(&w->borderClip, x, y, &b);
}

// ---- crossing events ----

void SendCrossingEvents(WindowRecord* from, WindowRecord* to, uint8_t mode) {
  // Picks one of three event patterns by how the two windows are related. Leave events go out
  // bottom-up before Enter events go top-down, as a client following the pointer would expect.
  if (from == to || !from || !to) return;
  if (IsAncestorWindow(from, to)) {
    SendEnterLeave(LeaveNotify, mode, NotifyInferior, from, 0);
    ForEachBetweenTopDown(from, to, [&](WindowRecord* w, WindowRecord* child) {
      SendEnterLeave(EnterNotify, mode, NotifyVirtual, w, child->drawable.id);
    });
    SendEnterLeave(EnterNotify, mode, NotifyAncestor, to, 0);
  } else if (IsAncestorWindow(to, from)) {
    SendEnterLeave(LeaveNotify, mode, NotifyAncestor, from, 0);
    ForEachBetweenBottomUp(from, to, [&](WindowRecord* w, WindowRecord* child) {
      SendEnterLeave(LeaveNotify, mode, NotifyVirtual, w, child->drawable.id);
    });
    SendEnterLeave(EnterNotify, mode, NotifyInferior, to, 0);
  } else {
    // The common ancestor gets no event, since the pointer never left it. Moving from B inside A
    // to A's sibling C gives Leave B, Leave A, Enter C. Across screens there is no common
    // ancestor, and both walks run up to and including their roots.
    WindowRecord* common = CommonAncestorOf(to, from);
    SendEnterLeave(LeaveNotify, mode, NotifyNonlinear, from, 0);
    ForEachBetweenBottomUp(from, common, [&](WindowRecord* w, WindowRecord* child) {
      SendEnterLeave(LeaveNotify, mode, NotifyNonlinearVirtual, w, child->drawable.id);
    });
    ForEachBetweenTopDown(common, to, [&](WindowRecord* w, WindowRecord* child) {
      SendEnterLeave(EnterNotify, mode, NotifyNonlinearVirtual, w, child->drawable.id);
    });
    SendEnterLeave(EnterNotify, mode, NotifyNonlinear, to, 0);
  }
}

// ---- the cursor ----

void UpdateSpriteCursor() {
  // During replay the sprite's window may reflect an old position, so the shown cursor is left
  // alone.
  if (ReplayingEvents()) return;
  InputDevice* pointer = GetCorePointer();
  GrabRecord* grab = pointer ? pointer->grab : nullptr;
  WindowRecord* w = Sprite.window;
  if (grab) {
    if (grab->cursor) {
      ShowSpriteCursor(grab->cursor);
      return;
    }
    // With the pointer outside the grab window's subtree, the search starts at the grab window, so
    // a grab without its own cursor shows that window's.
    if (!w || !(w == grab->window || IsAncestorWindow(grab->window, w))) w = grab->window;
  }
  // A window without a cursor takes the nearest ancestor's; if none has one, the shown cursor
  // stays.
  for (; w; w = w->parent)
    if (w->optional && w->optional->cursor) {
      ShowSpriteCursor(w->optional->cursor);
      return;
    }
}

// The argument is not needed: the cursor is worked out afresh for the pointer window, and
// ShowSpriteCursor returns at once if it is unchanged.
void WindowCursorChanged(WindowRecord*) { UpdateSpriteCursor(); }
void SpriteCursorChanged(WindowRecord* w) { WindowCursorChanged(w); }

void ApplyCursorLimits(CursorRecord* cursor, bool generateEvents, bool confineToScreen, ScreenRecord* screen) {
  // A null screen means the one the pointer is on; with neither there is nothing to limit.
  if (!screen) screen = Sprite.physScreen;
  if (!screen) return;
  // Without a cursor (none exists before the cursor font is open) the
  // limits are the allowed box itself.
  if (cursor && screen->GetCursorLimits)
    screen->GetCursorLimits(screen, cursor, &Sprite.allowedBox, &Sprite.deviceLimits);
  else
    Sprite.deviceLimits = Sprite.allowedBox;
  Sprite.confinedToScreen = confineToScreen;
  if (screen->ConfineCursor) screen->ConfineCursor(screen, &Sprite.deviceLimits);
  int x = Sprite.physX, y = Sprite.physY;
  ClampToBox(Sprite.deviceLimits, &x, &y);
  if (Sprite.allowedShape) ClampToShape(Sprite.allowedShape, &x, &y);
  // Stops when the pointer is already within the new limits, so an unneeded warp or motion is
  // never produced.
  if (screen == Sprite.physScreen && x == Sprite.physX && y == Sprite.physY) return;
  Sprite.physScreen = screen;
  Sprite.physX = x;
  Sprite.physY = y;
  SetCursorPositionOn(screen, x, y, generateEvents);
  // One motion must follow the move. With generateEvents true it comes from SetCursorPositionOn or
  // the screen behind it; otherwise it is sent here.
  if (!generateEvents) SendSyntheticMotion(x, y);
}

// ---- confinement ----

void ConfineVirtualMotion(QueuedEvent* queued, WindowRecord* w) {
  // With a queued event, its position becomes the hot one and the window comes from the current
  // grab, replacing the argument. Otherwise the current hot position is confined to w.
  if (queued) {
    Sprite.hotScreen = queued->screen;
    Sprite.hotX = static_cast<int16_t>(queued->events[0].get16(20));
    Sprite.hotY = static_cast<int16_t>(queued->events[0].get16(22));
    InputDevice* pointer = GetCorePointer();
    w = pointer && pointer->grab ? pointer->grab->confineTo : nullptr;
  }
  if (w) {
    if (w->drawable.screen != Sprite.hotScreen) {
      Sprite.hotScreen = w->drawable.screen;
      // A position on another screen means nothing here, so it restarts at 0, 0 and the clamp
      // below moves it to the window's nearest edge.
      Sprite.hotX = Sprite.hotY = 0;
    }
    ClampToBox(w->borderSize.extents, &Sprite.hotX, &Sprite.hotY);
    if (HasBoundingShape(w)) ClampToShape(&w->borderSize, &Sprite.hotX, &Sprite.hotY);
    if (queued) {
      // The queued event is updated too, so that its replay reports the confined position and
      // screen.
      queued->screen = Sprite.hotScreen;
      queued->events[0].set16(20, static_cast<uint16_t>(Sprite.hotX));
      queued->events[0].set16(22, static_cast<uint16_t>(Sprite.hotY));
    }
  }
  if (Sprite.trace && Sprite.traceLength > 0) Sprite.trace[0] = RootOfScreen(Sprite.hotScreen);
}

void ConfineToWindow(WindowRecord* w, bool generateEvents, bool confineToScreen) {
  if (!w) return;
  // During replay only the hot position is confined; the physical pointer and its limits are not
  // touched.
  if (ReplayingEvents()) {
    ConfineVirtualMotion(nullptr, w);
    SendSyntheticMotion(Sprite.hotX, Sprite.hotY);
    return;
  }
  Sprite.allowedBox = w->borderSize.extents;
  // This points into the window's live region instead of copying it, so the window must stay alive
  // until another confinement or reset replaces the pointer.
  Sprite.allowedShape = HasBoundingShape(w) ? &w->borderSize : nullptr;
  ApplyCursorLimits(Sprite.cursor, generateEvents, confineToScreen, w->drawable.screen);
}

void RecheckPointerConfinement(WindowRecord* w) {
  InputDevice* pointer = GetCorePointer();
  GrabRecord* grab = pointer ? pointer->grab : nullptr;
  if (!grab || !grab->confineTo) return;
  WindowRecord* confine = grab->confineTo;
  // A confining window with no area left cannot hold the pointer, so the grab ends.
  if (!miRegionHasArea(&confine->borderSize)) {
    pointer->grabEnd(pointer);
  } else if (w == confine || IsAncestorWindow(w, confine)) {
    ConfineToWindow(confine, true, true);
  }
}

void MoveSpriteHotSpot(ScreenRecord* screen, int x, int y) {
  Sprite.physX = x;
  Sprite.physY = y;
  if (screen && screen != Sprite.physScreen) {
    // The screen is switched before confining, so ApplyCursorLimits compares the position with the
    // new screen's limits.
    Sprite.physScreen = screen;
    ConfineToWindow(RootOfScreen(screen), true, false);
  }
}

// ---- start-up ----

void ResetSprite() {
  // The trace array is allocated once and kept across generations.
  if (!Sprite.trace) {
    Sprite.trace = XallocArray<WindowRecord*>(kTraceStart);
    if (!Sprite.trace) FatalServerError("%s", SjisText("spriteTraceの確保ができませんでした"));
    Sprite.traceSize = kTraceStart;
  }
  // The cursor was let go at the end of the last generation.
  WindowRecord** trace = Sprite.trace;
  int size = Sprite.traceSize;
  // Clears everything in one assignment, so the trace and its size are saved first and put back.
  // The cursor pointer is wiped without a release, so ReleaseSpriteCursor has to come before this.
  Sprite = PointerSprite{};
  Sprite.trace = trace;
  Sprite.traceSize = size;
  Sprite.traceLength = 0;
}

void ReleaseSpriteCursor() {
  if (Sprite.cursor) ReleaseCursor(Sprite.cursor, 0);
  // Set to null so that a second call cannot drop the same reference twice.
  Sprite.cursor = nullptr;
}

void PlaceSpriteOnRoot(WindowRecord* root) {
  // Does nothing until ResetSprite has allocated the trace.
  if (!root || !Sprite.trace) return;
  ScreenRecord* s = root->drawable.screen;
  Sprite.hotScreen = Sprite.physScreen = s;
  // The pointer starts at the centre: a 1920 by 1080 screen gives 960, 540.
  Sprite.hotX = Sprite.physX = s->width / 2;
  Sprite.hotY = Sprite.physY = s->height / 2;
  Sprite.allowedBox = Box{0, 0, s->width, s->height};
  Sprite.allowedShape = nullptr;
  Sprite.window = root;
  CursorRecord* cursor = WindowCursor(root);
  // The new cursor is referenced before the old one is released, because both may be the same
  // cursor and the release could drop its last reference.
  if (cursor) ReferenceCursor(cursor);
  if (Sprite.cursor) ReleaseCursor(Sprite.cursor, 0);
  Sprite.cursor = cursor;
  Sprite.trace[0] = root;
  Sprite.traceLength = 1;
  if (cursor && s->GetCursorLimits)
    s->GetCursorLimits(s, cursor, &Sprite.allowedBox, &Sprite.deviceLimits);
  else
    Sprite.deviceLimits = Sprite.allowedBox;
  // The limits reach the screen before the position does, and the position is set without
  // generating an event, so start-up causes no motion.
  if (s->ConfineCursor) s->ConfineCursor(s, &Sprite.deviceLimits);
  if (s->SetCursorPosition) s->SetCursorPosition(s, Sprite.hotX, Sprite.hotY, false);
  if (s->DisplayCursor) s->DisplayCursor(s, cursor);
}
