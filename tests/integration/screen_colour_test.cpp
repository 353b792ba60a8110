// The screen in the set-up block and the colour requests, through libxcb,
// on the 32-bit TrueColor display (with both pixmap formats of depth 24) and
// on the 8-bit palette display.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

using namespace xt_harness;

namespace {

// Tests start a server with chosen options, connect to it and compare what it announces and
// answers with fixed numbers. Conn holds one libxcb connection and its first screen. The REPLY
// macro sends a request, waits for it and hands back a Reply that owns the answer or holds the
// error's code and value. The set-up tests start a server of their own, while the Colours tests
// share one per kind of display, so they give back or leave behind nothing that a later test would
// trip over. The last part speaks the protocol as raw bytes, to run the same colour requests in
// both byte orders.
struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  explicit Conn(const Server& srv) {
    c = xcb_connect(srv.displayName().c_str(), nullptr);
    // xcb_connect hands back an object even when it fails, so the error has to be asked for. On
    // failure screen stays null, which makes ok() false; the destructor still has to release the
    // object.
    if (xcb_connection_has_error(c)) return;
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
  // The destructor disconnects, so a copy would close the same connection twice.
  Conn(const Conn&) = delete;
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
  // Needs a connection that passed ok(), since screen is null otherwise.
  xcb_colormap_t cmap() const { return screen->default_colormap; }
  // Takes the cookie of a _checked request and waits until the server has dealt with it. The
  // result is the protocol error code, or 0 when the request succeeded; free() accepts the null
  // pointer of that case.
  int ErrorOf(xcb_void_cookie_t ck) {
    xcb_generic_error_t* e = xcb_request_check(c, ck);
    int code = e ? e->error_code : 0;
    free(e);
    return code;
  }
  // A reply comes after the events the server sent before it, so once this returns those events
  // have been read and xcb_poll_for_event can find them.
  void Sync() { free(xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr)); }
};

// Owns the malloc'ed reply from libxcb. Either r is set, or r is null and error tells why; an
// error of 0 with a null r means the connection itself failed.
template <typename R>
struct Reply {
  R* r = nullptr;
  int error = 0;
  uint32_t badValue = 0;
  Reply(R* reply, xcb_generic_error_t* e) : r(reply) {
    if (e) {
      error = e->error_code;
      // The generic error keeps its 32-bit value here: the offending number for BadValue, the bad
      // id for errors such as BadColormap.
      badValue = e->resource_id;
      free(e);
    }
  }
  ~Reply() { free(r); }
  // Two copies would free the same reply. This also rules out moving, which is why REPLY returns a
  // unique_ptr.
  Reply(const Reply&) = delete;
  R* operator->() const { return r; }
  explicit operator bool() const { return r != nullptr; }
};

// Pastes the name into the request, the reply function and the reply type: lookup_color gives
// xcb_lookup_color, xcb_lookup_color_reply and xcb_lookup_color_reply_t. The lambda lets the error
// pointer be a local while the whole is still one expression. Since the result is a unique_ptr to
// a Reply, tests write *a to ask for success, a->error for the code and a->r for the fields.
#define REPLY(conn, name, ...)                                                                      \
  [&] {                                                                                             \
    xcb_generic_error_t* e_ = nullptr;                                                              \
    auto* r_ = xcb_##name##_reply((conn).c, xcb_##name((conn).c, __VA_ARGS__), &e_);                \
    return std::make_unique<Reply<xcb_##name##_reply_t>>(r_, e_);                                   \
  }()

// Copies out the visuals of one depth. The count tells two empty results apart: -1 when the screen
// does not list the depth, 0 when it lists the depth without visuals.
std::vector<xcb_visualtype_t> VisualsOfDepth(const xcb_screen_t* s, int depth, int* visualCount) {
  std::vector<xcb_visualtype_t> out;
  *visualCount = -1;
  for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != depth) continue;
    *visualCount = d.data->visuals_len;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) out.push_back(*v.data);
  }
  return out;
}

// The set-up block belongs to the connection, so the formats are copied into a vector.
std::vector<xcb_format_t> Formats(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_format_t* f = xcb_setup_pixmap_formats(setup);
  return std::vector<xcb_format_t>(f, f + xcb_setup_pixmap_formats_length(setup));
}

