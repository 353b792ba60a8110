// Request reading and client output: framing requests out of a client's
// bytes in both byte orders and with BIG-REQUESTS, and the output buffer
// written with one gather write per flush.
#include <algorithm>
#include <cstring>

#include "core/base/strings.h"
#include "core/os/byte_order.h"
#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/os/server_state.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/os/xdmcp.h"
#include "core/os/xproto.h"
#include "core/os/lbx_services.h"


uint32_t WriteTimeoutUnits = 2;
ConnectionRecord* EmptyInputConnection = nullptr;
int RequestsInARow = 0;
CallbackListPtr ReplyCallback = nullptr;
CallbackListPtr FlushCallback = nullptr;

namespace {

constexpr uint32_t kBufferSize = 16384;
constexpr uint32_t kPoolLimit = 32768;
constexpr uint64_t kReadAheadRoom = 256 * 1024;

InputBuffer* gInputPool = nullptr;
OutputBuffer* gOutputPool = nullptr;
bool gPadding = true;
bool gPromptFlush = false;
constexpr uint8_t kPadBytes[4] = {0, 0, 0, 0};
constexpr int kPadFor[4] = {0, 3, 2, 1};

inline uint32_t Get32(const uint8_t* p, bool swapped) {
  return swapped ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                 : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void FreeInputBuffer(InputBuffer* b) {
  if (!b) return;
  XallocFree(b->buffer);
  XallocFree(b);
}

void FreeOutputBuffer(OutputBuffer* b) {
  if (!b) return;
  XallocFree(b->buf);
  XallocFree(b);
}

InputBuffer* NewInputBuffer() {
  if (gInputPool) {
    InputBuffer* b = gInputPool;
    gInputPool = b->next;
    b->next = nullptr;
    b->bufptr = b->buffer;
    b->bufcnt = 0;
    b->lenLastReq = 0;
    return b;
  }
  auto* b = static_cast<InputBuffer*>(Xalloc(sizeof(InputBuffer)));
  if (!b) return nullptr;
  b->buffer = static_cast<uint8_t*>(Xalloc(kBufferSize));
  if (!b->buffer) {
    XallocFree(b);
    return nullptr;
  }
  b->next = nullptr;
  b->bufptr = b->buffer;
  b->bufcnt = 0;
  b->lenLastReq = 0;
  b->size = kBufferSize;
  return b;
}

OutputBuffer* NewOutputBuffer() {
  if (gOutputPool) {
    OutputBuffer* b = gOutputPool;
    gOutputPool = b->next;
    b->next = nullptr;
    b->count = 0;
    return b;
  }
  auto* b = static_cast<OutputBuffer*>(Xalloc(sizeof(OutputBuffer)));
  if (!b) return nullptr;
  b->buf = static_cast<uint8_t*>(XallocZeroed(1, kBufferSize));
  if (!b->buf) {
    XallocFree(b);
    return nullptr;
  }
  b->next = nullptr;
  b->size = kBufferSize;
  b->count = 0;
  b->spare = 0;
  return b;
}

void GiveBackInput(InputBuffer* b) {
  if (b->size <= kPoolLimit) {
    b->next = gInputPool;
    gInputPool = b;
  } else {
    FreeInputBuffer(b);
  }
}

void GiveBackRememberedEmptyInput() {
  ConnectionRecord* c = EmptyInputConnection;
  if (!c) return;
  EmptyInputConnection = nullptr;
  if (c->input && c->input->bufcnt == static_cast<uint32_t>(c->input->bufptr - c->input->buffer) + c->input->lenLastReq) {
    GiveBackInput(c->input);
    c->input = nullptr;
  }
}

// Bytes a request at p needs, from its header; 0 when the header itself is
// incomplete. Lengths are worked out in 64 bits.
struct Need {
  uint64_t bytes;
  uint64_t words;  // the request's own length field
  bool big;
  bool headerIncomplete;
};

[[gnu::always_inline]] inline Need NeededFor(const uint8_t* p, uint64_t held, bool swapped, bool bigRequests) {
  Need n{4, 0, false, false};
  if (held < 4) {
    n.headerIncomplete = true;
    return n;
  }
  uint16_t len = WireGet16(p + 2, swapped);
  if (len == 0 && bigRequests) {
    n.big = true;
    if (held < 8) {
      n.bytes = 8;
      n.headerIncomplete = true;
      return n;
    }
    n.words = Get32(p + 4, swapped);
    // A big request counts its own extra length word: it is at least two
    // words long, whatever a client claims.
    n.bytes = n.words < 2 ? 8 : n.words * 4;
    return n;
  }
  n.words = len;
  n.bytes = len == 0 ? 4 : uint64_t{len} * 4;
  return n;
}

// Whether a complete request is buffered at p.
[[gnu::always_inline]] inline bool CompleteAt(const uint8_t* p, uint64_t avail, bool swapped, bool bigRequests) {
  if (avail < 4) return false;
  Need n = NeededFor(p, avail, swapped, bigRequests);
  return !n.headerIncomplete && n.bytes <= avail;
}

void YieldAndForget(ClientRecord* client, int fd) {
  RequestsInARow = 0;
  DispatchYield = true;
  MaskClear(ClientsWithInput, fd);
  (void)client;
}

void CloseForWriteFailure(ClientRecord* client, ConnectionRecord* conn) {
  if (!conn->proxy && conn->closeConnection == CloseClientSocket) {
    // Closed and forgotten at once: the client is shut down later, and by
    // then the number may belong to a new connection.
    XdmcpSessionSocketClosed(conn->fd);
    CloseClientSocket(client);
  } else {
    int err;
    rad::Close(conn->fd, &err);
    SocketAsyncStop(conn->fd);
  }
  MarkClientIOError(client);
  if (conn->output) conn->output->count = 0;
}

}  // namespace

void SetWritePadding(bool on) { gPadding = on; }
void RequestPromptFlush() { gPromptFlush = true; }
bool PromptFlushRequested() { return gPromptFlush; }
void ClearPromptFlush() { gPromptFlush = false; }

int ReadNextRequest(ClientRecord* client) {
  int framed = FrameBufferedRequest(client);
  return framed ? framed : ReadNextRequestGeneral(client);
}

int ReadNextRequestGeneral(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn) return -1;
  if (EmptyInputConnection && EmptyInputConnection != conn) GiveBackRememberedEmptyInput();
  if (EmptyInputConnection == conn) EmptyInputConnection = nullptr;
  InputBuffer* in = conn->input;
  if (!in) {
    in = conn->input = NewInputBuffer();
    if (!in) {
      RequestsInARow = 0;
      return -1;
    }
  }
  bool swapped = client->swapped;
  in->bufptr += in->lenLastReq;
  in->lenLastReq = 0;
  uint64_t held = in->bufcnt - static_cast<uint64_t>(in->bufptr - in->buffer);
  Need need = NeededFor(in->bufptr, held, swapped, client->bigRequests);

