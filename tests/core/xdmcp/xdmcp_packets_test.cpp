// The exchange with a manager packet by packet, packets that are malformed
// or come from a host that was not asked, and the answers that stop the
// server.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>

#include <cstdio>
#include <cstring>

#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/xdmcp.h"
#include "xdmcp_fixture.h"

namespace xdmcptest {
namespace {

// Plays the manager's side of an XDMCP exchange by hand and checks how the display reacts. A test
// starts a query, takes what the display sent with manager.Receive(), answers with Deliver(), and
// then looks at the next packet, the state and the log. Receive and Deliver must alternate in
// protocol order, because a packet left unread would be mistaken for the answer to the next one or
// break a manager.Idle() check. This function is installed as the fatal message hook, so that the
// text of a fatal error reaches stderr, where EXPECT_EXIT looks for it.
int MessageToStderr(const char* text) {
  std::fputs(text, stderr);
  return 0;
}

// The hook is set after the base SetUp and taken away before the base TearDown, so it is in place
// just while a test body can reach a fatal error. XdmcpFatal is an alias of this class and needs
// the hook for its message patterns.
class XdmcpPackets : public XdmcpTest {
 protected:
  void SetUp() override {
    XdmcpTest::SetUp();
    gFatalHooks.messageBox = MessageToStderr;
  }
  void TearDown() override {
    gFatalHooks.messageBox = nullptr;
    XdmcpTest::TearDown();
  }
};

TEST_F(XdmcpPackets, QueryWillingRequestAcceptManageAndTheSession) {
  const uint8_t own[4] = {192, 0, 2, 7};
  AddXdmcpConnectionAddress(HostFamilyInternet, own, 4);
  // Both values come back on the wire below: the display ID as the last field of the Request, the
  // class as the last field of the Manage.
  StartQuery({"-displayID", "MAKER-42", "-class", "Kelmoor/XTavrin/TrueColor"});

  Packet query = manager.Receive();
  ASSERT_EQ(query.opcode, 2u);
  // A Reader takes fields in wire order, so the calls must follow the packet's layout. Checking ok
  // together with AtEnd() shows that the fields were all there and that nothing trails them.
  Reader q(query.body);
  EXPECT_TRUE(q.aa8().empty());  // no authentication offered without -cookie
  EXPECT_TRUE(q.ok && q.AtEnd());
  EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectQuery);

  Deliver(Willing("", "manager.example", "Willing to manage"));
  Packet request = manager.Receive();
  ASSERT_EQ(request.opcode, 7u);
  Reader r(request.body);
  // The Request's fields in order: display number, connection types, connection addresses,
  // authentication name, authentication data, authorization names, manufacturer display ID.
  // Skipping one read would shift all the later ones.
  EXPECT_EQ(r.c16(), 58u);
  // The registered address, then those of the machine's interfaces.
  std::vector<unsigned> types = r.a16();
  std::vector<Bytes> addresses = r.aa8();
  // Has to be fatal to the test, because addresses[0] is read below.
  ASSERT_FALSE(addresses.empty());
  // Types and addresses are parallel arrays, so there must be one type, here 0 for Internet, for
  // each address.
  EXPECT_EQ(types, std::vector<unsigned>(addresses.size(), 0));
  EXPECT_EQ(addresses[0], Bytes(own, own + 4));
  // Authentication name and data are both empty, matching the Query that offered none.
  EXPECT_TRUE(r.a8().empty());
  EXPECT_TRUE(r.a8().empty());
  EXPECT_EQ(r.aa8(), (std::vector<Bytes>{B("MIT-MAGIC-COOKIE-1"), B("XDM-AUTHORIZATION-1"), B("XC-QUERY-SECURITY-1")}));
  EXPECT_EQ(r.a8(), B("MAKER-42"));
  EXPECT_TRUE(r.ok && r.AtEnd());
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitRequestResponse);

