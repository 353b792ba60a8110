// Window-tree validation in the real server: mapping, moving and resizing
// the top of a deep tree (nested windows) and of a wide one (siblings in a
// grid), and restacking one sibling of the wide tree. Each iteration is one
// configure or map and a round trip, so the figure is the server's time to
// revalidate and expose the tree.
#include <benchmark/benchmark.h>
#include "bench_server.h"
#include "tree_client.h"

using namespace xt_harness;

namespace {

// Builds the tree under a new unmapped top; its windows below the top are
// mapped. Returns the top, and the bottom-most child of a wide tree.
uint32_t BuildTree(TreeClient& c, bool deep, int n, uint32_t* bottom) {
  uint32_t top = c.Create(c.root(), 0, 0, 1000, 700);
  uint32_t parent = top;
  for (int i = 0; i < n; ++i) {
    uint32_t w = deep ? c.Create(parent, 1, 1, 900, 600)
                      : c.Create(top, static_cast<int16_t>(i % 100 * 10), static_cast<int16_t>(i / 100 % 100 * 7), 12, 9);
    if (i == 0) *bottom = w;
    if (deep) {
      c.OnWindow(8, w);
      parent = w;
    }
  }
  if (!deep) c.OnWindow(9, top);  // MapSubwindows
  c.RoundTrip();
  return top;
}

enum Action { MapTop, MoveTop, ResizeTop, RaiseBottom };

void BM_Tree(benchmark::State& state, bool deep, Action action) {
  TreeClient c(TheServer()->display());
  if (!c.ok()) {
    state.SkipWithError("no server");
    return;
  }
  uint32_t bottom = 0;
  uint32_t top = BuildTree(c, deep, static_cast<int>(state.range(0)), &bottom);
  if (action != MapTop) c.OnWindow(8, top);
  c.RoundTrip();
  uint32_t flip = 0;
  for (auto _ : state) {
    flip ^= 1;
    switch (action) {
      case MapTop: c.OnWindow(flip ? 8 : 10, top); break;
      case MoveTop: c.Configure(top, 0x1, {flip}); break;
      case ResizeTop: c.Configure(top, 0x4, {1000 - flip}); break;
      case RaiseBottom: c.Configure(bottom, 0x40, {flip ? 0u : 1u}); break;  // Above, then Below
    }
    if (!c.RoundTrip()) {
      state.SkipWithError("no answer");
      break;
    }
  }
  c.OnWindow(4, top);
  c.RoundTrip();
}

BENCHMARK_CAPTURE(BM_Tree, DeepMapUnmapTop, true, MapTop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tree, DeepMoveTop, true, MoveTop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tree, DeepResizeTop, true, ResizeTop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tree, WideMapUnmapTop, false, MapTop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tree, WideMoveTop, false, MoveTop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tree, WideResizeTop, false, ResizeTop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tree, WideRestackChild, false, RaiseBottom)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
