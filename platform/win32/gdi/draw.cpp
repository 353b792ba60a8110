// Lines, rectangles, polygons, ellipses and arcs with GDI's pixel rules.
#include <algorithm>
#include <cmath>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

namespace {

// On and off lengths of the styled cosmetic pens.
struct Style {
  // Entries of len in use. They alternate on, off, on, off, so an even index is a drawn stretch
  // and an odd one a gap.
  int n;
  int len[6];
};
// Null means a solid line. PenPrepare and ThinLine both rely on that, so a new dashed style has to
// be added here to have an effect.
const Style* StyleOf(UINT style) {
  static const Style dash{2, {18, 6}}, dot{2, {3, 3}}, dashDot{4, {9, 6, 3, 6}}, dashDotDot{6, {9, 3, 3, 3, 3, 3}};
  switch (style) {
    case PS_DASH: return &dash;
    case PS_DOT: return &dot;
    case PS_DASHDOT: return &dashDot;
    case PS_DASHDOTDOT: return &dashDotDot;
    default: return nullptr;
  }
}

// Tells whether the pixel at distance pos along the line is drawn. The position is wrapped into
// one period, then walked through the lengths: for PS_DASH (18 on, 6 off), pos 44 wraps to 20,
// passes the first 18 and lands at 2 in the gap, so the result is false.
bool StyleOn(const Style* st, int64_t pos) {
  int period = 0;
  for (int i = 0; i < st->n; i++) period += st->len[i];
  int64_t p = pos % period;
  // The remainder keeps the sign of pos, so a negative position is moved up into the period.
  if (p < 0) p += period;
  for (int i = 0; i < st->n; i++) {
    if (p < st->len[i]) return (i & 1) == 0;
    p -= st->len[i];
  }
  return true;
}

// Runs of pixels on one row, painted as spans.
struct RunWriter {
  // Collects pixels into the run [x1, x2) on row y for as long as they touch and share the same on
  // state. Lines walked from right to left merge too, because the run can grow at either end. The
  // last run stays pending until Flush, so whoever feeds pixels must call it at the end.
  PenPaint& pp;
  const Style* style;
  bool active = false;
  int y = 0, x1 = 0, x2 = 0;
  bool on = true;

