#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/winmm.h"

namespace {

TEST(KernelFiles, BackslashesAndCaselessFallback) {
  std::string dir = "/tmp/xt-kfiles-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/Fonts").c_str(), 0755);
  {
    std::ofstream out(dir + "/Fonts/fonts.dir");
    out << "hello";
  }
  char out[4096];
  // Exact, backslashed and wrong-case names all reach the same file.
  for (std::string name : {dir + "/Fonts/fonts.dir", dir + "\\Fonts\\fonts.dir", dir + "/FONTS/FONTS.DIR"}) {
    HANDLE h = CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    char buf[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "hello");
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    CloseHandle(h);
  }
  // A name that does not exist keeps its given form, so it can be created.
  ASSERT_TRUE(xtplat::ResolvePath((dir + "\\fonts\\NEW.TXT").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), dir + "/Fonts/NEW.TXT");
  EXPECT_EQ(CreateFile((dir + "/nope/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(KernelFiles, OpenFileCreateAndReopen) {
  std::string path = "/tmp/xt-openfile-" + std::to_string(getpid());
  OFSTRUCT of;
  HFILE f = OpenFile(path.c_str(), &of, OF_CREATE | OF_WRITE);
  ASSERT_NE(f, HFILE_ERROR);
  EXPECT_EQ(_lwrite(f, "ab", 2), 2u);
  _lclose(f);
  f = OpenFile(nullptr, &of, OF_REOPEN | OF_WRITE);
  ASSERT_NE(f, HFILE_ERROR);
  _llseek(f, 0, 2);
  _lwrite(f, "cd", 2);
  _lclose(f);
  std::ifstream in(path);
  std::string s;
  in >> s;
  EXPECT_EQ(s, "abcd");
  unlink(path.c_str());
}

TEST(KernelMemory, ReserveCommitDecommit) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  ASSERT_GT(si.dwPageSize, 0u);
  size_t size = 16 * si.dwPageSize;
  auto* p = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(VirtualAlloc(p + si.dwPageSize, 2 * si.dwPageSize, MEM_COMMIT, PAGE_READWRITE), p + si.dwPageSize);
  std::memset(p + si.dwPageSize, 1, 2 * si.dwPageSize);
  EXPECT_TRUE(VirtualFree(p + si.dwPageSize, 2 * si.dwPageSize, MEM_DECOMMIT));
  ASSERT_TRUE(VirtualAlloc(p + si.dwPageSize, si.dwPageSize, MEM_COMMIT, PAGE_READWRITE));
  EXPECT_EQ(p[si.dwPageSize], 0);  // decommitted pages come back zeroed
  EXPECT_TRUE(VirtualFree(p, size, MEM_RELEASE));
}

TEST(KernelVersion, ReportsNt4) {
  OSVERSIONINFO v{sizeof v};
  ASSERT_TRUE(GetVersionEx(&v));
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(v.dwMajorVersion, 4u);
  EXPECT_EQ(GetVersion() & 0x80000000u, 0u);
}

TEST(Winmm, ClockMovesForward) {
  DWORD a = timeGetTime();
  Sleep(5);
  DWORD b = timeGetTime();
  EXPECT_GE(static_cast<int32_t>(b - a), 4);
  EXPECT_EQ(timeBeginPeriod(1), static_cast<UINT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(1), static_cast<UINT>(TIMERR_NOERROR));
}

// The tick clock is never ahead of the precise one, and behind it by no more
// than one clock interrupt (and the millisecond GetTickCount drops): the
// request loop leans on that bound to skip precise reads of the clock. A
// late tick on a loaded machine (a busy host, a descheduled virtual
// processor) stretches the lag now and then, which only lengthens a turn;
// so a run of samples may be spoilt by one stall, and the bound must hold
// for most samples of at least one of a few runs. A wrong lag or unit
// spoils every run.
TEST(KernelClock, InterruptTimeTrailsTheTickCountByAtMostOneInterval) {
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  ASSERT_TRUE(GetSystemTimeAdjustment(&adjustment, &increment, &disabled));
  ASSERT_GT(increment, 0u);
  const int32_t lagMs = static_cast<int32_t>(increment / 10000) + 2;
  const int kSamples = 20000;
  uint64_t last = 0;
  int fewestLate = kSamples;
  for (int run = 0; run < 8 && fewestLate > kSamples / 100; ++run) {
    int late = 0;
    for (int i = 0; i < kSamples; ++i) {
      uint64_t before = 0;
      QueryInterruptTime(&before);
      DWORD precise = GetTickCount();
      uint64_t after = 0;
      QueryInterruptTime(&after);
      ASSERT_GE(before, last);
      ASSERT_GE(after, before);
      last = after;
      // Read before the precise clock: never ahead of it.
      ASSERT_LE(static_cast<int32_t>(static_cast<DWORD>(before / 10000) - precise), 0) << i;
      // Read after it: at most the lag behind.
      if (static_cast<int32_t>(precise - static_cast<DWORD>(after / 10000)) > lagMs) late++;
      if (i % 1000 == 0) Sleep(1);
    }
    fewestLate = std::min(fewestLate, late);
  }
  EXPECT_LE(fewestLate, kSamples / 100);
}

}  // namespace
