// Windows on the device side (see windows_device.h).
#include "gdi/windows_device.h"

#include <algorithm>

#include "core/base/settings.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/drawable.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "gdi/dc_state.h"
#include "gdi/device_host.h"
#include "gdi/device.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/host_window.h"
#include "gdi/pixmap.h"
#include "gdi/screen.h"
#include "core/os/deferred.h"
#include "mi/valtree.h"
#include "platform/batchdraw/batchdraw.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

using namespace winflags;


int gSysWindowPrivateIndex = -1;

namespace {

uint32_t gPaintSerial = 1;
int gMoveNesting = 0;  // raised while sysRepositionWindow copies contents

constexpr int kGravityCount = 11;  // Unmap or Forget (0) to Static (10)

// ---- the host window record, as far as the device reads and writes it ----
HWND HostHandle(HostWindowRecord* h) { return h->window; }
void HostShows(HostWindowRecord* h, WindowRecord* w) { h->xWindow = w; }
WindowRecord* HostShown(HostWindowRecord* h) { return h->xWindow; }
void HostClientSize(HostWindowRecord* h, int* w, int* hgt) {
  *w = h->clientWidth;
  *hgt = h->clientHeight;
}
bool HostBoxCurrent(HostWindowRecord* h) { return h->visibleBoxSerial == gPaintSerial; }
bool HostFullyVisible(HostWindowRecord* h) { return h->extraFlags & HWR_X_FULLY_VISIBLE; }
Box HostCachedBox(HostWindowRecord* h) { return h->visibleBox; }
void HostCacheBox(HostWindowRecord* h, const Box* box, bool full) {
  if (!box) {
    h->visibleBoxSerial = 0;
    h->extraFlags &= ~HWR_X_FULLY_VISIBLE;
    return;
  }
  h->visibleBox = *box;
  h->visibleBoxSerial = gPaintSerial;
  if (full)
    h->extraFlags |= HWR_X_FULLY_VISIBLE;
  else
    h->extraFlags &= ~HWR_X_FULLY_VISIBLE;
}
HostWindowRecord* MainHostRecord() { return gDeviceHost.rootRecord ? gDeviceHost.rootRecord() : nullptr; }
bool IsMainHostRecord(HostWindowRecord* h) { return h == MainHostRecord(); }
bool HostActive(HostWindowRecord* h) { return gDeviceHost.isActive && gDeviceHost.isActive(h); }
bool RepaintDesktop(const Box* boxes, int count) {
  if (!gDeviceHost.repaintDesktop) return false;
  gDeviceHost.repaintDesktop(boxes, count);
  return true;
}
// The desktop look's root background, painted by repainting the Windows
// desktop that shows it.
bool IsDesktopLookPixmap(PixmapRecord* p) {
  return p && gDeviceHost.desktopLookPixmap && p == gDeviceHost.desktopLookPixmap();
}
void SyncFrameGeometry(WindowRecord* w) {
  if (gDeviceWm.syncFrameGeometry) gDeviceWm.syncFrameGeometry(w);
}

// The DC state of a window's host window; none when it has none.
DCState* HostDC(WindowRecord* w) {
  HostWindowRecord* h = sysGetWindowHost(w);
  if (!h) return nullptr;
  DCState* dc = sysHostDCState(h);
  return dc && dc->host == h ? dc : nullptr;
}

bool HasBorder(const WindowRecord* w) { return w->borderWidth || (w->optional && w->optional->clipShape); }

Region* CopyOf(const Region* r) {
  Region* c = miNewRegion(nullptr, 1);
  if (c && !miCopyRegionContents(c, r)) {
    miFreeRegion(c);
    return nullptr;
  }
  return c;
}

void FreeIf(Region* r) {
  if (r) miFreeRegion(r);
}

// A pixmap that tiled areas may paint as a Windows pattern brush.
uint8_t PixmapPaintable(PixmapRecord* p) {
  return p && (gDrawingOptions[kOptFeatures] & kFeatureTilePatterns) && sysCanBePatternBrush(p) ? 1 : 0;
}

uint8_t BackgroundPaintable(WindowRecord* w) {
  switch (BackgroundKind(w)) {
    case BackgroundPixel: return 1;
    case BackgroundPixmap: return PixmapPaintable(w->background.pixmap);
    default: return 0;
  }
}

uint8_t BorderPaintable(WindowRecord* w) {
  return (w->flags & kBorderIsPixel) ? 1 : PixmapPaintable(w->border.pixmap);
}

// The DC state's clip, taken out or replaced for one operation and put back.
struct SavedClip {
  SysCacheNode* node;
  HRGN region;
};

SavedClip ReplaceClip(DCState* dc, SysCacheNode* with) {
  SavedClip saved{dc->clipNode, dc->clipRgn};
  if (saved.node) saved.node->refcnt++;
  sysSelectGCClip(dc, with);
  return saved;
}

void RestoreClip(DCState* dc, const SavedClip& saved) {
  if (saved.node) {
    sysSelectGCClip(dc, saved.node);
    saved.node->refcnt--;
  } else {
    sysSelectGCClip(dc, nullptr);
    sysSelectClipRgn(dc, saved.region);
  }
}

// The first window from w up whose background is not ParentRelative.
WindowRecord* BackgroundSource(WindowRecord* w) {
  while (w->parent && BackgroundKind(w) == BackgroundParentRelative) w = w->parent;
  return w;
}

// Parts of a moved window that could not be copied (they were covered at
// their old place) become exposures of the windows of its subtree.
struct MovedExposures {
  Region* damage;
  Region* work;
};

int CollectMovedExposures(WindowRecord* w, void* data) {
  auto* c = static_cast<MovedExposures*>(data);
  if (!IsViewable(w)) return 2;
  WindowValidationData* vd = ValidationDataOf(w);
  if (!vd) return 2;
  if (HasBorder(w)) {
    miRegionSubtract(c->work, &w->borderClip, &w->winSize);
    miIntersect(c->work, c->work, c->damage);
    miRegionUnion(&vd->borderExposed, &vd->borderExposed, c->work);
  }
  miIntersect(c->work, &w->clipList, c->damage);
  miRegionUnion(&vd->exposed, &vd->exposed, c->work);
  return 1;
}

int ExposedAfterResizeStep(WindowRecord* w, void* kept) {
  return miExposedAfterResize(w, static_cast<const Region*>(kept));
}

void CopyBox(DCState* dc, const Box& b, int dx, int dy) {
  BatchCopy(dc->hdc, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1, dc->hdc, b.x1 + dx, b.y1 + dy, SRCCOPY);
}

}  // namespace

