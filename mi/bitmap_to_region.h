// The set pixels of a depth-1 pixmap as a region (bitmap_to_region.cpp).
#pragma once

#include "core/region/region.h"

struct PixmapRecord;

// The screens' RegionFromBitmap slot by default: PixmapToRegion at a limit
// of 32000 boxes.
Region* miRegionFromBitmap(PixmapRecord* bitmap);

// The set pixels of `pixmap` as a region of at most `limit` boxes; past the
// limit the pixmap itself is coarsened and scanned again. Null when no
// region could be built.
Region* PixmapToRegion(PixmapRecord* pixmap, int limit);
// The device layer's coarsening of a bitmap by a factor in both directions,
// keeping its size and set pixels (sysReducePixmap); installed at screen
// initialisation. While null, PixmapToRegion gives up at the limit.
extern PixmapRecord* (*miReducePixmapProc)(PixmapRecord* pixmap, int factor);
