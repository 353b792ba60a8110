// Span groups: overlapping pieces of one drawing are collected, cut against
// each other and merged per scanline so that every pixel is drawn once.
#include <algorithm>
#include <cstring>

#include "core/protocol/gc.h"
#include "mi/raster_alloc.h"
#include "mi/spans.h"

namespace {

// Clears the pointers as well, so the caller's Spans does not keep pointing at released arrays.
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

// Room for `more` runs at the end of the group's run arrays.
bool GrowRuns(SpanGroupRecord* g, int64_t more) {
  // Room more than doubles each time (0, 64, 192 and so on), which keeps the copying low when many
  // small lists are added.
  if (g->used + more <= g->room) return true;
  int64_t room = 2 * g->room + 64;
  if (room < g->used + more) room = g->used + more;
  if (room > INT32_MAX) return false;
  auto* p = RasterResizeArray<DDXPoint>(g->points, static_cast<size_t>(room));
  if (!p) return false;
  // Stored at once, because the resize may have moved the array. If the second resize fails, room
  // keeps its old value, which both arrays still satisfy.
  g->points = p;
  auto* w = RasterResizeArray<int32_t>(g->widths, static_cast<size_t>(room));
  if (!w) return false;
  g->widths = w;
  g->room = room;
  return true;
}

// Removes [sx, sx + sw) from the runs first..last-1 (one row) of a list whose
// arrays have room for the splits. Returns the new end of the row.
int CutRow(Spans* s, int first, int last, int32_t sx, int32_t sw) {
  // Ends are computed in 64 bits because a 32-bit start plus a width may overflow.
  int64_t send = static_cast<int64_t>(sx) + sw;
  for (int i = first; i < last; ++i) {
    int32_t lx = s->points[i].x;
    int64_t lend = static_cast<int64_t>(lx) + s->widths[i];
    if (!(sx < lend && lx < send)) continue;
    // The cut lies strictly inside the run: [0, 10) cut by [3, 5) leaves [0, 3) and [5, 10). This
    // is the only case that needs another slot; the tail of the whole list moves up for it, not
    // just this row.
    if (lx < sx && send < lend) {
      // Split in two: the second part goes right after the first.
      std::memmove(s->points + i + 2, s->points + i + 1, sizeof(DDXPoint) * (s->count - i - 1));
      std::memmove(s->widths + i + 2, s->widths + i + 1, sizeof(int32_t) * (s->count - i - 1));
      s->count++;
      s->widths[i] = sx - lx;
      s->points[i + 1].x = static_cast<int16_t>(send);
      s->points[i + 1].y = s->points[i].y;
      s->widths[i + 1] = static_cast<int32_t>(lend - send);
      // The row has grown by one run. The caller must use the returned end, or its next cut would
      // miss the last run.
      ++last;
      ++i;  // the second part starts where the cut ends
    } else if (lx < sx) {
      s->widths[i] = sx - lx;
    } else if (send < lend) {
      // Only the front is covered: [4, 10) cut by [0, 6) leaves [6, 10).
      s->points[i].x = static_cast<int16_t>(send);
      s->widths[i] = static_cast<int32_t>(lend - send);
    } else {
      std::memmove(s->points + i, s->points + i + 1, sizeof(DDXPoint) * (s->count - i - 1));
      std::memmove(s->widths + i, s->widths + i + 1, sizeof(int32_t) * (s->count - i - 1));
      s->count--;
      --last;
      // The next run has moved into this slot, so the index steps back for the loop to look at it.
      --i;
    }
  }
  return last;
}

// One run of either group on its way to resolution.
struct TaggedRun {
  int32_t y, x1, x2;  // [x1, x2)
  int32_t seq;
  int32_t tag;  // 0 for the first group, 1 for the second
};

// The ends of a row's runs are sorted apart from the starts; index leads back to the run that ends
// here.
struct RunEnd {
  int32_t x;
  int32_t index;
};

// A max-heap of run indices by sequence, on an array of the caller's.
void HeapPush(int32_t* heap, int* n, const TaggedRun* runs, int32_t index) {
  int i = (*n)++;
  heap[i] = index;
  while (i > 0) {
    int parent = (i - 1) / 2;
    // The highest sequence stays at the root, so heap[0] is the latest run.
    if (runs[heap[parent]].seq >= runs[heap[i]].seq) break;
    std::swap(heap[parent], heap[i]);
    i = parent;
  }
}

// Moves the last entry to the root and lets it sink below any later run. The heap must not be
// empty.
void HeapPop(int32_t* heap, int* n, const TaggedRun* runs) {
  heap[0] = heap[--*n];
  int i = 0;
  for (;;) {
    int l = 2 * i + 1, r = l + 1, best = i;
    if (l < *n && runs[heap[l]].seq > runs[heap[best]].seq) best = l;
    if (r < *n && runs[heap[r]].seq > runs[heap[best]].seq) best = r;
    if (best == i) break;
    std::swap(heap[best], heap[i]);
    i = best;
  }
}

// Appends [x1, x2) on row y, joining it to the run before when they touch.
void EmitRun(Spans* out, int32_t y, int32_t x1, int32_t x2) {
  // Within a row the stretches must come in ascending x, since only the last run written is
  // considered for joining.
  if (x2 <= x1) return;
  if (out->count > 0) {
    DDXPoint& p = out->points[out->count - 1];
    int32_t& w = out->widths[out->count - 1];
    if (p.y == y && p.x + w >= x1) {
      if (x2 > p.x + w) w = x2 - p.x;
      return;
    }
  }
  out->points[out->count].x = static_cast<int16_t>(x1);
  out->points[out->count].y = static_cast<int16_t>(y);
  out->widths[out->count] = x2 - x1;
  out->count++;
}

// Makes a group hold exactly the runs of `list` (sorted by y) as one list,
// taking its arrays.
void SetSingleList(SpanGroupRecord* g, Spans* list, int64_t room) {
  XallocFree(g->points);
  XallocFree(g->widths);
  g->points = list->points;
  g->widths = list->widths;
  g->room = room;
  g->used = list->count;
  g->count = 0;
  g->ymin = 0x7fff;
  g->ymax = -0x7fff;
  // An empty result leaves the group with no list, but it still takes over the new arrays for
  // later use.
  if (list->count > 0 && g->capacity > 0) {
    // The list takes the group's last sequence, so any list added later ranks above it.
    g->lists[0] = {0, list->count, g->lastSequence};
    g->count = 1;
    g->ymin = list->points[0].y;
    g->ymax = list->points[list->count - 1].y;
  }
}

// Keeps the arrays and lastSequence. The inverted bounds make the next list added set both ymin
// and ymax.
void Empty(SpanGroupRecord* g) {
  g->count = 0;
  g->used = 0;
  g->ymin = 0x7fff;
  g->ymax = -0x7fff;
}

}  // namespace

