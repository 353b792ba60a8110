// Drawing over the real server with libxcb, pixels read back with GetImage:
// every GC function under three plane masks, tiles and stipples at their
// origins, thin lines by the protocol's rules, copies in every direction
// with their GraphicsExpose and NoExpose events, image round trips in every
// format and depth, the request checks with sizes past 32 bits, and the
// resources a client leaves behind. Drawing into mapped windows is checked
// too once windows show their pixels (the host and window device side).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "rawx.h"
#include "xcb_client.h"

using namespace xt_harness;
using xt_test::XcbClient;

namespace {

uint32_t GX(int f, uint32_t src, uint32_t dst) {
  uint32_t r = 0;
  if (f & 1) r |= src & dst;
  if (f & 2) r |= src & ~dst;
  if (f & 4) r |= ~src & dst;
  if (f & 8) r |= ~src & ~dst;
  return r;
}

uint32_t Noise(int x, int y, uint32_t seed) {
  uint32_t v = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  return v ^ (v >> 12);
}

// The connection with the image format of each depth.
struct Conn : XcbClient {
  explicit Conn(const Server& s) : XcbClient(s) {}
  const xcb_format_t* Format(int depth) const {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_format_t* f = xcb_setup_pixmap_formats(setup);
    for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i)
      if (f[i].depth == depth) return &f[i];
    return nullptr;
  }
  int RowBytes(int w, int depth) const {
    const xcb_format_t* f = Format(depth);
    int bits = w * f->bits_per_pixel;
    return (bits + f->scanline_pad - 1) / f->scanline_pad * f->scanline_pad / 8;
  }
  // Z images, most significant byte and bit first.
  std::vector<uint8_t> PackZ(const std::vector<uint32_t>& px, int w, int h, int depth) const {
    int row = RowBytes(w, depth), bpp = Format(depth)->bits_per_pixel;
    std::vector<uint8_t> out(static_cast<size_t>(row) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = px[y * w + x];
        uint8_t* p = out.data() + y * row;
        if (bpp == 1) {
          if (v & 1) p[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
          int n = bpp / 8;
          for (int k = 0; k < n; ++k) p[x * n + k] = static_cast<uint8_t>(v >> (8 * (n - 1 - k)));
        }
      }
    return out;
  }
  std::vector<uint32_t> UnpackZ(const uint8_t* data, int w, int h, int depth) const {
    int row = RowBytes(w, depth), bpp = Format(depth)->bits_per_pixel;
    std::vector<uint32_t> out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = data + y * row;
        if (bpp == 1) {
          out.push_back((p[x / 8] >> (7 - x % 8)) & 1);
        } else {
          uint32_t v = 0;
          int n = bpp / 8;
          for (int k = 0; k < n; ++k) v = (v << 8) | p[x * n + k];
          out.push_back(v & (depth == 32 ? ~0u : (1u << depth) - 1));
        }
      }
    return out;
  }
  void Put(xcb_drawable_t d, xcb_gcontext_t gc, int x, int y, int w, int h, int depth,
           const std::vector<uint32_t>& px) {
    std::vector<uint8_t> img = PackZ(px, w, h, depth);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, gc, w, h, x, y, 0, depth, img.size(), img.data());
  }
  std::vector<uint32_t> Get(xcb_drawable_t d, int x, int y, int w, int h, int depth) {
    auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, x, y, w, h, ~0u), nullptr);
    if (!r) return {};
    std::vector<uint32_t> out = UnpackZ(xcb_get_image_data(r), w, h, depth);
    free(r);
    return out;
  }
  xcb_pixmap_t Pixmap(int w, int h, int depth) {
    xcb_pixmap_t p = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, p, root(), w, h);
    return p;
  }
  xcb_gcontext_t GC(xcb_drawable_t d, uint32_t mask = 0, std::vector<uint32_t> values = {}) {
    xcb_gcontext_t g = xcb_generate_id(c);
    xcb_create_gc(c, g, d, mask, values.data());
    return g;
  }
  void Change(xcb_gcontext_t g, uint32_t mask, std::vector<uint32_t> values) {
    xcb_change_gc(c, g, mask, values.data());
  }
};

// A mapped window of the depth when the display has windows of it and
// shows their pixels (its white background reads back white); else 0.
xcb_window_t ShownWindow(Conn& c, int depth, int x, int y, int w, int h) {
  if (depth != c.screen->root_depth) return 0;
  xcb_window_t win = c.Window(c.root(), static_cast<int16_t>(x), static_cast<int16_t>(y), w, h);
  xcb_map_window(c.c, win);
  c.Sync();
  uint32_t mask = depth == 32 ? ~0u : (1u << depth) - 1;
  std::vector<uint32_t> px = c.Get(win, 0, 0, 1, 1, depth);
  if (px.empty() || px[0] != (c.screen->white_pixel & mask)) {
    xcb_destroy_window(c.c, win);
    return 0;
  }
  return win;
}

// One server per display kind for the whole file.
struct Servers {
  std::unique_ptr<Server> trueColor, palette, batching;
  Server* Get(int kind) {
    std::unique_ptr<Server>& s = kind == 0 ? trueColor : kind == 1 ? palette : batching;
    if (!s) {
      ServerOptions o;
      if (kind == 1) o.env["XT_DISPLAY_DEPTH"] = "8";
      if (kind == 2) o.profile["CopyBatch"] = "1";
      s = std::make_unique<Server>(o);
    }
    return s.get();
  }
};
Servers gServers;

struct DisplayKind {
  const char* name;
  int server;  // 0 true colour, 1 palette
  int depth;   // of the drawables drawn
};
const DisplayKind kKinds[] = {{"TrueColor24", 0, 24}, {"Palette8", 1, 8}, {"Bitmap1", 0, 1}};

class Drawing : public ::testing::TestWithParam<DisplayKind> {
 protected:
  void SetUp() override {
    srv_ = gServers.Get(GetParam().server);
    ASSERT_TRUE(srv_->ready());
    x_ = std::make_unique<Conn>(*srv_);
    ASSERT_TRUE(x_->ok());
  }
  static void TearDownTestSuite() { gServers = Servers{}; }
  Conn& x() { return *x_; }
  int depth() const { return GetParam().depth; }
  uint32_t mask() const { return depth() == 32 ? ~0u : (1u << depth()) - 1; }
  std::vector<uint32_t> NoiseImage(int w, int h, uint32_t seed) const {
    std::vector<uint32_t> v;
    for (int i = 0; i < w * h; ++i) v.push_back(Noise(i % w, i / w, seed) & mask());
    return v;
  }
  xcb_window_t ShownWindow(int x, int y, int w, int h) { return ::ShownWindow(*x_, depth(), x, y, w, h); }
  // Four drawables of W x H that two GCs take turns in: d[0] and d[1] drawn
  // by the GCs under test, d[2] and d[3] (their twins) by fresh ones;
  // covers[k] lies over d[k] when raised (at its offset and size).
  struct TurnSet {
    bool windows;
    std::vector<xcb_drawable_t> d;
    std::vector<xcb_window_t> covers;
    std::vector<std::pair<int, int>> at;
  };
  // Four pixmaps, and four windows at `at` with their covers (lowered) when
  // all four can be shown.
  std::vector<TurnSet> TurnSets(int W, int H, std::vector<std::pair<int, int>> at, int coverDx, int coverDy, int coverW,
                                int coverH) {
    Conn& c = x();
    std::vector<TurnSet> sets;
    sets.push_back(
        {false, {c.Pixmap(W, H, depth()), c.Pixmap(W, H, depth()), c.Pixmap(W, H, depth()), c.Pixmap(W, H, depth())}});
    TurnSet s{true};
    s.at = std::move(at);
    for (auto [wx, wy] : s.at)
      if (xcb_window_t w = ShownWindow(wx, wy, W, H)) s.d.push_back(w);
    if (s.d.size() != 4) return sets;
    for (auto [wx, wy] : s.at) {
      xcb_window_t cover = c.Window(c.root(), static_cast<int16_t>(wx + coverDx), static_cast<int16_t>(wy + coverDy),
                                    static_cast<uint16_t>(coverW), static_cast<uint16_t>(coverH));
      xcb_map_window(c.c, cover);
      uint32_t below = XCB_STACK_MODE_BELOW;
      xcb_configure_window(c.c, cover, XCB_CONFIG_WINDOW_STACK_MODE, &below);
      s.covers.push_back(cover);
    }
    sets.push_back(s);
    return sets;
  }
  Server* srv_ = nullptr;
  std::unique_ptr<Conn> x_;
};

// Each function under every plane, a partial plane mask and none: the
// fills and copies change exactly the pixels the function's definition does.
TEST_P(Drawing, FillsAndCopiesOfEveryFunctionAndPlaneMask) {
  const int W = 23, H = 7;
  Conn& c = x();
  xcb_pixmap_t dst = c.Pixmap(W, H, depth()), src = c.Pixmap(W, H, depth());
  xcb_gcontext_t put = c.GC(dst);
  std::vector<uint32_t> before = NoiseImage(W, H, 1), source = NoiseImage(W, H, 2);
  c.Put(src, put, 0, 0, W, H, depth(), source);
  const uint32_t fg = 0xA5C3E1 & mask(), partial = depth() == 1 ? 1 : 0x0F33F0 & mask();
  std::vector<xcb_drawable_t> targets = {dst};
  if (xcb_window_t win = ShownWindow(40, 30, W, H)) targets.push_back(win);
  int wrong = 0;
  for (xcb_drawable_t target : targets)
    for (int f = 0; f < 16; ++f)
      for (uint32_t pm : {~0u, partial, 0u})
        for (bool copy : {false, true}) {
          c.Put(target, put, 0, 0, W, H, depth(), before);
          xcb_gcontext_t gc = c.GC(target, XCB_GC_FUNCTION | XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND |
                                               XCB_GC_GRAPHICS_EXPOSURES,
                                   {static_cast<uint32_t>(f), pm, fg, 0});
          if (copy) {
            xcb_copy_area(c.c, src, target, gc, 2, 1, 3, 2, 17, 4);
          } else {
            xcb_rectangle_t r[] = {{3, 2, 17, 4}, {0, 0, 1, 1}};
            xcb_poly_fill_rectangle(c.c, target, gc, 2, r);
          }
          std::vector<uint32_t> got = c.Get(target, 0, 0, W, H, depth());
          ASSERT_EQ(got.size(), before.size());
          for (int y = 0; y < H; ++y)
            for (int xx = 0; xx < W; ++xx) {
              uint32_t d = before[y * W + xx], want = d;
              bool in = (xx >= 3 && xx < 20 && y >= 2 && y < 6) || (!copy && xx == 0 && y == 0);
              if (in) {
                uint32_t s = copy ? source[(y - 2 + 1) * W + (xx - 3 + 2)] : fg;
                uint32_t m = pm & mask();
                want = ((GX(f, s, d) & m) | (d & ~m)) & mask();
              }
              if (got[y * W + xx] != want && ++wrong <= 5)
                ADD_FAILURE() << (copy ? "CopyArea" : "PolyFillRectangle") << " function " << f << " pm " << std::hex
                              << pm << " at " << std::dec << xx << "," << y << ": " << got[y * W + xx] << " want "
                              << want << (target == dst ? " (pixmap)" : " (window)");
            }
          xcb_free_gc(c.c, gc);
        }
  EXPECT_EQ(wrong, 0);
}

