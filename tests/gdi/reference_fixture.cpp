/*
 * Builds two pixmaps with equal starting pixels, patterns and GC values, one on the GDI screen and
 * one on the software screen, and compares what the same drawing leaves in each. The constructor
 * prepares both sides, Draw validates each GC and runs the callback on the device first and the
 * software pixmap second, and Same reports the differences. The starting pixels are kept, so that
 * changed pixels can be told from untouched ones. Drawing options are separate, global state:
 * DrawingModes applies a modified copy and its destructor applies the configured ones again.
 */
#include "reference_fixture.h"

#include <cstring>
#include <sstream>

#include "core/os/settings.h"
#include "mi/arcs.h"
#include "gdi/draw_ops.h"
#include "mi/bitmap_to_region.h"
#include "mi/dashes.h"
#include "mi/polygons.h"
#include "core/region/region.h"
#include "mi/thin_lines.h"
#include "mi/wide_lines.h"
#include "screen_fixture.h"
#include "tests/mi/software_drawable_fixture.h"

namespace drawref {
namespace {

// Shifting a 32-bit value by 32 is undefined, so depth 32 takes the full mask directly.
uint32_t DepthMask(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }

// The software screen's first use installs its own bitmap coarsening; the
// GDI screen's stays in force.
ScreenRecord* SoftScreen() {
  auto saved = miReducePixmapProc;
  ScreenRecord* s = mitest::FixtureScreen();
  miReducePixmapProc = saved;
  return s;
}

PixmapRecord* SoftPixmap(int w, int h, int depth) {
  // Makes sure that the software screen's first use goes through SoftScreen, which puts the
  // coarsening hook back.
  SoftScreen();
  return mitest::CreateSoftPixmap(w, h, depth);
}

// Makes the points absolute in place, overwriting the caller's array. In CoordModePrevious only
// the first point gets the drawable's origin, and the others inherit it through the running sum:
// with origin (10, 10), the points (2, 3), (5, 0) become (12, 13), (17, 13).
void ExactPolygon(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points) {
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (mode == CoordModePrevious && i > 0) {
      points[i].x = static_cast<int16_t>(points[i].x + points[i - 1].x);
      points[i].y = static_cast<int16_t>(points[i].y + points[i - 1].y);
    } else {
      points[i].x = static_cast<int16_t>(points[i].x + d->x);
      points[i].y = static_cast<int16_t>(points[i].y + d->y);
    }
  }
  if (shape == Convex)
    miFillConvexPolygon(d, gc, n, points);
  else
    miFillComplexPolygon(d, gc, n, points);
}

void LoadDevice(PixmapRecord* p, const std::vector<uint32_t>& px) { gditest::SetPixels(&p->drawable, px); }
void LoadSoft(PixmapRecord* p, const std::vector<uint32_t>& px) {
  for (int y = 0; y < p->drawable.height; ++y)
    for (int x = 0; x < p->drawable.width; ++x)
      mitest::SetPixel(&p->drawable, x, y, px[static_cast<size_t>(y) * p->drawable.width + x]);
}

// Pixmaps go in as pointers through GCValue, since the protocol value list holds only 32-bit
// words. A null pattern leaves the GC's own setting alone.
void ApplyPatterns(GCRecord* gc, PixmapRecord* tile, PixmapRecord* stipple) {
  if (tile) {
    GCValue v;
    v.ptr = tile;
    EXPECT_EQ(ChangeGCInternal(gc, GCTile, &v), Success);
  }
  if (stipple) {
    GCValue v;
    v.ptr = stipple;
    EXPECT_EQ(ChangeGCInternal(gc, GCStipple, &v), Success);
  }
}

}  // namespace

// Depends only on its arguments, so both sides get identical pixels. The right shifts carry high
// bits down into the low ones that the depth mask keeps.
uint32_t Noise(int x, int y, int depth, uint32_t seed) {
  uint32_t v = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 12;
  return v & DepthMask(depth);
}

Pattern NoisePattern(int width, int height, int depth, uint32_t seed) {
  Pattern p{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.pixels.push_back(Noise(x, y, depth, seed));
  return p;
}

// The choice follows the GC's line style and width at the time of the call, so it must be repeated
// after either changes. Width 0 selects the thin-line routines.
void InstallExactOps(GCRecord* gc) {
  GCDrawOps* ops = mitest::OpsOf(gc);
  if (gc->lineStyle == LineSolid)
    ops->Polylines = gc->lineWidth ? miDrawWideLines : miDrawClippedThinLine;
  else
    ops->Polylines = gc->lineWidth ? miDrawWideDashedLines : miThinDashedLines;
  ops->PolySegment = miDrawSegmentsAsLines;
  ops->PolyRectangle = miDrawRectangleOutlines;
  ops->FillPolygon = ExactPolygon;
  ops->PolyArc = gc->lineWidth ? miDrawArcs : miDrawThinArcs;
  ops->PolyFillArc = miFillArcs;
}

Pair::Pair(const Setup& s) : s_(s) {
  dev_ = gditest::NewPixmap(s.width, s.height, s.depth);
  ref_ = SoftPixmap(s.width, s.height, s.depth);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) start_.push_back(Noise(x, y, s.depth, 7));
  LoadDevice(dev_, start_);
  LoadSoft(ref_, start_);
  if (s.tile.width) {
    devTile_ = gditest::NewPixmap(s.tile.width, s.tile.height, s.depth);
    refTile_ = SoftPixmap(s.tile.width, s.tile.height, s.depth);
    LoadDevice(devTile_, s.tile.pixels);
    LoadSoft(refTile_, s.tile.pixels);
  }
  if (s.stipple.width) {
    devStipple_ = gditest::NewPixmap(s.stipple.width, s.stipple.height, 1);
    refStipple_ = SoftPixmap(s.stipple.width, s.stipple.height, 1);
    LoadDevice(devStipple_, s.stipple.pixels);
    LoadSoft(refStipple_, s.stipple.pixels);
  }
  int error = Success;
  // Both GCs are created from this one copy, because the setup is const and the call takes a plain
  // pointer.
  std::vector<uint32_t> values = s.values;
  devGC_ = CreateGCCore(&dev_->drawable, s.mask, values.data(), &error);
  EXPECT_EQ(error, Success);
  refGC_ = CreateGCCore(&ref_->drawable, s.mask, values.data(), &error);
  EXPECT_EQ(error, Success);
  if (!devGC_ || !refGC_) return;
  ApplyPatterns(devGC_, devTile_, devStipple_);
  ApplyPatterns(refGC_, refTile_, refStipple_);
  // A flag of its own tells no clipping from an empty clip list, which in X lets nothing be drawn.
  if (s.clipRects) {
    for (GCRecord* gc : {devGC_, refGC_})
      EXPECT_EQ(SetGCClipRectangles(gc, s.clipX, s.clipY, static_cast<int>(s.clip.size()), s.clip.data(), 0), Success);
  }
  if (!s.dashes.empty()) {
    for (GCRecord* gc : {devGC_, refGC_})
      EXPECT_EQ(SetGCDashes(gc, s.dashOffset, static_cast<unsigned>(s.dashes.size()), s.dashes.data()), Success);
  }
}

