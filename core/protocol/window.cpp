// Window records: creation and destruction, optional records, the region
// routines, tree walks and the mapped-subtree marks.
#include "core/protocol/clients.h"
#include "core/protocol/window.h"

#include <algorithm>
#include <cstring>

#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/resource.h"
#include "core/protocol/visual.h"
#include "core/protocol/property.h"
#include "core/protocol/window_services.h"
#include "core/protocol/wire.h"
#include "core/protocol/screen.h"

using namespace winflags;

// Keeps the tree of window records: creates windows on top of their siblings, derives their
// regions, marks subtrees mapped or unmapped, and takes windows apart. Less common attributes sit
// in an optional record; a window without one gets its visual and colormap from the nearest
// ancestor that has one. A window's regions are cut from its parent's, so parents must be computed
// before children. Failed creation of a linked window and ordinary destruction share
// DestroyWindowResource. SaveUnderCountDelta is a running change in the number of save-under
// windows, updated by the mapping marks and by destruction.
int SaveUnderCountDelta = 0;

namespace {
// A window the screen's CreateWindow refused, while it is taken apart.
WindowRecord* gUncreatedWindow = nullptr;
}  // namespace

// Looks the root up by screen index instead of climbing the parents. The result can be null after
// the root is destroyed, since DestroyWindowResource clears its place in the table.
WindowRecord* RootOf(const WindowRecord* w) {
  return w && w->drawable.screen ? WindowTable[w->drawable.screen->index] : nullptr;
}

namespace {

ScreenRecord* ScreenOf(const WindowRecord* w) { return w->drawable.screen; }

void ReleasePixmap(PixmapRecord* p) {
  if (p && p->drawable.screen && p->drawable.screen->DestroyPixmap) p->drawable.screen->DestroyPixmap(p);
}

// A box turned inside out is flattened to zero size: x1 10 and x2 4 become 10 and 10, so the
// region code is given an empty box.
void SetRegionToBoxInts(Region* r, int x1, int y1, int x2, int y2) {
  Box b{x1, y1, x2, y2};
  if (b.x2 < b.x1) b.x2 = b.x1;
  if (b.y2 < b.y1) b.y2 = b.y1;
  miSetRegionToBox(r, &b);
}

}  // namespace

// Starts at the parent, so callers that already have a record can see what the window would
// inherit. If nothing is found it returns w itself, not null, and callers must test the result's
// optional before reading it.
WindowRecord* FindAncestorWithOptional(WindowRecord* w) {
  // The root always has an optional record, so the climb ends.
  for (WindowRecord* p = w->parent; p; p = p->parent)
    if (p->optional) return p;
  return w;
}

// Returns 0 when neither the window nor an ancestor has an optional record.
uint32_t WindowVisual(WindowRecord* w) {
  WindowRecord* o = w->optional ? w : FindAncestorWithOptional(w);
  return o->optional ? o->optional->visual : 0;
}

uint32_t WindowColormap(WindowRecord* w) {
  WindowRecord* o = w->optional ? w : FindAncestorWithOptional(w);
  return o->optional ? o->optional->colormap : 0;
}

// The flag is tested first, so a window marked as having no cursor answers null and does not
// inherit one.
CursorRecord* WindowCursor(WindowRecord* w) {
  if (w->flags & kNoCursor) return nullptr;
  WindowRecord* o = w->optional ? w : FindAncestorWithOptional(w);
  return o->optional ? o->optional->cursor : nullptr;
}

// Fills the new record with the values already in force, so the window behaves as before until a
// caller changes a field. Returns 1 if a record exists already, and 0 with the window unchanged
// when memory runs out.
int AttachWindowOptional(WindowRecord* w) {
  if (w->optional) return 1;
  auto* o = static_cast<WindowOptional*>(XallocZeroed(1, sizeof(WindowOptional)));
  if (!o) return 0;
  WindowRecord* a = FindAncestorWithOptional(w);
  o->dontPropagateMask = DoNotPropagateTableMask((w->flags & kDontPropagateMask) >> kDontPropagateShift);
  // DropDefaultWindowOptional tests for this same default; the two must stay in step.
  o->backingBitPlanes = ~0u;
  if (a->optional) {
    o->visual = a->optional->visual;
    o->colormap = a->optional->colormap;
  }
  if (!(w->flags & kNoCursor)) {
    o->cursor = a->optional ? a->optional->cursor : nullptr;
    // The record holds its own reference, which FreeWindowOptional releases.
    if (o->cursor) ReferenceCursor(o->cursor);
  }
  w->optional = o;
  return 1;
}

