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
    case 4: return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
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
  if (s.kind == 0) return;
  if (s.kind == 2) {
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
  for (int i = 0; i < n; i++) out[i] = ConvertOne(s, dst, out[i]);
}

// The pixels [x1, x2) of row y, already clipped.
void RowOp(Surface& dst, int y, int x1, int x2, uint8_t rop, const Pattern& p, const Source* s) {
  const bool useP = RopUsesPattern(rop) && !p.none;
  const bool useS = s && RopUsesSource(rop);
  const bool useD = ((rop & 0xAA) >> 1) != (rop & 0x55);
  const bool masked = useP && p.tiled && !p.paint.empty();
  const uint32_t mask = dst.pixMask;
  uint8_t* row = dst.Row(y);
  const int bpp = dst.bpp;

  if (useS && !masked && PaintMonoSourceRow(dst, y, x1, x2, rop, p, *s)) return;
  if (!masked && (bpp == 32 || bpp == 8)) {
    // Results that depend on the pattern alone: a fill.
    if (!useS && !useD && (!useP || !p.tiled)) {
      uint32_t pv = useP ? p.solid : 0, sv = 0, v = 0;
      Combiners()[rop](&v, &pv, &sv, 1, mask);
      if (bpp == 32)
        std::wmemset(reinterpret_cast<wchar_t*>(row) + x1, static_cast<wchar_t>(v), static_cast<size_t>(x2 - x1));
      else
        std::memset(row + x1, static_cast<int>(v), static_cast<size_t>(x2 - x1));
      return;
    }
    // A same-format copy.
    if (rop == 0xCC && useS && !s->tiled && s->kind == 0 && s->s->bpp == bpp) {
      const uint8_t* src = s->s->Row(y + s->dy) + static_cast<ptrdiff_t>(x1 + s->dx) * (bpp / 8);
      std::memmove(row + static_cast<ptrdiff_t>(x1) * (bpp / 8), src, static_cast<size_t>(x2 - x1) * (bpp / 8));
      return;
    }
    // A tile copied as it is.
    if (rop == 0xF0 && useP && p.tiled && bpp == 32) {
      FillPattern(p, y, x1, x2 - x1, reinterpret_cast<uint32_t*>(row) + x1);
      return;
    }
    if (bpp == 8 && !useS && useD && (!useP || !p.tiled)) {
      uint8_t pv = static_cast<uint8_t>(useP ? p.solid : 0);
      uint8_t* d = row + x1;
      int n = x2 - x1;
      switch (rop) {
        case 0x5A:
          for (int i = 0; i < n; i++) d[i] ^= pv;
          return;
        case 0x55:
          for (int i = 0; i < n; i++) d[i] = static_cast<uint8_t>(~d[i] & mask);
          return;
        case 0xA0:
          for (int i = 0; i < n; i++) d[i] &= pv;
          return;
        case 0xFA:
          for (int i = 0; i < n; i++) d[i] |= pv;
          return;
        default: break;
      }
    }
  }

  uint32_t pbuf[kChunk], sbuf[kChunk], dbuf[kChunk], orig[kChunk];
  uint8_t paint[kChunk];
  // An operand the code needs but the call lacks (no brush, no source) is zero.
  const bool needP = RopUsesPattern(rop), needS = RopUsesSource(rop);
  const bool solidP = needP && (!useP || !p.tiled);
  if (solidP) std::fill_n(pbuf, std::min(kChunk, x2 - x1), useP ? p.solid : 0);
  if (needS && !useS) std::fill_n(sbuf, std::min(kChunk, x2 - x1), 0u);
  CombineFn fn = Combiners()[rop];
  // 32-bit sources of the same format are read in place (rows of one surface
  // that coincide were copied aside by the caller).
  const bool direct32 = useS && bpp == 32 && s->kind == 0 && !s->tiled && s->s->bpp == 32 &&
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
    if (useS && direct32)
      sp = reinterpret_cast<const uint32_t*>(s->s->Row(y + s->dy)) + (x + s->dx);
    else if (useS)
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

}  // namespace

bool RopUsesPattern(uint8_t rop) { return (rop >> 4) != (rop & 0xF); }
bool RopUsesSource(uint8_t rop) { return ((rop & 0xCC) >> 2) != (rop & 0x33); }

uint8_t Rop2ToRop3(int rop2) {
  if (rop2 < 1 || rop2 > 16) return 0xAA;
  int t = rop2 - 1;  // truth table over (pen << 1 | dest)
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) {
    int pbit = (i >> 2) & 1, dbit = i & 1;
    if ((t >> ((pbit << 1) | dbit)) & 1) r = static_cast<uint8_t>(r | (1 << i));
  }
  return r;
}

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
  for (size_t i = f; i < l; i++) {
    const RECT& rc = clip.rects[i];
    if (rc.left >= x2) break;
    int a = std::max(x1, static_cast<int>(rc.left)), b = std::min(x2, static_cast<int>(rc.right));
    if (a < b) {
      RowOp(dst, y, a, b, rop, p, s);
      NoteDamage(dst, a, y, b, y + 1);
    }
  }
}

