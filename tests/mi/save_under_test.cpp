// The save-under check over hand-built window trees: which windows a
// save-under window above them covers, when their save-under ends, and a
// deep tree that the check walks without recursing.
#include <gtest/gtest.h>

#include <deque>

#include "core/protocol/event_delivery.h"
#include "core/protocol/window.h"
#include "gdi/screen.h"
#include "mi/valtree.h"

using namespace winflags;

namespace {

ScreenRecord gScreen;
std::vector<WindowRecord*> gTold;  // windows the screen's ChangeWindowAttributes heard of

class SaveUnder : public ::testing::Test {
 protected:
  void SetUp() override {
    gScreen = ScreenRecord{};
    gScreen.ChangeWindowAttributes = [](WindowRecord* w, uint32_t) {
      gTold.push_back(w);
      return true;
    };
    gTold.clear();
  }
  void TearDown() override {
    for (WindowRecord& w : windows_) miReleaseRegionData(&w.borderSize);
  }
  // A viewable window with the box as its border region, the newest child
  // on top of its parent.
  WindowRecord* Window(WindowRecord* parent, Box box, uint32_t events, bool saveUnder = false) {
    WindowRecord& w = windows_.emplace_back();
    w.drawable.screen = &gScreen;
    w.parent = parent;
    w.eventMask = events;
    w.flags = kMapped | kRealized | kViewable | (saveUnder ? kSaveUnder : 0);
    miInitRegion(&w.borderSize, &box, 1);
    if (parent) {
      w.nextSib = parent->firstChild;
      if (parent->firstChild)
        parent->firstChild->prevSib = &w;
      else
        parent->lastChild = &w;
      parent->firstChild = &w;
    }
    return &w;
  }
  static bool Covered(const WindowRecord* w) { return w->flags & kDIXSaveUnder; }
  std::deque<WindowRecord> windows_;
};

TEST_F(SaveUnder, CoveredWindowsAndTheEndOfTheirSaveUnder) {
  WindowRecord* root = Window(nullptr, {0, 0, 1000, 1000}, 0);
  WindowRecord* u = Window(root, {200, 200, 300, 300}, ExposureMask);
  WindowRecord* t = Window(root, {50, 50, 150, 150}, ExposureMask);
  WindowRecord* t1 = Window(t, {60, 60, 70, 70}, ExposureMask);
  WindowRecord* quiet = Window(t, {80, 80, 90, 90}, 0);  // selects no Expose
  WindowRecord* s = Window(root, {0, 0, 100, 100}, 0, true);
  Region r;
  miInitRegion(&r, nullptr, 0);
  EXPECT_EQ(miCheckSaveUnderTree(root, s, &r), 0);
  EXPECT_TRUE(Covered(t) && Covered(t1));
  EXPECT_FALSE(Covered(u) || Covered(quiet) || Covered(s) || Covered(root));
  EXPECT_EQ(gTold, (std::vector<WindowRecord*>{t1, t}));
  // The region holds the save-under windows' areas.
  EXPECT_EQ(miTestBoxInRegion(&r, &s->borderSize.extents), rgnIN);
  miReleaseRegionData(&r);
  // Without the save-under the covered windows are let go: the answer says
  // that something changed.
  s->flags &= ~kSaveUnder;
  miInitRegion(&r, nullptr, 0);
  EXPECT_EQ(miCheckSaveUnderTree(root, s, &r), 1);
  EXPECT_FALSE(Covered(t) || Covered(t1));
  miReleaseRegionData(&r);
  // Windows above first only add their save-unders.
  s->flags |= kSaveUnder;
  miInitRegion(&r, nullptr, 0);
  EXPECT_EQ(miCheckSaveUnderTree(root, t, &r), 0);
  EXPECT_TRUE(Covered(t) && Covered(t1));
  miReleaseRegionData(&r);
}

TEST_F(SaveUnder, DeepTreeIsWalkedWithoutRecursion) {
  WindowRecord* root = Window(nullptr, {0, 0, 1000, 1000}, 0);
  WindowRecord* p = Window(root, {0, 0, 500, 500}, ExposureMask);
  WindowRecord* deepest = p;
  for (int i = 0; i < 100000; ++i) deepest = Window(deepest, {10, 10, 20, 20}, ExposureMask);
  Window(root, {0, 0, 50, 50}, 0, true);
  Region r;
  miInitRegion(&r, nullptr, 0);
  EXPECT_EQ(miCheckSaveUnderTree(root, root->firstChild, &r), 0);
  EXPECT_TRUE(Covered(p));
  EXPECT_TRUE(Covered(deepest));
  EXPECT_EQ(gTold.size(), 100001u);
  miReleaseRegionData(&r);
}

}  // namespace
