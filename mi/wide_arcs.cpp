// Wide and dashed arcs: pieces, joins and caps.
#include "mi/wide_arcs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/screen.h"
#include "core/region/region.h"
#include "mi/arc_common.h"
#include "mi/arcs.h"
#include "mi/dashed_arcs.h"
#include "mi/ellipse_span_cache.h"
#include "mi/raster_alloc.h"
#include "mi/round_caps.h"

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;
// Endpoints come out of trigonometry in doubles, so two arcs that share a corner rarely compare
// equal. This is how far apart, in pixels on either axis, they may be and still count as joined.
constexpr double kConnectEpsilon = 1e-6;
constexpr int kGrowBy = 20;
// Polygons of caps and joins are a line width across; more rows than this
// come only from garbage coordinates.
constexpr int64_t kMaxPolygonRows = 1 << 18;
// Chords of angle d stray r * d^2 / 8 from a circle of radius r: 2048 of
// them over the half circle of a cap (joins turn less) keep within 0.01
// pixels even for the largest line widths, which would otherwise get a
// point a pixel.
constexpr int64_t kMaxPolygonPoints = 2048;

// Grows by 20 entries, or by half once that is more: a request of many
// dashed arcs makes tens of thousands of pieces, and fixed steps would copy
// the array over and over.
template <typename T>
bool Grow(T** array, int32_t* size, int32_t count) {
  // The room grows 0, 20, 40, 60, 90: twenty entries until half the size is more. On failure the
  // array and its size stay as they were, so what is already there can still be freed by
  // FreeLists.
  if (count < *size) return true;
  int64_t newSize = int64_t{*size} + std::max<int64_t>(kGrowBy, *size / 2);
  // Keeps the new size well inside int32_t, the type in which sizes and counts are held.
  if (newSize > (int64_t{1} << 28)) return false;
  T* grown = RasterResizeArray<T>(*array, static_cast<size_t>(newSize));
  if (!grown) return false;
  *array = grown;
  *size = static_cast<int32_t>(newSize);
  return true;
}

// The join and cap fields record how many of each the phase has so far. DrawArcList reads them as
// limits: when it renders this piece it draws caps and joins up to those counts. A start cap is
// added before its piece and so is included, while an end cap comes after and is left for a later
// rendered piece.
bool AddPiece(ArcPhaseList* list, const xArc& arc, bool selfJoin, int32_t chain) {
  if (!Grow(&list->pieces, &list->piecesSize, list->npieces)) return false;
  ArcPiece& p = list->pieces[list->npieces++];
  std::memset(&p, 0, sizeof p);
  p.arc = arc;
  p.render = 0;
  p.join = list->njoins;
  p.cap = list->ncaps;
  p.selfJoin = selfJoin;
  p.chain = chain;
  return true;
}

// An end of 0 names the piece's start face, faces[0], and 1 its end face, faces[1]. The piece may
// be one that is about to be added.
bool AddCap(ArcPhaseList* list, int32_t piece, int32_t end) {
  if (!Grow(&list->caps, &list->capsSize, list->ncaps)) return false;
  list->caps[list->ncaps++] = {piece, end};
  return true;
}

bool AddJoin(ArcPhaseList* list, const ArcJoin& join) {
  if (!Grow(&list->joins, &list->joinsSize, list->njoins)) return false;
  list->joins[list->njoins++] = join;
  return true;
}

// A zero entry counts as one pixel, so a dash has some length and the dash walks cannot spin
// without moving.
inline int DashLength(const GCRecord* gc, int index) {
  int len = gc->dash[index];
  return len > 0 ? len : 1;
}

// For dashes {4, 2} and offset 5 the first entry takes 4, leaving 1 inside the second: index 1, 1
// pixel remaining, off. An offset of exactly 4 ends at index 1 with its full 2 remaining. The list
// must not be empty, which miComputeArcPieces checks before calling.
ArcDashPosition DashStartFromGC(const GCRecord* gc) {
  ArcDashPosition d{0, static_cast<double>(DashLength(gc, 0)), true};
  int64_t offset = gc->dashOffset;
  int64_t total = 0;
  for (int i = 0; i < gc->numInDashList; ++i) total += DashLength(gc, i);
  // Whole turns of the (even-length) list leave the phase as it was.
  if (total > 0 && !(gc->numInDashList & 1)) offset %= total;
  // With an odd number of entries a whole turn swaps on and off, so the offset is not reduced
  // there and the loop walks it in full.
  while (offset > 0) {
    if (offset < d.remaining) {
      d.remaining -= static_cast<double>(offset);
      break;
    }
    offset -= static_cast<int64_t>(d.remaining);
    d.index = (d.index + 1) % gc->numInDashList;
    d.remaining = DashLength(gc, d.index);
    d.on = !d.on;
  }
  return d;
}

// The on flag flips by itself and is not derived from the index: in a list of three entries, entry
// 0 is on in one pass and off in the next.
void NextDash(const GCRecord* gc, ArcDashPosition* d) {
  d->index = (d->index + 1) % gc->numInDashList;
  d->remaining = DashLength(gc, d->index);
  d->on = !d->on;
}

// The endpoints are in the arcs' own pixel coordinates, y downward. A whole ellipse starts and
// ends at the same point, so the flag is what keeps it from being joined to itself or to a
// neighbour.
struct ArcEnds {
  double sx, sy, ex, ey;
  bool whole;
};

// Angles are in 64ths of a degree. For x 10, width 20 and angle1 0 the start is 10 + (1 + 1) * 20
// / 2 = 30, the right edge of the box. The sweep is limited to one turn before the end angle is
// formed.
ArcEnds EndsOf(const xArc& a) {
  int32_t angle2 = std::clamp<int32_t>(a.angle2, -kFullCircle, kFullCircle);
  double a1 = a.angle1 / 64.0, a2 = (a.angle1 + angle2) / 64.0;
  ArcEnds e;
  e.sx = a.x + (cosDegrees(a1) + 1) * a.width / 2.0;
  e.sy = a.y + (1 - sinDegrees(a1)) * a.height / 2.0;
  e.ex = a.x + (cosDegrees(a2) + 1) * a.width / 2.0;
  e.ey = a.y + (1 - sinDegrees(a2)) * a.height / 2.0;
  e.whole = angle2 == kFullCircle || angle2 == -kFullCircle;
  return e;
}

// The test has a direction: the end of a against the start of b. Two arcs that share only their
// starts do not meet.
inline bool Meets(const ArcEnds& a, const ArcEnds& b) {
  return std::fabs(a.ex - b.sx) <= kConnectEpsilon && std::fabs(a.ey - b.sy) <= kConnectEpsilon;
}

// Where the pieces of one arc begin and end.
struct PieceRef {
  int phase = -1;
  // Stays -1 when the arc added no piece, as when it lies wholly in a gap of an on-off dash.
  int32_t index = -1;
  bool atArcEnd = false;  // first piece: starts at the arc's start; last: ends at its end
};

// The dash walk over one arc, adding its pieces.
struct ArcWalk {
  ArcPhaseList* lists;
  GCRecord* gc;
  bool doubleDash;
  // Gaps are left undrawn, so dash ends inside an arc need caps. With double dashes the two phases
  // abut there and get none.
  bool onOff;
  ArcDashPosition* dash;
  // Shared by the arcs of one request: set while the next piece that begins at an arc's start
  // still owes a cap. A walk clears it after its first step, even when that step was a gap, since
  // the chain's start has then been passed.
  bool* pendingStartCap;
  int32_t chain;
  PieceRef first, last;
  bool failed = false;

