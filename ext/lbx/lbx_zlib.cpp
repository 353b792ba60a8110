// The "XC-ZLIB" stream compressor: the proxy connection as a sequence of
// packets {2-byte header, payload}, deflate data or raw bytes, over a small
// buffered layer on the communications library.
#include <zlib.h>

#include <cstring>

#include "core/os/comms_calls.h"
#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/wire/lbx.h"
#include "ext/lbx/lbx.h"

namespace {

constexpr int kInputSize = 8192;
constexpr int kOutputSize = 4096;
// Input is counted before compression. One packet takes at most 270 bytes, and its 542 reserved
// bytes leave 540 after the 2-byte header, twice the input, for data that does not shrink and for
// the flush.
constexpr int kPacketInput = 270;   // input bytes per compressed packet
constexpr int kPacketRoom = 542;    // reserved per packet: header and deflate output
// The largest length the 12-bit field under kFrameLengthMask can state.
constexpr int kMaxPayload = 4095;
constexpr int kStreamError = 5;     // a broken stream reads as an I/O error

// A packet's header: most significant byte first in every proxy's order.
using FrameHeader = xt::wire::lbx::ordered::StreamFrameHeader<xt::wire::Msb>;
using FrameHeaderOut = xt::wire::lbx::ordered::StreamFrameHeaderOut<xt::wire::Msb>;
constexpr int kHeaderBytes = FrameHeader::kBytes;
constexpr uint16_t kFrameCompressed = static_cast<uint16_t>(xt::wire::lbx::StreamFrame::Compressed);
constexpr uint16_t kFrameLengthMask = 0x0FFF;

// The payload must already be within 0 to kMaxPayload, since the mask would silently cut a larger
// one. A raw payload of 300 gives 0x012C; a compressed one has the same low bits plus the flag.
uint16_t FrameHeaderWord(int payload, bool compressed) {
  return static_cast<uint16_t>((compressed ? kFrameCompressed : 0) | (payload & kFrameLengthMask));
}
// The payload length a packet's header states.
int FramePayload(const uint8_t* header) {
  return FrameHeader(xt::wire::In<xt::wire::Msb>(header, kHeaderBytes), 0).flagsLength() & kFrameLengthMask;
}

// The held bytes are the range from pos to pos + count, and pos + count never passes size. The
// functions below slide that range back to the start when the tail is too short, so a pointer into
// data is good only until the next fill, append or reserve.
struct LbxBuffer {
  uint8_t* data;
  int size;
  int pos;    // read position
  int count;  // bytes held from pos
};

struct ZlibState {
  z_stream deflate;
  bool deflateInit;
  z_stream inflate;
  // Set only after the matching zlib init succeeded, so that LbxStreamDestroy ends just the
  // streams that exist.
  bool inflateInit;
  // The open compressed packet: where its header sits in the output buffer.
  bool packetOpen;
  // An offset into out.data. It stays right because nothing writes out or shifts the output buffer
  // while a packet is open.
  int packetStart;
  int packetInput;
  // The packet being read: its payload length and how much is used.
  bool havePacket;
  bool compressed;
  int payload;
  int used;
  // The last inflate call filled the caller's buffer completely, so zlib may still hold output
  // even though the payload is used up.
  bool moreOutput;
  int fd;
  bool raw;  // compression off
  LbxBuffer in;
  LbxBuffer out;
  // A raw packet partly written.
  uint8_t rawHeader[kHeaderBytes];
  // Header and payload bytes already promised to the peer but not yet written. They outlive a
  // call: the next raw write has to continue this packet before it starts another.
  int rawHeaderLeft;
  int rawPacketLeft;
  int lastRead;
  int lastError;
};

ZlibState* gStates[kMaxSockets];

ZlibState* StateOf(int fd) { return fd >= 0 && fd < kMaxSockets ? gStates[fd] : nullptr; }

voidpf ZAlloc(voidpf, uInt items, uInt size) { return XallocZeroed(items, size); }
void ZFree(voidpf, voidpf p) { XallocFree(p); }

int BufferInit(LbxBuffer* b, int size) {
  b->data = static_cast<uint8_t*>(XallocZeroed(1, static_cast<size_t>(size)));
  b->size = b->data ? size : 0;
  b->pos = b->count = 0;
  return b->data ? 0 : -1;
}

void BufferFree(LbxBuffer* b) {
  XallocFree(b->data);
  b->data = nullptr;
  b->size = b->pos = b->count = 0;
}

// Makes need bytes available at the read position; 1, or the read's result
// (0 end of stream, -1 with the error).
int BufferFill(int fd, LbxBuffer* b, int need, int* err) {
  // Sliding happens only when the need would run past the end. With size 8192, pos 8000, 100 bytes
  // held and a need of 300, the 100 bytes move to the front and the read gets 8092 bytes of room.
  if (b->count == 0) b->pos = 0;
  if (b->count < need) {
    if (b->pos + need > b->size) {
      std::memmove(b->data, b->data + b->pos, static_cast<size_t>(b->count));
      b->pos = 0;
    }
    int room = b->size - b->pos - b->count;
    // Asks for all the free room, not just the missing bytes, so one read may bring in several
    // packets. The later ones are then served without touching the socket.
    int r = rad::Read(fd, b->data + b->pos + b->count, room, err);
    if (r == 0) return 0;
    if (r < 0) return -1;
    b->count += r;
    // A short read loses nothing: the bytes stay held, and the next call with the same need reads
    // on after them.
    if (b->count < need) {
      *err = rad::EWouldBlock;
      return -1;
    }
  }
  return 1;
}

// Takes only what fits and returns that number, so the caller must compare it with n.
int BufferAppend(LbxBuffer* b, const uint8_t* bytes, int n) {
  if (b->count == 0) b->pos = 0;
  if (b->pos + b->count + n > b->size) {
    std::memmove(b->data, b->data + b->pos, static_cast<size_t>(b->count));
    b->pos = 0;
  }
  int room = b->size - b->pos - b->count;
  int take = n < room ? n : room;
  std::memcpy(b->data + b->pos + b->count, bytes, static_cast<size_t>(take));
  b->count += take;
  return take;
}

void BufferConsume(LbxBuffer* b, int n) {
  if (n > b->count) n = b->count;
  b->pos += n;
  b->count -= n;
  if (b->count == 0) b->pos = 0;
}

// Returns free room of n contiguous bytes without counting them as held; the caller adds to count
// itself. Null means that even after sliding there is not enough room, and the held bytes must be
// written out first.
uint8_t* BufferReserve(LbxBuffer* b, int n) {
  if (b->count == 0) b->pos = 0;
  if (b->size - b->pos - b->count < n && b->pos > 0) {
    std::memmove(b->data, b->data + b->pos, static_cast<size_t>(b->count));
    b->pos = 0;
  }
  if (b->size - b->pos - b->count < n) return nullptr;
  return b->data + b->pos + b->count;
}

// One write of the held bytes; the bytes still held, or -1 with the error.
int BufferWrite(int fd, LbxBuffer* b, int* err) {
  if (b->count == 0) return 0;
  int r = rad::Write(fd, b->data + b->pos, b->count, err);
  if (r <= 0) {
    // A write that moved nothing is reported like a full socket, so callers need to handle only
    // one case.
    if (r == 0) *err = rad::EWouldBlock;
    return -1;
  }
  BufferConsume(b, r);
  return b->count;
}

// Closes the open packet with a partial flush; false when deflate failed.
bool FinishPacket(ZlibState* s) {
  // Calling this with no packet open is harmless, which lets the raw writer and the flush call it
  // unconditionally.
  if (!s->packetOpen) return true;
  uint8_t* start = s->out.data + s->packetStart;
  z_stream& z = s->deflate;
  z.next_in = nullptr;
  z.avail_in = 0;
  // The partial flush pushes out everything deflate has taken in, so the peer can decode this
  // packet without waiting for the next one. The compression state carries on into later packets.
  // Z_BUF_ERROR only means there was nothing left to flush, while a full output area could mean
  // the flush was cut short.
  int r = ::deflate(&z, Z_PARTIAL_FLUSH);
  s->packetOpen = false;
  if ((r != Z_OK && r != Z_BUF_ERROR) || z.avail_out == 0) return false;
  int payload = static_cast<int>(z.next_out - (start + kHeaderBytes));
  FrameHeaderOut(start).flagsLength(FrameHeaderWord(payload, true));
  // The reserved room was counted in full; only the packet stays.
  s->out.count = s->packetStart - s->out.pos + kHeaderBytes + payload;
  return true;
}

int WriteCompressed(ZlibState* s, const uint8_t* bytes, int count, int* err) {
  // Raw bytes still on their way: the stream cannot take compressed ones.
  if (s->rawHeaderLeft || s->rawPacketLeft) {
    *err = rad::EWouldBlock;
    return -1;
  }
  int taken = 0;
  // A packet may stay open across calls. Writing 300 bytes closes one packet after 270 and leaves
  // 30 in a second, which goes out when later writes fill it or LbxStreamFlush closes it.
  while (taken < count) {
    if (!s->packetOpen) {
      uint8_t* p = BufferReserve(&s->out, kPacketRoom);
      if (!p) {
        // Try to make room before giving up.
        int e = 0;
        if (BufferWrite(s->fd, &s->out, &e) < 0 && e != rad::EWouldBlock) {
          *err = e;
          return taken ? taken : -1;
        }
        p = BufferReserve(&s->out, kPacketRoom);
        // The socket is full and so is the buffer. The caller gets the number of bytes accepted so
        // far, or EWouldBlock when there were none.
        if (!p) break;
      }
      s->packetStart = static_cast<int>(p - s->out.data);
      // The whole room is counted as held while the packet is open; FinishPacket gives back the
      // unused part.
      s->out.count += kPacketRoom;
      s->deflate.next_out = p + kHeaderBytes;
      s->deflate.avail_out = kPacketRoom - kHeaderBytes;
      s->packetInput = 0;
      s->packetOpen = true;
    }
    int step = count - taken < kPacketInput - s->packetInput ? count - taken : kPacketInput - s->packetInput;
    z_stream& z = s->deflate;
    z.next_in = const_cast<Bytef*>(bytes + taken);
    z.avail_in = static_cast<uInt>(step);
    int r = ::deflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_BUF_ERROR) {
      *err = kStreamError;
      return taken ? taken : -1;
    }
    // Only what deflate really consumed counts as taken; the rest is offered again on the next
    // turn, in a new packet if this one gets closed.
    int consumed = step - static_cast<int>(z.avail_in);
    taken += consumed;
    s->packetInput += consumed;
    if (s->packetInput >= kPacketInput || consumed == 0) {
      if (!FinishPacket(s)) {
        *err = kStreamError;
        return taken ? taken : -1;
      }
      int e = 0;
      // A full socket is no failure here, since the finished packet stays in the output buffer for
      // a later write.
      if (BufferWrite(s->fd, &s->out, &e) < 0 && e != rad::EWouldBlock) {
        *err = e;
        return taken ? taken : -1;
      }
    }
  }
  if (taken == 0 && count > 0) {
    *err = rad::EWouldBlock;
    return -1;
  }
  return taken;
}

