// Program entry: the host fills the lower layers' hook records, and the
// process arguments go to WinMain as the platform's command line would.
#include "core/os/startup.h"
#include "host/services.h"
#include "platform/win32/kernel.h"

int main(int argc, char** argv) {
  InstallHostServices();
  gSavedArgc = argc;
  gSavedArgv = argv;
  return WinMain(GetModuleHandle(nullptr), nullptr, nullptr, 1);
}
