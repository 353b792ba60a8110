// Drawing throughput of the real server over the local socket: batches of
// 10,000 PolyFillRectangle, PolyLine (thin and wide), PolySegment and
// CopyArea requests into a pixmap, each batch ended by one round trip so
// that the server has drawn it all.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <vector>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

// Measures a server's drawing rate from the client side of a connection. A benchmark opens its own
// connection with two pixmaps and a GC, encodes its 10,000 requests into one byte buffer before
// timing starts, then sends that buffer once per iteration and waits for an InternAtom reply. The
// server handles one client's requests in order, so the reply shows that the drawing before it has
// been processed. The server process is shared by all the benchmarks, and a benchmark must check
// that its setup succeeded before it builds any request.
constexpr int kBatch = 10000;
constexpr int kSide = 512;

// The lambda runs on the first call alone; later calls return the same server, which the static
// pointer destroys at program exit. The last argument 0 of setenv keeps an XT_INSTALL_DIR already
// set in the environment.
Server* TheServer() {
  static std::unique_ptr<Server> srv = [] {
    setenv("XT_INSTALL_DIR", XT_BENCH_INSTALL_DIR, 0);
    return std::make_unique<Server>();
  }();
  return srv.get();
}

// A connection with a 512 x 512 pixmap of depth 24, a second one to
// copy from, and a GC.
struct Target {
  RawX x;
  uint32_t pixmap = 0, source = 0, gc = 0;
  // Stays false until the final round trip of the constructor succeeds, so an early return leaves
  // it false.
  bool ok = false;
  // The values must come in ascending order of the mask's bits, one for each set bit, as CreateGC
  // reads them: 0x4 | 0x10 takes the foreground first and then the line width.
  explicit Target(uint32_t gcMask = 0, std::vector<uint32_t> values = {}) : x(TheServer()->display()) {
    if (x.Handshake() != 1) return;
    uint32_t base = x.idBase();
    const uint8_t depth = 24;  // the true-colour display's
    pixmap = base + 1;
    source = base + 2;
    gc = base + 3;
    for (uint32_t id : {pixmap, source}) {
      std::vector<uint8_t> b;
      x.Put32(b, id);
      x.Put32(b, x.rootWindow());
      x.Put16(b, kSide);
      x.Put16(b, kSide);
      // CreatePixmap carries the depth in the request header's data byte, not in the body. The
      // root window in the body merely names the screen.
      x.Send(x.Request(53, depth, b));
    }
    std::vector<uint8_t> b;
    x.Put32(b, gc);
    x.Put32(b, pixmap);
    x.Put32(b, gcMask);
    for (uint32_t v : values) x.Put32(b, v);
    x.Send(x.Request(55, 0, b));
    // Waits until the server has handled the setup requests. PRIMARY is a predefined atom, so a
    // working server answers with a nonzero value.
    ok = x.InternAtom("PRIMARY", true) != 0;
  }
  // The batch must hold exactly kBatch requests, since the item count is computed from that
  // constant and not from the buffer.
  void Drawn(benchmark::State& state, const std::vector<uint8_t>& batch) {
    for (auto _ : state) {
      x.Send(batch);
      benchmark::DoNotOptimize(x.InternAtom("PRIMARY", true));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
  }
};

std::vector<uint8_t> Repeat(int n, const std::function<std::vector<uint8_t>(int)>& one) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> r = one(i);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

void BM_PolyFillRectangle(benchmark::State& state) {
  Target t(0x4, {0x336699});
  if (!t.ok) return state.SkipWithError("no server");
  const int side = static_cast<int>(state.range(0));
  std::vector<uint8_t> batch = Repeat(kBatch, [&](int i) {
    std::vector<uint8_t> b;
    t.x.Put32(b, t.pixmap);
    t.x.Put32(b, t.gc);
    // Taking the remainder by kSide - side keeps the square inside the pixmap: with side 100 and i
    // = 12, 444 % 412 gives x = 32, and the largest x is 411.
    t.x.Put16(b, static_cast<uint16_t>((i * 37) % (kSide - side)));
    t.x.Put16(b, static_cast<uint16_t>((i * 53) % (kSide - side)));
    t.x.Put16(b, static_cast<uint16_t>(side));
    t.x.Put16(b, static_cast<uint16_t>(side));
    return t.x.Request(70, 0, b);
  });
  t.Drawn(state, batch);
}
// Real time is used because the client mostly waits while the server draws; its own CPU time would
// leave that work out.
BENCHMARK(BM_PolyFillRectangle)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PolyLine(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  Target t(0x4 | 0x10, {0x336699, width});
  if (!t.ok) return state.SkipWithError("no server");
  std::vector<uint8_t> batch = Repeat(kBatch, [&](int i) {
    std::vector<uint8_t> b;
    t.x.Put32(b, t.pixmap);
    t.x.Put32(b, t.gc);
    int x0 = 20 + (i * 37) % 400, y0 = 20 + (i * 53) % 400;
    // Offsets from (x0, y0), not from the previous point, matching the mode byte 0 below. Four
    // points make three joined lines, and the farthest corner, (462, 468), leaves room for the
    // wide line.
    for (auto [dx, dy] : {std::pair{0, 0}, std::pair{40, 7}, std::pair{43, 49}, std::pair{2, 30}}) {
      t.x.Put16(b, static_cast<uint16_t>(x0 + dx));
      t.x.Put16(b, static_cast<uint16_t>(y0 + dy));
    }
    return t.x.Request(65, 0, b);
  });
  t.Drawn(state, batch);
}
BENCHMARK(BM_PolyLine)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PolySegment(benchmark::State& state) {
  Target t(0x4, {0x336699});
  if (!t.ok) return state.SkipWithError("no server");
  std::vector<uint8_t> batch = Repeat(kBatch, [&](int i) {
    std::vector<uint8_t> b;
    t.x.Put32(b, t.pixmap);
    t.x.Put32(b, t.gc);
    int x0 = (i * 37) % 500, y0 = (i * 53) % 500;
    for (int v : {x0, y0, x0 + 10, y0 + 3}) t.x.Put16(b, static_cast<uint16_t>(v));
    return t.x.Request(66, 0, b);
  });
  t.Drawn(state, batch);
}
BENCHMARK(BM_PolySegment)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyArea(benchmark::State& state) {
  // With graphics exposures on, each copy would send an event back, and the batch would also
  // measure 10,000 events.
  Target t(0x10000, {0});  // no graphics exposures
  if (!t.ok) return state.SkipWithError("no server");
  std::vector<uint8_t> batch = Repeat(kBatch, [&](int i) {
    std::vector<uint8_t> b;
    t.x.Put32(b, t.source);
    t.x.Put32(b, t.pixmap);
    t.x.Put32(b, t.gc);
    // In protocol order: source x and y, destination x and y, width, height. Corners stay below
    // 400, so a copy ends at 499 at most.
    for (int v : {(i * 7) % 400, (i * 11) % 400, (i * 13) % 400, (i * 17) % 400, 100, 100})
      t.x.Put16(b, static_cast<uint16_t>(v));
    return t.x.Request(62, 0, b);
  });
  t.Drawn(state, batch);
}
BENCHMARK(BM_CopyArea)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
