// GLX over the real server: glxinfo, the version and string queries, a
// context drawing into a window that GetImage reads back, render commands
// well and badly formed, RenderLarge sequences and single requests, in both
// byte orders.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flood.h"
#include "core/wire/glx.h"
#include "glx_client.h"
#include "harness.h"
#include "wire_layout.h"

using namespace xt_harness;
using glx_test::GlxClient;
using glx_test::XError;
using namespace glx_test;

namespace {

constexpr unsigned kGlxMask = 0x20;
constexpr uint8_t kBadValue = 2, kBadLength = 16, kBadFont = 7;
// GLX errors from the base.
constexpr int kBadContextState = 1, kBadContextTag = 4, kBadRenderRequest = 6, kBadLargeRequest = 7;

ServerOptions WithGlx() {
  ServerOptions o;
  o.profile["Extensions"] = std::to_string(kGlxMask);
  return o;
}

class GlxServer : public ::testing::TestWithParam<char> {
 protected:
  static void SetUpTestSuite() { server_ = new Server(WithGlx()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready());
    glx_ = std::make_unique<GlxClient>(server_->display(), GetParam());
    ASSERT_TRUE(glx_->ok()) << server_->logText();
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", server_->logText().c_str());
  }

  GlxClient& g() { return *glx_; }
  std::vector<uint8_t> W(std::initializer_list<uint32_t> w) { return g().Words(w); }
  std::vector<uint8_t> Floats(std::initializer_list<float> fs) {
    std::vector<uint8_t> b;
    for (float f : fs) g().PutF(b, f);
    return b;
  }
  // A window with a context current on it; returns the tag.
  uint32_t CurrentWindow(int w, int h, uint32_t* window = nullptr, uint32_t* context = nullptr) {
    uint32_t win = g().MapWindow(w, h);
    EXPECT_NE(win, 0u);
    XError e;
    uint32_t cx = g().CreateContext(g().rootVisual(), 0, &e);
    EXPECT_NE(cx, 0u) << "CreateContext error " << e.code;
    uint32_t tag = g().MakeCurrent(win, cx, 0, &e);
    EXPECT_NE(tag, 0u) << "MakeCurrent error " << e.code;
    if (window) *window = win;
    if (context) *context = cx;
    return tag;
  }
  // A GLX pixmap of the root visual on a new X pixmap of the root's depth
  // (24); 0 on error.
  uint32_t GlxPixmap(int w, int h, uint32_t* pixmap) {
    *pixmap = g().NewId();
    std::vector<uint8_t> b = W({*pixmap, g().x().rootWindow()});
    g().Put16(b, static_cast<uint16_t>(w));
    g().Put16(b, static_cast<uint16_t>(h));
    if (g().Check(g().x().Request(53, 24, b)).code != 0) return 0;
    uint32_t glxPix = g().NewId();
    return g().Check(g().Request(13, W({0, g().rootVisual(), *pixmap, glxPix}))).code == 0 ? glxPix : 0;
  }
  std::vector<uint8_t> ClearTo(float r, float gr, float b) {
    return Floats({r, gr, b, 1.0f});
  }
  // The pixel at (x, y) of a ZPixmap image w by h pixels of 3 or 4 bytes
  // a pixel, rows padded to 4 bytes.
  uint32_t Pixel(const std::vector<uint8_t>& img, int w, int h, int x, int y) {
    if (img.empty()) return 0xDEADBEEF;
    size_t bpp = img.size() / (static_cast<size_t>(w) * h) >= 4 ? 4 : 3;
    size_t stride = (w * bpp + 3) & ~size_t{3};
    size_t off = y * stride + x * bpp;
    if (off + bpp > img.size()) return 0xDEADBEEF;
    bool msb = g().x().setup()[30] == 1;
    uint32_t v = 0;
    for (size_t i = 0; i < bpp; ++i) v |= uint32_t{img[off + (msb ? bpp - 1 - i : i)]} << (8 * i);
    return v & 0xFFFFFF;
  }

  static Server* server_;
  std::unique_ptr<GlxClient> glx_;
};

Server* GlxServer::server_ = nullptr;

INSTANTIATE_TEST_SUITE_P(ByteOrders, GlxServer, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& i) {
                           return std::string(i.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

TEST_P(GlxServer, QueryVersionAndServerStrings) {
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(7, W({1, 4})), &r));
  EXPECT_EQ(g().Get32(r, 8), 1u);
  EXPECT_EQ(g().Get32(r, 12), 2u) << "the GL 1.1 entry points are bound";

  struct Case {
    uint8_t op;
    uint32_t screen, name;
    const char* text;  // null: BadValue
  } cases[] = {
      {19, 0, 1, "Kelmoor Inc."},
      {19, 0, 2, "1.1"},
      {19, 0, 3, "GLX_EXT_visual_info GLX_EXT_visual_rating "},
      {18, 0, 0, "GLX_EXT_visual_info GLX_EXT_visual_rating "},
      {19, 0, 4, nullptr},
      {19, 1, 1, nullptr},
      {18, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + "/" + std::to_string(c.screen) + "/" + std::to_string(c.name));
    std::vector<uint8_t> body = c.op == 19 ? W({c.screen, c.name}) : W({c.screen});
    XError e;
    bool ok = g().Call(g().Request(c.op, body), &r, &e);
    if (!c.text) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(e.code, kBadValue);
      continue;
    }
    ASSERT_TRUE(ok) << e.code;
    size_t n = std::strlen(c.text) + 1;
    EXPECT_EQ(g().Get32(r, 12), n);
    EXPECT_EQ(g().Get32(r, 4), (n + 3) / 4);
    ASSERT_GE(r.size(), 32 + n);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + 32), c.text);
  }
}

TEST_P(GlxServer, VisualConfigsNameTheRootVisual) {
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(14, W({0})), &r));
  uint32_t n = g().Get32(r, 8), props = g().Get32(r, 12);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(props, 32u);
  EXPECT_EQ(g().Get32(r, 4), n * 32);
  bool root = false;
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = 32 + i * 128;
    if (g().Get32(r, at) == g().rootVisual()) root = true;
    EXPECT_EQ(g().Get32(r, at + 18 * 4), 0x20u) << "the first pair is the visual caveat";
  }
  EXPECT_TRUE(root);
  XError e;
  EXPECT_FALSE(g().Call(g().Request(14, W({1})), &r, &e));
  EXPECT_EQ(e.code, kBadValue);
}

TEST_P(GlxServer, ClearAndSwapReachTheWindow) {
  uint32_t win = 0;
  uint32_t tag = CurrentWindow(40, 30, &win);
  ASSERT_NE(tag, 0u);
  XError e = g().Check({g().Render(tag, {g().Command(130, ClearTo(1, 0, 0)), g().Command(127, W({0x4000}))}),
                        g().Request(11, W({tag, win}))});
  ASSERT_EQ(e.code, 0);
  std::vector<uint8_t> img = g().GetImage(win, 0, 0, 40, 30);
  ASSERT_GE(img.size(), 40u * 30 * 3);
  EXPECT_EQ(Pixel(img, 40, 30, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Pixel(img, 40, 30, 39, 29) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Pixel(img, 40, 30, 20, 15) & 0xFFFFFF, 0xFF0000u);

  // A second frame in another colour replaces the first.
  e = g().Check({g().Render(tag, {g().Command(130, ClearTo(0, 0, 1)), g().Command(127, W({0x4000}))}),
                 g().Request(11, W({tag, win}))});
  ASSERT_EQ(e.code, 0);
  img = g().GetImage(win, 0, 0, 40, 30);
  EXPECT_EQ(Pixel(img, 40, 30, 5, 5) & 0xFFFFFF, 0x0000FFu);

  // Its window destroyed, the context has nothing to draw on.
  ASSERT_EQ(g().Check(g().x().Request(4, 0, W({win}))).code, 0);
  e = g().Check(g().Render(tag, {g().Command(127, W({0x4000}))}));
  EXPECT_EQ(e.code, g().errorBase() + 5 /* GLXBadCurrentWindow */);
}

// The screen's window procedures are wrapped only while GL windows exist:
// a GL window moved, unmapped and mapped again keeps receiving the frames,
// both the first time and after every GL window was gone and one is made
// again.
TEST_P(GlxServer, GlWindowsFollowTheirWindowsEachTimeTheyExist) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    uint32_t win = 0;
    uint32_t tag = CurrentWindow(20, 16, &win);
    ASSERT_NE(tag, 0u);
    auto frame = [&](float r, float gr, float b) {
      return g().Check({g().Render(tag, {g().Command(130, ClearTo(r, gr, b)), g().Command(127, W({0x4000}))}),
                        g().Request(11, W({tag, win}))})
          .code;
    };
    auto centre = [&] { return Pixel(g().GetImage(win, 0, 0, 20, 16), 20, 16, 10, 8) & 0xFFFFFF; };
    ASSERT_EQ(frame(0, 1, 0), 0);
    EXPECT_EQ(centre(), 0x00FF00u);
    std::vector<uint8_t> move = W({win});
    g().Put16(move, 0x3);
    g().Put16(move, 0);
    g().Put32(move, static_cast<uint32_t>(60 + 25 * round));
    g().Put32(move, 45);
    ASSERT_EQ(g().Check(g().x().Request(12, 0, move)).code, 0);
    ASSERT_EQ(frame(1, 0, 0), 0);
    EXPECT_EQ(centre(), 0xFF0000u) << "after the move";
    ASSERT_EQ(g().Check({g().x().Request(10, 0, W({win})), g().x().Request(8, 0, W({win}))}).code, 0);
    ASSERT_EQ(frame(0, 0, 1), 0);
    EXPECT_EQ(centre(), 0x0000FFu) << "mapped again";
    ASSERT_EQ(g().Check(g().x().Request(4, 0, W({win}))).code, 0);
  }
  EXPECT_TRUE(g().Alive());
}

