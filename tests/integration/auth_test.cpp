// Authorization and host access control against the real server: cookies
// made by xauth, XDM-AUTHORIZATION-1 authenticators, security queries,
// malformed set-ups, the host requests in both byte orders, xhost, and a
// client on another host (a network namespace of the test's own).
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

using Bytes = std::vector<uint8_t>;

// Plays the client's side of connection set-up byte by byte, so that tests can send what Xlib
// never would. Prefix builds a set-up, SendSetUp writes it and ReadAnswer decodes the verdict,
// which Text turns into one comparable string. On an accepted socket, Exchange sends the host
// requests and reads replies or errors in the byte order given at set-up. The tests start their
// own servers, and the fixtures add an authority file or a second network namespace, which are
// removed only after the server has been stopped.
const std::string kMit = "MIT-MAGIC-COOKIE-1";
const std::string kXdm = "XDM-AUTHORIZATION-1";
const std::string kQuery = "XC-QUERY-SECURITY-1";
const std::string kNotAuthorized = "Client is not authorized to connect to Server";

// The order character is the same one that opens the set-up: 'B' puts the high byte first, and
// other values count as little-endian.
void Put16(Bytes& b, char order, uint16_t v) {
  if (order == 'B') {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  } else {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
}
uint16_t Get16(const uint8_t* p, char order) {
  return order == 'B' ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Each half is widened to 32 bits before the shift, since a 16-bit value of 8000 hex or more would
// overflow a signed int.
uint32_t Get32(const uint8_t* p, char order) {
  return order == 'B' ? uint32_t{Get16(p, order)} << 16 | Get16(p + 2, order)
                      : uint32_t{Get16(p, order)} | uint32_t{Get16(p + 2, order)} << 16;
}

// The fixed part is 12 bytes, so padding the whole vector to a multiple of four also pads each
// field. An 18-byte name ends at 30 and is padded to 32; a 16-byte cookie then brings the set-up
// to 48. The length fields hold 16 bits, so name and data may have at most 65535 bytes each.
Bytes Prefix(char order, const std::string& name, const Bytes& data) {
  Bytes p = {static_cast<uint8_t>(order), 0};
  Put16(p, order, 11);
  Put16(p, order, 0);
  Put16(p, order, static_cast<uint16_t>(name.size()));
  Put16(p, order, static_cast<uint16_t>(data.size()));
  Put16(p, order, 0);
  p.insert(p.end(), name.begin(), name.end());
  p.resize((p.size() + 3) & ~size_t{3}, 0);
  p.insert(p.end(), data.begin(), data.end());
  p.resize((p.size() + 3) & ~size_t{3}, 0);
  return p;
}

struct Answer {
  int status = -1;  // 0 refused, 1 accepted, 2 authenticate; -1 nothing
  uint32_t extraBytes = 0;
  std::string reason;
};

// The status is filled in only once the whole answer has arrived, so a connection that breaks off
// halfway still reads as -1. Bytes 6 and 7 count the rest in four-byte words.
Answer ReadAnswer(int fd, char order) {
  Answer a;
  uint8_t head[8];
  if (!ReadAll(fd, head, 8)) return a;
  a.extraBytes = uint32_t{Get16(head + 6, order)} * 4;
  Bytes rest(a.extraBytes);
  if (a.extraBytes && !ReadAll(fd, rest.data(), a.extraBytes)) return a;
  a.status = head[0];
  // For a refusal, byte 1 is the length of the reason without its padding. A length beyond the
  // received data gives an empty reason rather than a read past the end.
  if (a.status == 0) a.reason.assign(reinterpret_cast<char*>(rest.data()), head[1] <= rest.size() ? head[1] : 0);
  // The protocol major version stands at the same place in all three kinds of answer.
  EXPECT_EQ(Get16(head + 2, order), 11);
  return a;
}

// The socket stays open whatever the answer, so a test can send a second set-up on the same
// connection. The caller closes it.
Answer SendSetUp(int fd, char order, const std::string& name = "", const Bytes& data = {}) {
  Bytes p = Prefix(order, name, data);
  if (!WriteAll(fd, p.data(), p.size())) return {};
  return ReadAnswer(fd, order);
}

std::string Text(const Answer& a) {
  if (a.status == 1) return "accepted";
  if (a.status == 2) return "authenticate";
  if (a.status == 0) return a.reason;
  return "(no answer)";
}

// One request and its reply or error, over any connected socket.
struct Exchange {
  // Borrowed from the caller: nothing here closes it, so the socket or the RawX that owns it must
  // outlive the Exchange.
  int fd;
  char order;
  // The length field counts four-byte words and includes the four-byte header. A body of 5 bytes
  // makes 9, padded to 12, so the field says 3.
  Bytes Request(uint8_t opcode, uint8_t data, const Bytes& body) const {
    Bytes r = {opcode, data};
    size_t len = (4 + body.size() + 3) & ~size_t{3};
    Put16(r, order, static_cast<uint16_t>(len / 4));
    r.insert(r.end(), body.begin(), body.end());
    r.resize(len, 0);
    return r;
  }
  // The reply or error packet, or empty.
  Bytes Call(const Bytes& request) const {
    if (!WriteAll(fd, request.data(), request.size())) return {};
    for (;;) {
      Bytes p(32);
      if (!ReadAll(fd, p.data(), 32)) return {};
      if (p[0] == 1) {
        // A reply is 32 bytes plus the number of extra words in bytes 4 to 7. Those have to be
        // read as well, or the next call would start in the middle of this reply.
        uint32_t extra = Get32(p.data() + 4, order) * 4;
        p.resize(32 + extra);
        if (extra && !ReadAll(fd, p.data() + 32, extra)) return {};
      }
      // 0 is an error and 1 a reply. Larger values are events, which are dropped while waiting.
      if (p[0] <= 1) return p;
    }
  }
  // The error code of a request that has no reply, 0 when it succeeded: a
  // ListHosts behind it tells when the server is done with it.
  int ErrorOf(const Bytes& request, uint32_t* value = nullptr) const {
    // Both requests go out in a single write. The server handles them in order, so an error of the
    // first arrives before the reply to the ListHosts.
    Bytes both = request;
    Bytes sync = Request(110, 0, {});
    both.insert(both.end(), sync.begin(), sync.end());
    if (!WriteAll(fd, both.data(), both.size())) return -1;
    int code = 0;
    for (;;) {
      Bytes p(32);
      if (!ReadAll(fd, p.data(), 32)) return -1;
      if (p[0] == 0) {
        // Byte 10 of an error is the major opcode of the request that failed. Opcode 110 means the
        // trailing ListHosts, which is why a ListHosts under test has to go through Call instead.
        // Codes from 1000 up keep that case apart from an error of the request itself.
        if (p[10] == 110) return code ? code : 1000 + p[1];  // the sync itself failed
        code = p[1];
        // For BadValue these four bytes hold the offending value, in the client's byte order.
        if (value) *value = Get32(p.data() + 4, order);
        continue;
      }
      if (p[0] == 1) {
        uint32_t extra = Get32(p.data() + 4, order) * 4;
        // The host list is read and thrown away so that the socket stands at a packet boundary for
        // the next request.
        Bytes rest(extra);
        if (extra && !ReadAll(fd, rest.data(), extra)) return -1;
        return code;
      }
    }
  }
  // extraWords: words of padding beyond what the address needs.
  Bytes ChangeHosts(uint8_t mode, uint8_t family, const Bytes& address, int extraWords = 0) const {
    // The length field always gives the true size of the address, even with extra words. The
    // request is then longer than its own address calls for, which is how the BadLength case is
    // made.
    Bytes body = {family, 0};
    Put16(body, order, static_cast<uint16_t>(address.size()));
    body.insert(body.end(), address.begin(), address.end());
    body.resize(((body.size() + 3) & ~size_t{3}) + 4 * static_cast<size_t>(extraWords), 0);
    return Request(109, mode, body);
  }
  struct Host {
    int family;
    Bytes address;
  };
  // ListHosts: whether access control is on, and the hosts.
  bool ListHosts(bool* enabled, std::vector<Host>* hosts) const {
    Bytes r = Call(Request(110, 0, {}));
    if (r.size() < 32 || r[0] != 1) return false;
    *enabled = r[1] != 0;
    // The number of hosts is in bytes 8 and 9; the entries begin after the 32-byte header.
    unsigned count = Get16(r.data() + 8, order);
    size_t off = 32;
    hosts->clear();
    for (unsigned i = 0; i < count; ++i) {
      if (off + 4 > r.size()) return false;
      unsigned n = Get16(r.data() + off + 2, order);
      // The length comes from the reply, so it is checked against the bytes received before the
      // address is copied.
      if (off + 4 + n > r.size()) return false;
      hosts->push_back({r[off], Bytes(r.begin() + static_cast<long>(off) + 4, r.begin() + static_cast<long>(off + 4 + n))});
      // An entry is a four-byte head and the address padded to four: a 4-byte address takes 8
      // bytes, a 6-byte one 12.
      off += 4 + ((n + 3) & ~3u);
    }
    // The entries must fill the reply exactly. Bytes left over count as a failure, like an entry
    // cut short.
    return off == r.size();
  }
};

bool HasHost(const std::vector<Exchange::Host>& hosts, int family, const Bytes& address) {
  for (auto& h : hosts)
    if (h.family == family && h.address == address) return true;
  return false;
}

// Runs a shell command; its exit status, with stdout and stderr in *out.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  // A command that was ended by a signal has no exit status and gives -1, as does one that could
  // not be started.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A prefix of shell assignments with a space at its end, so the variables hold only for the
// command written right after it.
std::string XEnv(const Server& srv, const std::string& authority) {
  return "DISPLAY=" + srv.displayName() + " XAUTHORITY='" + authority + "' ";
}

std::string Hex(const Bytes& b) {
  std::string s;
  char t[3];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%02x", c);
    s += t;
  }
  return s;
}

// The plain text is 8 bytes of rho, 6 of address and port and 4 of time with the high byte first.
// That makes 18, and zeros fill it to 24, three of the cipher's 8-byte blocks. The time is
// big-endian whatever byte order the connection uses. The key is copied because XdmcpWrap takes a
// pointer to non-const data.
Bytes Authenticator(const Bytes& key, const Bytes& rho, const Bytes& address, uint32_t time) {
  Bytes plain = rho;
  plain.insert(plain.end(), address.begin(), address.end());
  for (int s : {24, 16, 8, 0}) plain.push_back(static_cast<uint8_t>(time >> s));
  plain.resize(24, 0);
  Bytes out(24), k = key;
  XdmcpWrap(plain.data(), k.data(), out.data(), 24);
  return out;
}

// True when the peer closed the connection within the time-out.
bool ClosedWithin(int fd, int timeoutMs) {
  // The deadline is fixed at the start, so a peer that keeps sending cannot extend the wait. Data
  // that arrives before the close is read and dropped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0) return true;
    // A reset counts as closed too: the peer may close with unread input, and TCP then reports an
    // error instead of an end of file.
    if (n < 0) return errno == ECONNRESET;
  }
}

