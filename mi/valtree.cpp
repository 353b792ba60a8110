// Window-tree validation and clip lists.
#include "mi/valtree.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "core/protocol/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/screen.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "mi/device_hooks.h"

using namespace winflags;

int SaveUnderWindowCount = 0;

namespace {

bool HasBorder(const WindowRecord* w) { return w->borderWidth || (w->optional && w->optional->clipShape); }

bool HasParentRelativeBorder(const WindowRecord* w) {
  return !(w->flags & kBorderIsPixel) && HasBorder(w) && BackgroundKind(w) == BackgroundParentRelative;
}

uint32_t AllMasks(const WindowRecord* w) { return w->eventMask | (w->optional ? w->optional->otherEventMasks : 0); }

int Visibility(const WindowRecord* w) { return static_cast<int>((w->flags & kVisibilityMask) >> kVisibilityShift); }

void SetVisibility(WindowRecord* w, int v) {
  int old = Visibility(w);
  w->flags = (w->flags & ~kVisibilityMask) | (static_cast<uint32_t>(v) << kVisibilityShift);
  if (old != v && (AllMasks(w) & VisibilityChangeMask)) DeliverVisibilityNotify(w);
}

bool Marked(const WindowRecord* w) { return w->valdata != nullptr; }

bool SubtreeFollows(WindowRecord* w) {
  const WindowValidationData* vd = ValidationDataOf(w);
  return vd && vd->subtreeFollows;
}

// All four sides compared, without branches: marking asks it of every
// sibling below a changed window, most of them far from it.
bool BoxesOverlap(const Box& a, const Box& b) {
  return (a.x1 < b.x2) & (b.x1 < a.x2) & (a.y1 < b.y2) & (b.y1 < a.y2);
}

void ClipChanged(WindowRecord* w, int dx, int dy) {
  ScreenRecord* s = w->drawable.screen;
  if (s->ClipChanged) s->ClipChanged(w, dx, dy);
}

// Pre-order walk of w's subtree that enters a window's children only when
// enter(window) holds.
template <typename Visit, typename Enter>
void WalkEntering(WindowRecord* top, Visit visit, Enter enter) {
  WindowRecord* w = top;
  for (;;) {
    visit(w);
    if (w->firstChild && enter(w)) {
      w = w->firstChild;
      continue;
    }
    while (w != top && !w->nextSib) w = w->parent;
    if (w == top) return;
    w = w->nextSib;
  }
}

// Whether the walk over siblings goes from child downward (true) or from the
// bottom child upward, by their positions on the screen.
bool ForwardFrom(const WindowRecord* child, const WindowRecord* bottom) {
  return child->drawable.y < bottom->drawable.y ||
         (child->drawable.y == bottom->drawable.y && child->drawable.x < bottom->drawable.x);
}

}  // namespace

namespace {
#ifndef XT_ALLOC_MALLOC
// A request marks and exposes windows by the hundred (MapSubwindows marks
// every new child): the records it frees are kept for the next ones.
// (Not in the malloc build, so that the sanitizers see every block.)
constexpr size_t kKeptValidationRecords = 1024;
WindowValidationData* gKeptValidation[kKeptValidationRecords];
size_t gKeptValidationCount = 0;
#endif

WindowValidationData* NewValidationData() {
#ifndef XT_ALLOC_MALLOC
  if (gKeptValidationCount) return gKeptValidation[--gKeptValidationCount];
#endif
  return static_cast<WindowValidationData*>(XallocOrDie(sizeof(WindowValidationData)));
}
}  // namespace

void miFreeValidationData(WindowValidationData* vd) {
  if (vd->borderVisible) miFreeRegion(vd->borderVisible);
  miReleaseRegionData(&vd->exposed);
  miReleaseRegionData(&vd->borderExposed);
#ifndef XT_ALLOC_MALLOC
  if (gKeptValidationCount < kKeptValidationRecords) {
    gKeptValidation[gKeptValidationCount++] = vd;
    return;
  }
#endif
  XallocFree(vd);
}

void miAllocValidationData(WindowRecord* w) {
  if (w->valdata) {
    // Marked again before its exposures were handled. Within one change (a
    // move marks at the old place and again at the new one) the position of
    // the first marking stays, or the move would be lost. A record left from
    // an earlier revalidation whose exposures are still pending keeps its
    // regions; its clip list is already at the current position.
    WindowValidationData* v = ValidationDataOf(w);
    if (v && v->validated && !v->remarked) {
      v->oldX = w->drawable.x;
      v->oldY = w->drawable.y;
      v->remarked = true;
    }
    return;
  }
  WindowValidationData* v = NewValidationData();
  v->oldX = w->drawable.x;
  v->oldY = w->drawable.y;
  v->borderVisible = nullptr;
  v->resized = 0;
  v->validated = false;
  v->remarked = false;
  v->subtreeFollows = false;
  v->followerRecords = 0;
  v->childrenUnplaced = false;
  miInitRegion(&v->exposed, nullptr, 0);
  miInitRegion(&v->borderExposed, nullptr, 0);
  SetValidationMark(w, v);
}

namespace {

// Marks the viewable windows of w's subtree (entering viewable ones only).
void MarkViewableSubtree(WindowRecord* w) {
  ScreenRecord* s = w->drawable.screen;
  WalkEntering(
      w, [&](WindowRecord* v) { if (IsViewable(v)) s->MarkWindowForValidation(v); },
      [](WindowRecord* v) { return IsViewable(v); });
}

// Marks the viewable windows of sib's subtree whose border meets box,
// entering marked windows only; true when any was marked.
bool MarkCovering(WindowRecord* sib, const Box& box) {
  ScreenRecord* s = sib->drawable.screen;
  bool anyMarked = false;
  WalkEntering(
      sib,
      [&](WindowRecord* v) {
        if (IsViewable(v) && miTestBoxInRegion(&v->borderSize, &box) != rgnOUT) {
          s->MarkWindowForValidation(v);
          anyMarked = true;
        }
      },
      [](WindowRecord* v) { return Marked(v); });
  return anyMarked;
}

// Whether the box lies wholly in the parent's clip list: that part of the
// parent shows, so no viewable child reaches it (a child there would show
// instead, or one above it would), and a walk of the siblings would mark
// nothing. The clip list is the one of the last validation, which is what
// the siblings still have.
bool NoViewableChildMeets(const WindowRecord* parent, const Box& box) {
  return gMarkShortcuts && parent && miTestBoxInRegion(&parent->clipList, &box) == rgnIN;
}

}  // namespace

