// Text drawing. A font with a Windows font is drawn by text output at the X
// advances (straight into the drawable for plain GXcopy text, or into a
// monochrome mask that is then blitted with the GC's function, fill and
// plane mask); a font without one is drawn glyph by glyph from its glyph
// strips.
#include "gdi/text_draw.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "fonts/fonfile.h"
#include "core/font/fontpath.h"
#include "fonts/winfonts.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/pixmap.h"
#include "gdi/rop_tables.h"
#include "gdi/scratch.h"
#include "gdi/text_advances.h"
#include "gdi/text_glyph_mask.h"
#include "gdi/device_host.h"
#include "platform/batchdraw/batchdraw.h"
#include "platform/win32/gdi_blit_bits.h"

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr DWORD kDstAndNotSrc = 0x220326;
constexpr DWORD kSrcOrDstAndNotPat = 0xCE0B08;
constexpr DWORD kDstAndNotPat = 0x0A0329;
constexpr DWORD kDstOrPat = 0xFA0089;
constexpr int kTwoByteRun = 128;
constexpr int kStackAdvances = 128;

bool HasMetrics(const CharMetrics* m) {
  return m && (m->leftSideBearing || m->rightSideBearing || m->characterWidth || m->ascent || m->descent);
}

bool HasInk(const CharMetrics* m) {
  return m->rightSideBearing > m->leftSideBearing && int{m->ascent} + m->descent > 0;
}

int ClampInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30)); }

// The metrics of a cell of the selected font, or none.
const CharMetrics* CellMetrics(const SysFontMetrics& t, int row, int col) {
  if (!t.glyphs || row < t.firstRow || row > t.lastRow || col < t.firstCol || col > t.lastCol) return nullptr;
  int64_t cols = int64_t{t.lastCol} - t.firstCol + 1;
  CharInfo* g = t.glyphs[(int64_t{row} - t.firstRow) * cols + (col - t.firstCol)];
  return g && HasMetrics(&g->metrics) ? &g->metrics : nullptr;
}

// The flag word that the Windows-fonts element recorded for the last font it
// enumerated: bit 3 keeps the default character from being lowered.
bool EnumeratedFontKeepsAll() { return (WinFontEnumeratedOptions() & WinFontOwnDefaultChar) != 0; }

// Output of single-byte characters of the selected font; missing[k] (when
// given) says that character k names no cell of the font whatever its byte.
int SingleByteTextOut(DCState* dc, int x, int y, const uint8_t* text, const bool* missing, int n, int wantWidth,
                      int mode) {
  FontRecord* font = dc->font;
  if (!font || n <= 0) return 0;
  const SysFontMetrics& t = dc->text;
  sysSetBkMode(dc, t.terminal ? mode : TRANSPARENT);
  Scratch<uint8_t> chars(n);
  Scratch<const CharMetrics*> metrics(n);
  if (!chars.p || !metrics.p) return 0;
  // One-byte characters name cells of row 0 only.
  const uint8_t defaultByte = static_cast<uint8_t>(t.defaultChar & 0xFF);
  const CharMetrics* defaultMetrics = (t.defaultChar >> 8) == 0 ? t.defaultMetrics : nullptr;
  int m = 0;
  for (int k = 0; k < n; ++k) {
    const CharMetrics* cm = missing && missing[k] ? nullptr : CellMetrics(t, 0, text[k]);
    if (cm) {
      chars.p[m] = text[k];
      metrics.p[m++] = cm;
    } else if (defaultMetrics) {
      chars.p[m] = defaultByte;
      metrics.p[m++] = defaultMetrics;
    }
  }
  if (m == 0) return 0;
  GlyphStrips* s = FontGlyphStrips(font);
  const bool windowsElement = s && s->kind == GlyphStripsWindowsFont;
  if (windowsElement && s->charsetCode == 202) {
    const bool all = EnumeratedFontKeepsAll();
    for (int k = 0; k < m; ++k)
      if (all || chars.p[k] != defaultByte) chars.p[k] = static_cast<uint8_t>(chars.p[k] - 128);
  }
  const char* out = reinterpret_cast<const char*>(chars.p);
  if (t.terminal) {
    TextOut(dc->hdc, x + t.minBounds.leftSideBearing, y - t.fontAscent, out, m);
    SIZE size{};
    if (wantWidth && GetTextExtentPoint(dc->hdc, out, m, &size)) return size.cx;
    return 0;
  }
  int stackAdvances[kStackAdvances];
  int* advances = m + 1 <= kStackAdvances ? stackAdvances : XallocArray<int>(static_cast<size_t>(m) + 1);
  if (!advances) {
    LogPrintf("XTextOut : Cannot Aloocate Memory(%d).\n", m + 1);
    return 0;
  }
  int total = XTextAdvances(metrics.p, m, advances);
  if (mode == OPAQUE) {
    // The box of the overall width, whichever way it runs.
    RECT r{ClampInt(std::min<int64_t>(x, int64_t{x} + total)), y - t.fontAscent,
           ClampInt(std::max<int64_t>(x, int64_t{x} + total)), y + t.fontDescent};
    int top = y - (windowsElement ? t.fontAscent : dc->fontAscent);
    ExtTextOut(dc->hdc, x + advances[0], top, ETO_OPAQUE, &r, out, static_cast<UINT>(m), advances + 1);
  } else {
    ExtTextOut(dc->hdc, x + advances[0], y - dc->fontAscent, 0, nullptr, out, static_cast<UINT>(m), advances + 1);
  }
  if (advances != stackAdvances) XallocFree(advances);
  return total;
}

// The target of a drawing operation with its viewport at the drawable.
DCState* TextTarget(DrawableRecord* d, GCRecord* gc) {
  DCState* dc = sysDrawTarget(d, gc);
  if (dc) sysSetViewportOrg(dc, d->x, d->y);
  return dc;
}

int EncodingOf16(const FontRecord* font) { return font && font->info.lastRow != 0 ? MatrixTwoByte : LinearTwoByte; }

