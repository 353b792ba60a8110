// Backing store, screen and window side: set-up and the wrapped screen
// procedures, turning backing store on and off for a window, the backing
// pixmap (created, resized, dropped), the virtual states in which the saved
// area is only the recorded background, and clearing.
#include "mi/backing_store.h"

#include <cstring>

#include "core/base/settings.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/extension.h"
#include "core/protocol/screen.h"
#include "mi/backing_store_internal.h"
#include "mi/device_hooks.h"
#include "mi/valtree.h"

using namespace winflags;

// Keeps the contents of a window's hidden parts in a pixmap, wrapping the screen's procedures to
// do so. miBSTurnOn gives a window its record and a saved region in window coordinates; until real
// pixels are needed the record holds just a background (VirtualClean or VirtualDirty), and
// miBSCreatePixmap turns that into a PixmapValid pixmap by filling it through
// miBSClearAreaInternal. miBSDropPixmap leads back to NoPixmapYet, also from PixmapFailed.
// miSetupBackingStore has to run first, since the private indexes it takes are how the other
// functions find their screen and GC data.
int BackingStoreScreenIndex = -1;
// While this is -1, miBSCreateGC and miBSSetGuarantee leave GCs alone.
int BackingStoreGCIndex = -1;

namespace {

// For mode 1 miBSTurnOn sets up a saved area only while the window is viewable, for mode 2 even
// when it is not; 0 asks for none.
int ModeOf(const WindowRecord* w) { return static_cast<int>((w->flags & kBackingStoreMask) >> kBackingStoreShift); }

// The wrapped screen procedure runs with the saved one in its slot.
template <typename Slot, typename Call>
auto Unwrapped(ScreenRecord* s, Slot ScreenRecord::*slot, Slot saved, Slot mine, Call call) {
  // Without the saved procedure in the slot, a call made through the slot further down would land
  // in the wrapper again. The result is held while the slot is set back, so the callable must
  // return a value; the callers' lambdas therefore yield true or false when no procedure was
  // saved.
  s->*slot = saved;
  auto result = call();
  s->*slot = mine;
  return result;
}

// Gives back the reference miBSMakeVirtual took on a background pixmap. The kind is left as
// BackgroundNone, so a second call releases nothing.
void ReleaseRecordedBackground(BackingStoreWindowPrivate* bs, ScreenRecord* s) {
  if (bs->backgroundKind == BackgroundPixmap && bs->background.pixmap && s->DestroyPixmap)
    s->DestroyPixmap(bs->background.pixmap);
  bs->background.pixmap = nullptr;
  bs->backgroundKind = BackgroundNone;
}

// The window must have a record. Tiles are compared by pointer, so an equal picture in another
// pixmap counts as different; for kinds that carry no value the kind alone decides.
bool SameAsRecorded(const WindowRecord* w, int kind, uint32_t pixel, PixmapRecord* pixmap) {
  const BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (kind != bs->backgroundKind) return false;
  if (kind == BackgroundPixel) return pixel == bs->background.pixel;
  if (kind == BackgroundPixmap) return pixmap == bs->background.pixmap;
  return true;
}

void BindToBackingDC(PixmapRecord* p) {
  if (p && gMiDevice.bindBackingPixmap) gMiDevice.bindBackingPixmap(p);
}

}  // namespace

// When set, miBSTurnOn saves the whole window instead of the obscured part, a change to mode 0
// does not turn backing store off, and clearing the whole root keeps its pixmap.
bool miBSWholeWindow() { return gHostSettings.backingStoreWholeWindow; }

// Null before set-up and again after miBSCloseScreen has cleared the slot, so callers must test
// the result.
BackingStoreScreenPrivate* miBSScreenPrivate(ScreenRecord* s) {
  if (!s || BackingStoreScreenIndex < 0 || !s->devPrivates) return nullptr;
  return static_cast<BackingStoreScreenPrivate*>(s->devPrivates[BackingStoreScreenIndex]);
}

// Screen coordinates with an exclusive far edge: a window at x 10 that is 50 wide gives x1 10 and
// x2 60.
void miBSInsideBox(const WindowRecord* w, Box* box) {
  *box = Box{w->drawable.x, w->drawable.y, int32_t{w->drawable.x} + w->drawable.width,
             int32_t{w->drawable.y} + w->drawable.height};
}

