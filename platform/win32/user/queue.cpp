// The per-thread message queue: posted and sent messages, WM_QUIT, timers,
// registered message names, and the wait that wakes for a new message, a
// due timer, a ready socket of a wait source, or a post from another
// thread.
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/win32/kernel.h"
#include "platform/win32/peek_flags.h"
#include "platform/win32/user/user_internal.h"

namespace xtuser {
namespace {

// Keeps one queue per thread and turns posts, sends, quit requests, pending paint and timers into
// the messages a thread reads. Posting appends under the shared lock and wakes the owner through
// an eventfd; a send to another thread's window queues a pointer to a record on the sender's stack
// and waits for its result. Readers run incoming sends first, then look for a message, and poll
// the wait sources and the eventfd when they need more. Window procedures and wait source
// callbacks run with the lock released, because it is not recursive and they may call back in
// here.
std::unordered_map<DWORD, std::unique_ptr<ThreadQueue>>& Queues() {
  static std::unordered_map<DWORD, std::unique_ptr<ThreadQueue>> queues;
  return queues;
}

struct CaselessLess {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
std::map<std::string, UINT, CaselessLess>& RegisteredMessages() {
  static std::map<std::string, UINT, CaselessLess> names;
  return names;
}

std::vector<xtplat::MessageWaitSource>& Sources() {
  static std::vector<xtplat::MessageWaitSource> sources;
  return sources;
}

UINT_PTR gNextThreadTimerId = 1;
// A depth rather than a flag, since a procedure run for one send can end up serving another on the
// same thread.
thread_local int tInSendMessage = 0;

DWORD RealNow(void*) { return GetTickCount(); }
int RealPoll(void*, pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); }
const xtplat::UserClock kRealClock{RealNow, RealPoll, nullptr};
xtplat::UserClock gClock = kRealClock;

// The owner of a queue looks at it again before every wait, so only a
// post from another thread needs to wake it (a system call each way).
void Wake(ThreadQueue* q) {
  if (q && q->thread != GetCurrentThreadId()) WakeQueue(q);
}

// A filter of -1 accepts only messages without a window, a null filter accepts any window, and min
// and max both 0 switch the range test off. With 0x200 to 0x20A, message 0x201 passes and 0x113
// does not.
bool Matches(HWND msgWindow, UINT message, HWND filter, UINT min, UINT max) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (msgWindow) return false;
  } else if (filter && msgWindow != filter) {
    return false;
  }
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// Signed difference: the tick count wraps every 49 days.
bool Due(DWORD now, DWORD due) { return static_cast<int32_t>(now - due) >= 0; }

// Earliest due timer that passes the filter, or -1.
int DueTimer(ThreadQueue* q, DWORD now, HWND filter, UINT min, UINT max) {
  int best = -1;
  for (size_t i = 0; i < q->timers.size(); ++i) {
    const Timer& t = q->timers[i];
    if (!Due(now, t.due) || !Matches(t.hwnd, WM_TIMER, filter, min, max)) continue;
    // Compared by signed difference so that order survives the wrap: 0xFFFFFFF0 against 0x10 gives
    // -32, so the first is earlier. On a tie the timer nearer the front wins.
    if (best < 0 || static_cast<int32_t>(t.due - q->timers[best].due) < 0) best = static_cast<int>(i);
  }
  return best;
}

bool PaintPasses(UINT min, UINT max) { return (min == 0 && max == 0) || (WM_PAINT >= min && WM_PAINT <= max); }

// Needs the lock held. Quit and incoming sends count whatever the filter says, because
// PeekInternal reports quit unfiltered and a sender is blocked until its message has run.
bool Available(ThreadQueue* q, DWORD now, HWND filter, UINT min, UINT max) {
  if (q->quit || !q->sent.empty()) return true;
  for (const MSG& m : q->posted)
    if (Matches(m.hwnd, m.message, filter, min, max)) return true;
  if (PaintPasses(min, max) && PaintCandidate(q->thread, filter)) return true;
  return DueTimer(q, now, filter, min, max) >= 0;
}

// Milliseconds until the next timer is due, -1 when none is armed.
int NextTimerTimeout(ThreadQueue* q, DWORD now) {
  int64_t best = -1;
  for (const Timer& t : q->timers) {
    int64_t left = static_cast<int32_t>(t.due - now);
    // An overdue timer counts as 0, which also keeps it apart from the -1 for no timers. At 1250,
    // timers due at 1000 and 1300 leave -250 and 50, so the answer is 0.
    if (left < 0) left = 0;
    if (best < 0 || left < best) best = left;
  }
  return static_cast<int>(best);
}

// Queues are never dropped, so each thread remembers its own.
ThreadQueue* OwnQueue() {
  thread_local ThreadQueue* own = nullptr;
  thread_local DWORD ownThread = 0;
  DWORD me = GetCurrentThreadId();
  if (own && ownThread == me) return own;
  // Takes the lock itself, so a caller already holding it has to use QueueOf instead, as
  // PostQuitMessage does.
  std::lock_guard<std::mutex> g(Lock());
  own = QueueOf(me, true);
  ownThread = me;
  return own;
}

// Runs the messages other threads sent to this one, oldest first.
void ProcessIncomingSends(ThreadQueue* q) {
  for (;;) {
    SentMessage* s;
    WNDPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> g(Lock());
      if (q->sent.empty()) return;
      s = q->sent.front();
      q->sent.pop_front();
      // The procedure is looked up only now: if the window went away after the send was queued,
      // proc stays null and the sender gets 0.
      if (Window* w = FindWindowRecord(s->hwnd)) proc = w->proc;
    }
    ++tInSendMessage;
    LRESULT r = proc ? proc(s->hwnd, s->message, s->wParam, s->lParam) : 0;
    --tInSendMessage;
    // Result, flag and notification all happen under the lock. The record lives on the sender's
    // stack, and the sender can return and destroy it as soon as it sees done with the lock in
    // hand.
    std::lock_guard<std::mutex> g(Lock());
    s->result = r;
    s->done = true;
    s->doneCv.notify_all();
  }
}