// Tiles and stipples start at the GC's origin, negative ones included, in
// pixmaps and in windows away from the screen's corner.
TEST_P(Drawing, TilesAndStipplesFollowTheirOrigin) {
  const int W = 29, H = 13, TW = 5, TH = 3, SW = 7, SH = 4;
  Conn& c = x();
  xcb_pixmap_t dst = c.Pixmap(W, H, depth()), tile = c.Pixmap(TW, TH, depth()), stip = c.Pixmap(SW, SH, 1);
  xcb_gcontext_t put = c.GC(dst), put1 = c.GC(stip);
  std::vector<uint32_t> tilePx = NoiseImage(TW, TH, 3), stipPx;
  for (int i = 0; i < SW * SH; ++i) stipPx.push_back(Noise(i % SW, i / SW, 4) & 1);
  c.Put(tile, put, 0, 0, TW, TH, depth(), tilePx);
  c.Put(stip, put1, 0, 0, SW, SH, 1, stipPx);
  std::vector<uint32_t> before = NoiseImage(W, H, 5);
  const uint32_t fg = 0xA5C3E1 & mask(), bg = depth() == 1 ? 0 : 0x3C1F07 & mask();
  std::vector<xcb_drawable_t> targets = {dst};
  if (xcb_window_t win = ShownWindow(37, 21, W, H)) targets.push_back(win);
  int wrong = 0;
  for (xcb_drawable_t target : targets)
    for (int style : {XCB_FILL_STYLE_TILED, XCB_FILL_STYLE_STIPPLED, XCB_FILL_STYLE_OPAQUE_STIPPLED})
      for (auto [ox, oy] : {std::pair{0, 0}, std::pair{-3, 5}, std::pair{11, -7}})
        for (int f : {XCB_GX_COPY, XCB_GX_XOR, XCB_GX_OR_INVERTED}) {
          c.Put(target, put, 0, 0, W, H, depth(), before);
          xcb_gcontext_t gc =
              c.GC(target,
                   XCB_GC_FUNCTION | XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FILL_STYLE | XCB_GC_TILE |
                       XCB_GC_STIPPLE | XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y,
                   {static_cast<uint32_t>(f), fg, bg, static_cast<uint32_t>(style), tile, stip,
                    static_cast<uint32_t>(ox), static_cast<uint32_t>(oy)});
          // A fill large enough for an enlarged pattern, and a polygon (spans).
          xcb_rectangle_t r[] = {{1, 1, 26, 8}};
          xcb_poly_fill_rectangle(c.c, target, gc, 1, r);
          xcb_point_t tri[] = {{2, 10}, {26, 10}, {14, 12}};
          xcb_fill_poly(c.c, target, gc, XCB_POLY_SHAPE_CONVEX, XCB_COORD_MODE_ORIGIN, 3, tri);
          std::vector<uint32_t> got = c.Get(target, 0, 0, W, H, depth());
          ASSERT_EQ(got.size(), before.size());
          std::vector<uint32_t> want = before;
          auto paint = [&](int px, int py) {
            int tx = ((px - ox) % TW + TW) % TW, ty = ((py - oy) % TH + TH) % TH;
            int sx = ((px - ox) % SW + SW) % SW, sy = ((py - oy) % SH + SH) % SH;
            bool on = stipPx[sy * SW + sx];
            uint32_t s = style == XCB_FILL_STYLE_TILED ? tilePx[ty * TW + tx] : on ? fg : bg;
            if (style == XCB_FILL_STYLE_STIPPLED && !on) return;
            uint32_t& d = want[py * W + px];
            d = GX(f, s, d) & mask();
          };
          for (int py = 1; py < 9; ++py)
            for (int px = 1; px < 27; ++px) paint(px, py);
          // The triangle's spans: row 10 from 2 to 25, row 11 from 8 to 19.
          for (int px = 2; px < 26; ++px) paint(px, 10);
          for (int px = 8; px < 20; ++px) paint(px, 11);
          for (int i = 0; i < W * H; ++i)
            if (got[i] != want[i] && ++wrong <= 5)
              ADD_FAILURE() << "style " << style << " origin " << ox << "," << oy << " function " << f << " at "
                            << i % W << "," << i / W << ": " << got[i] << " want " << want[i];
          xcb_free_gc(c.c, gc);
        }
  EXPECT_EQ(wrong, 0);
}

// ---- thin lines ----

std::set<std::pair<int, int>> Touched(const std::vector<uint32_t>& px, int w) {
  std::set<std::pair<int, int>> out;
  for (size_t i = 0; i < px.size(); ++i)
    if (px[i]) out.insert({static_cast<int>(i % w), static_cast<int>(i / w)});
  return out;
}

TEST_P(Drawing, ThinLinesKeepTheProtocolsRules) {
  const int W = 60, H = 50;
  Conn& c = x();
  xcb_pixmap_t p = c.Pixmap(W, H, depth());
  xcb_gcontext_t clear = c.GC(p, XCB_GC_FUNCTION, {XCB_GX_CLEAR});
  xcb_rectangle_t all = {0, 0, W, H};
  const uint32_t fg = 0xA5C3E1 & mask();
  auto draw = [&](int function, std::vector<xcb_point_t> pts, const xcb_rectangle_t* clip) {
    xcb_poly_fill_rectangle(c.c, p, clear, 1, &all);
    xcb_gcontext_t gc = c.GC(p, XCB_GC_FUNCTION | XCB_GC_FOREGROUND, {static_cast<uint32_t>(function), fg});
    if (clip) xcb_set_clip_rectangles(c.c, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0, 1, clip);
    xcb_poly_line(c.c, XCB_COORD_MODE_ORIGIN, p, gc, static_cast<uint32_t>(pts.size()), pts.data());
    xcb_free_gc(c.c, gc);
    return c.Get(p, 0, 0, W, H, depth());
  };
  const std::vector<std::vector<xcb_point_t>> closed = {
      {{3, 3}, {40, 3}, {40, 30}, {3, 30}, {3, 3}},
      {{10, 5}, {45, 12}, {20, 44}, {10, 5}},
      {{5, 20}, {30, 2}, {55, 18}, {40, 47}, {12, 40}, {5, 20}},
  };
  for (const auto& shape : closed) {
    // Drawn once with Xor over a cleared drawable: what Copy gives.
    std::vector<uint32_t> copy = draw(XCB_GX_COPY, shape, nullptr);
    EXPECT_EQ(draw(XCB_GX_XOR, shape, nullptr), copy);
    EXPECT_FALSE(Touched(copy, W).empty());
  }
  const std::vector<std::vector<xcb_point_t>> lines = {{{1, 2}, {23, 11}}, {{4, 30}, {13, 3}}, {{30, 4}, {6, 19}}};
  for (const auto& line : lines) {
    auto first = Touched(draw(XCB_GX_COPY, line, nullptr), W);
    // Moved by (9, 7): the same pixels moved.
    std::vector<xcb_point_t> moved = line;
    for (auto& pt : moved) pt.x += 9, pt.y += 7;
    std::set<std::pair<int, int>> shifted;
    for (auto [px, py] : first) shifted.insert({px + 9, py + 7});
    EXPECT_EQ(Touched(draw(XCB_GX_COPY, moved, nullptr), W), shifted);
    // A clip rectangle changes none of the pixels inside it.
    xcb_rectangle_t clip = {5, 4, 11, 9};
    std::set<std::pair<int, int>> inside;
    for (auto [px, py] : first)
      if (px >= 5 && px < 16 && py >= 4 && py < 13) inside.insert({px, py});
    EXPECT_EQ(Touched(draw(XCB_GX_COPY, line, &clip), W), inside);
  }
  // Outlines cover x .. x + w and y .. y + h.
  xcb_poly_fill_rectangle(c.c, p, clear, 1, &all);
  xcb_gcontext_t gc = c.GC(p, XCB_GC_FOREGROUND, {fg});
  xcb_rectangle_t r = {6, 5, 30, 17};
  xcb_poly_rectangle(c.c, p, gc, 1, &r);
  auto px = c.Get(p, 0, 0, W, H, depth());
  for (int y = 0; y < H; ++y)
    for (int xx = 0; xx < W; ++xx) {
      bool edge = ((xx == 6 || xx == 36) && y >= 5 && y <= 22) || ((y == 5 || y == 22) && xx >= 6 && xx <= 36);
      ASSERT_EQ(px[y * W + xx] != 0, edge) << xx << "," << y;
    }
}

// ---- copies ----

std::vector<std::vector<uint8_t>> GraphicsEvents(XcbClient& c) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& e : c.Events())
    if ((e[0] & 0x7F) == XCB_GRAPHICS_EXPOSURE || (e[0] & 0x7F) == XCB_NO_EXPOSURE) out.push_back(e);
  return out;
}

TEST_P(Drawing, CopiesOverlapInEveryDirectionAndReportWhatWasMissing) {
  const int W = 40, H = 30;
  Conn& c = x();
  xcb_pixmap_t p = c.Pixmap(W, H, depth());
  xcb_gcontext_t gc = c.GC(p);
  std::vector<uint32_t> start = NoiseImage(W, H, 6);
  struct Case {
    int sx, sy, w, h, dx, dy;
  } cases[] = {{5, 5, 20, 15, 9, 8}, {9, 8, 20, 15, 5, 5}, {5, 8, 20, 15, 9, 5}, {9, 5, 20, 15, 5, 8}};
  for (const Case& k : cases) {
    c.Put(p, gc, 0, 0, W, H, depth(), start);
    xcb_copy_area(c.c, p, p, gc, k.sx, k.sy, k.dx, k.dy, k.w, k.h);
    std::vector<uint32_t> want = start;
    for (int y = 0; y < k.h; ++y)
      for (int xx = 0; xx < k.w; ++xx) want[(k.dy + y) * W + k.dx + xx] = start[(k.sy + y) * W + k.sx + xx];
    EXPECT_EQ(c.Get(p, 0, 0, W, H, depth()), want) << k.sx << "," << k.sy << " to " << k.dx << "," << k.dy;
  }
  // Wholly inside the source: NoExpose. Partly outside: GraphicsExpose for
  // the destination areas without a source, and those pixels unchanged.
  GraphicsEvents(c);
  c.Put(p, gc, 0, 0, W, H, depth(), start);
  xcb_copy_area(c.c, p, p, gc, 0, 0, 2, 2, 10, 10);
  auto events = GraphicsEvents(c);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0][0] & 0x7F, XCB_NO_EXPOSURE);
  EXPECT_EQ(events[0][10], 62) << "major opcode of CopyArea";
  c.Put(p, gc, 0, 0, W, H, depth(), start);
  GraphicsEvents(c);
  xcb_copy_area(c.c, p, p, gc, 30, 22, 0, 0, 15, 12);
  events = GraphicsEvents(c);
  std::vector<xt_test::Rect> rects;
  for (auto& e : events) {
    ASSERT_EQ(e[0] & 0x7F, XCB_GRAPHICS_EXPOSURE);
    uint16_t v[4];
    std::memcpy(v, e.data() + 8, 8);
    rects.push_back({v[0], v[1], v[2], v[3]});
    EXPECT_EQ(e[20], 62);
  }
  // The source box 30..45 x 22..34 lacks x >= 40 and y >= 30.
  EXPECT_EQ(xt_test::BandedForm(rects), xt_test::BandedForm({{10, 0, 5, 12}, {0, 8, 10, 4}}));
  std::vector<uint32_t> got = c.Get(p, 0, 0, W, H, depth());
  std::vector<uint32_t> want = start;
  for (int y = 0; y < 8; ++y)
    for (int xx = 0; xx < 10; ++xx) want[y * W + xx] = start[(22 + y) * W + 30 + xx];
  EXPECT_EQ(got, want);
  // CopyPlane reports the same way, with its own major opcode.
  xcb_pixmap_t bits = c.Pixmap(12, 12, 1);
  xcb_gcontext_t gcBits = c.GC(p);
  xcb_copy_plane(c.c, bits, p, gcBits, 6, 0, 0, 0, 10, 4, 1);
  events = GraphicsEvents(c);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0][0] & 0x7F, XCB_GRAPHICS_EXPOSURE);
  EXPECT_EQ(events[0][20], 63);
  // With graphics exposures off: no events at all.
  xcb_gcontext_t quiet = c.GC(p, XCB_GC_GRAPHICS_EXPOSURES, {0});
  xcb_copy_area(c.c, p, p, quiet, 30, 22, 0, 0, 15, 12);
  EXPECT_TRUE(GraphicsEvents(c).empty());
}

