// Small routines the readers, the scaler and the font-server client share:
// glyph formats, metric flags and range lists.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "fonts/font.h"

namespace {

// Decodes glyph format words, derives the summary flags of a font from its bounds, reorders and
// repads glyph bitmaps, and maintains sorted lists of character ranges. The byte-order routines
// change the caller's buffer in place, while RepadGlyphRows writes to a second one sized with the
// same rule as GlyphRowBytes. AddCharRange owns the growth of its list and may move or free it, so
// callers must go through their list pointer again after each call.
constexpr auto kReversedBits = [] {
  struct Table {
    uint8_t v[256];
  } t{};
  for (int i = 0; i < 256; ++i) {
    // Bit b moves to bit 7 - b: 0x06 becomes 0x60.
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t.v[i] = static_cast<uint8_t>(r);
  }
  return t;
}();

}  // namespace

// CheckBitmapFormat writes just the outputs its mask selects, so values set here first stand for
// the rest.
void DefaultGlyphFormat(int* bit, int* byte, int* glyph, int* scan) {
  *bit = 1;
  *byte = 1;
  *glyph = 2;
  *scan = 1;
}

// For format 0x1203 and mask 0x1B, byte and bit become 1, glyph becomes 4 (index 2) and scan 2
// (index 1). A refused field returns at once, leaving the outputs before it already written.
int CheckBitmapFormat(uint32_t format, uint32_t mask, int* bit, int* byte, int* scan, int* glyph, int* image) {
  static constexpr int kUnits[4] = {1, 2, 4, 0};
  if (mask & 0x1) *byte = (format & 0x1) ? 1 : 0;
  if (mask & 0x2) *bit = (format & 0x2) ? 1 : 0;
  if (mask & 0x4) {
    // The image value stays in place as 0, 4 or 8 and is not shifted down.
    uint32_t r = format & 0xC;
    if (r == 0xC) return FontBadFormat;
    *image = static_cast<int>(r);
  }
  if (mask & 0x8) {
    int p = kUnits[(format >> 8) & 3];
    if (!p) return FontBadFormat;
    *glyph = p;
  }
  if (mask & 0x10) {
    int u = kUnits[(format >> 12) & 3];
    if (!u) return FontBadFormat;
    *scan = u;
  }
  return FontOk;
}

static bool SameMetrics(const CharMetrics& a, const CharMetrics& b) {
  return a.ascent == b.ascent && a.descent == b.descent && a.leftSideBearing == b.leftSideBearing &&
         a.rightSideBearing == b.rightSideBearing && a.characterWidth == b.characterWidth &&
         a.attributes == b.attributes;
}

// Needs the bounds, maxOverlap and the font's ascent and descent to be final. Flags outside the
// five cleared here, such as FontInfoAllExist, are kept.
void ComputeFontInfoFlags(FontInfo* info) {
  const CharMetrics& max = info->maxbounds;
  const CharMetrics& min = info->minbounds;
  uint32_t f = info->flags & ~(FontInfoNoOverlap | FontInfoConstantMetrics | FontInfoTerminal |
                               FontInfoConstantWidth | FontInfoInkInside);
  if (info->maxOverlap <= min.leftSideBearing) f |= FontInfoNoOverlap;
  if (SameMetrics(min, max)) {
    f |= FontInfoConstantMetrics;
    // Equal bounds make all glyphs alike; a terminal font also needs them to fill the cell
    // exactly, for instance 0 to 8 across with ascent 11 and descent 3 in a font of the same
    // width, ascent and descent.
    if (max.leftSideBearing == 0 && max.rightSideBearing == max.characterWidth && max.ascent == info->fontAscent &&
        max.descent == info->fontDescent)
      f |= FontInfoTerminal;
  }
  if (max.characterWidth == min.characterWidth) f |= FontInfoConstantWidth;
  // Ascent and descent can be negative, for ink wholly below or above the baseline, so the minimum
  // of each is checked against the opposite edge.
  if (min.leftSideBearing >= 0 && info->maxOverlap <= 0 && min.ascent >= -info->fontDescent &&
      max.ascent <= info->fontAscent && -min.descent <= info->fontAscent && max.descent <= info->fontDescent)
    f |= FontInfoInkInside;
  info->flags = f;
}

