// The advances that make a Windows font put each glyph where X puts it:
// a raster face keeps no bearings, so every glyph's first column is drawn
// at the pen plus its left bearing.
#pragma once

#include "fonts/font.h"

// advances gets n + 1 entries: [0] the first left bearing, [j + 1] the step
// from glyph j's first column to glyph j + 1's, the last one what remains
// of the last glyph. Returns the sum of the X widths.
int XTextAdvances(const CharMetrics* const* metrics, int n, int* advances);
