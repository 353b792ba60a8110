// Wide solid lines: every segment is a rectangle or a four-sided polygon,
// consecutive segments meet in a join and the open ends get caps.
#include "mi/wide_lines.h"

#include <cmath>

#include "mi/raster_alloc.h"
#include "mi/round_caps.h"

namespace {

int LineWidthOf(const GCRecord* gc) { return gc->lineWidth ? gc->lineWidth : 1; }

// The miter limit: joins sharper than 11 degrees become bevels
// (1 / sin^2(5.5 degrees)).
constexpr double kMiterLimitFactor = 108.856472512142;

bool IntegerLength(int64_t dx, int64_t dy, int64_t* len) {
  int64_t sq = dx * dx + dy * dy;
  auto r = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(sq))));
  for (int64_t c = r - 1; c <= r + 1; ++c)
    if (c > 0 && c * c == sq) {
      *len = c;
      return true;
    }
  return false;
}

int64_t Gcd(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// When both segments have whole lengths the corners of the join are
// rational and the bevel between them has an integer direction: it is
// used exactly, so that pixel centres on the bevel follow the tie rule.
bool ExactBevelSlope(const LineEndFace& pLeft, const LineEndFace& pRight, int lw, EdgeSlope* slope) {
  int64_t ll, lr;
  if (!IntegerLength(pLeft.dx, pLeft.dy, &ll) || !IntegerLength(pRight.dx, pRight.dy, &lr)) return false;
  // Each corner is l * N / length with N an integer normal of its segment.
  int sl = Sign(pLeft.xa * pLeft.dy - pLeft.ya * pLeft.dx);
  int sr = Sign(pRight.xa * pRight.dy - pRight.ya * pRight.dx);
  if (sl == 0 || sr == 0) return false;
  int64_t nlx = sl * static_cast<int64_t>(pLeft.dy), nly = -sl * static_cast<int64_t>(pLeft.dx);
  int64_t nrx = sr * static_cast<int64_t>(pRight.dy), nry = -sr * static_cast<int64_t>(pRight.dx);
  int64_t dx = nrx * ll - nlx * lr, dy = nry * ll - nly * lr;  // from the left corner to the right one
  int64_t g = Gcd(dx, dy);
  if (g == 0) return false;
  dx /= g;
  dy /= g;
  if (dx > (1 << 30) || dx < -(1 << 30) || dy > (1 << 30) || dy < -(1 << 30)) return false;
  // k at the left corner: l * (N . (dy, -dx)) / length.
  long double num =
      static_cast<long double>(lw) * (static_cast<long double>(nlx) * dy - static_cast<long double>(nly) * dx);
  *slope = {static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<double>(num / (2.0L * ll))};
  return true;
}

// The outline of a sloped segment from the origin to (dx, dy): its start
// face and its edges, x relative to the start point and rows relative to
// its row. Everything in it follows from the direction, the width and the
// two projections alone, so a drawing of the same segment elsewhere is the
// same outline moved by whole pixels.
struct SlopedShape {
  bool valid = false;
  bool projectStart = false, projectEnd = false;
  bool recent = false;
  int32_t dx = 0, dy = 0;
  int lw = 0;
  double xa = 0, ya = 0, k = 0;
  int32_t topy = 0, finaly = 0;
  EdgeWalker lefts[2]{}, rights[2]{};
  bool Is(int32_t dx_, int32_t dy_, int lw_, bool ps, bool pe) const {
    return valid && dx == dx_ && dy == dy_ && lw == lw_ && projectStart == ps && projectEnd == pe;
  }
};

void ComputeSlopedShape(int32_t dx, int32_t dy, int lw, bool projectStart, bool projectEnd, SlopedShape* out) {
  double l = lw / 2.0;
  double L = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
  double r = l / L;
  double ya = -r * dx;
  double xa = r * dy;
  double k = l * L;
  double offX = -ya, offY = xa;  // half a width along the line
  out->xa = xa;
  out->ya = ya;
  out->k = k;

  EdgeWalker rightEdge, leftEdge, topEdge, bottomEdge;
  double px = xa, py = ya;
  if (projectStart) {
    px -= offX;
    py -= offY;
  }
  int32_t righty = miEdgeFromLine(px, py, k, dx, dy, 0, 0, 0, &rightEdge);

  xa = -xa;
  ya = -ya;
  k = -k;
  px = xa;
  py = ya;
  if (projectStart) {
    px -= offX;
    py -= offY;
  }
  int32_t lefty = miEdgeFromLine(px, py, k, dx, dy, 0, 0, 1, &leftEdge);

  if (dx > 0) {
    xa = -xa;
    ya = -ya;
  }
  px = xa;
  py = ya;
  k = 0;
  if (projectStart) {
    px -= offX;
    py -= offY;
    k = -l * L;  // px * dx + py * dy, without its rounding
  }
  int32_t topy = miEdgeFromLine(px, py, k, -static_cast<int64_t>(dy), dx, 0, 0, dx > 0, &topEdge);

  px = xa;
  py = ya;
  k = 0;
  double maxy = -ya;
  if (projectEnd) {
    px += offX;
    py += offY;
    k = l * L;
    maxy += offY;
  }
  int32_t bottomy = miEdgeFromLine(px, py, k, -static_cast<int64_t>(dy), dx, dx, dy, dx < 0, &bottomEdge);
  auto finaly = static_cast<int32_t>(miEdgeCeil(maxy) + dy);

  if (dx > 0) {
    rightEdge.height = bottomy - righty;
    bottomEdge.height = finaly - bottomy;
    topEdge.height = lefty - topy;
    leftEdge.height = finaly - lefty;
    out->rights[0] = rightEdge;
    out->rights[1] = bottomEdge;
    out->lefts[0] = topEdge;
    out->lefts[1] = leftEdge;
  } else {
    topEdge.height = righty - topy;
    rightEdge.height = finaly - righty;
    leftEdge.height = bottomy - lefty;
    bottomEdge.height = finaly - bottomy;
    out->rights[0] = topEdge;
    out->rights[1] = rightEdge;
    out->lefts[0] = leftEdge;
    out->lefts[1] = bottomEdge;
  }
  out->topy = topy;
  out->finaly = finaly;
  out->dx = dx;
  out->dy = dy;
  out->lw = lw;
  out->projectStart = projectStart;
  out->projectEnd = projectEnd;
  out->valid = true;
}

// The outlines of recent segments by direction, width and projections, two
// to a set: a polyline's or a figure's segments come again and again in the
// same few directions (outlines redrawn, grids, charts), and an outline
// kept costs a copy instead of its square root and four edge setups.
constexpr unsigned kShapeSets = 512;
SlopedShape gShapes[kShapeSets][2];
bool gShapeCacheOn = true;

const SlopedShape& SlopedShapeOf(int32_t dx, int32_t dy, int lw, bool projectStart, bool projectEnd) {
  static SlopedShape uncached;
  if (!gShapeCacheOn) {
    ComputeSlopedShape(dx, dy, lw, projectStart, projectEnd, &uncached);
    return uncached;
  }
  uint32_t h = static_cast<uint32_t>(dx) * 0x9E3779B1u + static_cast<uint32_t>(dy);
  h = h * 0x85EBCA77u + (static_cast<uint32_t>(lw) << 2) + (projectStart ? 2u : 0u) + (projectEnd ? 1u : 0u);
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  SlopedShape* set = gShapes[h % kShapeSets];
  for (int way = 0; way < 2; ++way)
    if (set[way].Is(dx, dy, lw, projectStart, projectEnd)) {
      set[way].recent = true;
      set[way ^ 1].recent = false;
      return set[way];
    }
  // The way not used last makes room.
  const int way = set[0].recent ? 1 : 0;
  ComputeSlopedShape(dx, dy, lw, projectStart, projectEnd, &set[way]);
  set[way].recent = true;
  set[way ^ 1].recent = false;
  return set[way];
}

// v + by in 32 bits, as the edge code's conversions of the sum would give.
int32_t Translated(int32_t v, int32_t by) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(by));
}

}  // namespace

