// The GDI form of a font: either a Windows font handle, or a few tall
// monochrome strip bitmaps holding every glyph one under the other with a
// location per character cell, so the device layer draws a character with
// one BitBlt. Kept in private slot 0 of the font.
#pragma once

#include <cstdint>

#include "fonts/font.h"
#include "platform/win32/types.h"

struct GlyphLocation {
  int32_t strip;  // -1: the cell has no glyph
  int32_t row;
};

using StripGlyphsFunc = int (*)(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding,
                                uint32_t* outCount, CharInfo** glyphs, GlyphLocation** locations);

// Who built the font.
constexpr uint8_t GlyphStripsWindowsFont = 0;
constexpr uint8_t GlyphStripsFonFile = 1;
constexpr uint8_t GlyphStripsBitmap = 2;  // PCF, or a scaled bitmap font
constexpr uint8_t GlyphStripsFontServer = 3;
constexpr uint8_t GlyphStripsSnf = 5;

struct GlyphStrips {
  HFONT fontHandle;
  char faceName[35];
  uint8_t kind;
  int32_t stripCount;
  int32_t fillRow;
  HBITMAP* strips;
  GlyphLocation* locations;  // one per character cell
  CharInfo** glyphs;         // the font's glyphs in cell order; not owned
  CharInfo* defaultGlyph;    // not owned
  StripGlyphsFunc stripGlyphs;
  UnloadFontFunc savedUnloadFont;
  char* fontFileName;
  uint8_t charsetCode;
};

inline GlyphStrips* FontGlyphStrips(const FontRecord* font) {
  return font->maxPrivate >= 0 && font->privates ? static_cast<GlyphStrips*>(font->privates[0]) : nullptr;
}

GlyphStrips* NewGlyphStrips(FontRecord* font, uint8_t kind);
void FreeGlyphStrips(FontRecord* font);
int BuildGlyphStrips(FontRecord* font);
// Appends the glyphs of character ranges (glyphCount cells in all) to the
// strips of a font whose glyphs arrive range by range.
int AddGlyphsToStrips(FontRecord* font, uint32_t glyphCount, int32_t rangeCount, const FontCharRange* ranges);
int FontGetGlyphStrips(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* outCount,
                       CharInfo** glyphs, GlyphLocation** locations);
int StripGlyphsCommon(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, CharInfo** glyphTable,
                      CharInfo* defaultGlyph, uint32_t* outCount, CharInfo** glyphs, GlyphLocation** locations);
// The stripGlyphs of the fonts the server's readers and the scaler build.
int BitmapFontStripGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* outCount,
                          CharInfo** glyphs, GlyphLocation** locations);

// Strip geometry of a font, the same for all its strips.
struct StripGeometry {
  int32_t cellWidth;
  int32_t rowLength;  // bytes, padded to 16 bits
  int32_t cellHeight;
  int32_t rowsPerStrip;
};
StripGeometry ComputeStripGeometry(const FontInfo& info);
// 32000 bytes on Windows NT before 4.0, else 131072.
int32_t StripByteLimit();
