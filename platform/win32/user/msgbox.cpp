// Message boxes without a visible desktop, the platform log hook, and the
// string table behind LoadString.
#include "platform/win32/msgbox.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <unordered_map>

#include "platform/win32/kernel.h"

namespace xtplat {
namespace {

std::deque<int> gQueuedAnswers;
std::vector<MessageBoxRecord> gHistory;
bool gHistoryKept = true;
LogHook gLogHook = nullptr;

std::unordered_map<UINT, std::string>& Table() {
  static std::unordered_map<UINT, std::string> table;
  return table;
}
// Records that a load was attempted, not that it succeeded.
bool gTableLoaded = false;

std::string ToUtf8(const char* sjis) {
  if (!sjis) return {};
  size_t n = std::strlen(sjis);
  std::string out(n * 3 + 1, '\0');
  size_t w = SjisToUtf8(sjis, n, out.data(), out.size());
  out.resize(w);
  out.shrink_to_fit();  // kept in the history: three bytes a character is the worst case
  return out;
}

// "\n", "\t", "\\" and "\xHH" escapes of the table file.
std::string Unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone backslash at the end of the text is kept as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n')
      r += '\n';
    else if (c == 't')
      r += '\t';
    else if (c == 'r')
      r += '\r';
    else if (c == 'x' && i + 2 < s.size() + 1) {
      unsigned v = 0;
      int k = 0;
      // At most two hex digits are taken, so "\x414" gives the byte 0x41 followed by the character
      // 4.
      while (k < 2 && i + 1 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1]))) {
        char h = s[++i];
        // Setting bit 0x20 folds letters to lower case: F becomes f, then 15, so "\x4F" is 4 * 16
        // + 15 = 79.
        v = v * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
        ++k;
      }
      r += static_cast<char>(v);
    } else
      r += c;
  }
  return r;
}

}  // namespace

void QueueMessageBoxAnswer(int answer) { gQueuedAnswers.push_back(answer); }
const std::vector<MessageBoxRecord>& MessageBoxHistory() { return gHistory; }
void ClearMessageBoxHistory() { gHistory.clear(); }
void SetMessageBoxHistoryKept(bool kept) {
  gHistoryKept = kept;
  // Swapping with an empty vector releases the memory as well, which clear() need not do.
  if (!kept) std::vector<MessageBoxRecord>().swap(gHistory);
}

// Picks the reply that commits to least: cancel where offered, otherwise No or Ignore. The mask
// removes icon and default-button bits, so MB_YESNO with MB_ICONWARNING still gives IDNO.
int SafeMessageBoxAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDIGNORE;
    default: return IDOK;
  }
}

void SetLogHook(LogHook hook) { gLogHook = hook; }

void PlatformLog(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 1023 characters plus the terminator.
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (gLogHook)
    gLogHook(buf);
  else
    std::fprintf(stderr, "%s\n", buf);
}

bool LoadStringTable(const char* path) {
  std::string p = path ? path : std::string(InstallDir()) + "/strings.txt";
  std::ifstream in(p);
  // Set before the file is checked, so a missing table is not reopened on every lookup. An
  // explicit call can still load one later.
  gTableLoaded = true;
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    char* end = nullptr;
    unsigned long id = std::strtoul(line.c_str(), &end, 10);
    // The number must run right up to the tab: with a space between 12 and the tab, the line is
    // skipped.
    if (end != line.c_str() + tab || id > 0xFFFF) continue;
    // Entries are merged into the table, so a repeated id takes the latest text, within one file
    // or across loads.
    Table()[static_cast<UINT>(id)] = Unescape(line.substr(tab + 1));
  }
  return true;
}

// The pointer belongs to the table; loading again may replace that entry's text and invalidate it.
const char* StringTableUtf8(UINT id) {
  if (!gTableLoaded) LoadStringTable();
  auto it = Table().find(id);
  return it == Table().end() ? nullptr : it->second.c_str();
}

}  // namespace xtplat

int LoadString(HINSTANCE, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const char* s = xtplat::StringTableUtf8(id);
  if (!s) {
    // An unknown id leaves an empty string in the buffer, so the caller can use it without
    // checking the result.
    buffer[0] = 0;
    return 0;
  }
  size_t n = xtplat::Utf8ToSjis(s, std::strlen(s), buffer, static_cast<size_t>(size));
  return static_cast<int>(n);
}

int MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  int answer;
  // Queued answers come first, one per box, then the environment variable, then the default for
  // the box type.
  if (!xtplat::gQueuedAnswers.empty()) {
    answer = xtplat::gQueuedAnswers.front();
    xtplat::gQueuedAnswers.pop_front();
  } else if (const char* env = getenv("XT_MSGBOX_ANSWER"); env && *env) {
    answer = atoi(env);
  } else {
    answer = xtplat::SafeMessageBoxAnswer(type);
  }
  xtplat::MessageBoxRecord rec{xtplat::ToUtf8(text), xtplat::ToUtf8(caption), type, answer};
  // The box is logged even when the history is switched off.
  xtplat::PlatformLog("MessageBox [%s] %s -> %d", rec.caption.c_str(), rec.text.c_str(), answer);
  // The newest boxes are kept: a client that makes the server warn on each
  // of its attempts cannot grow the record without end.
  if (!xtplat::gHistoryKept) return answer;
  // At the limit the oldest record is dropped before the new one is added, so the size stays at
  // the limit.
  if (xtplat::gHistory.size() >= xtplat::kMessageBoxHistoryLimit) xtplat::gHistory.erase(xtplat::gHistory.begin());
  xtplat::gHistory.push_back(std::move(rec));
  return answer;
}

BOOL MessageBeep(UINT) { return TRUE; }
