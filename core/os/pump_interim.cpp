// STUB: the message pump and profile loading until the host's own land.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/connection.h"
#include "core/os/log.h"
#include "core/os/dispatch.h"
#include "core/os/settings.h"
#include "platform/win32/user.h"

// Overlays the settings with a profile file's key=value lines and pumps the thread's window
// messages. Both pump loops go through DispatchOneMessage, whose result tells an empty queue (0)
// from a dispatched message (1) and a quit (3).
CoreSettings gCoreSettings;

// No directory variable or no readable file still counts as success, and the settings keep the
// values they had.
bool LoadProfileSettings() {
  const char* dir = getenv("XT_PROFILE_DIR");
  if (!dir) return true;
  std::string path = std::string(dir) + "/" + gCoreSettings.profileName + ".ini";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return true;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char* v = eq + 1;
    // Cuts the line ending: "DisplayWidth=1024\r\n" leaves the key "DisplayWidth" and the value
    // "1024". Spaces around '=' are kept, so "DisplayWidth =1024" matches no key.
    v[strcspn(v, "\r\n")] = 0;
    if (!strcmp(line, "LogFile")) SetLogFileName(v);
    if (!strcmp(line, "ServerOptions")) gCoreSettings.serverOptions = static_cast<unsigned>(atoi(v));
    if (!strcmp(line, "Extensions")) gCoreSettings.extensionMask = static_cast<unsigned>(atoi(v));
    if (!strcmp(line, "DisplayMode")) gCoreSettings.displayMode = atoi(v);
    if (!strcmp(line, "DisplayWidth")) gCoreSettings.displayWidth = atoi(v);
    if (!strcmp(line, "DisplayHeight")) gCoreSettings.displayHeight = atoi(v);
    if (!strcmp(line, "DefaultVisualClass")) gCoreSettings.defaultVisualClass = atoi(v);
    if (!strcmp(line, "RGBDatabase")) snprintf(gCoreSettings.rgbDatabase, sizeof gCoreSettings.rgbDatabase, "%s", v);
    if (!strcmp(line, "ColorMode")) gCoreSettings.colorMode = atoi(v);
    if (!strcmp(line, "ColorOptions")) gCoreSettings.colorOptions = static_cast<unsigned>(atoi(v));
    // Any nonzero number turns a switch on; a word such as "yes" reads as 0 and turns it off.
    if (!strcmp(line, "PaletteEmulation")) gCoreSettings.paletteEmulation = atoi(v) != 0;
    if (!strcmp(line, "ColormapFollowsCreate")) gCoreSettings.colormapFollowsCreate = atoi(v) != 0;
    if (!strcmp(line, "Pixel32")) gCoreSettings.pixel32 = atoi(v) != 0;
    if (!strcmp(line, "GraphicsMode")) gCoreSettings.drawingOptions[0] = atoi(v);
    if (!strcmp(line, "ResourceUsage")) gCoreSettings.drawingOptions[14] = atoi(v);
    if (!strcmp(line, "ComplexClipSize")) gCoreSettings.complexClipSize = atoi(v);
    if (!strcmp(line, "DirectBits")) gCoreSettings.directBits = atoi(v) != 0;
  }
  fclose(f);
  return true;
}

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

// Returns 2 on quit, otherwise 0.
int WaitForMessageOrInput(bool busy) {
  for (;;) {
    int r = DispatchOneMessage();
    if (r == 3) return 2;
    // Tested after every message, so a long run of them cannot hold back client input or a pending
    // terminate.
    if (DispatchExceptionFlags || AnyInputPending()) return 0;
    if (r == 1) continue;
    if (busy) return 0;
    // Reached only with the queue empty, no input pending and the caller idle.
    WaitMessage();
  }
}
