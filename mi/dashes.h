// Dashed lines: walking a GC's dash list along a path, the dashed wide
// polyline (each dash its own polygon with its own caps, dashes joined
// across vertices), its width-one variant for thin dashed lines, and the
// thin dash pieces the device layer draws with its own line primitive.
#pragma once

#include <cstdint>

#include "mi/wide_lines.h"

// Moves the dash position {index, offset} on by `distance` pixels. An even
// index is an "on" dash, an odd one an "off" dash.
void miDashAdvance(int64_t distance, int* dashIndex, const uint8_t* dash, int numInDashList, int* dashOffset);

// One record of a thin dashed polyline (24 bytes).
struct ThinDashStep {
  int16_t x, y;        // first pixel of the dash piece
  int32_t e1;          // 2 * minor delta of its segment
  int32_t e2;          // 2 * minor delta - 2 * major delta
  int32_t e;           // the error term at that pixel
  int32_t parity;      // 0 on, -1 off
  int32_t newSegment;  // 1 for the first record of a segment
};
static_assert(sizeof(ThinDashStep) == 24);

// The dash records of a zero-width polyline of absolute points: *count
// records and one terminal record after them, in a new array from the server
// allocator; null when memory runs out.
ThinDashStep* miComputeThinDashes(int npt, const DDXPoint* points, int numInDashList, const uint8_t* dash,
                                  int dashOffset, int* count);
// The same into a buffer kept by the caller (grown as needed; freed and
// null when it cannot grow); returns the buffer.
ThinDashStep* miComputeThinDashesInto(int npt, const DDXPoint* points, int numInDashList, const uint8_t* dash,
                                      int dashOffset, ThinDashStep** buffer, int64_t* bufferCapacity, int* count);
// A pointer to record n - 1, growing the array first when n exceeds the
// capacity; null (the array freed) when it cannot grow.
ThinDashStep* miThinDashSlot(ThinDashStep** array, int64_t n, int64_t* capacity);

// The Polylines operation of the dashed tables (thin ones are
// miThinDashedLines').
void miDrawWideDashedLines(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points);
// Thin dashed lines as the device's line primitive draws them from their
// dash records (each pixel of the records' path in its dash's pixel), as
// spans through FillSpans: the device's form for the fills, clips and
// plane masks its pens cannot draw.
void miThinDashedLines(DrawableRecord* drawable, GCRecord* gc, int mode, int npt, DDXPoint* points);

void miWideDashPiece(DrawableRecord* drawable, GCRecord* gc, SpanGroupPair* pair, int* dashOffset, int* dashIndex,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool projectStart, bool projectEnd,
                     LineEndFace* leftFace, LineEndFace* rightFace);
// The square cap of a dash end beyond the face's point: the box between the
// face line and the parallel line half a width beyond it.
void miProjectingCapBox(DrawableRecord* drawable, GCRecord* gc, uint32_t pixel, SpanGroupPair* pair,
                        const LineEndFace* face);
