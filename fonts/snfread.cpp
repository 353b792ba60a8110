// The SNF reader for the font images inside FON files: metrics and
// properties, no bitmaps (Windows draws those fonts). Every number is least
// significant byte first; the image's length bounds every read.
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"

namespace {

// The second version word sits at offset 76, so 76 + 2 = 78 bytes must be present before a field
// is read.
constexpr size_t kHeaderBytes = 78;
// Six 16-bit metric values fill bytes 0 to 11, and bit 0 of the word at offset 16 says whether the
// character exists. Ink records use the same stride.
constexpr size_t kCharBytes = 18;
// A 32-bit name offset, a 32-bit value and a 16-bit word that is nonzero when the value is itself
// a string offset.
constexpr size_t kPropBytes = 10;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a signed
// int.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads 12 bytes and trusts the caller to have checked that they are there. The casts restore the
// sign: 0xFFFE becomes -2.
void GetMetric(const uint8_t* p, CharMetrics* m) {
  m->leftSideBearing = static_cast<int16_t>(Get16(p));
  m->rightSideBearing = static_cast<int16_t>(Get16(p + 2));
  m->characterWidth = static_cast<int16_t>(Get16(p + 4));
  m->ascent = static_cast<int16_t>(Get16(p + 6));
  m->descent = static_cast<int16_t>(Get16(p + 8));
  m->attributes = Get16(p + 10);
}

// Offsets count from the start of the image and may be used once SnfReadHeader has returned
// FontOk. The cells run row by row, each row from firstCol to lastCol.
struct SnfLayout {
  uint16_t firstCol, lastCol, firstRow, lastRow, defaultCh;
  uint16_t nprops, stringSize;
  bool ink;
  size_t cells;
  size_t charsAt, propsAt, stringsAt, inkAt;
};

// The header, with every part of the image placed and checked against the
// length. FontBadName for a wrong version or an image that does not hold
// what its header says.
int SnfReadHeader(const uint8_t* image, size_t length, SnfLayout* l, FontInfo* info) {
  // The length test comes first, so a short image is refused before its version words are touched.
  if (length < kHeaderBytes || Get16(image) != 4 || Get16(image + 76) != 4) return FontBadName;
  l->firstCol = Get16(image + 18);
  l->lastCol = Get16(image + 20);
  l->firstRow = Get16(image + 22);
  l->lastRow = Get16(image + 24);
  l->nprops = Get16(image + 26);
  l->stringSize = Get16(image + 28);
  l->defaultCh = Get16(image + 30);
  uint16_t flags = Get16(image + 12);
  l->ink = flags & 0x8;
  // Both ranges are inclusive and end at 255 at most, which limits cells to 256 * 256 = 65536 and
  // keeps the sums below from overflowing.
  if (l->firstCol > l->lastCol || l->lastCol > 255 || l->firstRow > l->lastRow || l->lastRow > 255) return FontBadName;
  // Columns 32 to 126 in row 0 alone give 95 cells, so the properties start at 78 + 95 * 18 =
  // 1788.
  l->cells = (size_t(l->lastCol) - l->firstCol + 1) * (size_t(l->lastRow) - l->firstRow + 1);
  l->charsAt = kHeaderBytes;
  l->propsAt = l->charsAt + l->cells * kCharBytes;
  l->stringsAt = l->propsAt + size_t(l->nprops) * kPropBytes;
  l->inkAt = l->stringsAt + l->stringSize;
  // The ink part opens with two bounds records, minimum then maximum, followed by one record for
  // each cell.
  size_t end = l->inkAt + (l->ink ? (2 + l->cells) * kCharBytes : 0);
  if (end > length) return FontBadName;

  // Nothing is written to info until the checks have passed. The clearing also leaves nprops at 0
  // and the property pointers null until a caller fills them.
  std::memset(info, 0, sizeof *info);
  info->firstCol = l->firstCol;
  info->lastCol = l->lastCol;
  info->firstRow = l->firstRow;
  info->lastRow = l->lastRow;
  info->defaultCh = l->defaultCh;
  uint32_t f = FontInfoCachable;
  if (Get16(image + 2) & 1) f |= FontInfoAllExist;
  f |= static_cast<uint32_t>(Get16(image + 4) & 3) << FontInfoDrawDirectionShift;
  if (Get16(image + 6) & 1) f |= FontInfoNoOverlap;
  if (Get16(image + 8) & 1) f |= FontInfoConstantMetrics;
  if (Get16(image + 10) & 1) f |= FontInfoTerminal;
  if (flags & 0x2) f |= FontInfoConstantWidth;
  if (flags & 0x4) f |= FontInfoInkInside;
  if (flags & 0x8) f |= FontInfoInkMetrics;
  info->flags = f;
  info->maxOverlap = 0;
  info->fontDescent = static_cast<int16_t>(Get16(image + 32));
  info->fontAscent = static_cast<int16_t>(Get16(image + 34));
  GetMetric(image + 36, &info->minbounds);
  GetMetric(image + 54, &info->maxbounds);
  if (l->ink) {
    GetMetric(image + l->inkAt, &info->inkMinbounds);
    GetMetric(image + l->inkAt + kCharBytes, &info->inkMaxbounds);
  } else {
    // Without ink metrics the ink bounds take the character bounds, so they hold usable values
    // either way.
    info->inkMinbounds = info->minbounds;
    info->inkMaxbounds = info->maxbounds;
  }
  return FontOk;
}

// Names and string values become atoms; every offset must name a
// NUL-terminated string inside the string area.
int SnfReadProps(const uint8_t* image, const SnfLayout& l, FontProp* props, uint8_t* isString) {
  // The layout must come from a successful SnfReadHeader, and both arrays need room for nprops
  // entries. On failure the entries before the bad one stay filled, and the callers throw the
  // arrays away.
  const uint8_t* strings = image + l.stringsAt;
  auto atomAt = [&](uint32_t offset) -> Atom {
    // This test also keeps the subtraction in the next search from wrapping below zero.
    if (offset >= l.stringSize) return BAD_RESOURCE;
    const void* nul = std::memchr(strings + offset, 0, l.stringSize - offset);
    if (!nul) return BAD_RESOURCE;
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (strings + offset));
    return InternAtomByName(reinterpret_cast<const char*>(strings + offset), len, true);
  };
  for (uint16_t i = 0; i < l.nprops; ++i) {
    const uint8_t* p = image + l.propsAt + size_t(i) * kPropBytes;
    Atom name = atomAt(Get32(p));
    // A property must have a real atom as its name, while a string value that comes back as None
    // is accepted further down.
    if (name == BAD_RESOURCE || name == None) return FontBadName;
    props[i].name = name;
    isString[i] = Get16(p + 8) ? 1 : 0;
    if (isString[i]) {
      Atom v = atomAt(Get32(p + 4));
      if (v == BAD_RESOURCE) return FontBadName;
      props[i].value = static_cast<int32_t>(v);
    } else {
      props[i].value = static_cast<int32_t>(Get32(p + 4));
    }
  }
  return FontOk;
}

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16 and 17 gives 32.
size_t Align(size_t n) { return (n + 15) & ~size_t(15); }

