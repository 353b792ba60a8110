// Active, automatic and passive grabs, freezing, AllowEvents and replay.
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/grab.h"
#include "core/protocol/input_device.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "input_fixture.h"

using namespace input_test;

namespace {

constexpr uint8_t kSync = GrabModeSync, kAsync = GrabModeAsync;

// root > A > C, root > D; client 1 owns the windows, client 2 grabs.
class Grabs : public InputWorld {
 protected:
  void SetUp() override {
    InputWorld::SetUp();
    c1 = &Client(1);
    c2 = &Client(2);
    uint32_t m = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // In root coordinates A covers 100 to 499 both ways, C covers 150 to 249, and D covers 600 to
    // 899 by 100 to 399. The numbers in the tests below come from these ranges.
    A = MakeWindow(*c1, 1, RootId(), 100, 100, 400, 400, m);
    C = MakeWindow(*c1, 3, A, 50, 50, 100, 100, m);
    D = MakeWindow(*c1, 4, RootId(), 600, 100, 300, 300, m);
    Motion(170, 170);  // in C
    c1->Take();
  }
  // Returns the error code of the request, 0 on success. The data byte 0 turns owner events off,
  // so the grabbing client gets its events on the grab window.
  int GrabButton(FakeClient& c, uint32_t w, uint8_t button, uint16_t mods, uint8_t pmode = kAsync,
                 uint32_t mask = ButtonPressMask | ButtonReleaseMask, uint32_t confine = 0) {
    return c.Request(28, 0, Body().u32(w).u16(static_cast<uint16_t>(mask)).u8(pmode).u8(kAsync).u32(confine).u32(0)
                                .u8(button).u8(0).u16(mods));
  }
  // The button travels in the request's data byte, not in the body.
  int UngrabButton(FakeClient& c, uint32_t w, uint8_t button, uint16_t mods) {
    return c.Request(29, button, Body().u32(w).u16(mods).u16(0));
  }
  // Returns the status byte of the reply, not an error code as the button helpers do. A time of 0
  // means the current server time.
  uint8_t GrabPointer(FakeClient& c, uint32_t w, uint8_t pmode = kAsync, uint32_t confine = 0, uint32_t time = 0,
                      uint32_t mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask, uint8_t owner = 0) {
    Packet p = c.Reply(26, owner, Body().u32(w).u16(static_cast<uint16_t>(mask)).u8(pmode).u8(kAsync).u32(confine)
                                     .u32(0).u32(time));
    return p.u8(1);
  }
  // The modes used below are 0 AsyncPointer, 1 SyncPointer, 2 ReplayPointer and 3 AsyncKeyboard.
  int AllowEvents(FakeClient& c, uint8_t mode, uint32_t time = 0) { return c.Request(35, mode, Body().u32(time)); }
  bool Grabbed() { return Pointer()->grab != nullptr; }

  FakeClient* c1 = nullptr;
  FakeClient* c2 = nullptr;
  uint32_t A = 0, C = 0, D = 0;
};

TEST_F(Grabs, PassiveButtonGrabActivatesOnPressAndEndsOnRelease) {
  // The grab sits on A while the pointer is in C, where client 1 selects ButtonPress. The grab on
  // the ancestor must win over that normal delivery.
  ASSERT_EQ(GrabButton(*c2, A, 1, AnyModifier), 0);
  Button(1, true);
  ASSERT_TRUE(Grabbed());
  std::vector<Packet> p = c2->Events({ButtonPress});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].u32(12), A);  // reported on the grab window
  EXPECT_EQ(p[0].u32(16), C);  // with the child toward the pointer
  EXPECT_TRUE(c1->Events({ButtonPress}).empty());
  Button(1, false);
  EXPECT_FALSE(Grabbed());
  // The release both ends the grab and belongs to it, so client 2 still gets it.
  EXPECT_EQ(c2->Events({ButtonRelease}).size(), 1u);
}

TEST_F(Grabs, PassiveGrabNeedsTheOnlyButtonDownAndTheModifiers) {
  ASSERT_EQ(GrabButton(*c2, A, 2, 0x4), 0);  // button 2 with Control
  Button(2, true);
  // Without Control the press goes to client 1 and starts its automatic grab, so a grab may well
  // exist. The test therefore asks whose it is.
  EXPECT_FALSE(Pointer()->grab && GrabClientIndex(Pointer()->grab) == 2);
  Button(2, false);
  Key(37, true);  // Control_L
  Button(1, true);
  c2->Take();
  Button(2, true);  // two buttons down: no passive grab
  EXPECT_TRUE(c2->Events({ButtonPress}).empty());
  Button(2, false);
  Button(1, false);
  // Control is still held and button 1 is up again, so both conditions are now met.
  Button(2, true);
  ASSERT_TRUE(Grabbed());
  EXPECT_EQ(GrabClientIndex(Pointer()->grab), 2);
  Button(2, false);
  Key(37, false);
}