namespace {

// Marks as miMarkCoveredWindows does; the lowest sibling marked goes to
// *lowest, and the parent's children marked, in stacking order, to listed
// when it is given.
int MarkCovered(WindowRecord* w, WindowRecord* first, WindowRecord** lowest, MarkedSiblings* listed = nullptr) {
  int anyMarked = 0;
  ScreenRecord* s = w->drawable.screen;
  if (first == w) {
    MarkViewableSubtree(w);
    anyMarked = 1;
    first = w->nextSib;
    if (listed) listed->Add(w);
  }
  const Box box = w->borderSize.extents;
  const bool shortcuts = gMarkShortcuts;
  if (first && !(first->parent == w->parent && NoViewableChildMeets(w->parent, box)))
    for (WindowRecord* sib = first; sib; sib = sib->nextSib) {
      // A sibling apart from the box or not viewable, and not marked
      // already (which would take the walk into its children), is a walk
      // that marks nothing. Most siblings are apart: that is asked first.
      if (shortcuts && (!BoxesOverlap(sib->borderSize.extents, box) || !IsViewable(sib)) && !Marked(sib)) continue;
      if (MarkCovering(sib, box)) {
        anyMarked = 1;
        *lowest = sib;
        if (listed) listed->Add(sib);
      }
    }
  if (anyMarked && w->parent) s->MarkWindowForValidation(w->parent);
  return anyMarked;
}

}  // namespace

int miMarkCoveredWindows(WindowRecord* w, WindowRecord* first, WindowRecord** layer) {
  if (layer) *layer = w;
  WindowRecord* lowest = nullptr;
  return MarkCovered(w, first, &lowest);
}

bool miMapMarksAlone(const ScreenRecord* s) {
  constexpr uint32_t kSlots = kDirectMarkCoveredWindows | kDirectRevalidateWindows | kDirectExposeTree;
  return gMarkShortcuts && gValidationMarks == 0 && (s->directSlots & kSlots) == kSlots && !InMultiWindowMode();
}

int miMarkForMap(WindowRecord* w, WindowRecord** lowest) { return miMarkCoveredFrom(w, w, lowest); }

int miMarkSubtreeForChange(WindowRecord* w) {
  MarkViewableSubtree(w);
  if (w->parent) w->drawable.screen->MarkWindowForValidation(w->parent);
  return 1;
}

int miMarkChangedInPlace(WindowRecord* w, const Box& before, WindowRecord** lowest) {
  *lowest = w;
  if (!SubtreeFollows(w)) MarkViewableSubtree(w);
  const Box after = w->borderSize.extents;
  WindowRecord* first = w->nextSib;
  const bool atBefore = first && !NoViewableChildMeets(w->parent, before);
  const bool atAfter = first && !NoViewableChildMeets(w->parent, after);
  // Each sibling as the marking at the old place would have marked it, then
  // as the one at the new place: a sibling's marks lie in its own subtree,
  // so the order across siblings does not matter.
  auto meets = [](WindowRecord* sib, const Box& box) {
    return Marked(sib) || (IsViewable(sib) && BoxesOverlap(sib->borderSize.extents, box));
  };
  if (atBefore || atAfter)
    for (WindowRecord* sib = first; sib; sib = sib->nextSib) {
      bool marked = atBefore && meets(sib, before) && MarkCovering(sib, before);
      marked |= atAfter && meets(sib, after) && MarkCovering(sib, after);
      if (marked) *lowest = sib;
    }
  if (w->parent) w->drawable.screen->MarkWindowForValidation(w->parent);
  return 1;
}

namespace {

// A record for a window of a moving subtree, as the marking before the move
// would have made it: at (oldX, oldY), or already through revalidation with
// nothing to expose.
void GiveMoveRecord(WindowRecord* top, WindowRecord* v, int oldX, int oldY, bool validated) {
  ValidationDataOf(top)->followerRecords++;
  miAllocValidationData(v);
  WindowValidationData* vd = ValidationDataOf(v);
  vd->oldX = static_cast<int16_t>(oldX);
  vd->oldY = static_cast<int16_t>(oldY);
  vd->validated = validated;
}

// The shift of a window marked by miMarkForMove.
void MoveShift(WindowRecord* top, int* dx, int* dy) {
  const WindowValidationData* vd = ValidationDataOf(top);
  *dx = top->drawable.x - vd->oldX;
  *dy = top->drawable.y - vd->oldY;
}

// Records for v (at (oldX, oldY)) and for each window between it and top
// that has none yet: those moved with top's shift, and once top's
// revalidation has begun they are through it (with nothing to expose: they
// were translated, or are computed after this).
void GiveMoveRecords(WindowRecord* top, WindowRecord* v, int oldX, int oldY) {
  int dx, dy;
  MoveShift(top, &dx, &dy);
  const bool validated = ValidationDataOf(top)->validated;
  if (!ValidationDataOf(v)) GiveMoveRecord(top, v, oldX, oldY, false);
  for (WindowRecord* a = v->parent; a && a != top && !ValidationDataOf(a); a = a->parent)
    GiveMoveRecord(top, a, a->drawable.x - dx, a->drawable.y - dy, validated);
}

// v is about to be given a shift other than the top's: its record must
// hold the place it leaves.
void MarkUnevenShift(WindowRecord* v, void* top) {
  if (IsViewable(v)) GiveMoveRecords(static_cast<WindowRecord*>(top), v, v->drawable.x, v->drawable.y);
}

// RepositionChildren for the descendants left where they were.
void PlaceMovedChildren(WindowRecord* top) {
  WindowValidationData* vd = ValidationDataOf(top);
  if (!vd || !vd->childrenUnplaced) return;
  vd->childrenUnplaced = false;
  ShiftWatch watch = miMoveWatch(top);
  RepositionChildren(top, 0, 0, 0, 0, &watch);
}

// Gives the viewable windows below top that count as marked their records.
void RealiseMoveRecords(WindowRecord* top, bool validated) {
  WindowValidationData* tv = ValidationDataOf(top);
  if (!tv || !tv->subtreeFollows) return;
  tv->subtreeFollows = false;
  int dx, dy;
  MoveShift(top, &dx, &dy);
  WalkEntering(
      top,
      [&](WindowRecord* v) {
        if (v != top && IsViewable(v) && !ValidationDataOf(v))
          GiveMoveRecord(top, v, v->drawable.x - dx, v->drawable.y - dy, validated);
      },
      [](WindowRecord* v) { return IsViewable(v); });
}

}  // namespace

