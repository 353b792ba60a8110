// Text in a host face of the Shift-JIS character set: a double-byte
// character is one cell of the face's double-byte width, measured and drawn
// as such; a lead byte without its trail byte is a byte of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"

namespace {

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
  DeleteDC(dc);
  return faces.empty() ? std::string() : faces[0];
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

}  // namespace
