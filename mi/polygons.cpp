// Polygon scan conversion. Convex outlines walk two sides at a time from
// the top; everything else goes through an edge table and an active edge
// list with the even-odd or winding rule. Each scanline is filled from a
// left side's x up to but not including the right side's x, from a side's
// top scanline to the one before its bottom.
#include "mi/polygons.h"

#include <algorithm>

#include "mi/raster_alloc.h"

namespace {

constexpr int kSpanBuffer = 200;

// Integer stepping of a side from (x0, top) to (x1, top + dy), dy > 0: the
// smallest integer not left of the side on each scanline.
struct SideStep {
  int32_t x, d, m, m1, incr1, incr2;
  int32_t x0, y0;  // where it starts
};

void InitSide(SideStep* s, int32_t x0, int32_t x1, int32_t dy, int32_t y0 = 0) {
  int32_t dx = x1 - x0;
  s->x = x0;
  s->x0 = x0;
  s->y0 = y0;
  s->m = dx / dy;
  if (dx < 0) {
    s->m1 = s->m - 1;
    s->incr1 = -2 * dx + 2 * dy * s->m1;
    s->incr2 = -2 * dx + 2 * dy * s->m;
    s->d = 2 * s->m * dy - 2 * dx - 2 * dy;
  } else {
    s->m1 = s->m + 1;
    s->incr1 = 2 * dx - 2 * dy * s->m1;
    s->incr2 = 2 * dx - 2 * dy * s->m;
    s->d = -2 * s->m * dy + 2 * dx;
  }
}

template <typename T>
void StepSide(T* s) {
  if (s->m1 > 0) {
    if (s->d > 0) {
      s->x += s->m1;
      s->d += s->incr1;
    } else {
      s->x += s->m;
      s->d += s->incr2;
    }
  } else {
    if (s->d >= 0) {
      s->x += s->m1;
      s->d += s->incr1;
    } else {
      s->x += s->m;
      s->d += s->incr2;
    }
  }
}

// Puts a side, still at its start (x0, top), on the scanline k rows below:
// the x of the k-th step and the error term that follows it. With
// dy = (incr2 - incr1) / 2 and r = incr2 / 2 (|dx| mod dy), k steps add
// ceil(k r / dy) (dx >= 0) or floor(k r / dy) (dx < 0) to k whole steps.
template <typename T>
void AdvanceFromStart(T* s, int32_t x0, int64_t k) {
  if (k <= 0) return;
  int64_t dy = (static_cast<int64_t>(s->incr2) - s->incr1) / 2;
  int64_t r = s->incr2 / 2;
  if (dy <= 0) return;
  int64_t kr = k * r;
  if (s->m1 > s->m) {  // dx >= 0
    int64_t c = (kr + dy - 1) / dy;
    s->x = static_cast<int32_t>(x0 + k * s->m + c);
    s->d = static_cast<int32_t>(2 * r - 2 * (c * dy - kr));
  } else {
    s->x = static_cast<int32_t>(x0 + k * s->m - kr / dy);
    s->d = static_cast<int32_t>(2 * r - 2 * dy + 2 * (kr % dy));
  }
}

// The scanlines of FillSpans coordinates that can show: the drawable's.
void VisibleRows(const DrawableRecord* drawable, const GCRecord* gc, int64_t* top, int64_t* end) {
  *top = gc->miTranslate ? drawable->y : 0;
  *end = *top + drawable->height;
}

struct SpanBuffer {
  DDXPoint points[kSpanBuffer];
  int32_t widths[kSpanBuffer];
  int n;
};

void AddSpan(DrawableRecord* drawable, GCRecord* gc, SpanBuffer* b, int32_t x, int32_t y, int32_t width) {
  b->points[b->n].x = static_cast<int16_t>(x);
  b->points[b->n].y = static_cast<int16_t>(y);
  b->widths[b->n] = width;
  if (++b->n == kSpanBuffer) {
    gc->ops->FillSpans(drawable, gc, b->n, b->points, b->widths, 1);
    b->n = 0;
  }
}

// Steps a side to the next scanline, or takes it out of the active list on
// its last one; true when it was taken out.
bool EvaluateEdge(ScanEdge* e, int32_t y) {
  if (e->ymax == y) {
    e->back->next = e->next;
    if (e->next) e->next->back = e->back;
    return true;
  }
  StepSide(e);
  return false;
}

}  // namespace

int miPolygonYRange(const DDXPoint* points, int count, int32_t* ymin, int32_t* ymax) {
  int imin = 0;
  int32_t lo = points[0].y, hi = points[0].y;
  for (int i = 1; i < count; ++i) {
    if (points[i].y < lo) {
      lo = points[i].y;
      imin = i;
    }
    if (points[i].y > hi) hi = points[i].y;
  }
  *ymin = lo;
  *ymax = hi;
  return imin;
}

