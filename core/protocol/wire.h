// Reading requests and building replies field by field, in the server's
// byte order (requests of the other order are swapped in place first).
// Reads past the request give 0; handlers check the request length first.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/os/client.h"

struct Req {
  const uint8_t* b;
  uint64_t bytes;

  explicit Req(const ClientRecord* c)
      : b(c->requestBuffer), bytes(c->reqLen == 0 ? 4 : uint64_t{c->reqLen} * 4) {}
  uint8_t u8(uint64_t off) const { return off < bytes ? b[off] : 0; }
  uint16_t u16(uint64_t off) const { return off + 2 <= bytes ? static_cast<uint16_t>(b[off] | (b[off + 1] << 8)) : 0; }
  int16_t i16(uint64_t off) const { return static_cast<int16_t>(u16(off)); }
  uint32_t u32(uint64_t off) const {
    return off + 4 <= bytes ? uint32_t{b[off]} | (uint32_t{b[off + 1]} << 8) | (uint32_t{b[off + 2]} << 16) |
                                  (uint32_t{b[off + 3]} << 24)
                            : 0;
  }
  int32_t i32(uint64_t off) const { return static_cast<int32_t>(u32(off)); }
  // A pointer to n bytes at off, or null when the request is shorter.
  const uint8_t* data(uint64_t off, uint64_t n) const { return off + n <= bytes ? b + off : nullptr; }
};

// A reply or event under construction, least significant byte first.
struct Reply {
  uint8_t* p;
  explicit Reply(uint8_t* buf) : p(buf) {}
  void u8(int off, uint8_t v) { p[off] = v; }
  void u16(int off, uint16_t v) {
    p[off] = static_cast<uint8_t>(v);
    p[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  void u32(int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Starts a 32-byte reply: type 1, the client's sequence number, length.
inline void BeginReply(uint8_t* buf, const ClientRecord* client, uint32_t extraWords) {
  std::memset(buf, 0, 32);
  buf[0] = 1;
  PutLE16(buf + 2, static_cast<uint16_t>(client->sequence));
  PutLE32(buf + 4, extraWords);
}

// Writes a reply through the client's reply swapper when it is of the other
// byte order; the major opcode is the current request's.
int WriteReplyToClient(ClientRecord* client, int size, void* reply);

inline uint32_t Pad4(uint64_t n) { return static_cast<uint32_t>((4 - (n & 3)) & 3); }

// Replies an extension writes itself, in the client's own byte order.
struct ClientOrderReply {
  uint8_t buf[32];
  bool big;
  explicit ClientOrderReply(const ClientRecord* c, uint32_t extraWords = 0) : big(c->swapped) {
    std::memset(buf, 0, sizeof buf);
    buf[0] = 1;
    u16(2, static_cast<uint16_t>(c->sequence));
    u32(4, extraWords);
  }
  void u8(int off, uint8_t v) { buf[off] = v; }
  void u16(int off, uint16_t v) {
    buf[off + (big ? 1 : 0)] = static_cast<uint8_t>(v);
    buf[off + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
  }
  void u32(int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) buf[off + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// Byte-swapping helpers of the swapped handlers: fields swapped in place.
inline void SwapInPlace16(uint8_t* p) { std::swap(p[0], p[1]); }
inline void SwapInPlace32(uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}
