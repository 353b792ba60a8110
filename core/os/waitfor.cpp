// WaitForSomething: runs queued work and the wait hooks, flushes output,
// waits through the host's message loop (or polls the sockets during a
// modal loop), fires due timers, queues the acceptance of new connections,
// and returns the ready clients of the highest priority.
#include "core/os/client.h"
#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/os/server_state.h"
#include "core/os/host_hooks.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "platform/win32/kernel.h"

XTestHooks gXTestHooks;

namespace {

// Write-blocked sockets the library has since reported writable.
SocketMask gNotifiedWritable;

bool WritableBlockedSocket() {
  return AnyClientsWriteBlocked && !MaskEmpty(MaskAnd(gNotifiedWritable, ClientsWriteBlocked));
}

// Sockets of write-blocked clients that can take more now, asked of the
// library's own select without waiting.
SocketMask ReallyWritable(const SocketMask& blocked) {
  SocketMask w = blocked;
  rad::Timeout zero{0, 0};
  int err = 0;
  if (rad::Select(kMaxSockets, nullptr, &w, nullptr, &zero, &err) <= 0) MaskZero(w);
  return w;
}

SocketMask gAcceptClosure;

// When the sockets and the host were last looked at.
DWORD gLastPollTick = 0;
uint64_t gLastPollServed = 0;

bool PollDue() { return GetTickCount() != gLastPollTick || RequestsServed - gLastPollServed >= kSliceRequests; }

void NotePoll() {
  gLastPollTick = GetTickCount();
  gLastPollServed = RequestsServed;
}

// A connection that failed outside its own client's requests (a flush to a
// peer that went away, while that client's input was suspended) is only
// marked; its client must still go now, not when someone next connects:
// its selections, grabs and windows outlive it until then.
void ShutdownMarkedClients() {
  ClientsMarkedForShutdown = false;
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (c && c != ServerClient && c != CurrentClient && !c->clientGone && c->noClientException == -1)
      ShutdownClient(c);
  }
}

// A client whose connection has gone while its input is suspended (asleep
// in a delay, an Await or a wait for a font server, waiting for a server
// grab, or held for output it does not read) is attended at once, whatever
// it still had unread: its socket is not read meanwhile, and a server grab
// it holds would keep every other client waiting.
ClientRecord* ClosedSuspendedClient(int fd) {
  if (!MaskHas(PeerClosedSockets, fd)) return nullptr;
  int idx = ConnectionTranslation[fd];
  ClientRecord* c = idx ? ClientTable[idx] : nullptr;
  if (!c || c->clientGone || !(c->flags & ClientFlagInputSuspended)) return nullptr;
  return c;
}

// A client asleep in a delay is woken, so that it runs what it sent before
// its end (a key it pressed is released) and then meets the end of its
// stream; any other is shut down.
void AttendClosedSuspendedClients() {
  for (int fd = NextInMask(PeerClosedSockets, 0); fd >= 0; fd = NextInMask(PeerClosedSockets, fd + 1)) {
    ClientRecord* c = ClosedSuspendedClient(fd);
    if (!c) continue;
    if (gXTestHooks.wakeDelayedClient && gXTestHooks.wakeDelayedClient(c)) continue;
    ShutdownClient(c);
  }
}

}  // namespace

void MarkSocketWritable(int fd) { MaskSet(gNotifiedWritable, fd); }

void MarkSocketReady(int fd) {
  if (!MaskHas(ClosingSockets, fd)) MaskSet(NotifiedReadySockets, fd);
}

void MarkSocketReadable(int fd) { MaskSet(PeerClosedSockets, fd); }

void ClearSocketReady(int fd) {
  if (!MaskHas(PeerClosedSockets, fd)) MaskClear(NotifiedReadySockets, fd);
}

