// Glyph and metric lookup of every bitmap font the server's own readers
// build, their unloading, and the text extents of QueryTextExtents.
#include "core/os/xalloc.h"
#include "fonts/font.h"
#include "fonts/glyphstrips.h"

CharInfo NonExistentGlyph = {};

namespace {

// Walks the characters as the encoding says and hands each one's glyph (or
// the default) to emit; characters with neither produce nothing.
template <typename Emit>
void LookupCells(const FontRecord* font, const BitmapFontPrivate* priv, CharInfo* defaultGlyph, uint32_t count,
                 const uint8_t* chars, int encoding, Emit emit) {
  const FontInfo& info = font->info;
  if (info.lastCol < info.firstCol || info.lastRow < info.firstRow) return;
  const uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  const uint32_t rows = static_cast<uint32_t>(info.lastRow) - info.firstRow + 1;
  CharInfo** enc = priv->encoding;
  const bool allExist = (info.flags & FontInfoAllExist) && defaultGlyph;
  switch (encoding) {
    case LinearOneByte:
    case MatrixOneByte:
    case LinearTwoByte: {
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

// The extents of the glyphs, summed one by one; all-zero glyphs count for
// nothing.
void SumGlyphExtents(const FontRecord* font, CharMetrics* const* metrics, uint32_t count, TextExtents* out) {
  out->drawDirection = FontDrawDirection(font->info);
  out->fontAscent = font->info.fontAscent;
  out->fontDescent = font->info.fontDescent;
  out->overallAscent = out->overallDescent = 0;
  out->overallWidth = out->overallLeft = out->overallRight = 0;
  bool first = true;
  int64_t width = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CharMetrics* m = metrics[i];
    if (!m) continue;
    if (!m->leftSideBearing && !m->rightSideBearing && !m->characterWidth && !m->ascent && !m->descent) continue;
    if (first) {
      out->overallAscent = m->ascent;
      out->overallDescent = m->descent;
      out->overallLeft = m->leftSideBearing;
      out->overallRight = m->rightSideBearing;
      width = m->characterWidth;
      first = false;
      continue;
    }
    if (m->ascent > out->overallAscent) out->overallAscent = m->ascent;
    if (m->descent > out->overallDescent) out->overallDescent = m->descent;
    int64_t left = width + m->leftSideBearing;
    int64_t right = width + m->rightSideBearing;
    if (left < out->overallLeft) out->overallLeft = static_cast<int32_t>(left);
    if (right > out->overallRight) out->overallRight = static_cast<int32_t>(right);
    width += m->characterWidth;
  }
  out->overallWidth = static_cast<int32_t>(width);
}

bool MetricsExist(const CharMetrics* m) {
  return m && (m->ascent || m->descent || m->leftSideBearing || m->rightSideBearing || m->characterWidth);
}

}  // namespace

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
        int64_t index = g - priv->metrics;
        if (index >= 0 && index < priv->numGlyphs) m = &priv->inkMetrics[index];
      }
      metrics[n++] = m;
    });
  }
  *glyphCount = n;
  return FontOk;
}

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

int FontComputeTextExtents(FontRecord* font, uint32_t count, const uint8_t* chars, TextExtents* out) {
  int encoding = font->info.lastRow ? MatrixTwoByte : LinearTwoByte;
  auto** metrics = XallocArray<CharMetrics*>(count ? count : 1);
  if (!metrics) return 0;
  uint32_t n = 0;
  if (count) font->lookupMetrics(font, count, chars, encoding, &n, metrics);
  if (n > count) n = count;

  const uint8_t def[2] = {static_cast<uint8_t>(font->info.defaultCh >> 8),
                          static_cast<uint8_t>(font->info.defaultCh & 0xFF)};
  CharMetrics* defaultMetrics = nullptr;
  uint32_t dn = 0;
  font->lookupMetrics(font, 1, def, encoding, &dn, &defaultMetrics);
  if (dn != 1 || !MetricsExist(defaultMetrics)) defaultMetrics = nullptr;

  uint32_t firstReal = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!MetricsExist(metrics[i]) && defaultMetrics) metrics[i] = defaultMetrics;
    if (firstReal == n && MetricsExist(metrics[i])) firstReal = i;
  }
  SumGlyphExtents(font, metrics + firstReal, n - firstReal, out);
  XallocFree(metrics);
  return 1;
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