int miFillConvexPolygon(DrawableRecord* drawable, GCRecord* gc, int count, DDXPoint* points) {
  if (count < 3 || !points) return 1;
  int32_t ymin, ymax;
  int imin = miPolygonYRange(points, count, &ymin, &ymax);
  if (ymin == ymax) return 1;  // no scanline lies inside
  int64_t visibleTop, visibleEnd;
  VisibleRows(drawable, gc, &visibleTop, &visibleEnd);
  size_t nspans = static_cast<size_t>(ymax - ymin) + 1;
  if (visibleEnd - visibleTop < static_cast<int64_t>(nspans)) nspans = static_cast<size_t>(visibleEnd - visibleTop) + 1;
  auto* pts = RasterArray<DDXPoint>(nspans);
  auto* widths = RasterArray<int32_t>(nspans);
  if (!pts || !widths) {
    XallocFree(pts);
    XallocFree(widths);
    return 0;
  }
  SideStep left = {}, right = {};
  int nextleft = imin, nextright = imin;
  int32_t y = ymin;
  int n = 0;
  bool convex = true;
  while (y != ymax) {
    for (int guard = 0; points[nextleft].y == y && guard < count; ++guard) {
      int l = nextleft;
      nextleft = l + 1 >= count ? 0 : l + 1;
      if (points[l].y != points[nextleft].y)
        InitSide(&left, points[l].x, points[nextleft].x, points[nextleft].y - points[l].y, points[l].y);
    }
    for (int guard = 0; points[nextright].y == y && guard < count; ++guard) {
      int r = nextright;
      nextright = r - 1 < 0 ? count - 1 : r - 1;
      if (points[r].y != points[nextright].y)
        InitSide(&right, points[r].x, points[nextright].x, points[nextright].y - points[r].y, points[r].y);
    }
    int32_t bottom = points[nextleft].y < points[nextright].y ? points[nextleft].y : points[nextright].y;
    int32_t i = bottom - y;
    if (i <= 0) {
      // A side that ends above the current scanline: not convex.
      convex = false;
      break;
    }
    if (y < visibleTop) {
      // Rows above the drawable: the sides jump to the first one that shows.
      int32_t skip = visibleTop - y < i ? static_cast<int32_t>(visibleTop - y) : i;
      y += skip;
      i -= skip;
      AdvanceFromStart(&left, left.x0, y - left.y0);
      AdvanceFromStart(&right, right.x0, y - right.y0);
      if (i == 0) continue;
    }
    // Rows below the drawable are passed over; the walk goes on only to
    // find out whether the outline is convex at all.
    int32_t hidden = y + static_cast<int64_t>(i) > visibleEnd ? static_cast<int32_t>(y + i - visibleEnd) : 0;
    if (hidden > i) hidden = i;
    i -= hidden;
    while (i-- > 0) {
      int32_t xl = left.x, xr = right.x;
      pts[n].x = static_cast<int16_t>(xl < xr ? xl : xr);
      pts[n].y = static_cast<int16_t>(y);
      widths[n] = xr > xl ? xr - xl : xl - xr;
      ++n;
      ++y;
      StepSide(&left);
      StepSide(&right);
    }
    y += hidden;
  }
  if (convex && n > 0) gc->ops->FillSpans(drawable, gc, n, pts, widths, 1);
  XallocFree(pts);
  XallocFree(widths);
  return 1;
}

int miBuildScanEdgeTable(int count, const DDXPoint* points, ScanEdgeTable* table, ScanEdge* activeHead,
                         ScanEdge* edges) {
  *activeHead = {};
  activeHead->x = -32767;
  table->ymax = -32767;
  table->ymin = 32767;
  table->count = 0;
  table->sorted = nullptr;
  if (count < 2) return 1;
  table->sorted = RasterArray<ScanEdge*>(static_cast<size_t>(count));
  if (!table->sorted) return 0;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const DDXPoint& pt = points[i];
    const DDXPoint& prev = points[i == 0 ? count - 1 : i - 1];
    const DDXPoint* top;
    const DDXPoint* bottom;
    int32_t downward;
    if (prev.y > pt.y) {
      top = &pt;
      bottom = &prev;
      downward = 0;
    } else {
      top = &prev;
      bottom = &pt;
      downward = 1;
    }
    if (top->y == bottom->y) continue;
    ScanEdge* e = &edges[n];
    *e = {};
    e->ymax = bottom->y - 1;
    e->ystart = top->y;
    e->downward = downward;
    SideStep s;
    InitSide(&s, top->x, bottom->x, bottom->y - top->y);
    e->x = s.x;
    e->d = s.d;
    e->m = s.m;
    e->m1 = s.m1;
    e->incr1 = s.incr1;
    e->incr2 = s.incr2;
    table->sorted[n++] = e;
    if (prev.y > table->ymax) table->ymax = prev.y;
    if (prev.y < table->ymin) table->ymin = prev.y;
  }
  // By first scanline, then x; among equal x the side added later comes
  // first (each side goes in front of the first one not left of it).
  std::sort(table->sorted, table->sorted + n, [](const ScanEdge* a, const ScanEdge* b) {
    if (a->ystart != b->ystart) return a->ystart < b->ystart;
    if (a->x != b->x) return a->x < b->x;
    return a > b;
  });
  table->count = n;
  return 1;
}