// Polls the wait sources and this thread's wake descriptor once, for at
// most timeoutMs (-1: until something happens).
void PollOnce(ThreadQueue* q, int timeoutMs) {
  thread_local std::vector<xtplat::MessageWaitSource> sources;
  xtplat::UserClock clock;
  {
    std::lock_guard<std::mutex> g(Lock());
    // Copied so that collect, poll and ready can run with the lock released.
    sources = Sources();
    clock = gClock;
  }
  constexpr size_t kPerSource = 512;
  // Kept between calls: PeekMessage comes here every time.
  thread_local std::vector<pollfd> fds;
  thread_local std::vector<size_t> firsts, counts;
  fds.resize(1 + sources.size() * kPerSource);
  firsts.resize(sources.size());
  counts.resize(sources.size());
  // Slot 0 is the wake descriptor and the sources are packed behind it. If the first source gives
  // 3 descriptors, it starts at 1 and the second at 4.
  fds[0] = {q->wakeFd, POLLIN, 0};
  size_t used = 1;
  for (size_t i = 0; i < sources.size(); ++i) {
    size_t n = 0;
    sources[i].collect(sources[i].context, fds.data() + used, kPerSource, &n);
    // Each source is offered 512 slots, so a larger reported count must not carry the later
    // offsets past the buffer.
    if (n > kPerSource) n = kPerSource;
    firsts[i] = used;
    counts[i] = n;
    used += n;
  }
  int r = clock.poll(clock.context, fds.data(), static_cast<nfds_t>(used), timeoutMs);
  if (r < 0) {
    if (errno != EINTR) for (auto& f : fds) f.revents = 0;
    return;
  }
  if (fds[0].revents & POLLIN) {
    uint64_t v;
    // One read sets the eventfd counter back to zero, so several wakes collapse into one. Without
    // it the next poll would return at once.
    ssize_t got = read(q->wakeFd, &v, sizeof v);
    (void)got;
  }
  // Also runs after a timeout: a source that supplied descriptors gets its slice back even if none
  // is ready.
  for (size_t i = 0; i < sources.size(); ++i)
    if (counts[i] > 0) sources[i].ready(sources[i].context, fds.data() + firsts[i], counts[i]);
}

