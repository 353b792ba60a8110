// The raster-operation engine. A generic path fetches destination, pattern
// and source pixels of a row into buffers, combines them with one of 256
// combiners and stores the row; specialised loops take the common cases
// (fills, XOR and inversion with a solid pattern, same-format copies) at
// 8 and 32 bits per pixel.
#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/win32/gdi/gdi_internal.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __x86_64__
#include <immintrin.h>
#endif

static_assert(sizeof(wchar_t) == 4, "32-bit fills go through wmemset");

namespace xtgdi {

namespace {

constexpr int kChunk = 512;

// A two-input function of (s, d) from its truth table: bit (s << 1 | d).
template <int T>
inline uint32_t F2(uint32_t s, uint32_t d) {
  if constexpr (T == 0) return 0;
  if constexpr (T == 1) return ~(s | d);
  if constexpr (T == 2) return ~s & d;
  if constexpr (T == 3) return ~s;
  if constexpr (T == 4) return s & ~d;
  if constexpr (T == 5) return ~d;
  if constexpr (T == 6) return s ^ d;
  if constexpr (T == 7) return ~(s & d);
  if constexpr (T == 8) return s & d;
  if constexpr (T == 9) return ~(s ^ d);
  if constexpr (T == 10) return d;
  if constexpr (T == 11) return ~s | d;
  if constexpr (T == 12) return s;
  if constexpr (T == 13) return s | ~d;
  if constexpr (T == 14) return s | d;
  return ~0u;
}

// Splits on the pattern bit: the high nibble is the function where P = 1.
template <int R>
inline uint32_t Rop3(uint32_t p, uint32_t s, uint32_t d) {
  constexpr int hi = (R >> 4) & 0xF, lo = R & 0xF;
  if constexpr (hi == lo) return F2<lo>(s, d);
  if constexpr (hi == 15 && lo == 0) return p;
  if constexpr (hi == 0 && lo == 15) return ~p;
  if constexpr (hi == ((~lo) & 0xF)) return p ^ F2<lo>(s, d);
  return (p & F2<hi>(s, d)) | (~p & F2<lo>(s, d));
}

using CombineFn = void (*)(uint32_t* d, const uint32_t* p, const uint32_t* s, int n, uint32_t mask);

// Operands the code does not use are never read, so they may be null.
template <int R>
void Combine(uint32_t* d, const uint32_t* p, const uint32_t* s, int n, uint32_t mask) {
  constexpr bool usesP = ((R >> 4) & 0xF) != (R & 0xF);
  constexpr bool usesS = ((R & 0xCC) >> 2) != (R & 0x33);
  for (int i = 0; i < n; i++) {
    uint32_t pv = 0, sv = 0;
    if constexpr (usesP) pv = p[i];
    if constexpr (usesS) sv = s[i];
    d[i] = Rop3<R>(pv, sv, d[i]) & mask;
  }
}

template <size_t... I>
constexpr std::array<CombineFn, 256> MakeTable(std::index_sequence<I...>) {
  return {{&Combine<static_cast<int>(I)>...}};
}
const std::array<CombineFn, 256>& Combiners() {
  static const std::array<CombineFn, 256> t = MakeTable(std::make_index_sequence<256>{});
  return t;
}

inline int Mod(int64_t v, int m) {
  int64_t r = v % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

void FillPattern(const Pattern& p, int y, int x, int n, uint32_t* out) {
  if (!p.tiled) {
    std::fill_n(out, n, p.solid);
    return;
  }
  const uint32_t* row = p.pix.data() + static_cast<size_t>(Mod(y - static_cast<int64_t>(p.oy), p.h)) * p.w;
  int px = Mod(x - static_cast<int64_t>(p.ox), p.w);
  int i = 0;
  while (i < n) {
    int run = std::min(n - i, p.w - px);
    std::memcpy(out + i, row + px, sizeof(uint32_t) * run);
    i += run;
    px = 0;
  }
}

void FillPaintMask(const Pattern& p, int y, int x, int n, uint8_t* out) {
  const uint8_t* row = p.paint.data() + static_cast<size_t>(Mod(y - static_cast<int64_t>(p.oy), p.h)) * p.w;
  int px = Mod(x - static_cast<int64_t>(p.ox), p.w);
  for (int i = 0; i < n; i++) {
    out[i] = row[px];
    if (++px == p.w) px = 0;
  }
}

uint32_t ConvertOne(const Source& s, const Surface& dst, uint32_t v) {
  switch (s.kind) {
    case 1: return v < s.lut.size() ? s.lut[v] : 0;
    case 2: return RgbToPixel(dst, PixelToRgb(*s.s, v));
    case 3: return v == s.monoBk ? 1 : 0;
    case 4: return ShufflePixel(v, s.shuffle);
    default: return v;
  }
}

void FetchSource(const Source& s, const Surface& dst, int y, int x, int n, uint32_t* out) {
  if (s.tiled) {
    int sy = Mod(y - static_cast<int64_t>(s.oy), s.ph);
    int sx = Mod(x - static_cast<int64_t>(s.ox), s.pw);
    int i = 0;
    while (i < n) {
      int run = std::min(n - i, s.pw - sx);
      FetchRow(*s.s, sx, sy, run, out + i);
      i += run;
      sx = 0;
    }
  } else {
    FetchRow(*s.s, x + s.dx, y + s.dy, n, out);
  }
  switch (s.kind) {
    case 0: return;
    case 1: {
      const uint32_t* lut = s.lut.data();
      const size_t size = s.lut.size();
      for (int i = 0; i < n; i++) out[i] = out[i] < size ? lut[out[i]] : 0;
      return;
    }
    case 2: {
      uint32_t lastIn = 0, lastOut = ConvertOne(s, dst, 0);
      for (int i = 0; i < n; i++) {
        if (out[i] != lastIn) {
          lastIn = out[i];
          lastOut = ConvertOne(s, dst, lastIn);
        }
        out[i] = lastOut;
      }
      return;
    }
    case 3:
      for (int i = 0; i < n; i++) out[i] = out[i] == s.monoBk ? 1 : 0;
      return;
    case 4:
      for (int i = 0; i < n; i++) out[i] = ShufflePixel(out[i], s.shuffle);
      return;
    default:
      for (int i = 0; i < n; i++) out[i] = ConvertOne(s, dst, out[i]);
  }
}

bool gFastPaths = true;

// Plain moves of `rows` rows of `bytes` bytes from the first row's start
// (the last one's when the steps are negative): nothing but the library's
// move per row, or one move of the whole block when the rows lie back to
// back on both sides (the move copies overlapping blocks as if through a
// copy aside, which is what the row order gives too).
void MoveRows(uint8_t* d, const uint8_t* in, ptrdiff_t ds, ptrdiff_t ss, size_t bytes, size_t rows) {
  const ptrdiff_t row = static_cast<ptrdiff_t>(bytes);
  if ((ds == row && ss == row) || (ds == -row && ss == -row)) {
    const ptrdiff_t back = ds < 0 ? static_cast<ptrdiff_t>(rows - 1) * row : 0;
    std::memmove(d - back, in - back, bytes * rows);
    return;
  }
  for (size_t k = rows; k > 0; k--, d += ds, in += ss) std::memmove(d, in, bytes);
}

template <typename T, int R>
void SolidOp(uint8_t* row, int x, int n, uint32_t p, uint32_t mask) {
  T* d = reinterpret_cast<T*>(row) + x;
  for (int i = 0; i < n; i++) d[i] = static_cast<T>(Rop3<R>(p, 0, d[i]) & mask);
}
using SolidFn = void (*)(uint8_t* row, int x, int n, uint32_t p, uint32_t mask);
template <typename T, size_t... I>
constexpr std::array<SolidFn, 256> MakeSolidTable(std::index_sequence<I...>) {
  return {{&SolidOp<T, static_cast<int>(I)>...}};
}
const std::array<SolidFn, 256>& SolidOps32() {
  static const std::array<SolidFn, 256> t = MakeSolidTable<uint32_t>(std::make_index_sequence<256>{});
  return t;
}
const std::array<SolidFn, 256>& SolidOps8() {
  static const std::array<SolidFn, 256> t = MakeSolidTable<uint8_t>(std::make_index_sequence<256>{});
  return t;
}

inline void Fill32(uint32_t* d, int n, uint32_t v) {
#ifdef __SSE2__
  // Short rows in 16-byte stores, the last one overlapping; long ones
  // through the C library's fill.
  if (n >= 4 && n <= 32) {
    const __m128i x = _mm_set1_epi32(static_cast<int>(v));
    for (int i = 0; i + 4 < n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), x);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 4), x);
    return;
  }
#endif
  if (n < 4) {
    for (int i = 0; i < n; i++) d[i] = v;
    return;
  }
  std::wmemset(reinterpret_cast<wchar_t*>(d), static_cast<wchar_t>(v), static_cast<size_t>(n));
}