  // Adds one drawn dash to the phase it belongs to, on dashes in phase 0 and off dashes in phase
  // 1. A start cap is recorded first, under the index the piece is about to take (npieces). The
  // two start-cap conditions exclude each other through atStart, so a piece gets at most one.
  void Piece(const xArc& arc, bool atStart, bool atEnd, bool selfJoin) {
    const int phase = dash->on ? 0 : 1;
    ArcPhaseList* list = &lists[phase];
    if (atStart && *pendingStartCap && !selfJoin && !AddCap(list, list->npieces, 0)) failed = true;
    if (onOff && !atStart && !AddCap(list, list->npieces, 0)) failed = true;
    if (!AddPiece(list, arc, selfJoin, chain)) {
      failed = true;
      return;
    }
    const int32_t index = list->npieces - 1;
    if (onOff && !atEnd && !AddCap(list, index, 1)) failed = true;
    // Set by the first piece and then kept, while last is overwritten by each one. After the walk
    // the two tell miComputeArcPieces which pieces touch the arc's ends.
    if (first.index < 0) first = {phase, index, atStart};
    last = {phase, index, atEnd};
  }
};

// Dashes an arc that is flat in one direction. The position is kept as a fraction and only the
// cuts are rounded, so one piece ends on the pixel where the next begins: with 2.4 pixels left of
// a dash and then one of 3, the cuts at 2.4 and 5.4 become 2 and 5.
void WalkStraight(ArcWalk* w, const xArc& arc, bool horizontal) {
  const double total = horizontal ? arc.width : arc.height;
  double pos = 0;
  for (int guard = 0; pos < total && guard < 1 << 20; ++guard) {
    double take = std::min(w->dash->remaining, total - pos);
    double next = pos + take;
    int64_t p0 = std::llround(pos), p1 = std::llround(next);
    if (next >= total) p1 = static_cast<int64_t>(total);
    // A dash whose two ends round to the same pixel adds no piece, but the code below still uses
    // up its length so the pattern keeps its phase.
    if ((w->dash->on || w->doubleDash) && p1 > p0) {
      xArc piece = arc;
      if (horizontal) {
        piece.x = static_cast<int16_t>(arc.x + p0);
        piece.width = static_cast<uint16_t>(p1 - p0);
      } else {
        piece.y = static_cast<int16_t>(arc.y + p0);
        piece.height = static_cast<uint16_t>(p1 - p0);
      }
      w->Piece(piece, p0 == 0, p1 == static_cast<int64_t>(total), false);
    }
    w->dash->remaining -= take;
    // Subtracting fractions can leave a tiny remainder instead of zero, which would become a step
    // of its own. Below this limit the dash counts as finished.
    if (w->dash->remaining <= 1e-9) NextDash(w->gc, w->dash);
    pos = next;
    *w->pendingStartCap = false;
  }
}

// Cuts a curved arc into dashes by length along the ellipse, with each cut rounded to a whole 64th
// of a degree. Angles run from the normalised start to start + angle2, so the end may lie past a
// full turn or below zero. A sweep of 0 adds nothing.
void WalkCurved(ArcWalk* w, const xArc& arc, int32_t angle2) {
  ArcDashMap map;
  miArcDashMapInit(&map, arc.width, arc.height);
  const int64_t start = ArcNormaliseAngle(arc.angle1);
  const int64_t end = start + angle2;
  const bool backward = angle2 < 0;
  const int64_t dir = backward ? -1 : 1;
  int64_t a = start;
  // Each step moves at least one angle unit towards the end and a sweep has at most kFullCircle
  // units, so the guard does not cut a real walk short.
  for (int64_t guard = 0; a != end && guard <= kFullCircle + 2; ++guard) {
    double rem = w->dash->remaining;
    double t = ArcAdvanceDash(static_cast<double>(a), static_cast<double>(end), &map, &rem, backward);
    // Rounding a value that is not finite or is out of range has no defined result, so the value
    // is checked and limited first. An unusable one ends the arc.
    int64_t next = std::isfinite(t) ? std::llround(std::clamp(t, -1e9, 1e9)) : end;
    // Never past the end, and at least one unit on.
    if ((next - end) * dir > 0) next = end;
    // On a small ellipse a dash can be shorter than half an angle unit and round to no movement at
    // all. Without this step the walk would stay where it is.
    if ((next - a) * dir <= 0) next = a + dir;
    if ((w->dash->on || w->doubleDash)) {
      xArc piece = arc;
      piece.angle1 = static_cast<int16_t>(ArcNormaliseAngle(a));
      piece.angle2 = static_cast<int16_t>(std::clamp<int64_t>(next - a, -kFullCircle, kFullCircle));
      w->Piece(piece, a == start, next == end, false);
    }
    // What is left at the arc's end carries over to the arc joined to it. At an inner cut the dash
    // is spent, whatever the rounding of the angle did to its length.
    w->dash->remaining = next == end ? rem : 0;
    if (w->dash->remaining <= 1e-9) NextDash(w->gc, w->dash);
    a = next;
    *w->pendingStartCap = false;
  }
}

// Also called when building fails halfway. The lists are allocated zeroed, so the arrays that were
// never grown are null here.
void FreeLists(ArcPhaseList* lists) {
  if (!lists) return;
  for (int i = 0; i < 2; ++i) {
    XallocFree(lists[i].pieces);
    XallocFree(lists[i].caps);
    XallocFree(lists[i].joins);
  }
  XallocFree(lists);
}

// ---- polygons ----

struct PointArray {
  ArcFacePoint* pts = nullptr;
  int count = 0;
  ~PointArray() { XallocFree(pts); }
  bool Add(ArcFacePoint p) {
    auto* grown = RasterResizeArray<ArcFacePoint>(pts, static_cast<size_t>(count) + 1);
    if (!grown) return false;
    pts = grown;
    pts[count++] = p;
    return true;
  }
};

inline ArcFacePoint Plus(ArcFacePoint a, ArcFacePoint b) { return {a.x + b.x, a.y + b.y}; }
inline ArcFacePoint Minus(ArcFacePoint a, ArcFacePoint b) { return {a.x - b.x, a.y - b.y}; }
inline ArcFacePoint Scale(ArcFacePoint a, double s) { return {a.x * s, a.y * s}; }
inline bool SamePoint(ArcFacePoint a, ArcFacePoint b) { return a.x == b.x && a.y == b.y; }
// The angle of a point seen from a centre, y measured upward.
inline double AngleFrom(ArcFacePoint c, ArcFacePoint p) { return atan2Degrees(-(p.y - c.y), p.x - c.x); }

// PolyFillRect paints with the foreground, so the background pixel is put there for the fill and
// the old foreground restored after it. The GC is validated again at the end, because the next
// drawing into the bitmap uses the restored value.
void miClearArcBitmap(PixmapRecord* pixmap, GCRecord* gc) {
  GCValue v;
  uint32_t fg = gc->fgPixel;
  v.val = gc->bgPixel;
  ChangeGCInternal(gc, GCForeground, &v);
  ValidateGCIfNeeded(&pixmap->drawable, gc);
  xRectangle r{0, 0, pixmap->drawable.width, pixmap->drawable.height};
  gc->ops->PolyFillRect(&pixmap->drawable, gc, 1, &r);
  v.val = fg;
  ChangeGCInternal(gc, GCForeground, &v);
  ValidateGCIfNeeded(&pixmap->drawable, gc);
}

