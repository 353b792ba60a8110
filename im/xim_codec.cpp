// The XIM server's byte buffers and the encoding of message fields in a
// connection's byte order.
#include <cstring>

#include "core/os/xalloc.h"
#include "im/xim.h"

// ---- buffers ----

void XimBufInit(XimBuffer* b) {
  // While the inline storage is in use, data points into the record itself, so a byte-for-byte
  // copy of a XimBuffer would still point at the original.
  b->data = b->inlineStorage;
  b->capacity = sizeof b->inlineStorage;
  b->read = b->end = 0;
}

void XimBufClear(XimBuffer* b) {
  if (b->data != b->inlineStorage) XallocFree(b->data);
  XimBufInit(b);
}

namespace {

// The argument need is the total size wanted, not an increment. Capacity at least doubles, and
// since the limit is tested against need, the doubled capacity may exceed it. On failure the
// buffer is left as it was; on success, pointers taken from data earlier may be stale.
bool Grow(XimBuffer* b, size_t need) {
  if (need <= b->capacity) return true;
  if (need > kXimBufferLimit) return false;
  size_t cap = b->capacity * 2 > need ? b->capacity * 2 : need;
  uint8_t* p;
  if (b->data == b->inlineStorage) {
    p = static_cast<uint8_t*>(Xalloc(cap));
    if (!p) return false;
    std::memcpy(p, b->data, b->end);
  } else {
    p = static_cast<uint8_t*>(XallocResize(b->data, cap));
    if (!p) return false;
  }
  b->data = p;
  b->capacity = cap;
  return true;
}

}  // namespace

// The end moves before the caller has filled the bytes, so they must be written at once, before
// another call can grow the buffer. Testing n first keeps end + n from wrapping.
uint8_t* XimBufReserve(XimBuffer* b, size_t n) {
  if (n > kXimBufferLimit || !Grow(b, b->end + n)) return nullptr;
  uint8_t* p = b->data + b->end;
  b->end += n;
  return p;
}

bool XimBufAppend(XimBuffer* b, const void* bytes, size_t n) {
  uint8_t* p = XimBufReserve(b, n);
  if (!p) return false;
  if (n) std::memcpy(p, bytes, n);
  return true;
}

// The offset counts from the first unread byte. With 6 bytes unread, writing 2 bytes at offset 8
// zeroes bytes 6 and 7 and leaves 10 unread; a write inside the existing data leaves end alone.
bool XimBufWriteAt(XimBuffer* b, size_t offset, const void* bytes, size_t n) {
  if (offset > kXimBufferLimit || n > kXimBufferLimit) return false;
  size_t at = b->read + offset;
  if (at + n > b->end) {
    if (!Grow(b, at + n)) return false;
    if (at > b->end) std::memset(b->data + b->end, 0, at - b->end);
    b->end = at + n;
  }
  std::memcpy(b->data + at, bytes, n);
  return true;
}

// A positive n drops bytes from the front and a negative one from the tail, both clamped to what
// is unread. With read 4 and end 10, -3 sets end to 7, while 20 empties the buffer and releases
// any heap block.
void XimBufConsume(XimBuffer* b, int64_t n) {
  if (n < 0) {
    size_t back = static_cast<size_t>(-n);
    b->end = back > b->end - b->read ? b->read : b->end - back;
  } else {
    size_t fwd = static_cast<size_t>(n);
    b->read = fwd > b->end - b->read ? b->end : b->read + fwd;
  }
  if (b->read >= b->end) XimBufClear(b);
}

void XimBufSkipZeros(XimBuffer* b) {
  while (b->read < b->end && b->data[b->read] == 0) ++b->read;
  if (b->read >= b->end) XimBufClear(b);
}

void XimBufCompact(XimBuffer* b) {
  size_t n = b->end - b->read;
  // The two ranges can overlap, hence memmove. The unread bytes must be at the front before the
  // copy into inline storage below.
  if (b->read) std::memmove(b->data, b->data + b->read, n);
  b->read = 0;
  b->end = n;
  if (b->data != b->inlineStorage && n <= sizeof b->inlineStorage) {
    std::memcpy(b->inlineStorage, b->data, n);
    XallocFree(b->data);
    b->data = b->inlineStorage;
    b->capacity = sizeof b->inlineStorage;
  }
}

// ---- the codec ----

