// The desktop-look fonts element: the tables are built like the Windows
// fonts' from the two desktop faces, size by size.
#include "fonts/desktop_fonts.h"

#include <cstdio>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/winfonts.h"

// QMXSetDesktopFonts fills this and the table build reads it, so the faces and range must be set
// before the element is initialised. A later change does not alter a directory already built.
QMXFontState gQMXFonts;

namespace {

// Sizes above this many points are not offered: the size tables stay small.
constexpr int32_t kLargestSize = 256;

// Stays -1 until QMXFontRegisterType has run.
int gTypeIndex = -1;

// State for one enumeration of faces, passed through the LPARAM. The sizes array is scratch space
// with largest + 1 slots, refilled for each weight and slant.
struct QMXBlock {
  uint16_t options;
  int32_t smallest;
  int32_t largest;
  HDC dc;
  FontDirectory* dir;
  WindowsFontSize* sizes;
};

struct SizeBlock {
  int logPixelsX;
  int logPixelsY;
  int weight;
  bool italic;
  int32_t largest;
  int32_t smallest;
  WindowsFontSize* sizes;
};

// Zero width marks an empty slot, so code that stores a size raises a computed width of 0 to 1
// where the slot must count. The -1 marker in slot 0 also counts as present.
bool Present(const WindowsFontSize& s) { return s.width != 0; }

// Returns 1 even for entries it skips, because 0 would end the enumeration. Weights match by whole
// hundreds, so 700 and 750 are the same.
int SizeEnumProc(const LOGFONT* lf, const TEXTMETRIC* tm, DWORD type, LPARAM data) {
  auto* b = reinterpret_cast<SizeBlock*>(data);
  if (lf->lfWeight / 100 != b->weight / 100 || (lf->lfItalic != 0) != b->italic) return 1;
  if (type & RASTER_FONTTYPE) {
    LONG aspect = tm->tmDigitizedAspectY > 0 ? tm->tmDigitizedAspectY : 96;
    // Point size from the height without internal leading, rounded to nearest. Height 16, leading
    // 3 and aspect 96 give (48 + 13 * 72) / 96 = 10.
    int64_t p = (aspect / 2 + (int64_t{tm->tmHeight} - tm->tmInternalLeading) * 72) / aspect;
    if (p >= b->smallest && p <= b->largest && p >= 0)
      b->sizes[p] = {tm->tmAveCharWidth > 0 ? tm->tmAveCharWidth : 1, tm->tmHeight};
    return 1;
  }
  if (b->largest <= 0 || tm->tmHeight <= 0) return 1;
  // A face that is not raster gets a single slot, the largest, from which CollectSizes scales the
  // others. With largest 14 at 96 dpi the height is 14 * 96 / 72 = 18; an average width of 7 at
  // height 16 becomes 7 * 18 / 16 = 7.
  int32_t height = b->largest * b->logPixelsY / 72;
  int32_t width = static_cast<int32_t>(int64_t{tm->tmAveCharWidth} * height / tm->tmHeight);
  b->sizes[b->largest] = {width > 0 ? width : 1, height};
  return 1;
}

// The sizes of one weight and slant of a face into the table; the number
// of sizes found.
int CollectSizes(HDC dc, const char* face, DWORD type, int weight, bool italic, bool scaling, WindowsFontSize* sizes,
                 int32_t smallest, int32_t largest) {
  if (largest < 0) return 0;
  for (int32_t i = 0; i <= largest; ++i) sizes[i] = {0, 0};
  SizeBlock b{GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), weight, italic, largest, smallest, sizes};
  if (b.logPixelsY <= 0) b.logPixelsY = 96;
  EnumFonts(dc, face, SizeEnumProc, reinterpret_cast<LPARAM>(&b));
  int found = 0;
  for (int32_t i = 0; i <= largest; ++i) found += Present(sizes[i]);
  if (!scaling) return found;

