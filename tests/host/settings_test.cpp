/*
 * Loads profiles from .ini files and applies changes to a server that is already running, checking
 * what each step leaves in the global records. A test writes a profile into its own temporary
 * directory, loads it through the fixture, then reads gProfileSettings and gHostSettings or passes
 * an altered copy of the former to ApplySettings. The result of ApplySettings is the number of
 * changes that must wait for a restart. Functions placed in gSettingsHooks play the part of the
 * server, and answers to message boxes are queued before the call that shows the box.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/os/log.h"
#include "core/os/deferred.h"
#include "core/base/host_state.h"
#include "host/settings.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/registry.h"
#include "platform/win32/user.h"
#include "tests/harness/harness.h"

namespace {

// Gives each test a fresh profile directory and registry. The records, hooks, deferred list and
// message box history are global, so SetUp clears what a previous test could have left in them.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/xt-settings-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("XT_PROFILE_DIR", dir.c_str(), 1);
    xtplat::SetRegistryDirectory((dir + "/registry").c_str());
    xtplat::ResetUserForTest();
    xtplat::ClearMessageBoxHistory();
    ClearDeferredCallsForTest();
    gSettingsHooks = DefaultSettingsHooks();
    gSettingsHooks.requestServerRestart = nullptr;
    gHostState.mainWindow = nullptr;
    ResumeState = 0;
    // Loading a profile moves the log into the test directory. The present name is kept so that
    // TearDown can move the log back before it deletes that directory.
    testLog = LogFileName();
  }
  void TearDown() override {
    SetLogFileName(testLog.c_str());
    gSettingsHooks = DefaultSettingsHooks();
    ClearDeferredCallsForTest();
    xtplat::SetRegistryDirectory(nullptr);
    xt_harness::UseTestProfiles();
    std::string cmd = "rm -rf " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // A profile with its log kept in the test directory.
  void Profile(const std::string& name, const std::string& lines) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a load reads it. The caller's lines land under [Settings] and need no section header.
    std::ofstream(dir + "/" + name + ".ini") << "[Settings]\nLogFile=" << dir << "/XLOG.TXT\n" << lines;
  }
  // The flags live in the fixture because loading also writes to them; a test can read them
  // afterwards.
  int Load(const char* name, uint32_t launch = 0) {
    launchFlags = launch;
    return LoadProfileSettings(name, &launchFlags);
  }
  std::string dir, testLog;
  uint32_t launchFlags = 0;
};

TEST_F(Settings, TheHarnessProfileLoadsAsTheServerNeedsIt) {
  // Only Flag is written, and before the load that reads it. The other two registry values checked
  // below therefore show what is used when a value is absent: 0 and 0x1000000.
  HKEY k;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV\\XTavrin\\Settings", &k), ERROR_SUCCESS);
  DWORD flag = 1;
  RegSetValueEx(k, "Flag", 0, REG_DWORD, reinterpret_cast<BYTE*>(&flag), 4);
  RegCloseKey(k);
  Profile("harness", "DisplayMode=0\nExtensions=0\nFontPath=/x/fonts/misc\nAccessControl=1\n"
                     "DebugOptions=" + std::to_string(0x40 | (0x15 << 7) | 0x100000) + "\n");
  ASSERT_EQ(Load("harness"), 1);
  const HostSettings& h = gHostSettings;
  EXPECT_STREQ(gProfileSettings.profileName, "harness");
  EXPECT_STREQ(gProfileSettings.fontPath, "/x/fonts/misc");
  EXPECT_FALSE(h.multiWindow);
  EXPECT_EQ(h.extensionMask, 0u);
  EXPECT_EQ(h.accessControl, 1);
  EXPECT_STREQ(h.displayNumberText, "0");
  EXPECT_STREQ(h.title, "harness");
  // ServerOptions 21: reset when the last client leaves.
  EXPECT_TRUE(h.resetWhenLastClientLeaves);
  // The profile names no ServerOptions, so 21 is the default: 0x10 + 0x4 + 0x1. The bit for
  // terminating, 0x20, is not among them.
  EXPECT_FALSE(h.terminateWhenLastClientLeaves);
  // The LBX level is taken before DebugOptions is cut to 7 bits.
  EXPECT_EQ(h.lbxTraceLevel, 0x15);
  // The value written is 0x40 + 0xA80 + 0x100000 = 0x100AC0, whose low 7 bits are 0x40.
  EXPECT_EQ(h.debugOptions, 0x40);
  EXPECT_EQ(h.closeDelayMs, 10000);
  EXPECT_EQ(h.coveredSaveDelayMs, 2000);
  EXPECT_EQ(h.registryFlag, 1u);
  EXPECT_EQ(h.registryConvert, 0u);
  EXPECT_EQ(h.registryDefColor, 0x1000000u);
  EXPECT_EQ(std::string(LogFileName()), dir + "/XLOG.TXT");
  // The edited-file check waits on the deferred list.
  ASSERT_NE(DeferredCalls, nullptr);
  EXPECT_EQ(DeferredCalls->id, kProfileWatchId);
}

TEST_F(Settings, AProfileThatCannotBeLoadedSaysSo) {
  EXPECT_EQ(Load("nowhere"), 0);
  ASSERT_EQ(xtplat::MessageBoxHistory().size(), 1u);
  EXPECT_NE(xtplat::MessageBoxHistory()[0].text.find("nowhere"), std::string::npos);
  EXPECT_NE(xtplat::MessageBoxHistory()[0].text.find("\xe3\x83\x97\xe3\x83\xad"), std::string::npos);  // "プロ"
}

// 16416 is 0x4000 + 0x20 and 8320 is 0x2000 + 0x80. The first two rows differ only in 0x4000,
// which selects work-area mode and overrides the scroll bars of 0x20. 0x80 lifts the size limit at
// 1280x1024 but not at 800x600, and 0x2000 gives the tray icon.
TEST_F(Settings, WindowOptionsFollowTheMode) {
  struct {
    const char* lines;
    uint32_t launch;
    bool multi, workArea, scrollBars, noSizeLimit, tray;
  } table[] = {
      // Work-area mode: no scroll bars even with 0x20.
      {"DisplayMode=0\nWindowManagementOptions=" "16416\n", 0, false, true, false, false, false},
      {"DisplayMode=0\nWindowManagementOptions=32\n", 0, false, false, true, false, false},
      // A display smaller than the virtual screen never lifts the size limit.
      {"DisplayMode=1\nDisplayWidth=800\nDisplayHeight=600\nWindowManagementOptions=128\n", 0, true, false, false,
       false, false},
      {"DisplayMode=1\nDisplayWidth=1280\nDisplayHeight=1024\nWindowManagementOptions=8320\n", 0, true, false, false,
       true, true},
      // "-optimize" alone is always multi-window.
      {"DisplayMode=0\nWindowManagementOptions=0\n", 0x2, true, false, false, false, false},
      {"DisplayMode=0\nWindowManagementOptions=0\n", 0x2 | 0x8, false, false, false, false, false},
  };
  for (auto& t : table) {
    SCOPED_TRACE(t.lines);
    Profile("modes", t.lines);
    ASSERT_EQ(Load("modes", t.launch), 1);
    EXPECT_EQ(gHostSettings.multiWindow, t.multi);
    EXPECT_EQ(gHostSettings.workAreaMode, t.workArea);
    EXPECT_EQ(gHostSettings.rootScrollBars, t.scrollBars);
    EXPECT_EQ(gHostSettings.noSizeLimit, t.noSizeLimit);
    EXPECT_EQ(gHostSettings.trayIcon, t.tray);
    // No row passes 0x10 in, so where the bit is found it was set by the load.
    EXPECT_EQ((launchFlags & 0x10) != 0, t.tray);
  }
}

TEST_F(Settings, TheRemoteStarterIsSubstitutedNotFormatted) {
  char out[128];
  // Only the first lone %p is replaced. The escaped %%p before it, the later %p and the percent
  // signs inside the name all come through unchanged, which a printf-style call would not do.
  FormatRemoteStarter("rsh %%p %p -n %p %s", "h%s%n", out, sizeof out);
  EXPECT_STREQ(out, "rsh %%p h%s%n -n %p %s");
  Profile("rs", "RemoteStarter=start %p now\n");
  ASSERT_EQ(Load("rs"), 1);
  EXPECT_STREQ(gHostSettings.remoteStarter, "start rs now");
  // A name of 300 characters is cut to the 127 that fit in the buffer beside the terminating null.
  FormatRemoteStarter("%p", std::string(300, 'n').c_str(), out, sizeof out);
  EXPECT_EQ(strlen(out), sizeof out - 1);
}

TEST_F(Settings, TitleAndDisplayNumber) {
  Profile("t", "DisplayNumber=2\n");
  ASSERT_EQ(Load("t"), 1);
  EXPECT_STREQ(gHostSettings.title, "t");
  SetDisplayNumberText(5);  // ":5" on the command line
  SetServerTitle();
  EXPECT_STREQ(gHostSettings.title, "t - Display 5");
  EXPECT_STREQ(gHostSettings.displayNumberText, "5");
}

// The hooks are plain function pointers, so their lambdas can capture nothing and what they share
// with the test is static. Statics outlive a run of the test, hence the separate assignments. Each
// step starts from a new copy of the current record, so that only the fields it changes differ.
TEST_F(Settings, ApplyingCountsOnlyWhatNeedsARestart) {
  Profile("a", "");
  ASSERT_EQ(Load("a"), 1);
  static int resets;
  resets = 0;
  gSettingsHooks.requestServerRestart = [] { ++resets; };
  static int clients;
  // Three slots in use keep the reset for a server without clients out of the way until the last
  // step.
  clients = 3;
  gSettingsHooks.clientSlotsInUse = [] { return clients; };

  ProfileSettings n = gProfileSettings;
  n.middleButtonSpeed = 250;
  EXPECT_EQ(ApplySettings(&n), 0);
  EXPECT_EQ(gHostSettings.middleButtonSpeed, 250);
  EXPECT_EQ(gProfileSettings.middleButtonSpeed, 250);

  // Nothing applies a font path yet: it waits for a restart.
  n = gProfileSettings;
  std::strcpy(n.fontPath, "/other/fonts");
  EXPECT_EQ(ApplySettings(&n), 1);
  static std::string setPath;
  gSettingsHooks.setFontPath = [](const char* p) {
    setPath = p;
    return 0;
  };
  n = gProfileSettings;
  std::strcpy(n.fontPath, "/third/fonts");
  EXPECT_EQ(ApplySettings(&n), 0);
  EXPECT_EQ(setPath, "/third/fonts");

  // Counted outright, whatever exists.
  n = gProfileSettings;
  n.backingStore = 2;
  std::strcpy(n.defaultFont, "8x13");
  // Three changes are counted: the backing store, the default font and the added 0x40.
  n.serverOptions = 21 | 0x40;
  EXPECT_EQ(ApplySettings(&n), 3);
  // 0x10 and 0x20 apply at once.
  n = gProfileSettings;
  // The record now holds 21 | 0x40 = 0x55 and this is 0x65, so only 0x10 goes off and 0x20 comes
  // on. Neither waits for a restart.
  n.serverOptions = 0x20 | 0x40 | 0x4 | 0x1;
  EXPECT_EQ(ApplySettings(&n), 0);
  EXPECT_FALSE(gHostSettings.resetWhenLastClientLeaves);
  EXPECT_TRUE(gHostSettings.terminateWhenLastClientLeaves);

  // With no client, a change that needs no restart resets the server.
  clients = 1;
  n = gProfileSettings;
  n.middleButtonSpeed = 300;
  EXPECT_EQ(ApplySettings(&n), 0);
  // The counter has run since the start of the test, so exactly 1 also shows that no earlier step
  // asked for a reset.
  EXPECT_EQ(resets, 1);
}

TEST_F(Settings, TurningExtensionsOffWithClientsAsksFirst) {
  Profile("x", "Extensions=195\n");  // SHAPE, XTEST, BIG-REQUESTS, XC-MISC
  ASSERT_EQ(Load("x"), 1);
  static int applied;
  applied = 0;
  // Zeroing the changed bits leaves none over to be counted as waiting for a restart.
  gSettingsHooks.applyExtensionMask = [](uint32_t* changed, uint32_t) {
    ++applied;
    *changed = 0;
  };
  gSettingsHooks.clientSlotsInUse = [] { return 3; };
  ProfileSettings n = gProfileSettings;
  n.extensions = 193;  // XTEST off
  // The answer must be queued first, since the box is shown and answered inside ApplySettings.
  // After No the hook is not called and the old mask is kept in both records.
  xtplat::QueueMessageBoxAnswer(IDNO);
  EXPECT_EQ(ApplySettings(&n), 0);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(gProfileSettings.extensions, 195);  // the old bits stay in the record
  EXPECT_EQ(gHostSettings.extensionMask, 195u);
  n = gProfileSettings;
  n.extensions = 193;
  xtplat::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(ApplySettings(&n), 0);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(gHostSettings.extensionMask, 193u);
  // DOUBLE-BUFFER starts only with the server.
  n = gProfileSettings;
  n.extensions = 193 | 0x8;
  EXPECT_EQ(ApplySettings(&n), 1);
  EXPECT_EQ(applied, 1);
  // Two boxes in all: switching an extension on asked nothing.
  EXPECT_EQ(xtplat::MessageBoxHistory().size(), 2u);
}

TEST_F(Settings, TheCallbackAsksToRestartWhenAChangeNeedsIt) {
  Profile("cb", "");
  ASSERT_EQ(Load("cb"), 1);
  ProfileSettings n = gProfileSettings;
  n.backingStore = 3;
  xtplat::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(ApplySettingsCallback(&n), 1);
  n = gProfileSettings;
  n.middleButtonSpeed = 50;
  EXPECT_EQ(ApplySettingsCallback(&n), 0);
  // The single box belongs to the backing store change; the button speed was applied without a
  // question.
  EXPECT_EQ(xtplat::MessageBoxHistory().size(), 1u);
}

TEST_F(Settings, AnEditedProfileIsAppliedFromTheTick) {
  Profile("live", "MiddleButtonSpeed=100\n");
  ASSERT_EQ(Load("live"), 1);
  ServerTimerTick();
  ServerTimerTick();
  EXPECT_EQ(gProfileSettings.middleButtonSpeed, 100);
  // The ticks before this edit show that an untouched file changes nothing. The added IdleMode
  // line shows that more than the one edited key is taken over.
  Profile("live", "MiddleButtonSpeed=175\nIdleMode=0\n");
  ServerTimerTick();
  ServerTimerTick();
  EXPECT_EQ(gProfileSettings.middleButtonSpeed, 175);
  EXPECT_EQ(gHostSettings.middleButtonSpeed, 175);
  EXPECT_EQ(gProfileSettings.idleMode, 0);
  // It goes on watching.
  ASSERT_NE(DeferredCalls, nullptr);
  EXPECT_EQ(DeferredCalls->id, kProfileWatchId);
}

}  // namespace
