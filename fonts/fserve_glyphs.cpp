// Glyphs of font-server fonts: the metrics of QueryXExtents16, the bitmaps
// of QueryXBitmaps16 (all at open, or range by range as text needs them),
// the lookups the core and the device layer use, and the font's unload.
#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/fonfile.h"
#include "fonts/fserve.h"
#include "fonts/glyphstrips.h"

// A cell's bits pointer doubles as its load state. GlyphNotLoaded means the bitmap is still to be
// fetched, GlyphRequested means a load has claimed the cell, null means there is nothing to draw,
// and another value is a bitmap the cell owns. BuildRanges claims cells, FSReadGlyphsReply settles
// them, and FSUnmarkRequested gives claims back when a request is not sent. Code that reads pixels
// must first rule out the first two states with Pending.
uint8_t FSGlyphNotLoadedMark;
uint8_t FSGlyphRequestedMark;
uint8_t FSGlyphEmptyMark;

namespace {

constexpr uint8_t kOpQueryXBitmaps16 = 20;
// More one-cell ranges than this are asked for as the whole font.
constexpr int32_t kMostRanges = 16000;

void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened to 32 bits before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The attributes are left out on purpose of the test: a cell with nothing but attributes set still
// counts as a character that does not exist.
bool AllZero(const CharMetrics& m) {
  return !m.leftSideBearing && !m.rightSideBearing && !m.characterWidth && !m.ascent && !m.descent;
}

FSFontRec* RecOf(const FontRecord* font) { return static_cast<FSFontRec*>(font->readerPrivate); }
FSFontData* DataOf(const FontRecord* font) { return static_cast<FSFontData*>(font->elementPrivate); }
FontServerConnection* ConnectionOf(const FontRecord* font) {
  FSFontData* fsd = DataOf(font);
  return fsd && fsd->element ? static_cast<FontServerConnection*>(fsd->element->privateData) : nullptr;
}

bool Pending(const uint8_t* bits) { return bits == GlyphNotLoaded || bits == GlyphRequested; }

// Calls f(cell) for every cell of a range that lies in the font.
template <typename F>
void ForEachRangeCell(const FontInfo& info, const FontCharRange& rg, F f) {
  // The range is clipped to the font, then cells are numbered row by row from the first row and
  // column. With row 0 and columns 32 to 126, a range over columns 0 to 255 gives cells 0 to 94. A
  // range wholly outside leaves a start above its end, so f is not called.
  const uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  uint32_t r0 = rg.minRow > info.firstRow ? rg.minRow : info.firstRow;
  uint32_t r1 = rg.maxRow < info.lastRow ? rg.maxRow : info.lastRow;
  uint32_t c0 = rg.minCol > info.firstCol ? rg.minCol : info.firstCol;
  uint32_t c1 = rg.maxCol < info.lastCol ? rg.maxCol : info.lastCol;
  for (uint32_t r = r0; r <= r1; ++r)
    for (uint32_t c = c0; c <= c1; ++c) f((r - info.firstRow) * cols + (c - info.firstCol));
}

// The cell of a character, or -1 outside the font.
int64_t CellOf(const FontInfo& info, const uint8_t* chars, uint32_t k, int encoding) {
  const int64_t cols = static_cast<int64_t>(info.lastCol) - info.firstCol + 1;
  const int64_t rows = static_cast<int64_t>(info.lastRow) - info.firstRow + 1;
  // One-byte text can only address row 0, so a font whose rows start higher has no cell for it.
  if (encoding == LinearOneByte || encoding == MatrixOneByte) {
    int64_t c = static_cast<int64_t>(chars[k]) - info.firstCol;
    return info.firstRow == 0 && c >= 0 && c < cols ? c : -1;
  }
  // Here the two bytes form one column number and rows play no part: bytes 1 and 4 are column 260,
  // less firstCol.
  if (encoding == LinearTwoByte) {
    int64_t c = ((static_cast<int64_t>(chars[2 * k]) << 8) | chars[2 * k + 1]) - info.firstCol;
    return c >= 0 && c < cols ? c : -1;
  }
  // Here the first byte is the row. With rows and columns starting at 0x21 and 94 columns, bytes
  // 0x24 0x22 give row 3, column 1, hence cell 3 * 94 + 1 = 283.
  if (encoding == MatrixTwoByte) {
    int64_t r = static_cast<int64_t>(chars[2 * k]) - info.firstRow;
    int64_t c = static_cast<int64_t>(chars[2 * k + 1]) - info.firstCol;
    return r >= 0 && r < rows && c >= 0 && c < cols ? r * cols + c : -1;
  }
  return -1;
}

// A glyph's bitmap from the answer's data: as large as its metrics say,
// whatever length the server gave.
uint8_t* CopyGlyph(const FontRecord* font, const CharMetrics& m, const uint8_t* data, uint64_t length, bool* failed) {
  int64_t w = static_cast<int64_t>(m.rightSideBearing) - m.leftSideBearing;
  int64_t h = static_cast<int64_t>(m.ascent) + m.descent;
  // Null with *failed untouched means a glyph without pixels; only a failed allocation sets
  // *failed, so callers must look at the flag and not at the pointer.
  if (length == 0 || w <= 0 || h <= 0) return nullptr;
  int64_t row = GlyphRowBytes(w, font->glyph ? font->glyph : 2);
  uint64_t need = static_cast<uint64_t>(row) * static_cast<uint64_t>(h);
  auto* bits = static_cast<uint8_t*>(FontAllocZeroed(need, 1));
  if (!bits) {
    *failed = true;
    return nullptr;
  }
  // The buffer is zeroed and sized by the metrics, so short data leaves the remaining rows blank
  // and surplus data is cut off.
  std::memcpy(bits, data, length < need ? length : need);
  return bits;
}

// The default glyph goes into the strips only while none exist, so that
// every strip starts with it.
void OfferDefaultGlyph(FontRecord* font) {
  GlyphStrips* s = FontGlyphStrips(font);
  FSFontRec* rec = RecOf(font);
  if (s && rec && rec->defaultGlyph && !Pending(rec->defaultGlyph->bits) && s->stripCount == 0)
    s->defaultGlyph = rec->defaultGlyph;
}

// Loads the whole font synchronously for callers that cannot be suspended. It repeats the same
// request as ServerClient, and while that is suspended it waits for the socket and dispatches one
// message per round, until the pending block is done and its status comes back. The guard bounds
// the rounds at 1048576.
int LoadAllGlyphs(FontRecord* font) {
  FontServerConnection* conn = ConnectionOf(font);
  FSFontData* fsd = DataOf(font);
  if (!conn) return FontGlyphsLost;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    int st = FSLoadGlyphRanges(ServerClient, font, 1, 0, 2, nullptr);
    if (st != FontSuspended) return st;
    bool ok = conn->socket >= 0 && MaskHas(FSReadMask, conn->socket);
    if (ok && !FSWaitReadable(conn)) {
      FSConnectionLost(conn);
      ok = false;
    }
    // Leaving early would strand the block queued for ServerClient, so FSClientGone is told before
    // the loss is reported.
    if (!ok || !FSDispatchOne(conn)) {
      FSClientGone(ServerClient, fsd->element);
      return FontGlyphsLost;
    }
  }
  return FontGlyphsLost;
}

