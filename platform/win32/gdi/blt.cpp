// Block transfers: PatBlt, BitBlt, StretchBlt, the DIB-to-device calls,
// single pixels and region fills.
#include <algorithm>
#include <cstring>

#include "platform/win32/gdi/dib.h"
#include "platform/win32/gdi/gdi_internal.h"
#include "platform/win32/gdi_blit_bits.h"

namespace xtgdi {

namespace {

// The raster operation's index is in bits 16 to 23 of the code: SRCCOPY, 0x00CC0020, gives 0xCC
// and PATCOPY, 0x00F00021, gives 0xF0.
uint8_t RopIndex(DWORD rop) { return static_cast<uint8_t>((rop >> 16) & 0xFF); }

// A half-open rectangle in 64 bits, so that adding a width to a coordinate cannot overflow as it
// could in int. Intersect may leave the edges crossed, so callers test Empty before narrowing to
// int.
struct Box {
  int64_t x1, y1, x2, y2;
  bool Empty() const { return x1 >= x2 || y1 >= y2; }
  void Intersect(int64_t a, int64_t b, int64_t c, int64_t d) {
    x1 = std::max(x1, a), y1 = std::max(y1, b), x2 = std::min(x2, c), y2 = std::min(y2, d);
  }
};

// Where a DC's pixels may be read: its bitmap, or its window's area of the desktop.
Box SourceBounds(Dc* dc) {
  DcClip(dc);  // brings the window's area up to date
  Surface* s = DcSurface(dc);
  Box b{0, 0, s->width, s->height};
  if (dc->kind == DcKind::Window) {
    // Without an area there is nothing to read, and the empty box makes the transfer drop every
    // pixel.
    if (!dc->hasArea) return Box{0, 0, 0, 0};
    b.Intersect(dc->area.left, dc->area.top, dc->area.right, dc->area.bottom);
  }
  return b;
}

// Prepares the brush only when the operation uses one; otherwise p keeps its default state. False
// means there is nothing to paint, which callers report as success, not as an error.
bool Realize(Dc* dc, Surface& s, uint8_t rop, Pattern& p) {
  if (!RopUsesPattern(rop)) return true;
  RealizeBrush(dc, s, dc->a.brush, p);
  return !p.none;  // a hollow brush paints nothing
}

// Nearest-neighbour resampling of src[sx, sx + sw) x [sy, sy + sh) to a w x h
// surface of the same format, mirrored by the signs; shrinking with
// BLACKONWHITE ANDs and with WHITEONBLACK ORs the pixels it drops.
bool Resample(const Surface& src, int64_t sx, int64_t sy, int64_t sw, int64_t sh, int w, int h, bool mirrorX,
              bool mirrorY, int mode, int64_t vx1, int64_t vy1, int vw, int vh, Surface& out) {
  out = Surface{};
  if (!SurfaceAlloc(out, vw, vh, src.bpp)) return false;
  out.mono = src.mono;
  out.device = src.device;
  // Masks and colour table come along because the rows below carry raw pixel values, which mean
  // the same colours only under the same format.
  SurfaceSetMasks(out, src.rMask, src.gMask, src.bMask);
  if (src.bpp <= 8) out.pixMask = src.pixMask;
  out.table = src.table;
  out.systemTable = src.systemTable;
  // Gives the source span [a, b) behind output pixel i, relative to the source box. Shrinking 5
  // pixels to 2 gives [0, 2) and [2, 5). Enlarging 2 to 5 repeats pixels, and the max keeps each
  // span at least one pixel long.
  auto range = [](int64_t i, int64_t n, int64_t sn, bool mirror, int64_t* a, int64_t* b) {
    int64_t k = mirror ? n - 1 - i : i;
    *a = k * sn / n;
    *b = std::max(*a + 1, (k + 1) * sn / n);
  };
  const bool combine = mode == BLACKONWHITE || mode == WHITEONBLACK;
  std::vector<uint32_t> row(static_cast<size_t>(vw));
  for (int j = 0; j < vh; j++) {
    int64_t ya, yb;
    range(vy1 + j, h, sh, mirrorY, &ya, &yb);
    // Without combining, or when this axis does not shrink, one source row is enough.
    if (!combine || sh <= h) yb = ya + 1;
    for (int i = 0; i < vw; i++) {
      int64_t xa, xb;
      range(vx1 + i, w, sw, mirrorX, &xa, &xb);
      if (!combine || sw <= w) xb = xa + 1;
      // The first pixel of the span seeds the result. In the modes that do not combine it is the
      // result; in the others, meeting it again in the loop changes nothing, since ANDing or ORing
      // a value with itself gives the same value.
      uint32_t v = FetchPixel(src, static_cast<int>(sx + xa), static_cast<int>(sy + ya));
      for (int64_t y = ya; y < yb; y++)
        for (int64_t x = xa; x < xb; x++) {
          uint32_t p = FetchPixel(src, static_cast<int>(sx + x), static_cast<int>(sy + y));
          v = mode == WHITEONBLACK ? (v | p) : mode == BLACKONWHITE ? (v & p) : v;
        }
      row[i] = v;
    }
    StoreRow(out, 0, j, vw, row.data());
  }
  return true;
}

// Draws src[sx.., sy..] (already mapped to surface coordinates) stretched to
// the destination box; `limit` is the part of src that may be read.
bool StretchInto(Dc* dc, const Surface& src, Dc* srcDc, bool monoRules, const Source* protoSrc, int64_t dx,
                 int64_t dy, int64_t w, int64_t h, int64_t sx, int64_t sy, int64_t sw, int64_t sh, uint8_t rop,
                 const Box& limit) {
  const Rgn& clip = DcClip(dc);
  Surface* ds = DcSurface(dc);
  // The picture is mirrored on an axis only if exactly one of the two extents is negative; two
  // negative signs cancel out.
  bool mirrorX = (w < 0) != (sw < 0), mirrorY = (h < 0) != (sh < 0);
  // Turns negative extents into positive ones over the same pixels: dx = 10 with w = -4 becomes dx
  // = 6 with w = 4. The mirror flags have to be taken first, as the signs are lost here.
  if (w < 0) dx += w, w = -w;
  if (h < 0) dy += h, h = -h;
  if (sw < 0) sx += sw, sw = -sw;
  if (sh < 0) sy += sh, sh = -sh;
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return TRUE;
  // Only destination pixels whose whole source lies in `limit` are drawn.
  Box vis{dx, dy, dx + w, dy + h};
  // Clipping comes before the trimming below, so those loops step over visible pixels at most and
  // not over the whole stretched box.
  vis.Intersect(clip.extents.left, clip.extents.top, clip.extents.right, clip.extents.bottom);
  if (clip.rects.empty() || vis.Empty()) return TRUE;
  // Trims the visible range [v1, v2) from both ends while the end pixel maps outside [lo, hi).
  // With d0 = 0, n = 4, s0 = -2, sn = 4 and lo = 0, pixels 0 and 1 map to -2 and -1 and are
  // dropped, so v1 becomes 2. If no pixel fits, the ends meet and the box is empty.
  auto axis = [](int64_t d0, int64_t n, int64_t s0, int64_t sn, bool mirror, int64_t lo, int64_t hi, int64_t* v1,
                 int64_t* v2) {
    int64_t a = *v1 - d0, b = *v2 - d0;
    while (a < b) {
      int64_t k = mirror ? n - 1 - a : a;
      int64_t p = s0 + k * sn / n;
      if (p >= lo && p < hi) break;
      a++;
    }
    while (b > a) {
      int64_t k = mirror ? n - 1 - (b - 1) : b - 1;
      int64_t p = s0 + std::max(k * sn / n + 1, (k + 1) * sn / n) - 1;
      if (p >= lo && p < hi) break;
      b--;
    }
    *v1 = d0 + a;
    *v2 = d0 + b;
  };
  axis(dx, w, sx, sw, mirrorX, limit.x1, limit.x2, &vis.x1, &vis.x2);
  axis(dy, h, sy, sh, mirrorY, limit.y1, limit.y2, &vis.y1, &vis.y2);
  if (vis.Empty()) return TRUE;
  Surface tmp;
  if (!Resample(src, sx, sy, sw, sh, static_cast<int>(w), static_cast<int>(h), mirrorX, mirrorY, dc->a.stretchMode,
                vis.x1 - dx, vis.y1 - dy, static_cast<int>(vis.x2 - vis.x1), static_cast<int>(vis.y2 - vis.y1), tmp))
    return FALSE;
  Source s;
  if (protoSrc) {
    // The prepared colour conversion still fits the resampled copy, which has the format of the
    // original; only the surface pointer changes. That pointer refers to a local, so the source
    // must not outlive this call.
    s = *protoSrc;
    s.s = &tmp;
  } else {
    MakeSource(dc, *ds, srcDc, tmp, s, monoRules);
  }
  // The offsets are added to a destination coordinate to get the source one. The copy begins at
  // the visible corner, so destination column vis.x1 must read column 0.
  s.dx = static_cast<int>(-vis.x1);
  s.dy = static_cast<int>(-vis.y1);
  Pattern p;
  if (!Realize(dc, *ds, rop, p)) return TRUE;
  PaintBlit(*ds, clip, static_cast<int>(vis.x1), static_cast<int>(vis.y1), static_cast<int>(vis.x2),
            static_cast<int>(vis.y2), rop, p, s);
  return TRUE;
}

// A same-size transfer from `src` at (sx, sy) to the destination box.
void BlitInto(Dc* dc, const Source& proto, int64_t dx, int64_t dy, int64_t w, int64_t h, int64_t sx, int64_t sy,
              const Box& limit, uint8_t rop) {
  const Rgn& clip = DcClip(dc);
  Surface* ds = DcSurface(dc);
  Box b{dx, dy, dx + w, dy + h};
  // Moves the readable part of the source into destination coordinates, so one intersection clips
  // both sides. With sx = -3, dx = 10, w = 8 and a limit starting at 0, the left edge becomes 13
  // and the three columns before the source are skipped.
  b.Intersect(limit.x1 - sx + dx, limit.y1 - sy + dy, limit.x2 - sx + dx, limit.y2 - sy + dy);
  b.Intersect(clip.extents.left, clip.extents.top, clip.extents.right, clip.extents.bottom);
  if (b.Empty() || clip.rects.empty()) return;
  // A plain move (the box is within the clip's extents now) goes straight
  // to the rows: the whole box under a clip of one rectangle, else each
  // rectangle's part of it.
  if (rop == 0xCC) {
    const int x1 = static_cast<int>(b.x1), y1 = static_cast<int>(b.y1), x2 = static_cast<int>(b.x2),
              y2 = static_cast<int>(b.y2), mx = static_cast<int>(sx - dx), my = static_cast<int>(sy - dy);
    // Either helper may return false, and then the general painter below does the work.
    if (clip.rects.size() == 1 ? PaintMoveBox(*ds, x1, y1, x2, y2, proto, mx, my)
                               : PaintMoveRects(*ds, clip, x1, y1, x2, y2, proto, mx, my))
      return;
  }
  Pattern p;
  if (!Realize(dc, *ds, rop, p)) return;
  // A copy, because the prototype is const and the offsets belong to this one transfer.
  Source s = proto;
  s.dx = static_cast<int>(sx - dx);
  s.dy = static_cast<int>(sy - dy);
  PaintBlit(*ds, clip, static_cast<int>(b.x1), static_cast<int>(b.y1), static_cast<int>(b.x2), static_cast<int>(b.y2),
            rop, p, s);
}

}  // namespace

}  // namespace xtgdi

