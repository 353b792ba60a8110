// The ink of a string of glyph-strip glyphs as one monochrome mask, put
// together in memory from copies of the font's strip bitmaps: one transfer
// for the whole string instead of one per glyph.
#pragma once

#include <cstdint>

#include "fonts/font.h"
#include "fonts/glyphstrips.h"

// The part of the drawable a mask covers, from the string's origin: its
// first column lies `left` pixels right of the origin, its top row `top`
// rows above the baseline.
struct GlyphMaskArea {
  int32_t left, top, width, height;
};
// The string's ink extents as an area.
inline GlyphMaskArea InkArea(const TextExtents& e) {
  return GlyphMaskArea{e.overallLeft, e.overallAscent, e.overallRight - e.overallLeft,
                       e.overallAscent + e.overallDescent};
}

// The mask of an area: rows of `stride` bytes (at least the area's width,
// padded as SetBitmapBits wants) most significant bit first, with 8 bytes
// of room behind the last row. It holds exactly the bits that ORing every
// inked glyph from its strip, as the glyph blits do, leaves there. False
// when that cannot be had this way (strips that cannot be read, ink outside
// the area, and with `disjoint` glyph boxes that overlap); the caller then
// draws glyph by glyph.
bool sysGlyphMask(const FontRecord* font, int n, const CharMetrics* const* metrics, GlyphLocation* const* places,
                  const GlyphMaskArea& area, bool disjoint, uint8_t* bits, int64_t stride);

// Off, the text code draws glyph by glyph (tests compare both ways).
void sysSetGlyphMaskShortcut(bool on);
bool sysGlyphMaskShortcut();
// With the shortcut on: the string's mask goes from memory straight into
// the drawable (on) or through a scratch monochrome bitmap (off), for tests
// that compare the two.
void sysSetGlyphMaskDirect(bool on);
bool sysGlyphMaskDirect();
// Forgets the copies of the strips (screen close).
void sysFreeGlyphMaskCache();
