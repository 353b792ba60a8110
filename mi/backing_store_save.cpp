// Backing store: saving what becomes hidden, giving back what becomes
// visible, moving kept contents with bit gravity, supplying the obscured
// parts of a copy source, and reading images that include obscured parts.
#include <cstdint>

#include "core/protocol/dispatch.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/window_services.h"
#include "core/protocol/screen.h"
#include "mi/backing_store.h"
#include "mi/backing_store_host.h"
#include "mi/backing_store_internal.h"
#include "mi/device_hooks.h"
#include "mi/valtree.h"

using namespace winflags;

// Keeps the hidden parts of windows and gives them back when they show again. A window's record
// holds a saved region in window coordinates and a status telling whether a pixmap has the bits,
// the recorded background stands for them, or nothing is kept. Saving grows the region and copies
// bits from the screen, restoring cuts the region and copies them back, and a gravity shift moves
// region and pixmap together and then saves what became hidden. Copies and image reads draw on the
// same record without shrinking it. Much of the code moves copies of regions between screen,
// window and pixmap coordinates before they meet.
BackingStoreHostHooks gBackingStoreHost{};

namespace {

// The callers below single out mode 2: it alone keeps saved contents while the window is not
// realized.
int ModeOf(const WindowRecord* w) { return static_cast<int>((w->flags & kBackingStoreMask) >> kBackingStoreShift); }

const BackingStoreDeviceProcs* DeviceOf(WindowRecord* w) {
  BackingStoreScreenPrivate* p = miBSScreenPrivate(w->drawable.screen);
  return p ? p->device : nullptr;
}

int FrameFollowing() { return FrameFollowDepth; }

// Tells whether the recorded background still describes the window. Tiles are compared by pointer,
// so a different pixmap with equal contents counts as a change; for the remaining kinds there is
// no value to compare.
bool SameBackground(const WindowRecord* w, const BackingStoreWindowPrivate* bs) {
  uint32_t kind = BackgroundKind(w);
  if (kind != bs->backgroundKind) return false;
  if (kind == BackgroundPixel) return w->background.pixel == bs->background.pixel;
  if (kind == BackgroundPixmap) return w->background.pixmap == bs->background.pixmap;
  return true;
}

// A new region holding a copy of r moved by (dx, dy); null without memory.
Region* MovedCopy(const Region* r, int dx, int dy) {
  Region* c = miNewRegion(nullptr, 1);
  if (!c) return nullptr;
  if (!miCopyRegionContents(c, r)) {
    miFreeRegion(c);
    return nullptr;
  }
  miOffsetRegion(c, dx, dy);
  return c;
}

// Only the backing planes are kept: the others of a pixmap-relative region
// become the backing pixel, so that every reader sees what a restore gives.
void RegeneratePlanes(WindowRecord* w, const Region* pixmapRelative) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs->pixmap || !w->optional || !pixmapRelative || !miRegionHasArea(pixmapRelative)) return;
  int depth = w->drawable.depth;
  // A shift by 32 is undefined, so depth 32 is taken apart. With depth 8 and backing planes 0x0F,
  // all is 0xFF and others 0xF0: the fill touches only the upper four planes and leaves the kept
  // ones alone.
  uint32_t all = depth >= 32 ? ~0u : (1u << depth) - 1;
  uint32_t others = ~w->optional->backingBitPlanes & all;
  if (!others) return;
  int n = RegionNumRects(pixmapRelative);
  GCRecord* gc = TakeScratchGC(depth, w->drawable.screen);
  if (!gc) return;
  auto* rects = XallocArray<xRectangle>(static_cast<size_t>(n));
  if (rects) {
    // The values must stand in the order of their mask bits: plane mask, foreground, fill style.
    GCValue v[3];
    v[0].val = others;
    v[1].val = w->optional->backingPixel;
    v[2].val = FillSolid;
    ChangeGCInternal(gc, GCPlaneMask | GCForeground | GCFillStyle, v);
    ValidateGCIfNeeded(&bs->pixmap->drawable, gc);
    const Box* b = RegionRects(pixmapRelative);
    for (int i = 0; i < n; ++i)
      rects[i] = {static_cast<int16_t>(b[i].x1), static_cast<int16_t>(b[i].y1), static_cast<uint16_t>(b[i].x2 - b[i].x1),
                  static_cast<uint16_t>(b[i].y2 - b[i].y1)};
    if (gc->ops && gc->ops->PolyFillRect) gc->ops->PolyFillRect(&bs->pixmap->drawable, gc, n, rects);
    XallocFree(rects);
  }
  ReturnScratchGC(gc);
}

}  // namespace