  const Bytes cookie = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The two empty arguments are the authentication name and data. Anything else would contradict
  // the Request; AnswersThatStopTheServer shows that this is fatal.
  Deliver(Accept(0xCAFE0001, {}, {}, B("MIT-MAGIC-COOKIE-1"), cookie));
  Packet manage = manager.Receive();
  ASSERT_EQ(manage.opcode, 10u);
  Reader m(manage.body);
  EXPECT_EQ(m.c32(), 0xCAFE0001u);
  EXPECT_EQ(m.c16(), 58u);
  EXPECT_EQ(m.a8(), B("Kelmoor/XTavrin/TrueColor"));
  EXPECT_TRUE(m.ok && m.AtEnd());
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitManageResponse);
  // The manager's cookie now admits clients.
  EXPECT_GE(CheckConnectionAuth(18, "MIT-MAGIC-COOKIE-1", 16, reinterpret_cast<const char*>(cookie.data()), nullptr,
                                nullptr),
            0);

  // Another client admitted first is not the session; in state 8 the first is.
  XdmcpSessionSocketOpened(17);
  // Socket 17 opened while the state was XdmcpAwaitManageResponse and so became the session.
  // Socket 18 came later, which is why closing it leaves the flags at 0 while closing 17 ends the
  // session.
  EXPECT_EQ(XdmcpStateForTest(), XdmcpRunSession);
  XdmcpSessionSocketOpened(18);
  XdmcpSessionSocketClosed(18);
  EXPECT_EQ(DispatchExceptionFlags, 0);
  XdmcpSessionSocketClosed(17);
  EXPECT_EQ(DispatchExceptionFlags, DE_RESET);
  EXPECT_TRUE(DispatchYield);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpQuery);

  // The next generation queries again.
  RestartXdmcp();
  EXPECT_EQ(manager.Receive().opcode, 2u);
}

// The same open and close as in the full exchange, but with -once the end of the session raises
// DE_TERMINATE in place of DE_RESET.
TEST_F(XdmcpPackets, OnceTerminatesInsteadOfResetting) {
  StartQuery({"-once"});
  Handshake();
  XdmcpSessionSocketOpened(9);
  XdmcpSessionSocketClosed(9);
  EXPECT_EQ(DispatchExceptionFlags, DE_TERMINATE);
}

TEST_F(XdmcpPackets, RefuseWithTheSessionIdAsksAgain) {
  StartQuery();
  uint32_t id = Handshake(77);
  // Session 77 is being managed, so a Refuse for 78 must be dropped without an answer. The one for
  // 77 leads back to a Request, opcode 7, and not to a new Query.
  Deliver(Wire().c32(id + 1).Packet(11));
  EXPECT_TRUE(manager.Idle());
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitManageResponse);
  Deliver(Wire().c32(id).Packet(11));
  EXPECT_EQ(manager.Receive().opcode, 7u);
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitRequestResponse);
}

TEST_F(XdmcpPackets, MalformedPacketsAreLoggedAndDropped) {
  StartQuery();
  ASSERT_EQ(manager.Receive().opcode, 2u);
  Bytes oversized = Wire().a8(Bytes(9000, 'x')).Packet(5);
  Bytes badVersion = Willing();
  // The header starts with the version as a big-endian 16-bit number, so byte 1 is its low half
  // and the version turns from 1 into 2.
  badVersion[1] = 2;
  Bytes lyingArray = Wire().c16(400).Packet(5);  // an ARRAY8 longer than the packet
  const std::vector<Bytes> bad = {
      {0, 1, 0},                                    // shorter than a header
      badVersion,
      Wire().a8("").a8("mgr").a8("ok").Packet(5, 8),   // header claims more than came
      Wire().a8("").a8("mgr").a8("ok").c8(0).Packet(5),  // arrays do not fill the length
      lyingArray,
      oversized,
      Wire().c32(1).Packet(8),                      // an Accept with no arrays
      Wire().c32(1).c8(0).Packet(11),               // Refuse of 5 bytes
      Wire().c8(1).c16(0).Packet(14),               // Alive of 3 bytes
      Wire().c32(1).Packet(99),                     // no such opcode
  };
  // The state is checked after each packet, so a packet that moved the exchange on is caught at
  // once and cannot hide behind the next.
  for (const Bytes& p : bad) {
    // Notes are limited to one a second, so without this step the later packets would be counted
    // instead of logged and the searches below would miss their texts.
    SetNow(NowForTest() + 1500);  // each drop gets its own log line
    Deliver(p);
    EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectQuery);
    EXPECT_TRUE(manager.Idle());
  }
  std::string log = Log();
  EXPECT_NE(log.find("XDMCP: ignored a packet of another version from 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("XDMCP: ignored a truncated packet"), std::string::npos) << log;
  EXPECT_NE(log.find("XDMCP: ignored a malformed Willing"), std::string::npos) << log;
  EXPECT_NE(log.find("XDMCP: ignored a malformed Accept"), std::string::npos) << log;
  // The exchange goes on.
  Deliver(Willing());
  EXPECT_EQ(manager.Receive().opcode, 7u);
}

TEST_F(XdmcpPackets, AFloodOfDropsIsLoggedOnceASecond) {
  StartQuery();
  ASSERT_EQ(manager.Receive().opcode, 2u);
  // The clock stands still here, so packet 1 is logged and packets 2 to 50 are counted, which
  // gives the 49 expected below. Each body claims an array of 9 bytes and brings none.
  for (int i = 0; i < 50; ++i) Deliver(Wire().c16(9).Packet(5));
  SetNow(NowForTest() + 1000);
  Deliver(Wire().c16(9).Packet(5));
  std::string log = Log();
  size_t first = log.find("ignored a malformed Willing");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find("(and 49 more packets since the last note)"), std::string::npos) << log;
  // Searches behind the count: the 51st packet's note carries it, and no further note may follow.
  EXPECT_EQ(log.find("ignored", log.find("(and 49") + 1), std::string::npos) << log;
}

