// Mapping and unmapping windows and their children, and window attributes.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "core/protocol/screen.h"
#include "core/protocol/window_services.h"
#include "core/protocol/window_tree_hooks.h"

using namespace winflags;

// MapMarksAlone and MarkCoveredBySiblings may be left null, since callers test them first. Once
// MapMarksAlone answers true, though, MapWindowCore calls MarkForMap, RevalidateWindowsThrough and
// ExposeChildren without a test, so those must be installed along with it.
WindowTreeHooks gWindowTreeHooks;
bool gMarkShortcuts = true;
size_t gValidationMarks = 0;

// The colormap code tells a colormap's visual and screen.
uint32_t ColormapVisual(void* cmap);
ScreenRecord* ColormapScreen(void* cmap);

namespace {

// The creator's selection and everyone else's are stored apart; a window without an optional
// record has no selections but its creator's.
uint32_t AllMasks(const WindowRecord* w) { return w->eventMask | (w->optional ? w->optional->otherEventMasks : 0); }

// A structure event matters if the window itself or its parent has it selected. The test comes
// before an event is built, so unmapped interest costs nothing; a root simply has no parent to
// ask.
bool SelectsStructure(const WindowRecord* w) {
  return (AllMasks(w) & StructureNotifyMask) || (w->parent && (AllMasks(w->parent) & SubstructureNotifyMask));
}

bool UsesSaveUnderCode(const ScreenRecord* s) { return s->saveUnderSupport == 0x40; }

// Fills in the type, the window and, at byte 12, the override-redirect flag. The event-window
// field at byte 4 stays zero here.
void SendMapNotify(WindowRecord* w) {
  if (!SelectsStructure(w)) return;
  ProtocolEvent e{};
  e.set8(0, MapNotify);
  e.set32(8, w->drawable.id);
  e.set8(12, (w->flags & kOverrideRedirect) ? 1 : 0);
  DeliverStructureEvent(w, &e, 1, nullptr);
}

// Byte 12 carries fromConfigure, so a listener can tell an unmap caused by resizing the parent
// from a requested one.
void SendUnmapNotify(WindowRecord* w, bool fromConfigure) {
  if (!SelectsStructure(w)) return;
  ProtocolEvent e{};
  e.set8(0, UnmapNotify);
  e.set32(8, w->drawable.id);
  e.set8(12, fromConfigure ? 1 : 0);
  DeliverStructureEvent(w, &e, 1, nullptr);
}

// Redirection of a map: true when the map went elsewhere.
bool RedirectMap(WindowRecord* w, ClientRecord* client) {
  // The parent is used untested, so a root must not get here; MapWindowCore deals with roots
  // before it calls this.
  WindowRecord* parent = w->parent;
  if (!(w->flags & kOverrideRedirect) && (AllMasks(parent) & SubstructureRedirectMask)) {
    ProtocolEvent e{};
    e.set8(0, MapRequest);
    e.set32(4, parent->drawable.id);
    e.set32(8, w->drawable.id);
    // Only a result of 1 counts as redirected. With any other result the function ends in false
    // and the caller maps the window itself.
    if (OfferToRedirectClient(parent, &e, 1, SubstructureRedirectMask, client) == 1) return true;
  } else if ((w->flags & kOverrideRedirect) && InMultiWindowMode() && client != ServerClient && !parent->parent &&
             gWmHooks.mapRequest) {
    // This branch takes override-redirect children of a root in multi-window mode. A map made as
    // ServerClient does not enter it, so such a map goes through instead of being handed to the
    // hook again.
    gWmHooks.mapRequest(w->drawable.id);
    return true;
  }
  return false;
}

// Gives back one reference, the counterpart of the refcnt++ steps in ChangeWindowAttributesCore. A
// null pixmap, a pixmap without a screen or a screen without DestroyPixmap makes it do nothing.
void ReleasePixmap(PixmapRecord* p) {
  if (p && p->drawable.screen && p->drawable.screen->DestroyPixmap) p->drawable.screen->DestroyPixmap(p);
}

}  // namespace

