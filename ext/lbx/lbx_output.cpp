// LBX output: what clients behind a proxy write goes through their pending
// block and the output filter (motion throttling, event squishing, delta
// coding) into the proxy's queue, with switch markers between clients, and
// from there through the stream compressor or straight to the socket.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/wire/client_order.h"
#include "core/wire/lbx.h"
#include "core/wire/xproto.h"
#include "ext/lbx/lbx.h"

namespace lbxw = xt::wire::lbx;

namespace {

// Carries client output to the proxy's socket in three stages. LbxProxyClientWrite copies bytes
// into a block that waits on the connection; LbxQueueClientOutput has LbxEncodeClientOutput filter
// it in place and appends it to the proxy's queue; LbxProxyClientFlush drains that queue.
// Filtering depends on the proxy's motion and delta caches, so blocks must be encoded in the order
// they are queued. A reply that spans blocks leaves its progress in the LbxClient and in the
// proxy's cont fields. The last part, apart from this path, zeroes unused bytes in core replies.
constexpr uint32_t kBlockSize = 16384;
// The core's requests have the major opcodes below it.
constexpr uint8_t kFirstExtensionMajor = 128;
// Larger blocks are freed instead of pooled, so the pool holds at most 16 blocks of 32,768 bytes,
// or 512 KiB.
constexpr uint32_t kPoolLimit = 32768;
constexpr int kPoolMax = 16;

OutputBuffer* gPool = nullptr;
int gPoolCount = 0;

// Only the pool's first block is tried; if it is too small a new one is allocated. A pooled block
// still has its old count and spare, so both are reset here. Returns null when memory runs out or
// the size is too large.
OutputBuffer* TakeBlock(uint64_t need) {
  if (gPool && gPool->size >= need) {
    OutputBuffer* b = gPool;
    gPool = b->next;
    gPoolCount--;
    b->next = nullptr;
    b->count = 0;
    b->spare = 0;
    return b;
  }
  uint64_t size = need < kBlockSize ? kBlockSize : need;
  // Flushing passes a block's count as an int, so sizes stay below the int limit.
  if (size > 0x7FFFFFF0u) return nullptr;
  auto* b = static_cast<OutputBuffer*>(XallocZeroed(1, sizeof(OutputBuffer)));
  if (!b) return nullptr;
  b->buf = static_cast<uint8_t*>(Xalloc(size));
  if (!b->buf) {
    XallocFree(b);
    return nullptr;
  }
  b->size = static_cast<uint32_t>(size);
  return b;
}

void AppendBlock(LbxProxy* proxy, OutputBuffer* b) {
  b->next = nullptr;
  if (proxy->outTail)
    proxy->outTail->next = b;
  else
    proxy->outHead = b;
  proxy->outTail = b;
}

bool WriteFailed(int err) { return err != rad::EWouldBlock; }

// A failed write ends the proxy: its socket is closed now, and the control
// client is shut down from the work queue, outside the write.
bool CloseFailedProxy(ClientRecord* client, void*) {
  // The client may already have gone by the time the work queue runs this.
  if (!client->clientGone) ShutdownClient(client);
  return true;
}

void ProxyWriteFailed(LbxProxy* proxy, ClientRecord* ctl) {
  // The proxy's other clients lose their descriptor before the socket is closed, so none of them
  // goes on using a number the system may hand out again.
  for (int i = 0; i < MAXCLIENTS; ++i) {
    LbxClient* lc = proxy->clients[i];
    if (lc && lc->client != ctl && lc->client->osPrivate) lc->client->osPrivate->fd = -1;
  }
  CloseClientSocket(ctl);
  proxy->fd = -1;
  MarkClientIOError(ctl);
  QueueWorkItem(CloseFailedProxy, ctl, nullptr);
}

}  // namespace

void LbxFreeOutputBlock(OutputBuffer* block) {
  if (!block) return;
  if (block->size <= kPoolLimit && gPoolCount < kPoolMax) {
    block->next = gPool;
    gPool = block;
    gPoolCount++;
    return;
  }
  XallocFree(block->buf);
  XallocFree(block);
}

