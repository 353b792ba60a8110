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

// The host's device control routines; the built-in default devices stand
// in while they are absent.
__attribute__((weak)) int KeyboardDeviceProc(InputDevice* device, int what);
__attribute__((weak)) int PointerDeviceProc(InputDevice* device, int what);
// The two words that differ while host input waits.
__attribute__((weak)) void HostPendingInputWords(const volatile uint32_t** a, const volatile uint32_t** b);
__attribute__((weak)) void ProcessHostInput();
int HostCaptureIsForeign();
void HostCapturePointerGrab(WindowRecord* w);
void HostReleasePointerGrab(WindowRecord* w);
__attribute__((weak)) unsigned TakeKeyPadPendingKey();
__attribute__((weak)) bool KeycodeClearsShift(int keycode);
__attribute__((weak)) bool KeycodeClearsControl(int keycode);
// SECURITY: whether the client may warp the pointer to (x, y).
bool SecurityPointerMoveAllowed(ClientRecord* client, int x, int y);
// Cursors: the hot spot of a cursor.
void CursorHotSpot(const CursorRecord* cursor, int* x, int* y);

// SECURITY's check; without the extension every client may.
inline bool DeviceAccessAllowed(ClientRecord* client, InputDevice* device, bool change) {
  return !gSecurityHooks.deviceAccessAllowed || gSecurityHooks.deviceAccessAllowed(client, device, change);
}
