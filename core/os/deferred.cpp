// The deferred-call list and the posts that go through it.
#include "core/os/deferred.h"

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "platform/win32/user.h"

DeferredCall* DeferredCalls = nullptr;
ServerTickHooks gServerTickHooks{};

namespace {

// While a tick ages the list, what is queued waits in order here and joins
// the list when the tick is done: its delays count from the end of the tick.
bool gAging = false;
DeferredCall* gQueuedWhileAging = nullptr;
DeferredCall** gQueuedWhileAgingTail = &gQueuedWhileAging;

// The most due entries one tick runs before it leaves the rest for the
// next; a call that keeps queueing itself with delay 0 cannot hold the
// server in the tick.
constexpr int kDueRunsPerTick = 256;

void Insert(DeferredCall* e, int64_t delay) {
  DeferredCall** p = &DeferredCalls;
  while (*p && delay >= (*p)->delta) {
    delay -= (*p)->delta;
    p = &(*p)->next;
  }
  e->delta = static_cast<int32_t>(delay);
  e->next = *p;
  if (*p) (*p)->delta -= e->delta;
  *p = e;
}

void Run(DeferredCall* e) {
  DeferredProc f = e->function;
  void* a = e->argument;
  XallocFree(e);
  f(a);
}

// Unlinks and frees the entry after *p; its delta goes to its successor.
// A post record dies with its entry.
void Remove(DeferredCall** p, bool inMainList) {
  DeferredCall* e = *p;
  *p = e->next;
  if (inMainList && e->next) e->next->delta += e->delta;
  if (e->function == MyPostMessageRetry) XallocFree(e->argument);
  XallocFree(e);
}

template <typename Match>
uint16_t CancelWhere(Match match) {
  uint16_t n = 0;
  for (DeferredCall** p = &DeferredCalls; *p;) {
    if (match(**p)) {
      Remove(p, true);
      ++n;
    } else {
      p = &(*p)->next;
    }
  }
  for (DeferredCall** p = &gQueuedWhileAging; *p;) {
    if (match(**p)) {
      Remove(p, false);
      ++n;
    } else {
      p = &(*p)->next;
    }
  }
  gQueuedWhileAgingTail = &gQueuedWhileAging;
  while (*gQueuedWhileAgingTail) gQueuedWhileAgingTail = &(*gQueuedWhileAgingTail)->next;
  return n;
}

void MergeQueuedWhileAging() {
  DeferredCall* e = gQueuedWhileAging;
  gQueuedWhileAging = nullptr;
  gQueuedWhileAgingTail = &gQueuedWhileAging;
  while (e) {
    DeferredCall* next = e->next;
    Insert(e, e->delta);
    e = next;
  }
}

}  // namespace

DeferredCall* QueueDeferredCall(int32_t delayMs, uint16_t id, DeferredProc function, void* argument) {
  if (!function) return nullptr;
  auto* e = static_cast<DeferredCall*>(Xalloc(sizeof(DeferredCall)));
  if (!e) {
    LogPrintf("QueueDeferredCall: no memory for an entry (Xalloc size %x)\n", static_cast<unsigned>(sizeof(DeferredCall)));
    return nullptr;
  }
  e->id = id;
  e->function = function;
  e->argument = argument;
  int64_t delay = delayMs < 0 ? 0 : delayMs;
  if (gAging) {
    e->delta = static_cast<int32_t>(delay);
    e->next = nullptr;
    *gQueuedWhileAgingTail = e;
    gQueuedWhileAgingTail = &e->next;
    return e;
  }
  Insert(e, delay);
  return e;
}

uint16_t CancelDeferredCalls(uint16_t id, DeferredProc function, void* argument) {
  return CancelWhere([&](const DeferredCall& e) {
    return e.id == id && (!function || e.function == function) && (!argument || e.argument == argument);
  });
}

uint16_t CancelDeferredPosts(uint16_t id, uintptr_t value, DeferredProc function) {
  return CancelWhere([&](const DeferredCall& e) {
    if (e.id != id || e.function != function || !e.argument) return false;
    uintptr_t first;
    __builtin_memcpy(&first, e.argument, sizeof first);
    return first == value;
  });
}

bool DeferredCallDue() { return DeferredCalls && DeferredCalls->delta <= 0; }

void RunFirstDeferredCall() {
  DeferredCall* e = DeferredCalls;
  if (!e || e->delta > 0) return;
  DeferredCalls = e->next;
  Run(e);
}

void ServerTimerTick() {
  // 1. What is due, and what those calls queue with no delay.
  int ran = 0;
  while (DeferredCalls && DeferredCalls->delta <= 0) {
    if (ran == kDueRunsPerTick) {
      LogPrintf("ServerTimerTick: deferred calls keep queueing; the rest wait for the next tick\n");
      return;
    }
    DeferredCall* e = DeferredCalls;
    DeferredCalls = e->next;
    Run(e);
    ++ran;
  }
  // 2. After work ran, the retried posts at the head go out at the next
  // after-wait hook instead of waiting for the next tick.
  if (ran > 0) {
    int64_t moved = 0;
    DeferredCall* e = DeferredCalls;
    for (; e && e->function == MyPostMessageRetry; e = e->next) {
      moved += e->delta;
      e->delta = 0;
    }
    if (e != DeferredCalls) {
      // The entries behind keep their due times.
      if (e) e->delta = static_cast<int32_t>(e->delta + moved);
      return;
    }
  }
  // 3. Age the list by one tick, running what comes due.
  gAging = true;
  int32_t budget = 1000;
  while (DeferredCalls && DeferredCalls->delta <= budget) {
    DeferredCall* e = DeferredCalls;
    budget -= e->delta > 0 ? e->delta : 0;
    DeferredCalls = e->next;
    Run(e);
  }
  if (DeferredCalls) DeferredCalls->delta -= budget;
  gAging = false;
  MergeQueuedWhileAging();
  // 4 and 5.
  if (gServerTickHooks.keepRootAtBottom) gServerTickHooks.keepRootAtBottom();
  if (gServerTickHooks.trackPointerOutside) gServerTickHooks.trackPointerOutside();
}

int MyPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* r = static_cast<PostRecord*>(Xalloc(sizeof(PostRecord)));
  if (r) {
    *r = PostRecord{window, message, wParam, lParam, 0};
    if (QueueDeferredCall(0, 0, MyPostMessageRetry, r)) return 1;
    XallocFree(r);
  }
  LogPrintf("MyPostMessage fails (Xalloc size %x)\n", static_cast<unsigned>(sizeof(PostRecord)));
  return 0;
}

int PostServerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return MyPostMessage(window, message, wParam, lParam);
}

void MyPostMessageRetry(void* record) {
  auto* r = static_cast<PostRecord*>(record);
  if (PostMessage(r->window, r->message, r->wParam, r->lParam)) {
    XallocFree(r);
    return;
  }
  // Twelve failed posts end it, whether or not the window is still there.
  if (++r->tries <= 11 && QueueDeferredCall(1, 0, MyPostMessageRetry, r)) return;
  LogPrintf("PostMessage fails (hWnd %lx, msg %x, wp %lx, lp %lx )\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->window)),
            r->message, static_cast<unsigned long>(r->wParam), static_cast<unsigned long>(r->lParam));
  XallocFree(r);
}

void ClearDeferredCallsForTest() {
  while (DeferredCalls) Remove(&DeferredCalls, true);
  while (gQueuedWhileAging) Remove(&gQueuedWhileAging, false);
  gQueuedWhileAgingTail = &gQueuedWhileAging;
  gAging = false;
}
