// Host names, host lookups, byte order, the transports on offer, and the
// machine's own network addresses and the broadcast addresses of its
// networks.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/comms/comms.h"
#include "platform/comms/comms_internal.h"

using namespace xtcomms;

namespace {

// The answer of the last lookup of this thread.
struct HostAnswer {
  // The resolver's canonical name, or the name asked for when it gives none; a lookup by address
  // stores the host found. The pointers in `entry` lead into these strings and vectors.
  std::string name;
  std::vector<std::string> aliasStore;
  std::vector<char*> aliases;
  std::vector<std::array<char, 4>> addressStore;
  std::vector<char*> addresses;
  RadHostEnt entry;
};
// One per thread, so lookups on two threads do not disturb each other. Lookups by name and by
// address share it: either one overwrites what the other returned on the same thread.
thread_local HostAnswer tAnswer;

// Rebuilds both pointer lists from the stores and returns the entry that refers to them. It must
// run after the last change to the stores, because a growing vector moves its elements and would
// leave old pointers dangling. Each list ends in null, so a host without aliases gets a list of
// just the terminator.
RadHostEnt* Publish(HostAnswer& a) {
  a.aliases.clear();
  for (auto& s : a.aliasStore) a.aliases.push_back(s.data());
  a.aliases.push_back(nullptr);
  a.addresses.clear();
  for (auto& b : a.addressStore) a.addresses.push_back(b.data());
  a.addresses.push_back(nullptr);
  a.entry = RadHostEnt{a.name.data(), a.aliases.data(), RAD_AF_INET, 4, a.addresses.data()};
  return &a.entry;
}

RadHostEnt* LookupInet(const char* name, int* err) {
  if (!name || !*name) {
    Fail(err, RAD_HOST_NOT_FOUND);
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
    Fail(err, RAD_HOST_NOT_FOUND);
    return nullptr;
  }
  HostAnswer& a = tAnswer;
  // The canonical name comes with the first result only, and it is copied because freeaddrinfo
  // releases it below.
  a.name = res->ai_canonname ? res->ai_canonname : name;
  a.aliasStore.clear();
  // The name asked for becomes an alias only when it differs: asking for "box" and getting
  // "box.lan" gives the name "box.lan" with the alias "box".
  if (a.name != name) a.aliasStore.push_back(name);
  a.addressStore.clear();
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    std::array<char, 4> b;
    std::memcpy(b.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
    // Repeated addresses are dropped and the resolver's order is kept.
    bool seen = false;
    for (auto& x : a.addressStore) seen = seen || x == b;
    if (!seen) a.addressStore.push_back(b);
  }
  // All that is needed has been copied by now, so the list is freed before the early return below.
  freeaddrinfo(res);
  if (a.addressStore.empty()) {
    Fail(err, RAD_HOST_NOT_FOUND);
    return nullptr;
  }
  Ok(err);
  return Publish(a);
}

}  // namespace

uint32_t RadHostToNet32(uint32_t value) { return htonl(value); }
uint32_t RadHostToNet32(uint32_t value, int* err) {
  Ok(err);
  return htonl(value);
}
uint16_t RadHostToNet16(uint16_t value) { return htons(value); }
uint16_t RadHostToNet16(uint16_t value, int* err) {
  Ok(err);
  return htons(value);
}

RadHostEnt* RadHostByName(const char* name, int* err) { return LookupInet(name, err); }

RadHostEnt* RadHostByNameForFamily(const char* name, int family, int* err) {
  if (family == RAD_AF_INET) return LookupInet(name, err);
  // The local transport has no addresses to hand out; the others are absent.
  Fail(err, family == RAD_AF_LOCAL ? RAD_HOST_NOT_FOUND : RAD_EAFNOSUPPORT);
  return nullptr;
}

RadHostEnt* RadHostByAddress(const void* address, int length, int family, int* err) {
  if (family != RAD_AF_INET) {
    Fail(err, RAD_EAFNOSUPPORT);
    return nullptr;
  }
  if (!address || length != 4) {
    Fail(err, RAD_EINVAL);
    return nullptr;
  }
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_addr, address, 4);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise the numeric text would come back
  // as if it were a host name.
  if (getnameinfo(reinterpret_cast<sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
    Fail(err, RAD_HOST_NOT_FOUND);
    return nullptr;
  }
  HostAnswer& a = tAnswer;
  a.name = host;
  a.aliasStore.clear();
  a.addressStore.clear();
  std::array<char, 4> b;
  std::memcpy(b.data(), address, 4);
  a.addressStore.push_back(b);
  Ok(err);
  return Publish(a);
}