// A clip mask bitmap at the clip origin, and the two subwindow modes of a
// window with a child.
TEST_P(Drawing, ClipMasksAndSubwindowModes) {
  const int W = 30, H = 20, MW = 9, MH = 7;
  Conn& c = x();
  xcb_pixmap_t p = c.Pixmap(W, H, depth()), m = c.Pixmap(MW, MH, 1);
  xcb_gcontext_t put = c.GC(p), put1 = c.GC(m);
  std::vector<uint32_t> maskPx;
  for (int i = 0; i < MW * MH; ++i) maskPx.push_back(Noise(i % MW, i / MW, 12) & 1);
  c.Put(m, put1, 0, 0, MW, MH, 1, maskPx);
  std::vector<uint32_t> before = NoiseImage(W, H, 13);
  c.Put(p, put, 0, 0, W, H, depth(), before);
  const uint32_t fg = 0xA5C3E1 & mask();
  xcb_gcontext_t gc = c.GC(p, XCB_GC_FOREGROUND | XCB_GC_CLIP_ORIGIN_X | XCB_GC_CLIP_ORIGIN_Y | XCB_GC_CLIP_MASK,
                           {fg, 4, static_cast<uint32_t>(-2), m});
  xcb_rectangle_t all = {0, 0, W, H};
  xcb_poly_fill_rectangle(c.c, p, gc, 1, &all);
  std::vector<uint32_t> want = before;
  for (int y = 0; y < H; ++y)
    for (int xx = 0; xx < W; ++xx) {
      int mx = xx - 4, my = y + 2;
      if (mx >= 0 && my >= 0 && mx < MW && my < MH && maskPx[my * MW + mx]) want[y * W + xx] = fg;
    }
  EXPECT_EQ(c.Get(p, 0, 0, W, H, depth()), want) << "clip mask";
  xcb_window_t parent = ShownWindow(60, 50, W, H);
  if (!parent) return;
  xcb_window_t child = c.Window(parent, 10, 5, 8, 6);
  xcb_map_window(c.c, child);
  for (uint32_t mode : {XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS}) {
    xcb_clear_area(c.c, 0, parent, 0, 0, 0, 0);
    xcb_clear_area(c.c, 0, child, 0, 0, 0, 0);
    xcb_gcontext_t wg = c.GC(parent, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, {fg, mode});
    xcb_poly_fill_rectangle(c.c, parent, wg, 1, &all);
    std::vector<uint32_t> got = c.Get(parent, 0, 0, W, H, depth());
    for (int y = 0; y < H; ++y)
      for (int xx = 0; xx < W; ++xx) {
        bool inChild = xx >= 10 && xx < 18 && y >= 5 && y < 11;
        uint32_t w = inChild && mode == XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN ? c.screen->white_pixel & mask() : fg;
        ASSERT_EQ(got[y * W + xx], w) << "mode " << mode << " at " << xx << "," << y;
      }
    xcb_free_gc(c.c, wg);
  }
}

