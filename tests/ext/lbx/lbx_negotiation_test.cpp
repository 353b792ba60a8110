// LBX option negotiation, the delta caches, the packed coordinate forms and
// event squishing: pure computations over bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ext/lbx/lbx.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An option list: a count byte and {code, length, value} options.
Bytes Options(const std::vector<std::pair<uint8_t, Bytes>>& opts) {
  // The count is a single byte, so a list holds at most 255 options.
  Bytes b{static_cast<uint8_t>(opts.size())};
  for (auto& [code, value] : opts) {
    b.push_back(code);
    // The length counts the code and the length byte too, so a value of 6 bytes is written as 8.
    // One byte leaves room for values of up to 253 bytes.
    b.push_back(static_cast<uint8_t>(value.size() + 2));
    b.insert(b.end(), value.begin(), value.end());
  }
  return b;
}

// A name is a length byte followed by its characters, without a terminating zero.
Bytes Name(const std::string& s) {
  Bytes b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) b[i + 1] = static_cast<uint8_t>(s[i]);
  return b;
}

struct Parsed {
  // The number of answer bytes written, 0 when nothing is answered, or -1 when the list is
  // refused.
  int result;
  LbxOptions o;
  Bytes answers;
};

Parsed Parse(const Bytes& list) {
  Parsed p;
  // Parsing changes just what the list mentions, so the defaults have to be set first.
  LbxOptionsDefaults(&p.o);
  Bytes buf(list.size() + 300);
  p.result = LbxParseOptions(&p.o, list.data(), list.size(), buf.data(), buf.size());
  // On 0 or -1 the answers stay empty, so a failed parse never shows leftover buffer contents.
  if (p.result > 0) p.answers.assign(buf.begin(), buf.begin() + p.result);
  return p;
}

TEST(LbxOptions, DefaultsAndEmptyList) {
  // The single byte is a count of 0, so what is checked below are the defaults.
  Parsed p = Parse({0});
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.o.numOptions, 0u);
  EXPECT_EQ(p.o.proxyDeltaN, 16);
  EXPECT_EQ(p.o.serverDeltaMaxLen, 64);
  EXPECT_EQ(p.o.useMessageCompression, 1);
  EXPECT_EQ(p.o.useTags, 1);
  EXPECT_EQ(p.o.streamOps.create, nullptr);
}

TEST(LbxOptions, DeltaCacheSizes) {
  struct Case {
    uint8_t entries, units;
    int result;
    uint16_t n, maxLen;
  } cases[] = {
      {8, 16, 4, 8, 64},  // answered with index, length and {count, units}
      {20, 0, 4, 0, 0},   // a maximum of 0 switches the cache off
      {8, 1, -1, 0, 0},   {8, 7, -1, 0, 0},  // 1 to 7 units fail the list
      {255, 255, 4, 255, 1020},
  };
  for (const Case& c : cases) {
    // In the six-byte value the third byte is the largest number of entries and the sixth the
    // largest length in units of 4 bytes: 16 units give 64 bytes, 255 give 1020.
    Parsed p = Parse(Options({{1, {0, 0, c.entries, 0, 0, c.units}}}));
    EXPECT_EQ(p.result, c.result) << int(c.entries) << "/" << int(c.units);
    // A refused list leaves nothing to compare.
    if (c.result < 0) continue;
    EXPECT_EQ(p.o.serverDeltaN, c.n);
    EXPECT_EQ(p.o.serverDeltaMaxLen, c.maxLen);
    // The answer starts with the option's position in the list, not with its code, then its own
    // length of 4, the count and the units. With 0 units the count is answered as 0 too, though 20
    // was offered.
    EXPECT_EQ(p.answers, (Bytes{0, 4, static_cast<uint8_t>(c.n), c.units}));
  }
  EXPECT_EQ(Parse(Options({{0, {0, 0, 4}}})).result, -1) << "a value shorter than 6 bytes";
}

