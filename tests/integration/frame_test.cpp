// The server frame driven over real sockets: transports, the client table,
// fairness, hostile framing, the command line and generations.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "flood.h"
#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

TEST(Frame, ServesLocalAndTcpAndSurvivesAClientDyingMidRequest) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX local(srv.display());
  ASSERT_EQ(local.Handshake(), 1);
  RawX tcp(srv.display(), 'l', /*tcp=*/true);
  ASSERT_TRUE(tcp.connected());
  ASSERT_EQ(tcp.Handshake(), 1);
  EXPECT_EQ(local.InternAtom("WM_NAME", true), 39u);
  {
    // Half a request, then gone.
    RawX dying(srv.display());
    ASSERT_EQ(dying.Handshake(), 1);
    uint8_t half[6] = {16, 0, 20, 0, 3, 0};
    dying.SendRaw(half, sizeof half);
  }
  EXPECT_EQ(tcp.InternAtom("WM_TRANSIENT_FOR", true), 68u);
  EXPECT_TRUE(srv.alive());
}

TEST(Frame, RefusesTheClientPastTheTable) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  std::vector<std::unique_ptr<RawX>> clients;
  for (int i = 0; i < 127; ++i) {
    clients.push_back(std::make_unique<RawX>(srv.display()));
    ASSERT_EQ(clients.back()->Handshake(), 1) << i;
  }
  for (char order : {'l', 'B'}) {
    RawX extra(srv.display(), order);
    ASSERT_TRUE(extra.connected());
    uint8_t b = static_cast<uint8_t>(order);
    extra.SendRaw(&b, 1);
    uint8_t refusal[44];
    ASSERT_TRUE(ReadAll(extra.fd(), refusal, sizeof refusal));
    EXPECT_EQ(refusal[0], 0);
    EXPECT_EQ(refusal[1], 33);
    EXPECT_EQ(extra.Get16(refusal + 2), 11);
    EXPECT_EQ(extra.Get16(refusal + 6), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(refusal + 8), 33), "Maximum number of clients reached");
    EXPECT_TRUE(extra.WaitClosed());
  }
  RawX silent(srv.display());
  EXPECT_TRUE(silent.WaitClosed(5000));
  // The table still works for those inside.
  EXPECT_EQ(clients[126]->InternAtom("PRIMARY", true), 1u);
}

TEST(Frame, ABusyClientDoesNotStarveAnother) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX busy(srv.display());
  ASSERT_EQ(busy.Handshake(), 1);
  RawX quiet(srv.display());
  ASSERT_EQ(quiet.Handshake(), 1);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::vector<uint8_t> noop;
    for (int i = 0; i < 4096; ++i) {
      noop.push_back(127);
      noop.push_back(0);
      noop.push_back(1);
      noop.push_back(0);
    }
    while (!stop && busy.Send(noop)) {
    }
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(quiet.InternAtom("STRING", true), 31u);
  stop = true;
  busy.Close();
  flood.join();
  EXPECT_TRUE(srv.alive());
}

// A flood of drawing is served in slices: a round trip another client makes
// while the flood is being served comes back before the flood's own round
// trip behind it, however fast the machine.
TEST(Frame, ADrawingFloodDoesNotHoldBackAnotherClientsRoundTrip) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX busy(srv.display());
  ASSERT_EQ(busy.Handshake(), 1);
  RawX idle(srv.display());
  ASSERT_EQ(idle.Handshake(), 1);
  uint32_t next = 1;
  std::vector<uint8_t> flood = FillFlood(busy, &next, 8000, 640, 480);
  ASSERT_FALSE(flood.empty());
  RaceResult r = RaceRoundTrips(busy, idle, flood);
  ASSERT_TRUE(r.runWritten);
  ASSERT_TRUE(r.floodSeen);
  ASSERT_TRUE(r.idleAnswered);
  EXPECT_FALSE(r.busyFirst);
  busy.Close();
  EXPECT_EQ(idle.InternAtom("STRING", true), 31u);
}

