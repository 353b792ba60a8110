// Per-pixel references for the arc rasterisers: which pixel centres lie in
// a filled arc or in the outline of a wide arc, as the protocol defines
// them, and the shape checks for zero-width arcs. Pixel centres sit at
// integer coordinates; an arc's box runs from (x, y) to (x + width,
// y + height).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "tests/mi/software_drawable_fixture.h"

namespace arctest {

enum class Verdict { Out, In, Either };

// The server client's resource table, which owns the ellipse span cache.
void EnsureServerClient();

// Exactly inside the ellipse, with the protocol's boundary rule (a centre
// on the boundary is inside when the interior lies to its right, or below
// it on a horizontal tangent).
bool InEllipse(const xArc& a, int px, int py);

// A filled arc (whole, chord or pie slice). Pixels within `edgeTolerance`
// of a straight slice edge are Either: the edges are stepped along slopes
// rounded to 1/32768.
Verdict FilledArcPixel(const xArc& a, int arcMode, int px, int py, double edgeTolerance);

// A wide arc with butt ends: the centres whose perpendicular distance from
// the curve is at most lw / 2. Pixels within `tolerance` of the outline or
// of an end face are Either.
Verdict WideArcPixel(const xArc& a, int lw, int px, int py, double tolerance);

// The distance by which a pixel misses or passes the wide outline: how far
// it lies from the nearest boundary (for reporting).
double WideArcMargin(const xArc& a, int lw, int px, int py);

using PixelSet = std::set<std::pair<int, int>>;
PixelSet SetPixels(const DrawableRecord* d);
// Connected under 8-adjacency, and every pixel has at least two neighbours
// in the set: a closed curve without a gap.
bool IsClosed8Chain(const PixelSet& pixels, std::string* why);

// Compares a drawable with a reference verdict over every pixel; returns
// the mismatches (pixels drawn that should be Out, or not drawn that should
// be In), described, at most `limit` of them.
template <typename F>
std::vector<std::string> Mismatches(const DrawableRecord* d, F verdict, size_t limit = 8) {
  std::vector<std::string> out;
  for (int y = 0; y < d->height; ++y)
    for (int x = 0; x < d->width; ++x) {
      Verdict v = verdict(x, y);
      if (v == Verdict::Either) continue;
      bool drawn = mitest::GetPixel(d, x, y) != 0;
      if (drawn == (v == Verdict::In)) continue;
      if (out.size() >= limit) return out;
      out.push_back("(" + std::to_string(x) + ", " + std::to_string(y) + (drawn ? ") drawn" : ") missing"));
    }
  return out;
}

}  // namespace arctest