  while (held < need.bytes || need.headerIncomplete) {
    if (need.bytes > kMaxBigRequestBytes) {
      char text[512];
      char fmt[512];
      LoadStringRes(1620, fmt, sizeof fmt);
      std::snprintf(text, sizeof text, fmt[0] ? fmt : "request too large: major %d, %u bytes",
                    held ? in->bufptr[0] : 0, static_cast<unsigned>(need.bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : need.bytes));
      HostMessageBoxText(text, MB_ICONWARNING);
      RequestsInARow = 0;
      return -1;
    }
    // Make room: compact when the request would not fit after the cursor or
    // the cursor is far into the buffer, then grow to exactly what is needed.
    uint64_t offset = static_cast<uint64_t>(in->bufptr - in->buffer);
    if (held && (offset + need.bytes > in->size || offset > 4096)) {
      std::memmove(in->buffer, in->bufptr, held);
      in->bufptr = in->buffer;
      in->bufcnt = static_cast<uint32_t>(held);
    } else if (!held) {
      in->bufptr = in->buffer;
      in->bufcnt = 0;
    }
    offset = static_cast<uint64_t>(in->bufptr - in->buffer);
    if (offset + need.bytes > in->size) {
      uint64_t want = offset + need.bytes;
      // A big request gets room for those behind it too (a client
      // sending images sends them one after another): when the server
      // falls behind, one read takes several.
      if (need.bytes > kBufferSize)
        want = std::max(want, std::min<uint64_t>(offset + 4 * need.bytes, kReadAheadRoom));
      auto* grown = static_cast<uint8_t*>(XallocResize(in->buffer, want));
      if (!grown) {
        RequestsInARow = 0;
        return -1;
      }
      in->bufptr = grown + offset;
      in->buffer = grown;
      in->size = static_cast<uint32_t>(want);
    }
    // A completely full buffer must never be read with no room: that reads
    // nothing, which is not an end of stream.
    int room = static_cast<int>(in->size - in->bufcnt);
    if (room <= 0) {
      auto* grown = static_cast<uint8_t*>(XallocResize(in->buffer, in->size + kBufferSize));
      if (!grown) {
        RequestsInARow = 0;
        return -1;
      }
      in->bufptr = grown + offset;
      in->buffer = grown;
      in->size += kBufferSize;
      room = static_cast<int>(in->size - in->bufcnt);
    }
    int err = 0;
    int got = conn->proxy && gLbxHooks.readProxySocket
                  ? gLbxHooks.readProxySocket(conn, in->buffer + in->bufcnt, room, &err)
                  : rad::Read(conn->fd, in->buffer + in->bufcnt, room, &err);
    ClearSocketReady(conn->fd);
    if (got < 0 && err == rad::EWouldBlock) {
      YieldAndForget(client, conn->fd);
      return 0;
    }
    if (got <= 0) {
      RequestsInARow = 0;
      return -1;
    }
    in->bufcnt += static_cast<uint32_t>(got);
    held += static_cast<uint64_t>(got);
    need = NeededFor(in->bufptr, held, swapped, client->bigRequests);
    // A buffer grown for big requests shrinks back once what it holds is
    // small and so is the request at the cursor: not while big requests
    // keep coming, each of which would grow it again, copying.
    if (in->size > kPoolLimit && in->bufcnt < kBufferSize && !need.headerIncomplete && need.bytes < kBufferSize) {
      std::memmove(in->buffer, in->bufptr, held);
      auto* shrunk = static_cast<uint8_t*>(XallocResize(in->buffer, kBufferSize));
      if (shrunk) {
        in->buffer = shrunk;
        in->size = kBufferSize;
      }
      in->bufptr = in->buffer;
      in->bufcnt = static_cast<uint32_t>(held);
    }
    // A length past the limit is refused now, at the top of the loop, not
    // when more bytes happen to arrive: the client may be waiting for us.
    if (need.bytes > kMaxBigRequestBytes) continue;
    if (held < need.bytes || need.headerIncomplete) {
      // A read that filled all the room may have left more in the socket:
      // the rest of the request is read now, into room made for all of
      // it, rather than after another wait.
      if (got == room) continue;
      YieldAndForget(client, conn->fd);
      return 0;
    }
  }

