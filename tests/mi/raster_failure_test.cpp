// Every rasteriser under failing allocations: whichever allocation fails,
// the call returns, leaks nothing (the sanitizer build checks) and draws
// nothing but whole pieces of what it draws with memory to spare.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "mi/dashes.h"
#include "mi/polygons.h"
#include "mi/push_pixels.h"
#include "mi/raster_alloc.h"
#include "mi/thin_lines.h"
#include "mi/wide_lines.h"
#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::SoftGC;
using mitest::SoftPixmap;

// Makes allocations fail on purpose and checks what the rasterisers leave behind. FailAfter arms a
// global countdown for its scope and its destructor sets it back to -1, so the reference drawing
// and the pixel checks must stay outside that scope. Sweep repeats a drawing with one more
// allocation allowed each time and compares every partial picture with the full one. The remaining
// tests look at return values, at the ownership of span lists and at the log message.
struct FailAfter {
  explicit FailAfter(int64_t n) { raster_detail::gAllocationsBeforeFailure = n; }
  ~FailAfter() { raster_detail::gAllocationsBeforeFailure = -1; }
};

// Runs `draw` with every allocation in turn failing; each drawn pixel must
// be one the full drawing draws too. Returns how many runs saw a failure.
int Sweep(const char* name, const std::function<void(DrawableRecord*)>& draw) {
  SoftPixmap full(64, 64, 8);
  draw(full);
  int failures = 0;
  for (int64_t allowed = 0; allowed < 400; ++allowed) {
    SoftPixmap pix(64, 64, 8);
    {
      FailAfter f(allowed);
      draw(pix);
      // A countdown still above zero means the drawing asked for fewer allocations than it was
      // allowed, so larger allowances would change nothing.
      if (raster_detail::gAllocationsBeforeFailure > 0) break;  // nothing failed: all allocations were had
    }
    ++failures;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (mitest::GetPixel(pix, x, y)) {
          // Checked in one direction only: a partial run may lack pixels, but may not have one
          // that the full drawing leaves at 0.
          EXPECT_NE(mitest::GetPixel(full, x, y), 0u) << name << " at " << x << "," << y;
        }
  }
  EXPECT_GT(failures, 0) << name;
  // 400 would mean the loop ended before the drawing ever had all the memory it wanted.
  EXPECT_LT(failures, 400) << name;
  return failures;
}

TEST(RasterFailures, EveryAllocationMayFail) {
  std::vector<DDXPoint> path = {{5, 5}, {50, 12}, {20, 40}, {58, 58}, {5, 30}, {5, 5}};
  uint32_t mask = GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle;
  auto lineWith = [&](int lw, int style, int cap, int join, bool dashed) {
    return [=](DrawableRecord* d) {
      // Values in mask order: xor, foreground 3, background 5, then width, style, cap and join. If
      // the full drawing hit a pixel twice in one colour, xor would leave 0 there, and a partial
      // run with only one of the hits would fail the sweep.
      SoftGC gc(d, mask,
                {GXxor, 3, 5, static_cast<uint32_t>(lw), static_cast<uint32_t>(style), static_cast<uint32_t>(cap),
                 static_cast<uint32_t>(join)});
      gc.Validate(d);
      // The call gets a writable pointer, so each run takes a fresh copy and starts from the same
      // path.
      std::vector<DDXPoint> p = path;
      if (dashed)
        miDrawWideDashedLines(d, gc, CoordModeOrigin, static_cast<int>(p.size()), p.data());
      else
        miDrawWideLines(d, gc, CoordModeOrigin, static_cast<int>(p.size()), p.data());
    };
  };
  Sweep("wide xor round", lineWith(5, LineSolid, CapRound, JoinRound, false));
  Sweep("wide xor miter", lineWith(4, LineSolid, CapProjecting, JoinMiter, false));
  Sweep("double dash xor", lineWith(3, LineDoubleDash, CapRound, JoinBevel, true));
  Sweep("on-off dash projecting", lineWith(6, LineOnOffDash, CapProjecting, JoinMiter, true));
  Sweep("thin dashed", lineWith(0, LineOnOffDash, CapButt, JoinMiter, true));
  Sweep("thin", [&](DrawableRecord* d) {
    SoftGC gc(d, GCForeground, {1});
    gc.Validate(d);
    std::vector<DDXPoint> p = path;
    // Read as steps from the previous point, the path goes (5,5), (55,17), (75,57), (133,115) and
    // on, so it leaves the pixmap and has to be clipped.
    miDrawClippedThinLine(d, gc, CoordModePrevious, static_cast<int>(p.size()), p.data());
  });
  Sweep("rectangles", [&](DrawableRecord* d) {
    SoftGC gc(d, GCForeground | GCLineWidth, {1, 3});
    gc.Validate(d);
    // The second rectangle is smaller than the line width of 3, so its outline has no hole.
    xRectangle r[] = {{4, 4, 30, 20}, {20, 30, 2, 2}};
    miDrawRectangleOutlines(d, gc, 2, r);
  });
  for (int rule : {EvenOddRule, WindingRule})
    Sweep("polygon", [&](DrawableRecord* d) {
      SoftGC gc(d, GCForeground | GCFillRule, {1, static_cast<uint32_t>(rule)});
      gc.Validate(d);
      std::vector<DDXPoint> p = path;
      miFillComplexPolygon(d, gc, static_cast<int>(p.size()), p.data());
      std::vector<DDXPoint> tri = {{10, 60}, {60, 50}, {30, 20}};
      miFillConvexPolygon(d, gc, 3, tri.data());
    });
}