TEST_P(GlxServer, MalformedRenderCommandsGiveErrorsAndNeverCrash) {
  uint32_t tag = CurrentWindow(16, 16);
  ASSERT_NE(tag, 0u);
  auto cmd = [&](uint16_t op, std::vector<uint8_t> body, int delta = 0) { return g().Command(op, body, delta); };
  auto pixelStore = [&](uint32_t rowLength, uint32_t skipRows, uint32_t skipPixels, uint32_t alignment) {
    std::vector<uint8_t> b = {0, 0, 0, 0};
    std::vector<uint8_t> w = W({rowLength, skipRows, skipPixels, alignment});
    b.insert(b.end(), w.begin(), w.end());
    return b;
  };
  auto drawPixels = [&](uint32_t w, uint32_t h, uint32_t alignment, uint32_t skipPixels, size_t dataBytes) {
    std::vector<uint8_t> b = pixelStore(0, 0, skipPixels, alignment);
    std::vector<uint8_t> f = W({w, h, 0x1908 /* RGBA */, 0x1401 /* UNSIGNED_BYTE */});
    b.insert(b.end(), f.begin(), f.end());
    b.resize(b.size() + dataBytes, 0x7F);
    return b;
  };
  auto drawArrays = [&](uint32_t vertices, std::vector<std::vector<uint32_t>> headers, size_t dataBytes) {
    std::vector<uint8_t> b = W({vertices, static_cast<uint32_t>(headers.size()), 4 /* TRIANGLES */});
    for (auto& h : headers)
      for (uint32_t v : h) g().Put32(b, v);
    b.resize(b.size() + dataBytes, 0);
    return b;
  };
  std::vector<uint8_t> color = Floats({1, 1, 1});
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> commands;
    int code;  // 0 none; > 0 core; < 0 GLX error -(offset + 1)
    uint32_t value = 0;
    bool checkValue = false;
  } cases[] = {
      {"an empty request", {}, 0},
      {"Color3fv whole", {cmd(8, color)}, 0},
      {"Color3fv claiming 20 bytes", {cmd(8, color, 4)}, kBadLength},
      {"a zero command length", {cmd(8, color, -16)}, kBadLength},
      {"a length past the request", {cmd(8, color, 64)}, kBadLength},
      {"opcode 140 third", {cmd(8, color), cmd(8, color), cmd(140, {})}, -(kBadRenderRequest + 1), 2, true},
      {"an opcode beyond every table", {cmd(9999, {})}, -(kBadRenderRequest + 1), 0, true},
      {"Lightfv with an unknown name and no values", {cmd(87, W({kGlLight0, 0x7777}))}, 0},
      {"Lightfv GL_POSITION without its values", {cmd(87, W({kGlLight0, 0x1203}))}, kBadLength},
      {"Lightfv GL_POSITION with them", {cmd(87, W({kGlLight0, 0x1203, 0, 0, 1, 0}))}, 0},
      {"CallLists of 2^31-1 ints", {cmd(2, W({0x7FFFFFFF, 0x1404}))}, kBadLength},
      {"CallLists with a negative count", {cmd(2, W({0xFFFFFFFF, 0x1404}))}, 0},
      {"DrawPixels 2x2 whole", {cmd(173, drawPixels(2, 2, 4, 0, 16))}, 0},
      {"DrawPixels 2x2 short of data", {cmd(173, drawPixels(2, 2, 4, 0, 8))}, kBadLength},
      {"DrawPixels of 65535x65535", {cmd(173, drawPixels(65535, 65535, 4, 0, 16))}, kBadLength},
      {"DrawPixels with alignment 0 and no data", {cmd(173, drawPixels(64, 64, 0, 0, 0))}, 0},
      {"DrawPixels skipping pixels out of the row", {cmd(173, drawPixels(2, 2, 4, 1000, 16))}, 0},
      {"DrawArrays of a triangle",
       {cmd(193, drawArrays(3, {{0x1406 /* FLOAT */, 3, 0x8074 /* VERTEX */}}, 36))},
       0},
      {"DrawArrays whose vertex array GL refuses", {cmd(193, drawArrays(3, {{0x1406, 1, 0x8074}}, 12))}, 0},
      {"DrawArrays with a thousand missing headers", {cmd(193, W({3, 1000, 4}))}, 0},
      {"DrawArrays short of vertex data", {cmd(193, drawArrays(1000, {{0x1406, 3, 0x8074}}, 36))}, kBadLength},
      {"Map2f of 2x3 vertices", {cmd(146, [&] {
         std::vector<uint8_t> b = W({0x0DB7 /* MAP2_VERTEX_3 */});
         auto f = Floats({0, 1});
         b.insert(b.end(), f.begin(), f.end());
         auto o = W({2});
         b.insert(b.end(), o.begin(), o.end());
         f = Floats({0, 1});
         b.insert(b.end(), f.begin(), f.end());
         o = W({3});
         b.insert(b.end(), o.begin(), o.end());
         b.resize(b.size() + 2 * 3 * 3 * 4, 0);
         return b;
       }())},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XError e = g().Check(g().Render(tag, c.commands));
    int want = c.code < 0 ? g().errorBase() + (-c.code - 1) : c.code;
    EXPECT_EQ(e.code, want);
    if (c.checkValue) {
      EXPECT_EQ(e.value, c.value);
    }
    ASSERT_TRUE(g().Alive());
  }
  // A tag no context has.
  XError e = g().Check(g().Render(tag + 7, {cmd(8, color)}));
  EXPECT_EQ(e.code, g().errorBase() + kBadContextTag);
  EXPECT_EQ(e.value, tag + 7);
  // The server still draws for this client afterwards.
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(117, W({tag, kGlViewport})), &r));
  EXPECT_EQ(g().Get32(r, 12), 4u);
}

TEST_P(GlxServer, RenderLargeReassemblesInOrderAndRefusesTheRest) {
  uint32_t win = 0;
  uint32_t tag = CurrentWindow(20, 20, &win);
  ASSERT_NE(tag, 0u);
  // ClearColor as a large command: length 24, opcode 130, four floats.
  std::vector<uint8_t> large = W({24, 130});
  std::vector<uint8_t> rgba = ClearTo(0, 1, 0);
  large.insert(large.end(), rgba.begin(), rgba.end());
  auto piece = [&](uint16_t number, uint16_t count, std::vector<uint8_t> data, int lengthDelta = 0) {
    std::vector<uint8_t> b = W({tag});
    g().Put16(b, number);
    g().Put16(b, count);
    g().Put32(b, static_cast<uint32_t>(data.size() + lengthDelta));
    b.insert(b.end(), data.begin(), data.end());
    return g().Request(2, b);
  };
  std::vector<uint8_t> first(large.begin(), large.begin() + 12), second(large.begin() + 12, large.end());
  int base = g().errorBase();

  EXPECT_EQ(g().Check(piece(2, 2, second)).code, base + kBadLargeRequest) << "no sequence open";
  EXPECT_EQ(g().Check(piece(1, 2, first, 8)).code, kBadLength) << "data bytes past the request";
  EXPECT_EQ(g().Check(piece(1, 2, first)).code, 0);
  XError e = g().Check(piece(3, 2, second));
  EXPECT_EQ(e.code, base + kBadLargeRequest);
  EXPECT_EQ(e.value, 3u);
  // That reset the sequence: piece 2 has nothing to join.
  EXPECT_EQ(g().Check(piece(2, 2, second)).code, base + kBadLargeRequest);

  // Another GLX request inside a sequence: refused for a client of the
  // server's byte order, served for a byte-swapped one.
  EXPECT_EQ(g().Check(piece(1, 2, first)).code, 0);
  std::vector<uint8_t> r;
  XError qe;
  bool served = g().Call(g().Request(7, W({1, 2})), &r, &qe);
  if (g().x().big()) {
    EXPECT_TRUE(served);
  } else {
    EXPECT_FALSE(served);
    EXPECT_EQ(qe.code, base + kBadLargeRequest);
  }
  ASSERT_EQ(g().Check(piece(2, 2, second)).code, 0);
  ASSERT_EQ(g().Check({g().Render(tag, {g().Command(127, W({0x4000}))}), g().Request(11, W({tag, win}))}).code, 0);
  std::vector<uint8_t> img = g().GetImage(win, 0, 0, 20, 20);
  EXPECT_EQ(Pixel(img, 20, 20, 10, 10) & 0xFFFFFF, 0x00FF00u);

  // A sequence of one piece runs at once and leaves nothing open.
  large = W({24, 130});
  rgba = ClearTo(1, 1, 0);
  large.insert(large.end(), rgba.begin(), rgba.end());
  ASSERT_EQ(g().Check(piece(1, 1, large)).code, 0);
  ASSERT_TRUE(g().Call(g().Request(7, W({1, 2})), &r));
  ASSERT_EQ(g().Check({g().Render(tag, {g().Command(127, W({0x4000}))}), g().Request(11, W({tag, win}))}).code, 0);
  img = g().GetImage(win, 0, 0, 20, 20);
  EXPECT_EQ(Pixel(img, 20, 20, 3, 3) & 0xFFFFFF, 0xFFFF00u);

  // A command whose announced length is not its size rule's.
  std::vector<uint8_t> wrong = W({28, 130});
  wrong.insert(wrong.end(), rgba.begin(), rgba.end());
  EXPECT_EQ(g().Check(piece(1, 2, wrong)).code, kBadLength);
  // A huge announced command is refused, not allocated.
  std::vector<uint8_t> huge = g().Words({0xFFFFFFF0u, 173});
  huge.resize(64, 0);
  EXPECT_NE(g().Check(piece(1, 2, huge)).code, 0);
  EXPECT_TRUE(g().Alive());
}

