// Listeners of the transports, accepting clients, the socket sets the wait
// listens to, suspending and resuming input, server-grab listening, and
// closing connections.
#include <cstdio>
#include <cstring>

#include "core/os/access.h"
#include "core/os/auth.h"
#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/os/server_state.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/os/xdmcp.h"
#include "core/os/lbx_services.h"
#include "platform/config/config.h"

SocketMask AllSockets, AllClientSockets, ListenerSockets, ClientsWithInput;
SocketMask ClientsWriteBlocked, OutputPendingSockets, LastSelectMask;
SocketMask NotifiedReadySockets, PeerClosedSockets, ClosingSockets;
SocketMask IgnoredClientsWithInput, GrabExemptSockets;
SocketMask SavedAllSockets, SavedAllClientSockets, SavedClientsWithInput;
bool AnyClientsWriteBlocked = false, NewOutputPending = false;
bool CurrentClientFlushed = false;
int AlwaysReadySocket = -1;
int GrabbingClientIndex = 0;
uint8_t ConnectionTranslation[kMaxSockets];
uint32_t ConnectionTimeout = 60000;
int AuditLevel = 1;

CallbackListPtr ServerGrabCallback = nullptr;
LbxHooks gLbxHooks;

namespace {

constexpr int kSocketLimit = kMaxSockets - 1;

struct Transport {
  unsigned bit;
  int family;
  int socket;
};
Transport gTransports[5] = {
    {0x01, rad::FamilyTcp, -1},  {0x02, rad::FamilyDecnet, -1}, {0x04, rad::FamilyXRemote, -1},
    {0x08, rad::FamilySpx, -1},  {0x10, rad::FamilyLocal, -1},
};

int gBlockingDepth = 0;

void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

int BindRetrying(int fd, const void* addr, int len, const char* what) {
  int err = 0;
  for (int i = 0; i < 20; ++i)
    if (rad::Bind(fd, addr, len, &err) == 0) return 0;
  gCommsLastError = err;
  ErrorWithErrno(what);
  return -1;
}

int ListenOrClose(int fd, const char* what) {
  int err = 0;
  // As many pending connections as the system allows: a burst of clients
  // connecting at once must not be refused while the server is busy.
  if (rad::Listen(fd, rad::MaxBacklog, &err) != 0) {
    gCommsLastError = err;
    ErrorWithErrno(what);
    rad::Close(fd, &err);
    return -1;
  }
  return fd;
}

int FamilyFor(int family, int playbackProtocol, int* protocol) {
  *protocol = 0;
  if ((LaunchFlags & LF_TRACE_PLAYBACK) && playbackProtocol) {
    *protocol = playbackProtocol;
    return rad::FamilyPlayback;
  }
  return family;
}

}  // namespace

int CreateTcpListener(int display) {
  SetDisplayNumberText(display);
  int proto;
  int family = FamilyFor(rad::FamilyTcp, 0x200, &proto);
  int err = 0;
  int fd = rad::Socket(family, 1, proto, &err);
  if (fd < 0) {
    gCommsLastError = err;
    ErrorWithErrno("Creating TCP socket");
    return -1;
  }
  uint8_t addr[16] = {};
  WriteLE16(addr, rad::FamilyTcp);
  uint16_t port = rad::HostToNet16(static_cast<uint16_t>(6000 + display));
  std::memcpy(addr + 2, &port, 2);
  uint32_t any = rad::HostToNet32(0);
  std::memcpy(addr + 4, &any, 4);
  if (BindRetrying(fd, addr, 16, "Binding TCP socket") < 0) {
    rad::Close(fd, &err);
    return -1;
  }
  if (rad::SetOption(fd, 0xFFFF, 0xFF7F, nullptr, 0, &err) != 0) LogPrintf("Setting TCP SO_DONTLINGER");
  return ListenOrClose(fd, "TCP Listening");
}

int CloseListenerSocket(int fd) {
  int err;
  return rad::Close(fd, &err);
}