TEST_F(XdmcpPackets, HostsThatWereNotAskedAreIgnored) {
  StartQuery();
  ASSERT_EQ(manager.Receive().opcode, 2u);
  Manager other;  // another port of the same host
  // The second manager has received nothing from the display, so it takes over the address that
  // the first one learned from the Query.
  other.display = manager.display;
  other.haveDisplay = true;

  Deliver(other, Willing());
  // From the manager that was queried this packet would end the server, so a surviving process is
  // part of the check.
  Deliver(other, Wire().a8("mgr").a8("no").Packet(6));  // Unwilling
  EXPECT_EQ(XdmcpStateForTest(), XdmcpCollectQuery);
  EXPECT_TRUE(other.Idle());

  Deliver(Willing());
  ASSERT_EQ(manager.Receive().opcode, 7u);
  // An Accept, Decline from elsewhere change nothing; the manager's Accept is taken.
  SetNow(NowForTest() + 1500);
  // Carries its own session ID and a cookie of sixteen 1 bytes, so that an Accept taken by mistake
  // would show up in the authorization check below.
  Deliver(other, Accept(1, {}, {}, B("MIT-MAGIC-COOKIE-1"), Bytes(16, 1)));
  Deliver(other, Wire().a8("go away").a8("").a8("").Packet(9));
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitRequestResponse);
  // A negative result means that the foreign cookie was not installed; unchanged state alone would
  // not prove that.
  EXPECT_LT(CheckConnectionAuth(18, "MIT-MAGIC-COOKIE-1", 16, std::string(16, '\1').data(), nullptr, nullptr), 0);
  Deliver(Accept(2, {}, {}, B("MIT-MAGIC-COOKIE-1"), Bytes(16, 2)));
  ASSERT_EQ(manager.Receive().opcode, 10u);
  // The ID is 2, from the manager's Accept, and not 1 from the other sender's.
  EXPECT_EQ(XdmcpSessionIdForTest(), 2u);

  // Refuse, Failed and Alive of others are ignored too.
  Deliver(other, Wire().c32(2).Packet(11));
  // Uses the valid session ID 2, so the sender is the one thing wrong with it. The same Failed
  // from the manager would be fatal.
  Deliver(other, Wire().c32(2).a8("x").Packet(12));
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitManageResponse);
  EXPECT_TRUE(other.Idle() && manager.Idle());
  EXPECT_NE(Log().find("ignored an unsolicited Willing from 127.0.0.1 port " + std::to_string(other.port)),
            std::string::npos);
  EXPECT_NE(Log().find("ignored an Accept from a host that was not asked"), std::string::npos);
}

using XdmcpFatal = XdmcpPackets;

