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
#include "core/os/dispatch.h"
#include "core/protocol/events.h"
#include "core/protocol/handlers.h"
#include "core/protocol/setup.h"
#include "core/protocol/swap.h"
#include "core/protocol/xproto.h"
#include "request_recorder.h"
#include "wire_layout.h"

using namespace xt_harness;

namespace {

// How the request's length is checked before anything else is swapped:
// exactly its fixed size, at least it, or not at all.
enum Rule : char { Exact = 'E', AtLeast = 'M', Unchecked = 'N' };

struct RequestCase {
  int op;
  const char* name;
  std::string layout;
  Rule rule;
  std::map<size_t, uint32_t> fixed;
};

// The requests as the protocol encodes them. One-value requests carry a
// resource, atom or time at 4; their swapped form checks only "at least".
const std::vector<RequestCase>& Requests() {
  static const std::vector<RequestCase> t = [] {
    std::vector<RequestCase> v = {
        {1, "CreateWindow", "obLWWSSSSSSWW*W", AtLeast, {}},
        {2, "ChangeWindowAttributes", "obLWW*W", AtLeast, {}},
        {7, "ReparentWindow", "obLWWSS", Exact, {}},
        {12, "ConfigureWindow", "obLWSpp*W", AtLeast, {}},
        {16, "InternAtom", "obLSpp*b", AtLeast, {}},
        {18, "ChangeProperty format 8", "obLWWWbpppW*b", AtLeast, {{16, 8}}},
        {18, "ChangeProperty format 16", "obLWWWbpppW*SS", AtLeast, {{16, 16}}},
        {18, "ChangeProperty format 32", "obLWWWbpppW*W", AtLeast, {{16, 32}}},
        {18, "ChangeProperty format 7", "obLWWWbpppW*b", AtLeast, {{16, 7}}},
        {19, "DeleteProperty", "obLWW", Exact, {}},
        {20, "GetProperty", "obLWWWWW", Exact, {}},
        {22, "SetSelectionOwner", "obLWWW", Exact, {}},
        {24, "ConvertSelection", "obLWWWWW", Exact, {}},
        {26, "GrabPointer", "obLWSbbWWW", Exact, {}},
        {28, "GrabButton", "obLWSbbWWbpS", Exact, {}},
        {29, "UngrabButton", "obLWSpp", Exact, {}},
        {30, "ChangeActivePointerGrab", "obLWWSpp", Exact, {}},
        {31, "GrabKeyboard", "obLWWbbpp", Exact, {}},
        {33, "GrabKey", "obLWSbbbppp", Exact, {}},
        {34, "UngrabKey", "obLWSpp", Exact, {}},
        {39, "GetMotionEvents", "obLWWW", Exact, {}},
        {40, "TranslateCoordinates", "obLWWSS", Exact, {}},
        {41, "WarpPointer", "obLWWSSSSSS", Exact, {}},
        {42, "SetInputFocus", "obLWW", Exact, {}},
        {45, "OpenFont", "obLWSpp*b", AtLeast, {}},
        {48, "QueryTextExtents", "obLW*bb", AtLeast, {}},  // CHAR2B pairs: bytes, never swapped
        {49, "ListFonts", "obLSS*b", AtLeast, {}},
        {50, "ListFontsWithInfo", "obLSS*b", AtLeast, {}},
        {51, "SetFontPath", "obLSpp*b", AtLeast, {}},
        {53, "CreatePixmap", "obLWWSS", Exact, {}},
        {55, "CreateGC", "obLWWW*W", AtLeast, {}},
        {56, "ChangeGC", "obLWW*W", AtLeast, {}},
        {57, "CopyGC", "obLWWW", Exact, {}},
        {58, "SetDashes", "obLWSS*b", AtLeast, {}},
        {59, "SetClipRectangles", "obLWSS*SSSS", AtLeast, {}},
        {61, "ClearArea", "obLWSSSS", Exact, {}},
        {62, "CopyArea", "obLWWWSSSSSS", Exact, {}},
        {63, "CopyPlane", "obLWWWSSSSSSW", Exact, {}},
        {64, "PolyPoint", "obLWW*SS", AtLeast, {}},
        {65, "PolyLine", "obLWW*SS", AtLeast, {}},
        {66, "PolySegment", "obLWW*SSSS", AtLeast, {}},
        {67, "PolyRectangle", "obLWW*SSSS", AtLeast, {}},
        {68, "PolyArc", "obLWW*SSSSSS", AtLeast, {}},
        {69, "FillPoly", "obLWWbbpp*SS", AtLeast, {}},
        {70, "PolyFillRectangle", "obLWW*SSSS", AtLeast, {}},
        {71, "PolyFillArc", "obLWW*SSSSSS", AtLeast, {}},
        {72, "PutImage", "obLWWSSSSbbpp*b", AtLeast, {}},
        {73, "GetImage", "obLWSSSSW", Exact, {}},
        {74, "PolyText8", "obLWWSS*b", AtLeast, {}},
        {75, "PolyText16", "obLWWSS*b", AtLeast, {}},
        {76, "ImageText8", "obLWWSS*b", AtLeast, {}},
        {77, "ImageText16", "obLWWSS*b", AtLeast, {}},
        {78, "CreateColormap", "obLWWW", Exact, {}},
        {80, "CopyColormapAndFree", "obLWW", Exact, {}},
        {84, "AllocColor", "obLWSSSpp", Exact, {}},
        {85, "AllocNamedColor", "obLWSpp*b", AtLeast, {}},
        {86, "AllocColorCells", "obLWSS", Exact, {}},
        {87, "AllocColorPlanes", "obLWSSSS", Exact, {}},
        {88, "FreeColors", "obLWW*W", AtLeast, {}},
        {89, "StoreColors", "obLW*WSSSbp", AtLeast, {}},
        {90, "StoreNamedColor", "obLWWSpp*b", AtLeast, {}},
        {91, "QueryColors", "obLW*W", AtLeast, {}},
        {92, "LookupColor", "obLWSpp*b", AtLeast, {}},
        {93, "CreateCursor", "obLWWWSSSSSSSS", Exact, {}},
        {94, "CreateGlyphCursor", "obLWWWSSSSSSSS", Exact, {}},
        {96, "RecolorCursor", "obLWSSSSSS", Exact, {}},
        {97, "QueryBestSize", "obLWSS", Exact, {}},
        {98, "QueryExtension", "obLSpp*b", AtLeast, {}},
        {100, "ChangeKeyboardMapping", "obLbbpp*W", AtLeast, {}},
        {101, "GetKeyboardMapping", "obLbbpp", Unchecked, {}},
        {102, "ChangeKeyboardControl", "obLW*W", AtLeast, {}},
        {105, "ChangePointerControl", "obLSSSbb", Exact, {}},
        {107, "SetScreenSaver", "obLSSbbpp", Exact, {}},
        {109, "ChangeHosts", "obLbpS*b", AtLeast, {}},
        {114, "RotateProperties", "obLWSS*W", AtLeast, {}},
        {127, "NoOperation", "obL*p4", Unchecked, {}},
    };
    for (int op : {3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 17, 21, 23, 27, 32, 35, 38, 46, 47, 54, 60, 79, 81, 82, 83,
                   95, 113})
      v.push_back({op, "one value", "obLW", AtLeast, {}});
    for (int op : {36, 37, 43, 44, 52, 99, 103, 104, 106, 108, 110, 111, 112, 115, 116, 117, 118, 119})
      v.push_back({op, "length only", "obL", Unchecked, {}});
    // The event inside SendEvent is swapped by its own layout; its unused
    // bytes arrive as zero.
    for (auto [code, detail] : std::vector<std::pair<int, int>>{{2, 0}, {7, 0}, {11, 0}, {22, 0}, {33, 8}, {33, 16},
                                                               {33, 32}, {33, 7}, {0x80 | 28, 0}})
      v.push_back({25, "SendEvent", "obLWW" + EventLayout(code, detail), Exact,
                   {{12, static_cast<uint32_t>(code)}, {13, static_cast<uint32_t>(detail)}}});
    return v;
  }();
  return t;
}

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
      WireLayout l = ExpandLayout(c.layout, {items}, /*pad4=*/true);
      std::map<size_t, uint32_t> fixed = c.fixed;
      fixed[0] = static_cast<uint32_t>(c.op);
      WirePacket p = BuildPacket(l, fixed, static_cast<uint32_t>(c.op * 7 + items));
      std::vector<uint8_t> expected = p.lsb;
      if (c.op == 25) ZeroUnused(expected, l, 12, 44);
      std::vector<uint8_t> bytes = p.msb;
      gCalls = 0;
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
  EXPECT_EQ(CoreSwappedRequest(0), nullptr);
  EXPECT_EQ(CoreSwappedRequest(128), nullptr);
  EXPECT_EQ(CoreSwappedRequest(-1), nullptr);
}

