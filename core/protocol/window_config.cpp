// Moving, resizing, re-bordering, restacking, circulating and reparenting
// windows.
#include <cstring>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "core/protocol/screen.h"
#include "core/protocol/window_tree_hooks.h"

using namespace winflags;

namespace {

// Joins the mask of the window's own client with those of other clients; a window without the
// optional record has no others to add.
uint32_t AllMasks(const WindowRecord* w) { return w->eventMask | (w->optional ? w->optional->otherEventMasks : 0); }

// Says whether a ConfigureNotify would reach anyone: clients watching the window itself or those
// watching its parent's children. The root has no parent, so just its own mask counts.
bool SelectsStructure(const WindowRecord* w) {
  return (AllMasks(w) & StructureNotifyMask) || (w->parent && (AllMasks(w->parent) & SubstructureNotifyMask));
}

// The drawable's position is the inside corner, so the border lies outside it on all four sides.
// An inside of 100x50 at (10, 10) with border 2 gives (8, 8) to (112, 62), far edges excluded.
Box OuterBox(const WindowRecord* w) {
  int bw = w->borderWidth;
  return Box{w->drawable.x - bw, w->drawable.y - bw, w->drawable.x + w->drawable.width + bw,
             w->drawable.y + w->drawable.height + bw};
}

// Strict comparisons, because the far edges are exclusive: boxes 0..10 and 10..20 touch but do not
// overlap.
bool BoxesOverlap(const Box& a, const Box& b) {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Returns a new region that the caller must free, or null when it can't be allocated. The box is
// in screen coordinates but the shape is relative to the window, so the region is shifted to the
// window's corner for the intersection and back afterwards.
Region* BoxRegionWithinShape(const WindowRecord* w, const Box& box) {
  Region* r = miNewRegion(&box, 1);
  if (!r) return nullptr;
  if (w->optional && w->optional->boundingShape) {
    miOffsetRegion(r, -w->drawable.x, -w->drawable.y);
    miIntersect(r, r, w->optional->boundingShape);
    miOffsetRegion(r, w->drawable.x, w->drawable.y);
  }
  return r;
}

// Meant for boxes already known to overlap: with no shape on either side the answer is therefore
// yes, without building regions.
bool ShapesOverlap(const WindowRecord* w, const Box& box, const WindowRecord* o, const Box& obox) {
  bool ws = w->optional && w->optional->boundingShape;
  bool os = o->optional && o->optional->boundingShape;
  if (!ws && !os) return true;
  Region* a = BoxRegionWithinShape(w, box);
  Region* b = BoxRegionWithinShape(o, obox);
  bool result = true;
  // If either region could not be allocated, the result stays true, so the windows are treated as
  // overlapping, as their boxes do.
  if (a && b) {
    miIntersect(a, a, b);
    result = miRegionHasArea(a) != 0;
  }
  if (a) miFreeRegion(a);
  if (b) miFreeRegion(b);
  return result;
}

// Siblings run from top to bottom, so prevSib leads upwards. The box is passed apart from w
// because ConfigureWindow asks about the place w is going to, not where it is now.
bool AnyOverlapAbove(WindowRecord* w, const Box& box) {
  for (WindowRecord* s = w->prevSib; s; s = s->prevSib) {
    if (!IsMapped(s)) continue;
    Box ob = OuterBox(s);
    if (BoxesOverlap(ob, box) && ShapesOverlap(w, box, s, ob)) return true;
  }
  return false;
}

bool AnyOverlapBelow(WindowRecord* w, const Box& box) {
  for (WindowRecord* s = w->nextSib; s; s = s->nextSib) {
    if (!IsMapped(s)) continue;
    Box ob = OuterBox(s);
    if (BoxesOverlap(ob, box) && ShapesOverlap(w, box, s, ob)) return true;
  }
  return false;
}

// Walks down from the top-most child; whichever of the two is met first is the higher one. Both
// must be children of the same parent.
bool IsAboveSibling(WindowRecord* w, WindowRecord* sib) {
  for (WindowRecord* c = w->parent->firstChild; c; c = c->nextSib) {
    if (c == w) return true;
    if (c == sib) return false;
  }
  return false;
}

// Tests against the sibling's border region rather than its outer box; a partial overlap counts as
// well as a full one.
bool SiblingMeets(WindowRecord* sib, const Box& box) {
  ScreenRecord* s = sib->drawable.screen;
  int r = s->TestBoxInRegion ? s->TestBoxInRegion(&sib->borderSize, &box) : miTestBoxInRegion(&sib->borderSize, &box);
  return r != rgnOUT;
}

bool IsTopLevel(const WindowRecord* w) { return w->parent && !w->parent->parent; }

// Circulate folding state. A fold belongs to the client whose burst it is:
// another client's CirculateWindow on the same window is never skipped.
bool gCirculateHadNothing = false;
bool gFoldActive = false;
// Only compared, not followed, but a stale value could match a new record at the same address,
// hence ForgetCirculateFold.
WindowRecord* gFoldWindow = nullptr;
ClientRecord* gFoldClient = nullptr;

}  // namespace

// Picks the sibling that w should stand directly above, without moving anything. Null means the
// bottom, and w's present nextSib means no change. RestackSibling takes the result as its target,
// so it must not be w itself.
WindowRecord* ChooseStackPosition(WindowRecord* w, WindowRecord* sib, int x, int y, int width, int height, int mode) {
  WindowRecord* first = w->parent->firstChild;
  // An only child has nowhere to go; null equals its present nextSib, so callers see no change.
  if (first == w && !w->nextSib) return nullptr;
  Box box{x, y, x + width, y + height};
  // The three conditional modes act only when w, and the sibling if one is named, are mapped,
  // unless BugCompatibilityMode lifts that condition.
  bool cond = (IsMapped(w) && (!sib || IsMapped(sib))) || BugCompatibilityMode;
  switch (mode) {
    case 0:  // Above
      if (sib) return sib;
      // When w is already on top, first would be w itself, so its own next sibling is given to
      // leave it in place.
      return first == w ? w->nextSib : first;
    case 1:  // Below
      if (!sib) return nullptr;
      // If w already lies just below sib, sib->nextSib is w; naming the one after w keeps it
      // there.
      return sib->nextSib == w ? w->nextSib : sib->nextSib;
    case 2:  // TopIf
      if (cond) {
        if (!sib && AnyOverlapAbove(w, box)) return first;
        // Here sib is above w, so first can't be w. The same holds for the search above, which
        // needs something higher than w to succeed.
        if (sib && !IsAboveSibling(w, sib) && SiblingMeets(sib, box)) return first;
      }
      return w->nextSib;
    case 3:  // BottomIf
      if (cond) {
        if (sib && IsAboveSibling(w, sib) && SiblingMeets(sib, box)) return nullptr;
        if (!sib && AnyOverlapBelow(w, box)) return nullptr;
      }
      return w->nextSib;
    case 4:  // Opposite
      if (cond) {
        if (!sib) {
          // Being covered is tested first: a window that is both covered and covering goes to the
          // top, not to the bottom.
          if (AnyOverlapAbove(w, box)) return first;
          if (AnyOverlapBelow(w, box)) return nullptr;
        } else if (SiblingMeets(sib, box)) {
          return IsAboveSibling(w, sib) ? nullptr : first;
        }
      }
      return w->nextSib;
    default:
      LogPrintf("Internal error in ConfigureWindow, smode == %d\n", mode);
      return w->nextSib;
  }
}

// Moves w directly above sib, or to the bottom for null, and returns the highest child whose place
// changed, which is where revalidation starts. With children A B C D, putting B above D gives A C
// B D and returns C; putting C above B gives A C B D and returns C as w.
WindowRecord* RestackSibling(WindowRecord* w, WindowRecord* sib) {
  WindowRecord* parent = w->parent;
  WindowRecord* next = w->nextSib;
  // Already in place. Past this point next can't be null when sib is, so the bottom case below has
  // a real sibling to return.
  if (sib == next) return w;
  bool wasTop = parent->firstChild == w;
  bool wasBottom = parent->lastChild == w;
  // Unlink.
  if (w->prevSib)
    w->prevSib->nextSib = w->nextSib;
  else
    parent->firstChild = w->nextSib;
  if (w->nextSib)
    w->nextSib->prevSib = w->prevSib;
  else
    parent->lastChild = w->prevSib;
  w->nextSib = w->prevSib = nullptr;
  if (!sib) {
    w->prevSib = parent->lastChild;
    if (parent->lastChild)
      parent->lastChild->nextSib = w;
    else
      parent->firstChild = w;
    parent->lastChild = w;
    return next;
  }
  w->nextSib = sib;
  // Read after the unlinking, so that sib->prevSib can no longer be w.
  w->prevSib = sib->prevSib;
  if (sib->prevSib)
    sib->prevSib->nextSib = w;
  else
    parent->firstChild = w;
  sib->prevSib = w;
  if (parent->firstChild == w) return w;
  // The old top went down, and the sibling that was below it is now the top-most child.
  if (wasTop) return next;
  if (wasBottom) return w;
  // From the middle w may have gone either way: next is met first if w went down, w if it went up.
  for (WindowRecord* c = parent->firstChild; c; c = c->nextSib)
    if (c == next || c == w) return c;
  return w;
}

// Restacks w and, if it is viewable, runs the steps in order: mark the covered windows, revalidate
// their clips, send exposures, then the save-under and after-validation hooks. The root has no
// siblings and is left alone.
void ApplyStackChange(WindowRecord* w, WindowRecord* sib, int kind) {
  if (!w->parent) return;
  ScreenRecord* s = w->drawable.screen;
  WindowRecord* firstChanged = RestackSibling(w, sib);
  if (IsViewable(w)) {
    WindowRecord* layer = nullptr;
    // With nothing else marked, revalidation and exposures look only at the
    // siblings from the first changed one down to the lowest one marked
    // (raising the lowest of hundreds of children walked them all).
    WindowRecord* last = nullptr;
    MarkedSiblings listed;
    bool marked;
    const WindowTreeHooks& tree = gWindowTreeHooks;
    // This path fills last and listed but leaves layer null; the screen's own procedure may set
    // layer instead.
    if (tree.MapMarksAlone && tree.MapMarksAlone(s))
      marked = tree.MarkCoveredFrom(w, firstChanged, &last, &listed) != 0;
    else
      marked = s->MarkCoveredWindows ? s->MarkCoveredWindows(w, firstChanged, &layer) != 0 : false;
    if (!layer) layer = w;
    // When marking chose another layer, the changes have to start from that window rather than
    // from the restacked sibling.
    if (layer != w) firstChanged = layer;
    bool saveUnder = false;
    if (s->saveUnderSupport == 0x40 && s->ComputeSaveUnder) saveUnder = s->ComputeSaveUnder(layer, firstChanged);
    // The list names the marked siblings themselves. If it overflowed it is incomplete, and the
    // next branch walks the whole range from firstChanged to last instead.
    if (marked && last && !listed.overflow) {
      tree.RevalidateMarkedChildren(w->parent, listed, kind);
      tree.ExposeMarkedChildren(w->parent, listed.items, listed.count);
    } else if (marked && last) {
      tree.RevalidateWindowsThrough(w->parent, firstChanged, last, kind);
      tree.ExposeChildren(w->parent, firstChanged, last);
    } else if (marked) {
      if (s->RevalidateWindows) s->RevalidateWindows(layer->parent, firstChanged, kind);
      if (InMultiWindowMode() && IsTopLevel(w) && gWmHooks.syncZOrder) gWmHooks.syncZOrder(w);
      if (s->ExposeTree) s->ExposeTree(layer->parent);
    } else if (InMultiWindowMode() && IsTopLevel(w) && gWmHooks.syncZOrder) {
      // Nothing needed new clips, but the stacking order did change, so the host window system is
      // still told.
      gWmHooks.syncZOrder(w);
    }
    if (saveUnder && s->ApplySaveUnderChanges) s->ApplySaveUnderChanges(layer, firstChanged);
    if (marked && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, firstChanged, kind);
  }
  // Only w moved in the stacking order (a new border width was rechecked by
  // the border change itself).
  if (IsRealized(w)) {
    if (gMarkShortcuts)
      RecheckPointerWindowAfterMapping(w);
    else
      RecheckPointerWindow();
  }
}

// Depends on the parent's final position, so parents must be placed before their children.
void PlaceInParent(WindowRecord* d, ShiftWatch* watch) {
  int16_t x = ClampCoordinate(int64_t{d->parent->drawable.x} + d->origin.x);
  int16_t y = ClampCoordinate(int64_t{d->parent->drawable.y} + d->origin.y);
  // With a shift of 100, a window at 32700 is cut to 32767 and moves by 67 only. The callback runs
  // while d still has its old position, and clearing regionsFollow in the shared watch makes d and
  // the windows after it compute their regions.
  if (watch && (x - d->drawable.x != watch->dx || y - d->drawable.y != watch->dy)) {
    watch->uneven(d, watch->data);
    watch->regionsFollow = false;
  }
  d->drawable.x = x;
  d->drawable.y = y;
  // Empty regions are computed, for the extents they are given.
  if (watch && watch->regionsFollow && !RegionNil(&d->winSize))
    miOffsetRegion(&d->winSize, watch->dx, watch->dy);
  else
    ComputeWindowRegion(d);
  if (watch && watch->regionsFollow && !RegionNil(&d->borderSize))
    miOffsetRegion(&d->borderSize, watch->dx, watch->dy);
  else
    ComputeBorderRegion(d);
  if (d->drawable.screen->PositionWindow) d->drawable.screen->PositionWindow(d, d->drawable.x, d->drawable.y);
}

// Expects w to have its new position and size already; dx, dy, dw and dh say how they changed.
// Children first get a new origin from their gravity, then they and their subtrees are placed
// again.
void RepositionChildren(WindowRecord* w, int dx, int dy, int dw, int dh, ShiftWatch* watch) {
  for (WindowRecord* c = w->firstChild; c; c = c->nextSib) {
    int g = WindowGravityOf(c);
    // Without a size change every gravity leaves the origin alone, so a plain move carries even
    // Static children along.
    if ((dw || dh) && g > 1) {
      int ox = c->origin.x, oy = c->origin.y;
      int nx = ox, ny = oy;
      // Static keeps the child where it was on the screen.
      ApplyGravity(ox, oy, ox - dx, oy - dy, dw, dh, g, &nx, &ny);
      // Cut before the comparison, so a child already at the edge of the range that can't go
      // further gets no GravityNotify.
      nx = ClampCoordinate(nx);
      ny = ClampCoordinate(ny);
      if (nx != ox || ny != oy) {
        ProtocolEvent e{};
        e.set8(0, GravityNotify);
        e.set32(8, c->drawable.id);
        // The origin is the inside corner, while the event reports the outer one, hence the border
        // width is taken off.
        e.set16(12, static_cast<uint16_t>(nx - c->borderWidth));
        e.set16(14, static_cast<uint16_t>(ny - c->borderWidth));
        DeliverStructureEvent(c, &e, 1, nullptr);
        c->origin.x = static_cast<int16_t>(nx);
        c->origin.y = static_cast<int16_t>(ny);
      }
    }
    // The child and its subtree follow the window.
    WindowRecord* top = c;
    // A depth-first walk by links instead of recursion, so deep trees use no stack. Each parent is
    // placed before its children, as PlaceInParent needs.
    WindowRecord* d = c;
    for (;;) {
      PlaceInParent(d, watch);
      if (d->firstChild) {
        d = d->firstChild;
        continue;
      }
      while (d != top && !d->nextSib) d = d->parent;
      // The climb has come back to the child itself, whose own siblings belong to the outer loop.
      if (d == top) break;
      d = d->nextSib;
    }
  }
}

// Carries out one request in stages: read and check the values, offer the change to a redirecting
// client, drop what changes nothing, send ConfigureNotify, then apply. Errors are returned before
// anything is altered. The values must hold one word per set mask bit, in bit order.
int ConfigureWindow(WindowRecord* w, uint32_t mask, const uint32_t* values, ClientRecord* client) {
  if ((w->drawable.cls == InputOnly && (mask & CWBorderWidth)) || ((mask & CWSibling) && !(mask & CWStackMode)))
    return BadMatch;
  WindowRecord* parent = w->parent;
  int x, y;
  if (parent) {
    // Here x and y mean the outer corner relative to the parent's inside corner, as the request
    // gives them, so the border is subtracted.
    x = w->drawable.x - parent->drawable.x - w->borderWidth;
    y = w->drawable.y - parent->drawable.y - w->borderWidth;
  } else {
    x = w->drawable.x;
    y = w->drawable.y;
  }
  int width = w->drawable.width, height = w->drawable.height, bw = w->borderWidth;
  const uint32_t* v = values;
  enum { Move, Resize, Restack } action;
  uint32_t geo = mask & (CWX | CWY | CWWidth | CWHeight);
  if (geo && !(mask & (CWWidth | CWHeight)))
    action = Move;
  else if (geo)
    action = Resize;
  else
    action = Restack;
  // Each value is consumed in bit order, so these reads can't be reordered. Positions are signed
  // and sizes unsigned: 0xFFFF is -1 as x but 65535 as a width.
  if (mask & CWX) x = static_cast<int16_t>(*v++);
  if (mask & CWY) y = static_cast<int16_t>(*v++);
  if (mask & CWWidth) {
    width = static_cast<uint16_t>(*v++);
    if (width == 0) {
      client->errorValue = 0;
      return BadValue;
    }
  }
  if (mask & CWHeight) {
    height = static_cast<uint16_t>(*v++);
    if (height == 0) {
      client->errorValue = 0;
      return BadValue;
    }
  }
  WindowRecord* sib = nullptr;
  int smode = -1;
  if (mask & CWBorderWidth) bw = static_cast<uint16_t>(*v++);
  if (mask & CWSibling) {
    uint32_t sid = *v++;
    sib = static_cast<WindowRecord*>(CheckedLookupResourceOfType(client, sid, RT_WINDOW, SecurityReadAccess));
    if (!sib) {
      client->errorValue = sid;
      return BadWindow;
    }
    // A window can be stacked only against another child of the same parent.
    if (sib->parent != parent || sib == w) return BadMatch;
  }
  if (mask & CWStackMode) {
    uint32_t m = *v++;
    if (m > 4) {
      client->errorValue = m;
      return BadValue;
    }
    smode = static_cast<int>(m);
  }
  if (mask & ~0x7Fu) {
    client->errorValue = mask;
    return BadValue;
  }
  // The root's request is checked for errors but changes nothing.
  if (!parent) return Success;
  WindowRecord* target;
  if (smode >= 0)
    target = ChooseStackPosition(w, sib, parent->drawable.x + x, parent->drawable.y + y, width + 2 * bw,
                                 height + 2 * bw, smode);
  else
    target = w->nextSib;

  // Override-redirect windows skip this offer. If the redirecting client takes the event, the
  // request ends successfully with the window untouched, and that client decides what to do.
  if (!(w->flags & kOverrideRedirect) && (AllMasks(parent) & SubstructureRedirectMask)) {
    ProtocolEvent e{};
    e.set8(0, ConfigureRequest);
    e.set8(1, static_cast<uint8_t>(smode >= 0 ? smode : 0));
    e.set32(4, parent->drawable.id);
    e.set32(8, w->drawable.id);
    // Fields the request did not set carry current values or 0; the mask sent below tells which
    // ones were asked for.
    e.set32(12, (mask & CWSibling) && sib ? sib->drawable.id : 0);
    e.set16(16, static_cast<uint16_t>(x));
    e.set16(18, static_cast<uint16_t>(y));
    e.set16(20, static_cast<uint16_t>(width));
    e.set16(22, static_cast<uint16_t>(height));
    e.set16(24, static_cast<uint16_t>(bw));
    e.set16(26, static_cast<uint16_t>(mask));
    if (OfferToRedirectClient(parent, &e, 1, SubstructureRedirectMask, client) == 1) return Success;
  } else if ((w->flags & kOverrideRedirect) && InMultiWindowMode() && client != ServerClient && IsTopLevel(w) &&
             gWmHooks.configureWindow) {
    // The host side is handed the raw request and nothing is applied here. Calls made as
    // ServerClient don't enter this branch and go on to change the window.
    gWmHooks.configureWindow(w->drawable.id, mask, values, 1);
    return Success;
  }

  if (action == Resize) {
    bool sizeChange = width != w->drawable.width || height != w->drawable.height;
    if (sizeChange && (AllMasks(w) & ResizeRedirectMask)) {
      ProtocolEvent e{};
      e.set8(0, ResizeRequest);
      e.set32(4, w->drawable.id);
      e.set16(8, static_cast<uint16_t>(width));
      e.set16(10, static_cast<uint16_t>(height));
      if (OfferToRedirectClient(w, &e, 1, ResizeRedirectMask, client) == 1) {
        // Only the size is given up to the redirecting client; position, border and stacking from
        // the same request still go ahead.
        width = w->drawable.width;
        height = w->drawable.height;
        sizeChange = false;
      }
    }
    // A resize to the present size is lowered to a move or a restack, or ends here if nothing else
    // was asked for.
    if (!sizeChange) {
      if (mask & (CWX | CWY))
        action = Move;
      else if (mask & (CWStackMode | CWBorderWidth))
        action = Restack;
      else
        return Success;
    }
  }
  if (action != Resize) {
    int curX = w->drawable.x - parent->drawable.x - w->borderWidth;
    int curY = w->drawable.y - parent->drawable.y - w->borderWidth;
    bool same = x == curX && y == curY && bw == w->borderWidth;
    // Nothing would change, so no event is sent; the host's stacking is still brought into line if
    // a stack mode was given.
    if (same && (smode < 0 || target == w->nextSib)) {
      if (smode >= 0 && InMultiWindowMode() && IsTopLevel(w) && gWmHooks.syncZOrder) gWmHooks.syncZOrder(w);
      return Success;
    }
  }
  if (SelectsStructure(w)) {
    ProtocolEvent e{};
    e.set8(0, ConfigureNotify);
    e.set32(8, w->drawable.id);
    // The sibling directly below w after the change, or 0 when w goes to the bottom. The event
    // goes out before the window is altered.
    e.set32(12, target ? target->drawable.id : 0);
    e.set16(16, static_cast<uint16_t>(x));
    e.set16(18, static_cast<uint16_t>(y));
    e.set16(20, static_cast<uint16_t>(width));
    e.set16(22, static_cast<uint16_t>(height));
    e.set16(24, static_cast<uint16_t>(bw));
    e.set8(26, (w->flags & kOverrideRedirect) ? 1 : 0);
    DeliverStructureEvent(w, &e, 1, nullptr);
  }
  ScreenRecord* s = w->drawable.screen;
  bool reborder = false;
  if (mask & CWBorderWidth) {
    // A new border width with the outer corner fixed shifts the inside corner, so even a request
    // without geometry has to be carried out as a move.
    if (action == Restack) {
      action = Move;
      w->borderWidth = static_cast<uint16_t>(bw);
    } else if (action == Move &&
               x + bw == w->drawable.x - parent->drawable.x &&
               y + bw == w->drawable.y - parent->drawable.y) {
      // The inside corner stays put, so only the border changes. Going from border 2 at x 10 to
      // border 5 at x 7 keeps it at 12, provided y agrees too.
      reborder = true;
      if (s->ResizeBorder) s->ResizeBorder(w, static_cast<unsigned>(bw));
    } else {
      w->borderWidth = static_cast<uint16_t>(bw);
    }
  }
  if (reborder) {
    // ResizeBorder is given no sibling, so the stacking part is applied separately.
    if (smode >= 0) ApplyStackChange(w, target, ValidateOther);
  } else if (action == Move) {
    // The width was stored above, before this call. ValidateMove is kept for moves whose border
    // was not part of the request.
    if (s->RepositionWindow) s->RepositionWindow(w, x, y, target, (mask & CWBorderWidth) ? ValidateOther : ValidateMove);
  } else if (action == Resize) {
    if (s->ResizeWindow) s->ResizeWindow(w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), target);
  } else {
    ApplyStackChange(w, target, ValidateOther);
  }
  if ((action == Move || action == Resize) && smode >= 0 && gWmHooks.syncZOrder) gWmHooks.syncZOrder(w);
  if (action != Restack) RecheckPointerConfinement(w);
  return Success;
}

