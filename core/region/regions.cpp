// Region storage, the band combiner and the region operations. The rules of
// ownership are in mi/region.h.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "core/os/xalloc.h"
#include "core/region/region.h"
#include "core/region/region_internal.h"

const RegionData EmptyRegionData = {0, 0};
uint32_t AllocGuardFlag = 0;

namespace region_detail {

int64_t gAllocationsBeforeFailure = -1;

namespace {

// Storage larger than this many boxes is refused outright (2 GB of boxes).
constexpr int64_t kMaxBoxes = (int64_t{1} << 31) / static_cast<int64_t>(sizeof(Box)) - 1;

bool AllocationRefused() {
  if (gAllocationsBeforeFailure < 0) return false;
  if (gAllocationsBeforeFailure == 0) return true;
  --gAllocationsBeforeFailure;
  return false;
}

size_t DataBytes(int64_t n) { return sizeof(RegionData) + static_cast<size_t>(n) * sizeof(Box); }

// The size storage of `count` boxes grows to when one more is needed.
int64_t GrownSize(int64_t count) { return count + (count > 500 ? 250 : std::max<int64_t>(count, 1)); }

// Blocks of up to kKeptBoxes boxes given back lately, by size, at most
// kKeptPerSize of each: changing a window combines the same few small
// regions again and again (its clip, its border clip and the sum of its
// marked siblings), and taking their storage from the arena's tree costs
// more than most of the combining. A block's link lives in its first box.
constexpr int64_t kKeptBoxes = 64;
constexpr int kKeptPerSize = 4;
struct KeptData {
  RegionData* first[kKeptBoxes + 1] = {};
  uint8_t count[kKeptBoxes + 1] = {};
};
KeptData gKept;

RegionData*& KeptLink(RegionData* d) { return *reinterpret_cast<RegionData**>(d->boxes()); }

}  // namespace

void ReleaseData(RegionData* d) {
  if (!d || d->size == 0) return;
#ifndef XT_ALLOC_MALLOC
  // (Under the malloc build every block goes back, for the sanitizers.)
  if (d->size <= kKeptBoxes && gKept.count[d->size] < kKeptPerSize) {
    KeptLink(d) = gKept.first[d->size];
    gKept.first[d->size] = d;
    gKept.count[d->size]++;
    return;
  }
#endif
  XallocFree(d);
}

RegionData* AllocData(int64_t n, bool guard) {
  if (n < 1 || n > kMaxBoxes || AllocationRefused()) return nullptr;
  if (n <= kKeptBoxes && gKept.first[n]) {
    RegionData* d = gKept.first[n];
    gKept.first[n] = KeptLink(d);
    gKept.count[n]--;
    d->count = 0;
    return d;
  }
  if (guard) AllocGuardFlag = 1;
  auto* d = static_cast<RegionData*>(Xalloc(DataBytes(n)));
  if (guard) AllocGuardFlag = 0;
  if (d) {
    d->size = static_cast<int32_t>(n);
    d->count = 0;
  }
  return d;
}

RegionData* ResizeData(RegionData* data, int64_t n) {
  if (n < 1 || n > kMaxBoxes || AllocationRefused()) return nullptr;
  AllocGuardFlag = 1;
  auto* d = static_cast<RegionData*>(XallocResize(data, DataBytes(n)));
  AllocGuardFlag = 0;
  if (d) d->size = static_cast<int32_t>(n);
  return d;
}

void MakeEmpty(Region* r) {
  FreeData(r);
  r->extents.x2 = r->extents.x1;
  r->extents.y2 = r->extents.y1;
  r->data = SharedEmptyData();
}

int Reserve(Region* r, int64_t k) {
  if (!r->data) {
    RegionData* d = AllocData(std::max<int64_t>(k + 1, 2));
    if (!d) return 0;
    d->count = 1;
    d->boxes()[0] = r->extents;
    r->data = d;
    return 1;
  }
  int64_t count = r->data->count;
  if (r->data->size >= count + k) return 1;
  if (!r->data->size) {
    RegionData* d = AllocData(k);
    if (!d) return 0;
    r->data = d;
    return 1;
  }
  RegionData* d = ResizeData(r->data, std::max(count + k, GrownSize(count)));
  if (!d) return 0;
  r->data = d;
  return 1;
}

int Coalesce(RegionData* d, int prev, int cur) {
  int n = d->count - cur;
  if (n == 0 || cur - prev != n) return cur;
  Box* p = d->boxes() + prev;
  Box* c = d->boxes() + cur;
  if (p->y2 != c->y1) return cur;
  for (int i = 0; i < n; ++i)
    if (p[i].x1 != c[i].x1 || p[i].x2 != c[i].x2) return cur;
  int32_t y2 = c->y2;
  for (int i = 0; i < n; ++i) p[i].y2 = y2;
  d->count -= n;
  return prev;
}

void TrimStorage(Region* r) {
  if (!OwnsData(r)) return;
  RegionData* d = r->data;
  if (d->count == 1) {
    r->extents = d->boxes()[0];
    ReleaseData(d);
    r->data = nullptr;
  } else if (d->count == 0) {
    MakeEmpty(r);
  } else if (d->count < d->size / 2 && d->size > 50) {
    // A failed shrink keeps the larger block, which is still valid.
    if (RegionData* s = ResizeData(d, d->count)) r->data = s;
  }
}

namespace {

inline Box* AppendBand(Box* out, const Box* r, const Box* rEnd, int32_t y1, int32_t y2) {
  for (; r != rEnd; ++r, ++out) *out = {r->x1, y1, r->x2, y2};
  return out;
}

// Where the band that r starts ends. Most bands hold a box or two; the
// long ones (a parent's clip list between rows of children) are searched in
// doubling steps, then by bisection.
inline const Box* BandEnd(const Box* r, const Box* end) {
  const int32_t y1 = r->y1;
  if (++r == end || r->y1 != y1) return r;
  ptrdiff_t step = 1;
  while (step < end - r && r[step].y1 == y1) {
    r += step;
    step *= 2;
  }
  const Box* hi = step < end - r ? r + step : end;
  return std::upper_bound(r + 1, hi, y1, [](int32_t v, const Box& b) { return v < b.y1; });
}

// Builds a combined region in storage of its own. A result of up to a
// thousand boxes is built on the stack first (most results of window
// clipping are a box or a few; a parent's clip list around a few hundred
// children is some hundreds): it needs heap storage only when it has more
// than one box, and then the destination's old storage takes it when it is
// large enough, so that a clip list rebuilt in place takes no new storage.
struct Builder {
  static constexpr int kLocalBoxes = 1024;
  RegionData* d = nullptr;
  bool local = false;
  struct LocalStore {
    RegionData head;
    Box boxes[kLocalBoxes];
  } store;
  void UseLocal() {
    store.head.size = kLocalBoxes;
    store.head.count = 0;
    d = &store.head;
    local = true;
  }
  bool Room(int64_t k) {
    int64_t count = d->count;
    if (d->size >= count + k) return true;
    int64_t size = std::max(count + k, GrownSize(count));
    if (local) {
      RegionData* n = AllocData(size);
      if (!n) return false;
      std::memcpy(n->boxes(), d->boxes(), static_cast<size_t>(count) * sizeof(Box));
      n->count = static_cast<int32_t>(count);
      d = n;
      local = false;
      return true;
    }
    RegionData* n = ResizeData(d, size);
    if (!n) return false;
    d = n;
    return true;
  }
  Box* End() { return d->boxes() + d->count; }
  void SetEnd(Box* e) { d->count = static_cast<int32_t>(e - d->boxes()); }
};

static_assert(offsetof(Builder::LocalStore, boxes) == sizeof(RegionData), "boxes follow the header");

Box* miSubtractBands(Box* out, const Box* m, const Box* mEnd, const Box* s, const Box* sEnd, int32_t y1,
                     int32_t y2, int*);
Box* miIntersectBands(Box* out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int32_t y1,
                      int32_t y2, int*);

// The shortcuts below rely on the operands being valid regions (the
// invariants of mi/region.h: bands in order, the boxes of a band of its
// height, in order and apart, touching bands never alike), as every region
// the server keeps is.

// The leading bands of the operand that starts higher, up to the other's
// first band: the loop below would copy each unchanged (when the operand is
// kept) or pass over it. They are found by bisection and copied in one
// piece. Advances r past them, sets ybot to where the loop would stand and
// prevBand to the start of the last band written.
void TakeLeadingBands(Builder& out, const Box*& r, const Box* rEnd, int32_t limit, bool keep, int32_t* ybot,
                      int* prevBand, bool* ok) {
  // Box bottoms never decrease: the first box reaching below the limit
  // starts the first band that is not wholly above it.
  const Box* e = std::upper_bound(r, rEnd, limit, [](int32_t v, const Box& b) { return v < b.y2; });
  if (e == r) return;
  if (keep) {
    if (!(*ok = out.Room(e - r))) return;
    Box* o = out.End();
    std::memcpy(o, r, static_cast<size_t>(e - r) * sizeof(Box));
    const Box* last = e - 1;
    while (last != r && last[-1].y1 == last->y1) --last;
    *prevBand = static_cast<int>((o - out.d->boxes()) + (last - r));
    out.SetEnd(o + (e - r));
  }
  *ybot = e[-1].y2;
  r = e;
}

// How many boxes at the start of two lists of n are alike. The lists are
// compared a block at a time (two clip lists of a parent before and after
// one child moved agree in hundreds of boxes), then box by box in the block
// that differs.
size_t LeadingAlike(const Box* a, const Box* b, size_t n) {
  constexpr size_t kBlock = 32;
  size_t i = 0;
  while (n - i >= kBlock && std::memcmp(a + i, b + i, kBlock * sizeof(Box)) == 0) i += kBlock;
  while (i < n && std::memcmp(&a[i], &b[i], sizeof(Box)) == 0) ++i;
  return i;
}

// The same from the ends of the lists: a[na - k..na) against b[nb - k..nb).
size_t TrailingAlike(const Box* a, size_t na, const Box* b, size_t nb) {
  constexpr size_t kBlock = 32;
  size_t n = std::min(na, nb), j = 0;
  while (n - j >= kBlock && std::memcmp(a + na - j - kBlock, b + nb - j - kBlock, kBlock * sizeof(Box)) == 0)
    j += kBlock;
  while (j < n && std::memcmp(&a[na - 1 - j], &b[nb - 1 - j], sizeof(Box)) == 0) ++j;
  return j;
}

// Where a run of equal boxes at the start of two box lists, cut back to
// whole bands of both, ends.
size_t CommonLeadingBands(const Box* a, size_t na, const Box* b, size_t nb) {
  size_t n = std::min(na, nb), i = LeadingAlike(a, b, n);
  if (i == 0) return 0;
  bool aEnds = i == na || a[i].y1 != a[i - 1].y1;
  bool bEnds = i == nb || b[i].y1 != b[i - 1].y1;
  if (aEnds && bEnds) return i;
  // Back to the start of the band the run ends in.
  for (int32_t y = a[i - 1].y1; i > 0 && a[i - 1].y1 == y;) --i;
  return i;
}

// The same at the end of the lists.
size_t CommonTrailingBands(const Box* a, size_t na, const Box* b, size_t nb) {
  size_t j = TrailingAlike(a, na, b, nb);
  if (j == 0) return 0;
  bool aStarts = j == na || a[na - 1 - j].y1 != a[na - j].y1;
  bool bStarts = j == nb || b[nb - 1 - j].y1 != b[nb - j].y1;
  if (aStarts && bStarts) return j;
  // On to the end of the band the run starts in.
  for (int32_t y = a[na - j].y1; j > 0 && a[na - j].y1 == y;) --j;
  return j;
}

// Merges the band just written, [cur, *end), into the band at prev when the
// two touch and have the same columns, as Coalesce does; returns the start
// of the last band (prev may be null: no band yet).
inline Box* JoinBand(Box* prev, Box* cur, Box** end) {
  const ptrdiff_t n = *end - cur;
  if (n == 0) return prev;
  if (!prev || cur - prev != n || prev->y2 != cur->y1) return cur;
  for (ptrdiff_t i = 0; i < n; ++i)
    if (prev[i].x1 != cur[i].x1 || prev[i].x2 != cur[i].x2) return cur;
  const int32_t y2 = cur->y2;
  for (ptrdiff_t i = 0; i < n; ++i) prev[i].y2 = y2;
  *end = cur;
  return prev;
}

// A region's boxes intersected with one box c, or with c taken away, into
// an empty builder: the bands above and below c's rows are passed over or
// copied whole, the ones across them cut band by band, without the general
// loop's second operand. The same boxes as the general loop, bands
// coalesced as it coalesces them. False when storage ran out.
bool CombineWithBox(Builder& out, const Box* r, const Box* rEnd, const Box& c, bool subtract, int* prevBand) {
  // Box bottoms never decrease, nor do box tops: the first box reaching
  // below c's top starts the first band across c, the first box starting at
  // or below c's bottom the first band below it.
  const Box* across = std::upper_bound(r, rEnd, c.y1, [](int32_t v, const Box& b) { return v < b.y2; });
  const Box* below = std::lower_bound(across, rEnd, c.y2, [](const Box& b, int32_t v) { return b.y1 < v; });
  // A band across c leaves at most its boxes above c and below it and one
  // more than them between.
  if (!out.Room(subtract ? (rEnd - r) + 3 * (below - across) : below - across)) return false;
  Box* const base = out.d->boxes();
  Box* o = out.End();
  Box* prev = nullptr;
  if (subtract && across != r) {
    std::memcpy(o, r, static_cast<size_t>(across - r) * sizeof(Box));
    o += across - r;
    prev = o - 1;
    while (prev != base && prev[-1].y1 == prev->y1) --prev;
  }
  for (r = across; r != below;) {
    const Box* bandEnd = BandEnd(r, below);
    const int32_t y1 = r->y1, y2 = r->y2;
    const int32_t t = std::max(y1, c.y1), u = std::min(y2, c.y2);
    Box* s = o;
    if (!subtract) {
      for (; r != bandEnd; ++r)
        if (r->x1 < c.x2 && c.x1 < r->x2) *o++ = {std::max(r->x1, c.x1), t, std::min(r->x2, c.x2), u};
      prev = JoinBand(prev, s, &o);
      continue;
    }
    if (y1 < t) {
      for (const Box* b = r; b != bandEnd; ++b) *o++ = {b->x1, y1, b->x2, t};
      prev = JoinBand(prev, s, &o);
      s = o;
    }
    for (const Box* b = r; b != bandEnd; ++b) {
      if (b->x2 <= c.x1 || c.x2 <= b->x1) {
        *o++ = {b->x1, t, b->x2, u};
      } else {
        if (b->x1 < c.x1) *o++ = {b->x1, t, c.x1, u};
        if (b->x2 > c.x2) *o++ = {c.x2, t, b->x2, u};
      }
    }
    prev = JoinBand(prev, s, &o);
    if (u < y2) {
      s = o;
      for (const Box* b = r; b != bandEnd; ++b) *o++ = {b->x1, u, b->x2, y2};
      prev = JoinBand(prev, s, &o);
    }
    r = bandEnd;
  }
  if (subtract && below != rEnd) {
    // The first band below may join the last one written; the rest were
    // apart from it in the region already.
    const Box* bandEnd = BandEnd(below, rEnd);
    Box* s = o;
    std::memcpy(o, below, static_cast<size_t>(bandEnd - below) * sizeof(Box));
    o += bandEnd - below;
    prev = JoinBand(prev, s, &o);
    if (bandEnd != rEnd) {
      std::memcpy(o, bandEnd, static_cast<size_t>(rEnd - bandEnd) * sizeof(Box));
      o += rEnd - bandEnd;
    }
  }
  out.SetEnd(o);
  *prevBand = prev ? static_cast<int>(prev - base) : 0;
  return true;
}

}  // namespace

bool gCombineShortcuts = true;

namespace {

// Coalesce, with its commonest refusals (bands of other box counts, bands
// apart) taken here.
inline int CoalesceQuick(RegionData* d, int prev, int cur) {
  const int n = d->count - cur;
  if (n == 0 || cur - prev != n || d->boxes()[prev].y2 != d->boxes()[cur].y1) return cur;
  return Coalesce(d, prev, cur);
}

// The band functions as the loop below calls them: one known at compile
// time is inlined into the loop made for it.
template <OverlapFn F>
struct KnownBands {
  Box* operator()(Box* out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int32_t y1, int32_t y2,
                  int* overlap) const {
    return F(out, r1, r1End, r2, r2End, y1, y2, overlap);
  }
};
struct AnyBands {
  OverlapFn f;
  Box* operator()(Box* out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int32_t y1, int32_t y2,
                  int* overlap) const {
    return f(out, r1, r1End, r2, r2End, y1, y2, overlap);
  }
};

// The combination of the boxes [r1, r1End) and [r2, r2End) into the empty
// builder out; false when storage ran out. intersect and subtract say which
// band function fn is (neither: a union or another).
template <class BandFn>
bool CombineBands(Builder& out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, bool keepA,
                  bool keepB, bool intersect, bool subtract, BandFn fn, int* overlap) {
  int32_t ybot = std::min(r1->y1, r2->y1);
  int prevBand = 0;
  bool ok = true;
  // One box taken from a region or cut out of it (a window's border box
  // from the sum of its siblings' clips, say) needs no general loop.
  if (gCombineShortcuts && r2End - r2 == 1 && (intersect || subtract) && !keepB && keepA == subtract)
    return CombineWithBox(out, r1, r1End, *r2, subtract, &prevBand);
  // Bands the two have alike leave nothing of a subtraction, at either end
  // (the exposures of a window change are taken between two nearly equal
  // clip lists).
  if (gCombineShortcuts && subtract) {
    size_t na = static_cast<size_t>(r1End - r1), nb = static_cast<size_t>(r2End - r2);
    size_t lead = CommonLeadingBands(r1, na, r2, nb);
    if (lead) {
      ybot = r1[lead - 1].y2;
      r1 += lead;
      r2 += lead;
      na -= lead;
      nb -= lead;
    }
    if (na && nb) {
      size_t trail = CommonTrailingBands(r1, na, r2, nb);
      r1End -= trail;
      r2End -= trail;
    }
  }
  // (The other operand's first box must have height, or the loop would
  // step past it too.)
  if (gCombineShortcuts && r1 != r1End && r2 != r2End) {
    if (r1->y1 < r2->y1 && r2->y1 < r2->y2)
      TakeLeadingBands(out, r1, r1End, r2->y1, keepA, &ybot, &prevBand, &ok);
    else if (r2->y1 < r1->y1 && r1->y1 < r1->y2)
      TakeLeadingBands(out, r2, r2End, r1->y1, keepB, &ybot, &prevBand, &ok);
  }
  const Box* r1BandEnd = r1 != r1End ? BandEnd(r1, r1End) : r1End;
  const Box* r2BandEnd = r2 != r2End ? BandEnd(r2, r2End) : r2End;
  while (ok && r1 != r1End && r2 != r2End) {
    int32_t ytop;
    int curBand = out.d->count;
    // The part of the upper band above the other operand's band.
    if (r1->y1 < r2->y1) {
      if (keepA) {
        int32_t top = std::max(r1->y1, ybot), bot = std::min(r1->y2, r2->y1);
        if (top != bot) {
          if (!(ok = out.Room(r1BandEnd - r1))) break;
          out.SetEnd(AppendBand(out.End(), r1, r1BandEnd, top, bot));
        }
      }
      ytop = r2->y1;
    } else if (r2->y1 < r1->y1) {
      if (keepB) {
        int32_t top = std::max(r2->y1, ybot), bot = std::min(r2->y2, r1->y1);
        if (top != bot) {
          if (!(ok = out.Room(r2BandEnd - r2))) break;
          out.SetEnd(AppendBand(out.End(), r2, r2BandEnd, top, bot));
        }
      }
      ytop = r1->y1;
    } else {
      ytop = r1->y1;
    }
    if (out.d->count != curBand) prevBand = CoalesceQuick(out.d, prevBand, curBand);

    // The rows both bands cover.
    ybot = std::min(r1->y2, r2->y2);
    curBand = out.d->count;
    if (ybot > ytop) {
      if (!(ok = out.Room((r1BandEnd - r1) + (r2BandEnd - r2)))) break;
      out.SetEnd(fn(out.End(), r1, r1BandEnd, r2, r2BandEnd, ytop, ybot, overlap));
      if (out.d->count != curBand) prevBand = CoalesceQuick(out.d, prevBand, curBand);
    }
    if (r1->y2 == ybot && (r1 = r1BandEnd) != r1End) r1BandEnd = BandEnd(r1, r1End);
    if (r2->y2 == ybot && (r2 = r2BandEnd) != r2End) r2BandEnd = BandEnd(r2, r2End);
  }

  // What is left of one operand lies below the other.
  if (ok) {
    const Box* r = nullptr;
    const Box* rEnd = nullptr;
    const Box* bandEnd = nullptr;
    if (r1 != r1End && keepA) {
      r = r1;
      rEnd = r1End;
      bandEnd = r1BandEnd;
    } else if (r2 != r2End && keepB) {
      r = r2;
      rEnd = r2End;
      bandEnd = r2BandEnd;
    }
    if (r) {
      int curBand = out.d->count;
      if ((ok = out.Room(rEnd - r))) {
        out.SetEnd(AppendBand(out.End(), r, bandEnd, std::max(r->y1, ybot), r->y2));
        prevBand = CoalesceQuick(out.d, prevBand, curBand);
        Box* e = out.End();
        std::memcpy(e, bandEnd, static_cast<size_t>(rEnd - bandEnd) * sizeof(Box));
        out.SetEnd(e + (rEnd - bandEnd));
      }
    }
  }

  return ok;
}

// The end of a combination built on the stack: the result as the heap
// storage would have left it (empty, one box without storage, or storage of
// the size the combiner would have had).
int FinishLocal(Region* dst, Builder& out, RegionData* aside, int64_t want, bool ok) {
  const int32_t n = out.d->count;
  if (!ok || n == 0) {
    ReleaseData(aside);
    MakeEmpty(dst);
    return ok ? 1 : 0;
  }
  if (n == 1) {
    ReleaseData(aside);
    dst->extents = out.d->boxes()[0];
    dst->data = nullptr;
    return 1;
  }
  RegionData* h = aside && aside->size >= n ? aside : nullptr;
  if (!h) {
    ReleaseData(aside);
    int64_t size = std::max<int64_t>(want, n);
    if (n < size / 2 && size > 50) size = n;
    h = AllocData(size);
    if (!h) {
      MakeEmpty(dst);
      return 0;
    }
  }
  std::memcpy(h->boxes(), out.d->boxes(), static_cast<size_t>(n) * sizeof(Box));
  h->count = n;
  dst->data = h;
  if (n < h->size / 2 && h->size > 50) TrimStorage(dst);
  return 1;
}

}  // namespace

int miCombineRegions(Region* dst, const Region* a, const Region* b, OverlapFn fn, bool keepA, bool keepB,
                     int* overlap) {
  // Single boxes are read from copies, since dst's extents may change.
  Box aBox = a->extents, bBox = b->extents;
  const Box* r1 = a->data ? a->data->boxes() : &aBox;
  const Box* r1End = r1 + RegionNumRects(a);
  const Box* r2 = b->data ? b->data->boxes() : &bBox;
  const Box* r2End = r2 + RegionNumRects(b);
  int64_t want = 2 * std::max<int64_t>(r1End - r1, r2End - r2);

  // An operand's storage is read while the result is built, so a dst that
  // is an operand builds in fresh storage; otherwise dst's own is reused.
  RegionData* aside = nullptr;
  Builder out;
  const bool local = want <= Builder::kLocalBoxes && gCombineShortcuts;
  if ((dst == a || dst == b) && OwnsData(dst)) {
    aside = dst->data;
  } else if (OwnsData(dst) && dst->data->size < want && local) {
    // Storage too small to build in is not grown (a copy of boxes about to
    // be overwritten): the result is built on the stack and goes there if
    // it fits.
    aside = dst->data;
  } else if (OwnsData(dst)) {
    out.d = dst->data;
    out.d->count = 0;
    if (out.d->size < want) {
      if (RegionData* n = ResizeData(out.d, want)) {
        out.d = n;
      } else {
        ReleaseData(out.d);
        out.d = nullptr;
      }
    }
  }
  dst->data = SharedEmptyData();
  if (!out.d && local) out.UseLocal();
  if (!out.d) out.d = AllocData(std::max<int64_t>(want, 1));
  if (!out.d) {
    ReleaseData(aside);
    MakeEmpty(dst);
    return 0;
  }

  bool ok;
  if (fn == miIntersectBands)
    ok = CombineBands(out, r1, r1End, r2, r2End, keepA, keepB, true, false, KnownBands<miIntersectBands>{}, overlap);
  else if (fn == miSubtractBands)
    ok = CombineBands(out, r1, r1End, r2, r2End, keepA, keepB, false, true, KnownBands<miSubtractBands>{}, overlap);
  else if (fn == miUnionBands)
    ok = CombineBands(out, r1, r1End, r2, r2End, keepA, keepB, false, false, KnownBands<miUnionBands>{}, overlap);
  else
    ok = CombineBands(out, r1, r1End, r2, r2End, keepA, keepB, false, false, AnyBands{fn}, overlap);
  if (out.local) return FinishLocal(dst, out, aside, want, ok);
  ReleaseData(aside);
  if (!ok) {
    ReleaseData(out.d);
    MakeEmpty(dst);
    return 0;
  }
  dst->data = out.d;
  if (out.d->count == 0) {
    MakeEmpty(dst);
  } else if (out.d->count == 1) {
    TrimStorage(dst);
  } else if (out.d->count < out.d->size / 2 && out.d->size > 50) {
    TrimStorage(dst);
  }
  return 1;
}

// ---- the overlap functions ----

namespace {

Box* miIntersectBands(Box* out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int32_t y1,
                      int32_t y2, int*) {
  while (r1 != r1End && r2 != r2End) {
    // Boxes wholly left of the other band's current box are passed over.
    if (r1->x2 <= r2->x1) {
      ++r1;
      continue;
    }
    if (r2->x2 <= r1->x1) {
      ++r2;
      continue;
    }
    int32_t x1 = std::max(r1->x1, r2->x1);
    // Whichever ends first is done; both when they end together.
    if (r1->x2 < r2->x2) {
      *out++ = {x1, y1, r1->x2, y2};
      ++r1;
    } else if (r2->x2 < r1->x2) {
      *out++ = {x1, y1, r2->x2, y2};
      ++r2;
    } else {
      *out++ = {x1, y1, r1->x2, y2};
      ++r1;
      ++r2;
    }
  }
  return out;
}

Box* miSubtractBands(Box* out, const Box* m, const Box* mEnd, const Box* s, const Box* sEnd, int32_t y1,
                     int32_t y2, int*) {
  int32_t x1 = m->x1;
  while (m != mEnd && s != sEnd) {
    if (s->x2 <= x1) {
      ++s;  // wholly left of what is left of the minuend
    } else if (s->x1 <= x1) {
      x1 = s->x2;  // covers the left edge
      if (x1 >= m->x2) {
        if (++m != mEnd) x1 = m->x1;
      } else {
        ++s;
      }
    } else if (s->x1 < m->x2) {
      *out++ = {x1, y1, s->x1, y2};  // starts inside: keep what is left of it
      x1 = s->x2;
      if (x1 >= m->x2) {
        if (++m != mEnd) x1 = m->x1;
      } else {
        ++s;
      }
    } else {
      if (m->x2 > x1) *out++ = {x1, y1, m->x2, y2};  // right of the minuend
      if (++m != mEnd) x1 = m->x1;
    }
  }
  while (m != mEnd) {
    *out++ = {x1, y1, m->x2, y2};
    if (++m != mEnd) x1 = m->x1;
  }
  return out;
}

}  // namespace

Box* miUnionBands(Box* out, const Box* r1, const Box* r1End, const Box* r2, const Box* r2End, int32_t y1,
                  int32_t y2, int* overlap) {
  int32_t x1, x2;
  if (r2->x1 <= r1->x1) {
    x1 = r2->x1;
    x2 = r2->x2;
    ++r2;
  } else {
    x1 = r1->x1;
    x2 = r1->x2;
    ++r1;
  }
  for (;;) {
    const Box* r;
    if (r1 != r1End && (r2 == r2End || r1->x1 < r2->x1)) {
      r = r1++;
    } else if (r2 != r2End) {
      r = r2++;
    } else {
      break;
    }
    if (r->x1 > x2) {
      *out++ = {x1, y1, x2, y2};
      x1 = r->x1;
      x2 = r->x2;
    } else {
      if (r->x1 < x2) *overlap = 1;  // touching boxes merge without overlap
      if (r->x2 > x2) x2 = r->x2;
    }
  }
  *out++ = {x1, y1, x2, y2};
  return out;
}

}  // namespace region_detail