void PaintRect(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, uint8_t rop, const Pattern& p,
               const Source* s) {
  if (x1 >= x2 || y1 >= y2) return;
  for (const RECT& rc : clip.rects) {
    if (rc.top >= y2) break;
    int a = std::max(x1, static_cast<int>(rc.left)), b = std::min(x2, static_cast<int>(rc.right));
    int t = std::max(y1, static_cast<int>(rc.top)), u = std::min(y2, static_cast<int>(rc.bottom));
    if (a >= b || t >= u) continue;
    for (int y = t; y < u; y++) RowOp(dst, y, a, b, rop, p, s);
    NoteDamage(dst, a, t, b, u);
  }
}

void PaintBlit(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, uint8_t rop, const Pattern& p,
               const Source& s) {
  if (x1 >= x2 || y1 >= y2) return;
  const bool same = s.s == &dst && !s.tiled;
  // Reading rows before they are written: upward when the source lies above.
  const bool upward = same && s.dy < 0;
  const bool rightToLeft = same && s.dx < 0;
  const bool fastCopy = rop == 0xCC && s.kind == 0 && dst.bpp >= 8 && s.s->bpp == dst.bpp;
  Surface rowCopy;
  for (int k = 0; k < y2 - y1; k++) {
    int y = upward ? y2 - 1 - k : y1 + k;
    size_t f, l;
    RgnBandAt(clip, y, &f, &l);
    if (f == l) continue;
    const Source* src = &s;
    Source shifted;
    if (same && s.dy == 0 && s.dx != 0 && !fastCopy) {
      // Within one row the source is copied aside first.
      int lo = std::max(x1, static_cast<int>(clip.rects[f].left));
      int hi = std::min(x2, static_cast<int>(clip.rects[l - 1].right));
      if (lo >= hi) continue;
      if (rowCopy.width < hi - lo) {
        rowCopy = Surface{};
        SurfaceAlloc(rowCopy, std::max(hi - lo, x2 - x1), 1, dst.bpp);
      }
      if (!rowCopy.row0) return;
      std::vector<uint32_t> tmp(static_cast<size_t>(hi - lo));
      FetchRow(dst, lo + s.dx, y + s.dy, hi - lo, tmp.data());
      StoreRow(rowCopy, 0, 0, hi - lo, tmp.data());
      shifted = s;
      shifted.s = &rowCopy;
      shifted.dx = -lo;
      shifted.dy = -y;
      src = &shifted;
    }
    for (size_t j = 0; j < l - f; j++) {
      const RECT& rc = clip.rects[rightToLeft ? l - 1 - j : f + j];
      int a = std::max(x1, static_cast<int>(rc.left)), b = std::min(x2, static_cast<int>(rc.right));
      if (a < b) RowOp(dst, y, a, b, rop, p, src);
    }
  }
  RECT e = clip.extents;
  NoteDamage(dst, std::max(x1, static_cast<int>(e.left)), std::max(y1, static_cast<int>(e.top)),
             std::min(x2, static_cast<int>(e.right)), std::min(y2, static_cast<int>(e.bottom)));
}

void ConvertRow(const Source& s, const Surface& dst, int y, int x, int n, uint32_t* out) {
  FetchSource(s, dst, y, x, n, out);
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
  if (src.bpp >= 24 && dst.bpp >= 24 && src.rMask == dst.rMask && src.gMask == dst.gMask && src.bMask == dst.bMask)
    return;
  if (src.bpp <= 8) {
    out.kind = 1;
    size_t n = size_t{1} << src.bpp;
    out.lut.resize(n);
    for (size_t i = 0; i < n; i++) out.lut[i] = RgbToPixel(dst, PixelToRgb(src, static_cast<uint32_t>(i)));
    return;
  }
  // COLORREF order and the DIB order differ only by red and blue.
  auto devOrder = [](const Surface& x) { return x.rMask == 0xFF && x.gMask == 0xFF00 && x.bMask == 0xFF0000; };
  auto dibOrder = [](const Surface& x) { return x.rMask == 0xFF0000 && x.gMask == 0xFF00 && x.bMask == 0xFF; };
  if (src.bpp >= 24 && dst.bpp >= 24 && ((devOrder(src) && dibOrder(dst)) || (dibOrder(src) && devOrder(dst)))) {
    out.kind = 4;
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