// One GC changed a component at a time (each kind of change x11perf and
// toolkits make) and drawn with between the changes into two drawables in
// turn, as x11perf's GC test does, against a GC made afresh with the same
// values drawing the same into twins of the two: every pixel must agree.
TEST_P(Drawing, AChangedGCDrawsAsAFreshOneWithTheSameValues) {
  const int W = 26, H = 17;
  Conn& c = x();
  const uint32_t fg1 = 0xA5C3E1 & mask(), fg2 = 0x1E6B3C & mask(), bg1 = depth() == 1 ? 0 : 0x3C1F07 & mask();
  const uint32_t partial = depth() == 1 ? 1 : 0x0F33F0 & mask();
  xcb_pixmap_t tile = c.Pixmap(5, 3, depth()), stip = c.Pixmap(7, 4, 1), clip = c.Pixmap(11, 9, 1);
  xcb_gcontext_t putTile = c.GC(tile), put1 = c.GC(stip);
  c.Put(tile, putTile, 0, 0, 5, 3, depth(), NoiseImage(5, 3, 21));
  std::vector<uint32_t> stipPx, clipPx;
  for (int i = 0; i < 7 * 4; ++i) stipPx.push_back(Noise(i % 7, i / 7, 22) & 1);
  for (int i = 0; i < 11 * 9; ++i) clipPx.push_back(Noise(i % 11, i / 11, 23) & 1);
  c.Put(stip, put1, 0, 0, 7, 4, 1, stipPx);
  c.Put(clip, put1, 0, 0, 11, 9, 1, clipPx);
  xcb_font_t font = xcb_generate_id(c.c);
  xcb_open_font(c.c, font, 5, "fixed");

  // Pairs of targets: the changed GC draws into [0] and [1], the fresh
  // ones into [2] and [3].
  std::vector<std::vector<xcb_drawable_t>> sets;
  sets.push_back({c.Pixmap(W, H, depth()), c.Pixmap(W, H, depth()), c.Pixmap(W, H, depth()), c.Pixmap(W, H, depth())});
  {
    std::vector<xcb_drawable_t> wins;
    for (auto [wx, wy] : {std::pair{8, 6}, std::pair{48, 6}, std::pair{8, 40}, std::pair{48, 40}})
      if (xcb_window_t w = ShownWindow(wx, wy, W, H)) wins.push_back(w);
    if (wins.size() == 4) sets.push_back(wins);
  }
  const std::vector<uint32_t> before = NoiseImage(W, H, 24);
  xcb_gcontext_t put = c.GC(sets[0][0]);

  // A step: the components it changes, or clip rectangles when rects is set.
  struct Step {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> values;
    bool rects = false;
  };
  const std::vector<Step> steps = {
      {"foreground", {{XCB_GC_FOREGROUND, fg1}}},
      {"foreground again", {{XCB_GC_FOREGROUND, fg2}}},
      {"background", {{XCB_GC_BACKGROUND, bg1}}},
      {"function xor", {{XCB_GC_FUNCTION, XCB_GX_XOR}}},
      {"foreground under xor", {{XCB_GC_FOREGROUND, fg1}}},
      {"plane mask", {{XCB_GC_PLANE_MASK, partial}}},
      {"foreground under a plane mask", {{XCB_GC_FOREGROUND, fg2}}},
      {"function or-reverse under a plane mask", {{XCB_GC_FUNCTION, XCB_GX_OR_REVERSE}}},
      {"function copy", {{XCB_GC_FUNCTION, XCB_GX_COPY}}},
      {"full plane mask", {{XCB_GC_PLANE_MASK, ~0u}}},
      {"line width", {{XCB_GC_LINE_WIDTH, 3}}},
      {"line style on-off", {{XCB_GC_LINE_STYLE, XCB_LINE_STYLE_ON_OFF_DASH}}},
      {"thin again", {{XCB_GC_LINE_WIDTH, 0}}},
      {"line style double", {{XCB_GC_LINE_STYLE, XCB_LINE_STYLE_DOUBLE_DASH}}},
      {"dash offset", {{XCB_GC_DASH_OFFSET, 3}}},
      {"line style solid", {{XCB_GC_LINE_STYLE, XCB_LINE_STYLE_SOLID}}},
      // (The default tile holds the foreground the GC was made with: the
      // fresh GCs would have another one.)
      {"tile", {{XCB_GC_TILE, tile}}},
      {"fill tiled", {{XCB_GC_FILL_STYLE, XCB_FILL_STYLE_TILED}}},
      {"pattern origin", {{XCB_GC_TILE_STIPPLE_ORIGIN_X, 3}, {XCB_GC_TILE_STIPPLE_ORIGIN_Y, static_cast<uint32_t>(-2)}}},
      {"fill stippled", {{XCB_GC_FILL_STYLE, XCB_FILL_STYLE_STIPPLED}}},
      {"stipple", {{XCB_GC_STIPPLE, stip}}},
      {"foreground of a stipple", {{XCB_GC_FOREGROUND, fg1}}},
      {"fill opaque stippled", {{XCB_GC_FILL_STYLE, XCB_FILL_STYLE_OPAQUE_STIPPLED}}},
      {"background of a stipple", {{XCB_GC_BACKGROUND, fg2}}},
      {"function and", {{XCB_GC_FUNCTION, XCB_GX_AND}}},
      {"fill solid", {{XCB_GC_FILL_STYLE, XCB_FILL_STYLE_SOLID}}},
      {"function copy again", {{XCB_GC_FUNCTION, XCB_GX_COPY}}},
      {"clip mask", {{XCB_GC_CLIP_MASK, clip}}},
      {"clip origin", {{XCB_GC_CLIP_ORIGIN_X, 2}, {XCB_GC_CLIP_ORIGIN_Y, 1}}},
      {"foreground under a clip mask", {{XCB_GC_FOREGROUND, fg2}}},
      {"clip rectangles", {{XCB_GC_CLIP_ORIGIN_X, 1}, {XCB_GC_CLIP_ORIGIN_Y, 2}}, true},
      {"foreground under clip rectangles", {{XCB_GC_FOREGROUND, fg1}}},
      {"no clip", {{XCB_GC_CLIP_MASK, 0}}},
      {"font", {{XCB_GC_FONT, font}}},
      {"function invert", {{XCB_GC_FUNCTION, XCB_GX_INVERT}}},
      {"function copy and both colours", {{XCB_GC_FUNCTION, XCB_GX_COPY}, {XCB_GC_FOREGROUND, fg2}, {XCB_GC_BACKGROUND, fg1}}},
      {"include inferiors", {{XCB_GC_SUBWINDOW_MODE, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS}}},
      {"foreground last", {{XCB_GC_FOREGROUND, fg1}}},
  };
  const xcb_rectangle_t clipRects[] = {{0, 0, 9, 5}, {4, 7, 12, 6}, {15, 1, 3, 14}};

  std::map<uint32_t, uint32_t> state = {{XCB_GC_GRAPHICS_EXPOSURES, 0}};
  bool rectsOn = false;
  auto listOf = [](const std::map<uint32_t, uint32_t>& m, uint32_t* maskOut) {
    std::vector<uint32_t> v;
    *maskOut = 0;
    for (auto [bit, value] : m) *maskOut |= bit, v.push_back(value);  // a map keeps the bits in order
    return v;
  };
  auto draw = [&](xcb_drawable_t d, xcb_gcontext_t gc) {
    xcb_point_t dot = {5, 5};
    xcb_poly_point(c.c, XCB_COORD_MODE_ORIGIN, d, gc, 1, &dot);
    xcb_point_t dots[] = {{1, 1}, {7, 2}, {20, 14}, {13, 9}};
    xcb_poly_point(c.c, XCB_COORD_MODE_ORIGIN, d, gc, 4, dots);
    xcb_point_t line[] = {{2, 3}, {22, 8}, {9, 15}};
    xcb_poly_line(c.c, XCB_COORD_MODE_ORIGIN, d, gc, 3, line);
    xcb_segment_t seg = {3, 12, 24, 2};
    xcb_poly_segment(c.c, d, gc, 1, &seg);
    xcb_rectangle_t rect = {10, 4, 9, 6};
    xcb_poly_fill_rectangle(c.c, d, gc, 1, &rect);
    xcb_rectangle_t outline = {1, 9, 7, 5};
    xcb_poly_rectangle(c.c, d, gc, 1, &outline);
    xcb_image_text_8(c.c, 2, d, gc, 14, 16, "Ab");
    uint8_t items[] = {2, 0, 'x', 'q'};
    xcb_poly_text_8(c.c, d, gc, 3, 12, sizeof items, items);
  };
  int wrong = 0;
  for (const std::vector<xcb_drawable_t>& t : sets) {
    for (xcb_drawable_t d : t) c.Put(d, put, 0, 0, W, H, depth(), before);
    uint32_t m0;
    std::vector<uint32_t> v0 = listOf(state, &m0);
    xcb_gcontext_t changed = c.GC(t[0], m0, v0);
    std::map<uint32_t, uint32_t> st = state;
    rectsOn = false;
    for (const Step& step : steps) {
      std::map<uint32_t, uint32_t> delta(step.values.begin(), step.values.end());
      for (auto [bit, value] : delta) st[bit] = value;
      if (step.rects) {
        xcb_set_clip_rectangles(c.c, XCB_CLIP_ORDERING_UNSORTED, changed, static_cast<int16_t>(st[XCB_GC_CLIP_ORIGIN_X]),
                                static_cast<int16_t>(st[XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
        st.erase(XCB_GC_CLIP_MASK);
        rectsOn = true;
      } else {
        uint32_t dm;
        std::vector<uint32_t> dv = listOf(delta, &dm);
        c.Change(changed, dm, dv);
        if (delta.count(XCB_GC_CLIP_MASK)) rectsOn = false;
      }
      draw(t[0], changed);
      draw(t[1], changed);
      uint32_t fm;
      std::vector<uint32_t> fv = listOf(st, &fm);
      xcb_gcontext_t fresh = c.GC(t[2], fm, fv);
      if (rectsOn)
        xcb_set_clip_rectangles(c.c, XCB_CLIP_ORDERING_UNSORTED, fresh, static_cast<int16_t>(st[XCB_GC_CLIP_ORIGIN_X]),
                                static_cast<int16_t>(st[XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
      draw(t[2], fresh);
      draw(t[3], fresh);
      xcb_free_gc(c.c, fresh);
      for (int k = 0; k < 2; ++k) {
        std::vector<uint32_t> got = c.Get(t[k], 0, 0, W, H, depth()), want = c.Get(t[k + 2], 0, 0, W, H, depth());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
          if (got[i] != want[i] && ++wrong <= 8)
            ADD_FAILURE() << "after " << step.what << (t == sets[0] ? " (pixmap " : " (window ") << k << ") at "
                          << i % W << "," << i / W << ": " << got[i] << " want " << want[i];
      }
    }
    xcb_free_gc(c.c, changed);
  }
  EXPECT_EQ(wrong, 0);
  xcb_close_font(c.c, font);
}

// A GC that takes turns between two drawables, changing its foreground
// before each point as x11perf's GC test does, draws short point lists the
// way a fresh GC draws the same points in a longer list (the long list is
// padded with points outside the drawable, so it takes the general point
// path): over every function, two plane masks, clip rectangles with points
// on their edges and outside, clip origins, a clip mask, both subwindow
// modes, and windows moved and restacked between the draws (so that a clip
// the GC kept for a window goes stale). Windows and pixmaps, each drawable
// and its twin changed alike.
TEST_P(Drawing, PointsOfAGCTakingTurnsMatchTheGeneralPath) {
  const int W = 26, H = 17;
  Conn& c = x();
  const uint32_t fg1 = 0xA5C3E1 & mask(), fg2 = 0x1E6B3C & mask();
  const uint32_t partial = depth() == 1 ? 1 : 0x0F33F0 & mask();
  xcb_pixmap_t clip = c.Pixmap(11, 9, 1);
  xcb_gcontext_t put1 = c.GC(clip);
  std::vector<uint32_t> clipPx;
  for (int i = 0; i < 11 * 9; ++i) clipPx.push_back(Noise(i % 11, i / 11, 31) & 1);
  c.Put(clip, put1, 0, 0, 11, 9, 1, clipPx);

  std::vector<TurnSet> sets = TurnSets(W, H, {{8, 6}, {48, 6}, {8, 40}, {48, 40}}, 17, 9, 6, 5);
  const std::vector<uint32_t> before = NoiseImage(W, H, 32);
  xcb_gcontext_t put = c.GC(sets[0].d[0]);

  // A step: GC components to change, clip rectangles, or something done to
  // the windows (1 move, 2 move back, 3 raise the covers, 4 lower them).
  struct Step {
    std::string what;
    std::vector<std::pair<uint32_t, uint32_t>> values;
    bool rects = false;
    int windows = 0;
  };
  std::vector<Step> steps = {{"plain", {}}};
  for (uint32_t f = 0; f < 16; ++f) steps.push_back({"function " + std::to_string(f), {{XCB_GC_FUNCTION, f}}});
  steps.push_back({"plane mask", {{XCB_GC_PLANE_MASK, partial}}});
  for (uint32_t f : {XCB_GX_COPY, XCB_GX_XOR, XCB_GX_AND_INVERTED, XCB_GX_OR_REVERSE, XCB_GX_SET})
    steps.push_back({"function " + std::to_string(f) + " under a plane mask", {{XCB_GC_FUNCTION, f}}});
  steps.push_back({"full plane mask, copy", {{XCB_GC_PLANE_MASK, ~0u}, {XCB_GC_FUNCTION, XCB_GX_COPY}}});
  steps.push_back({"clip rectangles", {{XCB_GC_CLIP_ORIGIN_X, 0}, {XCB_GC_CLIP_ORIGIN_Y, 0}}, true});
  steps.push_back({"xor under clip rectangles", {{XCB_GC_FUNCTION, XCB_GX_XOR}}});
  steps.push_back({"clip origin", {{XCB_GC_CLIP_ORIGIN_X, 2}, {XCB_GC_CLIP_ORIGIN_Y, 1}}});
  steps.push_back({"moved under clip rectangles", {}, false, 1});
  steps.push_back({"moved back", {}, false, 2});
  steps.push_back({"clip mask", {{XCB_GC_CLIP_MASK, clip}, {XCB_GC_FUNCTION, XCB_GX_COPY}}});
  steps.push_back({"clip mask origin", {{XCB_GC_CLIP_ORIGIN_X, static_cast<uint32_t>(-3)}}});
  steps.push_back({"no clip", {{XCB_GC_CLIP_MASK, 0}}});
  steps.push_back({"covers raised", {}, false, 3});
  steps.push_back({"moved under the covers", {}, false, 1});
  steps.push_back({"include inferiors", {{XCB_GC_SUBWINDOW_MODE, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS}}});
  steps.push_back({"clip by children", {{XCB_GC_SUBWINDOW_MODE, XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN}}});
  steps.push_back({"covers lowered", {}, false, 4});
  steps.push_back({"xor, moved back", {{XCB_GC_FUNCTION, XCB_GX_XOR}}, false, 2});
  steps.push_back({"covers raised again", {{XCB_GC_FUNCTION, XCB_GX_INVERT}}, false, 3});
  steps.push_back({"covers lowered again", {{XCB_GC_FUNCTION, XCB_GX_COPY}}, false, 4});
  const xcb_rectangle_t clipRects[] = {{0, 0, 9, 5}, {4, 7, 12, 6}, {15, 1, 3, 14}};
  // Short lists: inside, on the drawable's and the clip rectangles' edges,
  // under the covers, and outside.
  const std::vector<std::vector<xcb_point_t>> lists = {
      {{5, 5}},
      {{0, 0}},
      {{W - 1, H - 1}},
      {{W, 3}},
      {{-1, 4}},
      {{8, 4}, {9, 4}, {3, 7}, {4, 7}, {15, 12}, {16, 12}, {17, 14}, {18, 14}},
      {{20, 12}, {17, 9}, {22, 13}, {23, 14}},
      {{2, 2}, {2, 2}, {12, 10}},
  };
  const std::vector<xcb_point_t> pad(9, xcb_point_t{-20, -20});

  std::map<uint32_t, uint32_t> st = {{XCB_GC_GRAPHICS_EXPOSURES, 0}, {XCB_GC_FOREGROUND, fg1}};
  auto listOf = [](const std::map<uint32_t, uint32_t>& m, uint32_t* maskOut) {
    std::vector<uint32_t> v;
    *maskOut = 0;
    for (auto [bit, value] : m) *maskOut |= bit, v.push_back(value);
    return v;
  };
  int wrong = 0;
  for (TurnSet& s : sets) {
    for (xcb_drawable_t d : s.d) c.Put(d, put, 0, 0, W, H, depth(), before);
    std::map<uint32_t, uint32_t> state = st;
    uint32_t m0;
    std::vector<uint32_t> v0 = listOf(state, &m0);
    xcb_gcontext_t changed = c.GC(s.d[0], m0, v0);
    bool rectsOn = false;
    int dx = 0;
    for (const Step& step : steps) {
      if (step.windows && s.covers.empty()) continue;
      std::map<uint32_t, uint32_t> delta(step.values.begin(), step.values.end());
      for (auto [bit, value] : delta) state[bit] = value;
      if (step.rects) {
        xcb_set_clip_rectangles(c.c, XCB_CLIP_ORDERING_UNSORTED, changed,
                                static_cast<int16_t>(state[XCB_GC_CLIP_ORIGIN_X]),
                                static_cast<int16_t>(state[XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
        state.erase(XCB_GC_CLIP_MASK);
        rectsOn = true;
      } else if (!delta.empty()) {
        uint32_t dm;
        std::vector<uint32_t> dv = listOf(delta, &dm);
        c.Change(changed, dm, dv);
        if (delta.count(XCB_GC_CLIP_MASK)) rectsOn = false;
      }
      if (step.windows == 1 || step.windows == 2) {
        dx = step.windows == 1 ? 3 : 0;
        for (size_t k = 0; k < 4; ++k) {
          uint32_t xy[] = {static_cast<uint32_t>(s.at[k].first + dx), static_cast<uint32_t>(s.at[k].second + dx / 3)};
          xcb_configure_window(c.c, s.d[k], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
        }
      } else if (step.windows) {
        uint32_t mode = step.windows == 3 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
        for (xcb_window_t cover : s.covers) xcb_configure_window(c.c, cover, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
      }
      // Twice round: the changed GC comes back to each drawable.
      for (int round = 0; round < 2; ++round)
        for (const std::vector<xcb_point_t>& pts : lists)
          for (int k = 0; k < 2; ++k) {
            uint32_t fg = ((round + k) & 1) ? fg2 : fg1;
            state[XCB_GC_FOREGROUND] = fg;
            c.Change(changed, XCB_GC_FOREGROUND, {fg});
            xcb_poly_point(c.c, XCB_COORD_MODE_ORIGIN, s.d[k], changed, static_cast<uint32_t>(pts.size()), pts.data());
            uint32_t fm;
            std::vector<uint32_t> fv = listOf(state, &fm);
            xcb_gcontext_t fresh = c.GC(s.d[k + 2], fm, fv);
            if (rectsOn)
              xcb_set_clip_rectangles(c.c, XCB_CLIP_ORDERING_UNSORTED, fresh,
                                      static_cast<int16_t>(state[XCB_GC_CLIP_ORIGIN_X]),
                                      static_cast<int16_t>(state[XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
            std::vector<xcb_point_t> padded = pad;
            padded.insert(padded.begin() + 4, pts.begin(), pts.end());
            xcb_poly_point(c.c, XCB_COORD_MODE_ORIGIN, s.d[k + 2], fresh, static_cast<uint32_t>(padded.size()),
                           padded.data());
            xcb_free_gc(c.c, fresh);
          }
      for (int k = 0; k < 2; ++k) {
        std::vector<uint32_t> got = c.Get(s.d[k], 0, 0, W, H, depth()), want = c.Get(s.d[k + 2], 0, 0, W, H, depth());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
          if (got[i] != want[i] && ++wrong <= 8)
            ADD_FAILURE() << "after " << step.what << (s.covers.empty() ? " (pixmap " : " (window ") << k << ") at "
                          << i % W << "," << i / W << ": " << got[i] << " want " << want[i];
      }
    }
    xcb_free_gc(c.c, changed);
  }
  EXPECT_EQ(wrong, 0);
}

// Two GCs taking turns between two drawables (of one DC state when they
// are windows), each draw a few points (whose clip validation leaves
// unselected) followed at once, without validation in between, by another
// drawing of the same GC that needs its clip selected: fills, lines,
// segments, many points, polygons, outlines, copies, arcs and text.
// Foreground changes come alone (to the screen's white and black pixels
// too, and to the foreground the GC has) and together with other
// components; the steps change the function, the plane mask, clip
// rectangles and masks, clip origins, the subwindow mode, move, restack,
// unmap and hide windows, and free drawables and make new ones with the
// same ids (a GC too). Twins drawn the same way by a fresh GC for every
// drawing (and more than a few points) through another connection are the
// general path.
TEST_P(Drawing, DrawingsOfGCsTakingTurnsMatchTheGeneralPath) {
  const int W = 26, H = 17;
  Conn& c = x();
  // The twins are drawn through a connection of their own, so that this
  // one sees only the GCs taking turns.
  Conn o(*srv_);
  ASSERT_TRUE(o.ok());
  const uint32_t fgs[] = {0xA5C3E1 & mask(), 0x1E6B3C & mask(), 0x5A0F96 & mask(), c.screen->white_pixel & mask(),
                          c.screen->black_pixel & mask()};
  xcb_font_t font = xcb_generate_id(c.c);
  xcb_open_font(c.c, font, 5, "fixed");
  const uint32_t partial = depth() == 1 ? 1 : 0x0F33F0 & mask();
  xcb_pixmap_t clip = c.Pixmap(11, 9, 1);
  xcb_gcontext_t put1 = c.GC(clip);
  std::vector<uint32_t> clipPx;
  for (int i = 0; i < 11 * 9; ++i) clipPx.push_back(Noise(i % 11, i / 11, 41) & 1);
  c.Put(clip, put1, 0, 0, 11, 9, 1, clipPx);

  // The twins lie a whole number of periods of the root's pattern below.
  std::vector<TurnSet> sets = TurnSets(W, H, {{8, 70}, {48, 70}, {8, 106}, {48, 106}}, 15, 8, 7, 6);
  const std::vector<uint32_t> before = NoiseImage(W, H, 42);
  xcb_gcontext_t put = c.GC(sets[0].d[0]), oput = o.GC(sets[0].d[0]);
  // A drawable freed and made again with the same id, as it was; a new
  // drawable of the kind made in between most likely takes the old one's
  // memory, so that what still held the old one would draw into it.
  auto remake = [&](TurnSet& s, size_t k) {
    xcb_drawable_t id = s.d[k];
    if (s.windows) {
      xcb_destroy_window(c.c, id);
      c.Window(c.root(), 200, 200, W, H);
      uint32_t values[] = {c.screen->white_pixel};
      xcb_create_window(c.c, XCB_COPY_FROM_PARENT, id, c.root(), static_cast<int16_t>(s.at[k].first),
                        static_cast<int16_t>(s.at[k].second), W, H, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                        XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
      xcb_map_window(c.c, id);
      uint32_t below = XCB_STACK_MODE_BELOW;
      xcb_configure_window(c.c, id, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    } else {
      xcb_free_pixmap(c.c, id);
      c.Pixmap(W, H, depth());
      xcb_create_pixmap(c.c, static_cast<uint8_t>(depth()), id, c.root(), W, H);
    }
    // Its pixels come through the other connection: this one's next
    // drawing is a GC's turn.
    c.Sync();
    o.Put(id, oput, 0, 0, W, H, depth(), before);
    o.Sync();
  };

  // A step: GC components to change, clip rectangles, or something done to
  // the drawables (1 move, 2 move back, 3 raise the covers, 4 lower them,
  // 5 free d[0] and its twin and make them again, 6 unmap them, 7 map them
  // again, 8 hide them under windows of their size, 9 show them again).
  struct Step {
    std::string what;
    std::vector<std::pair<uint32_t, uint32_t>> values;
    bool rects = false;
    int drawables = 0;
  };
  const std::vector<Step> steps = {
      {"plain", {}},
      {"xor", {{XCB_GC_FUNCTION, XCB_GX_XOR}}},
      {"and inverted", {{XCB_GC_FUNCTION, XCB_GX_AND_INVERTED}}},
      {"or", {{XCB_GC_FUNCTION, XCB_GX_OR}}},
      {"nand", {{XCB_GC_FUNCTION, XCB_GX_NAND}}},
      {"equiv", {{XCB_GC_FUNCTION, XCB_GX_EQUIV}}},
      {"set", {{XCB_GC_FUNCTION, XCB_GX_SET}}},
      {"noop", {{XCB_GC_FUNCTION, XCB_GX_NOOP}}},
      {"copy", {{XCB_GC_FUNCTION, XCB_GX_COPY}}},
      {"plane mask, copy", {{XCB_GC_PLANE_MASK, partial}, {XCB_GC_FUNCTION, XCB_GX_COPY}}},
      {"plane mask, or reverse", {{XCB_GC_FUNCTION, XCB_GX_OR_REVERSE}}},
      {"full plane mask, copy", {{XCB_GC_PLANE_MASK, ~0u}, {XCB_GC_FUNCTION, XCB_GX_COPY}}},
      {"clip rectangles", {{XCB_GC_CLIP_ORIGIN_X, 0}, {XCB_GC_CLIP_ORIGIN_Y, 0}}, true},
      {"invert under clip rectangles", {{XCB_GC_FUNCTION, XCB_GX_INVERT}}},
      {"clip origin", {{XCB_GC_CLIP_ORIGIN_X, 3}, {XCB_GC_CLIP_ORIGIN_Y, 2}, {XCB_GC_FUNCTION, XCB_GX_COPY}}},
      {"moved under clip rectangles", {}, false, 1},
      {"d[0] made again", {}, false, 5},
      {"moved back", {}, false, 2},
      {"d[0] unmapped", {}, false, 6},
      {"d[0] mapped again", {}, false, 7},
      {"clip mask", {{XCB_GC_CLIP_MASK, clip}}},
      {"clip mask origin", {{XCB_GC_CLIP_ORIGIN_X, static_cast<uint32_t>(-2)}}},
      {"no clip", {{XCB_GC_CLIP_MASK, 0}}},
      {"covers raised", {}, false, 3},
      {"d[0] hidden", {}, false, 8},
      {"d[0] shown again, xor", {{XCB_GC_FUNCTION, XCB_GX_XOR}}, false, 9},
      {"copy under the covers", {{XCB_GC_FUNCTION, XCB_GX_COPY}}},
      {"include inferiors", {{XCB_GC_SUBWINDOW_MODE, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS}}},
      {"d[0] made again under the covers", {}, false, 5},
      {"clip by children", {{XCB_GC_SUBWINDOW_MODE, XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN}}},
      {"moved under the covers", {}, false, 1},
      {"covers lowered, xor", {{XCB_GC_FUNCTION, XCB_GX_XOR}}, false, 4},
      {"moved back, copy", {{XCB_GC_FUNCTION, XCB_GX_COPY}}, false, 2},
  };
  const xcb_rectangle_t clipRects[] = {{0, 0, 10, 6}, {5, 8, 12, 6}, {16, 1, 4, 14}};
  const std::vector<std::vector<xcb_point_t>> few = {
      {{5, 5}}, {{0, 0}, {W - 1, H - 1}}, {{W, 3}, {-1, 4}, {9, 5}}, {{4, 8}, {20, 12}, {17, 9}, {16, 1}},
      {{2, 2}, {2, 2}, {12, 10}}, {{22, 14}, {23, 15}, {21, 13}, {10, 6}, {9, 6}, {5, 13}, {15, 2}, {19, 9}}};
  const std::vector<xcb_point_t> pad(9, xcb_point_t{-20, -20});
  std::vector<xcb_point_t> many;
  for (int i = 0; i < 130; ++i)
    many.push_back(xcb_point_t{static_cast<int16_t>(static_cast<int>(Noise(i, 1, 43) % (W + 4)) - 2),
                               static_cast<int16_t>(static_cast<int>(Noise(i, 2, 43) % (H + 4)) - 2)});
  // The drawing that follows the points at once; same GC, same drawable.
  auto follow = [&](Conn& c, int op, xcb_drawable_t d, xcb_gcontext_t g) {
    switch (op % 10) {
      case 0: {
        xcb_rectangle_t r[] = {{2, 3, 9, 5}, {14, 7, 11, 9}};
        xcb_poly_fill_rectangle(c.c, d, g, 2, r);
        break;
      }
      case 1: {
        xcb_point_t p[] = {{1, 15}, {12, 1}, {24, 14}, {3, 9}};
        xcb_poly_line(c.c, XCB_COORD_MODE_ORIGIN, d, g, 4, p);
        break;
      }
      case 2: xcb_poly_point(c.c, XCB_COORD_MODE_ORIGIN, d, g, static_cast<uint32_t>(many.size()), many.data()); break;
      case 3: {
        xcb_segment_t s[] = {{0, 2, 25, 2}, {6, 0, 6, 16}, {2, 14, 20, 5}};
        xcb_poly_segment(c.c, d, g, 3, s);
        break;
      }
      case 4: {
        xcb_point_t p[] = {{3, 1}, {23, 6}, {8, 16}};
        xcb_fill_poly(c.c, d, g, XCB_POLY_SHAPE_CONVEX, XCB_COORD_MODE_ORIGIN, 3, p);
        break;
      }
      case 5: xcb_copy_area(c.c, d, d, g, 1, 1, 11, 9, 12, 7); break;
      case 8: {
        uint8_t items[] = {3, 0, 'W', 'q', 'x'};
        xcb_poly_text_8(c.c, d, g, 2, 11, sizeof items, items);
        break;
      }
      case 9: xcb_image_text_8(c.c, 2, d, g, 13, 15, "Ag"); break;
      case 6: {
        xcb_rectangle_t r[] = {{1, 1, 20, 12}, {7, 4, 3, 3}};
        xcb_poly_rectangle(c.c, d, g, 2, r);
        break;
      }
      default: {
        xcb_arc_t a[] = {{2, 2, 19, 12, 0, 360 * 64}};
        xcb_poly_fill_arc(c.c, d, g, 1, a);
        break;
      }
    }
  };
  auto listOf = [](const std::map<uint32_t, uint32_t>& m, uint32_t* maskOut) {
    std::vector<uint32_t> v;
    *maskOut = 0;
    for (auto [bit, value] : m) *maskOut |= bit, v.push_back(value);
    return v;
  };
  int wrong = 0;
  for (TurnSet& s : sets) {
    for (xcb_drawable_t d : s.d) c.Put(d, put, 0, 0, W, H, depth(), before);
    std::map<uint32_t, uint32_t> state = {
        {XCB_GC_GRAPHICS_EXPOSURES, 0}, {XCB_GC_FOREGROUND, fgs[0]}, {XCB_GC_FONT, font}};
    uint32_t m0;
    std::vector<uint32_t> v0 = listOf(state, &m0);
    xcb_gcontext_t gcs[2] = {c.GC(s.d[0], m0, v0), c.GC(s.d[0], m0, v0)};
    std::map<uint32_t, uint32_t> gstate[2] = {state, state};
    bool rectsOn = false;
    int dx = 0, op = 0;
    xcb_window_t hiders[3] = {};
    for (const Step& step : steps) {
      if (step.drawables >= 1 && step.drawables != 5 && s.covers.empty()) continue;
      std::map<uint32_t, uint32_t> delta(step.values.begin(), step.values.end());
      uint32_t stepFunction[2];
      for (int g = 0; g < 2; ++g) {
        for (auto [bit, value] : delta) gstate[g][bit] = value;
        stepFunction[g] = gstate[g].count(XCB_GC_FUNCTION) ? gstate[g][XCB_GC_FUNCTION] : uint32_t{XCB_GX_COPY};
        if (step.rects) {
          xcb_set_clip_rectangles(c.c, XCB_CLIP_ORDERING_UNSORTED, gcs[g],
                                  static_cast<int16_t>(gstate[g][XCB_GC_CLIP_ORIGIN_X]),
                                  static_cast<int16_t>(gstate[g][XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
          gstate[g].erase(XCB_GC_CLIP_MASK);
        } else if (!delta.empty()) {
          uint32_t dm;
          std::vector<uint32_t> dv = listOf(delta, &dm);
          c.Change(gcs[g], dm, dv);
        }
      }
      if (step.rects) rectsOn = true;
      if (delta.count(XCB_GC_CLIP_MASK)) rectsOn = false;
      if (step.drawables == 1 || step.drawables == 2) {
        dx = step.drawables == 1 ? 3 : 0;
        for (size_t k = 0; k < 4; ++k) {
          uint32_t xy[] = {static_cast<uint32_t>(s.at[k].first + dx), static_cast<uint32_t>(s.at[k].second + dx / 3)};
          xcb_configure_window(c.c, s.d[k], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
        }
      } else if (step.drawables == 3 || step.drawables == 4) {
        uint32_t mode = step.drawables == 3 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
        for (xcb_window_t cover : s.covers) xcb_configure_window(c.c, cover, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
      } else if (step.drawables == 6 || step.drawables == 7) {
        for (size_t k : {0u, 2u}) {
          if (step.drawables == 6)
            xcb_unmap_window(c.c, s.d[k]);
          else
            xcb_map_window(c.c, s.d[k]);
        }
      } else if (step.drawables == 8) {
        for (size_t k : {0u, 2u}) {
          hiders[k] = c.Window(c.root(), static_cast<int16_t>(s.at[k].first + dx - 1),
                               static_cast<int16_t>(s.at[k].second + dx / 3 - 1), W + 2, H + 2);
          xcb_map_window(c.c, hiders[k]);
        }
      } else if (step.drawables == 9) {
        for (size_t k : {0u, 2u}) xcb_destroy_window(c.c, hiders[k]);
      } else if (step.drawables == 5) {
        remake(s, 0);
        remake(s, 2);
        // The first GC goes too and comes back with its id and state (a new
        // GC between them).
        xcb_free_gc(c.c, gcs[0]);
        c.GC(s.d[1]);
        uint32_t gm;
        std::vector<uint32_t> gv = listOf(gstate[0], &gm);
        xcb_create_gc(c.c, gcs[0], s.d[1], gm, gv.data());
        if (rectsOn)
          xcb_set_clip_rectangles(c.c, XCB_CLIP_ORDERING_UNSORTED, gcs[0],
                                  static_cast<int16_t>(gstate[0][XCB_GC_CLIP_ORIGIN_X]),
                                  static_cast<int16_t>(gstate[0][XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
        if (s.windows && dx) {
          // Where the moves have taken the others.
          for (size_t k : {0u, 2u}) {
            uint32_t xy[] = {static_cast<uint32_t>(s.at[k].first + dx), static_cast<uint32_t>(s.at[k].second + dx / 3)};
            xcb_configure_window(c.c, s.d[k], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
          }
        }
      }
      c.Sync();  // the twins' connection draws after the changes
      // The GCs take turns between the drawables; each turn changes the
      // foreground (now and then with the line width or the function too),
      // draws a few points and then something else.
      for (int round = 0; round < 2; ++round)
        for (size_t li = 0; li < few.size(); ++li)
          for (int t = 0; t < 4; ++t) {
            int k = (t + round) & 1, g = (t >> 1) ^ (static_cast<int>(li) & 1);
            // Now and then the foreground the GC has already.
            uint32_t fg = (li + t) % 6 == 5 ? gstate[g][XCB_GC_FOREGROUND] : fgs[(t + li + round) % std::size(fgs)];
            std::map<uint32_t, uint32_t> change = {{XCB_GC_FOREGROUND, fg}};
            if ((li + t) % 5 == 1) change[XCB_GC_LINE_WIDTH] = gstate[g][XCB_GC_LINE_WIDTH] ? 0 : 2;
            if ((li + t) % 7 == 3) change[XCB_GC_FUNCTION] = XCB_GX_XOR;
            if ((li + t) % 7 == 4) change[XCB_GC_FUNCTION] = stepFunction[g];
            for (auto [bit, value] : change) gstate[g][bit] = value;
            uint32_t cm;
            std::vector<uint32_t> cv = listOf(change, &cm);
            c.Change(gcs[g], cm, cv);
            const std::vector<xcb_point_t>& pts = few[li];
            xcb_poly_point(c.c, XCB_COORD_MODE_ORIGIN, s.d[k], gcs[g], static_cast<uint32_t>(pts.size()), pts.data());
            follow(c, op, s.d[k], gcs[g]);
            uint32_t fm;
            std::vector<uint32_t> fv = listOf(gstate[g], &fm);
            xcb_gcontext_t fresh = o.GC(s.d[k + 2], fm, fv);
            if (rectsOn)
              xcb_set_clip_rectangles(o.c, XCB_CLIP_ORDERING_UNSORTED, fresh,
                                      static_cast<int16_t>(gstate[g][XCB_GC_CLIP_ORIGIN_X]),
                                      static_cast<int16_t>(gstate[g][XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
            std::vector<xcb_point_t> padded = pad;
            padded.insert(padded.begin() + 4, pts.begin(), pts.end());
            xcb_poly_point(o.c, XCB_COORD_MODE_ORIGIN, s.d[k + 2], fresh, static_cast<uint32_t>(padded.size()),
                           padded.data());
            xcb_free_gc(o.c, fresh);
            fresh = o.GC(s.d[k + 2], fm, fv);
            if (rectsOn)
              xcb_set_clip_rectangles(o.c, XCB_CLIP_ORDERING_UNSORTED, fresh,
                                      static_cast<int16_t>(gstate[g][XCB_GC_CLIP_ORIGIN_X]),
                                      static_cast<int16_t>(gstate[g][XCB_GC_CLIP_ORIGIN_Y]), 3, clipRects);
            follow(o, op, s.d[k + 2], fresh);
            xcb_free_gc(o.c, fresh);
            ++op;
          }
      o.Sync();
      for (int k = 0; k < 2; ++k) {
        // Where an unmapped d[0] and its twin were, the screen must show what
        // lies below them alike (nothing drawn into either).
        auto read = [&](size_t j) {
          if (k || step.drawables != 6) return c.Get(s.d[j], 0, 0, W, H, depth());
          return c.Get(c.root(), s.at[j].first + dx, s.at[j].second + dx / 3, W, H, depth());
        };
        std::vector<uint32_t> got = read(k), want = read(k + 2);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_FALSE(got.empty()) << step.what;
        for (size_t i = 0; i < got.size(); ++i)
          if (got[i] != want[i] && ++wrong <= 8)
            ADD_FAILURE() << "after " << step.what << (s.windows ? " (window " : " (pixmap ") << k << ") at "
                          << i % W << "," << i / W << ": " << got[i] << " want " << want[i];
      }
    }
    for (xcb_gcontext_t g : gcs) xcb_free_gc(c.c, g);
  }
  EXPECT_EQ(wrong, 0);
  xcb_close_font(c.c, font);
}

TEST_P(Drawing, CopyPlaneOfABitmapTakesTheForegroundAndBackground) {
  const int W = 33, H = 9;
  Conn& c = x();
  xcb_pixmap_t bits = c.Pixmap(W, H, 1), dst = c.Pixmap(W, H, depth());
  xcb_gcontext_t put1 = c.GC(bits), put = c.GC(dst);
  std::vector<uint32_t> mono;
  for (int i = 0; i < W * H; ++i) mono.push_back(Noise(i % W, i / W, 8) & 1);
  c.Put(bits, put1, 0, 0, W, H, 1, mono);
  std::vector<uint32_t> before = NoiseImage(W, H, 9);
  const uint32_t fg = 0xA5C3E1 & mask(), bg = depth() == 1 ? 0 : 0x3C1F07 & mask();
  std::vector<xcb_drawable_t> targets = {dst};
  if (xcb_window_t win = ShownWindow(50, 60, W, H)) targets.push_back(win);
  for (xcb_drawable_t target : targets)
    for (auto [f, b] : {std::pair{fg, bg}, std::pair{bg, fg}, std::pair{fg, fg}}) {
      c.Put(target, put, 0, 0, W, H, depth(), before);
      xcb_gcontext_t gc = c.GC(target, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, {f, b});
      xcb_copy_plane(c.c, bits, target, gc, 0, 0, 0, 0, W, H, 1);
      std::vector<uint32_t> want;
      for (uint32_t m : mono) want.push_back(m ? f : b);
      EXPECT_EQ(c.Get(target, 0, 0, W, H, depth()), want) << "fg " << f << " bg " << b;
      xcb_free_gc(c.c, gc);
    }
  // A plane of a deep drawable as a bitmap.
  if (depth() > 1) {
    xcb_gcontext_t gc1 = c.GC(bits, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, {1, 0});
    c.Put(dst, put, 0, 0, W, H, depth(), before);
    xcb_copy_plane(c.c, dst, bits, gc1, 0, 0, 0, 0, W, H, 4);
    std::vector<uint32_t> want;
    for (uint32_t v : before) want.push_back((v >> 2) & 1);
    EXPECT_EQ(c.Get(bits, 0, 0, W, H, 1), want);
  }
}

// ---- images ----

TEST_P(Drawing, ImagesRoundTripInEveryFormatWidthAndPad) {
  Conn& c = x();
  const int H = 3;
  for (int w : {1, 7, 31, 33}) {
    xcb_pixmap_t p = c.Pixmap(w + 16, H, depth());
    xcb_gcontext_t gc = c.GC(p, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, {mask() & 0x5A5A5A, mask() & 0x00A3C5});
    // ZPixmap.
    std::vector<uint32_t> px = NoiseImage(w, H, static_cast<uint32_t>(w));
    c.Put(p, gc, 2, 0, w, H, depth(), px);
    EXPECT_EQ(c.Get(p, 2, 0, w, H, depth()), px) << "ZPixmap width " << w;
    // XYPixmap (every plane, most significant first) and XYBitmap with left pads.
    for (int pad : {0, 5, 15}) {
      int row = (w + pad + 15) / 16 * 2;
      std::vector<uint32_t> src = NoiseImage(w, H, static_cast<uint32_t>(w * 31 + pad));
      std::vector<uint8_t> xy(static_cast<size_t>(row) * H * depth(), 0);
      for (int plane = 0; plane < depth(); ++plane)
        for (int y = 0; y < H; ++y)
          for (int xx = 0; xx < w; ++xx)
            if ((src[y * w + xx] >> (depth() - 1 - plane)) & 1)
              xy[(static_cast<size_t>(plane) * H + y) * row + (xx + pad) / 8] |=
                  static_cast<uint8_t>(0x80 >> ((xx + pad) % 8));
      xcb_put_image(c.c, XCB_IMAGE_FORMAT_XY_PIXMAP, p, gc, w, H, 3, 0, pad, depth(), xy.size(), xy.data());
      EXPECT_EQ(c.Get(p, 3, 0, w, H, depth()), src) << "XYPixmap width " << w << " pad " << pad;
      // Read back as XYPixmap: the same planes, without the pad.
      auto* r = xcb_get_image_reply(c.c, xcb_get_image(c.c, XCB_IMAGE_FORMAT_XY_PIXMAP, p, 3, 0, w, H, ~0u), nullptr);
      ASSERT_NE(r, nullptr);
      int outRow = (w + 15) / 16 * 2;
      ASSERT_EQ(xcb_get_image_data_length(r), (outRow * H * depth() + 3) / 4 * 4);
      const uint8_t* data = xcb_get_image_data(r);
      for (int plane = 0; plane < depth(); ++plane)
        for (int y = 0; y < H; ++y)
          for (int xx = 0; xx < w; ++xx) {
            bool bit = (data[(plane * H + y) * outRow + xx / 8] >> (7 - xx % 8)) & 1;
            ASSERT_EQ(bit, ((src[y * w + xx] >> (depth() - 1 - plane)) & 1) != 0)
                << "GetImage XYPixmap plane " << plane << " at " << xx << "," << y;
          }
      free(r);
      std::vector<uint8_t> bm(static_cast<size_t>(row) * H, 0);
      std::vector<uint32_t> want;
      for (int y = 0; y < H; ++y)
        for (int xx = 0; xx < w; ++xx) {
          bool on = Noise(xx, y, 77 + pad) & 1;
          if (on) bm[y * row + (xx + pad) / 8] |= static_cast<uint8_t>(0x80 >> ((xx + pad) % 8));
          want.push_back(on ? mask() & 0x5A5A5A : mask() & 0x00A3C5);
        }
      xcb_put_image(c.c, XCB_IMAGE_FORMAT_XY_BITMAP, p, gc, w, H, 1, 0, pad, 1, bm.size(), bm.data());
      EXPECT_EQ(c.Get(p, 1, 0, w, H, depth()), want) << "XYBitmap width " << w << " pad " << pad;
    }
    xcb_free_gc(c.c, gc);
    xcb_free_pixmap(c.c, p);
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, Drawing, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- request checks ----

struct Raw {
  RawX x;
  explicit Raw(const Server& s) : x(s.display()) {}
  bool ok() { return x.connected() && x.Handshake() == 1; }
  // The error code the request is answered with, or 0: a GetInputFocus
  // round trip follows it.
  int ErrorOf(const std::vector<uint8_t>& req) {
    x.Send(req);
    x.Send(x.Request(43, 0, {}));
    int error = 0;
    for (;;) {
      std::vector<uint8_t> pkt;
      if (!x.Read(pkt, 10000)) return -1;
      if (pkt[0] == 0 && !error) error = pkt[1];
      if (pkt[0] == 1) return error;
    }
  }
};

TEST(DrawingRequests, ImageSizesPastThirtyTwoBitsAreRefused) {
  Server* srv = gServers.Get(0);
  ASSERT_TRUE(srv->ready());
  Raw r(*srv);
  ASSERT_TRUE(r.ok());
  uint32_t base = r.x.idBase(), root = r.x.rootWindow();
  std::vector<uint8_t> b;
  r.x.Put32(b, base + 1);
  r.x.Put32(b, root);
  r.x.Put16(b, 100);
  r.x.Put16(b, 100);
  r.x.Send(r.x.Request(53, 24, b));  // CreatePixmap depth 24
  b.clear();
  r.x.Put32(b, base + 2);
  r.x.Put32(b, base + 1);
  r.x.Put32(b, 0);
  r.x.Send(r.x.Request(55, 0, b));  // CreateGC
  struct Case {
    int format, depth;
    uint16_t w, h;
    uint8_t pad;
    int error;
  } cases[] = {
      {2, 24, 65535, 65535, 0, 16},  // 12 GB of ZPixmap rows in a short request
      {1, 24, 65535, 65535, 0, 16},  // XYPixmap: 24 planes of 8 KB rows
      {0, 1, 65535, 65535, 15, 16},
      {2, 24, 10, 10, 1, 8},         // ZPixmap with a left pad
      {3, 24, 10, 10, 0, 2},         // no such format
      {0, 24, 10, 10, 0, 8},         // XYBitmap of depth 24
  };
  for (const Case& k : cases) {
    b.clear();
    r.x.Put32(b, base + 1);
    r.x.Put32(b, base + 2);
    r.x.Put16(b, k.w);
    r.x.Put16(b, k.h);
    r.x.Put16(b, 0);
    r.x.Put16(b, 0);
    RawX::Put8(b, k.pad);
    RawX::Put8(b, static_cast<uint8_t>(k.depth));
    r.x.Put16(b, 0);
    for (int i = 0; i < 64; ++i) RawX::Put8(b, 0);
    EXPECT_EQ(r.ErrorOf(r.x.Request(72, static_cast<uint8_t>(k.format), b)), k.error)
        << "format " << k.format << " " << k.w << "x" << k.h;
  }
  // GetImage: larger than the pixmap, and an empty plane mask (a header, no data).
  b.clear();
  r.x.Put32(b, base + 1);
  r.x.Put16(b, 0);
  r.x.Put16(b, 0);
  r.x.Put16(b, 65535);
  r.x.Put16(b, 65535);
  r.x.Put32(b, ~0u);
  EXPECT_EQ(r.ErrorOf(r.x.Request(73, 2, b)), 8);
  EXPECT_TRUE(r.x.connected());
}

TEST(DrawingRequests, ListLengthsAndValuesAreChecked) {
  Server* srv = gServers.Get(0);
  ASSERT_TRUE(srv->ready());
  Conn c(*srv);
  ASSERT_TRUE(c.ok());
  xcb_pixmap_t p = c.Pixmap(10, 10, 24);
  xcb_gcontext_t gc = c.GC(p);
  // CopyPlane planes: none, two bits, above the source's top plane.
  xcb_pixmap_t bits = c.Pixmap(4, 4, 1);
  for (uint32_t plane : {0u, 3u, 2u}) {
    xcb_generic_error_t* e =
        xcb_request_check(c.c, xcb_copy_plane_checked(c.c, bits, p, gc, 0, 0, 0, 0, 4, 4, plane));
    ASSERT_NE(e, nullptr) << plane;
    EXPECT_EQ(e->error_code, XCB_VALUE);
    EXPECT_EQ(e->resource_id, plane);
    free(e);
  }
  // Polygon shape and coordinate mode.
  xcb_point_t pts[3] = {{0, 0}, {5, 0}, {0, 5}};
  xcb_generic_error_t* e = xcb_request_check(c.c, xcb_fill_poly_checked(c.c, p, gc, 3, 0, 3, pts));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->error_code, XCB_VALUE);
  free(e);
  e = xcb_request_check(c.c, xcb_poly_point_checked(c.c, 2, p, gc, 3, pts));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->error_code, XCB_VALUE);
  free(e);
  // A one-point polyline draws nothing and succeeds; one point does draw.
  EXPECT_EQ(c.ErrorOf(xcb_poly_line_checked(c.c, 0, p, gc, 1, pts)), 0);
  EXPECT_EQ(c.ErrorOf(xcb_poly_point_checked(c.c, 0, p, gc, 1, pts)), 0);
  // An InputOnly window is no drawable to draw into: BadMatch.
  xcb_window_t inputOnly = xcb_generate_id(c.c);
  xcb_create_window(c.c, 0, inputOnly, c.root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0, nullptr);
  xcb_rectangle_t one = {0, 0, 2, 2};
  EXPECT_EQ(c.ErrorOf(xcb_poly_fill_rectangle_checked(c.c, inputOnly, gc, 1, &one)), XCB_MATCH);
  // A GC of another depth: BadMatch.
  xcb_gcontext_t gc1 = c.GC(bits);
  xcb_rectangle_t r = {0, 0, 2, 2};
  EXPECT_EQ(c.ErrorOf(xcb_poly_fill_rectangle_checked(c.c, p, gc1, 1, &r)), XCB_MATCH);
}

// A client that makes 100,000 pixmaps and leaves takes them all with it.
TEST(DrawingRequests, ALeavingClientLeavesNoPixmapBehind) {
  Server* srv = gServers.Get(0);
  ASSERT_TRUE(srv->ready());
  uint32_t base;
  {
    Conn a(*srv);
    ASSERT_TRUE(a.ok());
    base = xcb_get_setup(a.c)->resource_id_base;
    for (int i = 0; i < 100000; ++i) a.Pixmap(1 + i % 3, 1, i % 2 ? 24 : 1);
    a.Sync();
    auto* g = xcb_get_geometry_reply(a.c, xcb_get_geometry(a.c, base + 99999), nullptr);
    ASSERT_NE(g, nullptr) << "made";
    free(g);
  }
  Conn b(*srv);
  ASSERT_TRUE(b.ok());
  for (uint32_t id : {1u, 50000u, 99999u, 100000u}) {
    xcb_generic_error_t* e = nullptr;
    auto* g = xcb_get_geometry_reply(b.c, xcb_get_geometry(b.c, base + id), &e);
    EXPECT_EQ(g, nullptr) << id;
    if (e) {
      EXPECT_EQ(e->error_code, XCB_DRAWABLE);
    }
    free(g);
    free(e);
  }
}

// Pixmap memory has a budget (here 64 MB): past it CreatePixmap is
// BadAlloc, a pixmap too large for it is refused at once, and freed pixmaps
// give their room back. Drawing goes on meanwhile.
TEST(DrawingRequests, PixmapMemoryKeepsToItsBudget) {
  ServerOptions o;
  o.env["XT_PIXMAP_MEMORY_MB"] = "64";
  Server srv(o);
  ASSERT_TRUE(srv.ready());
  Conn c(srv);
  ASSERT_TRUE(c.ok());
  auto create = [&](int w, int h, int depth, xcb_pixmap_t* id) {
    *id = xcb_generate_id(c.c);
    return c.ErrorOf(xcb_create_pixmap_checked(c.c, static_cast<uint8_t>(depth), *id, c.root(), w, h));
  };
  xcb_pixmap_t p;
  EXPECT_EQ(create(16384, 16384, 24, &p), XCB_ALLOC) << "1 GB";
  EXPECT_EQ(create(32767, 32767, 1, &p), XCB_ALLOC) << "128 MB of bitmap";
  // 4 MB each: the budget holds at most 16 of them.
  std::vector<xcb_pixmap_t> made;
  int refusedAt = -1;
  for (int i = 0; i < 40 && refusedAt < 0; ++i) {
    int e = create(1024, 1024, 24, &p);
    if (e == 0)
      made.push_back(p);
    else if (e == XCB_ALLOC)
      refusedAt = i;
    else
      FAIL() << "error " << e;
  }
  ASSERT_GT(refusedAt, 8);
  ASSERT_LE(refusedAt, 16);
  // Small ones still fit beside them, and drawing goes on.
  EXPECT_EQ(create(16, 16, 24, &p), 0);
  xcb_gcontext_t gc = c.GC(made[0]);
  xcb_rectangle_t r = {0, 0, 100, 100};
  EXPECT_EQ(c.ErrorOf(xcb_poly_fill_rectangle_checked(c.c, made[0], gc, 1, &r)), 0);
  // Freed pixmaps (even when kept by the server for reuse) make room again,
  // for pixmaps of another size too.
  for (int i = 0; i < 4; ++i) xcb_free_pixmap(c.c, made[static_cast<size_t>(i) + 1]);
  EXPECT_EQ(create(2048, 1024, 24, &p), 0);
  EXPECT_EQ(create(1024, 1024, 24, &p), 0);
}

// ---- the copy batch, with the profile option on ----

TEST(CopyBatching, RunsOfCopiesGiveThePixelsOfCopiesOneByOne) {
  Server* srv = gServers.Get(2);
  ASSERT_TRUE(srv->ready());
  Conn c(*srv);
  ASSERT_TRUE(c.ok());
  const int W = 64, H = 48;
  xcb_window_t win = ShownWindow(c, 24, 20, 20, W, H);
  if (!win) GTEST_SKIP() << "windows do not show their pixels yet";
  xcb_pixmap_t src = c.Pixmap(W, H, 24);
  xcb_gcontext_t gc = c.GC(win, XCB_GC_GRAPHICS_EXPOSURES, {0});
  std::vector<uint32_t> start, source;
  for (int i = 0; i < W * H; ++i) start.push_back(Noise(i % W, i / W, 1) & 0xFFFFFF);
  for (int i = 0; i < W * H; ++i) source.push_back(Noise(i % W, i / W, 2) & 0xFFFFFF);
  c.Put(src, gc, 0, 0, W, H, 24, source);
  c.Put(win, gc, 0, 0, W, H, 24, start);
  c.Sync();
  // Runs of copies sent in one go: pixmap to window, then a scroll of the
  // window onto itself in strips, and a fill right after them.
  std::vector<uint32_t> want = start;
  for (int i = 0; i < 30; ++i) {
    int sx = (i * 7) % 40, sy = (i * 5) % 30, dx = (i * 11) % 40, dy = (i * 3) % 30;
    xcb_copy_area(c.c, src, win, gc, sx, sy, dx, dy, 20, 15);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 20; ++x) want[(dy + y) * W + dx + x] = source[(sy + y) * W + sx + x];
  }
  for (int i = 0; i < 10; ++i) {
    xcb_copy_area(c.c, win, win, gc, 0, 4 * (i + 1), 0, 4 * i, W, 4);
    std::vector<uint32_t> before = want;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < W; ++x) want[(4 * i + y) * W + x] = before[(4 * (i + 1) + y) * W + x];
  }
  xcb_rectangle_t r = {2, 2, 5, 5};
  xcb_gcontext_t fill = c.GC(win, XCB_GC_FOREGROUND, {0x112233});
  xcb_poly_fill_rectangle(c.c, win, fill, 1, &r);
  for (int y = 2; y < 7; ++y)
    for (int x = 2; x < 7; ++x) want[y * W + x] = 0x112233;
  EXPECT_EQ(c.Get(win, 0, 0, W, H, 24), want);
}

// A window whose source part lies under another window: GraphicsExpose for
// that part, and with background None the destination there stays as it was.
TEST(WindowCopies, ObscuredSourcesAreReported) {
  Server* srv = gServers.Get(0);
  ASSERT_TRUE(srv->ready());
  Conn c(*srv);
  ASSERT_TRUE(c.ok());
  if (xcb_window_t probe = ShownWindow(c, 24, 0, 0, 1, 1))
    xcb_destroy_window(c.c, probe);
  else
    GTEST_SKIP() << "windows do not show their pixels yet (and draw with the empty table)";
  xcb_window_t win = c.Window(c.root(), 100, 100, 80, 60);
  uint32_t none = XCB_BACK_PIXMAP_NONE;
  xcb_change_window_attributes(c.c, win, XCB_CW_BACK_PIXMAP, &none);
  xcb_map_window(c.c, win);
  c.Sync();
  xcb_gcontext_t gc = c.GC(win);
  std::vector<uint32_t> start;
  for (int i = 0; i < 80 * 60; ++i) start.push_back(Noise(i % 80, i / 80, 21) & 0xFFFFFF);
  c.Put(win, gc, 0, 0, 80, 60, 24, start);
  // A sibling over the window's right part.
  xcb_window_t over = c.Window(c.root(), 150, 100, 40, 30);
  xcb_map_window(c.c, over);
  c.Sync();
  c.Events();
  // Copy the right part (x 40..80, partly under the sibling: x >= 50, y < 30)
  // to the left.
  xcb_copy_area(c.c, win, win, gc, 40, 0, 0, 20, 40, 40);
  std::vector<xt_test::Rect> rects;
  bool noExpose = false;
  for (auto& e : GraphicsEvents(c)) {
    if ((e[0] & 0x7F) == XCB_NO_EXPOSURE) {
      noExpose = true;
      continue;
    }
    uint16_t v[4];
    std::memcpy(v, e.data() + 8, 8);
    rects.push_back({v[0], v[1], v[2], v[3]});
  }
  EXPECT_FALSE(noExpose);
  // The hidden source 50..80 x 0..30 lands at 10..40 x 20..50; of it the
  // part inside the destination copy (y < 60) is reported.
  EXPECT_EQ(xt_test::BandedForm(rects), xt_test::BandedForm({{10, 20, 30, 30}}));
  // Background None: where the source was hidden the destination keeps its
  // pixels; the rest of the destination has the copied ones.
  std::vector<uint32_t> got = c.Get(win, 0, 0, 80, 60, 24);
  ASSERT_EQ(got.size(), start.size());
  for (int y = 20; y < 60; ++y)
    for (int x = 0; x < 40; ++x) {
      bool hidden = x >= 10 && y < 50;
      uint32_t want = hidden ? start[y * 80 + x] : start[(y - 20) * 80 + x + 40];
      ASSERT_EQ(got[y * 80 + x], want) << x << "," << y << (hidden ? " (source hidden)" : " (copied)");
    }
}

// ---- real clients ----

int RunClient(const Server& srv, std::vector<std::string> argv, int seconds, bool expectExit) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", srv.displayName().c_str(), 1);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    int devnull = open("/dev/null", 1);
    if (devnull >= 0) dup2(devnull, 1);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  for (int i = 0; i < seconds * 10; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    usleep(100000);
  }
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  return expectExit ? -1 : 0;  // still running after the time: it did not fail
}

TEST(RealClients, LogoEyesAndClockRunAgainstTheServer) {
  Server* srv = gServers.Get(0);
  ASSERT_TRUE(srv->ready());
  for (const char* prog : {"xlogo", "xeyes", "xclock"}) {
    if (access((std::string("/usr/bin/") + prog).c_str(), X_OK) != 0) continue;
    EXPECT_EQ(RunClient(*srv, {prog}, 2, false), 0) << prog << " stopped with an error";
  }
  EXPECT_TRUE(srv->alive());
}

TEST(RealClients, X11perfRunsToTheEnd) {
  if (access("/usr/bin/x11perf", X_OK) != 0) GTEST_SKIP() << "no x11perf";
  Server* srv = gServers.Get(0);
  ASSERT_TRUE(srv->ready());
  EXPECT_EQ(RunClient(*srv,
                      {"x11perf", "-repeat", "1", "-time", "1", "-rect10", "-rect100", "-seg10", "-copywinwin100",
                       "-copypixwin100", "-putimage100"},
                      240, true),
            0);
  EXPECT_TRUE(srv->alive());
}

}  // namespace
