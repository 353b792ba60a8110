// Deep (40,000 nested windows) and wide (10,000 siblings) trees: created,
// mapped, moved, resized, restacked, unmapped and destroyed, and a client
// that leaves with such a tree, while the server stays up and answers.
#include <gtest/gtest.h>

#include <memory>

#include "xcb_client.h"

using namespace xt_harness;
using namespace xt_test;

namespace {

constexpr int kCount = 10000;
// Deeper than a recursive walk of the tree could go on the machine stack.
constexpr int kDeep = 40000;

class Trees : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = std::make_unique<XcbClient>(srv_);
    ASSERT_TRUE(keeper_->ok());
  }
  // Another client still gets its answers, and the server still runs.
  void ExpectServing() {
    XcbClient other(srv_);
    ASSERT_TRUE(other.ok());
    auto* g = xcb_get_geometry_reply(other.c, xcb_get_geometry(other.c, other.root()), nullptr);
    EXPECT_NE(g, nullptr);
    free(g);
    EXPECT_TRUE(srv_.alive());
  }
  Server srv_;
  std::unique_ptr<XcbClient> keeper_;
};

// A chain of n under top, each window at (1, 1) in its parent; the deepest
// last. Each has a backing pixel, so an optional record of its own, which
// spares the creation of each one a climb to the root.
std::vector<xcb_window_t> Chain(XcbClient& a, xcb_window_t top, uint32_t events, int n) {
  std::vector<xcb_window_t> chain;
  xcb_window_t parent = top;
  for (int i = 0; i < n; ++i) {
    xcb_window_t id = xcb_generate_id(a.c);
    uint32_t values[] = {a.screen->white_pixel, 1, events};
    xcb_create_window(a.c, XCB_COPY_FROM_PARENT, id, parent, 1, 1, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_BACKING_PIXEL | XCB_CW_EVENT_MASK, values);
    chain.push_back(parent = id);
  }
  for (xcb_window_t w : chain) xcb_map_window(a.c, w);
  return chain;
}

void Configure(XcbClient& a, xcb_window_t w, uint16_t mask, std::vector<uint32_t> values) {
  xcb_configure_window(a.c, w, mask, values.data());
  a.Sync();
}

TEST_F(Trees, DeepTree) {
  XcbClient a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t top = a.Window(a.root(), 0, 0, 300, 300);
  std::vector<xcb_window_t> chain = Chain(a, top, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE, kDeep);
  xcb_window_t cover = a.Window(a.root(), 100, 100, 50, 50);
  xcb_map_window(a.c, top);
  a.Sync();
  EXPECT_EQ(a.MapState(chain.back()), XCB_MAP_STATE_VIEWABLE);
  Configure(a, top, XCB_CONFIG_WINDOW_X, {10});
  Configure(a, top, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, {250, 260});
  // Partly covered, then uncovered: every window's visibility changes.
  xcb_map_window(a.c, cover);
  xcb_unmap_window(a.c, cover);
  Configure(a, top, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_BELOW});
  xcb_unmap_window(a.c, top);
  xcb_map_window(a.c, top);
  a.Events();
  auto* t = xcb_translate_coordinates_reply(
      a.c, xcb_translate_coordinates(a.c, chain[kCount - 1], a.root(), 0, 0), nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->dst_x, 10 + kCount);
  EXPECT_EQ(t->dst_y, kCount);
  free(t);
  // Reparenting the chain's upper half under the root and back.
  xcb_window_t mid = chain[kDeep / 2];
  xcb_reparent_window(a.c, mid, a.root(), 5, 5);
  xcb_reparent_window(a.c, mid, chain[kDeep / 2 - 1], 1, 1);
  a.Sync();
  EXPECT_EQ(a.Children(chain[kDeep / 2 - 1]), std::vector<xcb_window_t>{mid});
  ExpectServing();
  xcb_destroy_window(a.c, top);
  a.Sync();
  EXPECT_EQ(a.MapState(chain.front()), -1);
  ExpectServing();
}

TEST_F(Trees, WideTree) {
  XcbClient a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t top = a.Window(a.root(), 0, 0, 1000, 700);
  // A grid of small windows that do not overlap, then as many that all do.
  std::vector<xcb_window_t> kids;
  for (int i = 0; i < kCount; ++i)
    kids.push_back(a.Window(top, static_cast<int16_t>(i % 100 * 10), static_cast<int16_t>(i / 100 * 7), 10, 7,
                            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE));
  xcb_window_t heap = a.Window(a.root(), 0, 0, 400, 400);
  for (int i = 0; i < kCount; ++i)
    a.Window(heap, static_cast<int16_t>(i % 97 * 3), static_cast<int16_t>(i % 89 * 3), 40, 40,
             XCB_EVENT_MASK_EXPOSURE);
  for (xcb_window_t p : {top, heap}) {
    xcb_map_subwindows(a.c, p);
    xcb_map_window(a.c, p);
    a.Sync();
    Configure(a, p, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, {3, 4});
    Configure(a, p, XCB_CONFIG_WINDOW_WIDTH, {900});
    xcb_circulate_window(a.c, XCB_CIRCULATE_RAISE_LOWEST, p);
    xcb_circulate_window(a.c, XCB_CIRCULATE_LOWER_HIGHEST, p);
    a.Sync();
  }
  EXPECT_EQ(a.Children(top).size(), static_cast<size_t>(kCount));
  Configure(a, kids.front(), XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
  Configure(a, kids[kCount / 2], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
            {0, 0, XCB_STACK_MODE_ABOVE});
  EXPECT_EQ(a.Children(top).back(), kids[kCount / 2]);
  xcb_unmap_subwindows(a.c, top);
  xcb_map_subwindows(a.c, top);
  a.Events();
  ExpectServing();
  xcb_destroy_subwindows(a.c, top);
  xcb_destroy_window(a.c, heap);
  a.Sync();
  EXPECT_TRUE(a.Children(top).empty());
  ExpectServing();
}

TEST_F(Trees, ClientLeavingWithDeepAndWideTrees) {
  {
    XcbClient a(srv_);
    ASSERT_TRUE(a.ok());
    xcb_window_t deep = a.Window(a.root(), 0, 0, 300, 300);
    Chain(a, deep, 0, kDeep);
    xcb_window_t wide = a.Window(a.root(), 0, 0, 300, 300);
    for (int i = 0; i < kCount; ++i) a.Window(wide, static_cast<int16_t>(i % 300), 0, 5, 5);
    xcb_map_subwindows(a.c, wide);
    xcb_map_window(a.c, deep);
    xcb_map_window(a.c, wide);
    a.Sync();
  }
  // The server frees both trees as the client goes.
  for (int i = 0; i < 100 && keeper_->Children(keeper_->root()).size() > 0; ++i) keeper_->Sync();
  EXPECT_TRUE(keeper_->Children(keeper_->root()).empty());
  ExpectServing();
}

}  // namespace
