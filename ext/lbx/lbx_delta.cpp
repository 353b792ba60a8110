// Delta caches: each side keeps the last messages it sent or received and
// may send a message as byte differences against one of the same length.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/wire/lbx.h"
#include "ext/lbx/lbx.h"

namespace {

// Layout of the entries: count lengths, then count data areas.
uint32_t* Lengths(const LbxDeltaCache* c) { return reinterpret_cast<uint32_t*>(c->entries); }
// The data areas start after count four-byte lengths: with count 16 and maxLen 64, slot 2 lies at
// 64 + 128 = 192.
uint8_t* Slot(const LbxDeltaCache* c, int i) {
  return c->entries + 4 * size_t{c->count} + size_t{c->maxLen} * static_cast<size_t>(i);
}

// Pair offsets are single bytes: a difference beyond byte 255 cannot be
// sent, so such a candidate is no candidate.
constexpr uint32_t kMaxOffset = 255;

// A message longer than maxLen is skipped whole and next stays put. Sender and receiver must skip
// and store alike, since a delta names its base by slot number.
void Add(LbxDeltaCache* c, const uint8_t* msg, uint32_t length, bool countFilled) {
  if (!c->count || length > c->maxLen) return;
  int slot = c->next;
  // A message already lying in its slot is not copied, as memcpy must not be given overlapping
  // areas.
  if (Slot(c, slot) != msg) std::memcpy(Slot(c, slot), msg, length);
  Lengths(c)[slot] = length;
  c->next = static_cast<uint16_t>((c->next + 1) % c->count);
  if (countFilled && c->filled < c->count) c->filled++;
}

}  // namespace

int LbxDeltaCacheInit(LbxDeltaCache* cache, int count, int maxLen) {
  cache->entries = nullptr;
  cache->next = cache->filled = 0;
  if (count <= 0 || maxLen <= 0) {
    cache->count = 0;
    cache->maxLen = 0;
    return 0;
  }
  cache->count = static_cast<uint16_t>(count);
  cache->maxLen = static_cast<uint16_t>(maxLen);
  // Sized from the stored 16-bit fields, the same ones Slot computes with. The lengths start at
  // zero, which LbxDeltaDecode takes as a slot never written.
  cache->entries = static_cast<uint8_t*>(XallocZeroed(1, size_t{cache->count} * (4 + size_t{cache->maxLen})));
  if (!cache->entries) {
    cache->count = cache->maxLen = 0;
    return -1;
  }
  return 0;
}

void LbxDeltaCacheFree(LbxDeltaCache* cache) {
  XallocFree(cache->entries);
  cache->entries = nullptr;
  cache->count = cache->maxLen = cache->next = cache->filled = 0;
}

// Returns the number of differing bytes and sets index, or returns -1 and leaves index alone.
// Starting best at maxDiffs + 1 lets a candidate with exactly maxDiffs differences through.
int LbxDeltaFindBest(const LbxDeltaCache* cache, const uint8_t* msg, uint32_t length, int maxDiffs, int* index) {
  if (!cache->count || length > cache->maxLen) return -1;
  int best = maxDiffs + 1, bestIndex = -1;
  int i = cache->next;
  for (int k = 0; k < cache->filled; ++k) {
    // Walks from the newest entry back: with count 4 and next 1 the order is 0, 3, 2, 1. As a
    // later candidate must be strictly better, ties go to the newer one.
    i = i == 0 ? cache->count - 1 : i - 1;
    if (Lengths(cache)[i] != length) continue;
    const uint8_t* cached = Slot(cache, i);
    int diffs = 0;
    bool reachable = true;
    for (uint32_t b = 0; b < length && diffs < best; ++b) {
      if (cached[b] == msg[b]) continue;
      if (b > kMaxOffset) {
        reachable = false;
        break;
      }
      diffs++;
    }
    if (reachable && diffs < best) {
      best = diffs;
      bestIndex = i;
    }
  }
  if (bestIndex < 0) return -1;
  *index = bestIndex;
  return best;
}

int LbxDeltaEncode(const LbxDeltaCache* cache, int index, int diffs, const uint8_t* msg, uint32_t length,
                   uint8_t* out) {
  const uint8_t* cached = Slot(cache, index);
  int found = 0;
  for (uint32_t b = 0; b < length && found < diffs; ++b) {
    if (cached[b] == msg[b]) continue;
    out[2 * found] = static_cast<uint8_t>(b);
    // The difference is taken modulo 256: from 250 to 4 it is 10, and the decoder's 250 + 10 wraps
    // to 4 again.
    out[2 * found + 1] = static_cast<uint8_t>(msg[b] - cached[b]);
    found++;
  }
  return found;
}

