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

// An 80-character line of the font: its glyphs, metrics and places.
struct Line {
  std::vector<CharInfo*> glyphs = std::vector<CharInfo*>(80);
  std::vector<GlyphLocation*> places = std::vector<GlyphLocation*>(80);
  std::vector<const CharMetrics*> metrics = std::vector<const CharMetrics*>(80);
  int n = 0;
  GlyphMaskArea area{};
  int64_t stride = 0;
  explicit Line(FontRecord* font) {
    std::string line;
    for (int i = 0; i < 80; ++i) line += static_cast<char>(' ' + (i * 7) % 95);
    uint32_t count = 0;
    FontGetGlyphStrips(font, 80, reinterpret_cast<const uint8_t*>(line.data()), 0, &count, glyphs.data(),
                       places.data());
    n = static_cast<int>(count);
    for (int i = 0; i < n; ++i) metrics[i] = &glyphs[i]->metrics;
    TextExtents ext;
    sysGlyphTextExtents(font, metrics.data(), n, &ext);
    area = InkArea(ext);
    stride = (area.width + 15) / 16 * 2;
  }
  bool Mask(FontRecord* font, std::vector<uint8_t>& bits) const {
    bits.resize(static_cast<size_t>(stride * area.height + 8));
    return sysGlyphMask(font, n, metrics.data(), places.data(), area, false, bits.data(), stride);
  }
};

void BM_GlyphMask(benchmark::State& state) {
  FontRecord* font = TheFont();
  if (!font) return state.SkipWithError("no 6x13 font");
  Line line(font);
  std::vector<uint8_t> bits;
  for (auto _ : state) {
    bool ok = line.Mask(font, bits);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_GlyphMask);

// Arguments: the raster code's index, the 1-bit row code (0 none, 1 portable,
// 2 with 256-bit vectors, 3 with 512-bit masked stores), the target's rows.
void BM_MaskTransfer(benchmark::State& state) {
  FontRecord* font = TheFont();
  if (!font) return state.SkipWithError("no 6x13 font");
  xtplat::ConfigureDesktop(1024, 768, 32);
  Line line(font);
  std::vector<uint8_t> maskBits;
  line.Mask(font, maskBits);
  const int w = line.area.width, h = line.area.height;
  HBITMAP mask = CreateBitmap(w, h, 1, 1, maskBits.data());
  HDC maskDC = CreateCompatibleDC(nullptr);
  HGDIOBJ oldMask = SelectObject(maskDC, mask);
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  // A tall target is met cold, as a window's lines are; a short one stays hot.
  const int rows = static_cast<int>(state.range(2));
  HBITMAP target = CreateCompatibleBitmap(screen, 1024, rows);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldTarget = SelectObject(dc, target);
  HBRUSH brush = CreateSolidBrush(RGB(200, 10, 40));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  SetTextColor(dc, 0);
  SetBkColor(dc, RGB(255, 255, 255));
  xtgdi::SetMonoSourceShortcut(static_cast<int>(state.range(1)));
  const DWORD rop = static_cast<DWORD>(state.range(0)) << 16;
  int y = 0;
  for (auto _ : state) {
    BitBlt(dc, 20, y, w, h, maskDC, 0, 0, rop);
    y = (y + h) % (rows - h + 1);
  }
  xtgdi::SetMonoSourceShortcut(3);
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
BENCHMARK(BM_MaskTransfer)
    ->Args({0xE2, 3, 600})
    ->Args({0xE2, 2, 600})
    ->Args({0xE2, 1, 600})
    ->Args({0xE2, 0, 600})
    ->Args({0xCC, 2, 600})
    ->Args({0xCC, 1, 600})
    ->Args({0xCC, 0, 600})
    ->Args({0xE2, 3, 13})
    ->Args({0xE2, 2, 13})
    ->Args({0xE2, 1, 13});

}  // namespace

BENCHMARK_MAIN();
