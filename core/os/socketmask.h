// Sets of the communications library's sockets: 256 bits, 32 to a word.
#pragma once

#include <cstdint>

constexpr int kMaxSockets = 256;

struct SocketMask {
  uint32_t words[kMaxSockets / 32];
};

inline void MaskSet(SocketMask& m, int s) {
  if (s >= 0 && s < kMaxSockets) m.words[s >> 5] |= 1u << (s & 31);
}
inline void MaskClear(SocketMask& m, int s) {
  if (s >= 0 && s < kMaxSockets) m.words[s >> 5] &= ~(1u << (s & 31));
}
inline bool MaskHas(const SocketMask& m, int s) {
  return s >= 0 && s < kMaxSockets && (m.words[s >> 5] >> (s & 31)) & 1u;
}
inline void MaskZero(SocketMask& m) {
  for (auto& w : m.words) w = 0;
}
inline void MaskFill(SocketMask& m) {
  for (auto& w : m.words) w = ~0u;
}
inline bool MaskEmpty(const SocketMask& m) {
  for (auto w : m.words)
    if (w) return false;
  return true;
}
inline SocketMask MaskAnd(const SocketMask& a, const SocketMask& b) {
  SocketMask r;
  for (int i = 0; i < kMaxSockets / 32; ++i) r.words[i] = a.words[i] & b.words[i];
  return r;
}
inline SocketMask MaskOr(const SocketMask& a, const SocketMask& b) {
  SocketMask r;
  for (int i = 0; i < kMaxSockets / 32; ++i) r.words[i] = a.words[i] | b.words[i];
  return r;
}
inline SocketMask MaskAndNot(const SocketMask& a, const SocketMask& b) {
  SocketMask r;
  for (int i = 0; i < kMaxSockets / 32; ++i) r.words[i] = a.words[i] & ~b.words[i];
  return r;
}
inline int MaskCount(const SocketMask& m) {
  int n = 0;
  for (auto w : m.words) n += __builtin_popcount(w);
  return n;
}
// 1-based position of the lowest set bit, 0 for 0.
inline int LowestSetBit(uint32_t w) { return w ? __builtin_ctz(w) + 1 : 0; }
// The lowest socket at or after `from` in the set, or -1: a loop over the
// members, in increasing order, that looks at each word once.
inline int NextInMask(const SocketMask& m, int from) {
  if (from < 0) from = 0;
  for (int w = from >> 5; w < kMaxSockets / 32; ++w) {
    uint32_t bits = m.words[w];
    if (w == from >> 5) bits &= ~0u << (from & 31);
    if (bits) return (w << 5) + __builtin_ctz(bits);
  }
  return -1;
}