TEST_F(SwappedRequests, AWrongLengthAnswersBadLengthWithTheBodyUnswapped) {
  for (const RequestCase& c : Requests()) {
    if (c.rule == Unchecked) continue;
    WireLayout fixedPart = ExpandLayout(c.layout, {}, true);
    size_t words = fixedPart.bytes / 4;
    std::vector<uint8_t> bytes;
    if (c.rule == Exact) {
      // One word too many, and a length field that says so.
      WireLayout longer = ExpandLayout(c.layout + "p4", {}, true);
      std::map<size_t, uint32_t> fixed = c.fixed;
      fixed[0] = static_cast<uint32_t>(c.op);
      bytes = BuildPacket(longer, fixed).msb;
    } else {
      // One word too few.
      std::map<size_t, uint32_t> fixed = c.fixed;
      fixed[0] = static_cast<uint32_t>(c.op);
      bytes = BuildPacket(fixedPart, fixed).msb;
      bytes.resize((words - 1) * 4);
      bytes[2] = 0;
      bytes[3] = static_cast<uint8_t>(words - 1);
    }
    std::vector<uint8_t> sent = bytes;
    gCalls = 0;
    EXPECT_EQ(Run(c.op, bytes), BadLength) << c.name;
    EXPECT_EQ(gCalls, 0) << c.name;
    EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.end(), sent.begin() + 4)) << c.name;
  }
}

