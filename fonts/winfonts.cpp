// The "Windows fonts" element's set-up: the faces the registry names are
// enumerated through GDI, and each TrueType style gets one name per X
// character set its Windows character set yields.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/winfonts.h"
#include "fonts/xlfd.h"
#include "platform/win32/registry.h"

// Turns the faces listed in the registry into the entries of a font directory. An element's set-up
// builds the directory, reads the numbered registry values into the global face table, and has GDI
// enumerate each face with a callback that adds four styles. Each style is formatted into an X
// name, lowered and filed as scalable or fixed; the finished directory is sorted and handed to the
// path element, which frees it later. The options must be set before the build, because it takes a
// copy of them, and the face table must hold a face before its names are formatted.
RegisteredFace gRegisteredFaces[MaxRegisteredFaces];
int gRegisteredFaceCount = 0;

namespace {

int32_t gOptions = 0;
int32_t gMinSize = 1;
int32_t gMaxSize = 256;
// Options of the latest enumeration, stored by the callback and read by AddWindowsFontEntries,
// which has no parameter for them. Stays 0 until GDI reports a first face.
int32_t gEnumeratedOptions = 0;

// Travels through GDI as the callback's LPARAM. It lives on the builder's stack, so it is valid
// only while the enumeration runs.
struct EnumBlock {
  HDC dc;
  int32_t options;
  int32_t minSize;
  int32_t maxSize;
  FontDirectory* dir;
  const RegisteredFace* face;
};

// Maps a weight to its hundreds and clamps the index to 0..9: 400 gives "Normal", 700 gives
// "Bold", and 1000 or more gives "Heavy".
const char* WeightName(LONG weight) {
  static const char* const kNames[10] = {"Thin",   "Thin",     "Extralight", "Light",     "Normal",
                                         "Medium", "Semibold", "Bold",       "Extrabold", "Heavy"};
  LONG i = weight / 100;
  if (i < 0) i = 0;
  if (i > 9) i = 9;
  return kNames[i];
}

// The codes are Windows character set values plus the extra ones AddWindowsFontEntries picks for
// Shift-JIS. Each answer holds exactly one dash, which the 14-dash test in AddWindowsFontName
// counts on.
const char* CharsetName(int code) {
  switch (code) {
    case 0: return "ISO8859-0";
    case 128: return "SHIFTJIS-0";
    case 200: return "JISX0201.1976-0";
    case 201: return "JISX0208.1983-0";
    case 202: return "ORG_KANA-0";
    case 204: return "EUC-0";
    default: return "MSWINFONT-SPECIFIC";
  }
}

// The X family of a face: the registry's name for it. A face that is not
// registered (a desktop-look face) goes by its own name.
const char* XFamilyForFace(const char* faceName) {
  for (int i = 0; i < gRegisteredFaceCount; ++i)
    if (std::strncmp(gRegisteredFaces[i].faceName, faceName, sizeof gRegisteredFaces[i].faceName) == 0)
      return gRegisteredFaces[i].familyName;
  // The result may be the argument itself, so it lasts no longer than the caller's buffer.
  return faceName[0] ? faceName : "UNKNOWN_FACE";
}

// A name that doesn't fit is dropped silently, and so is one the directory can't take; the other
// names still go in.
void AddOne(FontDirectory* dir, const WindowsFontRecord& rec, const TEXTMETRIC& tm) {
  char name[MaxFontNameLength];
  if (!FormatWindowsFontName(name, rec.logFont, tm, rec.pointSize, rec.encodingCode, nullptr)) return;
  char lowered[MaxFontNameLength];
  LowerLatin1Copy(lowered, name, std::strlen(name));
  AddWindowsFontName(dir, rec, lowered);
}

int WindowsFont(const LOGFONT* lf, const TEXTMETRIC* tm, DWORD type, LPARAM data) {
  auto* block = reinterpret_cast<EnumBlock*>(data);
  const RegisteredFace* face = block->face;
  const bool trueType = (type & TRUETYPE_FONTTYPE) != 0;
  LogPrintf("WindowsFont : TTF Name[%s] X FamilyName[%s] BaseLine[%d] STATUS[%s].\n", face->faceName,
            face->familyName, face->baseline, trueType ? "Use" : "Unuse");
  gEnumeratedOptions = block->options;
  // Returning 1 keeps GDI enumerating, so a face that is not TrueType is passed over without
  // ending the run.
  if (!trueType || !(block->options & WinFontOfferFaces)) return 1;
  static constexpr struct {
    int weight;
    bool italic;
  } kStyles[4] = {{4, false}, {4, true}, {7, false}, {7, true}};
  static const WindowsFontSize kScalable[1] = {{-1, 0}};
  for (const auto& s : kStyles) AddWindowsFontEntries(block->dir, *lf, *tm, kScalable, 0, s.italic, s.weight);
  return 1;
}

// "Face,Family,Baseline;" into a registered face; false for a value that
// lacks a part.
bool ParseFaceValue(const char* text, RegisteredFace* out) {
  const char* c1 = std::strchr(text, ',');
  if (!c1) return false;
  const char* c2 = std::strchr(c1 + 1, ',');
  if (!c2) return false;
  const char* semi = std::strchr(c2 + 1, ';');
  if (!semi) return false;
  // Nothing is written to *out until all three separators are found. "Arial,Helv,12;" gives face
  // "Arial" (5 characters), family "Helv" (4) and baseline 12; text after the semicolon is
  // ignored, overlong names are cut, and a baseline without digits becomes 0.
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->faceName, sizeof out->faceName, "%.*s", static_cast<int>(c1 - text), text);
  std::snprintf(out->familyName, sizeof out->familyName, "%.*s", static_cast<int>(c2 - c1 - 1), c1 + 1);
  char number[32];
  std::snprintf(number, sizeof number, "%.*s", static_cast<int>(semi - c2 - 1), c2 + 1);
  long b = std::strtol(number, nullptr, 10);
  if (b > 1000) b = 1000;
  if (b < -1000) b = -1000;
  out->baseline = static_cast<int32_t>(b);
  return true;
}