// The strips come first, then the header, the block and the properties. The font's pointers are
// set after the last step that can fail, so a failure has just the block and the strips to undo.
int SnfReadFont(FontRecord* font, const uint8_t* image, size_t length, int bit, int byte, int glyph, int scan) {
  GlyphStrips* strips = NewGlyphStrips(font, GlyphStripsSnf);
  if (!strips) return FontNoMemory;
  SnfLayout l;
  int st = SnfReadHeader(image, length, &l, &font->info);
  if (st != FontOk) {
    FreeGlyphStrips(font);
    return st;
  }
  // One block: private, metrics, encoding, properties, string flags, ink.
  size_t at = Align(sizeof(BitmapFontPrivate));
  size_t metricsAt = at;
  at = Align(at + l.cells * sizeof(CharInfo));
  size_t encodingAt = at;
  at = Align(at + l.cells * sizeof(CharInfo*));
  size_t propsAt = at;
  at = Align(at + size_t(l.nprops) * sizeof(FontProp));
  size_t flagsAt = at;
  // The one-byte flags are rounded up to a multiple of four, so 5 properties take 8 bytes, before
  // the part is aligned like the others.
  at = Align(at + ((size_t(l.nprops) + 3) & ~size_t(3)));
  size_t inkAt = at;
  if (l.ink) at += l.cells * sizeof(CharMetrics);
  auto* block = static_cast<uint8_t*>(XallocZeroed(1, at));
  if (!block) {
    FreeGlyphStrips(font);
    return FontNoMemory;
  }
  auto* priv = reinterpret_cast<BitmapFontPrivate*>(block);
  auto* metrics = reinterpret_cast<CharInfo*>(block + metricsAt);
  auto* encoding = reinterpret_cast<CharInfo**>(block + encodingAt);
  auto* props = reinterpret_cast<FontProp*>(block + propsAt);
  auto* isString = block + flagsAt;
  auto* ink = l.ink ? reinterpret_cast<CharMetrics*>(block + inkAt) : nullptr;

  for (size_t i = 0; i < l.cells; ++i) {
    const uint8_t* rec = image + l.charsAt + i * kCharBytes;
    GetMetric(rec, &metrics[i].metrics);
    // A cell without a character keeps its metrics record but gets a null entry here, which is how
    // a lookup tells it is missing.
    encoding[i] = (Get16(rec + 16) & 1) ? &metrics[i] : nullptr;
  }
  st = SnfReadProps(image, l, props, isString);
  if (st != FontOk) {
    XallocFree(block);
    FreeGlyphStrips(font);
    return st;
  }
  if (ink)
    for (size_t i = 0; i < l.cells; ++i) GetMetric(image + l.inkAt + (2 + i) * kCharBytes, &ink[i]);

  FontInfo& info = font->info;
  info.nprops = l.nprops;
  info.props = props;
  info.isStringProp = isString;
  priv->version = 0;
  priv->numGlyphs = static_cast<int32_t>(l.cells);
  priv->numTables = 0;
  priv->metrics = metrics;
  priv->inkMetrics = ink;
  priv->bitmaps = nullptr;
  priv->encoding = encoding;
  // The high byte is the row and the low byte the column. With columns 32 to 126 in row 0, 0x0041
  // is column 65 and lands on cell 33.
  int r = l.defaultCh >> 8, c = l.defaultCh & 0xFF;
  // This points into the metrics and not through the encoding, so it is set even when the cell's
  // exist bit is clear. A code outside the ranges gives no default glyph.
  priv->defaultGlyph = (r >= l.firstRow && r <= l.lastRow && c >= l.firstCol && c <= l.lastCol)
                           ? &metrics[size_t(r - l.firstRow) * (l.lastCol - l.firstCol + 1) + (c - l.firstCol)]
                           : nullptr;
  font->readerPrivate = priv;
  font->bit = static_cast<uint8_t>(bit);
  font->byte = static_cast<uint8_t>(byte);
  font->glyph = static_cast<uint8_t>(glyph);
  font->scan = static_cast<uint8_t>(scan);
  font->lookupGlyphs = BitmapFontGetGlyphs;
  font->lookupMetrics = BitmapFontGetMetrics;
  font->unloadFont = SnfMemFontUnload;
  font->unloadGlyphs = nullptr;
  // The strips share the block's encoding array, so the block must live as long as glyphs are
  // looked up through them.
  strips->glyphs = encoding;
  strips->defaultGlyph = priv->defaultGlyph;
  return FontOk;
}

}  // namespace

