// Span groups: overlapping pieces of one drawing are collected, cut against
// each other and merged per scanline so that every pixel is drawn once.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "mi/spans.h"

namespace {

void FreeSpans(Spans* s) {
  XallocFree(s->points);
  XallocFree(s->widths);
  s->points = nullptr;
  s->widths = nullptr;
  s->count = 0;
}

void ExchangeSpans(DDXPoint* points, int32_t* widths, int a, int b) {
  DDXPoint p = points[a];
  points[a] = points[b];
  points[b] = p;
  int32_t w = widths[a];
  widths[a] = widths[b];
  widths[b] = w;
}

// Grows both arrays of a list by `more` entries; false leaves them as they were.
bool GrowSpans(Spans* s, int more) {
  int64_t n = static_cast<int64_t>(s->count) + more;
  if (n > INT32_MAX) return false;
  auto* p = XallocResizeArray<DDXPoint>(s->points, static_cast<size_t>(n));
  if (!p) return false;
  s->points = p;
  auto* w = XallocResizeArray<int32_t>(s->widths, static_cast<size_t>(n));
  if (!w) return false;
  s->widths = w;
  return true;
}

// Removes [sx, sx + sw) from the runs first..last-1 of one row of a list.
// `spare` counts the free entries at the end of the list's arrays. Returns
// the new end of the row; false in *ok when a split could not grow the list.
int CutRow(Spans* s, int first, int last, int32_t sx, int32_t sw, int* spare, bool* ok) {
  int64_t send = static_cast<int64_t>(sx) + sw;
  for (int i = first; i < last; ++i) {
    int32_t lx = s->points[i].x;
    int64_t lend = static_cast<int64_t>(lx) + s->widths[i];
    if (!(sx < lend && lx < send)) continue;
    if (lx < sx && send < lend) {
      // Split in two: the second part goes right after the first.
      if (*spare == 0) {
        if (!GrowSpans(s, 8)) {
          *ok = false;
          return last;
        }
        *spare = 8;
      }
      std::memmove(s->points + i + 2, s->points + i + 1, sizeof(DDXPoint) * (s->count - i - 1));
      std::memmove(s->widths + i + 2, s->widths + i + 1, sizeof(int32_t) * (s->count - i - 1));
      s->count++;
      --*spare;
      s->widths[i] = sx - lx;
      s->points[i + 1].x = static_cast<int16_t>(send);
      s->points[i + 1].y = s->points[i].y;
      s->widths[i + 1] = static_cast<int32_t>(lend - send);
      ++last;
      ++i;  // the second part starts where the cut ends
    } else if (lx < sx) {
      s->widths[i] = sx - lx;
    } else if (send < lend) {
      s->points[i].x = static_cast<int16_t>(send);
      s->widths[i] = static_cast<int32_t>(lend - send);
    } else {
      std::memmove(s->points + i, s->points + i + 1, sizeof(DDXPoint) * (s->count - i - 1));
      std::memmove(s->widths + i, s->widths + i + 1, sizeof(int32_t) * (s->count - i - 1));
      s->count--;
      ++*spare;
      --last;
      --i;
    }
  }
  return last;
}

struct Bucket {
  int32_t count;
  int32_t capacity;
  DDXPoint* points;
  int32_t* widths;
};

void FreeBuckets(Bucket* buckets, int n) {
  for (int i = 0; i < n; ++i) {
    XallocFree(buckets[i].points);
    XallocFree(buckets[i].widths);
  }
  XallocFree(buckets);
}

}  // namespace

void miSpanGroupInit(SpanGroupRecord* group) {
  group->capacity = 0;
  group->count = 0;
  group->lists = nullptr;
  group->ymin = 0x7fff;
  group->ymax = -0x7fff;
}

