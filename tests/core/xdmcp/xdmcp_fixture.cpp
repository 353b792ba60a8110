/*
 * Plays the manager's side of XDMCP against the display code without a running server loop: a
 * datagram goes out over loopback UDP, then Wake calls XdmcpAfterWait by hand as if a wait had
 * just ended. Wire builds the packets and Reader takes them apart. The display's clock reads gNow
 * and gLastInput, which move only when the fixture or a test sets them. A Manager must receive
 * before it can send, because Receive is where it learns the display's address.
 */
#include "xdmcp_fixture.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/base/host_services.h"
#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/connection.h"
#include "core/os/deferred.h"
#include "core/os/log.h"
#include "core/os/xdmcp.h"
#include "core/os/xdmcp_chooser.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/resource.h"

namespace xdmcptest {

namespace {
uint32_t gNow = 0;
uint32_t gLastInput = 0;
uint32_t FakeNow() { return gNow; }
uint32_t FakeInput() { return gLastInput; }
// ClientTable[0] keeps pointing here between tests, so the record needs static lifetime;
// gServerIds makes SetUp install it and its resource table just once.
ClientRecord gServerClient;
bool gServerIds = false;
constexpr int kDisplay = 58;
}  // namespace

void SetNow(uint32_t ms) { gNow = ms; }
uint32_t NowForTest() { return gNow; }
void SetLastInput(uint32_t ms) { gLastInput = ms; }

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Wire& Wire::c8(unsigned v) {
  b.push_back(static_cast<uint8_t>(v));
  return *this;
}
Wire& Wire::c16(unsigned v) { return c8(v >> 8).c8(v); }
Wire& Wire::c32(uint32_t v) { return c16(v >> 16).c16(v & 0xFFFF); }
Wire& Wire::a8(const Bytes& v) {
  c16(static_cast<unsigned>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
  return *this;
}
// A nonzero lengthAdjust makes the header announce a length that differs from the body, to build
// malformed packets.
Bytes Wire::Packet(unsigned opcode, int lengthAdjust) const {
  Wire h;
  h.c16(1).c16(opcode).c16(static_cast<unsigned>(static_cast<int>(b.size()) + lengthAdjust));
  h.b.insert(h.b.end(), b.begin(), b.end());
  return h.b;
}

// A read past the end returns 0 and clears ok, which stays false, so a caller can decode a whole
// packet and check ok once.
unsigned Reader::c8() {
  if (p + 1 > b.size()) {
    ok = false;
    return 0;
  }
  return b[p++];
}
unsigned Reader::c16() {
  unsigned hi = c8();
  // The high byte is read in its own statement because C++ leaves the order of two calls within
  // one expression open.
  return hi << 8 | c8();
}
uint32_t Reader::c32() {
  uint32_t hi = c16();
  return hi << 16 | c16();
}
Bytes Reader::a8() {
  unsigned n = c16();
  // With a length of 5 and 3 bytes left, the result is empty and p stays just behind the length
  // field.
  if (!ok || p + n > b.size()) {
    ok = false;
    return {};
  }
  Bytes out(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
  p += n;
  return out;
}
std::vector<unsigned> Reader::a16() {
  std::vector<unsigned> out(c8());
  for (auto& v : out) v = c16();
  return out;
}
std::vector<Bytes> Reader::aa8() {
  std::vector<Bytes> out(c8());
  for (auto& v : out) v = a8();
  return out;
}

Manager::Manager(const char* address, uint16_t wantedPort) {
  fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  a.sin_port = htons(wantedPort);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << address;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
}

Manager::~Manager() { close(fd); }

// A datagram shorter than the 6-byte header also comes back as opcode 0. Each packet replaces the
// stored display address, so replies go to the latest sender.
Packet Manager::Receive(int waitMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) != 1) return {};
  uint8_t buf[9000];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 6) return {};
  display = from;
  haveDisplay = true;
  Bytes all(buf, buf + n);
  Reader r(all);
  EXPECT_EQ(r.c16(), 1u);
  Packet out;
  out.opcode = r.c16();
  EXPECT_EQ(r.c16(), static_cast<unsigned>(n - 6)) << "header length of opcode " << out.opcode;
  out.body.assign(all.begin() + 6, all.end());
  return out;
}

