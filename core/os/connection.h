// Connections: the socket side of a client, its input and output buffers,
// the socket sets the wait listens to, and the request reader and writer.
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/os/server_state.h"
#include "core/os/socketmask.h"

struct InputBuffer {
  InputBuffer* next;  // pool link
  uint8_t* buffer;
  uint8_t* bufptr;   // start of the current request
  uint32_t bufcnt;   // bytes held, from the buffer start
  uint32_t lenLastReq;
  uint32_t size;
};

struct OutputBuffer {
  OutputBuffer* next;
  uint32_t size;
  uint8_t* buf;
  uint32_t count;
  uint32_t spare;
};

struct ConnectionRecord;
using FlushOperation = int (*)(ClientRecord* client, ConnectionRecord* conn, const uint8_t* extra, int n);
using CloseOperation = void (*)(ClientRecord* client);

struct ConnectionRecord {
  int fd;  // the communications library's socket number
  int32_t proxied;
  InputBuffer* input;
  OutputBuffer* output;
  uint32_t authId;
  uint32_t connectTime;  // cleared once the client is admitted
  void* proxy;           // LBX proxy link
  void* lbxRequestBuffer;
  CloseOperation closeConnection;
  FlushOperation flushOutput;
  // Ours: output that could not be written is held without limit only up
  // to the blocked-output threshold; past it the client's input is
  // suspended until the output drains, and it is closed after the write
  // time-out without progress.
  bool outputSuspended;
  uint32_t lastWriteProgress;
  // Output queued for it by others (events) while it is suspended: a client
  // that reads nothing must not make the server hold without bound what
  // other clients cause.
  uint64_t queuedWhileSuspended;
};

// Socket sets (connections.cpp).
extern SocketMask AllSockets, AllClientSockets, ListenerSockets, ClientsWithInput;
extern SocketMask ClientsWriteBlocked, OutputPendingSockets, LastSelectMask;
extern SocketMask NotifiedReadySockets, PeerClosedSockets, ClosingSockets;
extern SocketMask IgnoredClientsWithInput, GrabExemptSockets;
extern SocketMask SavedAllSockets, SavedAllClientSockets, SavedClientsWithInput;
extern bool AnyClientsWriteBlocked, NewOutputPending;
// The current client's output went out at once during its turn (a reply
// too big for its buffer): it waits for that reply as it would for one left
// pending, so its turn is not stretched by a read that finds nothing.
extern bool CurrentClientFlushed;
extern int AlwaysReadySocket;
extern int GrabbingClientIndex;
extern uint8_t ConnectionTranslation[kMaxSockets];  // socket -> client index
extern uint32_t ConnectionTimeout;                  // ms ("-to")
extern int AuditLevel;

// Request reading and output (io.cpp).
int ReadNextRequest(ClientRecord* client);
// The reader's general case: everything the buffered case below leaves.
int ReadNextRequestGeneral(ClientRecord* client);
// The reader's state that its buffered case shares with the request loop.
extern ConnectionRecord* EmptyInputConnection;  // whose emptied buffer waits to go back to the pool
extern int RequestsInARow;                       // handed out from the buffer without a read

