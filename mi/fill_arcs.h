// Filled arcs: whole ellipses and ellipse slices (chords or pie slices) as
// spans, with an incremental ellipse algorithm in integers for circles and
// ellipses up to 800 x 800 and in doubles beyond.
#pragma once

#include <cstdint>

#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"
#include "core/protocol/xproto.h"

// The ellipse fill state. The terms are 64-bit: for the largest integer
// ellipses they come close to 2^31 and a step adds two of them.
struct FillArcTerms {
  int32_t xorg, yorg;
  int32_t y;   // rows still to go in the upper half
  int32_t dx;  // 1 for even width: added to every span width
  int32_t dy;  // height & 1: the lower half starts dy rows further down
  int64_t e;
  int64_t ym, yk, xm, xk;
};

struct FillArcTermsReal {
  int32_t xorg, yorg;
  int32_t y;
  int32_t dx;
  int32_t dy;
  double e;
  double ym, yk, xm, xk;
};

// A slice boundary, stepped one row at a time.
struct SliceEdge {
  int64_t x, stepx, signdx, e, dy, dx;
};

struct ArcSlice {
  SliceEdge edge1, edge2;
  int32_t upperFrom, upperTo, lowerFrom, lowerTo;
  bool edge1Upper, edge2Upper;
  bool splitUpper, splitLower;
};

void miFillArcTerms(const xArc* arc, FillArcTerms* terms);
void miFillArcTermsReal(const xArc* arc, FillArcTermsReal* terms);
void miFillEllipseInt(DrawableRecord* drawable, GCRecord* gc, const xArc* arc);
void miFillEllipseReal(DrawableRecord* drawable, GCRecord* gc, const xArc* arc);
void miFillSliceInt(DrawableRecord* drawable, GCRecord* gc, const xArc* arc);
void miFillSliceReal(DrawableRecord* drawable, GCRecord* gc, const xArc* arc);
void miSliceSetup(const xArc* arc, ArcSlice* slice, const GCRecord* gc);
void miSlicePieEdge(const xArc* arc, int32_t angle, SliceEdge* edge, bool top, bool left);
void miSliceChordEdge(const xArc* arc, SliceEdge* edge, int64_t k, bool top, bool left);
// The direction of the radius at an angle (64ths of a degree), scaled to
// integers, and optionally as real offsets from the centre.
void miArcAngleSlope(int32_t angle, int width, int height, int64_t* dx, int64_t* dy, double* realDx, double* realDy);
