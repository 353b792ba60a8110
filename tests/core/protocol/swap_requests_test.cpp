// Swapped requests: every core request, built in the client's order (most
// significant byte first), reaches its ordinary handler exactly as the same
// request built in the server's order; a wrong length stops it unswapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/events.h"
#include "core/protocol/handlers.h"
#include "core/protocol/setup.h"
#include "core/protocol/swap.h"
#include "core/os/xproto.h"
#include "request_recorder.h"
#include "wire_layout.h"

using namespace xt_harness;

namespace {

// How the request's length is checked before anything else is swapped:
// exactly its fixed size, at least it, or not at all.
enum Rule : char { Exact = 'E', AtLeast = 'M', Unchecked = 'N' };

// One opcode can have several rows: ChangeProperty appears once per format and SendEvent once per
// embedded event. The fixed map goes from a byte offset to the value placed there, so {16, 8} puts
// format 8 in byte 16, which decides how wide the data elements are.
struct RequestCase {
  int op;
  const char* name;
  Rule rule;
  std::map<size_t, uint32_t> fixed;  // what says how the rest is laid out
};

// Every core request, by the rule its length is checked by. One-value
// requests carry a resource, atom or time at 4; their swapped form checks
// only "at least".
const std::vector<RequestCase>& Requests() {
  static const std::vector<RequestCase> t = [] {
    std::vector<RequestCase> v = {
        {1, "CreateWindow", AtLeast, {}},
        {2, "ChangeWindowAttributes", AtLeast, {}},
        {7, "ReparentWindow", Exact, {}},
        {12, "ConfigureWindow", AtLeast, {}},
        {16, "InternAtom", AtLeast, {}},
        {18, "ChangeProperty format 8", AtLeast, {{16, 8}}},
        {18, "ChangeProperty format 16", AtLeast, {{16, 16}}},
        {18, "ChangeProperty format 32", AtLeast, {{16, 32}}},
        {18, "ChangeProperty format 7", AtLeast, {{16, 7}}},
        {19, "DeleteProperty", Exact, {}},
        {20, "GetProperty", Exact, {}},
        {22, "SetSelectionOwner", Exact, {}},
        {24, "ConvertSelection", Exact, {}},
        {26, "GrabPointer", Exact, {}},
        {28, "GrabButton", Exact, {}},
        {29, "UngrabButton", Exact, {}},
        {30, "ChangeActivePointerGrab", Exact, {}},
        {31, "GrabKeyboard", Exact, {}},
        {33, "GrabKey", Exact, {}},
        {34, "UngrabKey", Exact, {}},
        {39, "GetMotionEvents", Exact, {}},
        {40, "TranslateCoordinates", Exact, {}},
        {41, "WarpPointer", Exact, {}},
        {42, "SetInputFocus", Exact, {}},
        {45, "OpenFont", AtLeast, {}},
        {48, "QueryTextExtents", AtLeast, {}},  // CHAR2B pairs: bytes, never swapped
        {49, "ListFonts", AtLeast, {}},
        {50, "ListFontsWithInfo", AtLeast, {}},
        {51, "SetFontPath", AtLeast, {}},
        {53, "CreatePixmap", Exact, {}},
        {55, "CreateGC", AtLeast, {}},
        {56, "ChangeGC", AtLeast, {}},
        {57, "CopyGC", Exact, {}},
        {58, "SetDashes", AtLeast, {}},
        {59, "SetClipRectangles", AtLeast, {}},
        {61, "ClearArea", Exact, {}},
        {62, "CopyArea", Exact, {}},
        {63, "CopyPlane", Exact, {}},
        {64, "PolyPoint", AtLeast, {}},
        {65, "PolyLine", AtLeast, {}},
        {66, "PolySegment", AtLeast, {}},
        {67, "PolyRectangle", AtLeast, {}},
        {68, "PolyArc", AtLeast, {}},
        {69, "FillPoly", AtLeast, {}},
        {70, "PolyFillRectangle", AtLeast, {}},
        {71, "PolyFillArc", AtLeast, {}},
        {72, "PutImage", AtLeast, {}},
        {73, "GetImage", Exact, {}},
        {74, "PolyText8", AtLeast, {}},
        {75, "PolyText16", AtLeast, {}},
        {76, "ImageText8", AtLeast, {}},
        {77, "ImageText16", AtLeast, {}},
        {78, "CreateColormap", Exact, {}},
        {80, "CopyColormapAndFree", Exact, {}},
        {84, "AllocColor", Exact, {}},
        {85, "AllocNamedColor", AtLeast, {}},
        {86, "AllocColorCells", Exact, {}},
        {87, "AllocColorPlanes", Exact, {}},
        {88, "FreeColors", AtLeast, {}},
        {89, "StoreColors", AtLeast, {}},
        {90, "StoreNamedColor", AtLeast, {}},
        {91, "QueryColors", AtLeast, {}},
        {92, "LookupColor", AtLeast, {}},
        {93, "CreateCursor", Exact, {}},
        {94, "CreateGlyphCursor", Exact, {}},
        {96, "RecolorCursor", Exact, {}},
        {97, "QueryBestSize", Exact, {}},
        {98, "QueryExtension", AtLeast, {}},
        {100, "ChangeKeyboardMapping", AtLeast, {}},
        {101, "GetKeyboardMapping", Unchecked, {}},
        {102, "ChangeKeyboardControl", AtLeast, {}},
        {105, "ChangePointerControl", Exact, {}},
        {107, "SetScreenSaver", Exact, {}},
        {109, "ChangeHosts", AtLeast, {}},
        {114, "RotateProperties", AtLeast, {}},
        {127, "NoOperation", Unchecked, {}},
    };
    for (int op : {3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 17, 21, 23, 27, 32, 35, 38, 46, 47, 54, 60, 79, 81, 82, 83,
                   95, 113})
      v.push_back({op, "one value", AtLeast, {}});
    for (int op : {36, 37, 43, 44, 52, 99, 103, 104, 106, 108, 110, 111, 112, 115, 116, 117, 118, 119})
      v.push_back({op, "length only", Unchecked, {}});
    // The event inside SendEvent is swapped by its own layout; its unused
    // bytes arrive as zero.
    for (auto [code, detail] : std::vector<std::pair<int, int>>{{2, 0}, {7, 0}, {11, 0}, {22, 0}, {33, 8}, {33, 16},
                                                               {33, 32}, {33, 7}, {0x80 | 28, 0}})
      v.push_back({25, "SendEvent", Exact, {{12, static_cast<uint32_t>(code)}, {13, static_cast<uint32_t>(detail)}}});
    return v;
  }();
  return t;
}

const xt::wire::WireLayout& LayoutOf(int op) { return *xt::wire::RequestLayout(static_cast<uint8_t>(op)); }

// Rounds up to a whole word: 5 becomes 8, while 8 and 0 stay as they are.
size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }

