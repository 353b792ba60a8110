// SECURITY's pieces that need no connection: the security policy file,
// rule values with '*', the chunks of long authorization time-outs, and
// the censoring of image bands outside what a window shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/log.h"
#include "core/protocol/atom.h"
#include "core/protocol/drawable.h"
#include "core/os/xproto.h"
#include "ext/security/security.h"
#include "gdi/screen.h"
#include "core/region/region.h"

namespace {

// Calls the security code directly with small inputs. The policy tests write text to a temporary
// file, load it and then look in three places: the rules of a property, the site policy array and
// the log. The log is read whole, so messages are searched for together with the temporary path,
// which keeps those about another file out. The other tests run tables of patterns and time-outs,
// and compare blanked images with a region pixel by pixel.
std::string LogText() {
  std::ifstream in(LogFileName(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rules are keyed by atoms, so the atom table exists before the first Load and is freed only after
// the policy.
class PolicyFile : public ::testing::Test {
 protected:
  std::string path_;
  void SetUp() override {
    CreateAtomTable();
    char tmpl[] = "/tmp/xt-policy-XXXXXX";
    // mkstemp writes the chosen name into tmpl, which must therefore be a writable array. Load
    // opens the file by name, so the descriptor is not kept.
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override {
    SecurityFreePolicy();
    FreeAtomTable();
    unlink(path_.c_str());
  }
  void Load(const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // loader opens the file. It also truncates earlier text, and binary mode keeps CR LF as given.
    std::ofstream(path_, std::ios::binary) << text;
    SecurityLoadPolicyFile(path_.c_str());
  }
  Atom A(const char* name) { return InternAtomByName(name, static_cast<int>(std::strlen(name)), false); }
  std::vector<const SecurityPropertyRule*> Rules(const char* name) {
    std::vector<const SecurityPropertyRule*> v;
    Atom a = A(name);
    // Stops at the first rule of another property, so it relies on the rules of one atom being
    // adjacent in the list. FOO's two rules have WM_NAME between them in the file and still both
    // come out here. The pointers are the policy's own records and must not outlive it.
    for (const SecurityPropertyRule* r = a ? SecurityRulesFor(a) : nullptr; r && r->name == a; r = r->next)
      v.push_back(r);
    return v;
  }
};

TEST_F(PolicyFile, RulesSitePoliciesAndInvalidLines) {
  Load(
      "version-1 the rest is ignored\n"
      "# a comment\n"
      "\n"
      "sitepolicy \"A Site Policy\"\n"
      "property FOO any ar iw\n"
      "property WM_NAME root rw\n"
      "property FOO WM_CLASS = 'a*c' ad\n"
      "property BAR any r x\n"
      "root\n"
      "property\n"
      "property BAZ WM_ICON_NAME=\"unclosed ar\n"
      "sitepolicy other\r\n"
      "property QUX QUUX=v ard\r\n");
  // The rules of one atom keep the order of the file.
  auto foo = Rules("FOO");
  ASSERT_EQ(foo.size(), 2u);
  EXPECT_EQ(foo[0]->windowRestriction, SecurityAnyWindow);
  // In "ar iw" the a makes allow the current action for the r, then i makes it ignore for the w.
  // Slots 0, 1 and 2 are read, write and destroy.
  EXPECT_EQ(foo[0]->actions[0], SecurityAllowOperation);
  EXPECT_EQ(foo[0]->actions[1], SecurityIgnoreOperation);
  EXPECT_EQ(foo[0]->actions[2], SecurityErrorOperation) << "destroy stays an error";
  EXPECT_EQ(foo[1]->windowRestriction, SecurityWindowWithProperty);
  EXPECT_EQ(foo[1]->mustHaveProperty, A("WM_CLASS"));
  ASSERT_NE(foo[1]->mustHaveValue, nullptr);
  EXPECT_STREQ(foo[1]->mustHaveValue, "a*c");
  EXPECT_EQ(foo[1]->actions[2], SecurityAllowOperation);
  EXPECT_EQ(foo[1]->actions[0], SecurityErrorOperation);

  auto name = Rules("WM_NAME");
  ASSERT_EQ(name.size(), 1u);
  EXPECT_EQ(name[0]->windowRestriction, SecurityRootWindow);
  EXPECT_EQ(name[0]->actions[0], SecurityErrorOperation) << "the current action starts as error";

  auto qux = Rules("QUX");
  ASSERT_EQ(qux.size(), 1u) << "a CR LF line end reads as a blank";
  EXPECT_STREQ(qux[0]->mustHaveValue, "v");
  EXPECT_EQ(qux[0]->mustHaveProperty, A("QUUX"));

  EXPECT_TRUE(Rules("BAR").empty());
  EXPECT_TRUE(Rules("BAZ").empty());
  int count = 0;
  char** sites = SecurityGetSitePolicies(&count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(sites[0], "A Site Policy");
  EXPECT_STREQ(sites[1], "other");

  std::string log = LogText();
  for (int line : {8, 9, 10, 11}) {
    std::string text = "Line " + std::to_string(line) + " of " + path_ + " invalid, ignoring";
    EXPECT_NE(log.find(text), std::string::npos) << text;
  }
  for (int line : {2, 3, 4, 5, 6, 7, 12, 13}) {
    std::string text = "Line " + std::to_string(line) + " of " + path_ + " invalid";
    EXPECT_EQ(log.find(text), std::string::npos) << text;
  }
}

TEST_F(PolicyFile, AWrongVersionOrAMissingFileGivesNoRules) {
  Load("version-2\nproperty FOO any ar\nsitepolicy x\n");
  EXPECT_TRUE(Rules("FOO").empty());
  // Starts at -1 so that a 0 can only come from the call.
  int count = -1;
  SecurityGetSitePolicies(&count);
  EXPECT_EQ(count, 0);
  EXPECT_NE(LogText().find(path_ + ": invalid security policy file version, ignoring file"), std::string::npos);

  // Loading again drops what an earlier file gave.
  Load("version-1\nproperty FOO any ar\n");
  EXPECT_EQ(Rules("FOO").size(), 1u);
  unlink(path_.c_str());
  SecurityLoadPolicyFile(path_.c_str());
  EXPECT_TRUE(Rules("FOO").empty());
  EXPECT_NE(LogText().find("error opening security policy file " + path_), std::string::npos);
}

TEST(SecurityValues, StarMatchesAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a*c", "ac", true},   {"a*c", "abbc", true}, {"a*c", "ab", false}, {"a*c", "xac", false},
      {"*", "", true},       {"", "", true},        {"", "a", false},     {"x*y*z", "xaybz", true},
      {"x*y*z", "xyz", true}, {"x*y*z", "xzy", false}, {"ab", "abc", false}, {"**a", "ba", true},
  };
  // The pattern must cover the whole text: "a*c" rejects "xac" and "ab" rejects "abc". Pieces
  // between stars must appear in order, so "x*y*z" fails on "xzy", where no z follows the y.
  for (const Case& c : cases)
    EXPECT_EQ(SecurityValueMatches(c.pattern, c.text, std::strlen(c.text)), c.match) << c.pattern << " ~ " << c.text;
  // The text's length counts, not a terminator.
  EXPECT_TRUE(SecurityValueMatches("a*c", "abcdef", 3));
}

// A signed 32-bit difference reaches 2147483647 ms, so the largest chunk of whole seconds is
// 2147483 s. The rest is handed back in seconds, not milliseconds: 5000000 s gives one full chunk
// and leaves 2852517 s for later ones.
TEST(SecurityValues, LongTimeoutsComeInChunksBelowTheTimerLimit) {
  struct Case {
    uint32_t seconds;
    uint32_t ms;
    uint32_t remaining;
  } cases[] = {
      {0, 0, 0},
      {60, 60000, 0},
      {2147483, 2147483000u, 0},
      {2147484, 2147483000u, 1},
      {5000000, 2147483000u, 5000000 - 2147483},
      {0xFFFFFFFFu, 2147483000u, 0xFFFFFFFFu - 2147483},
  };
  for (const Case& c : cases) {
    uint32_t remaining = 7;
    EXPECT_EQ(SecurityTimerChunk(c.seconds, &remaining), c.ms) << c.seconds;
    EXPECT_EQ(remaining, c.remaining) << c.seconds;
    // Each chunk fits a timer that compares by signed difference.
    EXPECT_LT(c.ms, 0x80000000u);
  }
}

// An image band of `rows` rows of `bpl` bytes, all bits set.
std::vector<uint8_t> Filled(int bpl, int rows) { return std::vector<uint8_t>(static_cast<size_t>(bpl * rows), 0xFF); }

TEST(SecurityImages, PartsOutsideTheVisibleRegionAreCleared) {
  // The window shows x 0..19 of rows 0..9 and x 30..39 of rows 10..19
  // (window coordinates); the image starts at (12, 6).
  Box boxes[2] = {{0, 0, 20, 10}, {30, 10, 40, 20}};
  Region* visible = miNewRegion(&boxes[0], 1);
  Region* second = miNewRegion(&boxes[1], 1);
  ASSERT_TRUE(visible && second);
  miRegionUnion(visible, visible, second);
  miFreeRegion(second);

  DrawableRecord d{};
  d.depth = 24;
  d.bitsPerPixel = 32;
  // The image covers window x 12..35 and y 6..13. What stays visible is columns 0..7 of rows 0..3
  // and columns 18..23 of rows 4..7, so both boxes are cut by the image's edges.
  const int x = 12, y = 6, w = 24, h = 8, bpl = w * 4;
  std::vector<uint8_t> z = Filled(bpl, h);
  SecurityBlankTrustedAreas(nullptr, visible, bpl, &d, x, y, w, h, ZPixmap, z.data());
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      int wx = x + col, wy = y + row;
      bool shown = (wx < 20 && wy < 10) || (wx >= 30 && wx < 40 && wy >= 10 && wy < 20);
      uint32_t pixel;
      std::memcpy(&pixel, &z[static_cast<size_t>(row * bpl + col * 4)], 4);
      EXPECT_EQ(pixel, shown ? 0xFFFFFFFFu : 0u) << "at " << wx << "," << wy;
    }

  // One plane of an XY image, most significant bit first as the server's
  // bitmaps are, rows padded to 16 bits.
  const int xbpl = 4;
  std::vector<uint8_t> plane = Filled(xbpl, h);
  uint8_t savedOrder = screenInfo.bitmapBitOrder;
  // The bit order is global to the process. It is put back right after the call, before any check,
  // so that other tests see the old value.
  screenInfo.bitmapBitOrder = 1;
  SecurityBlankTrustedAreas(nullptr, visible, xbpl, &d, x, y, w, h, XYPixmap, plane.data());
  screenInfo.bitmapBitOrder = savedOrder;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      int wx = x + col, wy = y + row;
      bool shown = (wx < 20 && wy < 10) || (wx >= 30 && wx < 40 && wy >= 10 && wy < 20);
      bool bit = plane[static_cast<size_t>(row * xbpl + col / 8)] & (0x80 >> (col % 8));
      EXPECT_EQ(bit, shown) << "plane at " << wx << "," << wy;
    }
  // The padding past the image's width is not touched.
  EXPECT_EQ(plane[3], 0xFF);

  // Without a region to go by, nothing is shown.
  std::vector<uint8_t> none = Filled(bpl, h);
  // Rows of 24 pixels at 4 bytes fill bpl exactly, so there is no padding and the whole buffer
  // must become 0.
  SecurityBlankTrustedAreas(nullptr, nullptr, bpl, &d, x, y, w, h, ZPixmap, none.data());
  EXPECT_EQ(none, std::vector<uint8_t>(none.size(), 0));
  miFreeRegion(visible);
}

}  // namespace
