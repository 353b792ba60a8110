// Per-pixel references of the protocol's drawing rules, for the tests of the
// exact rasterisers: wide lines as unions of convex pieces and discs
// (a pixel is drawn when its centre is inside; a centre on a boundary is
// inside when the interior lies immediately to its right, or for horizontal
// boundaries immediately below), polygon fill rules, and per-pixel hit
// counts taken from the software drawable's call log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/os/xproto.h"

namespace lineref {

// Inside where a*x + b*y <= c; a centre exactly on the line is decided by
// the tie rule above.
struct HalfPlane {
  long double a, b, c;
};

struct Piece {
  std::vector<HalfPlane> planes;  // a convex piece: all must hold
  bool disc = false;              // or a disc: centre and radius
  long double cx = 0, cy = 0, r = 0;
};

bool PieceContains(const Piece& piece, int x, int y);
bool AnyContains(const std::vector<Piece>& pieces, int x, int y);
// Whether (x, y) lies within 0.5 px of the boundary of one of the discs.
bool NearDiscEdge(const std::vector<Piece>& pieces, int x, int y);

// The pieces of a wide polyline (absolute points) by the protocol: each
// segment a rectangle (extended by half the width at open ends for
// CapProjecting), a join at each vertex (and the closing vertex of a closed
// line), discs for CapRound ends and JoinRound joins.
std::vector<Piece> WideLinePieces(const std::vector<DDXPoint>& points, int lineWidth, int capStyle, int joinStyle);
// The join of the segments a-p and p-b alone (nothing for a straight
// line or a reversal, a disc for JoinRound).
std::vector<Piece> JoinPieces(DDXPoint a, DDXPoint p, DDXPoint b, int lineWidth, int joinStyle);
// One segment's rectangle from arc length s0 to s1 (in pixels along it),
// without caps: a dash of a dashed line.
Piece SegmentPiece(DDXPoint p, DDXPoint q, int lineWidth, long double s0, long double s1);

// Polygon fill by the rule (EvenOddRule or WindingRule) at pixel centres.
bool PolygonContains(const std::vector<DDXPoint>& points, int fillRule, int x, int y);

// A box of per-pixel counters.
struct Grid {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<int> v;
  Grid(int x0_, int y0_, int w_, int h_) : x0(x0_), y0(y0_), w(w_), h(h_), v(static_cast<size_t>(w_) * h_) {}
  bool In(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + w && y < y0 + h; }
  int& At(int x, int y) { return v[static_cast<size_t>(y - y0) * w + (x - x0)]; }
  int Get(int x, int y) const { return In(x, y) ? v[static_cast<size_t>(y - y0) * w + (x - x0)] : 0; }
};

// How often each pixel of the box was handed to FillSpans, PolyFillRect
// and PolyPoint since the call log was cleared (unclipped, as received; the
// drawables are the fixture's pixmaps).
// Pixels outside the box are counted in *outside when given.
Grid HitCounts(int x0, int y0, int w, int h, int64_t* outside = nullptr);

// A readable description of the differences between a drawn picture and an
// expected predicate over a box ("" when they agree).
template <typename Got, typename Want>
std::string Differences(int x0, int y0, int w, int h, Got got, Want want) {
  std::string out;
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      bool g = got(x, y), e = want(x, y);
      if (g != e && n++ < 12)
        out += "(" + std::to_string(x) + "," + std::to_string(y) + (g ? ") drawn" : ") missing") + "; ";
    }
  if (n > 12) out += "... " + std::to_string(n) + " in all";
  return out;
}

}  // namespace lineref