// Marks the cells a load needs and gathers them as ranges. *waiting is set
// when a needed glyph is already on its way for someone else.
int BuildRanges(FontRecord* font, int rangeFlag, uint32_t count, int itemSize, const uint8_t* data,
                int32_t* rangeCount, FontCharRange** ranges, bool* waiting) {
  FontInfo& info = font->info;
  FSFontRec* rec = RecOf(font);
  *rangeCount = 0;
  *ranges = nullptr;
  *waiting = false;
  const uint32_t cells = FSFontCellCount(info);
  if (!rec || !rec->encoding || cells == 0) return FontOk;
  const uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  CharInfo* ci = rec->encoding;

  // The cells asked for, in order; a one-byte string on a font with rows
  // needs nothing.
  uint32_t* wanted = nullptr;
  // Cells are only gathered at first and marked in a later pass, so the states read while
  // gathering are those from before this call. The list may hold a cell twice.
  uint32_t nWanted = 0, capacity = 0;
  bool failed = false;
  auto want = [&](uint32_t cell) {
    if (failed || cell >= cells) return;
    if (nWanted == capacity) {
      uint32_t grow = capacity ? capacity * 2 : 64;
      auto* g = XallocResizeArray<uint32_t>(wanted, grow);
      if (!g) {
        failed = true;
        return;
      }
      wanted = g;
      capacity = grow;
    }
    wanted[nWanted++] = cell;
  };
  // The default glyph heads the list whatever text was asked for, since it stands in for
  // characters the font lacks. The subtraction gives its cell because defaultGlyph points into the
  // encoding array.
  if (rec->defaultGlyph && rec->defaultGlyph->bits == GlyphNotLoaded)
    want(static_cast<uint32_t>(rec->defaultGlyph - ci));
  if (rangeFlag) {
    // In range mode a count of zero means every cell of the font; otherwise data holds four bytes
    // per range: first row, first column, last row, last column.
    if (count == 0) {
      for (uint32_t c = 0; c < cells; ++c) want(c);
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        FontCharRange rg{data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]};
        ForEachRangeCell(info, rg, want);
      }
    }
  } else if (!(itemSize == 1 && info.firstRow > 0)) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t row = itemSize == 1 ? 0 : data[2 * i];
      uint32_t col = itemSize == 1 ? data[i] : data[2 * i + 1];
      if (row < info.firstRow || row > info.lastRow || col < info.firstCol || col > info.lastCol) continue;
      // The sixteen columns that share the character's high four bits come along.
      uint32_t first = col & 0xF0, last = first + 15;
      // Column 0x41 widens to 0x40 through 0x4F, then is cut to the font's columns, so one request
      // serves neighbouring characters likely to follow.
      if (first < info.firstCol) first = info.firstCol;
      if (last > info.lastCol) last = info.lastCol;
      uint32_t own = (row - info.firstRow) * cols + (col - info.firstCol);
      // Only the character's own cell decides about waiting or loading. Neighbours already on
      // their way do not hold the text up, and a character already loaded brings no neighbours
      // along.
      if (ci[own].bits == GlyphRequested) *waiting = true;
      if (ci[own].bits != GlyphNotLoaded) continue;
      for (uint32_t c = first; c <= last; ++c) want((row - info.firstRow) * cols + (c - info.firstCol));
    }
  }
  // This must run before the marking loop below: afterwards the cells claimed by this call would
  // look like cells another client is waiting for.
  if (rangeFlag) {
    for (uint32_t i = 0; i < nWanted; ++i)
      if (ci[wanted[i]].bits == GlyphRequested) *waiting = true;
  }
  if (failed) {
    XallocFree(wanted);
    return FontNoMemory;
  }
  int st = FontOk;
  for (uint32_t i = 0; i < nWanted && st == FontOk; ++i) {
    uint32_t cell = wanted[i];
    // This also drops duplicates, because the first occurrence has already turned the cell to
    // GlyphRequested.
    if (ci[cell].bits != GlyphNotLoaded) continue;
    // The cell number is split back into row and column: with 94 columns starting at 0x21, cell
    // 283 is row 3, column 1, which is the character 0x24 0x22.
    FontCharRange one{static_cast<uint8_t>(info.firstRow + cell / cols), static_cast<uint8_t>(info.firstCol + cell % cols),
                      static_cast<uint8_t>(info.firstRow + cell / cols), static_cast<uint8_t>(info.firstCol + cell % cols)};
    st = AddCharRange(&one, rangeCount, ranges, 0);
    if (st == FontOk) ci[cell].bits = GlyphRequested;
  }
  if (st != FontOk) {
    // The list went with the failure: the marks are undone cell by cell.
    for (uint32_t i = 0; i < nWanted; ++i)
      if (ci[wanted[i]].bits == GlyphRequested) ci[wanted[i]].bits = GlyphNotLoaded;
    *ranges = nullptr;
    *rangeCount = 0;
  }
  XallocFree(wanted);
  return st;
}

