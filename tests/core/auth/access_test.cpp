// The host access list, the server's own addresses and the local-host
// permission, called directly.
#include <cstring>
#include <string>
#include <vector>

#include "auth_fixture.h"
#include "core/os/access.h"
#include "core/os/settings.h"
#include "core/protocol/startup.h"
#include "core/protocol/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/host_requests.h"
#include "core/protocol/swap.h"
#include "core/os/xproto.h"

using namespace authtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Lays out a 16-byte IPv4 socket address as a little-endian machine holds it: family word 2 in
// bytes 0-1, port in bytes 2-3 with the high byte first, host in bytes 4-7, zeros to the end. The
// default port 6000 is 0x1770 and becomes 0x17, 0x70.
Bytes Inet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 6000) {
  return {2, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), a, b, c, d, 0, 0, 0, 0, 0, 0, 0, 0};
}
const Bytes kLocalPeer = {0, 0};

int Refused(const Bytes& peer) { return IsHostRefused(peer.data(), static_cast<int>(peer.size())); }

// With a null client the change is made without the permission check that a real client goes
// through, so tests can set up the list while access control is on.
int Insert(ClientRecord* client, int family, const Bytes& address) {
  return AddAccessHost(client, family, static_cast<unsigned>(address.size()), address.data());
}
int Delete(ClientRecord* client, int family, const Bytes& address) {
  return RemoveAccessHost(client, family, static_cast<unsigned>(address.size()), address.data());
}

int ListCount() {
  int n = 0;
  for (const HostEntry* h = AccessHostList(); h; h = h->next) n++;
  return n;
}

using HostAccess = AuthEnvironment;

// The length goes in as the size of the socket address and comes out as the size of the host
// address inside it. The DECnet row has its length word at offset 22, so the result starts there
// and covers 2 + 2 = 4 bytes; a word of 3 claims more than the two address bytes present and makes
// the family unknown. SPX yields the 10 bytes from offset 2.
TEST_F(HostAccess, SocketAddressFamilies) {
  Bytes decnet(26, 0);
  decnet[0] = 12;
  decnet[22] = 2;
  decnet[24] = 0x34;
  decnet[25] = 0x12;
  Bytes decnetLong = decnet;
  decnetLong[22] = 3;
  Bytes spx(14, 0);
  spx[0] = 244;
  for (int i = 2; i < 12; ++i) spx[i] = static_cast<uint8_t>(i);
  struct Case {
    Bytes address;
    int family;
    int length;
    int offset;
  } cases[] = {
      {Inet(198, 51, 100, 7), HostFamilyInternet, 4, 4},
      {kLocalPeer, HostFamilyLocal, 0, -1},
      {{}, HostFamilyLocal, 0, -1},
      {decnet, HostFamilyDECnet, 4, 22},
      {decnetLong, HostFamilyUnknown, 0, -1},
      {spx, HostFamilySPX, 10, 2},
      {{2, 0, 0}, HostFamilyUnknown, 0, -1},
      {{243, 0, 0x70, 0x17}, HostFamilyUnknown, 0, -1},
      {{6, 0, 1, 2}, HostFamilyUnknown, 0, -1},
      {{1}, HostFamilyUnknown, 0, -1},
  };
  for (const Case& c : cases) {
    int length = static_cast<int>(c.address.size());
    const uint8_t* address = nullptr;
    int family = SocketAddressToFamily(c.address.data(), &length, &address);
    EXPECT_EQ(family, c.family) << testing::PrintToString(c.address);
    // Those rows carry an offset of -1, which must not reach the pointer comparison below.
    if (family == HostFamilyUnknown || family == HostFamilyLocal) continue;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(address, c.address.data() + c.offset);
  }
}

