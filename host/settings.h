// Profile settings: the record loaded at start-up, what the host derives
// from it, and the application of a record changed while the server runs.
//
// Every consumer reads the current record, gProfileSettings, or the host's
// derived values below. A consumer that has to act on a change (set the font
// path again, start or stop extensions...) plugs its routine into
// gSettingsHooks; until it does, a change that would go to it counts as one
// that needs a restart and is logged.
#pragma once

#include <cstdint>

#include "platform/config/config.h"
#include "platform/win32/types.h"

extern ProfileSettings gProfileSettings;

struct HostSettings {
  uint32_t launchFlags;   // as given to LoadProfileSettings
  int displayNumber;      // the display-number text as a number
  char displayNumberText[16];
  char title[128];
  bool multiWindow;

  // WindowManagementOptions
  bool edgePanning;        // 0x10
  bool altShortcuts;       // 0x8
  bool noSizeLimit;        // 0x80, only when the display covers the virtual screen
  bool systemMenuOption;   // 0x1
  bool motifHints;         // 0x40
  bool confirmClose;       // 0x4, multi-window
  bool showThrough;        // 0x100, multi-window
  bool rootAtBottom;       // 0x2, multi-window
  bool cascade;            // 0x200, multi-window
  bool activationRule;     // 0x800, multi-window
  bool activateNewFrames;  // 0x1000, multi-window
  bool trayIcon;           // 0x2000, multi-window
  bool rootScrollBars;     // 0x20, single-window outside work-area mode
  bool workAreaMode;       // 0x4000, single-window
  bool startLocalWm;       // 0x8000, single-window
  bool workAreaSizing;     // 0x10000
  bool workAreaPlacement;  // 0x20000

  int closeDelayMs;          // QuitTimeout x 1000
  int colormapFocusMode;     // ColormapPolicy
  bool backingStoreEnabled;  // BackingStore not 0
  int defaultBackingStore;   // BackingStore - 1
  int defaultVisualClass;    // -1 automatic

  int serverOptions;
  bool bugCompatibility;               // 0x2
  bool coveredSave;                    // 0x4 without 0x80, backing store on
  bool coveredSaveSecond;              // 0x8 clear
  bool resetWhenLastClientLeaves;      // 0x10
  bool terminateWhenLastClientLeaves;  // 0x20
  bool desktopLook;                    // 0x40
  bool backingStoreWholeWindow;        // 0x80 while backing store is on

  bool idleMode;  // clients are served during Windows modal loops
  int transportMask;
  uint32_t extensionMask;
  uint32_t untrustedExtensionMask;
  int coveredSaveDelayMs;   // FastBackingStoreDelay x 1000
  int iconColormapDelayMs;  // InstallIconColormapDelay x 1000
  int debugOptions;         // the low 7 bits of DebugOptions
  int lbxTraceLevel;        // bits 7-11 of DebugOptions when it has 0x40, else 0
  bool manualClipboard;
  int ywmOptions;
  int resolution;  // MonitorResolution
  int accessControl;
  int middleButtonSpeed;
  bool wheelButtons;          // WheelButtons: notches are clicks of buttons 4 and 5
  int threeButtonEmulation;   // ThreeButtonEmulation: 0 never, 1 always, 2 without a middle button
  int writeTimeoutMs;
  int substitutionMode;
  int gdiLimit;
  int paletteOptions;  // ColorOptions
  bool colormapFollowsCreate;
  bool localNumLockMode;
  COLORREF iconForeground;
  COLORREF iconBackground;
  char clipboardTarget[32];
  char specialHost[256];
  char remoteStarter[2 * MAX_PATH];  // the template with the profile name put in
  char appExtensionDir[MAX_PATH];

  BOOL dragFullWindows;
  RECT workArea;  // the whole virtual screen with several monitors

  // HKLM "SOFTWARE\ORV\XTavrin\Settings"
  DWORD registryFlag;      // "Flag", 0 when absent
  DWORD registryConvert;   // "Convert", 0 when absent
  DWORD registryDefColor;  // "DefColor", 0x1000000 when absent

  bool workAreaChangePending;  // remembered by ApplySettings for its end
  bool resumeStartPending;     // OpenSettingsDialog starts it
};
extern HostSettings gHostSettings;

struct SettingsHooks {
  void (*applyDrawingOptions)(const DrawingOptions* options);     // ApplyDrawingOptions
  int (*setFontPath)(const char* path);                            // SetFontPathString
  void (*rebuildDesktopLookFonts)();                               // before the font path, with the desktop look
  void (*setWheelSettings)(const int32_t block[5]);                // SetWheelSettings
  void (*winFontSetOptions)(int options, int minSize, int maxSize);  // WinFontSetOptions
  void (*setGlyphLoadMode)(int mode);                              // FSSetGlyphLoadMode
  void (*setClipboardSelection)(const char* name);                 // SetClipboardSelectionName
  void (*applyExtensionMask)(uint32_t* changed, uint32_t mask);    // ApplyExtensionMask
  void (*applyUntrustedMask)(uint32_t* changed, uint32_t mask);  // ApplyExtensionSecureMask
  void (*reloadHostAccess)();                                      // the host list, with access control
  void (*setCopyBatch)(bool on);                                   // the device layer's copy batch
  void (*showScrollBars)(bool on);                                 // hostShowScrollBars on the root
  void (*setTrayIcon)(bool on);                                    // tray icon and control window
  void (*trayIconModify)(const char* tip);                         // TrayIconModify
  int (*applyDisplaySize)();                                       // ApplyDisplaySize
  void (*requestServerRestart)();                                  // RequestServerRestart
  void (*requestProgramRestart)();                                 // RequestProgramRestart
  int (*clientSlotsInUse)();                                       // ClientSlotCount, the server's own included
  void (*enableResumeMenuItem)(int on);
  void (*enableHostWindows)(int on);
  int (*startResume)();                                            // a pending session-resume start
  TuneProc tune;                                                   // TuneCallback
};
extern SettingsHooks gSettingsHooks;
// The core's routines; the rest unset.
SettingsHooks DefaultSettingsHooks();

// Loads the named profile ("-p"/"-profile"; null or empty: the unnamed one)
// and copies it into the host's settings. `launchFlags` is the launch-flag
// word; the tray flag 0x10 is set in it when the profile asks for one. 1
// when the profile was loaded; otherwise message 550 is shown and 0 returned.
int LoadProfileSettings(const char* profileName, uint32_t* launchFlags);
// The same for the core's ParseCommandLine: the profile named in
// gCoreSettings.profileName, the core's LaunchFlags; the values the core
// reads are copied into gCoreSettings.
bool LoadProfileSettings();
const char* DisplayNumberText();
int DisplayNumber();
// Applies a changed record; returns the number of changes that need a
// restart. The record becomes the current one.
int ApplySettings(ProfileSettings* newRecord);
// The configuration library's apply callback: 1 asks for a restart.
int ApplySettingsCallback(ProfileSettings* newRecord);
void OpenSettingsDialog(HWND parent);
void SetWorkAreaMode(bool on);
void SetServerTitle();
void SetDisplayNumberText(int displayNumber);
bool ProfileNoAutoStart();

// Replaces the first "%p" of a starter template (a "%%" pair is passed
// over) with the profile name; nothing else in the template changes.
void FormatRemoteStarter(const char* templ, const char* profileName, char* out, size_t size);

// The check, every two seconds on the deferred list, that an edited profile
// file is applied as if through the settings dialog.
constexpr uint16_t kProfileWatchId = 0xFF01;
void StartProfileWatch();
