// Exposures and window painting: the validation results become border
// paint, backing-store restores, background paint and Expose events; the
// exposures of block copies; ClearArea; background and border painting.
#include <cstring>

#include "core/os/client.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/gc.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "core/protocol/screen.h"
#include "mi/backing_store.h"
#include "mi/device_hooks.h"
#include "mi/valtree.h"
#include "platform/win32/user.h"

using namespace winflags;

// Every hook starts out null, so the code here tests a hook before calling it and falls back to a
// default, such as no flags or the screen's default colormap.
MiDeviceHooks gMiDevice{};

// While set, backgrounds painted through the per-screen paint GC go into this window instead, with
// the tile origin shifted so that the pattern still lines up with the window being painted.
WindowRecord* ParentRelativePaintTarget = nullptr;

namespace {

// Non-zero while UpdateWindow runs. That call delivers WM_PAINT synchronously, so the window
// procedure may come back here; a nested miUpdateHostWindows then returns 0 at once.
int gHostUpdateGuard = 0;
// Nesting depth of miHoldExposures; miExposeTree consults it in multi-window mode.
int gExposuresHeld = 0;
// One GC per screen, made at the first paint and shared by the windows that have the root's depth
// and bits per pixel.
GCRecord* gPaintGC[MAXSCREENS];
// 0 until the first paint GC is needed, and again once miFreePaintGC has freed the last one.
ResourceType gPaintGCType = 0;
int gPaintGCCount = 0;

uint32_t AllMasks(const WindowRecord* w) { return w->eventMask | (w->optional ? w->optional->otherEventMasks : 0); }

uint32_t HostFlags(WindowRecord* w) { return gMiDevice.hostFlags ? gMiDevice.hostFlags(w) : 0; }

bool IsFrame(WindowRecord* w) { return HostFlags(w) & kMiHostFrame; }

}  // namespace

// Walks the subtree in preorder through the sibling and parent links, without recursion. Host
// windows are looked up for a root, for a root's child that is not a frame, and for the child of a
// frame; the frame itself is passed over. Returns 0 when called from within its own UpdateWindow,
// else 1.
int miUpdateHostWindows(WindowRecord* top) {
  if (gHostUpdateGuard) return 0;
  WindowRecord* w = top;
  for (;;) {
    bool taken = !w->parent || (!w->parent->parent && !IsFrame(w)) || (w->parent && IsFrame(w->parent));
    // An iconic window shows its icon: nothing of its subtree is painted,
    // but the windows after it still are.
    bool iconic = taken && !(w->flags & kOverrideRedirect) && WmWindowState(w->drawable.id) == 3;
    if (taken && !iconic) {
      // Windows delivers the host window's pending paint now, before the
      // exposures of the tree go out.
      HWND host = gMiDevice.hostHandle ? gMiDevice.hostHandle(w) : nullptr;
      if (host) {
        gHostUpdateGuard++;
        UpdateWindow(host);
        gHostUpdateGuard--;
      }
    }
    if (w->firstChild && !iconic) {
      w = w->firstChild;
      continue;
    }
    while (w != top && !w->nextSib) w = w->parent;
    // The climb stops at top before its sibling link is followed, so the walk cannot leave the
    // subtree.
    if (w == top) return 1;
    w = w->nextSib;
  }
}

namespace {

// One window's exposures, when marked; whether the walk enters its children
// (not those of a moved window whose subtree followed it without a record).
bool ExposeOne(WindowRecord* w) {
  WindowValidationData* vd = ValidationDataOf(w);
  // Worked out before the record is freed below. A moved subtree is still entered when some of its
  // windows have records: subtreeFollows with followerRecords 2 gives true, with 0 false.
  bool enter = vd && !(vd->subtreeFollows && vd->followerRecords == 0);
  if (vd) {
    ScreenRecord* s = w->drawable.screen;
    if (!RegionNil(&vd->borderExposed) && miRegionHasArea(&vd->borderExposed) && s->PaintWindowBorder)
      s->PaintWindowBorder(w, &vd->borderExposed, 1);
    miReleaseRegionData(&vd->borderExposed);
    if (s->ExposeWindowRegion) s->ExposeWindowRegion(w, &vd->exposed, nullptr);
    miFreeValidationData(vd);
    // The mark goes together with the record, so that no later walk finds a pointer to freed
    // memory.
    SetValidationMark(w, nullptr);
  } else if (w->valdata == kUnmapMarker) {
    // An unmapped window's mark carries no record: there is nothing to paint or free, and its
    // children are not entered.
    SetValidationMark(w, nullptr);
  }
  return enter;
}

// The marked windows of top's subtree from w on in the walk order, through
// the children of top down to last (to the bottom when null).
void ExposeFrom(WindowRecord* top, WindowRecord* w, WindowRecord* last) {
  for (;;) {
    // An unmarked window has nothing to expose and is not entered (most of
    // the windows passed: the siblings of the few a change marked).
    if (w->valdata && ExposeOne(w) && w->firstChild) {
      w = w->firstChild;
      continue;
    }
    while (w != top && !w->nextSib) w = w->parent;
    // Tested after the climb, so last's own subtree is finished first. If last has no next
    // sibling, the climb passes it and ends at top instead.
    if (w == top || w == last) return;  // last is a child of top
    w = w->nextSib;
  }
}

}  // namespace

