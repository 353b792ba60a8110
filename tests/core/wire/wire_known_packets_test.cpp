// Swapping for clients of the other byte order, against known packets.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/os/xproto.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/events.h"
#include "core/protocol/swap.h"
#include "core/wire/dbe.h"
#include "core/wire/glx.h"
#include "core/wire/lbx.h"
#include "core/wire/resume.h"
#include "core/wire/security.h"
#include "core/wire/shape.h"
#include "core/wire/swap.h"
#include "core/wire/sync.h"
#include "core/wire/xc_misc.h"
#include "core/wire/xtest.h"
#include "ext/lbx/lbx.h"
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
  // Keeps only the hex digits, so spaces in a literal are for the reader and may fall anywhere.
  // Digits are taken in pairs: "0a 1b" gives the bytes 0x0a and 0x1b, and an odd digit at the end
  // is dropped.
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Both sides of a comparison go through this, so the grouping of a literal does not matter and a
// mismatch prints as words. The space comes before bytes 4, 8 and so on: five bytes 1 to 5 print
// as 01020304 05.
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
  // A byte that equals its offset shows where it came from: a 32-bit field at 4 goes out as
  // 07060504, two 16-bit fields as 05040706, bytes left alone as 04050607.
  std::vector<uint8_t> p(bytes);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i);
  // The overrides come last and are not checked against the size, so each offset must be below
  // bytes. They set what steers the swap, such as a type, a format or a count.
  for (auto [at, v] : set) p[at] = v;
  return p;
}

using xt_test::Recorded;
using KnownRequests = xt_test::RecordingHandlers;

// The result of a recording handler, used in the tables to mean that the request went through.
constexpr int kRan = xt_test::kRecorded;

// Both packets are written as hex. The two agree where a byte must stay, and a field that is
// turned reads backwards in the second, so a row shows its swapping rule when the strings are laid
// side by side.
struct KnownRequest {
  const char* what;
  const char* client;  // as sent, most significant byte first
  int result;          // kRan: the handler ran on `server`; else the error, with `server` what is left
  const char* server;
  // Compared only where result is BadValue; the other rows carry a 0 that nothing reads.
  uint32_t errorValue;
};

// Sends the request through `swapAndRun` as a client of the other order
// would, and checks what the handler got or what was answered.
void ExpectKnownRequest(const KnownRequest& c, const std::function<int(ClientRecord*)>& swapAndRun) {
  std::vector<uint8_t> bytes = Hex(c.client);
  ClientRecord client{};
  client.swapped = true;
  client.requestBuffer = bytes.data();
  client.reqLen = static_cast<uint32_t>(bytes.size() / 4);
  // Only the count is reset; the last recorded packet stays, which is why the choice below asks
  // for the count first.
  Recorded().calls = 0;
  int result = swapAndRun(&client);
  // With no handler run, the client's own buffer is compared, so a row for a refused request also
  // pins how far the swap had got: a GetProperty one word short has its length turned, 0005 to
  // 0500, and the rest as sent.
  std::vector<uint8_t> got = Recorded().calls ? Recorded().last : bytes;
  EXPECT_EQ(result, c.result) << c.what;
  EXPECT_EQ(Recorded().calls, result == kRan ? 1 : 0) << c.what;
  EXPECT_EQ(HexOf(got), HexOf(Hex(c.server))) << c.what;
  if (result == BadValue) {
    EXPECT_EQ(client.errorValue, c.errorValue) << c.what;
  }
}

TEST_F(KnownRequests, ComeToTheHandlerInTheServersOrder) {
  // A list may end in part of an element, and the two rows for that differ. PolyFillRectangle has
  // 8 words, 12 fixed bytes and 20 of data, which is two rectangles of 8 bytes and 4 bytes more:
  // those are turned as 16-bit fields. StoreColors has 16 bytes of data, one item of 12 and 4
  // more, and these stay as sent.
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
    // The first byte of the packet is its opcode and picks the handler, so a row cannot name the
    // wrong one.
    RequestHandler h = CoreSwappedRequest(Hex(c.client)[0]);
    ASSERT_NE(h, nullptr) << c.what;
    ExpectKnownRequest(c, h);
  }
}

// The extensions' requests, by their modules' layouts: each goes on to the
// extension's dispatcher in the server's order, or as it came where its
// length is not what the swap needs (or is refused, where the module
// answers a wrong length itself).
struct KnownExtensionRequest {
  // The module is named outright because the major opcode in the packet does not identify an
  // extension; those are assigned when a server starts.
  const xt::wire::WireModule* module;
  KnownRequest request;  // `server`: what the dispatcher gets
};