TEST(LbxOptions, StreamCompressorParameters) {
  // Builds a stream compression option that offers XC-OTHER first and XC-ZLIB second, so that the
  // index in the answer differs from 0. Each name is followed by a parameter area whose length
  // byte counts itself.
  auto zlib = [](Bytes params) {
    Bytes v{2};
    Bytes other = Name("XC-OTHER");
    v.insert(v.end(), other.begin(), other.end());
    v.push_back(1);  // an empty parameter area, its length counting itself
    Bytes z = Name("XC-ZLIB");
    v.insert(v.end(), z.begin(), z.end());
    v.push_back(static_cast<uint8_t>(params.size() + 1));
    v.insert(v.end(), params.begin(), params.end());
    return Options({{2, v}});
  };
  Parsed ok = Parse(zlib({1, 6}));
  ASSERT_EQ(ok.result, 3);
  EXPECT_EQ(ok.answers, (Bytes{0, 3, 1})) << "the index of XC-ZLIB in the proxy's list";
  EXPECT_EQ(ok.o.streamOps.level, 6);
  EXPECT_NE(ok.o.streamOps.create, nullptr);
  // Three bad parameter areas: a level of 10, a first byte other than 1, and an area with the
  // level missing. Each fails the whole list.
  EXPECT_EQ(Parse(zlib({1, 10})).result, -1);
  EXPECT_EQ(Parse(zlib({2, 6})).result, -1);
  EXPECT_EQ(Parse(zlib({1})).result, -1);
  // A parameter length past the option fails; an unknown name answers nothing.
  Bytes past{1};
  Bytes z = Name("XC-ZLIB");
  past.insert(past.end(), z.begin(), z.end());
  // Claims 50 bytes of parameters although the option ends right here.
  past.push_back(50);
  EXPECT_EQ(Parse(Options({{2, past}})).result, -1);
  Bytes none{1};
  // One character longer than the known name. It must not match, and unlike a bad parameter it
  // does not fail the list.
  Bytes x = Name("XC-ZLIBX");
  none.insert(none.end(), x.begin(), x.end());
  none.push_back(1);
  Parsed p = Parse(Options({{2, none}}));
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.o.streamOps.create, nullptr);
}

TEST(LbxOptions, BitmapMethodsMatchByPrefixOnly) {
  Bytes v{3};
  for (const char* n : {"XC-Other", "XC-Fax", "XC-FaxG42DLonger"}) {
    Bytes b = Name(n);
    v.insert(v.end(), b.begin(), b.end());
  }
  Parsed p = Parse(Options({{3, v}}));
  ASSERT_EQ(p.result, 5);
  // The answer reads: option 0, 5 bytes, one method, index 1, opcode 2. Indexes count from 0, so
  // XC-Fax matched and the longer XC-FaxG42DLonger did not: the offered name may be a prefix of
  // the known one, but not the reverse.
  EXPECT_EQ(p.answers, (Bytes{0, 5, 1, 1, 2})) << "one match: the proxy's method 1, opcode 2";
  EXPECT_EQ(p.o.numBitmapMethods, 1);
  LbxOptionsFree(&p.o);
  Parsed empty = Parse(Options({{3, {0}}}));
  // An empty offer is still answered, with a count of 0, whereas an unknown stream compressor gets
  // no answer at all.
  EXPECT_EQ(empty.answers, (Bytes{0, 3, 0}));
  // Pixmap methods are never accepted.
  Bytes pm{1};
  Bytes n = Name("XC-FaxG42D");
  pm.insert(pm.end(), n.begin(), n.end());
  pm.insert(pm.end(), {0xFF, 1, 8});
  Parsed pix = Parse(Options({{4, pm}}));
  EXPECT_EQ(pix.answers, (Bytes{0, 3, 0}));
}

TEST(LbxOptions, MalformedListsFail) {
  // The count says 2, but the bytes end after one option of 3 bytes.
  EXPECT_EQ(Parse({2, 5, 3, 1}).result, -1) << "a second option missing";
  EXPECT_EQ(Parse({1, 5, 1}).result, -1) << "length shorter than its header";
  EXPECT_EQ(Parse({1, 5, 9, 1}).result, -1) << "length past the list";
  // A length byte of 0 announces a longer length field, of which one byte is there.
  EXPECT_EQ(Parse({1, 5, 0, 0}).result, -1) << "a long length form cut short";
  EXPECT_EQ(Parse(Options({{5, {}}})).result, -1) << "message compression without a value";
  Parsed skip = Parse(Options({{9, {1, 2, 3}}, {5, {0}}}));
  // The answer carries index 1: the unknown option is left unanswered but still counts as position
  // 0.
  EXPECT_EQ(skip.answers, (Bytes{1, 3, 0})) << "unknown codes are skipped";
  EXPECT_EQ(skip.o.useMessageCompression, 0);
}