void ExpectFormat(const xcb_format_t& f, int depth, int bpp, int pad) {
  EXPECT_EQ(f.depth, depth);
  EXPECT_EQ(f.bits_per_pixel, bpp);
  EXPECT_EQ(f.scanline_pad, pad);
}

// What both kinds of display announce alike. It holds only for servers started from SetupServer(),
// which fixes the size and the backing store.
void ExpectCommonSetup(xcb_connection_t* c) {
  const xcb_setup_t* s = xcb_get_setup(c);
  EXPECT_EQ(s->image_byte_order, XCB_IMAGE_ORDER_MSB_FIRST);
  EXPECT_EQ(s->bitmap_format_bit_order, XCB_IMAGE_ORDER_MSB_FIRST);
  EXPECT_EQ(s->bitmap_format_scanline_unit, 8);
  EXPECT_EQ(s->bitmap_format_scanline_pad, 16);
  EXPECT_EQ(s->roots_len, 1);
  const xcb_screen_t* scr = xcb_setup_roots_iterator(s).data;
  EXPECT_EQ(scr->width_in_pixels, 1024);
  EXPECT_EQ(scr->height_in_pixels, 768);
  // The sizes agree with 96 dots per inch, fractions dropped: 1024 * 25.4 / 96 = 270.9 gives 270,
  // and 768 * 25.4 / 96 = 203.2 gives 203.
  EXPECT_EQ(scr->width_in_millimeters, 270);
  EXPECT_EQ(scr->height_in_millimeters, 203);
  EXPECT_EQ(scr->min_installed_maps, 1);
  EXPECT_EQ(scr->max_installed_maps, 1);
  EXPECT_EQ(scr->backing_stores, 2);
  EXPECT_NE(scr->default_colormap, 0u);
  // Depth 1 and the root's depth; the callers check the latter.
  EXPECT_EQ(scr->allowed_depths_len, 2);
  int n;
  EXPECT_TRUE(VisualsOfDepth(scr, 1, &n).empty());
  EXPECT_EQ(n, 0) << "depth 1 is offered without visuals";
}

// The size the common set-up expects, and backing store on (announced as
// Always).
ServerOptions SetupServer() {
  ServerOptions o;
  o.profile["DisplayWidth"] = "1024";
  o.profile["DisplayHeight"] = "768";
  o.profile["BackingStore"] = "1";
  return o;
}

TEST(ScreenSetup, TrueColorDisplay) {
  // Pixel32 may change only how many bits a depth 24 pixel takes in an image, 24 or 32; the depth,
  // the masks and the visuals have to stay the same.
  for (bool pixel32 : {false, true}) {
    ServerOptions o = SetupServer();
    if (pixel32) o.profile["Pixel32"] = "1";
    // Declared before the connection, so that the client disconnects before its server goes.
    Server srv(o);
    ASSERT_TRUE(srv.ready());
    Conn x(srv);
    ASSERT_TRUE(x.ok());
    ExpectCommonSetup(x.c);
    std::vector<xcb_format_t> f = Formats(x.c);
    ASSERT_EQ(f.size(), 2u);
    ExpectFormat(f[0], 1, 1, 16);
    ExpectFormat(f[1], 24, pixel32 ? 32 : 24, 32);
    EXPECT_EQ(x.screen->root_depth, 24);
    EXPECT_EQ(x.screen->white_pixel, 0xFFFFFFu);
    EXPECT_EQ(x.screen->black_pixel, 0u);
    int n;
    std::vector<xcb_visualtype_t> v = VisualsOfDepth(x.screen, 24, &n);
    ASSERT_EQ(v.size(), 2u);
    for (const auto& vis : v) {
      EXPECT_EQ(vis._class, XCB_VISUAL_CLASS_TRUE_COLOR);
      EXPECT_EQ(vis.bits_per_rgb_value, 8);
      EXPECT_EQ(vis.colormap_entries, 256);
      // Red lies in the lowest byte, so a pixel reads 0xBBGGRR. The pixel values expected in the
      // Colours tests follow from this.
      EXPECT_EQ(vis.red_mask, 0xFFu);
      EXPECT_EQ(vis.green_mask, 0xFF00u);
      EXPECT_EQ(vis.blue_mask, 0xFF0000u);
    }
    // The two visuals are alike in the fields checked above, so their ids are what tells them
    // apart; the root uses the first.
    EXPECT_NE(v[0].visual_id, v[1].visual_id);
    EXPECT_EQ(x.screen->root_visual, v[0].visual_id);
  }
}

