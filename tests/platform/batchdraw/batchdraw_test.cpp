// The batch-drawing library: what each ordinal's callers rely on.
#include "platform/batchdraw/batchdraw.h"

#include <random>

#include "core/os/xalloc.h"
#include "mi/dashes.h"
#include "platform/batchdraw/thin_dash_walk.h"
#include "tests/platform/gdi/gdi_util.h"

using gditest::Canvas;
using gditest::Pic;

namespace {

struct Desktop32 : testing::Environment {
  void SetUp() override { xtplat::ConfigureDesktop(320, 240, 32); }
};
const auto* kEnv = testing::AddGlobalTestEnvironment(new Desktop32);

// A monochrome canvas cleared white with a black pen and XOR-style ROP2, so
// that a pixel painted twice shows as a gap.
struct XorCanvas : Canvas {
  XorCanvas(int w, int h) : Canvas(w, h, true) {
    Clear();
    SetROP2(dc, R2_NOTXORPEN);
  }
};

TEST(Ordinal2Polyline, LastPointFlagAndClosedFigures) {
  XorCanvas c(8, 4);
  POINTS pts[] = {{1, 1}, {5, 1}, {5, 3}};
  EXPECT_TRUE(BatchPolyline(c.dc, pts, 3, FALSE));
  EXPECT_EQ(c.Picture(), Pic({"........", ".#####..", ".....#..", "........"}));
  c.Clear();
  BatchPolyline(c.dc, pts, 3, TRUE);
  EXPECT_EQ(c.Picture(), Pic({"........", ".#####..", ".....#..", ".....#.."}));
  // A closed figure paints its first point once.
  c.Clear();
  POINTS box[] = {{1, 0}, {4, 0}, {4, 2}, {1, 2}, {1, 0}};
  BatchPolyline(c.dc, box, 5, TRUE);
  EXPECT_EQ(c.Picture(), Pic({".####...", ".#..#...", ".####...", "........"}));
  EXPECT_FALSE(BatchPolyline(c.dc, pts, -1, TRUE));
}

TEST(Ordinal3Segments, EachSegmentOnItsOwn) {
  XorCanvas c(8, 3);
  BatchSegment s[] = {{0, 0, 3, 0}, {5, 0, 5, 2}, {7, 2, 7, 2}};
  BatchSegments(c.dc, s, 3, TRUE);
  EXPECT_EQ(c.Picture(), Pic({"####.#..", ".....#..", ".....#.#"}));
  c.Clear();
  BatchSegments(c.dc, s, 3, FALSE);
  EXPECT_EQ(c.Picture(), Pic({"###..#..", ".....#..", "........"}));
}

TEST(Ordinal4Points, OnePixelOfTheColourByTheRop2) {
  Canvas c(4, 1, false);
  c.Clear(RGB(0, 0, 0));
  SetROP2(c.dc, R2_XORPEN);
  POINTS p[] = {{0, 0}, {2, 0}, {2, 0}, {9, 9}};
  BatchPoints(c.dc, p, 4, RGB(1, 2, 3));
  EXPECT_EQ(c.Pixels(), (std::vector<uint32_t>{RGB(1, 2, 3), 0, 0, 0}));
}

TEST(Ordinal5RectOutlines, InclusiveOutlinesWithEachPixelOnce) {
  XorCanvas c(8, 5);
  BatchRect r[] = {{1, 1, 3, 2}, {6, 0, 0, 4}};
  BatchRectOutlines(c.dc, r, 2);
  EXPECT_EQ(c.Picture(), Pic({"......#.", ".####.#.", ".#..#.#.", ".####.#.", "......#."}));
}

TEST(Ordinal6FillRects, BrushAndTernaryOperation) {
  Canvas c(6, 2, false);
  c.Clear(RGB(0, 0, 0xFF));
  HBRUSH b = CreateSolidBrush(RGB(0xF0, 0, 0x0F));
  SelectObject(c.dc, b);
  BatchRect r[] = {{0, 0, 2, 1}, {1, 0, 2, 2}, {5, 1, 0, 1}};
  BatchFillRects(c.dc, r, 3, PATINVERT);
  auto px = c.Pixels();
  EXPECT_EQ(px[0], RGB(0xF0, 0, 0xF0));
  EXPECT_EQ(px[1], RGB(0, 0, 0xFF));  // painted twice
  EXPECT_EQ(px[2], RGB(0xF0, 0, 0xF0));
  EXPECT_EQ(px[3], RGB(0, 0, 0xFF));
  EXPECT_EQ(px[6 + 2], RGB(0xF0, 0, 0xF0));
  EXPECT_EQ(px[6 + 5], RGB(0, 0, 0xFF));  // zero width
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(b);
}

TEST(Ordinal7Spans, AnyOrderWithinRowsAndOverlaps) {
  XorCanvas c(8, 2);
  // White XOR white is black; a pixel painted twice is white again.
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  POINTS p[] = {{4, 0}, {0, 0}, {2, 1}, {1, 1}};
  uint32_t w[] = {3, 2, 3, 2};
  BatchFillSpans(c.dc, p, 4, w, PATINVERT, TRUE);
  EXPECT_EQ(c.Picture(), Pic({"##..###.", ".#.##..."}));
}

TEST(Ordinal8ExpandPattern, CopiesSideBySide) {
  Canvas pat(3, 2, true), big(8, 5, true);
  pat.SetAll({0, 1, 1, 1, 0, 1});
  big.Clear(RGB(0, 0, 0));
  BatchExpandPattern(pat.dc, big.dc, 3, 2, 7, 5);
  EXPECT_EQ(big.Picture(), Pic({"#..#..##", ".#..#..#", "#..#..##", ".#..#..#", "#..#..##"}));
}

TEST(Ordinal9TileRects, TilesByThePeriodFromTheOrigin) {
  // A 4 x 2 pattern bitmap whose first 2 x 2 is the period.
  Canvas pat(4, 2, true), c(9, 5, true);
  pat.SetAll({0, 1, 1, 1, 1, 1, 1, 1});
  for (POINT org : {POINT{0, 0}, POINT{-3, 1}}) {
    c.Clear();
    BatchRect r[] = {{0, 0, 9, 5}};
    BatchTileRects(c.dc, pat.dc, r, 1, nullptr, FALSE, org.x, org.y, 4, 2, 2, 2, SRCCOPY);
    auto px = c.Pixels();
    for (int y = 0; y < 5; y++)
      for (int x = 0; x < 9; x++) {
        bool black = ((x - org.x) % 2 + 2) % 2 == 0 && ((y - org.y) % 2 + 2) % 2 == 0;
        EXPECT_EQ(px[y * 9 + x], black ? 0u : 1u) << x << "," << y;
      }
  }
  // Through a pattern: the brush is painted where the tile's bits are 1.
  Canvas col(4, 2, false);
  col.Clear(RGB(0, 0, 0));
  HBRUSH b = CreateSolidBrush(RGB(7, 7, 7));
  SelectObject(col.dc, b);
  SetTextColor(col.dc, RGB(0, 0, 0));
  SetBkColor(col.dc, RGB(255, 255, 255));
  BatchRect r[] = {{0, 0, 4, 2}};
  BatchTileRects(col.dc, pat.dc, r, 1, nullptr, FALSE, 0, 0, 4, 2, 2, 2, 0x00E20000);
  auto px = col.Pixels();
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[1], RGB(7, 7, 7));
  EXPECT_EQ(px[2], 0u);
  SelectObject(col.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(b);
}

TEST(Ordinal12PaletteHandOver, AnswersZero) {
  LONG answer = 99;
  EXPECT_EQ(BatchPaletteHandOver(nullptr, nullptr, &answer, nullptr), 0);
  EXPECT_EQ(answer, 0);
}

TEST(Ordinal14Copy, OverlapsInOneDc) {
  Canvas c(6, 1, true);
  c.SetAll({0, 1, 0, 0, 1, 1});
  BatchCopy(c.dc, 1, 0, 5, 1, c.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(c.Pixels(), (std::vector<uint32_t>{0, 0, 1, 0, 0, 1}));
}

TEST(Ordinal15TileSpans, TilesByThePeriod) {
  Canvas pat(2, 1, true), c(7, 2, true);
  pat.SetAll({0, 1});
  c.Clear();
  POINTS p[] = {{1, 0}, {0, 1}};
  uint32_t w[] = {5, 7};
  BatchTileSpans(c.dc, p, 2, w, pat.dc, 1, 0, 2, 1, 2, 1, SRCCOPY);
  EXPECT_EQ(c.Picture(), Pic({".#.#.#.", ".#.#.#."}));
}

// The thin-dash records of a polyline for a dash list, as the exact code makes
// them.
std::vector<BatchDashStep> Dashes(std::vector<POINTS> pts, std::vector<int> dashes, int* count) {
  std::vector<BatchDashStep> out;
  int idx = 0, left = dashes[0];
  int parity = 0;
  for (size_t s = 0; s + 1 < pts.size(); s++) {
    int x = pts[s].x, y = pts[s].y, x2 = pts[s + 1].x, y2 = pts[s + 1].y;
    int adx = std::abs(x2 - x), ady = std::abs(y2 - y), mx = std::max(adx, ady), mn = std::min(adx, ady);
    int e1 = 2 * mn, e2 = e1 - 2 * mx, e = e1 - mx;
    int sx = x2 > x ? 1 : x2 < x ? -1 : 0, sy = y2 > y ? 1 : y2 < y ? -1 : 0;
    out.push_back(BatchDashStep{static_cast<SHORT>(x), static_cast<SHORT>(y), e1, e2, e, parity, 1});
    for (int k = 0; k < mx; k++) {
      if (adx >= ady) {
        x += sx;
        if (sx > 0 ? e >= 0 : e > 0) y += sy, e += e2;
        else e += e1;
      } else {
        y += sy;
        if (sx > 0 ? e >= 0 : e > 0) x += sx, e += e2;
        else e += e1;
      }
      if (--left == 0) {
        idx = (idx + 1) % static_cast<int>(dashes.size());
        left = dashes[idx];
        parity = ~parity;
        if (k + 1 < mx || s + 2 == pts.size())
          out.push_back(BatchDashStep{static_cast<SHORT>(x), static_cast<SHORT>(y), e1, e2, e, parity, 0});
      }
    }
  }
  *count = static_cast<int>(out.size());
  if (!out.empty() && out.back().x == pts.back().x && out.back().y == pts.back().y && !out.back().newSegment) {
    out.pop_back();
    (*count)--;
    parity = ~parity;
  }
  out.push_back(BatchDashStep{pts.back().x, pts.back().y, 0, 0, 0, parity, 0});
  return out;
}

TEST(Ordinal16DashedPolyline, OnDashesAndOffDashes) {
  int n;
  std::vector<BatchDashStep> d = Dashes({{0, 0}, {20, 0}}, {4, 2}, &n);
  Canvas c(21, 1, false);
  HPEN fg = CreatePen(PS_SOLID, 0, RGB(255, 0, 0)), bg = CreatePen(PS_SOLID, 0, RGB(0, 0, 255));
  c.Clear(RGB(0, 0, 0));
  EXPECT_TRUE(BatchDashedPolyline(c.dc, d.data(), n, TRUE, fg, nullptr));
  auto px = c.Pixels();
  std::string on;
  for (uint32_t v : px) on += v == RGB(255, 0, 0) ? '+' : v == RGB(0, 0, 255) ? '-' : '.';
  EXPECT_EQ(on, "++++..++++..++++..+++");
  c.Clear(RGB(0, 0, 0));
  BatchDashedPolyline(c.dc, d.data(), n, FALSE, fg, bg);
  px = c.Pixels();
  on.clear();
  for (uint32_t v : px) on += v == RGB(255, 0, 0) ? '+' : v == RGB(0, 0, 255) ? '-' : '.';
  EXPECT_EQ(on, "++++--++++--++++--+++");
  // Round a corner: dashes carry on into the next segment.
  d = Dashes({{0, 0}, {5, 0}, {5, 4}}, {3, 3}, &n);
  Canvas k(6, 5, false);
  k.Clear(RGB(0, 0, 0));
  BatchDashedPolyline(k.dc, d.data(), n, TRUE, fg, nullptr);
  px = k.Pixels();
  on.clear();
  for (size_t i = 0; i < px.size(); i++) on += std::string(px[i] ? "+" : ".") + (i % 6 == 5 ? "|" : "");
  EXPECT_EQ(on, "+++...|.....+|.....+|.....+|.....+|");
  for (HPEN p : {fg, bg}) DeleteObject(p);
}

// A memory DC on an 8-bit DIB section with a grey ramp palette.
struct Canvas8 {
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
  uint8_t* bits = nullptr;
  int w, h;
  Canvas8(int width, int height) : w(width), h(height) {
    std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bi->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; i++)
      bi->bmiColors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2), 0};
    void* p = nullptr;
    dc = CreateCompatibleDC(nullptr);
    bm = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    old = SelectObject(dc, bm);
  }
  ~Canvas8() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  int Stride() const { return (w + 3) & ~3; }
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> px;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px.push_back(bits[y * Stride() + x]);
    return px;
  }
  void SetAll(const std::vector<uint32_t>& px) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) bits[y * Stride() + x] = static_cast<uint8_t>(px[static_cast<size_t>(y * w + x)]);
  }
};

