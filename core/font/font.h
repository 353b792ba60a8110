// Open fonts: the record every reader, scaler and element produces, with
// the font-wide and per-glyph metrics, and the results of font operations.
// The core holds fonts as resources and reaches glyphs only through the
// record's operations; the font library (fonts/font.h) fills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/os/xproto.h"

struct FontPathElement;
struct FontRecord;

// Results of every font operation.
constexpr int FontNoMemory = 80;
constexpr int FontInProgress = 81;
constexpr int FontIsAlias = 82;
constexpr int FontBadName = 83;
constexpr int FontSuspended = 84;
constexpr int FontOk = 85;
constexpr int FontBadElement = 86;
constexpr int FontGlyphsLost = 87;
constexpr int FontBadFormat = 88;
constexpr int FontResetRefused = 89;

// Character encodings handed to the lookup operations.
constexpr int LinearOneByte = 0;
constexpr int MatrixOneByte = 1;
constexpr int LinearTwoByte = 2;
constexpr int MatrixTwoByte = 3;

// In the order of the protocol's CHARINFO.
struct CharMetrics {
  int16_t leftSideBearing;
  int16_t rightSideBearing;
  int16_t characterWidth;
  int16_t ascent;
  int16_t descent;
  uint16_t attributes;
};

// A glyph: metrics and its bitmap (null for a glyph without pixels), rows of
// (right - left) pixels, ascent + descent of them, in the font's format.
struct CharInfo {
  CharMetrics metrics;
  uint8_t* bits;
};

struct FontProp {
  Atom name;
  int32_t value;  // an atom when the property's string flag is set
};

// FontInfo flag bits.
constexpr uint32_t FontInfoNoOverlap = 1u << 0;
constexpr uint32_t FontInfoTerminal = 1u << 1;
constexpr uint32_t FontInfoConstantMetrics = 1u << 2;
constexpr uint32_t FontInfoConstantWidth = 1u << 3;
constexpr uint32_t FontInfoInkInside = 1u << 4;
constexpr uint32_t FontInfoInkMetrics = 1u << 5;
constexpr uint32_t FontInfoAllExist = 1u << 6;
constexpr int FontInfoDrawDirectionShift = 7;
constexpr uint32_t FontInfoDrawDirectionMask = 3u << 7;
constexpr uint32_t FontInfoCachable = 1u << 9;
constexpr uint32_t FontInfoAnamorphic = 1u << 10;

struct FontInfo {
  uint16_t firstCol;
  uint16_t lastCol;
  uint16_t firstRow;
  uint16_t lastRow;
  uint16_t defaultCh;  // row in the high byte; 0xFFFF none
  uint32_t flags;
  int16_t maxOverlap;
  int16_t pad;
  CharMetrics maxbounds;
  CharMetrics minbounds;
  CharMetrics inkMaxbounds;
  CharMetrics inkMinbounds;
  int16_t fontAscent;
  int16_t fontDescent;
  int32_t nprops;
  FontProp* props;
  uint8_t* isStringProp;
};

inline int FontDrawDirection(const FontInfo& info) {
  return static_cast<int>((info.flags & FontInfoDrawDirectionMask) >> FontInfoDrawDirectionShift);
}

using LookupGlyphsFunc = int (*)(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding,
                                 uint32_t* glyphCount, CharInfo** glyphs);
using LookupMetricsFunc = int (*)(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding,
                                  uint32_t* glyphCount, CharMetrics** metrics);
using UnloadFontFunc = void (*)(FontRecord* font);

struct FontRecord {
  int32_t refcount;  // held by the core; a reader hands the record over with 0
  FontInfo info;
  uint8_t bit;    // 1: most significant bit leftmost
  uint8_t byte;   // 1: most significant byte first
  uint8_t glyph;  // rows padded to this many bytes
  uint8_t scan;   // unit of the byte order
  uint32_t format;
  LookupGlyphsFunc lookupGlyphs;
  LookupMetricsFunc lookupMetrics;
  UnloadFontFunc unloadFont;
  UnloadFontFunc unloadGlyphs;  // left empty
  FontPathElement* element;
  void* readerPrivate;   // BitmapFontPrivate for bitmap fonts
  void* elementPrivate;  // the font directory keeps the FontEntry here
  int32_t maxPrivate;    // -1 while there is no private array
  void** privates;       // slot 0: the font's GlyphStrips
};

// The answer of QueryTextExtents.
struct TextExtents {
  int32_t drawDirection;
  int32_t fontAscent;
  int32_t fontDescent;
  int32_t overallAscent;
  int32_t overallDescent;
  int32_t overallWidth;
  int32_t overallLeft;
  int32_t overallRight;
};

// Text extents of count two-byte characters (QueryTextExtents); 0 when the
// scratch array cannot be had.
int FontComputeTextExtents(FontRecord* font, uint32_t count, const uint8_t* chars, TextExtents* out);

int FontStatusToXError(int status);

// ---- private slots ----
int FontStorePrivate(FontRecord* font, int index, void* value);
int AllocFontPrivateIndex();
void ResetFontPrivateIndex();
inline void* FontGetPrivate(const FontRecord* font, int index) {
  return index <= font->maxPrivate ? font->privates[index] : nullptr;
}

void InitFontRecord(FontRecord* font);
void InitFontInfo(FontInfo* info);

// Allocation of n bytes that never asks the allocator for 0.
void* FontAlloc(size_t n);
void* FontAllocZeroed(size_t count, size_t size);
char* FontStrndup(const char* s, size_t n);
