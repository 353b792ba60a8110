// The desktop look on the root windows: NB_COLOR_PROPS (the 21 system
// colours as cells of the default colormap), NBm_FONT_SCHEME_INFO (the
// menu and message fonts as XLFD names) and NBm_SIZE_SCHEME_INFO (the
// scroll-bar sizes).
#include "host/desktop_look.h"

#include <cstdio>
#include <cstring>

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/drawable.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/os/xproto.h"
#include "fonts/desktop_fonts.h"
#include "core/font/fontpath.h"
#include "fonts/xlfd.h"
#include "gdi/screen.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

namespace {

QMXColorEntry gColors[QMXColorCount];
bool gColorsInitialised = false;
uint32_t gCells[QMXColorCount];  // the cell of each entry; 0 none
COLORREF gSavedSystem[QMXColorCount];
char gMenuName[MaxFontNameLength];
char gMessageName[MaxFontNameLength];
PixmapRecord* gDesktopPixmap = nullptr;
uint32_t gDesktopPixmapSerial = 0;

constexpr size_t kPathLimit = 512;

void InitColorTable() {
  if (gColorsInitialised) return;
  for (int i = 0; i < QMXColorCount; ++i) gColors[i] = {static_cast<uint16_t>(i), 0x1, 0};
  gColorsInitialised = true;
}

const char* WeightName(LONG weight) {
  static const char* const kNames[10] = {"Thin",   "Thin",     "Extralight", "Light",     "Normal",
                                         "Medium", "Semibold", "Bold",       "Extrabold", "Heavy"};
  LONG i = weight / 100;
  if (i < 0) i = 0;
  if (i > 9) i = 9;
  return kNames[i];
}

int DesktopFontSize(const LOGFONT& lf, int logPixelsY, const TEXTMETRIC& display) {
  int64_t h = lf.lfHeight < 0 ? -int64_t{lf.lfHeight} : lf.lfHeight;
  if (logPixelsY <= 0) logPixelsY = 96;
  return static_cast<int>(h * 72 / logPixelsY + display.tmInternalLeading + 2);
}

void DesktopFontName(char* out, const LOGFONT& lf, int size, const TEXTMETRIC& display) {
  char face[LF_FACESIZE + 1];
  std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
  face[LF_FACESIZE] = 0;
  char name[MaxFontNameLength];
  std::snprintf(name, sizeof name, "-Microsoft Windows-%s-%s-%c-Normal--%d-%c-%c-%c-%c-%c-%s", face,
                WeightName(lf.lfWeight), lf.lfItalic ? 'I' : 'R', size, '*', '*', '*',
                (display.tmPitchAndFamily & 0x1) ? 'P' : 'M', '*',
                display.tmCharSet != 0 ? "MICROSOFT WINDOWS-FONTSPECIFIC" : "ISO8859-1");
  LowerLatin1Copy(out, name, std::strlen(name));
}

// The two desktop fonts, named and sized; false when Windows does not say.
bool ComputeDesktopFonts(char* menuName, char* messageName, bool tellElement) {
  NONCLIENTMETRICS m;
  std::memset(&m, 0, sizeof m);
  m.cbSize = sizeof m;
  if (!SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return false;
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) return false;
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  int logY = GetDeviceCaps(dc, LOGPIXELSY);
  DeleteDC(dc);
  LOGFONT message = m.lfMessageFont, menu = m.lfMenuFont;
  int messageSize = DesktopFontSize(message, logY, tm);
  int menuSize = DesktopFontSize(menu, logY, tm);
  DesktopFontName(messageName, message, messageSize, tm);
  DesktopFontName(menuName, menu, menuSize, tm);
  if (tellElement) {
    message.lfHeight = messageSize;
    menu.lfHeight = menuSize;
    QMXSetDesktopFonts(message, menu, static_cast<int>(tm.tmInternalLeading) + 2);
  }
  return true;
}

Atom Intern(const char* name) { return InternAtomByName(name, std::strlen(name), true); }

void PublishFontScheme() {
  Atom property = Intern("NBm_FONT_SCHEME_INFO");
  if (property == None || property == BAD_RESOURCE) {
    LogPrintf("QMX: could not add NBmFontSchemeProperty onto root window\n");
    return;
  }
  // The two names, NUL-separated; the length leaves out the last NUL.
  size_t a = std::strlen(gMenuName), b = std::strlen(gMessageName);
  auto* text = static_cast<char*>(Xalloc(a + b + 2));
  if (!text) {
    LogPrintf("QMX: Unable to create text property\n");
    return;
  }
  std::memcpy(text, gMenuName, a + 1);
  std::memcpy(text + a + 1, gMessageName, b + 1);
  for (int i = 0; i < ScreenCount; ++i) {
    if (!WindowTable[i]) continue;
    if (ChangePropertyNotify(WindowTable[i], property, XA_STRING, 8, 0, static_cast<uint32_t>(a + b + 1), text,
                             true) == BadAlloc)
      LogPrintf("QMX: Failed to add property on root window %d\n", i);
  }
  XallocFree(text);
}

// The number of elements of a path text.
int PathElementCount(const char* path) {
  int n = 0;
  bool in = false;
  for (const char* p = path; *p; ++p) {
    bool sep = *p == ',' || *p == ';' || *p == '\t';
    if (!sep && !in) ++n;
    in = !sep;
  }
  return n;
}

ColormapRecord* RootColormap(WindowRecord* w) {
  if (!w) return nullptr;
  WindowRecord* root = w;
  while (root->parent) root = root->parent;
  uint32_t id = 0;
  for (WindowRecord* p = w; p && !id; p = p->parent)
    if (p->optional) id = p->optional->colormap;
  if (!id && root->optional) id = root->optional->colormap;
  return id ? static_cast<ColormapRecord*>(LookupResourceOfType(id, RT_COLORMAP)) : nullptr;
}

void LogStoreError(int error) {
  if (error == BadAccess) LogPrintf("QMX: StoreColors() returns BadAccess error\n");
  if (error == BadColor) LogPrintf("QMX: StoreColors() returns BadColor error\n");
  if (error == BadValue) LogPrintf("QMX: StoreColors() returns BadValue error\n");
}

ColorItem ItemOf(uint32_t cell, COLORREF c) {
  return ColorItem{cell, static_cast<uint16_t>(GetRValue(c) * 256), static_cast<uint16_t>(GetGValue(c) * 256),
                   static_cast<uint16_t>(GetBValue(c) * 256), 7};
}

QMXColorRecord RecordOf(int entry, uint32_t cell, COLORREF c) {
  return QMXColorRecord{entry, cell, static_cast<uint16_t>(GetRValue(c) * 256),
                        static_cast<uint16_t>(GetGValue(c) * 256), static_cast<uint16_t>(GetBValue(c) * 256), 7};
}

}  // namespace

