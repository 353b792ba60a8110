// Glyph strips: building them from a font's glyphs, finding a character's
// glyph and place, and freeing them with the font.
#include "fonts/glyphstrips.h"

#include <algorithm>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace {

// Asked once: 2 Windows NT, 1 Win32s, 3 Windows 95; and 1 below version 4.
int gWindowsPlatform = 0;
int gWindowsMajorClass = 0;

// A non-zero gWindowsPlatform doubles as the mark that the version was already asked, since each
// branch below stores a non-zero value.
void DetectWindowsPlatform() {
  if (gWindowsPlatform) return;
  DWORD v = GetVersion();
  // GetVersion puts the major version in the low byte; its top bit is clear on the NT family.
  int major = static_cast<int>(v & 0xFF);
  if (!(v & 0x80000000u))
    gWindowsPlatform = 2;
  else
    gWindowsPlatform = major < 4 ? 1 : 3;
  gWindowsMajorClass = major < 4 ? 1 : 2;
}

// One non-zero metric is enough, so a space with only a characterWidth exists, while a null or
// all-zero entry does not.
bool GlyphExists(const CharInfo* g) {
  if (!g) return false;
  const CharMetrics& m = g->metrics;
  return m.leftSideBearing || m.rightSideBearing || m.ascent || m.descent || m.characterWidth;
}

// An inverted range gives 0, which callers treat as a font without cells. Columns 32 to 126 in row
// 0 alone give 95 * 1 = 95.
uint32_t CellCount(const FontInfo& info) {
  if (info.lastCol < info.firstCol || info.lastRow < info.firstRow) return 0;
  return (static_cast<uint32_t>(info.lastCol) - info.firstCol + 1) *
         (static_cast<uint32_t>(info.lastRow) - info.firstRow + 1);
}

// Copies a glyph to the start of a strip row, never past its cell.
void CopyGlyphRows(const FontRecord* font, const CharInfo* g, uint8_t* dst, const StripGeometry& geo) {
  // Without bits the cell stays blank, because the caller has zeroed the buffer.
  if (!g->bits) return;
  int64_t w = static_cast<int64_t>(g->metrics.rightSideBearing) - g->metrics.leftSideBearing;
  int64_t h = static_cast<int64_t>(g->metrics.ascent) + g->metrics.descent;
  if (w <= 0 || h <= 0) return;
  int64_t srcRow = GlyphRowBytes(w, font->glyph ? font->glyph : 2);
  if (srcRow <= 0) return;
  if (h > geo.cellHeight) h = geo.cellHeight;
  // With equal row lengths the rows lie back to back in both places, so one copy moves them all.
  if (srcRow == geo.rowLength) {
    std::memcpy(dst, g->bits, static_cast<size_t>(srcRow * h));
    return;
  }
  // Otherwise each row is copied to its own offset. With source rows of 2 bytes and strip rows of
  // 4, two bytes go to offsets 0, 4, 8 and so on, and the rest stays zero.
  int64_t n = srcRow < geo.rowLength ? srcRow : geo.rowLength;
  for (int64_t r = 0; r < h; ++r)
    std::memcpy(dst + r * geo.rowLength, g->bits + r * srcRow, static_cast<size_t>(n));
}

}  // namespace

int32_t StripByteLimit() {
  DetectWindowsPlatform();
  if (gWindowsPlatform == 2 && gWindowsMajorClass == 1) return 32000;
  return 131072;
}

// Depends only on the font's info and the platform's byte limit, so repeated calls for an
// unchanged font agree. AddGlyphsToStrips relies on this when it continues a strip begun by an
// earlier call.
StripGeometry ComputeStripGeometry(const FontInfo& info) {
  StripGeometry g;
  // The larger of the bounds and the ink bounds: a glyph never overruns its cell.
  int32_t right = std::max({int32_t{info.inkMaxbounds.rightSideBearing}, int32_t{info.inkMaxbounds.characterWidth},
                            int32_t{info.maxbounds.rightSideBearing}, int32_t{info.maxbounds.characterWidth}});
  int32_t left = std::min({int32_t{info.inkMinbounds.leftSideBearing}, int32_t{info.minbounds.leftSideBearing}, 0});
  g.cellWidth = right - left;
  // A width of at least 1 keeps rowLength at 2 or more, so the division below never meets zero.
  if (g.cellWidth < 1) g.cellWidth = 1;
  // Rounds up to whole 16-bit words: width 14 gives 29 / 16 = 1 word, 2 bytes; width 17 gives 2
  // words, 4 bytes.
  g.rowLength = ((g.cellWidth + 15) / 16) * 2;
  int32_t up = std::max({int32_t{info.inkMaxbounds.ascent}, int32_t{info.maxbounds.ascent}, int32_t{info.fontAscent}});
  int32_t down =
      std::max({int32_t{info.inkMaxbounds.descent}, int32_t{info.maxbounds.descent}, int32_t{info.fontDescent}});
  g.cellHeight = up + down;
  if (g.cellHeight < 1) g.cellHeight = 1;
  // Rows of 2 bytes under the 131072 limit would allow 65536 rows, cut to 32000; under the 32000
  // limit they allow 16000.
  int32_t rows = StripByteLimit() / g.rowLength;
  g.rowsPerStrip = rows < 32000 ? rows : 32000;
  return g;
}

