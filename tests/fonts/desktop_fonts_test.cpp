// The desktop-look fonts element: the size range from the desktop fonts,
// the names made for every size, weight and slant of a TrueType desktop
// face (and the bold and italic forms GDI makes), opened like Windows fonts.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "fonts/desktop_fonts.h"
#include "fonts/winfonts.h"
#include "fonts_fixture.h"

using namespace fonttest;

namespace {

LOGFONT Face(const char* name, int height) {
  LOGFONT lf{};
  lf.lfHeight = height;
  std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", name);
  return lf;
}

TEST(DesktopFontSizes, TheMarginWidensSmallRanges) {
  struct {
    int a, b, margin, smallest, largest;
  } cases[] = {{13, 14, 5, 8, 19}, {36, 48, 5, 31, 48}, {5, 6, 5, 5, 11}, {14, 13, 5, 8, 19}};
  for (const auto& c : cases) {
    QMXSetDesktopFonts(Face("A", c.a), Face("B", c.b), c.margin);
    EXPECT_EQ(gQMXFonts.smallest, c.smallest) << c.a << "," << c.b;
    EXPECT_EQ(gQMXFonts.largest, c.largest) << c.a << "," << c.b;
    EXPECT_EQ(gQMXFonts.options, 0x3F);
  }
  EXPECT_STREQ(gQMXFonts.firstFace, "A");
  EXPECT_STREQ(gQMXFonts.secondFace, "B");
}

TEST(DesktopFontSizes, ThePathGetsTheElementWhenThereIsRoom) {
  char path[40] = "/fonts/misc,";
  QMXAddFontPath(path, sizeof path);
  EXPECT_STREQ(path, "/fonts/misc,ORV QMX Fonts");
  char small[20] = "/fonts/misc,";
  QMXAddFontPath(small, sizeof small);
  EXPECT_STREQ(small, "/fonts/misc,");
}

class DesktopFonts : public FontGeneration {
 protected:
  void SetUp() override {
    FontGeneration::SetUp();
    if (!std::ifstream("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "no DejaVu Sans";
    if (QMXFontTypeIndex() < 0 || QMXFontTypeIndex() >= gFontPathTypeCount ||
        gFontPathTypes[QMXFontTypeIndex()].nameCheck != QMXFontNameCheck)
      QMXFontRegisterType();
  }
};

TEST_F(DesktopFonts, ATrueTypeFaceGetsEverySecondSizeAndMadeStyles) {
  QMXSetDesktopFonts(Face("DejaVu Sans", 13), Face("No Such Face", 14), 5);  // sizes 8 to 19
  ASSERT_EQ(SetPath({"ORV QMX Fonts"}), 0);
  std::vector<std::string> names = List("-microsoft windows-dejavu sans-*");
  ASSERT_FALSE(names.empty());
  std::set<std::string> styles;
  std::set<int> uprightPoints;
  for (const std::string& n : names) {
    std::vector<std::string> f;
    size_t p = 0, q;
    while ((q = n.find('-', p)) != std::string::npos) {
      f.push_back(n.substr(p, q - p));
      p = q + 1;
    }
    f.push_back(n.substr(p));
    ASSERT_EQ(f.size(), 15u) << n;
    styles.insert(f[3] + "-" + f[4]);
    if (f[3] == "normal" && f[4] == "r") uprightPoints.insert(std::stoi(f[8]));
    EXPECT_EQ(f[13] + "-" + f[14], "iso8859-0") << n;
  }
  EXPECT_EQ(uprightPoints, (std::set<int>{0, 80, 100, 120, 140, 160, 180, 190}));
  // Real italics of the regular weight give the made bold italic of twice
  // its class; the light weight, upright only, gets a made italic.
  for (const char* s : {"normal-r", "normal-i", "bold-r", "bold-i", "extrabold-i", "extralight-r", "extralight-i"})
    EXPECT_TRUE(styles.count(s)) << s;
  EXPECT_FALSE(styles.count("extrabold-r"));

  FontRecord* fixed = nullptr;
  ASSERT_EQ(Open("-microsoft windows-dejavu sans-normal-r-normal--*-120-*-*-p-*-iso8859-0", &fixed), FontOk);
  EXPECT_GT(fixed->info.fontAscent, 0);
  FontRecord* scaled = nullptr;
  ASSERT_EQ(Open("-microsoft windows-dejavu sans-bold-r-normal--30-*-*-*-p-*-iso8859-0", &scaled), FontOk);
  EXPECT_GT(scaled->info.fontAscent + scaled->info.fontDescent, fixed->info.fontAscent + fixed->info.fontDescent);
  Close(fixed);
  Close(scaled);
}

}  // namespace