void LbxFreeOutputPool() {
  while (gPool) {
    OutputBuffer* b = gPool;
    gPool = b->next;
    XallocFree(b->buf);
    XallocFree(b);
  }
  gPoolCount = 0;
}

// The cont fields are cleared along with the queue because contBlock points into it.
void LbxFreeOutputQueue(LbxProxy* proxy) {
  while (OutputBuffer* b = proxy->outHead) {
    proxy->outHead = b->next;
    LbxFreeOutputBlock(b);
  }
  proxy->outTail = nullptr;
  proxy->contBlock = nullptr;
  proxy->contClient = nullptr;
}

// Takes ownership of block in every case: it is queued, or freed when there is no client, when
// filtering leaves nothing, or when the marker cannot be allocated. Returns 0 only in that last
// case.
int LbxQueueClientOutput(LbxProxy* proxy, LbxClient* lc, OutputBuffer* block) {
  if (!lc) {
    LbxFreeOutputBlock(block);
    return 1;
  }
  OutputBuffer* tail = proxy->outTail;
  // The beginning of a continuing message may be rewritten only where it
  // still is: the end of the tail block, with nothing queued behind it.
  bool joinable = lc->replyRemaining && proxy->contClient == lc && tail && proxy->contBlock == tail &&
                  tail->count == proxy->contEnd && proxy->contBytes == lc->messageLength - lc->replyRemaining;
  LbxEncodeClientOutput(lc, joinable ? tail->buf : nullptr, joinable ? &tail->count : nullptr, block->buf,
                        &block->count);
  // The encoder has used the join state or passed it by; it is set again below if the message is
  // still unfinished.
  if (proxy->contClient == lc) {
    proxy->contClient = nullptr;
    proxy->contBlock = nullptr;
  }
  // Tested before the marker is made, so a block whose events were all dropped does not cause a
  // client switch.
  if (block->count == 0) {
    LbxFreeOutputBlock(block);
    return 1;
  }
  LbxClient* ctl = LbxControlClient(proxy);
  if (ctl && lc->id != proxy->lastOutputId) {
    uint8_t marker[lbxw::SwitchMarkerOut::kBytes] = {};
    InProxyOrder(proxy, [&](auto order) {
      lbxw::ordered::SwitchMarkerOut<decltype(order)> out(marker);
      out.eventCode(static_cast<uint8_t>(LbxEventBase));
      out.subtype(LbxSwitchEvent);
      out.client(lc->id);
    });
    // The tail is read again here, and its count may have shrunk if the encoder rewrote the
    // message's beginning.
    tail = proxy->outTail;
    if (tail && tail->size - tail->count >= sizeof marker) {
      std::memcpy(tail->buf + tail->count, marker, sizeof marker);
      tail->count += sizeof marker;
    } else {
      OutputBuffer* m = TakeBlock(sizeof marker);
      if (!m) {
        MarkClientIOError(lc->client);
        LbxFreeOutputBlock(block);
        return 0;
      }
      std::memcpy(m->buf, marker, sizeof marker);
      m->count = sizeof marker;
      AppendBlock(proxy, m);
    }
    proxy->lastOutputId = lc->id;
  }
  AppendBlock(proxy, block);
  // Record where the unfinished message ends, so that the client's next block can test whether a
  // join is possible.
  if (lc->replyRemaining) {
    proxy->contClient = lc;
    proxy->contBlock = block;
    proxy->contEnd = block->count;
    proxy->contBytes = lc->contInBlock;
  }
  return 1;
}

void LbxFlushProxyClients(LbxProxy* proxy) {
  for (int i = proxy->maxIndex; i >= 0; --i) {
    LbxClient* lc = proxy->clients[i];
    if (!lc || !lc->client->osPrivate) continue;
    ConnectionRecord* conn = lc->client->osPrivate;
    OutputBuffer* b = conn->output;
    if (!b) continue;
    // Detach the block before queueing, since LbxQueueClientOutput may free it.
    conn->output = nullptr;
    b->spare = 0;
    LbxQueueClientOutput(proxy, lc, b);
  }
}