// A 32-, 8- or 1-bit canvas of noise under a clip of none, one or two
// rectangles, with a ROP2, drawn by `draw` and read back.
template <typename Draw>
std::vector<uint32_t> DrawOnCanvas(int depth, int w, int h, int clipKind, int rop2, const std::vector<uint32_t>& noise,
                                   Draw&& draw) {
  auto on = [&](auto& canvas) {
    const uint32_t mask = depth == 32 ? 0xFFFFFFu : depth == 8 ? 0xFFu : 1u;
    std::vector<uint32_t> px;
    for (uint32_t v : noise) px.push_back(v & mask);
    canvas.SetAll(px);
    HRGN clip = nullptr;
    if (clipKind == 1) clip = CreateRectRgn(3, 2, w - 8, h - 6);
    if (clipKind == 2) {
      clip = CreateRectRgn(0, 0, w / 2 - 4, h / 2 - 3);
      HRGN two = CreateRectRgn(w / 2 + 1, h / 2, w, h);
      CombineRgn(clip, clip, two, RGN_OR);
      DeleteObject(two);
    }
    SelectClipRgn(canvas.dc, clip);
    SetROP2(canvas.dc, rop2);
    draw(canvas.dc);
    SelectClipRgn(canvas.dc, nullptr);
    if (clip) DeleteObject(clip);
    return canvas.Pixels();
  };
  if (depth == 8) {
    Canvas8 c(w, h);
    return on(c);
  }
  Canvas c(w, h, depth == 1);
  return on(c);
}