Region* miBSHostVisible(WindowRecord* w) { return gMiDevice.hostVisible ? gMiDevice.hostVisible(w) : nullptr; }

bool miBSHostCovered(WindowRecord* w) { return gMiDevice.hostFlags && (gMiDevice.hostFlags(w) & kMiHostCovered); }

PixmapRecord* miBSNewPixmap(ScreenRecord* s, int width, int height, int depth) {
  return gMiDevice.backingPixmap ? gMiDevice.backingPixmap(s, width, height, depth) : nullptr;
}

// ---- saving ----

void miBSSaveNewlyHiddenAreas(WindowRecord* w, Region* region, int dx, int dy) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs) return;
  // Contents of an unrealized window survive only in mode 2; otherwise the region is emptied along
  // with the pixmap, so that neither claims bits the other lacks.
  if (!IsRealized(w)) {
    bs->viewable = IsViewable(w) ? 1 : 0;
    if (ModeOf(w) != 2) {
      miMakeRegionEmpty(&bs->saved);
      miBSDropPixmap(w);
      return;
    }
  }
  // A clean virtual state without a background has nothing it could give back, and with
  // whole-window backing the saved region is set in one piece elsewhere, not grown here.
  if ((bs->status == VirtualClean && bs->backgroundKind == BackgroundNone) || miBSWholeWindow() || !region ||
      !miRegionHasArea(region))
    return;
  Region* newly = MovedCopy(&bs->saved, w->drawable.x, w->drawable.y);
  if (!newly) return;
  // The destination doubles as the subtrahend: region minus what is already saved. Without this,
  // parts already hidden would be copied from the screen again, over the good bits in the pixmap.
  miRegionSubtract(newly, region, newly);
  miBSSaveHiddenAreas(w, newly, dx, dy);
  miFreeRegion(newly);
}

