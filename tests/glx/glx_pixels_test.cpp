// Pixel transfer over the real server in both byte orders: an 8x8 image in
// every format and type pair of GL 1.4 goes up as a texture (in a Render
// request and in a two-piece RenderLarge) and as DrawPixels, and comes back
// through GetTexImage and ReadPixels with the right pixels; pairs GL does
// not know are GL errors, never X errors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glx_client.h"
#include "harness.h"

using namespace xt_harness;
using namespace glx_test;

namespace {

constexpr uint32_t kTexture2D = 0x0DE1, kTexture3D = 0x806F, kRgba = 0x1908, kUnsignedByte = 0x1401;
constexpr int kSide = 8;

// A format: the RGBA channels it carries, in its order (L is red).
struct Format {
  uint32_t gl;
  const char* name;
  std::vector<int> channels;
  bool readBack;  // GetTexImage gives these channels back as they went up
};
const Format kFormats[] = {
    {0x1908, "RGBA", {0, 1, 2, 3}, true},  {0x80E1, "BGRA", {2, 1, 0, 3}, true},
    {0x8000, "ABGR", {3, 2, 1, 0}, true},  {0x1907, "RGB", {0, 1, 2}, true},
    {0x80E0, "BGR", {2, 1, 0}, true},      {0x1903, "RED", {0}, true},
    {0x1904, "GREEN", {1}, true},          {0x1905, "BLUE", {2}, true},
    {0x1906, "ALPHA", {3}, true},          {0x1909, "LUMINANCE", {0}, false},
    {0x190A, "LUMINANCE_ALPHA", {0, 3}, false},
};

// A type: its element size and, for a packed type, the bits of each
// component from the first (most significant first, or least for _REV).
struct Type {
  uint32_t gl;
  const char* name;
  int bytes;
  enum Kind { kUnsigned, kSigned, kFloat, kPacked } kind;
  std::vector<int> bits;
  bool rev;
};
const Type kTypes[] = {
    {0x1401, "UNSIGNED_BYTE", 1, Type::kUnsigned, {}, false},
    {0x1400, "BYTE", 1, Type::kSigned, {}, false},
    {0x1403, "UNSIGNED_SHORT", 2, Type::kUnsigned, {}, false},
    {0x1402, "SHORT", 2, Type::kSigned, {}, false},
    {0x1405, "UNSIGNED_INT", 4, Type::kUnsigned, {}, false},
    {0x1404, "INT", 4, Type::kSigned, {}, false},
    {0x1406, "FLOAT", 4, Type::kFloat, {}, false},
    {0x8032, "UNSIGNED_BYTE_3_3_2", 1, Type::kPacked, {3, 3, 2}, false},
    {0x8362, "UNSIGNED_BYTE_2_3_3_REV", 1, Type::kPacked, {3, 3, 2}, true},
    {0x8363, "UNSIGNED_SHORT_5_6_5", 2, Type::kPacked, {5, 6, 5}, false},
    {0x8364, "UNSIGNED_SHORT_5_6_5_REV", 2, Type::kPacked, {5, 6, 5}, true},
    {0x8033, "UNSIGNED_SHORT_4_4_4_4", 2, Type::kPacked, {4, 4, 4, 4}, false},
    {0x8365, "UNSIGNED_SHORT_4_4_4_4_REV", 2, Type::kPacked, {4, 4, 4, 4}, true},
    {0x8034, "UNSIGNED_SHORT_5_5_5_1", 2, Type::kPacked, {5, 5, 5, 1}, false},
    {0x8366, "UNSIGNED_SHORT_1_5_5_5_REV", 2, Type::kPacked, {5, 5, 5, 1}, true},
    {0x8035, "UNSIGNED_INT_8_8_8_8", 4, Type::kPacked, {8, 8, 8, 8}, false},
    {0x8367, "UNSIGNED_INT_8_8_8_8_REV", 4, Type::kPacked, {8, 8, 8, 8}, true},
    {0x8036, "UNSIGNED_INT_10_10_10_2", 4, Type::kPacked, {10, 10, 10, 2}, false},
    {0x8368, "UNSIGNED_INT_2_10_10_10_REV", 4, Type::kPacked, {10, 10, 10, 2}, true},
};

struct Pair {
  const Format* format;
  const Type* type;
  std::string name() const { return std::string(format->name) + "/" + type->name; }
};

// Every pair GL 1.4 takes: the plain types with every format, a packed type
// with the formats of its number of components (3: RGB; 4: RGBA, BGRA).
std::vector<Pair> AllPairs() {
  std::vector<Pair> pairs;
  for (const Type& t : kTypes)
    for (const Format& f : kFormats) {
      if (t.kind == Type::kPacked) {
        bool fits = t.bits.size() == 3 ? f.gl == 0x1907 : (f.gl == 0x1908 || f.gl == 0x80E1);
        if (!fits) continue;
      }
      pairs.push_back({&f, &t});
    }
  return pairs;
}

// The image: each channel of each pixel full or empty, in a pattern that
// tells the channels and pixels apart (values every type holds exactly).
bool Full(int pixel, int channel) { return ((pixel * 7 + channel * 3) % 5) < 2 || (pixel == 0 && channel == 3); }

class GlxPixels : public ::testing::TestWithParam<char> {
 protected:
  static void SetUpTestSuite() {
    ServerOptions o;
    o.profile["Extensions"] = "32";
    server_ = new Server(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready());
    g_ = std::make_unique<GlxClient>(server_->display(), GetParam());
    ASSERT_TRUE(g_->ok());
    uint32_t win = g_->MapWindow(kSide, kSide);
    uint32_t cx = g_->CreateContext(g_->rootVisual());
    ASSERT_NE(cx, 0u);
    XError e;
    tag_ = g_->MakeCurrent(win, cx, 0, &e);
    ASSERT_NE(tag_, 0u) << e.code;
  }

