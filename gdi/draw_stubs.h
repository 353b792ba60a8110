// The device drawing procedures of the tables that the drawing code builds
// (lines, rectangles, arcs, polygons). Until each exists its name is
// defined in draw_stubs.cpp and draws nothing.
#pragma once

#include "core/protocol/gc.h"

void sysPolyPoint(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points);
void sysPolylines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolylinesDashed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolylinesDashedSelect(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolylinesMixed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
// Segments take no mode, unlike points and polylines: each xSegment holds both of its ends.
void sysPolySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolySegmentBySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolySegmentFast(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolyRectangleFast(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysPolyRectangleWide(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysPolyArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyArcEllipse(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyArcDashedSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
// The three polygon procedures share one signature because they are the exact, Windows and custom
// choices of a single table slot.
void sysFillPolygonDispatch(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points);
void sysFillPolygonClipped(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points);
void sysFillPolygonGDI(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points);
void sysPolyFillArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyFillArcSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