TEST_F(Grabs, OverlappingGrabOfAnotherClientIsRefused) {
  ASSERT_EQ(GrabButton(*c2, A, 1, AnyModifier), 0);
  // AnyModifier includes Shift, so the two grabs of button 1 would overlap. The next request
  // differs in its button and goes through.
  EXPECT_EQ(GrabButton(*c1, A, 1, 0x1), BadAccess);
  EXPECT_EQ(GrabButton(*c1, A, 2, 0x1), 0);
  EXPECT_EQ(GrabButton(*c2, A, 1, 0x1), 0);  // the same client may overlap itself
  // 0x200 is a button bit of the state field, not a modifier, so it is not valid in a modifier
  // mask.
  EXPECT_EQ(GrabButton(*c2, A, 1, 0x200), BadValue);
  // The event mask of a button grab may hold pointer events only, and KeyPressMask is not one.
  EXPECT_EQ(c2->Request(28, 0, Body().u32(A).u16(KeyPressMask).u8(1).u8(1).u32(0).u32(0).u8(1).u8(0).u16(0)),
            BadValue);
}

TEST_F(Grabs, UngrabOfOneButtonAndModifierFromAWildcardGrabLeavesTheRest) {
  ASSERT_EQ(GrabButton(*c2, A, AnyButton, AnyModifier), 0);
  ASSERT_EQ(UngrabButton(*c2, A, 1, 0x1), 0);
  // Just the pair of button 1 and Shift was taken out. Button 1 alone, button 2 with Shift and
  // button 3 alone must still activate the wildcard grab.
  struct Case {
    int button;
    bool shift;
    bool grabs;
  } cases[] = {{1, true, false}, {1, false, true}, {2, true, true}, {3, false, true}};
  for (const Case& t : cases) {
    if (t.shift) Key(50, true);
    Button(t.button, true);
    EXPECT_EQ(Pointer()->grab && GrabClientIndex(Pointer()->grab) == 2, t.grabs) << t.button << t.shift;
    Button(t.button, false);
    if (t.shift) Key(50, false);
    // Holds in all cases: where client 2's grab stays out, the press starts client 1's automatic
    // grab, and the release ends that one as well.
    EXPECT_FALSE(Grabbed());
  }
  // Removing everything leaves no grab on the window.
  ASSERT_EQ(UngrabButton(*c2, A, AnyButton, AnyModifier), 0);
  Button(2, true);
  EXPECT_FALSE(Pointer()->grab && GrabClientIndex(Pointer()->grab) == 2);
  Button(2, false);
}

TEST_F(Grabs, PressStartsAnAutomaticGrabThatTheLastButtonEnds) {
  // Selecting ButtonPress is for one client at a time.
  EXPECT_EQ(c2->Request(2, 0, Body().u32(C).u32(CWEventMask).u32(ButtonPressMask)), BadAccess);
  // Client 2 listens on D so that a release delivered by pointer position, rather than by the
  // grab, would show up in its output.
  SelectInput(*c2, D, ButtonReleaseMask);
  Button(1, true);
  ASSERT_TRUE(Grabbed());
  EXPECT_EQ(GrabClientIndex(Pointer()->grab), 1);
  EXPECT_TRUE(Pointer()->grabEndsItself);
  // Button 1 is still down when button 2 comes up, so the grab has to survive this release.
  Button(2, true);
  Button(2, false);
  EXPECT_TRUE(Grabbed());
  Motion(700, 200);  // into D: events still go to the grabbing client
  c1->Take();
  Button(1, false);
  EXPECT_FALSE(Grabbed());
  std::vector<Packet> r = c1->Events({ButtonRelease});
  ASSERT_EQ(r.size(), 1u);
  // The pointer is in D by now, yet the release is reported on C, the window where the press began
  // the grab.
  EXPECT_EQ(r[0].u32(12), C);
  EXPECT_EQ(r[0].u16(28), 0x100);  // the state before the release
  EXPECT_TRUE(c2->Events({ButtonRelease}).empty());
}

