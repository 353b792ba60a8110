// Wide ellipse outlines as row tables, and their cache.
#include "mi/ellipse_span_cache.h"

#include <cmath>
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/resource.h"
#include "mi/arc_common.h"
#include "mi/raster_alloc.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kEpsilon = 1e-06;
// Taller ellipses are computed every time: their tables are large and rare.
constexpr int kMaxCachedHeight = 1500;

// The cache: its entries, the clock of their stamps, the last hit and the
// resource type that owns it (0 until the first miss).
struct EllipseSpanCache {
  EllipseCacheEntry entries[kEllipseCacheSize];
  uint32_t clock;
  EllipseCacheEntry* lastHit;
  ResourceType type;
};
EllipseSpanCache gSpanCache = {{}, 0, &gSpanCache.entries[0], 0};
EllipseCacheEntry gTemporary;
int gHoldDepth = 0;
EllipseCacheEntry gHeld;

EllipseSpanData* AllocSpanData(int32_t k) {
  size_t rows = static_cast<size_t>(k) + 2;
  auto* sd = static_cast<EllipseSpanData*>(RasterAlloc(sizeof(EllipseSpanData) + rows * sizeof(EllipseSpanRow)));
  if (!sd) return nullptr;
  sd->rows = reinterpret_cast<EllipseSpanRow*>(sd + 1);
  sd->k = k;
  return sd;
}

// The cache is a resource of the server's own client, so that it is emptied
// whenever the server frees that client's resources (at reset).
// Without a server client (yet) nothing can own it; the next miss retries.
void RegisterCacheResource() {
  if (!clientTable[0].buckets) return;
  gSpanCache.type = RegisterResourceType(FreeEllipseSpanCache);
  if (gSpanCache.type) AddResource(FakeClientID(0), gSpanCache.type, nullptr);
}

// Midpoint set-up of one circle of diameter s for the rows of a circle of
// diameter d (whose parity fixes the centre).
void CircleSetup(int32_t s, int32_t d, int32_t* y, int32_t* dy, int32_t* inc, int32_t* e) {
  *y = s >> 1;
  *dy = *y * 8;
  if (!(d & 1)) {
    *y += 1;
    *dy += 4;
    *inc = -4;
    *e = (s & 1) ? -(*y * 4) - 3 : -(*y * 8);
  } else {
    *inc = 0;
    *e = (s & 1) ? -1 : -(*y * 4) - 2;
  }
}

inline void CircleRowStep(int32_t* e, int32_t* dy, int32_t* x, int32_t* inc) {
  *e += *dy;
  while (*e >= 0) {
    *x += 1;
    *inc -= 8;
    *e += *inc;
  }
  *dy -= 8;
}

// Writes one row entry from the outer and inner x; true for a two-span row.
bool FormEllipseRow(EllipseSpanRow* row, double xb, double xo, double xi) {
  row->lx = ArcCeil(xb - xo);
  if (xi > 0) {
    row->lw = ArcCeil(xb - xi) - row->lx;
    row->rx = ArcCeil(xb + xi);
    row->rw = ArcCeil(xb + xo) - row->rx;
    return true;
  }
  row->lw = ArcCeil(xb + xo) - row->lx;
  row->rx = ArcCeil(xb + xi);
  row->rw = -ArcCeil(xb - xi);
  return false;
}

}  // namespace

double cosDegrees(double a) {
  if (!std::isfinite(a)) return 1.0;
  double q = a / 90.0;
  if (q == std::floor(q) && std::fabs(q) < 9.0e15) {
    int64_t n = static_cast<int64_t>(q) % 4;
    if (n < 0) n += 4;
    static constexpr double kValues[4] = {1.0, 0.0, -1.0, 0.0};
    return kValues[n];
  }
  return std::cos(a * kDegreesToRadians);
}

double sinDegrees(double a) {
  if (!std::isfinite(a)) return 0.0;
  double q = a / 90.0;
  if (q == std::floor(q) && std::fabs(q) < 9.0e15) {
    int64_t n = static_cast<int64_t>(q) % 4;
    if (n < 0) n += 4;
    static constexpr double kValues[4] = {0.0, 1.0, 0.0, -1.0};
    return kValues[n];
  }
  return std::sin(a * kDegreesToRadians);
}

double guardedCubeRoot(double x) {
  if (!std::isfinite(x)) return 0.0;
  if (x < 0) return -std::pow(-x, 0.3333333333333333);
  return std::pow(x, 0.3333333333333333);
}