// Holds nest, and a release without a hold is ignored. The result is true when no hold remains,
// which tells the caller that miExposeTree will no longer be put off by one.
bool miHoldExposures(bool hold) {
  if (hold)
    ++gExposuresHeld;
  else if (gExposuresHeld > 0)
    --gExposuresHeld;
  return gExposuresHeld == 0;
}

void miExposeTree(WindowRecord* top) {
  // An early return leaves the marks and validation records in place, so a later call can still
  // process them. A hold is tested first, so host windows are not updated while one is open.
  if (InMultiWindowMode() && (gExposuresHeld || !miUpdateHostWindows(top))) return;
  ExposeFrom(top, top, nullptr);
}

void miExposeChildren(WindowRecord* parent, WindowRecord* first, WindowRecord* last) {
  // The parent's own border and background come before its children. The walk starts at first,
  // which must not be null when the parent is entered.
  if (ExposeOne(parent)) ExposeFrom(parent, first, last);
}

void miExposeMarkedChildren(WindowRecord* parent, WindowRecord* const* children, size_t count) {
  if (!ExposeOne(parent)) return;
  // Each child is its own top here, so its unlisted siblings are not visited.
  for (size_t i = 0; i < count; ++i) ExposeFrom(children[i], children[i], nullptr);
}

// The region is in the coordinates from which (dx, dy) is subtracted; passing the window's screen
// position gives window-relative events.
void miSendExposeEvents(WindowRecord* w, const Region* region, int dx, int dy) {
  int n = RegionNumRects(region);
  if (n <= 0 || RegionNil(region)) return;
  auto* events = static_cast<ProtocolEvent*>(XallocZeroed(static_cast<size_t>(n), sizeof(ProtocolEvent)));
  if (!events) return;
  const Box* b = RegionRects(region);
  for (int i = 0; i < n; ++i) {
    ProtocolEvent& e = events[i];
    e.set8(0, Expose);
    e.set32(4, w->drawable.id);
    e.set16(8, static_cast<uint16_t>(b[i].x1 - dx));
    e.set16(10, static_cast<uint16_t>(b[i].y1 - dy));
    e.set16(12, static_cast<uint16_t>(b[i].x2 - b[i].x1));
    e.set16(14, static_cast<uint16_t>(b[i].y2 - b[i].y1));
    // The count of events still to follow: three boxes send 2, 1, 0, and the 0 tells the client
    // that the series is complete.
    e.set16(16, static_cast<uint16_t>(n - 1 - i));
  }
  DeliverStructureEvent(w, events, n, nullptr);
  XallocFree(events);
}