// Direction 1 lowers the highest mapped child that covers another; 0 raises the lowest one that is
// covered. The request may be redirected, otherwise the notify goes out and the child is
// restacked.
int CirculateWindowCore(WindowRecord* parent, int direction, ClientRecord* client) {
  WindowRecord* child = nullptr;
  if (direction == 1) {
    for (WindowRecord* c = parent->firstChild; c; c = c->nextSib)
      if (IsMapped(c) && AnyOverlapBelow(c, OuterBox(c))) {
        child = c;
        break;
      }
  } else {
    for (WindowRecord* c = parent->lastChild; c; c = c->prevSib)
      if (IsMapped(c) && AnyOverlapAbove(c, OuterBox(c))) {
        child = c;
        break;
      }
  }
  // Tells CirculateFoldSkips that a raise found no covered child, which is what starts a fold.
  gCirculateHadNothing = !child && direction == 0;
  if (!child) return Success;
  ProtocolEvent e{};
  e.set8(0, CirculateRequest);
  e.set32(4, parent->drawable.id);
  e.set32(8, child->drawable.id);
  e.set8(16, static_cast<uint8_t>(direction == 0 ? 0 : 1));
  if ((AllMasks(parent) & SubstructureRedirectMask) &&
      OfferToRedirectClient(parent, &e, 1, SubstructureRedirectMask, client) == 1)
    return Success;
  // The request and the notify share their layout, so only the type byte is changed.
  e.set8(0, CirculateNotify);
  DeliverStructureEvent(child, &e, 1, nullptr);
  // A child to be raised has a sibling above it, so firstChild is another window, as
  // RestackSibling requires.
  ApplyStackChange(child, direction == 0 ? parent->firstChild : nullptr, ValidateRestack);
  return Success;
}

