// The batch-drawing library over the GDI stand-in's painting engine.
#include "platform/batchdraw/batchdraw.h"

#include <algorithm>

#include "platform/batchdraw/fill_arc_spans.h"
#include "platform/batchdraw/thin_arc_trace.h"
#include "platform/batchdraw/thin_dash_walk.h"
#include "platform/win32/gdi/gdi_internal.h"

using namespace xtgdi;

namespace {

uint8_t RopIndex(DWORD rop) { return static_cast<uint8_t>((rop >> 16) & 0xFF); }

Dc* Prep(HDC h) {
  Dc* dc = GetDcRec(h);
  if (dc) DcClip(dc);
  return dc;
}

POINT Map(Dc* dc, int64_t x, int64_t y) { return LogicalToSurface(dc, x, y); }

// The DC's pen for the protocol's thin lines: ties as its Bresenham lines take
// them.
bool ThinPen(Dc* dc, PenPaint& pp) {
  if (!PenPrepare(dc, pp, dc->a.pen, nullptr)) return false;
  pp.rule = LineRule::X;
  return true;
}

// The brush of the DC as pattern operand; false when it paints nothing.
bool BrushPattern(Dc* dc, uint8_t rop, Pattern& p) {
  if (!RopUsesPattern(rop)) return true;
  RealizeBrush(dc, *DcSurface(dc), dc->a.brush, p);
  return !p.none;
}

void Rect(Dc* dc, const BatchRect& r, int64_t* x1, int64_t* y1, int64_t* x2, int64_t* y2) {
  *x1 = LogToSurfX(dc, r.x);
  *y1 = LogToSurfY(dc, r.y);
  *x2 = *x1 + r.width;
  *y2 = *y1 + r.height;
}

void PaintBox(Dc* dc, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t rop, const Pattern& p,
              const Source* s) {
  const Rgn& clip = DcClip(dc);
  const RECT& e = clip.extents;
  x1 = std::max<int64_t>(x1, e.left), y1 = std::max<int64_t>(y1, e.top);
  x2 = std::min<int64_t>(x2, e.right), y2 = std::min<int64_t>(y2, e.bottom);
  if (x1 >= x2 || y1 >= y2) return;
  PaintRect(*DcSurface(dc), clip, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
            static_cast<int>(y2), rop, p, s);
}

void PaintRow(Dc* dc, int64_t y, int64_t x1, int64_t x2, uint8_t rop, const Pattern& p, const Source* s) {
  const Rgn& clip = DcClip(dc);
  const RECT& e = clip.extents;
  if (y < e.top || y >= e.bottom) return;
  x1 = std::max<int64_t>(x1, e.left), x2 = std::min<int64_t>(x2, e.right);
  if (x1 >= x2) return;
  PaintSpan(*DcSurface(dc), clip, static_cast<int>(y), static_cast<int>(x1), static_cast<int>(x2), rop, p, s);
}

// The pattern DC's bitmap as a tiled source with a period no larger than the
// bitmap.
bool TiledSource(Dc* dc, Dc* pat, int ox, int oy, int pw, int ph, int periodW, int periodH, Source& s) {
  Surface* ps = DcSurface(pat);
  int w = std::min({periodW, pw, ps->width}), h = std::min({periodH, ph, ps->height});
  if (w <= 0 || h <= 0) return false;
  MakeSource(dc, *DcSurface(dc), pat, *ps, s);
  s.tiled = true;
  s.pw = w;
  s.ph = h;
  s.ox = ClampCoord(LogToSurfX(dc, ox));
  s.oy = ClampCoord(LogToSurfY(dc, oy));
  return true;
}

}  // namespace

BOOL BatchPolyline(HDC h, const POINTS* pts, int count, BOOL lastPoint) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !pts)) return FALSE;
  PenPaint pp;
  if (count == 0 || !ThinPen(dc, pp)) return TRUE;
  std::vector<POINT> sp(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) sp[i] = Map(dc, pts[i].x, pts[i].y);
  if (dc->a.pen->width > 1) {
    WidePolyline(pp, sp.data(), count, dc->a.pen->width, false);
    return TRUE;
  }
  PixelPlotter plot(*pp.surf, *pp.clip, pp.rop, pp.fg.solid);
  pp.plot = &plot;
  int step = 0;
  for (int i = 0; i + 1 < count; i++) ThinLine(pp, sp[i].x, sp[i].y, sp[i + 1].x, sp[i + 1].y, false, &step);
  const POINT& last = sp[count - 1];
  bool closed = count > 2 && last.x == sp[0].x && last.y == sp[0].y;
  if (lastPoint && !closed) ThinLine(pp, last.x, last.y, last.x, last.y, true, &step);
  return TRUE;
}