// The shapes are intersected as they stand, so the region must already be relative to the window;
// miBSObscuredRegion moves it there first.
void miBSCutToShapes(const WindowRecord* w, Region* windowRelative) {
  if (!w->optional) return;
  if (w->optional->boundingShape) miIntersect(windowRelative, windowRelative, w->optional->boundingShape);
  if (w->optional->clipShape) miIntersect(windowRelative, windowRelative, w->optional->clipShape);
}

void miBSObscuredRegion(const WindowRecord* w, Region* out) {
  Box box;
  miBSInsideBox(w, &box);
  // The clip list is what shows, so its inverse within the window's box is what is hidden. Both
  // are in screen coordinates until the offset that follows.
  miRegionInvertInBox(out, &w->clipList, &box);
  miOffsetRegion(out, -w->drawable.x, -w->drawable.y);
  miBSCutToShapes(w, out);
}

void miBSWholeRegion(const WindowRecord* w, Region* out) {
  Box box{0, 0, w->drawable.width, w->drawable.height};
  miSetRegionToBox(out, &box);
  miBSCutToShapes(w, out);
}

// ---- set-up ----

void miSetupBackingStore(ScreenRecord* s, const BackingStoreDeviceProcs* procs) {
  // One screen: each set-up is a new generation's (the private counters
  // start again with it).
  BackingStoreScreenIndex = NewScreenPrivateIndex();
  // Each early return in this function comes before the first screen slot is changed, so a failed
  // set-up leaves the screen's procedures unwrapped.
  if (BackingStoreScreenIndex < 0) return;
  BackingStoreGCIndex = NewGCPrivateIndex();
  if (!ReserveGCPrivate(s, BackingStoreGCIndex, 0)) {
    BackingStoreGCIndex = -1;
    return;
  }
  auto* p = static_cast<BackingStoreScreenPrivate*>(Xalloc(sizeof(BackingStoreScreenPrivate)));
  if (!p) return;
  // The old procedures must be copied before the slots are overwritten; the wrappers call them and
  // miBSCloseScreen puts them back.
  p->CloseScreen = s->CloseScreen;
  p->GetImage = s->GetImage;
  p->GetSpans = s->GetSpans;
  p->ChangeWindowAttributes = s->ChangeWindowAttributes;
  p->CreateGC = s->CreateGC;
  p->DestroyWindow = s->DestroyWindow;
  p->device = procs;
  s->devPrivates[BackingStoreScreenIndex] = p;
  // Holds either the flag or 0, so miBSCloseScreen can simply OR it back in. The flag is cleared
  // below because GetImage now has to pass through miBSGetImage.
  p->getImageDirect = s->directSlots & kDirectGetImage;
  s->CloseScreen = miBSCloseScreen;
  s->GetImage = miBSGetImage;
  s->directSlots &= ~kDirectGetImage;
  s->wrappedSlots |= kWrappedCloseScreenByBackingStore;
  s->GetSpans = miBSGetSpans;
  s->ChangeWindowAttributes = miBSChangeWindowAttributes;
  s->CreateGC = miBSCreateGC;
  s->DestroyWindow = miBSDestroyWindow;
  // No earlier values of the slots from here on are kept, so miBSCloseScreen does not touch them.
  s->SaveHiddenAreas = miBSSaveHiddenAreas;
  s->RestoreExposedAreas = miBSRestoreExposedAreas;
  s->ExposeFromBacking = miBSExposeFromBacking;
  s->ShiftBackingStore = miBSShiftBackingStore;
  s->ClearBackingArea = miBSClearArea;
  s->SetDrawGuarantee = miBSSetGuarantee;
}

bool miBSCloseScreen(int index, ScreenRecord* s) {
  BackingStoreScreenPrivate* p = miBSScreenPrivate(s);
  // With the record gone, the flag tells whether the slot still holds this function; calling it
  // then would recurse without end.
  if (!p) return s->CloseScreen && !(s->wrappedSlots & kWrappedCloseScreenByBackingStore) ? s->CloseScreen(index, s) : true;
  s->CloseScreen = p->CloseScreen;
  s->GetImage = p->GetImage;
  s->directSlots |= p->getImageDirect;
  s->wrappedSlots &= ~kWrappedCloseScreenByBackingStore;
  s->GetSpans = p->GetSpans;
  s->ChangeWindowAttributes = p->ChangeWindowAttributes;
  s->CreateGC = p->CreateGC;
  // Windows destroyed after this must not reach the freed record.
  s->DestroyWindow = p->DestroyWindow;
  s->devPrivates[BackingStoreScreenIndex] = nullptr;
  XallocFree(p);
  // The slot was restored above, so this reaches the wrapped procedure and not this one.
  return s->CloseScreen ? s->CloseScreen(index, s) : true;
}

