// The batch-drawing library (RUVID32.dll): lists of primitives drawn into a
// device context whose pen, brush, colours, ROP2 and origins the caller has
// set. Each function stands for the ordinal in its comment. Coordinates are
// logical units of the DC. ROP3 arguments are full ternary codes: bits 16-23
// select the operation. Every call answers FALSE for a bad DC or list.
#pragma once

#include <cstdint>

#include "platform/win32/gdi.h"

// 8 bytes: an X rectangle, covering x .. x + width - 1.
struct BatchRect {
  SHORT x, y;
  USHORT width, height;
};
struct BatchSegment {
  SHORT x1, y1, x2, y2;
};
// 12 bytes: an X arc; angles in 64ths of a degree, counter-clockwise from
// three o'clock, angle2 the extent.
struct BatchArc {
  SHORT x, y;
  USHORT width, height;
  SHORT angle1, angle2;
};
// 24 bytes: one record of a thin dashed polyline. Each record starts a dash
// piece at (x, y); the pieces follow the thin-line path of their segment.
// A list of n records is followed by a terminal record: the last point.
struct BatchDashStep {
  SHORT x, y;
  int32_t e1, e2, e;
  int32_t parity;      // 0 an on dash, -1 an off dash
  int32_t newSegment;  // 1 for the first record of a segment
};
static_assert(sizeof(BatchRect) == 8 && sizeof(BatchArc) == 12 && sizeof(BatchDashStep) == 24);

enum BatchDrawOrdinal {
  kBatchPolyline = 2,
  kBatchSegments = 3,
  kBatchPoints = 4,
  kBatchRectOutlines = 5,
  kBatchFillRects = 6,
  kBatchFillSpans = 7,
  kBatchExpandPattern = 8,
  kBatchTileRects = 9,
  kBatchPaletteHandOver = 12,
  kBatchCopy = 14,
  kBatchTileSpans = 15,
  kBatchDashedPolyline = 16,
  kBatchArcs = 17,
  kBatchFillArcs = 18,
  kBatchDashedSegments = 19,
};

// 2: connected thin lines with the pen and ROP2; the final point is painted
// exactly when lastPoint is set (and is not the first point again).
BOOL BatchPolyline(HDC dc, const POINTS* points, int count, BOOL lastPoint);
// 3: independent segments, each with its final point when lastPoint is set.
BOOL BatchSegments(HDC dc, const BatchSegment* segments, int count, BOOL lastPoint);
// 4: one pixel of `color` per point, combined by the ROP2.
BOOL BatchPoints(HDC dc, const POINTS* points, int count, COLORREF color);
// The same with the viewport origin at (vx, vy) for this call (the DC's own
// stays as it is).
BOOL BatchPointsFrom(HDC dc, const POINTS* points, int count, COLORREF color, int vx, int vy);
// The same clipped by `clip` (device units) as the DC would clip them with
// that region selected, without selecting it. FALSE, and nothing drawn,
// when the list is longer than a few points, the surface is neither 8- nor
// 32-bit or `clip` is no region: the caller selects it and draws.
BOOL BatchPointsClippedFrom(HDC dc, HRGN clip, const POINTS* points, int count, COLORREF color, int vx, int vy);
// 5: outlines from (x, y) to (x + width, y + height) inclusive with the pen.
BOOL BatchRectOutlines(HDC dc, const BatchRect* rects, int count);
// 6: rectangles filled with the brush by the ROP3.
BOOL BatchFillRects(HDC dc, const BatchRect* rects, int count, DWORD rop3);
// 7: spans (x, y, width) filled with the brush; `sorted` promises ascending y only.
BOOL BatchFillSpans(HDC dc, const POINTS* points, int count, const uint32_t* widths, DWORD rop3, BOOL sorted);
// 8: the destination's bitmap filled from (0, 0) with copies of the source's
// srcWidth x srcHeight pattern, side by side.
BOOL BatchExpandPattern(HDC src, HDC dest, int srcWidth, int srcHeight, int destWidth, int destHeight);
// 9: rectangles covered with the pattern bitmap's first period repeated from
// the origin (destination units), as the source of the ROP3 with the brush;
// with `direct` the clip box (from GetClipBox) bounds the drawing as well.
BOOL BatchTileRects(HDC dest, HDC pattern, const BatchRect* rects, int count, const RECT* clipBox, BOOL direct,
                    int originX, int originY, int patternWidth, int patternHeight, int periodWidth, int periodHeight,
                    DWORD rop3);
// 12: the server palette handed over; nothing to take over here: answers 0.
LONG BatchPaletteHandOver(HPALETTE palette, HPALETTE palette2, LONG* answer, void* colorTable);
// 14: BitBlt; source and destination may overlap in one DC.
BOOL BatchCopy(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop3);
// 15: spans tiled as in 9.
BOOL BatchTileSpans(HDC dest, const POINTS* points, int count, const uint32_t* widths, HDC pattern, int originX,
                    int originY, int patternWidth, int patternHeight, int periodWidth, int periodHeight, DWORD rop3);
// 16: on dashes in the foreground pen's colour; off dashes in the background
// pen's unless onOff is set or there is no background pen; ROP2 of the DC.
BOOL BatchDashedPolyline(HDC dc, const BatchDashStep* steps, int count, BOOL onOff, HPEN fg, HPEN bg);
// 19: independent thin dashed segments, each dashed from the start of the
// dash list at dashOffset: the pixels ordinal 16 draws for the dash
// records of each segment as a polyline of its own (its end point with the
// parity of the pixel before it when lastPoint is set), without the records.
BOOL BatchDashedSegments(HDC dc, const BatchSegment* segments, int count, const BYTE* dashes, int numDashes,
                         int dashOffset, BOOL lastPoint, BOOL onOff, HPEN fg, HPEN bg);
// 17: X arc outlines with the pen, background colour and mode, and ROP2.
BOOL BatchArcs(HDC dc, const BatchArc* arcs, int count);
// 18: X filled arcs (arcMode 0 chord, 1 pie slice) with the brush by the ROP3.
BOOL BatchFillArcs(HDC dc, const BatchArc* arcs, int count, int arcMode, DWORD rop3);