using namespace region_detail;

// ---- records and storage ----

void miInitRegionWith(Region* region, const Box* box, int sizeHint) {
  if (box) {
    region->extents = *box;
    region->data = nullptr;
    // An empty box makes an empty region, never a region of one empty box.
    if (BoxEmpty(*box)) {
      region->extents.x2 = box->x1;
      region->extents.y2 = box->y1;
      region->data = SharedEmptyData();
    }
    return;
  }
  region->extents = EmptyBox;
  region->data = sizeHint > 1 ? AllocData(sizeHint, false) : nullptr;
  if (!region->data) region->data = SharedEmptyData();
}

Region* miNewRegion(const Box* box, int sizeHint) {
  if (AllocationRefused()) return nullptr;
  AllocGuardFlag = 1;
  auto* r = static_cast<Region*>(Xalloc(sizeof(Region)));
  AllocGuardFlag = 0;
  if (r) miInitRegion(r, box, sizeHint);
  return r;
}

void miFreeRegion(Region* region) {
  if (!region) return;
  FreeData(region);
  XallocFree(region);
}

void miReleaseRegionStorage(Region* region) { MakeEmpty(region); }

int miGrowRegionData(Region* region, int n) {
  if (n < 1) return 1;
  RegionData* d = region->data;
  if (!d) {
    RegionData* nd = AllocData(int64_t{n} + 1);
    if (!nd) return 0;
    nd->count = 1;
    nd->boxes()[0] = region->extents;
    region->data = nd;
    return 1;
  }
  if (!d->size) {
    RegionData* nd = AllocData(n);
    if (!nd) return 0;
    region->data = nd;
    return 1;
  }
  int64_t count = d->count;
  int64_t size = n == 1 ? GrownSize(count) : count + n;
  if (size <= d->size) return 1;
  RegionData* nd = ResizeData(d, size);
  if (!nd) return 0;
  region->data = nd;
  return 1;
}

