#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/os/deferred.h"
#include "platform/win32/user.h"

namespace {

int gTick = 0;
std::map<std::string, int> gRanAt;  // name -> tick it ran in
std::vector<std::string> gOrder;

void Record(void* arg) {
  std::string name = static_cast<const char*>(arg);
  gRanAt[name] = gTick;
  gOrder.push_back(name);
}

class Deferred : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDeferredCallsForTest();
    xtplat::ResetUserForTest();
    gTick = 0;
    gRanAt.clear();
    gOrder.clear();
  }
  void TearDown() override { ClearDeferredCallsForTest(); }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ++gTick;
      ServerTimerTick();
    }
  }
};

TEST_F(Deferred, DueOrderAgingAndCancelling) {
  // name, delay; the tick each runs in follows from 1000 ms a tick.
  struct {
    const char* name;
    int delay;
    int tick;
  } table[] = {{"a0", 0, 1},      {"b0", 0, 1},      {"c1500", 1500, 2}, {"d1000", 1000, 1},
               {"e999", 999, 1},  {"f2000", 2000, 2}, {"g3000", 3000, 3}, {"h-5", -5, 1}};
  for (auto& t : table) ASSERT_NE(QueueDeferredCall(t.delay, 0, Record, const_cast<char*>(t.name)), nullptr);
  Ticks(4);
  for (auto& t : table) EXPECT_EQ(gRanAt[t.name], t.tick) << t.name;
  // Equal delays keep the order they were queued in.
  EXPECT_LT(std::find(gOrder.begin(), gOrder.end(), "a0"), std::find(gOrder.begin(), gOrder.end(), "b0"));

  // Cancelling the first of two entries leaves the second at its own time.
  gRanAt.clear();
  gTick = 0;
  static char x[] = "x2000", y[] = "y3000";
  QueueDeferredCall(2000, 0, Record, x);
  QueueDeferredCall(3000, 0, Record, y);
  EXPECT_EQ(CancelDeferredCalls(0, nullptr, x), 1);
  Ticks(2);
  EXPECT_EQ(gRanAt.count("y3000"), 0u);
  Ticks(1);
  EXPECT_EQ(gRanAt["y3000"], 3);
  EXPECT_EQ(gRanAt.count("x2000"), 0u);
}

TEST_F(Deferred, CancelMatchesIdFunctionAndArgument) {
  static char a[] = "a", b[] = "b";
  auto other = [](void*) {};
  QueueDeferredCall(10, 1, Record, a);
  QueueDeferredCall(10, 1, Record, b);
  QueueDeferredCall(10, 1, other, a);
  QueueDeferredCall(10, 2, Record, a);
  QueueDeferredCall(10, 0x10001 & 0xFFFF, Record, a);  // ids are 16 bits
  EXPECT_EQ(CancelDeferredCalls(1, Record, a), 2);     // the id 1 entry and the wrapped one
  EXPECT_EQ(CancelDeferredCalls(1, nullptr, nullptr), 2);
  EXPECT_EQ(CancelDeferredCalls(1, nullptr, nullptr), 0);
  EXPECT_EQ(CancelDeferredCalls(2, Record, nullptr), 1);
  EXPECT_EQ(DeferredCalls, nullptr);
}

// Queues two follow-ups while the tick ages the list.
void QueueFollowUps(void*) {
  static char now[] = "now", later[] = "later500";
  Record(const_cast<char*>("first"));
  QueueDeferredCall(0, 0, Record, now);
  QueueDeferredCall(500, 0, Record, later);
}

TEST_F(Deferred, WhatAnAgingTickQueuesWaitsForTheNextTick) {
  QueueDeferredCall(100, 0, QueueFollowUps, nullptr);
  Ticks(1);
  EXPECT_EQ(gRanAt["first"], 1);
  EXPECT_EQ(gRanAt.count("now"), 0u);
  EXPECT_EQ(gRanAt.count("later500"), 0u);  // 900 ms of budget were left, but it was queued after
  Ticks(1);
  EXPECT_EQ(gRanAt["now"], 2);
  EXPECT_EQ(gRanAt["later500"], 2);
}

void Requeue(void*) {
  ++gRanAt["requeue"];
  QueueDeferredCall(0, 0, Requeue, nullptr);
}

TEST_F(Deferred, DueWorkThatRequeuesItselfDoesNotHoldTheTick) {
  QueueDeferredCall(0, 0, Requeue, nullptr);
  Ticks(1);  // returns
  EXPECT_GT(gRanAt["requeue"], 1);
  EXPECT_LE(gRanAt["requeue"], 1000);
  // The after-wait hook runs one due entry at a time.
  int before = gRanAt["requeue"];
  RunFirstDeferredCall();
  EXPECT_EQ(gRanAt["requeue"], before + 1);
}

std::vector<UINT> gDelivered;
LRESULT Collect(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m >= WM_USER) gDelivered.push_back(m);
  return DefWindowProc(h, m, w, l);
}

TEST_F(Deferred, PostsGoOutFromTheListAndFailedOnesStopAfterTwelve) {
  gDelivered.clear();
  WNDCLASS wc{};
  wc.lpfnWndProc = Collect;
  wc.lpszClassName = "DeferredPost";
  RegisterClass(&wc);
  HWND w = CreateWindow("DeferredPost", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(MyPostMessage(w, WM_USER + 7, 1, 2), 1);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));  // not posted yet
  RunFirstDeferredCall();
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 7));
  EXPECT_EQ(DeferredCalls, nullptr);

  // A window that is gone: a try a tick, then given up.
  HWND gone = CreateWindow("DeferredPost", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  ASSERT_EQ(MyPostMessage(gone, WM_USER, 0, 0), 1);
  Ticks(11);
  EXPECT_NE(DeferredCalls, nullptr);
  Ticks(1);
  EXPECT_EQ(DeferredCalls, nullptr);

  // The pending posts of a window are dropped with it.
  MyPostMessage(w, WM_USER + 1, 0, 0);
  MyPostMessage(w, WM_USER + 2, 0, 0);
  static char keep[] = "keep";
  QueueDeferredCall(0, 0, Record, keep);
  EXPECT_EQ(CancelDeferredPosts(0, reinterpret_cast<uintptr_t>(w), MyPostMessageRetry), 2);
  Ticks(1);
  EXPECT_EQ(gRanAt.count("keep"), 1u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Deferred, RetriedPostsAfterWorkLeaveTheTickEarly) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "DeferredEarly";
  RegisterClass(&wc);
  HWND gone = CreateWindow("DeferredEarly", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  static char late[] = "late600";
  MyPostMessage(gone, WM_USER, 0, 0);     // fails, queued again 1 ms on
  QueueDeferredCall(600, 0, Record, late);
  Ticks(1);  // the retry is made due at once and the tick ends: nothing aged
  ASSERT_NE(DeferredCalls, nullptr);
  EXPECT_EQ(DeferredCalls->function, MyPostMessageRetry);
  EXPECT_EQ(DeferredCalls->delta, 0);
  EXPECT_EQ(DeferredCalls->next->delta, 600);  // its own due time kept
  RunFirstDeferredCall();
  EXPECT_EQ(gRanAt.count("late600"), 0u);
}

}  // namespace