void miBSGetSpans(DrawableRecord*, int, DDXPoint*, int*, int, char*) { LogPrintf("miBSGetSpans\n"); }

bool miBSChangeWindowAttributes(WindowRecord* w, uint32_t mask) {
  ScreenRecord* s = w->drawable.screen;
  BackingStoreScreenPrivate* p = miBSScreenPrivate(s);
  if (!p) return true;
  bool result = Unwrapped(s, &ScreenRecord::ChangeWindowAttributes, p->ChangeWindowAttributes,
                          &miBSChangeWindowAttributes,
                          [&] { return p->ChangeWindowAttributes ? p->ChangeWindowAttributes(w, mask) : true; });
  // Acts on the window's new mode, so it has to follow the wrapped call and is skipped when that
  // call fails. A save-under window keeps its record even at mode 0.
  if (result && (mask & CWBackingStore)) {
    if (ModeOf(w) != 0 || (w->flags & kDIXSaveUnder))
      miBSTurnOn(w);
    else if (!miBSWholeWindow())
      miBSTurnOff(w);
  }
  return result;
}

bool miBSCreateGC(GCRecord* gc) {
  ScreenRecord* s = gc->screen;
  BackingStoreScreenPrivate* p = miBSScreenPrivate(s);
  if (!p) return false;
  bool result = Unwrapped(s, &ScreenRecord::CreateGC, p->CreateGC, &miBSCreateGC,
                          [&] { return p->CreateGC ? p->CreateGC(gc) : false; });
  // The GC's own function table is parked in the private slot and the deferred table takes its
  // place. The full backing store private is attached later, by miBSSetGuarantee for one.
  if (result && BackingStoreGCIndex >= 0 && BackingStoreGCIndex < s->gcPrivateCount && gc->devPrivates) {
    gc->devPrivates[BackingStoreGCIndex] = const_cast<GCFunctionTable*>(gc->funcs);
    gc->funcs = &BackingStoreDeferredGCFuncs;
  }
  return result;
}

bool miBSDestroyWindow(WindowRecord* w) {
  ScreenRecord* s = w->drawable.screen;
  BackingStoreScreenPrivate* p = miBSScreenPrivate(s);
  bool result = true;
  if (p)
    result = Unwrapped(s, &ScreenRecord::DestroyWindow, p->DestroyWindow, &miBSDestroyWindow,
                       [&] { return p->DestroyWindow ? p->DestroyWindow(w) : true; });
  // Done after the wrapped procedure, and without a screen record too, so the window's memory must
  // still be there when that procedure returns. A window with no record is left as it is.
  miBSTurnOff(w);
  return result;
}

// ---- the window's record ----

void miBSTurnOn(WindowRecord* w) {
  ScreenRecord* s = w->drawable.screen;
  if (!s || s->backingStoreSupport == 0) return;
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs) {
    bs = static_cast<BackingStoreWindowPrivate*>(XallocZeroed(1, sizeof(BackingStoreWindowPrivate)));
    if (!bs) return;
    miInitRegion(&bs->saved, nullptr, 0);
    bs->viewable = IsViewable(w) ? 1 : 0;
    bs->status = NoPixmapYet;
    bs->backgroundKind = BackgroundNone;
    w->backStorage = bs;
  }
  int mode = ModeOf(w);
  bool viewable = IsViewable(w);
  if (bs->status == NoPixmapYet && ((mode == 1 && viewable) || mode == 2)) {
    if (miBSWholeWindow())
      miBSWholeRegion(w, &bs->saved);
    else
      miBSObscuredRegion(w, &bs->saved);
    // Must come before miBSMakeVirtual, which keeps VirtualDirty but turns any other status into
    // VirtualClean.
    if (viewable) bs->status = VirtualDirty;
    miBSMakeVirtual(w);
    // The client draws what is newly kept.
    miSendExposeEvents(w, &bs->saved, 0, 0);
  } else if (!viewable && bs->status != NoPixmapYet) {
    miMakeRegionEmpty(&bs->saved);
    miBSDropPixmap(w);
  }
}

