// EnterNotify/LeaveNotify and FocusIn/FocusOut along a nested tree, with the
// detail, the child and the order the protocol gives.
#include <tuple>

#include "core/protocol/event_delivery.h"
#include "core/protocol/input_device.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "input_fixture.h"

using namespace input_test;

namespace {

// root > A > B > C, root > D > E.
class Tree : public InputWorld {
 protected:
  // Child positions are relative to the parent. On the screen A starts at 100, B at 150 and C at
  // 200 on both axes, while D starts at 600,100 and E at 650,150. The final Take throws away
  // whatever the setup itself produced.
  void SetUp() override {
    InputWorld::SetUp();
    c1 = &Client(1);
    // Selected on every window, so each window along a path reports its own step and a missing or
    // extra event shows up in the count.
    uint32_t m = EnterWindowMask | LeaveWindowMask | FocusChangeMask;
    SelectInput(*c1, RootId(), m);
    A = MakeWindow(*c1, 1, RootId(), 100, 100, 400, 400, m);
    B = MakeWindow(*c1, 2, A, 50, 50, 200, 200, m);
    C = MakeWindow(*c1, 3, B, 50, 50, 100, 100, m);
    D = MakeWindow(*c1, 4, RootId(), 600, 100, 300, 300, m);
    E = MakeWindow(*c1, 5, D, 50, 50, 100, 100, m);
    c1->Take();
  }
  // Any other letter means the root; the tables use 'R' for it.
  uint32_t Id(char w) {
    switch (w) {
      case 'A': return A;
      case 'B': return B;
      case 'C': return C;
      case 'D': return D;
      case 'E': return E;
      default: return RootId();
    }
  }
  struct Point {
    int x, y;
  };
  // Each point lies in the named window but in none of its children: 120 is inside A yet short of
  // B at 150, and 160 is inside B yet short of C at 200.
  Point At(char w) {
    switch (w) {
      case 'A': return {120, 120};
      case 'B': return {160, 160};
      case 'C': return {250, 250};
      case 'D': return {610, 110};
      case 'E': return {700, 200};
      default: return {50, 50};
    }
  }
  FakeClient* c1 = nullptr;
  uint32_t A = 0, B = 0, C = 0, D = 0, E = 0;
};

// {type, detail, window, child}; window and child as tree letters, '-' None.
using Ev = std::tuple<uint8_t, uint8_t, char, char>;
constexpr uint8_t L = LeaveNotify, En = EnterNotify, In = FocusIn, Out = FocusOut;

// Windows strictly between the two ends get the Virtual details, with the child that leads toward
// the end point. Leaves run upward from the old window, enters run downward to the new one. The
// root gets nothing when the pointer crosses from C to E, as it is an ancestor of both.
TEST_F(Tree, PointerMovesSendCrossingEventsInProtocolOrder) {
  struct Case {
    char from, to;
    std::vector<Ev> want;
  } cases[] = {
      {'A', 'C', {{L, NotifyInferior, 'A', '-'}, {En, NotifyVirtual, 'B', 'C'}, {En, NotifyAncestor, 'C', '-'}}},
      {'C', 'A', {{L, NotifyAncestor, 'C', '-'}, {L, NotifyVirtual, 'B', 'C'}, {En, NotifyInferior, 'A', '-'}}},
      {'C', 'E',
       {{L, NotifyNonlinear, 'C', '-'},
        {L, NotifyNonlinearVirtual, 'B', 'C'},
        {L, NotifyNonlinearVirtual, 'A', 'B'},
        {En, NotifyNonlinearVirtual, 'D', 'E'},
        {En, NotifyNonlinear, 'E', '-'}}},
      {'R', 'B', {{L, NotifyInferior, 'R', '-'}, {En, NotifyVirtual, 'A', 'B'}, {En, NotifyAncestor, 'B', '-'}}},
      {'B', 'R', {{L, NotifyAncestor, 'B', '-'}, {L, NotifyVirtual, 'A', 'B'}, {En, NotifyInferior, 'R', '-'}}},
      {'E', 'D', {{L, NotifyAncestor, 'E', '-'}, {En, NotifyInferior, 'D', '-'}}},
      {'B', 'D',
       {{L, NotifyNonlinear, 'B', '-'},
        {L, NotifyNonlinearVirtual, 'A', 'B'},
        {En, NotifyNonlinear, 'D', '-'}}},
  };
  for (const Case& t : cases) {
    Motion(At(t.from).x, At(t.from).y);
    // The move to the starting window makes events of its own, so they are dropped and only those
    // of the tested move are compared.
    c1->Take();
    Point to = At(t.to);
    Motion(to.x, to.y);
    std::vector<Packet> got = c1->Events({EnterNotify, LeaveNotify});
    ASSERT_EQ(got.size(), t.want.size()) << t.from << "->" << t.to;
    for (size_t i = 0; i < got.size(); ++i) {
      auto [type, detail, win, child] = t.want[i];
      const Packet& p = got[i];
      SCOPED_TRACE(std::string(1, t.from) + "->" + t.to + " event " + std::to_string(i));
      EXPECT_EQ(p.type(), type);
      EXPECT_EQ(p.u8(1), detail);
      EXPECT_EQ(p.u32(12), Id(win));
      EXPECT_EQ(p.u32(16), child == '-' ? 0u : Id(child));
      EXPECT_EQ(p.u32(8), RootId());
      EXPECT_EQ(p.u8(30), NotifyNormal);
      EXPECT_EQ(p.u8(31), 3);  // same screen, and under the PointerRoot focus
      EXPECT_EQ(p.i16(20), to.x);
      // The event position is relative to the event window, so the same screen point differs per
      // window: x 250 is 150 in A and 50 in C.
      EXPECT_EQ(p.i16(24), to.x - Window(Id(win))->drawable.x);
    }
  }
}

TEST_F(Tree, MotionIntoAnotherWindowIsNotDeliveredButMotionWithinIs) {
  SelectInput(*c1, C, EnterWindowMask | PointerMotionMask);
  SelectInput(*c1, B, PointerMotionMask);
  // Both of these moves cross into another window and so produce enter and leave events instead of
  // motion. Only the later move, which stays inside C, is reported.
  Motion(160, 160);  // into B
  Motion(250, 250);  // into C
  EXPECT_TRUE(c1->Events({MotionNotify}).empty());
  Motion(260, 255);
  std::vector<Packet> m = c1->Events({MotionNotify});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].u32(12), C);
  // C starts at 200,200 on the screen, so 260,255 becomes 60,55.
  EXPECT_EQ(m[0].i16(24), 60);
  EXPECT_EQ(m[0].i16(26), 55);
}

