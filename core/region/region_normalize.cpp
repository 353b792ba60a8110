// From boxes in any order to valid regions: appending without re-banding,
// normalisation, and regions from protocol rectangle lists.
#include <algorithm>
#include <cstring>

#include "core/os/xalloc.h"
#include "core/region/region.h"
#include "core/region/region_internal.h"

using namespace region_detail;

namespace {

// The start of the band holding box i.
int BandStart(const Box* b, int i) {
  while (i > 0 && b[i - 1].y1 == b[i].y1) --i;
  return i;
}

// After two banded runs were joined in one band at `joint`, that band may
// now equal the band above or below it; merge it with them where it does.
void CoalesceAround(RegionData* d, int joint) {
  Box* b = d->boxes();
  int start = BandStart(b, joint);
  int end = start;
  while (end < d->count && b[end].y1 == b[start].y1) ++end;
  int next = end;
  while (next < d->count && b[next].y1 == b[end].y1) ++next;
  // Below first, so the indices above stay put.
  if (end < d->count) {
    int tail = d->count;
    d->count = next;
    if (Coalesce(d, start, end) == start) {
      std::memmove(b + end, b + next, static_cast<size_t>(tail - next) * sizeof(Box));
      tail -= next - end;
    }
    d->count = tail;
  }
  if (start > 0) {
    int prev = BandStart(b, start - 1);
    int tail = d->count;
    d->count = end;
    if (Coalesce(d, prev, start) == prev) {
      std::memmove(b + start, b + end, static_cast<size_t>(tail - end) * sizeof(Box));
      tail -= end - start;
    }
    d->count = tail;
  }
}

bool Valid(const Region* r) { return !r->data || r->extents.x1 < r->extents.x2; }

// A box list is banded when bands follow each other downwards without
// overlapping, the boxes of a band share their rows and leave gaps between
// them, and no two touching bands have the same columns.
bool IsBanded(const Box* b, int n) {
  int prev = -1, cur = 0;
  for (int i = 1; i <= n; ++i) {
    if (i < n && b[i].y1 == b[cur].y1) {
      if (b[i].y2 != b[cur].y2 || b[i].x1 <= b[i - 1].x2) return false;
      continue;
    }
    // Band cur ends at i.
    if (prev >= 0 && b[prev].y2 == b[cur].y1 && cur - prev == i - cur) {
      bool same = true;
      for (int k = 0; k < i - cur && same; ++k) same = b[prev + k].x1 == b[cur + k].x1 && b[prev + k].x2 == b[cur + k].x2;
      if (same) return false;
    }
    if (i < n && b[i].y1 < b[cur].y2) return false;
    prev = cur;
    cur = i;
  }
  return true;
}

// The work record of normalisation: one banded region being built, with the
// starts of its last two bands.
struct PartialRegion {
  Region reg;
  int prevBand;
  int curBand;
};

// Partial regions tried for each box before a new one is started; bounds the
// work on lists crafted to need one partial region a box.
constexpr int kPartialsTried = 16;

void FreePartials(PartialRegion* parts, int n) {
  for (int i = 0; i < n; ++i) FreeData(&parts[i].reg);
  XallocFree(parts);
}

}  // namespace

void miSortBoxes(Box* boxes, int count) {
  if (count < 2) return;
  std::sort(boxes, boxes + count,
            [](const Box& a, const Box& b) { return a.y1 < b.y1 || (a.y1 == b.y1 && a.x1 < b.x1); });
}

