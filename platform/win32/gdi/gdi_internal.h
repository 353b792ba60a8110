// Records behind the GDI handles, shared by the files of the GDI stand-in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/win32/gdi.h"

namespace xtgdi {

// ---- regions: y-x banded rectangles ----
// Rectangles are sorted by top; the rectangles of one band share top and
// bottom, are sorted by left and neither overlap nor touch. Vertically
// adjacent bands with equal intervals are merged.
struct Rgn {
  std::vector<RECT> rects;
  RECT extents{0, 0, 0, 0};
};
enum class RgnOp { And, Or, Xor, Diff };
void RgnSetEmpty(Rgn& r);
void RgnSetRect(Rgn& r, int64_t l, int64_t t, int64_t rr, int64_t b);
void RgnCombine(Rgn& out, const Rgn& a, const Rgn& b, RgnOp op);
void RgnOffset(Rgn& r, int64_t dx, int64_t dy);
void RgnFromRects(Rgn& out, const RECT* rects, size_t n);
// Spans {y, x1, x2 exclusive} in any order; they may overlap.
struct RowSpan {
  int y, x1, x2;
};
void RgnFromSpans(Rgn& out, std::vector<RowSpan>& spans);
int RgnComplexity(const Rgn& r);
bool RgnContains(const Rgn& r, int x, int y);
bool RgnOverlapsRect(const Rgn& r, const RECT& rc);
// The rectangles of the band that covers row y: [first, last) indices.
void RgnBandAt(const Rgn& r, int y, size_t* first, size_t* last);
bool RgnEqual(const Rgn& a, const Rgn& b);

// Coordinates are kept well inside 32 bits so that sums never overflow.
constexpr int64_t kCoordLimit = 0x3FFFFFFF;
inline int ClampCoord(int64_t v) {
  return static_cast<int>(v < -kCoordLimit ? -kCoordLimit : v > kCoordLimit ? kCoordLimit : v);
}

// ---- surfaces ----
struct Palette;

struct Surface {
  int width = 0;
  int height = 0;
  int bpp = 1;              // 1, 4, 8, 16, 24 or 32
  ptrdiff_t stride = 0;     // bytes from a row to the one below (negative for bottom-up memory)
  uint8_t* row0 = nullptr;  // the top row
  std::unique_ptr<uint8_t[]> owned;
  bool device = false;  // display-compatible format (or the desktop itself)
  bool mono = false;    // a monochrome bitmap: blits use the monochrome rules
  // 16, 24 and 32 bits: where the channels are; pixMask: the bits a pixel has.
  uint32_t rMask = 0, gMask = 0, bMask = 0;
  uint32_t pixMask = 1;
  // up to 8 bits: the colour of each index; device 8-bit surfaces read the
  // system palette instead.
  std::vector<COLORREF> table;
  bool systemTable = false;
  bool isDesktop = false;
  // Memory the caller writes directly (DIBs): pixels may hold bits the
  // format does not have.
  bool raw = false;

