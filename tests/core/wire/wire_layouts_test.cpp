// The generated wire layer against the hand-written copies of the same
// layouts: the swapped request handlers, the reply and event swappers and
// the test harness's layout strings. Every packet is swapped both ways and
// must come out byte for byte the same; where it does not, the generated
// field at the first differing byte is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/dispatch.h"
#include "core/protocol/events.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/protocol/xproto.h"
#include "core/wire/swap.h"
#include "core/wire/walk.h"
#include "core/wire/xproto.h"
#include "tests/core/protocol/output_capture.h"
#include "wire_layout.h"

namespace w = xt::wire;
using xt_test::CapturedClient;

namespace {

struct NamedSpot {
  uint64_t off;
  uint64_t bytes;
  std::string what;
};

void CollectSpot(void* ctx, const w::WireSpot& s) {
  auto* out = static_cast<std::vector<NamedSpot>*>(ctx);
  std::ostringstream what;
  what << (s.item->name[0] ? s.item->name : "unused") << " (" << (s.item->type[0] ? s.item->type : "pad");
  if (s.kind == w::WireSpot::Value) what << ", " << s.count << " x " << int{s.width} << " bytes";
  what << ")";
  out->push_back({s.off, s.kind == w::WireSpot::Value ? s.count * s.width : s.count, what.str()});
}

// The generated field that holds byte `off` of a packet.
std::string FieldAt(const w::WireLayout& l, const std::vector<uint8_t>& p, uint64_t off, bool msbFirst) {
  std::vector<NamedSpot> spots;
  w::WalkWire(l, p.data(), p.size(), msbFirst, CollectSpot, &spots);
  for (const NamedSpot& s : spots)
    if (off >= s.off && off < s.off + s.bytes) return s.what + " at " + std::to_string(s.off);
  return "nothing the layout describes";
}

// Where two results first differ, and what the generated layout has there.
std::string Difference(const w::WireLayout& l, const std::vector<uint8_t>& probe, const std::vector<uint8_t>& hand,
                       const std::vector<uint8_t>& gen, bool msbFirst) {
  if (hand.size() != gen.size()) return "sizes differ";
  for (size_t i = 0; i < hand.size(); ++i)
    if (hand[i] != gen[i]) {
      std::ostringstream o;
      o << l.name << ": byte " << i << " hand-written " << int{hand[i]} << ", generated " << int{gen[i]} << "; the layout has "
        << FieldAt(l, probe, i, msbFirst);
      return o.str();
    }
  return "";
}

// A packet whose bytes tell apart where each came from.
std::vector<uint8_t> Probe(size_t bytes, unsigned seed) {
  std::vector<uint8_t> p(bytes);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 37 + seed * 11 + 1);
  return p;
}

int gHandlerCalls = 0;
std::vector<uint8_t> gHandled;

int RecordRequest(ClientRecord* client) {
  gHandlerCalls++;
  uint64_t bytes = client->reqLen ? uint64_t{client->reqLen} * 4 : 4;
  gHandled.assign(client->requestBuffer, client->requestBuffer + bytes);
  return 77;
}

// SendEvent's event through the hand-written event swappers, as today.
bool SwapEventThroughTable(uint8_t* event) {
  EventSwapProc swap = EventSwapVector[event[0] & 0x7F];
  if (!swap) return false;
  ProtocolEvent from, to{};
  std::memcpy(from.bytes, event, 32);
  swap(&from, &to);
  std::memcpy(event, to.bytes, 32);
  return true;
}

class HandWrittenRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, PlainProcVector, sizeof saved_);
    for (auto& h : PlainProcVector) h = RecordRequest;
    InitEventSwapVector();
  }
  void TearDown() override { std::memcpy(PlainProcVector, saved_, sizeof saved_); }
  RequestHandler saved_[256];
};

