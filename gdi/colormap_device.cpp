// Colormaps on the device: pixel tables, the installed and current maps,
// storing cells into the server palette and realising it, colour rounding
// per visual and the fills of static and true-colour maps.
#include "gdi/colormap_device.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/extension.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "gdi/device.h"
#include "core/base/modes.h"
#include "gdi/device_host.h"
#include "platform/batchdraw/batchdraw.h"

namespace {

// The host's palette (gdi/device_host.h).
void StoreHostPaletteColor(int index, uint16_t r, uint16_t g, uint16_t b, int flags, int animate, int argument) {
  // Without a host hook the store is dropped, so the tables can be kept with no palette behind
  // them.
  if (gDeviceHost.storePaletteColor) gDeviceHost.storePaletteColor(index, r, g, b, flags, animate, argument);
}
// Both readers give 0, black, when the host has not set the hook.
COLORREF ServerPaletteColor(int index) { return gDeviceHost.serverPaletteColor ? gDeviceHost.serverPaletteColor(index) : 0; }
COLORREF SystemPaletteColor(int index) { return gDeviceHost.systemPaletteColor ? gDeviceHost.systemPaletteColor(index) : 0; }

// None of these three pointers owns its map; sysForgetColormap must clear them before a map is
// freed.
ColormapRecord* gInstalled = nullptr;
ColormapRecord* gCurrent = nullptr;
// The map of the last realisation; sysRealizeInstalledColormap compares against it to decide
// whether unchanged cells may be skipped.
ColormapRecord* gLastRealized = nullptr;

// Null for a null map and for one without a pixel table, as sysCreateMonoColormap leaves it;
// callers then have nothing to write.
PaletteCell* CellsOf(ColormapRecord* cmap) {
  return cmap && cmap->devPriv ? static_cast<SysColormapPrivate*>(cmap->devPriv)->cells : nullptr;
}

bool IsDefault(const ColormapRecord* cmap) { return cmap->flags & kCmapIsDefault; }

// A palette colour's channel as a 16-bit value, masked to the visual's bits.
uint16_t PaletteChannel(uint8_t c, int bitsPerRgb) {
  // Clamped to 1..8 so that the shift below stays within a byte. With 6 bits the mask is 0xFC, and
  // 0xFF becomes 0xFC00.
  int b = bitsPerRgb < 1 ? 1 : bitsPerRgb > 8 ? 8 : bitsPerRgb;
  auto mask = static_cast<uint8_t>(0xFF << (8 - b));
  return static_cast<uint16_t>((c & mask) << 8);
}

// The colour of pixel i of a DirectColor or TrueColor map, from its three
// channel arrays.
void ComposeDirect(ColormapRecord* cmap, uint32_t pixel, uint16_t* r, uint16_t* g, uint16_t* b) {
  const VisualRecord* v = cmap->pVisual;
  // Each channel index is checked against the entry count on its own, so an index past the arrays
  // gives 0 for that channel only.
  uint32_t ri = (pixel & v->redMask) >> v->offsetRed, gi = (pixel & v->greenMask) >> v->offsetGreen,
           bi = (pixel & v->blueMask) >> v->offsetBlue;
  int n = v->ColormapEntries;
  *r = ri < static_cast<uint32_t>(n) ? CellRed(&cmap->red[ri]) : 0;
  *g = gi < static_cast<uint32_t>(n) ? CellGreen(&cmap->green[gi]) : 0;
  *b = bi < static_cast<uint32_t>(n) ? CellBlue(&cmap->blue[bi]) : 0;
}

// The walk gets the address of a local id, so the callback may use it only during the walk. A null
// map, which is what the first install passes, is ignored.
void Tell(ColormapRecord* cmap, WindowWalkFn fn) {
  if (!cmap) return;
  ScreenRecord* s = cmap->pScreen;
  WindowRecord* root = s && s->index >= 0 && s->index < MAXSCREENS ? WindowTable[s->index] : nullptr;
  uint32_t id = cmap->mid;
  if (root) WalkWindowTree(root, fn, &id);
}

bool IsDirectOrTrue(const ColormapRecord* cmap) {
  // TrueColor is 4 and DirectColor 5, so setting the low bit maps both, and no other class, to
  // DirectColor.
  return (cmap->cls | 1) == DirectColor;
}

// Writes the cells of a map to the palette (steps 2 and 3 of realising).
void WriteCells(ColormapRecord* cmap, bool forced, int reserve) {
  PaletteCell* cells = CellsOf(cmap);
  if (!cells) return;
  const VisualRecord* v = cmap->pVisual;
  if (IsDirectOrTrue(cmap)) {
    // The table has 256 cells, so deeper visuals stop there; a 4-plane visual fills 16.
    uint32_t n = v->nplanes >= 8 ? 256 : 1u << v->nplanes;
    for (uint32_t p = 0; p < n; ++p) {
      uint16_t r, g, b;
      ComposeDirect(cmap, p, &r, &g, &b);
      cells[p].changed = 0;
      // Under the emulation the state is the plain colour without a tag, which is what
      // sysCopyPixelColours hands out.
      cells[p].state = PseudoColorEmulation ? RGB(r >> 8, g >> 8, b >> 8) : kCellStored;
      StoreHostPaletteColor(static_cast<int>(p), r, g, b, cells[p].flags, 0, reserve);
    }
    return;
  }
  // Cell 0 is marked on every pass, so it is written even when nothing else has changed.
  cells[0].changed = 1;
  bool blackWhite = WhiteOff255InOtherMaps() && !IsDefault(cmap);
  for (int i = 0; i < 256; ++i) {
    PaletteCell& c = cells[i];
    // An unforced pass still rewrites PC_RESERVED cells, changed or not.
    if (!forced && !c.changed && !(c.flags & PC_RESERVED)) continue;
    uint16_t r = 0, g = 0, b = 0;
    // Only the top four bits are compared, as the low 24 carry the colour: 0x40FF8000 gives red
    // 0x00, green 0x80 and blue 0xFF.
    if ((c.state & 0xF0000000u) == kCellFixedRgb) {
      r = PaletteChannel(GetRValue(c.state), v->bitsPerRGBValue);
      g = PaletteChannel(GetGValue(c.state), v->bitsPerRGBValue);
      b = PaletteChannel(GetBValue(c.state), v->bitsPerRGBValue);
    } else if (i < v->ColormapEntries) {
      // Maps that are not split by channel keep all three values in the red array's entry.
      r = CellRed(&cmap->red[i]);
      g = CellGreen(&cmap->red[i]);
      b = CellBlue(&cmap->red[i]);
    }
    // The two end cells are overridden only on the way to the palette; the map's own entries keep
    // their colours.
    if (blackWhite && i == 0) r = g = b = 0;
    if (blackWhite && i == 255) r = g = b = 0xFFFF;
    StoreHostPaletteColor(i, r, g, b, c.flags, 0, reserve);
    c.changed = 0;
  }
}

}  // namespace