// A depth-1 or drawable-depth scratch bitmap selected into a memory DC state
// for the length of one string.
struct MaskBitmap {
  ScreenRecord* screen;
  DCState* dc;
  PixmapRecord* pixmap = nullptr;
  PixmapRecord* previous = nullptr;
  MaskBitmap(ScreenRecord* s, DCState* memory, int w, int h, int depth) : screen(s), dc(memory) {
    pixmap = sysGetScratchPixmap(s, w, h, depth, kScratchNear);
    if (!pixmap) return;
    previous = sysSelectPixmap(dc, pixmap);
    if (dc->pixmap != pixmap) {
      screen->DestroyPixmap(pixmap);
      pixmap = nullptr;
      return;
    }
    sysSelectGCClip(dc, nullptr);
    sysSetViewportOrg(dc, 0, 0);
  }
  ~MaskBitmap() {
    if (!pixmap) return;
    sysSelectPixmap(dc, previous);
    screen->DestroyPixmap(pixmap);
  }
  explicit operator bool() const { return pixmap != nullptr; }
};

// Glyph strip bitmaps selected into a memory DC state one after the other;
// what it held comes back at the end.
struct StripSelection {
  DCState* dc;
  const GlyphStrips* strips;
  HGDIOBJ previous = nullptr;
  int current = -1;
  StripSelection(DCState* memory, const GlyphStrips* s) : dc(memory), strips(s) { sysSelectPixmap(dc, nullptr); }
  ~StripSelection() {
    if (previous) SelectObject(dc->hdc, previous);
  }
  // Selects the strip of a glyph (the default glyph: the current strip, or
  // the first) and gives the row its cell starts at; false when there is none.
  bool Select(const GlyphLocation* place, int* row) {
    int strip = place ? place->strip : (current >= 0 ? current : 0);
    *row = place ? place->row : 0;
    if (!strips || strip < 0 || strip >= strips->stripCount || !strips->strips[strip]) return false;
    if (strip != current) {
      HGDIOBJ old = SelectObject(dc->hdc, strips->strips[strip]);
      if (!old || old == HGDI_ERROR) return false;
      if (!previous) previous = old;
      current = strip;
    }
    return true;
  }
};

// The lower half of a two-high mask (0, h, w, h) is filled with the GC's
// fill as the target at (tx, ty) would be, then combined: the target loses
// the ink pixels (inkIsSet: the upper half holds the ink as 1 bits), the
// lower half keeps only them, and it is ORed onto the target.
void MaskedFillThroughLowerHalf(GCRecord* gc, DCState* dc, MaskBitmap& mask, int tx, int ty, int w, int h,
                                bool inkIsSet) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  COLORREF oldText = dc->textColor, oldBk = dc->bkColor;
  sysSetTextColor(dc, 0);
  sysSetBkColor(dc, kWhite);
  bool plainCopy = (priv->fillAlu == GXcopy || priv->fillAlu == GXcopyInverted) && priv->planeMaskColor == kWhite &&
                   priv->fillKind != kFillStippled;
  if (!plainCopy) BitBlt(mask.dc->hdc, 0, h, w, h, dc->hdc, tx, ty, SRCCOPY);
  sysSetTextColor(mask.dc, oldText);
  sysSetBkColor(mask.dc, oldBk);
  // The pattern of the scratch lines up with the target's.
  DDXPoint savedOrg = gc->patOrg;
  gc->patOrg.x = static_cast<int16_t>(savedOrg.x - tx);
  gc->patOrg.y = static_cast<int16_t>(savedOrg.y - ty + h);
  xRectangle lower{0, static_cast<int16_t>(h), static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  sysFillRectsWithGCFill(&mask.pixmap->drawable, gc, &lower, 1, mask.dc);
  gc->patOrg = savedOrg;
  if (inkIsSet) {
    BitBlt(dc->hdc, tx, ty, w, h, mask.dc->hdc, 0, 0, kDstAndNotSrc);
    BitBlt(mask.dc->hdc, 0, h, w, h, mask.dc->hdc, 0, 0, SRCAND);
  } else {
    BitBlt(dc->hdc, tx, ty, w, h, mask.dc->hdc, 0, 0, SRCAND);
    BitBlt(mask.dc->hdc, 0, h, w, h, mask.dc->hdc, 0, 0, kDstAndNotSrc);
  }
  BitBlt(dc->hdc, tx, ty, w, h, mask.dc->hdc, 0, h, SRCPAINT);
}

// The string's glyph mask put into a depth-1 mask bitmap at once, in place
// of clearing it and ORing the glyphs in one by one from their strips (read
// through stripDC). False when the strips or the mask do not allow it.
bool PutGlyphMask(MaskBitmap& mask, const FontRecord* font, int n, const CharMetrics* const* metrics,
                  GlyphLocation* const* places, const GlyphMaskArea& area, bool disjoint, const DCState* stripDC) {
  if (!sysGlyphMaskShortcut() || stripDC->vpX || stripDC->vpY || mask.pixmap->drawable.depth != 1) return false;
  const int64_t stride = sysBitmapRowBytes(mask.pixmap->drawable.width, 1);
  const int64_t bytes = stride * area.height;
  // Eight bytes of slack behind the rows for the mask's wide writes.
  Scratch<uint8_t, 4096> bits(bytes + 8);
  if (!bits.p || !sysGlyphMask(font, n, metrics, places, area, disjoint, bits.p, stride)) return false;
  return SetBitmapBits(sysPixmapBitmap(mask.pixmap), static_cast<DWORD>(bytes), bits.p) == bytes;
}

