// LogPrintf, AppendLogText and FatalServerError.
#include "core/base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/config/config.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"

int gCommsLastError = 0;
FatalHooks gFatalHooks{};
LogTimerHooks gLogTimer{};
void (*gArmCacheTrimHook)() = nullptr;
void (*gInstallFontFatalHook)() = nullptr;

namespace {

std::string gLogName = "XLOG.TXT";
bool gFirstWrite = true;
OFSTRUCT gLogFile;
bool gInFatal = false;

// Until the profile says where the log goes, its lines wait here: one
// written before (an invalid command line) must not fix the log in the
// working directory. Few lines come that early; past the limit they are
// counted instead.
bool gLogPlaced = false;
std::string gEarlyLines;
uint32_t gEarlyLeftOut = 0;
constexpr size_t kEarlyLimit = 64 * 1024;

constexpr size_t kLineBuffer = 512;
constexpr size_t kLineLimit = 509;

// Lines that repeat but for their numbers (a refused connection, one more
// oversized request) are counted per kind: past kRepeatBurst of one kind
// within kRepeatWindowMs the rest are left out, and their number is logged
// when the window ends. No client or peer can fill the disk through the
// log however fast it tries. Audit lines, asked for with -audit, are never
// left out.
constexpr DWORD kRepeatWindowMs = 10000;
constexpr uint32_t kRepeatBurst = 100;
struct RepeatSlot {
  uint64_t kind;  // 0: free
  DWORD windowStart;
  uint32_t lines;
  uint32_t leftOut;
  char sample[64];
};
RepeatSlot gRepeats[32];
bool gUnlimited = false;  // the request trace and the fatal path keep every line

uint64_t KindOfLine(const char* line) {
  uint64_t h = 1469598103934665603ull;
  for (const char* p = line; *p; ++p) {
    if (*p >= '0' && *p <= '9') continue;
    h = (h ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
  }
  return h | 1;
}

void ReportLeftOut(RepeatSlot& r) {
  if (r.leftOut) {
    char line[160];
    std::snprintf(line, sizeof line, "(%u more lines like \"%s\" were left out)\r\n", r.leftOut, r.sample);
    AppendLogText(line);
  }
  r = RepeatSlot{};
}

// Milliseconds until the first window that left lines out ends; 0 for none.
uint32_t NextLeftOutReport(DWORD now) {
  uint32_t due = 0;
  for (const RepeatSlot& r : gRepeats) {
    if (!r.kind || !r.leftOut) continue;
    DWORD passed = now - r.windowStart;
    uint32_t left = passed >= kRepeatWindowMs ? 1 : kRepeatWindowMs - passed;
    if (!due || left < due) due = left;
  }
  return due;
}

// The count of lines left out is written when their window ends, not only
// when a later line happens to come.
void ArmLeftOutTimer(DWORD now) {
  uint32_t due = NextLeftOutReport(now);
  if (due && gLogTimer.arm) gLogTimer.arm(due);
}

bool MayLogLine(const char* line) {
  if (gUnlimited || gInFatal) return true;
  DWORD now = GetTickCount();
  uint64_t kind = KindOfLine(line);
  RepeatSlot* slot = nullptr;
  for (RepeatSlot& r : gRepeats) {
    if (r.kind && now - r.windowStart >= kRepeatWindowMs) ReportLeftOut(r);
    if (r.kind == kind) slot = &r;
  }
  if (!slot) {
    // A free slot, else the one whose window began first.
    slot = &gRepeats[0];
    for (RepeatSlot& r : gRepeats) {
      if (!r.kind) {
        slot = &r;
        break;
      }
      if (static_cast<int32_t>(r.windowStart - slot->windowStart) < 0) slot = &r;
    }
    if (slot->kind) ReportLeftOut(*slot);
    slot->kind = kind;
    slot->windowStart = now;
    size_t n = std::strcspn(line, "\r\n");
    if (n >= sizeof slot->sample) n = sizeof slot->sample - 1;
    std::memcpy(slot->sample, line, n);
    slot->sample[n] = 0;
  }
  if (++slot->lines <= kRepeatBurst) return true;
  ++slot->leftOut;
  ArmLeftOutTimer(now);
  return false;
}

int LogLine(const char* line) { return MayLogLine(line) ? AppendLogText(line) : 0; }

// The platform's diagnostics (message boxes, stand-in warnings) go to the
// log too; they arrive in UTF-8 already.
void PlatformLine(const char* utf8) {
  std::string line = utf8;
  if (line.empty() || line.back() != '\n') line += "\r\n";
  char sjis[kLineBuffer * 2];
  size_t n = xtplat::Utf8ToSjis(line.data(), line.size(), sjis, sizeof sjis);
  sjis[n] = 0;
  LogLine(sjis);
}

struct LogInit {
  LogInit() { xtplat::SetLogHook(PlatformLine); }
} gLogInit;

}  // namespace

uint32_t LogReportEndedWindows() {
  DWORD now = GetTickCount();
  for (RepeatSlot& r : gRepeats)
    if (r.kind && now - r.windowStart >= kRepeatWindowMs) ReportLeftOut(r);
  return NextLeftOutReport(now);
}

const char* SjisText(const char* utf8) {
  static std::unordered_map<const char*, std::string> cache;
  if (!utf8) return "";
  auto it = cache.find(utf8);
  if (it != cache.end()) return it->second.c_str();
  size_t n = std::strlen(utf8);
  std::string out(n + 1, '\0');
  out.resize(xtplat::Utf8ToSjis(utf8, n, out.data(), out.size()));
  return cache.emplace(utf8, std::move(out)).first->second.c_str();
}

std::string LogPathFor(const char* name) {
  bool absolute =
      name[0] == '/' || name[0] == '\\' || (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':');
  const char* dir = xtplat::ProfileDirectory();
  if (absolute || !dir || !*dir) return name;
  std::string d = dir;
  for (size_t p = 1; p <= d.size(); ++p)
    if (p == d.size() || d[p] == '/') CreateDirectory(d.substr(0, p).c_str(), nullptr);
  return d + "/" + name;
}

void SetLogFileName(const char* name) {
  if (!name || !*name) return;
  // Another file begins with its first line, as the first file of the run did.
  if (gLogName != name) {
    gLogName = name;
    gFirstWrite = true;
  }
  if (gLogPlaced) return;
  gLogPlaced = true;
  std::string early;
  early.swap(gEarlyLines);
  if (!early.empty()) AppendLogText(early.c_str());
  if (gEarlyLeftOut) {
    char line[96];
    std::snprintf(line, sizeof line, "(%u more early lines were left out)\r\n", gEarlyLeftOut);
    gEarlyLeftOut = 0;
    AppendLogText(line);
  }
}

void SettleLogFile() {
  if (!gLogPlaced) SetLogFileName(LogPathFor(gLogName.c_str()).c_str());
}

const char* LogFileName() { return gLogName.c_str(); }
void LogResetForTest() {
  gFirstWrite = true;
  for (RepeatSlot& r : gRepeats) r = RepeatSlot{};
  if (gLogTimer.cancel) gLogTimer.cancel();
}

int AppendLogText(const char* text) {
  if (!text) return 0;
  if (!gLogPlaced) {
    size_t len = std::strlen(text);
    if (gEarlyLines.size() + len > kEarlyLimit) {
      ++gEarlyLeftOut;
      return 0;
    }
    gEarlyLines += text;
    return static_cast<int>(len);
  }
  HFILE f;
  if (gFirstWrite) {
    f = OpenFile(gLogName.c_str(), &gLogFile, OF_CREATE | OF_WRITE);
    if (f == HFILE_ERROR) return 0;
    gFirstWrite = false;
  } else {
    f = OpenFile(gLogName.c_str(), &gLogFile, OF_REOPEN | OF_WRITE);
    if (f == HFILE_ERROR) return 0;
    _llseek(f, 0, 2);
  }
  size_t len = std::strlen(text);
  // The server's text is code page 932; the file is UTF-8.
  std::string utf8(len * 3 + 1, '\0');
  size_t n = xtplat::SjisToUtf8(text, len, utf8.data(), utf8.size());
  UINT w = _lwrite(f, utf8.data(), static_cast<UINT>(n));
  _lclose(f);
  return w == static_cast<UINT>(HFILE_ERROR) ? 0 : static_cast<int>(w);
}

int LogVPrintf(const char* format, va_list ap) {
  char line[kLineBuffer + 2];
  int n = std::vsnprintf(line, kLineLimit + 1, format, ap);
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) > kLineLimit ? kLineLimit : static_cast<size_t>(n));
  line[len] = 0;
  // Force a CR LF end: a final LF becomes CR LF, otherwise CR LF is added.
  if (len > 0 && line[len - 1] == '\n') --len;
  line[len++] = '\r';
  line[len++] = '\n';
  line[len] = 0;
  return LogLine(line);
}

