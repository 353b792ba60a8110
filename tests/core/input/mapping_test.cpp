// The mapping and control requests, MappingNotify, GetMotionEvents and
// QueryKeymap.
#include <cstring>

#include "core/protocol/event_delivery.h"
#include "core/protocol/input_device.h"
#include "core/os/xproto.h"
#include "input_fixture.h"

using namespace input_test;

// The tests share this server global, so whoever sets it must clear it before the test ends, or
// later mapping requests would still find the keymap locked.
extern bool KeymapLocked;

namespace {

// Volumes run from 0 to 100, so -1 means that the bell procedure was not called, which a volume of
// 0 could not show.
int gBellVolume = -1;
void RecordBell(int percent, InputDevice*, const KeyboardControl*, int) { gBellVolume = percent; }

// Against the 30 x 30 window placed at (40, 40), which covers 40 to 69 on both axes, only the
// samples at times 20 and 40 lie inside.
MotionRecord gHistory[4] = {{10, 5, 5}, {20, 50, 60}, {30, 300, 300}, {40, 61, 69}};
// Both ends of the interval are inclusive, and a start later than stop matches nothing. The
// caller's array needs room for four records, which is what the test sets motionBufferSize to.
int History(InputDevice*, MotionRecord* out, uint32_t start, uint32_t stop, void*) {
  int n = 0;
  for (const MotionRecord& m : gHistory)
    if (m.time >= start && m.time <= stop) out[n++] = m;
  return n;
}

class Mapping : public InputWorld {
 protected:
  void SetUp() override {
    InputWorld::SetUp();
    c1 = &Client(1);
    c2 = &Client(2);
  }
  FakeClient* c1 = nullptr;
  FakeClient* c2 = nullptr;
};

TEST_F(Mapping, ChangeKeyboardMappingWidensTheMapAndNotifiesEveryClient) {
  Packet g = c1->Reply(101, 0, Body().u8(38).u8(1).u16(0));
  ASSERT_EQ(g.u8(1), 2);
  EXPECT_EQ(g.u32(32), 0x61u);  // a
  // Keycode 200 gets three keysyms: every row widens to three.
  ASSERT_EQ(c1->Request(100, 1, Body().u8(200).u8(3).u16(0).u32(0x41).u32(0x42).u32(0x43)), 0);
  // The client that made the change is notified as well as the other one.
  for (FakeClient* c : {c1, c2}) {
    std::vector<Packet> n = c->Events({MappingNotify});
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].u8(4), 1);
    EXPECT_EQ(n[0].u8(5), 200);
    EXPECT_EQ(n[0].u8(6), 1);
  }
  g = c1->Reply(101, 0, Body().u8(38).u8(1).u16(0));
  ASSERT_EQ(g.u8(1), 3);
  EXPECT_EQ(g.u32(32), 0x61u);
  // Offset 40 is the third keysym, 32 + 2 * 4. Keycode 38 had only two, so the widened row is
  // filled with 0.
  EXPECT_EQ(g.u32(40), 0u);
  g = c1->Reply(101, 0, Body().u8(200).u8(1).u16(0));
  EXPECT_EQ(g.u32(40), 0x43u);
}

TEST_F(Mapping, KeyboardMappingRangesAreChecked) {
  struct Case {
    uint8_t count, first, width;
    int error;
    uint32_t value;
  } cases[] = {
      {1, 7, 1, BadValue, 7},      // below the first keycode
      {2, 254, 1, BadValue, 2},    // runs past the last (254, the keymap's): the count is reported
      {1, 100, 0, BadValue, 0},    // no keysyms per keycode
  };
  for (const Case& t : cases) {
    Body b;
    b.u8(t.first).u8(t.width).u16(0);
    // The body carries exactly count * width keysyms, so the length is right and only the range
    // can be refused.
    for (int i = 0; i < t.count * t.width; ++i) b.u32(0x61);
    EXPECT_EQ(c1->Request(100, t.count, b), t.error) << int(t.first);
    EXPECT_EQ(c1->record()->errorValue, t.value) << int(t.first);
  }
  // Two keycodes of one keysym each need two words, and only one is sent.
  EXPECT_EQ(c1->Request(100, 2, Body().u8(100).u8(1).u16(0).u32(1)), BadLength);
  int err = 0;
  // 250 + 7 - 1 = 256 runs past 254, and the count of 7 comes back as the error value.
  c1->Reply(101, 0, Body().u8(250).u8(7).u16(0), &err);
  EXPECT_EQ(err, BadValue);
  EXPECT_EQ(c1->record()->errorValue, 7u);
}