bool WhiteAt255InDefaultMap() { return gCoreSettings.colorOptions & 0x1; }
bool WhiteOff255InOtherMaps() { return gCoreSettings.colorOptions & 0x2; }

ColormapRecord* sysInstalledColormap() { return gInstalled; }
ColormapRecord* sysCurrentColormap() { return gCurrent; }
void sysSetCurrentColormap(ColormapRecord* cmap) { gCurrent = cmap; }

// Must run while the map is still allocated, since its address is only compared here and may be
// reused once it is freed.
void sysForgetColormap(ColormapRecord* cmap) {
  if (gInstalled == cmap) gInstalled = nullptr;
  // Pixels are shown through the default map again.
  if (gCurrent == cmap) gCurrent = DefaultClientColormap != cmap ? DefaultClientColormap : nullptr;
  // A new map at the same address would otherwise pass for the one last realised, and its
  // unchanged cells would be skipped.
  if (gLastRealized == cmap) gLastRealized = nullptr;
}

// Both arguments are ignored and the current map stays as it is; the next realisation does nothing
// until a map is installed.
bool sysForgetInstalledColormap(int, ScreenRecord*) {
  gInstalled = nullptr;
  gLastRealized = nullptr;
  return true;
}

// What the machine-independent ListInstalledColormaps reports.
uint32_t InstalledColormapOf(ScreenRecord* s) { return gInstalled ? gInstalled->mid : s->defColormap; }

