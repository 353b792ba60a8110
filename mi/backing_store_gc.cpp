// Backing store: the GC wrappers. Every GC starts with a cheap deferred
// function table; validated against a window with backing store it gets a
// shadow GC on the backing pixmap and the full tables, whose drawing
// operations draw on the window through the device and then, translated,
// on the pixmap through the shadow, so that the pixmap stays what the
// window would show.
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/screen.h"
#include "mi/backing_store.h"
#include "mi/backing_store_internal.h"

using namespace winflags;

namespace {

// The slot has two uses, told apart by the GC's function table. In the deferred state it holds the
// device's GCFunctionTable, and in the full state the BackingStoreGCPrivate. It reads as null
// while the private index is unassigned, the GC has no privates or screen, or the index lies
// outside the screen's count.
void* Slot(GCRecord* gc) {
  if (BackingStoreGCIndex < 0 || !gc->devPrivates || !gc->screen || BackingStoreGCIndex >= gc->screen->gcPrivateCount)
    return nullptr;
  return gc->devPrivates[BackingStoreGCIndex];
}
// Drops the value silently under the same conditions that make Slot return null. The const_cast is
// there because the slot may hold a const function table.
void SetSlot(GCRecord* gc, const void* value) {
  if (BackingStoreGCIndex < 0 || !gc->devPrivates || !gc->screen || BackingStoreGCIndex >= gc->screen->gcPrivateCount)
    return;
  gc->devPrivates[BackingStoreGCIndex] = const_cast<void*>(value);
}
const GCFunctionTable* SavedFuncs(GCRecord* gc) { return static_cast<const GCFunctionTable*>(Slot(gc)); }
// An unchecked cast: valid only in the full state. On a deferred GC the slot is a function table
// and would be misread as a private.
BackingStoreGCPrivate* FullPrivate(GCRecord* gc) { return static_cast<BackingStoreGCPrivate*>(Slot(gc)); }

// ---- the deferred table: the device's entry with its own table in place ----

void DeferredValidateGC(GCRecord* gc, uint32_t changes, DrawableRecord* d);
// The pattern of the whole deferred table: the device's functions go into the GC, the device's
// entry runs, and the deferred table returns. gc->ops is left alone, since in this state drawing
// is not wrapped and costs nothing extra.
void DeferredChangeGC(GCRecord* gc, uint32_t mask) {
  gc->funcs = SavedFuncs(gc);
  if (gc->funcs && gc->funcs->ChangeGC) gc->funcs->ChangeGC(gc, mask);
  gc->funcs = &BackingStoreDeferredGCFuncs;
}
// Just dst is unwrapped, because dst is the GC being changed and the one whose table dispatches
// the call. src keeps whatever table it has.
void DeferredCopyGC(GCRecord* src, uint32_t mask, GCRecord* dst) {
  dst->funcs = SavedFuncs(dst);
  if (dst->funcs && dst->funcs->CopyGC) dst->funcs->CopyGC(src, mask, dst);
  dst->funcs = &BackingStoreDeferredGCFuncs;
}
// The device's table stays in place afterwards, unlike in the other deferred entries. The slot
// holds nothing allocated here, so there is nothing to free.
void DeferredDestroyGC(GCRecord* gc) {
  gc->funcs = SavedFuncs(gc);
  if (gc->funcs && gc->funcs->DestroyGC) gc->funcs->DestroyGC(gc);
}
void DeferredChangeClip(GCRecord* gc, int kind, void* value, int nrects) {
  gc->funcs = SavedFuncs(gc);
  if (gc->funcs && gc->funcs->ChangeClip) gc->funcs->ChangeClip(gc, kind, value, nrects);
  gc->funcs = &BackingStoreDeferredGCFuncs;
}
void DeferredDestroyClip(GCRecord* gc) {
  gc->funcs = SavedFuncs(gc);
  if (gc->funcs && gc->funcs->DestroyClip) gc->funcs->DestroyClip(gc);
  gc->funcs = &BackingStoreDeferredGCFuncs;
}
// The GC that receives the clip comes first here, the reverse of CopyGC's order, so dst is again
// the one unwrapped.
void DeferredCopyClip(GCRecord* dst, GCRecord* src) {
  dst->funcs = SavedFuncs(dst);
  if (dst->funcs && dst->funcs->CopyClip) dst->funcs->CopyClip(dst, src);
  dst->funcs = &BackingStoreDeferredGCFuncs;
}

// The type has to be tested before the cast, as a pixmap drawable is not a WindowRecord.
bool WindowWithBackingStore(DrawableRecord* d) {
  return d && d->type == DRAWABLE_WINDOW && reinterpret_cast<WindowRecord*>(d)->backStorage;
}

// The one way from the deferred to the full state. miBSAttachGC installs the full table, so the
// ValidateGC call that follows lands in FullValidateGC, which may detach the GC again. If
// attaching fails for want of memory, the GC is validated by the device alone and stays deferred,
// with nothing mirrored.
void DeferredValidateGC(GCRecord* gc, uint32_t changes, DrawableRecord* d) {
  gc->funcs = SavedFuncs(gc);
  if (WindowWithBackingStore(d) && miBSAttachGC(gc)) {
    gc->funcs->ValidateGC(gc, changes, d);
    return;
  }
  if (gc->funcs && gc->funcs->ValidateGC) gc->funcs->ValidateGC(gc, changes, d);
  // Validation may have given the GC another function table, so the current one is saved again
  // before the deferred table covers it.
  SetSlot(gc, gc->funcs);
  gc->funcs = &BackingStoreDeferredGCFuncs;
}

// ---- the full function table ----

// The device's tables in the GC for the length of a call.
struct Unwrap {
  GCRecord* gc;
  BackingStoreGCPrivate* priv;
  // The GC must be in the full state, as priv is used at once. The destructor puts the wrappers
  // back but does not record a table the device swapped in during the call; FullValidateGC and
  // DrawScope do that for themselves.
  explicit Unwrap(GCRecord* g) : gc(g), priv(FullPrivate(g)) {
    gc->funcs = priv->wrappedFuncs;
    gc->ops = priv->wrappedOps;
  }
  ~Unwrap() {
    gc->funcs = &BackingStoreGCFuncs;
    gc->ops = &BackingStoreGCOps;
  }
};

void FullChangeGC(GCRecord* gc, uint32_t mask) {
  Unwrap u(gc);
  if (gc->funcs->ChangeGC) gc->funcs->ChangeGC(gc, mask);
}
void FullCopyGC(GCRecord* src, uint32_t mask, GCRecord* dst) {
  Unwrap u(dst);
  if (dst->funcs->CopyGC) dst->funcs->CopyGC(src, mask, dst);
}
void FullChangeClip(GCRecord* gc, int kind, void* value, int nrects) {
  Unwrap u(gc);
  if (gc->funcs->ChangeClip) gc->funcs->ChangeClip(gc, kind, value, nrects);
}
void FullDestroyClip(GCRecord* gc) {
  Unwrap u(gc);
  if (gc->funcs->DestroyClip) gc->funcs->DestroyClip(gc);
}
void FullCopyClip(GCRecord* dst, GCRecord* src) {
  Unwrap u(dst);
  if (dst->funcs->CopyClip) dst->funcs->CopyClip(dst, src);
}
// Restores the device's tables first, so that the device destroys the GC as its own, and disposes
// of the shadow, which belongs to this GC. The slot is cleared before the private is freed, so
// that no dangling pointer stays in it.
void FullDestroyGC(GCRecord* gc) {
  BackingStoreGCPrivate* priv = FullPrivate(gc);
  gc->funcs = priv->wrappedFuncs;
  gc->ops = priv->wrappedOps;
  if (priv->shadow) DisposeGC(priv->shadow, 0);
  if (gc->funcs && gc->funcs->DestroyGC) gc->funcs->DestroyGC(gc);
  gc->funcs = &BackingStoreGCFuncs;
  gc->ops = &BackingStoreGCOps;
  SetSlot(gc, nullptr);
  XallocFree(priv);
}

// A change to one of these alters where the shadow may draw, so its clip is rebuilt even if the
// window's serial number is the same.
constexpr uint32_t kClipChanges = GCClipXOrigin | GCClipYOrigin | GCClipMask | GCSubwindowMode;  // 0xe8000
// Despite the name, this is the mask of components that are copied to the shadow. The cleared bits
// are those the shadow needs in its own form: its clip and pattern origin are in pixmap
// coordinates and its exposures are off.
constexpr uint32_t kNotCopied = 0xfff04fffu;  // all but the clip, exposures, subwindow mode and pattern origin

// Validates for the device, then decides whether drawing needs mirroring at all. If so, it brings
// the shadow up to date in order: clip region, pixmap, shadow GC, copied components, pattern
// origin, clip. Each reason not to mirror sets lift, which ends in miBSDetachGC and the deferred
// state, so a GC carries the full tables only while there is something to mirror.
void FullValidateGC(GCRecord* gc, uint32_t changes, DrawableRecord* d) {
  BackingStoreGCPrivate* priv = FullPrivate(gc);
  auto* w = d->type == DRAWABLE_WINDOW ? reinterpret_cast<WindowRecord*>(d) : nullptr;
  BackingStoreWindowPrivate* bs = w ? BackingStoreOf(w) : nullptr;
  bool lift = !bs;
  gc->funcs = priv->wrappedFuncs;
  gc->ops = priv->wrappedOps;
  if (gc->funcs && gc->funcs->ValidateGC) gc->funcs->ValidateGC(gc, changes, d);
  // The device may pick new tables while validating, drawing operations above all, so both are
  // read back. Otherwise later calls would go through the tables of an earlier validation.
  priv->wrappedFuncs = gc->funcs;
  priv->wrappedOps = gc->ops;
  // There is no pixmap side to keep up when the caller guarantees that drawing reaches both, or
  // when backing store has no pixmap to offer.
  if (!lift && (priv->guarantee == GuaranteeVisBack || bs->status == NoPixmapYet || bs->status == PixmapFailed))
    lift = true;
  Region* clip = nullptr;
  // The clip depends on the window's state and on the GC's clip fields. With the same serial
  // number and none of those fields changed, the shadow's present clip still holds and clip stays
  // null, which later means "leave it as it is".
  if (!lift && (static_cast<int32_t>(w->drawable.serialNumber) != priv->serial || (changes & kClipChanges))) {
    // The shadow may draw just in the saved area, since the pixmap answers for nothing else. The
    // clip is built window-relative, like saved itself.
    if (miRegionHasArea(&bs->saved)) {
      clip = miNewRegion(nullptr, 1);
      if (clip) {
        if (gc->clientClipType == CT_REGION && gc->clientClip) {
          miCopyRegionContents(clip, static_cast<Region*>(gc->clientClip));
          // The client's clip is relative to the clip origin. It must be moved by that origin
          // before it can be intersected with the window-relative saved region. A clip starting at
          // x 0 with an origin of 30 covers window x from 30.
          miOffsetRegion(clip, gc->clipOrg.x, gc->clipOrg.y);
          miIntersect(clip, clip, &bs->saved);
        } else {
          miCopyRegionContents(clip, &bs->saved);
        }
        if (gc->subWindowMode == IncludeInferiors) {
          if (Region* inside = WindowVisibleRegion(w)) {
            // WindowVisibleRegion's result is moved from screen to window-relative coordinates to
            // match clip. What it covers is then left to the drawing on the window and kept out of
            // the mirror.
            miOffsetRegion(inside, -w->drawable.x, -w->drawable.y);
            miRegionSubtract(clip, clip, inside);
            miFreeRegion(inside);
          }
        }
        // The client's clip misses the saved area entirely, so mirrored drawing could leave no
        // mark and the GC can go back to the cheap state.
        if (!miRegionHasArea(clip)) lift = true;
      } else {
        lift = true;
      }
    } else {
      lift = true;
    }
    // Reached just when the clip was worked out anew. A virtual window then goes from clean to
    // dirty, except for a window without a parent drawn on with IncludeInferiors.
    if (lift && bs->status == VirtualClean && !(!w->parent && gc->subWindowMode == IncludeInferiors))
      bs->status = VirtualDirty;
  }
  if (!lift) {
    // The pixmap is made late, when a GC is first about to draw into the saved area; until then a
    // virtual state needs no storage. If it still is null afterwards, the window is drawn without
    // a mirror.
    if (!bs->pixmap) miBSCreatePixmap(w, nullptr);
    if (!bs->pixmap) lift = true;
  }
  if (!lift && !priv->shadow) {
    // The shadow is created with graphics exposures turned off, and the copy mask keeps the
    // client's setting out of it.
    uint32_t no = 0;
    int error = 0;
    priv->shadow = CreateGCCore(&bs->pixmap->drawable, GCGraphicsExposures, &no, &error);
    if (!priv->shadow) lift = true;
  }
  // Changes are gathered rather than applied at once. A new private starts with all components
  // pending, so a fresh shadow receives the full state of the GC.
  priv->pendingChanges |= changes;
  if (lift) {
    // clip may have been built before a later step gave up, and nobody else owns it yet. After
    // miBSDetachGC priv is freed, so nothing may touch it past this point.
    if (clip) miFreeRegion(clip);
    miBSDetachGC(gc);
    return;
  }
  GCRecord* shadow = priv->shadow;
  priv->pendingChanges &= kNotCopied;
  if (priv->pendingChanges) CopyGCCore(gc, shadow, priv->pendingChanges);
  // The pattern origin is shifted by the pixmap's place in the window, so that tiles and stipples
  // line up on both sides. With the pixmap at window x 10 and an origin of 0, the shadow's origin
  // is -10: pixmap x 0 then shows pattern column 10, as window x 10 does. It is set just when it
  // differs, to spare a revalidation.
  int ox = gc->patOrg.x - bs->x, oy = gc->patOrg.y - bs->y;
  if (shadow->patOrg.x != ox || shadow->patOrg.y != oy) {
    GCValue v[2];
    v[0].val = static_cast<uint32_t>(ox);
    v[1].val = static_cast<uint32_t>(oy);
    ChangeGCInternal(shadow, GCTileStipXOrigin | GCTileStipYOrigin, v);
  }
  priv->pendingChanges = 0;
  if (clip) {
    GCValue v[2];
    // The clip region stays window-relative and its origin does the translation. CopyToWindow
    // relies on this when it compares the clip's extents with window-relative destinations.
    v[0].val = static_cast<uint32_t>(-bs->x);
    v[1].val = static_cast<uint32_t>(-bs->y);
    ChangeGCInternal(shadow, GCClipXOrigin | GCClipYOrigin, v);
    // ChangeClip is called directly below, so the serial number has to be marked by hand for the
    // shadow to be validated again. The shadow takes over the region, which is why it is freed
    // here just when there is no ChangeClip to take it.
    shadow->serialNumber |= kSerialChanged;
    if (shadow->funcs && shadow->funcs->ChangeClip)
      shadow->funcs->ChangeClip(shadow, CT_REGION, clip, 0);
    else
      miFreeRegion(clip);
    priv->serial = static_cast<int32_t>(w->drawable.serialNumber);
  }
  if (shadow->serialNumber != bs->pixmap->drawable.serialNumber) ValidateGCIfNeeded(&bs->pixmap->drawable, shadow);
  if (shadow->clientClipType == CT_NONE) LogPrintf("backing store clip list nil\n");
  // The wrappers go back in last, once nothing can fail any more; on the other path miBSDetachGC
  // sets the tables.
  gc->funcs = &BackingStoreGCFuncs;
  gc->ops = &BackingStoreGCOps;
}

// ---- drawing ----

// The pixmap side of one drawing call: the window's record, its pixmap and
// the shadow GC, revalidated against the pixmap (the forced serial matches
// no drawable). Null fields: nothing is mirrored.
struct Mirror {
  BackingStoreWindowPrivate* bs = nullptr;
  GCRecord* shadow = nullptr;
  DrawableRecord* pixmap = nullptr;
  int dx = 0, dy = 0;  // drawable-relative to pixmap coordinates
};

// A GC may be drawn with after its window's pixmap has gone, so the pixmap and the shadow are
// looked up afresh for each call. bs is cleared if either is missing, so callers need to test just
// that one field. With the pixmap at window (10, 20), dx is -10 and dy is -20, and window point
// (15, 25) becomes pixmap point (5, 5).
Mirror MirrorOf(DrawableRecord* d, BackingStoreGCPrivate* priv) {
  Mirror m;
  if (d->type != DRAWABLE_WINDOW) return m;
  m.bs = BackingStoreOf(reinterpret_cast<WindowRecord*>(d));
  if (!m.bs || !m.bs->pixmap || !priv->shadow) {
    m.bs = nullptr;
    return m;
  }
  m.shadow = priv->shadow;
  m.pixmap = &m.bs->pixmap->drawable;
  m.dx = -m.bs->x;
  m.dy = -m.bs->y;
  return m;
}

// Needs a Mirror whose bs is set. It goes directly before the shadow's drawing call, because
// validation may change shadow->ops, which callers must therefore read afterwards.
void Force(const Mirror& m) {
  m.shadow->serialNumber |= kSerialChanged;
  ValidateGCIfNeeded(m.pixmap, m.shadow);
}

// Clamps instead of wrapping, since protocol coordinates have 16 bits. -32760 moved by -100 gives
// -32860, which is held at -32768; a plain cast would turn it into 32676, on the opposite side of
// the pixmap.
int16_t Moved(int v, int d) {
  int64_t r = int64_t{v} + d;
  return static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

// Around every drawing call: the device's tables in the GC meanwhile; the
// device may choose another drawing table, which becomes the wrapped one.
struct DrawScope {
  GCRecord* gc;
  BackingStoreGCPrivate* priv;
  const GCFunctionTable* kept;
  // With the device's tables in place, drawing calls that the device makes on the same GC do not
  // come back into these wrappers, where they would be mirrored twice. The function table found on
  // entry is the one put back.
  explicit DrawScope(GCRecord* g) : gc(g), priv(FullPrivate(g)), kept(g->funcs) {
    gc->ops = priv->wrappedOps;
    gc->funcs = priv->wrappedFuncs;
  }
  ~DrawScope() {
    // Read back before the wrapper covers it, so a table chosen during the call is used by the
    // next one.
    priv->wrappedOps = gc->ops;
    gc->ops = &BackingStoreGCOps;
    gc->funcs = kept;
  }
};

// A translated copy of n items on the stack or from the allocator.
template <typename T>
struct Copy {
  T local[64];
  T* items = nullptr;
  bool owned = false;
  Copy(const T* src, int n) {
    if (n <= 0) {
      // An empty list points at the local array, so that it is not taken for a failed allocation.
      items = local;
      return;
    }
    if (n <= 64) {
      items = local;
    } else {
      items = XallocArray<T>(static_cast<size_t>(n));
      owned = items != nullptr;
    }
    if (items) std::memcpy(items, src, sizeof(T) * static_cast<size_t>(n));
  }
  ~Copy() {
    if (owned) XallocFree(items);
  }
  // Copying would leave items pointing into the other object's local array, or free one allocation
  // twice.
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
};

void BSFillSpans(DrawableRecord* d, GCRecord* gc, int n, DDXPoint* points, int* widths, int sorted) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  if (!m.bs) {
    gc->ops->FillSpans(d, gc, n, points, widths, sorted);
    return;
  }
  // Points and widths are copied before the device draws, so the mirrored call does not depend on
  // what the device leaves in the caller's arrays.
  Copy<DDXPoint> p(points, n);
  Copy<int> wd(widths, n);
  if (!p.items || !wd.items) return;
  // With miTranslate set, spans arrive in screen coordinates, so the window's origin comes off
  // too. For a window at (100, 50) and a pixmap at window (10, 20), tx is -110 and ty is -70:
  // screen point (130, 90) is window point (30, 40) and lands on pixmap point (20, 20).
  int tx = m.dx - (gc->miTranslate ? d->x : 0), ty = m.dy - (gc->miTranslate ? d->y : 0);
  for (int i = 0; i < n; ++i) p.items[i] = {Moved(points[i].x, tx), Moved(points[i].y, ty)};
  gc->ops->FillSpans(d, gc, n, points, widths, sorted);
  Force(m);
  m.shadow->ops->FillSpans(m.pixmap, m.shadow, n, p.items, wd.items, sorted);
}

void BSSetSpans(DrawableRecord* d, GCRecord* gc, char* src, DDXPoint* points, int* widths, int n, int sorted) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  if (!m.bs) {
    gc->ops->SetSpans(d, gc, src, points, widths, n, sorted);
    return;
  }
  Copy<DDXPoint> p(points, n);
  Copy<int> wd(widths, n);
  if (!p.items || !wd.items) return;
  int tx = m.dx - (gc->miTranslate ? d->x : 0), ty = m.dy - (gc->miTranslate ? d->y : 0);
  for (int i = 0; i < n; ++i) p.items[i] = {Moved(points[i].x, tx), Moved(points[i].y, ty)};
  gc->ops->SetSpans(d, gc, src, points, widths, n, sorted);
  Force(m);
  m.shadow->ops->SetSpans(m.pixmap, m.shadow, src, p.items, wd.items, n, sorted);
}