  GlxClient& g() { return *g_; }
  std::vector<uint8_t> W(std::initializer_list<uint32_t> w) { return g().Words(w); }

  // One element of a channel in the client's byte order.
  void PutElement(std::vector<uint8_t>& out, const Type& t, bool full) {
    switch (t.kind) {
      case Type::kFloat: {
        float f = full ? 1.0f : 0.0f;
        uint32_t u;
        std::memcpy(&u, &f, 4);
        g().Put32(out, u);
        return;
      }
      default: {
        uint32_t max = t.kind == Type::kSigned ? (1u << (t.bytes * 8 - 1)) - 1 : 0xFFFFFFFFu >> (32 - t.bytes * 8);
        uint32_t v = full ? max : 0;
        if (t.bytes == 1) out.push_back(static_cast<uint8_t>(v));
        if (t.bytes == 2) g().Put16(out, static_cast<uint16_t>(v));
        if (t.bytes == 4) g().Put32(out, v);
      }
    }
  }
  // The image in a pair, rows packed with no padding (alignment 1).
  std::vector<uint8_t> Encode(const Pair& p, int pixels = kSide * kSide) {
    std::vector<uint8_t> out;
    for (int i = 0; i < pixels; ++i) {
      if (p.type->kind != Type::kPacked) {
        for (int c : p.format->channels) PutElement(out, *p.type, Full(i, c));
        continue;
      }
      // The first component in the highest bits, or the lowest for _REV.
      int n = static_cast<int>(p.type->bits.size());
      std::vector<int> shifts(n);
      for (int k = 0, shift = 0; k < n; ++k) {
        int at = p.type->rev ? k : n - 1 - k;
        shifts[at] = shift;
        shift += p.type->bits[at];
      }
      uint32_t v = 0;
      for (int k = 0; k < n; ++k)
        if (Full(i, p.format->channels[k])) v |= ((1u << p.type->bits[k]) - 1) << shifts[k];
      if (p.type->bytes == 1) out.push_back(static_cast<uint8_t>(v));
      if (p.type->bytes == 2) g().Put16(out, static_cast<uint16_t>(v));
      if (p.type->bytes == 4) g().Put32(out, v);
    }
    return out;
  }
  // The RGBA bytes GL keeps for the image sent in a format: missing colours
  // 0, missing alpha full, luminance in red, green and blue.
  std::vector<uint8_t> Expected(const Format& f) {
    std::vector<uint8_t> out;
    bool lum = f.gl == 0x1909 || f.gl == 0x190A;
    for (int i = 0; i < kSide * kSide; ++i)
      for (int c = 0; c < 4; ++c) {
        bool has = false;
        for (int k : f.channels) has |= k == c;
        bool full = has ? Full(i, c) : c == 3;
        if (lum && c < 3) full = Full(i, 0);
        out.push_back(full ? 0xFF : 0);
      }
    return out;
  }

