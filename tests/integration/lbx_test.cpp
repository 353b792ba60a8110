// LBX against the real server: a small proxy of our own connects, starts
// a proxy, opens client channels and multiplexes their requests over its one
// connection, with and without the delta caches and XC-ZLIB; tags,
// properties held in the proxy, fonts, packed drawing, coded images, server
// grabs and hostile requests. Ordinary clients on their own connections
// watch the effects.
#include "ext/lbx/lbx.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ext/lbx/lbx_t6.h"
#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

using Bytes = std::vector<uint8_t>;

void P16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void P32(Bytes& b, uint32_t v) {
  P16(b, static_cast<uint16_t>(v));
  P16(b, static_cast<uint16_t>(v >> 16));
}
uint16_t G16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t G32(const uint8_t* p) { return G16(p) | (uint32_t{G16(p + 2)} << 16); }

Bytes Req(uint8_t op, uint8_t data, const Bytes& body) {
  Bytes r{op, data, 0, 0};
  r.insert(r.end(), body.begin(), body.end());
  r.resize((r.size() + 3) & ~size_t{3}, 0);
  r[2] = static_cast<uint8_t>(r.size() / 4);
  r[3] = static_cast<uint8_t>(r.size() / 4 >> 8);
  return r;
}

Bytes InternAtomReq(const std::string& name, bool onlyIfExists = false) {
  Bytes b;
  P16(b, static_cast<uint16_t>(name.size()));
  P16(b, 0);
  b.insert(b.end(), name.begin(), name.end());
  return Req(16, onlyIfExists, b);
}

constexpr int8_t kSquishDrop[40] = {0,  0, 0, 0, 0,  0,  0,  0,  0,  20, 20, 0, 12, 8, 20, 20, 8, 20, 16, 16,
                                    20, 8, 4, 4, 16, 20, 12, 12, 12, 16, 4,  8, 16, 0, 24, 0,  0, 0,  0,  0};

struct ProxyOptions {
  int deltaEntries = 0;  // both directions; 0: off
  int deltaUnits = 0;
  int zlibLevel = 0;  // 0: no stream compression
  bool messageCompression = false;
  bool bitmapMethod = false;
  char order = 'l';  // the proxy's byte order
};

// A proxy of our own: the control connection, the stream (XC-ZLIB framed
// or not), both delta caches mirrored, and the messages of each client id.
class TestProxy {
 public:
  TestProxy(int display, ProxyOptions o) : x_(display, o.order), o_(o) {}
  ~TestProxy() {
    if (zlib_) {
      inflateEnd(&inf_);
      deflateEnd(&def_);
    }
    LbxDeltaCacheFree(&fromServer_);
    LbxDeltaCacheFree(&toServer_);
  }

  bool Connect() {
    if (!x_.connected() || x_.Handshake() != 1) return false;
    Bytes body;
    x_.Put16(body, 3);
    x_.Put16(body, 0);
    body.insert(body.end(), {'L', 'B', 'X'});
    x_.Send(x_.Request(98, 0, body));
    Bytes r;
    if (!x_.ReadReplyOrError(r) || r[0] != 1 || !r[8]) return false;
    major_ = r[9];
    eventBase_ = r[10];
    errorBase_ = r[11];
    return true;
  }

  // StartProxy with the options; the reply's option count, or -1.
  int Start(const Bytes* rawOptions = nullptr, Bytes* replyOut = nullptr) {
    Bytes opts;
    if (rawOptions) {
      opts = *rawOptions;
    } else {
      std::vector<Bytes> list;
      auto opt = [&](uint8_t code, Bytes v) {
        Bytes b{code, static_cast<uint8_t>(v.size() + 2)};
        b.insert(b.end(), v.begin(), v.end());
        list.push_back(b);
      };
      uint8_t n = static_cast<uint8_t>(o_.deltaEntries), u = static_cast<uint8_t>(o_.deltaUnits);
      opt(0, {0, 0, n, 0, 0, u});
      opt(1, {0, 0, n, 0, 0, u});
      if (o_.zlibLevel) {
        Bytes v{1, 7, 'X', 'C', '-', 'Z', 'L', 'I', 'B', 3, 1, static_cast<uint8_t>(o_.zlibLevel)};
        opt(2, v);
      }
      if (o_.bitmapMethod) opt(3, {1, 10, 'X', 'C', '-', 'F', 'a', 'x', 'G', '4', '2', 'D'});
      opt(5, {static_cast<uint8_t>(o_.messageCompression)});
      opt(6, {1});
      opts.push_back(static_cast<uint8_t>(list.size()));
      for (auto& b : list) opts.insert(opts.end(), b.begin(), b.end());
    }
    x_.Send(Lbx(1, opts));
    Bytes r;
    if (!x_.ReadReplyOrError(r) || r[0] != 1) {
      if (replyOut) *replyOut = r;
      return -1;
    }
    if (replyOut) *replyOut = r;
    if (r[1] == 255) o_ = ProxyOptions{16, 16, 0, true, false, o_.order};  // the defaults
    LbxDeltaCacheInit(&fromServer_, o_.deltaEntries, o_.deltaUnits * 4);
    LbxDeltaCacheInit(&toServer_, o_.deltaEntries, o_.deltaUnits * 4);
    if (o_.zlibLevel && r[1] != 255) {
      zlib_ = true;
      std::memset(&inf_, 0, sizeof inf_);
      std::memset(&def_, 0, sizeof def_);
      inflateInit(&inf_);
      deflateInit(&def_, 6);
    }
    return r[1];
  }

  // Opens a client channel, of the proxy's byte order unless another is
  // given; its set-up reply (the short LBX form).
  bool NewClient(uint32_t id, Bytes* setupReply, char clientOrder = 0) {
    Bytes body;
    x_.Put32(body, id);
    char order = clientOrder ? clientOrder : o_.order;
    body.insert(body.end(), {static_cast<uint8_t>(order), 0});
    body.push_back(order == 'B' ? 0 : 11);  // protocol 11.0
    body.push_back(order == 'B' ? 11 : 0);
    body.insert(body.end(), 8, 0);
    setupPending_[id] = true;
    SendAs(0, Lbx(4, body));
    Bytes m;
    if (!Next(id, m)) return false;
    if (setupReply) *setupReply = m;

    return m.size() >= 16 && m[0] == 1;
  }

  Bytes Lbx(uint8_t minor, const Bytes& body) const { return x_.Request(major_, minor, body); }

  // Sends a request on behalf of a client, switching to it first.
  void SendAs(uint32_t id, const Bytes& req) {
    Bytes out;
    if (id != input_) {
      Bytes sw;
      x_.Put32(sw, id);
      Bytes s = Lbx(3, sw);
      out.insert(out.end(), s.begin(), s.end());
      input_ = id;
    }
    NoteSent(req);
    out.insert(out.end(), req.begin(), req.end());
    Write(out);
  }

  // A request as a delta of the cached one at index; the server rebuilds it.
  void SendDeltaAs(uint32_t id, int index, const Bytes& pairs) {
    Bytes body{static_cast<uint8_t>(pairs.size() / 2), static_cast<uint8_t>(index)};
    body.insert(body.end(), pairs.begin(), pairs.end());
    Bytes d = Lbx(9, body);
    Bytes out;
    if (id != input_) {
      Bytes sw;
      x_.Put32(sw, id);
      Bytes s = Lbx(3, sw);
      out.insert(out.end(), s.begin(), s.end());
      input_ = id;
    }
    out.insert(out.end(), d.begin(), d.end());
    Write(out);
    uint8_t scratch[1024];
    LbxDeltaDecode(&toServer_, index, static_cast<int>(pairs.size() / 2), pairs.data(), scratch);
  }

  int CachedIndexOfLast() const {
    return toServer_.count ? (toServer_.next + toServer_.count - 1) % toServer_.count : -1;
  }

