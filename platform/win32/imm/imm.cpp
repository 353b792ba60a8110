// The input method: one result string at a time, handed to the focus window.
#include "platform/win32/imm.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace {

std::string gResult;  // code page 932
int gContexts = 0;
bool gOpen = false;
bool gEnabled = true;
int gPresent = -1;  // -1: from the environment
const HIMC kContext = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x70001));

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  ++gContexts;
  return kContext;
}

BOOL ImmReleaseContext(HWND, HIMC context) {
  if (context != kContext || gContexts <= 0) return FALSE;
  --gContexts;
  return TRUE;
}

LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD bytes) {
  if (context != kContext) return IMM_ERROR_GENERAL;
  if (index != GCS_RESULTSTR) return 0;
  LONG n = static_cast<LONG>(gResult.size());
  if (!buffer || bytes == 0) return n;
  DWORD copy = std::min<DWORD>(bytes, static_cast<DWORD>(n));
  std::memcpy(buffer, gResult.data(), copy);
  return static_cast<LONG>(copy);
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) { return context == kContext && form; }
BOOL ImmGetOpenStatus(HIMC context) { return context == kContext && gOpen; }
BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
  if (context != kContext) return FALSE;
  gOpen = open != 0;
  return TRUE;
}

BOOL ImmIsIME(HKL) {
  if (gPresent < 0) {
    const char* e = std::getenv("XT_IME");
    gPresent = e && *e == '1';
  }
  return gPresent ? TRUE : FALSE;
}

BOOL WINNLSEnableIME(HWND, BOOL enable) {
  BOOL old = gEnabled;
  gEnabled = enable != 0;
  return old;
}

namespace xtplat {

bool ImeCommitString(const char* utf8) {
  if (!utf8) return false;
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  if (!target) return false;
  size_t n = std::strlen(utf8);
  std::string sjis(n + 1, '\0');
  sjis.resize(Utf8ToSjis(utf8, n, sjis.data(), sjis.size()));
  gResult = sjis;
  return SendMessage(target, WM_IME_COMPOSITION, 0, GCS_RESULTSTR | GCS_RESULTCLAUSE | GCS_RESULTREADSTR) || true;
}

int ImeContextsInUse() { return gContexts; }
void SetImePresent(bool present) { gPresent = present ? 1 : 0; }
bool ImeEnabled() { return gEnabled; }

}  // namespace xtplat
