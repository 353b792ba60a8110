// Arcs and filled arcs through the batch-drawing library, which traces them
// as the exact code does; what a pen or brush cannot draw (wide and dashed
// outlines, tiles and stipples through a pen) goes to the exact code.
//
// Filled arcs are not cached as window snapshots: a snapshot may be
// replayed only while the window still holds it and the function draws
// the same result twice, and then the replay is what the window already
// shows; any drawing since, or Xor-like functions, make the replay wrong.

#include "mi/arcs.h"
#include "gdi/device.h"
#include "gdi/draw_helpers.h"
#include "platform/batchdraw/thin_arc_trace.h"
#include "platform/batchdraw/batchdraw.h"
#include "platform/win32/windc.h"

using namespace sysdraw;

namespace {

void ExactArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  if (gc->lineWidth)
    miDrawArcs(d, gc, n, arcs);
  else
    miDrawThinArcs(d, gc, n, arcs);
}

// The pen draws the protocol's thin solid arcs; everything else is exact.
bool PenArcs(GCRecord* gc) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  return priv->fillKind == kFillSolid && gc->lineWidth == 0 && gc->lineStyle == LineSolid &&
         !(priv->modeWord & kModeComplexClip);
}

DCState* ArcPenSetup(DrawableRecord* d, GCRecord* gc) {
  DCState* dc = PenSetup(d, gc);
  if (dc) sysSelectBrush(dc, nullptr, nullptr, nullptr);
  return dc;
}

bool WholeEllipse(const xArc& a) { return a.angle2 > 23039 || a.angle2 < -23039; }

// The library traces zero-width arcs point for point as the exact code
// does, so the arcs `takes` picks go to ordinal 17 a run at a time, and
// every other arc goes to the exact code alone, in request order. A
// two-pass function that must be applied point by point (a trace may give
// a point twice) is the exact code's.
template <typename Takes>
void TracedArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs, bool twoPass, Takes&& takes) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (!PenArcs(gc) || (twoPass && ItemByItem(gc, priv))) {
    ExactArcs(d, gc, n, arcs);
    return;
  }
  for (int i = 0; i < n;) {
    int j = i;
    while (j < n && takes(arcs[j])) ++j;
    if (j > i) {
      // The exact code may have changed the DC state's pen and brush.
      DCState* dc = ArcPenSetup(d, gc);
      if (!dc) return;
      auto* list = reinterpret_cast<const BatchArc*>(arcs + i);
      BatchArcs(dc->hdc, list, j - i);
      if (twoPass) SecondPass(dc, priv, [&] { BatchArcs(dc->hdc, list, j - i); });
    }
    if (j < n) ExactArcs(d, gc, 1, &arcs[j++]);
    i = j;
  }
}

void FastArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs, bool twoPass) {
  TracedArcs(d, gc, n, arcs, twoPass, [](const xArc& a) { return miThinArcTraceTakes(a); });
}

// Whole ellipses through the library, every other arc alone through the
// exact code. (GDI's Ellipse has pixel rules of its own: it would leave
// pixels an exact erase does not reach.)
void EllipseArcs(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs, bool twoPass) {
  // Empty arcs are the exact code's to decide on.
  TracedArcs(d, gc, n, arcs, twoPass, [](const xArc& a) {
    return WholeEllipse(a) && (a.width != 0 || a.height != 0) && miThinArcTraceTakes(a);
  });
}

// Filled arcs through ordinal 18 with the fill brush.
void DirectFill(DrawableRecord* d, GCRecord* gc, DCState* dc, int n, const xArc* arcs) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  if (priv->fillBrush)
    sysSelectBrush(dc, priv->fillBrush, gc, d);
  else
    sysSelectBrush(dc, nullptr, nullptr, nullptr);
  sysSetViewportOrg(dc, d->x, d->y);
  sysSelectPen(dc, nullptr);
  sysSetRop2(dc, RopTwoTable[priv->fillAlu & 15]);
  BatchFillArcs(dc->hdc, reinterpret_cast<const BatchArc*>(arcs), n, gc->arcMode, RopPatternTable[priv->fillAlu & 15]);
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
}

}  // namespace

void sysPolyArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { FastArcs(d, gc, n, arcs, false); }
void sysPolyArcMaskedFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { FastArcs(d, gc, n, arcs, true); }
void sysPolyArcEllipse(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { EllipseArcs(d, gc, n, arcs, false); }
void sysPolyArcMaskedEllipse(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  EllipseArcs(d, gc, n, arcs, true);
}

// GDI's dotted pen ignores the dash list: dashed arcs are exact.
void sysPolyArcDashedSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { ExactArcs(d, gc, n, arcs); }
void sysPolyArcDashedMaskedSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) { ExactArcs(d, gc, n, arcs); }

void sysPolyFillArcSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  if (sysGCPrivate(gc)->fillKind == kFillSolid)
    miFillArcs(d, gc, n, arcs);
  else
    sysPolyFillArcFast(d, gc, n, arcs);
}

void sysPolyFillArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs) {
  if (n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  uint32_t mode = priv->modeWord & kModeBrushMask;
  if (mode == kBrushTiled || mode == kBrushTiledMasked || (priv->modeWord & kModeComplexClip)) {
    miFillArcs(d, gc, n, arcs);
    return;
  }
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return;
  if (mode == kBrushTwo) {
    sysSetViewportOrg(dc, d->x, d->y);
    sysSelectPen(dc, nullptr);
    auto* list = reinterpret_cast<const BatchArc*>(arcs);
    auto passes = [&](const BatchArc* a, int k) {
      if (priv->passBrush1) sysSelectBrush(dc, priv->passBrush1, gc, d);
      sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
      BatchFillArcs(dc->hdc, a, k, gc->arcMode, RopPatternTable[priv->alu & 15]);
      if (priv->passBrush2) sysSelectBrush(dc, priv->passBrush2, gc, d);
      sysSetRop2(dc, RopTwoTable[priv->alu2 & 15]);
      BatchFillArcs(dc->hdc, a, k, gc->arcMode, RopPatternTable[priv->alu2 & 15]);
    };
    if (ItemByItem(gc, priv))
      for (int i = 0; i < n; ++i) passes(list + i, 1);
    else
      passes(list, n);
    sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
    return;
  }
  DirectFill(d, gc, dc, n, arcs);
}
