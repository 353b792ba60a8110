/*
 * Checks the message queue, the timers and the waiting of the win32 layer: the order of posted and
 * sent messages, when timers fall due, what wakes a wait, and what becomes of a queue on quit or
 * when its window goes. The fixture's window logs in gSeen what reaches its procedure. Timer tests
 * install FakeClock, so a timed wait moves a counter instead of sleeping, while the wake-up tests
 * use real time, a second thread and, for sockets, a MessageWaitSource. The layer is reset around
 * each test.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace {

struct Seen {
  UINT message;
  WPARAM wParam;
};
std::vector<Seen> gSeen;

// Creation, destruction and other system messages are left out, so the tests can rely on exact
// sizes of gSeen.
LRESULT RecordProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg >= WM_USER || msg == WM_TIMER) gSeen.push_back({msg, w});
  return DefWindowProc(hwnd, msg, w, l);
}

class UserQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetUserForTest();
    gSeen.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = RecordProc;
    wc.lpszClassName = "QueueTest";
    ASSERT_NE(RegisterClass(&wc), 0);
    hwnd = CreateWindow("QueueTest", "q", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
  }
  void TearDown() override { xtplat::ResetUserForTest(); }
  void Drain() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  }
  HWND hwnd = nullptr;
};

// A clock that only moves when a wait times out, by exactly the time-out.
struct FakeClock {
  DWORD now = 0xFFFFFFF0u;  // close to the wrap, so comparisons must be signed
  int timedWaits = 0;
};
DWORD FakeNow(void* c) { return static_cast<FakeClock*>(c)->now; }
// Ready descriptors win: a real poll without waiting comes first, and the clock moves only when
// that finds nothing and the time-out is positive. An endless wait is handed to the real poll,
// since no step of the clock could end it.
int FakePoll(void* c, pollfd* fds, nfds_t n, int timeout) {
  int r = ::poll(fds, n, 0);
  if (r != 0 || timeout == 0) return r;
  if (timeout < 0) return ::poll(fds, n, -1);
  auto* clock = static_cast<FakeClock*>(c);
  clock->now += static_cast<DWORD>(timeout);
  ++clock->timedWaits;
  return 0;
}

TEST_F(UserQueue, PostedMessagesKeepOrderAndSentOnesGoFirst) {
  PostMessage(hwnd, WM_USER + 1, 1, 0);
  PostMessage(hwnd, WM_USER + 2, 2, 0);
  // A send on the same thread runs at once, ahead of what was posted.
  SendMessage(hwnd, WM_USER + 3, 3, 0);
  // Only the sent message has run so far; the posted ones wait until Drain dispatches them.
  ASSERT_EQ(gSeen.size(), 1u);
  Drain();
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[1].wParam, 1u);
  EXPECT_EQ(gSeen[2].wParam, 2u);

}

TEST_F(UserQueue, CrossThreadSendRunsBeforeThePostQueuedAheadOfIt) {
  std::vector<std::string> order;
  static std::vector<std::string>* sOrder;
  // A window procedure is a plain function pointer, so the lambda cannot capture; this static
  // pointer is how it reaches the local vector.
  sOrder = &order;
  WNDCLASS wc{};
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_USER + 10) sOrder->push_back("posted");
    if (msg == WM_USER + 11) sOrder->push_back("sent");
    return DefWindowProc(h, msg, w, l);
  };
  wc.lpszClassName = "OrderTest";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND w = CreateWindow("OrderTest", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::atomic<int> stage{0};
  std::thread other([&] {
    PostMessage(w, WM_USER + 10, 0, 0);
    // Set before the send, because SendMessage returns only once the main thread has handled the
    // message.
    stage = 1;
    SendMessage(w, WM_USER + 11, 0, 0);
    stage = 2;
  });
  while (stage < 1) std::this_thread::yield();
  // Give the send time to be queued behind the post.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MSG m;
  // The sent message runs inside GetMessage, which then returns the posted one. So "sent" is noted
  // before anything is dispatched.
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  DispatchMessage(&m);
  other.join();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "sent");
  EXPECT_EQ(order[1], "posted");
}

TEST_F(UserQueue, InjectedClockDrivesTimersAndWaitMessage) {
  FakeClock fake;
  xtplat::UserClock clock{FakeNow, FakePoll, &fake};
  xtplat::SetUserClock(&clock);
  DWORD start = fake.now;
  // The timer is due at 0xFFFFFFF0 + 50, which wraps to 0x22. A plain unsigned comparison would
  // take it as already due, and the look below would find it.
  ASSERT_EQ(SetTimer(hwnd, 7, 50, nullptr), 7u);
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  fake.now += 49;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  // The clock is set back so that the wait has all 50 ms ahead of it.
  fake.now = start;
  // WaitMessage sleeps exactly until the timer is due, then WM_TIMER comes.
  ASSERT_TRUE(WaitMessage());
  EXPECT_EQ(fake.now - start, 50u);
  // One sleep of the full length, not a series of short ones.
  EXPECT_EQ(fake.timedWaits, 1);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_EQ(m.hwnd, hwnd);
  // Re-armed from the time it was taken, not accumulated.
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  // 200 ms cover four periods of 50, yet a single WM_TIMER comes, and the next one counts from
  // when it was taken.
  fake.now += 200;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  // A one-shot use: killed after the first expiry, it never comes again.
  ASSERT_TRUE(KillTimer(hwnd, 7));
  fake.now += 1000;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(KillTimer(hwnd, 7));
  // The earliest of two timers decides the wait.
  SetTimer(hwnd, 1, 300, nullptr);
  SetTimer(hwnd, 2, 20, nullptr);
  DWORD t0 = fake.now;
  WaitMessage();
  EXPECT_EQ(fake.now - t0, 20u);
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
}

TEST_F(UserQueue, TimerProcIsCalledByDispatch) {
  FakeClock fake;
  xtplat::UserClock clock{FakeNow, FakePoll, &fake};
  xtplat::SetUserClock(&clock);
  static int calls;
  calls = 0;
  // Without a window the requested id is ignored and the call chooses one, so the returned id is
  // what the message must carry.
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  ASSERT_NE(id, 0u);
  MSG m;
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, id);
  DispatchMessage(&m);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(gSeen.empty());  // the window procedure was not involved
}

// A wait source over one socket of a pair, posting when it becomes readable.
struct PairSource {
  int fd;
  HWND target;
  int posts = 0;
};
// Reports its one descriptor for the wait to poll. The count is set to zero first, so a full array
// gets nothing written to it.
void PairCollect(void* c, pollfd* fds, size_t cap, size_t* n) {
  auto* s = static_cast<PairSource*>(c);
  *n = 0;
  if (cap < 1) return;
  fds[0] = {s->fd, POLLIN, 0};
  *n = 1;
}
void PairReady(void* c, const pollfd* fds, size_t n) {
  auto* s = static_cast<PairSource*>(c);
  if (n == 1 && (fds[0].revents & POLLIN)) {
    char b[16];
    // The byte has to be read; left in place, it would keep the socket readable and make every
    // later poll report it again.
    if (read(s->fd, b, sizeof b) > 0) {
      ++s->posts;
      PostMessage(s->target, WM_USER + 1, static_cast<WPARAM>(s->fd), 1);
    }
  }
}

TEST_F(UserQueue, ReadySocketWakesWaitMessageWithNoTimer) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PairSource ps{sv[0], hwnd};
  xtplat::MessageWaitSource src{PairCollect, PairReady, &ps};
  ASSERT_TRUE(xtplat::AddMessageWaitSource(&src));
  std::thread writer([&] {
    // The delay lets the main thread enter WaitMessage first, so the socket has to end a wait that
    // is already running.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(write(sv[1], "x", 1), 1);
  });
  ASSERT_TRUE(WaitMessage());
  writer.join();
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>(sv[0]));
  EXPECT_EQ(ps.posts, 1);
  // The source leaves before its descriptor is closed and before src goes out of scope, so that no
  // later wait polls either of them.
  xtplat::RemoveMessageWaitSource(&src);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(UserQueue, PostFromAnotherThreadWakesWaitMessage) {
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessage(hwnd, WM_USER + 5, 0, 0);
  });
  ASSERT_TRUE(WaitMessage());
  poster.join();
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
}

TEST_F(UserQueue, QuitFilterAndNoRemove) {
  PostMessage(hwnd, WM_USER, 0, 0);
  PostMessage(hwnd, WM_USER + 9, 0, 0);
  MSG m;
  // A look without removal leaves the message first in line.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  // A range filter skips over what it does not cover.
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 9));
  EXPECT_FALSE(PeekMessage(&m, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
  PostQuitMessage(3);
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));  // WM_USER is still ahead of the quit
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  // WM_QUIT passes any range filter.
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  // The look before this left the quit in place. GetMessage takes it and returns FALSE with the
  // exit code in wParam, after which the queue is empty.
  EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(UserQueue, RegisteredMessagesShareIdsByName) {
  UINT a = RegisterWindowMessage("XTavrinMessage");
  UINT b = RegisterWindowMessage("YWCommsMessage");
  // Registered messages have the range 0xC000 to 0xFFFF to themselves, apart from WM_USER numbers.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_GE(b, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessage("XTavrinMessage"), a);
  EXPECT_EQ(RegisterWindowMessage("xtavrinmessage"), a);  // names are caseless
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisterWindowMessage(nullptr), 0u);
}

TEST_F(UserQueue, PostToAGoneWindowFailsAndItsQueuedMessagesGo) {
  PostMessage(hwnd, WM_USER + 1, 0, 0);
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, WM_USER + 2, 0, 0));
  EXPECT_EQ(SendMessage(hwnd, WM_USER + 3, 0, 0), 0);
  MSG m;
  // The message posted before the window was destroyed went with it.
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  // Thread messages have no window and are not dispatched anywhere.
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 4, 0, 0));
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(DispatchMessage(&m), 0);
  // Neither the queued message nor the late post and send reached the procedure; the log would
  // have kept them, as all are above WM_USER.
  EXPECT_TRUE(gSeen.empty());
  EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_USER, 0, 0));
}

}  // namespace