// Builds on SetupServer(), so ExpectCommonSetup holds for this display as well.
ServerOptions PaletteDisplay() {
  ServerOptions o = SetupServer();
  o.env["XT_DISPLAY_DEPTH"] = "8";
  return o;
}

TEST(ScreenSetup, PaletteDisplay) {
  Server srv(PaletteDisplay());
  ASSERT_TRUE(srv.ready());
  Conn x(srv);
  ASSERT_TRUE(x.ok());
  ExpectCommonSetup(x.c);
  std::vector<xcb_format_t> f = Formats(x.c);
  ASSERT_EQ(f.size(), 2u);
  ExpectFormat(f[0], 1, 1, 16);
  ExpectFormat(f[1], 8, 8, 32);
  EXPECT_EQ(x.screen->root_depth, 8);
  EXPECT_EQ(x.screen->black_pixel, 0u);
  EXPECT_EQ(x.screen->white_pixel, 255u);
  int n;
  std::vector<xcb_visualtype_t> v = VisualsOfDepth(x.screen, 8, &n);
  ASSERT_EQ(v.size(), 12u);
  // Six classes, each twice in a row. The order matters because the root visual is expected to be
  // the first, a PseudoColor one.
  const int order[12] = {XCB_VISUAL_CLASS_PSEUDO_COLOR, XCB_VISUAL_CLASS_PSEUDO_COLOR, XCB_VISUAL_CLASS_DIRECT_COLOR,
                         XCB_VISUAL_CLASS_DIRECT_COLOR, XCB_VISUAL_CLASS_GRAY_SCALE,   XCB_VISUAL_CLASS_GRAY_SCALE,
                         XCB_VISUAL_CLASS_STATIC_GRAY,  XCB_VISUAL_CLASS_STATIC_GRAY,  XCB_VISUAL_CLASS_STATIC_COLOR,
                         XCB_VISUAL_CLASS_STATIC_COLOR, XCB_VISUAL_CLASS_TRUE_COLOR,   XCB_VISUAL_CLASS_TRUE_COLOR};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(v[i]._class, order[i]) << i;
    EXPECT_EQ(v[i].bits_per_rgb_value, 8);
    bool direct = order[i] == XCB_VISUAL_CLASS_DIRECT_COLOR || order[i] == XCB_VISUAL_CLASS_TRUE_COLOR;
    // A DirectColor or TrueColor pixel of 8 bits is split 3-3-2: red in bits 0 to 2, green in 3 to
    // 5, blue in 6 and 7. The entries count the values of the widest part, 2^3 = 8; for the other
    // classes the whole pixel is the index, which gives 256.
    EXPECT_EQ(v[i].colormap_entries, direct ? 8 : 256) << i;
    if (direct) {
      EXPECT_EQ(v[i].red_mask, 0x07u);
      EXPECT_EQ(v[i].green_mask, 0x38u);
      EXPECT_EQ(v[i].blue_mask, 0xC0u);
    }
  }
  EXPECT_EQ(x.screen->root_visual, v[0].visual_id);
  // One map can be installed at a time, and at the start it must be the default one.
  auto installed = REPLY(x, list_installed_colormaps, x.screen->root);
  ASSERT_TRUE(*installed);
  ASSERT_EQ(xcb_list_installed_colormaps_cmaps_length(installed->r), 1);
  EXPECT_EQ(xcb_list_installed_colormaps_cmaps(installed->r)[0], x.cmap());
}

// The parameter picks the display: true for the palette, false for TrueColor. Tests with the same
// parameter share a server, so a colour or map left allocated by a connected client would be seen
// by the others.
class Colours : public ::testing::TestWithParam<bool> {
 protected:
  // Indexed by the parameter: 0 for TrueColor, 1 for the palette. Each server is started by the
  // first test that asks for it.
  static Server* servers_[2];
  static Server* Get(bool palette) {
    if (!servers_[palette]) servers_[palette] = new Server(palette ? PaletteDisplay() : ServerOptions{});
    return servers_[palette];
  }
  // Runs once after the suite's last test. The pointers are reset so that Get() would start afresh
  // if the suite is run again in the same process.
  static void TearDownTestSuite() {
    for (Server*& s : servers_) {
      delete s;
      s = nullptr;
    }
  }
  void SetUp() override {
    srv_ = Get(GetParam());
    // A fatal failure here makes GoogleTest skip the test body, so the tests need not check the
    // server again.
    ASSERT_TRUE(srv_->ready());
  }
  bool palette() const { return GetParam(); }
  Server* srv_ = nullptr;
};
Server* Colours::servers_[2] = {nullptr, nullptr};

