// Region arithmetic over y-x banded rectangle lists, and the region calls.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

namespace {

// Stores a region as a list of half-open rectangles sorted into horizontal bands: rectangles of
// one band share top and bottom and run left to right. Polygon spans, loose rectangles and pairs
// of regions are each cut into horizontal stripes, reduced to x intervals, and passed from top to
// bottom through BandWriter, which joins equal neighbouring stripes. ComputeExtents then refreshes
// the bounding box that the quick tests rely on. The public calls turn handles into Region
// objects, check arguments and leave the geometry to the Rgn functions. Lookups and comparison
// depend on the band order and the merging, so code that edits rects must keep both and update
// extents.
struct Iv {
  int l, r;
};

// Appends one band, merging it into the band above when that band touches
// it and has the same intervals.
struct BandWriter {
  std::vector<RECT>& out;
  // Index in out of the last band's first rectangle; SIZE_MAX means no band has been written yet.
  size_t prevStart = SIZE_MAX;

  // Bands must arrive from top to bottom, with ivs sorted and disjoint. An empty stripe writes
  // nothing, and the gap it leaves keeps the bands around it apart because the bottom and top no
  // longer meet.
  void Emit(int top, int bottom, const std::vector<Iv>& ivs) {
    if (ivs.empty() || top >= bottom) return;
    if (prevStart != SIZE_MAX) {
      size_t prevCount = out.size() - prevStart;
      if (out[prevStart].bottom == top && prevCount == ivs.size()) {
        bool same = true;
        for (size_t i = 0; i < prevCount && same; i++)
          same = out[prevStart + i].left == ivs[i].l && out[prevStart + i].right == ivs[i].r;
        if (same) {
          // Growing the old band replaces adding a new one: [0,10) over rows 0 to 5, then [0,10)
          // over rows 5 to 8, leaves one rectangle with bottom 8.
          for (size_t i = prevStart; i < out.size(); i++) out[i].bottom = bottom;
          return;
        }
      }
    }
    prevStart = out.size();
    for (const Iv& iv : ivs) out.push_back(RECT{iv.l, top, iv.r, bottom});
  }
};

void ComputeExtents(Rgn& r) {
  if (r.rects.empty()) {
    r.extents = RECT{0, 0, 0, 0};
    return;
  }
  // Band order puts the smallest top first and the largest bottom last, so only left and right
  // need the scan below.
  RECT e{INT_MAX, r.rects.front().top, INT_MIN, r.rects.back().bottom};
  for (const RECT& rc : r.rects) {
    e.left = std::min(e.left, rc.left);
    e.right = std::max(e.right, rc.right);
  }
  r.extents = e;
}

// Returns the index just past the band that starts at i, found by equal tops; i must be the first
// rectangle of a band, or the count comes out short.
size_t BandEnd(const std::vector<RECT>& v, size_t i) {
  size_t j = i;
  while (j < v.size() && v[j].top == v[i].top) j++;
  return j;
}

bool Apply(RgnOp op, bool a, bool b) {
  switch (op) {
    case RgnOp::And: return a && b;
    case RgnOp::Or: return a || b;
    case RgnOp::Xor: return a != b;
    case RgnOp::Diff: return a && !b;
  }
  return false;
}

// Sweeps the edges of two bands from left to right, tracking whether x is inside a and inside b,
// and opens or closes an output interval when the result of op flips. Xor of [0,10) and [5,15):
// opens at 0, closes at 5, opens at 10, closes at 15, giving [0,5) and [10,15).
void CombineIntervals(const RECT* a, size_t na, const RECT* b, size_t nb, RgnOp op, std::vector<Iv>& out) {
  out.clear();
  size_t ea = 0, eb = 0;
  bool inA = false, inB = false, prev = false;
  int start = 0;
  // Edge number e belongs to rectangle e / 2: even numbers are left edges, odd ones right edges.
  // That is why passing an even edge sets inA or inB and passing an odd one clears it.
  auto edge = [](const RECT* v, size_t e) { return (e & 1) ? v[e >> 1].right : v[e >> 1].left; };
  while (ea < 2 * na || eb < 2 * nb) {
    int xa = ea < 2 * na ? edge(a, ea) : INT_MAX;
    int xb = eb < 2 * nb ? edge(b, eb) : INT_MAX;
    int x = std::min(xa, xb);
    // Edges of both operands at the same x are consumed before op is evaluated. Or of [0,5) and
    // [5,10) therefore stays inside at 5 and gives [0,10), not two touching pieces.
    if (xa == x) inA = (ea++ & 1) == 0;
    if (xb == x) inB = (eb++ & 1) == 0;
    bool cur = Apply(op, inA, inB);
    if (cur != prev) {
      if (cur)
        start = x;
      else
        out.push_back(Iv{start, x});
      prev = cur;
    }
  }
}

}  // namespace

