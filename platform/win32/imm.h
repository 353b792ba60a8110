// IMM32 subset and WINNLSEnableIME: the input method's result strings. The
// text comes from the display backend or the control channel
// (xtplat::ImeCommitString) and reaches the focus window as
// WM_IME_COMPOSITION with GCS_RESULTSTR, read back with
// ImmGetCompositionStringA in code page 932.
#pragma once

#include "platform/win32/types.h"

#define GCS_COMPSTR 0x0008
#define GCS_RESULTREADSTR 0x0200
#define GCS_RESULTREADCLAUSE 0x0400
#define GCS_RESULTSTR 0x0800
#define GCS_RESULTCLAUSE 0x1000
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

#define CFS_DEFAULT 0x0000
#define CFS_POINT 0x0002
#define CFS_FORCE_POSITION 0x0020

struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};

HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// Bytes of the string (without terminator) copied, or needed when the
// buffer is none; negative on error.
LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD bytes);
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
BOOL ImmGetOpenStatus(HIMC context);
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmIsIME(HKL layout);
BOOL WINNLSEnableIME(HWND hwnd, BOOL enable);

namespace xtplat {
// Offers a committed string (UTF-8) to the focus window; false when no
// window has the focus.
bool ImeCommitString(const char* utf8);
// Contexts handed out by ImmGetContext and not yet released.
int ImeContextsInUse();
// Whether the stand-in claims an input method for the keyboard layout
// (off unless a test or the environment variable XT_IME=1 turns it on).
void SetImePresent(bool present);
bool ImeEnabled();  // the WINNLSEnableIME state
}  // namespace xtplat
