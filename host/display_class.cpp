// The display class and the Windows palette: measuring the display, the two
// colour tables of palette use, the server palette with its colour ramp,
// storing cells and realising the palette, and giving the palette up when
// the server leaves the foreground.
#include "host/display_class.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/os/client.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/window.h"
#include "gdi/colormap_device.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/gdi_cache.h"
#include "core/os/deferred.h"
#include "host/host_links.h"
#include "host/hostwin.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"


// The window manager installs a frame's colormap on activation.
struct HostWindowRecord;

namespace {

bool gPaletteInitialised = false;

// The palette belongs to the server while the foreground window is the main
// window or one of the server's host windows.
bool IsPaletteOwnerWindow(HWND w) { return w && (w == HostMainWindow() || ::IsServerWindow(w)); }
HWND ForegroundServerWindow() {
  HWND w = GetForegroundWindow();
  return IsPaletteOwnerWindow(w) ? w : nullptr;
}
bool AltDown() { return GetKeyState(VK_MENU) < 0; }

// On until a single-window palette device or palette emulation turns it off.
bool gPaletteRepaintMode = true;

// The 19 system colours (COLOR_SCROLLBAR to COLOR_BTNTEXT) in effect before
// no-static mode replaced them.
constexpr int kSysColorCount = 19;
COLORREF gSavedSysColors[kSysColorCount] = {};
constexpr COLORREF kNoStaticSysColors[kSysColorCount] = {
    RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(255, 255, 255), RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0)};

void SetSystemColors(const COLORREF* colors) {
  INT indices[kSysColorCount];
  for (int i = 0; i < kSysColorCount; ++i) indices[i] = i;
  gHostPalette.changingSysColors = true;
  SetSysColors(kSysColorCount, indices, colors);
  gHostPalette.changingSysColors = false;
}

bool MultiWindow() { return gCoreSettings.displayMode != 0; }

LOGPALETTE* NewLogPalette(int count) {
  size_t bytes = sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<size_t>(count > 0 ? count : 1);
  auto* lp = static_cast<LOGPALETTE*>(std::calloc(1, bytes));
  if (!lp) return nullptr;
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(count);
  return lp;
}

struct IndexColor {
  int index;
  COLORREF color;
};

int SystemPaletteEntries(HDC dc, IndexColor* list, int count, int mode) {
  int reserved = GetDeviceCaps(dc, NUMRESERVED);
  int n = (count < reserved ? count : reserved) / 2;
  PALETTEENTRY e[256];
  UINT got = GetSystemPaletteEntries(dc, 0, static_cast<UINT>(count > 256 ? 256 : count), e);
  auto color = [&](int i) { return i < static_cast<int>(got) ? RGB(e[i].peRed, e[i].peGreen, e[i].peBlue) : 0; };
  int k = 0;
  if (mode == 1) {
    for (int i = 0; i < n; ++i) list[k++] = {i, color(i)};
    for (int i = count - n; i < count; ++i) list[k++] = {i, color(i)};
  } else {
    list[k++] = {0, color(0)};
    list[k++] = {count - 1, color(count - 1)};
  }
  return k;
}

int GeneratedPaletteEntries(HDC dc, IndexColor* list, int count) {
  if (gDisplayDescription.colorMode == 3) {
    for (int i = 0; i < count; ++i) list[i] = {i, HostServerPaletteColor(i)};
    return count;
  }
  LOGPALETTE* lp = NewLogPalette(count);
  if (!lp) return 0;
  for (int i = 0; i < count; ++i) lp->palPalEntry[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0, PC_EXPLICIT};
  HPALETTE explicitPalette = CreatePalette(lp);
  std::free(lp);
  HPALETTE old = explicitPalette ? SelectPalette(dc, explicitPalette, FALSE) : nullptr;
  if (explicitPalette) RealizePalette(dc);
  for (int i = 0; i < count; ++i) list[i] = {i, GetNearestColor(dc, PALETTEINDEX(static_cast<WORD>(i))) & 0xFFFFFF};
  if (old) SelectPalette(dc, old, FALSE);
  if (explicitPalette) DeleteObject(explicitPalette);
  if (gDisplayDescription.colorMode != 0 && count > 8) {
    if (list[7].color == list[8].color)
      list[8].color = RGB(64, 64, 64);
    else
      std::swap(list[7].color, list[8].color);
  }
  return count;
}