// The string's glyph mask of `area` put together in memory and transferred
// at (tx, ty) of the target by `rop`, as a mask bitmap holding it would be,
// without one. False, with nothing drawn, when the shortcut is off or the
// glyphs do not allow it (or, as for PutGlyphMask, the strips would be read
// through a DC state with a viewport).
bool BlitGlyphMaskDirect(DCState* dc, int tx, int ty, const FontRecord* font, int n, const CharMetrics* const* metrics,
                         GlyphLocation* const* places, const GlyphMaskArea& area, bool disjoint, DWORD rop,
                         const DCState* stripDC) {
  if (!sysGlyphMaskShortcut() || !sysGlyphMaskDirect() || stripDC->vpX || stripDC->vpY || area.width <= 0 ||
      area.height <= 0 || area.width > 32767 || area.height > 32767)
    return false;
  const int64_t stride = (int64_t{area.width} + 63) / 64 * 8;
  // Eight bytes of slack behind the rows for the mask's wide writes.
  Scratch<uint8_t, 4096> bits(stride * area.height + 8);
  if (!bits.p || !sysGlyphMask(font, n, metrics, places, area, disjoint, bits.p, stride)) return false;
  return xtplat::BlitMonoBits(dc->hdc, tx, ty, area.width, area.height, bits.p, stride, rop);
}

void SelectSolidBrush(DCState* dc, COLORREF color) {
  SysCacheNode* brush = sysSolidBrush(color);
  if (!brush) return;
  sysSelectBrush(dc, brush, nullptr, nullptr);
  sysReleaseCacheNode(brush);
}

// ImageText with a full plane mask (or on a bitmap) as one transfer of a
// mask of the whole background box: its 0 bits give the background pixel
// that the box fill would have left, its 1 bits the foreground, exactly as
// the fill and the glyph blits one after the other. False, with nothing
// drawn, when the string's glyphs do not allow it.
bool OpaqueGlyphText(DrawableRecord* d, GCRecord* gc, DCState* dc, int x, int y, int n,
                     const CharMetrics* const* metrics, GlyphLocation* const* places, const GlyphMaskArea& box) {
  SysGCPrivate* priv = sysGCPrivate(gc);
  DCState* maskDC = gSysDevice.maskDC;
  if (!sysGlyphMaskShortcut() || maskDC->vpX || maskDC->vpY) return false;
  if (d->depth != 1 && priv->planeMaskColor != kWhite) return false;
  // The fill's brush, selected as the fill selects it; without it the fill
  // paints with what the DC state holds.
  SelectSolidBrush(dc, priv->bgColor);
  if (!dc->brush || dc->brush->type != kNodeSolidBrush || dc->brush->color != priv->bgColor || !dc->brush->handle)
    return false;
  const int bx = ClampInt(int64_t{x} + box.left), by = y - box.top;
  DWORD rop = SRCCOPY;
  if (d->depth == 1) {
    uint32_t fg = gc->fgPixel & 1, bg = gc->bgPixel & 1;
    // The glyphs would put the background's own value.
    if (fg == bg) return PatBlt(dc->hdc, bx, by, box.width, box.height, PATCOPY), true;
    // Bitmap to bitmap: the mask's bits as they are, or inverted.
    if (!fg) rop = NOTSRCCOPY;
  } else {
    sysSetTextColor(dc, priv->bgColor);
    sysSetBkColor(dc, priv->fgColor);
  }
  if (BlitGlyphMaskDirect(dc, bx, by, gc->font, n, metrics, places, box, true, rop, maskDC)) return true;
  MaskBitmap mask(gc->screen, maskDC, box.width, box.height, 1);
  if (!mask || !PutGlyphMask(mask, gc->font, n, metrics, places, box, true, maskDC)) return false;
  BitBlt(dc->hdc, bx, by, box.width, box.height, maskDC->hdc, 0, 0, rop);
  return true;
}

// The Windows font straight into the drawable (TextPath::kTextOut).
int PolyTextOut(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  DCState* dc = TextTarget(d, gc);
  if (!dc || !gc->font) return x;
  sysSelectFont(dc, FontWindowsHandle(gc->font), gc->font);
  sysSetTextColor(dc, sysGCPrivate(gc)->fgColor);
  return sysTextOut(dc, x, y, count, chars, encoding, 1, TRANSPARENT);
}

void ImageTextOut(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  DCState* dc = TextTarget(d, gc);
  if (!dc || !gc->font) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  sysSelectFont(dc, FontWindowsHandle(gc->font), gc->font);
  sysSetTextColor(dc, priv->fgColor);
  sysSetBkColor(dc, priv->bgColor);
  sysTextOut(dc, x, y, count, chars, encoding, 0, OPAQUE);
}

// Which function serves each text path. Validation chooses the path
// (TextPaths, gc_validate.cpp):
//   the font has no Windows font                               kGlyphs
//   image text under a partial plane mask                      kThroughPlaneMask
//   poly text: a function other than Copy, a fill other than
//   Solid, or a partial plane mask                             kThroughMask
//   otherwise                                                  kTextOut
// A path the kind of text never takes is served as its neighbour is.
using PolyTextFn = int (*)(DrawableRecord*, GCRecord*, int, int, int, const uint8_t*, int);
using ImageTextFn = void (*)(DrawableRecord*, GCRecord*, int, int, int, const uint8_t*, int);
struct TextPathCase {
  TextPath path;
  PolyTextFn poly;
  ImageTextFn image;
};
constexpr TextPathCase kTextPathCases[] = {
    {TextPath::kTextOut, PolyTextOut, ImageTextOut},
    {TextPath::kThroughMask, sysFastPolyText, sysFastImageTextPM},
    {TextPath::kThroughPlaneMask, sysFastPolyText, sysFastImageTextPM},
    {TextPath::kGlyphs, sysPolyGlyphText, sysImageGlyphText},
};
constexpr bool CasesInPathOrder() {
  for (size_t i = 0; i < std::size(kTextPathCases); ++i)
    if (static_cast<size_t>(kTextPathCases[i].path) != i) return false;
  return std::size(kTextPathCases) == 4;
}
static_assert(CasesInPathOrder(), "kTextPathCases is indexed by TextPath, every 2-bit value");

int PolyText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  if (count <= 0) return x;
  return kTextPathCases[static_cast<size_t>(PolyTextPathOf(sysGCPrivate(gc)))].poly(d, gc, x, y, count, chars,
                                                                                      encoding);
}