  enum { None, Integer, Doubling, Any } how = Any;
  int limit = largest;
  const int caps = GetDeviceCaps(dc, TEXTCAPS);
  if (type & DEVICE_FONTTYPE) {
    // The most flexible scaling the device reports wins: continuous, then integer multiples, then
    // doubling.
    how = (caps & TC_SA_CONTIN) ? Any : (caps & TC_SA_INTEGER) ? Integer : (caps & TC_SA_DOUBLE) ? Doubling : None;
  } else if (type & RASTER_FONTTYPE) {
    how = Integer;
    limit = 8;
  }
  // A weight or slant the face does not have gets no sizes, scalable or not.
  if (found == 0) return 0;
  int count = 0;
  // Only fonts that are neither raster nor device get the marker in slot 0. Its negative width
  // tells it apart from a real size.
  if (how == Any && !(type & (RASTER_FONTTYPE | DEVICE_FONTTYPE))) {
    sizes[0] = {-1, 0};
    ++count;
  }
  // Going downwards means a slot is filled from the largest size that fits it, and slots filled on
  // the way lie above s, so they are never scaled a second time.
  for (int32_t s = largest; s >= smallest && s > 0; --s) {
    if (!Present(sizes[s]) || sizes[s].width < 0) continue;
    ++count;
    const WindowsFontSize base = sizes[s];
    auto scaled = [&](int32_t t) {
      return WindowsFontSize{static_cast<int32_t>(int64_t{base.width} * t / s),
                             static_cast<int32_t>(int64_t{base.height} * t / s)};
    };
    if (how == Any) {
      // One base serves every second size from the smallest up, and the loop then ends. With base
      // 14, width 7 and height 18, size 8 becomes width 4 and height 10. Slots of zero or below
      // are skipped, which protects the marker.
      for (int32_t t = smallest; t <= largest; t += 2) {
        if (t <= 0) continue;
        sizes[t] = scaled(t);
        if (sizes[t].width == 0) sizes[t].width = 1;
        ++count;
      }
      break;
    }
    if (how == Integer) {
      // Sizes the face really has are kept; only empty slots are filled. Base 10 with largest 40
      // adds 20, 30 and 40. The 64-bit product cannot overflow before the range test.
      for (int64_t j = 2; j <= limit && j * s <= largest; ++j)
        if (!Present(sizes[j * s])) {
          sizes[j * s] = scaled(static_cast<int32_t>(j * s));
          ++count;
        }
    } else if (how == Doubling) {
      for (int64_t t = 2 * int64_t{s}; t <= largest; t *= 4)
        if (!Present(sizes[t])) {
          sizes[t] = scaled(static_cast<int32_t>(t));
          ++count;
        }
    }
  }
  return count > found ? count : found;
}

int FaceEnumProc(const LOGFONT* lf, const TEXTMETRIC* tmIn, DWORD type, LPARAM data) {
  auto* b = reinterpret_cast<QMXBlock*>(data);
  char face[LF_FACESIZE + 1];
  // A face name may fill the whole field without a terminator, so one is added before comparing.
  std::memcpy(face, lf->lfFaceName, LF_FACESIZE);
  face[LF_FACESIZE] = 0;
  if (std::strcmp(face, gQMXFonts.firstFace) != 0 && std::strcmp(face, gQMXFonts.secondFace) != 0) return 1;
  const bool raster = (type & RASTER_FONTTYPE) != 0;
  const bool device = (type & DEVICE_FONTTYPE) != 0;
  if ((lf->lfCharSet != 0 && !(b->options & QMXOtherCharsets)) || (raster && !(b->options & QMXRasterFonts)) ||
      (!raster && !(b->options & QMXScalableFonts)) || (device && !(b->options & QMXDeviceFonts)))
    return 1;
  bool canItalic = false, canBold = false;
  if (b->options & QMXAskDevice) {
    if (device) {
      int caps = GetDeviceCaps(b->dc, TEXTCAPS);
      canItalic = (caps & TC_IA_ABLE) != 0;
      canBold = (caps & TC_EA_DOUBLE) != 0;
    } else {
      canItalic = canBold = true;
    }
  }
  TEXTMETRIC tm = *tmIn;
  // Outline and device faces take the display's resolution in place of their own digitized aspect.
  if (!raster) {
    tm.tmDigitizedAspectX = GetDeviceCaps(b->dc, LOGPIXELSX);
    tm.tmDigitizedAspectY = GetDeviceCaps(b->dc, LOGPIXELSY);
  }
  const bool scaling = (b->options & QMXScaleSizes) != 0;
  for (int weight = 900; weight >= 100; weight -= 100) {
    const int k = weight / 100;
    bool mark = false;
    // Both slants share one table, so the italic entries must be added before the upright call
    // clears it.
    int italics = CollectSizes(b->dc, face, type, weight, true, scaling, b->sizes, b->smallest, b->largest);
    if (italics > 0) {
      AddWindowsFontEntries(b->dir, *lf, tm, b->sizes, b->largest, true, k);
      // Emboldening doubles the weight class, for example 4 to 8. The limit of 4 keeps the result
      // below 9.
      if (k <= 4 && canBold) {
        AddWindowsFontEntries(b->dir, *lf, tm, b->sizes, b->largest, true, 2 * k);
        mark = true;
      }
    }
    int uprights = CollectSizes(b->dc, face, type, weight, false, scaling, b->sizes, b->smallest, b->largest);
    if (uprights > 0) {
      AddWindowsFontEntries(b->dir, *lf, tm, b->sizes, b->largest, false, k);
      // With no real italic at this weight, the upright sizes are entered again as italic.
      if (italics == 0 && canItalic) AddWindowsFontEntries(b->dir, *lf, tm, b->sizes, b->largest, true, k);
      if (k <= 4 && !mark && canBold) {
        AddWindowsFontEntries(b->dir, *lf, tm, b->sizes, b->largest, false, 2 * k);
        if (canItalic) AddWindowsFontEntries(b->dir, *lf, tm, b->sizes, b->largest, true, 2 * k);
        mark = true;
      }
    }
  }
  return 1;
}