void FillPaletteTable(HDC dc, int planes, LOGPALETTE* table, int mode) {
  int count = table->palNumEntries;
  for (int i = 0; i < count; ++i) table->palPalEntry[i] = {0, 0, 0, PC_RESERVED};
  IndexColor list[256];
  int n = gDisplayDescription.paletteDevice ? SystemPaletteEntries(dc, list, count, mode)
                                 : GeneratedPaletteEntries(dc, list, count > 256 ? 256 : count);
  (void)planes;
  for (int k = 0; k < n; ++k) {
    int i = list[k].index;
    if (i < 0 || i >= count) continue;
    BYTE flags = 0;
    if (mode == 2 && gDisplayDescription.colorMode != 0 && (gCoreSettings.keepSystemColors || (i != 0 && i != count - 1)))
      flags = PC_NOCOLLAPSE;
    table->palPalEntry[i] = {GetRValue(list[k].color), GetGValue(list[k].color), GetBValue(list[k].color), flags};
  }
}

// The ramp of free entries: a 5 x 6 x 6 colour cube, a 3 x 4 x 4 one, then
// greys; every write stays inside [first, end).
struct Ramp {
  int phase = 0;
  int r = 53, g = 0, b = 0;
  bool done = false;
  // The next colour, false when the ramp has no more.
  bool Next(BYTE* out) {
    if (done) return false;
    if (phase == 2) {
      if (r > 255) {
        done = true;
        return false;
      }
      out[0] = out[1] = out[2] = static_cast<BYTE>(r);
      r += 21;
      return true;
    }
    out[0] = static_cast<BYTE>(r);
    out[1] = static_cast<BYTE>(g);
    out[2] = static_cast<BYTE>(b);
    int step = phase == 0 ? 48 : 61, r0 = phase == 0 ? 53 : 91, gb0 = phase == 0 ? 0 : 71;
    r += step;
    if (r > 255) {
      r = r0;
      g += step;
      if (g > 255) {
        g = gb0;
        b += step;
        if (b > 255) {
          phase++;
          if (phase == 1) {
            r = 91;
            g = b = 71;
          } else {
            r = 95;
          }
        }
      }
    }
    return true;
  }
};

