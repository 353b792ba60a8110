// Glyph and metric lookup of every bitmap font the server's own readers
// build, and their unloading.
#include "core/os/xalloc.h"
#include "fonts/font.h"
#include "fonts/glyphstrips.h"

// Turns character codes into glyph or metric pointers by indexing one encoding table, laid out row
// by row over the font's box of first to last row and column. Glyph and metric lookups run the
// same template and differ in the default they hand it: the reader's default glyph, which may be
// null so that characters drop out, or this zeroed record, which keeps one result per character.
// Apart from this record, the pointers lead into the font's own arrays, so they die with the font.
CharInfo NonExistentGlyph = {};

namespace {

// Walks the characters as the encoding says and hands each one's glyph (or
// the default) to emit; characters with neither produce nothing.
template <typename Emit>
void LookupCells(const FontRecord* font, const BitmapFontPrivate* priv, CharInfo* defaultGlyph, uint32_t count,
                 const uint8_t* chars, int encoding, Emit emit) {
  const FontInfo& info = font->info;
  // An inverted range means no characters. Without this test the unsigned subtractions below could
  // give a huge count, and the index checks would let wrong cells through.
  if (info.lastCol < info.firstCol || info.lastRow < info.firstRow) return;
  const uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  const uint32_t rows = static_cast<uint32_t>(info.lastRow) - info.firstRow + 1;
  CharInfo** enc = priv->encoding;
  const bool allExist = (info.flags & FontInfoAllExist) && defaultGlyph;
  switch (encoding) {
    case LinearOneByte:
    case MatrixOneByte:
    case LinearTwoByte: {
      // One-byte codes can only name row 0, so a font that starts at a later row has nothing for
      // them.
      if (encoding != LinearTwoByte && info.firstRow > 0) return;
      const uint32_t step = encoding == LinearTwoByte ? 2 : 1;
      for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* c = chars + k * step;
        uint32_t code = step == 2 ? (static_cast<uint32_t>(c[0]) << 8) | c[1] : c[0];
        uint32_t i = code - info.firstCol;  // unsigned: below the range wraps high
        CharInfo* g = (i < cols && enc) ? enc[i] : nullptr;
        if (allExist) {
          // A file that claims every character exists may still leave holes.
          emit(g ? g : defaultGlyph);
        } else if (g) {
          emit(g);
        } else if (defaultGlyph) {
          emit(defaultGlyph);
        }
      }
      break;
    }
    case MatrixTwoByte:
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t r = static_cast<uint32_t>(chars[2 * k]) - info.firstRow;
        uint32_t c = static_cast<uint32_t>(chars[2 * k + 1]) - info.firstCol;
        // Row and column are tested apart: with 10 columns, row 0 column 12 would otherwise read
        // cell 12, which belongs to row 1.
        CharInfo* g = (r < rows && c < cols && enc) ? enc[r * cols + c] : nullptr;
        if (g)
          emit(g);
        else if (defaultGlyph)
          emit(defaultGlyph);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// The glyphs array needs room for count entries. The count returned may be lower, and a dropped
// character leaves no gap.
int BitmapFontGetGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* glyphCount,
                        CharInfo** glyphs) {
  auto* priv = static_cast<BitmapFontPrivate*>(font->readerPrivate);
  uint32_t n = 0;
  if (priv)
    LookupCells(font, priv, priv->defaultGlyph, count, chars, encoding, [&](CharInfo* g) { glyphs[n++] = g; });
  *glyphCount = n;
  return FontOk;
}

int BitmapFontGetMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* glyphCount,
                         CharMetrics** metrics) {
  auto* priv = static_cast<BitmapFontPrivate*>(font->readerPrivate);
  uint32_t n = 0;
  if (priv) {
    // Missing characters come back as all-zero metrics, not as the default.
    LookupCells(font, priv, &NonExistentGlyph, count, chars, encoding, [&](CharInfo* g) {
      CharMetrics* m = &g->metrics;
      if (g != &NonExistentGlyph && priv->inkMetrics && priv->metrics) {
        // Ink metrics run parallel to the metrics array, so a glyph's offset there picks its ink
        // entry; a glyph outside the array keeps its ordinary metrics.
        int64_t index = g - priv->metrics;
        if (index >= 0 && index < priv->numGlyphs) m = &priv->inkMetrics[index];
      }
      metrics[n++] = m;
    });
  }
  *glyphCount = n;
  return FontOk;
}

// Leaves the record itself to the caller. Missing parts are accepted and pointers are cleared once
// freed, so ScaleFontMetrics can also use it on a half-built font.
void BitmapFontFreeParts(FontRecord* font) {
  if (!font) return;
  if (auto* priv = static_cast<BitmapFontPrivate*>(font->readerPrivate)) {
    XallocFree(priv->inkMetrics);
    XallocFree(priv->encoding);
    XallocFree(priv->metrics);
    XallocFree(priv->bitmaps);
    if (priv->extra) {
      XallocFree(priv->extra->first);
      XallocFree(priv->extra->second);
      XallocFree(priv->extra);
    }
    XallocFree(priv);
    font->readerPrivate = nullptr;
  }
  XallocFree(font->info.props);
  font->info.props = nullptr;
  XallocFree(font->info.isStringProp);
  font->info.isStringProp = nullptr;
  font->info.nprops = 0;
  FreeGlyphStrips(font);
  XallocFree(font->privates);
  font->privates = nullptr;
  font->maxPrivate = -1;
}

void BitmapFontUnload(FontRecord* font) {
  if (!font) return;
  BitmapFontFreeParts(font);
  XallocFree(font);
}

int BitmapFontStripGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* outCount,
                          CharInfo** glyphs, GlyphLocation** locations) {
  auto* priv = static_cast<BitmapFontPrivate*>(font->readerPrivate);
  if (!priv) {
    *outCount = 0;
    return FontOk;
  }
  return StripGlyphsCommon(font, count, chars, encoding, priv->encoding, priv->defaultGlyph, outCount, glyphs,
                           locations);
}