// n pixels moved with the format's mask, first to last (right when the
// source is the same row at or after the destination).
inline void MoveMasked32(uint32_t* d, const uint32_t* in, int n, uint32_t m) {
  int i = 0;
#ifdef __SSE2__
  // Each step loads before it stores, as the scalar loop reads a pixel
  // before it writes it.
  const __m128i mm = _mm_set1_epi32(static_cast<int>(m));
  for (; i + 8 <= n; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_and_si128(a, mm));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), _mm_and_si128(b, mm));
  }
  for (; i + 4 <= n; i += 4) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_and_si128(a, mm));
  }
#endif
  // (Pixels are read and written whole, at any alignment: a caller's rows
  // need not be aligned.)
  for (; i < n; i++) {
    uint32_t v;
    std::memcpy(&v, in + i, sizeof v);
    v &= m;
    std::memcpy(d + i, &v, sizeof v);
  }
}

// Bits [x, x + n) of a monochrome row set to v (0 or 1).
void Fill1(uint8_t* row, int x, int n, uint32_t v) {
  int end = x + n;
  uint8_t fill = v ? 0xFF : 0;
  int b0 = x >> 3, b1 = (end - 1) >> 3;
  uint8_t m0 = static_cast<uint8_t>(0xFF >> (x & 7)), m1 = static_cast<uint8_t>(0xFF << (7 - ((end - 1) & 7)));
  if (b0 == b1) {
    uint8_t m = m0 & m1;
    row[b0] = static_cast<uint8_t>((row[b0] & ~m) | (fill & m));
    return;
  }
  row[b0] = static_cast<uint8_t>((row[b0] & ~m0) | (fill & m0));
  if (b1 > b0 + 1) std::memset(row + b0 + 1, fill, static_cast<size_t>(b1 - b0 - 1));
  row[b1] = static_cast<uint8_t>((row[b1] & ~m1) | (fill & m1));
}

// One row operation with everything that does not depend on the row
// decided up front: a specialised loop for the common cases, the general
// fetch-combine-store path for the rest.
struct RowPainter {
  enum class Path : uint8_t {
    General,
    Fill32,
    Fill8,
    Fill1,
    Solid32,
    Solid8,
    Move,        // same format, no conversion
    MoveMask32,  // same format from memory the caller writes: masked
    Expand1To32,
    Expand1To8,
    Lut8To32,
    Shuffle,  // 24 and 32 bits, whole-byte channels
    Tile32,
    TileMove,  // a tiled source of the same format
  };
  Surface& dst;
  uint8_t rop;
  const Pattern& p;
  Path path = Path::General;
  bool useP, useS, useD, masked, needP, needS, solidP;
  uint32_t mask;
  uint32_t value = 0;  // the fill, or the solid pattern
  uint32_t c0 = 0, c1 = 0;
  SolidFn solid = nullptr;
  CombineFn fn;
  bool mono = false;  // a 1-bit source the row code of its own may take