void QMXInitFonts() {
  if (!ComputeDesktopFonts(gMenuName, gMessageName, false)) return;
  // The element joins a default path of one element.
  char* path = gCoreSettings.fontPath;
  if (PathElementCount(path) == 1) {
    size_t n = std::strlen(path);
    bool sep = n > 0 && (path[n - 1] == ',' || path[n - 1] == ';' || path[n - 1] == '\t');
    if (n + (sep ? 0 : 1) + 14 > kPathLimit) {
      LogPrintf("QMX Unable to add QMX fonts to xserver\n");
      return;
    }
    if (!sep) std::strncat(path, ",", sizeof gCoreSettings.fontPath - n - 1);
    QMXAddFontPath(path, sizeof gCoreSettings.fontPath);
  }
  ComputeDesktopFonts(gMenuName, gMessageName, true);
  PublishFontScheme();
}

void QMXUpdateFonts(int reset) {
  char menu[MaxFontNameLength], message[MaxFontNameLength];
  if (!ComputeDesktopFonts(menu, message, true)) return;
  bool changed = std::strcmp(menu, gMenuName) != 0 || std::strcmp(message, gMessageName) != 0;
  std::memcpy(gMenuName, menu, sizeof gMenuName);
  std::memcpy(gMessageName, message, sizeof gMessageName);
  if (reset && changed) SetFontPathString(gCoreSettings.fontPath);
  PublishFontScheme();
}

void QMXRebuildDesktopFonts() {
  char menu[MaxFontNameLength], message[MaxFontNameLength];
  ComputeDesktopFonts(menu, message, true);
}

const char* QMXMenuFontName() { return gMenuName; }
const char* QMXMessageFontName() { return gMessageName; }

int QMXPutColorTable(const QMXColorRecord* records, WindowRecord* window) {
  Atom property = Intern("NB_COLOR_PROPS");
  if (property == None || property == BAD_RESOURCE) {
    LogPrintf("QMX: could not add NbColorTablePropName onto root window\n");
    return 10;
  }
  auto* values = XallocArray<int32_t>(6 * QMXColorCount);
  if (!values) {
    LogPrintf("QMX: malloc() failed in QMXPutColorTable()\n");
    return 11;
  }
  for (int i = 0; i < QMXColorCount; ++i) {
    const QMXColorRecord& r = records[i];
    int32_t* v = values + 6 * i;
    v[0] = static_cast<int16_t>(r.entry);
    v[1] = static_cast<int32_t>(r.pixel);
    v[2] = r.red;
    v[3] = r.green;
    v[4] = r.blue;
    v[5] = r.flags;
  }
  int st = ChangePropertyNotify(window, property, property, 32, 0, 6 * QMXColorCount, values, true);
  XallocFree(values);
  if (st == BadAlloc) {
    LogPrintf("QMX: Failed to add %s property on root window\n", "NB_COLOR_PROPS");
    return 11;
  }
  return 0;
}

