// Filled polygons: the exact scan converters, GDI Polygon with the GC's
// brush, and tiled polygons as a tiled box clipped to the polygon's GDI
// region, by the rendering choice of the polygon categories.
#include <algorithm>
#include <climits>

#include "core/os/xalloc.h"
#include "gdi/draw_helpers.h"
#include "mi/polygons.h"

using namespace sysdraw;

namespace {

// Fills polygons along three routes: the mi scan converters, GDI Polygon, or a tiled box clipped
// to the polygon's region. sysFillPolygonGDI and sysFillPolygonClipped choose by the GC's clip and
// brush mode. Each route converts the caller's points to absolute ones in place, so a list may go
// down one route only, and the choosers pass it on unconverted with its mode. Short lists share
// one static 32-bit buffer, so only one such copy may be in use at a time.
constexpr int kStaticPoints = 511;
POINT gPolygonPoints[kStaticPoints];

// 32-bit copies of the points: the static buffer up to 511 points, else an
// allocated array freed by the owner.
struct Points32 {
  POINT* p = nullptr;
  bool owned = false;
  explicit Points32(int n, const DDXPoint* pts) {
    if (n <= kStaticPoints) {
      p = gPolygonPoints;
    } else {
      p = XallocArray<POINT>(static_cast<size_t>(n));
      owned = p != nullptr;
    }
    // A failed allocation leaves p null; the users test it before drawing.
    if (p)
      for (int i = 0; i < n; ++i) p[i] = POINT{pts[i].x, pts[i].y};
  }
  ~Points32() {
    if (owned) XallocFree(p);
  }
  // A copy would free the allocated array a second time.
  Points32(const Points32&) = delete;
  Points32& operator=(const Points32&) = delete;
};

int FillModeOf(const GCRecord* gc) { return gc->fillRule == WindingRule ? WINDING : ALTERNATE; }

// GDI Polygon with one brush or the two brushes of a two-pass fill.
void GdiPolygon(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  sysSetPolyFillMode(dc, FillModeOf(gc));
  sysSelectPen(dc, nullptr);
  // The viewport supplies the drawable's origin, so the points stay relative to the drawable;
  // adding the origin to them as well would shift the polygon twice.
  sysSetViewportOrg(dc, d->x, d->y);
  MakeAbsolute(mode, n, points);
  Points32 pts(n, points);
  if (!pts.p) return;
  if ((priv->modeWord & kModeBrushMask) == kBrushTwo) {
    if (priv->passBrush1) sysSelectBrush(dc, priv->passBrush1, gc, d);
    sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
    Polygon(dc->hdc, pts.p, n);
    if (priv->passBrush2) sysSelectBrush(dc, priv->passBrush2, gc, d);
    sysSetRop2(dc, RopTwoTable[priv->alu2 & 15]);
    Polygon(dc->hdc, pts.p, n);
  } else {
    if (priv->fillBrush) sysSelectBrush(dc, priv->fillBrush, gc, d);
    sysSetRop2(dc, RopTwoTable[priv->fillAlu & 15]);
    Polygon(dc->hdc, pts.p, n);
  }
  // fillAlu or alu2 may differ from alu, so the DC is left with alu's ROP2 whichever branch ran.
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
}

}  // namespace

void sysFillPolygonDispatch(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  // The points also take on the drawable's origin here. In CoordModePrevious only the first point
  // adds it and the running sum carries it on: with the drawable at (10, 20), points (1, 1) and
  // (2, 0) become (11, 21) and (13, 21).
  if (gc->miTranslate) {
    int16_t ox = d->x, oy = d->y;
    for (int i = 0; i < n; ++i) {
      if (mode == CoordModePrevious && i > 0) {
        points[i].x = static_cast<int16_t>(points[i].x + points[i - 1].x);
        points[i].y = static_cast<int16_t>(points[i].y + points[i - 1].y);
      } else {
        points[i].x = static_cast<int16_t>(points[i].x + ox);
        points[i].y = static_cast<int16_t>(points[i].y + oy);
      }
    }
  } else {
    MakeAbsolute(mode, n, points);
  }
  if (shape == Convex)
    miFillConvexPolygon(d, gc, n, points);
  else
    miFillComplexPolygon(d, gc, n, points);
}

// GDI's clip region of a clip this complex is a simplified one.
static bool ComplexClip(GCRecord* gc) { return sysGCPrivate(gc)->modeWord & kModeComplexClip; }