void InitPaletteDevice(HDC dc) {
  gHostPalette.active = true;
  int size = GetDeviceCaps(dc, SIZEPALETTE);
  int reserved = GetDeviceCaps(dc, NUMCOLORS);
  if (PseudoColorEmulation) {
    size = 256;
    reserved = WhiteAt255InDefaultMap() ? 20 : 2;
  }
  if (size <= 0 || size > 256) size = 256;
  if (reserved < 0) reserved = 0;
  if (reserved > size) reserved = size;
  gHostPalette.paletteSize = size;
  gHostPalette.staticColors = reserved;
  LOGPALETTE* lp = NewLogPalette(size);
  if (!lp) return;
  for (int i = 0; i < size; ++i) lp->palPalEntry[i] = {0, 0, 0, PC_NOCOLLAPSE};
  gHostPalette.firstPalette = CreatePalette(lp);
  gHostPalette.secondPalette = CreatePalette(lp);
  gHostPalette.serverPalette = CreatePalette(lp);
  HPALETTE previous = gHostPalette.serverPalette ? SelectPalette(dc, gHostPalette.serverPalette, FALSE) : nullptr;
  PALETTEENTRY work[256] = {};
  if (gDisplayDescription.paletteDevice) {
    GetSystemPaletteEntries(dc, 0, static_cast<UINT>(size), work);
  } else {
    // No system palette to read: the stock palette's static colours sit at
    // both ends.
    PALETTEENTRY stock[20] = {};
    UINT n = GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 20, stock);
    for (UINT i = 0; i < n && i < 10; ++i) work[i] = stock[i];
    for (UINT i = 10; i < n; ++i) work[size - 20 + i] = stock[i];
  }
  if (!MultiWindow()) gPaletteRepaintMode = false;
  if (PseudoColorEmulation) {
    gHostPalette.colorRamp = false;
    gPaletteRepaintMode = false;
  }
  int half = reserved / 2;
  for (int i = 0; i < half; ++i) work[i].peFlags = 0;
  uint32_t def = gCoreSettings.registryDefColor;
  Ramp ramp;
  int end = size - half;
  for (int i = half; i < end;) {
    PALETTEENTRY& e = work[i];
    e.peFlags = PC_NOCOLLAPSE;
    if (PseudoColorEmulation) e.peRed = e.peGreen = e.peBlue = 0;
    if (!gHostPalette.colorRamp) {
      ++i;
      continue;
    }
    if ((def >> 24) == 0) {
      e = {static_cast<BYTE>(def >> 16), static_cast<BYTE>(def), static_cast<BYTE>(def >> 8), PC_NOCOLLAPSE};
      ++i;
    } else if ((def >> 24) == 2) {
      static const BYTE kFive[5][3] = {{0xCC, 0xCC, 0xCC}, {0xB7, 0xB7, 0xB7}, {0x66, 0x66, 0x66},
                                       {0xF4, 0xF4, 0xF4}, {0x40, 0xA0, 0xC0}};
      for (int k = 0; k < 5 && i < end; ++k, ++i) work[i] = {kFive[k][0], kFive[k][1], kFive[k][2], PC_NOCOLLAPSE};
    } else {
      BYTE c[3];
      if (ramp.Next(c)) e = {c[0], c[1], c[2], PC_NOCOLLAPSE};
      ++i;
    }
  }
  for (int i = end; i < size; ++i) work[i].peFlags = 0;
  PALETTEENTRY second[256] = {};
  for (int i = 0; i < size; ++i) second[i] = {0, 0, 0, PC_NOCOLLAPSE};
  second[0] = {0, 0, 0, 0};
  second[size - 1] = {255, 255, 255, 0};
  if (gHostPalette.secondPalette) SetPaletteEntries(gHostPalette.secondPalette, 0, static_cast<UINT>(size), second);
  if (gHostPalette.firstPalette) SetPaletteEntries(gHostPalette.firstPalette, 0, static_cast<UINT>(size), work);
  if (gHostPalette.serverPalette) SetPaletteEntries(gHostPalette.serverPalette, 0, static_cast<UINT>(size), work);
  std::free(lp);
  RealizePaletteOnDC(dc, 1);
  if (MultiWindow()) {
    if (previous) SelectPalette(dc, previous, FALSE);
    gHostPalette.active = false;
  }
}

// A DC of the foreground server window with the server palette selected;
// the display DC when the window has none of its own.
HDC ForegroundDC(HWND* window) {
  *window = ForegroundServerWindow();
  if (!*window) return nullptr;
  HDC dc = GetDC(*window);
  if (!dc) {
    *window = nullptr;
    dc = gHostPalette.displayDC;
  }
  if (dc && gHostPalette.serverPalette) {
    SelectPalette(dc, gHostPalette.serverPalette, FALSE);
    // A window of an own-DC class keeps the palette in its one DC: the DC
    // state on it says so, so that the palette is given up before it goes.
    if (DCState* first = sysFirstDCState()) {
      DCState* d = first;
      do {
        if (d->hdc == dc) d->palette = gHostPalette.serverPalette;
        d = d->next;
      } while (d != first);
    }
  }
  return dc;
}

void ReleaseForegroundDC(HWND window, HDC dc) {
  if (window && dc) ReleaseDC(window, dc);
}

}  // namespace

int DisplayClassOf(HDC dc) {
  bool forcedMono = gCoreSettings.colorMode == 1;
  int colorMode = gCoreSettings.colorMode;
  int planes = gDisplayDescription.planes;
  bool palette = false;
  int realBits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  if (!forcedMono) {
    planes = gCoreSettings.sysHardPlanes > 0 ? gCoreSettings.sysHardPlanes : realBits;
    palette = GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE;
    if ((colorMode == 2 || colorMode == 3) && planes == 4)
      palette = true;
    else
      colorMode = 0;
  }
  bool mono = false;
  if (forcedMono || planes <= 1) {
    planes = 1;
    mono = true;
    colorMode = 1;
  } else if (planes > 8) {
    planes = 24;
    palette = false;
  }
  int cls = mono ? 0 : palette ? 3 : planes <= 8 ? 2 : 4;
  gDisplayDescription.paletteDevice = palette;
  PseudoColorEmulation = false;
  PaletteEmulationDepth = 0;
  if (gCoreSettings.paletteEmulation && cls == 4) {
    planes = 8;
    cls = 3;
    PseudoColorEmulation = true;
    PaletteEmulationDepth = realBits;
  }
  gDisplayDescription.planes = planes;
  gDisplayDescription.colors = 1L << planes;
  gDisplayDescription.displayClass = cls;
  gDisplayDescription.monochrome = mono;
  gDisplayDescription.colorMode = colorMode;
  gDisplayDescription.detected = true;
  return cls;
}