// On success the caller owns the directory in *out; on failure *out stays null and everything
// acquired here is released.
int QMXBuildFontTable(FontDirectory** out) {
  *out = nullptr;
  FontDirectory* dir = MakeFontDirectory("ORV QMX Fonts", 1);
  if (!dir) return FontBadElement;
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  int32_t largest = gQMXFonts.largest < 0 ? 0 : gQMXFonts.largest > kLargestSize ? kLargestSize : gQMXFonts.largest;
  // Slots are indexed by point size from 0 to largest inclusive, hence the extra one.
  auto* sizes = XallocArray<WindowsFontSize>(static_cast<size_t>(largest) + 1);
  if (!dc || !sizes) {
    if (dc) DeleteDC(dc);
    XallocFree(sizes);
    FreeFontDirectory(dir);
    return FontBadElement;
  }
  QMXBlock block{gQMXFonts.options, gQMXFonts.smallest, largest, dc, dir, sizes};
  EnumFonts(dc, nullptr, FaceEnumProc, reinterpret_cast<LPARAM>(&block));
  DeleteDC(dc);
  XallocFree(sizes);
  SortFontDirectory(dir);
  *out = dir;
  return FontOk;
}

}  // namespace

// Takes the two heights as the ends of the size range and widens it by margin, except at an end
// already at 6 or less, or 40 or more. Heights 12 and 16 with margin 4 give 8 to 20.
void QMXSetDesktopFonts(const LOGFONT& first, const LOGFONT& second, int margin) {
  std::snprintf(gQMXFonts.firstFace, sizeof gQMXFonts.firstFace, "%.*s", LF_FACESIZE, first.lfFaceName);
  std::snprintf(gQMXFonts.secondFace, sizeof gQMXFonts.secondFace, "%.*s", LF_FACESIZE, second.lfFaceName);
  int32_t a = first.lfHeight, b = second.lfHeight;
  int32_t smallest = a < b ? a : b;
  int32_t largest = a < b ? b : a;
  if (smallest > 6) smallest -= margin;
  if (largest < 40) largest += margin;
  gQMXFonts.smallest = smallest;
  gQMXFonts.largest = largest;
  gQMXFonts.options = 0x3F;
}

// The capacity is that of the whole buffer, terminator included; the 13 is the length of the name.
// If it does not fit, path is left unchanged.
void QMXAddFontPath(char* path, size_t capacity) {
  static const char kName[] = "ORV QMX Fonts";
  size_t used = std::strlen(path);
  if (capacity < used + 13 + 1) {
    LogPrintf("QMX: Unable to add QMX fonts to xserver font path\n");
    return;
  }
  std::strncat(path, kName, capacity - used - 1);
}

// Must match the name QMXAddFontPath appends, exactly and in full. A null name gives 0.
int QMXFontNameCheck(const char* name) { return name && std::strcmp(name, "ORV QMX Fonts") == 0; }

int QMXFontInitElement(FontPathElement* fpe) {
  FontDirectory* dir = nullptr;
  int st = QMXBuildFontTable(&dir);
  if (st != FontOk) return st;
  fpe->privateData = dir;
  return FontOk;
}

// Only the name check and initialisation are its own. The Windows font handlers do the rest, so
// the element's privateData has to be a FontDirectory.
void QMXFontRegisterType() {
  gTypeIndex = RegisterFontPathType(QMXFontNameCheck, QMXFontInitElement, WinFontFreeElement, WinFontResetElement,
                                    WinFontOpenFont, WinFontCloseFont, WinFontListFonts,
                                    WinFontStartListFontsWithInfo, WinFontListNextWithInfo, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
}

int QMXFontTypeIndex() { return gTypeIndex; }