void BSPutImage(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad, int format,
                char* bits) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  // The image bits are shared by both calls and just the destination moves. The same holds for the
  // characters and glyphs of the text operations below.
  gc->ops->PutImage(d, gc, depth, x, y, w, h, leftPad, format, bits);
  if (!m.bs) return;
  Force(m);
  m.shadow->ops->PutImage(m.pixmap, m.shadow, depth, x + m.dx, y + m.dy, w, h, leftPad, format, bits);
}

// Points in either coordinate mode: relative ones move only the first.
template <typename Draw>
void DrawPoints(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points, Draw draw) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  if (!m.bs) {
    draw(d, gc, points, gc->ops);
    return;
  }
  Copy<DDXPoint> p(points, n);
  if (!p.items) return;
  for (int i = 0; i < n; ++i)
    if (mode == CoordModeOrigin || i == 0) p.items[i] = {Moved(points[i].x, m.dx), Moved(points[i].y, m.dy)};
  draw(d, gc, points, gc->ops);
  Force(m);
  draw(m.pixmap, m.shadow, p.items, m.shadow->ops);
}

void BSPolyPoint(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points) {
  DrawPoints(d, gc, mode, n, points,
             [&](DrawableRecord* to, GCRecord* g, DDXPoint* pts, const GCDrawOps* ops) { ops->PolyPoint(to, g, mode, n, pts); });
}
void BSPolylines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  DrawPoints(d, gc, mode, n, points,
             [&](DrawableRecord* to, GCRecord* g, DDXPoint* pts, const GCDrawOps* ops) { ops->Polylines(to, g, mode, n, pts); });
}
void BSFillPolygon(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  DrawPoints(d, gc, mode, n, points, [&](DrawableRecord* to, GCRecord* g, DDXPoint* pts, const GCDrawOps* ops) {
    ops->FillPolygon(to, g, shape, mode, n, pts);
  });
}

void BSPolySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  if (!m.bs) {
    gc->ops->PolySegment(d, gc, n, segs);
    return;
  }
  // Both endpoints are absolute, so each of the four coordinates moves, unlike in relative point
  // lists.
  Copy<xSegment> c(segs, n);
  if (!c.items) return;
  for (int i = 0; i < n; ++i)
    c.items[i] = {Moved(segs[i].x1, m.dx), Moved(segs[i].y1, m.dy), Moved(segs[i].x2, m.dx), Moved(segs[i].y2, m.dy)};
  gc->ops->PolySegment(d, gc, n, segs);
  Force(m);
  m.shadow->ops->PolySegment(m.pixmap, m.shadow, n, c.items);
}

// Rectangles and arcs: only the corner moves.
template <typename T, typename Draw>
void DrawBoxes(DrawableRecord* d, GCRecord* gc, int n, T* items, Draw draw) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  if (!m.bs) {
    draw(d, gc, items, gc->ops);
    return;
  }
  Copy<T> c(items, n);
  if (!c.items) return;
  for (int i = 0; i < n; ++i) {
    c.items[i].x = Moved(items[i].x, m.dx);
    c.items[i].y = Moved(items[i].y, m.dy);
  }
  draw(d, gc, items, gc->ops);
  Force(m);
  draw(m.pixmap, m.shadow, c.items, m.shadow->ops);
}