Pair::~Pair() {
  // The GCs go before the pixmaps that they use as tile and stipple.
  if (devGC_) DisposeGC(devGC_, 0);
  if (refGC_) DisposeGC(refGC_, 0);
  gditest::DestroyPixmap(devTile_);
  gditest::DestroyPixmap(devStipple_);
  gditest::DestroyPixmap(dev_);
  for (PixmapRecord* p : {refTile_, refStipple_, ref_})
    if (p) mitest::DestroySoftPixmap(p);
}

// The callback runs twice, so it must not carry state, such as points already made absolute, from
// one run to the next.
void Pair::Draw(const std::function<void(DrawableRecord*, GCRecord*)>& draw) {
  if (!devGC_ || !refGC_) return;
  if (devGC_->serialNumber != dev_->drawable.serialNumber) ValidateGCIfNeeded(&dev_->drawable, devGC_);
  draw(&dev_->drawable, devGC_);
  if (refGC_->serialNumber != ref_->drawable.serialNumber) ValidateGCIfNeeded(&ref_->drawable, refGC_);
  // Comes after validation, which may choose drawing routines of its own and would replace these.
  InstallExactOps(refGC_);
  draw(&ref_->drawable, refGC_);
}

// Pixels are not reset, so later drawings add to the earlier ones on both sides.
void Pair::Change(uint32_t mask, std::vector<uint32_t> values) {
  for (GCRecord* gc : {devGC_, refGC_})
    if (gc) {
      EXPECT_EQ(ChangeGCFromProtocol(gc, mask, values.data()), Success);
    }
}

std::vector<uint32_t> Pair::DevicePixels() const { return gditest::Pixels(&dev_->drawable); }

std::vector<uint32_t> Pair::ReferencePixels() const {
  std::vector<uint32_t> out;
  for (int y = 0; y < s_.height; ++y)
    for (int x = 0; x < s_.width; ++x) out.push_back(mitest::GetPixel(&ref_->drawable, x, y));
  return out;
}

// A pixel drawn in the colour it already had is not counted.
int Pair::ReferenceChanged() const {
  std::vector<uint32_t> r = ReferencePixels();
  int n = 0;
  for (size_t i = 0; i < r.size(); ++i) n += r[i] != start_[i];
  return n;
}

::testing::AssertionResult Pair::Same() const {
  std::vector<uint32_t> got = DevicePixels(), want = ReferencePixels();
  if (got == want) return ::testing::AssertionSuccess();
  std::ostringstream os;
  int diffs = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      // Only the first six differences are spelled out, but the counter takes in all of them.
      // Index 85 at width 40 is pixel (5, 2).
      if (diffs++ < 6)
        os << "(" << i % s_.width << ", " << i / s_.width << ") device " << std::hex << got[i] << " exact " << want[i]
           << std::dec << "; ";
    }
  os << diffs << " pixels differ\n";
  // A map of the differences: '.' same, 'X' different, 'o' changed alike.
  for (int y = 0; y < s_.height; ++y) {
    os << "  ";
    for (int x = 0; x < s_.width; ++x) {
      size_t i = static_cast<size_t>(y) * s_.width + x;
      os << (got[i] != want[i] ? 'X' : want[i] != start_[i] ? 'o' : '.');
    }
    os << "\n";
  }
  return ::testing::AssertionFailure() << os.str();
}

// Only the local copy is changed. gCoreSettings keeps the configured words, which the destructor
// needs.
DrawingModes::DrawingModes(int mode) {
  int32_t w[16];
  std::memcpy(w, gCoreSettings.drawingOptions, sizeof w);
  w[0] = mode;
  ApplyDrawingOptions(w);
}

DrawingModes::DrawingModes(std::initializer_list<std::pair<int, int>> words) {
  int32_t w[16];
  std::memcpy(w, gCoreSettings.drawingOptions, sizeof w);
  for (auto [word, mode] : words) w[word] = mode;
  ApplyDrawingOptions(w);
}

// Goes back to the configured options, not to those in force before, so the end of an inner scope
// also drops an outer one's modes.
DrawingModes::~DrawingModes() { ApplyDrawingOptions(gCoreSettings.drawingOptions); }

}  // namespace drawref