void miComputeExtents(Region* region) {
  RegionData* d = region->data;
  if (!d) return;
  if (d->count == 0) {
    region->extents.x2 = region->extents.x1;
    region->extents.y2 = region->extents.y1;
    return;
  }
  const Box* b = d->boxes();
  const Box* end = b + d->count;
  Box e = {b->x1, b->y1, b->x2, end[-1].y2};
  for (; b != end; ++b) {
    if (b->x1 < e.x1) e.x1 = b->x1;
    if (b->x2 > e.x2) e.x2 = b->x2;
  }
  region->extents = e;
}

int miCopyRegionContentsWith(Region* dst, const Region* src) {
  if (dst == src) return 1;
  if (!src->data || !src->data->count) {
    FreeData(dst);
    dst->extents = src->extents;
    dst->data = nullptr;
    if (src->data) MakeEmpty(dst);  // never a share of src's storage
    return 1;
  }
  int32_t n = src->data->count;
  if (!OwnsData(dst) || dst->data->size < n) {
    RegionData* d = AllocData(n);
    if (!d) {
      MakeEmpty(dst);
      return 0;
    }
    FreeData(dst);
    dst->data = d;
  }
  dst->data->count = n;
  std::memcpy(dst->data->boxes(), src->data->boxes(), static_cast<size_t>(n) * sizeof(Box));
  dst->extents = src->extents;
  return 1;
}