int SnfMemLoadFont(FontRecord* font, const uint8_t* image, size_t length) {
  InitFontRecord(font);
  int st = SnfReadFont(font, image, length, 1, 0, 2, 1);
  if (st != FontOk) {
    LogPrintf("SnfMemLoadFont: the SNF image is refused");
    // The record itself stays with the caller. A null array goes with a maxPrivate of -1, so both
    // are reset together.
    XallocFree(font->privates);
    font->privates = nullptr;
    font->maxPrivate = -1;
  }
  return st;
}

int SnfMemLoadInfo(FontInfo* info, const uint8_t* image, size_t length) {
  SnfLayout l;
  int st = SnfReadHeader(image, length, &l, info);
  if (st != FontOk) return st;
  // Here the two arrays are allocations of their own, which the caller owns on success, unlike the
  // single block SnfReadFont makes.
  info->props = static_cast<FontProp*>(FontAllocZeroed(l.nprops, sizeof(FontProp)));
  info->isStringProp = static_cast<uint8_t*>(FontAllocZeroed(l.nprops, 1));
  if (!info->props || !info->isStringProp) st = FontNoMemory;
  if (st == FontOk) st = SnfReadProps(image, l, info->props, info->isStringProp);
  if (st != FontOk) {
    XallocFree(info->props);
    XallocFree(info->isStringProp);
    info->props = nullptr;
    info->isStringProp = nullptr;
    return st;
  }
  // The count is set last, so a failed load leaves it at 0 beside the null pointers.
  info->nprops = l.nprops;
  return FontOk;
}

void SnfMemFontUnload(FontRecord* font) {
  if (!font) return;
  // The private part lies at offset 0 of the block, so this pointer frees the metrics, encoding,
  // properties and ink as well. The font record itself goes too, at the end.
  XallocFree(font->readerPrivate);  // the one block holds everything but the strips
  font->readerPrivate = nullptr;
  FreeGlyphStrips(font);
  XallocFree(font->privates);
  XallocFree(font);
}