void ImageText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  if (count <= 0) return;
  kTextPathCases[static_cast<size_t>(ImageTextPathOf(sysGCPrivate(gc)))].image(d, gc, x, y, count, chars, encoding);
}

}  // namespace

// ---- fonts in DC states ----

void sysRetainFont(FontRecord* font) {
  if (font) ++font->refcount;
}

void sysLoadFontMetrics(DCState* dc, FontRecord* font) {
  SysFontMetrics& t = dc->text;
  std::memset(&t, 0, sizeof t);
  if (!font) return;
  const FontInfo& info = font->info;
  GlyphStrips* s = FontGlyphStrips(font);
  t.minBounds = info.minbounds;
  t.glyphs = s ? s->glyphs : nullptr;
  t.defaultMetrics = s && s->defaultGlyph && HasMetrics(&s->defaultGlyph->metrics) ? &s->defaultGlyph->metrics : nullptr;
  t.defaultChar = info.defaultCh;
  t.defaultIndex = (info.defaultCh & 0xFF) - info.firstCol;
  t.fontAscent = info.fontAscent;
  t.fontDescent = info.fontDescent;
  t.firstCol = info.firstCol;
  t.lastCol = info.lastCol;
  t.terminal = (info.flags & FontInfoTerminal) != 0;
  t.firstRow = info.firstRow;
  t.lastRow = info.lastRow;
}

void sysSelectFont(DCState* dc, HGDIOBJ windowsFont, FontRecord* font) {
  if (!dc) return;
  if (!windowsFont) font = nullptr;
  if (dc->font == font) return;
  SelectObject(dc->hdc, font ? windowsFont : dc->stockFont);
  if (font) CheckFont(font, dc->hdc);
  sysRetainFont(font);
  FontRecord* old = dc->font;
  dc->font = font;
  TEXTMETRIC tm;
  dc->fontAscent = GetTextMetrics(dc->hdc, &tm) ? tm.tmAscent : 0;
  sysLoadFontMetrics(dc, font);
  // Last: the old font may close now, and its Windows font with it.
  if (old) ReleaseFont(old, 0);
}

// ---- Windows-font output ----

int XTextOut(DCState* dc, int x, int y, const uint8_t* text, int count, int wantWidth, int bkMode) {
  if (!dc || !text) return 0;
  return SingleByteTextOut(dc, x, y, text, nullptr, count, wantWidth, bkMode);
}

int JXTextOut(DCState* dc, int x, int y, const uint8_t* pairs, int n, int wantWidth, int bkMode) {
  FontRecord* font = dc ? dc->font : nullptr;
  if (!font || !pairs || n <= 0) return 0;
  const SysFontMetrics& t = dc->text;
  sysSetBkMode(dc, t.terminal ? bkMode : TRANSPARENT);
  Scratch<uint8_t> kept(2 * int64_t{n});
  Scratch<const CharMetrics*> metrics(n);
  if (!kept.p || !metrics.p) return 0;
  int m = 0;
  for (int k = 0; k < n; ++k) {
    const CharMetrics* cm = CellMetrics(t, pairs[2 * k], pairs[2 * k + 1]);
    if (cm) {
      kept.p[2 * m] = pairs[2 * k];
      kept.p[2 * m + 1] = pairs[2 * k + 1];
      metrics.p[m++] = cm;
    } else if (t.defaultMetrics) {
      kept.p[2 * m] = static_cast<uint8_t>(t.defaultChar >> 8);
      kept.p[2 * m + 1] = static_cast<uint8_t>(t.defaultChar & 0xFF);
      metrics.p[m++] = t.defaultMetrics;
    }
  }
  if (m == 0) return 0;
  uint8_t stackBytes[130];
  const int64_t bytes = 2 * int64_t{m};
  auto* sjis = bytes < 130 ? stackBytes : static_cast<uint8_t*>(Xalloc(static_cast<size_t>(bytes)));
  if (!sjis) {
    LogPrintf("JXTextOut : Cannot Aloocate String Memory(%d).\n", static_cast<int>(bytes));
    return 0;
  }
  if (gDeviceHost.jisToSjis)
    gDeviceHost.jisToSjis(sjis, kept.p, static_cast<int>(bytes));
  else
    std::memcpy(sjis, kept.p, static_cast<size_t>(bytes));
  const char* out = reinterpret_cast<const char*>(sjis);
  int result = 0;
  if (t.terminal) {
    TextOut(dc->hdc, x + t.minBounds.leftSideBearing, y - t.fontAscent, out, 2 * m);
    SIZE size{};
    if (wantWidth && GetTextExtentPoint(dc->hdc, out, 2 * m, &size)) result = size.cx;
  } else {
    int stackAdvances[128];
    const int64_t entries = 2 * int64_t{m} + 1;
    int* advances = entries * 4 <= 127 ? stackAdvances : XallocArray<int>(static_cast<size_t>(entries));
    Scratch<int> steps(int64_t{m} + 1);
    if (!advances || !steps.p) {
      LogPrintf("JXTextOut : Cannot Aloocate Memory(%d).\n", 8 * m + 4);
    } else {
      result = XTextAdvances(metrics.p, m, steps.p);
      // A two-byte character advances on its first byte.
      for (int k = 0; k < m; ++k) {
        advances[2 * k] = steps.p[k + 1];
        advances[2 * k + 1] = 0;
      }
      // The background comes with the mode asked for: the DC state's own is
      // transparent for all but terminal fonts.
      if (bkMode == OPAQUE) {
        RECT r{ClampInt(std::min<int64_t>(x, int64_t{x} + result)), y - t.fontAscent,
               ClampInt(std::max<int64_t>(x, int64_t{x} + result)), y + t.fontDescent};
        ExtTextOut(dc->hdc, x + steps.p[0], y - t.fontAscent, ETO_OPAQUE, &r, out, static_cast<UINT>(2 * m), advances);
      } else {
        ExtTextOut(dc->hdc, x + steps.p[0], y - t.fontAscent, 0, nullptr, out, static_cast<UINT>(2 * m), advances);
      }
    }
    if (advances && advances != stackAdvances) XallocFree(advances);
  }
  if (sjis != stackBytes) XallocFree(sjis);
  return result;
}

