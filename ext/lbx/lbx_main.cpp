// LBX: registration, the request dispatcher, proxies and the clients they
// multiplex over one connection, the request reader of those clients, large
// requests and the small requests.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "core/protocol/extension.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/setup.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/lbx.h"
#include "core/wire/xproto.h"
#include "ext/lbx/lbx.h"
#include "gdi/screen.h"
#include "host/settings.h"


// Lets many X clients share one connection through an LBX proxy. StartProxy turns an ordinary
// client into the proxy's control client, and NewClient then adds clients that have their own
// input buffer but share that socket. Switch requests say whose bytes come next: curInput is the
// client the proxy named last, curDispatch the one the socket is mapped to now.
// LbxReadProxiedRequest takes requests off the control connection, undoes deltas and large-request
// pieces, and stashes what a blocked client cannot run yet. Closing the control client, or
// StopProxy, ends the proxy and its other clients. RegisterLbxExtension has to run first, as it
// sets the opcode and event base used throughout.
int LbxMajorOpcode = -1;
int LbxEventBase = 0;
int LbxErrorCode = 0;
LbxProxy* LbxProxyList = nullptr;
// Indexed by the core's client index, with control clients included. NewClientRecord fills an
// entry and LbxDetachClient clears it. Read it through LbxClientOf, which checks the range and
// that the entry still belongs to the client asked about.
LbxClient* LbxClientTable[MAXCLIENTS];
int LbxTraceFlags = 0;

namespace {

// Counts proxies started since the last reset, so it is not reused the way a pid is. With proxies
// 1 and 2 running, ending the first and starting another gives pid 1 again but serial 3.
uint32_t gProxySerial = 0;
// Running proxies that have a stream compressor. CheckBufferedInput stays queued while this is
// above zero, so each increment in StartProxy needs its decrement in LbxShutdownProxy.
int gCompressingProxies = 0;

// The request bytes of every LBX minor that may be entered in the incoming
// delta cache.
bool LbxMinorCacheable(int minor) {
  using Minor = xt::wire::lbx::MinorOpcode;
  // Both ends are included. The ranges rely on the numeric order of the minor opcodes, so a new
  // minor numbered inside one of them becomes cacheable without being named here.
  auto in = [minor](Minor first, Minor last) { return minor >= Opcode(first) && minor <= Opcode(last); };
  switch (static_cast<Minor>(minor)) {
    case Minor::StopProxy: case Minor::CloseClient: case Minor::ModifySequence: case Minor::IncrementPixel:
    case Minor::GetModifierMapping: case Minor::PutImage: case Minor::GetImage: return true;
    default: return in(Minor::InvalidateTag, Minor::ImageText16) || in(Minor::GetWinAttrAndGeom, Minor::Sync);
  }
}

// Clears errorValue first, so the error sent to the client does not carry an id left behind by an
// earlier request.
int BadLbxClient(ClientRecord* client) {
  client->errorValue = 0;
  return LbxErrorCode;
}

ClientRecord* ControlRecord(const LbxProxy* proxy) {
  LbxClient* c = LbxControlClient(proxy);
  return c ? c->client : nullptr;
}

}  // namespace

// The bit test comes before any formatting, so a disabled trace costs little. Text beyond 255
// characters is cut off, and the result is logged through "%s" so that a percent sign in it is not
// read as a format.
void LbxTrace(int bit, const char* fmt, ...) {
  if (!(LbxTraceFlags & bit)) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  LogPrintf("%s", text);
}

bool LbxProxySwapped(const LbxProxy* proxy) {
  ClientRecord* c = ControlRecord(proxy);
  return c && c->swapped;
}

// Comparing the stored client pointer guards against an index that now belongs to a different
// client: the caller gets null instead of another client's record. Null clients and indexes out of
// range give null too, so callers can use the result as the test for being behind a proxy.
LbxClient* LbxClientOf(const ClientRecord* client) {
  if (!client || client->index < 0 || client->index >= MAXCLIENTS) return nullptr;
  LbxClient* lc = LbxClientTable[client->index];
  return lc && lc->client == client ? lc : nullptr;
}

LbxProxy* LbxProxyOf(const ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  return lc ? lc->proxy : nullptr;
}

// Slot 0 holds the control client because StartProxy adds it before any other client can join. The
// result is null once that client has been detached, which happens while a proxy is being shut
// down, so callers must check it.
LbxClient* LbxControlClient(const LbxProxy* proxy) { return proxy ? proxy->clients[0] : nullptr; }

LbxProxy* LbxFindProxyById(int pid) {
  for (LbxProxy* p = LbxProxyList; p; p = p->next)
    if (p->pid == pid) return p;
  return nullptr;
}

// The authorization code asks for the proxy of a client behind one.
ClientRecord* LbxProxyClientOf(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  return proxy ? ControlRecord(proxy) : nullptr;
}

// Sends one 32-byte event to the control client in that client's byte order. The first word goes
// into the client field and later ones into the data words, counted from 0. Returns false, with
// nothing written, when the control client is missing or on its way out. The output is flushed at
// once, so the proxy need not wait for other traffic.
bool LbxSendProxyEvent(LbxProxy* proxy, uint8_t subtype, std::initializer_list<uint32_t> words) {
  ClientRecord* ctl = ControlRecord(proxy);
  if (!ctl || ctl->clientGone) return false;
  uint8_t ev[32];
  xt::wire::InClientOrder(ctl, [&](auto order) {
    xt::wire::lbx::ordered::EventEvent<decltype(order)> e(ev);
    e.init(static_cast<uint8_t>(LbxEventBase)).subtype(subtype);
    e.sequence(static_cast<uint16_t>(ctl->sequence));
    uint64_t i = 0;
    for (uint32_t w : words) {
      if (i == 0)
        e.client(w);
      else
        e.data_(i - 1, w);
      ++i;
    }
  });
  WriteToClient(ctl, 32, ev);
  LbxFlushProxyClients(proxy);
  return true;
}

// ---- input switching ----

