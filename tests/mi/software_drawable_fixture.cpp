// The software screen of the mi tests. Written for plainness, not speed: it
// is the reference the drawing code is checked against, so every pixel goes
// through one path (SourcePixel, InClip, Store).
#include "mi/bitmap_to_region.h"
#include "tests/mi/software_drawable_fixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "mi/gc_client_clip.h"
#include "core/region/region.h"

namespace mitest {
namespace {

// BitsOf compares this with the first word behind a pixmap's devPrivate, so a pixmap whose private
// data is of another kind is treated as having no pixels here.
constexpr uint32_t kMagic = 0x50584d53;  // tags the fixture's pixel stores

// The pixel store hung on a pixmap's devPrivate and freed with it by DestroySoftPixmap. Pixels are
// row-major, so (x, y) is at y * width + x, and each write goes through DepthMask so that no bits
// above the depth are ever set.
struct SoftBits {
  uint32_t magic;
  int width, height, depth;
  std::vector<uint32_t> pixels;  // one word a pixel, masked to the depth
};

// Lives in the GC's devPrivates[0]. Each GC has its own table, so a test can replace a slot
// without touching other GCs.
struct SoftGCPrivate {
  GCDrawOps ops;
};

// One log for the whole process, in call order. It grows until ClearCalls, and its entries hold
// plain pointers that do not keep a drawable or GC alive.
std::vector<Call> gCalls;

// Null for a null drawable, a window, or a pixmap without the fixture's store. The drawing
// operations log their call first and then use this result to decide whether there are pixels to
// touch.
SoftBits* BitsOf(const DrawableRecord* d) {
  if (!d || d->type != DRAWABLE_PIXMAP) return nullptr;
  auto* p = reinterpret_cast<const PixmapRecord*>(d);
  auto* b = static_cast<SoftBits*>(p->devPrivate);
  return b && b->magic == kMagic ? b : nullptr;
}

// Depth 1 gives 1 and depth 24 gives 0xffffff. Depth 32 needs its own case because shifting a
// 32-bit value by 32 is undefined.
uint32_t DepthMask(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }

// Appends an entry with a copy of the GC's state, so later GC changes do not alter what was
// logged. The returned reference points into gCalls and dies when the next entry is added, so a
// caller must fill in its fields before it calls anything that records.
Call& Record(Op op, DrawableRecord* d, GCRecord* gc) {
  Call c;
  c.op = op;
  c.drawable = d;
  c.gc = gc;
  if (gc) {
    c.alu = gc->alu;
    c.fillStyle = gc->fillStyle;
    c.fg = gc->fgPixel;
    c.bg = gc->bgPixel;
    c.planemask = gc->planemask;
  }
  gCalls.push_back(std::move(c));
  return gCalls.back();
}

// ---- the pixel path ----

int Mod(int a, int m) {
  // The remainder takes the sign of a, so a position left of or above the pattern origin needs the
  // correction: Mod(-1, 8) is 7, the last column of an 8-wide tile.
  int r = a % m;
  return r < 0 ? r + m : r;
}

// Whether (x, y), absolute in the drawable, may be written through the GC:
// inside the drawable and inside the client clip placed at the clip origin.
bool InClip(const DrawableRecord* d, const GCRecord* gc, int x, int y) {
  // This bounds test is what keeps Store's index inside the pixel vector, as Store makes no check
  // of its own.
  if (x < 0 || y < 0 || x >= d->width || y >= d->height) return false;
  if (!gc || gc->clientClipType != CT_REGION || !gc->clientClip) return true;
  auto* clip = static_cast<const Region*>(gc->clientClip);
  // Clip boxes are relative to the clip origin, which is itself relative to the drawable. With the
  // drawable at 0 and a clip origin of 10, pixel 12 is tested as 2. Boxes are half-open: x1 is
  // inside, x2 is not.
  int cx = x - d->x - gc->clipOrg.x, cy = y - d->y - gc->clipOrg.y;
  const Box* b = RegionRects(clip);
  for (int i = 0, n = RegionNumRects(clip); i < n; ++i)
    if (cx >= b[i].x1 && cx < b[i].x2 && cy >= b[i].y1 && cy < b[i].y2) return true;
  return false;
}

// The GC's fill at (x, y); false where a stipple leaves the pixel alone.
bool SourcePixel(const DrawableRecord* d, const GCRecord* gc, int x, int y, uint32_t* out) {
  // The pattern is anchored at the pattern origin, not at the shape being drawn, so neighbouring
  // fills through one GC line up.
  int px = x - d->x - gc->patOrg.x, py = y - d->y - gc->patOrg.y;
  switch (gc->fillStyle) {
    case FillTiled:
      if (gc->tileIsPixel) {
        *out = gc->tile.pixel;
      } else {
        // A missing or empty tile falls back to the foreground, which also keeps Mod from dividing
        // by zero.
        const DrawableRecord* t = gc->tile.pixmap ? &gc->tile.pixmap->drawable : nullptr;
        *out = t && t->width && t->height ? GetPixel(t, Mod(px, t->width), Mod(py, t->height)) : gc->fgPixel;
      }
      return true;
    case FillStippled:
    case FillOpaqueStippled: {
      const DrawableRecord* s = gc->stipple ? &gc->stipple->drawable : nullptr;
      // A missing or empty stipple counts as all ones, so both stippled styles then paint solid
      // foreground.
      bool on = !s || !s->width || !s->height || GetPixel(s, Mod(px, s->width), Mod(py, s->height));
      if (on) {
        *out = gc->fgPixel;
        return true;
      }
      *out = gc->bgPixel;
      // Both stippled styles set the background here, but for FillStippled the false result tells
      // FillPixel not to store it.
      return gc->fillStyle == FillOpaqueStippled;
    }
    default:
      *out = gc->fgPixel;
      return true;
  }
}

// Combines src with the old pixel and replaces just the planes that are in both the depth and the
// plane mask. With GXcopy at depth 4, src 0x5, plane mask 0x3 and old pixel 0xC, the low two bits
// become 01 and the result is 0xD. The caller must have passed InClip first.
void Store(SoftBits* b, const GCRecord* gc, int x, int y, uint32_t src) {
  uint32_t& dst = b->pixels[static_cast<size_t>(y) * b->width + x];
  uint32_t mask = DepthMask(b->depth) & gc->planemask;
  uint32_t r = ApplyGXFunction(gc->alu, src, dst);
  dst = ((r & mask) | (dst & ~mask)) & DepthMask(b->depth);
}

// The single step shared by spans, rectangles and points: clip, then fetch the fill, then store.
void FillPixel(DrawableRecord* d, SoftBits* b, GCRecord* gc, int x, int y) {
  uint32_t src;
  if (InClip(d, gc, x, y) && SourcePixel(d, gc, x, y, &src)) Store(b, gc, x, y, src);
}

// ---- image rows ----

int BitmapRowBytes(int width) { return (width + 15) / 16 * 2; }

// The leftmost pixel is the top bit of its byte: pixel 10 is bit 0x20 of byte 1.
bool BitAt(const uint8_t* row, int i) { return row[i >> 3] & (0x80 >> (i & 7)); }
void SetBit(uint8_t* row, int i) { row[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7)); }

// ---- drawing operations ----

void SoftFillSpans(DrawableRecord* d, GCRecord* gc, int n, DDXPoint* points, int* widths, int sorted) {
  Call& c = Record(Op::FillSpans, d, gc);
  // Everything is logged before the pixel store is looked up, so spans are recorded as received
  // even for a drawable without one.
  c.sorted = sorted != 0;
  for (int i = 0; i < n; ++i) c.spans.push_back({points[i].x, points[i].y, widths[i]});
  SoftBits* b = BitsOf(d);
  if (!b) return;
  for (int i = 0; i < n; ++i) {
    int y = points[i].y;
    // Span positions are already absolute in the drawable, so d->x is not added, unlike for
    // rectangles and points. Rows need no clamp because InClip rejects them.
    int x1 = std::max<int>(points[i].x, 0);
    // The sum is made in 64 bits, as a very large width would overflow int before the clamp could
    // cut it.
    int x2 = std::min<int64_t>(int64_t{points[i].x} + widths[i], d->width);
    for (int x = x1; x < x2; ++x) FillPixel(d, b, gc, x, y);
  }
}

void SoftPolyFillRect(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects) {
  Call& c = Record(Op::PolyFillRect, d, gc);
  c.rects.assign(rects, rects + n);
  SoftBits* b = BitsOf(d);
  if (!b) return;
  for (int i = 0; i < n; ++i) {
    // Rectangles come relative to the drawable. Clamping to its bounds just shortens the loops;
    // InClip would refuse the outside pixels anyway. A rectangle at x -5 with width 10 visits
    // columns 0 to 4.
    int x0 = d->x + rects[i].x, y0 = d->y + rects[i].y;
    int x1 = std::max(x0, 0), y1 = std::max(y0, 0);
    int x2 = std::min(x0 + rects[i].width, static_cast<int>(d->width));
    int y2 = std::min(y0 + rects[i].height, static_cast<int>(d->height));
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) FillPixel(d, b, gc, x, y);
  }
}