TEST_P(Colours, NamedColoursComeFromTheDatabase) {
  Conn x(*srv_);
  ASSERT_TRUE(x.ok());
  const char* red = "red";
  auto a = REPLY(x, alloc_named_color, x.cmap(), 3, red);
  ASSERT_TRUE(*a) << a->error;
  // The exact colour is the database's 8-bit value moved to the high byte, 255 << 8 = 0xFF00. The
  // visual colour is what the display shows, with the byte repeated: 255 * 257 = 0xFFFF.
  EXPECT_EQ(a->r->exact_red, 0xFF00);
  EXPECT_EQ(a->r->exact_green, 0);
  EXPECT_EQ(a->r->visual_red, 0xFFFF);
  if (!palette()) {
    EXPECT_EQ(a->r->pixel, 0x0000FFu);
  }
  uint32_t pixel = a->r->pixel;
  auto q = REPLY(x, query_colors, x.cmap(), 1, &pixel);
  ASSERT_TRUE(*q);
  EXPECT_EQ(xcb_query_colors_colors(q->r)[0].red, 0xFFFF);
  // Case does not matter but spaces do: the spelling with both spaces is known, while "darkslate
  // gray" below, with one, must fail.
  std::vector<std::string> names = {"DarkSlateGray", "darkslategray", "DARKSLATEGRAY", "Dark Slate Gray"};
  for (const std::string& n : names) {
    auto l = REPLY(x, lookup_color, x.cmap(), static_cast<uint16_t>(n.size()), n.c_str());
    ASSERT_TRUE(*l) << n;
    EXPECT_EQ(l->r->exact_red, 47 << 8);
    EXPECT_EQ(l->r->exact_green, 79 << 8);
    // 79 * 257 = 0x4F4F, the byte 0x4F in both halves, against 0x4F00 for the exact value.
    EXPECT_EQ(l->r->visual_green, 79 * 257);
  }
  for (const char* bad : {"darkslate gray", "no such colour"}) {
    auto l = REPLY(x, lookup_color, x.cmap(), static_cast<uint16_t>(strlen(bad)), bad);
    EXPECT_EQ(l->error, XCB_NAME) << bad;
    auto b = REPLY(x, alloc_named_color, x.cmap(), static_cast<uint16_t>(strlen(bad)), bad);
    EXPECT_EQ(b->error, XCB_NAME) << bad;
  }
  // The name is a known one, so the error can only come from the colormap id.
  auto bad = REPLY(x, lookup_color, 0x12345678, 3, red);
  EXPECT_EQ(bad->error, XCB_COLORMAP);
}