// The size of a request with `items` elements of its first list (none for
// a request of fixed size but NoOperation, which may be any length).
size_t RequestBytes(int op, size_t items) {
  const xt::wire::WireLayout& l = LayoutOf(op);
  // Four is the least an item adds, so a list of single bytes still grows the request by whole
  // words, and a request without a list still has a step to grow by.
  size_t elem = 4;
  for (uint16_t i = 0; i < l.itemCount; ++i) {
    const xt::wire::WireItem& it = l.items[i];
    if (it.kind != xt::wire::ItemKind::List) continue;
    elem = std::max<size_t>(elem, it.width ? it.width : it.elem->fixedBytes);
    break;
  }
  bool grows = !l.fixedSize || op == 127;
  // PolyFillRectangle has 12 fixed bytes and 8-byte rectangles, so three items make 12 + 3 * 8 =
  // 36 bytes.
  return Padded(l.fixedBytes) + (grows ? items * elem : 0);
}

// These are references into the recorder, so setting gCalls to 0 resets the count the recording
// handlers raise.
int& gCalls = xt_test::Recorded().calls;
std::vector<uint8_t>& gSeen = xt_test::Recorded().last;

class SwappedRequests : public xt_test::RecordingHandlers {
 protected:
  void SetUp() override {
    RecordingHandlers::SetUp();
    client_.swapped = true;
  }

  // Runs the swapped handler of op over the client's bytes.
  int Run(int op, std::vector<uint8_t>& bytes) {
    // The client borrows the caller's buffer and the swap works in place, so bytes holds the
    // swapped request afterwards; a test that compares needs its own copy from before.
    client_.requestBuffer = bytes.data();
    client_.reqLen = static_cast<uint32_t>(bytes.size() / 4);
    RequestHandler h = CoreSwappedRequest(op);
    return h ? h(&client_) : -1;
  }

  ClientRecord client_{};
};