void EllipseOutlineTermsInit(EllipseOutlineTerms* t, double w, double h, double r) {
  t->h = h;
  t->w = w;
  t->r = r;
  t->hs = h * h;
  t->K = r * r;
  t->wh = w * w - t->hs;
  t->nk = r * w;
  t->hf = t->hs * t->hs;
  // A circle has no use for them (and wh is 0).
  if (t->wh != 0) {
    t->vk = t->nk * t->hs / (2.0 * t->wh);
    t->nk2 = (t->hf - t->nk * t->nk) / t->wh;
    t->fk = t->hf / t->wh;
  } else {
    t->vk = t->nk2 = t->fk = 0;
  }
}

bool EllipseRowSolve(const EllipseOutlineTerms* t, double y, EllipseRowRoots* out) {
  double n = t->vk * y;
  double b = (y * y + t->nk2) / 6.0;
  double b3 = b * b * b;
  double d = n * n + b3;
  double disc = d + b3;
  double c;
  // At disc = 0 the two forms give the same root, but the outline's top
  // (a double root) is then an inner point: the trigonometric form, which
  // says so, also takes the rows where rounding leaves disc just above 0.
  if (disc > 1e-9 * std::fabs(b3)) {
    double s = n * std::sqrt(disc);
    c = b + guardedCubeRoot(d + s) + guardedCubeRoot(d - s);
    out->flip = 0;
  } else {
    double tt, q;
    if ((b < 0) == (d < 0)) {
      tt = -b;
      q = -b3;
    } else {
      tt = b;
      q = b3;
    }
    if (q == 0) return false;
    double ratio = -d / q;
    // Rounding can carry the ratio just past +/-1.
    if (ratio > 1) ratio = 1;
    if (ratio < -1) ratio = -1;
    c = b - 2 * tt * std::cos(std::acos(ratio) / 3.0);
    out->flip = ((n < 0) == (c < 0)) ? 2 : 1;
  }
  out->c = c;
  // A row without a real solution has no roots; its caller keeps what it has.
  if (!std::isfinite(c) || !ArcSqrt(2 * c - t->nk2, &out->a) || out->a == 0) return false;
  out->e = (t->fk - c) * y / out->a;
  return std::isfinite(out->e);
}

const EllipseCacheEntry* EllipseSpanCacheEntries() { return gSpanCache.entries; }
uint32_t EllipseSpanCacheClock() { return gSpanCache.clock; }

int FreeEllipseSpanCache(void* value, uint32_t id) {
  for (auto& e : gSpanCache.entries) {
    XallocFree(e.spdata);
    e.spdata = nullptr;
    e.stamp = 0;
    e.lineWidth = 0;
  }
  gSpanCache.clock = 0;
  gSpanCache.lastHit = &gSpanCache.entries[0];
  if (id) gSpanCache.type = 0;
  return Success;
}

EllipseSpanData* GetEllipseSpans(int lw, const xArc* arc, bool* mustFree) {
  if (lw <= 0) lw = 1;
  if (lw > 65535) lw = 65535;
  *mustFree = false;
  EllipseCacheEntry* chosen;
  if (arc->height > kMaxCachedHeight) {
    if (gHoldDepth > 0 && gHeld.spdata && gHeld.lineWidth == lw && gHeld.width == arc->width &&
        gHeld.height == arc->height)
      return gHeld.spdata;
    chosen = &gTemporary;
    chosen->spdata = nullptr;
    *mustFree = true;
  } else {
    EllipseCacheEntry* c = gSpanCache.lastHit;
    if (c->lineWidth == lw && c->width == arc->width && c->height == arc->height && c->spdata) {
      c->stamp = ++gSpanCache.clock;
      return c->spdata;
    }
    chosen = &gSpanCache.entries[0];
    for (auto& e : gSpanCache.entries) {
      if (e.lineWidth == lw && e.width == arc->width && e.height == arc->height && e.spdata) {
        e.stamp = ++gSpanCache.clock;
        gSpanCache.lastHit = &e;
        return e.spdata;
      }
      if (e.stamp < chosen->stamp) chosen = &e;
    }
    if (!gSpanCache.type) RegisterCacheResource();
  }
  int32_t k = ((lw - 1) >> 1) + arc->height / 2;
  EllipseSpanData* sd = chosen->spdata;
  if (!sd || sd->k != k) {
    XallocFree(sd);
    chosen->spdata = sd = AllocSpanData(k);
    if (!sd) {
      chosen->stamp = 0;
      chosen->lineWidth = 0;
      return nullptr;
    }
  }
  sd->top = !(lw & 1) && !(arc->width & 1);
  sd->bot = !(arc->height & 1);
  chosen->lineWidth = static_cast<uint16_t>(lw);
  chosen->width = arc->width;
  chosen->height = arc->height;
  chosen->stamp = ++gSpanCache.clock;
  if (chosen != &gTemporary) gSpanCache.lastHit = chosen;
  if (arc->width == arc->height)
    ComputeCircleSpans(lw, arc, sd);
  else
    ComputeEllipseSpans(lw, arc, sd);
  if (chosen == &gTemporary) {
    chosen->spdata = nullptr;  // the caller owns it now, unless it is held
    if (gHoldDepth > 0) {
      XallocFree(gHeld.spdata);
      gHeld = *chosen;
      gHeld.spdata = sd;
      *mustFree = false;
    }
  }
  return sd;
}