TEST_P(Colours, AllocColorRoundsAndQueryColorsAnswers) {
  Conn x(*srv_);
  ASSERT_TRUE(x.ok());
  auto a = REPLY(x, alloc_color, x.cmap(), 0x1234, 0x5678, 0x9ABC);
  ASSERT_TRUE(*a);
  // Each component keeps its high byte, which is then repeated: 0x1234 becomes 0x12 and reads back
  // as 0x1212.
  EXPECT_EQ(a->r->red, 0x1212);
  EXPECT_EQ(a->r->green, 0x5656);
  EXPECT_EQ(a->r->blue, 0x9A9A);
  if (!palette()) {
    // Blue 0x9A, green 0x56 and red 0x12, from the high byte to the low one.
    EXPECT_EQ(a->r->pixel, 0x9A5612u);
  }
  // The second pixel was not allocated here. On the palette it is a cell expected to be free,
  // which reads as black; on TrueColor the colour follows from the pixel's bits, so 0x000080 reads
  // as red 0x8080.
  std::vector<uint32_t> pixels = {a->r->pixel, palette() ? 200u : 0x000080u};
  auto q = REPLY(x, query_colors, x.cmap(), 2, pixels.data());
  ASSERT_TRUE(*q);
  ASSERT_EQ(xcb_query_colors_colors_length(q->r), 2);
  xcb_rgb_t* c = xcb_query_colors_colors(q->r);
  EXPECT_EQ(c[0].green, 0x5656);
  if (palette()) {
    EXPECT_EQ(c[1].red | c[1].green | c[1].blue, 0) << "a free cell";
  } else {
    EXPECT_EQ(c[1].red, 0x8080);
  }
  // Just outside the pixel's range: a palette pixel ends at 255, a TrueColor one at 0xFFFFFF. The
  // error must carry the pixel itself.
  uint32_t out = palette() ? 300 : 0x1000000;
  auto e = REPLY(x, query_colors, x.cmap(), 1, &out);
  EXPECT_EQ(e->error, XCB_VALUE);
  EXPECT_EQ(e->badValue, out);
  // A pixel this client never allocated.
  uint32_t mine = a->r->pixel, other = palette() ? 201 : 0x010203;
  EXPECT_EQ(x.ErrorOf(xcb_free_colors_checked(x.c, x.cmap(), 0, 1, &other)), XCB_ACCESS);
  // Gives the colour back after the refused call, which also shows that the refusal left this
  // client's own allocation in place.
  EXPECT_EQ(x.ErrorOf(xcb_free_colors_checked(x.c, x.cmap(), 0, 1, &mine)), 0);
}

TEST_P(Colours, ReadWriteCellsBelongToTheirClient) {
  if (!palette()) {
    Conn x(*srv_);
    auto r = REPLY(x, alloc_color_cells, 0, x.cmap(), 1, 0);
    EXPECT_EQ(r->error, XCB_ALLOC) << "a TrueColor map has no writable cells";
    return;
  }
  // Kept open so that the generation goes on when the others leave.
  Conn keeper(*srv_);
  ASSERT_TRUE(keeper.ok());
  // Outlives the block below, since the cell number is compared again after its owner has
  // disconnected.
  uint32_t pixel;
  {
    Conn a(*srv_);
    Conn b(*srv_);
    ASSERT_TRUE(a.ok() && b.ok());
    auto cells = REPLY(a, alloc_color_cells, 0, a.cmap(), 1, 0);
    ASSERT_TRUE(*cells);
    ASSERT_EQ(xcb_alloc_color_cells_pixels_length(cells->r), 1);
    pixel = xcb_alloc_color_cells_pixels(cells->r)[0];
    // Drawn with the cell before its colour is stored.
    xcb_pixmap_t pm = xcb_generate_id(a.c);
    xcb_create_pixmap(a.c, 8, pm, a.screen->root, 4, 1);
    xcb_gcontext_t gc = xcb_generate_id(a.c);
    uint32_t fg = pixel;
    xcb_create_gc(a.c, gc, pm, XCB_GC_FOREGROUND, &fg);
    xcb_rectangle_t all{0, 0, 4, 1};
    xcb_poly_fill_rectangle(a.c, pm, gc, 1, &all);
    // Green 0x8000 keeps its high byte 0x80, so the other client reads 0x8080 below.
    xcb_coloritem_t item{pixel, 0x1000, 0x8000, 0xF000, XCB_COLOR_FLAG_RED | XCB_COLOR_FLAG_GREEN | XCB_COLOR_FLAG_BLUE, 0};
    EXPECT_EQ(a.ErrorOf(xcb_store_colors_checked(a.c, a.cmap(), 1, &item)), 0);
    // GetImage must return the cell number, not the colour: storing a colour changes the palette
    // and leaves the pixmap's contents alone.
    auto img = REPLY(a, get_image, XCB_IMAGE_FORMAT_Z_PIXMAP, pm, 0, 0, 4, 1, ~0u);
    ASSERT_TRUE(*img) << img->error;
    EXPECT_EQ(xcb_get_image_data(img->r)[0], pixel) << "the pixel value stays";
    EXPECT_EQ(xcb_get_image_data(img->r)[3], pixel);
    // Asked by the client that does not own the cell: the colour is visible to both, but freeing
    // it is refused.
    auto q = REPLY(b, query_colors, b.cmap(), 1, &pixel);
    ASSERT_TRUE(*q);
    EXPECT_EQ(xcb_query_colors_colors(q->r)[0].green, 0x8080);
    EXPECT_EQ(b.ErrorOf(xcb_free_colors_checked(b.c, b.cmap(), 0, 1, &pixel)), XCB_ACCESS);
    // Named stores go into the same cell; read-only cells take none.
    EXPECT_EQ(b.ErrorOf(xcb_store_named_color_checked(b.c, XCB_COLOR_FLAG_BLUE, b.cmap(), pixel, 4, "navy")), 0);
    // Pixel 0 is the screen's black, a read-only cell, so storing into it is an access error.
    uint32_t black = 0;
    xcb_coloritem_t ro{black, 1, 1, 1, XCB_COLOR_FLAG_RED, 0};
    EXPECT_EQ(b.ErrorOf(xcb_store_colors_checked(b.c, b.cmap(), 1, &ro)), XCB_ACCESS);
    // Asking for zero colours is a bad value, not an empty success.
    auto none = REPLY(b, alloc_color_cells, 0, b.cmap(), 0, 0);
    EXPECT_EQ(none->error, XCB_VALUE);
  }
  // The owner went: its cell is free again, the lowest one.
  Conn c(*srv_);
  auto again = REPLY(c, alloc_color_cells, 0, c.cmap(), 1, 0);
  ASSERT_TRUE(*again);
  EXPECT_EQ(xcb_alloc_color_cells_pixels(again->r)[0], pixel);
  // Leaves the shared server's palette as it was found.
  EXPECT_EQ(c.ErrorOf(xcb_free_colors_checked(c.c, c.cmap(), 0, 1, &pixel)), 0);
}