  uint64_t needed = need.bytes;
  client->reqLen = static_cast<uint32_t>(needed / 4);
  if (!need.big && need.words == 0) client->reqLen = 0;
  in->lenLastReq = static_cast<uint32_t>(needed);

  const uint8_t* next = in->bufptr + needed;
  uint64_t after = held - needed;
  bool nextComplete = CompleteAt(next, after, swapped, client->bigRequests);
  if (nextComplete) {
    MaskSet(ClientsWithInput, conn->fd);
    RequestsInARow++;
  } else {
    MaskClear(ClientsWithInput, conn->fd);
    DispatchYield = true;
    if (after == 0) EmptyInputConnection = conn;
    RequestsInARow = 1;
  }
  if (RequestsInARow >= 10) {
    DispatchYield = true;
    RequestsInARow = 0;
  }
  if (need.big) {
    // Drop the extra length word: the header moves up over it.
    std::memmove(in->bufptr + 4, in->bufptr, 4);
    in->bufptr += 4;
    in->lenLastReq -= 4;
    // A 32-bit length below 2 cannot hold even the two header words: the
    // request is read over as eight bytes and left with length 0, which
    // every handler answers with BadLength.
    client->reqLen = need.words < 2 ? 0 : static_cast<uint32_t>(needed / 4 - 1);
  }
  client->requestBuffer = in->bufptr;
  return static_cast<int>(needed);
}