// Takes region in screen coordinates and leaves it empty, its storage still the caller's. From
// here on exposures may be region itself, a region returned by the backing store, other, or the
// local one, and the release at the end depends on which.
void miExposeWindowRegion(WindowRecord* w, Region* region, Region* other) {
  ScreenRecord* s = w->drawable.screen;
  Region* exposures = region;
  if (w->backStorage && region && s->RestoreExposedAreas) exposures = s->RestoreExposedAreas(w, region);
  bool regionNonEmpty = region && !RegionNil(region);
  bool exposuresNonEmpty = exposures && !RegionNil(exposures);
  // With other given the work goes on even if both regions are empty, since other may hold boxes
  // to report.
  if (!regionNonEmpty && !exposuresNonEmpty && !other) {
    if (exposures && exposures != region) miFreeRegion(exposures);
    return;
  }
  bool interested = AllMasks(w) & ExposureMask;
  if (other) {
    if (exposures) {
      // The caller's other collects the exposures and stays the caller's; a separate region from
      // the backing store is no longer needed after the union.
      miRegionUnion(other, exposures, other);
      if (exposures != region) miFreeRegion(exposures);
    }
    exposures = other;
  }
  Region local;
  miInitRegion(&local, nullptr, 0);
  bool useLocal = false;
  // Too many boxes are replaced by their bounding box, so the client gets one event. Boxes
  // (0,0)-(10,10) and (90,90)-(100,100), say, would become (0,0)-(100,100). That also covers
  // pixels which were not exposed, so the background of the whole box has to be painted as well.
  if (interested && exposures && RegionNumRects(exposures) > ExposeBoxLimit) {
    Box box = exposures->extents;
    // The events need the full box while region is clipped below for painting, so the two must not
    // share one object here.
    if (exposures == region) {
      miSetRegionToBox(&local, &box);
      exposures = &local;
      useLocal = true;
      miSetRegionToBox(region, &box);
    } else {
      miSetRegionToBox(exposures, &box);
      if (region) miRegionUnion(region, region, exposures);
    }
    // The bounding box can reach over other windows; painting must stay within the visible part.
    if (region) miIntersect(region, region, &w->clipList);
    if (w->backStorage && s->ClearBackingArea) {
      Region* r = s->ClearBackingArea(w, box.x1 - w->drawable.x, box.y1 - w->drawable.y, box.x2 - box.x1,
                                      box.y2 - box.y1, 0);
      if (r) miFreeRegion(r);
    }
  }
  // The background goes down before the events are sent, as the client draws on top of it.
  if (region && !RegionNil(region) && s->PaintWindowBackground) s->PaintWindowBackground(w, region, 0);
  if (interested && exposures && !RegionNil(exposures)) {
    if (w->backStorage && (HostFlags(w) & kMiHostCovered)) miBSSaveNewlyHiddenAreas(w, exposures, 0, 0);
    miSendExposeEvents(w, exposures, w->drawable.x, w->drawable.y);
  }
  if (useLocal)
    miReleaseRegionData(&local);
  else if (exposures && exposures != region && exposures != other)
    miFreeRegion(exposures);
  if (region) miMakeRegionEmpty(region);
}

void miClearWindowArea(WindowRecord* w, int x, int y, int width, int height, int exposures) {
  ScreenRecord* s = w->drawable.screen;
  // Sums are made in 64 bits so that a large offset plus size cannot wrap. A zero size reaches to
  // the window's far edge: with the window at 100 and 200 wide, x = 50 and width 0 give 150 to
  // 300, width 10 gives 150 to 160.
  int64_t x1 = int64_t{w->drawable.x} + x, y1 = int64_t{w->drawable.y} + y;
  int64_t x2 = width ? x1 + width : int64_t{w->drawable.x} + w->drawable.width;
  int64_t y2 = height ? y1 + height : int64_t{w->drawable.y} + w->drawable.height;
  // Clamping to the clip extents brings the values back into 32-bit range before they are narrowed
  // into the box; an area wholly outside leaves the box empty.
  const Box& e = w->clipList.extents;
  if (x1 < e.x1) x1 = e.x1;
  if (y1 < e.y1) y1 = e.y1;
  if (x2 > e.x2) x2 = e.x2;
  if (y2 > e.y2) y2 = e.y2;
  Box box{0, 0, 0, 0};
  if (x1 < x2 && y1 < y2)
    box = {static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2), static_cast<int32_t>(y2)};
  Region* bs = nullptr;
  // The backing store gets the request as it came, unclipped and window-relative, since it also
  // covers parts that are not visible.
  if (w->backStorage && s->ClearBackingArea) bs = s->ClearBackingArea(w, x, y, width, height, exposures);
  Region region;
  miInitRegion(&region, &box, 1);
  miIntersect(&region, &region, &w->clipList);
  if (exposures) {
    if (s->ExposeWindowRegion) s->ExposeWindowRegion(w, &region, bs);
  } else if (BackgroundKind(w) != BackgroundNone && s->PaintWindowBackground) {
    s->PaintWindowBackground(w, &region, 0);
  }
  miReleaseRegionData(&region);
  if (bs) miFreeRegion(bs);
}