TEST_P(GlxServer, SingleRequestsAnswerInTheClientsOrder) {
  uint32_t tag = CurrentWindow(24, 18);
  ASSERT_NE(tag, 0u);
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(117, W({tag, kGlViewport})), &r));
  ASSERT_EQ(g().Get32(r, 12), 4u);
  ASSERT_EQ(g().Get32(r, 4), 4u);
  EXPECT_EQ(g().Get32(r, 32 + 8), 24u);
  EXPECT_EQ(g().Get32(r, 32 + 12), 18u);

  ASSERT_TRUE(g().Call(g().Request(117, W({tag, kGlDepthBits})), &r));
  EXPECT_EQ(g().Get32(r, 12), 1u);
  EXPECT_EQ(g().Get32(r, 4), 0u);
  EXPECT_EQ(g().Get32(r, 16), 24u);

  ASSERT_TRUE(g().Call(g().Request(129, W({tag, kGlVendor})), &r));
  uint32_t n = g().Get32(r, 12);
  ASSERT_GT(n, 1u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(r.data() + 32)) + 1, n);

  // Once the client has told its extensions, GL_EXTENSIONS is an empty
  // string, still with its terminating zero.
  std::vector<uint8_t> info = W({1, 2, 5});
  for (char c : std::string("GL_xy")) info.push_back(static_cast<uint8_t>(c));
  ASSERT_EQ(g().Check(g().Request(20, info)).code, 0);
  ASSERT_TRUE(g().Call(g().Request(129, W({tag, kGlExtensions})), &r));
  EXPECT_EQ(g().Get32(r, 12), 1u);
  EXPECT_EQ(g().Get32(r, 4), 1u);
  EXPECT_EQ(r[32], 0);

  // Lists: GenLists, NewList, EndList, IsList; GetError is clean.
  ASSERT_TRUE(g().Call(g().Request(104, W({tag, 1})), &r));
  uint32_t list = g().Get32(r, 8);
  ASSERT_NE(list, 0u);
  ASSERT_EQ(g().Check({g().Request(101, W({tag, list, kGlCompile})), g().Request(102, W({tag}))}).code, 0);
  ASSERT_TRUE(g().Call(g().Request(141, W({tag, list})), &r));
  EXPECT_EQ(g().Get32(r, 8), 1u);
  ASSERT_TRUE(g().Call(g().Request(115, W({tag})), &r));
  EXPECT_EQ(g().Get32(r, 8), 0u);

  // Finish answers; a request of the wrong length does not reach GL.
  ASSERT_TRUE(g().Call(g().Request(108, W({tag})), &r));
  EXPECT_EQ(g().Check(g().Request(117, W({tag}))).code, kBadLength);
  EXPECT_EQ(g().Check(g().Request(117, W({tag + 9, kGlViewport}))).code, g().errorBase() + kBadContextTag);
}

TEST_P(GlxServer, ContextStateErrors) {
  uint32_t win = 0, cx = 0;
  uint32_t tag = CurrentWindow(8, 8, &win, &cx);
  ASSERT_NE(tag, 0u);
  XError e;
  // Drawable and context must be given together.
  EXPECT_EQ(g().MakeCurrent(win, 0, tag, &e), 0u);
  EXPECT_EQ(e.code, 8 /* BadMatch */);
  // The same context again keeps its tag.
  EXPECT_EQ(g().MakeCurrent(win, cx, tag, &e), tag);
  // UseXFont while a list is compiled.
  ASSERT_EQ(g().Check(g().Request(101, W({tag, 5, kGlCompile}))).code, 0);
  e = g().Check(g().Request(12, W({tag, 0, 0, 1, 10})));
  EXPECT_EQ(e.code, g().errorBase() + kBadContextState);
  ASSERT_EQ(g().Check(g().Request(102, W({tag}))).code, 0);
  // A font id that names nothing.
  e = g().Check(g().Request(12, W({tag, 0x1234, 0, 1, 10})));
  EXPECT_EQ(e.code, kBadFont);
  // Releasing the context empties the tag.
  EXPECT_EQ(g().MakeCurrent(0, 0, tag, &e), 0u);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(g().Check(g().Render(tag, {})).code, g().errorBase() + kBadContextTag);
}

TEST_P(GlxServer, UseXFontCompilesListsThatDrawTheGlyphs) {
  uint32_t win = 0;
  uint32_t tag = CurrentWindow(64, 32, &win);
  ASSERT_NE(tag, 0u);
  // OpenFont "fixed".
  uint32_t font = g().NewId();
  std::string name = "fixed";
  std::vector<uint8_t> b = W({font});
  g().Put16(b, static_cast<uint16_t>(name.size()));
  g().Put16(b, 0);
  b.insert(b.end(), name.begin(), name.end());
  ASSERT_EQ(g().Check(g().x().Request(45, 0, b)).code, 0);
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(104, W({tag, 256})), &r));
  uint32_t base = g().Get32(r, 8);
  ASSERT_NE(base, 0u);
  // Count 0 makes nothing; the range 0..255 fills every list.
  ASSERT_EQ(g().Check(g().Request(12, W({tag, font, 0, 0, base}))).code, 0);
  ASSERT_EQ(g().Check(g().Request(12, W({tag, font, 0, 256, base}))).code, 0);
  ASSERT_TRUE(g().Call(g().Request(141, W({tag, base + 'W'})), &r));
  EXPECT_EQ(g().Get32(r, 8), 1u);
  // A range past the 16-bit codes is refused.
  EXPECT_EQ(g().Check(g().Request(12, W({tag, font, 0xFFFF, 2, base}))).code, kBadValue);
  // Draw "W" in white on black at the raster position (4, 8) of a 64x32
  // pixel projection.
  auto cmd = [&](uint16_t op, std::vector<uint8_t> body) { return g().Command(op, body); };
  std::vector<uint8_t> ortho;
  for (double d : {0.0, 64.0, 0.0, 32.0, -1.0, 1.0}) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    if (g().x().big()) {
      g().Put32(ortho, static_cast<uint32_t>(u >> 32));
      g().Put32(ortho, static_cast<uint32_t>(u));
    } else {
      g().Put32(ortho, static_cast<uint32_t>(u));
      g().Put32(ortho, static_cast<uint32_t>(u >> 32));
    }
  }
  ASSERT_EQ(g().Check({g().Render(tag, {cmd(130, ClearTo(0, 0, 0)), cmd(127, W({0x4000})),
                                        cmd(179, W({0x1701 /* PROJECTION */})), cmd(176, {}), cmd(182, ortho),
                                        cmd(179, W({0x1700 /* MODELVIEW */})), cmd(176, {}),
                                        cmd(8, Floats({1, 1, 1})), cmd(35, W({4, 8})), cmd(1, W({base + 'W'}))}),
                       g().Request(11, W({tag, win}))})
                .code,
            0);
  std::vector<uint8_t> img = g().GetImage(win, 0, 0, 64, 32);
  int lit = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      if (Pixel(img, 64, 32, x, y) == 0xFFFFFF) ++lit;
  EXPECT_GT(lit, 5) << "the glyph drew pixels";
  EXPECT_LT(lit, 200) << "and only a glyph's worth";
  // A GC id stands for its font.
  uint32_t gc = g().NewId();
  std::vector<uint8_t> gcBody = W({gc, win, 0x4000 /* font */, font});
  ASSERT_EQ(g().Check(g().x().Request(55, 0, gcBody)).code, 0);
  EXPECT_EQ(g().Check(g().Request(12, W({tag, gc, 'A', 1, base + 300}))).code, 0);
}

TEST_P(GlxServer, CopyContextCopiesTheColorBufferGroup) {
  uint32_t winA = 0, cxA = 0, winB = 0, cxB = 0;
  uint32_t tagA = CurrentWindow(8, 8, &winA, &cxA);
  uint32_t tagB = CurrentWindow(8, 8, &winB, &cxB);
  ASSERT_NE(tagA, 0u);
  ASSERT_NE(tagB, 0u);
  ASSERT_EQ(g().Check(g().Render(tagA, {g().Command(130, Floats({0.25f, 0.5f, 0.75f, 1.0f})),
                                        g().Command(95, Floats({3.0f}))}))
                .code,
            0);
  // The destination must not be current: release B first.
  XError e = g().Check(g().Request(10, W({cxA, cxB, 0x4000, tagA})));
  EXPECT_EQ(e.code, 10 /* BadAccess */);
  ASSERT_EQ(g().MakeCurrent(0, 0, tagB, &e), 0u);
  ASSERT_EQ(e.code, 0);
  ASSERT_EQ(g().Check(g().Request(10, W({cxA, cxB, 0x4000 /* COLOR_BUFFER */, tagA}))).code, 0);
  tagB = g().MakeCurrent(winB, cxB, 0, &e);
  ASSERT_NE(tagB, 0u);
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(116, W({tagB, 0x0C22 /* COLOR_CLEAR_VALUE */})), &r));
  ASSERT_EQ(g().Get32(r, 12), 4u);
  float v[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t u = g().Get32(r, 32 + 4 * i);
    std::memcpy(&v[i], &u, 4);
  }
  EXPECT_FLOAT_EQ(v[0], 0.25f);
  EXPECT_FLOAT_EQ(v[1], 0.5f);
  EXPECT_FLOAT_EQ(v[2], 0.75f);
  // The line group was not asked for.
  ASSERT_TRUE(g().Call(g().Request(116, W({tagB, 0x0B21 /* LINE_WIDTH */})), &r));
  uint32_t u = g().Get32(r, 16);
  float width;
  std::memcpy(&width, &u, 4);
  EXPECT_FLOAT_EQ(width, 1.0f);

  // A direct context has no server-side state to copy, and its commands do
  // not run in whichever context the server has current.
  uint32_t direct = g().NewId();
  std::vector<uint8_t> body = W({direct, g().rootVisual(), 0, 0});
  body.push_back(1);
  body.resize(20, 0);
  ASSERT_EQ(g().Check(g().Request(3, body)).code, 0);
  e = g().Check(g().Request(10, W({cxA, direct, 0x4000, 0})));
  EXPECT_EQ(e.code, 8 /* BadMatch */);
  EXPECT_EQ(e.value, cxA);
  uint32_t dtag = g().MakeCurrent(winA, direct, 0, &e);
  ASSERT_NE(dtag, 0u) << e.code;
  e = g().Check(g().Render(dtag, {g().Command(127, W({0x4000}))}));
  EXPECT_EQ(e.code, g().errorBase() + kBadContextState);
}

