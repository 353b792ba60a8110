// The protocol side of GCs over a screen whose device records what it is
// told.
#include <gtest/gtest.h>

#include <vector>

#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "gdi/screen.h"

namespace {

// Filled by the table below in call order, so back() is what the device heard last. They are
// global because lambdas that serve as plain function pointers cannot capture the fixture.
std::vector<uint32_t> gChangeMasks;
std::vector<int> gClipKinds;

const GCFunctionTable kFuncs = {
    [](GCRecord*, uint32_t, DrawableRecord*) {},
    [](GCRecord*, uint32_t mask) { gChangeMasks.push_back(mask); },
    [](GCRecord*, uint32_t, GCRecord*) {},
    [](GCRecord*) {},
    [](GCRecord* gc, int kind, void* value, int) {
      gClipKinds.push_back(kind);
      gc->clientClip = nullptr;
      // The device owns the value; here it is a rectangle copy or nothing.
      if (kind >= CT_UNSORTED) XallocFree(value);
      // Any kind but zero reads back as a region, although clientClip stays null.
      gc->clientClipType = kind ? CT_REGION : CT_NONE;
    },
    [](GCRecord* gc) { gc->clientClipType = CT_NONE; },
    [](GCRecord*, GCRecord*) {},
    nullptr,
};

class GCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records outlive a test, being global, and must start empty.
    gChangeMasks.clear();
    gClipKinds.clear();
    screen_ = ScreenRecord{};
    // Puts the recording table into the GC; without it the changes would not reach the vectors
    // above.
    screen_.CreateGC = [](GCRecord* gc) {
      gc->funcs = &kFuncs;
      return true;
    };
    drawable_ = DrawableRecord{};
    drawable_.depth = 8;
    drawable_.screen = &screen_;
    drawable_.serialNumber = 7;
  }
  // The values hold one entry for each bit set in the mask, lowest bit first.
  GCRecord* Make(uint32_t mask = 0, std::vector<uint32_t> values = {}) {
    // Starts at -1 so that a GC returned without err being set to Success fails the check.
    int err = -1;
    GCRecord* gc = CreateGCCore(&drawable_, mask, values.data(), &err);
    EXPECT_EQ(err, gc ? Success : err);
    return gc;
  }
  ScreenRecord screen_;
  DrawableRecord drawable_;
};

TEST_F(GCTest, DefaultsAndPixelTile) {
  GCRecord* gc = Make();
  ASSERT_NE(gc, nullptr);
  EXPECT_EQ(gc->alu, GXcopy);
  EXPECT_EQ(gc->planemask, ~0u);
  EXPECT_EQ(gc->bgPixel, 1u);
  EXPECT_EQ(gc->arcMode, ArcPieSlice);
  EXPECT_TRUE(gc->tileIsPixel);
  EXPECT_EQ(gc->tile.pixel, 0u);
  // A new GC counts as changed in every component.
  EXPECT_EQ(gc->stateChanges, GCAllComponents);
  EXPECT_EQ(gc->serialNumber, kSerialChanged);
  DisposeGC(gc, 0);
  // With a foreground in the creation mask the tile follows it.
  gc = Make(GCForeground, {5});
  EXPECT_TRUE(gc->tileIsPixel);
  EXPECT_EQ(gc->tile.pixel, 5u);
  DisposeGC(gc, 0);
}

TEST_F(GCTest, ChangeStopsAtTheFirstBadValue) {
  GCRecord* gc = Make();
  // Cleared because a new GC has all bits set, which would hide what the change itself marks.
  gc->stateChanges = 0;
  // function 16 is bad; the line width after it stays unapplied.
  uint32_t w[] = {16, 9};
  EXPECT_EQ(ChangeGCFromProtocol(gc, GCFunction | GCLineWidth, w), BadValue);
  EXPECT_EQ(ServerErrorValue, 16u);
  EXPECT_EQ(gc->lineWidth, 0);
  // The bad function still leaves its bit marked, while the line width was never reached.
  EXPECT_EQ(gc->stateChanges & (GCFunction | GCLineWidth), GCFunction);
  EXPECT_EQ(gChangeMasks.back(), GCFunction | GCLineWidth);  // the device hears the whole mask
  uint32_t bad[] = {0};
  // Bit 23 lies past the last component, GCArcMode at bit 22. The error value is then the mask
  // bit, not the value supplied for it.
  EXPECT_EQ(ChangeGCFromProtocol(gc, 1u << 23, bad), BadValue);
  EXPECT_EQ(ServerErrorValue, 1u << 23);
  DisposeGC(gc, 0);
}

