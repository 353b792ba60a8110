// DOUBLE-BUFFER's bookkeeping: the ID array of a window's record with its
// two inline slots, the layout of the record's extra slots, and where a
// resized buffer's old contents land.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/os/xalloc.h"
#include "ext/dbe/dbe.h"
#include "gdi/screen.h"

namespace {

// A record as AllocateBackBufferName starts it, names added as it adds them.
struct Names {
  DbeWindowPrivate wp{};
  // Starts with the inline slots as the array, so the first two names need no allocation.
  Names() {
    wp.maxAvailableIDs = DbeInitialIDs;
    wp.IDs = wp.initIDs;
  }
  ~Names() {
    // The inline slots are part of the record, so just an array that has moved to the heap may be
    // freed.
    if (wp.IDs != wp.initIDs) XallocFree(wp.IDs);
  }
  // Reserving may move the array, so the ID is stored through wp.IDs after the call and not
  // through an earlier pointer. Reserving does not count the slot; raising nBufferIDs is left to
  // the caller.
  void Add(uint32_t id) {
    int slot = DbeReserveIDSlot(&wp);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(slot, wp.nBufferIDs) << "used slots stay packed";
    wp.IDs[slot] = id;
    wp.nBufferIDs++;
  }
  std::vector<uint32_t> Used() const { return {wp.IDs, wp.IDs + wp.nBufferIDs}; }
  bool Inline() const { return wp.IDs == wp.initIDs; }
};

TEST(DbeNames, TheArrayGrowsByFourAndReturnsToTheInlineSlots) {
  Names n;
  n.Add(0x100);
  n.Add(0x101);
  EXPECT_TRUE(n.Inline());
  EXPECT_EQ(n.wp.maxAvailableIDs, 2);
  // The two inline slots are full, so this third name moves the array to the heap with 2 + 4 = 6
  // slots.
  n.Add(0x102);
  EXPECT_FALSE(n.Inline());
  EXPECT_EQ(n.wp.maxAvailableIDs, 6);
  EXPECT_EQ(n.Used(), (std::vector<uint32_t>{0x100, 0x101, 0x102}));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(n.wp.IDs[i], 0u) << "free slots hold 0";
  // Four more names make seven: three of them fill the six slots and the last one forces the
  // growth to 10.
  for (uint32_t id = 0x103; id <= 0x106; ++id) n.Add(id);
  EXPECT_EQ(n.wp.maxAvailableIDs, 10);
  EXPECT_EQ(n.wp.nBufferIDs, 7);

  EXPECT_FALSE(DbeRemoveID(&n.wp, 0x999));
  EXPECT_EQ(n.wp.nBufferIDs, 7);
  EXPECT_TRUE(DbeHasID(&n.wp, 0x104));
  ASSERT_TRUE(DbeRemoveID(&n.wp, 0x104));
  EXPECT_FALSE(DbeHasID(&n.wp, 0x104));
  // Later names move down one place and keep their order, and the slot freed at the end, index 6,
  // goes back to 0.
  EXPECT_EQ(n.Used(), (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x105, 0x106}));
  EXPECT_EQ(n.wp.IDs[6], 0u);
  // Removes the first, the last and a middle name of six, leaving 0x101, 0x102 and 0x105.
  for (uint32_t id : {0x100u, 0x106u, 0x103u}) ASSERT_TRUE(DbeRemoveID(&n.wp, id));
  EXPECT_FALSE(n.Inline()) << "three names still need the heap array";
  // Down to two: they move back inline and the heap array goes.
  ASSERT_TRUE(DbeRemoveID(&n.wp, 0x101));
  EXPECT_TRUE(n.Inline());
  EXPECT_EQ(n.wp.maxAvailableIDs, 2);
  EXPECT_EQ(n.Used(), (std::vector<uint32_t>{0x102, 0x105}));
  // A free slot is used before the array grows again.
  ASSERT_TRUE(DbeRemoveID(&n.wp, 0x102));
  EXPECT_EQ(n.Used(), (std::vector<uint32_t>{0x105}));
  EXPECT_EQ(n.wp.IDs[1], 0u);
  n.Add(0x107);
  EXPECT_TRUE(n.Inline());
  ASSERT_TRUE(DbeRemoveID(&n.wp, 0x105));
  ASSERT_TRUE(DbeRemoveID(&n.wp, 0x107));
  EXPECT_EQ(n.wp.nBufferIDs, 0);
  EXPECT_FALSE(DbeRemoveID(&n.wp, 0x107));
}

// A screen that holds a DBE screen record in its first private slot.
struct DbeScreen {
  ScreenRecord screen{};
  DbeScreenPrivate priv{};
  // Holds a pointer to priv in the same object, so a DbeScreen must not be copied or moved.
  void* privates[1] = {&priv};
  // The private index is a global, so it is saved here and put back by the destructor for the
  // tests that follow.
  int savedIndex = DbeScreenPrivateIndex;
  DbeScreen() {
    screen.devPrivates = privates;
    // The starting size is the bare record; registrations add to it.
    priv.windowPrivateTotalSize = sizeof(DbeWindowPrivate);
    DbeScreenPrivateIndex = 0;
  }
  ~DbeScreen() {
    XallocFree(priv.windowPrivateSlotSizes);
    DbeScreenPrivateIndex = savedIndex;
  }
};