void SoftPolyPoint(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points) {
  Call& c = Record(Op::PolyPoint, d, gc);
  c.mode = mode;
  c.points.assign(points, points + n);
  SoftBits* b = BitsOf(d);
  if (!b) return;
  int x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    // In previous mode the first point is still a position and each later one is a step from the
    // point before: (2,3), (1,0), (0,1) draws (2,3), (3,3) and (3,4).
    if (mode == CoordModePrevious && i > 0) {
      x += points[i].x;
      y += points[i].y;
    } else {
      x = points[i].x;
      y = points[i].y;
    }
    FillPixel(d, b, gc, d->x + x, d->y + y);
  }
}

void SoftPutImage(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad, int format,
                  char* bits) {
  Call& c = Record(Op::PutImage, d, gc);
  c.depth = depth;
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  c.leftPad = leftPad;
  c.format = format;
  SoftBits* b = BitsOf(d);
  if (!b || w <= 0 || h <= 0) return;
  auto* data = reinterpret_cast<const uint8_t*>(bits);
  // XY rows include the left pad before rounding, so w 10 with leftPad 8 needs 18 bits and takes 4
  // bytes.
  size_t xyRow = BitmapRowBytes(w + leftPad);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      int px = d->x + x + i, py = d->y + y + r;
      uint32_t src = 0;
      // The image supplies the source pixel in place of SourcePixel, so fill style, tile and
      // stipple have no effect, while the function, plane mask and clip still apply.
      if (format == XYBitmap) {
        src = BitAt(data + r * xyRow, leftPad + i) ? gc->fgPixel : gc->bgPixel;
      } else if (format == XYPixmap) {
        // Planes follow one another, h rows each, most significant first. Shifting left per plane
        // puts the first at the top: bits 1, 0, 1, 1 at depth 4 give 11.
        for (int p = 0; p < b->depth; ++p) {
          const uint8_t* row = data + (static_cast<size_t>(p) * h + r) * xyRow;
          src = (src << 1) | (BitAt(row, leftPad + i) ? 1 : 0);
        }
      } else if (b->depth == 1) {
        src = BitAt(data + r * static_cast<size_t>(BitmapRowBytes(w)), i);
      } else {
        const uint8_t* p = data + (static_cast<size_t>(r) * w + i) * 4;
        src = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
      }
      if (InClip(d, gc, px, py)) Store(b, gc, px, py, src);
    }
}