void miMergeActiveEdges(ScanEdge* activeHead, ScanEdge** edges, int n) {
  // The new sides come sorted, so each search goes on from the last one.
  ScanEdge* prev = activeHead;
  for (int i = 0; i < n; ++i) {
    ScanEdge* e = edges[i];
    while (prev->next && prev->next->x < e->x) prev = prev->next;
    e->next = prev->next;
    e->back = prev;
    if (prev->next) prev->next->back = e;
    prev->next = e;
    prev = e->back;
  }
}

bool miResortActiveEdges(ScanEdge* activeHead) {
  bool changed = false;
  ScanEdge* p = activeHead->next;
  while (p) {
    ScanEdge* next = p->next;
    ScanEdge* q = p->back;
    while (q != activeHead && q->x > p->x) q = q->back;
    if (q != p->back) {
      p->back->next = p->next;
      if (p->next) p->next->back = p->back;
      p->next = q->next;
      p->back = q;
      q->next->back = p;
      q->next = p;
      changed = true;
    }
    p = next;
  }
  return changed;
}

void miLinkWindingEdges(ScanEdge* activeHead) {
  ScanEdge* linked = activeHead;
  int count = 0;
  bool inside = true;
  for (ScanEdge* p = activeHead->next; p; p = p->next) {
    count += p->downward ? 1 : -1;
    if ((inside && count != 0) || (!inside && count == 0)) {
      linked->nextWinding = p;
      linked = p;
      inside = !inside;
    }
  }
  linked->nextWinding = nullptr;
}

int miFillComplexPolygon(DrawableRecord* drawable, GCRecord* gc, int count, DDXPoint* points) {
  if (count < 3 || !points) return 1;
  auto* edges = RasterArray<ScanEdge>(static_cast<size_t>(count));
  if (!edges) return 0;
  ScanEdgeTable table;
  ScanEdge head;
  if (!miBuildScanEdgeTable(count, points, &table, &head, edges)) {
    XallocFree(edges);
    return 0;
  }
  bool winding = gc->fillRule == WindingRule;
  SpanBuffer buf;
  buf.n = 0;
  int k = 0;
  int32_t y = table.ymin;
  if (table.count > 0 && table.sorted[0]->ystart < y) y = table.sorted[0]->ystart;
  int64_t visibleTop, visibleEnd;
  VisibleRows(drawable, gc, &visibleTop, &visibleEnd);
  if (y < visibleTop && table.ymax > visibleTop) {
    // Rows above the drawable: the sides that reach into it start there,
    // moved down at once, the others never become active.
    int k2 = 0, alive = 0;
    while (k2 < table.count && table.sorted[k2]->ystart < visibleTop) {
      ScanEdge* e = table.sorted[k2++];
      if (e->ymax < visibleTop) continue;
      AdvanceFromStart(e, e->x, visibleTop - e->ystart);
      table.sorted[alive++] = e;
    }
    std::stable_sort(table.sorted, table.sorted + alive,
                     [](const ScanEdge* a, const ScanEdge* b) { return a->x < b->x; });
    miMergeActiveEdges(&head, table.sorted, alive);
    k = k2;
    y = static_cast<int32_t>(visibleTop);
    if (winding) miLinkWindingEdges(&head);
  }
  int32_t yEnd = table.ymax < visibleEnd ? table.ymax : static_cast<int32_t>(visibleEnd);
  for (; y < yEnd; ++y) {
    if (k < table.count && table.sorted[k]->ystart == y) {
      int k2 = k;
      while (k2 < table.count && table.sorted[k2]->ystart == y) ++k2;
      miMergeActiveEdges(&head, table.sorted + k, k2 - k);
      k = k2;
      if (winding) miLinkWindingEdges(&head);
    }
    if (!winding) {
      ScanEdge* p = head.next;
      while (p) {
        ScanEdge* q = p->next;
        if (!q) {
          EvaluateEdge(p, y);
          break;
        }
        AddSpan(drawable, gc, &buf, p->x, y, q->x - p->x);
        ScanEdge* next = q->next;
        EvaluateEdge(p, y);
        EvaluateEdge(q, y);
        p = next;
      }
      miResortActiveEdges(&head);
    } else {
      bool removed = false;
      ScanEdge* p = head.next;
      ScanEdge* marker = p;
      while (p) {
        if (p == marker) {
          ScanEdge* exitEdge = p->nextWinding;
          if (exitEdge) {
            AddSpan(drawable, gc, &buf, p->x, y, exitEdge->x - p->x);
            while (p && p != exitEdge) {
              ScanEdge* next = p->next;
              removed |= EvaluateEdge(p, y);
              p = next;
            }
            marker = exitEdge->nextWinding;
            if (!p) break;
          } else {
            marker = nullptr;
          }
        }
        ScanEdge* next = p->next;
        removed |= EvaluateEdge(p, y);
        p = next;
      }
      if (miResortActiveEdges(&head) || removed) miLinkWindingEdges(&head);
    }
  }
  gc->ops->FillSpans(drawable, gc, buf.n, buf.points, buf.widths, 1);
  XallocFree(table.sorted);
  XallocFree(edges);
  return 1;
}