// A 16-bit field in the client's byte order.
inline uint16_t WireGet16(const uint8_t* p, bool swapped) {
  return swapped ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The reader's buffered case, which the request loop frames inline: the
// request at the cursor and the one after it are both whole in the input
// buffer with ordinary (nonzero) lengths, and no connection's empty buffer
// waits to be given back. Returns the request's length in bytes, or 0 when
// the general reader must frame it (a big or zero-length request, one not
// yet whole, or nothing buffered); both frame alike.
[[gnu::always_inline]] inline int FrameBufferedRequest(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || EmptyInputConnection) return 0;
  InputBuffer* in = conn->input;
  if (!in) return 0;
  uint8_t* p = in->bufptr + in->lenLastReq;
  uint64_t held = static_cast<uint64_t>(in->buffer + in->bufcnt - p);
  if (held < 8) return 0;
  bool swapped = client->swapped;
  uint32_t words = WireGet16(p + 2, swapped);
  uint64_t bytes = uint64_t{words} * 4;
  if (words == 0 || bytes + 4 > held) return 0;
  uint32_t nextWords = WireGet16(p + bytes + 2, swapped);
  if (nextWords == 0 || bytes + uint64_t{nextWords} * 4 > held) return 0;
  in->bufptr = p;
  in->lenLastReq = static_cast<uint32_t>(bytes);
  client->reqLen = words;
  client->requestBuffer = p;
  MaskSet(ClientsWithInput, conn->fd);
  if (++RequestsInARow >= 10) {
    DispatchYield = true;
    RequestsInARow = 0;
  }
  return static_cast<int>(bytes);
}
int WriteToClient(ClientRecord* client, int count, const void* data);
int FlushClient(ClientRecord* client, ConnectionRecord* conn, const uint8_t* extra, int n);
void RequestPromptFlush();
bool PromptFlushRequested();
int PrependToClientInput(ClientRecord* client, const void* data, int count);
int AppendToClientInput(ClientRecord* client, const void* data, int count);
void RewindCurrentRequest(ClientRecord* client);
void ReleaseConnectionBuffers(ConnectionRecord* conn);
void FreeConnectionBufferPools();
void SetWritePadding(bool on);
extern uint32_t WriteTimeoutUnits;  // "WriteTimeout", in 30-second units
extern CallbackListPtr ReplyCallback;
extern CallbackListPtr FlushCallback;
constexpr uint32_t kMaxBigRequestBytes = 0x400000;
// Output held for a client that does not read, beyond which its input is
// suspended until the output drains.
constexpr uint32_t kBlockedOutputLimit = 0x400000;
// Output others may queue for a suspended client before it is closed.
constexpr uint64_t kMaxQueuedWhileSuspended = 16 * uint64_t{kBlockedOutputLimit};

struct ReplyCallbackData {
  ClientRecord* client;
  const void* replyData;
  int dataLength;
  int bytesRemaining;
  bool startOfReply;
};

// Connections and transports (connections.cpp).
void CreateListeners(unsigned transportMask, bool keepSets);
void CloseListeners(unsigned transportMask, int flag);
unsigned ProbeTransports();
unsigned ReprobeTransports(unsigned current);
bool AcceptNewConnections(ClientRecord* client, void* readySet);
ClientRecord* NewClientConnection(int proxied, int fd, uint32_t connectTime, FlushOperation flush,
                                  CloseOperation close, void* proxy);
// Answers a connection the full client table cannot take and closes it,
// at once or, while its first byte is still to come, a little later.
void RefuseConnectionFull(int fd);
int CloseClientConnection(ClientRecord* client);
void CloseClientSocket(ClientRecord* client);
void CloseEveryConnection();
void CloseDeadConnections();
void SuspendClientInput(ClientRecord* client);
void ResumeClientInput(ClientRecord* client);
void ListenOnlyToGrabber(ClientRecord* client);
void ListenToEveryClient();
int ExemptClientFromGrab(ClientRecord* client);
// Told of server grabs: grabstate 0 granted, 1 released, 3 a client
// exempted from the grab.
struct ServerGrabInfo {
  ClientRecord* client;
  int grabstate;
};
extern CallbackListPtr ServerGrabCallback;
int SocketAsyncStart(int fd, long events);
void SocketAsyncStop(int fd);
void SocketMarkClosing(int fd);
void SocketMaskClear(int fd);
uint32_t ClientAuthID(ClientRecord* client);
int ClientConnectionSocket(ClientRecord* client);
void ResetListenersAndAccess();
void MarkSocketReady(int fd);
// A write-blocked socket the library reports as taking more again (the
// write event of WM_USER+1).
void MarkSocketWritable(int fd);
void MarkSocketReadable(int fd);
void ClearSocketReady(int fd);
bool AnyInputPending();
int SelectFromNotifiedSockets(int count, SocketMask* readSet, SocketMask* writeSet, SocketMask* exceptSet,
                              void* timeout);
// Closes clients whose output has been blocked past the write time-out.
void CheckBlockedOutput();
// Blocking calls into the communications library (host-name lookups):
// while one is in progress the host defers the messages that arrive.
void BeginBlockingCall();
void EndBlockingCall();
bool HostBlockingCallInProgress();