Region* SoftCopyArea(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                     int dstx, int dsty) {
  Call& c = Record(Op::CopyArea, dst, gc);
  c.source = src;
  c.x = srcx;
  c.y = srcy;
  c.w = w;
  c.h = h;
  c.dstx = dstx;
  c.dsty = dsty;
  SoftBits* sb = BitsOf(src);
  SoftBits* db = BitsOf(dst);
  if (!sb || !db || w <= 0 || h <= 0) return nullptr;
  // Read the whole source first so overlapping copies see the old pixels.
  std::vector<uint32_t> tmp(static_cast<size_t>(w) * h);
  // Marks the pixels that lay inside the source. The others must leave the destination as it was,
  // and a zero in tmp could not say so because zero is also a valid pixel.
  std::vector<bool> have(tmp.size());
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      int sx = src->x + srcx + i, sy = src->y + srcy + r;
      if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) continue;
      tmp[static_cast<size_t>(r) * w + i] = sb->pixels[static_cast<size_t>(sy) * sb->width + sx];
      have[static_cast<size_t>(r) * w + i] = true;
    }
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) {
      int px = dst->x + dstx + i, py = dst->y + dsty + r;
      if (have[static_cast<size_t>(r) * w + i] && InClip(dst, gc, px, py))
        Store(db, gc, px, py, tmp[static_cast<size_t>(r) * w + i]);
    }
  return nullptr;
}