// The object starts zeroed, so it has no strips, locations or stripGlyphs until others fill them
// in. It belongs to the font's slot 0 on success and is freed here if the slot cannot be made.
GlyphStrips* NewGlyphStrips(FontRecord* font, uint8_t kind) {
  auto* s = static_cast<GlyphStrips*>(XallocZeroed(1, sizeof(GlyphStrips)));
  if (!s) return nullptr;
  s->kind = kind;
  if (font->maxPrivate < 0) {
    if (!FontStorePrivate(font, 0, s)) {
      XallocFree(s);
      return nullptr;
    }
  } else {
    font->privates[0] = s;
  }
  return s;
}

// Clearing slot 0 at the end makes a second call find nothing and return.
void FreeGlyphStrips(FontRecord* font) {
  GlyphStrips* s = FontGlyphStrips(font);
  if (!s) return;
  for (int32_t i = 0; i < s->stripCount; ++i)
    if (s->strips[i]) DeleteObject(s->strips[i]);
  XallocFree(s->strips);
  XallocFree(s->locations);
  if (s->fontFileName) {
    // Only a temporary FON file of ours goes; a user's FON file never does.
    if (s->kind == GlyphStripsFontServer) DeleteFile(s->fontFileName);
    XallocFree(s->fontFileName);
  }
  XallocFree(s);
  font->privates[0] = nullptr;
}

int FontGetGlyphStrips(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* outCount,
                       CharInfo** glyphs, GlyphLocation** locations) {
  // Lookup goes through the function the font's builder installed; without one the answer is -1
  // and a zero count.
  GlyphStrips* s = FontGlyphStrips(font);
  if (!s || !s->stripGlyphs) {
    *outCount = 0;
    return -1;
  }
  return s->stripGlyphs(font, count, chars, encoding, outCount, glyphs, locations);
}

// The output arrays need room for count entries. Results are packed: a character with neither a
// glyph nor a default is dropped, so outCount may be below count and positions may shift.
int StripGlyphsCommon(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, CharInfo** glyphTable,
                      CharInfo* defaultGlyph, uint32_t* outCount, CharInfo** glyphs, GlyphLocation** locations) {
  const FontInfo& info = font->info;
  GlyphStrips* s = FontGlyphStrips(font);
  uint32_t n = 0;
  *outCount = 0;
  if (encoding < 0 || encoding > 3 || CellCount(info) == 0 || !glyphTable) return FontOk;
  // One-byte characters can only name row 0, so a font starting at a later row yields nothing.
  if ((encoding == 0 || encoding == 1) && info.firstRow != 0) return FontOk;
  const int64_t cols = static_cast<int64_t>(info.lastCol) - info.firstCol + 1;
  const int64_t rows = static_cast<int64_t>(info.lastRow) - info.firstRow + 1;
  // In this mode a non-null table entry is taken without testing its metrics, and defaultGlyph
  // covers the rest.
  const bool allExist = encoding != 3 && (info.flags & FontInfoAllExist) && defaultGlyph;
  GlyphLocation* locs = s ? s->locations : nullptr;
  for (uint32_t k = 0; k < count; ++k) {
    int64_t cell = -1;
    if (encoding <= 1) {
      int64_t c = static_cast<int64_t>(chars[k]) - info.firstCol;
      if (c >= 0 && c < cols) cell = c;
    } else if (encoding == 2) {
      // High byte first, as one linear index checked against a single row of columns.
      int64_t c = ((static_cast<int64_t>(chars[2 * k]) << 8) | chars[2 * k + 1]) - info.firstCol;
      if (c >= 0 && c < cols) cell = c;
    } else {
      // Row and column bytes. With firstRow and firstCol 33 and 94 columns, bytes 34 and 35 give r
      // = 1, c = 2 and cell 96.
      int64_t r = static_cast<int64_t>(chars[2 * k]) - info.firstRow;
      int64_t c = static_cast<int64_t>(chars[2 * k + 1]) - info.firstCol;
      if (r >= 0 && r < rows && c >= 0 && c < cols) cell = r * cols + c;
    }
    CharInfo* g = cell >= 0 ? glyphTable[cell] : nullptr;
    if (allExist) {
      if (cell >= 0 && g) {
        glyphs[n] = g;
        locations[n++] = locs ? &locs[cell] : nullptr;
      } else {
        // The default glyph gets a null location; the strip builders keep a copy of it at row 0 of
        // each strip.
        glyphs[n] = defaultGlyph;
        locations[n++] = nullptr;
      }
    } else if (GlyphExists(g)) {
      glyphs[n] = g;
      locations[n++] = locs ? &locs[cell] : nullptr;
    } else if (defaultGlyph) {
      glyphs[n] = defaultGlyph;
      locations[n++] = nullptr;
    }
  }
  *outCount = n;
  return FontOk;
}