TEST(KnownExtensionRequests, ComeToTheDispatcherInTheServersOrder) {
  // The 9 words of the partial Rectangles hold 16 fixed bytes and 20 of data, two rectangles and a
  // half, and the half is turned too: 000b000c becomes 0b000c00. A request short of its fixed part
  // and a minor opcode of 9, past the extension's last, go on to the dispatcher untouched.
  const xt::wire::WireModule* shape = &xt::wire::shape::kModule;
  // GetXIDList has its count at byte 4, so the one-word form has nothing to turn and goes on as
  // sent.
  const xt::wire::WireModule* xcMisc = &xt::wire::xc_misc::kModule;
  // StoreName and SetState have text behind their 32-bit fields, and text is bytes: in StoreName
  // 00000007 becomes 07000000 while 6162632e is kept.
  const xt::wire::WireModule* resume = &xt::wire::resume::kModule;
  // FakeInput carries a whole 32-byte event at byte 4, swapped by the layout its first byte
  // selects. For code 2 the time 00001234 becomes 34120000; for 0x40 no swapper exists, so the
  // answer is BadValue with 64 and the event is left as sent.
  const xt::wire::WireModule* xtest = &xt::wire::xtest::kModule;
  // The values of GenerateAuthorization are found behind a name of stated length: 0x0012 = 18
  // bytes pad to 20, and after 12 fixed bytes the first value stands at 32. The mask promises two
  // values, yet with only one present that one is turned and the request still goes on.
  const xt::wire::WireModule* security = &xt::wire::security::kModule;
  // SwapBuffers has a list of 8-byte items, of which the window is turned and the action byte with
  // its padding stays: 00400001 01000000 becomes 01004000 01000000. A short AllocateBackBufferName
  // is refused with BadLength here, unlike the short requests of the modules above, which go on.
  const xt::wire::WireModule* dbe = &xt::wire::dbe::kModule;
  // A 64-bit counter value is two 32-bit words, the high one first in both orders. Each word is
  // turned by itself and they do not change places: ffffffff fffffffe becomes ffffffff feffffff.
  // Exchanging them would make -2 a different number.
  const xt::wire::WireModule* sync = &xt::wire::sync::kModule;
  // In the drawing requests of this module the leading flag bytes tell which ids are present: a
  // half of f means the id follows in full. In PolyPoint the low half is the drawable's and the
  // high half the GC's, so ff has both, 1f the drawable, f1 the GC and 12 neither. The ids follow
  // unaligned at byte 6, where 00400001 becomes 01004000 across a word boundary.
  const xt::wire::WireModule* lbx = &xt::wire::lbx::kModule;
  // For the modules before lbx the length in bytes 2 and 3 stays as sent: a SHAPE QueryExtents
  // keeps 0002 while its window is turned. In LBX InternAtoms each name follows its length without
  // padding, so the walk has to read one length to find the next: the first at byte 6 says 3, its
  // name ends with byte 10, and the second length at 11 becomes 0400.
  const KnownExtensionRequest cases[] = {
      {shape, {"QueryVersion", "80000001", kRan, "80000001", 0}},
      {shape,
       {"Rectangles, two and a half",
        "80010009 00010200 00400001 00010002 00030004 00050006 00070008 0009000a 000b000c", kRan,
        "80010009 00010200 01004000 01000200 03000400 05000600 07000800 09000a00 0b000c00", 0}},
      {shape,
       {"Rectangles, short of its fixed part", "80010003 00010200 00400001", kRan, "80010003 00010200 00400001", 0}},
      {shape,
       {"Mask", "80020005 00010000 00400001 00010002 00400002", kRan, "80020005 00010000 01004000 01000200 02004000",
        0}},
      {shape,
       {"Combine", "80030005 00010200 00400001 00010002 00400002", kRan, "80030005 00010200 01004000 01000200 02004000",
        0}},
      {shape, {"Offset", "80040004 02000000 00400001 00010002", kRan, "80040004 02000000 01004000 01000200", 0}},
      {shape, {"QueryExtents", "80050002 00400001", kRan, "80050002 01004000", 0}},
      {shape, {"SelectInput", "80060003 00400001 01000000", kRan, "80060003 01004000 01000000", 0}},
      {shape, {"InputSelected", "80070002 00400001", kRan, "80070002 01004000", 0}},
      {shape, {"GetRectangles", "80080003 00400001 01000000", kRan, "80080003 01004000 01000000", 0}},
      {shape, {"a minor opcode it does not have", "80090002 00400001", kRan, "80090002 00400001", 0}},
      {xcMisc, {"GetVersion", "81000002 00010002", kRan, "81000002 01000200", 0}},
      {xcMisc, {"GetXIDRange", "81010001", kRan, "81010001", 0}},
      {xcMisc, {"GetXIDList", "81020002 00000010", kRan, "81020002 10000000", 0}},
      {xcMisc, {"GetXIDList, short", "81020001", kRan, "81020001", 0}},
      {resume, {"QueryVersion", "82000001", kRan, "82000001", 0}},
      {resume,
       {"StoreName", "82010005 00000000 00000007 6162632e 64656600", kRan,
        "82010005 00000000 07000000 6162632e 64656600", 0}},
      {resume, {"StoreName, short of its fixed part", "82010002 00000000", kRan, "82010002 00000000", 0}},
      {resume,
       {"SetState", "82020006 01000000 00000001 00000002 6d617465 00000000", kRan,
        "82020006 01000000 01000000 02000000 6d617465 00000000", 0}},
      {xtest, {"GetVersion", "83000002 02000001", kRan, "83000002 02000100", 0}},
      {xtest, {"CompareCursor", "83010003 00400001 00000005", kRan, "83010003 01004000 05000000", 0}},
      {xtest,
       {"FakeInput, a KeyPress", "83020009 02050007 00001234 00000100 00400001 00400002 0001 0002 0003 0004 0005 0100",
        kRan, "83020009 02050700 34120000 00010000 01004000 02004000 01000200 03000400 05000100", 0}},
      {xtest,
       {"FakeInput, an event no swapper knows",
        "83020009 40000007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10 11121314", BadValue,
        "83020009 40000007 00400001 00000150 01020304 05060708 090a0b0c 0d0e0f10 11121314", 64}},
      {xtest, {"GrabControl", "83030002 01000000", kRan, "83030002 01000000", 0}},
      {security, {"QueryVersion", "84000002 00010000", kRan, "84000002 01000000", 0}},
      {security,
       {"QueryVersion, a word too long", "84000003 00010000 00000000", kRan, "84000003 00010000 00000000", 0}},
      {security,
       {"GenerateAuthorization, two values",
        "8401000a 00120000 00000003 4d49542d 4d414749 432d434f 4f4b4945 2d310000 0000003c 00000001", kRan,
        "8401000a 12000000 03000000 4d49542d 4d414749 432d434f 4f4b4945 2d310000 3c000000 01000000", 0}},
      {security,
       {"GenerateAuthorization, one of two values",
        "84010009 00120000 00000003 4d49542d 4d414749 432d434f 4f4b4945 2d310000 0000003c", kRan,
        "84010009 12000000 03000000 4d49542d 4d414749 432d434f 4f4b4945 2d310000 3c000000", 0}},
      {security, {"RevokeAuthorization", "84020002 00000005", kRan, "84020002 05000000", 0}},
      {dbe, {"GetVersion", "85000002 01000000", kRan, "85000002 01000000", 0}},
      {dbe,
       {"AllocateBackBufferName", "85010004 00400001 00400010 01000000", kRan, "85010004 01004000 10004000 01000000",
        0}},
      {dbe,
       {"AllocateBackBufferName, a word short", "85010003 00400001 00400010", BadLength, "85010003 00400001 00400010",
        0}},
      {dbe, {"DeallocateBackBufferName", "85020002 00400010", kRan, "85020002 10004000", 0}},
      {dbe,
       {"SwapBuffers, two windows", "85030006 00000002 00400001 01000000 00400002 02000000", kRan,
        "85030006 02000000 01004000 01000000 02004000 02000000", 0}},
      {dbe, {"BeginIdiom", "85040001", kRan, "85040001", 0}},
      {dbe, {"EndIdiom, with a body", "85050002 01020304", kRan, "85050002 01020304", 0}},
      {dbe,
       {"GetVisualInfo, two drawables", "85060004 00000002 00400001 00400002", kRan,
        "85060004 02000000 01004000 02004000", 0}},
      {dbe, {"GetBackBufferAttributes", "85070002 00400010", kRan, "85070002 10004000", 0}},
      {sync, {"Initialize", "86000002 03010000", kRan, "86000002 03010000", 0}},
      {sync, {"CreateCounter", "86020004 00400001 00000001 00000002", kRan, "86020004 01004000 01000000 02000000", 0}},
      {sync, {"SetCounter", "86030004 00400001 ffffffff fffffffe", kRan, "86030004 01004000 ffffffff feffffff", 0}},
      {sync, {"ChangeCounter", "86040004 00400001 00000000 00000010", kRan, "86040004 01004000 00000000 10000000", 0}},
      {sync, {"QueryCounter", "86050002 00400001", kRan, "86050002 01004000", 0}},
      {sync, {"DestroyCounter", "86060002 00400001", kRan, "86060002 01004000", 0}},
      {sync,
       {"Await, one condition", "86070008 00400001 00000001 00000000 00000005 00000002 00000000 00000001", kRan,
        "86070008 01004000 01000000 00000000 05000000 02000000 00000000 01000000", 0}},
      {sync,
       {"CreateAlarm, a counter and a value", "86080006 00400020 00000005 00400001 00000000 00000007", kRan,
        "86080006 20004000 05000000 01004000 00000000 07000000", 0}},
      {sync,
       {"ChangeAlarm, the events", "86090004 00400020 00000020 00000001", kRan, "86090004 20004000 20000000 01000000",
        0}},
      {sync, {"QueryAlarm", "860a0002 00400020", kRan, "860a0002 20004000", 0}},
      {sync, {"DestroyAlarm", "860b0002 00400020", kRan, "860b0002 20004000", 0}},
      {sync, {"SetPriority", "860c0003 00400001 00000005", kRan, "860c0003 01004000 05000000", 0}},
      {sync, {"GetPriority", "860d0002 00400001", kRan, "860d0002 01004000", 0}},
      {sync, {"CreateCounter, a word short", "86020003 00400001 00000001", kRan, "86020003 00400001 00000001", 0}},
      // A proxy's requests: every field that fits is swapped, and the length
      // field but for Sync's.
      {lbx, {"QueryVersion", "88000001", kRan, "88000100", 0}},
      {lbx, {"StartProxy, the options stay", "88010003 04000800 00000001", kRan, "88010300 04000800 00000001", 0}},
      {lbx,
       {"NewClient, the set-up stays", "88040004 01020304 42000000 0b000000", kRan,
        "88040400 04030201 42000000 0b000000", 0}},
      {lbx, {"IncrementPixel", "88080003 00000020 00000005", kRan, "88080300 20000000 05000000", 0}},
      {lbx, {"IncrementPixel, the pixel beyond the end", "88080002 00000020", kRan, "88080200 20000000", 0}},
      {lbx, {"InvalidateTag", "880c0002 00000007", kRan, "880c0200 07000000", 0}},
      {lbx,
       {"TagData, the data stays", "88190004 00000007 00000004 61626364", kRan, "88190400 07000000 04000000 61626364",
        0}},
      {lbx,
       {"PolyPoint, both ids", "880d0004 ff00 00400001 00400002 0102", kRan, "880d0400 ff000100 40000200 40000102", 0}},
      {lbx, {"PolyPoint, the drawable", "880d0003 1f00 00400001 0102", kRan, "880d0300 1f000100 40000102", 0}},
      // The packed data after the ids is bytes: it stays, a word of it too.
      {lbx,
       {"PolyFillRectangle, the packed data stays", "88130005 ff02 00400001 00400002 0a0a1403 0000", kRan,
        "88130500 ff02 01004000 02004000 0a0a1403 0000", 0}},
      {lbx,
       {"CopyArea, three ids and the packed data", "881a0006 0fff 00400001 00400002 00400003 04040c28 1e00", kRan,
        "881a0600 0fff 01004000 02004000 03004000 04040c28 1e00", 0}},
      {lbx, {"PolyPoint, the GC", "880d0003 f100 00400002 0102", kRan, "880d0300 f1000200 40000102", 0}},
      {lbx, {"PolyPoint, both cached", "880d0002 1200 0102", kRan, "880d0200 12000102", 0}},
      {lbx, {"PolyPoint, an id cut by the end", "880d0002 ff00 0040", kRan, "880d0200 ff000040", 0}},
      {lbx,
       {"PolyFillArc, both ids", "88140004 ff00 00400001 00400002 0102", kRan, "88140400 ff000100 40000200 40000102",
        0}},
      {lbx,
       {"FillPoly, ids from byte 7", "88120004 ff0100 00400001 00400002 01", kRan,
        "88120400 ff010001 00400002 00400001", 0}},
      {lbx,
       {"ChangeProperty, format 16", "88170007 00400001 00000027 0000001f 10000000 00000002 01020304", kRan,
        "88170700 01004000 27000000 1f000000 10000000 02000000 02010403", 0}},
      {lbx,
       {"ChangeProperty, format 32", "88170007 00400001 00000027 0000001f 20000000 00000001 01020304", kRan,
        "88170700 01004000 27000000 1f000000 20000000 01000000 04030201", 0}},
      {lbx,
       {"ChangeProperty, format 8", "88170007 00400001 00000027 0000001f 08000000 00000004 01020304", kRan,
        "88170700 01004000 27000000 1f000000 08000000 04000000 01020304", 0}},
      {lbx,
       {"ChangeProperty, the fixed part alone", "88170006 00400001 00000027 0000001f 20000000 00000001", kRan,
        "88170600 01004000 27000000 1f000000 20000000 01000000", 0}},
      {lbx,
       {"ChangeProperty, short of its fixed part", "88170005 00400001 00000027 0000001f 10000000", BadLength,
        "88170500 00400001 00000027 0000001f 10000000", 0}},
      {lbx,
       {"GetProperty", "88180007 00400001 00000027 0000001f 01000000 00000000 00000010", kRan,
        "88180700 01004000 27000000 1f000000 01000000 00000000 10000000", 0}},
      {lbx,
       {"CopyArea, three ids", "881a0005 ffff 00400001 00400002 00400003 0102", kRan,
        "881a0500 ffff0100 40000200 40000300 40000102", 0}},
      {lbx, {"CopyArea, the source", "881a0003 0f12 00400001 0102", kRan, "881a0300 0f120100 40000102", 0}},
      {lbx,
       {"CopyArea, destination and GC", "881a0004 01ff 00400002 00400003 0102", kRan,
        "881a0400 01ff0200 40000300 40000102", 0}},
      {lbx,
       {"CopyPlane, three ids", "881b0006 00000001 ffff 00400001 00400002 00400003 0102", kRan,
        "881b0600 01000000 ffff0100 40000200 40000300 40000102", 0}},
      {lbx,
       {"PolyText8, both ids", "881c0004 ff 00400001 00400002 010203", kRan, "881c0400 ff010040 00020040 00010203", 0}},
      {lbx, {"PolyText16, the GC", "881d0003 f1 00400002 010203", kRan, "881d0300 f1020040 00010203", 0}},
      {lbx,
       {"ImageText8, both ids", "881e0004 ff03 00400001 00400002 6162", kRan, "881e0400 ff030100 40000200 40006162",
        0}},
      {lbx, {"QueryFont", "88160002 00400001", kRan, "88160200 01004000", 0}},
      {lbx, {"QueryExtension, the name stays", "88200003 00000003 4c425800", kRan, "88200300 03000000 4c425800", 0}},
      {lbx, {"PutImage, the packed part stays", "88210003 00000102 03040506", kRan, "88210300 00000102 03040506", 0}},
      {lbx,
       {"GetImage", "88220006 00400001 0001 0002 0003 0004 ffffffff 02000000", kRan,
        "88220600 01004000 01000200 03000400 ffffffff 02000000", 0}},
      {lbx,
       {"GetImage, a word short", "88220005 00400001 0001 0002 0003 0004 ffffffff", kRan,
        "88220500 01004000 01000200 03000400 ffffffff", 0}},
      {lbx, {"BeginLargeRequest", "88230002 00001000", kRan, "88230200 00100000", 0}},
      {lbx, {"LargeRequestData, the data stays", "88240002 01020304", kRan, "88240200 01020304", 0}},
      {lbx,
       {"InternAtoms, two names", "88260005 0002 0003 616263 0004 61626364 000000", kRan,
        "88260500 02000300 61626304 00616263 64000000", 0}},
      {lbx,
       {"InternAtoms, fewer names than stated", "88260003 0005 0003 616263 00", kRan, "88260300 05000300 61626300", 0}},
      {lbx,
       {"InternAtoms, a name cut by the end", "88260003 0001 0010 6162 6364", kRan, "88260300 01001000 61626364", 0}},
      {lbx, {"GetWinAttrAndGeom", "88270002 00400001", kRan, "88270200 01004000", 0}},
      {lbx, {"GrabCmap", "88280002 00000020", kRan, "88280200 20000000", 0}},
      {lbx, {"ReleaseCmap", "88290002 00000020", kRan, "88290200 20000000", 0}},
      {lbx,
       {"AllocColor", "882a0005 00000020 00000000 1111 2222 3333 0000", kRan,
        "882a0500 20000000 00000000 11112222 33330000", 0}},
      {lbx, {"Sync, nothing swapped", "882b0001", kRan, "882b0001", 0}},
      {lbx, {"Sync, a body", "882b0002 01020304", kRan, "882b0002 01020304", 0}},
      {lbx, {"GetModifierMapping", "880a0001", kRan, "880a0100", 0}},
      {lbx, {"GetKeyboardMapping", "88150002 08040000", kRan, "88150200 08040000", 0}},
      {lbx, {"ModifySequence", "88060002 00000003", kRan, "88060200 03000000", 0}},
      {lbx, {"AllowMotion", "88070002 00000003", kRan, "88070200 03000000", 0}},
      {lbx, {"CloseClient", "88050002 01020304", kRan, "88050200 04030201", 0}},
      {lbx, {"StopProxy", "88020001", kRan, "88020100", 0}},
  };
  // Set up before the cases run, because FakeInput has an event inside that is swapped as well.
  InitEventSwapVector();
  for (const KnownExtensionRequest& c : cases)
    ExpectKnownRequest(c.request, [&c](ClientRecord* client) {
      // The recorder is passed in as the extension's dispatcher, so no handler table has to be
      // filled and no fixture is needed.
      return SwapExtensionRequest(client, *c.module, xt_test::RecordRequest);
    });
}

