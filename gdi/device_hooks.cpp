// The device's side of the hook records the core calls it through.
#include "gdi/device_hooks.h"

#include "core/base/log.h"
#include "core/protocol/colormap_device_hooks.h"
#include "gdi/colormap_device.h"
#include "gdi/gdi_cache.h"

void InstallDeviceHooks() {
  gColormapDevice = {
      .markReadWriteCell = sysMarkReadWriteCell,
      .selectClientColormap = SelectDeviceColormapFor,
  };
  // The colour database's load arms the cache trim timer through it.
  gArmCacheTrimHook = sysArmGdiCacheTimer;
}
