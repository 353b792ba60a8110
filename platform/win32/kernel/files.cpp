// KERNEL32 stand-in: files, OpenFile and the _l* calls, file mapping and
// temporary files. Paths accept '\' and '/', and a name that does not exist
// as given is matched case-insensitively, component by component.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/kernel.h"

namespace {

// Carries Win32 file calls out on POSIX descriptors. Names given by the caller go through
// ResolvePath before they reach the host. Two kinds of handle come out and must not be mixed:
// CreateFile and CreateFileMapping return KObject pointers that CloseHandle releases, while
// OpenFile, _lopen and _lcreat return bare descriptors for the _l* calls. A mapping holds its own
// duplicate of the file's descriptor, so either handle may be closed first. Mapped views are
// listed in gViews under gViewLock, because unmapping needs a length that UnmapViewOfFile is not
// given.
DWORD ErrnoToError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing
// and its name is kept as given.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Finds an entry of dir whose name equals want ignoring ASCII case.
bool FindCaseless(const std::string& dir, const std::string& want, std::string& found) {
  // An empty dir means the root. A directory that cannot be opened is treated as one without a
  // match.
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return false;
  bool ok = false;
  while (dirent* e = readdir(d)) {
    // The first hit in readdir order wins; when two entries differ only in case, which one is
    // found depends on the file system.
    if (strcasecmp(e->d_name, want.c_str()) == 0) {
      found = e->d_name;
      ok = true;
      break;
    }
  }
  closedir(d);
  return ok;
}

// The object behind a HANDLE. It owns fd, and kind must be checked before the mapping fields mean
// anything, as a file leaves them at 0.
struct KObject {
  enum Kind { File, Mapping } kind;
  int fd = -1;
  // mapping
  size_t size = 0;
  DWORD protect = 0;
};

// One live mapping, with the exact address and length that munmap needs.
struct View {
  void* addr;
  size_t len;
};
std::mutex gViewLock;
std::vector<View> gViews;

}  // namespace

namespace xtplat {

// Fails for a null or empty name, a bare drive such as "C:", or a result that does not fit; a file
// that does not exist is no failure. With only "/data" on disk, "C:\Data\New.txt" becomes
// "/Data/New.txt" and then "/data/New.txt".
bool ResolvePath(const char* name, char* out, size_t outSize) {
  if (!name || !out || outSize == 0) return false;
  std::string p = name;
  for (char& c : p)
    if (c == '\\') c = '/';
  // Drop a drive prefix: "C:/x" and "C:x" name the same host path.
  if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) p.erase(0, 2);
  if (p.empty()) return false;
  std::string result;
  // An exact match wins over any caseless one and avoids scanning directories.
  if (Exists(p)) {
    result = p;
  } else {
    // Walk the components; keep each one that exists as given, otherwise
    // take a caseless match; the first that matches nothing is kept as given
    // (the caller may be about to create it) along with the rest.
    bool absolute = p[0] == '/';
    std::string cur = absolute ? "" : ".";
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      // Empty components are dropped, so "/a//b/" yields "a" and "b".
      if (j > i) parts.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    bool lost = false;
    std::string built = absolute ? "" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
      std::string next = (built.empty() ? (absolute ? "/" : "") : built + "/") + parts[k];
      // After the first component without a match there is no directory left to search, so the
      // rest is appended without a lookup.
      if (!lost && !Exists(next)) {
        std::string found;
        std::string dir = built.empty() ? (absolute ? "/" : ".") : built;
        if (FindCaseless(dir, parts[k], found))
          next = (built.empty() ? (absolute ? "/" : "") : built + "/") + found;
        else
          lost = true;
      }
      built = next;
    }
    result = built;
    (void)cur;
  }
  // The terminator has to fit as well: a 4096-byte buffer takes at most 4095 characters. A longer
  // path is refused, not cut, since a cut path would name another file.
  if (result.size() + 1 > outSize) return false;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

}  // namespace xtplat

HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                  DWORD flags, HANDLE templ) {
  char path[4096];
  if (!xtplat::ResolvePath(name, path, sizeof path)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Close-on-exec keeps the descriptor from leaking into programs started with posix_spawn.
  int oflags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
    oflags |= O_RDWR;
  else if (access & GENERIC_WRITE)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    // Without O_CREAT the file must already exist, otherwise open fails with ENOENT.
    default: break;
  }
  int fd = open(path, oflags, 0644);
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // A read-only open succeeds on a directory, so it has to be turned away here. Asking the
  // descriptor and not the path makes the answer hold for the very object that was opened.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto* k = new KObject{KObject::File};
  k->fd = fd;
  SetLastError(ERROR_SUCCESS);
  return k;
}

// Yields null for a null, invalid or mapping handle. It reads kind through the pointer, so the
// handle must still be open.
static KObject* AsFile(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* k = static_cast<KObject*>(h);
  return k->kind == KObject::File ? k : nullptr;
}

// Keeps reading until count bytes are in or the file ends. End of file is therefore TRUE with
// *read below count, and 0 once nothing is left.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPVOID) {
  KObject* k = AsFile(file);
  if (read) *read = 0;
  if (!k) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(k->fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrnoToError(errno));
      // Bytes transferred before the error are still reported along with the failure.
      if (read) *read = static_cast<DWORD>(done);
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (read) *read = static_cast<DWORD>(done);
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPVOID) {
  KObject* k = AsFile(file);
  if (written) *written = 0;
  if (!k) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  size_t done = 0;
  // write may take only part of the data, so the loop goes on from done; a call interrupted by a
  // signal is simply repeated.
  while (done < count) {
    ssize_t n = ::write(k->fd, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrnoToError(errno));
      if (written) *written = static_cast<DWORD>(done);
      return FALSE;
    }
    done += static_cast<size_t>(n);
  }
  if (written) *written = static_cast<DWORD>(done);
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
  KObject* k = AsFile(file);
  if (!k) return INVALID_FILE_SIZE;
  int64_t off = distance;
  // With high given, distance is only the low half, and the unsigned cast stops its sign from
  // overwriting the upper half: *high 1 and distance -1 give 0x1FFFFFFFF. Without high, distance
  // is signed, and -1 moves back one byte.
  if (high) off = (static_cast<int64_t>(*high) << 32) | static_cast<uint32_t>(distance);
  int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
  off_t r = lseek(k->fd, off, whence);
  if (r < 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_FILE_SIZE;
  }
  if (high) *high = static_cast<LONG>(r >> 32);
  return static_cast<DWORD>(r & 0xFFFFFFFF);
}

DWORD GetFileSize(HANDLE file, LPDWORD high) {
  KObject* k = AsFile(file);
  if (!k) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(k->fd, &st) != 0) return INVALID_FILE_SIZE;
  // A file of 0x140000000 bytes gives *high 1 and returns 0x40000000; without high the upper half
  // is lost to the caller.
  if (high) *high = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  return static_cast<DWORD>(st.st_size & 0xFFFFFFFF);
}

// Serves files and mappings alike. Views stay valid afterwards, since mmap does not depend on the
// descriptor staying open.
BOOL CloseHandle(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return FALSE;
  auto* k = static_cast<KObject*>(h);
  if (k->fd >= 0) close(k->fd);
  delete k;
  return TRUE;
}

