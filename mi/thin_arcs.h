// Zero-width arcs: the PolyArc operation over the integer generator.
#pragma once

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "platform/batchdraw/thin_arc_trace.h"

// The PolyArc operation for zero-width arcs.
// Writes the points of a solid zero-width arc into [points, limit) and
// returns the position after the last point written. Each pixel comes once.
ArcPoint* miThinArcPoints(const xArc* arc, ArcPoint* points, ArcPoint* limit);
void miDrawThinArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);
