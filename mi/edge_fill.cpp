// Edge walkers for convex pieces with real vertices, and the routines that
// draw the pieces of a wide line straight or through its span groups.
#include "mi/edge_fill.h"

#include <cmath>

#include "mi/raster_alloc.h"

namespace {

bool NeedsSpanGroups(int alu) { return (alu & 0xc) == 8 || (alu & 3) == 2; }

void FreeSpans(Spans* s) {
  XallocFree(s->points);
  XallocFree(s->widths);
  s->points = nullptr;
  s->widths = nullptr;
  s->count = 0;
}

bool AllocSpans(Spans* s, int64_t n) {
  s->count = 0;
  s->points = nullptr;
  s->widths = nullptr;
  if (n <= 0 || n > INT32_MAX) return false;
  s->points = RasterArray<DDXPoint>(static_cast<size_t>(n));
  s->widths = RasterArray<int32_t>(static_cast<size_t>(n));
  if (!s->points || !s->widths) {
    FreeSpans(s);
    return false;
  }
  return true;
}

void DrawPiece(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, Spans* spans) {
  if (spans->count <= 0) {
    FreeSpans(spans);
    return;
  }
  if (pair)
    miSpanPairAdd(gc, pair, pixel, spans);
  else
    miFillSpansInPixel(drawable, gc, pixel, spans);
}

// The open batch of WidePieceBatch: the runs and points collected for one
// drawing (the arrays stay for the next one, up to kBatchKeep runs).
struct Batch {
  bool open = false;
  DrawableRecord* drawable = nullptr;
  GCRecord* gc = nullptr;
  uint32_t pixel = 0;
  DDXPoint* points = nullptr;
  int32_t* widths = nullptr;
  int64_t n = 0, room = 0;
  xPoint* dots = nullptr;
  int64_t nd = 0, dotRoom = 0;
};
Batch gBatch;
constexpr int64_t kBatchRuns = 4096;
constexpr int64_t kBatchKeep = 16384;

void FlushBatch() {
  Batch& b = gBatch;
  if (b.n > 0) {
    uint32_t old = miSwitchForeground(b.drawable, b.gc, b.pixel);
    b.gc->ops->FillSpans(b.drawable, b.gc, static_cast<int>(b.n), b.points, b.widths, 0);
    miRestoreForeground(b.drawable, b.gc, old);
  }
  if (b.nd > 0) {
    uint32_t old = miSwitchForeground(b.drawable, b.gc, b.pixel);
    b.gc->ops->PolyPoint(b.drawable, b.gc, CoordModeOrigin, static_cast<int>(b.nd), b.dots);
    miRestoreForeground(b.drawable, b.gc, old);
  }
  b.n = b.nd = 0;
}

// Room for n more runs in the batch, drawing what it holds first when they
// would not fit; false when it cannot grow that far.
bool BatchRoom(int64_t n) {
  Batch& b = gBatch;
  if (b.n + n <= b.room) return true;
  FlushBatch();
  if (n <= b.room) return true;
  const int64_t room = n > kBatchRuns ? n : kBatchRuns;
  if (room > INT32_MAX) return false;
  DDXPoint* p = RasterResizeArray<DDXPoint>(b.points, static_cast<size_t>(room));
  if (p) b.points = p;
  int32_t* w = p ? RasterResizeArray<int32_t>(b.widths, static_cast<size_t>(room)) : nullptr;
  if (w) b.widths = w;
  if (!p || !w) return false;
  b.room = room;
  return true;
}

bool Batching(GCRecord* gc, uint32_t pixel, const SpanGroupPair* pair) {
  return gBatch.open && !pair && gBatch.gc == gc && pixel == gBatch.pixel;
}

}  // namespace

WidePieceBatch::WidePieceBatch(DrawableRecord* drawable, GCRecord* gc, const SpanGroupPair* pair) {
  if (pair || gBatch.open) return;
  gBatch.open = open_ = true;
  gBatch.drawable = drawable;
  gBatch.gc = gc;
  gBatch.pixel = gc->fgPixel;
  gBatch.n = gBatch.nd = 0;
}