namespace {

// Whether the control connection holds a complete request already.
bool ProxyHasBufferedRequest(LbxProxy* proxy) {
  ClientRecord* ctl = ControlRecord(proxy);
  if (!ctl || !ctl->osPrivate) return false;
  InputBuffer* in = ctl->osPrivate->input;
  if (in) {
    // bufptr still points at the request handed out last, so the unread bytes start lenLastReq
    // further on. With 100 bytes in the buffer and a 40-byte last request at its start, 60 are
    // held.
    const uint8_t* p = in->bufptr + in->lenLastReq;
    uint64_t held = in->bufcnt - static_cast<uint64_t>(p - in->buffer);
    if (held >= 4) {
      // The length words in the proxy's order; a big form not yet whole
      // counts as longer than anything held.
      uint64_t len = xt::wire::InClientOrder(ctl, [&](auto order) -> uint64_t {
        xt::wire::lbx::ordered::BigRequestHeader<decltype(order)> head({p, held}, 0);
        if (head.length() != 0 || !ctl->bigRequests) return head.length();
        return held >= xt::wire::lbx::BigRequestHeader::kBytes ? head.bigLength() : ~0ull >> 3;
      });
      if (len == 0) len = 1;
      // Length words count units of four bytes: a length of 3 needs 12 held bytes, so with 10 held
      // the request is not complete yet.
      if (len * 4 <= held) return true;
    }
  }
  // The compressor can hold input that has not reached the buffer above, so it is asked as well.
  return proxy->compHandle && proxy->streamOps.packetReady && proxy->streamOps.packetReady(proxy->fd);
}

// Maps the shared socket to another client, so that the core's next read for that descriptor is
// done on that client's behalf. With pending set, the client has stashed requests and the socket
// is marked readable even if nothing new arrives. Otherwise dispatching yields, so that the client
// running now does not go on reading bytes meant for another.
void SwitchInputToClient(LbxProxy* proxy, LbxClient* to, bool pending) {
  if (!to || proxy->fd < 0 || proxy->fd >= kMaxSockets) return;
  ConnectionTranslation[proxy->fd] = static_cast<uint8_t>(to->client->index);
  proxy->curDispatch = to;
  if (pending)
    MaskSet(ClientsWithInput, proxy->fd);
  else
    DispatchYield = true;
  // Bytes already in the control connection's buffer do not make the socket readable again.
  // Without this mark, a complete request held there could wait until the proxy sent something
  // more.
  if (ProxyHasBufferedRequest(proxy)) MaskSet(ClientsWithInput, proxy->fd);
}

// Input to the control client, when the one it was meant for is gone.
void SwitchToDispose(LbxProxy* proxy) {
  LbxTrace(LbxTraceLife, "switching to dispose input\n");
  LbxClient* ctl = LbxControlClient(proxy);
  if (ctl) SwitchInputToClient(proxy, ctl, false);
}

// The control client is exempt: its connection carries the requests of all the proxy's clients,
// the grabbing one perhaps among them, so holding it back could keep the grab from ever being
// released.
bool BlockedByGrab(const LbxClient* lc) {
  return ServerGrabState && GrabbingClient && GrabbingClient != lc->client && lc != LbxControlClient(lc->proxy);
}

// Work item that gives the socket back to a client with stashed requests. False keeps it queued
// for another try, true ends it. wakeQueued has to be cleared on the paths that end it for a live
// client, or QueueWake would take the client as still queued and not wake it again.
bool WakeBlockedClient(ClientRecord* client, void*) {
  LbxClient* lc = LbxClientOf(client);
  if (client->clientGone || !lc) return true;
  // A suspended client is queued again when it is resumed.
  if (lc->suspended) {
    lc->wakeQueued = false;
    return true;
  }
  if (BlockedByGrab(lc)) return false;
  LbxProxy* proxy = lc->proxy;
  LbxClient* cur = proxy->curDispatch;
  // Another client that is still working through its own stash, and is free to do so, finishes
  // first. Taking the socket away now would interrupt it, so this item waits for a later turn.
  if (cur && cur != lc && cur->stashed && !cur->suspended && !BlockedByGrab(cur)) return false;
  lc->wakeQueued = false;
  LbxTrace(LbxTraceStash, "client %d no longer blocked, switching\n", client->index);
  SwitchInputToClient(proxy, lc, true);
  return true;
}

// Keeps at most one wake item per client however many requests are stashed. The flag is set only
// if queuing succeeded, so a failed attempt is made again with the next stashed request.
void QueueWake(LbxClient* lc) {
  if (lc->wakeQueued) return;
  if (QueueWorkItem(WakeBlockedClient, lc->client, nullptr)) lc->wakeQueued = true;
}

// Stays queued until the server grab is over, then tells the proxy to take input from all its
// clients again. grabClient goes back to 0, which NoteGrab reads as no grab announced.
bool NotifyGrabEnded(ClientRecord* client, void*) {
  LbxClient* lc = LbxClientOf(client);
  if (client->clientGone || !lc) return true;
  if (ServerGrabState) return false;
  LbxProxy* proxy = lc->proxy;
  proxy->grabClient = 0;
  LbxSendProxyEvent(proxy, LbxListenToAll);
  return true;
}

// Input already inside a compressor does not show up when the sockets are polled, so this work
// item marks such connections as having input. It returns false to stay queued and ends itself
// once no compressing proxy is left.
bool CheckBufferedInput(ClientRecord*, void*) {
  if (gCompressingProxies <= 0) return true;
  for (LbxProxy* p = LbxProxyList; p; p = p->next) {
    if (!p->compHandle || !p->streamOps.packetReady || p->fd < 0) continue;
    if (p->streamOps.packetReady(p->fd) && MaskHas(AllClientSockets, p->fd)) MaskSet(ClientsWithInput, p->fd);
  }
  return false;
}

}  // namespace

// The suspension of a client behind a proxy is its own flag: the socket is
// shared. The control client's socket is suspended as any other, which
// holds the whole proxy until it runs again.
bool LbxSetClientSuspended(ClientRecord* client, bool suspended) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return false;
  // Stored for the control client too, although the result is then false: LbxReadProxiedRequest
  // looks at this flag to decide whether to hold the client back.
  lc->suspended = suspended;
  if (lc == LbxControlClient(lc->proxy)) return false;
  // While suspended, a wake item ends itself without switching input. Resuming therefore has to
  // queue a new one, or requests stashed in the meantime would stay where they are.
  if (!suspended && lc->stashed) QueueWake(lc);
  return true;
}

// ---- the request reader ----

namespace {

// A request as the client's own input must hold it: a big request gets its
// extra length word back.
bool StashCurrentRequest(ClientRecord* client) {
  if (!client->requestBuffer) return true;
  uint64_t words = client->reqLen ? client->reqLen : 1;
  uint64_t bytes = words * 4;
  // A length word of 0 in either order.
  bool big = client->reqLen && LbxRequestHeader(client->requestBuffer).length() == 0;
  // In memory a big request has its body directly after the first four bytes, and reqLen leaves
  // out the extra length word. A request of 70000 words takes 280000 bytes here, is stored as
  // 280004, and its extra word says 70001.
  uint64_t total = bytes + (big ? 4 : 0);
  if (total > kMaxBigRequestBytes + 8) return false;
  auto* copy = static_cast<uint8_t*>(Xalloc(total));
  if (!copy) return false;
  if (big) {
    std::memcpy(copy, client->requestBuffer, 4);
    xt::wire::StoreBigRequestLength(copy, static_cast<uint32_t>(words + 1), client->swapped);
    std::memcpy(copy + 8, client->requestBuffer + 4, bytes - 4);
  } else {
    std::memcpy(copy, client->requestBuffer, bytes);
  }
  int ok = AppendToClientInput(client, copy, static_cast<int>(total));
  XallocFree(copy);
  return ok != 0;
}

// Turns the pieces gathered since BeginLargeRequest into the client's current request and returns
// its size in bytes. If no large request is open, or the pieces do not add up to the announced
// size, the EndLargeRequest itself stays current; DispatchLbx then answers it with BadAlloc, as
// nothing is open any more. lengthBig is the byte order the caller expects the length word to be
// in at that moment.
int FinishLargeRequest(ClientRecord* client, LbxClient* lc, bool lengthBig) {
  if (!lc->largeOpen) return static_cast<int>(client->reqLen * 4);
  uint8_t* data = lc->largeData;
  uint64_t held = lc->largeHeld, announced = lc->largeAnnounced;
  // The record gives up the buffer before the checks, so whatever the outcome it is either freed
  // here or handed to the connection, not both.
  lc->largeData = nullptr;
  lc->largeOpen = false;
  lc->largeHeld = lc->largeSize = 0;
  if (held != announced || announced < 4 || !data) {
    XallocFree(data);
    return static_cast<int>(client->reqLen * 4);
  }
  ConnectionRecord* conn = client->osPrivate;
  // The connection owns the assembled request and keeps it until the next one replaces it, because
  // requestBuffer points into it while the request runs.
  XallocFree(conn->lbxRequestBuffer);
  conn->lbxRequestBuffer = data;
  xt::wire::StoreRequestLength(data, announced, lengthBig);
  client->requestBuffer = data;
  client->reqLen = static_cast<uint32_t>(announced / 4);
  return static_cast<int>(announced);
}

// Tells the proxy once per grabber that only one client should be listened to. If the grab belongs
// to a client outside this proxy, the id sent is 0xFFFFFFFF. When the grab passes from one client
// to another, a second event goes out but no second NotifyGrabEnded item, since the first is still
// waiting for the grab to end.
void NoteGrab(LbxProxy* proxy) {
  if (!ServerGrabState || !GrabbingClient) return;
  int grabber = GrabbingClient->index;
  if (grabber == proxy->grabClient) return;
  LbxClient* g = LbxClientOf(GrabbingClient);
  bool wasIdle = proxy->grabClient == 0;
  LbxSendProxyEvent(proxy, LbxListenToOne, {g && g->proxy == proxy ? g->id : 0xFFFFFFFFu});
  LbxClient* ctl = LbxControlClient(proxy);
  if (wasIdle && ctl) QueueWorkItem(NotifyGrabEnded, ctl->client, nullptr);
  proxy->grabClient = grabber;
}

}  // namespace