TEST_F(Mapping, ModifierMappingBusyEmptyAndLocked) {
  Packet g = c1->Reply(119, 0, {});
  ASSERT_EQ(g.u8(1), 2);
  EXPECT_EQ(g.u8(32), 50);  // Shift_L
  // Moving a held Shift to Control: Busy, nothing changes.
  Key(50, true);
  Body b;
  // Two keycodes for each of eight modifiers make 16 bytes. Row 0 (Shift) keeps 62, and bytes 4
  // and 5 are row 2 (Control), so 50 moves from bit 0x1 to 1 << 2 = 0x4.
  b.u8(62).u8(0).u8(0).u8(0).u8(50).u8(0).pad(10);
  EXPECT_EQ(c1->Reply(118, 2, b).u8(1), 1);
  EXPECT_EQ(Keyboard()->keys->modifierMap[50], 0x1);
  Key(50, false);
  c1->Take();
  EXPECT_EQ(c1->Reply(118, 2, b).u8(1), 0);
  EXPECT_EQ(Keyboard()->keys->modifierMap[50], 0x4);
  // This is the first look at c2's output, so a single event also proves that the Busy attempt
  // sent none.
  EXPECT_EQ(c2->Events({MappingNotify}).size(), 1u);
  // No keycodes per modifier empties the map.
  EXPECT_EQ(c1->Reply(118, 0, {}).u8(1), 0);
  EXPECT_EQ(c1->Reply(119, 0, {}).u8(1), 0);
  EXPECT_EQ(Keyboard()->keys->modifierMap[50], 0);
  // Bad keycode and bad length.
  EXPECT_EQ(c1->Request(118, 1, Body().u8(3).pad(7)), BadValue);
  // Two keycodes per modifier need 16 bytes, and 8 are sent.
  EXPECT_EQ(c1->Request(118, 2, Body().pad(8)), BadLength);
  // With the keymap locked nothing changes and the answer is Failed.
  KeymapLocked = true;
  EXPECT_EQ(c1->Reply(118, 2, b).u8(1), 2);
  // Unlike the modifier request, this one reports success while locked; the read after unlocking
  // shows that the keysym stayed 0x61.
  EXPECT_EQ(c1->Request(100, 1, Body().u8(38).u8(1).u16(0).u32(0x7a)), 0);
  KeymapLocked = false;
  EXPECT_EQ(c1->Reply(101, 0, Body().u8(38).u8(1).u16(0)).u32(32), 0x61u);
}

TEST_F(Mapping, PointerMappingDuplicatesAreBadValues) {
  int err = 0;
  c1->Reply(116, 3, Body().u8(1).u8(1).u8(3).u8(0), &err);
  EXPECT_EQ(err, BadValue);
  EXPECT_EQ(c1->record()->errorValue, 1u);
  // The map must have one entry for each of the pointer's three buttons, so two entries are
  // refused.
  c1->Reply(116, 2, Body().u8(1).u8(2).u8(0).u8(0), &err);
  EXPECT_EQ(err, BadValue);
  Packet g = c1->Reply(117, 0, {});
  EXPECT_EQ(g.u8(1), 3);
  EXPECT_EQ(g.u8(32), 1);
  EXPECT_EQ(g.u8(34), 3);
}

TEST_F(Mapping, KeyboardControlChangesAllOrNothing) {
  // Values follow the mask in order of ascending bits, one word each; a call can pass too few on
  // purpose to provoke BadLength.
  auto Change = [&](uint32_t mask, std::vector<uint32_t> values) {
    Body b;
    b.u32(mask);
    for (uint32_t v : values) b.u32(v);
    return c1->Request(102, 0, b);
  };
  auto Get = [&]() { return c1->Reply(103, 0, {}); };
  EXPECT_EQ(Change(0x1 | 0x4, {30, 800}), 0);
  Packet g = Get();
  EXPECT_EQ(g.u8(12), 30);
  EXPECT_EQ(g.u16(14), 800);
  // 101 is bad: the bits before it stay unapplied too.
  EXPECT_EQ(Change(0x1 | 0x2, {0xFF, 101}), BadValue);
  EXPECT_EQ(Get().u8(12), 30);
  EXPECT_EQ(Change(0x1, {0xFF}), 0);  // -1 restores the default
  EXPECT_EQ(Get().u8(12), 0);
  // A LED number without the LED mode bit (0x20) is a mismatch.
  EXPECT_EQ(Change(0x10, {3}), BadMatch);
  EXPECT_EQ(Change(0x10 | 0x20, {3, 1}), 0);
  // LED 3 is bit 3 - 1 = 2, hence 0x4.
  EXPECT_EQ(Get().u32(8), 0x4u);
  // The mode without a LED number applies to all 32.
  EXPECT_EQ(Change(0x20, {1}), 0);
  EXPECT_EQ(Get().u32(8), ~0u);
  EXPECT_EQ(Change(0x40 | 0x80, {38, 0}), 0);
  g = Get();
  // Key 38 is bit 6 of byte 4 in the per-key repeat map that starts at offset 20. Only that key is
  // turned off; the global mode in byte 1 stays on until 0x80 is sent without a key.
  EXPECT_EQ(g.u8(20 + 38 / 8) & (1 << (38 % 8)), 0);
  EXPECT_EQ(g.u8(1), 1);
  EXPECT_EQ(Change(0x80, {0}), 0);
  EXPECT_EQ(Get().u8(1), 0);
  EXPECT_EQ(Change(0x40, {38}), BadMatch);
  EXPECT_EQ(Change(0x100, {0}), BadValue);
  EXPECT_EQ(c1->record()->errorValue, 0x100u);
  EXPECT_EQ(Change(0x1, {}), BadLength);
}

