// Program entry: the process arguments go to WinMain as the platform's
// command line would, once the layers are wired.
#include "app/layer_hooks.h"
#include "core/protocol/startup.h"
#include "platform/win32/kernel.h"

int main(int argc, char** argv) {
  InstallLayerHooks();
  gSavedArgc = argc;
  gSavedArgv = argv;
  return WinMain(GetModuleHandle(nullptr), nullptr, nullptr, 1);
}
