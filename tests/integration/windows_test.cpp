// Windows and properties through libxcb: the tree, configuration and the
// structure events each client receives, properties with PropertyNotify,
// and the request errors.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

using namespace xt_harness;

namespace {

struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  explicit Conn(const Server& srv) {
    c = xcb_connect(srv.displayName().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
  xcb_window_t root() const { return screen->root; }
  xcb_window_t Window(xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t events = 0,
                      uint16_t border = 0) {
    xcb_window_t id = xcb_generate_id(c);
    uint32_t values[] = {screen->white_pixel, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, border, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    return id;
  }
  // Every event that has arrived by the time a round trip completes.
  std::vector<std::vector<uint8_t>> Events() {
    xcb_aux_sync_like();
    std::vector<std::vector<uint8_t>> out;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      out.emplace_back(reinterpret_cast<uint8_t*>(e), reinterpret_cast<uint8_t*>(e) + 32);
      free(e);
    }
    return out;
  }
  void xcb_aux_sync_like() {
    // A reply that every server gives: GetGeometry of the root.
    free(xcb_get_geometry_reply(c, xcb_get_geometry(c, root()), nullptr));
  }
  int ErrorOf(xcb_void_cookie_t ck) {
    xcb_generic_error_t* e = xcb_request_check(c, ck);
    int code = e ? e->error_code : 0;
    free(e);
    return code;
  }
};

std::vector<int> Types(const std::vector<std::vector<uint8_t>>& evs) {
  std::vector<int> t;
  for (auto& e : evs) t.push_back(e[0] & 0x7F);
  return t;
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = std::make_unique<Conn>(srv_);
    ASSERT_TRUE(keeper_->ok());
  }
  Server srv_;
  std::unique_ptr<Conn> keeper_;  // keeps the generation alive between clients
};

TEST_F(WindowsTest, TreeGeometryAndDestroyNotifyOrder) {
  Conn a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t top = a.Window(a.root(), 10, 20, 200, 100, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  xcb_window_t c1 = a.Window(top, 1, 2, 30, 40, 0, 2);
  xcb_window_t c2 = a.Window(top, 5, 5, 10, 10);
  xcb_window_t g = a.Window(c1, 0, 0, 5, 5);
  auto* tree = xcb_query_tree_reply(a.c, xcb_query_tree(a.c, top), nullptr);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->parent, a.root());
  ASSERT_EQ(xcb_query_tree_children_length(tree), 2);
  // Bottom of the stack first: c1 was created first, so it is below c2.
  EXPECT_EQ(xcb_query_tree_children(tree)[0], c1);
  EXPECT_EQ(xcb_query_tree_children(tree)[1], c2);
  free(tree);
  auto* geo = xcb_get_geometry_reply(a.c, xcb_get_geometry(a.c, c1), nullptr);
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->x, 1);
  EXPECT_EQ(geo->y, 2);
  EXPECT_EQ(geo->width, 30);
  EXPECT_EQ(geo->border_width, 2);
  EXPECT_EQ(geo->root, a.root());
  free(geo);
  auto evs = a.Events();
  EXPECT_EQ(Types(evs), (std::vector<int>{XCB_CREATE_NOTIFY, XCB_CREATE_NOTIFY}));
  xcb_destroy_window(a.c, c1);
  evs = a.Events();
  // The grandchild first, then c1, each a DestroyNotify on top for c1 only
  // (g's parent c1 selects nothing).
  ASSERT_EQ(Types(evs), (std::vector<int>{XCB_DESTROY_NOTIFY}));
  EXPECT_EQ(reinterpret_cast<xcb_destroy_notify_event_t*>(evs[0].data())->window, c1);
  // The grandchild went with it.
  EXPECT_EQ(a.ErrorOf(xcb_map_window_checked(a.c, g)), XCB_WINDOW);
}

