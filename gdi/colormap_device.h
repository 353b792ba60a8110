// Colormaps on the device: the pixel table that mirrors the Windows palette
// entry of every pixel of a dynamic colormap, the installed and the current
// colormap, realisation in the server palette, colour rounding per visual,
// and the fills of static and true-colour maps.
#pragma once

#include <cstdint>

#include "core/protocol/colormap.h"
#include "platform/win32/gdi.h"

struct PaletteCell {
  uint8_t changed;  // must still be written to the palette
  uint32_t state;   // below
  int8_t storeCount;
  uint8_t flags;    // palette-entry flags: 0 system colour, PC_NOCOLLAPSE, PC_RESERVED
};
constexpr uint32_t kCellSystem = 0x10000000;   // reserved system colour
constexpr uint32_t kCellFree = 0x08000000;
constexpr uint32_t kCellStored = 0x20000000;   // stored by the server
constexpr uint32_t kCellFixedRgb = 0x40000000;  // low 24 bits: an RGB used instead of the entry

struct SysColormapPrivate {
  PaletteCell cells[256];
};

// The options of the palette option word.
bool WhiteAt255InDefaultMap();
bool WhiteOff255InOtherMaps();

// The colormap installed on the screen, for ListInstalledColormaps.
uint32_t InstalledColormapOf(ScreenRecord* s);
bool sysCreateColormap(ColormapRecord* cmap);
bool sysCreateStaticColormap(ColormapRecord* cmap);
bool sysCreateMonoColormap(ColormapRecord* cmap);
bool cfbInitialisecm(ColormapRecord* cmap);
void sysDestroyColormap(ColormapRecord* cmap);
void sysStoreColors(ColormapRecord* cmap, int count, void* items);
void sysInstallColormap(ColormapRecord* cmap);
void sysUninstallColormap(ColormapRecord* cmap);
void sysRoundColor(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord* visual);
void sysRoundColorMono(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord* visual);
void sysUpdateColors(ColormapRecord* cmap);
int sysRealizeInstalledColormap(int reserve);
void sysRefreshCurrentColormap();
void sysCopyPixelColours(uint32_t* destination);
long sysDrawDllPalette(HPALETTE palette);
bool sysForgetInstalledColormap(int index, ScreenRecord* screen);

// The installed colormap of the screen, the current one (the one the pixel
// conversions read under the 8-bit emulation).
ColormapRecord* sysInstalledColormap();
ColormapRecord* sysCurrentColormap();
void sysSetCurrentColormap(ColormapRecord* cmap);
// A read-write cell handed out by AllocColorCells.
void sysMarkReadWriteCell(ColormapRecord* cmap, uint32_t pixel);
// The request loop's hook: the running client's colormap becomes current.
void SelectDeviceColormapFor(ClientRecord* client);
// A colormap is going away: no client, nor the device, keeps pointing at it.
void sysForgetColormap(ColormapRecord* cmap);