int sysTextOut(DCState* dc, int x, int y, int count, const uint8_t* chars, int encoding, int wantWidth, int bkMode) {
  if (!dc || !chars || count <= 0) return x;
  switch (encoding) {
    case LinearOneByte:
    case MatrixOneByte:
      return x + XTextOut(dc, x, y, chars, count, wantWidth, bkMode);
    case LinearTwoByte: {
      // Only the second byte reaches the font; a character whose first byte
      // is not 0 names no cell of a font without rows.
      uint8_t low[kTwoByteRun];
      bool missing[kTwoByteRun];
      for (int start = 0; start < count; start += kTwoByteRun) {
        int n = std::min(kTwoByteRun, count - start);
        for (int k = 0; k < n; ++k) {
          low[k] = chars[2 * (start + k) + 1];
          missing[k] = chars[2 * (start + k)] != 0;
        }
        x += SingleByteTextOut(dc, x, y, low, missing, n, 1, bkMode);
      }
      return x;
    }
    case MatrixTwoByte:
      return x + JXTextOut(dc, x, y, chars, count, wantWidth, bkMode);
    default:
      return x;
  }
}

// ---- extents and lookup ----

void sysGlyphTextExtents(const FontRecord* font, const CharMetrics* const* metrics, int n, TextExtents* out) {
  std::memset(out, 0, sizeof *out);
  out->drawDirection = FontDrawDirection(font->info);
  out->fontAscent = font->info.fontAscent;
  out->fontDescent = font->info.fontDescent;
  const bool constant = (font->info.flags & FontInfoConstantMetrics) && (font->info.flags & FontInfoNoOverlap);
  bool first = true;
  int64_t width = 0, left = 0, right = 0;
  for (int i = 0; i < n; ++i) {
    const CharMetrics* m = metrics[i];
    if (!HasMetrics(m)) continue;
    if (first) {
      out->overallAscent = m->ascent;
      out->overallDescent = m->descent;
      left = m->leftSideBearing;
      right = m->rightSideBearing;
      width = m->characterWidth;
      first = false;
      if (constant) {
        // Every glyph has these metrics: the rest only shifts the right edge.
        width = int64_t{n} * m->characterWidth;
        right += width - m->characterWidth;
        break;
      }
      continue;
    }
    out->overallAscent = std::max<int32_t>(out->overallAscent, m->ascent);
    out->overallDescent = std::max<int32_t>(out->overallDescent, m->descent);
    left = std::min(left, width + m->leftSideBearing);
    right = std::max(right, width + m->rightSideBearing);
    width += m->characterWidth;
  }
  out->overallWidth = ClampInt(width);
  out->overallLeft = ClampInt(left);
  out->overallRight = ClampInt(right);
}

int sysFontGetGlyphs(FontRecord* font, int count, const uint8_t* chars, int encoding, const CharMetrics** metrics) {
  if (!font || !font->lookupGlyphs || count <= 0) return 0;
  Scratch<CharInfo*> glyphs(count);
  if (!glyphs.p) return 0;
  uint32_t n = 0;
  if (font->lookupGlyphs(font, static_cast<uint32_t>(count), chars, encoding, &n, glyphs.p) != FontOk) return 0;
  n = std::min<uint32_t>(n, static_cast<uint32_t>(count));
  for (uint32_t i = 0; i < n; ++i) metrics[i] = &glyphs.p[i]->metrics;
  return static_cast<int>(n);
}