XimBody XimInputBody(const XimConnection* c, uint32_t length) {
  size_t have = XimBufUnread(&c->in);
  if (length > have) length = static_cast<uint32_t>(have);
  return XimBody{XimBufHead(&c->in), length, c->byteOrder == 1};
}

namespace {
bool Big(const XimConnection* c) { return c->byteOrder == 1; }
}  // namespace

void XimPut8(XimConnection* c, uint8_t v) { XimBufAppend(&c->out, &v, 1); }

void XimPut16(XimConnection* c, uint16_t v) {
  uint8_t b[2];
  if (Big(c)) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
  } else {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
  }
  XimBufAppend(&c->out, b, 2);
}

void XimPut32(XimConnection* c, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (Big(c) ? 8 * (3 - i) : 8 * i));
  XimBufAppend(&c->out, b, 4);
}

void XimPutBytes(XimConnection* c, const void* bytes, int64_t n) {
  if (!bytes) return;
  size_t count = n < 0 ? std::strlen(static_cast<const char*>(bytes)) : static_cast<size_t>(n);
  XimBufAppend(&c->out, bytes, count);
}

// Alignment is counted from the start of the unread output, so it suits a message that itself
// starts on a multiple of four. With 10 bytes unread, two zeros are added.
void XimPad(XimConnection* c) {
  static const uint8_t zeros[3] = {0, 0, 0};
  size_t rem = XimBufUnread(&c->out) % 4;
  if (rem) XimBufAppend(&c->out, zeros, 4 - rem);
}

void XimPut16At(XimConnection* c, size_t offset, uint16_t v) {
  uint8_t b[2];
  if (Big(c)) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
  } else {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
  }
  XimBufWriteAt(&c->out, offset, b, 2);
}

size_t XimOutOffset(const XimConnection* c) { return XimBufUnread(&c->out); }

// The length field counts 4-byte units, so an estimate of 5 bytes is written as 2. It goes out as
// it stands unless XimEnd replaces it, which needs the offset returned here.
size_t XimBegin(XimConnection* c, int major, int minor, size_t estimate) {
  size_t at = XimOutOffset(c);
  XimPut8(c, static_cast<uint8_t>(major));
  XimPut8(c, static_cast<uint8_t>(minor));
  XimPut16(c, static_cast<uint16_t>((estimate + 3) / 4));
  return at;
}

// The 4 header bytes are not counted. A message begun at offset 8 with 10 body bytes ends at 22,
// is padded to 24, and gets (24 - 8 - 4) / 4 = 3 units.
void XimEnd(XimConnection* c, size_t offset) {
  XimPad(c);
  size_t units = (XimOutOffset(c) - offset - 4) / 4;
  XimPut16At(c, offset + 2, static_cast<uint16_t>(units > 0xFFFF ? 0xFFFF : units));
  Schedule(c, kXimFlush);
}

void XimEmpty(XimConnection* c, int major, int minor) {
  XimBegin(c, major, minor, 0);
  Schedule(c, kXimFlush);
}

void XimImIcReply(XimConnection* c, int major, int minor, const XimInputContext* ic) {
  // The two IDs fill exactly the 4 bytes announced, so neither padding nor a corrected length is
  // needed.
  XimBegin(c, major, minor, 4);
  XimPut16(c, static_cast<uint16_t>(ic->im->id));
  XimPut16(c, static_cast<uint16_t>(ic->id));
  Schedule(c, kXimFlush);
}

void XimDiscard(XimConnection* c, size_t offset) {
  size_t now = XimOutOffset(c);
  if (offset < now) XimBufConsume(&c->out, -static_cast<int64_t>(now - offset));
}

void XimSendError(XimConnection* c, int code, uint32_t imId, uint32_t icId, const char* detail) {
  size_t n = detail ? std::strlen(detail) : 0;
  size_t at = XimBegin(c, 20, 0, 12 + n);
  XimPut16(c, static_cast<uint16_t>(imId));
  XimPut16(c, static_cast<uint16_t>(icId));
  // An ID of 0 stands for none: bit 1 marks the input-method ID as valid and bit 2 the
  // input-context ID.
  XimPut16(c, static_cast<uint16_t>((imId ? 1 : 0) | (icId ? 2 : 0)));
  XimPut16(c, static_cast<uint16_t>(code));
  XimPut16(c, static_cast<uint16_t>(n));
  XimPut16(c, 0);
  XimPutBytes(c, detail, static_cast<int64_t>(n));
  XimEnd(c, at);
}