bool miMarkForMove(WindowRecord* w) {
  ScreenRecord* s = w->drawable.screen;
  if (!(s->directSlots & kDirectMarkWindowForValidation) || w->valdata) return false;
  miAllocValidationData(w);
  ValidationDataOf(w)->subtreeFollows = true;
  if (w->parent) miAllocValidationData(w->parent);
  return true;
}

ShiftWatch miMoveWatch(WindowRecord* w) {
  ShiftWatch watch{0, 0, MarkUnevenShift, w, false};
  MoveShift(w, &watch.dx, &watch.dy);
  // The inside, the region the children are cut to, moved whole when it
  // lay inside the parent's region before and lies inside it now.
  const Region* room = &w->parent->winSize;
  const int64_t x = w->drawable.x, y = w->drawable.y, width = w->drawable.width, height = w->drawable.height;
  auto inside = [&](int64_t x1, int64_t y1) {
    if (x1 + width > 32767 || y1 + height > 32767) return false;
    Box b{static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x1 + width),
          static_cast<int32_t>(y1 + height)};
    return miTestBoxInRegion(room, &b) == rgnIN;
  };
  watch.regionsFollow = inside(x, y) && inside(x - watch.dx, y - watch.dy);
  return watch;
}

void miRealiseMovedMarks(WindowRecord* w) {
  if (const WindowValidationData* vd = ValidationDataOf(w)) RealiseMoveRecords(w, vd->validated);
}

bool miMoveChildrenLater(WindowRecord* w) {
  WindowValidationData* vd = ValidationDataOf(w);
  if (!vd || !vd->subtreeFollows) return false;
  // Save-unders computed between the move and the revalidation look at the
  // subtree's regions.
  ScreenRecord* s = w->drawable.screen;
  if (s->saveUnderSupport == 0x40 && s->ComputeSaveUnder &&
      (!(s->directSlots & kDirectComputeSaveUnder) || SaveUnderCountDelta || SaveUnderWindowCount))
    return false;
  vd->childrenUnplaced = true;
  return true;
}

void miPlaceMovedChildren(WindowRecord* w) { PlaceMovedChildren(w); }

int miMarkCoveredFrom(WindowRecord* w, WindowRecord* first, WindowRecord** lowest, MarkedSiblings* listed) {
  *lowest = first == w ? w : nullptr;
  if (listed) *listed = MarkedSiblings{};
  return MarkCovered(w, first, lowest, listed);
}

int miMarkCoveredBySiblings(WindowRecord* w, WindowRecord* const* viewableBelow, size_t count) {
  // Unviewable siblings never get marked, nor do their descendants, so only
  // the viewable ones need a look.
  MarkViewableSubtree(w);
  const Box box = w->borderSize.extents;
  for (size_t i = 0; i < count; ++i) MarkCovering(viewableBelow[i], box);
  if (w->parent) w->drawable.screen->MarkWindowForValidation(w->parent);
  return 1;
}