TEST_F(Tree, HintedMotionIsSentOnceUntilQueryPointer) {
  SelectInput(*c1, C, PointerMotionMask | PointerMotionHintMask);
  Motion(250, 250);
  c1->Take();
  // The first of the three sends the hint and the other two are held back until the client asks
  // for the position.
  Motion(251, 250);
  Motion(252, 250);
  Motion(253, 250);
  std::vector<Packet> m = c1->Events({MotionNotify});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].u8(1), 1);  // hint
  // The query answers with the current place, 253 - 200 = 53, and also re-arms the hint. Of the
  // two moves that follow, again only one is reported.
  Packet q = c1->Reply(38, 0, Body().u32(C));
  EXPECT_EQ(q.u8(1), 1);
  EXPECT_EQ(q.i16(20), 53);
  Motion(254, 250);
  Motion(255, 250);
  EXPECT_EQ(c1->Events({MotionNotify}).size(), 1u);
}

TEST_F(Tree, QueryPointerReportsTheChildTowardThePointer) {
  Motion(250, 250);
  // The child is the direct child of A that holds the pointer, which is B even though the pointer
  // is deeper, in C. The window position is 250 - 100 = 150.
  Packet q = c1->Reply(38, 0, Body().u32(A));
  EXPECT_EQ(q.u32(8), RootId());
  EXPECT_EQ(q.u32(12), B);
  EXPECT_EQ(q.i16(16), 250);
  EXPECT_EQ(q.i16(20), 150);
  q = c1->Reply(38, 0, Body().u32(C));
  EXPECT_EQ(q.u32(12), 0u);
}

// Sends SetInputFocus with time 0, the current time, so the stale-time rule does not apply. A
// focus of 0 means None and 1 means PointerRoot. The result is the error code, 0 for success.
int SetFocus(FakeClient& c, uint32_t focus, uint8_t revert = RevertToNone) {
  return c.Request(42, revert, Body().u32(focus).u32(0));
}