// Returns Success on every path, also when the map was ignored or redirected, so a caller that
// needs the outcome must look at the window's flags.
int MapWindowCore(WindowRecord* w, ClientRecord* client) {
  if (IsMapped(w)) return Success;
  ScreenRecord* s = w->drawable.screen;
  // An untrusted client may not lay an InputOnly window over a trusted client's window, where it
  // could catch input unseen. The parent's owner is found from the client part of its id, and the
  // request is dropped without an error.
  if (client && client->trustLevel != XSecurityClientTrusted && w->drawable.cls == InputOnly && w->parent) {
    ClientRecord* owner = ClientTable[ClientIndexOf(w->parent->drawable.id)];
    if (owner && owner->trustLevel == XSecurityClientTrusted) return Success;
  }
  // A root has no parent to redirect to or notify and no siblings to mark, so its flags are set
  // directly and its whole clip list is exposed.
  if (!w->parent) {
    w->flags |= kMapped | kRealized;
    if (w->drawable.cls == InputOutput) w->flags |= kViewable;
    if (s->MapWindow) s->MapWindow(w);
    if (s->ClipChanged) s->ClipChanged(w, 0, 0);
    if (s->AfterRevalidateWindows) s->AfterRevalidateWindows(nullptr, w, ValidateMap);
    // Exposure works on a copy so that the root's clipList stays as it is. If the copy can't be
    // allocated, the exposure is skipped and the map still stands.
    Region* r = miNewRegion(nullptr, 1);
    if (r) {
      miCopyRegionContents(r, &w->clipList);
      if (s->ExposeWindowRegion) s->ExposeWindowRegion(w, r, nullptr);
      miFreeRegion(r);
    }
    return Success;
  }
  // This has to come before kMapped is set: a redirected window stays unmapped until someone maps
  // it for real.
  if (RedirectMap(w, client)) return Success;
  w->flags |= kMapped;
  SendMapNotify(w);
  // Under an unrealized parent nothing on screen changes. The window keeps kMapped alone, and
  // clipping, exposure and the pointer check are all left out.
  if (!IsRealized(w->parent)) return Success;
  // Realizes the subtree, so it must run before IsViewable is asked. An InputOnly window gets
  // realized but not viewable and skips the clipping passes below.
  MarkSubtreeMapped(w);
  if (IsViewable(w)) {
    WindowRecord* layer = nullptr;
    // With nothing else marked, the later passes look only at the siblings
    // from w down to the lowest one marked, not at all of them below w.
    WindowRecord* last = nullptr;
    bool marked;
    const WindowTreeHooks& tree = gWindowTreeHooks;
    // The hook route leaves layer null, so w becomes the layer. The screen's own route leaves last
    // null, which is what steers the later test to the full RevalidateWindows and ExposeTree
    // passes.
    if (tree.MapMarksAlone && tree.MapMarksAlone(s))
      marked = tree.MarkForMap(w, &last) != 0;
    else
      marked = s->MarkCoveredWindows ? s->MarkCoveredWindows(w, w, &layer) != 0 : false;
    if (!layer) layer = w;
    // Save-unders are worked out after marking but before the clips are recomputed. The result is
    // only remembered here and applied once the exposures are done.
    bool su = UsesSaveUnderCode(s) && s->ComputeSaveUnder && s->ComputeSaveUnder(layer, w->nextSib);
    if (marked && last) {
      // Both calls stop at last, the lowest marked sibling, because clips further down do not
      // change.
      tree.RevalidateWindowsThrough(w->parent, w, last, ValidateMap);
      tree.ExposeChildren(w->parent, w, last);
    } else if (marked) {
      if (s->RevalidateWindows) s->RevalidateWindows(layer->parent, layer, ValidateMap);
      if (s->ExposeTree) s->ExposeTree(layer->parent);
    }
    if (su && s->ApplySaveUnderChanges) s->ApplySaveUnderChanges(layer, w->nextSib);
    // The screen's follow-up hook comes last, after new clips, exposures and save-under changes
    // are in place, and only if something was marked.
    if (marked && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, layer, ValidateMap);
  }
  // Runs for InputOnly windows as well: they have nothing to paint but can still come to lie under
  // the pointer.
  RecheckPointerWindowAfterMapping(w);
  return Success;
}