void miBSSaveHiddenAreas(WindowRecord* w, Region* region, int dx, int dy) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs) return;
  if (!IsRealized(w)) {
    bs->viewable = IsViewable(w) ? 1 : 0;
    if (ModeOf(w) != 2) {
      miMakeRegionEmpty(&bs->saved);
      miBSDropPixmap(w);
      return;
    }
    // An earlier failure is forgotten here, so the status is NoPixmapYet again when a pixmap is
    // asked for below.
    if (bs->status == PixmapFailed) bs->status = NoPixmapYet;
  }
  if ((bs->status == VirtualClean && bs->backgroundKind == BackgroundNone) || !region || !miRegionHasArea(region))
    return;
  // Only what the host window really shows can be taken from the screen,
  // compared where the bits are now: at the window's place while it follows
  // a moved frame, before the move otherwise.
  bool following = FrameFollowing() != 0;
  // A window now at x 130 that moved by dx 30 still has its bits at 100 when it does not follow
  // the frame. A region at 140 is then looked up at 110, becomes 10 relative to the window, and
  // the copy starts from 100 plus the pixmap's origin.
  int bitsDx = following ? 0 : dx, bitsDy = following ? 0 : dy;
  Region* r = MovedCopy(region, -bitsDx, -bitsDy);
  if (!r) return;
  // A null visible region means no limit is known, and the whole region is kept.
  if (Region* visible = miBSHostVisible(w)) {
    miIntersect(r, r, visible);
    miFreeRegion(visible);
  }
  miOffsetRegion(r, -(w->drawable.x - bitsDx), -(w->drawable.y - bitsDy));
  // Copied by value before the union, which changes the extents in place; miBSCreatePixmap is
  // given the ones from before.
  Box oldExtents = bs->saved.extents;
  miRegionUnion(&bs->saved, &bs->saved, r);
  // In the clean virtual state only the region grows: the recorded background stands for the
  // contents, so no bits are needed.
  if (bs->status != VirtualClean) {
    if (bs->pixmap)
      miBSResizePixmap(w, 0, 0, true);
    else
      miBSCreatePixmap(w, &oldExtents);
    const BackingStoreDeviceProcs* device = DeviceOf(w);
    // Tested after the resize or creation, since the creation can fail. The pixmap's origin bs->x,
    // bs->y is likewise read only now, to turn window coordinates into pixmap coordinates.
    if (bs->pixmap && device && device->CopyWindowToBacking && miRegionHasArea(r)) {
      miOffsetRegion(r, -bs->x, -bs->y);
      device->CopyWindowToBacking(bs->pixmap, r, w->drawable.x + bs->x - bitsDx, w->drawable.y + bs->y - bitsDy, w);
      RegeneratePlanes(w, r);
    }
  }
  miFreeRegion(r);
}

// ---- restoring ----

Region* miBSRestoreExposedAreas(WindowRecord* w, Region* exposed) {
  // Takes screen coordinates and returns what the client must still draw: either exposed itself,
  // possibly reduced in place, or a new region. The argument is not freed here, so when the two
  // pointers differ the caller has two regions to look after.
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs || !exposed) return exposed;
  // While host windows cover the window, the saved region is not cut below: the parts given back
  // now stay kept for a later restore.
  bool covered = miBSHostCovered(w);
  Region* result = exposed;
  switch (bs->status) {
    case VirtualClean:
    case VirtualDirty: {
      Region* saved = MovedCopy(&bs->saved, w->drawable.x, w->drawable.y);
      Region* toExpose = miNewRegion(nullptr, 1);
      // Without memory the result stays exposed as a whole: the client redraws more than needed,
      // but nothing is missed.
      if (!saved || !toExpose) {
        if (saved) miFreeRegion(saved);
        if (toExpose) miFreeRegion(toExpose);
        break;
      }
      // With an unchanged background the saved parts need no exposure. After a change the old
      // record no longer holds, so it is made anew and the saved parts are exposed too, even those
      // outside the exposed region.
      if (SameBackground(w, bs)) {
        miRegionSubtract(toExpose, exposed, saved);
      } else {
        miBSMakeVirtual(w);
        miRegionUnion(toExpose, exposed, saved);
      }
      if (!covered) {
        miOffsetRegion(saved, -w->drawable.x, -w->drawable.y);
        Region* e = MovedCopy(exposed, -w->drawable.x, -w->drawable.y);
        if (e) {
          miRegionSubtract(&bs->saved, &bs->saved, e);
          miFreeRegion(e);
        }
      }
      miFreeRegion(saved);
      result = toExpose;
      break;
    }
    case PixmapValid: {
      Region* restored = MovedCopy(&bs->saved, w->drawable.x, w->drawable.y);
      if (!restored) break;
      // With the window at x 100, saved 0 to 50 and exposed 120 to 200, restored becomes 120 to
      // 150. Exposed shrinks to 150 to 200, and saved to 0 to 20 unless the host covers the
      // window.
      miIntersect(restored, restored, exposed);
      if (miRegionHasArea(restored)) {
        if (!covered) {
          Region* e = MovedCopy(exposed, -w->drawable.x, -w->drawable.y);
          if (e) {
            miRegionSubtract(&bs->saved, &bs->saved, e);
            miFreeRegion(e);
          }
        }
        miRegionSubtract(exposed, exposed, restored);
        const BackingStoreDeviceProcs* device = DeviceOf(w);
        // Drawing mirrored meanwhile reached every plane.
        miOffsetRegion(restored, -(w->drawable.x + bs->x), -(w->drawable.y + bs->y));
        // Works in pixmap coordinates, hence the move before it and the move back after it, and
        // must come before the copy so that the window receives the corrected planes.
        RegeneratePlanes(w, restored);
        miOffsetRegion(restored, w->drawable.x + bs->x, w->drawable.y + bs->y);
        if (device && device->CopyBackingToWindow)
          device->CopyBackingToWindow(bs->pixmap, restored, w->drawable.x + bs->x, w->drawable.y + bs->y, w);
        // The pixmap may shrink or go only after the copy above has read it; its new size follows
        // from the saved region already cut.
        if (miRegionHasArea(&bs->saved))
          miBSResizePixmap(w, 0, 0, true);
        else
          miBSDropPixmap(w);
      }
      miFreeRegion(restored);
      break;
    }
    default:
      // Just mapped with nothing kept: what is obscured is taken on from now
      // and the whole window is exposed.
      if (IsViewable(w) && !bs->viewable && ModeOf(w) != 2) {
        if (miBSWholeWindow())
          miBSWholeRegion(w, &bs->saved);
        else if (!covered)
          miBSObscuredRegion(w, &bs->saved);
        miBSMakeVirtual(w);
        Box box;
        miBSInsideBox(w, &box);
        // The box is already in screen coordinates. If the region cannot be made, the plain
        // exposed region is returned instead.
        if (Region* all = miNewRegion(&box, 1)) result = all;
      }
      break;
  }
  // Set after the switch, as the default case needs the old value.
  bs->viewable = IsViewable(w) ? 1 : 0;
  return result;
}