namespace {

int CreateLocalListener() {
  int err = 0;
  if (!rad::TransportAvailable(rad::FamilyLocal, &err)) return -1;
  int fd = rad::Socket(rad::FamilyLocal, 1, 0, &err);
  if (fd < 0) {
    gCommsLastError = err;
    ErrorWithErrno("Creating Local socket");
    return -1;
  }
  uint8_t addr[4];
  WriteLE16(addr, rad::FamilyLocal);
  WriteLE16(addr + 2, static_cast<uint16_t>(6000 + DisplayNumber()));
  if (BindRetrying(fd, addr, 4, "Binding TCP socket") < 0) {
    rad::Close(fd, &err);
    return -1;
  }
  return ListenOrClose(fd, "LOCAL Listening");
}

int CreateDecnetListener() {
  int proto;
  int family = FamilyFor(rad::FamilyDecnet, 0xC00, &proto);
  int err = 0;
  int fd = rad::Socket(family, 1, proto, &err);
  if (fd < 0) {
    gCommsLastError = err;
    ErrorWithErrno("Creating DECnet socket");
    return -1;
  }
  uint8_t addr[26] = {};
  WriteLE16(addr, rad::FamilyDecnet);
  char name[20];
  int n = std::snprintf(name, sizeof name, "X$X%d", DisplayNumber());
  WriteLE16(addr + 4, static_cast<uint16_t>(n));
  std::memcpy(addr + 6, name, static_cast<size_t>(n));
  if (rad::Bind(fd, addr, 26, &err) != 0) {
    gCommsLastError = err;
    ErrorWithErrno("Binding DECnet socket");
    rad::Close(fd, &err);
    return -1;
  }
  return ListenOrClose(fd, "DECnet Listening");
}

int CreateXRemoteListener() {
  int proto = 0;
  int family = rad::FamilyXRemote;
  if (LaunchFlags & (LF_TRACE_PLAYBACK | LF_TRACE_RECORD)) {
    family = rad::FamilyPlayback;
    proto = 0xF800;
  }
  int err = 0;
  int fd = rad::Socket(family, 1, proto, &err);
  if (fd < 0) {
    gCommsLastError = err;
    ErrorWithErrno("Creating XREMOTE socket");
    return -1;
  }
  return ListenOrClose(fd, "XREMOTE Listening");
}

int CreateSpxListener() {
  int proto = 1256;
  int family = rad::FamilySpx;
  if (LaunchFlags & (LF_TRACE_PLAYBACK | LF_TRACE_RECORD)) {
    family = rad::FamilyPlayback;
    proto = 0xF400;
  }
  int err = 0;
  int fd = rad::Socket(family, 1, proto, &err);
  if (fd < 0) {
    gCommsLastError = err;
    ErrorWithErrno("Creating SPX socket");
    return -1;
  }
  uint8_t addr[14] = {};
  WriteLE16(addr, rad::FamilySpx);
  uint16_t sock = rad::HostToNet16(static_cast<uint16_t>(DisplayNumber() - 32538));
  std::memcpy(addr + 12, &sock, 2);
  if (BindRetrying(fd, addr, 14, "Binding SPX socket") < 0) {
    rad::Close(fd, &err);
    return -1;
  }
  return ListenOrClose(fd, "SPX Listening");
}

// The configuration library makes the TCP listener, calling back with the
// display number it chooses (offered the one of the command line). Without
// it at start-up the server ends; made again later (after a failed accept,
// or a transport that came back), the server goes on with the others.
int CreateTcpListenerViaConfig(bool atStart) {
  int err = 0;
  if (!rad::TransportAvailable(rad::FamilyTcp, &err)) return -1;
  int display = DisplayNumber();
  int fd = VizCreateTcpListener(gCoreSettings.profileName, CreateTcpListener, CloseListenerSocket, &display);
  if (fd < 0) {
    if (atStart) RequestServerTerminate();
    else LogPrintf("The TCP listener could not be made again\n");
    return -1;
  }
  SetServerTitle();
  return fd;
}

[[noreturn]] void RefuseTakenDisplay(bool local) {
  char what[300];
  if (local)
    std::snprintf(what, sizeof what, "its local socket %s/X%d", rad::LocalSocketDirectory(), DisplayNumber());
  else
    std::snprintf(what, sizeof what, "its TCP port %d", 6000 + DisplayNumber());
  FatalServerError("Display :%d is already in use (%s is taken); start on another display number\n", DisplayNumber(),
                   what);
}

void AddListener(Transport& t, int fd) {
  int err;
  if (LaunchFlags & LF_TRACE_RECORD) {
    if (t.family == rad::FamilyLocal || t.family == rad::FamilyTcp || t.family == rad::FamilyDecnet)
      rad::RecordTag(fd, "NLXT", &err);
  }
  MaskSet(ListenerSockets, fd);
  if (t.family == rad::FamilyLocal || t.family == rad::FamilyTcp || t.family == rad::FamilyDecnet)
    AddOwnAddressesOfFamily(t.family, nullptr);
  else if (t.family == rad::FamilySpx)
    AddOwnAddressesOfFamily(rad::FamilyIpxOwn, nullptr);
  t.socket = fd;
  SocketAsyncStart(fd, rad::EventAccept);
  SocketMaskClear(fd);
}

}  // namespace

