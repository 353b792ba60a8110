// Listing the misc directory as ListFonts and ListFontsWithInfo see it.
#include <gtest/gtest.h>
#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <utime.h>

#include "core/os/xalloc.h"
#include "fonts_fixture.h"

using namespace fonttest;

namespace {

class MiscListing : public FontGeneration {
 protected:
  void SetUp() override {
    FontGeneration::SetUp();
    ASSERT_EQ(SetPath({MiscFontDir()}), 0);
  }
  // The font names of the directory's own index, lowered.
  std::vector<std::string> IndexNames() {
    std::ifstream f(MiscFontDir() + "/fonts.dir");
    std::string line;
    std::getline(f, line);
    std::vector<std::string> v;
    while (std::getline(f, line)) {
      std::string name = line.substr(line.find(' ') + 1);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      v.push_back(name);
    }
    return v;
  }
};

// The aliases of the directory's "fonts.ali", lowered.
std::vector<std::pair<std::string, std::string>> Aliases() {
  std::ifstream f(MiscFontDir() + "/fonts.ali");
  std::vector<std::pair<std::string, std::string>> v;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '!') continue;
    std::transform(line.begin(), line.end(), line.begin(), ::tolower);
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string::npos) continue;
    std::string target = line.substr(line.find_first_not_of(" \t", sp));
    target.erase(std::remove(target.begin(), target.end(), '"'), target.end());
    while (!target.empty() && (target.back() == ' ' || target.back() == '\r')) target.pop_back();
    v.emplace_back(line.substr(0, sp), target);
  }
  return v;
}

int Dashes(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '-')); }

TEST_F(MiscListing, WildcardsMatchAsTheXlfdRulesSay) {
  for (std::string pattern : {"*-fixed-*-13-*", "-misc-fixed-bold-*", "*-iso10646-1", "*-c-?0-iso8859-15"}) {
    SCOPED_TRACE(pattern);
    auto matches = [&](const std::string& n) {
      return Dashes(n) >= Dashes(pattern) && fnmatch(pattern.c_str(), n.c_str(), 0) == 0;
    };
    std::set<std::string> want;
    for (auto& n : IndexNames()) {
      if (matches(n)) want.insert(n);
      // Every XLFD bitmap is also a scalable font, listed with zero sizes.
      std::vector<std::string> f;
      std::stringstream ss(n);
      for (std::string part; std::getline(ss, part, '-');) f.push_back(part);
      if (Dashes(n) == 14 && f.size() == 15) {
        f[7] = f[8] = f[12] = "0";
        std::string zero;
        for (size_t i = 1; i < f.size(); ++i) zero += "-" + f[i];
        if (matches(zero)) want.insert(zero);
      }
    }
    for (auto& [alias, target] : Aliases())
      if (matches(alias)) want.insert(alias + " -> " + target);
    std::vector<std::string> got = List(pattern);
    std::set<std::string> gotSet(got.begin(), got.end());
    EXPECT_EQ(got.size(), gotSet.size());  // no name twice
    EXPECT_EQ(gotSet, want);
    EXPECT_FALSE(want.empty());
  }
}