// The LBX minors the request reader executes itself (Switch, Delta,
// EndLargeRequest), 11 and those past the last reach no handler from a
// proxy of the other order: refused with nothing swapped.
TEST(KnownExtensionRequests, LbxRefusesTheReadersMinorsUnswapped) {
  // The second byte is the minor opcode: 3, 9, 11 and 37, then 44, one past Sync's 43, and 255,
  // the largest a byte can hold.
  for (const char* hex : {"88030002 01020304", "88090002 01020304", "880b0002 01020304", "88250002 01020304",
                          "882c0002 01020304", "88ff0002 01020304"}) {
    std::vector<uint8_t> bytes = Hex(hex);
    ClientRecord client{};
    client.swapped = true;
    client.requestBuffer = bytes.data();
    client.reqLen = static_cast<uint32_t>(bytes.size() / 4);
    // This goes through the real LBX dispatcher rather than a recorder, since the refusal is its
    // own decision.
    EXPECT_EQ(DispatchSwappedLbx(&client), BadRequest) << hex;
    // The whole packet is compared, first word included: even the length 0002 must still be in the
    // client's order.
    EXPECT_EQ(HexOf(bytes), HexOf(Hex(hex))) << hex;
  }
}

// op picks the reply swapper, since a reply does not carry the opcode of the request it answers.
struct KnownReply {
  const char* what;
  int op;
  std::vector<uint8_t> server;  // as built, least significant byte first
  const char* client;           // what the client receives
};