// Takes over ranges, whose cells are already marked. Until a block exists they are freed here;
// afterwards the block holds them. FontSuspended means the request is out and the block stays
// pending until the reply; on the other ways out the marks are taken back first.
int SendLoadGlyphs(FontServerConnection* conn, ClientRecord* client, FontRecord* font, int32_t rangeCount,
                   FontCharRange* ranges) {
  FSFontData* fsd = DataOf(font);
  FSBlockedRequest* req = FSNewBlock(conn, FSRequestLoadGlyphs, client);
  if (!req) {
    FSUnmarkRequested(font, rangeCount, ranges);
    XallocFree(ranges);
    return FontNoMemory;
  }
  req->data.load.font = font;
  req->data.load.ranges = ranges;
  req->data.load.rangeCount = rangeCount;
  // So many ranges go as one asking for the whole font.
  int32_t sent = rangeCount > kMostRanges ? 0 : rangeCount;
  // Four bytes go out per range after a 16-byte head. The length field is 16 bits wide and counts
  // 4-byte units: 16000 ranges make 64016 bytes, or 16004 units, which fits.
  uint64_t bytes = 16 + 4ull * static_cast<uint64_t>(sent);
  auto* q = static_cast<uint8_t*>(FontAllocZeroed(bytes, 1));
  if (!q) {
    FSUnmarkRequested(font, rangeCount, ranges);
    FSRemoveBlock(conn, req);
    return FontNoMemory;
  }
  q[0] = kOpQueryXBitmaps16;
  q[1] = 1;
  PutLE16(q + 2, static_cast<uint32_t>(bytes / 4));
  PutLE32(q + 4, fsd->fontId);
  PutLE32(q + 8, fsd->format);
  // The count is of characters, and a range is sent as two of them, its first and its last corner.
  PutLE32(q + 12, 2u * static_cast<uint32_t>(sent));
  // Servers before major version 2 take the column byte ahead of the row byte within each
  // character.
  const bool columnFirst = conn->majorVersion < 2;
  for (int32_t i = 0; i < sent; ++i) {
    uint8_t* p = q + 16 + 4 * i;
    p[0] = columnFirst ? ranges[i].minCol : ranges[i].minRow;
    p[1] = columnFirst ? ranges[i].minRow : ranges[i].minCol;
    p[2] = columnFirst ? ranges[i].maxCol : ranges[i].maxRow;
    p[3] = columnFirst ? ranges[i].maxRow : ranges[i].maxCol;
  }
  // The reply will now cover every cell, so the block's list must say the same, or
  // FSReadGlyphsReply would pair answers with the wrong cells. Entry 0 exists because this case
  // needs more than kMostRanges ranges.
  if (sent == 0) {
    const FontInfo& info = font->info;
    ranges[0] = {static_cast<uint8_t>(info.firstRow), static_cast<uint8_t>(info.firstCol),
                 static_cast<uint8_t>(info.lastRow), static_cast<uint8_t>(info.lastCol)};
    req->data.load.rangeCount = 1;
  }
  // The block must keep the number this request goes out under, so it is copied before
  // FSNextSequence moves on.
  req->sequence = conn->sequence;
  FSNextSequence(conn);
  bool ok = FSWrite(conn, q, bytes);
  XallocFree(q);
  if (!ok) {
    // The block's list is used rather than the arguments, since the count may have become 1 with a
    // range spanning the font.
    FSUnmarkRequested(font, req->data.load.rangeCount, req->data.load.ranges);
    FSRemoveBlock(conn, req);
    return FontOk;  // the connection is down: text is drawn with what there is
  }
  return FontSuspended;
}

}  // namespace

