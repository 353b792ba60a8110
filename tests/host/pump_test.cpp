#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/base/host_services.h"
#include "core/os/deferred.h"
#include "core/base/host_state.h"
#include "host/pump.h"
#include "platform/win32/peek_flags.h"
#include "platform/win32/user.h"

namespace {

std::vector<UINT> gHandled;
bool gSocketReady = false;

LRESULT MainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  LRESULT r;
  if (DeferMessageWhileBlocked(h, m, w, l, &r)) return r;
  if (m == WM_TIMER) gPump.timerTicked = true;
  if (m == WM_USER + 1) gSocketReady = true;
  if (m != WM_GETTEXT && m != WM_GETTEXTLENGTH) gHandled.push_back(m);
  if (m == WM_CLOSE) return 0;
  return DefWindowProc(h, m, w, l);
}

class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetUserForTest();
    ResetPumpForTest();
    ClearDeferredCallsForTest();
    gHostState.shuttingDown = false;
    gHostState.blockingCallDepth = 0;
    gHandled.clear();
    gSocketReady = false;
    gPumpHooks = DefaultPumpHooks();
    gPumpHooks.anyInputPending = [] { return gSocketReady; };
    WNDCLASS wc{};
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = "PumpTest";
    ASSERT_NE(RegisterClass(&wc), 0);
    main = CreateWindow("PumpTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    gHandled.clear();
  }
  void TearDown() override {
    gPumpHooks = DefaultPumpHooks();
    ClearDeferredCallsForTest();
    gHostState.shuttingDown = false;
    gHostState.blockingCallDepth = 0;
    xtplat::ResetUserForTest();
  }
  HWND main = nullptr;
};

TEST_F(Pump, ALookLeavesTheMessageForTheNextTake) {
  PostMessage(main, WM_USER + 5, 1, 0);
  PostMessage(main, WM_USER + 6, 2, 0);
  MSG a, b, c;
  ASSERT_EQ(PeekServerMessage(&a, nullptr, 0), 1);
  ASSERT_EQ(PeekServerMessage(&b, nullptr, 0), 1);  // still the same one
  ASSERT_EQ(PeekServerMessage(&c, nullptr, 1), 1);
  EXPECT_EQ(a.message, static_cast<UINT>(WM_USER + 5));
  EXPECT_EQ(b.message, a.message);
  EXPECT_EQ(c.message, a.message);
  ASSERT_EQ(PeekServerMessage(&c, nullptr, 1), 1);
  EXPECT_EQ(c.message, static_cast<UINT>(WM_USER + 6));  // the queue gave the first only once
  EXPECT_EQ(PeekServerMessage(&c, nullptr, 1), 0);
}

TEST_F(Pump, AKeyPressEndsTheWaitUndispatched) {
  PostMessage(main, WM_PAINT, 0, 0);
  PostMessage(main, WM_KEYDOWN, 0x41, 0);
  PostMessage(main, WM_USER, 0, 0);
  EXPECT_EQ(WaitForMessageOrInput(false), 1);
  // What came before the key was dispatched, WM_USER drained; the key waits.
  EXPECT_EQ(gHandled, (std::vector<UINT>{WM_PAINT, WM_USER}));
  EXPECT_TRUE(gPump.waiting);
  EXPECT_EQ(DispatchOneMessage(), 1);
  EXPECT_EQ(gHandled.back(), static_cast<UINT>(WM_KEYDOWN));
  // The character the key gives, as TranslateMessage made it.
  EXPECT_EQ(DispatchOneMessage(), 1);
  EXPECT_EQ(gHandled.back(), static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(DispatchOneMessage(), 0);
}

TEST_F(Pump, SocketNoticesAndTicksWakeTheWait) {
  // A socket notice from elsewhere makes input pending: the wait returns and
  // the next waits do not block.
  std::thread other([&] { PostMessage(main, WM_USER + 1, 3, 1); });
  EXPECT_EQ(WaitForMessageOrInput(false), 0);
  other.join();
  EXPECT_TRUE(gSocketReady);
  EXPECT_EQ(gPump.burst, 4);
  gSocketReady = false;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WaitForMessageOrInput(false), 0);
  EXPECT_EQ(gPump.burst, 0);

  // The main window's tick ends a wait too.
  SetTimer(main, 0, 10, nullptr);
  EXPECT_EQ(WaitForMessageOrInput(false), 0);
  EXPECT_FALSE(gPump.timerTicked);  // cleared at the end of the wait
  KillTimer(main, 0);
  // A call queued with no delay is due at once: the wait does not block for
  // the tick, and leaves the call to the after-wait hook.
  bool ran = false;
  QueueDeferredCall(0, 0, [](void* flag) { *static_cast<bool*>(flag) = true; }, &ran);
  EXPECT_EQ(WaitForMessageOrInput(false), 0);
  EXPECT_FALSE(ran);
  RunFirstDeferredCall();
  EXPECT_TRUE(ran);
  // Polling never blocks.
  EXPECT_EQ(WaitForMessageOrInput(true), 0);
  gHostState.shuttingDown = true;
  EXPECT_EQ(WaitForMessageOrInput(false), 2);
}