using namespace xtgdi;

BOOL PatBlt(HDC h, int x, int y, int width, int height, DWORD rop) {
  // Returns FALSE only for a bad DC. An area wholly clipped away or a hollow brush counts as
  // success.
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  uint8_t r = RopIndex(rop);
  const Rgn& clip = DcClip(dc);
  Surface* s = DcSurface(dc);
  int64_t x1 = LogToSurfX(dc, x), y1 = LogToSurfY(dc, y);
  int64_t x2 = x1 + width, y2 = y1 + height;
  // A negative extent paints to the left or upwards: x1 = 10 with width -4 covers [6, 10).
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  Box b{x1, y1, x2, y2};
  b.Intersect(clip.extents.left, clip.extents.top, clip.extents.right, clip.extents.bottom);
  if (b.Empty()) return TRUE;
  // A solid brush copied into one clip rectangle (window backgrounds, most
  // of them small): the rows are set without a pattern or row painter.
  Brush* brush = dc->a.brush;
  // With a single clip rectangle, the intersection with the extents has already done all the
  // clipping. If FillBox returns false, the general path below paints instead.
  if (r == 0xF0 && clip.rects.size() == 1 && brush && brush->style == BS_SOLID &&
      FillBox(*s, static_cast<int>(b.x1), static_cast<int>(b.y1), static_cast<int>(b.x2), static_cast<int>(b.y2),
              ColorToPixel(dc, *s, brush->color)))
    return TRUE;
  Pattern p;
  if (!Realize(dc, *s, r, p)) return TRUE;
  PaintRect(*s, clip, static_cast<int>(b.x1), static_cast<int>(b.y1), static_cast<int>(b.x2), static_cast<int>(b.y2),
            r, p, nullptr);
  return TRUE;
}

