// The palette state the host keeps for the device layer, and the record of
// what the device layer asks of the host and of the window manager.
#include "gdi/device_host.h"

int PaletteEmulationDepth = 0;
HostPaletteState gHostPalette = {};
DeviceHostHooks gDeviceHost{};
DeviceWmHooks gDeviceWm{};
