// The device fills the hook records of the core that it serves.
// InstallLayerHooks (app/) calls it at start-up.
#pragma once

void InstallDeviceHooks();