// Stands in for ReadNextRequest on clients behind a proxy. Stashed requests come first, from the
// client's own input; after that, requests are read from the control connection on the client's
// behalf. Returns the request's size in bytes, 0 when there is nothing to run now, or a negative
// value on failure, as when the control client is gone.
int LbxReadProxiedRequest(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return ReadNextRequest(client);
  LbxProxy* proxy = lc->proxy;
  LbxClient* ctl = LbxControlClient(proxy);
  if (!ctl || !ctl->client->osPrivate) return -1;
  ClientRecord* ctlRec = ctl->client;
  LbxTrace(LbxTraceRead, "Reading request from client %d\n", client->index);
  NoteGrab(proxy);
  bool blocked = lc->suspended || BlockedByGrab(lc);
  // The control client's requests can wait nowhere but in the connection.
  if (blocked && lc == ctl) return 0;
  bool proxyBig = ctlRec->swapped;

  // Stashed requests are older than anything still on the connection, so they must run first to
  // keep the client's requests in order.
  if (lc->stashed > 0 && !blocked) {
    int n = ReadNextRequest(client);
    if (n < 0) return n;
    if (n > 0) {
      if (client->clientState == ClientStateRunning &&
          LbxIsRequest(client->requestBuffer, xt::wire::lbx::MinorOpcode::EndLargeRequest))
        n = FinishLargeRequest(client, lc, client->swapped);
      lc->stashed--;
      // The stash is used up, and the socket had been lent to this client only for that. It goes
      // back to the client whose bytes the proxy is really sending, or to the control client if
      // that one is gone.
      if (lc->stashed == 0 && proxy->curInput != lc) {
        LbxClient* to = proxy->curInput;
        if (!to || to->client->clientGone) {
          SwitchToDispose(proxy);
        } else {
          LbxTrace(LbxTraceSwitch, "switching input to client %d\n", to->client->index);
          SwitchInputToClient(proxy, to, false);
        }
      }
      if (ProxyHasBufferedRequest(proxy)) MaskSet(ClientsWithInput, proxy->fd);
      return n;
    }
    // The count said more than the input holds: read the connection again.
    lc->stashed = 0;
  }

  for (;;) {
    int n = ReadNextRequest(ctlRec);
    if (n <= 0) return n;
    // The client borrows the control connection's bytes without a copy. They are good for this
    // request only, which is why a blocked client's request has to be copied by
    // StashCurrentRequest.
    client->requestBuffer = ctlRec->requestBuffer;
    client->reqLen = ctlRec->reqLen;
    uint8_t* req = client->requestBuffer;
    bool rebuilt = false;
    using Minor = xt::wire::lbx::MinorOpcode;
    // Looked for before all else, and in every client state, because it decides whose bytes
    // follow. It is consumed here and 0 is returned: the socket is now mapped to another client,
    // which must do the next read.
    if (LbxIsRequest(req, Minor::Switch)) {
      if (ctlRec->swapped)
        HandleLbxSwappedSwitch(client);
      else
        HandleLbxSwitch(client);
      return 0;
    }
    if (client->clientState == ClientStateRunning) {
      // Deltas are expanded even for a blocked client. They build on the cache as it stands at
      // this point of the stream, so putting them off would apply them to different contents.
      if (LbxIsRequest(req, Minor::Delta)) {
        int len = HandleLbxDelta(client, proxy);
        if (len > 0) {
          LbxTrace(LbxTraceDelta, "delta decompressed msg %d, len = %d\n",
                   LbxRequestHeader(client->requestBuffer).majorOpcode(), len);
          xt::wire::StoreRequestLength(client->requestBuffer, static_cast<uint64_t>(len), proxyBig);
          n = len;
          rebuilt = true;
        }
      } else if (LbxIsRequest(req, Minor::EndLargeRequest) && !blocked) {
        int len = FinishLargeRequest(client, lc, proxyBig);
        if (client->requestBuffer != req) {
          n = len;
          rebuilt = true;
        }
      }
    }
    req = client->requestBuffer;
    xt::wire::lbx::RequestHeader head = LbxRequestHeader(req);
    uint8_t major = head.majorOpcode(), minor = head.minorOpcode();
    uint64_t bytes = uint64_t{client->reqLen ? client->reqLen : 1} * 4;
    // Enters plain requests in the incoming delta cache. They must be longer than 8 bytes, fit the
    // negotiated maximum and, if LBX requests, be of a cacheable minor. With a maximum of 64, a
    // 64-byte request goes in, but neither an 8-byte nor a 68-byte one does. This is done before
    // the length word is swapped, so the cache holds the bytes as the proxy sent them.
    if (client->clientState == ClientStateRunning && !rebuilt &&
        (major != LbxMajorOpcode || (minor < kLbxMinorCount && LbxMinorCacheable(minor))) && bytes > 8 &&
        proxy->inDelta.count && bytes <= proxy->inDelta.maxLen) {
      LbxTrace(LbxTraceDelta, "caching msg %d, len = %d, index = %d\n", major, static_cast<int>(bytes),
               proxy->inDelta.next);
      LbxDeltaAddIn(&proxy->inDelta, req, static_cast<uint32_t>(bytes));
    }
    // The length word from the proxy's order into the client's.
    if (client->swapped != ctlRec->swapped) {
      xt::wire::lbx::RequestHeaderOut out(req);
      // A big request's zero length word is not changed by the swap, so both forms can take this
      // path.
      out.length(__builtin_bswap16(out.length()));
    }
    // A blocked client's requests are read and stashed one after another until the connection runs
    // dry or a Switch comes. Otherwise they would stand in the way of the proxy's other clients,
    // which share this connection.
    if (!blocked) return n;
    LbxTrace(LbxTraceStash, "Stashing %d bytes for %d\n", n, client->index);
    if (!StashCurrentRequest(client)) return -1;
    lc->stashed++;
    QueueWake(lc);
  }
}

// A proxied client's current request is to run again later.
bool LbxNoteRequeuedInput(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return false;
  // The reader took the request off the count when it delivered it from the stash, so it is
  // counted again, and a wake is queued to bring the client back to it.
  lc->stashed++;
  QueueWake(lc);
  // A request read from the client's own input goes back in place; one that
  // came from the proxy's connection or was rebuilt is appended to it.
  ConnectionRecord* conn = client->osPrivate;
  InputBuffer* in = conn->input;
  if (lc == LbxControlClient(lc->proxy)) return false;
  if (in && client->requestBuffer >= in->buffer && client->requestBuffer < in->buffer + in->bufcnt) return false;
  StashCurrentRequest(client);
  DispatchYield = true;
  return true;
}

