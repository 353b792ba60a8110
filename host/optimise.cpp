// Drawing-optimisation runs: the benchmarks, the measurement of each mode,
// the dialog that shows the results as bars, and the test window.
#include "host/optimise.h"

#include <cstdlib>
#include <cstring>

#include "core/os/client.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "gdi/draw_ops.h"
#include "gdi/screen.h"
#include "core/os/deferred.h"
#include "host/hostapp.h"
#include "core/base/host_state.h"
#include "host/hostwin.h"
#include "host/pointer.h"
#include "host/settings.h"
#include "platform/win32/gdi.h"
#include "platform/win32/windc.h"

namespace {

// Times alternative ways of drawing on a small window in the X server and keeps the fastest mode
// of each operation in a DrawingOptions block. A run enters through TuneCallback, either as a
// modal dialog stepped by a timer or as a single operation; both call TuneOperation, which applies
// a mode, has RunBenchmark draw for a fixed time and compares the rates. PrepareTestWindow must
// come before the measuring, since the benchmarks draw on gTestWindow and yield 0 without it, and
// RestoreAfterTest puts the main window back afterwards. State lives in file-level variables, so
// one run at a time is possible. RunStartupTuning starts the same machinery from the launch flags.
constexpr int kDialogId = 400;
constexpr int kRowLabel = 460;   // + row
constexpr int kModeLabel = 480;  // + mode
constexpr int kModeBox = 430;    // + mode
constexpr int kResultBox = 440;  // + row
constexpr int kRows = 11;
constexpr int kModes = 3;
constexpr int kTestWidth = 150;
// COLORREF holds blue in the high byte and red in the low one, so modes 0, 1 and 2 show as red,
// green and blue.
constexpr COLORREF kModeColours[kModes] = {0x0000FF, 0x00FF00, 0xFF0000};
// Must stay in ascending order: DrawResultBars takes the first entry that is not below the largest
// result.
constexpr uint32_t kScale[20] = {10,    25,    50,    75,     100,    250,    500,     750,     1000,    2500,
                                 5000,  7500,  10000, 25000,  50000,  75000,  100000,  500000,  1000000, 1000000};
// The order of a dialog run, from 9: what follows each operation (-1
// ends); operation 3 measures 11 first.
constexpr int kNextOperation[11] = {1, 2, 3, 4, 5, 6, 7, 8, -1, 10, 0};

// Indexed by dialog row, not by operation. Operation 11 has no row of its own and shares row 3,
// where the later run of operation 3 overwrites its figures.
uint32_t gResults[kRows][kModes];
int gNextOperation = 9;
int gTuning = 0;
// Not owned: points at the options the caller gave TuneCallback, so the choices made during a
// dialog run land directly in the caller's block.
DrawingOptions* gBlock = nullptr;
// Control ids of the owner's radio buttons, set for the length of a run without the dialog. Zeros
// tell TuneOperation to leave the owner's buttons alone.
int gRadio[3];  // first, middle, last
HWND gParent = nullptr;
SavedPlacement gPlacement{};
WindowRecord* gTestWindow = nullptr;
uint32_t gTestWindowId = 0;

// How long each measurement draws: 5000 ms, or the setting of ours
// XT_TUNE_MS (10 to 60000) for runs that check sense rather than speed.
uint32_t MeasureMs() {
  // The environment is read once, at the first call, so a later change has no effect. Values out
  // of range are not clamped: 70000, 9 or plain text all give 5000.
  static uint32_t ms = [] {
    const char* v = std::getenv("XT_TUNE_MS");
    long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n >= 10 && n <= 60000 ? static_cast<uint32_t>(n) : 5000u;
  }();
  return ms;
}

// Makes a block take effect at once. Without a hook the block is handed over as an array of
// int32_t, so the layout of DrawingOptions has to stay in step with what ApplyDrawingOptions
// reads.
void ApplyBlock(const DrawingOptions* block) {
  if (gSettingsHooks.applyDrawingOptions)
    gSettingsHooks.applyDrawingOptions(block);
  else
    ApplyDrawingOptions(reinterpret_cast<const int32_t*>(block));
}

// ---- benchmarks ----

struct Bench {
  // A scratch GC borrowed from BeginBench until EndBench, or until ClearTestWindow hands it back
  // itself.
  GCRecord* gc;
  DrawableRecord* d;
  uint32_t fg, bg;
  uint32_t start;
};

// Borrows a scratch GC for the test window, sets it up and starts the clock last, so that the
// set-up is not measured. On false no GC is held and EndBench must not be called. The values must
// lie in ascending order of the mask bits, as is usual for X GC changes.
bool BeginBench(Bench* b, uint32_t mask, GCValue* values, int count) {
  if (!gTestWindow) return false;
  b->d = &gTestWindow->drawable;
  ScreenRecord* s = b->d->screen;
  b->gc = s ? TakeScratchGC(b->d->depth, s) : nullptr;
  if (!b->gc) return false;
  b->fg = s->blackPixel;
  b->bg = gTestWindow->background.pixel;
  (void)count;
  ChangeGCInternal(b->gc, mask, values);
  ValidateGCIfNeeded(b->d, b->gc);
  b->start = ServerTimeMillis();
  return true;
}

// Validation has to follow the change before anything is drawn, because it fits the GC's drawing
// routines to its new state. That is also why the benchmarks fetch gc->ops anew at each drawing
// call.
void Colour(Bench* b, uint32_t pixel) {
  GCValue v;
  v.val = pixel;
  ChangeGCInternal(b->gc, GCForeground, &v);
  ValidateGCIfNeeded(b->d, b->gc);
}

// Taking the difference first and reading it as signed keeps the test right when the 32-bit
// millisecond clock wraps: a start of 0xFFFFFFF0 and a present time of 0x10 give 32 ms.
bool Running(const Bench& b, uint32_t limit) { return static_cast<int32_t>(ServerTimeMillis() - b.start) < static_cast<int32_t>(limit); }

// Two results of one operation, held at the largest result rather than
// wrapping round to a small one.
uint32_t SaturatedSum(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Turns the work count into units per second and returns the scratch GC. For example, 40000 units
// in 5000 ms give 8000. An elapsed time of 0 counts as 1 ms to avoid dividing by zero, and the
// product is formed in 64 bits and then held at the largest 32-bit value.
uint32_t EndBench(Bench* b, uint64_t units) {
  uint32_t elapsed = ServerTimeMillis() - b->start;
  ReturnScratchGC(b->gc);
  if (elapsed == 0) elapsed = 1;
  uint64_t r = units * 1000 / elapsed;
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

// Fills the seven values that go with kLineMask. Their order is that of the mask bits, from
// foreground up to fill style, so a new bit in the mask needs its value at the matching place
// here.
void LineValues(GCValue* v, uint32_t fg, uint32_t bg, int width, int style, int join) {
  v[0].val = fg;
  v[1].val = bg;
  v[2].val = static_cast<uint32_t>(width);
  v[3].val = static_cast<uint32_t>(style);
  v[4].val = 1;  // CapButt
  v[5].val = static_cast<uint32_t>(join);
  v[6].val = 0;  // FillSolid
}
constexpr uint32_t kLineMask = GCForeground | GCBackground | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle |
                               GCFillStyle;

uint32_t ScreenBlack() { return gTestWindow && gTestWindow->drawable.screen ? gTestWindow->drawable.screen->blackPixel : 0; }
uint32_t WindowBack() { return gTestWindow ? gTestWindow->background.pixel : 0; }

// Draws polylines and separate segments in the foreground and then in the background colour, so
// later passes again have something visible to change. The clock is read once per pass, which
// means a measurement may overrun its limit by the length of one pass.
uint32_t BenchLines(int width, int style) {
  Bench b;
  GCValue v[7];
  LineValues(v, ScreenBlack(), WindowBack(), width, style, 0);
  if (!BeginBench(&b, kLineMask, v, 7)) return 0;
  DDXPoint squares[5];
  DDXPoint many[100];
  for (int i = 0; i < 100; ++i) many[i] = DDXPoint{static_cast<int16_t>((i * 7) % 100), static_cast<int16_t>((i * 13) % 100)};
  xSegment segs[50];
  uint64_t units = 0;
  do {
    Colour(&b, b.fg);
    for (int n = 0; n < 20; ++n) {
      int16_t o = static_cast<int16_t>(n);
      squares[0] = {o, o};
      squares[1] = {static_cast<int16_t>(o + 100), o};
      squares[2] = {static_cast<int16_t>(o + 100), static_cast<int16_t>(o + 100)};
      squares[3] = {o, static_cast<int16_t>(o + 100)};
      squares[4] = {o, o};
      b.gc->ops->Polylines(b.d, b.gc, 0, 5, squares);
    }
    for (int g = 0; g < 10; ++g) {
      for (int k = 0; k < 5; ++k)
        segs[k] = xSegment{static_cast<int16_t>(g * 10), static_cast<int16_t>(k * 20), static_cast<int16_t>(140 - g * 10),
                           static_cast<int16_t>(100 - k * 20)};
      b.gc->ops->PolySegment(b.d, b.gc, 5, segs);
    }
    Colour(&b, b.bg);
    b.gc->ops->Polylines(b.d, b.gc, 0, 100, many);
    for (int g = 0; g < 10; ++g) {
      for (int k = 0; k < 5; ++k)
        segs[k] = xSegment{static_cast<int16_t>(g * 10), static_cast<int16_t>(k * 20), static_cast<int16_t>(140 - g * 10),
                           static_cast<int16_t>(100 - k * 20)};
      b.gc->ops->PolySegment(b.d, b.gc, 5, segs);
    }
    units += 260;
  } while (Running(b, MeasureMs()));
  return EndBench(&b, units);
}

// Draws twenty nested outlines, with sides from 5 to 100 pixels, in black and then in the window's
// background. Two calls of twenty make the 40 units of a pass.
uint32_t BenchRectangles(int width, int join) {
  Bench b;
  GCValue v[7];
  LineValues(v, ScreenBlack(), WindowBack(), width, 0, join);
  if (!BeginBench(&b, kLineMask, v, 7)) return 0;
  xRectangle r[20];
  for (int n = 0; n < 20; ++n)
    r[n] = xRectangle{static_cast<int16_t>(n), static_cast<int16_t>(n), static_cast<uint16_t>(5 + 5 * n),
                      static_cast<uint16_t>(5 + 5 * n)};
  uint64_t units = 0;
  do {
    Colour(&b, b.fg);
    b.gc->ops->PolyRectangle(b.d, b.gc, 20, r);
    Colour(&b, b.bg);
    b.gc->ops->PolyRectangle(b.d, b.gc, 20, r);
    units += 40;
  } while (Running(b, MeasureMs()));
  return EndBench(&b, units);
}

void GrowingArcs(xArc* a) {
  for (int n = 0; n < 20; ++n) {
    // X measures arc angles in 1/64 degree, so 2304 is 36 degrees. Arc 0 has no extent, arc 5
    // spans 180 degrees, and from arc 10 on the extent is held at the full circle.
    int extent = 2304 * n > kFullCircle ? kFullCircle : 2304 * n;
    a[n] = xArc{static_cast<int16_t>(2 * n), static_cast<int16_t>(2 * n), static_cast<uint16_t>(50 + 2 * n),
                static_cast<uint16_t>(50 + 2 * n), 0, static_cast<int16_t>(extent)};
  }
}

uint32_t BenchArcs(int width) {
  Bench b;
  GCValue v[7];
  LineValues(v, ScreenBlack(), WindowBack(), width, 0, 0);
  if (!BeginBench(&b, kLineMask, v, 7)) return 0;
  xArc a[20];
  GrowingArcs(a);
  uint64_t units = 0;
  do {
    Colour(&b, b.fg);
    b.gc->ops->PolyArc(b.d, b.gc, 20, a);
    Colour(&b, b.bg);
    b.gc->ops->PolyArc(b.d, b.gc, 20, a);
    units += 40;
  } while (Running(b, MeasureMs()));
  return EndBench(&b, units);
}

// Mixes one long joined line with many unjoined segments at width 10. A pass draws 200 joined
// pieces and 100 segments, both in two colours, which gives the 600 units.
uint32_t BenchWidePolyline() {
  Bench b;
  GCValue v[7];
  LineValues(v, ScreenBlack(), WindowBack(), 10, 0, 0);
  if (!BeginBench(&b, kLineMask, v, 7)) return 0;
  DDXPoint p[201];
  // Stepping by 37 and 53 modulo 140 scatters the points while keeping them within 0 to 139 and
  // identical in each run, so the modes are compared on the same drawing.
  for (int i = 0; i < 201; ++i) p[i] = DDXPoint{static_cast<int16_t>((i * 37) % 140), static_cast<int16_t>((i * 53) % 140)};
  xSegment s[100];
  for (int i = 0; i < 100; ++i)
    s[i] = xSegment{static_cast<int16_t>(i % 140), 0, static_cast<int16_t>(139 - i % 140), 139};
  uint64_t units = 0;
  do {
    for (uint32_t pixel : {b.fg, b.bg}) {
      Colour(&b, pixel);
      b.gc->ops->Polylines(b.d, b.gc, 0, 201, p);
    }
    for (uint32_t pixel : {b.fg, b.bg}) {
      Colour(&b, pixel);
      b.gc->ops->PolySegment(b.d, b.gc, 100, s);
    }
    units += 600;
  } while (Running(b, MeasureMs()));
  return EndBench(&b, units);
}

// A fixed pattern of s x s bits as a bitmap of the window's screen.
PixmapRecord* MakeStipple(int size) {
  ScreenRecord* s = gTestWindow ? gTestWindow->drawable.screen : nullptr;
  if (!s || !s->CreatePixmap) return nullptr;
  PixmapRecord* p = s->CreatePixmap(s, size, size, 1);
  if (!p) return nullptr;
  GCRecord* gc = TakeScratchGC(1, s);
  if (!gc) {
    s->DestroyPixmap(p);
    return nullptr;
  }
  // Rows are padded to whole 32-bit words, counted in bytes: sizes 8 and 32 both give a stride of
  // 4. Within a byte the leftmost pixel is the lowest bit.
  int stride = ((size + 31) / 32) * 4;
  auto* bits = static_cast<uint8_t*>(XallocZeroed(static_cast<size_t>(stride) * static_cast<size_t>(size), 1));
  if (bits) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if (((x + y) % 4 == 0) || (x == y) || ((x * 3 + y) % 7 == 0)) bits[y * stride + x / 8] |= static_cast<uint8_t>(1u << (x % 8));
    GCValue v[2];
    v[0].val = 1;
    v[1].val = 0;
    ChangeGCInternal(gc, GCForeground | GCBackground, v);
    ValidateGCIfNeeded(&p->drawable, gc);
    gc->ops->PutImage(&p->drawable, gc, 1, 0, 0, size, size, 0, 1 /* XYBitmap */, reinterpret_cast<char*>(bits));
    XallocFree(bits);
  }
  ReturnScratchGC(gc);
  return p;
}

// Accepts null, which lets MakeTile use one failure path whether the pixmap or the GC could not be
// had.
void DropPixmap(PixmapRecord* p) {
  if (p && p->drawable.screen && p->drawable.screen->DestroyPixmap) p->drawable.screen->DestroyPixmap(p);
}

// Fills the window with the background colour from inside a running benchmark. The fill style is
// switched to solid for the fill and put back afterwards, as the benchmarks that call this draw
// with a stipple or a tile. The foreground is left at the background colour, so the caller has to
// set its own colour again.
void ClearWindow(Bench* b) {
  Colour(b, b->bg);
  xRectangle all{0, 0, b->d->width, b->d->height};
  uint8_t style = b->gc->fillStyle;
  GCValue v;
  v.val = 0;
  ChangeGCInternal(b->gc, GCFillStyle, &v);
  ValidateGCIfNeeded(b->d, b->gc);
  b->gc->ops->PolyFillRect(b->d, b->gc, 1, &all);
  v.val = style;
  ChangeGCInternal(b->gc, GCFillStyle, &v);
  ValidateGCIfNeeded(b->d, b->gc);
}

// Fills parallelograms and then triangles through an opaque stipple of the given size. Both sets
// are 25 shapes in two colours, which makes 100 units a pass; the clearing between them takes time
// but adds no units.
uint32_t BenchPolygons(int stippleSize) {
  PixmapRecord* stipple = MakeStipple(stippleSize);
  if (!stipple) return 0;
  Bench b;
  GCValue v[4];
  v[0].val = ScreenBlack();
  v[1].val = WindowBack();
  v[2].val = 3;  // FillOpaqueStippled
  // The stipple goes in as a pointer, not as a resource id, since it was never entered in the
  // resource table.
  v[3].ptr = stipple;
  bool ok = BeginBench(&b, GCForeground | GCBackground | GCFillStyle | GCStipple, v, 4);
  uint64_t units = 0;
  if (ok) {
    DDXPoint q[4], t[3];
    do {
      for (uint32_t pixel : {b.fg, b.bg}) {
        Colour(&b, pixel);
        for (int n = 0; n < 25; ++n) {
          int16_t k = static_cast<int16_t>(2 * n);
          q[0] = {k, k};
          q[1] = {static_cast<int16_t>(k + 50), k};
          q[2] = {static_cast<int16_t>(100 - k), static_cast<int16_t>(100 - k)};
          q[3] = {static_cast<int16_t>(50 - k), static_cast<int16_t>(100 - k)};
          // Shape 2 is Convex in the X protocol, a promise to the drawing code that holds for the
          // four-sided figures here and for the triangles below. The 0 after it means coordinates
          // relative to the origin.
          b.gc->ops->FillPolygon(b.d, b.gc, 2, 0, 4, q);
        }
      }
      ClearWindow(&b);
      for (uint32_t pixel : {b.fg, b.bg}) {
        Colour(&b, pixel);
        for (int n = 0; n < 25; ++n) {
          int16_t k = static_cast<int16_t>(2 * n);
          t[0] = {10, k};
          t[1] = {90, k};
          t[2] = {50, static_cast<int16_t>(k + 80)};
          b.gc->ops->FillPolygon(b.d, b.gc, 2, 0, 3, t);
        }
      }
      units += 100;
    } while (Running(b, MeasureMs()));
  }
  uint32_t r = ok ? EndBench(&b, units) : 0;
  // Comes after EndBench, so the scratch GC has been given back before the stipple it was drawing
  // with is destroyed.
  DropPixmap(stipple);
  return r;
}

// Spends the first half of the time on grids of 150 small circles and the second half on single
// large ones. Both loops measure from the same start, so the second ends at the full limit and the
// result is one rate over both kinds.
uint32_t BenchArcFills() {
  Bench b;
  GCValue v[3];
  v[0].val = ScreenBlack();
  v[1].val = WindowBack();
  v[2].val = 0;
  if (!BeginBench(&b, GCForeground | GCBackground | GCFillStyle, v, 3)) return 0;
  xArc small[150];
  for (int i = 0; i < 150; ++i)
    small[i] = xArc{static_cast<int16_t>((i % 15) * 10), static_cast<int16_t>((i / 15) * 10), 10, 10, 0,
                    static_cast<int16_t>(kFullCircle)};
  uint64_t units = 0;
  uint32_t limit = MeasureMs();
  do {
    for (uint32_t pixel : {b.fg, b.fg, b.fg, b.bg}) {
      Colour(&b, pixel);
      b.gc->ops->PolyFillArc(b.d, b.gc, 150, small);
    }
    units += 50;
  } while (Running(b, limit / 2));
  int n = 0;
  do {
    // The position moves on by (1, 2) each pass and starts over after 15, so the circle reaches at
    // most 114 across and 128 down, within the test window.
    xArc big{static_cast<int16_t>(n % 15), static_cast<int16_t>(2 * (n % 15)), 100, 100, 0, static_cast<int16_t>(kFullCircle)};
    for (uint32_t pixel : {b.fg, b.bg}) {
      Colour(&b, pixel);
      b.gc->ops->PolyFillArc(b.d, b.gc, 1, &big);
    }
    ++n;
    units += 50;
  } while (Running(b, limit));
  return EndBench(&b, units);
}

// Fills the shapes of GrowingArcs one call at a time through an 8 by 8 stipple, going on to 25 of
// them. The last starts at 48 and is 98 wide, ending at 146, just inside the 150 pixels.
uint32_t BenchStippledArcFills() {
  PixmapRecord* stipple = MakeStipple(8);
  if (!stipple) return 0;
  Bench b;
  GCValue v[4];
  v[0].val = ScreenBlack();
  v[1].val = WindowBack();
  v[2].val = 3;
  v[3].ptr = stipple;
  bool ok = BeginBench(&b, GCForeground | GCBackground | GCFillStyle | GCStipple, v, 4);
  uint64_t units = 0;
  if (ok) {
    xArc a[20];
    GrowingArcs(a);
    do {
      for (uint32_t pixel : {b.fg, b.bg}) {
        Colour(&b, pixel);
        for (int n = 0; n < 25; ++n) {
          int extent = 2304 * n > kFullCircle ? kFullCircle : 2304 * n;
          xArc one{static_cast<int16_t>(2 * n), static_cast<int16_t>(2 * n), static_cast<uint16_t>(50 + 2 * n),
                   static_cast<uint16_t>(50 + 2 * n), 0, static_cast<int16_t>(extent)};
          b.gc->ops->PolyFillArc(b.d, b.gc, 1, &one);
        }
      }
      units += 50;
    } while (Running(b, MeasureMs()));
  }
  uint32_t r = ok ? EndBench(&b, units) : 0;
  DropPixmap(stipple);
  return r;
}

// A tile of w x h of the window's depth: a filled square with a cross.
PixmapRecord* MakeTile(int w, int h) {
  ScreenRecord* s = gTestWindow ? gTestWindow->drawable.screen : nullptr;
  if (!s || !s->CreatePixmap) return nullptr;
  PixmapRecord* p = s->CreatePixmap(s, w, h, gTestWindow->drawable.depth);
  GCRecord* gc = p ? TakeScratchGC(p->drawable.depth, s) : nullptr;
  if (!gc) {
    DropPixmap(p);
    return nullptr;
  }
  GCValue v;
  v.val = s->whitePixel;
  ChangeGCInternal(gc, GCForeground, &v);
  ValidateGCIfNeeded(&p->drawable, gc);
  xRectangle all{0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  gc->ops->PolyFillRect(&p->drawable, gc, 1, &all);
  v.val = s->blackPixel;
  ChangeGCInternal(gc, GCForeground, &v);
  ValidateGCIfNeeded(&p->drawable, gc);
  xSegment cross[2] = {{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)},
                       {static_cast<int16_t>(w - 1), 0, 0, static_cast<int16_t>(h - 1)}};
  gc->ops->PolySegment(&p->drawable, gc, 1, &cross[0]);
  gc->ops->PolySegment(&p->drawable, gc, 1, &cross[1]);
  ReturnScratchGC(gc);
  return p;
}

// Fills rectangles from a tile in one of two ways. The simple form clears the window and fills
// twenty growing squares; the complex form covers the same 150 by 150 area again and again, under
// two raster functions.
uint32_t BenchTiles(int w, int h, bool complex) {
  PixmapRecord* tile = MakeTile(w, h);
  if (!tile) return 0;
  Bench b;
  GCValue v[5];
  v[0].val = complex ? 3 : 3;  // GXcopy
  v[1].val = ScreenBlack();
  v[2].val = WindowBack();
  v[3].val = 1;  // FillTiled
  v[4].ptr = tile;
  bool ok = BeginBench(&b, GCFunction | GCForeground | GCBackground | GCFillStyle | GCTile, v, 5);
  uint64_t units = 0;
  if (ok) {
    xRectangle r[20];
    for (int n = 0; n < 20; ++n)
      r[n] = complex ? xRectangle{0, 0, 150, 150}
                     : xRectangle{static_cast<int16_t>(n), static_cast<int16_t>(n), static_cast<uint16_t>(5 + 5 * n),
                                  static_cast<uint16_t>(5 + 5 * n)};
    do {
      if (complex) {
        GCValue f;
        // 3 is GXcopy and 12 is GXcopyInverted, so both the plain and the inverted copy of the
        // tile are exercised. GXcopy is set again after the loop so that the pass leaves the GC as
        // it found it.
        for (uint32_t alu : {3u, 12u}) {
          f.val = alu;
          ChangeGCInternal(b.gc, GCFunction, &f);
          ValidateGCIfNeeded(b.d, b.gc);
          b.gc->ops->PolyFillRect(b.d, b.gc, 10, r);
        }
        f.val = 3;
        ChangeGCInternal(b.gc, GCFunction, &f);
        ValidateGCIfNeeded(b.d, b.gc);
      } else {
        ClearWindow(&b);
        Colour(&b, b.fg);
        b.gc->ops->PolyFillRect(b.d, b.gc, 20, r);
        Colour(&b, b.bg);
        b.gc->ops->PolyFillRect(b.d, b.gc, 20, r);
      }
      units += 40;
    } while (Running(b, MeasureMs()));
  }
  uint32_t r = ok ? EndBench(&b, units) : 0;
  DropPixmap(tile);
  return r;
}

// Gives the coming benchmark an empty window, so that modes do not start from what the previous
// one left. It uses BeginBench for the set-up but returns the GC itself, as there is no rate to
// work out.
void ClearTestWindow() {
  Bench b;
  GCValue v[2];
  v[0].val = WindowBack();
  v[1].val = 0;
  if (!BeginBench(&b, GCForeground | GCFillStyle, v, 2)) return;
  xRectangle all{0, 0, b.d->width, b.d->height};
  b.gc->ops->PolyFillRect(b.d, b.gc, 1, &all);
  ReturnScratchGC(b.gc);
}

void PaintResults(HWND dialog) {
  for (int m = 0; m < kModes; ++m) DrawModeBox(dialog, kModeBox + m, m, false);
  for (int r = 0; r < kRows; ++r) DrawResultBars(dialog, kResultBox + r, gResults[r], kModes);
}

// Ends a dialog run: stops the timer, removes the test window, applies the finished block and
// clears gTuning. With post set it also sends the dialog its own Cancel; as gTuning is 0 by then,
// that message merely closes the dialog and does not come back here.
void EndRun(HWND dialog, bool post) {
  KillTimer(dialog, 0);
  RestoreAfterTest(&gPlacement);
  if (gBlock) {
    gBlock->features &= ~0x2;
    ApplyBlock(gBlock);
  }
  gTuning = 0;
  if (post) MyPostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

// Row by row, three modes to a row: the figure of row 4 in mode 2 is at index 4 * 3 + 2 = 14.
const uint32_t* TuneResults() { return &gResults[0][0]; }

// Maps an operation number to its benchmark; an unknown number gives 0. Operations 0 and 8 add two
// benchmarks, each running for the full time, so they take about twice as long as the others: some
// 10 seconds per mode at the default setting.
uint32_t RunBenchmark(int operation) {
  ClearTestWindow();
  switch (operation) {
    case 0: return SaturatedSum(BenchLines(0, 1), BenchLines(0, 2));
    case 1: return BenchRectangles(0, 0);
    case 2: return BenchArcs(0);
    case 3: return BenchLines(10, 0);
    case 4: return BenchRectangles(10, 1);
    case 5: return BenchArcs(10);
    case 6: return BenchPolygons(8);
    case 7: return BenchPolygons(32);
    case 8: return SaturatedSum(BenchArcFills(), BenchStippledArcFills());
    case 9: return BenchTiles(8, 8, false);
    case 10: return BenchTiles(25, 150, true);
    case 11: return BenchWidePolyline();
  }
  return 0;
}

// Measures one operation in all modes and stores the fastest in the caller's options. Trials are
// applied from the copy "work", while "saved" receives nothing but the winning mode, so the
// settings forced for the measurement do not reach the caller. Bad arguments return 0, which looks
// the same as choosing mode 0.
int TuneOperation(HWND owner, HWND dialog, int operation, DrawingOptions* options, int row) {
  if (operation < 0 || operation > 11 || row < 0 || row >= kRows || !options) return 0;
  ShowWaitCursor();
  DrawingOptions saved = *options;
  DrawingOptions work = *options;
  work.mode = 2;
  // Operations 7, 10 and 11 are measured with the mode of a related operation pinned, so that the
  // choice stored for that one does not sway the comparison.
  if (operation == 7) work.operation[6] = 1;
  if (operation == 10) work.operation[9] = 0;
  if (operation == 11) work.operation[3] = 2;
  if (dialog) HighlightLabel(dialog, kRowLabel + row, true);
  uint32_t best = 0;
  int bestMode = 0;
  for (int mode = 0; mode < kModes; ++mode) {
    work.operation[operation] = mode;
    if (owner && gRadio[0] && gRadio[2]) CheckRadioButton(owner, gRadio[0], gRadio[2], gRadio[0] + mode);
    ApplyBlock(&work);
    if (dialog) {
      HighlightLabel(dialog, kModeLabel + mode, true);
      DrawModeBox(dialog, kModeBox + mode, mode, true);
    }
    uint32_t result = RunBenchmark(operation);
    gResults[row][mode] = result;
    // Operations per second, unsigned: a fast display passes 2^31.
    LogPrintf("Operation = %d Mode = %d Perf = %u\n", operation, mode, result);
    if (dialog) {
      HighlightLabel(dialog, kModeLabel + mode, false);
      DrawModeBox(dialog, kModeBox + mode, mode, false);
    }
    // The comparison is strict, so a tie keeps the lower mode: 500, 800, 800 selects mode 1. If
    // all results are 0, for instance without a test window, mode 0 is chosen.
    if (result > best) {
      best = result;
      bestMode = mode;
    }
  }
  if (owner && gRadio[0] && gRadio[2]) CheckRadioButton(owner, gRadio[0], gRadio[2], gRadio[0] + bestMode);
  if (dialog) InvalidateRect(dialog, nullptr, TRUE);
  saved.operation[operation] = bestMode;
  // Replaces the last trial settings, which are still in force after the loop, with the caller's
  // own plus the new choice.
  ApplyBlock(&saved);
  *options = saved;
  EndWaitCursor();
  if (dialog) HighlightLabel(dialog, kRowLabel + row, false);
  return bestMode;
}

// The callback handed to VizOptimize and VizAutoTune. A nonzero dialog runs the whole sequence
// modally and returns when the dialog closes; otherwise one operation is measured and the owner's
// radio buttons follow the mode being tried.
int TuneCallback(int dialog, HWND window, int operation, DrawingOptions* options, int firstId, int middleId,
                 int lastId) {
  if (dialog) {
    gBlock = options;
    gParent = window;
    RunModalDialog(kDialogId, window, TuneDlgProc);
    return gTuning;
  }
  if (operation < 0 || operation > 11 || !options) return gTuning;
  gRadio[0] = firstId;
  gRadio[1] = middleId;
  gRadio[2] = lastId;
  PrepareTestWindow(window, &gPlacement);
  // Operation 11 goes first and borrows row 3; the call below then measures operation 3 and leaves
  // its own figures there.
  if (operation == 3) TuneOperation(window, nullptr, 11, options, 3);
  TuneOperation(window, nullptr, operation, options, operation < kRows ? operation : 3);
  RestoreAfterTest(&gPlacement);
  gRadio[0] = gRadio[1] = gRadio[2] = 0;
  return gTuning;
}

// Drives a full run in steps: opening the dialog prepares the test window and starts a one-second
// timer, and each tick measures one operation and selects the next. Returning to the message loop
// between ticks is what lets painting and Cancel be handled during a run.
INT_PTR TuneDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      if (gHostApp.shellLevel == 2) {
        bool from = false;
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
          if (GetDlgCtrlID(c) == 469) from = true;
          char cls[16];
          GetClassName(c, cls, sizeof cls);
          LONG_PTR style = GetWindowLongPtr(c, GWL_STYLE);
          if (from && !std::strcmp(cls, "STATIC") && (style & 7) == SS_BLACKFRAME)
            SetWindowLongPtr(c, GWL_STYLE, (style & ~static_cast<LONG_PTR>(7)) | SS_SUNKEN | SS_GRAYFRAME);
        }
      }
      std::memset(gResults, 0, sizeof gResults);
      SetTimer(dialog, 0, 1000, nullptr);
      gNextOperation = 9;
      gTuning = 1;
      ShowWindow(dialog, SW_SHOWNORMAL);
      PrepareTestWindow(dialog, &gPlacement);
      SetForegroundWindow(dialog);
      return 1;
    }
    case WM_TIMER: {
      // Stops a tick from starting new work once EndRun has cleared gTuning, or when no options
      // block was supplied.
      if (!gTuning || !gBlock) return 1;
      int op = gNextOperation;
      if (op == 3) TuneOperation(gParent, dialog, 11, gBlock, 3);
      TuneOperation(gParent, dialog, op, gBlock, op);
      // Starting from 9 the order is 9, 10, 0, 1 and so on up to 8, whose entry of -1 ends the
      // run.
      int next = kNextOperation[op];
      if (next < 0) {
        // Under LF_OPTIMIZE the dialog closes by itself when finished; otherwise it stays open
        // with the results until the user cancels it.
        EndRun(dialog, (LaunchFlags & LF_OPTIMIZE) != 0);
      } else {
        gNextOperation = next;
      }
      return 1;
    }
    case WM_PAINT: {
      DefDlgProc(dialog, WM_PAINT, 0, 0);
      PaintResults(dialog);
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        // Cancelling in the middle of a run still has to remove the test window and put the main
        // window back. After a completed run this has already been done.
        if (gTuning) EndRun(dialog, false);
        EndDialog(dialog, IDCANCEL);
        return 1;
      }
      return 0;
  }
  return 0;
}