TEST(KnownReplies, GoOutInTheClientsOrder) {
  // Counts inside a reply steer the swap and have to be read before they are turned. A QueryFont
  // reply holds its property count at 46 and its character count at 56: 60 fixed bytes, one
  // property of 8 and one character of 12 make 80. In the next row they claim 1000 and 5000 in 68
  // bytes, so the swap has to stop at the reply's end, after one property.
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
    // Collects what the swapper writes to the client, as these swappers send the reply rather than
    // hand it back.
    CapturedClient out;
    std::vector<uint8_t> reply = c.server;
    EXPECT_EQ(swap(&out.client, static_cast<int>(reply.size()), reply.data()), static_cast<int>(reply.size()));
    std::vector<uint8_t> got = out.Written();
    // Cuts off whatever the output holds beyond the reply. Too short an output is filled with
    // zeros instead and fails the comparison, since the rows end in other bytes.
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
  // An event goes out as 32 bytes, and those its type does not use are zero, so nothing left in
  // the server's buffer reaches the client. KeyPress uses 31, so its last byte 1f becomes 00;
  // GraphicsExpose ends with byte 20 and the 11 after it are zero. A ClientMessage of format 7 has
  // data no rule can turn, and all 20 bytes of it are dropped.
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
    // Masks off the sent bit, so 0x82 finds the swapper of KeyPress, 2; the row still expects 82
    // in the output, which shows that the bit itself is kept. Code 0 finds the one for errors.
    EventSwapProc swap = CoreEventSwapper(c.server[0] & 0x7F);
    ASSERT_NE(swap, nullptr) << c.what;
    // to starts out zeroed, so a byte the swapper does not write reads as zero instead of as a
    // leftover.
    ProtocolEvent from, to{};
    std::memcpy(from.bytes, c.server.data(), 32);
    swap(&from, &to);
    std::vector<uint8_t> got(to.bytes, to.bytes + 32);
    EXPECT_EQ(HexOf(got), HexOf(Hex(c.client))) << c.what;
  }
}

