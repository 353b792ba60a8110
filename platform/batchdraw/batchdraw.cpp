// The batch-drawing library over the GDI stand-in's painting engine.
#include "platform/batchdraw/batchdraw.h"

#include <algorithm>

#include "mi/fill_arc_spans.h"
#include "mi/thin_arc_trace.h"
#include "mi/thin_dash_walk.h"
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
  int step = 0;
  for (int i = 0; i + 1 < count; i++) ThinLine(pp, sp[i].x, sp[i].y, sp[i + 1].x, sp[i + 1].y, false, &step);
  const POINT& last = sp[count - 1];
  bool closed = count > 2 && last.x == sp[0].x && last.y == sp[0].y;
  if (lastPoint && !closed) ThinLine(pp, last.x, last.y, last.x, last.y, true, &step);
  return TRUE;
}

BOOL BatchSegments(HDC h, const BatchSegment* segs, int count, BOOL lastPoint) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !segs)) return FALSE;
  PenPaint pp;
  if (count == 0 || !ThinPen(dc, pp)) return TRUE;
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

BOOL BatchPoints(HDC h, const POINTS* pts, int count, COLORREF color) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !pts)) return FALSE;
  Surface* surf = DcSurface(dc);
  PixelPlotter plot(*surf, DcClip(dc), Rop2ToRop3(dc->a.rop2), ColorToPixel(dc, *surf, color));
  if (count == 0) return TRUE;
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  RECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int i = 0; i < count; i++) {
    box.left = std::min<LONG>(box.left, pts[i].x), box.right = std::max<LONG>(box.right, pts[i].x + 1);
    box.top = std::min<LONG>(box.top, pts[i].y), box.bottom = std::max<LONG>(box.bottom, pts[i].y + 1);
  }
  box = RECT{ClampCoord(ox + box.left), ClampCoord(oy + box.top), ClampCoord(ox + box.right),
             ClampCoord(oy + box.bottom)};
  plot.PutAll(pts, static_cast<size_t>(count), ox, oy, box);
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
  for (int i = 0; i < count; i++) paint.Span(ox + pts[i].x, oy + pts[i].y, widths[i]);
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
  const int64_t ox = LogToSurfX(dc, 0), oy = LogToSurfY(dc, 0);
  for (int i = 0; i < count; i++) {
    xArc a{arcs[i].x, arcs[i].y, arcs[i].width, arcs[i].height, arcs[i].angle1, arcs[i].angle2};
    size_t room = static_cast<size_t>(4 * miThinArcPointBound(&a));
    if (points.size() < room) points.resize(room);
    ArcPoint* end = miThinArcPoints(&a, points.data(), points.data() + room);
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
