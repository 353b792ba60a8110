// Mapping N unmapped 5 x 5 children of one window, in one MapSubwindows
// (10^3 to 10^5 children) and one MapWindow at a time. Each iteration builds
// the children (untimed), maps them and waits for a round trip; the figure
// is the time per child, which should stay flat across the range. The
// children lie in rows of 400, touching (a tiled pattern) or one pixel
// apart (the parent keeps a hole per child in its clip list), on a desktop
// large enough to show them all.
#include <benchmark/benchmark.h>
#include "bench_server.h"
#include "tree_client.h"

using namespace xt_harness;

namespace {

// A desktop large enough to show 10^5 children.
Server* MapServer() {
  ServerOptions o;
  o.env["XT_DESKTOP_SIZE"] = "2420x1540";
  return TheServer(o);
}

constexpr int kPerRow = 400;

enum How { OneRequest, OneByOne };

void BM_Map(benchmark::State& state, How how, int pitch) {
  TreeClient c(MapServer()->display());
  if (!c.ok()) {
    state.SkipWithError("no server");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    c.ReuseIds();
    uint32_t top = c.Create(c.root(), 0, 0, static_cast<uint16_t>(kPerRow * pitch),
                            static_cast<uint16_t>((n + kPerRow - 1) / kPerRow * pitch));
    c.OnWindow(8, top);
    std::vector<uint32_t> kids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      kids[static_cast<size_t>(i)] = c.Create(top, static_cast<int16_t>(i % kPerRow * pitch),
                                              static_cast<int16_t>(i / kPerRow * pitch), 5, 5);
    c.RoundTrip();
    state.ResumeTiming();
    if (how == OneRequest) {
      c.OnWindow(9, top);  // MapSubwindows
    } else {
      for (uint32_t k : kids) c.OnWindow(8, k);  // MapWindow
    }
    if (!c.RoundTrip(600000)) {
      state.SkipWithError("no answer");
      break;
    }
    state.PauseTiming();
    c.OnWindow(4, top);
    c.RoundTrip();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_child"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_Map, MapSubwindowsTouching, OneRequest, 5)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Map, MapSubwindowsApart, OneRequest, 6)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
// One MapWindow at a time: at 10^5 the parent reaches under the pointer,
// whose window is looked for again only after the map that covers it.
BENCHMARK_CAPTURE(BM_Map, MapWindowEachTouching, OneByOne, 5)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
