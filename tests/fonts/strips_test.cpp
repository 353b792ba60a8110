// Glyph strips: the monochrome bitmaps that hold a font's glyphs for GDI,
// and the lookup of characters to glyphs and places in them.
#include <gtest/gtest.h>

#include "core/os/xalloc.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"
#include "fonts_fixture.h"
#include "platform/win32/gdi.h"

using namespace fonttest;

namespace {

class Strips : public FontGeneration {
 protected:
  FontRecord* Load(const PcfSpec& s) {
    std::vector<uint8_t> d = WritePcf(s);
    auto* f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
    f->maxPrivate = -1;
    EXPECT_EQ(PcfFileLoadFont(f, d.data(), d.size(), 1, 1, 2, 1), FontOk);
    return f;
  }
  // The pixels of a glyph as the strip holds them at a row.
  std::vector<std::string> StripPixels(HBITMAP strip, int row, int width, int height) {
    BITMAP bm{};
    GetObject(strip, sizeof bm, &bm);
    std::vector<uint8_t> bits(static_cast<size_t>(bm.bmWidthBytes * bm.bmHeight));
    GetBitmapBits(strip, static_cast<LONG>(bits.size()), bits.data());
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
      std::string r;
      for (int x = 0; x < width; ++x)
        r += (bits[static_cast<size_t>((row + y) * bm.bmWidthBytes + x / 8)] & (0x80 >> (x % 8))) ? '#' : '.';
      rows.push_back(r);
    }
    return rows;
  }
};

TEST_F(Strips, RowLengthsArePaddedTo16Bits) {
  for (auto [width, bytes] : {std::pair{16, 2}, {17, 4}, {1, 2}, {33, 6}}) {
    FontInfo info{};
    info.inkMaxbounds.rightSideBearing = static_cast<int16_t>(width);
    info.inkMaxbounds.characterWidth = static_cast<int16_t>(width);
    info.fontAscent = 10;
    StripGeometry g = ComputeStripGeometry(info);
    EXPECT_EQ(g.rowLength, bytes) << width;
    EXPECT_EQ(g.rowsPerStrip, std::min(131072 / bytes, 32000));
  }
}

TEST_F(Strips, EveryStripStartsWithTheDefaultGlyph) {
  // 600-pixel cells: 76-byte rows, 1724 rows a strip, 143 cells of 12 rows.
  PcfSpec s = SimpleSpec(200, 600);
  s.firstCol = 0;
  s.lastCol = 199;
  s.defaultCh = 5;
  FontRecord* f = Load(s);
  GlyphStrips* st = FontGlyphStrips(f);
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->stripCount, 2);
  auto* priv = static_cast<BitmapFontPrivate*>(f->readerPrivate);
  std::vector<std::string> def = GlyphPixels(priv->defaultGlyph);
  for (int i = 0; i < st->stripCount; ++i) EXPECT_EQ(StripPixels(st->strips[i], 0, 600, 12), def) << i;
  // Glyphs lie one under the other; the last strip is as tall as its cells
  // and the default need.
  int inFirst = 1724 / 12 - 1;
  EXPECT_EQ(st->locations[0].strip, 0);
  EXPECT_EQ(st->locations[0].row, 12);
  EXPECT_EQ(st->locations[inFirst].strip, 1);
  EXPECT_EQ(st->locations[inFirst].row, 12);
  BITMAP bm{};
  GetObject(st->strips[1], sizeof bm, &bm);
  EXPECT_EQ(bm.bmHeight, 12 * (200 - inFirst + 1));
  for (int c : {0, 77, inFirst, 199}) {
    const GlyphLocation& l = st->locations[c];
    EXPECT_EQ(StripPixels(st->strips[l.strip], l.row, 600, 12), GlyphPixels(&priv->metrics[c])) << c;
  }
  f->unloadFont(f);
}

TEST_F(Strips, CharactersFindTheirGlyphsAndPlaces) {
  PcfSpec s = SimpleSpec(4, 8);
  s.encoding = {0, -1, 1, 2, 3};
  s.lastCol = 36;
  s.defaultCh = 34;
  FontRecord* f = Load(s);
  GlyphStrips* st = FontGlyphStrips(f);
  auto* priv = static_cast<BitmapFontPrivate*>(f->readerPrivate);
  CharInfo* g[8];
  GlyphLocation* l[8];
  uint32_t n = 0;
  const uint8_t text[] = {32, 33, 99, 36};
  ASSERT_EQ(FontGetGlyphStrips(f, 4, text, LinearOneByte, &n, g, l), FontOk);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(g[0], &priv->metrics[0]);
  EXPECT_EQ(l[0], &st->locations[0]);
  EXPECT_EQ(g[1], priv->defaultGlyph);  // a hole: the default, drawn from row 0
  EXPECT_EQ(l[1], nullptr);
  EXPECT_EQ(l[2], nullptr);  // outside the font
  EXPECT_EQ(st->locations[1].strip, -1);

  // Without a default glyph missing characters are left out; one-byte text
  // on a font of rows gives nothing; unknown encodings give nothing.
  priv->defaultGlyph = st->defaultGlyph = nullptr;
  ASSERT_EQ(FontGetGlyphStrips(f, 4, text, LinearOneByte, &n, g, l), FontOk);
  EXPECT_EQ(n, 2u);
  const uint8_t two[] = {0, 32, 1, 32};
  ASSERT_EQ(FontGetGlyphStrips(f, 2, two, MatrixTwoByte, &n, g, l), FontOk);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(FontGetGlyphStrips(f, 2, two, 7, &n, g, l), FontOk);
  EXPECT_EQ(n, 0u);
  f->unloadFont(f);

  FontRecord none{};
  none.maxPrivate = -1;
  EXPECT_EQ(FontGetGlyphStrips(&none, 2, two, MatrixTwoByte, &n, g, l), -1);
  EXPECT_EQ(n, 0u);
}

TEST_F(Strips, CellsTooTallForAStripAreRefused) {
  // A 9000-pixel-wide cell leaves 116 rows a strip: a cell of 80 rows and
  // the default glyph above it do not fit.
  PcfSpec s = SimpleSpec(2, 9000, 70, 10);
  s.glyphs[0].rows.assign(80, std::string(9000, '.'));
  s.glyphs[1].rows.assign(80, std::string(9000, '#'));
  FontRecord* f = Load(s);
  EXPECT_EQ(FontGlyphStrips(f)->stripGlyphs, nullptr);  // opened, but not drawn
  EXPECT_EQ(FontGlyphStrips(f)->stripCount, 0);
  f->unloadFont(f);
}

}  // namespace