  // The next message of a client (its replies, events and errors; the LBX
  // events are those of id 0).
  bool Next(uint32_t id, Bytes& m, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto& q = queues_[id];
      if (!q.empty()) {
        m = q.front();
        q.pop_front();
        return true;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !Pump(left)) return false;
    }
  }
  // The next reply or error of a client; events are kept aside.
  bool NextReply(uint32_t id, Bytes& m, int timeoutMs = 10000) {
    for (;;) {
      if (!Next(id, m, timeoutMs)) return false;
      if (m[0] == 0 || m[0] == 1) return true;
      events_[id].push_back(m);
    }
  }
  // The next LBX event of the given subtype for the proxy itself.
  bool NextLbxEvent(uint8_t subtype, Bytes& m, int timeoutMs = 10000) {
    for (auto it = events_[0].begin(); it != events_[0].end(); ++it)
      if ((*it)[0] == eventBase_ && (*it)[1] == subtype) {
        m = *it;
        events_[0].erase(it);
        return true;
      }
    for (;;) {
      if (!Next(0, m, timeoutMs)) return false;
      if (m[0] == eventBase_ && m[1] == subtype) return true;
      events_[0].push_back(m);
    }
  }
  // Whether anything at all arrives for the client within the time.
  bool Quiet(uint32_t id, int ms) {
    Bytes m;
    if (Next(id, m, ms)) {
      queues_[id].push_front(m);
      return false;
    }
    return true;
  }

  std::map<uint32_t, std::vector<Bytes>> events_;
  int major() const { return major_; }
  int eventBase() const { return eventBase_; }
  int errorBase() const { return errorBase_; }
  int deltaEventsSeen = 0;
  int squishedSeen = 0;
  RawX& raw() { return x_; }

 private:
  void NoteSent(const Bytes& req) {
    if (!toServer_.count) return;
    bool lbx = req[0] == major_;
    int minor = req[1];
    bool cacheable = !lbx || minor == 2 || minor == 5 || minor == 6 || minor == 8 || minor == 10 ||
                     (minor >= 12 && minor <= 31) || minor == 33 || minor == 34 || (minor >= 39 && minor <= 43);
    if (cacheable && req.size() > 8 && req.size() <= toServer_.maxLen)
      LbxDeltaAddIn(&toServer_, req.data(), static_cast<uint32_t>(req.size()));
  }

  void Write(const Bytes& bytes) {
    if (!zlib_) {
      WriteAll(x_.fd(), bytes.data(), bytes.size());
      return;
    }
    if (sendRaw) {
      // Frames of the bytes as they are: the flag clear.
      Bytes framed;
      for (size_t off = 0; off < bytes.size(); off += 4095) {
        size_t len = std::min<size_t>(bytes.size() - off, 4095);
        framed.push_back(static_cast<uint8_t>(len >> 8));
        framed.push_back(static_cast<uint8_t>(len));
        framed.insert(framed.end(), bytes.begin() + static_cast<long>(off),
                      bytes.begin() + static_cast<long>(off + len));
      }
      WriteAll(x_.fd(), framed.data(), framed.size());
      return;
    }
    Bytes out(bytes.size() * 2 + 64);
    def_.next_in = const_cast<Bytef*>(bytes.data());
    def_.avail_in = static_cast<uInt>(bytes.size());
    def_.next_out = out.data();
    def_.avail_out = static_cast<uInt>(out.size());
    deflate(&def_, Z_SYNC_FLUSH);
    size_t n = out.size() - def_.avail_out;
    Bytes framed;
    for (size_t off = 0; off < n; off += 4095) {
      size_t len = n - off < 4095 ? n - off : 4095;
      framed.push_back(static_cast<uint8_t>(0x80 | (len >> 8)));
      framed.push_back(static_cast<uint8_t>(len));
      framed.insert(framed.end(), out.begin() + static_cast<long>(off), out.begin() + static_cast<long>(off + len));
    }
    WriteAll(x_.fd(), framed.data(), framed.size());
  }

  // Reads what the socket has and turns it into messages; false on end of
  // stream or time-out.
  bool Pump(int timeoutMs) {
    pollfd pfd{x_.fd(), POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    uint8_t buf[65536];
    ssize_t n = recv(x_.fd(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (!zlib_) {
      plain_.insert(plain_.end(), buf, buf + n);
    } else {
      raw_.insert(raw_.end(), buf, buf + n);
      while (raw_.size() >= 2) {
        size_t len = ((raw_[0] << 8) | raw_[1]) & 0xFFF;
        if (raw_.size() < 2 + len) break;
        if (raw_[0] & 0x70) strayFrameBits++;
        if (raw_[0] & 0x80) {
          inf_.next_in = raw_.data() + 2;
          inf_.avail_in = static_cast<uInt>(len);
          uint8_t out[16384];
          do {
            inf_.next_out = out;
            inf_.avail_out = sizeof out;
            int r = inflate(&inf_, Z_SYNC_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
            plain_.insert(plain_.end(), out, out + (sizeof out - inf_.avail_out));
          } while (inf_.avail_out == 0);
          compressedPackets++;
        } else {
          plain_.insert(plain_.end(), raw_.begin() + 2, raw_.begin() + 2 + static_cast<long>(len));
          rawPackets++;
        }
        raw_.erase(raw_.begin(), raw_.begin() + 2 + static_cast<long>(len));
      }
    }
    Parse();
    return true;
  }

  void Parse() {
    for (;;) {
      if (plain_.size() < 4) return;
      const uint8_t* p = plain_.data();
      size_t len;
      bool cache = true;
      if (setupPending_[current_]) {
        if (plain_.size() < 8) return;
        len = 8 + 4 * size_t{x_.Get16(p + 6)};
      } else if (p[0] == eventBase_ && p[1] == LbxSwitchEvent) {
        if (plain_.size() < 8) return;
        current_ = x_.Get32(p + 4);
        markers.emplace_back(p, p + 8);
        plain_.erase(plain_.begin(), plain_.begin() + 8);
        continue;
      } else if (p[0] == eventBase_ && p[1] == LbxDeltaEvent) {
        len = 4 * size_t{x_.Get16(p + 2)};
        if (plain_.size() < len) return;
        uint8_t rebuilt[1024];
        uint32_t n = LbxDeltaDecode(&fromServer_, p[5], p[4], p + 6, rebuilt);
        deltaEventsSeen++;
        plain_.erase(plain_.begin(), plain_.begin() + static_cast<long>(len));
        Deliver(Bytes(rebuilt, rebuilt + n), false);
        continue;
      } else if (p[0] == eventBase_ + 1) {
        len = 4;
        cache = false;
      } else if (p[0] == eventBase_ && p[1] == LbxMotionDeltaEvent) {
        len = 8;
      } else if (p[0] == 1) {
        if (plain_.size() < 8) return;
        len = 32 + 4 * size_t{x_.Get32(p + 4)};
      } else if (p[0] >= 2 && p[0] <= 34 && p[0] != 6 && o_.messageCompression) {
        len = 32 - static_cast<size_t>(kSquishDrop[p[0]]);
        if (len < 32) squishedSeen++;
      } else {
        len = 32;
      }
      if (plain_.size() < len) return;
      Bytes m(plain_.begin(), plain_.begin() + static_cast<long>(len));
      plain_.erase(plain_.begin(), plain_.begin() + static_cast<long>(len));
      Deliver(m, cache);
    }
  }

  void Deliver(Bytes m, bool cache) {
    if (cache && fromServer_.count && m.size() > 8 && m.size() <= fromServer_.maxLen)
      LbxDeltaAddOut(&fromServer_, m.data(), static_cast<uint32_t>(m.size()));
    if (setupPending_[current_]) setupPending_[current_] = false;
    queues_[current_].push_back(m);
  }

 public:
  int compressedPackets = 0, rawPackets = 0;
  // Frame headers from the server with bits set beyond the flag and the
  // 12-bit length; the switch markers as they came.
  int strayFrameBits = 0;
  bool sendRaw = false;  // with XC-ZLIB: what is sent goes in frames uncompressed
  std::vector<Bytes> markers;

 private:
  RawX x_;
  ProxyOptions o_;
  int major_ = 0, eventBase_ = 0, errorBase_ = 0;
  bool zlib_ = false;
  z_stream inf_{}, def_{};
  Bytes raw_, plain_;
  LbxDeltaCache fromServer_{}, toServer_{};
  uint32_t current_ = 0, input_ = 0;
  std::map<uint32_t, bool> setupPending_;
  std::map<uint32_t, std::deque<Bytes>> queues_;
};

ServerOptions LbxServer() {
  ServerOptions o;
  o.profile["Extensions"] = std::to_string(0x400 | 0x1 | 0x2 | 0x80 | 0x40);
  // Clients behind a proxy bring no authorization of their own: without
  // host access control they are admitted with the proxy's.
  o.profile["AccessControl"] = "0";
  if (getenv("XT_LBX_TRACE")) o.profile["DebugOptions"] = "4033";
  return o;
}

uint32_t IdBaseOf(const Bytes& setup) { return G32(setup.data() + 12); }

uint32_t Atom(TestProxy& px, uint32_t id, const std::string& name, uint16_t* seq = nullptr) {
  px.SendAs(id, InternAtomReq(name));
  Bytes r;
  if (!px.NextReply(id, r) || r[0] != 1) return 0;
  if (seq) *seq = G16(r.data() + 2);
  return G32(r.data() + 8);
}

// A window of the given client as a child of the root.
Bytes CreateWindowReq(uint32_t wid, uint32_t root, uint32_t eventMask) {
  Bytes b;
  P32(b, wid);
  P32(b, root);
  P16(b, 0);
  P16(b, 0);
  P16(b, 40);
  P16(b, 30);
  P16(b, 0);
  P16(b, 1);
  P32(b, 0);
  P32(b, 0x800);  // event mask
  P32(b, eventMask);
  return Req(1, 0, b);
}

// The pointer moved by XTEST through an ordinary client, each move
// finished before the next.
class FakePointer {
 public:
  explicit FakePointer(RawX& x) : x_(x) {
    Bytes q, r;
    P16(q, 5);
    P16(q, 0);
    q.insert(q.end(), {'X', 'T', 'E', 'S', 'T'});
    if (x_.Send(Req(98, 0, q)) && x_.ReadReplyOrError(r) && r[0] == 1 && r[8]) opcode_ = r[9];
  }
  bool ready() const { return opcode_ != 0; }
  bool MoveTo(int x, int y) {
    Bytes b{6, 0, 0, 0};  // MotionNotify, absolute, at once, on the default root
    b.resize(20, 0);
    P16(b, static_cast<uint16_t>(x));
    P16(b, static_cast<uint16_t>(y));
    b.resize(32, 0);
    Bytes r;
    return x_.Send(Req(opcode_, 2, b)) && x_.Send(Req(43, 0, {})) && x_.ReadReplyOrError(r) && r[0] == 1;
  }

 private:
  RawX& x_;
  uint8_t opcode_ = 0;
};

TEST(LbxProxy, TwoClientsAreMultiplexedOverOneConnection) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  TestProxy px(srv.display(), {});
  ASSERT_TRUE(px.Connect());
  ASSERT_EQ(px.Start(), 4) << "delta caches, message compression and tags answered";
  // QueryVersion and Sync on the proxy's own account.
  px.SendAs(0, px.Lbx(0, {}));
  Bytes r;
  ASSERT_TRUE(px.NextReply(0, r));
  EXPECT_EQ(G16(r.data() + 8), 1);
  EXPECT_EQ(G16(r.data() + 10), 0);

  Bytes setupA, setupB;
  ASSERT_TRUE(px.NewClient(5, &setupA));
  ASSERT_TRUE(px.NewClient(9, &setupB));
  EXPECT_EQ(setupA[1], 1) << "the short LBX set-up form";
  EXPECT_EQ(G16(setupA.data() + 2), 11);
  EXPECT_EQ(G16(setupA.data() + 6), 3) << "one screen + 2";
  EXPECT_NE(IdBaseOf(setupA), IdBaseOf(setupB));

  // Requests of both, interleaved: each reply reaches its own channel with
  // its own sequence numbers.
  px.SendAs(5, InternAtomReq("LBX_TEST_A"));
  px.SendAs(9, InternAtomReq("LBX_TEST_B"));
  px.SendAs(5, Req(43, 0, {}));  // GetInputFocus
  Bytes a1, b1, a2;
  ASSERT_TRUE(px.NextReply(5, a1));
  ASSERT_TRUE(px.NextReply(9, b1));
  ASSERT_TRUE(px.NextReply(5, a2));
  EXPECT_EQ(G16(a1.data() + 2), 1);
  EXPECT_EQ(G16(b1.data() + 2), 1);
  EXPECT_EQ(G16(a2.data() + 2), 2);
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  EXPECT_EQ(G32(a1.data() + 8), plain.InternAtom("LBX_TEST_A", true));
  EXPECT_EQ(G32(b1.data() + 8), plain.InternAtom("LBX_TEST_B", true));

  // An event caused by an ordinary client reaches the proxied client that
  // selected it.
  uint32_t root = plain.rootWindow();
  uint32_t wid = IdBaseOf(setupA) | 1;
  px.SendAs(5, CreateWindowReq(wid, root, 0x400000));  // PropertyChange
  px.SendAs(5, Req(43, 0, {}));
  ASSERT_TRUE(px.NextReply(5, r));
  ASSERT_EQ(r[0], 1) << "CreateWindow went through";
  Bytes change;
  P32(change, wid);
  P32(change, plain.InternAtom("WM_NAME"));
  P32(change, 31);  // STRING
  change.insert(change.end(), {8, 0, 0, 0});
  P32(change, 4);
  change.insert(change.end(), {'a', 'b', 'c', 'd'});
  plain.Send(Req(18, 0, change));
  Bytes ev;
  ASSERT_TRUE(px.Next(5, ev));
  EXPECT_EQ(ev[0], 28) << "PropertyNotify";
  EXPECT_EQ(G32(ev.data() + 4), wid);

  // The server closing a client tells the proxy.
  px.SendAs(9, CreateWindowReq(IdBaseOf(setupB) | 1, root, 0));
  px.SendAs(9, Req(43, 0, {}));
  ASSERT_TRUE(px.NextReply(9, r));
  Bytes kill;
  P32(kill, IdBaseOf(setupB) | 1);
  plain.Send(Req(113, 0, kill));
  plain.Send(Req(43, 0, {}));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  ASSERT_TRUE(px.NextLbxEvent(LbxCloseEvent, ev));
  EXPECT_EQ(G32(ev.data() + 4), 9u);
  // A proxy's CloseClient takes the other down; the proxy keeps running.
  Bytes id;
  P32(id, 5);
  px.SendAs(5, px.Lbx(5, id));
  px.SendAs(0, px.Lbx(43, {}));
  ASSERT_TRUE(px.NextReply(0, r));
  EXPECT_EQ(r[0], 1) << "Sync answered";
  plain.Send(Req(43, 0, {}));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  EXPECT_TRUE(srv.alive());
}

TEST(LbxProxy, TagsKeepMapsPropertiesAndFontsInTheProxy) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  TestProxy px(srv.display(), {});
  ASSERT_TRUE(px.Connect());
  ASSERT_GE(px.Start(), 0);
  Bytes setup, r, ev;
  ASSERT_TRUE(px.NewClient(3, &setup));
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);

  // The modifier map: data and a tag, then the tag alone.
  px.SendAs(3, px.Lbx(10, {}));
  ASSERT_TRUE(px.NextReply(3, r));
  int k = r[1];
  uint32_t tag = G32(r.data() + 8);
  ASSERT_NE(tag, 0u);
  EXPECT_EQ(r.size(), 32u + 8 * k);
  Bytes keycodes(r.begin() + 32, r.end());
  px.SendAs(3, px.Lbx(10, {}));
  ASSERT_TRUE(px.NextReply(3, r));
  EXPECT_EQ(G32(r.data() + 8), tag);
  EXPECT_EQ(r.size(), 32u) << "the proxy holds it";
  // A change of the map invalidates the tag, and the next request sends it.
  plain.Send(Req(118, static_cast<uint8_t>(k), keycodes));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  ASSERT_TRUE(px.NextLbxEvent(LbxInvalidateTagEvent, ev));
  EXPECT_EQ(G32(ev.data() + 4), tag);
  EXPECT_EQ(G32(ev.data() + 8), 1u) << "kind: modifier map";
  px.SendAs(3, px.Lbx(10, {}));
  ASSERT_TRUE(px.NextReply(3, r));
  EXPECT_NE(G32(r.data() + 8), tag);
  EXPECT_EQ(r.size(), 32u + 8 * k);

  // A property whose value stays in the proxy: a reader waits until the
  // proxy sends it.
  uint32_t root = plain.rootWindow();
  uint32_t prop = plain.InternAtom("LBX_HELD");
  Bytes cp;
  P32(cp, root);
  P32(cp, prop);
  P32(cp, 31);
  cp.insert(cp.end(), {8, 0, 0, 0});
  P32(cp, 5);
  px.SendAs(3, px.Lbx(23, cp));
  ASSERT_TRUE(px.NextReply(3, r));
  uint32_t ptag = G32(r.data() + 8);
  ASSERT_NE(ptag, 0u);
  Bytes gp;
  P32(gp, root);
  P32(gp, prop);
  P32(gp, 0);
  P32(gp, 0);
  P32(gp, 100);
  plain.Send(Req(20, 0, gp));
  ASSERT_TRUE(px.NextLbxEvent(LbxSendTagDataEvent, ev));
  EXPECT_EQ(G32(ev.data() + 4), ptag);
  RawX second(srv.display());
  ASSERT_EQ(second.Handshake(), 1);
  second.Send(Req(20, 0, gp));  // a second reader joins the wait
  EXPECT_FALSE(px.NextLbxEvent(LbxSendTagDataEvent, ev, 500)) << "one request for the data";
  Bytes td;
  P32(td, ptag);
  P32(td, 5);
  td.insert(td.end(), {'h', 'e', 'l', 'l', 'o'});
  px.SendAs(0, px.Lbx(25, td));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  EXPECT_EQ(G32(r.data() + 16), 5u);
  EXPECT_EQ(std::string(r.begin() + 32, r.begin() + 37), "hello");
  ASSERT_TRUE(second.ReadReplyOrError(r));
  EXPECT_EQ(std::string(r.begin() + 32, r.begin() + 37), "hello");

  // LBX GetProperty: the value with a tag once, then the tag alone.
  Bytes lgp;
  P32(lgp, root);
  P32(lgp, prop);
  P32(lgp, 0);
  lgp.insert(lgp.end(), {0, 0, 0, 0});
  P32(lgp, 0);
  P32(lgp, 100);
  px.SendAs(3, px.Lbx(24, lgp));
  ASSERT_TRUE(px.NextReply(3, r));
  ASSERT_EQ(r[0], 1);
  EXPECT_EQ(G32(r.data() + 20), ptag) << "the tag of the held value, kept";
  EXPECT_EQ(r.size(), 32u) << "this proxy held it";

  // QueryFont through a tag: the core reply's data once, then nothing.
  uint32_t fid = IdBaseOf(setup) | 7;
  Bytes of;
  P32(of, fid);
  P16(of, 5);
  P16(of, 0);
  of.insert(of.end(), {'f', 'i', 'x', 'e', 'd'});
  px.SendAs(3, Req(45, 0, of));
  Bytes qf;
  P32(qf, fid);
  px.SendAs(3, px.Lbx(22, qf));
  ASSERT_TRUE(px.NextReply(3, r));
  ASSERT_EQ(r[0], 1);
  uint32_t ftag = G32(r.data() + 8);
  EXPECT_NE(ftag, 0u);
  Bytes lbxFont(r.begin() + 32, r.end());
  plain.Send(Req(47, 0, qf));
  Bytes core;
  ASSERT_TRUE(plain.ReadReplyOrError(core));
  ASSERT_EQ(core[0], 1);
  if (r[1] == 0) {
    ASSERT_EQ(lbxFont.size(), core.size() - 8);
    EXPECT_TRUE(std::equal(lbxFont.begin(), lbxFont.end(), core.begin() + 8));
  } else {
    uint32_t infos = G32(core.data() + 56), nprops = G16(core.data() + 46);
    EXPECT_EQ(lbxFont.size(), 52 + 8 * nprops + 4 * infos) << "packed metrics";
  }
  px.SendAs(3, px.Lbx(22, qf));
  ASSERT_TRUE(px.NextReply(3, r));
  EXPECT_EQ(G32(r.data() + 8), ftag);
  EXPECT_EQ(r.size(), 32u);

  // The extension list, and atoms interned in bulk by the control client.
  Bytes qe;
  P32(qe, 5);
  qe.insert(qe.end(), {'S', 'H', 'A', 'P', 'E'});
  px.SendAs(3, px.Lbx(32, qe));
  ASSERT_TRUE(px.NextReply(3, r));
  EXPECT_EQ(r[8], 1);
  EXPECT_GE(r[9], 128);
  Bytes ia;
  P16(ia, 2);
  P16(ia, 3);
  ia.insert(ia.end(), {'O', 'N', 'E'});
  P16(ia, 3);
  ia.insert(ia.end(), {'T', 'W', 'O'});
  px.SendAs(0, px.Lbx(38, ia));
  ASSERT_TRUE(px.NextReply(0, r));
  EXPECT_EQ(G32(r.data() + 8), plain.InternAtom("ONE", true));
  EXPECT_EQ(G32(r.data() + 12), plain.InternAtom("TWO", true));

  // Window attributes and geometry in one reply.
  Bytes wg;
  P32(wg, root);
  px.SendAs(3, px.Lbx(39, wg));
  ASSERT_TRUE(px.NextReply(3, r));
  ASSERT_EQ(r.size(), 60u);
  EXPECT_EQ(G32(r.data() + 44), root);
  EXPECT_GT(G16(r.data() + 52), 0) << "width";
}