void HoldLargeEllipseSpans() { gHoldDepth++; }

void ReleaseLargeEllipseSpans() {
  if (gHoldDepth > 0 && --gHoldDepth == 0) {
    XallocFree(gHeld.spdata);
    gHeld = EllipseCacheEntry{};
  }
}

void ComputeCircleSpans(int lw, const xArc* arc, EllipseSpanData* spdata) {
  const int32_t d = arc->width;
  const int32_t odd = d & 1;
  EllipseSpanRow* row = spdata->rows;
  int32_t y, dy, inc, e;
  CircleSetup(d + lw, d, &y, &dy, &inc, &e);
  int32_t iy = 0, idy = 0, iinc = 0, ie = 0, doinner;
  const int32_t inner = d - lw;
  if (inner < 1) {
    spdata->hole = 0;
    doinner = -y;
  } else {
    spdata->hole = spdata->top;
    CircleSetup(inner, d, &iy, &idy, &iinc, &ie);
    doinner = -lw;
  }
  spdata->count1 = -doinner - spdata->top;
  spdata->count2 = y + doinner;
  // The table has room for k + 2 rows; y never exceeds that.
  int32_t x = 0, ix = 0;
  for (int32_t n = y; n > 0; --n, ++row) {
    CircleRowStep(&e, &dy, &x, &inc);
    int32_t ow = (1 - odd) + 2 * x;
    if (e == inc && ow > 1) ow--;
    const int32_t lx = odd - x;
    doinner++;
    if (doinner < 1) {
      row->lx = lx;
      row->lw = ow;
      row->rx = 0;
      row->rw = lx + ow;
    } else {
      CircleRowStep(&ie, &idy, &ix, &iinc);
      int32_t iw = (1 - odd) + 2 * ix;
      if (ie == iinc && iw > 1) iw--;
      row->lx = lx;
      row->lw = x - ix;
      row->rx = iw - ix + odd;
      row->rw = ix - x - iw + ow;
    }
  }
  if (spdata->bot) {
    if (spdata->count2) {
      spdata->count2--;
    } else {
      EllipseSpanRow* last = row - 1;
      if (d < lw) {
        last->rx = last->rw = -((lw - d) >> 1);
      } else {
        last->rw = 0;
      }
      spdata->count1--;
    }
  }
}

