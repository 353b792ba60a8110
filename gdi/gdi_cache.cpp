// The GDI object caches: nodes in hashed bucket rings, one active list in
// least-recently-used order and an inactive list of released nodes, the
// cost of every GDI object against the budget of the "ResourceUsage" level,
// and the trimming that releases the oldest objects first.
#include "gdi/gdi_cache.h"
#include "mi/bitmap_to_region.h"

#include <cstring>
#include <initializer_list>

#include "core/base/modes.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/images.h"
#include "gdi/pixmap.h"
#include "core/os/deferred.h"
#include "core/region/region.h"

namespace {

int ReleaseBrush(SysCacheNode* node);
int ReleasePen(SysCacheNode* node);
int ReleaseRegion(SysCacheNode* node);
int NoRelease(SysCacheNode*) { return 0; }
void DestroyPen(SysCacheNode* node);
void DestroyRegion(SysCacheNode* node);

}  // namespace

// Rows are indexed by node type, so their order must match the type constants. TrimNode first
// calls the second function, which gives up the GDI object but keeps the node, and falls back to
// the first, which destroys the node, if that returned 0. Pattern brushes have NoRelease, so
// trimming can only destroy them, and only at a reference count of zero.
SysCacheStats gSysCacheStats[5] = {
    {"Pat Brush", sysDestroyCachedBrush, NoRelease, 0, 0, 0, 0, 0, 0, 0, 0},
    {"Solid Brush", sysDestroyCachedBrush, ReleaseBrush, 0, 0, 0, 0, 0, 0, 0, 0},
    {"Pen", DestroyPen, ReleasePen, 0, 0, 0, 0, 0, 0, 0, 0},
    {"Pixmap", sysDestroyCachedPixmap, sysSwapOutBitmap, 0, 0, 0, 0, 0, 0, 0, 0},
    {"Region", DestroyRegion, ReleaseRegion, 0, 0, 0, 0, 0, 0, 0, 0},
};
SysCacheTotals gSysCacheTotals = {0, 0, 0, 0, 2, false};