  RowPainter(Surface& d, uint8_t r, const Pattern& pat, const Source* s) : dst(d), rop(r), p(pat) {
    needP = RopUsesPattern(rop);
    needS = RopUsesSource(rop);
    useP = needP && !p.none;
    useS = s && needS;
    useD = ((rop & 0xAA) >> 1) != (rop & 0x55);
    masked = useP && p.tiled && !p.paint.empty();
    solidP = needP && (!useP || !p.tiled);
    mask = dst.pixMask;
    fn = Combiners()[rop];
    if (!gFastPaths || masked) return;
    mono = useS && s->s && s->s->bpp == 1 && !s->tiled;
    const int bpp = dst.bpp;
    if (!useS && (!needP || solidP)) {
      uint32_t pv = useP ? p.solid : 0;
      if (!useD) {
        uint32_t sv = 0, v = 0;
        fn(&v, &pv, &sv, 1, mask);
        value = v;
        path = bpp == 32 ? Path::Fill32 : bpp == 8 ? Path::Fill8 : bpp == 1 ? Path::Fill1 : Path::General;
      } else if (bpp == 32 || bpp == 8) {
        value = pv;
        solid = bpp == 32 ? SolidOps32()[rop] : SolidOps8()[rop];
        path = bpp == 32 ? Path::Solid32 : Path::Solid8;
      }
      return;
    }
    if (rop == 0xF0 && useP && p.tiled && bpp == 32) {
      path = Path::Tile32;
      return;
    }
    if (!useS || rop != 0xCC) return;
    const Surface& ss = *s->s;
    if (s->tiled) {
      if (s->kind == 0 && ss.bpp == bpp && bpp >= 8 && !(ss.raw && (bpp == 16 || bpp == 32))) path = Path::TileMove;
      return;
    }
    if (s->kind == 0 && ss.bpp == bpp && bpp >= 8) {
      // Memory a caller writes may hold bits the format does not have.
      path = ss.raw && (bpp == 16 || bpp == 32) ? (bpp == 32 ? Path::MoveMask32 : Path::General) : Path::Move;
      return;
    }
    if (s->kind == 4 && (bpp == 24 || bpp == 32) && (ss.bpp == 24 || ss.bpp == 32)) {
      path = Path::Shuffle;
    } else if (bpp == 32) {
      if (ss.bpp == 1 && s->kind == 1 && s->lut.size() >= 2) {
        c0 = s->lut[0] & mask, c1 = s->lut[1] & mask;
        path = Path::Expand1To32;
      } else if (ss.bpp == 8 && s->kind == 1 && s->lut.size() >= 256) {
        path = Path::Lut8To32;
      }
    } else if (bpp == 8) {
      if (ss.bpp == 1 && s->kind == 1 && s->lut.size() >= 2) {
        c0 = s->lut[0] & mask, c1 = s->lut[1] & mask;
        path = Path::Expand1To8;
      }
    }
  }

  // The pixels [x1, x2) of row y, already clipped; s is the source of the
  // constructor or one of the same format and kind.
  void Row(int y, int x1, int x2, const Source* s) const {
    uint8_t* row = dst.Row(y);
    const int n = x2 - x1;
    switch (path) {
      case Path::Fill32: Fill32(reinterpret_cast<uint32_t*>(row) + x1, n, value); return;
      case Path::Fill8: std::memset(row + x1, static_cast<int>(value), static_cast<size_t>(n)); return;
      case Path::Fill1: Fill1(row, x1, n, value & 1); return;
      case Path::Solid32:
      case Path::Solid8: solid(row, x1, n, value, mask); return;
      case Path::Tile32: FillPattern(p, y, x1, n, reinterpret_cast<uint32_t*>(row) + x1); return;
      case Path::Move: {
        const int b = dst.bpp / 8;
        std::memmove(row + static_cast<ptrdiff_t>(x1) * b, s->s->Row(y + s->dy) + static_cast<ptrdiff_t>(x1 + s->dx) * b,
                     static_cast<size_t>(n) * b);
        return;
      }
      case Path::MoveMask32: {
        uint32_t* d = reinterpret_cast<uint32_t*>(row) + x1;
        const uint32_t* in = reinterpret_cast<const uint32_t*>(s->s->Row(y + s->dy)) + (x1 + s->dx);
        const uint32_t m = mask;
        if (s->s == &dst && in < d) {
          for (int i = n - 1; i >= 0; i--) d[i] = in[i] & m;
        } else {
          MoveMasked32(d, in, n, m);
        }
        return;
      }
      case Path::Expand1To32:
        ExpandBitsRow32(reinterpret_cast<uint32_t*>(row) + x1, s->s->Row(y + s->dy), x1 + s->dx, n, c0, c1);
        return;
      case Path::Expand1To8:
        ExpandBitsRow8(row + x1, s->s->Row(y + s->dy), x1 + s->dx, n, static_cast<uint8_t>(c0),
                       static_cast<uint8_t>(c1));
        return;
      case Path::Lut8To32: {
        uint32_t* d = reinterpret_cast<uint32_t*>(row) + x1;
        const uint8_t* in = s->s->Row(y + s->dy) + (x1 + s->dx);
        const uint32_t* lut = s->lut.data();
        const uint32_t m = mask;
        for (int i = 0; i < n; i++) d[i] = lut[in[i]] & m;
        return;
      }
      case Path::Shuffle: {
        const int db = dst.bpp / 8, sb = s->s->bpp / 8;
        ShuffleRow(row + static_cast<ptrdiff_t>(x1) * db, db, s->s->Row(y + s->dy) + static_cast<ptrdiff_t>(x1 + s->dx) * sb,
                   sb, n, s->shuffle, mask);
        return;
      }
      case Path::TileMove: {
        const int b = dst.bpp / 8;
        const uint8_t* tile = s->s->Row(Mod(y - static_cast<int64_t>(s->oy), s->ph));
        uint8_t* d = row + static_cast<ptrdiff_t>(x1) * b;
        int sx = Mod(x1 - static_cast<int64_t>(s->ox), s->pw);
        for (int i = 0; i < n;) {
          int run = std::min(n - i, s->pw - sx);
          std::memcpy(d, tile + static_cast<ptrdiff_t>(sx) * b, static_cast<size_t>(run) * b);
          d += static_cast<ptrdiff_t>(run) * b;
          i += run;
          sx = 0;
        }
        return;
      }
      case Path::General:
        if (mono && PaintMonoSourceRow(dst, y, x1, x2, rop, p, *s)) return;
        General(y, x1, x2, s);
        return;
    }
  }

