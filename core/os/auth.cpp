// Who may connect: the protocol table, the authorization file (reloaded
// when its time stamp changes), the decision for a connecting client and
// its audit lines.
#include "core/os/auth.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/os/access.h"
#include "core/os/auth_protocols.h"
#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/security_hooks.h"
#include "core/os/settings.h"
#include "core/os/xdmcp.h"
#include "core/os/lbx_services.h"
// Last: its family macros would clash with the names above.
#include <X11/Xauth.h>

// Decides whether a connecting client gets an authorization id or a refusal text.
// AuthorizeConnectingClient asks CheckConnectionAuth, which first reloads the key file when that
// is due and then hands the client's data to the table entry the client named; an LBX proxy and
// the host list are consulted afterwards. gReloadNeeded and gAuthFileTime carry the reload state
// from one connection to the next. Adding, deleting and generating keys go through the same table,
// so an operation that may be null has to be tested before the call.
const AuthProtocol AuthProtocols[3] = {
    {18, "MIT-MAGIC-COOKIE-1", MitAddCookie, MitCheckCookie, MitResetCookies, MitCookieToId, MitCookieFromId,
     MitRemoveCookie, MitGenerateCookie},
    {19, "XDM-AUTHORIZATION-1", XdmAddKey, XdmCheckAuthorization, XdmResetKeys, XdmAuthorizationToId,
     XdmKeyFromId, XdmRemoveKey, nullptr},
    {19, "XC-QUERY-SECURITY-1", nullptr, SecurityQueryCheck, nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// An id of the server's own for a new authorization (0 without the protocol).
uint32_t ServerResourceId() { return gProtocolHooks.fakeClientId ? gProtocolHooks.fakeClientId(0) : 0; }

constexpr char kQueryName[] = "XC-QUERY-SECURITY-1";

char gAuthFile[4096];
int64_t gAuthFileTime = 0;  // modification time in ns at the last load, 0 for none
bool gReloadNeeded = true;

// Seconds and nanoseconds join into one number, so two writes within the same second can still be
// told apart: 5 s and 250 ns give 5000000250.
int64_t ModificationTime(const struct stat& st) {
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Neither input needs a terminator, and two empty strings match without their pointers being read.
bool SameBytes(const char* a, unsigned aLength, const char* b, unsigned bLength) {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

// A local record names this machine by its host name, short or full.
bool IsOwnHostName(const char* name, unsigned length) {
  char own[64] = {};
  int err = 0;
  if (rad::OwnHostName(own, &err) != 0 || !own[0]) return true;  // nothing to tell it by
  own[63] = 0;
  unsigned full = static_cast<unsigned>(std::strlen(own));
  const char* dot = std::strchr(own, '.');
  unsigned shortLength = dot ? static_cast<unsigned>(dot - own) : full;
  // With own "alpha.lab", full is 9 and shortLength 5: "ALPHA" and "alpha.lab" match, while "alph"
  // fails on its length.
  auto same = [&](unsigned n) { return length == n && strncasecmp(name, own, n) == 0; };
  return same(full) || same(shortLength);
}

// Only records for our display, addressed to this machine, are ours: a
// shared authority file holds the keys of other servers too.
bool AuthRecordIsOurs(const Xauth* a) {
  const char* display = DisplayNumberText();
  // The number is compared as text and in full, so a record with an empty number does not stand
  // for every display.
  if (!display || !SameBytes(a->number, a->number_length, display, static_cast<unsigned>(std::strlen(display))))
    return false;
  switch (a->family) {
    case 256:    // local, by host name
      return IsOwnHostName(a->address, a->address_length);
    case 252:    // local host
    case 65535:  // any address
      return true;
    // A first byte of 127 is enough, whatever the other three are. Other addresses break out of
    // the switch and are looked up by IsSelfAddress.
    case 0:
      if (a->address_length == 4 && static_cast<uint8_t>(a->address[0]) == 127) return true;
      break;
    case 6: {
      static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      if (a->address_length == 16 && std::memcmp(a->address, kLoopback6, 16) == 0) return true;
      break;
    }
  }
  return IsSelfAddress(a->family, a->address_length, reinterpret_cast<const uint8_t*>(a->address));
}

// The key is wiped first, because after XauDisposeAuth the memory is no longer ours to write and
// would still hold it.
void DisposeRecord(Xauth* a) {
  if (a->data && a->data_length) explicit_bzero(a->data, a->data_length);
  XauDisposeAuth(a);
}

// The auth name as a log may show it: printable bytes only, cut short.
void PrintableName(const char* name, unsigned length, char* out, unsigned size) {
  unsigned n = 0;
  // One byte is kept for the terminator, so a 64-byte buffer shows at most 63 characters. A
  // newline in a client's name becomes '?' and cannot begin a log line of its own.
  for (unsigned i = 0; i < length && n + 1 < size; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    out[n++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  out[n] = 0;
}

void HexText(const uint8_t* p, int n, char* out, unsigned size) {
  unsigned k = 0;
  // Each step needs room for two digits and the terminator, hence k + 3: a 48-byte buffer takes 23
  // bytes of input and then stops.
  for (int i = 0; i < n && k + 3 <= size; ++i) k += static_cast<unsigned>(std::snprintf(out + k, size - k, "%02x", p[i]));
  if (k < size) out[k] = 0;
}

}  // namespace

const AuthProtocol* FindAuthProtocol(unsigned nameLength, const char* name) {
  for (const AuthProtocol& p : AuthProtocols)
    if (SameBytes(p.name, p.nameLength, name, nameLength)) return &p;
  return nullptr;
}

// Null clears the path, which brings the profile's file back into use. The flag is needed because
// the new file's stamp may be no later than the old one's.
void SetAuthorizationFile(const char* path) {
  std::snprintf(gAuthFile, sizeof gAuthFile, "%s", path ? path : "");
  gReloadNeeded = true;
}

const char* AuthorizationFilePath() {
  if (gAuthFile[0]) return gAuthFile;
  if (gCoreSettings.authFile[0]) return gCoreSettings.authFile;
  return nullptr;
}

// Adds to the keys already stored; clearing them is left to ResetAuthProtocols. The result counts
// the matching records handed to add, whatever add returned.
int ReadAuthorizationFile() {
  // Cleared before anything can fail, so a file that exists but cannot be opened is not tried
  // again until its stamp moves on.
  gReloadNeeded = false;
  const char* path = AuthorizationFilePath();
  if (!path) return 0;
  FILE* f = OpenRegularFile(path, "rb");
  if (!f) return 0;
  int count = 0;
  while (Xauth* a = XauReadAuth(f)) {
    if (AuthRecordIsOurs(a)) {
      for (const AuthProtocol& p : AuthProtocols) {
        if (!p.add || !SameBytes(p.name, p.nameLength, a->name, a->name_length)) continue;
        // An id is requested for each record, but a cookie already stored keeps its old one, so
        // ids given out before a reload stay valid.
        p.add(a->data_length, reinterpret_cast<const uint8_t*>(a->data), ServerResourceId());
        count++;
      }
    }
    DisposeRecord(a);
  }
  std::fclose(f);
  return count;
}

int CheckConnectionAuth(unsigned nameLength, const char* name, unsigned dataLength, const char* data,
                        ClientRecord* client, const char** reason) {
  const char* path = AuthorizationFilePath();
  struct stat st;
  // Dropping the stamp lets a file that appears later load whatever its age.
  if (!path || stat(path, &st) != 0) {
    gAuthFileTime = 0;
    gReloadNeeded = true;
  } else if (ModificationTime(st) > gAuthFileTime) {
    gAuthFileTime = ModificationTime(st);
    gReloadNeeded = true;
  }
  if (gReloadNeeded) {
    // One matching record is enough to withdraw the local-host permission; with none, it is
    // granted again. This runs on a reload only, not at each connection.
    if (ReadAuthorizationFile() > 0)
      DisableLocalHostAccess();
    else
      AllowLocalHost();
  }
  // Without a usable protocol *reason stays as it was, and the caller may still admit the client
  // by host or proxy.
  if (nameLength == 0) return kAuthIdNone;
  const AuthProtocol* p = FindAuthProtocol(nameLength, name);
  if (!p || !p->check) return kAuthIdNone;
  return p->check(dataLength, reinterpret_cast<const uint8_t*>(data), client, reason);
}

const char* AuthorizeConnectingClient(ClientRecord* client, unsigned nameLength, const char* name,
                                      unsigned dataLength, const char* data) {
  const char* reason = nullptr;
  int id = CheckConnectionAuth(nameLength, name, dataLength, data, client, &reason);
  // An accepted security query: the real set-up follows on this connection,
  // which is still pending. The set-up bytes may have moved: name and data
  // are not looked at again.
  if (client->clientState == ClientStateCheckingSecurity) return nullptr;
  ConnectionRecord* conn = client->osPrivate;
  // A proxied client has no peer address of its own to hold against the host list, so it is judged
  // through its proxy instead.
  bool hasSocket = conn && !conn->proxied;
  bool hostCheck = id == kAuthIdNone;
  if (!hasSocket) {
    ClientRecord* proxy = gLbxHooks.proxyClientOf ? gLbxHooks.proxyClientOf(client) : nullptr;
    if (id != kAuthIdNone) {
      auto matches = gSecurityHooks.trustLevelMatches;
      // A valid key is not enough behind a proxy: its trust level must match the proxy's. On a
      // mismatch the id is withdrawn, and without a socket the host check below cannot give it
      // back.
      if (proxy && matches && !matches(proxy, static_cast<uint32_t>(id))) {
        id = kAuthIdNone;
        reason = "Client trust level differs from that of LBX Proxy";
        hostCheck = true;
      }
    } else if (!IsHostAccessControlOn() && proxy && proxy->osPrivate) {
      id = static_cast<int>(proxy->osPrivate->authId);
      hostCheck = false;
    }
  }
  uint8_t peer[32];
  int peerLength = sizeof peer;
  if (!hostCheck) {
    if (AuditLevel > 1 && GetClientPeerAddress(client, peer, &peerLength))
      AuditConnection(client->index, true, peer, peerLength, nameLength, name);
  } else {
    // A refused security query must not fall through to the host list, which could otherwise admit
    // it with id 0.
    bool query = nameLength > 0 && nameLength <= sizeof kQueryName - 1 && std::memcmp(name, kQueryName, nameLength) == 0;
    if (!query && GetClientPeerAddress(client, peer, &peerLength)) {
      if (hasSocket && !IsHostRefused(peer, peerLength)) {
        // Id 0 stands for admission by host and differs from kAuthIdNone, so it passes the final
        // test.
        id = 0;
        if (AuditLevel > 1) AuditConnection(client->index, true, peer, peerLength, nameLength, name);
      } else {
        AuditConnection(client->index, false, peer, peerLength, nameLength, name);
      }
    }
  }
  // conn is tested as well because the id is stored there. A protocol's own reason goes before the
  // general text.
  if (id == kAuthIdNone || !conn) return reason ? reason : "Client is not authorized to connect to Server";
  conn->authId = static_cast<uint32_t>(id);
  conn->connectTime = 0;
  XdmcpSessionSocketOpened(conn->fd);
  return nullptr;
}

// Setting the flag makes the next check read the file again even if its stamp is unchanged;
// otherwise the file's keys would stay lost.
void ResetAuthProtocols() {
  for (const AuthProtocol& p : AuthProtocols)
    if (p.reset) p.reset();
  gReloadNeeded = true;
}

// The first protocol in table order that knows the id answers. For a cookie, *data points into the
// stored key: the caller must not free it or use it after a removal or reset.
int AuthNameAndDataForID(uint32_t id, unsigned* nameLength, const char** name, unsigned* dataLength,
                         const uint8_t** data) {
  for (const AuthProtocol& p : AuthProtocols) {
    if (!p.fromId || !p.fromId(id, dataLength, data)) continue;
    *nameLength = p.nameLength;
    *name = p.name;
    return 1;
  }
  return 0;
}

int DeleteAuthEntry(unsigned nameLength, const char* name, unsigned dataLength, const uint8_t* data) {
  const AuthProtocol* p = FindAuthProtocol(nameLength, name);
  return p && p->remove ? p->remove(dataLength, data) : 0;
}

int AddAuthEntry(unsigned nameLength, const char* name, unsigned dataLength, const uint8_t* data) {
  const AuthProtocol* p = FindAuthProtocol(nameLength, name);
  return p && p->add ? p->add(dataLength, data, ServerResourceId()) : 0;
}

// MIT-MAGIC-COOKIE-1 alone has a generator in the table; other names give kAuthIdNone and leave
// the outputs untouched.
int GenerateAuthEntry(unsigned nameLength, const char* name, unsigned dataLength, const uint8_t* data,
                      unsigned* lengthOut, const uint8_t** dataOut) {
  const AuthProtocol* p = FindAuthProtocol(nameLength, name);
  if (!p || !p->generate) return kAuthIdNone;
  return p->generate(dataLength, data, ServerResourceId(), lengthOut, dataOut);
}

void AuditConnection(int clientIndex, bool accepted, const uint8_t* peer, int peerLength, unsigned nameLength,
                     const char* name) {
  char text[96];
  // The family is stored low byte first but the port high byte first: port bytes 0x17 and 0x70
  // give 6000.
  int family = peer && peerLength >= 2 ? peer[0] | (peer[1] << 8) : 0;
  auto port = [&]() { return peerLength >= 4 ? (peer[2] << 8) | peer[3] : 0; };
  char hex[48];
  if (!peer || peerLength <= 2 || family == 0) {
    std::snprintf(text, sizeof text, "local host");
  } else if (family == 2 && peerLength >= 8) {
    std::snprintf(text, sizeof text, "IP %u.%u.%u.%u port %d", peer[4], peer[5], peer[6], peer[7], port());
  } else if (family == 12) {
    // The cap of 22 bytes makes 44 digits, which fit hex with the terminator.
    HexText(peer + 2, peerLength - 2 > 22 ? 22 : peerLength - 2, hex, sizeof hex);
    std::snprintf(text, sizeof text, "DN %s", hex);
  } else if (family == 243) {
    // Unlike in port(), the low byte comes first here.
    std::snprintf(text, sizeof text, "LOCAL port %d", peerLength >= 4 ? peer[2] | (peer[3] << 8) : 0);
  } else if (family == 244) {
    HexText(peer + 2, peerLength - 2 > 12 ? 12 : peerLength - 2, hex, sizeof hex);
    std::snprintf(text, sizeof text, "NW %s", hex);
  } else {
    std::snprintf(text, sizeof text, "unknown address");
  }
  AuditPrintf(accepted ? "client %d connected from %s\n" : "client %d rejected from %s\n", clientIndex, text);
  if (nameLength) {
    char shown[64];
    PrintableName(name, nameLength, shown, sizeof shown);
    AuditPrintf("  Auth name: %s\n", shown);
  }
}
