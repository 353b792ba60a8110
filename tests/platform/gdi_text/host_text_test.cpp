// Text in a host face of the Shift-JIS character set: a double-byte
// character is one cell of the face's double-byte width, measured and drawn
// as such; a lead byte without its trail byte is a byte of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

namespace {

// A Japanese host face that has Latin letters too (a fallback face of
// ideographs alone draws no 'A').
std::string JapaneseFace() {
  std::vector<std::string> faces;
  HDC dc = CreateCompatibleDC(nullptr);
  EnumFonts(dc, nullptr,
            [](const LOGFONT* lf, const TEXTMETRIC*, DWORD type, LPARAM data) -> int {
              if (type == TRUETYPE_FONTTYPE && lf->lfCharSet == SHIFTJIS_CHARSET)
                reinterpret_cast<std::vector<std::string>*>(data)->push_back(lf->lfFaceName);
              return 1;
            },
            reinterpret_cast<LPARAM>(&faces));
  std::string pick;
  for (const std::string& f : faces) {
    LOGFONT lf{};
    lf.lfHeight = -16;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", f.c_str());
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    INT a = 0;
    GetCharWidth(dc, 'A', 'A', &a);
    SelectObject(dc, old);
    DeleteObject(font);
    if (a > 0) {
      pick = f;
      break;
    }
  }
  DeleteDC(dc);
  return pick;
}

TEST(HostText, DoubleByteCharactersAreOneCellEach) {
  std::string face = JapaneseFace();
  if (face.empty()) GTEST_SKIP() << "the host has no Japanese face";
  LOGFONT lf{};
  lf.lfHeight = -16;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face.c_str());
  HFONT font = CreateFontIndirect(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(120, 24, 1, 1, nullptr);
  HGDIOBJ oldBm = SelectObject(dc, bm);
  HGDIOBJ oldFont = SelectObject(dc, font);
  TEXTMETRIC tm{};
  ASSERT_TRUE(GetTextMetrics(dc, &tm));
  INT a = 0, wide = 0;
  ASSERT_TRUE(GetCharWidth(dc, 'A', 'A', &a));
  ASSERT_TRUE(GetCharWidth(dc, 0x93FA, 0x93FA, &wide));  // 日
  ASSERT_GT(a, 0);
  ASSERT_GT(wide, a);
  const char text[] = "A\x93\xFA" "A";
  SIZE sz{};
  ASSERT_TRUE(GetTextExtentPoint(dc, text, 4, &sz));
  EXPECT_EQ(sz.cx, a + wide + a);
  // Cut after the lead byte: that byte is measured on its own (no glyph).
  ASSERT_TRUE(GetTextExtentPoint(dc, text, 2, &sz));
  EXPECT_LT(sz.cx, a + wide);

  PatBlt(dc, 0, 0, 120, 24, WHITENESS);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  ASSERT_TRUE(TextOut(dc, 0, 0, text, 4));
  auto inkIn = [&](int x0, int x1) {
    int n = 0;
    for (int y = 0; y < tm.tmHeight; ++y)
      for (int x = x0; x < x1; ++x) n += GetPixel(dc, x, y) == RGB(0, 0, 0);
    return n;
  };
  EXPECT_GT(inkIn(a, a + wide), 20) << "the character is drawn in its cell";
  EXPECT_GT(inkIn(a + wide, a + wide + a), 5) << "the next character follows the cell";
  EXPECT_EQ(inkIn(a + wide + a + 1, 120), 0);
  // An advance array gives the pair's two entries to the one cell.
  PatBlt(dc, 0, 0, 120, 24, WHITENESS);
  const INT dx[4] = {a, 30, 0, a};
  ASSERT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, text, 4, dx));
  EXPECT_GT(inkIn(a + 30, a + 30 + a), 5);
  EXPECT_EQ(inkIn(a + wide, a + 30), 0);

  SelectObject(dc, oldFont);
  SelectObject(dc, oldBm);
  DeleteObject(font);
  DeleteObject(bm);
  DeleteDC(dc);
}