  // Rows [y1, y2) of [x1, x2): the fills loop here, the rest row by row.
  void Rect(int y1, int y2, int x1, int x2, const Source* s) const {
    const int n = x2 - x1;
    switch (path) {
      case Path::Fill32: {
        uint8_t* row = dst.Row(y1) + static_cast<ptrdiff_t>(x1) * 4;
        for (int y = y1; y < y2; y++, row += dst.stride) Fill32(reinterpret_cast<uint32_t*>(row), n, value);
        return;
      }
      case Path::Fill8: {
        uint8_t* row = dst.Row(y1) + x1;
        for (int y = y1; y < y2; y++, row += dst.stride) std::memset(row, static_cast<int>(value), static_cast<size_t>(n));
        return;
      }
      case Path::Solid32:
      case Path::Solid8: {
        uint8_t* row = dst.Row(y1);
        for (int y = y1; y < y2; y++, row += dst.stride) solid(row, x1, n, value, mask);
        return;
      }
      default:
        for (int y = y1; y < y2; y++) Row(y, x1, x2, s);
    }
  }

  // Rows [y1, y2) of [x1, x2) from a source that does not repeat, bottom
  // row first when upward. Rows a page or more apart defeat the processor's
  // own prefetching, so the rows two ahead are asked for while one is done.
  // A copy within one surface reads rows it (or the copy before it) has just
  // touched, most of them still in the cache: there the requests only cost,
  // about a tenth of a large window-to-window copy. A plain move between two
  // of our own surfaces (pixmap and desktop) does not ask either: the
  // requests cost more than they save there too (x11perf's 100x100 pixmap
  // and window copies ran 2 to 12% faster without them); rows of a DIB,
  // which come from the caller's memory, are still asked for.
  void Rows(int y1, int y2, int x1, int x2, const Source& s, bool upward) const {
    if (path == Path::General && mono && !upward && s.s != &dst && PaintMonoSourceRows(dst, y1, y2, x1, x2, rop, p, s))
      return;
    const bool move = path == Path::Move;
    // Byte spans of the rows (bit-addressed rows from their first byte).
    auto span = [&](const Surface& f, int x, size_t* bytes) {
      int64_t a = int64_t{x} * f.bpp / 8, b = (int64_t{x} + (x2 - x1)) * f.bpp;
      *bytes = static_cast<size_t>((b + 7) / 8 - a);
      return static_cast<ptrdiff_t>(a);
    };
    size_t dBytes, sBytes;
    const ptrdiff_t dOff = span(dst, x1, &dBytes), sOff = span(*s.s, x1 + s.dx, &sBytes);
    const bool prefetch = dBytes <= 8192 && sBytes <= 8192 && s.s != &dst && !(move && !dst.raw && !s.s->raw);
    const int first = upward ? y2 - 1 : y1, step = upward ? -1 : 1;
    uint8_t* d = dst.Row(first) + dOff;
    const uint8_t* in = s.s->Row(first + s.dy) + sOff;
    const ptrdiff_t ds = step * dst.stride, ss = step * s.s->stride;
    // Rows closer than a page (an image's rows as the client sent them, a
    // narrow pixmap's) are one stream the processor follows by itself.
    constexpr ptrdiff_t kPage = 4096;
    const bool aheadD = prefetch && (ds >= kPage || ds <= -kPage);
    const bool aheadS = prefetch && (ss >= kPage || ss <= -kPage);
    if (move && !aheadD && !aheadS) {
      MoveRows(d, in, ds, ss, dBytes, static_cast<size_t>(y2 - y1));
      return;
    }
    constexpr int kAhead = 2;
    for (int k = y2 - y1, y = first; k > 0; k--, y += step, d += ds, in += ss) {
      if (k > kAhead) {
        if (aheadD)
          for (size_t o = 0; o < dBytes; o += 64) __builtin_prefetch(d + kAhead * ds + o, 1);
        if (aheadS)
          for (size_t o = 0; o < sBytes; o += 64) __builtin_prefetch(in + kAhead * ss + o, 0);
      }
      if (move)
        std::memmove(d, in, dBytes);
      else
        Row(y, x1, x2, &s);
    }
  }

