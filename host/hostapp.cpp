// Host start-up and shutdown: platform classification, window classes, the
// root host window and the control window, stock objects, the server and
// tray menus, the root geometry, the menu commands and the programs the
// server starts.
#include "core/base/strings.h"
#include "core/protocol/clients.h"
#include "host/hostapp.h"
#include "host/optimise.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/os/client.h"
#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/startup.h"
#include "core/os/xalloc.h"
#include "fonts/fserve.h"
#include "host/desktop_look.h"
#include "fonts/winfonts.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/gdi_cache.h"
#include "gdi/windows_device.h"
#include "host/boxes.h"
#include "host/covered.h"
#include "core/os/deferred.h"
#include "host/host_links.h"
#include "core/base/host_state.h"
#include "host/hostwin.h"
#include "host/keyboard.h"
#include "host/pointer.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host/wndprocs.h"
#include "host/xwndproc.h"
#include "platform/comms/comms.h"
#include "platform/config/config.h"
#include "platform/display/display.h"
#include "platform/win32/kernel.h"
#include "platform/win32/registry.h"
#include "core/os/xdmcp.h"
#include "core/protocol/window.h"
#include "platform/vendor/resume.h"
#include "platform/win32/shell.h"
#include "platform/win32/winmm.h"
#include "platform/win32/windc.h"

// Brings the Windows-side host up and takes it down again. InitHostApplication installs the hooks,
// classifies the platform, registers the classes (parsing the command line on the way), then
// creates the stock objects and the windows; each stage relies on what the one before left in
// gHostApp, the settings and LaunchFlags. CreateHostWindows takes its sizes from
// ComputeRootGeometry, measures the palette and makes the memory DC. While the server runs,
// ControlMenuCommand carries out the menu commands, among them restart and session resume, whose
// end comes back from another thread. HostShutdown releases windows first, then stock objects,
// then palettes; HostCleanupOnFatal empties the device caches before joining that path.
HostApplication gHostApp{};

LONG YWMU_RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* out);