void miWideLineShapeCache(bool on) {
  gShapeCacheOn = on;
  for (auto& set : gShapes)
    for (SlopedShape& slot : set) slot.valid = slot.recent = false;
}

DDXPoint* miAbsolutePoints(int mode, int npt, const DDXPoint* points) {
  if (npt <= 0) return nullptr;
  auto* out = RasterArray<DDXPoint>(static_cast<size_t>(npt));
  if (!out) return nullptr;
  out[0] = points[0];
  for (int i = 1; i < npt; ++i) {
    if (mode == CoordModePrevious) {
      out[i].x = static_cast<int16_t>(out[i - 1].x + points[i].x);
      out[i].y = static_cast<int16_t>(out[i - 1].y + points[i].y);
    } else {
      out[i] = points[i];
    }
  }
  return out;
}

void miWideLineSegment(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair, int32_t x1,
                       int32_t y1, int32_t x2, int32_t y2, bool projectStart, bool projectEnd, LineEndFace* leftFace,
                       LineEndFace* rightFace) {
  int lw = LineWidthOf(gc);
  LineEndFace* top = leftFace;
  LineEndFace* bottom = rightFace;
  if (y2 < y1 || (y2 == y1 && x2 < x1)) {
    int32_t t = x1;
    x1 = x2;
    x2 = t;
    t = y1;
    y1 = y2;
    y2 = t;
    bool b = projectStart;
    projectStart = projectEnd;
    projectEnd = b;
    top = rightFace;
    bottom = leftFace;
  }
  int32_t dx = x2 - x1;
  int32_t dy = y2 - y1;
  top->x = x1;
  top->y = y1;
  top->dx = dx;
  top->dy = dy;
  bottom->x = x2;
  bottom->y = y2;
  bottom->dx = -dx;
  bottom->dy = -dy;

  if (dy == 0) {
    top->xa = 0;
    top->ya = -lw / 2.0;
    bottom->xa = 0;
    bottom->ya = lw / 2.0;
    top->k = bottom->k = -dx * (lw / 2.0);
    int32_t x = x1 - (projectStart ? lw >> 1 : 0);
    int32_t xEnd = x2 + (projectEnd ? (lw + 1) >> 1 : 0);
    miWideLineRect(drawable, gc, pixel, pair, x, y1 - (lw >> 1), xEnd - x, lw);
    return;
  }
  if (dx == 0) {
    top->xa = lw / 2.0;
    top->ya = 0;
    bottom->xa = -lw / 2.0;
    bottom->ya = 0;
    top->k = bottom->k = dy * (lw / 2.0);
    int32_t y = y1 - (projectStart ? lw >> 1 : 0);
    int32_t yEnd = y2 + (projectEnd ? (lw + 1) >> 1 : 0);
    miWideLineRect(drawable, gc, pixel, pair, x1 - (lw >> 1), y, lw, yEnd - y);
    return;
  }

  const SlopedShape& shape = SlopedShapeOf(dx, dy, lw, projectStart, projectEnd);
  top->xa = shape.xa;
  top->ya = shape.ya;
  top->k = shape.k;
  bottom->xa = -shape.xa;
  bottom->ya = -shape.ya;
  bottom->k = shape.k;
  EdgeWalker lefts[2], rights[2];
  for (int i = 0; i < 2; ++i) {
    lefts[i] = shape.lefts[i];
    rights[i] = shape.rights[i];
    lefts[i].x = Translated(lefts[i].x, x1);
    rights[i].x = Translated(rights[i].x, x1);
  }
  const int32_t topy = Translated(shape.topy, y1), finaly = Translated(shape.finaly, y1);
  miFillEdgePolygon(drawable, gc, pixel, pair, topy, finaly - topy, lefts, rights, 2, 2);
}

