// Profile settings: LoadProfileSettings copies the record into the host at
// start-up; ApplySettings applies a record changed while the server runs and
// counts what only a restart can change.
#include "core/protocol/clients.h"
#include "host/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/strings.h"
#include "core/os/access.h"
#include "core/os/client.h"
#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xdmcp.h"
#include "core/protocol/extension.h"
#include "core/protocol/input_device.h"
#include "core/protocol/setup.h"
#include "core/font/fontpath.h"
#include "fonts/substitution.h"
#include "core/os/deferred.h"
#include "core/base/host_state.h"
#include "host/pump.h"
#include "platform/win32/kernel.h"
#include "platform/win32/registry.h"
#include "platform/win32/user.h"

// The braces zero the record, so each slot not filled below starts as null. Code that uses an
// optional hook tests it first, and ApplySettings counts many of the missing ones as changes that
// wait for a restart.
SettingsHooks DefaultSettingsHooks() {
  SettingsHooks h{};
  h.clientSlotsInUse = ClientSlotCount;
  h.requestServerRestart = RequestServerRestart;
  h.reloadHostAccess = ApplyHostAccessSettings;
  h.applyExtensionMask = ApplyExtensionMask;
  h.applyUntrustedMask = ApplyExtensionSecureMask;
  return h;
}
SettingsHooks gSettingsHooks = DefaultSettingsHooks();

