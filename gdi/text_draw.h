// Text drawing: the four text slots of the drawing tables, the font a DC
// state holds, Windows-font output at the X advances, text drawn through a
// monochrome mask, and glyph blits from a font's glyph strips.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"
#include "fonts/font.h"
#include "fonts/glyphstrips.h"
#include "platform/win32/gdi.h"

struct DCState;

// The drawing-table slots.
int sysPolyText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars);
int sysPolyText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars);
void sysImageText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars);
void sysImageText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars);

// The Windows font through which a font is drawn, or none (glyph strips).
inline HGDIOBJ FontWindowsHandle(FontRecord* font) {
  GlyphStrips* s = font ? FontGlyphStrips(font) : nullptr;
  return s ? s->fontHandle : nullptr;
}
// One more reference on the font, when one is given.
void sysRetainFont(FontRecord* font);
// Fills the DC state's text metrics from the font (cleared without one).
void sysLoadFontMetrics(DCState* dc, FontRecord* font);

// Text through the Windows font selected in the DC state, at drawable
// coordinates: encodings 0 and 1 single bytes, 2 two bytes of a font
// without rows, 3 two-byte JIS of a matrix font. Returns the new x.
int sysTextOut(DCState* dc, int x, int y, int count, const uint8_t* chars, int encoding, int wantWidth, int bkMode);
int XTextOut(DCState* dc, int x, int y, const uint8_t* text, int count, int wantWidth, int bkMode);
int JXTextOut(DCState* dc, int x, int y, const uint8_t* pairs, int count, int wantWidth, int bkMode);

// Windows-font text through a monochrome mask (GC functions, fills and
// plane masks that text output cannot do itself).
int sysFastPolyText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding);
void sysFastImageTextPM(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                        int encoding);

// Glyph blits from the font's glyph strips.
int sysPolyGlyphText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding);
void sysImageGlyphText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                       int encoding);
int sysPolyGlyphBlt(DrawableRecord* d, GCRecord* gc, int x, int y, int n, const CharMetrics* const* metrics,
                    GlyphLocation* const* places);
void sysImageGlyphBlt(DrawableRecord* d, GCRecord* gc, int x, int y, int n, const CharMetrics* const* metrics,
                      GlyphLocation* const* places);

void sysGlyphTextExtents(const FontRecord* font, const CharMetrics* const* metrics, int n, TextExtents* out);
// The glyphs of count characters (the font's own lookup): their number.
int sysFontGetGlyphs(FontRecord* font, int count, const uint8_t* chars, int encoding, const CharMetrics** metrics);
// Fills rectangles (in the DC state's coordinates) with the GC's fill.
void sysFillRectsWithGCFill(DrawableRecord* d, GCRecord* gc, xRectangle* rects, int n, DCState* dc);
