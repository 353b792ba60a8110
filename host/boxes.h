// Message boxes, the three-dimensional dialog look, the About box with its
// statistics, the credits windows and the error-hint dialogs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/base/host_services.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

// The text is a string-table id (below 0x10000) or a literal.
int HostMessageBox(HWND parent, const char* text, UINT style);
bool ConfirmBox(HWND parent, UINT stringId);
int FindMenuItemByLabel(HMENU menu, UINT stringId);

// ctl3d32.dll, when the platform wants it.
bool LoadCtl3d();
int CallCtl3dRegister(HINSTANCE instance);
int CallCtl3dAutoSubclass(HINSTANCE instance);
int CallCtl3dUnregister(HINSTANCE instance);
void CallCtl3dColorChange();
void FreeCtl3d();
void hostRegisterCtl3dOnce();
bool Ctl3dRegistered();

// The host's halves of ReportMessage, ReportProtocolErrorIfAsked and
// ShowErrorHints (core/base/host_services.h).
void hostReportMessage(unsigned stringId, va_list args);
void hostReportProtocolError(int code, int major, int minor, uint32_t resourceId);
void hostShowErrorHints(int code, int major, int minor);
HWND OpenHintsDialog(int code, int major, int helpId);
INT_PTR HintsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CloseHintsDialog(HWND dialog);
int OpenHintDialogCount();

INT_PTR AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void ShowCreditsWindow();
void ShowSecondCreditsWindow();
// The painter of the credits window now open (none: no credits window).
extern void (*CreditsPainter)(HDC dc);
void PaintCreditsScroll(HDC dc);
void PaintCreditsBitmap(HDC dc);
bool IsCreditsWindow(HWND window);
void CreditsWindowGone(HWND window);

void CountClientSlots(int* used, int* free);
void GdiResourcePercent(int* percent);

// Tests.
void ResetBoxesForTest();