void CreateListeners(unsigned mask, bool keepSets) {
  // A fatal error closes what is made here on its way out, so that no
  // client waits on a dead server and the local socket file goes.
  gFatalHooks.closeConnections = CloseEveryConnection;
  gFatalHooks.closeListeners = [] { CloseListeners(0xFFFF, 0); };
  if (!keepSets) {
    MaskZero(NotifiedReadySockets);
    MaskZero(PeerClosedSockets);
    MaskZero(AllSockets);
    MaskZero(AllClientSockets);
    MaskZero(LastSelectMask);
    MaskZero(ClientsWithInput);
    std::memset(ConnectionTranslation, 0, sizeof ConnectionTranslation);
    MaskFill(ClosingSockets);
    MaskZero(ListenerSockets);
  }
  gBlockingDepth++;
  struct Order {
    int index;
    unsigned stringId;
  } order[] = {{4, 1455}, {0, 0}, {1, 1470}, {2, 1480}, {3, 1485}};
  for (auto& o : order) {
    Transport& t = gTransports[o.index];
    if (!(mask & t.bit) || t.socket >= 0) continue;
    int fd = -1;
    gCommsLastError = 0;
    switch (o.index) {
      case 4:
        if (LaunchFlags & LF_TRACE_PLAYBACK) continue;
        fd = CreateLocalListener();
        break;
      case 0: fd = CreateTcpListenerViaConfig(!keepSets); break;
      case 1: fd = CreateDecnetListener(); break;
      case 2: fd = CreateXRemoteListener(); break;
      case 3: fd = CreateSpxListener(); break;
    }
    if (fd < 0) {
      // The display is another server's: this one does not start beside it
      // (where clients of the display would reach either).
      if (!keepSets && (o.index == 4 || o.index == 0) && gCommsLastError == rad::EAddressInUse)
        RefuseTakenDisplay(o.index == 4);
      if (o.stringId) HostMessageBoxId(o.stringId, MB_ICONWARNING);
      continue;
    }
    AddListener(t, fd);
    if (o.index == 0) StartXdmcp();
  }
  gBlockingDepth--;
  if (MaskEmpty(ListenerSockets)) LogPrintf("Failed to create any well known connections\r\n");
  DefineConfiguredHostName();
  AllSockets = MaskOr(AllSockets, ListenerSockets);
  ReloadHostAccessList();
}

void CloseListeners(unsigned mask, int) {
  if (mask & 0x01) StopXdmcp();
  gBlockingDepth++;
  for (Transport& t : gTransports) {
    if (!(mask & t.bit) || t.socket < 0) continue;
    int err;
    SocketAsyncStop(t.socket);
    rad::Close(t.socket, &err);
    MaskClear(ListenerSockets, t.socket);
    MaskClear(AllSockets, t.socket);
    t.socket = -1;
  }
  gBlockingDepth--;
}

unsigned ProbeTransports() {
  unsigned mask = 0;
  for (Transport& t : gTransports) {
    int err;
    if (rad::TransportAvailable(t.family, &err)) mask |= t.bit;
  }
  return mask;
}

unsigned ReprobeTransports(unsigned old) {
  unsigned now = ProbeTransports();
  if (now == old) return now;
  if (old & ~now) CloseListeners(old & ~now, 1);
  if (now & ~old) CreateListeners(now & ~old, true);
  return now;
}