  uint8_t* Row(int y) const { return row0 + stride * y; }
};

// A fresh surface of a format; false when the size is out of range or memory
// runs out.
// Rows may lie further apart than they need to: callers go by `stride`.
bool SurfaceAlloc(Surface& s, int width, int height, int bpp);
void SurfaceSetMasks(Surface& s, uint32_t r, uint32_t g, uint32_t b);
void SurfaceMakeDevice(Surface& s);  // the display's format
uint32_t FetchPixel(const Surface& s, int x, int y);
void StorePixel(Surface& s, int x, int y, uint32_t v);
void FetchRow(const Surface& s, int x, int y, int n, uint32_t* out);
void StoreRow(Surface& s, int x, int y, int n, const uint32_t* in);
COLORREF PixelToRgb(const Surface& s, uint32_t pixel);
uint32_t RgbToPixel(const Surface& s, COLORREF rgb);
const std::vector<COLORREF>& SurfaceTable(const Surface& s);
bool SameFormat(const Surface& a,
                const Surface& b);  // pixels mean the same colours
bool SurfaceCopy(Surface& dst, const Surface& src);
void NoteDamage(const Surface& s, int x1, int y1, int x2, int y2);

// ---- GDI objects ----
enum class ObjType : uint8_t { None = 0, DC, Bitmap, Brush, Pen, Region, Palette, Font };

struct Object {
  ObjType type = ObjType::None;
  bool stock = false;
  int selected = 0;  // DCs it is selected into
  HGDIOBJ handle = nullptr;
  virtual ~Object() = default;
};

struct Bitmap : Object {
  Surface surf;
  bool dib = false;     // a DIB section: bits stay where the caller can see them
  BITMAPINFOHEADER dibHeader{};
  uint32_t dibMasks[3]{};
  struct Dc* selectedIn = nullptr;
};

struct Brush : Object {
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  Surface pattern;  // BS_PATTERN: our own copy
};

struct Pen : Object {
  UINT style = PS_SOLID;
  int width = 0;
  COLORREF color = 0;
};

struct Region : Object {
  Rgn rgn;
};

struct Palette : Object {
  std::vector<PALETTEENTRY> entries;
  uint32_t serial = 1;
};

struct Font : Object {
  int stockId = -1;  // the font engine fills in the rest later
};

enum class DcKind : uint8_t { Memory, Window, Display };

// Attributes that SaveDC keeps.
struct DcAttrs {
  int rop2 = R2_COPYPEN;
  int bkMode = OPAQUE;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  UINT textAlign = TA_LEFT | TA_TOP;
  int polyFillMode = ALTERNATE;
  int stretchMode = BLACKONWHITE;
  POINT windowOrg{0, 0};
  POINT viewportOrg{0, 0};
  POINT brushOrg{0, 0};
  POINT curPos{0, 0};
  Brush* brush = nullptr;
  Pen* pen = nullptr;
  Font* font = nullptr;
  Palette* palette = nullptr;
  Bitmap* bitmap = nullptr;  // memory DCs
  bool hasClip = false;
  Rgn clip;  // device units
};

struct Dc : Object {
  DcKind kind = DcKind::Memory;
  HWND hwnd = nullptr;
  bool wholeWindow = false;  // GetWindowDC: the window rectangle, not the client area
  bool paintDc = false;      // BeginPaint: clipped to the taken update region
  Rgn paintRgn;              // desktop coordinates
  DcAttrs a;
  int styleStep = 0;  // position in the pen's dot pattern, kept across LineTo

