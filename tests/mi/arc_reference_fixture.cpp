/*
 * Works out from the geometry of an arc which pixels a drawing of it should set, as a reference
 * for the arc tests. A filled arc is tested against the ellipse in exact integers and then cut by
 * its radii or its chord. A wide arc is judged by the distance from the pixel to the ellipse and
 * to the end faces. Pixels closer to an edge than the caller's tolerance get the verdict Either,
 * so that rounding there is not held against a drawing. Further helpers collect the pixels set in
 * a drawable, check that they form a closed outline, and set up the server's client record.
 */
#include "tests/mi/arc_reference_fixture.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/os/client.h"
#include "core/protocol/resource.h"

namespace arctest {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Ellipse {
  double cx, cy;  // centre, screen coordinates
  double A, B;    // half axes
};

// A box at x = 5 with width 40 has its centre at 25 and a half axis of 20. An odd width puts the
// centre between two pixels.
Ellipse EllipseOf(const xArc& a) { return {a.x + a.width / 2.0, a.y + a.height / 2.0, a.width / 2.0, a.height / 2.0}; }

// The arc's angle range in radians: start and (non-negative) extent.
void RangeOf(const xArc& a, double* start, double* extent) {
  double a1 = a.angle1 / 64.0, a2 = std::clamp<int>(a.angle2, -23040, 23040) / 64.0;
  // A negative extent is turned round: start 90 and extent -90 degrees become start 0 and extent
  // 90.
  if (a2 < 0) {
    a1 += a2;
    a2 = -a2;
  }
  *start = a1 * kPi / 180;
  *extent = a2 * kPi / 180;
}

// Measures how far theta lies past start, going round once. With start 350, extent 20 and theta 5
// degrees, the difference -345 becomes 15, which is in range. fmod keeps the sign of its argument,
// hence the added turn.
bool InAngleRange(double theta, double start, double extent) {
  double t = std::fmod(theta - start, 2 * kPi);
  if (t < 0) t += 2 * kPi;
  return t <= extent + 1e-12;
}

double DistToSegment(double px, double py, double x1, double y1, double x2, double y2) {
  double dx = x2 - x1, dy = y2 - y1;
  double len2 = dx * dx + dy * dy;
  // A segment of length zero counts as its first point, which avoids dividing by zero.
  double t = len2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

// Parameters of the feet of the normals from (u, v) (y up) to the ellipse.
std::vector<double> Feet(double A, double B, double u, double v) {
  // This is minus half the derivative of the squared distance from (u, v) to the point at
  // parameter t. It is zero where that distance has an extreme, which is where the normal passes
  // through (u, v).
  auto f = [&](double t) {
    return (A * A - B * B) * std::sin(t) * std::cos(t) - u * A * std::sin(t) + v * B * std::cos(t);
  };
  std::vector<double> out;
  const int n = 1024;
  double prev = f(0);
  for (int i = 1; i <= n; ++i) {
    double t1 = 2 * kPi * i / n, t0 = 2 * kPi * (i - 1) / n;
    double cur = f(t1);
    // A root that falls exactly on a sample is picked up one step later, as prev. Listing a foot
    // twice does no harm, because the caller only takes minima over the feet.
    if (prev == 0) out.push_back(t0);
    if ((prev < 0) != (cur < 0) && cur != 0) {
      double lo = t0, hi = t1, flo = prev;
      // 60 halvings shrink the bracket of 2 pi / 1024 below the precision of a double.
      for (int k = 0; k < 60; ++k) {
        double mid = (lo + hi) / 2, fm = f(mid);
        if ((fm < 0) == (flo < 0)) {
          lo = mid;
          flo = fm;
        } else {
          hi = mid;
        }
      }
      out.push_back((lo + hi) / 2);
    }
    prev = cur;
  }
  return out;
}

// Distance from (u, v) to the ellipse: by symmetry the nearest point lies in
// the point's own quadrant.
double EllipseDistance(double A, double B, double u, double v) {
  const double x = std::fabs(u), y = std::fabs(v);
  auto f = [&](double t) {
    return (A * A - B * B) * std::sin(t) * std::cos(t) - x * A * std::sin(t) + y * B * std::cos(t);
  };
  auto dist = [&](double t) { return std::hypot(x - A * std::cos(t), y - B * std::sin(t)); };
  // The ends of the quadrant are candidates of their own. With y = 0, for example, f is zero at t
  // = 0 and need not change sign there, so the search below could miss it.
  double best = std::min(dist(0), dist(kPi / 2));
  const int n = 256;
  double prev = f(0);
  for (int i = 1; i <= n; ++i) {
    double t0 = kPi / 2 * (i - 1) / n, t1 = kPi / 2 * i / n;
    double cur = f(t1);
    if ((prev < 0) != (cur < 0)) {
      double lo = t0, hi = t1, flo = prev;
      for (int k = 0; k < 60; ++k) {
        double mid = (lo + hi) / 2, fm = f(mid);
        if ((fm < 0) == (flo < 0)) {
          lo = mid;
          flo = fm;
        } else {
          hi = mid;
        }
      }
      best = std::min(best, dist((lo + hi) / 2));
    }
    prev = cur;
  }
  return best;
}

}  // namespace

void EnsureServerClient() {
  // Static because ClientTable keeps its address.
  static ClientRecord server{};
  // Buckets already in place mean the resource table exists, so repeated calls change nothing.
  if (clientTable[0].buckets) return;
  server.index = 0;
  server.clientAsMask = 0;
  ClientTable[0] = &server;
  if (ClientTableCount < 1) ClientTableCount = 1;
  CreateClientResourceTable(&server);
}

bool InEllipse(const xArc& a, int px, int py) {
  // Coordinates are doubled so that a centre between pixels stays an integer. With 16-bit sides w
  // * w * h * h comes close to 2^64, beyond a signed 64-bit integer, hence the 128-bit type.
  const __int128 w = a.width, h = a.height;
  const __int128 X = 2 * __int128{px} - (2 * __int128{a.x} + w);
  const __int128 Y = 2 * __int128{py} - (2 * __int128{a.y} + h);
  const __int128 f = X * X * h * h + Y * Y * w * w - w * w * h * h;
  if (f < 0) return true;
  if (f > 0) return false;
  // A pixel exactly on the outline belongs to the arc when the interior is to its right, or below
  // it at the very top. For a 10 by 10 box at the origin (0, 5) and (5, 0) are in, while (10, 5)
  // and (5, 10) are out.
  return X < 0 || (X == 0 && Y < 0);
}

Verdict FilledArcPixel(const xArc& a, int arcMode, int px, int py, double tol) {
  if (a.width == 0 || a.height == 0 || a.angle2 == 0) return Verdict::Out;
  if (!InEllipse(a, px, py)) return Verdict::Out;
  if (a.angle2 >= 23040 || a.angle2 <= -23040) return Verdict::In;
  const Ellipse e = EllipseOf(a);
  double s, ext;
  RangeOf(a, &s, &ext);
  auto pointAt = [&](double t, double* x, double* y) {
    *x = e.cx + e.A * std::cos(t);
    *y = e.cy - e.B * std::sin(t);
  };
  double x1, y1, x2, y2;
  pointAt(s, &x1, &y1);
  pointAt(s + ext, &x2, &y2);
  if (arcMode == ArcPieSlice) {
    if (DistToSegment(px, py, e.cx, e.cy, x1, y1) < tol || DistToSegment(px, py, e.cx, e.cy, x2, y2) < tol)
      return Verdict::Either;
    // Dividing by the half axes gives the parameter of the ellipse rather than the true angle,
    // matching pointAt. The sign of y flips because screen y runs down.
    double theta = std::atan2(-(py - e.cy) / e.B, (px - e.cx) / e.A);
    return InAngleRange(theta, s, ext) ? Verdict::In : Verdict::Out;
  }
  double mx, my;
  // The middle of the arc shows on which side of the chord the filled part lies.
  pointAt(s + ext / 2, &mx, &my);
  double lx = x2 - x1, ly = y2 - y1, len = std::hypot(lx, ly);
  // When both ends coincide the chord has no direction, so no side can be told.
  if (len < 1e-9) return Verdict::Either;
  // This is a signed distance in pixels, so it can be compared with tol. midSide needs only its
  // sign and is left unscaled.
  double side = (lx * (py - y1) - ly * (px - x1)) / len;
  double midSide = lx * (my - y1) - ly * (mx - x1);
  if (std::fabs(side) < tol) return Verdict::Either;
  return (side < 0) == (midSide < 0) ? Verdict::In : Verdict::Out;
}

namespace {

// The gaps start out huge, so an edge that is never measured cannot bring a pixel within the
// tolerance.
struct WideEval {
  bool inside = false;      // some foot in range within l
  double outlineGap = 1e9;  // |distance - l| over feet in range
  double faceGap = 1e9;     // distance to the end faces
};

WideEval EvaluateWide(const xArc& a, int lw, double px, double py) {
  const Ellipse e = EllipseOf(a);
  // Line width 0 is judged as width 1.
  const double l = std::max(lw, 1) / 2.0;
  const double u = px - e.cx, v = -(py - e.cy);
  const bool whole = a.angle2 >= 23040 || a.angle2 <= -23040;
  double s = 0, ext = 2 * kPi;
  if (!whole) RangeOf(a, &s, &ext);
  WideEval r;
  // Beyond the box widened by the half width nothing is near the outline.
  const double far = std::max(std::fabs(u) - e.A, std::fabs(v) - e.B) - l;
  // The gap reported here is a lower bound, not the exact distance. That suffices for tolerances
  // up to 4 pixels.
  if (far > 4) {
    r.outlineGap = r.faceGap = far;
    return r;
  }
  const double nearest = EllipseDistance(e.A, e.B, u, v);
  if (whole) {
    r.inside = nearest <= l;
    r.outlineGap = std::fabs(nearest - l);
    return r;
  }
  // Far from the whole ellipse is far from every part of it and its faces.
  if (nearest > l + 4) {
    r.outlineGap = r.faceGap = nearest - l;
    return r;
  }
  // The nearest point of the whole ellipse may lie outside the drawn range, so the other feet have
  // to be looked at too.
  for (double t : Feet(e.A, e.B, u, v)) {
    if (!whole && !InAngleRange(t, s, ext)) continue;
    double d = std::hypot(u - e.A * std::cos(t), v - e.B * std::sin(t));
    if (d <= l) r.inside = true;
    r.outlineGap = std::min(r.outlineGap, std::fabs(d - l));
  }
  if (!whole) {
    for (double t : {s, s + ext}) {
      double qx = e.A * std::cos(t), qy = e.B * std::sin(t);
      // The normal follows the gradient (cos t / A, sin t / B). A zero half axis contributes
      // nothing instead of dividing by zero.
      double nx = e.A > 0 ? std::cos(t) / e.A : 0, ny = e.B > 0 ? std::sin(t) / e.B : 0;
      double nl = std::hypot(nx, ny);
      nx /= nl;
      ny /= nl;
      // An end face is the segment across the stroke, reaching l to either side of the end point.
      r.faceGap = std::min(r.faceGap, DistToSegment(u, v, qx - l * nx, qy - l * ny, qx + l * nx, qy + l * ny));
    }
  }
  return r;
}

}  // namespace

Verdict WideArcPixel(const xArc& a, int lw, int px, int py, double tolerance) {
  WideEval r = EvaluateWide(a, lw, px, py);
  // This comes before the tolerance test, which would otherwise answer Either for pixels exactly
  // on an edge.
  if (r.outlineGap < 1e-9 || r.faceGap < 1e-9) {
    // On the outline: inside when the interior lies to the right, or below
    // where the outline runs horizontally.
    constexpr double d = 1e-6;
    bool right = EvaluateWide(a, lw, px + d, py).inside, left = EvaluateWide(a, lw, px - d, py).inside;
    if (right != left) return right ? Verdict::In : Verdict::Out;
    return EvaluateWide(a, lw, px, py + d).inside ? Verdict::In : Verdict::Out;
  }
  if (r.outlineGap < tolerance || r.faceGap < tolerance) return Verdict::Either;
  return r.inside ? Verdict::In : Verdict::Out;
}

// The same smaller gap that WideArcPixel holds against its tolerance, so it tells how clear-cut a
// pixel is.
double WideArcMargin(const xArc& a, int lw, int px, int py) {
  WideEval r = EvaluateWide(a, lw, px, py);
  return std::min(r.outlineGap, r.faceGap);
}

PixelSet SetPixels(const DrawableRecord* d) {
  PixelSet s;
  for (int y = 0; y < d->height; ++y)
    for (int x = 0; x < d->width; ++x)
      if (mitest::GetPixel(d, x, y)) s.insert({x, y});
  return s;
}

// Two conditions are needed: at least two neighbours per pixel rules out loose ends, and the flood
// fill rules out separate rings. Thicker outlines pass as well. why is written just on failure.
bool IsClosed8Chain(const PixelSet& pixels, std::string* why) {
  if (pixels.empty()) {
    *why = "no pixels";
    return false;
  }
  for (auto [x, y] : pixels) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && pixels.count({x + dx, y + dy})) n++;
    if (n < 2) {
      *why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has " + std::to_string(n) + " neighbours";
      return false;
    }
  }
  PixelSet seen;
  std::deque<std::pair<int, int>> queue{*pixels.begin()};
  seen.insert(*pixels.begin());
  while (!queue.empty()) {
    auto [x, y] = queue.front();
    queue.pop_front();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        std::pair<int, int> p{x + dx, y + dy};
        // Pixels are marked as seen when queued, so none enters the queue twice.
        if (pixels.count(p) && !seen.count(p)) {
          seen.insert(p);
          queue.push_back(p);
        }
      }
  }
  if (seen.size() != pixels.size()) {
    *why = "the pixels fall apart into more than one piece";
    return false;
  }
  return true;
}

}  // namespace arctest
