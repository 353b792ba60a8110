// The same drawing done twice: through the device layer into a pixmap of the
// GDI screen (the GC validated into its real drawing table), and through the
// exact machine-independent rasterisers into a pixmap of the software screen
// of the mi tests, from the same starting pixels with the same GC. The two
// pictures must agree pixel for pixel.
//
//   drawref::Setup s;                       // depth, size, GC values, patterns, clip, dashes
//   s.mask = GCFunction | GCLineWidth; s.values = {GXxor, 3};
//   drawref::Pair p(s);
//   p.Draw([](DrawableRecord* d, GCRecord* gc) {
//     DDXPoint pts[] = {{2, 2}, {30, 2}, {30, 20}};
//     gc->ops->Polylines(d, gc, CoordModeOrigin, 3, pts);
//   });
//   EXPECT_TRUE(p.Same());
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/protocol/gc.h"

namespace drawref {

struct Pattern {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // row by row
};

struct Setup {
  int depth = 24;
  int width = 40, height = 30;
  // Protocol values in mask order; the tile, stipple and clip mask bits are
  // not given here but by the fields below.
  uint32_t mask = 0;
  std::vector<uint32_t> values;
  Pattern tile, stipple;
  bool clipRects = false;
  std::vector<xRectangle> clip;
  int16_t clipX = 0, clipY = 0;
  std::vector<uint8_t> dashes;
  uint16_t dashOffset = 0;
};

// A pixel pattern for the starting picture and for patterns: reproducible
// noise masked to the depth.
uint32_t Noise(int x, int y, int depth, uint32_t seed = 1);
Pattern NoisePattern(int width, int height, int depth, uint32_t seed);

class Pair {
 public:
  explicit Pair(const Setup& s);
  ~Pair();
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  // Runs the drawing on both: the device GC is validated first; the
  // software GC gets the exact table (lines, segments, outlines, polygons,
  // arcs by the GC's line style and width).
  void Draw(const std::function<void(DrawableRecord*, GCRecord*)>& draw);
  // Changes both GCs (protocol values) between drawings.
  void Change(uint32_t mask, std::vector<uint32_t> values);

  ::testing::AssertionResult Same() const;
  std::vector<uint32_t> DevicePixels() const;
  std::vector<uint32_t> ReferencePixels() const;
  // Pixels that differ from the starting picture in the reference.
  int ReferenceChanged() const;

  PixmapRecord* device() const { return dev_; }
  PixmapRecord* reference() const { return ref_; }
  GCRecord* deviceGC() const { return devGC_; }
  GCRecord* referenceGC() const { return refGC_; }

 private:
  Setup s_;
  PixmapRecord* dev_ = nullptr;
  PixmapRecord* ref_ = nullptr;
  PixmapRecord* devTile_ = nullptr;
  PixmapRecord* refTile_ = nullptr;
  PixmapRecord* devStipple_ = nullptr;
  PixmapRecord* refStipple_ = nullptr;
  GCRecord* devGC_ = nullptr;
  GCRecord* refGC_ = nullptr;
  std::vector<uint32_t> start_;
};

// The exact table of a software GC for its current line style and width.
void InstallExactOps(GCRecord* softGC);

// Sets rendering modes (option words 1..12) for the scope of a test, and
// back to the defaults after it.
class DrawingModes {
 public:
  explicit DrawingModes(int mode);  // every category
  DrawingModes(std::initializer_list<std::pair<int, int>> words);
  ~DrawingModes();
};

}  // namespace drawref
