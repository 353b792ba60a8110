// The settings records, with the host's defaults until the profile is read.
#include "core/base/settings.h"

ProfileSettings gProfileSettings{};
HostSettings gHostSettings = [] {
  HostSettings h{};
  h.middleButtonSpeed = 100;
  h.threeButtonEmulation = 1;
  h.registryDefColor = 0x1000000;
  return h;
}();