TEST(LbxProxy, CompressedStreamDeltaCachesAndSquishedEvents) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  ProxyOptions o;
  o.deltaEntries = 16;
  o.deltaUnits = 16;
  o.zlibLevel = 6;
  o.messageCompression = true;
  o.bitmapMethod = true;
  TestProxy px(srv.display(), o);
  ASSERT_TRUE(px.Connect());
  ASSERT_EQ(px.Start(), 6);
  Bytes setup, r, ev;
  ASSERT_TRUE(px.NewClient(2, &setup));
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);

  // A request as a delta of the last one: one byte of the name differs.
  uint32_t first = Atom(px, 2, "LBXDELTA");
  ASSERT_NE(first, 0u);
  px.SendDeltaAs(2, px.CachedIndexOfLast(), {15, static_cast<uint8_t>('X' - 'A')});
  ASSERT_TRUE(px.NextReply(2, r));
  ASSERT_EQ(r[0], 1);
  EXPECT_EQ(G32(r.data() + 8), plain.InternAtom("LBXDELTX", true));
  EXPECT_NE(G32(r.data() + 8), first);

  // Replies that differ from an earlier one in a few bytes come as deltas.
  int before = px.deltaEventsSeen;
  for (int i = 0; i < 3; ++i) {
    px.SendAs(2, Req(43, 0, {}));
    ASSERT_TRUE(px.NextReply(2, r));
    EXPECT_EQ(r.size(), 32u);
  }
  EXPECT_GE(px.deltaEventsSeen - before, 2);
  EXPECT_GT(px.compressedPackets, 0);

  // ConfigureNotify squished to 28 bytes with its last byte cleared.
  uint32_t wid = IdBaseOf(setup) | 1;
  px.SendAs(2, CreateWindowReq(wid, plain.rootWindow(), 0x20000));  // StructureNotify
  Bytes cw;
  P32(cw, wid);
  P16(cw, 0x1);  // x
  P16(cw, 0);
  P32(cw, 17);
  px.SendAs(2, Req(12, 0, cw));
  ASSERT_TRUE(px.Next(2, ev));
  EXPECT_EQ(ev[0], 22);
  EXPECT_EQ(ev.size(), 28u);
  EXPECT_EQ(ev[27], 0);
  EXPECT_GE(px.squishedSeen, 1);

  // Packed drawing: a filled rectangle at 10, 10 and one at 15, 15 (+5, +5)
  // into a pixmap, read back by an ordinary client.
  uint32_t pix = IdBaseOf(setup) | 2, gc = IdBaseOf(setup) | 3;
  Bytes gg;
  P32(gg, plain.rootWindow());
  plain.Send(Req(14, 0, gg));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  int depth = r[1];
  Bytes cpix{};
  P32(cpix, pix);
  P32(cpix, plain.rootWindow());
  P16(cpix, 32);
  P16(cpix, 32);
  px.SendAs(2, Req(53, static_cast<uint8_t>(depth), cpix));
  Bytes cgc;
  P32(cgc, gc);
  P32(cgc, pix);
  P32(cgc, 0x4);  // foreground
  P32(cgc, 0);
  px.SendAs(2, Req(55, 0, cgc));
  Bytes fill;  // clear the pixmap
  P32(fill, pix);
  P32(fill, gc);
  fill.insert(fill.end(), {0, 0, 0, 0, 32, 0, 32, 0});
  px.SendAs(2, Req(70, 0, fill));
  Bytes cg;
  P32(cg, gc);
  P32(cg, 0x4);
  P32(cg, 0xFFFFFF);
  px.SendAs(2, Req(56, 0, cg));
  // Cache byte 0xFF: both ids explicit; then rectangles 10,10 3x3 and +5,+5 2x2.
  Bytes pr{0xFF, 0};
  P32(pr, pix);
  P32(pr, gc);
  pr.insert(pr.end(), {10, 10, 3, 3, 5, 5, 2, 2});
  px.SendAs(2, px.Lbx(19, pr));
  // The cached ids again (cache byte 0) with one more rectangle at 0, 0.
  Bytes pr2{0x00, 0, 0, 0, 1, 1};
  px.SendAs(2, px.Lbx(19, pr2));
  px.SendAs(2, Req(43, 0, {}));
  ASSERT_TRUE(px.NextReply(2, r));
  ASSERT_EQ(r[0], 1) << "the packed requests ran without error";
  Bytes gi;
  P32(gi, pix);
  gi.insert(gi.end(), {0, 0, 0, 0, 32, 0, 32, 0});
  P32(gi, 0xFFFFFFFF);
  plain.Send(Req(73, 2, gi));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  uint32_t bpp = (r.size() - 32) / (32 * 32);
  ASSERT_GE(bpp, 1u);
  auto set = [&](int x, int y) {
    const uint8_t* p = r.data() + 32 + (size_t(y) * 32 + x) * bpp;
    for (uint32_t i = 0; i < bpp; ++i)
      if (p[i]) return true;
    return false;
  };
  EXPECT_TRUE(set(10, 10));
  EXPECT_TRUE(set(12, 12));
  EXPECT_FALSE(set(13, 13));
  EXPECT_TRUE(set(15, 15));
  EXPECT_TRUE(set(16, 16));
  EXPECT_FALSE(set(17, 17));
  EXPECT_TRUE(set(0, 0)) << "the cached drawable and GC";
  EXPECT_FALSE(set(20, 20));

  // A bitmap coded with T.6 goes in through LBX PutImage and comes back
  // coded from LBX GetImage.
  uint32_t bm = IdBaseOf(setup) | 4, bgc = IdBaseOf(setup) | 5;
  Bytes cb;
  P32(cb, bm);
  P32(cb, plain.rootWindow());
  P16(cb, 128);
  P16(cb, 32);
  px.SendAs(2, Req(53, 1, cb));
  Bytes cbg;
  P32(cbg, bgc);
  P32(cbg, bm);
  P32(cbg, 0);
  px.SendAs(2, Req(55, 0, cbg));
  // A black band down white rows: it codes to far less than a quarter.
  Bytes image(16 * 32, 0xFF);
  for (int row = 0; row < 32; ++row)
    for (int col = 20 + row / 4; col < 60; ++col)
      image[size_t(row) * 16 + col / 8] &= static_cast<uint8_t>(~(0x80 >> (col % 8)));
  Bytes coded(image.size() * 4);
  uint64_t codedLen = 0;
  Bytes src = image;
  ASSERT_EQ(LbxG4EncodeBitmap(src.data(), coded.data(), coded.size(), src.size(), 128, 16, false, &codedLen), 0);
  coded.resize(codedLen);
  // Method 2, cache byte 0xFF; byte 6 with bit 7: ZPixmap (2), depth 1.
  Bytes pi{2, 0xFF, static_cast<uint8_t>(0x80 | (2 << 5) | (0 << 2)), 128, 32, 0, 0};
  P32(pi, bm);
  P32(pi, bgc);
  pi.insert(pi.end(), coded.begin(), coded.end());
  px.SendAs(2, px.Lbx(33, pi));
  Bytes lgi;
  P32(lgi, bm);
  lgi.insert(lgi.end(), {0, 0, 0, 0, 128, 0, 32, 0});
  P32(lgi, 0xFFFFFFFF);
  lgi.insert(lgi.end(), {2, 0, 0, 0});
  px.SendAs(2, px.Lbx(34, lgi));
  ASSERT_TRUE(px.NextReply(2, r));
  ASSERT_EQ(r[0], 1) << "GetImage of the bitmap";
  EXPECT_EQ(G32(r.data() + 8), image.size() / 4);
  Bytes got(image.size());
  ASSERT_EQ(r[16], 2) << "coded with the negotiated method";
  EXPECT_LT(r.size() - 32, image.size() / 4);
  uint64_t n = LbxG4DecodeBitmap(r.data() + 32, r.size() - 32, got.data(), got.size(), 128, 16, false);
  EXPECT_EQ(n, got.size());
  EXPECT_EQ(got, image);
  EXPECT_GT(px.rawPackets, 0) << "a coded image bypasses the stream compressor";
}

TEST(LbxProxy, ServerGrabsHoldOtherClientsOfTheProxy) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  TestProxy px(srv.display(), {});
  ASSERT_TRUE(px.Connect());
  ASSERT_GE(px.Start(), 0);
  Bytes sa, sb, r, ev;
  ASSERT_TRUE(px.NewClient(1, &sa));
  ASSERT_TRUE(px.NewClient(2, &sb));
  px.SendAs(1, Req(36, 0, {}));  // GrabServer
  px.SendAs(1, Req(43, 0, {}));
  ASSERT_TRUE(px.NextReply(1, r));
  px.SendAs(2, InternAtomReq("LBX_GRAB_WAITS"));
  ASSERT_TRUE(px.NextLbxEvent(LbxListenToOne, ev));
  EXPECT_EQ(G32(ev.data() + 4), 1u) << "the grabber behind this proxy";
  EXPECT_TRUE(px.Quiet(2, 400)) << "held while the grab lasts";
  px.SendAs(1, Req(37, 0, {}));  // UngrabServer
  ASSERT_TRUE(px.NextReply(2, r));
  EXPECT_EQ(r[0], 1);
  ASSERT_TRUE(px.NextLbxEvent(LbxListenToAll, ev));
}

TEST(LbxProxy, MotionGoesAsFarAsTheAllowanceAndComesCompacted) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  TestProxy px(srv.display(), {});
  ASSERT_TRUE(px.Connect());
  ASSERT_GE(px.Start(), 0);
  Bytes setup, r, ev;
  ASSERT_TRUE(px.NewClient(4, &setup));
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  FakePointer pointer(plain);
  ASSERT_TRUE(pointer.ready()) << "XTEST";
  auto motion = [&](int x, int y) { ASSERT_TRUE(pointer.MoveTo(x, y)); };
  motion(200, 200);
  uint32_t wid = IdBaseOf(setup) | 1;
  px.SendAs(4, CreateWindowReq(wid, plain.rootWindow(), 0x40));  // PointerMotion
  Bytes w;
  P32(w, wid);
  px.SendAs(4, Req(8, 0, w));  // MapWindow
  px.SendAs(4, Req(43, 0, {}));
  ASSERT_TRUE(px.NextReply(4, r));
  motion(5, 5);  // no allowance yet: dropped
  Bytes allow;
  P32(allow, 2);
  px.SendAs(0, px.Lbx(7, allow));
  px.SendAs(0, px.Lbx(43, {}));
  ASSERT_TRUE(px.NextReply(0, r));
  motion(10, 10);
  motion(11, 12);
  motion(12, 13);  // past the allowance
  ASSERT_TRUE(px.Next(4, ev));
  ASSERT_EQ(ev.size(), 32u);
  EXPECT_EQ(ev[0], 6) << "MotionNotify";
  EXPECT_EQ(static_cast<int16_t>(G16(ev.data() + 24)), 10);
  EXPECT_EQ(ev[31], 0);
  ASSERT_TRUE(px.Next(4, ev));
  ASSERT_EQ(ev.size(), 4u) << "the short form";
  EXPECT_EQ(ev[0], px.eventBase() + 1);
  EXPECT_EQ(static_cast<int8_t>(ev[2]), 1);
  EXPECT_EQ(static_cast<int8_t>(ev[3]), 2);
  EXPECT_TRUE(px.Quiet(4, 300)) << "the third went past the allowance";
}

