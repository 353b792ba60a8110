// Zero-width arcs: the PolyArc operation over the integer generator.
#pragma once

#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "core/protocol/xproto.h"
#include "mi/thin_arc_trace.h"

// The PolyArc operation for zero-width arcs.
void miDrawThinArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);