TEST_F(SwappedRequests, EveryCoreRequestReachesItsHandlerInTheServersOrder) {
  std::set<int> covered;
  for (const RequestCase& c : Requests()) {
    covered.insert(c.op);
    for (size_t items : {0, 3}) {
      std::map<size_t, uint32_t> fixed = c.fixed;
      fixed[0] = static_cast<uint32_t>(c.op);
      // Opcode times 7 plus 0 or 3 gives no two opcodes the same last argument: 16 yields 112 and
      // 115, 17 yields 119 and 122.
      WirePacket p = BuildPacket(LayoutOf(c.op), RequestBytes(c.op, items), fixed, static_cast<uint32_t>(c.op * 7 + items));
      // Bytes the layout says nothing about would make the comparison below prove less than it
      // seems, so the layout must account for the whole fixed part first.
      ASSERT_GE(CoveredBytes(p.layout), LayoutOf(c.op).fixedBytes) << c.name;
      std::vector<uint8_t> expected = p.lsb;
      // The embedded event takes the 32 bytes from 12 up to 44. What the event does not use
      // reaches the handler as zero, so the expected bytes get the same treatment.
      if (c.op == 25) ZeroUnused(expected, p.layout, 12, 44);
      std::vector<uint8_t> bytes = p.msb;
      gCalls = 0;
      // 77 is what the recording handler returns, so it shows both that the handler ran and that
      // its result came back unchanged. The assert stops here because gSeen would otherwise hold
      // an earlier request.
      ASSERT_EQ(Run(c.op, bytes), 77) << c.name << " (" << c.op << ") items " << items;
      EXPECT_EQ(gCalls, 1) << c.name;
      EXPECT_EQ(gSeen, expected) << c.name << " (" << c.op << ") items " << items;
    }
  }
  for (int op = 1; op <= 127; ++op) {
    bool served = op <= 119 || op == 127;
    EXPECT_EQ(covered.count(op) == 1, served) << op;
    EXPECT_EQ(CoreSwappedRequest(op) != nullptr, served) << op;
  }
  // The lookup takes an int and has to answer null for numbers outside 1 to 127, negative ones
  // included.
  EXPECT_EQ(CoreSwappedRequest(0), nullptr);
  EXPECT_EQ(CoreSwappedRequest(128), nullptr);
  EXPECT_EQ(CoreSwappedRequest(-1), nullptr);
}

TEST_F(SwappedRequests, AWrongLengthAnswersBadLengthWithTheBodyUnswapped) {
  for (const RequestCase& c : Requests()) {
    if (c.rule == Unchecked) continue;
    size_t words = RequestBytes(c.op, 0) / 4;
    std::map<size_t, uint32_t> fixed = c.fixed;
    fixed[0] = static_cast<uint32_t>(c.op);
    std::vector<uint8_t> bytes;
    if (c.rule == Exact) {
      // One word too many, and a length field that says so.
      bytes = BuildPacket(LayoutOf(c.op), words * 4 + 4, fixed).msb;
    } else {
      // One word too few.
      bytes = BuildPacket(LayoutOf(c.op), words * 4, fixed).msb;
      // For CreateWindow the fixed part is 8 words, so 28 bytes remain and bytes 2 and 3, the
      // length with its high byte first, become 0 and 7. The field must agree with the shortened
      // buffer, as reqLen does, so that only the missing word is wrong.
      bytes.resize((words - 1) * 4);
      bytes[2] = 0;
      bytes[3] = static_cast<uint8_t>(words - 1);
    }
    std::vector<uint8_t> sent = bytes;
    gCalls = 0;
    EXPECT_EQ(Run(c.op, bytes), BadLength) << c.name;
    EXPECT_EQ(gCalls, 0) << c.name;
    // The comparison starts at byte 4 because the length field in the first word may already be
    // swapped when the error is found.
    EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.end(), sent.begin() + 4)) << c.name;
  }
}

TEST_F(SwappedRequests, SixteenBitPropertyDataIsSwappedThroughItsPadding) {
  // Three values of format 16 fill two words: four values are swapped.
  std::vector<uint8_t> bytes = {18, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 16, 0, 0, 0, 0, 0, 0, 3,
                                0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x1, 0x2};
  ASSERT_EQ(Run(18, bytes), 77);
  // The values take 6 bytes and padding fills them to 8, so the padding pair 1, 2 comes out as 2,
  // 1 just like a value. The data starts at byte 24, behind the fixed part.
  std::vector<uint8_t> tail(gSeen.begin() + 24, gSeen.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0xB, 0xA, 0xD, 0xC, 0xF, 0xE, 0x2, 0x1}));
  // The element count arrives as 0, 0, 0, 3 and must stay 3, not 4: swapping through the padding
  // does not change it.
  EXPECT_EQ(gSeen[20], 3);
}

TEST_F(SwappedRequests, SendEventOfAnEventWithoutASwapperAnswersBadValue) {
  // 1 and 35 lie just outside the core events 2 to 34, and 64 and 127 are extension codes that
  // have no swapper here. The last has the sent bit set: 168 & 0x7F reports 40.
  for (int code : {1, 35, 64, 127, 0x80 | 40}) {
    std::vector<uint8_t> bytes = BuildPacket(LayoutOf(25), 44, {{0, 25}, {12, static_cast<uint32_t>(code)}}).msb;
    gCalls = 0;
    EXPECT_EQ(Run(25, bytes), BadValue) << code;
    EXPECT_EQ(client_.errorValue, static_cast<uint32_t>(code & 0x7F));
    EXPECT_EQ(gCalls, 0);
  }
}