bool sysCreateColormap(ColormapRecord* cmap) {
  auto* priv = static_cast<SysColormapPrivate*>(XallocZeroed(1, sizeof(SysColormapPrivate)));
  if (!priv) return false;
  cmap->devPriv = priv;
  bool isDefault = IsDefault(cmap);
  // Under the emulation the default map becomes current at creation, before any install or client
  // switch.
  if (PseudoColorEmulation && isDefault) {
    gCurrent = cmap;
    DefaultClientColormap = cmap;
  }
  // A palette size outside 1..256 counts as 256, which keeps the index within the cell table.
  int size = gHostPalette.paletteSize > 0 && gHostPalette.paletteSize <= 256 ? gHostPalette.paletteSize : 256;
  bool keepStatics = isDefault && WhiteAt255InDefaultMap();
  // The static colours are split between both ends: 20 of them in 256 cells reserve 0..9 and
  // 246..255. Otherwise only the first and last cell are reserved.
  int half = keepStatics ? gHostPalette.staticColors / 2 : 1;
  if (half < 1) half = 1;
  // Keeps the two reserved ends from overlapping in a small palette.
  if (half > size / 2) half = size / 2;
  auto reserved = [&](int i) { return keepStatics ? (i < half || i >= size - half) : (i == 0 || i == size - 1); };
  // Reserved cells are pixels of one array; in a map of three channel
  // arrays they would only use up channel cells (blue has 4 at depth 8).
  bool allocate = (keepStatics || (!WhiteOff255InOtherMaps() && !(cmap->flags & kCmapAllAllocated))) &&
                  !IsDirectOrTrue(cmap);
  // All 256 cells are set up even for a smaller palette; those past its size are never reserved.
  for (int i = 0; i < 256; ++i) {
    PaletteCell& c = priv->cells[i];
    c.storeCount = 0;
    if (i < size && reserved(i)) {
      c.changed = 1;
      c.state = kCellSystem;
      c.flags = 0;
    } else if (gCoreSettings.colorOptions & 0x4) {
      // With this option a cell shows the server palette's colour instead of the map's entry until
      // a store replaces its state.
      c.flags = PC_NOCOLLAPSE;
      c.state = (ServerPaletteColor(i) & 0xFFFFFF) | kCellFixedRgb;
      c.changed = 1;
    } else {
      c.flags = PC_NOCOLLAPSE;
      c.state = kCellFree;
      // A free cell is left out of unforced passes until something is stored in it.
      c.changed = 0;
    }
  }
  if (allocate) {
    int bits = cmap->pVisual->bitsPerRGBValue;
    for (int i = 0; i < size; ++i) {
      if (!reserved(i)) continue;
      COLORREF color = keepStatics ? ServerPaletteColor(i) : SystemPaletteColor(i);
      uint16_t r = PaletteChannel(GetRValue(color), bits), g = PaletteChannel(GetGValue(color), bits),
               b = PaletteChannel(GetBValue(color), bits);
      uint32_t pixel = static_cast<uint32_t>(i);
      AllocColorCore(cmap, &r, &g, &b, &pixel, 0);
    }
  }
  // Comes last because it may store colours through the screen, which needs the pixel table
  // attached above, and because it leaves allocated StaticColor entries alone.
  return cfbInitialisecm(cmap);
}