namespace {

// sysSetResourceUsage scales allowed and limits before use, while sysRegionBoxLimit reads boxLimit
// as it stands. Level 0 allows nothing, so any cost in use is already over budget there.
struct LevelRow {
  int allowed;
  int limits[5];  // in the type order of gSysCacheStats
  int boxLimit;
};
constexpr LevelRow kLevels[6] = {
    {0, {0, 0, 0, 0, 0}, 128},          {50, {5, 5, 5, 10, 5}, 256},
    {100, {10, 10, 10, 20, 10}, 512},   {250, {20, 40, 20, 40, 40}, 1024},
    {500, {40, 80, 40, 80, 80}, 2048},  {1000, {100, 150, 100, 150, 150}, 2047},
};

// Both heads are sentinels of circular lists: a head's lruNext is the oldest node and its lruPrev
// the newest. Before ListInit the links are null, which is why appending and trimming test lruNext
// first.
SysCacheNode gActive;    // head of the active list
SysCacheNode gInactive;  // head of the inactive list
SysCacheNode* gBrushBuckets = nullptr;
SysCacheNode* gPenBuckets = nullptr;
SysCacheNode* gRegionBuckets = nullptr;
int gColorBuckets = 256;
constexpr int kRegionBuckets = 256;

void ListInit(SysCacheNode* head) {
  head->type = kNodeHead;
  head->lruNext = head->lruPrev = head;
}

// Relies on sysLruUnlink and zeroed allocation leaving null links in a node that is on neither
// list.
bool OnList(const SysCacheNode* n) { return n->lruNext != nullptr; }

// The same value is added when the region is made and subtracted when it is released, so a node's
// region must not change while it has a handle. Ten boxes cost 12 * 10 + 26 = 146, or 146 >> 5 = 4
// on platform 2; an empty region costs 26, or 0 there.
int64_t RegionCost(const Region* r) {
  int64_t n = r ? RegionNumRects(r) : 0;
  if (r && RegionNil(r)) n = 0;
  int64_t cost = 12 * n + 26;
  return gSysDevice.platform == 2 ? cost >> 5 : cost;
}

void FreeNode(SysCacheNode* node) {
  gSysCacheStats[node->type].nodes--;
  XallocFree(node);
}

// Deletes the GDI brush but keeps the node with its colour, so holders of the node stay valid and
// the brush can be made again. The cost taken off for a solid brush must equal what
// sysCreateSolidBrushBudget added, hence the display's depth and not the node's.
int ReleaseBrush(SysCacheNode* node) {
  if (node->handle) {
    DeleteObject(node->handle);
    node->handle = nullptr;
    sysSubtractCost(node->type, sysBrushCost(node->type == kNodeSolidBrush ? gDisplayDescription.bitsPerPixel : node->depth));
  }
  gSysCacheStats[node->type].releases++;
  return 1;
}

int ReleasePen(SysCacheNode* node) {
  if (node->handle) {
    DeleteObject(node->handle);
    node->handle = nullptr;
    sysSubtractCost(kNodePen, 56);
  }
  gSysCacheStats[kNodePen].releases++;
  return 1;
}

// The node keeps its region, so lookups in sysrgn still find it and sysMakeNodeRegion can build a
// new handle from it.
int ReleaseRegion(SysCacheNode* node) {
  if (node->handle) {
    sysDeleteClipRegion(static_cast<HRGN>(node->handle));
    node->handle = nullptr;
    sysSubtractCost(kNodeRegion, RegionCost(node->region));
  }
  gSysCacheStats[kNodeRegion].releases++;
  return 1;
}

void DestroyPen(SysCacheNode* node) {
  sysRingUnlink(node);
  sysLruUnlink(node);
  if (node->handle) {
    DeleteObject(node->handle);
    sysSubtractCost(kNodePen, 56);
  }
  FreeNode(node);
}

void DestroyRegion(SysCacheNode* node) {
  sysRingUnlink(node);
  sysLruUnlink(node);
  if (node->handle) {
    sysDeleteClipRegion(static_cast<HRGN>(node->handle));
    // The cost is worked out from node->region, so this must come before the region is freed.
    sysSubtractCost(kNodeRegion, RegionCost(node->region));
  }
  if (node->region) miFreeRegion(node->region);
  FreeNode(node);
}

SysCacheNode* NewNode(uint8_t type) {
  auto* node = static_cast<SysCacheNode*>(XallocZeroed(1, sizeof(SysCacheNode)));
  if (!node) return nullptr;
  node->type = type;
  // The first reference belongs to the caller of the lookup function that made the node.
  node->refcnt = 1;
  node->fixedText = node->fixedBk = CLR_INVALID;
  gSysCacheStats[type].creations++;
  gSysCacheStats[type].nodes++;
  return node;
}

// Releases or destroys one node for the trimming passes; true when the
// node left the active list.
bool TrimNode(SysCacheNode* node) {
  SysCacheStats& st = gSysCacheStats[node->type];
  // A node that is referenced but not selected may lose its GDI object too; it moves to the
  // inactive list and its holders keep the node. A count of kSelectedRef or more means it is
  // selected in a DC state, where its handle must survive.
  if (node->refcnt < kSelectedRef && st.release(node)) {
    sysLruUnlink(node);
    sysLruAppendInactive(node);
    return true;
  }
  if (node->refcnt == 0) {
    st.destroy(node);
    return true;
  }
  return false;
}

// Builds the region shifted by (-dx, -dy), starting from the first box and OR-ing in the others.
// With dx = 10, a box from x 30 to 50 becomes 20 to 40. Any failure deletes the partial result and
// returns null, so the caller can free other objects and try again.
HRGN BuildGdiRegion(const Region* r, int dx, int dy) {
  int n = RegionNil(r) ? 0 : RegionNumRects(r);
  // An empty region still needs a real handle that clips everything away, because null is the
  // failure result here.
  if (n == 0) return CreateRectRgn(0, 0, 0, 0);
  const Box* b = RegionRects(r);
  HRGN rgn = CreateRectRgn(b[0].x1 - dx, b[0].y1 - dy, b[0].x2 - dx, b[0].y2 - dy);
  if (!rgn) return nullptr;
  if (n == 1) return rgn;
  HRGN scratch = CreateRectRgn(0, 0, 0, 0);
  if (!scratch) {
    DeleteObject(rgn);
    return nullptr;
  }
  for (int i = 1; i < n; ++i) {
    SetRectRgn(scratch, b[i].x1 - dx, b[i].y1 - dy, b[i].x2 - dx, b[i].y2 - dy);
    if (CombineRgn(rgn, rgn, scratch, RGN_OR) == ERROR) {
      DeleteObject(scratch);
      DeleteObject(rgn);
      return nullptr;
    }
  }
  DeleteObject(scratch);
  return rgn;
}

// A copy of the region with at most `limit` boxes, made by drawing it into a
// bitmap and scanning that bitmap back.
Region* SimplifyRegion(const Region* region, int limit) {
  const Box& e = region->extents;
  int w = e.x2 - e.x1, h = e.y2 - e.y1;
  ScreenRecord* screen = gSysDevice.screen;
  if (w <= 0 || h <= 0 || !screen || !gSysDevice.maskDC) return nullptr;
  PixmapRecord* p = sysGetScratchPixmap(screen, w, h, 1, kScratchExact);
  if (!p) return nullptr;
  DCState* dc = gSysDevice.maskDC;
  sysSelectPixmap(dc, p);
  // A clip or origin left on the shared mask DC by earlier use would cut or shift the boxes.
  sysSelectGCClip(dc, nullptr);
  sysSetViewportOrg(dc, 0, 0);
  PatBlt(dc->hdc, 0, 0, w, h, BLACKNESS);
  int n = RegionNumRects(region);
  const Box* b = RegionRects(region);
  for (int i = 0; i < n && !RegionNil(region); ++i)
    PatBlt(dc->hdc, b[i].x1 - e.x1, b[i].y1 - e.y1, b[i].x2 - b[i].x1, b[i].y2 - b[i].y1, WHITENESS);
  // The bitmap has to leave the DC before it is scanned and destroyed, since GDI lets a bitmap be
  // selected in only one DC at a time.
  sysSelectPixmap(dc, nullptr);
  Region* simple = PixmapToRegion(p, limit);
  sysDestroyPixmap(p);
  if (simple) miOffsetRegion(simple, e.x1, e.y1);
  return simple;
}

}  // namespace