void sysSetWindowHost(WindowRecord* w, HostWindowRecord* host) {
  if (SysWindowPrivate* p = sysWindowPrivate(w)) p->host = host;
}

bool sysWindowIsFrame(WindowRecord* w) {
  SysWindowPrivate* p = sysWindowPrivate(w);
  return p && (p->flags & kHostFrame);
}

uint32_t GetHostObscuredFlags(WindowRecord* w) {
  SysWindowPrivate* p = sysWindowPrivate(w);
  return p ? p->flags : 0;
}

void sysInstallWindowProcs(ScreenRecord* s) {
  s->CreateWindow = sysCreateWindow;
  s->DestroyWindow = sysDestroyWindow;
  s->ChangeWindowAttributes = sysChangeWindowAttributes;
  s->PaintWindowBackground = sysPaintWindow;
  s->PaintWindowBorder = sysPaintWindow;
  s->CopyWindow = sysCopyWindow;
  s->RepositionWindow = sysRepositionWindow;
  s->ResizeWindow = sysResizeWindow;
  // The host window's scroll offset and screen origin are the window origin
  // the host gives its device context; only the main record is told here.
  if (!gSysHostHooks.isMainHost) gSysHostHooks.isMainHost = IsMainHostRecord;
  if (HostWindowRecord* main = MainHostRecord(); main && !gSysDevice.mainHostDC) {
    DCState* dc = sysHostDCState(main);
    if (dc && dc->host == main) gSysDevice.mainHostDC = dc;
  }
}

bool sysCreateWindow(WindowRecord* w) {
  SysWindowPrivate* p = sysWindowPrivate(w);
  if (!p) return true;
  p->backgroundPaintable = 0;
  p->borderPaintable = BorderPaintable(w);
  p->flags = 0;
  if (!w->parent) {
    p->host = MainHostRecord();
    if (p->host) HostShows(p->host, w);
  } else {
    p->host = sysGetWindowHost(w->parent);
  }
  // New windows count as covered by Windows windows unless the options say
  // they start uncovered (always, or when their host window is active).
  unsigned options = gCoreSettings.serverOptions;
  bool uncovered = (options & 0x8) || ((options & 0x4) && p->host && HostActive(p->host));
  if (!uncovered) p->flags |= kHostCovered;
  return true;
}

bool sysDestroyWindow(WindowRecord* w) {
  if (gDeviceHost.saveCoveredParts) CancelDeferredCalls(kSaveObscuredCallId, gDeviceHost.saveCoveredParts, w);
  if (!w->parent)
    if (HostWindowRecord* main = MainHostRecord(); main && HostShown(main) == w) HostShows(main, nullptr);
  return true;
}