  // Derived: where device (0, 0) lies on the surface and the part of the
  // surface the DC may reach (the window's visible area, the paint region),
  // recomputed when `baseSerial` falls behind or `baseDirty` is set; and
  // the effective clip (that part and the selected clip) in surface
  // coordinates, recomputed when either changes.
  uint64_t baseSerial = 0;
  bool baseDirty = true;
  bool dirty = true;
  POINT origin{0, 0};
  Rgn base;
  Rgn eff;
  Rgn scratch;
  bool hasArea = false;  // window DCs: the window's area on the desktop, when it has one
  RECT area{0, 0, 0, 0};
  // `baseGen` counts the recomputations of `base`; `effGen` is the count
  // `eff` was made at. The clip selected before the present one is kept
  // with its effective clip (`prevClip`, `prevEff`, made at `prevGen`), so
  // that a DC whose users take turns with two clips swaps them back in
  // instead of intersecting again.
  uint64_t baseGen = 0;
  uint64_t effGen = 0;
  bool hasPrev = false;
  uint64_t prevGen = 0;
  Rgn prevClip;
  Rgn prevEff;
};

// Handles: index and generation, so that a stale handle never reaches a freed
// record.
HGDIOBJ NewHandle(Object* obj);
Object* Lookup(HGDIOBJ h, ObjType type);
Object* LookupAny(HGDIOBJ h);
void FreeHandle(HGDIOBJ h);
Dc* GetDcRec(HDC h);
Dc* NewDc(DcKind kind);
void FreeDc(Dc* dc);  // deselects everything and frees the handle

// ---- desktop and system palette ----
Surface& Desktop();
Bitmap* DefaultBitmap();  // the 1 x 1 monochrome bitmap of a fresh memory DC
Palette* StockPalette();
Font* StockFont(int id);
Brush* StockBrush(int id);
Pen* StockPen(int id);
std::vector<COLORREF>& SystemPaletteColors();
void BumpSystemPalette();
// The 20 static colours back at both ends of the system palette.
void RestoreStaticColors();
void PaletteDeleted(Palette* p);
bool PaletteDisplay();
void EnsureInit();

// The serial every DC's derived clip is checked against: window changes and
// desktop changes bump it; a DC's own changes mark it dirty.
extern uint64_t gClipSerial;
inline uint64_t& ClipSerial() { return gClipSerial; }
Surface* MemoryDcSurface(Dc* dc);
inline Surface* DcSurface(Dc* dc) { return dc->kind == DcKind::Memory ? MemoryDcSurface(dc) : &Desktop(); }
// The effective clip in surface coordinates, made up to date.
const Rgn& DcClipUpdate(Dc* dc);
inline const Rgn& DcClip(Dc* dc) {
  if (!dc->dirty && !dc->baseDirty && dc->baseSerial == ClipSerial()) return dc->eff;
  return DcClipUpdate(dc);
}
void DcInvalidate(Dc* dc);
// Only the selected clip changed: the window part of the clip is kept.
void DcClipChanged(Dc* dc);
POINT LogicalToSurface(Dc* dc, int64_t x, int64_t y);
inline int64_t LogToSurfX(Dc* dc, int64_t x) { return x - dc->a.windowOrg.x + dc->a.viewportOrg.x + dc->origin.x; }
inline int64_t LogToSurfY(Dc* dc, int64_t y) { return y - dc->a.windowOrg.y + dc->a.viewportOrg.y + dc->origin.y; }
// Window DC hooks (the window manager's, or none).
bool WindowDcArea(Dc* dc, RECT* area, Rgn* visible);

// ---- colours ----
uint32_t AnyColorToPixel(Dc* dc, const Surface& s, COLORREF c);
// An RGB colour on the 32-bit display is its own pixel (as RgbToPixel has it).
inline uint32_t ColorToPixel(Dc* dc, const Surface& s, COLORREF c) {
  if (c <= 0xFFFFFF && s.device && s.bpp == 32) return c;
  return AnyColorToPixel(dc, s, c);
}
COLORREF PaletteEntryColor(Palette* p, unsigned i);
int NearestIndex(const std::vector<COLORREF>& table, COLORREF c);

// ---- painting ----
// The pattern operand P of a raster operation, in destination pixels.
struct Pattern {
  bool none = true;  // no P (the operation must not use it)
  bool tiled = false;
  uint32_t solid = 0;
  std::vector<uint32_t> pix;  // w x h tile
  std::vector<uint8_t> paint; // per tile pixel 0 leaves the destination (transparent hatch gaps)
  int w = 0, h = 0;
  int ox = 0, oy = 0;  // surface coordinates of the tile's (0, 0)
};
// Pixels whose channels are whole bytes change layout by a byte shuffle:
// byte k of the new pixel is byte from[k] of the old one, or 0 (kNoByte).
constexpr uint8_t kNoByte = 0xFF;
struct ByteShuffle {
  uint8_t from[4] = {kNoByte, kNoByte, kNoByte, kNoByte};
};
uint32_t ShufflePixel(uint32_t v, const ByteShuffle& sh);
// 24 or 32 bits whose three channels are distinct whole bytes.
bool WholeByteChannels(int bpp, uint32_t r, uint32_t g, uint32_t b);
bool WholeByteChannels(const Surface& s);
// The shuffle that moves the channels of one such layout to another's.
ByteShuffle ChannelShuffle(uint32_t sr, uint32_t sg, uint32_t sb, uint32_t dr, uint32_t dg, uint32_t db);
// n pixels of sBytes (3 or 4) bytes each to pixels of dBytes (3 or 4) bytes, ANDed with mask.
void ShuffleRow(uint8_t* d, int dBytes, const uint8_t* s, int sBytes, int n, const ByteShuffle& sh, uint32_t mask);
// The same for rows rows, dStride and sStride bytes apart.
void ShuffleRows(uint8_t* d, ptrdiff_t dStride, int dBytes, const uint8_t* s, ptrdiff_t sStride, int sBytes, int n,
                 int rows, const ByteShuffle& sh, uint32_t mask);
// Monochrome bits [sx, sx + n), most significant first, as c0 (0) and c1 (1).
void ExpandBitsRow32(uint32_t* d, const uint8_t* bits, int sx, int n, uint32_t c0, uint32_t c1);
void ExpandBitsRow8(uint8_t* d, const uint8_t* bits, int sx, int n, uint8_t c0, uint8_t c1);

// The source operand S: a surface seen through a pixel converter.
struct Source {
  const Surface* s = nullptr;
  int dx = 0, dy = 0;  // S at destination (x, y) is source (x + dx, y + dy)
  bool tiled = false;  // S repeats with the period from (ox, oy) in destination
                       // coordinates
  int ox = 0, oy = 0, pw = 0, ph = 0;
  bool identity = true;         // source pixels are destination pixels
  std::vector<uint32_t> lut;    // indexed sources: pixel -> destination pixel
  int kind = 0;                 // 0 identity, 1 lut, 2 via RGB, 3 colour to mono, 4 byte shuffle
  uint32_t monoBk = 0;          // kind 3: the source pixel that becomes 1
  ByteShuffle shuffle;          // kind 4
};

bool RopUsesPattern(uint8_t rop);
bool RopUsesSource(uint8_t rop);
extern const uint8_t kRop3OfRop2[17];  // 0: not a ROP2
inline uint8_t Rop2ToRop3(int rop2) { return rop2 < 1 || rop2 > 16 ? 0xAA : kRop3OfRop2[rop2]; }
uint32_t Rop3Apply(uint8_t rop, uint32_t p, uint32_t s, uint32_t d);

void RealizeBrush(Dc* dc, const Surface& dst, Brush* b, Pattern& out);
void SolidPattern(Pattern& out, uint32_t pixel);
// monoRules: block transfers convert monochrome bitmaps through the DCs'
// colours; DIB transfers go through colour tables only.
void MakeSource(Dc* dstDc, const Surface& dst, Dc* srcDc, const Surface& src, Source& out,
                bool monoRules = true);
void ConvertRow(const Source& s, const Surface& dst, int y, int x, int n, uint32_t* out);
// Rows [y, y + rows) of dst, pixels [x, x + n), become the source's
// pixels converted to dst's format (SRCCOPY without a clip).
void CopyRows(Surface& dst, int y, int x, int n, int rows, const Source& s);

// Applies the raster operation to the pixels [x1, x2) of row y, clipped.
void PaintSpan(Surface& dst, const Rgn& clip, int y, int x1, int x2, uint8_t rop, const Pattern& p,
               const Source* s);
void PaintRect(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, uint8_t rop, const Pattern& p,
               const Source* s);
// Each box (surface coordinates, clipped here) painted in turn.
void PaintRects(Surface& dst, const Rgn& clip, const RECT* boxes, size_t count, uint8_t rop, const Pattern& p,
                const Source* s);
// The row [x1, x2) of a transfer from a 1-bit source with a solid pattern
// or none, at 1, 8 and 32 bits per pixel; false leaves it to the general
// row code. The switch chooses for tests: 0 the general row code, 1 these
// rows in portable code, 2 (the default) with the processor's vectors.
bool PaintMonoSourceRow(Surface& dst, int y, int x1, int x2, uint8_t rop, const Pattern& p, const Source& s);
void SetMonoSourceShortcut(int level);
// Rows [y1, y2) of such a transfer (the source not the destination itself),
// top to bottom: the pixels PaintMonoSourceRow gives each row, with the
// work that does not change from row to row done once.
bool PaintMonoSourceRows(Surface& dst, int y1, int y2, int x1, int x2, uint8_t rop, const Pattern& p,
                         const Source& s);
// A block transfer: rows in the order that keeps overlapping copies right.
void PaintBlit(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, uint8_t rop, const Pattern& p,
               const Source& s);

// The box [x1, x2) x [y1, y2), already clipped to a clip of one rectangle,
// set to pixel (a PATCOPY of a solid brush) at 8 and 32 bits; false for
// other formats, which PaintRect paints.
bool FillBox(Surface& dst, int x1, int y1, int x2, int y2, uint32_t pixel);

// SRCCOPY of the box [x1, x2) x [y1, y2), already clipped to a clip of one
// rectangle and to the source, when it is a plain move of rows (the same
// format, no conversion): source pixel (x + dx, y + dy) of s.s becomes
// (x, y); s.dx and s.dy are not read. False when the case is not one of
// those: PaintBlit draws it then.
bool PaintMoveBox(Surface& dst, int x1, int y1, int x2, int y2, const Source& s, int dx, int dy);
// The same under a clip of any number of rectangles (the box clipped to its
// extents), from another surface: straight row moves into each rectangle.
bool PaintMoveRects(Surface& dst, const Rgn& clip, int x1, int y1, int x2, int y2, const Source& s, int dx, int dy);
// Rows of the 24- or 32-bit box of src at (sx, sy), inside it, into memory
// of the caller in the surface's own layout with only the bits of `keep`:
// straight row copies, masked where the pixels may hold other bits. False
// when the fast paths are off or the format is another.
bool CopyPixelRows(uint8_t* out, ptrdiff_t stride, const Surface& src, int64_t sx, int64_t sy, int w, int h,
                   uint32_t keep);

// Spans [x, x + width) of rows combined with a pattern by a ROP3, clipped.
// Solid fills that do not read the destination on 8- and 32-bit surfaces
// under a one-rectangle clip are written in place; the rest goes through
// PaintSpan. The box of what was written in place is noted as damage when
// the painter goes.
class SpanPainter {
 public:
  SpanPainter(Surface& s, const Rgn& clip, uint8_t rop, const Pattern& p, const Source* src = nullptr)
      : s_(s), clip_(clip), e_(clip.extents), rop_(rop), p_(p), src_(src) {
    const bool readsD = ((rop & 0xAA) >> 1) != (rop & 0x55);
    fill_ = !src && !readsD && (!RopUsesPattern(rop) || (!p.none && !p.tiled)) && clip.rects.size() == 1 &&
            (s.bpp == 32 || s.bpp == 8);
    if (fill_) value_ = Rop3Apply(rop, p.none ? 0 : p.solid, 0, 0) & s.pixMask;
  }
  ~SpanPainter() {
    if (bx1_ < bx2_) NoteDamage(s_, bx1_, by1_, bx2_, by2_ + 1);
  }
  SpanPainter(const SpanPainter&) = delete;
  SpanPainter& operator=(const SpanPainter&) = delete;
  static constexpr size_t kShortSpan = 32;
  // n <= kShortSpan pixels: four at a time, the last four stored again
  // where n is not a multiple of four.
  static void FillShort(uint32_t* q, size_t n, uint32_t v) {
#if defined(__SSE2__)
    if (n >= 4) {
      const __m128i four = _mm_set1_epi32(static_cast<int>(v));
      for (size_t i = 0; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), four);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + n - 4), four);
      return;
    }
