// The FON writer: an X font without rows becomes a 16-bit Windows font
// resource file (an NE executable) with a FONTDIR, a FONT in the FNT raster
// format (version 2, or 3 when large) and the server's own "PCF", "LNAME"
// and "FNAME" resources, behind the program's "OLDEXE" stub.
//
// A glyph's byte columns are counted one way everywhere: (w + 7) / 8 for a
// width w = right - left bearing above 0, and one blank column when the
// bearings are equal or reversed. The column count, the character table's
// offsets and the bitmaps all use it, so they always agree.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "fonts/fonfile.h"
#include "fonts/glyphstrips.h"

namespace {

// Builds the whole font file in memory and writes it to the stream in one call. WriteFonFile calls
// BuildFon, which lets Gather measure the glyphs, work out the sizes and choose the FNT version,
// then fills an Out buffer for each resource and one for the NE header. The resource records are
// patched last, when the buffer lengths and so the file offsets are known. Gather has to run
// before anything reads FntVersion3Flag, as header length, table entries and offsets depend on it.
// The flag is shared, so two writes can't overlap.
constexpr size_t kStubBytes = 1024;
// A version 2 character table holds 16-bit offsets, so an FNT of 65535 bytes or more switches to
// version 3 with 32-bit ones.
constexpr uint64_t kVersion3Limit = 65535;
constexpr uint64_t kFntLimit = 262140;

// Set while a write runs: the FNT of this write is version 3.
bool FntVersion3Flag = false;

// Filled by Gather and only read after that. Nothing sets device after the initial zeroing, so
// deviceLength stays 0 and adds nothing to fntSize. fntSize is the length BuildFon writes before
// padding; a field added to the FNT has to be counted there too.
struct FonBuildInfo {
  uint16_t version;
  int32_t glyphCount;
  int32_t cells;
  int32_t ascent, descent, pixelHeight;
  int32_t maxWidth, avgWidth, minWidth;
  int64_t bitmapWidth;   // bytes: every glyph's columns and the blank one
  int64_t glyphColumns;
  int64_t tableSize;
  int64_t bitmapSize;
  int64_t fntSize;
  char device[32];
  int32_t deviceLength;
  char face[32];
  int32_t faceLength;  // with the NUL
  bool proportional;
  char copyright[60];
  char xname[256];
};

int64_t GlyphWidth(const CharInfo* g) {
  return static_cast<int64_t>(g->metrics.rightSideBearing) - g->metrics.leftSideBearing;
}
int64_t GlyphColumns(const CharInfo* g) {
  int64_t w = GlyphWidth(g);
  return w > 0 ? (w + 7) / 8 : 1;
}

// A growing output buffer from the allocator.
struct Out {
  // The destructor frees p, so an Out must not be copied: both copies would free the same block.
  uint8_t* p = nullptr;
  size_t n = 0, cap = 0;
  bool failed = false;
  ~Out() { XallocFree(p); }
  void Need(size_t more) {
    // Once an allocation is refused, failed stays set and later appends do nothing, so callers
    // append freely and test the flag once at the end. Capacity starts at 4096 and doubles: 5000
    // bytes into an empty buffer take 8192.
    if (failed || n + more <= cap) return;
    size_t c = cap ? cap : 4096;
    while (c < n + more) c *= 2;
    auto* q = static_cast<uint8_t*>(XallocResize(p, c));
    if (!q) {
      failed = true;
      return;
    }
    p = q;
    cap = c;
  }
  void Bytes(const void* d, size_t len) {
    Need(len);
    if (failed) return;
    std::memcpy(p + n, d, len);
    n += len;
  }
  void Zero(size_t len) {
    Need(len);
    if (failed) return;
    std::memset(p + n, 0, len);
    n += len;
  }
  void U8(unsigned v) {
    uint8_t b = static_cast<uint8_t>(v);
    Bytes(&b, 1);
  }
  void U16(unsigned v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // With n = 113 the remainder is 1 and 15 zeros follow; with n = 128 none do, because the outer
  // mask turns 16 into 0.
  void Pad16() { Zero((16 - (n & 15)) & 15); }
  void Put16At(size_t at, unsigned v) {
    // Overwrites bytes already written and doesn't grow the buffer, so the place has to be
    // reserved first, as BuildFon does with 100 zero bytes.
    if (failed || at + 2 > n) return;
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
  }
};

const char* PropertyString(const FontRecord* font, const char* name) {
  Atom a = InternAtomByName(name, std::strlen(name), true);
  for (int32_t i = 0; a && i < font->info.nprops; ++i)
    if (font->info.props[i].name == a && font->info.isStringProp && font->info.isStringProp[i])
      return AtomName(static_cast<Atom>(font->info.props[i].value));
  return nullptr;
}

void MakeFonFaceName(const char* module, bool proportional, char* face, int32_t* length) {
  char padded[9];
  std::memset(padded, ' ', 8);
  padded[8] = 0;
  // The module name is cut or padded to eight characters, then come P or F and the time in
  // seconds. "fixed" becomes "fixed", three spaces, F and the digits; ten digits make 19
  // characters, so the length is 20 with the NUL.
  size_t m = std::strlen(module);
  std::memcpy(padded, module, m < 8 ? m : 8);
  int n = std::snprintf(face, 32, "%s%c%llu", padded, proportional ? 'P' : 'F',
                        static_cast<unsigned long long>(std::time(nullptr)));
  *length = (n < 31 ? n : 31) + 1;
}

bool Gather(FontRecord* font, const char* module, FonBuildInfo* b) {
  std::memset(b, 0, sizeof *b);
  const FontInfo& info = font->info;
  GlyphStrips* s = FontGlyphStrips(font);
  if (!s || !s->glyphs || info.lastCol < info.firstCol) return false;
  b->version = 1;
  std::snprintf(b->xname, sizeof b->xname, "%s", module);
  if (const char* c = PropertyString(font, "COPYRIGHT")) std::snprintf(b->copyright, sizeof b->copyright, "%s", c);
  if (const char* x = PropertyString(font, "FONT")) std::snprintf(b->xname, sizeof b->xname, "%s", x);
  b->cells = info.lastCol - info.firstCol + 1;
  b->ascent = std::max<int32_t>(info.inkMaxbounds.ascent, info.fontAscent);
  b->descent = std::max<int32_t>(info.inkMaxbounds.descent, info.fontDescent);
  b->pixelHeight = b->ascent + b->descent;
  if (b->pixelHeight <= 0) return false;
  int64_t sum = 0;
  b->maxWidth = INT32_MIN;
  b->minWidth = INT32_MAX;
  for (int32_t c = 0; c < b->cells; ++c) {
    CharInfo* g = s->glyphs[c];
    if (!g) continue;
    int64_t w = GlyphWidth(g);
    ++b->glyphCount;
    sum += w;
    b->maxWidth = static_cast<int32_t>(std::max<int64_t>(b->maxWidth, w));
    b->minWidth = static_cast<int32_t>(std::min<int64_t>(b->minWidth, w));
    b->glyphColumns += GlyphColumns(g);
  }
  // No glyph, no average width.
  if (b->glyphCount == 0) return false;
  b->avgWidth = static_cast<int32_t>(sum / b->glyphCount);
  b->bitmapWidth = b->glyphColumns + 1;
  b->proportional = b->maxWidth != b->minWidth;
  MakeFonFaceName(module, b->proportional, b->face, &b->faceLength);
  b->bitmapSize = static_cast<int64_t>(b->pixelHeight) * b->bitmapWidth;
  // One entry for each cell and one for the blank glyph. For 96 one-column glyphs in 96 cells, 13
  // rows high, with a 20-byte face, the table is 4 * 97 = 388 bytes, the bitmaps are 13 * 97 =
  // 1261, and the FNT is 388 + 20 + 1261 + 118 = 1787.
  b->tableSize = 4ll * (b->cells + 1);
  b->fntSize = b->tableSize + b->faceLength + b->deviceLength + b->bitmapSize + 118;
  FntVersion3Flag = false;
  if (b->fntSize >= static_cast<int64_t>(kVersion3Limit)) {
    FntVersion3Flag = true;
    b->tableSize = 6ll * (b->cells + 1);
    b->fntSize = b->tableSize + b->faceLength + b->deviceLength + b->bitmapSize + 148;
  }
  return b->fntSize < static_cast<int64_t>(kFntLimit);
}

// Bytes 0 to 117 (and 118 to 147 for version 3) of the FNT header.
void WriteFntHeader(Out& o, const FontRecord* font, const FonBuildInfo& b, bool full) {
  const FontInfo& info = font->info;
  const int64_t header = FntVersion3Flag ? 148 : 118;
  o.U16(FntVersion3Flag ? 0x300 : 0x200);
  o.U32(static_cast<uint32_t>(b.fntSize));
  o.Bytes(b.copyright, 60);  // 59 characters at most, zero-filled
  o.U16(0);   // raster
  o.U16(10);  // points
  o.U16(30);
  o.U16(30);
  o.U16(static_cast<unsigned>(b.ascent));
  o.Zero(7);
  o.U16(400);
  o.U8(44);
  o.U16(b.proportional ? 0 : static_cast<unsigned>(b.maxWidth));
  o.U16(static_cast<unsigned>(b.pixelHeight));
  o.U8(b.proportional ? 1 : 0);
  o.U16(static_cast<unsigned>(b.avgWidth));
  o.U16(static_cast<unsigned>(b.maxWidth));
  o.U8(info.firstCol & 0xFF);
  o.U8(info.lastCol & 0xFF);
  // Stored relative to the first character: 63 in a font that starts at 32 gives 31. A default
  // outside the range becomes 0, the first character.
  unsigned def = info.defaultCh >= info.firstCol && info.defaultCh <= info.lastCol ? info.defaultCh - info.firstCol : 0;
  o.U8(def);
  o.U8(0);
  o.U16(static_cast<unsigned>(b.bitmapWidth));
  o.U32(0);
  o.U32(static_cast<uint32_t>(header + b.tableSize + b.bitmapSize));
  o.U32(0);
  if (!full) return;  // the FONTDIR entry stops after byte 112
  o.U32(static_cast<uint32_t>(header + b.tableSize));
  o.U8(0);
  if (FntVersion3Flag) {
    o.U32(2);
    o.Zero(26);
  }
}

// One glyph's rows into its byte columns, from row (ascent - glyph ascent).
void WriteGlyphColumns(Out& o, const FontRecord* font, const CharInfo* g, const FonBuildInfo& b) {
  // Writes column by column, not row by row: the pixelHeight bytes of the leftmost eight pixels
  // come first, then those of the next eight. It has to put out exactly columns * pixelHeight
  // bytes, even for a glyph without bits, because BuildFon has advanced the table's offsets by
  // that much.
  int64_t columns = GlyphColumns(g);
  int64_t w = GlyphWidth(g);
  int64_t h = static_cast<int64_t>(g->metrics.ascent) + g->metrics.descent;
  int64_t top = static_cast<int64_t>(b.ascent) - g->metrics.ascent;
  int64_t srcRow = w > 0 ? GlyphRowBytes(w, font->glyph ? font->glyph : 2) : 0;
  for (int64_t c = 0; c < columns; ++c) {
    for (int64_t y = 0; y < b.pixelHeight; ++y) {
      uint8_t v = 0;
      int64_t gy = y - top;
      if (g->bits && w > 0 && srcRow > 0 && gy >= 0 && gy < h && c < srcRow) {
        v = g->bits[gy * srcRow + c];
        if (!font->bit) {  // least significant bit first
          uint8_t r = 0;
          for (int k = 0; k < 8; ++k)
            if (v & (1 << k)) r |= static_cast<uint8_t>(0x80 >> k);
          v = r;
        }
        int64_t lastBits = w - c * 8;
        // Clears the bits to the right of the glyph in its last byte. For w = 13, column 1 has 5
        // bits left and the mask is 0xF8.
        if (lastBits < 8) v &= static_cast<uint8_t>(0xFF << (8 - lastBits));
      }
      o.U8(v);
    }
  }
}

bool BuildFon(FontRecord* font, const char* module, const uint8_t* templ, size_t templLength, Out& file) {
  if (font->info.firstRow != 0 || font->info.lastRow != 0) return false;
  if (!templ || templLength < kStubBytes) return false;
  FonBuildInfo b;
  if (!Gather(font, module, &b)) return false;
  GlyphStrips* s = FontGlyphStrips(font);
  const int64_t header = FntVersion3Flag ? 148 : 118;

  Out fontdir, fnt, lname, fname;
  fontdir.U16(1);
  fontdir.U16(b.version);
  WriteFntHeader(fontdir, font, b, false);
  fontdir.U8(0);  // no device name
  fontdir.Bytes(b.face, static_cast<size_t>(b.faceLength));
  fontdir.Pad16();

  WriteFntHeader(fnt, font, b, true);
  int64_t offset = header + b.tableSize;
  for (int32_t c = 0; c < b.cells; ++c) {
    CharInfo* g = s->glyphs[c];
    int64_t w = g ? GlyphWidth(g) : 0;
    // An empty cell and a glyph without width both get width 0, but the empty cell has no bitmap
    // and shares the offset of whatever follows, while the glyph still takes one blank column.
    fnt.U16(static_cast<unsigned>(w > 0 ? w : 0));
    if (FntVersion3Flag)
      fnt.U32(static_cast<uint32_t>(offset));
    else
      fnt.U16(static_cast<unsigned>(offset));
    if (g) offset += GlyphColumns(g) * b.pixelHeight;
  }
  fnt.U16(8);
  if (FntVersion3Flag)
    fnt.U32(static_cast<uint32_t>(offset));
  else
    fnt.U16(static_cast<unsigned>(offset));
  for (int32_t c = 0; c < b.cells; ++c)
    if (CharInfo* g = s->glyphs[c]) WriteGlyphColumns(fnt, font, g, b);
  fnt.Zero(static_cast<size_t>(b.pixelHeight));  // the blank glyph
  fnt.Bytes(b.face, static_cast<size_t>(b.faceLength));
  fnt.Pad16();

  lname.Bytes(b.xname, std::strlen(b.xname) + 1);
  lname.Pad16();
  fname.Bytes(b.face, static_cast<size_t>(b.faceLength));
  fname.Pad16();
  if (fontdir.failed || fnt.failed || lname.failed || fname.failed) return false;

  // The module name: the face upper-cased up to its first space, 8 at most.
  char moduleName[9] = {};
  size_t m = 0;
  while (m < 8 && b.face[m] && b.face[m] != ' ') {
    char ch = b.face[m];
    moduleName[m++] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
  }
  char nonResident[64];
  int k = std::snprintf(nonResident, sizeof nonResident, "FONTRES 133, 96, 72 : %s", moduleName);

  Out ne;
  const size_t neStart = kStubBytes;
  // Offsets in this header count from the NE signature: the resource table starts at 64, the
  // resident names at 192, the entry table at 196 + m and the nonresident names at 198 + m.
  // Changing the length of a piece means changing these numbers.
  ne.Bytes("NE", 2);
  ne.U8(5);
  ne.U8(1);
  ne.U16(static_cast<unsigned>(196 + m));
  ne.U16(2);
  ne.U32(0);
  ne.U16(0x8000);
  ne.U16(0);
  ne.Zero(16);
  ne.U16(static_cast<unsigned>(k + 4));
  ne.U16(64);
  ne.U16(64);
  ne.U16(192);
  ne.U16(static_cast<unsigned>(196 + m));
  ne.U16(static_cast<unsigned>(196 + m));
  ne.U32(static_cast<uint32_t>(neStart + 198 + m));
  ne.U16(0);
  ne.U16(9);
  ne.U16(0);
  ne.U8(2);
  ne.Zero(7);
  ne.U16(FntVersion3Flag ? 0x300 : 0x200);
  ne.U16(4);  // resource offsets and lengths in 16-byte units
  size_t records = ne.n;
  ne.Zero(100);
  ne.U16(0);
  // The literals are split so that a hex escape doesn't swallow the letter after it. These 24
  // bytes start at 64 + 2 + 100 + 2 = 168 and have to end at 192, so the closing NUL is left out.
  const char kNames[] = "\x07" "FONTDIR" "\x03" "PCF" "\x05" "LNAME" "\x05" "FNAME";
  ne.Bytes(kNames, sizeof kNames - 1);
  ne.U8(static_cast<unsigned>(m));
  ne.Bytes(moduleName, m);
  ne.U16(0);
  ne.U8(0);
  ne.U16(0);  // entry table
  ne.U8(static_cast<unsigned>(k));
  ne.Bytes(nonResident, static_cast<size_t>(k));
  ne.U16(0);
  ne.U8(0);
  ne.Zero((16 - ((neStart + ne.n) & 15)) & 15);
  if (ne.failed) return false;

  const uint64_t fontdirAt = neStart + ne.n;
  const uint64_t fntAt = fontdirAt + fontdir.n;
  const uint64_t lnameAt = fntAt + fnt.n;
  const uint64_t fnameAt = lnameAt + lname.n;
  if ((fnameAt + fname.n) >> 4 > 0xFFFF) return false;
  // A type or id with the top bit set is a number; without it, it is the offset of a name from the
  // resource table at 64. The length byte of FONTDIR lies at 168 - 64 = 104, that of PCF at 112,
  // LNAME at 116 and FNAME at 122.
  struct Rec {
    unsigned type, id;
    uint64_t at, length;
  } recs[5] = {
      {0x8007, 104, fontdirAt, fontdir.n},
      {0x8008, 0x8001, fntAt, fnt.n},
      {112, 0x8002, lnameAt, 0},  // the image is never written
      {116, 0x8003, lnameAt, lname.n},
      {122, 0x8004, fnameAt, fname.n},
  };
  for (int i = 0; i < 5; ++i) {
    size_t at = records + 20 * static_cast<size_t>(i);
    ne.Put16At(at, recs[i].type);
    ne.Put16At(at + 2, 1);
    ne.Put16At(at + 8, static_cast<unsigned>(recs[i].at >> 4));
    ne.Put16At(at + 10, static_cast<unsigned>(recs[i].length >> 4));
    ne.Put16At(at + 12, 0x30);
    ne.Put16At(at + 14, recs[i].id);
  }
  file.Bytes(templ, kStubBytes);
  file.Bytes(ne.p, ne.n);
  file.Bytes(fontdir.p, fontdir.n);
  file.Bytes(fnt.p, fnt.n);
  file.Bytes(lname.p, lname.n);
  file.Bytes(fname.p, fname.n);
  return !file.failed;
}

}  // namespace

int WriteFonFile(FontRecord* font, FILE* stream, const char* moduleName, const uint8_t* templ, size_t templLength) {
  if (!font || !stream || !moduleName) return 0;
  Out file;
  bool ok = BuildFon(font, moduleName, templ, templLength, file);
  FntVersion3Flag = false;
  if (!ok) return 0;
  // Reached only with a complete file, so a failed build leaves the stream untouched. A short
  // write also returns 0, but part of the file may be out by then.
  if (std::fwrite(file.p, 1, file.n, stream) != file.n) return 0;
  return FontOk;
}