// -1 stands for a malformed address. A DECnet length is 2 plus the value of its leading word: {1,
// 0, 0xAA, 0xBB} gives 3 and ignores the last byte, while {2, 0, 0xAA} promises one byte more than
// it has. Swapped, {0, 2} reads as 512 on a little-endian machine.
TEST_F(HostAccess, HostAddressLengths) {
  struct Case {
    int family;
    Bytes address;
    int length;
  } cases[] = {
      {HostFamilyInternet, {1, 2, 3, 4}, 4},
      {HostFamilyInternet, {1, 2, 3, 4, 5}, -1},
      {HostFamilyInternet, {1, 2, 3}, -1},
      {HostFamilyDECnet, {2, 0, 0xAA, 0xBB}, 4},
      {HostFamilyDECnet, {1, 0, 0xAA, 0xBB}, 3},
      {HostFamilyDECnet, {0, 0}, 2},
      {HostFamilyDECnet, {3, 0, 0xAA, 0xBB, 0xCC}, -1},
      {HostFamilyDECnet, {2, 0, 0xAA}, -1},
      {HostFamilyDECnet, {0, 2, 0xAA, 0xBB}, -1},  // the word in the other byte order
      {HostFamilyDECnet, {2}, -1},
      {HostFamilySPX, Bytes(10, 7), 10},
      {HostFamilySPX, Bytes(9, 7), -1},
      {HostFamilyChaos, {1, 2, 3, 4}, -1},
      {7, {1, 2, 3, 4}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostAddressLength(c.family, c.address.data(), static_cast<unsigned>(c.address.size())), c.length)
        << c.family << " " << testing::PrintToString(c.address);
}

TEST_F(HostAccess, ChangingTheListAndItsErrors) {
  gOptions.accessControlOff = true;  // "-ac": anyone may, so a socketless client can
  SocketlessClient sc;
  ClientRecord* c = &sc.client;
  struct Case {
    int family;
    Bytes address;
    int error;
    // The expected errorValue: the address length for the named families, even for Chaos, but the
    // family number itself for 7.
    uint32_t value;
  } cases[] = {
      {HostFamilyInternet, {1, 2, 3, 4, 5}, BadValue, 5},
      {HostFamilyChaos, {1, 2, 3, 4}, BadValue, 4},
      {7, {1, 2, 3, 4}, BadValue, 7},
      {HostFamilyDECnet, {9, 0, 1, 2}, BadValue, 4},
      {HostFamilySPX, Bytes(4, 1), BadValue, 4},
  };
  for (const Case& k : cases) {
    // Cleared before each call, so the value left by Insert cannot pass for one set by Delete.
    c->errorValue = 0;
    EXPECT_EQ(Insert(c, k.family, k.address), k.error) << k.family;
    EXPECT_EQ(c->errorValue, k.value) << k.family;
    c->errorValue = 0;
    EXPECT_EQ(Delete(c, k.family, k.address), k.error) << k.family;
    EXPECT_EQ(c->errorValue, k.value) << k.family;
  }
  EXPECT_EQ(ListCount(), 0);
  EXPECT_EQ(Insert(c, HostFamilyInternet, {198, 51, 100, 7}), Success);
  // A duplicate reports success but adds no entry.
  EXPECT_EQ(Insert(c, HostFamilyInternet, {198, 51, 100, 7}), Success);
  EXPECT_EQ(ListCount(), 1);
  // A DECnet address keeps only the bytes its length word covers.
  EXPECT_EQ(Insert(c, HostFamilyDECnet, {1, 0, 0xAA, 0xBB}), Success);
  // New entries go to the head, so this is the DECnet one: 2 for the word plus 1 covered byte,
  // with 0xBB dropped.
  EXPECT_EQ(AccessHostList()->length, 3);
  EXPECT_EQ(Insert(c, HostFamilySPX, Bytes(10, 3)), Success);
  EXPECT_EQ(ListCount(), 3);
  // Removing a host that is not listed is also a success and changes nothing.
  EXPECT_EQ(Delete(c, HostFamilyInternet, {203, 0, 113, 1}), Success);
  EXPECT_EQ(ListCount(), 3);
  EXPECT_EQ(Delete(c, HostFamilyInternet, {198, 51, 100, 7}), Success);
  EXPECT_EQ(ListCount(), 2);
  // 0xCC differs from the inserted 0xBB but lies past the one byte the length word covers, so the
  // entry still matches.
  EXPECT_EQ(Delete(c, HostFamilyDECnet, {1, 0, 0xAA, 0xCC}), Success);
  EXPECT_EQ(ListCount(), 1);

  // Without "-ac" a client with no peer address to tell may not.
  gOptions.accessControlOff = false;
  EXPECT_EQ(Insert(c, HostFamilyInternet, {198, 51, 100, 8}), BadAccess);
  EXPECT_EQ(SetAccessControlMode(c, false), BadAccess);
  EXPECT_TRUE(IsHostAccessControlOn());
  EXPECT_EQ(SetAccessControlMode(nullptr, false), Success);
  EXPECT_FALSE(IsHostAccessControlOn());
  c->trustLevel = XSecurityClientUntrusted;
  EXPECT_EQ(MayChangeHostAccess(c), 0);
}

TEST_F(HostAccess, ListLayout) {
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  int count = -1, length = -1;
  bool enabled = false;
  ASSERT_EQ(ListAccessHosts(&data, &count, &length, &enabled), Success);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(Insert(nullptr, HostFamilyInternet, {198, 51, 100, 7}), Success);
  ASSERT_EQ(Insert(nullptr, HostFamilyLocalHost, {}), Success);
  ASSERT_EQ(Insert(nullptr, HostFamilyDECnet, {1, 0, 0xAA}), Success);
  ASSERT_EQ(ListAccessHosts(&data, &count, &length, &enabled), Success);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(count, 3);
  // Newest first: DECnet (3 bytes, padded), LocalHost (none), Internet.
  Bytes expected = {1, 0, 3, 0, 1, 0, 0xAA, 0, 252, 0, 0, 0, 0, 0, 4, 0, 198, 51, 100, 7};
  // Each entry has a 4-byte header, with the family first and the length word at offset 2, then
  // the address padded to a multiple of 4. That gives 8 + 4 + 8 = 20 bytes, and the DECnet length
  // word holds the unpadded 3.
  EXPECT_EQ(Bytes(data, data + length), expected);
  XallocFree(data);
}

TEST_F(HostAccess, WhoIsRefused) {
  // The local host: refused until permitted or one of our addresses is listed.
  EXPECT_EQ(Refused(kLocalPeer), 1);
  Bytes self = Inet(198, 51, 100, 1);
  AddSelfAddress(self.data(), 16);
  AddSelfAddress(self.data(), 16);
  ASSERT_NE(SelfHostList(), nullptr);
  EXPECT_EQ(SelfHostList()->next, nullptr);
  // Knowing an own address grants nothing until that address is also in the access list.
  EXPECT_EQ(Refused(kLocalPeer), 1);
  ASSERT_EQ(Insert(nullptr, HostFamilyInternet, {198, 51, 100, 1}), Success);
  EXPECT_EQ(Refused(kLocalPeer), 0);
  ASSERT_EQ(Delete(nullptr, HostFamilyInternet, {198, 51, 100, 1}), Success);
  EXPECT_EQ(Refused(kLocalPeer), 1);
  ASSERT_EQ(Insert(nullptr, HostFamilyLocalHost, {}), Success);
  EXPECT_EQ(Refused(kLocalPeer), 0);
  ASSERT_EQ(Delete(nullptr, HostFamilyLocalHost, {}), Success);
  EXPECT_EQ(Refused(kLocalPeer), 1);

  // Other hosts: by the list, whatever their port.
  EXPECT_EQ(Refused(Inet(203, 0, 113, 5)), 1);
  ASSERT_EQ(Insert(nullptr, HostFamilyInternet, {203, 0, 113, 5}), Success);
  EXPECT_EQ(Refused(Inet(203, 0, 113, 5, 41000)), 0);
  EXPECT_EQ(Refused(Inet(203, 0, 113, 6)), 1);
  EXPECT_EQ(Refused({6, 0, 1, 2, 3, 4}), 1);
  EXPECT_EQ(Refused({248, 0}), 0);  // XRemote

  // Access control off: everyone.
  SetHostAccessControl(false);
  EXPECT_EQ(Refused(Inet(203, 0, 113, 6)), 0);
  EXPECT_EQ(Refused(kLocalPeer), 0);
  EXPECT_EQ(Refused({6, 0, 1, 2, 3, 4}), 0);
}

TEST_F(HostAccess, LocalHostPermission) {
  Bytes self = Inet(198, 51, 100, 1);
  AddSelfAddress(self.data(), 16);
  AllowLocalHost();
  EXPECT_TRUE(LocalHostPermitted());
  // The one entry is the server's own address, which AllowLocalHost put into the access list along
  // with granting the permission.
  EXPECT_EQ(ListCount(), 1);
  EXPECT_EQ(Refused(Inet(198, 51, 100, 1)), 0);
  DisableLocalHostAccess();
  EXPECT_FALSE(LocalHostPermitted());
  EXPECT_EQ(ListCount(), 0);
  EXPECT_EQ(Refused(kLocalPeer), 1);
  // Once XDMCP has host access, the permission is not granted by itself.
  SetHostAccessByXdmcp();
  AllowLocalHost();
  EXPECT_FALSE(LocalHostPermitted());
  ClearHostAccessFlags();
  AllowLocalHost();
  EXPECT_TRUE(LocalHostPermitted());
  // A reload drops both the permission and the own address that came with it.
  ReloadHostAccessList();
  EXPECT_FALSE(LocalHostPermitted());
  EXPECT_EQ(ListCount(), 0);
}

TEST_F(HostAccess, HostsFile) {
  std::string path = TempPath("hosts");
  // A line longer than 119 characters is skipped whole: its tail is never
  // taken as a name of its own.
  std::string longLine = std::string(119, 'x') + "198.51.100.9";
  // Covers both line endings, a blank line and a last line without a newline. The long line has
  // 119 + 12 = 131 characters; cut at 119, its tail would be a valid address of its own.
  WriteFile(path, "198.51.100.7\n203.0.113.5\r\n\n" + longLine + "\n198.51.100.10");
  std::snprintf(gCoreSettings.hostsFile, sizeof gCoreSettings.hostsFile, "%s", path.c_str());
  ReloadHostAccessList();
  EXPECT_EQ(Refused(Inet(198, 51, 100, 7)), 0);
  EXPECT_EQ(Refused(Inet(203, 0, 113, 5)), 0);
  EXPECT_EQ(Refused(Inet(198, 51, 100, 10)), 0);
  EXPECT_EQ(Refused(Inet(198, 51, 100, 9)), 1);
  EXPECT_EQ(ListCount(), 3);
  // A reload starts from the file again.
  ASSERT_EQ(Insert(nullptr, HostFamilyInternet, {203, 0, 113, 77}), Success);
  ReloadHostAccessList();
  EXPECT_EQ(ListCount(), 3);
  // Without TCP in use there is nothing to look names up for.
  gCoreSettings.transportMask = 0x10;
  // The file still names three hosts, so an empty list shows that old entries are cleared even
  // when no name is looked up.
  ReloadHostAccessList();
  EXPECT_EQ(ListCount(), 0);
  // A missing file leaves the list empty.
  gCoreSettings.transportMask = 0x11;
  std::snprintf(gCoreSettings.hostsFile, sizeof gCoreSettings.hostsFile, "%s", TempPath("missing").c_str());
  ReloadHostAccessList();
  EXPECT_EQ(ListCount(), 0);
}

// A DECnet address carries its own length word: a client of the other byte
// order sends it swapped and gets it back swapped.
TEST_F(HostAccess, DecnetLengthWordOfASwappedClient) {
  gOptions.accessControlOff = true;
  // The dispatch table is global, so the saved handler goes back before the first ASSERT that
  // could leave the test early.
  RequestHandler saved = PlainProcVector[109];
  PlainProcVector[109] = HandleChangeHosts;
  SocketlessClient sc(/*swapped=*/true);
  // Opcode 109, a length of 3 four-byte units, family 1 and address length 4, with both 16-bit
  // words high byte first. The address then starts with its own word 0, 2, which must become 2, 0
  // to pass the length check.
  Bytes request = {109, 0, 0, 3, 1, 0, 0, 4, 0, 2, 0xAA, 0xBB};
  sc.client.requestBuffer = request.data();
  sc.client.reqLen = 3;
  EXPECT_EQ(CoreSwappedRequest(109)(&sc.client), Success);
  PlainProcVector[109] = saved;
  ASSERT_NE(AccessHostList(), nullptr);
  const HostEntry* h = AccessHostList();
  EXPECT_EQ(h->family, HostFamilyDECnet);
  EXPECT_EQ(Bytes(h->address, h->address + h->length), (Bytes{2, 0, 0xAA, 0xBB}));

  Bytes list = {1, 0, 4, 0, 2, 0, 0xAA, 0xBB, 0, 0, 4, 0, 198, 51, 100, 7};
  WriteSwappedHostList(&sc.client, static_cast<int>(list.size()), list.data());
  // The length words of both entries and the word inside the DECnet address are swapped; the
  // Internet address keeps its bytes in place.
  EXPECT_EQ(sc.Output(), (Bytes{1, 0, 0, 4, 0, 2, 0xAA, 0xBB, 0, 0, 0, 4, 198, 51, 100, 7}));
}

TEST(FindCharInString, IsTheStandardSearch) {
  const char* s = "host::";
  // The first of the two colons, at index 4, is found; searching for 0 finds the terminator at
  // index 6.
  EXPECT_EQ(FindCharInString(s, ':'), s + 4);
  EXPECT_EQ(FindCharInString(s, 'x'), nullptr);
  EXPECT_EQ(FindCharInString(s, 0), s + 6);
}

}  // namespace
