// Font directories: "fonts.dir" and "fonts.ali" read as they should be,
// hostile index files refused with a warning, changes noticed, and the
// global alias element with learned aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>

#include "core/protocol/xproto.h"
#include "fonts_fixture.h"
#include "platform/win32/msgbox.h"

using namespace fonttest;

namespace fonttest {
std::string GlobalAliasPath();
}

namespace {

const char* kFontA = "-test-alpha-medium-r-normal--12-120-75-75-c-80-iso8859-1";
const char* kFontB = "-test-beta-bold-r-normal--12-120-75-75-c-80-iso8859-1";

class FontDirs : public FontGeneration {
 protected:
  TempDir tmp;
  void SetUp() override {
    FontGeneration::SetUp();
    xtplat::ClearMessageBoxHistory();
    WriteFile(tmp.File("alpha.pcf"), WritePcf(SimpleSpec(4, 8)));
    WriteFile(tmp.File("beta.pcf"), WritePcf(SimpleSpec(4, 7)));
  }
  void Dir(const std::string& fontsDir, const std::string& fontsAli = "") {
    WriteFile(tmp.File("fonts.dir"), fontsDir);
    if (!fontsAli.empty()) WriteFile(tmp.File("fonts.ali"), fontsAli);
  }
  std::string Standard() { return std::string("2\nalpha.pcf ") + kFontA + "\nBETA.PCF " + kFontB + "\n"; }
  bool Opens(const std::string& name) {
    FontRecord* f = nullptr;
    if (Open(name, &f) != FontOk) return false;
    Close(f);
    return true;
  }
  void SetTime(const std::string& file, time_t t) {
    utimbuf u{t, t};
    utime(file.c_str(), &u);
  }
};

TEST_F(FontDirs, ReadsIndexAndAliases) {
  Dir(Standard(),
      "! a comment line\n"
      "short   " + std::string(kFontA) + "\n"
      "\"two words\" \"" + kFontB + "\"\n"
      "esc\\\"aped " + kFontA + "\r\n"
      "Upper " + kFontB + "\n"
      "FILE_NAMES_ALIASES\n");
  ASSERT_EQ(SetPath({tmp.path}), 0);
  EXPECT_TRUE(Opens(kFontA));
  EXPECT_TRUE(Opens("-TEST-Beta-Bold-R-Normal--12-120-75-75-C-80-ISO8859-1"));
  EXPECT_TRUE(Opens("short"));
  EXPECT_TRUE(Opens("two words"));
  EXPECT_TRUE(Opens("esc\"aped"));
  EXPECT_TRUE(Opens("upper"));
  EXPECT_TRUE(Opens("alpha"));  // from the file name
  EXPECT_TRUE(Opens("beta"));
  EXPECT_FALSE(Opens("gamma"));
  EXPECT_TRUE(xtplat::MessageBoxHistory().empty());
}

TEST_F(FontDirs, HostileIndexFilesRejectTheDirectoryWithAWarning) {
  std::string longName(1100, 'x');
  struct Case {
    const char* what;
    std::string dir, ali;
  } cases[] = {
      {"unknown suffix", "1\nalpha.bdf " + std::string(kFontA) + "\n", ""},
      {"count is no number", "two\nalpha.pcf " + std::string(kFontA) + "\n", ""},
      {"empty file", "", ""},
      {"file name alone", "1\nalpha.pcf\n", ""},
      {"over-long font name", "1\nalpha.pcf -" + longName + "\n", ""},
      {"over-long file name", "1\n" + longName + ".pcf x\n", ""},
      {"binary garbage", std::string("\x7f" "ELF\x01\x02\x00\xff\xfe", 9), ""},
      {"alias without target", Standard(), "lonely\n"},
      {"three names on an alias line", Standard(), "a " + std::string(kFontA) + " third\n"},
      {"name at the end of the file", Standard(), "a " + std::string(kFontA) + "\nlast"},
      {"over-long alias", Standard(), longName + " " + kFontA + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xtplat::ClearMessageBoxHistory();
    std::remove(tmp.File("fonts.ali").c_str());
    Dir(c.dir, c.ali);
    int bad = -1;
    EXPECT_EQ(SetPath({tmp.path}, nullptr, &bad), BadValue);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(gFontPathCount, 0);
    ASSERT_EQ(xtplat::MessageBoxHistory().size(), 1u);
    EXPECT_NE(xtplat::MessageBoxHistory()[0].text.find(tmp.path), std::string::npos);
  }
}

TEST_F(FontDirs, HugeCountsAreClampedBeforeTheyReserveATable) {
  for (const char* count : {"2000000000", "-5", "99999999999999999999"}) {
    SCOPED_TRACE(count);
    Dir(std::string(count) + "\nalpha.pcf " + kFontA + "\n");
    ASSERT_EQ(SetPath({tmp.path}), 0);
    EXPECT_TRUE(Opens(kFontA));
  }
}

TEST_F(FontDirs, ChangedIndexFilesAreReadAgain) {
  Dir(Standard());
  SetTime(tmp.File("fonts.dir"), 1000000);
  ASSERT_EQ(SetPath({tmp.path}), 0);
  FontPathElement* first = gFontPath[0];
  ASSERT_EQ(SetPath({tmp.path}), 0);
  EXPECT_EQ(gFontPath[0], first);  // kept: nothing changed
  EXPECT_FALSE(Opens("late"));

  WriteFile(tmp.File("fonts.ali"), std::string("late ") + kFontB + "\n");
  ASSERT_EQ(SetPath({tmp.path}), 0);
  EXPECT_NE(gFontPath[0], first);  // a new alias file: read afresh
  EXPECT_TRUE(Opens("late"));
  FontPathElement* second = gFontPath[0];
  SetTime(tmp.File("fonts.dir"), 2000000);
  ASSERT_EQ(SetPath({tmp.path}), 0);
  EXPECT_NE(gFontPath[0], second);
}

TEST_F(FontDirs, GlobalAliasesAndLearnedAliases) {
  Dir(Standard());
  WriteFile(GlobalAliasPath(), std::string("! global\n\"Global One\" ") + kFontA + "\n");
  ASSERT_EQ(AddLearnedAlias("learned", kFontB), FontOk);
  ASSERT_EQ(SetPath({tmp.path, "Global aliases"}), 0);
  ASSERT_EQ(gFontPathCount, 2);
  EXPECT_TRUE(Opens("global one"));
  EXPECT_TRUE(Opens("learned"));

  ASSERT_EQ(AppendGlobalAlias("appended", kFontB), FontOk);
  EXPECT_FALSE(Opens("appended"));
  ASSERT_EQ(SetPath({tmp.path, "Global aliases"}), 0);  // read again at every installation
  EXPECT_TRUE(Opens("appended"));

  // A new generation forgets what was learned, not what was written.
  FreeFontPathTypes();
  InitFontPathTypes();
  ASSERT_EQ(SetPath({tmp.path, "Global aliases"}), 0);
  EXPECT_FALSE(Opens("learned"));
  EXPECT_TRUE(Opens("appended"));
  std::remove(GlobalAliasPath().c_str());
}

}  // namespace
