// Glyph strips that grow range by range, for fonts whose glyphs arrive on
// demand: each glyph is drawn into the last strip through a transfer
// bitmap, and a new strip (with the default glyph at its top) is opened
// when the last one is full.
#include <cstring>

#include "core/os/xalloc.h"
#include "fonts/glyphstrips.h"
#include "platform/win32/gdi.h"

namespace {

uint32_t CellCount(const FontInfo& info) {
  if (info.lastCol < info.firstCol || info.lastRow < info.firstRow) return 0;
  return (static_cast<uint32_t>(info.lastCol) - info.firstCol + 1) *
         (static_cast<uint32_t>(info.lastRow) - info.firstRow + 1);
}

// Draws one glyph at column 0 of a strip row; rows re-padded to the
// cell's row length.
void BlitGlyphIntoStrip(const FontRecord* font, const CharInfo* g, const StripGeometry& geo, HBITMAP transfer,
                        HDC source, HDC target, int row) {
  if (!g->bits) return;
  int64_t w = static_cast<int64_t>(g->metrics.rightSideBearing) - g->metrics.leftSideBearing;
  int64_t h = static_cast<int64_t>(g->metrics.ascent) + g->metrics.descent;
  if (w <= 0 || h <= 0) return;
  // Only the drawn area is clipped. The source row length below must come from the unclipped
  // width, because that is how the glyph's bits are laid out.
  if (w > geo.cellWidth) w = geo.cellWidth;
  if (h > geo.cellHeight) h = geo.cellHeight;
  int64_t srcRow = GlyphRowBytes(static_cast<int64_t>(g->metrics.rightSideBearing) - g->metrics.leftSideBearing,
                                 font->glyph ? font->glyph : 2);
  if (srcRow <= 0) return;
  uint64_t bytes = static_cast<uint64_t>(geo.rowLength) * static_cast<uint64_t>(geo.cellHeight);
  // Small cells avoid an allocation: rows of 4 bytes and height 64 take exactly 256 bytes and
  // still fit.
  uint8_t small[256];
  uint8_t* buffer = bytes <= sizeof small ? small : static_cast<uint8_t*>(Xalloc(bytes));
  if (!buffer) return;
  std::memset(buffer, 0, bytes);
  int64_t n = srcRow < geo.rowLength ? srcRow : geo.rowLength;
  for (int64_t r = 0; r < h; ++r)
    std::memcpy(buffer + r * geo.rowLength, g->bits + r * srcRow, static_cast<size_t>(n));
  // The bits are copied into the transfer bitmap, so the buffer can go before the blit.
  SetBitmapBits(transfer, static_cast<DWORD>(bytes), buffer);
  if (buffer != small) XallocFree(buffer);
  HGDIOBJ old = SelectObject(source, transfer);
  BitBlt(target, 0, row, static_cast<int>(w), static_cast<int>(h), source, 0, 0, SRCCOPY);
  SelectObject(source, old);
}

}  // namespace

