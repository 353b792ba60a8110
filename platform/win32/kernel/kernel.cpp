// KERNEL32 stand-in: virtual memory, system information, clock, errors,
// version and modules.
#include "platform/win32/kernel.h"
#include "platform/win32/thread_timing.h"

#include <strings.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
thread_local DWORD gLastError = 0;

long PageSize() {
  static long page = sysconf(_SC_PAGESIZE);
  return page;
}
}  // namespace

// Reservations are PROT_NONE mappings with MAP_NORESERVE; commit makes pages
// accessible, decommit gives the memory back with MADV_DONTNEED.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int prot = (protect & PAGE_READWRITE) ? (PROT_READ | PROT_WRITE)
             : (protect & PAGE_READONLY) ? PROT_READ
                                         : PROT_NONE;
  long page = PageSize();
  if (type & MEM_RESERVE) {
    int reserveProt = (type & MEM_COMMIT) ? prot : PROT_NONE;
    void* p = mmap(address, size, reserveProt, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (address && p != address) {
      munmap(p, size);
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return p;
  }
  if (type & MEM_COMMIT) {
    if (!address) {
      void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      return p;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~static_cast<uintptr_t>(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~static_cast<uintptr_t>(page - 1);
    if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return address;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  if (!address) return FALSE;
  long page = PageSize();
  if (type & MEM_DECOMMIT) {
    uintptr_t start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~static_cast<uintptr_t>(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~static_cast<uintptr_t>(page - 1);
    if (end <= start) return TRUE;
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    mprotect(reinterpret_cast<void*>(start), end - start, PROT_NONE);
    return TRUE;
  }
  if (type & MEM_RELEASE) {
    // Win32 releases a whole reservation with size 0; we need its length, so
    // callers that release pass the size they reserved.
    if (size == 0) return FALSE;
    return munmap(address, size) == 0;
  }
  return FALSE;
}

void GetSystemInfo(SYSTEM_INFO* info) {
  std::memset(info, 0, sizeof *info);
  info->dwPageSize = static_cast<DWORD>(PageSize());
  info->dwAllocationGranularity = 65536;
  info->dwNumberOfProcessors = static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN));
  info->dwProcessorType = 586;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFFFFFF);
}

DWORD GetVersion() {
  // NT 4.0, build 1381: major in the low byte, minor in the next, build in
  // the high word with the top bit clear for NT.
  return 4u | (0u << 8) | (1381u << 16);
}

BOOL GetVersionEx(OSVERSIONINFO* info) {
  if (!info) return FALSE;
  info->dwMajorVersion = 4;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 1381;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::strcpy(info->szCSDVersion, "Service Pack 6");
  return TRUE;
}

DWORD GetLastError() { return gLastError; }
void SetLastError(DWORD code) { gLastError = code; }

DWORD FormatMessage(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) return 0;
  static const struct {
    DWORD code;
    const char* text;
  } kTexts[] = {
      {0, "The operation completed successfully."},
      {2, "The system cannot find the file specified."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough storage is available to process this command."},
      {87, "The parameter is incorrect."},
      {126, "The specified module could not be found."},
      {170, "The requested resource is in use."},
      {2000, "The pixel format is invalid."},
      {4317, "The operation identifier is not valid."},
  };
  const char* text = nullptr;
  for (const auto& t : kTexts)
    if (t.code == messageId) text = t.text;
  if (!text) {
    SetLastError(317);  // no text for that code
    return 0;
  }
  std::string s = std::string(text) + "\r\n";
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    auto* block = static_cast<char*>(std::malloc(s.size() + 1));
    if (!block) return 0;
    std::memcpy(block, s.c_str(), s.size() + 1);
    *reinterpret_cast<char**>(buffer) = block;
    return static_cast<DWORD>(s.size());
  }
  if (size <= s.size()) return 0;
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

DWORD GetTickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void QueryInterruptTime(uint64_t* time) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  *time = static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

BOOL QueryPerformanceCounter(int64_t* count) {
  if (!count) return FALSE;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *count = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(int64_t* frequency) {
  if (!frequency) return FALSE;
  *frequency = 1000000000;
  return TRUE;
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

uint64_t xtplat::ThreadPreemptions() {
  rusage u{};
  if (getrusage(RUSAGE_THREAD, &u) != 0) return 0;
  return static_cast<uint64_t>(u.ru_nivcsw);
}

namespace {
uint64_t MonotonicNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// How far the coarse clock trails the precise one at the most, in ns. Its
// resolution is the tick, but some kernels (virtual machines among them)
// publish the coarse time a tick or more late, so the lag is measured over a
// few ticks: pairs whose precise reads lie far apart were preempted and say
// nothing.
uint64_t CoarseClockLagNs() {
  timespec res{};
  clock_getres(CLOCK_MONOTONIC_COARSE, &res);
  uint64_t tick = static_cast<uint64_t>(res.tv_sec) * 1000000000u + static_cast<uint64_t>(res.tv_nsec);
  if (tick == 0) tick = 1;
  uint64_t lag = tick;
  const uint64_t start = MonotonicNs(CLOCK_MONOTONIC);
  const uint64_t span = std::min<uint64_t>(4 * tick, 40000000u);
  for (;;) {
    uint64_t before = MonotonicNs(CLOCK_MONOTONIC);
    uint64_t coarse = MonotonicNs(CLOCK_MONOTONIC_COARSE);
    uint64_t after = MonotonicNs(CLOCK_MONOTONIC);
    if (after - before < 20000u && after > coarse) lag = std::max(lag, after - coarse);
    if (after - start >= span) break;
  }
  return lag;
}
}  // namespace

BOOL GetSystemTimeAdjustment(LPDWORD adjustment, LPDWORD increment, BOOL* adjustmentDisabled) {
  static const uint64_t lagNs = CoarseClockLagNs();
  uint64_t units = (lagNs + 99u) / 100u;
  if (units == 0) units = 1;
  if (units > 0xFFFFFFFFu) units = 0xFFFFFFFFu;
  if (increment) *increment = static_cast<DWORD>(units);
  if (adjustment) *adjustment = static_cast<DWORD>(units);
  if (adjustmentDisabled) *adjustmentDisabled = TRUE;
  return TRUE;
}

void Sleep(DWORD ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
namespace {
// The message queues ask for the thread on every call: it is asked of the
// system once per thread (and again in a forked child).
thread_local DWORD tThreadId = 0;
const int kForgetThreadIdInChild = pthread_atfork(nullptr, nullptr, [] { tThreadId = 0; });
}  // namespace

DWORD GetCurrentThreadId() {
  (void)kForgetThreadIdInChild;
  if (!tThreadId) tThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  return tThreadId;
}

// ---- modules ----

namespace xtplat {
const char* InstallDir() {
  static std::string dir = [] {
    if (const char* env = getenv("XT_INSTALL_DIR"); env && *env) {
      std::string d = env;
      while (d.size() > 1 && d.back() == '/') d.pop_back();
      return d;
    }
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string(".");
    buf[n] = 0;
    std::string p = buf;
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash ? slash : 1);
  }();
  return dir.c_str();
}
}  // namespace xtplat

DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string path;
  if (!module) {
    path = std::string(xtplat::InstallDir()) + "/xtavrin";
  } else {
    Dl_info info;
    // A module handle is the dlopen handle; find its file through one of its
    // symbols is not possible in general, so report the install directory.
    (void)info;
    path = std::string(xtplat::InstallDir()) + "/module";
  }
  size_t n = path.size() < size - 1 ? path.size() : size - 1;
  std::memcpy(buffer, path.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

namespace {

struct BuiltinModule {
  const char* name;
  HMODULE handle;
  FARPROC (*procAddress)(const char* name);
};
// Filled while the libraries' objects are initialised: zero before any of
// them runs.
constinit BuiltinModule gBuiltinModules[4] = {};
constinit int gBuiltinModuleCount = 0;

// "NAME" matches "name" and "name.dll".
bool SameModuleName(const char* registered, const char* name) {
  size_t n = std::strlen(registered);
  return strncasecmp(registered, name, n) == 0 && (name[n] == 0 || strcasecmp(name + n, ".DLL") == 0);
}

}  // namespace

bool RegisterBuiltinModule(const char* name, HMODULE handle, FARPROC (*procAddress)(const char* name)) {
  if (!name || !handle || gBuiltinModuleCount == static_cast<int>(std::size(gBuiltinModules))) return false;
  gBuiltinModules[gBuiltinModuleCount++] = {name, handle, procAddress};
  return true;
}

HMODULE GetModuleHandle(LPCSTR name) {
  // Only the program itself has a handle here; its value is never
  // dereferenced.
  if (!name) return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
  // The modules of the platform layer itself are always loaded.
  for (int i = 0; i < gBuiltinModuleCount; ++i)
    if (SameModuleName(gBuiltinModules[i].name, name)) return gBuiltinModules[i].handle;
  return nullptr;
}

HMODULE LoadLibrary(LPCSTR name) {
  if (!name) return nullptr;
  char path[4096];
  if (!xtplat::ResolvePath(name, path, sizeof path)) return nullptr;
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(h);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return FALSE;
  return dlclose(module) == 0;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) return nullptr;
  for (int i = 0; i < gBuiltinModuleCount; ++i)
    if (module == gBuiltinModules[i].handle)
      return gBuiltinModules[i].procAddress ? gBuiltinModules[i].procAddress(name) : nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module, name));
}

// ---- strings ----

int lstrlen(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }
LPSTR lstrcpy(LPSTR dst, LPCSTR src) { return std::strcpy(dst, src); }
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int max) {
  if (max <= 0) return dst;
  int i = 0;
  for (; i < max - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}
LPSTR lstrcat(LPSTR dst, LPCSTR src) { return std::strcat(dst, src); }
int lstrcmpi(LPCSTR a, LPCSTR b) { return strcasecmp(a, b); }
int lstrcmp(LPCSTR a, LPCSTR b) { return std::strcmp(a, b); }

DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* v = getenv(name);
  if (!v) {
    SetLastError(203);
    return 0;
  }
  DWORD n = static_cast<DWORD>(std::strlen(v));
  if (!buffer || size <= n) return n + 1;
  std::memcpy(buffer, v, n + 1);
  return n;
}

UINT GetACP() { return 932; }
