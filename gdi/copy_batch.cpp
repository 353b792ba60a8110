// The copy batch: copies recorded box by box while the request handlers
// allow it, and drawn later in one go: from the last box to the first with
// each destination pixel painted once (another source), or in order with
// chains of vertical steps merged into one copy (a window scrolled onto
// itself).
#include "gdi/copy_batch.h"

#include <algorithm>

#include "core/os/xalloc.h"
#include "core/protocol/drawing.h"
#include "core/protocol/window.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/pixmap.h"
#include "gdi/rop_tables.h"
#include "platform/batchdraw/batchdraw.h"

SysCopyBatch gSysCopyBatch;

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

bool IsPixmap(const DrawableRecord* d) { return d->type == DRAWABLE_PIXMAP; }
PixmapRecord* AsPixmap(DrawableRecord* d) { return reinterpret_cast<PixmapRecord*>(d); }
WindowRecord* AsWindow(DrawableRecord* d) { return reinterpret_cast<WindowRecord*>(d); }

void Empty() {
  SysCopyBatch& b = gSysCopyBatch;
  b.count = 0;
  b.src = b.dst = nullptr;
  b.gc = nullptr;
  b.srcSerial = b.dstSerial = b.gcSerial = 0;
  b.srcDC = b.dstDC = nullptr;
  b.colorsSaved = false;
  CopyBatchIDs[0] = CopyBatchIDs[1] = CopyBatchIDs[2] = 0;
}

DCState* PixmapDC(PixmapRecord* p) {
  SysCacheNode* n = sysPixmapNode(p);
  DCState* dc = n->pixDC;
  if (dc && dc->pixmap != p) sysSelectPixmap(dc, p);
  return dc && dc->pixmap == p ? dc : nullptr;
}

DCState* WindowDC(DrawableRecord* w, GCRecord* gc) {
  DCState* dc = sysDrawableDCState(w, gc);
  return dc ? dc : sysHostDCState(sysGetWindowHost(AsWindow(w)));
}

// The device contexts and colours of the flush; false when there is none
// to draw with.
bool Prepare(uint32_t pm, uint32_t depthMask) {
  SysCopyBatch& b = gSysCopyBatch;
  b.colorsSaved = false;
  if (!IsPixmap(b.dst) && b.src == b.dst && (pm & depthMask) == depthMask) {
    b.dstDC = b.srcDC = WindowDC(b.dst, b.gc);
  } else {
    if (!(pm & depthMask)) return false;
    b.dstDC = IsPixmap(b.dst) ? PixmapDC(AsPixmap(b.dst)) : WindowDC(b.dst, b.gc);
    if (!b.dstDC) return false;
    if (b.src == b.dst) {
      b.srcDC = b.dstDC;
    } else if (IsPixmap(b.src)) {
      PixmapRecord* p = AsPixmap(b.src);
      SysCacheNode* n = sysPixmapNode(p);
      if (n->selectedIn && n->selectedIn != b.dstDC) {
        b.srcDC = n->selectedIn;
      } else {
        b.srcDC = gSysDevice.workDC;
        if (b.srcDC && b.srcDC != b.dstDC) sysSelectPixmap(b.srcDC, p);
        if (!b.srcDC || b.srcDC == b.dstDC || b.srcDC->pixmap != p) return false;
      }
    } else {
      b.srcDC = sysHostDCState(sysGetWindowHost(AsWindow(b.src)));
    }
  }
  if (!b.srcDC || !b.dstDC) return false;
  bool mono = sysIsMonochromeDisplay();
  if (IsPixmap(b.src) && (mono || (b.src->depth == 1 && b.dst->depth > 1))) {
    b.savedText = b.dstDC->textColor;
    b.savedBk = b.dstDC->bkColor;
    b.colorsSaved = true;
    if (mono) {
      sysSetTextColor(b.dstDC, 0);
      sysSetBkColor(b.dstDC, kWhite);
    } else {
      // 1 bits take the foreground, 0 bits the background (GDI gives 0
      // bits the text colour).
      sysSetTextColor(b.dstDC, b.savedBk);
      sysSetBkColor(b.dstDC, b.savedText);
    }
  } else if (!IsPixmap(b.src) && IsPixmap(b.dst) && b.dst->depth == 1 && mono) {
    sysSetTextColor(b.srcDC, 0);
    sysSetBkColor(b.srcDC, kWhite);
  }
  sysSetViewportOrg(b.dstDC, 0, 0);
  sysSetViewportOrg(b.srcDC, 0, 0);
  return true;
}

// The ternary operation of the flush; a plane mask that does not cover
// the destination's planes goes through a solid brush of its colour.
struct FlushRop {
  uint32_t rop;
  SysCacheNode* brush = nullptr;
  SysCacheNode* previousBrush = nullptr;
  SysCacheNode* previousClip = nullptr;
};