// The pixmap and the recorded background are released through the record, so they go before the
// record itself is freed.
void miBSTurnOff(WindowRecord* w) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs) return;
  miBSDropPixmap(w);
  miReleaseRegionData(&bs->saved);
  XallocFree(bs);
  w->backStorage = nullptr;
}

// Leaves the saved region alone; callers that want it empty do that themselves.
void miBSDropPixmap(WindowRecord* w) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs) return;
  ScreenRecord* s = w->drawable.screen;
  if (bs->pixmap && s->DestroyPixmap) s->DestroyPixmap(bs->pixmap);
  bs->pixmap = nullptr;
  bs->x = bs->y = 0;
  ReleaseRecordedBackground(bs, s);
  bs->status = NoPixmapYet;
  // A GC's serial number is compared with the drawable's before drawing, so a new number makes GCs
  // validated earlier be validated again.
  w->drawable.serialNumber = NextSerialNumber();
}

// Records the window's present background as the content of the saved area, so that no pixmap is
// needed while the area holds nothing else.
void miBSMakeVirtual(WindowRecord* w) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs) return;
  ReleaseRecordedBackground(bs, w->drawable.screen);
  bs->backgroundKind = static_cast<uint8_t>(BackgroundKind(w));
  if (bs->backgroundKind == BackgroundPixel) {
    bs->background.pixel = w->background.pixel;
  } else if (bs->backgroundKind == BackgroundPixmap) {
    bs->background.pixmap = w->background.pixmap;
    // The record holds its own reference, so the tile outlives a change of the window's
    // background; ReleaseRecordedBackground gives it back.
    if (bs->background.pixmap) bs->background.pixmap->refcnt++;
  }
  if (bs->status != VirtualDirty) bs->status = VirtualClean;
  // A parent's background cannot be kept as a value.
  if (bs->backgroundKind == BackgroundParentRelative) miBSCreatePixmap(w, nullptr);
}

void miBSCreatePixmap(WindowRecord* w, const Box* box) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  // A failed allocation is not tried again until miBSDropPixmap resets the status.
  if (!bs || bs->status == PixmapFailed) return;
  // Nothing saved needs no pixmap (an empty one cannot be made and would
  // leave the window failed for good).
  if (!bs->pixmap && !miRegionHasArea(&bs->saved)) return;
  ScreenRecord* s = w->drawable.screen;
  bool isVirtual = bs->status == VirtualClean || bs->status == VirtualDirty;
  if (!bs->pixmap) {
    const Box& e = bs->saved.extents;
    // The pixmap covers just the extents of the saved region, and bs->x and bs->y give its corner
    // in the window. With extents from (40, 10) to (100, 60) it is 60 by 50, and window point (45,
    // 12) lies at (5, 2) in it.
    bs->x = static_cast<int16_t>(e.x1);
    bs->y = static_cast<int16_t>(e.y1);
    bs->pixmap = miBSNewPixmap(s, e.x2 - e.x1, e.y2 - e.y1, w->drawable.depth);
    if (!bs->pixmap) {
      bs->x = bs->y = 0;
      bs->status = PixmapFailed;
      return;
    }
    BindToBackingDC(bs->pixmap);
  }
  // Set before the fill, because miBSClearAreaInternal draws only into a PixmapValid pixmap and
  // returns at once for NoPixmapYet.
  bs->status = PixmapValid;
  // The new pixmap starts as what the virtual state stood for: the recorded
  // background, put in place of the window's own for the fill.
  uint32_t savedFlags = w->flags;
  // Kept so that the window gets its own background back after the fill, which reads the window's
  // fields.
  auto savedBackground = w->background;
  if (isVirtual) {
    w->flags = (w->flags & ~kBackgroundKindMask) | bs->backgroundKind;
    if (bs->backgroundKind == BackgroundPixel)
      w->background.pixel = bs->background.pixel;
    else
      w->background.pixmap = bs->background.pixmap;
  }
  Box b = box ? *box : bs->saved.extents;
  // A height of 0 would be taken by miBSClearAreaInternal as down to the window's bottom edge.
  if (b.y2 > b.y1) {
    // Exposures are wanted only when no virtual background stood for the content, as the client
    // then has to draw it. The last argument keeps a clear of the whole root from dropping the
    // pixmap just made.
    Region* r = miBSClearAreaInternal(w, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1, !isVirtual, true);
    if (r) {
      miSendExposeEvents(w, r, w->drawable.x, w->drawable.y);
      miFreeRegion(r);
    }
  }
  if (isVirtual) {
    w->flags = savedFlags;
    w->background = savedBackground;
    // The background is now in the pixels. It is released only after the window's own is back,
    // since the window borrowed the pointer during the fill without a reference.
    ReleaseRecordedBackground(bs, s);
  }
}