uint32_t FSFontCellCount(const FontInfo& info) {
  // Reversed bounds count as an empty font, which callers test for before they index by cell.
  // Columns 32 to 126 in a single row give 95.
  if (info.lastCol < info.firstCol || info.lastRow < info.firstRow) return 0;
  return (static_cast<uint32_t>(info.lastCol) - info.firstCol + 1) *
         (static_cast<uint32_t>(info.lastRow) - info.firstRow + 1);
}

void FSSetFontOperations(FontRecord* font) {
  font->lookupGlyphs = FSFontGetGlyphs;
  font->lookupMetrics = FSFontGetMetrics;
  font->unloadFont = FSFontUnload;
  font->unloadGlyphs = nullptr;
}

// Builds the font's cell array from the extents and decides for each cell whether a bitmap must be
// fetched. It has to come before FSReadGlyphsReply, which needs the encoding, the glyph table and
// the metrics set here.
int FSReadExtentsReply(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length) {
  FontRecord* font = req->data.open.font;
  FontInfo& info = font->info;
  FSFontRec* rec = RecOf(font);
  FSFontData* fsd = DataOf(font);
  GlyphStrips* s = FontGlyphStrips(font);
  const uint32_t cells = FSFontCellCount(info);
  FSReader r{body, length, 0, false};
  uint32_t n = r.U32();
  // One entry is six 16-bit values, 12 bytes. Checking the full size here means the reading loop
  // cannot run past the body. Fewer entries than cells are accepted: the rest stay zero and count
  // as characters that do not exist.
  if (r.bad || cells == 0 || n > cells || !r.Has(12ull * n) || !s || !rec) {
    LogPrintf("Font server: extents of %s do not fit the font\n", fsd ? fsd->name : "");
    return FontBadName;
  }
  const bool ink = (info.flags & FontInfoTerminal) && conn->majorVersion >= 2;
  // With ink metrics one allocation holds two arrays: for 95 cells, entries 0 to 94 are the
  // character cells and 95 to 189 the ink. Freeing encoding therefore frees both, and inkMetrics
  // must not be freed by itself.
  auto* ci = static_cast<CharInfo*>(FontAllocZeroed(ink ? 2ull * cells : cells, sizeof(CharInfo)));
  auto* table = static_cast<CharInfo**>(FontAllocZeroed(cells, sizeof(CharInfo*)));
  if (!ci || !table) {
    XallocFree(ci);
    XallocFree(table);
    return FontNoMemory;
  }
  // The old arrays go only once both new ones are there, so running out of memory leaves the font
  // as it was.
  XallocFree(rec->encoding);
  XallocFree(s->glyphs);
  rec->encoding = ci;
  rec->inkMetrics = ink ? ci + cells : ci;
  s->glyphs = table;
  if (ink) info.flags |= FontInfoInkMetrics;
  const CharMetrics& inkMin = info.inkMinbounds;
  const CharMetrics& inkMax = info.inkMaxbounds;
  for (uint32_t i = 0; i < n; ++i) {
    CharMetrics m;
    m.leftSideBearing = r.S16();
    m.rightSideBearing = r.S16();
    m.characterWidth = r.S16();
    m.ascent = r.S16();
    m.descent = r.S16();
    m.attributes = r.U16();
    // GDI of Windows NT 4 draws nothing of a glyph without height or width.
    if (m.characterWidth > 0) {
      // A blank of width 4 with everything else zero gets a box of one by one, so further down it
      // counts as a glyph with pixels and is requested.
      if (m.ascent == 0) m.ascent = 1;
      if (m.rightSideBearing == 0) m.rightSideBearing = 1;
    }
    if (!ink) {
      ci[i].metrics = m;
      continue;
    }
    rec->inkMetrics[i].metrics = m;
    if (AllZero(m)) continue;
    CharMetrics& cell = ci[i].metrics;
    // In a terminal font every existing character gets the same box, wide and high enough for all
    // ink. With a least left bearing of -1, a greatest right bearing of 7 and a greatest width of
    // 8, the box runs from -1 to 8 and the width becomes 9.
    cell.leftSideBearing = inkMin.leftSideBearing < 0 ? inkMin.leftSideBearing : 0;
    cell.rightSideBearing =
        inkMax.rightSideBearing > inkMax.characterWidth ? inkMax.rightSideBearing : inkMax.characterWidth;
    cell.characterWidth = static_cast<int16_t>(cell.rightSideBearing - cell.leftSideBearing);
    cell.ascent = info.fontAscent > inkMax.ascent ? info.fontAscent : inkMax.ascent;
    cell.descent = info.fontDescent > inkMax.descent ? info.fontDescent : inkMax.descent;
    cell.attributes = m.attributes;
  }
  // glyphsToGet counts the cells whose bitmap has not arrived. It falls as replies are taken in,
  // and at zero FSLoadGlyphRanges stops asking.
  fsd->glyphsToGet = 0;
  for (uint32_t i = 0; i < cells; ++i) {
    const CharMetrics& m = ci[i].metrics;
    if (AllZero(m)) {
      ci[i].bits = nullptr;
    } else if (ink || (m.leftSideBearing != m.rightSideBearing && m.ascent != -m.descent)) {
      // These cells stay out of the glyph table until their reply arrives; only glyphs without
      // pixels are entered right away.
      ci[i].bits = GlyphNotLoaded;
      ++fsd->glyphsToGet;
    } else {
      ci[i].bits = nullptr;  // it exists, and has no pixels
      table[i] = &ci[i];
    }
  }
  rec->defaultGlyph = nullptr;
  uint32_t dr = info.defaultCh >> 8, dc = info.defaultCh & 0xFF;
  // With row 0 alone the whole default character is a column, so 0x0100 is column 256; otherwise
  // it would be read as row 1, column 0. A default outside the font leaves defaultGlyph null.
  if (info.lastRow == 0 && info.firstRow == 0) {
    dr = 0;
    dc = info.defaultCh;
  }
  if (dr >= info.firstRow && dr <= info.lastRow && dc >= info.firstCol && dc <= info.lastCol) {
    uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
    rec->defaultGlyph = &ci[(dr - info.firstRow) * cols + (dc - info.firstCol)];
  }
  return FontOk;
}