namespace {

constexpr UINT kTrayId = 483;
constexpr UINT kTrayMessage = 0x1100;
// 0 until DetectPlatform has run, which is how InitHostApplication knows whether to call it;
// afterwards 1, 2 or 3, where 2 stands for the NT family.
int gPlatform = 0;
bool gMonitorLookupDone = false;

// In this mode the main window is a child of the desktop and a separate control window carries the
// menus; otherwise one window plays both parts. The answer follows the settings, so it means
// nothing before the command line has been parsed.
bool Multi() { return gHostSettings.multiWindow; }

// The result is cut to the buffer and terminated when the fallback is used. The fallback is passed
// as an argument to "%s", so a percent sign in it stays literal.
void LoadText(UINT id, char* out, int size, const char* fallback) {
  if (!LoadStringRes(id, out, size)) std::snprintf(out, static_cast<size_t>(size), "%s", fallback);
}

// Set at start-up and again before each resume operation. ResumeStartedCallback compares it with
// the current thread to tell whether it may touch the menus and gHostState.
DWORD gMainThreadId = 0;
// The control window's message for the end of a session-resume operation,
// which the library reports on its own thread.
constexpr UINT kResumeEndedMessage = WM_USER + 2;

bool ResumeItemEnabled() { return gProfileSettings.resumeEnabled && gProfileSettings.resumeDisable != 1; }

// With MF_POPUP the id is the submenu's handle rather than a command. A missing string still adds
// the item, with an empty label.
void AppendLabelled(HMENU menu, UINT flags, UINT_PTR id, UINT stringId) {
  char label[260];
  LoadText(stringId, label, sizeof label, "");
  AppendMenu(menu, flags, id, label);
}

// Loads a fresh copy for each caller, because a popup belongs to the menu it is appended to and is
// destroyed with it. The tray menu and a system menu could not share one handle.
void AppendHelpPopup(HMENU menu) {
  HMENU help = LoadMenu(gHostApp.instance, MAKEINTRESOURCE(110));
  if (help) AppendLabelled(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(help), 410);
}

// Whether Shift, Control (and Space) are held, for the About command.
bool Held(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// The captureless lambdas adapt signatures that differ from the hooks', and the scroll-bar one
// does nothing while there is no root record.
void InstallSettingsHooks() {
  gSettingsHooks.setWheelSettings = SetWheelSettings;
  gSettingsHooks.tune = TuneCallback;
  gSettingsHooks.showScrollBars = [](bool on) {
    if (gHostApp.root) hostShowScrollBars(gHostApp.root, on);
  };
  // The text argument can be dropped because TrayIcon rebuilds the tip from gHostSettings.title on
  // each call.
  gSettingsHooks.trayIconModify = [](const char*) { TrayIconModify(); };
  gSettingsHooks.applyDisplaySize = ApplyDisplaySize;
  gSettingsHooks.requestProgramRestart = RequestProgramRestart;
  gSettingsHooks.enableResumeMenuItem = EnableResumeMenuItem;
  gSettingsHooks.enableHostWindows = [](int on) { EnableHostWindows(on ? TRUE : FALSE); };
  gSettingsHooks.setGlyphLoadMode = FSSetGlyphLoadMode;
  gSettingsHooks.winFontSetOptions = WinFontSetOptions;
  gSettingsHooks.rebuildDesktopLookFonts = QMXRebuildDesktopFonts;
}

// The input-pending words: they differ while a Windows input message
// waits for ProcessHostInput.
volatile uint32_t gInputWaiting = 0;
volatile uint32_t gInputSeen = 0;

void InstallPumpHooks() {
  gPumpHooks.bumpPaintSerial = sysBumpPaintSerial;
  gPumpHooks.deliverHeldPress = DeliverHeldPress;
  // Marking twice without a clear changes nothing further: from 5 and 5 the first mark gives 6 and
  // 5, the second again 6 and 5, and the clear makes both 6. Only the difference matters, so
  // wrapping past the 32-bit limit does no harm.
  gPumpHooks.markInputPending = [] { gInputWaiting = gInputSeen + 1; };
  gPumpHooks.clearInputPending = [] { gInputSeen = gInputWaiting; };
  gSysHostHooks.isMainHost = [](HostWindowRecord* r) { return r && r == gHostApp.root; };
  // Drawing is in root coordinates; the client area of a host window shows
  // them from its screen origin, the main window's also from its scroll
  // offset (a frame scrolls by moving its X window instead).
  gSysHostHooks.scrollOffset = [](HostWindowRecord* r, int* x, int* y) {
    // A null record counts as not the main window and gets a zero offset, so the hook can be
    // called before the root exists.
    bool main = r && r == gHostApp.root;
    *x = main ? r->scrollX : 0;
    *y = main ? r->scrollY : 0;
  };
  gSysHostHooks.screenOrigin = [](HostWindowRecord* r, int* x, int* y) {
    *x = r ? r->originX : 0;
    *y = r ? r->originY : 0;
  };
}

}  // namespace

// Gives out the addresses, so the caller can compare the two words itself without a call. They
// have static storage and stay valid for the life of the process.
void HostPendingInputWords(const volatile uint32_t** a, const volatile uint32_t** b) {
  *a = &gInputWaiting;
  *b = &gInputSeen;
}
HWND hostMainWindow() { return gHostApp.mainWindow; }

// ---- platform ----

int DetectPlatform() {
  // The high bit of the version is clear on the NT family and the low byte is the major version.
  // So 0x0000000A gives platform 2 and shell level 2, while 0xC0000004 has the high bit set with
  // major 4 and gives platform 3.
  DWORD v = GetVersion();
  if (!gPlatform) {
    if (!(v & 0x80000000u))
      gPlatform = 2;
    else if ((v & 0xFF) < 4)
      gPlatform = 1;
    else
      gPlatform = 3;
  }
  // Independent of the platform number: an NT system of major version 3 is platform 2 with shell
  // level 1, the one combination for which CreateHostWindows adds command 4192 to the system menu.
  gHostApp.shellLevel = (v & 0xFF) < 4 ? 1 : 2;
  gHostState.platform = gPlatform;
  gHostState.terminalServer = IsProductSuiteInstalled("Terminal Server");
  return gPlatform;
}

bool IsProductSuiteInstalled(const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\ProductOptions", 0, KEY_READ, &k) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  bool found = false;
  // The first query fetches only the size. An empty value, or one of a megabyte or more, is
  // treated as not found rather than allocated.
  if (RegQueryValueEx(k, "ProductSuite", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0 &&
      size < (1u << 20)) {
    std::vector<char> buf(size + 2, 0);
    // On input this is the room offered, on output the bytes delivered. If the value has grown
    // since the first query the call fails and the answer is false.
    DWORD got = size;
    if (RegQueryValueEx(k, "ProductSuite", nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &got) ==
            ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
      // The strings end at the first empty one, or where the data ends.
      for (size_t at = 0; at < got && buf[at];) {
        // The list is walked string by string and compared whole, with case. For "Small Business"
        // followed by "Terminal Server", the first has length 14, so the walk moves to offset 15
        // and matches there. strnlen keeps a list without its final zero inside the data.
        size_t len = strnlen(buf.data() + at, got - at);
        if (std::string(buf.data() + at, len) == name) {
          found = true;
          break;
        }
        at += len + 1;
      }
    }
  }
  RegCloseKey(k);
  return found;
}

bool LoadMonitorAPI() {
  // The multi-monitor entry points are not part of this platform: the
  // single-monitor answers serve.
  gMonitorLookupDone = true;
  // This false sends GetVirtualSystemMetrics to its own table instead of asking the system for the
  // virtual-screen metrics.
  gHostApp.monitorApi = false;
  return false;
}

// Without the monitor API the virtual screen is the primary screen: origin 0,0, its width and
// height, and one monitor. Metrics that have nothing to do with monitors go straight to the system
// in either case.
int GetVirtualSystemMetrics(int index) {
  if (!gMonitorLookupDone) LoadMonitorAPI();
  if (gHostApp.monitorApi) return GetSystemMetrics(index);
  switch (index) {
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN: return 0;
    case SM_CXVIRTUALSCREEN: return GetSystemMetrics(SM_CXSCREEN);
    case SM_CYVIRTUALSCREEN: return GetSystemMetrics(SM_CYSCREEN);
    case SM_CMONITORS:
    case 81: return 1;
  }
  return GetSystemMetrics(index);
}

// ---- start-up ----

bool InitHostApplication(HINSTANCE instance, int showMode, int argc, char** argv) {
  xtdisplay::PrepareDesktop();
  // Installed ahead of the windows and stock objects, so a fatal error later in start-up already
  // has a clean-up to call. HostCleanupOnFatal tests for a null root and null windows for that
  // reason.
  gFatalHooks.hostCleanup = HostCleanupOnFatal;
  gFatalHooks.messageBox = [](const char* text) { return HostMessageBox(nullptr, text, MB_ICONSTOP | MB_OK); };
  InstallSettingsHooks();
  InstallPumpHooks();
  gHostApp.instance = instance;
  gHostApp.processId = GetCurrentProcessId();
  gMainThreadId = GetCurrentThreadId();
  InstallXdmcpResumeHooks();
  gHostApp.threadId = GetCurrentThreadId();
  if (gPlatform == 0) DetectPlatform();
  // Done before RegisterHostWindowClasses loads the first strings. Only the low 16 bits, the
  // language identifier of a locale, are used: 0x00010409 becomes 0x0409. Without the key or a
  // value of the right size the thread keeps its locale.
  if (gPlatform == 2) {
    char key[128];
    std::snprintf(key, sizeof key, "SOFTWARE\\%s\\%s\\%s", "ORV", "General", "Language");
    HKEY k = nullptr;
    if (YWMU_RegOpenKeyEx(nullptr, key, 0, 0x20019, &k) == 0 && k) {
      DWORD id = 0, type = 0, size = sizeof id;
      if (RegQueryValueEx(k, "Id", nullptr, &type, reinterpret_cast<LPBYTE>(&id), &size) == ERROR_SUCCESS &&
          size == sizeof id)
        SetThreadLocale(id & 0xFFFF);
      RegCloseKey(k);
    }
  }
  {
    char key[160], dir[MAX_PATH + 1] = {};
    std::snprintf(key, sizeof key, "SOFTWARE\\%s\\%s\\%s\\%s", "ORV", "General", "Directories", "DirectionAppExt");
    // One less than the buffer holds, so the terminator written at dir[MAX_PATH] is in bounds and
    // cuts no character the query returned.
    LONG size = MAX_PATH;
    if (RegQueryValue(HKEY_LOCAL_MACHINE, key, dir, &size) == ERROR_SUCCESS) {
      dir[MAX_PATH] = 0;
      // A directory too long for the setting is not taken at all.
      if (std::strlen(dir) < sizeof gHostSettings.appExtensionDir)
        std::memcpy(gHostSettings.appExtensionDir, dir, std::strlen(dir) + 1);
    }
  }
  // Registered messages get the same number in every process that registers the same name, which
  // lets separate programs on the desktop exchange them without agreeing on a constant.
  gHostApp.xtavrinMessage = RegisterWindowMessage("XTavrinMessage");
  gHostApp.commsMessage = RegisterWindowMessage("YWCommsMessage");
  InitMouseWheel();
  // Parses the command line as well as registering the classes, so LaunchFlags and the profile
  // settings may be relied on only below this point. From here each stage runs only if the earlier
  // ones succeeded, and failures meet in the one clean-up block.
  bool ok = RegisterHostWindowClasses(instance, argc, argv) != 0;
  // The backend starts once the profile has named the log.
  if (ok && !xtdisplay::StartDisplay()) ok = false;
  if (ok) {
    int show = showMode;
    if (LaunchFlags & LF_CONFIG) show = SW_HIDE;
    CreateHostStockObjects();
    ok = CreateHostWindows(show) != 0;
  }
  if (ok && !(LaunchFlags & (LF_CONFIG | LF_OPTIMIZE))) {
    if (gPlatform == 2) timeBeginPeriod(1);
    InvalidateRect(gHostApp.mainWindow, nullptr, TRUE);
  }
  if (ok && VizProfileInUse(gProfileSettings.profileName)) {
    // The message names the profile.
    char format[256], text[400];
    LoadText(549, format, sizeof format, "%s");
    const char* at = std::strchr(format, '%');
    // The format comes from a string resource, so it is used only if its sole percent sign begins
    // "%s". "Profile %s is busy" passes; "%d", "%s %s" and "100%%" are replaced by a bare "%s",
    // which shows just the profile name.
    if (!at || at[1] != 's' || std::strchr(at + 2, '%')) std::strcpy(format, "%s");
    std::snprintf(text, sizeof text, format, gProfileSettings.profileName);
    HostMessageBox(GetActiveWindow(), text, MB_OK | MB_ICONSTOP);
    ok = false;
  }
  if (!ok) {
    if (Ctl3dRegistered()) CallCtl3dUnregister(instance);
    // In single-window mode both handles name the same window, so the comparison keeps it from
    // being destroyed twice. The copies in gHostState are cleared along with these, or other code
    // would go on using dead handles.
    if (gHostApp.controlWindow && gHostApp.controlWindow != gHostApp.mainWindow) hostDestroyWindow(gHostApp.controlWindow);
    if (gHostApp.mainWindow) hostDestroyWindow(gHostApp.mainWindow);
    gHostApp.mainWindow = gHostApp.controlWindow = nullptr;
    gHostState.mainWindow = gHostState.controlWindow = nullptr;
    return false;
  }
  int diag = gProfileSettings.debugOptions;
  // Only a warning: start-up goes on whatever the answer. The values let through without it are 0,
  // 4, 32, 36 (4 and 32 together) and 64.
  if (diag != 0 && diag != 4 && diag != 32 && diag != 36 && diag != 64)
    HostMessageBox(GetActiveWindow(), reinterpret_cast<const char*>(static_cast<uintptr_t>(529)), MB_ICONWARNING);
  return true;
}

// Returns 0 when the command line is refused or any of the three classes cannot be registered, and
// the caller then abandons start-up.
int RegisterHostWindowClasses(HINSTANCE instance, int argc, char** argv) {
  LoadText(8292, gHostApp.mainClass, 32, "XTavrin");
  LoadText(8492, gHostApp.frameClass, 32, "XTavrinSW");
  LoadText(8522, gHostApp.controlClass, 17, "XTavrinControl");
  LoadText(340, gHostApp.serverCaption, sizeof gHostApp.serverCaption, "XTavrin");
  LoadText(346, gHostApp.frameMenuLabel, sizeof gHostApp.frameMenuLabel, "");
  MarkServerClientSlot();
  InitMemoryArena();
  // Has to come before the rest of the function, which uses the profile name, the display number
  // and, through Multi(), the window mode.
  if (!ParseCommandLine(argc, argv)) return 0;
  VizAnnounceStart(gProfileSettings.profileName, gHostApp.processId);
  // The class names carry the display number, bounded by their buffers.
  auto append = [](char* name, size_t size) {
    size_t n = std::strlen(name);
    // Skips a name that already fills its buffer. Otherwise "XTavrin" on display 1 becomes
    // "XTavrin1", so servers on different displays have different class names.
    if (n < size - 1) std::snprintf(name + n, size - n, "%s", DisplayNumberText());
  };
  append(gHostApp.mainClass, sizeof gHostApp.mainClass);
  append(gHostApp.frameClass, sizeof gHostApp.frameClass);
  append(gHostApp.controlClass, sizeof gHostApp.controlClass);
  WNDCLASS wc{};
  // Room for one pointer-sized value in each window, at offset 0. The structure is reused below,
  // so all three classes have it.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(instance, "alogo");
  // Windows takes a system colour as a class brush when given its index plus one, so that index 0
  // differs from no brush at all.
  wc.hbrBackground = Multi() ? reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BACKGROUND + 1))
                             : static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  // With CS_OWNDC a window keeps one DC for its lifetime, so objects and the palette selected into
  // it persist between uses. Windows sends double-click messages only to classes with CS_DBLCLKS.
  wc.style = CS_OWNDC | (Multi() ? CS_DBLCLKS : 0);
  wc.lpfnWndProc = ServerMainWndProc;
  wc.lpszClassName = gHostApp.mainClass;
  if (!RegisterClass(&wc)) return 0;
  // Fields that are not reset carry over to the next class: the frame class drops the icon here,
  // and the control class later inherits the white background set below.
  wc.hIcon = nullptr;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = HostFrameWndProc;
  wc.lpszClassName = gHostApp.frameClass;
  if (!RegisterClass(&wc)) return 0;
  wc.hIcon = LoadIcon(instance, "alogo");
  wc.style = 0;
  wc.lpfnWndProc = ServerControlWndProc;
  wc.lpszClassName = gHostApp.controlClass;
  if (!RegisterClass(&wc)) return 0;
  return 1;
}

