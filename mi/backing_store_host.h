// What backing store asks of the host application: what host windows cover
// of a window, and the size of the virtual screen. The host fills it at
// start-up (InstallHostServices, host/services.h); unset, nothing is
// covered and the virtual screen is empty.
#pragma once

struct WindowRecord;
struct Region;

struct BackingStoreHostHooks {
  // Takes from the region what the host's view of its windows hides.
  void (*subtractHostClip)(WindowRecord* w, Region* region);
  void (*virtualScreenSize)(int* width, int* height);
};
extern BackingStoreHostHooks gBackingStoreHost;
