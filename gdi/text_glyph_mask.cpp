// String masks from copies of the glyph strips. A font's strips are read
// back once (GetBitmapBits) and kept beside the font's record; a copy is
// good while the strips are the same bitmaps and the last one has not
// grown (fonts whose glyphs arrive on demand add rows at fillRow). Glyphs
// of strips up to 64 pixels wide are copied once more when first drawn, into
// columns that put every glyph's baseline on the same row, so that a string
// is the same few rows of every glyph shifted into place.
#include "gdi/text_glyph_mask.h"

#include <algorithm>
#include <cstring>

#include "core/os/xalloc.h"
#include "gdi/scratch.h"
#include "platform/win32/gdi.h"

namespace {

bool gShortcut = true;
bool gDirect = true;

// A glyph column's key: the metrics it was made for (0: none yet).
inline uint64_t ColumnKeyOf(int64_t ascent, int64_t descent, int64_t width) {
  return (uint64_t{1} << 48) | static_cast<uint64_t>(static_cast<uint16_t>(ascent)) |
         static_cast<uint64_t>(static_cast<uint16_t>(descent)) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(width)) << 32;
}

// A strip's rows as 64-bit words, the leftmost pixel in the top bit, and
// (one word a row) its cells' glyph columns.
struct StripCopy {
  HBITMAP handle;
  int32_t width, height;
  int64_t words;  // a row's
  uint64_t* bits;
  int32_t cellCount;
  uint64_t* keys;
  uint64_t* columns;  // cellCount columns of kColumnPad + the font's column height words
};

// Columns have room for two rows past the font's height: masks are worked
// two rows at a time.
constexpr int kColumnPad = 2;

// The copies of one font's strips. The key is only compared, never
// followed: a freed record's address may come back for another font, whose
// strips are other bitmaps.
struct FontStrips {
  const GlyphStrips* key = nullptr;
  int32_t stripCount = 0;
  int32_t fillRow = 0;
  StripCopy* strips = nullptr;
  uint64_t lastUse = 0;
  // The strips' cells (and a reciprocal of their height, for the cell of a
  // row), and the columns' baseline row and height.
  int32_t cellHeight = 0;
  uint64_t cellRecip = 0;
  int32_t ascent = 0, columnHeight = 0;
  uint64_t bytes = 0;
  // Too big to copy: its strings are drawn glyph by glyph.
  bool refused = false;
  // Which loading this is, for the glyphs remembered from it (never 0).
  uint64_t generation = 0;
};

// A few fonts' copies, within a memory budget: a font is rarely more than a
// megabyte or two, a large two-byte font a few.
constexpr int kFonts = 8;
constexpr uint64_t kFontBytes = 16u << 20, kAllBytes = 48u << 20;
FontStrips gFonts[kFonts];
uint64_t gClock = 0, gBytes = 0, gGenerations = 0;

// The columns of the glyphs drawn last, found again by the glyph's place
// (or, for the default glyph, which has none, by its strip): good while the
// copy is the same loading, the place still names that strip row and the
// column is still made for the metrics.
struct Recent {
  uint64_t generation;
  const GlyphLocation* place;
  int32_t strip, row;
  uint64_t key;
  const uint64_t* column;
  const uint64_t* columnKey;
};
Recent gRecent[256], gRecentDefault[16];

void Drop(FontStrips& f) {
  for (int32_t i = 0; f.strips && i < f.stripCount; ++i) {
    XallocFree(f.strips[i].bits);
    XallocFree(f.strips[i].keys);
    XallocFree(f.strips[i].columns);
  }
  XallocFree(f.strips);
  gBytes -= f.bytes;
  f = FontStrips{};
}

bool Current(const FontStrips& f, const GlyphStrips* s) {
  if (f.key != s || f.stripCount != s->stripCount || f.fillRow != s->fillRow) return false;
  if (f.refused) return true;
  if (!f.strips) return false;
  for (int32_t i = 0; i < f.stripCount; ++i)
    if (f.strips[i].handle != s->strips[i]) return false;
  return true;
}