FlushRop BeginFlush(DCState* dd, uint32_t pm, uint32_t depthMask) {
  SysCopyBatch& b = gSysCopyBatch;
  FlushRop r;
  int f = b.gc->alu & 15;
  r.rop = RopSourceTable[f];
  if ((pm & depthMask) != depthMask) {
    r.previousBrush = dd->brush;
    if (r.previousBrush) r.previousBrush->refcnt++;
    r.brush = sysSolidBrush(sysPixelToColorRef(b.dst->depth, pm));
    if (r.brush) sysSelectBrush(dd, r.brush, nullptr, nullptr);
    r.rop = RopSourceThroughPatternTable[f];
  }
  // The boxes are clipped already; the GC's clip region is deselected.
  r.previousClip = dd->clipNode;
  if (r.previousClip) r.previousClip->refcnt++;
  sysSelectGCClip(dd, nullptr);
  return r;
}

void EndFlush(DCState* dd, FlushRop& r) {
  sysSelectGCClip(dd, r.previousClip);
  if (r.previousClip) r.previousClip->refcnt--;
  if (r.brush) {
    sysSelectBrush(dd, r.previousBrush, nullptr, nullptr);
    sysReleaseCacheNode(r.brush);
  }
  if (r.previousBrush) r.previousBrush->refcnt--;
}

// Another source: from the last box to the first, each destination pixel
// once, from the last box that covers it.
void RegionFlush(uint32_t pm, uint32_t depthMask) {
  SysCopyBatch& b = gSysCopyBatch;
  DCState* dd = b.dstDC;
  FlushRop op = BeginFlush(dd, pm, depthMask);
  Region done, fresh;
  miInitRegion(&done, nullptr, 1);
  miInitRegion(&fresh, nullptr, 1);
  for (int i = b.count - 1; i >= 0; --i) {
    const SysCopyBatchEntry& e = b.entries[i];
    Box box{e.dstx, e.dsty, e.dstx + e.width, e.dsty + e.height};
    if (!miRegionInvertInBox(&fresh, &done, &box)) continue;
    const Box* r = RegionRects(&fresh);
    for (int k = 0, n = RegionNil(&fresh) ? 0 : RegionNumRects(&fresh); k < n; ++k)
      BatchCopy(dd->hdc, r[k].x1, r[k].y1, r[k].x2 - r[k].x1, r[k].y2 - r[k].y1, b.srcDC->hdc,
                r[k].x1 + e.srcx - e.dstx, r[k].y1 + e.srcy - e.dsty, op.rop);
    Region one;
    miInitRegion(&one, &box, 1);
    miRegionUnion(&done, &done, &one);
    miReleaseRegionData(&one);
  }
  miReleaseRegionData(&done);
  miReleaseRegionData(&fresh);
  EndFlush(dd, op);
}

// A window onto itself: in order, with each chain of upward steps merged
// into one copy. A chain is the same column, width and height, every copy
// moving by the same distance t and starting where the last one read; one
// copy of the whole chain gives the same pixels only while no copy reads
// rows an earlier one wrote, that is while the height is at most 2t.
void ScrollFlush(uint32_t pm, uint32_t depthMask) {
  SysCopyBatch& b = gSysCopyBatch;
  DCState* dc = b.dstDC;
  FlushRop op = BeginFlush(dc, pm, depthMask);
  for (int i = 0; i < b.count;) {
    const SysCopyBatchEntry& e = b.entries[i];
    int64_t height = e.height;
    int64_t reached = e.srcy;
    int64_t t = int64_t{e.srcy} - e.dsty;
    int j = i + 1;
    if (e.srcx == e.dstx && t > 0 && e.height <= 2 * t) {
      for (; j < b.count; ++j) {
        const SysCopyBatchEntry& n = b.entries[j];
        if (n.srcx != e.srcx || n.dstx != e.dstx || n.width != e.width || n.height != e.height || n.dsty != reached ||
            int64_t{n.srcy} - n.dsty != t)
          break;
        height += n.srcy - reached;
        reached = n.srcy;
      }
    }
    BatchCopy(dc->hdc, e.dstx, e.dsty, e.width, static_cast<int>(std::min<int64_t>(height, 65535)), dc->hdc, e.srcx,
              e.srcy, op.rop);
    i = j;
  }
  EndFlush(dc, op);
}

}  // namespace

void sysAllocCopyBatch(int capacity) {
  SysCopyBatch& b = gSysCopyBatch;
  if (b.allocated) return;
  if (capacity <= 0) capacity = kCopyBatchCapacity;
  b.entries = XallocArray<SysCopyBatchEntry>(static_cast<size_t>(capacity));
  if (!b.entries) return;  // no batch: the handlers do not batch
  b.capacity = capacity;
  b.allocated = true;
  CopyBatchingOn = true;
  Empty();
}