namespace {

// PlaceInParent for a window of a subtree that the walk translates. While
// the regions follow (the top's inside moved whole within its parent's, and
// every window placed so far took the top's shift), a window whose place
// was not cut at the edge of the coordinate range takes the shift too, and
// so do its size regions, which lie within the top's inside: when the
// shifted place is in the range and the regions are one box each, it is
// placed here without the call. The others (a place at or past the edge,
// a size region of several boxes or none) are placed by PlaceInParent.
inline void PlaceFollowing(WindowRecord* v, ShiftWatch& watch) {
  const int dx = watch.dx, dy = watch.dy;
  const int ox = v->drawable.x, oy = v->drawable.y;
  const int x = ox + dx, y = oy + dy;
  if (watch.regionsFollow && ox > -32768 && ox < 32767 && oy > -32768 && oy < 32767 && x >= -32768 && x <= 32767 &&
      y >= -32768 && y <= 32767 && !v->winSize.data && !v->borderSize.data) {
    v->drawable.x = static_cast<int16_t>(x);
    v->drawable.y = static_cast<int16_t>(y);
    Box& ws = v->winSize.extents;
    Box& bs = v->borderSize.extents;
    ws = {ws.x1 + dx, ws.y1 + dy, ws.x2 + dx, ws.y2 + dy};
    bs = {bs.x1 + dx, bs.y1 + dy, bs.x2 + dx, bs.y2 + dy};
    ScreenRecord* s = v->drawable.screen;
    if (s->PositionWindow) s->PositionWindow(v, x, y);
    return;
  }
  PlaceInParent(v, &watch);
}

void FastMove(WindowRecord* top, int dx, int dy) {
  // Below a window marked for a move alone, the windows without a record
  // have nothing to expose but those whose exposure is more than their
  // exposed regions: they get the records they count as having. Windows
  // left where they were are placed on the way, unviewable ones too.
  const bool follows = SubtreeFollows(top);
  WindowValidationData* tv = ValidationDataOf(top);
  const bool place = tv && tv->childrenUnplaced;
  ShiftWatch watch{};
  if (place) {
    tv->childrenUnplaced = false;
    watch = miMoveWatch(top);
  }
  WalkEntering(
      top,
      [&](WindowRecord* v) {
        if (place && v != top) PlaceFollowing(v, watch);
        if (!IsViewable(v)) return;
        if (Visibility(v) != VisibilityFullyObscured) {
          miOffsetRegion(&v->borderClip, dx, dy);
          miOffsetRegion(&v->clipList, dx, dy);
          v->drawable.serialNumber = NextSerialNumber();
          ClipChanged(v, dx, dy);
        }
        if (follows && !v->valdata && (HasParentRelativeBorder(v) || v->backStorage))
          GiveMoveRecords(top, v, v->drawable.x - dx, v->drawable.y - dy);
        if (WindowValidationData* vd = ValidationDataOf(v)) {
          if (!vd->validated) {
            miMakeRegionEmpty(&vd->borderExposed);
            miMakeRegionEmpty(&vd->exposed);
          }
          if (HasParentRelativeBorder(v)) {
            Region tmp;
            miInitRegion(&tmp, nullptr, 0);
            miRegionSubtract(&tmp, &v->borderClip, &v->winSize);
            miRegionUnion(&vd->borderExposed, &vd->borderExposed, &tmp);
            miReleaseRegionData(&tmp);
          }
          vd->validated = true;
          vd->remarked = false;
        }
      },
      [&](WindowRecord* v) { return place || IsViewable(v); });
}

// One window of the clip walk: what its children's turn leaves for its own
// finish. The walk keeps these on a stack of its own, so that a deep tree
// cannot exhaust the machine stack.
struct ClipFrame {
  WindowRecord* w;
  WindowValidationData* vd;
  Region own;  // the window's universe (the first window's is the caller's)
  Region childUnion;
  Region newBorderExposed;
  WindowRecord* next;  // the next child to look at
  int oldVis, newVis, dx, dy;
  int overlap;
  bool walkChildren;
};

// The window's visibility, border and border clip; its universe is then the
// part left for its inside. False when the fast move path did everything.
bool EnterClipWindow(ClipFrame& f, ScreenRecord* s, Region* universe, int kind, Region* scratch) {
  WindowRecord* w = f.w;
  int bw = w->borderWidth;
  int64_t x2 = int64_t{w->drawable.x} + w->drawable.width + bw;
  int64_t y2 = int64_t{w->drawable.y} + w->drawable.height + bw;
  Box borderBox{w->drawable.x - bw, w->drawable.y - bw, static_cast<int32_t>(x2 > 32767 ? 32767 : x2),
                static_cast<int32_t>(y2 > 32767 ? 32767 : y2)};
  f.oldVis = Visibility(w);
  switch (miTestBoxInRegion(universe, &borderBox)) {
    case rgnIN: f.newVis = VisibilityUnobscured; break;
    case rgnOUT: f.newVis = VisibilityFullyObscured; break;
    default:
      f.newVis = VisibilityPartiallyObscured;
      if (w->optional && w->optional->boundingShape) {
        int r = miShapedBoxInRegion(s, universe, w->optional->boundingShape, &borderBox, w->drawable.x, w->drawable.y);
        f.newVis = r == rgnOUT ? VisibilityFullyObscured : r == rgnIN ? VisibilityUnobscured : VisibilityPartiallyObscured;
      }
      break;
  }
  SetVisibility(w, f.newVis);
  f.vd = ValidationDataOf(w);
  f.dx = f.vd ? w->drawable.x - f.vd->oldX : 0;
  f.dy = f.vd ? w->drawable.y - f.vd->oldY : 0;
  if (kind == ValidateMove && f.oldVis == f.newVis &&
      (f.newVis == VisibilityUnobscured || f.newVis == VisibilityFullyObscured)) {
    FastMove(w, f.dx, f.dy);
    return false;
  }
  // The clips below are computed again: the windows left where they were
  // are placed, and every window that counts as marked takes part.
  PlaceMovedChildren(w);
  RealiseMoveRecords(w, false);
  if (kind == ValidateMove || kind == ValidateOther) {
    if (f.dx || f.dy) {
      miOffsetRegion(&w->borderClip, f.dx, f.dy);
      miOffsetRegion(&w->clipList, f.dx, f.dy);
    }
  }
  Region* borderVisible = f.vd ? f.vd->borderVisible : nullptr;
  if (HasBorder(w)) {
    if (borderVisible) {
      miRegionSubtract(scratch, universe, borderVisible);
      miFreeRegion(borderVisible);
      f.vd->borderVisible = nullptr;
    } else {
      miRegionSubtract(scratch, universe, &w->borderClip);
    }
    if (HasParentRelativeBorder(w) && (f.dx || f.dy))
      miRegionSubtract(&f.newBorderExposed, universe, &w->winSize);
    else
      miRegionSubtract(&f.newBorderExposed, scratch, &w->winSize);
    miCopyRegionContents(&w->borderClip, universe);
    miIntersect(universe, universe, &w->winSize);
  } else {
    miCopyRegionContents(&w->borderClip, universe);
  }
  f.walkChildren = w->firstChild && IsMapped(w);
  f.next = f.walkChildren ? w->firstChild : nullptr;
  if (f.walkChildren) {
    bool forward = ForwardFrom(w->firstChild, w->lastChild);
    for (WindowRecord* c = forward ? w->firstChild : w->lastChild; c; c = forward ? c->nextSib : c->prevSib)
      if (IsViewable(c)) miAppendRegionBoxes(&f.childUnion, &c->borderSize);
    miNormalizeRegion(&f.childUnion, &f.overlap);
  }
  return true;
}

// After the children: exposures, the new clip list (the universe; the
// universe's record gets the old clip list) and the validation results.
void FinishClipWindow(ClipFrame& f, ScreenRecord* s, Region* universe, Region* scratch) {
  WindowRecord* w = f.w;
  WindowValidationData* vd = f.vd;
  if (f.walkChildren && !f.overlap) miRegionSubtract(universe, universe, &f.childUnion);
  Region newExposed;
  miInitRegion(&newExposed, nullptr, 0);
  if (f.oldVis == VisibilityFullyObscured || f.oldVis == VisibilityNotViewable)
    miCopyRegionContents(&newExposed, universe);
  else if (f.newVis != VisibilityFullyObscured && f.newVis != VisibilityNotViewable)
    miRegionSubtract(&newExposed, universe, &w->clipList);
  int resized = vd ? vd->resized : 0;
  if (w->backStorage && !resized && s->SaveHiddenAreas) {
    miRegionSubtract(scratch, &w->clipList, universe);
    s->SaveHiddenAreas(w, scratch, f.dx, f.dy);
  }
  Region old = w->clipList;
  w->clipList = *universe;
  *universe = old;
  w->drawable.serialNumber = NextSerialNumber();
  ClipChanged(w, f.dx, f.dy);
  if (vd) {
    if (vd->validated) {
      miRegionUnion(&vd->exposed, &vd->exposed, &newExposed);
      miRegionUnion(&vd->borderExposed, &vd->borderExposed, &f.newBorderExposed);
      miReleaseRegionData(&newExposed);
      miReleaseRegionData(&f.newBorderExposed);
    } else {
      miReleaseRegionData(&vd->exposed);
      miReleaseRegionData(&vd->borderExposed);
      vd->exposed = newExposed;
      vd->borderExposed = f.newBorderExposed;
    }
    miInitRegion(&f.newBorderExposed, nullptr, 0);
    vd->validated = true;
    vd->remarked = false;
  } else {
    miReleaseRegionData(&newExposed);
  }
}

// Recomputes the clips of a marked window and of its marked descendants
// within universe, depth first.
void ClipWindowTree(WindowRecord* top, ScreenRecord* s, Region* topUniverse, int kind, Region* scratch) {
  // Most trees are shallow: their frames live here, deeper ones on the heap.
  ClipFrame local[8];
  ClipFrame* frames = local;
  size_t depth = 0, capacity = std::size(local);
  auto push = [&](WindowRecord* w) {
    if (depth == capacity) {
      capacity *= 2;
      if (frames == local) {
        frames = static_cast<ClipFrame*>(XallocOrDie(static_cast<int64_t>(capacity * sizeof(ClipFrame))));
        std::memcpy(static_cast<void*>(frames), local, sizeof local);
      } else {
        frames = static_cast<ClipFrame*>(
            XallocResizeOrDie(frames, static_cast<int64_t>(capacity * sizeof(ClipFrame))));
      }
    }
    ClipFrame& f = frames[depth++];
    f.w = w;
    f.vd = nullptr;
    f.next = nullptr;
    f.overlap = 0;
    f.walkChildren = false;
    miInitRegion(&f.own, nullptr, 0);
    miInitRegion(&f.childUnion, nullptr, 0);
    miInitRegion(&f.newBorderExposed, nullptr, 0);
  };
  auto universeOf = [&](size_t i) { return i == 0 ? topUniverse : &frames[i].own; };
  auto pop = [&] {
    ClipFrame& f = frames[--depth];
    miReleaseRegionData(&f.own);
    miReleaseRegionData(&f.childUnion);
    miReleaseRegionData(&f.newBorderExposed);
  };
  // A child is done: with overlapping children, its parent's universe loses it.
  auto childDone = [&](WindowRecord* c) {
    if (depth && frames[depth - 1].overlap) {
      Region* u = universeOf(depth - 1);
      miRegionSubtract(u, u, &c->borderSize);
    }
  };
  auto release = [&] {
    if (frames != local) XallocFree(frames);
  };
  push(top);
  if (!EnterClipWindow(frames[0], s, topUniverse, kind, scratch)) {
    pop();
    release();
    return;
  }
  while (depth) {
    size_t i = depth - 1;
    WindowRecord* c = frames[i].next;
    if (!c) {
      WindowRecord* w = frames[i].w;
      FinishClipWindow(frames[i], s, universeOf(i), scratch);
      pop();
      childDone(w);
      continue;
    }
    frames[i].next = c->nextSib;
    if (!IsViewable(c)) continue;
    if (!Marked(c)) {
      childDone(c);
      continue;
    }
    push(c);
    miIntersect(&frames[i + 1].own, universeOf(i), &c->borderSize);
    if (!EnterClipWindow(frames[i + 1], s, &frames[i + 1].own, kind, scratch)) {
      pop();
      childDone(c);
    }
  }
  release();
}

}  // namespace

