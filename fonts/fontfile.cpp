// File access of the font code over the platform's path resolution.
#include "fonts/fontfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/os/xalloc.h"
#include "platform/win32/kernel.h"

namespace {

bool Resolve(const char* path, char* out, size_t size) { return xtplat::ResolvePath(path, out, size); }

}  // namespace

bool JoinFontPath(char* out, size_t size, const char* directory, const char* file) {
  size_t n = std::strlen(directory);
  bool sep = n > 0 && (directory[n - 1] == '\\' || directory[n - 1] == '/');
  int w = std::snprintf(out, size, "%s%s%s", directory, sep ? "" : "\\", file);
  return w >= 0 && static_cast<size_t>(w) < size;
}

bool FontFileExists(const char* path) {
  char real[4096];
  struct stat st;
  return Resolve(path, real, sizeof real) && stat(real, &st) == 0 && S_ISREG(st.st_mode);
}

int FontFileTime(const char* path, uint32_t* time) {
  char real[4096];
  if (!Resolve(path, real, sizeof real)) return FontFileUnreadable;
  struct stat st;
  if (stat(real, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? FontFileMissing : FontFileUnreadable;
  *time = static_cast<uint32_t>(st.st_mtime);
  return FontFileFound;
}

uint8_t* ReadFontFile(const char* path, size_t limit, size_t* length, int* status) {
  char real[4096];
  *length = 0;
  if (!Resolve(path, real, sizeof real)) {
    *status = FontFileUnreadable;
    return nullptr;
  }
  std::FILE* f = std::fopen(real, "rb");
  if (!f) {
    *status = errno == ENOENT || errno == ENOTDIR ? FontFileMissing : FontFileUnreadable;
    return nullptr;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > limit) {
    std::fclose(f);
    *status = FontFileUnreadable;
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  auto* data = static_cast<uint8_t*>(Xalloc(size + 1));
  if (!data) {
    std::fclose(f);
    *status = FontFileUnreadable;
    return nullptr;
  }
  size_t got = std::fread(data, 1, size, f);
  std::fclose(f);
  data[got] = 0;
  *length = got;
  *status = FontFileFound;
  return data;
}

void* OpenFontFileForAppend(const char* path) {
  char real[4096];
  if (!Resolve(path, real, sizeof real)) return nullptr;
  return std::fopen(real, "ab");
}

bool AppendFontFileText(void* file, const char* text) {
  return std::fputs(text, static_cast<std::FILE*>(file)) >= 0;
}

void CloseFontFile(void* file) {
  if (file) std::fclose(static_cast<std::FILE*>(file));
}
