// Framing requests out of buffered input: ordinary, zero-length and big
// requests, without a socket behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/xalloc.h"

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
  FakeClient c(true);
  c.Feed(BigRequest(5, 12));
  ASSERT_EQ(ReadNextRequest(&c.client), 20);
  EXPECT_EQ(c.client.reqLen, 4u);
  RewindCurrentRequest(&c.client);
  ASSERT_EQ(ReadNextRequest(&c.client), 20);
  EXPECT_EQ(c.client.reqLen, 4u);
  EXPECT_EQ(c.client.requestBuffer[4], 0xAB);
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

}  // namespace