// ---- set operations ----

int miIntersect(Region* dst, const Region* a, const Region* b) {
  if (RegionNil(a) || RegionNil(b) || !BoxesOverlap(a->extents, b->extents)) {
    MakeEmpty(dst);
    return 1;
  }
  if (!a->data && !b->data) {
    Box box = {std::max(a->extents.x1, b->extents.x1), std::max(a->extents.y1, b->extents.y1),
               std::min(a->extents.x2, b->extents.x2), std::min(a->extents.y2, b->extents.y2)};
    FreeData(dst);
    dst->extents = box;
    dst->data = nullptr;
    return 1;
  }
  if (!b->data && BoxContains(b->extents, a->extents)) return miCopyRegionContents(dst, a);
  if (!a->data && BoxContains(a->extents, b->extents)) return miCopyRegionContents(dst, b);
  if (a == b) return miCopyRegionContents(dst, a);
  int overlap = 0;
  if (!miCombineRegions(dst, a, b, miIntersectBands, false, false, &overlap)) return 0;
  miComputeExtents(dst);
  return 1;
}

int miRegionUnion(Region* dst, const Region* a, const Region* b) {
  if (a == b) return miCopyRegionContents(dst, a);
  if (RegionNil(a)) return miCopyRegionContents(dst, b);
  if (RegionNil(b)) return miCopyRegionContents(dst, a);
  if (!a->data && BoxContains(a->extents, b->extents)) return miCopyRegionContents(dst, a);
  if (!b->data && BoxContains(b->extents, a->extents)) return miCopyRegionContents(dst, b);
  // dst may be an operand: take the extents first.
  Box e = {std::min(a->extents.x1, b->extents.x1), std::min(a->extents.y1, b->extents.y1),
           std::max(a->extents.x2, b->extents.x2), std::max(a->extents.y2, b->extents.y2)};
  int overlap = 0;
  if (!miCombineRegions(dst, a, b, miUnionBands, true, true, &overlap)) return 0;
  dst->extents = e;
  return 1;
}

