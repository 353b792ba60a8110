// Retransmission, giving up and waiting for input, keepalive and its
// doubling, and the dead session, on a clock the tests move.
#include <string>
#include <vector>

#include "core/os/connection.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xdmcp.h"
#include "core/protocol/dispatch.h"
#include "xdmcp_fixture.h"

namespace xdmcptest {
namespace {

using XdmcpTiming = XdmcpTest;

// Steps the clock one second at a time, as the host's tick wakes the loop,
// and notes when the manager hears the opcode.
std::vector<uint32_t> SecondsOfPackets(XdmcpTest& t, Manager& m, unsigned opcode, uint32_t seconds, uint32_t start) {
  std::vector<uint32_t> at;
  for (uint32_t s = 0; s <= seconds; ++s) {
    if (s) {
      SetNow(start + s * 1000);
      SocketMask none{};
      XdmcpAfterWait(nullptr, 0, &none);
    }
    while (true) {
      Packet p = m.Receive(0);
      if (!p.opcode) break;
      EXPECT_EQ(p.opcode, opcode);
      at.push_back(s);
    }
  }
  return at;
}

TEST_F(XdmcpTiming, AnUnansweredQueryIsSentSevenTimesThenInputRestartsIt) {
  uint32_t start = NowForTest();
  StartQuery();
  EXPECT_EQ(SecondsOfPackets(*this, manager, 2, 130, start), (std::vector<uint32_t>{0, 2, 6, 14, 30, 62, 94}));
  EXPECT_NE(Log().find("XDM: too many retransmissions"), std::string::npos);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitUserInput);
  EXPECT_FALSE(XdmcpTimeoutForTest(nullptr));
  Advance(60000);
  EXPECT_TRUE(manager.Idle());
  SetLastInput(NowForTest());
  Wake(0);
  EXPECT_EQ(manager.Receive().opcode, 2u);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectQuery);
}

TEST_F(XdmcpTiming, RequestAndManageAreResent) {
  Options({"-query", "127.0.0.1", "-port", std::to_string(manager.port)});
  XdmcpSetTimeout(3);
  StartXdmcp();
  manager.Receive();
  Deliver(Willing());
  ASSERT_EQ(manager.Receive().opcode, 7u);
  Advance(3000);
  EXPECT_EQ(manager.Receive().opcode, 7u);
  Advance(6000);
  EXPECT_EQ(manager.Receive().opcode, 7u);
  Deliver(Accept(5, {}, {}, B("MIT-MAGIC-COOKIE-1"), Bytes(16, 3)));
  ASSERT_EQ(manager.Receive().opcode, 10u);
  Advance(2999);
  EXPECT_TRUE(manager.Idle());
  Advance(1);
  EXPECT_EQ(manager.Receive().opcode, 10u);
}

class XdmcpKeepalive : public XdmcpTest {
 protected:
  void SetUp() override {
    XdmcpTest::SetUp();
    StartQuery();
    id = Handshake(0x42);
    XdmcpSessionSocketOpened(12);
  }
  // The keepalive delay runs out; the manager hears KeepAlive.
  void ExpectKeepAliveAfter(uint32_t seconds) {
    Advance(seconds * 1000 - 1);
    EXPECT_TRUE(manager.Idle());
    Advance(1);
    Packet k = manager.Receive(0);
    ASSERT_EQ(k.opcode, 13u);
    Reader r(k.body);
    EXPECT_EQ(r.c16(), 58u);
    EXPECT_EQ(r.c32(), id);
    EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitAliveResponse);
  }
  uint32_t id = 0;
};