// Returns the destination area for which the source had no pixels, relative to the destination and
// owned by the caller, or null. The clip regions passed in may be shifted in place to drawable
// coordinates, so the caller must not reuse them as screen regions.
Region* miComputeCopyExposures(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int width,
                               int height, int dstx, int dsty, uint32_t plane, Region* srcClip, Region* dstClip) {
  bool srcIsWindow = src->type != DRAWABLE_PIXMAP;
  bool dstIsWindow = dst->type != DRAWABLE_PIXMAP;
  auto* sw = reinterpret_cast<WindowRecord*>(src);
  auto* dw = reinterpret_cast<WindowRecord*>(dst);
  // A pixmap destination has no background to paint; without graphics exposures there is work left
  // only if a source window's backing store may supply pixels.
  if (!gc->graphicsExposures && !dstIsWindow && (!srcIsWindow || !sw->backStorage)) return nullptr;
  Box srcBox{srcx, srcy, srcx + width, srcy + height};
  Region pixmapClip;
  miInitRegion(&pixmapClip, nullptr, 0);
  Region* sclip = srcClip;
  if (!srcIsWindow) {
    if (srcBox.x1 >= 0 && srcBox.y1 >= 0 && srcBox.x2 <= src->width && srcBox.y2 <= src->height) return nullptr;
    Box b{0, 0, src->width, src->height};
    miSetRegionToBox(&pixmapClip, &b);
    sclip = &pixmapClip;
  } else {
    Box moved{srcBox.x1 + src->x, srcBox.y1 + src->y, srcBox.x2 + src->x, srcBox.y2 + src->y};
    int r = src->screen->TestBoxInRegion ? src->screen->TestBoxInRegion(srcClip, &moved) : miTestBoxInRegion(srcClip, &moved);
    // The whole source box is visible, so nothing can be missing.
    if (r == rgnIN) return nullptr;
    miOffsetRegion(srcClip, -src->x, -src->y);
  }
  Region* dclip;
  if (dst == src) {
    dclip = sclip;
  } else {
    if (dstIsWindow) miOffsetRegion(dstClip, -dst->x, -dst->y);
    dclip = dstClip;
  }
  Region exposed;
  Box sb = srcBox;
  miInitRegion(&exposed, &sb, 1);
  miRegionSubtract(&exposed, &exposed, sclip);
  if (srcIsWindow && sw->backStorage && src->screen->ExposeFromBacking)
    src->screen->ExposeFromBacking(src, dst, gc, &exposed, srcx, srcy, dstx, dsty, plane);
  // Up to here the region is in source coordinates. Copying 40 columns from x = 80 of a 100-wide
  // pixmap misses 100 to 120; with dstx = 10 the shift is -70, giving 30 to 50.
  miOffsetRegion(&exposed, dstx - srcx, dsty - srcy);
  if (dclip) miIntersect(&exposed, &exposed, dclip);
  bool extents = gc->graphicsExposures && RegionNumRects(&exposed) > ExposeBoxLimit && dstIsWindow;
  // A shaped source that does not contain the whole box keeps its exact boxes instead of the
  // bounding one.
  if (extents && srcIsWindow && sw->optional) {
    Region* shape = sw->optional->clipShape ? sw->optional->clipShape : sw->optional->boundingShape;
    if (shape && miTestBoxInRegion(shape, &srcBox) != rgnIN) extents = false;
  }
  Box expBox = exposed.extents;
  if (extents) {
    miSetRegionToBox(&exposed, &expBox);
    if (dw->backStorage && dst->screen->ClearBackingArea) {
      Region* r = dst->screen->ClearBackingArea(dw, expBox.x1, expBox.y1, width, height, 0);
      if (r) miFreeRegion(r);
    }
  }
  if (dstIsWindow && BackgroundKind(dw) != BackgroundNone && dst->screen->PaintWindowBackground) {
    // Background painting takes screen coordinates. A bounding box is clipped for the painting and
    // then put back whole for the events; exact boxes are just shifted back.
    miOffsetRegion(&exposed, dst->x, dst->y);
    if (extents) miIntersect(&exposed, &exposed, &dw->clipList);
    dst->screen->PaintWindowBackground(dw, &exposed, 0);
    if (extents)
      miSetRegionToBox(&exposed, &expBox);
    else
      miOffsetRegion(&exposed, -dst->x, -dst->y);
  }
  miReleaseRegionData(&pixmapClip);
  if (gc->graphicsExposures) {
    Region* r = miNewRegion(nullptr, 0);
    if (r) {
      miCopyRegionContents(r, &exposed);
      miReleaseRegionData(&exposed);
      return r;
    }
  }
  miReleaseRegionData(&exposed);
  return nullptr;
}

