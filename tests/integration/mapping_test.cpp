// Mapping and unmapping overlapping windows: MapNotify, UnmapNotify, the
// Expose rectangles of what comes into view and VisibilityNotify; the
// redirection of map, configure and circulate requests to the client that
// holds SubstructureRedirect; ReparentWindow.
#include <gtest/gtest.h>

#include <memory>

#include "xcb_client.h"

using namespace xt_harness;
using namespace xt_test;

namespace {

// Each test gets its own server and clients, sends requests through client a_ and compares the
// events, turned into strings with window names, against exact ordered lists. Child() creates and
// names the windows, Creator() reads what a_ received and Observer() what arrived through P. Each
// read takes the events received so far, so a check covers what happened since the last one. Setup
// events must therefore be drained before the first request under test. Where two connections are
// involved, one is synced before the other acts, because X orders requests only within a
// connection.
constexpr uint32_t kChildEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE;

// A parent P (mapped, 500x300 at 10,20) of client a; an observer selects
// SubstructureNotify on P.
class MapUnmap : public ::testing::Test {
 protected:
  void SetUp() override {
    // keeper_ sends no request in these tests and just holds a connection open beside the others.
    keeper_ = std::make_unique<XcbClient>(srv_);
    a_ = std::make_unique<XcbClient>(srv_);
    obs_ = std::make_unique<XcbClient>(srv_);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the clients
    // unchecked.
    ASSERT_TRUE(keeper_->ok() && a_->ok() && obs_->ok());
    // P selects no events for a_, so the creator's lists hold lines about the children and not
    // about P.
    p_ = Child("P", a_->root(), 10, 20, 500, 300, 0);
    xcb_map_window(a_->c, p_);
    // The observer names P on another connection, so P must exist on the server before its Select
    // is handled.
    a_->Sync();
    obs_->Select(p_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    Drain();
  }
  // Creates a window that stays unmapped until a test maps it. The position is relative to the
  // parent, and the name is recorded both for printing events and for looking up the id.
  xcb_window_t Child(const char* name, xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                     uint32_t events = kChildEvents) {
    xcb_window_t id = a_->Window(parent, x, y, w, h, events);
    names_.Name(id, name);
    ids_[name] = id;
    return id;
  }
  void Drain() {
    a_->Events();
    obs_->Events();
  }
  std::vector<std::string> Creator() { return names_.Describe(a_->Events()); }
  std::vector<std::string> Observer() { return names_.Describe(obs_->Events()); }

  // Declared before the clients, so it is destroyed after them and they disconnect from a server
  // that still exists.
  Server srv_;
  std::unique_ptr<XcbClient> keeper_, a_, obs_;
  xcb_window_t p_ = 0;
  // Looked up with operator[], which gives 0 for a name that Child() never registered.
  std::map<std::string, xcb_window_t> ids_;
  EventNames names_;
};

struct Step {
  const char* op;  // "map" or "unmap"
  const char* window;
  // An empty list marks a request that changes nothing, and then the observer must stay silent
  // too.
  std::vector<std::string> events;  // the creator's; the observer gets the Map/Unmap line on P
};

// The steps share one set of windows and build on each other, so their order matters.
TEST_F(MapUnmap, ExposuresAndVisibilityOfOverlappingWindows) {
  // A, B and C overlap in a staircase, C on top; E covers D wholly.
  Child("A", p_, 0, 0, 100, 100);
  // In P's coordinates A spans 0..100, B 50..150 and C 120..220 on both axes. B hides A's lower
  // right 50x50 and C hides B's lower right 30x30, while C and A do not touch.
  Child("B", p_, 50, 50, 100, 100);
  Child("C", p_, 120, 120, 100, 100);
  Child("D", p_, 300, 0, 50, 50);
  // A new window goes on top of its siblings, and mapping does not restack. E therefore covers D,
  // and B comes up below C although it is mapped later.
  Child("E", p_, 290, 0, 80, 80);
  Drain();
  // B's Expose is 100x100 less the 30x30 under C: a full band 100x70 at the top, then 70x30 to the
  // left of the corner. Unmapping B uncovers 50x50 of A at 50,50, and unmapping C uncovers no
  // sibling, so just the UnmapNotify arrives.
  const Step steps[] = {
      {"map", "A", {"Map A on A", "Visibility A Unobscured", "Expose A 0,0 100x100"}},
      {"map", "C", {"Map C on C", "Visibility C Unobscured", "Expose C 0,0 100x100"}},
      // B comes up under C and over A: it is exposed less C's corner.
      {"map", "B",
       {"Map B on B", "Visibility B PartiallyObscured", "Visibility A PartiallyObscured",
        "Expose B 0,0 100x70+0,70 70x30"}},
      {"map", "D", {"Map D on D", "Visibility D Unobscured", "Expose D 0,0 50x50"}},
      {"map", "E", {"Map E on E", "Visibility E Unobscured", "Visibility D FullyObscured", "Expose E 0,0 80x80"}},
      {"unmap", "E", {"Unmap E on E", "Visibility D Unobscured", "Expose D 0,0 50x50"}},
      {"unmap", "B", {"Unmap B on B", "Visibility A Unobscured", "Expose A 50,50 50x50"}},
      {"unmap", "C", {"Unmap C on C"}},
      {"map", "C", {"Map C on C", "Visibility C Unobscured", "Expose C 0,0 100x100"}},
      {"map", "A", {}},  // already mapped
      {"unmap", "B", {}},  // already unmapped
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + s.window);
    bool map = std::string(s.op) == "map";
    if (map)
      xcb_map_window(a_->c, ids_[s.window]);
    else
      xcb_unmap_window(a_->c, ids_[s.window]);
    // The creator is read first because the request went out on its connection; the observer's
    // connection has no order relative to it.
    EXPECT_EQ(Creator(), s.events);
    std::vector<std::string> obs;
    // SubstructureNotify reports the same change on the parent and carries no Expose or Visibility
    // lines.
    if (!s.events.empty()) obs.push_back(std::string(map ? "Map " : "Unmap ") + s.window + " on P");
    EXPECT_EQ(Observer(), obs);
  }
}

TEST_F(MapUnmap, MappingAParentExposesItsMappedChildren) {
  xcb_window_t q = Child("Q", p_, 200, 150, 60, 60);
  xcb_window_t q1 = Child("Q1", q, 0, 0, 20, 20);
  // Q2 is created later and so lies above Q1, covering the 10x10 at Q1's lower right.
  Child("Q2", q, 10, 10, 20, 20);
  xcb_map_subwindows(a_->c, q);
  // Mapped under an unmapped parent: MapNotify only.
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Map Q2 on Q2", "Map Q1 on Q1"}));
  xcb_map_window(a_->c, q);
  // Visibility ignores a window's own children, so Q is unobscured, but its Expose leaves out the
  // area they cover. Q1 and Q2 together take 700 of 3600 pixels, and the five rectangles add up to
  // the other 2900, band by band from the top.
  EXPECT_EQ(Creator(), (std::vector<std::string>{
                           "Map Q on Q", "Visibility Q Unobscured", "Visibility Q2 Unobscured",
                           "Visibility Q1 PartiallyObscured",
                           "Expose Q 20,0 40x10+30,10 30x10+0,20 10x10+30,20 30x10+0,30 60x30",
                           "Expose Q2 0,0 20x20", "Expose Q1 0,0 20x10+0,10 10x10"}));
  // The children stay mapped and merely stop being viewable, which sends them no UnmapNotify.
  xcb_unmap_window(a_->c, q);
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Unmap Q on Q"}));
  // A mapped child of an unmapped window: UnmapNotify and nothing else;
  // mapped again under it: MapNotify and nothing else.
  xcb_unmap_window(a_->c, q1);
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Unmap Q1 on Q1"}));
  xcb_map_window(a_->c, q1);
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Map Q1 on Q1"}));
  EXPECT_EQ(a_->MapState(q1), XCB_MAP_STATE_UNVIEWABLE);
}

TEST_F(MapUnmap, MapSubwindowsTopFirstUnmapSubwindowsBottomFirst) {
  // The windows lie exactly on one another and select just StructureNotify, which keeps Expose and
  // Visibility lines out of the lists. X3 is created last and is on top.
  for (const char* n : {"X1", "X2", "X3"}) Child(n, p_, 0, 0, 10, 10, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  Drain();
  xcb_map_subwindows(a_->c, p_);
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Map X3 on X3", "Map X2 on X2", "Map X1 on X1"}));
  EXPECT_EQ(Observer(), (std::vector<std::string>{"Map X3 on P", "Map X2 on P", "Map X1 on P"}));
  xcb_unmap_subwindows(a_->c, p_);
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Unmap X1 on X1", "Unmap X2 on X2", "Unmap X3 on X3"}));
  EXPECT_EQ(Observer(), (std::vector<std::string>{"Unmap X1 on P", "Unmap X2 on P", "Unmap X3 on P"}));
  for (const char* n : {"X1", "X2", "X3"}) EXPECT_EQ(a_->MapState(ids_[n]), XCB_MAP_STATE_UNMAPPED);
}

TEST_F(MapUnmap, RedirectionToTheSubstructureRedirectClient) {
  XcbClient wm(srv_);
  ASSERT_TRUE(wm.ok());
  xcb_window_t r = Child("R", p_, 10, 10, 30, 30, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  xcb_window_t s = Child("S", p_, 20, 20, 30, 30, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  uint32_t on = 1;
  xcb_window_t o = Child("O", p_, 100, 0, 30, 30, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  xcb_change_window_attributes(a_->c, o, XCB_CW_OVERRIDE_REDIRECT, &on);
  // O must be override-redirect, and the windows must exist, before the other connection starts to
  // redirect.
  a_->Sync();
  // Without SubstructureNotify this client hears of requests but not of their results, so its own
  // maps below leave its list empty.
  wm.Select(p_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  wm.Sync();
  Drain();
  // What a client did has been handled once its own round trip is back.
  auto wmEvents = [&] {
    a_->Sync();
    return names_.Describe(wm.Events());
  };

  xcb_map_window(a_->c, r);
  EXPECT_EQ(wmEvents(), (std::vector<std::string>{"MapRequest R on P"}));
  EXPECT_EQ(Creator(), std::vector<std::string>{});
  EXPECT_EQ(a_->MapState(r), XCB_MAP_STATE_UNMAPPED);
  uint32_t x5[] = {5};
  xcb_configure_window(a_->c, r, XCB_CONFIG_WINDOW_X, x5);
  // The event carries the current geometry with the requested values put in: x becomes 5, the rest
  // stays, and mask=1 says that x alone was asked for.
  EXPECT_EQ(wmEvents(), (std::vector<std::string>{"ConfigureRequest R stack=0 sibling=None 5,10 30x30 bw0 mask=1 on P"}));
  uint32_t below[] = {s, XCB_STACK_MODE_BELOW};
  xcb_configure_window(a_->c, r, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, below);
  // The x is 10 again because the earlier request was never carried out. Mask 96 is sibling (32)
  // plus stack mode (64), and stack=1 is Below.
  EXPECT_EQ(wmEvents(), (std::vector<std::string>{"ConfigureRequest R stack=1 sibling=S 10,10 30x30 bw0 mask=96 on P"}));
  EXPECT_EQ(Creator(), std::vector<std::string>{});
  auto* g = xcb_get_geometry_reply(a_->c, xcb_get_geometry(a_->c, r), nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->x, 10);
  free(g);
  // Children are listed bottom to top, so creation order here shows that no restacking took place.
  EXPECT_EQ(a_->Children(p_), (std::vector<xcb_window_t>{r, s, o}));

  // The redirecting client itself is obeyed.
  xcb_map_window(wm.c, r);
  xcb_map_window(wm.c, s);
  EXPECT_EQ(wmEvents(), std::vector<std::string>{});
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Map R on R", "Map S on S"}));
  // S at 20,20 overlaps R at 10,10, which makes R the lowest obscured child and the one to raise.
  // The redirect turns that into a request, and the order stays as it was.
  xcb_circulate_window(a_->c, XCB_CIRCULATE_RAISE_LOWEST, p_);
  EXPECT_EQ(wmEvents(), (std::vector<std::string>{"CirculateRequest R top on P"}));
  EXPECT_EQ(Creator(), std::vector<std::string>{});
  EXPECT_EQ(a_->Children(p_), (std::vector<xcb_window_t>{r, s, o}));
  xcb_configure_window(wm.c, r, XCB_CONFIG_WINDOW_X, x5);
  // The configure went out on wm's connection, so that one must be synced before a_'s events are
  // read.
  wm.Sync();
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Configure R above=None 5,10 30x30 bw0 on R"}));

  // Override-redirect windows bypass the redirection.
  xcb_map_window(a_->c, o);
  xcb_configure_window(a_->c, o, XCB_CONFIG_WINDOW_X, x5);
  EXPECT_EQ(wmEvents(), std::vector<std::string>{});
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Map O on O", "Configure O above=S 5,0 30x30 bw0 on O"}));
  EXPECT_EQ(a_->MapState(o), XCB_MAP_STATE_VIEWABLE);
}

TEST_F(MapUnmap, ReparentKeepsTheMapState) {
  // P1 and P2 select nothing for a_, so just W and V contribute to the creator's lists.
  xcb_window_t p1 = Child("P1", p_, 0, 0, 200, 200, 0);
  xcb_window_t p2 = Child("P2", p_, 250, 0, 200, 200, 0);
  xcb_window_t w = Child("W", p1, 10, 10, 50, 50);
  xcb_window_t v = Child("V", p1, 70, 10, 50, 50, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  // W is mapped and V is not, which gives the two cases of reparenting below.
  xcb_map_window(a_->c, w);
  xcb_map_window(a_->c, p1);
  xcb_map_window(a_->c, p2);
  a_->Sync();
  obs_->Select(p1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  obs_->Select(p2, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  Drain();

  // A mapped window is unmapped, moved and mapped again. The old parent sees the unmap, the new
  // one sees the map, and both see the ReparentNotify.
  xcb_reparent_window(a_->c, w, p2, 5, 6);
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Unmap W on W", "Reparent W to P2 5,6 on W", "Map W on W",
                                                 "Visibility W Unobscured", "Expose W 0,0 50x50"}));
  EXPECT_EQ(Observer(), (std::vector<std::string>{"Unmap W on P1", "Reparent W to P2 5,6 on P1",
                                                  "Reparent W to P2 5,6 on P2", "Map W on P2"}));
  EXPECT_EQ(a_->MapState(w), XCB_MAP_STATE_VIEWABLE);
  EXPECT_EQ(a_->Children(p2), std::vector<xcb_window_t>{w});
  EXPECT_EQ(a_->Children(p1), std::vector<xcb_window_t>{v});
  auto* t = xcb_translate_coordinates_reply(a_->c, xcb_translate_coordinates(a_->c, w, a_->root(), 0, 0), nullptr);
  ASSERT_NE(t, nullptr);
  // The offsets of P in the root, P2 in P and W in P2 add up to 265,26.
  EXPECT_EQ(t->dst_x, 10 + 250 + 5);
  EXPECT_EQ(t->dst_y, 20 + 0 + 6);
  free(t);

  // An unmapped window moves without being mapped.
  xcb_reparent_window(a_->c, v, p2, 100, 100);
  EXPECT_EQ(Creator(), (std::vector<std::string>{"Reparent V to P2 100,100 on V"}));
  EXPECT_EQ(a_->MapState(v), XCB_MAP_STATE_UNMAPPED);
  EXPECT_EQ(a_->Children(p2), (std::vector<xcb_window_t>{w, v}));

  // Into its own descendant, or under an InputOnly window: BadMatch.
  EXPECT_EQ(a_->ErrorOf(xcb_reparent_window_checked(a_->c, p2, w, 0, 0)), XCB_MATCH);
  EXPECT_EQ(a_->ErrorOf(xcb_reparent_window_checked(a_->c, p2, p2, 0, 0)), XCB_MATCH);
  xcb_window_t io = xcb_generate_id(a_->c);
  // An InputOnly window must have depth 0 and border width 0, or the request itself would fail.
  xcb_create_window(a_->c, 0, io, p_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0, nullptr);
  EXPECT_EQ(a_->ErrorOf(xcb_reparent_window_checked(a_->c, v, io, 0, 0)), XCB_MATCH);
  // The refused requests left no trace, as a partial unmap or move would have shown up here.
  EXPECT_EQ(Creator(), std::vector<std::string>{});
}

}  // namespace
