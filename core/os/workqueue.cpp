// The work queue, wait hooks, the sleep queue and client references.
#include "core/os/connection.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"

namespace {

struct WorkItem {
  WorkItem* next;
  WorkFunction function;
  ClientRecord* client;
  void* closure;
  bool done;
};
WorkItem* gWorkHead = nullptr;
WorkItem** gWorkTail = &gWorkHead;
// While the queue is walked, finished items are only marked; a function may
// shut a client down, which purges the queue under the walk.
bool gWorkRunning = false;
// The item whose function runs: a purge under it leaves it alone, as the
// function is already at work (and may free its closure when it ends).
WorkItem* gWorkCurrent = nullptr;

void SweepFinishedWork() {
  WorkItem** p = &gWorkHead;
  while (*p) {
    WorkItem* w = *p;
    if (!w->done) {
      p = &w->next;
      continue;
    }
    *p = w->next;
    if (gWorkTail == &w->next) gWorkTail = p;
    ClientRelease(w->client);
    XallocFree(w);
  }
}

struct WaitHookEntry {
  BeforeWaitHook before;
  AfterWaitHook after;
  void* data;
  bool deleted;
};
WaitHookEntry* gHooks = nullptr;
int gHookCount = 0;
int gHookCapacity = 0;
bool gHookDeletionPending = false;
int gHookDepth = 0;

struct SleepNode {
  SleepNode* next;
  ClientRecord* client;
  WakeFunction function;
  void* closure;
};
SleepNode* gSleepers = nullptr;

void SweepDeletedHooks() {
  if (!gHookDeletionPending || gHookDepth > 0) return;
  int j = 0;
  for (int i = 0; i < gHookCount; ++i)
    if (!gHooks[i].deleted) gHooks[j++] = gHooks[i];
  gHookCount = j;
  gHookDeletionPending = false;
}

WaitTimeout gStaticTimeout;

}  // namespace

bool QueueWorkItem(WorkFunction fn, ClientRecord* client, void* closure) {
  auto* w = static_cast<WorkItem*>(Xalloc(sizeof(WorkItem)));
  if (!w) return false;
  w->next = nullptr;
  w->function = fn;
  w->client = client;
  w->closure = closure;
  w->done = false;
  ClientReference(client);
  *gWorkTail = w;
  gWorkTail = &w->next;
  return true;
}

bool WorkQueuePending() { return gWorkHead != nullptr; }

void RunWorkQueue() {
  if (gWorkRunning) return;
  gWorkRunning = true;
  // Items queued during the walk are appended and reached in this pass.
  for (WorkItem* w = gWorkHead; w; w = w->next) {
    if (w->done) continue;
    gWorkCurrent = w;
    bool done = w->function(w->client, w->closure);
    // Its client went while it ran and it means to go on: the purge passed
    // it by, so it has its call for the gone client now.
    if (!done && w->client && w->client->clientGone) {
      w->function(w->client, w->closure);
      done = true;
    }
    gWorkCurrent = nullptr;
    if (done) w->done = true;
  }
  gWorkRunning = false;
  SweepFinishedWork();
}

void PurgeWorkQueue() {
  for (WorkItem* w = gWorkHead; w; w = w->next)
    if (!w->done && w != gWorkCurrent && w->client && w->client->clientGone) {
      w->done = true;
      w->function(w->client, w->closure);
    }
  if (!gWorkRunning) SweepFinishedWork();
}

void ClientReference(ClientRecord* client) {
  if (client) client->refCount++;
}

void ClientRelease(ClientRecord* client) {
  if (!client) return;
  if (--client->refCount <= 0) XallocFree(client);
}

bool AddWaitHooks(BeforeWaitHook before, AfterWaitHook after, void* data) {
  if (gHookCount == gHookCapacity) {
    auto* grown = static_cast<WaitHookEntry*>(XallocResize(gHooks, sizeof(WaitHookEntry) * (gHookCapacity + 1)));
    if (!grown) return false;
    gHooks = grown;
    gHookCapacity++;
  }
  gHooks[gHookCount++] = {before, after, data, false};
  return true;
}