void miSendGraphicsExposeEvents(ClientRecord* client, Region* region, uint32_t drawable, int major, int minor) {
  // A null or empty region is answered with a single NoExpose, so the client waiting for the
  // outcome of its copy hears of it either way.
  if (region && !RegionNil(region) && RegionNumRects(region) > 0) {
    int n = RegionNumRects(region);
    auto* events = static_cast<ProtocolEvent*>(XallocZeroed(static_cast<size_t>(n), sizeof(ProtocolEvent)));
    if (!events) return;
    const Box* b = RegionRects(region);
    for (int i = 0; i < n; ++i) {
      ProtocolEvent& e = events[i];
      e.set8(0, GraphicsExpose);
      e.set32(4, drawable);
      e.set16(8, static_cast<uint16_t>(b[i].x1));
      e.set16(10, static_cast<uint16_t>(b[i].y1));
      e.set16(12, static_cast<uint16_t>(b[i].x2 - b[i].x1));
      e.set16(14, static_cast<uint16_t>(b[i].y2 - b[i].y1));
      e.set16(16, static_cast<uint16_t>(minor));
      e.set16(18, static_cast<uint16_t>(n - 1 - i));
      e.set8(20, static_cast<uint8_t>(major));
    }
    OfferEventsToClient(client, events, n, 0, 0, nullptr);
    XallocFree(events);
    return;
  }
  ProtocolEvent e{};
  e.set8(0, NoExpose);
  e.set32(4, drawable);
  e.set16(8, static_cast<uint16_t>(minor));
  e.set8(10, static_cast<uint8_t>(major));
  OfferEventsToClient(client, &e, 1, 0, 0, nullptr);
}

int miFreePaintGC(void* value, uint32_t) {
  auto* gc = static_cast<GCRecord*>(value);
  // The slot is cleared first, so that the next paint makes a new GC rather than using a disposed
  // one.
  for (auto& g : gPaintGC)
    if (g == gc) g = nullptr;
  DisposeGC(gc, 0);
  if (--gPaintGCCount == 0) gPaintGCType = 0;
  return gPaintGCCount;
}

