// Restacking, circulating, moving and resizing overlapping windows: the
// stacking order QueryTree reports, the geometry GetGeometry and
// TranslateCoordinates report, and exactly the ConfigureNotify,
// CirculateNotify, VisibilityNotify and Expose events each selecting client
// receives.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "xcb_client.h"

using namespace xt_harness;
using namespace xt_test;

namespace {

constexpr uint32_t kChildEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE;
constexpr int16_t kParentX = 10, kParentY = 20;

// Inside a parent P at (10, 20) of 500x300: A (0,0) and B (50,50) overlap,
// C (300,0) overlaps neither; each 100x100, stacked A, B, C from the bottom.
// The creating client selects structure, exposure and visibility events on
// the children; an observer selects SubstructureNotify and Expose on P.
class Stacking : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = std::make_unique<XcbClient>(srv_);
    a_ = std::make_unique<XcbClient>(srv_);
    obs_ = std::make_unique<XcbClient>(srv_);
    ASSERT_TRUE(keeper_->ok() && a_->ok() && obs_->ok());
    Build();
  }
  // A fresh P and children for the next case of a table.
  void Reset() {
    xcb_destroy_window(a_->c, p_);
    a_->Events();
    obs_->Events();
    w_.clear();
    Build();
  }
  void Build() {
    XcbClient& a = *a_;
    p_ = a.Window(a.root(), kParentX, kParentY, 500, 300);
    w_["A"] = a.Window(p_, 0, 0, 100, 100, kChildEvents);
    w_["B"] = a.Window(p_, 50, 50, 100, 100, kChildEvents);
    w_["C"] = a.Window(p_, 300, 0, 100, 100, kChildEvents);
    names_.Name(p_, "P");
    for (auto& [n, id] : w_) names_.Name(id, n);
    a.Sync();
    obs_->Select(p_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE);
    obs_->Sync();
    xcb_map_subwindows(a.c, p_);
    xcb_map_window(a.c, p_);
    a.Events();
    obs_->Events();
  }
  std::vector<std::string> Order() {
    std::vector<std::string> out;
    for (xcb_window_t c : a_->Children(p_)) out.push_back(names_.Of(c));
    return out;
  }
  // The child of P that TranslateCoordinates finds at a point of P.
  std::string ChildAt(int x, int y) {
    auto* t = xcb_translate_coordinates_reply(a_->c, xcb_translate_coordinates(a_->c, p_, p_, x, y), nullptr);
    std::string n = t ? names_.Of(t->child) : "no reply";
    free(t);
    return n;
  }
  // The creator's events and the observer's, each a list of descriptions.
  std::pair<std::vector<std::string>, std::vector<std::string>> Received() {
    return {names_.Describe(a_->Events()), names_.Describe(obs_->Events())};
  }

  Server srv_;
  std::unique_ptr<XcbClient> keeper_, a_, obs_;
  xcb_window_t p_ = 0;
  std::map<std::string, xcb_window_t> w_;
  EventNames names_;
};

// The observer sees the structure events of the creator's list as events on P.
std::vector<std::string> ObserverShare(const std::vector<std::string>& creator) {
  std::vector<std::string> out;
  for (const std::string& s : creator)
    if (s.rfind("Configure ", 0) == 0 || s.rfind("Circulate ", 0) == 0)
      out.push_back(s.substr(0, s.rfind(" on ")) + " on P");
  return out;
}

const std::string kGeoA = "0,0 100x100 bw0", kGeoB = "50,50 100x100 bw0", kGeoC = "300,0 100x100 bw0";

// What raising A over B, or lowering B under A, sends the creator.
std::vector<std::string> ARisesOverB(const std::string& head) {
  return {head, "Visibility A Unobscured", "Visibility B PartiallyObscured", "Expose A 50,50 50x50"};
}
std::vector<std::string> BSinksUnderA(const std::string& head) {
  return {head, "Visibility A Unobscured", "Visibility B PartiallyObscured", "Expose A 50,50 50x50"};
}

struct StackCase {
  const char* unmapFirst;  // a window unmapped before the operation, or ""
  const char* window;      // the window restacked, or "P" for CirculateWindow
  const char* op;          // a stack mode, or RaiseLowest / LowerHighest
  const char* sibling;     // "" for none
  std::vector<std::string> order;  // bottom first, afterwards
  std::vector<std::string> events;  // the creator's
};

const std::string kAoverC = "Configure A above=C " + kGeoA + " on A";
const std::string kBbottom = "Configure B above=None " + kGeoB + " on B";