int miRevalidateWindows(WindowRecord* parent, WindowRecord* child, int kind) {
  return miRevalidateWindowsThrough(parent, child, nullptr, kind);
}

namespace {

// A sibling that revalidation does something to: a marked one, or a
// viewable one that has no visibility yet.
bool ActedOn(const WindowRecord* c) {
  return Marked(c) || (IsViewable(c) && Visibility(c) == VisibilityNotViewable);
}

// Up to this many marked siblings have their border clips united one by
// one when revalidation begins: each union passes over what the others
// made, so many are sorted together instead.
constexpr size_t kUnitedOneByOne = 12;

// Siblings gathered in one walk. When there is no room for them, overflow
// is set and the caller walks the siblings again instead.
struct SiblingList {
  static constexpr size_t kInline = 32;
  WindowRecord* local[kInline];
  WindowRecord** items = local;
  size_t count = 0, size = kInline;
  bool overflow = false;
  SiblingList() = default;
  SiblingList(const SiblingList&) = delete;
  SiblingList& operator=(const SiblingList&) = delete;
  ~SiblingList() {
    if (items != local) XallocFree(items);
  }
  void Add(WindowRecord* w) {
    if (overflow) return;
    if (count == size) {
      auto* more = XallocArray<WindowRecord*>(size * 2);
      if (!more) {
        overflow = true;
        return;
      }
      std::memcpy(more, items, count * sizeof(WindowRecord*));
      if (items != local) XallocFree(items);
      items = more;
      size *= 2;
    }
    items[count++] = w;
  }
};

}  // namespace

namespace {
int Revalidate(WindowRecord* parent, WindowRecord* child, WindowRecord* last, int kind, const MarkedSiblings* listed);
}  // namespace

int miRevalidateWindowsThrough(WindowRecord* parent, WindowRecord* child, WindowRecord* last, int kind) {
  return Revalidate(parent, child, last, kind, nullptr);
}

int miRevalidateMarkedChildren(WindowRecord* parent, const MarkedSiblings& marked, int kind) {
  return Revalidate(parent, marked.items[0], marked.items[marked.count - 1], kind, &marked);
}