void sysFreeCopyBatch() {
  SysCopyBatch& b = gSysCopyBatch;
  if (!b.allocated) return;
  if (b.count) sysFlushCopyBatch();
  XallocFree(b.entries);
  b.entries = nullptr;
  b.allocated = false;
  b.capacity = 0;
  CopyBatchingOn = false;
  CopyBatchRequest = false;
  Empty();
}

void sysSetCopyBatch(bool on) {
  if (on)
    sysAllocCopyBatch(kCopyBatchCapacity);
  else
    sysFreeCopyBatch();
}

bool CopyAreaBatchActive() { return gSysCopyBatch.allocated && gSysCopyBatch.count > 0; }

bool CopyBatchSerialsMatch(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc) {
  const SysCopyBatch& b = gSysCopyBatch;
  return b.count > 0 && src->serialNumber == b.srcSerial && dst->serialNumber == b.dstSerial &&
         gc->serialNumber == b.gcSerial;
}

bool sysCanBatchCopy(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc) {
  const SysCopyBatch& b = gSysCopyBatch;
  if (!b.allocated) return false;
  if (IsPixmap(src) == IsPixmap(dst)) return false;
  if (b.count == 0)
    return !gc->graphicsExposures && gc->alu == GXcopy && src->depth == 1 && dst->depth > 1;
  return CopyBatchSerialsMatch(src, dst, gc);
}

void sysBatchCopy(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, const Region* region, int srcx, int srcy,
                  int width, int height, int dstx, int dsty) {
  SysCopyBatch& b = gSysCopyBatch;
  if (!b.allocated || !region || RegionNil(region)) return;
  // Only one run at a time: another one's copies are drawn first.
  if (b.count && (b.src != src || b.dst != dst || b.gc != gc)) sysFlushCopyBatch();
  if (b.count == 0) {
    b.src = src;
    b.dst = dst;
    b.gc = gc;
    b.srcSerial = src->serialNumber;
    b.dstSerial = dst->serialNumber;
    b.gcSerial = gc->serialNumber;
  }
  (void)width;
  (void)height;
  const Box* r = RegionRects(region);
  int n = RegionNumRects(region);
  // Boxes of a copy within one window are drawn one by one: the ones the
  // copy moves toward go first, so that none reads what another wrote.
  bool backY = src == dst && dsty > srcy, backX = src == dst && dstx > srcx;
  auto record = [&](const Box& box) {
    if (b.count >= b.capacity) sysFlushCopyBatch();
    if (b.count == 0) {
      b.src = src;
      b.dst = dst;
      b.gc = gc;
      b.srcSerial = src->serialNumber;
      b.dstSerial = dst->serialNumber;
      b.gcSerial = gc->serialNumber;
    }
    b.entries[b.count++] = SysCopyBatchEntry{box.x1 + srcx - dstx, box.y1 + srcy - dsty, box.x2 - box.x1,
                                             box.y2 - box.y1, box.x1, box.y1};
    b.highest = std::max(b.highest, b.count);
  };
  // Bands (boxes sharing y1) in the order asked, boxes within them too.
  int bandStart = backY ? n : 0;
  while (backY ? bandStart > 0 : bandStart < n) {
    int lo, hi;
    if (backY) {
      hi = bandStart;
      lo = hi - 1;
      while (lo > 0 && r[lo - 1].y1 == r[hi - 1].y1) --lo;
      bandStart = lo;
    } else {
      lo = bandStart;
      hi = lo + 1;
      while (hi < n && r[hi].y1 == r[lo].y1) ++hi;
      bandStart = hi;
    }
    if (backX)
      for (int k = hi - 1; k >= lo; --k) record(r[k]);
    else
      for (int k = lo; k < hi; ++k) record(r[k]);
  }
  if (b.count >= b.capacity) sysFlushCopyBatch();
}

void sysFlushCopyBatch() {
  SysCopyBatch& b = gSysCopyBatch;
  if (!b.allocated || b.count == 0) return;
  if (b.src && b.dst && b.gc) {
    uint32_t pm = b.gc->planemask, depthMask = sysDepthMask(b.dst->depth);
    bool viewable = IsPixmap(b.dst) || IsRealized(AsWindow(b.dst));
    if (viewable && Prepare(pm, depthMask)) {
      if (IsPixmap(b.src) || b.src != b.dst)
        RegionFlush(pm, depthMask);
      else
        ScrollFlush(pm, depthMask);
      if (b.colorsSaved) {
        sysSetTextColor(b.dstDC, b.savedText);
        sysSetBkColor(b.dstDC, b.savedBk);
      }
    }
  }
  Empty();
}