const StackCase kStackCases[] = {
    // Above and Below act whether or not anything overlaps.
    {"", "A", "Above", "", {"B", "C", "A"}, ARisesOverB(kAoverC)},
    {"", "C", "Below", "", {"C", "A", "B"}, {"Configure C above=None " + kGeoC + " on C"}},
    {"", "B", "Below", "", {"B", "A", "C"}, BSinksUnderA(kBbottom)},
    {"", "C", "Above", "A", {"A", "C", "B"}, {"Configure C above=A " + kGeoC + " on C"}},
    {"", "B", "Below", "A", {"B", "A", "C"}, BSinksUnderA(kBbottom)},
    // Already in place: nothing at all.
    {"", "C", "Above", "", {"A", "B", "C"}, {}},
    {"", "C", "Above", "B", {"A", "B", "C"}, {}},
    {"", "B", "Below", "C", {"A", "B", "C"}, {}},
    {"", "A", "Below", "", {"A", "B", "C"}, {}},
    {"", "A", "Below", "B", {"A", "B", "C"}, {}},
    // TopIf, BottomIf and Opposite act only on overlap in the right place.
    {"", "A", "TopIf", "", {"B", "C", "A"}, ARisesOverB(kAoverC)},
    {"", "B", "TopIf", "", {"A", "B", "C"}, {}},
    {"", "C", "TopIf", "", {"A", "B", "C"}, {}},
    {"", "A", "TopIf", "B", {"B", "C", "A"}, ARisesOverB(kAoverC)},
    {"", "A", "TopIf", "C", {"A", "B", "C"}, {}},
    {"", "B", "TopIf", "A", {"A", "B", "C"}, {}},
    {"", "B", "BottomIf", "", {"B", "A", "C"}, BSinksUnderA(kBbottom)},
    {"", "A", "BottomIf", "", {"A", "B", "C"}, {}},
    {"", "C", "BottomIf", "", {"A", "B", "C"}, {}},
    {"", "B", "BottomIf", "A", {"B", "A", "C"}, BSinksUnderA(kBbottom)},
    {"", "B", "BottomIf", "C", {"A", "B", "C"}, {}},
    {"", "C", "BottomIf", "A", {"A", "B", "C"}, {}},
    {"", "A", "Opposite", "", {"B", "C", "A"}, ARisesOverB(kAoverC)},
    {"", "B", "Opposite", "", {"B", "A", "C"}, BSinksUnderA(kBbottom)},
    {"", "C", "Opposite", "", {"A", "B", "C"}, {}},
    {"", "B", "Opposite", "A", {"B", "A", "C"}, BSinksUnderA(kBbottom)},
    {"", "A", "Opposite", "B", {"B", "C", "A"}, ARisesOverB(kAoverC)},
    {"", "A", "Opposite", "C", {"A", "B", "C"}, {}},
    // Unmapped windows overlap nothing; an unmapped window is not moved by
    // the conditional modes but is by Above.
    {"B", "A", "TopIf", "B", {"A", "B", "C"}, {}},
    {"A", "B", "BottomIf", "", {"A", "B", "C"}, {}},
    {"A", "A", "TopIf", "", {"A", "B", "C"}, {}},
    {"B", "A", "Above", "", {"B", "C", "A"}, {kAoverC}},
    {"A", "A", "Above", "", {"B", "C", "A"}, {kAoverC}},
    // CirculateWindow: the lowest obscured child rises, the highest
    // obscuring one sinks; without overlap nothing happens.
    {"", "P", "RaiseLowest", "", {"B", "C", "A"}, ARisesOverB("Circulate A top on A")},
    {"", "P", "LowerHighest", "", {"B", "A", "C"}, BSinksUnderA("Circulate B bottom on B")},
    {"B", "P", "RaiseLowest", "", {"A", "B", "C"}, {}},
    {"B", "P", "LowerHighest", "", {"A", "B", "C"}, {}},
};

std::string CaseName(const StackCase& k) {
  std::string s = std::string(k.window) + " " + k.op;
  if (*k.sibling) s += std::string(" ") + k.sibling;
  if (*k.unmapFirst) s += std::string(" (") + k.unmapFirst + " unmapped)";
  return s;
}

