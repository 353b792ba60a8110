// Cursors: a device-independent image (source and mask bitmaps, size, hot
// spot) with colours; every screen keeps its own form of it. Images made
// from the same glyph pair of one font are shared.
#pragma once

#include <cstdint>

#include "core/protocol/window.h"

struct ClientRecord;
struct FontRecord;

// Rows of ((width + 15) / 8 rounded down to even) bytes, most significant
// bit first, as the screen's GetImage gives depth 1.
struct CursorImage {
  uint8_t* source;
  uint8_t* mask;
  uint16_t width, height;
  int16_t xhot, yhot;
  int32_t refcount;  // -1: owned by its one cursor; 1 or more: shared
};

struct CursorRecord {
  CursorImage* image;
  uint16_t foreRed, foreGreen, foreBlue;
  uint16_t backRed, backGreen, backBlue;
  int32_t refcount;
  void* devPriv[MAXSCREENS];
};

struct CursorMetrics {
  uint16_t width, height;
  int16_t xhot, yhot;
};

// The largest image kept: what the device shows.
constexpr int kMaxCursorSize = 32;

inline uint64_t CursorRowBytes(uint64_t width) { return ((width + 15) / 8) & ~uint64_t{1}; }

CursorRecord* MakeCursor(uint8_t* source, uint8_t* mask, const CursorMetrics& m, unsigned foreRed,
                         unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                         unsigned backBlue);
int MakeGlyphCursor(uint32_t sourceFontId, unsigned sourceChar, uint32_t maskFontId, unsigned maskChar,
                    unsigned foreRed, unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                    unsigned backBlue, CursorRecord** out, ClientRecord* client);
bool GlyphCursorMetrics(FontRecord* font, unsigned ch, CursorMetrics* m);
int GlyphCursorBits(FontRecord* font, unsigned ch, const CursorMetrics& m, uint8_t** bits);
int ReleaseCursor(void* cursor, uint32_t id);
void ReleaseCursorImage(CursorImage* image);
void ReferenceCursor(CursorRecord* cursor);
CursorRecord* MakeRootCursor(const char* fontName, int glyph);
CursorRecord* RootCursor();
void CursorHotSpot(const CursorRecord* cursor, int* x, int* y);