// Must run before CreateHostWindows: ComputeRootGeometry reads the work area stored here, and the
// system menus are built with the edit menu already loaded.
void CreateHostStockObjects() {
  gHostApp.virtualWidth = GetVirtualSystemMetrics(SM_CXVIRTUALSCREEN);
  gHostApp.virtualHeight = GetVirtualSystemMetrics(SM_CYVIRTUALSCREEN);
  SystemParametersInfo(SPI_GETWORKAREA, 0, &gHostApp.workArea, 0);
  gHostApp.monoBitmap = CreateBitmap(1, 1, 1, 1, nullptr);
  gHostApp.emptyRegion = CreateRectRgn(0, 0, 0, 0);
  gHostApp.wholeRegion = CreateRectRgn(0, 0, 30000, 30000);
  gHostApp.nullBrush = GetStockObject(NULL_BRUSH);
  gHostApp.nullPen = GetStockObject(NULL_PEN);
  // Windows starts the cursor's show count at -1 when there is no mouse, so one increment makes
  // the cursor visible. FreeHostStockObjects takes it back under the same test.
  if (!GetSystemMetrics(SM_MOUSEPRESENT)) ShowCursor(TRUE);
  // Loaded before the tray menu is built, because BuildTrayMenu adds an edit submenu only when
  // this menu exists.
  gHostApp.editMenu = LoadMenu(gHostApp.instance, MAKEINTRESOURCE(120));
  gHostApp.trayMenu = CreatePopupMenu();
  BuildTrayMenu(gHostApp.trayMenu);
}