#endif
    for (size_t i = 0; i < n; ++i) q[i] = v;
  }

  // The spans (ox + pts[i].x, oy + pts[i].y, widths[i]) of a list, in list
  // order. The fills written in place take one loop with everything it
  // needs in locals, as the pixel stores could otherwise alias the
  // painter's fields.
  template <typename Point>
  void Spans(const Point* pts, const uint32_t* widths, size_t n, int64_t ox, int64_t oy) {
    if (!fill_) {
      for (size_t i = 0; i < n; i++) Span(ox + pts[i].x, oy + pts[i].y, widths[i]);
      return;
    }
    if (s_.bpp == 32)
      FillSpans<uint32_t>(pts, widths, n, ox, oy);
    else
      FillSpans<uint8_t>(pts, widths, n, ox, oy);
  }

  void Span(int64_t x, int64_t y, int64_t width) {
    if (width <= 0 || y < e_.top || y >= e_.bottom) return;
    int64_t x2 = x + width;
    if (x < e_.left) x = e_.left;
    if (x2 > e_.right) x2 = e_.right;
    if (x >= x2) return;
    int a = static_cast<int>(x), b = static_cast<int>(x2), row = static_cast<int>(y);
    if (!fill_) {
      PaintSpan(s_, clip_, row, a, b, rop_, p_, src_);
      return;
    }
    uint8_t* r = s_.Row(row);
    const auto n = static_cast<size_t>(b - a);
    if (s_.bpp == 32) {
      // The spans of thin and narrow figures are a few pixels: stored
      // without the call.
      uint32_t* q = reinterpret_cast<uint32_t*>(r) + a;
      if (n <= kShortSpan)
        FillShort(q, n, value_);
      else
        std::wmemset(reinterpret_cast<wchar_t*>(q), static_cast<wchar_t>(value_), n);
    } else {
      std::memset(r + a, static_cast<int>(value_), n);
    }
    if (a < bx1_) bx1_ = a;
    if (b > bx2_) bx2_ = b;
    if (row < by1_) by1_ = row;
    if (row > by2_) by2_ = row;
  }

 private:
  template <typename Pixel, typename Point>
  void FillSpans(const Point* pts, const uint32_t* widths, size_t n, int64_t ox, int64_t oy) {
    const int64_t left = e_.left, right = e_.right, top = e_.top, bottom = e_.bottom;
    uint8_t* const row0 = s_.row0;
    const ptrdiff_t stride = s_.stride;
    const uint32_t value = value_;
    int64_t bx1 = bx1_, by1 = by1_, bx2 = bx2_, by2 = by2_;
    for (size_t i = 0; i < n; i++) {
      const int64_t y = oy + pts[i].y;
      if (widths[i] == 0 || y < top || y >= bottom) continue;
      int64_t a = ox + pts[i].x, b = a + widths[i];
      if (a < left) a = left;
      if (b > right) b = right;
      if (a >= b) continue;
      const auto count = static_cast<size_t>(b - a);
      Pixel* q = reinterpret_cast<Pixel*>(row0 + stride * y) + a;
      if constexpr (sizeof(Pixel) == 4) {
        if (count <= kShortSpan)
          FillShort(q, count, value);
        else
          std::wmemset(reinterpret_cast<wchar_t*>(q), static_cast<wchar_t>(value), count);
      } else {
        std::memset(q, static_cast<int>(value), count);
      }
      if (a < bx1) bx1 = a;
      if (b > bx2) bx2 = b;
      if (y < by1) by1 = y;
      if (y > by2) by2 = y;
    }
    bx1_ = static_cast<int>(bx1), by1_ = static_cast<int>(by1), bx2_ = static_cast<int>(bx2),
    by2_ = static_cast<int>(by2);
  }

  Surface& s_;
  const Rgn& clip_;
  const RECT e_;
  const uint8_t rop_;
  const Pattern& p_;
  const Source* src_;
  bool fill_ = false;
  uint32_t value_ = 0;
  int bx1_ = INT32_MAX, by1_ = INT32_MAX, bx2_ = INT32_MIN, by2_ = INT32_MIN;
};

