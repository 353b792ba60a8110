// The device hooks of the drawing requests, the copy-batch flag, and the
// pixel byte swaps of Z images.
#include "core/protocol/draw_device.h"

#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

DrawDeviceHooks gDrawDevice;
bool CopyBatchingOn = false;

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Byte selections of sixteen pixels (48 bytes, three vectors) at a time:
// output vector k takes from input vector s the bytes kSwap24[k][s] names
// (0x80: none). Pixels cross the vectors, so each output is put together
// from its own input and the neighbours'; nothing is loaded where the step
// stores, which would stall the loads behind the stores.
struct Swap24Masks {
  alignas(16) uint8_t m[3][3][16];
  Swap24Masks() {
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 16; ++j) {
        int g = 16 * k + j, from = 3 * (g / 3) + 2 - g % 3;
        for (int v = 0; v < 3; ++v) m[k][v][j] = from / 16 == v ? static_cast<uint8_t>(from % 16) : 0x80;
      }
  }
};

__attribute__((target("ssse3"))) uint64_t SwapPixels24Ssse3(uint8_t* p, uint64_t n) {
  static const Swap24Masks masks;
  auto mask = [](int k, int v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(masks.m[k][v])); };
  const __m128i m00 = mask(0, 0), m01 = mask(0, 1), m10 = mask(1, 0), m11 = mask(1, 1), m12 = mask(1, 2),
                m21 = mask(2, 1), m22 = mask(2, 2);
  uint64_t i = 0;
  for (; i + 16 <= n; i += 16, p += 48) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
    __m128i o1 =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)), _mm_shuffle_epi8(c, m12));
    __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), o2);
  }
  return i;
}
#endif

}  // namespace

void SwapPixels24(uint8_t* p, uint64_t n) {
  uint64_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) i = SwapPixels24Ssse3(p, n);
#endif
  for (p += 3 * i; i < n; ++i, p += 3) std::swap(p[0], p[2]);
}