int WriteRaw(ZlibState* s, const uint8_t* bytes, int count, int* err) {
  // Raw packets bypass the output buffer, so every compressed byte before them has to be closed
  // off and written first. Otherwise the peer would receive the packets out of order.
  if (!FinishPacket(s)) {
    *err = kStreamError;
    return -1;
  }
  int e = 0;
  int held = BufferWrite(s->fd, &s->out, &e);
  if (held < 0 && e != rad::EWouldBlock) {
    *err = e;
    return -1;
  }
  if (s->out.count) {
    *err = rad::EWouldBlock;
    return -1;
  }
  int written = 0;
  while (written < count) {
    if (!s->rawHeaderLeft && !s->rawPacketLeft) {
      // Writing 5000 bytes makes one packet of 4095 and one of 905.
      int n = count - written < kMaxPayload ? count - written : kMaxPayload;
      FrameHeaderOut(s->rawHeader).flagsLength(FrameHeaderWord(n, false));
      s->rawHeaderLeft = kHeaderBytes;
      s->rawPacketLeft = n;
    }
    // A packet left over from an earlier call may want more bytes than this caller brings, or
    // fewer; it is filled from whatever comes, without a new header.
    int dataLen = s->rawPacketLeft < count - written ? s->rawPacketLeft : count - written;
    rad::IoVec v[2];
    int nv = 0;
    if (s->rawHeaderLeft) v[nv++] = {s->rawHeader + kHeaderBytes - s->rawHeaderLeft, s->rawHeaderLeft};
    v[nv++] = {bytes + written, dataLen};
    int r = rad::WriteV(s->fd, v, nv, &e);
    if (r <= 0) {
      if (r == 0 || e == rad::EWouldBlock) break;
      *err = e;
      return written ? written : -1;
    }
    // The written bytes belong to the header first. If 1000 of 4097 go out, 2 are header and 998
    // data, so 3097 remain owed and the caller is told 998.
    int fromHeader = r < s->rawHeaderLeft ? r : s->rawHeaderLeft;
    s->rawHeaderLeft -= fromHeader;
    int fromData = r - fromHeader;
    written += fromData;
    s->rawPacketLeft -= fromData;
    if (fromData < dataLen) break;
  }
  if (written == 0 && count > 0) {
    *err = rad::EWouldBlock;
    return -1;
  }
  return written;
}

