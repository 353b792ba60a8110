// The exact arc drawing operations: the PolyArc and PolyFillArc slots of the
// drawing tables and the device layer's exact fallbacks.
#pragma once

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"

struct ArcDashState;

// PolyArc for zero-width arcs (any line style).
void miDrawThinArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);
// PolyArc for wide arcs and dashed arcs; the caller's arcs are not changed.
void miDrawArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);
// PolyFillArc: ellipses, chords and pie slices by the GC's arc mode.
void miFillArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);

// miDrawArcs for the large ellipses of a thin dashed request: when dash is
// given and the arcs start where the previous thin arc ended, the dash
// pattern carries on from the thin arcs' position, and the position and end
// point after the arcs go back into dash.
void miDrawArcsContinuingDash(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs, ArcDashState* dash);