int miAppendRegionBoxesWith(Region* dst, const Region* src) {
  if (RegionNil(src)) return 1;
  if (!src->data && dst->data == &EmptyRegionData) {
    dst->extents = src->extents;
    dst->data = nullptr;
    return 1;
  }
  int dn = RegionNumRects(dst), sn = RegionNumRects(src);
  if (!Reserve(dst, dn == 0 && sn < 200 ? 200 : sn)) return 0;
  RegionData* d = dst->data;
  Box* db = d->boxes();
  const Box* sb = RegionRects(src);
  if (dn == 0) {
    dst->extents = src->extents;
    std::memcpy(db, sb, static_cast<size_t>(sn) * sizeof(Box));
    d->count = sn;
    return 1;
  }
  if (!Valid(dst)) {
    std::memcpy(db + dn, sb, static_cast<size_t>(sn) * sizeof(Box));
    d->count = dn + sn;
    return 1;
  }
  const Box& first = sb[0];
  const Box& last = sb[sn - 1];
  const Box dfirst = db[0], dlast = db[dn - 1];
  Box& e = dst->extents;
  const Box& se = src->extents;
  bool srcValid = Valid(src);
  bool continuesAfter = first.y1 == dlast.y1 && first.y2 == dlast.y2 && first.x1 > dlast.x2;
  bool continuesBefore = dfirst.y1 == last.y1 && dfirst.y2 == last.y2 && dfirst.x1 > last.x2;
  if (srcValid && (first.y1 > dlast.y2 || continuesAfter)) {
    std::memcpy(db + dn, sb, static_cast<size_t>(sn) * sizeof(Box));
    d->count = dn + sn;
    e = {std::min(e.x1, se.x1), e.y1, std::max(e.x2, se.x2), se.y2};
    if (continuesAfter) CoalesceAround(d, dn);
  } else if (srcValid && (dfirst.y1 > last.y2 || continuesBefore)) {
    std::memmove(db + sn, db, static_cast<size_t>(dn) * sizeof(Box));
    std::memcpy(db, sb, static_cast<size_t>(sn) * sizeof(Box));
    d->count = dn + sn;
    e = {std::min(e.x1, se.x1), se.y1, std::max(e.x2, se.x2), e.y2};
    if (continuesBefore) CoalesceAround(d, sn);
  } else {
    std::memcpy(db + dn, sb, static_cast<size_t>(sn) * sizeof(Box));
    d->count = dn + sn;
    e.x2 = e.x1;  // unnormalised until miNormalizeRegion
  }
  return 1;
}