// ---- contents moved by bit gravity ----

Region* miBSShiftBackingStore(WindowRecord* w, int dx, int dy, Region* oldClip, int oldX, int oldY) {
  // Returns a new region in screen coordinates that has no kept contents and must be drawn, or
  // null when there is none. With oldClip the contents move by (dx, dy); without it they are given
  // up and the record starts over.
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs || bs->status == NoPixmapYet || bs->status == PixmapFailed) return nullptr;
  Region newSaved;
  miInitRegion(&newSaved, nullptr, 0);
  miBSObscuredRegion(w, &newSaved);
  Region* result = nullptr;
  if (oldClip) {
    // A real move needs bits to shift, so virtual contents are asked to become a pixmap first;
    // with no displacement they can stay virtual.
    if ((dx || dy) && bs->status != PixmapValid) miBSCreatePixmap(w, nullptr);
    result = miNewRegion(nullptr, 1);
    if (!result) {
      miReleaseRegionData(&newSaved);
      return nullptr;
    }
    // Where the kept contents lie after the move. Saved parts outside it have no bits behind them
    // and make up the result.
    Region moved;
    miInitRegion(&moved, nullptr, 0);
    miCopyRegionContents(&moved, &bs->saved);
    miOffsetRegion(&moved, dx, dy);
    if (miBSWholeWindow()) {
      miBSWholeRegion(w, &bs->saved);
      miRegionSubtract(result, &bs->saved, &moved);
      miBSResizePixmap(w, dx, dy, true);
    } else {
      Region doomed;
      miInitRegion(&doomed, nullptr, 0);
      miCopyRegionContents(&doomed, oldClip);
      // Brings the old clip from the old screen place to shifted window coordinates. With oldX
      // 100, the window now at 80 and dx 20, a part visible at 100 to 200 becomes 20 to 120, and
      // the displacement handed on below is 20 + 80 - 100 = 0: on the screen the bits did not
      // move.
      miOffsetRegion(&doomed, dx - oldX, dy - oldY);
      miIntersect(&doomed, &doomed, &newSaved);
      // The moved contents stay in the saved region even where they are visible now, so that
      // miBSRestoreExposedAreas can find them.
      miRegionUnion(&bs->saved, &newSaved, &moved);
      miRegionSubtract(result, &bs->saved, &moved);
      miBSResizePixmap(w, dx, dy, true);
      if (miRegionHasArea(&doomed)) {
        // Parts about to be taken from the screen need no redrawing. Under host windows the screen
        // may not show them, so there they stay in the result and are cleared and exposed.
        if (!miBSHostCovered(w)) miRegionSubtract(result, result, &doomed);
        // What was visible and is hidden now is taken from the screen; the
        // saved region already has it, so the worker saves it directly.
        miOffsetRegion(&doomed, w->drawable.x, w->drawable.y);
        miBSSaveHiddenAreas(w, &doomed, dx + w->drawable.x - oldX, dy + w->drawable.y - oldY);
      }
      miReleaseRegionData(&doomed);
    }
    miReleaseRegionData(&moved);
    if (!miRegionHasArea(result)) {
      miFreeRegion(result);
      result = nullptr;
    } else {
      // Clearing works on window coordinates, so the move to screen coordinates has to follow it.
      miBSClearRegion(w, result);
      miOffsetRegion(result, w->drawable.x, w->drawable.y);
    }
  } else if (miBSWholeWindow()) {
    miBSWholeRegion(w, &bs->saved);
    if (bs->status == PixmapValid) miBSDropPixmap(w);
    miBSMakeVirtual(w);
    Box box;
    miBSInsideBox(w, &box);
    result = miNewRegion(&box, 1);
  } else {
    // The old contents no longer apply: the saved region is just what is obscured now, the pixmap
    // is refitted and cleared, and the same region is returned for redrawing.
    miCopyRegionContents(&bs->saved, &newSaved);
    miBSResizePixmap(w, 0, 0, false);
    if (Region* r = miBSClearArea(w, 0, 0, 0, 0, 0)) miFreeRegion(r);
    result = MovedCopy(&newSaved, w->drawable.x, w->drawable.y);
  }
  miReleaseRegionData(&newSaved);
  return result;
}