// A socket as a wait source that counts its polls: each poll collects once.
struct CountingSocket {
  int fd;
  HWND target;
  int polls = 0;
};
void CountingCollect(void* c, pollfd* fds, size_t cap, size_t* n) {
  auto* s = static_cast<CountingSocket*>(c);
  ++s->polls;
  *n = 0;
  if (cap < 1) return;
  fds[0] = {s->fd, POLLIN, 0};
  *n = 1;
}
void CountingReady(void* c, const pollfd* fds, size_t n) {
  auto* s = static_cast<CountingSocket*>(c);
  char b[16];
  if (n == 1 && (fds[0].revents & POLLIN) && read(s->fd, b, sizeof b) > 0)
    PostMessage(s->target, WM_USER + 1, static_cast<WPARAM>(s->fd), 1);
}

TEST_F(Pump, TheSocketsArePolledOnceAPass) {
  struct Case {
    const char* name;
    bool busy;        // a pass that does not wait
    int queuedFirst;  // messages posted before the pass
  };
  const Case cases[] = {
      {"waiting, empty queue", false, 0},
      {"waiting, messages queued", false, 2},
      {"busy, empty queue", true, 0},
      {"busy, messages queued", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gHandled.clear();
    gSocketReady = false;
    ResetPumpForTest();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    CountingSocket cs{sv[0], main};
    xtplat::MessageWaitSource src{CountingCollect, CountingReady, &cs};
    ASSERT_TRUE(xtplat::AddMessageWaitSource(&src));
    for (int i = 0; i < c.queuedFirst; ++i) PostMessage(main, WM_USER + 10 + i, 0, 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(WaitForMessageOrInput(c.busy), 0);
    // Every queued message and the socket's notice were dispatched, in the
    // order they came, after one poll of the socket.
    std::vector<UINT> want;
    for (int i = 0; i < c.queuedFirst; ++i) want.push_back(WM_USER + 10 + i);
    want.push_back(WM_USER + 1);
    EXPECT_EQ(gHandled, want);
    EXPECT_TRUE(gSocketReady);
    EXPECT_LE(cs.polls, c.queuedFirst && !c.busy ? 2 : 1);
    // A look at the queue alone leaves the socket unpolled.
    ASSERT_EQ(write(sv[1], "y", 1), 1);
    int before = cs.polls;
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE | PM_QUEUEDONLY));
    EXPECT_EQ(cs.polls, before);
    EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    xtplat::RemoveMessageWaitSource(&src);
    close(sv[0]);
    close(sv[1]);
  }
}

