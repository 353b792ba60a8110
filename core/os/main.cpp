// Program entry. The start-up sequence proper (WinMain and the server
// generations) is built in core/os/startup.cpp; until it exists the binary
// only brings up its allocator and log.
#include <cstdio>

#include "core/os/log.h"
#include "core/os/xalloc.h"

int main(int argc, char** argv) {
  InitMemoryArena();
  LogPrintf("xtavrin: start-up is not built yet");
  std::fprintf(stderr, "xtavrin: start-up is not built yet\n");
  return 0;
}