void sysFillRectsWithGCFill(DrawableRecord* d, GCRecord* gc, xRectangle* rects, int n, DCState* dc) {
  if (n <= 0 || !dc) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  uint32_t mode = BrushPlanOf(priv);
  if (mode == kBrushTiled || mode == kBrushTiledMasked) {
    sysFillTiledRects(dc, gc, rects, n, d);
    return;
  }
  Scratch<BatchRect> r(n);
  if (!r.p) return;
  for (int i = 0; i < n; ++i) r.p[i] = BatchRect{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
  auto fill = [&](SysCacheNode* brush, int alu) {
    if (brush)
      sysSelectBrush(dc, brush, gc, d);
    else
      sysSelectBrush(dc, nullptr, nullptr, nullptr);
    BatchFillRects(dc->hdc, r.p, n, RopPatternTable[alu & 15]);
  };
  if (mode == kBrushTwo) {
    fill(priv->passBrush1, priv->alu);
    fill(priv->passBrush2, priv->alu2);
  } else {
    fill(priv->fillBrush, priv->fillAlu);
  }
}

// ---- text through a mask drawn with the Windows font ----

int sysFastPolyText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  FontRecord* font = gc->font;
  if (count <= 0 || !font) return x;
  SysGCPrivate* priv = sysGCPrivate(gc);
  Scratch<const CharMetrics*> metrics(count);
  if (!metrics.p) return x;
  int n = sysFontGetGlyphs(font, count, chars, encoding, metrics.p);
  TextExtents ext;
  sysGlyphTextExtents(font, metrics.p, n, &ext);
  const int64_t w = int64_t{ext.overallRight} - ext.overallLeft, h = int64_t{ext.overallAscent} + ext.overallDescent;
  // Text without ink still moves the pen.
  if (w <= 0 || h <= 0) return ClampInt(int64_t{x} + ext.overallWidth);
  DCState* dc = TextTarget(d, gc);
  DCState* maskDC = gSysDevice.maskDC;
  if (!dc || !maskDC || dc == maskDC) return x;
  const MaskBlitPath path = MaskBlitPathOf(priv);
  const bool monoTarget = d->depth == 1;
  COLORREF maskText = kWhite, maskBk = 0;
  DWORD rop = 0;
  switch (path) {
    case MaskBlitPath::kMaskColors:
      sysSetTextColor(dc, priv->maskColorB);
      sysSetBkColor(dc, priv->maskColorA);
      rop = RopSourceTable[priv->maskAlu & 15];
      // Bitmap to bitmap takes the bits as they are: the mask carries the
      // two source values itself.
      if (monoTarget) {
        maskText = priv->maskColorA;
        maskBk = priv->maskColorB;
      }
      break;
    case MaskBlitPath::kBrushOnMask:
      sysSelectBrush(dc, priv->fillBrush, gc, d);
      sysSetTextColor(dc, 0);
      sysSetBkColor(dc, priv->planeMaskColor);
      rop = RopPatternThroughSourceTable[priv->fillAlu & 15];
      break;
    case MaskBlitPath::kBrushOnPlanes:
      sysSelectBrush(dc, priv->fillBrush, gc, d);
      maskText = priv->planeMaskColor;
      rop = RopPatternThroughSourceTable[priv->fillAlu & 15];
      break;
    case MaskBlitPath::kLowerHalfFill:
      maskText = 0;
      maskBk = kWhite;
      break;
  }
  const bool lowerHalf = path == MaskBlitPath::kLowerHalfFill;
  const int depth = path == MaskBlitPath::kMaskColors || path == MaskBlitPath::kBrushOnMask ? 1 : d->depth;
  const int64_t rows = lowerHalf ? 2 * h : h;
  if (w > 32767 || rows > 32767) {
    LogPrintf("sysFastPolyText: Fail to create bitmap %d x %d\n", static_cast<int>(w), static_cast<int>(2 * h));
    return x;
  }
  MaskBitmap mask(gc->screen, maskDC, static_cast<int>(w), static_cast<int>(rows), depth);
  if (!mask) {
    LogPrintf("sysFastPolyText: Fail to create bitmap %d x %d\n", static_cast<int>(w), static_cast<int>(2 * h));
    return x;
  }
  sysSetRop2(maskDC, R2_COPYPEN);
  sysSelectFont(maskDC, FontWindowsHandle(font), font);
  sysSetBkColor(maskDC, maskBk);
  sysSetTextColor(maskDC, maskText);
  PatBlt(maskDC->hdc, 0, 0, static_cast<int>(w), static_cast<int>(h), maskBk == kWhite ? WHITENESS : BLACKNESS);
  sysTextOut(maskDC, -ext.overallLeft, ext.overallAscent, count, chars, encoding, 0, TRANSPARENT);
  const int tx = ClampInt(int64_t{x} + ext.overallLeft), ty = y - ext.overallAscent;
  if (!lowerHalf)
    BitBlt(dc->hdc, tx, ty, static_cast<int>(w), static_cast<int>(h), maskDC->hdc, 0, 0, rop);
  else
    MaskedFillThroughLowerHalf(gc, dc, mask, tx, ty, static_cast<int>(w), static_cast<int>(h), false);
  return ClampInt(int64_t{x} + ext.overallWidth);
}

void sysFastImageTextPM(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                        int encoding) {
  FontRecord* font = gc->font;
  if (count <= 0 || !font) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  Scratch<const CharMetrics*> metrics(count);
  if (!metrics.p) return;
  int n = sysFontGetGlyphs(font, count, chars, encoding, metrics.p);
  TextExtents ext;
  sysGlyphTextExtents(font, metrics.p, n, &ext);
  // The background box, and around it whatever ink reaches out of it.
  const int64_t boxL = int64_t{x} + std::min(0, ext.overallWidth), boxR = int64_t{x} + std::max(0, ext.overallWidth);
  const int64_t boxT = int64_t{y} - ext.fontAscent, boxB = int64_t{y} + ext.fontDescent;
  int64_t areaL = boxL, areaR = boxR, areaT = boxT, areaB = boxB;
  if (n && ext.overallRight > ext.overallLeft && ext.overallAscent + ext.overallDescent > 0) {
    areaL = std::min(areaL, int64_t{x} + ext.overallLeft);
    areaR = std::max(areaR, int64_t{x} + ext.overallRight);
    areaT = std::min(areaT, int64_t{y} - ext.overallAscent);
    areaB = std::max(areaB, int64_t{y} + ext.overallDescent);
  }
  const int64_t w = areaR - areaL, h = areaB - areaT;
  if (w <= 0 || h <= 0) return;
  const bool overhang = areaL != boxL || areaR != boxR || areaT != boxT || areaB != boxB;
  DCState* dc = TextTarget(d, gc);
  DCState* maskDC = gSysDevice.maskDC;
  if (!dc || !maskDC || dc == maskDC) return;
  if (w > 32767 || h > 32767) {
    LogPrintf("sysFastImageTextPM: Fail to create bitmap %d x %d\n", static_cast<int>(w), static_cast<int>(h));
    return;
  }
  MaskBitmap mask(gc->screen, maskDC, static_cast<int>(w), static_cast<int>(h), overhang ? d->depth : 1);
  if (!mask) {
    LogPrintf("sysFastImageTextPM: Fail to create bitmap %d x %d\n", static_cast<int>(w), static_cast<int>(h));
    return;
  }
  const int ax = static_cast<int>(areaL), ay = static_cast<int>(areaT);
  sysSetTextColor(maskDC, 0);
  sysSetBkColor(maskDC, kWhite);
  if (overhang) {
    BitBlt(maskDC->hdc, 0, 0, static_cast<int>(w), static_cast<int>(h), dc->hdc, ax, ay, SRCCOPY);
    sysSetTextColor(maskDC, priv->fgColor);
    sysSetBkColor(maskDC, priv->bgColor);
  } else {
    sysSetTextColor(dc, priv->fgColor);
    sysSetBkColor(dc, priv->bgColor);
  }
  sysSetRop2(maskDC, R2_COPYPEN);
  sysSelectFont(maskDC, FontWindowsHandle(font), font);
  sysTextOut(maskDC, static_cast<int>(x - areaL), static_cast<int>(y - areaT), count, chars, encoding, 0, OPAQUE);
  SelectSolidBrush(dc, priv->planeMaskColor);
  BitBlt(dc->hdc, ax, ay, static_cast<int>(w), static_cast<int>(h), maskDC->hdc, 0, 0, kSrcOrDstAndNotPat);
}