BOOL BitBlt(HDC hd, int x, int y, int width, int height, HDC hs, int xSrc, int ySrc, DWORD rop) {
  uint8_t r = RopIndex(rop);
  // An operation that ignores the source goes to PatBlt before either handle is looked up, so hs
  // may be null in that case.
  if (!RopUsesSource(r)) return PatBlt(hd, x, y, width, height, rop);
  Dc* dc = GetDcRec(hd);
  Dc* sdc = GetDcRec(hs);
  if (!dc || !sdc) return FALSE;
  int64_t w = width, hh = height, xs = xSrc, ys = ySrc, xd = x, yd = y;
  // Negative extents shift both boxes and do not mirror, unlike in StretchBlt with differing
  // signs. With x = 10, xSrc = 5 and width = -4, columns 1 to 4 of the source land on columns 6 to
  // 9.
  if (w < 0) xd += w, xs += w, w = -w;
  if (hh < 0) yd += hh, ys += hh, hh = -hh;
  // DcClip also refreshes the DC's origin on the surface, so it runs before any coordinate is
  // mapped. SourceBounds does the same for the source DC.
  DcClip(dc);
  Box limit = SourceBounds(sdc);
  Surface* ss = DcSurface(sdc);
  Surface* ds = DcSurface(dc);
  Source src;
  MakeSource(dc, *ds, sdc, *ss, src);
  BlitInto(dc, src, LogToSurfX(dc, xd), LogToSurfY(dc, yd), w, hh, LogToSurfX(sdc, xs), LogToSurfY(sdc, ys), limit, r);
  return TRUE;
}