void FreeWindowOptional(WindowRecord* w) {
  if (!w->optional) return;
  if (w->optional->cursor) {
    ReleaseCursor(w->optional->cursor, 0);
    // The flag must carry the cursor state once the record is gone. A window that had a cursor
    // goes back to inheriting; one that had none goes on answering null.
    w->flags &= ~kNoCursor;
  } else {
    w->flags |= kNoCursor;
  }
  XallocFree(w->optional);
  w->optional = nullptr;
}

// Frees the record if the window would answer the same without it. A root keeps its record, which
// ends the climb in FindAncestorWithOptional. A field added to WindowOptional needs a test here,
// or its value could be lost.
void DropDefaultWindowOptional(WindowRecord* w) {
  WindowOptional* o = w->optional;
  if (!o || !w->parent) return;
  if (o->dontPropagateMask != DoNotPropagateTableMask((w->flags & kDontPropagateMask) >> kDontPropagateShift))
    return;
  if (o->otherEventMasks || o->otherClients || o->passiveGrabs || o->userProps) return;
  if (o->backingBitPlanes != ~0u || o->backingPixel != 0 || o->boundingShape || o->clipShape) return;
  WindowRecord* a = FindAncestorWithOptional(w);
  if (!a->optional || o->visual != a->optional->visual || o->colormap != a->optional->colormap) return;
  // A cursor must be the very one the window would inherit, through a parent not marked as having
  // none. A null cursor passes, because FreeWindowOptional turns it into kNoCursor.
  if (o->cursor && !(o->cursor == a->optional->cursor && !(w->parent->flags & kNoCursor))) return;
  FreeWindowOptional(w);
}

// Overwrites pointers without freeing them and assigns the flags as a whole. It is therefore for
// new records only, and must run before a flag or an optional record is set.
void InitWindowRecord(WindowRecord* w) {
  miInitRegion(&w->clipList, nullptr, 0);
  miInitRegion(&w->borderClip, nullptr, 0);
  miInitRegion(&w->winSize, nullptr, 0);
  miInitRegion(&w->borderSize, nullptr, 0);
  w->valdata = nullptr;
  w->optional = nullptr;
  w->eventMask = 0;
  w->deliverableEvents = 0;
  w->backStorage = nullptr;
  w->firstChild = w->lastChild = w->nextSib = w->prevSib = nullptr;
  w->flags = kNoCursor | (1u << kWinGravityShift) | (uint32_t{VisibilityNotViewable} << kVisibilityShift);
}

// Leaves in region the part of the box that the parent's winSize covers. With a parent from 0 to
// 100, a box at x 90 of width 20 becomes 90 to 100. Parents of several boxes and empty results go
// through the region routines.
void ClipBoxToParentRegion(WindowRecord* parent, Region* region, int x, int y, int width, int height) {
  const Box& e = parent->winSize.extents;
  // The sums are made in 64 bits, so a position near the int limit plus a width cannot wrap.
  int64_t x1 = x, y1 = y, x2 = int64_t{x} + width, y2 = int64_t{y} + height;
  if (x1 < e.x1) x1 = e.x1;
  if (y1 < e.y1) y1 = e.y1;
  if (x2 > e.x2) x2 = e.x2;
  if (y2 > e.y2) y2 = e.y2;
  // A box outside the parent comes out inverted here: at x 150 in a parent ending at 100, x2 is
  // 100 and is raised to 150, which makes it empty.
  if (x2 < x1) x2 = x1;
  if (y2 < y1) y2 = y1;
  if (!parent->winSize.data && x1 < x2 && y1 < y2) {
    // The parent is one box, which the box now lies in: the box is the region.
    miReleaseRegionData(region);
    region->extents = Box{static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2),
                          static_cast<int32_t>(y2)};
    region->data = nullptr;
    return;
  }
  SetRegionToBoxInts(region, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2));
  miIntersect(region, region, &parent->winSize);
}

