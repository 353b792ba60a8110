// Row kernels for the conversions blits meet most: pixels whose channels are
// whole bytes moved between 24- and 32-bit layouts, and monochrome bits
// expanded into two colours. Vector forms where the processor has them;
// each gives exactly what its scalar loop gives.
#include <algorithm>
#include <cstring>

#include "platform/win32/gdi/gdi_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define XT_X86 1
#endif

namespace xtgdi {

namespace {

uint32_t ShuffleScalar(const uint8_t* in, const ByteShuffle& sh) {
  uint32_t v = 0;
  for (int k = 0; k < 4; k++)
    if (sh.from[k] != kNoByte) v |= uint32_t{in[sh.from[k]]} << (8 * k);
  return v;
}

void ShuffleRowScalar(uint8_t* d, int dBytes, const uint8_t* s, int sBytes, int n, const ByteShuffle& sh,
                      uint32_t mask) {
  for (int i = 0; i < n; i++, d += dBytes, s += sBytes) {
    uint32_t v = ShuffleScalar(s, sh) & mask;
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
    if (dBytes == 4) d[3] = static_cast<uint8_t>(v >> 24);
  }
}

#ifdef XT_X86
bool HaveSsse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// The byte-selection control of four pixels at a time.
__m128i Control(int dBytes, int sBytes, const ByteShuffle& sh) {
  alignas(16) uint8_t c[16];
  std::memset(c, 0x80, sizeof c);
  for (int j = 0; j < 4; j++)
    for (int k = 0; k < dBytes; k++)
      if (sh.from[k] != kNoByte) c[dBytes * j + k] = static_cast<uint8_t>(sBytes * j + sh.from[k]);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(c));
}

// Returns how many pixels were done (the rest is left to the scalar loop);
// ctl is Control (dBytes, sBytes, the shuffle).
__attribute__((target("ssse3"))) int ShuffleRowSsse3(uint8_t* d, int dBytes, const uint8_t* s, int sBytes, int n,
                                                      __m128i ctl, uint32_t mask) {
  int i = 0;
  if (dBytes == 4) {
    const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
    // A 16-byte load of 24-bit pixels reads 4 bytes past the fourth pixel.
    const int stop = sBytes == 4 ? n - 4 : n - 6;
    for (; i <= stop; i += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + sBytes * i));
      v = _mm_and_si128(_mm_shuffle_epi8(v, ctl), m);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
    }
    return i;
  }
  if (mask != 0xFFFFFF) return 0;
  // 24-bit output: a 16-byte store spills 4 bytes that the next pixels overwrite.
  const int stop = n - 6;
  for (; i <= stop; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + sBytes * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i), _mm_shuffle_epi8(v, ctl));
  }
  return i;
}

bool HaveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// 32-bit pixels to 32-bit pixels, eight at a time (the control of four
// serves both halves); returns how many were done.
__attribute__((target("avx2"))) int ShuffleRow32Avx2(uint8_t* d, const uint8_t* s, int n, __m128i ctl,
                                                      uint32_t mask) {
  const __m256i c = _mm256_broadcastsi128_si256(ctl);
  const __m256i m = _mm256_set1_epi32(static_cast<int>(mask));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_and_si256(_mm256_shuffle_epi8(v, c), m));
  }
  return i;
}
#endif

// Byte k of entry b is 0xFF when bit 7 - k of b is set.
struct Spread {
  uint64_t v[256];
  Spread() {
    for (int b = 0; b < 256; b++) {
      uint64_t m = 0;
      for (int k = 0; k < 8; k++)
        if (b & (0x80 >> k)) m |= uint64_t{0xFF} << (8 * k);
      v[b] = m;
    }
  }
};
const Spread& SpreadTable() {
  static const Spread t;
  return t;
}

inline uint32_t Bit(const uint8_t* bits, int x) { return (bits[x >> 3] >> (7 - (x & 7))) & 1; }

}  // namespace

uint32_t ShufflePixel(uint32_t v, const ByteShuffle& sh) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return ShuffleScalar(b, sh);
}

void ShuffleRow(uint8_t* d, int dBytes, const uint8_t* s, int sBytes, int n, const ByteShuffle& sh, uint32_t mask) {
  int done = 0;
#ifdef XT_X86
  if (HaveSsse3() && n >= 8) {
    // Callers paint row after row with one shuffle: the control made for
    // the last one serves again.
    thread_local uint64_t lastKey = ~uint64_t{0};
    thread_local __m128i lastCtl;
    uint64_t key = uint64_t{static_cast<uint8_t>(dBytes)} | uint64_t{static_cast<uint8_t>(sBytes)} << 8;
    for (int k = 0; k < 4; k++) key |= uint64_t{sh.from[k]} << (16 + 8 * k);
    if (key != lastKey) {
      lastCtl = Control(dBytes, sBytes, sh);
      lastKey = key;
    }
    done = ShuffleRowSsse3(d, dBytes, s, sBytes, n, lastCtl, mask);
  }
#endif
  ShuffleRowScalar(d + static_cast<ptrdiff_t>(dBytes) * done, dBytes, s + static_cast<ptrdiff_t>(sBytes) * done, sBytes,
                   n - done, sh, mask);
}

