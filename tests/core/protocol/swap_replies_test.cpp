// Reply swappers and list writers: a reply built in the server's order goes
// out as the protocol's most-significant-byte-first encoding of the same
// reply, for every core reply.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/protocol/swap.h"
#include "core/wire/glx.h"
#include "core/wire/swap.h"
#include "output_capture.h"
#include "wire_layout.h"

using namespace xt_harness;
using xt_test::CapturedClient;

namespace {

struct ReplyCase {
  int op;
  size_t bytes;                      // 0: the reply's fixed part
  std::map<size_t, uint32_t> fixed;  // fields that carry the lengths of its lists
};

// The core replies: every request with a reply has one.
std::vector<int> ReplyOpcodes() {
  std::vector<int> v;
  for (int op = 0; op < 256; ++op)
    if (xt::wire::ReplyLayout(static_cast<uint8_t>(op))) v.push_back(op);
  return v;
}

TEST(ReplySwappers, EveryCoreReplyGoesOutMostSignificantByteFirst) {
  // Only the font replies carry lists that their swapper walks; every other
  // reply's list goes out through a list writer.
  std::vector<ReplyCase> cases;
  for (int op : ReplyOpcodes()) cases.push_back({op, 0, {}});
  EXPECT_EQ(cases.size(), 40u);
  // QueryFont: properties of 8 bytes, character infos of 12.
  cases.push_back({47, 60 + 2 * 8 + 3 * 12, {{46, 2}, {56, 3}}});
  cases.push_back({47, 60, {{46, 0}, {56, 0}}});
  // ListFontsWithInfo: its name's length in byte 1.
  cases.push_back({50, 60 + 2 * 8 + 8, {{1, 7}, {46, 2}}});
  // Counts past the end of the reply: the swapper stays inside it.
  cases.push_back({47, 60 + 2 * 8, {{46, 1000}, {56, 5000}}});
  cases.push_back({47, 60 + 8 + 2 * 12, {{46, 1}, {56, 70000}}});
  for (const ReplyCase& c : cases) {
    const xt::wire::WireLayout* layout = xt::wire::ReplyLayout(static_cast<uint8_t>(c.op));
    ASSERT_NE(layout, nullptr) << c.op;
    size_t header = layout->fixedBytes;
    EXPECT_TRUE(header == 32 || header == 40 || header == 44 || header == 52 || header == 60) << c.op;
    std::map<size_t, uint32_t> fixed = c.fixed;
    fixed[0] = 1;
    WirePacket p = BuildPacket(*layout, c.bytes ? c.bytes : header, fixed, static_cast<uint32_t>(c.op));
    // Every byte is a field, but the padding after a name.
    ASSERT_GE(CoveredBytes(p.layout) + 3, p.lsb.size()) << c.op;
    ReplySwapProc swap = CoreReplySwapper(c.op);
    ASSERT_NE(swap, nullptr) << c.op;
    CapturedClient out;
    std::vector<uint8_t> reply = p.lsb;
    EXPECT_EQ(swap(&out.client, static_cast<int>(reply.size()), reply.data()), static_cast<int>(reply.size()));
    EXPECT_EQ(out.Written(), p.msb) << c.op << " " << layout->name;
  }
  std::map<int, bool> hasReply;
  for (int op : ReplyOpcodes()) hasReply[op] = true;
  for (int op = 0; op < 256; ++op) EXPECT_EQ(CoreReplySwapper(op) != nullptr, hasReply[op]) << op;
}

TEST(ReplySwappers, GlxReplyHeadersGoOutMostSignificantByteFirstDoublesWhole) {
  // GLX swaps a reply's 32 bytes by its layout and sends the data behind
  // them in the client's order already. A double (GetDoublev's datum) is
  // one value of eight bytes, reversed whole.
  const xt::wire::WireModule& glx = xt::wire::glx::kModule;
  int replies = 0, doubles = 0;
  for (int op = 0; op < glx.requestCount; ++op) {
    const xt::wire::WireLayout* layout = glx.replies[op];
    if (!layout) continue;
    ++replies;
    WirePacket p = BuildPacket(*layout, 32, {{0, 1}}, static_cast<uint32_t>(op));
    ASSERT_EQ(CoveredBytes(p.layout), 32u) << layout->name;
    for (const WireField& f : p.layout.fields) doubles += f.kind == 'Q';
    std::vector<uint8_t> reply = p.lsb;
    xt::wire::SwapReply(*layout, reply.data(), reply.size());
    EXPECT_EQ(reply, p.msb) << layout->name;
    std::vector<uint8_t> flipped = p.lsb;
    FlipFields(flipped, p.layout);
    EXPECT_EQ(flipped, p.msb) << layout->name;
  }
  EXPECT_GT(replies, 20);
  EXPECT_GE(doubles, 3);  // GetDoublev, GetMapdv, GetTexGendv
}

TEST(ReplySwappers, AReplyWithoutASwapperClosesThatClientOnly) {
  // Not the end of the server: the client is marked gone and gets nothing
  // more, not even a part of the reply.
  CapturedClient out;
  uint8_t reply[32] = {1};
  uint8_t request[4] = {200, 0, 1, 0};
  out.client.requestBuffer = request;
  EXPECT_LT(ReportNotImplemented(&out.client, 32, reply), 0);
  EXPECT_EQ(out.client.noClientException, -1);
  EXPECT_LT(WriteToClient(&out.client, 32, reply), 0);
  EXPECT_TRUE(out.Written().empty());
}

TEST(ReplySwappers, TheQueryFontPiecesMatchTheWholeReply) {
  WirePacket p = BuildPacket(*xt::wire::ReplyLayout(47), 60 + 3 * 8 + 4 * 12, {{0, 1}, {46, 3}, {56, 4}}, 9);
  std::vector<uint8_t> r = p.lsb;
  SwapQueryFontHeader(r.data());
  SwapFontProps(r.data() + 60, 3);
  SwapCharInfos(r.data() + 60 + 24, 4);
  EXPECT_EQ(r, p.msb);
}

TEST(ListWriters, SwapWhatTheyWriteAndWriteExactlyTheirBytes) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    int n;
    std::vector<uint8_t> expected;  // padding included
    bool keepsData;
    int (*write)(ClientRecord*, int, void*);
  } cases[] = {
      {"32 in place", 8, {4, 3, 2, 1, 8, 7, 6, 5}, false, WriteSwapped32InPlace},
      {"32 in place, under a value", 2, {}, true, WriteSwapped32InPlace},
      {"32 copy", 10, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10, 0, 0}, true,
       [](ClientRecord* c, int n, void* d) { return WriteSwapped32Copy(c, n, d); }},
      {"16 copy", 6, {2, 1, 4, 3, 6, 5, 0, 0}, true,
       [](ClientRecord* c, int n, void* d) { return WriteSwapped16Copy(c, n, d); }},
      {"16 copy, odd", 5, {2, 1, 4, 3, 5, 0, 0, 0}, true,
       [](ClientRecord* c, int n, void* d) { return WriteSwapped16Copy(c, n, d); }},
      // time (32), x, y (16)
      {"time coords", 8, {4, 3, 2, 1, 6, 5, 8, 7}, false, WriteSwappedTimeCoords},
      // red, green, blue (16); bytes 6 and 7 stay
      {"colour items", 8, {2, 1, 4, 3, 6, 5, 7, 8}, false, WriteSwappedColorItems},
  };
  for (auto& c : cases) {
    CapturedClient out;
    std::vector<uint8_t> d = data;
    c.write(&out.client, c.n, d.data());
    EXPECT_EQ(out.Written(), c.expected) << c.name;
    if (c.keepsData) {
      EXPECT_EQ(d, data) << c.name;
    }
  }
}

