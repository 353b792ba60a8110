// The PCF reader: whole files (glyph bitmaps converted to the format asked
// for) and the images inside FON files (metrics and properties only). Every
// count and offset is checked against the bytes there are; a table that
// lies before what was already read is refused, as are unknown formats.
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"

namespace {

// Decodes PCF font data by walking its tables through a bounded cursor, and builds either a whole
// font record or only its information. The directory is read first; each later read seeks its
// table by type, decodes it, and moves the shared source position forward. Because that position
// cannot go back, the calls must follow the order in which tables are expected to lie: properties,
// accelerators, metrics, bitmaps, ink metrics, encodings, BDF accelerators. Metrics must also come
// before bitmaps and encodings for a font, since both are checked against the glyph count. The
// functions at the end choose the byte order and whether bitmaps are wanted.
constexpr uint32_t kProperties = 1;
constexpr uint32_t kAccelerators = 2;
constexpr uint32_t kMetrics = 4;
constexpr uint32_t kBitmaps = 8;
constexpr uint32_t kInkMetrics = 16;
constexpr uint32_t kEncodings = 32;
constexpr uint32_t kBdfAccelerators = 256;

constexpr uint32_t kFormatMask = 0xFFFFFF00u;
constexpr uint32_t kDefaultFormat = 0;
constexpr uint32_t kCompressed = 0x100;  // metrics: compressed; accelerators: ink bounds
// The directory reader and PcfFileExtent share this limit, so a file refused by one for its table
// count is refused by the other too.
constexpr size_t kMaxTables = 1024;
// Several glyphs may name the same bitmap offset, so the repadded total is not bounded by the
// file's size. This limit bounds it, and also keeps every new offset within 32 bits.
constexpr int64_t kMaxGlyphBytes = 256ll << 20;

struct PcfTable {
  uint32_t type, format, size, offset;
};

// A bounded cursor: reading past its end clears ok and yields zeros.
struct Cursor {
  const uint8_t* data;
  size_t pos;
  size_t end;
  bool msb;
  // Once cleared it stays cleared, so a run of reads can be checked once at its end.
  bool ok = true;

