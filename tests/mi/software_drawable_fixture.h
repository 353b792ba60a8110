// A software screen for tests of the machine-independent drawing code: pixmaps
// whose pixels live in memory (depth 1 as one bit per pixel, deeper ones as
// 32-bit pixels), GCs made by the core's CreateGCCore whose drawing
// operations write those pixels exactly (every GX function, the plane mask,
// every fill style, the client clip), and a log of every call the drawing
// code makes, so a test can check both the pixels and the spans it was given.
//
// Typical use:
//   mitest::SoftPixmap pix(40, 20, 1);          // or depth 24 (32 bits a pixel)
//   mitest::SoftGC gc(pix, GCForeground, {1});  // protocol values, mask order
//   mitest::ClearCalls();
//   gc.ops()->Polylines = miZeroLine;           // plug in the code under test
//   gc.Validate(pix);
//   gc->ops->Polylines(pix, gc, CoordModeOrigin, n, pts);
//   EXPECT_TRUE(mitest::PictureIs(pix, {"#####...", ...}));
//   for (const mitest::Span& s : mitest::RecordedSpans()) ...
//
// Images follow the server's formats: rows of depth-1 and XY images are
// padded to 16 bits, most significant bit leftmost; Z images of deep
// drawables are 4 bytes a pixel, most significant byte first.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/protocol/gc.h"
#include "gdi/screen.h"

namespace mitest {

// The screen of every fixture drawable. Its region slots are the mi region
// functions; GetImage, CreatePixmap, DestroyPixmap and CreateGC are the
// fixture's. The GC function table uses miSetClientClip and miCopyClientClip.
ScreenRecord* FixtureScreen();

// Pixmaps. Depth 1 has 1 bit per pixel, depths 2..32 have 32; the record
// starts with one reference and its pixels cleared. Destroying drops one
// reference (it is the screen's DestroyPixmap) and frees at zero.
PixmapRecord* CreateSoftPixmap(int width, int height, int depth);
void DestroySoftPixmap(PixmapRecord* pixmap);
bool IsSoftPixmap(const DrawableRecord* d);

uint32_t GetPixel(const DrawableRecord* d, int x, int y);  // 0 outside
void SetPixel(DrawableRecord* d, int x, int y, uint32_t pixel);
void FillAll(DrawableRecord* d, uint32_t pixel);

// Pictures: one string a row, a character a pixel: '.' 0, '#' 1, '2'..'9',
// 'a'..'z' for 10..35, '?' anything else.
std::vector<std::string> Picture(const DrawableRecord* d);
// Sets the drawable's pixels from a picture (same characters; rows may be
// shorter than the drawable, the rest is left alone).
void LoadPicture(DrawableRecord* d, const std::vector<std::string>& rows);
// Compares the whole drawable with a picture of its exact size and prints
// both with the first difference when they differ.
::testing::AssertionResult PictureIs(const DrawableRecord* d, const std::vector<std::string>& expected);
// Compares every pixel with expected(x, y).
template <typename F>
::testing::AssertionResult PixelsAre(const DrawableRecord* d, F expected) {
  for (int y = 0; y < d->height; ++y)
    for (int x = 0; x < d->width; ++x) {
      uint32_t want = expected(x, y), got = GetPixel(d, x, y);
      if (want != got)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got << ", expected "
                                             << want;
    }
  return ::testing::AssertionSuccess();
}

// The coarsening the device layer does before a bitmap is scanned again:
// every factor x factor block (from the origin) with any pixel set becomes
// wholly set. Installed as the region code's reduce hook by FixtureScreen.
PixmapRecord* ReducePixmap(PixmapRecord* pixmap, int factor);

// ---- the call log ----
enum class Op {
  FillSpans,
  PolyFillRect,
  PolyPoint,
  PutImage,
  CopyArea,
  PushPixels,
  GetImage,  // the screen slot
  ValidateGC,
  ChangeGC,
  DestroyClip,
  ReducePixmap,
};

struct Span {
  int x, y, width;
  bool operator==(const Span&) const = default;
};

// One recorded call with the GC state it was made with.
struct Call {
  Op op;
  DrawableRecord* drawable = nullptr;  // the destination (CopyArea) or the drawable read
  DrawableRecord* source = nullptr;    // CopyArea's source, PushPixels's bitmap
  GCRecord* gc = nullptr;
  uint8_t alu = 0, fillStyle = 0;
  uint32_t fg = 0, bg = 0, planemask = 0;
  std::vector<Span> spans;            // FillSpans: as received, before clipping
  bool sorted = false;                // FillSpans
  std::vector<DDXPoint> points;       // PolyPoint: as received
  int mode = 0;                       // PolyPoint coordinate mode
  std::vector<xRectangle> rects;      // PolyFillRect
  int x = 0, y = 0, w = 0, h = 0;     // PutImage, GetImage, CopyArea (source), PushPixels
  int dstx = 0, dsty = 0;             // CopyArea
  int format = 0, depth = 0, leftPad = 0;  // PutImage, GetImage
  uint32_t mask = 0;                  // ChangeGC, ValidateGC changes, GetImage plane mask
  int factor = 0;                     // ReducePixmap
};

const std::vector<Call>& Calls();
void ClearCalls();
std::vector<Call> CallsOf(Op op);
// Every span FillSpans received since the last ClearCalls, in order.
std::vector<Span> RecordedSpans();

// The fixture's drawing operations; a SoftGC starts with these and the rest
// of the slots null. Tests replace slots with the code under test.
extern const GCDrawOps kSoftOps;

// ---- owners for tests ----
class SoftPixmap {
 public:
  SoftPixmap(int width, int height, int depth) : pixmap_(CreateSoftPixmap(width, height, depth)) {}
  ~SoftPixmap() { DestroySoftPixmap(pixmap_); }
  SoftPixmap(const SoftPixmap&) = delete;
  SoftPixmap& operator=(const SoftPixmap&) = delete;
  PixmapRecord* pixmap() const { return pixmap_; }
  DrawableRecord* drawable() const { return &pixmap_->drawable; }
  operator DrawableRecord*() const { return drawable(); }
  operator PixmapRecord*() const { return pixmap_; }

 private:
  PixmapRecord* pixmap_;
};

class SoftGC {
 public:
  // CreateGCCore with the protocol defaults, then the protocol values of
  // mask (in mask bit order). Fails the test when creation fails.
  explicit SoftGC(DrawableRecord* d, uint32_t mask = 0, std::initializer_list<uint32_t> values = {});
  ~SoftGC();
  SoftGC(const SoftGC&) = delete;
  SoftGC& operator=(const SoftGC&) = delete;
  GCRecord* get() const { return gc_; }
  operator GCRecord*() const { return gc_; }
  GCRecord* operator->() const { return gc_; }
  // The GC's own drawing table; its slots may be replaced.
  GCDrawOps* ops() const;
  // Direct component changes (ChangeGCInternal): pixels, pixmaps as pointers.
  int Change(uint32_t mask, std::initializer_list<GCValue> values);
  // ValidateGCIfNeeded when the GC's serial differs from the drawable's.
  void Validate(DrawableRecord* d);

 private:
  GCRecord* gc_;
};

// The GC's own drawing table (any GC made on the fixture screen).
GCDrawOps* OpsOf(GCRecord* gc);

}  // namespace mitest