namespace {

int Revalidate(WindowRecord* parent, WindowRecord* child, WindowRecord* last, int kind, const MarkedSiblings* listed) {
  ScreenRecord* s = parent->drawable.screen;
  if (!child) child = parent->firstChild;
  Region total, childClip, scratch;
  miInitRegion(&total, nullptr, 0);
  miInitRegion(&childClip, nullptr, 0);
  miInitRegion(&scratch, nullptr, 0);
  int viewableMarked = 0;
  Region childUnion;
  miInitRegion(&childUnion, nullptr, 0);
  bool keepUnion = false;
  if (child) {
    WindowRecord* bottom = parent->lastChild;
    bool forward = ForwardFrom(child, bottom);
    if (!last) last = bottom;  // without last, down to the bottom
    // One walk finds the siblings the passes below act on, in stacking
    // order: the marked ones and the viewable ones without a visibility
    // yet. The others (most of them, when a parent has many children and a
    // change marks a few) are passed only here.
    SiblingList acted;
    bool anyViewable = false;
    if (listed) {
      for (size_t i = 0; i < listed->count; ++i) acted.Add(listed->items[i]);
    } else {
      for (WindowRecord* c = child; c; c = c->nextSib) {
        if (ActedOn(c)) acted.Add(c);
        anyViewable |= IsViewable(c);
        if (c == last) break;
      }
    }
    // When an unmap leaves none of the children viewable, the clips they
    // had made up the parent's inside less its clip list: total (the
    // parent's new clip list) is that inside, and their clips are not
    // gathered box by box. Not for the root, whose clips are set apart.
    const bool noneLeft = gMarkShortcuts && kind == ValidateUnmap && !listed && !anyViewable &&
                          child == parent->firstChild && last == bottom && parent->parent;
    // The siblings gathered, downward or upward; all from child to last
    // again when there was no room for them.
    auto visit = [&](bool down, auto fn) {
      if (!acted.overflow) {
        if (down)
          for (size_t i = 0; i < acted.count; ++i) fn(acted.items[i]);
        else
          for (size_t i = acted.count; i-- > 0;) fn(acted.items[i]);
      } else if (down) {
        for (WindowRecord* c = child; c; c = c->nextSib) {
          if (ActedOn(c)) fn(c);
          if (c == last) break;
        }
      } else {
        for (WindowRecord* c = last; c; c = c->prevSib) {
          if (ActedOn(c)) fn(c);
          if (c == child) break;
        }
      }
    };
    auto each = [&](auto fn) {
      visit(forward, [&](WindowRecord* c) {
        if (Marked(c)) fn(c);
      });
    };
    int overlap = 1;
    if (noneLeft) {
      miCopyRegionContents(&total, &parent->borderClip);
      if (HasBorder(parent)) miIntersect(&total, &total, &parent->winSize);
    } else {
      // The marked siblings' border clips, which lie apart: a few (a window
      // raised over its neighbours) are united one by one, more are gathered
      // and sorted once.
      size_t markedCount = 0;
      each([&](WindowRecord* c) {
        ++markedCount;
        if (IsViewable(c)) viewableMarked++;
      });
      if (gMarkShortcuts && markedCount <= kUnitedOneByOne) {
        each([&](WindowRecord* c) { miRegionUnion(&total, &total, &c->borderClip); });
      } else {
        each([&](WindowRecord* c) { miAppendRegionBoxes(&total, &c->borderClip); });
        int dummy = 0;
        miNormalizeRegion(&total, &dummy);
      }
    }
    if (kind != ValidateRestack && !noneLeft) {
      miRegionUnion(&total, &total, &parent->clipList);
      if (viewableMarked > 1) {
        each([&](WindowRecord* c) {
          if (IsViewable(c)) miAppendRegionBoxes(&childUnion, &c->borderSize);
        });
        miNormalizeRegion(&childUnion, &overlap);
        keepUnion = !overlap;
      }
    }
    // A restack keeps the parent's clip list, so what is left of total
    // serves only the marked siblings below: a window's border is taken out
    // of it when one of those meets the border.
    auto metBelow = [&](size_t i, const Box& border) {
      if (!gMarkShortcuts || kind != ValidateRestack || acted.overflow) return true;
      for (size_t j = i + 1; j < acted.count; ++j) {
        const WindowRecord* b = acted.items[j];
        if (IsViewable(b) && Marked(b) && BoxesOverlap(b->borderSize.extents, border)) return true;
      }
      return false;
    };
    size_t at = 0;  // (the place in acted, when it holds them all)
    visit(true, [&](WindowRecord* c) {
      const size_t i = at++;
      if (IsViewable(c) && Marked(c)) {
        miIntersect(&childClip, &total, &c->borderSize);
        ClipWindowTree(c, s, &childClip, kind, &scratch);
        if (overlap && metBelow(i, c->borderSize.extents)) miRegionSubtract(&total, &total, &c->borderSize);
      } else if (IsViewable(c) && Visibility(c) == VisibilityNotViewable) {
        miMarkTreeObscured(c);
      } else if (!IsViewable(c) && Marked(c)) {
        miMakeRegionEmpty(&c->clipList);
        ClipChanged(c, 0, 0);
        miMakeRegionEmpty(&c->borderClip);
        if (WindowValidationData* vd = ValidationDataOf(c)) miFreeValidationData(vd);
        SetValidationMark(c, nullptr);
      }
    });
  } else {
    miCopyRegionContents(&total, &parent->clipList);
  }
  miReleaseRegionData(&childClip);
  if (keepUnion) miRegionSubtract(&total, &total, &childUnion);
  miReleaseRegionData(&childUnion);
  if (!parent->valdata || parent->valdata == kUnmapMarker) {
    SetValidationMark(parent, nullptr);
    miAllocValidationData(parent);
  }
  WindowValidationData* pv = ValidationDataOf(parent);
  if (!pv->validated) {
    miMakeRegionEmpty(&pv->exposed);
    miMakeRegionEmpty(&pv->borderExposed);
  }
  if (kind != ValidateRestack) {
    if (kind != ValidateMap) {
      Region e;
      miInitRegion(&e, nullptr, 0);
      miRegionSubtract(&e, &total, &parent->clipList);
      miRegionUnion(&pv->exposed, &pv->exposed, &e);
      miReleaseRegionData(&e);
    }
    if (parent->backStorage && s->SaveHiddenAreas) {
      miRegionSubtract(&scratch, &parent->clipList, &total);
      s->SaveHiddenAreas(parent, &scratch, 0, 0);
    }
    // The parent takes total's storage (total is released below): a clip
    // list around hundreds of children is not copied box by box.
    std::swap(parent->clipList, total);
    parent->drawable.serialNumber = NextSerialNumber();
  }
  pv->validated = true;
  pv->remarked = false;
  miReleaseRegionData(&total);
  miReleaseRegionData(&scratch);
  ClipChanged(parent, 0, 0);
  return 1;
}

}  // namespace

