// Regions: a set of pixels as y-x banded rectangles. The one region
// implementation of the server; the screen's region slots point here.
//
// Ownership, for every user of regions in the machine-independent code:
// - A Region record has one owner. A record from miNewRegion is the caller's
//   until miFreeRegion. A Region embedded in another record is set up with
//   miInitRegion and gives its storage back with miReleaseRegionData, which
//   leaves it a valid empty region: it may be reused, or released again.
// - Box storage (data whose size is not 0) belongs to the one region that
//   points at it and is never shared. The operations read their operands and
//   write only the destination, which may be one of the operands.
// - EmptyRegionData is shared and read-only (it is placed in read-only
//   memory). A region is made empty with miMakeRegionEmpty, never by writing
//   through its data pointer; only storage with size != 0 is ever written.
// - Whoever is handed a region to keep (a GC given a client clip, backing
//   store given a shadow GC's clip) becomes its owner and the giver forgets
//   it; a region returned from a drawing or backing-store procedure is the
//   receiver's to free.
// - When box storage cannot be had an operation returns 0 and every region
//   is still valid: a destination being rebuilt becomes empty, one being
//   extended (miAppendRegionBoxes, miGrowRegionData) stays as it was.
// - Coordinates are 32-bit throughout (bitmaps taller than 32767 rows give
//   exact regions); translation clamps to -32767..32767 and rectangle lists
//   clamp far edges to 32767.
// - The set operations take valid (banded) operands; boxes gathered in any
//   order are first made valid with miNormalizeRegion.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"

struct Box {
  int32_t x1, y1;  // inclusive
  int32_t x2, y2;  // exclusive
  bool operator==(const Box&) const = default;
};

struct RegionData {
  int32_t size;   // boxes there is room for; 0 means the storage is not owned
  int32_t count;  // boxes in use
  // `size` boxes follow.
  Box* boxes() { return reinterpret_cast<Box*>(this + 1); }
  const Box* boxes() const { return reinterpret_cast<const Box*>(this + 1); }
};

struct Region {
  Box extents;
  RegionData* data;  // null: exactly the extents; &EmptyRegionData: empty
};

extern const RegionData EmptyRegionData;
inline constexpr Box EmptyBox = {0, 0, 0, 0};
extern uint32_t AllocGuardFlag;

// The shared empty storage as a region's data pointer (it is never written).
inline RegionData* SharedEmptyData() { return const_cast<RegionData*>(&EmptyRegionData); }

inline int RegionNumRects(const Region* r) { return r->data ? r->data->count : 1; }
inline const Box* RegionRects(const Region* r) { return r->data ? r->data->boxes() : &r->extents; }
inline bool RegionNil(const Region* r) { return r->data && r->data->count == 0; }

// Results are 1 for success, 0 when box storage could not be had.
Region* miNewRegion(const Box* box, int sizeHint);
// The window-tree walks set up and release several regions a window: the
// empty ones are made, and storage-less ones released, inline.
void miInitRegionWith(Region* region, const Box* box, int sizeHint);
inline void miInitRegion(Region* region, const Box* box, int sizeHint) {
  if (box || sizeHint > 1) {
    miInitRegionWith(region, box, sizeHint);
    return;
  }
  region->extents = EmptyBox;
  region->data = SharedEmptyData();
}
int miCopyRegionContentsWith(Region* dst, const Region* src);
inline int miCopyRegionContents(Region* dst, const Region* src) {
  // One box into a region without storage of its own: the record alone.
  if (!src->data && !(dst->data && dst->data->size)) {
    dst->extents = src->extents;
    dst->data = nullptr;
    return 1;
  }
  return miCopyRegionContentsWith(dst, src);
}
void miFreeRegion(Region* region);
// Gives back owned box storage, leaving the region empty at its own top-left.
void miReleaseRegionStorage(Region* region);
inline void miReleaseRegionData(Region* region) {
  if (region->data && region->data->size) {
    miReleaseRegionStorage(region);
    return;
  }
  region->extents.x2 = region->extents.x1;
  region->extents.y2 = region->extents.y1;
  region->data = SharedEmptyData();
}
int miIntersect(Region* dst, const Region* a, const Region* b);
int miRegionUnion(Region* dst, const Region* a, const Region* b);
int miRegionSubtract(Region* dst, const Region* a, const Region* b);
int miRegionInvertInBox(Region* dst, const Region* region, const Box* box);
void miSetRegionToBox(Region* region, const Box* box);
// miOffsetRegion but for its inline case.
void miOffsetRegionBoxes(Region* region, int dx, int dy);
// A region of one box that stays within the coordinate range is shifted
// inline: a move shifts the regions of every window it takes along.
inline void miOffsetRegion(Region* region, int dx, int dy) {
  if (!region->data) {
    Box& e = region->extents;
    int64_t x1 = int64_t{e.x1} + dx, y1 = int64_t{e.y1} + dy;
    int64_t x2 = int64_t{e.x2} + dx, y2 = int64_t{e.y2} + dy;
    if (x1 >= -32767 && y1 >= -32767 && x2 <= 32767 && y2 <= 32767) {
      e = {static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2), static_cast<int32_t>(y2)};
      return;
    }
  }
  miOffsetRegionBoxes(region, dx, dy);
}
// 0 outside, 1 wholly inside (rgnIN), 2 partly inside (rgnPART).
int miTestBoxInRegion(const Region* region, const Box* box);
int miFindBoxAtPoint(const Region* region, int x, int y, Box* out);
int miRegionHasArea(const Region* region);
inline void miMakeRegionEmpty(Region* region) { miReleaseRegionData(region); }
Box* miRegionBounds(Region* region);
void miCopyRegionBounds(const Region* region, Box* out);
int miAppendRegionBoxesWith(Region* dst, const Region* src);
// Revalidation gathers the children's boxes one region at a time: nothing
// to add, and one box more into storage that has room and is already out of
// band order (to be normalised), are done inline.
inline int miAppendRegionBoxes(Region* dst, const Region* src) {
  if (RegionNil(src)) return 1;
  RegionData* d = dst->data;
  if (!src->data && d && d->size > d->count && d->count > 0 && dst->extents.x1 >= dst->extents.x2) {
    d->boxes()[d->count++] = src->extents;
    return 1;
  }
  return miAppendRegionBoxesWith(dst, src);
}
int miNormalizeRegion(Region* region, int* overlap);
// Null when no region could be built.
Region* miRegionFromRectangles(int count, const xRectangle* rects, int ordering);
void miSortBoxes(Box* boxes, int count);
int miGrowRegionData(Region* region, int n);
void miComputeExtents(Region* region);

enum { rgnOUT = 0, rgnIN = 1, rgnPART = 2 };
