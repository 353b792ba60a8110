// The generated wire layer: the flattened layouts against the walk, the
// generated numbers, and the request views and the reply and event
// builders over real buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/os/xproto.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/events.h"
#include "core/protocol/wire.h"
#include "core/wire/client_order.h"
#include "core/wire/glx_render.h"
#include "core/wire/swap.h"
#include "core/wire/sync.h"
#include "core/wire/walk.h"
#include "core/wire/xproto.h"

namespace w = xt::wire;

namespace {

// ---- the flattened layouts ----

// Swapping by the walk alone: every value the walk visits is reversed in
// place, the length field of a request apart.
// An embedded event's stand-in swapper: it reverses the whole event.
bool ReverseEvent(uint8_t* event) {
  std::reverse(event, event + 32);
  return true;
}

void ReverseSpot(void* ctx, const w::WireSpot& s) {
  auto* c = static_cast<std::pair<uint8_t*, bool>*>(ctx);
  if (s.kind == w::WireSpot::Event && s.count == 32) ReverseEvent(c->first + s.off);
  if (s.kind != w::WireSpot::Value || s.width < 2 || (c->second && (s.item->flags & w::kLengthField))) return;
  for (uint64_t i = 0; i < s.count; ++i)
    std::reverse(c->first + s.off + i * s.width, c->first + s.off + (i + 1) * s.width);
}

void CopySpot(void* ctx, const w::WireSpot& s) {
  auto* c = static_cast<std::pair<const uint8_t*, uint8_t*>*>(ctx);
  bool carried = s.kind == w::WireSpot::Value || (s.kind == w::WireSpot::Unused && (s.item->flags & w::kKeepUnused));
  if (!carried) return;
  uint8_t width = s.kind == w::WireSpot::Value ? s.width : 1;
  for (uint64_t i = 0; i < s.count * width; i += width)
    std::reverse_copy(c->first + s.off + i, c->first + s.off + i + width, c->second + s.off + i);
}

// Where a layout's flattened runs stand in for the walk, both must give
// the same bytes: at the fixed size, short of it and past it, lists cut
// anywhere, in every module.
TEST(GeneratedSwapPlans, SwapEveryPacketAsTheWalkDoes) {
  int layouts = 0, planned = 0;
  for (const w::WireModule* const* m = w::kWireModules; *m; ++m) {
    auto check = [&](const w::WireLayout* l, const char* kind) {
      if (!l) return;
      layouts++;
      if (l->plan == w::SwapPlan::Walk) return;
      planned++;
      bool request = std::string(kind) == "request";
      bool event = std::string(kind) == "event";
      std::vector<uint64_t> sizes = {l->fixedBytes, l->fixedBytes + 2, l->fixedBytes + 4, l->fixedBytes + 13,
                                     l->fixedBytes + 40};
      if (l->fixedBytes >= 5) sizes.push_back(l->fixedBytes - 3);
      if (event) sizes = {32};
      for (uint64_t size : sizes) {
        std::vector<uint8_t> probe(size);
        for (uint64_t i = 0; i < size; ++i) probe[i] = static_cast<uint8_t>(i * 7 + 3);
        // Every format, where the layout has one.
        if (l->plan == w::SwapPlan::FixedAndFormatTail && l->formatAt < size)
          probe[l->formatAt] = std::vector<uint8_t>{8, 16, 32, 7, 0, 24}[size % 6];
        std::vector<uint8_t> viaPlan = probe, viaWalk = probe;
        if (event) {
          std::vector<uint8_t> planned32(32, 0), walked32(32, 0);
          w::CopyEventSwapped(*l, probe.data(), planned32.data());
          std::pair<const uint8_t*, uint8_t*> ctx{probe.data(), walked32.data()};
          w::WalkWire(*l, probe.data(), 32, false, CopySpot, &ctx);
          viaPlan = planned32;
          viaWalk = walked32;
        } else if (request) {
          w::RequestSwap r = w::SwapRequest(*l, viaPlan.data(), size, static_cast<uint32_t>(size / 4), ReverseEvent);
          if (r.outcome != w::RequestSwap::Swapped) continue;
          if (l->swapLength && size >= 4) std::swap(viaWalk[2], viaWalk[3]);
          std::pair<uint8_t*, bool> ctx{viaWalk.data(), true};
          w::WalkWire(*l, viaWalk.data(), size, true, ReverseSpot, &ctx);
        } else {
          w::SwapReply(*l, viaPlan.data(), size);
          std::pair<uint8_t*, bool> ctx{viaWalk.data(), false};
          w::WalkWire(*l, viaWalk.data(), size, false, ReverseSpot, &ctx);
        }
        EXPECT_EQ(viaPlan, viaWalk) << (*m)->header << " " << kind << " " << l->name << ", " << size << " bytes";
      }
    };
    for (uint16_t i = 0; i < (*m)->requestCount; ++i) {
      check((*m)->requests[i], "request");
      check((*m)->replies[i], "reply");
    }
    for (uint16_t i = 0; i < (*m)->eventCount; ++i) check((*m)->events[i], "event");
    for (uint16_t i = 0; i < (*m)->errorCount; ++i) check((*m)->errors[i], "event");
  }
  // Nearly every packet is swapped without a walk.
  EXPECT_GT(planned * 10, layouts * 9) << planned << " of " << layouts;
  std::printf("flattened layouts: %d of %d\n", planned, layouts);
}

// ---- names and numbers ----

TEST(GeneratedNumbers, OpcodesAndErrorCodesAreTheProtocolsNumbers) {
  EXPECT_EQ(static_cast<int>(w::MajorOpcode::CreateWindow), 1);
  EXPECT_EQ(static_cast<int>(w::MajorOpcode::PolyFillRectangle), 70);
  EXPECT_EQ(static_cast<int>(w::MajorOpcode::NoOperation), 127);
  const std::pair<w::Error, int> errors[] = {
      {w::Error::Request, BadRequest},
      {w::Error::Value, BadValue},
      {w::Error::Window, BadWindow},
      {w::Error::Pixmap, BadPixmap},
      {w::Error::Atom, BadAtom},
      {w::Error::Cursor, BadCursor},
      {w::Error::Font, BadFont},
      {w::Error::Match, BadMatch},
      {w::Error::Drawable, BadDrawable},
      {w::Error::Access, BadAccess},
      {w::Error::Alloc, BadAlloc},
      {w::Error::Colormap, BadColor},
      {w::Error::GContext, BadGC},
      {w::Error::IDChoice, BadIDChoice},
      {w::Error::Name, BadName},
      {w::Error::Length, BadLength},
      {w::Error::Implementation, BadImplementation},
  };
  for (auto [e, code] : errors) EXPECT_EQ(static_cast<int>(e), code);
  for (int op = 0; op < 256; ++op)
    EXPECT_EQ(w::RequestLayout(static_cast<uint8_t>(op)) != nullptr, (op >= 1 && op <= 119) || op == 127) << op;
}

// ---- the views ----

TEST(GeneratedViews, ReadTheRequestFieldByFieldAndNothingPastIt) {
  // PolyFillRectangle: drawable 0x01020304, GC 0x0A0B0C0D, two rectangles
  // and half of a third.
  std::vector<uint8_t> b = {70, 0, 6, 0, 4, 3, 2,    1,    0xD, 0xC, 0xB, 0xA, 1, 0,
                            2,  0, 3, 0, 4, 0, 0xFB, 0xFF, 6,   0,   7,   0,   8, 0};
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

// The elements of a reply's list, and a reply whose fields lie in
// structures within structures, written in either order.
TEST(GeneratedViews, WriteListElementsAndNestedFieldsInEitherOrder) {
  uint8_t rgb[2 * w::RGBOut::kBytes];
  std::memset(rgb, 0xEE, sizeof rgb);
  w::RGBOut(rgb + w::RGBOut::kBytes).green(0x1122);
  w::ordered::RGBOut<w::Msb>(rgb).blue(0x3344);
  EXPECT_EQ(w::RGBOut::kBytes, 8u);
  EXPECT_EQ(rgb[4], 0x33);  // the other order: most significant first
  EXPECT_EQ(rgb[5], 0x44);
  EXPECT_EQ(GetLE16(rgb + 8 + 2), 0x1122);
  EXPECT_EQ(rgb[8], 0xEE);  // nothing but the field is written
  EXPECT_EQ(rgb[6], 0xEE);

  uint8_t coord[8] = {};
  w::TIMECOORDOut c(coord);
  c.time(0x01020304);
  c.x(-2);
  c.y(5);
  EXPECT_EQ(GetLE32(coord), 0x01020304u);
  EXPECT_EQ(GetLE16(coord + 4), 0xFFFE);
  EXPECT_EQ(GetLE16(coord + 6), 5);

  // A structure of its own size: its fixed fields and where its name starts.
  uint8_t counter[20] = {};
  w::sync::SYSTEMCOUNTEROut sc(counter);
  sc.resolutionHi(-1);
  sc.resolutionLo(7);
  sc.nameLen(4);
  EXPECT_EQ(w::sync::SYSTEMCOUNTEROut::kNameOffset, 14u);
  EXPECT_EQ(GetLE32(counter + 4), 0xFFFFFFFFu);
  EXPECT_EQ(GetLE32(counter + 8), 7u);
  EXPECT_EQ(GetLE16(counter + 12), 4);

  // QueryAlarm's trigger holds its wait value, an INT64 of two words.
  ClientRecord client{};
  client.sequence = 0x0102;
  w::sync::ordered::QueryAlarmReply<w::Msb> alarm(&client);
  alarm.triggerWaitValueHi(0x0A0B0C0D);
  alarm.triggerWaitValueLo(0x01020304);
  alarm.state(2);
  const uint8_t* a = alarm.data();
  EXPECT_EQ(alarm.size(), 40);
  EXPECT_EQ(a[2], 0x01);
  EXPECT_EQ(a[3], 0x02);
  EXPECT_EQ(a[7], 2);  // eight bytes past the first 32
  EXPECT_EQ(a[16], 0x0A);
  EXPECT_EQ(a[23], 0x04);
  EXPECT_EQ(a[37], 2);
}

// A reply whose lists share its buffer: the fixed part written over the
// buffer's first bytes is the builder's, byte for byte, and what follows
// it is left alone.
TEST(GeneratedViews, WriteARepliesFixedPartOverABuffer) {
  ClientRecord client{};
  client.sequence = 0x0A0B;
  w::ListFontsWithInfoReply built(&client, 9);
  built.nameLen(5);
  built.maxBoundsAscent(-3);
  built.repliesHint(0x01020304);
  uint8_t buffer[w::ListFontsWithInfoReplyOut::kFixedBytes + 8];
  std::memset(buffer, 0xEE, sizeof buffer);
  w::ListFontsWithInfoReplyOut over(buffer);
  over.init(&client, 9).nameLen(5);
  over.maxBoundsAscent(-3);
  over.repliesHint(0x01020304);
  EXPECT_EQ(std::memcmp(buffer, built.data(), built.size()), 0);
  EXPECT_EQ(buffer[w::ListFontsWithInfoReplyOut::kFixedBytes], 0xEE);
  EXPECT_EQ(w::ListFontsWithInfoReplyOut::kPropertiesOffset, 60u);

  // In the other order too.
  w::ordered::QueryFontReplyOut<w::Msb> msb(buffer);
  msb.init(&client).charInfosLen(7);
  EXPECT_EQ(buffer[2], 0x0A);
  EXPECT_EQ(buffer[7], 7);  // the reply's 28 bytes past the first 32
  EXPECT_EQ(buffer[59], 7);
}

// A request's length in words as the reader found it, and a list of
// structures of one size passed on as its bytes (a string of CHAR2B).
TEST(GeneratedViews, ReadTheWordsAndTheBytesOfAList) {
  std::vector<uint8_t> req = {48, 1, 4, 0, 7, 0, 0, 0, 0, 'A', 0, 'B', 0, 'C', 0, 0};
  w::QueryTextExtents q(req.data(), req.size());
  EXPECT_EQ(q.words(), 4u);
  EXPECT_EQ(q.string().size(), 4u);
  ASSERT_NE(q.string().data(), nullptr);
  EXPECT_EQ(q.string().data(), req.data() + 8);
  EXPECT_EQ(q.string()[1].byte2(), 'B');

  // SetFontPath's names: where the first starts, and how far they reach.
  std::vector<uint8_t> path = {51, 0, 4, 0, 2, 0, 0, 0, 2, 'a', 'b', 1, 'c', 0, 0, 0};
  w::SetFontPath sp(path.data(), path.size());
  EXPECT_EQ(sp.font().data(), path.data() + 8);
  EXPECT_EQ(sp.font_bytes_(), 5u);
  EXPECT_EQ(sp.rest().size(), 3u);
}

TEST(GeneratedViews, BuildInTheClientsOrder) {
  for (bool swapped : {false, true}) {
    ClientRecord client{};
    client.swapped = swapped;
    client.sequence = 0x0304;
    uint8_t out[32];
    int size = w::InClientOrder(&client, [&](auto order) {
      w::sync::ordered::GetPriorityReply<decltype(order)> rep(&client);
      rep.priority(0x11223344);
      std::memcpy(out, rep.data(), 32);
      return rep.size();
    });
    EXPECT_EQ(size, 32);
    EXPECT_EQ(out[swapped ? 2 : 3], 0x03) << swapped;
    EXPECT_EQ(out[swapped ? 8 : 11], 0x11) << swapped;
    EXPECT_EQ(out[swapped ? 11 : 8], 0x44) << swapped;
  }
}

// A module of structures alone: the headers of GL's render commands read
// in either order, nothing past the bytes there are, and the module is
// listed with the others, with no extension name and no opcodes.
TEST(GeneratedViews, ReadGlCommandHeadersInEitherOrder) {
  namespace r = w::glx_render::ordered;
  const uint8_t small[] = {0x10, 0x00, 0x82, 0x00};
  struct Case {
    bool msb;
    uint16_t length, opcode;
  } cases[] = {{false, 0x0010, 0x0082}, {true, 0x1000, 0x8200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msb ? "most significant first" : "least significant first");
    uint16_t length =
        c.msb ? r::CommandHeader<w::Msb>({small, 4}, 0).length() : r::CommandHeader<w::Lsb>({small, 4}, 0).length();
    uint16_t opcode =
        c.msb ? r::CommandHeader<w::Msb>({small, 4}, 0).opcode() : r::CommandHeader<w::Lsb>({small, 4}, 0).opcode();
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(opcode, c.opcode);
  }
  const uint8_t large[] = {0, 0, 1, 0, 0, 0, 0, 0x6E};
  EXPECT_EQ(r::LargeCommandHeader<w::Msb>({large, 8}, 0).length(), 0x100u);
  EXPECT_EQ(r::LargeCommandHeader<w::Lsb>({large, 8}, 0).opcode(), 0x6E000000u);
  EXPECT_EQ(r::LargeCommandHeader<w::Msb>({large, 8}, 0).opcode(), 0x6Eu);
  // Cut short: what is not there reads 0.
  EXPECT_EQ(r::LargeCommandHeader<w::Msb>({large, 7}, 0).opcode(), 0u);
  EXPECT_EQ(r::CommandHeader<w::Lsb>({small, 3}, 0).opcode(), 0u);
  EXPECT_EQ(w::glx_render::CommandHeader::kBytes, 4u);
  EXPECT_EQ(w::glx_render::LargeCommandHeader::kBytes, 8u);

  const w::WireModule* m = w::FindWireModule("glx_render");
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->xname, "");
  EXPECT_EQ(m->requestCount, 0u);
  EXPECT_EQ(m->eventCount, 0u);
  EXPECT_EQ(m->errorCount, 0u);
  ASSERT_EQ(m->structCount, 2u);
  EXPECT_STREQ(m->structs[0]->name, "CommandHeader");
  EXPECT_EQ(m->structs[0]->fixedBytes, 4u);
  EXPECT_STREQ(m->structs[1]->name, "LargeCommandHeader");
  EXPECT_EQ(m->structs[1]->fixedBytes, 8u);
}

}  // namespace
