// The snapshot cache of filled arcs: after a list of filled arcs is drawn
// into a small unobscured window, a 600 x 600 copy of the window is kept,
// and the same list drawn again into the same unchanged window is answered
// with one copy back.
//
// The snapshot also holds whatever else the window showed, so drawing done
// since (an Xor arc drawn twice, newer drawing by other requests) is lost
// when it is replayed: the cache stays off unless switched on.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"
#include "platform/win32/gdi.h"

struct DCState;
struct SysGCPrivate;
struct HostWindowRecord;

constexpr int kArcCacheSlots = 2;

struct ArcCacheSlot {
  uint16_t storeCount;  // 0: never filled
  uint16_t valid;
  int32_t count;
  xArc arcs[1000];
  int32_t x, y, width, height;
  COLORREF fg, bg;
  int32_t arcMode;
  uint32_t rop;  // low byte of the ROP2 of the fill function
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
};

struct ArcCache {
  ArcCacheSlot slots[kArcCacheSlots];
  bool created;
};
extern ArcCache gArcCache;

// The arc-cache switch (off by default).
extern bool gSysArcCacheOn;
// Whether the host window has an update region pending; set by the host
// layer. While unset the cache is never used.
extern bool (*sysHostHasPendingUpdate)(HostWindowRecord* host);

bool sysCreateArcCache();
void sysFreeArcCache();
void sysInvalidateArcCache();
int sysFindArcCacheSlot(DrawableRecord* d, GCRecord* gc, int n, const xArc* arcs, SysGCPrivate* priv, DCState* dc);
int sysPickArcCacheSlot();
void sysStoreArcCacheSlot(DrawableRecord* d, GCRecord* gc, int n, const xArc* arcs, SysGCPrivate* priv, int slot);
void sysDrawAndCacheArcs(DrawableRecord* d, GCRecord* gc, int n, const xArc* arcs, DCState* dc, SysGCPrivate* priv,
                         int slot);