TEST_F(Mapping, BellVolumeAndPointerControl) {
  Keyboard()->keyboardFeedback->bellProc = RecordBell;
  // With a base volume of 50, a percent p >= 0 gives 50 - 50 * p / 100 + p, so 50 gives 75; a
  // negative one gives 50 + 50 * p / 100, so -50 gives 25.
  struct Case {
    int8_t percent;
    int volume;
  } cases[] = {{50, 75}, {-50, 25}, {0, 50}, {100, 100}, {-100, 0}};
  for (const Case& t : cases) {
    gBellVolume = -1;
    EXPECT_EQ(c1->Request(104, static_cast<uint8_t>(t.percent), {}), 0);
    EXPECT_EQ(gBellVolume, t.volume) << int(t.percent);
  }
  EXPECT_EQ(c1->Request(104, static_cast<uint8_t>(-101), {}), BadValue);

  EXPECT_EQ(c1->Request(105, 0, Body().u16(3).u16(2).u16(10).u8(1).u8(1)), 0);
  Packet g = c1->Reply(106, 0, {});
  EXPECT_EQ(g.u16(8), 3);
  EXPECT_EQ(g.u16(10), 2);
  EXPECT_EQ(g.u16(12), 10);
  // 0xFFFF is -1 as a signed field and restores the defaults, 2/1 with threshold 4.
  EXPECT_EQ(c1->Request(105, 0, Body().u16(0xFFFF).u16(0xFFFF).u16(0xFFFF).u8(1).u8(1)), 0);
  g = c1->Reply(106, 0, {});
  EXPECT_EQ(g.u16(8), 2);
  EXPECT_EQ(g.u16(10), 1);
  EXPECT_EQ(g.u16(12), 4);
  // A zero denominator is refused, and so, in the next request, is a flag that is neither 0 nor 1.
  EXPECT_EQ(c1->Request(105, 0, Body().u16(1).u16(0).u16(0).u8(1).u8(0)), BadValue);
  EXPECT_EQ(c1->Request(105, 0, Body().u16(1).u16(1).u16(0).u8(2).u8(0)), BadValue);
}

TEST_F(Mapping, MotionEventsInTheWindowRelativeToIt) {
  InputDevice* p = Pointer();
  p->axes->motionHistory = History;
  p->axes->motionBufferSize = 4;
  uint32_t w = MakeWindow(*c1, 1, RootId(), 40, 40, 30, 30);
  Packet g = c1->Reply(39, 0, Body().u32(w).u32(15).u32(50));
  // Times 20, 30 and 40 fall within 15 to 50, but (300, 300) is outside the window. (61, 69)
  // becomes (21, 29), its last row.
  ASSERT_EQ(g.u32(8), 2u);
  EXPECT_EQ(g.u32(32), 20u);
  EXPECT_EQ(g.i16(36), 10);
  EXPECT_EQ(g.i16(38), 20);
  EXPECT_EQ(g.u32(40), 40u);
  EXPECT_EQ(g.i16(44), 21);
  EXPECT_EQ(g.i16(46), 29);
  // Start later than stop: nothing.
  EXPECT_EQ(c1->Reply(39, 0, Body().u32(w).u32(50).u32(15)).u32(8), 0u);
  // A client of the other byte order gets each field swapped.
  c1->record()->swapped = true;
  g = c1->Reply(39, 0, Body().u32(w).u32(15).u32(25));
  c1->record()->swapped = false;
  EXPECT_EQ(g.u8(11), 1);  // the record count, most significant byte first
  ASSERT_EQ(g.b.size(), 40u);
  // Time 20 as four bytes, then x = 50 - 40 and y = 60 - 40 as two bytes each.
  const uint8_t want[] = {0, 0, 0, 20, 0, 10, 0, 20};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.u8(32 + i), want[i]) << i;
}

TEST_F(Mapping, KeysymsGoToASwappedClientInItsOrder) {
  c1->record()->swapped = true;
  Packet g = c1->Reply(101, 0, Body().u8(38).u8(1).u16(0));
  c1->record()->swapped = false;
  ASSERT_EQ(g.b.size(), 40u);
  const uint8_t want[] = {0, 0, 0, 0x61, 0, 0, 0, 0x41};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.u8(32 + i), want[i]) << i;
}

TEST_F(Mapping, QueryKeymapShowsTheKeysDown) {
  Key(38, true);
  Packet g = c1->Reply(44, 0, {});
  // Two extra words make a 40-byte reply: 8 bytes of header and 32 bytes of key bits.
  EXPECT_EQ(g.u32(4), 2u);
  // Key 38 is bit 6 of byte 4, and the exact comparison also requires the other seven keys of that
  // byte to be up.
  EXPECT_EQ(g.u8(8 + 38 / 8), 1 << (38 % 8));
  Key(38, false);
  EXPECT_EQ(c1->Reply(44, 0, {}).u8(8 + 38 / 8), 0);
}

}  // namespace