int miNormalizeRegion(Region* region, int* pOverlap) {
  *pOverlap = 0;
  if (!region->data) return 1;
  if (region->data->count == 0) {
    MakeEmpty(region);
    return 1;
  }
  if (Valid(region) || region->data->count == 1) {
    if (!Valid(region)) region->extents = region->data->boxes()[0];
    TrimStorage(region);
    return 1;
  }

  RegionData* d = region->data;
  int n = d->count;
  Box* boxes = d->boxes();
  miSortBoxes(boxes, n);

  int size = 4, used = 1;
  AllocGuardFlag = 1;
  auto* parts = XallocArray<PartialRegion>(size);
  AllocGuardFlag = 0;
  if (!parts) {
    MakeEmpty(region);
    return 0;
  }
  // The first partial region builds in the sorted storage itself: it never
  // holds more boxes than have been read.
  parts[0].reg.extents = boxes[0];
  parts[0].reg.data = d;
  d->count = 1;
  parts[0].prevBand = 0;
  parts[0].curBand = 0;
  region->data = SharedEmptyData();

  for (int i = 1; i < n; ++i) {
    const Box box = boxes[i];
    bool placed = false;
    for (int j = 0; j < used && j < kPartialsTried && !placed; ++j) {
      PartialRegion& p = parts[j];
      RegionData* pd = p.reg.data;
      Box& last = pd->boxes()[pd->count - 1];
      if (box.y1 == last.y1 && box.y2 == last.y2) {
        if (box.x1 <= last.x2) {
          if (box.x1 < last.x2) *pOverlap = 1;
          if (box.x2 > last.x2) last.x2 = box.x2;
        } else {
          if (j > 0 && !Reserve(&p.reg, 1)) goto failed;
          pd = p.reg.data;
          pd->boxes()[pd->count++] = box;
        }
        placed = true;
      } else if (box.y1 >= last.y2) {
        Box& e = p.reg.extents;
        if (last.x2 > e.x2) e.x2 = last.x2;
        if (box.x1 < e.x1) e.x1 = box.x1;
        p.prevBand = Coalesce(pd, p.prevBand, p.curBand);
        p.curBand = pd->count;
        if (j > 0 && !Reserve(&p.reg, 1)) goto failed;
        pd = p.reg.data;
        pd->boxes()[pd->count++] = box;
        placed = true;
      }
    }
    if (placed) continue;
    if (used == size) {
      AllocGuardFlag = 1;
      auto* grown = XallocResizeArray(parts, static_cast<size_t>(size) * 2);
      AllocGuardFlag = 0;
      if (!grown) goto failed;
      parts = grown;
      size *= 2;
    }
    {
      PartialRegion& p = parts[used];
      int64_t hint = (int64_t{n - i} + used + 1) / (used + 1) + 1;
      p.reg.extents = box;
      p.reg.data = AllocData(hint);
      if (!p.reg.data) goto failed;
      ++used;
      p.reg.data->boxes()[0] = box;
      p.reg.data->count = 1;
      p.prevBand = 0;
      p.curBand = 0;
    }
  }

  for (int j = 0; j < used; ++j) {
    PartialRegion& p = parts[j];
    RegionData* pd = p.reg.data;
    const Box& last = pd->boxes()[pd->count - 1];
    p.reg.extents.y2 = last.y2;
    if (last.x2 > p.reg.extents.x2) p.reg.extents.x2 = last.x2;
    Coalesce(pd, p.prevBand, p.curBand);
    if (pd->count == 1) {
      p.reg.extents = pd->boxes()[0];
      ReleaseData(pd);
      p.reg.data = nullptr;
    }
  }

  // Unite the partial regions pairwise, halving their number each pass.
  while (used > 1) {
    int half = used / 2;
    for (int j = used & 1; j < half + (used & 1); ++j) {
      Region& a = parts[j].reg;
      Region& b = parts[j + half].reg;
      Box e = {std::min(a.extents.x1, b.extents.x1), std::min(a.extents.y1, b.extents.y1),
               std::max(a.extents.x2, b.extents.x2), std::max(a.extents.y2, b.extents.y2)};
      if (!miCombineRegions(&a, &a, &b, miUnionBands, true, true, pOverlap)) goto failed;
      a.extents = e;
      FreeData(&b);
      b.data = nullptr;
    }
    used -= half;
  }
  *region = parts[0].reg;
  XallocFree(parts);
  TrimStorage(region);
  return 1;

failed:
  FreePartials(parts, used);
  MakeEmpty(region);
  return 0;
}

Region* miRegionFromRectangles(int count, const xRectangle* rects, int ordering) {
  Region* region = miNewRegion(nullptr, 0);
  if (!region || count <= 0 || !rects) return region;
  auto toBox = [](const xRectangle& r) {
    return Box{r.x, r.y, std::min(r.x + r.width, 32767), std::min(r.y + r.height, 32767)};
  };
  if (count == 1) {
    Box b = toBox(rects[0]);
    if (!BoxEmpty(b)) miSetRegionToBox(region, &b);
    return region;
  }
  RegionData* d = AllocData(count);
  if (!d) {
    miFreeRegion(region);
    return nullptr;
  }
  Box* out = d->boxes();
  for (int i = 0; i < count; ++i) {
    Box b = toBox(rects[i]);
    if (!BoxEmpty(b)) *out++ = b;
  }
  d->count = static_cast<int32_t>(out - d->boxes());
  if (d->count == 0) {
    ReleaseData(d);
    return region;
  }
  region->data = d;
  // A list said to be banded is trusted only once checked.
  if (ordering == CT_YXBANDED && IsBanded(d->boxes(), d->count)) {
    miComputeExtents(region);
  } else {
    region->extents = EmptyBox;
  }
  int overlap;
  if (!miNormalizeRegion(region, &overlap)) {
    miFreeRegion(region);
    return nullptr;
  }
  return region;
}
