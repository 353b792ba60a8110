// How the request loop and start-up reach the host application above
// them. The host fills both records at start-up (InstallHostServices,
// host/services.h).
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

struct WindowRecord;

// The host's message pump: the one place where the request loop waits.
// Without it (a bare core) the wait selects on the sockets itself.
struct HostPump {
  // 0 woke for the request loop, 1 an input message waits (or a held press
  // timed out), 2 shutting down. `busy`: clients wait, so do not block.
  int (*waitForMessageOrInput)(bool busy);
  // Before the wait blocks: when the first server timer is due (ms, -1 none).
  void (*armTimerWake)(int64_t ms);
  // The input messages the pump put aside go to the input devices.
  void (*processInput)();
  // One message: 0 none (idle work done), 1 handled, 2 none and shutting
  // down, 3 WM_QUIT was taken.
  int (*dispatchOneMessage)();
  // Handles the messages that wait now, before a reset.
  void (*drainMessages)();
};
extern HostPump gHostPump;

// ProcessHostInput through the pump; nothing without one.
void ProcessHostInput();

// The host application's part in start-up, reset and shut-down; an unset
// slot is skipped (and answers false).
struct HostApplicationHooks {
  bool (*init)(HINSTANCE instance, int showMode, int argc, char** argv);
  void (*shutdown)();
  // The profile named on the command line into the settings records.
  bool (*loadProfileSettings)();
  // The desktop look's fonts element of the default font path.
  void (*initDesktopFonts)();
  void (*startDaz)();
  void (*stopDaz)();
  // The desktop look's colormap of a new root, and a window's scroll bars.
  void (*initDesktopColormap)(WindowRecord* root);
  void (*updateScrollBar)(WindowRecord* window);
  // "-optimize" and the automatic tuning, at the request loop's first pass.
  void (*runStartupTuning)();
};
extern HostApplicationHooks gHostApplication;
