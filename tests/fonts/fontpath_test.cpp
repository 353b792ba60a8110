// The font path: splitting path strings, installing elements (kept, reset,
// refused, warned about), element references, the font-name cache and the
// release of fonts.
#include <gtest/gtest.h>

#include <cstring>

#include "core/os/client.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "fonts/fserve.h"
#include "fonts/glyphstrips.h"
#include "fonts_fixture.h"
#include "platform/win32/msgbox.h"

using namespace fonttest;

namespace {

// A font-server-like type of the test's own: names beginning "tcp/".
int gInits, gFrees;
// Claims the names this fixture's fake type serves; directory paths do not match.
int FakeNameCheck(const char* name) { return std::strncmp(name, "tcp/", 4) == 0; }
// The call is counted before the result is chosen, so a "down" element that fails still raises
// gInits.
int FakeInit(FontPathElement* fpe) {
  ++gInits;
  return std::strstr(fpe->name, "down") ? FontBadElement : FontOk;
}
int FakeFree(FontPathElement*) {
  ++gFrees;
  return FontOk;
}
int FakeReset(FontPathElement*) { return FontOk; }
std::vector<void*> gDeferred;
// Takes the place of the timer: it keeps the argument so that a test can run the warning itself,
// at a moment it chooses.
void CaptureDeferred(void (*fn)(void*), void* arg) {
  EXPECT_EQ(fn, WarnFontPathElement);
  gDeferred.push_back(arg);
}

// Fixture with two directories that offer the same one-font listing and a counting element type
// for "tcp/" names. gtest builds a new fixture for each test, so the directories start fresh.
class FontPath : public FontGeneration {
 protected:
  TempDir a, b;
  void SetUp() override {
    FontGeneration::SetUp();
    // The fake stands in for the font-server type, which is set aside.
    for (int i = 0; i < gFontPathTypeCount; ++i)
      if (gFontPathTypes[i].nameCheck == FSNameCheck) gFontPathTypes[i].nameCheck = nullptr;
    // Registered after the base SetUp, which initialises the type table. The operations after the
    // reset are null, so a test that opens or lists fonts must keep "tcp/" elements off its path.
    RegisterFontPathType(FakeNameCheck, FakeInit, FakeFree, FakeReset, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // These counters are globals and outlive the fixture, so each test has to start them at zero.
    gInits = gFrees = 0;
    xtplat::ClearMessageBoxHistory();
    for (TempDir* d : {&a, &b}) {
      WriteFile(d->File("one.pcf"), WritePcf(SimpleSpec(3, 8)));
      // The first line gives the number of entries; each entry is a file name followed by the
      // font's name.
      WriteFile(d->File("fonts.dir"), "1\none.pcf -test-one-medium-r-normal--12-120-75-75-c-80-iso8859-1\n");
    }
  }
  void TearDown() override {
    // The hook is global. Clearing it before the base teardown keeps CaptureDeferred out of that
    // teardown and of later tests.
    gFontDeferCall = nullptr;
    FontGeneration::TearDown();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    for (int i = 0; i < gFontPathCount; ++i) v.emplace_back(gFontPath[i]->name, gFontPath[i]->nameLength);
    return v;
  }
};

TEST_F(FontPath, PathStringsSplitAtTabsCommasAndSemicolons) {
  // The empty pieces between ",,\t" and after the last ";" make no elements and are no error.
  EXPECT_EQ(SetFontPathString((a.path + ",,\t" + b.path + ";").c_str()), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{a.path, b.path}));
  std::string tooLong = "tcp/" + std::string(300, 'h');
  // At 304 characters the middle name cannot fit a one-byte length. It is dropped and reported
  // while its neighbours are installed, and the dot before the port's colon goes away.
  EXPECT_EQ(SetFontPathString((a.path + ";" + tooLong + ";tcp/x.:7000").c_str()), BadValue);
  EXPECT_EQ(Names(), (std::vector<std::string>{a.path, "tcp/x:7000"}));
  // Builds the packed form, a length byte before each name. The 20-character directory and the
  // 10-character "tcp/x:7000" take 21 + 11 = 32 bytes.
  uint8_t expect[64];
  size_t n = 0;
  for (auto& s : Names()) {
    expect[n++] = static_cast<uint8_t>(s.size());
    std::memcpy(expect + n, s.data(), s.size());
    n += s.size();
  }
  int count = 0, length = 0;
  const uint8_t* bytes = FontPathBytes(&count, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(static_cast<size_t>(length), n);
  EXPECT_EQ(std::memcmp(bytes, expect, n), 0);
}

// The counters show which elements were set up: "tcp/a" and "tcp/b" make 2, the reordered path
// adds only "tcp/c" for 3, and dropping the first two frees 2.
TEST_F(FontPath, KeptElementsAreNotSetUpAgain) {
  ASSERT_EQ(SetPath({"tcp/a", "tcp/b"}), 0);
  EXPECT_EQ(gInits, 2);
  FontPathElement* first = gFontPath[0];
  ASSERT_EQ(SetPath({"tcp/b", "tcp/a", "tcp/c"}), 0);
  EXPECT_EQ(gInits, 3);
  // The same record moved to its new position; it was not replaced by an equal one.
  EXPECT_EQ(gFontPath[1], first);
  EXPECT_EQ(gFrees, 0);
  ASSERT_EQ(SetPath({"tcp/c"}), 0);
  EXPECT_EQ(gFrees, 2);
}

TEST_F(FontPath, ARequestWithAnUnknownElementIsRefusedWhole) {
  ASSERT_EQ(SetPath({a.path}), 0);
  ClientRecord client{};
  int bad = -1;
  EXPECT_EQ(SetPath({b.path, "/no/such/dir", "tcp/x"}, &client, &bad), BadValue);
  // The index counts from zero in the requested list.
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{a.path}));  // the old path stays
  EXPECT_EQ(gFrees, 0);
  EXPECT_TRUE(xtplat::MessageBoxHistory().empty());