// Differing serial numbers mean the GC was changed or last validated for another drawable, and its
// ops may not fit this one. The check is made even when the pixel is already right.
void SetForegroundCore(DrawableRecord* d, GCRecord* gc, uint32_t pixel) {
  if (gc->fgPixel != pixel) ChangeGCCore(nullptr, gc, GCForeground, &pixel, nullptr);
  if (gc->serialNumber != d->serialNumber) ValidateGCIfNeeded(d, gc);
}

// The result of these four does not depend on what the pixel held, so pieces, caps and joins may
// overlap on the drawable itself. With GXxor a pixel covered twice would return to its old value,
// so DrawArcList gathers the shape in a bitmap for other functions.
inline bool IdempotentFunction(int alu) {
  return alu == GXclear || alu == GXcopy || alu == GXcopyInverted || alu == GXset;
}

void DrawArcList(DrawableRecord* drawable, GCRecord* gc, int narcs, const xArc* arcsIn, const ArcDashPosition* start,
                 ArcDashPosition* end);

}  // namespace

// ---- angle helpers ----

double atan2Degrees(double dy, double dx) {
  // Axes and diagonals give exact results, so faces at such angles compare without rounding. The
  // range is uneven: -90 for straight down but 315 and 225 for the lower diagonals, so angles have
  // to be subtracted through ArcFaceAngle. A zero vector gives 0.
  if (dy == 0) return dx >= 0 ? 0 : 180;
  if (dx == 0) return dy > 0 ? 90 : -90;
  if (std::fabs(dy) == std::fabs(dx)) {
    if (dy > 0) return dx > 0 ? 45 : 135;
    return dx > 0 ? 315 : 225;
  }
  return std::atan2(dy, dx) * kRadiansToDegrees;
}

double asinDegrees(double v) {
  if (v == 0) return 0;
  if (v == 1) return 90;
  if (v == -1) return -90;
  // Rounding can push a sine just past 1, where asin gives NaN; the clamp keeps the result within
  // 90 degrees either way.
  return std::asin(std::clamp(v, -1.0, 1.0)) * kRadiansToDegrees;
}

// Signed turn from a to b about the centre, in (-180, 180]. atan2Degrees stays between -180 and
// 315, so a difference is less than 495 either way and one correction by 360 is enough: from 315
// to 0 is -315, which becomes 45.
double ArcFaceAngle(ArcFacePoint centre, ArcFacePoint a, ArcFacePoint b) {
  double angle = AngleFrom(centre, b) - AngleFrom(centre, a);
  if (angle > 180)
    angle -= 360;
  else if (angle <= -180)
    angle += 360;
  return angle;
}

// ---- dash maps ----

void miArcDashMapInit(ArcDashMap* m, int width, int height) {
  // Builds a running sum of chord lengths over the first quarter of the ellipse, one entry a
  // degree, so map[90] is the quarter's length. The other quarters follow by symmetry. For width
  // and height 200 it comes to about 157.08.
  const double a = width / 2.0, b = height / 2.0;
  double px = a, py = 0;
  m->map[0] = 0;
  for (int d = 1; d <= 90; ++d) {
    double x = a * cosDegrees(d), y = b * sinDegrees(d);
    m->map[d] = m->map[d - 1] + std::hypot(x - px, y - py);
    px = x;
    py = y;
  }
}

namespace {

// Length from 0 to x (0..5760) within the first quarter.
double QuarterLength(double x, const ArcDashMap* m) {
  if (x <= 0) return 0;
  if (x >= 5760) return m->map[90];
  // Between whole degrees the length is taken as linear. For x = 96, d is 1 and r is 32, which
  // lies halfway from map[1] to map[2].
  int d = static_cast<int>(x / 64);
  double r = x - d * 64.0;
  return m->map[d] + (m->map[d + 1] - m->map[d]) * r / 64;
}

// The angle (0..5760) at which the first quarter reaches length s.
double QuarterAngle(double s, const ArcDashMap* m) {
  if (s <= 0) return 0;
  // With this return and the one before it, 0 < s < map[90] holds below, which the search needs
  // for its invariant to be true at the start.
  if (s >= m->map[90]) return 5760;
  int lo = 0, hi = 90;  // map[lo] < s <= map[hi]
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (m->map[mid] < s)
      lo = mid;
    else
      hi = mid;
  }
  double span = m->map[hi] - m->map[lo];
  double f = span > 0 ? (s - m->map[lo]) / span : 0;
  return lo * 64.0 + f * 64.0;
}

}  // namespace

// Counts whole quarters and adds the part of the last one. For 7200 (112.5 degrees) q is 1 and r
// is 1440: one quarter, plus the quarter less its first 4320 units. Floor makes negative angles
// work too: -1440 gives q = -1 and r = 4320, and the result is minus the length at 1440.
double ArcLengthAtAngle(double angle, const ArcDashMap* m) {
  if (!std::isfinite(angle)) return 0;
  // Keeps the quarter count small enough to be cast to int64_t for the odd-quarter test.
  angle = std::clamp(angle, -1e12, 1e12);
  double q = std::floor(angle / 5760);
  double r = angle - q * 5760;
  double len = q * m->map[90];
  // Odd quarters run the other way round the quarter ellipse.
  if (static_cast<int64_t>(q) & 1)
    len += m->map[90] - QuarterLength(5760 - r, m);
  else
    len += QuarterLength(r, m);
  return len;
}

// The inverse of ArcLengthAtAngle, using the same quarters and the same linear steps within a
// degree, so converting a length and back does not drift.
double ArcAngleAtLength(double s, const ArcDashMap* m) {
  const double quarter = m->map[90];
  // An ellipse without length never uses up a dash. The answer is then two full turns, far enough
  // for ArcAdvanceDash to reach the arc's end in one step.
  if (quarter <= 0 || !std::isfinite(s)) return s >= 0 ? 46080 : -46080;
  s = std::clamp(s, -1e12, 1e12);
  double q = std::floor(s / quarter);
  double r = s - q * quarter;
  double angle = q * 5760;
  if (static_cast<int64_t>(q) & 1)
    angle += 5760 - QuarterAngle(quarter - r, m);
  else
    angle += QuarterAngle(r, m);
  return angle;
}

// Returns the angle where the dash runs out, or the arc's end if that comes first, and leaves in
// remaining what is still unused. On a circle of width 200 from 0 to 5760, a dash of 50 stops near
// 1833 with 0 left, while one of 200 returns 5760 with about 42.9 left.
double ArcAdvanceDash(double start, double end, const ArcDashMap* m, double* remaining, bool backward) {
  if (backward) {
    // An ellipse is symmetric about its horizontal axis, so a clockwise walk has the same lengths
    // as its mirror image. Both ends are mirrored, the walk goes forward, and the result is
    // mirrored back on return.
    start = kFullCircle - start;
    end = kFullCircle - end;
  }
  if (end < start) end += kFullCircle;
  const double base = ArcLengthAtAngle(start, m);
  double target = ArcAngleAtLength(base + *remaining, m);
  if (target >= end) {
    *remaining -= ArcLengthAtAngle(end, m) - base;
    target = end;
  } else {
    *remaining = 0;
  }
  return backward ? kFullCircle - target : target;
}

// ---- pieces ----

