// Region operations on the sizes the server meets: one box (most windows),
// a hundred (overlapped windows, shaped clips) and ten thousand (bitmap clip
// masks, text clips).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/region/region.h"

namespace {

// A grid of n squares of 4 pixels with gaps of 4, shifted by (dx, dy); two
// grids shifted against each other overlap in every square.
Region* Grid(int n, int dx, int dy) {
  int side = static_cast<int>(std::lround(std::sqrt(n)));
  std::vector<xRectangle> rects;
  for (int i = 0; i < n; ++i)
    rects.push_back({static_cast<int16_t>(dx + 8 * (i % side)), static_cast<int16_t>(dy + 8 * (i / side)), 4, 4});
  return miRegionFromRectangles(n, rects.data(), CT_UNSORTED);
}

using SetOp = int (*)(Region*, const Region*, const Region*);

void RunSetOp(benchmark::State& state, SetOp op) {
  int n = static_cast<int>(state.range(0));
  Region* a = Grid(n, 0, 0);
  Region* b = Grid(n, 2, 2);
  Region* dst = miNewRegion(nullptr, 0);
  for (auto _ : state) {
    op(dst, a, b);
    benchmark::DoNotOptimize(dst->data);
  }
  state.counters["boxes_out"] = RegionNumRects(dst);
  state.SetItemsProcessed(state.iterations() * 2 * n);
  miFreeRegion(a);
  miFreeRegion(b);
  miFreeRegion(dst);
}

void BM_Union(benchmark::State& state) { RunSetOp(state, miRegionUnion); }
void BM_Intersect(benchmark::State& state) { RunSetOp(state, miIntersect); }
void BM_Subtract(benchmark::State& state) { RunSetOp(state, miRegionSubtract); }
BENCHMARK(BM_Union)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_Intersect)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_Subtract)->Arg(1)->Arg(100)->Arg(10000);

void BM_Translate(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Region* r = Grid(n, 0, 0);
  int d = 1;
  for (auto _ : state) {
    miOffsetRegion(r, d, d);
    d = -d;
    benchmark::DoNotOptimize(r->extents);
  }
  state.SetItemsProcessed(state.iterations() * n);
  miFreeRegion(r);
}
BENCHMARK(BM_Translate)->Arg(10000);

// A client's clip list in no order, as SetClipRectangles hands it over.
void BM_RectanglesUnsorted(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::mt19937 rng(1);
  std::vector<xRectangle> rects;
  for (int i = 0; i < n; ++i)
    rects.push_back({static_cast<int16_t>(rng() % 1000), static_cast<int16_t>(rng() % 1000),
                     static_cast<uint16_t>(1 + rng() % 40), static_cast<uint16_t>(1 + rng() % 40)});
  for (auto _ : state) {
    Region* r = miRegionFromRectangles(n, rects.data(), CT_UNSORTED);
    benchmark::DoNotOptimize(r->data);
    miFreeRegion(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RectanglesUnsorted)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