void miWideLineJoin(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair,
                    const LineEndFace* leftIn, const LineEndFace* rightIn) {
  LineEndFace pLeft = *leftIn;
  LineEndFace pRight = *rightIn;
  int lw = LineWidthOf(gc);
  int joinStyle = gc->joinStyle;
  double denom = 0;
  if (lw == 1 && !pair && joinStyle != JoinMiter) {
    // A bevel or disc of width one holds no pixel but the joint itself.
    // With u the earlier segment's direction and v the later one's, the
    // joint's centre is in the bevel when, nudged right (or, on a vertical,
    // down), it lies beyond the end of the first and before the second; a
    // disc always holds it, and it needs drawing when neither segment does.
    int32_t ux = -pRight.dx, uy = -pRight.dy, vx = pLeft.dx, vy = pLeft.dy;
    bool draw;
    if (joinStyle == JoinBevel) {
      denom = static_cast<double>(pLeft.dy) * pRight.dx - static_cast<double>(pRight.dy) * pLeft.dx;
      draw = denom != 0 && (ux > 0 || (ux == 0 && uy > 0)) && (vx < 0 || (vx == 0 && vy < 0));
    } else {
      bool inFirst = ux < 0 || (ux == 0 && uy < 0);
      bool inSecond = vx > 0 || (vx == 0 && vy > 0);
      draw = !inFirst && !inSecond;
    }
    if (draw) miWideLinePoint(drawable, gc, pixel, pair, pLeft.x, pLeft.y);
    return;
  }
  {
    if (joinStyle == JoinRound) {
      miRoundEnd(drawable, gc, pixel, pair, &pLeft, &pRight, 0.0, 0.0, true);
      return;
    }
    denom = static_cast<double>(pLeft.dy) * pRight.dx - static_cast<double>(pRight.dy) * pLeft.dx;
    if (denom == 0) return;
  }

  bool swapslopes = false;
  if (denom > 0) {
    pLeft.xa = -pLeft.xa;
    pLeft.ya = -pLeft.ya;
    pLeft.dx = -pLeft.dx;
    pLeft.dy = -pLeft.dy;
  } else {
    pRight.xa = -pRight.xa;
    pRight.ya = -pRight.ya;
    pRight.dx = -pRight.dx;
    pRight.dy = -pRight.dy;
    swapslopes = true;
  }

  RealPoint vertices[4];
  EdgeSlope slopes[4];
  vertices[0] = {pRight.xa, pRight.ya};
  slopes[0] = {-pRight.dy, pRight.dx, 0};
  vertices[1] = {0, 0};
  slopes[1] = {pLeft.dy, -pLeft.dx, 0};
  vertices[2] = {pLeft.xa, pLeft.ya};
  int edgecount = 3;

  bool bevel = joinStyle != JoinMiter;
  if (!bevel) {
    double my = (pLeft.dy * (pRight.xa * pRight.dy - pRight.ya * pRight.dx) -
                 pRight.dy * (pLeft.xa * pLeft.dy - pLeft.ya * pLeft.dx)) /
                denom;
    double mx;
    if (pLeft.dy != 0)
      mx = pLeft.xa + (my - pLeft.ya) * pLeft.dx / pLeft.dy;
    else
      mx = pRight.xa + (my - pRight.ya) * pRight.dx / pRight.dy;
    if ((mx * mx + my * my) * 4 > kMiterLimitFactor * lw * lw) {
      bevel = true;
    } else {
      double sign = swapslopes ? -1.0 : 1.0;
      slopes[2] = {static_cast<int32_t>(sign * pLeft.dx), static_cast<int32_t>(sign * pLeft.dy), sign * pLeft.k};
      vertices[3] = {mx, my};
      slopes[3] = {static_cast<int32_t>(sign * pRight.dx), static_cast<int32_t>(sign * pRight.dy), sign * pRight.k};
      edgecount = 4;
    }
  }
  if (bevel && ExactBevelSlope(pLeft, pRight, lw, &slopes[2])) {
    edgecount = 3;
  } else if (bevel) {
    double dx = pRight.xa - pLeft.xa;
    double dy = pRight.ya - pLeft.ya;
    double scale = std::fabs(dx) > std::fabs(dy) ? std::fabs(dx) : std::fabs(dy);
    if (scale == 0) return;
    // Rounded rather than truncated: a ratio that is exact in real
    // arithmetic stays exact after the rounding of the offsets.
    auto sdx = static_cast<int32_t>(std::lround(dx * 65536 / scale));
    auto sdy = static_cast<int32_t>(std::lround(dy * 65536 / scale));
    // The direction is only close, so the line is pinned at a corner that
    // can lie on a pixel centre (one of a segment with a whole length, such
    // as an axis-aligned one), else at the middle of the bevel.
    int64_t len;
    double k;
    if (IntegerLength(pRight.dx, pRight.dy, &len))
      k = pRight.xa * sdy - pRight.ya * sdx;
    else if (IntegerLength(pLeft.dx, pLeft.dy, &len))
      k = pLeft.xa * sdy - pLeft.ya * sdx;
    else
      k = ((pLeft.xa + pRight.xa) * sdy - (pLeft.ya + pRight.ya) * sdx) / 2;
    slopes[2] = {sdx, sdy, k};
    edgecount = 3;
  }

  EdgeWalker lefts[4], rights[4];
  int nleft, nright;
  int32_t height;
  int32_t y =
      miEdgesFromPolygon(vertices, slopes, edgecount, pLeft.x, pLeft.y, lefts, rights, &nleft, &nright, &height);
  miFillEdgePolygon(drawable, gc, pixel, pair, y, height, lefts, rights, nleft, nright);
}

