// Window-tree validation in the real server: mapping, moving and resizing
// the top of a deep tree (nested windows) and of a wide one (siblings in a
// grid), and restacking one sibling of the wide tree. Each iteration is one
// configure or map and a round trip, so the figure is the server's time to
// revalidate and expose the tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

Server* TheServer() {
  static std::unique_ptr<Server> srv = [] {
    setenv("XT_INSTALL_DIR", XT_BENCH_INSTALL_DIR, 0);
    return std::make_unique<Server>();
  }();
  return srv.get();
}

// A client that builds trees with raw requests, batched.
class TreeClient {
 public:
  TreeClient() : x_(TheServer()->display()) { ok_ = x_.Handshake() == 1; }
  bool ok() const { return ok_; }
  uint32_t root() const { return x_.rootWindow(); }
  uint32_t Create(uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h) {
    uint32_t id = x_.idBase() | next_++;
    std::vector<uint8_t> b;
    x_.Put32(b, id);
    x_.Put32(b, parent);
    x_.Put16(b, static_cast<uint16_t>(x));
    x_.Put16(b, static_cast<uint16_t>(y));
    x_.Put16(b, w);
    x_.Put16(b, h);
    x_.Put16(b, 0);  // border
    x_.Put16(b, 1);  // InputOutput
    x_.Put32(b, 0);  // visual CopyFromParent
    x_.Put32(b, 2);  // background pixel
    x_.Put32(b, 0);
    Queue(x_.Request(1, 0, b));
    return id;
  }
  void OnWindow(uint8_t opcode, uint32_t w) {
    std::vector<uint8_t> b;
    x_.Put32(b, w);
    Queue(x_.Request(opcode, 0, b));
  }
  void Configure(uint32_t w, uint16_t mask, std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> b;
    x_.Put32(b, w);
    x_.Put16(b, mask);
    x_.Put16(b, 0);
    for (uint32_t v : values) x_.Put32(b, v);
    Queue(x_.Request(12, 0, b));
  }
  // Sends what is queued and waits for the answer to a GetGeometry.
  bool RoundTrip() {
    OnWindow(14, root());
    bool sent = x_.Send(out_);
    out_.clear();
    std::vector<uint8_t> reply;
    bool got = sent && x_.ReadReplyOrError(reply, 60000);
    x_.events.clear();
    return got && reply[0] == 1;
  }

 private:
  void Queue(const std::vector<uint8_t>& r) { out_.insert(out_.end(), r.begin(), r.end()); }
  RawX x_;
  bool ok_ = false;
  uint32_t next_ = 1;
  std::vector<uint8_t> out_;
};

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
  TreeClient c;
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