int miRegionSubtract(Region* dst, const Region* a, const Region* b) {
  if (RegionNil(a) || RegionNil(b) || !BoxesOverlap(a->extents, b->extents)) return miCopyRegionContents(dst, a);
  if (a == b) {
    MakeEmpty(dst);
    return 1;
  }
  // dst may be an operand: take the extents first.
  const Box ae = a->extents, be = b->extents;
  int overlap = 0;
  if (!miCombineRegions(dst, a, b, miSubtractBands, true, false, &overlap)) return 0;
  // Only pixels within b's extents go. When those lie strictly inside a's
  // columns, the boxes of a at its left and right edges keep their outer
  // columns, so the columns of the result are a's: only the rows (first and
  // last band) need a look, not every box.
  if (gCombineShortcuts && dst->data && dst->data->count > 1 && be.x1 > ae.x1 && be.x2 < ae.x2) {
    const Box* boxes = dst->data->boxes();
    dst->extents = {ae.x1, boxes[0].y1, ae.x2, boxes[dst->data->count - 1].y2};
    return 1;
  }
  miComputeExtents(dst);
  return 1;
}

int miRegionInvertInBox(Region* dst, const Region* region, const Box* box) {
  if (BoxEmpty(*box)) {
    MakeEmpty(dst);
    return 1;
  }
  if (RegionNil(region) || !BoxesOverlap(*box, region->extents)) {
    FreeData(dst);
    dst->extents = *box;
    dst->data = nullptr;
    return 1;
  }
  Region whole = {*box, nullptr};
  int overlap = 0;
  if (!miCombineRegions(dst, &whole, region, miSubtractBands, true, false, &overlap)) return 0;
  miComputeExtents(dst);
  return 1;
}