void sysFillPolygonGDI(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (ComplexClip(gc)) {
    sysFillPolygonDispatch(d, gc, shape, mode, n, points);
    return;
  }
  if ((priv->modeWord & kModeBrushMask) != kBrushOne) {
    sysFillPolygonClipped(d, gc, shape, mode, n, points);
    return;
  }
  if (n % 2 == 0) {
    sysFillPolygonDispatch(d, gc, shape, mode, n, points);
    return;
  }
  GdiPolygon(d, gc, mode, n, points);
}

void sysFillPolygonClipped(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (ComplexClip(gc)) {
    sysFillPolygonDispatch(d, gc, shape, mode, n, points);
    return;
  }
  uint32_t brushMode = priv->modeWord & kModeBrushMask;
  if (brushMode == kBrushOne || brushMode == kBrushTwo) {
    GdiPolygon(d, gc, mode, n, points);
    return;
  }
  // Only fills with neither one nor two brushes get here. sysFillPolygonTiled resolves the mode
  // itself, so the points go in unconverted.
  if (CategoryMode(kOptBigPolygons) == kChoiceWindows) {
    DCState* dc = sysDrawTarget(d, gc);
    if (dc) sysFillPolygonTiled(dc, gc, points, n, d, FillModeOf(gc), mode);
    return;
  }
  sysFillPolygonDispatch(d, gc, shape, mode, n, points);
}

void sysFillPolygonTiled(DCState* dc, GCRecord* gc, DDXPoint* points, int n, DrawableRecord* d, int fillMode,
                         int mode) {
  if (n <= 0) return;
  int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
  for (int i = 0; i < n; ++i) {
    if (mode == CoordModePrevious && i > 0) {
      points[i].x = static_cast<int16_t>(points[i].x + points[i - 1].x);
      points[i].y = static_cast<int16_t>(points[i].y + points[i - 1].y);
    } else {
      points[i].x = static_cast<int16_t>(points[i].x + d->x);
      points[i].y = static_cast<int16_t>(points[i].y + d->y);
    }
    minX = std::min<int64_t>(minX, points[i].x), maxX = std::max<int64_t>(maxX, points[i].x);
    minY = std::min<int64_t>(minY, points[i].y), maxY = std::max<int64_t>(maxY, points[i].y);
  }
  Points32 pts(n, points);
  if (!pts.p) return;
  // The points already include the drawable's origin, so the viewport must not add it again.
  sysSetViewportOrg(dc, 0, 0);
  HRGN rgn = sysPolygonClipRegion(dc, RGN_AND, pts.p, n, fillMode);
  // Without the polygon's region the box must not be filled unclipped.
  if (!rgn) return;
  HRGN previous = dc->clipRgn;
  if (sysSelectClipRgn(dc, rgn)) {
    // A polygon region leaves out its right and bottom edges, so the plain difference is the
    // width: x from 10 to 30 gives 20, pixels 10 to 29. A flat polygon gives zero and draws
    // nothing.
    xRectangle box{static_cast<int16_t>(minX), static_cast<int16_t>(minY),
                   static_cast<uint16_t>(std::min<int64_t>(maxX - minX, 65535)),
                   static_cast<uint16_t>(std::min<int64_t>(maxY - minY, 65535))};
    if (box.width && box.height) sysFillTiledRects(dc, gc, &box, 1, d);
    sysSelectClipRgn(dc, previous);
  }
  DeleteObject(rgn);
}

// The caller owns the returned region and must delete it; null means it could not be created.
HRGN sysPolygonClipRegion(DCState* dc, int combineMode, const POINT* points, int n, int fillMode) {
  HRGN rgn = CreatePolygonRgn(points, n, fillMode);
  if (!rgn) return nullptr;
  if (dc->host) {
    int dx = 0, dy = 0;
    sysDeviceOffset(dc, &dx, &dy);
    // The shift comes before the combining because dc->clipRgn is used as it stands. An offset of
    // (8, 30) moves (100, 100) to (92, 70).
    OffsetRgn(rgn, -dx, -dy);
  }
  // Bit 0x8000 keeps the polygon's region alone; the low 15 bits are the CombineRgn mode.
  if (!(combineMode & 0x8000) && dc->clipRgn) CombineRgn(rgn, rgn, dc->clipRgn, combineMode & 0x7FFF);
  return rgn;
}