// A client in a loop of round trips, on a made-up clock: each look (a poll
// that does not block) takes a microsecond, a sleep lasts until the client's
// request comes and then 20 us more to wake up.
struct Exchange {
  int64_t ns = 0;
  int64_t arrival = 0;     // when the next request comes
  bool delivered = true;
  int preemptLook = 0;  // times the thread loses the processor during the next look
  uint64_t switches = 0;
  int looks = 0, sleeps = 0, giveWays = 0;
  HWND target = nullptr;
};
Exchange gX;
DWORD ExchangeNow(void*) { return static_cast<DWORD>(gX.ns / 1000000); }
int ExchangePoll(void*, pollfd* fds, nfds_t n, int timeout) {
  for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
  if (timeout == 0) {
    ++gX.looks;
    gX.ns += 1000;
    gX.switches += static_cast<uint64_t>(gX.preemptLook);
    gX.preemptLook = 0;
  } else {
    ++gX.sleeps;
    gX.ns = std::max(gX.ns, gX.arrival) + 20000;
  }
  if (!gX.delivered && gX.ns >= gX.arrival) {
    gX.delivered = true;
    PostMessage(gX.target, WM_USER + 1, 3, 1);
  }
  return 0;
}

TEST_F(Pump, TheWaitLooksOnlyInALivelyExchangeAndGivesWay) {
  gX = Exchange{};
  gX.ns = 5'000'000'000;
  gX.target = main;
  xtplat::UserClock clock{ExchangeNow, ExchangePoll, nullptr};
  xtplat::SetUserClock(&clock);
  gPumpHooks.clockNs = [] { return gX.ns; };
  gPumpHooks.preemptions = [] { return gX.switches; };
  gPumpHooks.giveWay = [] { ++gX.giveWays; };
  constexpr int64_t kUs = 1000;
  struct Step {
    const char* name;
    int64_t delay;  // from the wait's start to the request
    int preempt;    // times the thread loses the processor in the look
    bool slept;     // the wait slept (else it found the request looking)
    int looks;      // polls that did not block, about
  };
  const int64_t window = kLookWindowNs / kUs;
  auto run = [&](const Step& st, bool check = true) {
    SCOPED_TRACE(st.name);
    gSocketReady = false;
    gPump.burst = 0;  // the burst of polls after input is over
    gX.arrival = gX.ns + st.delay;
    gX.delivered = false;
    gX.preemptLook = st.preempt;
    int looks = gX.looks, sleeps = gX.sleeps, giveWays = gX.giveWays;
    EXPECT_EQ(WaitForMessageOrInput(false), 0);
    EXPECT_TRUE(gSocketReady);
    EXPECT_TRUE(gX.delivered);
    bool slept = gX.sleeps - sleeps == 1;
    if (!check) return slept;
    EXPECT_EQ(gX.sleeps - sleeps, st.slept ? 1 : 0);
    EXPECT_NEAR(gX.looks - looks, st.looks, 2);
    // Every few looks that found nothing gave way to whatever else is ready.
    int missed = slept ? gX.looks - looks : gX.looks - looks - 1;
    EXPECT_EQ(gX.giveWays - giveWays, missed / kLookGiveWayEvery);
    return slept;
  };
  const Step lively[] = {
      {"an idle client: no look", 10'000 * kUs, 0, true, 0},
      {"a quick request after idling: no look yet", 30 * kUs, 0, true, 0},
      {"a second", 30 * kUs, 0, true, 0},
      {"the third is found looking", 30 * kUs, 0, false, 30},
      {"and the next", 40 * kUs, 0, false, 40},
      {"a slow request: the look runs out, then a sleep", 200 * kUs, 0, true, window},
      {"after a miss, four short waits first: 1", 30 * kUs, 0, true, 0},
      {"2", 30 * kUs, 0, true, 0},
      {"3", 30 * kUs, 0, true, 0},
      {"4", 30 * kUs, 0, true, 0},
      {"then it looks again", 30 * kUs, 0, false, 30},
      {"a kernel thread's moment in a look", 30 * kUs, 1, false, 30},
  };
  for (const Step& st : lively) run(st);
  // The count is taken every few runs of looks: a single loss never stops
  // them ...
  for (int i = 0; i < 2 * kLookCountEvery; ++i) run({"a single loss does not stop the looking", 30 * kUs, 0, false, 30});
  // ... a client that shares the processor, and runs at every reply, does.
  int shared = 0;
  while (shared < 3 * kLookCountEvery && !run({"a client on the processor", 30 * kUs, 1, false, 30}, false))
    ++shared;
  EXPECT_GT(shared, 0);
  EXPECT_LT(shared, 3 * kLookCountEvery);
  const Step after[] = {
      {"quiet: 1", 30 * kUs, 0, true, 0},
      {"quiet: 2", 30 * kUs, 0, true, 0},
      {"quiet: 3", 30 * kUs, 0, true, 0},
      {"the quiet period passes idle", kLookQuietMinNs, 0, true, 0},
      {"short waits again: 1", 30 * kUs, 0, true, 0},
      {"short waits again: 2", 30 * kUs, 0, true, 0},
      {"looks again, with a fresh count", 30 * kUs, 0, false, 30},
      {"and keeps looking", 20 * kUs, 0, false, 20},
  };
  for (const Step& st : after) run(st);
  xtplat::SetUserClock(nullptr);
}

TEST_F(Pump, QuitAndShutdownAnswers) {
  EXPECT_EQ(DispatchOneMessage(), 0);
  gHostState.shuttingDown = true;
  EXPECT_EQ(DispatchOneMessage(), 2);
  PostQuitMessage(7);
  EXPECT_EQ(DispatchOneMessage(), 3);
  EXPECT_EQ(gPump.exitCode, 7);
  // A quit taken while draining still ends the final loop.
  hostDrainMessages();
  EXPECT_EQ(DispatchOneMessage(), 3);
}

TEST_F(Pump, MessagesArriveOnlyAfterABlockingCall) {
  gHostState.blockingCallDepth = 1;
  SendMessage(main, WM_LBUTTONDOWN, 1, 0);
  SendMessage(main, WM_CLOSE, 0, 0);
  WINDOWPOS wp{main, nullptr, 0, 0, 10, 10, 0};
  SendMessage(main, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  SendMessage(main, WM_NCHITTEST, 0, 0);  // answered by DefWindowProc
  EXPECT_EQ(gHandled, (std::vector<UINT>{WM_WINDOWPOSCHANGED}));
  gHostState.blockingCallDepth = 0;
  gHandled.clear();
  RunFirstDeferredCall();
  EXPECT_EQ(DispatchOneMessage(), 1);
  EXPECT_EQ(gHandled, (std::vector<UINT>{WM_LBUTTONDOWN}));  // the close was dropped
  EXPECT_EQ(DispatchOneMessage(), 0);
}

TEST_F(Pump, ModelessDialogTableHoldsThirtyTwo) {
  std::vector<HWND> dialogs;
  for (int i = 0; i < 32; ++i) {
    dialogs.push_back(CreateWindow("PumpTest", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(RegisterModelessDialog(dialogs.back(), nullptr), 0);
  }
  EXPECT_EQ(RegisterModelessDialog(main, nullptr), -1);
  EXPECT_EQ(UnregisterModelessDialog(main, nullptr), -1);
  EXPECT_EQ(UnregisterModelessDialog(dialogs[3], nullptr), 0);
  EXPECT_EQ(RegisterModelessDialog(main, nullptr), 0);
  // Messages still reach windows while dialogs are registered.
  PostMessage(main, WM_USER + 9, 0, 0);
  EXPECT_EQ(DispatchOneMessage(), 1);
  EXPECT_EQ(gHandled.back(), static_cast<UINT>(WM_USER + 9));
}

TEST_F(Pump, ProcessHostInputDrainsAndClearsThePendingWord) {
  static bool cleared;
  cleared = false;
  gPumpHooks.clearInputPending = [] { cleared = true; };
  PostMessage(main, WM_USER + 3, 0, 0);
  PostMessage(main, WM_MOUSEMOVE, 0, 0);
  ProcessHostInput();
  EXPECT_EQ(gHandled, (std::vector<UINT>{WM_USER + 3, WM_MOUSEMOVE}));
  EXPECT_TRUE(cleared);
}

}  // namespace