namespace {

// Solid thin segments of one pixel value stored in place (Copy) on an 8- or
// 32-bit surface under a one-rectangle clip: a short segment whose ends lie
// inside the rectangle is stepped right here as the pointer walk of
// PixelPlotter::PutRun would step it (the same Bresenham path, ties by the
// protocol's rule); the others go through ThinLine. Returns the box of what
// was written here (right and bottom included; empty when none).
constexpr int64_t kInPlaceSpan = 24;

template <typename Pixel>
RECT SegmentsInPlace(PenPaint& pp, Dc* dc, const BatchSegment* segs, int count, bool lastPoint) {
  Surface& surf = *pp.surf;
  const RECT e = pp.clip->extents;
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  uint8_t* const row0 = surf.row0;
  const ptrdiff_t stride = surf.stride, size = static_cast<ptrdiff_t>(sizeof(Pixel));
  const auto pixel = static_cast<Pixel>(pp.fg.solid & surf.pixMask);
  int64_t bx1 = INT64_MAX, by1 = INT64_MAX, bx2 = INT64_MIN, by2 = INT64_MIN;
  for (int i = 0; i < count; i++) {
    const int64_t x0 = ox + segs[i].x1, y0 = oy + segs[i].y1, x1 = ox + segs[i].x2, y1 = oy + segs[i].y2;
    const int64_t left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1),
                  bottom = std::max(y0, y1);
    // Long segments take the plotter's walk, whose loop is the faster one
    // for them; short ones cost mostly their setup, which this one saves.
    if (left < e.left || right >= e.right || top < e.top || bottom >= e.bottom || right - left > kInPlaceSpan ||
        bottom - top > kInPlaceSpan) {
      ThinLine(pp, ClampCoord(x0), ClampCoord(y0), ClampCoord(x1), ClampCoord(y1), lastPoint, nullptr);
      continue;
    }
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const int64_t mx = xMajor ? adx : ady, mn = xMajor ? ady : adx;
    const int64_t n = mx + (lastPoint ? 1 : 0);
    if (n == 0) continue;
    uint8_t* p = row0 + stride * y0 + size * x0;
    const ptrdiff_t sx = dx < 0 ? -size : size, sy = dy < 0 ? -stride : stride;
    const ptrdiff_t stepMajor = xMajor ? sx : sy, stepBoth = sx + sy;
    // Ties: the minor coordinate moves when the major one runs toward +.
    const int64_t bias = (xMajor ? dx : dy) > 0 ? 0 : 1;
    // f is the error term less the bias: the minor coordinate moves when it
    // is not negative.
    const int64_t e1 = 2 * mn, e2 = 2 * mn - 2 * mx, de = e1 - e2;
    const ptrdiff_t dp = stepMajor - stepBoth;
    int64_t f = 2 * mn - mx - bias;
    for (int64_t k = 0; k < n; ++k) {
      *reinterpret_cast<Pixel*>(p) = pixel;
      const int64_t stay = f >> 63;
      p += stepBoth + (dp & stay);
      f = f + e2 + (de & stay);
    }
    bx1 = std::min(bx1, left), by1 = std::min(by1, top);
    bx2 = std::max(bx2, right), by2 = std::max(by2, bottom);
  }
  if (bx1 > bx2) return RECT{0, 0, -1, -1};
  return RECT{static_cast<LONG>(bx1), static_cast<LONG>(by1), static_cast<LONG>(bx2), static_cast<LONG>(by2)};
}

}  // namespace