  // The test subtracts instead of adding n to pos, which could wrap for a huge n. The subtraction
  // itself cannot wrap, because pos only moves after a successful check and so never passes end.
  bool Need(size_t n) {
    if (!ok || end - pos < n) {
      ok = false;
      return false;
    }
    return true;
  }
  size_t Left() const { return end - pos; }
  uint8_t U8() { return Need(1) ? data[pos++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    const uint8_t* p = data + pos;
    pos += 2;
    return msb ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    const uint8_t* p = data + pos;
    pos += 4;
    // The bytes are widened to unsigned before shifting: a byte of 128 or more shifted left by 24
    // would not fit a signed int.
    return msb ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  int32_t S32() { return static_cast<int32_t>(U32()); }
  // Returns a pointer into the source bytes, not a copy, so the result is good only while those
  // bytes live.
  const uint8_t* Bytes(size_t n) {
    if (!Need(n)) return nullptr;
    const uint8_t* p = data + pos;
    pos += n;
    return p;
  }
};

// Limits a 32-bit value to the 16-bit range instead of letting it wrap: 40000 becomes 32767.
int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

struct PcfSource {
  const uint8_t* data;
  size_t length;
  size_t pos;    // how far the file has been read; tables before it are refused
  bool lsbOnly;  // images in FON files: least significant byte first throughout
  // Allocated by ReadTableDirectory and freed by the two functions that create a PcfSource, on
  // success and failure alike.
  PcfTable* tables;
  uint32_t count;

  // When a type is listed twice, the first entry is used.
  const PcfTable* Find(uint32_t type) const {
    for (uint32_t i = 0; i < count; ++i)
      if (tables[i].type == type) return &tables[i];
    return nullptr;
  }

  // A cursor over the table's body, just after its format word.
  bool Seek(uint32_t type, Cursor* cur, uint32_t* format) {
    const PcfTable* t = Find(type);
    if (!t) return false;
    // The check against length must precede the end calculation, which subtracts the offset from
    // the length.
    if (t->offset < pos || t->offset > length) return false;
    // The size a writer gives the last table may count padding that the
    // file does not hold: the table ends at the file's end at the latest.
    size_t end = t->size > length - t->offset ? length : static_cast<size_t>(t->offset) + t->size;
    Cursor c{data, t->offset, end, false};
    uint32_t f = c.U32();  // the format word itself is always least significant byte first
    // The format word is stored both in the directory and at the table's start; the two must
    // agree.
    if (!c.ok || f != t->format) return false;
    // The mask drops the low eight bits, which hold byte order, bit order, padding and scan unit.
    // What remains must be one of the two known layouts; each reader then narrows the choice if it
    // takes only one.
    if ((f & kFormatMask) != kDefaultFormat && (f & kFormatMask) != kCompressed) return false;
    c.msb = !lsbOnly && (f & 4);
    *cur = c;
    *format = f;
    // The source position is left alone here. It moves only when the reader calls Done after
    // decoding the table.
    return true;
  }
  // The position becomes the point where decoding stopped, not the table's stated end, so an
  // oversized size field does not block the next table.
  void Done(const Cursor& c) { pos = c.pos; }
};

bool ReadTableDirectory(PcfSource* src) {
  Cursor c{src->data, 0, src->length, false};
  if (c.U32() != PcfFileVersion) return false;
  uint32_t count = c.U32();
  // Each directory entry takes 16 bytes, so the count is held to what the remaining bytes can
  // contain before anything is allocated for it.
  if (!c.ok || count > kMaxTables || count > c.Left() / 16) return false;
  src->tables = static_cast<PcfTable*>(FontAllocZeroed(count, sizeof(PcfTable)));
  if (!src->tables) return false;
  src->count = count;
  for (uint32_t i = 0; i < count; ++i) {
    src->tables[i].type = c.U32();
    src->tables[i].format = c.U32();
    src->tables[i].size = c.U32();
    src->tables[i].offset = c.U32();
  }
  // Starting just past the directory makes Seek refuse any table that overlaps it.
  src->pos = c.pos;
  return c.ok;
}

// The compressed form takes 5 bytes and has no attributes; the full form takes 12. A compressed
// byte is offset by 128, so 128 means 0 and 126 means -2. A failed read still fills the metric,
// with -128 in the compressed form, so callers must look at the cursor's ok.
void ReadMetric(Cursor& c, CharMetrics* m, bool compressed) {
  if (compressed) {
    m->leftSideBearing = static_cast<int16_t>(c.U8() - 128);
    m->rightSideBearing = static_cast<int16_t>(c.U8() - 128);
    m->characterWidth = static_cast<int16_t>(c.U8() - 128);
    m->ascent = static_cast<int16_t>(c.U8() - 128);
    m->descent = static_cast<int16_t>(c.U8() - 128);
    m->attributes = 0;
  } else {
    m->leftSideBearing = c.S16();
    m->rightSideBearing = c.S16();
    m->characterWidth = c.S16();
    m->ascent = c.S16();
    m->descent = c.S16();
    m->attributes = c.U16();
  }
}

// A NUL-terminated string of the string area, or null.
const char* StringAt(const uint8_t* strings, uint32_t size, uint32_t offset, size_t* len) {
  // An offset equal to size is refused too, so at least one byte is left to search for the
  // terminator.
  if (offset >= size) return nullptr;
  const void* nul = std::memchr(strings + offset, 0, size - offset);
  if (!nul) return nullptr;
  *len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (strings + offset));
  return reinterpret_cast<const char*>(strings + offset);
}

bool ReadProperties(PcfSource* src, FontInfo* info) {
  Cursor c{};
  uint32_t format;
  if (!src->Seek(kProperties, &c, &format) || (format & kFormatMask) != kDefaultFormat) return false;
  int32_t n = c.S32();
  // An entry is 9 bytes in the file: 4 for the name, 1 for the flag and 4 for the value. The
  // struct below may be padded to more, which is why entries are read field by field.
  if (!c.ok || n < 0 || static_cast<size_t>(n) > c.Left() / 9) return false;
  struct Raw {
    uint32_t name;
    uint8_t isString;
    uint32_t value;
  };
  // The strings lie after all the entries, so the raw offsets are kept here until the string area
  // is reached.
  auto* raw = static_cast<Raw*>(FontAllocZeroed(static_cast<size_t>(n), sizeof(Raw)));
  if (!raw) return false;
  for (int32_t i = 0; i < n; ++i) {
    raw[i].name = c.U32();
    raw[i].isString = c.U8();
    raw[i].value = c.U32();
  }
  // Padding brings the 9-byte entries back to a multiple of four: 3 entries take 27 bytes and are
  // followed by 1 byte, 5 entries take 45 and are followed by 3.
  if (n & 3) c.Bytes(static_cast<size_t>(4 - (n & 3)));
  uint32_t size = c.U32();
  const uint8_t* strings = c.ok ? c.Bytes(size) : nullptr;
  bool ok = c.ok && strings;
  if (ok) {
    // Both arrays go straight into info, so after a failure further down they are still there for
    // the caller to release.
    info->props = static_cast<FontProp*>(FontAllocZeroed(static_cast<size_t>(n), sizeof(FontProp)));
    info->isStringProp = static_cast<uint8_t*>(FontAllocZeroed(static_cast<size_t>(n), 1));
    ok = info->props && info->isStringProp;
  }
  for (int32_t i = 0; ok && i < n; ++i) {
    size_t len;
    const char* name = StringAt(strings, size, raw[i].name, &len);
    if (!name) {
      ok = false;
      break;
    }
    Atom a = InternAtomByName(name, len, true);
    if (a == None || a == BAD_RESOURCE) {
      ok = false;
      break;
    }
    info->props[i].name = a;
    info->isStringProp[i] = raw[i].isString ? 1 : 0;
    if (raw[i].isString) {
      const char* value = StringAt(strings, size, raw[i].value, &len);
      // A missing value string is turned into BAD_RESOURCE, so the one test below covers both a
      // bad offset and a failed intern.
      Atom v = value ? InternAtomByName(value, len, true) : BAD_RESOURCE;
      if (v == BAD_RESOURCE) {
        ok = false;
        break;
      }
      info->props[i].value = static_cast<int32_t>(v);
    } else {
      info->props[i].value = static_cast<int32_t>(raw[i].value);
    }
  }
  XallocFree(raw);
  if (!ok) return false;
  // The count is set only when every property has been converted; a failed read never announces
  // partly filled arrays.
  info->nprops = n;
  src->Done(c);
  return true;
}

// Serves both the ordinary and the BDF accelerator table, which share one layout: eight flag
// bytes, three 32-bit numbers, then the bounds in full metric form, whatever the format says.
bool ReadAccelerators(PcfSource* src, uint32_t type, FontInfo* info) {
  Cursor c{};
  uint32_t format;
  if (!src->Seek(type, &c, &format)) return false;
  uint8_t b[8];
  for (auto& x : b) x = c.U8();
  int32_t ascent = c.S32(), descent = c.S32(), overlap = c.S32();
  ReadMetric(c, &info->minbounds, false);
  ReadMetric(c, &info->maxbounds, false);
  if (format & kCompressed) {
    ReadMetric(c, &info->inkMinbounds, false);
    ReadMetric(c, &info->inkMaxbounds, false);
  } else {
    // Without ink bounds of their own, the ink fields repeat the ordinary bounds, so they are
    // filled either way.
    info->inkMinbounds = info->minbounds;
    info->inkMaxbounds = info->maxbounds;
  }
  if (!c.ok) return false;
  // Only the flags this table decides are cleared. FontInfoAllExist must survive, because
  // ReadEncodings sets it before the BDF accelerators are read.
  uint32_t f = info->flags & ~(FontInfoNoOverlap | FontInfoConstantMetrics | FontInfoTerminal |
                               FontInfoConstantWidth | FontInfoInkInside | FontInfoInkMetrics |
                               FontInfoDrawDirectionMask | FontInfoAnamorphic);
  if (b[0]) f |= FontInfoNoOverlap;
  if (b[1]) f |= FontInfoConstantMetrics;
  if (b[2]) f |= FontInfoTerminal;
  if (b[3]) f |= FontInfoConstantWidth;
  if (b[4]) f |= FontInfoInkInside;
  if (b[5]) f |= FontInfoInkMetrics;
  // Only the low two bits of the direction byte are used, so a stray value cannot spill into
  // neighbouring flags.
  f |= static_cast<uint32_t>(b[6] & 3) << FontInfoDrawDirectionShift;
  f |= FontInfoCachable;
  info->flags = f;
  // The file stores these as 32-bit numbers, while the font information is filled with 16-bit
  // ones.
  info->fontAscent = Clamp16(ascent);
  info->fontDescent = Clamp16(descent);
  info->maxOverlap = Clamp16(overlap);
  src->Done(c);
  return true;
}

bool ReadMetricsTable(PcfSource* src, uint32_t type, CharMetrics** out, int32_t* count) {
  Cursor c{};
  uint32_t format;
  if (!src->Seek(type, &c, &format)) return false;
  bool compressed = (format & kFormatMask) == kCompressed;
  // The compressed layout has a 16-bit count, the full one a signed 32-bit count that may be
  // negative and is then refused.
  int64_t n = compressed ? c.U16() : c.S32();
  if (!c.ok || n < 0 || static_cast<uint64_t>(n) > c.Left() / (compressed ? 5 : 12)) return false;
  auto* m = static_cast<CharMetrics*>(FontAllocZeroed(static_cast<size_t>(n), sizeof(CharMetrics)));
  if (!m) return false;
  for (int64_t i = 0; i < n; ++i) ReadMetric(c, &m[i], compressed);
  if (!c.ok) {
    XallocFree(m);
    return false;
  }
  *out = m;
  *count = static_cast<int32_t>(n);
  src->Done(c);
  return true;
}

// The glyph bitmaps, converted to the requested bit and byte order and
// padding; every glyph's rows must lie inside the area.
bool ReadBitmaps(PcfSource* src, BitmapFontPrivate* priv, int bit, int byte, int glyph, int scan) {
  Cursor c{};
  uint32_t format;
  if (!src->Seek(kBitmaps, &c, &format) || (format & kFormatMask) != kDefaultFormat) return false;
  int32_t n = c.S32();
  // Offsets are matched to glyphs by index, so the count must equal that of the metrics table,
  // which has to be read before this one.
  if (!c.ok || n != priv->numGlyphs || static_cast<uint64_t>(n) > c.Left() / 4) return false;
  auto* offsets = static_cast<uint32_t*>(FontAllocZeroed(static_cast<size_t>(n), sizeof(uint32_t)));
  if (!offsets) return false;
  for (int32_t i = 0; i < n; ++i) offsets[i] = c.U32();
  // The table gives the area's size for each of four row paddings; the low two bits of the format
  // tell which one applies to the bytes present.
  uint32_t sizes[4];
  for (auto& s : sizes) s = c.U32();
  const int tablePadIndex = static_cast<int>(format & 3);
  const uint32_t areaSize = sizes[tablePadIndex];
  const uint8_t* src8 = c.ok ? c.Bytes(areaSize) : nullptr;
  if (!src8) {
    XallocFree(offsets);
    return false;
  }
  auto* area = static_cast<uint8_t*>(FontAlloc(areaSize));
  if (!area) {
    XallocFree(offsets);
    return false;
  }
  // Bit and byte order are changed in place below, and the source bytes are const, so the work is
  // done on a copy.
  std::memcpy(area, src8, areaSize);
  src->Done(c);

  // For example, a format of 0x0E gives bit order 1, byte order 1, padding 4 (1 << 2) and scan
  // unit 1 (1 << 0).
  const int tableBit = (format & 8) ? 1 : 0;
  const int tableByte = (format & 4) ? 1 : 0;
  const int tablePad = 1 << tablePadIndex;
  const int tableScan = 1 << ((format >> 4) & 3);
  if (bit != tableBit) InvertBitOrder(area, areaSize);
  // Bytes are swapped only when bit and byte order agree on one side and differ on the other. The
  // unit is that of the side where they differ: from orders 1 and 0 with scan 4 to orders 1 and 1,
  // four-byte units are swapped. A unit of 1 needs no swap.
  if ((tableByte == tableBit) != (bit == byte)) {
    int unit = bit == byte ? tableScan : scan;
    if (unit == 2) SwapTwoByteUnits(area, areaSize);
    if (unit == 4) SwapFourByteUnits(area, areaSize);
  }

  // Gives the bytes a glyph takes at a padding, with its width and height. Bearings of -1 and 5
  // give width 6, ascent 7 and descent 2 give height 9, so rows of 4 bytes need 36. An empty or
  // negative box needs 0. The arithmetic is 64-bit because the 16-bit metrics can multiply to
  // large products.
  auto glyphBytes = [](const CharMetrics& m, int pad, int64_t* w, int64_t* h) -> int64_t {
    *w = static_cast<int64_t>(m.rightSideBearing) - m.leftSideBearing;
    *h = static_cast<int64_t>(m.ascent) + m.descent;
    if (*w <= 0 || *h <= 0) return 0;
    return GlyphRowBytes(*w, pad) * *h;
  };
  bool ok = true;
  uint8_t* bits = area;
  if (tablePad != glyph) {
    // A first pass adds up the sizes at the new padding, so that one block can hold all the
    // glyphs.
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
      int64_t w, h;
      total += glyphBytes(priv->metrics[i].metrics, glyph, &w, &h);
    }
    bits = total <= kMaxGlyphBytes ? static_cast<uint8_t*>(FontAlloc(static_cast<size_t>(total))) : nullptr;
    if (!bits) ok = false;
    int64_t at = 0;
    for (int32_t i = 0; ok && i < n; ++i) {
      int64_t w, h;
      // The source rows still have the table's padding, so the bounds check uses that and not the
      // requested one.
      int64_t need = glyphBytes(priv->metrics[i].metrics, tablePad, &w, &h);
      if (need == 0) {
        offsets[i] = 0;
        continue;
      }
      // The offset is compared first; otherwise the unsigned subtraction after it could wrap to a
      // large number and let the glyph through.
      if (offsets[i] > areaSize || need > static_cast<int64_t>(areaSize - offsets[i])) {
        ok = false;
        break;
      }
      RepadGlyphRows(area + offsets[i], bits + at, tablePad, glyph, static_cast<int>(w), static_cast<int>(h));
      // From here the entry holds the glyph's place in the new block instead of the old area; the
      // loop after the copy turns it into a pointer.
      offsets[i] = static_cast<uint32_t>(at);
      at += GlyphRowBytes(w, glyph) * h;
    }
    XallocFree(area);
    if (!ok) {
      XallocFree(bits);
      XallocFree(offsets);
      return false;
    }
    priv->bitmaps = bits;
    for (int32_t i = 0; i < n; ++i) {
      int64_t w, h;
      priv->metrics[i].bits = glyphBytes(priv->metrics[i].metrics, glyph, &w, &h) ? bits + offsets[i] : nullptr;
    }
  } else {
    // The area belongs to priv from here on, so a bad glyph below returns false without freeing
    // it.
    priv->bitmaps = area;
    for (int32_t i = 0; i < n; ++i) {
      int64_t w, h;
      int64_t need = glyphBytes(priv->metrics[i].metrics, glyph, &w, &h);
      if (need == 0) {
        priv->metrics[i].bits = nullptr;
        continue;
      }
      if (offsets[i] > areaSize || need > static_cast<int64_t>(areaSize - offsets[i])) {
        ok = false;
        break;
      }
      priv->metrics[i].bits = area + offsets[i];
    }
  }
  XallocFree(offsets);
  return ok;
}

// The character range, the default character, and (when metrics are
// given) the encoding array; all-exist is cleared by the first hole.
bool ReadEncodings(PcfSource* src, FontInfo* info, BitmapFontPrivate* priv) {
  Cursor c{};
  uint32_t format;
  if (!src->Seek(kEncodings, &c, &format) || (format & kFormatMask) != kDefaultFormat) return false;
  uint16_t firstCol = c.U16(), lastCol = c.U16(), firstRow = c.U16(), lastRow = c.U16(), def = c.U16();
  // Limiting rows and columns to 255 keeps the cell count at 65536 at most.
  if (!c.ok || firstCol > lastCol || lastCol > 255 || firstRow > lastRow || lastRow > 255) return false;
  // Columns 32 to 126 in the single row 0 make 95 cells, each a two-byte glyph index.
  size_t cells = (size_t(lastCol) - firstCol + 1) * (size_t(lastRow) - firstRow + 1);
  if (c.Left() / 2 < cells) return false;
  info->firstCol = firstCol;
  info->lastCol = lastCol;
  info->firstRow = firstRow;
  info->lastRow = lastRow;
  info->defaultCh = def;
  CharInfo** enc = nullptr;
  // Without priv only the ranges, the default character and the all-exist flag are wanted, so the
  // indices are scanned but no array is built.
  if (priv) {
    enc = static_cast<CharInfo**>(FontAllocZeroed(cells, sizeof(CharInfo*)));
    if (!enc) return false;
  }
  bool all = true;
  for (size_t i = 0; i < cells; ++i) {
    uint16_t idx = c.U16();
    // This index marks a character without a glyph; its entry stays null from the zeroed
    // allocation.
    if (idx == 0xFFFF) {
      all = false;
      continue;
    }
    if (priv) {
      if (idx >= priv->numGlyphs) {
        XallocFree(enc);
        return false;
      }
      // The array points into priv->metrics, which therefore must not be moved or freed while the
      // encoding is in use.
      enc[i] = &priv->metrics[idx];
    }
  }
  if (all)
    info->flags |= FontInfoAllExist;
  else
    info->flags &= ~FontInfoAllExist;
  if (priv) priv->encoding = enc;
  src->Done(c);
  return true;
}

// The high byte of the default character is its row, the low byte its column. With row 0 and
// columns 32 to 126, character 63 is at index 31. The result is null when the character is out of
// range or falls on a hole.
CharInfo* DefaultGlyphOf(const FontInfo& info, CharInfo** enc) {
  int r = info.defaultCh >> 8, col = info.defaultCh & 0xFF;
  if (!enc || r < info.firstRow || r > info.lastRow || col < info.firstCol || col > info.lastCol) return nullptr;
  int cols = info.lastCol - info.firstCol + 1;
  return enc[(r - info.firstRow) * cols + (col - info.firstCol)];
}

// `image`: a FON file's image, least significant byte first throughout;
// without `bitmaps` the glyphs' bitmaps are not read (their pointers stay
// null).
int PcfReadFont(FontRecord* font, const uint8_t* data, size_t length, int bit, int byte, int glyph, int scan,
                bool image, bool bitmaps) {
  GlyphStrips* strips = NewGlyphStrips(font, GlyphStripsBitmap);
  auto* priv = strips ? static_cast<BitmapFontPrivate*>(FontAllocZeroed(1, sizeof(BitmapFontPrivate))) : nullptr;
  if (!priv) {
    BitmapFontFreeParts(font);
    return FontNoMemory;
  }
  font->readerPrivate = priv;
  PcfSource src{data, length, 0, image, nullptr, 0};
  FontInfo* info = &font->info;
  CharMetrics* metrics = nullptr;
  int32_t count = 0;
  // Each step sets this before its read, so the log line after a failure names the table where
  // reading stopped.
  const char* stage = "directory";
  bool ok = ReadTableDirectory(&src);
  // When the BDF accelerators are present they replace the ordinary ones, and are read last, after
  // the encodings.
  const bool bdf = ok && src.Find(kBdfAccelerators) != nullptr;
  if (ok) ok = (stage = "properties", ReadProperties(&src, info));
  if (ok && !bdf) ok = (stage = "accelerators", ReadAccelerators(&src, kAccelerators, info));
  if (ok) ok = (stage = "metrics", ReadMetricsTable(&src, kMetrics, &metrics, &count));
  if (ok) {
    priv->metrics = static_cast<CharInfo*>(FontAllocZeroed(static_cast<size_t>(count), sizeof(CharInfo)));
    ok = priv->metrics != nullptr;
    for (int32_t i = 0; ok && i < count; ++i) priv->metrics[i].metrics = metrics[i];
    // ReadBitmaps and ReadEncodings check against this count, so it must be set before either
    // runs.
    priv->numGlyphs = count;
  }
  XallocFree(metrics);
  if (ok && bitmaps) ok = (stage = "bitmaps", ReadBitmaps(&src, priv, bit, byte, glyph, scan));
  // Ink metrics may be absent, but a table that is present must be readable and hold one entry for
  // each glyph.
  if (ok && src.Find(kInkMetrics)) {
    int32_t inkCount = 0;
    stage = "ink metrics";
    ok = ReadMetricsTable(&src, kInkMetrics, &priv->inkMetrics, &inkCount) && inkCount == count;
  }
  if (ok) ok = (stage = "encodings", ReadEncodings(&src, info, priv));
  if (ok && bdf) ok = (stage = "BDF accelerators", ReadAccelerators(&src, kBdfAccelerators, info));
  if (!ok) LogPrintf("PcfReadFont: the %s table is refused", stage);
  XallocFree(src.tables);
  if (!ok) {
    BitmapFontFreeParts(font);
    // Malformed data is reported with this same code as a failed allocation; callers cannot tell
    // the two apart.
    return FontNoMemory;
  }
  priv->version = PcfFileVersion;
  priv->numTables = static_cast<int32_t>(src.count);
  priv->defaultGlyph = DefaultGlyphOf(*info, priv->encoding);
  font->bit = static_cast<uint8_t>(bit);
  font->byte = static_cast<uint8_t>(byte);
  font->glyph = static_cast<uint8_t>(glyph);
  font->scan = static_cast<uint8_t>(scan);
  font->unloadGlyphs = nullptr;
  font->lookupGlyphs = BitmapFontGetGlyphs;
  font->lookupMetrics = BitmapFontGetMetrics;
  font->unloadFont = BitmapFontUnload;
  // The strips use the same encoding array as priv, not a copy, so it has to be released only
  // once.
  strips->glyphs = priv->encoding;
  strips->defaultGlyph = priv->defaultGlyph;
  return FontOk;
}

int PcfReadFontInfo(FontInfo* info, const uint8_t* data, size_t length, bool image) {
  PcfSource src{data, length, 0, image, nullptr, 0};
  // Clearing comes first, so the property pointers are null if reading fails before they are
  // allocated, and the flags start from zero.
  std::memset(info, 0, sizeof *info);
  bool ok = ReadTableDirectory(&src) && ReadProperties(&src, info);
  // After a failed directory read the count is still zero or covers allocated entries, so this
  // search is valid even then.
  const bool bdf = src.Find(kBdfAccelerators) != nullptr;
  // Metrics and bitmaps are simply passed over: a seek may jump forward to any later table.
  ok = ok && (bdf || ReadAccelerators(&src, kAccelerators, info));
  ok = ok && ReadEncodings(&src, info, nullptr);
  ok = ok && (!bdf || ReadAccelerators(&src, kBdfAccelerators, info));
  XallocFree(src.tables);
  if (!ok) {
    XallocFree(info->props);
    XallocFree(info->isStringProp);
    // The pointers are cleared after the release so that a caller cleaning up info does not free
    // them a second time.
    info->props = nullptr;
    info->isStringProp = nullptr;
    info->nprops = 0;
    return FontNoMemory;
  }
  return FontOk;
}

}  // namespace