// Returns count on success and -1 when memory runs out. For a client without an LbxClient it drops
// the output and still reports it as written.
int LbxProxyClientWrite(ClientRecord* client, ConnectionRecord* conn, const uint8_t* bytes, int count,
                        bool uncompressed) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) {
    if (conn->output) {
      LbxFreeOutputBlock(conn->output);
      conn->output = nullptr;
    }
    return count > 0 ? count : 0;
  }
  LbxProxy* proxy = lc->proxy;
  // The waiting block goes into the queue first, or the new bytes would overtake it.
  if (conn->output) {
    OutputBuffer* pending = conn->output;
    conn->output = nullptr;
    pending->spare = 0;
    if (!LbxQueueClientOutput(proxy, lc, pending)) return -1;
  }
  if (!bytes || count <= 0) return 0;
  if (proxy->fd >= 0) MaskSet(OutputPendingSockets, proxy->fd);
  NewOutputPending = true;
  // Rounds up to a multiple of four, so 5 bytes become 8, with the added bytes zeroed below.
  uint64_t len = (static_cast<uint64_t>(count) + 3) & ~3ull;
  OutputBuffer* b = TakeBlock(len);
  if (!b) {
    MarkClientIOError(client);
    return -1;
  }
  std::memcpy(b->buf, bytes, static_cast<size_t>(count));
  std::memset(b->buf + count, 0, static_cast<size_t>(len - static_cast<uint64_t>(count)));
  b->count = static_cast<uint32_t>(len);
  // spare marks a block that LbxProxyClientFlush must send with the compressor off. Such a block
  // is queued at once and does not wait on the connection.
  b->spare = uncompressed ? 1 : 0;
  if (!uncompressed && b->count < b->size)
    conn->output = b;
  else if (!LbxQueueClientOutput(proxy, lc, b))
    return -1;
  return count;
}

int LbxWriteUncompressed(ClientRecord* client, int count, const uint8_t* bytes) {
  if (!client->osPrivate) return -1;
  return LbxProxyClientWrite(client, client->osPrivate, bytes, count, true);
}

// Returns the bytes written, which may be fewer than count, with the reason in err. A hard error
// returns -1 even after some bytes went out.
int LbxWriteRaw(int fd, LbxProxy*, const uint8_t* bytes, int count, int* err) {
  int written = 0;
  int size = count;
  while (written < count) {
    int n = count - written < size ? count - written : size;
    int e = 0;
    int r = rad::Write(fd, bytes + written, n, &e);
    if (r > 0) {
      written += r;
      continue;
    }
    if (r == 0) e = rad::EWouldBlock;
    if (e == rad::EWouldBlock) {
      *err = e;
      break;
    }
    if (e == rad::EMessageTooLong && size > 1) {
      // The chunk is too long for one write, so try half: 16,384 becomes 8,192. The smaller size
      // stays in use for the rest of the call.
      size /= 2;
      continue;
    }
    *err = e;
    if (e == rad::EMessageTooLong) break;
    return -1;
  }
  return written;
}