void BuildTrayMenu(HMENU menu) {
  AppendLabelled(menu, MF_STRING, 4256, 416);
  AppendLabelled(menu, MF_STRING | (gProfileSettings.settingsLock == 1 ? MF_GRAYED : 0), 4160, 407);
  AppendLabelled(menu, MF_STRING | (ResumeItemEnabled() ? 0 : MF_GRAYED), 4368, 551);
  AppendLabelled(menu, MF_STRING, 4176, 415);
  if (gHostApp.editMenu) {
    // A copy of its own: the system menus hold the shared edit menu.
    HMENU edit = LoadMenu(gHostApp.instance, MAKEINTRESOURCE(120));
    if (edit) AppendLabelled(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), 414);
  }
  AppendHelpPopup(menu);
}

// Returns the outer position, size and styles of the main window, and as a second result stores
// the X root's size in gHostApp. The two may differ: a root larger than the window's client area
// is reached by scrolling.
RootGeometry ComputeRootGeometry() {
  RootGeometry g{};
  g.x = GetVirtualSystemMetrics(SM_XVIRTUALSCREEN);
  g.y = GetVirtualSystemMetrics(SM_YVIRTUALSCREEN);
  int vw = GetVirtualSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetVirtualSystemMetrics(SM_CYVIRTUALSCREEN);
  int monitors = GetVirtualSystemMetrics(SM_CMONITORS);
  RECT work = gHostApp.workArea;
  // An empty stored work area means CreateHostStockObjects has not filled it, so it is asked for
  // here, for this call only.
  if (work.right <= work.left) SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
  int ww = work.right - work.left, wh = work.bottom - work.top;
  // References, so each assignment to dw or dh below changes the root size that HostDisplaySize
  // and the window records see.
  int& dw = gHostApp.displayWidth;
  int& dh = gHostApp.displayHeight;
  dw = gProfileSettings.displayWidth;
  dh = gProfileSettings.displayHeight;
  if (Multi()) {
    g.exStyle = WS_EX_TOOLWINDOW;
    if (gHostSettings.showThrough && gHostApp.shellLevel == 2) g.exStyle = WS_EX_TRANSPARENT;
    g.style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    g.width = vw;
    g.height = vh;
    // On a 1920x1080 screen with 2560x1440 configured, the window is 2560x1440 with this setting
    // and 1920x1080 without it. The root becomes 2560x1440 either way.
    if (gHostSettings.noSizeLimit) {
      g.width = std::max(dw, vw);
      g.height = std::max(dh, vh);
    }
    dw = std::max(dw, vw);
    dh = std::max(dh, vh);
    return g;
  }
  g.exStyle = 0;
  g.style = gHostSettings.workAreaMode ? (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX) : WS_OVERLAPPEDWINDOW;
  RECT f{0, 0, 0, 0};
  // Adjusting an empty rectangle leaves just the borders and caption. A result of -8,-31,8,8 gives
  // a frame 16 wide and 39 high, which turns client sizes into outer sizes and back.
  AdjustWindowRectEx(&f, g.style, FALSE, g.exStyle);
  int fw = f.right - f.left, fh = f.bottom - f.top;
  if (gHostSettings.workAreaMode) {
    dw = vw - fw;
    dh = vh - fh;
    // Placement fits the window into the work area, but only workAreaSizing shrinks the root to
    // match. With a 40-pixel taskbar on a 1920x1080 screen the window is 1040 high, and the root
    // is 1080 less the frame, or 1040 less the frame with sizing on.
    if (gHostSettings.workAreaPlacement && gHostApp.shellLevel == 2) {
      g.x = work.left;
      g.y = work.top;
      g.width = ww;
      g.height = wh;
      if (gHostSettings.workAreaSizing) {
        dw = ww - fw;
        dh = wh - fh;
      }
    } else {
      g.width = vw;
      g.height = vh;
    }
    return g;
  }
  // Only both values at zero mean "fill the work area" (or the whole screen at shell level 1). The
  // root then takes exactly the client area, so there is nothing to scroll.
  if (dw == 0 && dh == 0) {
    g.width = gHostApp.shellLevel == 2 ? ww : vw;
    g.height = gHostApp.shellLevel == 2 ? wh : vh;
    dw = g.width - fw;
    dh = g.height - fh;
  } else if (gHostSettings.noSizeLimit) {
    g.width = std::max(dw + fw, vw);
    g.height = std::max(dh + fh, vh);
  } else if (monitors < 2) {
    // The window stops at the work area while the root keeps its configured size. With a frame 16
    // wide and a work area of 1920, a root of 1024 gets a window of 1040, and a root of 3000 gets
    // a window of 1920.
    g.width = std::min(ww, dw + fw);
    g.height = std::min(wh, dh + fh);
  } else {
    g.width = std::min(ww, dw);
    g.height = std::min(wh, dh);
  }
  if (monitors >= 2) {
    g.x = gProfileSettings.windowX;
    g.y = gProfileSettings.windowY;
  } else if (gHostApp.shellLevel == 2) {
    // The corner of the work area rather than of the screen, so a taskbar docked at the top or
    // left is not covered.
    g.x = work.left;
    g.y = work.top;
  }
  return g;
}

