// The "Windows fonts" element: the registry's faces enumerated and named,
// sizes opened as fonts that describe the Windows font, instances shared
// and dropped, baselines shifted, listings with information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/protocol/atom.h"
#include "core/os/xalloc.h"
#include "fonts/glyphstrips.h"
#include "fonts/winfonts.h"
#include "fonts/xlfd.h"
#include "fonts_fixture.h"
#include "platform/win32/gdi.h"
#include "platform/win32/registry.h"

using namespace fonttest;

namespace {

// The one outline file behind both faces: its presence decides whether the tests run, and SetUp
// adds it again under another name with a Shift-JIS character set.
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Points the registry at a directory of the test's own, so each test decides which faces are
// registered. The order in a test is Register, then WinFontSetOptions, then SetPath, and only then
// listing or opening.
class WindowsFonts : public FontGeneration {
 protected:
  // As a member it lives until after TearDown, so the registry is turned away from the directory
  // while this object still exists.
  TempDir reg;
  void SetUp() override {
    FontGeneration::SetUp();
    // A skip here leaves out the test body, but TearDown still runs, so TearDown can't count on
    // the registry directory having been set.
    if (!std::ifstream(kSans)) GTEST_SKIP() << "no DejaVu Sans on this machine";
    xtplat::SetRegistryDirectory((reg.path + "/registry").c_str());
    // A Shift-JIS face of the test's own, made of the same outlines.
    xtplat::AddHostFontFace("XtMincho", kSans, SHIFTJIS_CHARSET);
  }
  // The registry directory and the options are set through global calls and would carry over into
  // the next test, so both are put back after the base fixture has finished.
  void TearDown() override {
    FontGeneration::TearDown();
    xtplat::SetRegistryDirectory(nullptr);
    WinFontSetOptions(0, 1, 256);
  }
  // Writes the values as Name1, Name2 and so on, in the order given. The ASSERT leaves only this
  // helper, not the calling test.
  void Register(const std::vector<std::string>& values) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV\\XTavrin\\Settings\\Font", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, nullptr),
              ERROR_SUCCESS);
    for (size_t i = 0; i < values.size(); ++i) {
      std::string name = "Name" + std::to_string(i + 1);
      // The size of a REG_SZ value counts its terminating null, hence the + 1.
      RegSetValueEx(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(values[i].c_str()),
                    static_cast<DWORD>(values[i].size() + 1));
    }
    RegCloseKey(k);
  }
  // What GDI says of a face at a height.
  TEXTMETRIC Metrics(const char* face, int height, int width = 0, std::vector<INT>* widths = nullptr) {
    LOGFONT lf{};
    // A positive height asks GDI for the height of the whole cell, ascent plus descent, so tests
    // can pass the pixel size of a font name unchanged.
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = FW_NORMAL;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face);
    HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    HFONT f = CreateFontIndirect(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    if (widths) {
      // GetCharWidth takes both ends of its range, so 0 to 255 fills 256 entries.
      widths->resize(256);
      GetCharWidth(dc, 0, 255, widths->data());
    }
    // The old font goes back first, because a font should not be deleted while a device context
    // has it selected.
    SelectObject(dc, old);
    DeleteObject(f);
    DeleteDC(dc);
    return tm;
  }
  // String properties hold an atom, which is turned into its name; others come back as decimal
  // text. A missing property gives an empty string, so comparing it with an expected value fails
  // instead of crashing.
  std::string Prop(FontRecord* f, const char* name) {
    for (int i = 0; i < f->info.nprops; ++i)
      if (std::strcmp(AtomName(f->info.props[i].name), name) == 0)
        return f->info.isStringProp[i] ? AtomName(static_cast<Atom>(f->info.props[i].value))
                                       : std::to_string(f->info.props[i].value);
    return "";
  }
};