bool sysCreateStaticColormap(ColormapRecord* cmap) {
  auto* priv = static_cast<SysColormapPrivate*>(XallocZeroed(1, sizeof(SysColormapPrivate)));
  if (!priv) return false;
  cmap->devPriv = priv;
  // At most 256, the size of the cell table; each cell starts as a system colour still to be
  // written.
  int n = cmap->pVisual->nplanes >= 8 ? 256 : 1 << cmap->pVisual->nplanes;
  int bits = cmap->pVisual->bitsPerRGBValue;
  for (int i = 0; i < n; ++i) {
    PaletteCell& c = priv->cells[i];
    c.changed = 1;
    c.state = kCellSystem;
    c.storeCount = 0;
    c.flags = 0;
    COLORREF color = ServerPaletteColor(i);
    uint16_t r = PaletteChannel(GetRValue(color), bits), g = PaletteChannel(GetGValue(color), bits),
             b = PaletteChannel(GetBValue(color), bits);
    uint32_t pixel = static_cast<uint32_t>(i);
    AllocColorCore(cmap, &r, &g, &b, &pixel, 0);
  }
  return true;
}

// Allocates black first, then white. No pixel table is attached, so the store and realise paths
// skip such a map.
bool sysCreateMonoColormap(ColormapRecord* cmap) {
  uint16_t r = 0, g = 0, b = 0;
  uint32_t pixel = 0;
  AllocColorCore(cmap, &r, &g, &b, &pixel, 0);
  r = g = b = 0xFFFF;
  pixel = 0;
  AllocColorCore(cmap, &r, &g, &b, &pixel, 0);
  return true;
}

bool cfbInitialisecm(ColormapRecord* cmap) {
  const VisualRecord* v = cmap->pVisual;
  // At least 1 bit keeps the divisor m above zero, and at most 16 keeps the shift s from going
  // negative.
  int bits = v->bitsPerRGBValue < 1 ? 1 : v->bitsPerRGBValue > 16 ? 16 : v->bitsPerRGBValue;
  uint64_t m = (uint64_t{1} << bits) - 1;
  int s = 16 - bits;
  int n = v->ColormapEntries;
  // Drops the bits the visual cannot hold, then stretches the rest to the full range. With 6 bits,
  // 0x8000 becomes 32 and then 32 * 65535 / 63 = 33287, while 65535 stays 65535.
  auto scale = [&](uint64_t value) { return static_cast<uint16_t>(((value & 0xFFFF) >> s) * 65535 / m); };
  if (v->cls == TrueColor) {
    uint32_t kr = v->redMask >> v->offsetRed, kg = v->greenMask >> v->offsetGreen, kb = v->blueMask >> v->offsetBlue;
    for (int j = 0; j < n; ++j) {
      uint64_t g = 65535ull * static_cast<uint64_t>(j);
      // Entry j is the j-th step of a ramp up to the channel's largest value: with kr = 7, j = 3
      // gives 28086 before scaling. Channels can differ in width, so entries past a channel's
      // maximum are 0.
      cmap->red[j].co.local.red = static_cast<uint32_t>(j) <= kr && kr ? scale(g / kr) : 0;
      cmap->green[j].co.local.green = static_cast<uint32_t>(j) <= kg && kg ? scale(g / kg) : 0;
      cmap->blue[j].co.local.blue = static_cast<uint32_t>(j) <= kb && kb ? scale(g / kb) : 0;
    }
  } else if (v->cls == StaticColor) {
    uint32_t kr = v->redMask >> v->offsetRed, kg = v->greenMask >> v->offsetGreen, kb = v->blueMask >> v->offsetBlue;
    for (int j = 0; j < n; ++j) {
      ColormapEntry& e = cmap->red[j];
      // Entries already allocated, such as reserved cells, keep their colours.
      if (e.refcnt) continue;
      auto chan = [&](uint32_t mask, int shift, uint32_t k) -> uint16_t {
        if (!k) return 0;
        // Here the pixel itself holds the three channels, so each is cut out of j by its mask
        // before being stretched.
        return scale(((static_cast<uint32_t>(j) & mask) >> shift) * 65535ull / k);
      };
      e.co.local.red = chan(v->redMask, v->offsetRed, kr);
      e.co.local.green = chan(v->greenMask, v->offsetGreen, kg);
      e.co.local.blue = chan(v->blueMask, v->offsetBlue, kb);
    }
  } else if (v->cls == StaticGray) {
    for (int j = 0; j < n; ++j) {
      ColormapEntry& e = cmap->red[j];
      if (e.fShared) continue;
      // An even ramp from black to white: with 16 entries, j = 5 gives 21845. A single entry is
      // black, which also avoids dividing by zero.
      uint16_t grey = n > 1 ? scale(65535ull * static_cast<uint64_t>(j) / static_cast<uint64_t>(n - 1)) : 0;
      e.co.local.red = e.co.local.green = e.co.local.blue = grey;
    }
  }
  // The display's class is tested here, not the map's; sysUpdateColors itself turns away maps
  // split by channel.
  if (gDisplayDescription.displayClass == PseudoColor && !IsDefault(cmap)) {
    LogPrintf("about to do sysUpdateColors in cfbInitialisecm\n");
    sysUpdateColors(cmap);
  }
  return true;
}