uint32_t LbxDeltaDecode(LbxDeltaCache* cache, int index, int pairs, const uint8_t* diffs, uint8_t* out) {
  if (!cache->count || index < 0 || index >= cache->count) return 0;
  uint32_t length = Lengths(cache)[index];
  if (length == 0 || length > cache->maxLen) return 0;
  // All offsets are checked before the cache is touched, so a refused delta leaves the entries and
  // next as they were.
  for (int k = 0; k < pairs; ++k)
    if (diffs[2 * k] >= length) return 0;
  int slot = cache->next;
  uint8_t* dst = Slot(cache, slot);
  // The base is copied to the next slot and patched there, making the result the newest entry. If
  // the base is that very slot, it is patched in place.
  if (slot != index) std::memcpy(dst, Slot(cache, index), length);
  Lengths(cache)[slot] = length;
  cache->next = static_cast<uint16_t>((cache->next + 1) % cache->count);
  for (int k = 0; k < pairs; ++k) dst[diffs[2 * k]] = static_cast<uint8_t>(dst[diffs[2 * k]] + diffs[2 * k + 1]);
  std::memcpy(out, dst, length);
  return length;
}

// Only this side counts filled, which bounds the search in LbxDeltaFindBest; incoming deltas name
// their slot directly.
void LbxDeltaAddOut(LbxDeltaCache* cache, const uint8_t* msg, uint32_t length) { Add(cache, msg, length, true); }
void LbxDeltaAddIn(LbxDeltaCache* cache, const uint8_t* msg, uint32_t length) { Add(cache, msg, length, false); }

uint32_t LbxDeltaEncodeMessage(LbxProxy* proxy, const uint8_t* msg, uint32_t length, uint8_t* out) {
  LbxDeltaCache* cache = &proxy->outDelta;
  if (length < 6 || !cache->count || length > cache->maxLen) return 0;
  int maxDiffs = static_cast<int>((length - 6) / 2);
  // At most 8 differences are tried: length 20 allows 7, length 22 and up 8.
  if (((length - 6) & ~1u) > 16) maxDiffs = 8;
  int index = 0;
  int diffs = LbxDeltaFindBest(cache, msg, length, maxDiffs, &index);
  // Header and pairs are rounded up to whole words. An identical 6-byte message would still need 8
  // bytes, so it goes out plain.
  uint32_t total = diffs < 0 ? 0 : (6 + 2 * static_cast<uint32_t>(diffs) + 3) & ~3u;
  if (diffs < 0 || total > length) {
    LbxDeltaAddOut(cache, msg, length);
    return 0;
  }
  std::memset(out, 0, total);
  InProxyOrder(proxy, [&](auto order) {
    xt::wire::lbx::ordered::DeltaEventHeaderOut<decltype(order)> ev(out);
    ev.eventCode(static_cast<uint8_t>(LbxEventBase));
    ev.subtype(LbxDeltaEvent);
    ev.length(static_cast<uint16_t>(total / 4));
    ev.diffs(static_cast<uint8_t>(diffs));
    ev.cindex(static_cast<uint8_t>(index));
  });
  // The pairs must be written before the message is cached: LbxDeltaAddOut may overwrite the very
  // slot they are computed against.
  LbxDeltaEncode(cache, index, diffs, msg, length, out + xt::wire::lbx::DeltaEventHeaderOut::kDeltasOffset);
  LbxDeltaAddOut(cache, msg, length);
  return total;
}

int HandleLbxDelta(ClientRecord* client, LbxProxy* proxy) {
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  const uint8_t* req = client->requestBuffer;
  if (bytes < 8 || !proxy->inDeltaBuf) return 0;
  xt::wire::lbx::Delta r(client);
  int pairs = r.diffs();
  uint64_t at = r.deltas().offset();
  if (at + 2 * uint64_t(pairs) > bytes) return 0;
  uint32_t length = LbxDeltaDecode(&proxy->inDelta, r.cindex(), pairs, req + at, proxy->inDeltaBuf);
  if (length < 4) return 0;
  // The decoded message replaces the client's request and lasts until the proxy's next delta is
  // decoded into the same buffer.
  client->requestBuffer = proxy->inDeltaBuf;
  client->reqLen = length / 4;
  return static_cast<int>(length);
}
