// Throughput of the exact rasterisers: wide solid and dashed lines (with and
// without span groups), zero-width lines and polygon fills, drawn into an
// in-memory 1024 x 768 surface through a minimal GC whose FillSpans,
// PolyFillRect and PolyPoint write the pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/span_sink.h"
#include "core/protocol/gc.h"
#include "mi/dashes.h"
#include "mi/polygons.h"
#include "mi/thin_lines.h"
#include "mi/wide_lines.h"

namespace {

using namespace bench_sink;

// Value-initialises the record, so a field not set here is zero; BM_FillPolygon then sets fillRule
// itself. The record points at the shared gDashes, kFuncs and kOps rather than holding its own,
// and gDashes must have at least the 4 entries that numInDashList promises.
GCRecord MakeGC(int lw, int alu, int style = LineSolid, int cap = CapButt, int join = JoinMiter) {
  GCRecord gc{};
  gc.alu = static_cast<uint8_t>(alu);
  gc.planemask = ~0u;
  // Foreground and background differ, so the two kinds of dash in LineDoubleDash write different
  // pixel values.
  gc.fgPixel = 1;
  gc.bgPixel = 2;
  gc.lineWidth = static_cast<uint16_t>(lw);
  gc.lineStyle = static_cast<uint8_t>(style);
  gc.capStyle = static_cast<uint8_t>(cap);
  gc.joinStyle = static_cast<uint8_t>(join);
  // Marks the tile as a plain pixel value, so the zeroed tile field is not taken for a pixmap.
  gc.tileIsPixel = 1;
  gc.dash = gDashes;
  gc.numInDashList = 4;
  gc.funcs = &kFuncs;
  gc.ops = &kOps;
  return gc;
}

// The fixed seed gives a caller the same points on each run, which keeps its figures comparable.
// Both ranges include their ends, so each point lies on the surface.
std::vector<DDXPoint> RandomPolyline(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> x(0, kW - 1), y(0, kH - 1);
  std::vector<DDXPoint> pts(n);
  // Braced initialisers run left to right, so x is always drawn from the generator before y.
  for (DDXPoint& p : pts) p = {static_cast<int16_t>(x(rng)), static_cast<int16_t>(y(rng))};
  return pts;
}


// Args: line width, raster op (3 copy, 6 xor: span groups), join style.
void BM_WideLines(benchmark::State& state) {
  GCRecord gc = MakeGC(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), LineSolid, CapButt,
                       static_cast<int>(state.range(2)));
  std::vector<DDXPoint> pts = RandomPolyline(200, 1);
  // gSurface is shared by the benchmarks, and the library may call this function several times to
  // settle the iteration count. Without the reset, pixels from earlier runs would inflate the
  // rate.
  gSurface.written = 0;
  for (auto _ : state)
    miDrawWideLines(&gSurface.drawable, &gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
  // An item is one segment: 200 points make 199 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size() - 1));
  // The count already covers all iterations, so it is only divided by time, not multiplied by
  // state.iterations().
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(gSurface.written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WideLines)
    ->ArgNames({"width", "alu", "join"})
    ->Args({2, GXcopy, JoinMiter})
    ->Args({10, GXcopy, JoinMiter})
    ->Args({10, GXcopy, JoinRound})
    ->Args({40, GXcopy, JoinBevel})
    ->Args({2, GXxor, JoinMiter})
    ->Args({10, GXxor, JoinRound})
    ->Args({40, GXxor, JoinMiter});

// Round-capped, round-joined polylines of 100 points whose segments are
// about `length` long, as x11perf's -wline10 (width 1, length 10) and
// -wline100 (width 10, length 100) draw them. Args: width, length.
void BM_WideLinesRound(benchmark::State& state) {
  const int lw = static_cast<int>(state.range(0)), length = static_cast<int>(state.range(1));
  GCRecord gc = MakeGC(lw, GXcopy, LineSolid, CapRound, JoinRound);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-length, length);
  std::vector<DDXPoint> pts(100);
  int x = kW / 2, y = kH / 2;
  // A random walk from the centre, moving up to `length` on each axis. The clamp keeps points lw
  // away from the edges, leaving room for caps and joins: at width 10, x = 1000 plus a step of 50
  // stops at 1013, which also shortens that segment.
  for (DDXPoint& p : pts) {
    x = std::clamp(x + d(rng), lw, kW - 1 - lw);
    y = std::clamp(y + d(rng), lw, kH - 1 - lw);
    p = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  }
  gSurface.written = 0;
  for (auto _ : state)
    miDrawWideLines(&gSurface.drawable, &gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size() - 1));
}
BENCHMARK(BM_WideLinesRound)->ArgNames({"width", "length"})->Args({1, 10})->Args({10, 100});

