// What the input code needs of the parts around it that are built apart:
// the host's devices and mouse capture, the security extension and cursors.
// Weak: a missing one is skipped; a missing security check allows (the
// SECURITY checks go through gSecurityHooks, core/os/security_hooks.h).
#pragma once

#include <cstdint>

#include "core/os/security_hooks.h"

struct ClientRecord;
struct InputDevice;
struct WindowRecord;
struct CursorRecord;

// The host's devices and mouse capture, filled by the host at start-up
// (InstallHostServices, host/services.h). An unset slot is skipped: the
// built-in default devices stand in for the device routines, input never
// waits without the pending words, no keypad key is pending.
struct HostInputHooks {
  int (*keyboardDeviceProc)(InputDevice* device, int what);
  int (*pointerDeviceProc)(InputDevice* device, int what);
  // The two words that differ while host input waits.
  void (*pendingInputWords)(const volatile uint32_t** a, const volatile uint32_t** b);
  // The keypad key whose press comes next (0 none), taken with the event,
  // and whether that key's press clears Shift or Control.
  unsigned (*takeKeyPadPendingKey)();
  bool (*keycodeClearsShift)(int keycode);
  bool (*keycodeClearsControl)(int keycode);
  // A pointer grab starts or ends: the host captures the mouse for it.
  void (*capturePointerGrab)(WindowRecord* w);
  void (*releasePointerGrab)(WindowRecord* w);
  // Nonzero while another host program holds the mouse capture.
  int (*captureIsForeign)();
};
extern HostInputHooks gHostInput;
inline int PointerCaptureIsForeign() { return gHostInput.captureIsForeign ? gHostInput.captureIsForeign() : 0; }
// SECURITY: whether the client may warp the pointer to (x, y); without the
// extension every client may.
inline bool PointerMoveAllowed(ClientRecord* client, int x, int y) {
  return !gSecurityHooks.pointerMoveAllowed || gSecurityHooks.pointerMoveAllowed(client, x, y);
}
// Cursors: the hot spot of a cursor.
void CursorHotSpot(const CursorRecord* cursor, int* x, int* y);

// SECURITY's check; without the extension every client may.
inline bool DeviceAccessAllowed(ClientRecord* client, InputDevice* device, bool change) {
  return !gSecurityHooks.deviceAccessAllowed || gSecurityHooks.deviceAccessAllowed(client, device, change);
}
