// Request throughput of the real server: batches of NoOperation (as
// x11perf -noop does) and of InstallColormap, and InternAtom round trips,
// over the local socket.
#include <benchmark/benchmark.h>
#include "bench_server.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

void BM_NoOperationBatch(benchmark::State& state) {
  RawX x(TheServer()->display());
  if (x.Handshake() != 1) {
    state.SkipWithError("no server");
    return;
  }
  const int batch = 1000;
  std::vector<uint8_t> reqs;
  for (int i = 0; i < batch; ++i) reqs.insert(reqs.end(), {127, 0, 1, 0});
  for (auto _ : state) {
    x.Send(reqs);
    // One round trip ends the batch, so the server has served it all.
    benchmark::DoNotOptimize(x.InternAtom("PRIMARY", true));
  }
  state.SetItemsProcessed(state.iterations() * (batch + 1));
}
BENCHMARK(BM_NoOperationBatch)->Unit(benchmark::kMillisecond);

// A request that is read field by field, looks a resource up and answers
// nothing: the cost of a handler's request reads among the rest.
void BM_InstallColormapBatch(benchmark::State& state) {
  RawX x(TheServer()->display());
  if (x.Handshake() != 1 || !x.defaultColormap()) {
    state.SkipWithError("no server");
    return;
  }
  const int batch = 1000;
  std::vector<uint8_t> body;
  x.Put32(body, x.defaultColormap());
  std::vector<uint8_t> one = x.Request(81, 0, body), reqs;
  for (int i = 0; i < batch; ++i) reqs.insert(reqs.end(), one.begin(), one.end());
  for (auto _ : state) {
    x.Send(reqs);
    benchmark::DoNotOptimize(x.InternAtom("PRIMARY", true));
  }
  state.SetItemsProcessed(state.iterations() * (batch + 1));
}
BENCHMARK(BM_InstallColormapBatch)->Unit(benchmark::kMillisecond);

void BM_InternAtomRoundTrip(benchmark::State& state) {
  RawX x(TheServer()->display());
  if (x.Handshake() != 1) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(x.InternAtom("WM_NAME", true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternAtomRoundTrip);

}  // namespace

BENCHMARK_MAIN();
