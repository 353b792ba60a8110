// Transfers from 1-bit sources (text masks and glyphs) take their own row
// code; over every raster code, destination format, colour pair, pattern,
// alignment and clip they give what the general row code gives.
#include <cstring>
#include <random>

#include "gdi_util.h"
#include "platform/win32/gdi/gdi_internal.h"

namespace {

constexpr int kW = 75, kH = 2;

// A destination of one format, filled with the same random pixels each time.
struct Target {
  HDC dc = nullptr;
  HBITMAP bm = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* dib = nullptr;
  int bpp;
  int64_t bytes;
  std::vector<uint8_t> start;

  // bpp 1: a monochrome bitmap; 32 and display: a display bitmap; else DIB
  // sections (whose 32-bit pixels may carry any top byte).
  Target(int bitsPerPixel, bool display) : bpp(bitsPerPixel) {
    dc = CreateCompatibleDC(nullptr);
    if (bpp == 1) {
      bm = CreateBitmap(kW, kH, 1, 1, nullptr);
    } else if (display) {
      HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
      bm = CreateCompatibleBitmap(screen, kW, kH);
      DeleteDC(screen);
    } else {
      std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
      auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
      bi->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kW, -kH, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0,
                                       bpp == 8 ? 256u : 0u, 0};
      for (int i = 0; i < 256; i++)
        bi->bmiColors[i] = RGBQUAD{static_cast<BYTE>(i * 37), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 5), 0};
      void* bits = nullptr;
      bm = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      dib = static_cast<uint8_t*>(bits);
    }
    old = SelectObject(dc, bm);
    bytes = dib ? ((int64_t{kW} * bpp + 31) / 32) * 4 * kH : ((int64_t{kW} * bpp + 15) / 16) * 2 * kH;
    std::mt19937 rng(77 + bpp);
    start.resize(static_cast<size_t>(bytes));
    for (auto& b : start) b = static_cast<uint8_t>(rng());
    // The display keeps 24 bits a pixel.
    if (display)
      for (size_t i = 3; i < start.size(); i += 4) start[i] = 0;
  }
  ~Target() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  void Reset() {
    if (dib)
      std::memcpy(dib, start.data(), start.size());
    else
      SetBitmapBits(bm, static_cast<DWORD>(bytes), start.data());
  }
  std::vector<uint8_t> Read() const {
    std::vector<uint8_t> v(static_cast<size_t>(bytes));
    if (dib)
      std::memcpy(v.data(), dib, v.size());
    else
      GetBitmapBits(bm, static_cast<LONG>(bytes), v.data());
    return v;
  }
};

// A monochrome source, or a 1-bit DIB section with a colour table of its own.
struct MonoSource {
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
  static constexpr int kSW = 90;
  explicit MonoSource(bool dibSection) {
    dc = CreateCompatibleDC(nullptr);
    std::mt19937 rng(5);
    if (!dibSection) {
      std::vector<uint8_t> bits(((kSW + 15) / 16) * 2 * kH);
      for (auto& b : bits) b = static_cast<uint8_t>(rng() & rng());  // sparse, with runs of 0
      bm = CreateBitmap(kSW, kH, 1, 1, bits.data());
    } else {
      std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD));
      auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
      bi->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kSW, -kH, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
      bi->bmiColors[0] = RGBQUAD{0x10, 0x80, 0xF0, 0};
      bi->bmiColors[1] = RGBQUAD{0xC0, 0x20, 0x40, 0};
      void* bits = nullptr;
      bm = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      auto* p = static_cast<uint8_t*>(bits);
      for (int i = 0; i < ((kSW + 31) / 32) * 4 * kH; i++) p[i] = static_cast<uint8_t>(rng());
    }
    old = SelectObject(dc, bm);
  }
  ~MonoSource() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
};

struct Shortcut {
  explicit Shortcut(int level) { xtgdi::SetMonoSourceShortcut(level); }
  ~Shortcut() { xtgdi::SetMonoSourceShortcut(3); }
};

TEST(MonoSource, RowsMatchTheGeneralRowCode) {
  HBITMAP patBits = CreateBitmap(3, 2, 1, 1, "\x40\x00\xA0\x00");
  const struct {
    const char* name;
    HBRUSH brush;
  } brushes[] = {
      {"solid brush", CreateSolidBrush(RGB(0x5A, 0xC3, 0x96))},
      {"no brush", static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))},
      {"pattern brush", CreatePatternBrush(patBits)},
  };
  const struct {
    COLORREF text, bk;
  } colours[] = {{RGB(0, 0, 0), RGB(255, 255, 255)}, {RGB(0x12, 0x34, 0x56), RGB(0xFE, 0x01, 0x80)}};
  // Destination x, source x, width: every bit alignment of both, short and
  // long rows, rows of whole and partial groups of 8, 16 and 64 pixels.
  const struct {
    int dx, sx, w;
  } spans[] = {{0, 0, 75}, {3, 0, 9}, {7, 1, 64}, {9, 14, 1}, {1, 9, 30}, {2, 5, 70}, {4, 16, 71}, {6, 8, 48}};
  HRGN two = CreateRectRgn(2, 0, 20, 1);
  HRGN other = CreateRectRgn(31, 0, 60, 2);
  CombineRgn(two, two, other, RGN_OR);
  DeleteObject(other);
  int compared = 0;
  const struct {
    int bpp;
    bool display;
  } targets[] = {{1, false}, {8, false}, {24, false}, {32, false}, {32, true}};
  for (const auto& tk : targets) {
    const int bpp = tk.bpp;
    Target t(bpp, tk.display);
    for (bool dibSource : {false, true}) {
      MonoSource src(dibSource);
      for (const auto& br : brushes) {
        SelectObject(t.dc, br.brush);
        for (const auto& col : colours) {
          SetTextColor(t.dc, col.text);
          SetBkColor(t.dc, col.bk);
          for (bool clipped : {false, true}) {
            SelectClipRgn(t.dc, clipped ? two : nullptr);
            for (int code = 0; code < 256; code++) {
              for (const auto& sp : spans) {
                const DWORD rop = static_cast<DWORD>(code) << 16;
                // The general rows, the portable rows, the 256-bit vector
                // rows and the 512-bit masked stores (where the processor
                // has them).
                std::vector<uint8_t> got[4];
                for (int level = 0; level < 4; ++level) {
                  Shortcut s(level);
                  t.Reset();
                  BitBlt(t.dc, sp.dx, 0, sp.w, kH, src.dc, sp.sx, 0, rop);
                  got[level] = t.Read();
                }
                const int wrong = got[1] != got[0] ? 1 : got[2] != got[0] ? 2 : got[3] != got[0] ? 3 : 0;
                ASSERT_EQ(wrong, 0)
                    << (wrong == 1 ? "portable" : wrong == 2 ? "256-bit" : "512-bit") << " rows, bpp " << bpp
                    << (tk.display ? " display" : "") << (dibSource ? ", DIB source, " : ", mono source, ")
                    << br.name << ", colours " << std::hex << col.text << "/" << col.bk
                    << ", rop " << code << std::dec << ", span " << sp.dx << " " << sp.sx << " " << sp.w
                    << (clipped ? ", clipped" : "");
                ++compared;
              }
            }
          }
        }
      }
    }
  }
  SelectClipRgn(nullptr, nullptr);
  DeleteObject(two);
  for (const auto& br : brushes) DeleteObject(br.brush);
  DeleteObject(patBits);
  EXPECT_EQ(compared, 5 * 2 * 3 * 2 * 2 * 256 * 8);
}

}  // namespace