// The reference for PushPixels: each row's runs of set bits become spans
// handed to the GC's own FillSpans.
void SoftPushPixels(GCRecord* gc, PixmapRecord* bitmap, DrawableRecord* d, int w, int h, int x, int y) {
  // The entry is complete before FillSpans runs below, since that call may log and leave c
  // dangling.
  Call& c = Record(Op::PushPixels, d, gc);
  c.source = &bitmap->drawable;
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  std::vector<DDXPoint> pts;
  std::vector<int> widths;
  for (int r = 0; r < h; ++r) {
    int start = -1;
    // Runs one column past the end, where on is false, so a run touching the right edge is closed
    // too. A row ##.# gives a span of width 2 at x and one of width 1 at x + 3.
    for (int i = 0; i <= w; ++i) {
      bool on = i < w && GetPixel(&bitmap->drawable, i, r);
      if (on && start < 0) start = i;
      if (!on && start >= 0) {
        pts.push_back({static_cast<int16_t>(x + start), static_cast<int16_t>(y + r)});
        widths.push_back(i - start);
        start = -1;
      }
    }
  }
  // Going through the GC's table means a FillSpans slot replaced by a test receives these spans.
  // They are passed as sorted because rows are scanned downwards. An all-clear bitmap makes no
  // call.
  if (!pts.empty()) gc->ops->FillSpans(d, gc, static_cast<int>(pts.size()), pts.data(), widths.data(), 1);
}

// ---- GC function table ----

void SoftValidateGC(GCRecord* gc, uint32_t changes, DrawableRecord* d) {
  Record(Op::ValidateGC, d, gc).mask = changes;
}
void SoftChangeGC(GCRecord* gc, uint32_t mask) { Record(Op::ChangeGC, nullptr, gc).mask = mask; }
void SoftCopyGC(GCRecord*, uint32_t, GCRecord*) {}
void SoftDestroyGC(GCRecord*) {}

// Releases the clip by its kind: a pixmap clip through DestroyPixmap, any other through
// FreeRegion. Resetting the type to CT_NONE keeps a second call from releasing it again.
void SoftDestroyClip(GCRecord* gc) {
  Record(Op::DestroyClip, nullptr, gc);
  if (gc->clientClipType == CT_PIXMAP)
    gc->screen->DestroyPixmap(static_cast<PixmapRecord*>(gc->clientClip));
  else if (gc->clientClipType != CT_NONE)
    gc->screen->FreeRegion(static_cast<Region*>(gc->clientClip));
  gc->clientClip = nullptr;
  gc->clientClipType = CT_NONE;
}

// The entries are positional, so their order must match the fields of GCFunctionTable.
const GCFunctionTable kSoftFuncs = {
    SoftValidateGC, SoftChangeGC, SoftCopyGC, SoftDestroyGC, miSetClientClip, SoftDestroyClip, miCopyClientClip, nullptr,
};

// ---- screen procedures ----