void QMXInitColormap(WindowRecord* root) {
  InitColorTable();
  for (int i = 0; i < QMXColorCount; ++i) gSavedSystem[i] = GetSysColor(i);
  // The root's background as it is now is what shows the desktop.
  gDesktopPixmap = nullptr;
  if (root && BackgroundKind(root) == BackgroundPixmap && root->background.pixmap) {
    gDesktopPixmap = root->background.pixmap;
    gDesktopPixmapSerial = gDesktopPixmap->drawable.serialNumber;
  }
  ColormapRecord* cmap = RootColormap(root);
  if (!cmap) return;
  auto* items = XallocArray<ColorItem>(QMXColorCount);
  auto* records = XallocArray<QMXColorRecord>(QMXColorCount);
  if (!items || !records) {
    LogPrintf("QMX: malloc() failed in QMXInitColormap()\n");
    XallocFree(items);
    XallocFree(records);
    return;
  }
  // The cells are the ones the allocation hands out.
  uint32_t pixels[QMXColorCount] = {};
  uint32_t masks[1] = {};
  int st = AllocColorCellsCore(0, cmap, QMXColorCount, 0, false, pixels, masks);
  if (st != Success) {
    if (st == BadColor)
      LogPrintf("QMX: AllocColorCells() returns BadColor in QMXInitColormap\n");
    else if (st == BadValue)
      LogPrintf("QMX: AllocColorCells() returns BadValue in QMXInitColormap\n");
    else
      LogPrintf("QMX: AllocColorCells() returns an error in QMXInitColormap\n");
    XallocFree(items);
    XallocFree(records);
    return;
  }
  int n = 0;
  for (int i = 0; i < QMXColorCount; ++i) {
    QMXColorEntry& e = gColors[i];
    gCells[i] = pixels[i];
    records[i] = RecordOf(i, gCells[i], e.color);
    records[i].flags = 0;
    if (e.flags & 0x2) continue;
    e.color = GetSysColor(i);
    if (gCells[i] == 0) {
      LogPrintf("QMX unable to allocate colour cell in QMXInitColormap()\n");
      continue;
    }
    items[n++] = ItemOf(gCells[i], e.color);
    records[i] = RecordOf(i, gCells[i], e.color);
    e.flags |= 0x1;
  }
  if (n) LogStoreError(StoreColorsCore(cmap, n, items));
  QMXPutColorTable(records, root);
  XallocFree(items);
  XallocFree(records);
}

void QMXUpdateColors(WindowRecord* window, int force) {
  if (!window || !gColorsInitialised) return;
  bool changed = false;
  for (int i = 0; i < QMXColorCount; ++i)
    if (GetSysColor(i) != gSavedSystem[i]) changed = true;
  if (!changed) return;
  for (int i = 0; i < QMXColorCount; ++i) gSavedSystem[i] = GetSysColor(i);
  ColorItem items[QMXColorCount];
  QMXColorRecord records[QMXColorCount];
  int n = 0;
  for (int i = 0; i < QMXColorCount; ++i) {
    QMXColorEntry& e = gColors[i];
    COLORREF now = e.flags & 0x2 ? e.color : GetSysColor(i);
    if (!(e.flags & 0x2) && (now != e.color || force)) {
      e.color = now;
      if (gCells[i]) items[n++] = ItemOf(gCells[i], now);
    }
    records[i] = RecordOf(i, gCells[i], e.color);
  }
  if (ColormapRecord* cmap = RootColormap(window); cmap && n) LogStoreError(StoreColorsCore(cmap, n, items));
  QMXPutColorTable(records, window);
}

void QMXUpdateScrollBar(WindowRecord* window) {
  if (!window) return;
  Atom property = Intern("NBm_SIZE_SCHEME_INFO");
  if (property == None || property == BAD_RESOURCE) {
    LogPrintf("QMX: could not add NBmSizeSchemeProperty onto root window\n");
    return;
  }
  int32_t sizes[2] = {GetSystemMetrics(SM_CXHSCROLL), GetSystemMetrics(SM_CXVSCROLL)};
  if (ChangePropertyNotify(window, property, property, 32, 0, 2, sizes, true) == BadAlloc)
    LogPrintf("QMX: Failed to add %s property on root window\n", "NBm_SIZE_SCHEME_INFO");
}

PixmapRecord* DesktopLookPixmap() {
  // Only a pixmap the root still shows is looked at: the record may be gone
  // otherwise.
  WindowRecord* root = WindowTable[0];
  if (!gDesktopPixmap || !root || BackgroundKind(root) != BackgroundPixmap || root->background.pixmap != gDesktopPixmap)
    return nullptr;
  return gDesktopPixmap->drawable.serialNumber == gDesktopPixmapSerial ? gDesktopPixmap : nullptr;
}
