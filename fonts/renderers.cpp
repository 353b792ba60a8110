// The renderers chosen by file suffix, and the ".pcf" renderer's opening
// of whole files.
#include "fonts/renderers.h"

#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/fonfile.h"
#include "fonts/fontfile.h"

namespace {

// Chooses a font renderer by the end of a file's name and opens PCF files for it. The table here
// is registered entry by entry into a growing array of pointers, which the matcher searches in
// order, so registration must come before any match. Opening or querying a PCF file reads and
// unpacks it whole, passes the bytes to the PCF reader, and frees them before returning.
FontRenderer gRenderers[] = {
    {".fon", 4, FonRendererOpen, nullptr, FonRendererInfo, nullptr, 0, RendererCapMatrix | RendererCapCharSubset},
    {".pcf", 4, PcfRendererOpen, PcfRendererOpenScaled, PcfRendererInfo, PcfRendererScaledInfo, 0,
     RendererCapMatrix | RendererCapCharSubset},
    // The font directories of Debian's packages hold their PCF files gzipped.
    {".pcf.gz", 7, PcfRendererOpen, PcfRendererOpenScaled, PcfRendererInfo, PcfRendererScaledInfo, 0,
     RendererCapMatrix | RendererCapCharSubset},
};

// Lives for the whole run: registering again at a new generation adds nothing.
FontRenderer** gRegistered = nullptr;
int gRegisteredCount = 0;

}  // namespace

// Returns 1 both for a new renderer and for a suffix already registered, and 0 only when the array
// cannot grow. The renderer is kept by pointer, so it must outlive the registration.
int RegisterFontRenderer(FontRenderer* renderer) {
  for (int i = 0; i < gRegisteredCount; ++i)
    if (std::strcmp(gRegistered[i]->suffix, renderer->suffix) == 0) return 1;
  auto* grown = XallocResizeArray<FontRenderer*>(gRegistered, static_cast<size_t>(gRegisteredCount) + 1);
  if (!grown) return 0;
  gRegistered = grown;
  // The number is the renderer's index in the registered array.
  renderer->number = gRegisteredCount;
  gRegistered[gRegisteredCount++] = renderer;
  return 1;
}

void RegisterFontRenderers() {
  for (auto& r : gRenderers) RegisterFontRenderer(&r);
}

FontRenderer* MatchFontRenderer(const char* fileName) {
  size_t n = std::strlen(fileName);
  for (int i = 0; i < gRegisteredCount; ++i) {
    FontRenderer* r = gRegistered[i];
    size_t s = static_cast<size_t>(r->suffixLength);
    // The length test keeps the comparison from starting before the name. Only the very end
    // counts, so "a.pcf.gz" does not match ".pcf".
    if (n >= s && std::strcmp(fileName + n - s, r->suffix) == 0) return r;
  }
  return nullptr;
}

namespace {

// A PCF file (unpacked when gzipped) read into a new record by `load`.
template <typename Load>
int LoadPcfFile(const char* path, const char* who, FontRecord** out, Load load) {
  size_t length = 0;
  int status = 0;
  uint8_t* data = ReadFontFileInflated(path, MaxFontFileBytes, &length, &status);
  if (!data) {
    // A missing file is not logged; other read failures are.
    if (status != FontFileMissing) LogPrintf("%s: %s cannot be read", who, path);
    return FontBadName;
  }
  auto* font = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  if (!font) {
    XallocFree(data);
    return FontNoMemory;
  }
  font->refcount = 0;
  font->maxPrivate = -1;
  font->privates = nullptr;
  int st = load(font, data, length);
  // The bytes go away whatever the outcome, so `load` must leave no pointers into them in the
  // font.
  XallocFree(data);
  if (st != FontOk) {
    LogPrintf("%s: %s is not a usable PCF file", who, path);
    // Only the record itself is freed here; `load` must already have released whatever it attached
    // to it.
    XallocFree(font);
    return st;
  }
  *out = font;
  return FontOk;
}

}  // namespace

int PcfRendererOpen(FontPathElement* fpe, FontRecord** out, uint32_t flags, FontEntry* entry, const char* path,
                    uint32_t format, uint32_t formatMask, FontRecord* avoid) {
  int bit, byte, glyph, scan, image = 0;
  DefaultGlyphFormat(&bit, &byte, &glyph, &scan);
  // This call takes scan before glyph, the reverse of the order in DefaultGlyphFormat and
  // PcfFileLoadFont.
  CheckBitmapFormat(format, formatMask, &bit, &byte, &scan, &glyph, &image);
  return LoadPcfFile(path, "PcfRendererOpen", out, [&](FontRecord* font, const uint8_t* data, size_t length) {
    return PcfFileLoadFont(font, data, length, bit, byte, glyph, scan);
  });
}

int PcfRendererLoadMetrics(const char* path, FontRecord** out) {
  return LoadPcfFile(path, "PcfRendererLoadMetrics", out, PcfFileLoadMetrics);
}

int PcfRendererInfo(FontPathElement* fpe, FontInfo* info, FontEntry* entry, const char* path) {
  // A name that no registered renderer matches is refused before the file is touched.
  if (!MatchFontRenderer(path)) return FontBadName;
  size_t length = 0;
  int status = 0;
  uint8_t* data = ReadFontFileInflated(path, MaxFontFileBytes, &length, &status);
  if (!data) {
    if (status != FontFileMissing) LogPrintf("PcfRendererInfo: %s cannot be read", path);
    return FontBadName;
  }
  int st = PcfFileLoadInfo(info, data, length);
  XallocFree(data);
  if (st != FontOk) LogPrintf("PcfRendererInfo: %s is not a usable PCF file", path);
  return st;
}
