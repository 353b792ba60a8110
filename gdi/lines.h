// The library and exact forms of points, lines and segments that the
// single-pass operations and their two-pass forms share.
#pragma once

#include "core/protocol/gc.h"

// Points through ordinal 4 (a second pass with pen2 when twoPass asks for
// it and validation planned one) or, from 100 points on, through one
// bitmap; each form keeps its own bitmap buffer.
void sysPolyPointWithBuffer(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points, bool twoPass);
// Thin solid lines or segments through the library with the GC's pen;
// false (nothing drawn) when the pen cannot draw them exactly.
bool sysLibraryPolyline(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points, bool twoPass);
bool sysLibrarySegments(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs, bool twoPass);
// The exact machine-independent lines by line width.
void sysExactLines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysExactDashedLines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
