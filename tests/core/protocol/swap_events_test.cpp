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

// The error packet (code 0) and every core event; ClientMessage's data by
// each of its formats.
std::vector<EventCase> Cases() {
  std::vector<EventCase> v = {{0, 0}};
  for (int code = 2; code <= 34; ++code)
    if (code != 33) v.push_back({code, 0});
  for (int format : {8, 16, 32, 0, 7}) v.push_back({33, format});
  return v;
}

const xt::wire::WireLayout& LayoutOf(int code) {
  return *(code ? xt::wire::EventLayout(static_cast<uint8_t>(code)) : xt::wire::ErrorLayout(1));
}

TEST(EventSwappers, EveryCoreEventGoesOutMostSignificantByteFirst) {
  InitEventSwapVector();
  for (const EventCase& c : Cases()) {
    ASSERT_EQ(LayoutOf(c.code).fixedBytes, 32u) << c.code;
    std::map<size_t, uint32_t> fixed{{0, static_cast<uint32_t>(c.code)}};
    if (c.code == 33) fixed[1] = static_cast<uint32_t>(c.detail);
    WirePacket p = BuildPacket(LayoutOf(c.code), 32, fixed, static_cast<uint32_t>(c.code + c.detail));
    ASSERT_EQ(CoveredBytes(p.layout), 32u) << c.code;
    ZeroUnused(p.msb, p.layout);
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
  WirePacket msg = BuildPacket(LayoutOf(33), 32, {{0, 0x80 | 33}, {1, 16}}, 3);  // sent with SendEvent
  ZeroUnused(msg.msb, msg.layout);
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