  void Flush() {
    if (!active) return;
    // Cleared before painting, so a second Flush without new pixels does nothing.
    active = false;
    // Gaps are painted only with an opaque background; otherwise the surface shows through them.
    if (on)
      PaintSpan(*pp.surf, *pp.clip, y, x1, x2, pp.rop, pp.fg, nullptr);
    else if (pp.bgOpaque)
      PaintSpan(*pp.surf, *pp.clip, y, x1, x2, pp.rop, pp.bg, nullptr);
  }
  void Pixel(int px, int py, bool isOn) {
    if (active && py == y && isOn == on) {
      if (px == x2) {
        x2++;
        return;
      }
      if (px == x1 - 1) {
        x1--;
        return;
      }
    }
    // A new row, a jump in x or a change between on and off ends the pending run and starts a new
    // one.
    Flush();
    active = true;
    y = py;
    x1 = px;
    x2 = px + 1;
    on = isOn;
  }
};

struct PixelRec {
  int y, x;
  bool on;
};

// Paints a set of pixels gathered in no particular order, each position once. With a raster
// operation such as XOR, a position painted twice would cancel itself out.
void PaintPixels(PenPaint& pp, std::vector<PixelRec>& px) {
  // Sorting by row and then x puts duplicates side by side and gives RunWriter long runs. The sort
  // is stable, so of several records for one position the one added first is kept, along with its
  // on state.
  std::stable_sort(px.begin(), px.end(), [](const PixelRec& a, const PixelRec& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  RunWriter w{pp, nullptr};
  for (size_t i = 0; i < px.size(); i++) {
    if (i && px[i].y == px[i - 1].y && px[i].x == px[i - 1].x) continue;
    w.Pixel(px[i].x, px[i].y, px[i].on);
  }
  w.Flush();
}

bool InBounds(int64_t v) { return v >= -kCoordLimit && v <= kCoordLimit; }

// Row interval of the capsule of radius r around segment p-q at row y.
bool CapsuleRow(double px, double py, double qx, double qy, double r, double y, int64_t* a, int64_t* b) {
  // The row's interval is the union of three parts: a disc at each end and the band between them.
  // A capsule is convex, so the lowest and highest x found are enough to describe it. Infinities
  // mark that nothing was found yet.
  double lo = INFINITY, hi = -INFINITY;
  auto disc = [&](double cx, double cy) {
    double d = y - cy;
    if (std::fabs(d) >= r) return;
    double hw = std::sqrt(r * r - d * d);
    // The small offset leaves out pixels lying exactly on the circle. With r = 1.5 and cx = 10,
    // the row through the centre spans 8.5 to 11.5 and yields pixels 9 to 11.
    lo = std::min(lo, std::ceil(cx - hw + 1e-9));
    hi = std::max(hi, std::floor(cx + hw - 1e-9));
  };
  disc(px, py);
  disc(qx, qy);
  double dx = qx - px, dy = qy - py, len = std::hypot(dx, dy);
  // A segment of length zero has no direction, so it stays a single disc.
  if (len > 0) {
    double ux = dx / len, uy = dy / len;
    // 0 <= (X - p).u <= len and -r <= (X - p).n < r, n = (-uy, ux), X = (x, y).
    double sLo = -INFINITY, sHi = INFINITY;
    auto bound = [&](double coef, double c0, double vmin, double vmax, bool strictHi) {
      // vmin <= coef * x + c0 <= vmax
      if (std::fabs(coef) < 1e-12) {
        // Here x has no influence, so the row as a whole passes or fails, and an infinite sLo
        // empties the interval. For a horizontal segment drawn left to right with r = 1, row py -
        // 1 gives c0 = -1 and passes, while row py + 1 gives 1 and fails: a pen of width 2 covers
        // two rows.
        if (c0 < vmin || c0 > vmax || (strictHi && c0 >= vmax)) sLo = INFINITY;
        return;
      }
      double x1 = (vmin - c0) / coef, x2 = (vmax - c0) / coef;
      double eps = strictHi ? 1e-9 : 0;
      // Dividing by a negative coefficient turns the inequality round, so the two limits swap
      // places.
      if (coef > 0) {
        sLo = std::max(sLo, x1);
        sHi = std::min(sHi, x2 - eps);
      } else {
        sLo = std::max(sLo, x2 + eps);
        sHi = std::min(sHi, x1);
      }
    };
    bound(ux, -px * ux + (y - py) * uy, 0, len, false);
    bound(-uy, px * uy + (y - py) * ux, -r, r, true);
    if (sLo <= sHi) {
      double l = std::ceil(sLo - 1e-9), h = std::floor(sHi + 1e-9);
      if (l <= h) {
        lo = std::min(lo, l);
        hi = std::max(hi, h);
      }
    }
  }
  // On false, a and b are left unwritten. On true they describe the half-open range [a, b).
  if (lo > hi) return false;
  *a = static_cast<int64_t>(lo);
  *b = static_cast<int64_t>(hi) + 1;
  return true;
}

}  // namespace

// Fills pp with what the line painters need. False means there is nothing to draw (no pen, or
// PS_NULL), and callers must then skip painting, as the patterns and the ROP have not been set. A
// non-null forceColor replaces the pen's own colour.
bool PenPrepare(Dc* dc, PenPaint& pp, Pen* pen, COLORREF* forceColor) {
  pp.dc = dc;
  pp.clip = &DcClip(dc);
  pp.surf = DcSurface(dc);
  if (!pen || pen->style == PS_NULL) return false;
  pp.rop = Rop2ToRop3(dc->a.rop2);
  SolidPattern(pp.fg, ColorToPixel(dc, *pp.surf, forceColor ? *forceColor : pen->color));
  SolidPattern(pp.bg, ColorToPixel(dc, *pp.surf, dc->a.bkColor));
  // Only pens of width 1 or less are dashed; wider ones are painted solid whatever their style.
  pp.dotted = pen->width <= 1 && StyleOf(pen->style) != nullptr;
  pp.bgOpaque = dc->a.bkMode == OPAQUE;
  return true;
}

namespace {

// Solid thin lines go straight to the pixels: the part of the line inside
// the clip's extents, stepped as one Bresenham run.
void DirectLine(const PenPaint& pp, PixelPlotter& plot, int x0, int y0, int x1, int y1, bool lastPixel) {
  // Widened before subtracting, so that far apart end points cannot overflow an int.
  const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const int64_t mx = std::max(adx, ady), mn = std::min(adx, ady);
  // There is one pixel per step along the longer axis. Without lastPixel the end point is left
  // out, so a following segment can start there without painting it twice.
  const int64_t count = mx + (lastPixel ? 1 : 0);
  if (count == 0) return;
  if (mx == 0) {
    plot.Put(x0, y0);
    return;
  }
  const bool xMajor = adx >= ady;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const int smaj = xMajor ? sx : sy;
  // Decides which way an exact tie between two pixels goes. On the line (0,0)-(4,2), step 1 is
  // halfway: with bias 0 the formula for m gives 8 / 8 = 1, with bias 1 it gives 7 / 8 = 0.
  const int bias = (pp.rule == LineRule::X ? smaj > 0 : dx > 0) ? 0 : 1;
  // The steps whose major coordinate lies inside the clip's extents.
  const RECT& e = pp.clip->extents;
  const int64_t start = xMajor ? x0 : y0;
  const int64_t lo = xMajor ? e.left : e.top, hi = xMajor ? e.right : e.bottom;
  int64_t k0 = 0, k1 = count;
  if (smaj > 0) {
    k0 = std::max(k0, lo - start);
    k1 = std::min(k1, hi - start);
  } else {
    // Walking downwards, the first step inside is the one that lands on hi - 1. From start = 120
    // with extents [0, 100), k0 is 21, which is coordinate 99, and k1 is 121, so the last step
    // reaches 0.
    k0 = std::max(k0, start - hi + 1);
    k1 = std::min(k1, start - lo + 1);
  }
  if (k0 >= k1) return;
  // Minor steps already taken by step k0. Computing them, and the matching error term, from the
  // whole line makes the clipped part hit the same pixels as the unclipped line would.
  const int64_t m = k0 ? (2 * mn * k0 + mx - bias) / (2 * mx) : 0;
  const int64_t x = x0 + sx * (xMajor ? k0 : m), y = y0 + sy * (xMajor ? m : k0);
  const int64_t err = 2 * mn - mx + 2 * mn * k0 - 2 * mx * m;
  plot.PutRun(x, y, err, k1 - k0, xMajor, sx, sy, 2 * mn, 2 * mn - 2 * mx, bias);
}

}  // namespace

// Draws a one pixel wide line in surface coordinates. If step is given, it holds the position in
// the dash pattern and is moved on by the line's length, so a chain of segments carries one
// continuous pattern.
void ThinLine(PenPaint& pp, int x0, int y0, int x1, int y1, bool lastPixel, int* step) {
  const Style* st = pp.dotted ? StyleOf(pp.dc->a.pen->style) : nullptr;
  RunWriter w{pp, st};
  int base = step ? *step : 0;
  const RECT& e = pp.clip->extents;
  if (!st) {
    // With an empty clip nothing is painted, but the step below still advances.
    if (pp.clip->rects.empty()) {
    } else if (pp.plot) {
      DirectLine(pp, *pp.plot, x0, y0, x1, y1, lastPixel);
    } else {
      PixelPlotter plot(*pp.surf, *pp.clip, pp.rop, pp.fg.solid);
      DirectLine(pp, plot, x0, y0, x1, y1, lastPixel);
    }
  } else if (!pp.clip->rects.empty()) {
    WalkThinLine(
        x0, y0, x1, y1, lastPixel, &e,
        [&](int64_t k, int64_t x, int64_t y) {
          // Tested while the coordinates are still 64 bits wide; after this they fit the casts to
          // int.
          if (y < e.top || y >= e.bottom || x < e.left || x >= e.right) return;
          w.Pixel(static_cast<int>(x), static_cast<int>(y), StyleOn(st, base + k));
        },
        pp.rule);
  }
  w.Flush();
  if (step) {
    // The advance is the length of the longer axis, clipped or not. The modulus is a multiple of
    // the pattern periods, 24 and 6, so wrapping keeps the counter small without shifting the
    // dashes.
    int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    *step = static_cast<int>((base + std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy)) % 720720);
  }
}

// Paints the thick line as one shape. For each row the intervals of all segments are merged before
// painting, so joints and crossings are touched once even with a ROP that reads the destination. A
// single point gives a disc.
void WidePolyline(PenPaint& pp, const POINT* pts, int n, int width, bool closed) {
  if (n <= 0 || pp.clip->rects.empty()) return;
  double r = width / 2.0;
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (int i = 0; i < n; i++) {
    top = std::min<int64_t>(top, pts[i].y);
    bottom = std::max<int64_t>(bottom, pts[i].y);
  }
  int64_t ext = static_cast<int64_t>(std::ceil(r)) + 1;
  top = std::max<int64_t>(top - ext, pp.clip->extents.top);
  bottom = std::min<int64_t>(bottom + ext, pp.clip->extents.bottom - 1);
  // The closing segment is added only from three points on; with two it would repeat the first
  // one.
  int segs = closed && n > 2 ? n : std::max(n - 1, 1);
  std::vector<std::pair<int64_t, int64_t>> ivs;
  for (int64_t y = top; y <= bottom; y++) {
    ivs.clear();
    for (int i = 0; i < segs; i++) {
      const POINT& p = pts[i];
      const POINT& q = pts[n == 1 ? 0 : (i + 1) % n];
      int64_t a, b;
      if (CapsuleRow(p.x, p.y, q.x, q.y, r, static_cast<double>(y), &a, &b)) ivs.push_back({a, b});
    }
    std::sort(ivs.begin(), ivs.end());
    // Sorted intervals that overlap or touch become one: [2,5), [5,9), [12,14) are painted as
    // [2,9) and [12,14).
    for (size_t i = 0; i < ivs.size();) {
      int64_t a = ivs[i].first, b = ivs[i].second;
      size_t j = i + 1;
      while (j < ivs.size() && ivs[j].first <= b) b = std::max(b, ivs[j++].second);
      a = std::max<int64_t>(a, pp.clip->extents.left);
      b = std::min<int64_t>(b, pp.clip->extents.right);
      if (a < b) PaintSpan(*pp.surf, *pp.clip, static_cast<int>(y), static_cast<int>(a), static_cast<int>(b), pp.rop,
                           pp.fg, nullptr);
      i = j;
    }
  }
}

// The spans should not overlap, because each is painted separately with rop.
void FillSpans(Dc* dc, std::vector<RowSpan>& spans, const Pattern& p, uint8_t rop) {
  const Rgn& clip = DcClip(dc);
  Surface* s = DcSurface(dc);
  for (const RowSpan& sp : spans) PaintSpan(*s, clip, sp.y, sp.x1, sp.x2, rop, p, nullptr);
}

// Scan converts the polygons together and appends their spans to out. Rows are sampled at pixel
// centres, and only those in [yLo, yHi) are produced, which bounds the work for figures reaching
// far outside the clip.
void PolygonSpans(const POINT* pts, const INT* counts, int polys, int fillMode, std::vector<RowSpan>& out,
                  int64_t yLo, int64_t yHi) {
  struct Edge {
    double x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges;
  size_t off = 0;
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (int k = 0; k < polys; k++) {
    int n = counts[k];
    for (int i = 0; i < n; i++) {
      const POINT& a = pts[off + i];
      // Wraps to the polygon's first point, so callers need not close the figure themselves.
      const POINT& b = pts[off + (i + 1) % n];
      top = std::min<int64_t>(top, a.y);
      bottom = std::max<int64_t>(bottom, a.y);
      // A horizontal edge never crosses a row centre, so it adds no crossing.
      if (a.y == b.y) continue;
      // Edges are stored from top to bottom; dir keeps the original direction for the winding
      // count.
      if (a.y < b.y)
        edges.push_back(Edge{double(a.x), double(a.y), double(b.x), double(b.y), 1});
      else
        edges.push_back(Edge{double(b.x), double(b.y), double(a.x), double(a.y), -1});
    }
    off += static_cast<size_t>(n);
  }
  if (edges.empty()) return;
  top = std::max<int64_t>(top, yLo);
  bottom = std::min<int64_t>(bottom, yHi);
  // Ordering by upper end lets the row loop take in new edges with one index that only moves
  // forward.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> xs;
  size_t next = 0;
  for (int64_t y = top; y < bottom; y++) {
    // Vertices have integer coordinates, so a sample line at y + 0.5 never passes through one, and
    // no vertex is counted twice.
    double sy = static_cast<double>(y) + 0.5;
    while (next < edges.size() && edges[next].y0 <= sy) active.push_back(&edges[next++]);
    active.erase(std::remove_if(active.begin(), active.end(), [sy](const Edge* e) { return e->y1 <= sy; }),
                 active.end());
    xs.clear();
    for (const Edge* e : active) {
      if (e->y0 > sy) continue;
      double x = e->x0 + (sy - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0);
      xs.push_back({x, e->dir});
    }
    std::sort(xs.begin(), xs.end());
    // The half-open rule keeps figures with a common edge from sharing pixels: crossings at 2.0
    // and 5.0 give pixels 2 to 4, and a neighbour starting at 5.0 begins with pixel 5.
    auto emit = [&](double xa, double xb) {
      // Pixels whose centres lie in [xa, xb).
      int64_t a = static_cast<int64_t>(std::ceil(xa - 0.5)), b = static_cast<int64_t>(std::ceil(xb - 0.5));
      if (a < b) out.push_back(RowSpan{static_cast<int>(y), ClampCoord(a), ClampCoord(b)});
    };
    if (fillMode == ALTERNATE) {
      for (size_t i = 0; i + 1 < xs.size(); i += 2) emit(xs[i].first, xs[i + 1].first);
    } else {
      // A span runs from where the count leaves zero to where it returns. Two nested squares of
      // the same direction count 1, 2, 1, 0 and fill as one span, where ALTERNATE would leave a
      // hole.
      int wind = 0;
      double start = 0;
      for (auto& [x, d] : xs) {
        int before = wind;
        wind += d;
        if (before == 0 && wind != 0) start = x;
        if (before != 0 && wind == 0) emit(start, x);
      }
    }
  }
}

namespace {

Dc* Prep(HDC h) {
  Dc* dc = GetDcRec(h);
  if (dc) DcClip(dc);
  return dc;
}

POINT Map(Dc* dc, int64_t x, int64_t y) { return LogicalToSurface(dc, x, y); }

// The figure's interior with the DC's brush and ROP2.
void FillInterior(Dc* dc, std::vector<RowSpan>& spans) {
  Pattern p;
  Surface* s = DcSurface(dc);
  RealizeBrush(dc, *s, dc->a.brush, p);
  if (p.none) return;
  // ROP2 applies to the brush as it does to the pen.
  FillSpans(dc, spans, p, Rop2ToRop3(dc->a.rop2));
}

// Takes points already in surface coordinates. Thin segments each leave out their last pixel, so
// joints are painted once and an open line ends just before its final point.
void PolylineSurface(Dc* dc, const POINT* sp, int n, bool closed) {
  PenPaint pp;
  if (!PenPrepare(dc, pp, dc->a.pen, nullptr) || n < 2) return;
  if (dc->a.pen->width > 1) {
    WidePolyline(pp, sp, n, dc->a.pen->width, closed);
    return;
  }
  // The pattern starts afresh for each figure and runs on through its corners, unlike LineTo,
  // which keeps its position in the DC.
  int step = 0;
  int segs = closed ? n : n - 1;
  for (int i = 0; i < segs; i++) {
    const POINT& a = sp[i];
    const POINT& b = sp[(i + 1) % n];
    ThinLine(pp, a.x, a.y, b.x, b.y, false, &step);
  }
}

// Rows of the disc of pixels inside the ellipse inscribed in [l, r) x [t, b).
struct EllipseRows {
  int64_t t = 0, b = 0;
  std::vector<int64_t> L, R;  // per row; L > R when empty
  double cx = 0, cy = 0;
  // Computes the first and last pixel of each row. A negative grow shrinks the radii around the
  // same centre, which gives the inner edge of a wide pen.
  void Make(int64_t l, int64_t tt, int64_t r, int64_t bb, double grow) {
    t = tt;
    b = bb;
    int64_t rows = std::max<int64_t>(0, bb - tt);
    // The starting values 1 and 0 make a row empty until it is filled in.
    L.assign(static_cast<size_t>(rows), 1);
    R.assign(static_cast<size_t>(rows), 0);
    // The centre is in pixel coordinates. For the box [0, 10) it is 4.5 with radius 5; in row 0
    // half is about 2.18, so the row holds pixels 3 to 6.
    cx = (l + r - 1) / 2.0;
    cy = (tt + bb - 1) / 2.0;
    double ra = (r - l) / 2.0 + grow, rb = (bb - tt) / 2.0 + grow;
    // Happens when the pen is at least as thick as half the box; every row then stays empty and
    // the whole figure counts as outline.
    if (ra <= 0 || rb <= 0) return;
    for (int64_t i = 0; i < rows; i++) {
      double dy = (tt + i - cy) / rb;
      double q = 1 - dy * dy;
      if (q < 0) continue;
      double half = ra * std::sqrt(q);
      L[i] = static_cast<int64_t>(std::ceil(cx - half + 1e-9));
      R[i] = static_cast<int64_t>(std::floor(cx + half - 1e-9));
      if (L[i] < l) L[i] = l;
      if (R[i] > r - 1) R[i] = r - 1;
    }
  }
  bool Has(int64_t row) const { return row >= t && row < b && L[row - t] <= R[row - t]; }
  // For an empty row Lo and Hi return the opposite extremes, so a loop from Lo to Hi does not run
  // at all.
  int64_t Lo(int64_t row) const { return Has(row) ? L[row - t] : INT64_MAX; }
  int64_t Hi(int64_t row) const { return Has(row) ? R[row - t] : INT64_MIN; }
  bool Inside(int64_t x, int64_t y) const { return Has(y) && x >= L[y - t] && x <= R[y - t]; }
};

constexpr double kTwoPi = 6.283185307179586;

// Surface y grows downwards, so dy is negated to make angles run counter-clockwise on screen. The
// result is in [0, 2 pi); straight up (0, -1) gives pi / 2.
double Angle(double dx, double dy) {
  double a = std::atan2(-dy, dx);
  return a < 0 ? a + kTwoPi : a;
}

enum class Shape { Ellipse, Arc, Pie, Chord };

// The outline and fill of an elliptical figure in the box [l, r) x [t, b)
// of surface coordinates; angles in radians, counter-clockwise.
void DrawEllipseShape(Dc* dc, int64_t l, int64_t t, int64_t r, int64_t b, Shape shape, double a0, double a1,
                      bool full) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const Rgn& clip = DcClip(dc);
  if (clip.rects.empty()) return;
  // Figures far larger than any surface are not drawn: the work stays bounded.
  if (r - l > (int64_t{1} << 17) || b - t > (int64_t{1} << 17)) return;
  Pen* pen = dc->a.pen;
  bool hasPen = pen && pen->style != PS_NULL;
  int pw = hasPen ? std::max(1, pen->width) : 0;
  bool fill = shape != Shape::Arc;
  // The counter-clockwise sweep from a0 to a1. The added turns keep the argument of fmod positive:
  // from 350 to 10 degrees the sweep is 20, not -340.
  double span = full ? kTwoPi : std::fmod(a1 - a0 + 2 * kTwoPi, kTwoPi);
  if (!full && span == 0) span = kTwoPi;
  auto inArc = [&](double x, double y, const EllipseRows& e) {
    if (full || span >= kTwoPi) return true;
    double a = std::fmod(Angle(x - e.cx, y - e.cy) - a0 + 2 * kTwoPi, kTwoPi);
    return a <= span + 1e-9;
  };
  EllipseRows outer;
  if (!hasPen) {
    // A figure drawn without a pen is one pixel smaller.
    outer.Make(l, t, r - 1, b - 1, 0);
  } else {
    outer.Make(l, t, r, b, 0);
  }
  EllipseRows inner;
  bool wide = pw > 1;
  if (wide) inner.Make(l, t, r, b, -pw);
  // Splits the figure's pixels into fill and outline: whatever lies in outer but is not interior
  // belongs to the pen. For a thin pen, a pixel is interior when its four direct neighbours are
  // also inside.
  auto isInterior = [&](int64_t x, int64_t y) {
    if (!hasPen) return outer.Inside(x, y);
    if (wide) return inner.Inside(x, y);
    return outer.Inside(x, y) && outer.Inside(x - 1, y) && outer.Inside(x + 1, y) && outer.Inside(x, y - 1) &&
           outer.Inside(x, y + 1);
  };
  // End points of the arc on the ideal ellipse.
  double ra = (r - l - 1) / 2.0, rb = (b - t - 1) / 2.0;
  auto endPoint = [&](double ang) {
    double c = std::cos(ang), s = -std::sin(ang);
    // Distance from the centre to the ellipse in direction (c, s). The lower limits avoid a
    // division by zero when the box is one pixel wide or high.
    double k = 1 / std::sqrt((c * c) / std::max(ra * ra, 1e-9) + (s * s) / std::max(rb * rb, 1e-9));
    return POINT{static_cast<LONG>(std::lround(outer.cx + c * k)), static_cast<LONG>(std::lround(outer.cy + s * k))};
  };
  POINT p0 = endPoint(a0), p1 = endPoint(full ? a0 : a0 + span);
  // Chord: the side of the chord line on which the arc lies.
  double mx = std::cos(a0 + span / 2), my = -std::sin(a0 + span / 2);
  double cxl = p1.x - p0.x, cyl = p1.y - p0.y;
  double side = cxl * (outer.cy + my * 10 - p0.y) - cyl * (outer.cx + mx * 10 - p0.x);
  // The chord keeps the part of the ellipse on the arc's side of the line.
  auto chordSide = [&](double x, double y) {
    if (span >= kTwoPi) return true;
    double v = cxl * (y - p0.y) - cyl * (x - p0.x);
    return v * side >= 0;
  };
  int64_t y0 = std::max<int64_t>(t, clip.extents.top), y1 = std::min<int64_t>(b, clip.extents.bottom);
  // Fill first, then the outline over it.
  if (fill && dc->a.brush && dc->a.brush->style != BS_NULL) {
    std::vector<RowSpan> spans;
    for (int64_t y = y0; y < y1; y++) {
      int64_t lo = std::max<int64_t>(outer.Lo(y), clip.extents.left);
      int64_t hi = std::min<int64_t>(outer.Hi(y), clip.extents.right - 1);
      // A negative value means no run is open, so this relies on x not being negative; x starts no
      // lower than the clip's left edge.
      int64_t run = -1;
      // Goes one pixel past hi, where in is false, so that a run reaching the edge is closed: for
      // pixels 3 to 6 the span [3, 7) is added at x = 7.
      for (int64_t x = lo; x <= hi + 1; x++) {
        bool in = x <= hi && isInterior(x, y);
        if (in && shape == Shape::Pie) in = inArc(double(x), double(y), outer);
        if (in && shape == Shape::Chord) in = chordSide(double(x), double(y));
        if (in && run < 0) run = x;
        if (!in && run >= 0) {
          spans.push_back(RowSpan{static_cast<int>(y), static_cast<int>(run), static_cast<int>(x)});
          run = -1;
        }
      }
    }
    FillInterior(dc, spans);
  }
  if (!hasPen) return;
  PenPaint pp;
  if (!PenPrepare(dc, pp, pen, nullptr)) return;
  // Pixels are gathered rather than painted at once, because dashes need them in angular order and
  // the straight sides may hit the outline.
  std::vector<PixelRec> px;
  for (int64_t y = y0; y < y1; y++) {
    int64_t lo = std::max<int64_t>(outer.Lo(y), clip.extents.left);
    int64_t hi = std::min<int64_t>(outer.Hi(y), clip.extents.right - 1);
    for (int64_t x = lo; x <= hi; x++) {
      if (isInterior(x, y)) continue;
      if (!inArc(double(x), double(y), outer)) continue;
      px.push_back(PixelRec{static_cast<int>(y), static_cast<int>(x), true});
    }
  }
  if (pp.dotted) {
    // Dots follow the outline counter-clockwise from the start angle.
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < px.size(); i++)
      order.push_back({std::fmod(Angle(px[i].x - outer.cx, px[i].y - outer.cy) - a0 + 2 * kTwoPi, kTwoPi), i});
    std::sort(order.begin(), order.end());
    const Style* st = StyleOf(pen->style);
    for (size_t k = 0; k < order.size(); k++) px[order[k].second].on = StyleOn(st, static_cast<int64_t>(k));
  }
  // Added after the dash pass, so these sides stay solid. PaintPixels removes the pixels they
  // share with each other or with the outline, such as the centre of a pie.
  if (shape == Shape::Pie || shape == Shape::Chord) {
    auto collect = [&](POINT a, POINT c) {
      WalkThinLine(a.x, a.y, c.x, c.y, true, &clip.extents,
               [&](int64_t, int64_t x, int64_t y) { px.push_back(PixelRec{int(y), int(x), true}); });
    };
    POINT centre{static_cast<LONG>(std::lround(outer.cx)), static_cast<LONG>(std::lround(outer.cy))};
    // A full turn has no straight sides.
    if (!full && span < kTwoPi) {
      if (shape == Shape::Pie) {
        collect(centre, p0);
        collect(centre, p1);
      } else {
        collect(p0, p1);
      }
    }
  }
  PaintPixels(pp, px);
}

// The box is in surface coordinates while x and y are logical and mapped here. The centre is the
// one EllipseRows::Make uses for the full box, so the angles agree with those of its pixels.
double RadialAngle(Dc* dc, int64_t l, int64_t t, int64_t r, int64_t b, int x, int y) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  double cx = (l + r - 1) / 2.0, cy = (t + b - 1) / 2.0;
  POINT p = Map(dc, x, y);
  return Angle(p.x - cx, p.y - cy);
}