namespace {

// The transport bit of a listening socket, 0 for none.
unsigned ListenerTransport(int fd) {
  for (const Transport& t : gTransports)
    if (t.socket == fd) return t.bit;
  return 0;
}

// Closes a listener and makes it again; what was waiting on the old one
// is refused.
void RemakeListener(unsigned bit) {
  CloseListeners(bit, 1);
  CreateListeners(bit, true);
}

}  // namespace

bool AcceptNewConnections(ClientRecord*, void* closure) {
  SocketMask ready = MaskAnd(*static_cast<SocketMask*>(closure), ListenerSockets);
  if (MaskEmpty(ready)) return true;
  uint32_t now = ServerTimeMillis();
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c) continue;
    ConnectionRecord* conn = c->osPrivate;
    if (conn && conn->connectTime && now - conn->connectTime >= ConnectionTimeout)
      ShutdownClient(c);
    else if (c->noClientException && !c->clientGone)
      ShutdownClient(c);
  }
  for (int fd = NextInMask(ready, 0); fd >= 0; fd = NextInMask(ready, fd + 1)) {
    ClearSocketReady(fd);
    // Take every pending connection of this listener.
    for (bool first = true;; first = false) {
      int err = 0;
      int s = rad::Accept(fd, &err);
      if (s < 0) {
        // A peer that gave up before it was taken: the next one.
        if (err == rad::EInterrupted || err == rad::EConnectionAborted) continue;
        unsigned bit = ListenerTransport(fd);
        if (err == rad::EWouldBlock) {
          // Nothing (more) pending is the normal end. A notice with nothing
          // behind it can mean a listener the network lost: the profile's
          // network option 1 has the TCP one made again.
          if (first && bit == 0x01 && (gCoreSettings.networkOptions & 1)) RemakeListener(bit);
          break;
        }
        gCommsLastError = err;
        ErrorWithErrno("Accepting a connection");
        HostMessageBoxId(1450, MB_ICONWARNING);
        // The connection that could not be taken would be offered again at
        // once: the listener is made anew, which refuses it.
        if (bit) RemakeListener(bit);
        break;
      }
      // The write event tells when a write-blocked client can take more,
      // so that the wait need not poll for it.
      SocketAsyncStart(s, rad::EventRead | rad::EventWrite | rad::EventClose);
      SocketMaskClear(s);
      if (gCoreSettings.networkOptions & 2) {
        uint8_t peer[28];
        int len = 28;
        if (rad::PeerAddress(s, peer, &len, &err) == 0 && (peer[0] | (peer[1] << 8)) == rad::FamilyTcp) {
          int one = 1;
          rad::SetOption(s, 6, 1, &one, 4, &err);
        }
      }
      rad::SetNonBlocking(s, &err);
      if (!NewClientConnection(0, s, now, FlushClient, CloseClientSocket, nullptr)) RefuseConnectionFull(s);
    }
  }
  return true;
}

namespace {

// A timer kept from one call to the next. A new generation has freed every
// armed timer, so one of an older generation is forgotten (or, unarmed and
// so never freed, freed here).
struct KeptTimer {
  ServerTimer* timer;
  bool armed;
  uint32_t generation;
};

void ArmKeptTimer(KeptTimer& t, uint32_t ms, ServerTimerCallback callback) {
  if (t.generation != ServerGeneration) {
    if (!t.armed) XallocFree(t.timer);
    t = {nullptr, false, ServerGeneration};
  }
  if (t.armed || !ms) return;
  t.armed = true;
  t.timer = ServerTimerSet(t.timer, 0, ms, callback, nullptr);
  if (!t.timer) t.armed = false;
}

// A set-up that never finishes is closed when it times out, not only when
// the next connection happens to arrive.
KeptTimer gSetupTimer{};

uint32_t CloseTimedOutSetUps(ServerTimer*, uint32_t now, void*) {
  uint32_t next = 0;
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    ConnectionRecord* conn = c ? c->osPrivate : nullptr;
    if (!conn || !conn->connectTime || c->clientGone) continue;
    uint32_t age = now - conn->connectTime;
    if (age >= ConnectionTimeout) {
      ShutdownClient(c);
    } else if (!next || ConnectionTimeout - age < next) {
      next = ConnectionTimeout - age;
    }
  }
  gSetupTimer.armed = next != 0;
  return next;
}

void ArmSetUpTimeout() { ArmKeptTimer(gSetupTimer, ConnectionTimeout, CloseTimedOutSetUps); }