// Takes in bitmaps for two kinds of request. An open walks all cells of the font, a load walks the
// ranges kept in its block, and both run the same step for each cell. The walk must follow the
// order in which cells were asked for, because answers carry no character codes.
int FSReadGlyphsReply(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length) {
  const bool open = req->type == FSRequestOpenFont;
  FontRecord* font = open ? req->data.open.font : req->data.load.font;
  if (!font) return open ? FontBadName : FontOk;  // closed meanwhile
  if (req->header[0] == 1) return FontNoMemory;
  FontInfo& info = font->info;
  FSFontRec* rec = RecOf(font);
  FSFontData* fsd = DataOf(font);
  GlyphStrips* s = FontGlyphStrips(font);
  const uint32_t cells = FSFontCellCount(info);
  if (!rec || !rec->encoding || !s || !s->glyphs || cells == 0) return FontNoMemory;
  FSReader r{body, length, 0, false};
  r.U32();  // replies to come
  uint32_t n = r.U32();
  uint32_t dataBytes = r.U32();
  // Each answer has a pair of 32-bit values, position and length, and the bitmap data follows the
  // pairs.
  const uint8_t* offsets = r.Has(8ull * n) ? r.Take(8ull * n) : nullptr;
  const uint8_t* data = offsets ? r.Take(dataBytes) : nullptr;
  if (r.bad || !offsets || (dataBytes && !data)) {
    LogPrintf("Font server: a glyph reply for %s does not hold what it says\n", fsd->name);
    return FontBadName;
  }
  CharInfo* ci = rec->encoding;
  uint32_t k = 0, walked = 0;
  bool failed = false, badOffset = false;
  auto take = [&](uint32_t cell) {
    ++walked;
    CharInfo& g = ci[cell];
    const bool requested = g.bits == GlyphRequested;
    if (k >= n || failed) {
      // No answer for this cell: an open gives up on it, a load asks again later.
      if (open && Pending(g.bits)) g.bits = nullptr;
      if (requested) g.bits = GlyphNotLoaded;
      return;
    }
    uint64_t pos = LE32(offsets + 8ull * k), len = LE32(offsets + 8ull * k + 4);
    // The answer is used up even if the cell is then skipped; otherwise all later bitmaps would
    // land one cell off.
    ++k;
    // A load writes only to cells still marked as requested. Others may already own a bitmap,
    // which would be leaked by overwriting it.
    if (!open && !requested) return;
    // Comparing with what is left after pos covers both ends: with 100 bytes of data, position 90
    // and length 20 fail as 20 exceeds 10. The glyph then becomes blank and the rest of the reply
    // is still used.
    if (pos > dataBytes || len > dataBytes - pos) {
      badOffset = true;
      len = 0;
    }
    if (requested) --fsd->glyphsToGet;
    g.bits = CopyGlyph(font, g.metrics, data ? data + pos : nullptr, len, &failed);
    if (failed) {
      // Out of memory puts the cell and the counter back, so that a later load can ask for it
      // again.
      g.bits = requested ? GlyphNotLoaded : nullptr;
      if (requested) ++fsd->glyphsToGet;
    }
    const bool exists = !AllZero(g.metrics);
    s->glyphs[cell] = exists ? &g : nullptr;
    // Ink reaching past the advance width runs into the next character, so the font loses its
    // promise that glyphs do not overlap.
    if (exists && g.metrics.characterWidth < g.metrics.rightSideBearing) info.flags &= ~FontInfoNoOverlap;
  };
  if (open) {
    for (uint32_t c = 0; c < cells; ++c) take(c);
  } else {
    for (int32_t i = 0; i < req->data.load.rangeCount; ++i) ForEachRangeCell(info, req->data.load.ranges[i], take);
  }
  if (badOffset) LogPrintf("Font server: glyph data of %s lies outside its reply\n", fsd->name);
  if (failed) return FontNoMemory;
  if (open) {
    fsd->glyphsToGet = 0;
    req->data.open.state = FSOpenDone;
    // The default glyph is settled before strips are built; one whose bitmap did not arrive is
    // left out. Strips are built only if MakeTemporaryFon does not succeed.
    s->defaultGlyph = rec->defaultGlyph && !Pending(rec->defaultGlyph->bits) ? rec->defaultGlyph : nullptr;
    if (MakeTemporaryFon(font) != FontOk && BuildGlyphStrips(font) == FontOk) s->stripGlyphs = FSFontStripGlyphs;
    return FontOk;
  }
  // This has to precede AddGlyphsToStrips, because a default glyph is accepted only while there
  // are no strips.
  OfferDefaultGlyph(font);
  int st = AddGlyphsToStrips(font, walked, req->data.load.rangeCount, req->data.load.ranges);
  if (st == FontOk) s->stripGlyphs = FSFontStripGlyphs;
  // The block stays pending with its result; the client collects it when it calls
  // FSLoadGlyphRanges again.
  req->data.load.done = 1;
  req->data.load.status = st;
  return st;
}