void miSpanGroupInit(SpanGroupRecord* group) {
  *group = {};
  // ymin above ymax marks a group without rows, and any 16-bit scanline added narrows it properly.
  group->ymin = 0x7fff;
  group->ymax = -0x7fff;
}

// Copies the runs to the end of the group and always consumes the caller's arrays, even when
// memory runs out and the piece is lost. The spans must be in ascending y. A given `other` becomes
// the rival, against which the group is resolved before it is drawn.
void miSpanGroupAdd(SpanGroupRecord* group, SpanGroupRecord* other, Spans* spans) {
  if (spans->count <= 0) {
    FreeSpans(spans);
    return;
  }
  if (group->count == group->capacity) {
    int64_t cap = 2 * static_cast<int64_t>(group->capacity) + 16;
    SpanGroupList* lists =
        cap > INT32_MAX ? nullptr : RasterResizeArray<SpanGroupList>(group->lists, static_cast<size_t>(cap));
    if (!lists) {
      FreeSpans(spans);
      return;
    }
    group->lists = lists;
    group->capacity = static_cast<int32_t>(cap);
  }
  if (!GrowRuns(group, spans->count)) {
    FreeSpans(spans);
    return;
  }
  std::memcpy(group->points + group->used, spans->points, sizeof(DDXPoint) * spans->count);
  std::memcpy(group->widths + group->used, spans->widths, sizeof(int32_t) * spans->count);
  int32_t seq = group->lastSequence;
  // Sequences are comparable across both groups: with the group at 4 and the other at 7, the new
  // list gets 8 and so wins over everything already in either.
  if (other && other->lastSequence > seq) seq = other->lastSequence;
  group->lastSequence = seq + 1;
  group->lists[group->count++] = {group->used, spans->count, seq + 1};
  group->used += spans->count;
  // The first and last run give the y bounds only because the list is sorted by y.
  int32_t firstY = spans->points[0].y;
  int32_t lastY = spans->points[spans->count - 1].y;
  if (firstY < group->ymin) group->ymin = firstY;
  if (lastY > group->ymax) group->ymax = lastY;
  if (other) {
    // Linked both ways, so whichever group is flushed first resolves the pair.
    group->rival = other;
    other->rival = group;
  }
  FreeSpans(spans);
}