// Connections refused for a full client table wait for their first byte,
// to be answered in their byte order, without holding up the server: a
// timer looks at them until the byte comes or 200 ms pass. A burst beyond
// what is held is closed at once.
struct Refusal {
  int fd;
  uint32_t deadline;
};
constexpr int kHeldRefusals = 16;
constexpr uint32_t kRefusalWait = 200;
Refusal gRefusals[kHeldRefusals];
int gRefusalCount = 0;
KeptTimer gRefusalTimer{};

void SendFullRefusal(int fd, uint8_t order) {
  if (order != 'l' && order != 'B') return;
  static const char reason[] = "Maximum number of clients reached";
  uint8_t head[8];
  bool big = order == 'B';
  head[0] = 0;
  head[1] = 33;
  auto put16 = [&](int off, uint16_t v) {
    head[off] = static_cast<uint8_t>(big ? v >> 8 : v);
    head[off + 1] = static_cast<uint8_t>(big ? v : v >> 8);
  };
  put16(2, 11);
  put16(4, 0);
  put16(6, 9);
  static const uint8_t pad[3] = {0, 0, 0};
  rad::IoVec v[3] = {{head, 8}, {reason, 33}, {pad, 3}};
  int err = 0;
  rad::WriteV(fd, v, 3, &err);
}

// Answers and closes a refused connection; false while its first byte is
// still to come and it may wait longer.
bool FinishRefusal(int fd, bool giveUp) {
  uint8_t order = 0;
  int err = 0;
  int got = rad::Read(fd, &order, 1, &err);
  if (got < 0 && err == rad::EWouldBlock && !giveUp) return false;
  ClearSocketReady(fd);
  if (got == 1) SendFullRefusal(fd, order);
  SocketAsyncStop(fd);
  rad::Close(fd, &err);
  LogPrintf("Maximum number of clients reached");
  return true;
}

uint32_t PollRefusals(ServerTimer*, uint32_t now, void*) {
  int kept = 0;
  for (int i = 0; i < gRefusalCount; ++i) {
    Refusal r = gRefusals[i];
    if (!FinishRefusal(r.fd, static_cast<int32_t>(now - r.deadline) >= 0)) gRefusals[kept++] = r;
  }
  gRefusalCount = kept;
  gRefusalTimer.armed = kept > 0;
  return kept ? 20 : 0;
}

}  // namespace

ClientRecord* NewClientConnection(int proxied, int fd, uint32_t connectTime, FlushOperation flush,
                                  CloseOperation close, void* proxy) {
  if (fd < 0 || fd >= kSocketLimit) return nullptr;
  auto* conn = static_cast<ConnectionRecord*>(XallocZeroed(1, sizeof(ConnectionRecord)));
  if (!conn) return nullptr;
  conn->fd = fd;
  conn->proxied = proxied;
  conn->connectTime = connectTime;
  conn->flushOutput = flush;
  conn->closeConnection = close;
  conn->proxy = proxy;
  ClientRecord* client = (gProtocolHooks.allocateClient ? gProtocolHooks.allocateClient(conn) : nullptr);
  if (!client) {
    XallocFree(conn);
    return nullptr;
  }
  ConnectionTranslation[fd] = static_cast<uint8_t>(client->index);
  if (GrabbingClientIndex) {
    MaskSet(SavedAllClientSockets, fd);
    MaskSet(SavedAllSockets, fd);
  } else {
    MaskSet(AllClientSockets, fd);
    MaskSet(AllSockets, fd);
  }
  if (AuditLevel > 1) AuditPrintf("client %d connected", client->index);
  if (connectTime) ArmSetUpTimeout();
  return client;
}

void RefuseConnectionFull(int fd) {
  if (FinishRefusal(fd, gRefusalCount == kHeldRefusals)) return;
  gRefusals[gRefusalCount++] = {fd, ServerTimeMillis() + kRefusalWait};
  ArmKeptTimer(gRefusalTimer, 20, PollRefusals);
}