// The pixels of the protocol's thin line from a to b, its end point when
// asked: the minor coordinate moves at a tie when the major one runs
// toward +.
std::vector<POINTS> ThinLinePixels(POINTS a, POINTS b, bool last) {
  const int dx = b.x - a.x, dy = b.y - a.y, adx = std::abs(dx), ady = std::abs(dy);
  const bool xMajor = adx >= ady;
  const int mx = std::max(adx, ady), mn = std::min(adx, ady);
  const int smaj = xMajor ? (dx < 0 ? -1 : 1) : (dy < 0 ? -1 : 1), smin = xMajor ? (dy < 0 ? -1 : 1) : (dx < 0 ? -1 : 1);
  std::vector<POINTS> out;
  const int count = mx + (last ? 1 : 0);
  for (int k = 0; k < count; k++) {
    const int m = mx ? (2 * mn * k + mx - (smaj > 0 ? 0 : 1)) / (2 * mx) : 0;
    const int major = (xMajor ? a.x : a.y) + smaj * k, minor = (xMajor ? a.y : a.x) + smin * m;
    out.push_back(xMajor ? POINTS{static_cast<SHORT>(major), static_cast<SHORT>(minor)}
                         : POINTS{static_cast<SHORT>(minor), static_cast<SHORT>(major)});
  }
  return out;
}