// Returns 0 only when the main window or the memory DC cannot be made, and leaves destroying the
// windows to the caller. A control window that fails to open does not count as failure.
int CreateHostWindows(int showCommand) {
  RootGeometry g = ComputeRootGeometry();
  char title[128];
  const char* t = gHostSettings.title;
  if (Multi()) {
    LoadText(341, title, sizeof title, "XTavrin");
    t = title;
  }
  HICON icon = LoadIcon(gHostApp.instance, "alogo");
  HostWindowRecord* r = hostCreateWindow(Multi() ? GetDesktopWindow() : nullptr, g.x, g.y, g.width, g.height, t,
                                         g.style, g.exStyle, gHostApp.mainClass, icon, icon);
  if (!r) return 0;
  gHostApp.mainWindow = r->window;
  gHostState.mainWindow = r->window;
  if (!Multi()) {
    hostSetScreenOrigin(r, 0, 0);
    r->contentWidth = gHostApp.displayWidth;
    r->contentHeight = gHostApp.displayHeight;
    if (gHostSettings.rootScrollBars) r->flags |= HWR_SCROLLBARS;
    if (r->flags & HWR_SCROLLBARS) {
      int v = r->contentHeight - r->clientHeight, h = r->contentWidth - r->clientWidth;
      // The range is how far the root extends beyond the client area, and at least 1, because
      // Windows hides a standard scroll bar whose minimum and maximum are equal. Content 1280 in a
      // client area of 1264 gives 0 to 16; content that fits gives 0 to 1.
      SetScrollRange(r->window, SB_VERT, 0, v == 0 ? 1 : std::max(v, 1), FALSE);
      SetScrollRange(r->window, SB_HORZ, 0, h == 0 ? 1 : std::max(h, 1), FALSE);
    }
  }
  // From here on the isMainHost and scrollOffset hooks recognise this record as the main window.
  gHostApp.root = r;
  hostOffsetCachedRegions(-r->scrollX, -r->scrollY);
  hostResetBrushOrigin(r);
  if (Multi()) {
    gHostApp.controlWindow = CreateWindowEx(0, gHostApp.controlClass, gProfileSettings.profileName, WS_OVERLAPPEDWINDOW,
                                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                            gHostApp.instance, nullptr);
    if (gHostApp.controlWindow) {
      SetWindowLongPtr(gHostApp.controlWindow, 0, 0);
      bool hidden = (LaunchFlags & (LF_CONFIG | LF_OPTIMIZE)) || (LaunchFlags & LF_TRAY);
      ShowWindow(gHostApp.controlWindow, hidden ? SW_HIDE : SW_SHOWMINIMIZED);
    }
    // A one-pixel window just outside the screen's origin. Its DC, not that of the main child
    // window, is the one InitDisplayPalette measures, and it is destroyed as soon as that is done.
    gHostApp.paletteProbe = CreateWindowEx(WS_EX_TOOLWINDOW, gHostApp.controlClass, "palette win", WS_POPUP, -1, -1, 1,
                                           1, nullptr, nullptr, gHostApp.instance, nullptr);
    if (gHostApp.paletteProbe) ShowWindow(gHostApp.paletteProbe, SW_SHOWNA);
    if (gHostApp.shellLevel == 2 && (LaunchFlags & LF_TRAY)) TrayIconAdd();
    if (HMENU sys = GetSystemMenu(gHostApp.controlWindow, FALSE)) {
      // These go by command, which leaves Move, the separator and Close of the standard menu. The
      // separator is then at position 1, so the deletion by position has to come after this loop.
      for (UINT id : {SC_RESTORE, SC_MINIMIZE, SC_MAXIMIZE, SC_SIZE}) DeleteMenu(sys, id, MF_BYCOMMAND);
      DeleteMenu(sys, 1, MF_BYPOSITION);
    }
    if (gHostSettings.rootAtBottom && !(LaunchFlags & (LF_CONFIG | LF_OPTIMIZE))) ShowWindow(r->window, SW_SHOWNA);
  } else {
    ShowWindow(r->window, showCommand);
    // The one window takes both roles here, which is why the clean-up code compares the two
    // handles before destroying the control window.
    gHostApp.controlWindow = r->window;
  }
  gHostState.controlWindow = gHostApp.controlWindow;
  UpdateWindow(r->window);
  if (gPlatform == 2) SetForegroundWindow(r->window);
  {
    HWND on = Multi() && gHostApp.paletteProbe ? gHostApp.paletteProbe : r->window;
    HDC dc = GetDC(on);
    InitDisplayPalette(dc);
    ReleaseDC(on, dc);
    if (Multi() && gHostApp.paletteProbe) {
      DestroyWindow(gHostApp.paletteProbe);
      gHostApp.paletteProbe = nullptr;
    }
    // Has to follow InitDisplayPalette, which creates the palettes. With no server palette the DC
    // keeps the one it has.
    if (gHostPalette.serverPalette != nullptr && r->dcState) {
      SelectPalette(r->dcState->hdc, gHostPalette.serverPalette, FALSE);
      r->dcState->palette = gHostPalette.serverPalette;  // given up again before the palette goes
      if (!Multi()) RealizePaletteOnDC(r->dcState->hdc, 1);
    }
  }
  if (HMENU sys = GetSystemMenu(gHostApp.controlWindow, FALSE)) {
    AppendLabelled(sys, MF_APPEND | (gProfileSettings.settingsLock == 1 ? MF_GRAYED : 0), 4160, 407);
    if (!Multi() && gPlatform == 2 && gHostApp.shellLevel == 1) AppendLabelled(sys, MF_APPEND, 4192, 406);
    AppendLabelled(sys, MF_APPEND | (ResumeItemEnabled() ? 0 : MF_GRAYED), 4368, 551);
    if (!Multi()) AppendLabelled(sys, MF_APPEND, 4384, 555);
    AppendLabelled(sys, MF_APPEND, 4176, 415);
    hostAddSystemMenuItem(gHostApp.controlWindow);
    AppendHelpPopup(sys);
  }
  CheckDisplaySettings(nullptr, 0, 0, 0);
  {
    HDC dc = GetDC(nullptr);
    gHostApp.bitsPerPixel = GetDeviceCaps(dc, BITSPIXEL);
    gHostApp.horzRes = GetDeviceCaps(dc, HORZRES);
    gHostApp.vertRes = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(nullptr, dc);
  }
  gHostApp.memoryDC = sysCreateMemoryDC();
  if (!gHostApp.memoryDC) return 0;
  gHostApp.memoryHdc = gHostApp.memoryDC->hdc;
  // Pixmaps are drawn through it.
  if (!gSysDevice.defaultDC) {
    gSysDevice.defaultDC = gHostApp.memoryDC;
    // Remembers that the device layer's default DC is this one, so that FreeHostStockObjects can
    // tell whether it still has it to free.
    gHostApp.memoryIsDefault = true;
  }
  gSysDevice.mainHostDC = r->dcState;
  return 1;
}