// EXPECT_EXIT runs its block in a child process, so each block has to build its exchange from
// StartQuery() on, and nothing it does reaches the next block. The exit code must be 1 and the
// pattern must match the child's stderr. In the Decline case the newline in the status is printed
// as a question mark, which the pattern escapes.
TEST_F(XdmcpFatal, AnswersThatStopTheServer) {
  // Unwilling from the manager queried.
  EXPECT_EXIT(
      {
        StartQuery();
        manager.Receive();
        Deliver(Wire().a8("mgr").a8("busy").Packet(6));
      },
      ::testing::ExitedWithCode(1), "XDMCP fatal error: Manager unwilling Host unwilling");
  // Decline, with its status shown safely.
  EXPECT_EXIT(
      {
        StartQuery();
        manager.Receive();
        Deliver(Willing());
        manager.Receive();
        Deliver(Wire().a8("no\nseats").a8("").a8("").Packet(9));
      },
      ::testing::ExitedWithCode(1), "XDMCP fatal error: Session declined no\\?seats");
  // The ID returned by Handshake() is needed here, since a Failed for another session is ignored
  // and the child would not exit.
  EXPECT_EXIT(
      {
        StartQuery();
        uint32_t id = Handshake();
        Deliver(Wire().c32(id).a8("server crashed").Packet(12));
      },
      ::testing::ExitedWithCode(1), "XDMCP fatal error: Session failed server crashed");
  // An Accept naming an authentication the display did not choose.
  EXPECT_EXIT(
      {
        StartQuery();
        manager.Receive();
        Deliver(Willing());
        manager.Receive();
        Deliver(Accept(1, B("XDM-AUTHENTICATION-1"), Bytes(8, 0), B("MIT-MAGIC-COOKIE-1"), Bytes(16, 1)));
      },
      ::testing::ExitedWithCode(1), "XDMCP fatal error: Authentication Failure XDM-AUTHENTICATION-1");
  // Fails while the arguments are parsed, before a query is started.
  EXPECT_EXIT(Options({"-query"}), ::testing::ExitedWithCode(1), "Xserver: missing host name in command line");
}

// The counterpart of the fatal Failed above: with id + 1 the same opcode leaves the display
// waiting for the answer to its Manage.
TEST_F(XdmcpPackets, FailedWithAnotherSessionIdIsIgnored) {
  StartQuery();
  uint32_t id = Handshake();
  Deliver(Wire().c32(id + 1).a8("not yours").Packet(12));
  EXPECT_EQ(XdmcpStateForTest(), XdmcpAwaitManageResponse);
}

// XDM-AUTHENTICATION-1: the Request carries rho wrapped in the shared key,
// the Accept proves the manager knows it, and the XDM-AUTHORIZATION-1 key it
// hands over admits a client.
TEST_F(XdmcpPackets, AuthenticatedManagerHandsOverAnXdmAuthorizationKey) {
  StartQuery({"-cookie", "0x0123456789abcdef"});
  // The same eight bytes as the hexadecimal -cookie argument; both sides must hold the same key
  // for the unwrapping below to give rho.
  Bytes shared = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  Packet query = manager.Receive();
  Reader q(query.body);
  EXPECT_EQ(q.aa8(), std::vector<Bytes>{B("XDM-AUTHENTICATION-1")});

  Deliver(Willing("XDM-AUTHENTICATION-1"));
  Packet request = manager.Receive();
  ASSERT_EQ(request.opcode, 7u);
  Reader r(request.body);
  // Display number, types and addresses are read just to get past them.
  r.c16();
  r.a16();
  r.aa8();
  EXPECT_EQ(r.a8(), B("XDM-AUTHENTICATION-1"));
  // With authentication chosen, the data field that was empty in the plain exchange holds eight
  // bytes.
  Bytes wrappedRho = r.a8();
  ASSERT_EQ(wrappedRho.size(), 8u);
  Bytes rho(8);
  XdmcpUnwrap(wrappedRho.data(), shared.data(), rho.data(), 8);

  XdmAuthKeyRec next;
  std::memcpy(next.data, rho.data(), 8);
  // The proof is rho plus one, wrapped in the shared key. Sending rho back unchanged would prove
  // nothing, as its wrapped form was on the wire already.
  XdmcpIncrementKey(&next);
  Bytes proof(8);
  XdmcpWrap(next.data, shared.data(), proof.data(), 8);
  Bytes key = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes wrappedKey(16);
  // The session key travels wrapped in the shared key, 16 bytes as two blocks of 8.
  XdmcpWrap(key.data(), shared.data(), wrappedKey.data(), 16);
  Deliver(Accept(9, B("XDM-AUTHENTICATION-1"), proof, B("XDM-AUTHORIZATION-1"), wrappedKey));
  ASSERT_EQ(manager.Receive().opcode, 10u);

  // A client's authenticator: rho, an address, the time, zeros; under the key.
  Bytes plain(24, 0);
  std::memcpy(plain.data(), rho.data(), 8);
  // Real time, not the clock that SetNow() moves, because the authenticator has to carry a current
  // time.
  uint32_t t = static_cast<uint32_t>(time(nullptr));
  // The time lies big-endian in bytes 14 to 17: 0x01020304 would be stored as 1, 2, 3, 4. Bytes 8
  // to 13, the address, stay zero.
  plain[14] = static_cast<uint8_t>(t >> 24);
  plain[15] = static_cast<uint8_t>(t >> 16);
  plain[16] = static_cast<uint8_t>(t >> 8);
  plain[17] = static_cast<uint8_t>(t);
  Bytes authenticator(24);
  // Wrapped in the key just handed over, not in the shared one, so success shows that the display
  // unwrapped and installed it.
  XdmcpWrap(plain.data(), key.data(), authenticator.data(), 24);
  EXPECT_GE(CheckConnectionAuth(19, "XDM-AUTHORIZATION-1", 24, reinterpret_cast<const char*>(authenticator.data()),
                                nullptr, nullptr),
            0);
}

