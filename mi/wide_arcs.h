// Wide and dashed arcs: the request's arcs become pieces (one an arc, or one
// a dash), with the joins where consecutive arcs meet and the caps where
// they end; pieces are drawn through the span accumulator, caps and joins as
// small real-valued polygons.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "mi/arc_accumulator.h"

struct ArcPiece {
  xArc arc;
  int32_t render;    // after this piece: flush, then draw pending caps and joins
  int32_t join;      // joins before this index are drawn with it
  int32_t cap;       // caps before this index are drawn with it
  int32_t selfJoin;  // a whole ellipse closing on itself
  int32_t chain;     // the run of joined arcs it belongs to, counted from 0
  ArcFace faces[2];  // at the piece's start and end, filled while drawing
};

struct ArcCap {
  int32_t piece;
  int32_t end;  // 0 the start face, 1 the end face
};

struct ArcJoin {
  int32_t pieceA, pieceB;
  int32_t phaseA, phaseB;
  int32_t endA, endB;
};

// One phase: solid arcs and even dashes (0), or the odd dashes of
// LineDoubleDash (1).
struct ArcPhaseList {
  int32_t npieces, piecesSize;
  ArcPiece* pieces;
  int32_t ncaps, capsSize;
  ArcCap* caps;
  int32_t njoins, joinsSize;
  ArcJoin* joins;
};

// Where a dash walk starts: the dash index, the length left of it and
// whether it is drawn.
struct ArcDashPosition {
  int32_t index;
  double remaining;
  bool on;
};

// 91 lengths along a quarter of the ellipse, at whole degrees.
struct ArcDashMap {
  double map[91];
};

// The pieces of an arc list, or null on allocation failure. start gives the
// dash position to begin with (null: the GC's dash offset); end receives the
// position after the last arc.
ArcPhaseList* miComputeArcPieces(const xArc* arcs, int narcs, GCRecord* gc, const ArcDashPosition* start,
                                 ArcDashPosition* end);
void miFreeArcPieces(ArcPhaseList* lists, GCRecord* gc);
void miArcCap(DrawableRecord* drawable, GCRecord* gc, const ArcFace* face, int end, int x, int y, double xFraction,
              double yFraction);
void miArcJoin(DrawableRecord* drawable, GCRecord* gc, const ArcFace* faceA, const ArcFace* faceB, int xA, int yA,
               double xFractionA, double yFractionA, int xB, int yB, double xFractionB, double yFractionB);
// Appends the points of an arc of the real box (angles in degrees) to a
// growable array; returns the number added (0 when it cannot grow).
int miArcPolygonPoints(double x, double y, double width, double height, double angle1, double angle2, int count,
                       ArcFacePoint** points);
// Fills a polygon of real vertices; xT, yT integer offsets, xF, yF
// fractions added to every vertex.
void miFillRealPolygon(DrawableRecord* drawable, GCRecord* gc, int count, const ArcFacePoint* points, int xT, int yT,
                       double xF, double yF);

void miArcDashMapInit(ArcDashMap* map, int width, int height);
double ArcLengthAtAngle(double angle, const ArcDashMap* map);
double ArcAngleAtLength(double length, const ArcDashMap* map);
// The angle at which `remaining` is used up going from start toward end
// (never past end); remaining keeps what is left when end comes first.
double ArcAdvanceDash(double start, double end, const ArcDashMap* map, double* remaining, bool backward);
double atan2Degrees(double dy, double dx);
double asinDegrees(double v);
double ArcFaceAngle(ArcFacePoint centre, ArcFacePoint a, ArcFacePoint b);
