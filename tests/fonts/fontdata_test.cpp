// Fonts opened from the built misc directory give exactly what their PCF
// files hold, as QueryFont would report it, and text extents that are the
// sums of their metrics.
#include <gtest/gtest.h>

#include <cstring>

#include "core/protocol/atom.h"
#include "fonts/glyphstrips.h"
#include "fonts_fixture.h"

using namespace fonttest;

namespace {

// Fixture that leaves the built directory as the sole path element, so FileOf can take
// gFontPath[0] as a FontDirectory without checking its type.
class MiscFonts : public FontGeneration {
 protected:
  void SetUp() override {
    // The base goes first because installing a path needs the path types it sets up. A failed
    // assertion in SetUp makes gtest skip the test body.
    FontGeneration::SetUp();
    ASSERT_EQ(SetPath({MiscFontDir()}), 0) << "the build's font directory " << MiscFontDir();
    ASSERT_EQ(gFontPathCount, 1);
  }
  // The file a font name of the directory's "fonts.dir" is read from.
  std::string FileOf(const std::string& xlfd) {
    // The name is looked up as given, so callers pass the lower-case xlfd even where the opened
    // name has capitals. An absent or non-bitmap entry gives "", which the callers can test for.
    auto* dir = static_cast<FontDirectory*>(gFontPath[0]->privateData);
    FontEntry* e = FindNameInTable(&dir->nonScalable, xlfd.c_str());
    return e && e->type == FontEntryBitmap ? MiscFontDir() + "/" + e->fileName : "";
  }
};

bool SameMetric(const CharMetrics& a, const RefMetric& b) {
  return a.leftSideBearing == b.left && a.rightSideBearing == b.right && a.characterWidth == b.width &&
         a.ascent == b.ascent && a.descent == b.descent && a.attributes == b.attributes;
}

// Compares one open font with the reference reading of its file. An ASSERT here leaves only this
// helper, so the calling test still goes on to close the font.
void ExpectFontMatchesFile(FontRecord* font, const RefPcf& ref) {
  const FontInfo& info = font->info;
  EXPECT_EQ(info.firstCol, ref.firstCol);
  EXPECT_EQ(info.lastCol, ref.lastCol);
  EXPECT_EQ(info.firstRow, ref.firstRow);
  EXPECT_EQ(info.lastRow, ref.lastRow);
  EXPECT_EQ(info.defaultCh, ref.defaultCh);
  EXPECT_EQ(info.fontAscent, ref.ascent);
  EXPECT_EQ(info.fontDescent, ref.descent);
  EXPECT_TRUE(SameMetric(info.minbounds, ref.minb));
  EXPECT_TRUE(SameMetric(info.maxbounds, ref.maxb));
  EXPECT_EQ(FontDrawDirection(info), ref.accelFlags[6]);
  // A cell without a glyph is -1 in ref.indices, so one such cell must clear the flag, and a full
  // matrix must set it.
  bool allExist = true;
  for (int i : ref.indices) allExist &= i >= 0;
  EXPECT_EQ((info.flags & FontInfoAllExist) != 0, allExist);

  // Fatal because the loop below indexes info.props by the file's count.
  ASSERT_EQ(info.nprops, static_cast<int32_t>(ref.props.size()));
  for (size_t i = 0; i < ref.props.size(); ++i) {
    const RefProp& p = ref.props[i];
    EXPECT_EQ(info.props[i].name, InternAtomByName(p.name.data(), p.name.size(), false)) << p.name;
    // A string property holds the atom of its text as its value, while any other holds the file's
    // number unchanged.
    if (p.isString)
      EXPECT_EQ(static_cast<Atom>(info.props[i].value), InternAtomByName(p.text.data(), p.text.size(), false))
          << p.name;
    else
      EXPECT_EQ(info.props[i].value, p.value) << p.name;
  }

  // Every character's metrics as QueryFont asks for them: row by row, two
  // bytes a character, missing characters all zero.
  const int cols = ref.lastCol - ref.firstCol + 1;
  // Mismatches are counted instead of being reported cell by cell, so a wrong font gives one
  // failure and not thousands.
  int mismatches = 0;
  for (int r = ref.firstRow; r <= ref.lastRow; ++r)
    for (int c = ref.firstCol; c <= ref.lastCol; ++c) {
      // Row byte first, then column: row 0x25 and column 0x88 ask for character 0x2588.
      uint8_t ch[2] = {static_cast<uint8_t>(r), static_cast<uint8_t>(c)};
      CharMetrics* m = nullptr;
      uint32_t n = 0;
      font->lookupMetrics(font, 1, ch, MatrixTwoByte, &n, &m);
      // Missing characters must be answered too, with one all-zero metric, so the count is 1 for
      // every cell.
      ASSERT_EQ(n, 1u);
      // Cells run row by row from the first row and column. With columns 0 to 255 and rows from 0,
      // row 1 column 2 is cell 258.
      int idx = ref.indices[static_cast<size_t>((r - ref.firstRow) * cols + (c - ref.firstCol))];
      RefMetric want = idx < 0 ? RefMetric{} : ref.GlyphMetric(idx);
      if (!SameMetric(*m, want)) ++mismatches;
      // The glyph itself, in the server's format, has the file's pixels.
      if (idx >= 0) {
        CharInfo* g = nullptr;
        font->lookupGlyphs(font, 1, ch, MatrixTwoByte, &n, &g);
        ASSERT_EQ(n, 1u);
        // ref.pixels is indexed by glyph number and not by cell, hence the check for idx >= 0
        // above.
        if (GlyphPixels(g) != ref.pixels[static_cast<size_t>(idx)]) ++mismatches;
      }
    }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(MiscFonts, FixedAndOtherMiscFontsHoldWhatTheirFilesStore) {
  struct Case {
    const char* open;  // the name a client opens
    const char* xlfd;  // the font it is
  } cases[] = {
      {"fixed", "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"},
      {"6x10", "-misc-fixed-medium-r-normal--10-100-75-75-c-60-iso8859-1"},
      {"9x15", "-misc-fixed-medium-r-normal--15-140-75-75-c-90-iso8859-1"},
      {"-misc-fixed-bold-r-normal--13-120-75-75-c-80-iso8859-1", "-misc-fixed-bold-r-normal--13-120-75-75-c-80-iso8859-1"},
      {"-MISC-Fixed-Medium-R-Normal--20-200-75-75-C-100-ISO10646-1",
       "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1"},
      {"cursor", "cursor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    // The file is found by the full name, since the opened name may be a short one such as "6x10".
    std::string file = FileOf(c.xlfd);
    ASSERT_FALSE(file.empty());
    RefPcf ref = ReadReferencePcf(ReadFile(file));
    ASSERT_TRUE(ref.ok);
    FontRecord* font = nullptr;
    ASSERT_EQ(Open(c.open, &font), FontOk);
    ExpectFontMatchesFile(font, ref);
    Close(font);
  }
}

// Two names of one font must share a single FontRecord, and the last close must give up the
// reference held on the path element.
TEST_F(MiscFonts, SameFontOpensOnceAndReopensAfterClose) {
  FontRecord *a = nullptr, *b = nullptr;
  ASSERT_EQ(Open("fixed", &a), FontOk);
  ASSERT_EQ(Open("-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1", &b), FontOk);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refcount, 2);
  // Two opens add one reference here, not two: Open takes it only when the font's own count
  // becomes 1.
  EXPECT_EQ(gFontPath[0]->refcount, 2);  // the path and the open font
  Close(b);
  Close(a);
  EXPECT_EQ(gFontPath[0]->refcount, 1);
  ASSERT_EQ(Open("fixed", &a), FontOk);
  EXPECT_EQ(a->refcount, 1);
  Close(a);
}

// Works out the extents from the file's metrics alone and compares them with the server's result
// for the same nine characters.
TEST_F(MiscFonts, TextExtentsAreTheSumOfTheMetrics) {
  FontRecord* font = nullptr;
  ASSERT_EQ(Open("-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1", &font), FontOk);
  RefPcf ref = ReadReferencePcf(ReadFile(FileOf("-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1")));
  ASSERT_TRUE(ref.ok);
  const int cols = ref.lastCol - ref.firstCol + 1;
  // The high byte is the row and the low byte the column. The range check comes before the
  // indexing, so a character outside the font gives the same zero metric as a missing one.
  auto metricOf = [&](int code) -> RefMetric {
    int r = code >> 8, c = code & 0xFF;
    if (r < ref.firstRow || r > ref.lastRow || c < ref.firstCol || c > ref.lastCol) return {};
    int idx = ref.indices[static_cast<size_t>((r - ref.firstRow) * cols + (c - ref.firstCol))];
    return idx < 0 ? RefMetric{} : ref.GlyphMetric(idx);
  };
  // Text with accents, a wide character, a missing one (the default's width
  // counts for it) and characters outside the font.
  std::vector<int> text = {'g', 'j', 0x00E9, 'A', 0x2588, 0x0301, 0xFFFE, ' ', 'W'};
  RefMetric def = metricOf(ref.defaultCh);
  bool first = true;
  int64_t width = 0, left = 0, right = 0, ascent = 0, descent = 0;
  for (int code : text) {
    RefMetric m = metricOf(code);
    // A zero metric stands for a missing character and takes the default's place. If the default
    // is zero as well, the character adds nothing.
    if (m == RefMetric{}) m = def;
    if (m == RefMetric{}) continue;
    // The first character sets every value instead of being merged with the zeros. A first left
    // bearing of 2 would otherwise become min(0, 2) = 0.
    if (first) {
      ascent = m.ascent, descent = m.descent, left = m.left, right = m.right, width = m.width;
      first = false;
      continue;
    }
    ascent = std::max<int64_t>(ascent, m.ascent);
    descent = std::max<int64_t>(descent, m.descent);
    // width is still the origin of this character here, so it may grow only after both bearings
    // are placed. After two characters 10 wide, a left bearing of 1 lies at 21.
    left = std::min<int64_t>(left, width + m.left);
    right = std::max<int64_t>(right, width + m.right);
    width += m.width;
  }
  std::vector<uint8_t> chars;
  for (int code : text) {
    chars.push_back(static_cast<uint8_t>(code >> 8));
    chars.push_back(static_cast<uint8_t>(code));
  }
  TextExtents te{};
  // The count is in characters: 9 here, for the 18 bytes in chars.
  ASSERT_EQ(FontComputeTextExtents(font, static_cast<uint32_t>(text.size()), chars.data(), &te), 1);
  EXPECT_EQ(te.overallWidth, width);
  EXPECT_EQ(te.overallLeft, left);
  EXPECT_EQ(te.overallRight, right);
  EXPECT_EQ(te.overallAscent, ascent);
  EXPECT_EQ(te.overallDescent, descent);
  EXPECT_EQ(te.fontAscent, ref.ascent);
  EXPECT_EQ(te.fontDescent, ref.descent);
  Close(font);
}

// Checks that a font opened through the path has strips and that each looked-up glyph is placed in
// one that exists.
TEST_F(MiscFonts, FontsCarryGlyphStripsWithEveryGlyph) {
  FontRecord* font = nullptr;
  ASSERT_EQ(Open("fixed", &font), FontOk);
  GlyphStrips* s = FontGlyphStrips(font);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, GlyphStripsBitmap);
  EXPECT_GT(s->stripCount, 0);
  ASSERT_NE(s->stripGlyphs, nullptr);
  const uint8_t text[] = "Hi!";
  CharInfo* glyphs[3];
  GlyphLocation* locs[3];
  uint32_t n = 0;
  EXPECT_EQ(FontGetGlyphStrips(font, 3, text, LinearOneByte, &n, glyphs, locs), FontOk);
  // Fatal because the loop reads n entries of locs, which holds three.
  ASSERT_EQ(n, 3u);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_NE(locs[i], nullptr);
    EXPECT_GE(locs[i]->strip, 0);
    EXPECT_LT(locs[i]->strip, s->stripCount);
  }
  Close(font);
}

}  // namespace
