// How window-tree costs grow with the number of windows: an 800 x 600
// override-redirect window with N mapped 16 x 16 children at scattered,
// overlapping places, then, each step timed to its last round trip:
// creating the children, MapSubwindows, moving the parent 50 times, raising
// 200 children, moving 200 children, unmapping and mapping the parent 20
// times, and DestroySubwindows. Each iteration runs the whole sequence on a
// fresh tree; the steps are reported as counters in milliseconds, so that
// a step that grows faster than N shows against the others. Each step's
// server CPU time (its scheduler run time, /proc/PID/schedstat) is reported
// too, as cpu_<step>: the part of the wall time the server itself spends.
//
// The server is the build's; XT_INSTALL_DIR=<another build's xtavrin-root>
// runs the same sequence against another build, for a side-by-side figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "bench_server.h"
#include "tree_client.h"

using namespace xt_harness;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The server's CPU time so far in ms (0 where the kernel does not say).
double ServerCpuMs() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(TheServer()->pid()));
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  unsigned long long ns = 0;
  if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
  std::fclose(f);
  return static_cast<double>(ns) / 1e6;
}

// A fixed sequence of pseudo-random numbers, the same on every machine.
struct Lcg {
  uint32_t s = 7;
  uint32_t Next() {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7fff;
  }
};

constexpr uint16_t kConfigX = 0x1, kConfigY = 0x2, kConfigStackMode = 0x40;
constexpr uint32_t kBackPixel = 0x2, kOverrideRedirect = 0x200;

void BM_TreeSteps(benchmark::State& state) {
  TreeClient c(TheServer()->display());
  if (!c.ok()) {
    state.SkipWithError("no server");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const char* names[] = {"create",          "map_subwindows",       "move_parent_x50", "raise_child_x200",
                         "move_child_x200", "unmap_map_parent_x20", "destroy"};
  const char* cpuNames[] = {"cpu_create",           "cpu_map_subwindows",  "cpu_move_parent_x50",
                            "cpu_raise_child_x200", "cpu_move_child_x200", "cpu_unmap_map_parent_x20",
                            "cpu_destroy"};
  static_assert(std::size(cpuNames) == std::size(names));
  double sums[std::size(names)] = {};
  double cpuSums[std::size(names)] = {};
  for (auto _ : state) {
    c.ReuseIds();
    Lcg rnd;
    uint32_t top = c.Create(c.root(), 0, 0, 800, 600, kBackPixel | kOverrideRedirect, {0xffffff, 1});
    c.OnWindow(8, top);  // MapWindow
    c.RoundTrip();
    std::vector<uint32_t> kids(static_cast<size_t>(n));
    double ms[std::size(names)];
    double cpu[std::size(names)];
    int step = 0;
    Clock::time_point t = Clock::now();
    double cpuAt = ServerCpuMs();
    auto done = [&] {
      bool ok = c.RoundTrip(600000);
      const double now = ServerCpuMs();
      cpu[step] = now - cpuAt;
      ms[step++] = MsSince(t);
      cpuAt = now;
      t = Clock::now();
      return ok;
    };
    for (auto& k : kids) {
      uint32_t pixel = rnd.Next() & 0xffffff;
      int16_t x = static_cast<int16_t>(rnd.Next() % 784), y = static_cast<int16_t>(rnd.Next() % 584);
      k = c.Create(top, x, y, 16, 16, kBackPixel, {pixel});
    }
    bool ok = done();
    c.OnWindow(9, top);  // MapSubwindows
    ok = ok && done();
    for (uint32_t i = 0; ok && i < 50; ++i) {
      c.Configure(top, kConfigX | kConfigY, {i % 2 * 7, 0});
      ok = i < 49 ? c.RoundTrip() : done();
    }
    for (int i = 0; ok && i < 200; ++i) {
      c.Configure(kids[static_cast<size_t>(i * 7919 % n)], kConfigStackMode, {0});  // Above
      ok = i < 199 ? c.RoundTrip() : done();
    }
    for (int i = 0; ok && i < 200; ++i) {
      uint32_t x = rnd.Next() % 784, y = rnd.Next() % 584;
      c.Configure(kids[static_cast<size_t>(i * 104729 % n)], kConfigX | kConfigY, {x, y});
      ok = i < 199 ? c.RoundTrip() : done();
    }
    for (int i = 0; ok && i < 20; ++i) {
      c.OnWindow(10, top);  // UnmapWindow
      c.OnWindow(8, top);
      ok = i < 19 ? c.RoundTrip() : done();
    }
    c.OnWindow(5, top);  // DestroySubwindows
    ok = ok && done();
    c.OnWindow(4, top);  // DestroyWindow
    if (!ok || !c.RoundTrip()) {
      state.SkipWithError("no answer");
      break;
    }
    for (size_t i = 0; i < std::size(names); ++i) {
      sums[i] += ms[i];
      cpuSums[i] += cpu[i];
    }
  }
  for (size_t i = 0; i < std::size(names); ++i) {
    state.counters[names[i]] = benchmark::Counter(sums[i], benchmark::Counter::kAvgIterations);
    state.counters[cpuNames[i]] = benchmark::Counter(cpuSums[i], benchmark::Counter::kAvgIterations);
  }
}

BENCHMARK(BM_TreeSteps)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
