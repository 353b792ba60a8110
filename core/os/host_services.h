// What the server core calls in the host application.
#pragma once

#include <cstdint>

#include "platform/win32/msgbox.h"
#include "platform/win32/types.h"

// Message boxes.
int HostMessageBoxText(const char* text, unsigned style);
int HostMessageBoxId(unsigned stringId, unsigned style);
void ReportMessage(unsigned stringId, ...);
// The protocol-error report of DebugOptions bit 0x10.
void ReportProtocolErrorIfAsked(int code, int major, int minor, uint32_t resourceId);
void ShowErrorHints(int code, int major, int minor);
void ShowWaitCursor();
void EndWaitCursor();

// After the connection block: the configuration library hears that the
// server runs, or the local window manager and session resume start.
void HostStartupNotifications(bool firstGeneration);

// The main window and the display number.
HWND HostMainWindow();
void SetDisplayNumberText(int display);
const char* DisplayNumberText();
int DisplayNumber();
void SetServerTitle();