// The bytes the copies of a font's strips take, or 0 when a strip cannot
// be read as a monochrome bitmap.
uint64_t CopyBytes(const FontStrips& f, const GlyphStrips* s) {
  uint64_t total = 0;
  for (int32_t i = 0; i < s->stripCount; ++i) {
    if (!s->strips[i]) continue;
    BITMAP bm{};
    if (GetObject(s->strips[i], sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmBitsPixel != 1 ||
        bm.bmPlanes != 1 || bm.bmWidth <= 0 || bm.bmHeight <= 0)
      return 0;
    const uint64_t words = (static_cast<uint64_t>(bm.bmWidthBytes) + 7) / 8;
    total += static_cast<uint64_t>(bm.bmHeight) * words * 8;
    if (words == 1 && f.cellHeight > 0)
      total += (static_cast<uint64_t>(bm.bmHeight) / static_cast<uint64_t>(f.cellHeight) + 1) *
               (static_cast<uint64_t>(f.columnHeight) + kColumnPad + 1) * 8;
  }
  return total;
}

bool Load(FontStrips& f, const FontRecord* font, const GlyphStrips* s) {
  Drop(f);
  if (s->stripCount <= 0 || !s->strips) return false;
  f.key = s;
  f.stripCount = s->stripCount;
  f.fillRow = s->fillRow;
  f.generation = ++gGenerations;
  const FontInfo& info = font->info;
  f.cellHeight = ComputeStripGeometry(info).cellHeight;
  f.cellRecip = f.cellHeight > 0 ? ((uint64_t{1} << 32) + static_cast<uint64_t>(f.cellHeight) - 1) /
                                       static_cast<uint64_t>(f.cellHeight)
                                 : 0;
  f.ascent = std::max({int32_t{info.fontAscent}, int32_t{info.maxbounds.ascent}, int32_t{info.inkMaxbounds.ascent}, 0});
  f.columnHeight = f.ascent + std::max({int32_t{info.fontDescent}, int32_t{info.maxbounds.descent},
                                        int32_t{info.inkMaxbounds.descent}, 0});
  const uint64_t bytes = CopyBytes(f, s);
  if (bytes == 0 || bytes > kFontBytes) {
    f.refused = true;
    return false;
  }
  // Room is made by the copies used longest ago.
  while (gBytes + bytes > kAllBytes) {
    FontStrips* oldest = nullptr;
    for (FontStrips& o : gFonts)
      if (&o != &f && o.bytes && (!oldest || o.lastUse < oldest->lastUse)) oldest = &o;
    if (!oldest) break;
    Drop(*oldest);
  }
  f.strips = static_cast<StripCopy*>(XallocZeroed(static_cast<size_t>(s->stripCount), sizeof(StripCopy)));
  if (!f.strips) return false;
  f.bytes = bytes;
  gBytes += bytes;
  for (int32_t i = 0; i < s->stripCount; ++i) {
    StripCopy& c = f.strips[i];
    c.handle = s->strips[i];
    // A missing strip stays empty: the glyph blits skip its glyphs too.
    if (!c.handle) continue;
    BITMAP bm{};
    if (GetObject(c.handle, sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmBitsPixel != 1 ||
        bm.bmPlanes != 1 || bm.bmWidth <= 0 || bm.bmHeight <= 0) {
      Drop(f);
      return false;
    }
    c.width = bm.bmWidth;
    c.height = bm.bmHeight;
    const int64_t given = bm.bmWidthBytes;
    c.words = (given + 7) / 8;
    const int64_t size = given * c.height;
    uint8_t* raw = static_cast<uint8_t*>(Xalloc(static_cast<size_t>(size)));
    c.bits = static_cast<uint64_t*>(
        XallocZeroed(static_cast<size_t>(c.height) * static_cast<size_t>(c.words), sizeof(uint64_t)));
    if (!raw || !c.bits || GetBitmapBits(c.handle, static_cast<LONG>(size), raw) != size) {
      XallocFree(raw);
      Drop(f);
      return false;
    }
    for (int64_t r = 0; r < c.height; ++r)
      for (int64_t b = 0; b < given; ++b)
        c.bits[r * c.words + b / 8] |= uint64_t{raw[r * given + b]} << (56 - 8 * (b % 8));
    XallocFree(raw);
    if (c.words == 1 && f.cellHeight > 0 && f.columnHeight > 0) {
      c.cellCount = c.height / f.cellHeight + 1;
      const size_t column = static_cast<size_t>(f.columnHeight) + kColumnPad;
      c.keys = static_cast<uint64_t*>(XallocZeroed(static_cast<size_t>(c.cellCount), sizeof(uint64_t)));
      c.columns = XallocArray<uint64_t>(static_cast<size_t>(c.cellCount) * column);
      if (!c.keys || !c.columns) {
        Drop(f);
        return false;
      }
    }
  }
  return true;
}

// The column of the glyph at a strip row with these metrics (made now if
// the cell's column was made for others), or none when the glyph does not
// sit in a cell or does not fit a column.
const uint64_t* GlyphColumn(const FontStrips& f, const StripCopy& c, int64_t row, int64_t ascent, int64_t descent,
                            int64_t gw, const uint64_t** columnKey) {
  if (!c.keys || row < 0 || row >= c.height) return nullptr;
  const int64_t cell = static_cast<int64_t>((static_cast<uint64_t>(row) * f.cellRecip) >> 32);
  if (cell * f.cellHeight != row || cell >= c.cellCount) return nullptr;
  const int64_t height = int64_t{f.columnHeight} + kColumnPad;
  uint64_t* col = c.columns + cell * height;
  const uint64_t key = ColumnKeyOf(ascent, descent, gw);
  *columnKey = &c.keys[cell];
  if (c.keys[cell] == key) return col;
  const int64_t top = int64_t{f.ascent} - ascent, gh = ascent + descent;
  if (top < 0 || top + gh > height) return nullptr;
  // The rows a transfer from the strip would take: cut to the strip, only
  // the glyph's own columns.
  std::memset(col, 0, sizeof(uint64_t) * static_cast<size_t>(height));
  const int64_t take = std::min<int64_t>(gw, c.width);
  const uint64_t keep = take >= 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> take);
  for (int64_t t = 0; t < gh && row + t < c.height; ++t) col[top + t] = c.bits[row + t] & keep;
  c.keys[cell] = key;
  return col;
}

const FontStrips* StripsOf(const FontRecord* font, const GlyphStrips* s) {
  FontStrips* slot = nullptr;
  for (FontStrips& f : gFonts)
    if (f.key == s) {
      slot = &f;
      break;
    }
  if (!slot) {
    // The copy used longest ago makes room.
    slot = &gFonts[0];
    for (FontStrips& f : gFonts)
      if (f.lastUse < slot->lastUse) slot = &f;
  }
  slot->lastUse = ++gClock;
  if (!Current(*slot, s) && !Load(*slot, font, s)) return nullptr;
  return slot->refused ? nullptr : slot;
}

using U64x2 = uint64_t __attribute__((vector_size(16)));

inline void Store64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}