TEST_P(Colours, ColormapsAndTheirWindows) {
  // The TrueColor run ends here and counts as passed.
  if (!palette()) return;
  Conn x(*srv_);
  ASSERT_TRUE(x.ok());
  xcb_colormap_t cm = xcb_generate_id(x.c);
  EXPECT_EQ(x.ErrorOf(xcb_create_colormap_checked(x.c, XCB_COLORMAP_ALLOC_NONE, cm, x.screen->root,
                                                  x.screen->root_visual)),
            0);
  // The alloc byte can be 0 (AllocNone) or 1 (AllocAll); 2 is the first value outside.
  EXPECT_EQ(x.ErrorOf(xcb_create_colormap_checked(x.c, 2, xcb_generate_id(x.c), x.screen->root, x.screen->root_visual)),
            XCB_VALUE);
  xcb_window_t w = xcb_generate_id(x.c);
  // The values must stand in the order of their mask bits: the event mask's bit is lower than the
  // colormap's.
  uint32_t values[] = {XCB_EVENT_MASK_COLOR_MAP_CHANGE, cm};
  xcb_create_window(x.c, XCB_COPY_FROM_PARENT, w, x.screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    x.screen->root_visual, XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
  // With room for one installed map, this one takes the default map's place, and the window using
  // it is to be told.
  EXPECT_EQ(x.ErrorOf(xcb_install_colormap_checked(x.c, cm)), 0);
  auto installed = REPLY(x, list_installed_colormaps, x.screen->root);
  ASSERT_TRUE(*installed);
  EXPECT_EQ(xcb_list_installed_colormaps_cmaps(installed->r)[0], cm);
  // Freeing the map does three things checked below: the window's colormap becomes None, the
  // default map is installed again and the id stops being valid.
  EXPECT_EQ(x.ErrorOf(xcb_free_colormap_checked(x.c, cm)), 0);
  EXPECT_EQ(x.ErrorOf(xcb_free_colormap_checked(x.c, x.cmap())), 0) << "the default map is left alone";
  // Must come before the polling loop, which stops at the first empty queue and would otherwise
  // miss notices still on their way.
  x.Sync();
  bool installedSeen = false, freedSeen = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
    if ((e->response_type & 0x7F) == XCB_COLORMAP_NOTIFY) {
      auto* n = reinterpret_cast<xcb_colormap_notify_event_t*>(e);
      EXPECT_EQ(n->window, w);
      // The two notices differ in _new: set when the window's colormap attribute changed, here to
      // None, and clear when a map was installed or uninstalled.
      if (n->_new && n->colormap == 0) freedSeen = true;
      if (!n->_new && n->state == XCB_COLORMAP_STATE_INSTALLED && n->colormap == cm) installedSeen = true;
    }
    free(e);
  }
  EXPECT_TRUE(installedSeen);
  EXPECT_TRUE(freedSeen);
  auto back = REPLY(x, list_installed_colormaps, x.screen->root);
  ASSERT_TRUE(*back);
  EXPECT_EQ(xcb_list_installed_colormaps_cmaps(back->r)[0], x.cmap()) << "the default map is installed again";
  auto gone = REPLY(x, alloc_color, cm, 0, 0, 0);
  EXPECT_EQ(gone->error, XCB_COLORMAP);
}

