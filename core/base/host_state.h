// Host-wide values that the host's parts and the server core share.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

struct HostState {
  HWND mainWindow;
  HWND controlWindow;
  bool shuttingDown;       // set once the server has stopped; the pump then answers 2
  int blockingCallDepth;   // > 0 while a library call that may run a modal loop is in progress
  int platform;            // 1 16-bit-based Windows, 2 Windows NT, 3 the Windows 95 family
  bool terminalServer;
  bool multiWindow;
  int settingsDialogDepth;  // > 0 while the settings dialog runs
  bool serverRunning;
  DWORD resumeHandle;       // the running session-resume operation, 0 when none
};
extern HostState gHostState;

// The session-resume state: 0 none, 1 materialised, 2 dematerialised,
// 3 stopped.
extern int ResumeState;

// Raises the blocking-call depth for the lifetime of the scope, around
// calls into the communications library that can block (listener set-up,
// host-name lookups), so that window procedures put messages aside.
struct BlockingCallScope {
  BlockingCallScope() { ++gHostState.blockingCallDepth; }
  ~BlockingCallScope() { --gHostState.blockingCallDepth; }
  BlockingCallScope(const BlockingCallScope&) = delete;
  BlockingCallScope& operator=(const BlockingCallScope&) = delete;
};