// With bytes it only queues them; without, it drains the output of the whole proxy, whichever of
// its clients was passed.
int LbxProxyClientFlush(ClientRecord* client, ConnectionRecord* conn, const uint8_t* bytes, int count) {
  if (bytes) return LbxProxyClientWrite(client, conn, bytes, count, false);
  LbxClient* lc = LbxClientOf(client);
  if (!lc) {
    if (conn->output) {
      LbxFreeOutputBlock(conn->output);
      conn->output = nullptr;
    }
    return 0;
  }
  LbxProxy* proxy = lc->proxy;
  LbxClient* ctl = LbxControlClient(proxy);
  if (!ctl) return 0;
  LbxFlushProxyClients(proxy);
  int fd = proxy->fd;
  if (fd < 0) {
    LbxFreeOutputQueue(proxy);
    return 0;
  }
  while (OutputBuffer* b = proxy->outHead) {
    int err = 0;
    int wrote;
    if (proxy->compHandle) {
      // Compression is off just for this one block and back on before the result is looked at, so
      // an early exit cannot leave it off.
      if (b->spare) proxy->streamOps.compressOff(fd);
      LbxIoVec v{b->buf, static_cast<int>(b->count)};
      wrote = proxy->streamOps.writeVector(fd, &v, 1, &err);
      if (b->spare) proxy->streamOps.compressOn(fd);
    } else {
      wrote = LbxWriteRaw(fd, proxy, b->buf, static_cast<int>(b->count), &err);
    }
    if (wrote < 0 && WriteFailed(err)) {
      ProxyWriteFailed(proxy, ctl->client);
      LbxFreeOutputQueue(proxy);
      return 0;
    }
    // Only a would-block error gets here with a negative count. Taking it as 0 bytes keeps the
    // whole block for the next flush.
    if (wrote < 0) wrote = 0;
    if (static_cast<uint32_t>(wrote) < b->count) {
      // The unsent rest moves to the front, since a block has no read offset.
      std::memmove(b->buf, b->buf + wrote, b->count - static_cast<uint32_t>(wrote));
      b->count -= static_cast<uint32_t>(wrote);
      // Bytes left the block's front: it can no longer be rewritten.
      if (wrote && proxy->contBlock == b) {
        proxy->contBlock = nullptr;
        proxy->contClient = nullptr;
      }
      break;
    }
    proxy->outHead = b->next;
    if (!proxy->outHead) proxy->outTail = nullptr;
    if (proxy->contBlock == b) {
      proxy->contBlock = nullptr;
      proxy->contClient = nullptr;
    }
    LbxFreeOutputBlock(b);
  }
  int held = 0;
  if (proxy->compHandle) {
    int err = 0;
    held = proxy->streamOps.flush(fd, &err);
    if (held < 0 && WriteFailed(err)) {
      ProxyWriteFailed(proxy, ctl->client);
      LbxFreeOutputQueue(proxy);
      return 0;
    }
  }
  // Nonzero held covers both bytes kept in the compressor and a flush that would block. Either way
  // the socket is marked blocked, even with an empty queue.
  if (held != 0 || proxy->outHead) {
    AnyClientsWriteBlocked = true;
    MaskSet(ClientsWriteBlocked, fd);
  } else {
    MaskClear(ClientsWriteBlocked, fd);
    if (MaskEmpty(ClientsWriteBlocked)) AnyClientsWriteBlocked = false;
  }
  return 0;
}

// ---- the output filter ----

namespace {

// Trailing bytes dropped and then zeroed, by event code.
constexpr int8_t kSquishDrop[40] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0, 12, 8, 20, 20, 8, 20, 16, 16,
                                    20, 8, 4, 4, 16, 20, 12, 12, 12, 16, 4, 8, 16, 0, 24, 0, 0, 0, 0, 0};
constexpr int8_t kSquishZero[40] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 3, 3, 0, 2, 3, 1, 3, 1, 0, 3, 3,
                                    0, 3, 1, 0, 0, 0, 3, 3, 3, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0};

constexpr uint32_t kEventBytes = 32;
// A message's first byte: 0 for an error, this for a reply, else an event.
constexpr uint8_t kReplyType = 1;
// The short motion event carries its code and the three deltas alone.
constexpr uint32_t kQuickMotionBytes = 4;

// What the compact forms of a motion event are measured by.
struct MotionFields {
  uint8_t detail;
  uint16_t sequence;
  uint32_t time, root, event, child;
  int16_t rootX, rootY, eventX, eventY;
  uint16_t state;
  uint8_t sameScreen;
};