TEST_F(XdmcpPackets, OptionsUseTheirArguments) {
  struct Case {
    std::vector<std::string> args;
    // Index of the argument to look at next, starting from 1: an option with its value gives 3,
    // one without gives 2, and an unknown option stays at 1 for others to parse. A -port without a
    // number still gives 2.
    int next;
  } cases[] = {
      {{"-query", "host"}, 3}, {{"-indirect", "host"}, 3}, {{"-broadcast"}, 2}, {{"-port", "1777"}, 3},
      {{"-once"}, 2},          {{"-class", "C"}, 3},       {{"-cookie", "k"}, 3}, {{"-displayID", "d"}, 3},
      {{"-port"}, 2},          {{"-other"}, 1},
  };
  for (Case& c : cases) {
    std::vector<std::string> all = {"xtavrin"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of all, so that vector must not change until the call is
    // over.
    for (auto& s : all) argv.push_back(s.data());
    EXPECT_EQ(ParseXdmcpOption(static_cast<int>(argv.size()), argv.data(), 1), c.next) << c.args[0];
  }
  // A port out of range is refused; the one before stays.
  Options({"-port", "70000"});
  EXPECT_NE(Log().find("-port needs a number from 1 to 65535"), std::string::npos);
}

TEST_F(XdmcpPackets, ConnectionAddressesAreHeldOnceAndRenewedEachGeneration) {
  const uint8_t a[4] = {192, 0, 2, 1}, b[4] = {192, 0, 2, 2};
  uint32_t generation = ServerGeneration;
  // The address a is added twice and b once, and the Request below lists two addresses, in the
  // order in which they were first added.
  AddXdmcpConnectionAddress(0, a, 4);
  AddXdmcpConnectionAddress(0, a, 4);
  AddXdmcpConnectionAddress(0, b, 4);
  StartQuery();
  manager.Receive();
  Deliver(Willing());
  Packet request = manager.Receive();
  Reader r(request.body);
  r.c16();
  EXPECT_EQ(r.a16().size(), 2u);
  EXPECT_EQ(r.aa8(), (std::vector<Bytes>{Bytes(a, a + 4), Bytes(b, b + 4)}));
  // The first address added under a new generation number discards those of the old one, so b
  // alone is left.
  ServerGeneration = generation + 1;
  AddXdmcpConnectionAddress(0, b, 4);
  // Puts the global back for later tests. The list keeps b all the same, as the second Request
  // shows.
  ServerGeneration = generation;
  RestartXdmcp();
  manager.Receive();
  Deliver(Willing());
  Packet again = manager.Receive();
  Reader r2(again.body);
  r2.c16();
  EXPECT_EQ(r2.a16().size(), 1u);
  EXPECT_EQ(r2.aa8(), std::vector<Bytes>{Bytes(b, b + 4)});
}

}  // namespace
}  // namespace xdmcptest