// State between calls lives in the strips object: stripCount names the open strip and fillRow its
// next free row. The glyphs themselves must already be in s->glyphs.
int AddGlyphsToStrips(FontRecord* font, uint32_t glyphCount, int32_t rangeCount, const FontCharRange* ranges) {
  GlyphStrips* s = FontGlyphStrips(font);
  const FontInfo& info = font->info;
  const uint32_t cells = CellCount(info);
  if (!s || cells == 0) return FontNoMemory;
  if (!s->locations) {
    s->locations = static_cast<GlyphLocation*>(XallocZeroed(cells, sizeof(GlyphLocation)));
    if (!s->locations) return FontNoMemory;
    s->stripCount = 0;
  }
  StripGeometry geo = ComputeStripGeometry(info);
  // A new strip must hold the default glyph and at least one more cell.
  if (static_cast<int64_t>(geo.cellHeight) * (s->defaultGlyph ? 2 : 1) > geo.rowsPerStrip) return FontNoMemory;
  HBITMAP transfer = CreateBitmap(geo.cellWidth, geo.cellHeight, 1, 1, nullptr);
  // Each handle is made only if the one it needs exists, so the cleanup below can test them one by
  // one.
  HDC display = transfer ? CreateDC("DISPLAY", nullptr, nullptr, nullptr) : nullptr;
  HDC source = display ? CreateCompatibleDC(display) : nullptr;
  HDC target = display ? CreateCompatibleDC(display) : nullptr;
  if (!transfer || !display || !source || !target) {
    if (target) DeleteDC(target);
    if (source) DeleteDC(source);
    if (display) DeleteDC(display);
    if (transfer) DeleteObject(transfer);
    return FontNoMemory;
  }
  HGDIOBJ original = nullptr;
  // Starting as if a strip were full makes the first glyph open one when none exists yet.
  int64_t row = geo.rowsPerStrip;
  if (s->stripCount > 0) {
    original = SelectObject(target, s->strips[s->stripCount - 1]);
    row = s->fillRow;
  }
  int st = FontOk;
  const uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  uint32_t done = 0;
  for (int32_t i = 0; i < rangeCount && done < glyphCount && st == FontOk; ++i) {
    const FontCharRange& rg = ranges[i];
    // Ranges are clipped to the font's cells. One wholly outside ends with its start above its
    // end, and its loop does not run.
    uint32_t r0 = rg.minRow > info.firstRow ? rg.minRow : info.firstRow;
    uint32_t r1 = rg.maxRow < info.lastRow ? rg.maxRow : info.lastRow;
    uint32_t c0 = rg.minCol > info.firstCol ? rg.minCol : info.firstCol;
    uint32_t c1 = rg.maxCol < info.lastCol ? rg.maxCol : info.lastCol;
    for (uint32_t r = r0; r <= r1 && done < glyphCount && st == FontOk; ++r) {
      for (uint32_t c = c0; c <= c1 && done < glyphCount; ++c) {
        // Cells without a glyph count towards glyphCount too.
        ++done;
        // The same row-by-row index that StripGlyphsCommon uses to look up locations.
        uint32_t cell = (r - info.firstRow) * cols + (c - info.firstCol);
        CharInfo* g = s->glyphs ? s->glyphs[cell] : nullptr;
        if (!g) {
          s->locations[cell].strip = -1;
          continue;
        }
        if (row + geo.cellHeight > geo.rowsPerStrip) {
          auto* grown = XallocResizeArray<HBITMAP>(s->strips, static_cast<size_t>(s->stripCount) + 1);
          HBITMAP strip = grown ? CreateBitmap(geo.cellWidth, geo.rowsPerStrip, 1, 1, nullptr) : nullptr;
          // Stored even if the bitmap failed, because resizing may have moved the array and the
          // old pointer would be stale.
          if (grown) s->strips = grown;
          if (!strip) {
            st = FontNoMemory;
            // Leaves the column loop only; the tests of st end the two outer loops.
            break;
          }
          s->strips[s->stripCount++] = strip;
          HGDIOBJ was = SelectObject(target, strip);
          // Keeps the first object displaced from the DC, not a strip selected later, so the DC's
          // own bitmap can be put back.
          if (!original) original = was;
          row = 0;
          // Repeated in each strip, so the default glyph can be drawn from whichever strip is in
          // use.
          if (s->defaultGlyph) {
            BlitGlyphIntoStrip(font, s->defaultGlyph, geo, transfer, source, target, 0);
            row = geo.cellHeight;
          }
        }
        BlitGlyphIntoStrip(font, g, geo, transfer, source, target, static_cast<int>(row));
        s->locations[cell].strip = s->stripCount - 1;
        s->locations[cell].row = static_cast<int32_t>(row);
        row += geo.cellHeight;
      }
    }
  }
  // The strips outlive this DC, and GDI will not delete a bitmap that is still selected into one.
  if (original) SelectObject(target, original);
  // Also saved after a failure: glyphs already placed keep their rows, and the next call carries
  // on from there.
  s->fillRow = static_cast<int32_t>(row);
  DeleteDC(target);
  DeleteDC(source);
  DeleteDC(display);
  DeleteObject(transfer);
  return st;
}