// The Unicode calls draw the very glyphs the A calls draw for the same
// characters, in a face of either character set, and mark what a face
// lacks.
TEST(HostText, UnicodeTextDrawsWhatItsCodePageFormDraws) {
  struct Row {
    const char* name;
    std::string face;
    BYTE charSet;
    std::string ansi;
    std::u16string wide;
  } rows[] = {
      {"Latin-1 in an ANSI face", "DejaVu Sans", ANSI_CHARSET, "Gr\xF6\xDF" "e \xC4", u"Gr\u00F6\u00DFe \u00C4"},
      {"kanji in a Japanese face", JapaneseFace(), SHIFTJIS_CHARSET, "\x93\xFA\x96\x7B" "A", u"\u65E5\u672CA"},
  };
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(160, 24, 1, 1, nullptr);
  HGDIOBJ oldBm = SelectObject(dc, bm);
  auto picture = [&] {
    std::string bits;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 160; ++x) bits += GetPixel(dc, x, y) == RGB(0, 0, 0) ? '#' : '.';
    return bits;
  };
  // Pixels two pictures differ in (a failure says only how many).
  auto differing = [](const std::string& a, const std::string& b) {
    int n = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) n += a[k] != b[k];
    return n;
  };
  for (const Row& r : rows) {
    if (r.face.empty()) continue;  // the host has no Japanese face
    LOGFONT lf{};
    lf.lfHeight = -16;
    lf.lfCharSet = r.charSet;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", r.face.c_str());
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    PatBlt(dc, 0, 0, 160, 24, WHITENESS);
    ASSERT_TRUE(ExtTextOut(dc, 2, 2, 0, nullptr, r.ansi.data(), static_cast<UINT>(r.ansi.size()), nullptr));
    std::string a = picture();
    PatBlt(dc, 0, 0, 160, 24, WHITENESS);
    ASSERT_TRUE(ExtTextOutW(dc, 2, 2, 0, nullptr, r.wide.data(), static_cast<UINT>(r.wide.size()), nullptr));
    std::string w = picture();
    EXPECT_GT(std::count(w.begin(), w.end(), '#'), 40) << r.name;
    EXPECT_EQ(differing(w, a), 0) << r.name;
    SIZE sa{}, sw{};
    GetTextExtentPoint(dc, r.ansi.data(), static_cast<int>(r.ansi.size()), &sa);
    GetTextExtentPoint32W(dc, r.wide.data(), static_cast<int>(r.wide.size()), &sw);
    EXPECT_EQ(sw.cx, sa.cx) << r.name;
    EXPECT_EQ(sw.cy, sa.cy) << r.name;
    RECT box{0, 0, 160, 24};
    PatBlt(dc, 0, 0, 160, 24, WHITENESS);
    DrawTextW(dc, r.wide.data(), static_cast<int>(r.wide.size()), &box, DT_SINGLELINE | DT_NOPREFIX);
    std::string d = picture();
    PatBlt(dc, 0, 0, 160, 24, WHITENESS);
    DrawText(dc, r.ansi.data(), static_cast<int>(r.ansi.size()), &box, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(differing(d, picture()), 0) << r.name << " with DrawText";
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  // What DejaVu Sans lacks (a kanji) is marked; a pair counts as one.
  LOGFONT lf{};
  lf.lfHeight = -16;
  std::snprintf(lf.lfFaceName, LF_FACESIZE, "DejaVu Sans");
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ oldFont = SelectObject(dc, font);
  const WCHAR text[] = u"a\u65E5\U00020000";
  WORD index[4] = {};
  ASSERT_EQ(GetGlyphIndicesW(dc, text, 4, index, GGI_MARK_NONEXISTING_GLYPHS), 4u);
  EXPECT_NE(index[0], 0xFFFF);
  EXPECT_EQ(index[1], 0xFFFF);
  EXPECT_EQ(index[2], 0xFFFF);
  EXPECT_EQ(index[3], 0);
  ASSERT_EQ(GetGlyphIndicesW(dc, text, 2, index, 0), 2u);
  EXPECT_EQ(index[1], 0);  // its missing-glyph mark
  SelectObject(dc, oldFont);
  DeleteObject(font);
  SelectObject(dc, oldBm);
  DeleteObject(bm);
  DeleteDC(dc);
}

}  // namespace