TEST(DbeExtraSlots, SizesGrowTheRecordAndLieBehindItsPointers) {
  DbeScreen s;
  // Registering index 2 first creates slots 0 to 2 at once, so the record grows by three pointers
  // as well as the 24 bytes.
  ASSERT_TRUE(DbeRegisterWindowPrivateSize(&s.screen, 2, 24));
  EXPECT_EQ(s.priv.windowPrivateSlotCount, 3);
  EXPECT_EQ(s.priv.windowPrivateTotalSize, sizeof(DbeWindowPrivate) + 3 * sizeof(void*) + 24);
  ASSERT_TRUE(DbeRegisterWindowPrivateSize(&s.screen, 0, 16));
  // The larger size wins, so the total must not change either.
  ASSERT_TRUE(DbeRegisterWindowPrivateSize(&s.screen, 2, 8)) << "a smaller size keeps the larger";
  EXPECT_EQ(s.priv.windowPrivateSlotCount, 3);
  EXPECT_EQ(s.priv.windowPrivateSlotSizes[0], 16u);
  EXPECT_EQ(s.priv.windowPrivateSlotSizes[1], 0u);
  EXPECT_EQ(s.priv.windowPrivateSlotSizes[2], 24u);
  size_t total = sizeof(DbeWindowPrivate) + 3 * sizeof(void*) + 16 + 24;
  EXPECT_EQ(s.priv.windowPrivateTotalSize, total);
  // A negative index is refused.
  EXPECT_FALSE(DbeRegisterWindowPrivateSize(&s.screen, -1, 8));

  DbeWindowPrivate* wp = DbeAllocWindowPrivate(&s.screen);
  ASSERT_NE(wp, nullptr);
  auto* base = reinterpret_cast<uint8_t*>(wp);
  // One block holds the record, then the pointer array, then the areas in slot order.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(wp->devPrivates), base + sizeof(DbeWindowPrivate));
  uint8_t* areas = base + sizeof(DbeWindowPrivate) + 3 * sizeof(void*);
  EXPECT_EQ(wp->devPrivates[0], areas);
  EXPECT_EQ(wp->devPrivates[1], nullptr) << "a slot of size 0 gets no space";
  // Slot 1 takes no space, so the area of slot 2 follows directly on the 16 bytes of slot 0.
  EXPECT_EQ(wp->devPrivates[2], areas + 16);
  // The whole block is zeroed and writable to its end.
  auto* last = static_cast<uint8_t*>(wp->devPrivates[2]);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(last[i], 0);
  last[23] = 1;
  // Pointers and areas lie in the same block, so this one call releases them too.
  XallocFree(wp);

  // Without registrations the record stands alone.
  DbeScreen bare;
  DbeWindowPrivate* alone = DbeAllocWindowPrivate(&bare.screen);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->devPrivates, nullptr);
  XallocFree(alone);
}

TEST(DbeResize, OldContentsLandByBitGravityClippedToTheNewSize) {
  enum { Forget = 0, NorthWest = 1, North = 2, Center = 5, SouthEast = 9, Static = 10 };
  struct Case {
    const char* name;
    // The offsets dx and dy are how far the window itself moved; among these cases they are
    // nonzero just for Static, whose contents stay where they were on the screen.
    int oldW, oldH, newW, newH, dx, dy, gravity;
    // When the window shrinks, the offset goes to the source; when it grows, to the destination.
    // Center from 20x20 to 10x16 gives (10 - 20) / 2 = -5 and (16 - 20) / 2 = -2, so the copy
    // starts at 5, 2. North from 20 to 31 wide gives 11 / 2 = 5 as the destination.
    DbeResizeCopy expect;  // source x, y, width, height, destination x, y
  } cases[] = {
      {"north-west growing", 20, 20, 30, 40, 0, 0, NorthWest, {0, 0, 20, 20, 0, 0}},
      {"north-west shrinking", 20, 20, 10, 5, 0, 0, NorthWest, {0, 0, 10, 5, 0, 0}},
      {"forget places like north-west", 20, 20, 30, 30, 0, 0, Forget, {0, 0, 20, 20, 0, 0}},
      {"north growing", 20, 20, 31, 20, 0, 0, North, {0, 0, 20, 20, 5, 0}},
      {"center shrinking", 20, 20, 10, 16, 0, 0, Center, {5, 2, 10, 16, 0, 0}},
      {"south-east growing", 20, 20, 30, 25, 0, 0, SouthEast, {0, 0, 20, 20, 10, 5}},
      {"south-east shrinking", 20, 20, 15, 10, 0, 0, SouthEast, {5, 10, 15, 10, 0, 0}},
      {"static, moved right and down", 20, 20, 25, 20, 5, 3, Static, {5, 3, 15, 17, 0, 0}},
      {"static, moved left and up", 20, 20, 30, 30, -4, -2, Static, {0, 0, 20, 20, 4, 2}},
      {"static, moved away entirely", 20, 20, 25, 25, 40, 0, Static, {40, 0, 0, 20, 0, 0}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    DbeResizeCopy c = DbeResizeCopyRect(t.oldW, t.oldH, t.newW, t.newH, t.dx, t.dy, t.gravity);
    EXPECT_EQ(c.srcX, t.expect.srcX);
    EXPECT_EQ(c.srcY, t.expect.srcY);
    EXPECT_EQ(c.width, t.expect.width);
    EXPECT_EQ(c.height, t.expect.height);
    EXPECT_EQ(c.dstX, t.expect.dstX);
    EXPECT_EQ(c.dstY, t.expect.dstY);
    // An empty copy may keep a source outside the old buffer: the window moved by 40 has srcX 40
    // with an old width of 20. The limits therefore apply to copies with an area.
    if (c.width > 0 && c.height > 0) {
      EXPECT_LE(c.dstX + c.width, t.newW);
      EXPECT_LE(c.dstY + c.height, t.newH);
      EXPECT_LE(c.srcX + c.width, t.oldW);
      EXPECT_LE(c.srcY + c.height, t.oldH);
    }
  }
}

}  // namespace