// Motion throttling and compaction: the length left of the event, which
// now ends where it ended (0: dropped).
uint32_t FilterMotion(LbxProxy* proxy, LbxClient* lc, uint8_t* m) {
  // A dropped event leaves the cache alone, so later deltas are still measured from the last event
  // that was sent.
  if (proxy->motionAllowed <= 0) {
    LbxTrace(LbxTraceLife, "throttling motion event for client %d\n", lc->client->index);
    return 0;
  }
  proxy->motionAllowed--;
  LbxMotionCache& mc = proxy->motion;
  // Read in the client's order: what is kept compares the same whatever
  // the order of the client it came from.
  const MotionFields f = xt::wire::InClientOrder(lc->client, [&](auto order) {
    xt::wire::ordered::MotionNotifyEvent<decltype(order)> e(m);
    return MotionFields{e.detail(), e.sequence(), e.time(),   e.root(),   e.event(), e.child(),
                        e.rootX(),  e.rootY(),    e.eventX(), e.eventY(), e.state(), e.sameScreen()};
  });
  uint32_t len = kEventBytes;
  // The compact forms carry none of these fields, so each must equal the cached value.
  if (mc.valid && f.detail == mc.detail && f.root == mc.root && f.event == mc.event && f.child == mc.child &&
      f.state == mc.state && f.sameScreen == mc.sameScreen) {
    int dx = f.eventX - mc.eventX, dy = f.eventY - mc.eventY;
    uint32_t dt = f.time - mc.time;
    // One pair of deltas stands for both root and event coordinates, so they must have moved alike
    // and fit a signed byte. Moving from 100 to 103 in the window and 200 to 203 on the root gives
    // 3; with the same sequence and 20 elapsed, the event takes 4 bytes, while 300 elapsed needs
    // the longer form.
    if (f.rootX - mc.rootX == dx && f.rootY - mc.rootY == dy && dx >= -128 && dx <= 127 && dy >= -128 && dy <= 127) {
      if (f.sequence == mc.sequence && dt < 256) {
        len = kQuickMotionBytes;
        lbxw::QuickMotionDeltaEvent q(m + kEventBytes - len);
        q.responseType(static_cast<uint8_t>(LbxEventBase + lbxw::QuickMotionDeltaEvent::kNumber));
        q.deltaTime(static_cast<uint8_t>(dt));
        q.deltaX(static_cast<int8_t>(dx));
        q.deltaY(static_cast<int8_t>(dy));
      } else if (f.sequence >= mc.sequence && dt < 65536) {
        len = lbxw::MotionDeltaOut::kBytes;
        InProxyOrder(proxy, [&](auto order) {
          lbxw::ordered::MotionDeltaOut<decltype(order)> d(m + kEventBytes - len);
          d.eventCode(static_cast<uint8_t>(LbxEventBase));
          d.subtype(LbxMotionDeltaEvent);
          d.deltaX(static_cast<int8_t>(dx));
          d.deltaY(static_cast<int8_t>(dy));
          d.deltaTime(static_cast<uint16_t>(dt));
          d.deltaSequence(static_cast<uint16_t>(f.sequence - mc.sequence));
        });
      }
    }
  }
  // Position, time and sequence advance with every event sent, compact or full, because the next
  // delta is taken from it. The other fields change only with a full event.
  mc.sequence = f.sequence;
  mc.time = f.time;
  mc.rootX = f.rootX;
  mc.rootY = f.rootY;
  mc.eventX = f.eventX;
  mc.eventY = f.eventY;
  if (len == kEventBytes) {
    // The unused last byte, cleared as squishing clears it.
    m[kEventBytes - 1] = 0;
    mc.detail = f.detail;
    mc.root = f.root;
    mc.event = f.event;
    mc.child = f.child;
    mc.state = f.state;
    mc.sameScreen = f.sameScreen;
    mc.valid = true;
  }
  return len;
}

bool DeltaApplies(const LbxProxy* proxy, uint32_t len) {
  // A message of 8 bytes or less is not delta coded, which also covers dropped events of length 0
  // and the 4-byte motion form.
  return len > 8 && proxy->outDelta.count && len <= proxy->outDelta.maxLen && proxy->outDeltaBuf;
}

}  // namespace

