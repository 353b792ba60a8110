// Text in a host face of the Shift-JIS character set: a double-byte
// character is one cell of the face's double-byte width, measured and drawn
// as such; a lead byte without its trail byte is a byte of its own. A
// character the face lacks comes from a face linked to it (a Japanese face
// whose Latin letters come from elsewhere is common), else it is the face's
// missing-glyph box, as wide as the face says; the stock fonts draw
// Japanese text in the host's Japanese face.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

namespace {

std::vector<std::string> JapaneseFaces() {
  std::vector<std::string> faces;
  HDC dc = CreateCompatibleDC(nullptr);
  EnumFonts(dc, nullptr,
            [](const LOGFONT* lf, const TEXTMETRIC*, DWORD type, LPARAM data) -> int {
              if (type == TRUETYPE_FONTTYPE && lf->lfCharSet == SHIFTJIS_CHARSET)
                reinterpret_cast<std::vector<std::string>*>(data)->push_back(lf->lfFaceName);
              return 1;
            },
            reinterpret_cast<LPARAM>(&faces));
  DeleteDC(dc);
  return faces;
}

// A DC on a white one-bit bitmap with a font selected; black text.
struct TextDc {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm;
  HGDIOBJ oldBm, oldFont;
  HFONT font = nullptr;
  TEXTMETRIC tm{};
  TextDc(HFONT f, int width, int height, bool own) : bm(CreateBitmap(width, height, 1, 1, nullptr)) {
    if (own) font = f;
    oldBm = SelectObject(dc, bm);
    oldFont = SelectObject(dc, f);
    GetTextMetrics(dc, &tm);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
  }
  ~TextDc() {
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBm);
    if (font) DeleteObject(font);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  int InkIn(int x0, int x1) const {
    int n = 0;
    for (int y = 0; y < tm.tmHeight; ++y)
      for (int x = x0; x < x1; ++x) n += GetPixel(dc, x, y) == RGB(0, 0, 0);
    return n;
  }
};

HFONT FaceFont(const std::string& face, int height) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face.c_str());
  return CreateFontIndirect(&lf);
}

TEST(HostText, DoubleByteCharactersAreOneCellEach) {
  // Every Japanese face of the host, whichever it lists first.
  std::vector<std::string> faces = JapaneseFaces();
  if (faces.empty()) GTEST_SKIP() << "the host has no Japanese face";
  for (const std::string& face : faces) {
    SCOPED_TRACE(face);
    TextDc t(FaceFont(face, -16), 120, 24, true);
    INT a = 0, wide = 0;
    ASSERT_TRUE(GetCharWidth(t.dc, 'A', 'A', &a));
    ASSERT_TRUE(GetCharWidth(t.dc, 0x93FA, 0x93FA, &wide));  // 日
    ASSERT_GT(a, 0);
    ASSERT_GT(wide, a);
    const char text[] = "A\x93\xFA" "A";
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint(t.dc, text, 4, &sz));
    EXPECT_EQ(sz.cx, a + wide + a);
    // Cut after the lead byte: that byte is measured on its own (no glyph).
    ASSERT_TRUE(GetTextExtentPoint(t.dc, text, 2, &sz));
    EXPECT_LT(sz.cx, a + wide);

    ASSERT_TRUE(TextOut(t.dc, 0, 0, text, 4));
    EXPECT_GT(t.InkIn(0, a), 5) << "the letter is drawn";
    EXPECT_GT(t.InkIn(a, a + wide), 20) << "the character is drawn in its cell";
    EXPECT_GT(t.InkIn(a + wide, a + wide + a), 5) << "the next character follows the cell";
    EXPECT_EQ(t.InkIn(a + wide + a + 1, 120), 0);
    // An advance array gives the pair's two entries to the one cell.
    PatBlt(t.dc, 0, 0, 120, 24, WHITENESS);
    const INT dx[4] = {a, 30, 0, a};
    ASSERT_TRUE(ExtTextOut(t.dc, 0, 0, 0, nullptr, text, 4, dx));
    EXPECT_GT(t.InkIn(a + 30, a + 30 + a), 5);
    EXPECT_EQ(t.InkIn(a + wide, a + 30), 0);
  }
}

