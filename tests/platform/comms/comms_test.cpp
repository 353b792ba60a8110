/*
 * Runs the Rad socket calls against real kernel sockets and checks their results, error codes and
 * the window messages they post. The fixture gives each test a window, a claimed display number
 * and a private directory for local sockets; the display number fixes both the TCP port, 6000 +
 * display, and the socket file name, X plus display. Tests that wait for events first arm a socket
 * with RadNotify and then pump the window's queue through NextNotice. Plain connect, write and
 * listen calls play the outside program where the far end should not go through the layer under
 * test.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/comms/comms.h"
#include "platform/win32/user.h"
#include "tests/harness/harness.h"

namespace {

// Sockets are armed with this message number, and NextNotice picks their notices out of the
// window's queue by it.
constexpr UINT kNotice = WM_USER + 1;
constexpr UINT_PTR kGuardTimer = 0x5151;

// Builds a 16-byte internet address: family in host order in bytes 0-1, port and address in
// network order in bytes 2-3 and 4-7, the rest zero. Display 5 gives port 6005, 0x1775, stored as
// the bytes 17 75.
std::array<uint8_t, 16> Inet(uint16_t port, uint32_t address) {
  std::array<uint8_t, 16> a{};
  uint16_t family = RAD_AF_INET;
  uint16_t p = htons(port);
  uint32_t ad = htonl(address);
  std::memcpy(a.data(), &family, 2);
  std::memcpy(a.data() + 2, &p, 2);
  std::memcpy(a.data() + 4, &ad, 4);
  return a;
}

// Builds the 4-byte local address. Unlike in Inet, the port stays in host order. Port 6000 +
// display stands for the file X<display> in the local socket directory, so display 5 means port
// 6005 and file X5.
std::array<uint8_t, 4> Local(int display) {
  std::array<uint8_t, 4> a{};
  uint16_t family = RAD_AF_LOCAL;
  uint16_t port = static_cast<uint16_t>(6000 + display);
  std::memcpy(a.data(), &family, 2);
  std::memcpy(a.data() + 2, &port, 2);
  return a;
}

// Connects as an outside client, without the layer under test. Returns a descriptor the caller
// must close, or -1 when nobody answers at the path.
int ConnectUnix(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Plays a foreign server at the path. Closing the returned descriptor does not remove the socket
// file that bind made, which is how the tests get a stale one.
int ListenUnix(const std::string& path) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Holds what every test here shares. The local socket directory is process-wide state, so TearDown
// has to set it back before the next test runs.
class Comms : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetUserForTest();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "CommsTest";
    ASSERT_NE(RegisterClass(&wc), 0);
    hwnd = CreateWindow("CommsTest", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The display number and lockFd belong together: both go back to ReleaseDisplay in TearDown.
    // The claim keeps the ports and file names derived from the number to this test.
    display = xt_harness::ClaimDisplay(&lockFd);
    ASSERT_GE(display, 0);
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/xt-comms-XXXXXX";
    tmp = mkdtemp(tmpl);
    // The x11 subdirectory does not exist yet. A test either lets the first local bind make it or
    // makes it itself with a mode of its own.
    xtplat::SetLocalSocketDirectory((tmp + "/x11").c_str());
  }
  void TearDown() override {
    // Sockets are closed first, while the directory holding their files still exists and is still
    // the configured one.
    xtplat::CloseAllCommsSocketsForTest();
    xtplat::SetLocalSocketDirectory(nullptr);
    xt_harness::ReleaseDisplay(display, lockFd);
    std::string cmd = "rm -rf " + tmp;
    ASSERT_EQ(system(cmd.c_str()), 0);
    xtplat::ResetUserForTest();
  }
  // The next socket notice {socket, event}, or {-1, 0} after the time-out.
  std::pair<int, int> NextNotice(UINT timeoutMs = 5000) {
    // The guard timer puts a message in the same queue as the notices, so WaitMessage below is
    // sure to wake even if no notice ever comes.
    SetTimer(hwnd, kGuardTimer, timeoutMs, nullptr);
    for (;;) {
      MSG m;
      // Messages for this window that are neither a notice nor the guard timer are taken off the
      // queue and dropped, not dispatched.
      while (PeekMessage(&m, hwnd, 0, 0, PM_REMOVE)) {
        if (m.message == kNotice) {
          // The timer is stopped on both ways out, so that it does not go on running into a later
          // wait.
          KillTimer(hwnd, kGuardTimer);
          // wParam carries the socket number and the low word of lParam the event bit.
          return {static_cast<int>(m.wParam), LOWORD(static_cast<uintptr_t>(m.lParam))};
        }
        if (m.message == WM_TIMER && m.wParam == kGuardTimer) {
          KillTimer(hwnd, kGuardTimer);
          return {-1, 0};
        }
      }
      WaitMessage();
    }
  }
  HWND hwnd = nullptr;
  int display = -1;
  int lockFd = -1;
  std::string tmp;
};

TEST_F(Comms, ListenersDeliverAcceptReadAndCloseNotices) {
  // One row per transport, so that the same sequence of steps runs over both. The address function
  // returns a 16-byte buffer with the length really used: 16 for TCP, 4 for local.
  struct Transport {
    const char* name;
    int family;
    std::function<std::pair<std::array<uint8_t, 16>, int>()> address;
    std::function<int()> connect;
  };
  // Copied into locals so that the lambdas below capture plain values and not the fixture.
  int d = display;
  std::string dir = tmp + "/x11";
  Transport transports[] = {
      {"tcp", RAD_AF_INET, [d] { return std::make_pair(Inet(static_cast<uint16_t>(6000 + d), INADDR_ANY), 16); },
       [d] { return xt_harness::ConnectTcp(d); }},
      {"local", RAD_AF_LOCAL,
       [d] {
         std::array<uint8_t, 16> a{};
         auto l = Local(d);
         std::memcpy(a.data(), l.data(), 4);
         return std::make_pair(a, 4);
       },
       [dir, d] { return ConnectUnix(dir + "/X" + std::to_string(d)); }},
  };
  for (auto& t : transports) {
    SCOPED_TRACE(t.name);
    int err = -1;
    int s = RadSocket(t.family, RAD_SOCK_STREAM, 0, &err);
    ASSERT_GE(s, 0);
    EXPECT_EQ(err, 0);
    auto [addr, len] = t.address();
    ASSERT_EQ(RadBind(s, addr.data(), len, &err), 0) << err;
    ASSERT_EQ(RadListen(s, 5, &err), 0);
    // Asking for notices also makes the socket non-blocking. The second RadAccept below relies on
    // it: on a blocking listener it would hang the test.
    ASSERT_EQ(RadNotify(s, hwnd, kNotice, RAD_FD_ACCEPT | RAD_FD_CLOSE, &err), 0);
    if (t.family == RAD_AF_LOCAL) {
      struct stat st;
      ASSERT_EQ(stat(dir.c_str(), &st), 0);
      // The mask 07777 keeps the sticky bit as well as the permissions; 0777 would hide whether
      // 01000 was set.
      EXPECT_EQ(st.st_mode & 07777, 01777u);  // made as the X11 socket directory is
    }

    int c = t.connect();
    ASSERT_GE(c, 0);
    // The notice names the listener s, not the new connection, which has no number until RadAccept
    // returns one.
    EXPECT_EQ(NextNotice(), std::make_pair(s, RAD_FD_ACCEPT));
    int a = RadAccept(s, nullptr, nullptr, &err);
    ASSERT_GE(a, 0);
    EXPECT_NE(a, s);
    // Nothing else pending: the listener does not block.
    EXPECT_EQ(RadAccept(s, nullptr, nullptr, &err), -1);
    EXPECT_EQ(err, RAD_EWOULDBLOCK);
    // A peer on this machine is local: family 0 and no address.
    uint8_t peer[28];
    // The length goes in as the room available, 28, and comes back as the bytes used: 2, just the
    // family field.
    int plen = sizeof peer;
    ASSERT_EQ(RadPeerAddress(a, peer, &plen, &err), 0);
    EXPECT_EQ(plen, 2);
    EXPECT_EQ(peer[0] | (peer[1] << 8), 0);

    // The accepted socket is armed in its own right, for reading and closing; the listener was
    // armed for other events.
    ASSERT_EQ(RadNotify(a, hwnd, kNotice, RAD_FD_READ | RAD_FD_CLOSE, &err), 0);
    ASSERT_EQ(write(c, "hello", 5), 5);
    EXPECT_EQ(NextNotice(), std::make_pair(a, RAD_FD_READ));
    // Not re-armed until the socket is read.
    EXPECT_EQ(NextNotice(100).first, -1);
    char buf[16];
    // Reads 2 of the 5 bytes on purpose. The read arms the notice again, and since 3 bytes are
    // left a new one must follow at once.
    ASSERT_EQ(RadRead(a, buf, 2, &err), 2);
    EXPECT_EQ(std::string(buf, 2), "he");
    EXPECT_EQ(NextNotice(), std::make_pair(a, RAD_FD_READ));  // the rest is still there
    ASSERT_EQ(RadRead(a, buf, sizeof buf, &err), 3);
    EXPECT_EQ(std::string(buf, 3), "llo");
    // An empty but open connection gives -1 with RAD_EWOULDBLOCK; after the peer closes, the same
    // call gives 0. Callers tell the two apart this way.
    EXPECT_EQ(RadRead(a, buf, sizeof buf, &err), -1);
    EXPECT_EQ(err, RAD_EWOULDBLOCK);

    close(c);
    EXPECT_EQ(NextNotice(), std::make_pair(a, RAD_FD_CLOSE));
    EXPECT_EQ(RadRead(a, buf, sizeof buf, &err), 0);
    // The close notice comes once.
    EXPECT_EQ(NextNotice(100).first, -1);
    RadClose(a, &err);
    RadClose(s, &err);
  }
  // The local listener's socket file goes with it.
  struct stat st;
  // This runs after the loop, when RadClose has been called on the local listener.
  EXPECT_NE(stat((dir + "/X" + std::to_string(d)).c_str(), &st), 0);
}

// Covers the three things a local bind can find at its path: a live socket, a dead one, and a file
// that is no socket. Just the dead one may be replaced.
TEST_F(Comms, StaleLocalSocketIsRemovedOnlyWhenNobodyAnswers) {
  std::string dir = tmp + "/x11";
  mkdir(dir.c_str(), 0700);  // an existing directory keeps its mode
  std::string path = dir + "/X" + std::to_string(display);
  int err;
  auto addr = Local(display);

  // A live server holds the name: the bind fails and its socket stays.
  int live = ListenUnix(path);
  ASSERT_GE(live, 0);
  int s = RadSocket(RAD_AF_LOCAL, RAD_SOCK_STREAM, 0, &err);
  EXPECT_EQ(RadBind(s, addr.data(), 4, &err), -1);
  EXPECT_EQ(err, RAD_EADDRINUSE);
  // Connecting once more shows that the refused bind left the live server's file in place and
  // reachable.
  EXPECT_GE(ConnectUnix(path), 0);

  // Its server gone, the file is stale and is replaced.
  close(live);
  // The same socket s is bound again: a failed bind must leave it usable for another try.
  ASSERT_EQ(RadBind(s, addr.data(), 4, &err), 0) << err;
  ASSERT_EQ(RadListen(s, 5, &err), 0);
  int c = ConnectUnix(path);
  EXPECT_GE(c, 0);
  close(c);

  // Something that is not a socket is never removed.
  auto addr2 = Local(display + 1000);
  std::string other = dir + "/X" + std::to_string(display + 1000);
  { std::ofstream(other) << "keep"; }
  int s2 = RadSocket(RAD_AF_LOCAL, RAD_SOCK_STREAM, 0, &err);
  EXPECT_EQ(RadBind(s2, addr2.data(), 4, &err), -1);
  EXPECT_EQ(xt_harness::ReadFile(other), "keep");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The bind made the directory 01777 in the test where it was absent; one that exists already
  // must stay at 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A listener removes its socket file when it closes (or at a termination
// signal), but only while the file at that path is still the socket it
// bound: whatever took its place is left alone.
TEST_F(Comms, ListenersRemoveOnlyTheirOwnSocketFile) {
  std::string dir = tmp + "/x11";
  std::string path = dir + "/X" + std::to_string(display);
  int err;
  auto addr = Local(display);
  enum Replace { kNothing, kRegularFile, kOtherSocket };
  struct Case {
    const char* name;
    Replace replace;
    // In these rows the removal runs first and RadClose still follows, so a replacement file has
    // to survive both calls.
    bool bySignalPath;  // RemoveOwnSocketFiles instead of a close
    bool fileStays;
  } cases[] = {
      {"its own socket goes at close", kNothing, false, false},
      {"its own socket goes at a signal", kNothing, true, false},
      {"a regular file put there stays", kRegularFile, false, true},
      {"a regular file stays at a signal", kRegularFile, true, true},
      {"another socket put there stays", kOtherSocket, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int s = RadSocket(RAD_AF_LOCAL, RAD_SOCK_STREAM, 0, &err);
    ASSERT_EQ(RadBind(s, addr.data(), 4, &err), 0) << err;
    ASSERT_EQ(RadListen(s, RAD_SOMAXCONN, &err), 0) << err;
    int other = -1;
    if (k.replace != kNothing) {
      // Frees the name while the listener is still open. Its socket lives on without a file, and
      // the replacement can then be created at the same path.
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    if (k.replace == kRegularFile) std::ofstream(path) << "keep";
    if (k.replace == kOtherSocket) {
      other = ListenUnix(path);
      ASSERT_GE(other, 0);
    }
    if (k.bySignalPath) xtplat::RemoveOwnSocketFiles();
    RadClose(s, &err);
    struct stat st;
    // Compares whether a file is present with what the row expects. lstat looks at the entry
    // itself and would not follow a link.
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, k.fileStays);
    if (k.replace == kRegularFile) {
      EXPECT_EQ(xt_harness::ReadFile(path), "keep");
    }
    if (other >= 0) close(other);
    // Clears what a row left behind, so that the next row's bind finds the name free.
    unlink(path.c_str());
  }
}

TEST_F(Comms, WriteToAPeerThatDoesNotReadWouldBlock) {
  int err;
  int l = RadSocket(RAD_AF_INET, RAD_SOCK_STREAM, 0, &err);
  auto any = Inet(static_cast<uint16_t>(6000 + display), INADDR_ANY);
  ASSERT_EQ(RadBind(l, any.data(), 16, &err), 0);
  ASSERT_EQ(RadListen(l, 5, &err), 0);
  int s = RadSocket(RAD_AF_INET, RAD_SOCK_STREAM, 0, &err);
  auto lo = Inet(static_cast<uint16_t>(6000 + display), INADDR_LOOPBACK);
  // The connect can finish before RadAccept is called, because the kernel queues the connection on
  // the listener. This lets one thread play both ends.
  ASSERT_EQ(RadConnect(s, lo.data(), 16, &err), 0) << err;
  int peer = RadAccept(l, nullptr, nullptr, &err);
  ASSERT_GE(peer, 0);
  uint32_t on = 1;
  // A non-zero value turns non-blocking mode on. Without it the loop below would hang as soon as
  // the buffers were full.
  ASSERT_EQ(RadControl(s, RAD_FIONBIO, &on, &err), 0);

  static char chunk[32768];
  // Both entries point at the same buffer, so each call offers 65536 bytes. The cap of 4096 calls
  // allows 256 MiB before the test gives up.
  RadIoVec v[2] = {{chunk, sizeof chunk}, {chunk, sizeof chunk}};
  int i = 0;
  for (; i < 4096; ++i) {
    int n = RadWriteVector(s, v, 2, &err);
    if (n < 0) break;
    // A short write is allowed as the buffers fill up; a write that takes nothing must report -1
    // and not 0.
    EXPECT_GT(n, 0);
  }
  ASSERT_LT(i, 4096) << "writes never blocked";
  EXPECT_EQ(err, RAD_EWOULDBLOCK);
  EXPECT_EQ(RadWrite(s, chunk, 1, &err), -1);
  EXPECT_EQ(err, RAD_EWOULDBLOCK);

  // The select tells the truth about writability.
  uint32_t wset[8] = {};
  wset[s / 32] |= 1u << (s % 32);
  RadTimeval zero{0, 0};
  // A zero time-out polls. The call returns 0 and clears the bit of the socket that is not ready.
  EXPECT_EQ(RadSelect(RAD_SET_SIZE, nullptr, wset, nullptr, &zero, &err), 0);
  EXPECT_EQ(wset[s / 32], 0u);
  uint32_t on2 = 1;
  // The peer must not block either, or the draining loop below would hang once everything had been
  // read.
  RadControl(peer, RAD_FIONBIO, &on2, &err);
  char sink[65536];
  while (RadRead(peer, sink, sizeof sink, &err) > 0) {
  }
  // The earlier select cleared this bit, so it has to be set again before each call.
  wset[s / 32] |= 1u << (s % 32);
  // Up to a second is allowed here, since the space freed by the peer has to become known to the
  // sender first.
  RadTimeval second{1, 0};
  EXPECT_EQ(RadSelect(RAD_SET_SIZE, nullptr, wset, nullptr, &second, &err), 1);
  EXPECT_NE(wset[s / 32] & (1u << (s % 32)), 0u);
}

TEST_F(Comms, SelectReportsReadabilityAndRejectsBadNumbers) {
  int err;
  int l = RadSocket(RAD_AF_LOCAL, RAD_SOCK_STREAM, 0, &err);
  auto addr = Local(display);
  ASSERT_EQ(RadBind(l, addr.data(), 4, &err), 0);
  ASSERT_EQ(RadListen(l, 5, &err), 0);
  int c = RadSocket(RAD_AF_LOCAL, RAD_SOCK_STREAM, 0, &err);
  ASSERT_EQ(RadConnect(c, addr.data(), 4, &err), 0);
  uint32_t rset[8] = {};
  auto mark = [&](int s) { rset[s / 32] |= 1u << (s % 32); };
  mark(l);
  RadTimeval zero{0, 0};
  EXPECT_EQ(RadSelect(RAD_SET_SIZE, rset, nullptr, nullptr, &zero, &err), 1);  // a pending connection
  int a = RadAccept(l, nullptr, nullptr, &err);
  ASSERT_GE(a, 0);
  // The bit of the listener is still set from the call above and has to go before the accepted
  // socket is tested alone.
  std::memset(rset, 0, sizeof rset);
  mark(a);
  EXPECT_EQ(RadSelect(RAD_SET_SIZE, rset, nullptr, nullptr, &zero, &err), 0);
  EXPECT_EQ(rset[a / 32], 0u);
  ASSERT_EQ(RadWrite(c, "x", 1, &err), 1);
  mark(a);
  RadTimeval second{1, 0};
  EXPECT_EQ(RadSelect(RAD_SET_SIZE, rset, nullptr, nullptr, &second, &err), 1);
  EXPECT_NE(rset[a / 32] & (1u << (a % 32)), 0u);
  // A number that is not open spoils the whole call.
  std::memset(rset, 0, sizeof rset);
  // Number 200 is bit 8 of word 6. The call must fail with RAD_EBADF and not merely report nothing
  // ready.
  rset[200 / 32] |= 1u << (200 % 32);
  EXPECT_EQ(RadSelect(RAD_SET_SIZE, rset, nullptr, nullptr, &zero, &err), -1);
  EXPECT_EQ(err, RAD_EBADF);
}

TEST_F(Comms, SocketNumbersAreTakenInTurnAndNeverShared) {
  int err;
  int a = RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err);
  int b = RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(RadClose(a, &err), 0);
  int c = RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err);
  EXPECT_NE(c, a);  // a closed number is not handed out at once
  // A second close of a number is a no-op: it never reaches a new socket.
  EXPECT_EQ(RadClose(a, &err), -1);
  EXPECT_EQ(err, RAD_EBADF);
  int one = 1;
  // Both remaining sockets still take an option, which shows that the second close of a hit
  // neither of them.
  EXPECT_EQ(RadSetOption(b, RAD_SOL_SOCKET, RAD_SO_BROADCAST, &one, 4, &err), 0);
  EXPECT_EQ(RadSetOption(c, RAD_SOL_SOCKET, RAD_SO_BROADCAST, &one, 4, &err), 0);

  // Fill the table: every number 0..254 once, then no more.
  std::set<int> open = {b, c};
  for (;;) {
    int s = RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err);
    if (s < 0) break;
    EXPECT_TRUE(open.insert(s).second) << "number " << s << " handed out twice";
    EXPECT_LE(s, 254);
  }
  EXPECT_EQ(err, RAD_EMFILE);
  EXPECT_EQ(open.size(), 255u);
  // With the table full, closing 100 leaves one free number. The search must come round to it,
  // though numbers are otherwise taken in turn.
  ASSERT_EQ(RadClose(100, &err), 0);
  EXPECT_EQ(RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err), 100);
  // 255 is one past the highest number and -1 is below the lowest; both must be refused before
  // they are used as an index.
  EXPECT_EQ(RadClose(255, &err), -1);
  EXPECT_EQ(RadClose(-1, &err), -1);
}

TEST_F(Comms, OnlyTcpAndLocalAreOffered) {
  struct {
    int family;
    int offered;
  } table[] = {{RAD_AF_INET, 1},   {RAD_AF_LOCAL, 1},    {RAD_AF_DECNET, 0},  {RAD_AF_IPX, 0},
               {RAD_AF_SPX, 0},    {RAD_AF_XREMOTE, 0},  {RAD_AF_PLAYBACK, 0}};
  for (auto& t : table) {
    int out = -1, err = -1;
    // The answer comes twice, as the return value and through out, and the two must agree.
    // RadSocket has to follow the same table.
    EXPECT_EQ(RadTransportAvailable(t.family, &out, &err) != 0, t.offered != 0) << t.family;
    EXPECT_EQ(out, t.offered);
    int s = RadSocket(t.family, RAD_SOCK_STREAM, 0, &err);
    if (t.offered) {
      EXPECT_GE(s, 0);
      RadClose(s, &err);
    } else {
      EXPECT_EQ(s, -1);
      EXPECT_EQ(err, RAD_EAFNOSUPPORT);
    }
  }
}

TEST_F(Comms, HostNamesAgreeAndLookupsAnswerInternetEntries) {
  char longName[256], shortName[64], want[256];
  int err = -1;
  ASSERT_EQ(RadHostName(longName, sizeof longName), 0);
  ASSERT_EQ(RadOwnHostName(shortName, &err), 0);
  ASSERT_EQ(gethostname(want, sizeof want), 0);
  EXPECT_STREQ(longName, want);
  // RadOwnHostName takes no buffer size, so the caller must supply enough room; 64 bytes are given
  // here.
  EXPECT_STREQ(shortName, want);

  RadHostEnt* h = RadHostByName("localhost", &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->addressType, RAD_AF_INET);
  EXPECT_EQ(h->addressLength, 4);
  ASSERT_NE(h->addresses[0], nullptr);
  EXPECT_EQ(static_cast<uint8_t>(h->addresses[0][0]), 127);
  h = RadHostByNameForFamily("localhost", RAD_AF_INET, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(RadHostByNameForFamily("localhost", RAD_AF_DECNET, &err), nullptr);
  EXPECT_EQ(RadHostByName("", &err), nullptr);
  // The bytes are a valid loopback address, but a length of 3 does not fit the family, so the
  // lookup must fail.
  EXPECT_EQ(RadHostByAddress("\x7f\0\0\x01", 3, RAD_AF_INET, &err), nullptr);
  uint16_t port = RadHostToNet16(0x1234);
  // Looking at the first byte in memory proves network order: 0x1234 must be stored as 12 34 on
  // any host.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&port)[0], 0x12);
  EXPECT_EQ(RadHostToNet16(0x1234, &err), port);
  EXPECT_EQ(RadHostToNet32(1, &err), htonl(1));
}

TEST_F(Comms, DatagramsKeepTheirSenderAddress) {
  int err;
  int a = RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err);
  int b = RadSocket(RAD_AF_INET, RAD_SOCK_DGRAM, 0, &err);
  auto at = Inet(static_cast<uint16_t>(6000 + display), INADDR_LOOPBACK);
  ASSERT_EQ(RadBind(a, at.data(), 16, &err), 0) << err;
  ASSERT_EQ(RadNotify(a, hwnd, kNotice, RAD_FD_READ, &err), 0);
  // b was never bound, so the kernel picks its port at this send. That is why the checks below
  // look at the sender's family and address but not its port.
  ASSERT_EQ(RadSendTo(b, "ping", 4, 0, at.data(), 16, &err), 4);
  EXPECT_EQ(NextNotice(), std::make_pair(a, RAD_FD_READ));
  char buf[16];
  uint8_t from[16] = {};
  int flen = sizeof from;
  ASSERT_EQ(RadReceiveFrom(a, buf, sizeof buf, 0, from, &flen, &err), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(flen, 16);
  EXPECT_EQ(from[0] | (from[1] << 8), RAD_AF_INET);
  EXPECT_EQ(from[4], 127);
  // One datagram was sent and one was read. The socket was armed with RadNotify, so an empty queue
  // gives an error and does not block.
  EXPECT_EQ(RadReceiveFrom(a, buf, sizeof buf, 0, from, &flen, &err), -1);
  EXPECT_EQ(err, RAD_EWOULDBLOCK);
}

}  // namespace
