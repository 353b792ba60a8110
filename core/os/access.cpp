// Host access control: the access list (from the hosts file and
// ChangeHosts), the list of the server's own addresses, the local-host
// permission, and who may change them.
#include "core/os/access.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "core/os/auth.h"
#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/os/log.h"
#include "core/os/security_hooks.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/os/xdmcp.h"
#include "core/os/xproto.h"
#include "platform/comms/comms.h"

// Decides which peers may connect and which clients may change that decision. Two linked lists of
// family and address entries carry the state, the access list and the server's own addresses,
// along with flags for host checking, the local-host permission and XDMCP's hold on it.
// SocketAddressToFamily reduces a socket address to the family and bytes that the lists compare.
// ApplyHostAccessSettings does a full reload: hosts file, then own addresses, then the local-host
// permission. Later changes go through the checks that AddAccessHost and RemoveAccessHost share.
SecurityHooks gSecurityHooks;

namespace {

constexpr unsigned kHostsLineLimit = 119;

HostEntry* gAccessList = nullptr;
HostEntry* gSelfList = nullptr;
bool gAccessControlOn = true;  // host checking is the safe default until the profile says
bool gLocalHostPermitted = false;
// While set, AllowLocalHost does nothing, so the local-host permission stays off unless it is
// added explicitly.
bool gXdmcpHasHostAccess = false;
char gConfiguredHostName[256];

// Low byte first whatever the machine, and without any alignment requirement.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The address lies in the same block, right behind the header, so one XallocFree releases both.
// The next field is left unset for the caller to link.
HostEntry* NewEntry(int family, const uint8_t* address, unsigned length) {
  auto* h = static_cast<HostEntry*>(Xalloc(sizeof(HostEntry) + (length ? length : 1)));
  if (!h) return nullptr;
  h->family = static_cast<int16_t>(family);
  h->length = static_cast<uint16_t>(length);
  h->address = reinterpret_cast<uint8_t*>(h + 1);
  if (length) std::memcpy(h->address, address, length);
  return h;
}

bool SameHost(const HostEntry* h, int family, unsigned length, const uint8_t* address) {
  // The length test comes before memcmp, so entries without an address match even when the pointer
  // is null.
  return h->family == family && h->length == length && (length == 0 || std::memcmp(h->address, address, length) == 0);
}

HostEntry* FindIn(HostEntry* list, int family, unsigned length, const uint8_t* address) {
  for (HostEntry* h = list; h; h = h->next)
    if (SameHost(h, family, length, address)) return h;
  return nullptr;
}

void FreeList(HostEntry** list) {
  while (*list) {
    HostEntry* h = *list;
    *list = h->next;
    XallocFree(h);
  }
}

// Host-name lookups block: the host defers its messages meanwhile.
RadHostEnt* LookUpHost(const char* name, int family) {
  int err = 0;
  BeginBlockingCall();
  RadHostEnt* answer = RadHostByNameForFamily(name, family, &err);
  EndBlockingCall();
  // A non-null result therefore has at least one address, and callers may read addresses[0]
  // untested.
  if (!answer || !answer->addresses || !answer->addresses[0]) return nullptr;
  return answer;
}

// The communications families in use, in the transport table's order.
struct UsedFamily {
  // The family's bit in gCoreSettings.transportMask.
  unsigned bit;
  int family;
};
constexpr UsedFamily kFamilies[] = {
    {0x01, rad::FamilyTcp}, {0x02, rad::FamilyDecnet}, {0x08, rad::FamilyIpxOwn}, {0x10, rad::FamilyLocal}};

// Resolves one name in each enabled family and adds what it finds. A name that fails in one family
// is still tried in the others; FamilyLocal has no lookup here.
void AddHostsFileName(char* name) {
  unsigned mask = gCoreSettings.transportMask;
  size_t n = std::strlen(name);
  if (n == 0) return;
  for (const UsedFamily& f : kFamilies) {
    if (!(mask & f.bit)) continue;
    if (f.family == rad::FamilyTcp) {
      RadHostEnt* a = LookUpHost(name, f.family);
      if (!a || a->addressLength != 4) continue;
      // A TCP host contributes all its addresses, the other families just the first.
      for (char** p = a->addresses; *p; ++p) AddHostOnce(HostFamilyInternet, reinterpret_cast<uint8_t*>(*p), 4);
    } else if (f.family == rad::FamilyDecnet) {
      char node[kHostsLineLimit + 1];
      std::snprintf(node, sizeof node, "%s", name);
      size_t k = std::strlen(node);
      // A DECnet name may be written with its trailing colons: "NODE::" is looked up as "NODE".
      if (k >= 2 && node[k - 1] == ':' && node[k - 2] == ':') node[k - 2] = 0;
      RadHostEnt* a = LookUpHost(node, f.family);
      if (a && a->addressLength >= 0 && a->addressLength <= 4)
        AddHostOnce(HostFamilyDECnet, reinterpret_cast<uint8_t*>(a->addresses[0]),
                    static_cast<unsigned>(a->addressLength));
    } else if (f.family == rad::FamilyIpxOwn) {
      RadHostEnt* a = LookUpHost(name, f.family);
      if (a && a->addressLength == 10)
        AddHostOnce(HostFamilySPX, reinterpret_cast<uint8_t*>(a->addresses[0]), 10);
    }
  }
}

// Reads the hosts file: one name a line; a line longer than the limit is
// skipped whole rather than taken as a truncated name.
void ReadHostsFile(FILE* f) {
  // Room for 119 characters, a carriage return and the NUL.
  char line[kHostsLineLimit + 2];
  for (;;) {
    unsigned total = 0;
    int c, last = 0;
    while ((c = std::getc(f)) != EOF && c != '\n') {
      // Storing stops at the end of the buffer but counting goes on, so the total still shows that
      // a line was too long.
      if (total < sizeof line - 1) line[total] = static_cast<char>(c);
      total++;
      last = c;
    }
    if (c == EOF && total == 0) break;
    unsigned length = total;
    // The carriage return of a CR LF ending does not count against the limit: 119 characters plus
    // CR give a total of 120 and a length of 119, which is accepted.
    if (length && last == '\r') length--;
    if (length <= kHostsLineLimit) {
      line[length] = 0;
      if (const char* cr = FindCharInString(line, '\r')) line[cr - line] = 0;
      AddHostsFileName(line);
    }
    // A last line without a newline has been handled by now; another read would only meet the end
    // again.
    if (c == EOF) break;
  }
}

// A null client stands for the server itself, which may change the list without a check.
bool AccessPermitted(ClientRecord* client) {
  return !client || gOptions.accessControlOff || MayChangeHostAccess(client);
}

}  // namespace

