// STUB: the message pump and profile loading until the host's own land.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/access.h"
#include "core/os/connection.h"
#include "core/os/log.h"
#include "core/os/dispatch.h"
#include "core/os/settings.h"
#include "platform/win32/user.h"

CoreSettings gCoreSettings;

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
    v[strcspn(v, "\r\n")] = 0;
    if (!strcmp(line, "LogFile")) SetLogFileName(v);
    if (!strcmp(line, "ServerOptions")) gCoreSettings.serverOptions = static_cast<unsigned>(atoi(v));
    if (!strcmp(line, "Extensions")) gCoreSettings.extensionMask = static_cast<unsigned>(atoi(v));
    if (!strcmp(line, "AccessControl")) gCoreSettings.accessControl = static_cast<unsigned>(atoi(v));
    if (!strcmp(line, "Hosts")) snprintf(gCoreSettings.hostsFile, sizeof gCoreSettings.hostsFile, "%s", v);
    if (!strcmp(line, "Authorization")) snprintf(gCoreSettings.authFile, sizeof gCoreSettings.authFile, "%s", v);
  }
  fclose(f);
  SetHostAccessControl(gCoreSettings.accessControl & 1);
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
