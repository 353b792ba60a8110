// The operations shared by all bitmap fonts, and the font library's
// helpers. The font record, its private slots and the allocation helpers are
// the core's (core/font/font.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/font/font.h"

// The two arrays some readers keep beside a bitmap font; freed with it.
struct BitmapFontExtra {
  void* first;
  void* second;
};

constexpr uint32_t PcfFileVersion = 0x70636601;

struct BitmapFontPrivate {
  uint32_t version;  // PcfFileVersion for PCF fonts and sizes scaled from them, 0 for SNF
  int32_t numGlyphs;
  int32_t numTables;
  CharInfo* metrics;
  CharMetrics* inkMetrics;  // parallel to metrics, or null
  uint8_t* bitmaps;         // null when the bitmaps live in another block
  CharInfo** encoding;      // cols x rows, row-major; null entry: missing
  CharInfo* defaultGlyph;
  BitmapFontExtra* extra;
};


// A character range, the RANGE of the font service protocol.
struct FontCharRange {
  uint8_t minRow;
  uint8_t minCol;
  uint8_t maxRow;
  uint8_t maxCol;
};

// All-zero metrics, handed out by lookupMetrics for missing characters.
extern CharInfo NonExistentGlyph;

// ---- bitmap fonts ----
int BitmapFontGetGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding,
                        uint32_t* glyphCount, CharInfo** glyphs);
int BitmapFontGetMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding,
                         uint32_t* glyphCount, CharMetrics** metrics);
void BitmapFontUnload(FontRecord* font);
void BitmapFontFreeParts(FontRecord* font);

// ---- glyph format ----
void DefaultGlyphFormat(int* bit, int* byte, int* glyph, int* scan);
int CheckBitmapFormat(uint32_t format, uint32_t mask, int* bit, int* byte, int* scan, int* glyph, int* image);
void ComputeFontInfoFlags(FontInfo* info);
int FontInfoCouldBeTerminal(const FontInfo* info);
void InvertBitOrder(uint8_t* bytes, size_t length);
void SwapTwoByteUnits(uint8_t* bytes, size_t length);
void SwapFourByteUnits(uint8_t* bytes, size_t length);
// Bytes in a row of width pixels padded to padding bytes (1, 2, 4 or 8);
// 0 for another padding.
int64_t GlyphRowBytes(int64_t width, int padding);
int64_t RepadGlyphRows(const uint8_t* src, uint8_t* dst, int srcPad, int dstPad, int width, int rows);

// Character range lists, kept sorted; subsetMode 0 is row/column mode.
int AddCharRange(const FontCharRange* range, int32_t* count, FontCharRange** ranges, int subsetMode);