BOOL BatchSegments(HDC h, const BatchSegment* segs, int count, BOOL lastPoint) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !segs)) return FALSE;
  PenPaint pp;
  if (count == 0 || !ThinPen(dc, pp)) return TRUE;
  PixelPlotter plot(*pp.surf, *pp.clip, pp.rop, pp.fg.solid);
  pp.plot = &plot;
  if (dc->a.pen->width <= 1 && !pp.dotted && pp.rop == 0xF0 && pp.clip->rects.size() == 1 &&
      (pp.surf->bpp == 32 || pp.surf->bpp == 8)) {
    const RECT box = pp.surf->bpp == 32 ? SegmentsInPlace<uint32_t>(pp, dc, segs, count, lastPoint)
                                        : SegmentsInPlace<uint8_t>(pp, dc, segs, count, lastPoint);
    if (box.left <= box.right) NoteDamage(*pp.surf, box.left, box.top, box.right + 1, box.bottom + 1);
    return TRUE;
  }
  for (int i = 0; i < count; i++) {
    POINT a = Map(dc, segs[i].x1, segs[i].y1), b = Map(dc, segs[i].x2, segs[i].y2);
    if (dc->a.pen->width > 1) {
      POINT two[2] = {a, b};
      WidePolyline(pp, two, 2, dc->a.pen->width, false);
      continue;
    }
    int step = 0;
    ThinLine(pp, a.x, a.y, b.x, b.y, lastPoint, &step);
  }
  return TRUE;
}

namespace {

// Lists up to this long take FewPoints on 8- and 32-bit surfaces.
constexpr int kFewPoints = 8;

// A few points (x + ox, y + oy) on an 8- or 32-bit surface, each checked
// against the clip and stored as PixelPlotter::Put stores it; the box of
// the pixels written is noted as damage.
template <typename Pixel, typename Inside>
void FewPointsIn(Surface& s, Inside inside, uint8_t rop, uint32_t pixel, const POINTS* pts, int count, int64_t ox,
                 int64_t oy) {
  const bool copy = rop == 0xF0;
  const uint32_t mask = s.pixMask;
  pixel &= mask;
  auto put = [&](int x, int y) {
    Pixel* p = reinterpret_cast<Pixel*>(s.Row(y)) + x;
    *p = static_cast<Pixel>(copy ? pixel : Rop3Apply(rop, pixel, 0, *p) & mask);
  };
  // One point, the usual list of a few, needs no box kept.
  if (count == 1) {
    const int64_t x64 = ox + pts[0].x, y64 = oy + pts[0].y;
    if (!inside(x64, y64)) return;
    const int x = static_cast<int>(x64), y = static_cast<int>(y64);
    put(x, y);
    NoteDamage(s, x, y, x + 1, y + 1);
    return;
  }
  int bx1 = INT32_MAX, by1 = INT32_MAX, bx2 = INT32_MIN, by2 = INT32_MIN;
  for (int i = 0; i < count; i++) {
    const int64_t x64 = ox + pts[i].x, y64 = oy + pts[i].y;
    if (!inside(x64, y64)) continue;
    const int x = static_cast<int>(x64), y = static_cast<int>(y64);
    put(x, y);
    bx1 = std::min(bx1, x), bx2 = std::max(bx2, x);
    by1 = std::min(by1, y), by2 = std::max(by2, y);
  }
  if (bx1 <= bx2) NoteDamage(s, bx1, by1, bx2 + 1, by2 + 1);
}

// Whether (x, y) lies in r, whatever the size of the coordinates.
inline bool InRgn(const Rgn& r, int64_t x, int64_t y) {
  const RECT& e = r.extents;
  if (r.rects.empty() || y < e.top || y >= e.bottom || x < e.left || x >= e.right) return false;
  return r.rects.size() == 1 || RgnContains(r, static_cast<int>(x), static_cast<int>(y));
}

template <typename Pixel>
void FewPoints(Surface& s, const Rgn& clip, uint8_t rop, uint32_t pixel, const POINTS* pts, int count, int64_t ox,
               int64_t oy) {
  FewPointsIn<Pixel>(s, [&clip](int64_t x, int64_t y) { return InRgn(clip, x, y); }, rop, pixel, pts, count, ox, oy);
}

// The points of BatchPoints, offset by (ox, oy) surface units, on a DC
// whose clip Prep has brought up to date.
void PointsAt(Dc* dc, const POINTS* pts, int count, COLORREF color, int64_t ox, int64_t oy) {
  Surface* surf = DcSurface(dc);
  const Rgn& clip = dc->eff;
  const uint8_t rop = Rop2ToRop3(dc->a.rop2);
  const uint32_t pixel = ColorToPixel(dc, *surf, color);
  if (count <= kFewPoints && (surf->bpp == 32 || surf->bpp == 8)) {
    if (surf->bpp == 32)
      FewPoints<uint32_t>(*surf, clip, rop, pixel, pts, count, ox, oy);
    else
      FewPoints<uint8_t>(*surf, clip, rop, pixel, pts, count, ox, oy);
    return;
  }
  PixelPlotter plot(*surf, clip, rop, pixel);
  RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int i = 0; i < count; i++) {
    box.left = std::min<LONG>(box.left, pts[i].x), box.right = std::max<LONG>(box.right, pts[i].x + 1);
    box.top = std::min<LONG>(box.top, pts[i].y), box.bottom = std::max<LONG>(box.bottom, pts[i].y + 1);
  }
  box = RECT{ClampCoord(ox + box.left), ClampCoord(oy + box.top), ClampCoord(ox + box.right),
             ClampCoord(oy + box.bottom)};
  plot.PutAll(pts, static_cast<size_t>(count), ox, oy, box);
}

}  // namespace