// True for a constant-width font whose ink fits the cell without filling it: width 8, ink from 1
// to 7 and ascent 9 of 11 give 1. One that fills the cell exactly gives 0, and so does one without
// height.
int FontInfoCouldBeTerminal(const FontInfo* info) {
  const CharMetrics& max = info->maxbounds;
  const CharMetrics& min = info->minbounds;
  if (min.leftSideBearing >= 0 && max.rightSideBearing <= max.characterWidth &&
      min.characterWidth == max.characterWidth && max.ascent <= info->fontAscent &&
      max.descent <= info->fontDescent &&
      (max.leftSideBearing != 0 || min.rightSideBearing != min.characterWidth || min.ascent != info->fontAscent ||
       min.descent != info->fontDescent) &&
      !(max.ascent == 0 && max.descent == 0))
    return 1;
  return 0;
}

void InvertBitOrder(uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) bytes[i] = kReversedBits.v[bytes[i]];
}

// An odd last byte stays as it is.
void SwapTwoByteUnits(uint8_t* bytes, size_t length) {
  for (size_t i = 0; i + 1 < length; i += 2) {
    uint8_t t = bytes[i];
    bytes[i] = bytes[i + 1];
    bytes[i + 1] = t;
  }
}

// Reverses each group of four; up to three bytes left over stay unchanged.
void SwapFourByteUnits(uint8_t* bytes, size_t length) {
  for (size_t i = 0; i + 3 < length; i += 4) {
    uint8_t a = bytes[i], b = bytes[i + 1];
    bytes[i] = bytes[i + 3];
    bytes[i + 1] = bytes[i + 2];
    bytes[i + 2] = b;
    bytes[i + 3] = a;
  }
}

// Rounds up to whole units: width 9 with padding 4 takes 4 bytes, width 33 takes 8.
int64_t GlyphRowBytes(int64_t width, int padding) {
  if (padding != 1 && padding != 2 && padding != 4 && padding != 8) return 0;
  if (width <= 0) return 0;
  int64_t bits = 8 * static_cast<int64_t>(padding);
  return ((width + bits - 1) / bits) * padding;
}

int64_t RepadGlyphRows(const uint8_t* src, uint8_t* dst, int srcPad, int dstPad, int width, int rows) {
  int64_t sb = GlyphRowBytes(width, srcPad), db = GlyphRowBytes(width, dstPad);
  if ((srcPad != 1 && srcPad != 2 && srcPad != 4 && srcPad != 8) ||
      (dstPad != 1 && dstPad != 2 && dstPad != 4 && dstPad != 8))
    return 0;
  // The shorter row still holds all the pixels, so only padding is dropped or added. Width 9 from
  // padding 1 to 4 copies 2 bytes and clears 2, and three rows return 12.
  int64_t copy = sb < db ? sb : db;
  uint8_t* out = dst;
  for (int r = 0; r < rows; ++r) {
    std::memcpy(out, src, static_cast<size_t>(copy));
    if (db > copy) std::memset(out + copy, 0, static_cast<size_t>(db - copy));
    src += sb;
    out += db;
  }
  return out - dst;
}

// ---- range lists ----

namespace {

// Row and column form one 16-bit code, row 4 column 0x10 being 0x0410; ends are inclusive.
uint32_t RangeStart(const FontCharRange& r) { return (static_cast<uint32_t>(r.minRow) << 8) | r.minCol; }
uint32_t RangeEnd(const FontCharRange& r) { return (static_cast<uint32_t>(r.maxRow) << 8) | r.maxCol; }
void SetRange(FontCharRange& r, uint32_t start, uint32_t end) {
  r.minRow = static_cast<uint8_t>(start >> 8);
  r.minCol = static_cast<uint8_t>(start);
  r.maxRow = static_cast<uint8_t>(end >> 8);
  r.maxCol = static_cast<uint8_t>(end);
}

// Overlapping or touching, and (in row/column mode) of the same row.
bool Joinable(const FontCharRange& r, uint32_t start, uint32_t end, int subsetMode) {
  // Codes 0x04FF and 0x0500 touch as numbers, but lie in different rows and must stay apart in
  // row/column mode.
  if (!subsetMode && r.minRow != (start >> 8)) return false;
  return start <= RangeEnd(r) + 1 && end + 1 >= RangeStart(r);
}

}  // namespace