// Maps the unmapped children from top to bottom, marking as it goes, and then recomputes clips and
// exposes once for the whole batch instead of once per child.
int MapSubwindowsCore(WindowRecord* parent, ClientRecord* client) {
  ScreenRecord* s = parent->drawable.screen;
  // The topmost child mapped by this call. Null after the loop means that nothing was mapped, and
  // then all later passes are skipped.
  WindowRecord* firstMapped = nullptr;
  bool marked = false;
  bool anySaveUnder = false;
  // The children viewable before any is mapped here, in stacking order: the
  // only siblings below a newly mapped child that marking must look at.
  WindowRecord** viewable = nullptr;
  // Index of the first entry in viewable that lies below the child being handled. With children A
  // (unmapped), B (viewable), C (unmapped), D (viewable) the array is B, D: A is marked against
  // both, passing B moves below to 1, and C is marked against D alone.
  size_t viewableCount = 0, below = 0;
  auto* const markCovered = gWindowTreeHooks.MarkCoveredBySiblings;
  // The sibling list is used only if the screen's slot is flagged as the direct routine, the hook
  // exists and the parent is realized. Otherwise no child becomes viewable or the screen's own
  // routine must do the marking.
  bool direct = (s->directSlots & kDirectMarkCoveredWindows) && markCovered && IsRealized(parent);
  if (direct) {
    for (WindowRecord* c = parent->firstChild; c; c = c->nextSib) viewableCount += IsViewable(c);
    if (viewableCount && !(viewable = XallocArray<WindowRecord*>(viewableCount))) direct = false;
    size_t i = 0;
    for (WindowRecord* c = parent->firstChild; c && viewable; c = c->nextSib)
      if (IsViewable(c)) viewable[i++] = c;
  }
  for (WindowRecord* c = parent->firstChild; c; c = c->nextSib) {
    if (IsMapped(c)) {
      // The array has the same order as the sibling list, so comparing one entry is enough to step
      // over a child that was viewable from the start.
      if (below < viewableCount && viewable[below] == c) ++below;
      continue;
    }
    // A redirected child stays unmapped, does not count as firstMapped and does not hold up its
    // siblings.
    if (RedirectMap(c, client)) continue;
    c->flags |= kMapped;
    SendMapNotify(c);
    if (!firstMapped) firstMapped = c;
    if (IsRealized(parent)) {
      MarkSubtreeMapped(c);
      if (IsViewable(c)) {
        if (direct)
          marked |= markCovered(c, viewable + below, viewableCount - below) != 0;
        else if (s->MarkCoveredWindows)
          marked |= s->MarkCoveredWindows(c, c, nullptr) != 0;
        if (UsesSaveUnderCode(s)) anySaveUnder = true;
      }
    }
  }
  XallocFree(viewable);
  if (!firstMapped) return Success;
  WindowRecord* layer = s->FirstChildWindow ? s->FirstChildWindow(parent) : parent->firstChild;
  if (!layer) layer = firstMapped;
  // The screen may keep the children in a layer that hangs under another window. Marking is then
  // done from the layer, and revalidation starts at it under its own parent.
  if (layer->parent != parent) {
    if (s->MarkCoveredWindows) marked |= s->MarkCoveredWindows(layer, layer, nullptr) != 0;
    firstMapped = layer;
  }
  WindowRecord* suFirst = nullptr;
  if (marked) {
    if (anySaveUnder && s->ComputeSaveUnder) {
      if (layer->parent != parent) {
        if (s->ComputeSaveUnder(layer, layer)) suFirst = layer;
      } else {
        // ComputeSaveUnder stands first in the condition on purpose: it must run for every child,
        // even after suFirst has been found. suFirst keeps the topmost child whose state changed.
        for (WindowRecord* c = parent->firstChild; c; c = c->nextSib)
          if (s->ComputeSaveUnder(c, c->nextSib) && !suFirst) suFirst = c;
      }
    }
    if (s->RevalidateWindows) s->RevalidateWindows(layer->parent, firstMapped, ValidateMap);
    if (s->ExposeTree) s->ExposeTree(layer->parent);
  }
  if (suFirst && s->ApplySaveUnderChanges) s->ApplySaveUnderChanges(layer, suFirst->nextSib);
  if (marked && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, firstMapped, ValidateMap);
  // One pointer check covers all children mapped above.
  RecheckPointerWindow();
  return Success;
}

