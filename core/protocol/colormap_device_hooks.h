// What the colormap code and the request loop tell the device about
// colormaps. The device fills gColormapDevice at start-up
// (InstallDeviceHooks, gdi/device_hooks.h); an unset field is a server
// without a device palette, and the call is skipped.
#pragma once

#include <cstdint>

struct ClientRecord;
struct ColormapRecord;

struct ColormapDeviceHooks {
  // A read-write cell handed out by AllocColorCells.
  void (*markReadWriteCell)(ColormapRecord* cmap, uint32_t pixel);
  // Before a request of a client with a colormap of its own runs: that
  // colormap becomes the device's current one.
  void (*selectClientColormap)(ClientRecord* client);
};
extern ColormapDeviceHooks gColormapDevice;