  void General(int y, int x1, int x2, const Source* s) const {
    uint32_t pbuf[kChunk], sbuf[kChunk], dbuf[kChunk], orig[kChunk];
    uint8_t paint[kChunk];
    const bool useSrc = s && needS;
    // An operand the code needs but the call lacks (no brush, no source) is zero.
    if (solidP) std::fill_n(pbuf, std::min(kChunk, x2 - x1), useP ? p.solid : 0);
    if (needS && !useSrc) std::fill_n(sbuf, std::min(kChunk, x2 - x1), 0u);
    uint8_t* row = dst.Row(y);
    const int bpp = dst.bpp;
    // 32-bit sources of the same format are read in place (rows of one surface
    // that coincide were copied aside by the caller).
    const bool direct32 = useSrc && bpp == 32 && s->kind == 0 && !s->tiled && s->s->bpp == 32 &&
                          (s->s != &dst || s->dy != 0);
    for (int x = x1; x < x2; x += kChunk) {
      int n = std::min(kChunk, x2 - x);
      uint32_t* d;
      if (bpp == 32) {
        d = reinterpret_cast<uint32_t*>(row) + x;
      } else {
        d = dbuf;
        FetchRow(dst, x, y, n, dbuf);
      }
      if (useP && !solidP) FillPattern(p, y, x, n, pbuf);
      const uint32_t* sp = sbuf;
      if (useSrc && direct32)
        sp = reinterpret_cast<const uint32_t*>(s->s->Row(y + s->dy)) + (x + s->dx);
      else if (useSrc)
        FetchSource(*s, dst, y, x, n, sbuf);
      if (masked) {
        FillPaintMask(p, y, x, n, paint);
        std::memcpy(orig, d, sizeof(uint32_t) * n);
      }
      fn(d, pbuf, sp, n, mask);
      if (masked)
        for (int i = 0; i < n; i++)
          if (!paint[i]) d[i] = orig[i];
      if (bpp != 32) StoreRow(dst, x, y, n, d);
    }
  }
};

// The first clip rectangle whose band reaches below row y.
size_t FirstBandBelow(const Rgn& clip, int y) {
  if (clip.rects.size() == 1) return clip.rects[0].bottom > y ? 0 : 1;
  auto it = std::upper_bound(clip.rects.begin(), clip.rects.end(), y,
                             [](int yy, const RECT& r) { return yy < r.bottom; });
  return static_cast<size_t>(it - clip.rects.begin());
}

}  // namespace

bool RopUsesPattern(uint8_t rop) { return (rop >> 4) != (rop & 0xF); }
bool RopUsesSource(uint8_t rop) { return ((rop & 0xCC) >> 2) != (rop & 0x33); }

namespace {
// The ternary code of each binary one: bit i of the code is the result for
// pattern bit (i >> 2) & 1 and destination bit i & 1, by the binary code's
// truth table over (pen << 1 | dest).
constexpr uint8_t MakeRop3(int rop2) {
  int t = rop2 - 1;
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) {
    int pbit = (i >> 2) & 1, dbit = i & 1;
    if ((t >> ((pbit << 1) | dbit)) & 1) r = static_cast<uint8_t>(r | (1 << i));
  }
  return r;
}
}  // namespace

constexpr uint8_t kRop3OfRop2[17] = {0xAA,         MakeRop3(1),  MakeRop3(2),  MakeRop3(3),  MakeRop3(4),  MakeRop3(5),
                                     MakeRop3(6),  MakeRop3(7),  MakeRop3(8),  MakeRop3(9),  MakeRop3(10), MakeRop3(11),
                                     MakeRop3(12), MakeRop3(13), MakeRop3(14), MakeRop3(15), MakeRop3(16)};

uint32_t Rop3Apply(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = d;
  Combiners()[rop](&r, &p, &s, 1, 0xFFFFFFFFu);
  return r;
}

void SolidPattern(Pattern& out, uint32_t pixel) {
  out = Pattern{};
  out.none = false;
  out.solid = pixel;
}

void PaintSpan(Surface& dst, const Rgn& clip, int y, int x1, int x2, uint8_t rop, const Pattern& p,
               const Source* s) {
  if (x1 >= x2) return;
  size_t f, l;
  RgnBandAt(clip, y, &f, &l);
  if (f == l) return;
  RowPainter rp(dst, rop, p, s);
  for (size_t i = f; i < l; i++) {
    const RECT& rc = clip.rects[i];
    if (rc.left >= x2) break;
    int a = std::max(x1, static_cast<int>(rc.left)), b = std::min(x2, static_cast<int>(rc.right));
    if (a < b) {
      rp.Row(y, a, b, s);
      NoteDamage(dst, a, y, b, y + 1);
    }
  }
}

namespace {

// fn(left, top, right, bottom) for each clip rectangle's part of the box
// [x1, x2) x [y1, y2), which lies within the clip's extents; *done grows
// to take in each part.
template <class Fn>
void ForEachClipPart(const Rgn& clip, int x1, int y1, int x2, int y2, RECT* done, Fn fn) {
  for (size_t i = FirstBandBelow(clip, y1); i < clip.rects.size(); i++) {
    const RECT& rc = clip.rects[i];
    if (rc.top >= y2) break;
    int a = std::max(x1, static_cast<int>(rc.left)), b = std::min(x2, static_cast<int>(rc.right));
    int t = std::max(y1, static_cast<int>(rc.top)), u = std::min(y2, static_cast<int>(rc.bottom));
    if (a >= b || t >= u) continue;
    fn(a, t, b, u);
    *done = RECT{std::min<LONG>(done->left, a), std::min<LONG>(done->top, t), std::max<LONG>(done->right, b),
                 std::max<LONG>(done->bottom, u)};
  }
}

}  // namespace

void PaintRect(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, uint8_t rop, const Pattern& p,
               const Source* s) {
  if (x1 >= x2 || y1 >= y2) return;
  const RECT box{x1, y1, x2, y2};
  PaintRects(dst, clip, &box, 1, rop, p, s);
}