TEST(LbxProxy, HostileRequestsAreRefused) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  Bytes r;
  {
    // A malformed option list: the defaults and an option count of 255.
    TestProxy bad(srv.display(), {});
    ASSERT_TRUE(bad.Connect());
    Bytes opts{2, 5, 3, 1, 0, 9};
    ASSERT_EQ(bad.Start(&opts, &r), 255);
    EXPECT_EQ(r.size(), 32u);
  }
  TestProxy px(srv.display(), {});
  ASSERT_TRUE(px.Connect());
  ASSERT_GE(px.Start(), 0);
  int lbxError = px.errorBase();
  auto expectError = [&](uint32_t id, const Bytes& req, int code, const char* what) {
    px.SendAs(id, req);
    Bytes e;
    ASSERT_TRUE(px.NextReply(id, e)) << what;
    EXPECT_EQ(e[0], 0) << what;
    EXPECT_EQ(e[1], code) << what;
  };
  Bytes zero;
  P32(zero, 0);
  zero.insert(zero.end(), {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  expectError(0, px.Lbx(4, zero), lbxError, "NewClient with id 0");
  Bytes shortSetup;
  P32(shortSetup, 4);
  shortSetup.insert(shortSetup.end(), {'l', 0, 11, 0});
  expectError(0, px.Lbx(4, shortSetup), 16, "a set-up cut short");
  Bytes longAuth;
  P32(longAuth, 4);
  longAuth.insert(longAuth.end(), {'l', 0, 11, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0});
  expectError(0, px.Lbx(4, longAuth), 16, "an authorization name past the request");
  expectError(0, px.Lbx(1, {0}), lbxError, "a second StartProxy");
  expectError(0, px.Lbx(9, {0, 200}), 1, "a Delta that fits no cache");
  Bytes huge;
  P32(huge, 0x40000000);
  expectError(0, px.Lbx(35, huge), 11, "a large request past the maximum");
  Bytes small;
  P32(small, 4);
  px.SendAs(0, px.Lbx(35, small));
  expectError(0, px.Lbx(37, {}), 11, "EndLargeRequest before the data");
  Bytes unknownTag;
  P32(unknownTag, 0x12345);
  P32(unknownTag, 4);
  P32(unknownTag, 0);
  px.SendAs(0, px.Lbx(25, unknownTag));  // ignored
  ASSERT_TRUE(px.NewClient(7, nullptr));
  expectError(0,
              px.Lbx(4,
                     [] {
                       Bytes b;
                       P32(b, 7);
                       b.insert(b.end(), {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0});
                       return b;
                     }()),
              lbxError, "an id in use");
  Bytes closeWrong;
  P32(closeWrong, 8);
  expectError(7, px.Lbx(5, closeWrong), lbxError, "CloseClient with another id");

  // PutImage of a depth the screen lacks has no layout: BadMatch.
  struct DepthCase {
    const char* what;
    Bytes head;  // method, cache byte, then the format and depth bytes
  } depths[] = {
      {"ZPixmap of depth 5, packed", {0, 0xFF, static_cast<uint8_t>(0x80 | (2 << 5) | (4 << 2))}},
      {"XYPixmap of depth 5, packed", {0, 0xFF, static_cast<uint8_t>(0x80 | (1 << 5) | (4 << 2))}},
      {"ZPixmap of depth 17", {0, 0xFF, (17 - 1) * 4, static_cast<uint8_t>(2 << 5)}},
      {"ZPixmap of depth 64", {0, 0xFF, (64 - 1) * 4, static_cast<uint8_t>(2 << 5)}},
  };
  RawX plainForRoot(srv.display());
  ASSERT_EQ(plainForRoot.Handshake(), 1);
  for (const DepthCase& d : depths) {
    Bytes pi = d.head;
    pi.insert(pi.end(), {8, 8, 0, 0});  // 8 by 8 at (0, 0)
    P32(pi, plainForRoot.rootWindow());
    P32(pi, 0);
    pi.resize(pi.size() + 256, 0);
    expectError(7, px.Lbx(33, pi), 8, d.what);
  }

  // ChangeProperty through the proxy is checked as the core request is,
  // in the same order, with the same bad values.
  struct PropertyCase {
    const char* what;
    uint32_t window, property, type;
    uint8_t format, mode;
    uint32_t units;
    int code;
    uint32_t value;
  } properties[] = {
      {"a mode past Append", plainForRoot.rootWindow(), 39, 31, 8, 3, 1, 2, 3},
      {"a format of 7 bits", plainForRoot.rootWindow(), 39, 31, 7, 0, 1, 2, 7},
      {"a bad mode before a bad format", plainForRoot.rootWindow(), 39, 31, 7, 9, 1, 2, 9},
      {"more units than a request holds", plainForRoot.rootWindow(), 39, 31, 8, 0, 0x3FFFFFFA, 16, 0},
      {"no such window", 0x7FFFFF0, 39, 31, 8, 0, 1, 3, 0x7FFFFF0},
      {"no such property atom", plainForRoot.rootWindow(), 0x6FFFFFF, 31, 8, 0, 1, 5, 0x6FFFFFF},
      {"no such type atom", plainForRoot.rootWindow(), 39, 0x5FFFFFF, 8, 0, 1, 5, 0x5FFFFFF},
  };
  for (const PropertyCase& c : properties) {
    Bytes b;
    P32(b, c.window);
    P32(b, c.property);
    P32(b, c.type);
    b.insert(b.end(), {c.format, c.mode, 0, 0});
    P32(b, c.units);
    px.SendAs(7, px.Lbx(23, b));
    Bytes e;
    ASSERT_TRUE(px.NextReply(7, e)) << c.what;
    EXPECT_EQ(e[0], 0) << c.what;
    EXPECT_EQ(e[1], c.code) << c.what;
    if (c.code != 16) {
      EXPECT_EQ(G32(e.data() + 4), c.value) << c.what;
    }
  }

  // Random LBX requests from a proxied client: errors, never a crash.
  std::mt19937 rng(2024);
  for (int i = 0; i < 400; ++i) {
    uint8_t minor = static_cast<uint8_t>(rng() % 48);
    if (minor == 1 || minor == 2 || minor == 3 || minor == 4 || minor == 5 || minor == 9) continue;
    Bytes body(rng() % 40);
    for (auto& b : body) b = static_cast<uint8_t>(rng());
    px.SendAs(7, px.Lbx(minor, body));
  }
  px.SendAs(0, px.Lbx(43, {}));
  bool synced = false;
  for (int i = 0; i < 1000 && !synced; ++i) {
    ASSERT_TRUE(px.NextReply(0, r, 20000));
    synced = r[0] == 1 && r.size() == 32;
  }
  EXPECT_TRUE(synced);
  EXPECT_TRUE(srv.alive());
  RawX plain(srv.display());
  EXPECT_EQ(plain.Handshake(), 1);
}

TEST(LbxProxy, GrabOfAStaticColormapSendsItsDump) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  TestProxy px(srv.display(), {});
  ASSERT_TRUE(px.Connect());
  ASSERT_GE(px.Start(), 0);
  Bytes setup, r;
  ASSERT_TRUE(px.NewClient(1, &setup));
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  const Bytes& sb = plain.setup();
  size_t screen = 32 + ((G16(sb.data() + 16) + 3) & ~3u) + 8 * size_t{sb[21]};
  uint32_t cmap = G32(sb.data() + screen + 4);
  Bytes id;
  P32(id, cmap);
  px.SendAs(1, px.Lbx(40, id));
  ASSERT_TRUE(px.NextReply(1, r));
  ASSERT_EQ(r[0], 1) << "GrabCmap";
  uint8_t flags = r[1];
  EXPECT_TRUE(flags & 0x40) << "a static class: nothing is grabbed";
  EXPECT_TRUE(flags & 0x20) << "TrueColor: three maps";
  EXPECT_FALSE(flags & 0x80);
  // Walk the dump: items of the three maps, two separators, the end.
  bool wide = flags & 0x10;
  int bits = (flags & 0x0F) + 1;
  size_t value = bits <= 8 ? 1 : 2, pixel = wide ? 2 : 1;
  size_t p = 8;
  int separators = 0;
  bool ended = false;
  while (p < r.size() && !ended) {
    uint8_t item = r[p++];
    auto px16 = [&](size_t at) { return wide ? (r[at] << 8) | r[at + 1] : r[at]; };
    switch (item) {
      case 0: ended = true; break;
      case 5: separators++; break;
      case 2: p += pixel + value; break;
      case 4: {
        int first = px16(p), last = px16(p + pixel);
        ASSERT_GE(last, first);
        p += 2 * pixel + value * size_t(last - first + 1);
        break;
      }
      default: FAIL() << "item " << int(item) << " in a static map";
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(separators, 2);
  // The proxy holds no grab: allocating in it is refused; releasing is fine.
  Bytes ac;
  P32(ac, cmap);
  P32(ac, 0);
  P16(ac, 0);
  P16(ac, 0);
  P16(ac, 0);
  px.SendAs(1, px.Lbx(42, ac));
  ASSERT_TRUE(px.NextReply(1, r));
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 10) << "BadAccess";
  px.SendAs(1, px.Lbx(41, id));
  Bytes bad;
  P32(bad, 0x7777777);
  px.SendAs(1, px.Lbx(40, bad));
  ASSERT_TRUE(px.NextReply(1, r));
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 12) << "BadColor";
}