TEST_F(GCTest, DashLists) {
  GCRecord* gc = Make();
  // Through the GC values a dash list is a single number, used for both dash and gap.
  uint32_t seven = 7;
  EXPECT_EQ(ChangeGCFromProtocol(gc, GCDashList, &seven), Success);
  EXPECT_NE(gc->dash, DefaultDash);
  EXPECT_EQ(gc->dash[0], 7);
  // 4 is the default length, so the GC goes back to the shared DefaultDash; the check compares
  // pointers, not contents.
  uint32_t four = 4;
  EXPECT_EQ(ChangeGCFromProtocol(gc, GCDashList, &four), Success);
  EXPECT_EQ(gc->dash, DefaultDash);
  EXPECT_EQ(gc->numInDashList, 2);
  uint32_t zero = 0;
  EXPECT_EQ(ChangeGCFromProtocol(gc, GCDashList, &zero), BadValue);
  EXPECT_EQ(ServerErrorValue, 0u);

  // A list of odd length is stored twice over, 3 entries becoming 6, so that dashes and gaps
  // alternate evenly when it repeats.
  const uint8_t odd[] = {1, 2, 3};
  gChangeMasks.clear();
  EXPECT_EQ(SetGCDashes(gc, 0, 3, odd), Success);
  ASSERT_EQ(gc->numInDashList, 6);
  EXPECT_EQ(std::vector<uint8_t>(gc->dash, gc->dash + 6), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(gChangeMasks.back(), GCDashList);  // the offset did not change
  EXPECT_EQ(SetGCDashes(gc, 5, 3, odd), Success);
  EXPECT_EQ(gChangeMasks.back(), GCDashList | GCDashOffset);
  const uint8_t withZero[] = {1, 0};
  EXPECT_EQ(SetGCDashes(gc, 0, 2, withZero), BadValue);
  DisposeGC(gc, 0);
}

TEST_F(GCTest, ClipRectangleOrderings) {
  // Rectangles are x, y, width, height, and kind is the expected answer, -1 when they break the
  // order claimed. Orderings 0 to 3 run from unsorted to banded; 4 is none of them. In the banded
  // case that passes, the first two share y 0 and height 2, the second starts at x 0 + 2 = 2, and
  // the third starts at y 0 + 2 = 2.
  struct Case {
    std::vector<xRectangle> rects;
    int ordering;
    int kind;
  } cases[] = {
      {{{5, 5, 1, 1}, {0, 0, 1, 1}}, 0, CT_UNSORTED},
      {{{5, 0, 1, 1}, {0, 1, 1, 1}}, 1, CT_YSORTED},
      {{{5, 1, 1, 1}, {0, 0, 1, 1}}, 1, -1},
      {{{0, 0, 1, 1}, {5, 0, 1, 1}}, 2, CT_YXSORTED},
      {{{5, 0, 1, 1}, {0, 0, 1, 1}}, 2, -1},
      {{{0, 0, 2, 2}, {2, 0, 1, 2}, {0, 2, 5, 1}}, 3, CT_YXBANDED},
      {{{0, 0, 2, 2}, {4, 0, 1, 3}}, 3, -1},  // same row, different heights
      {{{0, 0, 2, 2}, {0, 1, 2, 2}}, 3, -1},  // overlapping bands
      {{{0, 0, 1, 1}}, 3, CT_YXBANDED},
      {{}, 4, -1},
  };
  for (auto& c : cases)
    EXPECT_EQ(CheckClipRectOrdering(static_cast<int>(c.rects.size()), c.rects.data(), c.ordering), c.kind)
        << c.ordering;
  // Far edges near the 16-bit limit must not wrap.
  xRectangle big[] = {{32767, 0, 65535, 1}, {0, 0, 1, 1}};
  // The first ends at 32767 + 65535 = 98302, past 16 bits, and the second starts left of it in the
  // same row.
  EXPECT_EQ(CheckClipRectOrdering(2, big, 3), -1);

  GCRecord* gc = Make();
  xRectangle r[] = {{0, 0, 2, 2}, {4, 0, 1, 3}};
  // Heights 2 and 3 in one row break the banded order; the same rectangles pass below when claimed
  // as unsorted.
  EXPECT_EQ(SetGCClipRectangles(gc, 1, 2, 2, r, 3), BadMatch);
  EXPECT_EQ(SetGCClipRectangles(gc, 1, 2, 2, r, 0), Success);
  EXPECT_EQ(gClipKinds.back(), CT_UNSORTED);
  EXPECT_EQ(gc->clipOrg.x, 1);
  // Origin and clip reach the device as one change.
  EXPECT_EQ(gChangeMasks.back(), GCClipXOrigin | GCClipYOrigin | GCClipMask);
  DisposeGC(gc, 0);
}

TEST_F(GCTest, ScratchPoolReuseAndOverflow) {
  // The pool has one entry more than numDepths, so with numDepths at 1 both slots are searched and
  // depth 8 is found in the second.
  GCRecord* pool[2] = {NewScratchGC(&screen_, 1), NewScratchGC(&screen_, 8)};
  screen_.numDepths = 1;
  screen_.scratchGCs = pool;
  screen_.scratchInUse = 0;
  GCRecord* a = TakeScratchGC(8, &screen_);
  EXPECT_EQ(a, pool[1]);
  // Scratch GCs have defaults of their own: an ordinary GC starts with ArcPieSlice.
  EXPECT_FALSE(a->graphicsExposures);
  EXPECT_EQ(a->arcMode, ArcChord);
  a->fgPixel = 99;
  GCRecord* b = TakeScratchGC(8, &screen_);  // pool entry busy: a new GC
  EXPECT_NE(b, a);
  ReturnScratchGC(b);  // freed
  ReturnScratchGC(a);
  GCRecord* c = TakeScratchGC(8, &screen_);
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->fgPixel, 0u);  // reset on taking
  ReturnScratchGC(c);
  // Returning a pool GC only marks it free to take again, so the two made here are disposed of by
  // hand.
  DisposeGC(pool[0], 0);
  DisposeGC(pool[1], 0);
}

TEST_F(GCTest, CopyToItselfAndDashCopies) {
  GCRecord* a = Make();
  GCRecord* b = Make();
  EXPECT_EQ(CopyGCCore(a, a, GCAllComponents), Success);
  const uint8_t d[] = {3, 5};
  SetGCDashes(a, 0, 2, d);
  a->lineWidth = 7;
  EXPECT_EQ(CopyGCCore(a, b, GCDashList | GCLineWidth), Success);
  EXPECT_EQ(b->lineWidth, 7);
  // Compares the pointers: a later change to one GC's dashes must not show in the other.
  ASSERT_NE(b->dash, a->dash);  // its own copy
  EXPECT_EQ(b->dash[1], 5);
  DisposeGC(a, 0);
  DisposeGC(b, 0);
}

}  // namespace