// A glyph straight from its strip (wide strips, glyphs out of a cell), 64
// columns at a time: source pixels outside the strip are not transferred.
__attribute__((noinline)) void OrGlyph(uint64_t* acc, int64_t rows, const StripCopy& c, int64_t dx, int64_t dy,
                                       int64_t gw, int64_t gh, int64_t sy) {
  gw = std::min<int64_t>(gw, c.width);
  if (sy < 0) {
    dy -= sy;
    gh += sy;
    sy = 0;
  }
  gh = std::min<int64_t>(gh, c.height - sy);
  if (gh <= 0 || gw <= 0) return;
  for (int64_t done = 0; done < gw; done += 64) {
    const int64_t take = std::min<int64_t>(64, gw - done);
    const uint64_t keep = take == 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> take);
    const uint64_t* src = c.bits + sy * c.words + done / 64;
    const int64_t at = dx + done;
    const int shift = static_cast<int>(at & 63);
    uint64_t* e0 = acc + (at >> 6) * rows + dy;
    if (shift + take > 64) {
      // The glyph's columns reach into the next word.
      uint64_t* e1 = e0 + rows;
      for (int64_t r = 0; r < gh; ++r) {
        const uint64_t v = src[r * c.words] & keep;
        e0[r] |= v >> shift;
        e1[r] |= v << (64 - shift);
      }
    } else {
      for (int64_t r = 0; r < gh; ++r) e0[r] |= (src[r * c.words] & keep) >> shift;
    }
  }
}

}  // namespace

void sysSetGlyphMaskShortcut(bool on) { gShortcut = on; }
bool sysGlyphMaskShortcut() { return gShortcut; }
void sysSetGlyphMaskDirect(bool on) { gDirect = on; }
bool sysGlyphMaskDirect() { return gDirect; }

void sysFreeGlyphMaskCache() {
  for (FontStrips& f : gFonts) Drop(f);
}

