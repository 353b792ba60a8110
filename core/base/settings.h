// The settings records every layer reads: the profile as loaded at
// start-up (or applied since) and what the host derives from it. The host
// fills and changes them (host/settings.h: LoadProfileSettings,
// ApplySettings); the other layers only read them.
#pragma once

#include <cstdint>

#include "platform/config/config.h"
#include "platform/win32/types.h"

extern ProfileSettings gProfileSettings;

struct HostSettings {
  uint32_t launchFlags;  // as given to LoadProfileSettings
  int displayNumber;     // the display-number text as a number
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
  bool wheelButtons;         // WheelButtons: notches are clicks of buttons 4 and 5
  int threeButtonEmulation;  // ThreeButtonEmulation: 0 never, 1 always, 2 without a middle button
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