// ---- pens and shapes (draw.cpp) ----
// Which way a thin line's ties go. Gdi: the minor coordinate moves at a tie
// when the line runs toward +x. X: when its major coordinate runs toward +,
// the protocol's thin lines (the batch-drawing library draws those).
enum class LineRule : uint8_t { Gdi, X };

class PixelPlotter;

// Collects pixels of thin figures, painting each pixel once per figure.
struct PenPaint {
  Dc* dc;
  Surface* surf;
  const Rgn* clip;
  uint8_t rop;
  Pattern fg, bg;
  bool dotted = false;
  bool bgOpaque = false;
  LineRule rule = LineRule::Gdi;
  // The foreground plotter of a call that draws many solid lines (kept for
  // the call, so that each line costs only its pixels); none: one a line.
  PixelPlotter* plot = nullptr;
};

// Single pixels of one solid colour combined by a ROP3 with the
// destination, clipped; 8- and 32-bit surfaces are written in place, other
// depths go through PaintSpan. The box of what was written is noted as
// damage when the plotter goes.
class PixelPlotter {
 public:
  PixelPlotter(Surface& s, const Rgn& clip, uint8_t rop, uint32_t pixel)
      : s_(s),
        clip_(clip),
        e_(clip.extents),
        rop_(rop),
        pixel_(pixel & s.pixMask),
        single_(clip.rects.size() == 1),
        direct_(s.bpp == 32 || s.bpp == 8),
        copy_(rop == 0xF0) {
    // SolidPattern's result, set on the fresh pattern in place.
    pattern_.none = false;
    pattern_.solid = pixel;
  }
  ~PixelPlotter() {
    if (bx1_ <= bx2_) NoteDamage(s_, bx1_, by1_, bx2_ + 1, by2_ + 1);
  }
  PixelPlotter(const PixelPlotter&) = delete;
  PixelPlotter& operator=(const PixelPlotter&) = delete;

