// Rows of block transfers from 1-bit sources (text masks, glyphs, planes).
// Each source bit picks one of two source pixels, so with a solid pattern
// (or none) the raster operation is one of two functions of the destination
// pixel, each of the form (d & m) ^ x, chosen bit by bit.
#include <cstring>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

namespace {

bool gMonoShortcut = true;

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

using U32x8 = uint32_t __attribute__((vector_size(32)));

// Byte b's bits as eight lanes of all ones or all zeros, the first pixel's first.
struct Lanes {
  U32x8 v[256];
  Lanes() {
    for (unsigned b = 0; b < 256; b++)
      for (int k = 0; k < 8; k++) v[b][k] = (b & (0x80u >> k)) ? ~0u : 0u;
  }
};
const Lanes kLanes;

// Eight pixels from the source byte b: each one (d & m) ^ x with the
// function its bit picks.
template <bool kReadsDest>
inline void Expand8(uint32_t* q, unsigned b, DestFn f0, DestFn f1) {
  const U32x8 zero = {};
  const U32x8 sel = kLanes.v[b];
  const U32x8 x = (zero + f0.x) ^ ((zero + (f0.x ^ f1.x)) & sel);
  U32x8 d;
  if constexpr (kReadsDest) {
    std::memcpy(&d, q, sizeof d);
    d = (d & ((zero + f0.m) ^ ((zero + (f0.m ^ f1.m)) & sel))) ^ x;
  } else {
    d = x;
  }
  std::memcpy(q, &d, sizeof d);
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

template <bool kReadsDest>
inline void Expand8(uint8_t* q, unsigned b, DestFn f0, DestFn f1) {
  const uint64_t ones = 0x0101010101010101ull;
  const uint64_t sel = kSpread.v[b];
  const uint64_t x = (f0.x & 0xFF) * ones ^ (((f0.x ^ f1.x) & 0xFF) * ones & sel);
  uint64_t d = x;
  if constexpr (kReadsDest) {
    std::memcpy(&d, q, sizeof d);
    const uint64_t m = (f0.m & 0xFF) * ones ^ (((f0.m ^ f1.m) & 0xFF) * ones & sel);
    d = (d & m) ^ x;
  }
  std::memcpy(q, &d, sizeof d);
}

// `keep`: the bits of a pixel that a function leaving it alone must keep;
// the pixels a source byte of all 0s (or all 1s) leaves alone are skipped.
template <typename Pixel, bool kReadsDest>
int ExpandBytes(Pixel* d, const uint8_t* srow, int64_t sbit, int64_t rowBytes, int n, DestFn f0, DestFn f1,
                uint32_t keep) {
  const bool identity0 = f0.x == 0 && f0.m == keep, identity1 = f1.x == 0 && f1.m == keep;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const unsigned b = Bits8(srow, sbit + i, rowBytes);
    // Common in masks: eight pixels that the source leaves alone.
    if ((b == 0 && identity0) || (b == 0xFF && identity1)) continue;
    Expand8<kReadsDest>(d + i, b, f0, f1);
  }
  return i;
}

template <typename Pixel>
void ExpandRow(Pixel* d, const uint8_t* srow, int64_t sbit, int64_t rowBytes, int n, DestFn f0, DestFn f1,
               uint32_t keep) {
  // Copies and fills through the mask need not read what they replace.
  int i = f0.m == 0 && f1.m == 0 ? ExpandBytes<Pixel, false>(d, srow, sbit, rowBytes, n, f0, f1, keep)
                                 : ExpandBytes<Pixel, true>(d, srow, sbit, rowBytes, n, f0, f1, keep);
  for (; i < n; i++) {
    const bool b = (srow[(sbit + i) >> 3] >> (7 - ((sbit + i) & 7))) & 1;
    const DestFn& f = b ? f1 : f0;
    d[i] = static_cast<Pixel>((d[i] & f.m) ^ f.x);
  }
}

}  // namespace

void SetMonoSourceShortcut(bool on) { gMonoShortcut = on; }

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
    case 32:
      // Display pixels never hold bits beyond their mask (every write keeps
      // to it), so leaving one alone keeps it as the general code would;
      // pixels of other surfaces are rewritten within their mask.
      ExpandRow(reinterpret_cast<uint32_t*>(row) + x1, srow, sbit, rowBytes, n, FnOf(rop, pv, s0, mask),
                FnOf(rop, pv, s1, mask), dst.device ? mask : ~0u);
      return true;
    case 8:
      ExpandRow(row + x1, srow, sbit, rowBytes, n, FnOf(rop, pv, s0, mask & 0xFF), FnOf(rop, pv, s1, mask & 0xFF),
                0xFFu);
      return true;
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

}  // namespace xtgdi