int miShapedBoxInRegion(ScreenRecord*, const Region* universe, const Region* shape, const Box* box, int x, int y) {
  bool sawIn = false, sawOut = false;
  const Box* b = RegionRects(shape);
  for (int i = 0, n = RegionNumRects(shape); i < n; ++i) {
    Box t{b[i].x1 + x, b[i].y1 + y, b[i].x2 + x, b[i].y2 + y};
    if (t.x1 < box->x1) t.x1 = box->x1;
    if (t.y1 < box->y1) t.y1 = box->y1;
    if (t.x2 > box->x2) t.x2 = box->x2;
    if (t.y2 > box->y2) t.y2 = box->y2;
    if (t.x1 >= t.x2 || t.y1 >= t.y2) continue;
    int r = miTestBoxInRegion(universe, &t);
    if (r == rgnPART) return rgnPART;
    if (r == rgnIN) {
      if (sawOut) return rgnPART;
      sawIn = true;
    } else {
      if (sawIn) return rgnPART;
      sawOut = true;
    }
  }
  return sawIn ? rgnIN : rgnOUT;
}

WindowRecord* miFirstChildWindow(WindowRecord* w) { return w->firstChild; }

void miEmptyWindowClips(WindowRecord* child, WindowRecord* w, int forced) {
  if (child == w && !forced) return;
  miMakeRegionEmpty(&child->clipList);
  ClipChanged(child, 0, 0);
  miMakeRegionEmpty(&child->borderClip);
}

void miMarkTreeObscured(WindowRecord* w) {
  WalkEntering(
      w, [](WindowRecord* v) { if (IsViewable(v)) SetVisibility(v, VisibilityFullyObscured); },
      [](WindowRecord* v) { return IsViewable(v); });
}

namespace {

// The parent's part of the save-under check: whether a save-under window
// above it covers it. Returns result, or 1 when its save-under ended.
int CheckSaveUnderParent(WindowRecord* parent, const Region* region, int result) {
  if (IsViewable(parent) && (BugCompatibilityMode || (AllMasks(parent) & ExposureMask)) &&
      miRegionHasArea(&parent->borderSize) && !RegionNil(&parent->borderSize) &&
      miTestBoxInRegion(region, &parent->borderSize.extents) != rgnOUT) {
    if (!(parent->flags & kDIXSaveUnder)) {
      parent->flags |= kDIXSaveUnder;
      ScreenRecord* s = parent->drawable.screen;
      if (s->ChangeWindowAttributes) s->ChangeWindowAttributes(parent, CWBackingStore);
    }
  } else if (parent->flags & kDIXSaveUnder) {
    parent->flags &= ~kDIXSaveUnder;
    result = 1;
  }
  return result;
}

struct SaveUnderFrame {
  WindowRecord* parent;
  WindowRecord* next;  // the next child to look at
  Region copy;         // the region the parent's subtree is checked against
  int result;
};

}  // namespace

int miCheckSaveUnderTree(WindowRecord* parent, WindowRecord* first, Region* region) {
  for (WindowRecord* c = parent->firstChild; c && c != first; c = c->nextSib)
    if (IsViewable(c) && (c->flags & kSaveUnder)) miRegionUnion(region, region, &c->borderSize);
  // Depth first over the subtrees from first down, on a stack of our own:
  // each window with children is checked against a copy of the region its
  // higher siblings' save-unders made.
  SaveUnderFrame* frames = nullptr;
  size_t depth = 0, capacity = 0;
  auto push = [&](WindowRecord* p, WindowRecord* next) {
    if (depth == capacity) {
      capacity = capacity ? capacity * 2 : 16;
      frames = static_cast<SaveUnderFrame*>(
          XallocResizeOrDie(frames, static_cast<int64_t>(capacity * sizeof(SaveUnderFrame))));
    }
    SaveUnderFrame& f = frames[depth++];
    f.parent = p;
    f.next = next;
    f.result = 0;
    miInitRegion(&f.copy, nullptr, 0);
  };
  auto regionOf = [&](size_t i) { return i == 0 ? region : &frames[i].copy; };
  // A child is done: its save-under covers its lower siblings.
  auto childDone = [&](WindowRecord* c, int r) {
    frames[depth - 1].result |= r;
    if (c->flags & kSaveUnder) miRegionUnion(regionOf(depth - 1), regionOf(depth - 1), &c->borderSize);
  };
  push(parent, first);
  int result = 0;
  while (depth) {
    size_t i = depth - 1;
    WindowRecord* c = frames[i].next;
    if (!c) {
      WindowRecord* p = frames[i].parent;
      int r = CheckSaveUnderParent(p, regionOf(i), frames[i].result);
      miReleaseRegionData(&frames[i].copy);
      --depth;
      if (depth)
        childDone(p, r);
      else
        result = r;
      continue;
    }
    frames[i].next = c->nextSib;
    if (!IsViewable(c)) continue;
    if (c->firstChild) {
      push(c, c->firstChild);
      miCopyRegionContents(&frames[i + 1].copy, regionOf(i));
    } else {
      childDone(c, CheckSaveUnderParent(c, regionOf(i), 0));
    }
  }
  XallocFree(frames);
  return result;
}

int miComputeSaveUnder(WindowRecord* w, WindowRecord* first) {
  if (SaveUnderCountDelta == 0 && SaveUnderWindowCount == 0) return 0;
  SaveUnderWindowCount += SaveUnderCountDelta;
  SaveUnderCountDelta = 0;
  if (!w->parent) return 0;
  Region r;
  miInitRegion(&r, nullptr, 0);
  int result = miCheckSaveUnderTree(w->parent, (w->flags & kSaveUnder) ? first : w->nextSib, &r);
  miReleaseRegionData(&r);
  return result;
}

void miApplySaveUnderChanges(WindowRecord* w, WindowRecord* first) {
  auto release = [](WindowRecord* v) {
    if (((v->flags & kBackingStoreMask) >> kBackingStoreShift) == 0 && !(v->flags & kDIXSaveUnder) && v->backStorage) {
      ScreenRecord* s = v->drawable.screen;
      if (s->ChangeWindowAttributes) s->ChangeWindowAttributes(v, CWBackingStore);
    }
  };
  if (w->parent) release(w->parent);
  if (first) WalkEntering(first, release, [](WindowRecord*) { return true; });
}

