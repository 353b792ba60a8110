// The server clock and server timers: a list sorted by expiry, compared by
// signed difference so that the 32-bit millisecond clock may wrap.
#include "core/base/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "platform/win32/kernel.h"
#include "platform/win32/winmm.h"

CallbackListPtr MemoryReleaseCallback = nullptr;

namespace {
ServerTimer* gTimers = nullptr;
// Not allocated, so that arming it never allocates and freeing every timer
// leaves it alone.
ServerTimer gArenaTrimTimer;
bool gArenaTrimArmed = false;
ServerTimer gMemoryReleaseTimer;
uint32_t gLastMillis = 0;
bool gHaveLast = false;

inline bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// The log's window for the lines it leaves out. Its own storage, so that
// arming it (from any log line) never allocates.
ServerTimer gLogLeftOutTimer;
void ArmLogLeftOut(uint32_t ms) {
  if (ServerTimerArmed(&gLogLeftOutTimer) &&
      static_cast<int32_t>(gLogLeftOutTimer.expires - (ServerTimeMillis() + ms)) <= 0)
    return;
  ServerTimerSet(
      &gLogLeftOutTimer, 0, ms, [](ServerTimer*, uint32_t, void*) { return LogReportEndedWindows(); }, nullptr);
}
struct LogTimerInstall {
  LogTimerInstall() {
    gLogTimer = {ArmLogLeftOut, [] { ServerTimerCancel(&gLogLeftOutTimer); }};
  }
} gLogTimerInstall;

void Unlink(ServerTimer* t) {
  for (ServerTimer** p = &gTimers; *p; p = &(*p)->next)
    if (*p == t) {
      *p = t->next;
      t->next = nullptr;
      return;
    }
}

bool Linked(const ServerTimer* t) {
  for (ServerTimer* p = gTimers; p; p = p->next)
    if (p == t) return true;
  return false;
}

void Insert(ServerTimer* t) {
  ServerTimer** p = &gTimers;
  while (*p && Before((*p)->expires, t->expires)) p = &(*p)->next;
  t->next = *p;
  *p = t;
}
}  // namespace

uint32_t ServerTimeMillis() {
  uint32_t now = timeGetTime();
  // Never backwards. (It must not run ahead either: every caller would push
  // it further from the wall clock, and timers would fire early.)
  if (gHaveLast && static_cast<int32_t>(now - gLastMillis) < 0) now = gLastMillis;
  gLastMillis = now;
  gHaveLast = true;
  return now;
}

ServerTimer* ServerTimerSet(ServerTimer* timer, int flags, uint32_t ms, ServerTimerCallback cb, void* arg) {
  uint32_t now = ServerTimeMillis();
  if (timer) {
    bool wasArmed = Linked(timer);
    if (wasArmed) {
      Unlink(timer);
      if (flags & TimerForceOld) timer->callback(timer, now, timer->arg);
    }
  } else {
    timer = static_cast<ServerTimer*>(Xalloc(sizeof(ServerTimer)));
    if (!timer) return nullptr;
    timer->next = nullptr;
    timer->allocated = true;
  }
  timer->callback = cb;
  timer->arg = arg;
  if (ms == 0) return timer;
  timer->expires = (flags & TimerAbsolute) ? ms : now + ms;
  if (!Before(now, timer->expires)) {
    uint32_t again = cb(timer, now, arg);
    if (!again) return timer;
    timer->expires = now + again;
  }
  Insert(timer);
  return timer;
}

void ServerTimerCancel(ServerTimer* timer) {
  if (timer) Unlink(timer);
}

void ServerTimerFree(ServerTimer* timer) {
  if (!timer) return;
  Unlink(timer);
  if (timer->allocated) XallocFree(timer);
}

bool ServerTimerArmed(const ServerTimer* timer) { return timer && Linked(timer); }

void FreeAllServerTimers() {
  for (ServerTimer** p = &gTimers; *p;) {
    ServerTimer* t = *p;
    if (!t->allocated) {
      p = &t->next;
      continue;
    }
    *p = t->next;
    XallocFree(t);
  }
}

void ArmArenaTrimTimer() {
  if (gArenaTrimArmed) return;
  gArenaTrimArmed = true;
  ServerTimerSet(
      &gArenaTrimTimer, 0, kArenaTrimDelayMs,
      [](ServerTimer*, uint32_t, void*) -> uint32_t {
        gArenaTrimArmed = false;
        RunArenaTrimTimer();
        return 0;
      },
      nullptr);
}

void RunMemoryRelease() {
  InvokeCallbacks(&MemoryReleaseCallback, nullptr);
  ArenaTrim();
  HeapCompact(GetProcessHeap(), 0);
}

void ArmMemoryRelease() {
  if (Linked(&gMemoryReleaseTimer)) return;
  ServerTimerSet(
      &gMemoryReleaseTimer, 0, kMemoryReleaseDelayMs,
      [](ServerTimer*, uint32_t, void*) -> uint32_t {
        RunMemoryRelease();
        return 0;
      },
      nullptr);
}

void FireDueTimers() {
  while (gTimers) {
    uint32_t now = ServerTimeMillis();
    ServerTimer* t = gTimers;
    if (Before(now, t->expires)) break;
    gTimers = t->next;
    t->next = nullptr;
    uint32_t again = t->callback(t, now, t->arg);
    if (again) ServerTimerSet(t, 0, again, t->callback, t->arg);
  }
}

int64_t MillisUntilFirstTimer() {
  if (!gTimers) return -1;
  int32_t d = static_cast<int32_t>(gTimers->expires - timeGetTime());
  return d < 0 ? 0 : d;
}