void miSpanGroupAdd(SpanGroupRecord* group, SpanGroupRecord* other, Spans* spans) {
  if (spans->count <= 0) {
    FreeSpans(spans);
    return;
  }
  if (group->count == group->capacity) {
    int64_t cap = 2 * static_cast<int64_t>(group->capacity) + 16;
    Spans* lists = cap > INT32_MAX ? nullptr : XallocResizeArray<Spans>(group->lists, static_cast<size_t>(cap));
    if (!lists) {
      FreeSpans(spans);
      return;
    }
    group->lists = lists;
    group->capacity = static_cast<int32_t>(cap);
  }
  Spans* stored = &group->lists[group->count++];
  *stored = *spans;
  int32_t firstY = stored->points[0].y;
  int32_t lastY = stored->points[stored->count - 1].y;
  if (firstY < group->ymin) group->ymin = firstY;
  if (lastY > group->ymax) group->ymax = lastY;
  if (other && other->ymin < lastY && firstY < other->ymax) miSpanGroupCutOut(other, stored);
}

void miSpanGroupCutOut(SpanGroupRecord* group, const Spans* sub) {
  if (sub->count <= 0) return;
  int32_t subFirst = sub->points[0].y;
  int32_t subLast = sub->points[sub->count - 1].y;
  for (int li = 0; li < group->count; ++li) {
    Spans* s = &group->lists[li];
    if (s->count <= 0) continue;
    if (s->points[0].y > subLast || s->points[s->count - 1].y < subFirst) continue;
    int spare = 0;
    bool ok = true;
    int i = 0, j = 0;
    while (ok && i < s->count && j < sub->count) {
      int32_t y = sub->points[j].y;
      if (s->points[i].y < y) {
        ++i;
        continue;
      }
      if (s->points[i].y > y) {
        ++j;
        continue;
      }
      // The runs of this row in the list: [i, rowEnd).
      int rowEnd = i;
      while (rowEnd < s->count && s->points[rowEnd].y == y) ++rowEnd;
      for (; ok && j < sub->count && sub->points[j].y == y; ++j)
        rowEnd = CutRow(s, i, rowEnd, sub->points[j].x, sub->widths[j], &spare, &ok);
      i = rowEnd;
    }
  }
}

void miSpanGroupRelease(SpanGroupRecord* group) {
  XallocFree(group->lists);
  group->lists = nullptr;
  group->capacity = 0;
  group->count = 0;
}

void miSpanGroupDropLists(SpanGroupRecord* group) {
  for (int i = 0; i < group->count; ++i) FreeSpans(&group->lists[i]);
}

void miSpanSortByX(DDXPoint* points, int32_t* widths, int n) {
  // The part after the pivot that is smaller is sorted by recursion and the
  // larger one by the loop, so the depth stays logarithmic for any input.
  while (n > 8) {
    int m = n / 2;
    if (points[0].x < points[m].x) ExchangeSpans(points, widths, 0, m);
    if (points[n - 1].x < points[m].x) ExchangeSpans(points, widths, m, n - 1);
    if (points[0].x < points[m].x) ExchangeSpans(points, widths, 0, m);
    int16_t pivot = points[0].x;
    int i = 0, j = n;
    for (;;) {
      do {
        ++i;
      } while (i < n && points[i].x < pivot);
      do {
        --j;
      } while (points[j].x > pivot);
      if (i < j)
        ExchangeSpans(points, widths, i, j);
      else
        break;
    }
    ExchangeSpans(points, widths, 0, j);
    int after = n - j - 1;
    if (after < j) {
      if (after > 1) miSpanSortByX(points + j + 1, widths + j + 1, after);
      n = j;
    } else {
      if (j > 1) miSpanSortByX(points, widths, j);
      points += j + 1;
      widths += j + 1;
      n = after;
    }
  }
  for (int i = 1; i < n; ++i) {
    if (points[i].x >= points[i - 1].x) continue;
    DDXPoint p = points[i];
    int32_t w = widths[i];
    int k = 0;
    while (points[k].x <= p.x) ++k;
    std::memmove(points + k + 1, points + k, sizeof(DDXPoint) * (i - k));
    std::memmove(widths + k + 1, widths + k, sizeof(int32_t) * (i - k));
    points[k] = p;
    widths[k] = w;
  }
}