TEST_F(Grabs, SentButtonPressStartsNoGrab) {
  ProtocolEvent e{};
  e.set8(0, ButtonPress);
  e.set8(1, 1);
  Body b;
  b.u32(C).u32(ButtonPressMask);
  // A SendEvent body is the destination, the event mask and then the 32 raw bytes of the event.
  b.v.insert(b.v.end(), e.bytes, e.bytes + 32);
  ASSERT_EQ(c2->Request(25, 0, b), 0);
  std::vector<Packet> p = c1->Events({ButtonPress});
  ASSERT_EQ(p.size(), 1u);
  // The server sets the high bit of the type in a sent event. The packet's type() ignores that
  // bit, which is why the ButtonPress filter above still finds it.
  EXPECT_EQ(p[0].u8(0), ButtonPress | 0x80);
  EXPECT_FALSE(Grabbed());
}

TEST_F(Grabs, ActiveGrabRedirectsEventsAndStatusesFollowTheRules) {
  EXPECT_EQ(GrabPointer(*c2, D), GrabSuccess);
  // Client 2 already holds the pointer, so another client is turned away by a status in the reply
  // and not by a protocol error.
  EXPECT_EQ(GrabPointer(*c1, A), AlreadyGrabbed);
  Button(1, true);
  Button(1, false);
  std::vector<Packet> p = c2->Events({ButtonPress});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].u32(12), D);
  // Coordinates are relative to the grab window even when the pointer is outside it: 170 - 600 =
  // -430, so the field must be read as signed.
  EXPECT_EQ(p[0].i16(24), 170 - 600);
  EXPECT_TRUE(c1->Events({ButtonPress}).empty());
  EXPECT_EQ(c2->Request(27, 0, Body().u32(0)), 0);
  EXPECT_FALSE(Grabbed());
  // An unmapped grab or confine-to window, and an old time.
  uint32_t hidden = MakeWindow(*c1, 9, RootId(), 0, 0, 10, 10, 0, false);
  EXPECT_EQ(GrabPointer(*c2, hidden), GrabNotViewable);
  EXPECT_EQ(GrabPointer(*c2, A, kAsync, hidden), GrabNotViewable);
  EXPECT_EQ(GrabPointer(*c2, A), GrabSuccess);
  // Read after a successful grab, so that last - 1 is certain to be earlier than the last grab
  // time. The other bad time lies beyond the server's clock.
  uint32_t last = Pointer()->lastGrabTime.milliseconds;
  EXPECT_EQ(c2->Request(27, 0, Body().u32(0)), 0);
  EXPECT_EQ(GrabPointer(*c2, A, kAsync, 0, last - 1), GrabInvalidTime);
  EXPECT_EQ(GrabPointer(*c2, A, kAsync, 0, CurrentServerTime().milliseconds + 100000), GrabInvalidTime);
}

TEST_F(Grabs, GrabOnAWindowThatBecomesUnviewableEnds) {
  ASSERT_EQ(GrabPointer(*c2, C), GrabSuccess);
  // Adds a keyboard grab on the same window, because losing viewability has to end the grabs of
  // both devices.
  ASSERT_EQ(c2->Request(31, 0, Body().u32(C).u32(0).u8(kAsync).u8(kAsync).u16(0)), 0);
  ASSERT_TRUE(Keyboard()->grab);
  // C itself stays mapped, but a window is viewable only while all its ancestors are mapped.
  EXPECT_EQ(c1->Request(10, 0, Body().u32(A)), 0);  // unmap the grab window's parent
  EXPECT_FALSE(Grabbed());
  EXPECT_FALSE(Keyboard()->grab);
  // A confine-to window that is destroyed ends the grab too.
  ASSERT_EQ(GrabPointer(*c2, D, kAsync, D), GrabSuccess);
  EXPECT_EQ(c1->Request(4, 0, Body().u32(D)), 0);
  EXPECT_FALSE(Grabbed());
}