TEST_F(SwappedRequests, AGrabServerThatMustWaitIsReadAgainAsTheClientSentIt) {
  ConnectionRecord conn{};
  conn.fd = -1;
  ClientRecord waiter{};
  waiter.osPrivate = &conn;
  waiter.swapped = true;
  waiter.index = 9;
  // GrabServer, then InternAtom "AB", most significant byte first.
  std::vector<uint8_t> in = {36, 0, 0, 1, 16, 1, 0, 3, 0, 2, 0, 0, 'A', 'B', 0, 0};
  ASSERT_EQ(AppendToClientInput(&waiter, in.data(), static_cast<int>(in.size())), 1);
  ASSERT_EQ(ReadNextRequest(&waiter), 4);
  PlainProcVector[36] = HandleGrabServer;
  ClientRecord holder{};
  ServerGrabState = 1;
  GrabbingClient = &holder;
  waiter.sequence = 1;
  EXPECT_EQ(CoreSwappedRequest(36)(&waiter), Success);
  // The count is taken back from 1 to 0 because the request will be read and counted again.
  EXPECT_EQ(waiter.sequence, 0u);
  // Parked and put back: read again, it is the same one-word request, and
  // the stream goes on framed as the client sent it.
  EXPECT_EQ(ReadNextRequest(&waiter), 4);
  // Had the swapped length been left in the buffer, bytes 2 and 3 would be 1 and 0, read as 0x0100
  // = 256 words instead of one.
  EXPECT_EQ(waiter.requestBuffer[0], 36);
  EXPECT_EQ(ReadNextRequest(&waiter), 12);
  EXPECT_EQ(waiter.requestBuffer[0], 16);
  ServerGrabState = 0;
  // holder lives on this stack frame, so the global pointer to it must be cleared before the test
  // returns.
  GrabbingClient = nullptr;
  EndServerGrabIfHeld(&waiter);
  ResumeClientInput(&waiter);
  ReleaseConnectionBuffers(&conn);
}

TEST(ArraySwappers, SwapWholeRunsAndReturnThePointerPastThem) {
  // n counts 32-bit words, hence n * 2 for the 16-bit swapper over the same bytes. The counts
  // include none at all and neighbours of 8 and 16.
  for (uint64_t n : {0, 1, 7, 8, 15, 16, 17, 33}) {
    std::vector<uint8_t> a(n * 4 + 4, 0xEE);
    for (size_t i = 0; i < n * 4; ++i) a[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> b = a;
    EXPECT_EQ(SwapWords32(a.data(), n), a.data() + n * 4);
    EXPECT_EQ(SwapWords16(b.data(), n * 2), b.data() + n * 4);
    for (size_t i = 0; i < n * 4; ++i) {
      // Byte 5 lies in the word 4 5 6 7, which becomes 7 6 5 4, so it must hold 4 + 3 - 1 = 6;
      // with 16-bit swapping it holds 5 ^ 1 = 4.
      EXPECT_EQ(a[i], static_cast<uint8_t>((i & ~size_t{3}) + 3 - (i & 3))) << n << " " << i;
      EXPECT_EQ(b[i], static_cast<uint8_t>(i ^ 1)) << n << " " << i;
    }
    // Nothing past the end is touched.
    EXPECT_EQ(a[n * 4], 0xEE);
    EXPECT_EQ(b[n * 4], 0xEE);
  }
}

TEST(RequestVectors, EveryServedRequestIsServedToBothByteOrders) {
  InstallRequestVectors();
  for (int op = 0; op < 256; ++op) {
    bool served = PlainProcVector[op] != HandleBadRequest;
    RequestHandler swapped = op < 128 ? CoreSwappedRequest(op) : nullptr;
    if (served && swapped) {
      EXPECT_EQ(PlainSwappedProcVector[op], swapped) << op;
    } else if (!served) {
      EXPECT_EQ(PlainSwappedProcVector[op], HandleBadRequest) << op;
    }
    ReplySwapProc reply = CoreReplySwapper(op);
    // An opcode without a reply swapper must hold ReportNotImplemented, so no entry in the table
    // is null.
    EXPECT_EQ(ReplySwapVector[op], reply ? reply : ReportNotImplemented) << op;
  }
  // The frame's own requests are among them.
  EXPECT_EQ(SwappedProcVector[16], CoreSwappedRequest(16));
  EXPECT_EQ(SwappedProcVector[127], CoreSwappedRequest(127));
}

}  // namespace
