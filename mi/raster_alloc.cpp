// The failure seam of the rasterisers' storage.
#include "mi/raster_alloc.h"

namespace raster_detail {
int64_t gAllocationsBeforeFailure = -1;
}