// The server writes its log in its own time, so an audit line may appear only after the client has
// its answer. The file is read afresh every 20 ms until the text turns up.
bool WaitForLog(const Server& srv, const std::string& text, int timeoutMs = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(srv.logPath()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---- the host requests ----

TEST(AuthHostRequests, ChangeAndListHostsInEitherByteOrder) {
  // Both byte orders use the same server, so each round has to leave the host list and access
  // control as it found them.
  Server srv;
  ASSERT_TRUE(srv.ready());
  for (char order : {'l', 'B'}) {
    RawX x(srv.display(), order);
    ASSERT_EQ(x.Handshake(), 1);
    Exchange c{x.fd(), order};
    bool enabled = false;
    std::vector<Exchange::Host> before, hosts;
    // The server may start with hosts of its own in the list, so sizes are compared with this
    // first reading and not with fixed numbers.
    ASSERT_TRUE(c.ListHosts(&enabled, &before));
    EXPECT_TRUE(enabled);

    const Bytes inet = {198, 51, 100, 20};
    EXPECT_EQ(c.ErrorOf(c.ChangeHosts(0, 0, inet)), 0);
    // Adding a host that is already listed succeeds without a second entry. The list therefore
    // grows by two below: this address and the DECnet one.
    EXPECT_EQ(c.ErrorOf(c.ChangeHosts(0, 0, inet)), 0);
    // A DECnet address's length word is in the client's byte order.
    Bytes decnet;
    Put16(decnet, order, 2);
    decnet.push_back(0xAA);
    decnet.push_back(0xBB);
    EXPECT_EQ(c.ErrorOf(c.ChangeHosts(0, 1, decnet)), 0) << order;
    ASSERT_TRUE(c.ListHosts(&enabled, &hosts));
    EXPECT_EQ(hosts.size(), before.size() + 2);
    EXPECT_TRUE(HasHost(hosts, 0, inet));
    EXPECT_TRUE(HasHost(hosts, 1, decnet)) << order;

    // Error 2 is BadValue and 16 is BadLength. The value is the field that was refused: the
    // address length for the first two, the family for the third, the mode for the fourth.
    struct Case {
      Bytes request;
      int error;
      uint32_t value;
    } cases[] = {
        {c.ChangeHosts(0, 0, {1, 2, 3, 4, 5}), 2, 5},
        {c.ChangeHosts(0, 2, {1, 2, 3, 4}), 2, 4},
        {c.ChangeHosts(0, 7, {1, 2, 3, 4}), 2, 7},
        {c.ChangeHosts(2, 0, {1, 2, 3, 4}), 2, 2},
        {c.ChangeHosts(0, 0, {1, 2, 3, 4}, 1), 16, 0},
        {c.Request(111, 2, {}), 2, 2},
        {c.Request(111, 1, {0, 0, 0, 0}), 16, 0},
    };
    for (const Case& k : cases) {
      uint32_t value = 0;
      EXPECT_EQ(c.ErrorOf(k.request, &value), k.error) << order << " " << testing::PrintToString(k.request);
      // Only BadValue carries a meaningful value, so it is left unchecked for BadLength.
      if (k.error == 2) {
        EXPECT_EQ(value, k.value);
      }
    }
    // One word too many for a ListHosts. Call is used because ErrorOf would take an error with
    // this opcode for a failure of its own sync request.
    Bytes tooLong = c.Request(110, 0, {0, 0, 0, 0});
    Bytes r = c.Call(tooLong);
    ASSERT_EQ(r.size(), 32u);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 16);

    EXPECT_EQ(c.ErrorOf(c.ChangeHosts(1, 0, inet)), 0);
    EXPECT_EQ(c.ErrorOf(c.ChangeHosts(1, 0, inet)), 0);  // absent: still fine
    EXPECT_EQ(c.ErrorOf(c.ChangeHosts(1, 1, decnet)), 0);
    ASSERT_TRUE(c.ListHosts(&enabled, &hosts));
    EXPECT_EQ(hosts.size(), before.size());

    EXPECT_EQ(c.ErrorOf(c.Request(111, 0, {})), 0);
    ASSERT_TRUE(c.ListHosts(&enabled, &hosts));
    EXPECT_FALSE(enabled);
    // Turned on again for the next round, which begins by expecting access control to be enabled.
    EXPECT_EQ(c.ErrorOf(c.Request(111, 1, {})), 0);
    ASSERT_TRUE(c.ListHosts(&enabled, &hosts));
    EXPECT_TRUE(enabled);
  }
  EXPECT_TRUE(srv.alive());
}

// ---- XC-QUERY-SECURITY-1 ----

TEST(AuthSecurityQuery, AuthenticateThenANewSetUpInEitherByteOrder) {
  Server srv;
  ASSERT_TRUE(srv.ready());
  // The query and the set-up that follows may use different byte orders. All four pairs are tried,
  // so an order remembered from the query would show up as a failure.
  for (char q : {'l', 'B'}) {
    for (char s : {'l', 'B'}) {
      int fd = ConnectLocal(srv.display());
      ASSERT_GE(fd, 0);
      Answer a = SendSetUp(fd, q, kQuery);
      EXPECT_EQ(a.status, 2) << q << s;
      // An authenticate answer is the bare 8 bytes. Anything more would be taken for the start of
      // the answer to the second set-up.
      EXPECT_EQ(a.extraBytes, 0u);
      Answer b = SendSetUp(fd, s);
      EXPECT_EQ(Text(b), "accepted") << q << s;
      EXPECT_GT(b.extraBytes, 0u);
      // The connection serves requests in the second set-up's order.
      Exchange c{fd, s};
      bool enabled = false;
      std::vector<Exchange::Host> hosts;
      EXPECT_TRUE(c.ListHosts(&enabled, &hosts)) << q << s;
      close(fd);
    }
  }
  {
    int fd = ConnectLocal(srv.display());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(SendSetUp(fd, 'l', kQuery).status, 2);
    // The query may be made once on a connection; a second one is refused even in the other byte
    // order.
    EXPECT_EQ(Text(SendSetUp(fd, 'B', kQuery)), "repeated security check not permitted");
    close(fd);
  }
  // A refused query is not let in by the host check, though this local
  // client would be.
  struct Policy {
    // Where a policy names sites, each name follows its length byte, such as 4 before "open". The
    // last entry announces three names but holds only one, so its count runs past the data.
    Bytes data;
    std::string reason;
  } policies[] = {
      {{1}, "security policy not implemented"},
      {{2, 0, 1, 4, 'o', 'p', 'e', 'n'}, "policy violation"},
      {{0, 0}, "invalid policy specification"},
      {{2, 1, 3, 1, 'x'}, "invalid policy specification"},
  };
  for (const Policy& p : policies) {
    int fd = ConnectLocal(srv.display());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Text(SendSetUp(fd, 'l', kQuery, p.data)), p.reason);
    close(fd);
  }
  int fd = ConnectLocal(srv.display());
  // The same site name as in the violation above, with the second byte 1 instead of 0. Since the
  // server has no such site, a list of denied sites lets the query through, while a list of
  // required ones refuses it.
  ASSERT_EQ(SendSetUp(fd, 'l', kQuery, {2, 1, 1, 4, 'o', 'p', 'e', 'n'}).status, 2);  // deny: none is ours
  close(fd);
  EXPECT_TRUE(srv.alive());
}

