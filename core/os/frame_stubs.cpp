// STUB: stand-ins that let the server frame run before the windows, the
// input devices, fonts and authorization exist. Each is deleted by the work
// that builds the real one (windows, events and input, fonts,
// authorization).
#include <cstring>

#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/log.h"
#include "core/protocol/resource.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/setup.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "gdi/screen.h"

// STUB: replaced by the pointer sprite.
void PlaceSpriteOnRoot(WindowRecord*) {}
// STUB: replaced by the input devices.
void InitInput(int, char**) {
  static const uint32_t kSame = 0;
  SetPendingInputWords(&kSame, &kSame);
}
bool StartInputDevices() { return true; }
void CloseAllInputDevices() {}
void ResetEventState() {}
// STUB: replaced by the font requests and cursors.
bool OpenDefaultFont(const char*) { return true; }
bool MakeRootCursor(const char*, int) { return true; }
// STUB: admits every client; replaced by authorization.
const char* AuthorizeConnectingClient(ClientRecord* client, unsigned, const char*, unsigned, const char*) {
  if (client->osPrivate) client->osPrivate->connectTime = 0;
  return nullptr;
}