// Shrinks an event in place towards its end and returns the bytes dropped, so the result starts at
// event + drop. Code 9 drops 20: its first 12 bytes move to offset 20, then the last 3 are zeroed.
int LbxSquishEvent(uint8_t* event) {
  // The top bit marks an event sent by a client; it is masked off to index the tables.
  int code = event[0] & 0x7F;
  if (code >= 40) return 0;
  int drop = kSquishDrop[code], zero = kSquishZero[code];
  if (drop) std::memmove(event + drop, event, static_cast<size_t>(32 - drop));
  if (zero) std::memset(event + 32 - zero, 0, static_cast<size_t>(zero));
  return drop;
}

// Rewrites one block in place and updates its count. It finishes a message left over from earlier
// blocks, filters each whole message, and records one that runs past the end. tailData and
// tailCount are non-null only when that message's beginning may still be rewritten.
void LbxEncodeClientOutput(LbxClient* lc, uint8_t* tailData, uint32_t* tailCount, uint8_t* data, uint32_t* count) {
  LbxProxy* proxy = lc->proxy;
  ClientRecord* client = lc->client;
  uint32_t n = *count;
  // Until the client is running, the block is treated as a single message and not split into
  // replies and events.
  if (client->clientState != ClientStateRunning) {
    if (DeltaApplies(proxy, n)) {
      uint32_t d = LbxDeltaEncodeMessage(proxy, data, n, proxy->outDeltaBuf);
      if (d) {
        std::memcpy(data, proxy->outDeltaBuf, d);
        *count = d;
      }
    }
    return;
  }
  uint32_t r = 0, w = 0;
  if (lc->replyRemaining) {
    // The block lies wholly inside the message. It goes out unchanged, with a copy added to
    // contBuf at its place so that the end can still be cached.
    if (n < lc->replyRemaining) {
      uint32_t held = lc->messageLength - lc->replyRemaining;
      if (lc->contBuf && uint64_t{held} + n <= lc->contSize) std::memcpy(lc->contBuf + held, data, n);
      lc->replyRemaining -= n;
      lc->contInBlock = n;
      return;
    }
    uint32_t rest = lc->replyRemaining, whole = lc->messageLength, begin = whole - rest;
    lc->replyRemaining = 0;
    // r reads and w writes in the same buffer; as messages shrink, later ones slide down to w.
    r = w = rest;
    if (DeltaApplies(proxy, whole) && proxy->replyBuf) {
      // The message as a whole enters the cache whatever happens, as the
      // proxy will enter it.
      uint8_t* joined = proxy->replyBuf;
      bool haveBegin = tailData && *tailCount >= begin;
      if (haveBegin) {
        std::memcpy(joined, tailData + *tailCount - begin, begin);
        std::memcpy(joined + begin, data, rest);
        uint32_t d = LbxDeltaEncodeMessage(proxy, joined, whole, proxy->outDeltaBuf);
        if (d) {
          // The coded form is split over the two blocks. With 40 bytes in the tail and 60 here, a
          // result of 50 puts 40 back in the tail and 10 here; a result of 30 cuts the tail by 10
          // and leaves nothing here.
          uint32_t first = d < begin ? d : begin;
          std::memcpy(tailData + *tailCount - begin, proxy->outDeltaBuf, first);
          *tailCount -= begin - first;
          uint32_t second = d - first;
          std::memcpy(data, proxy->outDeltaBuf + first, second);
          w = second;
        }
      } else if (lc->contBuf && lc->contSize >= whole) {
        // Its beginning was kept when it could not stay rewritable.
        std::memcpy(joined, lc->contBuf, begin);
        std::memcpy(joined + begin, data, rest);
        // The beginning can no longer be changed, so the bytes go out as they are and only the
        // cache takes the message.
        LbxDeltaAddOut(&proxy->outDelta, joined, whole);
      }
    }
  }
  bool cbig = client->swapped, pbig = LbxProxySwapped(proxy);
  while (r < n) {
    uint8_t* m = data + r;
    uint32_t avail = n - r;
    uint64_t len = kEventBytes;
    // Its type byte is there, whatever else of it is.
    lbxw::ReplyHeaderOut head(m);
    if (head.responseType() == kReplyType) {
      // Too little is left to hold the length, so the fragment is passed on unchanged.
      if (avail < lbxw::ReplyHeaderOut::kBytes) {
        std::memmove(data + w, m, avail);
        w += avail;
        break;
      }
      // The length is read in the client's order before the swap below overwrites it.
      uint32_t words = cbig ? lbxw::ordered::ReplyHeaderOut<xt::wire::Msb>(m).length() : head.length();
      // The length word counts units of four bytes beyond the first 32, so 3 means 44 bytes. The
      // sum needs 64 bits because a large word would overflow 32.
      len = kEventBytes + 4 * uint64_t{words};
      // The length word from the client's order into the proxy's.
      if (cbig != pbig) head.length(__builtin_bswap32(head.length()));
    } else if (avail < kEventBytes) {
      std::memmove(data + w, m, avail);
      w += avail;
      break;
    }
    if (len > avail) {
      // The length is capped to fit the 32-bit fields.
      lc->messageLength = len > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(len);
      lc->replyRemaining = static_cast<uint32_t>(lc->messageLength - avail);
      if (DeltaApplies(proxy, lc->messageLength)) {
        // Kept in case the join cannot be made where it is queued.
        if (lc->contSize < proxy->outDelta.maxLen) {
          // If this fails the old buffer stays in use, and the size tests decide whether the
          // message can be kept in it.
          auto* grown = static_cast<uint8_t*>(XallocResize(lc->contBuf, proxy->outDelta.maxLen));
          if (grown) {
            lc->contBuf = grown;
            lc->contSize = proxy->outDelta.maxLen;
          }
        }
        if (lc->contBuf && lc->contSize >= avail) std::memcpy(lc->contBuf, m, avail);
      }
      lc->contInBlock = avail;
      std::memmove(data + w, m, avail);
      w += avail;
      break;
    }
    uint32_t mlen = static_cast<uint32_t>(len);
    using Event = xt::wire::EventCode;
    auto code = static_cast<Event>(head.responseType());
    // Errors, replies and events with the top bit set fall outside this range and are not filtered
    // here.
    if (code >= Event::KeyPress && code <= Event::MappingNotify) {
      if (code == Event::MotionNotify) {
        mlen = FilterMotion(proxy, lc, m);
      } else if (proxy->compressMessages) {
        mlen = 32 - static_cast<uint32_t>(LbxSquishEvent(m));
      }
    }
    // Filtered events end where the original ended: a 12-byte result of a 32-byte event starts at
    // m + 20.
    const uint8_t* start = m + (len - mlen);
    if (DeltaApplies(proxy, mlen)) {
      uint32_t d = LbxDeltaEncodeMessage(proxy, start, mlen, proxy->outDeltaBuf);
      if (d) {
        start = proxy->outDeltaBuf;
        mlen = d;
      }
    }
    if (mlen) std::memmove(data + w, start, mlen);
    w += mlen;
    // r moves by the original length and w by the reduced one, so a dropped event simply
    // disappears.
    r += static_cast<uint32_t>(len);
  }
  *count = w;
}