// A proxy of the other byte order, without caches or squishing so that its
// stream reads as plain messages.
TEST(LbxProxy, ProxyOfTheOtherByteOrder) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  RawX x(srv.display(), 'B');
  ASSERT_EQ(x.Handshake(), 1);
  Bytes body;
  x.Put16(body, 3);
  x.Put16(body, 0);
  body.insert(body.end(), {'L', 'B', 'X'});
  ASSERT_TRUE(x.Send(x.Request(98, 0, body)));
  Bytes r;
  ASSERT_TRUE(x.ReadReplyOrError(r));
  ASSERT_EQ(r[8], 1);
  uint8_t major = r[9], evBase = r[10];
  Bytes opts{4, 0, 8, 0, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0, 0, 0, 5, 3, 0, 6, 3, 1};
  ASSERT_TRUE(x.Send(x.Request(major, 1, opts)));
  ASSERT_TRUE(x.ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  EXPECT_EQ(r[1], 4);
  // Messages of the stream, each with the client it belongs to.
  uint32_t current = 0;
  auto next = [&](Bytes& m, bool setup = false) {
    for (;;) {
      m.assign(8, 0);
      if (!ReadAll(x.fd(), m.data(), 8)) return false;
      if (m[0] == evBase && m[1] == 0) {
        current = x.Get32(m.data() + 4);
        continue;
      }
      size_t len = setup       ? 8 + 4 * size_t{x.Get16(m.data() + 6)}
                   : m[0] == 1 ? 32 + 4 * size_t{x.Get32(m.data() + 4)}
                               : 32;
      m.resize(len);
      return ReadAll(x.fd(), m.data() + 8, len - 8);
    }
  };
  auto lbx = [&](uint8_t minor, const Bytes& b) { return x.Request(major, minor, b); };
  auto as = [&](uint32_t id, const Bytes& req) {
    Bytes sw;
    x.Put32(sw, id);
    x.Send(lbx(3, sw));
    x.Send(req);
  };
  Bytes nc;
  x.Put32(nc, 0x01020304);
  nc.insert(nc.end(), {'B', 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0});
  x.Send(lbx(4, nc));
  Bytes m;
  ASSERT_TRUE(next(m, true));
  EXPECT_EQ(current, 0x01020304u);
  ASSERT_EQ(m[0], 1);
  EXPECT_EQ(x.Get16(m.data() + 2), 11);
  EXPECT_EQ(x.Get16(m.data() + 6), 3);
  uint32_t idBase = x.Get32(m.data() + 12);
  EXPECT_NE(idBase, 0u);

  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  Bytes ia;
  x.Put16(ia, 9);
  x.Put16(ia, 0);
  ia.insert(ia.end(), {'L', 'B', 'X', '_', 'O', 'R', 'D', 'E', 'R'});
  as(0x01020304, x.Request(16, 0, ia));
  ASSERT_TRUE(next(m));
  EXPECT_EQ(current, 0x01020304u);
  ASSERT_EQ(m[0], 1);
  EXPECT_EQ(x.Get16(m.data() + 2), 1);
  EXPECT_EQ(x.Get32(m.data() + 8), plain.InternAtom("LBX_ORDER", true));

  // The keyboard map, swapped as a whole, agrees with the plain client's.
  Bytes gk{8, 4};
  as(0x01020304, lbx(21, gk));
  ASSERT_TRUE(next(m));
  ASSERT_EQ(m[0], 1) << "GetKeyboardMapping";
  int width = m[1];
  ASSERT_EQ(m.size(), 32u + 4 * 4 * width);
  plain.Send(plain.Request(101, 0, Bytes{8, 4, 0, 0}));
  Bytes core;
  ASSERT_TRUE(plain.ReadReplyOrError(core));
  ASSERT_EQ(core.size(), m.size());
  for (int i = 0; i < 4 * width; ++i) EXPECT_EQ(x.Get32(m.data() + 32 + 4 * i), G32(core.data() + 32 + 4 * i));

  // A 32-bit property left in the proxy, then sent in the proxy's order.
  uint32_t prop = plain.InternAtom("LBX_BIG");
  Bytes cp;
  x.Put32(cp, plain.rootWindow());
  x.Put32(cp, prop);
  x.Put32(cp, 6);  // INTEGER
  cp.insert(cp.end(), {32, 0, 0, 0});
  x.Put32(cp, 2);
  as(0x01020304, lbx(23, cp));
  ASSERT_TRUE(next(m));
  ASSERT_EQ(m[0], 1);
  uint32_t tag = x.Get32(m.data() + 8);
  ASSERT_NE(tag, 0u);
  // The next reply or error, past the proxy's own events; and the server
  // asking for a held value.
  auto answer = [&](Bytes& a) {
    while (next(a))
      if (a[0] <= 1) return true;
    return false;
  };
  auto asked = [&](uint32_t want) {
    Bytes e;
    while (next(e))
      if (e[0] == evBase && e[1] == LbxSendTagDataEvent) return x.Get32(e.data() + 4) == want;
    return false;
  };
  // A core GetProperty of the proxy's client waits for the held value and
  // runs again, in the client's order, once the proxy sends it.
  Bytes bgp;
  for (uint32_t v : {plain.rootWindow(), prop, 0u, 0u, 10u}) x.Put32(bgp, v);
  as(0x01020304, x.Request(20, 0, bgp));
  ASSERT_TRUE(asked(tag));
  Bytes td;
  x.Put32(td, tag);
  x.Put32(td, 8);
  x.Put32(td, 0x11223344);
  x.Put32(td, 0x55667788);
  as(0, lbx(25, td));
  ASSERT_TRUE(answer(m));
  ASSERT_EQ(m[0], 1) << "GetProperty after the wait";
  EXPECT_EQ(m[1], 32);
  EXPECT_EQ(x.Get32(m.data() + 8), 6u);
  ASSERT_EQ(x.Get32(m.data() + 16), 2u);
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(x.Get32(m.data() + 32), 0x11223344u);
  EXPECT_EQ(x.Get32(m.data() + 36), 0x55667788u);
  Bytes gp;
  P32(gp, plain.rootWindow());
  P32(gp, prop);
  P32(gp, 0);
  P32(gp, 0);
  P32(gp, 10);
  plain.Send(Req(20, 0, gp));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  ASSERT_EQ(G32(r.data() + 16), 2u);
  EXPECT_EQ(G32(r.data() + 32), 0x11223344u);
  EXPECT_EQ(G32(r.data() + 36), 0x55667788u);

  // Held values fetched for the requests that wait on them: a core append
  // of 16-bit units and LBX's GetProperty, each run again in the client's
  // order; the core's answer shows what they did.
  struct Held {
    const char* name;
    uint8_t format;
    uint8_t coreMajor;  // 18: append by the core request; 0: LBX GetProperty
    Bytes value;        // in the proxy's order
    Bytes appended;     // the core append's units, in the client's order
    Bytes want;         // the value after, as the plain client reads it
  };
  Bytes v16, a16;
  x.Put16(v16, 0x0102);
  x.Put16(v16, 0x0304);
  x.Put16(a16, 0x0A0B);
  x.Put16(a16, 0x0C0D);
  const Held held[] = {
      {"LBX_BIG16", 16, 18, v16, a16, {0x02, 0x01, 0x04, 0x03, 0x0B, 0x0A, 0x0D, 0x0C}},
      {"LBX_BIG8", 8, 0, {'a', 'b', 'c'}, {}, {'a', 'b', 'c'}},
  };
  for (const Held& h : held) {
    SCOPED_TRACE(h.name);
    uint32_t atom = plain.InternAtom(h.name);
    uint32_t units = static_cast<uint32_t>(h.value.size() / (h.format / 8));
    Bytes hp;
    for (uint32_t v : {plain.rootWindow(), atom, 19u}) x.Put32(hp, v);  // STRING
    hp.insert(hp.end(), {h.format, 0, 0, 0});
    x.Put32(hp, units);
    as(0x01020304, lbx(23, hp));
    ASSERT_TRUE(answer(m));
    ASSERT_EQ(m[0], 1);
    uint32_t htag = x.Get32(m.data() + 8);
    ASSERT_NE(htag, 0u);
    Bytes req;
    for (uint32_t v : {plain.rootWindow(), atom, h.coreMajor ? 19u : 0u}) x.Put32(req, v);
    if (h.coreMajor) {
      req.insert(req.end(), {h.format, 0, 0, 0});
      x.Put32(req, static_cast<uint32_t>(h.appended.size() / (h.format / 8)));
      req.insert(req.end(), h.appended.begin(), h.appended.end());
      while (req.size() % 4) req.push_back(0);
      as(0x01020304, x.Request(h.coreMajor, 2, req));
    } else {
      req.insert(req.end(), {0, 0, 0, 0});
      x.Put32(req, 0);
      x.Put32(req, 100);
      as(0x01020304, lbx(24, req));
    }
    ASSERT_TRUE(asked(htag));
    Bytes hd;
    x.Put32(hd, htag);
    x.Put32(hd, static_cast<uint32_t>(h.value.size()));
    hd.insert(hd.end(), h.value.begin(), h.value.end());
    while (hd.size() % 4) hd.push_back(0);
    as(0, lbx(25, hd));
    if (!h.coreMajor) {
      ASSERT_TRUE(answer(m));
      ASSERT_EQ(m[0], 1) << "LBX GetProperty after the wait";
      EXPECT_EQ(m[1], h.format);
      EXPECT_EQ(x.Get32(m.data() + 8), 19u);
      EXPECT_EQ(x.Get32(m.data() + 16), 0u) << "the proxy holds the value";
      EXPECT_EQ(x.Get32(m.data() + 20), htag);
      EXPECT_EQ(m.size(), 32u);
    }
    // A round trip of the waiting client: its request has run by then.
    as(0x01020304, x.Request(16, 0, ia));
    ASSERT_TRUE(answer(m));
    ASSERT_EQ(m[0], 1);
    Bytes pg;
    for (uint32_t v : {plain.rootWindow(), atom, 0u, 0u, 10u}) P32(pg, v);
    plain.Send(Req(20, 0, pg));
    ASSERT_TRUE(plain.ReadReplyOrError(r));
    ASSERT_EQ(r[0], 1);
    EXPECT_EQ(r[1], h.format);
    ASSERT_EQ(r.size(), 32 + (h.want.size() + 3) / 4 * 4);
    EXPECT_TRUE(std::equal(h.want.begin(), h.want.end(), r.begin() + 32));
  }

  // QueryFont through the proxy, field for field the core's reply turned
  // into the proxy's order: a font of one metric for all and one of metrics
  // packed a word each.
  int packedSeen = 0;
  uint32_t fontSlot = 9;
  for (const std::string fontName : {"fixed", "cursor"}) {
    SCOPED_TRACE(fontName);
    Bytes fontBytes(fontName.begin(), fontName.end());
    while (fontBytes.size() % 4) fontBytes.push_back(0);
    uint32_t fid = idBase | fontSlot;
    Bytes of;
    x.Put32(of, fid);
    x.Put16(of, static_cast<uint16_t>(fontName.size()));
    x.Put16(of, 0);
    of.insert(of.end(), fontBytes.begin(), fontBytes.end());
    as(0x01020304, x.Request(45, 0, of));
    Bytes qf;
    x.Put32(qf, fid);
    as(0x01020304, lbx(22, qf));
    ASSERT_TRUE(answer(m));
    ASSERT_EQ(m[0], 1) << "LBX QueryFont";
    bool packed = m[1] != 0;
    packedSeen += packed;
    Bytes font(m.begin() + 32, m.end());
    // The plain client opens the same font under its own id.
    uint32_t own = plain.idBase() | fontSlot++;
    Bytes po;
    P32(po, own);
    P16(po, static_cast<uint16_t>(fontName.size()));
    P16(po, 0);
    po.insert(po.end(), fontBytes.begin(), fontBytes.end());
    plain.Send(Req(45, 0, po));
    Bytes pq, coreFont;
    P32(pq, own);
    plain.Send(Req(47, 0, pq));
    ASSERT_TRUE(plain.ReadReplyOrError(coreFont));
    ASSERT_EQ(coreFont[0], 1);
    uint32_t nprops = G16(coreFont.data() + 46), infos = G32(coreFont.data() + 56);
    ASSERT_EQ(font.size(), 52 + 8 * nprops + (packed ? 4 : 12) * infos);
    // The fixed part: 16-bit values but for the bytes of 40 to 43 and the
    // count of metrics at 48; then the properties' words.
    for (size_t at = 0; at < 44; at += 2) {
      if (at == 12 || at == 14 || at == 28 || at == 30) continue;  // unused
      if (at == 40 || at == 42) {
        EXPECT_EQ(font[at], coreFont[8 + at]) << "byte " << at;
        EXPECT_EQ(font[at + 1], coreFont[9 + at]) << "byte " << at + 1;
        continue;
      }
      EXPECT_EQ(x.Get16(font.data() + at), G16(coreFont.data() + 8 + at)) << "byte " << at;
    }
    EXPECT_EQ(x.Get16(font.data() + 44), G16(coreFont.data() + 52));
    EXPECT_EQ(x.Get16(font.data() + 46), G16(coreFont.data() + 54));
    EXPECT_EQ(x.Get32(font.data() + 48), infos);
    for (size_t at = 52; at < 52 + 8 * nprops; at += 4)
      EXPECT_EQ(x.Get32(font.data() + at), G32(coreFont.data() + 8 + at)) << "byte " << at;
    const uint8_t* metrics = font.data() + 52 + 8 * nprops;
    const uint8_t* coreMetrics = coreFont.data() + 60 + 8 * nprops;
    for (uint32_t i = 0; i < infos; ++i) {
      const uint8_t* c = coreMetrics + 12 * i;
      if (packed) {
        uint32_t w = x.Get32(metrics + 4 * i);
        auto field = [&](int shift, int bits) {
          int v = static_cast<int>((w >> shift) & ((1u << bits) - 1));
          return static_cast<int16_t>(v >= (1 << (bits - 1)) ? v - (1 << bits) : v);
        };
        ASSERT_EQ(field(20, 6), static_cast<int16_t>(G16(c))) << "metric " << i;
        ASSERT_EQ(field(13, 7), static_cast<int16_t>(G16(c + 2))) << "metric " << i;
        ASSERT_EQ(field(26, 6), static_cast<int16_t>(G16(c + 4))) << "metric " << i;
        ASSERT_EQ(field(7, 6), static_cast<int16_t>(G16(c + 6))) << "metric " << i;
        ASSERT_EQ(field(0, 7), static_cast<int16_t>(G16(c + 8))) << "metric " << i;
      } else {
        for (int f = 0; f < 12; f += 2)
          ASSERT_EQ(x.Get16(metrics + 12 * i + f), G16(c + f)) << "metric " << i << " byte " << f;
      }
    }
  }
  EXPECT_EQ(packedSeen, 1) << "the cursor font's metrics go packed";

  // Atoms interned in bulk, in the proxy's order; a name the request cuts
  // short is refused.
  Bytes ia2;
  x.Put16(ia2, 2);
  x.Put16(ia2, 3);
  ia2.insert(ia2.end(), {'O', 'N', 'E'});
  x.Put16(ia2, 3);
  ia2.insert(ia2.end(), {'T', 'W', 'O'});
  as(0, lbx(38, ia2));
  ASSERT_TRUE(answer(m));
  ASSERT_EQ(m[0], 1) << "InternAtoms";
  EXPECT_EQ(x.Get32(m.data() + 8), plain.InternAtom("ONE", true));
  EXPECT_EQ(x.Get32(m.data() + 12), plain.InternAtom("TWO", true));
  Bytes cut;
  x.Put16(cut, 2);
  x.Put16(cut, 9);
  cut.insert(cut.end(), {'A', 'B', 'C'});
  as(0, lbx(38, cut));
  ASSERT_TRUE(answer(m));
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 16) << "BadLength";

  // A window's attributes and geometry in one reply, in the proxy's order,
  // field for field the core's two replies.
  Bytes wg;
  x.Put32(wg, plain.rootWindow());
  as(0x01020304, lbx(39, wg));
  ASSERT_TRUE(answer(m));
  ASSERT_EQ(m[0], 1) << "GetWinAttrAndGeom";
  ASSERT_EQ(m.size(), 60u);
  Bytes attr, geo, rootId;
  P32(rootId, plain.rootWindow());
  plain.Send(Req(3, 0, rootId));
  ASSERT_TRUE(plain.ReadReplyOrError(attr));
  plain.Send(Req(14, 0, rootId));
  ASSERT_TRUE(plain.ReadReplyOrError(geo));
  struct Field {
    size_t at;
    const Bytes* core;
    size_t coreAt;
    int width;
  };
  const Field fields[] = {
      {1, &attr, 1, 1},   {8, &attr, 8, 4},   {12, &attr, 12, 2}, {14, &attr, 14, 1}, {15, &attr, 15, 1},
      {16, &attr, 16, 4}, {20, &attr, 20, 4}, {24, &attr, 24, 1}, {25, &attr, 25, 1}, {26, &attr, 26, 1},
      {27, &attr, 27, 1}, {28, &attr, 28, 4}, {32, &attr, 32, 4}, {40, &attr, 40, 2}, {44, &geo, 8, 4},
      {48, &geo, 12, 2},  {50, &geo, 14, 2},  {52, &geo, 16, 2},  {54, &geo, 18, 2},  {56, &geo, 20, 2},
      {58, &geo, 1, 1},
  };
  for (const Field& f : fields) {
    uint32_t got = f.width == 1 ? m[f.at] : f.width == 2 ? x.Get16(m.data() + f.at) : x.Get32(m.data() + f.at);
    const uint8_t* c = f.core->data() + f.coreAt;
    uint32_t want = f.width == 1 ? c[0] : f.width == 2 ? G16(c) : G32(c);
    EXPECT_EQ(got, want) << "byte " << f.at;
  }
}

TEST(LbxProxy, SixtyThreeProxiesAtMostAndIdsAreReused) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  std::vector<std::unique_ptr<TestProxy>> proxies;
  for (int i = 0; i < 63; ++i) {
    proxies.push_back(std::make_unique<TestProxy>(srv.display(), ProxyOptions{}));
    ASSERT_TRUE(proxies.back()->Connect());
    ASSERT_GE(proxies.back()->Start(), 0) << i;
  }
  TestProxy extra(srv.display(), {});
  ASSERT_TRUE(extra.Connect());
  Bytes r;
  EXPECT_EQ(extra.Start(nullptr, &r), -1);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 11) << "BadAlloc";
  // StopProxy frees an id; the next StartProxy gets it.
  proxies[10]->SendAs(0, proxies[10]->Lbx(2, {}));
  proxies[10]->SendAs(0, Req(43, 0, {}));
  ASSERT_TRUE(proxies[10]->raw().ReadReplyOrError(r));
  EXPECT_EQ(r[0], 1) << "the connection goes on as an ordinary one";
  EXPECT_GE(extra.Start(), 0);
}

// A proxy of either byte order with one client of the same order and no
// compression but the bitmap method: packed requests against the core
// requests they stand for.
class PackedSession {
 public:
  PackedSession(int display, char order) : x(display, order) {}

  bool Open(uint32_t client) {
    if (!x.connected() || x.Handshake() != 1) return false;
    Bytes body;
    x.Put16(body, 3);
    x.Put16(body, 0);
    body.insert(body.end(), {'L', 'B', 'X'});
    Bytes r;
    if (!x.Send(x.Request(98, 0, body)) || !x.ReadReplyOrError(r) || r[0] != 1 || !r[8]) return false;
    major_ = r[9];
    evBase_ = r[10];
    Bytes opts{5, 0,  8,   0,   0,   0,   0,   0,   0,   1,   8,   0,   0, 0, 0, 0, 0, 3, 14,
               1, 10, 'X', 'C', '-', 'F', 'a', 'x', 'G', '4', '2', 'D', 5, 3, 0, 6, 3, 1};
    if (!x.Send(x.Request(major_, 1, opts)) || !x.ReadReplyOrError(r) || r[0] != 1 || r[1] == 255) return false;
    Bytes nc;
    x.Put32(nc, client);
    nc.insert(nc.end(), {static_cast<uint8_t>(x.big() ? 'B' : 'l'), 0});
    x.Put16(nc, 11);
    nc.insert(nc.end(), 8, 0);
    x.Send(Lbx(4, nc));
    Bytes m;
    if (!Next(m, true) || m[0] != 1) return false;
    client_ = client;
    idBase = x.Get32(m.data() + 12);
    return true;
  }