TEST_F(Stacking, RestackAndCirculateTable) {
  static const std::map<std::string, uint32_t> kModes = {
      {"Above", XCB_STACK_MODE_ABOVE},   {"Below", XCB_STACK_MODE_BELOW},       {"TopIf", XCB_STACK_MODE_TOP_IF},
      {"BottomIf", XCB_STACK_MODE_BOTTOM_IF}, {"Opposite", XCB_STACK_MODE_OPPOSITE}};
  for (const StackCase& k : kStackCases) {
    SCOPED_TRACE(CaseName(k));
    Reset();
    XcbClient& a = *a_;
    if (*k.unmapFirst) {
      xcb_unmap_window(a.c, w_[k.unmapFirst]);
      a.Events();
      obs_->Events();
    }
    std::string op = k.op;
    if (op == "RaiseLowest" || op == "LowerHighest") {
      xcb_circulate_window(a.c, op == "RaiseLowest" ? XCB_CIRCULATE_RAISE_LOWEST : XCB_CIRCULATE_LOWER_HIGHEST, p_);
    } else if (*k.sibling) {
      uint32_t v[] = {w_[k.sibling], kModes.at(op)};
      xcb_configure_window(a.c, w_[k.window], XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, v);
    } else {
      uint32_t v[] = {kModes.at(op)};
      xcb_configure_window(a.c, w_[k.window], XCB_CONFIG_WINDOW_STACK_MODE, v);
    }
    auto [creator, observer] = Received();
    EXPECT_EQ(creator, k.events);
    EXPECT_EQ(observer, ObserverShare(k.events));
    EXPECT_EQ(Order(), k.order);
    // The pointer-position query finds the upper of A and B where they meet.
    std::string upper = "None";
    for (auto it = k.order.rbegin(); it != k.order.rend(); ++it)
      if ((*it == "A" || *it == "B") && *it != k.unmapFirst) {
        upper = *it;
        break;
      }
    EXPECT_EQ(ChildAt(75, 75), upper);
  }
}

struct GeometryCase {
  const char* what;
  const char* window;
  std::vector<std::pair<uint16_t, uint32_t>> values;  // ConfigureWindow mask bit and value, in mask order
  std::vector<std::string> order;
  std::vector<std::string> events;  // the creator's
  std::string parentExposed;         // what P shows anew, banded
  int x, y, bw;                      // GetGeometry afterwards
  int insideX, insideY;              // the inside corner relative to P
};

constexpr uint16_t X = XCB_CONFIG_WINDOW_X, Y = XCB_CONFIG_WINDOW_Y, W = XCB_CONFIG_WINDOW_WIDTH,
                   H = XCB_CONFIG_WINDOW_HEIGHT, BW = XCB_CONFIG_WINDOW_BORDER_WIDTH,
                   SM = XCB_CONFIG_WINDOW_STACK_MODE;

const GeometryCase kGeometryCases[] = {
    {"move B off A", "B", {{X, 200}, {Y, 0}}, {"A", "B", "C"},
     {"Configure B above=A 200,0 100x100 bw0 on B", "Visibility A Unobscured", "Expose A 50,50 50x50"}, "100,50 50x50+50,100 100x50", 200, 0, 0,
     200, 0},
    {"move C over A and B", "C", {{X, 80}, {Y, 80}}, {"A", "B", "C"},
     {"Configure C above=B 80,80 100x100 bw0 on C", "Visibility B PartiallyObscured"}, "300,0 100x100", 80, 80, 0, 80, 80},
    {"move C half out of P", "C", {{X, 450}}, {"A", "B", "C"},
     {"Configure C above=B 450,0 100x100 bw0 on C", "Visibility C PartiallyObscured"}, "300,0 100x100", 450, 0, 0, 450, 0},
    {"move A with Above", "A", {{X, 60}, {Y, 60}, {SM, XCB_STACK_MODE_ABOVE}}, {"B", "C", "A"},
     {"Configure A above=C 60,60 100x100 bw0 on A", "Visibility A Unobscured", "Visibility B PartiallyObscured",
      "Expose A 50,50 50x50"},
     "0,0 100x50+0,50 50x50", 60, 60, 0, 60, 60},
    // A resize exposes the whole window: its bit gravity is Forget.
    {"shrink A clear of B", "A", {{W, 40}, {H, 40}}, {"A", "B", "C"},
     {"Configure A above=None 0,0 40x40 bw0 on A", "Visibility A Unobscured", "Expose A 0,0 40x40"}, "40,0 60x40+0,40 100x10+0,50 50x50", 0, 0, 0, 0, 0},
    {"grow B", "B", {{W, 200}, {H, 200}}, {"A", "B", "C"},
     {"Configure B above=A 50,50 200x200 bw0 on B", "Expose B 0,0 200x200"}, "", 50, 50, 0, 50, 50},
    {"move and resize B", "B", {{X, 150}, {Y, 150}, {W, 20}, {H, 30}}, {"A", "B", "C"},
     {"Configure B above=A 150,150 20x30 bw0 on B", "Visibility A Unobscured", "Expose B 0,0 20x30",
      "Expose A 50,50 50x50"},
     "100,50 50x50+50,100 100x50", 150, 150, 0, 150, 150},
    // A border: the outer corner stays where x and y say.
    {"border on B", "B", {{BW, 5}}, {"A", "B", "C"}, {"Configure B above=A 50,50 100x100 bw5 on B"}, "", 50, 50, 5, 55,
     55},
    {"border round B's inside", "B", {{X, 45}, {Y, 45}, {BW, 5}}, {"A", "B", "C"},
     {"Configure B above=A 45,45 100x100 bw5 on B"}, "", 45, 45, 5, 50, 50},
    // A configure that changes nothing sends nothing.
    {"same place", "B", {{X, 50}, {Y, 50}}, {"A", "B", "C"}, {}, "", 50, 50, 0, 50, 50},
    {"same size", "B", {{W, 100}}, {"A", "B", "C"}, {}, "", 50, 50, 0, 50, 50},
    {"same border", "B", {{BW, 0}}, {"A", "B", "C"}, {}, "", 50, 50, 0, 50, 50},
    {"same everything on top", "C", {{X, 300}, {Y, 0}, {W, 100}, {H, 100}, {BW, 0}, {SM, XCB_STACK_MODE_ABOVE}},
     {"A", "B", "C"}, {}, "", 300, 0, 0, 300, 0},
};