  // Without a client the element is warned about and left out.
  EXPECT_EQ(SetPath({b.path, "/no/such/dir", "tcp/x"}, nullptr, &bad), BadValue);
  EXPECT_EQ(bad, 1);
  // The status and index are the same as for a client, yet the rest of the path is installed.
  EXPECT_EQ(Names(), (std::vector<std::string>{b.path, "tcp/x"}));
  ASSERT_EQ(xtplat::MessageBoxHistory().size(), 1u);
}

// "tcp/down" has a type that claims it but fails its setup. Unlike a name no type knows, it is
// left out even for a client, and the others stay.
TEST_F(FontPath, WarningsDuringARequestWaitForTheTimer) {
  gFontDeferCall = CaptureDeferred;
  ClientRecord client{};
  int bad = -1;
  EXPECT_EQ(SetPath({"tcp/up", "tcp/down"}, &client, &bad), BadValue);
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"tcp/up"}));
  EXPECT_TRUE(xtplat::MessageBoxHistory().empty());
  // Fatal because the next lines use the first captured argument.
  ASSERT_EQ(gDeferred.size(), 1u);
  WarnFontPathElement(gDeferred[0]);  // what the timer runs later
  gDeferred.clear();
  ASSERT_EQ(xtplat::MessageBoxHistory().size(), 1u);
  EXPECT_NE(xtplat::MessageBoxHistory()[0].text.find("tcp/down"), std::string::npos);
}

TEST_F(FontPath, FreeFontPathRepairsCountsAndFreesEachElementOnce) {
  ASSERT_EQ(SetPath({"tcp/a"}), 0);
  FontPathElement* e = gFontPath[0];
  // The array is handed over to FreeFontPath; the test does not free it.
  auto** list = XallocArray<FontPathElement*>(2);
  list[0] = list[1] = e;
  // The list names the element twice while its count claims 5. With the forcing argument the
  // element must still be freed, and just once.
  e->refcount = 5;
  FreeFontPath(list, 2, true);
  EXPECT_EQ(gFrees, 1);
  gFontPath[0] = nullptr;  // freed above
  // Without an empty path, the teardown could reach the freed element again.
  gFontPathCount = 0;
}