ArcPhaseList* miComputeArcPieces(const xArc* arcs, int narcs, GCRecord* gc, const ArcDashPosition* startPos,
                                 ArcDashPosition* endPos) {
  // Cuts the arcs into pieces with their caps and joins, in two lists: phase 0 for solid arcs and
  // on dashes, phase 1 for the odd dashes of LineDoubleDash. The result is null for no arcs or
  // when memory runs out; otherwise the caller gives it to miFreeArcPieces.
  if (narcs <= 0) return nullptr;
  auto* lists = static_cast<ArcPhaseList*>(RasterZeroed(2, sizeof(ArcPhaseList)));
  ArcEnds* ends = RasterArray<ArcEnds>(static_cast<size_t>(narcs));
  if (!lists || !ends) {
    FreeLists(lists);
    XallocFree(ends);
    return nullptr;
  }
  const bool dashed = gc->lineStyle != LineSolid && gc->numInDashList > 0 && gc->dash;
  const bool doubleDash = dashed && gc->lineStyle == LineDoubleDash;
  for (int i = 0; i < narcs; ++i) ends[i] = EndsOf(arcs[i]);
  ArcDashPosition initial{0, 1, true};
  if (dashed) initial = startPos ? *startPos : DashStartFromGC(gc);
  ArcDashPosition dash = initial;

  auto connects = [&](int i, int j) { return !ends[i].whole && !ends[j].whole && Meets(ends[i], ends[j]); };
  // Looks backward for an arc that does not meet its successor, the last arc's successor being the
  // first. The walk starts just after it, so a run that wraps round the end of the list stays
  // whole. Of three arcs with a break only between 0 and 1, the order becomes 1, 2, 0.
  int iarc = narcs - 1;
  for (; iarc >= 0; --iarc)
    if (ends[iarc].whole || !Meets(ends[iarc], ends[(iarc + 1) % narcs])) break;
  // No break was found, so the arcs form a loop: it has no start cap, and the last arc is joined
  // to the first.
  const bool closed = iarc < 0 && narcs >= 2;
  const int start = closed || iarc + 1 >= narcs ? 0 : iarc + 1;
  bool pendingStartCap = !closed && (!dashed || dash.on || doubleDash);

  bool failed = false;
  PieceRef walkFirst;
  int32_t chain = 0;
  for (int k = 0; k < narcs && !failed; ++k) {
    const int i = (start + k) % narcs;
    const int next = (start + k + 1) % narcs;
    const xArc& arc = arcs[i];
    const int32_t angle2 = std::clamp<int32_t>(arc.angle2, -kFullCircle, kFullCircle);
    ArcWalk w{lists, gc, doubleDash, dashed && !doubleDash, &dash, &pendingStartCap, chain};
    // Counts from before this arc's walk, which show below whether a phase gained a piece from it.
    const int32_t before[2] = {lists[0].npieces, lists[1].npieces};
    if (!dashed) {
      xArc piece = arc;
      piece.angle2 = static_cast<int16_t>(angle2);
      ArcDashPosition solid{0, 1, true};
      // A solid arc gets a dash position of its own, so it is one piece in phase 0 and the shared
      // dash is left alone. A whole ellipse is marked selfJoin and gets no caps.
      w.dash = &solid;
      w.onOff = false;
      w.Piece(piece, true, true, ends[i].whole);
      pendingStartCap = false;
    } else if (arc.height == 0 && ArcNormaliseAngle(arc.angle1) == 11520 && arc.angle2 == 11520) {
      // The half turn from 180 degrees on a box without height runs from left to right, the
      // direction in which WalkStraight counts pixels. The vertical case below starts at the top
      // and runs down.
      WalkStraight(&w, arc, true);
    } else if (arc.width == 0 && ArcNormaliseAngle(arc.angle1) == 5760 && arc.angle2 == 11520) {
      WalkStraight(&w, arc, false);
    } else {
      WalkCurved(&w, arc, angle2);
    }
    if (w.failed) {
      failed = true;
      break;
    }
    if (k == 0) walkFirst = w.first;

    const bool lastOfWalk = k == narcs - 1;
    // The last arc of the walk has a joint after it only in a closed loop.
    const bool connected = narcs >= 2 && connects(i, next) && (!lastOfWalk || closed);
    // Marks where drawing may be flushed: at the end of a chain, not at a joint. Joined arcs thus
    // gather in the accumulator and come out as one figure.
    for (int p = 0; p < 2; ++p)
      if (lists[p].npieces > before[p]) lists[p].pieces[lists[p].npieces - 1].render = !connected;
    const bool lastDraws = w.last.index >= 0 && w.last.atArcEnd;
    if (!connected) {
      if (lastDraws && !lists[w.last.phase].pieces[w.last.index].selfJoin &&
          !AddCap(&lists[w.last.phase], w.last.index, 1))
        failed = true;
      chain++;
      if (!lastOfWalk) {
        // Dashes run on through joined arcs, but a new chain starts the pattern afresh.
        dash = initial;
        pendingStartCap = !dashed || dash.on || doubleDash;
      }
      continue;
    }
    if (!lastOfWalk) {
      // The next arc's first piece continues the current dash.
      const bool nextDraws = !dashed || dash.on || doubleDash;
      // The walk has already moved the dash on, so it now describes what the next arc begins with.
      const int nextPhase = dash.on ? 0 : 1;
      if (lastDraws && nextDraws && nextPhase == w.last.phase) {
        ArcPhaseList* list = &lists[w.last.phase];
        // Joins the end face (1) of the last piece to the start face (0) of the next arc's first
        // piece. That piece does not exist yet; npieces is the index it will take as the next one
        // added to this phase.
        if (!AddJoin(list, {w.last.index, lists[nextPhase].npieces, w.last.phase, nextPhase, 1, 0})) failed = true;
      } else if (dashed && !doubleDash) {
        // A dash ends or begins right at the joint: it gets its cap.
        if (lastDraws && !AddCap(&lists[w.last.phase], w.last.index, 1)) failed = true;
        // The last arc ended in a gap and a dash starts at the joint. Its piece lies at an arc's
        // start, where Piece adds a cap only if this flag is set.
        if (!lastDraws && nextDraws) pendingStartCap = true;
      }
      continue;
    }
    // The joint that closes the chain.
    const bool firstDraws = walkFirst.index >= 0 && walkFirst.atArcEnd;
    // Both pieces exist by now, so the closing join uses their real indices. It is made only if
    // both touch the joint in the same phase.
    if (lastDraws && firstDraws && walkFirst.phase == w.last.phase) {
      if (!AddJoin(&lists[w.last.phase], {w.last.index, walkFirst.index, w.last.phase, walkFirst.phase, 1, 0}))
        failed = true;
    } else if (!doubleDash) {
      if (lastDraws && !AddCap(&lists[w.last.phase], w.last.index, 1)) failed = true;
      if (firstDraws && !AddCap(&lists[walkFirst.phase], walkFirst.index, 0)) failed = true;
    }
  }
  XallocFree(ends);
  if (failed) {
    FreeLists(lists);
    return nullptr;
  }
  for (int p = 0; p < 2; ++p) {
    ArcPhaseList* list = &lists[p];
    if (list->npieces == 0) continue;
    // Caps and joins added after a phase's last piece are not in the counts that piece took when
    // it was added. Giving it the totals, and rendering it, makes sure the drawing loop reaches
    // them.
    ArcPiece& last = list->pieces[list->npieces - 1];
    last.render = 1;
    last.cap = list->ncaps;
    last.join = list->njoins;
  }
  // Where the pattern stands after the last arc walked; miDrawArcsContinuingDash saves it for the
  // next request.
  if (endPos) *endPos = dash;
  return lists;
}

void miFreeArcPieces(ArcPhaseList* lists, GCRecord*) { FreeLists(lists); }

// ---- polygons ----

