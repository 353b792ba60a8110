// Lists of horizontal runs, and span groups: the pieces of one drawing
// that overlap and must be merged so that every pixel is drawn once.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"

struct DrawableRecord;
struct GCRecord;

// One list of runs. Whoever holds it owns both arrays (server allocator);
// handing a list to a span group passes the ownership to the group. Lists
// added to a group are in non-decreasing y.
struct Spans {
  int32_t count;
  DDXPoint* points;  // start of each run
  int32_t* widths;   // pixels from x to the right, x included
};

// One list held by a span group: its runs are entries first .. first +
// count - 1 of the group's run arrays.
struct SpanGroupList {
  int64_t first;
  int32_t count;
  int32_t sequence;  // the order of adding, counted across the group and its rival
};

struct SpanGroupRecord {
  int32_t capacity;  // entries of `lists`
  int32_t count;     // lists held
  SpanGroupList* lists;
  // The runs of every list, copied in when a list is added (so that a
  // drawing of many pieces keeps two blocks alive, not two a piece).
  DDXPoint* points;
  int32_t* widths;
  int64_t used, room;
  int32_t ymin;  // smallest first y; 0x7fff when empty
  int32_t ymax;  // largest last y; -0x7fff when empty
  int32_t lastSequence;
  SpanGroupRecord* rival;  // the group lists were cut against
};

// The foreground group, then the background group (used only for
// LineDoubleDash) of one drawing call.
struct SpanGroupPair {
  SpanGroupRecord fg;
  SpanGroupRecord bg;
};

void miSpanGroupInit(SpanGroupRecord* group);
// Takes the list (its arrays are freed). When `other` is given, the list's pixels are removed from
// it, so that what is drawn later in one group wins over the other. (The
// removal is done for all lists at once when either group is flushed, so
// that a drawing of many pieces costs no more than sorting them.) A list
// that cannot be stored is freed and dropped.
void miSpanGroupAdd(SpanGroupRecord* group, SpanGroupRecord* other, Spans* spans);
// Gives every pixel held by both groups to the one whose list covering it
// was added last, leaving each group one merged list. False (both groups
// emptied) when memory runs out.
bool miSpanGroupResolve(SpanGroupRecord* a, SpanGroupRecord* b);
// Removes the pixels of `sub` from every list of `group`.
void miSpanGroupCutOut(SpanGroupRecord* group, const Spans* sub);
// Draws the group with the GC's FillSpans, every pixel once, sorted by y,
// and empties it; the arrays stay for the next use.
void miSpanGroupFlush(DrawableRecord* drawable, GCRecord* gc, SpanGroupRecord* group);
void miSpanGroupRelease(SpanGroupRecord* group);
// Forgets every list held (the arrays stay).
void miSpanGroupDropLists(SpanGroupRecord* group);

// Sorts the runs of one scanline by x (widths move with their points).
void miSpanSortByX(DDXPoint* points, int32_t* widths, int n);
// Merges sorted runs of one scanline, joining those that touch or overlap;
// returns the number written to the output arrays (at most n).
int miSpanMergeRow(const DDXPoint* points, const int32_t* widths, int n, DDXPoint* outPoints, int32_t* outWidths);

// Appends the run [x, x + width) on row y to the arrays at index *n, cut to
// the 16-bit coordinate space of DDXPoint; a run wholly outside it, or an
// empty one, is dropped. Coordinates beyond it can never be drawn, and
// storing them would wrap onto visible pixels.
inline void miAppendSpan(DDXPoint* points, int32_t* widths, int* n, int64_t x, int64_t y, int64_t width) {
  if (width <= 0 || y < -32768 || y > 32767) return;
  int64_t x2 = x + width;  // exclusive
  if (x < -32768) x = -32768;
  if (x2 > 32768) x2 = 32768;
  if (x2 <= x) return;
  points[*n].x = static_cast<int16_t>(x);
  points[*n].y = static_cast<int16_t>(y);
  widths[*n] = static_cast<int32_t>(x2 - x);
  ++*n;
}