// Reads of a proxied connection: only the control client's reach the
// socket, through the proxy's stream compressor when it has one.
int LbxReadProxySocket(ConnectionRecord* conn, void* buffer, int length, int* err) {
  // ReadNextRequest on a proxied client's own input ends up here when that input runs short.
  // Answering that a read would block keeps the client from taking bytes off the shared socket,
  // whose owner is the control client.
  auto* proxy = static_cast<LbxProxy*>(conn->proxy);
  ClientRecord* ctl = ControlRecord(proxy);
  if (!ctl || ctl->osPrivate != conn) {
    *err = rad::EWouldBlock;
    return -1;
  }
  if (proxy->compHandle && proxy->streamOps.read)
    return proxy->streamOps.read(proxy->fd, static_cast<uint8_t*>(buffer), length, err);
  return rad::Read(conn->fd, buffer, length, err);
}

// ---- clients and proxies ----

namespace {

// The vector of a client in its set-up: 256 entries, as every request
// vector, so that any request a proxy sends before the set-up is refused.
int LbxClientSetup(ClientRecord* client);
RequestHandler gLbxInitialVector[256] = {nullptr, HandleConnectionPrefix, LbxClientSetup};

// Ties a core client to the proxy: its request reader is replaced, and it is entered in the global
// table and in the first free slot. Returns null, with nothing changed, if the index is out of
// range, the slots are full or memory runs out. maxIndex follows the highest slot in use and
// bounds the id searches.
LbxClient* NewClientRecord(LbxProxy* proxy, uint32_t id, ClientRecord* client) {
  if (client->index < 0 || client->index >= MAXCLIENTS) return nullptr;
  int slot = 0;
  while (slot < MAXCLIENTS && proxy->clients[slot]) ++slot;
  if (slot >= MAXCLIENTS) return nullptr;
  auto* lc = static_cast<LbxClient*>(XallocZeroed(1, sizeof(LbxClient)));
  if (!lc) return nullptr;
  lc->id = id;
  lc->client = client;
  lc->proxy = proxy;
  client->readRequest = LbxReadProxiedRequest;
  LbxClientTable[client->index] = lc;
  proxy->clients[slot] = lc;
  if (slot > proxy->maxIndex) proxy->maxIndex = slot;
  proxy->numClients++;
  return lc;
}

// Frees all the proxy owns and unlinks it. It also serves StartProxy's failure paths, where much
// of the record is still zero. It does not detach clients, so none may still point at the proxy
// when it is called.
void FreeProxy(LbxProxy* proxy) {
  LbxDeltaCacheFree(&proxy->inDelta);
  LbxDeltaCacheFree(&proxy->outDelta);
  LbxFreeOutputQueue(proxy);
  XallocFree(proxy->inDeltaBuf);
  XallocFree(proxy->replyBuf);
  XallocFree(proxy->outDeltaBuf);
  if (proxy->compHandle && proxy->streamOps.destroy) proxy->streamOps.destroy(proxy->compHandle);
  proxy->compHandle = nullptr;
  XallocFree(proxy->bitmapMethods);
  XallocFree(proxy->pixmapMethods);
  if (proxy->pixmapDepths) {
    for (int i = 0; i < proxy->numPixmapMethods; ++i) XallocFree(proxy->pixmapDepths[i]);
    XallocFree(proxy->pixmapDepths);
  }
  for (LbxProxy** p = &LbxProxyList; *p; p = &(*p)->next)
    if (*p == proxy) {
      *p = proxy->next;
      break;
    }
  // The reply callback is shared by all proxies: attached when the first joins the list and
  // removed here when the last has left it.
  if (!LbxProxyList) DetachCallback(&ReplyCallback, LbxClearReplyPadding, nullptr);
  XallocFree(proxy);
}

}  // namespace

// Takes a client out of its proxy and frees its LBX record, while the core's ClientRecord lives
// on. The socket is passed on first, while the record can still be compared with curInput and
// curDispatch; after that, every remaining pointer to it is cleared before the memory goes.
void LbxDetachClient(LbxClient* lc) {
  LbxProxy* proxy = lc->proxy;
  LbxClient* ctl = LbxControlClient(proxy);
  if (lc != ctl) {
    if (proxy->curInput == lc) {
      proxy->curInput = nullptr;
      SwitchToDispose(proxy);
    }
    if (proxy->curDispatch == lc) {
      LbxClient* to = proxy->curInput;
      // The socket goes to the client the proxy is sending for, or to the control client if there
      // is none or it is already gone.
      if (!to || to->client->clientGone) to = ctl;
      if (to && to != lc) SwitchInputToClient(proxy, to, false);
    }
  } else {
    proxy->curInput = proxy->curDispatch = nullptr;
  }
  if (proxy->curDispatch == lc) proxy->curDispatch = nullptr;
  if (proxy->curInput == lc) proxy->curInput = nullptr;
  if (proxy->contClient == lc) {
    proxy->contClient = nullptr;
    proxy->contBlock = nullptr;
  }
  proxy->numClients--;
  ClientRecord* client = lc->client;
  if (LbxClientTable[client->index] == lc) LbxClientTable[client->index] = nullptr;
  for (int i = 0; i < MAXCLIENTS; ++i)
    if (proxy->clients[i] == lc) proxy->clients[i] = nullptr;
  while (proxy->maxIndex >= 0 && !proxy->clients[proxy->maxIndex]) proxy->maxIndex--;
  XallocFree(lc->packedBuffer);
  XallocFree(lc->contBuf);
  XallocFree(lc->largeData);
  // The client may outlive its proxy, as the control client does after StopProxy, so it gets the
  // ordinary reader back.
  client->readRequest = ReadNextRequest;
  XallocFree(lc);
}

void LbxShutdownProxy(LbxProxy* proxy) {
  // Shutting down the clients can lead back here through LbxProxyClientClose when it closes the
  // control client. The flag makes that inner call return, so the outer one can finish its loop
  // and is the only one to free the proxy.
  if (proxy->closing) return;
  proxy->closing = true;
  if (proxy->compHandle) gCompressingProxies--;
  LbxReleaseProxyColormaps(proxy);
  for (int i = 0; i < MAXCLIENTS; ++i) {
    LbxClient* lc = proxy->clients[i];
    if (lc && !lc->client->clientGone) ShutdownClient(lc->client);
  }
  // Anything still attached (a client already on its way out).
  for (int i = 0; i < MAXCLIENTS; ++i)
    if (proxy->clients[i]) LbxDetachClient(proxy->clients[i]);
  LbxDropProxyTags(proxy);
  FreeProxy(proxy);
}

// The closeConnection function of every client behind a proxy. For the control client it closes
// the real socket and takes the whole proxy down. For any other client the socket stays open, and
// the proxy is told by an event which id has gone, unless the proxy itself is being shut down.
void LbxProxyClientClose(ClientRecord* client) {
  LbxTrace(LbxTraceLife, "Close client %d\n", client->index);
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return;
  LbxProxy* proxy = lc->proxy;
  if (lc == LbxControlClient(proxy)) {
    LbxDetachClient(lc);
    DispatchYield = true;
    CloseClientSocket(client);
    LbxShutdownProxy(proxy);
    return;
  }
  // Kept aside because LbxDetachClient frees the record the event needs it from.
  uint32_t id = lc->id;
  LbxDetachClient(lc);
  if (LbxControlClient(proxy) && !proxy->closing) {
    LbxSendProxyEvent(proxy, LbxCloseEvent, {id});
  }
}

