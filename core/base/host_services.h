// What every layer asks of the host application: its message boxes, the
// wait cursor, the main window and the display number. The entry points
// below are what the other layers call; the host fills gHostServices at
// start-up (InstallHostServices, host/services.h). Until it does (a bare
// core, as in some tools) each entry does its safe default: a message box
// answers 0, the others do nothing or answer null or false.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/win32/msgbox.h"
#include "platform/win32/types.h"

struct HostServices {
  // The text is a string-table id (below 0x10000) or a literal; no owner.
  int (*messageBox)(const char* text, unsigned style);
  void (*reportMessage)(unsigned stringId, va_list args);
  void (*reportProtocolError)(int code, int major, int minor, uint32_t resourceId);
  void (*showErrorHints)(int code, int major, int minor);
  void (*showWaitCursor)();
  void (*endWaitCursor)();
  void (*startupNotifications)(bool firstGeneration);
  HWND (*mainWindow)();
  HINSTANCE (*instance)();
  void (*setServerTitle)();
  bool (*isServerWindow)(HWND window);
  // Gives the dialogs made next their three-dimensional look.
  void (*prepareDialogs)();
  // The modeless dialogs that see keyboard messages first: 0, or -1 when
  // the table is full (register) or the dialog unknown (unregister).
  int (*registerModelessDialog)(HWND dialog, void* record);
  int (*unregisterModelessDialog)(HWND dialog, void* record);
};
extern HostServices gHostServices;

// Message boxes.
int HostMessageBoxText(const char* text, unsigned style);
int HostMessageBoxId(unsigned stringId, unsigned style);
// A string-table text formatted with the arguments, to the log and/or a
// box as DebugOptions bits 0x1 and 0x2 ask.
void ReportMessage(unsigned stringId, ...);
// The protocol-error report of DebugOptions bit 0x10.
void ReportProtocolErrorIfAsked(int code, int major, int minor, uint32_t resourceId);
void ShowErrorHints(int code, int major, int minor);
void ShowWaitCursor();
void EndWaitCursor();

// After the connection block: the configuration library hears that the
// server runs, or the local window manager and session resume start.
void HostStartupNotifications(bool firstGeneration);

// The main window, the program instance and the server's other windows.
HWND HostMainWindow();
HINSTANCE HostInstance();
bool IsServerWindow(HWND window);
void RegisterCtl3dOnce();
bool CheckWindowsVersion();
int RegisterModelessDialog(HWND dialog, void* record);
int UnregisterModelessDialog(HWND dialog, void* record);

// The display number (gHostSettings) and the title made from it.
void SetDisplayNumberText(int display);
const char* DisplayNumberText();
int DisplayNumber();
void SetServerTitle();

// Formats into a fixed buffer, never past it; the format is the string
// table's, the arguments may come from clients.
void FormatBounded(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