TEST(AuthSecurityQuery, AnsweredQueryIsStillAPendingConnection) {
  ServerOptions o;
  // A time-out of one second for connections that have not finished their set-up. The sleep below
  // of 1.3 seconds takes the pending one past it.
  o.args = {"-to", "1"};
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  // A client with its set-up finished, connected before the pending one. It must outlast the
  // time-out that closes the other.
  RawX running(srv.display());
  ASSERT_EQ(running.Handshake(), 1);
  int pending = ConnectLocal(srv.display());
  ASSERT_GE(pending, 0);
  ASSERT_EQ(SendSetUp(pending, 'l', kQuery).status, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  // The next connection makes the server close the ones pending too long.
  RawX next(srv.display());
  ASSERT_EQ(next.Handshake(), 1);
  EXPECT_TRUE(ClosedWithin(pending, 5000));
  close(pending);
  // PRIMARY is predefined as atom 1, so a right answer shows that this connection still works.
  EXPECT_EQ(running.InternAtom("PRIMARY", true), 1u);
}

// ---- the authorization file ----

class AuthFile : public ::testing::Test {
 protected:
  // The server is started with the name of an authority file that does not exist yet. Start has to
  // come before XauthAdd, which needs the server's display name, so the server must pick the keys
  // up while it is running.
  void Start(std::vector<std::string> extra = {}) {
    char tmpl[] = "/tmp/xt-authfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/authority";
    ServerOptions o;
    o.args = {"-auth", file_, "-audit", "2"};
    for (auto& a : extra) o.args.push_back(a);
    srv_ = std::make_unique<Server>(o);
    ASSERT_TRUE(srv_->ready());
  }
  void TearDown() override {
    // The server goes first, since it may read the authority file for as long as it runs.
    srv_.reset();
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
  }
  void XauthAdd(const std::string& protocol, const Bytes& data) {
    std::string out;
    // xauth takes the data in hexadecimal, and a protocol name of "." stands for
    // MIT-MAGIC-COOKIE-1.
    ASSERT_EQ(Shell("xauth -f '" + file_ + "' add " + srv_->displayName() + " " + protocol + " " + Hex(data), &out), 0)
        << out;
  }
  std::unique_ptr<Server> srv_;
  std::string dir_, file_;
};

// It contains a zero byte, so code that treated it as a C string would compare only the first four
// bytes.
const Bytes kCookie = {0x3b, 0x11, 0x9c, 0x72, 0x00, 0xfe, 0x41, 0x88, 0x5d, 0x27, 0xc0, 0x13, 0x6a, 0x99, 0xe4, 0x02};

TEST_F(AuthFile, CookiesMadeByXauth) {
  Start();
  XauthAdd(".", kCookie);
  for (bool tcp : {false, true}) {
    RawX good(srv_->display(), 'l', tcp);
    EXPECT_EQ(good.Handshake(11, 0, kMit, std::string(kCookie.begin(), kCookie.end())), 1) << tcp;
  }
  // The cookie is plain bytes and must match in either byte order; only the length fields around
  // it are swapped.
  RawX big(srv_->display(), 'B');
  EXPECT_EQ(big.Handshake(11, 0, kMit, std::string(kCookie.begin(), kCookie.end())), 1);
  RawX none(srv_->display());
  EXPECT_EQ(none.Handshake(), 0);
  EXPECT_EQ(none.refusal(), kNotAuthorized);
  EXPECT_TRUE(none.WaitClosed());
  Bytes wrong = kCookie;
  // Only the lowest bit of the last byte differs, so a comparison that stopped early would let
  // this cookie in.
  wrong[15] ^= 1;
  RawX bad(srv_->display());
  EXPECT_EQ(bad.Handshake(11, 0, kMit, std::string(wrong.begin(), wrong.end())), 0);
  EXPECT_EQ(bad.refusal(), "Invalid MIT-MAGIC-COOKIE-1 key");

  // xhost works with the cookie, and not without it.
  std::string out;
  EXPECT_EQ(Shell(XEnv(*srv_, file_) + "xhost", &out), 0) << out;
  EXPECT_NE(out.find("access control enabled"), std::string::npos) << out;
  // This authority file does not exist, so xhost offers no cookie and has to fail.
  EXPECT_NE(Shell(XEnv(*srv_, dir_ + "/none") + "xhost", &out), 0) << out;

  // The audit lines.
  EXPECT_TRUE(WaitForLog(*srv_, "rejected from local host"));
  std::string log = ReadFile(srv_->logPath());
  EXPECT_NE(log.find("connected from local host"), std::string::npos) << log;
  EXPECT_NE(log.find("  Auth name: MIT-MAGIC-COOKIE-1"), std::string::npos) << log;
  // No secret reaches the log.
  EXPECT_EQ(log.find(Hex(kCookie)), std::string::npos);
  // The cookie is looked for as raw bytes as well as in hexadecimal, the two forms in which it
  // could be printed.
  EXPECT_EQ(log.find(std::string(kCookie.begin(), kCookie.end())), std::string::npos);

  // A new cookie added to the file is taken at the next connection.
  Bytes second = kCookie;
  // One changed byte makes a different cookie of the same length.
  second[0] ^= 0x55;
  XauthAdd(".", second);
  RawX fresh(srv_->display());
  EXPECT_EQ(fresh.Handshake(11, 0, kMit, std::string(second.begin(), second.end())), 1);
  RawX old(srv_->display());
  // The first cookie is still accepted after the second has come into use.
  EXPECT_EQ(old.Handshake(11, 0, kMit, std::string(kCookie.begin(), kCookie.end())), 1);
}

TEST_F(AuthFile, MalformedSetUpsAreRefusedCleanly) {
  Start();
  XauthAdd(".", kCookie);
  // The file holds only a MIT cookie. With that name, bad data gets the message about the key; an
  // unknown or empty name, or XDM-AUTHORIZATION-1 without a key on file, gets the general refusal.
  // 65535 is the largest length the 16-bit fields can express. The last name is built with an
  // explicit length of 10 to keep its embedded NUL.
  struct Case {
    std::string name;
    Bytes data;
    std::string reason;
  } cases[] = {
      {kMit, Bytes(65535, 0xA5), "Invalid MIT-MAGIC-COOKIE-1 key"},
      {std::string(65535, 'N'), Bytes(65535, 0x5A), kNotAuthorized},
      {"", Bytes(16, 1), kNotAuthorized},
      {kMit, {}, "Invalid MIT-MAGIC-COOKIE-1 key"},
      {kXdm, Bytes(65535, 0), kNotAuthorized},
      {kXdm, Bytes(24, 0), kNotAuthorized},
      {std::string("MIT-\0MAGIC", 10), Bytes(16, 1), kNotAuthorized},
  };
  for (char order : {'l', 'B'}) {
    for (const Case& c : cases) {
      int fd = ConnectLocal(srv_->display());
      ASSERT_GE(fd, 0);
      EXPECT_EQ(Text(SendSetUp(fd, order, c.name, c.data)), c.reason) << order << " " << c.name.size() << "/" << c.data.size();
      close(fd);
    }
  }
  // Lengths that run past what the client sends: it gives up, the server
  // lets it go.
  for (char order : {'l', 'B'}) {
    int fd = ConnectLocal(srv_->display());
    ASSERT_GE(fd, 0);
    Bytes p = Prefix(order, kMit, kCookie);
    // Both bytes of each length are equal, so the value is the same in either order: 0101 hex is
    // 257.
    p[6] = p[7] = 0x01;  // name length 257 either way
    p[8] = p[9] = 0xFF;  // data length 65535
    // What remains is the 12-byte fixed part and 8 bytes of the name, far less than the lengths
    // promise.
    p.resize(20);
    ASSERT_TRUE(WriteAll(fd, p.data(), p.size()));
    // Only the sending side is closed. The server sees the end of the input, while this side can
    // still watch for it to hang up.
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(ClosedWithin(fd, 5000)) << order;
    close(fd);
  }
  // After all the malformed set-ups, the right cookie must still open a connection.
  RawX good(srv_->display());
  EXPECT_EQ(good.Handshake(11, 0, kMit, std::string(kCookie.begin(), kCookie.end())), 1);
  EXPECT_TRUE(srv_->alive());
}

TEST_F(AuthFile, XdmAuthorization) {
  Start();
  const Bytes rho = {0x6d, 0x02, 0x9e, 0x51, 0xc4, 0x3a, 0x70, 0x18};
  const Bytes key = {0x00, 0x8f, 0x21, 0xd7, 0x46, 0xb3, 0x0c, 0x95};
  // The data given to xauth for this protocol is the 8 bytes of rho followed by the 8 bytes of the
  // key.
  Bytes both = rho;
  both.insert(both.end(), key.begin(), key.end());
  XauthAdd(kXdm, both);
  const Bytes address = {0, 0, 0, 1, 0, 2};
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  // Three hours ahead of this machine's clock, so acceptance cannot come from comparing with the
  // real time.
  uint32_t ahead = now + 3 * 3600;
  // Each attempt uses a new connection and closes it, so what one attempt changes for the next is
  // kept in the server.
  auto attempt = [&](const Bytes& data) {
    int fd = ConnectLocal(srv_->display());
    std::string t = Text(SendSetUp(fd, 'l', kXdm, data));
    close(fd);
    return t;
  };
  // The first valid one sets the clock offset, however far off it is.
  Bytes first = Authenticator(key, rho, address, ahead);
  EXPECT_EQ(attempt(first), "accepted");
  // The true time is now three hours behind the offset that the first authenticator set, and is
  // refused for it.
  EXPECT_EQ(attempt(Authenticator(key, rho, address, now)), "Excessive XDM-AUTHORIZATION-1 time offset");
  // The same 24 bytes again count as a replay, although the connection that used them first is
  // closed.
  EXPECT_EQ(attempt(first), "XDM authorization key matches an existing client!");
  // Five seconds more give a different authenticator that is still close to the offset.
  EXPECT_EQ(attempt(Authenticator(key, rho, address, ahead + 5)), "accepted");
  Bytes otherRho = rho;
  otherRho[0] ^= 1;
  // The key and the time are good here, so the refusal comes from the changed rho alone.
  EXPECT_EQ(attempt(Authenticator(key, otherRho, address, ahead + 6)), "Invalid XDM-AUTHORIZATION-1 key value");
  std::string log = ReadFile(srv_->logPath());
  EXPECT_EQ(log.find(Hex(key)), std::string::npos);
  EXPECT_EQ(log.find(Hex(rho)), std::string::npos);
}

// ---- a client on another host ----

// A network namespace and a veth pair, made for this test and removed after
// it: the server's side in the test's namespace, the client's in the new one.
class OtherHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    if (Shell("command -v ip") != 0) GTEST_SKIP() << "needs the ip command to make a network namespace";
    // The process id goes into the names of the namespace and of both interfaces, so tests running
    // in parallel do not collide.
    int pid = static_cast<int>(getpid());
    ns_ = "xt-auth-" + std::to_string(pid);
    link_ = "xta" + std::to_string(pid);
    peer_ = "xtb" + std::to_string(pid);
    // A /30 of the benchmarking range per process, so that parallel tests
    // never share one.
    unsigned base = static_cast<unsigned>(pid % 16000) * 4;
    // For process 12345 the base is 49380: the third octet is 49380 / 256 = 192 and the rest is
    // 228, so the server's address ends in 229 and the client's in 230. The base stays below 64000
    // and is a multiple of four, so no octet exceeds 255.
    std::string net = "198.18." + std::to_string(base / 256) + ".";
    serverAddress_ = net + std::to_string(base % 256 + 1);
    clientAddress_ = net + std::to_string(base % 256 + 2);
    clientBytes_ = {198, 18, static_cast<uint8_t>(base / 256), static_cast<uint8_t>(base % 256 + 2)};
    std::string out;
    std::string cmd = "ip netns add " + ns_ + " && ip link add " + link_ + " type veth peer name " + peer_ +
                      " && ip link set " + peer_ + " netns " + ns_ + " && ip addr add " + serverAddress_ + "/30 dev " +
                      link_ + " && ip link set " + link_ + " up && ip -n " + ns_ + " addr add " + clientAddress_ +
                      "/30 dev " + peer_ + " && ip -n " + ns_ + " link set " + peer_ + " up && ip -n " + ns_ +
                      " link set lo up";
    // Set before the commands run, so that a chain failing halfway is still taken down by
    // TearDown.
    made_ = true;
    if (Shell(cmd, &out) != 0) GTEST_SKIP() << "cannot make a network namespace here: " << out;
  }
  void TearDown() override {
    srv_.reset();
    // A test skipped for lack of root or of the ip command has made nothing to remove.
    if (!made_) return;
    // Deleting one end of a veth pair removes the other with it, even though that end is in the
    // other namespace.
    Shell("ip link del " + link_);
    Shell("ip netns del " + ns_);
  }
  void Start(std::vector<std::string> args = {}, std::map<std::string, std::string> profile = {}) {
    ServerOptions o;
    o.args = args;
    o.profile = profile;
    srv_ = std::make_unique<Server>(o);
    ASSERT_TRUE(srv_->ready());
  }
  // A TCP connection from the other host to the server.
  int Connect() {
    // setns changes the network namespace of the calling thread only, so the work is done in a
    // thread that ends right after. A socket belongs to the namespace it was created in, so the
    // descriptor still speaks for the other host when the test's own thread uses it.
    int fd = -1;
    std::thread t([&] {
      int nsfd = open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
      if (nsfd < 0) return;
      if (setns(nsfd, CLONE_NEWNET) == 0) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // X servers listen for TCP at 6000 plus the display number.
        a.sin_port = htons(static_cast<uint16_t>(6000 + srv_->display()));
        inet_pton(AF_INET, serverAddress_.c_str(), &a.sin_addr);
        if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          fd = s;
        } else if (s >= 0) {
          close(s);
        }
      }
      close(nsfd);
    });
    // The join also makes it certain that fd has its final value before it is returned.
    t.join();
    return fd;
  }
  std::string Attempt(const std::string& name = "", const Bytes& data = {}) {
    int fd = Connect();
    if (fd < 0) return "(cannot connect)";
    std::string t = Text(SendSetUp(fd, 'l', name, data));
    close(fd);
    return t;
  }
  int Xhost(const std::string& args, std::string* out = nullptr) {
    // The authority file named here does not exist, so xhost is admitted by the host check for
    // local clients and not by a cookie.
    return Shell(XEnv(*srv_, "/nonexistent/authority") + "xhost " + args, out);
  }
  std::unique_ptr<Server> srv_;
  std::string ns_, link_, peer_, serverAddress_, clientAddress_;
  Bytes clientBytes_;
  bool made_ = false;
};