TEST(RasterFailures, ResultsReportTheFailure) {
  SoftPixmap pix(16, 16, 1);
  SoftGC gc(pix, GCForeground, {1});
  gc.Validate(pix);
  DDXPoint tri[] = {{0, 0}, {10, 0}, {0, 10}};
  {
    // The countdown starts at 0 and is not armed again between the two calls; both must return 0.
    FailAfter f(0);
    EXPECT_EQ(miFillConvexPolygon(pix, gc, 3, tri), 0);
    EXPECT_EQ(miFillComplexPolygon(pix, gc, 3, tri), 0);
  }
  const uint8_t dash[] = {2, 2};
  int count = -1;
  // Fails the first allocation, then the second. Either way the result must be null, not a partial
  // list of dashes.
  for (int64_t allowed = 0; allowed < 2; ++allowed) {
    FailAfter f(allowed);
    std::vector<DDXPoint> long_ = {{0, 0}, {2000, 0}};
    EXPECT_EQ(miComputeThinDashes(2, long_.data(), 2, dash, 0, &count), nullptr);
  }
  EXPECT_TRUE(mitest::PixelsAre(pix, [](int, int) { return 0u; }));
}

TEST(RasterFailures, SpanGroupsDropWhatTheyCannotHold) {
  SoftPixmap pix(16, 16, 1);
  SoftGC gc(pix, GCForeground, {1});
  gc.Validate(pix);
  auto make = [](int y) {
    Spans s;
    s.count = 1;
    // The arrays come from Xalloc because the group takes them over and frees them. They are made
    // while no failure is armed.
    s.points = static_cast<DDXPoint*>(Xalloc(sizeof(DDXPoint)));
    s.widths = static_cast<int32_t*>(Xalloc(sizeof(int32_t)));
    s.points[0] = {2, static_cast<int16_t>(y)};
    s.widths[0] = 3;
    return s;
  };
  SpanGroupRecord g;
  miSpanGroupInit(&g);
  Spans a = make(1);
  {
    FailAfter f(0);
    miSpanGroupAdd(&g, nullptr, &a);  // the list array cannot grow: the list is freed
  }
  EXPECT_EQ(g.count, 0);
  // The caller's pointer is cleared too, so it does not dangle after the list is freed.
  EXPECT_EQ(a.points, nullptr);
  Spans b = make(2), c = make(3);
  miSpanGroupAdd(&g, nullptr, &b);
  miSpanGroupAdd(&g, nullptr, &c);
  mitest::ClearCalls();
  {
    // One allocation succeeds and the next fails, so the flush is stopped halfway through getting
    // its memory.
    FailAfter f(1);
    miSpanGroupFlush(pix, gc, &g);  // nothing drawn, the group emptied
  }
  EXPECT_TRUE(mitest::CallsOf(mitest::Op::FillSpans).empty());
  EXPECT_EQ(g.count, 0);
  miSpanGroupRelease(&g);
}

TEST(RasterFailures, PushPixelsLogsTheBufferItCouldNotHave) {
  SoftPixmap bitmap(40, 3, 1), dst(8, 8, 1);
  SoftGC gc(dst, GCForeground, {1});
  gc.Validate(dst);
  mitest::ClearCalls();
  {
    FailAfter f(0);
    miPushPixels(gc, bitmap, dst, 40, 3, 0, 0);
  }
  // The buffer is asked for before the bitmap is read, so a failure means no read at all.
  EXPECT_TRUE(mitest::CallsOf(mitest::Op::GetImage).empty());
  std::ifstream log(LogFileName());
  std::stringstream text;
  text << log.rdbuf();
  // 40 pixels round up to 3 words of 16, at 4 bytes each: 12 bytes a row, 36 for the 3 rows.
  EXPECT_NE(text.str().find("miPushPixels: cannot alloc buffer of 36"), std::string::npos) << text.str();
}

}  // namespace