void RemoveWaitHooks(BeforeWaitHook before, AfterWaitHook after, void* data) {
  for (int i = 0; i < gHookCount; ++i) {
    WaitHookEntry& h = gHooks[i];
    if (h.deleted || h.before != before || h.after != after || h.data != data) continue;
    if (gHookDepth > 0) {
      h.deleted = true;
      gHookDeletionPending = true;
    } else {
      for (int j = i + 1; j < gHookCount; ++j) gHooks[j - 1] = gHooks[j];
      gHookCount--;
    }
    return;
  }
}

void ClearWaitHooks() {
  XallocFree(gHooks);
  gHooks = nullptr;
  gHookCount = gHookCapacity = 0;
  gHookDeletionPending = false;
}

void RunBeforeWaitHooks(WaitTimeout** timeout, SocketMask* readSet) {
  gHookDepth++;
  if (gProtocolHooks.screensBeforeWait) gProtocolHooks.screensBeforeWait(timeout, readSet);
  // The array may grow (and move) while hooks run: index, never hold.
  for (int i = 0; i < gHookCount; ++i)
    if (gHooks[i].before) gHooks[i].before(gHooks[i].data, timeout, readSet);
  gHookDepth--;
  SweepDeletedHooks();
}

void RunAfterWaitHooks(int result, SocketMask* readSet) {
  gHookDepth++;
  for (int i = gHookCount - 1; i >= 0; --i)
    if (i < gHookCount && gHooks[i].after) gHooks[i].after(gHooks[i].data, result, readSet);
  if (gProtocolHooks.screensAfterWait) gProtocolHooks.screensAfterWait(result, readSet);
  gHookDepth--;
  SweepDeletedHooks();
}

void ShortenWaitTimeout(WaitTimeout** timeout, uint32_t ms) {
  if (!*timeout) {
    gStaticTimeout.seconds = static_cast<long>(ms / 1000);
    gStaticTimeout.microseconds = static_cast<long>(ms % 1000) * 1000;
    *timeout = &gStaticTimeout;
    return;
  }
  int64_t cur = int64_t{(*timeout)->seconds} * 1000 + (*timeout)->microseconds / 1000;
  if (ms < cur) {
    (*timeout)->seconds = static_cast<long>(ms / 1000);
    (*timeout)->microseconds = static_cast<long>(ms % 1000) * 1000;
  }
}

bool PutClientToSleep(ClientRecord* client, WakeFunction fn, void* closure) {
  auto* n = static_cast<SleepNode*>(Xalloc(sizeof(SleepNode)));
  if (!n) return false;
  SuspendClientInput(client);
  n->next = gSleepers;
  n->client = client;
  n->function = fn;
  n->closure = closure;
  gSleepers = n;
  ClientReference(client);
  return true;
}

bool SignalSleepingClient(ClientRecord* client) {
  for (SleepNode* n = gSleepers; n; n = n->next) {
    if (n->client != client) continue;
    // A wake-up still waiting to run is not queued twice: it reads the
    // state it acts on when it runs, and once run it may have freed the
    // closure a second one would be given.
    for (WorkItem* w = gWorkHead; w; w = w->next)
      if (!w->done && w->client == client && w->function == n->function && w->closure == n->closure) return true;
    return QueueWorkItem(n->function, client, n->closure);
  }
  return false;
}

void WakeSleepingClient(ClientRecord* client) {
  for (SleepNode** p = &gSleepers; *p; p = &(*p)->next) {
    SleepNode* n = *p;
    if (n->client != client) continue;
    *p = n->next;
    XallocFree(n);
    if (client->clientGone)
      ShutdownClient(client);
    else
      ResumeClientInput(client);
    ClientRelease(client);
    return;
  }
}

bool ClientIsAsleep(ClientRecord* client) {
  for (SleepNode* n = gSleepers; n; n = n->next)
    if (n->client == client) return true;
  return false;
}