// A write-blocked client alone is no reason to wake: the library's write
// event says when it can take more. Waking for it always made the wait
// spin for as long as a client did not read. Nor is a ready client whose
// input is suspended or shut out by a grab: it is not read until it is
// attended again, so its mark stays, and counting it spun the wait too.
bool AnyInputPending() {
  if (WritableBlockedSocket()) return true;
  for (int fd = NextInMask(NotifiedReadySockets, 0); fd >= 0; fd = NextInMask(NotifiedReadySockets, fd + 1)) {
    if (!ConnectionTranslation[fd] || MaskHas(AllClientSockets, fd) || ClosedSuspendedClient(fd)) return true;
  }
  return false;
}

int SelectFromNotifiedSockets(int, SocketMask* readSet, SocketMask* writeSet, SocketMask* exceptSet, void*) {
  if (readSet) {
    if (!MaskEmpty(MaskAnd(*readSet, ClosingSockets))) {
      gCommsLastError = rad::EBadSocket;
      return -1;
    }
    *readSet = MaskAnd(*readSet, NotifiedReadySockets);
  }
  if (writeSet) {
    if (!MaskEmpty(MaskAnd(*writeSet, ClosingSockets))) {
      gCommsLastError = rad::EBadSocket;
      return -1;
    }
    // Only what the socket really takes counts as writable; reporting every
    // blocked socket writable would make the wait spin. A socket still
    // blocked waits for its next write event.
    gNotifiedWritable = MaskAndNot(gNotifiedWritable, *writeSet);
    *writeSet = ReallyWritable(*writeSet);
  }
  if (exceptSet) MaskZero(*exceptSet);
  if (AlwaysReadySocket >= 0) MaskSet(LastSelectMask, AlwaysReadySocket);
  return (readSet ? MaskCount(*readSet) : 0) + (writeSet ? MaskCount(*writeSet) : 0);
}

void FlushPendingOutput() {
  if (FlushCallback) InvokeCallbacks(&FlushCallback, nullptr);
  if (!NewOutputPending) return;
  extern void ClearPromptFlush();
  ClearPromptFlush();
  NewOutputPending = false;
  SocketMask pending = OutputPendingSockets;
  MaskZero(OutputPendingSockets);
  for (int fd = NextInMask(pending, 0); fd >= 0; fd = NextInMask(pending, fd + 1)) {
    int idx = ConnectionTranslation[fd];
    ClientRecord* c = idx ? ClientTable[idx] : nullptr;
    if (!c || c->clientGone || !c->osPrivate) continue;
    ConnectionRecord* conn = c->osPrivate;
    if (!conn->proxy && MaskHas(ClientsWithInput, fd)) {
      MaskSet(OutputPendingSockets, fd);
      NewOutputPending = true;
      continue;
    }
    conn->flushOutput(c, conn, nullptr, 0);
  }
}

void FlushIfPending() {
  if (PromptFlushRequested()) FlushPendingOutput();
}

uint64_t WaitRounds = 0;