void miSetRegionToBox(Region* region, const Box* box) {
  FreeData(region);
  miInitRegion(region, box, 0);
}


int miRegionHasArea(const Region* region) { return !region->data || region->data->count != 0; }

Box* miRegionBounds(Region* region) { return &region->extents; }

void miCopyRegionBounds(const Region* region, Box* out) { *out = region->extents; }

// ---- translation ----

namespace {

constexpr int32_t kMinCoord = -32767;
constexpr int32_t kMaxCoord = 32767;

bool Outside(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  return x2 <= kMinCoord || y2 <= kMinCoord || x1 >= kMaxCoord || y1 >= kMaxCoord;
}

int32_t Clamp(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kMinCoord, kMaxCoord)); }

// Merges touching bands with the same columns all through the region; run
// after clamping may have made neighbouring bands alike.
void RecoalesceAll(RegionData* d) {
  Box* b = d->boxes();
  int count = d->count, out = 0, prev = -1;
  for (int i = 0; i < count;) {
    int end = i;
    while (end < count && b[end].y1 == b[i].y1) ++end;
    int cur = out;
    std::memmove(b + out, b + i, static_cast<size_t>(end - i) * sizeof(Box));
    out += end - i;
    d->count = out;
    prev = prev < 0 ? cur : Coalesce(d, prev, cur);
    out = d->count;
    i = end;
  }
  d->count = out;
}

}  // namespace