// The format must take exactly one int. When the hook is set it gets the line whatever AuditLevel
// says.
void PrintAuditLine(const char* format, int clientIndex) {
  if (gSecurityHooks.printAudit) {
    gSecurityHooks.printAudit(format, clientIndex);
  } else if (AuditLevel != 0) {
    AuditPrintf(format, clientIndex);
  }
}

FILE* OpenRegularFile(const char* path, const char* mode) {
  FILE* f = path ? std::fopen(path, mode) : nullptr;
  if (!f) return nullptr;
  // A device or a pipe named by mistake would be read without end.
  struct stat st;
  // Tests the open file rather than the path, so the answer is about the very file that is
  // returned. The caller closes it.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

const char* FindCharInString(const char* string, int character) {
  return string ? std::strchr(string, character) : nullptr;
}

// On entry *length is the size of the socket address, on return that of the host address inside
// it. *address points into the input and lives no longer than it. Neither output is set for
// HostFamilyUnknown, and a length of 0 counts as local.
int SocketAddressToFamily(const uint8_t* sa, int* length, const uint8_t** address) {
  int n = *length;
  if (n == 0) {
    *address = nullptr;
    return HostFamilyLocal;
  }
  if (n < 2 || !sa) return HostFamilyUnknown;
  switch (Get16(sa)) {
    case 0:
      *length = 0;
      *address = nullptr;
      return HostFamilyLocal;
    case rad::FamilyTcp:
      if (n < 8) return HostFamilyUnknown;
      *length = 4;
      *address = sa + 4;
      return HostFamilyInternet;
    case rad::FamilyDecnet: {
      // The node address: its length word at 22, its bytes behind it.
      if (n < 24) return HostFamilyUnknown;
      // A count of 2 needs 26 bytes in all and yields a 4-byte address: the length word itself and
      // the two node bytes.
      unsigned node = Get16(sa + 22);
      if (node > 2 || 24 + node > static_cast<unsigned>(n)) return HostFamilyUnknown;
      *length = static_cast<int>(node + 2);
      *address = sa + 22;
      return HostFamilyDECnet;
    }
    case rad::FamilyIpxOwn:
      if (n < 12) return HostFamilyUnknown;
      *length = 10;
      *address = sa + 2;
      return HostFamilySPX;
    default: return HostFamilyUnknown;
  }
}

// Returns the number of bytes to use, or -1 for a malformed address or a family not handled here.
int HostAddressLength(int family, const uint8_t* address, unsigned length) {
  switch (family) {
    case HostFamilyInternet: return length == 4 ? 4 : -1;
    case HostFamilyDECnet: {
      if (length < 2) return -1;
      // The address begins with its own length word, so 02 00 and two node bytes make 4. Surplus
      // bytes behind that are accepted but not counted.
      unsigned n = Get16(address) + 2u;
      return length >= n && n <= 4 ? static_cast<int>(n) : -1;
    }
    case HostFamilySPX: return length == 10 ? 10 : -1;
    default: return -1;
  }
}

bool GetClientPeerAddress(ClientRecord* client, uint8_t* out, int* length) {
  ConnectionRecord* conn = client ? client->osPrivate : nullptr;
  // A proxied connection has no peer address of its own to report, so the caller gets false.
  if (!conn || conn->proxied || conn->fd < 0) return false;
  int room = *length;
  int err = 0;
  if (rad::PeerAddress(conn->fd, out, length, &err) != 0) return false;
  // The call may report a longer address than the buffer holds; callers must not read past what
  // they provided.
  if (*length > room) *length = room;
  return true;
}

// Returns 1 to refuse and 0 to admit. An address that cannot be understood is refused while
// checking is on.
int IsHostRefused(const uint8_t* peer, int length) {
  if (!gAccessControlOn) return 0;
  if (peer && length >= 2 && Get16(peer) == rad::FamilyXRemote) return 0;
  int n = length;
  const uint8_t* address = nullptr;
  int family = SocketAddressToFamily(peer, &n, &address);
  if (family == HostFamilyUnknown) return 1;
  if (family == HostFamilyLocal) {
    if (gLocalHostPermitted) return 0;
    // Without the permission flag a local peer still gets in if one of the server's own addresses
    // is on the access list.
    for (HostEntry* s = gSelfList; s; s = s->next)
      if (FindIn(gAccessList, s->family, s->length, s->address)) return 0;
    return 1;
  }
  return FindIn(gAccessList, family, static_cast<unsigned>(n), address) ? 0 : 1;
}

// Returns 1 when the host is on the list afterwards, whether new or already there, and 0 when it
// is too long or memory ran out. Entries thus stay unique, which RemoveAccessHost relies on.
int AddHostOnce(int family, const uint8_t* address, unsigned length) {
  // HostEntry keeps the length in 16 bits, so a larger one would be cut.
  if (length > 0xFFFF) return 0;
  if (FindIn(gAccessList, family, length, address)) return 1;
  HostEntry* h = NewEntry(family, address, length);
  if (!h) return 0;
  h->next = gAccessList;
  gAccessList = h;
  return 1;
}

// The list is emptied first, so a missing or unreadable file leaves it empty rather than as it
// was. The local-host permission is cleared as well and has to be decided again, as
// RebuildSelfHosts does.
void ReloadHostAccessList() {
  gLocalHostPermitted = false;
  FreeList(&gAccessList);
  if (!gCoreSettings.hostsFile[0]) return;
  FILE* f = OpenRegularFile(gCoreSettings.hostsFile, "r");
  if (!f) return;
  ReadHostsFile(f);
  std::fclose(f);
}

void AddOwnAddressesToAccess() {
  for (HostEntry* s = gSelfList; s; s = s->next) AddHostOnce(s->family, s->address, s->length);
}

void AllowLocalHost() {
  if (gXdmcpHasHostAccess) return;
  gLocalHostPermitted = true;
  AddOwnAddressesToAccess();
}

// Also removes own addresses that came from the hosts file, since entries do not record their
// origin. The null client passes the permission check.
void DisableLocalHostAccess() {
  gLocalHostPermitted = false;
  for (HostEntry* s = gSelfList; s; s = s->next) RemoveAccessHost(nullptr, s->family, s->length, s->address);
}

void SetHostAccessByXdmcp() {
  gXdmcpHasHostAccess = true;
  gLocalHostPermitted = false;
}

void ClearHostAccessFlags() {
  gLocalHostPermitted = false;
  gXdmcpHasHostAccess = false;
}

void SetHostAccessControl(bool on) { gAccessControlOn = on; }
bool IsHostAccessControlOn() { return gAccessControlOn; }

// Local and unknown addresses are left out: the local-host flag covers the former, and the latter
// could not be compared.
void AddSelfAddress(const uint8_t* socketAddress, int length) {
  int n = length;
  const uint8_t* address = nullptr;
  int family = SocketAddressToFamily(socketAddress, &n, &address);
  if (family == HostFamilyUnknown || family == HostFamilyLocal) return;
  if (FindIn(gSelfList, family, static_cast<unsigned>(n), address)) return;
  HostEntry* h = NewEntry(family, address, static_cast<unsigned>(n));
  if (!h) return;
  h->next = gSelfList;
  gSelfList = h;
}

void AddOwnAddressesOfFamily(int family, const char* name) {
  if (family != rad::FamilyTcp && family != rad::FamilyDecnet && family != rad::FamilyIpxOwn) return;
  char own[64] = {};
  // Without a name the machine's own host name is looked up instead.
  if (!name) {
    int err = 0;
    BeginBlockingCall();
    int r = rad::OwnHostName(own, &err);
    EndBlockingCall();
    if (r != 0 || !own[0]) return;
    own[63] = 0;
    name = own;
  }
  RadHostEnt* a = LookUpHost(name, family);
  if (!a) return;
  // Lays the result out as a socket address, so SocketAddressToFamily gives it the same form as a
  // peer's address. The DECnet layout is the longest: 24 bytes and 2 node bytes.
  uint8_t sa[26] = {};
  int length = 0;
  Put16(sa, static_cast<uint16_t>(family));
  if (family == rad::FamilyTcp) {
    if (a->addressLength != 4) return;
    std::memcpy(sa + 4, a->addresses[0], 4);
    length = 16;
  } else if (family == rad::FamilyDecnet) {
    if (a->addressLength < 0 || a->addressLength > 2) return;
    Put16(sa + 22, static_cast<uint16_t>(a->addressLength));
    std::memcpy(sa + 24, a->addresses[0], static_cast<size_t>(a->addressLength));
    length = 26;
  } else {
    if (a->addressLength != 10) return;
    std::memcpy(sa + 2, a->addresses[0], 10);
    length = 14;
  }
  int n = length;
  const uint8_t* address = nullptr;
  int x = SocketAddressToFamily(sa, &n, &address);
  if (x == HostFamilyUnknown || x == HostFamilyLocal) return;
  // An address already listed stops here, so it is not handed to XDMCP a second time.
  if (FindIn(gSelfList, x, static_cast<unsigned>(n), address)) return;
  HostEntry* h = NewEntry(x, address, static_cast<unsigned>(n));
  if (!h) return;
  h->next = gSelfList;
  gSelfList = h;
  if (x == HostFamilyInternet) {
    AddXdmcpConnectionAddress(HostFamilyInternet, h->address, 4);
    uint8_t broadcast[16] = {};
    Put16(broadcast, rad::FamilyTcp);
    std::memset(broadcast + 4, 0xFF, 4);
    AddXdmcpBroadcastAddress(broadcast, 16);
  }
}

void SetConfiguredHostName(const char* name) {
  std::snprintf(gConfiguredHostName, sizeof gConfiguredHostName, "%s", name ? name : "");
}

void DefineConfiguredHostName() {
  if (!gConfiguredHostName[0]) return;
  for (const UsedFamily& f : kFamilies)
    if (gCoreSettings.transportMask & f.bit) AddOwnAddressesOfFamily(f.family, gConfiguredHostName);
}

// The own addresses must be complete before the local-host decision at the end, because that step
// copies them to the access list or removes them from it.
void RebuildSelfHosts() {
  FreeList(&gSelfList);
  gLocalHostPermitted = false;
  DefineConfiguredHostName();
  AddOwnAddressesOfFamily(rad::FamilyTcp, nullptr);
  AddOwnAddressesOfFamily(rad::FamilyDecnet, nullptr);
  AddOwnAddressesOfFamily(rad::FamilyIpxOwn, nullptr);
  // Whether the file changed or not, the permission just cleared must be
  // decided again: a file without keys grants it, one with keys does not.
  if (ReadAuthorizationFile() > 0)
    DisableLocalHostAccess();
  else
    AllowLocalHost();
}

// The order matters: reloading empties the access list, so doing it after RebuildSelfHosts would
// lose the own addresses just added.
void ApplyHostAccessSettings() {
  SetHostAccessControl((gCoreSettings.accessControl & 1) != 0);
  ReloadHostAccessList();
  RebuildSelfHosts();
}

bool IsSelfAddress(int family, unsigned length, const uint8_t* address) {
  return FindIn(gSelfList, family, length, address) != nullptr;
}

// Allows a client that is trusted and connects locally or from one of the server's own addresses.
// A peer address that cannot be had means no.
int MayChangeHostAccess(ClientRecord* client) {
  if (client->trustLevel != XSecurityClientTrusted) {
    PrintAuditLine("client %d attempted to change host access\n", client->index);
    return 0;
  }
  uint8_t peer[32];
  int length = sizeof peer;
  if (!GetClientPeerAddress(client, peer, &length)) return 0;
  const uint8_t* address = nullptr;
  int family = SocketAddressToFamily(peer, &length, &address);
  if (family == HostFamilyUnknown) return 0;
  if (family == HostFamilyLocal) return 1;
  return IsSelfAddress(family, static_cast<unsigned>(length), address) ? 1 : 0;
}

namespace {

// The checks shared by insertion and deletion; the address length to use,
// or -1 with *error set.
int CheckedHostLength(ClientRecord* client, int family, unsigned length, const uint8_t* address, int* error) {
  // Permission comes first, so a client without it gets BadAccess even for a malformed address.
  if (!AccessPermitted(client)) {
    *error = BadAccess;
    return -1;
  }
  switch (family) {
    case HostFamilyInternet:
    case HostFamilyDECnet:
    case HostFamilyChaos:
    case HostFamilySPX: {
      // HostFamilyChaos is a known family, but HostAddressLength has no rule for it, so it ends in
      // BadValue here.
      int n = HostAddressLength(family, address, length);
      if (n < 0) {
        if (client) client->errorValue = length;
        *error = BadValue;
      }
      return n;
    }
    // This family has no address format to check, so the length is taken as given.
    case HostFamilyLocalHost: return static_cast<int>(length);
    default:
      if (client) client->errorValue = static_cast<uint32_t>(family);
      *error = BadValue;
      return -1;
  }
}

}  // namespace

int AddAccessHost(ClientRecord* client, int family, unsigned length, const uint8_t* address) {
  int error = Success;
  int n = CheckedHostLength(client, family, length, address, &error);
  if (n < 0) return error;
  // The local-host family sets the flag that IsHostRefused reads, besides adding an entry that
  // ListAccessHosts can report.
  if (family == HostFamilyLocalHost) gLocalHostPermitted = true;
  return AddHostOnce(family, address, static_cast<unsigned>(n)) ? Success : BadAlloc;
}

// Removing a host that is not on the list succeeds too.
int RemoveAccessHost(ClientRecord* client, int family, unsigned length, const uint8_t* address) {
  int error = Success;
  int n = CheckedHostLength(client, family, length, address, &error);
  if (n < 0) return error;
  if (family == HostFamilyLocalHost) gLocalHostPermitted = false;
  // Walking by the pointer that leads to each entry lets the head be removed like any other.
  for (HostEntry** link = &gAccessList; *link; link = &(*link)->next) {
    HostEntry* h = *link;
    if (!SameHost(h, family, static_cast<unsigned>(n), address)) continue;
    *link = h->next;
    XallocFree(h);
    break;
  }
  return Success;
}

// Packs the list into one block that the caller frees; an empty list gives Success with null data.
int ListAccessHosts(uint8_t** data, int* count, int* length, bool* enabled) {
  *enabled = gAccessControlOn;
  *data = nullptr;
  uint64_t total = 0;
  int n = 0;
  for (HostEntry* h = gAccessList; h; h = h->next) {
    // Four header bytes, then the address padded to a multiple of 4: an Internet host takes 4 + 4
    // = 8 bytes, an SPX host 4 + 12 = 16.
    total += 4 + ((uint64_t{h->length} + 3) & ~uint64_t{3});
    n++;
  }
  *count = n;
  *length = 0;
  if (n == 0) return Success;
  // The total is returned as an int, so a larger one is reported as BadAlloc.
  if (total > 0x7FFFFFFF) return BadAlloc;
  // Zeroed, so the unused header byte and the padding do not carry old memory contents to the
  // receiver.
  auto* out = static_cast<uint8_t*>(XallocZeroed(1, static_cast<size_t>(total)));
  if (!out) return BadAlloc;
  uint8_t* p = out;
  for (HostEntry* h = gAccessList; h; h = h->next) {
    p[0] = static_cast<uint8_t>(h->family);
    Put16(p + 2, h->length);
    std::memcpy(p + 4, h->address, h->length);
    p += 4 + ((h->length + 3u) & ~3u);
  }
  *data = out;
  *length = static_cast<int>(total);
  return Success;
}

// The checked way for a client to switch host checking; SetHostAccessControl does the same for the
// server without asking.
int SetAccessControlMode(ClientRecord* client, bool on) {
  if (!AccessPermitted(client)) return BadAccess;
  gAccessControlOn = on;
  return Success;
}

const HostEntry* AccessHostList() { return gAccessList; }
const HostEntry* SelfHostList() { return gSelfList; }
bool LocalHostPermitted() { return gLocalHostPermitted; }
void FreeHostListsForTest() {
  FreeList(&gAccessList);
  FreeList(&gSelfList);
  gLocalHostPermitted = false;
  gXdmcpHasHostAccess = false;
}