  Bytes Lbx(uint8_t minor, const Bytes& body) const { return x.Request(major_, minor, body); }
  void Send(const Bytes& req) {
    Bytes sw;
    x.Put32(sw, client_);
    x.Send(Lbx(3, sw));
    x.Send(req);
  }
  // The client's next reply; false (with the error's code) on an error.
  bool Reply(Bytes& m, int* error = nullptr) {
    while (Next(m))
      if (current_ == client_ && m[0] <= 1) {
        if (m[0] == 0 && error) *error = m[1];
        return m[0] == 1;
      }
    return false;
  }
  // Everything sent so far has run without an error.
  bool Sync(int* error) {
    Send(x.Request(43, 0, {}));
    Bytes m;
    return Reply(m, error);
  }

  RawX x;
  uint32_t idBase = 0;

 private:
  bool Next(Bytes& m, bool setup = false) {
    for (;;) {
      m.assign(8, 0);
      if (!ReadAll(x.fd(), m.data(), 8)) return false;
      if (m[0] == evBase_ && m[1] == LbxSwitchEvent) {
        current_ = x.Get32(m.data() + 4);
        continue;
      }
      size_t len = setup       ? 8 + 4 * size_t{x.Get16(m.data() + 6)}
                   : m[0] == 1 ? 32 + 4 * size_t{x.Get32(m.data() + 4)}
                               : 32;
      m.resize(len);
      return ReadAll(x.fd(), m.data() + 8, len - 8);
    }
  }

  uint8_t major_ = 0, evBase_ = 0;
  uint32_t client_ = 0, current_ = 0;
};

TEST(LbxProxy, PackedRequestsDrawWhatTheirCoreRequestsDraw) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  Bytes r, gg;
  P32(gg, plain.rootWindow());
  plain.Send(Req(14, 0, gg));
  ASSERT_TRUE(plain.ReadReplyOrError(r));
  const uint8_t depth = r[1];
  constexpr uint16_t kW = 64, kH = 48;
  // The pixels of a drawable, read by the ordinary client.
  auto pixels = [&](uint32_t drawable, int format = 2) {
    Bytes gi, got;
    P32(gi, drawable);
    P16(gi, 0);
    P16(gi, 0);
    P16(gi, kW);
    P16(gi, kH);
    P32(gi, 0xFFFFFFFF);
    plain.Send(Req(73, static_cast<uint8_t>(format), gi));
    if (!plain.ReadReplyOrError(got) || got[0] != 1) return Bytes{};
    return got;
  };

  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(std::string("byte order ") + order);
    PackedSession s(srv.display(), order);
    ASSERT_TRUE(s.Open(7));
    RawX& x = s.x;
    auto p16 = [&](Bytes& b, int v) { x.Put16(b, static_cast<uint16_t>(v)); };
    auto p32 = [&](Bytes& b, uint32_t v) { x.Put32(b, v); };
    auto cat = [](Bytes a, const Bytes& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    const uint32_t dst = s.idBase | 1, src = s.idBase | 2, gc = s.idBase | 3, clear = s.idBase | 4, font = s.idBase | 5,
                   bm = s.idBase | 6, bmgc = s.idBase | 7, bmclear = s.idBase | 8;
    auto pixmap = [&](uint32_t id, uint8_t d) {
      Bytes b;
      p32(b, id);
      p32(b, plain.rootWindow());
      p16(b, kW);
      p16(b, kH);
      s.Send(x.Request(53, d, b));
    };
    auto makeGC = [&](uint32_t id, uint32_t drawable, uint32_t mask, std::vector<uint32_t> values) {
      Bytes b;
      p32(b, id);
      p32(b, drawable);
      p32(b, mask);
      for (uint32_t v : values) p32(b, v);
      s.Send(x.Request(55, 0, b));
    };
    auto fill = [&](uint32_t drawable, uint32_t g, std::vector<int> rects) {
      Bytes b;
      p32(b, drawable);
      p32(b, g);
      for (int v : rects) p16(b, v);
      s.Send(x.Request(70, 0, b));
    };
    pixmap(dst, depth);
    pixmap(src, depth);
    pixmap(bm, 1);
    Bytes of;
    p32(of, font);
    p16(of, 5);
    p16(of, 0);
    of.insert(of.end(), {'f', 'i', 'x', 'e', 'd'});
    s.Send(x.Request(45, 0, of));
    makeGC(gc, dst, 0x4 | 0x8 | 0x4000, {0xFFFFFF, 0x123456, font});
    makeGC(clear, dst, 0x4, {0});
    makeGC(bmgc, bm, 0x4 | 0x8, {1, 0});
    makeGC(bmclear, bm, 0x4, {0});
    fill(src, clear, {0, 0, kW, kH});
    fill(src, gc, {5, 5, 20, 10, 30, 20, 10, 20});
    int error = -1;
    ASSERT_TRUE(s.Sync(&error)) << "set-up, error " << error;

    // The ids of a packed request, both explicit (cache nibbles 15).
    auto ids = [&](std::vector<uint32_t> list) {
      Bytes b;
      for (uint32_t v : list) p32(b, v);
      return b;
    };
    // A packed request whose byte `padAt` of the body counts the bytes
    // that pad it.
    auto padded = [&](uint8_t minor, Bytes body, size_t padAt) {
      body[padAt] = static_cast<uint8_t>((4 - (4 + body.size()) % 4) % 4);
      return s.Lbx(minor, body);
    };
    auto poly = [&](uint8_t minor, const Bytes& coords) {
      return padded(minor, cat(cat({0xFF, 0}, ids({dst, gc})), coords), 1);
    };
    auto core = [&](uint8_t op, uint8_t data, std::vector<int> v16, const Bytes& tail = {}) {
      Bytes b;
      p32(b, dst);
      p32(b, gc);
      for (int v : v16) p16(b, v);
      return x.Request(op, data, cat(b, tail));
    };
    auto u16s = [&](std::vector<int> v) {
      Bytes b;
      for (int e : v) p16(b, e);
      return b;
    };
    Bytes srcImage = pixels(src);
    ASSERT_FALSE(srcImage.empty());
    // The first 16 x 8 pixels of the source as ZPixmap rows.
    uint32_t rowBytes = static_cast<uint32_t>((srcImage.size() - 32) / kH);
    uint32_t pixelBytes = rowBytes / kW;
    uint32_t putRow = (16 * pixelBytes + 3) & ~3u;
    Bytes zdata;
    for (int row = 0; row < 8; ++row)
      for (uint32_t i = 0; i < putRow; ++i)
        zdata.push_back(i < 16 * pixelBytes ? srcImage[32 + (row + 5) * rowBytes + 5 * pixelBytes + i] : 0);
    // A bitmap 64 x 16, and the same coded with the negotiated method.
    Bytes bitmap(8 * 16);
    for (int row = 0; row < 16; ++row)
      for (int col = 0; col < 64; ++col)
        if ((col / 8 + row / 4) % 2 || col == row) bitmap[row * 8 + col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
    Bytes coded(bitmap.size() * 4), scratch = bitmap;
    uint64_t codedLen = 0;
    ASSERT_EQ(LbxG4EncodeBitmap(scratch.data(), coded.data(), coded.size(), scratch.size(), 64, 8, false, &codedLen),
              0);
    coded.resize(codedLen);
    // The server's bitmaps go least significant bit first when its setup
    // says so (its bitmap bit order 0): the coded rows are not.
    Bytes bitmapServer = bitmap;
    if (plain.setup().size() > 23 && plain.setup()[23] == 0)
      for (uint8_t& byte : bitmapServer) {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i)
          if (byte & (1 << i)) v |= static_cast<uint8_t>(0x80 >> i);
        byte = v;
      }

    struct Case {
      const char* name;
      bool onBitmap;
      Bytes packed, core;
    };
    const Case cases[] = {
        // Relative pairs: one byte, and two for 130 and -130.
        {"PolyPoint", false, poly(13, {10, 10, 5, 3, 0x80, 2, 0, 0x8F, 0xEE, 4}),
         core(64, 1, {10, 10, 5, 3, 130, 0, -130, 4})},
        {"PolyLine", false, poly(14, {10, 10, 20, 0, 0, 20, 0xF1, 0xFB}), core(65, 1, {10, 10, 20, 0, 0, 20, -15, -5})},
        {"PolySegment", false, poly(15, {5, 5, 20, 10, 10, 10, 0xF6, 20}), core(66, 0, {5, 5, 25, 15, 15, 15, 5, 35})},
        // Sizes: one byte, and two for 245.
        {"PolyRectangle", false, poly(16, {5, 5, 20, 10, 10, 15, 0xF0, 5, 8}),
         core(67, 0, {5, 5, 20, 10, 15, 20, 245, 8})},
        // Angles: 0 and 90 degrees of one byte, 64ths of two, multiples of
        // 15 degrees, and -50 degrees.
        {"PolyArc", false, poly(17, {5, 5, 30, 20, 90, 108, 20, 10, 20, 20, 0x10, 0x00, 118, 0, 0, 40, 30, 95, 0x9C}),
         core(68, 0, {5, 5, 30, 20, 0, 5760, 25, 15, 20, 20, 4096, 14400, 25, 15, 40, 30, 1600, -3200})},
        {"FillPoly", false, padded(18, cat(cat({0xFF, 0, 0}, ids({dst, gc})), {10, 5, 30, 0, 0xF6, 25, 0xF1, 0xF6}), 2),
         core(69, 0, {}, cat({0, 1, 0, 0}, u16s({10, 5, 30, 0, -10, 25, -15, -10})))},
        {"PolyFillRectangle", false, poly(19, {5, 5, 20, 10, 10, 15, 30, 8}),
         core(70, 0, {5, 5, 20, 10, 15, 20, 30, 8})},
        {"PolyFillArc", false, poly(20, {5, 5, 30, 20, 90, 108, 20, 10, 20, 20, 0x10, 0x00, 118}),
         core(71, 0, {5, 5, 30, 20, 0, 5760, 25, 15, 20, 20, 4096, 14400})},
        // Positions: one byte, and two for -3.
        {"CopyArea", false, s.Lbx(26, cat(cat({0x0F, 0xFF}, ids({src, dst, gc})), {4, 4, 0xFF, 0xFD, 12, 40, 30})),
         x.Request(62, 0, cat(ids({src, dst, gc}), u16s({4, 4, -3, 12, 40, 30})))},
        {"CopyPlane", false,
         s.Lbx(27, cat(cat(ids({1}), {0x0F, 0xFF}), cat(ids({src, dst, gc}), {2, 3, 10, 12, 0xF0, 0x10, 30, 20}))),
         x.Request(63, 0, cat(ids({src, dst, gc}), cat(u16s({2, 3, 10, 12, 256, 30}), ids({1}))))},
        // The items as the core request pads them.
        {"PolyText8", false, s.Lbx(28, cat(cat({0xFF}, ids({dst, gc})), {5, 20, 3, 0, 'A', 'b', 'c', 0, 0, 0})),
         core(74, 0, {5, 20}, {3, 0, 'A', 'b', 'c'})},
        {"PolyText16", false, s.Lbx(29, cat(cat({0xFF}, ids({dst, gc})), {5, 30, 2, 0, 0, 'A', 0, 'B', 0, 0})),
         core(75, 0, {5, 30}, {2, 0, 0, 'A', 0, 'B'})},
        {"ImageText8", false, s.Lbx(30, cat(cat({0xFF, 4}, ids({dst, gc})), {3, 25, 'x', 'Y', 'z', '!'})),
         core(76, 4, {3, 25}, {'x', 'Y', 'z', '!'})},
        {"ImageText16", false, s.Lbx(31, cat(cat({0xFF, 2}, ids({dst, gc})), {3, 25, 0, 'Q', 0, 'w'})),
         core(77, 2, {3, 25}, {0, 'Q', 0, 'w'})},
        // Uncoded ZPixmap of the screen's depth (its long form).
        {"PutImage", false,
         s.Lbx(33,
               cat(cat({0, 0xFF, static_cast<uint8_t>((depth - 1) * 4), 2 << 5, 16, 8, 7, 9}, ids({dst, gc})), zdata)),
         core(72, 2, {16, 8, 7, 9}, cat({0, depth, 0, 0}, zdata))},
        // A bitmap coded with the negotiated method (the short form).
        {"PutImage coded", true, s.Lbx(33, cat(cat({2, 0xFF, 0x80 | (2 << 5), 64, 16, 0, 4}, ids({bm, bmgc})), coded)),
         x.Request(72, 2, cat(ids({bm, bmgc}), cat(u16s({64, 16, 0, 4}), cat({0, 1, 0, 0}, bitmapServer))))},
    };
    auto fresh = [&](bool onBitmap) {
      if (onBitmap)
        fill(bm, bmclear, {0, 0, kW, kH});
      else
        fill(dst, clear, {0, 0, kW, kH});
    };
    fresh(false);
    fresh(true);
    ASSERT_TRUE(s.Sync(&error));
    Bytes blank = pixels(dst), blankBitmap = pixels(bm);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      uint32_t target = c.onBitmap ? bm : dst;
      fresh(c.onBitmap);
      s.Send(c.packed);
      error = -1;
      ASSERT_TRUE(s.Sync(&error)) << "packed: error " << error;
      Bytes packedPixels = pixels(target);
      fresh(c.onBitmap);
      s.Send(c.core);
      ASSERT_TRUE(s.Sync(&error)) << "core: error " << error;
      Bytes corePixels = pixels(target);
      ASSERT_FALSE(corePixels.empty());
      auto data = [](const Bytes& reply) { return Bytes(reply.begin() + 32, reply.end()); };
      EXPECT_NE(data(corePixels), data(c.onBitmap ? blankBitmap : blank)) << "the case draws something";
      EXPECT_EQ(data(packedPixels), data(corePixels));
    }

    // GetImage: uncoded of the screen's depth, and a bitmap coded with the
    // negotiated method; depth, visual and pixels as the core reply's.
    fill(dst, gc, {0, 0, 9, 9, 40, 3, 5, 30});
    s.Send(x.Request(72, 2, cat(ids({bm, bmgc}), cat(u16s({64, 16, 0, 4}), cat({0, 1, 0, 0}, bitmapServer)))));
    ASSERT_TRUE(s.Sync(&error));
    for (bool onBitmap : {false, true}) {
      SCOPED_TRACE(onBitmap ? "GetImage coded" : "GetImage");
      Bytes want = pixels(onBitmap ? bm : dst), got;
      ASSERT_FALSE(want.empty());
      Bytes gi = ids({onBitmap ? bm : dst});
      gi = cat(gi, u16s({0, 0, kW, kH}));
      gi = cat(gi, ids({0xFFFFFFFF}));
      gi.insert(gi.end(), {2, 0, 0, 0});
      s.Send(s.Lbx(34, gi));
      ASSERT_TRUE(s.Reply(got, &error)) << "error " << error;
      EXPECT_EQ(got[1], want[1]) << "depth";
      EXPECT_EQ(x.Get32(got.data() + 8), G32(want.data() + 4)) << "the image's own length";
      EXPECT_EQ(x.Get32(got.data() + 12), G32(want.data() + 8)) << "visual";
      Bytes image(want.begin() + 32, want.end());
      if (!onBitmap) {
        EXPECT_EQ(got[16], 0) << "not coded";
        EXPECT_EQ(Bytes(got.begin() + 32, got.end()), image);
        continue;
      }
      ASSERT_EQ(got[16], 2) << "coded with the negotiated method";
      Bytes decoded(image.size());
      EXPECT_EQ(LbxG4DecodeBitmap(got.data() + 32, got.size() - 32, decoded.data(), decoded.size(), kW, 8, false),
                decoded.size());
      if (plain.setup()[23] == 0)
        for (uint8_t& byte : decoded) {
          uint8_t v = 0;
          for (int i = 0; i < 8; ++i)
            if (byte & (1 << i)) v |= static_cast<uint8_t>(0x80 >> i);
          byte = v;
        }
      EXPECT_EQ(decoded, image);
    }
  }
}

