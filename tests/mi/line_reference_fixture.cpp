// The protocol's pixel rules, evaluated per pixel in long double from the
// geometry alone (never from the rasterisers' own arithmetic).
#include "tests/mi/line_reference_fixture.h"

#include <cmath>

#include "tests/mi/software_drawable_fixture.h"

namespace lineref {
namespace {

using ld = long double;

// a*x + b*y <= c at the point moved right by e and down by e^2: the tie
// rule of the protocol as an infinitesimal shift.
bool PlaneHolds(const HalfPlane& p, ld x, ld y) {
  ld v = p.a * x + p.b * y;
  if (v < p.c) return true;
  if (v > p.c) return false;
  return p.a < 0 || (p.a == 0 && p.b < 0);
}

// Inside where (X - P) . n <= c.
HalfPlane Plane(ld nx, ld ny, ld px, ld py, ld c) { return {nx, ny, c + nx * px + ny * py}; }

Piece Disc(ld cx, ld cy, ld r) {
  Piece d;
  d.disc = true;
  d.cx = cx;
  d.cy = cy;
  d.r = r;
  return d;
}

struct Seg {
  DDXPoint p, q;
  long dx, dy;
  ld len;
};

void AddJoin(std::vector<Piece>* out, const Seg& a, const Seg& b, int lineWidth, int joinStyle);

}  // namespace

bool PieceContains(const Piece& piece, int x, int y) {
  if (piece.disc) {
    ld dx = x - piece.cx, dy = y - piece.cy;
    return dx * dx + dy * dy < piece.r * piece.r;
  }
  for (const HalfPlane& p : piece.planes)
    if (!PlaneHolds(p, x, y)) return false;
  return true;
}

bool AnyContains(const std::vector<Piece>& pieces, int x, int y) {
  for (const Piece& p : pieces)
    if (PieceContains(p, x, y)) return true;
  return false;
}

bool NearDiscEdge(const std::vector<Piece>& pieces, int x, int y) {
  for (const Piece& p : pieces) {
    if (!p.disc) continue;
    ld d = std::sqrt((x - p.cx) * (x - p.cx) + (y - p.cy) * (y - p.cy));
    if (std::fabs(d - p.r) < 0.5L) return true;
  }
  return false;
}

Piece SegmentPiece(DDXPoint p, DDXPoint q, int lineWidth, ld s0, ld s1) {
  ld l = lineWidth / 2.0L;
  long dx = q.x - p.x, dy = q.y - p.y;
  long len2 = dx * dx + dy * dy;
  ld len = std::sqrt(static_cast<ld>(len2));
  // s * len, exactly at the segment's own ends.
  auto along = [&](ld s) { return s == 0 ? 0 : (s == len ? static_cast<ld>(len2) : s * len); };
  Piece piece;
  // Across the line: |(X - P) . (dy, -dx)| <= l * len.
  piece.planes.push_back(Plane(dy, -dx, p.x, p.y, l * len));
  piece.planes.push_back(Plane(-dy, dx, p.x, p.y, l * len));
  // Along it: s0 * len <= (X - P) . (dx, dy) <= s1 * len.
  piece.planes.push_back(Plane(-dx, -dy, p.x, p.y, -along(s0)));
  piece.planes.push_back(Plane(dx, dy, p.x, p.y, along(s1)));
  return piece;
}

std::vector<Piece> WideLinePieces(const std::vector<DDXPoint>& points, int lineWidth, int capStyle, int joinStyle) {
  std::vector<Piece> pieces;
  ld l = lineWidth / 2.0L;
  std::vector<Seg> segs;
  for (size_t i = 1; i < points.size(); ++i) {
    DDXPoint p = points[i - 1], q = points[i];
    if (p.x == q.x && p.y == q.y) continue;
    long dx = q.x - p.x, dy = q.y - p.y;
    segs.push_back({p, q, dx, dy, std::sqrt(static_cast<ld>(dx) * dx + static_cast<ld>(dy) * dy)});
  }
  if (segs.empty()) {
    if (points.empty()) return pieces;
    DDXPoint p = points.back();
    if (capStyle == CapProjecting) {
      Piece sq;
      sq.planes.push_back(Plane(1, 0, p.x, p.y, l));
      sq.planes.push_back(Plane(-1, 0, p.x, p.y, l));
      sq.planes.push_back(Plane(0, 1, p.x, p.y, l));
      sq.planes.push_back(Plane(0, -1, p.x, p.y, l));
      pieces.push_back(sq);
    } else if (capStyle == CapRound) {
      pieces.push_back(Disc(p.x, p.y, l));
    }
    return pieces;
  }
  bool closed = points.size() > 1 && points.front().x == points.back().x && points.front().y == points.back().y;
  for (size_t i = 0; i < segs.size(); ++i) {
    const Seg& s = segs[i];
    ld e0 = (capStyle == CapProjecting && !closed && i == 0) ? l : 0;
    ld e1 = (capStyle == CapProjecting && !closed && i + 1 == segs.size()) ? l : 0;
    Piece seg = SegmentPiece(s.p, s.q, lineWidth, 0, s.len);
    long len2 = s.dx * s.dx + s.dy * s.dy;
    seg.planes[2].c += e0 * s.len;
    seg.planes[3].c = static_cast<ld>(len2) + e1 * s.len + s.dx * s.p.x + s.dy * s.p.y;
    pieces.push_back(seg);
  }
  for (size_t i = 1; i < segs.size(); ++i) AddJoin(&pieces, segs[i - 1], segs[i], lineWidth, joinStyle);
  if (closed && segs.size() > 1) AddJoin(&pieces, segs.back(), segs.front(), lineWidth, joinStyle);
  if (!closed && capStyle == CapRound) {
    pieces.push_back(Disc(segs.front().p.x, segs.front().p.y, l));
    pieces.push_back(Disc(segs.back().q.x, segs.back().q.y, l));
  }
  return pieces;
}

std::vector<Piece> JoinPieces(DDXPoint a, DDXPoint p, DDXPoint b, int lineWidth, int joinStyle) {
  std::vector<Piece> pieces;
  auto seg = [](DDXPoint s, DDXPoint e) {
    long dx = e.x - s.x, dy = e.y - s.y;
    return Seg{s, e, dx, dy, std::sqrt(static_cast<ld>(dx) * dx + static_cast<ld>(dy) * dy)};
  };
  AddJoin(&pieces, seg(a, p), seg(p, b), lineWidth, joinStyle);
  return pieces;
}

namespace {
void AddJoin(std::vector<Piece>* out, const Seg& a, const Seg& b, int lineWidth, int joinStyle) {
  std::vector<Piece>& pieces = *out;
  ld l = lineWidth / 2.0L;
  DDXPoint P = a.q;
  if (joinStyle == JoinRound) {
    pieces.push_back(Disc(P.x, P.y, l));
    return;
  }
  long cross = a.dx * b.dy - a.dy * b.dx;
  if (cross == 0) return;  // straight on, or back on itself: nothing sticks out
  // Outer normals: away from the side the turn goes to.
  long n1x = a.dy, n1y = -a.dx;
  if (n1x * b.dx + n1y * b.dy > 0) n1x = -n1x, n1y = -n1y;
  long n2x = b.dy, n2y = -b.dx;
  if (n2x * a.dx + n2y * a.dy < 0) n2x = -n2x, n2y = -n2y;
  Piece j;
  j.planes.push_back(Plane(-a.dx, -a.dy, P.x, P.y, 0));  // beyond the first segment's end
  j.planes.push_back(Plane(b.dx, b.dy, P.x, P.y, 0));    // before the second one's start
  ld cosInterior = -(static_cast<ld>(a.dx) * b.dx + static_cast<ld>(a.dy) * b.dy) / (a.len * b.len);
  ld sinHalf2 = (1 - cosInterior) / 2;  // sin^2 of half the angle between the segments
  bool miter = joinStyle == JoinMiter && 1 / sinHalf2 <= 108.856472512142L;
  if (miter) {
    j.planes.push_back(Plane(n1x, n1y, P.x, P.y, l * a.len));
    j.planes.push_back(Plane(n2x, n2y, P.x, P.y, l * b.len));
  } else if (a.len == std::floor(a.len) && b.len == std::floor(b.len)) {
    // Whole lengths: the bevel through the corners P + l n1/|a| and
    // P + l n2/|b| in integers, so that lattice points on it are ties.
    long la = static_cast<long>(a.len), lb = static_cast<long>(b.len);
    long Dx = n2x * la - n1x * lb, Dy = n2y * la - n1y * lb;  // along the bevel
    long mx = Dy, my = -Dx;
    if (mx * n1x + my * n1y < 0) mx = -mx, my = -my;  // pointing outwards
    // (X - P) . m <= l (m . n1) / |a|, times 2 |a|.
    j.planes.push_back(Plane(2 * la * mx, 2 * la * my, P.x, P.y, static_cast<ld>(lineWidth) * (mx * n1x + my * n1y)));
  } else {
    ld u1x = n1x / a.len, u1y = n1y / a.len, u2x = n2x / b.len, u2y = n2y / b.len;
    // Through a corner that can be a pixel centre (its segment has a whole
    // length), computed as the test evaluates, so that a centre there is a
    // tie rather than a rounding.
    bool wholeA = a.len == std::floor(a.len);
    ld cx = wholeA ? P.x + l * n1x / a.len : P.x + l * n2x / b.len;
    ld cy = wholeA ? P.y + l * n1y / a.len : P.y + l * n2y / b.len;
    j.planes.push_back(Plane(u1x + u2x, u1y + u2y, cx, cy, 0));
  }
  pieces.push_back(j);
}
}  // namespace

bool PolygonContains(const std::vector<DDXPoint>& points, int fillRule, int x, int y) {
  // Crossings of the ray from (x + e, y + e^2) to the left, exactly.
  int winding = 0, crossings = 0;
  size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    DDXPoint a = points[i], b = points[(i + 1) % n];
    if (a.y == b.y) continue;
    int dir = b.y > a.y ? 1 : -1;
    DDXPoint top = dir > 0 ? a : b, bot = dir > 0 ? b : a;
    if (y < top.y || y >= bot.y) continue;
    // The side's x on row y is top.x + (y - top.y) * dx / dy; it crosses
    // the ray when that is <= x (the point lies just right of x).
    long dx = bot.x - top.x, dy = bot.y - top.y;
    long lhs = static_cast<long>(top.x) * dy + static_cast<long>(y - top.y) * dx;
    if (lhs <= static_cast<long>(x) * dy) {
      ++crossings;
      winding += dir;
    }
  }
  return fillRule == WindingRule ? winding != 0 : (crossings & 1) != 0;
}