// Takes the pixels of sub out of the lists already in the group; lists added later are not
// affected. Both sides must be in ascending y. The group's ymin and ymax stay as they were and
// still enclose what is left.
void miSpanGroupCutOut(SpanGroupRecord* group, const Spans* sub) {
  if (sub->count <= 0) return;
  int32_t subFirst = sub->points[0].y;
  int32_t subLast = sub->points[sub->count - 1].y;
  for (int li = 0; li < group->count; ++li) {
    SpanGroupList* list = &group->lists[li];
    if (list->count <= 0) continue;
    const DDXPoint* lp = group->points + list->first;
    // Lists whose rows lie wholly above or below sub need no copy.
    if (lp[0].y > subLast || lp[list->count - 1].y < subFirst) continue;
    // Cut a copy with room for every split, then put it back (at the end
    // of the run arrays when it grew).
    Spans s;
    // Each run of sub splits at most one run as long as the runs of a row do not overlap, so this
    // is enough for CutRow.
    int64_t room = static_cast<int64_t>(list->count) + sub->count;
    s.count = list->count;
    s.points = RasterArray<DDXPoint>(static_cast<size_t>(room));
    s.widths = RasterArray<int32_t>(static_cast<size_t>(room));
    if (!s.points || !s.widths) {
      FreeSpans(&s);
      continue;  // this list stays as it was
    }
    std::memcpy(s.points, lp, sizeof(DDXPoint) * list->count);
    std::memcpy(s.widths, group->widths + list->first, sizeof(int32_t) * list->count);
    int i = 0, j = 0;
    // Both lists are walked together by y, and only rows present in both are cut.
    while (i < s.count && j < sub->count) {
      int32_t y = sub->points[j].y;
      if (s.points[i].y < y) {
        ++i;
        continue;
      }
      if (s.points[i].y > y) {
        ++j;
        continue;
      }
      int rowEnd = i;
      while (rowEnd < s.count && s.points[rowEnd].y == y) ++rowEnd;
      for (; j < sub->count && sub->points[j].y == y; ++j)
        rowEnd = CutRow(&s, i, rowEnd, sub->points[j].x, sub->widths[j]);
      // Goes on after the row as CutRow left it, which may be longer or shorter than before.
      i = rowEnd;
    }
    // A longer list no longer fits its old place, where the next list's runs may follow. It moves
    // to the end, and its old slots stay unused until the group is emptied.
    if (s.count > list->count) {
      if (GrowRuns(group, s.count)) {
        list = &group->lists[li];
        list->first = group->used;
        group->used += s.count;
      } else {
        FreeSpans(&s);
        continue;
      }
    }
    std::memcpy(group->points + list->first, s.points, sizeof(DDXPoint) * s.count);
    std::memcpy(group->widths + list->first, s.widths, sizeof(int32_t) * s.count);
    // May become 0; such a list stays in the group but contributes no runs.
    list->count = s.count;
    FreeSpans(&s);
  }
}

