// The device records and input routines: event times, key repeat, button
// mapping, keypad attributes; keysym copies and shape clamping.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_services.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "input_fixture.h"

using namespace input_test;

// Keycode that the next call of the pending-key hook hands out. A test sets it just before it
// sends a key.
unsigned gPendingKeypadKey = 0;

namespace {

// Reading resets the value to 0, so it serves a single call. The repeat test relies on this: it
// sets 87 once and still expects both halves of the repeat to lose Shift.
unsigned TakeKeyPadPendingKey() {
  unsigned k = gPendingKeypadKey;
  gPendingKeypadKey = 0;
  return k;
}
// Keycode 87 gives up Shift and every other keycode keeps it, so the tests can use 38 as the
// counterexample.
bool KeycodeClearsShift(int keycode) { return keycode == 87; }
bool KeycodeClearsControl(int) { return false; }

// The keypad answers of this binary's tests stand in for the host's.
class KeypadAnswers : public testing::Environment {
 public:
  // Googletest runs this before the first test of the binary, so the hooks are in place before a
  // fixture sends a key.
  void SetUp() override {
    gHostInput.takeKeyPadPendingKey = TakeKeyPadPendingKey;
    gHostInput.keycodeClearsShift = KeycodeClearsShift;
    gHostInput.keycodeClearsControl = KeycodeClearsControl;
  }
};
// Registration happens during static initialization, before the tests are run. Googletest owns the
// object from then on, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const gKeypadAnswers = testing::AddGlobalTestEnvironment(new KeypadAnswers);

class Devices : public InputWorld {
 protected:
  void SetUp() override {
    InputWorld::SetUp();
    c1 = &Client(1);
    W = MakeWindow(*c1, 1, RootId(), 0, 0, 500, 500,
                   KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       ButtonMotionMask);
    // The move puts the pointer inside W, which covers 0 to 499 both ways, so that later keys and
    // buttons reach c1. Take then throws away whatever setup left in the client's output.
    Motion(10, 10);
    c1->Take();
  }
  // Like the fixture's Key, but the caller chooses the time in bytes 4 to 7, which the timestamp
  // test needs.
  void SendKey(uint8_t type, uint8_t key, uint32_t time) {
    ProtocolEvent e{};
    e.set8(0, type);
    e.set8(1, key);
    e.set32(4, time);
    Keyboard()->inputRoutine(&e, Keyboard(), 1);
  }
  FakeClient* c1 = nullptr;
  uint32_t W = 0;
};

TEST_F(Devices, OldEventTimesAreRaisedAndVeryOldOnesAdvanceTheMonth) {
  RefreshServerTime();
  TimeStamp before = CurrentServerTime();
  // Measured from this time, a release 200000 ms in the past is delivered with the time raised to
  // now, and the month stays. A press 400000 ms in the past is taken as a wrapped clock instead:
  // the month goes up by one and the small time is kept.
  uint32_t now = before.milliseconds + 500000;
  SendKey(KeyPress, 38, now);
  SendKey(KeyRelease, 38, now - 200000);
  std::vector<Packet> k = c1->Events({KeyRelease});
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].u32(4), now);
  EXPECT_EQ(CurrentServerTime().months, before.months);
  SendKey(KeyPress, 38, now - 400000);
  EXPECT_EQ(CurrentServerTime().months, before.months + 1);
  EXPECT_EQ(CurrentServerTime().milliseconds, now - 400000);
  SendKey(KeyRelease, 38, now - 399999);
}

TEST_F(Devices, HeldKeysRepeatAsReleaseAndPressButModifiersDoNot) {
  Key(38, true);
  Key(38, true);
  Key(38, true);
  Key(38, false);
  std::vector<Packet> k = c1->Events({KeyPress, KeyRelease});
  // The first press gives one event, the two repeats give a release and a press each, and the
  // final release gives one: 1 + 2 + 2 + 1 = 6.
  ASSERT_EQ(k.size(), 6u);
  const uint8_t want[] = {KeyPress, KeyRelease, KeyPress, KeyRelease, KeyPress, KeyRelease};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(k[i].type(), want[i]) << i;
  Key(50, true);  // Shift_L
  Key(50, true);
  Key(38, true);
  Key(50, false);
  Key(38, false);
  k = c1->Events({KeyPress, KeyRelease});
  // The second Shift press adds nothing, so four events remain: Shift down, 38 down, Shift up, 38
  // up. The last one has state 0 because Shift was already up.
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[1].u16(28), 0x1);  // 'a' pressed under Shift
  EXPECT_EQ(k[3].u16(28), 0);
  // A release of a key that is not down is dropped.
  Key(39, false);
  EXPECT_TRUE(c1->Events({KeyRelease}).empty());
}

