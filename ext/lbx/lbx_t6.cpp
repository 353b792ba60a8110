// T.6 (Group 4) coding of one-bit images for LBX PutImage and GetImage.
// The decoder walks prefix trees built once from the code tables and never
// reads past the coded data it is given.
#include "ext/lbx/lbx_t6.h"

#include <cstring>

#include "core/os/xalloc.h"
#include "ext/lbx/lbx.h"

// The digits are pasted behind 0b, so C(8, 00110101, 0) becomes {8, 0b00110101, 0}. The length has
// to be given as well, because the leading zeros are part of the code but vanish from the value.
#define C(len, bits, run) {len, 0b##bits, run}

// Terminating codes 0-63, make-up codes 64-1728, extended make-up codes
// 1792-2560, end of line.
const LbxRunCode LbxWhiteCodes[] = {
    C(8, 00110101, 0),    C(6, 000111, 1),      C(4, 0111, 2),        C(4, 1000, 3),        C(4, 1011, 4),
    C(4, 1100, 5),        C(4, 1110, 6),        C(4, 1111, 7),        C(5, 10011, 8),       C(5, 10100, 9),
    C(5, 00111, 10),      C(5, 01000, 11),      C(6, 001000, 12),     C(6, 000011, 13),     C(6, 110100, 14),
    C(6, 110101, 15),     C(6, 101010, 16),     C(6, 101011, 17),     C(7, 0100111, 18),    C(7, 0001100, 19),
    C(7, 0001000, 20),    C(7, 0010111, 21),    C(7, 0000011, 22),    C(7, 0000100, 23),    C(7, 0101000, 24),
    C(7, 0101011, 25),    C(7, 0010011, 26),    C(7, 0100100, 27),    C(7, 0011000, 28),    C(8, 00000010, 29),
    C(8, 00000011, 30),   C(8, 00011010, 31),   C(8, 00011011, 32),   C(8, 00010010, 33),   C(8, 00010011, 34),
    C(8, 00010100, 35),   C(8, 00010101, 36),   C(8, 00010110, 37),   C(8, 00010111, 38),   C(8, 00101000, 39),
    C(8, 00101001, 40),   C(8, 00101010, 41),   C(8, 00101011, 42),   C(8, 00101100, 43),   C(8, 00101101, 44),
    C(8, 00000100, 45),   C(8, 00000101, 46),   C(8, 00001010, 47),   C(8, 00001011, 48),   C(8, 01010010, 49),
    C(8, 01010011, 50),   C(8, 01010100, 51),   C(8, 01010101, 52),   C(8, 00100100, 53),   C(8, 00100101, 54),
    C(8, 01011000, 55),   C(8, 01011001, 56),   C(8, 01011010, 57),   C(8, 01011011, 58),   C(8, 01001010, 59),
    C(8, 01001011, 60),   C(8, 00110010, 61),   C(8, 00110011, 62),   C(8, 00110100, 63),   C(5, 11011, 64),
    C(5, 10010, 128),     C(6, 010111, 192),    C(7, 0110111, 256),   C(8, 00110110, 320),  C(8, 00110111, 384),
    C(8, 01100100, 448),  C(8, 01100101, 512),  C(8, 01101000, 576),  C(8, 01100111, 640),  C(9, 011001100, 704),
    C(9, 011001101, 768), C(9, 011010010, 832), C(9, 011010011, 896), C(9, 011010100, 960), C(9, 011010101, 1024),
    C(9, 011010110, 1088), C(9, 011010111, 1152), C(9, 011011000, 1216), C(9, 011011001, 1280),
    C(9, 011011010, 1344), C(9, 011011011, 1408), C(9, 010011000, 1472), C(9, 010011001, 1536),
    C(9, 010011010, 1600), C(6, 011000, 1664),    C(9, 010011011, 1728), C(11, 00000001000, 1792),
    C(11, 00000001100, 1856), C(11, 00000001101, 1920), C(12, 000000010010, 1984), C(12, 000000010011, 2048),
    C(12, 000000010100, 2112), C(12, 000000010101, 2176), C(12, 000000010110, 2240), C(12, 000000010111, 2304),
    C(12, 000000011100, 2368), C(12, 000000011101, 2432), C(12, 000000011110, 2496), C(12, 000000011111, 2560),
    C(12, 000000000001, -3),
};

