// Request throughput of the real server: batches of NoOperation (as
// x11perf -noop does), of InstallColormap, of PolyFillRectangle, of
// SendEvent and of ChangeProperty, batches of GetProperty and AllocColor
// with their replies, and InternAtom and GetGeometry round trips, over the
// local socket. Each runs for a client of the server's byte order (/0) and of
// the other (/1), whose requests, replies and events are swapped.
#include <benchmark/benchmark.h>
#include "bench_server.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

char OrderOf(const benchmark::State& state) { return state.range(0) ? 'B' : 'l'; }

bool Connect(RawX& x, benchmark::State& state) {
  if (x.Handshake() == 1 && x.defaultColormap()) return true;
  state.SkipWithError("no server");
  return false;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& one, int times) {
  std::vector<uint8_t> reqs;
  for (int i = 0; i < times; ++i) reqs.insert(reqs.end(), one.begin(), one.end());
  return reqs;
}

// Sends the batch and a GetInputFocus, whose reply says the server has
// served it all. An error stops the benchmark: it would measure the error
// path.
void RunBatch(RawX& x, benchmark::State& state, std::vector<uint8_t> reqs, int batch) {
  std::vector<uint8_t> sync = x.Request(43, 0, {});
  reqs.insert(reqs.end(), sync.begin(), sync.end());
  std::vector<uint8_t> reply;
  for (auto _ : state) {
    x.Send(reqs);
    if (!x.ReadReplyOrError(reply) || reply[0] != 1) {
      state.SkipWithError("the batch met an error");
      return;
    }
    x.events.clear();
  }
  state.SetItemsProcessed(state.iterations() * (batch + 1));
}