// The packet's bytes stay in the input buffer until it is used up, and are dropped here as a
// whole, header included.
void ReleasePacket(ZlibState* s) {
  if (!s->havePacket) return;
  BufferConsume(&s->in, kHeaderBytes + s->payload);
  s->havePacket = false;
}

// Reads the next whole packet into the input buffer; 1, or the read result.
int NextPacket(ZlibState* s, int* err) {
  int r = BufferFill(s->fd, &s->in, kHeaderBytes, err);
  if (r <= 0) return r;
  const uint8_t* h = s->in.data + s->in.pos;
  // Length and flag are read out before the second fill, because that fill may slide the buffer
  // and leave h pointing at other bytes. Nothing is consumed until the packet is whole, so a retry
  // simply reads the same header again.
  int len = FramePayload(h);
  bool compressed = FrameHeader(xt::wire::In<xt::wire::Msb>(h, kHeaderBytes), 0).flagsLength() & kFrameCompressed;
  r = BufferFill(s->fd, &s->in, kHeaderBytes + len, err);
  if (r <= 0) return r;
  s->havePacket = true;
  s->compressed = compressed;
  s->payload = len;
  s->used = 0;
  return 1;
}

// Produces bytes from the current packet; -1 on a broken stream.
int Produce(ZlibState* s, uint8_t* buffer, int size) {
  const uint8_t* payload = s->in.data + s->in.pos + kHeaderBytes;
  if (!s->compressed) {
    int n = s->payload - s->used < size ? s->payload - s->used : size;
    std::memcpy(buffer, payload + s->used, static_cast<size_t>(n));
    s->used += n;
    return n;
  }
  z_stream& z = s->inflate;
  // The input pointer is set anew on each call, since the buffer may have moved since the last
  // one.
  z.next_in = const_cast<Bytef*>(payload + s->used);
  z.avail_in = static_cast<uInt>(s->payload - s->used);
  z.next_out = buffer;
  z.avail_out = static_cast<uInt>(size);
  int r = ::inflate(&z, Z_PARTIAL_FLUSH);
  // Z_BUF_ERROR means no progress was possible, which is not damage. Any other result, including
  // the end of the zlib stream, counts as broken.
  if (r != Z_OK && r != Z_BUF_ERROR) return -1;
  s->used = s->payload - static_cast<int>(z.avail_in);
  int produced = size - static_cast<int>(z.avail_out);
  // A payload that expands to 250 bytes, read 100 at a time, sets this on the first two calls and
  // clears it on the third.
  s->moreOutput = z.avail_out == 0;
  return produced;
}

}  // namespace