namespace {

// ---- StartProxy ----

int HandleLbxStartProxy(ClientRecord* client) {
  if (client->reqLen < 1) return BadLength;
  if (LbxClientOf(client)) return BadLbxClient(client);
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || conn->proxy) return BadLbxClient(client);
  auto* proxy = static_cast<LbxProxy*>(XallocZeroed(1, sizeof(LbxProxy)));
  if (!proxy) return BadAlloc;
  int pid = 1;
  // Takes the lowest free id from 1 up to kLbxMaxProxies: with 1 and 3 in use, the new proxy gets
  // 2.
  for (; pid <= kLbxMaxProxies; ++pid)
    if (!LbxFindProxyById(pid)) break;
  if (pid > kLbxMaxProxies) {
    XallocFree(proxy);
    return BadAlloc;
  }
  proxy->pid = pid;
  proxy->serial = ++gProxySerial;
  proxy->maxIndex = -1;
  proxy->fd = -1;
  proxy->next = LbxProxyList;
  if (!LbxProxyList) AttachCallback(&ReplyCallback, LbxClearReplyPadding, nullptr);
  LbxProxyList = proxy;

  // No answer is longer than the option it answers, but answers start four
  // bytes further in than the options: room for all of them and one more.
  uint64_t reqBytes = uint64_t{client->reqLen} * 4;
  uint64_t room = reqBytes + 32 + 256;
  auto* reply = static_cast<uint8_t*>(XallocZeroed(1, 8 + room));
  if (!reply) {
    FreeProxy(proxy);
    return BadAlloc;
  }
  LbxOptions opts;
  LbxOptionsDefaults(&opts);
  int answered = LbxParseOptions(&opts, client->requestBuffer + 4, reqBytes - 4, reply + 8, room);
  uint32_t numOptions = opts.numOptions;
  if (answered < 0) {
    LbxOptionsFree(&opts);
    LbxOptionsDefaults(&opts);
    // Options that could not be parsed do not fail the request. The proxy starts with the
    // defaults, and the reply carries 255 as its option count with no answers behind it.
    numOptions = 255;
    answered = 0;
    std::memset(reply + 8, 0, room);
  }
  // From here on the proxy is in the global list and may own caches, so every failure has to go
  // through this to unlink it and free the reply and options along with it.
  auto fail = [&](int error) {
    XallocFree(reply);
    LbxOptionsFree(&opts);
    FreeProxy(proxy);
    return error;
  };
  if (LbxDeltaCacheInit(&proxy->inDelta, opts.proxyDeltaN, opts.proxyDeltaMaxLen) < 0 ||
      LbxDeltaCacheInit(&proxy->outDelta, opts.serverDeltaN, opts.serverDeltaMaxLen) < 0)
    return fail(BadAlloc);
  // One size serves all three work buffers: the longer maximum of the caches in use. With 64 for
  // incoming and 256 for outgoing, each gets 256 bytes. With neither cache in use, nothing is
  // allocated and the pointers stay null.
  uint32_t maxLen = 0;
  if (proxy->inDelta.count && proxy->inDelta.maxLen > maxLen) maxLen = proxy->inDelta.maxLen;
  if (proxy->outDelta.count && proxy->outDelta.maxLen > maxLen) maxLen = proxy->outDelta.maxLen;
  if (maxLen) {
    proxy->inDeltaBuf = static_cast<uint8_t*>(XallocZeroed(1, maxLen));
    proxy->replyBuf = static_cast<uint8_t*>(XallocZeroed(1, maxLen));
    proxy->outDeltaBuf = static_cast<uint8_t*>(XallocZeroed(1, maxLen));
    if (!proxy->inDeltaBuf || !proxy->replyBuf || !proxy->outDeltaBuf) return fail(BadAlloc);
  }
  // The control connection has to be served during another client's grab, since it may carry the
  // very request that ends the grab.
  ExemptClientFromGrab(client);
  proxy->fd = conn->fd;
  void* handle = nullptr;
  if (opts.streamOps.create) {
    handle = opts.streamOps.create(proxy->fd, opts.streamOps.level);
    if (!handle) return fail(BadAlloc);
  }
  // Until the connection is converted the compressor is only the proxy's.
  proxy->streamOps = opts.streamOps;
  proxy->compHandle = handle;
  LbxClient* ctl = NewClientRecord(proxy, 0, client);
  if (!ctl) return fail(BadAlloc);
  proxy->compressMessages = opts.useMessageCompression != 0;
  proxy->useTags = opts.useTags != 0;
  proxy->numBitmapMethods = opts.numBitmapMethods;
  proxy->bitmapMethods = opts.bitmapMethods;
  proxy->numPixmapMethods = opts.numPixmapMethods;
  proxy->pixmapMethods = opts.pixmapMethods;
  proxy->pixmapDepths = opts.pixmapDepths;
  // The tables now belong to the proxy, which frees them in FreeProxy. Clearing the pointers keeps
  // LbxOptionsFree below from freeing them a second time.
  opts.bitmapMethods = opts.pixmapMethods = nullptr;
  opts.pixmapDepths = nullptr;

  // The answers begin at byte 8, and a reply is at least 32 bytes long, so up to 24 bytes of
  // answers fit the minimum. The length field counts the words beyond 32, rounded up: 32 bytes of
  // answers make a total of 40, and (40 - 29) >> 2 gives 2.
  uint64_t total = answered >= 24 ? 8 + static_cast<uint64_t>(answered) : 32;
  // The answers are in place from kAnswersOffset: the header's fields are
  // set one by one around them.
  xt::wire::InClientOrder(client, [&](auto order) {
    xt::wire::lbx::ordered::StartProxyReplyOut<decltype(order)> rep(reply);
    rep.responseType(1);
    rep.nopts(static_cast<uint8_t>(numOptions));
    rep.sequence(static_cast<uint16_t>(client->sequence));
    rep.length(static_cast<uint32_t>((total - 29) >> 2));
  });
  WriteToClient(client, static_cast<int>(total), reply);
  XallocFree(reply);
  LbxOptionsFree(&opts);

  // The reply goes out as it is; from here on the connection is the proxy's.
  conn->flushOutput(client, conn, nullptr, 0);
  conn->proxy = proxy;
  conn->flushOutput = LbxProxyClientFlush;
  conn->closeConnection = LbxProxyClientClose;
  if (handle && conn->input) {
    InputBuffer* in = conn->input;
    // Bytes read along with StartProxy already belong to the compressed stream but were read raw.
    // They are handed to the compressor and cut from the buffer: with 100 bytes held and a 40-byte
    // request at the start, 60 move over and bufcnt becomes 40.
    uint8_t* rest = in->bufptr + in->lenLastReq;
    uint64_t n = in->bufcnt - static_cast<uint64_t>(rest - in->buffer);
    if (n) {
      proxy->streamOps.queueInput(proxy->fd, rest, static_cast<int>(n));
      in->bufcnt = static_cast<uint32_t>(rest - in->buffer);
    }
  }
  proxy->curInput = proxy->curDispatch = ctl;
  if (handle) {
    // One work item looks after all compressing proxies, so it is queued only when the count
    // leaves zero.
    if (gCompressingProxies++ == 0) QueueWorkItem(CheckBufferedInput, nullptr, nullptr);
    if (proxy->streamOps.packetReady(proxy->fd)) MaskSet(ClientsWithInput, proxy->fd);
  }
  return Success;
}

// ---- clients ----

namespace {

// The bytes a connection set-up request says it takes, in its own order.
uint64_t SetupRequestBytes(const uint8_t* setup, uint64_t bytes) {
  namespace w = xt::wire;
  // The first byte of an X connection set-up names the sender's byte order, 'B' for most
  // significant byte first. The lengths inside must be read in that order, which can differ from
  // the proxy's.
  if (setup[0] == 'B') return w::ordered::SetupRequest<w::Msb>(w::In<w::Msb>(setup, bytes), 0).byteSize();
  return w::ordered::SetupRequest<w::Lsb>(w::In<w::Lsb>(setup, bytes), 0).byteSize();
}

}  // namespace

