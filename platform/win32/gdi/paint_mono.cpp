// Rows of block transfers from 1-bit sources (text masks, glyphs, planes).
// Each source bit picks one of two source pixels, so with a solid pattern
// (or none) the raster operation is one of two functions of the destination
// pixel, each of the form (d & m) ^ x, chosen bit by bit.
#include <algorithm>
#include <cstring>
#include <cwchar>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

namespace {

// 0: the general row code; 1: these rows, portable code only; 2: with the
// processor's 256-bit vectors where it has them; 3: and its 512-bit masked
// stores where it has those.
int gMonoShortcut = 3;

// The function of the destination for a pattern and a source value: the
// result is (d & m) ^ x, already limited to the pixel's bits.
struct DestFn {
  uint32_t m, x;
};
DestFn FnOf(uint8_t rop, uint32_t p, uint32_t s, uint32_t mask) {
  uint32_t zero = Rop3Apply(rop, p, s, 0) & mask;
  uint32_t ones = Rop3Apply(rop, p, s, ~0u) & mask;
  return DestFn{zero ^ ones, zero};
}

// The functions of both source values; the rows of one transfer ask for the
// same ones again and again.
struct DestFns {
  DestFn f0, f1;
};
DestFns FnsOf(uint8_t rop, uint32_t p, uint32_t s0, uint32_t s1, uint32_t mask) {
  static struct {
    uint8_t rop;
    uint32_t p, s0, s1, mask;
    DestFns f;
    bool set;
  } last{};
  if (!last.set || last.rop != rop || last.p != p || last.s0 != s0 || last.s1 != s1 || last.mask != mask)
    last = {rop, p, s0, s1, mask, DestFns{FnOf(rop, p, s0, mask), FnOf(rop, p, s1, mask)}, true};
  return last.f;
}

// Eight bits of a 1-bit row from bit `bit` on, most significant first; bits
// past the row's bytes read as 0.
inline unsigned Bits8(const uint8_t* row, int64_t bit, int64_t rowBytes) {
  int64_t i = bit >> 3;
  unsigned sh = static_cast<unsigned>(bit & 7);
  unsigned hi = row[i];
  if (sh == 0) return hi;
  unsigned lo = i + 1 < rowBytes ? row[i + 1] : 0;
  return ((hi << 8 | lo) >> (8 - sh)) & 0xFF;
}

using U32x4 = uint32_t __attribute__((vector_size(16)));

// Byte b's bits as eight lanes of all ones or all zeros, the first pixel's
// first: lanes 0-3 in v[b][0], 4-7 in v[b][1], the two side by side.
struct Lanes {
  alignas(32) U32x4 v[256][2];
  Lanes() {
    for (unsigned b = 0; b < 256; b++)
      for (int k = 0; k < 8; k++) v[b][k / 4][k % 4] = (b & (0x80u >> k)) ? ~0u : 0u;
  }
};
const Lanes kLanes;

// The two functions as lanes: m0, m0 ^ m1, x0, x0 ^ x1.
struct DestLanes {
  U32x4 m0, dm, x0, dx;
  DestLanes(DestFn f0, DestFn f1) {
    const U32x4 zero = {};
    m0 = zero + f0.m;
    dm = zero + (f0.m ^ f1.m);
    x0 = zero + f0.x;
    dx = zero + (f0.x ^ f1.x);
  }
};

// The pixels at q (a vector's worth, or eight bytes) from lanes that pick
// the function for each: (d & m) ^ x, m and x taken apart as m0 ^ (dm &
// sel) and x0 ^ (dx & sel).
template <bool kReadsDest, typename V, typename Fns>
inline void Blend(void* q, V sel, const Fns& f) {
  V d = f.x0 ^ (f.dx & sel);
  if constexpr (kReadsDest) {
    V old;
    std::memcpy(&old, q, sizeof old);
    d ^= old & (f.m0 ^ (f.dm & sel));
  }
  std::memcpy(q, &d, sizeof d);
}

// Eight pixels from the source byte b: each one (d & m) ^ x with the
// function its bit picks.
template <bool kReadsDest>
inline void Expand8(uint32_t* q, unsigned b, const DestLanes& f) {
  Blend<kReadsDest>(q, kLanes.v[b][0], f);
  Blend<kReadsDest>(q + 4, kLanes.v[b][1], f);
}

// Byte b's bits spread over eight bytes, the first pixel's in the lowest.
struct Spread {
  uint64_t v[256];
  Spread() {
    for (unsigned b = 0; b < 256; b++) {
      v[b] = 0;
      for (int k = 0; k < 8; k++)
        if (b & (0x80u >> k)) v[b] |= uint64_t{0xFF} << (8 * k);
    }
  }
};
const Spread kSpread;

struct DestBytes {
  uint64_t m0, dm, x0, dx;
  DestBytes(DestFn f0, DestFn f1) {
    const uint64_t ones = 0x0101010101010101ull;
    m0 = (f0.m & 0xFF) * ones;
    dm = ((f0.m ^ f1.m) & 0xFF) * ones;
    x0 = (f0.x & 0xFF) * ones;
    dx = ((f0.x ^ f1.x) & 0xFF) * ones;
  }
};

template <bool kReadsDest>
inline void Expand8(uint8_t* q, unsigned b, const DestBytes& f) {
  Blend<kReadsDest>(q, kSpread.v[b], f);
}

template <typename Pixel>
struct LanesFor;
template <>
struct LanesFor<uint32_t> {
  using Type = DestLanes;
};
template <>
struct LanesFor<uint8_t> {
  using Type = DestBytes;
};

// 64 bits of a 1-bit row from bit `bit` on, most significant first; bits
// past the row's bytes read as 0.
inline uint64_t Bits64(const uint8_t* row, int64_t bit, int64_t rowBytes) {
  const int64_t i = bit >> 3;
  const unsigned sh = static_cast<unsigned>(bit & 7);
  uint64_t v = 0, next = 0;
  if (i + 9 <= rowBytes) {
    std::memcpy(&v, row + i, 8);
    v = __builtin_bswap64(v);
    next = row[i + 8];
  } else {
    for (int k = 0; k < 8; k++) v = v << 8 | (i + k < rowBytes ? row[i + k] : 0);
    next = i + 8 < rowBytes ? row[i + 8] : 0;
  }
  return sh ? (v << sh) | (next >> (8 - sh)) : v;
}

// The bits of a word in the other order: pixel k at bit k.
inline uint64_t Reverse(uint64_t v) {
  v = __builtin_bswap64(v);
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// Applies f to the pixels whose bit is set in `bits` (pixel k at bit k).
template <typename Pixel, bool kStores>
inline void Scatter(Pixel* d, uint64_t bits, DestFn f) {
  while (bits) {
    const int k = __builtin_ctzll(bits);
    bits &= bits - 1;
    if constexpr (kStores)
      d[k] = static_cast<Pixel>(f.x);
    else
      d[k] = static_cast<Pixel>((d[k] & f.m) ^ f.x);
  }
}

// The pixels of one function's bits, 64 at a time; flip picks the 0 bits.
template <typename Pixel, bool kStores>
void ScatterRow(Pixel* d, const uint8_t* srow, int64_t sbit, int64_t rowBytes, int n, bool flip, DestFn f) {
  for (int i = 0; i < n; i += 64) {
    uint64_t w = Bits64(srow, sbit + i, rowBytes);
    if (flip) w = ~w;
    if (n - i < 64) w &= ~(~uint64_t{0} >> (n - i));
    if (w) Scatter<Pixel, kStores>(d + i, Reverse(w), f);
  }
}

inline void Fill(uint32_t* d, int n, uint32_t v) {
  std::wmemset(reinterpret_cast<wchar_t*>(d), static_cast<wchar_t>(v), static_cast<size_t>(n));
}
inline void Fill(uint8_t* d, int n, uint32_t v) { std::memset(d, static_cast<int>(v & 0xFF), static_cast<size_t>(n)); }

template <typename Pixel, bool kReadsDest>
int ExpandBytes(Pixel* d, const uint8_t* srow, int64_t sbit, int64_t rowBytes, int n, DestFn f0, DestFn f1) {
  const typename LanesFor<Pixel>::Type lanes(f0, f1);
  int i = 0;
  for (; i + 8 <= n; i += 8) Expand8<kReadsDest>(d + i, Bits8(srow, sbit + i, rowBytes), lanes);
  return i;
}

// `keep`: the bits of a pixel that a function leaving it alone must keep.
template <typename Pixel>
void ExpandRow(Pixel* d, const uint8_t* srow, int64_t sbit, int64_t rowBytes, int n, DestFn f0, DestFn f1,
               uint32_t keep) {
  const bool identity0 = f0.x == 0 && f0.m == keep, identity1 = f1.x == 0 && f1.m == keep;
  // Where one bit value leaves its pixels alone (text through a mask), only
  // the others are visited; where both put constants (opaque text), the row
  // is filled with one and the other goes where its bits are.
  if (identity0 || identity1) {
    const DestFn& f = identity0 ? f1 : f0;
    if (f.m == 0)
      ScatterRow<Pixel, true>(d, srow, sbit, rowBytes, n, identity1, f);
    else
      ScatterRow<Pixel, false>(d, srow, sbit, rowBytes, n, identity1, f);
    return;
  }
  if (f0.m == 0 && f1.m == 0) {
    Fill(d, n, f0.x);
    ScatterRow<Pixel, true>(d, srow, sbit, rowBytes, n, false, f1);
    return;
  }
  int i = ExpandBytes<Pixel, true>(d, srow, sbit, rowBytes, n, f0, f1);
  for (; i < n; i++) {
    const bool b = (srow[(sbit + i) >> 3] >> (7 - ((sbit + i) & 7))) & 1;
    const DestFn& f = b ? f1 : f0;
    d[i] = static_cast<Pixel>((d[i] & f.m) ^ f.x);
  }
}

#if defined(__x86_64__)
// 32-bit rows eight pixels at a time in 256-bit vectors: masked stores
// where one bit value leaves pixels alone and the other puts a constant
// (kMode 1 and 2), two constants stored (3), else the two functions blended.
struct Avx2Fns {
  __m256i m0, dm, x0, dx, x1;
};

template <int kMode, bool kWholeBytes>
__attribute__((target("avx2"))) int ExpandGroupsAvx2(uint32_t* d, const uint8_t* srow, int64_t sbit,
                                                     int64_t rowBytes, int n, const Avx2Fns& f) {
  const uint8_t* whole = srow + (sbit >> 3);
  int i = 0;
  if constexpr (kWholeBytes && (kMode == 1 || kMode == 2)) {
    // Stretches of 64 pixels the source leaves alone are passed over whole.
    for (; i + 64 <= n; i += 64) {
      uint64_t w;
      std::memcpy(&w, whole + (i >> 3), sizeof w);
      if (w == (kMode == 1 ? 0 : ~uint64_t{0})) continue;
      for (int k = 0; k < 64; k += 8) {
        const __m256i sel = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLanes.v[whole[(i + k) >> 3]]));
        int* q = reinterpret_cast<int*>(d + i + k);
        if constexpr (kMode == 1)
          _mm256_maskstore_epi32(q, sel, f.x1);
        else
          _mm256_maskstore_epi32(q, _mm256_xor_si256(sel, _mm256_set1_epi32(-1)), f.x0);
      }
    }
  }
  for (; i + 8 <= n; i += 8) {
    const unsigned byte = kWholeBytes ? whole[i >> 3] : Bits8(srow, sbit + i, rowBytes);
    const __m256i sel = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLanes.v[byte]));
    int* q = reinterpret_cast<int*>(d + i);
    if constexpr (kMode == 1) {
      _mm256_maskstore_epi32(q, sel, f.x1);
    } else if constexpr (kMode == 2) {
      _mm256_maskstore_epi32(q, _mm256_xor_si256(sel, _mm256_set1_epi32(-1)), f.x0);
    } else if constexpr (kMode == 3) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_xor_si256(f.x0, _mm256_and_si256(f.dx, sel)));
    } else {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i m = _mm256_xor_si256(f.m0, _mm256_and_si256(f.dm, sel));
      const __m256i x = _mm256_xor_si256(f.x0, _mm256_and_si256(f.dx, sel));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_xor_si256(_mm256_and_si256(v, m), x));
    }
  }
  return i;
}