// Returns 0 when the root was resized in place, and 1 when there was nothing to resize or a server
// restart has been requested.
int ApplyDisplaySize() {
  static ProfileSettings scratch;
  // Only the two sizes are copied from the reloaded profile; other edits to it do not reach the
  // running server here. If loading fails the current sizes stay.
  if (VizLoadProfile(&scratch, gProfileSettings.profileName)) {
    gProfileSettings.displayWidth = scratch.displayWidth;
    gProfileSettings.displayHeight = scratch.displayHeight;
  }
  HostWindowRecord* r = gHostApp.root;
  if (!r) return 1;
  RootGeometry g = ComputeRootGeometry();
  RECT f{0, 0, 0, 0};
  AdjustWindowRectEx(&f, g.style, FALSE, g.exStyle);
  // Takes the frame off the outer size to get the client size that the record holds. In the
  // multi-window mode the child window has no frame, so the outer size serves as it is.
  int cw = g.width - (f.right - f.left), ch = g.height - (f.bottom - f.top);
  if (Multi()) {
    cw = g.width;
    ch = g.height;
  }
  if (cw == r->clientWidth && ch == r->clientHeight) return 1;
  SetWindowPos(r->window, nullptr, 0, 0, g.width, g.height, SWP_NOMOVE | SWP_NOZORDER);
  r->clientWidth = cw;
  r->clientHeight = ch;
  if (Multi()) {
    r->contentWidth = g.width;
    r->contentHeight = g.height;
  } else {
    r->contentWidth = gHostApp.displayWidth;
    r->contentHeight = gHostApp.displayHeight;
    hostSetScreenOrigin(r, 0, 0);
  }
  // With slots in use beyond the first, the root is resized under the running clients. Otherwise a
  // server restart picks up the new size.
  if (ClientSlotCount() > 1) {
    ResizeRootWindow(r->contentWidth, r->contentHeight);
    return 0;
  }
  RequestServerRestart();
  return 1;
}

// ---- the tray ----

void TrayIcon(int operation) {
  NOTIFYICONDATA d{};
  d.cbSize = 88;
  d.hWnd = gHostApp.mainWindow;
  d.uID = kTrayId;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kTrayMessage;
  d.hIcon = static_cast<HICON>(LoadImage(gHostApp.instance, "alogo", IMAGE_ICON, 16, 16, 0));
  if (!d.hIcon) d.hIcon = LoadIcon(gHostApp.instance, "alogo");
  // At most 63 characters of the title are used, and a longer one is cut rather than refused.
  std::snprintf(d.szTip, sizeof d.szTip, "%.*s", 63, gHostSettings.title);
  // The flag changes only when the shell accepts the call. After a failed add, TrayIconModify and
  // TrayIconDelete therefore do nothing, and after a failed delete another can be tried.
  if (Shell_NotifyIcon(static_cast<DWORD>(operation), &d)) gHostApp.trayIconAdded = operation != NIM_DELETE;
}

void TrayIconAdd() { TrayIcon(NIM_ADD); }
void TrayIconModify() {
  if (gHostApp.trayIconAdded) TrayIcon(NIM_MODIFY);
}
void TrayIconDelete() {
  if (gHostApp.trayIconAdded) TrayIcon(NIM_DELETE);
}

// ---- commands ----

LRESULT ControlMenuCommand(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Windows uses the low four bits of a system command for itself, so they are masked off: 0x1043
  // becomes 0x1040, which is 4160. A new command id must therefore be a multiple of 16.
  UINT id = static_cast<UINT>(wParam & 0xFFF0);
  bool counted = id != 4192 && id != 4208 && id != 4320 && id != 4336 && id != 4384;
  // Unknown ids leave for DefWindowProc here, before the depth is raised, so the increment and
  // decrement around the second switch stay paired. A new command has to be added to both
  // switches.
  switch (id) {
    case 4112:
    case 4160:
    case 4176:
    case 4192:
    case 4208:
    case 4256:
    case 4304:
    case 4320:
    case 4336:
    case 4368:
    case 4384: break;
    default: return DefWindowProc(window, message, wParam, lParam);
  }
  if (counted) ++gHostApp.modalCommandDepth;
  switch (id) {
    case 4112:
      if (Held(VK_SHIFT) && Held(VK_CONTROL)) {
        if (Held(VK_SPACE))
          ShowSecondCreditsWindow();
        else
          ShowCreditsWindow();
      } else {
        RunModalDialog(6, window, AboutDlgProc);
      }
      break;
    case 4160: OpenSettingsDialog(window); break;
    case 4176:
      if (ConfirmBox(window, 1700)) RequestProgramRestart();
      break;
    case 4192:
      // WinExec reports success with a value above 31; anything lower is an error code.
      if (WinExec(gHostSettings.remoteStarter, SW_SHOWNORMAL) < 32) SystemWarningBox(window, 1580);
      break;
    case 4208: WinHelp(window, gProfileSettings.helpFile, HELP_FINDER, 0); break;
    case 4256:
      if (ConfirmBox(window, 1700)) {
        // The flag goes up before the termination request, as in RequestProgramRestart, so code
        // run by that request already sees the server as closing.
        gHostState.shuttingDown = true;
        RequestServerTerminate();
      }
      break;
    case 4304:
      if (WinExec(gProfileSettings.copyAreaTool, SW_SHOWNORMAL) < 32)
        HostMessageBox(window, reinterpret_cast<const char*>(static_cast<uintptr_t>(3900)), MB_ICONWARNING);
      UpdateWindow(window);
      break;
    case 4320:
      ClipboardCopyFromSelection(window);
      break;
    case 4336:
      ClipboardPasteToSelection(window);
      break;
    case 4368:
      // The item is greyed while the operation runs, and ResumeStartedCallback enables it again.
      // If nothing was started it stays as it was.
      if (StartResumeOperation(window, 5, ResumeState)) EnableResumeMenuItem(0);
      break;
    case 4384: StartDisplayClient(); break;
  }
  if (counted) --gHostApp.modalCommandDepth;
  return 0;
}

void RequestProgramRestart() {
  // The restart program waits for this server to end, so it is started
  // now, while a failure to start it can still leave the server running.
  if (!StartRestartProgram()) return;
  gHostState.shuttingDown = true;
  RequestServerTerminate();
  gHostApp.restartRequested = true;
}

bool StartRestartProgram() {
  const char* program = gProfileSettings.serverRestart;
  // A bare name is looked for beside the server, as Windows looks in the
  // application's directory first.
  std::string path = program;
  // A name with either kind of slash is used as given. An empty one is left empty, fails the test
  // before the spawn and ends in the warning below.
  if (!path.empty() && path.find_first_of("/\\") == std::string::npos)
    path = std::string(xtplat::InstallDir()) + "/" + path;
  // The vector holds pointers, not copies, so path has to stay alive and unchanged until the
  // process has been spawned.
  std::vector<const char*> argv = RestartCommand(path.c_str(), gProfileSettings.profileName);
  if (program[0] && xtplat::SpawnProcess(argv.data())) return true;
  char format[256], text[400 + MAX_PATH];
  LoadText(1585, format, sizeof format, "%s");
  const char* at = std::strchr(format, '%');
  if (!at || at[1] != 's' || std::strchr(at + 2, '%')) std::strcpy(format, "%s");
  std::snprintf(text, sizeof text, format, program);
  LogPrintf("%s\n", text);
  HostMessageBox(gHostApp.mainWindow, text, MB_OK | MB_ICONWARNING);
  return false;
}