TEST_P(GlxServer, SharedContextBindsToWindowsInTurnAndKeepsTheLists) {
  // A list compiled in A that clears to red.
  uint32_t winA = 0, cxA = 0;
  uint32_t tagA = CurrentWindow(8, 8, &winA, &cxA);
  ASSERT_NE(tagA, 0u);
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(104, W({tagA, 1})), &r));
  uint32_t list = g().Get32(r, 8);
  ASSERT_NE(list, 0u);
  ASSERT_EQ(g().Check({g().Request(101, W({tagA, list, kGlCompile})),
                       g().Render(tagA, {g().Command(130, ClearTo(1, 0, 0)), g().Command(127, W({0x4000}))}),
                       g().Request(102, W({tagA}))})
                .code,
            0);

  XError e;
  uint32_t cxB = g().CreateContext(g().rootVisual(), cxA, &e);
  ASSERT_NE(cxB, 0u) << e.code;
  uint32_t first = g().MapWindow(12, 10), second = g().MapWindow(12, 10);
  // Side by side: ConfigureWindow x of the second.
  std::vector<uint8_t> move = W({second});
  g().Put16(move, 0x1);
  g().Put16(move, 0);
  g().Put32(move, 40);
  ASSERT_EQ(g().Check(g().x().Request(12, 0, move)).code, 0);
  auto frame = [&](uint32_t tag, uint32_t win, std::vector<std::vector<uint8_t>> commands) {
    return g().Check({g().Render(tag, commands), g().Request(11, W({tag, win}))}).code;
  };
  auto colour = [&](uint32_t drawable) {
    std::vector<uint8_t> img = g().GetImage(drawable, 0, 0, 12, 10);
    return Pixel(img, 12, 10, 6, 5);
  };
  // B renders into its first window ...
  uint32_t tag = g().MakeCurrent(first, cxB, 0, &e);
  ASSERT_NE(tag, 0u) << e.code;
  ASSERT_EQ(frame(tag, first, {g().Command(130, ClearTo(0, 1, 0)), g().Command(127, W({0x4000}))}), 0);
  EXPECT_EQ(colour(first), 0x00FF00u);
  // ... then moves to a second one, which stays the client's window, and
  // still has A's list.
  uint32_t moved = g().MakeCurrent(second, cxB, tag, &e);
  EXPECT_NE(moved, 0u) << "MakeCurrent on the second window: error " << e.code;
  XError geometry;
  EXPECT_TRUE(g().Call(g().x().Request(14, 0, W({second})), &r, &geometry)) << "the window is gone: " << geometry.code;
  ASSERT_NE(moved, 0u);
  tag = moved;
  ASSERT_TRUE(g().Call(g().Request(141, W({tag, list})), &r));
  EXPECT_EQ(g().Get32(r, 8), 1u) << "B sees A's list";
  ASSERT_EQ(frame(tag, second, {g().Command(1, W({list}))}), 0);
  EXPECT_EQ(colour(second), 0xFF0000u);
  // And back to the first.
  tag = g().MakeCurrent(first, cxB, tag, &e);
  ASSERT_NE(tag, 0u) << e.code;
  ASSERT_EQ(frame(tag, first, {g().Command(130, ClearTo(0, 0, 1)), g().Command(127, W({0x4000}))}), 0);
  EXPECT_EQ(colour(first), 0x0000FFu);
  EXPECT_EQ(colour(second), 0xFF0000u);

  // On a GLX pixmap the context is made anew for the pixmap's surface, and
  // shares A's lists there too.
  uint32_t pix = 0;
  uint32_t glxPix = GlxPixmap(12, 10, &pix);
  ASSERT_NE(glxPix, 0u);
  tag = g().MakeCurrent(glxPix, cxB, tag, &e);
  ASSERT_NE(tag, 0u) << e.code;
  ASSERT_TRUE(g().Call(g().Request(141, W({tag, list})), &r));
  EXPECT_EQ(g().Get32(r, 8), 1u) << "B sees A's list on the pixmap";
  ASSERT_EQ(g().Check(g().Render(tag, {g().Command(1, W({list}))})).code, 0);
  ASSERT_TRUE(g().Call(g().Request(108, W({tag})), &r));
  EXPECT_EQ(colour(pix), 0xFF0000u);
  EXPECT_TRUE(g().Alive());
}

TEST_P(GlxServer, GlxPixmapRendersIntoTheXPixmap) {
  uint32_t pix = 0;
  uint32_t glxPix = GlxPixmap(16, 12, &pix);
  ASSERT_NE(glxPix, 0u);
  // A window id is no pixmap.
  uint32_t win = g().MapWindow(4, 4);
  XError e = g().Check(g().Request(13, W({0, g().rootVisual(), win, g().NewId()})));
  EXPECT_EQ(e.code, 4 /* BadPixmap */);
  uint32_t cx = g().CreateContext(g().rootVisual());
  uint32_t tag = g().MakeCurrent(glxPix, cx, 0, &e);
  ASSERT_NE(tag, 0u) << e.code;
  ASSERT_EQ(g().Check(g().Render(tag, {g().Command(130, ClearTo(0, 1, 1)), g().Command(127, W({0x4000}))})).code,
            0);
  std::vector<uint8_t> r;
  ASSERT_TRUE(g().Call(g().Request(108, W({tag})), &r));
  std::vector<uint8_t> img = g().GetImage(pix, 0, 0, 16, 12);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(Pixel(img, 16, 12, 8, 6), 0x00FFFFu);
  // Destroyed while bound, the GLX pixmap stays until the context leaves it.
  ASSERT_EQ(g().Check(g().Request(15, W({glxPix}))).code, 0);
  EXPECT_EQ(g().Check(g().Request(15, W({glxPix}))).code, g().errorBase() + 3 /* GLXBadPixmap */);
  ASSERT_EQ(g().MakeCurrent(0, 0, tag, &e), 0u);
  EXPECT_EQ(e.code, 0);
  EXPECT_TRUE(g().Alive());
}

TEST_P(GlxServer, SelectionHitsComeBackWithRenderMode) {
  uint32_t tag = CurrentWindow(16, 16);
  ASSERT_NE(tag, 0u);
  constexpr uint32_t kRender = 0x1C00, kSelect = 0x1C02;
  std::vector<uint8_t> r;
  ASSERT_EQ(g().Check(g().Request(106, W({tag, 64}))).code, 0);
  ASSERT_TRUE(g().Call(g().Request(107, W({tag, kSelect})), &r));
  EXPECT_EQ(g().Get32(r, 16), kSelect);
  auto rect = g().Command(46, Floats({-0.5f, -0.5f, 0.5f, 0.5f}));
  ASSERT_EQ(g().Check(g().Render(tag, {g().Command(121, {}), g().Command(125, W({1})), rect,
                                       g().Command(122, W({2})), rect}))
                .code,
            0);
  // A context in selection mode cannot be released.
  XError e;
  EXPECT_EQ(g().MakeCurrent(0, 0, tag, &e), 0u);
  EXPECT_EQ(e.code, g().errorBase() + kBadContextState);
  ASSERT_TRUE(g().Call(g().Request(107, W({tag, kRender})), &r));
  EXPECT_EQ(g().Get32(r, 8), 2u) << "two hits";
  ASSERT_EQ(g().Get32(r, 12), 8u) << "of a name each";
  EXPECT_EQ(g().Get32(r, 16), kRender);
  EXPECT_EQ(g().Get32(r, 32), 1u);
  EXPECT_EQ(g().Get32(r, 32 + 12), 1u);
  EXPECT_EQ(g().Get32(r, 32 + 16), 1u);
  EXPECT_EQ(g().Get32(r, 32 + 28), 2u);
  // A feedback buffer of a type GL refuses is not moved under GL's feet.
  ASSERT_EQ(g().Check(g().Request(105, W({tag, 16, 0x0600 /* GL_2D */}))).code, 0);
  ASSERT_EQ(g().Check(g().Request(105, W({tag, 100000, 0x9999}))).code, 0);
  ASSERT_TRUE(g().Call(g().Request(107, W({tag, 0x1C01 /* FEEDBACK */})), &r));
  ASSERT_EQ(g().Check(g().Render(tag, {rect})).code, 0);
  ASSERT_TRUE(g().Call(g().Request(107, W({tag, kRender})), &r));
  EXPECT_LE(static_cast<int32_t>(g().Get32(r, 12)), 16);
  EXPECT_EQ(g().MakeCurrent(0, 0, tag, &e), 0u);
  EXPECT_EQ(e.code, 0);
}

