// Wide arcs cut into quadrant bands, each drawn in the frame of the first
// quadrant from the ellipse's row table, clipped at its end angles and
// mirrored into the quadrants it stands for; the spans go into an
// accumulator that merges them row by row, so that every pixel of an arc
// list is filled once.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"

struct ArcFacePoint {
  double x, y;
};

// The end geometry of a drawn arc, relative to the arc's centre, y growing
// downward.
struct ArcFace {
  ArcFacePoint clock;  // clockwise corner
  ArcFacePoint center;
  ArcFacePoint counterClock;  // counter-clockwise corner
};

// The accumulator's spans: [xmin, xmax) on a row.
struct ArcSpanNode {
  ArcSpanNode* next;
  int32_t xmin, xmax;
};

constexpr int kArcSpanChunkNodes = 128;

struct ArcSpanChunk {
  ArcSpanChunk* previous;
  ArcSpanNode nodes[kArcSpanChunkNodes];
};

struct ArcAccumulator {
  int32_t ymin, ymax;  // rows covered by the row array; empty when ymax < ymin
  ArcSpanNode** rows;
  int32_t length;  // entries of the row array
  int64_t count;   // spans held
  ArcSpanChunk* chunks;
  int32_t chunkUsed;  // nodes taken from the newest chunk
  ArcSpanNode* freeNodes;
};

// Adds one arc (zero line width is taken as 1) and fills its faces at
// angle1 and angle1 + angle2; either may be null.
void miArcToAccumulator(DrawableRecord* drawable, GCRecord* gc, const xArc* arc, int lw, ArcFace* faceAngle1,
                        ArcFace* faceAngle2);
// The same for an arc moved by (dx, dy) first, in 64 bits: the scratch
// bitmap of the wide arcs moves arcs beyond what 16 bits can say.
void miArcToAccumulatorAt(DrawableRecord* drawable, GCRecord* gc, const xArc* arc, int lw, ArcFace* faceAngle1,
                          ArcFace* faceAngle2, int64_t dx, int64_t dy);
// Draws the accumulated spans through FillSpans (sorted) and empties it.
void miFlushArcAccumulator(DrawableRecord* drawable, GCRecord* gc);
// Empties the accumulator without drawing.
void miResetArcAccumulator();
// An arc of zero width or height: one filled rectangle.
void miFlatArc(DrawableRecord* drawable, GCRecord* gc, const xArc* arc, int lw, ArcFace* faceAngle1,
               ArcFace* faceAngle2);
void miFlatArcAt(DrawableRecord* drawable, GCRecord* gc, const xArc* arc, int lw, ArcFace* faceAngle1,
                 ArcFace* faceAngle2, int64_t dx, int64_t dy);

// Adds [a, b) on row y.
void ArcAccumulatorAdd(int32_t y, int32_t a, int32_t b);
const ArcAccumulator* miArcAccumulatorState();

// The disjoint pieces a band list merges into, for tests: angles in the
// first-quadrant frame and the quadrant mask.
struct ArcBandPiece {
  int32_t start, end, mask;
};
// Cuts the normalised range [a0, a1] (a1 may pass 23040) into quadrant
// bands and merges them; returns the number of pieces (at most 8).
int miArcBandPieces(int32_t a0, int32_t a1, ArcBandPiece* out);