// Fits the pixmap to the extents of a saved region that has already been changed. dx and dy say
// how far the old contents move in the window; with keep false nothing is copied, and a pixmap of
// the right size is reused as it is.
void miBSResizePixmap(WindowRecord* w, int dx, int dy, bool keep) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs || !bs->pixmap) return;
  ScreenRecord* s = w->drawable.screen;
  PixmapRecord* old = bs->pixmap;
  const Box e = bs->saved.extents;
  int width = e.x2 - e.x1, height = e.y2 - e.y1;
  PixmapRecord* fresh = old;
  if (!miRegionHasArea(&bs->saved)) {
    // Nothing left to keep.
    fresh = nullptr;
    bs->status = NoPixmapYet;
  } else if (width != old->drawable.width || height != old->drawable.height) {
    if (keep) {
      fresh = miBSNewPixmap(s, width, height, w->drawable.depth);
      if (!fresh) bs->status = PixmapFailed;
    } else {
      fresh = nullptr;
      bs->status = NoPixmapYet;
    }
  }
  if (fresh) {
    int oldX = bs->x, oldY = bs->y;
    // An unchanged pixmap is copied onto itself only when its contents shift. The target is the
    // old corner, moved, seen from the new one: old x 10, dx 5 and new extents starting at 12 give
    // 3.
    if (keep && (fresh != old || oldX + dx != e.x1 || oldY + dy != e.y1)) {
      if (fresh != old) BindToBackingDC(fresh);
      if (GCRecord* gc = TakeScratchGC(w->drawable.depth, s)) {
        ValidateGCIfNeeded(&fresh->drawable, gc);
        if (gc->ops && gc->ops->CopyArea)
          if (Region* r = gc->ops->CopyArea(&old->drawable, &fresh->drawable, gc, 0, 0, old->drawable.width,
                                            old->drawable.height, oldX + dx - e.x1, oldY + dy - e.y1))
            miFreeRegion(r);
        ReturnScratchGC(gc);
      }
    }
    bs->x = static_cast<int16_t>(e.x1);
    bs->y = static_cast<int16_t>(e.y1);
  } else {
    bs->x = bs->y = 0;
  }
  // The drawing target may have moved or changed even if the pixmap is the same, so GCs must be
  // validated again.
  w->drawable.serialNumber = NextSerialNumber();
  // The old pixmap is the source of the copy, so it can be destroyed only now. fresh may be null
  // here, which leaves the record without a pixmap.
  if (fresh != old) {
    if (s->DestroyPixmap) s->DestroyPixmap(old);
    bs->pixmap = fresh;
    BindToBackingDC(fresh);
  }
}

// ---- clearing ----

Region* miBSClearArea(WindowRecord* w, int x, int y, int width, int height, int exposures) {
  return miBSClearAreaInternal(w, x, y, width, height, exposures != 0, false);
}