TEST(ListWriters, AListLargerThanTheOutputBufferGoesOutWhole) {
  std::vector<uint8_t> data(100002);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  for (int unit : {2, 4}) {
    CapturedClient out;
    int n = static_cast<int>(data.size());
    EXPECT_EQ(unit == 4 ? WriteSwapped32Copy(&out.client, n, data.data()) : WriteSwapped16Copy(&out.client, n, data.data()), n);
    std::vector<uint8_t> got = out.Written();
    ASSERT_EQ(got.size(), data.size() + 2) << unit;
    size_t whole = data.size() / unit * unit;
    for (size_t i = 0; i < whole; ++i) ASSERT_EQ(got[i], data[(i / unit) * unit + unit - 1 - i % unit]) << unit << " " << i;
    for (size_t i = whole; i < data.size(); ++i) EXPECT_EQ(got[i], data[i]);
  }
}

TEST(ListWriters, HostEntriesAreWalkedByTheirPaddedLengths) {
  // Two entries with addresses of 4 and 6 bytes: 8 and 12 bytes long.
  std::vector<uint8_t> list = {0, 0, 4, 0, 127, 0, 0, 1, 6, 0, 6, 0, 1, 2, 3, 4, 5, 6, 0, 0};
  CapturedClient out;
  WriteSwappedHostList(&out.client, static_cast<int>(list.size()), list.data());
  std::vector<uint8_t> expected = {0, 0, 0, 4, 127, 0, 0, 1, 6, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0};
  EXPECT_EQ(out.Written(), expected);
  // A length running past the list ends the walk.
  std::vector<uint8_t> cut = {0, 0, 0xFF, 0xFF, 1, 2, 3, 4};
  CapturedClient out2;
  WriteSwappedHostList(&out2.client, static_cast<int>(cut.size()), cut.data());
  EXPECT_EQ(out2.Written().size(), cut.size());
}

TEST(OneCharInfo, SwapsItsSixFields) {
  const xt::wire::WireLayout* charInfo = nullptr;
  const xt::wire::WireModule* core = xt::wire::FindWireModule("xproto");
  for (uint16_t i = 0; core && i < core->structCount; ++i)
    if (std::string(core->structs[i]->name) == "CHARINFO") charInfo = core->structs[i];
  ASSERT_NE(charInfo, nullptr);
  WirePacket p = BuildPacket(*charInfo, 12);
  SwapOneCharInfo(p.lsb.data());
  EXPECT_EQ(p.lsb, p.msb);
}

}  // namespace