int64_t sysBrushCost(int depth) { return depth < 5 ? 124 : 150; }

// Harmless for a node on no list. It also keeps inactiveCount right, so callers must not adjust
// the count themselves.
void sysLruUnlink(SysCacheNode* node) {
  if (!OnList(node)) return;
  node->lruPrev->lruNext = node->lruNext;
  node->lruNext->lruPrev = node->lruPrev;
  node->lruNext = node->lruPrev = nullptr;
  if (node->inactive) {
    node->inactive = false;
    gSysCacheTotals.inactiveCount--;
  }
}

static void Append(SysCacheNode* head, SysCacheNode* node) {
  // Unlinking first lets the same call add a new node, move one between lists or make a listed one
  // the newest.
  sysLruUnlink(node);
  node->lruNext = head;
  node->lruPrev = head->lruPrev;
  head->lruPrev->lruNext = node;
  head->lruPrev = node;
}

void sysLruAppendActive(SysCacheNode* node) {
  if (!gActive.lruNext) ListInit(&gActive);
  Append(&gActive, node);
}

void sysLruAppendInactive(SysCacheNode* node) {
  if (!gInactive.lruNext) ListInit(&gInactive);
  Append(&gInactive, node);
  // Set after Append, whose unlinking clears the flag and lowers the count for a node that was
  // already inactive; such a node ends with the count unchanged.
  node->inactive = true;
  gSysCacheTotals.inactiveCount++;
}

void sysRingInit(SysCacheNode* head) {
  head->type = kNodeHead;
  head->next = head->prev = head;
}

// The node must not be on a ring, as its old neighbours would keep pointing to it; the lookups
// unlink a hit before putting it back in front. Recently used nodes are thus found first.
void sysRingInsertFront(SysCacheNode* head, SysCacheNode* node) {
  node->next = head->next;
  node->prev = head;
  head->next->prev = node;
  head->next = node;
}

void sysRingUnlink(SysCacheNode* node) {
  if (!node->next) return;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = node->prev = nullptr;
}

void sysAddCost(int type, int64_t cost) {
  SysCacheStats& st = gSysCacheStats[type];
  st.inUse += static_cast<int32_t>(cost);
  if (st.inUse > st.highest) st.highest = st.inUse;
  gSysCacheTotals.inUse += cost;
  if (gSysCacheTotals.inUse > gSysCacheTotals.highest) gSysCacheTotals.highest = gSysCacheTotals.inUse;
}

void sysSubtractCost(int type, int64_t cost) {
  gSysCacheStats[type].inUse -= static_cast<int32_t>(cost);
  gSysCacheTotals.inUse -= cost;
}

