// Waiting: the server clock, server timers, the work queue, wait hooks, the
// sleep queue of suspended clients and client references.
#pragma once

#include <cstdint>

#include "core/os/callback.h"
#include "core/os/client.h"
#include "core/os/socketmask.h"

// XTEST's side of the wait, filled by it at start-up (null without it):
// ends a FakeInput delay at once; true when the client was asleep in one
// (its input is then resumed).
struct XTestHooks {
  bool (*wakeDelayedClient)(ClientRecord* client);
};
extern XTestHooks gXTestHooks;

// Strictly increasing milliseconds.
uint32_t ServerTimeMillis();

struct ServerTimer;
using ServerTimerCallback = uint32_t (*)(ServerTimer* timer, uint32_t now, void* arg);
// A timer is allocated by ServerTimerSet when given none, or is the
// caller's own (a static, zero-initialised, of code that outlives the
// generations): every generation frees the armed allocated ones and leaves
// the others armed.
struct ServerTimer {
  ServerTimer* next;
  uint32_t expires;
  ServerTimerCallback callback;
  void* arg;
  bool allocated;
};
constexpr int TimerAbsolute = 1;
constexpr int TimerForceOld = 2;

ServerTimer* ServerTimerSet(ServerTimer* timer, int flags, uint32_t ms, ServerTimerCallback cb, void* arg);
void ServerTimerCancel(ServerTimer* timer);
void ServerTimerFree(ServerTimer* timer);
bool ServerTimerArmed(const ServerTimer* timer);
void FreeAllServerTimers();
// The allocator's trim timer: frees only ask for a trim, and this timer
// gives the free pages back in one batch a little later.
void ArmArenaTrimTimer();
constexpr uint32_t kArenaTrimDelayMs = 1000;
// What clients leave behind is given back a little after they go (and
// after GLX's last context goes): the callbacks of MemoryReleaseCallback
// drop what nobody holds any more (unused cached GDI objects, the GL
// renderer), then the arena and the process heap return their free pages.
// Arming it while it is armed changes nothing, so a burst of closes makes
// one pass; the delay keeps it out of a client's quick close and reconnect.
extern CallbackListPtr MemoryReleaseCallback;
void ArmMemoryRelease();
void RunMemoryRelease();
constexpr uint32_t kMemoryReleaseDelayMs = 5000;
// Fires every timer that is due now.
void FireDueTimers();
// Milliseconds until the first armed timer is due; -1 when none is armed.
int64_t MillisUntilFirstTimer();

struct WaitTimeout {
  long seconds;
  long microseconds;
};
using BeforeWaitHook = void (*)(void* data, WaitTimeout** timeout, SocketMask* readSet);
using AfterWaitHook = void (*)(void* data, int result, SocketMask* readSet);
bool AddWaitHooks(BeforeWaitHook before, AfterWaitHook after, void* data);
void RemoveWaitHooks(BeforeWaitHook before, AfterWaitHook after, void* data);
void ClearWaitHooks();
void RunBeforeWaitHooks(WaitTimeout** timeout, SocketMask* readSet);
void RunAfterWaitHooks(int result, SocketMask* readSet);
void ShortenWaitTimeout(WaitTimeout** timeout, uint32_t ms);

using WorkFunction = bool (*)(ClientRecord* client, void* closure);
bool QueueWorkItem(WorkFunction fn, ClientRecord* client, void* closure);
void RunWorkQueue();
void PurgeWorkQueue();
bool WorkQueuePending();

void ClientReference(ClientRecord* client);
void ClientRelease(ClientRecord* client);

using WakeFunction = bool (*)(ClientRecord* client, void* closure);
bool PutClientToSleep(ClientRecord* client, WakeFunction fn, void* closure);
bool SignalSleepingClient(ClientRecord* client);
void WakeSleepingClient(ClientRecord* client);
bool ClientIsAsleep(ClientRecord* client);

// The wait of the request loop (waitfor.cpp): mode 2 through the host's
// message loop, mode 1 a poll of the sockets (modal loops).
int WaitForSomething(int* ready, int mode);
// Rounds the wait has made (each looks at the world once): what the
// request loop's turns are between, for work that shares the server as
// requests do.
extern uint64_t WaitRounds;
void FlushPendingOutput();
void FlushIfPending();