BOOL BatchPoints(HDC h, const POINTS* pts, int count, COLORREF color) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !pts)) return FALSE;
  if (count) PointsAt(dc, pts, count, color, LogToSurfX(dc, 0), LogToSurfY(dc, 0));
  return TRUE;
}

BOOL BatchPointsFrom(HDC h, const POINTS* pts, int count, COLORREF color, int vx, int vy) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !pts)) return FALSE;
  if (count)
    PointsAt(dc, pts, count, color, LogToSurfX(dc, 0) - dc->a.viewportOrg.x + ClampCoord(vx),
             LogToSurfY(dc, 0) - dc->a.viewportOrg.y + ClampCoord(vy));
  return TRUE;
}

BOOL BatchPointsClippedFrom(HDC h, HRGN clip, const POINTS* pts, int count, COLORREF color, int vx, int vy) {
  Dc* dc = GetDcRec(h);
  if (!dc || count < 0 || count > kFewPoints || (count && !pts)) return FALSE;
  auto* r = static_cast<Region*>(Lookup(clip, ObjType::Region));
  if (!r) return FALSE;
  Surface* surf = DcSurface(dc);
  if (surf->bpp != 32 && surf->bpp != 8) return FALSE;
  if (!count) return TRUE;
  // The DC's own part of the surface, as the effective clip of a selected
  // region is made from it (and the origin with it).
  if (dc->baseDirty || dc->baseSerial != ClipSerial()) DcClip(dc);
  const Rgn& base = dc->base;
  const Rgn& sel = r->rgn;
  const int64_t dx = dc->origin.x, dy = dc->origin.y;
  auto inside = [&](int64_t x, int64_t y) { return InRgn(base, x, y) && InRgn(sel, x - dx, y - dy); };
  const uint8_t rop = Rop2ToRop3(dc->a.rop2);
  const uint32_t pixel = ColorToPixel(dc, *surf, color);
  const int64_t ox = LogToSurfX(dc, 0) - dc->a.viewportOrg.x + ClampCoord(vx);
  const int64_t oy = LogToSurfY(dc, 0) - dc->a.viewportOrg.y + ClampCoord(vy);
  if (surf->bpp == 32)
    FewPointsIn<uint32_t>(*surf, inside, rop, pixel, pts, count, ox, oy);
  else
    FewPointsIn<uint8_t>(*surf, inside, rop, pixel, pts, count, ox, oy);
  return TRUE;
}

BOOL BatchRectOutlines(HDC h, const BatchRect* rects, int count) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !rects)) return FALSE;
  PenPaint pp;
  if (count == 0 || !ThinPen(dc, pp)) return TRUE;
  for (int i = 0; i < count; i++) {
    POINT a = Map(dc, rects[i].x, rects[i].y);
    POINT b = Map(dc, int64_t{rects[i].x} + rects[i].width, int64_t{rects[i].y} + rects[i].height);
    POINT c[4] = {a, POINT{b.x, a.y}, b, POINT{a.x, b.y}};
    if (dc->a.pen->width > 1) {
      WidePolyline(pp, c, 4, dc->a.pen->width, true);
      continue;
    }
    int step = 0;
    if (a.x == b.x || a.y == b.y) {
      ThinLine(pp, a.x, a.y, b.x, b.y, true, &step);
      continue;
    }
    for (int k = 0; k < 4; k++) ThinLine(pp, c[k].x, c[k].y, c[(k + 1) % 4].x, c[(k + 1) % 4].y, false, &step);
  }
  return TRUE;
}