// A user-defined character (Shift-JIS 0xF040 on, private use in Unicode)
// that no face of the host has; 0 when every one is had.
unsigned UserCharacterNoFaceHas() {
  if (FcInit() != FcTrue) return 0;
  for (unsigned code = 0xF040; code <= 0xF07E; ++code) {
    FcPattern* pat = FcPatternCreate();
    FcCharSet* chars = FcCharSetCreate();
    FcCharSetAddChar(chars, 0xE000 + (code - 0xF040));
    FcPatternAddCharSet(pat, FC_CHARSET, chars);
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = FcFontList(nullptr, pat, os);
    bool had = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcCharSetDestroy(chars);
    FcPatternDestroy(pat);
    if (!had) return code;
  }
  return 0;
}

TEST(HostText, MissingGlyphsAreBorrowedElseTheBoxAndCounted) {
  std::vector<std::string> faces = JapaneseFaces();
  if (faces.empty()) GTEST_SKIP() << "the host has no Japanese face";
  const unsigned nobody = UserCharacterNoFaceHas();
  for (const std::string& face : faces) {
    SCOPED_TRACE(face);
    TextDc t(FaceFont(face, -16), 160, 24, true);
    // Latin letters, kana and kanji: drawn, and none of them as the box.
    const char text[] = "Ai\x82\xA0\x93\xFA";  // Aiあ日
    uint64_t before = xtplat::MissingGlyphCount();
    ASSERT_TRUE(TextOut(t.dc, 0, 0, text, 6));
    EXPECT_EQ(xtplat::MissingGlyphCount(), before);
    SIZE sz{};
    GetTextExtentPoint(t.dc, text, 6, &sz);
    EXPECT_GT(t.InkIn(0, sz.cx), 40);
    INT narrow = 0, wide = 0;
    GetCharWidth(t.dc, 'i', 'i', &narrow);
    GetCharWidth(t.dc, 'W', 'W', &wide);
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wide, 0);
    if (!nobody) continue;
    // The character nobody has is the face's box, one cell wide, and is
    // told as such.
    PatBlt(t.dc, 0, 0, 160, 24, WHITENESS);
    const char pua[2] = {static_cast<char>(nobody >> 8), static_cast<char>(nobody & 0xFF)};
    INT cell = 0;
    GetCharWidth(t.dc, nobody, nobody, &cell);
    ASSERT_TRUE(GetTextExtentPoint(t.dc, pua, 2, &sz));
    EXPECT_GT(cell, 0);
    EXPECT_EQ(sz.cx, cell);
    std::vector<std::string> last;
    ASSERT_TRUE(TextOut(t.dc, 0, 0, pua, 2));
    EXPECT_EQ(xtplat::MissingGlyphCount(&last), before + 1);
    ASSERT_FALSE(last.empty());
    char want[16];
    std::snprintf(want, sizeof want, "0x%X ", nobody);
    EXPECT_EQ(last.back().rfind(want, 0), 0u) << last.back();
  }
  if (!nobody) GTEST_SKIP() << "every user-defined character has a face here";
}

TEST(HostText, StockFontsDrawJapaneseInTheHostsJapaneseFace) {
  char face[LF_FACESIZE] = {};
  if (!xtplat::HostUiFace(SHIFTJIS_CHARSET, false, face)) GTEST_SKIP() << "the host has no Japanese face";
  // "設定 OK" in Shift-JIS.
  const char text[] = "\x90\xDD\x92\xE8 OK";
  struct Case {
    int stock;
    const char* name;  // null: the host face's own
  };
  const Case cases[] = {{SYSTEM_FONT, "System"}, {DEFAULT_GUI_FONT, nullptr}, {OEM_FIXED_FONT, "Terminal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stock);
    TextDc t(static_cast<HFONT>(GetStockObject(c.stock)), 200, 32, false);
    char got[LF_FACESIZE] = {};
    GetTextFace(t.dc, sizeof got, got);
    EXPECT_STREQ(got, c.name ? c.name : face);
    EXPECT_EQ(t.tm.tmCharSet, SHIFTJIS_CHARSET);
    uint64_t before = xtplat::MissingGlyphCount();
    ASSERT_TRUE(TextOut(t.dc, 0, 0, text, 7));
    EXPECT_EQ(xtplat::MissingGlyphCount(), before);
    INT wide = 0, space = 0, o = 0;
    GetCharWidth(t.dc, 0x90DD, 0x90DD, &wide);
    GetCharWidth(t.dc, ' ', ' ', &space);
    GetCharWidth(t.dc, 'O', 'O', &o);
    ASSERT_GT(o, 0);
    EXPECT_GT(t.InkIn(0, wide), 20) << "the kanji is drawn";
    EXPECT_GT(t.InkIn(2 * wide + space, 2 * wide + space + 2 * o), 10) << "the letters are drawn";
  }
  // DEFAULT_GUI_FONT is 9 points at 96 dpi.
  TextDc gui(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), 8, 8, false);
  EXPECT_EQ(gui.tm.tmHeight - gui.tm.tmInternalLeading, 12);
}