// CreateColormap's errors: a visual the screen does not have is a mismatch,
// as is AllocAll on a static visual; only a bad alloc byte is a bad value.
TEST_P(Colours, CreateColormapErrorsAreTheProtocols) {
  Conn x(*srv_);
  ASSERT_TRUE(x.ok());
  xcb_visualid_t staticVisual = 0, dynamicVisual = 0;
  // The class numbers alternate: odd ones (GrayScale 1, PseudoColor 3, DirectColor 5) are dynamic,
  // even ones static. The last visual of each sort is kept; an id stays 0 if the display has none,
  // as with dynamic visuals on TrueColor.
  for (auto d = xcb_screen_allowed_depths_iterator(x.screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      (v.data->_class & 1 ? dynamicVisual : staticVisual) = v.data->visual_id;
  // An error of 0 means the request must succeed. The row with both a bad alloc byte and an
  // unknown visual fixes which is reported: the alloc byte.
  struct Case {
    const char* what;
    uint8_t alloc;
    xcb_visualid_t visual;
    uint8_t error;
    bool present = true;  // false: the display has no visual of that class
  } cases[] = {
      {"the root visual", XCB_COLORMAP_ALLOC_NONE, x.screen->root_visual, 0},
      {"a visual no screen has", XCB_COLORMAP_ALLOC_NONE, 0x7fff0001, XCB_MATCH},
      {"visual None", XCB_COLORMAP_ALLOC_NONE, 0, XCB_MATCH},
      {"alloc 2", 2, x.screen->root_visual, XCB_VALUE},
      {"alloc 2 and a visual no screen has", 2, 0x7fff0001, XCB_VALUE},
      {"AllocAll on a static visual", XCB_COLORMAP_ALLOC_ALL, staticVisual, XCB_MATCH, staticVisual != 0},
      {"AllocAll on a dynamic visual", XCB_COLORMAP_ALLOC_ALL, dynamicVisual, 0, dynamicVisual != 0},
  };
  for (const Case& c : cases) {
    if (!c.present) continue;
    xcb_colormap_t cm = xcb_generate_id(x.c);
    // ErrorOf() would drop the value, and the BadValue rows need it to see that the alloc byte is
    // the one blamed.
    xcb_generic_error_t* e =
        xcb_request_check(x.c, xcb_create_colormap_checked(x.c, c.alloc, cm, x.screen->root, c.visual));
    EXPECT_EQ(e ? e->error_code : 0, c.error) << c.what;
    if (e && e->error_code == XCB_VALUE) {
      EXPECT_EQ(e->resource_id, c.alloc) << c.what;
    }
    free(e);
    // A map exists only after a success, and it is freed here.
    if (!c.error) {
      EXPECT_EQ(x.ErrorOf(xcb_free_colormap_checked(x.c, cm)), 0) << c.what;
    }
  }
}

// Bool() runs each test with false and then true; the lambda turns the parameter into the last
// part of the test's name.
INSTANTIATE_TEST_SUITE_P(Displays, Colours, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Palette" : "TrueColor"; });

}  // namespace

#include "rawx.h"

namespace {

// The default colormap from the raw set-up block.
uint32_t DefaultColormapOf(const RawX& x) {
  // Needs a finished handshake. The offsets leave out the reply's first 8 bytes: the vendor's
  // length is at 16, the number of formats at 21 and the vendor string starts at 32.
  const auto& s = x.setup();
  uint32_t vendor = x.Get16(s.data() + 16);
  // The first screen follows the vendor string, padded to 4 bytes, and the formats of 8 bytes
  // each. With a vendor of 10 bytes and 2 formats that is 32 + 12 + 16 = 60; the colormap comes
  // after the root window's id, at 64.
  uint32_t off = 32 + ((vendor + 3) & ~3u) + 8u * s[21];
  return x.Get32(s.data() + off + 4);
}

TEST(ColourByteOrder, ClientsOfEitherOrderGetTheSameAnswers) {
  Server srv(PaletteDisplay());
  ASSERT_TRUE(srv.ready());
  // 'l' and 'B' are the protocol's marks for little and big endian clients. Both talk to the same
  // server and expect the same numbers.
  for (char order : {'l', 'B'}) {
    RawX x(srv.display(), order);
    ASSERT_EQ(x.Handshake(), 1) << order;
    uint32_t cmap = DefaultColormapOf(x);
    std::vector<uint8_t> body;
    x.Put32(body, cmap);
    x.Put16(body, 0x1234);
    x.Put16(body, 0x5678);
    x.Put16(body, 0x9ABC);
    x.Put16(body, 0);
    // AllocColor, with the components used in the libxcb test above. Its reply has red at 8, green
    // at 10, blue at 12 and the pixel at 16.
    ASSERT_TRUE(x.Send(x.Request(84, 0, body)));
    std::vector<uint8_t> rep;
    ASSERT_TRUE(x.ReadReplyOrError(rep));
    ASSERT_EQ(rep[0], 1) << order;
    EXPECT_EQ(x.Get16(rep.data() + 8), 0x1212) << order;
    EXPECT_EQ(x.Get16(rep.data() + 12), 0x9A9A) << order;
    uint32_t pixel = x.Get32(rep.data() + 16);
    body.clear();
    x.Put32(body, cmap);
    x.Put16(body, 2);  // colours
    x.Put16(body, 1);  // planes
    // AllocColorCells with contiguous set. Two colours and one plane take 2 * 2^1 = 4 cells; the
    // reply lists two pixels, at 32 and 36, and then the mask at 40, hence a length of 3 words.
    ASSERT_TRUE(x.Send(x.Request(86, 1, body)));
    ASSERT_TRUE(x.ReadReplyOrError(rep));
    ASSERT_EQ(rep[0], 1) << order;
    EXPECT_EQ(x.Get32(rep.data() + 4), 3u);
    EXPECT_EQ(x.Get16(rep.data() + 8), 2);
    EXPECT_EQ(x.Get16(rep.data() + 10), 1);
    EXPECT_EQ(x.Get32(rep.data() + 40), 1u) << "the plane mask";
    body.clear();
    x.Put32(body, cmap);
    x.Put32(body, pixel);
    // One bad pixel makes the whole QueryColors fail, although the first is valid, and the error
    // names 300.
    x.Put32(body, 300);
    ASSERT_TRUE(x.Send(x.Request(91, 0, body)));
    ASSERT_TRUE(x.ReadReplyOrError(rep));
    EXPECT_EQ(rep[0], 0) << "pixel 300 is BadValue";
    EXPECT_EQ(rep[1], 2);
    EXPECT_EQ(x.Get32(rep.data() + 4), 300u);
    // Cuts off the bad pixel: the colormap and the valid pixel are 4 bytes each.
    body.resize(8);
    ASSERT_TRUE(x.Send(x.Request(91, 0, body)));
    ASSERT_TRUE(x.ReadReplyOrError(rep));
    ASSERT_EQ(rep[0], 1);
    EXPECT_EQ(x.Get16(rep.data() + 8), 1);
    // Colours start at 32 and green is the second 16-bit field of each: 0x5678 was rounded to
    // 0x5656.
    EXPECT_EQ(x.Get16(rep.data() + 32 + 2), 0x5656) << order;
    // ListInstalledColormaps; the lambda builds its body, the root window's id, in place. The
    // reply has the count at 8 and the ids from 32 on.
    ASSERT_TRUE(x.Send(x.Request(83, 0, [&] {
      std::vector<uint8_t> b;
      x.Put32(b, x.rootWindow());
      return b;
    }())));
    ASSERT_TRUE(x.ReadReplyOrError(rep));
    ASSERT_EQ(rep[0], 1);
    EXPECT_EQ(x.Get16(rep.data() + 8), 1);
    EXPECT_EQ(x.Get32(rep.data() + 32), cmap) << order;
  }
}

}  // namespace