BOOL StretchBlt(HDC hd, int x, int y, int width, int height, HDC hs, int xSrc, int ySrc, int srcWidth, int srcHeight,
                DWORD rop) {
  uint8_t r = RopIndex(rop);
  if (!RopUsesSource(r)) return PatBlt(hd, x, y, width, height, rop);
  // Equal extents, signs included, need no resampling and no mirroring, so the cheaper same-size
  // path takes them.
  if (width == srcWidth && height == srcHeight) return BitBlt(hd, x, y, width, height, hs, xSrc, ySrc, rop);
  Dc* dc = GetDcRec(hd);
  Dc* sdc = GetDcRec(hs);
  if (!dc || !sdc) return FALSE;
  DcClip(dc);
  Box limit = SourceBounds(sdc);
  Surface* ss = DcSurface(sdc);
  // No prepared source is passed: StretchInto makes one from the resampled copy, using both DCs.
  return StretchInto(dc, *ss, sdc, true, nullptr, LogToSurfX(dc, x), LogToSurfY(dc, y), width, height,
                     LogToSurfX(sdc, xSrc), LogToSurfY(sdc, ySrc), srcWidth, srcHeight, r, limit);
}

int StretchDIBits(HDC h, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  Dc* dc = GetDcRec(h);
  if (!dc || !bits) return 0;
  DibView v;
  if (!ParseDib(info, usage, dc, v)) return 0;
  uint8_t r = RopIndex(rop);
  Surface dib;
  DibSurface(v, bits, dib);
  DcClip(dc);
  Surface* ds = DcSurface(dc);
  Source proto;
  // The conversion from the DIB's colours is set up once and serves both paths below.
  DibToSurfaceSource(dc, v, dib, *ds, proto);
  // A bottom-up DIB counts its rows from the bottom.
  int64_t sy = v.topDown ? ySrc : int64_t{v.height} - ySrc - srcHeight;
  Box limit{0, 0, v.width, v.height};
  // Equal but negative extents must not come here, because BlitInto would see an empty box;
  // StretchInto sorts out the signs. Its srcDc argument is unused when a prepared source is given.
  if (destWidth == srcWidth && destHeight == srcHeight && destWidth >= 0 && destHeight >= 0) {
    BlitInto(dc, proto, LogToSurfX(dc, xDest), LogToSurfY(dc, yDest), destWidth, destHeight, xSrc, sy, limit, r);
  } else {
    if (!StretchInto(dc, dib, dc, false, &proto, LogToSurfX(dc, xDest), LogToSurfY(dc, yDest), destWidth, destHeight,
                     xSrc, sy, srcWidth, srcHeight, r, limit))
      return 0;
  }
  // The result is the number of source scan lines asked for, whether or not clipping left some of
  // them undrawn.
  return srcHeight < 0 ? -srcHeight : srcHeight;
}