// ---- glyph blits from the glyph strips ----

int sysPolyGlyphText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars, int encoding) {
  FontRecord* font = gc->font;
  if (count <= 0 || !font) return x;
  Scratch<CharInfo*> glyphs(count);
  Scratch<GlyphLocation*> places(count);
  Scratch<const CharMetrics*> metrics(count);
  if (!glyphs.p || !places.p || !metrics.p) return x;
  uint32_t n = 0;
  FontGetGlyphStrips(font, static_cast<uint32_t>(count), chars, encoding, &n, glyphs.p, places.p);
  n = std::min<uint32_t>(n, static_cast<uint32_t>(count));
  if (n == 0) return x;
  for (uint32_t i = 0; i < n; ++i) metrics.p[i] = &glyphs.p[i]->metrics;
  return sysPolyGlyphBlt(d, gc, x, y, static_cast<int>(n), metrics.p, places.p);
}

void sysImageGlyphText(DrawableRecord* d, GCRecord* gc, int x, int y, int count, const uint8_t* chars,
                       int encoding) {
  FontRecord* font = gc->font;
  if (count <= 0 || !font) return;
  Scratch<CharInfo*> glyphs(count);
  Scratch<GlyphLocation*> places(count);
  Scratch<const CharMetrics*> metrics(count);
  if (!glyphs.p || !places.p || !metrics.p) return;
  uint32_t n = 0;
  FontGetGlyphStrips(font, static_cast<uint32_t>(count), chars, encoding, &n, glyphs.p, places.p);
  n = std::min<uint32_t>(n, static_cast<uint32_t>(count));
  if (n == 0) return;
  for (uint32_t i = 0; i < n; ++i) metrics.p[i] = &glyphs.p[i]->metrics;
  sysImageGlyphBlt(d, gc, x, y, static_cast<int>(n), metrics.p, places.p);
}

int sysPolyGlyphBlt(DrawableRecord* d, GCRecord* gc, int x, int y, int n, const CharMetrics* const* metrics,
                    GlyphLocation* const* places) {
  FontRecord* font = gc->font;
  if (!font || n <= 0) return x;
  SysGCPrivate* priv = sysGCPrivate(gc);
  TextExtents ext;
  sysGlyphTextExtents(font, metrics, n, &ext);
  // The mask spans the ink, which may start left of the origin and end
  // past the width.
  const int64_t w = int64_t{ext.overallRight} - ext.overallLeft, h = int64_t{ext.overallAscent} + ext.overallDescent;
  const int next = ClampInt(int64_t{x} + ext.overallWidth);
  if (w <= 0 || h <= 0) return next;
  DCState* dc = TextTarget(d, gc);
  DCState* maskDC = gSysDevice.maskDC;
  DCState* sourceDC = gSysDevice.sourceDC;
  if (!dc || !maskDC || !sourceDC || dc == maskDC || dc == sourceDC) return x;
  SysCacheNode* brush = priv->fillBrush;
  int depth = d->depth;
  int64_t rows = h;
  COLORREF maskText = 0, maskBk = kWhite;
  if (brush) {
    sysSelectBrush(dc, brush, gc, d);
    bool plain = brush->type == kNodeSolidBrush || (brush->key == kFillTiled && brush->fixedText == CLR_INVALID);
    if (plain) {
      sysSetTextColor(dc, 0);
      sysSetBkColor(dc, priv->planeMaskColor);
      depth = 1;
    } else {
      maskBk = priv->planeMaskColor;
    }
  } else {
    rows = 2 * h;
  }
  if (w > 32767 || rows > 32767) {
    LogPrintf("sysPolyGlyphBlt: Fail to create bitmap %d x %d\n", static_cast<int>(w), static_cast<int>(2 * h));
    return x;
  }
  const int tx = ClampInt(int64_t{x} + ext.overallLeft), ty = y - ext.overallAscent;
  // A solid or plain tiled fill through a 1-bit mask: straight from memory.
  if (brush && depth == 1 &&
      BlitGlyphMaskDirect(dc, tx, ty, font, n, metrics, places, InkArea(ext), false,
                          RopPatternThroughSourceTable[priv->fillAlu & 15], sourceDC))
    return next;
  MaskBitmap mask(gc->screen, maskDC, static_cast<int>(w), static_cast<int>(rows), depth);
  if (!mask) {
    LogPrintf("sysPolyGlyphBlt: Fail to create bitmap %d x %d\n", static_cast<int>(w), static_cast<int>(2 * h));
    return x;
  }
  sysSetTextColor(maskDC, maskText);
  sysSetBkColor(maskDC, maskBk);
  if (rows != h || !PutGlyphMask(mask, font, n, metrics, places, InkArea(ext), false, sourceDC)) {
    PatBlt(maskDC->hdc, 0, 0, static_cast<int>(w), static_cast<int>(h), BLACKNESS);
    StripSelection strips(sourceDC, FontGlyphStrips(font));
    int64_t pen = 0;
    for (int i = 0; i < n; ++i) {
      const CharMetrics* m = metrics[i];
      int row = 0;
      if (HasInk(m) && strips.Select(places[i], &row))
        BitBlt(maskDC->hdc, ClampInt(pen - ext.overallLeft + m->leftSideBearing), ext.overallAscent - m->ascent,
               m->rightSideBearing - m->leftSideBearing, m->ascent + m->descent, sourceDC->hdc, 0, row, SRCPAINT);
      pen += m->characterWidth;
    }
  }
  if (brush)
    BitBlt(dc->hdc, tx, ty, static_cast<int>(w), static_cast<int>(h), maskDC->hdc, 0, 0,
           RopPatternThroughSourceTable[priv->fillAlu & 15]);
  else
    MaskedFillThroughLowerHalf(gc, dc, mask, tx, ty, static_cast<int>(w), static_cast<int>(h), true);
  return next;
}