// Random GLX requests and render commands, mostly with the client's real
// tag and small or GL-like numbers, never bring the server down.
TEST_P(GlxServer, RandomRequestsNeverCrash) {
  uint32_t win = 0, cx = 0;
  uint32_t tag = CurrentWindow(32, 32, &win, &cx);
  ASSERT_NE(tag, 0u);
  uint64_t seed = GetParam() == 'l' ? 0x9E3779B97F4A7C15ull : 0xD1B54A32D192ED03ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<uint32_t>(seed >> 16);
  };
  auto word = [&]() -> uint32_t {
    switch (next() % 4) {
      case 0: return next() % 64;
      case 1: return 0x0B00 + next() % 0x300;
      case 2: return 0x1400 + next() % 0x10;
      default: return next();
    }
  };
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> body;
    uint8_t op;
    if (next() % 2) {
      op = 1;  // Render with random commands
      g().Put32(body, next() % 8 ? tag : next());
      int commands = 1 + next() % 4;
      for (int c = 0; c < commands; ++c) {
        uint16_t rop = static_cast<uint16_t>(next() % 8 ? 1 + next() % 194 : 4096 + next() % 27);
        int words = static_cast<int>(next() % 16);
        uint16_t len = static_cast<uint16_t>(4 + 4 * words + (next() % 8 == 0 ? 4 : 0));
        g().Put16(body, len);
        g().Put16(body, rop);
        for (int w = 0; w < words; ++w) g().Put32(body, word());
      }
    } else {
      static const uint8_t kOps[] = {2, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 17, 18, 19, 20};
      op = next() % 3 ? static_cast<uint8_t>(101 + next() % 46) : kOps[next() % sizeof kOps];
      g().Put32(body, next() % 8 ? tag : word());
      int words = static_cast<int>(next() % 10);
      for (int w = 0; w < words; ++w) g().Put32(body, word());
    }
    // MakeCurrent and the list and buffer requests with random arguments
    // would only take the context away; the rest run as they come.
    if (op == 5) continue;
    ASSERT_TRUE(g().x().Send(g().Request(op, body))) << "request " << i;
    if (i % 50 == 49) {
      ASSERT_TRUE(g().Alive()) << "after request " << i << " (" << int(op) << ")";
    }
  }
  ASSERT_TRUE(g().Alive());
  GlxClient other(server_->display(), 'l');
  ASSERT_TRUE(other.ok()) << "the server still takes new clients";
}

// A mapped window with a context current on it, cleared to a colour and
// swapped; the window, or 0 on error.
uint32_t ClearedWindow(GlxClient& g, int w, int h, std::initializer_list<float> rgba) {
  uint32_t win = g.MapWindow(w, h);
  uint32_t cx = g.CreateContext(g.rootVisual());
  XError e;
  uint32_t tag = cx ? g.MakeCurrent(win, cx, 0, &e) : 0;
  if (!win || !tag) return 0;
  std::vector<uint8_t> colour;
  for (float f : rgba) g.PutF(colour, f);
  XError drawn = g.Check({g.Render(tag, {g.Command(130, colour), g.Command(127, g.Words({0x4000}))}),
                          g.Request(11, g.Words({tag, win}))});
  return drawn.code ? 0 : win;
}

bool MapsRenderer(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
  if (!f) return false;
  char line[4096];
  bool found = false;
  while (std::fgets(line, sizeof line, f))
    if (std::strstr(line, "libOSMesa")) found = true;
  std::fclose(f);
  return found;
}

// GL is loaded by the first context a client makes: until then GLX answers
// from what it knows without it, and a client that only asks never loads it.
TEST(GlxClients, GlIsLoadedByTheFirstContext) {
  Server srv(WithGlx());
  ASSERT_TRUE(srv.ready());
  GlxClient g(srv.display(), 'l');
  ASSERT_TRUE(g.ok());
  std::vector<uint8_t> r;
  ASSERT_TRUE(g.Call(g.Request(7, g.Words({1, 4})), &r));
  EXPECT_EQ(g.Get32(r, 12), 2u);
  ASSERT_TRUE(g.Call(g.Request(14, g.Words({0})), &r));
  EXPECT_GE(g.Get32(r, 8), 1u);
  ASSERT_TRUE(g.Call(g.Request(19, g.Words({0, 1})), &r));
  EXPECT_FALSE(MapsRenderer(srv.pid())) << "loaded before any context";

  uint32_t win = ClearedWindow(g, 16, 16, {0.0f, 1.0f, 0.0f, 1.0f});
  ASSERT_NE(win, 0u);
  EXPECT_TRUE(MapsRenderer(srv.pid()));
  std::vector<uint8_t> img = g.GetImage(win, 8, 8, 1, 1);
  ASSERT_GE(img.size(), 3u);
  EXPECT_EQ(img[1], 0xFF) << "the first context draws";
  ASSERT_TRUE(g.Call(g.Request(7, g.Words({1, 4})), &r));
  EXPECT_EQ(g.Get32(r, 12), 2u) << "the probe confirms what was answered before";
}

// Whether the renderer leaves within `seconds` (it goes a few seconds after
// its last context), or stays that long when `gone` is false.
bool RendererGoneWithin(pid_t pid, int seconds, bool gone = true) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (!MapsRenderer(pid)) return true;
    usleep(100 * 1000);
  }
  return !MapsRenderer(pid) && gone;
}

// GL is unloaded a little after its last context goes, whether the client
// destroys it or leaves, and not while another client's context lives; the
// next context loads it again and finds its GL 1.1 functions anew.
TEST(GlxClients, GlIsUnloadedAfterItsLastContextAndLoadedAgain) {
  Server srv(WithGlx());
  ASSERT_TRUE(srv.ready());
  auto a = std::make_unique<GlxClient>(srv.display(), 'l');
  GlxClient b(srv.display(), 'B');
  ASSERT_TRUE(a->ok() && b.ok());
  ASSERT_NE(ClearedWindow(*a, 8, 8, {1.0f, 0.0f, 0.0f, 1.0f}), 0u);
  uint32_t win = b.MapWindow(16, 16);
  uint32_t cx = b.CreateContext(b.rootVisual());
  uint32_t tag = win && cx ? b.MakeCurrent(win, cx, 0) : 0;
  ASSERT_NE(tag, 0u);
  ASSERT_TRUE(MapsRenderer(srv.pid()));

  a.reset();
  EXPECT_FALSE(RendererGoneWithin(srv.pid(), 8, false)) << "unloaded under a live context";
  std::vector<uint8_t> colour;
  for (float f : {0.0f, 1.0f, 0.0f, 1.0f}) b.PutF(colour, f);
  ASSERT_EQ(b.Check({b.Render(tag, {b.Command(130, colour), b.Command(127, b.Words({0x4000}))}),
                     b.Request(11, b.Words({tag, win}))})
                .code,
            0);
  std::vector<uint8_t> img = b.GetImage(win, 8, 8, 1, 1);
  ASSERT_GE(img.size(), 3u);
  EXPECT_EQ(img[1], 0xFF) << "the other context still draws";

  // Its context destroyed (the client stays), nothing holds the renderer.
  XError e;
  b.MakeCurrent(0, 0, tag, &e);
  ASSERT_EQ(e.code, 0);
  ASSERT_EQ(b.Check(b.Request(4, b.Words({cx}))).code, 0);
  EXPECT_TRUE(RendererGoneWithin(srv.pid(), 15)) << srv.logText();

  for (int round = 0; round < 2; ++round) {
    GlxClient c(srv.display(), round ? 'B' : 'l');
    ASSERT_TRUE(c.ok());
    uint32_t w = ClearedWindow(c, 8, 8, {0.0f, 1.0f, 0.0f, 1.0f});
    ASSERT_NE(w, 0u) << "round " << round;
    img = c.GetImage(w, 4, 4, 1, 1);
    ASSERT_GE(img.size(), 3u);
    EXPECT_EQ(img[1], 0xFF) << "a context after the unload draws, round " << round;
    std::vector<uint8_t> r;
    uint32_t t = c.MakeCurrent(w, c.CreateContext(c.rootVisual()), 0);
    ASSERT_NE(t, 0u);
    ASSERT_TRUE(c.Call(c.Request(145, c.Words({t, 2})), &r)) << "GenTextures, round " << round;
    ASSERT_GE(r.size(), 40u);
    EXPECT_NE(c.Get32(r, 32), 0u);
    EXPECT_NE(c.Get32(r, 32), c.Get32(r, 36));
  }
  EXPECT_TRUE(RendererGoneWithin(srv.pid(), 15)) << "gone again once its clients left";
  EXPECT_TRUE(b.Alive()) << srv.logText();
}

// In multi-window mode a top-level window gets a frame of the window
// manager, and the GL output still lands in the X window.
TEST(GlxClients, MultiWindowModeDrawsIntoAManagedWindow) {
  ServerOptions o = WithGlx();
  o.profile["DisplayMode"] = "1";
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  GlxClient g(srv.display(), 'l');
  ASSERT_TRUE(g.ok());
  uint32_t win = ClearedWindow(g, 30, 20, {1.0f, 0.0f, 1.0f, 1.0f});
  ASSERT_NE(win, 0u);
  std::vector<uint8_t> img = g.GetImage(win, 0, 0, 30, 20);
  ASSERT_GE(img.size(), 30u * 20 * 3);
  size_t bpp = img.size() >= 30u * 20 * 4 ? 4 : 3;
  size_t off = (10 * ((30 * bpp + 3) & ~size_t{3})) + 15 * bpp;
  EXPECT_EQ(img[off], 0xFF);
  EXPECT_EQ(img[off + 1], 0x00);
  EXPECT_EQ(img[off + 2], 0xFF);
  EXPECT_TRUE(g.Alive()) << srv.logText();
}

