// Quadrant bands of wide arcs and the span accumulator.
#include "mi/arc_accumulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/os/xalloc.h"
#include "mi/arc_common.h"
#include "mi/ellipse_span_cache.h"
#include "mi/raster_alloc.h"

namespace {

// Turns wide arcs into horizontal spans and merges them per pixel row, so that arcs which overlap
// or touch become one set of spans before drawing. An arc is cut at the quadrant boundaries, each
// part is mirrored into the first quadrant, and parts that share an angle range are computed once
// and drawn through a quadrant mask. For each such band, a table of full-ellipse rows gives the
// curved edges, and the lines through the band's end faces cut it to its angles. Spans gather in
// one global accumulator until miFlushArcAccumulator draws and clears it. Arcs of zero width or
// height skip the accumulator and are filled directly as a rectangle.
constexpr double kEpsilon = 1e-06;

// Shared by successive arcs until a flush or reset. These are the same empty values
// miResetArcAccumulator restores; a length of 0 is what tells CoverRow to start afresh at the
// first row it is given.
ArcAccumulator gAcc = {0, -1, nullptr, 0, 0, nullptr, 0, nullptr};

// ---- the accumulator ----

ArcSpanNode* NewNode() {
  // Nodes released by merging are reused first. They still live inside a chunk, so nodes are not
  // freed one by one; the reset frees whole chunks.
  if (ArcSpanNode* n = gAcc.freeNodes) {
    gAcc.freeNodes = n->next;
    return n;
  }
  // Only the newest chunk has unused nodes, so chunkUsed refers to it alone and restarts at 0 with
  // each new chunk.
  if (!gAcc.chunks || gAcc.chunkUsed >= kArcSpanChunkNodes) {
    auto* c = static_cast<ArcSpanChunk*>(RasterAlloc(sizeof(ArcSpanChunk)));
    if (!c) return nullptr;
    c->previous = gAcc.chunks;
    gAcc.chunks = c;
    gAcc.chunkUsed = 0;
  }
  return &gAcc.chunks->nodes[gAcc.chunkUsed++];
}

// Makes the row array cover y; false when it cannot grow.
bool CoverRow(int32_t y) {
  // An empty array is given the range y to y - 1, which has zero rows, so the growth below also
  // serves the first row. For y = 50 the distance is 1, 100 rows are allocated and the array
  // covers 50 to 149.
  if (gAcc.length == 0) {
    gAcc.ymin = y;
    gAcc.ymax = y - 1;
  }
  if (y >= gAcc.ymin && y <= gAcc.ymax) return true;
  const bool above = y < gAcc.ymin;
  const int64_t distance = above ? int64_t{gAcc.ymin} - y : int64_t{y} - gAcc.ymax;
  // At least 100 spare rows are added on the side that grew, so neighbouring rows that follow
  // rarely need another allocation.
  const int64_t grow = distance < 100 ? 100 : distance + 100;
  const int64_t newLength = int64_t{gAcc.ymax} - gAcc.ymin + 1 + grow;
  auto* rows = static_cast<ArcSpanNode**>(RasterZeroed(static_cast<size_t>(newLength), sizeof(ArcSpanNode*)));
  if (!rows) return false;
  const int64_t oldLength = int64_t{gAcc.ymax} - gAcc.ymin + 1;
  // Growing upward puts the new rows in front, so the old heads move up by grow entries and ymin
  // drops by the same amount. The two must agree, or rows[y - ymin] would reach another row's
  // list.
  if (oldLength > 0) std::memcpy(rows + (above ? grow : 0), gAcc.rows, static_cast<size_t>(oldLength) * sizeof(*rows));
  XallocFree(gAcc.rows);
  gAcc.rows = rows;
  gAcc.length = static_cast<int32_t>(newLength);
  if (above)
    gAcc.ymin = static_cast<int32_t>(gAcc.ymin - grow);
  else
    gAcc.ymax = static_cast<int32_t>(gAcc.ymax + grow);
  return true;
}

// ---- band geometry ----

struct Range {
  double min, max;
  bool Has(double v) const { return min <= v && v <= max; }
};
// Both ends are inclusive, so a range with min above max contains no row.
struct IntRange {
  int32_t min, max;
  bool Has(int32_t v) const { return min <= v && v <= max; }
};
// x = m * y + c
struct EdgeLine {
  // x is written as a function of y because edges are looked up one row at a time. A horizontal
  // line has no single x per row and is marked invalid.
  double m, c;
  bool valid;
  double At(double y) const { return m * y + c; }
};

// The ranges of one band, in the band's frame.
struct ArcBandBounds {
  Range ellipse, inner, outer, start, end;
  IntRange innerRows, outerRows;
};

// One arc being drawn, with the band in hand.
struct ArcGeometry {
  double w, h, l;
  double h2, w2, h4, w4, h2mw2, h2l, w2l;
  double fx, fy;
  // The centre's column, and its row as seen from the upper and the lower quadrants. With an even
  // height both rows are the same. With height 5 at y = 10 they are 12 and 13, fy is 0.5, and band
  // row 0 is drawn on both.
  int64_t xorg, yorgu, yorgl;
  double tailY;
  EllipseOutlineTerms terms;
  const EllipseSpanData* spdata;
  // the lines through the current band's end faces
  EdgeLine startLine, endLine;
  ArcBandBounds band;
  // The drawable's box: rows and columns outside it are not kept.
  ArcClipBox clip;
};

// Spans are half open: column b and row clip.y2 are excluded. Clipping happens in 64 bits, before
// the casts to 32 bits, so distant coordinates do not wrap.
inline void AddSpan(const ArcGeometry* g, int64_t y, int64_t a, int64_t b) {
  if (y < g->clip.y1 || y >= g->clip.y2) return;
  a = std::max(a, g->clip.x1);
  b = std::min(b, g->clip.x2);
  if (b <= a) return;
  ArcAccumulatorAdd(static_cast<int32_t>(y), static_cast<int32_t>(a), static_cast<int32_t>(b));
}

void EdgePoints(const ArcGeometry* g, double x, double y, ArcFacePoint* outer, ArcFacePoint* inner) {
  // Moves the point by half the line width along the ellipse's normal, whose direction at (x, y)
  // is (x * h2, y * w2). At the centre the normal has no length, and both results stay on the
  // point itself.
  double s = std::sqrt(x * x * g->h4 + y * y * g->w4);
  double dx = s > 0 ? x * g->h2l / s : 0, dy = s > 0 ? y * g->w2l / s : 0;
  *outer = {x + dx, y + dy};
  *inner = {x - dx, y - dy};
}

// Finds the ellipse point at height y, steps inward along its normal, and returns the height
// reached. The clamp keeps the root real when rounding puts y slightly beyond h.
double InnerYOfRow(const ArcGeometry* g, double y) {
  double x = (g->w / g->h) * std::sqrt(std::max(g->h2 - y * y, 0.0));
  ArcFacePoint o, i;
  EdgePoints(g, x, y, &o, &i);
  return i.y;
}

EdgeLine LineThrough(ArcFacePoint p1, ArcFacePoint p2) {
  if (p1.y == p2.y) return {0, 0, false};
  double m = (p1.x - p2.x) / (p1.y - p2.y);
  return {m, p1.x - p1.y * m, true};
}

void ComputeArcGeometry(ArcGeometry* g, const xArc* arc, int lw) {
  g->w = arc->width / 2.0;
  g->h = arc->height / 2.0;
  g->l = lw / 2.0;
  g->h2 = g->h * g->h;
  g->w2 = g->w * g->w;
  g->h4 = g->h2 * g->h2;
  g->w4 = g->w2 * g->w2;
  g->h2mw2 = g->h2 - g->w2;
  g->h2l = g->h2 * g->l;
  g->w2l = g->w2 * g->l;
  g->fx = (arc->width & 1) ? 0.5 : 0.0;
  g->fy = (arc->height & 1) ? 0.5 : 0.0;
  g->xorg = int64_t{arc->x} + arc->width / 2;
  g->yorgu = int64_t{arc->y} + arc->height / 2;
  g->yorgl = g->yorgu + (arc->height & 1);
  EllipseOutlineTermsInit(&g->terms, g->w, g->h, g->l);
  // The height on the ellipse at which the inner edge may turn back in y. It stays 0 for circles
  // and where no such point is found; FindArcBandBounds uses it because the band's two ends alone
  // may not bound the inner edge.
  g->tailY = 0;
  if (g->w != g->h) {
    double t = g->l * g->w;
    if (!((g->w > g->h && t < g->h2) || (g->w < g->h && t > g->h2))) {
      t = 2 * g->h * t;
      t = (1.5874010519681994 * g->h2 - guardedCubeRoot(t * t)) / g->h2mw2;
      if (t > 0) g->tailY = g->h * 0.7937005259840997 * std::sqrt(t);
    }
  }
}

// Expects a0 <= a1 in degrees within the first quadrant, with y growing upward. Fills the band's
// ranges and end lines for the row functions, and the two faces when the caller wants them.
void FindArcBandBounds(ArcGeometry* g, double a0, double a1, ArcFace* startFace, ArcFace* endFace) {
  g->band.ellipse = {g->h * sinDegrees(a0), g->h * sinDegrees(a1)};
  double ex0 = g->w * cosDegrees(a0), ex1 = g->w * cosDegrees(a1);
  // On a circle x and y are equal at 45 degrees, but the sine and cosine may round differently.
  // Copying y into x keeps the point exactly on the diagonal.
  if (g->w == g->h) {
    if (a0 == 45) ex0 = g->band.ellipse.min;
    if (a1 == 45) ex1 = g->band.ellipse.max;
  }
  ArcFacePoint o0, i0, o1, i1;
  EdgePoints(g, ex0, g->band.ellipse.min, &o0, &i0);
  EdgePoints(g, ex1, g->band.ellipse.max, &o1, &i1);
  // The start face is stored with its inner point first and the end face with its outer point
  // first, since the two are seen from opposite ends of the band. MirrorFace relies on this when a
  // reflection turns one into the other.
  if (startFace) *startFace = {i0, {ex0, g->band.ellipse.min}, o0};
  if (endFace) *endFace = {o1, {ex1, g->band.ellipse.max}, i1};
  g->band.outer = {o0.y, o1.y};
  g->band.inner = {i0.y, i1.y};
  g->band.start = {i0.y, o0.y};
  g->band.end = {i1.y, o1.y};
  g->startLine = LineThrough(i0, o0);
  g->endLine = LineThrough(i1, o1);
  if (g->band.inner.min > g->band.inner.max) std::swap(g->band.inner.min, g->band.inner.max);
  // If the turning point lies outside the band, the clamp picks the nearer end, which adds nothing
  // new to the range.
  double t = std::clamp(g->tailY, g->band.ellipse.min, g->band.ellipse.max);
  double iy = InnerYOfRow(g, t);
  if (iy < g->band.inner.min) g->band.inner.min = iy;
  if (iy > g->band.inner.max) g->band.inner.max = iy;
  // Row y samples the outline at y + fy, so fy is taken off before rounding inward to the rows
  // whose sample lies within the range.
  g->band.innerRows = {ArcCeil(g->band.inner.min - g->fy), ArcFloor(g->band.inner.max - g->fy)};
  g->band.outerRows = {ArcCeil(g->band.outer.min - g->fy), ArcFloor(g->band.outer.max - g->fy)};
}

// Gives an edge on a row that the band's own curve does not cover on that side. A non-circle first
// tries a height e on the ellipse, accepted only if it lies in the band and the sign of m matches
// the wanted side; otherwise a face line supplies x. Circles must skip the first step, since h2mw2
// is zero for them.
double ArcEdgeX(const ArcGeometry* g, double yy, bool innerSide) {
  if (g->w != g->h) {
    double v = g->h4 * yy / g->h2mw2;
    double e = v >= 0 ? guardedCubeRoot(v) : -guardedCubeRoot(-v);
    if (e != 0 && g->band.ellipse.Has(e)) {
      double m = e * e * e * g->h2mw2 - g->h2 * yy * (3 * e * e - 2 * g->h2);
      if ((m > 0 && innerSide) || (m < 0 && !innerSide)) {
        double r = (g->h2 * yy - e * g->h2mw2) * std::sqrt(std::max(g->h2 - e * e, 0.0)) / (g->w * g->h * e);
        if (std::isfinite(r)) return r;
      }
    }
  }
  // The inner side prefers the end line where that face covers the row, the outer side prefers the
  // start line. The other line is the fallback even on rows beyond its face.
  if (innerSide) {
    if (g->endLine.valid && g->band.end.Has(yy)) return g->endLine.At(yy);
    if (g->startLine.valid) return g->startLine.At(yy);
  } else {
    if (g->startLine.valid && g->band.start.Has(yy)) return g->startLine.At(yy);
    if (g->endLine.valid) return g->endLine.At(yy);
  }
  return g->w - g->l;
}

// The inner edge below the row table, from the outline's own equation.
double ArcTailEdgeX(const ArcGeometry* g, double yy) {
  // Each solution z is the height of a pen centre on the ellipse. The pen's x there, less its
  // reach to the left on row yy, gives the inner edge. A row can have two solutions, and the last
  // step chooses between them by the end faces.
  const EllipseOutlineTerms& t = g->terms;
  const double h = g->h, w = g->w;
  double x[2];
  int nx = 0;
  if (yy == 0) {
    if (t.nk2 >= 0 || -t.nk2 >= t.hs) return w - g->l;
    double s1, s2;
    if (!ArcSqrt(1 + t.nk2 / t.hs, &s1) || !ArcSqrt(t.K + t.nk2, &s2)) return w - g->l;
    x[0] = w * s1 - s2;
    x[1] = w - g->l;
    nx = 2;
  } else {
    EllipseRowRoots rr;
    if (!EllipseRowSolve(&t, yy, &rr)) return 0;
    const double a = rr.a, c = rr.c, e = rr.e;
    auto take = [&](double z) {
      // Heights just under or over h are snapped to h, so that rounding cannot make 1 - (z / h)^2
      // negative and lose the solution at the very top.
      if (z > h - kEpsilon) z = h;
      double wz, sz;
      if (nx < 2 && ArcSqrt(1 - (z / h) * (z / h), &wz) && ArcSqrt(t.K - (yy - z) * (yy - z), &sz))
        x[nx++] = w * wz - sz;
    };
    bool root1 = false;
    if (rr.flip == 2) {
      double D1 = (yy - a) * (yy - a) - 4 * (e + c);
      if (D1 >= 0) {
        double z = (yy - a + std::sqrt(D1)) / 2;
        if (z >= 0 && z < h + kEpsilon) {
          root1 = true;
          take(z);
        }
      }
    }
    double D2 = (yy + a) * (yy + a) - 4 * (c - e);
    // With no root from the first factor, a negative discriminant is treated as a double root, so
    // the row still gets a candidate.
    if (D2 < 0 && !root1) D2 = 0;
    if (D2 >= 0) {
      double sq = std::sqrt(D2);
      double z = (yy + a + sq) / 2;
      if (z < h + kEpsilon) take(z);
      if (rr.flip == 1) {
        z = (yy + a - sq) / 2;
        if (z >= 0) take(z);
      }
    }
    if (nx == 0) return 0;
  }
  if (nx == 2) {
    if (g->endLine.valid && g->band.end.Has(yy) && !g->band.outer.Has(yy) && x[0] >= 0 && x[1] >= 0) return x[1];
    if (g->startLine.valid && g->band.start.Has(yy) && !g->band.inner.Has(yy) && x[0] <= 0 && x[1] <= 0) return x[1];
  }
  return x[0];
}

// Takes a row's left span (lx, lw) and right span (rx, rw) relative to the centre column. Each
// edge comes from these where the band's curve covers the row, else from ArcEdgeX. Mask bits 1, 2,
// 4 and 8 select upper right, upper left, lower left and lower right. An edge pair that is empty
// or crossed draws nothing.
void ArcRowSpans(const ArcGeometry* g, int32_t y, int64_t lx, int64_t lw, int64_t rx, int64_t rw, int mask) {
  const double yy = y + g->fy;
  int64_t li, ri, lo, ro;
  if (g->band.innerRows.Has(y)) {
    // Left edges are held as distances to the left of the centre, so the same
    // outer-greater-than-inner test serves both sides.
    li = -(lx + lw);
    ri = rx;
  } else {
    double x = ArcEdgeX(g, yy, true);
    if (g->startLine.valid && g->band.start.Has(yy)) x = std::min(x, g->startLine.At(yy));
    // The left side rounds fx - x itself instead of negating the right edge, since both must round
    // up. With fx = 0.5 and x = 2, the right edge is column 3 and the left edge column -1 relative
    // to the centre.
    li = -ArcCeil(g->fx - x);
    ri = ArcCeil(g->fx + x);
  }
  if (g->band.outerRows.Has(y)) {
    lo = -lx;
    ro = rx + rw;
  } else {
    double x = ArcEdgeX(g, yy, false);
    if (g->endLine.valid && g->band.end.Has(yy)) x = std::max(x, g->endLine.At(yy));
    lo = -ArcCeil(g->fx - x);
    ro = ArcCeil(g->fx + x);
  }
  if (ro > ri) {
    if (mask & 1) AddSpan(g, g->yorgu - y, g->xorg + ri, g->xorg + ro);
    if (mask & 8) AddSpan(g, g->yorgl + y, g->xorg + ri, g->xorg + ro);
  }
  if (lo > li) {
    if (mask & 2) AddSpan(g, g->yorgu - y, g->xorg - lo, g->xorg - li);
    if (mask & 4) AddSpan(g, g->yorgl + y, g->xorg - lo, g->xorg - li);
  }
}

// The centre row: the end line may cut into the hole there.
void ArcCentreRowSpans(const ArcGeometry* g, int64_t lx, int64_t lw, int64_t rx, int64_t rw, int mask) {
  if (g->band.innerRows.Has(0) && g->endLine.valid && g->band.end.Has(0) && g->endLine.c > 0) {
    double x = std::min(g->w - g->l, g->endLine.c);
    // Moves the inner edges to the end line while the outer ones stay put. With fx = 0 and x = 5,
    // lx = -7 gives lw = 2, and rx = 3 with rw = 4 becomes rx = 5 with rw = 2, still ending at 7.
    lw = ArcCeil(g->fx - x) - lx;
    rw = rw + rx - ArcCeil(g->fx + x);
    rx = ArcCeil(g->fx + x);
  }
  ArcRowSpans(g, 0, lx, lw, rx, rw, mask);
}

// The inner part of a solid row whose inner edge has crossed the centre.
void ArcTailSpans(const ArcGeometry* g, int32_t y, int64_t lw, int64_t rw, int mask) {
  if (g->band.outerRows.Has(y)) {
    // The outer edge is set to the centre here, so the right quadrants add only columns -rw to 0
    // and the left ones 0 to lw. ArcRowSpans has already handled the part on each quadrant's own
    // side.
    ArcRowSpans(g, y, 0, lw, -rw, rw, mask);
    return;
  }
  if (g->w == g->h) return;
  const double yy = y + g->fy;
  const double x = ArcTailEdgeX(g, yy);
  if (yy == 0 && x == -rw - g->fx) return;
  if (g->startLine.valid && g->band.start.Has(yy)) {
    double xs = g->startLine.At(yy);
    if (!(xs >= -rw - g->fx && xs <= x)) xs = x;
    int64_t n = ArcCeil(g->fx - x);
    if (lw > n) {
      if (mask & 2) AddSpan(g, g->yorgu - y, g->xorg + n, g->xorg + lw);
      if (mask & 4) AddSpan(g, g->yorgl + y, g->xorg + n, g->xorg + lw);
    }
    n = ArcCeil(g->fx + xs);
    if (n > -rw) {
      if (mask & 1) AddSpan(g, g->yorgu - y, g->xorg - rw, g->xorg + n);
      if (mask & 8) AddSpan(g, g->yorgl + y, g->xorg - rw, g->xorg + n);
    }
  }
  ArcRowSpans(g, y, ArcCeil(g->fx - x), 0, ArcCeil(g->fx + x), 0, mask);
}

// Walks the band from its top row down, in step with the row table: solid rows, the hole pixel,
// rows with a gap, the centre row, then rows below the table whose inner edge is calculated.
// Angles a and b are in 64ths of a degree.
void ArcBandRows(ArcGeometry* g, int32_t a, int32_t b, int mask, ArcFace* startFace, ArcFace* endFace) {
  FindArcBandBounds(g, a / 64.0, b / 64.0, startFace, endFace);
  const EllipseSpanData* sd = g->spdata;
  int32_t miny = ArcCeil(std::min(g->band.inner.min, g->band.outer.min) - g->fy);
  const int32_t maxy = ArcFloor(std::max(g->band.inner.max, g->band.outer.max) - g->fy);
  // Nothing of the outline lies further below the centre than its own
  // size; the bound keeps rounding trouble from running on.
  const int32_t lowest = -ArcCeil(g->h + g->l + 2);
  if (miny < lowest) miny = lowest;
  // Only rows with a mirrored image on the drawable are worked out: those
  // above the centre reach it through the upper quadrants, those below
  // through the lower ones. A huge arc on a small drawable stays cheap.
  struct Window {
    // Solves the image row for y. With yorgu = 100 and a clip from 0 to 50, the upper window is 51
    // to 100, which land on rows 49 down to 0.
    int64_t lo, hi;
  } windows[2] = {{std::max<int64_t>(miny, g->yorgu - g->clip.y2 + 1), std::min<int64_t>(maxy, g->yorgu - g->clip.y1)},
                  {std::max<int64_t>(miny, g->clip.y1 - g->yorgl), std::min<int64_t>(maxy, g->clip.y2 - 1 - g->yorgl)}};
  // Hole rows are drawn in the lower quadrants only.
  const bool upper = (mask & 3) != 0, lower = (mask & 12) != 0 || sd->hole;
  constexpr int64_t kNone = INT64_MIN;
  // The first row at or below v that can show, or kNone.
  auto next = [&](int64_t v) {
    int64_t best = kNone;
    for (int w = 0; w < 2; ++w) {
      if ((w == 0 && !upper) || (w == 1 && !lower)) continue;
      const Window& win = windows[w];
      if (win.lo <= win.hi && v >= win.lo) best = std::max(best, std::min(v, win.hi));
    }
    return best;
  };
  int32_t y = sd->k;
  const EllipseSpanRow* row = sd->rows;
  if (sd->top) {
    // The single pixel above the first full row belongs to both upper quadrants. Only the upper
    // right one draws it, and only when the band reaches 90 degrees. Its table entry is stepped
    // over in either case.
    if (b == 5760 && (mask & 1)) AddSpan(g, g->yorgu - sd->k - 1, g->xorg, g->xorg + 1);
    row++;
  }
  for (int32_t i = 0; i < sd->count1;) {
    const int64_t t = next(y);
    if (t == kNone) return;
    if (t < y) {
      // Counter, table pointer and y must advance together, or later rows would use another row's
      // edges. With y = 120, t = 100 and 50 entries left, 20 are skipped.
      const int32_t skip = static_cast<int32_t>(std::min<int64_t>(sd->count1 - i, y - t));
      i += skip;
      row += skip;
      y -= skip;
      continue;
    }
    // A solid row is split at the centre so that each quadrant draws its own half.
    ArcRowSpans(g, y, row->lx, -row->lx, 0, int64_t{row->lx} + row->lw, mask);
    if (int64_t{row->rx} + row->rw != 0) ArcTailSpans(g, y, -int64_t{row->rw}, -int64_t{row->rx}, mask);
    ++i;
    ++row;
    --y;
  }
  if (next(y) == kNone) return;
  if (sd->hole && next(y) == y) ArcRowSpans(g, y, 0, 0, 0, 1, mask & 12);
  for (int32_t i = 0; i < sd->count2;) {
    const int64_t t = next(y);
    if (t == kNone) return;
    if (t < y) {
      const int32_t skip = static_cast<int32_t>(std::min<int64_t>(sd->count2 - i, y - t));
      i += skip;
      row += skip;
      y -= skip;
      continue;
    }
    ArcRowSpans(g, y, row->lx, row->lw, row->rx, row->rw, mask);
    ++i;
    ++row;
    --y;
  }
  if (sd->bot) {
    if (next(y) == y) {
      // When the centre row is also the band's lowest row, the upper quadrants leave it out and
      // only the lower ones draw it.
      int m = y == miny ? (mask & 12) : mask;
      if (row->rw > 0) {
        ArcCentreRowSpans(g, row->lx, row->lw, row->rx, row->rw, m);
      } else {
        ArcCentreRowSpans(g, row->lx, -row->lx, 0, int64_t{row->lx} + row->lw, m);
        if (int64_t{row->rx} + row->rw != 0) ArcTailSpans(g, y, -int64_t{row->rw}, -int64_t{row->rx}, m);
      }
    }
    y--;
  }
  for (int64_t t = next(y); t != kNone; t = next(t - 1)) {
    y = static_cast<int32_t>(t);
    const double yy = y + g->fy;
    double x;
    if (g->w == g->h) {
      double root;
      if (!ArcSqrt((g->w - g->l) * (g->w - g->l) - yy * yy, &root)) {
        ArcRowSpans(g, y, 0, 0, 0, 0, mask);  // no inner edge on this row
        continue;
      }
      x = -root;
    } else {
      x = ArcTailEdgeX(g, yy);
    }
    if (g->endLine.valid && g->band.end.Has(yy)) x = std::min(x, g->endLine.At(yy));
    if (g->startLine.valid && g->band.start.Has(yy)) x = std::min(x, g->startLine.At(yy));
    // Both spans are passed with zero width at the inner edge. The area comes from ArcRowSpans
    // replacing the outer edge with a face line on rows outside outerRows.
    ArcRowSpans(g, y, ArcCeil(g->fx - x), 0, ArcCeil(g->fx + x), 0, mask);
  }
}

// Quadrant q's band of [a0, a1] in the first-quadrant frame.
void QuadrantBand(int q, int32_t a0, int32_t a1, int32_t* s, int32_t* e) {
  // Angles are in 64ths of a degree, so 5760 is a quarter turn. Quadrants 1 and 3 run backwards
  // when mirrored: for an arc from 3840 to 7680, quadrant 0 gets 3840 to 5760, and quadrant 1 also
  // gets 3840 to 5760, its start coming from the arc's end.
  switch (q) {
    case 0:
      *s = a0 <= 5760 ? a0 : 0;
      *e = std::min(a1, 5760);
      break;
    case 1:
      *s = a1 >= 5760 ? 11520 - std::min(a1, 11520) : 0;
      *e = a0 <= 11520 ? 11520 - std::max(a0, 5760) : 5760;
      break;
    case 2:
      *s = (a0 > 11520 && a0 <= 17280) ? a0 - 11520 : 0;
      *e = a1 >= 11520 ? std::min(a1 - 11520, 5760) : 5760;
      break;
    default:
      *s = a1 >= 17280 ? 23040 - std::min(a1, 23040) : 0;
      *e = 23040 - std::max(a0, 17280);
      break;
  }
}

int32_t BandAngle(int q, int32_t a) {
  switch (q) {
    case 0:
      return a;
    case 1:
      return 11520 - a;
    case 2:
      return a - 11520;
    default:
      return 23040 - a;
  }
}

struct Band {
  int32_t start, end, mask;
};

// Cuts [a0, a1] into quadrant bands; also gives the band angles of both
// ends and the (unwrapped) end quadrant.
int MakeBands(int32_t a0, int32_t a1, Band* bands, int32_t* startAngle, int32_t* endAngle, int* endQuadrant) {
  const int qs = a0 / 5760;
  // Subtracting 1 leaves an arc that ends exactly on a boundary in the quadrant before it: a1 =
  // 5760 gives quadrant 0 and no empty band in quadrant 1. An arc with equal ends is kept in its
  // start quadrant.
  int qe = a0 == a1 ? qs : (a1 - 1) / 5760;
  int n = 0;
  int q = qs;
  for (int guard = 0; guard < 8; ++guard) {
    int32_t s, e;
    QuadrantBand(q, a0, a1, &s, &e);
    bands[n++] = {s, e, 1 << q};
    if (q == qs && guard == 0) *startAngle = BandAngle(qs, a0);
    if (q == qe) {
      *endAngle = BandAngle(qe, a1);
      *endQuadrant = qe;
      break;
    }
    // Past 360 degrees the rest of the arc is treated as starting at 0. An arc from 19200 to 26880
    // gives quadrant 3 the band 0 to 3840, then continues in quadrant 0 with a1 = 3840.
    if (++q > 3) {
      q = 0;
      a0 = 0;
      a1 -= 23040;
      qe -= 4;
    }
  }
  return n;
}

// Repeatedly takes the lowest remaining start and cuts at the next point where any band starts or
// ends. Bands 0 to 5760 with mask 1 and 3840 to 5760 with mask 2 become 0 to 3840 with mask 1 and
// 3840 to 5760 with mask 3. The input bands are used up, and out must have room for 16 pieces.
int MergeBands(Band* bands, int n, ArcBandPiece* out) {
  int pieces = 0;
  bool live[8];
  for (int i = 0; i < n; ++i) live[i] = true;
  for (int guard = 0; guard < 16; ++guard) {
    int first = -1;
    for (int i = 0; i < n; ++i)
      if (live[i] && (first < 0 || bands[i].start <= bands[first].start)) first = i;
    if (first < 0) break;
    const int32_t s = bands[first].start;
    int32_t e = bands[first].end;
    int mask = 0;
    for (int i = 0; i < n; ++i) {
      if (!live[i]) continue;
      if (bands[i].start == s) {
        e = std::min(e, bands[i].end);
        mask |= bands[i].mask;
      } else if (bands[i].start < e) {
        e = bands[i].start;
      }
    }
    out[pieces++] = {s, e, mask};
    for (int i = 0; i < n; ++i) {
      if (!live[i] || bands[i].start != s) continue;
      bands[i].start = e;
      if (bands[i].start >= bands[i].end) live[i] = false;
    }
  }
  return pieces;
}

// Takes a face from the band's frame, where y grows upward, to quadrant q on the screen, where y
// grows downward. That is why the upper quadrants negate y and the lower ones do not. A face found
// at the opposite end of its band also swaps its two sides.
void MirrorFace(ArcFace* f, int q, bool reversed) {
  ArcFacePoint* pts[3] = {&f->clock, &f->center, &f->counterClock};
  for (ArcFacePoint* p : pts) {
    switch (q) {
      case 0:
        p->y = -p->y;
        break;
      case 1:
        p->x = -p->x;
        p->y = -p->y;
        break;
      case 2:
        p->x = -p->x;
        break;
      default:
        break;
    }
  }
  if (reversed) std::swap(f->clock, f->counterClock);
}

}  // namespace