// With fromConfigure set, marking, revalidation, exposure and the pointer check are left to the
// caller, which is in the middle of its own layout change. Roots and windows already unmapped are
// ignored.
int UnmapWindowCore(WindowRecord* w, bool fromConfigure) {
  if (!IsMapped(w) || !w->parent) return Success;
  ScreenRecord* s = w->drawable.screen;
  SendUnmapNotify(w, fromConfigure);
  // Both states are read now because clearing kMapped and MarkSubtreeUnmapped change them, while
  // the steps after that depend on how things were before.
  bool wasViewable = IsViewable(w);
  bool wasRealized = IsRealized(w);
  WindowRecord* layer = w;
  WindowRecord* lower = w->nextSib;
  if (wasViewable && !fromConfigure) {
    // The marker stands in valdata in place of a real validation record, so that w takes part in
    // the validation as a window going away. It is recognized by comparing the pointer.
    SetValidationMark(w, kUnmapMarker);
    // Marking starts at the next sibling while w is still mapped: windows below it can gain the
    // area it gives up, and so can the parent, which is marked separately.
    if (s->MarkCoveredWindows) s->MarkCoveredWindows(w, w->nextSib, &layer);
    if (!layer) layer = w;
    if (s->MarkWindowForValidation) s->MarkWindowForValidation(layer->parent);
  }
  w->flags &= ~kMapped;
  if (wasRealized) MarkSubtreeUnmapped(w, fromConfigure);
  if (wasViewable) {
    if (!fromConfigure) {
      if (s->RevalidateWindows) s->RevalidateWindows(layer->parent, w, ValidateUnmap);
      if (s->ExposeTree) s->ExposeTree(layer->parent);
    }
    // Unlike the clipping passes, this also runs for fromConfigure, using the layer and the lower
    // sibling noted at the start.
    if (UsesSaveUnderCode(s) && s->ComputeSaveUnder && s->ComputeSaveUnder(layer, lower) &&
        s->ApplySaveUnderChanges)
      s->ApplySaveUnderChanges(layer, lower);
    w->flags &= ~kDIXSaveUnder;
    if (!fromConfigure && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, w, ValidateUnmap);
  }
  // If no pass has consumed the marker, it must go now; otherwise the next operation would take it
  // for a validation in progress.
  if (w->valdata == kUnmapMarker) SetValidationMark(w, nullptr);
  if (wasRealized && !fromConfigure) RecheckPointerWindow();
  return Success;
}

// Works from the bottom child to the top, clearing flags and leaving markers, and then makes one
// validation pass for the whole group. A parent without children returns at once.
int UnmapSubwindowsCore(WindowRecord* parent) {
  if (!parent->firstChild) return Success;
  ScreenRecord* s = parent->drawable.screen;
  bool parentViewable = IsViewable(parent);
  bool parentRealized = IsRealized(parent);
  // Asked before any child is unmapped, and only for a viewable parent; otherwise the plain first
  // child serves.
  WindowRecord* layer = parentViewable && s->FirstChildWindow ? s->FirstChildWindow(parent) : parent->firstChild;
  bool marked = false;
  bool parentSelects = AllMasks(parent) & SubstructureNotifyMask;
  for (WindowRecord* c = parent->lastChild; c; c = c->prevSib) {
    if (!IsMapped(c)) continue;
    // The same test as SelectsStructure, with the parent's half worked out once before the loop.
    // Byte 12 of the event stays 0, since this unmap does not come from a configure.
    if (parentSelects || (AllMasks(c) & StructureNotifyMask)) {
      ProtocolEvent e{};
      e.set8(0, UnmapNotify);
      e.set32(8, c->drawable.id);
      DeliverStructureEvent(c, &e, 1, nullptr);
    }
    if (IsViewable(c)) {
      SetValidationMark(c, kUnmapMarker);
      marked = true;
    }
    c->flags &= ~kMapped;
    if (IsRealized(c)) MarkSubtreeUnmapped(c, false);
    if (parentViewable) {
      c->flags &= ~kDIXSaveUnder;
      // Done before revalidation, while clipList still describes what the child shows; afterwards
      // the area to save would be lost.
      if (c->backStorage && s->SaveHiddenAreas) s->SaveHiddenAreas(c, &c->clipList, 0, 0);
    }
  }
  if (parentViewable) {
    if (!layer) layer = parent;
    WindowRecord* firstChanged = nullptr;
    if (marked) {
      // If the layer hangs directly under the parent, marking the parent is enough. Otherwise the
      // windows covered from the layer on are marked, then the layer's parent, and then the chain
      // from parent upward until that window is reached.
      if (layer->parent == parent) {
        if (s->MarkWindowForValidation) s->MarkWindowForValidation(parent);
      } else {
        if (s->MarkCoveredWindows) s->MarkCoveredWindows(parent, layer, nullptr);
        if (s->MarkWindowForValidation) {
          s->MarkWindowForValidation(layer->parent);
          for (WindowRecord* p = parent; p && p != layer->parent; p = p->parent) s->MarkWindowForValidation(p);
        }
        // Stays null in the ordinary case; only with a separate layer are the later passes given a
        // child to start from.
        firstChanged = parent->firstChild;
      }
      if (s->RevalidateWindows) s->RevalidateWindows(layer->parent, firstChanged, ValidateUnmap);
      if (s->ExposeTree) s->ExposeTree(layer->parent);
    }
    if (UsesSaveUnderCode(s) && s->ComputeSaveUnder && s->ComputeSaveUnder(layer, layer) &&
        s->ApplySaveUnderChanges)
      s->ApplySaveUnderChanges(layer, layer);
    if (marked && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, firstChanged, ValidateUnmap);
  }
  // Removes markers that the validation left behind. It also covers the case where the screen has
  // no RevalidateWindows at all.
  for (WindowRecord* c = parent->firstChild; c; c = c->nextSib)
    if (c->valdata == kUnmapMarker) SetValidationMark(c, nullptr);
  if (parentRealized) RecheckPointerWindow();
  return Success;
}