void BSPolyRectangle(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  DrawBoxes(d, gc, n, rects,
            [&](DrawableRecord* to, GCRecord* g, xRectangle* r, const GCDrawOps* ops) { ops->PolyRectangle(to, g, n, r); });
}
void BSPolyFillRect(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  DrawBoxes(d, gc, n, rects,
            [&](DrawableRecord* to, GCRecord* g, xRectangle* r, const GCDrawOps* ops) { ops->PolyFillRect(to, g, n, r); });
}
void BSPolyArc(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  DrawBoxes(d, gc, n, arcs,
            [&](DrawableRecord* to, GCRecord* g, xArc* a, const GCDrawOps* ops) { ops->PolyArc(to, g, n, a); });
}
void BSPolyFillArc(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  DrawBoxes(d, gc, n, arcs,
            [&](DrawableRecord* to, GCRecord* g, xArc* a, const GCDrawOps* ops) { ops->PolyFillArc(to, g, n, a); });
}

int BSPolyText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  // The value returned is the window's. The pixmap's result is dropped, as both sides draw the
  // same string from origins that differ just by the translation.
  int result = gc->ops->PolyText8(d, gc, x, y, count, chars);
  if (m.bs) {
    Force(m);
    m.shadow->ops->PolyText8(m.pixmap, m.shadow, x + m.dx, y + m.dy, count, chars);
  }
  return result;
}
int BSPolyText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  int result = gc->ops->PolyText16(d, gc, x, y, count, chars);
  if (m.bs) {
    Force(m);
    m.shadow->ops->PolyText16(m.pixmap, m.shadow, x + m.dx, y + m.dy, count, chars);
  }
  return result;
}
void BSImageText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  gc->ops->ImageText8(d, gc, x, y, count, chars);
  if (m.bs) {
    Force(m);
    m.shadow->ops->ImageText8(m.pixmap, m.shadow, x + m.dx, y + m.dy, count, chars);
  }
}
void BSImageText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  gc->ops->ImageText16(d, gc, x, y, count, chars);
  if (m.bs) {
    Force(m);
    m.shadow->ops->ImageText16(m.pixmap, m.shadow, x + m.dx, y + m.dy, count, chars);
  }
}
void BSImageGlyphBlt(DrawableRecord* d, GCRecord* gc, int x, int y, unsigned n, CharInfo** glyphs, void* base) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  gc->ops->ImageGlyphBlt(d, gc, x, y, n, glyphs, base);
  if (m.bs) {
    Force(m);
    m.shadow->ops->ImageGlyphBlt(m.pixmap, m.shadow, x + m.dx, y + m.dy, n, glyphs, base);
  }
}
void BSPolyGlyphBlt(DrawableRecord* d, GCRecord* gc, int x, int y, unsigned n, CharInfo** glyphs, void* base) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  gc->ops->PolyGlyphBlt(d, gc, x, y, n, glyphs, base);
  if (m.bs) {
    Force(m);
    m.shadow->ops->PolyGlyphBlt(m.pixmap, m.shadow, x + m.dx, y + m.dy, n, glyphs, base);
  }
}
// Drawn on both, as every other operation is.
void BSPushPixels(GCRecord* gc, PixmapRecord* bitmap, DrawableRecord* d, int w, int h, int x, int y) {
  DrawScope s(gc);
  Mirror m = MirrorOf(d, s.priv);
  gc->ops->PushPixels(gc, bitmap, d, w, h, x, y);
  if (m.bs) {
    Force(m);
    m.shadow->ops->PushPixels(m.shadow, bitmap, m.pixmap, w, h, x + m.dx, y + m.dy);
  }
}