// Levels outside 0 to 5 are clamped. Level 2 gives 100 * 64512 / 1000 = 6451 for the total and 10
// * 64512 / 1000 = 645 for pens. Nothing is trimmed here: a lower level takes effect at the next
// budget check or timer call.
void sysSetResourceUsage(int level) {
  if (level < 0) level = 0;
  if (level > 5) level = 5;
  gSysCacheTotals.level = level;
  const LevelRow& row = kLevels[level];
  gSysCacheTotals.allowed = static_cast<int64_t>(static_cast<uint32_t>(row.allowed) * 64512u / 1000u);
  for (int i = 0; i < 5; ++i)
    gSysCacheStats[i].limit = static_cast<int32_t>(static_cast<uint32_t>(row.limits[i]) * 64512u / 1000u);
}

// At level 2 this is 512 boxes, or 512 * 32 = 16384 on platform 2.
int sysRegionBoxLimit() {
  int limit = kLevels[gSysCacheTotals.level].boxLimit;
  return gSysDevice.platform == 2 ? limit * 32 : limit;
}

namespace {
void DropUnusedObjectsCallback(CallbackListPtr*, void*, void*) { sysDropUnusedObjects(); }
}  // namespace

void sysInitResourceCaches(long colorCount) {
  ListInit(&gActive);
  ListInit(&gInactive);
  gSysCacheTotals.inactiveCount = 0;
  // Brushes and pens share this count, and their buckets are picked by colour modulo it. A count
  // outside 1 to 256 falls back to 256, which also keeps the modulo from dividing by zero.
  gColorBuckets = colorCount >= 1 && colorCount <= 256 ? static_cast<int>(colorCount) : 256;
  gBrushBuckets = static_cast<SysCacheNode*>(XallocZeroed(static_cast<size_t>(gColorBuckets), sizeof(SysCacheNode)));
  if (!gBrushBuckets)
    FatalServerError(SjisText("brush用のキャッシュ(サイズ%d)の作成ができませんでした\n"), gColorBuckets);
  gPenBuckets = static_cast<SysCacheNode*>(XallocZeroed(static_cast<size_t>(gColorBuckets), sizeof(SysCacheNode)));
  // A pen table is as necessary as the others: failing to make it is fatal too.
  if (!gPenBuckets) FatalServerError(SjisText("pen用のキャッシュ(サイズ%d)の作成ができませんでした\n"), gColorBuckets);
  gRegionBuckets = static_cast<SysCacheNode*>(XallocZeroed(kRegionBuckets, sizeof(SysCacheNode)));
  if (!gRegionBuckets)
    FatalServerError(SjisText("region用のキャッシュ(サイズ%d)の作成ができませんでした\n"), kRegionBuckets);
  for (int i = 0; i < gColorBuckets; ++i) {
    sysRingInit(&gBrushBuckets[i]);
    sysRingInit(&gPenBuckets[i]);
  }
  for (int i = 0; i < kRegionBuckets; ++i) sysRingInit(&gRegionBuckets[i]);
  sysInitPixmapCache();
  // Applies the stored level again, because closing the caches set the limits and the allowed
  // total to zero.
  sysSetResourceUsage(gSysCacheTotals.level);
  gSysCacheTotals.open = true;
  // Once per list: a list outlives the screen when no new generation
  // starts (the device layer's tests open screens again and again).
  DetachCallback(&MemoryReleaseCallback, DropUnusedObjectsCallback, nullptr);
  AttachCallback(&MemoryReleaseCallback, DropUnusedObjectsCallback, nullptr);
}