// A GLX pixmap's rendering surface keeps to the pixmap memory budget: GLX
// pixmaps made again and again on one X pixmap and rendered to are refused
// with BadAlloc once the budget is spent, and destroyed ones make room.
TEST(GlxClients, GlxPixmapSurfacesKeepToThePixmapBudget) {
  ServerOptions o = WithGlx();
  o.env["XT_PIXMAP_MEMORY_MB"] = "24";
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  GlxClient g(srv.display(), 'l');
  ASSERT_TRUE(g.ok());
  uint32_t pix = g.NewId();
  std::vector<uint8_t> b = g.Words({pix, g.x().rootWindow()});
  g.Put16(b, 1024);
  g.Put16(b, 1024);
  ASSERT_EQ(g.Check(g.x().Request(53, 24, b)).code, 0);
  uint32_t cx = g.CreateContext(g.rootVisual());
  ASSERT_NE(cx, 0u);
  std::vector<uint32_t> made;
  uint32_t tag = 0;
  int refusedAt = -1;
  for (int i = 0; i < 12 && refusedAt < 0; ++i) {
    uint32_t glxPix = g.NewId();
    ASSERT_EQ(g.Check(g.Request(13, g.Words({0, g.rootVisual(), pix, glxPix}))).code, 0);
    XError e;
    uint32_t t = g.MakeCurrent(glxPix, cx, tag, &e);
    if (t == 0) {
      EXPECT_EQ(e.code, 11 /* BadAlloc */) << "at " << i;
      refusedAt = i;
      break;
    }
    tag = t;
    made.push_back(glxPix);
  }
  // 24 MB hold the 3 or 4 MB X pixmap and at most six surfaces of its size.
  ASSERT_GT(refusedAt, 0);
  ASSERT_LE(refusedAt, 7);
  XError e;
  if (tag) {
    ASSERT_EQ(g.MakeCurrent(0, 0, tag, &e), 0u);
  }
  for (uint32_t p : made) ASSERT_EQ(g.Check(g.Request(15, g.Words({p}))).code, 0);
  uint32_t again = g.NewId();
  ASSERT_EQ(g.Check(g.Request(13, g.Words({0, g.rootVisual(), pix, again}))).code, 0);
  EXPECT_NE(g.MakeCurrent(again, cx, 0, &e), 0u) << "error " << e.code;
  EXPECT_TRUE(g.Alive()) << srv.logText();
}

// A client rendering without pause is served in slices like any other: a
// round trip another client makes meanwhile comes back before the one the
// renderer sends behind its frames.
TEST(GlxClients, ARenderingFloodDoesNotHoldBackAnotherClientsRoundTrip) {
  Server srv(WithGlx());
  ASSERT_TRUE(srv.ready());
  GlxClient g(srv.display(), 'l');
  ASSERT_TRUE(g.ok());
  RawX idle(srv.display());
  ASSERT_EQ(idle.Handshake(), 1);
  uint32_t win = g.MapWindow(160, 120);
  ASSERT_NE(win, 0u);
  XError e;
  uint32_t tag = g.MakeCurrent(win, g.CreateContext(g.rootVisual()), 0, &e);
  ASSERT_NE(tag, 0u) << e.code;
  // Each frame: a colour, a clear and a filled rectangle over the window,
  // then the swap that shows it.
  std::vector<uint8_t> rgba, rect;
  for (float f : {0.2f, 0.4f, 0.6f, 1.0f}) g.PutF(rgba, f);
  for (float f : {-1.0f, -1.0f, 1.0f, 1.0f}) g.PutF(rect, f);
  std::vector<uint8_t> frame =
      g.Render(tag, {g.Command(130, rgba), g.Command(127, g.Words({0x4000})), g.Command(46, rect)});
  std::vector<uint8_t> swap = g.Request(11, g.Words({tag, win}));
  frame.insert(frame.end(), swap.begin(), swap.end());
  ASSERT_EQ(g.Check(frame).code, 0);
  std::vector<uint8_t> flood;
  for (int i = 0; i < 2300; ++i) flood.insert(flood.end(), frame.begin(), frame.end());
  RaceResult r = RaceRoundTrips(g.x(), idle, flood);
  ASSERT_TRUE(r.runWritten);
  ASSERT_TRUE(r.floodSeen);
  ASSERT_TRUE(r.idleAnswered);
  EXPECT_FALSE(r.busyFirst);
  g.x().Close();
  EXPECT_EQ(idle.InternAtom("STRING", true), 31u);
}

TEST(GlxClients, GlxinfoListsVisualsAndStrings) {
  Server srv(WithGlx());
  ASSERT_TRUE(srv.ready());
  std::string cmd = "LIBGL_ALWAYS_INDIRECT=1 glxinfo -display " + srv.displayName() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << srv.logText();
  EXPECT_NE(out.find("server glx vendor string: Kelmoor Inc."), std::string::npos) << out;
  EXPECT_NE(out.find("server glx version string: 1.1"), std::string::npos) << out;
  EXPECT_NE(out.find("GLX version: 1.2"), std::string::npos) << out;
  EXPECT_NE(out.find("OpenGL renderer string:"), std::string::npos) << out;
  EXPECT_NE(out.find("GLX Visuals"), std::string::npos) << out;
  EXPECT_NE(out.find("0x0"), std::string::npos) << "a visual id line";
}

// ---- the requests of both byte orders, length by length ----

// What one request came back with, in numbers that do not depend on the
// client's byte order: the error (a value that is one of the client's ids
// counted from its id base), or the reply's fields by the reply's layout.
struct Outcome {
  int code = 0;  // 0 done without a reply, 1 a reply, else the error code
  uint32_t value = 0;
  int minor = 0, major = 0;
  std::vector<uint32_t> fields;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& o) {
  std::string s = "code " + std::to_string(o.code) + " value " + std::to_string(o.value) + " minor " +
                  std::to_string(o.minor) + " major " + std::to_string(o.major) + " fields";
  for (size_t i = 0; i < o.fields.size() && i < 12; ++i) s += " " + std::to_string(o.fields[i]);
  return s;
}

// The objects each client makes the same way before the requests run.
struct Objects {
  uint32_t window = 0, context = 0, tag = 0;
};

// A reply's values by its layout, read in the client's order (a 64-bit one
// as its two halves, the high first), its unused bytes, then the bytes
// after what the layout describes (a string's) as they came.
std::vector<uint32_t> ReplyValues(const xt::wire::WireLayout* layout, const std::vector<uint8_t>& p, bool big) {
  struct Ctx {
    const std::vector<uint8_t>* p;
    bool big;
    std::vector<uint32_t> out;
  } ctx{&p, big, {}};
  uint64_t end = 0;
  if (layout)
    end = xt::wire::WalkWire(
        *layout, p.data(), p.size(), big,
        [](void* c, const xt::wire::WireSpot& s) {
          auto* x = static_cast<Ctx*>(c);
          const uint8_t* at = x->p->data() + s.off;
          if (s.kind != xt::wire::WireSpot::Value) {
            for (uint64_t i = 0; i < s.count; ++i) x->out.push_back(at[i]);
            return;
          }
          for (uint64_t i = 0; i < s.count; ++i) {
            uint64_t v = 0;
            for (int b = 0; b < s.width; ++b) {
              int from = x->big ? b : s.width - 1 - b;
              v = v << 8 | at[i * s.width + static_cast<uint64_t>(from)];
            }
            if (s.width == 8) x->out.push_back(static_cast<uint32_t>(v >> 32));
            x->out.push_back(static_cast<uint32_t>(v));
          }
        },
        &ctx);
  for (uint64_t i = end; i < p.size(); ++i) ctx.out.push_back(p[i]);
  return ctx.out;
}

Outcome RunInEitherOrder(GlxClient& g, uint8_t op, bool reply, const std::vector<uint8_t>& body) {
  Outcome o;
  std::vector<uint8_t> req = g.Request(op, body);
  std::vector<uint8_t> p;
  if (reply) {
    if (!g.x().Send(req) || !g.x().ReadReplyOrError(p)) return {-1};
  } else {
    XError e = g.Check(req);
    if (e.code == 0) return o;
    if (e.code == -1) return {-1};
    o.code = e.code;
    o.value = e.value;
    o.minor = e.minor;
  }
  const std::vector<uint8_t>& setup = g.x().setup();
  uint32_t mask = setup.size() >= 12 ? g.x().Get32(setup.data() + 8) : 0;
  if (reply && p[0] == 0) {
    o.code = p[1];
    o.value = g.Get32(p, 4);
    o.minor = g.Get16(p, 8);
    o.major = p[10];
  } else if (reply) {
    o.code = 1;
    o.fields = ReplyValues(xt::wire::glx::kModule.replies[op], p, g.x().big());
  }
  if (o.code > 1 && (o.value & ~mask) == g.x().idBase()) o.value -= g.x().idBase();
  return o;
}

std::vector<uint8_t> ClientInfoBody(GlxClient& g, uint32_t strLen) {
  std::vector<uint8_t> b = g.Words({1, 4, strLen});
  for (char ch : std::string("abcdefgh")) b.push_back(static_cast<uint8_t>(ch));
  return b;
}

// The outcomes a table of requests names: done without a reply, a reply,
// a length not tried (the body would be shorter than nothing), an error,
// kGlx + n the GLX error n.
constexpr int kDone = 0, kReply = 1, kSkip = -2, kGlx = 1000;

// One request of a table: its body, and what comes of it sent two words
// short, one short, exact and one long.
struct LengthCase {
  const char* name;
  uint8_t op;
  bool reply;
  std::vector<uint8_t> (*body)(GlxClient&, const Objects&);
  std::array<int, 4> expect;
};

// A client of each byte order with a window and a context current on it,
// made alike.
struct BothOrders {
  Server srv{WithGlx()};
  GlxClient lsb{srv.display(), 'l'}, msb{srv.display(), 'B'};
  Objects lo, mo;

  // False (with a failure) when the clients or their objects could not be had.
  bool Ready() {
    if (!srv.ready()) {
      ADD_FAILURE() << "no server";
      return false;
    }
    if (!lsb.ok() || !msb.ok() || lsb.errorBase() != msb.errorBase()) {
      ADD_FAILURE() << "no GLX clients\n" << srv.logText();
      return false;
    }
    for (auto [g, o] : {std::pair{&lsb, &lo}, std::pair{&msb, &mo}}) {
      o->window = g->MapWindow(8, 8);
      o->context = g->CreateContext(g->rootVisual());
      XError e;
      o->tag = g->MakeCurrent(o->window, o->context, 0, &e);
      if (o->tag == 0) {
        ADD_FAILURE() << "MakeCurrent error " << e.code << "\n" << srv.logText();
        return false;
      }
    }
    return true;
  }