// Common path of the four elliptical calls: maps the box, refuses coordinates beyond the limit
// with FALSE, and turns the two radial points into angles.
BOOL EllipseCall(HDC h, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye, Shape shape) {
  Dc* dc = Prep(h);
  if (!dc) return FALSE;
  int64_t l = LogToSurfX(dc, left), t = LogToSurfY(dc, top), r = LogToSurfX(dc, right), b = LogToSurfY(dc, bottom);
  if (!InBounds(l) || !InBounds(t) || !InBounds(r) || !InBounds(b)) return FALSE;
  double a0 = 0, a1 = 0;
  bool full = shape == Shape::Ellipse;
  if (!full) {
    a0 = RadialAngle(dc, l, t, r, b, xs, ys);
    a1 = RadialAngle(dc, l, t, r, b, xe, ye);
    // Radial points in the same direction stand for the whole ellipse, so a pie then has no radii.
    full = std::fabs(a0 - a1) < 1e-12;
  }
  DrawEllipseShape(dc, l, t, r, b, shape, a0, a1, full);
  return TRUE;
}

}  // namespace

}  // namespace xtgdi

using namespace xtgdi;

BOOL MoveToEx(HDC h, int x, int y, LPPOINT old) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  if (old) *old = dc->a.curPos;
  dc->a.curPos = POINT{x, y};
  // Restarts the dash pattern, which otherwise continues from one LineTo to the next.
  dc->styleStep = 0;
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC h, LPPOINT out) {
  Dc* dc = GetDcRec(h);
  if (!dc || !out) return FALSE;
  *out = dc->a.curPos;
  return TRUE;
}

