#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/gl/wgl.h"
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

// The OpenGL library puts its module into the kernel's table as it loads:
// found by name without case, with or without ".DLL", and its exports
// through GetProcAddress; other names are not found.
TEST(KernelModules, BuiltinModuleByNameAndItsExports) {
  HMODULE gl = xtgl::OpenGLModule();
  ASSERT_NE(gl, nullptr);
  for (const char* name : {"OPENGL32", "opengl32", "OpenGL32.dll", "OPENGL32.DLL"})
    EXPECT_EQ(GetModuleHandle(name), gl) << name;
  for (const char* name : {"OPENGL", "OPENGL32X", "OPENGL32.DLLX", "OPENGL32.EXE", ""})
    EXPECT_EQ(GetModuleHandle(name), nullptr) << name;
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(gl, "wglCreateContext")),
            xtgl::OpenGLProcAddress("wglCreateContext"));
  EXPECT_NE(GetProcAddress(gl, "wglMakeCurrent"), nullptr);
  EXPECT_EQ(GetProcAddress(gl, "wglNoSuchProcedure"), nullptr);
  EXPECT_FALSE(RegisterBuiltinModule(nullptr, gl, nullptr));
  EXPECT_FALSE(RegisterBuiltinModule("NOHANDLE", nullptr, nullptr));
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

TEST(KernelText, CodePagesToUnicodeAndBack) {
  struct Row {
    const char* name;
    UINT codePage;
    std::string bytes;
    std::u16string wide;
  } rows[] = {
      {"Shift-JIS", CP_ACP, "\x93\xFA\x96\x7B" "a\xB1", u"\u65E5\u672Ca\uFF71"},
      {"UTF-8 with a pair", CP_UTF8, "\xC3\xA4\xF0\x9F\x98\x80", u"\u00E4\U0001F600"},
      {"ISO 8859-7", 28597, "\xE1\xE2", u"\u03B1\u03B2"},
      {"GBK", 936, "\xD6\xD0", u"\u4E2D"},
      {"UHC", 949, "\xC7\xD1", u"\uD55C"},
  };
  for (const Row& r : rows) {
    int n = MultiByteToWideChar(r.codePage, 0, r.bytes.data(), static_cast<int>(r.bytes.size()), nullptr, 0);
    ASSERT_EQ(n, static_cast<int>(r.wide.size())) << r.name;
    std::u16string w(static_cast<size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(r.codePage, 0, r.bytes.data(), static_cast<int>(r.bytes.size()), w.data(), n), n);
    EXPECT_EQ(w, r.wide) << r.name;
    char back[16];
    int m = WideCharToMultiByte(r.codePage, 0, r.wide.data(), static_cast<int>(r.wide.size()), back, sizeof back,
                                nullptr, nullptr);
    EXPECT_EQ(std::string(back, static_cast<size_t>(m > 0 ? m : 0)), r.bytes) << r.name << " back";
  }
  // -1 counts the NUL; a buffer too small gets nothing.
  WCHAR w[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, w, 8), 3);
  EXPECT_EQ(w[2], 0);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(1234, 0, "a", 1, w, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Malformed UTF-8 and a lone surrogate become U+FFFD; a character the
  // code page lacks the default character, and the call says so.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, w, 8), 2);
  EXPECT_EQ(w[1], 0xFFFD);
  const WCHAR lone[] = {u'a', 0xD800, u'b'};
  char out[16];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, sizeof out, nullptr, nullptr), 5);
  EXPECT_EQ(std::string(out, 5), "a\xEF\xBF\xBD" "b");
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_SJIS, 0, u"\u00E4x", 2, out, sizeof out, "#", &used), 2);
  EXPECT_EQ(std::string(out, 2), "#x");
  EXPECT_TRUE(used);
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
