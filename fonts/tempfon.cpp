// Temporary FON files: a font held in memory is written as a FON file into
// a private directory of ours and registered with Windows, so that Windows
// draws it; and CheckFont, which makes sure the Windows font selected into
// a DC is the one asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/fonfile.h"
#include "fonts/fontfile.h"
#include "fonts/glyphstrips.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace {

char gTempDir[4096];
unsigned gTempSerial = 0;

}  // namespace

const uint8_t* LockTemplateResource(size_t* length) {
  char path[4096];
  if (!JoinFontPath(path, sizeof path, xtplat::InstallDir(), "OLDEXE.EXE")) return nullptr;
  int status = 0;
  uint8_t* data = ReadFontFile(path, 1u << 20, length, &status);
  if (!data) LogPrintf("LockTemplateResource: no OLDEXE template at %s\n", path);
  return data;
}

void ReleaseTemplateResource(const uint8_t* templ) { XallocFree(const_cast<uint8_t*>(templ)); }

const char* TemporaryFonDirectory() {
  if (gTempDir[0]) return gTempDir;
  char base[260];
  DWORD n = GetTempPath(sizeof base, base);
  if (n == 0 || n >= sizeof base) std::strcpy(base, "/tmp/");
  char host[4096];
  if (!xtplat::ResolvePath(base, host, sizeof host)) std::snprintf(host, sizeof host, "%s", base);
  size_t len = std::strlen(host);
  while (len > 1 && host[len - 1] == '/') host[--len] = 0;
  char templ[4096];
  int w = std::snprintf(templ, sizeof templ, "%s/xtavrin-fon-XXXXXX", host);
  if (w < 0 || static_cast<size_t>(w) >= sizeof templ) return nullptr;
  // Ours alone: made fresh, mode 0700, never a directory someone left for us.
  if (!mkdtemp(templ)) {
    LogPrintf("TemporaryFonDirectory: %s: %s\n", templ, std::strerror(errno));
    return nullptr;
  }
  std::snprintf(gTempDir, sizeof gTempDir, "%s", templ);
  return gTempDir;
}

int MakeTemporaryFon(FontRecord* font) {
  size_t templLength = 0;
  const uint8_t* templ = LockTemplateResource(&templLength);
  if (!templ) return FontNoMemory;
  const char* dir = TemporaryFonDirectory();
  char path[4096];
  char module[9];
  int fd = -1;
  for (int tries = 0; dir && fd < 0 && tries < 100; ++tries) {
    std::snprintf(module, sizeof module, "X%04X", (++gTempSerial) & 0xFFFF);
    std::snprintf(path, sizeof path, "%s/%s.FON", dir, module);
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ReleaseTemplateResource(templ);
    return FontNoMemory;
  }
  FILE* stream = fdopen(fd, "wb");
  if (!stream) {
    close(fd);
    unlink(path);
    ReleaseTemplateResource(templ);
    return FontNoMemory;
  }
  int written = WriteFonFile(font, stream, module, templ, templLength);
  bool closed = std::fclose(stream) == 0;
  ReleaseTemplateResource(templ);
  if (written != FontOk || !closed) {
    unlink(path);
    return FontNoMemory;
  }
  int st = RegisterFonWithWindows(path, font);
  if (st != FontOk) {
    // Nothing of it stays: the name, the registration and the file go.
    if (GlyphStrips* s = FontGlyphStrips(font)) {
      if (s->fontFileName) {
        RemoveFontResource(s->fontFileName);
        XallocFree(s->fontFileName);
        s->fontFileName = nullptr;
      }
      if (font->unloadFont == FonFileUnloadFont) font->unloadFont = s->savedUnloadFont;
    }
    unlink(path);
  }
  return st;
}

void CheckFont(FontRecord* font, HDC dc) {
  GlyphStrips* s = font ? FontGlyphStrips(font) : nullptr;
  if (!s || !dc) return;
  const FontInfo& info = font->info;
  int w = (info.maxbounds.characterWidth + info.minbounds.characterWidth) / 2;
  int h = info.maxbounds.ascent + info.maxbounds.descent;
  bool fixed = info.maxbounds.characterWidth == info.minbounds.characterWidth;
  char face[32];
  int got = GetTextFace(dc, sizeof face, face);
  // GDI keeps 31 characters of a face name.
  auto same = [&] { return std::strncmp(face, s->faceName, LF_FACESIZE - 1) == 0; };
  if (got && !same() && !fixed) {
    LogPrintf("CheckFont: font does not match\n");
    SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
    if (s->fontHandle) DeleteObject(s->fontHandle);
    s->fontHandle = CreateFonLogicalFont(h, true, s->faceName);
    if (s->fontHandle) SelectObject(dc, s->fontHandle);
    got = GetTextFace(dc, sizeof face, face);
  }
  if (got && same()) return;
  LogPrintf("CheckFont: Fail to select X font %s (w %d, h %d, p %d), using font %s\n", s->faceName, w, h,
            fixed ? 1 : 0, got ? face : "");
}