void InitDisplayPalette(HDC dc) {
  gHostPalette.staticMode = true;
  gHostPalette.colorRamp = true;
  if (!gHostPalette.displayDC) gHostPalette.displayDC = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  int cls = gDisplayDescription.displayClass;
  if (cls != 2 && cls != 3) return;
  int count = static_cast<int>(gDisplayDescription.colors > 256 ? 256 : gDisplayDescription.colors);
  gHostPalette.table1 = NewLogPalette(count);
  gHostPalette.table2 = NewLogPalette(count);
  if (!gHostPalette.table1 || !gHostPalette.table2) return;
  FillPaletteTable(dc, gDisplayDescription.planes, gHostPalette.table1, 1);
  FillPaletteTable(dc, gDisplayDescription.planes, gHostPalette.table2, 2);
  if (cls == 2) {
    gHostPalette.paletteSize = count;
    gHostPalette.serverPalette = CreatePalette(gHostPalette.table1);
    return;
  }
  InitPaletteDevice(dc);
}

void DetectDisplayClass(HDC dc) {
  if (gPaletteInitialised) return;
  HDC own = dc ? nullptr : CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  HDC use = dc ? dc : own;
  DisplayClassOf(use);
  InitDisplayPalette(use);
  if (own) DeleteDC(own);
  gPaletteInitialised = true;
}