void SoftGetImage(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask, char* dst) {
  Call& c = Record(Op::GetImage, d, nullptr);
  c.x = x;
  c.y = y;
  c.w = w;
  c.h = h;
  c.format = format;
  c.mask = planeMask;
  SoftBits* b = BitsOf(d);
  if (!b || w <= 0 || h <= 0) return;
  auto* out = reinterpret_cast<uint8_t*>(dst);
  // Deep Z images keep 4 bytes a pixel whatever the plane mask; planes outside it read as 0.
  // Positions outside the pixmap also give 0, through GetPixel.
  if (format == ZPixmap && b->depth > 1) {
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < w; ++i) {
        uint32_t v = GetPixel(d, x + i, y + r) & planeMask;
        uint8_t* p = out + (static_cast<size_t>(r) * w + i) * 4;
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
      }
    return;
  }
  // XY images (and Z images of bitmaps): one bitmap a plane in the mask,
  // the most significant plane first.
  size_t row = BitmapRowBytes(w);
  size_t plane = row * h;
  for (int p = b->depth - 1; p >= 0; --p) {
    // A plane outside the mask takes no room in the output. At depth 4 with mask 0x5 the buffer
    // gets plane 2 and then plane 0, nothing else.
    if (!(planeMask >> p & 1)) continue;
    // SetBit can just turn bits on, so the plane must start cleared; this also zeroes the row
    // padding.
    std::memset(out, 0, plane);
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < w; ++i)
        if (GetPixel(d, x + i, y + r) >> p & 1) SetBit(out + r * row, i);
    out += plane;
  }
}

PixmapRecord* SoftCreatePixmap(ScreenRecord*, int width, int height, int depth) {
  return CreateSoftPixmap(width, height, depth);
}
bool SoftDestroyPixmapSlot(PixmapRecord* p) {
  DestroySoftPixmap(p);
  return true;
}

bool SoftCreateGC(GCRecord* gc) {
  auto* priv = static_cast<SoftGCPrivate*>(gc->devPrivates[0]);
  // Copies the table into the GC's own private, which needs devPrivates[0] to have the room that
  // MakeScreen asks for in gcPrivateSizes.
  priv->ops = kSoftOps;
  gc->ops = &priv->ops;
  gc->funcs = &kSoftFuncs;
  gc->miTranslate = 1;
  return true;
}

unsigned gGCPrivateSizes[1] = {sizeof(SoftGCPrivate)};

ScreenRecord MakeScreen() {
  ScreenRecord s{};
  s.width = 1024;
  s.height = 768;
  s.rootDepth = 24;
  s.whitePixel = 0xffffff;
  s.blackPixel = 0;
  s.gcPrivateCount = 1;
  s.gcPrivateSizes = gGCPrivateSizes;
  s.totalGCPrivateSize = sizeof(SoftGCPrivate);
  s.GetImage = SoftGetImage;
  s.CreatePixmap = SoftCreatePixmap;
  s.DestroyPixmap = SoftDestroyPixmapSlot;
  s.CreateGC = SoftCreateGC;
  s.NewRegion = miNewRegion;
  s.InitRegion = miInitRegion;
  s.CopyRegion = miCopyRegionContents;
  s.FreeRegion = miFreeRegion;
  s.ReleaseRegionData = miReleaseRegionData;
  s.Intersect = miIntersect;
  s.Union = miRegionUnion;
  s.Subtract = miRegionSubtract;
  s.InvertInBox = miRegionInvertInBox;
  s.SetRegionToBox = miSetRegionToBox;
  s.OffsetRegion = miOffsetRegion;
  s.TestBoxInRegion = miTestBoxInRegion;
  s.FindBoxAtPoint = miFindBoxAtPoint;
  s.RegionHasArea = miRegionHasArea;
  s.MakeRegionEmpty = miMakeRegionEmpty;
  s.RegionBounds = miRegionBounds;
  s.AppendRegionBoxes = miAppendRegionBoxes;
  s.NormalizeRegion = miNormalizeRegion;
  s.RegionFromBitmap = miRegionFromBitmap;
  s.RegionFromRectangles = miRegionFromRectangles;
  // A global hook rather than a slot of s, so it is set when the screen is first built. Creating a
  // soft pixmap is enough to cause that.
  miReducePixmapProc = ReducePixmap;
  return s;
}

char PixelChar(uint32_t v) {
  if (v == 0) return '.';
  if (v == 1) return '#';
  if (v < 10) return static_cast<char>('0' + v);
  if (v < 36) return static_cast<char>('a' + v - 10);
  return '?';
}

// The reverse of PixelChar, except that '0' and '1' are also accepted and unknown characters, '?'
// among them, become 0. Pixels above 35 therefore do not survive a round trip through a picture.
uint32_t CharPixel(char ch) {
  if (ch == '#') return 1;
  if (ch >= '0' && ch <= '9') return static_cast<uint32_t>(ch - '0');
  if (ch >= 'a' && ch <= 'z') return static_cast<uint32_t>(ch - 'a' + 10);
  return 0;
}

}  // namespace