  // Runs each case at each length from both clients, the least significant
  // first: both get the same error, value included, or the same reply,
  // value by value, and the outcome the table names.
  void Run(const std::vector<LengthCase>& cases) {
    for (const LengthCase& c : cases)
      for (int d = 0; d < 4; ++d) {
        if (c.expect[d] == kSkip) continue;
        int delta = d - 2;
        SCOPED_TRACE(std::string(c.name) + " length " + (delta < 0 ? "" : "+") + std::to_string(delta));
        Outcome got[2];
        for (int i = 0; i < 2; ++i) {
          GlxClient& g = i ? msb : lsb;
          std::vector<uint8_t> body = c.body(g, i ? mo : lo);
          int64_t bytes = static_cast<int64_t>(body.size()) + 4 * delta;
          ASSERT_GE(bytes, 0) << "the table's body is too short";
          body.resize(static_cast<size_t>(bytes), 0);
          got[i] = RunInEitherOrder(g, c.op, c.reply, body);
          ASSERT_NE(got[i].code, -1) << (i ? "most" : "least") << " significant byte first: no answer\n"
                                     << srv.logText();
        }
        EXPECT_EQ(got[0], got[1]) << "least significant byte first: " << Describe(got[0])
                                  << "\nmost significant byte first:  " << Describe(got[1]);
        int want = c.expect[d] >= kGlx ? lsb.errorBase() + c.expect[d] - kGlx : c.expect[d];
        EXPECT_EQ(got[0].code, want) << Describe(got[0]);
        if (want > 1) {
          EXPECT_EQ(got[0].minor, c.op);
        }
        if (want > 1 && c.reply) {
          EXPECT_EQ(got[0].major, lsb.major());
        }
      }
  }
};

// The GLX requests from CreateContext to ClientInfo (Render and
// RenderLarge, which carry GL's commands, have tests of their own), each
// sent by a client of each byte order two words and one word short, exact
// and one word long, ClientInfo also with string lengths that lie: both
// clients get the same error, value included, or the same reply, field by
// field, and the error the table names.
TEST(GlxClients, RequestsOfBothByteOrdersAnswerAlikeAtEveryLength) {
  BothOrders both;
  ASSERT_TRUE(both.Ready());
  constexpr int kBadContext = 0, kBadPixmap = 3, kUnsupportedPrivate = 8;
  constexpr int kBadPixmapCore = 4, L = kBadLength;
  both.Run({
      {"CreateContext", 3, false,
       [](GlxClient& g, const Objects&) {
         std::vector<uint8_t> b = g.Words({g.NewId(), g.rootVisual(), 0, 0});
         b.resize(20, 0);  // not direct
         return b;
       },
       {L, L, kDone, L}},
      {"DestroyContext", 4, false, [](GlxClient& g, const Objects&) { return g.Words({g.NewId()}); },
       {kSkip, L, kGlx + kBadContext, L}},
      {"MakeCurrent", 5, true,
       [](GlxClient& g, const Objects& o) { return g.Words({o.window, o.context, o.tag}); }, {L, L, kReply, L}},
      {"IsDirect", 6, true, [](GlxClient& g, const Objects& o) { return g.Words({o.context}); },
       {kSkip, L, kReply, L}},
      {"QueryVersion", 7, true, [](GlxClient& g, const Objects&) { return g.Words({1, 4}); }, {L, L, kReply, L}},
      {"WaitGL", 8, false, [](GlxClient& g, const Objects& o) { return g.Words({o.tag}); }, {kSkip, L, kDone, L}},
      {"WaitX", 9, false, [](GlxClient& g, const Objects& o) { return g.Words({o.tag}); }, {kSkip, L, kDone, L}},
      {"CopyContext", 10, false,
       [](GlxClient& g, const Objects& o) { return g.Words({o.context, g.NewId(), 0xFFFFFFFF, 0}); },
       {L, L, kGlx + kBadContext, L}},
      {"SwapBuffers", 11, false, [](GlxClient& g, const Objects& o) { return g.Words({o.tag, o.window}); },
       {L, L, kDone, L}},
      {"UseXFont", 12, false, [](GlxClient& g, const Objects& o) { return g.Words({o.tag, g.NewId(), 32, 1, 1}); },
       {L, L, kBadFont, L}},
      {"CreateGLXPixmap", 13, false,
       [](GlxClient& g, const Objects&) { return g.Words({0, g.rootVisual(), g.NewId(), g.NewId()}); },
       {L, L, kBadPixmapCore, L}},
      {"GetVisualConfigs", 14, true, [](GlxClient& g, const Objects&) { return g.Words({0}); },
       {kSkip, L, kReply, L}},
      {"DestroyGLXPixmap", 15, false, [](GlxClient& g, const Objects&) { return g.Words({g.NewId()}); },
       {kSkip, L, kGlx + kBadPixmap, L}},
      // The vendor code alone is enough for the answer.
      {"VendorPrivate", 16, false, [](GlxClient& g, const Objects& o) { return g.Words({0x10101, o.tag}); },
       {L, kGlx + kUnsupportedPrivate, kGlx + kUnsupportedPrivate, kGlx + kUnsupportedPrivate}},
      {"VendorPrivateWithReply", 17, true,
       [](GlxClient& g, const Objects& o) { return g.Words({0x10102, o.tag}); },
       {L, kGlx + kUnsupportedPrivate, kGlx + kUnsupportedPrivate, kGlx + kUnsupportedPrivate}},
      {"QueryExtensionsString", 18, true, [](GlxClient& g, const Objects&) { return g.Words({0}); },
       {kSkip, L, kReply, L}},
      {"QueryServerString", 19, true, [](GlxClient& g, const Objects&) { return g.Words({0, 1}); },
       {L, L, kReply, L}},
      {"ClientInfo", 20, false, [](GlxClient& g, const Objects&) { return ClientInfoBody(g, 8); }, {L, L, kDone, L}},
      // A string length that lies: what the request's length holds decides.
      {"ClientInfo/7", 20, false, [](GlxClient& g, const Objects&) { return ClientInfoBody(g, 7); },
       {L, L, kDone, L}},
      {"ClientInfo/12", 20, false, [](GlxClient& g, const Objects&) { return ClientInfoBody(g, 12); },
       {L, L, L, kDone}},
      {"ClientInfo/0", 20, false, [](GlxClient& g, const Objects&) { return ClientInfoBody(g, 0); },
       {kDone, L, L, L}},
      {"ClientInfo/huge", 20, false, [](GlxClient& g, const Objects&) { return ClientInfoBody(g, 0xFFFFFFFC); },
       {L, L, L, L}},
  });
}


// The single requests' minor opcodes.
constexpr int kSingleFirst = 101, kSingleCount = 59;

// GL numbers of the single requests' table.
namespace gl {
constexpr uint32_t kCompile = 0x1300, kRender = 0x1C00, k3D = 0x0601, kUnpackAlignment = 0x0CF5,
                   kPackAlignment = 0x0D05, kRgba = 0x1908, kUnsignedByte = 0x1401, kDepthTest = 0x0B71,
                   kViewport = 0x0BA2, kColorClearValue = 0x0C22, kClipPlane0 = 0x3000, kLight0 = 0x4000,
                   kPosition = 0x1203, kDiffuse = 0x1201, kMap1Vertex3 = 0x0D97, kCoeff = 0x0A00, kOrder = 0x0A01,
                   kDomain = 0x0A02, kFront = 0x0404, kAmbient = 0x1200, kShininess = 0x1601, kMapIToI = 0x0C70,
                   kMapRToR = 0x0C76, kMapGToG = 0x0C77, kVersion = 0x1F02, kTextureEnv = 0x2300,
                   kTextureEnvMode = 0x2200, kTextureEnvColor = 0x2201, kS = 0x2000, kT = 0x2001,
                   kTextureGenMode = 0x2500, kObjectPlane = 0x2501, kEyePlane = 0x2502, kTexture2D = 0x0DE1,
                   kBorderColor = 0x1004, kMinFilter = 0x2801, kTextureWidth = 0x1000, kTextureBorder = 0x1005,
                   kColorTable = 0x80D0, kColorTableScale = 0x80D6, kColorTableWidth = 0x80D9,
                   kConvolution1D = 0x8010, kSeparable2D = 0x8012, kConvolutionFilterScale = 0x8014,
                   kConvolutionWidth = 0x8018, kHistogram = 0x8024, kHistogramWidth = 0x8026,
                   kHistogramSink = 0x802D, kMinmax = 0x802E, kMinmaxFormat = 0x802F, kMinmaxSink = 0x8030;
}  // namespace gl

// The body of a single request: the tag, 32-bit fields, then bytes (the
// flags of the image queries, padded to 4).
std::vector<uint8_t> SingleBody(GlxClient& g, const Objects& o, std::initializer_list<uint32_t> fields,
                                std::initializer_list<uint8_t> flags = {}) {
  std::vector<uint8_t> b = g.Words({o.tag});
  std::vector<uint8_t> f = g.Words(fields);
  b.insert(b.end(), f.begin(), f.end());
  b.insert(b.end(), flags.begin(), flags.end());
  b.resize((b.size() + 3) & ~size_t{3}, 0);
  return b;
}