// Adds the half-open span [a, b) to row y. Spans that merely touch are joined, so 3 to 7 and 7 to
// 9 become 3 to 9. If memory runs out when a row or node is needed, the span is dropped.
void ArcAccumulatorAdd(int32_t y, int32_t a, int32_t b) {
  // Rows no span can reach are not kept.
  if (b <= a || y < kArcCoordMin || y > kArcCoordMax) return;
  if (!CoverRow(y)) return;
  // Must be looked up after CoverRow, which may replace the array and lower ymin.
  ArcSpanNode** head = &gAcc.rows[y - gAcc.ymin];
  ArcSpanNode* hit = nullptr;
  for (ArcSpanNode* n = *head; n; n = n->next)
    if (n->xmin <= b && n->xmax >= a) {
      hit = n;
      break;
    }
  if (!hit) {
    ArcSpanNode* n = NewNode();
    if (!n) return;
    n->xmin = a;
    n->xmax = b;
    n->next = *head;
    *head = n;
    gAcc.count++;
    return;
  }
  hit->xmin = std::min(hit->xmin, a);
  hit->xmax = std::max(hit->xmax, b);
  // The grown span may now reach others on the row: fold them in.
  for (bool merged = true; merged;) {
    merged = false;
    // Walking by link lets a node be unlinked without tracking its predecessor. The pass repeats
    // until nothing merges, because each merge can widen hit enough to reach a node already
    // passed.
    for (ArcSpanNode** link = head; *link;) {
      ArcSpanNode* n = *link;
      if (n != hit && n->xmin <= hit->xmax && n->xmax >= hit->xmin) {
        hit->xmin = std::min(hit->xmin, n->xmin);
        hit->xmax = std::max(hit->xmax, n->xmax);
        *link = n->next;
        n->next = gAcc.freeNodes;
        gAcc.freeNodes = n;
        gAcc.count--;
        merged = true;
      } else {
        link = &n->next;
      }
    }
  }
}