// Only cells still marked as requested change, so glyphs that have since been loaded keep their
// bitmaps. The glyph counter needs no change, as claiming a cell does not lower it.
void FSUnmarkRequested(FontRecord* font, int32_t rangeCount, const FontCharRange* ranges) {
  if (!font || !ranges) return;
  FSFontRec* rec = RecOf(font);
  const uint32_t cells = FSFontCellCount(font->info);
  if (!rec || !rec->encoding || cells == 0) return;
  for (int32_t i = 0; i < rangeCount; ++i)
    ForEachRangeCell(font->info, ranges[i], [&](uint32_t cell) {
      if (rec->encoding[cell].bits == GlyphRequested) rec->encoding[cell].bits = GlyphNotLoaded;
    });
}

// Meant to be called again with the same arguments after FontSuspended. It first looks through the
// pending blocks for the client's own earlier request, then works out what is still missing, and
// finally waits, reopens the font or sends a load.
int FSLoadGlyphRanges(ClientRecord* client, FontRecord* font, int rangeFlag, uint32_t count, int itemSize,
                      const uint8_t* data) {
  FSFontData* fsd = font ? DataOf(font) : nullptr;
  FontServerConnection* conn = font ? ConnectionOf(font) : nullptr;
  if (!fsd || !conn) return FontOk;
  FSWaiters* waitOn = nullptr;
  for (FSBlockedRequest* r = conn->pending; r;) {
    FSBlockedRequest* next = r->next;
    if (r->type == FSRequestLoadGlyphs && r->data.load.font == font) {
      if (r->client == client) {
        if (!r->data.load.done) return FontSuspended;
        int st = r->data.load.status;
        // The waiters hang on the block, so they are signalled before it is removed; the status is
        // copied out for the same reason.
        FSSignalRequest(r);
        FSRemoveBlock(conn, r);
        return st;
      }
      if (!waitOn && !r->data.load.done) waitOn = &r->data.load.waiters;
    } else if (r->type == FSRequestOpenFont && r->data.open.font == font) {
      if (r->client == client) {
        if (r->data.open.state != FSOpenDone) return FontSuspended;
        int st = r->data.open.status;
        FSRemoveBlock(conn, r);
        if (st != FontOk) return st;
        // After its own finished open is removed, the scan starts over from the head of the list,
        // and a waiter list found so far is looked up afresh.
        next = conn->pending;
        waitOn = nullptr;
      } else if (!waitOn && r->data.open.state != FSOpenDone) {
        waitOn = &r->data.open.waiters;
      }
    }
    r = next;
  }
  if (fsd->glyphsToGet <= 0) return FontOk;
  int32_t rangeCount = 0;
  FontCharRange* ranges = nullptr;
  bool waiting = false;
  int st = BuildRanges(font, rangeFlag, count, itemSize, data, &rangeCount, &ranges, &waiting);
  if (st != FontOk) return st;
  auto wait = [&]() {
    // Nothing was sent, so the claims are undone; the next call gathers them anew. ServerClient
    // joins no waiter list because LoadAllGlyphs polls by itself.
    FSUnmarkRequested(font, rangeCount, ranges);
    XallocFree(ranges);
    if (client == ServerClient || !waitOn) return FontSuspended;
    if (!FSWaitersAdd(waitOn, client)) return FontNoMemory;
    return FontSuspended;
  };
  if (rangeCount == 0) {
    XallocFree(ranges);
    if (!waiting) return FontOk;
    if (!waitOn) return FontOk;
    return wait();
  }
  // Even cells nobody has asked for wait while another client's request for this font is
  // unfinished.
  if (waitOn) return wait();
  if (conn->socket < 0 || fsd->generation == -1) {
    // Nothing can be had now: the text goes out with the glyphs there are.
    FSUnmarkRequested(font, rangeCount, ranges);
    XallocFree(ranges);
    return FontOk;
  }
  if (fsd->generation != conn->generation) {
    // The connection was made again since the font opened: the font is
    // opened again under its name first.
    FSUnmarkRequested(font, rangeCount, ranges);
    XallocFree(ranges);
    FontRecord* f = font;
    return FSSendOpenFont(client, fsd->element, FSOpenFlagReopen, nullptr, 0, 0, 0, 0, &f);
  }
  return SendLoadGlyphs(conn, client, font, rangeCount, ranges);
}