// Bytes in one byte order or the other, for requests and messages that are
// not the proxy connection's own order.
struct ByteOrder {
  bool big;
  void Put16(Bytes& b, uint16_t v) const {
    b.push_back(static_cast<uint8_t>(big ? v >> 8 : v));
    b.push_back(static_cast<uint8_t>(big ? v : v >> 8));
  }
  void Put32(Bytes& b, uint32_t v) const {
    Put16(b, static_cast<uint16_t>(big ? v >> 16 : v));
    Put16(b, static_cast<uint16_t>(big ? v : v >> 16));
  }
  uint16_t Get16(const uint8_t* p) const { return big ? static_cast<uint16_t>((p[0] << 8) | p[1]) : G16(p); }
  uint32_t Get32(const uint8_t* p) const { return big ? (uint32_t{Get16(p)} << 16) | Get16(p + 2) : G32(p); }
};

// A request of a client behind a proxy: its body in the client's order, its
// length word in the proxy's.
Bytes ProxiedReq(ByteOrder proxy, uint8_t op, uint8_t data, const Bytes& body) {
  Bytes r = Req(op, data, body);
  Bytes len;
  proxy.Put16(len, static_cast<uint16_t>(r.size() / 4));
  r[2] = len[0];
  r[3] = len[1];
  return r;
}

// The switch marker that heads a client's messages: the LBX event's code,
// subtype 0, two unused bytes, the client's id in the proxy's order.
Bytes SwitchMarker(ByteOrder proxy, int eventBase, uint32_t id) {
  Bytes m{static_cast<uint8_t>(eventBase), LbxSwitchEvent, 0, 0};
  proxy.Put32(m, id);
  return m;
}

// Motion events of a client behind a proxy, for each pairing of the
// proxy's and the client's byte orders: the whole event in the client's
// order, then the 4-byte form for motion within the same request, then the
// 8-byte form, its time and sequence deltas in the proxy's order, once
// requests have run between two motions; each client's messages come
// after a switch marker in the proxy's order.
TEST(LbxProxy, MotionDeltasAndSwitchMarkersInEitherByteOrder) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  FakePointer pointer(plain);
  ASSERT_TRUE(pointer.ready()) << "XTEST";
  auto motion = [&](int x, int y) { ASSERT_TRUE(pointer.MoveTo(x, y)); };
  Bytes r;
  struct Case {
    char proxy, client;
  } cases[] = {{'l', 'l'}, {'l', 'B'}, {'B', 'B'}, {'B', 'l'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("proxy ") + c.proxy + ", client " + c.client);
    motion(200, 200);
    ProxyOptions o;
    o.order = c.proxy;
    TestProxy px(srv.display(), o);
    ASSERT_TRUE(px.Connect());
    ASSERT_GE(px.Start(), 0);
    const ByteOrder po{c.proxy == 'B'}, co{c.client == 'B'};
    Bytes setup, ev;
    ASSERT_TRUE(px.NewClient(4, &setup, c.client));
    uint32_t wid = co.Get32(setup.data() + 12) | 1;
    auto as = [&](uint8_t op, const Bytes& body) { px.SendAs(4, ProxiedReq(po, op, 0, body)); };
    Bytes cw;
    co.Put32(cw, wid);
    co.Put32(cw, plain.rootWindow());
    for (uint16_t v : {0, 0, 40, 30, 0, 1}) co.Put16(cw, v);  // x, y, size, border, InputOutput
    co.Put32(cw, 0);                                          // CopyFromParent
    co.Put32(cw, 0x800);                                      // the event mask:
    co.Put32(cw, 0x40);                                       // PointerMotion
    as(1, cw);
    Bytes w;
    co.Put32(w, wid);
    as(8, w);    // MapWindow
    as(43, {});  // GetInputFocus
    ASSERT_TRUE(px.NextReply(4, r));
    // A reply of more than 32 bytes: its length word in the proxy's order,
    // the rest in the client's.
    Bytes root;
    co.Put32(root, plain.rootWindow());
    as(15, root);  // QueryTree
    ASSERT_TRUE(px.NextReply(4, r));
    ASSERT_EQ(r[0], 1);
    ASSERT_GE(co.Get16(r.data() + 16), 1) << "the client's window at least";
    EXPECT_EQ(r.size(), 32u + 4 * co.Get16(r.data() + 16));
    EXPECT_EQ(co.Get32(r.data() + 32 + 4 * (co.Get16(r.data() + 16) - 1)), wid) << "the top child";
    as(43, {});
    ASSERT_TRUE(px.NextReply(4, r));
    const uint16_t seq = co.Get16(r.data() + 2);
    motion(5, 5);  // into the window; no allowance yet: dropped
    Bytes allow;
    po.Put32(allow, 10);
    px.SendAs(0, px.Lbx(7, allow));
    px.SendAs(0, px.Lbx(43, {}));
    ASSERT_TRUE(px.NextReply(0, r));

    motion(10, 10);
    motion(11, 12);
    ASSERT_TRUE(px.Next(4, ev));
    ASSERT_EQ(ev.size(), 32u);
    EXPECT_EQ(ev[0], 6) << "MotionNotify";
    EXPECT_EQ(co.Get16(ev.data() + 2), seq);
    EXPECT_EQ(co.Get32(ev.data() + 12), wid);
    EXPECT_EQ(co.Get16(ev.data() + 24), 10);
    EXPECT_EQ(co.Get16(ev.data() + 26), 10);
    EXPECT_EQ(ev[31], 0) << "the byte the short forms reuse";
    ASSERT_TRUE(px.Next(4, ev));
    ASSERT_EQ(ev.size(), 4u) << "the 4-byte form";
    EXPECT_EQ(ev[0], px.eventBase() + 1);
    EXPECT_EQ(ev[2], 1);
    EXPECT_EQ(ev[3], 2);

    as(127, {});  // NoOperation
    as(43, {});
    ASSERT_TRUE(px.NextReply(4, r));
    motion(9, 15);
    ASSERT_TRUE(px.Next(4, ev));
    ASSERT_EQ(ev.size(), 8u) << "the 8-byte form";
    EXPECT_EQ(ev[0], px.eventBase());
    EXPECT_EQ(ev[1], LbxMotionDeltaEvent);
    EXPECT_EQ(static_cast<int8_t>(ev[2]), -2);
    EXPECT_EQ(ev[3], 3);
    EXPECT_LT(po.Get16(ev.data() + 4), 30000) << "milliseconds since the last motion";
    EXPECT_EQ(po.Get16(ev.data() + 6), 2) << "two requests ran between them";

    ASSERT_FALSE(px.markers.empty());
    EXPECT_EQ(px.markers.front(), SwitchMarker(po, px.eventBase(), 4)) << "before the client's set-up";
    bool toControl = false;
    for (const Bytes& m : px.markers) {
      toControl |= m == SwitchMarker(po, px.eventBase(), 0);
      EXPECT_TRUE(m == SwitchMarker(po, px.eventBase(), 0) || m == SwitchMarker(po, px.eventBase(), 4));
    }
    EXPECT_TRUE(toControl) << "back to the proxy's own replies";
  }
}

// The answers to each option a proxy may propose, byte for byte in the
// StartProxy reply, whose header is in the proxy's order.
TEST(LbxProxy, OptionAnswersInEitherByteOrder) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  auto opt = [](uint8_t code, Bytes v) {
    Bytes b{code, static_cast<uint8_t>(v.size() + 2)};
    b.insert(b.end(), v.begin(), v.end());
    return b;
  };
  auto list = [](std::vector<Bytes> opts) {
    Bytes b{static_cast<uint8_t>(opts.size())};
    for (const Bytes& o : opts) b.insert(b.end(), o.begin(), o.end());
    return b;
  };
  auto named = [](std::string s) {
    Bytes b{static_cast<uint8_t>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  auto cat = [](std::vector<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  struct Case {
    const char* what;
    Bytes options;
    int answered;
    Bytes answers;            // from byte 8
    bool compressed = false;  // XC-ZLIB accepted: the stream is not followed
  } cases[] = {
      {"no options", {0}, 0, {}},
      {"both delta caches, the second off",
       list({opt(0, {0, 0, 8, 0, 0, 16}), opt(1, {0, 0, 4, 0, 0, 0})}),
       2,
       {0, 4, 8, 16, 1, 4, 0, 0}},
      {"XC-ZLIB second of two compressors",
       list({opt(2, cat({{2}, named("ABCD"), {1}, named("XC-ZLIB"), {3, 1, 6}}))}),
       1,
       {0, 3, 1},
       true},
      {"no compressor known", list({opt(2, cat({{1}, named("ABCD"), {1}}))}), 0, {}},
      {"the bitmap method by a prefix of its name",
       list({opt(3, cat({{2}, named("NONE"), named("XC-Fax")}))}),
       1,
       {0, 5, 1, 1, 2}},
      {"a name longer than the bitmap method's", list({opt(3, cat({{1}, named("XC-FaxG42D+")}))}), 1, {0, 3, 0}},
      {"no bitmap methods", list({opt(3, {0})}), 1, {0, 3, 0}},
      {"pixmap methods", list({opt(4, cat({{1}, named("ABCD"), {0xFF, 1, 8}}))}), 1, {0, 3, 0}},
      {"message compression and tags off", list({opt(5, {0}), opt(6, {0})}), 2, {0, 3, 0, 1, 3, 0}},
      {"the colormap algorithm", list({opt(7, cat({{2}, named("ABC"), named("XC-CMAP")}))}), 1, {0, 3, 1}},
      {"unknown codes skipped", list({opt(9, {1, 2, 3}), opt(5, {1})}), 1, {1, 3, 1}},
      {"a malformed list: the defaults", {2, 5, 3, 1, 0, 9}, 255, {}},
      {"eight answers filling 24 bytes", list(std::vector<Bytes>(8, opt(6, {1}))), 8,
       cat(std::vector<Bytes>{{0, 3, 1}, {1, 3, 1}, {2, 3, 1}, {3, 3, 1}, {4, 3, 1}, {5, 3, 1}, {6, 3, 1}, {7, 3, 1}})},
      // 30 bytes of answers: the reply goes in whole words, as its length
      // says, and the stream stays in step.
      {"ten answers padded to a word", list(std::vector<Bytes>(10, opt(6, {1}))), 10,
       cat(std::vector<Bytes>{{0, 3, 1},
                              {1, 3, 1},
                              {2, 3, 1},
                              {3, 3, 1},
                              {4, 3, 1},
                              {5, 3, 1},
                              {6, 3, 1},
                              {7, 3, 1},
                              {8, 3, 1},
                              {9, 3, 1}})},
  };
  for (char order : {'l', 'B'}) {
    const ByteOrder po{order == 'B'};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", byte order " + order);
      ProxyOptions o;
      o.order = order;
      TestProxy px(srv.display(), o);
      ASSERT_TRUE(px.Connect());
      Bytes r;
      ASSERT_EQ(px.Start(&c.options, &r), c.answered);
      size_t total = std::max<size_t>(32, (8 + c.answers.size() + 3) & ~size_t{3});
      ASSERT_EQ(r.size(), total);
      EXPECT_EQ(po.Get16(r.data() + 2), 2) << "the sequence number";
      EXPECT_EQ(po.Get32(r.data() + 4), (total - 32) / 4);
      Bytes want = c.answers;
      want.resize(total - 8, 0);
      EXPECT_EQ(Bytes(r.begin() + 8, r.end()), want);
      if (c.compressed) continue;
      px.SendAs(0, px.Lbx(43, {}));
      ASSERT_TRUE(px.NextReply(0, r)) << "the proxy's Sync after the reply";
      EXPECT_EQ(r.size(), 32u);
      EXPECT_EQ(r[0], 1);
      EXPECT_EQ(po.Get16(r.data() + 2), 2) << "the proxy's own Sync counts no request";
    }
  }
}