void ShuffleRows(uint8_t* d, ptrdiff_t dStride, int dBytes, const uint8_t* s, ptrdiff_t sStride, int sBytes, int n,
                 int rows, const ByteShuffle& sh, uint32_t mask) {
#ifdef XT_X86
  if (HaveSsse3() && n >= 8) {
    // The selection control is made once for all the rows.
    const __m128i ctl = Control(dBytes, sBytes, sh);
    const bool wide = dBytes == 4 && sBytes == 4 && HaveAvx2();
    for (int r = 0; r < rows; r++, d += dStride, s += sStride) {
      int done = wide ? ShuffleRow32Avx2(d, s, n, ctl, mask) : 0;
      done += ShuffleRowSsse3(d + 4 * done, dBytes, s + 4 * done, sBytes, n - done, ctl, mask);
      ShuffleRowScalar(d + static_cast<ptrdiff_t>(dBytes) * done, dBytes, s + static_cast<ptrdiff_t>(sBytes) * done,
                       sBytes, n - done, sh, mask);
    }
    return;
  }
#endif
  for (int r = 0; r < rows; r++, d += dStride, s += sStride) ShuffleRowScalar(d, dBytes, s, sBytes, n, sh, mask);
}

#ifdef XT_X86
// The pixels of byte b (its bit 7 first), c0 where a bit is clear and
// c0 ^ flip where set.
__attribute__((target("avx2"))) inline __m256i ExpandByte32Avx2(uint8_t b, __m256i zero, __m256i flip) {
  const __m256i bits = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
  const __m256i set = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(b), bits), bits);
  return _mm256_xor_si256(zero, _mm256_and_si256(flip, set));
}

// The first k pixels of byte b stored (all eight when k is 8 or more): the
// bytes at the row's ends are read only for the pixels that lie in the
// row. Plain stores of four, two and one pixels, since a masked store costs
// more than all three on some processors.
__attribute__((target("avx2"))) inline void ExpandPart32Avx2(uint32_t* d, uint8_t b, int k, __m256i zero,
                                                             __m256i flip) {
  const __m256i v = ExpandByte32Avx2(b, zero, flip);
  if (k >= 8) return _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  __m128i part = _mm256_castsi256_si128(v);
  if (k & 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), part);
    part = _mm256_extracti128_si256(v, 1);
    d += 4;
  }
  if (k & 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), part);
    part = _mm_srli_si128(part, 8);
    d += 2;
  }
  if (k & 1) *d = static_cast<uint32_t>(_mm_cvtsi128_si32(part));
}

__attribute__((target("avx2"))) void ExpandBitsRow32Avx2(uint32_t* d, const uint8_t* bits, int sx, int n,
                                                         uint32_t c0, uint32_t c1) {
  const __m256i zero = _mm256_set1_epi32(static_cast<int>(c0));
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(c0 ^ c1));
  const uint8_t* b = bits + (sx >> 3);
  int i = 0;
  if (const int o = sx & 7) {
    i = std::min(8 - o, n);
    ExpandPart32Avx2(d, static_cast<uint8_t>(*b++ << o), i, zero, flip);
  }
  for (; i + 16 <= n; i += 16, b += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), ExpandByte32Avx2(b[0], zero, flip));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 8), ExpandByte32Avx2(b[1], zero, flip));
  }
  for (; i < n; i += 8, b++) ExpandPart32Avx2(d + i, *b, n - i, zero, flip);
}
#endif

void ExpandBitsRow32(uint32_t* d, const uint8_t* bits, int sx, int n, uint32_t c0, uint32_t c1) {
#ifdef XT_X86
  if (n > 0 && HaveAvx2()) return ExpandBitsRow32Avx2(d, bits, sx, n, c0, c1);
#endif
  int i = 0;
  for (; i < n && ((sx + i) & 7); i++) d[i] = Bit(bits, sx + i) ? c1 : c0;
  const uint8_t* b = bits + ((sx + i) >> 3);
#ifdef XT_X86
  const __m128i zero = _mm_set1_epi32(static_cast<int>(c0));
  const __m128i flip = _mm_set1_epi32(static_cast<int>(c0 ^ c1));
  const __m128i hiBits = _mm_set_epi32(0x10, 0x20, 0x40, 0x80), loBits = _mm_set_epi32(1, 2, 4, 8);
  for (; i + 8 <= n; i += 8, b++) {
    __m128i v = _mm_set1_epi32(*b);
    __m128i h = _mm_cmpeq_epi32(_mm_and_si128(v, hiBits), hiBits);
    __m128i l = _mm_cmpeq_epi32(_mm_and_si128(v, loBits), loBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_xor_si128(zero, _mm_and_si128(flip, h)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), _mm_xor_si128(zero, _mm_and_si128(flip, l)));
  }
#else
  for (; i + 8 <= n; i += 8, b++)
    for (int k = 0; k < 8; k++) d[i + k] = (*b >> (7 - k)) & 1 ? c1 : c0;
#endif
  for (; i < n; i++) d[i] = Bit(bits, sx + i) ? c1 : c0;
}

void ExpandBitsRow8(uint8_t* d, const uint8_t* bits, int sx, int n, uint8_t c0, uint8_t c1) {
  int i = 0;
  for (; i < n && ((sx + i) & 7); i++) d[i] = Bit(bits, sx + i) ? c1 : c0;
  const uint64_t zero = uint64_t{c0} * 0x0101010101010101ull, flip = uint64_t{static_cast<uint8_t>(c0 ^ c1)} * 0x0101010101010101ull;
  const Spread& t = SpreadTable();
  const uint8_t* b = bits + ((sx + i) >> 3);
  for (; i + 8 <= n; i += 8, b++) {
    uint64_t v = zero ^ (flip & t.v[*b]);
    std::memcpy(d + i, &v, 8);
  }
  for (; i < n; i++) d[i] = Bit(bits, sx + i) ? c1 : c0;
}

}  // namespace xtgdi
