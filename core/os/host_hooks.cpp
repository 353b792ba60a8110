// The records through which the core reaches the host application.
#include "core/os/host_hooks.h"

HostPump gHostPump{};
HostApplicationHooks gHostApplication{};

void ProcessHostInput() {
  if (gHostPump.processInput) gHostPump.processInput();
}