void miDrawWideLines(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points) {
  if (npt <= 0 || !points) return;
  AbsolutePolyline absolute(mode, npt, points);
  const DDXPoint* pts = absolute.get();
  if (!pts) return;
  int lw = LineWidthOf(gc);
  uint32_t pixel = gc->fgPixel;
  SpanGroupPair spanPair;
  SpanGroupPair* pair = miWideLineSpanSetup(gc, &spanPair, npt);
  // Without span groups the pieces are all in the foreground under a
  // function that may draw a pixel twice, or there is one piece: they go to
  // the device together.
  WidePieceBatch batch(drawable, gc, pair);

  bool closed = npt > 1 && pts[npt - 1].x == pts[0].x && pts[npt - 1].y == pts[0].y;
  // The end cap belongs to the last segment that has a length: trailing
  // repeats of the last point do not take it away.
  int lastReal = 0;
  for (int i = npt - 1; i > 0; --i)
    if (pts[i].x != pts[i - 1].x || pts[i].y != pts[i - 1].y) {
      lastReal = i;
      break;
    }
  bool projectStart = gc->capStyle == CapProjecting && !closed;
  bool first = true;
  bool drawn = false;
  LineEndFace leftFace, rightFace, firstFace, prevRightFace;
  for (int i = 1; i < npt; ++i) {
    int32_t x1 = pts[i - 1].x, y1 = pts[i - 1].y, x2 = pts[i].x, y2 = pts[i].y;
    if (x1 == x2 && y1 == y2) continue;
    bool projectEnd = i == lastReal && gc->capStyle == CapProjecting && !closed;
    miWideLineSegment(drawable, gc, pixel, pair, x1, y1, x2, y2, projectStart, projectEnd, &leftFace, &rightFace);
    if (first) {
      if (closed) {
        firstFace = leftFace;
      } else if (gc->capStyle == CapRound) {
        if (lw == 1 && !pair)
          miWideLinePoint(drawable, gc, pixel, pair, x1, y1);
        else
          miRoundEnd(drawable, gc, pixel, pair, &leftFace, nullptr, 0.0, 0.0, true);
      }
    } else {
      miWideLineJoin(drawable, gc, pixel, pair, &leftFace, &prevRightFace);
    }
    prevRightFace = rightFace;
    first = false;
    projectStart = false;
    drawn = true;
  }
  if (drawn) {
    if (closed) {
      miWideLineJoin(drawable, gc, pixel, pair, &firstFace, &prevRightFace);
    } else if (gc->capStyle == CapRound) {
      if (lw == 1 && !pair)
        miWideLinePoint(drawable, gc, pixel, pair, prevRightFace.x, prevRightFace.y);
      else
        miRoundEnd(drawable, gc, pixel, pair, nullptr, &prevRightFace, 0.0, 0.0, true);
    }
  } else {
    int32_t x = pts[npt - 1].x, y = pts[npt - 1].y;
    bool project = gc->capStyle == CapProjecting;
    miWideLineSegment(drawable, gc, pixel, pair, x, y, x, y, project, project, &leftFace, &rightFace);
    if (gc->capStyle == CapRound) {
      miRoundEnd(drawable, gc, pixel, pair, &leftFace, nullptr, 0.0, 0.0, true);
      rightFace.dx = -1;
      miRoundEnd(drawable, gc, pixel, pair, nullptr, &rightFace, 0.0, 0.0, true);
    }
  }
  if (pair) miWideLineSpanFlush(drawable, gc, pair);
}