// Thin lines of ordinals 2 and 3 are the protocol's lines, pixel for pixel
// (ordinal 4 draws the reference): random lines of every slope, many inside
// the canvas and some reaching out of it or of the clip, so that both the
// pointer walk and the checked path run; every ROP2, with and without end
// points, on 32-, 8- and 1-bit canvases.
TEST(Ordinals2And3ThinLines, TheProtocolsPixelsWhereverTheyRun) {
  const int W = 48, H = 36;
  const COLORREF color = RGB(200, 30, 90);
  HPEN pen = CreatePen(PS_SOLID, 0, color);
  std::mt19937 rng(23);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int failures = 0;
  for (int depth : {32, 8, 1})
    for (int rop2 = R2_BLACK; rop2 <= R2_WHITE; rop2++)
      for (int clipKind = 0; clipKind < 3; clipKind++)
        for (int polyline = 0; polyline < 2; polyline++) {
          const bool last = pick(0, 1);
          std::vector<POINTS> pts;
          for (int k = pick(3, 12); k > 0; --k) {
            const bool inside = pick(0, 3) != 0;
            pts.push_back(POINTS{static_cast<SHORT>(inside ? pick(0, W - 1) : pick(-20, W + 20)),
                                 static_cast<SHORT>(inside ? pick(0, H - 1) : pick(-20, H + 20))});
          }
          if (polyline && pick(0, 2) == 0) pts.push_back(pts[0]);
          if (pts.size() % 2) pts.push_back(pts.back());
          std::vector<uint32_t> noise;
          for (int i = 0; i < W * H; i++) noise.push_back(static_cast<uint32_t>(rng()));
          auto reference = [&](HDC dc) {
            std::vector<POINTS> px;
            if (polyline) {
              for (size_t i = 0; i + 1 < pts.size(); i++)
                for (POINTS p : ThinLinePixels(pts[i], pts[i + 1], false)) px.push_back(p);
              const bool closed = pts.size() > 2 && pts.back().x == pts[0].x && pts.back().y == pts[0].y;
              if (last && !closed) px.push_back(pts.back());
            } else {
              for (size_t i = 0; i + 1 < pts.size(); i += 2)
                for (POINTS p : ThinLinePixels(pts[i], pts[i + 1], last)) px.push_back(p);
            }
            for (POINTS p : px) BatchPoints(dc, &p, 1, color);
          };
          auto library = [&](HDC dc) {
            HGDIOBJ old = SelectObject(dc, pen);
            if (polyline)
              BatchPolyline(dc, pts.data(), static_cast<int>(pts.size()), last);
            else
              BatchSegments(dc, reinterpret_cast<const BatchSegment*>(pts.data()), static_cast<int>(pts.size() / 2),
                            last);
            SelectObject(dc, old);
          };
          if (DrawOnCanvas(depth, W, H, clipKind, rop2, noise, library) !=
                  DrawOnCanvas(depth, W, H, clipKind, rop2, noise, reference) &&
              ++failures <= 5)
            ADD_FAILURE() << "depth " << depth << " rop2 " << rop2 << " clip " << clipKind << " polyline " << polyline
                          << " last " << last;
        }
  EXPECT_EQ(failures, 0);
  DeleteObject(pen);
}

