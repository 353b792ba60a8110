// The ".fon" renderer: reading FON files (the X metrics from the "PCF" or
// "SNF" image, the face from "FNAME"), registering them with Windows and
// undoing it when the font closes.
#include "fonts/fonfile.h"

#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/fontfile.h"
#include "fonts/glyphstrips.h"
#include "platform/win32/gdi.h"

namespace {

// Opens a font by taking named resources out of its file and handing the glyph image to a reader,
// then the file itself to Windows. MapFonResource reads the whole file anew for each resource
// wanted, and the copy is dropped before the next step. The glyph strips carry the state from
// registration to unload: face name, font handle, file name and the reader's own unload routine,
// which FonFileUnloadFont calls last. The info path stops after the image and registers nothing.
constexpr size_t kNeHeader = 1024;
constexpr int kTypeRecordsRead = 5;
constexpr size_t kFaceKept = 34;

uint32_t U16(const uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace

// Walks the resource table in steps of 20 bytes, a type entry of 8 with one resource entry of 12.
// A table offset of 0x40 puts the table at 1088 and its first record at 1090. On success out
// points into file, so it lives no longer than that block.
bool FindFonResource(const uint8_t* file, size_t size, const char* name, FonResource* out) {
  if (!file || size < kNeHeader + 0x26) return false;
  // The offset is signed, so the sum is checked for falling before the start of the file as well
  // as past its end.
  int64_t tableOff = static_cast<int16_t>(U16(file + kNeHeader + 0x24));
  int64_t table = static_cast<int64_t>(kNeHeader) + tableOff;
  if (table < 0 || static_cast<uint64_t>(table) + 2 > size) return false;
  uint32_t shift = U16(file + table);
  if (shift > 16) return false;
  const size_t wanted = std::strlen(name);
  for (int i = 0; i < kTypeRecordsRead; ++i) {
    uint64_t rec = static_cast<uint64_t>(table) + 2 + 20ull * i;
    if (rec + 20 > size) return false;
    uint32_t type = U16(file + rec);
    if (type == 0) return false;
    // With the high bit set the type is a number; otherwise it is the offset from the table to a
    // length byte and the name.
    if (type & 0x8000) continue;
    uint64_t nameAt = static_cast<uint64_t>(table) + type;
    if (nameAt >= size) continue;
    size_t n = file[nameAt];
    // The whole name must match: a shorter type name is another resource.
    if (n != wanted || nameAt + 1 + n > size || std::memcmp(file + nameAt + 1, name, n) != 0) continue;
    // Offset and length are stored in units of 1 << shift: with shift 4, a stored 0x50 means byte
    // 1280.
    uint64_t off = static_cast<uint64_t>(U16(file + rec + 8)) << shift;
    uint64_t len = static_cast<uint64_t>(U16(file + rec + 10)) << shift;
    if (off > size) return false;
    // A length in whole units can run past the end of the file, so it is cut there.
    if (len > size - off) len = size - off;
    out->data = file + off;
    out->length = static_cast<size_t>(len);
    return true;
  }
  return false;
}

const uint8_t* MapFonResource(const char* path, const char* name, FonMapping* mapping, size_t* length) {
  mapping->file = nullptr;
  mapping->size = 0;
  int status = 0;
  size_t size = 0;
  uint8_t* file = ReadFontFile(path, MaxFontFileBytes, &size, &status);
  if (!file) return nullptr;
  FonResource r;
  if (!FindFonResource(file, size, name, &r)) {
    // The mapping stays null, so the caller has nothing to unmap and can try another name with it.
    XallocFree(file);
    return nullptr;
  }
  // The caller now owns the block, and the returned pointer is good until UnmapFonResource.
  mapping->file = file;
  mapping->size = size;
  *length = r.length;
  return r.data;
}

void UnmapFonResource(FonMapping* mapping) {
  XallocFree(mapping->file);
  mapping->file = nullptr;
}

HFONT CreateFonLogicalFont(int height, bool fixed, const char* face) {
  LOGFONT lf;
  std::memset(&lf, 0, sizeof lf);
  // GDI takes a positive height as the cell height, hence ascent plus descent from
  // CreateFonWindowsFont, such as 11 + 3 = 14.
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = 44;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = fixed ? (FF_MODERN | FIXED_PITCH) : (FF_ROMAN | VARIABLE_PITCH);
  // LOGFONT keeps 31 characters and its NUL.
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return CreateFontIndirect(&lf);
}

bool CreateFonWindowsFont(FontRecord* font) {
  GlyphStrips* s = FontGlyphStrips(font);
  if (!s) return false;
  const FontInfo& info = font->info;
  bool fixed;
  // The ninth character of the face name chooses the pitch: 'F' is fixed, a space leaves it to the
  // metrics, and anything else, or a shorter name, is variable.
  char ninth = std::strlen(s->faceName) >= 9 ? s->faceName[8] : 0;
  if (ninth == 'F')
    fixed = true;
  else if (ninth == ' ')
    fixed = info.maxbounds.characterWidth == info.minbounds.characterWidth && (info.flags & FontInfoAllExist);
  else
    fixed = false;
  s->fontHandle = CreateFonLogicalFont(info.maxbounds.ascent + info.maxbounds.descent, fixed, s->faceName);
  return s->fontHandle != nullptr;
}

int RegisterFonWithWindows(const char* path, FontRecord* font) {
  GlyphStrips* s = FontGlyphStrips(font);
  if (!s) return FontNoMemory;
  FonMapping map;
  size_t length = 0;
  const uint8_t* face = MapFonResource(path, "FNAME", &map, &length);
  if (!face) return FontNoMemory;
  size_t n = 0;
  while (n < length && n < kFaceKept && face[n]) ++n;
  // The name is copied out before the unmapping, as face points into the mapped file; faceName
  // needs room for kFaceKept bytes and a NUL.
  std::memcpy(s->faceName, face, n);
  s->faceName[n] = 0;
  UnmapFonResource(&map);
  s->fontHandle = nullptr;
  if (AddFontResource(path) == 0) {
    LogPrintf("RegisterFonWithWindows: %s is refused\n", path);
    return FontNoMemory;
  }
  // Only now is the file ours to remove from Windows again.
  s->fontFileName = FontStrndup(path, std::strlen(path));
  if (!s->fontFileName) {
    // The unload hook is not in place yet, so the registration has to be undone here.
    RemoveFontResource(path);
    return FontNoMemory;
  }
  // The reader's routine must be saved before it is replaced, or what the reader built could no
  // longer be freed.
  s->savedUnloadFont = font->unloadFont;
  font->unloadFont = FonFileUnloadFont;
  // A failure from here on leaves the file registered; the caller undoes that through the new
  // unloadFont.
  if (!CreateFonWindowsFont(font)) return FontNoMemory;
  return FontOk;
}

void FonFileUnloadFont(FontRecord* font) {
  GlyphStrips* s = FontGlyphStrips(font);
  // Fetched first, because the strips may not be touched once the saved routine has run.
  UnloadFontFunc saved = s ? s->savedUnloadFont : nullptr;
  if (s) {
    if (s->fontHandle) DeleteObject(s->fontHandle);
    s->fontHandle = nullptr;
    if (s->fontFileName) RemoveFontResource(s->fontFileName);
    // A temporary file keeps its name so that it is deleted with the strips.
    if (s->kind != GlyphStripsFontServer) {
      XallocFree(s->fontFileName);
      s->fontFileName = nullptr;
    }
  }
  if (saved) saved(font);
}

int FonFileLoadFont(const char* path, FontRecord* font, bool* freed) {
  *freed = false;
  FonMapping map;
  size_t length = 0;
  int st;
  if (const uint8_t* pcf = MapFonResource(path, "PCF", &map, &length)) {
    st = PcfMemLoadFont(font, pcf, length);
    UnmapFonResource(&map);
  } else if (const uint8_t* snf = MapFonResource(path, "SNF", &map, &length)) {
    // Every SNF failure becomes a bad format, while a PCF reader's FontNoMemory is passed on.
    st = SnfMemLoadFont(font, snf, length) == FontOk ? FontOk : FontBadFormat;
    UnmapFonResource(&map);
  } else {
    st = FontBadFormat;  // neither image: not a font of ours
  }
  if (st != FontOk) return st == FontNoMemory ? FontNoMemory : FontBadFormat;
  st = RegisterFonWithWindows(path, font);
  if (st != FontOk) {
    // Undo the registration and free what the reader built; the file stays.
    if (font->unloadFont) {
      // This is the reader's routine if registration failed early, or FonFileUnloadFont once it
      // was hooked in; either way the record is gone afterwards.
      font->unloadFont(font);
      *freed = true;
    }
    return st;
  }
  if (GlyphStrips* s = FontGlyphStrips(font)) s->kind = GlyphStripsFonFile;
  return FontOk;
}

int FonFileLoadInfo(const char* path, FontInfo* info) {
  FonMapping map;
  size_t length = 0;
  int st = FontBadFormat;
  if (const uint8_t* pcf = MapFonResource(path, "PCF", &map, &length)) {
    st = PcfMemLoadInfo(info, pcf, length);
    UnmapFonResource(&map);
  } else if (const uint8_t* snf = MapFonResource(path, "SNF", &map, &length)) {
    st = SnfMemLoadInfo(info, snf, length);
    UnmapFonResource(&map);
  }
  return st == FontOk ? FontOk : FontBadFormat;
}

int FonRendererOpen(FontPathElement*, FontRecord** out, uint32_t, FontEntry*, const char* path, uint32_t, uint32_t,
                    FontRecord*) {
  if (!FontFileExists(path)) return FontBadName;
  auto* font = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  if (!font) return FontNoMemory;
  font->refcount = 0;
  font->maxPrivate = -1;
  font->privates = nullptr;
  bool freed = false;
  int st = FonFileLoadFont(path, font, &freed);
  if (st != FontOk) {
    // After the font's own unload the record must not be touched, let alone freed again.
    if (!freed) {
      XallocFree(font->privates);
      XallocFree(font);
    }
    return st;
  }
  *out = font;
  return FontOk;
}

int FonRendererInfo(FontPathElement*, FontInfo* info, FontEntry*, const char* path) {
  if (!MatchFontRenderer(path)) return FontBadName;
  if (!FontFileExists(path)) return FontBadName;
  return FonFileLoadInfo(path, info);
}