  // The points (x + ox, y + oy) of a list, in list order; all of them lie
  // in `box` (surface units, right and bottom excluded), which is noted as
  // damage.
  template <typename Point>
  void PutAll(const Point* pts, size_t n, int64_t ox, int64_t oy, const RECT& box) {
    if (!direct_ || !single_) {
      for (size_t i = 0; i < n; i++) Put(ox + pts[i].x, oy + pts[i].y);
      return;
    }
    if (s_.bpp == 32)
      copy_ ? PutRun<uint32_t, true>(pts, n, ox, oy) : PutRun<uint32_t, false>(pts, n, ox, oy);
    else
      copy_ ? PutRun<uint8_t, true>(pts, n, ox, oy) : PutRun<uint8_t, false>(pts, n, ox, oy);
    int ax = std::max(box.left, e_.left), ay = std::max(box.top, e_.top);
    int bx = std::min(box.right, e_.right) - 1, by = std::min(box.bottom, e_.bottom) - 1;
    if (ax > bx || ay > by) return;
    if (ax < bx1_) bx1_ = ax;
    if (bx > bx2_) bx2_ = bx;
    if (ay < by1_) by1_ = ay;
    if (by > by2_) by2_ = by;
  }

  // n pixels of a Bresenham path from (x, y) with error term e: the major
  // coordinate moves by its sign each step, the minor one (adding e2 to e)
  // when e >= bias, else e1 is added.
  void PutRun(int64_t x, int64_t y, int64_t e, int64_t n, bool xMajor, int sx, int sy, int64_t e1, int64_t e2,
              int bias) {
    if (n <= 0) return;
    // The path is monotone: its box is that of its ends. The minor end is
    // at most as far as the major one; when that box leaves the clip, the
    // minor steps among the first n - 1 are counted: with D = e1 - e2, the
    // error term of a Bresenham path stays in [bias - D, bias + e1), so
    // there are floor((e - bias + (n - 2) * e1) / D) + 1 of them. A run that
    // does not keep to that takes the checked path.
    const int64_t majorSpan = n - 1, d = e1 - e2;
    const bool regular = d > 0 && e1 >= 0 && e1 <= d && e >= bias - d && e < bias + e1;
    auto inClip = [&](int64_t minorSpan) {
      const int64_t xe = x + sx * (xMajor ? majorSpan : minorSpan), ye = y + sy * (xMajor ? minorSpan : majorSpan);
      return std::min(x, xe) >= e_.left && std::max(x, xe) < e_.right && std::min(y, ye) >= e_.top &&
             std::max(y, ye) < e_.bottom;
    };
    const bool inside = n == 1 ? inClip(0)
                               : regular && (inClip(majorSpan) || inClip((e - bias + (n - 2) * e1 + d) / d));
    if (!inside || !direct_ || !single_ || !copy_) {
      for (int64_t k = 0; k < n; ++k) {
        Put(x, y);
        const bool minorStep = e >= bias;
        if (xMajor) {
          x += sx;
          if (minorStep) y += sy;
        } else {
          y += sy;
          if (minorStep) x += sx;
        }
        e += minorStep ? e2 : e1;
      }
      return;
    }
    if (s_.bpp == 32)
      Walk<uint32_t>(x, y, e, n, xMajor, sx, sy, e1, e2, bias);
    else
      Walk<uint8_t>(x, y, e, n, xMajor, sx, sy, e1, e2, bias);
  }