// ---- copies ----

struct CopyBox {
  Box box;
  bool fromPixmap;
};

// A copy of the window onto itself whose source has saved parts: box by box
// between window and pixmap, in an order that reads every source before it
// is written. 1 when it handled the copy (out: the parts to expose).
int CopyWithBacking(WindowRecord* w, GCRecord* gc, const Mirror& m, int srcx, int srcy, int width, int height,
                    int dstx, int dsty, uint32_t plane, Region** out) {
  *out = nullptr;
  BackingStoreWindowPrivate* bs = m.bs;
  // In screen coordinates, to match clipList. It is split into visible, what can be read from the
  // screen, and hidden, what has to come from the pixmap.
  Box src{int32_t{w->drawable.x} + srcx, int32_t{w->drawable.y} + srcy, int32_t{w->drawable.x} + srcx + width,
          int32_t{w->drawable.y} + srcy + height};
  Region* visible = miNewRegion(&src, 1);
  Region* hidden = miNewRegion(&src, 1);
  if (!visible || !hidden) {
    if (visible) miFreeRegion(visible);
    if (hidden) miFreeRegion(hidden);
    return 0;
  }
  miIntersect(visible, visible, &w->clipList);
  // A returned region narrows what counts as readable on the screen further; null leaves the clip
  // list as the sole limit.
  if (Region* shown = miBSHostVisible(w)) {
    miIntersect(visible, visible, shown);
    miFreeRegion(shown);
  }
  // The subtraction is done in screen coordinates, while both regions share them. Both then become
  // window-relative, because saved is, and hidden is cut to what the pixmap holds.
  miRegionSubtract(hidden, hidden, visible);
  miOffsetRegion(visible, -w->drawable.x, -w->drawable.y);
  miOffsetRegion(hidden, -w->drawable.x, -w->drawable.y);
  miIntersect(hidden, hidden, &bs->saved);
  // Nothing in the source has to come from the pixmap, so the caller goes on with its ordinary
  // copy.
  if (!miRegionHasArea(hidden)) {
    miFreeRegion(visible);
    miFreeRegion(hidden);
    return 0;
  }
  int nv = miRegionHasArea(visible) ? RegionNumRects(visible) : 0;
  int nh = RegionNumRects(hidden);
  int total = nv + nh;
  auto* list = XallocArray<CopyBox>(static_cast<size_t>(total));
  auto* order = XallocArray<CopyBox>(static_cast<size_t>(total));
  if (!list || !order) {
    XallocFree(list);
    XallocFree(order);
    miFreeRegion(visible);
    miFreeRegion(hidden);
    return 1;
  }
  // Merged in band order.
  const Box* vb = RegionRects(visible);
  const Box* hb = RegionRects(hidden);
  for (int i = 0, a = 0, b = 0; i < total; ++i) {
    // Both regions list their boxes by y, then x, so a two-way merge keeps that order. The next
    // visible box is taken if it starts higher, or at the same height and not further right.
    bool takeVisible =
        a < nv && (b >= nh || vb[a].y1 < hb[b].y1 || (vb[a].y1 == hb[b].y1 && hb[b].x1 >= vb[a].x1));
    list[i] = takeVisible ? CopyBox{vb[a++], false} : CopyBox{hb[b++], true};
  }
  // The order of moving.
  int k = 0;
  auto bandEnd = [&](int start) {
    int e = start;
    while (e < total && list[e].box.y1 == list[start].box.y1) ++e;
    return e;
  };
  // Boxes are moved starting from the side the copy heads for. When everything shifts down by 10,
  // the box at y 0 is written over y 10, so the lower bands must have been read by then. Left and
  // right within a band follow the same reasoning.
  if (dsty > srcy) {
    if (dstx < srcx) {
      // Bands from the last up, each left to right.
      int end = total;
      while (end > 0) {
        int start = end - 1;
        while (start > 0 && list[start - 1].box.y1 == list[end - 1].box.y1) --start;
        for (int i = start; i < end; ++i) order[k++] = list[i];
        end = start;
      }
    } else {
      // Down, and right or straight: the plain reverse of the list gives bands from the last up,
      // each right to left.
      for (int i = total - 1; i >= 0; --i) order[k++] = list[i];
    }
  } else if (dstx > srcx) {
    // Bands from the top down, each right to left.
    for (int start = 0; start < total;) {
      int end = bandEnd(start);
      for (int i = end - 1; i >= start; --i) order[k++] = list[i];
      start = end;
    }
  } else {
    for (int i = 0; i < total; ++i) order[k++] = list[i];
  }
  // The box-by-box copies must not report exposures of their own. What is missing is worked out
  // once for the whole rectangle further down, and the client's setting is put back after the
  // loop.
  uint8_t exposures = gc->graphicsExposures;
  gc->graphicsExposures = 0;
  int dx = dstx - srcx, dy = dsty - srcy;
  const GCDrawOps* device = gc->ops;
  auto copy = [&](DrawableRecord* from, DrawableRecord* to, GCRecord* g, const GCDrawOps* ops, int sx, int sy, int bw,
                  int bh, int tx, int ty) {
    Region* r = plane ? ops->CopyPlane(from, to, g, sx, sy, bw, bh, tx, ty, plane)
                      : ops->CopyArea(from, to, g, sx, sy, bw, bh, tx, ty);
    if (r) miFreeRegion(r);
  };
  for (int i = 0; i < total; ++i) {
    const Box& b = order[i].box;
    int bw = b.x2 - b.x1, bh = b.y2 - b.y1;
    if (order[i].fromPixmap) {
      // The copy whose destination shares storage with the source comes last. A box from the
      // pixmap goes to the window first, because the copy within the pixmap may overwrite its own
      // source when the two overlap.
      copy(m.pixmap, &w->drawable, gc, device, b.x1 + m.dx, b.y1 + m.dy, bw, bh, b.x1 + dx, b.y1 + dy);
      Force(m);
      copy(m.pixmap, m.pixmap, m.shadow, m.shadow->ops, b.x1 + m.dx, b.y1 + m.dy, bw, bh, b.x1 + dx + m.dx,
           b.y1 + dy + m.dy);
    } else {
      // The same rule for a box from the window: the pixmap gets it first, before the copy within
      // the window can overwrite the source bits.
      Force(m);
      copy(&w->drawable, m.pixmap, m.shadow, m.shadow->ops, b.x1, b.y1, bw, bh, b.x1 + dx + m.dx, b.y1 + dy + m.dy);
      copy(&w->drawable, &w->drawable, gc, device, b.x1, b.y1, bw, bh, b.x1 + dx, b.y1 + dy);
    }
  }
  gc->graphicsExposures = exposures;
  XallocFree(list);
  XallocFree(order);
  // What neither the screen nor the pixmap had: background on the window
  // and in the pixmap, and reported.
  miRegionUnion(visible, visible, hidden);
  Box rect{srcx, srcy, srcx + width, srcy + height};
  Region* result = miNewRegion(&rect, 1);
  if (result && miTestBoxInRegion(visible, &rect) != rgnIN) {
    miRegionSubtract(result, result, visible);
    // The missing source parts become destination parts, in screen coordinates for the clip list
    // and the background painting. With a window at x 200, a source of 0 to 100 readable up to 80
    // and dx 10, window x 90 to 110 is missing, which is screen x 290 to 310.
    miOffsetRegion(result, dx + w->drawable.x, dy + w->drawable.y);
    Region paint;
    miInitRegion(&paint, nullptr, 0);
    miIntersect(&paint, result, &w->clipList);
    ScreenRecord* s = w->drawable.screen;
    if (miRegionHasArea(&paint) && s->PaintWindowBackground) s->PaintWindowBackground(w, &paint, 0);
    miReleaseRegionData(&paint);
    // Back to window-relative coordinates, which miBSClearRegion expects and in which the region
    // is returned.
    miOffsetRegion(result, -w->drawable.x, -w->drawable.y);
    miBSClearRegion(w, result);
  } else if (result) {
    miMakeRegionEmpty(result);
  }
  // The region passes to the caller just when the client asked for exposures; otherwise it is
  // freed here and *out stays null.
  if (result && exposures) {
    *out = result;
  } else if (result) {
    miFreeRegion(result);
  }
  miFreeRegion(visible);
  miFreeRegion(hidden);
  return 1;
}