int64_t PcfFileExtent(const uint8_t* head, size_t length) {
  Cursor c{head, 0, length, false};
  uint32_t magic = c.U32();
  // With fewer than four bytes the answer is 0 if they match the start of the signature, as the
  // two bytes 0x01 and 'f' do, and -1 otherwise.
  if (!c.ok) return length == 0 || (length < 4 && std::memcmp(head, "\x01" "fcp", length) == 0) ? 0 : -1;
  if (magic != PcfFileVersion) return -1;
  uint32_t count = c.U32();
  if (!c.ok) return 0;
  if (count > kMaxTables) return -1;
  // The header is 8 bytes and each entry 16, so two tables need 40 bytes before the extent can be
  // told.
  uint64_t directoryEnd = 8 + 16ull * count;
  if (length < directoryEnd) return 0;
  uint64_t extent = directoryEnd;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = c.U32(), format = c.U32(), size = c.U32(), offset = c.U32();
    (void)format;
    switch (type) {
      case kProperties: case kAccelerators: case kMetrics: case kBitmaps: case kInkMetrics: case kEncodings:
      case kBdfAccelerators:
        // The reader refuses a table inside the directory.
        if (offset < directoryEnd) return -1;
        // The sum is made in 64 bits, since a 32-bit offset plus size could wrap and give too
        // small an extent. The furthest end wins, whatever order the tables are listed in.
        if (uint64_t end = uint64_t{offset} + size; end > extent) extent = end;
        break;
      default: break;  // tables the reader skips need not be there
    }
  }
  return static_cast<int64_t>(extent);
}