int CloseClientConnection(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn) return 1;
  if (conn->output && conn->output->count) conn->flushOutput(client, conn, nullptr, 0);
  if (!conn->proxy && conn->fd >= 0 && conn->fd < kMaxSockets) ConnectionTranslation[conn->fd] = 0;
  XdmcpSessionSocketClosed(conn->fd);
  if (conn->closeConnection) conn->closeConnection(client);
  ReleaseConnectionBuffers(conn);
  XallocFree(conn);
  client->osPrivate = nullptr;
  if (AuditLevel > 1) AuditPrintf("client %d disconnected\n", client->index);
  ClearClientSlotInUse(client->index);
  return 1;
}

void CloseClientSocket(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn) return;
  int fd = conn->fd;
  int err;
  rad::Close(fd, &err);
  SocketAsyncStop(fd);
  if (fd >= 0 && fd < kMaxSockets) ConnectionTranslation[fd] = 0;
  MaskClear(AllSockets, fd);
  MaskClear(AllClientSockets, fd);
  MaskClear(ClientsWithInput, fd);
  MaskClear(GrabExemptSockets, fd);
  MaskClear(IgnoredClientsWithInput, fd);
  if (GrabbingClientIndex) {
    MaskClear(SavedAllSockets, fd);
    MaskClear(SavedAllClientSockets, fd);
    MaskClear(SavedClientsWithInput, fd);
  }
  MaskClear(ClientsWriteBlocked, fd);
  if (MaskEmpty(ClientsWriteBlocked)) AnyClientsWriteBlocked = false;
  MaskClear(OutputPendingSockets, fd);
  // The number is closed: a second close of it must not reach the library.
  conn->fd = -1;
}

void CloseEveryConnection() {
  SocketMask copy = AllClientSockets;
  for (int fd = 0; fd < kMaxSockets; ++fd) {
    if (!MaskHas(copy, fd)) continue;
    int idx = ConnectionTranslation[fd];
    if (idx && ClientTable[idx]) CloseClientConnection(ClientTable[idx]);
  }
}

void CloseDeadConnections() {
  for (int fd = 0; fd < kMaxSockets; ++fd) {
    if (!MaskHas(AllClientSockets, fd)) continue;
    SocketMask one{};
    MaskSet(one, fd);
    if (SelectFromNotifiedSockets(kMaxSockets, &one, nullptr, nullptr, nullptr) < 0) {
      int idx = ConnectionTranslation[fd];
      if (idx && ClientTable[idx]) ShutdownClient(ClientTable[idx]);
    }
  }
}

void SuspendClientInput(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn) return;
  DispatchYield = true;
  if (conn->proxy && gLbxHooks.setClientSuspended && gLbxHooks.setClientSuspended(client, true)) {
    client->flags |= ClientFlagInputSuspended;
    return;
  }
  int fd = conn->fd;
  if (GrabbingClientIndex && GrabbingClientIndex != client->index && !MaskHas(GrabExemptSockets, fd)) {
    if (MaskHas(SavedClientsWithInput, fd))
      MaskSet(IgnoredClientsWithInput, fd);
    else
      MaskClear(IgnoredClientsWithInput, fd);
    MaskClear(SavedClientsWithInput, fd);
    MaskClear(SavedAllSockets, fd);
    MaskClear(SavedAllClientSockets, fd);
  } else {
    if (MaskHas(ClientsWithInput, fd))
      MaskSet(IgnoredClientsWithInput, fd);
    else
      MaskClear(IgnoredClientsWithInput, fd);
    MaskClear(ClientsWithInput, fd);
    MaskClear(AllSockets, fd);
    MaskClear(AllClientSockets, fd);
    MaskClear(LastSelectMask, fd);
  }
  // Not read now, its socket would hide a close behind the bytes it still
  // holds: with read notices off the library reports the close on its own,
  // and the wait ends the client at once.
  if (!conn->proxy && fd >= 0 && !(client->flags & ClientFlagInputSuspended)) SocketAsyncStart(fd, rad::EventWrite);
  client->flags |= ClientFlagInputSuspended;
}