// Args: line width, line style, raster op.
void BM_DashedLines(benchmark::State& state) {
  // The arguments come as width, style, op, but MakeGC takes the op before the style, hence
  // range(2) ahead of range(1).
  GCRecord gc = MakeGC(static_cast<int>(state.range(0)), static_cast<int>(state.range(2)),
                       static_cast<int>(state.range(1)), CapRound, JoinRound);
  std::vector<DDXPoint> pts = RandomPolyline(100, 2);
  gSurface.written = 0;
  for (auto _ : state)
    miDrawWideDashedLines(&gSurface.drawable, &gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size() - 1));
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(gSurface.written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DashedLines)
    ->ArgNames({"width", "style", "alu"})
    ->Args({0, LineOnOffDash, GXcopy})
    ->Args({6, LineOnOffDash, GXcopy})
    ->Args({6, LineDoubleDash, GXxor});

void BM_ThinLines(benchmark::State& state) {
  GCRecord gc = MakeGC(0, GXcopy);
  // Stretching every even point gives each segment one stretched end. x = 0 becomes -15000 and
  // 1023 becomes 15690, still within int16_t; only 500 to 534 land back on the surface.
  std::vector<DDXPoint> pts = RandomPolyline(1000, 3);
  // Half the points far outside: the clipping path.
  for (size_t i = 0; i < pts.size(); i += 2) pts[i].x = static_cast<int16_t>(pts[i].x * 30 - 15000);
  gSurface.written = 0;
  for (auto _ : state)
    miDrawClippedThinLine(&gSurface.drawable, &gc, CoordModeOrigin, static_cast<int>(pts.size()), pts.data());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size() - 1));
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(gSurface.written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThinLines);

// Args: number of points, fill rule, convex path (1) or edge table (0).
void BM_FillPolygon(benchmark::State& state) {
  GCRecord gc = MakeGC(0, GXcopy);
  gc.fillRule = static_cast<uint8_t>(state.range(1));
  bool convex = state.range(2) != 0;
  int n = static_cast<int>(state.range(0));
  std::vector<DDXPoint> pts;
  if (convex) {
    // Points go round a circle in order of angle, as a convex outline needs. With n = 64, i = 0
    // gives (882, 384) and i = 16 gives (512, 754), inside the 768 rows.
    for (int i = 0; i < n; ++i) {
      double a = 6.283185307179586 * i / n;
      pts.push_back({static_cast<int16_t>(512 + 370 * std::cos(a)), static_cast<int16_t>(384 + 370 * std::sin(a))});
    }
  } else {
    // A random outline crosses itself, so the two fill rules cover different areas.
    pts = RandomPolyline(n, 4);
  }
  gSurface.written = 0;
  for (auto _ : state) {
    if (convex)
      miFillConvexPolygon(&gSurface.drawable, &gc, n, pts.data());
    else
      miFillComplexPolygon(&gSurface.drawable, &gc, n, pts.data());
  }
  // Here an item is a whole polygon, whatever its number of points.
  state.SetItemsProcessed(state.iterations());
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(gSurface.written), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillPolygon)
    ->ArgNames({"points", "rule", "convex"})
    ->Args({64, EvenOddRule, 1})
    ->Args({10, EvenOddRule, 0})
    ->Args({100, EvenOddRule, 0})
    ->Args({100, WindingRule, 0})
    ->Args({5000, WindingRule, 0});

}  // namespace

// Defines main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