void* LbxStreamCreate(int fd, int level) {
  // A descriptor carries one stream at a time; a second create on it returns null and leaves the
  // first alone.
  if (fd < 0 || fd >= kMaxSockets || gStates[fd]) return nullptr;
  // Zeroed memory matters: the init flags start false, no packet is open, and compression starts
  // switched on because raw is false.
  auto* s = static_cast<ZlibState*>(XallocZeroed(1, sizeof(ZlibState)));
  if (!s) return nullptr;
  s->fd = fd;
  if (BufferInit(&s->in, kInputSize) < 0 || BufferInit(&s->out, kOutputSize) < 0) {
    LbxStreamDestroy(s);
    return nullptr;
  }
  s->deflate.zalloc = ZAlloc;
  s->deflate.zfree = ZFree;
  if (deflateInit(&s->deflate, level) != Z_OK) {
    LbxStreamDestroy(s);
    return nullptr;
  }
  s->deflateInit = true;
  s->inflate.zalloc = ZAlloc;
  s->inflate.zfree = ZFree;
  if (inflateInit(&s->inflate) != Z_OK) {
    LbxStreamDestroy(s);
    return nullptr;
  }
  s->inflateInit = true;
  // Entered in the table last, so the other entry points never find a half-built state.
  gStates[fd] = s;
  return s;
}