// Shares out the pixels covered by both groups: the run with the highest sequence gets each
// stretch. Afterwards each group is one sorted list without overlaps. Returns false when memory
// ran out, with both groups emptied.
bool miSpanGroupResolve(SpanGroupRecord* a, SpanGroupRecord* b) {
  a->rival = b->rival = nullptr;
  // Without runs on one side there is nothing to share, and the other group keeps its lists as
  // they are.
  if (a->count == 0 || b->count == 0) return true;
  int64_t total = 0;
  for (SpanGroupRecord* g : {a, b})
    for (int i = 0; i < g->count; ++i) total += g->lists[i].count;
  // The limit keeps 2 * total, the size of the result arrays, within an int.
  bool ok = total < INT32_MAX / 2;
  auto* runs = ok ? RasterArray<TaggedRun>(static_cast<size_t>(total)) : nullptr;
  auto* ends = ok ? RasterArray<RunEnd>(static_cast<size_t>(total)) : nullptr;
  auto* heap = ok ? RasterArray<int32_t>(static_cast<size_t>(total)) : nullptr;
  // Marks runs whose end the sweep has passed. They leave the heap only when they reach the root,
  // which saves searching for them.
  auto* dead = ok ? static_cast<uint8_t*>(RasterZeroed(static_cast<size_t>(total), 1)) : nullptr;
  ok = runs && ends && heap && dead;
  Spans out[2];
  for (Spans& o : out) {
    o.count = 0;
    // Every run edge splits the result at most once.
    o.points = ok ? RasterArray<DDXPoint>(static_cast<size_t>(2 * total)) : nullptr;
    o.widths = ok ? RasterArray<int32_t>(static_cast<size_t>(2 * total)) : nullptr;
    ok = ok && o.points && o.widths;
  }
  if (ok) {
    int64_t n = 0;
    int32_t tag = 0;
    for (SpanGroupRecord* g : {a, b}) {
      for (int i = 0; i < g->count; ++i) {
        const SpanGroupList& l = g->lists[i];
        for (int j = 0; j < l.count; ++j) {
          const DDXPoint& p = g->points[l.first + j];
          runs[n++] = {p.y, p.x, p.x + g->widths[l.first + j], l.sequence, tag};
        }
      }
      ++tag;
    }
    std::sort(runs, runs + n,
              [](const TaggedRun& p, const TaggedRun& q) { return p.y != q.y ? p.y < q.y : p.x1 < q.x1; });
    for (int64_t i = 0; i < n;) {
      int64_t j = i;
      while (j < n && runs[j].y == runs[i].y) ++j;
      // Sweep the row: between consecutive run edges the latest run
      // covering the stretch owns it.
      int k = static_cast<int>(j - i);
      for (int e = 0; e < k; ++e) ends[e] = {runs[i + e].x2, static_cast<int32_t>(i + e)};
      std::sort(ends, ends + k, [](const RunEnd& p, const RunEnd& q) { return p.x < q.x; });
      int hn = 0;
      int64_t si = i;
      int ei = 0;
      int32_t curX = runs[i].x1;
      while (si < j || ei < k) {
        int32_t nextX = ei < k ? ends[ei].x : INT32_MAX;
        // Goes to the nearest start or end, so the set of covering runs does not change between
        // curX and nextX.
        if (si < j && runs[si].x1 < nextX) nextX = runs[si].x1;
        while (hn > 0 && dead[heap[0]]) HeapPop(heap, &hn, runs);
        // The latest live run owns the stretch. With [0, 10) of sequence 1 in a and [4, 6) of
        // sequence 2 in b, a gets [0, 4) and [6, 10), and b gets [4, 6).
        if (hn > 0 && nextX > curX) EmitRun(&out[runs[heap[0]].tag], runs[i].y, curX, nextX);
        while (ei < k && ends[ei].x == nextX) dead[ends[ei++].index] = 1;
        // Starts are taken after the stretch is emitted, so a new run owns pixels only from its
        // own x on.
        while (si < j && runs[si].x1 == nextX) {
          if (runs[si].x2 > runs[si].x1) HeapPush(heap, &hn, runs, static_cast<int32_t>(si));
          ++si;
        }
        curX = nextX;
      }
      i = j;
    }
  }
  XallocFree(runs);
  XallocFree(ends);
  XallocFree(heap);
  XallocFree(dead);
  // Partly resolved groups would draw pixels twice or with the wrong owner, so both are dropped.
  if (!ok) {
    for (Spans& o : out) FreeSpans(&o);
    Empty(a);
    Empty(b);
    return false;
  }
  // The groups take over the result arrays and release their old ones, so out must not be freed
  // here.
  SetSingleList(a, &out[0], 2 * total);
  SetSingleList(b, &out[1], 2 * total);
  return true;
}