// Must keep the same length and order as LbxWhiteCodes: CodeFor finds an entry by its position,
// and BuildTrees walks both tables with the one count taken from the white table.
const LbxRunCode LbxBlackCodes[] = {
    C(10, 0000110111, 0),    C(3, 010, 1),             C(2, 11, 2),              C(2, 10, 3),
    C(3, 011, 4),            C(4, 0011, 5),            C(4, 0010, 6),            C(5, 00011, 7),
    C(6, 000101, 8),         C(6, 000100, 9),          C(7, 0000100, 10),        C(7, 0000101, 11),
    C(7, 0000111, 12),       C(8, 00000100, 13),       C(8, 00000111, 14),       C(9, 000011000, 15),
    C(10, 0000010111, 16),   C(10, 0000011000, 17),    C(10, 0000001000, 18),    C(11, 00001100111, 19),
    C(11, 00001101000, 20),  C(11, 00001101100, 21),   C(11, 00000110111, 22),   C(11, 00000101000, 23),
    C(11, 00000010111, 24),  C(11, 00000011000, 25),   C(12, 000011001010, 26),  C(12, 000011001011, 27),
    C(12, 000011001100, 28), C(12, 000011001101, 29),  C(12, 000001101000, 30),  C(12, 000001101001, 31),
    C(12, 000001101010, 32), C(12, 000001101011, 33),  C(12, 000011010010, 34),  C(12, 000011010011, 35),
    C(12, 000011010100, 36), C(12, 000011010101, 37),  C(12, 000011010110, 38),  C(12, 000011010111, 39),
    C(12, 000001101100, 40), C(12, 000001101101, 41),  C(12, 000011011010, 42),  C(12, 000011011011, 43),
    C(12, 000001010100, 44), C(12, 000001010101, 45),  C(12, 000001010110, 46),  C(12, 000001010111, 47),
    C(12, 000001100100, 48), C(12, 000001100101, 49),  C(12, 000001010010, 50),  C(12, 000001010011, 51),
    C(12, 000000100100, 52), C(12, 000000110111, 53),  C(12, 000000111000, 54),  C(12, 000000100111, 55),
    C(12, 000000101000, 56), C(12, 000001011000, 57),  C(12, 000001011001, 58),  C(12, 000000101011, 59),
    C(12, 000000101100, 60), C(12, 000001011010, 61),  C(12, 000001100110, 62),  C(12, 000001100111, 63),
    C(10, 0000001111, 64),   C(12, 000011001000, 128), C(12, 000011001001, 192), C(12, 000001011011, 256),
    C(12, 000000110011, 320), C(12, 000000110100, 384), C(12, 000000110101, 448), C(13, 0000001101100, 512),
    C(13, 0000001101101, 576), C(13, 0000001001010, 640), C(13, 0000001001011, 704), C(13, 0000001001100, 768),
    C(13, 0000001001101, 832), C(13, 0000001110010, 896), C(13, 0000001110011, 960), C(13, 0000001110100, 1024),
    C(13, 0000001110101, 1088), C(13, 0000001110110, 1152), C(13, 0000001110111, 1216),
    C(13, 0000001010010, 1280), C(13, 0000001010011, 1344), C(13, 0000001010100, 1408),
    C(13, 0000001010101, 1472), C(13, 0000001011010, 1536), C(13, 0000001011011, 1600),
    C(13, 0000001100100, 1664), C(13, 0000001100101, 1728), C(11, 00000001000, 1792),
    C(11, 00000001100, 1856), C(11, 00000001101, 1920), C(12, 000000010010, 1984), C(12, 000000010011, 2048),
    C(12, 000000010100, 2112), C(12, 000000010101, 2176), C(12, 000000010110, 2240), C(12, 000000010111, 2304),
    C(12, 000000011100, 2368), C(12, 000000011101, 2432), C(12, 000000011110, 2496), C(12, 000000011111, 2560),
    C(12, 000000000001, -3),
};
#undef C