int miArcPolygonPoints(double x, double y, double width, double height, double angle1, double angle2, int count,
                       ArcFacePoint** points) {
  // Appends points along an elliptical arc after the count points already in *points and returns
  // how many were added. A return of 0 leaves the array as it was. Angles are in degrees,
  // counter-clockwise on screen, and are negated since y grows downward.
  double r = std::max(width, height) / 2;
  if (!(r > 0) || !std::isfinite(r) || !std::isfinite(angle1) || !std::isfinite(angle2)) return 0;
  if (r < 1) r = 1;
  // The angle of about one pixel along the edge. For r = 10 it is 5.74 degrees, so a half circle
  // has n = 31 and gets 33 points, 5.625 degrees apart.
  const double dt = asinDegrees(1 / r);
  int64_t n = std::llabs(ArcTrunc(-angle2 / dt));
  if (n > kMaxPolygonPoints) n = kMaxPolygonPoints;
  const int64_t total = n + 2;
  auto* grown = RasterResizeArray<ArcFacePoint>(*points, static_cast<size_t>(count + total));
  if (!grown) return 0;
  *points = grown;
  ArcFacePoint* out = grown + count;
  const double xc = x + width / 2, yc = y + height / 2, a = width / 2, b = height / 2;
  const double step = -angle2 / static_cast<double>(n + 1);
  const double a0 = -angle1;
  // Later points need no trigonometry: cos(t + d) = 2 cos(d) cos(t) - cos(t - d), and the same for
  // the sine, gives each from the two before it.
  const double cs2 = 2 * cosDegrees(step);
  ArcFacePoint p0{a * cosDegrees(a0), b * sinDegrees(a0)};
  ArcFacePoint p1{a * cosDegrees(a0 + step), b * sinDegrees(a0 + step)};
  out[0] = {xc + p0.x, yc + p0.y};
  out[1] = {xc + p1.x, yc + p1.y};
  for (int64_t i = 2; i < total; ++i) {
    ArcFacePoint p2{cs2 * p1.x - p0.x, cs2 * p1.y - p0.y};
    out[i] = {xc + p2.x, yc + p2.y};
    p0 = p1;
    p1 = p2;
  }
  // The recurrence adds up rounding errors, so the last point is computed directly. After a full
  // turn it is the first point itself, which closes the outline exactly.
  if (std::fabs(angle2) < 360)
    out[total - 1] = {xc + a * cosDegrees(a0 - angle2), yc + b * sinDegrees(a0 - angle2)};
  else
    out[total - 1] = out[0];
  return static_cast<int>(total);
}

// Follows two chains of edges down from the topmost point, one forward through the array and one
// backward, and fills one span a row between them. The outline may therefore have only a single
// stretch in a row, as convex shapes do. A repeated closing point does no harm: it makes an edge
// without height, which is stepped over.
void miFillRealPolygon(DrawableRecord* drawable, GCRecord* gc, int count, const ArcFacePoint* pts, int xT, int yT,
                       double xF, double yF) {
  if (gc->miTranslate) {
    xT += drawable->x;
    yT += drawable->y;
  }
  if (count < 3 || !pts) return;
  int top = 0;
  double miny = pts[0].y, maxy = pts[0].y;
  for (int i = 0; i < count; ++i) {
    // One coordinate that is not finite drops the whole polygon, since the row limits and slopes
    // could not be trusted.
    if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y)) return;
    if (pts[i].y < miny) {
      miny = pts[i].y;
      top = i;
    }
    maxy = std::max(maxy, pts[i].y);
  }
  // A row on the top edge is filled and one on the bottom edge is not, so shapes that share an
  // edge do not both paint it. From 2.3 to 5.3 the rows are 3, 4 and 5; from 2 to 5 they are 2, 3
  // and 4.
  const int32_t ymin = ArcCeil(miny + yF), ymax = ArcCeil(maxy + yF - 1);
  if (ymax < ymin || int64_t{ymax} - ymin + 1 > kMaxPolygonRows) return;
  const ArcClipBox box = ArcDrawableBox(drawable, gc);
  if (int64_t{ymax} + yT < box.y1 || int64_t{ymin} + yT >= box.y2) return;
  ArcSpanList spans{};
  int* marks = static_cast<int*>(RasterZeroed(static_cast<size_t>(count), sizeof(int)));
  if (!marks || !ArcSpanListInit(&spans, int64_t{ymax} - ymin + 1, drawable, gc, 1)) {
    XallocFree(marks);
    ArcSpanListFree(&spans);
    return;
  }
  // Both chains leave from the top point, so it is passed twice and starts one lower than the
  // others. Once the next points of both chains are marked, the outline has been used up and the
  // loop ends.
  marks[top] = -1;
  int lnext = top, rnext = top;
  // Each side's x at a row is worked out from the row where its edge began
  // rather than summed row by row: rows above the drawable can then be
  // passed over at once, and no error builds up down a long edge.
  double xl0 = 0, xr0 = 0, ml = 0, mr = 0;
  int32_t yl0 = 0, yr0 = 0;
  int32_t y = ArcCeil(pts[top].y + yF);
  int stalls = 0;
  while (y <= ymax) {
    double vy = pts[lnext].y + yF;
    if ((y > vy || std::fabs(y - vy) < 1e-6) && marks[lnext] != 1) {
      marks[lnext]++;
      int cur = lnext;
      lnext = (lnext + 1) % count;
      double dy = pts[lnext].y - pts[cur].y;
      if (dy != 0) {
        ml = (pts[lnext].x - pts[cur].x) / dy;
        // The edge's x on row y, not at the vertex: from (2.0, 3.4) with slope 0.5, row 4 gives
        // 2.0 + 0.5 * 0.6 = 2.3. An edge without height keeps the old values, and the next pass
        // moves past it.
        xl0 = pts[cur].x + xF + ml * std::max(y - (pts[cur].y + yF), 0.0);
        yl0 = y;
      }
    }
    vy = pts[rnext].y + yF;
    if (y > vy || (std::fabs(y - vy) < 1e-6 && marks[rnext] != 1)) {
      marks[rnext]++;
      int cur = rnext;
      rnext = (rnext - 1 + count) % count;
      double dy = pts[rnext].y - pts[cur].y;
      if (dy != 0) {
        mr = (pts[rnext].x - pts[cur].x) / dy;
        xr0 = pts[cur].x + xF + mr * std::max(y - (pts[cur].y + yF), 0.0);
        yr0 = y;
      }
    }
    // The distance down to the nearer end of the two current edges. Up to there both slopes hold,
    // so the rows can be filled in one go; a leftover fraction still counts as one row, because
    // that row lies above the vertex.
    double i = std::min(pts[lnext].y, pts[rnext].y) + yF - y;
    if (i < 1e-6) {
      if (marks[lnext] && marks[rnext]) break;
      if (++stalls > 4 * count + 8) break;  // a chain that cannot move on
      continue;
    }
    int64_t rows = std::max<int64_t>(ArcTrunc(i), 1);
    rows = std::min<int64_t>(rows, int64_t{ymax} - y + 1);
    const int64_t above = spans.y1 - (int64_t{y} + yT);
    if (above > 0) {  // rows above the drawable
      const int64_t skip = std::min(rows, above);
      y += static_cast<int32_t>(skip);
      rows -= skip;
    }
    for (; rows > 0; --rows, ++y) {
      int64_t cl = ArcCeil(xl0 + ml * (y - yl0)), cr = ArcCeil(xr0 + mr * (y - yr0));
      // The chains may be on either side, since the order of the points is not fixed. The smaller
      // x starts the span and the difference is its width.
      ArcSpanListAdd(&spans, std::min(cl, cr) + xT, int64_t{y} + yT, cl < cr ? cr - cl : cl - cr);
    }
    if (int64_t{y} + yT >= spans.y2) break;  // the rest lies below the drawable
  }
  ArcSpanListDraw(&spans, drawable, gc, 1);
  ArcSpanListFree(&spans);
  XallocFree(marks);
}