  void Put(int64_t x64, int64_t y64) {
    if (y64 < e_.top || y64 >= e_.bottom || x64 < e_.left || x64 >= e_.right) return;
    int x = static_cast<int>(x64), y = static_cast<int>(y64);
    if (!single_ && !RgnContains(clip_, x, y)) return;
    if (!direct_) {
      PaintSpan(s_, clip_, y, x, x + 1, rop_, pattern_, nullptr);
      return;
    }
    uint8_t* row = s_.Row(y);
    if (s_.bpp == 32) {
      uint32_t* p = reinterpret_cast<uint32_t*>(row) + x;
      *p = copy_ ? pixel_ : Rop3Apply(rop_, pixel_, 0, *p) & s_.pixMask;
    } else {
      uint8_t* p = row + x;
      *p = static_cast<uint8_t>(copy_ ? pixel_ : Rop3Apply(rop_, pixel_, 0, *p) & s_.pixMask);
    }
    if (x < bx1_) bx1_ = x;
    if (x > bx2_) bx2_ = x;
    if (y < by1_) by1_ = y;
    if (y > by2_) by2_ = y;
  }

 private:
  // A run inside the one clip rectangle, drawn with Copy: a pointer walk.
  template <typename Pixel>
  void Walk(int64_t x, int64_t y, int64_t e, int64_t n, bool xMajor, int sx, int sy, int64_t e1, int64_t e2,
            int bias) {
    const ptrdiff_t stride = s_.stride;
    uint8_t* p = s_.Row(static_cast<int>(y)) + sizeof(Pixel) * static_cast<size_t>(x);
    const ptrdiff_t stepMajor = xMajor ? sx * static_cast<ptrdiff_t>(sizeof(Pixel)) : sy * stride;
    const ptrdiff_t stepMinor = xMajor ? sy * stride : sx * static_cast<ptrdiff_t>(sizeof(Pixel));
    const Pixel pixel = static_cast<Pixel>(pixel_);
    // Without branches: the minor steps of a sloped line come in no order
    // a predictor could learn.
    const ptrdiff_t stepBoth = stepMajor + stepMinor;
    for (int64_t k = 0; k < n; ++k) {
      *reinterpret_cast<Pixel*>(p) = pixel;
      const bool minor = e >= bias;
      const int64_t ea = e + e1, eb = e + e2;
      p += minor ? stepBoth : stepMajor;
      e = minor ? eb : ea;
    }
    const int64_t xe = x + sx * (n - 1), ye = y + sy * (n - 1);
    int ax = static_cast<int>(std::min(x, xe)), bx = static_cast<int>(std::max(x, xe));
    int ay = static_cast<int>(std::min(y, ye)), by = static_cast<int>(std::max(y, ye));
    if (ax < bx1_) bx1_ = ax;
    if (bx > bx2_) bx2_ = bx;
    if (ay < by1_) by1_ = ay;
    if (by > by2_) by2_ = by;
  }