// Gives the storage back. With capacity and room at 0, a later miSpanGroupAdd allocates afresh.
void miSpanGroupRelease(SpanGroupRecord* group) {
  XallocFree(group->lists);
  XallocFree(group->points);
  XallocFree(group->widths);
  group->lists = nullptr;
  group->points = nullptr;
  group->widths = nullptr;
  group->capacity = 0;
  group->room = 0;
  Empty(group);
}

// Forgets the runs without drawing them but keeps the storage for the next pieces.
void miSpanGroupDropLists(SpanGroupRecord* group) { Empty(group); }

void miSpanSortByX(DDXPoint* points, int32_t* widths, int n) {
  // The part after the pivot that is smaller is sorted by recursion and the
  // larger one by the loop, so the depth stays logarithmic for any input.
  while (n > 8) {
    int m = n / 2;
    if (points[0].x < points[m].x) ExchangeSpans(points, widths, 0, m);
    if (points[n - 1].x < points[m].x) ExchangeSpans(points, widths, m, n - 1);
    if (points[0].x < points[m].x) ExchangeSpans(points, widths, 0, m);
    // The pivot stays in slot 0 during the partition, where it also stops the downward scan; the
    // upward scan needs its own bound.
    int16_t pivot = points[0].x;
    int i = 0, j = n;
    for (;;) {
      do {
        ++i;
      } while (i < n && points[i].x < pivot);
      do {
        --j;
      } while (points[j].x > pivot);
      // Both scans also stop at values equal to the pivot, so rows with many equal x still split
      // into parts of similar size.
      if (i < j)
        ExchangeSpans(points, widths, i, j);
      else
        break;
    }
    // Slot j is the pivot's final place, so neither part includes it again.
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
  // Insertion sort finishes the last part of at most 8 runs.
  for (int i = 1; i < n; ++i) {
    if (points[i].x >= points[i - 1].x) continue;
    DDXPoint p = points[i];
    int32_t w = widths[i];
    // The search needs no bound: the run at i - 1 has a larger x, so it stops there at the latest.
    int k = 0;
    while (points[k].x <= p.x) ++k;
    std::memmove(points + k + 1, points + k, sizeof(DDXPoint) * (i - k));
    std::memmove(widths + k + 1, widths + k, sizeof(int32_t) * (i - k));
    points[k] = p;
    widths[k] = w;
  }
}

// Joins the runs of one row, already sorted by x, and returns how many remain. The output needs
// room for n runs, the case where none touch.
int miSpanMergeRow(const DDXPoint* points, const int32_t* widths, int n, DDXPoint* outPoints, int32_t* outWidths) {
  if (n <= 0) return 0;
  int16_t y = points[0].y;
  int out = 0;
  int64_t start = points[0].x;
  int64_t end = start + widths[0];
  for (int i = 1; i < n; ++i) {
    int64_t x = points[i].x;
    int64_t e = x + widths[i];
    // Runs that merely touch are joined too: [0, 4), [4, 6) and [8, 9) become [0, 6) and [8, 9).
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
  // Resolving also rewrites the rival, so the rival's later flush will not repaint these pixels.
  // On failure both groups are already empty.
  if (group->rival && group->rival->count > 0 && !miSpanGroupResolve(group, group->rival)) return;
  group->rival = nullptr;
  // A single list goes out as it is, without sorting or merging, so its runs must not overlap each
  // other.
  if (group->count == 1) {
    const SpanGroupList& l = group->lists[0];
    if (l.count > 0) gc->ops->FillSpans(drawable, gc, l.count, group->points + l.first, group->widths + l.first, 1);
    Empty(group);
    return;
  }
  if (group->ymin > group->ymax) {
    Empty(group);
    return;
  }
  // Every run goes to the bucket of its scanline (one array, laid out by
  // counting), each bucket is sorted by x and merged, and the whole goes to
  // one FillSpans. Nothing is drawn when memory runs out.
  int32_t ymin = group->ymin;
  int64_t nrows = static_cast<int64_t>(group->ymax) - ymin + 1;
  int64_t total = 0;
  for (int i = 0; i < group->count; ++i) total += group->lists[i].count;
  // One slot more than there are rows, since counts go in one place higher to turn into start
  // offsets.
  auto* start = static_cast<int64_t*>(RasterZeroed(static_cast<size_t>(nrows + 1), sizeof(int64_t)));
  auto* bucketPoints = RasterArray<DDXPoint>(static_cast<size_t>(total));
  auto* bucketWidths = RasterArray<int32_t>(static_cast<size_t>(total));
  auto* outPoints = RasterArray<DDXPoint>(static_cast<size_t>(total));
  auto* outWidths = RasterArray<int32_t>(static_cast<size_t>(total));
  if (start && bucketPoints && bucketWidths && outPoints && outWidths && total > 0 && total <= INT32_MAX) {
    for (int i = 0; i < group->count; ++i) {
      const SpanGroupList& l = group->lists[i];
      for (int j = 0; j < l.count; ++j) {
        int32_t y = group->points[l.first + j].y;
        if (y >= ymin && y <= group->ymax) start[y - ymin + 1]++;
      }
    }
    // Running sums turn counts into offsets: rows with 2, 1 and 3 runs give 0, 2, 3, 6.
    for (int64_t r = 0; r < nrows; ++r) start[r + 1] += start[r];
    int64_t kept = start[nrows];
    for (int i = 0; i < group->count; ++i) {
      const SpanGroupList& l = group->lists[i];
      for (int j = 0; j < l.count; ++j) {
        const DDXPoint& p = group->points[l.first + j];
        // The same test as in the counting pass; if they differed, a bucket would run into the
        // next one.
        if (p.y < ymin || p.y > group->ymax) continue;
        // Advancing the offset leaves each entry at the end of its row: 0, 2, 3 becomes 2, 3, 6.
        int64_t at = start[p.y - ymin]++;
        bucketPoints[at] = p;
        bucketWidths[at] = group->widths[l.first + j];
      }
    }
    // start[r] now holds the end of row r.
    int64_t out = 0, from = 0;
    for (int64_t r = 0; r < nrows; ++r) {
      int64_t to = start[r];
      int n = static_cast<int>(to - from);
      if (n == 1) {
        outPoints[out] = bucketPoints[from];
        outWidths[out] = bucketWidths[from];
        ++out;
      } else if (n > 1) {
        miSpanSortByX(bucketPoints + from, bucketWidths + from, n);
        // Merging only shrinks a row, so the output never needs more than total entries.
        out += miSpanMergeRow(bucketPoints + from, bucketWidths + from, n, outPoints + out, outWidths + out);
      }
      from = to;
    }
    // The merged rows follow each other in ascending y, which the last argument declares.
    if (kept > 0) gc->ops->FillSpans(drawable, gc, static_cast<int>(out), outPoints, outWidths, 1);
  }
  XallocFree(start);
  XallocFree(bucketPoints);
  XallocFree(bucketWidths);
  XallocFree(outPoints);
  XallocFree(outWidths);
  // Emptied even when nothing could be drawn, so the old runs do not turn up in the next drawing.
  Empty(group);
}
