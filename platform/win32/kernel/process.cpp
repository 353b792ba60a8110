// Processes over posix_spawn with an argument vector, the bell and the
// thread locale.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel.h"

// Starts programs without waiting for them, and keeps the last beep and the locale as plain
// values. CreateProcess and WinExec split a command line with SplitCommandLine and hand a
// null-terminated argv to SpawnProcess, which records the child's id in gChildren. Beep makes no
// sound; it stores its arguments for LastBeep to read.
extern char** environ;

namespace {
DWORD gBeepFrequency = 0, gBeepDuration = 0;
LCID gLocale = 0x0411;

// The programs started here are not waited for; the ones that ended are
// reaped at the next start, by their own ids only.
std::vector<pid_t> gChildren;
void ReapChildren() {
  for (auto it = gChildren.begin(); it != gChildren.end();) {
    int status;
    // With WNOHANG, 0 means the child is still running. Its id means it has just been reaped, and
    // -1 that it cannot be waited for; both drop the entry.
    if (waitpid(*it, &status, WNOHANG) != 0)
      it = gChildren.erase(it);
    else
      ++it;
  }
}
}  // namespace

namespace xtplat {

bool SplitCommandLine(const char* line, std::vector<std::string>* words) {
  if (!line || !words) return false;
  words->clear();
  std::string cur;
  bool inWord = false, quoted = false;
  for (const char* p = line; *p; ++p) {
    char c = *p;
    // A backslash is special only before a quote, so C:\dir comes through unchanged.
    if (c == '\\' && p[1] == '"') {
      cur += '"';
      ++p;
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      // Marks a word even if nothing follows, so "" yields an empty argument.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words->push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words->push_back(cur);
  // An unclosed quote is a failure, though words then still holds what was split.
  return !quoted;
}

DWORD SpawnProcess(const char* const* argv) {
  if (!argv || !argv[0] || !*argv[0]) return 0;
  char path[4096];
  const char* program = argv[0];
  if (ResolvePath(argv[0], path, sizeof path) && access(path, X_OK) == 0) program = path;
  ReapChildren();
  pid_t pid;
  std::vector<char*> args;
  for (const char* const* a = argv; *a; ++a) args.push_back(const_cast<char*>(*a));
  args.push_back(nullptr);
  args[0] = const_cast<char*>(program);
  // A name with a slash is run as that path; a bare one is searched for in PATH.
  int r = std::strchr(program, '/') ? posix_spawn(&pid, program, nullptr, nullptr, args.data(), environ)
                                    : posix_spawnp(&pid, program, nullptr, nullptr, args.data(), environ);
  if (r != 0) return 0;
  gChildren.push_back(pid);
  return static_cast<DWORD>(pid);
}

void LastBeep(DWORD* frequency, DWORD* durationMs) {
  if (frequency) *frequency = gBeepFrequency;
  if (durationMs) *durationMs = gBeepDuration;
}

}  // namespace xtplat

BOOL CreateProcess(LPCSTR application, LPSTR commandLine, LPVOID, LPVOID, BOOL, DWORD, LPVOID, LPCSTR,
                   STARTUPINFO*, PROCESS_INFORMATION* info) {
  std::vector<std::string> words;
  if (commandLine && !xtplat::SplitCommandLine(commandLine, &words)) return FALSE;
  if (application && *application) {
    if (words.empty())
      words.push_back(application);
    else
      words[0] = application;
  }
  if (words.empty()) return FALSE;
  std::vector<const char*> argv;
  for (auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  DWORD pid = xtplat::SpawnProcess(argv.data());
  // Filled in on failure too, with process id 0; the handles are null either way.
  if (info) *info = PROCESS_INFORMATION{nullptr, nullptr, pid, 0};
  if (!pid) SetLastError(2);
  return pid ? TRUE : FALSE;
}

UINT WinExec(LPCSTR commandLine, UINT) {
  std::vector<std::string> words;
  if (!xtplat::SplitCommandLine(commandLine, &words) || words.empty()) return 2;
  std::vector<const char*> argv;
  for (auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  // WinExec reports success by a value above 31; 2 stands for file not found.
  return xtplat::SpawnProcess(argv.data()) ? 33 : 2;
}

BOOL AllocConsole() { return TRUE; }

BOOL Beep(DWORD frequency, DWORD durationMs) {
  gBeepFrequency = frequency;
  gBeepDuration = durationMs;
  return TRUE;
}

BOOL SetThreadLocale(LCID locale) {
  gLocale = locale;
  return TRUE;
}

LCID GetThreadLocale() { return gLocale; }
