// File access of the font code over the platform's path resolution.
#include "fonts/fontfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "core/os/xalloc.h"
#include "fonts/renderers.h"
#include "platform/win32/kernel.h"

namespace {

bool Resolve(const char* path, char* out, size_t size) { return xtplat::ResolvePath(path, out, size); }

// Output inflated at a go while a PCF file's table directory is awaited.
constexpr size_t kDirectoryProbe = 4096;

int MissingOrUnreadable(int error) { return error == ENOENT || error == ENOTDIR ? FontFileMissing : FontFileUnreadable; }

// Opens a file that must be a regular one, never waiting: a FIFO named in a
// font directory would hold the server in open() until some writer came,
// and a device or a directory named like a font file is no font either. The
// name is looked at first, so that no device is ever opened; the descriptor
// is looked at again in case the name changed in between. -1 with *status
// set when the file is missing or not a regular file.
int OpenRegularFile(const char* real, int flags, struct stat* st, int* status) {
  if (stat(real, st) != 0) {
    if (errno == ENOENT && (flags & O_CREAT)) {
      std::memset(st, 0, sizeof *st);
    } else {
      *status = MissingOrUnreadable(errno);
      return -1;
    }
  } else if (!S_ISREG(st->st_mode)) {
    *status = FontFileUnreadable;
    return -1;
  }
  int fd;
  do fd = open(real, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *status = MissingOrUnreadable(errno);
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    *status = FontFileUnreadable;
    return -1;
  }
  *status = FontFileFound;
  return fd;
}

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
  struct stat st;
  int fd = OpenRegularFile(real, O_RDONLY, &st, status);
  if (fd < 0) return nullptr;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    *status = FontFileUnreadable;
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  auto* data = static_cast<uint8_t*>(Xalloc(size + 1));
  if (!data) {
    close(fd);
    *status = FontFileUnreadable;
    return nullptr;
  }
  // A file that shrinks meanwhile gives what it still holds.
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  data[got] = 0;
  *length = got;
  *status = FontFileFound;
  return data;
}

uint8_t* InflateFontData(const uint8_t* data, size_t size, size_t limit, size_t* length) {
  *length = 0;
  // What the stream may unpack to: no font compresses better than
  // MaxInflateRatio to one, and the PCF table directory at its head says
  // how far the reader will read. A stream that claims more is refused as
  // soon as its directory is out, one that runs on past its tables is cut
  // there, so that a small file that unpacks to the limit (a gzip bomb)
  // costs what a real font of its size would.
  uint64_t budget = std::max<uint64_t>(MinInflateBudget, uint64_t{size} * MaxInflateRatio);
  uint64_t target = std::min<uint64_t>(limit, budget);
  bool extentKnown = false;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return nullptr;
  size_t capacity = static_cast<size_t>(std::min<uint64_t>(target, std::max<size_t>(size * 4, 4096)));
  auto* out = static_cast<uint8_t*>(Xalloc(capacity + 1));
  size_t used = 0;
  int r = Z_OK;
  bool good = false;
  z.next_in = const_cast<Bytef*>(data);
  while (out && r == Z_OK) {
    if (used == capacity) {
      if (capacity >= target) break;
      size_t grown = static_cast<size_t>(std::min<uint64_t>(target, uint64_t{capacity} * 2));
      auto* bigger = static_cast<uint8_t*>(XallocResize(out, grown + 1));
      if (!bigger) break;
      out = bigger;
      capacity = grown;
    }
    // zlib counts in 32 bits: the input and output are handed over in
    // pieces that fit.
    size_t consumed = static_cast<size_t>(z.next_in - data);
    z.avail_in = static_cast<uInt>(std::min<size_t>(size - consumed, 1u << 30));
    z.next_out = out + used;
    // Until the table directory is out, little at a time: a stream that
    // holds no PCF file is refused after its first bytes.
    size_t room = extentKnown ? capacity - used : std::min(capacity - used, kDirectoryProbe);
    z.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
    uInt before = z.avail_out;
    r = inflate(&z, Z_NO_FLUSH);
    used += before - z.avail_out;
    if (!extentKnown) {
      int64_t extent = PcfFileExtent(out, used);
      if (extent < 0 || static_cast<uint64_t>(extent) > target) break;  // not a PCF file, or one too large
      if (extent > 0) {
        extentKnown = true;
        target = static_cast<uint64_t>(extent);
      }
    }
    if (r == Z_STREAM_END) {
      good = true;
    } else if (extentKnown && used >= target) {
      good = true;  // all the reader will read: the rest is left packed
      used = static_cast<size_t>(target);
      break;
    }
    if (r == Z_BUF_ERROR && z.avail_out > 0) break;  // the input ended early
    if (r == Z_BUF_ERROR) r = Z_OK;
  }
  inflateEnd(&z);
  if (!good || !out) {
    XallocFree(out);
    return nullptr;
  }
  out[used] = 0;
  *length = used;
  return out;
}

uint8_t* ReadFontFileInflated(const char* path, size_t limit, size_t* length, int* status) {
  uint8_t* raw = ReadFontFile(path, limit, length, status);
  if (!raw || *length < 2 || raw[0] != 0x1F || raw[1] != 0x8B) return raw;
  size_t size = *length;
  uint8_t* data = InflateFontData(raw, size, limit, length);
  XallocFree(raw);
  if (!data) *status = FontFileUnreadable;
  return data;
}

void* OpenFontFileForAppend(const char* path) {
  char real[4096];
  if (!Resolve(path, real, sizeof real)) return nullptr;
  struct stat st;
  int status = 0;
  int fd = OpenRegularFile(real, O_WRONLY | O_APPEND | O_CREAT, &st, &status);
  if (fd < 0) return nullptr;
  // Writes to a regular file do not wait either way; the stream is plain.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "ab");
  if (!f) close(fd);
  return f;
}

bool AppendFontFileText(void* file, const char* text) {
  return std::fputs(text, static_cast<std::FILE*>(file)) >= 0;
}

void CloseFontFile(void* file) {
  if (file) std::fclose(static_cast<std::FILE*>(file));
}
