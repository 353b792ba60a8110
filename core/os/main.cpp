// Program entry: the process arguments go to WinMain as the platform's
// command line would.
#include "core/os/startup.h"
#include "platform/win32/kernel.h"

int main(int argc, char** argv) {
  gSavedArgc = argc;
  gSavedArgv = argv;
  return WinMain(GetModuleHandle(nullptr), nullptr, nullptr, 1);
}
