// Pixmap bitmaps: creation and reuse through the free-pixmap list,
// selection into DC states with the restoring of swapped-out bits, the
// swap-out itself, and the pattern brushes made from tiles and stipples.
#include "gdi/pixmap.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/base/modes.h"
#include "core/protocol/dispatch.h"
#include "core/os/image_memory.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/images.h"

namespace {

// Pixmap nodes use the same next and prev links for two purposes: a live pixmap's node heads the
// ring of its pattern brushes, while a released one sits in this ring. A node must therefore leave
// one ring before it joins the other. A null next in the head means there is no ring, so the
// searches test it first.
SysCacheNode gFreePixmaps;  // head of the free-pixmap ring
// Charged while a pixmap has a GDI bitmap: added on creation and on reload, subtracted on swap-out
// and on destruction of a node that still has its handle.
constexpr int64_t kPixmapCost = 44;

// The fallback display DC is created on first need and then kept in the static, so later calls
// reuse it.
HDC CompatibleDC() {
  if (gSysDevice.displayDC) return gSysDevice.displayDC->hdc;
  static HDC display = nullptr;
  if (!display) display = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  return display;
}

// A node linked to itself stands for a pixmap with no findable brushes.
void SelfRing(SysCacheNode* node) { node->next = node->prev = node; }

bool DepthSupported(int depth) {
  if (depth == 1 || depth == sysDisplayDepth()) return true;
  return PseudoColorEmulation && depth == sysBitmapDepth(depth);
}

uint32_t SwapBytes(int width, int height, int depth) {
  return sysBitmapRowBytes(width, sysBitmapDepth(depth)) * static_cast<uint32_t>(height);
}

// Reads pixel (x, y) of ZPixmap rows as sysGetPixmapBits leaves them.
uint32_t ZPixel(const uint8_t* bits, uint64_t rowBytes, int depth, int x, int y) {
  const uint8_t* row = bits + rowBytes * static_cast<uint64_t>(y);
  // One-bit rows hold the leftmost pixel in the top bit: x = 10 reads byte 1 and shifts right by
  // 5. Up to depth 4 an even x is the high nibble, and above depth 8 each pixel takes three bytes
  // with the most significant first.
  if (depth == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  if (depth <= 4) return (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4;
  if (depth <= 8) return row[x];
  const uint8_t* p = row + 3 * static_cast<uint64_t>(x);
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// The pixmap's bits in ZPixmap rows; the caller frees them.
uint8_t* ReadZBits(PixmapRecord* p, uint64_t* rowBytes) {
  int w = p->drawable.width, h = p->drawable.height, depth = p->drawable.depth;
  *rowBytes = depth == 1 ? ((w + 15) / 16) * 2 : sysZPixmapRowBytes(w, depth);
  // Null when the allocation fails, though rowBytes is set by then. One-bit rows are padded to 16
  // bits, so a width of 17 gives 4 bytes per row.
  auto* bits = static_cast<uint8_t*>(XallocZeroed(1, *rowBytes * static_cast<uint64_t>(h) + 4));
  if (bits) sysGetPixmapBits(p, w, h, depth, ZPixmap, ~0u, bits);
  return bits;
}

// The brush does not depend on the bitmap once made, so callers may hand the bitmap back for reuse
// at once. The purge and second attempt happen just once; the result can still be null.
HBRUSH CreatePatternBrushRetry(HBITMAP bitmap) {
  HBRUSH b = CreatePatternBrush(bitmap);
  if (!b) {
    LogPrintf("%s", SjisText("harderでパターンブラシの作成ができませんでした\n"));
    sysPurgeGdiCache();
    b = CreatePatternBrush(bitmap);
  }
  return b;
}

// Takes over the brush: if no node can be allocated, the brush is deleted here and the caller gets
// null. Otherwise the node carries one reference for the caller and is linked to the pixmap, where
// sysCreatePatternBrush finds it by key.
SysCacheNode* NewBrushNode(SysCacheNode* ring, HBRUSH brush, int key, int depth) {
  auto* node = static_cast<SysCacheNode*>(XallocZeroed(1, sizeof(SysCacheNode)));
  if (!node) {
    DeleteObject(brush);
    return nullptr;
  }
  node->type = kNodePatBrush;
  node->refcnt = 1;
  node->handle = brush;
  node->key = key;
  node->depth = depth;
  // CLR_INVALID marks a brush without colours of its own. sysTileToStipple replaces both values
  // after this returns.
  node->fixedText = node->fixedBk = CLR_INVALID;
  if (sysIsMonochromeDisplay()) {
    node->fixedText = RGB(0, 0, 0);
    node->fixedBk = RGB(255, 255, 255);
  }
  sysRingInsertFront(ring, node);
  sysLruAppendActive(node);
  // sysDestroyCachedBrush subtracts a cost computed from node->depth, so the depth must not change
  // while the brush exists or the totals drift.
  sysAddCost(kNodePatBrush, sysBrushCost(depth));
  gSysCacheStats[kNodePatBrush].creations++;
  gSysCacheStats[kNodePatBrush].nodes++;
  return node;
}

void LogBrushFailure(PixmapRecord* p) {
  LogPrintf("sysCreatePatternBrush: Fail to create pattern brush\n");
  LogPrintf("bitmap size %d X %d\n", p->drawable.width, p->drawable.height);
}

// Room in the pixmap memory budget; the pixmaps kept for reuse go first
// when there is none.
bool ReservePixmapMemory(uint64_t bytes) {
  if (ReserveImageMemory(bytes)) return true;
  // Each destroyed pixmap returns its reserved bytes, which is what gives the second attempt a
  // chance.
  sysDestroyFreePixmaps();
  return ReserveImageMemory(bytes);
}

// Reserves memory, allocates the record, then creates the bitmap; a failure at any step undoes the
// earlier ones and returns null. The new pixmap has one reference, is selected nowhere, and its
// pixels are not cleared here.
PixmapRecord* NewPixmap(ScreenRecord* screen, int width, int height, int depth) {
  if (gSysCacheTotals.inUse > gSysCacheTotals.allowed) sysCheckBudget();
  uint64_t bytes = uint64_t{sysBitmapRowBytes(width, sysBitmapDepth(depth))} * static_cast<uint64_t>(height);
  if (!ReservePixmapMemory(bytes)) {
    LogPrintf("Pixmap of %d by %d refused: %llu of %llu MB of pixmap memory in use\n", width, height,
              static_cast<unsigned long long>(ImageMemoryInUse() >> 20),
              static_cast<unsigned long long>(ImageMemoryBudget() >> 20));
    return nullptr;
  }
  auto* sp = static_cast<SysPixmap*>(XallocZeroed(1, sizeof(SysPixmap)));
  if (!sp) {
    ReleaseImageMemory(bytes);
    return nullptr;
  }
  // Kept so that destruction releases exactly what was reserved. Swapping the bitmap out does not
  // release it.
  sp->budgetBytes = bytes;
  PixmapRecord* p = &sp->pixmap;
  p->drawable.type = DRAWABLE_PIXMAP;
  p->drawable.cls = 0;
  p->drawable.depth = static_cast<uint8_t>(depth);
  p->drawable.bitsPerPixel = static_cast<uint8_t>(depth == 1 ? 1 : DepthPadInfo[depth].bitsPerPixel ? DepthPadInfo[depth].bitsPerPixel : depth);
  p->drawable.width = static_cast<uint16_t>(width);
  p->drawable.height = static_cast<uint16_t>(height);
  p->drawable.screen = screen;
  p->drawable.serialNumber = NextSerialNumber();
  p->refcnt = 1;
  // With 32-bit pixels the row is three bytes per pixel, and width & 3 pads it to a multiple of
  // four: a width of 5 gives 15 + 1 = 16.
  p->devKind = static_cast<int32_t>(sysPixel32() && depth != 1 ? 3 * width + (width & 3)
                                                               : PaddedBytesForDepth(static_cast<uint64_t>(width), depth));
  HBITMAP bm = sysCreateBitmap(width, height, sysBitmapDepth(depth));
  if (!bm) {
    LogPrintf("Unable to create pixmap trying harder\n");
    sysPurgeGdiCache();
    ArenaTrim();
    bm = sysCreateBitmap(width, height, sysBitmapDepth(depth));
  }
  if (!bm) {
    ReleaseImageMemory(bytes);
    XallocFree(sp);
    return nullptr;
  }
  SysCacheNode* n = &sp->node;
  // The record and its cache node live in one SysPixmap allocation and point at each other, so
  // they are freed together.
  p->devPrivate = n;
  n->type = kNodePixmap;
  n->handle = bm;
  n->pixmap = p;
  n->pixDC = gSysDevice.defaultDC;
  // 2 means not yet decided; sysCanBePatternBrush replaces it with 0 or 1.
  n->patState = 2;
  uint32_t full = SwapBytes(width, height, depth);
  n->fullSize = full;
  // A swapSize of 0 makes sysSwapOutBitmap leave the bitmap alone. With 64-byte rows, 511 rows
  // (32704 bytes) can be swapped out, while 512 rows (32768 bytes) cannot.
  n->swapSize = full >= 32767 ? 0 : full;
  n->refcnt = 1;
  SelfRing(n);
  sysAddCost(kNodePixmap, kPixmapCost);
  sysLruAppendActive(n);
  gSysCacheStats[kNodePixmap].creations++;
  gSysCacheStats[kNodePixmap].nodes++;
  return p;
}

}  // namespace

// Rows are padded to 16 bits, and depth 24 is stored as 32 bits per pixel. Ten pixels at depth 1
// take 2 bytes; three pixels at depth 24 take 96 bits, or 12 bytes. The 64-bit product keeps wide
// rows from overflowing before the division.
uint32_t sysBitmapRowBytes(int width, int depth) {
  int bits = depth == 24 ? 32 : depth;
  return static_cast<uint32_t>(((static_cast<int64_t>(width) * bits + 15) / 16) * 2);
}

void sysInitPixmapCache() { sysRingInit(&gFreePixmaps); }

void sysDestroyFreePixmaps() {
  while (gFreePixmaps.next && gFreePixmaps.next != &gFreePixmaps) sysDestroyCachedPixmap(gFreePixmaps.next);
}

void sysFreePixmapCache() {
  sysDestroyFreePixmaps();
  // Null links, unlike an empty ring, make later searches skip the ring altogether.
  gFreePixmaps.next = gFreePixmaps.prev = nullptr;
}

// Apart from depth 1, the depth argument does not choose the format: the bitmap takes that of the
// display DC.
HBITMAP sysCreateBitmap(int width, int height, int depth) {
  if (width <= 0 || height <= 0) return nullptr;
  if (depth == 1) return CreateBitmap(width, height, 1, 1, nullptr);
  return CreateCompatibleBitmap(CompatibleDC(), width, height);
}

// Takes the first kept pixmap that fits, not the best one, and it keeps its own size, which may
// exceed the request. Near allows up to 256 extra in each direction: for 100 by 100, a 356 by 356
// pixmap fits and a 357 wide one does not. Any other mode skips the search. Old pixels are left in
// place.
PixmapRecord* sysGetScratchPixmap(ScreenRecord* screen, int width, int height, int depth, int mode) {
  if (!DepthSupported(depth) || width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  if (mode >= kScratchExact && mode <= kScratchAtLeast && gFreePixmaps.next) {
    for (SysCacheNode* n = gFreePixmaps.next; n != &gFreePixmaps; n = n->next) {
      PixmapRecord* p = n->pixmap;
      int pw = p->drawable.width, ph = p->drawable.height;
      if (p->drawable.depth != depth) continue;
      bool fits = mode == kScratchExact    ? pw == width && ph == height
                  : mode == kScratchNear   ? pw >= width && ph >= height && pw - width <= 256 && ph - height <= 256
                                           : pw >= width && ph >= height;
      if (!fits) continue;
      sysRingUnlink(n);
      // Off the free ring, the node becomes the head of an empty brush ring again.
      SelfRing(n);
      p->refcnt = 1;
      // Undoes the decrement made by sysDestroyPixmap. A count of zero would also keep
      // sysSwapOutBitmap from touching the bitmap.
      n->refcnt++;
      n->patState = 2;
      p->drawable.serialNumber = NextSerialNumber();
      p->drawable.id = 0;
      gSysCacheStats[kNodePixmap].hits++;
      return p;
    }
  }
  return NewPixmap(screen, width, height, depth);
}

PixmapRecord* sysCreatePixmap(ScreenRecord* screen, int width, int height, int depth) {
  bool reused = false;
  // This test must match the exact mode of sysGetScratchPixmap. If that search accepted a pixmap
  // this one misses, the old contents would not be cleared below.
  if (gFreePixmaps.next)
    for (SysCacheNode* n = gFreePixmaps.next; n != &gFreePixmaps; n = n->next)
      if (n->pixmap->drawable.depth == depth && n->pixmap->drawable.width == width &&
          n->pixmap->drawable.height == height)
        reused = true;
  PixmapRecord* p = sysGetScratchPixmap(screen, width, height, depth, kScratchExact);
  if (!p) return nullptr;
  // A reused bitmap still holds what its last owner drew; another client
  // must not see it.
  if ((reused || BugCompatibilityMode) && gSysDevice.workDC) {
    DCState* dc = gSysDevice.workDC;
    sysSelectPixmap(dc, p);
    // With the clip removed and the origin at zero, the fill reaches every pixel whatever the work
    // DC was used for before.
    sysSelectGCClip(dc, nullptr);
    sysSetViewportOrg(dc, 0, 0);
    PatBlt(dc->hdc, 0, 0, width, height, BLACKNESS);
    sysSelectPixmap(dc, nullptr);
  }
  return p;
}

// Dropping the last reference does not free anything: the pixmap moves to the free ring with its
// bitmap or saved bits, ready for sysGetScratchPixmap.
bool sysDestroyPixmap(PixmapRecord* p) {
  if (!p) return true;
  if (--p->refcnt > 0) return true;
  SysCacheNode* n = sysPixmapNode(p);
  // A pixmap kept for reuse is selected nowhere. Left selected (an enlarged
  // stipple stays in the work DC state for its GC's next fill), it would be
  // what the next user of that DC state saves and selects again afterwards,
  // while in between nothing holds it and the cache trim may free it.
  if (n->selectedIn) sysSelectPixmap(n->selectedIn, nullptr);
  // Must come before the insertion below: it takes the node out of its brush ring, so the old
  // brushes do not end up linked into the free ring.
  sysTouchPixmap(n);
  sysRingUnlink(n);
  n->refcnt--;
  sysRingInsertFront(&gFreePixmaps, n);
  if (n->handle) {
    sysLruUnlink(n);
    sysLruAppendActive(n);
  }
  return true;
}

void sysTouchPixmap(SysCacheNode* n) {
  // The cached answer was worked out from the old pixels, so it has to be found again.
  n->patState = 2;
  // The brushes made from the old contents stay cached (until trimmed) but
  // are no longer found for this pixmap.
  if (n->next && n->next != n) {
    sysRingUnlink(n);
    SelfRing(n);
  }
}

// Returns what was selected before, so that a caller can put it back; a null p selects the DC's
// initial bitmap. The return value does not show a failure: dc->pixmap is then null. A swapped-out
// pixmap gets its bitmap and bits back on the way.
PixmapRecord* sysSelectPixmap(DCState* dc, PixmapRecord* p) {
  PixmapRecord* previous = dc->pixmap;
  if (previous == p) return previous;
  if (!dc->initialBitmap && p) return previous;  // only memory DC states hold bitmaps
  if (p) {
    SysCacheNode* n = sysPixmapNode(p);
    // GDI lets a bitmap be selected into one DC at a time, so it must leave the other DC state
    // first.
    if (n->selectedIn && n->selectedIn != dc) sysSelectPixmap(n->selectedIn, nullptr);
    if (n->handle) {
      sysLruUnlink(n);
      sysLruAppendActive(n);
    } else {
      gSysCacheStats[kNodePixmap].reloads++;
      if (gSysCacheTotals.inUse > gSysCacheTotals.allowed) sysCheckBudget();
      int depth = sysBitmapDepth(p->drawable.depth);
      HBITMAP bm = sysCreateBitmap(p->drawable.width, p->drawable.height, depth);
      if (!bm) {
        LogPrintf("%s", SjisText("harderでpixmapの再作成ができませんでした\n"));
        sysPurgeGdiCache();
        ArenaTrim();
        bm = sysCreateBitmap(p->drawable.width, p->drawable.height, depth);
      }
      if (bm) {
        n->handle = bm;
        sysAddCost(kNodePixmap, kPixmapCost);
        n->fullSize = SwapBytes(p->drawable.width, p->drawable.height, p->drawable.depth);
        sysLruUnlink(n);
        // The saved bits go back before the bitmap is selected, and their buffer is freed because
        // the bitmap holds the contents again.
        if (n->savedBits) {
          sysSetBitmapBits(bm, p->drawable.width, p->drawable.height, p->drawable.depth, n->savedBits);
          XallocFree(n->savedBits);
          n->savedBits = nullptr;
        }
        sysLruAppendActive(n);
      } else {
        LogPrintf("%s", SjisText("pixmapの再作成ができませんでした\n"));
      }
    }
    HGDIOBJ old = n->handle ? SelectObject(dc->hdc, n->handle) : nullptr;
    if (!old || old == HGDI_ERROR) {
      LogPrintf("sysSelectPixmap: fail to select pixmap %x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(n->handle)));
      // When the pixmap cannot be selected, the DC falls back to its initial bitmap, so the
      // previous pixmap can still be marked as deselected below.
      SelectObject(dc->hdc, dc->initialBitmap);
      p = nullptr;
    } else {
      // The large reference stays on the node for as long as it is selected, and the matching
      // subtraction is made when another pixmap or none replaces it.
      n->refcnt += kSelectedRef;
      n->selectedIn = dc;
    }
  } else {
    SelectObject(dc->hdc, dc->initialBitmap);
  }
  if (previous) {
    SysCacheNode* pn = sysPixmapNode(previous);
    pn->refcnt -= kSelectedRef;
    pn->selectedIn = nullptr;
  }
  dc->pixmap = p;
  return previous;
}

void sysDeselectPixmapEverywhere(PixmapRecord* p) {
  if (!p) return;
  SysCacheNode* n = sysPixmapNode(p);
  // One deselection is enough, since a pixmap is selected in at most one DC state.
  if (n->selectedIn) sysSelectPixmap(n->selectedIn, nullptr);
}

void sysSetPixmapDCState(PixmapRecord* p, DCState* dc) {
  SysCacheNode* n = sysPixmapNode(p);
  // Only a selection in the old pixDC is undone; one in some other DC state stays.
  if (n->pixDC && n->selectedIn == n->pixDC) sysSelectPixmap(n->pixDC, nullptr);
  n->pixDC = dc;
}

LONG sysSetBitmapBits(HBITMAP bitmap, int width, int height, int depth, const void* bits) {
  int d = sysBitmapDepth(depth);
  // The byte count assumes rows laid out as sysBitmapRowBytes computes them, so the caller's
  // buffer must use the same 16-bit padding.
  uint64_t bytes = uint64_t{sysBitmapRowBytes(width, d)} * static_cast<uint64_t>(height);
  return SetBitmapBits(bitmap, static_cast<DWORD>(bytes), bits);
}

// Returns 1 when the GDI bitmap was given up, 0 when it stays. Pixmaps on the free ring have no
// node references and are passed over. The node must not be selected, as GDI does not delete a
// bitmap that is in a DC.
int sysSwapOutBitmap(SysCacheNode* n) {
  if (n->swapSize == 0 || n->refcnt == 0) return 0;
  if (!n->handle) FatalServerError("Swap out swapped bitmap");
  auto* bits = static_cast<uint8_t*>(Xalloc(n->swapSize));
  if (!bits) {
    LogPrintf(SjisText("サイズ%dのスワップスペースが作成できませんでした\n"), static_cast<int>(n->swapSize));
    return 0;
  }
  PixmapRecord* p = n->pixmap;
  // The bits are copied out before the handle is deleted; if their buffer could not be allocated,
  // the bitmap was kept.
  XGetPixmapBits(static_cast<HBITMAP>(n->handle), p->drawable.width, p->drawable.height, p->drawable.depth, bits);
  DeleteObject(n->handle);
  n->handle = nullptr;
  n->savedBits = bits;
  sysSubtractCost(kNodePixmap, kPixmapCost);
  gSysCacheStats[kNodePixmap].releases++;
  return 1;
}

void sysDestroyCachedPixmap(SysCacheNode* n) {
  PixmapRecord* p = n->pixmap;
  // Pattern brushes still found for it that nobody holds go with it.
  while (n->next && n->next != n && n->next != &gFreePixmaps && n->next->type == kNodePatBrush &&
         n->next->refcnt == 0)
    sysDestroyCachedBrush(n->next);
  sysRingUnlink(n);
  sysLruUnlink(n);
  // A swapped-out pixmap has no handle and its cost was already subtracted, so both steps apply
  // only while the bitmap exists.
  if (n->handle) {
    if (n->selectedIn) {
      LogPrintf("Destroying selected pixmap\n");
      sysSelectPixmap(n->selectedIn, nullptr);
    }
    DeleteObject(n->handle);
    sysSubtractCost(kNodePixmap, kPixmapCost);
  }
  gSysCacheStats[kNodePixmap].nodes--;
  XallocFree(n->savedBits);
  // The node is part of this allocation too, so nothing may touch n or p after the free below.
  ReleaseImageMemory(reinterpret_cast<SysPixmap*>(p)->budgetBytes);
  XallocFree(reinterpret_cast<SysPixmap*>(p));
}

// Serves solid and pattern brushes alike. The cost subtracted has to equal the one added, which
// for a pattern brush depends on its own depth and for a solid one on the display's.
void sysDestroyCachedBrush(SysCacheNode* node) {
  sysRingUnlink(node);
  sysLruUnlink(node);
  if (node->handle) {
    if (node->selectedIn) sysSelectBrush(node->selectedIn, nullptr, nullptr, nullptr);
    DeleteObject(node->handle);
    sysSubtractCost(node->type,
                    sysBrushCost(node->type == kNodeSolidBrush ? gDisplayDescription.bitsPerPixel : node->depth));
  }
  gSysCacheStats[node->type].nodes--;
  XallocFree(node);
}

// GDI reads bits reliably only from a bitmap that is in no DC. The caller passes the returned DC
// state to sysRestoreSelection when done; null means the pixmap was not selected.
DCState* sysMakeBitmapReadable(PixmapRecord* p) {
  SysCacheNode* n = sysPixmapNode(p);
  DCState* was = n->selectedIn;
  if (was) {
    sysSelectPixmap(was, nullptr);
  } else if (!n->handle && gSysDevice.workDC) {
    // Selecting restores the bits.
    PixmapRecord* prev = sysSelectPixmap(gSysDevice.workDC, p);
    sysSelectPixmap(gSysDevice.workDC, prev);
  }
  return was;
}

void sysRestoreSelection(PixmapRecord* p, DCState* dc) {
  if (dc) sysSelectPixmap(dc, p);
}

// Answers whether repeating the pixmap's first 8 by 8 pixels gives the same picture as repeating
// the pixmap itself. Sides of 1, 2, 4 or 8 divide 8 and need no look at the pixels. The answer is
// kept until sysTouchPixmap resets it, including the 0 that a failed read gives.
int sysCanBePatternBrush(PixmapRecord* p) {
  SysCacheNode* n = sysPixmapNode(p);
  if (n->patState != 2) return n->patState;
  int w = p->drawable.width, h = p->drawable.height;
  auto pow2 = [](int v) { return v == 1 || v == 2 || v == 4 || v == 8; };
  int answer = 0;
  if (w > 32 || h > 32) {
    answer = 0;
  } else if (pow2(w) && pow2(h)) {
    answer = 1;
  } else if (p->drawable.depth < 9 || (w <= 8 && h <= 8)) {
    uint64_t rb;
    uint8_t* bits = ReadZBits(p, &rb);
    if (bits) {
      int d = p->drawable.depth;
      auto px = [&](int x, int y) { return ZPixel(bits, rb, d, x, y); };
      answer = 1;
      int lo = std::min(std::min(w, h), 8), hi = std::min(w, h);
      // A quick pass down the diagonal turns away most unsuitable pixmaps before the full
      // comparison. For 16 by 16 it starts with pixel (8, 8) against (0, 0).
      for (int c = lo; c < hi && answer; ++c)
        if (px(c % 8 % w, c % 8 % h) != px(c % w, c % h)) answer = 0;
      // The range runs 8 past a larger side so that the wrap-around is compared too. With a width
      // of 3, column 8 shows column 2 of the pixmap but column 0 of the 8-wide brush, so those two
      // must match.
      int iEnd = w <= 8 ? 16 : w + 8, jEnd = h <= 8 ? 16 : h + 8;
      for (int i = std::min(w, 8); i < iEnd && answer; ++i)
        for (int j = std::min(h, 8); j < jEnd && answer; ++j)
          if (px(i % 8 % w, j % 8 % h) != px(i % w, j % h)) answer = 0;
      XallocFree(bits);
      if (n->selectedIn && n->selectedIn == n->pixDC) p->drawable.serialNumber = NextSerialNumber();
    }
  }
  n->patState = static_cast<uint8_t>(answer);
  return answer;
}

// Returns a node with one reference for the caller, either found in the pixmap's ring or newly
// made, or null on failure. The repeat is exact for pixmaps that sysCanBePatternBrush accepts.
SysCacheNode* sysCreatePatternBrush(DrawableRecord* drawable, GCRecord* gc, PixmapRecord* p) {
  SysCacheNode* ring = sysPixmapNode(p);
  int key = kFillTiled;
  // Without a GC, for a tiled fill or on a monochrome display the key is kFillTiled; otherwise
  // brushes for different fill kinds are cached side by side.
  if (gc && gc->fillStyle != FillTiled && !sysIsMonochromeDisplay()) key = sysGCPrivate(gc)->fillKind;
  for (SysCacheNode* b = ring->next; b && b != ring; b = b->next) {
    if (b->type != kNodePatBrush || b->key != key) continue;
    b->refcnt++;
    gSysCacheStats[kNodePatBrush].hits++;
    return b;
  }
  if (gDrawingOptions[kOptTiledAreas] == kChoiceCustom && key == kFillTiled && p->drawable.depth > 1) {
    // A null result here is not an error: the tile has more than two colours, is too large or
    // could not be converted, and the ordinary brush is tried next.
    if (SysCacheNode* s = sysTileToStipple(drawable, gc, p)) return s;
  }
  int w = p->drawable.width, h = p->drawable.height;
  HBRUSH brush = nullptr;
  // A side shorter than 8 is filled out by repetition: for a 4 by 2 pixmap, brush pixel (5, 3)
  // comes from (1, 1).
  if (w < 8 || h < 8) {
    PixmapRecord* scratch = sysGetScratchPixmap(p->drawable.screen, 8, 8, p->drawable.depth, kScratchExact);
    if (!scratch) {
      LogPrintf("sysCreatePatternBrush: Cannot create pixmap\n");
      return nullptr;
    }
    uint64_t rb;
    uint8_t* bits = ReadZBits(p, &rb);
    DCState* dc = gSysDevice.workDC;
    if (bits && dc) {
      sysSelectPixmap(dc, scratch);
      sysSelectGCClip(dc, nullptr);
      sysSetViewportOrg(dc, 0, 0);
      sysSetRop2(dc, R2_COPYPEN);
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
          SetPixel(dc->hdc, i, j, sysPixelToColorRef(p->drawable.depth, ZPixel(bits, rb, p->drawable.depth, i % w, j % h)));
      sysSelectPixmap(dc, nullptr);
      brush = CreatePatternBrushRetry(sysPixmapBitmap(scratch));
    }
    XallocFree(bits);
    sysDestroyPixmap(scratch);
  } else {
    // A swapped-out pixmap has no bitmap to build from, so it is reloaded first; if that fails,
    // the brush stays null.
    if (!sysPixmapNode(p)->handle) sysMakeBitmapReadable(p);
    if (sysPixmapNode(p)->handle) brush = CreatePatternBrushRetry(sysPixmapBitmap(p));
  }
  // The new brush is not yet on any list, so this trim cannot take it.
  if (gSysCacheTotals.inUse > gSysCacheTotals.allowed) sysCheckBudget();
  if (!brush) {
    LogBrushFailure(p);
    return nullptr;
  }
  return NewBrushNode(ring, brush, key, p->drawable.depth);
}

// Turns a tile of at most 8 by 8 pixels and two colours into a one-bit brush that carries both
// colours. Null means that the tile does not qualify or something failed.
SysCacheNode* sysTileToStipple(DrawableRecord*, GCRecord*, PixmapRecord* tile) {
  int w = tile->drawable.width, h = tile->drawable.height;
  if (w > 8 || h > 8) return nullptr;
  PixmapRecord* scratch = sysGetScratchPixmap(tile->drawable.screen, 8, 8, 1, kScratchExact);
  if (!scratch) {
    LogPrintf("sysTileToStipple: Cannot create pixmap\n");
    return nullptr;
  }
  uint64_t rb;
  uint8_t* bits = ReadZBits(tile, &rb);
  DCState* dc = gSysDevice.workDC;
  if (!bits || !dc) {
    XallocFree(bits);
    sysDestroyPixmap(scratch);
    return nullptr;
  }
  sysSelectPixmap(dc, scratch);
  sysSelectGCClip(dc, nullptr);
  sysSetViewportOrg(dc, 0, 0);
  sysSetRop2(dc, R2_COPYPEN);
  uint32_t values[2] = {0, 0};
  int distinct = 0;
  bool ok = true;
  for (int j = 0; j < 8 && ok; ++j)
    for (int i = 0; i < 8 && ok; ++i) {
      uint32_t v = ZPixel(bits, rb, tile->drawable.depth, i % w, j % h);
      // Colours are numbered in order of appearance: the pixel at (0, 0) gets 0, the first
      // different one gets 1, and a third colour ends the conversion.
      int k = distinct > 0 && v == values[0] ? 0 : distinct > 1 && v == values[1] ? 1 : -1;
      if (k < 0) {
        if (distinct >= 2) {
          ok = false;
          break;
        }
        k = distinct;
        values[distinct++] = v;
      }
      SetPixel(dc->hdc, i, j, k ? RGB(255, 255, 255) : RGB(0, 0, 0));
    }
  XallocFree(bits);
  sysSelectPixmap(dc, nullptr);
  if (!ok) {
    sysDestroyPixmap(scratch);
    return nullptr;
  }
  if (gSysCacheTotals.inUse > gSysCacheTotals.allowed) sysCheckBudget();
  HBRUSH brush = CreatePatternBrushRetry(sysPixmapBitmap(scratch));
  sysDestroyPixmap(scratch);
  if (!brush) {
    LogBrushFailure(tile);
    return nullptr;
  }
  // Stored under the tile's own node with the tiled key, so the next request for this tile finds
  // it without converting again.
  SysCacheNode* node = NewBrushNode(sysPixmapNode(tile), brush, kFillTiled, 1);
  if (node) {
    // GDI paints the 0 bits of a monochrome brush in the text colour and the 1 bits in the
    // background colour, hence this pairing. A tile of a single colour uses it for both.
    node->fixedText = sysPixelToColorRef(tile->drawable.depth, values[0]);
    node->fixedBk = sysPixelToColorRef(tile->drawable.depth, distinct > 1 ? values[1] : values[0]);
  }
  return node;
}
