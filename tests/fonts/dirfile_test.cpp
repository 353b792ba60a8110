// Font directories: "fonts.dir" and "fonts.ali" read as they should be,
// hostile index files refused with a warning, files that are no fonts
// refused without waiting, changes noticed, the global alias element with
// learned aliases, and the information listing keeps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/os/xproto.h"
#include "fonts/fontfile.h"
#include "fonts_fixture.h"
#include "platform/win32/gdi.h"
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

// Opens the FIFO for writing now and then, so that a reader that waits in
// open() for a writer goes on (and the test can fail rather than hang);
// counts the times it found one waiting.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::vector<std::string> fifos)
      : thread_([this, fifos] {
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (const std::string& f : fifos) {
              int fd = open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) {
                ++released_;
                close(fd);
              }
            }
          }
        }) {}
  ~FifoWatchdog() {
    stop_ = true;
    thread_.join();
  }
  int released() const { return released_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> released_{0};
  std::thread thread_;
};

// What a font directory names may be anything: a FIFO (which nobody will
// ever write to), a device, a directory. Each is refused as unreadable, at
// once, by every reader of the font code and by the host's AddFontResource;
// "fonts.dir" or "fonts.ali" as a FIFO rejects its directory.
TEST_F(FontDirs, FilesThatAreNoFontsAreRefusedWithoutWaiting) {
  mkfifo(tmp.File("fifo.pcf").c_str(), 0600);
  mkdir(tmp.File("directory.pcf").c_str(), 0700);
  std::error_code ec;
  std::filesystem::create_symlink("/dev/zero", tmp.File("zero.pcf"), ec);
  TempDir fifoIndex, fifoAliases;
  mkfifo(fifoIndex.File("fonts.dir").c_str(), 0600);
  WriteFile(fifoAliases.File("fonts.dir"), Standard());
  WriteFile(fifoAliases.File("alpha.pcf"), WritePcf(SimpleSpec(4, 8)));
  mkfifo(fifoAliases.File("fonts.ali").c_str(), 0600);
  FifoWatchdog watchdog({tmp.File("fifo.pcf"), fifoIndex.File("fonts.dir"), fifoAliases.File("fonts.ali")});
  for (const char* name : {"fifo.pcf", "directory.pcf", "zero.pcf"}) {
    SCOPED_TRACE(name);
    std::string path = tmp.File(name);
    size_t length = 7;
    int status = -1;
    EXPECT_EQ(ReadFontFile(path.c_str(), 1u << 20, &length, &status), nullptr);
    EXPECT_EQ(status, FontFileUnreadable);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ReadFontFileInflated(path.c_str(), 1u << 20, &length, &status), nullptr);
    EXPECT_FALSE(FontFileExists(path.c_str()));
    EXPECT_EQ(AddFontResource(path.c_str()), 0);
  }
  EXPECT_EQ(OpenFontFileForAppend(tmp.File("fifo.pcf").c_str()), nullptr);
  EXPECT_EQ(OpenFontFileForAppend(tmp.File("zero.pcf").c_str()), nullptr);
  void* appended = OpenFontFileForAppend(tmp.File("new.ali").c_str());
  ASSERT_NE(appended, nullptr);  // a file that is not there yet is made
  EXPECT_TRUE(AppendFontFileText(appended, "a b\n"));
  CloseFontFile(appended);

  Dir("4\nalpha.pcf " + std::string(kFontA) + "\nfifo.pcf fifo\ndirectory.pcf directory\nzero.pcf zero\n");
  ASSERT_EQ(SetPath({tmp.path}), 0);
  EXPECT_TRUE(Opens(kFontA));
  for (const char* name : {"fifo", "directory", "zero"}) EXPECT_FALSE(Opens(name)) << name;
  // Listed with their information, they are left out.
  std::vector<std::string> listed;
  for (const Listed& l : ListWithInfo("*")) listed.push_back(l.name);
  EXPECT_EQ(listed, (std::vector<std::string>{kFontA, "-test-alpha-medium-r-normal--0-0-75-75-c-0-iso8859-1"}));
  EXPECT_EQ(SetPath({fifoIndex.path}), BadValue);
  EXPECT_EQ(SetPath({fifoAliases.path}), BadValue);
  EXPECT_EQ(watchdog.released(), 0) << "a reader waited for a FIFO's writer";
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