void PaintRects(Surface& dst, const Rgn& clip, const RECT* boxes, size_t count, uint8_t rop, const Pattern& p,
                const Source* s) {
  if (!count || clip.rects.empty()) return;
  RowPainter rp(dst, rop, p, s);
  const RECT& e = clip.extents;
  RECT done{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (size_t k = 0; k < count; k++) {
    int x1 = std::max(boxes[k].left, e.left), y1 = std::max(boxes[k].top, e.top);
    int x2 = std::min(boxes[k].right, e.right), y2 = std::min(boxes[k].bottom, e.bottom);
    if (x1 >= x2 || y1 >= y2) continue;
    ForEachClipPart(clip, x1, y1, x2, y2, &done, [&](int a, int t, int b, int u) { rp.Rect(t, u, a, b, s); });
  }
  NoteDamage(dst, done.left, done.top, done.right, done.bottom);
}

bool FillBox(Surface& dst, int x1, int y1, int x2, int y2, uint32_t pixel) {
  if (!gFastPaths || (dst.bpp != 32 && dst.bpp != 8)) return false;
  if (x1 >= x2 || y1 >= y2) return true;
  const uint32_t value = pixel & dst.pixMask;
  const int n = x2 - x1;
  if (dst.bpp == 32) {
    uint8_t* row = dst.Row(y1) + static_cast<ptrdiff_t>(x1) * 4;
    const ptrdiff_t stride = dst.stride;
#ifdef __SSE2__
    // Narrow boxes (most window backgrounds) row by row in 16-byte stores,
    // the last one of a row overlapping.
    if (n >= 4 && n <= 32) {
      const __m128i x = _mm_set1_epi32(static_cast<int>(value));
      if (n <= 8) {
        // Up to eight pixels: two stores a row, overlapping when fewer.
        const ptrdiff_t last = static_cast<ptrdiff_t>(n - 4) * 4;
        for (int y = y1; y < y2; y++, row += stride) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row), x);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row + last), x);
        }
        NoteDamage(dst, x1, y1, x2, y2);
        return true;
      }
      for (int y = y1; y < y2; y++, row += stride) {
        auto* d = reinterpret_cast<uint32_t*>(row);
        for (int i = 0; i + 4 < n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 4), x);
      }
      NoteDamage(dst, x1, y1, x2, y2);
      return true;
    }
#endif
    for (int y = y1; y < y2; y++, row += stride) Fill32(reinterpret_cast<uint32_t*>(row), n, value);
  } else {
    uint8_t* row = dst.Row(y1) + x1;
    for (int y = y1; y < y2; y++, row += dst.stride) std::memset(row, static_cast<int>(value), static_cast<size_t>(n));
  }
  NoteDamage(dst, x1, y1, x2, y2);
  return true;
}

void PaintBlit(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, uint8_t rop, const Pattern& p,
               const Source& s) {
  if (x1 >= x2 || y1 >= y2 || clip.rects.empty()) return;
  RowPainter rp(dst, rop, p, &s);
  const bool same = s.s == &dst && !s.tiled;
  // Reading rows before they are written: upward when the source lies above.
  const bool upward = same && s.dy < 0;
  const bool rightToLeft = same && s.dx < 0;
  // Within one row the source is copied aside first, unless the row
  // operation itself moves overlapping pixels correctly.
  const bool aside = same && s.dy == 0 && s.dx != 0 && rp.path != RowPainter::Path::Move &&
                     rp.path != RowPainter::Path::MoveMask32;
  Surface rowCopy;
  std::vector<uint32_t> tmp;
  if (aside) {
    if (!SurfaceAlloc(rowCopy, x2 - x1, 1, dst.bpp)) return;
    tmp.resize(static_cast<size_t>(x2 - x1));
  }
  const std::vector<RECT>& rects = clip.rects;
  // The bands that meet [y1, y2), as index ranges, visited in row order.
  size_t first = FirstBandBelow(clip, y1), last = first;
  while (last < rects.size() && rects[last].top < y2) last++;
  auto paintBand = [&](size_t f, size_t l) {
    int top = std::max(y1, static_cast<int>(rects[f].top)), bottom = std::min(y2, static_cast<int>(rects[f].bottom));
    if (l - f == 1 && !aside && !s.tiled) {
      int a = std::max(x1, static_cast<int>(rects[f].left)), b = std::min(x2, static_cast<int>(rects[f].right));
      if (a < b && top < bottom) rp.Rows(top, bottom, a, b, s, upward);
      return;
    }
    for (int k = 0; k < bottom - top; k++) {
      int y = upward ? bottom - 1 - k : top + k;
      const Source* src = &s;
      Source shifted;
      if (aside) {
        int lo = std::max(x1, static_cast<int>(rects[f].left));
        int hi = std::min(x2, static_cast<int>(rects[l - 1].right));
        if (lo >= hi) continue;
        FetchRow(dst, lo + s.dx, y + s.dy, hi - lo, tmp.data());
        StoreRow(rowCopy, 0, 0, hi - lo, tmp.data());
        shifted = s;
        shifted.s = &rowCopy;
        shifted.dx = -lo;
        shifted.dy = -y;
        src = &shifted;
      }
      for (size_t j = 0; j < l - f; j++) {
        const RECT& rc = rects[rightToLeft ? l - 1 - j : f + j];
        int a = std::max(x1, static_cast<int>(rc.left)), b = std::min(x2, static_cast<int>(rc.right));
        if (a < b) rp.Row(y, a, b, src);
      }
    }
  };
  if (upward) {
    for (size_t l = last; l > first;) {
      size_t f = l - 1;
      while (f > first && rects[f - 1].top == rects[l - 1].top) f--;
      paintBand(f, l);
      l = f;
    }
  } else {
    for (size_t f = first; f < last;) {
      size_t l = f + 1;
      while (l < last && rects[l].top == rects[f].top) l++;
      paintBand(f, l);
      f = l;
    }
  }
  RECT e = clip.extents;
  NoteDamage(dst, std::max(x1, static_cast<int>(e.left)), std::max(y1, static_cast<int>(e.top)),
             std::min(x2, static_cast<int>(e.right)), std::min(y2, static_cast<int>(e.bottom)));
}