TEST_F(Grabs, ConfinedPointerStaysInsideTheConfineWindow) {
  ASSERT_EQ(GrabPointer(*c2, A, kAsync, D), GrabSuccess);
  // The grab moved the pointer into D.
  EXPECT_GE(Sprite.hotX, 600);
  EXPECT_LT(Sprite.hotX, 900);
  // The nearest point of D to (10, 10) is its corner (600, 100).
  Motion(10, 10);
  EXPECT_EQ(Sprite.hotX, 600);
  EXPECT_EQ(Sprite.hotY, 100);
  // The far edges are exclusive, so the limits are 600 + 300 - 1 = 899 and 100 + 300 - 1 = 399.
  Motion(950, 500);
  EXPECT_EQ(Sprite.hotX, 899);
  EXPECT_EQ(Sprite.hotY, 399);
  // Warping outside is clamped too.
  ASSERT_EQ(c2->Request(41, 0, Body().u32(0).u32(RootId()).u16(0).u16(0).u16(0).u16(0).u16(5).u16(5)), 0);
  EXPECT_EQ(Sprite.hotX, 600);
  EXPECT_EQ(Sprite.hotY, 100);
  EXPECT_EQ(c2->Request(27, 0, Body().u32(0)), 0);
  // The same warp as before, now without a grab, reaches x = 5. This shows that the clamp came
  // from the confine window.
  ASSERT_EQ(c2->Request(41, 0, Body().u32(0).u32(RootId()).u16(0).u16(0).u16(0).u16(0).u16(5).u16(5)), 0);
  EXPECT_EQ(Sprite.hotX, 5);
}

TEST_F(Grabs, SyncGrabFreezesAndReplayPointerRedeliversBelow) {
  FakeClient& c3 = Client(3);
  ASSERT_EQ(GrabButton(c3, A, 1, AnyModifier, kSync), 0);
  Button(1, true);
  ASSERT_TRUE(Grabbed());
  // The press that activated the grab is kept with the freeze, which is what lets ReplayPointer
  // process it again later.
  EXPECT_EQ(Pointer()->freezeState, FROZEN_WITH_EVENT);
  EXPECT_TRUE(Pointer()->frozen);
  EXPECT_EQ(c3.Events({ButtonPress}).size(), 1u);
  // Frozen: motion is queued, not delivered.
  Motion(180, 180);
  EXPECT_EQ(QueuedEventCount(), 1);
  EXPECT_TRUE(c3.Events({MotionNotify}).empty());
  // A time later than the server time does nothing.
  EXPECT_EQ(AllowEvents(c3, 2, CurrentServerTime().milliseconds + 100000), 0);
  EXPECT_TRUE(Pointer()->frozen);
  // Replay: the grab ends and the press goes to the window below the grab
  // window, whose client gets it (and the automatic grab).
  c1->Take();
  // The grab on A is skipped in the second pass, so the press reaches client 1 on C. The queued
  // motion is then played out, which leaves the queue empty.
  EXPECT_EQ(AllowEvents(c3, 2), 0);
  std::vector<Packet> p = c1->Events({ButtonPress});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].u32(12), C);
  ASSERT_TRUE(Grabbed());
  EXPECT_EQ(GrabClientIndex(Pointer()->grab), 1);
  EXPECT_FALSE(Pointer()->frozen);
  EXPECT_EQ(QueuedEventCount(), 0);
  Button(1, false);
  EXPECT_FALSE(Grabbed());
}

TEST_F(Grabs, SyncPointerThawsForOneEventAndAsyncPointerReleasesTheQueue) {
  ASSERT_EQ(GrabPointer(*c2, A, kSync), GrabSuccess);
  // An active grab freezes the device with no event in hand, unlike the passive grab above, which
  // is started by a press.
  EXPECT_EQ(Pointer()->freezeState, FROZEN_NO_EVENT);
  Button(1, true);
  Motion(180, 180);
  Button(1, false);
  EXPECT_EQ(QueuedEventCount(), 3);
  EXPECT_TRUE(c2->Events({ButtonPress, ButtonRelease, MotionNotify}).empty());
  // SyncPointer: the next event goes out and freezes the device again.
  EXPECT_EQ(AllowEvents(*c2, 1), 0);
  std::vector<Packet> p = c2->Events({ButtonPress, ButtonRelease, MotionNotify});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].type(), ButtonPress);
  EXPECT_EQ(Pointer()->freezeState, FROZEN_WITH_EVENT);
  // Three events were queued and one went out, so the motion and the release still wait.
  EXPECT_EQ(QueuedEventCount(), 2);
  // AsyncPointer: the rest follows in order.
  EXPECT_EQ(AllowEvents(*c2, 0), 0);
  p = c2->Events({ButtonPress, ButtonRelease, MotionNotify});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].type(), MotionNotify);
  EXPECT_EQ(p[1].type(), ButtonRelease);
  EXPECT_FALSE(Pointer()->frozen);
  EXPECT_EQ(AllowEvents(*c2, 9), BadValue);
}