int PrependToClientInput(ClientRecord* client, const void* data, int count) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || count < 0) return 0;
  // Another connection's remembered buffer may still hold the request being
  // handled (and the bytes given here): it is given back at the next read.
  if (EmptyInputConnection == conn) EmptyInputConnection = nullptr;
  InputBuffer* in = conn->input;
  if (!in) {
    in = conn->input = NewInputBuffer();
    if (!in) return 0;
  }
  in->bufptr += in->lenLastReq;
  in->lenLastReq = 0;
  uint64_t unread = in->bufcnt - static_cast<uint64_t>(in->bufptr - in->buffer);
  if (unread + static_cast<uint64_t>(count) > in->size) {
    uint64_t off = static_cast<uint64_t>(in->bufptr - in->buffer);
    auto* grown = static_cast<uint8_t*>(XallocResize(in->buffer, unread + static_cast<uint64_t>(count) + off));
    if (!grown) return 0;
    in->buffer = grown;
    in->bufptr = grown + off;
    in->size = static_cast<uint32_t>(unread + static_cast<uint64_t>(count) + off);
  }
  if (in->bufptr - in->buffer < count) {
    std::memmove(in->buffer + count, in->bufptr, unread);
    in->bufptr = in->buffer + count;
    in->bufcnt = static_cast<uint32_t>(count + unread);
  }
  in->bufptr -= count;
  std::memcpy(in->bufptr, data, static_cast<size_t>(count));
  unread += static_cast<uint64_t>(count);
  if (CompleteAt(in->bufptr, unread, client->swapped, client->bigRequests)) {
    MaskSet(ClientsWithInput, conn->fd);
  } else {
    MaskClear(ClientsWithInput, conn->fd);
    DispatchYield = true;
    RequestsInARow = 0;
  }
  return 1;
}

int AppendToClientInput(ClientRecord* client, const void* data, int count) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || count < 0) return 0;
  // Another connection's remembered buffer may still hold the request being
  // handled (and the bytes given here): it is given back at the next read.
  if (EmptyInputConnection == conn) EmptyInputConnection = nullptr;
  InputBuffer* in = conn->input;
  if (!in) {
    in = conn->input = NewInputBuffer();
    if (!in) return 0;
  }
  in->bufptr += in->lenLastReq;
  in->lenLastReq = 0;
  uint64_t unread = in->bufcnt - static_cast<uint64_t>(in->bufptr - in->buffer);
  if (in->bufcnt + static_cast<uint64_t>(count) > in->size) {
    std::memmove(in->buffer, in->bufptr, unread);
    in->bufptr = in->buffer;
    in->bufcnt = static_cast<uint32_t>(unread);
    if (unread + static_cast<uint64_t>(count) > in->size) {
      auto* grown = static_cast<uint8_t*>(XallocResize(in->buffer, unread + static_cast<uint64_t>(count)));
      if (!grown) return 0;
      in->buffer = in->bufptr = grown;
      in->size = static_cast<uint32_t>(unread + static_cast<uint64_t>(count));
    }
  }
  std::memcpy(in->buffer + in->bufcnt, data, static_cast<size_t>(count));
  in->bufcnt += static_cast<uint32_t>(count);
  unread += static_cast<uint64_t>(count);
  if (CompleteAt(in->bufptr, unread, client->swapped, client->bigRequests)) {
    MaskSet(ClientsWithInput, conn->fd);
  } else {
    MaskClear(ClientsWithInput, conn->fd);
    DispatchYield = true;
    RequestsInARow = 0;
  }
  return 1;
}

void RewindCurrentRequest(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn) return;
  if (conn->proxy && gLbxHooks.noteRequeuedInput && gLbxHooks.noteRequeuedInput(client)) return;
  if (!conn->input) {
    if (client->requestBuffer) AppendToClientInput(client, client->requestBuffer, static_cast<int>(client->reqLen * 4));
    return;
  }
  if (EmptyInputConnection == conn) EmptyInputConnection = nullptr;
  InputBuffer* in = conn->input;
  in->lenLastReq = 0;
  uint64_t unread = in->bufcnt - static_cast<uint64_t>(in->bufptr - in->buffer);
  if (unread >= 4) {
    bool swapped = client->swapped;
    if (client->bigRequests && WireGet16(in->bufptr + 2, swapped) == 0 && in->bufptr - in->buffer >= 4) {
      // Put the extra length word back in front of the request's body.
      std::memmove(in->bufptr - 4, in->bufptr, 4);
      in->bufptr -= 4;
      xt::wire::StoreBigRequestLength(in->bufptr, client->reqLen + 1, swapped);
      unread += 4;
    }
    if (CompleteAt(in->bufptr, unread, swapped, client->bigRequests)) {
      if (MaskHas(AllClientSockets, conn->fd))
        MaskSet(ClientsWithInput, conn->fd);
      else
        MaskSet(IgnoredClientsWithInput, conn->fd);
    } else {
      MaskClear(ClientsWithInput, conn->fd);
    }
  }
  DispatchYield = true;
  RequestsInARow = 0;
}