// Ordinal 19 draws each segment as ordinal 16 draws the dash records of the
// segment alone: every pixel the records' walk gives, in the colour of its
// dash, combined by the ROP2 (ordinal 4, pixel by pixel, is the reference).
// Random segments, many wholly inside the canvas and some leaving it; odd
// and even dash lists with dashes of length 0; offsets past the list; both
// dashed styles with and without the end point; every ROP2; a clip of one
// rectangle and of two; 32-, 8- and 1-bit canvases.
TEST(Ordinal19DashedSegments, EachSegmentAsOrdinal16DrawsItsRecords) {
  const int W = 48, H = 36;
  const COLORREF fgColor = RGB(200, 30, 90), bgColor = RGB(20, 180, 60);
  HPEN fg = CreatePen(PS_SOLID, 0, fgColor), bg = CreatePen(PS_SOLID, 0, bgColor);
  std::mt19937 rng(19);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int failures = 0;
  for (int depth : {32, 8, 1})
    for (int rop2 = R2_BLACK; rop2 <= R2_WHITE; rop2++)
      for (int clipKind = 0; clipKind < 3; clipKind++) {
        const bool onOff = pick(0, 1), lastPoint = pick(0, 1);
        std::vector<BYTE> dash(static_cast<size_t>(pick(1, 5)));
        for (BYTE& d : dash) d = static_cast<BYTE>(pick(0, 6));
        dash[0] = static_cast<BYTE>(pick(1, 6));
        const int offset = pick(0, 60);
        std::vector<BatchSegment> segs;
        for (int k = pick(3, 12); k > 0; --k) {
          const bool inside = pick(0, 3) != 0;
          auto x = [&] { return static_cast<SHORT>(inside ? pick(0, W - 1) : pick(-20, W + 20)); };
          auto y = [&] { return static_cast<SHORT>(inside ? pick(0, H - 1) : pick(-20, H + 20)); };
          segs.push_back(BatchSegment{x(), y(), x(), y()});
        }
        std::vector<uint32_t> noise;
        for (int i = 0; i < W * H; i++) noise.push_back(static_cast<uint32_t>(rng()));
        auto library = [&](HDC dc) {
          BatchDashedSegments(dc, segs.data(), static_cast<int>(segs.size()), dash.data(),
                              static_cast<int>(dash.size()), offset, lastPoint, onOff, fg, onOff ? nullptr : bg);
        };
        auto reference = [&](HDC dc) {
          for (const BatchSegment& sg : segs) {
            DDXPoint two[2] = {{sg.x1, sg.y1}, {sg.x2, sg.y2}};
            int count = 0;
            ThinDashStep* steps =
                miComputeThinDashes(2, two, static_cast<int>(dash.size()), dash.data(), offset, &count);
            if (steps && count > 0)
              miWalkThinDashes(steps, count, lastPoint, [&](int64_t x, int64_t y, bool on) {
                if (!on && onOff) return;
                POINTS pt{static_cast<SHORT>(x), static_cast<SHORT>(y)};
                BatchPoints(dc, &pt, 1, on ? fgColor : bgColor);
              });
            XallocFree(steps);
          }
        };
        if (DrawOnCanvas(depth, W, H, clipKind, rop2, noise, library) !=
                DrawOnCanvas(depth, W, H, clipKind, rop2, noise, reference) &&
            ++failures <= 5)
          ADD_FAILURE() << "depth " << depth << " rop2 " << rop2 << " clip " << clipKind << " onOff " << onOff
                        << " lastPoint " << lastPoint << " offset " << offset;
      }
  EXPECT_EQ(failures, 0);
  for (HPEN p : {fg, bg}) DeleteObject(p);
}