// Computes winSize, the inside of the window as far as the parent's winSize and the window's own
// shapes let it through. A root is left alone.
void ComputeWindowRegion(WindowRecord* w) {
  WindowRecord* parent = w->parent;
  if (!parent) return;
  // Most windows are a box in a parent that is one box, and have no storage
  // of their own: their region is the box cut to the parent's when that
  // leaves something (a move recomputes it for every window of a subtree).
  const bool shaped = w->optional && (w->optional->boundingShape || w->optional->clipShape);
  // The short way writes only the extents, so it needs a winSize without storage; old storage
  // would no longer match them. In a parent from 0 to 100, a window at x -10 of width 50 gets 0 to
  // 40.
  if (!shaped && !parent->winSize.data && !w->winSize.data) {
    const Box& e = parent->winSize.extents;
    Box b{std::max<int32_t>(w->drawable.x, e.x1), std::max<int32_t>(w->drawable.y, e.y1),
          std::min<int32_t>(w->drawable.x + w->drawable.width, e.x2),
          std::min<int32_t>(w->drawable.y + w->drawable.height, e.y2)};
    // An empty result takes the long way, where the region routines write the empty form
    // themselves.
    if (b.x1 < b.x2 && b.y1 < b.y2) {
      w->winSize.extents = b;
      return;
    }
  }
  ClipBoxToParentRegion(w->parent, &w->winSize, w->drawable.x, w->drawable.y, w->drawable.width, w->drawable.height);
  if (w->optional && (w->optional->boundingShape || w->optional->clipShape)) {
    // The shapes are relative to the window's origin, so the region is moved there for the cut and
    // then back.
    miOffsetRegion(&w->winSize, -w->drawable.x, -w->drawable.y);
    if (w->optional->boundingShape) miIntersect(&w->winSize, &w->winSize, w->optional->boundingShape);
    if (w->optional->clipShape) miIntersect(&w->winSize, &w->winSize, w->optional->clipShape);
    miOffsetRegion(&w->winSize, w->drawable.x, w->drawable.y);
  }
}

// Computes borderSize, the window with its border. It reads winSize, so ComputeWindowRegion must
// have run first.
void ComputeBorderRegion(WindowRecord* w) {
  if (!w->parent) return;
  // A clip shape cuts winSize but not borderSize, so with one set the two can differ even at
  // border width 0.
  bool clipShape = w->optional && w->optional->clipShape;
  if (w->borderWidth == 0 && !clipShape) {
    if (!w->winSize.data && !w->borderSize.data)
      w->borderSize.extents = w->winSize.extents;  // one box, as the copy would make it
    else
      miCopyRegionContents(&w->borderSize, &w->winSize);
    return;
  }
  int bw = w->borderWidth;
  // The border lies on all sides: width 100 with border 3 gives 106, starting 3 further left and
  // up.
  ClipBoxToParentRegion(w->parent, &w->borderSize, w->drawable.x - bw, w->drawable.y - bw,
                        w->drawable.width + 2 * bw, w->drawable.height + 2 * bw);
  if (w->optional && w->optional->boundingShape) {
    miOffsetRegion(&w->borderSize, -w->drawable.x, -w->drawable.y);
    miIntersect(&w->borderSize, &w->borderSize, w->optional->boundingShape);
    miOffsetRegion(&w->borderSize, w->drawable.x, w->drawable.y);
    // The union keeps the rule that borderSize contains winSize.
    miRegionUnion(&w->borderSize, &w->borderSize, &w->winSize);
  }
}

// The caller owns the returned region and must free it; null means it could not be allocated.
Region* WindowVisibleRegion(WindowRecord* w) {
  Region* r = miNewRegion(nullptr, 1);
  if (r) miIntersect(r, &w->borderClip, &w->winSize);
  return r;
}

// Visits a window before its children. The step's answer steers the walk: 0 ends it, 1 goes on
// into the children, and another value passes over them. The result is 0 if a step ended the walk,
// otherwise 3.
int WalkWindowTree(WindowRecord* w, WindowWalkFn fn, void* data) {
  if (!w) return 3;
  // Iterative, so a deep tree cannot exhaust the stack.
  WindowRecord* top = w;
  for (;;) {
    int r = fn(w, data);
    if (r == 0) return 0;
    if (r == 1 && w->firstChild) {
      w = w->firstChild;
      continue;
    }
    while (w != top && !w->nextSib) w = w->parent;
    // The climb stops at top, so its own siblings are not visited.
    if (w == top) return 3;
    w = w->nextSib;
  }
}