bool sysChangeWindowAttributes(WindowRecord* w, uint32_t mask) {
  SysWindowPrivate* p = sysWindowPrivate(w);
  if (!p) return true;
  // A background given as a pixel and as a pixmap in one request ends as the
  // pixel, so both bits ask what the window has now.
  if (mask & (CWBackPixmap | CWBackPixel)) p->backgroundPaintable = BackgroundPaintable(w);
  if (mask & (CWBorderPixmap | CWBorderPixel)) p->borderPaintable = BorderPaintable(w);
  if (mask & CWBackingStore) {
    // Backing store wraps this slot and gives a window its record only after
    // it; the deferred save finds it there.
    bool backing = (w->flags & kBackingStoreMask) != 0;
    if (backing && (p->flags & kHostCovered) && gDeviceHost.saveCoveredParts) {
      QueueDeferredCall(10, kSaveObscuredCallId, gDeviceHost.saveCoveredParts, w);
      w->drawable.serialNumber = NextSerialNumber();
    }
  }
  return true;
}

// ---- painting ----

void sysPaintBox(WindowRecord* w, Region* region, SysCacheNode* brush, DCState* dc) {
  sysSetViewportOrg(dc, 0, 0);
  sysSelectBrush(dc, brush, nullptr, &w->drawable);
  int n = RegionNumRects(region);
  if (n == 1 || (gSysDevice.multiWindow && !w->parent)) {
    // Most often the DC has no clip already (nothing drew through a GC since
    // the last box): nothing to take off and put back.
    if (!dc->clipNode && dc->clipRgn == gSysStock.wholeRgn) {
      sysPatBltBoxes(dc, RegionRects(region), n, PATCOPY);
      return;
    }
    SavedClip saved = ReplaceClip(dc, nullptr);
    sysPatBltBoxes(dc, RegionRects(region), n, PATCOPY);
    RestoreClip(dc, saved);
    return;
  }
  SysCacheNode* node = sysrgn(dc, region);
  if (!node) return;
  SavedClip saved = ReplaceClip(dc, node);
  const Box& e = region->extents;
  PatBlt(dc->hdc, e.x1, e.y1, e.x2 - e.x1, e.y2 - e.y1, PATCOPY);
  RestoreClip(dc, saved);
  sysReleaseCacheNode(node);
}

void sysFillBoxesWithBrush(DrawableRecord* d, DCState* dc, const Box* boxes, int count, SysCacheNode* brush,
                           uint32_t rop3) {
  sysSelectBrush(dc, brush, nullptr, d);
  sysPatBltBoxes(dc, boxes, count, rop3);
}

void sysFillRegion(DrawableRecord* d, DCState* dc, Region* region, SysCacheNode* brush) {
  if (!dc || !region || RegionNil(region) || !brush) return;
  sysSetViewportOrg(dc, 0, 0);
  SavedClip saved = ReplaceClip(dc, nullptr);
  sysFillBoxesWithBrush(d, dc, RegionRects(region), RegionNumRects(region), brush, PATCOPY);
  RestoreClip(dc, saved);
}

void sysFillRegionWithColor(WindowRecord* w, DCState* dc, Region* region, COLORREF color) {
  SysCacheNode* brush = sysSolidBrush(color);
  if (!brush) return;
  sysFillRegion(&w->drawable, dc, region, brush);
  sysReleaseCacheNode(brush);
}

void sysPaintWindow(WindowRecord* w, Region* region, int what) {
  if (!region || RegionNil(region)) return;
  if (what == 0 && BackgroundKind(w) == BackgroundParentRelative) {
    WindowRecord* source = BackgroundSource(w);
    if (source == w) return;
    // Painted with the ancestor's background, aligned to the ancestor, into
    // the window that asked (the outermost one when they nest).
    WindowRecord* saved = ParentRelativePaintTarget;
    if (!ParentRelativePaintTarget) ParentRelativePaintTarget = w;
    sysPaintWindow(source, region, 0);
    ParentRelativePaintTarget = saved;
    return;
  }
  if (what == 0 && BackgroundKind(w) == BackgroundNone) return;
  if (PseudoColorEmulation && gDeviceHost.selectClientColormap) gDeviceHost.selectClientColormap(w);
  if (what == 0 && !w->parent && gHostSettings.desktopLook &&
      BackgroundKind(w) == BackgroundPixmap && IsDesktopLookPixmap(w->background.pixmap) &&
      RepaintDesktop(RegionRects(region), RegionNumRects(region)))
    return;
  WindowRecord* target = what == 0 && ParentRelativePaintTarget ? ParentRelativePaintTarget : w;
  DCState* dc = HostDC(target);
  SysWindowPrivate* p = sysWindowPrivate(w);
  SysCacheNode* brush = nullptr;
  // The brush's origin: the background's window; a border tile lines up with
  // the background's origin too.
  WindowRecord* origin = what == 0 ? w : BackgroundSource(w);
  if (dc && p) {
    int depth = w->drawable.depth;
    if (what == 0 && p->backgroundPaintable) {
      brush = BackgroundKind(w) == BackgroundPixel ? sysSolidBrush(sysPixelToColorRef(depth, w->background.pixel))
                                                   : sysCreatePatternBrush(&w->drawable, nullptr, w->background.pixmap);
    } else if (what == 1 && p->borderPaintable) {
      brush = (w->flags & kBorderIsPixel) ? sysSolidBrush(sysPixelToColorRef(depth, w->border.pixel))
                                          : sysCreatePatternBrush(&w->drawable, nullptr, w->border.pixmap);
    }
  }
  if (!brush) {
    miPaintWindowArea(w, region, what);
    return;
  }
  bool clipShape = target->optional && target->optional->clipShape;
  if (!clipShape && RegionNumRects(region) <= 1)
    sysPaintBox(origin, region, brush, dc);
  else
    sysFillRegion(&origin->drawable, dc, region, brush);
  sysReleaseCacheNode(brush);
}