void StartDisplayClient() {
  const char* program = gProfileSettings.localWindowManager;
  if (!program[0]) return;
  // A display name without a host, such as ":1", makes the client connect to this machine.
  std::string display = std::string(":") + DisplayNumberText();
  const char* argv[] = {program, "-display", display.c_str(), nullptr};
  xtplat::SpawnProcess(argv);
}

bool DisplayClientExists() {
  const char* program = gProfileSettings.localWindowManager;
  if (!program[0]) return false;
  char path[4096];
  // The name is resolved first and the result then looked up on disk. This shows that the program
  // exists, not that it can be run.
  if (!xtplat::ResolvePath(program, path, sizeof path)) return false;
  struct stat st;
  return stat(path, &st) == 0;
}

void GetDisplayName(char* out, size_t size) {
  if (!out || size == 0) return;
  char host[256] = {};
  RadHostName(host, sizeof host);
  // Guarantees an end even if the host name filled the whole buffer. The result has the form
  // "host:0" and is cut to the caller's size.
  host[sizeof host - 1] = 0;
  std::snprintf(out, size, "%s:%s", host, DisplayNumberText());
}

void EnableResumeMenuItem(int enable) {
  // The item is in the tray menu only when a multi-window server was launched into the tray; in
  // other cases the control window's system menu is changed.
  HMENU m = (LaunchFlags & LF_TRAY) && Multi() ? gHostApp.trayMenu : GetSystemMenu(gHostApp.controlWindow, FALSE);
  if (!m) return;
  // A request to enable still yields to the profile: the item stays grey while ResumeItemEnabled
  // says no.
  EnableMenuItem(m, 4368, (enable && ResumeItemEnabled()) ? MF_ENABLED : MF_GRAYED);
}

// Returns the new thread's id, or 0 when no target is known or the operation could not start.
// Callers grey the menu item only on a non-zero result.
DWORD StartResumeOperation(HWND window, int mode, int state) {
  char display[300];
  GetDisplayName(display, sizeof display);
  char target[kResumeTargetSize];
  std::snprintf(target, sizeof target, "%s", gProfileSettings.resumeTarget);
  bool have = target[0] != 0;
  // The user is asked only when the profile names no target. The answer serves this one operation
  // and is not written back to the settings here.
  if (!have) have = VizAskResumeTarget(window, target, gProfileSettings.profileName) != 0;
  if (!have) return 0;
  // Set before the start, because the library may call back from its own thread as soon as the
  // operation exists.
  gMainThreadId = GetCurrentThreadId();
  DWORD thread = ResumeOperationStart(target, mode, display, state, ResumeStartedCallback, 0);
  // Despite the field's name this is a thread id, which QuitResumeThread needs for posting its
  // message. The callback resets it to 0 at the end.
  if (thread) gHostState.resumeHandle = thread;
  return thread;
}

// What the end of an XDMCP session asks of the host and the library.
void InstallXdmcpResumeHooks() {
  XdmcpResumeHooks& h = gXdmcpResumeHooks;
  h.resumeEnabled = [] { return ResumeItemEnabled(); };
  h.relaunchEnabled = [] { return gHostSettings.startLocalWm; };
  h.resumeOperation = [](int end) {
    return StartResumeOperation(gHostApp.controlWindow, end, ResumeState) != 0 ? 1 : 0;
  };
  h.enableResumeMenuItem = EnableResumeMenuItem;
  h.startDisplayClient = StartDisplayClient;
  // The local window manager is started again only when none runs.
  h.windowManagerRuns = [] { return RootRedirectStateNow() & 1; };
}

void hostStartupNotifications(bool firstGeneration) {
  // The flag added here leads straight into the early return below, so in this state neither the
  // local window manager nor a resume is started.
  if (gProfileSettings.tuningState == 6 && !(LaunchFlags & 0x02)) LaunchFlags |= 0x80;
  // Called at once on the paths that start no resume operation. When one is started,
  // ResumeStartedCallback makes the same report at its end.
  auto report = [] { VizReportServer(gProfileSettings.profileName, gHostApp.processId, gHostApp.mainWindow); };
  if (gCoreSettings.noAutoStart || (LaunchFlags & (0x02 | 0x80))) {
    report();
    return;
  }
  if (gHostSettings.startLocalWm && !Multi()) StartDisplayClient();
  // Stricter than ResumeItemEnabled: the profile must also name a resume program, and mode 1 rules
  // the automatic start out.
  bool configured = gProfileSettings.resumeEnabled && gProfileSettings.resumeProgram[0] && gProfileSettings.resumeMode != 1;
  if (!configured) {
    report();
    return;
  }
  if (firstGeneration && StartResumeOperation(gHostApp.controlWindow, 0, gProfileSettings.resumeMode))
    EnableResumeMenuItem(0);
}

void ResumeStartedCallback(int) {
  // The library calls from its own thread: the menu, the handle and the
  // configuration library are the main thread's, so the end goes there.
  if (gMainThreadId && GetCurrentThreadId() != gMainThreadId) {
    // Posting does not wait, so the library's thread is not held up by the main one. Without a
    // control window there is nobody to tell and the end is dropped.
    if (gHostApp.controlWindow) PostMessage(gHostApp.controlWindow, kResumeEndedMessage, 0, 0);
    return;
  }
  EnableResumeMenuItem(1);
  gHostState.resumeHandle = 0;
  VizReportServer(gProfileSettings.profileName, gHostApp.processId, gHostApp.mainWindow);
}

void QuitResumeThread() {
  // Asks the thread's message loop to finish and returns at once, without waiting for the thread
  // to end.
  if (gHostState.resumeHandle) PostThreadMessage(gHostState.resumeHandle, WM_QUIT, 0, 0);
}

// The maker's DAZ library is not part of this server: a profile that turns
// it on is told that it cannot start, and there is nothing to stop.
void StartDAZ() {
  if (gProfileSettings.dazEnabled) LogPrintf("Unable to start DAZ.\n");
}

void StopDAZ() {}