BOOL BatchFillRects(HDC h, const BatchRect* rects, int count, DWORD rop3) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !rects)) return FALSE;
  uint8_t rop = RopIndex(rop3);
  Pattern p;
  if (!BrushPattern(dc, rop, p)) return TRUE;
  Surface* surf = DcSurface(dc);
  const Rgn& clip = DcClip(dc);
  // In chunks, so that one painter serves many rectangles.
  constexpr int kChunk = 256;
  RECT boxes[kChunk];
  for (int i = 0; i < count; i += kChunk) {
    int n = std::min(kChunk, count - i);
    for (int k = 0; k < n; k++) {
      int64_t x1, y1, x2, y2;
      Rect(dc, rects[i + k], &x1, &y1, &x2, &y2);
      boxes[k] = RECT{ClampCoord(x1), ClampCoord(y1), ClampCoord(x2), ClampCoord(y2)};
    }
    PaintRects(*surf, clip, boxes, static_cast<size_t>(n), rop, p, nullptr);
  }
  return TRUE;
}

BOOL BatchFillSpans(HDC h, const POINTS* pts, int count, const uint32_t* widths, DWORD rop3, BOOL sorted) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && (!pts || !widths))) return FALSE;
  uint8_t rop = RopIndex(rop3);
  Pattern p;
  if (!BrushPattern(dc, rop, p)) return TRUE;
  (void)sorted;  // rows may repeat and overlap; each span is painted as given
  SpanPainter paint(*DcSurface(dc), DcClip(dc), rop, p);
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  paint.Spans(pts, widths, static_cast<size_t>(count), ox, oy);
  return TRUE;
}

BOOL BatchExpandPattern(HDC hs, HDC hd, int srcWidth, int srcHeight, int destWidth, int destHeight) {
  if (!GetDcRec(hs) || !GetDcRec(hd) || srcWidth <= 0 || srcHeight <= 0 || destWidth < 0 || destHeight < 0)
    return FALSE;
  int w = std::min(srcWidth, destWidth), hh = std::min(srcHeight, destHeight);
  if (w == 0 || hh == 0) return TRUE;
  BitBlt(hd, 0, 0, w, hh, hs, 0, 0, SRCCOPY);
  // Doubling copies inside the destination fill it in log steps.
  for (int have = w; have < destWidth; have *= 2)
    BitBlt(hd, have, 0, std::min(have, destWidth - have), hh, hd, 0, 0, SRCCOPY);
  for (int have = hh; have < destHeight; have *= 2)
    BitBlt(hd, 0, have, destWidth, std::min(have, destHeight - have), hd, 0, 0, SRCCOPY);
  return TRUE;
}

BOOL BatchTileRects(HDC hd, HDC hp, const BatchRect* rects, int count, const RECT* clipBox, BOOL direct, int originX,
                    int originY, int patternWidth, int patternHeight, int periodWidth, int periodHeight, DWORD rop3) {
  Dc* dc = Prep(hd);
  Dc* pat = GetDcRec(hp);
  if (!dc || !pat || count < 0 || (count && !rects)) return FALSE;
  uint8_t rop = RopIndex(rop3);
  Source s;
  if (!TiledSource(dc, pat, originX, originY, patternWidth, patternHeight, periodWidth, periodHeight, s)) return FALSE;
  Pattern p;
  if (!BrushPattern(dc, rop, p)) return TRUE;
  for (int i = 0; i < count; i++) {
    int64_t x1, y1, x2, y2;
    Rect(dc, rects[i], &x1, &y1, &x2, &y2);
    if (direct && clipBox) {
      x1 = std::max<int64_t>(x1, LogToSurfX(dc, clipBox->left));
      y1 = std::max<int64_t>(y1, LogToSurfY(dc, clipBox->top));
      x2 = std::min<int64_t>(x2, LogToSurfX(dc, clipBox->right));
      y2 = std::min<int64_t>(y2, LogToSurfY(dc, clipBox->bottom));
    }
    PaintBox(dc, x1, y1, x2, y2, rop, p, &s);
  }
  return TRUE;
}

LONG BatchPaletteHandOver(HPALETTE, HPALETTE, LONG* answer, void*) {
  if (answer) *answer = 0;
  return 0;
}

BOOL BatchCopy(HDC hd, int x, int y, int width, int height, HDC hs, int xSrc, int ySrc, DWORD rop3) {
  return BitBlt(hd, x, y, width, height, hs, xSrc, ySrc, rop3);
}

