// Framing requests out of buffered input: ordinary, zero-length and big
// requests, without a socket behind them and read from a real one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/xalloc.h"
#include "harness.h"
#include "platform/comms/comms.h"

namespace {

struct FakeClient {
  ConnectionRecord conn{};
  ClientRecord client{};
  FakeClient(bool big, bool swapped = false) {
    conn.fd = -1;  // any read of the socket fails
    client.osPrivate = &conn;
    client.bigRequests = big;
    client.swapped = swapped;
  }
  ~FakeClient() { ReleaseConnectionBuffers(&conn); }
  void Feed(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(AppendToClientInput(&client, bytes.data(), static_cast<int>(bytes.size())), 1);
  }
};

std::vector<uint8_t> BigRequest(uint32_t words32, size_t bodyBytes) {
  std::vector<uint8_t> r = {130, 7, 0, 0, static_cast<uint8_t>(words32), static_cast<uint8_t>(words32 >> 8),
                            static_cast<uint8_t>(words32 >> 16), static_cast<uint8_t>(words32 >> 24)};
  r.resize(8 + bodyBytes, 0xAB);
  return r;
}

TEST(ReadNextRequest, OrdinaryAndZeroLengthRequests) {
  FakeClient c(false);
  c.Feed({127, 0, 1, 0, 16, 1, 3, 0, 4, 0, 0, 0, 'A', 'B', 'C', 'D', 127, 0, 0, 0});
  EXPECT_EQ(ReadNextRequest(&c.client), 4);
  EXPECT_EQ(c.client.reqLen, 1u);
  EXPECT_EQ(ReadNextRequest(&c.client), 12);
  EXPECT_EQ(c.client.requestBuffer[0], 16);
  EXPECT_EQ(c.client.reqLen, 3u);
  // A length of 0 without BIG-REQUESTS: four bytes, request length 0.
  EXPECT_EQ(ReadNextRequest(&c.client), 4);
  EXPECT_EQ(c.client.reqLen, 0u);
  // Nothing left: the (absent) socket read fails.
  EXPECT_EQ(ReadNextRequest(&c.client), -1);
}

TEST(ReadNextRequest, BigRequestLengths) {
  struct Case {
    uint32_t words;
    size_t body;
    int expected;
    uint32_t reqLen;
  } cases[] = {
      {70000, 70000 * 4 - 8, 280000, 69999},
      // A big request is at least its two header words: shorter ones are
      // read over and come out as length 0, which handlers refuse.
      {0, 0, 8, 0},
      {1, 0, 8, 0},
      {2, 0, 8, 1},
      {0x40000001u, 16, -1, 0},  // 4 GB: refused, never an overflow
      {0x100001, 16, -1, 0},     // one word past the 4 MB limit
  };
  for (auto& t : cases) {
    FakeClient c(true);
    c.Feed(BigRequest(t.words, t.body));
    int r = ReadNextRequest(&c.client);
    EXPECT_EQ(r, t.expected) << t.words;
    if (r > 0) {
      EXPECT_EQ(c.client.reqLen, t.reqLen) << t.words;
      // The extra length word is gone: the header sits right before the body.
      EXPECT_EQ(c.client.requestBuffer[0], 130);
      EXPECT_EQ(c.client.requestBuffer[1], 7);
    }
  }
}

TEST(ReadNextRequest, RewindGivesTheSameBigRequestAgain) {
  // In either byte order, with a request behind it that keeps its place.
  for (bool swapped : {false, true}) {
    FakeClient c(true, swapped);
    std::vector<uint8_t> bytes = BigRequest(5, 12);
    if (swapped) std::reverse(bytes.begin() + 4, bytes.begin() + 8);
    bytes.insert(bytes.end(), {127, 0, 1, 0});
    if (swapped) std::swap(bytes[bytes.size() - 2], bytes[bytes.size() - 1]);
    c.Feed(bytes);
    ASSERT_EQ(ReadNextRequest(&c.client), 20) << swapped;
    EXPECT_EQ(c.client.reqLen, 4u) << swapped;
    RewindCurrentRequest(&c.client);
    ASSERT_EQ(ReadNextRequest(&c.client), 20) << swapped;
    EXPECT_EQ(c.client.reqLen, 4u) << swapped;
    EXPECT_EQ(c.client.requestBuffer[0], 130) << swapped;
    EXPECT_EQ(c.client.requestBuffer[4], 0xAB) << swapped;
    ASSERT_EQ(ReadNextRequest(&c.client), 4) << swapped;
    EXPECT_EQ(c.client.requestBuffer[0], 127) << swapped;
  }
}

TEST(ReadNextRequest, SwappedLengths) {
  FakeClient c(false, /*swapped=*/true);
  c.Feed({127, 0, 0, 2, 1, 2, 3, 4});
  EXPECT_EQ(ReadNextRequest(&c.client), 8);
  EXPECT_EQ(c.client.reqLen, 2u);
}

// One request of a stream as a plain reading of the protocol frames it.
struct Framed {
  size_t offset;      // where it starts in the stream
  size_t bytes;       // what it takes of the stream
  uint32_t reqLen;    // the length the handlers see
  size_t bodyOffset;  // where its words after the header start in the stream
};

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<Framed> requests;
};

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x, bool swapped) {
  v[at] = static_cast<uint8_t>(swapped ? x >> 8 : x);
  v[at + 1] = static_cast<uint8_t>(swapped ? x : x >> 8);
}

