// Swapping for clients of the other byte order, against known packets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/os/dispatch.h"
#include "core/protocol/events.h"
#include "core/protocol/swap.h"
#include "core/protocol/xproto.h"
#include "tests/core/protocol/output_capture.h"
#include "tests/core/protocol/request_recorder.h"

using xt_test::CapturedClient;

namespace {

// ---- known packets ----
// Swapping by the generated layouts against packets written out byte by
// byte: what a client of the other order sends and what the handler must
// get, what the server builds and what that client must receive. Each
// case is one rule of swapping (lists, formats, embedded events, DECnet
// addresses, partial elements, wrong lengths, bytes that stay).

std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string HexOf(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += (i && i % 4 == 0 ? " " : "") + std::string(buf);
  }
  return s;
}

// A packet whose every byte is its own offset, but for the bytes given.
std::vector<uint8_t> Pattern(size_t bytes, const std::map<size_t, uint8_t>& set = {}) {
  std::vector<uint8_t> p(bytes);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i);
  for (auto [at, v] : set) p[at] = v;
  return p;
}

using xt_test::Recorded;
using KnownRequests = xt_test::RecordingHandlers;

constexpr int kRan = xt_test::kRecorded;

struct KnownRequest {
  const char* what;
  const char* client;  // as sent, most significant byte first
  int result;          // kRan: the handler ran on `server`; else the error, with `server` what is left
  const char* server;
  uint32_t errorValue;
};

TEST_F(KnownRequests, ComeToTheHandlerInTheServersOrder) {
  const KnownRequest cases[] = {
      {"CreateWindow, two values",
       "0118000a 00400001 00000123 0001 0002 0003 0004 0005 0001 00000021 00000802 00ff00fe 00000001", kRan,
       "01180a00 01004000 23010000 01000200 03000400 05000100 21000000 02080000 fe00ff00 01000000", 0},
      {"ChangeProperty, format 8", "12000007 00400001 00000027 0000001f 08000000 00000003 61626300", kRan,
       "12000700 01004000 27000000 1f000000 08000000 03000000 61626300", 0},
      {"ChangeProperty, format 16", "12000007 00400001 00000027 0000001f 10000000 00000002 01020304", kRan,
       "12000700 01004000 27000000 1f000000 10000000 02000000 02010403", 0},
      {"ChangeProperty, format 32", "12000007 00400001 00000027 0000001f 20000000 00000001 01020304", kRan,
       "12000700 01004000 27000000 1f000000 20000000 01000000 04030201", 0},
      {"ChangeProperty, format 7 is left", "12000007 00400001 00000027 0000001f 07000000 00000004 01020304", kRan,
       "12000700 01004000 27000000 1f000000 07000000 04000000 01020304", 0},
      {"SendEvent, ClientMessage of format 32",
       "1900000b 00400001 00ffffff 21200007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10 11121314", kRan,
       "19000b00 01004000 ffffff00 21200700 01004000 50010000 04030201 08070605 0c0b0a09 100f0e0d 14131211", 0},
      {"SendEvent, ClientMessage of format 16",
       "1900000b 00400001 00000000 21100007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10 11121314", kRan,
       "19000b00 01004000 00000000 21100700 01004000 50010000 02010403 06050807 0a090c0b 0e0d100f 12111413", 0},
      {"SendEvent, KeyPress sent before",
       "1901000b 00400001 00000001 82050007 00001234 00000100 00400001 00400002 0001 0002 0003 0004 0005 0100", kRan,
       "19010b00 01004000 01000000 82050700 34120000 00010000 01004000 02004000 01000200 03000400 05000100", 0},
      {"SendEvent, an event no swapper knows",
       "1900000b 00400001 00000000 40000007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10 11121314", BadValue,
       "19000b00 01004000 00000000 40000007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10 11121314", 64},
      {"SendEvent, one word short",
       "1900000a 00400001 00000000 21200007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10", BadLength,
       "19000a00 00400001 00000000 21200007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10", 0},
      {"ChangeHosts, a DECnet address", "6d000003 01000002 01020000", kRan, "6d000300 01000200 02010000", 0},
      {"ChangeHosts, an Internet address", "6d000003 00000004 7f000001", kRan, "6d000300 00000400 7f000001", 0},
      {"PolyFillRectangle, two and a half rectangles",
       "46000008 00400001 00400002 0001 0002 0003 0004 0005 0006 0007 0008 0009 000a", kRan,
       "46000800 01004000 02004000 01000200 03000400 05000600 07000800 09000a00", 0},
      {"StoreColors, one item and a part", "59000006 00000020 00000011 1111 2222 3333 0700 00000012", kRan,
       "59000600 20000000 11000000 11112222 33330700 00000012", 0},
      {"PolyText8, a string and a font", "4a000007 00400001 00400002 0005 0006 03006162 63ff0102 03040000", kRan,
       "4a000700 01004000 02004000 05000600 03006162 63ff0102 03040000", 0},
      {"FillPoly, shape and mode stay", "45000005 00400001 00400002 02010000 0001 0002", kRan,
       "45000500 01004000 02004000 02010000 01000200", 0},
      {"ConfigureWindow, width and height", "0c000005 00400001 000c0000 00000064 00000032", kRan,
       "0c000500 01004000 0c000000 64000000 32000000", 0},
      {"PutImage, the data stays", "48020008 00400001 00400002 0004 0001 0002 0003 00180000 01020304 05060708", kRan,
       "48020800 01004000 02004000 04000100 02000300 00180000 01020304 05060708", 0},
      {"SetClipRectangles", "3b000005 00400002 0001 0002 0003 0004 0005 0006", kRan,
       "3b000500 02004000 01000200 03000400 05000600", 0},
      {"InternAtom, the name stays", "10000003 00040000 574d5f4e", kRan, "10000300 04000000 574d5f4e", 0},
      {"MapWindow, a word beyond", "08000003 00400001 01020304", kRan, "08000300 01004000 01020304", 0},
      {"GrabButton", "1c010006 00400001 0004 01 00 00000000 00000000 01 00 0008", kRan,
       "1c010600 01004000 04000100 00000000 00000000 01000800", 0},
      {"CopyPlane", "3f000008 00400001 00400002 00400003 0001 0002 0003 0004 0005 0006 00000001", kRan,
       "3f000800 01004000 02004000 03004000 01000200 03000400 05000600 01000000", 0},
      {"GetProperty, one word short", "14010005 00400001 00000027 0000001f 00000000", BadLength,
       "14010500 00400001 00000027 0000001f 00000000", 0},
      {"NoOperation, with a body", "7f000002 01020304", kRan, "7f000200 01020304", 0},
  };
  for (const KnownRequest& c : cases) {
    std::vector<uint8_t> bytes = Hex(c.client);
    ClientRecord client{};
    client.swapped = true;
    client.requestBuffer = bytes.data();
    client.reqLen = static_cast<uint32_t>(bytes.size() / 4);
    Recorded().calls = 0;
    RequestHandler h = CoreSwappedRequest(bytes[0]);
    ASSERT_NE(h, nullptr) << c.what;
    int result = h(&client);
    std::vector<uint8_t> got = Recorded().calls ? Recorded().last : bytes;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(Recorded().calls, result == kRan ? 1 : 0) << c.what;
    EXPECT_EQ(HexOf(got), HexOf(Hex(c.server))) << c.what;
    if (result == BadValue) {
      EXPECT_EQ(client.errorValue, c.errorValue) << c.what;
    }
  }
}