// ---- visibility of host windows ----

Region* sysHostVisibleRegion(DCState* dc) {
  if (!dc) return nullptr;
  HostWindowRecord* h = dc->host;
  if (h && HostBoxCurrent(h)) {
    Box b = HostCachedBox(h);
    return miNewRegion(&b, 1);
  }
  sysSetViewportOrg(dc, 0, 0);
  RECT clip{0, 0, 0, 0};
  int kind = GetClipBox(dc->hdc, &clip);
  Box b{clip.left, clip.top, std::max(clip.left, clip.right), std::max(clip.top, clip.bottom)};
  Region* region = miNewRegion(&b, 1);
  if (!region || !h) return region;
  if (kind == SIMPLEREGION) {
    if (gProfileSettings.visibleRegionCache) {
      int cw, ch;
      HostClientSize(h, &cw, &ch);
      HostCacheBox(h, &b, b.x2 - b.x1 == cw && b.y2 - b.y1 == ch);
    } else {
      HostCacheBox(h, nullptr, false);
    }
    return region;
  }
  HostCacheBox(h, nullptr, false);
  // The windows above it in z-order cover it: their screen rectangles are
  // made client coordinates of the host window, then the screen
  // coordinates the DC state draws in.
  HWND self = HostHandle(h);
  Region cut;
  miInitRegion(&cut, nullptr, 0);
  for (HWND above = self ? GetWindow(self, GW_HWNDPREV) : nullptr; above; above = GetWindow(above, GW_HWNDPREV)) {
    if (!IsWindowVisible(above) || (GetWindowLongPtr(above, GWL_EXSTYLE) & WS_EX_TRANSPARENT)) continue;
    RECT r;
    if (!GetWindowRect(above, &r)) continue;
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    ScreenToClient(self, &corners[0]);
    ScreenToClient(self, &corners[1]);
    DPtoLP(dc->hdc, corners, 2);
    Box box{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    if (box.x1 >= box.x2 || box.y1 >= box.y2) continue;
    miSetRegionToBox(&cut, &box);
    miRegionSubtract(region, region, &cut);
  }
  miReleaseRegionData(&cut);
  return region;
}

Region* sysHostClipRegion(DCState* dc) {
  if (!dc) return nullptr;
  SavedClip saved = ReplaceClip(dc, nullptr);
  Region* r = sysHostVisibleRegion(dc);
  RestoreClip(dc, saved);
  return r;
}

void sysBumpPaintSerial() {
  if (++gPaintSerial == 0) gPaintSerial = 1;
  // On the 16-bit-based platform the visible regions of window DCs are
  // brought up to date by asking for them.
  if (gSysDevice.platform != 1) return;
  if (DCState* first = sysFirstDCState()) {
    DCState* dc = first;
    do {
      RECT r;
      if (dc->host) GetClipBox(dc->hdc, &r);
      dc = dc->next;
    } while (dc && dc != first);
  }
}

uint32_t sysPaintSerial() { return gPaintSerial; }

int sysUpdateHostWindow(HostWindowRecord* h) {
  if (h && HostHandle(h)) UpdateWindow(HostHandle(h));
  return 0;
}

// ---- moving, resizing and copying ----

void sysCopyWindow(WindowRecord* w, DDXPoint oldOrigin, Region* region) {
  int dx = oldOrigin.x - w->drawable.x, dy = oldOrigin.y - w->drawable.y;
  DCState* dc = HostDC(w);
  HostWindowRecord* h = dc ? dc->host : nullptr;
  if (!dc) {
    // Nothing shows the window: nothing was copied.
    miOffsetRegion(region, -dx, -dy);
    if (!gMoveNesting) miMakeRegionEmpty(region);
    return;
  }
  sysSetViewportOrg(dc, 0, 0);
  Region* dst = miNewRegion(nullptr, 1);
  if (!dst) return;
  Region* visible = HostBoxCurrent(h) && HostFullyVisible(h) ? nullptr : sysHostClipRegion(dc);
  if (!visible) {
    miOffsetRegion(region, -dx, -dy);
    miIntersect(dst, &w->borderClip, region);
  } else {
    // Only bits that are on the screen at the old place can be copied, and
    // only to places on the screen.
    Region* shown = miNewRegion(nullptr, 1);
    Region* source = miNewRegion(nullptr, 1);
    if (shown && source) {
      miIntersect(shown, &w->borderClip, visible);
      miIntersect(source, visible, region);
      miOffsetRegion(source, -dx, -dy);
      miIntersect(dst, shown, source);
      miOffsetRegion(region, -dx, -dy);
      if (gMoveNesting > 0) {
        Region* lost = source;
        miRegionSubtract(lost, region, source);
        miIntersect(lost, lost, shown);
        if (miRegionHasArea(lost)) {
          // The subtree's windows collect what was lost, each in its record.
          miRealiseMovedMarks(w);
          Region work;
          miInitRegion(&work, nullptr, 0);
          MovedExposures c{lost, &work};
          WalkWindowTree(w, CollectMovedExposures, &c);
          miReleaseRegionData(&work);
        }
      } else {
        miCopyRegionContents(region, dst);
      }
    } else {
      miOffsetRegion(region, -dx, -dy);
      if (!gMoveNesting) miMakeRegionEmpty(region);
    }
    FreeIf(shown);
    FreeIf(source);
    miFreeRegion(visible);
  }
  if (miRegionHasArea(dst)) {
    if (RegionNumRects(dst) == 1) {
      SavedClip saved = ReplaceClip(dc, nullptr);
      CopyBox(dc, dst->extents, dx, dy);
      RestoreClip(dc, saved);
    } else if (SysCacheNode* node = sysrgn(dc, dst)) {
      SavedClip saved = ReplaceClip(dc, node);
      CopyBox(dc, dst->extents, dx, dy);
      RestoreClip(dc, saved);
      sysReleaseCacheNode(node);
    }
  }
  miFreeRegion(dst);
}

namespace {

// Marking for a window that moves or changes size. With nothing else
// marked, a change that keeps the window's place in the stack marks only
// its subtree and the siblings below it that the old or the new place
// meets: revalidation and exposures then look at the siblings from the
// window down to the lowest of those, not at all of them (a parent with
// hundreds of children took most of each move or resize).
struct ChangeMarks {
  bool alone = false;    // nothing else was marked when the change began (set by the caller)
  bool move = false;     // the change is a move of the window and its subtree (set by the caller)
  bool through = false;  // the window keeps its place: the later passes keep to [window, lowest]
  bool follows = false;  // through, and the subtree is marked by miMarkForMove
  WindowRecord* layer = nullptr;
  WindowRecord* lowest = nullptr;
  Box before{};  // the window's border extents before the change
};

// The marking at the old place (before anything of the window changes);
// sibling is the one the window is to go above.
int MarkBefore(ScreenRecord* s, WindowRecord* w, WindowRecord* sibling, ChangeMarks& m) {
  m.layer = m.lowest = w;
  m.through = m.alone && sibling == w->nextSib;
  if (!m.through) return s->MarkCoveredWindows(w, w, &m.layer);
  m.before = w->borderSize.extents;
  m.follows = m.move && miMarkForMove(w);
  return m.follows ? 1 : miMarkSubtreeForChange(w);
}

// The marking at the new place, firstChange being what RestackSibling gave.
int MarkAfter(ScreenRecord* s, WindowRecord* w, WindowRecord* firstChange, ChangeMarks& m) {
  if (!m.through) return s->MarkCoveredWindows(w, m.layer == w ? firstChange : m.layer, nullptr);
  return miMarkChangedInPlace(w, m.before, &m.lowest);
}

void RevalidateAfterChange(ScreenRecord* s, WindowRecord* w, const ChangeMarks& m, int kind) {
  if (m.through)
    miRevalidateWindowsThrough(w->parent, w, m.lowest, kind);
  else
    s->RevalidateWindows(m.layer->parent, nullptr, kind);
}

void ExposeAfterChange(ScreenRecord* s, WindowRecord* w, const ChangeMarks& m) {
  if (m.through)
    miExposeChildren(w->parent, w, m.lowest);
  else
    s->ExposeTree(m.layer->parent);
}

}  // namespace

void sysRepositionWindow(WindowRecord* w, int x, int y, WindowRecord* sibling, int kind) {
  WindowRecord* parent = w->parent;
  if (!parent) return;
  ScreenRecord* s = w->drawable.screen;
  bool wasViewable = IsViewable(w);
  DDXPoint oldpt{w->drawable.x, w->drawable.y};
  Region* oldBorderClip = nullptr;
  ChangeMarks marks;
  marks.layer = w;
  int anyMarked = 0;
  if (wasViewable) {
    oldBorderClip = CopyOf(&w->borderClip);
    marks.alone = miMapMarksAlone(s);
    marks.move = true;
    anyMarked = MarkBefore(s, w, sibling, marks);
  }
  WindowRecord* const layer = marks.layer;
  int bw = w->borderWidth;
  w->origin.x = ClampCoordinate(int64_t{x} + bw);
  w->origin.y = ClampCoordinate(int64_t{y} + bw);
  w->drawable.x = ClampCoordinate(int64_t{parent->drawable.x} + w->origin.x);
  w->drawable.y = ClampCoordinate(int64_t{parent->drawable.y} + w->origin.y);
  ComputeWindowRegion(w);
  ComputeBorderRegion(w);
  if (s->PositionWindow) s->PositionWindow(w, w->drawable.x, w->drawable.y);
  WindowRecord* firstChange = RestackSibling(w, sibling);
  if (!marks.follows) {
    RepositionChildren(w, 0, 0, 0, 0);
  } else if (!miMoveChildrenLater(w)) {
    ShiftWatch watch = miMoveWatch(w);
    RepositionChildren(w, 0, 0, 0, 0, &watch);
  }
  if (wasViewable) {
    anyMarked |= MarkAfter(s, w, firstChange, marks);
    int dosave = s->saveUnderSupport == 0x40 && s->ComputeSaveUnder ? s->ComputeSaveUnder(layer, firstChange) : 0;
    if (anyMarked) {
      RevalidateAfterChange(s, w, marks, kind);
      if (marks.follows) miPlaceMovedChildren(w);
      ++gMoveNesting;
      // A managed top-level's frame moves first, so that the copy below
      // reads and writes where the window now shows.
      if (InMultiWindowMode() && parent == RootOf(w)) SyncFrameGeometry(w);
      if (oldBorderClip && s->CopyWindow) s->CopyWindow(w, oldpt, oldBorderClip);
      --gMoveNesting;
      ExposeAfterChange(s, w, marks);
    }
    if (dosave && s->ApplySaveUnderChanges) s->ApplySaveUnderChanges(layer, firstChange);
    if (anyMarked && s->AfterRevalidateWindows) s->AfterRevalidateWindows(layer->parent, nullptr, kind);
  }
  FreeIf(oldBorderClip);
  if (IsRealized(w)) RecheckPointerWindow();
}

void sysResizeWindow(WindowRecord* w, int x, int y, unsigned width, unsigned height, WindowRecord* sibling) {
  WindowRecord* parent = w->parent;
  if (!parent) return;
  ScreenRecord* s = w->drawable.screen;
  const int bw = w->borderWidth;
  const int oldx = w->drawable.x, oldy = w->drawable.y;
  const int oldw = w->drawable.width, oldh = w->drawable.height;
  const bool wasViewable = IsViewable(w);
  const int newx = ClampCoordinate(int64_t{parent->drawable.x} + x + bw);
  const int newy = ClampCoordinate(int64_t{parent->drawable.y} + y + bw);
  width = std::min(width, 65535u);
  height = std::min(height, 65535u);
  const int dw = static_cast<int>(width) - oldw, dh = static_cast<int>(height) - oldh;
  int bitGravity = BitGravityOf(w);
  if (bitGravity >= kGravityCount) bitGravity = 0;
  auto gravityOf = [](const WindowRecord* c) {
    int g = WindowGravityOf(c);
    return g < kGravityCount ? g : 1;
  };
  Region* gravitate[kGravityCount] = {};
  Region* oldRegion = nullptr;
  Region* oldWinClip = nullptr;
  Region* borderVisible = nullptr;
  ChangeMarks marks;
  marks.layer = w;
  int anyMarked = 0;
  // 1-2: what the window showed, sorted by where it goes.
  if (wasViewable) {
    // Whether anything else is marked is asked before the children with
    // unmap gravity are unmapped (their marks lie within the window).
    marks.alone = miMapMarksAlone(s);
    oldRegion = CopyOf(&w->winSize);
    for (WindowRecord* c = w->firstChild; c;) {
      WindowRecord* next = c->nextSib;
      int g = gravityOf(c);
      if (g == 0) {
        UnmapWindowCore(c, true);
        anyMarked = 1;
      } else {
        if (!gravitate[g]) gravitate[g] = miNewRegion(nullptr, 1);
        if (gravitate[g]) miRegionUnion(gravitate[g], gravitate[g], &c->borderClip);
      }
      c = next;
    }
    anyMarked |= MarkBefore(s, w, sibling, marks);
    if (bitGravity != 0) oldWinClip = CopyOf(&w->clipList);
    if ((dw || dh) && HasBorder(w)) {
      // The part of the border that stays valid; a tiled border that moves
      // is painted whole.
      bool moved = newx != oldx || newy != oldy;
      bool shrunk = dw < 0 || dh < 0;
      borderVisible = miNewRegion(nullptr, 1);
      if (borderVisible && ((w->flags & kBorderIsPixel) || !moved)) {
        if (shrunk || moved)
          miRegionSubtract(borderVisible, &w->borderClip, &w->winSize);
        else
          miCopyRegionContents(borderVisible, &w->borderClip);
      }
    }
  }
  // 3: the new geometry.
  w->origin.x = ClampCoordinate(int64_t{x} + bw);
  w->origin.y = ClampCoordinate(int64_t{y} + bw);
  w->drawable.width = static_cast<uint16_t>(width);
  w->drawable.height = static_cast<uint16_t>(height);
  w->drawable.x = static_cast<int16_t>(newx);
  w->drawable.y = static_cast<int16_t>(newy);
  ComputeWindowRegion(w);
  ComputeBorderRegion(w);
  RepositionChildren(w, newx - oldx, newy - oldy, dw, dh);
  if (s->PositionWindow) s->PositionWindow(w, newx, newy);
  WindowRecord* firstChange = RestackSibling(w, sibling);
  // 4: new clip lists.
  Region* bsClip = nullptr;
  int dosave = 0;
  if (wasViewable) {
    if (w->backStorage) bsClip = CopyOf(&w->clipList);
    anyMarked |= MarkAfter(s, w, firstChange, marks);
    if (WindowValidationData* vd = ValidationDataOf(w)) {
      vd->resized = 1;
      if (vd->borderVisible) miFreeRegion(vd->borderVisible);
      vd->borderVisible = borderVisible;
      borderVisible = nullptr;
    }
    if (s->saveUnderSupport == 0x40 && s->ComputeSaveUnder) dosave = s->ComputeSaveUnder(marks.layer, firstChange);
    if (anyMarked) RevalidateAfterChange(s, w, marks, ValidateOther);
    // The whole window is to be exposed but for what its bit gravity keeps.
    if (WindowValidationData* vd = ValidationDataOf(w)) miCopyRegionContents(&vd->exposed, &w->clipList);
  }
  FreeIf(borderVisible);
  // 5-6: the contents' new place; backing store follows it.
  int nx, ny;
  ApplyGravity(newx, newy, oldx, oldy, dw, dh, bitGravity, &nx, &ny);
  Region* bsExposed = nullptr;
  int backingClass = static_cast<int>((w->flags & kBackingStoreMask) >> kBackingStoreShift);
  if (w->backStorage && (backingClass == 2 || wasViewable) && s->ShiftBackingStore) {
    if (bitGravity == 0)
      bsExposed = s->ShiftBackingStore(w, 0, 0, nullptr, oldx, oldy);
    else
      bsExposed = s->ShiftBackingStore(w, nx - newx, ny - newy, bsClip ? bsClip : &w->clipList, oldx, oldy);
  }
  FreeIf(bsClip);
  if (wasViewable) {
    // 7: nothing lands outside the new window.
    if (HasBorder(w)) {
      for (int g = 1; g < kGravityCount; ++g) {
        if (!gravitate[g]) continue;
        int gx, gy;
        ApplyGravity(newx, newy, oldx, oldy, dw, dh, g, &gx, &gy);
        miOffsetRegion(&w->winSize, oldx - gx, oldy - gy);
        miIntersect(gravitate[g], gravitate[g], &w->winSize);
        miOffsetRegion(&w->winSize, gx - oldx, gy - oldy);
      }
    }
    // 8: a managed top-level's frame first.
    if (InMultiWindowMode() && parent == RootOf(w)) SyncFrameGeometry(w);
    // 9: the window's own bits that its bit gravity keeps, clipped to where
    // they land and kept off the sources of the later copies.
    if (oldWinClip) {
      Region* moved = CopyOf(oldWinClip);
      if (moved) {
        miOffsetRegion(moved, nx - oldx, ny - oldy);
        miIntersect(oldWinClip, moved, &w->clipList);
        miFreeRegion(moved);
        for (int g = bitGravity + 1; g < kGravityCount; ++g)
          if (gravitate[g]) miRegionSubtract(oldWinClip, oldWinClip, gravitate[g]);
        miOffsetRegion(oldWinClip, oldx - nx, oldy - ny);
        if (!gravitate[bitGravity]) {
          gravitate[bitGravity] = oldWinClip;
          oldWinClip = nullptr;
        } else {
          miRegionUnion(gravitate[bitGravity], gravitate[bitGravity], oldWinClip);
        }
      }
      FreeIf(oldWinClip);
      oldWinClip = nullptr;
    }
    // 10: the copies, in gravity order.
    Region* written = nullptr;
    for (int g = 0; g < kGravityCount; ++g) {
      Region* r = gravitate[g];
      if (!r) continue;
      int gx, gy;
      ApplyGravity(newx, newy, oldx, oldy, dw, dh, g, &gx, &gy);
      DDXPoint oldpt{ClampCoordinate(int64_t{newx} + oldx - gx), ClampCoordinate(int64_t{newy} + oldy - gy)};
      if (oldRegion) miIntersect(r, r, oldRegion);
      if (written) {
        miOffsetRegion(written, oldpt.x - newx, oldpt.y - newy);
        miRegionSubtract(r, r, written);
        miOffsetRegion(written, newx - oldpt.x, newy - oldpt.y);
      }
      if ((oldpt.x != newx || oldpt.y != newy) && s->CopyWindow) s->CopyWindow(w, oldpt, r);
      // Overwritten bits are no source for the later copies.
      if (oldRegion) miRegionSubtract(oldRegion, oldRegion, r);
      for (WindowRecord* c = w->firstChild; c; c = c->nextSib) {
        if (gravityOf(c) != g) continue;
        Region kept;
        miInitRegion(&kept, nullptr, 0);
        miIntersect(&kept, &c->borderClip, r);
        WalkWindowTree(c, ExposedAfterResizeStep, &kept);
        miReleaseRegionData(&kept);
      }
      if (g == bitGravity)
        if (WindowValidationData* vd = ValidationDataOf(w)) miRegionSubtract(&vd->exposed, &vd->exposed, r);
      if (!written) {
        written = r;
      } else {
        miRegionUnion(written, written, r);
        miFreeRegion(r);
      }
      gravitate[g] = nullptr;
    }
    FreeIf(written);
    FreeIf(oldRegion);
    // 11: exposures.
    if (bsExposed) {
      WindowValidationData* vd = ValidationDataOf(w);
      if (s->ExposeWindowRegion) s->ExposeWindowRegion(w, vd ? &vd->exposed : nullptr, bsExposed);
      if (vd) miMakeRegionEmpty(&vd->exposed);
    }
    if (anyMarked) ExposeAfterChange(s, w, marks);
    if (dosave && s->ApplySaveUnderChanges) s->ApplySaveUnderChanges(marks.layer, firstChange);
    if (anyMarked && s->AfterRevalidateWindows)
      s->AfterRevalidateWindows(marks.layer->parent, nullptr, ValidateOther);
  } else if (bsExposed && s->ExposeWindowRegion) {
    // 12
    s->ExposeWindowRegion(w, nullptr, bsExposed);
  }
  for (Region* r : gravitate) FreeIf(r);
  FreeIf(bsExposed);
  if (IsRealized(w)) RecheckPointerWindow();
}

// ---- backing store ----

void sysCopyWindowToBacking(PixmapRecord* pixmap, Region* region, int dx, int dy, WindowRecord* w) {
  if (!pixmap || !region || RegionNil(region)) return;
  DCState* dc = gSysDevice.backingDC;
  SysCacheNode* n = sysPixmapNode(pixmap);
  if (n->selectedIn) dc = n->selectedIn;
  if (!dc) return;
  PixmapRecord* previous = dc->pixmap;
  if (previous != pixmap) sysSelectPixmap(dc, pixmap);
  if (dc->pixmap != pixmap) return;
  SavedClip saved = ReplaceClip(dc, nullptr);
  const Box& e = region->extents;
  sysCopyBlock(&w->drawable, &pixmap->drawable, GXcopy, region, e.x1, e.y1, e.x1 + dx, e.y1 + dy, e.x2 - e.x1,
               e.y2 - e.y1, ~0u, dc);
  RestoreClip(dc, saved);
  if (previous != pixmap) sysSelectPixmap(dc, previous);
}

void sysCopyBackingToWindow(PixmapRecord* pixmap, Region* region, int dx, int dy, WindowRecord* w) {
  if (!pixmap || !region || RegionNil(region)) return;
  DCState* dc = HostDC(w);
  if (!dc) return;
  SavedClip saved = ReplaceClip(dc, nullptr);
  const Box& e = region->extents;
  sysCopyBlock(&pixmap->drawable, &w->drawable, GXcopy, region, e.x1, e.y1, e.x1 - dx, e.y1 - dy, e.x2 - e.x1,
               e.y2 - e.y1, ~0u, dc);
  RestoreClip(dc, saved);
}

int ReturnZero() { return 0; }