int SetDIBitsToDevice(HDC h, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT start,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  Dc* dc = GetDcRec(h);
  if (!dc || !bits || lines == 0) return 0;
  DibView v;
  if (!ParseDib(info, usage, dc, v)) return 0;
  if (start >= static_cast<UINT>(v.height)) return 0;
  int64_t count = std::min<int64_t>(lines, v.height - static_cast<int64_t>(start));
  // The band is laid out as a DIB of its own with `count` rows, while colours are still taken from
  // the full description.
  DibView band = v;
  band.height = static_cast<int>(count);
  Surface dib;
  DibSurface(band, bits, dib);
  DcClip(dc);
  Surface* ds = DcSurface(dc);
  Source proto;
  DibToSurfaceSource(dc, v, dib, *ds, proto);
  // Band row r holds scan line start + count - 1 - r (bottom-up) or start + r.
  int64_t bandY = v.topDown ? int64_t{ySrc} - start
                            : int64_t{start} + count - int64_t{ySrc} - static_cast<int64_t>(height);
  Box limit{0, 0, v.width, count};
  BlitInto(dc, proto, LogToSurfX(dc, xDest), LogToSurfY(dc, yDest), width, height, xSrc, bandY, limit, 0xCC);
  return static_cast<int>(count);
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF color) {
  Dc* dc = GetDcRec(h);
  if (!dc) return CLR_INVALID;
  const Rgn& clip = DcClip(dc);
  int64_t sx = LogToSurfX(dc, x), sy = LogToSurfY(dc, y);
  // The range check comes before the casts to int, which would otherwise cut large 64-bit values
  // down to wrong coordinates.
  if (sx < -kCoordLimit || sx > kCoordLimit || sy < -kCoordLimit || sy > kCoordLimit) return CLR_INVALID;
  if (!RgnContains(clip, static_cast<int>(sx), static_cast<int>(sy))) return CLR_INVALID;
  Surface* s = DcSurface(dc);
  // The returned colour is read back from the stored pixel, so it can differ from the requested
  // one on a surface with fewer colours.
  uint32_t p = ColorToPixel(dc, *s, color) & s->pixMask;
  StorePixel(*s, static_cast<int>(sx), static_cast<int>(sy), p);
  NoteDamage(*s, static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sx) + 1, static_cast<int>(sy) + 1);
  return PixelToRgb(*s, p);
}

