/*
 * Checks how profiles, ini files of settings, are found, read, saved, watched and locked. Each
 * test works in a temporary directory named by XT_PROFILE_DIR and writes the files it needs there.
 * Most load a file into a ProfileSettings and compare fields, either by name or by walking the key
 * table, whose offsets and sizes locate each field. Log lines are caught by a hook, so a test can
 * also count what the loader complained about. The last tests replace the tuning, apply and
 * listener callbacks with small fakes.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/config/config.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"
#include "tests/harness/harness.h"

namespace {

// Global because the log hook is a plain function, which has no way to reach the fixture. SetUp
// empties it for each test.
std::vector<std::string> gLogLines;
void Capture(const char* line) { gLogLines.push_back(line); }

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xt-config-XXXXXX";
    dir = mkdtemp(tmpl);
    // The old value is copied into a string at once, as the pointer from getenv may not stay valid
    // after setenv.
    const char* before = getenv("XT_PROFILE_DIR");
    profileDirBefore = before ? before : "";
    setenv("XT_PROFILE_DIR", dir.c_str(), 1);
    gLogLines.clear();
    xtplat::SetLogHook(Capture);
  }
  // The hook, the shipped path and the variable are process-wide, so each is set back here before
  // the next test.
  void TearDown() override {
    xtplat::SetLogHook(nullptr);
    xtplat::SetShippedProfilePath(nullptr);
    setenv("XT_PROFILE_DIR", profileDirBefore.c_str(), 1);
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // the text is on disk before the caller goes on.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
  std::string dir;
  std::string profileDirBefore;  // the test binary's own
};

// Reads a 32-bit field by the key's byte offset. Colours are kept the same way, so it serves the
// Rgb kind too. memcpy avoids any alignment or aliasing trouble.
int32_t IntAt(const ProfileSettings& r, const ProfileKey& k) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&r) + k.offset, 4);
  return v;
}
// The key's size bounds the search for the end, so a field filled without a terminator cannot make
// the read run into the next one.
std::string TextAt(const ProfileSettings& r, const ProfileKey& k) {
  const char* p = reinterpret_cast<const char*>(&r) + k.offset;
  return std::string(p, strnlen(p, k.size));
}
// A key's default text sits in the string table at its id plus a fixed offset. No entry is treated
// as an empty default.
std::string DefaultOf(const ProfileKey& k) {
  const char* d = xtplat::StringTableUtf8(k.id + kProfileDefaultOffset);
  return d ? d : "";
}

TEST_F(Config, EveryKeyLoadsItsDefaultFromAnEmptyProfile) {
  Write("empty.ini", "[Settings]\n");
  ProfileSettings r;
  ASSERT_EQ(VizLoadProfile(&r, "empty"), 1);
  EXPECT_STREQ(r.profileName, "empty");
  // Guards the loop below, which would pass without checking anything if the table were empty.
  ASSERT_GT(ProfileKeys().size(), 140u);
  for (const ProfileKey& k : ProfileKeys()) {
    const char* name = ProfileKeyName(k);
    ASSERT_NE(name, nullptr) << k.id;
    std::string d = DefaultOf(k);
    // The loaded value mixes stored bits with bits taken from operations 9 and 10, so it need not
    // equal the default text.
    if (k.id == kKeyDrawingFeatures) continue;  // partly derived, below
    switch (k.kind) {
      // An integer key with an empty default must load as 0; stoi would throw on the empty text.
      case ProfileValueKind::Int: EXPECT_EQ(IntAt(r, k), d.empty() ? 0 : std::stoi(d)) << name; break;
      case ProfileValueKind::Rgb: break;  // below
      default: EXPECT_EQ(TextAt(r, k), d) << name; break;
    }
  }
  // The values the rest of the server relies on.
  EXPECT_EQ(r.serverOptions, 21);
  EXPECT_EQ(r.windowManagementOptions, 15326);
  EXPECT_EQ(r.debugOptions, 32);
  EXPECT_EQ(r.displayMode, 1);
  EXPECT_EQ(r.defaultVisualClass, -1);
  EXPECT_STREQ(r.clipboardSelection, "PRIMARY");
  EXPECT_STREQ(r.xtavrinDir, "\\XTavrin");
  EXPECT_STREQ(r.xremoteCommand, "sh -c xinitremote");
  EXPECT_STREQ(r.fontPath, "");
  EXPECT_EQ(r.iconForeground, RGB(0, 0, 0));
  EXPECT_EQ(r.iconBackground, RGB(255, 255, 255));
  // Entries 9, 10 and 11 are all 2 here. They lead to features 0x1 | 0x4 = 0x5 and to limit 1,
  // both checked below.
  const int ops[12] = {2, 1, 2, 2, 2, 1, 0, 0, 0, 2, 2, 2};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r.drawing.operation[i], ops[i]) << i;
  EXPECT_EQ(r.drawing.mode, 2);
  EXPECT_EQ(r.drawing.resourceUsage, 1);
  EXPECT_EQ(r.drawing.features, 0x5);  // operations 9 and 10 are not 0
  EXPECT_EQ(r.drawing.limit, 1);       // operation 11 is 2
  // The streamed part is evaluated just when the check fails, so gLogLines[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(gLogLines.empty()) << gLogLines[0];
}

TEST_F(Config, EveryKeyLoadsItsValueFromAWrittenProfile) {
  // The same key stands in another section with 99, to show that the section name is honoured.
  std::string text = "; a comment\n[Other]\nServerOptions=99\n[Settings]\n";
  struct Want {
    const ProfileKey* key;
    std::string value;
  };
  std::vector<Want> wants;
  for (const ProfileKey& k : ProfileKeys()) {
    std::string d = DefaultOf(k);
    std::string v;
    switch (k.kind) {
      case ProfileValueKind::Int: {
        int64_t dv = d.empty() ? 0 : std::stoll(d);
        // Picks a value that differs from the default yet stays in range: 21 becomes 22, while a
        // default of 1 with a maximum of 1 becomes 0. The 64-bit sum cannot overflow.
        v = std::to_string(dv + 1 <= k.max ? dv + 1 : dv - 1);
        // 2 is a bit that is not derived from the operations, so it must come through as stored.
        if (k.id == kKeyDrawingFeatures) v = "2";
        break;
      }
      case ProfileValueKind::Choice: v = std::string(k.choices[1]); break;
      case ProfileValueKind::Rgb: v = "1 2 3"; break;
      // The id makes each text different, so a value that landed in the wrong field would show up.
      default: v = "v" + std::to_string(k.id) + "\xe3\x81\x82"; break;  // with a kana
    }
    // The pointer is used after this loop ends, so ProfileKeys() has to hand out a table that
    // lasts.
    wants.push_back({&k, v});
    // Key names are caseless; blanks around the = are dropped.
    std::string name = ProfileKeyName(k);
    // Keys whose id is a multiple of 20 are written in lower case, which mixes both spellings in
    // one file.
    if (k.id % 20 == 0)
      for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The line ends in CR LF. The comparisons below would fail if the CR were kept as part of a
    // text value.
    text += name + " = " + v + "\r\n";
  }
  Write("full.ini", text);
  chmod((dir + "/full.ini").c_str(), 0600);  // it holds a key
  ProfileSettings r;
  ASSERT_EQ(VizLoadProfile(&r, "full"), 1);
  for (auto& w : wants) {
    if (w.key->id == kKeyDrawingFeatures) continue;  // partly derived, below
    const char* name = ProfileKeyName(*w.key);
    switch (w.key->kind) {
      case ProfileValueKind::Int: EXPECT_EQ(IntAt(r, *w.key), std::stoi(w.value)) << name; break;
      case ProfileValueKind::Rgb: EXPECT_EQ(static_cast<COLORREF>(IntAt(r, *w.key)), RGB(1, 2, 3)) << name; break;
      case ProfileValueKind::Choice: EXPECT_EQ(TextAt(r, *w.key), w.value) << name; break;
      default: {
        // Kept in code page 932.
        std::string sjis = "v" + std::to_string(w.key->id) + "\x82\xa0";
        EXPECT_EQ(TextAt(r, *w.key), sjis) << name;
      }
    }
  }
  EXPECT_NE(r.serverOptions, 99);  // other sections are not read
  // Bits 0x1 and 0x4 follow operations 9 and 10; the others are as stored.
  EXPECT_EQ(r.drawing.features, 2 | (r.drawing.operation[9] ? 1 : 0) | (r.drawing.operation[10] ? 4 : 0));
  EXPECT_TRUE(gLogLines.empty()) << gLogLines[0];
}

TEST_F(Config, BadLinesKeepTheirDefaultsAndLogOneLineEach) {
  std::string longPath(5000, 'p');
  std::string secret(70, 'Z');
  // The numbers beside the lines count the expected log lines. DisplayMode=0 has none because it
  // is valid, and the KeyMap line has none because its section could not be read.
  std::string text =
      "[Settings]\n"
      "this line is garbage\n"                   // 1
      "FontPath=" + longPath + "\n"              // 2 too long for the field
      "ServerOptions=twenty-one\n"               // 3 not a number
      "BackingStore=9\n"                         // 4 out of range
      "DisplayWidth=99999999999\n"               // 5 beyond 32 bits
      "IconForeground=1 2\n"                     // 6 not a colour
      "IconBackground=1 2 300\n"                 // 7 out of range
      "ClipboardTarget=TEXT\n"                   // 8 not a choice
      "NoSuchKey=1\n"                            // 9 unknown
      "DisplayMode=0\n"
      "DisplayMode=1\n"                          // 10 given again: the first counts
      "XdmcpKey=" + secret + "\n"                // 11 too long, never echoed
      "MiddleButtonSpeed=\n"                     // 12 empty is not a number
      "=\n"                                      // 13 no key
      "\xff\xfe\x01\x02\n"                       // 14 binary garbage
      + std::string(9000, 'x') + "\n"            // 15 line too long
      "[Settings\n"                              // 16 unreadable section: what follows is not read
      "KeyMap=LOST.MAP\n";
  Write("bad.ini", text);
  ProfileSettings r, d;
  ASSERT_EQ(VizLoadProfile(&r, "bad"), 1);
  // A second record with pure defaults gives the values to compare with, so they need not be
  // spelled out here.
  VizDefaultProfile(&d);
  EXPECT_STREQ(r.fontPath, d.fontPath);
  EXPECT_EQ(r.serverOptions, 21);
  EXPECT_EQ(r.backingStore, 0);
  EXPECT_EQ(r.displayWidth, 0);
  EXPECT_EQ(r.iconForeground, d.iconForeground);
  EXPECT_EQ(r.iconBackground, d.iconBackground);
  EXPECT_STREQ(r.clipboardTarget, "STRING");
  // 0 is the first of the two lines given and also differs from the default of 1, so neither the
  // second line nor the default can explain it.
  EXPECT_EQ(r.displayMode, 0);
  EXPECT_STREQ(r.xdmcpKey, "");
  EXPECT_EQ(r.middleButtonSpeed, 100);
  // The default is still here, so LOST.MAP under the broken section header was not taken.
  EXPECT_STREQ(r.keyMap, "QNUS.MAP");
  EXPECT_EQ(gLogLines.size(), 16u);
  for (auto& l : gLogLines) {
    // Searching for the first ten characters also catches a log line that shows a shortened form
    // of the secret.
    EXPECT_EQ(l.find(secret.substr(0, 10)), std::string::npos) << "a secret reached the log";
    // The input had lines of more than 5000 and of 9000 characters, so log lines must not carry
    // them whole.
    EXPECT_LT(l.size(), 400u);
  }
}

TEST_F(Config, NamesFilesAndTheShippedDefault) {
  Write("Harness.ini", "[Settings]\nDisplayMode=0\n");
  ProfileSettings r;
  EXPECT_EQ(VizLoadProfile(&r, "harness"), 1);  // found without regard to case
  EXPECT_EQ(r.displayMode, 0);
  EXPECT_EQ(VizLoadProfile(&r, "missing"), 0);
  // r held 0 from the load before. A failed load must overwrite it with defaults and not leave the
  // old profile's values.
  EXPECT_EQ(r.displayMode, 1);  // left at the defaults
  // Names with a path separator of either kind, a parent directory or too many characters are
  // refused, which keeps a profile name from leading outside the directory.
  for (const std::string& bad : {std::string("../etc/passwd"), std::string("a/b"), std::string("a\\b"),
                                 std::string(".."), std::string(80, 'n')})
    EXPECT_EQ(VizLoadProfile(&r, bad.c_str()), 0) << bad;

  // No name: default.ini, else the shipped profile with the installation
  // directory put in.
  std::string shipped = dir + "/shipped.ini";
  { std::ofstream(shipped) << "[Settings]\nFontPath=%XT_INSTALL_DIR%/fonts/misc\nAccessControl=1\n"; }
  xtplat::SetShippedProfilePath(shipped.c_str());
  ASSERT_EQ(VizLoadProfile(&r, ""), 1);
  // The placeholder %XT_INSTALL_DIR% is replaced while loading, so the field holds a real path.
  EXPECT_EQ(std::string(r.fontPath), std::string(xtplat::InstallDir()) + "/fonts/misc");
  EXPECT_EQ(r.accessControl, 1);
  // Saving it writes the user's own default.ini, the shipped file untouched.
  r.middleButtonSpeed = 250;
  ASSERT_EQ(VizSaveProfile(&r, ""), 1);
  EXPECT_EQ(xt_harness::ReadFile(shipped).find("MiddleButtonSpeed"), std::string::npos);
  ProfileSettings again;
  // A null name means the same as an empty one. default.ini now exists and is taken before the
  // shipped file, as the 250 below proves.
  ASSERT_EQ(VizLoadProfile(&again, nullptr), 1);
  EXPECT_EQ(again.middleButtonSpeed, 250);
  // This 1 came from the shipped profile, so saving must carry over more than the setting changed
  // here.
  EXPECT_EQ(again.accessControl, 1);
}

TEST_F(Config, SavedProfilesKeepOtherLinesAndHideSecrets) {
  Write("p.ini", "; kept comment\n[Settings]\nDisplayMode=0\nKeyMap=JP.MAP\n\n[Other]\nx=1\n");
  chmod((dir + "/p.ini").c_str(), 0644);
  ProfileSettings r;
  ASSERT_EQ(VizLoadProfile(&r, "p"), 1);
  r.displayMode = 1;  // back to the default: the line changes, not vanishes
  // The file has no line for this key, so the save must add one. It belongs inside [Settings],
  // before [Other], or a later load would not read it.
  r.serverOptions = 5;
  ASSERT_EQ(VizSaveProfile(&r, "p"), 1);
  std::string text = xt_harness::ReadFile(dir + "/p.ini");
  EXPECT_NE(text.find("; kept comment"), std::string::npos);
  EXPECT_NE(text.find("DisplayMode=1"), std::string::npos);
  EXPECT_NE(text.find("ServerOptions=5"), std::string::npos);
  EXPECT_NE(text.find("[Other]\nx=1"), std::string::npos);
  EXPECT_LT(text.find("ServerOptions=5"), text.find("[Other]"));
  struct stat st;
  ASSERT_EQ(stat((dir + "/p.ini").c_str(), &st), 0);
  // No secret is set yet, so the file keeps the mode it had before the save.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Once a key is stored the save must narrow the file to 0600, even though it was 0644 until now.
  std::strcpy(r.xdmcpKey, "0123456789abcdef");
  ASSERT_EQ(VizSaveProfile(&r, "p"), 1);
  ASSERT_EQ(stat((dir + "/p.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ProfileSettings back;
  ASSERT_EQ(VizLoadProfile(&back, "p"), 1);
  EXPECT_STREQ(back.xdmcpKey, "0123456789abcdef");
  EXPECT_EQ(back.serverOptions, 5);
}

TEST_F(Config, AnEditedFileReachesTheApplyCallback) {
  Write("live.ini", "[Settings]\nMiddleButtonSpeed=100\n");
  // These are static so that the lambda can use them without a capture; a lambda with a capture
  // would not convert to a callback pointer.
  static ProfileSettings applied;
  static int calls;
  // Set by assignment, because a static keeps its value if the test is run again in the same
  // process.
  calls = 0;
  ApplySettingsProc apply = [](ProfileSettings* n) {
    applied = *n;
    ++calls;
    return 1;
  };
  ProfileSettings current, edited;
  ASSERT_EQ(VizLoadProfile(&current, "live"), 1);
  // Loading sets the state that later changes are measured against, so right after a load nothing
  // counts as changed.
  EXPECT_FALSE(VizProfileFileChanged("live"));
  EXPECT_EQ(VizSettingsDialog(&current, &edited, "live", nullptr, apply, nullptr, 0), 0);
  EXPECT_EQ(calls, 0);  // nothing changed, nothing applied
  // The new text is also longer than the old, so the two versions differ in more than their time
  // stamps.
  Write("live.ini", "[Settings]\nMiddleButtonSpeed=200\nIdleMode=0\n");
  EXPECT_TRUE(VizProfileFileChanged("live"));
  // The changed file is read again, handed to the callback and also returned through edited. The
  // result is 1 when settings were applied and 0 when there was nothing to do.
  EXPECT_EQ(VizSettingsDialog(&current, &edited, "live", nullptr, apply, nullptr, 0), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(applied.middleButtonSpeed, 200);
  EXPECT_EQ(applied.idleMode, 0);
  EXPECT_EQ(edited.middleButtonSpeed, 200);
  // Applying the edit also moves the point of comparison, so the same edit is not offered twice.
  EXPECT_FALSE(VizProfileFileChanged("live"));
}

TEST_F(Config, AProfileIsHeldByOneServerAtATime) {
  Write("busy.ini", "[Settings]\n");
  // 0 means no other server has the profile, and the call takes the hold at the same time. Asking
  // again must not trip over the process's own hold.
  EXPECT_EQ(VizProfileInUse("busy"), 0);
  EXPECT_EQ(VizProfileInUse("busy"), 0);  // this process holds it already
  // Gives up the hold. The flock taken below on the same lock file needs it to be free.
  VizAnnounceExit("busy");
  // Another server's hold.
  int fd = open((dir + "/.busy.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file and not to the process, so this descriptor can stand for
  // another server. LOCK_NB makes a leftover hold fail the test and not hang it.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(VizProfileInUse("busy"), 1);
  EXPECT_EQ(VizProfileInUse("Busy"), 1);  // the same profile
  // Closing the one descriptor drops the lock. The file itself remains, so a lock file that exists
  // must not count as a profile in use.
  close(fd);
  EXPECT_EQ(VizProfileInUse("busy"), 0);
  VizAnnounceExit("busy");
}

TEST_F(Config, TuningStoresTheChosenModesAndTheListenerUsesTheAskedDisplay) {
  Write("tune.ini", "[Settings]\nTuningState=6\nDisplayNumber=4\n");
  // VizAutoTune takes no profile name. The one announced here is the one whose file it updates, as
  // the load of tune below shows.
  VizAnnounceStart("tune", 1);
  static std::vector<int> ops;
  ops.clear();
  TuneProc tune = [](int dialog, HWND, int op, DrawingOptions* o, int, int, int) {
    EXPECT_EQ(dialog, 0);
    ops.push_back(op);
    o->operation[op] = 1;
    if (op == 3) o->operation[11] = 1;
    return 0;
  };
  ASSERT_EQ(VizAutoTune(nullptr, tune), 1);
  // The order is fixed: 9 and 10 come first, then 0 to 8.
  EXPECT_EQ(ops, (std::vector<int>{9, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
  ProfileSettings r;
  ASSERT_EQ(VizLoadProfile(&r, "tune"), 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r.drawing.operation[i], 1) << i;
  // The file started at 6. The tuning stores 0 when it has finished.
  EXPECT_EQ(r.tuningState, 0);
  // Operation 11 is now 1. With the default of 2 the limit was 1, so it is worked out anew from
  // the stored mode.
  EXPECT_EQ(r.drawing.limit, 0);

  static int asked;
  // The fake returns 7 so that the test can see the callback's result passed back unchanged.
  CreateListenerProc create = [](int d) {
    asked = d;
    return 7;
  };
  int display = 12;
  EXPECT_EQ(VizCreateTcpListener("tune", create, nullptr, &display), 7);
  EXPECT_EQ(asked, 12);
  // A negative display asks for the profile's DisplayNumber. The 4 goes to the callback and is
  // also written back through the pointer, so the caller learns which display it got.
  display = -1;
  EXPECT_EQ(VizCreateTcpListener("tune", create, nullptr, &display), 7);
  EXPECT_EQ(asked, 4);  // the profile's own
  EXPECT_EQ(display, 4);
  char target[kResumeTargetSize] = "x";
  EXPECT_EQ(VizAskResumeTarget(nullptr, target, "tune"), 0);
  EXPECT_EQ(VizAskXdmcpHost(nullptr), 0);
}

}  // namespace