// The current position is kept in logical units and moves to the new point even when the pen draws
// nothing. The end pixel of a thin line is left out, since the next LineTo begins there.
BOOL LineTo(HDC h, int x, int y) {
  Dc* dc = Prep(h);
  if (!dc) return FALSE;
  POINT from = dc->a.curPos;
  dc->a.curPos = POINT{x, y};
  POINT pts[2] = {Map(dc, from.x, from.y), Map(dc, x, y)};
  PenPaint pp;
  if (!PenPrepare(dc, pp, dc->a.pen, nullptr)) return TRUE;
  if (dc->a.pen->width > 1)
    WidePolyline(pp, pts, 2, dc->a.pen->width, false);
  else
    ThinLine(pp, pts[0].x, pts[0].y, pts[1].x, pts[1].y, false, &dc->styleStep);
  return TRUE;
}

// Neither uses nor moves the current position. Fewer than two points succeed without drawing.
BOOL Polyline(HDC h, const POINT* points, int count) {
  Dc* dc = Prep(h);
  if (!dc || count < 0 || (count && !points)) return FALSE;
  if (count < 2) return TRUE;
  std::vector<POINT> sp(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) sp[i] = Map(dc, points[i].x, points[i].y);
  PolylineSurface(dc, sp.data(), count, false);
  return TRUE;
}