void ForgetCirculateFold(WindowRecord* w) {
  if (gFoldWindow != w) return;
  gFoldActive = false;
  gFoldWindow = nullptr;
  gFoldClient = nullptr;
}

// Returns true when the caller has nothing left to do, because the request was skipped or was
// carried out here. False means the caller must circulate the window itself.
bool CirculateFoldSkips(ClientRecord* client, WindowRecord* w, int nextOpcode, int direction) {
  // The folding of buffered bursts of CirculateWindow on one window.
  bool folding = gFoldActive && gFoldWindow == w && gFoldClient == client;
  if (nextOpcode == 13) {
    // An earlier raise in this burst found nothing to do, so the rest of the burst is dropped.
    if (folding) return true;
    CirculateWindowCore(w, direction, client);
    gFoldActive = gCirculateHadNothing;
    gFoldWindow = gFoldActive ? w : nullptr;
    gFoldClient = gFoldActive ? client : nullptr;
    return true;
  }
  gFoldActive = false;
  gFoldWindow = nullptr;
  gFoldClient = nullptr;
  // The next request is of another kind, so the fold ends, but this last request of the burst is
  // still skipped if one was running.
  return folding;
}

namespace {
// Stops the walk when the new parent turns up inside the subtree, where the move would make a
// cycle.
int ContinueUnlessNewParent(WindowRecord* w, void* data) {
  return w == static_cast<WindowRecord*>(data) ? 0 : 1;
}
}  // namespace