// Writes at most count entries; characters with neither a glyph nor a default are dropped, so
// *glyphCount can be smaller. The first missing bitmap triggers one blocking load of the whole
// font, and no second one is tried in the same call.
int FSFontGetGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* glyphCount,
                    CharInfo** glyphs) {
  *glyphCount = 0;
  FSFontRec* rec = RecOf(font);
  FSFontData* fsd = DataOf(font);
  const FontInfo& info = font->info;
  if (!rec || !rec->encoding || encoding < 0 || encoding > 3) return FontOk;
  if ((encoding == LinearOneByte || encoding == MatrixOneByte) && info.firstRow > 0) return FontOk;
  bool tried = false;
  uint32_t n = 0;
  for (uint32_t k = 0; k < count; ++k) {
    int64_t cell = CellOf(info, chars, k, encoding);
    CharInfo* g = cell >= 0 ? &rec->encoding[cell] : nullptr;
    if (g && Pending(g->bits) && fsd && fsd->glyphsToGet > 0 && !tried) {
      tried = true;
      int st = LoadAllGlyphs(font);
      if (st != FontOk) {
        *glyphCount = n;
        return st;
      }
    }
    // A glyph still on its way is never handed out.
    CharInfo* def = rec->defaultGlyph && !Pending(rec->defaultGlyph->bits) ? rec->defaultGlyph : nullptr;
    bool usable = g && !Pending(g->bits);
    // No bitmap but a positive width is still a character, such as a blank that moves the pen.
    bool present = usable && (g->bits || g->metrics.characterWidth > 0);
    // If all characters exist, a loaded cell is returned even when it has neither bitmap nor
    // width; otherwise such a cell gives way to the default glyph.
    bool allExist = (info.flags & FontInfoAllExist) && def && encoding != MatrixTwoByte;
    if (allExist)
      glyphs[n++] = usable ? g : def;
    else if (present)
      glyphs[n++] = g;
    else if (def)
      glyphs[n++] = def;
  }
  *glyphCount = n;
  return FontOk;
}

