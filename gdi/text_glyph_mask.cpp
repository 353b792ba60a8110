// String masks from copies of the glyph strips. A font's strips are read
// back once (GetBitmapBits) and kept beside the font's record; a copy is
// good while the strips are the same bitmaps and the last one has not
// grown (fonts whose glyphs arrive on demand add rows at fillRow).
#include "gdi/text_glyph_mask.h"

#include <algorithm>
#include <cstring>

#include "core/os/xalloc.h"
#include "platform/win32/gdi.h"

namespace {

bool gShortcut = true;

// A strip's rows as 64-bit words, the leftmost pixel in the top bit.
struct StripCopy {
  HBITMAP handle;
  int32_t width, height;
  int64_t words;  // a row's
  uint64_t* bits;
};

// The copies of one font's strips. The key is only compared, never
// followed: a freed record's address may come back for another font, whose
// strips are other bitmaps.
struct FontStrips {
  const GlyphStrips* key = nullptr;
  int32_t stripCount = 0;
  int32_t fillRow = 0;
  StripCopy* strips = nullptr;
  uint64_t lastUse = 0;
  uint64_t bytes = 0;
};

constexpr int kFonts = 8;
FontStrips gFonts[kFonts];
uint64_t gClock = 0;

void Drop(FontStrips& f) {
  for (int32_t i = 0; f.strips && i < f.stripCount; ++i) XallocFree(f.strips[i].bits);
  XallocFree(f.strips);
  f = FontStrips{};
}

bool Current(const FontStrips& f, const GlyphStrips* s) {
  if (f.key != s || f.stripCount != s->stripCount || f.fillRow != s->fillRow || !f.strips) return false;
  for (int32_t i = 0; i < f.stripCount; ++i)
    if (f.strips[i].handle != s->strips[i]) return false;
  return true;
}

bool Load(FontStrips& f, const GlyphStrips* s) {
  Drop(f);
  if (s->stripCount <= 0 || !s->strips) return false;
  f.strips = static_cast<StripCopy*>(XallocZeroed(static_cast<size_t>(s->stripCount), sizeof(StripCopy)));
  if (!f.strips) return false;
  f.key = s;
  f.stripCount = s->stripCount;
  f.fillRow = s->fillRow;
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
    f.bytes += static_cast<uint64_t>(c.words * c.height) * sizeof(uint64_t);
  }
  return true;
}

const FontStrips* StripsOf(const GlyphStrips* s) {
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
  if (!Current(*slot, s) && !Load(*slot, s)) return nullptr;
  slot->lastUse = ++gClock;
  return slot;
}

inline void Store64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Per-string arrays: on the stack for the strings requests carry.
template <typename T, size_t N>
struct Buffer {
  T local[N];
  T* p;
  explicit Buffer(int64_t n) : p(n <= static_cast<int64_t>(N) ? local : XallocArray<T>(static_cast<size_t>(n))) {}
  ~Buffer() {
    if (p != local) XallocFree(p);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

bool HasInk(const CharMetrics* m) {
  return m->rightSideBearing > m->leftSideBearing && int{m->ascent} + m->descent > 0;
}

}  // namespace

void sysSetGlyphMaskShortcut(bool on) { gShortcut = on; }
bool sysGlyphMaskShortcut() { return gShortcut; }

void sysFreeGlyphMaskCache() {
  for (FontStrips& f : gFonts) Drop(f);
}

bool sysGlyphMask(const FontRecord* font, int n, const CharMetrics* const* metrics, GlyphLocation* const* places,
                  const GlyphMaskArea& area, bool disjoint, uint8_t* bits, int64_t stride) {
  const GlyphStrips* gs = FontGlyphStrips(font);
  if (!gs) return false;
  const FontStrips* fs = StripsOf(gs);
  if (!fs) return false;
  const int64_t w = area.width, h = area.height;
  if (w <= 0 || h <= 0 || stride * 8 < w) return false;
  // The mask is put together in 64-bit words, the leftmost pixel in the
  // top bit, a column of words (one per row) after the other, so that a
  // glyph's rows go into consecutive words; then written out as rows.
  const int64_t words = (w + 63) / 64;
  if (words * 8 > stride + 7) return false;
  Buffer<uint64_t, 512> words64(words * h);
  if (!words64.p) return false;
  uint64_t* acc = words64.p;
  std::memset(acc, 0, static_cast<size_t>(words * h) * sizeof(uint64_t));
  // The strip the last inked glyph came from: the default glyph (no place)
  // is read from row 0 of it, or of strip 0, as the glyph blits do.
  int current = -1;
  int64_t pen = 0, inkEnd = 0;
  for (int i = 0; i < n; ++i) {
    const CharMetrics* m = metrics[i];
    pen += m->characterWidth;
    if (!HasInk(m)) continue;
    const GlyphLocation* place = places[i];
    const int strip = place ? place->strip : (current >= 0 ? current : 0);
    if (strip < 0 || strip >= fs->stripCount || !fs->strips[strip].handle) continue;
    current = strip;
    const StripCopy& c = fs->strips[strip];
    // The glyph's box in the mask.
    const int64_t dx = pen - m->characterWidth - area.left + m->leftSideBearing;
    int64_t dy = int64_t{area.top} - m->ascent;
    int64_t gw = int64_t{m->rightSideBearing} - m->leftSideBearing, gh = int64_t{m->ascent} + m->descent;
    // Ink the area does not hold (metrics that lie), or glyphs that cover
    // each other where each one's box is drawn whole: glyph by glyph then.
    if (dx < 0 || dy < 0 || dx + gw > w || dy + gh > h || (disjoint && dx < inkEnd)) return false;
    inkEnd = dx + gw;
    // Source pixels outside the strip are not transferred: they stay 0.
    int64_t sy = place ? place->row : 0;
    gw = std::min<int64_t>(gw, c.width);
    if (sy < 0) {
      dy -= sy;
      gh += sy;
      sy = 0;
    }
    gh = std::min<int64_t>(gh, c.height - sy);
    if (gh <= 0 || gw <= 0) continue;
    const int64_t srcWords = c.words;
    for (int64_t done = 0; done < gw; done += 64) {
      const int64_t take = std::min<int64_t>(64, gw - done);
      const uint64_t keep = take == 64 ? ~uint64_t{0} : ~(~uint64_t{0} >> take);
      const uint64_t* src = c.bits + sy * srcWords + done / 64;
      const int64_t at = dx + done;
      const int sh = static_cast<int>(at & 63);
      uint64_t* d0 = acc + (at >> 6) * h + dy;
      if (at + take > ((at >> 6) + 1) * 64) {
        // The glyph's columns reach into the next word.
        uint64_t* d1 = d0 + h;
        for (int64_t r = 0; r < gh; ++r) {
          const uint64_t v = src[r * srcWords] & keep;
          d0[r] |= v >> sh;
          d1[r] |= v << (64 - sh);
        }
      } else {
        for (int64_t r = 0; r < gh; ++r) d0[r] |= (src[r * srcWords] & keep) >> sh;
      }
    }
  }
  for (int64_t r = 0; r < h; ++r) {
    uint8_t* out = bits + r * stride;
    for (int64_t k = 0; k < words; ++k) Store64(out + 8 * k, acc[k * h + r]);
    if (stride > 8 * words) std::memset(out + 8 * words, 0, static_cast<size_t>(stride - 8 * words));
  }
  return true;
}