void FreePaletteObjects() {
  // A palette selected somewhere cannot be deleted: every DC state gives
  // the server palette up first.
  if (DCState* first = sysFirstDCState()) {
    DCState* dc = first;
    do {
      if (dc->palette && dc->palette == gHostPalette.serverPalette) {
        SelectPalette(dc->hdc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
        dc->palette = nullptr;
      }
      dc = dc->next;
    } while (dc != first);
  }
  if (gHostPalette.displayDC && gHostPalette.serverPalette)
    SelectPalette(gHostPalette.displayDC, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  for (HPALETTE* p : {&gHostPalette.serverPalette, &gHostPalette.firstPalette, &gHostPalette.secondPalette}) {
    if (*p) DeleteObject(*p);
    *p = nullptr;
  }
  std::free(gHostPalette.table1);
  std::free(gHostPalette.table2);
  gHostPalette.table1 = gHostPalette.table2 = nullptr;
  if (gHostPalette.displayDC) DeleteDC(gHostPalette.displayDC);
  gHostPalette.displayDC = nullptr;
}

void ResetDisplayClassForTest() {
  FreePaletteObjects();
  gHostPalette = HostPaletteState{};
  gDisplayDescription = DisplayDescription{};
  PseudoColorEmulation = false;
  PaletteEmulationDepth = 0;
  gPaletteInitialised = false;
}

COLORREF HostSystemPaletteColor(int index) {
  PALETTEENTRY e{};
  if (gDisplayDescription.paletteDevice && gHostPalette.displayDC) {
    if (GetSystemPaletteEntries(gHostPalette.displayDC, static_cast<UINT>(index), 1, &e) == 1)
      return RGB(e.peRed, e.peGreen, e.peBlue);
  }
  if (gHostPalette.table1 && index >= 0 && index < gHostPalette.table1->palNumEntries) {
    e = gHostPalette.table1->palPalEntry[index];
    return RGB(e.peRed, e.peGreen, e.peBlue);
  }
  PALETTEENTRY stock[20] = {};
  UINT n = GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 20, stock);
  int size = gHostPalette.paletteSize > 0 ? gHostPalette.paletteSize : 256;
  int k = index < 10 ? index : index >= size - 10 ? index - size + 20 : -1;
  if (k >= 0 && k < static_cast<int>(n)) return RGB(stock[k].peRed, stock[k].peGreen, stock[k].peBlue);
  return RGB(0, 0, 0);
}

COLORREF HostServerPaletteColor(int index) {
  PALETTEENTRY e{};
  if (gHostPalette.serverPalette &&
      GetPaletteEntries(gHostPalette.serverPalette, static_cast<UINT>(index), 1, &e) == 1)
    return RGB(e.peRed, e.peGreen, e.peBlue);
  return HostSystemPaletteColor(index);
}

bool PaletteRepaintModeOn() { return gPaletteRepaintMode; }
bool OwnSysColorChangeInProgress() { return gHostPalette.changingSysColors; }

UINT RealizePaletteOnDC(HDC dc, int staticMode) {
  if (!gHostPalette.active) return 0;
  HWND window = nullptr;
  bool own = false;
  if (!dc) {
    dc = ForegroundDC(&window);
    if (!dc) return 0;
    own = true;
  } else {
    CancelDeferredCalls(0, DeferredRealizePalette, nullptr);
  }
  UINT result;
  bool wantStatic = staticMode != 0;
  if (wantStatic == gHostPalette.staticMode) {
    result = RealizePalette(dc);
  } else {
    // Pending paints go out first, with the palette they were meant for.
    for (HostWindowRecord* r = NextServerHostWindow(nullptr); r; r = NextServerHostWindow(r))
      if (r->window) UpdateWindow(r->window);
    if (HostMainWindow()) UpdateWindow(HostMainWindow());
    bool keep = gCoreSettings.keepSystemColors;
    if (wantStatic) {
      SetSystemPaletteUse(dc, SYSPAL_STATIC);
      result = RealizePalette(dc);
      if (!keep) SetSystemColors(gSavedSysColors);
    } else {
      SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
      result = RealizePalette(dc);
      if (!keep) {
        for (int i = 0; i < kSysColorCount; ++i) gSavedSysColors[i] = GetSysColor(i);
        SetSystemColors(kNoStaticSysColors);
      }
    }
    gHostPalette.staticMode = wantStatic;
  }
  if (own) {
    LogPrintf("realized pal with NULL hDC\n");
    ReleaseForegroundDC(window, dc);
  }
  return result;
}

void RealizeForegroundPalette(HWND window) {
  if (!window) window = ForegroundServerWindow();
  if (!window && !gHostPalette.displayDC) return;
  int mode = sysRealizeInstalledColormap(gHostPalette.staticMode ? 1 : 0);
  HWND w = nullptr;
  HDC dc = ForegroundDC(&w);
  if (!dc) return;
  RealizePaletteOnDC(dc, mode);
  ReleaseForegroundDC(w, dc);
}

void StorePaletteColor(int index, uint16_t red, uint16_t green, uint16_t blue, int flags, int animate,
                       int argument) {
  if (!gHostPalette.serverPalette || index < 0 || index >= 256) return;
  PALETTEENTRY e{static_cast<BYTE>(red >> 8), static_cast<BYTE>(green >> 8), static_cast<BYTE>(blue >> 8),
                 static_cast<BYTE>(flags)};
  if (index == 0) e = {0, 0, 0, 0};
  else if (index == 255) e = {255, 255, 255, 0};
  else if (e.peRed == 255 && e.peGreen == 255 && e.peBlue == 255) e.peFlags = PC_RESERVED;
  if (!animate) {
    SetPaletteEntries(gHostPalette.serverPalette, static_cast<UINT>(index), 1, &e);
    return;
  }
  HWND fg = ForegroundServerWindow();
  if (!IsPaletteOwnerWindow(fg)) gHostPalette.active = false;
  if (!gHostPalette.active) return;
  PALETTEENTRY current{};
  GetPaletteEntries(gHostPalette.serverPalette, static_cast<UINT>(index), 1, &current);
  if ((e.peFlags & PC_RESERVED) && (current.peFlags & PC_RESERVED)) {
    AnimatePalette(gHostPalette.serverPalette, static_cast<UINT>(index), 1, &e);
    return;
  }
  // The shown palette follows the colormap as soon as the requests at hand
  // are done: the stores of one burst are realised together, and none waits
  // for the one-second tick that a delay would need.
  void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(argument));
  CancelDeferredCalls(0, DeferredRealizePalette, arg);
  QueueDeferredCall(0, 0, DeferredRealizePalette, arg);
}