void BM_NoOperationBatch(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  RunBatch(x, state, Repeat(x.Request(127, 0, {}), 1000), 1000);
}
BENCHMARK(BM_NoOperationBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A request that is read field by field, looks a resource up and answers
// nothing: the cost of a handler's request reads among the rest.
void BM_InstallColormapBatch(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  std::vector<uint8_t> body;
  x.Put32(body, x.defaultColormap());
  RunBatch(x, state, Repeat(x.Request(81, 0, body), 1000), 1000);
}
BENCHMARK(BM_InstallColormapBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A request with a list: twenty one-pixel rectangles into a small pixmap,
// so that the list's swapping counts beside the drawing. Each request's
// rectangles differ from the one before, so that none is coalesced away.
void BM_PolyFillRectangleBatch(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  uint32_t pixmap = x.idBase() | 1, gc = x.idBase() | 2;
  std::vector<uint8_t> b;
  x.Put32(b, pixmap);
  x.Put32(b, x.rootWindow());
  x.Put16(b, 16);
  x.Put16(b, 16);
  std::vector<uint8_t> setup = x.Request(53, 24, b);
  b.clear();
  x.Put32(b, gc);
  x.Put32(b, pixmap);
  x.Put32(b, 0);
  std::vector<uint8_t> gcReq = x.Request(55, 0, b);
  setup.insert(setup.end(), gcReq.begin(), gcReq.end());
  x.Send(setup);
  const int batch = 500;
  std::vector<uint8_t> reqs;
  for (int r = 0; r < batch; ++r) {
    b.clear();
    x.Put32(b, pixmap);
    x.Put32(b, gc);
    for (int i = 0; i < 20; ++i) {
      x.Put16(b, static_cast<uint16_t>((i + r) % 16));
      x.Put16(b, static_cast<uint16_t>(i / 4));
      x.Put16(b, 1);
      x.Put16(b, 1);
    }
    std::vector<uint8_t> one = x.Request(70, 0, b);
    reqs.insert(reqs.end(), one.begin(), one.end());
  }
  RunBatch(x, state, reqs, batch);
}
BENCHMARK(BM_PolyFillRectangleBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// An InputOnly window of the client's own, 10 by 10 at (0, 0).
uint32_t MakeWindow(RawX& x) {
  uint32_t window = x.idBase() | 1;
  std::vector<uint8_t> b;
  x.Put32(b, window);
  x.Put32(b, x.rootWindow());
  for (int i = 0; i < 4; ++i) x.Put16(b, i < 2 ? 0 : 10);  // x, y, width, height
  x.Put16(b, 0);                                           // border
  x.Put16(b, 2);                                           // InputOnly
  x.Put32(b, 0);                                           // CopyFromParent
  x.Put32(b, 0);                                           // no values
  x.Send(x.Request(1, 0, b));
  return window;
}

// A request that carries an event, which comes back as an event: the
// request, its event and the event sent out are all swapped.
void BM_SendEventBatch(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  uint32_t window = MakeWindow(x);
  std::vector<uint8_t> b;
  x.Put32(b, window);
  x.Put32(b, 0);  // no mask: to the window's creator
  std::vector<uint8_t> event = {33, 32};
  x.Put16(event, 0);
  x.Put32(event, window);
  x.Put32(event, 1);  // type
  for (uint32_t i = 0; i < 5; ++i) x.Put32(event, i * 0x01010101u);
  b.insert(b.end(), event.begin(), event.end());
  RunBatch(x, state, Repeat(x.Request(25, 0, b), 200), 200);
}
BENCHMARK(BM_SendEventBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ChangeProperty replacing eight words of WM_NAME (39) of type STRING (31).
std::vector<uint8_t> ReplaceProperty(RawX& x, uint32_t window) {
  std::vector<uint8_t> b;
  x.Put32(b, window);
  x.Put32(b, 39);
  x.Put32(b, 31);
  b.push_back(32);
  b.insert(b.end(), 3, 0);
  x.Put32(b, 8);
  for (uint32_t i = 0; i < 8; ++i) x.Put32(b, i);
  return x.Request(18, 0, b);
}

void BM_ChangePropertyBatch(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  uint32_t window = MakeWindow(x);
  RunBatch(x, state, Repeat(ReplaceProperty(x, window), 1000), 1000);
}
BENCHMARK(BM_ChangePropertyBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Sends the batch and reads a reply for each request: errors stop the
// benchmark, as they would measure the error path.
void RunReplies(RawX& x, benchmark::State& state, const std::vector<uint8_t>& reqs, int batch) {
  std::vector<uint8_t> reply;
  for (auto _ : state) {
    x.Send(reqs);
    for (int i = 0; i < batch; ++i)
      if (!x.ReadReplyOrError(reply) || reply[0] != 1) {
        state.SkipWithError("the batch met an error");
        return;
      }
    x.events.clear();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}

void BM_GetPropertyBatch(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  uint32_t window = MakeWindow(x);
  x.Send(ReplaceProperty(x, window));
  std::vector<uint8_t> b;
  x.Put32(b, window);
  x.Put32(b, 39);
  x.Put32(b, 0);    // any type
  x.Put32(b, 0);    // from the start
  x.Put32(b, 100);  // all of it
  RunReplies(x, state, Repeat(x.Request(20, 0, b), 200), 200);
}
BENCHMARK(BM_GetPropertyBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AllocColorBatch(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  std::vector<uint8_t> b;
  x.Put32(b, x.defaultColormap());
  x.Put16(b, 0x1234);
  x.Put16(b, 0x5678);
  x.Put16(b, 0x9ABC);
  x.Put16(b, 0);
  RunReplies(x, state, Repeat(x.Request(84, 0, b), 200), 200);
}
BENCHMARK(BM_AllocColorBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_InternAtomRoundTrip(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(x.InternAtom("WM_NAME", true));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternAtomRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

void BM_GetGeometryRoundTrip(benchmark::State& state) {
  RawX x(TheServer()->display(), OrderOf(state));
  if (!Connect(x, state)) return;
  std::vector<uint8_t> body;
  x.Put32(body, x.rootWindow());
  std::vector<uint8_t> req = x.Request(14, 0, body), reply;
  for (auto _ : state) {
    x.Send(req);
    benchmark::DoNotOptimize(x.ReadReplyOrError(reply));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetGeometryRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
