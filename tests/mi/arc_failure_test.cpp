// Every arc operation under failing allocations: whichever allocation fails,
// the call returns, leaks nothing (the sanitizer build checks), restores the
// GC, and draws only pixels that the full drawing draws too.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "mi/arc_accumulator.h"
#include "mi/arcs.h"
#include "mi/ellipse_span_cache.h"
#include "mi/raster_alloc.h"
#include "tests/mi/arc_reference_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::SoftGC;
using mitest::SoftPixmap;

struct FailAfter {
  explicit FailAfter(int64_t n) { raster_detail::gAllocationsBeforeFailure = n; }
  ~FailAfter() { raster_detail::gAllocationsBeforeFailure = -1; }
};

void Sweep(const char* name, const std::function<void(DrawableRecord*)>& draw) {
  SoftPixmap full(80, 80, 8);
  draw(full);
  int failures = 0;
  for (int64_t allowed = 0; allowed < 600; ++allowed) {
    // The span cache would otherwise remember tables from the runs before.
    FreeEllipseSpanCache(nullptr, 0);
    SoftPixmap pix(80, 80, 8);
    {
      FailAfter f(allowed);
      draw(pix);
      if (raster_detail::gAllocationsBeforeFailure > 0) break;  // every allocation was had
    }
    ++failures;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 80; ++x)
        if (mitest::GetPixel(pix, x, y)) {
          ASSERT_NE(mitest::GetPixel(full, x, y), 0u)
              << name << " failing after " << allowed << " at " << x << "," << y;
        }
  }
  EXPECT_GT(failures, 0) << name;
  EXPECT_LT(failures, 600) << name;
}

xArc Arc(int x, int y, int w, int h, int a1, int a2) {
  return {static_cast<int16_t>(x),  static_cast<int16_t>(y),  static_cast<uint16_t>(w),
          static_cast<uint16_t>(h), static_cast<int16_t>(a1), static_cast<int16_t>(a2)};
}

TEST(ArcFailures, EveryAllocationMayFail) {
  arctest::EnsureServerClient();
  const std::vector<xArc> chain = {Arc(10, 10, 50, 40, 0, 9000), Arc(10, 10, 50, 40, 9000, 6000),
                                   Arc(30, 20, 30, 50, 3000, -9000), Arc(-2000, 30, 2100, 1200, 0, 23040)};
  const uint32_t mask =
      GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCArcMode;
  auto arcsWith = [&](int alu, int lw, int style, int cap, int join, bool fill) {
    return [=](DrawableRecord* d) {
      SoftGC gc(d, mask,
                {static_cast<uint32_t>(alu), 3, 5, static_cast<uint32_t>(lw), static_cast<uint32_t>(style),
                 static_cast<uint32_t>(cap), static_cast<uint32_t>(join), ArcPieSlice});
      uint8_t dashes[] = {5, 3};
      SetGCDashes(gc, 0, 2, dashes);
      gc.Validate(d);
      // Under xor, arcs drawn apart that overlap cancel out in the full
      // drawing: only the joined pair is drawn then.
      std::vector<xArc> arcs = chain;
      if (alu == GXxor) arcs.resize(2);
      if (fill)
        miFillArcs(d, gc, static_cast<int>(arcs.size()), arcs.data());
      else if (lw == 0)
        miDrawThinArcs(d, gc, static_cast<int>(arcs.size()), arcs.data());
      else
        miDrawArcs(d, gc, static_cast<int>(arcs.size()), arcs.data());
      EXPECT_EQ(gc->fgPixel, 3u);
    };
  };
  Sweep("filled", arcsWith(GXcopy, 0, LineSolid, CapButt, JoinMiter, true));
  Sweep("thin", arcsWith(GXcopy, 0, LineSolid, CapButt, JoinMiter, false));
  Sweep("thin double dash", arcsWith(GXcopy, 0, LineDoubleDash, CapButt, JoinMiter, false));
  Sweep("wide round", arcsWith(GXcopy, 7, LineSolid, CapRound, JoinRound, false));
  Sweep("wide xor miter", arcsWith(GXxor, 5, LineSolid, CapProjecting, JoinMiter, false));
  Sweep("wide on-off xor", arcsWith(GXxor, 4, LineOnOffDash, CapRound, JoinBevel, false));
  Sweep("wide double dash", arcsWith(GXcopy, 6, LineDoubleDash, CapButt, JoinRound, false));
  Sweep("whole wide", [](DrawableRecord* d) {
    SoftGC gc(d, GCForeground | GCLineWidth, {3, 9});
    gc.Validate(d);
    xArc arcs[] = {Arc(10, 10, 60, 50, 0, 23040), Arc(20, 20, 30, 1700, 0, 23040)};
    miDrawArcs(d, gc, 2, arcs);
  });
}

TEST(ArcFailures, AccumulatorIsEmptiedOnEntry) {
  // Spans left behind (by a drawing that ended early) are not drawn by the
  // next one.
  arctest::EnsureServerClient();
  SoftPixmap pix(40, 40, 1);
  SoftGC gc(pix, GCForeground | GCLineWidth, {1, 3});
  miResetArcAccumulator();
  ArcAccumulatorAdd(35, 0, 40);
  xArc arc = Arc(5, 5, 20, 20, 0, 9000);
  miDrawArcs(pix, gc, 1, &arc);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(mitest::GetPixel(pix, x, 35), 0u) << x;
}

}  // namespace
