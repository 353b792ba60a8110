// Sockets of the communications library over POSIX sockets: the number
// table, the transports, reads and writes, options, the real select, and
// the window notifications fed by the USER32 stand-in's wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/comms/comms.h"
#include "platform/comms/comms_internal.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"

namespace xtcomms {

// Anything not listed becomes RAD_EIO, so a caller never sees a raw host number. On Linux, for
// example, ECONNREFUSED is 111 and comes out as 61.
int ErrorCode(int e) {
  switch (e) {
    case 0: return 0;
    case EPERM: return 1;
    case ENOENT: return 2;
    case EINTR: return RAD_EINTR;
    case EBADF: return RAD_EBADF;
    case ENOMEM: return RAD_ENOMEM;
    case EACCES: return RAD_EACCES;
    case EFAULT: return RAD_EFAULT;
    case EEXIST: return 17;
    case EINVAL: return RAD_EINVAL;
    case ENFILE: return 23;
    case EMFILE: return RAD_EMFILE;
    case EPIPE: return RAD_EPIPE;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so this label covers both; a second one
    // would be a duplicate case.
    case EAGAIN: return RAD_EWOULDBLOCK;
    case EINPROGRESS: return RAD_EINPROGRESS;
    case EALREADY: return RAD_EALREADY;
    case ENOTSOCK: return RAD_ENOTSOCK;
    case EDESTADDRREQ: return 39;
    case EMSGSIZE: return RAD_EMSGSIZE;
    case EPROTOTYPE: return 41;
    case ENOPROTOOPT: return RAD_ENOPROTOOPT;
    case EPROTONOSUPPORT: return RAD_EPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return 44;
    case EOPNOTSUPP: return RAD_EOPNOTSUPP;
    case EPFNOSUPPORT: return 46;
    case EAFNOSUPPORT: return RAD_EAFNOSUPPORT;
    case EADDRINUSE: return RAD_EADDRINUSE;
    case EADDRNOTAVAIL: return RAD_EADDRNOTAVAIL;
    case ENETDOWN: return 50;
    case ENETUNREACH: return RAD_ENETUNREACH;
    case ENETRESET: return 52;
    case ECONNABORTED: return RAD_ECONNABORTED;
    case ECONNRESET: return RAD_ECONNRESET;
    case ENOBUFS: return RAD_ENOBUFS;
    case EISCONN: return RAD_EISCONN;
    case ENOTCONN: return RAD_ENOTCONN;
    case ESHUTDOWN: return 58;
    case ETIMEDOUT: return RAD_ETIMEDOUT;
    case ECONNREFUSED: return RAD_ECONNREFUSED;
    case ENAMETOOLONG: return RAD_ENAMETOOLONG;
    case EHOSTDOWN: return 64;
    case EHOSTUNREACH: return RAD_EHOSTUNREACH;
  }
  return RAD_EIO;
}

namespace {

constexpr int kSockets = 255;  // numbers 0..254

// One slot of the table, its index being the socket number. Opening and closing both assign a
// fresh Sock, so nothing of an earlier connection carries over to the next user of the number.
struct Sock {
  bool open = false;
  int fd = -1;
  int family = 0;  // the library's code
  int type = 0;
  bool listening = false;
  // It is -1 for other sockets, and also when the file could not be recorded.
  int boundFile = -1;  // a local listener's entry in gBoundFiles
  bool recorded = false;
  // Notifications.
  HWND window = nullptr;
  UINT message = 0;
  long events = 0;
  // The armed flags make notices one-shot: posting a notice clears its flag, and the socket is not
  // watched for that event until the flag is set again. Without this, unread data would raise a
  // message at every wait.
  bool readArmed = false;
  bool acceptArmed = false;
  // Set only when SendVector is refused with EAGAIN, so a socket whose writes never block gets no
  // write notice.
  bool writeArmed = false;
  bool closeSent = false;
};

// Guards the table and the data derived from it. Accepting, connecting, reading, sending and
// selecting copy the descriptor out and make their system call without the lock, so one blocked
// socket does not hold up the others.
std::mutex gLock;
Sock gSocks[kSockets];
// The open numbers, 32 to a word, so that the wait's collection walks only
// those (it runs at every look for a message).
uint32_t gOpenNumbers[(kSockets + 31) / 32];
// Where the last collection put each number's descriptor, so that the
// report of the same descriptors finds its sockets without a search.
const pollfd* gCollectedAt = nullptr;
// Entries of gCollectedNumber that are valid; entry j names the socket behind the j-th collected
// descriptor.
size_t gCollectedCount = 0;
uint8_t gCollectedNumber[kSockets];
static_assert(kSockets <= 256, "a collected socket's number must fit its byte");

// Must be kept in step with Sock::open, or the wait would miss the socket. Number 37, for example,
// is bit 5 of word 1.
void MarkNumberOpen(int n, bool open) {
  if (open)
    gOpenNumbers[n >> 5] |= 1u << (n & 31);
  else
    gOpenNumbers[n >> 5] &= ~(1u << (n & 31));
}

// The socket files the local listeners bound, with the file's identity
// taken right after the bind: fixed storage, so that a signal handler can
// remove them without locks or allocation.
struct BoundFile {
  char path[sizeof(sockaddr_un::sun_path)];
  // Device and inode together identify the file, so a different file later put at the same path is
  // recognized as not ours.
  dev_t dev;
  ino_t ino;
  volatile sig_atomic_t used;
};
BoundFile gBoundFiles[8];

// Records the file just bound at `path` and returns its entry, or -1 when the file cannot be
// examined or all eight entries are taken. `used` is written last, after the path and identity are
// filled in.
int RememberBoundFile(const char* path) {
  struct stat st;
  // lstat looks at the path itself and does not follow a symbolic link, as the check before
  // removal does too.
  if (lstat(path, &st) != 0) return -1;
  for (int i = 0; i < static_cast<int>(std::size(gBoundFiles)); ++i) {
    BoundFile& f = gBoundFiles[i];
    if (f.used) continue;
    size_t n = strnlen(path, sizeof f.path - 1);
    std::memcpy(f.path, path, n);
    f.path[n] = 0;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.used = 1;
    return i;
  }
  return -1;
}

// Only async-signal-safe calls here.
void RemoveBoundFile(BoundFile& f) {
  if (!f.used) return;
  // Cleared before the file is examined, so a second call for the same entry, such as one from a
  // signal handler during a close, returns at once.
  f.used = 0;
  struct stat st;
  if (lstat(f.path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == f.dev && st.st_ino == f.ino) unlink(f.path);
}
// Where the next search for a free number starts.
int gNextNumber = 0;
std::string gLocalDir = "/tmp/.X11-unix";
// Stays false while adding the source fails, so the next RadNotify tries again.
bool gSourceAdded = false;
bool gRecordingWarned = false;

// Returns null for a number out of range or not open. The caller must hold gLock, and the pointer
// is good only while it does, since the slot can be closed and reused afterwards.
Sock* Lookup(int s) {
  if (s < 0 || s >= kSockets || !gSocks[s].open) return nullptr;
  return &gSocks[s];
}

// Numbers are taken in turn after the last one handed out.
int AllocateNumber() {
  // The search goes once round the table. After 254 is handed out the next start is (254 + 1) %
  // 255 = 0. The slot is not claimed here: the caller must mark it open under the same hold of
  // gLock.
  for (int i = 0; i < kSockets; ++i) {
    int n = (gNextNumber + i) % kSockets;
    if (!gSocks[n].open) {
      gNextNumber = (n + 1) % kSockets;
      return n;
    }
  }
  return -1;
}

// Copied byte by byte because a caller's address buffer need not be aligned for a 16-bit read.
uint16_t Read16(const void* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Port 6000 gives X0 and port 6001 gives X1; the caller has already refused ports below 6000.
std::string LocalPathForPort(uint16_t port) { return gLocalDir + "/X" + std::to_string(static_cast<int>(port) - 6000); }

// A library address as a host socket address.
bool ToHostAddress(int family, const void* address, int length, sockaddr_storage* out, socklen_t* outLen, int* err) {
  // Fail returns -1, which would convert to true, so the comma expression supplies the false.
  if (!address || length < 2) return Fail(err, RAD_EFAULT), false;
  uint16_t f = Read16(address);
  std::memset(out, 0, sizeof *out);
  // The address must be of the socket's own family; a mismatch falls through to RAD_EAFNOSUPPORT.
  if (f == RAD_AF_INET && family == RAD_AF_INET) {
    if (length < 8) return Fail(err, RAD_EINVAL), false;
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    // Port and address are in network order on both sides, so they are copied without conversion.
    std::memcpy(&in->sin_port, static_cast<const uint8_t*>(address) + 2, 2);
    std::memcpy(&in->sin_addr, static_cast<const uint8_t*>(address) + 4, 4);
    *outLen = sizeof(sockaddr_in);
    return true;
  }
  if (f == RAD_AF_LOCAL && family == RAD_AF_LOCAL) {
    if (length < 4) return Fail(err, RAD_EINVAL), false;
    uint16_t port = Read16(static_cast<const uint8_t*>(address) + 2);
    // A lower port would produce a negative display number in the path.
    if (port < 6000) return Fail(err, RAD_EADDRNOTAVAIL), false;
    std::string path = LocalPathForPort(port);
    auto* un = reinterpret_cast<sockaddr_un*>(out);
    // The comparison includes equality because the terminating zero needs a byte too.
    if (path.size() >= sizeof un->sun_path) return Fail(err, RAD_ENAMETOOLONG), false;
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, path.c_str(), path.size() + 1);
    *outLen = sizeof(sockaddr_un);
    return true;
  }
  return Fail(err, RAD_EAFNOSUPPORT), false;
}

// A host socket address in the library's layout; `peer` reports same-machine
// peers as family 0 without address bytes.
int FromHostAddress(const sockaddr_storage& a, bool peer, void* out, int* outLen) {
  uint8_t buf[16] = {};
  int n;
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    if (peer && (ntohl(in.sin_addr.s_addr) >> 24) == 127) {
      n = 2;
    } else {
      uint16_t f = RAD_AF_INET;
      std::memcpy(buf, &f, 2);
      std::memcpy(buf + 2, &in.sin_port, 2);
      std::memcpy(buf + 4, &in.sin_addr, 4);
      n = 16;
    }
  } else {
    n = 2;  // Unix-domain: always this machine
  }
  if (out && outLen) {
    // At most the caller's room is copied, but the full length is reported. With room for 8 bytes
    // and a 16-byte address, 8 are written and the length comes back as 16, which tells the caller
    // it was cut.
    int room = *outLen < 0 ? 0 : *outLen;
    std::memcpy(out, buf, static_cast<size_t>(room < n ? room : n));
    *outLen = n;
  }
  return n;
}

void EnsureLocalDirectory() {
  struct stat st;
  // A directory that already exists keeps its mode.
  if (stat(gLocalDir.c_str(), &st) == 0) return;
  // mkdir applies the umask, so 01777 under umask 022 would end up as 01755; chmod sets the full
  // mode. EEXIST means that another process made the directory in between.
  if (mkdir(gLocalDir.c_str(), 01777) == 0 || errno == EEXIST) chmod(gLocalDir.c_str(), 01777);
}

// Binds a local listener, removing a socket file that nobody answers on.
int BindLocal(int fd, const sockaddr_un& un, socklen_t len, int* err) {
  EnsureLocalDirectory();
  if (bind(fd, reinterpret_cast<const sockaddr*>(&un), len) == 0) return 0;
  if (errno != EADDRINUSE) return FailErrno(err);
  struct stat st;
  // Only a socket file is a candidate for removal; a plain file or a link at the path leaves the
  // address in use.
  if (lstat(un.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return Fail(err, RAD_EADDRINUSE);
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return FailErrno(err);
  int r = connect(probe, reinterpret_cast<const sockaddr*>(&un), len);
  // Saved at once, because close may change errno.
  int e = errno;
  close(probe);
  // A successful connect means that a listener is alive. ECONNREFUSED means the file has none, and
  // ENOENT that it has vanished since. Any other error proves nothing, so the file is kept and the
  // address reported as in use.
  if (r == 0 || (e != ECONNREFUSED && e != ENOENT)) return Fail(err, RAD_EADDRINUSE);
  xtplat::PlatformLog("comms: removing stale socket %s", un.sun_path);
  unlink(un.sun_path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&un), len) != 0) return FailErrno(err);
  return 0;
}

// ---- notifications ----

struct Post {
  HWND window;
  UINT message;
  int socket;
  WORD event;
  WORD error;
};

// The poll events a socket's armed notices wait for (0: none).
short WatchedEvents(const Sock& s) {
  // A result of 0 keeps the socket out of the wait. A stream that asked for read and close notices
  // and has just been sent a read notice gets 0 here, until RadRead arms it again.
  if (!s.open || !s.window || !s.events) return 0;
  short ev = 0;
  if (s.listening) {
    if ((s.events & RAD_FD_ACCEPT) && s.acceptArmed) ev |= POLLIN;
  } else if (s.type == RAD_SOCK_DGRAM) {
    if ((s.events & RAD_FD_READ) && s.readArmed) ev |= POLLIN;
  } else {
    // A peer's close is looked for while a read notice is armed, so that
    // data it left is reported first; without read notices, on its own.
    if (!s.closeSent) {
      if ((s.events & RAD_FD_READ) && s.readArmed)
        ev |= POLLIN | POLLRDHUP;
      else if (!(s.events & RAD_FD_READ) && (s.events & RAD_FD_CLOSE))
        ev |= POLLRDHUP;
    }
    if ((s.events & RAD_FD_WRITE) && s.writeArmed) ev |= POLLOUT;
  }
  return ev;
}

// Fills the wait's descriptor list from the armed sockets and notes which number each entry came
// from. Collection stops at `capacity`.
void Collect(void*, pollfd* fds, size_t capacity, size_t* count) {
  std::lock_guard<std::mutex> g(gLock);
  size_t n = 0;
  for (int w = 0; w < static_cast<int>(std::size(gOpenNumbers)); ++w) {
    // Clearing the lowest set bit each round visits just the open numbers: bits 1 and 3 of word 1
    // give 33 and then 35.
    for (uint32_t bits = gOpenNumbers[w]; bits && n < capacity; bits &= bits - 1) {
      int i = (w << 5) + __builtin_ctz(bits);
      short ev = WatchedEvents(gSocks[i]);
      // Such a socket must be left out altogether, not passed with no events, because poll reports
      // hang-ups and errors unasked and the wait would keep waking for them.
      if (!ev) continue;
      gCollectedNumber[n] = static_cast<uint8_t>(i);
      fds[n++] = {gSocks[i].fd, ev, 0};
    }
  }
  *count = n;
  // Ready trusts the recorded numbers only when it is handed this same array.
  gCollectedAt = fds;
  gCollectedCount = n;
}

void Ready(void*, const pollfd* fds, size_t count) {
  // Notices are gathered under the lock and posted after its release, so gLock is not held during
  // PostMessage.
  std::vector<Post> posts;
  {
    std::lock_guard<std::mutex> g(gLock);
    for (size_t j = 0; j < count; ++j) {
      // Sockets may have come and gone since the descriptors were collected.
      int i = fds == gCollectedAt && j < gCollectedCount ? gCollectedNumber[j] : kSockets;
      // The recorded number is only a hint, confirmed by comparing the descriptor. If the slot has
      // changed, the whole table is searched; a descriptor no open socket owns is skipped.
      if (i == kSockets || !(gSocks[i].open && gSocks[i].fd == fds[j].fd)) {
        i = 0;
        while (i < kSockets && !(gSocks[i].open && gSocks[i].fd == fds[j].fd)) ++i;
      }
      if (i == kSockets) continue;
      Sock& s = gSocks[i];
      short r = fds[j].revents;
      if (!r || (r & POLLNVAL)) continue;
      if (s.listening) {
        // The flag is tested again because it may have changed between the collection and this
        // report.
        if ((r & POLLIN) && s.acceptArmed) {
          s.acceptArmed = false;
          posts.push_back({s.window, s.message, i, RAD_FD_ACCEPT, 0});
        }
        continue;
      }
      // An error or hang-up also releases a waiting writer, whose next write then returns the
      // cause.
      if ((r & (POLLOUT | POLLERR | POLLHUP)) && s.writeArmed && (s.events & RAD_FD_WRITE)) {
        s.writeArmed = false;
        posts.push_back({s.window, s.message, i, RAD_FD_WRITE, 0});
      }
      if (!(r & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
      if (s.type == RAD_SOCK_DGRAM) {
        if (s.readArmed) {
          s.readArmed = false;
          posts.push_back({s.window, s.message, i, RAD_FD_READ, 0});
        }
        continue;
      }
      // Data without a hang-up needs no look at the stream; a hang-up may
      // still leave data to report first.
      char c;
      // Plain POLLIN counts as data being present; the peek below replaces this value only after a
      // hang-up or error.
      ssize_t n = 1;
      int e = 0;
      if (r & (POLLRDHUP | POLLHUP | POLLERR)) {
        // MSG_PEEK leaves the byte for the reader, and MSG_DONTWAIT keeps the call from blocking
        // while gLock is held.
        n = recv(s.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        e = errno;
      }
      if (n > 0) {
        // While data waits, the read notice goes first and the close is left for a later look,
        // after RadRead has re-armed the notice. A window that asked for close notices without
        // read notices is told of the close at once, with data still queued.
        if ((s.events & RAD_FD_READ) && s.readArmed) {
          s.readArmed = false;
          posts.push_back({s.window, s.message, i, RAD_FD_READ, 0});
        } else if (!(s.events & RAD_FD_READ) && (s.events & RAD_FD_CLOSE) && !s.closeSent) {
          s.closeSent = true;
          posts.push_back({s.window, s.message, i, RAD_FD_CLOSE, 0});
        }
      } else if (n == 0 || (e != EAGAIN && e != EINTR)) {
        // An orderly end (n of 0) posts error 0, while a reset posts 54 in the high word. EAGAIN
        // and EINTR say nothing about the stream, so they post nothing.
        if ((s.events & RAD_FD_CLOSE) && !s.closeSent) {
          s.closeSent = true;
          posts.push_back({s.window, s.message, i, RAD_FD_CLOSE,
                           static_cast<WORD>(n == 0 ? 0 : ErrorCode(e))});
        }
      }
    }
  }
  for (const Post& p : posts)
    PostMessage(p.window, p.message, static_cast<WPARAM>(p.socket), MAKELPARAM(p.event, p.error));
}

const xtplat::MessageWaitSource kSource{Collect, Ready, nullptr};

// The largest backlog the system takes.
int SystemBacklog() {
  // The compiled-in constant stands when the system's setting cannot be read or is not positive.
  int n = SOMAXCONN;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int v = 0;
    if (std::fscanf(f, "%d", &v) == 1 && v > 0) n = v;
    std::fclose(f);
  }
  return n;
}

// The caller must hold gLock. Returns -1 for a number that is not open, and changes nothing then.
int CloseLocked(int s) {
  Sock* k = Lookup(s);
  if (!k) return -1;
  close(k->fd);
  // Done before the slot is reset, since the reset clears boundFile.
  if (k->boundFile >= 0) RemoveBoundFile(gBoundFiles[k->boundFile]);
  *k = Sock{};
  MarkNumberOpen(s, false);
  return 0;
}

}  // namespace
}  // namespace xtcomms

using namespace xtcomms;

int RadSocket(int family, int type, int protocol, int* err) {
  int domain;
  if (family == RAD_AF_INET)
    domain = AF_INET;
  else if (family == RAD_AF_LOCAL)
    domain = AF_UNIX;
  else
    return Fail(err, RAD_EAFNOSUPPORT);
  int kind;
  // Datagrams are offered for the internet family only; the local transport is a stream.
  if (type == RAD_SOCK_STREAM)
    kind = SOCK_STREAM;
  else if (type == RAD_SOCK_DGRAM && family == RAD_AF_INET)
    kind = SOCK_DGRAM;
  else
    return Fail(err, 44);  // socket type not supported
  // The protocol is checked but not passed on: the host socket is made with protocol 0, so the
  // type alone decides.
  if (protocol != 0 && !(family == RAD_AF_INET && (protocol == IPPROTO_TCP || protocol == IPPROTO_UDP)))
    return Fail(err, RAD_EPROTONOSUPPORT);
  std::lock_guard<std::mutex> g(gLock);
  // The slot is marked open only once the descriptor exists, so a failed socket call leaves it
  // free and merely passes over the number.
  int n = AllocateNumber();
  if (n < 0) return Fail(err, RAD_EMFILE);
  int fd = socket(domain, kind | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno(err);
  Sock& s = gSocks[n];
  s = Sock{};
  s.open = true;
  MarkNumberOpen(n, true);
  s.fd = fd;
  s.family = family;
  s.type = type;
  Ok(err);
  return n;
}

int RadBind(int s, const void* address, int addressLength, int* err) {
  std::lock_guard<std::mutex> g(gLock);
  Sock* k = Lookup(s);
  if (!k) return Fail(err, RAD_EBADF);
  sockaddr_storage a;
  socklen_t len;
  if (!ToHostAddress(k->family, address, addressLength, &a, &len, err)) return -1;
  // The local branch returns by itself: BindLocal sets the error, and a file that cannot be
  // recorded does not fail the bind.
  if (k->family == RAD_AF_LOCAL) {
    const auto& un = reinterpret_cast<const sockaddr_un&>(a);
    if (BindLocal(k->fd, un, len, err) != 0) return -1;
    k->boundFile = RememberBoundFile(un.sun_path);
    Ok(err);
    return 0;
  }
  // A restarted server must get its port back while old connections linger.
  if (k->type == RAD_SOCK_STREAM) {
    int one = 1;
    setsockopt(k->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (bind(k->fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) return FailErrno(err);
  Ok(err);
  return 0;
}

int RadListen(int s, int backlog, int* err) {
  std::lock_guard<std::mutex> g(gLock);
  Sock* k = Lookup(s);
  if (!k) return Fail(err, RAD_EBADF);
  if (k->type != RAD_SOCK_STREAM) return Fail(err, RAD_EOPNOTSUPP);
  // Only the value 0x7FFFFFFF is replaced by the system's limit; zero and negative backlogs are
  // raised to 1 below.
  if (backlog >= RAD_SOMAXCONN) backlog = SystemBacklog();
  if (listen(k->fd, backlog < 1 ? 1 : backlog) != 0) return FailErrno(err);
  // From here on the socket is watched for connections instead of data, and RadAccept will take
  // it.
  k->listening = true;
  Ok(err);
  return 0;
}

int RadAccept(int s, void* address, int* addressLength, int* err) {
  int fd, family;
  {
    std::lock_guard<std::mutex> g(gLock);
    Sock* k = Lookup(s);
    if (!k) return Fail(err, RAD_EBADF);
    if (!k->listening) return Fail(err, RAD_EINVAL);
    // Armed before accept4 is called: a connection arriving just after a refusal must find the
    // notice armed, or the window would never hear of it.
    k->acceptArmed = true;
    fd = k->fd;
    family = k->family;
  }
  sockaddr_storage peer{};
  socklen_t plen = sizeof peer;
  int nfd = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
  if (nfd < 0) return FailErrno(err);
  std::lock_guard<std::mutex> g(gLock);
  int n = AllocateNumber();
  // With all 255 numbers in use, the accepted connection is closed again, so the peer sees it end.
  if (n < 0) {
    close(nfd);
    return Fail(err, RAD_EMFILE);
  }
  Sock& c = gSocks[n];
  // The new socket starts without notifications, and on Linux it does not inherit the listener's
  // non-blocking mode; RadNotify on its own number sets both.
  c = Sock{};
  c.open = true;
  MarkNumberOpen(n, true);
  c.fd = nfd;
  c.family = family;
  c.type = RAD_SOCK_STREAM;
  // The listener is looked up again because it may have been closed while accept4 ran without the
  // lock.
  if (Sock* k = Lookup(s); k && k->recorded && !gRecordingWarned) {
    gRecordingWarned = true;
    xtplat::PlatformLog("comms: connection recording is not available; connections are served unrecorded");
  }
  if (address && addressLength) FromHostAddress(peer, true, address, addressLength);
  Ok(err);
  return n;
}

int RadConnect(int s, const void* address, int addressLength, int* err) {
  sockaddr_storage a;
  socklen_t len;
  int fd;
  {
    std::lock_guard<std::mutex> g(gLock);
    Sock* k = Lookup(s);
    if (!k) return Fail(err, RAD_EBADF);
    if (!ToHostAddress(k->family, address, addressLength, &a, &len, err)) return -1;
    fd = k->fd;
  }
  int r;
  do {
    r = connect(fd, reinterpret_cast<const sockaddr*>(&a), len);
  } while (r != 0 && errno == EINTR);
  // On a non-blocking socket a connection still under way also ends here, as -1 with
  // RAD_EINPROGRESS. The write set of RadSelect shows when it has settled.
  if (r != 0) return FailErrno(err);
  Ok(err);
  return 0;
}

int RadRead(int s, void* buffer, int length, int* err) {
  int fd;
  {
    std::lock_guard<std::mutex> g(gLock);
    Sock* k = Lookup(s);
    if (!k) return Fail(err, RAD_EBADF);
    // Armed before the receive, so that bytes arriving right after an empty read still raise a
    // notice. This happens even when the arguments are refused below.
    k->readArmed = true;
    fd = k->fd;
  }
  if (length < 0) return Fail(err, RAD_EINVAL);
  if (!buffer && length > 0) return Fail(err, RAD_EFAULT);
  // A result of 0 for a non-zero length means that the peer has ended the stream.
  ssize_t n = recv(fd, buffer, static_cast<size_t>(length), 0);
  if (n < 0) return FailErrno(err);
  Ok(err);
  return static_cast<int>(n);
}

namespace {
// The common path of RadWrite and RadWriteVector. It may send less than asked and returns the
// count sent.
int SendVector(int s, struct iovec* iov, int count, int* err) {
  int fd;
  {
    std::lock_guard<std::mutex> g(gLock);
    Sock* k = Lookup(s);
    if (!k) return Fail(err, RAD_EBADF);
    fd = k->fd;
  }
  msghdr mh{};
  mh.msg_iov = iov;
  mh.msg_iovlen = static_cast<size_t>(count);
  // With MSG_NOSIGNAL a broken connection returns RAD_EPIPE instead of raising SIGPIPE, which
  // would end the process by default.
  ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL);
  if (n < 0) {
    int e = errno;
    // Only a refused send arms the write notice; a short one does not. A caller that waits for the
    // notice must therefore keep writing until it gets RAD_EWOULDBLOCK.
    if (e == EAGAIN) {
      std::lock_guard<std::mutex> g(gLock);
      // Looked up again, since the lock was released during the send and the number may have been
      // closed.
      if (Sock* k = Lookup(s)) k->writeArmed = true;
    }
    return Fail(err, ErrorCode(e));
  }
  Ok(err);
  return static_cast<int>(n);
}
}  // namespace

int RadWrite(int s, const void* buffer, int length, int* err) {
  if (length < 0) return Fail(err, RAD_EINVAL);
  if (!buffer && length > 0) return Fail(err, RAD_EFAULT);
  struct iovec v{const_cast<void*>(buffer), static_cast<size_t>(length)};
  return SendVector(s, &v, 1, err);
}

int RadWriteVector(int s, const RadIoVec* vector, int count, int* err) {
  if (count < 0 || (count > 0 && !vector)) return Fail(err, RAD_EINVAL);
  // At most IOV_MAX entries and INT_MAX bytes go in one call; the caller
  // sees a short write and sends the rest later.
  int n = count < IOV_MAX ? count : IOV_MAX;
  std::vector<struct iovec> iov(static_cast<size_t>(n));
  int64_t total = 0;
  int used = 0;
  for (int i = 0; i < n; ++i) {
    // A bad entry fails the whole call before anything is sent.
    if (vector[i].length < 0 || (!vector[i].data && vector[i].length > 0)) return Fail(err, RAD_EINVAL);
    // The byte count is returned as an int, so the total must fit one. Entries of 2,000,000,000
    // and 200,000,000 bytes exceed 2,147,483,647 together, so only the first is sent.
    if (total + vector[i].length > INT_MAX) break;
    total += vector[i].length;
    iov[static_cast<size_t>(used++)] = {const_cast<void*>(vector[i].data), static_cast<size_t>(vector[i].length)};
  }
  return SendVector(s, iov.data(), used, err);
}

int RadClose(int s, int* err) {
  std::lock_guard<std::mutex> g(gLock);
  if (!Lookup(s)) {
    xtplat::PlatformLog("comms: close of socket %d, which is not open, ignored", s);
    return Fail(err, RAD_EBADF);
  }
  CloseLocked(s);
  Ok(err);
  return 0;
}

int RadControl(int s, long command, uint32_t* argument, int* err) {
  std::lock_guard<std::mutex> g(gLock);
  Sock* k = Lookup(s);
  if (!k) return Fail(err, RAD_EBADF);
  if (command != RAD_FIONBIO || !argument) return Fail(err, RAD_EINVAL);
  // The current flags are read first so that only O_NONBLOCK changes; any non-zero argument turns
  // it on.
  int fl = fcntl(k->fd, F_GETFL);
  if (fl < 0 || fcntl(k->fd, F_SETFL, *argument ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) != 0) return FailErrno(err);
  Ok(err);
  return 0;
}

int RadSetOption(int s, int level, int option, const void* value, int length, int* err) {
  std::lock_guard<std::mutex> g(gLock);
  Sock* k = Lookup(s);
  if (!k) return Fail(err, RAD_EBADF);
  int32_t v = 0;
  // A value shorter than four bytes counts as missing, and the options that need one then fail
  // with RAD_EFAULT.
  bool haveValue = value && length >= static_cast<int>(sizeof(int32_t));
  if (haveValue) std::memcpy(&v, value, sizeof v);
  int r;
  if (level == RAD_SOL_SOCKET) {
    switch (option) {
      case RAD_SO_DONTLINGER:
      // This is 0xFF7F sign-extended from 16 to 32 bits, for callers that hold the option in a
      // signed short.
      case static_cast<int>(0xFFFFFF7Fu): {
        // With lingering off, close returns at once and the system goes on sending queued data in
        // the background.
        linger l{0, 0};
        r = setsockopt(k->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
      case RAD_SO_LINGER: {
        // Two 16-bit fields: on and seconds.
        if (!value || length < 4) return Fail(err, RAD_EFAULT);
        uint16_t f[2];
        std::memcpy(f, value, 4);
        // The fields 1 and 5 make close wait up to five seconds for unsent data.
        linger l{f[0] ? 1 : 0, f[1]};
        r = setsockopt(k->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
      case RAD_SO_REUSEADDR:
      case RAD_SO_KEEPALIVE:
      case RAD_SO_BROADCAST:
      case RAD_SO_SNDBUF:
      case RAD_SO_RCVBUF: {
        if (!haveValue) return Fail(err, RAD_EFAULT);
        int host = option == RAD_SO_REUSEADDR   ? SO_REUSEADDR
                   : option == RAD_SO_KEEPALIVE ? SO_KEEPALIVE
                   : option == RAD_SO_BROADCAST ? SO_BROADCAST
                   : option == RAD_SO_SNDBUF    ? SO_SNDBUF
                                                : SO_RCVBUF;
        int iv = v;
        r = setsockopt(k->fd, SOL_SOCKET, host, &iv, sizeof iv);
        break;
      }
      default: return Fail(err, RAD_ENOPROTOOPT);
    }
  } else if (level == RAD_IPPROTO_TCP && option == RAD_TCP_NODELAY) {
    if (!haveValue) return Fail(err, RAD_EFAULT);
    if (k->family != RAD_AF_INET) {
      Ok(err);  // nothing to delay on a local socket
      return 0;
    }
    // Any non-zero value is reduced to 1.
    int iv = v ? 1 : 0;
    r = setsockopt(k->fd, IPPROTO_TCP, TCP_NODELAY, &iv, sizeof iv);
  } else {
    return Fail(err, RAD_ENOPROTOOPT);
  }
  if (r != 0) return FailErrno(err);
  Ok(err);
  return 0;
}

int RadPeerAddress(int s, void* address, int* addressLength, int* err) {
  int fd;
  {
    std::lock_guard<std::mutex> g(gLock);
    Sock* k = Lookup(s);
    if (!k) return Fail(err, RAD_EBADF);
    fd = k->fd;
  }
  // The result is never shorter than the two bytes of the family, so less room is refused before
  // the system is asked.
  if (!address || !addressLength || *addressLength < 2) return Fail(err, RAD_EFAULT);
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return FailErrno(err);
  FromHostAddress(a, true, address, addressLength);
  Ok(err);
  return 0;
}

int RadReceiveFrom(int s, void* buffer, int length, int flags, void* from, int* fromLength, int* err) {
  int fd;
  {
    std::lock_guard<std::mutex> g(gLock);
    Sock* k = Lookup(s);
    if (!k) return Fail(err, RAD_EBADF);
    k->readArmed = true;
    fd = k->fd;
  }
  if (length < 0) return Fail(err, RAD_EINVAL);
  if (!buffer && length > 0) return Fail(err, RAD_EFAULT);
  // No flag is translated to the host's numbering, so any non-zero value is refused.
  if (flags != 0) return Fail(err, RAD_EOPNOTSUPP);
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ssize_t n = recvfrom(fd, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&a), &len);
  if (n < 0) return FailErrno(err);
  if (from && fromLength) FromHostAddress(a, false, from, fromLength);
  Ok(err);
  return static_cast<int>(n);
}

int RadSendTo(int s, const void* buffer, int length, int flags, const void* to, int toLength, int* err) {
  sockaddr_storage a;
  socklen_t len;
  int fd;
  {
    std::lock_guard<std::mutex> g(gLock);
    Sock* k = Lookup(s);
    if (!k) return Fail(err, RAD_EBADF);
    // Done under the lock because it needs the socket's family, and a local address also reads
    // gLocalDir.
    if (!ToHostAddress(k->family, to, toLength, &a, &len, err)) return -1;
    fd = k->fd;
  }
  if (length < 0) return Fail(err, RAD_EINVAL);
  if (!buffer && length > 0) return Fail(err, RAD_EFAULT);
  if (flags != 0) return Fail(err, RAD_EOPNOTSUPP);
  ssize_t n = sendto(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), len);
  if (n < 0) return FailErrno(err);
  Ok(err);
  return static_cast<int>(n);
}

int RadNotify(int s, HWND window, UINT message, long events, int* err) {
  std::lock_guard<std::mutex> g(gLock);
  Sock* k = Lookup(s);
  if (!k) return Fail(err, RAD_EBADF);
  // Clearing the window is enough to stop the watching, since WatchedEvents then returns 0. The
  // descriptor stays non-blocking.
  if (message == 0 && events == 0) {
    k->window = nullptr;
    k->message = 0;
    k->events = 0;
    Ok(err);
    return 0;
  }
  if (!IsWindow(window)) return Fail(err, RAD_EINVAL);
  int fl = fcntl(k->fd, F_GETFL);
  if (fl >= 0) fcntl(k->fd, F_SETFL, fl | O_NONBLOCK);
  k->window = window;
  k->message = message;
  k->events = events;
  // Data or connections already waiting are therefore reported at the next wait; nothing has to
  // arrive after this call.
  k->readArmed = k->acceptArmed = true;
  // A write notice still owed (a write would have blocked) survives a change
  // of the events asked for.
  k->writeArmed = k->writeArmed && (events & RAD_FD_WRITE);
  // A new request can report the close again, even if an earlier window was already told.
  k->closeSent = false;
  if (!gSourceAdded) gSourceAdded = xtplat::AddMessageWaitSource(&kSource);
  Ok(err);
  return 0;
}

int RadRecordTag(int s, const char* tag, int, int* err) {
  std::lock_guard<std::mutex> g(gLock);
  Sock* k = Lookup(s);
  if (!k) return Fail(err, RAD_EBADF);
  if (!tag) return Fail(err, RAD_EFAULT);
  // The tag is kept, but our library records nothing: a trace of the
  // connections' traffic would hold their authorization data in the clear.
  k->recorded = true;
  Ok(err);
  return 0;
}

int RadSelect(int count, uint32_t* readSet, uint32_t* writeSet, uint32_t* exceptSet, const RadTimeval* timeout,
              int* err) {
  if (count < 0) return Fail(err, RAD_EINVAL);
  if (count > RAD_SET_SIZE) count = RAD_SET_SIZE;
  int timeoutMs = -1;
  if (timeout) {
    if (timeout->seconds < 0 || timeout->microseconds < 0) return Fail(err, RAD_EINVAL);
    // Rounded up to whole milliseconds, so a wait of 1 microsecond becomes 1 ms rather than an
    // immediate return; 1 second and 500 microseconds give 1001.
    int64_t ms = static_cast<int64_t>(timeout->seconds) * 1000 + (timeout->microseconds + 999) / 1000;
    timeoutMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  uint32_t* sets[3] = {readSet, writeSet, exceptSet};
  const short kinds[3] = {POLLIN, POLLOUT, POLLPRI};
  std::vector<pollfd> fds;
  std::vector<int> numbers;
  {
    std::lock_guard<std::mutex> g(gLock);
    for (int s = 0; s < count; ++s) {
      short ev = 0;
      for (int k = 0; k < 3; ++k)
        if (sets[k] && (sets[k][s / 32] & (1u << (s % 32)))) ev |= kinds[k];
      if (!ev) continue;
      Sock* sock = Lookup(s);
      // One closed number among those asked for fails the whole call, with the caller's sets
      // unchanged.
      if (!sock) return Fail(err, RAD_EBADF);
      // fds and numbers grow together, so entry i of both belongs to the same socket.
      fds.push_back({sock->fd, ev, 0});
      numbers.push_back(s);
    }
  }
  int words = (count + 31) / 32;
  int r;
  // An endless wait is resumed after a signal. One with a time limit returns RAD_EINTR instead,
  // since starting again would wait the full time once more.
  do {
    r = poll(fds.data(), fds.size(), timeoutMs);
  } while (r < 0 && errno == EINTR && timeoutMs < 0);
  if (r < 0) return FailErrno(err);
  // The sets are cleared only after poll has succeeded, so a failure leaves them as passed in.
  // Whole words are cleared: a count of 33 clears two.
  for (int k = 0; k < 3; ++k)
    if (sets[k]) std::memset(sets[k], 0, static_cast<size_t>(words) * 4);
  // Counts set bits, not sockets: one that is both readable and writable adds 2.
  int ready = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    int s = numbers[i];
    short got = fds[i].revents;
    uint32_t bit = 1u << (s % 32);
    // A hang-up or error makes a socket readable (the read reports it) and,
    // when asked, writable (the write reports it).
    if (readSet && (fds[i].events & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR))) {
      readSet[s / 32] |= bit;
      ++ready;
    }
    if (writeSet && (fds[i].events & POLLOUT) && (got & (POLLOUT | POLLHUP | POLLERR))) {
      writeSet[s / 32] |= bit;
      ++ready;
    }
    if (exceptSet && (fds[i].events & POLLPRI) && (got & POLLPRI)) {
      exceptSet[s / 32] |= bit;
      ++ready;
    }
  }
  Ok(err);
  return ready;
}

namespace xtplat {

// Takes no lock, because a signal may arrive while the interrupted thread holds gLock and the
// handler would then wait forever.
void RemoveOwnSocketFiles() {
  for (BoundFile& f : gBoundFiles) RemoveBoundFile(f);
}

void SetLocalSocketDirectory(const char* dir) {
  std::lock_guard<std::mutex> g(gLock);
  // Null or an empty string restores the default. Files bound earlier keep their recorded paths,
  // so they are still removed from the old directory.
  gLocalDir = dir && *dir ? dir : "/tmp/.X11-unix";
}

// The pointer leads into gLocalDir and is good only until the directory is next set.
const char* LocalSocketDirectory() { return gLocalDir.c_str(); }

void CloseAllCommsSocketsForTest() {
  std::lock_guard<std::mutex> g(gLock);
  // Numbers that are not open are passed over, as CloseLocked returns early for them.
  for (int i = 0; i < kSockets; ++i) CloseLocked(i);
  // Numbering starts at 0 again, so each test sees the same numbers.
  gNextNumber = 0;
}

}  // namespace xtplat