// Each option has an answer of 3 bytes, so 200 of them need 600. With room for 300 the parse has
// to give up with -1 rather than write past the end.
TEST(LbxOptions, ManyShortOptionsNeverOverrunTheRoom) {
  std::vector<std::pair<uint8_t, Bytes>> opts(200, {5, {1}});
  Bytes list = Options(opts);
  LbxOptions o;
  LbxOptionsDefaults(&o);
  Bytes room(300);  // less than the 600 bytes of answers
  EXPECT_EQ(LbxParseOptions(&o, list.data(), list.size(), room.data(), room.size()), -1);
}

// ---- delta caches ----

struct CacheFixture : testing::Test {
  LbxProxy proxy{};
  void SetUp() override {
    // Delta events carry this base as their event code, which is the 90 checked in the first test.
    LbxEventBase = 90;
    // Four entries of up to 64 bytes, enough for the longest message that these tests send through
    // the proxy.
    ASSERT_EQ(LbxDeltaCacheInit(&proxy.outDelta, 4, 64), 0);
  }
  void TearDown() override { LbxDeltaCacheFree(&proxy.outDelta); }
};

Bytes Message(size_t n, uint8_t fill) { return Bytes(n, fill); }

TEST_F(CacheFixture, IdenticalEventsGoAsEightByteDeltas) {
  Bytes ev = Message(32, 7);
  Bytes out(64);
  EXPECT_EQ(LbxDeltaEncodeMessage(&proxy, ev.data(), 32, out.data()), 0u) << "first time it is only cached";
  // The encoder caches the message even when it returns 0, so the second identical one finds it.
  // The 6 header bytes are padded to a multiple of 4, which gives 8.
  ASSERT_EQ(LbxDeltaEncodeMessage(&proxy, ev.data(), 32, out.data()), 8u);
  EXPECT_EQ(out[0], 90);
  EXPECT_EQ(out[1], LbxDeltaEvent);
  EXPECT_EQ(out[2] | (out[3] << 8), 2) << "length in 4-byte units";
  EXPECT_EQ(out[4], 0) << "no pairs";
  EXPECT_EQ(out[5], 0) << "against slot 0";
}

TEST_F(CacheFixture, DifferenceLimitsByLength) {
  Bytes out(64);
  // 12 bytes allow (12 - 6) / 2 = 3 differences.
  Bytes a = Message(12, 0), b = a;
  LbxDeltaEncodeMessage(&proxy, a.data(), 12, out.data());
  // Three offset and value pairs after the 6-byte header make 6 + 3 * 2 = 12 bytes, no longer than
  // the message itself.
  for (int i : {1, 4, 9}) b[i] = 5;
  EXPECT_EQ(LbxDeltaEncodeMessage(&proxy, b.data(), 12, out.data()), 12u);
  // Now four bytes differ from a, which is over the limit, but just one differs from the last b.
  // The size of 8 therefore shows that messages sent as deltas are cached as well.
  b[10] = 9;
  EXPECT_EQ(LbxDeltaEncodeMessage(&proxy, b.data(), 12, out.data()), 8u)
      << "one difference from the cached copy of the previous message";
  Bytes c = Message(12, 0xAA);
  EXPECT_EQ(LbxDeltaEncodeMessage(&proxy, c.data(), 12, out.data()), 0u) << "too many differences";
  // 40 bytes allow 8.
  Bytes d = Message(40, 1), e = d;
  LbxDeltaEncodeMessage(&proxy, d.data(), 40, out.data());
  for (int i = 0; i < 8; ++i) e[i * 4] = 2;
  // Eight pairs need 6 + 16 = 22 bytes, padded to 24.
  EXPECT_EQ(LbxDeltaEncodeMessage(&proxy, e.data(), 40, out.data()), 24u);
  EXPECT_EQ(out[4], 8);
  // Touches nine bytes that were not changed before, so even the cached copy of the previous e is
  // one difference over the limit.
  for (int i = 0; i < 9; ++i) e[i * 4 + 1] = 3;
  EXPECT_EQ(LbxDeltaEncodeMessage(&proxy, e.data(), 40, out.data()), 0u);
}