namespace {

// miOffsetRegionBoxes for a region that reaches past the coordinate range
// once shifted, or whose boxes were gathered in no order (they are not
// bounded by the extents: each box is translated on its own, and the region
// stays unnormalised). Apart from the common case, so that the shift of a
// region within the range stays a short call: a move shifts the clips of
// every window it takes along.
[[gnu::noinline]] void OffsetRegionAtTheEdge(Region* region, int dx, int dy) {
  Box& e = region->extents;
  int64_t x1 = int64_t{e.x1} + dx, y1 = int64_t{e.y1} + dy;
  int64_t x2 = int64_t{e.x2} + dx, y2 = int64_t{e.y2} + dy;
  RegionData* d = region->data;
  bool unnormalised = d && d->count && e.x1 >= e.x2;
  if (RegionNil(region) || (!unnormalised && Outside(x1, y1, x2, y2))) {
    e = {Clamp(x1), Clamp(y1), Clamp(x1), Clamp(y1)};
    MakeEmpty(region);
    return;
  }
  e = {Clamp(x1), Clamp(y1), Clamp(x2), Clamp(y2)};
  if (!d) return;
  // Boxes past the limit go; boxes across it are cut at it.
  Box* out = d->boxes();
  for (const Box *b = d->boxes(), *end = b + d->count; b != end; ++b) {
    int64_t bx1 = int64_t{b->x1} + dx, by1 = int64_t{b->y1} + dy;
    int64_t bx2 = int64_t{b->x2} + dx, by2 = int64_t{b->y2} + dy;
    if (Outside(bx1, by1, bx2, by2)) continue;
    *out++ = {Clamp(bx1), Clamp(by1), Clamp(bx2), Clamp(by2)};
  }
  d->count = static_cast<int32_t>(out - d->boxes());
  if (unnormalised) {
    e.x2 = e.x1;
    if (d->count == 0) MakeEmpty(region);
    return;
  }
  RecoalesceAll(d);
  if (d->count == 0) {
    MakeEmpty(region);
    return;
  }
  miComputeExtents(region);
  TrimStorage(region);
}

}  // namespace