// ---- obscured parts of a copy source ----

void miBSExposeFromBacking(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, Region* exposed, int srcx, int srcy,
                           int dstx, int dsty, uint32_t plane) {
  if (src->type != DRAWABLE_WINDOW || !exposed || !miRegionHasArea(exposed)) return;
  auto* w = reinterpret_cast<WindowRecord*>(src);
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  if (!bs || bs->status == NoPixmapYet || bs->status == PixmapFailed) return;
  Region held;
  miInitRegion(&held, nullptr, 0);
  // Exposed is in window coordinates here, like the saved region. It is split in place: the held
  // part is supplied below, and what remains is left for the caller to expose.
  miIntersect(&held, exposed, &bs->saved);
  miRegionSubtract(exposed, exposed, &held);
  // Displacement from source to destination. With srcx 20 and dstx 5, dx is -15; a held box at 30
  // with the pixmap's origin at 10 is read at 20 and drawn at 15.
  int dx = dstx - srcx, dy = dsty - srcy;
  // A plane of the background is not the background: such copies need the
  // bits (and the destination may have another depth).
  if (plane && (bs->status == VirtualClean || bs->status == VirtualDirty) && miRegionHasArea(&held)) {
    miBSCreatePixmap(w, nullptr);
    if (bs->status != PixmapValid) miRegionUnion(exposed, exposed, &held);  // the client draws it
  }
  if (bs->status == VirtualClean || bs->status == VirtualDirty) {
    // Only the raster function and plane mask come from the caller's GC; its tile, stipple or fill
    // style must not affect the background fill.
    if (GCRecord* fill = TakeScratchGC(dst->depth, dst->screen)) {
      uint32_t mask = 0;
      if (fill->alu != gc->alu) mask |= GCFunction;
      if (fill->planemask != gc->planemask) mask |= GCPlaneMask;
      if (mask) CopyGCCore(gc, fill, mask);
      // The copy's plane mask stays: planes the client kept are kept.
      miBSFillVirtual(dst, fill, &held, dx, dy, bs->backgroundKind, bs->background.pixel, bs->background.pixmap,
                      gc->planemask);
      ReturnScratchGC(fill);
    }
  } else if (bs->pixmap && gc->ops) {
    int n = RegionNumRects(&held);
    const Box* b = RegionRects(&held);
    for (int i = 0; i < n && !RegionNil(&held); ++i) {
      int bw = b[i].x2 - b[i].x1, bh = b[i].y2 - b[i].y1;
      Region* r = plane ? gc->ops->CopyPlane(&bs->pixmap->drawable, dst, gc, b[i].x1 - bs->x, b[i].y1 - bs->y, bw, bh,
                                             b[i].x1 + dx, b[i].y1 + dy, plane)
                        : gc->ops->CopyArea(&bs->pixmap->drawable, dst, gc, b[i].x1 - bs->x, b[i].y1 - bs->y, bw, bh,
                                            b[i].x1 + dx, b[i].y1 + dy);
      // The region a copy returns for its own missing source parts is not passed on, only
      // released.
      if (r) miFreeRegion(r);
    }
  }
  miReleaseRegionData(&held);
}