// Face corners are relative to the arc's centre, which lies at x + xFraction, y + yFraction. Cap
// styles other than round and projecting draw nothing here. A line width of 0 is treated as 1.
void miArcCap(DrawableRecord* drawable, GCRecord* gc, const ArcFace* face, int, int x, int y, double xFraction,
              double yFraction) {
  const double lw = gc->lineWidth ? gc->lineWidth : 1;
  if (gc->capStyle == CapRound) {
    ArcFacePoint* pts = nullptr;
    int n = miArcPolygonPoints(face->center.x - lw / 2, face->center.y - lw / 2, lw, lw,
                               AngleFrom(face->center, face->clock), 180, 0, &pts);
    miFillRealPolygon(drawable, gc, n, pts, x, y, xFraction, yFraction);
    XallocFree(pts);
  } else if (gc->capStyle == CapProjecting) {
    // The line goes on for half its width: the square beyond the face.
    ArcFacePoint half = Scale(Minus(face->clock, face->counterClock), 0.5);
    ArcFacePoint out{half.y, -half.x};
    ArcFacePoint pts[5] = {face->counterClock, face->clock, Plus(face->clock, out), Plus(face->counterClock, out),
                           face->counterClock};
    miFillRealPolygon(drawable, gc, 5, pts, x, y, xFraction, yFraction);
  }
}

// Fills the wedge on the outer side of the turn between two arcs. Their faces are relative to
// different centres, so both are first shifted to the midpoint of the two. For origins 10 and 30
// with fractions 20 and 10, the centres 30 and 40 become -5 and 5 about 35.
void miArcJoin(DrawableRecord* drawable, GCRecord* gc, const ArcFace* faceA, const ArcFace* faceB, int xA, int yA,
               double xFractionA, double yFractionA, int xB, int yB, double xFractionB, double yFractionB) {
  const int ox = static_cast<int>((int64_t{xA} + xB) / 2), oy = static_cast<int>((int64_t{yA} + yB) / 2);
  const double xF = (xFractionA + xFractionB) / 2, yF = (yFractionA + yFractionB) / 2;
  const ArcFacePoint shiftA{(xA - ox) + (xFractionA - xF), (yA - oy) + (yFractionA - yF)};
  const ArcFacePoint shiftB{(xB - ox) + (xFractionB - xF), (yB - oy) + (yFractionB - yF)};
  ArcFace a{Plus(faceA->clock, shiftA), Plus(faceA->center, shiftA), Plus(faceA->counterClock, shiftA)};
  ArcFace b{Plus(faceB->clock, shiftB), Plus(faceB->center, shiftB), Plus(faceB->counterClock, shiftB)};
  // A's end face looks along the way the arcs go and B's start face back
  // against it, so one side of the way has A's clockwise corner and B's
  // counter-clockwise one. Both sides turn by the same angle; the join fills
  // the outer one, as at a polyline's corner.
  if (SamePoint(a.clock, b.counterClock) && SamePoint(a.counterClock, b.clock)) return;
  const ArcFacePoint centre = b.center;
  ArcFacePoint cornerA = a.clock, cornerB = b.counterClock;
  double angle = ArcFaceAngle(centre, cornerA, cornerB);
  // A negative turn means this pair of corners is on the inner side, so the other pair is taken
  // and the angle measured again.
  if (angle < 0) {
    cornerA = a.counterClock;
    cornerB = b.clock;
    angle = ArcFaceAngle(centre, cornerA, cornerB);
  }
  if (gc->joinStyle == JoinRound) {
    // The disc of the line's width around the join point, drawn as a
    // polyline's round join is: all of it but the outside of the turn lies
    // under the arcs already.
    const double x = centre.x + ox + xF, y = centre.y + oy + yF;
    const double xr = std::round(x), yr = std::round(y);
    // A centre within rounding of a whole pixel is snapped to it, and miRoundEnd is told so.
    const bool integral = std::fabs(x - xr) < 1e-6 && std::fabs(y - yr) < 1e-6;
    // (Far beyond any drawable, where 32-bit span coordinates would not do.)
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 0x40000000 || std::fabs(y) > 0x40000000) return;
    miRoundEnd(drawable, gc, gc->fgPixel, nullptr, nullptr, nullptr, integral ? xr : x, integral ? yr : y, integral);
    return;
  }
  // The angle is how far the way turns: beyond 169 degrees the arcs meet at
  // less than 11 and the miter becomes a bevel, as for lines.
  if (gc->joinStyle == JoinMiter && std::fabs(angle) < 169) {
    ArcFacePoint m = Scale(Plus(cornerA, cornerB), 0.5);
    ArcFacePoint half = Scale(Minus(cornerA, cornerB), 0.5);
    double s2 = half.x * half.x + half.y * half.y;
    ArcFacePoint ra = Minus(cornerA, centre);
    // By Pythagoras, the squared distance from the centre to the midpoint m of the corners. The
    // tip lies beyond m by s2 / d2 of that distance: for corners (1, 0) and (0, 1) about the
    // origin, both are 0.5 and the tip is (1, 1).
    double d2 = ra.x * ra.x + ra.y * ra.y - s2;
    // With the corners opposite each other m falls on the centre and the tip would be infinitely
    // far away; the bevel below is used instead.
    if (d2 > 1e-12) {
      ArcFacePoint miter = Plus(m, Scale(Minus(m, centre), s2 / d2));
      ArcFacePoint pts[5] = {cornerA, centre, cornerB, miter, cornerA};
      miFillRealPolygon(drawable, gc, 5, pts, ox, oy, xF, yF);
      return;
    }
  }
  ArcFacePoint pts[4] = {cornerA, centre, cornerB, cornerA};
  miFillRealPolygon(drawable, gc, 4, pts, ox, oy, xF, yF);
}

// ---- drawing ----