struct KnownReply {
  const char* what;
  int op;
  std::vector<uint8_t> server;  // as built, least significant byte first
  const char* client;           // what the client receives
};

TEST(KnownReplies, GoOutInTheClientsOrder) {
  const KnownReply cases[] = {
      {"GetWindowAttributes", 3, Pattern(44, {{0, 1}}),
       "01010302 07060504 0b0a0908 0d0c0e0f 13121110 17161514 18191a1b 1f1e1d1c 23222120 27262524 29282a2b"},
      {"GetGeometry", 14, Pattern(32, {{0, 1}}),
       "01010302 07060504 0b0a0908 0d0c0f0e 11101312 15141617 18191a1b 1c1d1e1f"},
      {"GetProperty, the fixed part", 20, Pattern(32, {{0, 1}, {1, 32}}),
       "01200302 07060504 0b0a0908 0f0e0d0c 13121110 14151617 18191a1b 1c1d1e1f"},
      {"QueryPointer", 38, Pattern(32, {{0, 1}}),
       "01010302 07060504 0b0a0908 0f0e0d0c 11101312 15141716 19181a1b 1c1d1e1f"},
      {"AllocColorPlanes", 87, Pattern(32, {{0, 1}}),
       "01010302 07060504 09080a0b 0f0e0d0c 13121110 17161514 18191a1b 1c1d1e1f"},
      {"GetKeyboardControl", 103, Pattern(52, {{0, 1}}),
       "01010302 07060504 0b0a0908 0c0d0f0e 11101213 14151617 18191a1b 1c1d1e1f 20212223 24252627 28292a2b 2c2d2e2f "
       "30313233"},
      {"QueryFont, a property and a character", 47,
       Pattern(80, {{0, 1}, {46, 1}, {47, 0}, {56, 1}, {57, 0}, {58, 0}, {59, 0}}),
       "01010302 07060504 09080b0a 0d0c0f0e 11101312 14151617 19181b1a 1d1c1f1e 21202322 24252627 29282b2a 2d2c0001 "
       "30313233 35343736 00000001 3f3e3d3c 43424140 45444746 49484b4a 4d4c4f4e"},
      {"QueryFont, counts past the reply", 47,
       Pattern(68, {{0, 1}, {46, 0xe8}, {47, 3}, {56, 0x88}, {57, 0x13}, {58, 0}, {59, 0}}),
       "01010302 07060504 09080b0a 0d0c0f0e 11101312 14151617 19181b1a 1d1c1f1e 21202322 24252627 29282b2a 2d2c03e8 "
       "30313233 35343736 00001388 3f3e3d3c 43424140"},
      {"ListFontsWithInfo, a property and a name", 50, Pattern(72, {{0, 1}, {1, 3}, {46, 1}, {47, 0}}),
       "01030302 07060504 09080b0a 0d0c0f0e 11101312 14151617 19181b1a 1d1c1f1e 21202322 24252627 29282b2a 2d2c0001 "
       "30313233 35343736 3b3a3938 3f3e3d3c 43424140 44454647"},
  };
  for (const KnownReply& c : cases) {
    ReplySwapProc swap = CoreReplySwapper(c.op);
    ASSERT_NE(swap, nullptr) << c.what;
    CapturedClient out;
    std::vector<uint8_t> reply = c.server;
    EXPECT_EQ(swap(&out.client, static_cast<int>(reply.size()), reply.data()), static_cast<int>(reply.size()));
    std::vector<uint8_t> got = out.Written();
    got.resize(reply.size());
    EXPECT_EQ(HexOf(got), HexOf(Hex(c.client))) << c.what;
  }
}