// Does not wait and does not consume, so it sees only what has already arrived.
bool Manager::Idle() {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

void Manager::Send(const Bytes& datagram) {
  ASSERT_TRUE(haveDisplay) << "the display has not sent anything yet";
  ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&display), sizeof display),
            static_cast<ssize_t>(datagram.size()));
}

void XdmcpTest::SetUp() {
  if (!gServerIds) {
    gServerClient.index = 0;
    ClientTable[0] = &gServerClient;
    if (ClientTableCount < 1) ClientTableCount = 1;
    ASSERT_TRUE(CreateClientResourceTable(&gServerClient));
    gServerIds = true;
  }
  ResetXdmcpForTest();
  ResetChooserForTest();
  ClearDeferredCallsForTest();
  gXdmcpResumeHooks = {};
  SetDisplayNumberText(kDisplay);
  SetAuthorizationFile("");
  ResetAuthProtocols();
  FreeHostListsForTest();
  ForgetXdmClockOffsetForTest();
  gNow = 1000000;
  gLastInput = 0;
  SetXdmcpClockForTest(FakeNow, FakeInput);
  DispatchExceptionFlags = 0;
  DispatchYield = false;
  LogResetForTest();
}

void XdmcpTest::TearDown() {
  ResetChooserForTest();
  ResetXdmcpForTest();
  ClearDeferredCallsForTest();
  gXdmcpResumeHooks = {};
  SetXdmcpClockForTest(nullptr, nullptr);
  ResetAuthProtocols();
  FreeHostListsForTest();
  DispatchExceptionFlags = 0;
  DispatchYield = false;
}

void XdmcpTest::Options(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"xtavrin"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which must not grow from here on.
  for (auto& s : all) argv.push_back(s.data());
  int argc = static_cast<int>(argv.size());
  for (int i = 1; i < argc;) {
    int next = ParseXdmcpOption(argc, argv.data(), i);
    // Without progress the loop would never end, so an option the parser does not advance past
    // fails the test.
    ASSERT_GT(next, i) << all[static_cast<size_t>(i)];
    i = next;
  }
}

void XdmcpTest::StartQuery(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-query", "127.0.0.1", "-port", std::to_string(manager.port)};
  args.insert(args.end(), extra.begin(), extra.end());
  Options(args);
  StartXdmcp();
}

void XdmcpTest::Wake(int result) {
  SocketMask m{};
  if (result > 0) MaskSet(m, XdmcpSocketForTest());
  XdmcpAfterWait(nullptr, result, &m);
}

void XdmcpTest::Deliver(Manager& from, const Bytes& datagram) {
  // The datagram has to be sent before Wake reports the socket readable.
  from.Send(datagram);
  Wake(1);
}

// Gives one wake-up however large the jump; a test that counts repeated timeouts has to step
// through them.
void XdmcpTest::Advance(uint32_t ms) {
  gNow += ms;
  Wake(0);
}

// Needs a started direct query, since the first packet expected is opcode 2; a broadcast begins
// with 1.
uint32_t XdmcpTest::Handshake(uint32_t sessionId) {
  EXPECT_EQ(manager.Receive().opcode, 2u);
  Deliver(Willing());
  EXPECT_EQ(manager.Receive().opcode, 7u);
  Deliver(Accept(sessionId, {}, {}, B("MIT-MAGIC-COOKIE-1"), Bytes(16, 0x5A)));
  EXPECT_EQ(manager.Receive().opcode, 10u);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitManageResponse);
  return sessionId;
}

// A log file that cannot be opened reads as an empty string.
std::string XdmcpTest::Log() const {
  std::ifstream f(LogFileName(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Bytes Willing(const std::string& authentication, const std::string& host, const std::string& status) {
  return Wire().a8(authentication).a8(host).a8(status).Packet(5);
}

// The fields carry no tags, so their order is the format. The Accept in Handshake has a body of 4
// + 2 + 2 + 20 + 18 = 46 bytes, each array costing 2 bytes for its length.
Bytes Accept(uint32_t id, const Bytes& authenticationName, const Bytes& authenticationData,
             const Bytes& authorizationName, const Bytes& authorizationData) {
  return Wire()
      .c32(id)
      .a8(authenticationName)
      .a8(authenticationData)
      .a8(authorizationName)
      .a8(authorizationData)
      .Packet(8);
}

Bytes Alive(bool running, uint32_t id) { return Wire().c8(running ? 1 : 0).c32(id).Packet(14); }

}  // namespace xdmcptest