BOOL DeleteFile(LPCSTR name) {
  char path[4096];
  if (!xtplat::ResolvePath(name, path, sizeof path)) return FALSE;
  if (unlink(path) != 0) {
    SetLastError(ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectory(LPCSTR name, LPVOID) {
  char path[4096];
  if (!xtplat::ResolvePath(name, path, sizeof path)) return FALSE;
  if (mkdir(path, 0755) != 0) {
    // An existing name needs a different code here than the ERROR_FILE_EXISTS that ErrnoToError
    // gives for files.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToError(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributes(LPCSTR name) {
  char path[4096];
  if (!xtplat::ResolvePath(name, path, sizeof path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // stat follows links, unlike Exists: a dangling link resolves as a path but fails here with
  // ERROR_FILE_NOT_FOUND.
  if (stat(path, &st) != 0) {
    SetLastError(ErrnoToError(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CopyFile(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  char a[4096], b[4096];
  if (!xtplat::ResolvePath(from, a, sizeof a) || !xtplat::ResolvePath(to, b, sizeof b)) return FALSE;
  int in = open(a, O_RDONLY | O_CLOEXEC);
  if (in < 0) return FALSE;
  // O_EXCL makes the test for an existing target and its creation a single step, so no other
  // process can slip in between.
  int out = open(b, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0644);
  if (out < 0) {
    close(in);
    return FALSE;
  }
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  close(in);
  close(out);
  // The loop also ends when read fails with -1; only n == 0 shows that the end of the source was
  // reached.
  return ok && n == 0;
}

BOOL MoveFile(LPCSTR from, LPCSTR to) {
  char a[4096], b[4096];
  if (!xtplat::ResolvePath(from, a, sizeof a) || !xtplat::ResolvePath(to, b, sizeof b)) return FALSE;
  return rename(a, b) == 0;
}

DWORD GetTempPath(DWORD size, LPSTR buffer) {
  const char* t = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps dir.back() valid below.
  std::string dir = (t && *t) ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  // Too small a buffer gets the size needed with the terminator, success the length without it.
  // For "/tmp/", size 5 returns 6 and writes nothing; size 6 copies and returns 5.
  if (!buffer || size <= dir.size()) return static_cast<DWORD>(dir.size() + 1);
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return static_cast<DWORD>(dir.size());
}

// Creates the file with O_EXCL when unique is 0, so that the name handed
// back is ours and cannot be raced.
UINT GetTempFileName(LPCSTR dir, LPCSTR prefix, UINT unique, LPSTR out) {
  char d[4096];
  if (!xtplat::ResolvePath(dir, d, sizeof d)) return 0;
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : "";
  for (UINT tries = 0; tries < 65535; ++tries) {
    UINT u = unique ? unique : ((static_cast<UINT>(getpid()) * 7919u + tries * 104729u + GetTickCount()) & 0xFFFF);
    // 0 is the failure result, so it can never stand for a name.
    if (u == 0) u = 1;
    char name[4200];
    std::snprintf(name, sizeof name, "%s/%s%04X.TMP", d, pre.c_str(), u);
    // A number chosen by the caller only forms the name: no file is created and none is looked
    // for.
    if (unique) {
      std::strcpy(out, name);
      return u;
    }
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The empty file stays behind to hold the name; the caller opens it again by that name.
      close(fd);
      std::strcpy(out, name);
      return u;
    }
    // Only a name already taken is worth another try; an error such as a missing directory would
    // repeat each time.
    if (errno != EEXIST) return 0;
  }
  return 0;
}

DWORD GetCurrentDirectory(DWORD size, LPSTR buffer) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  DWORD n = static_cast<DWORD>(std::strlen(cwd));
  // Same size convention as GetTempPath.
  if (!buffer || size <= n) return n + 1;
  std::memcpy(buffer, cwd, n + 1);
  return n;
}

// ---- OpenFile and the _l* calls: HFILE is the host descriptor ----

HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style) {
  if (!of) return HFILE_ERROR;
  const char* path = nullptr;
  char resolved[4096];
  // Reopening takes the path an earlier successful call stored in of and ignores name, so the
  // structure must already be filled in.
  if (style & OF_REOPEN) {
    path = of->fullPath;
  } else {
    if (!xtplat::ResolvePath(name, resolved, sizeof resolved)) return HFILE_ERROR;
    path = resolved;
  }
  int oflags = O_CLOEXEC;
  if (style & OF_READWRITE)
    oflags |= O_RDWR;
  else if (style & OF_WRITE)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  // Creating replaces the access mode chosen above: the new file is open for both reading and
  // writing.
  if (style & OF_CREATE) oflags = O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC;
  int fd = open(path, oflags, 0644);
  // cBytes is a single byte, so a larger structure size is capped at 255.
  of->cBytes = sizeof(OFSTRUCT) > 255 ? 255 : static_cast<BYTE>(sizeof(OFSTRUCT));
  if (fd < 0) {
    of->nErrCode = static_cast<WORD>(ErrnoToError(errno));
    return HFILE_ERROR;
  }
  of->nErrCode = 0;
  // On a reopen, resolved was never filled and fullPath already holds the path.
  if (!(style & OF_REOPEN)) {
    std::snprintf(of->fullPath, sizeof of->fullPath, "%s", resolved);
    size_t n = std::strlen(resolved);
    if (n >= sizeof of->szPathName) n = sizeof of->szPathName - 1;
    std::memcpy(of->szPathName, resolved, n);
    of->szPathName[n] = 0;
  }
  // An existence test returns 1 as a plain yes. It is not a descriptor and must not be passed to
  // _lclose.
  if (style & OF_EXIST) {
    close(fd);
    return 1;
  }
  return fd;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(file, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Unlike WriteFile, an error here does not tell how much was written before it.
      return static_cast<UINT>(HFILE_ERROR);
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<UINT>(done);
}

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  ssize_t n;
  // A single read, repeated only after a signal; unlike ReadFile it may return fewer bytes than
  // asked before the end of the file.
  do n = read(file, buffer, count);
  while (n < 0 && errno == EINTR);
  return n < 0 ? static_cast<UINT>(HFILE_ERROR) : static_cast<UINT>(n);
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  off_t r = lseek(file, offset, origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET);
  return r < 0 ? HFILE_ERROR : static_cast<LONG>(r);
}

HFILE _lclose(HFILE file) { return close(file) == 0 ? 0 : HFILE_ERROR; }

HFILE _lcreat(LPCSTR name, int) {
  char path[4096];
  if (!xtplat::ResolvePath(name, path, sizeof path)) return HFILE_ERROR;
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? HFILE_ERROR : fd;
}

HFILE _lopen(LPCSTR name, int mode) {
  char path[4096];
  if (!xtplat::ResolvePath(name, path, sizeof path)) return HFILE_ERROR;
  // Only the low two bits choose the access; other bits of mode have no effect.
  int flags = (mode & 3) == OF_READWRITE ? O_RDWR : (mode & 3) == OF_WRITE ? O_WRONLY : O_RDONLY;
  int fd = open(path, flags | O_CLOEXEC);
  return fd < 0 ? HFILE_ERROR : fd;
}

// ---- file mapping ----

HANDLE CreateFileMapping(HANDLE file, LPVOID, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCSTR) {
  KObject* f = AsFile(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  // Size 0 asks for the whole file at its present length. An empty file then leaves nothing to map
  // and is refused below.
  if (size == 0) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return nullptr;
    size = static_cast<uint64_t>(st.st_size);
  }
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The mapping gets a descriptor of its own, so closing the file handle does not disturb later
  // MapViewOfFile calls.
  int fd = dup(f->fd);
  if (fd < 0) return nullptr;
  auto* k = new KObject{KObject::Mapping};
  k->fd = fd;
  k->size = size;
  k->protect = protect;
  return k;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offHigh, DWORD offLow, SIZE_T bytes) {
  if (!mapping) return nullptr;
  auto* k = static_cast<KObject*>(mapping);
  if (k->kind != KObject::Mapping) return nullptr;
  uint64_t off = (static_cast<uint64_t>(offHigh) << 32) | offLow;
  if (off >= k->size) return nullptr;
  // 0 bytes means from the offset to the end: size 0x30000 with offset 0x10000 maps 0x20000.
  size_t len = bytes ? bytes : static_cast<size_t>(k->size - off);
  int prot = PROT_READ;
  int flags = MAP_PRIVATE;
  // Only FILE_MAP_WRITE shares the pages, so that stores reach the file, and it needs a file
  // opened for reading and writing. FILE_MAP_COPY can be written too, but the changes stay private
  // to the process. With both set, FILE_MAP_WRITE wins.
  if (access & FILE_MAP_WRITE) {
    prot |= PROT_WRITE;
    flags = MAP_SHARED;
  } else if (access & FILE_MAP_COPY) {
    prot |= PROT_WRITE;
  }
  // mmap requires an offset that is a multiple of the page size; any other makes the call return
  // null.
  void* p = mmap(nullptr, len, prot, flags, k->fd, static_cast<off_t>(off));
  if (p == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> g(gViewLock);
  gViews.push_back({p, len});
  return p;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  // The lock covers both munmap and the erase. Otherwise another thread could be given the freed
  // address and record it while the old entry is still listed.
  std::lock_guard<std::mutex> g(gViewLock);
  for (size_t i = 0; i < gViews.size(); ++i)
    if (gViews[i].addr == view) {
      munmap(gViews[i].addr, gViews[i].len);
      gViews.erase(gViews.begin() + static_cast<long>(i));
      return TRUE;
    }
  return FALSE;
}