TEST_F(Tree, FocusChangesSendFocusEventsInProtocolOrder) {
  Motion(250, 250);  // the pointer in C
  // Each step starts from the focus the previous one left, so the order of the entries matters and
  // one cannot be removed alone. The pointer stays in C throughout, which decides where
  // NotifyPointer events appear: they go to windows between the focus and the pointer's window.
  std::vector<std::pair<char, std::vector<Ev>>> steps = {
      // From PointerRoot to B.
      {'B',
       {{Out, NotifyPointer, 'C', '-'},
        {Out, NotifyPointer, 'B', '-'},
        {Out, NotifyPointer, 'A', '-'},
        {Out, NotifyPointer, 'R', '-'},
        {Out, NotifyPointerRoot, 'R', '-'},
        {In, NotifyNonlinearVirtual, 'R', '-'},
        {In, NotifyNonlinearVirtual, 'A', '-'},
        {In, NotifyNonlinear, 'B', '-'},
        {In, NotifyPointer, 'C', '-'}}},
      // To an ancestor, the pointer inside the old focus.
      {'A', {{Out, NotifyAncestor, 'B', '-'}, {In, NotifyInferior, 'A', '-'}}},
      // To an inferior that holds the pointer.
      {'C', {{Out, NotifyInferior, 'A', '-'}, {In, NotifyVirtual, 'B', '-'}, {In, NotifyAncestor, 'C', '-'}}},
      // Across the tree.
      {'E',
       {{Out, NotifyNonlinear, 'C', '-'},
        {Out, NotifyNonlinearVirtual, 'B', '-'},
        {Out, NotifyNonlinearVirtual, 'A', '-'},
        {In, NotifyNonlinearVirtual, 'D', '-'},
        {In, NotifyNonlinear, 'E', '-'}}},
      // To PointerRoot.
      {'P',
       {{Out, NotifyNonlinear, 'E', '-'},
        {Out, NotifyNonlinearVirtual, 'D', '-'},
        {Out, NotifyNonlinearVirtual, 'R', '-'},
        {In, NotifyPointerRoot, 'R', '-'},
        {In, NotifyPointer, 'R', '-'},
        {In, NotifyPointer, 'A', '-'},
        {In, NotifyPointer, 'B', '-'},
        {In, NotifyPointer, 'C', '-'}}},
      // To None.
      {'N',
       {{Out, NotifyPointer, 'C', '-'},
        {Out, NotifyPointer, 'B', '-'},
        {Out, NotifyPointer, 'A', '-'},
        {Out, NotifyPointer, 'R', '-'},
        {Out, NotifyPointerRoot, 'R', '-'},
        {In, NotifyDetailNone, 'R', '-'}}},
      // From None to a window that holds the pointer's window.
      {'A',
       {{Out, NotifyDetailNone, 'R', '-'},
        {In, NotifyNonlinearVirtual, 'R', '-'},
        {In, NotifyNonlinear, 'A', '-'},
        {In, NotifyPointer, 'B', '-'},
        {In, NotifyPointer, 'C', '-'}}},
  };
  c1->Take();
  for (auto& [to, want] : steps) {
    // 'P' and 'N' stand for the two special focus values and every other letter for a window.
    uint32_t id = to == 'P' ? 1 : to == 'N' ? 0 : Id(to);
    ASSERT_EQ(SetFocus(*c1, id), 0);
    std::vector<Packet> got = c1->Events({FocusIn, FocusOut});
    ASSERT_EQ(got.size(), want.size()) << "to " << to;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(std::string("to ") + to + " event " + std::to_string(i));
      EXPECT_EQ(got[i].type(), std::get<0>(want[i]));
      EXPECT_EQ(got[i].u8(1), std::get<1>(want[i]));
      EXPECT_EQ(got[i].u32(4), Id(std::get<2>(want[i])));
      EXPECT_EQ(got[i].u8(8), NotifyNormal);
    }
  }
}

TEST_F(Tree, FocusRulesForTimesRevertAndUnmappedWindows) {
  // Revert-to FollowKeyboard is not for clients; an unmapped window no focus.
  EXPECT_EQ(SetFocus(*c1, A, 3), BadValue);
  // The last argument leaves the window unmapped, so it exists but is not viewable.
  uint32_t hidden = MakeWindow(*c1, 9, A, 0, 0, 10, 10, 0, false);
  EXPECT_EQ(SetFocus(*c1, hidden), BadMatch);
  ASSERT_EQ(SetFocus(*c1, B, RevertToParent), 0);
  // A time earlier than the last change is ignored.
  uint32_t last = Keyboard()->focus->time.milliseconds;
  // The request succeeds without effect: a time one millisecond before the last focus change is
  // too old, and the reply below still shows B.
  EXPECT_EQ(c1->Request(42, 0, Body().u32(C).u32(last - 1)), 0);
  Packet f = c1->Reply(43, 0, {});
  EXPECT_EQ(f.u32(8), B);
  EXPECT_EQ(f.u8(1), RevertToParent);
  // Unmapping the focus reverts it to the nearest viewable ancestor.
  c1->Take();
  // Unmapping B makes it unviewable, so its RevertToParent setting moves the focus to A. The
  // revert setting itself then becomes None.
  EXPECT_EQ(c1->Request(10, 0, Body().u32(B)), 0);
  f = c1->Reply(43, 0, {});
  EXPECT_EQ(f.u32(8), A);
  EXPECT_EQ(f.u8(1), RevertToNone);
}