// Checks and allocation come first, so a failure leaves the tree as it was. A mapped window is
// unmapped at its old place, relinked on top of the new parent's children, placed again with its
// subtree, and mapped there.
int ReparentWindowCore(WindowRecord* w, WindowRecord* newParent, int x, int y, ClientRecord* client) {
  if (WalkWindowTree(w, ContinueUnlessNewParent, newParent) == 0) return BadMatch;
  // Attributes can come from an ancestor's record, and the ancestors are about to change, so w
  // gets a record of its own for the move.
  if (!AttachWindowOptional(w)) return BadAlloc;
  bool wasMapped = IsMapped(w);
  if (wasMapped) UnmapWindowCore(w, false);
  WindowRecord* oldParent = w->parent;
  ProtocolEvent e{};
  e.set8(0, ReparentNotify);
  e.set32(8, w->drawable.id);
  e.set32(12, newParent->drawable.id);
  e.set16(16, static_cast<uint16_t>(x));
  e.set16(18, static_cast<uint16_t>(y));
  e.set8(20, (w->flags & kOverrideRedirect) ? 1 : 0);
  // Sent while w is still linked to the old parent; the new one is passed along.
  DeliverStructureEvent(w, &e, 1, newParent);
  // Unlink and make it the new parent's top child.
  if (oldParent->firstChild == w) oldParent->firstChild = w->nextSib;
  if (oldParent->lastChild == w) oldParent->lastChild = w->prevSib;
  if (w->nextSib) w->nextSib->prevSib = w->prevSib;
  if (w->prevSib) w->prevSib->nextSib = w->nextSib;
  w->parent = newParent;
  if (w->drawable.cls == InputOnly) newParent->flags |= kHadInputOnlyChild;
  w->prevSib = nullptr;
  // Read after the unlinking, so reparenting to the same parent simply moves w to the top.
  w->nextSib = newParent->firstChild;
  if (newParent->firstChild)
    newParent->firstChild->prevSib = w;
  else
    newParent->lastChild = w;
  newParent->firstChild = w;
  // The request gives the outer corner; the origin is the inside one, so the border is added, and
  // the screen position follows from it.
  w->origin.x = ClampCoordinate(int64_t{x} + w->borderWidth);
  w->origin.y = ClampCoordinate(int64_t{y} + w->borderWidth);
  w->drawable.x = ClampCoordinate(int64_t{newParent->drawable.x} + w->origin.x);
  w->drawable.y = ClampCoordinate(int64_t{newParent->drawable.y} + w->origin.y);
  ComputeWindowRegion(w);
  ComputeBorderRegion(w);
  ScreenRecord* s = w->drawable.screen;
  if (s->WindowReparented) s->WindowReparented(w, oldParent);
  if (s->PositionWindow) s->PositionWindow(w, w->drawable.x, w->drawable.y);
  // No gravity applies with zero changes: the children keep their origins and are placed from the
  // new position of w.
  RepositionChildren(w, 0, 0, 0, 0);
  // Needs the new links in place, since whether the record is still wanted depends on the new
  // ancestors.
  DropDefaultWindowOptional(w);
  if (InMultiWindowMode() && gWmHooks.setSubtreeHostWindow) gWmHooks.setSubtreeHostWindow(w, newParent);
  if (wasMapped) MapWindowCore(w, client);
  UpdateReachableEvents(w);
  return Success;
}