TEST_F(Stacking, MoveResizeAndBorderTable) {
  for (const GeometryCase& k : kGeometryCases) {
    SCOPED_TRACE(k.what);
    Reset();
    XcbClient& a = *a_;
    xcb_window_t w = w_[k.window];
    uint16_t mask = 0;
    std::vector<uint32_t> v;
    for (auto [bit, value] : k.values) {
      mask |= bit;
      v.push_back(value);
    }
    xcb_configure_window(a.c, w, mask, v.data());
    auto [creator, observer] = Received();
    EXPECT_EQ(creator, k.events);
    std::vector<std::string> share = ObserverShare(k.events);
    if (!k.parentExposed.empty()) share.push_back("Expose P " + k.parentExposed);
    EXPECT_EQ(observer, share);
    EXPECT_EQ(Order(), k.order);
    auto* g = xcb_get_geometry_reply(a.c, xcb_get_geometry(a.c, w), nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->x, k.x);
    EXPECT_EQ(g->y, k.y);
    EXPECT_EQ(g->border_width, k.bw);
    free(g);
    // TranslateCoordinates agrees: the inside corner, in P and on the root.
    auto* t = xcb_translate_coordinates_reply(a.c, xcb_translate_coordinates(a.c, w, p_, 0, 0), nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->dst_x, k.insideX);
    EXPECT_EQ(t->dst_y, k.insideY);
    free(t);
    t = xcb_translate_coordinates_reply(a.c, xcb_translate_coordinates(a.c, a.root(), w, 0, 0), nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->dst_x, -(kParentX + k.insideX));
    EXPECT_EQ(t->dst_y, -(kParentY + k.insideY));
    free(t);
  }
}

TEST_F(Stacking, ConfigureErrorsChangeNothing) {
  XcbClient& a = *a_;
  xcb_window_t other = a.Window(a.root(), 0, 0, 10, 10);
  struct Bad {
    uint16_t mask;
    std::vector<uint32_t> values;
    int error;
  } cases[] = {
      {XCB_CONFIG_WINDOW_SIBLING | SM, {other, XCB_STACK_MODE_ABOVE}, XCB_MATCH},  // not a sibling
      {XCB_CONFIG_WINDOW_SIBLING | SM, {w_["B"], XCB_STACK_MODE_ABOVE}, XCB_MATCH},  // itself
      {XCB_CONFIG_WINDOW_SIBLING | SM, {0x7FFFFF, XCB_STACK_MODE_ABOVE}, XCB_WINDOW},
      {SM, {5}, XCB_VALUE},
      {X | H, {7, 0}, XCB_VALUE},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.mask);
    EXPECT_EQ(a.ErrorOf(xcb_configure_window_checked(a.c, w_["B"], b.mask, b.values.data())), b.error);
  }
  EXPECT_TRUE(Received().first.empty());
  EXPECT_EQ(Order(), (std::vector<std::string>{"A", "B", "C"}));
}

}  // namespace