WidePieceBatch::~WidePieceBatch() {
  if (!open_) return;
  FlushBatch();
  Batch& b = gBatch;
  b.open = false;
  if (b.room > kBatchKeep) {
    XallocFree(b.points);
    XallocFree(b.widths);
    b.points = nullptr;
    b.widths = nullptr;
    b.room = 0;
  }
  if (b.dotRoom > kBatchKeep) {
    XallocFree(b.dots);
    b.dots = nullptr;
    b.dotRoom = 0;
  }
}

bool miPieceRoom(GCRecord* gc, uint32_t pixel, const SpanGroupPair* pair, int64_t n, Spans* spans) {
  if (Batching(gc, pixel, pair)) {
    if (BatchRoom(n)) {
      spans->count = 0;
      spans->points = gBatch.points + gBatch.n;
      spans->widths = gBatch.widths + gBatch.n;
      return true;
    }
    FlushBatch();  // drawn in order before the piece that does not fit
  }
  return AllocSpans(spans, n);
}

void miPieceDone(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, Spans* spans) {
  Batch& b = gBatch;
  if (Batching(gc, pixel, pair) && spans->points == b.points + b.n) {
    b.n += spans->count;
    *spans = Spans{0, nullptr, nullptr};
    return;
  }
  DrawPiece(drawable, gc, pixel, pair, spans);
}

int64_t miEdgeCeil(double v) {
  // Values far beyond any coordinate are pinned so the conversion is defined.
  if (!(v > -4e15)) v = -4e15;
  if (v > 4e15) v = 4e15;
  // A value that is an integer in exact arithmetic may arrive a few units of
  // rounding above it; it is taken as that integer, so that lattice points
  // exactly on an edge follow the tie rule instead of the rounding.
  double tolerance = 1e-9 + std::fabs(v) * 1e-12;
  if (tolerance < 0.5) {
    // The integer within the tolerance below v is v's floor (the nearest
    // integer, were it rounded); without a library call.
    auto t = static_cast<int64_t>(v);
    const int64_t floor = static_cast<double>(t) > v ? t - 1 : t;
    const double above = v - static_cast<double>(floor);
    return above > tolerance ? floor + 1 : floor;
  }
  double r = std::round(v);
  if (v > r && v - r <= tolerance) v = r;
  auto t = static_cast<int64_t>(v);
  if (v > 0 && static_cast<double>(t) != v) ++t;
  return t;
}

int32_t miEdgeFromLine(double x0, double y0, double k, int64_t dx, int64_t dy, int32_t xi, int32_t yi, int left,
                       EdgeWalker* edge) {
  (void)x0;
  if (dy < 0) {
    dx = -dx;
    dy = -dy;
    k = -k;
  }
  if (dy == 0) dy = 1;  // callers never pass horizontal sides; keeps the division defined
  int64_t y = miEdgeCeil(y0);
  int64_t kx = miEdgeCeil(k) + y * dx;
  // Quotients in 32 bits where everything fits (the usual case): the same
  // values, at a fraction of a 64-bit division's cost.
  const bool narrow = kx > INT32_MIN && kx <= INT32_MAX && dx >= -INT32_MAX && dx <= INT32_MAX && dy <= INT32_MAX;
  auto quotient = [narrow](int64_t a, int64_t b) {
    return narrow ? static_cast<int64_t>(static_cast<int32_t>(a) / static_cast<int32_t>(b)) : a / b;
  };
  int64_t x = kx > 0 ? quotient(kx - 1, dy) : quotient(kx, dy) - 1;  // the largest x with x*dy < kx
  int64_t e = kx - x * dy;
  int64_t stepx = quotient(dx, dy), rem;
  int32_t signdx;
  if (dx >= 0) {
    signdx = 1;
    rem = dx - stepx * dy;
  } else {
    signdx = -1;
    rem = -dx + stepx * dy;  // (-dx) % dy, as -(dx / dy) = (-dx) / dy
    e = dy - e + 1;
  }
  edge->height = 0;
  edge->x = static_cast<int32_t>(x + left + xi);
  edge->stepx = static_cast<int32_t>(stepx);
  edge->signdx = signdx;
  edge->e = static_cast<int32_t>(e - dy);
  edge->dy = static_cast<int32_t>(dy);
  edge->dx = static_cast<int32_t>(rem);
  return static_cast<int32_t>(y + yi);
}

