// IMM32 subset and WINNLSEnableIME: the input method of the server's
// windows. The user's side (typing a composition, committing it, opening
// and closing the IME) comes from the display backend or the control
// channel through the xtplat calls below; the server reads and steers the
// IME through the Imm* calls. Strings are code page 932.
#pragma once

#include "platform/win32/types.h"

#define GCS_COMPREADSTR 0x0001
#define GCS_COMPREADATTR 0x0002
#define GCS_COMPSTR 0x0008
#define GCS_COMPATTR 0x0010
#define GCS_CURSORPOS 0x0080
#define GCS_RESULTREADSTR 0x0200
#define GCS_RESULTREADCLAUSE 0x0400
#define GCS_RESULTSTR 0x0800
#define GCS_RESULTCLAUSE 0x1000
#define SCS_SETSTR (GCS_COMPREADSTR | GCS_COMPSTR)
#define SCS_CHANGEATTR (GCS_COMPREADATTR | GCS_COMPATTR)
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

#define NI_COMPOSITIONSTR 0x0015
#define CPS_COMPLETE 0x0001
#define CPS_CONVERT 0x0002
#define CPS_REVERT 0x0003
#define CPS_CANCEL 0x0004

#define IMN_SETOPENSTATUS 0x0008

#define CFS_DEFAULT 0x0000
#define CFS_RECT 0x0001
#define CFS_POINT 0x0002
#define CFS_FORCE_POSITION 0x0020

// Attribute bytes of a composition.
#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01
#define ATTR_CONVERTED 0x02

struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};

HIMC ImmGetContext(HWND hwnd);
BOOL ImmReleaseContext(HWND hwnd, HIMC context);
// GCS_COMPSTR, GCS_COMPATTR and GCS_RESULTSTR: the bytes copied (no
// terminator is written), or needed when the buffer is none; GCS_CURSORPOS:
// the cursor position; negative on error.
LONG ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD bytes);
// SCS_SETSTR replaces the composition (the attributes become ATTR_INPUT
// and the cursor goes to its end); SCS_CHANGEATTR replaces the attributes
// of a composition of the same length.
BOOL ImmSetCompositionStringA(HIMC context, DWORD index, LPCVOID comp, DWORD compBytes, LPCVOID read,
                              DWORD readBytes);
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);
BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
BOOL ImmGetOpenStatus(HIMC context);
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmIsIME(HKL layout);
// The IME's file name and description for a keyboard layout: the length
// copied (without terminator), 0 when the layout has no IME.
UINT ImmGetIMEFileNameA(HKL layout, LPSTR buffer, UINT size);
UINT ImmGetDescriptionA(HKL layout, LPSTR buffer, UINT size);
BOOL WINNLSEnableIME(HWND hwnd, BOOL enable);

namespace xtplat {
// The user commits a string (UTF-8): it replaces the composition and
// reaches the focus window (else the active one) as WM_IME_COMPOSITION with
// GCS_RESULTSTR; false when no window has the focus.
bool ImeCommitString(const char* utf8);
// The user types a composition (UTF-8, empty clears it): the window gets
// WM_IME_STARTCOMPOSITION the first time, then WM_IME_COMPOSITION with
// GCS_COMPSTR; the IME opens. False when no window has the focus.
bool ImeSetComposition(const char* utf8);
// The user opens or closes the IME (a close cancels the composition).
void ImeUserSetOpen(bool open);
struct ImeSnapshot {
  bool present;
  bool open;
  bool enabled;       // the WINNLSEnableIME state
  COMPOSITIONFORM form;  // the last ImmSetCompositionWindow
  int formCalls;      // how many ImmSetCompositionWindow calls there were
  int cursor;
  char composition[512];  // UTF-8
};
ImeSnapshot ImeState();
// Contexts handed out by ImmGetContext and not yet released.
int ImeContextsInUse();
// Whether the stand-in claims an input method for the keyboard layout
// (off unless a test or the environment variable XT_IME=1 turns it on).
void SetImePresent(bool present);
bool ImeEnabled();  // the WINNLSEnableIME state
// Back to the state at start (tests).
void ResetIme();
}  // namespace xtplat