// Looks in a fixed order: posted messages, quit, paint, timers. Nothing is taken from the queue
// unless PM_REMOVE is set, so a plain peek finds the same message again.
bool PeekInternal(ThreadQueue* q, LPMSG msg, HWND hwnd, UINT min, UINT max, UINT flags) {
  std::lock_guard<std::mutex> g(Lock());
  DWORD now = gClock.now(gClock.context);
  bool remove = (flags & PM_REMOVE) != 0;
  for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
    if (!Matches(it->hwnd, it->message, hwnd, min, max)) continue;
    *msg = *it;
    if (remove) q->posted.erase(it);
    q->lastMessageTime = static_cast<LONG>(msg->time);
    return true;
  }
  // Quit is a flag looked at after the posted messages, so matching posts still come out before
  // WM_QUIT. The filter is not applied to it.
  if (q->quit) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, now, {0, 0}};
    if (remove) q->quit = false;
    return true;
  }
  // WM_PAINT stays until the window is validated: it is made again for as
  // long as the update region is not empty.
  if (PaintPasses(min, max))
    if (Window* w = PaintCandidate(q->thread, hwnd)) {
      *msg = MSG{w->hwnd, WM_PAINT, 0, 0, now, {0, 0}};
      return true;
    }
  int t = DueTimer(q, now, hwnd, min, max);
  if (t >= 0) {
    Timer& timer = q->timers[static_cast<size_t>(t)];
    *msg = MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), now, {0, 0}};
    // Re-armed from now, not from the old due time, so missed periods give a single message. With
    // elapse 100 and due 1000, a look at 1350 yields one WM_TIMER and the next is due at 1450.
    if (remove) timer.due = now + timer.elapse;
    q->lastMessageTime = static_cast<LONG>(now);
    return true;
  }
  return false;
}

// Waits until something that passes the filter is available.
void WaitInternal(ThreadQueue* q, HWND hwnd, UINT min, UINT max) {
  for (;;) {
    ProcessIncomingSends(q);
    int timeout;
    {
      std::lock_guard<std::mutex> g(Lock());
      DWORD now = gClock.now(gClock.context);
      // Returns without taking anything; the caller has to look at the queue again, and may find
      // only a send to run.
      if (Available(q, now, hwnd, min, max)) return;
      timeout = NextTimerTimeout(q, now);
    }
    // A post that arrives after the lock is released is not lost: its write leaves the eventfd
    // readable, so the poll returns immediately.
    PollOnce(q, timeout);
  }
}

}  // namespace

void WakeQueue(ThreadQueue* q) {
  if (q && q->wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t r = write(q->wakeFd, &one, sizeof one);
    (void)r;
  }
}

std::mutex& Lock() {
  static std::mutex m;
  return m;
}

// Needs the lock held. The map owns each queue through a unique_ptr, so the address stays put when
// the map grows, which the pointer cached in OwnQueue relies on.
ThreadQueue* QueueOf(DWORD thread, bool create) {
  auto& qs = Queues();
  auto it = qs.find(thread);
  if (it != qs.end()) return it->second.get();
  if (!create) return nullptr;
  auto q = std::make_unique<ThreadQueue>();
  q->thread = thread;
  // Non-blocking, so the read in PollOnce cannot stall the thread.
  q->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ThreadQueue* p = q.get();
  qs[thread] = std::move(q);
  return p;
}

// Walks all queues for posts and timers but leaves sent records alone, as their senders are still
// waiting; ProcessIncomingSends answers those with 0 once the window record is gone.
void DropWindowMessages(HWND hwnd) {
  for (auto& [tid, q] : Queues()) {
    auto& p = q->posted;
    p.erase(std::remove_if(p.begin(), p.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }), p.end());
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [hwnd](const Timer& x) { return x.hwnd == hwnd; }), t.end());
  }
}

}  // namespace xtuser

using namespace xtuser;

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageAt(hwnd, message, wParam, lParam, POINT{0, 0});
}