BOOL SetPixelV(HDC h, int x, int y, COLORREF color) { return SetPixel(h, x, y, color) != CLR_INVALID; }

COLORREF GetPixel(HDC h, int x, int y) {
  Dc* dc = GetDcRec(h);
  if (!dc) return CLR_INVALID;
  const Rgn& clip = DcClip(dc);
  int64_t sx = LogToSurfX(dc, x), sy = LogToSurfY(dc, y);
  if (sx < -kCoordLimit || sx > kCoordLimit || sy < -kCoordLimit || sy > kCoordLimit) return CLR_INVALID;
  // The clip limits reading as well: a point outside it gives CLR_INVALID even if the surface has
  // a pixel there.
  if (!RgnContains(clip, static_cast<int>(sx), static_cast<int>(sy))) return CLR_INVALID;
  Surface* s = DcSurface(dc);
  return PixelToRgb(*s, FetchPixel(*s, static_cast<int>(sx), static_cast<int>(sy)));
}

BOOL FillRgn(HDC h, HRGN rgn, HBRUSH brush) {
  Dc* dc = GetDcRec(h);
  Region* r = static_cast<Region*>(Lookup(rgn, ObjType::Region));
  Brush* b = static_cast<Brush*>(Lookup(brush, ObjType::Brush));
  if (!dc || !r || !b) return FALSE;
  const Rgn& clip = DcClip(dc);
  Surface* s = DcSurface(dc);
  // Works on a copy, since the region object belongs to the caller and must keep its coordinates.
  Rgn area = r->rgn;
  // The mapping is a pure shift, so the surface position of logical (0, 0) is the offset for the
  // whole region.
  RgnOffset(area, LogToSurfX(dc, 0), LogToSurfY(dc, 0));
  RgnCombine(area, area, clip, RgnOp::And);
  Pattern p;
  RealizeBrush(dc, *s, b, p);
  if (p.none) return TRUE;
  PaintRect(*s, area, area.extents.left, area.extents.top, area.extents.right, area.extents.bottom, 0xF0, p, nullptr);
  return TRUE;
}

BOOL PaintRgn(HDC h, HRGN rgn) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  // Passes the handle of the selected brush, so FillRgn looks it up and paints as with any other
  // brush.
  return FillRgn(h, rgn, static_cast<HBRUSH>(dc->a.brush->handle));
}

namespace {

// The rows of src's box [sx, sx + w) x [sy, sy + h), already known to lie
// inside it, in the caller's layout.
bool ReadRows(const Surface& src, int64_t sx, int64_t sy, int w, int h, const xtplat::PixelRows& out) {
  // Both layouts must have channels of whole bytes, as the rows are converted by moving bytes.
  // Otherwise this returns false before anything is written.
  if (!WholeByteChannels(src) || (out.bytes != 3 && out.bytes != 4) || !out.bits ||
      !WholeByteChannels(out.bytes * 8, out.rMask, out.gMask, out.bMask))
    return false;
  const ByteShuffle sh = ChannelShuffle(src.rMask, src.gMask, src.bMask, out.rMask, out.gMask, out.bMask);
  // Bits of the caller's `keep` that belong to none of its channels are dropped here.
  const uint32_t keep = out.keep & (out.rMask | out.gMask | out.bMask);
  const int sBytes = src.bpp / 8;
  // Channels where the caller wants them: the rows need no conversion.
  if (sBytes == out.bytes && src.rMask == out.rMask && src.gMask == out.gMask && src.bMask == out.bMask &&
      CopyPixelRows(out.bits, out.stride, src, sx, sy, w, h, keep))
    return true;
  ShuffleRows(out.bits, out.stride, out.bytes, src.Row(static_cast<int>(sy)) + sx * sBytes, src.stride, sBytes, w, h, sh,
              keep);
  return true;
}

}  // namespace