// 64 terminating codes, 27 make-up codes, 13 extended ones and the end of line give 105, with the
// end of line at index 104.
const int LbxRunCodeCount = static_cast<int>(sizeof LbxWhiteCodes / sizeof LbxWhiteCodes[0]);

LbxBitmapMethod LbxBitmapMethods[] = {
    {"XC-FaxG42D", false, 2, nullptr, LbxG4EncodeBitmap, LbxG4DecodeBitmap},
};
// Written by hand, so it has to be raised together with the table when an entry is added.
const int LbxBitmapMethodCount = 1;

namespace {

// Two-dimensional mode codes.
enum Mode : int8_t { ModePass = 1, ModeHorizontal = 2, ModeV0 = 6, ModeUncompressed = 10, ModeEol = 11 };
struct ModeCode {
  uint8_t length;
  uint16_t bits;
  int8_t mode;  // 3..9 vertical: a1 = b1 + (mode - 6)
};
// The order matters to the encoder, which computes an index: entry 2 is offset 0, entries 3 to 5
// are +1 to +3, entries 6 to 8 are -1 to -3. The decoder reaches the entries through gModes
// instead and does not depend on their order.
constexpr ModeCode kModeCodes[] = {
    {4, 0b0001, ModePass},  {3, 0b001, ModeHorizontal}, {1, 0b1, 6},           {3, 0b011, 7},
    {6, 0b000011, 8},       {7, 0b0000011, 9},          {3, 0b010, 5},         {6, 0b000010, 4},
    {7, 0b0000010, 3},      {10, 0b0000001111, ModeUncompressed},             {12, 0b000000000001, ModeEol},
};

// A prefix tree over codes: node 0 is the root; a leaf holds its value.
struct Tree {
  // Indexed by bit, then by node. As the root is nobody's child, 0 means that there is no such
  // branch.
  int16_t child[2][512];
  int16_t value[512];
  bool leaf[512];
  int nodes;
  // Walks from the highest bit of the code and creates the nodes that are lacking. Returns false
  // if the tree is full or if one code would be the beginning of another, since Decode stops at
  // the first leaf it meets. The caller must have zeroed the tree and set nodes to 1.
  bool Add(uint8_t length, uint16_t bits, int16_t v) {
    int n = 0;
    for (int i = length - 1; i >= 0; --i) {
      int b = (bits >> i) & 1;
      if (leaf[n]) return false;
      if (!child[b][n]) {
        if (nodes >= 512) return false;
        child[b][n] = static_cast<int16_t>(nodes++);
      }
      n = child[b][n];
    }
    // The code ends on a node already in use: either it is a duplicate or a longer code runs
    // through it.
    if (leaf[n] || child[0][n] || child[1][n]) return false;
    leaf[n] = true;
    value[n] = v;
    return true;
  }
};

Tree gWhite, gBlack, gModes;
bool gTreesBuilt = false;

void BuildTrees() {
  if (gTreesBuilt) return;
  std::memset(&gWhite, 0, sizeof gWhite);
  std::memset(&gBlack, 0, sizeof gBlack);
  std::memset(&gModes, 0, sizeof gModes);
  // Node 0 is taken by the root, so the first child gets index 1 and stays distinct from the 0
  // that marks a lacking branch.
  gWhite.nodes = gBlack.nodes = gModes.nodes = 1;
  for (int i = 0; i < LbxRunCodeCount; ++i) {
    gWhite.Add(LbxWhiteCodes[i].length, LbxWhiteCodes[i].bits, LbxWhiteCodes[i].run);
    gBlack.Add(LbxBlackCodes[i].length, LbxBlackCodes[i].bits, LbxBlackCodes[i].run);
  }
  for (const ModeCode& m : kModeCodes) gModes.Add(m.length, m.bits, m.mode);
  gTreesBuilt = true;
}

// The leftmost pixel is the highest bit of a byte: pixel 10 is in byte 1, shifted down by 5. A set
// bit is white throughout this coder. The index is not checked and must not be negative.
int Pixel(const uint8_t* row, int i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// ---- writing ----

struct BitWriter {
  uint8_t* dst;
  uint64_t capacity;
  uint64_t pos = 0;
  uint32_t acc = 0;
  int bits = 0;
  bool full = false;
  // Sends the low length bits of the code, highest first, so leading zeros go out too. Once full
  // is set, further calls do nothing, and callers can test it once at the end.
  void Put(uint32_t code, int length) {
    for (int i = length - 1; i >= 0 && !full; --i) {
      acc = (acc << 1) | ((code >> i) & 1);
      if (++bits == 8) Flush();
    }
  }
  void Flush() {
    // A byte is stored only while it leaves room: the output must stay
    // strictly smaller than the capacity.
    if (pos + 1 >= capacity) {
      full = true;
      return;
    }
    dst[pos++] = static_cast<uint8_t>(acc);
    acc = 0;
    bits = 0;
  }
  void Finish() {
    if (bits && !full) {
      // Pads the last byte with zero bits on the right: 3 pending bits move up by 5.
      acc <<= 8 - bits;
      Flush();
    }
  }
};

// Maps a run to its table position. From 64 up the run must be a multiple of 64 no greater than
// 2560: 1728 gives index 63 + 27 = 90, 1792 gives 91 and 2560 gives 103.
const LbxRunCode* CodeFor(const LbxRunCode* table, int run) {
  if (run < 64) return &table[run];
  if (run <= 1728) return &table[63 + run / 64];
  return &table[63 + 27 + (run - 1792) / 64 + 1];
}

void PutRun(BitWriter& w, int run, bool white) {
  const LbxRunCode* t = white ? LbxWhiteCodes : LbxBlackCodes;
  // 2623 is 2560 + 63, the longest run that one make-up code and one terminating code can express.
  // A run of 3000 is sent as 2560, 384 and 56.
  while (run > 2623) {
    const LbxRunCode* c = CodeFor(t, 2560);
    w.Put(c->bits, c->length);
    run -= 2560;
  }
  if (run > 63) {
    const LbxRunCode* c = CodeFor(t, (run / 64) * 64);
    w.Put(c->bits, c->length);
    run -= (run / 64) * 64;
  }
  // Sent even when nothing remains, because ReadRun goes on until it meets a value below 64: a run
  // of 128 is sent as 128 and 0.
  const LbxRunCode* c = CodeFor(t, run);
  w.Put(c->bits, c->length);
}

// b1: the first changing element of the reference line after a0 whose
// colour is the opposite of a0's.
int FindB1(const uint8_t* ref, int a0, int color, int width) {
  int p = a0 + 1;
  if (p >= width) return width;
  // Before the row starts, a0 is -1 and stands for an imaginary white pixel, so a reference line
  // that begins with black yields b1 = 0.
  int before = a0 < 0 ? 1 : Pixel(ref, a0);
  // If the reference differs from the current colour at a0, its next change is to that same colour
  // and does not count. That run is skipped first, then the run of the current colour. Without a
  // further change the result is the width.
  if (before != color) p = LbxFindRunEnd(ref, p, width, !color);
  return LbxFindRunEnd(ref, p, width, color);
}

// ---- reading ----

struct BitReader {
  const uint8_t* src;
  uint64_t bytes;
  uint64_t bit = 0;
  int Next() {
    // The end of the data gives -1, which callers must tell apart from a 0 bit.
    if (bit >= bytes * 8) return -1;
    int b = (src[bit >> 3] >> (7 - (bit & 7))) & 1;
    ++bit;
    return b;
  }
  // A value of the tree; false at the end of the data or on a code that is
  // not in it.
  bool Decode(const Tree& t, int* v) {
    int n = 0;
    // The longest code in the tables has 13 bits, so a walk finds a leaf or a lacking branch
    // within this bound.
    for (int depth = 0; depth < 14; ++depth) {
      int b = Next();
      if (b < 0) return false;
      n = t.child[b][n];
      if (!n) return false;
      if (t.leaf[n]) {
        *v = t.value[n];
        return true;
      }
    }
    return false;
  }
};

// A run: make-up codes until a terminating one; -1 on a bad code.
int64_t ReadRun(BitReader& r, bool white) {
  int64_t total = 0;
  for (;;) {
    int v;
    // The end of line is stored as -3, so it is refused here as part of a run.
    if (!r.Decode(white ? gWhite : gBlack, &v) || v < 0) return -1;
    total += v;
    if (v < 64) return total;
    // Bounds the sum when the data holds an endless row of make-up codes.
    if (total > (int64_t{1} << 24)) return -1;
  }
}

// Sets bits and clears none, so black pixels are right only if the row was zeroed beforehand. An
// empty range writes nothing.
void FillWhite(uint8_t* row, int from, int to) {
  for (int i = from; i < to; ++i) row[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
}

}  // namespace

// Returns the first pixel from start on that differs from value, or limit if there is none. The
// value must be exactly 0 or 1, as it is compared with Pixel.
int LbxFindRunEnd(const uint8_t* row, int start, int limit, int value) {
  int i = start;
  // Whole bytes of the value at a time.
  uint8_t same = value ? 0xFF : 0x00;
  while (i < limit) {
    // A byte is skipped whole only from its boundary and if it lies fully below limit. From 3 to
    // 20 in a uniform row, pixels 3 to 7 are tested singly, 8 to 15 as a byte and 16 to 19 singly.
    if ((i & 7) == 0 && i + 8 <= limit && row[i >> 3] == same) {
      i += 8;
      continue;
    }
    if (Pixel(row, i) != value) return i;
    ++i;
  }
  return limit;
}

// Swaps nibbles, then pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40, 0x80. A second call
// restores the buffer, which the encoder relies on.
void LbxReverseBits(uint8_t* buffer, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    uint8_t b = buffer[i];
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    buffer[i] = b;
  }
}

// Codes each row against the one before it. a0 is the position reached, a1 the next change in this
// row, b1 and b2 the next two changes in the reference row; their distances choose the mode.
// Returns 0 on success, 2 if memory runs out, and 3 for an impossible geometry or output that does
// not fit. On failure outLength stays 0, though dst may already be partly written.
int LbxG4EncodeBitmap(uint8_t* src, uint8_t* dst, uint64_t capacity, uint64_t srcBytes, int width, int bytesPerRow,
                      bool reverse, uint64_t* outLength) {
  *outLength = 0;
  if (width <= 0 || bytesPerRow <= 0 || uint64_t(bytesPerRow) * 8 < uint64_t(width)) return 3;
  int rowBytes = (width + 7) / 8;
  auto* ref = static_cast<uint8_t*>(Xalloc(static_cast<size_t>(rowBytes) + 1));
  if (!ref) return 2;
  // The first row has no predecessor and is coded against an all-white one. LbxG4DecodeBitmap
  // starts the same way, and the two must agree.
  std::memset(ref, 0xFF, static_cast<size_t>(rowBytes) + 1);
  // Changes the caller's buffer in place; no return lies between here and the second reversal that
  // restores it.
  if (reverse) LbxReverseBits(src, srcBytes);
  BitWriter w{dst, capacity};
  // The last row needs its pixels but not its padding: with width 10, 4 bytes per row and 6 bytes
  // of source, the rows at 0 and 4 are both coded.
  for (uint64_t off = 0; off + uint64_t(rowBytes) <= srcBytes && !w.full; off += uint64_t(bytesPerRow)) {
    const uint8_t* cur = src + off;
    int a0 = -1, color = 1;
    while (a0 < width && !w.full) {
      int a1 = LbxFindRunEnd(cur, a0 + 1 < 0 ? 0 : a0 + 1, width, color);
      int b1 = FindB1(ref, a0, color, width);
      int b2 = b1 < width ? LbxFindRunEnd(ref, b1, width, !color) : width;
      // The reference run from b1 to b2 ends before this row changes colour, so it is passed over.
      // The colour stays, as a0 is still inside the same run.
      if (b2 < a1) {
        w.Put(0b0001, 4);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        // A difference of 2 picks entry 4, and -2 picks 2 + 3 + 2 = 7.
        const ModeCode& m = kModeCodes[2 + (a1 - b1 > 0 ? a1 - b1 : a1 - b1 < 0 ? 3 - (a1 - b1) : 0)];
        w.Put(m.bits, m.length);
        a0 = a1;
        color = !color;
      } else {
        int a2 = a1 < width ? LbxFindRunEnd(cur, a1, width, !color) : width;
        // The first run is counted from pixel 0, not from the imaginary pixel at -1. A row that
        // begins with black therefore sends a white run of 0.
        int start = a0 < 0 ? 0 : a0;
        w.Put(0b001, 3);
        PutRun(w, a1 - start, color);
        PutRun(w, a2 - a1, !color);
        a0 = a2;
      }
    }
    std::memcpy(ref, cur, static_cast<size_t>(rowBytes));
    // Bits past the width are not part of the row.
    if (width & 7) ref[rowBytes - 1] |= static_cast<uint8_t>(0xFF >> (width & 7));
  }
  // Two end-of-line codes close the data. LbxG4DecodeBitmap does not look for them, since it stops
  // when dst has no room for another row.
  w.Put(0b000000000001, 12);
  w.Put(0b000000000001, 12);
  w.Finish();
  if (reverse) LbxReverseBits(src, srcBytes);
  XallocFree(ref);
  if (w.full) return 3;
  *outLength = w.pos;
  return 0;
}

// Mirrors the encoder's modes and returns the bytes of dst covered by the decoded rows, or 0 on
// failure. After a failure dst may still hold the rows decoded so far.
uint64_t LbxG4DecodeBitmap(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint64_t dstBytes, int width,
                           int bytesPerRow, bool reverse) {
  if (!dst || dstBytes == 0) return 0;
  // Black is left as zero bits, and FillWhite adds the white runs.
  std::memset(dst, 0, dstBytes);
  if (width <= 0 || bytesPerRow <= 0 || uint64_t(bytesPerRow) * 8 < uint64_t(width)) return 0;
  BuildTrees();
  int rowBytes = (width + 7) / 8;
  auto* ref = static_cast<uint8_t*>(Xalloc(static_cast<size_t>(rowBytes) + 1));
  if (!ref) return 0;
  std::memset(ref, 0xFF, static_cast<size_t>(rowBytes) + 1);
  // A null source counts as empty, so the first mode fails to decode and the result is 0.
  BitReader r{src, src ? srcBytes : 0};
  uint64_t produced = 0;
  bool failed = false;
  for (uint64_t off = 0; off + uint64_t(rowBytes) <= dstBytes && !failed; off += uint64_t(bytesPerRow)) {
    uint8_t* row = dst + off;
    int a0 = -1, color = 1;
    while (a0 < width) {
      int mode;
      if (!r.Decode(gModes, &mode)) {
        failed = true;
        break;
      }
      int start = a0 < 0 ? 0 : a0;
      if (mode == ModeEol) {
        failed = true;  // an end of line inside a row
        break;
      }
      if (mode == ModeUncompressed) {
        // Uncompressed mode: literal bits until an exit code.
        int pos = start;
        bool done = false;
        while (!done) {
          int zeros = 0, b;
          while ((b = r.Next()) == 0 && zeros < 12) ++zeros;
          if (b < 0 || zeros > 11) {
            failed = true;
            break;
          }
          // Up to four zeros are that many black pixels, and the 1 bit that ended them is a white
          // one.
          if (zeros <= 4) {
            pos += zeros;
            if (pos >= width) {
              failed = pos > width;
              done = true;
              break;
            }
            FillWhite(row, pos, pos + 1);
            ++pos;
          } else if (zeros == 5) {
            // Five zeros are five black pixels; here the 1 bit stands for no pixel.
            pos += 5;
          } else if (zeros <= 10) {
            // Six to ten zeros are the exit code, with zeros - 6 black pixels before it. The next
            // bit gives the colour to go on with: seven zeros, a 1 and a 1 mean one black pixel,
            // then black as the current colour.
            pos += zeros - 6;
            int t = r.Next();
            if (t < 0) {
              failed = true;
              break;
            }
            color = t ? 0 : 1;
            done = true;
          } else {
            pos = width;  // an end of line ends the row
            done = true;
          }
          if (pos > width) failed = true;
          if (failed) break;
        }
        if (failed) break;
        a0 = pos;
        continue;
      }
      int b1 = FindB1(ref, a0, color, width);
      int b2 = b1 < width ? LbxFindRunEnd(ref, b1, width, !color) : width;
      if (mode == ModePass) {
        if (color) FillWhite(row, start, b2);
        a0 = b2;
      } else if (mode == ModeHorizontal) {
        // The current colour's run comes first, and each colour has its own tree. Two runs of 0
        // can leave a0 where it was, but they use up bits, so the loop still ends with the data.
        int64_t r1 = ReadRun(r, color), r2 = r1 < 0 ? -1 : ReadRun(r, !color);
        if (r1 < 0 || r2 < 0) {
          failed = true;
          break;
        }
        // Runs that are too long are cut at the width instead of failing: at start 90 of 100, runs
        // of 20 and 5 give mid = end = 100.
        int64_t mid = start + r1 > width ? width : start + r1;
        int64_t end = mid + r2 > width ? width : mid + r2;
        if (color)
          FillWhite(row, start, static_cast<int>(mid));
        else
          FillWhite(row, static_cast<int>(mid), static_cast<int>(end));
        a0 = static_cast<int>(end);
      } else if (mode >= 3 && mode <= 9) {
        int a1 = b1 + (mode - 6);
        // Past the row's start a1 must lie beyond a0, or the row would go backwards or stand
        // still. At the start, 0 is allowed, for a row that begins with black.
        if (a1 < start || a1 > width || (a0 >= 0 && a1 <= a0)) {
          failed = true;
          break;
        }
        if (color) FillWhite(row, start, a1);
        a0 = a1;
        color = !color;
      } else {
        failed = true;
        break;
      }
    }
    if (failed) break;
    // The finished row becomes the reference for the next, still in the coder's bit order; dst is
    // reversed only after the last row.
    std::memcpy(ref, row, static_cast<size_t>(rowBytes));
    if (width & 7) ref[rowBytes - 1] |= static_cast<uint8_t>(0xFF >> (width & 7));
    // Counts the row's padding, but no more than dst holds: with 4 bytes per row and 6 in dst, the
    // second row gives 6, not 8.
    produced = off + uint64_t(bytesPerRow) <= dstBytes ? off + uint64_t(bytesPerRow) : dstBytes;
  }
  XallocFree(ref);
  if (reverse) LbxReverseBits(dst, dstBytes);
  return failed ? 0 : produced;
}