void ComputeEllipseSpans(int lw, const xArc* arc, EllipseSpanData* spdata) {
  EllipseOutlineTerms t;
  EllipseOutlineTermsInit(&t, arc->width / 2.0, arc->height / 2.0, lw / 2.0);
  const double h = t.h, w = t.w;
  const double xb = (arc->width & 1) ? 0.5 : 0.0;
  EllipseSpanRow* row = spdata->rows;
  EllipseSpanRow* const rowEnd = spdata->rows + spdata->k + 2;
  if (spdata->top) {
    row->lx = 0;
    row->lw = 1;
    row->rx = 0;
    row->rw = 0;
    row++;
  }
  spdata->count1 = spdata->count2 = 0;
  spdata->hole = spdata->top &&
                 static_cast<int64_t>(lw) * arc->height <= static_cast<int64_t>(arc->width) * arc->width &&
                 lw < arc->height;
  // The outermost row is normally set by its outer root; if rounding loses
  // that root the row is left empty rather than guessed.
  double xo = 0;
  for (double y = ((lw - 1) >> 1) + h; y > 0 && row < rowEnd; y -= 1.0, ++row) {
    EllipseRowRoots rr;
    const bool solved = EllipseRowSolve(&t, y, &rr);
    const double a = rr.a, c = rr.c, e = rr.e;
    double xi = 0;
    // The outer (sign 1) or inner (sign -1) x of root z, when it has one.
    auto set = [&](double* dst, double z, double sign) {
      double wz, sz;
      if (ArcSqrt(1 - (z / h) * (z / h), &wz) && ArcSqrt(t.K - (y - z) * (y - z), &sz)) *dst = w * wz + sign * sz;
    };
    bool z1ok = false;
    double D1 = solved ? (y - a) * (y - a) - 4 * (e + c) : -1;
    if (D1 >= 0) {
      double z = (y - a + std::sqrt(D1)) / 2;
      if (z >= 0 && z < h + kEpsilon) {
        z1ok = true;
        if (z > h - kEpsilon) z = h;
        if (rr.flip == 2)
          set(&xi, z, -1);
        else
          set(&xo, z, 1);
      }
    }
    double D2 = (y + a) * (y + a) - 4 * (c - e);
    if (D2 < 0 && !z1ok) D2 = 0;
    if (solved && D2 >= 0) {
      double sq = std::sqrt(D2);
      double z = (y + a + sq) / 2;
      if (z < h + kEpsilon) {
        if (z > h - kEpsilon) z = h;
        set(&xi, z, -1);
      }
      z = (y + a - sq) / 2;
      if (z >= 0) {
        if (z > h - kEpsilon) z = h;
        if (rr.flip == 1)
          set(&xi, z, -1);
        else
          set(&xo, z, 1);
      }
    }
    if (FormEllipseRow(row, xb, xo, xi))
      spdata->count2++;
    else
      spdata->count1++;
  }
  if (spdata->bot && row < rowEnd) {
    double r = t.r;
    xo = w + r;
    double xi;
    if (r >= h && r <= w)
      xi = 0;
    else
      xi = w - r;
    double s1, s2;
    if (!(r >= h && r <= w) && t.nk2 < 0 && -t.nk2 < t.hs && ArcSqrt(1 + t.nk2 / t.hs, &s1) &&
        ArcSqrt(t.K + t.nk2, &s2))
      xi = std::fmin(w * s1 - s2, w - r);
    // The centre row is the entry after the counted rows.
    FormEllipseRow(row, xb, xo, xi);
  }
  if (spdata->hole && spdata->count1 > 0) {
    EllipseSpanRow* hr = &spdata->rows[spdata->count1];
    hr->lw = -hr->lx;
    hr->rx = 1;
    hr->rw = -hr->lx;
    spdata->count1--;
    spdata->count2++;
  }
}

void miFillWholeEllipse(DrawableRecord* drawable, GCRecord* gc, const xArc* arc) {
  int lw = gc->lineWidth ? gc->lineWidth : 1;
  bool mustFree;
  EllipseSpanData* sd = GetEllipseSpans(lw, arc, &mustFree);
  if (!sd) return;
  ArcSpanList spans{};
  int64_t n = 2 + 2 * int64_t{sd->count1} + 4 * int64_t{sd->count2} + 2;
  if (ArcSpanListInit(&spans, n, drawable, gc, 4)) {
    const int64_t xorg = arc->x + arc->width / 2 + ArcOriginX(drawable, gc);
    const int64_t yorgu = arc->y + arc->height / 2 + ArcOriginY(drawable, gc);
    const int64_t yorgl = yorgu + (arc->height & 1);
    const int64_t k = sd->k;
    const EllipseSpanRow* row = sd->rows;
    int64_t yu = yorgu - k, yl = yorgl + k;
    if (sd->top) {
      ArcSpanListAdd(&spans, xorg, yu - 1, 1);
      row++;
    }
    for (int32_t i = 0; i < sd->count1; ++i, ++row, ++yu, --yl) {
      ArcSpanListAdd(&spans, xorg + row->lx, yu, row->lw);
      ArcSpanListAdd(&spans, xorg + row->lx, yl, row->lw);
    }
    if (sd->hole) ArcSpanListAdd(&spans, xorg, yl, 1);
    for (int32_t i = 0; i < sd->count2; ++i, ++row, ++yu, --yl) {
      ArcSpanListAdd(&spans, xorg + row->lx, yu, row->lw);
      ArcSpanListAdd(&spans, xorg + row->rx, yu, row->rw);
      ArcSpanListAdd(&spans, xorg + row->lx, yl, row->lw);
      ArcSpanListAdd(&spans, xorg + row->rx, yl, row->rw);
    }
    if (sd->bot) {
      ArcSpanListAdd(&spans, xorg + row->lx, yu, row->lw);
      if (row->rw > 0) ArcSpanListAdd(&spans, xorg + row->rx, yu, row->rw);
    }
    ArcSpanListDraw(&spans, drawable, gc, 0);
  }
  ArcSpanListFree(&spans);
  if (mustFree) XallocFree(sd);
}
