// STUB: the exact thin, wide and filled arcs of the machine-independent
// code replace these; this file goes when they land.
#include "gdi/arc_stubs.h"

void miDrawThinArcs(DrawableRecord*, GCRecord*, int, xArc*) {}
void miDrawArcs(DrawableRecord*, GCRecord*, int, xArc*) {}
void miFillArcs(DrawableRecord*, GCRecord*, int, xArc*) {}