template <int kMode>
__attribute__((target("avx2"))) int ExpandGroupsAvx2(uint32_t* d, const uint8_t* srow, int64_t sbit,
                                                     int64_t rowBytes, int n, const Avx2Fns& f) {
  return (sbit & 7) ? ExpandGroupsAvx2<kMode, false>(d, srow, sbit, rowBytes, n, f)
                    : ExpandGroupsAvx2<kMode, true>(d, srow, sbit, rowBytes, n, f);
}

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

// Byte b with its bits in the other order: the first pixel's bit in the
// lowest, as a store mask's lanes go.
struct Reversed {
  uint8_t v[256];
  Reversed() {
    for (unsigned b = 0; b < 256; b++) {
      unsigned r = 0;
      for (int k = 0; k < 8; k++)
        if (b & (0x80u >> k)) r |= 1u << k;
      v[b] = static_cast<uint8_t>(r);
    }
  }
};
const Reversed kReversed;

// Text through a mask on 32-bit rows: `value` goes to the pixels whose bit
// is 1 (kOnes) or 0, the others are left alone, sixteen pixels a masked
// store. Masked stores of lanes that are off touch no memory, so the last
// group is stored whole with its lanes past the row off. (Where the
// processor has them, these stores cost about half of what the 256-bit
// masked moves cost a pixel.)
template <bool kOnes, bool kWholeBytes>
__attribute__((target("avx512f"))) void StoreThroughBitsAvx512(uint32_t* d, const uint8_t* srow, int64_t sbit,
                                                               int64_t rowBytes, int n, uint32_t value) {
  const __m512i v = _mm512_set1_epi32(static_cast<int>(value));
  const uint8_t* whole = srow + (sbit >> 3);
  const unsigned flip = kOnes ? 0u : 0xFFFFu;
  auto byteAt = [&](int i) -> unsigned { return kWholeBytes ? whole[i >> 3] : Bits8(srow, sbit + i, rowBytes); };
  int i = 0;
  if constexpr (kWholeBytes) {
    // Stretches of 64 pixels the source leaves alone are passed over whole.
    for (; i + 64 <= n; i += 64) {
      uint64_t w;
      std::memcpy(&w, whole + (i >> 3), sizeof w);
      if (w == (kOnes ? 0 : ~uint64_t{0})) continue;
      for (int k = 0; k < 64; k += 16) {
        const uint8_t* b = whole + ((i + k) >> 3);
        const unsigned m = (kReversed.v[b[0]] | unsigned{kReversed.v[b[1]]} << 8) ^ flip;
        _mm512_mask_storeu_epi32(d + i + k, static_cast<__mmask16>(m), v);
      }
    }
  }
  for (; i < n; i += 16) {
    const unsigned hi = i + 8 < n ? unsigned{kReversed.v[byteAt(i + 8)]} << 8 : 0u;
    unsigned m = (kReversed.v[byteAt(i)] | hi) ^ flip;
    if (n - i < 16) m &= (1u << (n - i)) - 1;
    _mm512_mask_storeu_epi32(d + i, static_cast<__mmask16>(m), v);
  }
}