// The probes of one request: its fixed size, with list items or a wrong
// length, and the bytes its swapping depends on set to each case.
std::vector<std::vector<uint8_t>> RequestProbes(int op, const w::WireLayout& l) {
  std::vector<std::vector<uint8_t>> out;
  size_t fixed = (l.fixedBytes + 3) / 4 * 4;
  std::vector<size_t> sizes = {fixed, fixed + 4, fixed + 12, fixed + 24, fixed + 36};
  if (fixed >= 8) sizes.push_back(fixed - 4);
  std::vector<std::map<size_t, uint8_t>> variants = {{}};
  if (op == 18) variants = {{{16, 8}}, {{16, 16}}, {{16, 32}}, {{16, 7}}};
  if (op == 109) variants = {{{5, 0}}, {{5, 1}, {6, 0}, {7, 2}}, {{5, 1}, {6, 0}, {7, 1}}};
  if (op == 25) {
    sizes = {44, 48, 40};
    variants = {};
    for (int code : {2, 7, 9, 11, 12, 22, 26, 28, 33, 34, 0x80 | 21, 1, 64})
      for (int detail : {8, 16, 32, 5}) {
        if (code != 33 && detail != 8) continue;
        variants.push_back({{12, static_cast<uint8_t>(code)}, {13, static_cast<uint8_t>(detail)}});
      }
  }
  unsigned seed = 0;
  for (size_t size : sizes)
    for (const auto& v : variants) {
      std::vector<uint8_t> p = Probe(size, ++seed + static_cast<unsigned>(op));
      p[0] = static_cast<uint8_t>(op);
      // The length, in the client's order (most significant byte first).
      p[2] = static_cast<uint8_t>(size / 4 >> 8);
      p[3] = static_cast<uint8_t>(size / 4);
      for (auto [at, value] : v)
        if (at < p.size()) p[at] = value;
      out.push_back(p);
    }
  return out;
}

TEST_F(HandWrittenRequests, EveryCoreRequestSwapsAsItsGeneratedLayout) {
  int layouts = 0, agree = 0;
  for (int op = 1; op < 128; ++op) {
    RequestHandler hand = CoreSwappedRequest(op);
    const w::WireLayout* gen = w::RequestLayout(static_cast<uint8_t>(op));
    ASSERT_EQ(hand != nullptr, gen != nullptr) << op;
    if (!hand) continue;
    layouts++;
    bool same = true;
    for (const std::vector<uint8_t>& probe : RequestProbes(op, *gen)) {
      ClientRecord client{};
      client.swapped = true;
      std::vector<uint8_t> viaHand = probe;
      client.requestBuffer = viaHand.data();
      client.reqLen = static_cast<uint32_t>(viaHand.size() / 4);
      gHandlerCalls = 0;
      int handResult = hand(&client);
      if (gHandlerCalls) viaHand = gHandled;

      std::vector<uint8_t> viaGen = probe;
      w::RequestSwap r =
          w::SwapRequest(*gen, viaGen.data(), viaGen.size(), static_cast<uint32_t>(viaGen.size() / 4), SwapEventThroughTable);
      int genResult = r.outcome == w::RequestSwap::Swapped      ? 77
                      : r.outcome == w::RequestSwap::WrongLength ? BadLength
                                                                 : BadValue;
      EXPECT_EQ(handResult, genResult) << gen->name << " (" << op << "), " << probe.size() << " bytes";
      if (r.outcome == w::RequestSwap::UnknownEvent) EXPECT_EQ(client.errorValue, r.value) << gen->name;
      std::string diff = Difference(*gen, probe, viaHand, viaGen, true);
      EXPECT_EQ(diff, "") << probe.size() << " bytes";
      same = same && handResult == genResult && diff.empty();
    }
    agree += same;
  }
  EXPECT_EQ(layouts, 120);
  EXPECT_EQ(agree, layouts);
  std::printf("request swap layouts: %d of %d agree\n", agree, layouts);
}