TEST_F(Devices, AKeypadKeyMarkedToClearShiftLosesIt) {
  Key(50, true);
  c1->Take();
  gPendingKeypadKey = 87;
  Key(87, true);
  gPendingKeypadKey = 38;
  Key(38, true);
  std::vector<Packet> k = c1->Events({KeyPress});
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].u16(28), 0);
  // Shift was hidden from the event for key 87 but never released, so the next ordinary key
  // reports it again.
  EXPECT_EQ(k[1].u16(28), 0x1);
  // A repeat takes the pending key once, for both of its halves.
  gPendingKeypadKey = 87;
  Key(87, true);
  k = c1->Events({KeyPress, KeyRelease});
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[0].u16(28), 0);
  EXPECT_EQ(k[1].u16(28), 0);
  EXPECT_EQ(gPendingKeypadKey, 0u);
  Key(87, false);
  Key(38, false);
  Key(50, false);
}

TEST_F(Devices, ButtonsFollowTheMapAndTheMotionFilter) {
  // Map physical 1 to nothing and 3 to 1.
  FakeClient& c = *c1;
  // The entries 0, 2, 1 belong to buttons 1, 2 and 3 in turn, and the fourth byte is padding.
  // Status 0 in the reply means the map was accepted.
  EXPECT_EQ(c.Reply(116, 3, Body().u8(0).u8(2).u8(1).u8(0)).u8(1), 0);
  c.Take();
  Button(1, true);
  EXPECT_TRUE(c.Events({ButtonPress}).empty());
  // A button mapped to nothing sends no event but still counts as down.
  EXPECT_EQ(Pointer()->buttons->buttonsDown, 1);
  Button(1, false);
  Button(3, true);
  std::vector<Packet> p = c.Events({ButtonPress});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].u8(1), 1);
  // While button 1 is down, ButtonMotion selects motion.
  EXPECT_EQ(EventFilter[MotionNotify], PointerMotionMask | ButtonMotionMask | 0x100u);
  Motion(20, 20);
  p = c.Events({MotionNotify});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].u16(28), 0x100);
  // A held button whose mapping would change: Busy.
  EXPECT_EQ(c.Reply(116, 3, Body().u8(1).u8(2).u8(3).u8(0)).u8(1), 1);
  Button(3, false);
  EXPECT_EQ(EventFilter[MotionNotify], PointerMotionMask);
  EXPECT_EQ(c.Reply(116, 3, Body().u8(1).u8(2).u8(3).u8(0)).u8(1), 0);
}

TEST(CopyKeysyms, WidensNarrowsAndTakesEmptyRanges) {
  uint32_t initial[3 * 2] = {1, 2, 3, 4, 5, 6};
  // The map starts as null, so the first copy must allocate it. The buffer belongs to the test,
  // which frees it at the end.
  KeySymsMap dst{nullptr, 8, 10, 2};
  auto Copy = [&](uint32_t* syms, uint8_t lo, uint8_t hi, int width) {
    KeySymsMap src{syms, lo, hi, width};
    return CopyKeysyms(&dst, &src);
  };
  ASSERT_EQ(Copy(initial, 8, 10, 2), 1);
  uint32_t wide[3] = {7, 8, 9};
  ASSERT_EQ(Copy(wide, 9, 9, 3), 1);
  ASSERT_EQ(dst.mapWidth, 3);
  // The width of 3 applies to the whole map, so rows 8 and 10 gain a zero while row 9 is replaced:
  // {1,2,0}, {7,8,9}, {5,6,0}.
  const uint32_t want[] = {1, 2, 0, 7, 8, 9, 5, 6, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(dst.map[i], want[i]) << i;
  uint32_t narrow[1] = {42};
  ASSERT_EQ(Copy(narrow, 10, 10, 1), 1);
  // Row 10 starts at (10 - 8) * 3 = 6. The single keysym lands there and the rest of the row is
  // cleared, so the old 6 at index 7 becomes 0.
  EXPECT_EQ(dst.map[6], 42u);
  EXPECT_EQ(dst.map[7], 0u);
  // A range that ends before it starts has no rows (and copies nothing).
  ASSERT_EQ(Copy(narrow, 10, 9, 1), 1);
  EXPECT_EQ(dst.map[6], 42u);
  // Outside the destination's range: refused.
  EXPECT_EQ(Copy(narrow, 11, 11, 1), 0);
  XallocFree(dst.map);
}

TEST(ClampToShape, FindsTheNearestPointOfTheShape) {
  xRectangle rects[] = {{0, 0, 10, 10}, {100, 100, 10, 10}};
  Region* r = miRegionFromRectangles(2, rects, 0);
  ASSERT_NE(r, nullptr);
  // Far edges are exclusive, so the rectangles end at 9 and 109. From (50, 5) the first is 41 away
  // and the second at least 50 in x alone, so the result is (9, 5).
  struct Case {
    int x, y, wx, wy;
  } cases[] = {{5, 5, 5, 5}, {50, 5, 9, 5}, {95, 104, 100, 104}, {200, 200, 109, 109}, {-5, 60, 0, 9}};
  for (const Case& t : cases) {
    int x = t.x, y = t.y;
    ClampToShape(r, &x, &y);
    EXPECT_EQ(x, t.wx) << t.x << "," << t.y;
    EXPECT_EQ(y, t.wy) << t.x << "," << t.y;
  }
  miFreeRegion(r);
}

}  // namespace
