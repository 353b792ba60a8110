// Fills, copies and lines through the GDI stand-in. The 500 x 500 fill and
// copy also time memset and memcpy of the same bytes in the same run and
// report our speed as a fraction of theirs (vs_memset, vs_memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "platform/batchdraw/batchdraw.h"
#include "platform/win32/gdi.h"

namespace {

// Times GDI and batch-drawing calls made directly in this process, with setup and teardown outside
// the timed loops. Some benchmarks draw into a Target, a memory DC with its own bitmap, and others
// on a screen DC; the desktop's configuration is shared by the process, so each benchmark sets it,
// directly or through Target, before creating what depends on it. Fill, Copy, PixmapWindowCopies
// and DibTransfer are common bodies that thin registered functions call with fixed parameters.
// Objects selected into a DC are swapped out before they are deleted, as GDI requires.
constexpr int kSide = 512;

// Owns a memory DC and the kSide x kSide bitmap selected into it, and releases both on
// destruction. Pass it by reference: a copy would hold the same handles and delete them a second
// time. A depth of 32 gives a bitmap in the screen's format; any other value gives an 8-bit one
// with a 256-entry colour table.
struct Target {
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
  uint8_t* dib = nullptr;
  explicit Target(int bpp) {
    xtplat::ConfigureDesktop(640, 480, 32);
    dc = CreateCompatibleDC(nullptr);
    if (bpp == 32) {
      HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
      // Made compatible with the screen and not with dc, because a new memory DC holds a 1 x 1
      // monochrome bitmap and would yield a monochrome one.
      bm = CreateCompatibleBitmap(screen, kSide, kSide);
      DeleteDC(screen);
    } else {
      // BITMAPINFO declares room for a single colour, so the buffer is sized by hand for the
      // header and 256 entries: 40 + 1024 = 1064 bytes.
      std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
      auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
      // The negative height makes the rows run from the top down.
      bi->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kSide, -kSide, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
      for (int i = 0; i < 256; i++)
        bi->bmiColors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 0};
      void* bits;
      bm = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    old = SelectObject(dc, bm);
  }
  ~Target() {
    // The original bitmap goes back first, so that bm is no longer selected when it is deleted.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times `n` rounds of a baseline over `bytes` bytes.
template <class Fn>
double Baseline(int64_t n, Fn&& fn) {
  // Clobbers memory after each round just as the measured loops do, which keeps the compiler from
  // dropping the repeated writes and gives both sides the same overhead.
  auto t0 = Clock::now();
  for (int64_t i = 0; i < n; i++) {
    fn();
    benchmark::ClobberMemory();
  }
  return Seconds(t0, Clock::now());
}

void Fill(benchmark::State& st, int bpp) {
  Target t(bpp);
  int n = static_cast<int>(st.range(0));
  // The 8-bit target gets a palette index, so the fill value is an entry of its colour table and
  // needs no colour matching.
  HBRUSH b = CreateSolidBrush(bpp == 32 ? RGB(12, 34, 56) : PALETTEINDEX(77));
  SelectObject(t.dc, b);
  int64_t rounds = 0;
  // A second clock beside the library's own, because the ratio below needs the loop's elapsed time
  // inside this function.
  auto t0 = Clock::now();
  for (auto _ : st) {
    PatBlt(t.dc, 1, 1, n, n, PATCOPY);
    benchmark::ClobberMemory();
    rounds++;
  }
  double ours = Seconds(t0, Clock::now());
  size_t bytes = static_cast<size_t>(n) * n * (bpp / 8);
  st.SetBytesProcessed(static_cast<int64_t>(bytes) * rounds);
  if (n == 500 && rounds > 0) {
    std::vector<uint8_t> buf(bytes);
    // Repeats the same number of rounds over the same number of bytes, so the ratio is one of
    // speeds: if memset takes 0.2 s and the fills 0.25 s, vs_memset is 0.8. The buffer is
    // contiguous, while a fill skips the 12 pixels left over in each 512-pixel row.
    double base = Baseline(rounds, [&] { std::memset(buf.data(), 0x5A, bytes); });
    st.counters["vs_memset"] = base / ours;
  }
  // Selecting a stock brush releases b from the DC so that it can be deleted.
  SelectObject(t.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(b);
}

void BM_PatBltFill32(benchmark::State& st) { Fill(st, 32); }
void BM_PatBltFill8(benchmark::State& st) { Fill(st, 8); }
BENCHMARK(BM_PatBltFill32)->Arg(10)->Arg(100)->Arg(500);
BENCHMARK(BM_PatBltFill8)->Arg(500);

void Copy(benchmark::State& st, bool overlapping, DWORD rop) {
  Target dst(32);
  Target other(32);
  // In the overlapping case source and destination are the same DC, and BitBlt must give the
  // result of a copy through a temporary. The shift of (6, 4) ends at 506 x 504, still inside the
  // bitmap.
  Target& src = overlapping ? dst : other;
  PatBlt(src.dc, 0, 0, kSide, kSide, WHITENESS);
  int64_t rounds = 0;
  auto t0 = Clock::now();
  for (auto _ : st) {
    // Overlapping: the same bitmap moved by a few pixels down and right.
    BitBlt(dst.dc, overlapping ? 6 : 0, overlapping ? 4 : 0, 500, 500, src.dc, 0, 0, rop);
    benchmark::ClobberMemory();
    rounds++;
  }
  double ours = Seconds(t0, Clock::now());
  size_t bytes = 500u * 500u * 4u;
  st.SetBytesProcessed(static_cast<int64_t>(bytes) * rounds);
  // The memcpy baseline applies to plain copies alone; SRCINVERT also reads the destination, so it
  // would not be a like comparison.
  if (rop == SRCCOPY && rounds > 0) {
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    double base = Baseline(rounds, [&] { std::memcpy(b.data(), a.data(), bytes); });
    st.counters["vs_memcpy"] = base / ours;
  }
}

void BM_BitBltCopy500(benchmark::State& st) { Copy(st, false, SRCCOPY); }
void BM_BitBltCopy500Overlapping(benchmark::State& st) { Copy(st, true, SRCCOPY); }
void BM_BitBltXor500(benchmark::State& st) { Copy(st, false, SRCINVERT); }
BENCHMARK(BM_BitBltCopy500);
BENCHMARK(BM_BitBltCopy500Overlapping);
BENCHMARK(BM_BitBltXor500);

// x11perf-sized copies within one screen-wide bitmap, at spread positions.
void BM_BitBltCopy100Within(benchmark::State& st) {
  xtplat::ConfigureDesktop(1024, 768, 32);
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  PatBlt(screen, 0, 0, 1024, 768, WHITENESS);
  int k = 0;
  for (auto _ : st) {
    // The four multipliers spread the corners over 0 to 499, so a square ends at 599 at most and
    // stays on the desktop. Some copies overlap their source: k = 1 moves the square at (37, 91)
    // to (53, 17).
    int sx = (k * 37) % 500, sy = (k * 91) % 500, dx = (k * 53) % 500, dy = (k * 17) % 500;
    BitBlt(screen, dx, dy, 100, 100, screen, sx, sy, SRCCOPY);
    benchmark::ClobberMemory();
    k++;
  }
  st.SetBytesProcessed(int64_t{100} * 100 * 4 * st.iterations());
  DeleteDC(screen);
}
BENCHMARK(BM_BitBltCopy100Within);

// x11perf's window-to-window copies: squares moved back and forth within a
// 600x600 area of the desktop, four copies a round, at the positions that
// test steps through (each copy overlaps the one before it).
// The positions x11perf's copy tests step through, four copies a round:
// fn(dstx, dsty, srcx, srcy) gets each copy's corners within the 600x600 area.
template <class Fn>
struct CopySteps {
  // The declaration order matters, because members are initialised in it and yinc is computed from
  // xinc.
  int size, xinc, yinc, width, height;
  int x1 = 0, y1 = 0, x2, y2;
  // Rounds the range of the corners down to a multiple of 32. A size of 100 gives steps of 101 and
  // 104 and a range of 480; a size of 500 gives 501, 504 and 96. Range plus size never exceeds
  // 600, so the squares stay inside the area.
  explicit CopySteps(int n)
      : size(n), xinc((n & ~3) + 1), yinc(xinc + 3), width((600 - n) & ~31), height((600 - n) & ~31) {
    x2 = width;
    y2 = height;
  }
  // Wraps a negative x into 0 to y - 1: for x = -25 and y = 480 it gives 455. The outer remainder
  // turns the result y, which an exact multiple produces, into 0.
  static int NegMod(int x, int y) { return (y - ((-x) % y)) % y; }
  // Keeps two corners, one moving forward from (0, 0) and one moving back from (width, height),
  // and steps both once a round. A corner that leaves the range in x wraps and takes a step in y.
  // For size 100, x2 runs 480, 379, 278, 177, 76 and then wraps to 455, with y2 going from 480 to
  // 376.
  void Round(Fn& fn) {
    int ax1 = x1, ay1 = y1, ax2 = x2, ay2 = y2;
    x2 -= xinc;
    if (x2 < 0) {
      x2 = NegMod(x2, width);
      y2 -= yinc;
      if (y2 < 0) y2 = NegMod(y2, height);
    }
    // Taken between the two steps, so this pair combines the second corner already moved with the
    // first one not yet moved. In the first round at size 100 it is (0, 480) and (379, 0). Moving
    // either step across these lines would change the sequence of positions.
    int bx1 = x1, by1 = y2, bx2 = x2, by2 = y1;
    x1 += xinc;
    if (x1 > width) {
      // The remainder is by width + 1 because x1 may equal width: at size 100, 505 becomes 24.
      x1 %= width + 1;
      y1 += yinc;
      if (y1 > height) y1 %= height + 1;
    }
    // Each pair is copied there and back, so the second copy reads what the first has just
    // written.
    fn(ax2, ay2, ax1, ay1);
    fn(ax1, ay1, ax2, ay2);
    fn(bx1, by1, bx2, by2);
    fn(bx2, by2, bx1, by1);
  }
};

void BM_BitBltCopyWinWin(benchmark::State& st) {
  xtplat::ConfigureDesktop(1016, 741, 32);
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  PatBlt(screen, 0, 0, 1016, 741, WHITENESS);
  const int size = static_cast<int>(st.range(0));
  const int ox = 3, oy = 3;  // the window's place on the desktop
  auto copy = [&](int dx, int dy, int sx, int sy) {
    BitBlt(screen, ox + dx, oy + dy, size, size, screen, ox + sx, oy + sy, SRCCOPY);
  };
  // The callable's type has to be spelled out, since the constructor takes just the size and gives
  // nothing to deduce it from.
  CopySteps<decltype(copy)> steps(size);
  for (auto _ : st) {
    steps.Round(copy);
    benchmark::ClobberMemory();
  }
  // The factor 4 is the number of copies Round makes, so the reported items are copies, not
  // pixels.
  st.SetItemsProcessed(4 * st.iterations());
  DeleteDC(screen);
}
BENCHMARK(BM_BitBltCopyWinWin)->Arg(100)->Arg(500);

// x11perf's pixmap-to-window (toWindow 1) and window-to-pixmap (0) copies:
// a 600x600 pixmap of the screen's format and the window's area of the
// desktop, at the same positions.
void PixmapWindowCopies(benchmark::State& st, bool toWindow) {
  xtplat::ConfigureDesktop(1016, 741, 32);
  HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  PatBlt(screen, 0, 0, 1016, 741, WHITENESS);
  HDC mem = CreateCompatibleDC(screen);
  // Taken from the screen DC, as in Target, so that both sides of the copy share a format and no
  // pixel conversion is timed.
  HBITMAP bm = CreateCompatibleBitmap(screen, 600, 600);
  HGDIOBJ old = SelectObject(mem, bm);
  PatBlt(mem, 0, 0, 600, 600, BLACKNESS);
  const int size = static_cast<int>(st.range(0));
  const int ox = 3, oy = 3;
  // The offset (ox, oy) applies to whichever side is the screen; the pixmap's coordinates start at
  // its own corner.
  auto copy = [&](int dx, int dy, int sx, int sy) {
    if (toWindow)
      BitBlt(screen, ox + dx, oy + dy, size, size, mem, sx, sy, SRCCOPY);
    else
      BitBlt(mem, dx, dy, size, size, screen, ox + sx, oy + sy, SRCCOPY);
  };
  CopySteps<decltype(copy)> steps(size);
  for (auto _ : st) {
    steps.Round(copy);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(4 * st.iterations());
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  DeleteDC(screen);
}
void BM_BitBltCopyPixWin(benchmark::State& st) { PixmapWindowCopies(st, true); }
void BM_BitBltCopyWinPix(benchmark::State& st) { PixmapWindowCopies(st, false); }
BENCHMARK(BM_BitBltCopyPixWin)->Arg(100);
BENCHMARK(BM_BitBltCopyWinPix)->Arg(100);

// A monochrome bitmap expanded into colours (CopyPlane, PutImage of bitmaps).
void BM_BitBltMono100(benchmark::State& st) {
  Target dst(32);
  HDC mono = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(100, 100, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(mono, bm);
  PatBlt(mono, 0, 0, 50, 100, WHITENESS);
  // When a monochrome source is drawn on a colour DC, 0 bits take the destination's text colour
  // and 1 bits its background colour, so the white left half arrives as RGB(200, 100, 50).
  SetTextColor(dst.dc, RGB(1, 2, 3));
  SetBkColor(dst.dc, RGB(200, 100, 50));
  for (auto _ : st) {
    BitBlt(dst.dc, 3, 5, 100, 100, mono, 0, 0, SRCCOPY);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t{100} * 100 * st.iterations());
  SelectObject(mono, old);
  DeleteObject(bm);
  DeleteDC(mono);
}
BENCHMARK(BM_BitBltMono100);

// A 24-bit DIB drawn onto the display format, and read back (PutImage, GetImage).
void DibTransfer(benchmark::State& st, bool put) {
  Target dst(32);
  int n = static_cast<int>(st.range(0));
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), n, n, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // DIB rows are padded to a multiple of four bytes: a width of 101 would need 303 bytes and take
  // 304. The buffer is the source when putting and the destination when getting.
  std::vector<uint8_t> bits(static_cast<size_t>((n * 3 + 3) & ~3) * n, 0x7B);
  for (auto _ : st) {
    if (put)
      StretchDIBits(dst.dc, 2, 2, n, n, 0, 0, n, n, bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    else
      GetDIBits(dst.dc, dst.bm, 0, static_cast<UINT>(n), bits.data(), &bi, DIB_RGB_COLORS);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t{n} * n * st.iterations());
}
void BM_StretchDIBits24(benchmark::State& st) { DibTransfer(st, true); }
void BM_GetDIBits24(benchmark::State& st) { DibTransfer(st, false); }
BENCHMARK(BM_StretchDIBits24)->Arg(100)->Arg(500);
BENCHMARK(BM_GetDIBits24)->Arg(100)->Arg(500);

void BM_OnePixelLines1000(benchmark::State& st) {
  Target t(32);
  std::mt19937 rng(7);
  std::vector<POINT> ends(2000);
  // The fixed seed gives the same end points on each run, which keeps results comparable.
  for (POINT& p : ends) p = POINT{static_cast<LONG>(rng() % 500), static_cast<LONG>(rng() % 500)};
  for (auto _ : st) {
    for (int i = 0; i < 1000; i++) {
      // Consecutive entries form a pair, so 2000 points give 1000 separate lines, and the move
      // keeps a line from starting where the last one ended.
      MoveToEx(t.dc, ends[2 * i].x, ends[2 * i].y, nullptr);
      LineTo(t.dc, ends[2 * i + 1].x, ends[2 * i + 1].y);
    }
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(1000 * st.iterations());
}
BENCHMARK(BM_OnePixelLines1000);

// The batch-drawing library's thin lines: 1000 lines of every slope whose
// longer side is 100 pixels, spread over the surface, as x11perf's -line100
// and -seg100 draw them.
std::vector<BatchSegment> SegmentFan() {
  std::vector<BatchSegment> segs(1000);
  for (int i = 0; i < 1000; i++) {
    // k runs through 201 directions. Up to 100 the line is 100 wide and k high; beyond that it is
    // 200 - k wide and 100 high. So k = 30 gives (100, 30), k = 150 gives (50, 100) and k = 200 a
    // vertical line. Starts lie between 5 and 404, so the ends reach 504 at most.
    int k = i % 201, x = 5 + (i * 37) % 400, y = 5 + (i * 53) % 400;
    int dx = k <= 100 ? 100 : 200 - k, dy = k <= 100 ? k : 100;
    // Odd entries swap their ends. As 201 is odd, a direction returns with the other parity: i =
    // 30 is drawn forwards and i = 231, with the same k, backwards.
    segs[i] = i % 2 ? BatchSegment{static_cast<SHORT>(x + dx), static_cast<SHORT>(y + dy), static_cast<SHORT>(x),
                                   static_cast<SHORT>(y)}
                    : BatchSegment{static_cast<SHORT>(x), static_cast<SHORT>(y), static_cast<SHORT>(x + dx),
                                   static_cast<SHORT>(y + dy)};
  }
  return segs;
}

void BM_BatchSegmentsFan(benchmark::State& st) {
  Target t(32);
  std::vector<BatchSegment> segs = SegmentFan();
  HPEN pen = CreatePen(PS_SOLID, 0, RGB(1, 2, 3));
  HGDIOBJ old = SelectObject(t.dc, pen);
  for (auto _ : st) {
    BatchSegments(t.dc, segs.data(), static_cast<int>(segs.size()), FALSE);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(static_cast<int64_t>(segs.size()) * st.iterations());
  SelectObject(t.dc, old);
  DeleteObject(pen);
}
BENCHMARK(BM_BatchSegmentsFan);

// The same segments dashed 3 on, 2 off, as x11perf's -dseg100.
void BM_BatchDashedSegmentsFan(benchmark::State& st) {
  Target t(32);
  std::vector<BatchSegment> segs = SegmentFan();
  HPEN pen = CreatePen(PS_SOLID, 0, RGB(1, 2, 3));
  const BYTE dashes[] = {3, 2};
  for (auto _ : st) {
    // The pen is passed as an argument and not selected into the DC, so it can be deleted
    // afterwards without restoring an old one.
    BatchDashedSegments(t.dc, segs.data(), static_cast<int>(segs.size()), dashes, 2, 0, FALSE, TRUE, pen, nullptr);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(static_cast<int64_t>(segs.size()) * st.iterations());
  DeleteObject(pen);
}
BENCHMARK(BM_BatchDashedSegmentsFan);

}  // namespace

BENCHMARK_MAIN();
