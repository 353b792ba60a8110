// One client's idle resources must not slow the others: a client creates N
// small pixmaps and keeps them while a bystander sends 8,000 simple
// requests (GCs made and freed, a fill, a property change: each takes and
// returns server memory) and waits for a round trip. Both figures should
// stay flat from 10^4 to 2 x 10^5 pixmaps; the old arena walked over every
// live block on each allocation.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_server.h"
#include "tree_client.h"

using namespace xt_harness;

namespace {

class Client : public BatchClient {
 public:
  Client() : BatchClient(TheServer()->display()) {}
  void CreatePixmap(uint32_t id, uint16_t w, uint16_t h) {
    std::vector<uint8_t> b;
    x_.Put32(b, id);
    x_.Put32(b, root());
    x_.Put16(b, w);
    x_.Put16(b, h);
    Queue(x_.Request(53, 24, b));
  }
  void CreateGC(uint32_t id, uint32_t drawable) {
    std::vector<uint8_t> b;
    x_.Put32(b, id);
    x_.Put32(b, drawable);
    x_.Put32(b, 0x4);  // foreground
    x_.Put32(b, 0x123456);
    Queue(x_.Request(55, 0, b));
  }
  void FillRectangle(uint32_t drawable, uint32_t gc) {
    std::vector<uint8_t> b;
    x_.Put32(b, drawable);
    x_.Put32(b, gc);
    x_.Put16(b, 1);
    x_.Put16(b, 1);
    x_.Put16(b, 6);
    x_.Put16(b, 6);
    Queue(x_.Request(70, 0, b));
  }
  void ChangeProperty(uint32_t window, uint32_t atom, size_t bytes) {
    std::vector<uint8_t> b;
    x_.Put32(b, window);
    x_.Put32(b, atom);
    x_.Put32(b, 31);  // STRING
    x_.Put8(b, 8);
    b.insert(b.end(), 3, 0);
    x_.Put32(b, static_cast<uint32_t>(bytes));
    b.insert(b.end(), bytes, 'x');
    Queue(x_.Request(18, 0, b));  // mode Replace
  }
};

// Client A's N pixmaps, kept for the run of one benchmark.
struct Holder {
  Client c;
  std::vector<uint32_t> ids;
  void Make(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      ids.push_back(c.NewId());
      c.CreatePixmap(ids.back(), 8, 8);
    }
  }
  ~Holder() {
    for (uint32_t id : ids) c.OnId(54, id);  // FreePixmap
    c.RoundTrip();
  }
};

void BM_CreatePixmaps(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    auto h = std::make_unique<Holder>();
    if (!h->c.ok()) {
      state.SkipWithError("no server");
      return;
    }
    h->Make(n);
    if (!h->c.RoundTrip(600000)) state.SkipWithError("no answer");
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["per_pixmap"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreatePixmaps)->Arg(10000)->Arg(60000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BystanderAmongPixmaps(benchmark::State& state) {
  Holder h;
  Client b;
  if (!h.c.ok() || !b.ok()) {
    state.SkipWithError("no server");
    return;
  }
  h.Make(static_cast<size_t>(state.range(0)));
  h.c.RoundTrip();
  uint32_t pixmap = b.NewId();
  b.CreatePixmap(pixmap, 16, 16);
  b.RoundTrip();
  uint32_t atom = 39;  // WM_NAME
  for (auto _ : state) {
    // 8,000 requests: 2,000 times a GC made, used, freed, and a property.
    for (int i = 0; i < 2000; ++i) {
      uint32_t gc = b.NewId();
      b.CreateGC(gc, pixmap);
      b.FillRectangle(pixmap, gc);
      b.OnId(60, gc);  // FreeGC
      b.ChangeProperty(b.root(), atom, 300 + static_cast<size_t>(i % 64));
    }
    if (!b.RoundTrip()) {
      state.SkipWithError("no answer");
      break;
    }
  }
  b.OnId(54, pixmap);
  b.RoundTrip();
  state.SetItemsProcessed(state.iterations() * 8000);
}
BENCHMARK(BM_BystanderAmongPixmaps)->Arg(10000)->Arg(60000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