int WriteToClient(ClientRecord* client, int count, const void* data) {
  if (count == 0) return 0;
  if (count < 0) return -1;
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || client->noClientException == -1) return -1;
  if (!conn->output) {
    conn->output = NewOutputBuffer();
    if (!conn->output) {
      LogPrintf("WriteToClient: failed to allocate buffer\n");
      int err;
      rad::Close(conn->fd, &err);
      SocketAsyncStop(conn->fd);
      MarkClientIOError(client);
      return -1;
    }
  }
  int pad = gPadding ? kPadFor[count & 3] : 0;
  if (conn->outputSuspended && client != CurrentClient) {
    // Its own requests are held; what others cause for it is counted, and
    // past the limit it is given up on rather than the server's memory.
    conn->queuedWhileSuspended += static_cast<uint64_t>(count + pad);
    if (conn->queuedWhileSuspended > kMaxQueuedWhileSuspended) {
      LogPrintf("Connection %d closed: it read nothing while %llu bytes of output waited for it\n", conn->fd,
                static_cast<unsigned long long>(conn->output ? conn->output->count : 0));
      CloseForWriteFailure(client, conn);
      return -1;
    }
  }
  if (ReplyCallback) {
    if (client->replyBytesRemaining) {
      client->replyBytesRemaining -= count + pad;
      ReplyCallbackData d{client, data, count + pad, client->replyBytesRemaining, false};
      InvokeCallbacks(&ReplyCallback, &d);
    } else if (client->clientState == ClientStateRunning && static_cast<const uint8_t*>(data)[0] == 1 &&
               count >= 8) {
      uint32_t replyLen = Get32(static_cast<const uint8_t*>(data) + 4, client->swapped);
      client->replyBytesRemaining = static_cast<int32_t>(replyLen * 4 + 32) - count - pad;
      ReplyCallbackData d{client, data, count + pad, client->replyBytesRemaining, true};
      InvokeCallbacks(&ReplyCallback, &d);
    }
  }
  OutputBuffer* out = conn->output;
  if (uint64_t{out->count} + static_cast<uint64_t>(count) + static_cast<uint64_t>(pad) > out->size) {
    MaskClear(OutputPendingSockets, conn->fd);
    gPromptFlush = false;
    NewOutputPending = false;
    if (client == CurrentClient) CurrentClientFlushed = true;
    return conn->flushOutput(client, conn, static_cast<const uint8_t*>(data), count);
  }
  NewOutputPending = true;
  MaskSet(OutputPendingSockets, conn->fd);
  std::memcpy(out->buf + out->count, data, static_cast<size_t>(count));
  out->count += static_cast<uint32_t>(count);
  if (pad) {
    std::memcpy(out->buf + out->count, kPadBytes, static_cast<size_t>(pad));
    out->count += static_cast<uint32_t>(pad);
  }
  return count;
}