void ReadRegisteredFaces(EnumBlock* block) {
  gRegisteredFaceCount = 0;
  std::memset(gRegisteredFaces, 0, sizeof gRegisteredFaces);
  char keyName[128];
  std::snprintf(keyName, sizeof keyName, "%s\\%s\\%s", "SOFTWARE\\ORV\\XTavrin", "Settings", "Font");
  HKEY key = nullptr;
  int complete = 0;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // Numbers may have gaps: a missing or malformed value is skipped and the next one tried. Each
    // number adds at most one face, so the table can't overflow.
    for (int n = 1; n <= MaxRegisteredFaces; ++n) {
      char valueName[16];
      std::snprintf(valueName, sizeof valueName, "Name%d", n);
      char text[128];
      DWORD size = sizeof text;
      DWORD type = 0;
      if (RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS)
        continue;
      // The value need not end in a NUL of its own.
      text[size < sizeof text ? size : sizeof text - 1] = 0;
      RegisteredFace face;
      if (!ParseFaceValue(text, &face)) continue;
      // The face enters the table and is counted before EnumFontsA runs, since the callback
      // formats names through XFamilyForFace, which searches only the counted entries. Enumerating
      // first would give the face its own name as family.
      gRegisteredFaces[gRegisteredFaceCount] = face;
      block->face = &gRegisteredFaces[gRegisteredFaceCount];
      ++gRegisteredFaceCount;
      ++complete;
      EnumFontsA(block->dc, face.faceName, WindowsFont, reinterpret_cast<LPARAM>(block));
    }
    RegCloseKey(key);
  }
  if (!complete) LogPrintf("Windows font not loaded.\n");
}

}  // namespace