TEST_F(SwappedRequests, SixteenBitPropertyDataIsSwappedThroughItsPadding) {
  // Three values of format 16 fill two words: four values are swapped.
  std::vector<uint8_t> bytes = {18, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 16, 0, 0, 0, 0, 0, 0, 3,
                                0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x1, 0x2};
  ASSERT_EQ(Run(18, bytes), 77);
  std::vector<uint8_t> tail(gSeen.begin() + 24, gSeen.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0xB, 0xA, 0xD, 0xC, 0xF, 0xE, 0x2, 0x1}));
  EXPECT_EQ(gSeen[20], 3);
}

TEST_F(SwappedRequests, SendEventOfAnEventWithoutASwapperAnswersBadValue) {
  for (int code : {1, 35, 64, 127, 0x80 | 40}) {
    WireLayout l = ExpandLayout("obLWWbbSp28");
    std::vector<uint8_t> bytes = BuildPacket(l, {{0, 25}, {12, static_cast<uint32_t>(code)}}).msb;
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
  EXPECT_EQ(waiter.sequence, 0u);
  // Parked and put back: read again, it is the same one-word request, and
  // the stream goes on framed as the client sent it.
  EXPECT_EQ(ReadNextRequest(&waiter), 4);
  EXPECT_EQ(waiter.requestBuffer[0], 36);
  EXPECT_EQ(ReadNextRequest(&waiter), 12);
  EXPECT_EQ(waiter.requestBuffer[0], 16);
  ServerGrabState = 0;
  GrabbingClient = nullptr;
  EndServerGrabIfHeld(&waiter);
  ResumeClientInput(&waiter);
  ReleaseConnectionBuffers(&conn);
}

TEST(ArraySwappers, SwapWholeRunsAndReturnThePointerPastThem) {
  for (uint64_t n : {0, 1, 7, 8, 15, 16, 17, 33}) {
    std::vector<uint8_t> a(n * 4 + 4, 0xEE);
    for (size_t i = 0; i < n * 4; ++i) a[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> b = a;
    EXPECT_EQ(SwapWords32(a.data(), n), a.data() + n * 4);
    EXPECT_EQ(SwapWords16(b.data(), n * 2), b.data() + n * 4);
    for (size_t i = 0; i < n * 4; ++i) {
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
    EXPECT_EQ(ReplySwapVector[op], reply ? reply : ReportNotImplemented) << op;
  }
  // The frame's own requests are among them.
  EXPECT_EQ(SwappedProcVector[16], CoreSwappedRequest(16));
  EXPECT_EQ(SwappedProcVector[127], CoreSwappedRequest(127));
}

}  // namespace