// Paints the background into the saved part of a window-relative rectangle. With exposures set,
// the result is the cleared region in screen coordinates, which the caller must free with
// miFreeRegion; null means nothing was cleared or nothing was asked for.
Region* miBSClearAreaInternal(WindowRecord* w, int x, int y, int width, int height, bool exposures,
                              bool keepPixmap) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs || bs->status == NoPixmapYet || bs->status == PixmapFailed) return nullptr;
  ScreenRecord* s = w->drawable.screen;
  int64_t x1 = x, y1 = y;
  // A width of 0 means up to the window's right edge: x 10 in a window 200 wide clears 10 to 200.
  // The sums are made in 64 bits and clamped afterwards, so large arguments cannot wrap.
  int64_t x2 = width ? x1 + width : int64_t{w->drawable.width};
  int64_t y2 = height ? y1 + height : int64_t{w->drawable.height};
  auto clamp = [](int64_t v) { return static_cast<int32_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); };
  Box box{clamp(x1), clamp(y1), clamp(x2), clamp(y2)};
  if (box.x2 <= box.x1 || box.y2 <= box.y1) return nullptr;
  Region* region = miNewRegion(&box, 1);
  if (!region) return nullptr;
  // Only saved pixels exist in the pixmap, so the rest of the rectangle is left out of both the
  // fill and the exposures.
  miIntersect(region, region, &bs->saved);
  if (!miRegionHasArea(region)) {
    miFreeRegion(region);
    return nullptr;
  }
  bool whole = box.x1 <= 0 && box.y1 <= 0 && box.x2 >= w->drawable.width && box.y2 >= w->drawable.height;
  if (whole) {
    // All of it is the background now: the root keeps none of its old bits.
    if (!w->parent && !miBSWholeWindow() && !keepPixmap) miBSDropPixmap(w);
    // Clearing everything replaces all that the virtual state stood for, so the current background
    // is recorded anew and the comparison below usually finds no need for a pixmap.
    if (bs->status != PixmapValid) miBSMakeVirtual(w);
  }
  // The background, through ParentRelative ancestors; its tile origin in the
  // window's coordinates.
  WindowRecord* b = w;
  while (BackgroundKind(b) == BackgroundParentRelative && b->parent) b = b->parent;
  int kind = static_cast<int>(BackgroundKind(b));
  // A window at x 130 in a parent at 100 that supplies the tile gets -30, which keeps the pattern
  // in line with the parent's.
  int originX = b->drawable.x - w->drawable.x, originY = b->drawable.y - w->drawable.y;
  uint32_t pixel = kind == BackgroundPixel ? b->background.pixel : 0;
  PixmapRecord* tile = kind == BackgroundPixmap ? b->background.pixmap : nullptr;
  // A tiled background without a tile paints nothing, but the region is still returned when
  // exposures are wanted.
  if (kind == BackgroundPixmap && !tile) kind = BackgroundNone;
  if (kind != BackgroundNone && kind != BackgroundParentRelative &&
      (bs->status == PixmapValid || !SameAsRecorded(w, kind, pixel, tile))) {
    // Clearing part of a virtual area to a different background cannot be recorded as one value.
    // The pixmap is made first, filled with the old background, and the region is then painted
    // over it.
    if (!bs->pixmap) miBSCreatePixmap(w, nullptr);
    if (bs->pixmap && bs->status == PixmapValid) {
      if (GCRecord* gc = TakeScratchGC(w->drawable.depth, s)) {
        GCValue v[4];
        uint32_t mask;
        if (kind == BackgroundPixel) {
          mask = GCForeground | GCFillStyle;
          v[0].val = pixel;
          v[1].val = FillSolid;
        } else {
          mask = GCFillStyle | GCTile | GCTileStipXOrigin | GCTileStipYOrigin;
          v[0].val = FillTiled;
          v[1].ptr = tile;
          // The pixmap's corner is at bs->x in the window, so the origin moves back by that much:
          // -30 with bs->x 5 becomes -35. The rectangles below are shifted the same way.
          v[2].val = static_cast<uint32_t>(originX - bs->x);
          v[3].val = static_cast<uint32_t>(originY - bs->y);
        }
        ChangeGCInternal(gc, mask, v);
        ValidateGCIfNeeded(&bs->pixmap->drawable, gc);
        int n = RegionNumRects(region);
        if (auto* rects = XallocArray<xRectangle>(static_cast<size_t>(n))) {
          const Box* r = RegionRects(region);
          for (int i = 0; i < n; ++i)
            rects[i] = {static_cast<int16_t>(r[i].x1 - bs->x), static_cast<int16_t>(r[i].y1 - bs->y),
                        static_cast<uint16_t>(r[i].x2 - r[i].x1), static_cast<uint16_t>(r[i].y2 - r[i].y1)};
          if (gc->ops && gc->ops->PolyFillRect) gc->ops->PolyFillRect(&bs->pixmap->drawable, gc, n, rects);
          XallocFree(rects);
        }
        ReturnScratchGC(gc);
      }
    }
  }
  if (!exposures) {
    miFreeRegion(region);
    return nullptr;
  }
  miOffsetRegion(region, w->drawable.x, w->drawable.y);
  return region;
}

