// The surface the rasteriser benchmarks draw into: an in-memory 1024 x 768
// pixmap and a minimal GC whose FillSpans, PolyFillRect and PolyPoint write
// the pixels (and count them).
#pragma once

#include <cstdint>
#include <vector>

#include "core/protocol/gc.h"

namespace bench_sink {

// Rasteriser calls made through kOps all end in Put, which clips a horizontal run to gSurface,
// combines it with the pixels already there by the GC's raster function, and adds its length to
// the written count. The surface is one global shared by all callers. Nothing here clears it, so
// pixels and count carry over from one drawing to the next.
constexpr int kW = 1024, kH = 768;

struct Surface {
  DrawableRecord drawable{};
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kW * kH);
  int64_t written = 0;
  Surface() {
    drawable.type = DRAWABLE_PIXMAP;
    drawable.depth = 8;
    drawable.width = kW;
    drawable.height = kH;
  }
};
inline Surface gSurface;

inline void Put(GCRecord* gc, int x, int y, int w) {
  if (y < 0 || y >= kH) return;
  // The end is taken before x is clamped: x = -3, w = 5 gives x2 = 2, so pixels 0 and 1 are
  // written; clamping first would write five.
  int x2 = x + w;
  if (x < 0) x = 0;
  if (x2 > kW) x2 = kW;
  uint32_t* row = &gSurface.pixels[static_cast<size_t>(y) * kW];
  for (int i = x; i < x2; ++i) row[i] = ApplyGXFunction(gc->alu, gc->fgPixel, row[i]);
  // A run wholly outside leaves x2 at or below x, and must not lower the count.
  if (x2 > x) gSurface.written += x2 - x;
}

inline void SinkFillSpans(DrawableRecord*, GCRecord* gc, int n, DDXPoint* pts, int* widths, int) {
  for (int i = 0; i < n; ++i) Put(gc, pts[i].x, pts[i].y, widths[i]);
}
inline void SinkPolyFillRect(DrawableRecord*, GCRecord* gc, int n, xRectangle* rects) {
  for (int i = 0; i < n; ++i)
    for (int y = 0; y < rects[i].height; ++y) Put(gc, rects[i].x, rects[i].y + y, rects[i].width);
}
// The unnamed int is not read: each point is taken as absolute.
inline void SinkPolyPoint(DrawableRecord*, GCRecord* gc, int, int n, xPoint* pts) {
  for (int i = 0; i < n; ++i) Put(gc, pts[i].x, pts[i].y, 1);
}
inline void NoValidate(GCRecord*, uint32_t, DrawableRecord*) {}
inline void NoChange(GCRecord*, uint32_t) {}

inline const GCFunctionTable kFuncs = {NoValidate, NoChange, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
inline GCDrawOps MakeOps() {
  GCDrawOps ops{};
  ops.FillSpans = SinkFillSpans;
  ops.PolyFillRect = SinkPolyFillRect;
  ops.PolyPoint = SinkPolyPoint;
  return ops;
}
inline const GCDrawOps kOps = MakeOps();

inline uint8_t gDashes[] = {9, 4, 3, 4};

}  // namespace bench_sink