// ---- the dialog's drawing ----

void DrawResultBars(HWND dialog, int control, const uint32_t* results, int count) {
  HWND box = GetDlgItem(dialog, control);
  if (!box || count <= 0) return;
  RECT r;
  GetClientRect(box, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  uint32_t largest = 0;
  for (int m = 0; m < count; ++m)
    if (results[m] > largest) largest = results[m];
  // With results of 300, 800 and 1200 the scale is 2500, and in a box 200 pixels wide the bars are
  // 24, 64 and 96 pixels long. If all results are 0 the scale is 10 and the bars are empty.
  uint64_t scale = 0;
  for (uint32_t s : kScale)
    if (s >= largest) {
      scale = s;
      break;
    }
  // Reached when the largest result is above the last entry of the table. A largest of 2000000
  // gives a scale of 1500000, so its bar would be longer than the box and is cut to the box width
  // below.
  if (!scale) scale = static_cast<uint64_t>(largest) * 3 / 4;
  if (!scale) scale = 1;
  // The bars share the height equally and the remainder is split above and below: a height of 32
  // with three bars gives bands of 10 starting at 1.
  int band = h / count, top = (h - band * count) / 2;
  HDC dc = GetDC(box);
  if (!dc) return;
  for (int m = 0; m < count && m < kModes; ++m) {
    uint64_t width = static_cast<uint64_t>(w) * results[m] / scale;
    if (width > static_cast<uint64_t>(w)) width = static_cast<uint64_t>(w);
    RECT bar{0, top + m * band, static_cast<LONG>(width), top + (m + 1) * band};
    HBRUSH brush = CreateSolidBrush(kModeColours[m]);
    FillRect(dc, &bar, brush);
    DeleteObject(brush);
  }
  ReleaseDC(box, dc);
}

// The box is first shrunk by one pixel on all sides, which keeps the colour and the focus frame
// off the control's edge.
void DrawModeBox(HWND dialog, int control, int mode, bool focus) {
  HWND box = GetDlgItem(dialog, control);
  if (!box || mode < 0 || mode >= kModes) return;
  HDC dc = GetDC(box);
  if (!dc) return;
  RECT r;
  GetClientRect(box, &r);
  InflateRect(&r, -1, -1);
  HBRUSH brush = CreateSolidBrush(kModeColours[mode]);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  if (focus) FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWTEXT));
  ReleaseDC(box, dc);
}

