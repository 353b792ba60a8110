// Framing requests out of buffered input: ordinary, zero-length and big
// requests, without a socket behind them.
#include <gtest/gtest.h>

#include <vector>

#include "core/os/connection.h"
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

}  // namespace