void sysImageGlyphBlt(DrawableRecord* d, GCRecord* gc, int x, int y, int n, const CharMetrics* const* metrics,
                      GlyphLocation* const* places) {
  FontRecord* font = gc->font;
  if (!font || n <= 0) return;
  SysGCPrivate* priv = sysGCPrivate(gc);
  TextExtents ext;
  sysGlyphTextExtents(font, metrics, n, &ext);
  DCState* dc = TextTarget(d, gc);
  DCState* maskDC = gSysDevice.maskDC;
  if (!dc || !maskDC || dc == maskDC) return;
  const int64_t boxL = int64_t{x} + std::min(0, ext.overallWidth), boxR = int64_t{x} + std::max(0, ext.overallWidth);
  const int boxW = ClampInt(boxR - boxL), boxH = ext.fontAscent + ext.fontDescent;
  const bool fullMask = priv->planeMaskColor == kWhite;
  const bool inkOutside = int64_t{x} + ext.overallLeft < boxL || int64_t{x} + ext.overallRight > boxR ||
                          ext.overallAscent > ext.fontAscent || ext.overallDescent > ext.fontDescent;
  const bool overlap = inkOutside || !(font->info.flags & FontInfoNoOverlap);
  const GlyphMaskArea box{static_cast<int32_t>(boxL - x), ext.fontAscent, boxW, boxH};
  if (!overlap && boxW > 0 && boxH > 0 && OpaqueGlyphText(d, gc, dc, x, y, n, metrics, places, box)) return;
  if (boxW > 0 && boxH > 0) {
    const int bx = ClampInt(boxL), by = y - ext.fontAscent;
    if (fullMask) {
      SelectSolidBrush(dc, priv->bgColor);
      PatBlt(dc->hdc, bx, by, boxW, boxH, PATCOPY);
    } else {
      SelectSolidBrush(dc, priv->planeMaskColor);
      PatBlt(dc->hdc, bx, by, boxW, boxH, kDstAndNotPat);
      SelectSolidBrush(dc, priv->bgColor);
      PatBlt(dc->hdc, bx, by, boxW, boxH, kDstOrPat);
    }
  }
  if (overlap) {
    // Overlapping ink is ORed into a mask first, drawn as copy and solid.
    const bool change = gc->alu != GXcopy || gc->fillStyle != FillSolid;
    const uint8_t alu = gc->alu, fill = gc->fillStyle;
    if (change) {
      GCValue v[2];
      v[0].val = GXcopy;
      v[1].val = FillSolid;
      ChangeGCInternal(gc, GCFunction | GCFillStyle, v);
      ValidateGCIfNeeded(d, gc);
    }
    sysPolyGlyphBlt(d, gc, x, y, n, metrics, places);
    if (change) {
      GCValue v[2];
      v[0].val = alu;
      v[1].val = fill;
      ChangeGCInternal(gc, GCFunction | GCFillStyle, v);
      ValidateGCIfNeeded(d, gc);
    }
    return;
  }
  DWORD rop;
  if (d->depth == 1) {
    uint32_t fg = gc->fgPixel & 1, bg = gc->bgPixel & 1;
    if (fg == bg)
      rop = RopSourceTable[sysConstantSourceRop(GXcopy, static_cast<int>(fg)) & 15];
    else
      rop = fg ? SRCCOPY : SRCINVERT;
  } else {
    sysSetTextColor(dc, priv->bgColor);
    sysSetBkColor(dc, priv->fgColor);
    rop = fullMask ? SRCCOPY : kSrcOrDstAndNotPat;
    // The plane mask reaches the blit through the brush.
    if (!fullMask) SelectSolidBrush(dc, priv->planeMaskColor);
  }
  // One transfer of the string's mask: where no glyph has ink it holds 0,
  // which gives the background box back its own colour.
  const int64_t w = int64_t{ext.overallRight} - ext.overallLeft, h = int64_t{ext.overallAscent} + ext.overallDescent;
  if (BlitGlyphMaskDirect(dc, ClampInt(int64_t{x} + ext.overallLeft), y - ext.overallAscent, font, n, metrics, places,
                          InkArea(ext), true, rop, maskDC))
    return;
  if (sysGlyphMaskShortcut() && !maskDC->vpX && !maskDC->vpY && w > 0 && h > 0 && w <= 32767 && h <= 32767) {
    MaskBitmap mask(gc->screen, maskDC, static_cast<int>(w), static_cast<int>(h), 1);
    if (mask && PutGlyphMask(mask, font, n, metrics, places, InkArea(ext), true, maskDC)) {
      BitBlt(dc->hdc, ClampInt(int64_t{x} + ext.overallLeft), y - ext.overallAscent, static_cast<int>(w),
             static_cast<int>(h), maskDC->hdc, 0, 0, rop);
      return;
    }
  }
  StripSelection strips(maskDC, FontGlyphStrips(font));
  int64_t pen = x;
  for (int i = 0; i < n; ++i) {
    const CharMetrics* m = metrics[i];
    int row = 0;
    if (HasInk(m) && strips.Select(places[i], &row))
      BitBlt(dc->hdc, ClampInt(pen + m->leftSideBearing), y - m->ascent, m->rightSideBearing - m->leftSideBearing,
             m->ascent + m->descent, maskDC->hdc, 0, row, rop);
    pen += m->characterWidth;
  }
}

// ---- the drawing-table slots ----

int sysPolyText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars) {
  return PolyText(d, gc, x, y, count, reinterpret_cast<const uint8_t*>(chars), LinearOneByte);
}

int sysPolyText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars) {
  // The characters are the request's byte pairs, first byte first.
  return PolyText(d, gc, x, y, count, reinterpret_cast<const uint8_t*>(chars), EncodingOf16(gc->font));
}

void sysImageText8(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars) {
  ImageText(d, gc, x, y, count, reinterpret_cast<const uint8_t*>(chars), LinearOneByte);
}

void sysImageText16(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars) {
  ImageText(d, gc, x, y, count, reinterpret_cast<const uint8_t*>(chars), EncodingOf16(gc->font));
}