// Paints the highlight straight onto the label, outside its own painting, so it lasts until the
// label is next redrawn. Switching it off relies on just that: the label is invalidated and draws
// itself normally. Text beyond 64 characters is cut off.
void HighlightLabel(HWND dialog, int control, bool on) {
  HWND label = GetDlgItem(dialog, control);
  if (!label) return;
  if (!on) {
    InvalidateRect(label, nullptr, TRUE);
    return;
  }
  HDC dc = GetDC(label);
  if (!dc) return;
  RECT r;
  GetClientRect(label, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
  char text[65];
  GetWindowText(label, text, sizeof text);
  // In the dialog's font, as the label draws itself; a control's DC starts
  // with the system font.
  HGDIOBJ oldFont = nullptr;
  if (HFONT font = reinterpret_cast<HFONT>(SendMessage(dialog, WM_GETFONT, 0, 0))) oldFont = SelectObject(dc, font);
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawText(dc, text, static_cast<int>(std::strlen(text)), &r, DT_WORDBREAK);
  // The dialog owns its font, so it is taken out of the DC again before release and is not deleted
  // here.
  if (oldFont) SelectObject(dc, oldFont);
  ReleaseDC(label, dc);
}

// ---- the test window ----

void PrepareTestWindow(HWND dialog, SavedPlacement* saved) {
  *saved = SavedPlacement{};
  RECT d{0, 0, kTestWidth, kTestWidth};
  if (dialog) GetWindowRect(dialog, &d);
  int height = d.bottom - d.top < kTestWidth ? kTestWidth : d.bottom - d.top;
  if (gHostState.multiWindow) {
    // To the right of the dialog if it fits, otherwise to the left, but not beyond 0. For a dialog
    // from 300 to 700 on a width of 800, 700 + 150 is too much, so x becomes 150.
    int x = d.right + kTestWidth <= gHostApp.virtualWidth ? d.right : d.left - kTestWidth;
    if (x < 0) x = 0;
    CreateTestWindow(x, d.top, kTestWidth, height);
    return;
  }
  HWND main = gHostApp.mainWindow;
  if (main && IsWindow(main)) {
    saved->minimised = IsIconic(main) != 0;
    // Has to come before GetWindowRect: a minimised window reports its parked position there, not
    // the placement that should be restored.
    if (saved->minimised) ShowWindow(main, SW_SHOWNOACTIVATE);
    // The window directly above the main one, which is what SetWindowPos expects as its
    // insert-after argument when the old stacking is restored.
    saved->insertAfter = GetWindow(main, GW_HWNDPREV);
    GetWindowRect(main, &saved->rect);
    saved->saved = true;
    SetWindowPos(main, dialog ? dialog : HWND_TOP, 0, 0, gHostApp.virtualWidth, gHostApp.virtualHeight,
                 SWP_NOACTIVATE);
  }
  // The corner goes from screen to client coordinates and then gains the root's scroll offset,
  // because a scrolled root shows a different part of itself at the client origin.
  POINT corner{d.right, d.top};
  if (main) ScreenToClient(main, &corner);
  int sx = gHostApp.root ? gHostApp.root->scrollX : 0, sy = gHostApp.root ? gHostApp.root->scrollY : 0;
  CreateTestWindow(corner.x + sx, corner.y + sy, kTestWidth, height);
}

// Creates the window as a real X window of ServerClient, registered under a server-made id, and
// maps it. Returns 0 if there is no root, no server client or a step fails. Any earlier test
// window is destroyed first, so at most one exists.
int CreateTestWindow(int x, int y, int width, int height) {
  WindowRecord* root = ScreenCount > 0 ? WindowTable[0] : nullptr;
  if (!root || !ServerClient) return 0;
  DestroyTestWindow();
  uint32_t id = FakeClientID(0);
  ScreenRecord* s = root->drawable.screen;
  // In the order of the mask bits: background pixel, then override-redirect, which tells window
  // managers to leave the window alone.
  uint32_t values[2] = {s->whitePixel, 1};
  int error = 0;
  // The window has a border of one pixel, and taking 2 from the height makes room for its top and
  // bottom edges.
  WindowRecord* w = CreateWindowCore(id, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height - 2), 1,
                                     InputOutput, CWBackPixel | CWOverrideRedirect, values, root->drawable.depth,
                                     ServerClient, s->rootVisual, &error);
  if (!w) return 0;
  if (!AddResource(id, RT_WINDOW, w)) return 0;
  gTestWindow = w;
  gTestWindowId = id;
  if (gWmHooks.mapRequest && gHostState.multiWindow)
    gWmHooks.mapRequest(id);
  else
    MapWindowCore(w, ServerClient);
  return 1;
}