// Paints the border when what is 1, else the background; region is in screen coordinates.
void miPaintWindowArea(WindowRecord* w, Region* region, int what) {
  if (!region || RegionNil(region)) return;
  ScreenRecord* s = w->drawable.screen;
  bool tiled;
  uint32_t pixel = 0;
  PixmapRecord* tile = nullptr;
  if (what == 1) {
    tiled = !(w->flags & kBorderIsPixel);
    if (tiled)
      tile = w->border.pixmap;
    else
      pixel = w->border.pixel;
  } else {
    switch (BackgroundKind(w)) {
      case BackgroundNone: return;
      case BackgroundParentRelative:
        // The parent paints the same region with its own background, which may in turn pass it
        // further up; screen coordinates need no shift on the way.
        if (w->parent && w->parent->drawable.screen->PaintWindowBackground)
          w->parent->drawable.screen->PaintWindowBackground(w->parent, region, 0);
        return;
      case BackgroundPixel:
        tiled = false;
        pixel = w->background.pixel;
        break;
      default:
        tiled = true;
        tile = w->background.pixmap;
        break;
    }
  }
  int n = RegionNumRects(region);
  auto* rects = XallocArray<xRectangle>(static_cast<size_t>(n));
  if (!rects) return;
  WindowRecord* pattern = w;
  // A border tile is aligned to the nearest ancestor whose background is not parent-relative,
  // starting with the window itself.
  if (what == 1)
    while (pattern->parent && BackgroundKind(pattern) == BackgroundParentRelative) pattern = pattern->parent;
  WindowRecord* root = WindowTable[s->index];
  GCRecord* gc = nullptr;
  bool scratch = false;
  WindowRecord* target = w;
  int tileX = 0, tileY = 0;
  // A GC can be used only with drawables of the depth it was made for; other windows borrow a
  // scratch GC.
  if (root && w->drawable.depth == root->drawable.depth && w->drawable.bitsPerPixel == root->drawable.bitsPerPixel) {
    gc = gPaintGC[s->index];
    if (!gc) {
      if (!gPaintGCType) gPaintGCType = RegisterResourceType(miFreePaintGC);
      if (!gPaintGCType) {
        XallocFree(rects);
        return;
      }
      int err;
      gc = CreateGCCore(&w->drawable, 0, nullptr, &err);
      if (!gc) {
        XallocFree(rects);
        return;
      }
      // Counted before the GC becomes a resource, because miFreePaintGC, its delete function,
      // takes the count down again.
      gPaintGCCount++;
      if (!AddResource(FakeClientID(0), gPaintGCType, gc)) {
        XallocFree(rects);
        return;
      }
      gPaintGC[s->index] = gc;
    }
    if (what == 0 && ParentRelativePaintTarget) {
      target = ParentRelativePaintTarget;
      tileX = w->drawable.x - target->drawable.x;
      tileY = w->drawable.y - target->drawable.y;
    }
  } else {
    gc = TakeScratchGC(w->drawable.depth, s);
    if (!gc) {
      XallocFree(rects);
      return;
    }
    scratch = true;
  }
  // The border lies outside the clip list that drawing into the window
  // keeps to: while it is painted the window stands at the screen's origin
  // with the whole screen as its clip, so that the region's boxes are drawn
  // as they are. Its tile lines up with the background's origin.
  Region savedClip = w->clipList;
  int16_t savedX = w->drawable.x, savedY = w->drawable.y;
  if (what == 1) {
    tileX = pattern->drawable.x;
    tileY = pattern->drawable.y;
    Box full{0, 0, s->width, s->height};
    miInitRegion(&w->clipList, &full, 1);
    w->drawable.x = w->drawable.y = 0;
    // A new serial number makes the check below revalidate the GC against the temporary clip and
    // origin; the one given after restoring does the same for later drawing.
    w->drawable.serialNumber = NextSerialNumber();
  }
  if (target->backStorage && s->SetDrawGuarantee) s->SetDrawGuarantee(target, gc, 1);
  uint32_t mask = 0;
  GCValue values[8];
  int k = 0;
  // The GC keeps its state between paints, so just the fields that differ are changed. Each value
  // must be appended in the order of its mask bit.
  if (gc->alu != GXcopy) {
    mask |= GCFunction;
    values[k++].val = GXcopy;
  }
  if (!tiled && gc->fgPixel != pixel) {
    mask |= GCForeground;
    values[k++].val = pixel;
  }
  uint8_t fs = tiled ? FillTiled : FillSolid;
  if (gc->fillStyle != fs) {
    mask |= GCFillStyle;
    values[k++].val = fs;
  }
  if (tiled && (gc->tileIsPixel || gc->tile.pixmap != tile)) {
    mask |= GCTile;
    values[k++].ptr = tile;
  }
  if (tiled && gc->patOrg.x != tileX) {
    mask |= GCTileStipXOrigin;
    values[k++].val = static_cast<uint32_t>(tileX);
  }
  if (tiled && gc->patOrg.y != tileY) {
    mask |= GCTileStipYOrigin;
    values[k++].val = static_cast<uint32_t>(tileY);
  }
  if (gc->clientClipType != CT_NONE) {
    mask |= GCClipMask;
    values[k++].ptr = nullptr;
  }
  // The values were collected in mask-bit order.
  if (mask) ChangeGCInternal(gc, mask, values);
  if (gc->serialNumber != target->drawable.serialNumber) ValidateGCIfNeeded(&target->drawable, gc);
  const Box* b = RegionRects(region);
  // Boxes become relative to the target. For a border the target is the window, now standing at
  // (0, 0), so they stay in screen coordinates.
  for (int i = 0; i < n; ++i)
    rects[i] = {static_cast<int16_t>(b[i].x1 - target->drawable.x), static_cast<int16_t>(b[i].y1 - target->drawable.y),
                static_cast<uint16_t>(b[i].x2 - b[i].x1), static_cast<uint16_t>(b[i].y2 - b[i].y1)};
  if (gc->ops && gc->ops->PolyFillRect) gc->ops->PolyFillRect(&target->drawable, gc, n, rects);
  if (target->backStorage && s->SetDrawGuarantee) s->SetDrawGuarantee(target, gc, 0);
  if (what == 1) {
    miReleaseRegionData(&w->clipList);
    w->clipList = savedClip;
    w->drawable.x = savedX;
    w->drawable.y = savedY;
    w->drawable.serialNumber = NextSerialNumber();
  }
  if (scratch) ReturnScratchGC(gc);
  XallocFree(rects);
}

// Writes one id, so ids needs room for one, and returns that count.
int miReportInstalledColormap(ScreenRecord* s, uint32_t* ids) {
  ids[0] = gMiDevice.installedColormap ? gMiDevice.installedColormap(s) : s->defColormap;
  return 1;
}