// Every GL single request (minor 101-159), each sent by a client of each
// byte order two words and one word short, exact and one word long, the
// texture lists also with counts that lie: both clients get the same error,
// value included, or the same reply, value by value, and the outcome the
// table names. Both clients' contexts see the same requests in the same
// order, so their GL state stays alike.
TEST(GlxClients, SingleRequestsOfBothByteOrdersAnswerAlikeAtEveryLength) {
  BothOrders both;
  ASSERT_TRUE(both.Ready());
  for (auto [g, o] : {std::pair{&both.lsb, &both.lo}, std::pair{&both.msb, &both.mo}}) {
    // A known colour for ReadPixels to read.
    std::vector<uint8_t> colour;
    for (float f : {0.25f, 0.5f, 0.75f, 1.0f}) g->PutF(colour, f);
    ASSERT_EQ(g->Check(g->Render(o->tag, {g->Command(130, colour), g->Command(127, g->Words({0x4000}))})).code, 0);
  }
  constexpr int L = kBadLength;
  using Expect = std::array<int, 4>;
  constexpr Expect kTagOnly{kSkip, L, kDone, L}, kTagOnlyReply{kSkip, L, kReply, L};
  constexpr Expect kFields{L, L, kDone, L}, kFieldsReply{L, L, kReply, L};
  const std::vector<LengthCase> cases = {
      {"NewList", 101, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {50, gl::kCompile}); },
       kFields},
      {"EndList", 102, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {}); }, kTagOnly},
      {"DeleteLists", 103, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {60, 2}); }, kFields},
      {"GenLists", 104, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {2}); }, kFieldsReply},
      {"FeedbackBuffer", 105, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {16, gl::k3D}); },
       kFields},
      {"SelectBuffer", 106, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {16}); }, kFields},
      {"RenderMode", 107, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kRender}); },
       kFieldsReply},
      {"Finish", 108, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {}); }, kTagOnlyReply},
      {"PixelStoref", 109, false,
       [](GlxClient& g, const Objects& o) {
         std::vector<uint8_t> b = SingleBody(g, o, {gl::kUnpackAlignment});
         g.PutF(b, 4.0f);
         return b;
       },
       kFields},
      {"PixelStorei", 110, false,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kPackAlignment, 4}); }, kFields},
      {"ReadPixels", 111, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {0, 0, 1, 1, gl::kRgba, gl::kUnsignedByte}, {0, 0}); },
       kFieldsReply},
      {"GetBooleanv", 112, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kDepthTest}); },
       kFieldsReply},
      {"GetClipPlane", 113, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kClipPlane0}); },
       kFieldsReply},
      {"GetDoublev", 114, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kViewport}); },
       kFieldsReply},
      {"GetError", 115, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {}); }, kTagOnlyReply},
      {"GetFloatv", 116, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kColorClearValue}); }, kFieldsReply},
      {"GetIntegerv", 117, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kViewport}); },
       kFieldsReply},
      {"GetLightfv", 118, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kLight0, gl::kPosition}); }, kFieldsReply},
      {"GetLightiv", 119, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kLight0, gl::kDiffuse}); }, kFieldsReply},
      {"GetMapdv", 120, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMap1Vertex3, gl::kDomain}); }, kFieldsReply},
      {"GetMapfv", 121, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMap1Vertex3, gl::kOrder}); }, kFieldsReply},
      {"GetMapiv", 122, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMap1Vertex3, gl::kCoeff}); }, kFieldsReply},
      {"GetMaterialfv", 123, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kFront, gl::kAmbient}); }, kFieldsReply},
      {"GetMaterialiv", 124, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kFront, gl::kShininess}); }, kFieldsReply},
      {"GetPixelMapfv", 125, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMapIToI}); },
       kFieldsReply},
      {"GetPixelMapuiv", 126, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMapRToR}); },
       kFieldsReply},
      {"GetPixelMapusv", 127, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMapGToG}); },
       kFieldsReply},
      {"GetPolygonStipple", 128, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {}, {0}); },
       kFieldsReply},
      {"GetString", 129, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kVersion}); },
       kFieldsReply},
      {"GetTexEnvfv", 130, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kTextureEnv, gl::kTextureEnvColor}); },
       kFieldsReply},
      {"GetTexEnviv", 131, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kTextureEnv, gl::kTextureEnvMode}); },
       kFieldsReply},
      {"GetTexGendv", 132, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kS, gl::kObjectPlane}); }, kFieldsReply},
      {"GetTexGenfv", 133, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kT, gl::kEyePlane}); }, kFieldsReply},
      {"GetTexGeniv", 134, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kS, gl::kTextureGenMode}); }, kFieldsReply},
      {"GetTexImage", 135, true,
       [](GlxClient& g, const Objects& o) {
         return SingleBody(g, o, {gl::kTexture2D, 0, gl::kRgba, gl::kUnsignedByte}, {0});
       },
       kFieldsReply},
      {"GetTexParameterfv", 136, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kTexture2D, gl::kBorderColor}); },
       kFieldsReply},
      {"GetTexParameteriv", 137, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kTexture2D, gl::kMinFilter}); },
       kFieldsReply},
      {"GetTexLevelParameterfv", 138, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kTexture2D, 0, gl::kTextureWidth}); },
       kFieldsReply},
      {"GetTexLevelParameteriv", 139, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kTexture2D, 0, gl::kTextureBorder}); },
       kFieldsReply},
      {"IsEnabled", 140, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kDepthTest}); },
       kFieldsReply},
      {"IsList", 141, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {50}); }, kFieldsReply},
      {"Flush", 142, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {}); }, kTagOnly},
      {"GenTextures", 145, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {3}); }, kFieldsReply},
      // The names GenTextures gave (1 to 3) and one it did not.
      {"AreTexturesResident", 143, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {2, 1, 9}); },
       kFieldsReply},
      // Counts that lie: the request's length holds the names it has.
      {"AreTexturesResident/1", 143, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {1, 1, 9}); }, Expect{L, kReply, L, L}},
      {"AreTexturesResident/3", 143, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {3, 1, 9}); }, Expect{L, L, L, kReply}},
      {"AreTexturesResident/-1", 143, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {0xFFFFFFFF, 1, 9}); },
       Expect{kReply, L, L, L}},
      {"AreTexturesResident/huge", 143, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {0x7FFFFFFF, 1, 9}); }, Expect{L, L, L, L}},
      {"IsTexture", 146, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {2}); }, kFieldsReply},
      {"DeleteTextures/1", 144, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {1, 3, 9}); },
       Expect{L, kDone, L, L}},
      {"DeleteTextures/3", 144, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {3, 3, 9}); },
       Expect{L, L, L, kDone}},
      {"DeleteTextures/-1", 144, false,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {0xFFFFFFFF, 3, 9}); },
       Expect{kDone, L, L, L}},
      {"DeleteTextures/huge", 144, false,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {0x7FFFFFFF, 3, 9}); }, Expect{L, L, L, L}},
      {"DeleteTextures", 144, false, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {2, 1, 2}); },
       kFields},
      {"IsTexture/deleted", 146, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {2}); },
       kFieldsReply},
      {"GetColorTable", 147, true,
       [](GlxClient& g, const Objects& o) {
         return SingleBody(g, o, {gl::kColorTable, gl::kRgba, gl::kUnsignedByte}, {0});
       },
       kFieldsReply},
      {"GetColorTableParameterfv", 148, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kColorTable, gl::kColorTableScale}); },
       kFieldsReply},
      {"GetColorTableParameteriv", 149, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kColorTable, gl::kColorTableWidth}); },
       kFieldsReply},
      {"GetConvolutionFilter", 150, true,
       [](GlxClient& g, const Objects& o) {
         return SingleBody(g, o, {gl::kConvolution1D, gl::kRgba, gl::kUnsignedByte}, {0});
       },
       kFieldsReply},
      {"GetConvolutionParameterfv", 151, true,
       [](GlxClient& g, const Objects& o) {
         return SingleBody(g, o, {gl::kConvolution1D, gl::kConvolutionFilterScale});
       },
       kFieldsReply},
      {"GetConvolutionParameteriv", 152, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kConvolution1D, gl::kConvolutionWidth}); },
       kFieldsReply},
      {"GetSeparableFilter", 153, true,
       [](GlxClient& g, const Objects& o) {
         return SingleBody(g, o, {gl::kSeparable2D, gl::kRgba, gl::kUnsignedByte}, {0});
       },
       kFieldsReply},
      {"GetHistogram", 154, true,
       [](GlxClient& g, const Objects& o) {
         return SingleBody(g, o, {gl::kHistogram, gl::kRgba, gl::kUnsignedByte}, {0, 0});
       },
       kFieldsReply},
      {"GetHistogramParameterfv", 155, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kHistogram, gl::kHistogramWidth}); },
       kFieldsReply},
      {"GetHistogramParameteriv", 156, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kHistogram, gl::kHistogramSink}); },
       kFieldsReply},
      {"GetMinmax", 157, true,
       [](GlxClient& g, const Objects& o) {
         return SingleBody(g, o, {gl::kMinmax, gl::kRgba, gl::kUnsignedByte}, {0, 0});
       },
       kFieldsReply},
      {"GetMinmaxParameterfv", 158, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMinmax, gl::kMinmaxFormat}); },
       kFieldsReply},
      {"GetMinmaxParameteriv", 159, true,
       [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {gl::kMinmax, gl::kMinmaxSink}); },
       kFieldsReply},
      // What errors the requests above raised in GL, kept for this.
      {"GetError/last", 115, true, [](GlxClient& g, const Objects& o) { return SingleBody(g, o, {}); }, kTagOnlyReply},
  };
  bool seen[kSingleCount] = {};
  for (const LengthCase& c : cases)
    if (c.op >= kSingleFirst && c.op < kSingleFirst + kSingleCount) seen[c.op - kSingleFirst] = true;
  both.Run(cases);
  for (int i = 0; i < kSingleCount; ++i) EXPECT_TRUE(seen[i]) << "single request " << kSingleFirst + i << " untested";
}

}  // namespace