// Built on LineTo, so the current position ends at the last point and the dash pattern carries on
// across segments.
BOOL PolylineTo(HDC h, const POINT* points, DWORD count) {
  Dc* dc = GetDcRec(h);
  if (!dc || (count && !points) || count > 0x7FFFFFF) return FALSE;
  for (DWORD i = 0; i < count; i++) LineTo(h, points[i].x, points[i].y);
  return TRUE;
}

BOOL PolyPolyline(HDC h, const POINT* points, const DWORD* counts, DWORD polylines) {
  Dc* dc = GetDcRec(h);
  if (!dc || (polylines && (!points || !counts))) return FALSE;
  size_t off = 0;
  for (DWORD i = 0; i < polylines; i++) {
    // Counts are checked one by one, so the lines before an oversized count have already been
    // drawn when FALSE is returned.
    if (counts[i] > 0x7FFFFFF) return FALSE;
    Polyline(h, points + off, static_cast<int>(counts[i]));
    off += counts[i];
  }
  return TRUE;
}

BOOL Rectangle(HDC h, int left, int top, int right, int bottom) {
  Dc* dc = Prep(h);
  if (!dc) return FALSE;
  int64_t l = LogToSurfX(dc, left), t = LogToSurfY(dc, top), r = LogToSurfX(dc, right), b = LogToSurfY(dc, bottom);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  const Rgn& clip = DcClip(dc);
  Pen* pen = dc->a.pen;
  bool hasPen = pen && pen->style != PS_NULL;
  // The frame lies on the pixels l .. r-1 and t .. b-1; without a pen the
  // filled area is one pixel smaller still.
  int inset = hasPen ? std::max(1, pen->width > 1 ? pen->width / 2 + (pen->width & 1) : 1) : 0;
  // The fill starts where the pen's inner edge ends. A pen of width 5 centred on column l covers l
  // - 2 to l + 2, and the inset of 3 starts the fill at l + 3.
  int64_t fl = l + inset, ft = t + inset, fr = r - (hasPen ? inset : 1), fb = b - (hasPen ? inset : 1);
  Pattern p;
  RealizeBrush(dc, *DcSurface(dc), dc->a.brush, p);
  if (!p.none && fl < fr && ft < fb) {
    RECT e = clip.extents;
    PaintRect(*DcSurface(dc), clip, ClampCoord(std::max<int64_t>(fl, e.left)), ClampCoord(std::max<int64_t>(ft, e.top)),
              ClampCoord(std::min<int64_t>(fr, e.right)), ClampCoord(std::min<int64_t>(fb, e.bottom)),
              Rop2ToRop3(dc->a.rop2), p, nullptr);
  }
  if (!hasPen || r - l < 1 || b - t < 1) return TRUE;
  POINT c[4] = {POINT{ClampCoord(l), ClampCoord(t)}, POINT{ClampCoord(r - 1), ClampCoord(t)},
                POINT{ClampCoord(r - 1), ClampCoord(b - 1)}, POINT{ClampCoord(l), ClampCoord(b - 1)}};
  if (pen->width > 1) {
    PenPaint pp;
    if (PenPrepare(dc, pp, pen, nullptr)) WidePolyline(pp, c, 4, pen->width, true);
    return TRUE;
  }
  PenPaint pp;
  if (!PenPrepare(dc, pp, pen, nullptr)) return TRUE;
  // In a box one pixel wide or high, opposite sides coincide and would be painted twice, so one
  // line including its last pixel replaces them.
  if (r - l == 1 || b - t == 1) {
    ThinLine(pp, c[0].x, c[0].y, c[2].x, c[2].y, true, nullptr);
    return TRUE;
  }
  int step = 0;
  // Each side leaves out its last pixel, which is the first of the next, so corners are painted
  // once and the dashes run round them.
  for (int i = 0; i < 4; i++) ThinLine(pp, c[i].x, c[i].y, c[(i + 1) % 4].x, c[(i + 1) % 4].y, false, &step);
  return TRUE;
}