// The statistics are logged before trimming changes them. Nodes go before the bucket arrays, since
// destroying a node unlinks it from its ring and writes to its neighbours, which may be a bucket
// head.
void sysCloseResourceCaches() {
  if (!gSysCacheTotals.open) return;
  CancelDeferredCalls(0, sysGdiCacheTimer, nullptr);
  LogPrintf("Resource cache statistics:\n");
  LogPrintf("type              hit       miss     inuse      free   release    reload\n");
  for (const SysCacheStats& st : gSysCacheStats)
    LogPrintf("%15s%5ld%10ld%10d%10d%10ld%10ld%10d\n", st.name, static_cast<long>(st.hits),
              static_cast<long>(st.creations), st.inUse, st.nodes, static_cast<long>(st.releases),
              static_cast<long>(st.reloads), st.highest);
  LogPrintf("Inactive items %d\n", gSysCacheTotals.inactiveCount);
  LogPrintf("Total in use %ld allowed %ld max %ld\n", static_cast<long>(gSysCacheTotals.inUse),
            static_cast<long>(gSysCacheTotals.allowed), static_cast<long>(gSysCacheTotals.highest));
  // With the limits and the total at zero, the trim tries to release everything that carries a
  // cost.
  for (SysCacheStats& st : gSysCacheStats) st.limit = 0;
  gSysCacheTotals.allowed = 0;
  sysTrimCaches(0);
  // Whatever is still held (nothing should be, the clients and GCs are
  // gone) is destroyed too, so that no bitmap outlives the generation.
  for (SysCacheNode* head : {&gInactive, &gActive}) {
    while (head->lruNext && head->lruNext != head) {
      SysCacheNode* node = head->lruNext;
      // A pixmap still selected in some DC must be taken out before its bitmap can be deleted.
      if (node->type == kNodePixmap) sysDeselectPixmapEverywhere(node->pixmap);
      gSysCacheStats[node->type].destroy(node);
    }
  }
  // Nodes that never had a GDI object sit only in their buckets.
  auto drain = [](SysCacheNode* buckets, int n) {
    for (int i = 0; buckets && i < n; ++i)
      while (buckets[i].next != &buckets[i]) gSysCacheStats[buckets[i].next->type].destroy(buckets[i].next);
  };
  drain(gBrushBuckets, gColorBuckets);
  drain(gPenBuckets, gColorBuckets);
  drain(gRegionBuckets, kRegionBuckets);
  sysFreePixmapCache();
  XallocFree(gBrushBuckets);
  XallocFree(gPenBuckets);
  XallocFree(gRegionBuckets);
  gBrushBuckets = gPenBuckets = gRegionBuckets = nullptr;
  for (SysCacheStats& st : gSysCacheStats) {
    st.inUse = st.hits = st.creations = st.releases = st.reloads = st.nodes = st.highest = 0;
  }
  gSysCacheTotals.inUse = gSysCacheTotals.highest = 0;
  gSysCacheTotals.inactiveCount = 0;
  gSysCacheTotals.open = false;
}

// Returns a node with a reference for the caller, on a hit as on a miss. Only the colour is
// compared, so this table must hold nothing but solid brushes. With 256 buckets the index is the
// low byte of the COLORREF, its red part: RGB(255, 0, 0) goes to bucket 255 and RGB(0, 0, 255) to
// bucket 0.
SysCacheNode* sysSolidBrush(COLORREF color) {
  if (!gBrushBuckets) return nullptr;
  SysCacheNode* head = &gBrushBuckets[color % static_cast<uint32_t>(gColorBuckets)];
  for (SysCacheNode* n = head->next; n != head; n = n->next) {
    if (n->color != color) continue;
    sysRingUnlink(n);
    sysRingInsertFront(head, n);
    n->refcnt++;
    gSysCacheStats[kNodeSolidBrush].hits++;
    return n;
  }
  SysCacheNode* node = NewNode(kNodeSolidBrush);
  if (!node) return nullptr;
  node->color = color;
  sysRingInsertFront(head, node);
  // The node has no handle yet and carries no cost, so it starts as inactive.
  sysLruAppendInactive(node);
  return node;
}

// The bucket depends on the colour alone, so pens of one colour share it whatever their style and
// width; a hit needs all three to match.
SysCacheNode* sysPen(int style, int width, COLORREF color) {
  if (!gPenBuckets) return nullptr;
  SysCacheNode* head = &gPenBuckets[color % static_cast<uint32_t>(gColorBuckets)];
  for (SysCacheNode* n = head->next; n != head; n = n->next) {
    if (n->color != color || n->style != style || n->width != width) continue;
    sysRingUnlink(n);
    sysRingInsertFront(head, n);
    n->refcnt++;
    gSysCacheStats[kNodePen].hits++;
    return n;
  }
  SysCacheNode* node = NewNode(kNodePen);
  if (!node) {
    LogPrintf("%s", SjisText("syspenの作成ができませんでした\n"));
    return nullptr;
  }
  node->color = color;
  node->style = style;
  node->width = width;
  sysRingInsertFront(head, node);
  sysLruAppendInactive(node);
  return node;
}