// Failing to build the strips does not fail the load: the font is returned as usable and only the
// log tells of it.
int PcfFileLoadFont(FontRecord* font, const uint8_t* data, size_t length, int bit, int byte, int glyph, int scan) {
  int st = PcfReadFont(font, data, length, bit, byte, glyph, scan, false, true);
  if (st != FontOk) return st;
  if (BuildGlyphStrips(font) == FontOk)
    FontGlyphStrips(font)->stripGlyphs = BitmapFontStripGlyphs;
  else
    LogPrintf("PcfFileLoadFont: no glyph strips for the font; its text is not drawn");
  return st;
}

int PcfFileLoadMetrics(FontRecord* font, const uint8_t* data, size_t length) {
  int bit, byte, glyph, scan;
  // No bitmaps are converted here, but PcfReadFont still records a format in the font, so the
  // default one is passed.
  DefaultGlyphFormat(&bit, &byte, &glyph, &scan);
  return PcfReadFont(font, data, length, bit, byte, glyph, scan, false, false);
}

int PcfFileLoadInfo(FontInfo* info, const uint8_t* data, size_t length) {
  return PcfReadFontInfo(info, data, length, false);
}

int PcfMemLoadFont(FontRecord* font, const uint8_t* image, size_t length) {
  InitFontRecord(font);
  // The format numbers are only recorded in the font, because the last argument turns bitmap
  // reading off.
  return PcfReadFont(font, image, length, 1, 0, 2, 1, true, false);
}

int PcfMemLoadInfo(FontInfo* info, const uint8_t* image, size_t length) {
  return PcfReadFontInfo(info, image, length, true);
}