const GCDrawOps kSoftOps = [] {
  // Value-initialised, so slots not assigned below are null and must be filled in by a test before
  // they are called.
  GCDrawOps ops{};
  ops.FillSpans = SoftFillSpans;
  ops.PutImage = SoftPutImage;
  ops.wrapped = true;  // no caller may draw around SoftPutImage
  ops.CopyArea = SoftCopyArea;
  ops.PolyPoint = SoftPolyPoint;
  ops.PolyFillRect = SoftPolyFillRect;
  ops.PushPixels = SoftPushPixels;
  return ops;
}();

ScreenRecord* FixtureScreen() {
  // Built on first use and shared by all callers, so a slot changed by one test stays changed for
  // the next.
  static ScreenRecord screen = MakeScreen();
  return &screen;
}

PixmapRecord* CreateSoftPixmap(int width, int height, int depth) {
  // The size limit is what the record's 16-bit width and height can hold. Zero sizes are allowed
  // and give an empty store.
  if (width < 0 || height < 0 || width > 65535 || height > 65535 || depth < 1 || depth > 32) return nullptr;
  auto* p = new PixmapRecord{};
  auto* b = new SoftBits{kMagic, width, height, depth, {}};
  // The product is made in size_t because the largest permitted size, 65535 by 65535, overflows
  // int.
  b->pixels.assign(static_cast<size_t>(width) * height, 0);
  p->drawable.type = DRAWABLE_PIXMAP;
  p->drawable.depth = static_cast<uint8_t>(depth);
  p->drawable.bitsPerPixel = depth == 1 ? 1 : 32;
  p->drawable.width = static_cast<uint16_t>(width);
  p->drawable.height = static_cast<uint16_t>(height);
  p->drawable.screen = FixtureScreen();
  p->drawable.serialNumber = NextSerialNumber();
  p->refcnt = 1;
  p->devPrivate = b;
  // Describes the row size in the server's image format. The store itself keeps a full word for
  // each pixel, even at depth 1.
  p->devKind = depth == 1 ? BitmapRowBytes(width) : width * 4;
  return p;
}

void DestroySoftPixmap(PixmapRecord* p) {
  // Frees on the last reference. The private is deleted as a SoftBits without a check of its tag,
  // so the pixmap must come from CreateSoftPixmap.
  if (!p || --p->refcnt > 0) return;
  delete static_cast<SoftBits*>(p->devPrivate);
  delete p;
}

bool IsSoftPixmap(const DrawableRecord* d) { return BitsOf(d) != nullptr; }

uint32_t GetPixel(const DrawableRecord* d, int x, int y) {
  SoftBits* b = BitsOf(d);
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
  return b->pixels[static_cast<size_t>(y) * b->width + x];
}

// Writes directly, past any GC: no function, plane mask, clip or log entry. Positions outside are
// ignored, so LoadPicture may be given rows larger than the drawable.
void SetPixel(DrawableRecord* d, int x, int y, uint32_t pixel) {
  SoftBits* b = BitsOf(d);
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return;
  b->pixels[static_cast<size_t>(y) * b->width + x] = pixel & DepthMask(b->depth);
}

void FillAll(DrawableRecord* d, uint32_t pixel) {
  if (SoftBits* b = BitsOf(d)) b->pixels.assign(b->pixels.size(), pixel & DepthMask(b->depth));
}

std::vector<std::string> Picture(const DrawableRecord* d) {
  std::vector<std::string> rows;
  for (int y = 0; y < d->height; ++y) {
    std::string s;
    for (int x = 0; x < d->width; ++x) s += PixelChar(GetPixel(d, x, y));
    rows.push_back(s);
  }
  return rows;
}

void LoadPicture(DrawableRecord* d, const std::vector<std::string>& rows) {
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      SetPixel(d, static_cast<int>(x), static_cast<int>(y), CharPixel(rows[y][x]));
}