void sysDestroyColormap(ColormapRecord* cmap) {
  // The global pointers are cleared before the table goes, so none of them leads to freed cells.
  sysForgetColormap(cmap);
  XallocFree(cmap->devPriv);
  cmap->devPriv = nullptr;
}

void sysStoreColors(ColormapRecord* cmap, int count, void* defs) {
  PaletteCell* cells = CellsOf(cmap);
  if (!cells) return;
  auto* items = static_cast<ColorItem*>(defs);
  int reserve = IsDefault(cmap) && WhiteAt255InDefaultMap() ? 1 : 0;
  // One channel entry takes part in many pixels, so the items are ignored and every pixel is
  // composed again. The map's channel arrays must already hold the new values.
  if (cmap->cls == DirectColor) {
    uint32_t n = cmap->pVisual->nplanes >= 8 ? 256 : 1u << cmap->pVisual->nplanes;
    for (uint32_t p = 0; p < n; ++p) {
      uint16_t r, g, b;
      ComposeDirect(cmap, p, &r, &g, &b);
      cells[p].changed = 1;
      cells[p].state = PseudoColorEmulation ? RGB(r >> 8, g >> 8, b >> 8) : kCellStored;
      StoreHostPaletteColor(static_cast<int>(p), r, g, b, cells[p].flags, 1, reserve);
    }
    return;
  }
  bool blackWhite = WhiteOff255InOtherMaps() && !IsDefault(cmap);
  for (int k = 0; k < count; ++k) {
    // A copy, so that forcing black and white below leaves the caller's items alone.
    ColorItem item = items[k];
    if (item.pixel >= 256) continue;
    PaletteCell& c = cells[item.pixel];
    // Kept because the state is overwritten before the static-cell check further down needs it.
    uint32_t before = c.state;
    c.changed = 1;
    c.state = kCellStored;
    if (PseudoColorEmulation) {
      // The emulation reads colours from the state, so it is updated whether or not the map is
      // installed, and the store counting below is skipped.
      c.state = RGB(item.red >> 8, item.green >> 8, item.blue >> 8);
      StoreHostPaletteColor(static_cast<int>(item.pixel), item.red, item.green, item.blue, c.flags, 0, reserve);
      continue;
    }
    // A cell's first two stores only raise its count; the third makes it PC_RESERVED, so later
    // realisations always rewrite it.
    if (!(c.flags & PC_RESERVED)) {
      if (c.storeCount < 0 || c.storeCount > 2) {
        LogPrintf("default case-WRONG\n");
      } else if (c.storeCount < 2) {
        // The end cells never count up, so they do not become reserved this way.
        if (item.pixel != 0 && item.pixel != 255) c.storeCount++;
      } else {
        if (c.flags == 0) LogPrintf("trying to store in static WINFLAG1\n");
        if (before == kCellSystem) LogPrintf("trying to store in static STATE1\n");
        c.flags = PC_RESERVED;
      }
    }
    if (blackWhite && item.pixel == 0) item.red = item.green = item.blue = 0;
    if (blackWhite && item.pixel == 255) item.red = item.green = item.blue = 0xFFFF;
    // A map that is not installed only has its cells marked; the colours reach the palette when it
    // is realised.
    if (cmap == gInstalled && c.changed)
      StoreHostPaletteColor(static_cast<int>(item.pixel), item.red, item.green, item.blue, c.flags, 1, reserve);
  }
}