int FSFontGetMetrics(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* glyphCount,
                     CharMetrics** metrics) {
  *glyphCount = 0;
  FSFontRec* rec = RecOf(font);
  const FontInfo& info = font->info;
  if (!rec || !rec->inkMetrics || encoding < 0 || encoding > 3) return FontOk;
  if ((encoding == LinearOneByte || encoding == MatrixOneByte) && info.firstRow > 0) return FontOk;
  uint32_t n = 0;
  for (uint32_t k = 0; k < count; ++k) {
    int64_t cell = CellOf(info, chars, k, encoding);
    // Unlike the glyph lookup this writes one entry per character, with NonExistentGlyph for those
    // outside the font, and loads nothing since metrics arrive with the extents.
    metrics[n++] = cell >= 0 ? &rec->inkMetrics[cell].metrics : &NonExistentGlyph.metrics;
  }
  *glyphCount = n;
  return FontOk;
}

int FSFontStripGlyphs(FontRecord* font, uint32_t count, const uint8_t* chars, int encoding, uint32_t* outCount,
                      CharInfo** glyphs, GlyphLocation** locations) {
  GlyphStrips* s = FontGlyphStrips(font);
  *outCount = 0;
  if (!s || !s->glyphs) return FontOk;
  return StripGlyphsCommon(font, count, chars, encoding, s->glyphs, s->defaultGlyph, outCount, glyphs, locations);
}

void FSFontUnload(FontRecord* font) {
  if (FSFontRec* rec = RecOf(font)) {
    // The cell count is taken from the font's bounds, so these must still be the ones the encoding
    // was allocated for. The state markers are static bytes and must not reach XallocFree.
    const uint32_t cells = FSFontCellCount(font->info);
    if (rec->encoding)
      for (uint32_t i = 0; i < cells; ++i)
        if (rec->encoding[i].bits && !IsGlyphPlaceholder(rec->encoding[i].bits)) XallocFree(rec->encoding[i].bits);
    XallocFree(rec->encoding);
    XallocFree(rec);
    // Clearing the pointer tells FSFreeFontRecord that the unload has been done.
    font->readerPrivate = nullptr;
  }
  if (GlyphStrips* s = FontGlyphStrips(font)) {
    XallocFree(s->glyphs);
    s->glyphs = nullptr;
    FreeGlyphStrips(font);
  }
  XallocFree(font->privates);
  font->privates = nullptr;
  font->maxPrivate = -1;
}

void FSFreeFontRecord(FontRecord* font) {
  if (!font) return;
  if (font->readerPrivate && font->unloadFont) font->unloadFont(font);
  // This catches a font without an unload hook, or one whose hook left readerPrivate in place. The
  // name and element data go only afterwards.
  if (font->readerPrivate) FSFontUnload(font);
  if (FSFontData* fsd = DataOf(font)) {
    XallocFree(fsd->name);
    XallocFree(fsd);
  }
  XallocFree(font->info.props);
  XallocFree(font->info.isStringProp);
  // A record that never got a readerPrivate skips the unload, so its privates are released here.
  XallocFree(font->privates);
  XallocFree(font);
}