namespace {
// Combines what the window's clients select with what the parent can deliver and the window lets
// through. If the parent delivers key and button presses and the window blocks button presses,
// only key presses are added. It reads the parent's result, so parents must be done first.
int ReachableStep(WindowRecord* w, void*) {
  if (w->optional) {
    // The mask is built anew from the list, so a selection that has been removed no longer counts.
    uint32_t m = 0;
    for (OtherClientSelection* o = w->optional->otherClients; o; o = o->next) m |= o->mask;
    w->optional->otherEventMasks = m;
  }
  uint32_t mine = w->eventMask | (w->optional ? w->optional->otherEventMasks : 0);
  // Only the low 16 bits are kept. Higher ones such as SubstructureNotifyMask are missing here, so
  // tests for them must read the event masks, as SelectsDestroy does.
  w->deliverableEvents = static_cast<uint16_t>(mine);
  if (w->parent)
    w->deliverableEvents |= static_cast<uint16_t>(w->parent->deliverableEvents & ~DoNotPropagateMaskOf(w) & PropagateMask);
  return 1;
}
}  // namespace

void UpdateReachableEvents(WindowRecord* w) { WalkWindowTree(w, ReachableStep, nullptr); }

// Goes down only through mapped windows, so nothing below an unmapped one is realized. The state
// of top's parent is not looked at; the caller must know that it is right. InputOnly windows
// become realized but not viewable.
void MarkSubtreeMapped(WindowRecord* top) {
  WindowRecord* w = top;
  for (;;) {
    bool enter = IsMapped(w);
    if (enter) {
      w->flags |= kRealized;
      if (w->flags & kSaveUnder) SaveUnderCountDelta++;
      if (w->drawable.cls == InputOutput)
        w->flags |= kViewable;
      else
        w->flags &= ~kViewable;
      if (ScreenOf(w)->MapWindow) ScreenOf(w)->MapWindow(w);
    }
    if (enter && w->firstChild) {
      w = w->firstChild;
      continue;
    }
    while (w != top && !w->nextSib) w = w->parent;
    if (w == top) return;
    w = w->nextSib;
  }
}

// Goes down only through realized windows, since a window that is not realized has no realized
// descendants. The viewable part is handled separately because InputOnly windows do not have it.
void MarkSubtreeUnmapped(WindowRecord* top, bool fromConfigure) {
  WindowRecord* w = top;
  for (;;) {
    bool enter = IsRealized(w);
    if (enter) {
      ScreenRecord* s = ScreenOf(w);
      w->flags &= ~kRealized;
      w->flags = (w->flags & ~kVisibilityMask) | (uint32_t{VisibilityNotViewable} << kVisibilityShift);
      if (s->UnmapWindow) s->UnmapWindow(w);
      // The window lives on, hence false; ReleaseWindowState passes true when it goes for good.
      DetachWindowFromInput(w, false);
      if (IsViewable(w)) {
        if (w->flags & kSaveUnder) SaveUnderCountDelta--;
        w->flags &= ~kViewable;
        // Must come before EmptyWindowClips, while clipList still describes what was visible.
        if (w->backStorage && s->SaveHiddenAreas) s->SaveHiddenAreas(w, &w->clipList, 0, 0);
        if (s->EmptyWindowClips) s->EmptyWindowClips(w, top, fromConfigure);
        // A new serial number makes GCs validated for the old clip be validated again before they
        // draw.
        w->drawable.serialNumber = NextSerialNumber();
      }
    }
    if (enter && w->firstChild) {
      w = w->firstChild;
      continue;
    }
    while (w != top && !w->nextSib) w = w->parent;
    if (w == top) return;
    w = w->nextSib;
  }
}