namespace {

// In multi-window mode a top-level has a host window of its own (a managed
// one in its frame), with nothing of the root behind it: what leaves the
// window's shape shows white, else it would keep the window's old pixels.
void ClearFrameOutsideShape(WindowRecord* w) {
  WindowRecord* parent = w->parent;
  if (!parent) return;
  const MiDeviceHooks& device = gMiDevice;
  if (!device.hostFlags || !device.fillHostRegion) return;
  bool topLevel = !parent->parent && !(device.hostFlags(w) & kMiHostFrame);
  bool framed = device.hostFlags(parent) & kMiHostFrame;
  if (!topLevel && !framed) return;
  // Only while its host window shows it: a managed window in the normal
  // state, an override-redirect one while mapped.
  bool shown = (w->flags & kOverrideRedirect) ? IsViewable(w) : WmWindowState(w->drawable.id) == 1;
  if (!shown) return;
  const int bw = w->borderWidth;
  Box outer{w->drawable.x - bw, w->drawable.y - bw, w->drawable.x + w->drawable.width + bw,
            w->drawable.y + w->drawable.height + bw};
  Region* outside = miNewRegion(&outer, 1);
  if (!outside) return;
  miRegionSubtract(outside, outside, &w->borderSize);
  if (miRegionHasArea(outside)) device.fillHostRegion(w, outside, 0xFFFFFF);
  miFreeRegion(outside);
}

}  // namespace

void miReshapeWindow(WindowRecord* w) {
  ScreenRecord* s = w->drawable.screen;
  bool viewable = IsViewable(w);
  WindowRecord* layer = w;
  int anyMarked = 0;
  if (viewable) {
    anyMarked = s->MarkCoveredWindows(w, w, &layer);
    if (WindowValidationData* vd = ValidationDataOf(w)) {
      if (HasBorder(w)) {
        vd->borderVisible = miNewRegion(nullptr, 1);
        if (vd->borderVisible) miRegionSubtract(vd->borderVisible, &w->borderClip, &w->winSize);
      }
      vd->resized = 1;
    }
  }
  ComputeWindowRegion(w);
  ComputeBorderRegion(w);
  RepositionChildren(w, 0, 0, 0, 0);
  Region* oldClip = nullptr;
  int dosave = 0;
  if (viewable) {
    if (w->backStorage) {
      oldClip = miNewRegion(nullptr, 1);
      if (oldClip) miCopyRegionContents(oldClip, &w->clipList);
    }
    anyMarked |= s->MarkCoveredWindows(w, w, nullptr);
    if (s->saveUnderSupport == 0x40 && s->ComputeSaveUnder) dosave = s->ComputeSaveUnder(layer, layer);
    if (anyMarked) s->RevalidateWindows(layer->parent, nullptr, ValidateOther);
  }
  if (w->backStorage && (viewable || ((w->flags & kBackingStoreMask) >> kBackingStoreShift) == 2) &&
      s->ShiftBackingStore) {
    Region* exposedBS = s->ShiftBackingStore(w, 0, 0, oldClip ? oldClip : &w->clipList, w->drawable.x, w->drawable.y);
    if (exposedBS) {
      WindowValidationData* vd = ValidationDataOf(w);
      s->ExposeWindowRegion(w, vd ? &vd->exposed : nullptr, exposedBS);
      if (vd) miMakeRegionEmpty(&vd->exposed);
      miFreeRegion(exposedBS);
    }
  }
  if (oldClip) miFreeRegion(oldClip);
  if (viewable) {
    if (anyMarked) s->ExposeTree(layer->parent);
    if (dosave && s->ApplySaveUnderChanges) s->ApplySaveUnderChanges(layer, layer);
    if (anyMarked && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, nullptr, 0);
  }
  if (IsRealized(w)) RecheckPointerWindow();
  RecheckPointerConfinement(w);
  if (InMultiWindowMode()) ClearFrameOutsideShape(w);
}

void miResizeBorder(WindowRecord* w, unsigned width) {
  if (width == w->borderWidth) return;
  ScreenRecord* s = w->drawable.screen;
  bool hadBorder = HasBorder(w);
  bool viewable = IsViewable(w);
  WindowRecord* layer = w;
  int anyMarked = 0;
  bool shrinks = width < w->borderWidth;
  if (viewable && shrinks) anyMarked = s->MarkCoveredWindows(w, w, &layer);
  w->borderWidth = static_cast<uint16_t>(width);
  ComputeBorderRegion(w);
  if (viewable) {
    if (!shrinks) {
      anyMarked = s->MarkCoveredWindows(w, w, &layer);
      WindowValidationData* vd = ValidationDataOf(w);
      if (vd && hadBorder) {
        vd->borderVisible = miNewRegion(nullptr, 1);
        if (vd->borderVisible) miRegionSubtract(vd->borderVisible, &w->borderClip, &w->winSize);
      }
    }
    int dosave = s->saveUnderSupport == 0x40 && s->ComputeSaveUnder ? s->ComputeSaveUnder(layer, w->nextSib) : 0;
    if (anyMarked) {
      s->RevalidateWindows(layer->parent, layer, ValidateOther);
      s->ExposeTree(layer->parent);
    }
    if (dosave && s->ApplySaveUnderChanges) s->ApplySaveUnderChanges(layer, w->nextSib);
    if (anyMarked && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, layer, 0);
  }
  if (IsRealized(w)) RecheckPointerWindow();
}

int miExposedAfterResize(WindowRecord* w, const Region* kept) {
  WindowValidationData* vd = ValidationDataOf(w);
  if (!vd) return 3;
  miRegionSubtract(&vd->exposed, &w->clipList, kept);
  Region b;
  miInitRegion(&b, nullptr, 0);
  miRegionSubtract(&b, &w->borderClip, &w->winSize);
  miRegionSubtract(&vd->borderExposed, &b, kept);
  miReleaseRegionData(&b);
  vd->validated = true;
  vd->remarked = false;
  return 1;
}