  // The TexImage2D command of a pair; `swapBytes` as the client sets it.
  std::vector<uint8_t> TexImage(const Pair& p, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> b(4, 0);
    for (uint32_t v : {0u, 0u, 0u, 1u, kTexture2D, 0u, kRgba, uint32_t{kSide}, uint32_t{kSide}, 0u, p.format->gl,
                       p.type->gl})
      g().Put32(b, v);
    b.insert(b.end(), image.begin(), image.end());
    b.resize((b.size() + 3) & ~size_t{3}, 0);
    return b;
  }
  std::vector<uint8_t> RenderLargePiece(uint16_t piece, uint16_t pieces, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b = W({tag_});
    g().Put16(b, piece);
    g().Put16(b, pieces);
    g().Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.resize((b.size() + 3) & ~size_t{3}, 0);
    return g().Request(2, b);
  }
  // Sends a texture command in a Render, or in a RenderLarge of two pieces.
  XError SendCommand(uint16_t op, const std::vector<uint8_t>& body, bool large) {
    if (!large) return g().Check(g().Render(tag_, {g().Command(op, body)}));
    std::vector<uint8_t> cmd = W({static_cast<uint32_t>(body.size() + 8), op});
    cmd.insert(cmd.end(), body.begin(), body.end());
    size_t half = (cmd.size() / 2) & ~size_t{3};
    return g().Check({RenderLargePiece(1, 2, {cmd.begin(), cmd.begin() + half}),
                      RenderLargePiece(2, 2, {cmd.begin() + half, cmd.end()})});
  }
  // GetTexImage of level 0: the reply, empty on error.
  std::vector<uint8_t> GetTexImage(uint32_t target, uint32_t format, uint32_t type, std::vector<uint8_t>* reply) {
    std::vector<uint8_t> b = W({tag_, target, 0, format, type, 0});
    if (!g().Call(g().Request(135, b), reply)) return {};
    return std::vector<uint8_t>(reply->begin() + 32, reply->end());
  }
  uint32_t GlError() {
    std::vector<uint8_t> r;
    return g().Call(g().Request(115, W({tag_})), &r) ? g().Get32(r, 8) : 0xFFFFFFFF;
  }
  // Rows of a reply image padded to 4 bytes, back to packed rows.
  std::vector<uint8_t> Unpad(const std::vector<uint8_t>& img, size_t rowBytes, int rows) {
    size_t stride = (rowBytes + 3) & ~size_t{3};
    std::vector<uint8_t> out;
    for (int y = 0; y < rows && y * stride + rowBytes <= img.size(); ++y)
      out.insert(out.end(), img.begin() + y * stride, img.begin() + y * stride + rowBytes);
    return out;
  }