// A mixed run: one-word and longer ordinary requests, the longest ordinary
// length, zero lengths (a bare four bytes without BIG-REQUESTS), and big
// requests of every kind, short ones included, each body numbered so that
// a misplaced request shows. Without `longOnes` the longest requests stay
// under a few hundred words, so that a stream fed a byte at a time stays
// small.
Stream MixedStream(unsigned seed, bool big, bool swapped, bool longOnes) {
  std::mt19937 rng(seed);
  Stream s;
  for (int i = 0; i < 400; ++i) {
    size_t at = s.bytes.size();
    unsigned kind = rng() % 10;
    Framed f{at, 0, 0, at + 4};
    uint8_t major = static_cast<uint8_t>(1 + rng() % 127);
    if (kind == 9 && big) {
      // Big: 0 in the 16-bit length, then a 32-bit count that counts itself.
      uint32_t choices[] = {0, 1, 2, 3, 17, longOnes ? 16384 + rng() % 50000 : 100 + rng() % 300};
      uint32_t words = choices[rng() % 6];
      size_t total = words < 2 ? 8 : size_t{words} * 4;
      s.bytes.resize(at + total);
      s.bytes[at] = major;
      s.bytes[at + 1] = static_cast<uint8_t>(i);
      Put16(s.bytes, at + 2, 0, swapped);
      Put16(s.bytes, at + 4, static_cast<uint16_t>(swapped ? words >> 16 : words), swapped);
      Put16(s.bytes, at + 6, static_cast<uint16_t>(swapped ? words : words >> 16), swapped);
      for (size_t k = at + 8; k < at + total; ++k) s.bytes[k] = static_cast<uint8_t>(k * 7 + i);
      f.bytes = total;
      f.reqLen = words < 2 ? 0 : words - 1;
      f.bodyOffset = at + 8;
    } else if (kind == 8 && !big) {
      s.bytes.insert(s.bytes.end(), {major, static_cast<uint8_t>(i), 0, 0});
      f.bytes = 4;
      f.reqLen = 0;
    } else {
      uint32_t longest = longOnes ? 65535 : 300;
      uint32_t words = kind == 7 ? (rng() % 4 == 0 ? longest : 1 + rng() % (longest / 30)) : 1 + rng() % 6;
      s.bytes.resize(at + words * 4);
      s.bytes[at] = major;
      s.bytes[at + 1] = static_cast<uint8_t>(i);
      Put16(s.bytes, at + 2, static_cast<uint16_t>(words), swapped);
      for (size_t k = at + 4; k < at + words * 4; ++k) s.bytes[k] = static_cast<uint8_t>(k * 7 + i);
      f.bytes = words * 4;
      f.reqLen = words;
    }
    s.requests.push_back(f);
  }
  return s;
}