bool xtplat::ReadDcPixelRows(HDC h, int x, int y, int w, int hh, const PixelRows& out) {
  Dc* dc = GetDcRec(h);
  if (!dc || w <= 0 || hh <= 0) return false;
  Box limit = SourceBounds(dc);
  int64_t sx = LogToSurfX(dc, x), sy = LogToSurfY(dc, y);
  // The request is met in full or refused: a box that reaches outside the readable area is not
  // clipped, so a true result means all rows were delivered.
  if (sx < limit.x1 || sy < limit.y1 || sx + w > limit.x2 || sy + hh > limit.y2) return false;
  return ReadRows(*DcSurface(dc), sx, sy, w, hh, out);
}

bool xtplat::ReadBitmapPixelRows(HBITMAP bitmap, int x, int y, int w, int h, const PixelRows& out) {
  auto* b = static_cast<Bitmap*>(Lookup(bitmap, ObjType::Bitmap));
  // The sums are made in 64 bits, so a large x plus w cannot wrap round and pass the test.
  if (!b || w <= 0 || h <= 0 || x < 0 || y < 0 || int64_t{x} + w > b->surf.width || int64_t{y} + h > b->surf.height)
    return false;
  return ReadRows(b->surf, x, y, w, h, out);
}

bool xtplat::BlitMonoBits(HDC hd, int x, int y, int w, int h, const uint8_t* bits, ptrdiff_t stride, DWORD rop) {
  Dc* dc = GetDcRec(hd);
  // Each row needs a whole number of bytes, so w = 9 asks for a stride of at least 2. Negative
  // strides fail this test too, which means rows run from the top down.
  if (!dc || !bits || w <= 0 || h <= 0 || stride < (int64_t{w} + 7) / 8) return false;
  const uint8_t r = RopIndex(rop);
  if (!RopUsesSource(r)) return PatBlt(hd, x, y, w, h, rop) != FALSE;
  const Rgn& clip = DcClip(dc);
  Surface* ds = DcSurface(dc);
  // The bits as the surface of a monochrome bitmap, borrowed for the call.
  Surface mask;
  mask.width = w;
  mask.height = h;
  mask.bpp = 1;
  mask.stride = stride;
  // The cast only satisfies the field's type; the surface serves as a source here and is not
  // painted on.
  mask.row0 = const_cast<uint8_t*>(bits);
  mask.mono = true;
  mask.pixMask = 1;
  const int64_t dx = LogToSurfX(dc, x), dy = LogToSurfY(dc, y);
  Box b{dx, dy, dx + w, dy + h};
  b.Intersect(clip.extents.left, clip.extents.top, clip.extents.right, clip.extents.bottom);
  if (b.Empty() || clip.rects.empty()) return true;
  Pattern p;
  if (!Realize(dc, *ds, r, p)) return true;
  // One source kept from call to call: its colour table keeps its room.
  thread_local Source src;
  MakeSource(dc, *ds, nullptr, mask, src);
  // Destination pixel (dx, dy) reads bit (0, 0) of the mask.
  src.dx = static_cast<int>(-dx);
  src.dy = static_cast<int>(-dy);
  PaintBlit(*ds, clip, static_cast<int>(b.x1), static_cast<int>(b.y1), static_cast<int>(b.x2), static_cast<int>(b.y2),
            r, p, src);
  // The kept source must not go on pointing at `mask`, a local that ends with this call.
  src.s = nullptr;
  return true;
}