::testing::AssertionResult PictureIs(const DrawableRecord* d, const std::vector<std::string>& expected) {
  std::vector<std::string> got = Picture(d);
  if (got == expected) return ::testing::AssertionSuccess();
  std::ostringstream os;
  bool noted = false;
  // With different row counts the search for a differing pixel is skipped. Otherwise the longer of
  // each pair of rows is walked, so expecting "##" where "##." was drawn reports column 2.
  if (expected.size() != got.size()) {
    os << "expected " << expected.size() << " rows, the drawable has " << got.size() << "\n";
    noted = true;
  }
  for (size_t y = 0; y < got.size() && y < expected.size() && !noted; ++y)
    for (size_t x = 0; x < got[y].size() || x < expected[y].size(); ++x)
      if (x >= got[y].size() || x >= expected[y].size() || got[y][x] != expected[y][x]) {
        os << "first difference at (" << x << ", " << y << ")\n";
        noted = true;
        break;
      }
  os << "got:\n";
  for (auto& r : got) os << "  " << r << "\n";
  os << "expected:\n";
  for (auto& r : expected) os << "  " << r << "\n";
  return ::testing::AssertionFailure() << os.str();
}

PixmapRecord* ReducePixmap(PixmapRecord* pixmap, int factor) {
  Record(Op::ReducePixmap, &pixmap->drawable, nullptr).factor = factor;
  DrawableRecord* d = &pixmap->drawable;
  // Besides having nothing to coarsen, a factor of 0 would keep the loops below from advancing.
  // The call is logged either way.
  if (factor < 2) return pixmap;
  for (int by = 0; by < d->height; by += factor)
    for (int bx = 0; bx < d->width; bx += factor) {
      bool any = false;
      // Blocks at the right and bottom edges are cut to the drawable: a width of 5 with factor 2
      // has blocks at 0, 2 and 4, the last one column wide. Blocks do not overlap, so working in
      // place cannot spread one into the next.
      for (int y = by; y < by + factor && y < d->height && !any; ++y)
        for (int x = bx; x < bx + factor && x < d->width && !any; ++x) any = GetPixel(d, x, y) != 0;
      if (!any) continue;
      for (int y = by; y < by + factor && y < d->height; ++y)
        for (int x = bx; x < bx + factor && x < d->width; ++x) SetPixel(d, x, y, DepthMask(d->depth));
    }
  return pixmap;
}

const std::vector<Call>& Calls() { return gCalls; }
void ClearCalls() { gCalls.clear(); }

// Returns copies, which stay usable after ClearCalls or further drawing, unlike references into
// Calls().
std::vector<Call> CallsOf(Op op) {
  std::vector<Call> out;
  for (const Call& c : gCalls)
    if (c.op == op) out.push_back(c);
  return out;
}

std::vector<Span> RecordedSpans() {
  std::vector<Span> out;
  for (const Call& c : gCalls)
    if (c.op == Op::FillSpans) out.insert(out.end(), c.spans.begin(), c.spans.end());
  return out;
}

// Reads the private table rather than gc->ops. The cast is unchecked, so the GC must have been set
// up by SoftCreateGC.
GCDrawOps* OpsOf(GCRecord* gc) { return &static_cast<SoftGCPrivate*>(gc->devPrivates[0])->ops; }

SoftGC::SoftGC(DrawableRecord* d, uint32_t mask, std::initializer_list<uint32_t> values) {
  std::vector<uint32_t> v(values);
  int error = Success;
  gc_ = CreateGCCore(d, mask, v.data(), &error);
  // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor. The test goes on with a null gc_, which the destructor allows for.
  EXPECT_NE(gc_, nullptr) << "CreateGCCore failed with error " << error;
}

SoftGC::~SoftGC() {
  if (gc_) DisposeGC(gc_, 0);
}

GCDrawOps* SoftGC::ops() const { return OpsOf(gc_); }

int SoftGC::Change(uint32_t mask, std::initializer_list<GCValue> values) {
  std::vector<GCValue> v(values);
  return ChangeGCInternal(gc_, mask, v.data());
}

void SoftGC::Validate(DrawableRecord* d) {
  if (gc_->serialNumber != d->serialNumber) ValidateGCIfNeeded(d, gc_);
}

}  // namespace mitest