// Arcs and filled arcs are the protocol's, pixel for pixel as the exact
// arc code draws them (the device layer's drawing tests compare the two over
// tables of arcs): outlines of a whole ellipse, of a quarter and of an arc
// running clockwise past 360 degrees; a filled ellipse, a pie slice and a
// chord. Drawn with a NOTXOR-style ROP2, a pixel drawn twice would show.
TEST(Ordinal17And18Arcs, ThePixelsOfTheProtocolsArcs) {
  XorCanvas c(16, 11);
  BatchArc outlines[] = {{1, 1, 13, 8, 0, 360 * 64}};
  BatchArcs(c.dc, outlines, 1);
  EXPECT_EQ(c.Picture(), Pic({"................", ".....######.....", "...##......##...", "..#..........#..",
                              ".#............#.", ".#............#.", ".#............#.", "..#..........#..",
                              "...##......##...", ".....######.....", "................"}));
  c.Clear();
  BatchArc quarter[] = {{1, 1, 13, 8, 90 * 64, 90 * 64}, {2, 2, 9, 6, 30 * 64, -400 * 64}};
  BatchArcs(c.dc, quarter, 2);
  EXPECT_EQ(c.Picture(), Pic({"................", ".....###........", "...######.......", "..###....##.....",
                              ".##........#....", ".##........#....", "..#........#....", "...##....##.....",
                              ".....####.......", "................", "................"}));
  c.Clear();
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  BatchArc full{1, 1, 13, 8, 0, 360 * 64};
  BatchFillArcs(c.dc, &full, 1, 1, PATCOPY);
  EXPECT_EQ(c.Picture(), Pic({"................", "................", "....########....", "..############..",
                              "..############..", ".#############..", "..############..", "..############..",
                              "....########....", "................", "................"}));
  c.Clear();
  BatchArc slice{1, 1, 13, 9, 20 * 64, 110 * 64};
  BatchFillArcs(c.dc, &slice, 1, 1, PATCOPY);
  // Its row half a pixel above the centre holds the pixels of the slice
  // there too: (7, 5) at 125 degrees down to (9, 5) at 26.
  EXPECT_EQ(c.Picture(), Pic({"................", "................", "....########....", ".....########...",
                              "......########..", ".......###......", "................", "................",
                              "................", "................", "................"}));
  c.Clear();
  BatchFillArcs(c.dc, &slice, 1, 0, PATCOPY);
  EXPECT_EQ(c.Picture(), Pic({"................", "................", "....########....", ".........####...",
                              "................", "................", "................", "................",
                              "................", "................", "................"}));
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
}

}  // namespace
