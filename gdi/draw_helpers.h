// Small steps shared by the device's line, outline, arc and polygon
// operations: relative points made absolute, the pen set up on the DC
// state, the second pass of a two-pass raster function, and the rounding
// of half line widths.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/protocol/gc.h"
#include "gdi/dc_state.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/rop_tables.h"

namespace sysdraw {

// CoordModePrevious lists become absolute in place; coordinates stay
// 16-bit as the protocol's are.
inline void MakeAbsolute(int mode, int n, DDXPoint* points) {
  if (mode != CoordModePrevious) return;
  for (int i = 1; i < n; ++i) {
    points[i].x = static_cast<int16_t>(points[i].x + points[i - 1].x);
    points[i].y = static_cast<int16_t>(points[i].y + points[i - 1].y);
  }
}

// sysDrawTargetClipPending without a call when the GC is bound to the DC
// state its drawable is drawn through.
inline DCState* DrawTargetClipPending(DrawableRecord* d, GCRecord* gc) {
  DCState* dc = sysGCPrivate(gc)->dcState;
  if (dc && dc->gc == gc && (d->type != DRAWABLE_PIXMAP || dc->pixmap == reinterpret_cast<PixmapRecord*>(d)))
    return dc;
  return sysDrawTargetClipPending(d, gc);
}

// The DC state with the GC's pen, background colour and mode selected and
// the viewport at the drawable's origin; none when nothing can be drawn.
inline DCState* PenSetup(DrawableRecord* d, GCRecord* gc) {
  DCState* dc = sysDrawTarget(d, gc);
  if (!dc) return nullptr;
  SysGCPrivate* priv = sysGCPrivate(gc);
  sysSetViewportOrg(dc, d->x, d->y);
  sysSetBkColor(dc, priv->bgColor);
  sysSetBkMode(dc, priv->penBkMode);
  sysSelectPen(dc, priv->pen);
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
  return dc;
}

inline bool TwoPasses(const SysGCPrivate* priv) { return (priv->modeWord & kModeTwoPass) == 1; }

// The second pass of a two-pass raster function: the same call again under
// alu2 with pen2; the ROP2 goes back to alu, pen2 stays selected.
template <typename Draw>
void SecondPass(DCState* dc, SysGCPrivate* priv, Draw&& draw) {
  if (!TwoPasses(priv)) return;
  sysSetRop2(dc, RopTwoTable[priv->alu2 & 15]);
  sysSelectPen(dc, priv->pen2);
  draw();
  sysSetRop2(dc, RopTwoTable[priv->alu & 15]);
}

// A half-width offset rounded to the pixel whose centre the line's edge
// reaches (halves go toward +infinity, as the wide-line rules draw a pixel
// centred on the upper or left edge).
inline int32_t RoundEdge(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

// Functions for which drawing a pixel twice gives what drawing it once does.
inline bool Idempotent(int f) {
  switch (f & 15) {
    case GXclear:
    case GXand:
    case GXcopy:
    case GXandInverted:
    case GXor:
    case GXcopyInverted:
    case GXorInverted:
    case GXset:
      return true;
    default:
      return false;
  }
}

// A two-pass list whose items may overlap draws item by item: the passes
// of a function that must be applied again where items overlap (And
// then Xor for AndReverse, Nor, OrReverse, Nand) cannot be applied list by
// list. Idempotent functions split into And then Or, which may.
inline bool ItemByItem(const GCRecord* gc, const SysGCPrivate* priv) {
  return TwoPasses(priv) && !Idempotent(gc->alu);
}

// The choice of a drawing category (a DrawingOptionWord from kOptThinDashed
// to kOptWindows): a DrawingChoice.
inline int CategoryMode(int word) { return gDrawingOptions[word]; }

}  // namespace sysdraw