void miOffsetRegionBoxes(Region* region, int dx, int dy) {
  Box& e = region->extents;
  RegionData* d = region->data;
  const int64_t x1 = int64_t{e.x1} + dx, y1 = int64_t{e.y1} + dy;
  const int64_t x2 = int64_t{e.x2} + dx, y2 = int64_t{e.y2} + dy;
  if (x1 < kMinCoord || y1 < kMinCoord || x2 > kMaxCoord || y2 > kMaxCoord || (d && d->count && e.x1 >= e.x2)) {
    OffsetRegionAtTheEdge(region, dx, dy);
    return;
  }
  // Within the range: the sums in 32 bits are exact, for the extents and
  // the boxes within them alike.
  e = {e.x1 + dx, e.y1 + dy, e.x2 + dx, e.y2 + dy};
  if (!d) return;
  for (Box *b = d->boxes(), *end = b + d->count; b != end; ++b) *b = {b->x1 + dx, b->y1 + dy, b->x2 + dx, b->y2 + dy};
}

// ---- queries ----

namespace {

// The first box that ends below row y: bands are sorted, so box bottoms
// never decrease along the list.
const Box* FirstBoxBelow(const Box* b, const Box* end, int32_t y) {
  return std::upper_bound(b, end, y, [](int32_t v, const Box& box) { return v < box.y2; });
}

}  // namespace

int miTestBoxInRegion(const Region* region, const Box* box) {
  if (RegionNil(region) || !BoxesOverlap(region->extents, *box)) return rgnOUT;
  if (!region->data) return BoxContains(region->extents, *box) ? rgnIN : rgnPART;

  bool partIn = false, partOut = false;
  int32_t x = box->x1, y = box->y1;
  const Box* end = region->data->boxes() + region->data->count;
  for (const Box* b = FirstBoxBelow(region->data->boxes(), end, y); b != end; ++b) {
    if (b->y2 <= y) continue;  // the rest of a band already done
    if (b->y1 > y) {
      partOut = true;  // rows above this band are missed
      if (partIn || b->y1 >= box->y2) break;
      y = b->y1;
    }
    if (b->x2 <= x) continue;  // left of the box
    if (b->x1 > x) {
      partOut = true;  // columns left of this box are missed
      if (partIn) break;
    }
    if (b->x1 < box->x2) {
      partIn = true;
      if (partOut) break;
    }
    if (b->x2 >= box->x2) {
      y = b->y2;  // this band covers the box's columns; on to the next
      if (y >= box->y2) break;
      x = box->x1;
    } else {
      // Boxes in a band never touch, so the rest of the row is uncovered.
      partOut = true;
      break;
    }
  }
  if (!partIn) return rgnOUT;
  return y < box->y2 || partOut ? rgnPART : rgnIN;
}

int miFindBoxAtPoint(const Region* region, int x, int y, Box* out) {
  const Box& e = region->extents;
  if (RegionNil(region) || x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return 0;
  if (!region->data) {
    *out = e;
    return 1;
  }
  const Box* end = region->data->boxes() + region->data->count;
  for (const Box* b = FirstBoxBelow(region->data->boxes(), end, y); b != end; ++b) {
    if (y < b->y1 || x < b->x1) return 0;
    if (x < b->x2) {
      *out = *b;
      return 1;
    }
  }
  return 0;
}