int FlushClient(ClientRecord* client, ConnectionRecord* conn, const uint8_t* extra, int n) {
  OutputBuffer* out = conn->output;
  if (!out) return 0;
  if (n < 0) n = 0;
  int pad = gPadding ? kPadFor[n & 3] : 0;
  uint64_t total = uint64_t{out->count} + static_cast<uint64_t>(n) + static_cast<uint64_t>(pad);
  uint64_t written = 0;
  uint64_t tryBytes = total;
  while (written < total) {
    // The pending bytes in order: buffer, extra data, pad.
    rad::IoVec vec[3];
    int nv = 0;
    uint64_t skip = written;
    uint64_t budget = tryBytes;
    auto add = [&](const void* base, uint64_t len) {
      if (skip >= len) {
        skip -= len;
        return;
      }
      uint64_t take = len - skip;
      if (take > budget) take = budget;
      if (take) vec[nv++] = {static_cast<const uint8_t*>(base) + skip, static_cast<int>(take)};
      budget -= take;
      skip = 0;
    };
    add(out->buf, out->count);
    add(extra, static_cast<uint64_t>(n));
    add(kPadBytes, static_cast<uint64_t>(pad));
    int err = 0;
    int r = rad::WriteV(conn->fd, vec, nv, &err);
    if (r >= 0) {
      written += static_cast<uint64_t>(r);
      tryBytes = total - written;
      conn->lastWriteProgress = ServerTimeMillis();
      continue;
    }
    if (err == rad::EMessageTooLong && tryBytes > 1) {
      tryBytes /= 2;
      continue;
    }
    if (err == rad::EWouldBlock || err == rad::EMessageTooLong) {
      // Keep the rest for when the socket drains.
      uint64_t rest = total - written;
      AnyClientsWriteBlocked = true;
      MaskSet(ClientsWriteBlocked, conn->fd);
      uint64_t fromBuf = written < out->count ? out->count - written : 0;
      if (fromBuf) std::memmove(out->buf, out->buf + written, fromBuf);
      if (rest > out->size) {
        uint64_t want = rest + kBufferSize;
        auto* grown = want > 0xFFFFFFF0u ? nullptr : static_cast<uint8_t*>(XallocResize(out->buf, want));
        if (!grown) {
          LogPrintf("FlushClient: failed to grow buffer to %llu\n", static_cast<unsigned long long>(want));
          CloseForWriteFailure(client, conn);
          return -1;
        }
        out->buf = grown;
        out->size = static_cast<uint32_t>(want);
      }
      uint64_t pos = fromBuf;
      uint64_t extraSkip = written > out->count ? written - out->count : 0;
      if (extraSkip < static_cast<uint64_t>(n)) {
        std::memcpy(out->buf + pos, extra + extraSkip, static_cast<size_t>(n - extraSkip));
        pos += static_cast<uint64_t>(n) - extraSkip;
        extraSkip = 0;
      } else {
        extraSkip -= static_cast<uint64_t>(n);
      }
      if (extraSkip < static_cast<uint64_t>(pad)) {
        std::memset(out->buf + pos, 0, static_cast<size_t>(pad - extraSkip));
        pos += static_cast<uint64_t>(pad) - extraSkip;
      }
      out->count = static_cast<uint32_t>(pos);
      if (written) conn->lastWriteProgress = ServerTimeMillis();
      // A client that does not read its output gets its input suspended
      // instead of the whole server waiting on it; the write time-out then
      // closes it (CheckBlockedOutput).
      if (out->count > kBlockedOutputLimit && !conn->outputSuspended) {
        if (!written && !conn->lastWriteProgress) conn->lastWriteProgress = ServerTimeMillis();
        conn->outputSuspended = true;
        SuspendClientInput(client);
      }
      return n;
    }
    LogPrintf("FlushClient: failed to write. errno %d\n", err);
    CloseForWriteFailure(client, conn);
    return -1;
  }
  out->count = 0;
  if (AnyClientsWriteBlocked) {
    MaskClear(ClientsWriteBlocked, conn->fd);
    if (MaskEmpty(ClientsWriteBlocked)) AnyClientsWriteBlocked = false;
  }
  if (conn->outputSuspended) {
    conn->outputSuspended = false;
    conn->queuedWhileSuspended = 0;
    ResumeClientInput(client);
  }
  if (out->size <= kPoolLimit) {
    out->next = gOutputPool;
    gOutputPool = out;
  } else {
    FreeOutputBuffer(out);
  }
  conn->output = nullptr;
  return n;
}

void CheckBlockedOutput() {
  uint32_t limit = WriteTimeoutUnits * 30000u;
  uint32_t now = ServerTimeMillis();
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c || c->clientGone || !c->osPrivate || !c->osPrivate->outputSuspended) continue;
    ConnectionRecord* conn = c->osPrivate;
    if (now - conn->lastWriteProgress >= limit) {
      LogPrintf("Connection %d write failed after partial with write timeout %u\n", conn->fd, WriteTimeoutUnits);
      CloseForWriteFailure(c, conn);
      ShutdownClient(c);
    }
  }
}

void ReleaseConnectionBuffers(ConnectionRecord* conn) {
  if (EmptyInputConnection == conn) EmptyInputConnection = nullptr;
  if (conn->input) {
    if (!gInputPool && conn->input->size <= kPoolLimit) {
      conn->input->bufptr = conn->input->buffer;
      conn->input->bufcnt = 0;
      conn->input->lenLastReq = 0;
      conn->input->next = nullptr;
      gInputPool = conn->input;
    } else {
      FreeInputBuffer(conn->input);
    }
    conn->input = nullptr;
  }
  if (conn->output) {
    if (!gOutputPool && conn->output->size <= kPoolLimit) {
      conn->output->count = 0;
      conn->output->next = nullptr;
      gOutputPool = conn->output;
    } else {
      FreeOutputBuffer(conn->output);
    }
    conn->output = nullptr;
  }
  XallocFree(conn->lbxRequestBuffer);
  conn->lbxRequestBuffer = nullptr;
}

void FreeConnectionBufferPools() {
  while (gInputPool) {
    InputBuffer* b = gInputPool;
    gInputPool = b->next;
    FreeInputBuffer(b);
  }
  while (gOutputPool) {
    OutputBuffer* b = gOutputPool;
    gOutputPool = b->next;
    FreeOutputBuffer(b);
  }
}
