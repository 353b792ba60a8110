// Pixmaps as GDI bitmaps: each pixmap record carries its cache node, a
// destroyed pixmap waits on the free-pixmap list for reuse, the bitmaps of
// pixmaps in use are swapped out to memory when the GDI budget is exceeded,
// and small tiles and stipples become Windows pattern brushes.
#pragma once

#include <cstdint>

#include "core/protocol/drawable.h"
#include "gdi/gdi_cache.h"
#include "platform/win32/gdi.h"

struct ScreenRecord;
struct GCRecord;
struct DCState;

// The device's pixmap: the record with its node behind it. devPrivate of
// the record points at the node as well.
struct SysPixmap {
  PixmapRecord pixmap;
  SysCacheNode node;
  uint64_t budgetBytes;  // taken from the pixmap memory budget
};

inline SysCacheNode* sysPixmapNode(PixmapRecord* p) { return &reinterpret_cast<SysPixmap*>(p)->node; }
inline HBITMAP sysPixmapBitmap(PixmapRecord* p) { return static_cast<HBITMAP>(sysPixmapNode(p)->handle); }

enum : int { kScratchExact = 0, kScratchNear = 1, kScratchAtLeast = 2, kScratchNew = 3 };

PixmapRecord* sysCreatePixmap(ScreenRecord* screen, int width, int height, int depth);
bool sysDestroyPixmap(PixmapRecord* pixmap);
PixmapRecord* sysGetScratchPixmap(ScreenRecord* screen, int width, int height, int depth, int mode);
void sysTouchPixmap(SysCacheNode* node);
HBITMAP sysCreateBitmap(int width, int height, int depth);
PixmapRecord* sysSelectPixmap(DCState* dc, PixmapRecord* pixmap);
void sysSetPixmapDCState(PixmapRecord* pixmap, DCState* dc);
LONG sysSetBitmapBits(HBITMAP bitmap, int width, int height, int depth, const void* bits);
// Bytes a row of GetBitmapBits and SetBitmapBits takes at a depth.
uint32_t sysBitmapRowBytes(int width, int depth);
int sysSwapOutBitmap(SysCacheNode* node);
void sysDestroyCachedPixmap(SysCacheNode* node);
int sysCanBePatternBrush(PixmapRecord* pixmap);
SysCacheNode* sysCreatePatternBrush(DrawableRecord* drawable, GCRecord* gc, PixmapRecord* pixmap);
SysCacheNode* sysTileToStipple(DrawableRecord* drawable, GCRecord* gc, PixmapRecord* tile);
void sysDestroyCachedBrush(SysCacheNode* node);
// Makes the pixmap's bitmap readable: restores a swapped-out bitmap and
// takes it out of the DC state it is selected in; the answer is that DC
// state, to select it again with sysRestoreSelection.
DCState* sysMakeBitmapReadable(PixmapRecord* pixmap);
void sysRestoreSelection(PixmapRecord* pixmap, DCState* dc);

// The free-pixmap list and pixmap statistics, for the cache tear-down.
void sysInitPixmapCache();
void sysFreePixmapCache();
// Destroys the pixmaps kept for reuse, bitmaps and all.
void sysDestroyFreePixmaps();
// Pixmaps selected in a DC state are deselected there first (the cache
// tear-down and the screen's close call it for every memory DC state).
void sysDeselectPixmapEverywhere(PixmapRecord* pixmap);
