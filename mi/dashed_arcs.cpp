// Dashed zero-width arcs.
#include "mi/dashed_arcs.h"

#include <utility>

#include "mi/dashes.h"

namespace {

// A run over the quadrant buffers: from start up to but not including end,
// stepping by delta. Indices, as a run may point one before a buffer.
struct Run {
  int64_t start, end, delta;
};

inline int64_t RunLength(const Run& r) { return (r.end - r.start) * r.delta; }
inline Run Reversed(const Run& r) { return {r.end - r.delta, r.start - r.delta, -r.delta}; }

struct QuadrantSink {
  ArcPoint* buffers;
  int64_t maxPts;
  int64_t fill[4];
  int q0;
  int64_t splitPos;
  void Point(int q, int32_t x, int32_t y) {
    if (fill[q] < (q + 1) * maxPts) buffers[fill[q]++] = {x, y};
  }
  void AtStart() { splitPos = fill[q0]; }
};

inline int DashLength(const GCRecord* gc, int index) {
  int len = gc->dash[index];
  return len > 0 ? len : 1;
}

}  // namespace

void miThinArcDashStateInit(ArcDashState* ds, GCRecord* gc) {
  *ds = ArcDashState{};
  int index = 0, offset = 0;
  if (gc->numInDashList > 0 && gc->dash) miDashAdvance(gc->dashOffset, &index, gc->dash, gc->numInDashList, &offset);
  ds->initialIndex = ds->dashIndex = index;
  ds->initialOffset = ds->dashOffset = offset;
}

void miThinArcDashPoints(GCRecord* gc, const xArc* arc, ArcDashState* ds, ArcPoint* buffers, int64_t maxPts,
                         ArcPoint** evenOut, ArcPoint** oddOut, ArcPoint* outBegin, ArcPoint* outEnd) {
  if (gc->numInDashList <= 0 || !gc->dash || maxPts <= 0) return;
  ArcStepState st;
  miThinArcSetup(arc, &st, false);
  QuadrantSink sink;
  sink.buffers = buffers;
  sink.maxPts = maxPts;
  for (int i = 0; i < 4; ++i) sink.fill[i] = i * maxPts;
  sink.q0 = st.startAngle / 5760;
  sink.splitPos = sink.fill[sink.q0];
  miThinArcTraceMasked(&st, arc->width, arc->height, sink);

  // Read the quadrants in the order of the angle: odd ones forward, even
  // ones backward, starting at the start angle inside the first quadrant.
  Run runs[5];
  for (int i = 0; i < 4; ++i) {
    int q = (sink.q0 + i) & 3;
    if (q & 1)
      runs[i] = {q * maxPts, sink.fill[q], 1};
    else
      runs[i] = {sink.fill[q] - 1, q * maxPts - 1, -1};
  }
  const int64_t splitPos = sink.splitPos;
  runs[4] = {runs[0].start, splitPos, 0};
  runs[0].start = splitPos;
  if (sink.q0 & 1) {
    // The part before the split is whole: dropping its last point would
    // leave a gap where a wrapping arc comes round to its start.
    runs[4].delta = 1;
  } else {
    if (splitPos > runs[4].start) runs[0].start--;
    if (runs[4].start < runs[4].end) runs[4].end--;
    runs[4].delta = -1;
  }
  if (arc->angle2 < 0) {
    Run r0 = Reversed(runs[0]), r4 = Reversed(runs[4]);
    runs[0] = r4;
    runs[4] = r0;
    Run r1 = Reversed(runs[1]), r3 = Reversed(runs[3]);
    runs[1] = r3;
    runs[3] = r1;
    runs[2] = Reversed(runs[2]);
  }
  int first = -1, last = -1;
  for (int i = 0; i < 5; ++i)
    if (RunLength(runs[i]) > 0) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) return;
  const ArcPoint pt = buffers[runs[first].start];
  const int64_t lastIndex = runs[last].end - runs[last].delta;
  const ArcPoint lastPt = buffers[lastIndex];

  // An arc that starts where the previous one ended carries the dash on
  // without drawing the shared point again.
  if (ds->lastKnown && pt == ds->lastPoint) {
    runs[first].start += runs[first].delta;
  } else {
    ds->dashIndex = ds->initialIndex;
    ds->dashOffset = ds->initialOffset;
  }
  const bool openArc = st.startAngle != st.endAngle;
  if (!ds->laterArc && openArc) {
    ds->firstPoint = pt;
    ds->firstKnown = true;
  } else if (!ds->notLastArc && ds->firstKnown && lastPt == ds->firstPoint && lastIndex != runs[first].start) {
    runs[last].end = lastIndex;  // the request's closing point is drawn once
  }
  if (openArc) {
    ds->lastKnown = true;
    ds->lastPoint = lastPt;
  }

  const int ndash = gc->numInDashList;
  int index = ds->dashIndex % ndash;
  int remaining = DashLength(gc, index) - ds->dashOffset;
  if (remaining <= 0) remaining = 1;
  ArcPoint* even = *evenOut;
  ArcPoint* odd = *oddOut;
  for (Run& r : runs) {
    while (RunLength(r) > 0) {
      const bool isOdd = index & 1;
      while (RunLength(r) > 0 && --remaining >= 0) {
        ArcPoint p = buffers[r.start];
        r.start += r.delta;
        // The two lists share one array and never cross.
        if (even > odd || even < outBegin || odd >= outEnd) continue;
        if (isOdd)
          *odd-- = p;
        else
          *even++ = p;
      }
      if (remaining <= 0) {
        if (++index >= ndash) index = 0;
        remaining = DashLength(gc, index);
      }
    }
  }
  *evenOut = even;
  *oddOut = odd;
  ds->dashIndex = index;
  ds->dashOffset = DashLength(gc, index) - remaining;
}
