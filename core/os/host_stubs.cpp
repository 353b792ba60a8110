// STUB: the host application's start-up, main window and boxes as the
// server frame needs them; replaced by the host application (its window
// classes and procedures, boxes and error hints).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/startup.h"
#include "core/os/xalloc.h"
#include "gdi/device.h"
#include "host/display_class.h"
#include "host/deferred.h"
#include "host/hoststate.h"
#include "host/pump.h"
#include "platform/win32/user.h"

namespace {
// Null until InitHostApplication succeeds and again after HostShutdown; gHostState.mainWindow is
// changed along with it.
HWND gMainWindow = nullptr;

LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A socket notification: wParam is the descriptor and the low word of lParam the event bits.
  if (msg == WM_USER + 1) {
    int fd = static_cast<int>(wp);
    unsigned event = LOWORD(static_cast<uintptr_t>(lp));
    // A close (0x20) counts as readable, so that the next read finds the end of the stream. It
    // also passes the last test below, while a pure write event (0x2) does not.
    if (event & 0x20) MarkSocketReadable(fd);
    if (event & 0x2) MarkSocketWritable(fd);
    if (event & ~0x2u) MarkSocketReady(fd);
    return 0;
  }
  if (msg == WM_TIMER) {
    gPump.timerTicked = true;
    // SetTimer repeats, so the wake timer is killed at its first tick to act once; timer 0 stays
    // and drives the deferred calls.
    if (wp == kServerTimerWakeId)
      KillTimer(hwnd, kServerTimerWakeId);
    else if (wp == 0)
      ServerTimerTick();
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}
}  // namespace

bool InitHostApplication(HINSTANCE instance, int, int argc, char** argv) {
  // A refused command line ends start-up before any window exists.
  if (!ParseCommandLine(argc, argv)) return false;
  InitMemoryArena();
  WNDCLASS wc{};
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = "XTavrin";
  RegisterClass(&wc);
  // Created without WS_VISIBLE: it stays hidden and serves to receive messages.
  gMainWindow = CreateWindow("XTavrin", "XTavrin", 0, 0, 0, 100, 100, nullptr, nullptr, instance, nullptr);
  gHostState.mainWindow = gMainWindow;
  return gMainWindow != nullptr;
}

void HostShutdown() {
  // The device layer's DC states and shared objects, and the palettes.
  sysReleaseProcessObjects();
  FreePaletteObjects();
  if (gMainWindow) DestroyWindow(gMainWindow);
  gMainWindow = nullptr;
  gHostState.mainWindow = nullptr;
}

void HostArmTimerWake(int64_t ms) {
  if (!gMainWindow || ms < 0) return;
  // The delay is held between 1 and 0x7FFFFFFF ms, so 0 becomes 1. Reusing the id replaces a wake
  // already armed.
  SetTimer(gMainWindow, kServerTimerWakeId, static_cast<UINT>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : (ms ? ms : 1)), nullptr);
}

HWND HostMainWindow() { return gMainWindow; }


int HostMessageBoxText(const char* text, unsigned style) { return MessageBox(nullptr, text, "XTavrin", style); }

int HostMessageBoxId(unsigned id, unsigned style) {
  char text[512];
  // A missing string still gives the box some text, such as "message 1620".
  if (!LoadStringRes(id, text, sizeof text)) std::snprintf(text, sizeof text, "message %u", id);
  return HostMessageBoxText(text, style);
}

// The string resource is the printf format, so the arguments must match it; without the string
// nothing is reported. Bit 1 logs, bit 2 shows a box, and 3 does both.
void ReportMessage(unsigned id, ...) {
  char fmt[512], text[1024];
  if (!LoadStringRes(id, fmt, sizeof fmt)) return;
  va_list ap;
  va_start(ap, id);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (gCoreSettings.debugOptions & 1) LogPrintf("%s", text);
  if (gCoreSettings.debugOptions & 2) HostMessageBoxText(text, MB_ICONWARNING);
}

void ReportProtocolErrorIfAsked(int code, int major, int minor, uint32_t resourceId) {
  if (!(gCoreSettings.debugOptions & 0x10)) return;
  // Zeroed, so an error code without a string yields an empty name.
  char name[32] = {};
  LoadStringRes(2630 + static_cast<unsigned>(code), name, sizeof name);
  ReportMessage(1497, name, major, minor, static_cast<unsigned long>(resourceId));
}

void ShowErrorHints(int, int, int) {}
void ShowWaitCursor() {}
void EndWaitCursor() {}
