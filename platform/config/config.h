// The configuration library (the maker's VIZUDERO, imported by ordinal):
// named profiles kept as INI files, the settings "dialog", the tuning runs
// and the start, exit and session-resume notices. Each function carries its
// ordinal in the comment.
//
// Profiles live in the profile directory: the environment variable
// XT_PROFILE_DIR, else $XDG_CONFIG_HOME/xtavrin, else ~/.config/xtavrin.
// Profile <name> is <dir>/<name>.ini (the name matched without regard to
// case when no file has it exactly); its section [Settings] holds lines
// Key=Value with the key names of the string table. The unnamed profile is
// "default"; when <dir>/default.ini does not exist the profile shipped in
// the installation directory ("default-profile.ini") is read instead. Every
// profile inherits: a key it does not give has the shipped profile's value,
// else the string table's default. In a value, %XT_INSTALL_DIR% stands for
// the installation directory.
//
// A value that is not of its key's kind, too long for its field or out of
// its range leaves the key at its default and is logged on one line (never
// with the text of a secret); so are lines that are not Key=Value and keys
// the table does not know. A profile holding a secret (XdmcpKey) is written
// owner-only.
#pragma once

#include "platform/config/profile.h"
#include "platform/win32/types.h"

using ApplySettingsProc = int (*)(ProfileSettings* newRecord);
using TuneProc = int (*)(int dialog, HWND window, int operation, DrawingOptions* options, int firstId, int middleId,
                         int lastId);
using CreateListenerProc = int (*)(int displayNumber);
using CloseListenerProc = int (*)(int socket);

// Fills the record with what profiles inherit, then the profile's values;
// non-zero on success. 0 when the name is not a profile (or not a safe file name) or
// its file cannot be read; the record is then all defaults.
int VizLoadProfile(ProfileSettings* record, const char* name);  // 2
// The settings dialog: the profile file is read again; when it differs from
// `current`, `edited` receives it and `apply` runs with it. Returns what
// `apply` answered (non-zero asks for a restart), 0 when nothing changed.
int VizSettingsDialog(const ProfileSettings* current, ProfileSettings* edited, const char* name, HWND parent,
                      ApplySettingsProc apply, TuneProc tune, int resumeState);  // 3
void VizReportServer(const char* name, DWORD processId, HWND mainWindow);      // 4
void VizAnnounceStart(const char* name, DWORD processId);                      // 5
// Releases the profile's in-use mark.
void VizAnnounceExit(const char* name);  // 6
// Tunes every operation with the dialog form of `tune` and stores the
// chosen modes in the announced profile.
void VizOptimize(TuneProc tune);                           // 7
void VizResumeState(const char* name, const char* zone);   // 8
// No one can be asked here: 0, nothing entered. The buffer holds
// kResumeTargetSize bytes.
int VizAskResumeTarget(HWND window, char* target, const char* name);  // 10
// No one can be asked here: 0, no name given.
int VizAskXdmcpHost(HWND window);  // 11
// Non-zero when another running server holds the profile; otherwise this
// process holds it from now until ordinal 6.
int VizProfileInUse(const char* name);  // 12
// Tunes each operation one at a time, stores the chosen modes and a tuning
// state of 0 in the announced profile; non-zero when it changed the profile.
int VizAutoTune(HWND window, TuneProc tune);  // 15
// Creates the TCP listener through `create` for the display number in
// *display (when it is negative on entry, the profile's); *display gets
// the number used. Returns the socket, or -1.
int VizCreateTcpListener(const char* name, CreateListenerProc create, CloseListenerProc close,
                         int* display);  // 16

// ---- ours ----
// Writes into the profile every value of the record that differs from what
// it inherits or from what the file holds; other lines are kept. Non-zero on
// success.
int VizSaveProfile(const ProfileSettings* record, const char* name);
// True when the profile's file changed since it was last loaded.
bool VizProfileFileChanged(const char* name);
// Fills a record with the string table's defaults alone.
void VizDefaultProfile(ProfileSettings* record);

namespace xtplat {
// The profile directory in use (no trailing separator).
const char* ProfileDirectory();
// Tests: the shipped default profile to fall back on (default: the
// installation directory's default-profile.ini).
void SetShippedProfilePath(const char* path);
}  // namespace xtplat