namespace {
int LogVPrintfEveryLine(const char* format, va_list ap) {
  bool was = gUnlimited;
  gUnlimited = true;
  int r = LogVPrintf(format, ap);
  gUnlimited = was;
  return r;
}
}  // namespace

int LogPrintfEveryLine(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = LogVPrintfEveryLine(format, ap);
  va_end(ap);
  return r;
}

int LogPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = LogVPrintf(format, ap);
  va_end(ap);
  return r;
}

int AuditPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = LogVPrintfEveryLine(format, ap);
  va_end(ap);
  return r;
}

void ErrorWithErrno(const char* text) { LogPrintf("%s errno %d\n", text ? text : "", gCommsLastError); }

void CloseAllConnections() {
  if (gFatalHooks.closeConnections) gFatalHooks.closeConnections();
  if (gFatalHooks.closeListeners) gFatalHooks.closeListeners();
}

void TerminateServerNow() {
  if (gFatalHooks.hostCleanup) gFatalHooks.hostCleanup();
  CloseAllConnections();
  std::exit(1);
}

void FatalServerError(const char* format, ...) {
  // A fatal error raised while we are already dying (during the clean-up
  // below) ends the process at once.
  if (gInFatal) std::exit(1);
  gInFatal = true;
  // Dying before the profile placed the log: its default place.
  SettleLogFile();
  char box[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(box, sizeof box, format, ap);
  va_end(ap);
  // Whoever started the server from a terminal reads why it ended there.
  char shown[sizeof box * 3];
  shown[xtplat::SjisToUtf8(box, std::strlen(box), shown, sizeof shown - 1)] = 0;
  std::fprintf(stderr, "xtavrin: %s%s", shown, shown[0] && shown[std::strlen(shown) - 1] == '\n' ? "" : "\n");
  if (gFatalHooks.messageBox)
    gFatalHooks.messageBox(box);
  else
    MessageBox(nullptr, box, "XTavrin", MB_OK | MB_ICONERROR);
  LogPrintf("\nFatal server error:\n");
  va_start(ap, format);
  LogVPrintf(format, ap);
  va_end(ap);
  LogPrintf("\n");
  TerminateServerNow();
}

void ArmCacheTrimTimer() {
  if (gArmCacheTrimHook) gArmCacheTrimHook();
  if (gInstallFontFatalHook) gInstallFontFatalHook();
}