void miStepEdgeBy(EdgeWalker* edge, int64_t n) {
  if (n <= 0) return;
  // n single steps at once: e gains n * dx and loses dy as often as it
  // must to stay at or below 0.
  int64_t e = edge->e + n * edge->dx;
  int64_t x = edge->x + n * edge->stepx;
  if (e > 0 && edge->dy > 0) {
    int64_t k = (e + edge->dy - 1) / edge->dy;
    x += k * edge->signdx;
    e -= k * edge->dy;
  }
  edge->x = static_cast<int32_t>(x);
  edge->e = static_cast<int32_t>(e);
}


int32_t miEdgesFromPolygon(const RealPoint* vertices, const EdgeSlope* slopes, int count, int32_t xi, int32_t yi,
                           EdgeWalker* left, EdgeWalker* right, int* nleft, int* nright, int32_t* height) {
  *nleft = *nright = 0;
  *height = 0;
  if (count < 2) return yi;
  int top = 0, bottom = 0;
  double miny = vertices[0].y, maxy = vertices[0].y;
  for (int i = 1; i < count; ++i) {
    if (vertices[i].y < miny) {
      miny = vertices[i].y;
      top = i;
    }
    if (vertices[i].y >= maxy) {
      maxy = vertices[i].y;
      bottom = i;
    }
  }
  int j = top == 0 ? count - 1 : top - 1;
  int clockwise, slopeoff;
  if (static_cast<int64_t>(slopes[top].dy) * slopes[j].dx < static_cast<int64_t>(slopes[j].dy) * slopes[top].dx) {
    clockwise = -1;
    slopeoff = -1;
  } else {
    clockwise = 1;
    slopeoff = 0;
  }
  int32_t bottomy = static_cast<int32_t>(miEdgeCeil(maxy) + yi);
  auto wrap = [count](int v) { return ((v % count) + count) % count; };

  int32_t topy = 0, lasty = 0;
  int i = top, s = wrap(top + slopeoff);
  for (int guard = 0; i != bottom && guard < count; ++guard) {
    if (slopes[s].dy != 0) {
      int32_t y = miEdgeFromLine(vertices[i].x, vertices[i].y, slopes[s].k, slopes[s].dx, slopes[s].dy, xi, yi, 0,
                                 &right[*nright]);
      if (*nright != 0)
        right[*nright - 1].height = y - lasty;
      else
        topy = y;
      lasty = y;
      ++*nright;
    }
    i = wrap(i + clockwise);
    s = wrap(s + clockwise);
  }
  if (*nright == 0) return yi;  // no sloped side: nothing to fill
  right[*nright - 1].height = bottomy - lasty;

  slopeoff = slopeoff == 0 ? -1 : 0;
  i = top;
  s = wrap(top + slopeoff);
  for (int guard = 0; i != bottom && guard < count; ++guard) {
    if (slopes[s].dy != 0) {
      int32_t y = miEdgeFromLine(vertices[i].x, vertices[i].y, slopes[s].k, slopes[s].dx, slopes[s].dy, xi, yi, 1,
                                 &left[*nleft]);
      if (*nleft != 0) left[*nleft - 1].height = y - lasty;
      lasty = y;
      ++*nleft;
    }
    i = wrap(i - clockwise);
    s = wrap(s - clockwise);
  }
  if (*nleft != 0) left[*nleft - 1].height = bottomy - lasty;
  *height = bottomy - topy;
  return topy;
}