// Adds a client whose set-up block comes inside the proxy's request. A core client is created on
// the proxy's descriptor, and the block is placed in its own input as its first stashed request,
// so it runs through the normal reader.
int HandleLbxNewClient(ClientRecord* client) {
  if (client->reqLen < 2) return BadLength;
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return BadLbxClient(client);
  LbxProxy* proxy = lc->proxy;
  xt::wire::lbx::NewClient r(client);
  uint32_t id = r.client();
  // Id 0 is the control client's own. An id already in use is refused below, since Switch finds
  // clients by id and has to find just one.
  if (id == 0) return BadLbxClient(client);
  if (proxy->numClients >= MAXCLIENTS) return BadAlloc;
  for (int i = 0; i <= proxy->maxIndex; ++i)
    if (proxy->clients[i] && proxy->clients[i]->id == id) return BadLbxClient(client);
  // The set-up block must be whole: the new client's reader never takes
  // bytes from the proxy's connection for it.
  auto setupList = xt::wire::lbx::NewClient(client).setup();
  const uint8_t* setup = setupList.data();
  uint64_t setupBytes = setupList.size();
  if (setupBytes < 12 || (setup[0] != 'l' && setup[0] != 'B')) return BadLength;
  // The lengths stated inside the block are checked against the bytes that came with it. A block
  // announcing more than it holds would leave the new client waiting for input that cannot arrive
  // by this way.
  if (SetupRequestBytes(setup, setupBytes) > setupBytes) return BadLength;
  // Its own copy: the request's bytes may move while the client is made.
  auto* copy = static_cast<uint8_t*>(Xalloc(setupBytes));
  if (!copy) return BadAlloc;
  std::memcpy(copy, setup, setupBytes);
  ClientRecord* nc =
      NewClientConnection(1, proxy->fd, ServerTimeMillis(), LbxProxyClientFlush, LbxProxyClientClose, proxy);
  if (!nc) {
    XallocFree(copy);
    return BadAlloc;
  }
  // The proxy's socket stays with the client being read until the switch.
  if (proxy->curDispatch) ConnectionTranslation[proxy->fd] = static_cast<uint8_t>(proxy->curDispatch->client->index);
  nc->requestVector = gLbxInitialVector;
  LbxClient* nl = NewClientRecord(proxy, id, nc);
  if (!nl) {
    XallocFree(copy);
    ShutdownClient(nc);
    return BadAlloc;
  }
  int ok = AppendToClientInput(nc, copy, static_cast<int>(setupBytes));
  XallocFree(copy);
  if (!ok) {
    ShutdownClient(nc);
    return BadAlloc;
  }
  // The set-up block counts as one stashed request, so the reader takes it from the client's own
  // input. The wake lends it the socket, and once the block is read the socket returns to
  // curInput.
  nl->stashed = 1;
  QueueWake(nl);
  LbxTrace(LbxTraceLife, "lbxNewClient X %d\n", nc->index);
  return Success;
}

// Answers a proxied client's connection set-up. A reason means refusal, and it is sent as the
// core's ordinary reply. Otherwise the client gets its normal request vector and a short set-up
// reply: the prefix, its client mask, and one word of event masks for each root window.
void SendConnectionSetup(ClientRecord* client, const char* reason) {
  LbxClient* lc = LbxClientOf(client);
  LbxProxy* proxy = lc ? lc->proxy : nullptr;
  if (reason) {
    SendConnectionReply(client, reason);
    if (proxy) LbxFlushProxyClients(proxy);
    return;
  }
  CountConnectedClient();
  client->requestVector = client->swapped ? SwappedProcVector : ProcVector;
  client->sequence = 0;
  client->lastDrawable = CacheRootDrawable();
  client->lastDrawableID = client->lastDrawable ? client->lastDrawable->id : 0;
  SetupBlock& sb = CurrentSetupBlock();
  // Two byte orders are in play: the proxy reads the prefix's length word, while the rest is meant
  // for the client. Without a proxy both are the client's.
  bool cbig = client->swapped, pbig = proxy ? LbxProxySwapped(proxy) : cbig;
  int screens = ScreenCount;
  namespace lbxw = xt::wire::lbx;
  uint8_t prefix[lbxw::ClientSetupPrefixOut::kBytes] = {};
  // The server's own set-up prefix is in the server's order.
  xt::wire::Setup server(xt::wire::In<xt::wire::Lsb>(sb.prefix, sizeof sb.prefix), 0);
  xt::wire::InClientOrder(client, [&](auto order) {
    lbxw::ordered::ClientSetupPrefixOut<decltype(order)> out(prefix);
    out.success(1);
    out.changeType(1);
    out.protocolMajorVersion(server.protocolMajorVersion());
    out.protocolMinorVersion(server.protocolMinorVersion());
  });
  // The length of the words that follow: in the proxy's order on the wire,
  // in the client's for the callbacks.
  auto setLength = [&](bool big) {
    auto words = static_cast<uint16_t>(screens + 2);
    if (big)
      lbxw::ordered::ClientSetupPrefixOut<xt::wire::Msb>(prefix).length(words);
    else
      lbxw::ClientSetupPrefixOut(prefix).length(words);
  };
  setLength(pbig);
  WriteToClient(client, sizeof prefix, prefix);
  auto writeWord = [&](uint32_t value) {
    uint8_t word[lbxw::ClientSetupWordOut::kBytes];
    xt::wire::InClientOrder(client,
                            [&](auto order) { lbxw::ordered::ClientSetupWordOut<decltype(order)>(word).value(value); });
    WriteToClient(client, sizeof word, word);
  };
  writeWord(client->clientAsMask);
  for (int i = 0; i < screens; ++i) {
    WindowRecord* root = WindowTable[i];
    // All events any client has selected on this root: the owner's mask joined with those of the
    // others. A screen without a root window sends 0, so the words still line up with the screens.
    writeWord(root ? root->eventMask | (root->optional ? root->optional->otherEventMasks : 0) : 0);
  }
  if (proxy) LbxFlushProxyClients(proxy);
  client->clientState = ClientStateRunning;
  // The prefix has already been written, so changing its length word now affects only what the
  // callbacks see.
  setLength(cbig);
  ClientStateCallbackData d{client, prefix, sb.block};
  InvokeCallbacks(&ClientStateCallback, &d);
}

// Second step of the set-up, reached through gLbxInitialVector. In the two states tested here the
// set-up is not answered: -1 is stored and returned, and SendConnectionSetup is not called.
int LbxClientSetup(ClientRecord* client) {
  const char* reason = CheckConnectionSetup(client);
  if (client->clientState == 1 || client->clientState == ClientStateCheckingSecurity) {
    client->noClientException = -1;
    return -1;
  }
  SendConnectionSetup(client, reason);
  return client->noClientException;
}

int HandleLbxCloseClient(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  LbxClient* lc = LbxClientOf(client);
  // The request runs as the client it closes, so the id must be that client's own. One client
  // cannot close another by naming its id.
  if (!lc || lc->id != xt::wire::lbx::CloseClient(client).client()) return BadLbxClient(client);
  client->noClientException = 255;
  return 255;
}