void LbxStreamDestroy(void* handle) {
  auto* s = static_cast<ZlibState*>(handle);
  if (!s) return;
  // A state that failed during creation was never entered, so the slot is cleared only if it holds
  // this very state.
  if (StateOf(s->fd) == s) gStates[s->fd] = nullptr;
  BufferFree(&s->in);
  BufferFree(&s->out);
  if (s->deflateInit) deflateEnd(&s->deflate);
  if (s->inflateInit) inflateEnd(&s->inflate);
  XallocFree(s);
}

bool LbxStreamQueueInput(int fd, const uint8_t* bytes, int count) {
  ZlibState* s = StateOf(fd);
  return s && count >= 0 && BufferAppend(&s->in, bytes, count) == count;
}

// Looks only at bytes already held and never reads the socket. A header stating 300 with 200 bytes
// held gives 0, as 302 are needed.
int LbxStreamPacketReady(int fd) {
  ZlibState* s = StateOf(fd);
  if (!s) return 0;
  if (s->havePacket && (s->used < s->payload || s->moreOutput)) return 1;
  ReleasePacket(s);
  if (s->in.count < kHeaderBytes) return 0;
  return s->in.count >= kHeaderBytes + FramePayload(s->in.data + s->in.pos);
}

// Fills the buffer from as many packets as it takes. Once some bytes are produced they are
// returned, and an end of stream or an error met after them is left for a later call. A size of 0
// gives -1 with EWouldBlock.
int LbxStreamRead(int fd, uint8_t* buffer, int size, int* err) {
  ZlibState* s = StateOf(fd);
  if (!s) {
    *err = rad::EBadSocket;
    return -1;
  }
  int produced = 0;
  int last = -1;
  *err = rad::EWouldBlock;
  while (produced < size) {
    if (!s->havePacket || (s->used >= s->payload && !s->moreOutput)) {
      ReleasePacket(s);
      int r = NextPacket(s, err);
      if (r <= 0) {
        last = r;
        break;
      }
    }
    int n = Produce(s, buffer + produced, size - produced);
    if (n < 0) {
      *err = kStreamError;
      return produced ? produced : -1;
    }
    produced += n;
    // A compressed packet may produce nothing yet hold no more input.
    if (n == 0 && s->used >= s->payload) s->moreOutput = false;
  }
  if (produced) return produced;
  return last;
}

int LbxStreamWrite(int fd, const uint8_t* bytes, int count, int* err) {
  ZlibState* s = StateOf(fd);
  if (!s) {
    *err = rad::EBadSocket;
    return -1;
  }
  return s->raw ? WriteRaw(s, bytes, count, err) : WriteCompressed(s, bytes, count, err);
}

// Stops at the first short write so that no later piece overtakes the missing bytes. With lengths
// 100, 200 and 50, if the second takes 120, the result is 220 and the third is not tried.
int LbxStreamWriteVector(int fd, const LbxIoVec* vec, int count, int* err) {
  int total = 0;
  for (int i = 0; i < count; ++i) {
    int r = LbxStreamWrite(fd, vec[i].base, vec[i].length, err);
    if (r < 0) return total ? total : r;
    total += r;
    if (r < vec[i].length) break;
  }
  return total;
}

// Returns how many bytes are still held after one write, so 0 means the output buffer is empty; a
// full socket is not an error.
int LbxStreamFlush(int fd, int* err) {
  ZlibState* s = StateOf(fd);
  if (!s) return 0;
  if (!FinishPacket(s)) {
    *err = kStreamError;
    return -1;
  }
  int held = BufferWrite(fd, &s->out, err);
  if (held < 0) {
    if (*err == rad::EWouldBlock) return s->out.count;
    return -1;
  }
  return held;
}

void LbxStreamCompressOn(int fd) {
  if (ZlibState* s = StateOf(fd)) s->raw = false;
}

// Affects writing only. An open compressed packet is closed by the next raw write, and reading
// goes by each packet's own flag.
void LbxStreamCompressOff(int fd) {
  if (ZlibState* s = StateOf(fd)) s->raw = true;
}