SpanGroupPair* miWideLineSpanSetup(GCRecord* gc, SpanGroupPair* pair, int npt) {
  if (!NeedsSpanGroups(gc->alu)) return nullptr;
  // The dashes of a two-point line overlap only through their caps: round
  // ones, or the projecting caps that every on dash of LineOnOffDash gets.
  bool capsOverlap = gc->capStyle == CapRound || (gc->lineStyle == LineOnOffDash && gc->capStyle == CapProjecting);
  if (npt <= 2 && !capsOverlap) return nullptr;
  miSpanGroupInit(&pair->bg);
  miSpanGroupInit(&pair->fg);
  return pair;
}

void miWideLineSpanFlush(DrawableRecord* drawable, GCRecord* gc, SpanGroupPair* pair) {
  // Only LineDoubleDash puts pieces in the background group.
  if (pair->bg.count > 0) {
    uint32_t old = miSwitchForeground(drawable, gc, gc->bgPixel);
    miSpanGroupFlush(drawable, gc, &pair->bg);
    miRestoreForeground(drawable, gc, old);
  }
  miSpanGroupRelease(&pair->bg);
  miSpanGroupFlush(drawable, gc, &pair->fg);
  miSpanGroupRelease(&pair->fg);
}

void miSpanPairAdd(GCRecord* gc, SpanGroupPair* pair, uint32_t pixel, Spans* spans) {
  if (pixel == gc->fgPixel)
    miSpanGroupAdd(&pair->fg, gc->lineStyle == LineDoubleDash ? &pair->bg : nullptr, spans);
  else
    miSpanGroupAdd(&pair->bg, &pair->fg, spans);
}

void miFillSpansInPixel(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, Spans* spans) {
  if (spans->count > 0) {
    uint32_t old = miSwitchForeground(drawable, gc, pixel);
    gc->ops->FillSpans(drawable, gc, spans->count, spans->points, spans->widths, 1);
    miRestoreForeground(drawable, gc, old);
  }
  FreeSpans(spans);
}

uint32_t miSwitchForeground(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel) {
  uint32_t old = gc->fgPixel;
  if (pixel != old) {
    GCValue v;
    v.val = pixel;
    ChangeGCInternal(gc, GCForeground, &v);
    if (gc->serialNumber != drawable->serialNumber) ValidateGCIfNeeded(drawable, gc);
  }
  return old;
}

void miRestoreForeground(DrawableRecord* drawable, GCRecord* gc, uint32_t old) {
  if (gc->fgPixel == old) return;
  GCValue v;
  v.val = old;
  ChangeGCInternal(gc, GCForeground, &v);
  if (gc->serialNumber != drawable->serialNumber) ValidateGCIfNeeded(drawable, gc);
}

void miFillEdgePolygon(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t y,
                       int32_t height, EdgeWalker* left, EdgeWalker* right, int nleft, int nright) {
  if (height <= 0) return;
  int32_t xorg, yorg;
  miSpanOrigin(drawable, gc, &xorg, &yorg);
  int64_t row = static_cast<int64_t>(y) + yorg;
  int64_t rowEnd = row + height;
  // Only the drawable's rows can show; the edges are stepped over the rest
  // at once, so a line far wider than the drawable costs its visible part.
  int64_t visibleTop = yorg, visibleEnd = static_cast<int64_t>(yorg) + drawable->height;
  int64_t first = row > visibleTop ? row : visibleTop;
  int64_t last = rowEnd < visibleEnd ? rowEnd : visibleEnd;
  if (last <= first) return;
  Spans spans;
  if (!miPieceRoom(gc, pixel, pair, last - first, &spans)) return;
  EdgeWalker* l = nullptr;
  EdgeWalker* r = nullptr;
  int32_t lh = 0, rh = 0;
  int n = 0;
  while ((nleft > 0 || lh > 0) && (nright > 0 || rh > 0) && row < last) {
    if (lh <= 0 && nleft > 0) {
      l = left++;
      --nleft;
      lh = l->height > 0 ? l->height : 0;
    }
    if (rh <= 0 && nright > 0) {
      r = right++;
      --nright;
      rh = r->height > 0 ? r->height : 0;
    }
    int32_t h = lh < rh ? lh : rh;
    lh -= h;
    rh -= h;
    if (row < first) {
      int64_t skip = first - row < h ? first - row : h;
      miStepEdgeBy(l, skip);
      miStepEdgeBy(r, skip);
      row += skip;
      h -= static_cast<int32_t>(skip);
    }
    for (; h > 0 && row < last; --h) {
      if (r->x >= l->x)
        miAppendSpan(spans.points, spans.widths, &n, static_cast<int64_t>(l->x) + xorg, row,
                     static_cast<int64_t>(r->x) - l->x + 1);
      ++row;
      miStepEdge(l);
      miStepEdge(r);
    }
  }
  spans.count = n;
  miPieceDone(drawable, gc, pixel, pair, &spans);
}