// ---- reply padding ----

namespace {

// Both ends are included, so {1, 1} is a single byte.
struct PadRange {
  uint8_t from, to;
};
using M = xt::wire::MajorOpcode;
constexpr uint8_t Op(M op) { return xt::wire::Opcode(op); }

// The bytes of a core reply the protocol leaves unused, by the request's
// major opcode.
struct PadRule {
  // count tells how many of the three ranges are in use; the rest are zero and would otherwise
  // name byte 0, the reply's type.
  uint8_t major;
  uint8_t count;
  PadRange ranges[3];
};

constexpr PadRule kPadRules[] = {
    {Op(M::GetWindowAttributes), 1, {{42, 43}}},
    {Op(M::GetGeometry), 1, {{22, 31}}},
    {Op(M::QueryTree), 2, {{1, 1}, {18, 31}}},
    {Op(M::InternAtom), 2, {{1, 1}, {12, 31}}},
    {Op(M::GetSelectionOwner), 2, {{1, 1}, {12, 31}}},
    {Op(M::GetMotionEvents), 2, {{1, 1}, {12, 31}}},
    {Op(M::AllocColorCells), 2, {{1, 1}, {12, 31}}},
    {Op(M::QueryBestSize), 2, {{1, 1}, {12, 31}}},
    {Op(M::QueryExtension), 2, {{1, 1}, {12, 31}}},
    {Op(M::GetAtomName), 2, {{1, 1}, {10, 31}}},
    {Op(M::ListProperties), 2, {{1, 1}, {10, 31}}},
    {Op(M::ListFonts), 2, {{1, 1}, {10, 31}}},
    {Op(M::GetFontPath), 2, {{1, 1}, {10, 31}}},
    {Op(M::ListInstalledColormaps), 2, {{1, 1}, {10, 31}}},
    {Op(M::QueryColors), 2, {{1, 1}, {10, 31}}},
    {Op(M::GetProperty), 1, {{20, 31}}},
    {Op(M::GrabPointer), 1, {{8, 31}}},
    {Op(M::GrabKeyboard), 1, {{8, 31}}},
    {Op(M::ListExtensions), 1, {{8, 31}}},
    {Op(M::GetKeyboardMapping), 1, {{8, 31}}},
    {Op(M::SetPointerMapping), 1, {{8, 31}}},
    {Op(M::GetPointerMapping), 1, {{8, 31}}},
    {Op(M::SetModifierMapping), 1, {{8, 31}}},
    {Op(M::GetModifierMapping), 1, {{8, 31}}},
    {Op(M::QueryPointer), 1, {{26, 31}}},
    {Op(M::TranslateCoordinates), 1, {{16, 31}}},
    {Op(M::GetInputFocus), 1, {{12, 31}}},
    {Op(M::GetImage), 1, {{12, 31}}},
    {Op(M::QueryKeymap), 1, {{1, 1}}},
    {Op(M::QueryFont), 1, {{1, 1}}},
    {Op(M::QueryTextExtents), 1, {{28, 31}}},
    {Op(M::AllocColor), 3, {{1, 1}, {14, 15}, {20, 31}}},
    {Op(M::AllocNamedColor), 2, {{1, 1}, {24, 31}}},
    {Op(M::AllocColorPlanes), 3, {{1, 1}, {10, 11}, {24, 31}}},
    {Op(M::LookupColor), 2, {{1, 1}, {20, 31}}},
    {Op(M::GetKeyboardControl), 1, {{18, 19}}},
    {Op(M::GetPointerControl), 2, {{1, 1}, {14, 31}}},
    {Op(M::GetScreenSaver), 2, {{1, 1}, {14, 31}}},
    {Op(M::ListHosts), 1, {{10, 31}}},
};

}  // namespace