  static Server* server_;
  std::unique_ptr<GlxClient> g_;
  uint32_t tag_ = 0;
};

Server* GlxPixels::server_ = nullptr;

INSTANTIATE_TEST_SUITE_P(ByteOrders, GlxPixels, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& i) {
                           return std::string(i.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

TEST_P(GlxPixels, EveryPairGoesUpAndComesBack) {
  for (const Pair& p : AllPairs()) {
    SCOPED_TRACE(p.name());
    std::vector<uint8_t> image = Encode(p);
    for (bool large : {false, true}) {
      XError e = SendCommand(110, TexImage(p, image), large);
      ASSERT_EQ(e.code, 0) << (large ? "RenderLarge" : "Render") << " error, minor " << e.minor;
      std::vector<uint8_t> r;
      std::vector<uint8_t> rgba = GetTexImage(kTexture2D, kRgba, kUnsignedByte, &r);
      ASSERT_EQ(g().Get32(r, 16), uint32_t{kSide});
      EXPECT_EQ(g().Get32(r, 24), 1u) << "the depth of a 2-D image";
      EXPECT_EQ(rgba, Expected(*p.format)) << (large ? "RenderLarge" : "Render");
    }
    if (!p.format->readBack) continue;
    std::vector<uint8_t> r;
    std::vector<uint8_t> back = GetTexImage(kTexture2D, p.format->gl, p.type->gl, &r);
    size_t rowBytes = image.size() / kSide;
    EXPECT_EQ(g().Get32(r, 4) * 4, ((rowBytes + 3) & ~size_t{3}) * kSide);
    EXPECT_EQ(Unpad(back, rowBytes, kSide), image) << "GetTexImage";
  }
}

TEST_P(GlxPixels, DrawPixelsAndReadPixelsInEveryPair) {
  for (const Pair& p : AllPairs()) {
    if (!p.format->readBack || p.format->gl == 0x1906) continue;  // the window keeps no alpha apart
    SCOPED_TRACE(p.name());
    std::vector<uint8_t> image = Encode(p);
    std::vector<uint8_t> draw(4, 0);
    for (uint32_t v : {0u, 0u, 0u, 1u, uint32_t{kSide}, uint32_t{kSide}, p.format->gl, p.type->gl}) g().Put32(draw, v);
    draw.insert(draw.end(), image.begin(), image.end());
    draw.resize((draw.size() + 3) & ~size_t{3}, 0);
    std::vector<uint8_t> clear;
    for (float f : {0.0f, 0.0f, 0.0f, 0.0f}) g().PutF(clear, f);
    std::vector<uint8_t> pos;
    for (float f : {-1.0f, -1.0f}) g().PutF(pos, f);
    ASSERT_EQ(g().Check(g().Render(tag_, {g().Command(130, clear), g().Command(127, W({0x4000})),
                                          g().Command(34, pos), g().Command(173, draw)}))
                  .code,
              0);
    std::vector<uint8_t> req = W({tag_, 0, 0, uint32_t{kSide}, uint32_t{kSide}, p.format->gl, p.type->gl, 0});
    std::vector<uint8_t> r;
    ASSERT_TRUE(g().Call(g().Request(111, req), &r));
    std::vector<uint8_t> back(r.begin() + 32, r.end());
    EXPECT_EQ(Unpad(back, image.size() / kSide, kSide), image) << "ReadPixels";
  }
}

TEST_P(GlxPixels, ThreeDimensionalImagesCountTheirLayers) {
  // 2x2x2 BGRA texels in a TexImage3D (36-byte pixel store), then half of
  // it replaced by TexSubImage3D with image height and skipped images.
  Pair bgra{&kFormats[1], &kTypes[16]};  // BGRA, UNSIGNED_INT_8_8_8_8_REV
  std::vector<uint8_t> image = Encode(bgra, 8);
  std::vector<uint8_t> b(4, 0);
  for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 1u, kTexture3D, 0u, kRgba, 2u, 2u, 2u, 1u, 0u, 0x80E1u, 0x8367u, 0u})
    g().Put32(b, v);
  b.insert(b.end(), image.begin(), image.end());
  ASSERT_EQ(SendCommand(4114, b, false).code, 0);
  std::vector<uint8_t> r;
  std::vector<uint8_t> back = GetTexImage(kTexture3D, 0x80E1, 0x8367, &r);
  EXPECT_EQ(g().Get32(r, 24), 2u) << "the depth";
  EXPECT_EQ(back, image);

  // The layer z=1 from a client image of 3 layers of 3 rows, 1 image and 1
  // row skipped: 4 bytes a pixel, the rows the layers take counted.
  std::vector<uint8_t> sub(4, 0);
  for (uint32_t v : {2u, 3u, 0u, 1u, 1u, 0u, 0u, 1u}) g().Put32(sub, v);
  for (uint32_t v : {kTexture3D, 0u, 0u, 0u, 1u, 0u, 2u, 2u, 1u, 1u, 0x80E1u, 0x8367u, 0u}) g().Put32(sub, v);
  std::vector<uint8_t> client(2 * 4 * (3 * 1 + 1 + 2), 0x55);  // rows: 3 a layer, then skip 1, then 2
  std::vector<uint8_t> layer(image.begin(), image.begin() + 16);
  std::memcpy(client.data() + 2 * 4 * (3 + 1), layer.data(), 16);
  sub.insert(sub.end(), client.begin(), client.end());
  ASSERT_EQ(SendCommand(4115, sub, false).code, 0);
  back = GetTexImage(kTexture3D, 0x80E1, 0x8367, &r);
  std::vector<uint8_t> want = image;
  std::memcpy(want.data() + 16, layer.data(), 16);
  EXPECT_EQ(back, want);
}

// Pairs GL does not know carry no image and are GL's errors; a pixel store
// that would make GL read past the command gets no image read.
TEST_P(GlxPixels, UnknownPairsAreGlErrors) {
  ASSERT_EQ(GlError(), 0u);
  Pair rgbaBytes{&kFormats[0], &kTypes[0]};
  struct Case {
    uint32_t format, type;
    uint32_t error;
  } cases[] = {
      {0x1234, kUnsignedByte, 0x0500},
      {kRgba, 0x1234, 0x0500},
      {kRgba, 0x1A00 /* BITMAP */, 0x0500},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = TexImage(rgbaBytes, {});
    std::memcpy(b.data() + 44, W({c.format}).data(), 4);
    std::memcpy(b.data() + 48, W({c.type}).data(), 4);
    EXPECT_EQ(SendCommand(110, b, false).code, 0) << std::hex << c.format << "/" << c.type;
    EXPECT_EQ(GlError(), c.error) << std::hex << c.format << "/" << c.type;
    // The same with pixels after it is a command longer than its size.
    b.resize(b.size() + 16, 0);
    EXPECT_EQ(SendCommand(110, b, false).code, 16 /* BadLength */);
    std::vector<uint8_t> r;
    std::vector<uint8_t> req = W({tag_, 0, 0, 2, 2, c.format, c.type, 0});
    ASSERT_TRUE(g().Call(g().Request(111, req), &r));
    EXPECT_EQ(g().Get32(r, 4), 0u) << "ReadPixels of a pair it cannot size answers no image";
  }
  // Skip pixels past the row length: the command is taken, GL reads nothing.
  std::vector<uint8_t> image = Encode(rgbaBytes);
  std::vector<uint8_t> b = TexImage(rgbaBytes, image);
  std::memcpy(b.data() + 4, W({4}).data(), 4);   // row length 4 < width 8
  std::memcpy(b.data() + 12, W({6}).data(), 4);  // skip pixels
  // The rows the size counts: 8 of 4 pixels.
  b.resize(20 + 32 + 4 * 4 * kSide);
  EXPECT_EQ(SendCommand(110, b, false).code, 0);
  EXPECT_TRUE(g().Alive());
}

}  // namespace