void miWideLineRect(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t x, int32_t y,
                    int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (!pair) {
    // Drawable-relative, cut to the 16-bit space of the rectangle record.
    int64_t x1 = x, y1 = y, x2 = static_cast<int64_t>(x) + width, y2 = static_cast<int64_t>(y) + height;
    if (x1 < -32768) x1 = -32768;
    if (y1 < -32768) y1 = -32768;
    if (x2 > x1 + 65535) x2 = x1 + 65535;
    if (y2 > y1 + 65535) y2 = y1 + 65535;
    if (x1 > 32767 || y1 > 32767 || x2 <= x1 || y2 <= y1) return;
    xRectangle rect = {static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<uint16_t>(x2 - x1),
                       static_cast<uint16_t>(y2 - y1)};
    uint32_t old = miSwitchForeground(drawable, gc, pixel);
    gc->ops->PolyFillRect(drawable, gc, 1, &rect);
    miRestoreForeground(drawable, gc, old);
    return;
  }
  int32_t xorg, yorg;
  miSpanOrigin(drawable, gc, &xorg, &yorg);
  int64_t top = static_cast<int64_t>(y) + yorg;
  int64_t bottom = top + height;
  // Only the drawable's rows can show.
  if (top < yorg) top = yorg;
  if (bottom > static_cast<int64_t>(yorg) + drawable->height) bottom = static_cast<int64_t>(yorg) + drawable->height;
  if (bottom <= top) return;
  Spans spans;
  if (!miPieceRoom(gc, pixel, pair, bottom - top, &spans)) return;
  int n = 0;
  for (int64_t row = top; row < bottom; ++row)
    miAppendSpan(spans.points, spans.widths, &n, static_cast<int64_t>(x) + xorg, row, width);
  spans.count = n;
  miPieceDone(drawable, gc, pixel, pair, &spans);
}

void miWideLinePoint(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t x,
                     int32_t y) {
  int32_t xorg, yorg;
  miSpanOrigin(drawable, gc, &xorg, &yorg);
  if (pair || gc->fillStyle != FillSolid) {
    Spans spans;
    if (!miPieceRoom(gc, pixel, pair, 1, &spans)) return;
    int n = 0;
    miAppendSpan(spans.points, spans.widths, &n, static_cast<int64_t>(x) + xorg, static_cast<int64_t>(y) + yorg, 1);
    spans.count = n;
    miPieceDone(drawable, gc, pixel, pair, &spans);
    return;
  }
  if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return;
  xPoint pt = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  Batch& b = gBatch;
  if (Batching(gc, pixel, pair)) {
    if (b.nd == b.dotRoom) {
      const int64_t room = b.dotRoom ? 2 * b.dotRoom : 256;
      xPoint* grown = room <= INT32_MAX ? RasterResizeArray<xPoint>(b.dots, static_cast<size_t>(room)) : nullptr;
      if (grown) {
        b.dots = grown;
        b.dotRoom = room;
      } else {
        FlushBatch();
      }
    }
    if (b.nd < b.dotRoom) {
      b.dots[b.nd++] = pt;
      return;
    }
  }
  uint32_t old = miSwitchForeground(drawable, gc, pixel);
  gc->ops->PolyPoint(drawable, gc, CoordModeOrigin, 1, &pt);
  miRestoreForeground(drawable, gc, old);
}