TEST_F(MiscListing, AliasesAreListedWithTheirTargets) {
  EXPECT_EQ(List("fixed"), (std::vector<std::string>{"fixed -> -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"}));
  std::vector<std::string> all = List("*");
  EXPECT_NE(std::find(all.begin(), all.end(), "cursor"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "6x13 -> -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"),
            all.end());
  // An alias and its target count as one name.
  std::vector<std::string> one = List("6x1*", 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NE(one[0].find(" -> "), std::string::npos);
  EXPECT_TRUE(List("*", 0).empty());
}

TEST_F(MiscListing, SizedPatternsListScalableSizes) {
  // The point size asked for with '*' is listed completed (26 pixels at 75 dpi
  // are 25.1 points), and the listed name opens.
  std::vector<std::string> got = List("-misc-fixed-medium-r-semicondensed--26-*-*-*-*-*-iso8859-1");
  EXPECT_EQ(got, (std::vector<std::string>{"-misc-fixed-medium-r-semicondensed--26-251-75-75-c-0-iso8859-1"}));
  FontRecord* font = nullptr;
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(Open(got[0], &font), FontOk);
  Close(font);
  // Given the point size, the pixel size is completed: 12 points at 75 dpi.
  got = List("-*-fixed-medium-r-semicondensed--*-120-*-*-*-*-iso8859-1");
  EXPECT_NE(std::find(got.begin(), got.end(), "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"),
            got.end());
  for (const std::string& n : got) EXPECT_EQ(n.find("--0-"), std::string::npos) << n;
  // A size that has a bitmap lists the bitmap itself.
  got = List("-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso8859-1");
  EXPECT_NE(std::find(got.begin(), got.end(), "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"),
            got.end());
}

TEST_F(MiscListing, ListingWithInfoFollowsAliases) {
  FontPathElement* fpe = gFontPath[0];
  const FontPathElementOps& ops = gFontPathTypes[fpe->type];
  void* priv = nullptr;
  ASSERT_EQ(ops.startListWithInfo(nullptr, fpe, "fixed", 5, 10, &priv), FontOk);
  const char *name = nullptr, *alias = nullptr;
  int len = 0, left = 0;
  FontInfo mine{};
  FontInfo* info = &mine;
  ASSERT_EQ(ops.listNextWithInfo(nullptr, fpe, &name, &len, &info, &left, &alias, priv), FontIsAlias);
  EXPECT_STREQ(alias, "fixed");
  std::string target(name, static_cast<size_t>(len));
  EXPECT_EQ(target, "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1");
  EXPECT_EQ(ops.listNextWithInfo(nullptr, fpe, &name, &len, &info, &left, &alias, priv), FontBadName);

  // The target, listed, gives what opening it gives.
  ASSERT_EQ(ops.startListWithInfo(nullptr, fpe, target.data(), static_cast<int>(target.size()), 1, &priv), FontOk);
  info = &mine;
  ASSERT_EQ(ops.listNextWithInfo(nullptr, fpe, &name, &len, &info, &left, &alias, priv), FontOk);
  FontRecord* font = nullptr;
  ASSERT_EQ(Open("fixed", &font), FontOk);
  EXPECT_EQ(info->fontAscent, font->info.fontAscent);
  EXPECT_EQ(info->maxbounds.characterWidth, font->info.maxbounds.characterWidth);
  EXPECT_EQ(info->nprops, font->info.nprops);
  EXPECT_EQ(info->firstCol, font->info.firstCol);
  if (info == &mine) {
    XallocFree(mine.props);
    XallocFree(mine.isStringProp);
  }
  EXPECT_EQ(ops.listNextWithInfo(nullptr, fpe, &name, &len, &info, &left, &alias, priv), FontBadName);
  Close(font);
}

// Information once listed is kept with the font's entry: listing again
// reads no file (it may even be gone now) and gives the same records, for
// bitmaps and scaled sizes alike; once the directory's index changes, the
// directory and its files are read afresh.
class KeptListing : public FontGeneration {
 protected:
  TempDir tmp;
};

TEST_F(KeptListing, ListingAgainReadsNoFile) {
  const std::string name = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
  WriteFile(tmp.File("a.pcf"), ReadFile(MiscFontDir() + "/6x13-iso8859-1.pcf"));
  WriteFile(tmp.File("fonts.dir"), "1\na.pcf " + name + "\n");
  ASSERT_EQ(SetPath({tmp.path}), 0);
  std::vector<Listed> first = ListWithInfo("*");
  ASSERT_EQ(first.size(), 2u);  // the bitmap and its scalable zero form
  for (const Listed& l : first) {
    EXPECT_NE(l.kept, nullptr) << l.name;
    EXPECT_EQ(l.ascent, 11) << l.name;
  }
  std::remove(tmp.File("a.pcf").c_str());
  std::vector<Listed> again = ListWithInfo("*");
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].name, first[i].name);
    EXPECT_EQ(again[i].kept, first[i].kept) << again[i].name;
  }
  // The index changes: the directory is read again, and the font is gone.
  utimbuf u{1000000, 1000000};
  utime(tmp.File("fonts.dir").c_str(), &u);
  ASSERT_EQ(SetPath({tmp.path}), 0);
  EXPECT_TRUE(ListWithInfo("*").empty());
}

}  // namespace