BOOL xtuser::PostMessageAt(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, POINT pt) {
  std::lock_guard<std::mutex> g(Lock());
  if (hwnd == GetDesktopWindow()) return TRUE;  // the desktop takes posts and does nothing
  ThreadQueue* q;
  if (!hwnd) {
    // Without a window the message goes to the calling thread's own queue.
    q = QueueOf(GetCurrentThreadId(), true);
  } else {
    Window* w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(1400);  // invalid window handle
      return FALSE;
    }
    // Creates the queue if need be, so a post to a window whose thread has not read messages yet
    // is kept.
    q = QueueOf(w->thread, true);
  }
  q->posted.push_back(MSG{hwnd, message, wParam, lParam, gClock.now(gClock.context), pt});
  Wake(q);
  return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> g(Lock());
  // Does not create a queue: a thread that has none yet is refused with an error.
  ThreadQueue* q = QueueOf(threadId, false);
  if (!q) {
    SetLastError(1444);  // invalid thread id
    return FALSE;
  }
  q->posted.push_back(MSG{nullptr, message, wParam, lParam, gClock.now(gClock.context), {0, 0}});
  Wake(q);
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  DWORD owner;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(1400);
      return 0;
    }
    proc = w->proc;
    owner = w->thread;
  }
  DWORD me = GetCurrentThreadId();
  // On the owner's thread this is a plain call, with no queue involved and InSendMessage
  // unaffected. The lock is already released, since the procedure may need it.
  if (owner == me) return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProc(hwnd, message, wParam, lParam);

  // Another thread's window: its thread runs the message when it next looks
  // at its queue; meanwhile this thread keeps serving messages sent to it.
  SentMessage s;
  s.hwnd = hwnd;
  s.message = message;
  s.wParam = wParam;
  s.lParam = lParam;
  ThreadQueue* mine = OwnQueue();
  {
    std::lock_guard<std::mutex> g(Lock());
    ThreadQueue* q = QueueOf(owner, true);
    // The queue holds only a pointer to s, so this function must not return before done is set.
    q->sent.push_back(&s);
    Wake(q);
  }
  for (;;) {
    ProcessIncomingSends(mine);
    std::unique_lock<std::mutex> g(Lock());
    if (s.done) return s.result;
    // A send to this thread signals its eventfd, not this condition variable. The 5 ms limit makes
    // the loop come round to serve it, so two threads sending to each other do not deadlock.
    s.doneCv.wait_for(g, std::chrono::milliseconds(5));
    if (s.done) return s.result;
  }
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  ThreadQueue* q = OwnQueue();
  ProcessIncomingSends(q);
  // What the wait sources would add goes behind what is queued already, so
  // they are polled only when nothing is there.
  if (PeekInternal(q, msg, hwnd, filterMin, filterMax, removeFlags)) return TRUE;
  if (removeFlags & PM_QUEUEDONLY) return FALSE;
  PollOnce(q, 0);
  // The poll may have let new sends and posts in, so both are looked at once more.
  ProcessIncomingSends(q);
  return PeekInternal(q, msg, hwnd, filterMin, filterMax, removeFlags) ? TRUE : FALSE;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  ThreadQueue* q = OwnQueue();
  for (;;) {
    ProcessIncomingSends(q);
    // Polled on each pass even when messages are queued, unlike in PeekMessage, so a steady flow
    // of posts does not starve the wait sources.
    PollOnce(q, 0);
    if (PeekInternal(q, msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    WaitInternal(q, hwnd, filterMin, filterMax);
  }
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  // PeekInternal puts the timer's procedure in lParam; when there is one it is called in place of
  // the window procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (!msg->hwnd) return 0;
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(msg->hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam)
              : DefWindowProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}


BOOL WaitMessage() {
  ThreadQueue* q = OwnQueue();
  WaitInternal(q, nullptr, 0, 0);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> g(Lock());
  ThreadQueue* q = QueueOf(GetCurrentThreadId(), true);
  // Only sets state; PeekInternal makes the WM_QUIT message from it. A second call before that
  // replaces the exit code.
  q->quit = true;
  q->quitCode = exitCode;
  Wake(q);
}

BOOL InSendMessage() { return tInSendMessage > 0 ? TRUE : FALSE; }

LONG GetMessageTime() {
  std::lock_guard<std::mutex> g(Lock());
  ThreadQueue* q = QueueOf(GetCurrentThreadId(), false);
  return q ? q->lastMessageTime : 0;
}

UINT RegisterWindowMessage(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(Lock());
  auto& names = RegisteredMessages();
  auto it = names.find(name);
  if (it != names.end()) return it->second;
  // Names are never removed, so the map's size gives the next free id: the third distinct name
  // gets the first id plus 2. Names differing only in case share one id.
  UINT id = XT_REGISTERED_MESSAGE_FIRST + static_cast<UINT>(names.size());
  if (id > XT_REGISTERED_MESSAGE_LAST) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  names[name] = id;
  return id;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::lock_guard<std::mutex> g(Lock());
  ThreadQueue* q;
  if (hwnd) {
    Window* w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(1400);
      return 0;
    }
    q = QueueOf(w->thread, true);
  } else {
    q = QueueOf(GetCurrentThreadId(), true);
    // The caller's id is ignored without a window. The counter is shared by all threads, and 0 is
    // skipped on wrap because it means failure.
    id = gNextThreadTimerId++;
    if (id == 0) id = gNextThreadTimerId++;
  }
  if (elapse < 1) elapse = 1;
  // The due tests use signed 32-bit differences, so a longer delay would look already overdue.
  if (elapse > 0x7FFFFFFFu) elapse = 0x7FFFFFFFu;
  DWORD due = gClock.now(gClock.context) + elapse;
  for (Timer& t : q->timers) {
    // The same window and id re-arm the existing timer instead of adding a second one.
    if (t.hwnd == hwnd && t.id == id) {
      t.elapse = elapse;
      t.proc = proc;
      t.due = due;
      Wake(q);
      return hwnd ? (id ? id : 1) : id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
  // A thread waiting in poll computed its timeout without this timer and has to do so again.
  Wake(q);
  // A window timer of id 0 is valid; the call still has to answer non-zero.
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> g(Lock());
  // Searches all queues, as the timer may belong to another thread's window. WM_TIMER is made only
  // when the queue is looked at, so none is left over from the erased timer.
  for (auto& [tid, q] : Queues()) {
    auto& t = q->timers;
    auto it = std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
    if (it != t.end()) {
      t.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

namespace xtplat {

void SetUserClock(const UserClock* clock) {
  std::lock_guard<std::mutex> g(Lock());
  gClock = clock ? *clock : kRealClock;
}

DWORD UserClockNow() {
  std::lock_guard<std::mutex> g(Lock());
  return gClock.now(gClock.context);
}

bool AddMessageWaitSource(const MessageWaitSource* source) {
  if (!source || !source->collect || !source->ready) return false;
  std::lock_guard<std::mutex> g(Lock());
  // A source is identified by collect and context together; adding the same pair again succeeds
  // without a second entry.
  for (auto& s : Sources())
    if (s.collect == source->collect && s.context == source->context) return true;
  Sources().push_back(*source);
  return true;
}

void RemoveMessageWaitSource(const MessageWaitSource* source) {
  if (!source) return;
  std::lock_guard<std::mutex> g(Lock());
  auto& s = Sources();
  s.erase(std::remove_if(s.begin(), s.end(),
                         [&](const MessageWaitSource& x) {
                           return x.collect == source->collect && x.context == source->context;
                         }),
          s.end());
}

void ResetWindowsForTest();

void ResetUserForTest() {
  xtuser::ResetInputForTest();
  ResetWindowsForTest();
  ReleaseSystemColorBrushes();
  ResetClipboardForTest();
  xtuser::ResetHooksForTest();
  xtuser::ResetHelpForTest();
  std::lock_guard<std::mutex> g(Lock());
  // Clears only the calling thread's queue, and empties it rather than deleting it because
  // OwnQueue keeps its address.
  if (ThreadQueue* q = QueueOf(GetCurrentThreadId(), false)) {
    q->posted.clear();
    q->timers.clear();
    q->quit = false;
  }
  gClock = kRealClock;
}

}  // namespace xtplat
