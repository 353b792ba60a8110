// Temporary storage of the rasterisers (spans, edge tables, dash records):
// the server allocator, with a seam through which tests make allocations
// fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/os/xalloc.h"

namespace raster_detail {

// Tests: after this many more successful allocations, every further one
// fails; -1 (the default) never.
extern int64_t gAllocationsBeforeFailure;

inline bool ShouldFail() {
  if (gAllocationsBeforeFailure < 0) return false;
  if (gAllocationsBeforeFailure == 0) return true;
  --gAllocationsBeforeFailure;
  return false;
}

}  // namespace raster_detail

inline void* RasterAlloc(size_t n) { return raster_detail::ShouldFail() ? nullptr : Xalloc(n); }
inline void* RasterZeroed(size_t count, size_t size) {
  return raster_detail::ShouldFail() ? nullptr : XallocZeroed(count, size);
}
template <typename T>
inline T* RasterArray(size_t count) {
  return raster_detail::ShouldFail() ? nullptr : XallocArray<T>(count);
}
template <typename T>
inline T* RasterResizeArray(T* p, size_t count) {
  return raster_detail::ShouldFail() ? nullptr : XallocResizeArray<T>(p, count);
}