void ResumeClientInput(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn) return;
  // Input suspended for blocked output stays suspended until it drains.
  if (conn->outputSuspended) return;
  if (conn->proxy && gLbxHooks.setClientSuspended && gLbxHooks.setClientSuspended(client, false)) {
    client->flags &= ~ClientFlagInputSuspended;
    return;
  }
  int fd = conn->fd;
  if (GrabbingClientIndex && GrabbingClientIndex != client->index && !MaskHas(GrabExemptSockets, fd)) {
    MaskSet(SavedAllSockets, fd);
    MaskSet(SavedAllClientSockets, fd);
    if (MaskHas(IgnoredClientsWithInput, fd)) MaskSet(SavedClientsWithInput, fd);
  } else {
    MaskSet(AllClientSockets, fd);
    MaskSet(AllSockets, fd);
    MaskSet(LastSelectMask, fd);
    if (MaskHas(IgnoredClientsWithInput, fd)) MaskSet(ClientsWithInput, fd);
  }
  MaskClear(IgnoredClientsWithInput, fd);
  if (!conn->proxy && fd >= 0 && (client->flags & ClientFlagInputSuspended))
    SocketAsyncStart(fd, rad::EventRead | rad::EventWrite);
  client->flags &= ~ClientFlagInputSuspended;
}

void ListenOnlyToGrabber(ClientRecord* client) {
  if (GrabbingClientIndex) return;
  ConnectionRecord* conn = client->osPrivate;
  int fd = conn ? conn->fd : -1;
  SavedClientsWithInput = ClientsWithInput;
  ClientsWithInput = MaskAnd(ClientsWithInput, GrabExemptSockets);
  if (fd >= 0 && MaskHas(SavedClientsWithInput, fd)) {
    MaskClear(SavedClientsWithInput, fd);
    MaskSet(ClientsWithInput, fd);
  }
  SavedClientsWithInput = MaskAndNot(SavedClientsWithInput, GrabExemptSockets);
  SavedAllSockets = AllSockets;
  SavedAllClientSockets = AllClientSockets;
  AllSockets = MaskAndNot(AllSockets, AllClientSockets);
  AllClientSockets = MaskAnd(AllClientSockets, GrabExemptSockets);
  if (fd >= 0) MaskSet(AllClientSockets, fd);
  AllSockets = MaskOr(AllSockets, AllClientSockets);
  GrabbingClientIndex = client->index;
}

void ListenToEveryClient() {
  if (!GrabbingClientIndex) return;
  AllSockets = MaskOr(AllSockets, SavedAllSockets);
  AllClientSockets = MaskOr(AllClientSockets, SavedAllClientSockets);
  ClientsWithInput = MaskOr(ClientsWithInput, SavedClientsWithInput);
  GrabbingClientIndex = 0;
}

int ExemptClientFromGrab(ClientRecord* client) {
  if (client->osPrivate) MaskSet(GrabExemptSockets, client->osPrivate->fd);
  if (ServerGrabCallback) {
    ServerGrabInfo info{client, 3};
    InvokeCallbacks(&ServerGrabCallback, &info);
  }
  return 0;
}

int SocketAsyncStart(int fd, long events) {
  int err;
  return rad::AsyncSelect(fd, HostMainWindow(), 0x400 + 1, events | rad::EventClose, &err);
}

void SocketAsyncStop(int fd) {
  if (fd < 0) return;
  int err;
  rad::AsyncSelect(fd, HostMainWindow(), 0, 0, &err);
  ClearSocketReady(fd);
  SocketMarkClosing(fd);
  if (AlwaysReadySocket == fd) {
    AlwaysReadySocket = -1;
    MaskClear(LastSelectMask, fd);
  }
}

void SocketMarkClosing(int fd) {
  MaskSet(ClosingSockets, fd);
  MaskClear(NotifiedReadySockets, fd);
  MaskClear(PeerClosedSockets, fd);
}

void SocketMaskClear(int fd) {
  MaskClear(ClosingSockets, fd);
  MaskClear(PeerClosedSockets, fd);
}

uint32_t ClientAuthID(ClientRecord* client) { return client->osPrivate ? client->osPrivate->authId : 0; }
int ClientConnectionSocket(ClientRecord* client) { return client->osPrivate ? client->osPrivate->fd : -1; }

void ResetListenersAndAccess() {
  FreeConnectionBufferPools();
  ResetAuthProtocols();
  ReloadHostAccessList();
  RestartXdmcp();
}

bool HostBlockingCallInProgress() { return gBlockingDepth > 0; }
void BeginBlockingCall() { gBlockingDepth++; }
void EndBlockingCall() { gBlockingDepth--; }