// Replies: the fixed part of each, and the lists that the font replies'
// swappers walk themselves.
TEST(HandWrittenReplies, EveryCoreReplySwapsAsItsGeneratedLayout) {
  int layouts = 0, agree = 0;
  for (int op = 0; op < 256; ++op) {
    ReplySwapProc hand = CoreReplySwapper(op);
    const w::WireLayout* gen = w::ReplyLayout(static_cast<uint8_t>(op));
    if (!hand) continue;
    ASSERT_NE(gen, nullptr) << op;
    layouts++;
    size_t fixed = std::max<size_t>(32, gen->fixedBytes);
    std::vector<std::vector<uint8_t>> probes = {Probe(fixed, static_cast<unsigned>(op)),
                                                Probe(fixed, static_cast<unsigned>(op) + 100)};
    if (op == 47 || op == 50) {
      // Three properties, then two character infos or a name of five bytes.
      for (uint16_t props : {0, 3}) {
        std::vector<uint8_t> p = Probe(60 + 8 * props + 24, static_cast<unsigned>(op + props));
        PutLE16(p.data() + 46, props);
        if (op == 47) PutLE32(p.data() + 56, 2);
        if (op == 50) p[1] = 5;
        probes.push_back(p);
        // Counts that run past the reply's end.
        PutLE16(p.data() + 46, 400);
        if (op == 47) PutLE32(p.data() + 56, 70000);
        probes.push_back(p);
      }
    }
    if (op == 20)
      for (uint8_t format : {0, 8, 16, 32}) {
        std::vector<uint8_t> p = Probe(32, format);
        p[1] = format;
        probes.push_back(p);
      }
    bool same = true;
    for (const std::vector<uint8_t>& probe : probes) {
      CapturedClient out;
      std::vector<uint8_t> viaHand = probe;
      hand(&out.client, static_cast<int>(viaHand.size()), viaHand.data());
      std::vector<uint8_t> written = out.Written();
      written.resize(probe.size());
      std::vector<uint8_t> viaGen = probe;
      w::SwapReply(*gen, viaGen.data(), viaGen.size());
      std::string diff = Difference(*gen, probe, written, viaGen, false);
      EXPECT_EQ(diff, "") << op << ", " << probe.size() << " bytes";
      same = same && diff.empty();
    }
    agree += same;
  }
  EXPECT_EQ(layouts, 40);
  EXPECT_EQ(agree, layouts);
  std::printf("reply swap layouts: %d of %d agree\n", agree, layouts);
}

TEST(HandWrittenEvents, EveryCoreEventSwapsAsItsGeneratedLayout) {
  int layouts = 0, agree = 0;
  for (int code = 0; code < 128; ++code) {
    EventSwapProc hand = CoreEventSwapper(code);
    // Code 0 is the error packet: every core error has Request's layout.
    const w::WireLayout* gen = code ? w::EventLayout(static_cast<uint8_t>(code)) : w::ErrorLayout(1);
    if (!hand) continue;
    ASSERT_NE(gen, nullptr) << code;
    layouts++;
    bool same = true;
    for (unsigned seed = 0; seed < 6; ++seed) {
      std::vector<uint8_t> probe = Probe(32, seed + static_cast<unsigned>(code));
      probe[0] = static_cast<uint8_t>(code | (seed & 1 ? 0x80 : 0));
      if (code == 33) probe[1] = std::vector<uint8_t>{8, 16, 32, 0, 7, 24}[seed];
      ProtocolEvent from, to{};
      std::memcpy(from.bytes, probe.data(), 32);
      hand(&from, &to);
      std::vector<uint8_t> viaHand(to.bytes, to.bytes + 32);
      std::vector<uint8_t> viaGen(32, 0);
      w::CopyEventSwapped(*gen, probe.data(), viaGen.data());
      std::string diff = Difference(*gen, probe, viaHand, viaGen, false);
      EXPECT_EQ(diff, "") << code;
      same = same && diff.empty();
    }
    agree += same;
  }
  EXPECT_EQ(layouts, 34);
  EXPECT_EQ(agree, layouts);
  std::printf("event swap layouts: %d of %d agree\n", agree, layouts);
}

// ---- the harness's layout strings ----

// The generated fields of a packet as the harness codes them: 'S' 16-bit,
// 'W' 32-bit, 'T' a time, 'b' a byte, 'p' unused.
std::vector<xt_harness::WireField> GeneratedFields(const w::WireLayout& l, const std::vector<uint8_t>& p) {
  std::vector<xt_harness::WireField> fields;
  struct Ctx {
    std::vector<xt_harness::WireField>* out;
  } ctx{&fields};
  w::WalkWire(
      l, p.data(), p.size(), false,
      [](void* c, const w::WireSpot& s) {
        auto* out = static_cast<Ctx*>(c)->out;
        for (uint64_t i = 0; i < s.count; ++i) {
          char kind = 'p';
          uint8_t width = 1;
          if (s.kind == w::WireSpot::Value) {
            width = s.width;
            kind = width == 2 ? 'S' : width == 4 ? ((s.item->flags & w::kTime) ? 'T' : 'W') : 'b';
          } else if (s.item->flags & w::kKeepUnused) {
            kind = 'b';
          }
          out->push_back({static_cast<size_t>(s.off + i * width), kind});
        }
      },
      &ctx);
  return fields;
}