const ArcAccumulator* miArcAccumulatorState() { return &gAcc; }

void miResetArcAccumulator() {
  for (ArcSpanChunk* c = gAcc.chunks; c;) {
    ArcSpanChunk* previous = c->previous;
    XallocFree(c);
    c = previous;
  }
  XallocFree(gAcc.rows);
  // The free list and row heads point into the chunks just released, so all fields are cleared
  // together.
  gAcc = {0, -1, nullptr, 0, 0, nullptr, 0, nullptr};
}

// Draws what has gathered and empties the accumulator, even when the span list cannot be set up;
// in that case the spans are lost. Rows go out from top to bottom, but spans within a row are in
// no fixed left-to-right order.
void miFlushArcAccumulator(DrawableRecord* drawable, GCRecord* gc) {
  if (gAcc.count > 0) {
    ArcSpanList spans{};
    if (ArcSpanListInit(&spans, gAcc.count, drawable, gc, gAcc.count)) {
      for (int64_t y = gAcc.ymin; y <= gAcc.ymax; ++y)
        for (ArcSpanNode* n = gAcc.rows[y - gAcc.ymin]; n; n = n->next)
          if (n->xmin < n->xmax) ArcSpanListAdd(&spans, n->xmin, y, int64_t{n->xmax} - n->xmin);
      ArcSpanListDraw(&spans, drawable, gc, 1);
    }
    ArcSpanListFree(&spans);
  }
  miResetArcAccumulator();
}

