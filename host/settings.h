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

#include "core/base/host_services.h"
#include "core/base/settings.h"
#include "platform/config/config.h"
#include "platform/win32/types.h"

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
// Applies a changed record; returns the number of changes that need a
// restart. The record becomes the current one.
int ApplySettings(ProfileSettings* newRecord);
// The configuration library's apply callback: 1 asks for a restart.
int ApplySettingsCallback(ProfileSettings* newRecord);
void OpenSettingsDialog(HWND parent);
void SetWorkAreaMode(bool on);
// SetServerTitle (core/base/host_services.h) calls it.
void hostSetServerTitle();
bool ProfileNoAutoStart();

// Replaces the first "%p" of a starter template (a "%%" pair is passed
// over) with the profile name; nothing else in the template changes.
void FormatRemoteStarter(const char* templ, const char* profileName, char* out, size_t size);

// The check, every two seconds on the deferred list, that an edited profile
// file is applied as if through the settings dialog.
constexpr uint16_t kProfileWatchId = 0xFF01;
void StartProfileWatch();
