// Temporary FON files: a font held in memory is written as a FON file into
// a private directory of ours and registered with Windows, so that Windows
// draws it; and CheckFont, which makes sure the Windows font selected into
// a DC is the one asked for.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/log.h"
#include "core/protocol/startup.h"
#include "core/os/xalloc.h"
#include "fonts/fonfile.h"
#include "fonts/fontfile.h"
#include "fonts/glyphstrips.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"

namespace {

char gTempDir[4096];
std::atomic<unsigned> gTempSerial{0};
// What a termination signal needs to remove the directory without a
// search or an allocation: its descriptor (-1 while it is not in use) and,
// through gTempSerial, the highest file number given out.
std::atomic<int> gSignalDirFd{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);
// The directories are "xtavrin-fon-<process id>-XXXXXX" in the temporary
// folder, so that those of servers that died can be told from the others.
constexpr char kPrefix[] = "xtavrin-fon-";

// The temporary folder as a host path, without a trailing '/'.
bool TemporaryBase(char* out, size_t size) {
  char base[260];
  DWORD n = GetTempPath(sizeof base, base);
  if (n == 0 || n >= sizeof base) std::strcpy(base, "/tmp/");
  if (!xtplat::ResolvePath(base, out, size)) std::snprintf(out, size, "%s", base);
  size_t len = std::strlen(out);
  while (len > 1 && out[len - 1] == '/') out[--len] = 0;
  return len > 0;
}

// Removes a directory of ours and the files in it, never following a link:
// entries go relative to the directory opened without following one, and
// only a directory that is ours and private is emptied.
void RemoveFonDirectory(int parent, const char* name) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077)) {
    close(fd);
    return;
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) unlinkat(dirfd(d), e->d_name, 0);
  closedir(d);
  unlinkat(parent, name, AT_REMOVEDIR);
}

void RemoveOwnDirectoryAtExit() { RemoveTemporaryFonDirectory(); }

// Async-signal-safe: every file name the directory can hold, then the
// directory.
void RemoveTemporaryFonsAtSignal() {
  int fd = gSignalDirFd.load();
  if (fd < 0) return;
  unsigned given = gTempSerial.load();
  unsigned count = given > 0xFFFF ? 0x10000 : given;
  static const char kHex[] = "0123456789ABCDEF";
  char name[] = "X0000.FON";
  for (unsigned k = 1; k <= count; ++k) {
    unsigned v = k & 0xFFFF;
    for (int i = 0; i < 4; ++i) name[1 + i] = kHex[(v >> (12 - 4 * i)) & 15];
    unlinkat(fd, name, 0);
  }
  rmdir(gTempDir);
}

}  // namespace

void RemoveTemporaryFonDirectory() {
  if (!gTempDir[0]) return;
  int fd = gSignalDirFd.exchange(-1);
  if (fd >= 0) close(fd);
  RemoveFonDirectory(AT_FDCWD, gTempDir);
  gTempDir[0] = 0;
}

void RemoveStaleTemporaryFonDirectories() {
  char base[4096];
  if (!TemporaryBase(base, sizeof base)) return;
  int fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name + sizeof kPrefix - 1, &end, 10);
    if (end == name + sizeof kPrefix - 1 || *end != '-' || pid <= 0 || pid == self) continue;
    struct stat st;
    if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      continue;
    // Only a server that is gone leaves its directory to us.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    RemoveFonDirectory(dirfd(d), name);
  }
  closedir(d);
}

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
  char host[4096];
  if (!TemporaryBase(host, sizeof host)) return nullptr;
  char templ[4096];
  int w = std::snprintf(templ, sizeof templ, "%s/%s%d-XXXXXX", host, kPrefix, static_cast<int>(getpid()));
  if (w < 0 || static_cast<size_t>(w) >= sizeof templ) return nullptr;
  // Ours alone: made fresh, mode 0700, never a directory someone left for us.
  if (!mkdtemp(templ)) {
    LogPrintf("TemporaryFonDirectory: %s: %s\n", templ, std::strerror(errno));
    return nullptr;
  }
  std::snprintf(gTempDir, sizeof gTempDir, "%s", templ);
  static bool removedAtExit = false;
  if (!removedAtExit) removedAtExit = std::atexit(RemoveOwnDirectoryAtExit) == 0;
  AddTerminationCleanup(RemoveTemporaryFonsAtSignal);
  gSignalDirFd.store(open(gTempDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
