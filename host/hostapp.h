// The Windows side of the server: platform classification, window classes,
// the root host window, the control window, stock objects, the server and
// tray menus, the root geometry, the menu commands and the launching of
// other programs.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

struct HostWindowRecord;
struct DCState;

struct HostApplication {
  HINSTANCE instance;
  DWORD processId;
  DWORD threadId;
  int shellLevel;  // 1 before Windows 4, 2 from Windows 4 on
  char mainClass[32];
  char frameClass[32];
  char controlClass[17 + 16];
  char serverCaption[32];
  char frameMenuLabel[17];
  HostWindowRecord* root;  // the root host window's record
  HWND mainWindow;
  HWND controlWindow;
  HWND paletteProbe;
  DCState* memoryDC;
  bool memoryIsDefault;  // handed to the device layer as its default DC state
  HDC memoryHdc;
  HBITMAP monoBitmap;
  HRGN emptyRegion;
  HRGN wholeRegion;  // (0, 0, 30000, 30000)
  HGDIOBJ nullBrush;
  HGDIOBJ nullPen;
  int virtualWidth;
  int virtualHeight;
  RECT workArea;
  int bitsPerPixel, horzRes, vertRes;
  HMENU editMenu;
  HMENU trayMenu;
  int modalCommandDepth;
  bool restartRequested;
  bool closeWithoutAsking;
  bool trayIconAdded;
  UINT xtavrinMessage;
  UINT commsMessage;
  HMODULE resourceModule;
  int displayWidth;   // the display size the root shows
  int displayHeight;
  bool monitorApi;
};
extern HostApplication gHostApp;

int DetectPlatform();
bool IsProductSuiteInstalled(const char* name);
bool InitHostApplication(HINSTANCE instance, int showMode, int argc, char** argv);
// HostMainWindow and HostStartupNotifications (core/base/host_services.h)
// call these.
HWND hostMainWindow();
void hostStartupNotifications(bool firstGeneration);
// The input devices' pending words (gHostInput).
void HostPendingInputWords(const volatile uint32_t** a, const volatile uint32_t** b);
int RegisterHostWindowClasses(HINSTANCE instance, int argc, char** argv);
void CreateHostStockObjects();
int CreateHostWindows(int showCommand);
void BuildTrayMenu(HMENU menu);
struct RootGeometry {
  int x, y, width, height;
  DWORD style, exStyle;
};
RootGeometry ComputeRootGeometry();
int ApplyDisplaySize();
bool LoadMonitorAPI();
int GetVirtualSystemMetrics(int index);
void TrayIcon(int operation);
void TrayIconAdd();
void TrayIconModify();
void TrayIconDelete();
LRESULT ControlMenuCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RequestProgramRestart();
void StartDisplayClient();
bool DisplayClientExists();
void GetDisplayName(char* out, size_t size);
void EnableResumeMenuItem(int enable);
void ResumeStartedCallback(int unused);
// The session-resume library for the profile's target (or one the
// configuration library asks for); the operation's thread id, 0 when none.
DWORD StartResumeOperation(HWND window, int mode, int state);
void InstallXdmcpResumeHooks();
void QuitResumeThread();
void StartDAZ();
void StopDAZ();
HMODULE LoadResourceModule();
void FreeResourceModule();
void HostShutdown();
void FreeHostStockObjects();
void HostCleanupOnFatal();
// The argument vector of the restart program: the program, "-wait",
// "-profile" and the profile name as one word.
// The restart program's arguments: "-wait -profile NAME", then "--" and
// this server's own command line; null-terminated.
std::vector<const char*> RestartCommand(const char* program, const char* profile);
// Starts the profile's restart program for this server; false (and the
// failure reported in a box and the log) when it cannot be started.
bool StartRestartProgram();

// The display size the root host window shows (ComputeRootGeometry's), for
// the X screen's size; 0 x 0 before the host windows exist.
void HostDisplaySize(int* width, int* height);

// The main window's timer id 0 (one second) and the server-timer wake.
void HostArmTimerWake(int64_t ms);