// The extensions' events, by their modules' layouts, as the swappers they
// register write them.
TEST(KnownEvents, ExtensionEventsGoOutInTheClientsOrder) {
  namespace w = xt::wire;
  // swap is chosen when the test is compiled, from a module and one of its event codes, and code
  // is merely the byte put in front. It has to pass through unchanged, as the real number is the
  // extension's event base plus its own offset, known only at run time.
  const struct {
    const char* what;
    EventSwapProc swap;
    uint8_t code;
    const char* client;
  } cases[] = {
      {"SHAPE Notify", CopySwappedExtensionEvent<w::shape::kModule, w::shape::EventCode::Notify>, 0x40,
       "40010302 07060504 09080b0a 0d0c0f0e 13121110 14000000 00000000 00000000"},
      {"SYNC CounterNotify", CopySwappedExtensionEvent<w::sync::kModule, w::sync::EventCode::CounterNotify>, 0x41,
       "41010302 07060504 0b0a0908 0f0e0d0c 13121110 17161514 1b1a1918 1d1c1e00"},
      {"SYNC AlarmNotify", CopySwappedExtensionEvent<w::sync::kModule, w::sync::EventCode::AlarmNotify>, 0x42,
       "42010302 07060504 0b0a0908 0f0e0d0c 13121110 17161514 1b1a1918 1c000000"},
      {"SECURITY AuthorizationRevoked",
       CopySwappedExtensionEvent<w::security::kModule, w::security::EventCode::AuthorizationRevoked>, 0x43,
       "43010302 07060504 00000000 00000000 00000000 00000000 00000000 00000000"},
  };
  for (const auto& c : cases) {
    // Byte 0 alone is set; the rest stays equal to its offset, so the zeros in the expected bytes
    // mark what the event's layout leaves unused.
    std::vector<uint8_t> server = Pattern(32, {{0, c.code}});
    ProtocolEvent from, to{};
    std::memcpy(from.bytes, server.data(), 32);
    c.swap(&from, &to);
    std::vector<uint8_t> got(to.bytes, to.bytes + 32);
    EXPECT_EQ(HexOf(got), HexOf(Hex(c.client))) << c.what;
  }
}

