// The GDI object caches: solid and pattern brushes, pens, clip regions and
// the bitmaps of pixmaps, as SysCacheNode records on one least-recently-used
// list under a resource budget. A node outlives its GDI object: a released
// node is re-created on its next use.
#pragma once

#include <cstdint>

#include "core/region/region.h"
#include "platform/win32/gdi.h"

struct DCState;
struct PixmapRecord;

enum : uint8_t {
  kNodePatBrush = 0,
  kNodeSolidBrush = 1,
  kNodePen = 2,
  kNodePixmap = 3,
  kNodeRegion = 4,
  kNodeHead = 255,
};

// A count of 100 is added while the object is selected into a DC state.
constexpr int32_t kSelectedRef = 100;

struct SysCacheNode {
  SysCacheNode* next;  // bucket ring (pixmaps: their brush ring or the free list)
  SysCacheNode* prev;
  SysCacheNode* lruPrev;  // active or inactive list
  SysCacheNode* lruNext;
  int32_t refcnt;
  uint8_t type;
  bool inactive;  // on the inactive list
  HGDIOBJ handle;
  // solid brush, pen and pattern brush
  COLORREF color;
  int style;
  int width;
  DCState* selectedIn;  // brushes and pens; pixmaps: the DC state the bitmap is selected into
  // region
  Region* region;
  bool mainHost;
  // pixmap
  PixmapRecord* pixmap;
  DCState* pixDC;       // the DC state the pixmap is drawn through
  uint8_t patState;     // 2 not tested, 1 can be a pattern brush, 0 cannot
  uint8_t* savedBits;   // bits of a swapped-out bitmap
  uint32_t swapSize;    // 0: never swapped out
  uint32_t fullSize;
  // pattern brush
  int key;              // fill kind it was made for
  COLORREF fixedText;   // CLR_INVALID when the GC's colours apply
  COLORREF fixedBk;
  int depth;
};

struct SysCacheStats {
  const char* name;
  void (*destroy)(SysCacheNode* node);
  int (*release)(SysCacheNode* node);
  int32_t limit;
  int32_t inUse;
  int32_t hits;
  int32_t creations;
  int32_t releases;
  int32_t reloads;
  int32_t nodes;
  int32_t highest;
};
extern SysCacheStats gSysCacheStats[5];

struct SysCacheTotals {
  int64_t inUse;
  int64_t highest;
  int64_t allowed;
  int32_t inactiveCount;
  int level;
  bool open;
};
extern SysCacheTotals gSysCacheTotals;

void sysInitResourceCaches(long colorCount);
void sysCloseResourceCaches();
void sysSetResourceUsage(int level);
int sysRegionBoxLimit();

SysCacheNode* sysSolidBrush(COLORREF color);
SysCacheNode* sysPen(int style, int width, COLORREF color);
SysCacheNode* sysrgn(DCState* dc, const Region* region);
inline void sysReleaseCacheNode(SysCacheNode* node) {
  if (node) node->refcnt--;
}

// The cost bookkeeping: Add after making a GDI object, Subtract after
// deleting one; CheckBudget before making one.
void sysAddCost(int type, int64_t cost);
void sysSubtractCost(int type, int64_t cost);
void sysCheckBudgetIfOver();
void sysCheckBudget();
void sysTrimCaches(int64_t target);
void sysTrimInactive(int32_t target);
void sysPurgeGdiCache();
// Destroys every cached object that nobody holds: the pixmaps kept for
// reuse, and brushes, pens and regions no GC or DC state uses. Run once
// clients have gone (MemoryReleaseCallback), so that what they left costs
// no memory; objects in use stay as they are.
void sysDropUnusedObjects();
void sysGdiCacheTimer(void* unused);
void sysArmGdiCacheTimer();

// Brushes and pens made under the budget, with one purge and retry.
HBRUSH sysCreateSolidBrushBudget(COLORREF color);
HPEN sysCreatePenBudget(int style, int width, COLORREF color);
// The GDI region of a region node, made on demand (sysSelectGCClip).
HRGN sysMakeNodeRegion(DCState* dc, SysCacheNode* node, int limit);
// Moves every cached GDI region of the main host window by (dx, dy) (the
// root window scrolled); the regions of other drawables stay.
void sysOffsetCachedRegions(int dx, int dy);

// The list machinery shared with the pixmap and pattern-brush code.
void sysLruAppendActive(SysCacheNode* node);  // to the tail of the active list
void sysLruAppendInactive(SysCacheNode* node);
void sysLruUnlink(SysCacheNode* node);
void sysRingInit(SysCacheNode* head);
void sysRingInsertFront(SysCacheNode* head, SysCacheNode* node);
void sysRingUnlink(SysCacheNode* node);
int64_t sysBrushCost(int depth);