// plane 0 stands for an area copy. The result is the region left to expose, or null, and belongs
// to the caller.
Region* CopyToWindow(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                     int dstx, int dsty, uint32_t plane) {
  DrawScope s(gc);
  Mirror m = MirrorOf(dst, s.priv);
  auto device = [&]() {
    return plane ? gc->ops->CopyPlane(src, dst, gc, srcx, srcy, w, h, dstx, dsty, plane)
                 : gc->ops->CopyArea(src, dst, gc, srcx, srcy, w, h, dstx, dsty);
  };
  if (!m.bs) return device();
  Region* result = nullptr;
  // A copy within one window is the case where the source itself may lie partly in the pixmap. If
  // CopyWithBacking returns 0, no drawing has been done and the ordinary path below is still
  // right.
  if (src == dst &&
      CopyWithBacking(reinterpret_cast<WindowRecord*>(dst), gc, m, srcx, srcy, w, h, dstx, dsty, plane, &result))
    return result;
  // Into the pixmap first, cut to where the shadow may draw at all.
  Region* pixmapRegion = nullptr;
  // The pixmap's copy comes before the window's because src may be the window itself, whose bits
  // the device call may overwrite. The edges have 64 bits so that dstx + w cannot overflow.
  int64_t x1 = dstx, y1 = dsty, x2 = int64_t{dstx} + w, y2 = int64_t{dsty} + h;
  if (m.shadow->clientClipType == CT_REGION && m.shadow->clientClip) {
    // The extents are window-relative, like dstx and dsty, so they compare directly. This keeps
    // the copy from asking for source bits that no saved area would take.
    const Box& e = static_cast<Region*>(m.shadow->clientClip)->extents;
    if (x1 < e.x1) x1 = e.x1;
    if (y1 < e.y1) y1 = e.y1;
    if (x2 > e.x2) x2 = e.x2;
    if (y2 > e.y2) y2 = e.y2;
  }
  if (x1 < x2 && y1 < y2) {
    Force(m);
    // The source moves by as much as was cut from the destination. For dstx 0, w 100 and extents
    // starting at x 60, the copy starts at srcx + 60 and is 40 wide.
    int sx = static_cast<int>(srcx + (x1 - dstx)), sy = static_cast<int>(srcy + (y1 - dsty));
    int cw = static_cast<int>(x2 - x1), ch = static_cast<int>(y2 - y1);
    pixmapRegion = plane ? m.shadow->ops->CopyPlane(src, m.pixmap, m.shadow, sx, sy, cw, ch,
                                                    static_cast<int>(x1) + m.dx, static_cast<int>(y1) + m.dy, plane)
                         : m.shadow->ops->CopyArea(src, m.pixmap, m.shadow, sx, sy, cw, ch,
                                                   static_cast<int>(x1) + m.dx, static_cast<int>(y1) + m.dy);
    // Moved back to window-relative coordinates so that it can be joined with the device's region.
    if (pixmapRegion) miOffsetRegion(pixmapRegion, -m.dx, -m.dy);
  }
  result = device();
  // Either side may have lacked source bits, so the client is told of both. The union goes into
  // the device's region and the other is freed; if just one exists, it is returned as it is.
  if (result && pixmapRegion) {
    miRegionUnion(result, result, pixmapRegion);
    miFreeRegion(pixmapRegion);
  } else if (pixmapRegion) {
    result = pixmapRegion;
  }
  return result;
}