HMODULE LoadResourceModule() {
  // Only a successful load is remembered; after a failure the next call tries again.
  if (gHostApp.resourceModule) return gHostApp.resourceModule;
  // Only the application-extension directory (else the installation
  // directory) is searched, by full path: never the search path.
  const char* dir = gHostSettings.appExtensionDir[0] ? gHostSettings.appExtensionDir : xtplat::InstallDir();
  char name[64], path[2 * MAX_PATH];
  LoadText(1630, name, sizeof name, "viziz.dll");
  size_t n = std::strlen(dir);
  // Avoids a doubled separator: a directory that already ends in either kind of slash gets none
  // added.
  bool sep = n && (dir[n - 1] == '\\' || dir[n - 1] == '/');
  std::snprintf(path, sizeof path, "%s%s%s", dir, sep ? "" : "\\", name);
  gHostApp.resourceModule = LoadLibrary(path);
  return gHostApp.resourceModule;
}

void FreeResourceModule() {
  if (gHostApp.resourceModule) FreeLibrary(gHostApp.resourceModule);
  // Cleared so that a later LoadResourceModule loads the library again instead of returning a dead
  // handle.
  gHostApp.resourceModule = nullptr;
}

// The vector owns none of its strings: program and profile belong to the caller, the pid and the
// path live in static buffers that the next call overwrites. Use it before any of them changes.
std::vector<const char*> RestartCommand(const char* program, const char* profile) {
  std::vector<const char*> argv = {program, "-wait", "-profile", profile};
  // This server may have ended before the restart program asks for its
  // parent: it is told which process to wait for.
  static char pid[16];
  std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  argv.push_back("-pid");
  argv.push_back(pid);
  // After "--", this server's own command line, which the restart program
  // starts again once the server has gone.
  static char self[4096];
  // readlink adds no terminator and returns -1 on failure, so one byte is kept back and the end is
  // set by hand. On failure the path is empty and the whole part after "--" is left out.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  if (self[0] && gSavedArgc > 0) {
    argv.push_back("--");
    argv.push_back(self);
    // Starts at 1 because the resolved path has taken the place of the saved program name.
    for (int i = 1; i < gSavedArgc; ++i) argv.push_back(gSavedArgv[i]);
  }
  // The argument list is handed on as a bare pointer, so this null is what marks its end.
  argv.push_back(nullptr);
  return argv;
}

// ---- shutdown ----

void FreeHostStockObjects() {
  // The host memory DC is the device layer's default DC state: it goes with
  // the device's process objects.
  bool stillOurs = !gHostApp.memoryIsDefault || gSysDevice.defaultDC == gHostApp.memoryDC;
  // Cleared before the DC is freed, so the device layer is not left pointing at it when its
  // process objects are released.
  if (gSysDevice.defaultDC == gHostApp.memoryDC) gSysDevice.defaultDC = nullptr;
  if (gHostApp.memoryDC && stillOurs) sysFreeMemoryDC(gHostApp.memoryDC);
  gHostApp.memoryDC = nullptr;
  gHostApp.memoryIsDefault = false;
  sysReleaseProcessObjects();
  gHostApp.memoryHdc = nullptr;
  if (gHostApp.monoBitmap) DeleteObject(gHostApp.monoBitmap);
  if (gHostApp.wholeRegion) DeleteObject(gHostApp.wholeRegion);
  gHostApp.monoBitmap = nullptr;
  gHostApp.wholeRegion = nullptr;
  if (!GetSystemMetrics(SM_MOUSEPRESENT)) ShowCursor(FALSE);
  if (gHostApp.emptyRegion) DeleteObject(gHostApp.emptyRegion);
  gHostApp.emptyRegion = nullptr;
  if ((GetVersion() & 0xFF) > 3 && (LaunchFlags & LF_TRAY)) TrayIconDelete();
  // Destroying a menu also destroys its submenus, which covers the tray's own edit copy and help
  // popup. The shared edit menu is freed on its own below.
  if (gHostApp.trayMenu) DestroyMenu(gHostApp.trayMenu);
  if (gHostApp.editMenu) DestroyMenu(gHostApp.editMenu);
  gHostApp.trayMenu = gHostApp.editMenu = nullptr;
}

void HostShutdown() {
  gHostState.shuttingDown = true;
  if (Ctl3dRegistered()) CallCtl3dUnregister(gHostApp.instance);
  // The windows go first: their system menus hold the shared edit menu.
  if (gHostApp.root) hostFreeWindowRecord(gHostApp.root);
  gHostApp.root = nullptr;
  if (gHostApp.controlWindow && gHostApp.controlWindow != gHostApp.mainWindow) hostDestroyWindow(gHostApp.controlWindow);
  // Freeing the root record may already have destroyed this window, hence the IsWindow test.
  if (gHostApp.mainWindow && IsWindow(gHostApp.mainWindow)) hostDestroyWindow(gHostApp.mainWindow);
  gHostApp.mainWindow = gHostApp.controlWindow = nullptr;
  gHostState.mainWindow = gHostState.controlWindow = nullptr;
  FreeHostStockObjects();
  // After the windows and DCs, because a palette must not be deleted while a DC still has it
  // selected; the root's DC state held the server palette.
  FreePaletteObjects();
  if (gPlatform == 2) timeEndPeriod(1);
  if (gHostState.resumeHandle) QuitResumeThread();
  xtdisplay::StopDisplay();
  xtplat::ReleaseSystemColorBrushes();
}

void HostCleanupOnFatal() {
  // The holders go before what they hold: every DC state (the root
  // record's among them) gives back its pens, brushes, bitmaps and regions
  // before the caches that own those are closed.
  sysDeselectAllObjects();
  // The root record may already have gone (WM_ENDSESSION).
  if (gHostApp.root) hostFreeWindowRecord(gHostApp.root);
  // Cleared so that HostShutdown, called at the end, does not free the record a second time.
  gHostApp.root = nullptr;
  sysCloseResourceCaches();
  if (gHostApp.controlWindow && gHostApp.controlWindow != gHostApp.mainWindow && IsWindow(gHostApp.controlWindow))
    hostDestroyWindow(gHostApp.controlWindow);
  // Dropped so that a fatal end is not taken for a restart the user asked for.
  gHostApp.restartRequested = false;
  HostShutdown();
}

// Either pointer may be null when only one size is wanted. The values are the root's size as
// ComputeRootGeometry last left it, not the window's.
void HostDisplaySize(int* width, int* height) {
  if (width) *width = gHostApp.displayWidth;
  if (height) *height = gHostApp.displayHeight;
}

void HostArmTimerWake(int64_t ms) {
  if (!gHostApp.mainWindow || ms < 0) return;
  // Setting a timer with the same window and id replaces the earlier one, so only the latest wake
  // counts. A wait of 0 becomes 1 ms, and 5,000,000,000 is cut to 0x7FFFFFFF to fit the parameter.
  // A negative wait returns above and leaves a running timer alone.
  SetTimer(gHostApp.mainWindow, kServerTimerWakeId,
           static_cast<UINT>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : (ms ? ms : 1)), nullptr);
}