// The Unicode calls draw the very glyphs the A calls draw for the same
// characters, in a face of either character set (the W calls give each
// character its own advance, so the kana of a proportional face, which the
// A calls put in a cell, are left out); what no face has is the box, told
// as missing.
TEST(HostText, UnicodeTextDrawsWhatItsCodePageFormDraws) {
  struct Row {
    std::string face;
    BYTE charSet;
    std::string ansi;
    std::u16string wide;
  };
  std::vector<Row> rows = {{"DejaVu Sans", ANSI_CHARSET, "Gr\xF6\xDF" "e \xC4", u"Gr\u00F6\u00DFe \u00C4"}};
  for (const std::string& face : JapaneseFaces())
    rows.push_back({face, SHIFTJIS_CHARSET, "\x93\xFA\x96\x7B" "A", u"\u65E5\u672CA"});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.face);
    LOGFONT lf{};
    lf.lfHeight = -16;
    lf.lfCharSet = r.charSet;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", r.face.c_str());
    TextDc t(CreateFontIndirect(&lf), 160, 24, true);
    // The text's pixels, and how many of them two pictures differ in (a
    // failure says only that).
    auto picture = [&] {
      std::string bits;
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 160; ++x) bits += GetPixel(t.dc, x, y) == RGB(0, 0, 0) ? '#' : '.';
      PatBlt(t.dc, 0, 0, 160, 24, WHITENESS);
      return bits;
    };
    auto differing = [](const std::string& a, const std::string& b) {
      int n = 0;
      for (size_t k = 0; k < a.size() && k < b.size(); ++k) n += a[k] != b[k];
      return n;
    };
    ASSERT_TRUE(ExtTextOut(t.dc, 2, 2, 0, nullptr, r.ansi.data(), static_cast<UINT>(r.ansi.size()), nullptr));
    std::string a = picture();
    ASSERT_TRUE(ExtTextOutW(t.dc, 2, 2, 0, nullptr, r.wide.data(), static_cast<UINT>(r.wide.size()), nullptr));
    std::string w = picture();
    EXPECT_GT(std::count(w.begin(), w.end(), '#'), 40);
    EXPECT_EQ(differing(w, a), 0);
    SIZE sa{}, sw{};
    GetTextExtentPoint(t.dc, r.ansi.data(), static_cast<int>(r.ansi.size()), &sa);
    GetTextExtentPoint32W(t.dc, r.wide.data(), static_cast<int>(r.wide.size()), &sw);
    EXPECT_EQ(sw.cx, sa.cx);
    EXPECT_EQ(sw.cy, sa.cy);
    RECT box{0, 0, 160, 24};
    DrawTextW(t.dc, r.wide.data(), static_cast<int>(r.wide.size()), &box, DT_SINGLELINE | DT_NOPREFIX);
    std::string d = picture();
    DrawText(t.dc, r.ansi.data(), static_cast<int>(r.ansi.size()), &box, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(differing(d, picture()), 0) << "with DrawText";
    // U+0378 is no character at all: the box, told as missing; a pair of
    // surrogates is one character.
    const WCHAR none[] = u"\u0378\U00020000";
    std::vector<std::string> last;
    uint64_t before = xtplat::MissingGlyphCount();
    ASSERT_TRUE(ExtTextOutW(t.dc, 2, 2, 0, nullptr, none, 1, nullptr));
    EXPECT_EQ(xtplat::MissingGlyphCount(&last), before + 1);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().rfind("0x378 ", 0), 0u) << last.back();
    std::string marked = picture();
    EXPECT_GT(std::count(marked.begin(), marked.end(), '#'), 0) << "the box is drawn";
    before = xtplat::MissingGlyphCount();
    ASSERT_TRUE(ExtTextOutW(t.dc, 2, 2, 0, nullptr, none + 1, 2, nullptr));
    EXPECT_LE(xtplat::MissingGlyphCount(), before + 1);
    picture();
  }
}

}  // namespace
