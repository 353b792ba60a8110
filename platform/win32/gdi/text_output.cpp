// Text output with the raster faces: TextOut and ExtTextOut with advance
// arrays, opaque rectangles and clipping, in the DC's text colours; a
// Shift-JIS face draws double-byte characters as one cell each.
#include "platform/win32/gdi/text_internal.h"

using namespace xtgdi;

namespace {

// Draws strings a cell at a time. TextOut calls ExtTextOut, and the ANSI and wide forms both run
// DrawCells, differing only in the lambda that turns position k into a TextCell. DrawCells sets up
// surface, face, clip and the two solid patterns once, then for each cell fills the background
// where needed, paints the set pixels and moves the pen. Pen and pixel positions stay 64-bit until
// they are cut to the clip's extents, and only then narrow to int.
constexpr uint8_t kPatCopy = 0xF0;

void FillBox(Surface& s, const Rgn& clip, int64_t x1, int64_t y1, int64_t x2, int64_t y2, const Pattern& p) {
  // Cutting to the extents first makes the casts below lossless even for a pen far off the
  // surface; an empty clip leaves nothing to paint.
  x1 = std::max<int64_t>(x1, clip.extents.left);
  y1 = std::max<int64_t>(y1, clip.extents.top);
  x2 = std::min<int64_t>(x2, clip.extents.right);
  y2 = std::min<int64_t>(y2, clip.extents.bottom);
  if (x1 >= x2 || y1 >= y2) return;
  PaintRect(s, clip, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2), kPatCopy,
            p, nullptr);
}

// Paints the set pixels of a glyph cell at (x, y), a run of a row at a time.
template <typename PixelAt>
void DrawGlyph(Surface& s, const Rgn& clip, int64_t x, int64_t y, int width, int height, const Pattern& fg,
               PixelAt pixel) {
  for (int row = 0; row < height; ++row) {
    int64_t py = y + row;
    if (py < clip.extents.top || py >= clip.extents.bottom) continue;
    for (int col = 0; col < width;) {
      if (!pixel(col, row)) {
        ++col;
        continue;
      }
      // Set pixels are gathered into half-open runs: a row 01110010 gives two spans, [1,4) and
      // [6,7).
      int start = col;
      while (col < width && pixel(col, row)) ++col;
      int64_t x1 = std::max<int64_t>(x + start, clip.extents.left);
      int64_t x2 = std::min<int64_t>(x + col, clip.extents.right);
      if (x1 < x2) PaintSpan(s, clip, static_cast<int>(py), static_cast<int>(x1), static_cast<int>(x2), kPatCopy, fg, nullptr);
    }
  }
}

// The text of either form, a cell at a time: `cell`(face, k) gives the
// character at unit k.
template <typename CellAt>
BOOL DrawCells(HDC h, int x, int y, UINT options, const RECT* rect, UINT count, const INT* dx, CellAt cell) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  Surface* s = DcSurface(dc);
  if (!s) return FALSE;
  const FontFace* f = SelectedFace(dc);
  Rgn clip = DcClip(dc);
  Rgn box;
  if (rect) {
    RgnSetRect(box, LogToSurfX(dc, rect->left), LogToSurfY(dc, rect->top), LogToSurfX(dc, rect->right),
               LogToSurfY(dc, rect->bottom));
    if (options & ETO_CLIPPED) {
      Rgn both;
      RgnCombine(both, clip, box, RgnOp::And);
      clip = both;
    }
  }
  Pattern fg, bg;
  SolidPattern(fg, ColorToPixel(dc, *s, dc->a.textColor));
  SolidPattern(bg, ColorToPixel(dc, *s, dc->a.bkColor));
  // Painted before the loop so the characters land on top, and painted even when count is 0.
  if (rect && (options & ETO_OPAQUE))
    FillBox(*s, clip, box.extents.left, box.extents.top, box.extents.right, box.extents.bottom, bg);
  // TA_BASELINE contains TA_BOTTOM's bit, so it must be tested first and in full. With y 100,
  // ascent 12 and height 16 the top is 88 for baseline, 84 for bottom, else 100.
  int64_t top = (dc->a.textAlign & TA_BASELINE) == TA_BASELINE ? int64_t{y} - f->ascent
                : (dc->a.textAlign & TA_BOTTOM) ? int64_t{y} - f->height
                                                : int64_t{y};
  int64_t sy = LogToSurfY(dc, top);
  int64_t pen = LogToSurfX(dc, x);
  for (UINT k = 0; k < count;) {
    TextCell c = cell(*f, k);
    const DrawnGlyph& g = c.glyph;
    // The advance of a character of two units is theirs together.
    int64_t advance = g.width;
    if (dx) {
      advance = 0;
      // The bound on k + u keeps the read inside dx if a cell claims more units than remain.
      for (UINT u = 0; u < c.units && k + u < count; ++u) advance += dx[k + u];
    }
    // Skipped when the opaque rectangle is already down. The larger of glyph and advance is
    // filled, so wide spacing leaves no gaps: glyph 8 with advance 12 fills 12.
    if (dc->a.bkMode == OPAQUE && !(rect && (options & ETO_OPAQUE)))
      FillBox(*s, clip, pen, sy, pen + std::max<int64_t>(g.width, advance), sy + f->height, bg);
    if (g.missing) NoteMissingGlyph(*f, g.code);
    if (g.rows) {
      // Rows are whole bytes: width 12 gives stride 2, so column 9 of row 3 is byte 7, mask 0x40.
      size_t stride = static_cast<size_t>((g.width + 7) / 8);
      const std::vector<uint8_t>& rows = *g.rows;
      DrawGlyph(*s, clip, pen, sy, g.width, f->height, fg, [&](int col, int row) {
        size_t at = static_cast<size_t>(row) * stride + static_cast<size_t>(col / 8);
        return at < rows.size() && (rows[at] & (0x80 >> (col & 7)));
      });
    }
    pen += advance;
    k += c.units;
    // Advances from dx may be negative, so both directions are bounded. Stopping early still
    // returns TRUE.
    if (pen < -kCoordLimit || pen > kCoordLimit) break;
  }
  return TRUE;
}

}  // namespace

BOOL ExtTextOut(HDC h, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx) {
  // Null text is accepted with count 0, which allows a rectangle alone. A count of -1 arrives as
  // 0xFFFFFFFF and is refused.
  if ((count && !text) || count > 0x7FFFFFFF) return FALSE;
  return DrawCells(h, x, y, options, rect, count, dx,
                  [&](const FontFace& f, UINT k) { return AnsiCell(f, text, count, k); });
}

BOOL ExtTextOutW(HDC h, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  if ((count && !text) || count > 0x7FFFFFFF) return FALSE;
  return DrawCells(h, x, y, options, rect, count, dx,
                  [&](const FontFace& f, UINT k) { return WideCell(f, text, count, k); });
}

BOOL TextOut(HDC h, int x, int y, LPCSTR text, int count) {
  if (count < 0) return FALSE;
  return ExtTextOut(h, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}