TEST(Frame, HostileFramingNeverHurtsAHealthyClient) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX healthy(srv.display());
  ASSERT_EQ(healthy.Handshake(), 1);
  {
    // Length 0 without BIG-REQUESTS: a four-byte request that is no
    // request (BadLength), then the connection goes on.
    RawX zero(srv.display());
    ASSERT_EQ(zero.Handshake(), 1);
    uint8_t req[4] = {127, 0, 0, 0};
    zero.SendRaw(req, 4);
    std::vector<uint8_t> err;
    ASSERT_TRUE(zero.ReadReplyOrError(err));
    EXPECT_EQ(err[0], 0);
    EXPECT_EQ(err[1], 16);
    EXPECT_EQ(zero.InternAtom("ATOM", true), 4u);
  }
  {
    // A length larger than what follows, then a close.
    RawX liar(srv.display());
    ASSERT_EQ(liar.Handshake(), 1);
    uint8_t req[8] = {16, 0, 0xFF, 0x7F, 1, 0, 0, 0};
    liar.SendRaw(req, 8);
  }
  {
    // A full 16 KB buffer of one request that never completes.
    RawX stuffer(srv.display());
    ASSERT_EQ(stuffer.Handshake(), 1);
    std::vector<uint8_t> big(16384 + 100, 0);
    big[0] = 127;
    big[2] = 0xFF;
    big[3] = 0xFF;
    stuffer.Send(big);
    EXPECT_EQ(healthy.InternAtom("CARDINAL", true), 6u);
  }
  EXPECT_EQ(healthy.InternAtom("WINDOW", true), 33u);
  EXPECT_TRUE(srv.alive());
}

TEST(Frame, CommandLineMessages) {
  struct Case {
    std::vector<std::string> args;
    bool logsInvalid;
  } cases[] = {
      {{"-help"}, true},
      {{"-nosuchoption"}, false},
      {{"-fp"}, true},  // trailing option without its argument
  };
  for (auto& c : cases) {
    ServerOptions o;
    o.args = c.args;
    Server srv(o);
    ASSERT_TRUE(srv.ready()) << c.args[0];
    RawX x(srv.display());
    ASSERT_EQ(x.Handshake(), 1);
    std::string log = ReadFile(srv.logPath());
    EXPECT_EQ(log.find("Invalid command line arguments") != std::string::npos, c.logsInvalid) << c.args[0] << log;
  }
}

TEST(Frame, TerminateAfterTheLastClientAndResetOtherwise) {
  {
    ServerOptions o;
    o.args = {"-terminate"};
    Server srv(o);
    ASSERT_TRUE(srv.ready());
    {
      RawX x(srv.display());
      ASSERT_EQ(x.Handshake(), 1);
    }
    EXPECT_EQ(srv.wait(10000), 0);
  }
  {
    Server srv;
    ASSERT_TRUE(srv.ready());
    RawX keeper(srv.display());
    ASSERT_EQ(keeper.Handshake(), 1);
    {
      RawX a(srv.display());
      ASSERT_EQ(a.Handshake(), 1);
      ASSERT_NE(a.InternAtom("XT_KEPT"), 0u);
    }
    // Another client kept the generation alive: the atom is still there.
    EXPECT_NE(keeper.InternAtom("XT_KEPT", true), 0u);
    keeper.Close();
    // The last client left: a new generation has only the predefined atoms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RawX b(srv.display());
    ASSERT_EQ(b.Handshake(), 1);
    EXPECT_EQ(b.InternAtom("XT_KEPT", true), 0u);
    EXPECT_EQ(b.InternAtom("WM_CLASS", true), 67u);
  }
}

TEST(Frame, AClientThatStopsReadingIsNotWaitedOn) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  RawX stuck(srv.display());
  ASSERT_EQ(stuck.Handshake(), 1);
  int small = 4096;
  setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Ask for many replies and never read them.
  std::vector<uint8_t> reqs;
  std::vector<uint8_t> one = stuck.Request(17, 0, {39, 0, 0, 0});  // GetAtomName(WM_NAME)
  for (int i = 0; i < 20000; ++i) reqs.insert(reqs.end(), one.begin(), one.end());
  std::thread writer([&] { stuck.Send(reqs); });
  RawX other(srv.display());
  ASSERT_EQ(other.Handshake(), 1);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(other.InternAtom("STRING", true), 31u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  stuck.Close();
  writer.join();
  EXPECT_TRUE(srv.alive());
}

}  // namespace
