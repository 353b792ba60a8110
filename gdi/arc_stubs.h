// The exact arc operations the device tables and fallbacks name.
#pragma once

#include "core/protocol/gc.h"

// STUB: declared by the machine-independent arc code (mi/arcs.h) once it
// lands; until then arc_stubs.cpp defines them to draw nothing.
void miDrawThinArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);
void miDrawArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);
void miFillArcs(DrawableRecord* drawable, GCRecord* gc, int narcs, xArc* arcs);
