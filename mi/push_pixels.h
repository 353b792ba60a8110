// The PushPixels drawing operation: the GC's fill drawn through a depth-1
// bitmap used as a mask.
#pragma once

#include "core/protocol/gc.h"

// Draws the width x height bitmap with its top-left pixel at (xOrg, yOrg),
// coordinates as FillSpans takes them: each row's runs of set bits become
// spans.
void miPushPixels(GCRecord* gc, PixmapRecord* bitmap, DrawableRecord* drawable, int width, int height, int xOrg,
                  int yOrg);