void sysInstallColormap(ColormapRecord* cmap) {
  if (!cmap || cmap == gInstalled) return;
  // Windows of the old map are told before the pointer moves, those of the new one after the
  // palette work.
  Tell(gInstalled, TellWindowColormapUninstalled);
  // Set before the palette is realised, because sysRealizeInstalledColormap works on this pointer.
  gInstalled = cmap;
  if (PseudoColorEmulation) {
    gCurrent = cmap;
    if (gCoreSettings.extensionMask & EXT_GLX) sysRefreshCurrentColormap();
  } else if (gDisplayDescription.displayClass != TrueColor) {
    if (gDeviceHost.realizeForegroundPalette) gDeviceHost.realizeForegroundPalette(nullptr);
  }
  Tell(cmap, TellWindowColormapInstalled);
}

void sysUninstallColormap(ColormapRecord* cmap) {
  // Only the installed map can be uninstalled, and the default map never is, as it is the
  // replacement.
  if (!cmap || cmap != gInstalled || IsDefault(cmap)) return;
  ScreenRecord* s = cmap->pScreen;
  auto* def = static_cast<ColormapRecord*>(LookupResourceOfType(s->defColormap, RT_COLORMAP));
  // Goes through the screen's hook, so the replacement is an ordinary install.
  if (def && s->InstallColormap) s->InstallColormap(def);
}

int sysRealizeInstalledColormap(int request) {
  ColormapRecord* cmap = gInstalled;
  if (!cmap) return 0;
  int reserve = IsDefault(cmap) && WhiteAt255InDefaultMap() ? 1 : 0;
  // Everything is rewritten when the map is new or the caller asked for another reserve mode. A
  // request of 0 for a map that needs 1 forces a full pass, and 1 is returned as the mode used.
  bool forced = request != reserve || cmap != gLastRealized;
  gLastRealized = cmap;
  WriteCells(cmap, forced, reserve);
  return reserve;
}

void sysRefreshCurrentColormap() {
  // Works on the current map, not the installed one, and writes every cell.
  if (gCurrent) WriteCells(gCurrent, true, 1);
}

void sysCopyPixelColours(uint32_t* destination) {
  PaletteCell* cells = CellsOf(gCurrent);
  // The destination must have room for 256 values; without a table they are all 0. Outside the
  // emulation these are state tags, not plain colours.
  for (int i = 0; i < 256; ++i) destination[i] = cells ? cells[i].state : 0;
}

void sysMarkReadWriteCell(ColormapRecord* cmap, uint32_t pixel) {
  PaletteCell* cells = CellsOf(cmap);
  // The end cells, 0 and 255, are never marked as read-write.
  if (!cells || pixel == 0 || pixel >= 255) return;
  cells[pixel].changed = 1;
  cells[pixel].state = kCellStored;
  // Starts at the threshold, so the very first store makes the cell PC_RESERVED instead of the
  // third.
  cells[pixel].storeCount = 2;
}

