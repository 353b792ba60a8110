// What the layers below the input-method server call in it: the core for
// the focus, the device layer for its IME probe, the host for committed text
// and selections, the window manager for its events. The server's layer
// fills gInputMethodHooks at start-up; a null field is a server built
// without it, and the caller skips the call (or takes the answer given).
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

struct ProtocolEvent;
struct WindowRecord;

struct InputMethodHooks {
  // The keyboard focus moved to the window.
  void (*focusChanged)(uint32_t window);
  // Looks at whether Windows has an IME for the keyboard layout.
  void (*initIme)();
  // Whether it found one.
  bool (*imePresent)();
  // 1 when a protocol server took the Shift-JIS result string.
  LRESULT (*commitString)(const char* sjis);
  // True when a protocol server answered the selection request itself.
  bool (*convertSelection)(const ProtocolEvent* event, uint32_t property, uint32_t target, WindowRecord* requestor);
  // The window manager starts and stops the server with itself, and hands
  // it the events it gets.
  void (*serverInit)();
  void (*serverFree)();
  int (*serverProc)(const ProtocolEvent* event);  // nonzero: handled
  int (*destroyNotify)(int code, uint32_t window);
};
extern InputMethodHooks gInputMethodHooks;