namespace {

// Keeps a tall ellipse's row table for the whole request.
struct LargeSpanHold {
  LargeSpanHold() { HoldLargeEllipseSpans(); }
  ~LargeSpanHold() { ReleaseLargeEllipseSpans(); }
};

// Whether a cap or join around a face can reach the drawable at all.
bool FaceReaches(const ArcClipBox& box, const ArcFace& f, double cx, double cy, double lw) {
  double x = cx + f.center.x, y = cy + f.center.y, r = lw + 2;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  return x + r >= box.x1 && x - r < box.x2 && y + r >= box.y1 && y - r < box.y2;
}

// Takes one of three ways: zero-width solid arcs go straight through the accumulator, functions
// that allow overpainting draw pieces, caps and joins on the drawable, and the rest build each
// figure in a one-bit bitmap and push it. start and end may be null; then the dash begins from the
// GC and its final position is not reported.
void DrawArcList(DrawableRecord* drawable, GCRecord* gc, int narcs, const xArc* arcsIn, const ArcDashPosition* start,
                 ArcDashPosition* end) {
  miResetArcAccumulator();
  if (narcs <= 0 || !arcsIn) return;
  LargeSpanHold hold;
  const int lw = gc->lineWidth;
  if (lw == 0 && gc->lineStyle == LineSolid) {
    for (int i = 0; i < narcs; ++i) miArcToAccumulator(drawable, gc, &arcsIn[i], 0, nullptr, nullptr);
    miFlushArcAccumulator(drawable, gc);
    return;
  }
  const xArc* arcs = arcsIn;
  if (lw > 0 && gc->lineStyle == LineSolid) {
    // Whole ellipses at the head of the list have no caps, joins or neighbours and are filled
    // directly. The loop stops at the first arc of another kind; whole ones after it are drawn as
    // pieces.
    while (narcs > 0 && arcs->width && arcs->height && (arcs->angle2 >= kFullCircle || arcs->angle2 <= -kFullCircle)) {
      miFillWholeEllipse(drawable, gc, arcs);
      arcs++;
      narcs--;
    }
    if (narcs == 0) return;
  }

  DrawableRecord* target = drawable;
  GCRecord* drawGC = gc;
  PixmapRecord* bitmap = nullptr;
  int32_t offX = 0, offY = 0;  // arcs into the bitmap
  int pushX = 0, pushY = 0, boxW = 0, boxH = 0;
  if (!IdempotentFunction(gc->alu)) {
    int64_t minx = INT64_MAX, miny = INT64_MAX, maxx = INT64_MIN, maxy = INT64_MIN;
    for (int i = 0; i < narcs; ++i) {
      minx = std::min<int64_t>(minx, arcs[i].x);
      miny = std::min<int64_t>(miny, arcs[i].y);
      maxx = std::max<int64_t>(maxx, int64_t{arcs[i].x} + arcs[i].width);
      maxy = std::max<int64_t>(maxy, int64_t{arcs[i].y} + arcs[i].height);
    }
    // Room around the arcs for what reaches past their line: half the width
    // for the outline and round caps, more for square caps, and a miter
    // can run out to 10.5 half widths (the sharpest one drawn, at 11
    // degrees). A thin line still covers half a pixel.
    const double half = std::max(lw, 1) / 2.0;
    // For a width of 10, half is 5: a miter join needs 53 + 1 = 54 pixels of room, other joins 8 +
    // 1 = 9.
    const int64_t c = static_cast<int64_t>(std::ceil(half * (gc->joinStyle == JoinMiter ? 10.5 : 1.5))) + 1;
    int64_t x1 = std::max<int64_t>(minx - c, 0), y1 = std::max<int64_t>(miny - c, 0);
    int64_t x2 = std::min<int64_t>(maxx + c, drawable->width), y2 = std::min<int64_t>(maxy + c, drawable->height);
    // Nothing outside the client clip can be drawn: the bitmap need not
    // reach beyond it.
    if (gc->clientClipType == CT_REGION && gc->clientClip) {
      const Region* r = static_cast<const Region*>(gc->clientClip);
      if (RegionNil(r)) return;
      x1 = std::max<int64_t>(x1, int64_t{r->extents.x1} + gc->clipOrg.x);
      y1 = std::max<int64_t>(y1, int64_t{r->extents.y1} + gc->clipOrg.y);
      x2 = std::min<int64_t>(x2, int64_t{r->extents.x2} + gc->clipOrg.x);
      y2 = std::min<int64_t>(y2, int64_t{r->extents.y2} + gc->clipOrg.y);
    }
    if (x2 <= x1 || y2 <= y1) return;
    boxW = static_cast<int>(x2 - x1);
    boxH = static_cast<int>(y2 - y1);
    // Shifts the arcs so that the box's corner x1, y1 becomes 0, 0 in the bitmap. pushX and pushY
    // are that same corner on the drawable, with the GC's origin added.
    offX = static_cast<int32_t>(-x1);
    offY = static_cast<int32_t>(-y1);
    pushX = static_cast<int>(x1 + ArcOriginX(drawable, gc));
    pushY = static_cast<int>(y1 + ArcOriginY(drawable, gc));
    ScreenRecord* screen = drawable->screen;
    drawGC = TakeScratchGC(1, screen);
    if (!drawGC) return;
    // The values must follow the bit order of the mask below. Foreground 1 and background 0 make
    // drawing set bits and miClearArcBitmap clear them. The line style is not copied, since the
    // dashes are already separate pieces.
    const uint32_t values[6] = {GXcopy, 1, 0, gc->lineWidth, gc->capStyle, gc->joinStyle};
    ChangeGCCore(nullptr, drawGC, GCFunction | GCForeground | GCBackground | GCLineWidth | GCCapStyle | GCJoinStyle,
                 values, nullptr);
    bitmap = screen->CreatePixmap ? screen->CreatePixmap(screen, boxW, boxH, 1) : nullptr;
    if (!bitmap) {
      ReturnScratchGC(drawGC);
      return;
    }
    target = &bitmap->drawable;
    ValidateGCIfNeeded(target, drawGC);
    miClearArcBitmap(bitmap, drawGC);
  }

  const uint32_t fg = gc->fgPixel;
  // A tile or an opaque stipple brings its own colours, so odd dashes keep the foreground there;
  // other fills use the background pixel.
  const uint32_t oddPixel = (gc->fillStyle == FillTiled || gc->fillStyle == FillOpaqueStippled) ? fg : gc->bgPixel;
  const bool doubleDash = gc->lineStyle == LineDoubleDash;
  ArcPhaseList* lists = miComputeArcPieces(arcs, narcs, gc, start, end);
  const ArcClipBox box = ArcDrawableBox(target, drawGC);
  // The pieces' caps and joins, drawn into tgt.
  auto drawCap = [&](DrawableRecord* tgt, const ArcPhaseList* list, const ArcCap& cap, int32_t upTo) {
    // A piece's faces are zero until addPiece has drawn it, so a cap of a piece that has not been
    // reached cannot be placed.
    if (cap.piece < 0 || cap.piece > upTo) return;
    const ArcPiece& p = list->pieces[cap.piece];
    if (!FaceReaches(box, p.faces[cap.end ? 1 : 0], p.arc.x + offX + ArcOriginX(tgt, drawGC) + p.arc.width / 2.0,
                     p.arc.y + offY + ArcOriginY(tgt, drawGC) + p.arc.height / 2.0, lw))
      return;
    miArcCap(tgt, drawGC, &p.faces[cap.end ? 1 : 0], cap.end, p.arc.x + offX, p.arc.y + offY, p.arc.width / 2.0,
             p.arc.height / 2.0);
  };
  auto drawJoin = [&](DrawableRecord* tgt, const ArcJoin& j) {
    if (j.phaseA < 0 || j.phaseA > 1 || j.phaseB < 0 || j.phaseB > 1) return;
    const ArcPhaseList& la = lists[j.phaseA];
    const ArcPhaseList& lb = lists[j.phaseB];
    // A join is recorded before its second piece is made, so the index may name one that was never
    // added.
    if (j.pieceA < 0 || j.pieceA >= la.npieces || j.pieceB < 0 || j.pieceB >= lb.npieces) return;
    const ArcPiece& pa = la.pieces[j.pieceA];
    const ArcPiece& pb = lb.pieces[j.pieceB];
    if (!FaceReaches(box, pb.faces[j.endB ? 1 : 0], pb.arc.x + offX + ArcOriginX(tgt, drawGC) + pb.arc.width / 2.0,
                     pb.arc.y + offY + ArcOriginY(tgt, drawGC) + pb.arc.height / 2.0, lw))
      return;
    miArcJoin(tgt, drawGC, &pa.faces[j.endA ? 1 : 0], &pb.faces[j.endB ? 1 : 0], pa.arc.x + offX, pa.arc.y + offY,
              pa.arc.width / 2.0, pa.arc.height / 2.0, pb.arc.x + offX, pb.arc.y + offY, pb.arc.width / 2.0,
              pb.arc.height / 2.0);
  };
  auto addPiece = [&](DrawableRecord* tgt, ArcPiece* piece) {
    if (drawGC->serialNumber != tgt->serialNumber) ValidateGCIfNeeded(tgt, drawGC);
    miArcToAccumulatorAt(tgt, drawGC, &piece->arc, lw, &piece->faces[0], &piece->faces[1], offX, offY);
  };
  // Applies the GC's function once to each pixel set in the bitmap, then clears the bitmap for the
  // next figure.
  auto push = [&](PixmapRecord* from, uint32_t pixel) {
    if (doubleDash) SetForegroundCore(drawable, gc, pixel);
    if (gc->serialNumber != drawable->serialNumber) ValidateGCIfNeeded(drawable, gc);
    gc->ops->PushPixels(gc, from, drawable, boxW, boxH, pushX, pushY);
    miClearArcBitmap(from, drawGC);
  };
  if (lists && bitmap && doubleDash) {
    // One run of joined arcs at a time, as one figure: its odd dashes, with
    // what its even dashes cover erased from them (GXcopy draws the even
    // ones last), then its even dashes, so each pixel changes once.
    int32_t next[2] = {0, 0}, capAt[2] = {0, 0}, joinAt[2] = {0, 0};
    // Draws the pieces of one phase up to the run, then their caps and
    // joins; moves the phase on when asked. False when it has none there.
    auto drawRun = [&](int phase, int32_t chain, bool moveOn) {
      ArcPhaseList* list = &lists[phase];
      int32_t i = next[phase], capI = capAt[phase], joinI = joinAt[phase];
      for (; i < list->npieces && list->pieces[i].chain <= chain; ++i) addPiece(target, &list->pieces[i]);
      // The phase has nothing in this chain; the caller then skips the push.
      if (i == next[phase]) return false;
      miFlushArcAccumulator(target, drawGC);
      // A cap or join of a piece that does not exist is passed over.
      auto chainOf = [&](int32_t piece) {
        return piece >= 0 && piece < list->npieces ? list->pieces[piece].chain : INT32_MIN;
      };
      for (; capI < list->ncaps && chainOf(list->caps[capI].piece) <= chain; ++capI)
        drawCap(target, list, list->caps[capI], i - 1);
      for (; joinI < list->njoins && chainOf(list->joins[joinI].pieceA) <= chain; ++joinI)
        drawJoin(target, list->joins[joinI]);
      if (moveOn) {
        next[phase] = i;
        capAt[phase] = capI;
        joinAt[phase] = joinI;
      }
      return true;
    };
    auto setFunction = [&](uint32_t alu) {
      ChangeGCCore(nullptr, drawGC, GCFunction, &alu, nullptr);
      ValidateGCIfNeeded(target, drawGC);
    };
    for (;;) {
      // The lowest chain that either phase still has to draw, so the runs come out in the order
      // they were made.
      int32_t chain = INT32_MAX;
      for (int phase = 0; phase < 2; ++phase)
        if (next[phase] < lists[phase].npieces) chain = std::min(chain, lists[phase].pieces[next[phase]].chain);
      if (chain == INT32_MAX) break;
      if (drawRun(1, chain, true)) {
        // The even dashes are drawn here only to erase, and their cursors stay put so the same
        // pieces can be drawn again below. GXcopy has to be back before push, whose clearing fills
        // with the same GC.
        setFunction(GXclear);
        drawRun(0, chain, false);
        setFunction(GXcopy);
        push(bitmap, oddPixel);
      }
      if (drawRun(0, chain, true)) push(bitmap, fg);
    }
    SetForegroundCore(drawable, gc, fg);
    miFreeArcPieces(lists, gc);
  } else if (lists) {
    // Odd dashes go first so that the even ones cover them where they overlap. Without double
    // dashes phase 1 is empty and is not visited.
    for (int phase = doubleDash ? 1 : 0; phase >= 0; --phase) {
      ArcPhaseList* list = &lists[phase];
      if (list->npieces == 0) continue;
      if (doubleDash) SetForegroundCore(drawable, gc, phase == 1 ? oddPixel : fg);
      int32_t capIndex = 0, joinIndex = 0;
      for (int32_t i = 0; i < list->npieces; ++i) {
        ArcPiece* piece = &list->pieces[i];
        addPiece(target, piece);
        // Until a chain's last piece, pieces only collect in the accumulator. Caps and joins wait
        // for the flush, and by then the faces they need are filled in.
        if (!piece->render) continue;
        miFlushArcAccumulator(target, drawGC);
        for (; capIndex < piece->cap && capIndex < list->ncaps; ++capIndex)
          drawCap(target, list, list->caps[capIndex], i);
        for (; joinIndex < piece->join && joinIndex < list->njoins; ++joinIndex)
          drawJoin(target, list->joins[joinIndex]);
        if (bitmap) push(bitmap, phase == 1 ? oddPixel : fg);
      }
    }
    // The dashes changed the caller's foreground pixel, which is put back here.
    if (doubleDash) SetForegroundCore(drawable, gc, fg);
    miFreeArcPieces(lists, gc);
  }
  miResetArcAccumulator();
  if (bitmap) {
    drawable->screen->DestroyPixmap(bitmap);
    ReturnScratchGC(drawGC);
  }
}

}  // namespace

void miDrawArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs) {
  DrawArcList(drawable, gc, narcs, arcs, nullptr, nullptr);
}

// Draws arcs whose dashes carry on from the previous call through ds. For solid lines or an empty
// dash list it is the same as miDrawArcs, and ds stays unchanged.
void miDrawArcsContinuingDash(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs, ArcDashState* ds) {
  if (!ds || narcs <= 0 || gc->lineStyle == LineSolid || !gc->dash || gc->numInDashList <= 0) {
    DrawArcList(drawable, gc, narcs, arcs, nullptr, nullptr);
    return;
  }
  const ArcEnds first = EndsOf(arcs[0]);
  const ArcEnds last = EndsOf(arcs[narcs - 1]);
  const ArcPoint startPt{static_cast<int32_t>(std::lround(first.sx)), static_cast<int32_t>(std::lround(first.sy))};
  const ArcPoint endPt{static_cast<int32_t>(std::lround(last.ex)), static_cast<int32_t>(std::lround(last.ey))};
  // The pattern continues only if these arcs start on the pixel where the last ones ended;
  // otherwise it starts from the initial index and offset.
  const bool continues = ds->lastKnown && startPt == ds->lastPoint;
  const int index = (continues ? ds->dashIndex : ds->initialIndex) % gc->numInDashList;
  const int offset = continues ? ds->dashOffset : ds->initialOffset;
  // For index 1, length 6 and offset 2, 4 pixels remain and the dash is off, as odd entries are.
  // At least 1 pixel is kept, so an offset past the entry's end still gives a usable dash.
  ArcDashPosition start{index, static_cast<double>(std::max(DashLength(gc, index) - offset, 1)), !(index & 1)};
  // DrawArcList can return before it computes pieces, for example with an empty clip. The state
  // saved below is then the starting one.
  ArcDashPosition end = start;
  DrawArcList(drawable, gc, narcs, arcs, &start, &end);
  const int len = DashLength(gc, end.index % gc->numInDashList);
  ds->dashIndex = end.index % gc->numInDashList;
  // Turns the remainder back into a whole offset: of length 6 with 3.4 remaining, ceil gives 4 and
  // the offset is 2. The clamp keeps it inside the entry.
  ds->dashOffset = std::clamp(len - static_cast<int>(std::ceil(end.remaining)), 0, len - 1);
  if (!ds->laterArc && !last.whole) {
    ds->firstPoint = startPt;
    ds->firstKnown = true;
  }
  // A whole ellipse has no open end to continue from, so the last point known before it is kept.
  if (!last.whole) {
    ds->lastKnown = true;
    ds->lastPoint = endPt;
  }
}
