// The server allocator under window-creation-like loads: windows (a record,
// validation data, an optional record and the box storage of two regions)
// are created and destroyed while N blocks are live. The figure is the time
// per allocator call; it should stay flat from 10^3 to 10^6 live blocks,
// since first fit, coalescing and the trim's search go through the
// free-block tree rather than a walk of the arena.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "core/os/xalloc_internal.h"

using namespace xalloc_detail;

namespace {

struct FakeWindow {
  void* record;
  void* validation;
  void* optional;
  void* clip;
  void* border;
  size_t clipBytes;
};

constexpr int kBlocksPerWindow = 5;

size_t RegionBytes(std::mt19937& rng) {
  // Header and 1 to 40 boxes; most clips are small.
  unsigned boxes = rng() % 8 ? 1 + rng() % 6 : 1 + rng() % 40;
  return 8 + 16 * boxes;
}

struct Heap {
  void* (*alloc)(size_t);
  void (*free)(void*);
  void* (*resize)(void*, size_t);
};
constexpr Heap kServerHeap{Alloc, Free, Resize};
// The C library's allocator under the same load, for scale: what the memory
// system alone costs when blocks are spread over a large heap.
constexpr Heap kLibcHeap{std::malloc, std::free, std::realloc};

void Create(const Heap& h, FakeWindow& w, std::mt19937& rng) {
  w.record = h.alloc(440 + rng() % 64);
  w.validation = h.alloc(56);
  w.optional = rng() % 4 ? nullptr : h.alloc(88);
  w.clipBytes = RegionBytes(rng);
  w.clip = h.alloc(w.clipBytes);
  w.border = h.alloc(RegionBytes(rng));
}

void Destroy(const Heap& h, FakeWindow& w) {
  h.free(w.record);
  h.free(w.validation);
  h.free(w.optional);
  h.free(w.clip);
  h.free(w.border);
}

// Trims as the trim timer would run them: when one was asked for, every
// 2^16 calls.
struct TrimClock {
  int64_t calls = 0, sinceTrim = 0;
  void Count(int n) {
    calls += n;
    if ((sinceTrim += n) >= (1 << 16)) {
      sinceTrim = 0;
      if (TrimPending()) Trim();
    }
  }
};

void Report(benchmark::State& state, const TrimClock& clock) {
  state.SetItemsProcessed(clock.calls);
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(clock.calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["free_blocks"] = static_cast<double>(ListFreeBlocks(nullptr, 0));
}

// N blocks stay live, as other clients' idle windows, pixmaps and regions
// do, with holes between them; the figure is one client creating and
// destroying 200 windows at a time (x11perf's -create). The old arena
// walked over every live block on its way to a fitting one.
void BM_CreateAmongIdle(benchmark::State& state) {
  const size_t idle = static_cast<size_t>(state.range(0));
  // The arena is reserved at its largest; pages are committed as used.
  ReinitForTest(2ull << 30, false);
  std::mt19937 rng(42);
  std::vector<void*> held;
  held.reserve(idle + idle / 2);
  std::vector<void*> holes;
  for (size_t i = 0; held.size() < idle; ++i) {
    void* p = Alloc(201 + rng() % 600);
    (i % 3 == 2 ? holes : held).push_back(p);
  }
  for (void* p : holes) Free(p);
  Trim();
  std::vector<FakeWindow> batch(200);
  TrimClock clock;
  for (auto _ : state) {
    for (FakeWindow& w : batch) Create(kServerHeap, w, rng);
    for (size_t i = batch.size(); i-- > 0;) Destroy(kServerHeap, batch[i]);
    clock.Count(2 * kBlocksPerWindow * static_cast<int>(batch.size()));
  }
  Report(state, clock);
  for (void* p : held) Free(p);
  ReinitForTest(64ull << 20, false);
}
BENCHMARK(BM_CreateAmongIdle)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Every block churns: windows are destroyed in random order and recreated
// while N blocks are live, and clips change size. Here the figure also
// carries the cache misses of touching blocks spread over the whole heap,
// which the C library's allocator shows as well.
void BM_RandomChurn(benchmark::State& state, const Heap& heap) {
  const size_t windows = static_cast<size_t>(state.range(0) / kBlocksPerWindow);
  ReinitForTest(2ull << 30, false);
  std::mt19937 rng(42);
  std::vector<FakeWindow> live(windows);
  for (FakeWindow& w : live) Create(heap, w, rng);
  // A first round spreads the free blocks over the heap as in a server
  // that has run for a while.
  for (size_t i = 0; i < windows; ++i) {
    FakeWindow& w = live[rng() % windows];
    Destroy(heap, w);
    Create(heap, w, rng);
  }
  Trim();
  TrimClock clock;
  for (auto _ : state) {
    FakeWindow& w = live[rng() % windows];
    Destroy(heap, w);
    Create(heap, w, rng);
    for (int k = 0; k < 2; ++k) {
      FakeWindow& v = live[rng() % windows];
      v.clipBytes = RegionBytes(rng);
      v.clip = heap.resize(v.clip, v.clipBytes);
    }
    clock.Count(2 * kBlocksPerWindow + 2);
  }
  Report(state, clock);
  for (FakeWindow& w : live) Destroy(heap, w);
  ReinitForTest(64ull << 20, false);
}
BENCHMARK_CAPTURE(BM_RandomChurn, Server, kServerHeap)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RandomChurn, Libc, kLibcHeap)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