BOOL BatchTileSpans(HDC hd, const POINTS* pts, int count, const uint32_t* widths, HDC hp, int originX, int originY,
                    int patternWidth, int patternHeight, int periodWidth, int periodHeight, DWORD rop3) {
  Dc* dc = Prep(hd);
  Dc* pat = GetDcRec(hp);
  if (!dc || !pat || count < 0 || (count && (!pts || !widths))) return FALSE;
  uint8_t rop = RopIndex(rop3);
  Source s;
  if (!TiledSource(dc, pat, originX, originY, patternWidth, patternHeight, periodWidth, periodHeight, s)) return FALSE;
  Pattern p;
  if (!BrushPattern(dc, rop, p)) return TRUE;
  for (int i = 0; i < count; i++) {
    int64_t x = LogToSurfX(dc, pts[i].x), y = LogToSurfY(dc, pts[i].y);
    PaintRow(dc, y, x, x + widths[i], rop, p, &s);
  }
  return TRUE;
}

BOOL BatchDashedPolyline(HDC h, const BatchDashStep* steps, int count, BOOL onOff, HPEN fg, HPEN bg) {
  Dc* dc = Prep(h);
  Pen* fgPen = static_cast<Pen*>(Lookup(fg, ObjType::Pen));
  Pen* bgPen = bg ? static_cast<Pen*>(Lookup(bg, ObjType::Pen)) : nullptr;
  if (!dc || !fgPen || count < 0 || (count && !steps)) return FALSE;
  if (count == 0) return TRUE;
  Surface* surf = DcSurface(dc);
  const Rgn& clip = DcClip(dc);
  if (clip.rects.empty()) return TRUE;
  uint8_t rop = Rop2ToRop3(dc->a.rop2);
  bool drawOff = !onOff && bgPen && bgPen->style != PS_NULL;
  bool drawOn = fgPen->style != PS_NULL;
  PixelPlotter on(*surf, clip, rop, ColorToPixel(dc, *surf, fgPen->color));
  PixelPlotter off(*surf, clip, rop, drawOff ? ColorToPixel(dc, *surf, bgPen->color) : 0);
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  miWalkThinDashPieces(steps, count, true, [&](const ThinDashPath& p, int64_t s, int64_t n, bool isOn) {
    if (!(isOn ? drawOn : drawOff)) return;
    int64_t x, y, e;
    p.At(s, &x, &y, &e);
    (isOn ? on : off).PutRun(ox + x, oy + y, e, n, p.xMajor, p.sx, p.sy, p.E1(), p.E2(), p.bias);
  });
  return TRUE;
}