namespace {

// Bits of the launch flags. 0x1 holds back changes to live windows, the clipboard and the access
// list, and the restart question; 0x2 forces multi-window mode when it is the sole bit; 0x10 is
// reported back by LoadProfileSettings when the tray icon is wanted.
constexpr uint32_t kLaunchConfig = 0x01;
constexpr uint32_t kLaunchOptimize = 0x02;
constexpr uint32_t kLaunchTray = 0x10;
// Extensions that start or stop only with the server: DOUBLE-BUFFER needs
// room in every window, GLX keeps screen records its contexts point into,
// LBX follows the mask only at start-up.
constexpr uint32_t kRestartExtensions = 0x8 | 0x20 | 0x400;

// Callers compare the answer with 1: more than 1 means that clients would be disturbed. Without
// the hook the answer is 1, which counts as a quiet server, so no question is asked.
int ClientSlotsInUse() { return gSettingsHooks.clientSlotsInUse ? gSettingsHooks.clientSlotsInUse() : 1; }

// A load that returns 0 or less gives an empty string, so callers can use the result without a
// test.
std::string TableText(UINT id) {
  char buf[1024];
  int n = LoadStringRes(id, buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// The text of a string-table entry with its one "%s" replaced.
std::string TableTextWith(UINT id, const char* arg) {
  // The text is searched and not used as a printf format, so percent signs in the argument stay as
  // they are. The first "%s" alone is replaced, and a null argument leaves nothing in its place.
  std::string t = TableText(id);
  size_t at = t.find("%s");
  if (at != std::string::npos) t.replace(at, 2, arg ? arg : "");
  return t;
}

bool AskYesNo(UINT id) {
  // Entry 1 is the caption of the boxes in this file. An answer other than Yes, a failed box
  // included, counts as no.
  std::string caption = TableText(1);
  return MessageBox(nullptr, TableText(id).c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// A null key stops before the query, so the result of OpenSettingsKey can be passed without a
// test. The value must fill exactly four bytes: a longer one makes the query fail, a shorter one
// fails the size test, and both give the fallback.
DWORD RegistryDword(HKEY key, const char* name, DWORD fallback) {
  DWORD v = 0, type = 0, size = sizeof v;
  if (!key || RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size) != ERROR_SUCCESS ||
      size != sizeof v)
    return fallback;
  return v;
}

// The caller closes the key when it is not null. Null stands for a key that is absent or not
// readable.
HKEY OpenSettingsKey() {
  HKEY k = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORV\\XTavrin\\Settings", 0, KEY_READ, &k) != ERROR_SUCCESS)
    return nullptr;
  return k;
}

// Copies as much as fits, always terminated.
void CopyText(char* out, size_t size, const char* in) {
  // At most size - 1 bytes are read and copied, which leaves room for the terminator: "abcdef"
  // into 4 bytes gives "abc". A null input gives an empty string, and a size of 0 writes nothing.
  if (size == 0) return;
  size_t n = in ? strnlen(in, size - 1) : 0;
  if (n) std::memcpy(out, in, n);
  out[n] = 0;
}

// The display of the profile covers the virtual screen (0 x 0 fits the
// work area).
bool DisplayCoversVirtualScreen(const ProfileSettings& r) {
  // Relies on ReadWorkArea having filled the work area. Width and height fall back separately. For
  // example, 0 x 0 on a 1920 x 1080 screen with a 1920 x 1040 work area answers false, since 1040
  // is less than 1080.
  const RECT& wa = gHostSettings.workArea;
  int64_t w = r.displayWidth ? r.displayWidth : wa.right - wa.left;
  int64_t h = r.displayHeight ? r.displayHeight : wa.bottom - wa.top;
  return w >= GetSystemMetrics(SM_CXVIRTUALSCREEN) && h >= GetSystemMetrics(SM_CYVIRTUALSCREEN);
}

// The flags are compared as a whole, not tested for a bit: 0x2 alone gives multi-window mode,
// while 0x3 leaves the choice to the profile.
bool MultiWindowFor(const ProfileSettings& r) {
  return r.displayMode != 0 || gHostSettings.launchFlags == kLaunchOptimize;
}

void ReadWorkArea() {
  HostSettings& h = gHostSettings;
  SystemParametersInfo(SPI_GETDRAGFULLWINDOWS, 0, &h.dragFullWindows, 0);
  RECT virt{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  virt.right = virt.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  virt.bottom = virt.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  // The system's work area describes the primary monitor alone, so with two or more monitors the
  // whole virtual screen replaces it. The same rectangle serves when the query fails. Its left and
  // top can be negative.
  if (!SystemParametersInfo(SPI_GETWORKAREA, 0, &h.workArea, 0)) h.workArea = virt;
  if (GetSystemMetrics(SM_CMONITORS) >= 2) h.workArea = virt;
}

// Needs h.multiWindow and the work area to be set first. Each branch also clears the options of
// the other mode, so that code reading them need not ask which mode is running.
void DeriveWindowOptions(const ProfileSettings& r) {
  HostSettings& h = gHostSettings;
  uint32_t w = static_cast<uint32_t>(r.windowManagementOptions);
  h.edgePanning = w & 0x10;
  h.altShortcuts = w & 0x8;
  h.noSizeLimit = (w & 0x80) && DisplayCoversVirtualScreen(r);
  h.workAreaSizing = w & 0x10000;
  h.workAreaPlacement = w & 0x20000;
  if (h.multiWindow) {
    h.confirmClose = w & 0x4;
    h.showThrough = w & 0x100;
    h.rootAtBottom = w & 0x2;
    h.cascade = w & 0x200;
    h.activationRule = w & 0x800;
    h.activateNewFrames = w & 0x1000;
    h.trayIcon = w & 0x2000;
    h.rootScrollBars = false;
    h.workAreaMode = false;
    h.startLocalWm = false;
  } else {
    h.workAreaMode = w & 0x4000;
    // Work-area mode wins over scroll bars and must therefore be set first: bits 0x4020 give
    // work-area mode without bars, 0x20 alone gives the bars.
    h.rootScrollBars = (w & 0x20) && !h.workAreaMode;
    h.startLocalWm = w & 0x8000;
    h.confirmClose = h.showThrough = h.rootAtBottom = h.cascade = h.activationRule = h.activateNewFrames = false;
    h.trayIcon = false;
  }
  h.systemMenuOption = w & 0x1;
  h.motifHints = w & 0x40;
}

// Must follow DeriveBackingStore, because two of the options also depend on backingStoreEnabled.
void DeriveServerOptions(const ProfileSettings& r) {
  HostSettings& h = gHostSettings;
  uint32_t so = static_cast<uint32_t>(r.serverOptions);
  h.serverOptions = r.serverOptions;
  h.bugCompatibility = so & 0x2;
  // Saving covered parts and keeping whole windows exclude each other, and bit 0x80 wins. With
  // backing store on, the default 21 (0x15) has 0x4 without 0x80 and saves covered parts, while
  // 0x84 keeps whole windows.
  h.coveredSave = (so & 0x4) && !(so & 0x80) && h.backingStoreEnabled;
  // The bit is inverted: set, it turns the option off.
  h.coveredSaveSecond = !(so & 0x8);
  // Set: reset the server when the last client leaves (the default 21 has it).
  h.resetWhenLastClientLeaves = so & 0x10;
  h.terminateWhenLastClientLeaves = so & 0x20;
  h.desktopLook = so & 0x40;
  h.backingStoreWholeWindow = (so & 0x80) && h.backingStoreEnabled;
}

// Bit 0x40 switches the trace on, and the level is the five bits above it. For example, 0x1C0 has
// the bit set and 0x1C0 >> 7 is 3, so the level is 3 and the stored word is 0x40.
void DeriveDebugOptions(const ProfileSettings& r) {
  // The LBX trace level comes from bits 7-11 before the word is cut to 7 bits.
  gHostSettings.lbxTraceLevel = (r.debugOptions & 0x40) ? (r.debugOptions >> 7) & 0x1F : 0;
  gHostSettings.debugOptions = r.debugOptions & 0x7F;
}

// The profile counts from 1 because 0 means off: 1, 2 and 3 become defaults 0, 1 and 2. Off also
// gives default 0, so backingStoreEnabled must be read to tell it from 1.
void DeriveBackingStore(const ProfileSettings& r) {
  gHostSettings.backingStoreEnabled = r.backingStore != 0;
  gHostSettings.defaultBackingStore = r.backingStore ? r.backingStore - 1 : 0;
}

// A change that needs a restart: counted and logged.
struct RestartCount {
  // ApplySettings returns this number. Zero also permits its immediate actions, so a change that
  // takes full effect at once must not be counted.
  int count = 0;
  void Needs(const char* what) {
    ++count;
    LogPrintf("Settings: the change of %s takes effect when the server restarts\n", what);
  }
  // What would apply it does not exist yet.
  void NoConsumer(const char* what) {
    ++count;
    LogPrintf("Settings: the change of %s takes effect when the server restarts (nothing applies it yet)\n", what);
  }
};

bool Differ(const char* a, const char* b) { return std::strcmp(a, b) != 0; }

// Checks the file and then queues itself again. The next check is queued after the dialog call
// returns, so the time spent there does not count toward the delay. A change takes the same path
// as the user's own edit, through OpenSettingsDialog.
void ProfileWatch(void*) {
  const char* name = gProfileSettings.profileName;
  if (VizProfileFileChanged(name)) {
    LogPrintf("Settings: profile \"%s\" changed on disk; applying it\n", name);
    OpenSettingsDialog(gHostState.mainWindow);
  }
  QueueDeferredCall(2000, kProfileWatchId, ProfileWatch, nullptr);
}

// A string the core keeps in a smaller field: cut, and said so.
void CopyToCoreField(char* out, size_t size, const char* in, const char* key) {
  // The size includes the terminator. A field of 8 bytes keeps 7 characters, so a text of 8 is
  // logged and cut to 7.
  if (strnlen(in, size) >= size) LogPrintf("Settings: %s is longer than the server keeps (%zu bytes); cut\n", key, size - 1);
  CopyText(out, size, in);
}

// The profile's display manager; options on the command line, read after
// the profile, override it.
void ApplyXdmcpProfile(const ProfileSettings& r) {
  const char* host = r.displayHost;
  // The name must be non-empty and end inside its field. A field filled to the last byte has no
  // terminator and could not be passed on as a C string, so it counts as unnamed.
  bool named = strnlen(host, sizeof r.displayHost) > 0 && strnlen(host, sizeof r.displayHost) < sizeof r.displayHost;
  // Mode 1 cannot work without a host and changes nothing then, while mode 2 falls back to a
  // broadcast. Other values leave the choice of manager untouched.
  if (r.xdmcpMode == 1) {
    if (named) XdmcpChooseManager(XdmcpQuery, host);
    else LogPrintf("Settings: XdmcpMode 1 needs a DisplayHost; XDMCP stays off\n");
  } else if (r.xdmcpMode == 2) {
    if (named) XdmcpChooseManager(XdmcpIndirect, host);
    else XdmcpChooseManager(XdmcpBroadcast, nullptr);
  }
  // Zero or less keeps the time-out already in force.
  if (r.xdmcpTimeout > 0) XdmcpSetTimeout(r.xdmcpTimeout);
  // Bit 0x1: a broadcast or indirect query takes the first willing manager
  // without showing the chooser.
  XdmcpSetAutoChoose((r.displayManagementOptions & 0x1) != 0);
  // The ID and the key below go out with their lengths, so each may fill its whole field without a
  // terminator. An empty one leaves the current value.
  size_t id = strnlen(r.xdmcpDisplayId, sizeof r.xdmcpDisplayId);
  if (id > 0) XdmcpSetDisplayID(r.xdmcpDisplayId, static_cast<int>(id));
  size_t key = strnlen(r.xdmcpKey, sizeof r.xdmcpKey);
  if (key > 0) XdmcpSetCookie(r.xdmcpKey, static_cast<int>(key));
}

// The screen-saver values each generation starts with, in seconds in the
// profile; "-s" on the command line, read after the profile, overrides.
void ApplyScreenSaverProfile(const ProfileSettings& r) {
  // The product is formed in 64 bits and then capped, since it may not fit 32: 3,000,000 seconds
  // would be 3,000,000,000 ms and becomes 2,147,483,647.
  ScreenSaverDefaults.timeout = static_cast<int32_t>(std::min<int64_t>(int64_t{r.screenSaverTimeout} * 1000, INT32_MAX));
  ScreenSaverDefaults.interval = static_cast<int32_t>(std::min<int64_t>(int64_t{r.screenSaverInterval} * 1000, INT32_MAX));
}

// Values read where they are used, each time: copied at start-up and again
// whenever the settings are applied, so that a change acts at once.
void CopyLiveValues(const ProfileSettings& r) {
  HostSettings& h = gHostSettings;
  CoreSettings& c = gCoreSettings;
  h.idleMode = r.idleMode != 0;
  h.coveredSaveDelayMs = r.fastBackingStoreDelay * 1000;
  h.iconColormapDelayMs = r.installIconColormapDelay * 1000;
  h.ywmOptions = r.ywmOptions;
  h.writeTimeoutMs = r.writeTimeout * 1000;
  c.networkOptions = static_cast<unsigned>(r.netOptions);
  c.requestCoalescing = r.requestCoalescing != 0;
  // The core also keeps this value, the write time-out and the keymap lock in variables of their
  // own. The copies in the settings and these variables must change together.
  RequestCoalescing = c.requestCoalescing;
  // The core takes the profile's number unscaled, while the host keeps it times 1000: a
  // writeTimeout of 5 gives 5 here and 5000 in writeTimeoutMs.
  c.writeTimeout = static_cast<unsigned>(r.writeTimeout);
  WriteTimeoutUnits = c.writeTimeout;
  c.storeColorsDelay = r.storeColorsDelay;
  c.complexClipSize = r.complexClipSize;
  c.desktopCapture = r.desktopCapture != 0;
  c.directBits = r.directBits != 0;
  KeymapLocked = r.keymapLock != 0;
}

// The core's own copy of what it reads.
void CopyToCore(const ProfileSettings& r) {
  // Runs after the derived values are ready, because debugOptions, multiWindow, defaultVisualClass
  // and registryDefColor are taken from gHostSettings and not from the record. Called earlier, it
  // would copy stale values.
  CoreSettings& c = gCoreSettings;
  c.transportMask = static_cast<unsigned>(r.protocols);
  c.accessControl = static_cast<unsigned>(r.accessControl);
  c.serverOptions = static_cast<unsigned>(r.serverOptions);
  c.debugOptions = static_cast<unsigned>(gHostSettings.debugOptions);
  c.extensionMask = static_cast<unsigned>(r.extensions);
  c.secureExtensionMask = static_cast<unsigned>(r.untrustedExtensions);
  c.displayMode = gHostSettings.multiWindow ? 1 : 0;
  c.displayWidth = r.displayWidth;
  c.displayHeight = r.displayHeight;
  CopyToCoreField(c.fontPath, sizeof c.fontPath, r.fontPath, "FontPath");
  CopyToCoreField(c.defaultFont, sizeof c.defaultFont, r.defaultFont, "DefaultFont");
  CopyToCoreField(c.cursorFont, sizeof c.cursorFont, r.cursorFont, "CursorFont");
  CopyToCoreField(c.rgbDatabase, sizeof c.rgbDatabase, r.rgbDatabase, "RGBDatabase");
  CopyToCoreField(c.hostsFile, sizeof c.hostsFile, r.hosts, "Hosts");
  CopyToCoreField(c.authFile, sizeof c.authFile, r.authorization, "Authorization");
  // Bit 0 alone decides whether host access control is on; the full word stays in the core's
  // settings.
  SetHostAccessControl((c.accessControl & 1) != 0);
  c.backingStore = static_cast<unsigned>(r.backingStore);
  c.saveUnders = r.saveUnders != 0;
  c.defaultVisualClass = gHostSettings.defaultVisualClass;
  c.optimizeState = r.tuningState;
  c.noAutoStart = r.noAutoStart != 0;
  c.colorMode = r.colorMode;
  c.colorOptions = static_cast<unsigned>(r.colorOptions);
  c.sysHardPlanes = r.sysHardPlanes;
  c.staticColors = r.staticColors;
  c.colormapFollowsCreate = r.colormapFollowsCreate != 0;
  c.paletteEmulation = r.paletteEmulation != 0;
  c.keepSystemColors = r.keepSystemColors != 0;
  c.pixel32 = r.pixel32 != 0;
  c.imageByteOrder = r.imageByteOrder ? 1 : 0;
  c.monitorResolution = r.monitorResolution;
  static_assert(sizeof c.drawingOptions == sizeof r.drawing);
  // The core holds the drawing options as a plain block of bytes. The assertion above stops the
  // build when the two sizes part.
  std::memcpy(c.drawingOptions, &r.drawing, sizeof c.drawingOptions);
  c.copyBatch = r.copyBatch != 0;
  c.registryDefColor = gHostSettings.registryDefColor;
  // This sets the flag and does not clear it, so a flag that is already true survives a profile
  // without the bit. ApplySettings, in contrast, assigns it both ways when the options change.
  if (r.serverOptions & 0x2) BugCompatibilityMode = true;
  CopyLiveValues(r);
  ApplyScreenSaverProfile(r);
}

}  // namespace

// Puts the profile name in place of the first "%p" and leaves later ones. With the name "lab",
// "run %p 5%% %p" becomes "run lab 5%% %p". A null template or name counts as empty, and the
// result is cut to fit the buffer.
void FormatRemoteStarter(const char* templ, const char* profileName, char* out, size_t size) {
  if (!out || size == 0) return;
  std::string t = templ ? templ : "";
  std::string r;
  bool replaced = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 1 < t.size()) {
      if (t[i + 1] == '%') {
        // The pair stays doubled and both characters are consumed together. Otherwise the second
        // percent sign of "%%p" would be taken for the start of a "%p".
        r += "%%";
        ++i;
        continue;
      }
      if (t[i + 1] == 'p' && !replaced) {
        r += profileName ? profileName : "";
        replaced = true;
        ++i;
        continue;
      }
    }
    r += t[i];
  }
  CopyText(out, size, r.c_str());
}

void hostSetServerTitle() {
  HostSettings& h = gHostSettings;
  const char* name = gProfileSettings.profileName;
  // The title names the display when it differs from the profile's number: profile "Office" with
  // display 0, running as 2, gives "Office - Display 2".
  if (std::atoi(h.displayNumberText) == gProfileSettings.displayNumber)
    CopyText(h.title, sizeof h.title, name);
  else
    CopyText(h.title, sizeof h.title, (std::string(name) + " - Display " + h.displayNumberText).c_str());
  // The title is stored before this test, so it is ready even when there is no main window yet.
  if (!gHostState.mainWindow) return;
  if (h.trayIcon && gSettingsHooks.trayIconModify) gSettingsHooks.trayIconModify(h.title);
  // In multi-window mode the main window's own text is left alone; the tray icon, where there is
  // one, carries the title.
  if (!h.multiWindow) SetWindowText(gHostState.mainWindow, h.title);
}

bool ProfileNoAutoStart() { return gProfileSettings.noAutoStart != 0; }


// Passes the core's flags by address, so that the tray bit set during the load reaches them.
bool LoadProfileSettings() { return LoadProfileSettings(gCoreSettings.profileName, &LaunchFlags) != 0; }

int LoadProfileSettings(const char* profileName, uint32_t* launchFlags) {
  // The profile is read into a record of its own, so a failed load leaves gProfileSettings as it
  // was.
  static ProfileSettings loaded;
  if (!VizLoadProfile(&loaded, profileName)) {
    // This path returns before the profile's log name is set, so the log is settled here, before
    // the box waits for the user.
    SettleLogFile();
    std::string caption = TableText(1);
    MessageBox(nullptr, TableTextWith(550, profileName && *profileName ? profileName : "").c_str(), caption.c_str(),
               MB_OK);
    return 0;
  }
  // The global record is filled before anything is derived, because other functions,
  // hostSetServerTitle among them, read it directly.
  gProfileSettings = loaded;
  const ProfileSettings& r = gProfileSettings;
  HostSettings& h = gHostSettings;
  // Must come before MultiWindowFor, which reads these flags.
  h.launchFlags = launchFlags ? *launchFlags : 0;

  SetDisplayNumberText(r.displayNumber);
  CopyText(h.appExtensionDir, sizeof h.appExtensionDir, r.appExtensionDir);
  FormatRemoteStarter(r.remoteStarter, r.profileName, h.remoteStarter, sizeof h.remoteStarter);
  // An empty name means XLOG.TXT at start-up. In ApplySettings an empty name keeps the current log
  // instead.
  SetLogFileName(LogPathFor(r.logFile[0] ? r.logFile : "XLOG.TXT").c_str());
  h.middleButtonSpeed = r.middleButtonSpeed;
  h.wheelButtons = r.wheelButtons != 0;
  h.threeButtonEmulation = r.threeButtonEmulation;
  // The order matters from here: the mode decides which options DeriveWindowOptions keeps, its
  // size test needs the work area, and the title step needs the tray option.
  h.multiWindow = MultiWindowFor(r);
  gHostState.multiWindow = h.multiWindow;
  ReadWorkArea();
  DeriveWindowOptions(r);
  // The bit goes to the caller's flags and not to h.launchFlags. MultiWindowFor compares that copy
  // with 0x2 exactly, and 0x12 would no longer match.
  if (h.trayIcon && launchFlags) *launchFlags |= kLaunchTray;
  SetServerTitle();

  // A missing hook is passed over silently at start-up, unlike in ApplySettings, which counts it.
  if (gSettingsHooks.winFontSetOptions) gSettingsHooks.winFontSetOptions(r.fontsOptions, r.minFontSize, r.maxFontSize);
  if (gSettingsHooks.applyDrawingOptions) gSettingsHooks.applyDrawingOptions(&r.drawing);
  h.substitutionMode = r.substitutionMode;
  FontSubstitutionConfigure(r.substitutionMode, r.automaticAliasing, r.maxSuggestions);
  SetGlobalAliasFileSetting(r.globalAliasFile[0] ? r.globalAliasFile : nullptr);
  h.gdiLimit = r.gdiLimit;
  h.closeDelayMs = r.quitTimeout * 1000;
  h.colormapFocusMode = r.colormapPolicy;
  // Comes before DeriveServerOptions, which tests backingStoreEnabled.
  DeriveBackingStore(r);
  // Negative values are folded into -1, so readers have one value to test for.
  h.defaultVisualClass = r.defaultVisualClass >= 0 ? r.defaultVisualClass : -1;

  h.paletteOptions = r.colorOptions;
  h.colormapFollowsCreate = r.colormapFollowsCreate != 0;
  DeriveServerOptions(r);
  h.transportMask = r.protocols;
  h.extensionMask = static_cast<uint32_t>(r.extensions);
  h.untrustedExtensionMask = static_cast<uint32_t>(r.untrustedExtensions);
  DeriveDebugOptions(r);
  h.manualClipboard = r.manualCutAndPaste != 0;
  CopyText(h.clipboardTarget, sizeof h.clipboardTarget, r.clipboardTarget);
  h.resolution = r.monitorResolution;
  h.localNumLockMode = r.localNumLockMode != 0;
  h.iconForeground = r.iconForeground;
  h.iconBackground = r.iconBackground;
  CopyText(h.specialHost, sizeof h.specialHost, r.specialHost);
  h.accessControl = r.accessControl;
  if (gSettingsHooks.setWheelSettings) gSettingsHooks.setWheelSettings(r.wheel);
  if (gSettingsHooks.setGlyphLoadMode && r.deferGlyphs >= 0) gSettingsHooks.setGlyphLoadMode(r.deferGlyphs);

  // When the key cannot be opened, the three values take their fallbacks and loading goes on.
  HKEY k = OpenSettingsKey();
  h.registryFlag = RegistryDword(k, "Flag", 0);
  h.registryConvert = RegistryDword(k, "Convert", 0);
  h.registryDefColor = RegistryDword(k, "DefColor", 0x1000000);
  if (k) RegCloseKey(k);

  CopyToCore(r);
  ApplyXdmcpProfile(r);
  StartProfileWatch();
  return 1;
}

// Compares the new record with the running one, applies what can change live and returns how many
// changes wait for a restart. The caller's record may be altered: a refused extension change is
// put back in it. A null record changes nothing and returns 0.
int ApplySettings(ProfileSettings* newRecord) {
  if (!newRecord) return 0;
  ProfileSettings& n = *newRecord;
  // A full copy, because the global record is overwritten near the end while the comparisons need
  // the old values throughout.
  const ProfileSettings o = gProfileSettings;
  HostSettings& h = gHostSettings;
  const bool config = h.launchFlags & kLaunchConfig;
  const bool optimize = h.launchFlags & kLaunchOptimize;
  const bool workAreaBefore = h.workAreaMode;
  RestartCount c;
  // Clears a request left by an earlier call that could not carry it out, so that it does not act
  // now.
  h.workAreaChangePending = false;

  // Display number, size and saved position.
  if (n.displayNumber != o.displayNumber) {
    SetDisplayNumberText(n.displayNumber);
    c.Needs("the display number");
  }
  if (n.displayWidth != o.displayWidth || n.displayHeight != o.displayHeight) c.Needs("the display size");
  if (n.windowX != o.windowX || n.windowY != o.windowY) c.Needs("the window position");
  h.resolution = n.monitorResolution;
  h.middleButtonSpeed = n.middleButtonSpeed;
  h.threeButtonEmulation = n.threeButtonEmulation;
  // The pointer's button count is fixed when the device starts.
  if ((n.wheelButtons != 0) != (o.wheelButtons != 0)) c.Needs("the wheel buttons");

  // Window mode and WindowManagementOptions.
  if (MultiWindowFor(n) != MultiWindowFor(o)) c.Needs("the display mode");
  uint32_t ow = static_cast<uint32_t>(o.windowManagementOptions), nw = static_cast<uint32_t>(n.windowManagementOptions);
  if (ow != nw) {
    uint32_t changed = ow ^ nw;
    h.altShortcuts = nw & 0x8;
    h.edgePanning = nw & 0x10;
    h.systemMenuOption = nw & 0x1;
    h.motifHints = nw & 0x40;
    // Tests the mode that is running, not the one asked for, since a change of mode waits for the
    // restart.
    if (h.multiWindow) {
      h.confirmClose = nw & 0x4;
      // Without a hook h.trayIcon keeps its old value, so it goes on describing what is really on
      // the screen.
      if ((changed & 0x2000) && !config && !optimize) {
        if (gSettingsHooks.setTrayIcon) {
          h.trayIcon = nw & 0x2000;
          gSettingsHooks.setTrayIcon(h.trayIcon);
        } else {
          c.NoConsumer("the tray icon");
        }
      }
      if (!config && gHostState.mainWindow) {
        if (changed & 0x100) {
          h.showThrough = nw & 0x100;
          // The current style is read first so that the other extended bits survive the change of
          // this one.
          LONG ex = GetWindowLong(gHostState.mainWindow, GWL_EXSTYLE);
          SetWindowLong(gHostState.mainWindow, GWL_EXSTYLE,
                        h.showThrough ? (ex | WS_EX_TRANSPARENT) : (ex & ~static_cast<LONG>(WS_EX_TRANSPARENT)));
        }
        if (changed & 0x2) {
          h.rootAtBottom = nw & 0x2;
          // SW_SHOWNA shows the window without activating it, so the user's active window keeps
          // the focus.
          ShowWindow(gHostState.mainWindow, h.rootAtBottom ? SW_SHOWNA : SW_HIDE);
        }
      }
      h.cascade = nw & 0x200;
      h.activationRule = nw & 0x800;
      h.activateNewFrames = nw & 0x1000;
      if (DisplayCoversVirtualScreen(n)) h.noSizeLimit = nw & 0x80;
    } else {
      if (changed & 0x20) {
        // Same precedence as at start-up: no scroll bars while work-area mode runs.
        bool on = (nw & 0x20) && !h.workAreaMode;
        if (gSettingsHooks.showScrollBars) {
          h.rootScrollBars = on;
          gSettingsHooks.showScrollBars(on);
        } else {
          c.NoConsumer("the root's scroll bars");
        }
      }
      if (changed & 0x4000) {
        // The mode can switch live with a single monitor and no clients. Even then it is just
        // noted here, because a later change may still need a restart; the end of the function
        // decides.
        if (ClientSlotsInUse() > 1 || GetSystemMetrics(SM_CMONITORS) >= 2)
          c.Needs("the work-area mode");
        else
          h.workAreaChangePending = true;
      }
      if (changed & 0x80) c.Needs("the window size limit");
      h.workAreaSizing = nw & 0x10000;
      if (changed & 0x20000) {
        h.workAreaPlacement = nw & 0x20000;
        // The window moves now if nothing checked so far needs a restart. Changes examined further
        // down do not influence this.
        if (c.count == 0) {
          if (gSettingsHooks.applyDisplaySize)
            gSettingsHooks.applyDisplaySize();
          else
            c.NoConsumer("the work-area placement");
        }
      }
    }
  }

  h.iconForeground = n.iconForeground;
  h.iconBackground = n.iconBackground;
  h.closeDelayMs = n.quitTimeout * 1000;
  h.colormapFocusMode = n.colormapPolicy;
  if (n.colorMode != o.colorMode) c.Needs("ColorMode");

  // Clipboard.
  if (Differ(n.clipboardSelection, o.clipboardSelection) && !config) {
    if (gSettingsHooks.setClipboardSelection)
      gSettingsHooks.setClipboardSelection(n.clipboardSelection);
    else
      c.NoConsumer("ClipboardSelection");
  }
  CopyText(h.clipboardTarget, sizeof h.clipboardTarget, n.clipboardTarget);
  h.manualClipboard = n.manualCutAndPaste != 0;

  // Fonts and keymap.
  if (Differ(n.defaultFont, o.defaultFont)) c.Needs("DefaultFont");
  if (Differ(n.cursorFont, o.cursorFont)) c.Needs("CursorFont");
  if (Differ(n.keyMap, o.keyMap)) c.Needs("KeyMap");
  if (Differ(n.fontPath, o.fontPath))
    CopyToCoreField(gCoreSettings.fontPath, sizeof gCoreSettings.fontPath, n.fontPath, "FontPath");
  // A new GDI limit also sends the font path again, even when the path is the same. The
  // desktop-look fonts are rebuilt before the path is set.
  if (Differ(n.fontPath, o.fontPath) || n.gdiLimit != o.gdiLimit) {
    if (gSettingsHooks.setFontPath) {
      if (h.desktopLook && gSettingsHooks.rebuildDesktopLookFonts) gSettingsHooks.rebuildDesktopLookFonts();
      gSettingsHooks.setFontPath(n.fontPath);
    } else {
      c.NoConsumer("FontPath");
    }
  }
  if (n.fontsOptions != o.fontsOptions || n.minFontSize != o.minFontSize || n.maxFontSize != o.maxFontSize) {
    if (gSettingsHooks.winFontSetOptions)
      gSettingsHooks.winFontSetOptions(n.fontsOptions, n.minFontSize, n.maxFontSize);
    else
      c.NoConsumer("the Windows-font options");
  }
  if (n.deferGlyphs != o.deferGlyphs) {
    if (gSettingsHooks.setGlyphLoadMode) {
      // A negative value means that the current mode stays, which is neither applied nor counted.
      if (n.deferGlyphs >= 0) gSettingsHooks.setGlyphLoadMode(n.deferGlyphs);
    } else {
      c.NoConsumer("DeferGlyphs");
    }
  }

  // Rendering.
  if (std::memcmp(&n.drawing, &o.drawing, sizeof n.drawing) != 0) {
    if (gSettingsHooks.applyDrawingOptions)
      gSettingsHooks.applyDrawingOptions(&n.drawing);
    else
      c.NoConsumer("the drawing options");
  }
  h.substitutionMode = n.substitutionMode;
  FontSubstitutionConfigure(n.substitutionMode, n.automaticAliasing, n.maxSuggestions);
  h.gdiLimit = n.gdiLimit;

  // ServerOptions.
  uint32_t os = static_cast<uint32_t>(o.serverOptions), ns = static_cast<uint32_t>(n.serverOptions);
  if (os != ns) {
    h.serverOptions = n.serverOptions;
    h.bugCompatibility = ns & 0x2;
    if ((ns & 0x80) && !(os & 0x80)) c.Needs("ServerOptions 0x80");
    // backingStoreEnabled still holds the running server's value, because a change of BackingStore
    // waits for a restart.
    h.coveredSave = (ns & 0x4) && !(ns & 0x80) && h.backingStoreEnabled;
    h.coveredSaveSecond = !(ns & 0x8);
    h.resetWhenLastClientLeaves = ns & 0x10;
    h.terminateWhenLastClientLeaves = ns & 0x20;
    BugCompatibilityMode = h.bugCompatibility;
    // Bits 0x2, 0x10 and 0x20 act at once and the rest keep the running value. With 0x15 running
    // and 0x26 asked for, 0x05 is kept and 0x22 added, which gives 0x27.
    gCoreSettings.serverOptions = (gCoreSettings.serverOptions & ~0x32u) | (ns & 0x32u);
    if ((os ^ ns) & 0x41) c.Needs("ServerOptions 0x1 or 0x40");
  }

  // Extensions: started and removed at once, but for those that change
  // only with the server. A refusal keeps the old mask in the stored record.
  uint32_t oe = static_cast<uint32_t>(o.extensions), ne = static_cast<uint32_t>(n.extensions);
  if (oe != ne) {
    // Holds the changed bits that need no restart. From 0x9 to 0x3 the change is 0xA; 0x8 waits
    // for the restart, which leaves 0x2. The question below concerns removals among these bits, so
    // dropping 0x8 does not ask.
    uint32_t now = (oe ^ ne) & ~kRestartExtensions;
    if ((oe & ~ne & now) && ClientSlotsInUse() > 1 && !AskYesNo(552)) {
      n.extensions = o.extensions;
    } else {
      // The mask goes by address, and the bits still set in it afterwards are the ones reported as
      // waiting.
      if (now && gSettingsHooks.applyExtensionMask) gSettingsHooks.applyExtensionMask(&now, ne);
      // What was not applied now takes effect with the next server.
      if (now || ((oe ^ ne) & kRestartExtensions)) c.Needs("Extensions");
      h.extensionMask = ne;
      // The core keeps the running state of the restart bits: with 0x9 running and 0x3 asked for,
      // it holds 0xB, while h.extensionMask already holds 0x3.
      gCoreSettings.extensionMask = (ne & ~kRestartExtensions) | (gCoreSettings.extensionMask & kRestartExtensions);
    }
  }
  uint32_t ou = static_cast<uint32_t>(o.untrustedExtensions), nu = static_cast<uint32_t>(n.untrustedExtensions);
  if (ou != nu) {
    // Asks when a bit is being taken away and clients are connected. Adding bits needs no consent.
    if ((ou & ~nu) && ClientSlotsInUse() > 1 && !AskYesNo(557)) {
      n.untrustedExtensions = o.untrustedExtensions;
    } else {
      // Extensions started from now on read the new mask.
      gCoreSettings.secureExtensionMask = nu;
      h.untrustedExtensionMask = nu;
      uint32_t changed = ou ^ nu;
      if (gSettingsHooks.applyUntrustedMask) gSettingsHooks.applyUntrustedMask(&changed, nu);
      // The bits of BIG-REQUESTS, SYNC, SECURITY and LBX act at start-up.
      if (changed) c.Needs("the untrusted-client extensions");
    }
  }

  if (n.backingStore != o.backingStore) c.Needs("BackingStore");
  if (Differ(n.rgbDatabase, o.rgbDatabase)) c.Needs("RGBDatabase");
  if (n.defaultVisualClass != o.defaultVisualClass) c.Needs("DefaultVisualClass");
  uint32_t op = static_cast<uint32_t>(o.colorOptions), np = static_cast<uint32_t>(n.colorOptions);
  if (op != np) {
    // Bits 0x2 and 0x4 act live and are merged into the running words; a change in another bit
    // waits for the restart and is counted.
    h.paletteOptions = static_cast<int>((static_cast<uint32_t>(h.paletteOptions) & ~0x6u) | (np & 0x6));
    gCoreSettings.colorOptions = (gCoreSettings.colorOptions & ~0x6u) | (np & 0x6);
    if ((op ^ np) & ~0x6u) c.Needs("ColorOptions");
  }
  if (n.imageOptions != o.imageOptions || n.sysHardPlanes != o.sysHardPlanes || n.staticColors != o.staticColors ||
      n.paletteEmulation != o.paletteEmulation || n.keepSystemColors != o.keepSystemColors || n.pixel32 != o.pixel32 ||
      n.imageByteOrder != o.imageByteOrder)
    c.Needs("the palette and image options");
  h.colormapFollowsCreate = n.colormapFollowsCreate != 0;
  h.localNumLockMode = n.localNumLockMode != 0;
  CopyLiveValues(n);
  // Made with the listeners, the keyboard, the font path's aliases.
  if (n.protocols != o.protocols) c.Needs("Protocols");
  if (Differ(n.keymapDir, o.keymapDir)) c.Needs("KeymapDir");
  if (Differ(n.globalAliasFile, o.globalAliasFile)) c.Needs("GlobalAliasFile");
  // The next generation starts with them.
  if (n.screenSaverTimeout != o.screenSaverTimeout || n.screenSaverInterval != o.screenSaverInterval)
    ApplyScreenSaverProfile(n);
  if (n.saveUnders != o.saveUnders) c.Needs("SaveUnders");
  if (n.resumeDisable != o.resumeDisable) c.Needs("the resume lock");

  DeriveDebugOptions(n);
  // Follows DeriveDebugOptions, so the core receives the word already cut to 7 bits.
  gCoreSettings.debugOptions = static_cast<unsigned>(h.debugOptions);
  if (Differ(n.logFile, o.logFile) && n.logFile[0]) SetLogFileName(LogPathFor(n.logFile).c_str());

  // Access control and display management.
  if (n.accessControl != o.accessControl || Differ(n.hosts, o.hosts)) {
    h.accessControl = n.accessControl;
    gCoreSettings.accessControl = static_cast<unsigned>(n.accessControl);
    CopyToCoreField(gCoreSettings.hostsFile, sizeof gCoreSettings.hostsFile, n.hosts, "Hosts");
    // A configuration run stores the new values but does not reload the access list.
    if (!config) {
      if (gSettingsHooks.reloadHostAccess)
        gSettingsHooks.reloadHostAccess();
      else
        c.NoConsumer("AccessControl");
    }
  }
  CopyText(h.specialHost, sizeof h.specialHost, n.specialHost);
  if (n.xdmcpMode != o.xdmcpMode || Differ(n.displayHost, o.displayHost)) c.Needs("the XDMCP mode or host");
  if (n.xdmcpTimeout != o.xdmcpTimeout || Differ(n.xdmcpDisplayId, o.xdmcpDisplayId) || Differ(n.xdmcpKey, o.xdmcpKey))
    c.Needs("the XDMCP time-out, display ID or key");
  if (Differ(n.authorization, o.authorization)) c.Needs("Authorization");

  if (n.copyBatch != o.copyBatch) {
    if (gSettingsHooks.setCopyBatch)
      gSettingsHooks.setCopyBatch(n.copyBatch != 0);
    else
      c.NoConsumer("the copy batch");
  }
  if (n.imMode != o.imMode || n.imServerType != o.imServerType || Differ(n.imLocale, o.imLocale) ||
      n.imOptions != o.imOptions)
    c.Needs("the input-method settings");

  // Session resume.
  if (n.resumeEnabled != o.resumeEnabled && gSettingsHooks.enableResumeMenuItem)
    gSettingsHooks.enableResumeMenuItem(n.resumeEnabled);
  // A new target sets the state to 2 before the next line reads it. Switching on the automatic
  // start together with a new target therefore passes the test for 1 and requests a start, which
  // OpenSettingsDialog carries out.
  if (Differ(n.resumeTarget, o.resumeTarget)) ResumeState = 2;
  if (n.resumeAutoStart && !o.resumeAutoStart && n.resumeTarget[0] && ResumeState != 1) h.resumeStartPending = true;

  if (std::memcmp(n.wheel, o.wheel, sizeof n.wheel) != 0) {
    if (gSettingsHooks.setWheelSettings)
      gSettingsHooks.setWheelSettings(n.wheel);
    else
      c.NoConsumer("the wheel settings");
  }

  HKEY k = OpenSettingsKey();
  // Convert alone is read again here; Flag and DefColor keep their values from start-up.
  h.registryConvert = RegistryDword(k, "Convert", 0);
  if (k) RegCloseKey(k);
  // Stored even when changes wait for a restart, so applying the same record again finds no
  // differences and counts 0. Refused extension masks have been put back by now.
  gProfileSettings = n;

  // With nothing counted and no clients, one of two things happens: a pending work-area change
  // flips the mode found on entry, or a server restart is requested. The flip takes precedence.
  if (c.count == 0 && ClientSlotsInUse() <= 1) {
    if (h.workAreaChangePending) {
      SetWorkAreaMode(!workAreaBefore);
      h.workAreaChangePending = false;
    } else if (gSettingsHooks.requestServerRestart) {
      gSettingsHooks.requestServerRestart();
    }
  }
  return c.count;
}

// The settings dialog calls this with the edited record. It answers 1 when changes wait for a
// restart and the user agrees to it; a configuration run is not asked and gets 0.
int ApplySettingsCallback(ProfileSettings* newRecord) {
  int count = ApplySettings(newRecord);
  if (count != 0 && !(gHostSettings.launchFlags & kLaunchConfig)) return AskYesNo(2800) ? 1 : 0;
  return 0;
}

// Turning the mode on drops the scroll bars; turning it off does not bring them back. Without a
// main window the flags still change and the rest is skipped.
void SetWorkAreaMode(bool on) {
  gHostSettings.workAreaMode = on;
  if (on) gHostSettings.rootScrollBars = false;
  HWND w = gHostState.mainWindow;
  if (!w) return;
  // Both sets of style bits are cleared first because they overlap in the system menu and minimize
  // box. Bits outside them, such as visibility, are kept.
  DWORD style = static_cast<DWORD>(GetWindowLong(w, GWL_STYLE)) & ~(WS_OVERLAPPEDWINDOW | WS_POPUP);
  style |= on ? (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX) : WS_OVERLAPPEDWINDOW;
  SetWindowLong(w, GWL_STYLE, static_cast<LONG>(style));
  if (gSettingsHooks.applyDisplaySize) gSettingsHooks.applyDisplaySize();
  const RECT& wa = gHostSettings.workArea;
  bool atWorkArea = gHostSettings.workAreaPlacement;
  // SWP_FRAMECHANGED makes Windows recompute the frame, without which the new style would not show
  // properly. SWP_NOSIZE makes it ignore the two zero sizes, so the size set by the hook above
  // stays.
  SetWindowPos(w, nullptr, atWorkArea ? wa.left : 0, atWorkArea ? wa.top : 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOSIZE);
}

// The depth count and the disabling of the host's windows are both undone at the end, so a return
// added in between would have to undo them too.
void OpenSettingsDialog(HWND parent) {
  ++gHostState.settingsDialogDepth;
  if (gSettingsHooks.enableHostWindows) gSettingsHooks.enableHostWindows(0);
  // Two copies keep the global record out of the dialog's hands; it changes when
  // ApplySettingsCallback runs.
  static ProfileSettings current, edited;
  current = gProfileSettings;
  edited = gProfileSettings;
  // A true answer asks for a restart of the program, and a pending session start is then left
  // alone. Otherwise the start that ApplySettings requested is tried.
  if (VizSettingsDialog(&current, &edited, gProfileSettings.profileName, parent, ApplySettingsCallback,
                        gSettingsHooks.tune, ResumeState)) {
    if (gSettingsHooks.requestProgramRestart) gSettingsHooks.requestProgramRestart();
  } else if (gHostSettings.resumeStartPending) {
    // The menu item is changed after a successful start only; the tests run from left to right, so
    // a missing hook or a failed start skips it.
    if (gSettingsHooks.startResume && gSettingsHooks.startResume() && gSettingsHooks.enableResumeMenuItem)
      gSettingsHooks.enableResumeMenuItem(0);
    // Cleared whether or not the start worked, so a failed one is not tried again after the next
    // dialog.
    gHostSettings.resumeStartPending = false;
  }
  if (gSettingsHooks.enableHostWindows) gSettingsHooks.enableHostWindows(1);
  --gHostState.settingsDialogDepth;
}

// A check that is already queued is cancelled first, so calling this again restarts the delay and
// does not leave two chains of checks running.
void StartProfileWatch() {
  CancelDeferredCalls(kProfileWatchId, ProfileWatch, nullptr);
  QueueDeferredCall(2000, kProfileWatchId, ProfileWatch, nullptr);
}