TEST_F(CacheFixture, TiesGoToTheNewestAndFarOffsetsAreNotUsed) {
  Bytes a = Message(32, 0);
  LbxDeltaAddOut(&proxy.outDelta, a.data(), 32);
  LbxDeltaAddOut(&proxy.outDelta, a.data(), 32);
  int index = -1;
  // The result is the number of differing bytes, and index receives the slot. Slots 0 and 1 hold
  // the same message, and the newer one is chosen.
  EXPECT_EQ(LbxDeltaFindBest(&proxy.outDelta, a.data(), 32, 4, &index), 0);
  EXPECT_EQ(index, 1);
  LbxDeltaCache big;
  ASSERT_EQ(LbxDeltaCacheInit(&big, 2, 400), 0);
  Bytes m = Message(300, 0), n = m;
  LbxDeltaAddOut(&big, m.data(), 300);
  n[290] = 1;  // a pair offset is one byte
  // One difference is far below the limit of 8, yet offset 290 does not fit into a byte, so -1 is
  // returned and the message must go out whole.
  EXPECT_EQ(LbxDeltaFindBest(&big, n.data(), 300, 8, &index), -1);
  LbxDeltaCacheFree(&big);
}

TEST(LbxDeltaDecode, RebuildsAndRefusesWhatDoesNotFit) {
  LbxDeltaCache in;
  ASSERT_EQ(LbxDeltaCacheInit(&in, 3, 32), 0);
  Bytes req = Message(16, 4);
  LbxDeltaAddIn(&in, req.data(), 16);
  uint8_t out[32];
  uint8_t none[1];
  // One of the three slots is filled, so index 2 is within the cache but holds no message. A
  // result of 0 means refused.
  EXPECT_EQ(LbxDeltaDecode(&in, 2, 0, none, out), 0u) << "an empty slot";
  // Pairs of an offset and an amount added modulo 256: byte 2 becomes 4 + 1 = 5, byte 15 becomes 4
  // + 0xFF = 3.
  uint8_t pairs[] = {2, 1, 15, 0xFF};
  ASSERT_EQ(LbxDeltaDecode(&in, 0, 2, pairs, out), 16u);
  EXPECT_EQ(out[2], 5);
  EXPECT_EQ(out[15], 3);
  EXPECT_EQ(out[0], 4);
  // The result is the newest entry; a delta of it works.
  EXPECT_EQ(LbxDeltaDecode(&in, 1, 0, none, out), 16u);
  // Slot 1 was filled by the decode above. Both ends have to cache each result alike, or later
  // slot numbers would mean different messages.
  EXPECT_EQ(out[2], 5);
  // The message in slot 0 has 16 bytes, so 15 is the last valid offset.
  uint8_t far[] = {16, 1};
  EXPECT_EQ(LbxDeltaDecode(&in, 0, 1, far, out), 0u) << "offset past the message";
  EXPECT_EQ(LbxDeltaDecode(&in, 3, 0, none, out), 0u) << "index past the cache";
  LbxDeltaCacheFree(&in);
  LbxDeltaCache off;
  ASSERT_EQ(LbxDeltaCacheInit(&off, 0, 64), 0);
  // With 0 entries the length limit of 64 is dropped too.
  EXPECT_EQ(off.maxLen, 0);
  EXPECT_EQ(LbxDeltaDecode(&off, 0, 0, none, out), 0u) << "the cache is off";
}

// ---- packed forms ----