// The harness codes the opcode and length of requests apart ('o', 'L').
char Plain(char k) { return k == 'o' ? 'b' : k == 'L' ? 'S' : k; }

// A reply is swapped in place: its bytes stay whether used or not, so only
// an event's copy tells a byte from an unused one.
std::string Compare(const std::string& what, const std::vector<xt_harness::WireField>& harness,
                    const std::vector<xt_harness::WireField>& gen, bool copied) {
  std::map<size_t, char> h, g;
  auto kind = [&](char k) { return !copied && k == 'p' ? 'b' : Plain(k); };
  for (const auto& f : harness) h[f.off] = kind(f.kind);
  for (const auto& f : gen) g[f.off] = kind(f.kind);
  for (const auto& [off, kind] : h) {
    auto it = g.find(off);
    char other = it == g.end() ? '-' : it->second;
    if (other != kind) return what + ": at " + std::to_string(off) + " the harness has '" + kind + "', the layout '" + other + "'";
  }
  for (const auto& [off, kind] : g)
    if (!h.count(off)) return what + ": at " + std::to_string(off) + " only the layout has '" + kind + "'";
  return "";
}

TEST(HarnessLayouts, TheEventAndReplyStringsAgreeWithTheGeneratedLayouts) {
  using namespace xt_harness;
  int layouts = 0, agree = 0;
  for (const NamedLayout& e : EventLayouts()) {
    std::vector<int> formats = e.code == 33 ? std::vector<int>{8, 16, 32, 7} : std::vector<int>{0};
    for (int format : formats) {
      std::string s = EventLayout(e.code, format);
      WireLayout hl = ExpandLayout(s);
      std::vector<uint8_t> p(32, 0);
      p[0] = static_cast<uint8_t>(e.code);
      p[1] = static_cast<uint8_t>(format);
      const w::WireLayout* gen = e.code ? w::EventLayout(static_cast<uint8_t>(e.code)) : w::ErrorLayout(1);
      ASSERT_NE(gen, nullptr) << e.name;
      std::string diff = Compare(std::string(e.name) + " " + s, hl.fields, GeneratedFields(*gen, p), true);
      EXPECT_EQ(diff, "");
      layouts++;
      agree += diff.empty();
    }
  }
  for (const NamedLayout& r : ReplyLayouts()) {
    const w::WireLayout* gen = w::ReplyLayout(static_cast<uint8_t>(r.code));
    ASSERT_NE(gen, nullptr) << r.name;
    // The fixed part, and for the font replies two properties and one
    // character info.
    std::string s = r.layout;
    std::vector<size_t> counts;
    if (r.code == 47) counts = {2, 1};
    if (r.code == 50) counts = {2, 4};
    WireLayout hl = ExpandLayout(s, counts);
    std::vector<uint8_t> p(hl.bytes, 0);
    p[0] = 1;
    if (r.code == 47 || r.code == 50) {
      PutLE16(p.data() + 46, 2);
      if (r.code == 47) PutLE32(p.data() + 56, 1);
      if (r.code == 50) p[1] = 4;
    }
    if (r.code == 20) p[1] = 8;
    std::string diff = Compare(std::string(r.name) + " " + s, hl.fields, GeneratedFields(*gen, p), false);
    EXPECT_EQ(diff, "");
    layouts++;
    agree += diff.empty();
  }
  EXPECT_EQ(agree, layouts);
  std::printf("harness layouts: %d of %d agree\n", agree, layouts);
}

// ---- names and numbers ----