// Gives up what the window holds, but not the record or its tree links, which the two destroying
// callers handle.
void ReleaseWindowState(WindowRecord* w) {
  for (int i = 1; i < ClientTableCount; ++i)
    if (ClientTable[i] && ClientTable[i]->numSaved) AlterSaveSet(ClientTable[i], w, 1);
  DropWindowSelections(w);
  DetachWindowFromInput(w, true);
  ForgetCirculateFold(w);
  miReleaseRegionData(&w->clipList);
  miReleaseRegionData(&w->winSize);
  miReleaseRegionData(&w->borderClip);
  miReleaseRegionData(&w->borderSize);
  if (w->optional) {
    if (w->optional->boundingShape) miFreeRegion(w->optional->boundingShape);
    if (w->optional->clipShape) miFreeRegion(w->optional->clipShape);
    // The screen's DestroyWindow hook runs below with the optional record still attached, and must
    // not find freed regions in it.
    w->optional->boundingShape = w->optional->clipShape = nullptr;
  }
  if (!(w->flags & kBorderIsPixel)) ReleasePixmap(w->border.pixmap);
  // The border kind, like the background kind below, is reset after the release, so the pixmap
  // cannot be released twice.
  w->flags |= kBorderIsPixel;
  if (BackgroundKind(w) == BackgroundPixmap) ReleasePixmap(w->background.pixmap);
  w->flags &= ~kBackgroundKindMask;
  DropAllWindowProperties(w, false);
  ScreenRecord* s = ScreenOf(w);
  if (s->DestroyWindow && w != gUncreatedWindow) s->DestroyWindow(w);
  // Comes after the properties and the hook, because userProps and other fields of the record may
  // be needed until then.
  FreeWindowOptional(w);
}

namespace {

// Interest can lie in two places: StructureNotify on the window itself or SubstructureNotify on
// its parent. Without either, no event needs to be built.
bool SelectsDestroy(WindowRecord* w) {
  uint32_t m = w->eventMask | (w->optional ? w->optional->otherEventMasks : 0);
  if (m & StructureNotifyMask) return true;
  if (w->parent) {
    uint32_t pm = w->parent->eventMask | (w->parent->optional ? w->parent->optional->otherEventMasks : 0);
    if (pm & SubstructureNotifyMask) return true;
  }
  return false;
}

void SendDestroyNotify(WindowRecord* w) {
  if (!w->parent || !SelectsDestroy(w)) return;
  ProtocolEvent e{};
  e.set8(0, DestroyNotify);
  e.set32(8, w->drawable.id);
  DeliverStructureEvent(w, &e, 1, nullptr);
}

// The parent pointer is left as it is. Removing an only child sets both ends of the parent's list
// to null.
void Unlink(WindowRecord* w) {
  WindowRecord* p = w->parent;
  if (!p) return;
  if (p->firstChild == w) p->firstChild = w->nextSib;
  if (p->lastChild == w) p->lastChild = w->prevSib;
  if (w->nextSib) w->nextSib->prevSib = w->prevSib;
  if (w->prevSib) w->prevSib->nextSib = w->nextSib;
  w->nextSib = w->prevSib = nullptr;
}

}  // namespace

void DestroyAllDescendants(WindowRecord* top) {
  // Children first, each after its own descendants, siblings from the top;
  // iterative, so deep trees are no danger.
  WindowRecord* w = top->firstChild;
  // A parent whose last child is gone is met again without children and destroyed next, until the
  // climb reaches top, which stays. If top holds A above B, and A holds C, the order is C, A, B.
  while (w && w != top) {
    if (w->firstChild) {
      w = w->firstChild;
      continue;
    }
    // The parent and the next sibling are read now because w is freed before they are used.
    WindowRecord* parent = w->parent;
    WindowRecord* next = w->nextSib;
    SendDestroyNotify(w);
    // RT_WINDOW is named because this loop releases and frees the record itself; going through
    // DestroyWindowResource as well would free it twice.
    FreeResourceID(w->drawable.id, RT_WINDOW);
    if ((w->flags & kSaveUnder) && IsViewable(w)) SaveUnderCountDelta--;
    w->flags &= ~kViewable;
    if (IsRealized(w)) {
      w->flags &= ~kRealized;
      if (ScreenOf(w)->UnmapWindow) ScreenOf(w)->UnmapWindow(w);
    }
    ReleaseWindowState(w);
    XallocFree(w);
    // Here w is the first child: the descent goes by firstChild, and each removal puts the next
    // sibling at the head.
    parent->firstChild = next;
    if (next)
      next->prevSib = nullptr;
    else
      parent->lastChild = nullptr;
    w = next ? next : parent;
  }
}