// Only the control client may stop the proxy. Its other clients are shut down, and the control
// client goes on as an ordinary client if the stream was not compressed.
int HandleLbxStopProxy(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  LbxClient* lc = LbxClientOf(client);
  if (!lc || lc != LbxControlClient(lc->proxy)) return BadLbxClient(client);
  LbxProxy* proxy = lc->proxy;
  // Read before the shutdown below, which frees the proxy.
  bool compressed = proxy->compHandle != nullptr;
  int fd = proxy->fd;
  ConnectionRecord* conn = client->osPrivate;
  // Output already queued for the proxy goes out first.
  LbxProxyClientFlush(client, conn, nullptr, 0);
  // Detached first, so that the loop in LbxShutdownProxy, which shuts down all clients still
  // attached, does not reach the client this request runs for.
  LbxDetachClient(lc);
  LbxShutdownProxy(proxy);
  // The connection is an ordinary one again; a compressed stream cannot be
  // read as one, so that client is closed.
  conn->proxy = nullptr;
  conn->flushOutput = FlushClient;
  conn->closeConnection = CloseClientSocket;
  if (fd >= 0 && fd < kMaxSockets) ConnectionTranslation[fd] = static_cast<uint8_t>(client->index);
  if (compressed) {
    client->noClientException = -1;
    return BadImplementation;
  }
  return Success;
}

int HandleLbxModifySequence(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  if (!LbxClientOf(client)) return BadLbxClient(client);
  // The request itself has already been counted, which the -1 takes back. At sequence 100 it is
  // counted as 101, and an adjustment of 5 then gives 105.
  client->sequence += xt::wire::lbx::ModifySequence(client).adjust() - 1;
  return Success;
}

int HandleLbxAllowMotion(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return BadLbxClient(client);
  uint32_t more = xt::wire::lbx::AllowMotion(client).num();
  // The sum is made in 64 bits and held at INT32_MAX, so a large grant cannot wrap to a negative
  // allowance. The amount is unsigned, so this request can only raise it.
  int64_t v = int64_t{lc->proxy->motionAllowed} + static_cast<int64_t>(more);
  lc->proxy->motionAllowed = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  return Success;
}

int HandleLbxQueryVersion(ClientRecord* client) {
  if (!xt::wire::lbx::QueryVersion(client).sizeMatches()) return BadLength;
  return xt::wire::WriteReplyInClientOrder<xt::wire::lbx::ordered::QueryVersionReply>(client, [&](auto& rep) {
    rep.majorVersion(1);
    rep.minorVersion(0);
  });
}

int HandleLbxSync(ClientRecord* client) {
  return xt::wire::WriteReplyInClientOrder<xt::wire::lbx::ordered::SyncReply>(client, [](auto&) {});
}

// Interns a list of names in one request and answers with the atoms in the same order. Nothing is
// written to the client unless all succeed, but atoms made before a bad name stay interned.
int HandleLbxInternAtoms(ClientRecord* client) {
  if (client->reqLen < 1) return BadLength;
  LbxClient* lc = LbxClientOf(client);
  if (!lc || lc != LbxControlClient(lc->proxy)) return BadLbxClient(client);
  xt::wire::lbx::InternAtoms r(client);
  uint32_t n = r.num();
  // A reply is at least 32 bytes, which holds up to 6 atoms after the 8 header bytes. For 10 atoms
  // the total is 48, and (48 - 29) >> 2 gives the 4 extra words.
  uint64_t total = 8 + 4 * uint64_t{n};
  if (total < 32) total = 32;
  auto* reply = static_cast<uint8_t*>(XallocZeroed(1, total));
  if (!reply) return BadAlloc;
  int error = xt::wire::InClientOrder(client, [&](auto order) {
    using O = decltype(order);
    xt::wire::lbx::ordered::InternAtomsReplyOut<O> rep(reply);
    rep.init(client, static_cast<uint32_t>((total - 29) >> 2));
    // Every name the request counts lies within it.
    uint32_t i = 0;
    for (xt::wire::lbx::AtomName name : r.names()) {
      const uint8_t* chars = name.name().data();
      if (name.at_ + 2 > r.wireBytes() || !chars) return BadLength;
      Atom a = InternAtomByName(reinterpret_cast<const char*>(chars), name.nameLen(), true);
      if (!a) return BadAlloc;
      xt::wire::Store32<O>(reply + rep.kAtomsOffset + 4 * uint64_t{i}, a);
      ++i;
    }
    // The list can end before the announced count is reached. That is an error, as the remaining
    // reply entries would otherwise go out as zero atoms.
    return i < n ? BadLength : Success;
  });
  if (error) {
    XallocFree(reply);
    return error;
  }
  WriteToClient(client, static_cast<int>(total), reply);
  XallocFree(reply);
  return client->noClientException;
}

int HandleLbxGetWinAttrAndGeom(ClientRecord* client) {
  xt::wire::lbx::GetWinAttrAndGeom r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.window();
  WindowRecord* w = CheckedLookupWindow(id, client, SecurityReadAccess);
  if (!w) {
    client->errorValue = id;
    return BadWindow;
  }
  // The core's two replies, in the server's order, as one.
  uint8_t attrBytes[xt::wire::GetWindowAttributesReply::kFixedBytes];
  uint8_t geoBytes[xt::wire::GetGeometryReply::kFixedBytes];
  FillGetWindowAttributesReply(w, client, attrBytes);
  int err = GetGeometryCore(client, id, geoBytes);
  if (err) return err;
  // The two core replies are read back field by field, and WriteReplyInClientOrder puts the
  // combined one in the client's order, so neither needs swapping on its own.
  xt::wire::GetWindowAttributesReplyOut attr(attrBytes);
  xt::wire::GetGeometryReplyOut geo(geoBytes);
  return xt::wire::WriteReplyInClientOrder<xt::wire::lbx::ordered::GetWinAttrAndGeomReply>(client, [&](auto& rep) {
    rep.backingStore(attr.backingStore());
    rep.visual(attr.visual());
    rep.class_(attr.class_());
    rep.bitGravity(attr.bitGravity());
    rep.winGravity(attr.winGravity());
    rep.backingPlanes(attr.backingPlanes());
    rep.backingPixel(attr.backingPixel());
    rep.saveUnder(attr.saveUnder());
    rep.mapIsInstalled(attr.mapIsInstalled());
    rep.mapState(attr.mapState());
    rep.overrideRedirect(attr.overrideRedirect());
    rep.colormap(attr.colormap());
    rep.allEventMasks(attr.allEventMasks());
    rep.yourEventMask(attr.yourEventMask());
    rep.doNotPropagateMask(attr.doNotPropagateMask());
    rep.root(geo.root());
    rep.x(geo.x());
    rep.y(geo.y());
    rep.width(geo.width());
    rep.height(geo.height());
    rep.borderWidth(geo.borderWidth());
    rep.depth(geo.depth());
  });
}

// ---- large requests ----

int HandleLbxBeginLargeRequest(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return BadLbxClient(client);
  uint64_t bytes = uint64_t{xt::wire::lbx::BeginLargeRequest(client).largeReqLength()} * 4;
  // No request of any client may pass the big-request maximum.
  if (bytes > kMaxBigRequestBytes) return BadAlloc;
  if (lc->largeSize < bytes || !lc->largeData) {
    uint64_t size = bytes < 16384 ? 16384 : bytes;
    auto* grown = static_cast<uint8_t*>(XallocResize(lc->largeData, size));
    if (!grown) {
      // A failed resize leaves the old block allocated, so it is freed here and the large request
      // closed; later pieces are then refused.
      XallocFree(lc->largeData);
      lc->largeData = nullptr;
      lc->largeSize = 0;
      lc->largeOpen = false;
      return BadAlloc;
    }
    lc->largeData = grown;
    lc->largeSize = static_cast<uint32_t>(size);
  }
  lc->largeHeld = 0;
  lc->largeAnnounced = bytes;
  lc->largeOpen = true;
  return Success;
}