// Asks the screen for its current list, so the answer holds only for this moment. A screen without
// the hook or with a maximum of zero has nothing installed.
bool IsColormapInstalled(uint32_t cmap, WindowRecord* w) {
  ScreenRecord* s = w->drawable.screen;
  if (!s->ListInstalledColormaps || s->maxInstalledCmaps == 0) return false;
  uint32_t ids[64];
  int n = s->ListInstalledColormaps(s, ids);
  for (int i = 0; i < n && i < 64; ++i)
    if (ids[i] == cmap) return true;
  return false;
}

// The values array is packed, one entry per set bit of mask, lowest bit first. Work stops at the
// first error, but attributes already applied stay applied, and the screen hook and border repaint
// at the end still run for them. The variable changed collects what the screen is told about.
int ChangeWindowAttributesCore(WindowRecord* w, uint32_t mask, const uint32_t* values, ClientRecord* client) {
  // For an InputOnly window one bit outside this set refuses the whole request before anything has
  // changed.
  if (w->drawable.cls == InputOnly && (mask & ~0x5A20u)) return BadMatch;
  ScreenRecord* s = w->drawable.screen;
  int error = Success;
  uint32_t changed = 0;
  bool checkOptional = false;
  bool borderRepaint = false;
  const uint32_t* v = values;
  for (uint32_t walk = mask; walk && error == Success;) {
    // Isolates the lowest set bit. For mask 0xA the first round gives 2 and uses values[0], the
    // second gives 8 and uses values[1].
    uint32_t bit = walk & (~walk + 1);
    walk &= ~bit;
    uint32_t val = *v++;
    changed |= bit;
    switch (bit) {
      case CWBackPixmap: {
        // Remembered before the kind changes: entering or leaving ParentRelative moves the tile
        // origin, and the border has to be repainted with it.
        bool wasRelative = BackgroundKind(w) == BackgroundParentRelative;
        if (val == 0) {
          // An untrusted client can't have a window without a background, through which it could
          // see what lies beneath. The attribute is dropped without an error, and its value has
          // already been consumed, so later bits stay in step.
          if (client && client->trustLevel != XSecurityClientTrusted) {
            changed &= ~bit;
            break;
          }
          if (BackgroundKind(w) == BackgroundPixmap) ReleasePixmap(w->background.pixmap);
          w->flags &= ~kBackgroundKindMask;
          // A root can't go without a background, so None gives it the default tile.
          if (!w->parent) MakeRootBackgroundTile(w);
        } else if (val == 1) {
          // ParentRelative shares the parent's tile, which only works if the depths are equal.
          if (w->parent && w->parent->drawable.depth != w->drawable.depth) {
            error = BadMatch;
            break;
          }
          if (BackgroundKind(w) == BackgroundPixmap) ReleasePixmap(w->background.pixmap);
          if (w->parent) {
            w->flags = (w->flags & ~kBackgroundKindMask) | BackgroundParentRelative;
          } else {
            w->flags &= ~kBackgroundKindMask;
            MakeRootBackgroundTile(w);
          }
        } else {
          auto* p = static_cast<PixmapRecord*>(CheckedLookupResourceOfType(client, val, RT_PIXMAP, SecurityReadAccess));
          if (!p) {
            client->errorValue = val;
            error = BadPixmap;
            break;
          }
          if (p->drawable.depth != w->drawable.depth || p->drawable.screen != s) {
            error = BadMatch;
            break;
          }
          // The new reference is taken before the old one is released. If val names the pixmap
          // already in use, its count goes from 2 to 3 and back to 2 rather than dipping on the
          // way.
          p->refcnt++;
          if (BackgroundKind(w) == BackgroundPixmap) ReleasePixmap(w->background.pixmap);
          w->background.pixmap = p;
          w->flags = (w->flags & ~kBackgroundKindMask) | BackgroundPixmap;
        }
        if (wasRelative || BackgroundKind(w) == BackgroundParentRelative) borderRepaint = true;
        break;
      }
      case CWBackPixel:
        // Leaving ParentRelative moves the border tile's origin too.
        if (BackgroundKind(w) == BackgroundParentRelative) borderRepaint = true;
        if (BackgroundKind(w) == BackgroundPixmap) ReleasePixmap(w->background.pixmap);
        w->flags = (w->flags & ~kBackgroundKindMask) | BackgroundPixel;
        w->background.pixel = val;
        // When both background bits are given, the pixmap has the lower bit and is handled first,
        // so the pixel wins and the screen hears only of the pixel.
        changed &= ~CWBackPixmap;
        break;
      case CWBorderPixmap:
        // Zero means copying the parent's border, which needs a parent of the same depth.
        if (val == 0) {
          if (!w->parent || w->parent->drawable.depth != w->drawable.depth) {
            error = BadMatch;
            break;
          }
          if (!(w->flags & kBorderIsPixel)) ReleasePixmap(w->border.pixmap);
          if (w->parent->flags & kBorderIsPixel) {
            w->flags |= kBorderIsPixel;
            w->border.pixel = w->parent->border.pixel;
            // The parent's border turned out to be a plain pixel, so the change is reported as
            // one: the pixmap bit is swapped for the pixel bit.
            changed = (changed & ~CWBorderPixmap) | CWBorderPixel;
          } else {
            w->flags &= ~kBorderIsPixel;
            w->border.pixmap = w->parent->border.pixmap;
            w->border.pixmap->refcnt++;
          }
        } else {
          auto* p = static_cast<PixmapRecord*>(CheckedLookupResourceOfType(client, val, RT_PIXMAP, SecurityReadAccess));
          if (!p) {
            client->errorValue = val;
            error = BadPixmap;
            break;
          }
          if (p->drawable.depth != w->drawable.depth || p->drawable.screen != s) {
            error = BadMatch;
            break;
          }
          p->refcnt++;
          if (!(w->flags & kBorderIsPixel)) ReleasePixmap(w->border.pixmap);
          w->border.pixmap = p;
          w->flags &= ~kBorderIsPixel;
        }
        break;
      case CWBorderPixel:
        if (!(w->flags & kBorderIsPixel)) ReleasePixmap(w->border.pixmap);
        w->flags |= kBorderIsPixel;
        w->border.pixel = val;
        changed &= ~CWBorderPixmap;
        break;
      case CWBitGravity:
        if (val > 10) {
          client->errorValue = val;
          error = BadValue;
        } else {
          w->flags = (w->flags & ~kBitGravityMask) | (val << kBitGravityShift);
        }
        break;
      case CWWinGravity:
        if (val > 10) {
          client->errorValue = val;
          error = BadValue;
        } else {
          w->flags = (w->flags & ~kWinGravityMask) | (val << kWinGravityShift);
        }
        break;
      case CWBackingStore:
        if (val > 2) {
          client->errorValue = val;
          error = BadValue;
        } else {
          w->flags = (w->flags & ~kBackingStoreMask) | (val << kBackingStoreShift);
          // An explicit choice by a client ends the server's forced setting, which
          // FillGetWindowAttributesReply would otherwise hide from clients.
          w->flags &= ~kForcedBS;
        }
        break;
      case CWBackingPlanes:
        // All ones is what a window without an optional record reports anyway, so no record is
        // made for it. The next case does the same with zero.
        if (!w->optional && val == ~0u) break;
        if (!AttachWindowOptional(w)) {
          error = BadAlloc;
          break;
        }
        w->optional->backingBitPlanes = val;
        // Back at the default, the record may have become superfluous. This is only noted, because
        // other attributes in the same request may still need it.
        if (val == ~0u) checkOptional = true;
        break;
      case CWBackingPixel:
        if (!w->optional && val == 0) break;
        if (!AttachWindowOptional(w)) {
          error = BadAlloc;
          break;
        }
        w->optional->backingPixel = val;
        if (val == 0) checkOptional = true;
        break;
      case CWOverrideRedirect:
        if (val > 1) {
          client->errorValue = val;
          error = BadValue;
        } else if (val) {
          w->flags |= kOverrideRedirect;
        } else {
          w->flags &= ~kOverrideRedirect;
        }
        break;
      case CWSaveUnder: {
        if (val > 1) {
          client->errorValue = val;
          error = BadValue;
          break;
        }
        bool cur = (w->flags & kSaveUnder) != 0;
        // Only a viewable window below a root needs its save-unders recomputed at once. In other
        // cases the flag alone is stored and takes effect later.
        if (w->parent && (val != 0) != cur && IsViewable(w) && UsesSaveUnderCode(s)) {
          SaveUnderCountDelta += val ? 1 : -1;
          w->flags = val ? (w->flags | kSaveUnder) : (w->flags & ~kSaveUnder);
          WindowRecord* first = w->firstChild && s->FirstChildWindow ? s->FirstChildWindow(w)->parent : w;
          if (s->ComputeSaveUnder && s->ComputeSaveUnder(first, w->nextSib) && s->ApplySaveUnderChanges)
            s->ApplySaveUnderChanges(first, w->nextSib);
        } else {
          w->flags = val ? (w->flags | kSaveUnder) : (w->flags & ~kSaveUnder);
        }
        break;
      }
      case CWEventMask:
        error = SelectWindowEvents(w, client, val);
        break;
      case CWDontPropagate: {
        bool co = false;
        error = SetDoNotPropagateMask(w, client, val, &co);
        if (co) checkOptional = true;
        break;
      }
      case CWColormap: {
        uint32_t cmap = val;
        // Zero means the parent's colormap. It needs a parent, the same visual and a parent that
        // has a colormap; the id found then goes through the same checks as one given by the
        // client.
        if (cmap == 0) {
          if (!w->parent) {
            error = BadMatch;
            break;
          }
          if (w->optional && w->optional->visual != WindowVisual(w->parent)) {
            error = BadMatch;
            break;
          }
          cmap = w->parent->drawable.cls == InputOnly ? 0 : WindowColormap(w->parent);
          if (cmap == 0) {
            error = BadMatch;
            break;
          }
        }
        void* c = CheckedLookupResourceOfType(client, cmap, RT_COLORMAP, SecurityReadAccess);
        if (!c) {
          client->errorValue = cmap;
          error = BadColor;
          break;
        }
        if ((ColormapVisual(c) != WindowVisual(w)) || (ColormapScreen(c) != s)) {
          error = BadMatch;
          break;
        }
        // Setting the colormap it already has ends here: the children are left alone and no event
        // goes out.
        if (cmap == WindowColormap(w)) break;
        if (w->optional && w->parent && cmap == WindowColormap(w->parent)) checkOptional = true;
        if (!AttachWindowOptional(w)) {
          error = BadAlloc;
          break;
        }
        // Children without a record of their own inherit through w. They get records holding the
        // old colormap before w changes, so that they keep it. If one allocation fails, w is left
        // unchanged.
        for (WindowRecord* ch = w->firstChild; ch; ch = ch->nextSib)
          if (!ch->optional && !AttachWindowOptional(ch)) error = BadAlloc;
        if (error) break;
        w->optional->colormap = cmap;
        // The reverse step: a child whose own colormap now equals w's can inherit again and may
        // lose its record.
        for (WindowRecord* ch = w->firstChild; ch; ch = ch->nextSib)
          if (ch->optional && ch->optional->colormap == cmap) DropDefaultWindowOptional(ch);
        ProtocolEvent e{};
        e.set8(0, ColormapNotify);
        e.set32(4, w->drawable.id);
        e.set32(8, cmap);
        // Byte 12 says that the window has a new colormap, as opposed to a colormap being
        // installed or removed; byte 13 says whether it is installed now.
        e.set8(12, 1);
        e.set8(13, IsColormapInstalled(cmap, w) ? 1 : 0);
        DeliverStructureEvent(w, &e, 1, nullptr);
        break;
      }
      case CWCursor: {
        CursorRecord* cursor = nullptr;
        if (val != 0) {
          cursor = static_cast<CursorRecord*>(CheckedLookupResourceOfType(client, val, RT_CURSOR, SecurityReadAccess));
          if (!cursor) {
            client->errorValue = val;
            error = BadCursor;
            break;
          }
        } else if (!w->parent) {
          // A root has no parent to inherit from, so None gives it the default cursor.
          cursor = RootCursor();
        }
        CursorRecord* current = WindowCursor(w);
        if (cursor == current) break;
        // As with colormaps, inheriting children get their own record first so that they keep the
        // old cursor. Those flagged kNoCursor are passed over.
        for (WindowRecord* ch = w->firstChild; ch; ch = ch->nextSib)
          if (!ch->optional && !(ch->flags & kNoCursor) && !AttachWindowOptional(ch)) error = BadAlloc;
        if (error) break;
        CursorRecord* old = w->optional ? w->optional->cursor : nullptr;
        if (cursor) {
          if (w->optional && w->parent && cursor == WindowCursor(w->parent)) checkOptional = true;
          if (!AttachWindowOptional(w)) {
            error = BadAlloc;
            break;
          }
          // Read again, because the record may have been made only just now and may hold a cursor
          // whose reference must be given back.
          old = w->optional->cursor;
          w->optional->cursor = cursor;
          ReferenceCursor(cursor);
          w->flags &= ~kNoCursor;
          for (WindowRecord* ch = w->firstChild; ch; ch = ch->nextSib)
            if (ch->optional && ch->optional->cursor == cursor) DropDefaultWindowOptional(ch);
        } else {
          w->flags |= kNoCursor;
          if (w->optional) {
            w->optional->cursor = nullptr;
            checkOptional = true;
          }
        }
        if (IsRealized(w)) SpriteCursorChanged(w);
        // Released last, after the window and the sprite have moved on to the new cursor, so that
        // neither is left with a freed one.
        if (old) ReleaseCursor(old, 0);
        break;
      }
      default:
        client->errorValue = mask;
        error = BadValue;
        break;
    }
    // A failed attribute is not reported to the screen, while those before it still are.
    if (error) changed &= ~bit;
  }
  // Waits until the loop is over, when it is known which of the record's fields still differ from
  // their defaults.
  if (checkOptional) DropDefaultWindowOptional(w);
  if (s->ChangeWindowAttributes) s->ChangeWindowAttributes(w, changed);
  if (((changed & (CWBorderPixmap | CWBorderPixel)) || borderRepaint) && IsViewable(w) &&
      (w->borderWidth || (w->optional && w->optional->clipShape))) {
    Region* r = miNewRegion(nullptr, 1);
    if (r) {
      // The visible area with border minus the inside leaves the frame alone. An unobscured 100x50
      // window with a border of 2 gives 104x54 less 100x50, a ring 2 pixels wide.
      miRegionSubtract(r, &w->borderClip, &w->winSize);
      if (s->PaintWindowBorder) s->PaintWindowBorder(w, r, 1);
      miFreeRegion(r);
    }
  }
  return error;
}

// The creator's mask is kept in the window itself and other clients' masks in a list, so the
// creator is checked first. A client that selected nothing gets 0.
uint32_t EventMaskOfClient(WindowRecord* w, ClientRecord* client) {
  if (ClientIndexOf(w->drawable.id) == client->index) return w->eventMask;
  if (w->optional)
    for (OtherClientSelection* o = w->optional->otherClients; o; o = o->next)
      if (ClientIndexOf(o->resource) == client->index) return o->mask;
  return 0;
}

// Sends the visibility state stored in the flags; it must be up to date before the call, as
// nothing is computed here.
void DeliverVisibilityNotify(WindowRecord* w) {
  ProtocolEvent e{};
  e.set8(0, VisibilityNotify);
  e.set32(4, w->drawable.id);
  e.set8(8, static_cast<uint8_t>((w->flags & kVisibilityMask) >> kVisibilityShift));
  DeliverStructureEvent(w, &e, 1, nullptr);
}