TEST_F(WindowsFonts, RegisteredFacesAreNamedPerStyleAndCharacterSet) {
  // The first two values have a face, a family and a number; the other two lack parts and must be
  // passed over, which leaves the two faces counted below.
  Register({"DejaVu Sans,sans,0;", "XtMincho,mincho,10;", "Broken,nofamily;", "Nothing at all"});
  TEXTMETRIC tm = Metrics("DejaVu Sans", 16);
  // The resolution part of the names is taken from GDI's own answer, so the test doesn't depend on
  // the display's dpi.
  const std::string res = "-" + std::to_string(tm.tmDigitizedAspectX) + "-" + std::to_string(tm.tmDigitizedAspectY);
  struct Case {
    int options;
    std::vector<std::string> mincho;  // charsets of the Shift-JIS face
    size_t sans;
  } cases[] = {
      {0x0, {}, 0},
      {0x1, {"jisx0201.1976-0", "jisx0208.1983-0"}, 4},
      {0x5, {"shiftjis-0", "euc-0", "jisx0201.1976-0", "jisx0208.1983-0", "org_kana-0"}, 4},
  };
  for (const Case& c : cases) {
    // Setting the path again for each case builds the names under the new options. The face count
    // must stay 2 rather than grow, and it does so even with options 0, where no name is listed.
    WinFontSetOptions(c.options, 1, 256);
    ASSERT_EQ(SetPath({"Windows fonts"}), 0);
    EXPECT_EQ(gRegisteredFaceCount, 2);
    std::vector<std::string> sans = List("-microsoft windows-sans-*");
    // A face GDI enumerates in several styles adds its names once per style.
    std::sort(sans.begin(), sans.end());
    sans.erase(std::unique(sans.begin(), sans.end()), sans.end());
    ASSERT_EQ(sans.size(), c.sans) << c.options;
    if (c.sans) {
      // Sorted, the four styles run bold-i, bold-r, normal-i, normal-r, so index 0 and index 3 are
      // the two ends. The count was asserted first so that these indexes exist.
      EXPECT_EQ(sans[0], "-microsoft windows-sans-bold-i-normal--0-0" + res + "-p-0-iso8859-0");
      EXPECT_EQ(sans[3], "-microsoft windows-sans-normal-r-normal--0-0" + res + "-p-0-iso8859-0");
    }
    for (const char* style : {"normal-r", "normal-i", "bold-r", "bold-i"}) {
      std::vector<std::string> names = List(std::string("-microsoft windows-mincho-") + style + "-*");
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      std::vector<std::string> want;
      for (const std::string& cs : c.mincho)
        want.push_back(std::string("-microsoft windows-mincho-") + style + "-normal--0-0" + res + "-p-0-" + cs);
      // The cases list character sets in no sorted order, so both sides are sorted before
      // comparing: for 0x5, euc-0 comes first and shiftjis-0 last.
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names, want) << c.options << style;
    }
  }
  EXPECT_TRUE(List("-microsoft windows-nofamily-*").empty());
}