Region* BSCopyArea(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h, int dstx,
                   int dsty) {
  return CopyToWindow(src, dst, gc, srcx, srcy, w, h, dstx, dsty, 0);
}
Region* BSCopyPlane(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h, int dstx,
                    int dsty, uint32_t plane) {
  // Plane 0 has to be stopped here, since CopyToWindow would take it for an area copy.
  if (!plane) return nullptr;
  return CopyToWindow(src, dst, gc, srcx, srcy, w, h, dstx, dsty, plane);
}

}  // namespace

// The entries of these tables are matched by position, so they must follow the member order of
// GCFunctionTable and GCDrawOps.
const GCFunctionTable BackingStoreDeferredGCFuncs = {DeferredValidateGC,  DeferredChangeGC,    DeferredCopyGC,
                                                     DeferredDestroyGC,   DeferredChangeClip,  DeferredDestroyClip,
                                                     DeferredCopyClip,    nullptr};
const GCFunctionTable BackingStoreGCFuncs = {FullValidateGC, FullChangeGC,    FullCopyGC,   FullDestroyGC,
                                             FullChangeClip, FullDestroyClip, FullCopyClip, nullptr};
const GCDrawOps BackingStoreGCOps = {BSFillSpans,     BSSetSpans,      BSPutImage,      BSCopyArea,   BSCopyPlane,
                                     BSPolyPoint,     BSPolylines,     BSPolySegment,   BSPolyRectangle,
                                     BSPolyArc,       BSFillPolygon,   BSPolyFillRect,  BSPolyFillArc,
                                     BSPolyText8,     BSPolyText16,    BSImageText8,    BSImageText16,
                                     BSImageGlyphBlt, BSPolyGlyphBlt,  BSPushPixels,    nullptr, true};