// Mixed runs fed in pieces of many sizes: each request is framed as the
// plain reading frames it (length, the handlers' length, header and body in
// place), a turn is offered to the others whenever the next request is not
// whole yet, and at least every ten requests in a row.
TEST(ReadNextRequest, MixedRunsInPiecesFrameAsTheProtocolReads) {
  struct Case {
    bool big;
    bool swapped;
    size_t piece;  // 0: all at once
  } cases[] = {
      {false, false, 0}, {true, false, 0}, {true, true, 0},   {false, true, 0},  {true, false, 1},
      {false, false, 3}, {true, true, 7},  {true, false, 13}, {false, true, 4096}, {true, false, 16384},
      {true, true, 65536},
  };
  for (const Case& t : cases) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << "big " << t.big << " swapped " << t.swapped << " piece " << t.piece
                                      << " seed " << seed);
      Stream s = MixedStream(seed, t.big, t.swapped, t.piece == 0 || t.piece >= 4096);
      FakeClient c(t.big, t.swapped);
      size_t fed = 0, next = 0;
      int inARow = 0;
      std::mt19937 rng(seed);
      while (next < s.requests.size()) {
        size_t piece = t.piece ? t.piece + rng() % t.piece : s.bytes.size();
        size_t upTo = std::min(s.bytes.size(), fed + piece);
        std::vector<uint8_t> part(s.bytes.begin() + static_cast<long>(fed), s.bytes.begin() + static_cast<long>(upTo));
        c.Feed(part);
        fed = upTo;
        while (next < s.requests.size() && s.requests[next].offset + s.requests[next].bytes <= fed) {
          const Framed& f = s.requests[next];
          DispatchYield = false;
          int r = ReadNextRequest(&c.client);
          ASSERT_EQ(r, static_cast<int>(f.bytes)) << "request " << next;
          ASSERT_EQ(c.client.reqLen, f.reqLen) << "request " << next;
          const uint8_t* got = c.client.requestBuffer;
          ASSERT_EQ(got[0], s.bytes[f.offset]) << "request " << next;
          ASSERT_EQ(got[1], s.bytes[f.offset + 1]) << "request " << next;
          size_t body = f.offset + f.bytes - f.bodyOffset;
          ASSERT_EQ(std::memcmp(got + 4, s.bytes.data() + f.bodyOffset, body), 0) << "request " << next;
          bool nextWhole = next + 1 < s.requests.size() &&
                           s.requests[next + 1].offset + s.requests[next + 1].bytes <= fed;
          if (!nextWhole) EXPECT_TRUE(DispatchYield) << "request " << next;
          inARow = DispatchYield ? 0 : inARow + 1;
          ASSERT_LT(inARow, 10) << "request " << next;
          next++;
        }
      }
    }
  }
}