// GLX's replies go out by the layouts of the requests they answer: the
// fixed part alone, the data that follows being the handler's.
TEST(KnownReplies, GlxRepliesGoOutInTheClientsOrder) {
  namespace glx = xt::wire::glx;
  // The rows differ in which words after the length are fields: QueryVersion has them at 8 and 12,
  // QueryServerString at 12 only, where 08090a0b stays as built, and MakeCurrent at 8 only.
  // IsDirect has a single byte there, so nothing from 8 on is turned.
  const struct {
    const char* what;
    glx::MinorOpcode op;
    const char* client;
  } cases[] = {
      {"MakeCurrent", glx::MinorOpcode::MakeCurrent,
       "01010302 07060504 0b0a0908 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f"},
      {"IsDirect", glx::MinorOpcode::IsDirect,
       "01010302 07060504 08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f"},
      {"QueryVersion", glx::MinorOpcode::QueryVersion,
       "01010302 07060504 0b0a0908 0f0e0d0c 10111213 14151617 18191a1b 1c1d1e1f"},
      {"GetVisualConfigs", glx::MinorOpcode::GetVisualConfigs,
       "01010302 07060504 0b0a0908 0f0e0d0c 10111213 14151617 18191a1b 1c1d1e1f"},
      {"QueryExtensionsString", glx::MinorOpcode::QueryExtensionsString,
       "01010302 07060504 08090a0b 0f0e0d0c 10111213 14151617 18191a1b 1c1d1e1f"},
      {"QueryServerString", glx::MinorOpcode::QueryServerString,
       "01010302 07060504 08090a0b 0f0e0d0c 10111213 14151617 18191a1b 1c1d1e1f"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> reply = Pattern(32, {{0, 1}});
    const xt::wire::WireLayout* layout = glx::kModule.replies[Opcode(c.op)];
    ASSERT_NE(layout, nullptr) << c.what;
    // Turns the reply in place and sends nothing, so the result is read from the same vector.
    xt::wire::SwapReply(*layout, reply.data(), reply.size());
    EXPECT_EQ(HexOf(reply), HexOf(Hex(c.client))) << c.what;
  }
}

// ---- request writers ----
// A request one handler builds for another, written over a buffer of the
// caller's in either order: fields by name, the length word by the writer.

template <class O>
std::vector<uint8_t> FillRectangleWritten() {
  // Twelve fixed bytes and one rectangle of 8. The 0xEE filling shows through wherever the writers
  // leave a byte unwritten.
  std::vector<uint8_t> b(20, 0xEE);
  xt::wire::ordered::PolyFillRectangleRequestOut<O> w(b.data());
  // init stores the opcode, 0x46, and zeroes the unused byte; length takes bytes and stores words,
  // so 20 becomes 5.
  w.init().length(b.size());
  w.drawable(0x01020304);
  w.gc(0x0A0B0C0D);
  xt::wire::ordered::RECTANGLEOut<O> r(b.data() + w.kRectanglesOffset);
  r.x(1);
  // As 16 bits -2 is 0xFFFE, stored as fe ff or ff fe.
  r.y(-2);
  r.width(3);
  r.height(0x405);
  return b;
}

template <class O>
void ExpectCopyPlaneReadsBack(const char* order) {
  // The array is exactly the fixed size, 32 bytes, so length stores 8 and sizeMatches can hold on
  // the way back.
  uint8_t b[xt::wire::ordered::CopyPlaneRequestOut<O>::kFixedBytes];
  std::memset(b, 0xEE, sizeof b);
  xt::wire::ordered::CopyPlaneRequestOut<O> w(b);
  w.init().length(sizeof b);
  w.srcDrawable(0x11223344);
  w.dstDrawable(0x55667788);
  w.gc(0x99AABBCC);
  // Signed coordinates get negative values and some unsigned fields their top bit: 0x8001 read as
  // a signed 16-bit number would be -32767, so a wrong type on either side shows.
  w.srcX(-1);
  w.srcY(2);
  w.dstX(-300);
  w.dstY(4);
  w.width(0x8001);
  w.height(6);
  w.bitPlane(0x80000001);
  // The reader uses the same order as the writer, so this proves that the two agree on offsets and
  // types. Which order the bytes take is pinned by the literal packets in the test below.
  xt::wire::ordered::CopyPlane<O> r(b, sizeof b);
  EXPECT_EQ(r.majorOpcode(), 63) << order;
  EXPECT_EQ(r.length(), sizeof b / 4) << order;
  EXPECT_TRUE(r.sizeMatches()) << order;
  EXPECT_EQ(r.srcDrawable(), 0x11223344u) << order;
  EXPECT_EQ(r.dstDrawable(), 0x55667788u) << order;
  EXPECT_EQ(r.gc(), 0x99AABBCCu) << order;
  EXPECT_EQ(r.srcX(), -1) << order;
  EXPECT_EQ(r.srcY(), 2) << order;
  EXPECT_EQ(r.dstX(), -300) << order;
  EXPECT_EQ(r.dstY(), 4) << order;
  EXPECT_EQ(r.width(), 0x8001) << order;
  EXPECT_EQ(r.height(), 6) << order;
  EXPECT_EQ(r.bitPlane(), 0x80000001u) << order;
  EXPECT_EQ(b[1], 0) << order << ": the unused byte zeroed";
}

template <class O>
std::vector<uint8_t> LengthWritten(uint64_t bytes) {
  std::vector<uint8_t> b(8, 0xEE);
  // Without init only bytes 2 and 3 are written, and the 0xEE around them shows that length
  // touches nothing else.
  xt::wire::ordered::PolyPointRequestOut<O>(b.data()).length(bytes);
  return b;
}

TEST(RequestWriters, WriteFieldsByNameInEitherOrder) {
  // The same values go out in both orders: x 1 is 01 00 or 00 01, and height 0x405 is 05 04 or 04
  // 05. The opcode and the byte after it are single bytes and do not move.
  EXPECT_EQ(HexOf(FillRectangleWritten<xt::wire::Lsb>()),
            HexOf(Hex("46 00 05 00  04 03 02 01  0d 0c 0b 0a  01 00 fe ff  03 00 05 04")));
  EXPECT_EQ(HexOf(FillRectangleWritten<xt::wire::Msb>()),
            HexOf(Hex("46 00 00 05  01 02 03 04  0a 0b 0c 0d  00 01 ff fe  00 03 04 05")));
  ExpectCopyPlaneReadsBack<xt::wire::Lsb>("Lsb");
  ExpectCopyPlaneReadsBack<xt::wire::Msb>("Msb");

  // An extension's request: its major opcode is the caller's, the minor
  // one the writer's; the byte of a 1-byte field at 1 is the field's.
  uint8_t x[8];
  std::memset(x, 0xEE, sizeof x);
  xt::wire::xc_misc::ordered::GetXIDListRequestOut<xt::wire::Msb> ids(x);
  // 140 is 0x8c, the first byte expected; init adds the minor opcode 2 behind it, and 8 bytes give
  // a length of 2 words.
  ids.init(140).length(sizeof x);
  ids.count(0x01020304);
  EXPECT_EQ(HexOf(std::vector<uint8_t>(x, x + 8)), HexOf(Hex("8c 02 00 02  01 02 03 04")));
  uint8_t t[16] = {};
  // The writer without an order parameter uses the server's order, so 16 bytes appear as 04 00.
  // Byte 1 is the string length here, not an unused byte.
  xt::wire::ImageText8RequestOut text(t);
  text.init().length(sizeof t);
  text.stringLen(3);
  EXPECT_EQ(HexOf(std::vector<uint8_t>(t, t + 4)), HexOf(Hex("4c 03 04 00")));
  EXPECT_EQ(xt::wire::ImageText8RequestOut::kStringOffset, 16u);
  EXPECT_EQ(xt::wire::PutImageRequestOut::kData_Offset, 24u);

  // The length word: 4-byte units up to 16 bits, 0 past them (the
  // big-request form, whose second word holds the units).
  struct Length {
    uint64_t bytes;
    const char* lsb;
    const char* msb;
  };
  // 65535 words, 262140 bytes, is the longest the 16-bit field can state, and one word more stores
  // 0. Both of those rows read the same in either order, so 0x1234 is there to tell the two apart.
  const Length lengths[] = {
      {4, "ee ee 01 00  ee ee ee ee", "ee ee 00 01  ee ee ee ee"},
      {4 * 0xFFFF, "ee ee ff ff  ee ee ee ee", "ee ee ff ff  ee ee ee ee"},
      {4 * 0x10000, "ee ee 00 00  ee ee ee ee", "ee ee 00 00  ee ee ee ee"},
      {4 * 0x1234, "ee ee 34 12  ee ee ee ee", "ee ee 12 34  ee ee ee ee"},
  };
  for (const Length& l : lengths) {
    EXPECT_EQ(HexOf(LengthWritten<xt::wire::Lsb>(l.bytes)), HexOf(Hex(l.lsb))) << l.bytes;
    EXPECT_EQ(HexOf(LengthWritten<xt::wire::Msb>(l.bytes)), HexOf(Hex(l.msb))) << l.bytes;
  }
  uint8_t big[8];
  std::memset(big, 0xEE, sizeof big);
  xt::wire::StoreBigRequestLength(big, 0x10002, true);
  // 0x10001 words do not fit 16 bits, so bytes 2 and 3 become 0 and the second word gives the
  // length. That word counts itself as well: 0x10001 + 1 = 0x10002, stored as 00 01 00 02.
  xt::wire::StoreRequestLength(big, 4 * 0x10001, true);
  EXPECT_EQ(HexOf(std::vector<uint8_t>(big, big + 8)), HexOf(Hex("ee ee 00 00  00 01 00 02")));
}

}  // namespace
