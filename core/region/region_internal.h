// Box storage and the band combiner, shared by the region files.
#pragma once

#include <cstdint>

#include "core/os/xalloc.h"
#include "core/region/region.h"

namespace region_detail {

// Tests: after this many more successful allocations of region storage
// (records included), every further one fails; -1 (the default) never.
extern int64_t gAllocationsBeforeFailure;

// Storage for n boxes (n >= 1) with size n and count 0; null on failure.
// AllocGuardFlag is raised around the allocation when guard is set.
RegionData* AllocData(int64_t n, bool guard = true);
// The same block with room for n boxes (n >= count); null on failure, the
// old block untouched.
RegionData* ResizeData(RegionData* data, int64_t n);

// Gives storage back (none, or the shared empty storage, is nothing): small
// blocks are kept for the next AllocData of their size.
void ReleaseData(RegionData* data);

inline bool OwnsData(const Region* r) { return r->data && r->data->size != 0; }
inline void FreeData(Region* r) {
  if (OwnsData(r)) ReleaseData(r->data);
}

// Makes room for k more boxes, growing as storage does (doubling up to 500
// boxes, then by 250); a region without storage gets its extents as box 0.
// 0 on failure, the region unchanged.
int Reserve(Region* r, int64_t k);

inline bool BoxEmpty(const Box& b) { return b.x1 >= b.x2 || b.y1 >= b.y2; }
inline bool BoxesOverlap(const Box& a, const Box& b) {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}
inline bool BoxContains(const Box& outer, const Box& inner) {
  return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 && outer.y2 >= inner.y2;
}

// Frees owned storage and makes the region empty at its own top-left.
void MakeEmpty(Region* r);

// Appends the boxes of one band of each operand that overlap in rows
// y1..y2 to out, which has room for both bands; returns the new end.
using OverlapFn = Box* (*)(Box* out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int32_t y1,
                           int32_t y2, int* overlap);
Box* miUnionBands(Box* out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int32_t y1,
                  int32_t y2, int* overlap);

// Tests: false makes the combiner take every band through its loop, so that
// its shortcuts (the leading-run copy, the skip of equal bands in a
// subtraction) can be compared with the plain way.
extern bool gCombineShortcuts;

// The band combiner: dst := a op b, building in fresh storage when dst is
// an operand. Sets the extents only for empty and one-box results. 0 when
// storage ran out (dst is then empty).
int miCombineRegions(Region* dst, const Region* a, const Region* b, OverlapFn fn, bool keepA, bool keepB,
                     int* overlap);

// Merges band cur (which runs to count) into band prev when they touch and
// have the same columns; returns the start of the last band.
int Coalesce(RegionData* d, int prev, int cur);

// Drops storage of a one-box region and trims storage less than half used.
void TrimStorage(Region* r);

}  // namespace region_detail