// Expects normalised angles as miArcToAccumulatorAt prepares them: a0 from 0 up to but not
// including 23040, and a1 not below a0.
int miArcBandPieces(int32_t a0, int32_t a1, ArcBandPiece* out) {
  Band bands[8];
  int32_t sa = 0, ea = 0;
  int eq = 0;
  int n = MakeBands(a0, a1, bands, &sa, &ea, &eq);
  return MergeBands(bands, n, out);
}

void miArcToAccumulator(DrawableRecord* drawable, GCRecord* gc, const xArc* arc, int lw, ArcFace* faceAngle1,
                        ArcFace* faceAngle2) {
  miArcToAccumulatorAt(drawable, gc, arc, lw, faceAngle1, faceAngle2, 0, 0);
}

void miArcToAccumulatorAt(DrawableRecord* drawable, GCRecord* gc, const xArc* arcIn, int lw, ArcFace* faceAngle1,
                          ArcFace* faceAngle2, int64_t dx, int64_t dy) {
  if (lw <= 0) lw = 1;
  if (arcIn->width == 0 || arcIn->height == 0) {
    miFlatArcAt(drawable, gc, arcIn, lw, faceAngle1, faceAngle2, dx, dy);
    return;
  }
  // Translated in 64 bits: the drawable's origin can carry it past 16.
  xArc arc = *arcIn;
  const int64_t ox = ArcOriginX(drawable, gc) + dx, oy = ArcOriginY(drawable, gc) + dy;
  int64_t angle2 = std::clamp<int64_t>(arc.angle2, -kFullCircle, kFullCircle);
  int64_t a0, a1;
  ArcFace* startFace;
  ArcFace* endFace;
  // A negative sweep is turned round so that a0 is the lower end. The face pointers swap with it,
  // so each caller still receives the face at the end it asked for.
  if (angle2 >= 0) {
    a0 = arc.angle1;
    a1 = int64_t{arc.angle1} + angle2;
    startFace = faceAngle1;
    endFace = faceAngle2;
  } else {
    a0 = int64_t{arc.angle1} + angle2;
    a1 = arc.angle1;
    startFace = faceAngle2;
    endFace = faceAngle1;
  }
  // The start is reduced to below a full circle, but the end may equal one, so an arc that stops
  // at 360 degrees does not collapse to 0. A start of -5760 becomes 17280, and an end of 0 below
  // it later gains a full turn.
  if (a0 < 0) a0 = kFullCircle - ((-a0) % kFullCircle);
  if (a0 > kFullCircle - 1) a0 %= kFullCircle;
  if (a1 < 0) a1 = kFullCircle - ((-a1) % kFullCircle);
  if (a1 > kFullCircle) a1 = ((a1 - 1) % kFullCircle) + 1;
  // Equal ends after a nonzero sweep mean a whole turn, as with angle1 = 5760 and a sweep of
  // 23040. A zero sweep remains a zero-length arc.
  if (a0 == a1 && angle2 != 0) {
    a0 = 0;
    a1 = kFullCircle;
  }
  bool mustFree;
  EllipseSpanData* sd = GetEllipseSpans(lw, &arc, &mustFree);
  // Without the row table nothing is drawn, and the caller's faces are left untouched.
  if (!sd) return;
  if (a1 < a0) a1 += kFullCircle;

  Band bands[8];
  int32_t startAngle = 0, endAngle = 0;
  int qe = 0;
  const int qs = static_cast<int>(a0 / 5760);
  int nb = MakeBands(static_cast<int32_t>(a0), static_cast<int32_t>(a1), bands, &startAngle, &endAngle, &qe);
  ArcBandPiece pieces[16];
  int np = MergeBands(bands, nb, pieces);

  ArcGeometry g{};
  ComputeArcGeometry(&g, &arc, lw);
  g.clip = ArcDrawableBox(drawable, gc);
  g.xorg += ox;
  g.yorgu += oy;
  g.yorgl += oy;
  g.spdata = sd;

  ArcFace startTmp{}, endTmp{};
  bool startReversed = false, endReversed = false, startCopiesEnd = false;
  for (int i = 0; i < np; ++i) {
    const ArcBandPiece& p = pieces[i];
    ArcFace* bandStart = nullptr;
    ArcFace* bandEnd = nullptr;
    // The start face is recorded while its quadrant's piece is drawn. In a mirrored quadrant the
    // arc's start is the band's upper end, so it is collected there and marked as reversed.
    if (p.mask & (1 << qs)) {
      if (startAngle == p.start) {
        bandStart = &startTmp;
      } else if (startAngle == p.end) {
        bandEnd = &startTmp;
        startReversed = true;
      }
    }
    if (p.mask & (1 << qe)) {
      if (endAngle == p.end) {
        // Both ends of the arc can fall on the same end of one piece. For 19200 to 26880 both have
        // band angle 3840, but ArcBandRows fills only one face there, so the start copies the
        // end's result. The copy must come before MirrorFace, since the two quadrants reflect it
        // differently.
        if (bandEnd) startCopiesEnd = true;
        bandEnd = &endTmp;
      } else if (endAngle == p.start) {
        if (bandStart) startCopiesEnd = true;
        bandStart = &endTmp;
        endReversed = true;
      }
    }
    ArcBandRows(&g, p.start, p.end, p.mask, bandStart, bandEnd);
  }
  if (startCopiesEnd) startTmp = endTmp;
  MirrorFace(&startTmp, qs, startReversed);
  MirrorFace(&endTmp, qe, endReversed);
  if (startFace) *startFace = startTmp;
  if (endFace) *endFace = endTmp;
  // The table is freed here only when GetEllipseSpans handed it over; otherwise it must be left
  // alone.
  if (mustFree) XallocFree(sd);
}