BOOL PolyPolygon(HDC h, const POINT* points, const INT* counts, int polygons) {
  Dc* dc = Prep(h);
  if (!dc || polygons < 0 || (polygons && (!points || !counts))) return FALSE;
  size_t total = 0;
  for (int i = 0; i < polygons; i++) {
    // All counts are checked before painting, so a bad one leaves the surface untouched.
    if (counts[i] < 0 || counts[i] > 0x7FFFFFF) return FALSE;
    total += static_cast<size_t>(counts[i]);
  }
  std::vector<POINT> sp(total);
  for (size_t i = 0; i < total; i++) sp[i] = Map(dc, points[i].x, points[i].y);
  std::vector<RowSpan> spans;
  const Rgn& clip = DcClip(dc);
  // The polygons are filled in one pass so that the fill mode applies across them, for instance to
  // cut a hole; the outlines follow separately, on top.
  PolygonSpans(sp.data(), counts, polygons, dc->a.polyFillMode, spans, clip.extents.top, clip.extents.bottom);
  FillInterior(dc, spans);
  size_t off = 0;
  for (int i = 0; i < polygons; i++) {
    if (counts[i] >= 2) PolylineSurface(dc, sp.data() + off, counts[i], true);
    off += static_cast<size_t>(counts[i]);
  }
  return TRUE;
}

BOOL Polygon(HDC h, const POINT* points, int count) {
  if (count < 0) return FALSE;
  INT c = count;
  return PolyPolygon(h, points, &c, 1);
}

BOOL Ellipse(HDC h, int left, int top, int right, int bottom) {
  // The radial points are not read for a full ellipse, so zeros will do.
  return EllipseCall(h, left, top, right, bottom, 0, 0, 0, 0, Shape::Ellipse);
}
BOOL Arc(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return EllipseCall(h, l, t, r, b, xs, ys, xe, ye, Shape::Arc);
}
BOOL Pie(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return EllipseCall(h, l, t, r, b, xs, ys, xe, ye, Shape::Pie);
}
BOOL Chord(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return EllipseCall(h, l, t, r, b, xs, ys, xe, ye, Shape::Chord);
}