TEST_F(OtherHost, NeedsTheAccessList) {
  Start({"-audit", "2"});
  // This address has not been added to the access list yet, and the client offers no
  // authorization.
  EXPECT_EQ(Attempt(), kNotAuthorized);
  EXPECT_TRUE(WaitForLog(*srv_, "rejected from IP " + clientAddress_ + " port "));
  // Local and loopback clients are the local host. They stay, so the server
  // does not reset (and read the access list afresh) between the steps.
  RawX local(srv_->display());
  EXPECT_EQ(local.Handshake(), 1);
  RawX loopback(srv_->display(), 'l', true);
  EXPECT_EQ(loopback.Handshake(), 1);

  std::string out;
  // (xhost's own listing would look the address up in the DNS: the list is
  // read below with ListHosts instead.)
  ASSERT_EQ(Xhost("+" + clientAddress_, &out), 0) << out;
  // Kept open through the following steps, as the host requests below must come from a connection
  // of the other host.
  int fd = Connect();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Text(SendSetUp(fd, 'l')), "accepted");
  EXPECT_TRUE(WaitForLog(*srv_, "connected from IP " + clientAddress_ + " port "));
  // A wrong cookie from a listed host: the host check lets it in.
  EXPECT_EQ(Attempt(kMit, Bytes(16, 7)), "accepted");
  EXPECT_TRUE(WaitForLog(*srv_, "  Auth name: MIT-MAGIC-COOKIE-1"));
  // A client of another host may not change host access.
  Exchange c{fd, 'l'};
  // Error 10 is BadAccess. Being on the list admits the client but does not let it change the list
  // or switch access control; reading the list with ListHosts stays allowed.
  EXPECT_EQ(c.ErrorOf(c.ChangeHosts(0, 0, {198, 51, 100, 30})), 10);
  EXPECT_EQ(c.ErrorOf(c.Request(111, 0, {})), 10);
  bool enabled = false;
  std::vector<Exchange::Host> hosts;
  ASSERT_TRUE(c.ListHosts(&enabled, &hosts));
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(HasHost(hosts, 0, clientBytes_));
  close(fd);

  ASSERT_EQ(Xhost("-" + clientAddress_, &out), 0) << out;
  // The address has just been taken off the list, and the next connection is refused again.
  EXPECT_EQ(Attempt(), kNotAuthorized);
  // Access control off lets everyone in; on again, the list rules.
  ASSERT_EQ(Xhost("+", &out), 0) << out;
  EXPECT_EQ(Attempt(), "accepted");
  ASSERT_EQ(Xhost("-", &out), 0) << out;
  // Switching access control back on does not bring the address back, which was removed before it
  // was switched off.
  EXPECT_EQ(Attempt(), kNotAuthorized);
}