TEST(LbxPacked, CoordinateForms) {
  using Decoder = bool (*)(const uint8_t*&, const uint8_t*, int32_t*);
  // Two-byte forms continue where the one-byte range ends. Relative 0x87 0xFF is 0x7FF + 128 =
  // 2175, and 0x88 0x00 is -2048 - 112 = -2160. Position 0xFD 0xFF is 0xDFF + 240 = 3823, while
  // first bytes 0xFE and 0xFF make a plain signed 16-bit number. A size has no negative form, so
  // 0xFF 0xFF is 0xFFF + 240 = 4335.
  struct Case {
    Decoder d;
    Bytes in;
    int32_t want;
    size_t used;
  } cases[] = {
      {LbxDecodeRelative, {0x05}, 5, 1},        {LbxDecodeRelative, {0x90}, -112, 1},
      {LbxDecodeRelative, {0x80, 0x00}, 128, 2}, {LbxDecodeRelative, {0x87, 0xFF}, 2175, 2},
      {LbxDecodeRelative, {0x88, 0x00}, -2160, 2}, {LbxDecodeRelative, {0x8F, 0xFF}, -113, 2},
      {LbxDecodePosition, {239}, 239, 1},       {LbxDecodePosition, {0xF0, 0x00}, 240, 2},
      {LbxDecodePosition, {0xFD, 0xFF}, 3823, 2}, {LbxDecodePosition, {0xFF, 0xFF}, -1, 2},
      {LbxDecodePosition, {0xFE, 0x00}, -512, 2}, {LbxDecodeSize, {0xFF, 0xFF}, 4335, 2},
      {LbxDecodeSize, {12}, 12, 1},             {LbxDecodeAngle, {90}, 0, 1},
      {LbxDecodeAngle, {109}, 19 * 320, 1},     {LbxDecodeAngle, {110}, 7 * 960, 1},
      {LbxDecodeAngle, {0x80}, -24 * 960, 1},   {LbxDecodeAngle, {static_cast<uint8_t>(-91)}, -320, 1},
      {LbxDecodeAngle, {0x01, 0x02}, 258, 2},   {LbxDecodeAngle, {static_cast<uint8_t>(-90), 0}, -23040, 2},
  };
  for (const Case& c : cases) {
    // The decoder takes this pointer by reference and moves it past what it read; the distance is
    // compared with used.
    const uint8_t* p = c.in.data();
    int32_t v = 0;
    ASSERT_TRUE(c.d(p, c.in.data() + c.in.size(), &v));
    EXPECT_EQ(v, c.want) << int(c.in[0]);
    EXPECT_EQ(static_cast<size_t>(p - c.in.data()), c.used);
    // Cut one byte short, a two-byte form fails.
    if (c.used == 2) {
      const uint8_t* q = c.in.data();
      // The end now lies after the first byte, so the second must not be read.
      EXPECT_FALSE(c.d(q, c.in.data() + 1, &v));
    }
  }
}

TEST(LbxPacked, EventSquishing) {
  struct Case {
    uint8_t code;
    // The number of bytes dropped from the front, and how many at the end are cleared.
    int drop, zero;
  } cases[] = {{22, 4, 1}, {12, 12, 2}, {2, 0, 1}, {33, 0, 0}, {34, 24, 1}, {35, 0, 0}};
  for (const Case& c : cases) {
    uint8_t ev[32];
    // Fills the event with nonzero bytes, so that a cleared byte can be told from one that was
    // left alone.
    for (int i = 0; i < 32; ++i) ev[i] = static_cast<uint8_t>(i + 1);
    ev[0] = c.code;
    EXPECT_EQ(LbxSquishEvent(ev), c.drop) << int(c.code);
    // The event code moves up to the first kept byte, so the caller can send the 32 - drop bytes
    // from there on.
    EXPECT_EQ(ev[c.drop], c.code) << "the kept bytes end where the event ended";
    for (int i = 0; i < c.zero; ++i) EXPECT_EQ(ev[31 - i], 0) << int(c.code);
    if (c.zero < 32 - c.drop) {
      // The byte just before the cleared ones must survive, which catches clearing too much.
      EXPECT_NE(ev[31 - c.zero], 0) << int(c.code);
    }
  }
}

TEST(LbxPacked, ReplyPaddingIsClearedByRequest) {
  uint8_t rep[44];
  // The filler makes both errors visible: padding that was missed, and data next to it, such as
  // bytes 13 and 19, that was cleared by mistake.
  std::memset(rep, 0xEE, sizeof rep);
  LbxClearReplyPadBytes(rep, 32, 84);  // AllocColor: 1, 14-15, 20-31
  EXPECT_EQ(rep[1], 0);
  EXPECT_EQ(rep[13], 0xEE);
  EXPECT_EQ(rep[14], 0);
  EXPECT_EQ(rep[15], 0);
  EXPECT_EQ(rep[19], 0xEE);
  EXPECT_EQ(rep[31], 0);
  std::memset(rep, 0xEE, sizeof rep);
  LbxClearReplyPadBytes(rep, 32, 3);  // GetWindowAttributes' pad lies past a short first chunk
  for (uint8_t b : rep) EXPECT_EQ(b, 0xEE);
  // With all 44 bytes present the padding at 42 and 43 is within the length and gets cleared, and
  // byte 41 before it stays.
  LbxClearReplyPadBytes(rep, 44, 3);
  EXPECT_EQ(rep[42], 0);
  EXPECT_EQ(rep[43], 0);
  EXPECT_EQ(rep[41], 0xEE);
}

}  // namespace