void miFlatArc(DrawableRecord* drawable, GCRecord* gc, const xArc* arc, int lw, ArcFace* faceAngle1,
               ArcFace* faceAngle2) {
  miFlatArcAt(drawable, gc, arc, lw, faceAngle1, faceAngle2, 0, 0);
}

void miFlatArcAt(DrawableRecord* drawable, GCRecord* gc, const xArc* arc, int lw, ArcFace* faceAngle1,
                 ArcFace* faceAngle2, int64_t dx, int64_t dy) {
  const double l = lw / 2.0, w = arc->width / 2.0, h = arc->height / 2.0;
  const int32_t angle2 = std::clamp<int32_t>(arc->angle2, -kFullCircle, kFullCircle);
  // Angles are negated because y grows downward on the screen while arc angles run
  // counterclockwise.
  const double start = -(arc->angle1 / 64.0);
  const double end = -((arc->angle1 + angle2) / 64.0);
  double xmax = -w, xmin = w, ymax = -h, ymin = h;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double a = start;
  // The extreme points lie at the quadrant angles between start and end;
  // at most six points are visited.
  for (int guard = 0; guard < 8; ++guard) {
    double x = w * cosDegrees(a), y = h * sinDegrees(a);
    if (guard == 0) {
      x0 = x;
      y0 = y;
    }
    xmin = std::min(xmin, x);
    xmax = std::max(xmax, x);
    ymin = std::min(ymin, y);
    ymax = std::max(ymax, y);
    if (a == end) {
      x1 = x;
      y1 = y;
      break;
    }
    if (angle2 < 0)
      a = std::floor(a / 90) == std::floor(end / 90) ? end : 90 * (std::floor(a / 90) + 1);
    else
      a = std::ceil(a / 90) == std::ceil(end / 90) ? end : 90 * (std::ceil(a / 90) - 1);
  }
  double lx = l, ly = l;
  // The sign follows the direction from first point to last, so the faces' clock and counterClock
  // sides match the way the line runs.
  if ((x1 - x0) + (y1 - y0) < 0) lx = ly = -l;
  if (h != 0) {
    ly = 0;
    lx = -lx;
  } else {
    lx = 0;
  }
  if (faceAngle1) *faceAngle1 = {{x0 - lx, y0 - ly}, {x0, y0}, {x0 + lx, y0 + ly}};
  if (faceAngle2) *faceAngle2 = {{x1 + lx, y1 + ly}, {x1, y1}, {x1 - lx, y1 - ly}};
  // The line's length comes from the points visited and its thickness from lw. Equal extents in
  // both directions cannot survive this step, but a span with no length in x leaves an empty
  // rectangle and returns.
  if (ymin != ymax) {
    xmin = -l;
    xmax = l;
  } else {
    ymin = -l;
    ymax = l;
  }
  if (xmin == xmax || ymin == ymax) return;
  // The drawable's origin is not added, because PolyFillRect takes coordinates relative to the
  // drawable; only the caller's offset is applied.
  const int64_t x = arc->x + dx, y = arc->y + dy;
  int64_t rx1 = ArcCeil(xmin + w) + x, ry1 = ArcCeil(ymin + h) + y;
  int64_t rx2 = ArcCeil(xmax + w) + x, ry2 = ArcCeil(ymax + h) + y;
  // Clipped to what a rectangle can say.
  rx1 = std::max(rx1, kArcCoordMin);
  ry1 = std::max(ry1, kArcCoordMin);
  // The far edge is limited relative to the clipped near edge, so width and height fit in 16
  // unsigned bits. The next test then guarantees that the corner fits its signed 16-bit fields.
  rx2 = std::min(rx2, rx1 + 65535);
  ry2 = std::min(ry2, ry1 + 65535);
  if (rx1 > kArcCoordMax || ry1 > kArcCoordMax || rx2 <= rx1 || ry2 <= ry1) return;
  xRectangle r{static_cast<int16_t>(rx1), static_cast<int16_t>(ry1), static_cast<uint16_t>(rx2 - rx1),
               static_cast<uint16_t>(ry2 - ry1)};
  gc->ops->PolyFillRect(drawable, gc, 1, &r);
}
