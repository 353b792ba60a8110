// STUB: the device's line, rectangle-outline, arc, polygon and text
// operations are built by the drawing work (lines and points, outlines and
// polygons, arcs, text through GDI); each definition here goes when its real
// one lands. Until then they draw nothing and text advances nothing.
#include "gdi/draw_stubs.h"

void sysPolyPoint(DrawableRecord*, GCRecord*, int, int, xPoint*) {}
void sysPolylines(DrawableRecord*, GCRecord*, int, int, DDXPoint*) {}
void sysPolylinesDashed(DrawableRecord*, GCRecord*, int, int, DDXPoint*) {}
void sysPolylinesDashedSelect(DrawableRecord*, GCRecord*, int, int, DDXPoint*) {}
void sysPolylinesMixed(DrawableRecord*, GCRecord*, int, int, DDXPoint*) {}
void sysPolySegment(DrawableRecord*, GCRecord*, int, xSegment*) {}
void sysPolySegmentBySegment(DrawableRecord*, GCRecord*, int, xSegment*) {}
void sysPolySegmentFast(DrawableRecord*, GCRecord*, int, xSegment*) {}
void sysPolyRectangleFast(DrawableRecord*, GCRecord*, int, xRectangle*) {}
void sysPolyRectangleWide(DrawableRecord*, GCRecord*, int, xRectangle*) {}
void sysPolyArcFast(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysPolyArcEllipse(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysPolyArcDashedSelect(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysFillPolygonDispatch(DrawableRecord*, GCRecord*, int, int, int, DDXPoint*) {}
void sysFillPolygonClipped(DrawableRecord*, GCRecord*, int, int, int, DDXPoint*) {}
void sysFillPolygonGDI(DrawableRecord*, GCRecord*, int, int, int, DDXPoint*) {}
void sysPolyFillArcFast(DrawableRecord*, GCRecord*, int, xArc*) {}
void sysPolyFillArcSelect(DrawableRecord*, GCRecord*, int, xArc*) {}
int sysPolyText8(DrawableRecord*, GCRecord*, int x, int, int, char*) { return x; }
int sysPolyText16(DrawableRecord*, GCRecord*, int x, int, int, uint16_t*) { return x; }
void sysImageText8(DrawableRecord*, GCRecord*, int, int, int, char*) {}
void sysImageText16(DrawableRecord*, GCRecord*, int, int, int, uint16_t*) {}