TEST_F(WindowsFonts, AScalableNameOpensAtItsSizeAndSharesTheInstance) {
  Register({"DejaVu Sans,sans,0;"});
  WinFontSetOptions(0x1, 1, 256);
  ASSERT_EQ(SetPath({"Windows fonts"}), 0);
  FontRecord* f = nullptr;
  ASSERT_EQ(Open("-microsoft windows-sans-normal-r-normal--20-*-*-*-p-*-iso8859-0", &f), FontOk);
  std::vector<INT> widths;
  TEXTMETRIC tm = Metrics("DejaVu Sans", 20, 0, &widths);
  EXPECT_EQ(f->info.fontAscent, tm.tmAscent);
  EXPECT_EQ(f->info.fontDescent, tm.tmDescent);
  EXPECT_EQ(f->info.firstCol, tm.tmFirstChar);
  EXPECT_EQ(f->info.lastCol, tm.tmLastChar);
  EXPECT_EQ(f->info.defaultCh, 32);
  GlyphStrips* s = FontGlyphStrips(f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, GlyphStripsWindowsFont);
  EXPECT_NE(s->fontHandle, nullptr);
  EXPECT_EQ(s->charsetCode, 0);
  // Each character is as wide as GDI says, with no bitmap.
  for (int ch : {'A', 'i', 'W', ' '}) {
    uint8_t c = static_cast<uint8_t>(ch);
    CharInfo* g = nullptr;
    uint32_t n = 0;
    f->lookupGlyphs(f, 1, &c, LinearOneByte, &n, &g);
    ASSERT_EQ(n, 1u);
    // The advance leaves out the overhang GDI includes in its widths, while the right bearing
    // keeps the full width.
    EXPECT_EQ(g->metrics.characterWidth, widths[ch] - tm.tmOverhang) << ch;
    EXPECT_EQ(g->metrics.rightSideBearing, widths[ch]);
    EXPECT_EQ(g->bits, nullptr);
  }
  std::string name = Prop(f, "FONT");
  EXPECT_EQ(name.rfind("-microsoft windows-sans-normal-r-normal--20-", 0), 0u) << name;
  // Average width in a font name is in tenths of a pixel: an average of 10 pixels is written as
  // 100. QUAD_WIDTH below holds plain pixels.
  EXPECT_NE(name.find("-p-" + std::to_string(tm.tmAveCharWidth * 10) + "-iso8859-0"), std::string::npos) << name;
  EXPECT_EQ(Prop(f, "QUAD_WIDTH"), std::to_string(tm.tmAveCharWidth));

  // The same size again is the same font; an add-style is another instance
  // whose baseline moved.
  FontRecord* again = nullptr;
  ASSERT_EQ(Open("-microsoft windows-sans-normal-r-normal--20-*-*-*-p-*-iso8859-0", &again), FontOk);
  EXPECT_EQ(again, f);
  FontRecord* shifted = nullptr;
  ASSERT_EQ(Open("-microsoft windows-sans-normal-r-normal-p2-20-*-*-*-p-*-iso8859-0", &shifted), FontOk);
  EXPECT_NE(shifted, f);
  // p2 takes 2 from the ascent and adds 2 to the descent, so the height stays the same; m3 below
  // goes the other way and adds 3 to the ascent.
  EXPECT_EQ(shifted->info.fontAscent, tm.tmAscent - 2);
  EXPECT_EQ(shifted->info.fontDescent, tm.tmDescent + 2);
  FontRecord* raised = nullptr;
  ASSERT_EQ(Open("-microsoft windows-sans-normal-r-normal-m3-20-*-*-*-p-*-iso8859-0", &raised), FontOk);
  EXPECT_EQ(raised->info.fontAscent, tm.tmAscent + 3);
  // Both again and f are closed although they are one font, since each successful open holds its
  // own reference. One left out would keep an instance alive and fail the count below.
  Close(again);
  Close(f);
  Close(shifted);
  Close(raised);
  // Closed, the instance is gone: the next open makes a font anew.
  auto* dir = static_cast<FontDirectory*>(gFontPath[0]->privateData);
  for (int32_t i = 0; i < dir->scalable.used; ++i)
    if (dir->scalable.entries[i].extra) {
      EXPECT_EQ(dir->scalable.entries[i].extra->numScaled, 0);
    }
  EXPECT_EQ(Open("-microsoft windows-nosuch-normal-r-normal--20-*-*-*-p-*-iso8859-0", &f), FontBadName);
  // An overlong name only has to fail, with whatever error; an unknown family above must give
  // FontBadName.
  std::string tooLong(1100, 'x');
  EXPECT_NE(Open(tooLong, &f), FontOk);
}

