// Event swappers: every core event (and the error packet) built in the
// server's order becomes the protocol's most-significant-byte-first
// encoding, with the unused bytes left zero; events without a swapper never
// reach a client of the other byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/protocol/events.h"
#include "core/protocol/swap.h"
#include "output_capture.h"
#include "wire_layout.h"

using namespace xt_harness;
using xt_test::CapturedClient;

namespace {

struct EventCase {
  int code;
  int detail;  // ClientMessage: the format
};

std::vector<EventCase> Cases() {
  std::vector<EventCase> v;
  for (const NamedLayout& e : EventLayouts()) v.push_back({e.code, 0});
  for (int format : {8, 16, 32, 0, 7}) v.push_back({33, format});
  return v;
}

TEST(EventSwappers, EveryCoreEventGoesOutMostSignificantByteFirst) {
  InitEventSwapVector();
  for (const EventCase& c : Cases()) {
    WireLayout l = ExpandLayout(EventLayout(c.code, c.detail));
    ASSERT_EQ(l.bytes, 32u) << c.code;
    std::map<size_t, uint32_t> fixed{{0, static_cast<uint32_t>(c.code)}};
    if (c.code == 33) fixed[1] = static_cast<uint32_t>(c.detail);
    WirePacket p = BuildPacket(l, fixed, static_cast<uint32_t>(c.code + c.detail));
    ZeroUnused(p.msb, l);
    EventSwapProc swap = CoreEventSwapper(c.code);
    ASSERT_NE(swap, nullptr) << c.code;
    EXPECT_EQ(EventSwapVector[c.code], swap) << c.code;
    ProtocolEvent from, to{};
    std::memcpy(from.bytes, p.lsb.data(), 32);
    swap(&from, &to);
    EXPECT_EQ(std::vector<uint8_t>(to.bytes, to.bytes + 32), p.msb) << c.code << " " << c.detail;
  }
  for (int code : {1, 35, 63, 64, 127}) {
    EXPECT_EQ(CoreEventSwapper(code), nullptr) << code;
    EXPECT_EQ(EventSwapVector[code], nullptr) << code;
  }
}

TEST(EventSwappers, AClientOfTheOtherOrderGetsSwappedEventsAndNoneWithoutASwapper) {
  InitEventSwapVector();
  WireLayout l = ExpandLayout(EventLayout(33, 16));
  WirePacket msg = BuildPacket(l, {{0, 0x80 | 33}, {1, 16}}, 3);  // sent with SendEvent
  ZeroUnused(msg.msb, l);
  ProtocolEvent events[3];
  std::memcpy(events[0].bytes, msg.lsb.data(), 32);
  std::memset(events[1].bytes, 0x5A, 32);
  events[1].bytes[0] = 40;  // no swapper: dropped, the rest goes on
  std::memcpy(events[2].bytes, msg.lsb.data(), 32);
  CapturedClient out;
  WriteClientEvents(&out.client, 3, events);
  std::vector<uint8_t> expected = msg.msb;
  expected.insert(expected.end(), msg.msb.begin(), msg.msb.end());
  EXPECT_EQ(out.Written(), expected);
  EXPECT_EQ(out.client.noClientException, 0);
  // The same events to a client of the server's order go out as they are.
  CapturedClient native(false);
  WriteClientEvents(&native.client, 1, events);
  EXPECT_EQ(native.Written(), msg.lsb);
}

}  // namespace