template <bool kOnes>
void StoreThroughBitsAvx512(uint32_t* d, const uint8_t* srow, int64_t sbit, int64_t rowBytes, int n,
                            uint32_t value) {
  if (sbit & 7)
    StoreThroughBitsAvx512<kOnes, false>(d, srow, sbit, rowBytes, n, value);
  else
    StoreThroughBitsAvx512<kOnes, true>(d, srow, sbit, rowBytes, n, value);
}

__attribute__((target("avx2"))) void ExpandRowAvx2(uint32_t* d, const uint8_t* srow, int64_t sbit,
                                                   int64_t rowBytes, int n, DestFn f0, DestFn f1, uint32_t keep) {
  const bool identity0 = f0.x == 0 && f0.m == keep, identity1 = f1.x == 0 && f1.m == keep;
  if (gMonoShortcut >= 3 && HasAvx512()) {
    if (identity0 && f1.m == 0) return StoreThroughBitsAvx512<true>(d, srow, sbit, rowBytes, n, f1.x);
    if (identity1 && f0.m == 0) return StoreThroughBitsAvx512<false>(d, srow, sbit, rowBytes, n, f0.x);
  }
  Avx2Fns f;
  f.m0 = _mm256_set1_epi32(static_cast<int>(f0.m));
  f.dm = _mm256_set1_epi32(static_cast<int>(f0.m ^ f1.m));
  f.x0 = _mm256_set1_epi32(static_cast<int>(f0.x));
  f.dx = _mm256_set1_epi32(static_cast<int>(f0.x ^ f1.x));
  f.x1 = _mm256_set1_epi32(static_cast<int>(f1.x));
  int i;
  if (identity0 && f1.m == 0)
    i = ExpandGroupsAvx2<1>(d, srow, sbit, rowBytes, n, f);
  else if (identity1 && f0.m == 0)
    i = ExpandGroupsAvx2<2>(d, srow, sbit, rowBytes, n, f);
  else if (f0.m == 0 && f1.m == 0)
    i = ExpandGroupsAvx2<3>(d, srow, sbit, rowBytes, n, f);
  else
    i = ExpandGroupsAvx2<0>(d, srow, sbit, rowBytes, n, f);
  for (; i < n; i++) {
    const bool b = (srow[(sbit + i) >> 3] >> (7 - ((sbit + i) & 7))) & 1;
    const DestFn& g = b ? f1 : f0;
    d[i] = (d[i] & g.m) ^ g.x;
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

void SetMonoSourceShortcut(int level) { gMonoShortcut = level; }

bool PaintMonoSourceRow(Surface& dst, int y, int x1, int x2, uint8_t rop, const Pattern& p, const Source& s) {
  if (!gMonoShortcut || !s.s || s.tiled || s.s->bpp != 1 || x1 >= x2) return false;
  uint32_t s0, s1;
  if (s.kind == 0) {
    s0 = 0;
    s1 = 1;
  } else if (s.kind == 1 && s.lut.size() >= 2) {
    s0 = s.lut[0];
    s1 = s.lut[1];
  } else {
    return false;
  }
  uint32_t pv = 0;
  if (RopUsesPattern(rop) && !p.none) {
    if (p.tiled) return false;
    pv = p.solid;
  }
  const Surface& src = *s.s;
  const uint8_t* srow = src.Row(y + s.dy);
  const int64_t rowBytes = (static_cast<int64_t>(src.width) + 7) / 8;
  const int64_t sbit = int64_t{x1} + s.dx;
  const int n = x2 - x1;
  const uint32_t mask = dst.pixMask;
  uint8_t* row = dst.Row(y);
  switch (dst.bpp) {
    case 32: {
      uint32_t* d = reinterpret_cast<uint32_t*>(row) + x1;
      const DestFns fns = FnsOf(rop, pv, s0, s1, mask);
      const DestFn f0 = fns.f0, f1 = fns.f1;
      // Display pixels never hold bits beyond their mask (every write keeps
      // to it), so leaving one alone keeps it as the general code would;
      // pixels of other surfaces are rewritten within their mask.
      const uint32_t keep = dst.device ? mask : ~0u;
#if defined(__x86_64__)
      if (gMonoShortcut >= 2 && HasAvx2()) {
        ExpandRowAvx2(d, srow, sbit, rowBytes, n, f0, f1, keep);
        return true;
      }
#endif
      ExpandRow(d, srow, sbit, rowBytes, n, f0, f1, keep);
      return true;
    }
    case 8: {
      const DestFns fns = FnsOf(rop, pv, s0, s1, mask & 0xFF);
      ExpandRow(row + x1, srow, sbit, rowBytes, n, fns.f0, fns.f1, 0xFFu);
      return true;
    }
    case 1: {
      if (!(mask & 1)) return false;
      // Eight destination pixels at a time, bit by bit the same functions.
      const unsigned p8 = (pv & 1) ? 0xFF : 0;
      const unsigned one8 = (s1 & 1) ? 0xFF : 0, zero8 = (s0 & 1) ? 0xFF : 0;
      for (int x = x1; x < x2;) {
        const int bit = x & 7;
        const int take = std::min(8 - bit, x2 - x);
        const unsigned edge = (0xFFu >> bit) & (0xFFu << (8 - bit - take)) & 0xFF;
        const unsigned raw = (Bits8(srow, sbit + (x - x1), rowBytes) >> bit) & 0xFF;
        const unsigned sv = ((raw & one8) | (~raw & zero8)) & 0xFF;
        uint8_t& d = row[x >> 3];
        const unsigned r = Rop3Apply(rop, p8, sv, d) & 0xFF;
        d = static_cast<uint8_t>((d & ~edge) | (r & edge));
        x += take;
      }
      return true;
    }
    default: return false;
  }
}

bool PaintMonoSourceRows(Surface& dst, int y1, int y2, int x1, int x2, uint8_t rop, const Pattern& p,
                         const Source& s) {
  if (y1 >= y2) return true;
  if (dst.bpp != 32 || s.s == &dst || !gMonoShortcut || !s.s || s.tiled || s.s->bpp != 1 || x1 >= x2 ||
      s.kind != 1 || s.lut.size() < 2) {
    // Rows one at a time: what one row takes, the others take as well.
    for (int y = y1; y < y2; ++y)
      if (!PaintMonoSourceRow(dst, y, x1, x2, rop, p, s)) return false;
    return true;
  }
  uint32_t pv = 0;
  if (RopUsesPattern(rop) && !p.none) {
    if (p.tiled) return false;
    pv = p.solid;
  }
  // PaintMonoSourceRow's 32-bit rows with what they work out once for all
  // the rows.
  const Surface& src = *s.s;
  const int64_t rowBytes = (static_cast<int64_t>(src.width) + 7) / 8;
  const int64_t sbit = int64_t{x1} + s.dx;
  const int n = x2 - x1;
  const uint32_t mask = dst.pixMask;
  const DestFns fns = FnsOf(rop, pv, s.lut[0], s.lut[1], mask);
  const DestFn f0 = fns.f0, f1 = fns.f1;
  const uint32_t keep = dst.device ? mask : ~0u;
  const bool identity0 = f0.x == 0 && f0.m == keep, identity1 = f1.x == 0 && f1.m == keep;
  const ptrdiff_t stride = dst.stride, sstride = src.stride;
  uint8_t* row = dst.Row(y1) + static_cast<ptrdiff_t>(x1) * 4;
  const uint8_t* srow = src.Row(y1 + s.dy);
  // The rows two ahead are asked for, as the row loops of the painter do.
  const size_t bytes = static_cast<size_t>(n) * 4;
  const bool prefetch = bytes <= 8192;
  auto ahead = [&](int k) {
    if (prefetch && k > 2)
      for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(row + 2 * stride + o, 1);
  };
#if defined(__x86_64__)
  if (gMonoShortcut >= 3 && HasAvx2() && HasAvx512() && ((identity0 && f1.m == 0) || (identity1 && f0.m == 0))) {
    const bool ones = identity0 && f1.m == 0;
    const uint32_t value = ones ? f1.x : f0.x;
    for (int k = y2 - y1; k > 0; --k, row += stride, srow += sstride) {
      ahead(k);
      uint32_t* d = reinterpret_cast<uint32_t*>(row);
      if (ones)
        StoreThroughBitsAvx512<true>(d, srow, sbit, rowBytes, n, value);
      else
        StoreThroughBitsAvx512<false>(d, srow, sbit, rowBytes, n, value);
    }
    return true;
  }
  if (gMonoShortcut >= 2 && HasAvx2()) {
    for (int k = y2 - y1; k > 0; --k, row += stride, srow += sstride) {
      ahead(k);
      ExpandRowAvx2(reinterpret_cast<uint32_t*>(row), srow, sbit, rowBytes, n, f0, f1, keep);
    }
    return true;
  }
#endif
  for (int k = y2 - y1; k > 0; --k, row += stride, srow += sstride) {
    ahead(k);
    ExpandRow(reinterpret_cast<uint32_t*>(row), srow, sbit, rowBytes, n, f0, f1, keep);
  }
  return true;
}

}  // namespace xtgdi