namespace {

// How PaintMoveBox and PaintMoveRects move rows: not at all (the row
// painter must), as they are, or masked to the format's bits.
enum class RowMove : uint8_t { None, Plain, Masked32 };

// The cases RowPainter moves row by row without asking for rows ahead:
// the same format at 8 bits or more, within one surface or between two of
// our own, and 32-bit rows from memory a caller writes (a DIB), whose
// pixels may hold bits the format lacks: those are masked off as they move.
RowMove RowMoveFor(const Surface& dst, const Source& s) {
  const Surface* ss = s.s;
  if (!gFastPaths || !ss || s.tiled || s.kind != 0 || ss->bpp != dst.bpp || dst.bpp < 8) return RowMove::None;
  if (ss->raw && ss != &dst && !dst.raw && dst.bpp == 32) return RowMove::Masked32;
  if (ss->raw && (dst.bpp == 16 || dst.bpp == 32)) return RowMove::None;
  if (ss != &dst && (dst.raw || ss->raw)) return RowMove::None;
  return RowMove::Plain;
}

#ifdef __x86_64__
bool HaveAvx2Moves() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Eight pixels ANDed with mm as they move.
__attribute__((target("avx2"))) inline void MoveMasked8(uint32_t* d, const uint32_t* in, __m256i mm) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), mm));
}

// Sixteen pixels a step, then eight; returns how many were done. Source
// and destination are different surfaces here: no step reads what another
// wrote.
__attribute__((target("avx2"))) int MoveMasked32Avx2(uint32_t* d, const uint32_t* in, int n, uint32_t m) {
  const __m256i mm = _mm256_set1_epi32(static_cast<int>(m));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    MoveMasked8(d + i, in + i, mm);
    MoveMasked8(d + i + 8, in + i + 8, mm);
  }
  if (i + 8 <= n) {
    MoveMasked8(d + i, in + i, mm);
    i += 8;
  }
  return i;
}
#endif

// Rows of n 32-bit pixels ANDed with m as they move between different
// memory.
void MoveRowsMasked32(uint8_t* out, ptrdiff_t ds, const uint8_t* in, ptrdiff_t ss, int n, int rows, uint32_t m) {
#ifdef __x86_64__
  const bool wide = n >= 8 && HaveAvx2Moves();
#endif
  for (int y = 0; y < rows; y++, in += ss, out += ds) {
    auto* d = reinterpret_cast<uint32_t*>(out);
    auto* sp = reinterpret_cast<const uint32_t*>(in);
    int done = 0;
#ifdef __x86_64__
    if (wide) done = MoveMasked32Avx2(d, sp, n, m);
#endif
    MoveMasked32(d + done, sp + done, n - done, m);
  }
}

// The box's rows moved by (dx, dy) from s.s, as RowMoveFor says.
void MoveBoxRows(Surface& dst, const Surface& ss, RowMove how, int x1, int y1, int x2, int y2, int dx, int dy) {
  const int b = dst.bpp / 8;
  if (how == RowMove::Masked32) {
    MoveRowsMasked32(dst.Row(y1) + static_cast<ptrdiff_t>(x1) * 4, dst.stride,
                     ss.Row(y1 + dy) + static_cast<ptrdiff_t>(x1 + dx) * 4, ss.stride, x2 - x1, y2 - y1, dst.pixMask);
    return;
  }
  // Reading rows before they are written: upward when the source lies above.
  const bool upward = &ss == &dst && dy < 0;
  const int first = upward ? y2 - 1 : y1;
  const ptrdiff_t step = upward ? -1 : 1;
  MoveRows(dst.Row(first) + static_cast<ptrdiff_t>(x1) * b, ss.Row(first + dy) + static_cast<ptrdiff_t>(x1 + dx) * b,
           step * dst.stride, step * ss.stride, static_cast<size_t>(x2 - x1) * b, static_cast<size_t>(y2 - y1));
}

}  // namespace

bool PaintMoveBox(Surface& dst, int x1, int y1, int x2, int y2, const Source& s, int dx, int dy) {
  RowMove how = RowMoveFor(dst, s);
  if (how == RowMove::None) return false;
  if (x1 >= x2 || y1 >= y2) return true;
  MoveBoxRows(dst, *s.s, how, x1, y1, x2, y2, dx, dy);
  NoteDamage(dst, x1, y1, x2, y2);
  return true;
}

bool CopyPixelRows(uint8_t* out, ptrdiff_t stride, const Surface& src, int64_t sx, int64_t sy, int w, int h,
                   uint32_t keep) {
  if (!gFastPaths || (src.bpp != 24 && src.bpp != 32) || w <= 0 || h <= 0) return false;
  const int b = src.bpp / 8;
  const uint8_t* in = src.Row(static_cast<int>(sy)) + sx * b;
  // Pixels of our own hold only the format's bits: when the kept bits
  // cover those, a row is what it holds.
  if (!src.raw && (src.pixMask & ~keep) == 0) {
    MoveRows(out, in, stride, src.stride, static_cast<size_t>(w) * b, static_cast<size_t>(h));
    return true;
  }
  if (b != 4) return false;
  MoveRowsMasked32(out, stride, in, src.stride, w, h, keep);
  return true;
}