// ---- reading images ----

namespace {

// One image read put together in a pixmap the size of the box, whose pixel (0, 0) is the box's top
// left corner. Pixmap and GC stay null until a window takes part, which also tells miBSGetImage
// whether to read the pixmap or the drawable.
struct ImageRead {
  DrawableRecord* drawable;
  Box box;            // requested, screen coordinates
  Region remaining;   // what the screen does not show, screen coordinates
  PixmapRecord* pixmap = nullptr;
  GCRecord* gc = nullptr;
  bool failed = false;
  int format;
  uint32_t planes;
  char* buffer;
};

bool TakesPart(ImageRead& r, WindowRecord* w) {
  // Backing pixmaps are copied with CopyArea, which needs equal depths.
  if (!IsViewable(w) || !w->backStorage || w->drawable.depth != r.drawable->depth) return false;
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  Box rel{r.box.x1 - w->drawable.x, r.box.y1 - w->drawable.y, r.box.x2 - w->drawable.x, r.box.y2 - w->drawable.y};
  if (miRegionHasArea(&bs->saved) && miTestBoxInRegion(&bs->saved, &rel) != rgnOUT) return true;
  // Until StartRead has cut it, remaining is the whole box, so a backing-store window whose border
  // extents touch the box passes even if it is fully visible.
  return miRegionHasArea(&r.remaining) && miTestBoxInRegion(&r.remaining, &w->borderSize.extents) != rgnOUT;
}

// The pixmap and GC, and what the screen shows copied into it.
bool StartRead(ImageRead& r, void (*deviceGetImage)(DrawableRecord*, int, int, int, int, int, uint32_t, char*)) {
  DrawableRecord* d = r.drawable;
  ScreenRecord* s = d->screen;
  int width = r.box.x2 - r.box.x1, height = r.box.y2 - r.box.y1;
  r.pixmap = miBSNewPixmap(s, width, height, d->depth);
  if (!r.pixmap) return false;
  r.gc = TakeScratchGC(d->depth, s);
  if (!r.gc) {
    s->DestroyPixmap(r.pixmap);
    r.pixmap = nullptr;
    return false;
  }
  GCValue v;
  // Copies from a window then include its children, as an image read of the screen must.
  v.val = IncludeInferiors;
  ChangeGCInternal(r.gc, GCSubwindowMode, &v);
  ValidateGCIfNeeded(&r.pixmap->drawable, r.gc);
  // With whole-window backing nothing is taken from the screen: remaining stays the full box and
  // the windows' kept contents fill it.
  if (miBSWholeWindow()) return true;
  auto* w = reinterpret_cast<WindowRecord*>(d);
  int x = r.box.x1 - d->x, y = r.box.y1 - d->y;
  // The capture goes through a whole-pixel image of our own: the caller's
  // buffer holds only the planes asked for, less than PutImage would read.
  uint64_t captureBytes = gCoreSettings.desktopCapture && gMiDevice.zPixmapRowBytes
                             ? gMiDevice.zPixmapRowBytes(width, d->depth) * uint64_t(height)
                             : 0;
  char* capture = captureBytes && deviceGetImage ? static_cast<char*>(Xalloc(captureBytes)) : nullptr;
  if (capture) {
    deviceGetImage(d, x, y, width, height, ZPixmap, ~0u, capture);
    if (r.gc->ops && r.gc->ops->PutImage)
      r.gc->ops->PutImage(&r.pixmap->drawable, r.gc, d->depth, 0, 0, width, height, 0, ZPixmap, capture);
    XallocFree(capture);
  } else if (r.gc->ops && r.gc->ops->CopyArea) {
    DrawableRecord* from = w->parent ? &w->parent->drawable : d;
    int fx = r.box.x1 - from->x, fy = r.box.y1 - from->y;
    if (Region* e = r.gc->ops->CopyArea(from, &r.pixmap->drawable, r.gc, fx, fy, width, height, 0, 0)) miFreeRegion(e);
  }
  Region shown;
  miInitRegion(&shown, nullptr, 0);
  miCopyRegionContents(&shown, &w->borderClip);
  bool rootLimited = !w->parent && (InMultiWindowMode() || LaunchFlags == 0x2);
  if (rootLimited) {
    // Without the hook the size stays 0 by 0, so nothing counts as shown and remaining is not
    // reduced.
    int width = 0, height = 0;
    if (gBackingStoreHost.virtualScreenSize) gBackingStoreHost.virtualScreenSize(&width, &height);
    Box screenBox{0, 0, width, height};
    Region limit;
    miInitRegion(&limit, &screenBox, 1);
    miIntersect(&shown, &shown, &limit);
    miReleaseRegionData(&limit);
  } else {
    if (gBackingStoreHost.subtractHostClip) gBackingStoreHost.subtractHostClip(w, &shown);
  }
  miRegionSubtract(&r.remaining, &r.remaining, &shown);
  miReleaseRegionData(&shown);
  return true;
}

void FillIntoPixmap(ImageRead& r, const Region* region, int x, int y, int kind, uint32_t pixel, PixmapRecord* tile) {
  // The pixmap is private to this read, so every plane is written, unlike in
  // miBSExposeFromBacking, which respects the copy's plane mask.
  miBSFillVirtual(&r.pixmap->drawable, r.gc, region, x, y, kind, pixel, tile, ~0u);
}

void PaintWindowPart(ImageRead& r, WindowRecord* w) {
  BackingStoreWindowPrivate* bs = BackingStoreOf(w);
  // The window's origin in the image: a window at 150 in a box starting at 100 gives ox 50, and a
  // saved box at 10 lands at 60.
  int ox = w->drawable.x - r.box.x1, oy = w->drawable.y - r.box.y1;
  Region inside;
  miInitRegion(&inside, nullptr, 0);
  miIntersect(&inside, &r.remaining, &w->winSize);
  miOffsetRegion(&inside, -w->drawable.x, -w->drawable.y);
  miIntersect(&inside, &inside, &bs->saved);
  if (miRegionHasArea(&inside)) {
    if (bs->status == PixmapValid && bs->pixmap) {
      // The GC is shared with the fills of windows painted before, so it is validated again when
      // its serial number no longer matches the pixmap.
      if (r.gc->serialNumber != r.pixmap->drawable.serialNumber) ValidateGCIfNeeded(&r.pixmap->drawable, r.gc);
      int n = RegionNumRects(&inside);
      const Box* b = RegionRects(&inside);
      for (int i = 0; i < n; ++i)
        if (r.gc->ops && r.gc->ops->CopyArea)
          if (Region* e = r.gc->ops->CopyArea(&bs->pixmap->drawable, &r.pixmap->drawable, r.gc, b[i].x1 - bs->x,
                                              b[i].y1 - bs->y, b[i].x2 - b[i].x1, b[i].y2 - b[i].y1, b[i].x1 + ox,
                                              b[i].y1 + oy))
            miFreeRegion(e);
    } else if (bs->status == VirtualClean || bs->status == VirtualDirty) {
      // The tile origin is the window's origin in the image.
      FillIntoPixmap(r, &inside, ox, oy, bs->backgroundKind, bs->background.pixel, bs->background.pixmap);
    }
  }
  miReleaseRegionData(&inside);
  Region border;
  miInitRegion(&border, nullptr, 0);
  // The saved region covers only the inside, so the hidden part of the border is painted from the
  // window's border pixel or tile.
  miRegionSubtract(&border, &w->borderSize, &w->winSize);
  miIntersect(&border, &border, &r.remaining);
  if (miRegionHasArea(&border)) {
    miOffsetRegion(&border, -w->drawable.x, -w->drawable.y);
    if (w->flags & kBorderIsPixel)
      FillIntoPixmap(r, &border, ox, oy, BackgroundPixel, w->border.pixel, nullptr);
    else
      FillIntoPixmap(r, &border, ox, oy, BackgroundPixmap, 0, w->border.pixmap);
  }
  miReleaseRegionData(&border);
}

}  // namespace