// An id of 0 means creation failed: no CreateNotify was sent, so no DestroyNotify follows. The
// event goes out while the window is still linked and its masks can still be read.
int DestroyWindowResource(void* value, uint32_t id) {
  auto* w = static_cast<WindowRecord*>(value);
  UnmapWindowCore(w, false);
  DestroyAllDescendants(w);
  if (id) SendDestroyNotify(w);
  ReleaseWindowState(w);
  Unlink(w);
  // A destroyed root must not stay in the table, where RootOf would still find it.
  for (int i = 0; i < MAXSCREENS; ++i)
    if (WindowTable[i] == w) WindowTable[i] = nullptr;
  XallocFree(w);
  return 0;
}

// Destroys children from the bottom of the stack. Freeing the ID is expected to unlink the child
// and so move lastChild on; the break keeps a failed free from looping forever.
void DestroySubwindowsCore(WindowRecord* w, ClientRecord*) {
  UnmapSubwindowsCore(w);
  while (w->lastChild) {
    uint32_t id = w->lastChild->drawable.id;
    if (!FreeResourceID(id, RT_NONE)) break;
  }
}

// The class, depth, visual, border and colormap checks come before the allocation, so those errors
// leave no record to undo. Once the window is linked, failures go through DestroyWindowResource. A
// null result comes with the reason in error.
WindowRecord* CreateWindowCore(uint32_t wid, WindowRecord* parent, int x, int y, unsigned width, unsigned height,
                               unsigned borderWidth, unsigned cls, uint32_t valueMask, const uint32_t* values,
                               int depth, ClientRecord* client, uint32_t visual, int* error) {
  *error = Success;
  ScreenRecord* s = ScreenOf(parent);
  if (cls == 0) cls = parent->drawable.cls;
  if (cls != InputOutput && cls != InputOnly) {
    *error = BadValue;
    client->errorValue = cls;
    return nullptr;
  }
  if (cls == InputOutput && parent->drawable.cls == InputOnly) {
    *error = BadMatch;
    return nullptr;
  }
  if (cls == InputOnly && (borderWidth != 0 || depth != 0)) {
    *error = BadMatch;
    return nullptr;
  }
  if (cls == InputOutput && depth == 0) depth = parent->drawable.depth;
  uint32_t parentVisual = WindowVisual(parent);
  if (visual == 0) visual = parentVisual;
  if (visual != parentVisual || depth != parent->drawable.depth) {
    bool ok = false;
    for (int i = 0; i < s->numDepths && !ok; ++i) {
      const DepthRecord& d = s->allowedDepths[i];
      // An InputOnly window has depth 0, so for it the visual may be listed under whichever depth.
      if (depth != 0 && d.depth != depth) continue;
      for (int k = 0; k < d.numVids; ++k)
        if (d.vids[k] == visual) ok = true;
    }
    if (!ok) {
      *error = BadMatch;
      return nullptr;
    }
  }
  // Without a border of its own the window would take over the parent's, which is made for another
  // depth.
  if (cls == InputOutput && depth != parent->drawable.depth && !(valueMask & (CWBorderPixmap | CWBorderPixel))) {
    *error = BadMatch;
    return nullptr;
  }
  // The inherited colormap belongs to the parent's visual, so a different visual needs one named
  // in the request.
  if (cls == InputOutput && !(valueMask & CWColormap) && (visual != parentVisual || WindowColormap(parent) == 0)) {
    *error = BadMatch;
    return nullptr;
  }
  WindowRecord* w = AllocateWindowRecord(s);
  if (!w) {
    *error = BadAlloc;
    return nullptr;
  }
  w->drawable = parent->drawable;
  w->drawable.depth = static_cast<uint8_t>(depth);
  if (depth == parent->drawable.depth)
    w->drawable.bitsPerPixel = parent->drawable.bitsPerPixel;
  else
    w->drawable.bitsPerPixel = depth ? static_cast<uint8_t>(DepthPadInfo[depth].bitsPerPixel) : 0;
  w->drawable.type = cls == InputOnly ? UNDRAWABLE_WINDOW : DRAWABLE_WINDOW;
  w->drawable.serialNumber = NextSerialNumber();
  w->drawable.id = wid;
  w->drawable.cls = static_cast<uint8_t>(cls);
  w->parent = parent;
  InitWindowRecord(w);
  if (cls == InputOnly) parent->flags |= kHadInputOnlyChild;
  // A visual of its own can only be stored in an optional record. The window is not linked yet, so
  // on failure a plain free is enough.
  if (visual != parentVisual) {
    if (!AttachWindowOptional(w)) {
      XallocFree(w);
      *error = BadAlloc;
      return nullptr;
    }
    w->optional->visual = visual;
    w->optional->colormap = 0;
  }
  w->borderWidth = static_cast<uint16_t>(borderWidth);
  // Sets pixel 0 as the starting background. A background given in values still replaces it, as
  // attributes are applied further down.
  if (client->trustLevel != XSecurityClientTrusted) {
    w->flags = (w->flags & ~kBackgroundKindMask) | BackgroundPixel;
    w->background.pixel = 0;
  }
  // The border starts out as the parent's. A shared pixmap gets another reference, which
  // ReleaseWindowState gives up again.
  if (parent->flags & kBorderIsPixel) {
    w->flags |= kBorderIsPixel;
    w->border.pixel = parent->border.pixel;
  } else {
    w->flags &= ~kBorderIsPixel;
    w->border.pixmap = parent->border.pixmap;
    w->border.pixmap->refcnt++;
  }
  // Cut at the edges of the coordinate range, as a move places it: a
  // place that wrapped around would put the window elsewhere until its
  // parent's first move.
  w->origin.x = ClampCoordinate(int64_t{x} + borderWidth);
  w->origin.y = ClampCoordinate(int64_t{y} + borderWidth);
  w->drawable.width = static_cast<uint16_t>(width);
  w->drawable.height = static_cast<uint16_t>(height);
  // The requested place is the outer corner of the border, while origin and drawable refer to the
  // inside. With the parent at 100, x 10 and border 2 give origin 12 and drawable 112.
  w->drawable.x = ClampCoordinate(int64_t{parent->drawable.x} + w->origin.x);
  w->drawable.y = ClampCoordinate(int64_t{parent->drawable.y} + w->origin.y);
  // Top of the stack (InitWindowRecord left the four regions empty).
  w->nextSib = parent->firstChild;
  w->prevSib = nullptr;
  if (parent->firstChild)
    parent->firstChild->prevSib = w;
  else
    parent->lastChild = w;
  parent->firstChild = w;
  // Needs the parent link, position and size set above, and the border region needs the result of
  // the first call.
  ComputeWindowRegion(w);
  ComputeBorderRegion(w);
  if (s->CreateWindow && !s->CreateWindow(w)) {
    *error = BadAlloc;
    // The device refused the window: it has nothing of it to destroy.
    gUncreatedWindow = w;
    DestroyWindowResource(w, 0);
    gUncreatedWindow = nullptr;
    return nullptr;
  }
  if (s->PositionWindow) s->PositionWindow(w, w->drawable.x, w->drawable.y);
  // A new window has no children: its own step is the whole walk.
  if (!(valueMask & CWEventMask)) ReachableStep(w, nullptr);
  if (valueMask) {
    // The attributes are set on behalf of the client whose ID range wid comes from, which need not
    // be the one calling.
    ClientRecord* owner = ClientTable[ClientIndexOf(wid)];
    *error = ChangeWindowAttributesCore(w, valueMask, values, owner ? owner : client);
    if (*error != Success) {
      DestroyWindowResource(w, 0);
      return nullptr;
    }
  }
  if (!(valueMask & CWBackingStore) && gCoreSettings.backingStore) {
    // The setting is stored one above the attribute's value, so that 0 can mean unset: a setting
    // of 3 asks for backing store 2.
    uint32_t bs = gCoreSettings.backingStore - 1;
    ChangeWindowAttributesCore(w, CWBackingStore, &bs, client);
    w->flags |= kForcedBS;
  }
  uint32_t pm = parent->eventMask | (parent->optional ? parent->optional->otherEventMasks : 0);
  if (pm & SubstructureNotifyMask) {
    ProtocolEvent e{};
    e.set8(0, CreateNotify);
    e.set32(4, parent->drawable.id);
    e.set32(8, wid);
    // The event reports the position as it was requested, not the clamped origin.
    e.set16(12, static_cast<uint16_t>(x));
    e.set16(14, static_cast<uint16_t>(y));
    e.set16(16, static_cast<uint16_t>(width));
    e.set16(18, static_cast<uint16_t>(height));
    e.set16(20, static_cast<uint16_t>(borderWidth));
    e.set8(22, (w->flags & kOverrideRedirect) ? 1 : 0);
    DeliverStructureEvent(parent, &e, 1, nullptr);
  }
  return w;
}