namespace {

// Whether a cached region equals r moved by (dx, dy), for a move that keeps
// r inside the coordinate range (so that moving clamps nothing).
bool SameRegionMoved(const Region* cached, const Region* r, int dx, int dy) {
  int n = RegionNil(r) ? 0 : RegionNumRects(r);
  if ((RegionNil(cached) ? 0 : RegionNumRects(cached)) != n) return false;
  const Box& e = r->extents;
  if (!(cached->extents == (Box{e.x1 + dx, e.y1 + dy, e.x2 + dx, e.y2 + dy}))) return false;
  // The extents of a single box are the box itself, and they have just been compared.
  if (n <= 1) return true;
  const Box* a = RegionRects(cached);
  const Box* b = RegionRects(r);
  if (!dx && !dy) return std::memcmp(a, b, sizeof(Box) * static_cast<size_t>(n)) == 0;
  for (int i = 0; i < n; ++i)
    if (!(a[i] == (Box{b[i].x1 + dx, b[i].y1 + dy, b[i].x2 + dx, b[i].y2 + dy}))) return false;
  return true;
}

// Adds in 64 bits so that the test itself cannot overflow. An edge at 32000 moved by 1000 gives
// 33000 and fails, so sysrgn makes a moved copy before it searches.
bool MovesWithinRange(const Region* r, int dx, int dy) {
  const Box& e = r->extents;
  auto in = [](int64_t v) { return v >= -32767 && v <= 32767; };
  return in(int64_t{e.x1} + dx) && in(int64_t{e.x2} + dx) && in(int64_t{e.y1} + dy) && in(int64_t{e.y2} + dy);
}

}  // namespace

// Returns a referenced node for the region in host coordinates, or null without a region or
// memory. The node owns a copy, so the caller keeps its own region. No GDI region is made here;
// sysMakeNodeRegion does that.
SysCacheNode* sysrgn(DCState* dc, const Region* region) {
  if (!gRegionBuckets || !region) return nullptr;
  int ox = 0, oy = 0;
  if (dc->host && gSysHostHooks.screenOrigin) gSysHostHooks.screenOrigin(dc->host, &ox, &oy);
  // Regions on the main host get nodes of their own even when the boxes are equal, because
  // sysOffsetCachedRegions moves their handles and another host's clip must not move with them.
  bool mainHost = dc->host && gSysHostHooks.isMainHost && gSysHostHooks.isMainHost(dc->host);
  // The key is the region in the host's coordinates. Most lookups hit: they
  // compare against the region in place; only a miss (or a move that would
  // clamp) makes the key.
  Region* key = nullptr;
  const Region* probe = region;
  if (!MovesWithinRange(region, -ox, -oy)) {
    key = miNewRegion(nullptr, 0);
    if (!key || !miCopyRegionContents(key, region)) {
      if (key) miFreeRegion(key);
      LogPrintf("%s", SjisText("sysrgnの作成ができませんでした\n"));
      return nullptr;
    }
    miOffsetRegion(key, -ox, -oy);
    probe = key;
  }
  int dx = key ? 0 : -ox, dy = key ? 0 : -oy;
  // The count is taken after any clamping, which could change it, so a new node lands in the
  // bucket that later lookups search. A region of 300 boxes goes to bucket 300 % 256 = 44.
  int count = RegionNil(probe) ? 0 : RegionNumRects(probe);
  SysCacheNode* head = &gRegionBuckets[count % kRegionBuckets];
  for (SysCacheNode* n = head->next; n != head; n = n->next) {
    if (n->mainHost != mainHost || !SameRegionMoved(n->region, probe, dx, dy)) continue;
    sysRingUnlink(n);
    sysRingInsertFront(head, n);
    n->refcnt++;
    gSysCacheStats[kNodeRegion].hits++;
    if (key) miFreeRegion(key);
    return n;
  }
  if (!key) {
    key = miNewRegion(nullptr, 0);
    if (!key || !miCopyRegionContents(key, region)) {
      if (key) miFreeRegion(key);
      LogPrintf("%s", SjisText("sysrgnの作成ができませんでした\n"));
      return nullptr;
    }
    if (ox || oy) miOffsetRegion(key, -ox, -oy);
  }
  SysCacheNode* node = NewNode(kNodeRegion);
  if (!node) {
    miFreeRegion(key);
    LogPrintf("%s", SjisText("sysrgnの作成ができませんでした\n"));
    return nullptr;
  }
  node->region = key;
  node->mainHost = mainHost;
  sysRingInsertFront(head, node);
  sysLruAppendInactive(node);
  return node;
}


