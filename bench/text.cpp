// The two halves of drawing a line of glyph-strip text, in process: putting
// the string's mask together from the font's strips (80 characters of the
// 6x13 font), and the one transfer of a 480 x 13 mask onto a display
// bitmap, with the GC's copy through a solid brush and as ImageText's
// opaque copy; each beside the general code it replaces.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"
#include "gdi/text_draw.h"
#include "gdi/text_glyph_mask.h"
#include "platform/win32/gdi.h"
#include "platform/win32/gdi/gdi_internal.h"

namespace {

FontRecord* TheFont() {
  static FontRecord* font = [] {
    std::string path = std::string(XT_BENCH_INSTALL_DIR) + "/fonts/misc/6x13-iso8859-1.pcf";
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      uint8_t buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
      std::fclose(f);
    }
    // Properties name atoms.
    CreateAtomTable();
    ResetFontPrivateIndex();
    auto* f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
    f->maxPrivate = -1;
    if (data.empty() || PcfFileLoadFont(f, data.data(), data.size(), 1, 1, 2, 1) != FontOk) return (FontRecord*)nullptr;
    return f;
  }();
  return font;
}

void BM_GlyphMask(benchmark::State& state) {
  FontRecord* font = TheFont();
  if (!font) return state.SkipWithError("no 6x13 font");
  std::string line;
  for (int i = 0; i < 80; ++i) line += static_cast<char>(' ' + (i * 7) % 95);
  std::vector<CharInfo*> glyphs(80);
  std::vector<GlyphLocation*> places(80);
  std::vector<const CharMetrics*> metrics(80);
  uint32_t n = 0;
  FontGetGlyphStrips(font, 80, reinterpret_cast<const uint8_t*>(line.data()), 0, &n, glyphs.data(), places.data());
  for (uint32_t i = 0; i < n; ++i) metrics[i] = &glyphs[i]->metrics;
  TextExtents ext;
  sysGlyphTextExtents(font, metrics.data(), static_cast<int>(n), &ext);
  const GlyphMaskArea area = InkArea(ext);
  const int64_t stride = (area.width + 15) / 16 * 2;
  std::vector<uint8_t> bits(static_cast<size_t>(stride * area.height + 8));
  for (auto _ : state) {
    bool ok = sysGlyphMask(font, static_cast<int>(n), metrics.data(), places.data(), area, false, bits.data(), stride);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_GlyphMask);

// Arguments: the raster code's index, and 1 for the 1-bit row code.
void BM_MaskTransfer(benchmark::State& state) {
  xtplat::ConfigureDesktop(1024, 768, 32);
  const int w = 480, h = 13;
  std::vector<uint8_t> maskBits(static_cast<size_t>((w + 15) / 16 * 2 * h));
  for (size_t i = 0; i < maskBits.size(); ++i) maskBits[i] = static_cast<uint8_t>((i * 37) & (i * 11));
  HBITMAP mask = CreateBitmap(w, h, 1, 1, maskBits.data());
  HDC maskDC = CreateCompatibleDC(nullptr);
  HGDIOBJ oldMask = SelectObject(maskDC, mask);
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  HBITMAP target = CreateCompatibleBitmap(screen, 1024, 600);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldTarget = SelectObject(dc, target);
  HBRUSH brush = CreateSolidBrush(RGB(200, 10, 40));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  SetTextColor(dc, 0);
  SetBkColor(dc, RGB(255, 255, 255));
  xtgdi::SetMonoSourceShortcut(state.range(1) != 0);
  const DWORD rop = static_cast<DWORD>(state.range(0)) << 16;
  int y = 0;
  for (auto _ : state) {
    BitBlt(dc, 20, y, w, h, maskDC, 0, 0, rop);
    y = (y + h) % (600 - h);
  }
  xtgdi::SetMonoSourceShortcut(true);
  state.SetItemsProcessed(state.iterations() * 80);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldTarget);
  SelectObject(maskDC, oldMask);
  DeleteObject(brush);
  DeleteObject(target);
  DeleteObject(mask);
  DeleteDC(dc);
  DeleteDC(maskDC);
  DeleteDC(screen);
}
BENCHMARK(BM_MaskTransfer)->Args({0xE2, 1})->Args({0xE2, 0})->Args({0xCC, 1})->Args({0xCC, 0});

}  // namespace

BENCHMARK_MAIN();