// The reader over a real socket of the local transport: the client end is
// a plain Unix socket the test writes, the server end the library's, read
// without blocking as the server reads it.
class SocketReader : public ::testing::Test {
 protected:
  void SetUp() override {
    display = xt_harness::ClaimDisplay(&lockFd);
    ASSERT_GE(display, 0);
    char tmpl[] = "/tmp/xt-reader-XXXXXX";
    tmp = mkdtemp(tmpl);
    xtplat::SetLocalSocketDirectory((tmp + "/x11").c_str());
    int err = 0;
    listener = RadSocket(RAD_AF_LOCAL, RAD_SOCK_STREAM, 0, &err);
    ASSERT_GE(listener, 0);
    std::array<uint8_t, 4> a{};
    uint16_t family = RAD_AF_LOCAL, port = static_cast<uint16_t>(6000 + display);
    std::memcpy(a.data(), &family, 2);
    std::memcpy(a.data() + 2, &port, 2);
    ASSERT_EQ(RadBind(listener, a.data(), 4, &err), 0) << err;
    ASSERT_EQ(RadListen(listener, 1, &err), 0);
    peer = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::snprintf(un.sun_path, sizeof un.sun_path, "%s/x11/X%d", tmp.c_str(), display);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    server = RadAccept(listener, nullptr, nullptr, &err);
    ASSERT_GE(server, 0);
    uint32_t on = 1;
    ASSERT_EQ(RadControl(server, RAD_FIONBIO, &on, &err), 0);
  }
  void TearDown() override {
    if (peer >= 0) close(peer);
    xtplat::CloseAllCommsSocketsForTest();
    xtplat::SetLocalSocketDirectory(nullptr);
    xt_harness::ReleaseDisplay(display, lockFd);
    std::string cmd = "rm -rf " + tmp;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Writes all of the bytes (each write is taken whole by the socket here).
  void Send(const uint8_t* p, size_t n) {
    while (n) {
      ssize_t w = write(peer, p, n);
      ASSERT_GT(w, 0);
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void Send(const std::vector<uint8_t>& v) { Send(v.data(), v.size()); }
  int display = -1, lockFd = -1, listener = -1, server = -1, peer = -1;
  std::string tmp;
};

// An ordinary request of `words` words whose body is numbered by `tag`.
std::vector<uint8_t> Request(uint16_t words, uint8_t tag, bool swapped) {
  std::vector<uint8_t> r(size_t{words} * 4);
  r[0] = 72;
  r[1] = tag;
  Put16(r, 2, words, swapped);
  for (size_t k = 4; k < r.size(); ++k) r[k] = static_cast<uint8_t>(k * 3 + tag);
  return r;
}

// A request of an image's size that is already whole in the socket is
// handed out by the call that reads its first bytes, whether the input
// buffer is empty (its first read is of the buffer's 16 KB), holds the
// start of it, or was grown by a request before: never by a second call
// after a wait. Ordinary and big lengths, both byte orders.
TEST_F(SocketReader, WholeBigRequestsComeOutOfOneCall) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "own order");
    FakeClient c(true, swapped);
    c.conn.fd = server;
    std::vector<std::vector<uint8_t>> stream = {
        Request(10006, 1, swapped),  // 100 x 100 pixels of 32 bits
        Request(2, 2, swapped),      Request(10006, 3, swapped), Request(16000, 4, swapped),
        Request(1, 5, swapped),
    };
    // Big: 25,000 words behind a zero length.
    std::vector<uint8_t> big = Request(2, 6, swapped);
    big.resize(100000);
    Put16(big, 2, 0, swapped);
    Put16(big, 4, static_cast<uint16_t>(swapped ? 0 : 25000), swapped);
    Put16(big, 6, static_cast<uint16_t>(swapped ? 25000 : 0), swapped);
    stream.push_back(big);
    for (size_t i = 0; i < stream.size(); ++i) {
      Send(stream[i]);
      // The small ones ride with the next: they are read ahead together.
      if (stream[i].size() < 16) continue;
      for (size_t j = i; j > 0 && stream[j - 1].size() < 16; --j) {
        ASSERT_EQ(ReadNextRequest(&c.client), static_cast<int>(stream[j - 1].size())) << "request " << j - 1;
      }
      ASSERT_EQ(ReadNextRequest(&c.client), static_cast<int>(stream[i].size())) << "request " << i;
      const uint8_t* got = c.client.requestBuffer;
      EXPECT_EQ(got[1], stream[i][1]) << "request " << i;
      size_t skip = stream[i] == big ? 8 : 4;
      EXPECT_EQ(std::memcmp(got + 4, stream[i].data() + skip, stream[i].size() - skip), 0) << "request " << i;
    }
    EXPECT_EQ(ReadNextRequest(&c.client), 0);  // nothing more: would block
  }
}