// Goes by the id and not the pointer: if the window has already been freed elsewhere, the lookup
// fails and only the two variables are cleared. Freeing the resource destroys the window itself.
void DestroyTestWindow() {
  if (!gTestWindowId) return;
  if (LookupResourceOfType(gTestWindowId, RT_WINDOW)) FreeResourceID(gTestWindowId, 0);
  gTestWindow = nullptr;
  gTestWindowId = 0;
}

// Undoes PrepareTestWindow. Clearing the saved flag at the end makes a second call harmless, so a
// late Cancel cannot move the main window again. With multiple windows there is no placement to
// put back, just the test window to destroy.
void RestoreAfterTest(SavedPlacement* saved) {
  DestroyTestWindow();
  if (!saved->saved || gHostState.multiWindow) return;
  HWND main = gHostApp.mainWindow;
  if (main && IsWindow(main)) {
    SetWindowPos(main, saved->insertAfter ? saved->insertAfter : HWND_TOP, saved->rect.left, saved->rect.top,
                 saved->rect.right - saved->rect.left, saved->rect.bottom - saved->rect.top, SWP_NOACTIVATE);
    // Minimised again only after the placement is set, so that the window later reopens at its
    // former size and without taking the focus now.
    if (saved->minimised) ShowWindow(main, SW_SHOWMINNOACTIVE);
  }
  saved->saved = false;
}