int RadHostName(char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) {
    buffer[0] = 0;
    return -1;
  }
  // A name cut to fit need not be terminated by gethostname, so the last byte is forced to zero.
  buffer[size - 1] = 0;
  return 0;
}

int RadOwnHostName(char buffer[64], int* err) {
  if (!buffer) return Fail(err, RAD_EFAULT);
  // With a valid buffer and size, RadHostName fails only through gethostname, so errno still holds
  // the reason.
  if (RadHostName(buffer, 64) != 0) return FailErrno(err);
  Ok(err);
  return 0;
}

int RadTransportAvailable(int family, int* out, int* err) {
  // The answer goes out both as the return value and through `out`; an unknown family is simply 0,
  // not an error.
  int offered = family == RAD_AF_INET || family == RAD_AF_LOCAL;
  if (out) *out = offered;
  Ok(err);
  return offered;
}

namespace {

// One IPv4 address of each interface that is up, as `pick` derives it from
// the interface (false: none), each once; their number, at most max.
template <typename Pick>
int CollectInterfaceAddresses(uint32_t* out, int max, Pick pick) {
  if (!out || max <= 0) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int n = 0;
  for (ifaddrs* i = list; i && n < max; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    // The candidate is written into the next free slot and counted only if it is new. With two
    // addresses held, a repeat of the first lands in out[2], is found at k = 0, and n stays 2, so
    // the next candidate overwrites it.
    if (!pick(*i, &out[n])) continue;
    bool seen = false;
    for (int k = 0; k < n; ++k) seen = seen || out[k] == out[n];
    if (!seen) ++n;
  }
  freeifaddrs(list);
  return n;
}

uint32_t AddressOf(const sockaddr* a) { return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr; }

}  // namespace

int RadBroadcastAddresses(uint8_t (*out)[16], int max) {
  // Checked before max sizes the vector, since a negative number would become a huge size.
  if (!out || max <= 0) return 0;
  std::vector<uint32_t> found(static_cast<size_t>(max));
  int n = CollectInterfaceAddresses(found.data(), max, [](const ifaddrs& i, uint32_t* broadcast) {
    if (!i.ifa_netmask) return false;
    if ((i.ifa_flags & IFF_BROADCAST) && i.ifa_broadaddr)
      *broadcast = AddressOf(i.ifa_broadaddr);
    else if (i.ifa_flags & IFF_LOOPBACK)
      *broadcast = AddressOf(i.ifa_addr) | ~AddressOf(i.ifa_netmask);  // the loopback network's last address
    else
      return false;
    return true;
  });
  for (int k = 0; k < n; ++k) {
    // The zeroing supplies port 0, the unused tail and the high byte of the family.
    std::memset(out[k], 0, 16);
    out[k][0] = RAD_AF_INET;
    std::memcpy(out[k] + 4, &found[static_cast<size_t>(k)], 4);
  }
  return n;
}

int RadInterfaceAddresses(uint8_t (*out)[4], int max) {
  if (!out || max <= 0) return 0;
  std::vector<uint32_t> found(static_cast<size_t>(max));
  int n = CollectInterfaceAddresses(found.data(), max, [](const ifaddrs& i, uint32_t* address) {
    *address = AddressOf(i.ifa_addr);
    return true;
  });
  for (int k = 0; k < n; ++k) std::memcpy(out[k], &found[static_cast<size_t>(k)], 4);
  return n;
}

int RadLocalAddressToward(const void* to, int toLength, uint8_t out[4]) {
  const auto* a = static_cast<const uint8_t*>(to);
  // Eight bytes cover family, port and address; the zero tail of the internet layout is not
  // required.
  if (!a || !out || toLength < 8 || a[0] != RAD_AF_INET) return 0;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_port, a + 2, 2);
  std::memcpy(&in.sin_addr, a + 4, 4);
  if (in.sin_port == 0) in.sin_port = htons(9);
  // Connecting a datagram socket sends nothing: it only picks the route.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
            local.sin_addr.s_addr != 0;
  close(fd);
  if (ok) std::memcpy(out, &local.sin_addr, 4);
  return ok ? 1 : 0;
}