// A buffer grown for big requests keeps its size while they keep coming,
// also when one arrives in parts, and shrinks back to 16 KB once small
// requests follow.
TEST_F(SocketReader, GrownBufferStaysForBigRequestsAndShrinksAfter) {
  FakeClient c(false);
  c.conn.fd = server;
  std::vector<uint8_t> image = Request(10006, 1, false);
  Send(image);
  ASSERT_EQ(ReadNextRequest(&c.client), 40024);
  ASSERT_NE(c.conn.input, nullptr);
  uint32_t grown = c.conn.input->size;
  EXPECT_GE(grown, 40024u);
  for (size_t part : {size_t{8000}, size_t{20}, size_t{3}}) {
    SCOPED_TRACE(part);
    Send(image.data(), part);
    EXPECT_EQ(ReadNextRequest(&c.client), 0);
    EXPECT_EQ(c.conn.input->size, grown);
    Send(image.data() + part, image.size() - part);
    ASSERT_EQ(ReadNextRequest(&c.client), 40024);
    EXPECT_EQ(std::memcmp(c.client.requestBuffer, image.data(), image.size()), 0);
    EXPECT_EQ(c.conn.input->size, grown);
  }
  std::vector<uint8_t> small;
  for (uint8_t k = 0; k < 5; ++k) {
    std::vector<uint8_t> r = Request(25, k, false);
    small.insert(small.end(), r.begin(), r.end());
  }
  Send(small);
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(ReadNextRequest(&c.client), 100);
    EXPECT_EQ(c.client.requestBuffer[1], k);
  }
  EXPECT_EQ(c.conn.input->size, 16384u);
}

// Images sent one after another and waiting in the socket are read
// together: the buffer grown for the first has room for those behind it,
// which come out of the following calls without another read.
TEST_F(SocketReader, ImagesWaitingBehindEachOtherAreReadTogether) {
  FakeClient c(false);
  c.conn.fd = server;
  std::vector<uint8_t> three;
  for (uint8_t k = 1; k <= 3; ++k) {
    std::vector<uint8_t> r = Request(10006, k, false);
    three.insert(three.end(), r.begin(), r.end());
  }
  Send(three);
  ASSERT_EQ(ReadNextRequest(&c.client), 40024);
  EXPECT_EQ(c.client.requestBuffer[1], 1);
  const InputBuffer* in = c.conn.input;
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->bufcnt - static_cast<uint32_t>(in->bufptr - in->buffer), 3u * 40024u);
  EXPECT_LE(in->size, 256u * 1024u);
  for (uint8_t k = 2; k <= 3; ++k) {
    ASSERT_EQ(ReadNextRequest(&c.client), 40024);
    EXPECT_EQ(c.client.requestBuffer[1], k);
    EXPECT_EQ(std::memcmp(c.client.requestBuffer, three.data() + (k - 1) * 40024, 40024), 0);
  }
  EXPECT_EQ(ReadNextRequest(&c.client), 0);
}

// Mixed runs written to the socket in pieces and read after each piece
// until the reader finds nothing whole: each request is framed as the plain
// reading of the protocol frames it, and none is held back once whole.
TEST_F(SocketReader, MixedRunsInPiecesFrameAsTheProtocolReads) {
  struct Case {
    bool big;
    bool swapped;
    size_t piece;
  } cases[] = {{true, false, 5000}, {true, true, 20000}, {false, false, 16384}, {false, true, 40000}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "big " << t.big << " swapped " << t.swapped << " piece " << t.piece);
    Stream s = MixedStream(7, t.big, t.swapped, true);
    FakeClient c(t.big, t.swapped);
    c.conn.fd = server;
    size_t fed = 0, next = 0;
    std::mt19937 rng(11);
    while (next < s.requests.size()) {
      size_t upTo = std::min(s.bytes.size(), fed + t.piece / 2 + rng() % t.piece);
      Send(s.bytes.data() + fed, upTo - fed);
      fed = upTo;
      for (;;) {
        int r = ReadNextRequest(&c.client);
        ASSERT_GE(r, 0) << "request " << next;
        if (r == 0) break;
        ASSERT_LT(next, s.requests.size());
        const Framed& f = s.requests[next];
        ASSERT_EQ(r, static_cast<int>(f.bytes)) << "request " << next;
        ASSERT_EQ(c.client.reqLen, f.reqLen) << "request " << next;
        const uint8_t* got = c.client.requestBuffer;
        ASSERT_EQ(got[1], s.bytes[f.offset + 1]) << "request " << next;
        ASSERT_EQ(std::memcmp(got + 4, s.bytes.data() + f.bodyOffset, f.offset + f.bytes - f.bodyOffset), 0)
            << "request " << next;
        next++;
      }
      // Everything whole has been handed out.
      ASSERT_TRUE(next == s.requests.size() || s.requests[next].offset + s.requests[next].bytes > fed)
          << "request " << next;
    }
  }
}

}  // namespace