// Builds the GDI region for a node that has no handle; an existing one would be overwritten and
// lost. The caller must hold a reference, since the trimming done here destroys unreferenced
// nodes.
HRGN sysMakeNodeRegion(DCState* dc, SysCacheNode* node, int limit) {
  const Region* r = node->region;
  int n = RegionNil(r) ? 0 : RegionNumRects(r);
  int64_t cost = RegionCost(r);
  // Charged before the region exists, so the budget check makes room for it. The charge stays that
  // of the full region even if a coarser one is built, because releasing subtracts the cost of
  // node->region.
  sysAddCost(kNodeRegion, cost);
  sysCheckBudgetIfOver();
  int sx = 0, sy = 0;
  if (dc->host && gSysHostHooks.scrollOffset) gSysHostHooks.scrollOffset(dc->host, &sx, &sy);
  HRGN rgn = BuildGdiRegion(r, sx, sy);
  if (!rgn) {
    LogPrintf("%s", SjisText("harderでregionの作成ができませんでした\n"));
    sysPurgeGdiCache();
    rgn = BuildGdiRegion(r, sx, sy);
  }
  if (!rgn || n > limit) {
    if (rgn) DeleteObject(rgn);
    rgn = nullptr;
    LogPrintf(SjisText("regionの作成ができませんでした。rectsを%dまで減らしてください\n"), limit);
    // Coarser and coarser copies until one can be made; at one box the
    // extents are used.
    for (int l = limit < 1 ? 1 : limit; !rgn;) {
      // The limit shrinks by a tenth each round, for example 512, 460, 414, so the loop reaches 1
      // at the latest and ends there. The extents cover the whole region, so this clip may let
      // through too much but cuts nothing off.
      if (l <= 1) {
        Region box;
        miInitRegion(&box, &r->extents, 0);
        rgn = BuildGdiRegion(&box, sx, sy);
        miReleaseRegionData(&box);
        break;
      }
      Region* simple = SimplifyRegion(r, l);
      if (simple) {
        // A copy still above the limit is dropped and the next, lower limit is tried.
        if (RegionNumRects(simple) <= l) rgn = BuildGdiRegion(simple, sx, sy);
        miFreeRegion(simple);
      }
      l = l * 9 / 10;
      if (l < 1) l = 1;
    }
  }
  if (!rgn) {
    sysSubtractCost(kNodeRegion, cost);
    LogPrintf("%s", SjisText("regionの作成ができませんでした\n"));
    return nullptr;
  }
  node->handle = rgn;
  return rgn;
}

// The caller must keep the brush in a solid brush node, whose release takes the cost off again.
// The cost is added first and taken back if creation fails even after a purge.
HBRUSH sysCreateSolidBrushBudget(COLORREF color) {
  int64_t cost = sysBrushCost(gDisplayDescription.bitsPerPixel);
  sysAddCost(kNodeSolidBrush, cost);
  sysCheckBudgetIfOver();
  HBRUSH b = CreateSolidBrush(color);
  if (!b) {
    LogPrintf("%s", SjisText("harderでSolid brushの作成ができませんでした\n"));
    sysPurgeGdiCache();
    b = CreateSolidBrush(color);
  }
  if (!b) {
    LogPrintf("%s", SjisText("solid brushの作成ができませんでした\n"));
    sysSubtractCost(kNodeSolidBrush, cost);
  }
  return b;
}

HPEN sysCreatePenBudget(int style, int width, COLORREF color) {
  sysCheckBudgetIfOver();
  HPEN p = CreatePen(style, width, color);
  if (!p) {
    LogPrintf("%s", SjisText("hardarでペンの作成ができませんでした\n"));
    sysPurgeGdiCache();
    p = CreatePen(style, width, color);
  }
  if (!p) {
    LogPrintf(SjisText("ペンの作成ができませんでした(Style:%d Width:%d RGB:%lx)\n"), style, width,
              static_cast<unsigned long>(color));
    return nullptr;
  }
  // Charged only once the pen exists, so the failure path has nothing to take back. The amount
  // must match the one in ReleasePen and DestroyPen.
  sysAddCost(kNodePen, 56);
  return p;
}

void sysCheckBudgetIfOver() {
  if (gSysCacheTotals.inUse > gSysCacheTotals.allowed) sysCheckBudget();
}

// Trims to nine tenths, not to the limit itself, so that the next few creations do not each trim
// again: with 6451 allowed the target is 5805. If selected objects keep the total over the limit,
// their deselection is queued for later.
void sysCheckBudget() {
  sysTrimCaches(gSysCacheTotals.allowed * 9 / 10);
  if (gSysCacheTotals.inactiveCount > 512) sysTrimInactive(460);
  if (gSysCacheTotals.inUse > gSysCacheTotals.allowed) sysQueueDeselectAll();
}