TEST_F(Grabs, TheFreezeQueueIsBounded) {
  // The first mode byte is for the pointer and the second for the keyboard, so this freezes the
  // keyboard alone.
  ASSERT_EQ(c2->Request(31, 0, Body().u32(A).u32(0).u8(kAsync).u8(kSync).u16(0)), 0);
  ASSERT_TRUE(Keyboard()->frozen);
  // Even turns press and odd turns release. The 50 events beyond the limit are dropped without
  // disturbing the ones already queued.
  for (int i = 0; i < kMaxQueuedEvents + 50; ++i) Key(38, i % 2 == 0);
  EXPECT_EQ(QueuedEventCount(), kMaxQueuedEvents);
  EXPECT_EQ(AllowEvents(*c2, 3), 0);  // AsyncKeyboard
  EXPECT_EQ(QueuedEventCount(), 0);
  // Presses and releases alternate in the queue, so half of what was kept are presses.
  EXPECT_EQ(c2->Events({KeyPress}).size(), static_cast<size_t>(kMaxQueuedEvents / 2));
}

TEST_F(Grabs, PassiveKeyGrabActivatesAndEndsWithItsKey) {
  ASSERT_EQ(c2->Request(33, 0, Body().u32(D).u16(AnyModifier).u8(38).u8(kAsync).u8(kAsync).pad(3)), 0);
  // Keycodes start at 8, so 7 is refused.
  EXPECT_EQ(c2->Request(33, 0, Body().u32(D).u16(0).u8(7).u8(kAsync).u8(kAsync).pad(3)), BadValue);
  // The pointer is in C, outside D. Giving D the focus is what makes a key grab on D apply to the
  // next press.
  ASSERT_EQ(c1->Request(42, 0, Body().u32(D).u32(0)), 0);
  Key(38, true);
  ASSERT_TRUE(Keyboard()->grab);
  EXPECT_EQ(Keyboard()->grabKey, 38);
  // Another key pressed during the grab is reported to client 2 but does not end it. Together with
  // key 38 that makes the two presses counted below.
  Key(39, true);
  Key(39, false);
  EXPECT_TRUE(Keyboard()->grab);
  Key(38, false);
  EXPECT_FALSE(Keyboard()->grab);
  EXPECT_EQ(c2->Events({KeyPress}).size(), 2u);
  ASSERT_EQ(c2->Request(34, 38, Body().u32(D).u16(AnyModifier).u16(0)), 0);
  Key(38, true);
  EXPECT_FALSE(Keyboard()->grab);
  Key(38, false);
}

TEST_F(Grabs, APassiveGrabWhoseConfineWindowIsDestroyedNoLongerActivates) {
  // The box is a window of client 2's own, apart from A, so destroying it later takes away the
  // confine window and leaves the grab window in place.
  uint32_t box = MakeWindow(*c2, 7, RootId(), 0, 600, 50, 50);
  ASSERT_EQ(GrabButton(*c2, A, 1, AnyModifier, kAsync, ButtonPressMask, box), 0);
  Button(1, true);
  ASSERT_TRUE(Grabbed());
  EXPECT_EQ(Pointer()->grab->confineTo, Window(box));
  Button(1, false);
  ASSERT_EQ(c2->Request(4, 0, Body().u32(box)), 0);
  Button(1, true);
  EXPECT_FALSE(Pointer()->grab && GrabClientIndex(Pointer()->grab) == 2);
  Button(1, false);
}

TEST_F(Grabs, DestroyingAGrabThatIsOnNoListFreesIt) {
  // The record is built directly and not put on A's list, so there is no entry to unlink when it
  // is destroyed. The call must still succeed.
  GrabRecord* g = NewGrabRecord(2, Pointer(), Window(A), 0, false, kAsync, kAsync, Keyboard(), 0, ButtonPress, 1,
                                nullptr, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(DestroyPassiveGrabResource(g, g->resource), 0);
}

TEST_F(Grabs, ClientGoingAwayDropsItsGrabs) {
  ASSERT_EQ(GrabPointer(*c2, A, kSync), GrabSuccess);
  ASSERT_TRUE(Pointer()->frozen);
  // The client object lives on until TearDown, and its destructor makes this same call again. It
  // must therefore also work for a client that has no grabs left.
  DropClientDeviceGrabs(c2->record());
  EXPECT_FALSE(Grabbed());
  EXPECT_FALSE(Pointer()->frozen);
}

}  // namespace
