// An idle client's round trips while another client floods the server with
// drawing: the median and the worst, in milliseconds. The flooder never
// stops writing, so an idle client is answered only as often as the server
// turns from the flood to the others.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "flood.h"
#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

void BM_IdleRoundTripDuringFillFlood(benchmark::State& state) {
  setenv("XT_INSTALL_DIR", XT_BENCH_INSTALL_DIR, 0);
  Server srv;
  RawX busy(srv.display()), idle(srv.display());
  if (!srv.ready() || busy.Handshake() != 1 || idle.Handshake() != 1) {
    state.SkipWithError("no server");
    return;
  }
  uint32_t next = 1;
  std::vector<uint8_t> flood = FillFlood(busy, &next, 20000, 400, 300);
  if (flood.empty()) {
    state.SkipWithError("no flood");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop && busy.Send(flood)) {
    }
  });
  std::vector<double> ms;
  std::vector<uint8_t> reply;
  std::vector<uint8_t> request = GetInputFocusRequest(idle);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!idle.Send(request) || !idle.ReadReplyOrError(reply, 60000)) {
      state.SkipWithError("no reply");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // A shutdown, unlike a close, wakes the writer where it waits for room.
  stop = true;
  shutdown(busy.fd(), SHUT_RDWR);
  writer.join();
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["worst_ms"] = ms.back();
}
// A fixed number of round trips: enough for a worst case, short in CI.
BENCHMARK(BM_IdleRoundTripDuringFillFlood)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