TEST(GeneratedNumbers, OpcodesAndErrorCodesAreTheProtocolsNumbers) {
  EXPECT_EQ(static_cast<int>(w::MajorOpcode::CreateWindow), 1);
  EXPECT_EQ(static_cast<int>(w::MajorOpcode::PolyFillRectangle), 70);
  EXPECT_EQ(static_cast<int>(w::MajorOpcode::NoOperation), 127);
  const std::pair<w::Error, int> errors[] = {
      {w::Error::Request, BadRequest},   {w::Error::Value, BadValue},       {w::Error::Window, BadWindow},
      {w::Error::Pixmap, BadPixmap},     {w::Error::Atom, BadAtom},         {w::Error::Cursor, BadCursor},
      {w::Error::Font, BadFont},         {w::Error::Match, BadMatch},       {w::Error::Drawable, BadDrawable},
      {w::Error::Access, BadAccess},     {w::Error::Alloc, BadAlloc},       {w::Error::Colormap, BadColor},
      {w::Error::GContext, BadGC},       {w::Error::IDChoice, BadIDChoice}, {w::Error::Name, BadName},
      {w::Error::Length, BadLength},     {w::Error::Implementation, BadImplementation},
  };
  for (auto [e, code] : errors) EXPECT_EQ(static_cast<int>(e), code);
  for (int op = 0; op < 256; ++op)
    EXPECT_EQ(w::RequestLayout(static_cast<uint8_t>(op)) != nullptr, (op >= 1 && op <= 119) || op == 127) << op;
}

// ---- the views ----

TEST(GeneratedViews, ReadTheRequestFieldByFieldAndNothingPastIt) {
  // PolyFillRectangle: drawable 0x01020304, GC 0x0A0B0C0D, two rectangles
  // and half of a third.
  std::vector<uint8_t> b = {70, 0, 6, 0, 4, 3, 2, 1, 0xD, 0xC, 0xB, 0xA, 1, 0, 2, 0, 3, 0, 4, 0,
                            0xFB, 0xFF, 6, 0, 7, 0, 8, 0};
  w::PolyFillRectangle r(b.data(), b.size());
  EXPECT_EQ(r.drawable(), 0x01020304u);
  EXPECT_EQ(r.gc(), 0x0A0B0C0Du);
  EXPECT_TRUE(r.sizeAtLeast());
  auto rects = r.rectangles();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].x(), 1);
  EXPECT_EQ(rects[0].height(), 4);
  EXPECT_EQ(rects[1].x(), -5);
  int n = 0;
  for (auto rect : rects) n += rect.width();
  EXPECT_EQ(n, 3 + 7);

  // A declared count past the request: size() counts what is there.
  std::vector<uint8_t> atom = {16, 0, 3, 0, 10, 0, 0, 0, 'W', 'M', '_', 'N'};
  w::InternAtom ia(atom.data(), atom.size());
  EXPECT_EQ(ia.name().declared(), 10u);
  EXPECT_EQ(ia.name().size(), 4u);
  EXPECT_FALSE(ia.name().complete());
  EXPECT_EQ(ia.name().data(), nullptr);
  EXPECT_EQ(ia.name()[3], 'N');
  EXPECT_EQ(ia.name()[4], 0);

  // Fields past the end read 0.
  std::vector<uint8_t> shortReq = {78, 1, 4, 0, 1, 0, 0, 0};
  w::CreateColormap cc(shortReq.data(), shortReq.size());
  EXPECT_EQ(cc.alloc(), 1);
  EXPECT_EQ(cc.mid(), 1u);
  EXPECT_EQ(cc.window(), 0u);
  EXPECT_FALSE(cc.sizeMatches());
}

TEST(GeneratedViews, BuildRepliesAndEventsInTheServersOrder) {
  ClientRecord client{};
  client.sequence = 0x1234;
  w::AllocColorReply rep(&client);
  rep.red(0xA1A2);
  rep.pixel(0x01020304);
  const uint8_t* b = rep.data();
  EXPECT_EQ(rep.size(), 32);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(GetLE16(b + 2), 0x1234);
  EXPECT_EQ(GetLE16(b + 8), 0xA1A2);
  EXPECT_EQ(GetLE32(b + 16), 0x01020304u);

  ProtocolEvent e{};
  w::ColormapNotifyEvent(e.bytes).init().window(7);
  w::ColormapNotifyEvent ev(e.bytes);
  ev.colormap(9);
  ev.new_(1);
  ev.state(1);
  EXPECT_EQ(e.type(), 32);
  EXPECT_EQ(e.get32(4), 7u);
  EXPECT_EQ(e.get32(8), 9u);
  EXPECT_EQ(e.bytes[12], 1);
  EXPECT_EQ(e.bytes[13], 1);
}

}  // namespace