Grid HitCounts(int x0, int y0, int w, int h, int64_t* outside) {
  Grid g(x0, y0, w, h);
  int64_t out = 0;
  auto hit = [&](int x, int y) {
    if (g.In(x, y))
      g.At(x, y)++;
    else
      ++out;
  };
  for (const mitest::Call& c : mitest::Calls()) {
    // The fixture's drawables are pixmaps: rectangles and points are at
    // their own coordinates (and the drawable may be gone by now).
    int ox = 0, oy = 0;
    if (c.op == mitest::Op::FillSpans) {
      for (const mitest::Span& s : c.spans)
        for (int i = 0; i < s.width; ++i) hit(s.x + i, s.y);
    } else if (c.op == mitest::Op::PolyFillRect) {
      for (const xRectangle& r : c.rects)
        for (int yy = 0; yy < r.height; ++yy)
          for (int xx = 0; xx < r.width; ++xx) hit(ox + r.x + xx, oy + r.y + yy);
    } else if (c.op == mitest::Op::PolyPoint) {
      int px = 0, py = 0;
      for (size_t i = 0; i < c.points.size(); ++i) {
        if (c.mode == CoordModePrevious && i > 0) {
          px += c.points[i].x;
          py += c.points[i].y;
        } else {
          px = c.points[i].x;
          py = c.points[i].y;
        }
        hit(ox + px, oy + py);
      }
    }
  }
  if (outside) *outside = out;
  return g;
}

}  // namespace lineref