void sysTrimCaches(int64_t target) {
  if (!gActive.lruNext) return;
  for (int pass = 0; pass < 2 && gSysCacheTotals.inUse > target; ++pass) {
    SysCacheNode* node = gActive.lruNext;
    while (node != &gActive && gSysCacheTotals.inUse > target) {
      SysCacheNode* next = node->lruNext;
      SysCacheStats& st = gSysCacheStats[node->type];
      // The first pass spares types within their own limit; the second takes the oldest nodes of
      // any type if the total is still above the target.
      if (pass == 0 && st.inUse <= st.limit) {
        node = next;
        continue;
      }
      // A brush selected in a DC state stays, whatever the level: a trim
      // runs inside a drawing (a new pixmap, brush or region asks for
      // room), and the drawing that selected it draws with it next. The
      // deselection queued when the budget stays exceeded frees it between
      // requests.
      // Destroying a pixmap destroys its unused pattern brushes too, which
      // may include the next node: start over from the oldest then.
      bool pixmap = node->type == kNodePixmap;
      bool gone = TrimNode(node);
      // Starting over cannot go on forever, as each node that is gone has left the active list.
      // Otherwise the successor saved before TrimNode is used, since the node may have been freed
      // or moved.
      node = pixmap && gone ? gActive.lruNext : next;
    }
  }
}

void sysTrimInactive(int32_t target) {
  if (!gInactive.lruNext) return;
  // Nodes still referenced go to the back, and one call looks at a bounded
  // number of them: with thousands of pixmaps in use, every creation over
  // the budget would otherwise walk the whole list and free nothing. A
  // purge (target 0) looks at every node once.
  constexpr int32_t kReferencedScan = 256;
  int32_t visits = gSysCacheTotals.inactiveCount;
  int32_t referenced = 0;
  SysCacheNode* node = gInactive.lruNext;
  // The visit count ends the walk, because referenced nodes moved to the back would otherwise come
  // round again.
  while (node != &gInactive && visits-- > 0 && gSysCacheTotals.inactiveCount > target) {
    SysCacheNode* next = node->lruNext;
    if (node->refcnt == 0) {
      gSysCacheStats[node->type].destroy(node);
    } else {
      if (target > 0 && ++referenced > kReferencedScan) break;
      // The node is already the newest, so moving it would change nothing.
      if (next == &gInactive) break;
      sysLruAppendInactive(node);  // unlinked and counted again: the count stays
    }
    node = next;
  }
}

// The last resort when GDI refuses to create an object: frees whatever is not selected or
// referenced, whatever the budget says.
void sysPurgeGdiCache() {
  sysTrimCaches(0);
  sysTrimInactive(0);
}

void sysDropUnusedObjects() {
  // The callback stays attached after the caches close, so it can still be called then.
  if (!gSysCacheTotals.open) return;
  // Objects held only by being selected somewhere are let go first.
  sysDeselectAllObjects();
  sysDestroyFreePixmaps();
  // Pixmaps in use are held; a pattern brush made from one goes alone.
  for (SysCacheNode* node = gActive.lruNext; node && node != &gActive;) {
    SysCacheNode* next = node->lruNext;
    if (node->refcnt == 0 && node->type != kNodePixmap) gSysCacheStats[node->type].destroy(node);
    node = next;
  }
  sysTrimInactive(0);
}

// Deselects first, so that objects held only by a selection can be trimmed. It queues itself again
// on each run until the caches are closed.
void sysGdiCacheTimer(void*) {
  if (!gSysCacheTotals.open) return;
  sysDeselectAllObjects();
  sysTrimCaches(gSysCacheTotals.allowed * 9 / 10);
  // Idle nodes fade out by about a tenth per run: 1000 become 900 if enough of them are
  // unreferenced.
  sysTrimInactive(gSysCacheTotals.inactiveCount * 9 / 10);
  ArenaTrim();
  QueueDeferredCall(60000, 0, sysGdiCacheTimer, nullptr);
}

// Cancelling first leaves a single pending call however often this is called.
void sysArmGdiCacheTimer() {
  CancelDeferredCalls(0, sysGdiCacheTimer, nullptr);
  QueueDeferredCall(60000, 0, sysGdiCacheTimer, nullptr);
}

// Moves the existing handles in place when the main host's contents shift. node->region stays in
// host coordinates, so lookups still match, and handles made later take the scroll offset in
// sysMakeNodeRegion.
void sysOffsetCachedRegions(int dx, int dy) {
  if (!gRegionBuckets) return;
  for (int i = 0; i < kRegionBuckets; ++i)
    for (SysCacheNode* n = gRegionBuckets[i].next; n != &gRegionBuckets[i]; n = n->next)
      if (n->handle && n->mainHost) OffsetRgn(static_cast<HRGN>(n->handle), dx, dy);
}
