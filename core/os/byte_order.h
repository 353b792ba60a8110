// Values in the protocol's two byte orders: loads and stores of 16, 32 and
// 64 bits, and a request's length words. Plain byte arithmetic with no
// layout behind it, so that the transport frames requests with the same
// helpers the wire layer builds on (core/wire/wire_bytes.h).
#pragma once

#include <cstdint>

namespace xt::wire {

// The server's own order (least significant byte first) and the other.
struct Lsb {
  static constexpr bool kMsbFirst = false;
};
struct Msb {
  static constexpr bool kMsbFirst = true;
};
using ServerOrder = Lsb;

template <class O>
inline uint16_t Load16(const uint8_t* p) {
  if constexpr (O::kMsbFirst) return static_cast<uint16_t>((p[0] << 8) | p[1]);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
template <class O>
inline uint32_t Load32(const uint8_t* p) {
  if constexpr (O::kMsbFirst)
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
template <class O>
inline uint64_t Load64(const uint8_t* p) {
  uint64_t first = Load32<O>(p), second = Load32<O>(p + 4);
  return O::kMsbFirst ? (first << 32) | second : (second << 32) | first;
}
template <class O>
inline void Store16(uint8_t* p, uint16_t v) {
  p[O::kMsbFirst ? 1 : 0] = static_cast<uint8_t>(v);
  p[O::kMsbFirst ? 0 : 1] = static_cast<uint8_t>(v >> 8);
}
template <class O>
inline void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[O::kMsbFirst ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}
template <class O>
inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[O::kMsbFirst ? 7 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// The length word of a request of `bytes` (a multiple of 4): its 4-byte
// units, or 0 past 16 bits, the big-request form whose second word holds
// them (StoreBigRequestLength).
template <class O>
inline void StoreRequestLength(uint8_t* req, uint64_t bytes) {
  uint64_t words = bytes / 4;
  Store16<O>(req + 2, words <= 0xFFFF ? static_cast<uint16_t>(words) : 0);
}
template <class O>
inline void StoreBigRequestLength(uint8_t* req, uint32_t words) {
  Store32<O>(req + 4, words);
}
// The same for an order known only when the request is written.
inline void StoreRequestLength(uint8_t* req, uint64_t bytes, bool msbFirst) {
  msbFirst ? StoreRequestLength<Msb>(req, bytes) : StoreRequestLength<Lsb>(req, bytes);
}
inline void StoreBigRequestLength(uint8_t* req, uint32_t words, bool msbFirst) {
  msbFirst ? StoreBigRequestLength<Msb>(req, words) : StoreBigRequestLength<Lsb>(req, words);
}

}  // namespace xt::wire