void DeferredRealizePalette(void* argument) {
  HWND fg = ForegroundServerWindow();
  if (!IsPaletteOwnerWindow(fg)) {
    gHostPalette.active = false;
    return;
  }
  int mode = sysRealizeInstalledColormap(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
  HWND w = nullptr;
  HDC dc = ForegroundDC(&w);
  if (!dc) return;
  RealizePaletteOnDC(dc, mode);
  ReleaseForegroundDC(w, dc);
}

void DeferredActivatePalette(void* window) {
  HWND w = static_cast<HWND>(window);
  if (ForegroundServerWindow() != w || AltDown()) {
    QueueDeferredCall(1000, 0, DeferredActivatePalette, window);
    return;
  }
  gHostPalette.active = true;
  WmInstallFrameColormap(nullptr, 1);
  RealizeForegroundPalette(w);
}

void HostYieldPalette(HWND window) {
  if (!gHostPalette.staticMode) {
    gHostPalette.active = true;
    HDC dc = window ? GetDC(window) : nullptr;
    HDC use = dc ? dc : gHostPalette.displayDC;
    if (use) RealizePaletteOnDC(use, 1);
    if (dc) ReleaseDC(window, dc);
  }
  if (!PseudoColorEmulation) {
    CancelDeferredCalls(0, DeferredActivatePalette, nullptr);
    gHostPalette.active = false;
  }
}

void HostYieldPaletteForAlt(HWND window) {
  if (gHostPalette.staticMode) return;
  gHostPalette.active = true;
  HDC dc = window ? GetDC(window) : nullptr;
  HDC use = dc ? dc : gHostPalette.displayDC;
  if (use) RealizePaletteOnDC(use, 1);
  if (dc) ReleaseDC(window, dc);
  gHostPalette.active = false;
  QueueDeferredCall(1000, 0, DeferredActivatePalette, window);
}

void SelectClientColormap(WindowRecord* window) {
  if (!window) return;
  int index = ClientIndexOf(window->drawable.id);
  ClientRecord* client = index < MAXCLIENTS ? ClientTable[index] : nullptr;
  if (!client || !client->clientColormap || client->clientColormap == sysCurrentColormap()) return;
  sysSetCurrentColormap(client->clientColormap);
  if (gCoreSettings.colorOptions & 0x20) sysRefreshCurrentColormap();
}

HPALETTE CreateServerPalette(int table) {
  if (table == 0) table = gHostPalette.staticMode ? 2 : 1;
  LOGPALETTE* lp = table == 1 ? gHostPalette.table1 : gHostPalette.table2;
  return lp ? CreatePalette(lp) : nullptr;
}

int CopyPaletteEntries(HPALETTE destination, HPALETTE source, int count) {
  if (!destination || !source || count <= 0 || count > 256) return -1;
  PALETTEENTRY e[256];
  UINT n = GetPaletteEntries(source, 0, static_cast<UINT>(count), e);
  if (!n) return -1;
  return static_cast<int>(SetPaletteEntries(destination, 0, n, e));
}

int HostGetDeviceCaps(DCState* dcState, int index) { return dcState ? GetDeviceCaps(dcState->hdc, index) : 0; }

BOOL HostUnrealizeObject(HGDIOBJ object) { return UnrealizeObject(object); }

int HostOffsetRegion(HRGN region, int dx, int dy) { return OffsetRgn(region, dx, dy); }

void hostOffsetCachedRegions(int x, int y) {
  static int lastX = 0, lastY = 0;
  // Regions were made at the last offset and go to the new one.
  int dx = x - lastX, dy = y - lastY;
  lastX = x;
  lastY = y;
  if (!dx && !dy) return;
  DCState* root = gSysDevice.mainHostDC;
  SysCacheNode* clip = root ? root->clipNode : nullptr;
  if (clip) {
    clip->refcnt++;
    sysSelectGCClip(root, nullptr);
  }
  sysOffsetCachedRegions(dx, dy);
  if (clip) {
    sysSelectGCClip(root, clip);
    clip->refcnt--;
  }
}