bool sysGlyphMask(const FontRecord* font, int n, const CharMetrics* const* metrics, GlyphLocation* const* places,
                  const GlyphMaskArea& area, bool disjoint, uint8_t* bits, int64_t stride) {
  const GlyphStrips* gs = FontGlyphStrips(font);
  if (!gs) return false;
  const FontStrips* fs = StripsOf(font, gs);
  if (!fs) return false;
  const int64_t w = area.width, h = area.height;
  if (w <= 0 || h <= 0 || stride * 8 < w) return false;
  // The mask is put together in 64-bit words, the leftmost pixel in the
  // top bit, a column of words (one per row, two rows more for the pairs)
  // after the other, so that a glyph's rows go into consecutive words; then
  // written out as rows.
  const int64_t words = (w + 63) / 64;
  if (words * 8 > stride + 7) return false;
  const int64_t rows = (h + 1) & ~int64_t{1};
  Scratch<uint64_t, 512> words64(words * rows + 1);
  if (!words64.p) return false;
  uint64_t* acc = words64.p;
  std::memset(acc, 0, static_cast<size_t>(words * rows) * sizeof(uint64_t));
  // Where the mask's rows lie in the glyph columns.
  const int64_t offset = int64_t{fs->ascent} - area.top;
  const bool columns = offset >= 0 && offset + rows <= int64_t{fs->columnHeight} + kColumnPad;
  // The strip the last inked glyph came from: the default glyph (no place)
  // is read from row 0 of it, or of strip 0, as the glyph blits do.
  int current = -1;
  int64_t pen = 0, inkEnd = 0;
  const int64_t left = area.left, top = area.top;
  const uint64_t generation = fs->generation;
  for (int i = 0; i < n; ++i) {
    const CharMetrics* m = metrics[i];
    const int64_t origin = pen;
    pen += m->characterWidth;
    const int64_t ascent = m->ascent, descent = m->descent;
    const int64_t gw = int64_t{m->rightSideBearing} - m->leftSideBearing, gh = ascent + descent;
    if (gw <= 0 || gh <= 0) continue;
    const GlyphLocation* place = places[i];
    // The glyph's box in the mask.
    const int64_t dx = origin - left + m->leftSideBearing, dy = top - ascent;
    const uint64_t key = ColumnKeyOf(ascent, descent, gw);
    const int home = current >= 0 ? current : 0;
    Recent& seen = place ? gRecent[(reinterpret_cast<uintptr_t>(place) / sizeof(GlyphLocation)) & 255]
                         : gRecentDefault[home & 15];
    const uint64_t* col;
    if (columns && seen.generation == generation && seen.place == place && seen.key == key &&
        *seen.columnKey == key && (place ? place->strip == seen.strip && place->row == seen.row : seen.strip == home)) {
      col = seen.column;
      current = seen.strip;
    } else {
      const int strip = place ? place->strip : home;
      if (strip < 0 || strip >= fs->stripCount || !fs->strips[strip].handle) continue;
      current = strip;
      const StripCopy& c = fs->strips[strip];
      const int64_t sy = place ? place->row : 0;
      const uint64_t* columnKey = nullptr;
      col = columns ? GlyphColumn(*fs, c, sy, ascent, descent, gw, &columnKey) : nullptr;
      if (col) {
        seen = Recent{generation, place, strip, static_cast<int32_t>(sy), key, col, columnKey};
      } else {
        // Ink the area does not hold, or glyphs that cover each other where
        // each one's box is drawn whole: glyph by glyph then.
        if (dx < 0 || dy < 0 || dx + gw > w || dy + gh > h || (disjoint && dx < inkEnd)) return false;
        inkEnd = dx + gw;
        OrGlyph(acc, rows, c, dx, dy, gw, gh, sy);
        continue;
      }
    }
    if (dx < 0 || dy < 0 || dx + gw > w || dy + gh > h || (disjoint && dx < inkEnd)) return false;
    inkEnd = dx + gw;
    // Every row of the mask, two at a time: the glyph's column is 0 where
    // the glyph has no row.
    col += offset;
    const int sh = static_cast<int>(dx & 63);
    uint64_t* d0 = acc + (dx >> 6) * rows;
    if (sh + gw > 64) {
      uint64_t* d1 = d0 + rows;
      for (int64_t r = 0; r < rows; r += 2) {
        U64x2 v, a, b;
        std::memcpy(&v, col + r, sizeof v);
        std::memcpy(&a, d0 + r, sizeof a);
        std::memcpy(&b, d1 + r, sizeof b);
        a |= v >> sh;
        b |= v << (64 - sh);
        std::memcpy(d0 + r, &a, sizeof a);
        std::memcpy(d1 + r, &b, sizeof b);
      }
    } else {
      for (int64_t r = 0; r < rows; r += 2) {
        U64x2 v, a;
        std::memcpy(&v, col + r, sizeof v);
        std::memcpy(&a, d0 + r, sizeof a);
        a |= v >> sh;
        std::memcpy(d0 + r, &a, sizeof a);
      }
    }
  }
  for (int64_t r = 0; r < h; ++r) {
    uint8_t* out = bits + r * stride;
    for (int64_t k = 0; k < words; ++k) Store64(out + 8 * k, acc[k * rows + r]);
    if (stride > 8 * words) std::memset(out + 8 * words, 0, static_cast<size_t>(stride - 8 * words));
  }
  return true;
}
