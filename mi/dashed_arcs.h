// Dashed zero-width arcs: the points of each quadrant are collected apart,
// read back in the order of the arc's angle and dealt into the even-dash
// and odd-dash lists, with the dash position carried from arc to arc.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"
#include "core/protocol/gc.h"
#include "mi/thin_arcs.h"

// Lives for one PolyArc request.
struct ArcDashState {
  bool firstKnown;  // firstPoint holds the first point of the request's first arc
  bool laterArc;    // set for every arc after the first
  ArcPoint firstPoint;
  bool lastKnown;   // lastPoint holds the last point of the previous arc
  bool notLastArc;  // set for every arc but the last of the request
  ArcPoint lastPoint;
  int dashIndex;  // the dash position
  int dashOffset;
  int initialIndex;  // the position the GC's dash offset gives
  int initialOffset;
};

// Clears the flags and works out the initial dash position.
void miThinArcDashStateInit(ArcDashState* ds, GCRecord* gc);

// Collects the points of one dashed arc: buffers holds 4 * maxPts points
// (four quadrant buffers); even-dash points are written upward from
// *evenOut, odd-dash points downward from *oddOut, never outside
// [outBegin, outEnd).
void miThinArcDashPoints(GCRecord* gc, const xArc* arc, ArcDashState* ds, ArcPoint* buffers, int64_t maxPts,
                         ArcPoint** evenOut, ArcPoint** oddOut, ArcPoint* outBegin, ArcPoint* outEnd);
