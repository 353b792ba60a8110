// XLFD names: parsing, rewriting, completion, wildcard matching, ranges and
// composition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fnmatch.h>
#include <string>

#include "core/os/xalloc.h"
#include "fonts/xlfd.h"

namespace {

// ParseXlfdName edits the name in place, so a literal is first copied into a writable buffer of
// MaxFontNameLength, the size the parser may fill. Depending on the mode, v receives the parsed
// values or supplies the ones to write. The refusal text has no leading dash, so it can't equal
// any name expected here.
std::string Rewrite(const char* name, int mode, ScalableValues* v) {
  char buf[MaxFontNameLength];
  std::snprintf(buf, sizeof buf, "%s", name);
  if (!ParseXlfdName(buf, v, mode)) return "<refused>";
  return buf;
}

TEST(Xlfd, ParsesOnlyFourteenFieldNames) {
  ScalableValues v;
  char ok[] = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1";
  // The leading star stands in for "-misc", so thirteen dashes are enough here, while the next
  // name has thirteen dashes without a star and is refused.
  char star[] = "*-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1";
  char thirteen[] = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859";
  char fifteen[] = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1-x";
  // A size field must be a number to its end: "1x" refuses the whole name.
  char letters[] = "-misc-fixed-medium-r-normal--1x-120-75-75-c-70-iso8859-1";
  EXPECT_EQ(ParseXlfdName(ok, &v, XlfdParseOnly), 1);
  EXPECT_EQ(v.pixel, 13);
  EXPECT_EQ(v.point, 120);
  EXPECT_EQ(v.x, 75);
  EXPECT_EQ(v.width, 70);
  EXPECT_EQ(ParseXlfdName(star, &v, XlfdParseOnly), 1);
  EXPECT_EQ(ParseXlfdName(thirteen, &v, XlfdParseOnly), 0);
  EXPECT_EQ(ParseXlfdName(fifteen, &v, XlfdParseOnly), 0);
  EXPECT_EQ(ParseXlfdName(letters, &v, XlfdParseOnly), 0);

  // One number in the size field becomes a diagonal matrix, so 12 gives [12 0 0 12]. A starred
  // point size is recorded in supplied as a wildcard, and a starred resolution is stored as -1.
  char twelve[] = "-*-*-*-*-*-*-12-*-*-*-*-*-*-*";
  ASSERT_EQ(ParseXlfdName(twelve, &v, XlfdParseOnly), 1);
  EXPECT_EQ(v.supplied, PixelSizeScalar | PointSizeWildcard);
  EXPECT_EQ(v.pixelMatrix[0], 12);
  EXPECT_EQ(v.pixelMatrix[1], 0);
  EXPECT_EQ(v.pixelMatrix[3], 12);
  EXPECT_EQ(v.x, -1);

  // Inside a matrix '~' is the minus sign, because '-' separates fields: ~1.5 is read as -1.5. The
  // mask below leaves out whatever bits the point size field adds.
  char matrix[] = "-a-b-c-d-e-f-[12 ~1.5 0 12]-0-75-75-c-0-x-y";
  ASSERT_EQ(ParseXlfdName(matrix, &v, XlfdParseOnly), 1);
  EXPECT_EQ(v.supplied & PixelSizeMask, PixelSizeArray);
  EXPECT_EQ(v.pixelMatrix[1], -1.5);
}

TEST(Xlfd, RewritesSizeFields) {
  ScalableValues v;
  EXPECT_EQ(Rewrite("-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1", XlfdReplaceWithZeros, &v),
            "-misc-fixed-medium-r-normal--0-0-*-*-c-0-iso8859-1");
  // All six fields from pixel size to average width become stars, even the empty spacing field.
  // The bracketed subset is cut from the name, and only the flag in supplied tells that it was
  // there.
  EXPECT_EQ(Rewrite("-misc-fixed-medium-r-normal--13-120-75-75--70-iso8859-1[65 66]", XlfdReplaceWithWildcards, &v),
            "-misc-fixed-medium-r-normal--*-*-*-*-*-*-iso8859-1");
  EXPECT_TRUE(v.supplied & CharSubsetSpecified);

  // From here the values are input. With -1 in x, y and width, the 75, 75 and 0 already in the
  // name come out unchanged, and only the pixel size is replaced.
  ScalableValues g{};
  g.supplied = PixelSizeArray;
  g.pixelMatrix[0] = 12;
  g.pixelMatrix[3] = 12;
  g.x = g.y = -1;
  g.width = -1;
  EXPECT_EQ(Rewrite("-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1", XlfdWriteValues, &g),
            "-misc-fixed-medium-r-normal--[12 0 0 12]-0-75-75-c-0-iso8859-1");
  g.pixelMatrix[1] = -2.5;
  g.width = -80;  // below -1: its negation
  EXPECT_EQ(Rewrite("-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1", XlfdWriteValues, &g),
            "-misc-fixed-medium-r-normal--[12 ~2.5 0 12]-0-75-75-c-80-iso8859-1");

  // Clearing ignores the "sans" held in s and empties the sixth field, but keeps its dash, so the
  // name still has fourteen fields.
  ScalableValues s{};
  std::snprintf(s.addStyle, sizeof s.addStyle, "sans");
  EXPECT_EQ(Rewrite("-a-b-c-d-e-serif-1-2-3-4-m-6-x-y", XlfdClearAddStyle, &s), "-a-b-c-d-e--1-2-3-4-m-6-x-y");
  EXPECT_EQ(Rewrite("-a-b-c-d-e-serif-1-2-3-4-m-6-x-y", XlfdWriteAddStyle, &s), "-a-b-c-d-e-sans-1-2-3-4-m-6-x-y");
}

// The parser gets no buffer length and must keep to MaxFontNameLength by itself. A result that
// would not fit has to be refused, not cut.
TEST(Xlfd, WritingValuesNeverOverflowsTheNameBuffer) {
  // A name near the limit with values and ranges that would not fit.
  std::string name = "-" + std::string(950, 'f') + "-b-c-d-e--0-0-75-75-c-0-iso8859-1";
  ScalableValues v{};
  v.supplied = PixelSizeArray | PointSizeArray;
  // Negative numbers with many digits and a three-digit exponent make the eight matrix entries
  // about as long as they can be written.
  for (int i = 0; i < 4; ++i) v.pixelMatrix[i] = v.pointMatrix[i] = -1.23456789e300;
  v.x = v.y = 2147483647;
  v.width = 2147483647;
  FontCharRange ranges[40];
  // Each range is one whole row: range 5 runs from 0x0500 to 0x05FF.
  for (int i = 0; i < 40; ++i) ranges[i] = {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(i), 0xFF};
  v.ranges = ranges;
  v.rangeCount = 40;
  // Sixteen bytes beyond the limit serve as a guard. They are set to 'Z' before the name is copied
  // in, so any write past MaxFontNameLength changes one of them.
  char buf[MaxFontNameLength + 16];
  std::memset(buf, 'Z', sizeof buf);
  std::memcpy(buf, name.c_str(), name.size() + 1);
  EXPECT_EQ(ParseXlfdName(buf, &v, XlfdWriteValues), 0);
  for (size_t i = MaxFontNameLength; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'Z');

  // Without the long family the same values fit, and the ranges stop in time.
  char small[MaxFontNameLength];
  std::snprintf(small, sizeof small, "-a-b-c-d-e--0-0-75-75-c-0-iso8859-1");
  ASSERT_EQ(ParseXlfdName(small, &v, XlfdWriteValues), 1);
  EXPECT_LT(std::strlen(small), static_cast<size_t>(MaxFontNameLength));
  // However many of the forty ranges were written, the list must be closed. A name ending inside a
  // number would denote a different subset.
  EXPECT_EQ(small[std::strlen(small) - 1], ']');
}

// The text form drops the zero before the point and writes minus as '~'. 1234 goes to exponent
// form with all four digits kept, although plain digits would be shorter.
TEST(Xlfd, FormatsRealsAsNamesWriteThem) {
  struct {
    double v;
    const char* text;
  } cases[] = {{0.05, ".05"}, {-3.5, "~3.5"}, {12, "12"}, {1234, "1.234e+03"}, {0, "0"}, {-0.25, "~.25"}};
  for (auto& c : cases) {
    char buf[80];
    EXPECT_STREQ(FormatXlfdReal(c.v, buf, false), c.text) << c.v;
  }
  char buf[80];
  // The last argument asks for a leading space, which separates the entries of a matrix.
  EXPECT_STREQ(FormatXlfdReal(1.5, buf, true), " 1.5");
  double r;
  // Reading stops at the closing bracket, and a non-null result means success. The exponent may
  // carry a plus sign: ~2.5e+1 is -2.5 times 10.
  EXPECT_NE(ParseXlfdReal("~2.5e+1]", &r), nullptr);
  EXPECT_EQ(r, -25);
  EXPECT_EQ(RoundToThreeDigits(15.4176), 15.4);
}

TEST(Xlfd, CompletesSizesFromResolution) {
  // The geometry is kept outside the values and outlives a test, so it is set before anything that
  // relies on the screen's resolution.
  SetFontScreenGeometry(1024, 768, 0, 0);  // unknown size: 75 dpi
  ScalableValues d{};
  ScalableValues v{};
  v.supplied = PixelSizeScalar;
  v.pixelMatrix[0] = v.pixelMatrix[3] = 16;
  v.x = v.y = -1;
  ASSERT_EQ(CompleteScalableValues(&v, &d), 1);
  EXPECT_EQ(v.x, 75);
  // A point is 1/72.27 inch: 16 pixels at 75 dpi are 16 * 72.27 / 75 = 15.4176 points, rounded to
  // three digits as 15.4. The integer field point counts tenths, hence 154 below.
  EXPECT_NEAR(v.pointMatrix[0], 15.4, 1e-9);
  EXPECT_NEAR(v.pointMatrix[3], 15.4, 1e-9);
  EXPECT_EQ(v.pixelMatrix[0], 16);
  EXPECT_EQ(v.pixelMatrix[3], 16);
  EXPECT_EQ(v.pixel, 16);
  EXPECT_EQ(v.point, 154);

  // 12 points at 75 dpi are about 12.5 pixels, which contradicts the 30 given. When both sizes are
  // supplied they must agree, or completion fails.
  ScalableValues bad{};
  bad.supplied = PixelSizeScalar | PointSizeScalar;
  bad.pixelMatrix[0] = bad.pixelMatrix[3] = 30;
  bad.pointMatrix[0] = bad.pointMatrix[3] = 12;
  bad.x = bad.y = 75;
  EXPECT_EQ(CompleteScalableValues(&bad, &d), 0);

  // With no size at all, completion falls back to 12 points, stored as 120 tenths.
  ScalableValues none{};
  none.x = none.y = -1;
  ASSERT_EQ(CompleteScalableValues(&none, &d), 1);
  EXPECT_EQ(none.point, 120);
}

TEST(Xlfd, ScreenResolutionSurvivesUnknownMillimetres) {
  int n = 0;
  // Each axis is measured by itself, as pixels * 25.4 / millimetres, and then snapped to 75 or
  // 100. 1024 pixels on 270 mm give 96.3, and 640 give 60.2.
  SetFontScreenGeometry(1024, 640, 270, 270);
  const FontResolution* r = ScreenResolutionsForFonts(&n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(r->xResolution, 100);  // 96.3 dpi
  EXPECT_EQ(r->yResolution, 75);   // 60.2 dpi
  // Zero millimetres can't be divided by, so both axes take the 75 dpi default.
  SetFontScreenGeometry(1024, 768, 0, 0);
  r = ScreenResolutionsForFonts(&n);
  EXPECT_EQ(r->xResolution, 75);
  EXPECT_EQ(r->pointSize, 120);
}

TEST(Xlfd, PatternMatchAgreesWithShellWildcards) {
  const char* names[] = {
      "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1",
      "-misc-fixed-bold-r-normal--13-120-75-75-c-80-iso8859-1",
      "-misc-fixed-medium-r-normal--14-130-75-75-c-70-iso8859-1",
      "-sony-fixed-medium-r-normal--16-120-100-100-c-80-iso8859-1",
      "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1",
      "fixed",
      "6x13",
      "-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1",
  };
  const char* patterns[] = {"*-fixed-*-13-*", "*", "-misc-*", "*-13-*", "-*-fixed-medium-r-*-*-13-*-*-*-*-*-*-*",
                            "*fixed*", "6x1?", "-misc-fixed-*-iso10646-1", "*-*-*-*-*-*-*-*-*-*-*-*-*-*-*",
                            "-*-*-*-*-*-*-0-0-*-*-*-0-*-*", "?ixed"};
  // Every pattern is tried on every name, with the C library's fnmatch as the independent answer.
  for (const char* p : patterns)
    for (const char* n : names) {
      // PatternMatch doesn't count dashes itself; the caller passes the counts for pattern and
      // name.
      int pd = CountDashes(p, std::strlen(p)), nd = CountDashes(n, std::strlen(n));
      // Our '*' may not swallow dashes the pattern still needs; fnmatch
      // knows no dashes, so it agrees whenever the string has enough.
      bool want = nd >= pd && fnmatch(p, n, 0) == 0;
      EXPECT_EQ(PatternMatch(p, pd, n, nd), want ? 1 : 0) << p << " against " << n;
    }
  EXPECT_EQ(PatternMatch("-*-*", 2, "a-b", 1), 0);  // fewer dashes than the pattern
}

// Nothing here measures time: a matcher that backtracks over every star would simply not finish.
// Both patterns end in a letter the string lacks, so every possible split has to be ruled out
// before the answer is 0.
TEST(Xlfd, PatternMatchOfManyStarsIsFast) {
  std::string pat(400, '*');
  pat += "x";
  std::string str(1000, 'a');
  EXPECT_EQ(PatternMatch(pat.c_str(), 0, str.c_str(), 0), 0);
  std::string p2;
  for (int i = 0; i < 200; ++i) p2 += "*a";
  p2 += "*b";
  EXPECT_EQ(PatternMatch(p2.c_str(), 0, str.c_str(), 0), 0);
}

TEST(Xlfd, CharacterRanges) {
  int32_t n = 0;
  // An underscore joins the two ends of a range, and a lone number is a range of one. The high
  // byte of a code is the row and the low byte the column. The returned array belongs to the
  // caller.
  FontCharRange* r = ParseCharRanges("-a-b-c-d-e-f-12-0-75-75-c-0-iso10646-1[0x20_0x7e 0xa0]", &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(r[0].minRow, 0);
  EXPECT_EQ(r[0].minCol, 0x20);
  EXPECT_EQ(r[0].maxCol, 0x7e);
  EXPECT_EQ(r[1].minCol, 0xa0);
  XallocFree(r);
  r = ParseCharRanges("-a-b-c-d-e-f-12-0-75-75-c-0-iso10646-1[65 0x10000 66]", &n);
  EXPECT_EQ(n, 1);  // a number above 0xFFFF ends the list
  XallocFree(r);
  // This name has only thirteen fields, and a subset is read only behind a complete name, so the
  // result is null.
  EXPECT_EQ(ParseCharRanges("-a-b-c-d-e-f-12-0-75-75-c-0-iso10646[65]", &n), nullptr);

  // Row/column mode: rows 0x21..0x23 give three ranges; a touching range joins.
  FontCharRange* list = nullptr;
  int32_t count = 0;
  // Columns 0x21 to 0x7E don't fill a row, so the three rows can't be one run of codes and are
  // stored one by one.
  FontCharRange rows{0x21, 0x21, 0x23, 0x7E};
  ASSERT_EQ(AddCharRange(&rows, &count, &list, 0), FontOk);
  EXPECT_EQ(count, 3);
  // Column 0x7F follows directly on 0x7E in row 0x21, so the first entry grows to 0x90 and the
  // count stays 3.
  FontCharRange next{0x21, 0x7F, 0x21, 0x90};
  ASSERT_EQ(AddCharRange(&next, &count, &list, 0), FontOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(list[0].maxCol, 0x90);
  XallocFree(list);
  // A new list starts from a null pointer and a zero count, and AddCharRange allocates and grows
  // it.
  list = nullptr;
  count = 0;
  for (int i = 0; i < 40; ++i) {
    // The codes 0, 2, 4 up to 78 never touch, so nothing merges and the array has to grow to forty
    // entries.
    FontCharRange one{0, static_cast<uint8_t>(2 * i), 0, static_cast<uint8_t>(2 * i)};
    ASSERT_EQ(AddCharRange(&one, &count, &list, 1), FontOk);
  }
  EXPECT_EQ(count, 40);
  // 0 to 100 covers all forty entries, which must collapse into one.
  FontCharRange fill{0, 0, 0, 100};
  ASSERT_EQ(AddCharRange(&fill, &count, &list, 1), FontOk);
  EXPECT_EQ(count, 1);
  XallocFree(list);
}

TEST(Xlfd, ComposesAndExpandsNames) {
  // In a template '+' keeps the name's field and plain text replaces it, as "bold" does for
  // "medium".
  char* c = ComposeNameFromTemplate("-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1",
                                    "-+-+-bold-+-?normal-+-+-+-+-+-+-+-+-1");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "-misc-fixed-bold-r-normal--13-120-75-75-c-70-iso8859-1");
  XallocFree(c);
  // Text after '?' fills a field that is a star in the name: the fifth field becomes "wide".
  c = ComposeNameFromTemplate("-misc-fixed-medium-r-*--13-120-75-75-c-70-iso8859-2", "-+-+-+-+-?wide-+-+-+-+-+-+-+-+-+");
  EXPECT_STREQ(c, "-misc-fixed-medium-r-wide--13-120-75-75-c-70-iso8859-2");
  XallocFree(c);
  // The length 17 is that of the text without its terminator. The single star grows into eleven,
  // which with "misc", "iso8859" and "1" makes fourteen fields.
  char* e = ExpandToFullPattern("-misc-*-iso8859-1", 17);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(CountDashes(e, std::strlen(e)), 14);
  EXPECT_STREQ(e, "-misc-*-*-*-*-*-*-*-*-*-*-*-iso8859-1");
  XallocFree(e);
  // Two stars could share the eleven missing fields in many ways, and the result is null.
  EXPECT_EQ(ExpandToFullPattern("-a-*-*", 6), nullptr);
}

TEST(Xlfd, LowersLatin1Capitals) {
  // Latin-1 capitals lie 0x20 below their small letters, from 0xC0 to 0xDE. 0xD7 in that span is
  // the multiplication sign and 0xDF is already a small letter, so both must stay. The length
  // passed leaves out the terminator, which the copy has to add.
  const char in[] = "ABCxyz\xC0\xD6\xD7\xD8\xDE\xDF";
  char out[sizeof in];
  LowerLatin1Copy(out, in, sizeof in - 1);
  EXPECT_STREQ(out, "abcxyz\xE0\xF6\xD7\xF8\xFE\xDF");
}

}  // namespace