void AddWindowsFontEntries(FontDirectory* dir, const LOGFONT& lf, const TEXTMETRIC& tm, const WindowsFontSize* sizes,
                           int largest, bool italic, int weightClass) {
  const int32_t options = gEnumeratedOptions;
  // The upper bound is inclusive: largest is the last valid index, so 0 means an array of one
  // size. Sizes of width 0 are skipped.
  for (int index = 0; index <= largest; ++index) {
    if (sizes[index].width == 0) continue;
    WindowsFontRecord rec{};
    rec.pointSize = index;
    rec.xResolution = tm.tmDigitizedAspectX;
    rec.yResolution = tm.tmDigitizedAspectY;
    rec.logFont = lf;
    rec.logFont.lfWeight = weightClass * 100;
    rec.logFont.lfItalic = italic ? 1 : 0;
    rec.logFont.lfHeight = sizes[index].height;
    // A width of -1 passes the zero test above and becomes lfWidth 0.
    rec.logFont.lfWidth = sizes[index].width == -1 ? 0 : sizes[index].width;
    if (tm.tmCharSet == SHIFTJIS_CHARSET) {
      int codes[5];
      int n = 0;
      // A Shift-JIS face gets two names (200, 201) or, with the option set, five in the order 128,
      // 204, 200, 201, 202, which just fills codes.
      if (options & WinFontShiftJisNames) codes[n++] = 128, codes[n++] = 204;
      codes[n++] = 200;
      codes[n++] = 201;
      if (options & WinFontShiftJisNames) codes[n++] = 202;
      for (int i = 0; i < n; ++i) {
        rec.encodingCode = codes[i];
        AddOne(dir, rec, tm);
      }
      continue;
    }
    rec.encodingCode = tm.tmCharSet;
    AddOne(dir, rec, tm);
  }
}

void WinFontSetOptions(int options, int minSize, int maxSize) {
  gOptions = options;
  gMinSize = minSize;
  gMaxSize = maxSize;
}

int32_t WinFontEnumeratedOptions() { return gEnumeratedOptions; }

bool FormatWindowsFontName(char* out, const LOGFONT& lf, const TEXTMETRIC& tm, int pointSize, int encodingCode,
                           const char* addStyle) {
  // lfFaceName may use all its bytes without a NUL, hence the extra one. The format and the
  // charset together make 14 dashes, provided the family has none.
  char face[LF_FACESIZE + 1];
  std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
  face[LF_FACESIZE] = 0;
  int n = std::snprintf(out, MaxFontNameLength, "-Microsoft Windows-%s-%s-%c-Normal-%s-%d-%d-%d-%d-%c-%d-%s",
                        XFamilyForFace(face), WeightName(lf.lfWeight), lf.lfItalic ? 'I' : 'R',
                        addStyle ? addStyle : "", static_cast<int>(lf.lfHeight), ClampToInt32(pointSize * 10.0),
                        static_cast<int>(tm.tmDigitizedAspectX), static_cast<int>(tm.tmDigitizedAspectY),
                        (tm.tmPitchAndFamily & TMPF_FIXED_PITCH) ? 'P' : 'M', ClampToInt32(lf.lfWidth * 10.0),
                        CharsetName(encodingCode));
  // A truncated name is refused, as snprintf then answers the full length it needed.
  return n > 0 && n < MaxFontNameLength;
}