bool PaintMoveRects(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, const Source& s, int dx, int dy) {
  // Within one surface the order of the rectangles would matter: the row
  // painter sees to that.
  if (s.s == &dst) return false;
  RowMove how = RowMoveFor(dst, s);
  if (how == RowMove::None) return false;
  if (x1 >= x2 || y1 >= y2 || clip.rects.empty()) return true;
  RECT done{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  ForEachClipPart(clip, x1, y1, x2, y2, &done,
                  [&](int a, int t, int b, int u) { MoveBoxRows(dst, *s.s, how, a, t, b, u, dx, dy); });
  NoteDamage(dst, done.left, done.top, done.right, done.bottom);
  return true;
}

void CopyRows(Surface& dst, int y, int x, int n, int rows, const Source& s) {
  Pattern none;
  RowPainter rp(dst, 0xCC, none, &s);
  for (int k = 0; k < rows; k++) rp.Row(y + k, x, x + n, &s);
}

void ConvertRow(const Source& s, const Surface& dst, int y, int x, int n, uint32_t* out) {
  FetchSource(s, dst, y, x, n, out);
}

bool WholeByteChannels(int bpp, uint32_t r, uint32_t g, uint32_t b) {
  if (bpp != 24 && bpp != 32) return false;
  uint32_t limit = bpp == 24 ? 0xFFFFFF : 0xFFFFFFFF;
  for (uint32_t m : {r, g, b})
    if (!m || (m & ~limit) || (m >> __builtin_ctz(m)) != 0xFF || __builtin_ctz(m) % 8) return false;
  return (r | g | b) == (r ^ g ^ b);
}

bool WholeByteChannels(const Surface& s) { return WholeByteChannels(s.bpp, s.rMask, s.gMask, s.bMask); }

ByteShuffle ChannelShuffle(uint32_t sr, uint32_t sg, uint32_t sb, uint32_t dr, uint32_t dg, uint32_t db) {
  ByteShuffle sh;
  const uint32_t sm[3] = {sr, sg, sb}, dm[3] = {dr, dg, db};
  for (int c = 0; c < 3; c++) sh.from[__builtin_ctz(dm[c]) / 8] = static_cast<uint8_t>(__builtin_ctz(sm[c]) / 8);
  return sh;
}

void MakeSource(Dc* dstDc, const Surface& dst, Dc* srcDc, const Surface& src, Source& out, bool monoRules) {
  out.s = &src;
  out.lut.clear();
  out.kind = 0;
  if (monoRules && src.mono && dst.mono) return;
  if (monoRules && src.mono) {
    // Monochrome to colour: 0 bits take the text colour, 1 bits the background colour.
    out.kind = 1;
    out.lut = {ColorToPixel(dstDc, dst, dstDc->a.textColor), ColorToPixel(dstDc, dst, dstDc->a.bkColor)};
    return;
  }
  if (monoRules && dst.mono) {
    // Colour to monochrome: the source's background colour becomes 1, the rest 0.
    out.kind = 3;
    out.monoBk = ColorToPixel(srcDc, src, srcDc ? srcDc->a.bkColor : RGB(255, 255, 255));
    return;
  }
  if (SameFormat(src, dst)) return;
  if (gFastPaths && WholeByteChannels(src) && WholeByteChannels(dst)) {
    out.kind = 4;
    out.shuffle = ChannelShuffle(src.rMask, src.gMask, src.bMask, dst.rMask, dst.gMask, dst.bMask);
    return;
  }
  if (src.bpp >= 24 && dst.bpp >= 24 && src.rMask == dst.rMask && src.gMask == dst.gMask && src.bMask == dst.bMask)
    return;
  if (src.bpp <= 8) {
    out.kind = 1;
    size_t n = size_t{1} << src.bpp;
    out.lut.resize(n);
    for (size_t i = 0; i < n; i++) out.lut[i] = RgbToPixel(dst, PixelToRgb(src, static_cast<uint32_t>(i)));
    return;
  }
  out.kind = 2;
}

namespace {
bool HatchBit(int style, int x, int y) {
  switch (style) {
    case HS_HORIZONTAL: return y == 7;
    case HS_VERTICAL: return x == 7;
    case HS_FDIAGONAL: return x == y;
    case HS_BDIAGONAL: return x + y == 7;
    case HS_CROSS: return x == 7 || y == 7;
    case HS_DIAGCROSS: return x == y || x + y == 7;
    default: return false;
  }
}
}  // namespace

void RealizeBrush(Dc* dc, const Surface& dst, Brush* b, Pattern& out) {
  out = Pattern{};
  if (!b || b->style == BS_NULL) return;
  if (b->style == BS_SOLID) {
    SolidPattern(out, ColorToPixel(dc, dst, b->color));
    return;
  }
  out.none = false;
  out.tiled = true;
  out.ox = dc->origin.x + dc->a.brushOrg.x;
  out.oy = dc->origin.y + dc->a.brushOrg.y;
  if (b->style == BS_HATCHED) {
    out.w = out.h = 8;
    out.pix.resize(64);
    uint32_t fg = ColorToPixel(dc, dst, b->color);
    uint32_t bg = ColorToPixel(dc, dst, dc->a.bkColor);
    bool transparent = dc->a.bkMode == TRANSPARENT;
    if (transparent) out.paint.resize(64);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        bool on = HatchBit(b->hatch, x, y);
        out.pix[y * 8 + x] = on ? fg : bg;
        if (transparent) out.paint[y * 8 + x] = on;
      }
    return;
  }
  const Surface& pat = b->pattern;
  out.w = pat.width;
  out.h = pat.height;
  out.pix.resize(static_cast<size_t>(pat.width) * pat.height);
  Source conv;
  MakeSource(dc, dst, dc, pat, conv);
  // The pattern's own monochrome colours come from the drawing DC.
  for (int y = 0; y < pat.height; y++) FetchSource(conv, dst, y, 0, pat.width, out.pix.data() + static_cast<size_t>(y) * pat.width);
}

}  // namespace xtgdi

void xtplat::SetPaintFastPaths(bool on) { xtgdi::gFastPaths = on; }