// In row/column mode a range is a rectangle and is added row by row: rows 4 to 5, columns 0x10 to
// 0x20, give 0x0410-0x0420 and 0x0510-0x0520. In subset mode the same range is the single span
// 0x0410-0x0520.
int AddCharRange(const FontCharRange* range, int32_t* count, FontCharRange** ranges, int subsetMode) {
  if (!subsetMode && range->minRow != range->maxRow) {
    if (range->minRow > range->maxRow) return FontOk;
    for (int r = range->minRow; r <= range->maxRow; ++r) {
      FontCharRange one{static_cast<uint8_t>(r), range->minCol, static_cast<uint8_t>(r), range->maxCol};
      int st = AddCharRange(&one, count, ranges, 0);
      if (st != FontOk) return st;
    }
    return FontOk;
  }
  uint32_t start = RangeStart(*range), end = RangeEnd(*range);
  if (start > end) {
    // A reversed span is dropped in row/column mode and turned round in subset mode.
    if (!subsetMode) return FontOk;
    uint32_t t = start;
    start = end;
    end = t;
  }
  int32_t n = *count;
  FontCharRange* a = *ranges;

  // The list is sorted and free of overlaps: find where the span goes.
  int32_t lo = 0, hi = n;
  // Finds the first range that ends no earlier than just before start; those below it cannot join.
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (RangeEnd(a[mid]) + 1 < start)
      lo = mid + 1;
    else
      hi = mid;
  }
  int32_t found = -1;
  for (int32_t i = lo; i < n && RangeStart(a[i]) <= end + 1; ++i)
    if (Joinable(a[i], start, end, subsetMode)) {
      found = i;
      break;
    }

  if (found < 0) {
    // The capacity is not stored: the block holds the count rounded up to 16, so it must grow at
    // each multiple of 16 and must not be trimmed elsewhere.
    if (n % 16 == 0) {
      auto* grown = XallocResizeArray<FontCharRange>(a, static_cast<size_t>(n) + 16);
      if (!grown) {
        // The old list is given up too, so the caller is left with an empty one and nothing to
        // free.
        XallocFree(a);
        *ranges = nullptr;
        *count = 0;
        return FontNoMemory;
      }
      a = grown;
      *ranges = a;
    }
    // The range at lo may touch the new one from the row before, as 0x04F0-0x04FF does 0x0500, and
    // must stay in front of it.
    int32_t at = lo;
    while (at < n && RangeStart(a[at]) < start) ++at;
    std::memmove(a + at + 1, a + at, static_cast<size_t>(n - at) * sizeof(FontCharRange));
    SetRange(a[at], start, end);
    *count = n + 1;
    return FontOk;
  }

  uint32_t s = start < RangeStart(a[found]) ? start : RangeStart(a[found]);
  uint32_t e = end > RangeEnd(a[found]) ? end : RangeEnd(a[found]);
  SetRange(a[found], s, e);
  // The wider span may now reach its successors: adding 0x20-0x2F to 0x10-0x1F and 0x30-0x3F
  // leaves the single range 0x10-0x3F.
  while (found + 1 < n && Joinable(a[found + 1], s, e, subsetMode)) {
    if (RangeEnd(a[found + 1]) > e) e = RangeEnd(a[found + 1]);
    SetRange(a[found], s, e);
    std::memmove(a + found + 1, a + found + 2, static_cast<size_t>(n - found - 2) * sizeof(FontCharRange));
    --n;
  }
  // Here the earlier slot survives, so found moves back with it.
  while (found > 0 && Joinable(a[found - 1], s, e, subsetMode)) {
    if (RangeStart(a[found - 1]) < s) s = RangeStart(a[found - 1]);
    SetRange(a[found - 1], s, e);
    std::memmove(a + found, a + found + 1, static_cast<size_t>(n - found - 1) * sizeof(FontCharRange));
    --n;
    --found;
  }
  *count = n;
  return FontOk;
}