TEST_F(OtherHost, AcOptionLetsEveryClientChangeHostAccess) {
  Start({"-ac"});
  // Host checking stays on. A refusal is audited at the default level, an
  // admission is not.
  EXPECT_EQ(Attempt(), kNotAuthorized);
  EXPECT_TRUE(WaitForLog(*srv_, "rejected from IP " + clientAddress_));
  // A client that stays keeps the server from resetting, which would read
  // the access list afresh.
  RawX stay(srv_->display());
  ASSERT_EQ(stay.Handshake(), 1);
  // Even with -ac the client must be listed before it can connect at all.
  ASSERT_EQ(Xhost("+" + clientAddress_), 0);
  int fd = Connect();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(Text(SendSetUp(fd, 'l')), "accepted");
  Exchange c{fd, 'l'};
  // This request from the other host gets BadAccess without -ac; here it succeeds, and the new
  // address shows up in the list.
  EXPECT_EQ(c.ErrorOf(c.ChangeHosts(0, 0, {198, 51, 100, 30})), 0);
  EXPECT_EQ(c.ErrorOf(c.Request(111, 1, {})), 0);
  bool enabled = false;
  std::vector<Exchange::Host> hosts;
  ASSERT_TRUE(c.ListHosts(&enabled, &hosts));
  EXPECT_TRUE(HasHost(hosts, 0, {198, 51, 100, 30}));
  close(fd);
  // Two kinds of client have been admitted by now, a local one and one from the other host, and
  // neither may have left a line.
  EXPECT_EQ(ReadFile(srv_->logPath()).find("connected from"), std::string::npos);
}