TEST_F(WindowsTest, MapConfigureAndTheirEvents) {
  Conn a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t w = a.Window(a.root(), 0, 0, 50, 50, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  xcb_map_window(a.c, w);
  uint32_t cfg[] = {7, 8, 60};
  xcb_configure_window(a.c, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH, cfg);
  xcb_unmap_window(a.c, w);
  auto evs = a.Events();
  ASSERT_EQ(Types(evs), (std::vector<int>{XCB_MAP_NOTIFY, XCB_CONFIGURE_NOTIFY, XCB_UNMAP_NOTIFY}));
  auto* ce = reinterpret_cast<xcb_configure_notify_event_t*>(evs[1].data());
  EXPECT_EQ(ce->x, 7);
  EXPECT_EQ(ce->y, 8);
  EXPECT_EQ(ce->width, 60);
  EXPECT_EQ(ce->height, 50);
  uint32_t same[] = {7};
  // Errors: sibling without stack mode, width 0, a root window.
  uint32_t sib[] = {a.root()};
  EXPECT_EQ(a.ErrorOf(xcb_configure_window_checked(a.c, w, XCB_CONFIG_WINDOW_SIBLING, sib)), XCB_MATCH);
  uint32_t zero[] = {0};
  EXPECT_EQ(a.ErrorOf(xcb_configure_window_checked(a.c, w, XCB_CONFIG_WINDOW_WIDTH, zero)), XCB_VALUE);
  EXPECT_EQ(a.ErrorOf(xcb_configure_window_checked(a.c, a.root(), XCB_CONFIG_WINDOW_X, same)), 0);
}

TEST_F(WindowsTest, RedirectedMapGoesToTheRedirectingClient) {
  Conn wm(srv_), app(srv_);
  ASSERT_TRUE(wm.ok() && app.ok());
  xcb_window_t frame = wm.Window(wm.root(), 0, 0, 100, 100, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  wm.Events();
  xcb_window_t w = app.Window(frame, 0, 0, 10, 10, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  xcb_map_window(app.c, w);
  EXPECT_TRUE(app.Events().empty());
  auto evs = wm.Events();
  ASSERT_EQ(Types(evs), (std::vector<int>{XCB_MAP_REQUEST}));
  EXPECT_EQ(reinterpret_cast<xcb_map_request_event_t*>(evs[0].data())->window, w);
  auto* attrs = xcb_get_window_attributes_reply(app.c, xcb_get_window_attributes(app.c, w), nullptr);
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_UNMAPPED);
  free(attrs);
  // A second redirecting client is refused.
  uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
  EXPECT_EQ(app.ErrorOf(xcb_change_window_attributes_checked(app.c, frame, XCB_CW_EVENT_MASK, mask)), XCB_ACCESS);
  // The redirecting client maps it itself.
  xcb_map_window(wm.c, w);
  wm.Events();
  EXPECT_EQ(Types(app.Events()), (std::vector<int>{XCB_MAP_NOTIFY}));
}

TEST_F(WindowsTest, PropertiesAndPropertyNotify) {
  Conn a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t w = a.Window(a.root(), 0, 0, 10, 10, XCB_EVENT_MASK_PROPERTY_CHANGE);
  auto atom = [&](const char* n) {
    auto* r = xcb_intern_atom_reply(a.c, xcb_intern_atom(a.c, 0, strlen(n), n), nullptr);
    xcb_atom_t at = r->atom;
    free(r);
    return at;
  };
  xcb_atom_t p = atom("XT_PROP"), q = atom("XT_Q");
  xcb_change_property(a.c, XCB_PROP_MODE_REPLACE, w, p, XCB_ATOM_STRING, 8, 3, "abc");
  xcb_change_property(a.c, XCB_PROP_MODE_APPEND, w, p, XCB_ATOM_STRING, 8, 2, "de");
  xcb_change_property(a.c, XCB_PROP_MODE_PREPEND, w, p, XCB_ATOM_STRING, 8, 1, "Z");
  auto* g = xcb_get_property_reply(a.c, xcb_get_property(a.c, 0, w, p, XCB_ATOM_STRING, 1, 100), nullptr);
  ASSERT_NE(g, nullptr);
  // From offset 1 word (4 bytes): "Zabcde" -> "de".
  EXPECT_EQ(std::string(static_cast<char*>(xcb_get_property_value(g)), xcb_get_property_value_length(g)), "de");
  EXPECT_EQ(g->bytes_after, 0u);
  free(g);
  // The wrong type reports the length and no data.
  g = xcb_get_property_reply(a.c, xcb_get_property(a.c, 0, w, p, XCB_ATOM_INTEGER, 0, 100), nullptr);
  EXPECT_EQ(g->type, XCB_ATOM_STRING);
  EXPECT_EQ(g->bytes_after, 6u);
  EXPECT_EQ(xcb_get_property_value_length(g), 0);
  free(g);
  // An offset past the end is BadValue; offsets near 2^32 never wrap.
  xcb_generic_error_t* err = nullptr;
  free(xcb_get_property_reply(a.c, xcb_get_property(a.c, 0, w, p, 0, 0xFFFFFFFFu, 0xFFFFFFFFu), &err));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->error_code, XCB_VALUE);
  free(err);
  // Prepend with another format is BadMatch.
  EXPECT_EQ(a.ErrorOf(xcb_change_property_checked(a.c, XCB_PROP_MODE_PREPEND, w, p, XCB_ATOM_STRING, 16, 1, "xx")),
            XCB_MATCH);
  xcb_change_property(a.c, XCB_PROP_MODE_REPLACE, w, q, XCB_ATOM_CARDINAL, 32, 0, nullptr);
  auto* l = xcb_list_properties_reply(a.c, xcb_list_properties(a.c, w), nullptr);
  ASSERT_EQ(xcb_list_properties_atoms_length(l), 2);
  EXPECT_EQ(xcb_list_properties_atoms(l)[0], q);  // newest first
  free(l);
  xcb_atom_t names[] = {p, q};
  xcb_rotate_properties(a.c, w, 2, 1, names);
  g = xcb_get_property_reply(a.c, xcb_get_property(a.c, 1, w, q, 0, 0, 100), nullptr);
  EXPECT_EQ(g->type, XCB_ATOM_STRING);  // p's value now under q, deleted by this read
  free(g);
  auto evs = a.Events();
  int notifies = 0, deleted = 0;
  for (auto& e : evs)
    if ((e[0] & 0x7F) == XCB_PROPERTY_NOTIFY) {
      notifies++;
      if (reinterpret_cast<xcb_property_notify_event_t*>(e.data())->state == XCB_PROPERTY_DELETE) deleted++;
    }
  EXPECT_EQ(notifies, 3 + 1 + 2 + 1);
  EXPECT_EQ(deleted, 1);
  // A ChangeProperty whose data does not match its length: BadLength.
  xcb_void_cookie_t ck = xcb_change_property_checked(a.c, XCB_PROP_MODE_REPLACE, w, p, XCB_ATOM_STRING, 32,
                                                     0x20000000u, "abcd");
  EXPECT_EQ(a.ErrorOf(ck), XCB_LENGTH);
}

// The area of the Expose rectangles, which must tile the exposed region.
long ExposedArea(const std::vector<std::vector<uint8_t>>& evs, xcb_window_t w) {
  long area = 0;
  for (auto& e : evs)
    if ((e[0] & 0x7F) == XCB_EXPOSE) {
      auto* x = reinterpret_cast<const xcb_expose_event_t*>(e.data());
      if (x->window == w) area += long{x->width} * x->height;
    }
  return area;
}

TEST_F(WindowsTest, ExposuresOfMapUnmapAndRestack) {
  Conn a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t bottom = a.Window(a.root(), 0, 0, 100, 100, XCB_EVENT_MASK_EXPOSURE);
  xcb_window_t top = a.Window(a.root(), 50, 50, 100, 100, XCB_EVENT_MASK_EXPOSURE);
  xcb_map_window(a.c, bottom);
  auto evs = a.Events();
  EXPECT_EQ(ExposedArea(evs, bottom), 100 * 100);
  xcb_map_window(a.c, top);
  evs = a.Events();
  EXPECT_EQ(ExposedArea(evs, top), 100 * 100);
  EXPECT_EQ(ExposedArea(evs, bottom), 0);
  // Raising the bottom window exposes the part the top one covered.
  uint32_t above[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(a.c, bottom, XCB_CONFIG_WINDOW_STACK_MODE, above);
  evs = a.Events();
  EXPECT_EQ(ExposedArea(evs, bottom), 50 * 50);
  EXPECT_EQ(ExposedArea(evs, top), 0);
  // Unmapping the (now) top window exposes the rest of the other.
  xcb_unmap_window(a.c, bottom);
  evs = a.Events();
  EXPECT_EQ(ExposedArea(evs, top), 50 * 50);
  // The counts of one exposure run down to 0.
  int last = -1;
  for (auto& e : evs)
    if ((e[0] & 0x7F) == XCB_EXPOSE) last = reinterpret_cast<xcb_expose_event_t*>(e.data())->count;
  EXPECT_EQ(last, 0);
}

TEST_F(WindowsTest, ErrorsOfCreateWindow) {
  Conn a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t id = xcb_generate_id(a.c);
  EXPECT_EQ(a.ErrorOf(xcb_create_window_checked(a.c, 0, id, a.root(), 0, 0, 10, 10, 1, XCB_WINDOW_CLASS_INPUT_ONLY,
                                                0, 0, nullptr)),
            XCB_MATCH);
  EXPECT_EQ(a.ErrorOf(xcb_create_window_checked(a.c, 0, id, a.root(), 0, 0, 10, 10, 0, 3, 0, 0, nullptr)),
            XCB_VALUE);
  EXPECT_EQ(a.ErrorOf(xcb_create_window_checked(a.c, 0, id, a.root(), 0, 0, 0, 10, 0, 1, 0, 0, nullptr)),
            XCB_VALUE);
  EXPECT_EQ(a.ErrorOf(xcb_create_window_checked(a.c, 0, id, 0x1234, 0, 0, 10, 10, 0, 1, 0, 0, nullptr)),
            XCB_WINDOW);
  // Another client's ID range.
  EXPECT_EQ(a.ErrorOf(xcb_create_window_checked(a.c, 0, 5, a.root(), 0, 0, 10, 10, 0, 1, 0, 0, nullptr)),
            XCB_ID_CHOICE);
  // Destroying the root does nothing and is no error.
  EXPECT_EQ(a.ErrorOf(xcb_destroy_window_checked(a.c, a.root())), 0);
}

}  // namespace