TEST_F(XdmcpKeepalive, EachAliveAfterAnIdleStretchDoublesTheDelayAndInputResetsIt) {
  std::vector<uint32_t> delays;
  uint32_t expected = 180;
  for (int i = 0; i < 11; ++i) {
    ExpectKeepAliveAfter(expected);
    Deliver(Alive(true, id));
    EXPECT_EQ(XdmcpStateForTest(), XdmcpRunSession);
    expected = expected * 2 > 86400 ? 86400 : expected * 2;
    EXPECT_EQ(XdmcpKeepaliveSecondsForTest(), expected);
  }
  EXPECT_EQ(expected, 86400u);
  // Input: back to 180 s at the next wake-up with traffic.
  SetLastInput(NowForTest());
  MaskSet(AllClientSockets, 12);
  Wake(1);
  MaskClear(AllClientSockets, 12);
  EXPECT_EQ(XdmcpKeepaliveSecondsForTest(), 180u);
  ExpectKeepAliveAfter(180);
}

TEST_F(XdmcpKeepalive, ClientTrafficPostponesTheKeepAlive) {
  MaskSet(AllClientSockets, 12);
  for (int i = 0; i < 5; ++i) {
    Advance(170000);
    Wake(1);
  }
  MaskClear(AllClientSockets, 12);
  EXPECT_TRUE(manager.Idle());
  ExpectKeepAliveAfter(180);
}

TEST_F(XdmcpKeepalive, ThreeUnansweredResendsDeclareTheSessionDead) {
  ExpectKeepAliveAfter(180);
  uint32_t start = NowForTest();
  EXPECT_EQ(SecondsOfPackets(*this, manager, 13, 29, start), (std::vector<uint32_t>{2, 6, 14}));
  EXPECT_EQ(DispatchExceptionFlags, 0);
  SetNow(start + 30000);
  Wake(0);
  EXPECT_NE(Log().find("XDM: too many keepalive retransmissions, declaring session dead"), std::string::npos);
  EXPECT_EQ(DispatchExceptionFlags, DE_RESET);
  EXPECT_EQ(manager.Receive(0).opcode, 2u);  // querying again at once
}

TEST_F(XdmcpKeepalive, AnAliveSayingTheSessionIsOverResets) {
  ExpectKeepAliveAfter(180);
  Deliver(Alive(true, id + 1));
  EXPECT_NE(Log().find("XDM: Alive respose indicates session dead, declaring session dead"), std::string::npos);
  EXPECT_EQ(DispatchExceptionFlags, DE_RESET);
}

}  // namespace
}  // namespace xdmcptest

namespace xdmcptest {
namespace {

// The profile's modes start XDMCP when it is enabled there, and switch it
// off and on again; a restart within a generation keeps one pair of hooks.
TEST_F(XdmcpTiming, ProfileModesStartStopAndRestart) {
  unsigned saved = gCoreSettings.accessControl;
  gCoreSettings.accessControl |= 0x10;
  Options({"-port", std::to_string(manager.port)});
  XdmcpUseQuery("127.0.0.1");
  EXPECT_EQ(manager.Receive().opcode, 2u);

  XdmcpDisable();
  EXPECT_EQ(XdmcpStateForTest(), XdmcpOff);
  // What arrives while off is thrown away; its notice does not linger.
  Deliver(Willing());
  MarkSocketReady(XdmcpSocketForTest());
  SocketMask mask{};
  XdmcpBeforeWait(nullptr, nullptr, &mask);
  EXPECT_FALSE(MaskHas(NotifiedReadySockets, XdmcpSocketForTest()));
  EXPECT_FALSE(MaskHas(mask, XdmcpSocketForTest()));

  XdmcpUseQuery("127.0.0.1");
  EXPECT_EQ(manager.Receive().opcode, 2u);
  RestartXdmcp();
  EXPECT_EQ(manager.Receive().opcode, 2u);
  SetNow(NowForTest() + 2000);
  SocketMask none{};
  RunAfterWaitHooks(0, &none);
  EXPECT_EQ(XdmcpRetryCountForTest(), 1);
  EXPECT_EQ(manager.Receive(0).opcode, 2u);
  EXPECT_TRUE(manager.Idle());
  gCoreSettings.accessControl = saved;
}

}  // namespace
}  // namespace xdmcptest