TEST_F(OtherHost, HostsFileAndProfileSwitch) {
  char tmpl[] = "/tmp/xt-hosts-XXXXXX";
  int hfd = mkstemp(tmpl);
  ASSERT_GE(hfd, 0);
  // The client's address stands on the second line, so the server has to read past the first entry
  // to find it.
  std::string text = "198.51.100.31\n" + clientAddress_ + "\n";
  ASSERT_EQ(write(hfd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(hfd);
  Start({}, {{"Hosts", tmpl}});
  EXPECT_EQ(Attempt(), "accepted");
  // The first server is stopped before its hosts file is deleted and before the next one starts
  // with another profile.
  srv_.reset();
  unlink(tmpl);
  // The profile's AccessControl 0 turns host checking off.
  Start({}, {{"AccessControl", "0"}});
  // No hosts file is given this time, so it is the profile switch that lets the client in.
  EXPECT_EQ(Attempt(), "accepted");
}

TEST_F(OtherHost, XdmAuthenticatorNamesThePeerAddress) {
  char tmpl[] = "/tmp/xt-xdm-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, file = dir + "/authority";
  Start({"-auth", file});
  const Bytes rho = {0x19, 0x84, 0x33, 0x02, 0x7e, 0x5c, 0xa1, 0x40};
  const Bytes key = {0x00, 0x52, 0x17, 0xe9, 0x3d, 0x88, 0x06, 0xcb};
  Bytes both = rho;
  both.insert(both.end(), key.begin(), key.end());
  std::string out;
  ASSERT_EQ(Shell("xauth -f '" + file + "' add " + srv_->displayName() + " " + kXdm + " " + Hex(both), &out), 0) << out;
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  Bytes mine = clientBytes_;
  // A made-up port after the four address bytes. The authenticator is accepted although the
  // socket's real port is another, so only the address has to agree.
  mine.push_back(0x12);
  mine.push_back(0x34);
  Bytes other = {198, 51, 100, 99, 0x12, 0x34};
  // Key, rho and time are right, and only the address is another host's. It is tried first, and
  // the refusal must not spoil the valid attempt that follows.
  EXPECT_EQ(Attempt(kXdm, Authenticator(key, rho, other, now)), "Invalid XDM-AUTHORIZATION-1 key value");
  EXPECT_EQ(Attempt(kXdm, Authenticator(key, rho, mine, now)), "accepted");
  // Stopped here and not in TearDown, so that the server is gone before its authority file is.
  srv_.reset();
  Shell("rm -rf '" + dir + "'");
}

}  // namespace