// XC-ZLIB frames both ways, delta coding both ways and a coded bitmap that
// goes round the compressor, for a proxy of either byte order: the frame
// headers hold the flag and a 12-bit length and nothing else, the LBX
// events' lengths and ids are in the proxy's order.
TEST(LbxProxy, CompressedStreamInEitherByteOrder) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  for (char order : {'l', 'B'}) {
    SCOPED_TRACE(std::string("byte order ") + order);
    const ByteOrder po{order == 'B'};
    ProxyOptions o{16, 16, 6, true, true, order};
    TestProxy px(srv.display(), o);
    ASSERT_TRUE(px.Connect());
    ASSERT_EQ(px.Start(), 6);
    Bytes setup, r;
    ASSERT_TRUE(px.NewClient(2, &setup));
    auto as = [&](uint8_t op, uint8_t data, const Bytes& body) { px.SendAs(2, ProxiedReq(po, op, data, body)); };
    const std::string name = std::string("LBXSTREAM") + order;
    Bytes ia;
    po.Put16(ia, static_cast<uint16_t>(name.size()));
    po.Put16(ia, 0);
    ia.insert(ia.end(), name.begin(), name.end());
    as(16, 0, ia);
    ASSERT_TRUE(px.NextReply(2, r));
    ASSERT_EQ(r[0], 1);
    EXPECT_EQ(po.Get32(r.data() + 8), plain.InternAtom(name, true));
    // The same request as a delta: its last byte one further.
    px.SendDeltaAs(2, px.CachedIndexOfLast(), {static_cast<uint8_t>(8 + name.size() - 1), 1});
    ASSERT_TRUE(px.NextReply(2, r));
    ASSERT_EQ(r[0], 1);
    std::string next = name;
    next.back()++;
    EXPECT_EQ(po.Get32(r.data() + 8), plain.InternAtom(next, true));
    // A frame of raw bytes among the compressed ones.
    px.sendRaw = true;
    next.back()++;
    Bytes raw;
    po.Put16(raw, static_cast<uint16_t>(next.size()));
    po.Put16(raw, 0);
    raw.insert(raw.end(), next.begin(), next.end());
    as(16, 0, raw);
    px.sendRaw = false;
    ASSERT_TRUE(px.NextReply(2, r));
    ASSERT_EQ(r[0], 1);
    EXPECT_EQ(po.Get32(r.data() + 8), plain.InternAtom(next, true));
    int before = px.deltaEventsSeen;
    for (int i = 0; i < 3; ++i) {
      as(43, 0, {});
      ASSERT_TRUE(px.NextReply(2, r));
      EXPECT_EQ(po.Get16(r.data() + 2), 4 + i);
    }
    EXPECT_GE(px.deltaEventsSeen - before, 2);

    // A bitmap coded with T.6 in through LBX PutImage and back from LBX
    // GetImage, that reply in a frame of its own.
    uint32_t bm = po.Get32(setup.data() + 12) | 4, gc = bm + 1;
    Bytes cp;
    po.Put32(cp, bm);
    po.Put32(cp, plain.rootWindow());
    po.Put16(cp, 128);
    po.Put16(cp, 32);
    as(53, 1, cp);
    Bytes cg;
    po.Put32(cg, gc);
    po.Put32(cg, bm);
    po.Put32(cg, 0);
    as(55, 0, cg);
    Bytes image(16 * 32, 0xFF);
    for (int row = 0; row < 32; ++row)
      for (int col = 30 - row / 2; col < 90; ++col)
        image[size_t(row) * 16 + col / 8] &= static_cast<uint8_t>(~(0x80 >> (col % 8)));
    Bytes coded(image.size() * 4);
    uint64_t codedLen = 0;
    Bytes src = image;
    ASSERT_EQ(LbxG4EncodeBitmap(src.data(), coded.data(), coded.size(), src.size(), 128, 16, false, &codedLen), 0);
    coded.resize(codedLen);
    Bytes pi{2, 0xFF, static_cast<uint8_t>(0x80 | (2 << 5)), 128, 32, 0, 0};
    po.Put32(pi, bm);
    po.Put32(pi, gc);
    pi.insert(pi.end(), coded.begin(), coded.end());
    px.SendAs(2, px.Lbx(33, pi));
    Bytes gi;
    po.Put32(gi, bm);
    for (uint16_t v : {0, 0, 128, 32}) po.Put16(gi, v);
    po.Put32(gi, 0xFFFFFFFF);
    gi.insert(gi.end(), {2, 0, 0, 0});
    int rawBefore = px.rawPackets;
    px.SendAs(2, px.Lbx(34, gi));
    ASSERT_TRUE(px.NextReply(2, r));
    ASSERT_EQ(r[0], 1) << "GetImage of the bitmap";
    EXPECT_EQ(r[1], 1) << "its depth";
    EXPECT_EQ(po.Get32(r.data() + 8), image.size() / 4);
    ASSERT_EQ(r[16], 2) << "coded with the negotiated method";
    Bytes got(image.size());
    EXPECT_EQ(LbxG4DecodeBitmap(r.data() + 32, r.size() - 32, got.data(), got.size(), 128, 16, false), got.size());
    EXPECT_EQ(got, image);
    EXPECT_GT(px.rawPackets, rawBefore) << "a coded image bypasses the compressor";
    EXPECT_GT(px.compressedPackets, 0);
    EXPECT_EQ(px.strayFrameBits, 0);
    ASSERT_FALSE(px.markers.empty());
    for (const Bytes& m : px.markers)
      EXPECT_TRUE(m == SwitchMarker(po, px.eventBase(), 0) || m == SwitchMarker(po, px.eventBase(), 2));
  }
}

}  // namespace

// A new client's set-up words (its id base, then each root's event masks)
// in the client's order after the prefix, its length in the proxy's; and a
// big request, its length words in the proxy's order, that the server
// frames whole in the proxy's buffer when input switches to another client
// after it.
TEST(LbxProxy, SetUpWordsAndBigRequestsInEitherByteOrder) {
  Server srv(LbxServer());
  ASSERT_TRUE(srv.ready());
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  uint32_t root = plain.rootWindow();
  Bytes cw;
  P32(cw, root);
  P32(cw, 0x800);       // the event mask
  P32(cw, 0x00420000);  // PropertyChange, StructureNotify
  plain.Send(Req(2, 0, cw));
  Bytes r;
  P32(r, root);
  plain.Send(Req(3, 0, r));
  Bytes attr;
  ASSERT_TRUE(plain.ReadReplyOrError(attr));
  ASSERT_EQ(attr[0], 1);
  uint32_t rootMasks = G32(attr.data() + 32), idMask = G32(plain.setup().data() + 8);
  ASSERT_NE(rootMasks & 0x00400000u, 0u);
  struct Case {
    char proxy, client;
  } cases[] = {{'l', 'l'}, {'l', 'B'}, {'B', 'B'}, {'B', 'l'}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("proxy ") + c.proxy + ", client " + c.client);
    ByteOrder pr{c.proxy == 'B'}, cl{c.client == 'B'};
    ProxyOptions o;
    o.order = c.proxy;
    TestProxy px(srv.display(), o);
    ASSERT_TRUE(px.Connect());
    ASSERT_GE(px.Start(), 0);
    Bytes setup;
    ASSERT_TRUE(px.NewClient(3, &setup, c.client));
    ASSERT_EQ(setup.size(), 20u) << "one screen";
    EXPECT_EQ(pr.Get16(setup.data() + 6), 3);
    uint32_t base = cl.Get32(setup.data() + 12);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(base & idMask, 0u) << "an id base";
    EXPECT_EQ(cl.Get32(setup.data() + 16), rootMasks);
    ASSERT_TRUE(px.NewClient(4, &setup, c.client));

    // BIG-REQUESTS on the control connection and for client 4.
    Bytes qe;
    px.raw().Put16(qe, 12);
    px.raw().Put16(qe, 0);
    qe.insert(qe.end(), {'B', 'I', 'G', '-', 'R', 'E', 'Q', 'U', 'E', 'S', 'T', 'S'});
    px.SendAs(0, px.raw().Request(98, 0, qe));
    ASSERT_TRUE(px.NextReply(0, r));
    ASSERT_EQ(r[8], 1) << "BIG-REQUESTS";
    uint8_t bigMajor = r[9];
    px.SendAs(0, px.raw().Request(bigMajor, 0, {}));
    ASSERT_TRUE(px.NextReply(0, r));
    ASSERT_EQ(r[0], 1);
    px.SendAs(4, ProxiedReq(pr, bigMajor, 0, {}));
    ASSERT_TRUE(px.NextReply(4, r));
    ASSERT_EQ(r[0], 1);
    px.SendAs(3, ProxiedReq(pr, 43, 0, {}));  // GetInputFocus: input is with 3
    ASSERT_TRUE(px.NextReply(3, r));

    // One write: to client 4, its ChangeProperty in the big form, back to
    // client 3 and a round trip there.
    std::string name = "LBX_BIG_REQ_" + std::to_string(n++);
    uint32_t atom = plain.InternAtom(name);
    Bytes big{18, 0};
    pr.Put16(big, 0);
    pr.Put32(big, 9);
    for (uint32_t v : {root, atom, 31u}) cl.Put32(big, v);  // STRING
    big.insert(big.end(), {8, 0, 0, 0});
    cl.Put32(big, 8);
    big.insert(big.end(), {'b', 'i', 'g', '-', 'f', 'o', 'r', 'm'});
    Bytes batch, sw;
    pr.Put32(sw, 4);
    Bytes s = px.Lbx(3, sw);
    batch.insert(batch.end(), s.begin(), s.end());
    batch.insert(batch.end(), big.begin(), big.end());
    sw.clear();
    pr.Put32(sw, 3);
    s = px.Lbx(3, sw);
    batch.insert(batch.end(), s.begin(), s.end());
    Bytes focus = ProxiedReq(pr, 43, 0, {});
    batch.insert(batch.end(), focus.begin(), focus.end());
    ASSERT_TRUE(px.raw().SendRaw(batch.data(), batch.size()));
    ASSERT_TRUE(px.NextReply(3, r, 5000)) << "the request after the big one runs";
    EXPECT_EQ(r[0], 1);
    Bytes gp;
    for (uint32_t v : {root, atom, 0u, 0u, 10u}) P32(gp, v);
    plain.Send(Req(20, 0, gp));
    ASSERT_TRUE(plain.ReadReplyOrError(r));
    ASSERT_EQ(r[0], 1);
    ASSERT_EQ(G32(r.data() + 16), 8u);
    EXPECT_EQ(std::string(r.begin() + 32, r.begin() + 40), "big-form");
    EXPECT_TRUE(px.Quiet(4, 200)) << "no error for the big request";
  }
}

// A dynamic colormap a proxy holds: allocations by a client of the other
// byte order, and a proxy of that order grabbing it, wait for the holder to
// let go and then run again in their own order; each answer agrees with a
// plain client's.
TEST(LbxProxy, WaitsForAColormapGrabInEitherByteOrder) {
  ServerOptions so = LbxServer();
  so.profile["PaletteEmulation"] = "1";  // a PseudoColor screen
  Server srv(so);
  ASSERT_TRUE(srv.ready());
  TestProxy holder(srv.display(), {});
  ASSERT_TRUE(holder.Connect());
  ASSERT_GE(holder.Start(), 0);
  Bytes setup, r;
  ASSERT_TRUE(holder.NewClient(1, &setup));
  RawX plain(srv.display());
  ASSERT_EQ(plain.Handshake(), 1);
  RawX big(srv.display(), 'B');
  ASSERT_EQ(big.Handshake(), 1);
  uint32_t cmap = plain.defaultColormap();
  Bytes id;
  P32(id, cmap);
  auto grab = [&]() {
    holder.SendAs(1, holder.Lbx(40, id));
    ASSERT_TRUE(holder.NextReply(1, r));
    ASSERT_EQ(r[0], 1) << "GrabCmap";
    ASSERT_FALSE(r[1] & 0x40) << "a dynamic map is grabbed";
  };
  auto handBack = [&]() {
    Bytes ev;
    ASSERT_TRUE(holder.NextLbxEvent(LbxReleaseCmapEvent, ev)) << "the holder is asked to let go";
    holder.SendAs(1, holder.Lbx(41, id));
  };
  // The core's allocations: the request's fields after the colormap, as
  // 16-bit values; the reply's fields compared, at 16 or 32 bits.
  struct Alloc {
    const char* name;
    uint8_t major, data;
    std::vector<uint16_t> fields;
    Bytes tail;  // AllocNamedColor's name
    std::vector<std::pair<size_t, int>> compared;
  };
  const Alloc allocs[] = {
      {"AllocColor", 84, 0, {0x1200, 0x3400, 0x5600, 0}, {}, {{8, 2}, {10, 2}, {12, 2}}},
      {"AllocNamedColor", 85, 0, {4, 0}, {'b', 'l', 'u', 'e'}, {{12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 2}, {22, 2}}},
      {"AllocColorCells", 86, 0, {2, 1}, {}, {{8, 2}, {10, 2}}},
      {"AllocColorPlanes", 87, 0, {1, 1, 1, 1}, {}, {{8, 2}}},
  };
  for (const Alloc& a : allocs) {
    SCOPED_TRACE(a.name);
    auto body = [&](const RawX& x) {
      Bytes b;
      x.Put32(b, cmap);
      for (uint16_t v : a.fields) x.Put16(b, v);
      b.insert(b.end(), a.tail.begin(), a.tail.end());
      return x.Request(a.major, a.data, b);
    };
    grab();
    ASSERT_TRUE(big.Send(body(big)));
    handBack();
    Bytes got, want;
    ASSERT_TRUE(big.ReadReplyOrError(got));
    ASSERT_EQ(got[0], 1) << "error " << int(got[1]);
    ASSERT_TRUE(plain.Send(body(plain)));
    ASSERT_TRUE(plain.ReadReplyOrError(want));
    ASSERT_EQ(want[0], 1);
    EXPECT_EQ(got.size(), want.size());
    for (auto [at, width] : a.compared)
      EXPECT_EQ(width == 2 ? big.Get16(got.data() + at) : big.Get32(got.data() + at),
                width == 2 ? G16(want.data() + at) : G32(want.data() + at))
          << "byte " << at;
  }

  // LBX's GrabCmap from a proxy of the other order waits the same way.
  ProxyOptions o;
  o.order = 'B';
  TestProxy other(srv.display(), o);
  ASSERT_TRUE(other.Connect());
  ASSERT_GE(other.Start(), 0);
  ASSERT_TRUE(other.NewClient(2, &setup));
  grab();
  Bytes bid;
  other.raw().Put32(bid, cmap);
  other.SendAs(2, other.Lbx(40, bid));
  handBack();
  ASSERT_TRUE(other.NextReply(2, r));
  ASSERT_EQ(r[0], 1) << "GrabCmap after the wait";
  EXPECT_FALSE(r[1] & 0x40);
}
