// What hostile and real font files cost the server. In-process: unpacking
// a gzip bomb (65 KB that inflate to 64 MB) as the PCF renderer reads it,
// against unpacking all of it as a reader without bounds would, and the
// largest of Debian's fonts. Against the real server: an OpenFont of a bomb
// (answered BadName) and of the largest real font, each a round trip that
// every other client waits behind, and ListFontsWithInfo over the shipped
// font path, the first time and again.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_server.h"
#include "core/os/xalloc.h"
#include "fonts/fontfile.h"
#include "fonts/renderers.h"
#include "hostile_fonts.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

const std::vector<uint8_t>& BombOf(int kind) {
  static const std::vector<uint8_t> bombs[] = {GzipBomb(Bomb::Zeros), GzipBomb(Bomb::ClaimsTheLimit),
                                               GzipBomb(Bomb::AtTheRatioBound)};
  return bombs[kind];
}

const char* const kBombNames[] = {"zeros", "claims-64MB", "at-the-ratio-bound"};

// The server's reading of a packed PCF file: the first two bombs are
// refused, the third unpacks to what its packed size allows (and the PCF
// reader then refuses it).
void BM_InflateBomb(benchmark::State& state) {
  const std::vector<uint8_t>& gz = BombOf(static_cast<int>(state.range(0)));
  size_t n = 0;
  for (auto _ : state) {
    uint8_t* data = InflateFontData(gz.data(), gz.size(), MaxFontFileBytes, &n);
    if (!data) n = 0;
    XallocFree(data);
  }
  state.SetLabel(std::string(kBombNames[state.range(0)]) + ", " + std::to_string(gz.size() / 1024) + " KB, " +
                 (n ? std::to_string(n / 1024) + " KB unpacked" : std::string("refused")));
}
BENCHMARK(BM_InflateBomb)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// For scale: the whole bomb unpacked, as a reader bounded only by the
// 64 MB limit did.
void BM_InflateWholeBomb(benchmark::State& state) {
  const std::vector<uint8_t>& gz = BombOf(0);
  std::vector<uint8_t> out(MaxFontFileBytes);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    benchmark::DoNotOptimize(z.total_out);
    inflateEnd(&z);
  }
}
BENCHMARK(BM_InflateWholeBomb)->Unit(benchmark::kMillisecond);

const std::string kLargestFont = "/usr/share/fonts/X11/misc/18x18ko.pcf.gz";

void BM_InflateLargestRealFont(benchmark::State& state) {
  size_t n = 0;
  int status = 0;
  for (auto _ : state) {
    uint8_t* data = ReadFontFileInflated(kLargestFont.c_str(), MaxFontFileBytes, &n, &status);
    if (!data) {
      state.SkipWithError(("cannot read " + kLargestFont).c_str());
      return;
    }
    XallocFree(data);
  }
  state.SetLabel(std::to_string(n / 1024) + " KB unpacked");
}
BENCHMARK(BM_InflateLargestRealFont)->Unit(benchmark::kMillisecond);

// ---- the real server ----

struct BombFolder {
  TrapFonts traps{InstallDir() + "/fonts/misc/6x13-iso8859-1.pcf"};
  FontDir real;
  BombFolder() {
    real.Index({{"18x18ko.pcf.gz", "xt-largest"}});
    std::ifstream in(kLargestFont, std::ios::binary);
    real.Write("18x18ko.pcf.gz", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
};

BombFolder& Folder() {
  static BombFolder f;
  return f;
}

// OpenFont and a round trip: what every other client waits behind. `want`
// is the answer, -1 any error.
void OpenFontLoop(benchmark::State& state, const std::string& name, int want) {
  RawX x(TheServer()->display());
  if (x.Handshake() != 1 ||
      SetFontPath(x, {Folder().traps.fonts.path, Folder().real.path, InstallDir() + "/fonts/misc"}) != 0) {
    state.SkipWithError("no server");
    return;
  }
  uint32_t id = x.idBase() | 1;
  for (auto _ : state) {
    int got = OpenFont(x, id, name, 60000);
    if (want >= 0 ? got != want : got <= 0) {
      state.SkipWithError(("unexpected answer to " + name).c_str());
      return;
    }
    if (want == 0) {
      std::vector<uint8_t> close;
      x.Put32(close, id);
      x.Send(x.Request(46, 0, close));
    }
  }
}

// Refused (BadName for what cannot be unpacked, BadAlloc for what unpacks
// to no usable PCF file).
void BM_OpenFontOfABomb(benchmark::State& state) {
  static const char* const names[] = {"xt-trap-bomb-zeros-0", "xt-trap-bomb-claims-0", "xt-trap-bomb-bound-0"};
  state.SetLabel(kBombNames[state.range(0)]);
  OpenFontLoop(state, names[state.range(0)], -1);
}
BENCHMARK(BM_OpenFontOfABomb)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_OpenFontOfTheLargestRealFont(benchmark::State& state) { OpenFontLoop(state, "xt-largest", 0); }
BENCHMARK(BM_OpenFontOfTheLargestRealFont)->Unit(benchmark::kMillisecond);

// ListFontsWithInfo "*" over the shipped path (misc, 100dpi, 75dpi): the
// first run reads every file, the later ones (the path stays) find what
// the first kept.
void BM_ListFontsWithInfoOfTheShippedPath(benchmark::State& state) {
  RawX x(TheServer()->display());
  std::string fonts = InstallDir() + "/fonts/";
  if (x.Handshake() != 1 || SetFontPath(x, {fonts + "misc", fonts + "100dpi", fonts + "75dpi"}) != 0) {
    state.SkipWithError("no server");
    return;
  }
  size_t listed = 0;
  for (auto _ : state) {
    std::vector<std::string> names;
    if (!x.Send(ListFontsWithInfoRequest(x, "*", 65535)) || !ReadFontInfoReplies(x, &names, nullptr, 600000)) {
      state.SkipWithError("the listing did not end");
      return;
    }
    listed = names.size();
  }
  state.SetLabel(std::to_string(listed) + " fonts");
}
BENCHMARK(BM_ListFontsWithInfoOfTheShippedPath)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFontsWithInfoOfTheShippedPath)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