void RgnSetEmpty(Rgn& r) {
  r.rects.clear();
  r.extents = RECT{0, 0, 0, 0};
}

// Takes 64-bit coordinates so that they are clamped before being narrowed to int. Reversed edges
// are swapped, and a rectangle with no width or height, even one flattened by the clamp, becomes
// the empty region with zero extents.
void RgnSetRect(Rgn& r, int64_t l, int64_t t, int64_t rr, int64_t b) {
  if (l > rr) std::swap(l, rr);
  if (t > b) std::swap(t, b);
  int cl = ClampCoord(l), ct = ClampCoord(t), cr = ClampCoord(rr), cb = ClampCoord(b);
  r.rects.clear();
  if (cl == cr || ct == cb) {
    r.extents = RECT{0, 0, 0, 0};
    return;
  }
  r.rects.push_back(RECT{cl, ct, cr, cb});
  r.extents = r.rects[0];
}

namespace {

bool Contains(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// Right and bottom edges are exclusive, so rectangles that merely touch count as disjoint.
bool Disjoint(const RECT& a, const RECT& b) {
  return a.left >= b.right || b.left >= a.right || a.top >= b.bottom || b.top >= a.bottom;
}

}  // namespace

// out may be the same object as a or b: the shortcuts skip copying onto itself, and the full sweep
// writes out only after it has finished reading both operands.
void RgnCombine(Rgn& out, const Rgn& a, const Rgn& b, RgnOp op) {
  const bool aEmpty = a.rects.empty(), bEmpty = b.rects.empty();
  if (op == RgnOp::And && (aEmpty || bEmpty)) {
    RgnSetEmpty(out);
    return;
  }
  if (bEmpty && op != RgnOp::And) {
    if (&out != &a) out = a;
    return;
  }
  if (aEmpty && (op == RgnOp::Or || op == RgnOp::Xor)) {
    if (&out != &b) out = b;
    return;
  }
  // Only Diff gets here with a empty, and nothing minus b is nothing.
  if (aEmpty) {
    RgnSetEmpty(out);
    return;
  }
  // Clipping to a rectangle is what devices do most: a rectangle holding
  // the other operand gives that operand, disjoint extents give nothing.
  if (op == RgnOp::And) {
    if (Disjoint(a.extents, b.extents)) {
      RgnSetEmpty(out);
      return;
    }
    // A region of one rectangle fills its extents, so containing the other operand's extents means
    // containing all of it. With more rectangles there may be holes, and the sweep is needed.
    if (b.rects.size() == 1 && Contains(b.extents, a.extents)) {
      if (&out != &a) out = a;
      return;
    }
    if (a.rects.size() == 1 && Contains(a.extents, b.extents)) {
      if (&out != &b) out = b;
      return;
    }
  } else if (op == RgnOp::Diff && Disjoint(a.extents, b.extents)) {
    if (&out != &a) out = a;
    return;
  }
  // The result is built in scratch storage kept between calls, then copied
  // into out's own (whose room is reused), so that neither allocates once
  // warm.
  thread_local std::vector<RECT> res;
  thread_local std::vector<Iv> ivs;
  res.clear();
  BandWriter w{res};
  const std::vector<RECT>& A = a.rects;
  const std::vector<RECT>& B = b.rects;
  size_t ia = 0, ib = 0;
  int64_t y = std::min(A[0].top, B[0].top);
  // Each turn handles one stripe in which neither operand changes. Or of (0,0,10,10) and
  // (5,5,15,15): rows 0 to 5 give [0,10), rows 5 to 10 give [0,15), rows 10 to 15 give [5,15).
  while (ia < A.size() || ib < B.size()) {
    // And needs both operands and Diff needs a, so once these run out no later stripe can add
    // anything.
    if (op == RgnOp::And && (ia >= A.size() || ib >= B.size())) break;
    if (op == RgnOp::Diff && ia >= A.size()) break;
    int64_t aTop = ia < A.size() ? A[ia].top : INT64_MAX, aBot = ia < A.size() ? A[ia].bottom : INT64_MAX;
    int64_t bTop = ib < B.size() ? B[ib].top : INT64_MAX, bBot = ib < B.size() ? B[ib].bottom : INT64_MAX;
    // Jumps over rows that neither operand covers.
    if (y < std::min(aTop, bTop)) y = std::min(aTop, bTop);
    bool inA = aTop <= y, inB = bTop <= y;
    // The stripe ends at the nearest change: the bottom of a band that y is inside, or the top of
    // one still ahead. A used-up operand stands at INT64_MAX and never limits it.
    int64_t yEnd = std::min(inA ? aBot : aTop, inB ? bBot : bTop);
    size_t ja = inA ? BandEnd(A, ia) : ia, jb = inB ? BandEnd(B, ib) : ib;
    CombineIntervals(A.data() + ia, ja - ia, B.data() + ib, jb - ib, op, ivs);
    w.Emit(static_cast<int>(y), static_cast<int>(yEnd), ivs);
    y = yEnd;
    // A band is left only when y reaches its bottom. One cut by the other operand stays current,
    // and y alone records how much of it is done.
    if (inA && aBot == y) ia = ja;
    if (inB && bBot == y) ib = jb;
  }
  out.rects.assign(res.begin(), res.end());
  ComputeExtents(out);
}

void RgnOffset(Rgn& r, int64_t dx, int64_t dy) {
  if (r.rects.empty() || (dx == 0 && dy == 0)) return;
  for (RECT& rc : r.rects) {
    // The sum is made in 64 bits, so it is clamped rather than wrapped.
    rc.left = ClampCoord(rc.left + dx);
    rc.right = ClampCoord(rc.right + dx);
    rc.top = ClampCoord(rc.top + dy);
    rc.bottom = ClampCoord(rc.bottom + dy);
  }
  // Clamping may have flattened rectangles against the limit.
  std::vector<RECT> keep;
  bool flat = false;
  for (const RECT& rc : r.rects) flat |= rc.left >= rc.right || rc.top >= rc.bottom;
  if (flat) {
    for (const RECT& rc : r.rects)
      if (rc.left < rc.right && rc.top < rc.bottom) keep.push_back(rc);
    Rgn tmp;
    // Dropping rectangles can leave neighbouring bands with equal intervals, so the list is
    // rebuilt to merge them again.
    RgnFromRects(tmp, keep.data(), keep.size());
    r = std::move(tmp);
    return;
  }
  ComputeExtents(r);
}

// Accepts rectangles in any order, overlapping or reversed; empty ones are dropped. The distinct
// tops and bottoms cut the plane into slices, and in each slice the rectangles covering it are
// merged into intervals.
void RgnFromRects(Rgn& out, const RECT* rects, size_t n) {
  std::vector<RECT> v;
  v.reserve(n);
  for (size_t i = 0; i < n; i++) {
    RECT rc = rects[i];
    if (rc.left > rc.right) std::swap(rc.left, rc.right);
    if (rc.top > rc.bottom) std::swap(rc.top, rc.bottom);
    rc.left = ClampCoord(rc.left);
    rc.right = ClampCoord(rc.right);
    rc.top = ClampCoord(rc.top);
    rc.bottom = ClampCoord(rc.bottom);
    if (rc.left < rc.right && rc.top < rc.bottom) v.push_back(rc);
  }
  std::vector<int> ys;
  ys.reserve(v.size() * 2);
  for (const RECT& rc : v) {
    ys.push_back(rc.top);
    ys.push_back(rc.bottom);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::sort(v.begin(), v.end(), [](const RECT& a, const RECT& b) { return a.top < b.top; });
  std::vector<RECT> res;
  BandWriter w{res};
  std::vector<RECT> active;
  std::vector<Iv> ivs;
  size_t next = 0;
  for (size_t k = 0; k + 1 < ys.size(); k++) {
    int y = ys[k], y2 = ys[k + 1];
    // Every top and bottom is a slice boundary, so a rectangle that remains active covers the
    // whole slice from y to y2.
    active.erase(std::remove_if(active.begin(), active.end(), [y](const RECT& rc) { return rc.bottom <= y; }),
                 active.end());
    while (next < v.size() && v[next].top <= y) active.push_back(v[next++]);
    std::sort(active.begin(), active.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
    ivs.clear();
    for (const RECT& rc : active) {
      // Touching intervals are joined as well as overlapping ones: [0,5) and [5,9) become [0,9).
      if (!ivs.empty() && rc.left <= ivs.back().r)
        ivs.back().r = std::max(ivs.back().r, static_cast<int>(rc.right));
      else
        ivs.push_back(Iv{rc.left, rc.right});
    }
    w.Emit(y, y2, ivs);
  }
  out.rects.swap(res);
  ComputeExtents(out);
}

// Sorts the caller's spans in place. Each row becomes a band one pixel high, and equal rows merge
// in Emit: x 2 to 8 on rows 3, 4 and 5 ends as the single rectangle (2,3,8,6).
void RgnFromSpans(Rgn& out, std::vector<RowSpan>& spans) {
  std::sort(spans.begin(), spans.end(),
            [](const RowSpan& a, const RowSpan& b) { return a.y != b.y ? a.y < b.y : a.x1 < b.x1; });
  std::vector<RECT> res;
  BandWriter w{res};
  std::vector<Iv> ivs;
  size_t i = 0;
  while (i < spans.size()) {
    int y = spans[i].y;
    ivs.clear();
    for (; i < spans.size() && spans[i].y == y; i++) {
      if (spans[i].x1 >= spans[i].x2) continue;
      if (!ivs.empty() && spans[i].x1 <= ivs.back().r)
        ivs.back().r = std::max(ivs.back().r, spans[i].x2);
      else
        ivs.push_back(Iv{spans[i].x1, spans[i].x2});
    }
    w.Emit(y, y + 1, ivs);
  }
  out.rects.swap(res);
  ComputeExtents(out);
}

int RgnComplexity(const Rgn& r) {
  return r.rects.empty() ? NULLREGION : r.rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Gives the half-open index range of the band holding row y, with first equal to last when there
// is none. For bands 0 to 5 and 10 to 20, y = 7 finds the second band, whose top 10 is below row
// 7, so the range is empty.
void RgnBandAt(const Rgn& r, int y, size_t* first, size_t* last) {
  const std::vector<RECT>& v = r.rects;
  // Bottoms never decrease along the list, so the band is found by bisection.
  auto it = std::upper_bound(v.begin(), v.end(), y, [](int yy, const RECT& rc) { return yy < rc.bottom; });
  size_t i = static_cast<size_t>(it - v.begin());
  if (i >= v.size() || v[i].top > y) {
    *first = *last = i;
    return;
  }
  *first = i;
  *last = BandEnd(v, i);
}

bool RgnContains(const Rgn& r, int x, int y) {
  if (r.rects.empty() || x < r.extents.left || x >= r.extents.right || y < r.extents.top ||
      y >= r.extents.bottom)
    return false;
  size_t f, l;
  RgnBandAt(r, y, &f, &l);
  for (size_t i = f; i < l; i++)
    if (x >= r.rects[i].left && x < r.rects[i].right) return true;
  return false;
}

bool RgnOverlapsRect(const Rgn& r, const RECT& rc) {
  for (const RECT& b : r.rects) {
    // Tops never decrease along the list, so no later rectangle can reach rc.
    if (b.top >= rc.bottom) break;
    if (b.bottom > rc.top && b.left < rc.right && b.right > rc.left) return true;
  }
  return false;
}

// Comparing lists equals comparing areas only because bands are kept merged; the same area split
// differently would compare unequal.
bool RgnEqual(const Rgn& a, const Rgn& b) {
  if (a.rects.size() != b.rects.size()) return false;
  for (size_t i = 0; i < a.rects.size(); i++)
    if (std::memcmp(&a.rects[i], &b.rects[i], sizeof(RECT)) != 0) return false;
  return true;
}

namespace {
// The Region is returned, not the handle, so that callers can fill rgn first and then hand out
// r->handle.
Region* NewRegion() {
  auto* r = new Region;
  r->type = ObjType::Region;
  NewHandle(r);
  return r;
}
Region* Reg(HRGN h) { return static_cast<Region*>(Lookup(h, ObjType::Region)); }
}  // namespace

}  // namespace xtgdi

using namespace xtgdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  EnsureInit();
  Region* r = NewRegion();
  RgnSetRect(r->rgn, left, top, right, bottom);
  return static_cast<HRGN>(r->handle);
}

HRGN CreateRectRgnIndirect(const RECT* rc) {
  if (!rc) return nullptr;
  return CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom);
}

HRGN CreatePolyPolygonRgn(const POINT* points, const INT* counts, int polygons, int fillMode) {
  if (!points || !counts || polygons <= 0) return nullptr;
  if (fillMode != ALTERNATE && fillMode != WINDING) return nullptr;
  // A count of zero is accepted; only negative ones are refused. All argument checks come before
  // NewRegion, so a refused call leaves no object behind.
  for (int i = 0; i < polygons; i++)
    if (counts[i] < 0) return nullptr;
  EnsureInit();
  std::vector<RowSpan> spans;
  PolygonSpans(points, counts, polygons, fillMode, spans);
  Region* r = NewRegion();
  RgnFromSpans(r->rgn, spans);
  return static_cast<HRGN>(r->handle);
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
  if (count < 0) return nullptr;
  INT c = count;
  return CreatePolyPolygonRgn(points, &c, 1, fillMode);
}

HRGN ExtCreateRegion(const XFORM* xform, DWORD bytes, const RGNDATA* data) {
  // Transforms other than none or the identity are not needed here.
  if (xform && (xform->eM11 != 1 || xform->eM12 != 0 || xform->eM21 != 0 || xform->eM22 != 1 ||
                xform->eDx != 0 || xform->eDy != 0))
    return nullptr;
  if (!data || bytes < sizeof(RGNDATAHEADER)) return nullptr;
  const RGNDATAHEADER& h = data->rdh;
  if (h.dwSize < sizeof(RGNDATAHEADER) || h.iType != RDH_RECTANGLES || h.dwSize > bytes) return nullptr;
  // Computed in 64 bits: 0x10000000 rectangles of 16 bytes would wrap to 0 in 32 bits and pass the
  // test below. Passing it also bounds the vector's size by the caller's buffer.
  uint64_t need = static_cast<uint64_t>(h.dwSize) + static_cast<uint64_t>(h.nCount) * sizeof(RECT);
  if (need > bytes) return nullptr;
  std::vector<RECT> rects(h.nCount);
  // The rectangles start dwSize bytes in, which may be more than the header's own size and need
  // not be aligned for RECT, hence the byte copy.
  if (h.nCount) std::memcpy(rects.data(), reinterpret_cast<const char*>(data) + h.dwSize, h.nCount * sizeof(RECT));
  EnsureInit();
  Region* r = NewRegion();
  RgnFromRects(r->rgn, rects.data(), rects.size());
  return static_cast<HRGN>(r->handle);
}

BOOL SetRectRgn(HRGN h, int left, int top, int right, int bottom) {
  Region* r = Reg(h);
  if (!r) return FALSE;
  RgnSetRect(r->rgn, left, top, right, bottom);
  return TRUE;
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  Region* d = Reg(dest);
  Region* a = Reg(src1);
  if (!d || !a) return ERROR;
  // Copying ignores src2, so it is handled before that handle is looked up.
  if (mode == RGN_COPY) {
    if (d != a) d->rgn = a->rgn;
    return RgnComplexity(d->rgn);
  }
  Region* b = Reg(src2);
  if (!b) return ERROR;
  RgnOp op;
  switch (mode) {
    case RGN_AND: op = RgnOp::And; break;
    case RGN_OR: op = RgnOp::Or; break;
    case RGN_XOR: op = RgnOp::Xor; break;
    case RGN_DIFF: op = RgnOp::Diff; break;
    default: return ERROR;
  }
  // The result goes to a temporary, as dest may also be a source; an unknown mode has already
  // returned with dest untouched.
  Rgn out;
  RgnCombine(out, a->rgn, b->rgn, op);
  d->rgn = std::move(out);
  return RgnComplexity(d->rgn);
}

int OffsetRgn(HRGN h, int dx, int dy) {
  Region* r = Reg(h);
  if (!r) return ERROR;
  RgnOffset(r->rgn, dx, dy);
  // The complexity is taken after the move, since clamping at the coordinate limit can drop
  // rectangles or empty the region.
  return RgnComplexity(r->rgn);
}

int GetRgnBox(HRGN h, LPRECT out) {
  Region* r = Reg(h);
  if (!r || !out) return ERROR;
  *out = r->rgn.extents;
  return RgnComplexity(r->rgn);
}

BOOL PtInRegion(HRGN h, int x, int y) {
  Region* r = Reg(h);
  return r && RgnContains(r->rgn, x, y);
}

BOOL RectInRegion(HRGN h, const RECT* rc) {
  Region* r = Reg(h);
  if (!r || !rc) return FALSE;
  // RgnOverlapsRect expects ordered edges, so a copy is put in order and the caller's rectangle
  // stays as it was.
  RECT n = *rc;
  if (n.left > n.right) std::swap(n.left, n.right);
  if (n.top > n.bottom) std::swap(n.top, n.bottom);
  return RgnOverlapsRect(r->rgn, n);
}

BOOL EqualRgn(HRGN a, HRGN b) {
  Region* ra = Reg(a);
  Region* rb = Reg(b);
  if (!ra || !rb) return ERROR;
  return RgnEqual(ra->rgn, rb->rgn);
}

// With a null out, returns the size needed, such as 32 + 3 * 16 = 80 bytes for three rectangles. A
// buffer that is too small gives 0 and is not written.
DWORD GetRegionData(HRGN h, DWORD bytes, RGNDATA* out) {
  Region* r = Reg(h);
  if (!r) return 0;
  uint64_t need = sizeof(RGNDATAHEADER) + r->rgn.rects.size() * sizeof(RECT);
  if (need > UINT32_MAX) return 0;
  if (!out) return static_cast<DWORD>(need);
  if (bytes < need) return 0;
  out->rdh.dwSize = sizeof(RGNDATAHEADER);
  out->rdh.iType = RDH_RECTANGLES;
  out->rdh.nCount = static_cast<DWORD>(r->rgn.rects.size());
  out->rdh.nRgnSize = static_cast<DWORD>(r->rgn.rects.size() * sizeof(RECT));
  out->rdh.rcBound = r->rgn.extents;
  if (!r->rgn.rects.empty())
    std::memcpy(reinterpret_cast<char*>(out) + sizeof(RGNDATAHEADER), r->rgn.rects.data(),
                r->rgn.rects.size() * sizeof(RECT));
  // Success reports the size the caller passed in, which can exceed the bytes written.
  return bytes;
}