void sysUpdateColors(ColormapRecord* cmap) {
  // The items below are read from the red array alone, which does not hold whole colours in a map
  // split by channel.
  if (IsDirectOrTrue(cmap)) return;
  int n = cmap->pVisual->ColormapEntries;
  // Asks for at least one item, so an empty map does not request a zero-sized block.
  auto* items = XallocArray<ColorItem>(static_cast<size_t>(n > 0 ? n : 1));
  if (!items) return;
  for (int i = 0; i < n; ++i)
    items[i] = ColorItem{static_cast<uint32_t>(i), CellRed(&cmap->red[i]), CellGreen(&cmap->red[i]),
                         CellBlue(&cmap->red[i]), DoRed | DoGreen | DoBlue};
  if (cmap->pScreen->StoreColors) cmap->pScreen->StoreColors(cmap, n, items);
  // The items live only for the call above, so the screen's hook must not keep the pointer.
  XallocFree(items);
}

void sysRoundColor(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord* v) {
  int bits = v->bitsPerRGBValue < 1 ? 1 : v->bitsPerRGBValue > 16 ? 16 : v->bitsPerRGBValue;
  uint64_t m = (uint64_t{1} << bits) - 1;
  int s = 16 - bits;
  // The same quantising as in cfbInitialisecm, so a rounded colour equals the entry the fill
  // produced.
  auto round = [&](uint64_t c) { return static_cast<uint16_t>(((c & 0xFFFF) >> s) * 65535 / m); };
  // Weighted by 30, 59 and 11 percent, and computed before any branch overwrites the inputs.
  uint64_t grey = (30ull * *red + 59ull * *green + 11ull * *blue) / 100;
  switch (v->cls) {
    case StaticGray: {
      uint64_t n = v->ColormapEntries;
      // Finds the entry the grey falls into, then that entry's ramp value: with 4 entries, 40000
      // falls into entry 2, which is 43690.
      uint64_t g = n > 1 ? (n * grey / 65536) * 65535 / (n - 1) : 0;
      *red = *green = *blue = round(g);
      break;
    }
    case GrayScale:
      *red = *green = *blue = round(grey);
      break;
    case TrueColor: {
      auto chan = [&](uint16_t c, uint32_t mask, int shift) -> uint16_t {
        uint64_t k = mask >> shift;
        if (!k) return 0;
        // The channel picks one of k + 1 steps: with k = 31, 0x8000 gives step 16, or 33824 before
        // rounding. The arithmetic is 64-bit because the products can exceed 32 bits.
        return round(((k + 1) * c / 65536) * 65535 / k);
      };
      *red = chan(*red, v->redMask, v->offsetRed);
      *green = chan(*green, v->greenMask, v->offsetGreen);
      *blue = chan(*blue, v->blueMask, v->offsetBlue);
      break;
    }
    // The remaining classes have no fixed ramp applied here; each channel is only cut to the
    // visual's bits.
    default:
      *red = round(*red);
      *green = round(*green);
      *blue = round(*blue);
      break;
  }
}

void sysRoundColorMono(uint16_t* red, uint16_t* green, uint16_t* blue, VisualRecord*) {
  uint64_t y = 39ull * *red + 50ull * *green + 11ull * *blue;
  *red = *green = *blue = y >= 12750 ? 65535 : 0;
}

long sysDrawDllPalette(HPALETTE palette) {
  LONG answer = 0;
  BatchPaletteHandOver(palette, palette, &answer, nullptr);
  return answer;
}

void SelectDeviceColormapFor(ClientRecord* client) {
  // A client without a map of its own leaves the previous one current.
  if (!PseudoColorEmulation || !client || !client->clientColormap) return;
  // Only the pointer moves; no cells are written to the palette on a client switch.
  if (client->clientColormap != gCurrent) gCurrent = client->clientColormap;
}