TEST_F(FontPath, TheNameCacheEvictsAndForgetsClosedFonts) {
  ASSERT_EQ(SetPath({a.path}), 0);
  FontRecord* font = nullptr;
  ASSERT_EQ(Open("-test-one-medium-r-normal--12-120-75-75-c-80-iso8859-1", &font), FontOk);
  // Only the addresses matter: each name needs a distinct non-null font to be found by.
  static FontRecord others[64];
  for (int i = 0; i < 64; ++i) {
    std::string n = "name" + std::to_string(i);
    AddFontNameCache(gFontNameCache, n.data(), static_cast<int>(n.size()), &others[i]);
  }
  // The cache is full: a 65th name takes an entry's place.
  AddFontNameCache(gFontNameCache, "mine", 4, font);
  EXPECT_EQ(LookupFontNameCache(gFontNameCache, "mine", 4), font);
  int still = 0;
  for (int i = 0; i < 64; ++i) {
    std::string n = "name" + std::to_string(i);
    if (LookupFontNameCache(gFontNameCache, n.data(), static_cast<int>(n.size()))) ++still;
  }
  // Exactly one of the 64 older names gave way; which one is left open.
  EXPECT_EQ(still, 63);
  // A font that is not sharable may still sit in the cache: closing it
  // takes it out whatever its flag says.
  font->info.flags &= ~FontInfoCachable;
  AddFontNameCache(gFontNameCache, "again", 5, font);
  // One close must remove both names of the font, since either would lead to a record that is
  // gone.
  Close(font);
  EXPECT_EQ(LookupFontNameCache(gFontNameCache, "mine", 4), nullptr);
  EXPECT_EQ(LookupFontNameCache(gFontNameCache, "again", 5), nullptr);
  ClearFontNameCache(gFontNameCache);
  EXPECT_EQ(LookupFontNameCache(gFontNameCache, "name1", 5), nullptr);
  // The hash shifts left by one and then XORs in the next character: 97 << 1 is 194, and 194 ^ 98
  // is 160.
  EXPECT_EQ(FontNameHash("ab", 2), static_cast<uint32_t>(('a' << 1) ^ 'b'));
}

TEST_F(FontPath, StatusesAndPrivates) {
  struct {
    int status, error;
  } map[] = {{FontOk, Success},           {FontNoMemory, BadAlloc},    {FontBadName, BadName},
             {FontBadElement, BadName},   {FontGlyphsLost, BadValue},  {FontBadFormat, BadValue},
             {FontSuspended, FontSuspended}, {FontResetRefused, FontResetRefused}, {FontIsAlias, FontIsAlias}};
  // The last three statuses in the table have no X error and come back unchanged.
  for (auto& m : map) EXPECT_EQ(FontStatusToXError(m.status), m.error) << m.status;

  ResetFontPrivateIndex();
  EXPECT_EQ(AllocFontPrivateIndex(), 0);
  EXPECT_EQ(AllocFontPrivateIndex(), 1);
  FontRecord f;
  InitFontRecord(&f);
  EXPECT_EQ(f.maxPrivate, -1);
  int dummy;
  // Storing at index 3 grows the array from nothing, and the skipped slots must read as null.
  ASSERT_EQ(FontStorePrivate(&f, 3, &dummy), 1);
  EXPECT_EQ(f.maxPrivate, 3);
  EXPECT_EQ(f.privates[0], nullptr);
  EXPECT_EQ(FontGetPrivate(&f, 3), &dummy);
  EXPECT_EQ(FontGetPrivate(&f, 7), nullptr);
  // The record is on the stack, but its array was allocated by the store.
  XallocFree(f.privates);

  char* s = StripStars("*fix*ed*");
  EXPECT_STREQ(s, "fixed");
  XallocFree(s);
  // When only stars are given nothing remains, and the answer is null instead of an empty string.
  EXPECT_EQ(StripStars("**"), nullptr);

  int bit = 0, byte = 0, scan = 0, glyph = 0, image = 0;
  // The same format and mask that Open passes, where 0x103 is written as 259.
  EXPECT_EQ(CheckBitmapFormat(0x103, 31, &bit, &byte, &scan, &glyph, &image), FontOk);
  EXPECT_EQ(bit, 1);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(glyph, 2);
  EXPECT_EQ(scan, 1);
  EXPECT_EQ(CheckBitmapFormat(0x3103, 31, &bit, &byte, &scan, &glyph, &image), FontBadFormat);
  // Accepted now although the format is the same: the masks 31 and 0x0F differ in bit 0x10, so
  // that bit decides whether the 0x3000 part of the format is checked.
  EXPECT_EQ(CheckBitmapFormat(0x3103, 0x0F, &bit, &byte, &scan, &glyph, &image), FontOk);
}

}  // namespace