namespace {

// The steps of ordinal 19's segments, all dashed alike from the start: for
// step s of any segment, whether its dash is drawn, the plotter of its dash
// (0 on, 1 off) and the pixel it is drawn in.
struct DashSteps {
  std::vector<uint8_t> drawn, dash;
  std::vector<uint32_t> value;
};

// A segment drawn pixel by pixel through the plotters: one partly outside
// the clip, or under a clip of many rectangles.
void DashedSegmentChecked(const ThinDashPath& path, int64_t x1, int64_t y1, const DashSteps& st, bool lastPoint,
                          PixelPlotter* const* plot) {
  int64_t x = path.x0, y = path.y0, e = path.E1() - path.major;
  const int64_t e1 = path.E1(), e2 = path.E2();
  for (size_t s = 0; s < static_cast<size_t>(path.major); ++s) {
    if (st.drawn[s]) plot[st.dash[s]]->Put(x, y);
    const bool minorStep = e >= path.bias;
    if (path.xMajor) {
      x += path.sx;
      if (minorStep) y += path.sy;
    } else {
      y += path.sy;
      if (minorStep) x += path.sx;
    }
    e += minorStep ? e2 : e1;
  }
  const auto last = static_cast<size_t>(path.major - 1);
  if (lastPoint && st.drawn[last]) plot[st.dash[last]]->Put(x1, y1);
}

// The segments on an 8- or 32-bit surface: those wholly inside the one clip
// rectangle as a pointer walk along the path, writing the steps that are
// drawn and stepping over the others (with both dashes drawn every step
// writes); the rest through DashedSegmentChecked.
template <typename Pixel, bool Copy, bool All>
void DashedSegmentsDirect(Surface& surf, const RECT& clip, int64_t ox, int64_t oy, const BatchSegment* segs,
                          int count, const DashSteps& st, bool lastPoint, uint8_t rop, PixelPlotter* const* plot) {
  const ptrdiff_t stride = surf.stride, size = static_cast<ptrdiff_t>(sizeof(Pixel));
  const uint32_t mask = surf.pixMask;
  const uint8_t* const drawn = st.drawn.data();
  const uint32_t* const value = st.value.data();
  int64_t bx1 = INT64_MAX, by1 = INT64_MAX, bx2 = INT64_MIN, by2 = INT64_MIN;
  for (int i = 0; i < count; i++) {
    const int64_t x0 = ox + segs[i].x1, y0 = oy + segs[i].y1, x1 = ox + segs[i].x2, y1 = oy + segs[i].y2;
    if (x0 == x1 && y0 == y1) continue;  // no records: nothing drawn
    const ThinDashPath path(x0, y0, x1, y1);
    const int64_t left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1),
                  bottom = std::max(y0, y1);
    if (left < clip.left || right >= clip.right || top < clip.top || bottom >= clip.bottom) {
      DashedSegmentChecked(path, x1, y1, st, lastPoint, plot);
      continue;
    }
    uint8_t* p = surf.Row(static_cast<int>(y0)) + size * static_cast<ptrdiff_t>(x0);
    const ptrdiff_t stepMajor = path.xMajor ? path.sx * size : path.sy * stride;
    const ptrdiff_t stepBoth = stepMajor + (path.xMajor ? path.sy * stride : path.sx * size);
    const int64_t e1 = path.E1(), e2 = path.E2(), n = path.major;
    auto put = [&](int64_t s) {
      if (!All && !drawn[s]) return;
      Pixel* q = reinterpret_cast<Pixel*>(p);
      *q = static_cast<Pixel>(Copy ? value[s] : Rop3Apply(rop, value[s], 0, *q) & mask);
    };
    // f is the error term less the bias: the minor coordinate moves when it
    // is not negative. Masks rather than branches, as the moves come in no
    // order a predictor could learn.
    int64_t f = e1 - n - path.bias;
    const int64_t de = e1 - e2;
    const ptrdiff_t dp = stepMajor - stepBoth;
    for (int64_t s = 0; s < n; ++s) {
      put(s);
      const int64_t stay = f >> 63;
      p += stepBoth + (dp & stay);
      const int64_t moved = f + e2;
      f = moved + (de & stay);
    }
    // The walk ends on the end point, which takes the last pixel's dash.
    if (lastPoint) put(n - 1);
    bx1 = std::min(bx1, left), by1 = std::min(by1, top);
    bx2 = std::max(bx2, right), by2 = std::max(by2, bottom);
  }
  if (bx1 <= bx2)
    NoteDamage(surf, static_cast<int>(bx1), static_cast<int>(by1), static_cast<int>(bx2) + 1,
               static_cast<int>(by2) + 1);
}

}  // namespace

