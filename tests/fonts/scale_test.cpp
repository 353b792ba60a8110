// Scaled instances: a size no bitmap has is made from the best bitmap size,
// its metrics scaled through the matrix, its glyphs resampled.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/os/client.h"
#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "fonts/bitscale.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"
#include "fonts_fixture.h"

using namespace fonttest;

namespace {

const char* kSource = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
const char* kScaled = "-misc-fixed-medium-r-semicondensed--26-*-*-*-*-*-iso8859-1";

class Scaling : public FontGeneration {
 protected:
  void SetUp() override {
    FontGeneration::SetUp();
    SetFontScreenGeometry(1024, 768, 0, 0);  // 75 dpi
    ASSERT_EQ(SetPath({MiscFontDir()}), 0);
  }
  int32_t Prop(FontRecord* f, const char* name) {
    Atom a = InternAtomByName(name, std::strlen(name), false);
    for (int i = 0; i < f->info.nprops; ++i)
      if (f->info.props[i].name == a) return f->info.props[i].value;
    return INT32_MIN;
  }
};

int Floor(double v) { return static_cast<int>(std::floor(v)); }
int Ceil(double v) { return static_cast<int>(std::ceil(v)); }
int HalfAway(double v) { return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5); }

TEST_F(Scaling, AScaledRequestScalesTheBestBitmap) {
  FontRecord* src = nullptr;
  ASSERT_EQ(Open(kSource, &src), FontOk);
  FontRecord* font = nullptr;
  ASSERT_EQ(Open(kScaled, &font), FontOk);
  ASSERT_NE(font, src);
  // The 13-pixel bitmap is 12 points at 75 dpi: completed, its pixel size is
  // 12 x 75 / 72.27 = 12.45, kept to three digits: 12.5. The request's 26
  // pixels are 25.1 points, back in pixels 26.0. Both directions scale by
  // 26 / 12.5; the 1000-unit widths by 1000 / 12.5.
  const double k = 26.0 / 12.5, sdx = 1000.0 / 12.5;
  EXPECT_EQ(font->info.fontAscent, static_cast<int>(src->info.fontAscent * k));
  EXPECT_EQ(font->info.fontDescent, static_cast<int>(src->info.fontDescent * k));
  EXPECT_TRUE(font->info.flags & FontInfoCachable);
  EXPECT_FALSE(font->info.flags & FontInfoAnamorphic);
  int checked = 0;
  for (int c = src->info.firstCol; c <= src->info.lastCol; ++c) {
    uint8_t ch[2] = {0, static_cast<uint8_t>(c)};
    CharInfo *o = nullptr, *n = nullptr;
    uint32_t cnt = 0;
    src->lookupGlyphs(src, 1, ch + 1, LinearOneByte, &cnt, &o);
    font->lookupGlyphs(font, 1, ch + 1, LinearOneByte, &cnt, &n);
    ASSERT_EQ(cnt, 1u);
    const CharMetrics& s = o->metrics;
    const CharMetrics& m = n->metrics;
    EXPECT_EQ(m.leftSideBearing, Floor(k * s.leftSideBearing)) << c;
    EXPECT_EQ(m.rightSideBearing, Floor(k * s.rightSideBearing + 0.5)) << c;
    EXPECT_EQ(m.ascent, Floor(k * s.ascent + 0.5)) << c;
    EXPECT_EQ(m.descent, Ceil(k * s.descent)) << c;
    EXPECT_EQ(m.characterWidth, HalfAway(k * s.characterWidth)) << c;
    EXPECT_EQ(m.attributes, HalfAway(sdx * s.characterWidth)) << c;
    ++checked;
  }
  EXPECT_GT(checked, 90);
  // A doubled glyph covers about four times the pixels.
  uint8_t A = 'A';
  CharInfo *o = nullptr, *n = nullptr;
  uint32_t cnt;
  src->lookupGlyphs(src, 1, &A, LinearOneByte, &cnt, &o);
  font->lookupGlyphs(font, 1, &A, LinearOneByte, &cnt, &n);
  auto count = [](const CharInfo* g) {
    int c = 0;
    for (auto& row : GlyphPixels(g)) c += static_cast<int>(std::count(row.begin(), row.end(), '#'));
    return c;
  };
  EXPECT_NEAR(count(n), 4.33 * count(o), 0.6 * count(o));

  EXPECT_EQ(Prop(font, "PIXEL_SIZE"), 26);
  EXPECT_EQ(Prop(font, "RAW_PIXELSIZE"), 1000);
  EXPECT_EQ(Prop(font, "POINT_SIZE"), 251);
  EXPECT_STREQ(AtomName(static_cast<Atom>(Prop(font, "FONT"))),
               "-misc-fixed-medium-r-semicondensed--26-251-75-75-c-120-iso8859-1");
  EXPECT_EQ(Prop(font, "AVERAGE_WIDTH"), 120);
  EXPECT_NE(FontGlyphStrips(font)->stripGlyphs, nullptr);

  Close(font);
  // The size as listed, opened twice, is one instance.
  const char* listed = "-misc-fixed-medium-r-semicondensed--26-0-75-75-c-0-iso8859-1";
  ASSERT_EQ(Open(listed, &font), FontOk);
  FontRecord* again = nullptr;
  ASSERT_EQ(Open(listed, &again), FontOk);
  EXPECT_EQ(again, font);
  EXPECT_EQ(font->refcount, 2);
  Close(again);
  Close(font);
  Close(src);
}

