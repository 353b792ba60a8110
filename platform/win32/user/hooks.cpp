// Message-filter hooks: the chain of WH_MSGFILTER procedures that a dialog
// offers its messages to before it handles them.
#include <mutex>
#include <vector>

#include "platform/win32/user/user_internal.h"

namespace {

struct Hook {
  HHOOK handle;
  int kind;
  HOOKPROC proc;
};

// Newest first. Looked up by handle at each step, so that a hook may
// remove itself (or another) while the chain runs.
std::vector<Hook>& Chain() {
  static std::vector<Hook> chain;
  return chain;
}
uintptr_t gNextHandle = 1;

LRESULT CallFrom(size_t index, int code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC proc;
  {
    std::lock_guard<std::mutex> g(xtuser::Lock());
    if (index >= Chain().size()) return 0;
    proc = Chain()[index].proc;
  }
  return proc(code, wParam, lParam);
}

}  // namespace

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HINSTANCE, DWORD) {
  if (idHook != WH_MSGFILTER || !proc) return nullptr;
  std::lock_guard<std::mutex> g(xtuser::Lock());
  HHOOK h = reinterpret_cast<HHOOK>(gNextHandle++);
  Chain().insert(Chain().begin(), Hook{h, idHook, proc});
  return h;
}

HHOOK SetWindowsHook(int idHook, HOOKPROC proc) { return SetWindowsHookEx(idHook, proc, nullptr, 0); }

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> g(xtuser::Lock());
  auto& c = Chain();
  for (auto it = c.begin(); it != c.end(); ++it)
    if (it->handle == hook) {
      c.erase(it);
      return TRUE;
    }
  return FALSE;
}

BOOL UnhookWindowsHook(int idHook, HOOKPROC proc) {
  std::lock_guard<std::mutex> g(xtuser::Lock());
  auto& c = Chain();
  for (auto it = c.begin(); it != c.end(); ++it)
    if (it->kind == idHook && it->proc == proc) {
      c.erase(it);
      return TRUE;
    }
  return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  size_t next;
  {
    std::lock_guard<std::mutex> g(xtuser::Lock());
    const auto& c = Chain();
    size_t i = 0;
    while (i < c.size() && c[i].handle != hook) ++i;
    // A hook that is gone has no place in the chain: nobody follows it.
    if (i == c.size()) return 0;
    next = i + 1;
  }
  return CallFrom(next, code, wParam, lParam);
}

BOOL CallMsgFilter(LPMSG msg, int code) {
  if (!msg) return FALSE;
  return CallFrom(0, code, 0, reinterpret_cast<LPARAM>(msg)) ? TRUE : FALSE;
}

namespace xtuser {
void ResetHooksForTest() {
  std::lock_guard<std::mutex> g(Lock());
  Chain().clear();
}
}  // namespace xtuser