  // One clip rectangle, 8 or 32 bits: everything the loop needs in locals,
  // as the pixel stores could otherwise alias the surface's fields.
  template <typename Pixel, bool Copy, typename Point>
  void PutRun(const Point* pts, size_t n, int64_t ox, int64_t oy) {
    const int64_t left = e_.left - ox, top = e_.top - oy;
    const uint64_t w = static_cast<uint64_t>(e_.right - e_.left), h = static_cast<uint64_t>(e_.bottom - e_.top);
    uint8_t* const base = s_.Row(e_.top) + sizeof(Pixel) * e_.left;
    const ptrdiff_t stride = s_.stride;
    const uint32_t pixel = pixel_, mask = s_.pixMask;
    const uint8_t rop = rop_;
    for (size_t i = 0; i < n; i++) {
      const uint64_t x = static_cast<uint64_t>(pts[i].x - left), y = static_cast<uint64_t>(pts[i].y - top);
      if (x >= w || y >= h) continue;
      Pixel* p = reinterpret_cast<Pixel*>(base + stride * static_cast<ptrdiff_t>(y)) + x;
      if constexpr (Copy)
        *p = static_cast<Pixel>(pixel);
      else
        *p = static_cast<Pixel>(Rop3Apply(rop, pixel, 0, *p) & mask);
    }
  }

  Surface& s_;
  const Rgn& clip_;
  const RECT e_;
  const uint8_t rop_;
  const uint32_t pixel_;
  const bool single_, direct_, copy_;
  Pattern pattern_;
  int bx1_ = INT32_MAX, by1_ = INT32_MAX, bx2_ = INT32_MIN, by2_ = INT32_MIN;
};
bool PenPrepare(Dc* dc, PenPaint& pp, Pen* pen, COLORREF* forceColor);
void ThinLine(PenPaint& pp, int x0, int y0, int x1, int y1, bool lastPixel, int* step);
void WidePolyline(PenPaint& pp, const POINT* pts, int n, int width, bool closed);
// The pixels k = 0 .. count-1 of a thin line from (x0, y0): the major
// coordinate moves each step, the minor one as the error term says, ties
// by the rule.
template <class Fn>
void WalkThinLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool lastPixel, const RECT* bounds, Fn&& fn,
                  LineRule rule = LineRule::Gdi) {
  int64_t dx = x1 - x0, dy = y1 - y0;
  int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  int64_t mx = std::max(adx, ady), mn = std::min(adx, ady);
  int64_t count = mx + (lastPixel ? 1 : 0);
  if (count == 0) return;
  if (mx == 0) {
    fn(0, x0, y0);
    return;
  }
  bool xMajor = adx >= ady;
  int64_t smaj = xMajor ? (dx < 0 ? -1 : 1) : (dy < 0 ? -1 : 1);
  int64_t smin = xMajor ? (dy < 0 ? -1 : 1) : (dx < 0 ? -1 : 1);
  bool inclusive = rule == LineRule::X ? smaj > 0 : dx > 0;
  int64_t start = xMajor ? x0 : y0;
  int64_t k0 = 0, k1 = count;
  if (bounds) {
    int64_t lo = xMajor ? bounds->left : bounds->top, hi = xMajor ? bounds->right : bounds->bottom;
    if (smaj > 0) {
      k0 = std::max(k0, lo - start);
      k1 = std::min(k1, hi - start);
    } else {
      k0 = std::max(k0, start - hi + 1);
      k1 = std::min(k1, start - lo + 1);
    }
  }
  for (int64_t k = k0; k < k1; k++) {
    int64_t m = (2 * mn * k + mx - (inclusive ? 0 : 1)) / (2 * mx);
    int64_t maj = start + smaj * k;
    int64_t minr = (xMajor ? y0 : x0) + smin * m;
    if (xMajor)
      fn(k, maj, minr);
    else
      fn(k, minr, maj);
  }
}

void FillSpans(Dc* dc, std::vector<RowSpan>& spans, const Pattern& p, uint8_t rop);
// Rows outside [yLo, yHi) are skipped; regions made from polygons keep to
// about a million rows either way.
void PolygonSpans(const POINT* pts, const INT* counts, int polys, int fillMode, std::vector<RowSpan>& out,
                  int64_t yLo = -(int64_t{1} << 20), int64_t yHi = int64_t{1} << 20);

}  // namespace xtgdi