void miBSClearRegion(WindowRecord* w, const Region* r) {
  int n = RegionNumRects(r);
  const Box* b = RegionRects(r);
  // A nil region must not reach miBSClearArea, where a zero width or height means up to the
  // window's edge.
  for (int i = 0; i < n && !RegionNil(r); ++i)
    miBSClearArea(w, b[i].x1, b[i].y1, b[i].x2 - b[i].x1, b[i].y2 - b[i].y1, 0);
}

// Paints a recorded background straight into a drawable. x and y both shift the region and set the
// tile origin, so the pattern stays fixed to the region's own coordinates. The GC keeps the
// changed values afterwards.
void miBSFillVirtual(DrawableRecord* d, GCRecord* gc, const Region* region, int x, int y, int kind, uint32_t pixel,
                     PixmapRecord* pixmap, uint32_t planes) {
  if (kind != BackgroundPixel && !(kind == BackgroundPixmap && pixmap)) return;
  int n = RegionNumRects(region);
  if (n <= 0 || RegionNil(region)) return;
  // Values must follow the order of the mask bits, lowest first, so the tests below keep that
  // order. The longest case is a tile with plane mask, fill style, tile and both origins, which
  // fills all 5 entries.
  GCValue v[5];
  uint32_t mask = 0;
  int k = 0;
  if (gc->planemask != planes) {
    mask |= GCPlaneMask;
    v[k++].val = planes;
  }
  if (kind == BackgroundPixel) {
    if (gc->fgPixel != pixel) {
      mask |= GCForeground;
      v[k++].val = pixel;
    }
    if (gc->fillStyle != FillSolid) {
      mask |= GCFillStyle;
      v[k++].val = FillSolid;
    }
  } else {
    if (gc->fillStyle != FillTiled) {
      mask |= GCFillStyle;
      v[k++].val = FillTiled;
    }
    if (gc->tileIsPixel || gc->tile.pixmap != pixmap) {
      mask |= GCTile;
      v[k++].ptr = pixmap;
    }
    if (gc->patOrg.x != x) {
      mask |= GCTileStipXOrigin;
      v[k++].val = static_cast<uint32_t>(x);
    }
    if (gc->patOrg.y != y) {
      mask |= GCTileStipYOrigin;
      v[k++].val = static_cast<uint32_t>(y);
    }
  }
  WindowRecord* w = d->type == DRAWABLE_WINDOW ? reinterpret_cast<WindowRecord*>(d) : nullptr;
  ScreenRecord* s = d->screen;
  // Only a window with a record needs the guarantee. It is set before the GC is changed and
  // validated, and taken back after the fill.
  bool guarded = w && w->backStorage && s->SetDrawGuarantee;
  if (guarded) s->SetDrawGuarantee(w, gc, GuaranteeVisBack);
  if (mask) ChangeGCInternal(gc, mask, v);
  if (gc->serialNumber != d->serialNumber) ValidateGCIfNeeded(d, gc);
  if (auto* rects = XallocArray<xRectangle>(static_cast<size_t>(n))) {
    const Box* b = RegionRects(region);
    for (int i = 0; i < n; ++i)
      rects[i] = {static_cast<int16_t>(b[i].x1 + x), static_cast<int16_t>(b[i].y1 + y),
                  static_cast<uint16_t>(b[i].x2 - b[i].x1), static_cast<uint16_t>(b[i].y2 - b[i].y1)};
    if (gc->ops && gc->ops->PolyFillRect) gc->ops->PolyFillRect(d, gc, n, rects);
    XallocFree(rects);
  }
  if (guarded) s->SetDrawGuarantee(w, gc, GuaranteeNothing);
}

// ---- guarantees ----

void miBSSetGuarantee(WindowRecord* w, GCRecord* gc, int guarantee) {
  // Returns before the slot is read if the window has no record or the GC has no slot for this
  // index.
  if (!w->backStorage || BackingStoreGCIndex < 0 || !gc->devPrivates ||
      BackingStoreGCIndex >= gc->screen->gcPrivateCount)
    return;
  // An empty slot means the GC has no backing store data yet, so it is attached first; if that
  // fails, the guarantee is not recorded.
  if (!gc->devPrivates[BackingStoreGCIndex] && !miBSAttachGC(gc)) return;
  // A deferred GC's slot holds its table: nothing to change there.
  if (BackingStoreGCPrivate* p = miBSGCPrivate(gc))
    if (p->guarantee == GuaranteeNothing || p->guarantee == GuaranteeVisBack) p->guarantee = guarantee;
}