BOOL BatchDashedSegments(HDC h, const BatchSegment* segs, int count, const BYTE* dashes, int numDashes,
                         int dashOffset, BOOL lastPoint, BOOL onOff, HPEN fg, HPEN bg) {
  Dc* dc = Prep(h);
  Pen* fgPen = static_cast<Pen*>(Lookup(fg, ObjType::Pen));
  Pen* bgPen = bg ? static_cast<Pen*>(Lookup(bg, ObjType::Pen)) : nullptr;
  if (!dc || !fgPen || count < 0 || (count && !segs) || numDashes < 0 || (numDashes && !dashes)) return FALSE;
  ThinDashStart start;
  if (count == 0 || !miThinDashStart(dashes, numDashes, dashOffset, &start)) return TRUE;
  Surface* surf = DcSurface(dc);
  const Rgn& clip = DcClip(dc);
  if (clip.rects.empty()) return TRUE;
  const uint8_t rop = Rop2ToRop3(dc->a.rop2);
  const bool draw[2] = {fgPen->style != PS_NULL, !onOff && bgPen && bgPen->style != PS_NULL};
  const uint32_t pixel[2] = {ColorToPixel(dc, *surf, fgPen->color) & surf->pixMask,
                             draw[1] ? ColorToPixel(dc, *surf, bgPen->color) & surf->pixMask : 0};
  static DashSteps st;
  int64_t longest = 0;
  for (int i = 0; i < count; i++)
    longest = std::max<int64_t>({longest, std::abs(segs[i].x2 - segs[i].x1), std::abs(segs[i].y2 - segs[i].y1)});
  const auto steps = static_cast<size_t>(longest);
  st.drawn.resize(steps), st.dash.resize(steps), st.value.resize(steps);
  size_t at = 0;
  miThinDashSegment(longest, start, dashes, numDashes, [&](int64_t n, bool on) {
    for (int64_t k = 0; k < n; ++k, ++at) {
      st.dash[at] = on ? 0 : 1;
      st.drawn[at] = draw[st.dash[at]];
      st.value[at] = pixel[st.dash[at]];
    }
  });
  PixelPlotter on(*surf, clip, rop, pixel[0]);
  PixelPlotter off(*surf, clip, rop, pixel[1]);
  PixelPlotter* const plot[2] = {&on, &off};
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  if (clip.rects.size() != 1 || (surf->bpp != 32 && surf->bpp != 8)) {
    for (int i = 0; i < count; i++) {
      const int64_t x0 = ox + segs[i].x1, y0 = oy + segs[i].y1, x1 = ox + segs[i].x2, y1 = oy + segs[i].y2;
      if (x0 != x1 || y0 != y1) DashedSegmentChecked(ThinDashPath(x0, y0, x1, y1), x1, y1, st, lastPoint, plot);
    }
    return TRUE;
  }
  const bool all = draw[0] && draw[1], copy = rop == 0xF0;
  auto direct = surf->bpp == 32
                    ? (copy ? (all ? DashedSegmentsDirect<uint32_t, true, true> : DashedSegmentsDirect<uint32_t, true, false>)
                            : (all ? DashedSegmentsDirect<uint32_t, false, true>
                                   : DashedSegmentsDirect<uint32_t, false, false>))
                    : (copy ? (all ? DashedSegmentsDirect<uint8_t, true, true> : DashedSegmentsDirect<uint8_t, true, false>)
                            : (all ? DashedSegmentsDirect<uint8_t, false, true> : DashedSegmentsDirect<uint8_t, false, false>));
  direct(*surf, clip.extents, ox, oy, segs, count, st, lastPoint, rop, plot);
  return TRUE;
}

BOOL BatchArcs(HDC h, const BatchArc* arcs, int count) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !arcs)) return FALSE;
  if (!dc->a.pen || dc->a.pen->style == PS_NULL || count == 0) return TRUE;
  Surface* surf = DcSurface(dc);
  const Rgn& clip = DcClip(dc);
  if (clip.rects.empty()) return TRUE;
  PixelPlotter plot(*surf, clip, Rop2ToRop3(dc->a.rop2), ColorToPixel(dc, *surf, dc->a.pen->color));
  // The protocol's zero-width arcs, point for point as the exact code
  // traces them (a point the trace gives twice is drawn twice).
  static std::vector<ArcPoint> points;
  static std::vector<uint8_t> marks;
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  for (int i = 0; i < count; i++) {
    xArc a{arcs[i].x, arcs[i].y, arcs[i].width, arcs[i].height, arcs[i].angle1, arcs[i].angle2};
    size_t room = static_cast<size_t>(4 * miThinArcPointBound(&a));
    if (points.size() < room) points.resize(room);
    ArcPoint* end = miThinArcTrace(&a, points.data(), points.data() + room);
    if (miThinArcMayRepeat(a)) {
      marks.assign(static_cast<size_t>(miArcRepeatMarkCount(a)), 0);
      end = miKeepArcPointsOnce(a, marks.data(), points.data(), end);
    }
    // The trace keeps to the arc's box.
    RECT box{ClampCoord(ox + a.x), ClampCoord(oy + a.y), ClampCoord(ox + a.x + a.width + 1),
             ClampCoord(oy + a.y + a.height + 1)};
    plot.PutAll(points.data(), static_cast<size_t>(end - points.data()), ox, oy, box);
  }
  return TRUE;
}

BOOL BatchFillArcs(HDC h, const BatchArc* arcs, int count, int arcMode, DWORD rop3) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !arcs)) return FALSE;
  uint8_t rop = RopIndex(rop3);
  Pattern p;
  if (!BrushPattern(dc, rop, p)) return TRUE;
  // The protocol's PolyFillArc, span for span as the exact code fills.
  SpanPainter paint(*DcSurface(dc), DcClip(dc), rop, p);
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  for (int i = 0; i < count; i++) {
    xArc a{arcs[i].x, arcs[i].y, arcs[i].width, arcs[i].height, arcs[i].angle1, arcs[i].angle2};
    miFillArcSpans(a, arcMode == 1 ? ArcPieSlice : ArcChord, ox, oy, paint);
  }
  return TRUE;
}