int miSpanMergeRow(const DDXPoint* points, const int32_t* widths, int n, DDXPoint* outPoints,
                   int32_t* outWidths) {
  if (n <= 0) return 0;
  int16_t y = points[0].y;
  int out = 0;
  int64_t start = points[0].x;
  int64_t end = start + widths[0];
  for (int i = 1; i < n; ++i) {
    int64_t x = points[i].x;
    int64_t e = x + widths[i];
    if (end < x) {
      outPoints[out].x = static_cast<int16_t>(start);
      outPoints[out].y = y;
      outWidths[out] = static_cast<int32_t>(end - start);
      ++out;
      start = x;
      end = e;
    } else if (e > end) {
      end = e;
    }
  }
  outPoints[out].x = static_cast<int16_t>(start);
  outPoints[out].y = y;
  outWidths[out] = static_cast<int32_t>(end - start);
  return out + 1;
}

void miSpanGroupFlush(DrawableRecord* drawable, GCRecord* gc, SpanGroupRecord* group) {
  if (group->count == 0) return;
  if (group->count == 1) {
    Spans* s = &group->lists[0];
    if (s->count > 0) gc->ops->FillSpans(drawable, gc, s->count, s->points, s->widths, 1);
    FreeSpans(s);
  } else if (group->ymin <= group->ymax) {
    int32_t ymin = group->ymin;
    int32_t nrows = group->ymax - ymin + 1;
    auto* buckets = static_cast<Bucket*>(XallocZeroed(static_cast<size_t>(nrows), sizeof(Bucket)));
    int distributed = 0;
    bool ok = buckets != nullptr;
    int64_t total = 0;
    for (; ok && distributed < group->count; ++distributed) {
      Spans* s = &group->lists[distributed];
      for (int i = 0; i < s->count; ++i) {
        int32_t y = s->points[i].y;
        if (y < ymin || y > group->ymax) continue;
        Bucket* b = &buckets[y - ymin];
        if (b->count == b->capacity) {
          int64_t cap = 2 * static_cast<int64_t>(b->capacity) + 16;
          DDXPoint* p = cap > INT32_MAX ? nullptr : XallocResizeArray<DDXPoint>(b->points, static_cast<size_t>(cap));
          if (p) b->points = p;
          int32_t* w = p ? XallocResizeArray<int32_t>(b->widths, static_cast<size_t>(cap)) : nullptr;
          if (w) b->widths = w;
          if (!p || !w) {
            ok = false;
            break;
          }
          b->capacity = static_cast<int32_t>(cap);
        }
        b->points[b->count] = s->points[i];
        b->widths[b->count] = s->widths[i];
        b->count++;
        total++;
      }
      if (!ok) break;
      FreeSpans(s);
    }
    if (!ok) {
      // Nothing is drawn; the lists not yet distributed are freed as well.
      if (buckets) FreeBuckets(buckets, nrows);
      for (int i = distributed; i < group->count; ++i) FreeSpans(&group->lists[i]);
    } else {
      auto* points = XallocArray<DDXPoint>(static_cast<size_t>(total));
      auto* widths = XallocArray<int32_t>(static_cast<size_t>(total));
      if (points && widths && total > 0) {
        int out = 0;
        for (int r = 0; r < nrows; ++r) {
          Bucket* b = &buckets[r];
          if (b->count == 1) {
            points[out] = b->points[0];
            widths[out] = b->widths[0];
            ++out;
          } else if (b->count > 1) {
            miSpanSortByX(b->points, b->widths, b->count);
            out += miSpanMergeRow(b->points, b->widths, b->count, points + out, widths + out);
          }
        }
        gc->ops->FillSpans(drawable, gc, out, points, widths, 1);
      }
      XallocFree(points);
      XallocFree(widths);
      FreeBuckets(buckets, nrows);
    }
  } else {
    miSpanGroupDropLists(group);
  }
  group->count = 0;
  group->ymin = 0x7fff;
  group->ymax = -0x7fff;
}
