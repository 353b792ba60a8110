// What the XDMCP tests share: a display manager on a loopback UDP socket,
// an encoder and decoder of XDMCP packets of their own, a clock the tests
// move, and XDMCP back at its start-up state around each test.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xdmcptest {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s);

// Big-endian fields, as on the wire.
struct Wire {
  Bytes b;
  Wire& c8(unsigned v);
  Wire& c16(unsigned v);
  Wire& c32(uint32_t v);
  Wire& a8(const Bytes& v);
  Wire& a8(const std::string& v) { return a8(B(v)); }
  // The packet: version 1, the opcode and the body's length, then the body.
  Bytes Packet(unsigned opcode, int lengthAdjust = 0) const;
};

struct Reader {
  const Bytes& b;
  size_t p = 0;
  bool ok = true;
  explicit Reader(const Bytes& bytes) : b(bytes) {}
  unsigned c8();
  unsigned c16();
  uint32_t c32();
  Bytes a8();
  std::vector<unsigned> a16();
  std::vector<Bytes> aa8();
  bool AtEnd() const { return p == b.size(); }
};

// A decoded packet: its opcode and its body, after checking the header.
struct Packet {
  unsigned opcode = 0;
  Bytes body;
};

// A manager: a UDP socket on a loopback address; it learns the display's
// address from the first packet.
struct Manager {
  int fd = -1;
  uint16_t port = 0;
  sockaddr_in display{};
  bool haveDisplay = false;
  explicit Manager(const char* address = "127.0.0.1", uint16_t port = 0);
  ~Manager();
  // The next packet, or opcode 0 when none came within the wait.
  Packet Receive(int waitMs = 1000);
  bool Idle();  // nothing waiting
  void Send(const Bytes& datagram);
};

void SetNow(uint32_t ms);
uint32_t NowForTest();
void SetLastInput(uint32_t ms);

class XdmcpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Parses the options as the command line does.
  void Options(const std::vector<std::string>& args);
  // "-query 127.0.0.1 -port <manager>" and the extra options, then StartXdmcp.
  void StartQuery(const std::vector<std::string>& extra = {});
  // A wake-up of the request loop: result 1 with the XDMCP socket ready,
  // 0 a quiet one.
  void Wake(int result);
  void Deliver(const Bytes& datagram) { Deliver(manager, datagram); }
  void Deliver(Manager& from, const Bytes& datagram);
  void Advance(uint32_t ms);
  // Willing, Request, Accept and Manage: the display awaits its first client.
  uint32_t Handshake(uint32_t sessionId = 0x1234);
  std::string Log() const;
  Manager manager;
};

Bytes Willing(const std::string& authentication = "", const std::string& host = "mgr",
              const std::string& status = "ok");
Bytes Accept(uint32_t id, const Bytes& authenticationName, const Bytes& authenticationData,
             const Bytes& authorizationName, const Bytes& authorizationData);
Bytes Alive(bool running, uint32_t id);

}  // namespace xdmcptest
