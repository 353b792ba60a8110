// MIT-MAGIC-COOKIE-1: a list of cookies, each with its authorization id;
// and the random bytes new cookies are made of.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os/auth.h"
#include "core/os/auth_protocols.h"
#include "core/os/xalloc.h"

namespace {

// Keeps the cookies in a singly linked list, newest first, and makes new ones from random bytes.
// Adding, checking and generating all search through FindCookie, so a cookie is held once and
// under one id. Each entry owns its separately allocated data, which is wiped before it is freed.
// Pointers handed out by MitCookieFromId and MitGenerateCookie lead into these entries and end
// with them.
struct Cookie {
  Cookie* next;
  uint16_t length;
  uint8_t* data;
  uint32_t id;
};

Cookie* gCookies = nullptr;

// The caller must unlink the entry first.
void FreeCookie(Cookie* c) {
  explicit_bzero(c->data, c->length);
  XallocFree(c->data);
  XallocFree(c);
}

// Lengths are compared first, since SecretsEqual reads length bytes from both sides. An empty key
// finds nothing because MitAddCookie stores none.
Cookie* FindCookie(unsigned length, const uint8_t* data) {
  for (Cookie* c = gCookies; c; c = c->next)
    if (c->length == length && SecretsEqual(c->data, data, length)) return c;
  return nullptr;
}

bool ReadRandom(uint8_t* out, unsigned length) {
  unsigned got = 0;
  while (got < length) {
    // The call may deliver fewer bytes than asked; got carries the progress on, also into the
    // device loop below.
    ssize_t n = getrandom(out + got, length - got, 0);
    if (n > 0) {
      got += static_cast<unsigned>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got == length) return true;
  // A kernel without the call: the device gives the same bytes.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < length) {
    ssize_t n = read(fd, out + got, length - got);
    if (n > 0) {
      got += static_cast<unsigned>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  close(fd);
  return got == length;
}

}  // namespace

bool SecretsEqual(const uint8_t* a, const uint8_t* b, unsigned n) {
  // Differences are gathered instead of returning at the first one, so the time does not tell how
  // many leading bytes were right. Once a bit is set it stays set.
  volatile uint8_t diff = 0;
  for (unsigned i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// Works in pieces of up to 64 bytes: 100 bytes take 64, then 36. On failure, pieces already mixed
// in stay in the buffer.
bool GenerateRandomBytes(unsigned length, uint8_t* buffer) {
  uint8_t chunk[64];
  for (unsigned done = 0; done < length;) {
    unsigned n = length - done < sizeof chunk ? length - done : static_cast<unsigned>(sizeof chunk);
    if (!ReadRandom(chunk, n)) {
      explicit_bzero(chunk, sizeof chunk);
      return false;
    }
    for (unsigned i = 0; i < n; ++i) buffer[done + i] ^= chunk[i];
    done += n;
  }
  explicit_bzero(chunk, sizeof chunk);
  return true;
}

// A duplicate counts as success, but the stored cookie keeps its first id and the one passed in is
// dropped.
int MitAddCookie(unsigned length, const uint8_t* data, uint32_t id) {
  // An empty cookie would admit every client that names the protocol.
  if (length == 0 || length > 0xFFFF) return 0;
  // The same cookie read again from the file is already there: a reload
  // must not pile up copies of it.
  if (FindCookie(length, data)) return 1;
  auto* c = static_cast<Cookie*>(Xalloc(sizeof(Cookie)));
  if (!c) return 0;
  c->data = static_cast<uint8_t*>(Xalloc(length));
  if (!c->data) {
    XallocFree(c);
    return 0;
  }
  std::memcpy(c->data, data, length);
  c->length = static_cast<uint16_t>(length);
  c->id = id;
  c->next = gCookies;
  gCookies = c;
  return 1;
}

int MitCheckCookie(unsigned length, const uint8_t* data, ClientRecord*, const char** reason) {
  if (Cookie* c = FindCookie(length, data)) return static_cast<int>(c->id);
  if (reason) *reason = "Invalid MIT-MAGIC-COOKIE-1 key";
  return kAuthIdNone;
}

void MitResetCookies() {
  while (gCookies) {
    Cookie* c = gCookies;
    // The head moves on before the entry is freed, as c->next cannot be read afterwards.
    gCookies = c->next;
    FreeCookie(c);
  }
}

int MitCookieToId(unsigned length, const uint8_t* data) {
  Cookie* c = FindCookie(length, data);
  return c ? static_cast<int>(c->id) : kAuthIdNone;
}

int MitCookieFromId(uint32_t id, unsigned* length, const uint8_t** data) {
  for (Cookie* c = gCookies; c; c = c->next) {
    if (c->id != id) continue;
    *length = c->length;
    *data = c->data;
    return 1;
  }
  return 0;
}

int MitRemoveCookie(unsigned length, const uint8_t* data) {
  // Walking the links rather than the entries lets the head be removed the same way as one further
  // down.
  for (Cookie** link = &gCookies; *link; link = &(*link)->next) {
    Cookie* c = *link;
    if (c->length != length || !SecretsEqual(c->data, data, length)) continue;
    *link = c->next;
    FreeCookie(c);
    return 1;
  }
  return 0;
}

int MitGenerateCookie(unsigned length, const uint8_t* data, uint32_t id, unsigned* lengthOut,
                      const uint8_t** dataOut) {
  static uint8_t accumulator[16];
  // A seed longer than 16 bytes wraps round: byte 16 is added to position 0. The static buffer
  // also carries the previous result into the next cookie.
  for (unsigned i = 0; i < length; ++i) accumulator[i % 16] = static_cast<uint8_t>(accumulator[i % 16] + data[i]);
  if (!GenerateRandomBytes(16, accumulator)) return kAuthIdNone;
  if (!MitAddCookie(16, accumulator, id)) return kAuthIdNone;
  // The stored copy is what the caller gets: it lives as long as the key.
  Cookie* c = FindCookie(16, accumulator);
  if (!c) return kAuthIdNone;
  *lengthOut = 16;
  *dataOut = c->data;
  return static_cast<int>(c->id);
}