// Expects the device's own tables in the GC, as DeferredValidateGC arranges, since whatever it
// finds is kept as the wrapped pair. On failure it returns 0 with the GC untouched. The private
// takes over the slot that held the saved function table.
int miBSAttachGC(GCRecord* gc) {
  auto* priv = static_cast<BackingStoreGCPrivate*>(Xalloc(sizeof(BackingStoreGCPrivate)));
  if (!priv) return 0;
  priv->shadow = nullptr;
  priv->guarantee = GuaranteeNothing;
  priv->serial = 0;
  priv->pendingChanges = GCAllComponents;
  priv->wrappedOps = gc->ops;
  priv->wrappedFuncs = gc->funcs;
  gc->funcs = &BackingStoreGCFuncs;
  gc->ops = &BackingStoreGCOps;
  SetSlot(gc, priv);
  return 1;
}

// The reverse of miBSAttachGC, for a GC in the full state. The slot goes back to holding the
// device's function table before the private is freed, and drawing then goes straight to the
// device until a later validation attaches the GC again.
void miBSDetachGC(GCRecord* gc) {
  BackingStoreGCPrivate* priv = FullPrivate(gc);
  if (!priv) return;
  SetSlot(gc, priv->wrappedFuncs);
  gc->funcs = &BackingStoreDeferredGCFuncs;
  gc->ops = priv->wrappedOps;
  if (priv->shadow) DisposeGC(priv->shadow, 0);
  XallocFree(priv);
}

// The function table is the test of what the slot holds. During a wrapped call the device's table
// is in place, so the answer is null then too.
BackingStoreGCPrivate* miBSGCPrivate(GCRecord* gc) {
  return gc->funcs == &BackingStoreGCFuncs ? FullPrivate(gc) : nullptr;
}