// Applies the single rule for major; a request without one leaves the reply untouched. The length
// test stops a range such as 12 to 31 early when the data is shorter.
void LbxClearReplyPadBytes(uint8_t* reply, int length, int major) {
  for (const PadRule& rule : kPadRules) {
    if (rule.major != major) continue;
    for (int i = 0; i < rule.count; ++i)
      for (int b = rule.ranges[i].from; b <= rule.ranges[i].to && b < length; ++b) reply[b] = 0;
    return;
  }
}

void LbxClearReplyPadding(CallbackListPtr*, void*, void* callData) {
  auto* d = static_cast<ReplyCallbackData*>(callData);
  // Only the start of a reply is handled, since the ranges are offsets from its first byte.
  // Clients that are not behind a proxy are left alone.
  if (!d || !d->startOfReply || !d->client || !LbxClientOf(d->client)) return;
  const uint8_t* req = d->client->requestBuffer;
  if (!req) return;
  uint8_t major = LbxRequestHeader(req).majorOpcode();
  // The rules are for core replies, and an extension's major opcode says nothing of its reply's
  // layout.
  if (major >= kFirstExtensionMajor) return;
  // The bytes are zeroed in the caller's own buffer, which is why the const is cast away.
  LbxClearReplyPadBytes(static_cast<uint8_t*>(const_cast<void*>(d->replyData)), d->dataLength, major);
}