int WaitForSomething(int* ready, int mode) {
  SocketMask readable{};
  for (;;) {
    ++WaitRounds;
    if (mode == 2 && ClientsMarkedForShutdown) ShutdownMarkedClients();
    if (mode == 2 && !MaskEmpty(PeerClosedSockets)) AttendClosedSuspendedClients();
    if (WorkQueuePending()) RunWorkQueue();
    // Clients with complete requests buffered are served again at once, but
    // between the slices of a busy client the host, the timers, the
    // listeners and the other sockets are looked at too: at most once a
    // millisecond or a slice of requests, so that short turns (a client
    // whose replies end its turn every few requests) cost no extra polls.
    bool buffered = mode == 2 && !MaskEmpty(ClientsWithInput);
    if (buffered && !PollDue()) {
      readable = ClientsWithInput;
      break;
    }
    if (DispatchExceptionFlags) return 0;
    NotePoll();
    CheckBlockedOutput();
    if (mode == 2 && gHostPump.waitForMessageOrInput) {
      if (gHostPump.armTimerWake && !buffered) gHostPump.armTimerWake(MillisUntilFirstTimer());
      bool busy = buffered || NewOutputPending || WritableBlockedSocket() || WorkQueuePending();
      // Host input (handled by the request loop on return) does not keep
      // the buffered clients waiting.
      int woke = gHostPump.waitForMessageOrInput(busy);
      if (woke != 0 && !(woke == 1 && buffered)) return 0;
    }
    WaitTimeout zero{0, 0};
    WaitTimeout* timeout = &zero;
    LastSelectMask = MaskAndNot(AllSockets, ClientsWithInput);
    RunBeforeWaitHooks(&timeout, &LastSelectMask);
    if (NewOutputPending) FlushPendingOutput();
    int result;
    int err = 0;
    SocketMask writable{};
    if (DispatchExceptionFlags) {
      result = -1;
    } else {
      SocketMask* w = nullptr;
      if (AnyClientsWriteBlocked) {
        writable = ClientsWriteBlocked;
        w = &writable;
      }
      if (mode == 1 || !gHostPump.waitForMessageOrInput) {
        rad::Timeout t{timeout ? timeout->seconds : 0, timeout ? timeout->microseconds : 0};
        // Without a host message loop (mode 2 in a bare core) block in the
        // select for the first timer or a short while, unless clients wait.
        if (mode == 2 && !gHostPump.waitForMessageOrInput) {
          int64_t due = MillisUntilFirstTimer();
          long ms = buffered ? 0 : due < 0 || due > 50 ? 50 : static_cast<long>(due);
          t = {ms / 1000, (ms % 1000) * 1000};
        }
        result = rad::Select(kMaxSockets, &LastSelectMask, w, nullptr, &t, &err);
        gCommsLastError = err;
      } else {
        result = SelectFromNotifiedSockets(kMaxSockets, &LastSelectMask, w, nullptr, timeout);
        err = gCommsLastError;
      }
    }
    if (result <= 0) {
      if (!MaskEmpty(ClientsWithInput)) {
        readable = ClientsWithInput;
        LastSelectMask = ClientsWithInput;
        RunAfterWaitHooks(1, &LastSelectMask);
        FireDueTimers();
        break;
      }
      RunAfterWaitHooks(result, &LastSelectMask);
      if (DispatchExceptionFlags) return 0;
      if (result < 0) {
        if (err == rad::EBadSocket) {
          CloseDeadConnections();
          if (MaskEmpty(AllClientSockets)) return 0;
        } else if (err != rad::EInterrupted) {
          LogPrintf("WaitForSomething(): select: errno=%d\n", err);
        }
      }
      FireDueTimers();
      if (HostInputPending()) return 0;
    } else {
      RunAfterWaitHooks(result, &LastSelectMask);
      if (AnyClientsWriteBlocked && !MaskEmpty(writable)) {
        NewOutputPending = true;
        OutputPendingSockets = MaskOr(OutputPendingSockets, writable);
        ClientsWriteBlocked = MaskAndNot(ClientsWriteBlocked, writable);
        if (MaskEmpty(ClientsWriteBlocked)) AnyClientsWriteBlocked = false;
      }
      // Those with requests buffered are ready as well as those the select
      // found.
      readable = MaskOr(MaskAnd(LastSelectMask, AllClientSockets), ClientsWithInput);
      if (!MaskEmpty(MaskAnd(LastSelectMask, ListenerSockets))) {
        gAcceptClosure = LastSelectMask;
        QueueWorkItem(AcceptNewConnections, nullptr, &gAcceptClosure);
      }
      FireDueTimers();
      if (!MaskEmpty(readable)) break;
    }
    if (mode == 1) break;
  }
  if (MaskEmpty(readable)) return 0;
  int n = 0;
  int32_t best = 0;
  for (int fd = NextInMask(readable, 0); fd >= 0; fd = NextInMask(readable, fd + 1)) {
    int idx = ConnectionTranslation[fd];
    ClientRecord* c = idx ? ClientTable[idx] : nullptr;
    if (!c) continue;
    if (n == 0 || c->priority > best) {
      n = 0;
      best = c->priority;
      ready[n++] = idx;
    } else if (c->priority == best) {
      ready[n++] = idx;
    }
  }
  return n;
}