// Everything is built in local variables and swapped in at the end, so a failure leaves the font's
// previous strips and locations untouched.
int BuildGlyphStrips(FontRecord* font) {
  GlyphStrips* s = FontGlyphStrips(font);
  if (!s) return FontNoMemory;
  const uint32_t cells = CellCount(font->info);
  if (cells == 0) return FontNoMemory;
  auto* locations = static_cast<GlyphLocation*>(XallocZeroed(cells, sizeof(GlyphLocation)));
  if (!locations) return FontNoMemory;

  StripGeometry geo = ComputeStripGeometry(font->info);
  int64_t rps = geo.rowsPerStrip;
  // Rows for all cells plus one default glyph: 95 cells of height 16 need 1536, so the buffer
  // stays small.
  int64_t fit = static_cast<int64_t>(geo.cellHeight) * (static_cast<int64_t>(cells) + 1);
  if (fit < rps) rps = fit;
  // A cell that cannot share a strip with the default glyph would never be placed.
  if (static_cast<int64_t>(geo.cellHeight) * (s->defaultGlyph ? 2 : 1) > rps) {
    LogPrintf("BuildGlyphStrips: glyph cells of %d rows do not fit a strip", geo.cellHeight);
    XallocFree(locations);
    return FontNoMemory;
  }
  auto* buffer = static_cast<uint8_t*>(Xalloc(static_cast<size_t>(geo.rowLength * rps)));
  if (!buffer) {
    XallocFree(locations);
    return FontNoMemory;
  }

  HBITMAP* strips = nullptr;
  int32_t stripCount = 0;
  uint32_t cell = 0;
  bool failed = false;
  while (cell < cells) {
    // Cleared for each strip, or glyphs of the previous one would show through.
    std::memset(buffer, 0, static_cast<size_t>(geo.rowLength * rps));
    const uint32_t firstCell = cell;
    int64_t row = 0;
    if (s->defaultGlyph) {
      CopyGlyphRows(font, s->defaultGlyph, buffer, geo);
      row = geo.cellHeight;
    }
    // The size check above ensures that at least one cell fits after the default glyph; otherwise
    // the outer loop would never advance.
    while (cell < cells && row + geo.cellHeight <= rps) {
      CharInfo* g = s->glyphs ? s->glyphs[cell] : nullptr;
      if (g) {
        CopyGlyphRows(font, g, buffer + row * geo.rowLength, geo);
        locations[cell].strip = stripCount;
        locations[cell].row = static_cast<int32_t>(row);
        row += geo.cellHeight;
      } else {
        // Written explicitly, since the zeroed value would point at strip 0. An empty cell uses no
        // rows.
        locations[cell].strip = -1;
        locations[cell].row = 0;
      }
      ++cell;
    }
    // Shortens the last strip. With height 16, 32000 rows and a default glyph, a strip holds 1999
    // glyphs; of 3000 cells, 1001 remain and the second strip needs 1002 * 16 = 16032 rows. The
    // need is below rps only when all remaining cells have fitted.
    int64_t need = static_cast<int64_t>(geo.cellHeight) * (static_cast<int64_t>(cells - firstCell) + 1);
    if (need < rps) rps = need;
    auto* grown = XallocResizeArray<HBITMAP>(strips, static_cast<size_t>(stripCount) + 1);
    if (!grown) {
      failed = true;
      break;
    }
    strips = grown;
    // CreateBitmap expects rows padded to 16 bits, as rowLength is, and copies the bits, so the
    // buffer can be reused.
    HBITMAP bm = CreateBitmap(geo.cellWidth, static_cast<int>(rps), 1, 1, buffer);
    if (!bm) {
      failed = true;
      break;
    }
    strips[stripCount++] = bm;
  }
  XallocFree(buffer);
  if (failed) {
    for (int32_t i = 0; i < stripCount; ++i) DeleteObject(strips[i]);
    XallocFree(strips);
    XallocFree(locations);
    return FontNoMemory;
  }
  XallocFree(s->locations);
  if (s->strips) {
    for (int32_t i = 0; i < s->stripCount; ++i) DeleteObject(s->strips[i]);
    XallocFree(s->strips);
  }
  s->locations = locations;
  s->strips = strips;
  s->stripCount = stripCount;
  return FontOk;
}