// Copies both record and name, so the caller keeps its own. Returns 1 when the entry is filed, 0
// when the name is too long or memory runs out, with the partly built entry freed.
int AddWindowsFontName(FontDirectory* dir, const WindowsFontRecord& record, const char* name) {
  size_t n = std::strlen(name);
  if (n >= MaxFontNameLength) return 0;
  FontEntry e{};
  e.name = FontStrndup(name, n);
  auto* rec = static_cast<WindowsFontRecord*>(XallocZeroed(1, sizeof(WindowsFontRecord)));
  if (!e.name || !rec) {
    XallocFree(e.name);
    XallocFree(rec);
    return 0;
  }
  *rec = record;
  e.windowsRecord = rec;
  e.length = static_cast<int16_t>(n);
  e.dashes = static_cast<int16_t>(CountDashes(e.name, n));
  char parsed[MaxFontNameLength];
  std::memcpy(parsed, name, n + 1);
  ScalableValues vals;
  // Only a full 14-dash name whose pixel size parses as 0 is scalable; anything else is filed
  // below as a fixed entry under its literal name.
  if (e.dashes == 14 && ParseXlfdName(parsed, &vals, XlfdParseOnly) && vals.pixel == 0) {
    e.type = FontEntryWindowsScalable;
    e.extra = static_cast<ScalableExtra*>(XallocZeroed(1, sizeof(ScalableExtra)));
    if (!e.extra) {
      FreeWindowsFontEntry(&e);
      return 0;
    }
    ScalableValues& d = e.extra->defaults;
    if ((vals.supplied & PointSizeMask) == PointSizeScalar && vals.point == DefaultFontPointSize()) {
      d = vals;
    } else {
      // Otherwise the defaults are 12 point, held as 120 tenths. The resolution comes from the
      // name if both parts are positive, else from the first screen resolution, else 75 by 75.
      std::memset(&d, 0, sizeof d);
      d.supplied = PointSizeScalar;
      d.pointMatrix[0] = d.pointMatrix[3] = 12;
      d.point = 120;
      d.pixel = -1;
      d.width = -1;
      if (vals.x > 0 && vals.y > 0) {
        d.x = vals.x;
        d.y = vals.y;
      } else {
        int count = 0;
        const FontResolution* res = ScreenResolutionsForFonts(&count);
        d.x = count > 0 ? res->xResolution : 75;
        d.y = count > 0 ? res->yResolution : 75;
      }
    }
    CompleteScalableValues(&d, &d);
    if (!AddFontEntry(&dir->scalable, &e)) {
      FreeWindowsFontEntry(&e);
      return 0;
    }
    return 1;
  }
  e.type = FontEntryWindowsFixed;
  if (!AddFontEntry(&dir->nonScalable, &e)) {
    FreeWindowsFontEntry(&e);
    return 0;
  }
  return 1;
}

void FreeWindowsFontEntry(FontEntry* e) { FreeFontEntry(e); }

int BuildWindowsFontTable(FontDirectory** out) {
  *out = nullptr;
  FontDirectory* dir = MakeFontDirectory("Windows fonts", 1);
  if (!dir) return FontBadElement;
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) {
    FreeFontDirectory(dir);
    return FontBadElement;
  }
  EnumBlock block{};
  block.dc = dc;
  block.options = gOptions;
  // Both limits are brought into 1..256 here, not when they are set: 0 becomes 1 and 300 becomes
  // 256.
  block.minSize = gMinSize < 1 ? 1 : gMinSize > 256 ? 256 : gMinSize;
  block.maxSize = gMaxSize > 256 ? 256 : gMaxSize < 1 ? 1 : gMaxSize;
  block.dir = dir;
  // Finding no registered face is no failure: the build still succeeds, with an empty directory.
  ReadRegisteredFaces(&block);
  DeleteDC(dc);
  SortFontDirectory(dir);
  *out = dir;
  return FontOk;
}

// ---- the element type ----

int WinFontNameCheck(const char* name) { return name && std::strcmp(name, "Windows fonts") == 0; }

int WinFontInitElement(FontPathElement* fpe) {
  FontDirectory* dir = nullptr;
  int st = BuildWindowsFontTable(&dir);
  if (st != FontOk) return st;
  // The element now owns the directory until WinFontFreeElement; on failure privateData is left
  // untouched.
  fpe->privateData = dir;
  return FontOk;
}

int WinFontResetElement(FontPathElement*) { return FontResetRefused; }

int WinFontFreeElement(FontPathElement* fpe) {
  FreeFontDirectory(static_cast<FontDirectory*>(fpe->privateData));
  fpe->privateData = nullptr;
  return FontOk;
}

void WinFontRegisterType() {
  RegisterFontPathType(WinFontNameCheck, WinFontInitElement, WinFontFreeElement, WinFontResetElement,
                       WinFontOpenFont, WinFontCloseFont, WinFontListFonts, WinFontStartListFontsWithInfo,
                       WinFontListNextWithInfo, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