TEST_F(Tree, KeysGoToTheFocusOrTheWindowUnderThePointerInsideIt) {
  FakeClient& c2 = Client(2);
  // The second client listens on C and E only. A key it receives therefore shows that the
  // pointer's window was chosen, and silence shows that it was not.
  SelectInput(c2, C, KeyPressMask);
  SelectInput(c2, E, KeyPressMask);
  Motion(250, 250);
  // The pointer is in C, which is inside A, so the key goes to C and not to the focus window
  // itself.
  ASSERT_EQ(SetFocus(*c1, A), 0);
  Key(38, true);
  Key(38, false);
  std::vector<Packet> k = c2.Events({KeyPress});
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].u32(12), C);
  // The focus elsewhere: the event is reported relative to the focus.
  SelectInput(*c1, D, KeyPressMask | FocusChangeMask);
  // The pointer is now outside the focus, so D gets the key although the pointer is over C. E is
  // inside D but gets nothing, because the pointer is not in it.
  ASSERT_EQ(SetFocus(*c1, D), 0);
  c1->Take();
  Key(38, true);
  Key(38, false);
  EXPECT_TRUE(c2.Events({KeyPress}).empty());
  k = c1->Events({KeyPress});
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].u32(12), D);
  EXPECT_EQ(k[0].u8(30), 1);
}

TEST_F(Tree, WarpPointerHonoursTheSourceRectangle) {
  Motion(250, 250);
  // The request carries both windows first, unlike the order of the arguments here. The casts keep
  // the bits of negative values, so -5 travels as 0xFFFB.
  auto Warp = [&](uint32_t src, int16_t sx, int16_t sy, uint16_t sw, uint16_t sh, uint32_t dst, int16_t dx,
                  int16_t dy) {
    return c1->Request(41, 0, Body().u32(src).u32(dst).u16(static_cast<uint16_t>(sx)).u16(static_cast<uint16_t>(sy))
                                  .u16(sw).u16(sh).u16(static_cast<uint16_t>(dx)).u16(static_cast<uint16_t>(dy)));
  };
  // The rectangle covers 0 to 10 and the pointer is at 250,250, so the request succeeds but moves
  // nothing.
  EXPECT_EQ(Warp(RootId(), 0, 0, 10, 10, 0, 5, 5), 0);  // the pointer is not in the rectangle
  EXPECT_EQ(Sprite.hotX, 250);
  // Without a destination window the offsets are relative to the pointer: 250 + 5 is 255 and 250 -
  // 5 is 245.
  EXPECT_EQ(Warp(RootId(), 200, 200, 0, 0, 0, 5, -5), 0);  // width 0: to the right edge
  EXPECT_EQ(Sprite.hotX, 255);
  EXPECT_EQ(Sprite.hotY, 245);
  // With a destination the offsets count from that window's origin. The result is far off the
  // screen and is held to the last pixel, 999,799.
  EXPECT_EQ(Warp(0, 0, 0, 0, 0, D, 5000, 5000), 0);  // clamped to the screen
  EXPECT_EQ(Sprite.hotX, 999);
  EXPECT_EQ(Sprite.hotY, 799);
  EXPECT_EQ(Warp(0, 0, 0, 0, 0, 0x7777, 0, 0), BadWindow);
}

TEST_F(Tree, SendEventToThePointerWindowAndTheFocus) {
  Motion(250, 250);
  c1->Take();
  // Destination 0 is the window under the pointer and 1 is the input focus. After the mask comes
  // the event itself, 32 bytes: the type, the format and 30 of padding.
  auto Send = [&](uint32_t dest, uint8_t propagate, uint32_t mask) {
    Body b;
    b.u32(dest).u32(mask).u8(ClientMessage).u8(32).pad(30);
    return c1->Request(25, propagate, b);
  };
  ASSERT_EQ(Send(0, 0, 0), 0);  // PointerWindow, mask 0: the creator of C
  std::vector<Packet> e = c1->Events({ClientMessage});
  ASSERT_EQ(e.size(), 1u);
  // The top bit of the type marks an event that came from SendEvent.
  EXPECT_EQ(e[0].u8(0), ClientMessage | 0x80);
  // With no focus window, an event sent to the focus has nowhere to go and is dropped without an
  // error.
  ASSERT_EQ(c1->Request(42, 0, Body().u32(0).u32(0)), 0);  // focus None
  c1->Take();
  ASSERT_EQ(Send(1, 0, 0), 0);
  EXPECT_TRUE(c1->Events({ClientMessage}).empty());
  EXPECT_EQ(Send(1, 2, 0), 0);  // nothing to send, so no check either
  // The same propagate value of 2 is rejected once there is a real window to deliver to.
  EXPECT_EQ(Send(C, 2, 0), BadValue);
}

}  // namespace
