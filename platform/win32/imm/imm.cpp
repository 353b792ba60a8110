// The input method: one context shared by every window, holding the
// composition the user is typing, its attributes and cursor, the open
// status and the composition window the server last asked for.
#include "platform/win32/imm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace {

// Holds one input method state for the whole process, gIme, and passes it between two sides. The
// xtplat calls act for the user: they convert UTF-8 to code page 932, store it, and message the
// window that Target picks. That window answers through the Imm* calls, which read and change the
// same strings, often while SendMessage is still running, so text is stored before its message
// goes out. Attributes keep one byte per composition byte, and the composing flag pairs each start
// message with an end.
struct ImeContext {
  std::string result;       // code page 932
  std::string composition;  // code page 932
  std::string attributes;   // one byte per composition byte
  int cursor = 0;
  bool composing = false;   // WM_IME_STARTCOMPOSITION was sent
  bool open = false;
  bool enabled = true;
  COMPOSITIONFORM form{};
  int formCalls = 0;
};

ImeContext gIme;
// Every caller gets the same handle, so this count is the only record of contexts still held.
int gContexts = 0;
int gPresent = -1;  // -1: from the environment
const HIMC kContext = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x70001));

const char kImeFile[] = "XTJPIME.IME";
const char kImeDescription[] = "Japanese Input (stand-in)";

HWND Target() {
  HWND target = GetFocus();
  if (!target) target = GetActiveWindow();
  return target;
}

std::string ToSjis(const char* utf8) {
  size_t n = std::strlen(utf8);
  std::string sjis(2 * n + 1, '\0');
  // The oversized buffer is cut to the count returned: a three-byte kanji starts with 7 bytes and
  // keeps 2.
  sjis.resize(xtplat::Utf8ToSjis(utf8, n, sjis.data(), sjis.size()));
  return sjis;
}

LONG CopyOut(const std::string& s, LPVOID buffer, DWORD bytes) {
  LONG n = static_cast<LONG>(s.size());
  // A null buffer or zero size asks for the length. Otherwise the copy is cut by bytes, so 10
  // bytes into a buffer of 4 returns 4.
  if (!buffer || bytes == 0) return n;
  DWORD copy = std::min<DWORD>(bytes, static_cast<DWORD>(n));
  std::memcpy(buffer, s.data(), copy);
  return static_cast<LONG>(copy);
}

void EndComposition(HWND target) {
  // The message goes out only if a start was sent; the flag drops even when there is no window to
  // tell.
  if (gIme.composing && target) SendMessage(target, WM_IME_ENDCOMPOSITION, 0, 0);
  gIme.composing = false;
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  // A refused window is not counted, so a null context needs no release.
  if (!IsWindow(hwnd)) return nullptr;
  ++gContexts;
  return kContext;
}

BOOL ImmReleaseContext(HWND, HIMC context) {
  // An extra release fails instead of taking the count below zero.
  if (context != kContext || gContexts <= 0) return FALSE;
  --gContexts;
  return TRUE;
}

LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD bytes) {
  if (context != kContext) return IMM_ERROR_GENERAL;
  switch (index) {
    // Reading does not consume the result; it stays until the next commit or completion replaces
    // it, or ResetIme clears it.
    case GCS_RESULTSTR: return CopyOut(gIme.result, buffer, bytes);
    case GCS_COMPSTR: return CopyOut(gIme.composition, buffer, bytes);
    case GCS_COMPATTR: return CopyOut(gIme.attributes, buffer, bytes);
    case GCS_CURSORPOS: return gIme.cursor;
    default: return 0;
  }
}

BOOL ImmSetCompositionStringA(HIMC context, DWORD index, LPCVOID comp, DWORD compBytes, LPCVOID, DWORD) {
  if (context != kContext || (compBytes && !comp)) return FALSE;
  const char* p = static_cast<const char*>(comp);
  // The index must match exactly, so GCS_COMPSTR alone is refused. The window is sent no message
  // about the change.
  if (index == SCS_SETSTR) {
    gIme.composition.assign(p ? p : "", compBytes);
    // A string given with its terminator counts up to it.
    gIme.composition.resize(std::strlen(gIme.composition.c_str()));
    gIme.attributes.assign(gIme.composition.size(), static_cast<char>(ATTR_INPUT));
    gIme.cursor = static_cast<int>(gIme.composition.size());
    return TRUE;
  }
  if (index == SCS_CHANGEATTR) {
    // A different length would break the rule of one attribute per composition byte.
    if (compBytes != gIme.composition.size()) return FALSE;
    gIme.attributes.assign(p, compBytes);
    return TRUE;
  }
  return FALSE;
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD) {
  if (context != kContext || action != NI_COMPOSITIONSTR) return FALSE;
  if (index == CPS_CANCEL) {
    gIme.composition.clear();
    gIme.attributes.clear();
    gIme.cursor = 0;
    return TRUE;
  }
  if (index == CPS_COMPLETE) {
    // With nothing to complete, the call succeeds, sends no message and leaves the earlier result
    // in place.
    if (gIme.composition.empty()) return TRUE;
    std::string text = gIme.composition;
    // Cleared before the send, so a handler asking for GCS_COMPSTR finds it empty and the text
    // under GCS_RESULTSTR. Without a target the text still becomes the result.
    gIme.composition.clear();
    gIme.attributes.clear();
    gIme.cursor = 0;
    gIme.result = text;
    if (HWND t = Target()) {
      SendMessage(t, WM_IME_COMPOSITION, 0, GCS_RESULTSTR | GCS_RESULTCLAUSE | GCS_RESULTREADSTR);
      EndComposition(t);
    }
    return TRUE;
  }
  return FALSE;
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  if (context != kContext || !form) return FALSE;
  gIme.form = *form;
  ++gIme.formCalls;
  return TRUE;
}

BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
  if (context != kContext || !form) return FALSE;
  *form = gIme.form;
  return TRUE;
}

BOOL ImmGetOpenStatus(HIMC context) { return context == kContext && gIme.open; }
BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
  if (context != kContext) return FALSE;
  gIme.open = open != 0;
  return TRUE;
}

BOOL ImmIsIME(HKL) {
  // The environment is read on the first question and the answer kept; later changes to XT_IME
  // count only after ResetIme. Only the first character is tested.
  if (gPresent < 0) {
    const char* e = std::getenv("XT_IME");
    gPresent = e && *e == '1';
  }
  return gPresent ? TRUE : FALSE;
}

namespace {
UINT CopyName(HKL layout, const char* name, LPSTR buffer, UINT size) {
  if (!ImmIsIME(layout)) return 0;
  UINT n = static_cast<UINT>(std::strlen(name));
  if (!buffer || size == 0) return n;
  // One byte is kept for the terminator, which the returned length leaves out: size 5 stores
  // "XTJP" and returns 4. The zero check above keeps size - 1 from wrapping.
  UINT copy = std::min(n, size - 1);
  std::memcpy(buffer, name, copy);
  buffer[copy] = 0;
  return copy;
}
}  // namespace

UINT ImmGetIMEFileNameA(HKL layout, LPSTR buffer, UINT size) { return CopyName(layout, kImeFile, buffer, size); }
UINT ImmGetDescriptionA(HKL layout, LPSTR buffer, UINT size) {
  return CopyName(layout, kImeDescription, buffer, size);
}

BOOL WINNLSEnableIME(HWND, BOOL enable) {
  // The old state is returned so that a caller can restore it. The flag is shared by all windows,
  // and the other calls here only report it.
  BOOL old = gIme.enabled;
  gIme.enabled = enable != 0;
  return old;
}

namespace xtplat {

bool ImeCommitString(const char* utf8) {
  if (!utf8) return false;
  HWND target = Target();
  // Checked before anything changes, so a commit without a target leaves the composition and the
  // last result as they were.
  if (!target) return false;
  gIme.result = ToSjis(utf8);
  gIme.composition.clear();
  gIme.attributes.clear();
  gIme.cursor = 0;
  SendMessage(target, WM_IME_COMPOSITION, 0, GCS_RESULTSTR | GCS_RESULTCLAUSE | GCS_RESULTREADSTR);
  EndComposition(target);
  return true;
}

bool ImeSetComposition(const char* utf8) {
  if (!utf8) return false;
  HWND target = Target();
  if (!target) return false;
  gIme.open = true;
  gIme.composition = ToSjis(utf8);
  gIme.attributes.assign(gIme.composition.size(), static_cast<char>(ATTR_INPUT));
  gIme.cursor = static_cast<int>(gIme.composition.size());
  // Emptied text ends the composition instead of sending an empty GCS_COMPSTR update.
  if (gIme.composition.empty()) {
    EndComposition(target);
    return true;
  }
  if (!gIme.composing) {
    // Set before the send, so a handler that calls back into ImeSetComposition does not cause a
    // second start message.
    gIme.composing = true;
    SendMessage(target, WM_IME_STARTCOMPOSITION, 0, 0);
  }
  SendMessage(target, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS);
  return true;
}

void ImeUserSetOpen(bool open) {
  gIme.open = open;
  // Posted, not sent, so the window handles it from its queue later, while the end message of a
  // close is sent directly.
  if (HWND t = Target()) PostMessage(t, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  if (!open) {
    gIme.composition.clear();
    gIme.attributes.clear();
    gIme.cursor = 0;
    EndComposition(Target());
  }
}

ImeSnapshot ImeState() {
  ImeSnapshot s{};
  s.present = ImmIsIME(nullptr) != 0;
  s.open = gIme.open;
  s.enabled = gIme.enabled;
  s.form = gIme.form;
  s.formCalls = gIme.formCalls;
  s.cursor = gIme.cursor;
  // One byte is held back for the terminator, so at most 511 bytes of UTF-8 fit; the min keeps the
  // final write inside the array.
  size_t n = SjisToUtf8(gIme.composition.data(), gIme.composition.size(), s.composition, sizeof s.composition - 1);
  s.composition[std::min(n, sizeof s.composition - 1)] = 0;
  return s;
}

int ImeContextsInUse() { return gContexts; }
void SetImePresent(bool present) { gPresent = present ? 1 : 0; }
bool ImeEnabled() { return gIme.enabled; }
void ResetIme() {
  // Sends no messages and leaves gContexts alone, so contexts still held can be released
  // afterwards.
  gIme = ImeContext{};
  gPresent = -1;
}

}  // namespace xtplat
