// Throughput of the exact arc rasterisers: filled arcs (whole ellipses and
// slices, on the integer and the double path), zero-width arcs (solid and
// dashed) and wide arcs (whole, partial, dashed with round caps, and with
// the ellipse span cache missing every time), drawn into an in-memory
// 1024 x 768 surface through a minimal GC whose FillSpans, PolyFillRect and
// PolyPoint write the pixels.
#include "mi/arcs.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/span_sink.h"
#include "core/protocol/gc.h"
#include "mi/ellipse_span_cache.h"

namespace {

using namespace bench_sink;

GCRecord MakeGC(int lw, int style = LineSolid, int cap = CapButt, int join = JoinRound, int arcMode = ArcPieSlice) {
  GCRecord gc{};
  gc.alu = GXcopy;
  gc.planemask = ~0u;
  gc.fgPixel = 1;
  gc.bgPixel = 2;
  gc.lineWidth = static_cast<uint16_t>(lw);
  gc.lineStyle = static_cast<uint8_t>(style);
  gc.capStyle = static_cast<uint8_t>(cap);
  gc.joinStyle = static_cast<uint8_t>(join);
  gc.arcMode = static_cast<uint8_t>(arcMode);
  gc.tileIsPixel = 1;
  gc.dash = gDashes;
  gc.numInDashList = 4;
  gc.funcs = &kFuncs;
  gc.ops = &kOps;
  return gc;
}

// Arcs of random position and angles with sides up to maxSide.
std::vector<xArc> RandomArcs(int n, int maxSide, bool whole, bool circles = false, int minSide = 4) {
  std::mt19937 rng(7);
  std::vector<xArc> arcs;
  for (int i = 0; i < n; ++i) {
    int w = minSide + static_cast<int>(rng() % static_cast<unsigned>(maxSide - minSide + 1));
    int h = circles ? w : minSide + static_cast<int>(rng() % static_cast<unsigned>(maxSide - minSide + 1));
    int a1 = static_cast<int>(rng() % 23040);
    int a2 = whole ? 23040 : 1000 + static_cast<int>(rng() % 20000);
    arcs.push_back({static_cast<int16_t>(rng() % (kW - w)), static_cast<int16_t>(rng() % (kH - h)),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<int16_t>(a1),
                    static_cast<int16_t>(a2)});
  }
  return arcs;
}

template <typename Draw>
void Run(benchmark::State& state, std::vector<xArc> arcs, GCRecord gc, Draw draw) {
  gSurface.written = 0;
  for (auto _ : state) {
    std::vector<xArc> copy = arcs;
    draw(&gSurface.drawable, &gc, static_cast<int>(copy.size()), copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(arcs.size()));
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(gSurface.written), benchmark::Counter::kIsRate);
}

void BM_FillWholeEllipses(benchmark::State& state) {
  Run(state, RandomArcs(50, static_cast<int>(state.range(0)), true), MakeGC(0), miFillArcs);
}
BENCHMARK(BM_FillWholeEllipses)->Arg(16)->Arg(100)->Arg(400);

void BM_FillPieSlices(benchmark::State& state) {
  Run(state, RandomArcs(50, static_cast<int>(state.range(0)), false), MakeGC(0), miFillArcs);
}
BENCHMARK(BM_FillPieSlices)->Arg(16)->Arg(100)->Arg(400);

void BM_FillChords(benchmark::State& state) {
  Run(state, RandomArcs(50, 100, false), MakeGC(0, LineSolid, CapButt, JoinRound, ArcChord), miFillArcs);
}
BENCHMARK(BM_FillChords);

void BM_FillLargeEllipsesDoublePath(benchmark::State& state) {
  // Sides beyond 800 take the double-precision stepping.
  std::vector<xArc> arcs = {{-500, -300, 2000, 1400, 0, 23040}, {-300, -600, 1200, 1900, 3000, 12000}};
  Run(state, arcs, MakeGC(0), miFillArcs);
}
BENCHMARK(BM_FillLargeEllipsesDoublePath);

void BM_ThinArcs(benchmark::State& state) {
  Run(state, RandomArcs(50, static_cast<int>(state.range(0)), state.range(1) != 0), MakeGC(0), miDrawThinArcs);
}
BENCHMARK(BM_ThinArcs)->Args({100, 1})->Args({100, 0})->Args({600, 1});

void BM_ThinDashedArcs(benchmark::State& state) {
  Run(state, RandomArcs(50, 100, false), MakeGC(0, LineDoubleDash), miDrawThinArcs);
}
BENCHMARK(BM_ThinDashedArcs);

void BM_WideWholeEllipses(benchmark::State& state) {
  // The span cache holds them after the first round.
  Run(state, RandomArcs(20, 150, true), MakeGC(static_cast<int>(state.range(0))), miDrawArcs);
}
BENCHMARK(BM_WideWholeEllipses)->Arg(3)->Arg(12);

void BM_WidePartialArcs(benchmark::State& state) {
  Run(state, RandomArcs(20, 150, false), MakeGC(static_cast<int>(state.range(0))), miDrawArcs);
}
BENCHMARK(BM_WidePartialArcs)->Arg(3)->Arg(12)->Arg(40);

void BM_WideDashedArcsRoundCaps(benchmark::State& state) {
  Run(state, RandomArcs(10, 150, false), MakeGC(6, LineOnOffDash, CapRound), miDrawArcs);
}
BENCHMARK(BM_WideDashedArcsRoundCaps);

void BM_WideArcsSpanCacheMisses(benchmark::State& state) {
  // More sizes than the cache holds: every arc computes its row table.
  std::vector<xArc> arcs = RandomArcs(60, 300, false, false, 200);
  Run(state, arcs, MakeGC(7), miDrawArcs);
}
BENCHMARK(BM_WideArcsSpanCacheMisses);

void BM_WideTallEllipses(benchmark::State& state) {
  // Taller than the cache takes: computed on every call.
  std::vector<xArc> arcs = {{100, -500, 600, 1700, 1000, 9000}};
  Run(state, arcs, MakeGC(5), miDrawArcs);
}
BENCHMARK(BM_WideTallEllipses);

}  // namespace

BENCHMARK_MAIN();