// Setting the path again (as "xset fp rehash" does) keeps the directories
// that stay on it as sources to scale from, and so does a path that fails.
TEST_F(Scaling, ScalingOutlivesANewPathWithTheSameDirectory) {
  const std::string misc = MiscFontDir();
  for (const std::vector<std::string>& path :
       {std::vector<std::string>{misc}, std::vector<std::string>{misc, misc + "/missing"}}) {
    SetPath(path);
    FontRecord* font = nullptr;
    ASSERT_EQ(Open(kScaled, &font), FontOk) << path.size();
    EXPECT_EQ(font->info.fontAscent + font->info.fontDescent, 26);
    Close(font);
  }
  // A client's path with a bad element is refused whole; the old one stays.
  ClientRecord client{};
  int bad = -1;
  EXPECT_NE(SetPath({misc, "/no/such/directory"}, &client, &bad), 0);
  EXPECT_EQ(gFontPathCount, 1);
  FontRecord* font = nullptr;
  EXPECT_EQ(Open(kScaled, &font), FontOk);
  if (font) Close(font);
}

// 9x18's name gives 18 pixels at 12 points and 100 dpi, which disagree; the
// bitmap still serves as the source of its family's other sizes there.
TEST_F(Scaling, ABitmapWhoseSizesDisagreeStillScales) {
  FontRecord* font = nullptr;
  ASSERT_EQ(Open("-misc-fixed-medium-r-normal--36-*-100-100-*-*-iso8859-1", &font), FontOk);
  EXPECT_EQ(font->info.fontAscent + font->info.fontDescent, 36);
  Close(font);
}

TEST_F(Scaling, SizesBelowOnePixelAreRefused) {
  FontRecord* f = nullptr;
  EXPECT_EQ(Open("-misc-fixed-medium-r-semicondensed--[0.5 0 0 0.5]-*-*-*-*-*-iso8859-1", &f), FontBadName);
  FontRecord* src = nullptr;
  ASSERT_EQ(Open(kSource, &src), FontOk);
  EXPECT_EQ(Open("-misc-fixed-medium-r-semicondensed--[12 0 0 12]-*-*-*-*-*-iso8859-1", &f), FontOk);
  EXPECT_EQ(f->info.maxbounds.ascent, Floor(src->info.maxbounds.ascent * 12 / 12.5 + 0.5));
  Close(f);
  Close(src);
}

TEST_F(Scaling, ACharacterSubsetThatHoldsNothingIsRefused) {
  FontRecord* f = nullptr;
  // The font's characters run from 0 to 255.
  EXPECT_EQ(Open("-misc-fixed-medium-r-semicondensed--26-*-*-*-*-*-iso8859-1[0x300_0x310]", &f), FontBadName);
  ASSERT_EQ(Open("-misc-fixed-medium-r-semicondensed--26-*-*-*-*-*-iso8859-1[65_70]", &f), FontOk);
  EXPECT_EQ(f->info.firstCol, 65);
  EXPECT_EQ(f->info.lastCol, 70);
  Close(f);
}

// Scaling down anti-aliases in boxes of at least one pixel, so a one-pixel
// line survives; a zero-width accent keeps a box of one pixel.
TEST_F(Scaling, ThinGlyphsSurviveReduction) {
  FontRecord font{};
  font.bit = 1;
  font.glyph = 2;
  // A line twelve pixels long and one high, halved: the box is 2 x 1.
  std::vector<uint8_t> srcBits = {0xFF, 0xF0};
  CharInfo line{{0, 12, 12, 1, 0, 0}, srcBits.data()};
  std::vector<uint8_t> out(2, 0);
  CharInfo small{{0, 6, 6, 1, 0, 0}, out.data()};
  const double inv[4] = {2, 0, 0, 2};
  ScaleGlyphBitmap(&font, &line, &small, inv, 0.5, 0.5);
  EXPECT_EQ(GlyphPixels(&small), (std::vector<std::string>{"######"}));

  PcfSpec s = SimpleSpec(2, 8);
  s.glyphs[1].m = {0, 2, 0, 10, -8, 0};  // an accent: no advance, ink above the line
  s.glyphs[1].rows.assign(2, "##");
  std::vector<uint8_t> d = WritePcf(s);
  auto* f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  f->maxPrivate = -1;
  ASSERT_EQ(PcfFileLoadFont(f, d.data(), d.size(), 1, 1, 2, 1), FontOk);
  ScalableValues v{};
  v.supplied = PixelSizeScalarNormalized;
  v.pixelMatrix[0] = v.pixelMatrix[3] = 1.2;
  double xm, ym;
  int32_t avg;
  FontRecord* scaled = ScaleFontMetrics(f, 0.1, 0.1, 1000 / 12.0, 1000 / 12.0, &v, &xm, &ym, &avg);
  ASSERT_NE(scaled, nullptr);
  auto* priv = static_cast<BitmapFontPrivate*>(scaled->readerPrivate);
  const CharMetrics& accent = priv->metrics[1].metrics;
  EXPECT_EQ(accent.characterWidth, 0);
  EXPECT_EQ(accent.rightSideBearing - accent.leftSideBearing, 1);
  ScaledFontUnload(scaled);
  f->unloadFont(f);
}

TEST_F(Scaling, PropertiesStayWithinTheirArrays) {
  // A source whose every property is scalable, many times over.
  FontInfo src{};
  std::vector<FontProp> props;
  for (int i = 0; i < 100; ++i) props.push_back({InternAtomByName("QUAD_WIDTH", 10, true), 7});
  src.props = props.data();
  src.nprops = static_cast<int32_t>(props.size());
  ScalableValues v{};
  v.pixelMatrix[3] = 10;
  v.y = 75;
  FontProp* out = nullptr;
  uint8_t* flags = nullptr;
  int n = ComputeScaledProperties(&src, "-a-b-c-d-e--10-100-75-75-c-60-x-y", &v, 2, 2, 100, 100, 60, &out, &flags);
  EXPECT_EQ(n, 70);
  XallocFree(out);
  XallocFree(flags);
}

}  // namespace