void miBSGetImage(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planes, char* buffer) {
  ScreenRecord* s = d->screen;
  BackingStoreScreenPrivate* p = miBSScreenPrivate(s);
  if (!p) return;
  auto device = p->GetImage;
  // The device's own procedure sits in the slot during the read, so a GetImage made meanwhile does
  // not come back here; both the slot and its direct bit are set back at the end.
  s->GetImage = device;
  s->directSlots |= p->getImageDirect;
  bool done = false;
  if (d->type == DRAWABLE_WINDOW && w > 0 && h > 0) {
    ImageRead r;
    r.drawable = d;
    r.box = Box{d->x + x, d->y + y, d->x + x + w, d->y + y + h};
    r.format = format;
    r.planes = planes;
    r.buffer = buffer;
    miInitRegion(&r.remaining, &r.box, 1);
    // Each window before its children, the children from the bottom up.
    auto* top = reinterpret_cast<WindowRecord*>(d);
    WindowRecord* v = top;
    // Painting does not reduce remaining, so the order decides: a child or higher sibling paints
    // over what lies below it.
    while (v && !r.failed) {
      bool viewable = IsViewable(v);
      if (viewable && TakesPart(r, v)) {
        if (!r.pixmap && !StartRead(r, device))
          r.failed = true;
        else
          PaintWindowPart(r, v);
      }
      if (viewable && v->lastChild) {
        v = v->lastChild;
        continue;
      }
      while (v != top && !v->prevSib) v = v->parent;
      if (v == top) break;
      v = v->prevSib;
    }
    if (r.pixmap) {
      // The device does the conversion to the requested format and planes, from the finished
      // pixmap instead of the window.
      if (device) device(&r.pixmap->drawable, 0, 0, w, h, format, planes, buffer);
      s->DestroyPixmap(r.pixmap);
      ReturnScratchGC(r.gc);
      done = true;
    }
    miReleaseRegionData(&r.remaining);
  }
  // Reached when no window took part or StartRead failed; the drawable is then read directly.
  if (!done && device) device(d, x, y, w, h, format, planes, buffer);
  s->GetImage = miBSGetImage;
  s->directSlots &= ~kDirectGetImage;
}