TEST_F(WindowsFonts, ShiftJisFacesGiveTheJisMatrixAndHalfWidthKana) {
  Register({"XtMincho,mincho,10;"});
  // The first test shows that shiftjis-0 and org_kana-0 are named with 0x5 but not with 0x1, so
  // this test needs the wider options.
  WinFontSetOptions(0x5, 1, 256);
  ASSERT_EQ(SetPath({"Windows fonts"}), 0);
  FontRecord* jis = nullptr;
  ASSERT_EQ(Open("-microsoft windows-mincho-normal-r-normal--16-*-*-*-p-*-jisx0208.1983-0", &jis), FontOk);
  // Rows 33 to 116 are 0x21 to 0x74 and columns 33 to 126 are 0x21 to 0x7E, so the default
  // character 0x2121 is the very first cell.
  EXPECT_EQ(jis->info.firstRow, 33);
  EXPECT_EQ(jis->info.lastRow, 116);
  EXPECT_EQ(jis->info.firstCol, 33);
  EXPECT_EQ(jis->info.lastCol, 126);
  EXPECT_EQ(jis->info.defaultCh, 0x2121);
  std::vector<INT> unused;
  TEXTMETRIC tm = Metrics("XtMincho", 16);
  // Every cell is as wide as the full-width space, and the registered 10%
  // moves the baseline down.
  int shift = static_cast<int>(0.1 * (tm.tmAscent + tm.tmDescent));
  // With ascent and descent adding up to 16, the shift is 0.1 x 16 = 1.6, cut to 1 here. The
  // tolerance of one pixel allows for different rounding in the font.
  EXPECT_NEAR(jis->info.fontAscent, tm.tmAscent - shift, 1);
  EXPECT_NEAR(jis->info.fontDescent, tm.tmDescent + shift, 1);
  EXPECT_EQ(jis->info.minbounds.characterWidth, jis->info.maxbounds.characterWidth);
  EXPECT_GT(jis->info.maxbounds.characterWidth, 0);
  EXPECT_TRUE(jis->info.flags & FontInfoAllExist);
  // The row byte comes first: row 0x30 is 48 and column 0x21 is 33, both inside the ranges checked
  // above.
  uint8_t pair[2] = {0x30, 0x21};
  CharInfo* g = nullptr;
  uint32_t n = 0;
  jis->lookupGlyphs(jis, 1, pair, MatrixTwoByte, &n, &g);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(g->metrics.characterWidth, jis->info.maxbounds.characterWidth);
  EXPECT_EQ(FontGlyphStrips(jis)->charsetCode, 201);

  FontRecord* sjis = nullptr;
  ASSERT_EQ(Open("-microsoft windows-mincho-normal-r-normal--16-*-*-*-p-*-shiftjis-0", &sjis), FontOk);
  EXPECT_EQ(Prop(sjis, "LANGUAGE"), "japanese");
  std::string twin = Prop(sjis, "ASSOCIATE_FONT");
  EXPECT_NE(twin.find("-jisx0208.1983-0"), std::string::npos) << twin;
  // Lead bytes are no characters of their own.
  uint8_t lead = 0x81;
  CharMetrics* m = nullptr;
  // The lookup still returns one entry for the lead byte, with no width, rather than leaving the
  // character out.
  sjis->lookupMetrics(sjis, 1, &lead, LinearOneByte, &n, &m);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(m->characterWidth, 0);

  FontRecord* kana = nullptr;
  ASSERT_EQ(Open("-microsoft windows-mincho-normal-r-normal--16-*-*-*-p-*-org_kana-0", &kana), FontOk);
  EXPECT_EQ(kana->info.firstCol, 0x20);
  EXPECT_EQ(kana->info.lastCol, 0x5F);
  Close(jis);
  Close(sjis);
  Close(kana);
}

TEST_F(WindowsFonts, ListingWithInformationAndAMissingKey) {
  Register({"DejaVu Sans,sans,0;"});
  WinFontSetOptions(0x1, 1, 256);
  ASSERT_EQ(SetPath({"Windows fonts"}), 0);
  FontPathElement* fpe = gFontPath[0];
  const std::string pattern = "-microsoft windows-sans-bold-r-normal-p1-18-*-*-*-*-*-iso8859-0";
  void* state = nullptr;
  // Calls the element's own listing functions directly. The state made here must be handed to each
  // following call, which steps through the names.
  ASSERT_EQ(WinFontStartListFontsWithInfo(nullptr, fpe, pattern.c_str(), static_cast<int>(pattern.size()), 10, &state),
            FontOk);
  const char* name = nullptr;
  int length = 0, remaining = 0;
  FontInfo* info = nullptr;
  const char* alias = nullptr;
  ASSERT_EQ(WinFontListNextWithInfo(nullptr, fpe, &name, &length, &info, &remaining, &alias, state), FontOk);
  // The name is built from the returned length, without relying on a terminating null.
  std::string got(name, static_cast<size_t>(length));
  EXPECT_EQ(got.rfind("-microsoft windows-sans-bold-r-normal-p1-18-", 0), 0u) << got;
  TEXTMETRIC tm = Metrics("DejaVu Sans", 18);
  // The p1 in the pattern already shows in the listed information: the ascent is one less than
  // GDI's, though the test never opened the font.
  EXPECT_EQ(info->fontAscent, tm.tmAscent - 1);
  while (remaining > 0)
    ASSERT_EQ(WinFontListNextWithInfo(nullptr, fpe, &name, &length, &info, &remaining, &alias, state), FontOk);
  // Once remaining has reached 0, one more call reports the end of the list as FontBadName.
  EXPECT_EQ(WinFontListNextWithInfo(nullptr, fpe, &name, &length, &info, &remaining, &alias, state), FontBadName);

  // No key at all: the element is there, and empty.
  xtplat::SetRegistryDirectory((reg.path + "/other").c_str());
  // Nothing was written under this directory. The path has to be set again for the element to drop
  // the names it read before, and a missing key is no error.
  ASSERT_EQ(SetPath({"Windows fonts"}), 0);
  EXPECT_TRUE(List("*").empty());
  EXPECT_EQ(WinFontResetElement(gFontPath[0]), FontResetRefused);
}

}  // namespace
