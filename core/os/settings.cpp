// The core's copy of the profile values (filled by LoadProfileSettings).
#include "core/os/settings.h"

CoreSettings gCoreSettings;
CommandLineOptions gOptions;
