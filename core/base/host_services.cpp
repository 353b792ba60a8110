// The entry points of the host's services, through the record the host
// fills.
#include "core/base/host_services.h"

#include <cstdio>

#include "core/base/settings.h"
#include "platform/win32/kernel.h"

// Calls on the host go through this record, and each tests its own pointer first, so a record that
// is empty or half filled still gives a neutral answer. Being zero-initialised, it is valid to
// call through before the host fills it. The display number is kept in gHostSettings instead, and
// the Windows version is asked of the system.
HostServices gHostServices{};

int HostMessageBoxText(const char* text, unsigned style) {
  return gHostServices.messageBox ? gHostServices.messageBox(text ? text : "", style) : 0;
}

int HostMessageBoxId(unsigned id, unsigned style) {
  if (!gHostServices.messageBox) return 0;
  // The id travels as the pointer's value, cut to 16 bits: 0x10005 arrives as 5. The hook must
  // tell it from text by its range before reading through it.
  return gHostServices.messageBox(reinterpret_cast<const char*>(static_cast<uintptr_t>(id & 0xFFFF)), style);
}

void ReportMessage(unsigned id, ...) {
  if (!gHostServices.reportMessage) return;
  va_list ap;
  va_start(ap, id);
  // The hook may consume ap, so it is not used again here except to end it.
  gHostServices.reportMessage(id, ap);
  va_end(ap);
}

void ReportProtocolErrorIfAsked(int code, int major, int minor, uint32_t resourceId) {
  if (gHostServices.reportProtocolError) gHostServices.reportProtocolError(code, major, minor, resourceId);
}

void ShowErrorHints(int code, int major, int minor) {
  if (gHostServices.showErrorHints) gHostServices.showErrorHints(code, major, minor);
}

void ShowWaitCursor() {
  if (gHostServices.showWaitCursor) gHostServices.showWaitCursor();
}

void EndWaitCursor() {
  if (gHostServices.endWaitCursor) gHostServices.endWaitCursor();
}

void HostStartupNotifications(bool firstGeneration) {
  if (gHostServices.startupNotifications) gHostServices.startupNotifications(firstGeneration);
}

HWND HostMainWindow() { return gHostServices.mainWindow ? gHostServices.mainWindow() : nullptr; }

HINSTANCE HostInstance() { return gHostServices.instance ? gHostServices.instance() : nullptr; }

bool IsServerWindow(HWND window) { return gHostServices.isServerWindow && gHostServices.isServerWindow(window); }

void RegisterCtl3dOnce() {
  if (gHostServices.prepareDialogs) gHostServices.prepareDialogs();
}

bool CheckWindowsVersion() {
  // -1 means not yet asked; later calls reuse the 0 or 1. Only the NT platform below version 4
  // gives 0, so NT 3.51 is refused.
  static int answer = -1;
  if (answer < 0) {
    OSVERSIONINFO v{};
    v.dwOSVersionInfoSize = sizeof v;
    GetVersionEx(&v);
    answer = !(v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion < 4);
  }
  return answer != 0;
}

// Without a host the answer is -1, the same as for a full table, so callers need one failure test.
int RegisterModelessDialog(HWND dialog, void* record) {
  return gHostServices.registerModelessDialog ? gHostServices.registerModelessDialog(dialog, record) : -1;
}

int UnregisterModelessDialog(HWND dialog, void* record) {
  return gHostServices.unregisterModelessDialog ? gHostServices.unregisterModelessDialog(dialog, record) : -1;
}

// Text and number are set together so that the two getters below agree.
void SetDisplayNumberText(int displayNumber) {
  std::snprintf(gHostSettings.displayNumberText, sizeof gHostSettings.displayNumberText, "%d", displayNumber);
  gHostSettings.displayNumber = displayNumber;
}

const char* DisplayNumberText() { return gHostSettings.displayNumberText; }
int DisplayNumber() { return gHostSettings.displayNumber; }

void SetServerTitle() {
  if (gHostServices.setServerTitle) gHostServices.setServerTitle();
}

void FormatBounded(char* out, size_t size, const char* format, ...) {
  if (!out || size == 0) return;
  va_list ap;
  va_start(ap, format);
  // Output is cut to fit and still terminated: size 4 turns "12345" into "123". A null format
  // gives an empty string.
  std::vsnprintf(out, size, format ? format : "", ap);
  va_end(ap);
}