struct KnownEvent {
  const char* what;
  std::vector<uint8_t> server;
  const char* client;
};

TEST(KnownEvents, GoOutInTheClientsOrderWithUnusedBytesZero) {
  const KnownEvent cases[] = {
      {"KeyPress, sent", Pattern(32, {{0, 0x82}}),
       "82010302 07060504 0b0a0908 0f0e0d0c 13121110 15141716 19181b1a 1d1c1e00"},
      {"EnterNotify", Pattern(32, {{0, 7}}), "07010302 07060504 0b0a0908 0f0e0d0c 13121110 15141716 19181b1a 1d1c1e1f"},
      {"KeymapNotify", Pattern(32, {{0, 11}}),
       "0b010203 04050607 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f"},
      {"GraphicsExpose", Pattern(32, {{0, 13}}),
       "0d000302 07060504 09080b0a 0d0c0f0e 11101312 14000000 00000000 00000000"},
      {"ConfigureRequest", Pattern(32, {{0, 23}}),
       "17010302 07060504 0b0a0908 0f0e0d0c 11101312 15141716 19181b1a 00000000"},
      {"ClientMessage, format 8", Pattern(32, {{0, 33}, {1, 8}}),
       "21080302 07060504 0b0a0908 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f"},
      {"ClientMessage, format 16", Pattern(32, {{0, 33}, {1, 16}}),
       "21100302 07060504 0b0a0908 0d0c0f0e 11101312 15141716 19181b1a 1d1c1f1e"},
      {"ClientMessage, format 32", Pattern(32, {{0, 33}, {1, 32}}),
       "21200302 07060504 0b0a0908 0f0e0d0c 13121110 17161514 1b1a1918 1f1e1d1c"},
      {"ClientMessage, format 7 drops the data", Pattern(32, {{0, 33}, {1, 7}}),
       "21070302 07060504 0b0a0908 00000000 00000000 00000000 00000000 00000000"},
      {"MappingNotify", Pattern(32, {{0, 34}}),
       "22000302 04050600 00000000 00000000 00000000 00000000 00000000 00000000"},
      {"an error", Pattern(32, {{0, 0}, {1, 3}}),
       "00030302 07060504 09080a00 00000000 00000000 00000000 00000000 00000000"},
  };
  InitEventSwapVector();
  for (const KnownEvent& c : cases) {
    EventSwapProc swap = CoreEventSwapper(c.server[0] & 0x7F);
    ASSERT_NE(swap, nullptr) << c.what;
    ProtocolEvent from, to{};
    std::memcpy(from.bytes, c.server.data(), 32);
    swap(&from, &to);
    std::vector<uint8_t> got(to.bytes, to.bytes + 32);
    EXPECT_EQ(HexOf(got), HexOf(Hex(c.client))) << c.what;
  }
}

}  // namespace
