// STUB: the message pump and profile loading until the host's own land.
#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/settings.h"
#include "platform/win32/user.h"

CoreSettings gCoreSettings;

bool LoadProfileSettings() { return true; }

int DispatchOneMessage() {
  MSG msg;
  if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return 0;
  if (msg.message == WM_QUIT) return 3;
  DispatchMessage(&msg);
  return 1;
}

void hostDrainMessages() {
  while (DispatchOneMessage() == 1) {
  }
}

int WaitForMessageOrInput(bool busy) {
  for (;;) {
    int r = DispatchOneMessage();
    if (r == 3) return 2;
    if (DispatchExceptionFlags || AnyInputPending()) return 0;
    if (r == 1) continue;
    if (busy) return 0;
    WaitMessage();
  }
}