int HandleLbxLargeRequestData(ClientRecord* client) {
  if (client->reqLen < 1) return BadLength;
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return BadLbxClient(client);
  // The four header bytes are not part of the data. The check for a zero reqLen above keeps this
  // from wrapping round.
  uint64_t n = uint64_t{client->reqLen} * 4 - 4;
  // Pieces may not pass the announced size, which the buffer was made to hold. With 400 bytes
  // announced and 300 held, a piece of 100 is taken and one of 104 refused.
  if (!lc->largeOpen || uint64_t{lc->largeHeld} + n > lc->largeAnnounced) return BadAlloc;
  std::memcpy(lc->largeData + lc->largeHeld, client->requestBuffer + 4, n);
  lc->largeHeld += static_cast<uint32_t>(n);
  return Success;
}

}  // namespace

// Called by the reader rather than by DispatchLbx, on behalf of whichever client was being read.
// An unknown id leaves curInput null, and the bytes that follow go to the control client.
int HandleLbxSwitch(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return BadLbxClient(client);
  LbxProxy* proxy = lc->proxy;
  xt::wire::lbx::Switch r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.client();
  LbxClient* to = nullptr;
  for (int i = 0; i <= proxy->maxIndex; ++i)
    if (proxy->clients[i] && proxy->clients[i]->id == id) to = proxy->clients[i];
  proxy->curInput = to;
  if (!to) {
    SwitchToDispose(proxy);
    return BadLbxClient(client);
  }
  if (to->client->clientGone) {
    SwitchToDispose(proxy);
    return Success;
  }
  LbxTrace(LbxTraceSwitch, "switching input to client %d\n", to->client->index);
  SwitchInputToClient(proxy, to, false);
  return Success;
}

// Used when the proxy's order differs from the server's, whatever the order of the client being
// read. A request of the wrong length is left untouched, and the plain handler refuses it.
int HandleLbxSwappedSwitch(ClientRecord* client) {
  // The id to the server's order, as the plain handler reads it.
  if (client->reqLen == 2) {
    uint32_t id = xt::wire::lbx::ordered::Switch<xt::wire::Msb>(client).client();
    xt::wire::lbx::SwitchRequestOut(client->requestBuffer).client(id);
  }
  return HandleLbxSwitch(client);
}

int DispatchLbx(ClientRecord* client) {
  uint32_t len = client->reqLen;
  using Minor = xt::wire::lbx::MinorOpcode;
  auto minor = static_cast<Minor>(LbxRequestHeader(client->requestBuffer).minorOpcode());
  // What a proxy sends on its own account is not one of its client's
  // requests; from any other client it counts as every request does.
  if (LbxClientOf(client)) {
    switch (minor) {
      case Minor::AllowMotion: case Minor::InvalidateTag: case Minor::TagData: case Minor::BeginLargeRequest:
      case Minor::LargeRequestData: case Minor::EndLargeRequest: case Minor::GrabCmap: case Minor::Sync:
        // Takes back the count made for this request, so that the client's sequence numbers match
        // the requests it sent itself. ModifySequence is not listed because it makes this
        // correction in its own handler.
        client->sequence--;
        break;
      default: break;
    }
  }
  switch (minor) {
    case Minor::QueryVersion: return HandleLbxQueryVersion(client);
    case Minor::StartProxy: return HandleLbxStartProxy(client);
    case Minor::StopProxy: return HandleLbxStopProxy(client);
    case Minor::NewClient: return HandleLbxNewClient(client);
    case Minor::CloseClient: return HandleLbxCloseClient(client);
    case Minor::ModifySequence: return HandleLbxModifySequence(client);
    case Minor::AllowMotion: return HandleLbxAllowMotion(client);
    case Minor::IncrementPixel: return HandleLbxIncrementPixel(client);
    case Minor::GetModifierMapping: return len != 1 ? BadLength : HandleLbxGetModifierMapping(client);
    case Minor::InvalidateTag: return len != 2 ? BadLength : HandleLbxInvalidateTag(client);
    case Minor::PolyPoint: case Minor::PolyLine: case Minor::PolySegment: case Minor::PolyRectangle:
    case Minor::PolyArc: case Minor::PolyFillRectangle: case Minor::PolyFillArc: return HandleLbxPolyRequest(client);
    case Minor::FillPoly: return HandleLbxFillPoly(client);
    case Minor::GetKeyboardMapping: return len != 2 ? BadLength : HandleLbxGetKeyboardMapping(client);
    case Minor::QueryFont: return len != 2 ? BadLength : HandleLbxQueryFont(client);
    case Minor::ChangeProperty: return len != 6 ? BadLength : HandleLbxChangeProperty(client);
    case Minor::GetProperty: return len != 7 ? BadLength : HandleLbxGetProperty(client);
    case Minor::TagData: return len < 3 ? BadLength : HandleLbxTagData(client);
    case Minor::CopyArea: return HandleLbxCopyArea(client);
    case Minor::CopyPlane: return HandleLbxCopyPlane(client);
    case Minor::PolyText8: case Minor::PolyText16: return HandleLbxPolyText(client);
    case Minor::ImageText8: case Minor::ImageText16: return HandleLbxImageText(client);
    case Minor::QueryExtension: return len < 2 ? BadLength : HandleLbxQueryExtension(client);
    case Minor::PutImage: return HandleLbxPutImage(client);
    case Minor::GetImage: return len != 6 ? BadLength : HandleLbxGetImage(client);
    case Minor::BeginLargeRequest: return HandleLbxBeginLargeRequest(client);
    // EndLargeRequest arrives here only if the reader could not assemble the whole request. By
    // then it has closed the large request, so the handler refuses it.
    case Minor::LargeRequestData: case Minor::EndLargeRequest: return HandleLbxLargeRequestData(client);
    case Minor::InternAtoms: return HandleLbxInternAtoms(client);
    case Minor::GetWinAttrAndGeom: return HandleLbxGetWinAttrAndGeom(client);
    case Minor::GrabCmap: return len != 2 ? BadLength : HandleLbxGrabCmap(client);
    case Minor::ReleaseCmap: return len != 2 ? BadLength : HandleLbxReleaseCmap(client);
    case Minor::AllocColor: return len != 5 ? BadLength : HandleLbxAllocColor(client);
    case Minor::Sync: return HandleLbxSync(client);
    default: break;
  }
  return BadRequest;
}

// ---- registration ----

namespace {

// Drops what outlives single proxies: the waiting tag queries and the output pool. Serials start
// from 1 again afterwards.
void LbxExtensionReset(ExtensionEntry*) {
  LbxFreeTagWaitList();
  LbxFreeOutputPool();
  gProxySerial = 0;
}

}  // namespace

// Start-up entry: clears the state left from an earlier run, then registers the extension with two
// events and one error. If registration fails it stops there, before the opcode and bases are set
// and before the tag and colormap parts are started.
void RegisterLbxExtension() {
  std::memset(LbxClientTable, 0, sizeof LbxClientTable);
  LbxProxyList = nullptr;
  gCompressingProxies = 0;
  gProxySerial = 0;
  LbxTraceFlags = gHostSettings.lbxTraceLevel;
  ExtensionEntry* e = AddExtensions("LBX", 2, 1, DispatchLbx, DispatchSwappedLbx, LbxExtensionReset,
                                    MinorOpcodeFromRequest);
  if (!e) return;
  LbxMajorOpcode = e->base;
  LbxEventBase = e->eventBase;
  LbxErrorCode = e->errorBase;
  LbxTagsInit();
  LbxColormapInit();
  SetExtensionSecure("LBX", true);
  LogPrintf("LBX Extension Version %d.%d\n", 1, 0);
  LogPrintf("Supported LBX Stream Compressors:\n");
  for (int i = 0; i < LbxStreamCompressorCount; ++i)
    LogPrintf("%d - %s (%s)\n", i + 1, LbxStreamCompressors[i].name, LbxStreamCompressors[i].version);
}