// ---- start-up ----

void StartOptimizeMode() { VizOptimize(TuneCallback); }

// After successful tuning the profile is loaded into a scratch copy, and just the tuning state and
// drawing options are taken over, leaving the other settings in use untouched. If tuning or
// loading fails, the tuning state is set to 0 and the drawing options stay as they are.
void RunAutoTune(HWND window) {
  if (VizAutoTune(window, TuneCallback)) {
    ProfileSettings scratch;
    if (VizLoadProfile(&scratch, gProfileSettings.profileName)) {
      gProfileSettings.tuningState = scratch.tuningState;
      gProfileSettings.drawing = scratch.drawing;
      ApplyBlock(&gProfileSettings.drawing);
      return;
    }
  }
  gProfileSettings.tuningState = 0;
}

// Acts on the launch flags, with LF_OPTIMIZE taking precedence when both are set. Optimising is a
// run of its own and ends the server afterwards. Automatic tuning asks for a restart instead, and
// its flag is cleared so that a later call does not tune and restart again.
void RunStartupTuning() {
  if (LaunchFlags & LF_OPTIMIZE) {
    StartOptimizeMode();
    RequestServerTerminate();
  } else if (LaunchFlags & LF_AUTOTUNE) {
    RunAutoTune(gHostApp.controlWindow);
    RequestServerRestart();
    LaunchFlags &= ~static_cast<uint32_t>(LF_AUTOTUNE);
  }
}
