// The input-method trace: free-text lines about the protocols, into the
// server's log file, a file named in the registry, or the console.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/os/log.h"
#include "im/im.h"
#include "platform/win32/kernel.h"

// Writes trace lines to a target chosen by ImTraceMode: 0 is off, 1 the server's log file, 2 a
// file of its own in the log's directory. A name for mode 2 must be set before ImTraceStart, which
// builds gPath and opens or creates the file. ImTrace then opens, appends and closes on every
// call; a failed open sets the mode to 0 and ends the trace.
int32_t ImTraceMode = 0;

namespace {

char gRegistryName[261] = {};
char gPath[261] = {};
bool gStarted = false;
OFSTRUCT gFile{};
constexpr HFILE kConsoleOutput = 1;  // the console's standard output

}  // namespace

void ImSetTraceFileName(const char* name) {
  std::snprintf(gRegistryName, sizeof gRegistryName, "%s", name ? name : "");
}

void ImTraceStart() {
  if (ImTraceMode == 0 || gStarted) return;
  if (ImTraceMode == 1 || ImTraceMode == 2) {
    const char* log = LogFileName();
    if (!log || !log[0]) {
      ImTraceMode = 0;
      return;
    }
    if (ImTraceMode == 1) {
      std::snprintf(gPath, sizeof gPath, "%s", log);
    } else {
      const char* slash = std::strrchr(log, '\\');
      const char* other = std::strrchr(log, '/');
      if (!slash || (other && other > slash)) slash = other;
      // Keeps the directory with its separator: a log at C:\log\x.log gives 7, for C:\log\.
      // Without a separator it is 0 and the path is the bare registry name.
      size_t keep = slash ? static_cast<size_t>(slash - log) + 1 : 0;
      if (keep >= sizeof gPath) keep = sizeof gPath - 1;
      std::memcpy(gPath, log, keep);
      gPath[keep] = 0;
      size_t room = sizeof gPath - 1 - keep;
      size_t n = strnlen(gRegistryName, room);
      std::memcpy(gPath + keep, gRegistryName, n);
      gPath[keep + n] = 0;
    }
    // The log file keeps its own lines: only a file of the trace's own
    // starts empty.
    HFILE f = OpenFile(gPath, &gFile, ImTraceMode == 1 ? OF_WRITE : (OF_CREATE | OF_WRITE));
    // The log is opened first without being emptied, and created only if that fails.
    if (f == HFILE_ERROR && ImTraceMode == 1) f = OpenFile(gPath, &gFile, OF_CREATE | OF_WRITE);
    if (f == HFILE_ERROR) {
      ImTraceMode = 0;
      return;
    }
    _lclose(f);
  } else {
    AllocConsole();
    static const char kStart[] = "Debug Start.\n";
    _lwrite(kConsoleOutput, kStart, sizeof kStart - 1);
  }
  gStarted = true;
}

void ImTrace(const char* format, ...) {
  if (ImTraceMode != 1 && ImTraceMode != 2) return;
  if (!gStarted) return;
  HFILE f = OpenFile(gPath, &gFile, OF_REOPEN | OF_WRITE);
  if (f == HFILE_ERROR) {
    ImTraceMode = 0;
    return;
  }
  // Moves to the end of the file (origin 2), behind lines that the log itself may have added since
  // the last call.
  _llseek(f, 0, 2);
  char line[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had. A result of 300 therefore writes
  // 255 bytes, what the buffer holds without its terminator.
  if (n > 0) _lwrite(f, line, static_cast<UINT>(n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
  _lclose(f);
}

void ImTraceError(const char* who, const char* where) { ImTrace("*** %s%s:", who, where); }
