// The raster-operation engine against the codes and tables the device layer
// uses, each written out as its own expression.
#include <functional>
#include <random>

#include "gdi_util.h"

using gditest::Canvas;

namespace {

using Fn3 = std::function<uint32_t(uint32_t p, uint32_t s, uint32_t d)>;

// A row of n pixels in one format: the 32-bit display format, or an 8-bit
// DIB section whose table gives every index its own colour.
struct Row {
  // A Row owns its DC and bitmap. The bitmap stays selected for the Row's whole life, and old
  // keeps the one the DC came with so that the destructor can put it back.
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
  int n, bpp;
  // Points into the pixels of the DIB section, which belong to bm, and is null for a 32-bit row.
  // Set and Get choose their path by it.
  uint8_t* dib = nullptr;
  Row(int count, int bitsPerPixel) : n(count), bpp(bitsPerPixel) {
    dc = CreateCompatibleDC(nullptr);
    if (bpp == 32) {
      // The bitmap is made from a display DC because a new memory DC holds a monochrome bitmap,
      // and a bitmap compatible with that would be monochrome too. The row is therefore 32-bit
      // only while the display is.
      HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
      bm = CreateCompatibleBitmap(screen, n, 1);
      DeleteDC(screen);
    } else {
      // BITMAPINFO declares room for a single colour, so the buffer is sized by hand for the
      // header and 256 table entries.
      std::vector<uint8_t> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
      auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
      // The negative height makes the rows run top-down.
      bi->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), n, -1, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
      // Red is the index itself, so no two entries are equal: index 2 gives blue 14, green 253,
      // red 2. All 8-bit rows share this table, so a colour leads back to one index and results
      // can be compared as indices.
      for (int i = 0; i < 256; i++)
        bi->bmiColors[i] = RGBQUAD{static_cast<BYTE>((i * 7) & 255), static_cast<BYTE>(255 - i),
                                   static_cast<BYTE>(i), 0};
      void* bits = nullptr;
      bm = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      dib = static_cast<uint8_t*>(bits);
    }
    old = SelectObject(dc, bm);
  }
  // The order matters: the bitmap has to be out of the DC before it is deleted.
  ~Row() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  uint32_t Mask() const { return bpp == 32 ? 0xFFFFFF : 0xFF; }
  // Needs at least n values in v. There is just one row, so pixel i is element i and row padding
  // plays no part.
  void Set(const std::vector<uint32_t>& v) {
    if (dib) {
      for (int i = 0; i < n; i++) dib[i] = static_cast<uint8_t>(v[i]);
      return;
    }
    SetBitmapBits(bm, static_cast<DWORD>(4 * n), v.data());
  }
  std::vector<uint32_t> Get() const {
    std::vector<uint32_t> v(static_cast<size_t>(n));
    if (dib) {
      for (int i = 0; i < n; i++) v[i] = dib[i];
      return v;
    }
    // The pixels come back as whole 32-bit values, including the byte above the colour, so Check
    // also requires that byte to be zero.
    GetBitmapBits(bm, 4 * n, v.data());
    return v;
  }
};

struct RopCase {
  int bpp;
  std::vector<uint32_t> P, S, D;
  explicit RopCase(int bitsPerPixel, int n = 16) : bpp(bitsPerPixel) {
    // A fixed seed for each depth gives the same operands on every run, so a failing pixel can be
    // reproduced.
    std::mt19937 rng(1234 + bpp);
    uint32_t mask = bpp == 32 ? 0xFFFFFF : 0xFF;
    for (int i = 0; i < n; i++) {
      P.push_back(rng() & mask);
      S.push_back(rng() & mask);
      D.push_back(rng() & mask);
    }
  }
  // Runs the code through BitBlt with a pattern brush, a source and a destination.
  std::vector<uint32_t> Run(DWORD rop) {
    int n = static_cast<int>(P.size());
    // All three rows have the same depth, so the operands meet without colour conversion. They are
    // built anew on each call, which keeps one code's result from becoming the next one's
    // destination.
    Row pat(n, bpp), src(n, bpp), dst(n, bpp);
    pat.Set(P);
    src.Set(S);
    dst.Set(D);
    // The pattern is filled before the brush is made because the brush takes a copy. It is n
    // pixels wide, as is the destination, so P[i] falls on pixel i and does not repeat.
    HBRUSH brush = CreatePatternBrush(pat.bm);
    HGDIOBJ ob = SelectObject(dst.dc, brush);
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, n, 1, src.dc, 0, 0, rop));
    // The brush leaves the DC before it is deleted and before dst goes away with its DC.
    SelectObject(dst.dc, ob);
    DeleteObject(brush);
    return dst.Get();
  }
  // f receives whole words and may set bits above the pixel, as ~0u does, so its result is masked
  // before the comparison. A mismatch ends this call at the first bad pixel, but the calling test
  // goes on with its next code.
  void Check(DWORD rop, const Fn3& f, const char* what) {
    std::vector<uint32_t> got = Run(rop);
    uint32_t mask = bpp == 32 ? 0xFFFFFF : 0xFF;
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_EQ(got[i], f(P[i], S[i], D[i]) & mask) << what << " rop " << std::hex << rop << " pixel " << i << " bpp "
                                                     << std::dec << bpp;
  }
};

// Puts the 8-bit table index into bits 16 to 23, where BitBlt and PatBlt look for it: 0xCC becomes
// 0x00CC0000.
DWORD Code(int index) { return static_cast<DWORD>(index) << 16; }

TEST(RopEngine, NamedTernaryCodes) {
  // An index lists the results for the eight operand combinations, with pattern as bit 2 of the
  // position, source as bit 1 and destination as bit 0. 0xC0 sets positions 6 and 7, where pattern
  // and source are both 1, hence p & s. The order of entries matters, since two of them are used
  // by position below.
  const struct {
    int code;
    Fn3 f;
  } named[] = {
      {0x00, [](uint32_t, uint32_t, uint32_t) { return 0u; }},
      {0xFF, [](uint32_t, uint32_t, uint32_t) { return ~0u; }},
      {0xCC, [](uint32_t, uint32_t s, uint32_t) { return s; }},
      {0xF0, [](uint32_t p, uint32_t, uint32_t) { return p; }},
      {0x88, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
      {0xEE, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
      {0x66, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
      {0x22, [](uint32_t, uint32_t s, uint32_t d) { return d & ~s; }},
      {0xC0, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
      {0xCE, [](uint32_t p, uint32_t s, uint32_t d) { return s | (d & ~p); }},
      {0x0A, [](uint32_t p, uint32_t, uint32_t d) { return d & ~p; }},
      {0xFA, [](uint32_t p, uint32_t, uint32_t d) { return d | p; }},
      {0x5A, [](uint32_t p, uint32_t, uint32_t d) { return d ^ p; }},
      {0x55, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
      {0xA0, [](uint32_t p, uint32_t, uint32_t d) { return d & p; }},
      {0xE2, [](uint32_t p, uint32_t s, uint32_t d) { return (s & p) | (~s & d); }},
  };
  for (int bpp : {32, 8}) {
    RopCase rc(bpp);
    for (auto& n : named) rc.Check(Code(n.code), n.f, "named");
    // The published codes carry an encoding in their low word, which does not matter.
    rc.Check(SRCCOPY, named[2].f, "SRCCOPY");
    // Entry 12 is 0x5A, d ^ p; adding an entry before it would shift this index.
    rc.Check(PATINVERT, named[12].f, "PATINVERT");
  }
}

TEST(RopEngine, AllSixteenRop2WithAPen) {
  // Indexed directly by the R2_ constants, which run from 1 to 16, so slot 0 is never called and
  // stays empty.
  const Fn3 rop2[17] = {
      nullptr,
      [](uint32_t, uint32_t, uint32_t) { return 0u; },                       // R2_BLACK
      [](uint32_t p, uint32_t, uint32_t d) { return ~(p | d); },             // R2_NOTMERGEPEN
      [](uint32_t p, uint32_t, uint32_t d) { return ~p & d; },               // R2_MASKNOTPEN
      [](uint32_t p, uint32_t, uint32_t) { return ~p; },                     // R2_NOTCOPYPEN
      [](uint32_t p, uint32_t, uint32_t d) { return p & ~d; },               // R2_MASKPENNOT
      [](uint32_t, uint32_t, uint32_t d) { return ~d; },                     // R2_NOT
      [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; },                // R2_XORPEN
      [](uint32_t p, uint32_t, uint32_t d) { return ~(p & d); },             // R2_NOTMASKPEN
      [](uint32_t p, uint32_t, uint32_t d) { return p & d; },                // R2_MASKPEN
      [](uint32_t p, uint32_t, uint32_t d) { return ~(p ^ d); },             // R2_NOTXORPEN
      [](uint32_t, uint32_t, uint32_t d) { return d; },                      // R2_NOP
      [](uint32_t p, uint32_t, uint32_t d) { return ~p | d; },               // R2_MERGENOTPEN
      [](uint32_t p, uint32_t, uint32_t) { return p; },                      // R2_COPYPEN
      [](uint32_t p, uint32_t, uint32_t d) { return p | ~d; },               // R2_MERGEPENNOT
      [](uint32_t p, uint32_t, uint32_t d) { return p | d; },                // R2_MERGEPEN
      [](uint32_t, uint32_t, uint32_t) { return ~0u; },                      // R2_WHITE
  };
  RopCase rc(32);
  // The pen's COLORREF serves directly as the operand p below, since a 32-bit device pixel holds
  // the same value. Its three components differ, so swapped channels would show.
  const COLORREF pen = RGB(0x3C, 0xA5, 0x0F);
  for (int r = R2_BLACK; r <= R2_WHITE; r++) {
    int n = static_cast<int>(rc.D.size());
    // Each mode starts from a new row holding the same D, and from a new DC, which is why SetROP2
    // reports R2_COPYPEN as the previous mode every time.
    Row dst(n, 32);
    dst.Set(rc.D);
    HPEN hp = CreatePen(PS_SOLID, 0, pen);
    HGDIOBJ op = SelectObject(dst.dc, hp);
    EXPECT_EQ(SetROP2(dst.dc, r), R2_COPYPEN);
    MoveToEx(dst.dc, 0, 0, nullptr);
    // The end pixel is left out, so a line to x = n paints exactly pixels 0 to n - 1.
    LineTo(dst.dc, n, 0);
    SelectObject(dst.dc, op);
    DeleteObject(hp);
    std::vector<uint32_t> got = dst.Get();
    for (int i = 0; i < n; i++) ASSERT_EQ(got[i], rop2[r](pen, 0, rc.D[i]) & 0xFFFFFF) << "R2 " << r << " at " << i;
  }
}

// The X functions over source and destination, as the protocol defines them.
const Fn3 kX[16] = {
    [](uint32_t, uint32_t, uint32_t) { return 0u; },            // Clear
    [](uint32_t, uint32_t s, uint32_t d) { return s & d; },     // And
    [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; },    // AndReverse
    [](uint32_t, uint32_t s, uint32_t) { return s; },           // Copy
    [](uint32_t, uint32_t s, uint32_t d) { return ~s & d; },    // AndInverted
    [](uint32_t, uint32_t, uint32_t d) { return d; },           // NoOp
    [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; },     // Xor
    [](uint32_t, uint32_t s, uint32_t d) { return s | d; },     // Or
    [](uint32_t, uint32_t s, uint32_t d) { return ~(s | d); },  // Nor
    [](uint32_t, uint32_t s, uint32_t d) { return ~s ^ d; },    // Equiv
    [](uint32_t, uint32_t, uint32_t d) { return ~d; },          // Invert
    [](uint32_t, uint32_t s, uint32_t d) { return s | ~d; },    // OrReverse
    [](uint32_t, uint32_t s, uint32_t) { return ~s; },          // CopyInverted
    [](uint32_t, uint32_t s, uint32_t d) { return ~s | d; },    // OrInverted
    [](uint32_t, uint32_t s, uint32_t d) { return ~(s & d); },  // Nand
    [](uint32_t, uint32_t, uint32_t) { return ~0u; },           // Set
};

// The device layer's four ternary tables, indexed by X function.
constexpr int kRopSource[16] = {0x00, 0x88, 0x44, 0xCC, 0x22, 0xAA, 0x66, 0xEE,
                                0x11, 0x99, 0x55, 0xDD, 0x33, 0xBB, 0x77, 0xFF};
// Here the pattern takes the source's role and the source has no effect. And is 0xA0: positions 5
// and 7, where pattern and destination are 1 whatever the source is.
constexpr int kRopPattern[16] = {0x00, 0xA0, 0x50, 0xF0, 0x0A, 0xAA, 0x5A, 0xFA,
                                 0x05, 0xA5, 0x55, 0xF5, 0x0F, 0xAF, 0x5F, 0xFF};
// Where the source bit is 0 the destination must survive, so every entry has bits 1 and 5 set and
// bits 0 and 4 clear, which is 0x22. The function fills the other four: Copy adds positions 6 and
// 7, giving 0xE2.
constexpr int kRopPatternThroughSource[16] = {0x22, 0xA2, 0x62, 0xE2, 0x2A, 0xAA, 0x6A, 0xEA,
                                              0x26, 0xA6, 0x66, 0xE6, 0x2E, 0xAE, 0x6E, 0xEE};
// With the pattern bit 0 the destination survives, which makes the low half 0xA in every entry.
// The high half is the function over source and destination, the same digit as in kRopSource: Copy
// gives 0xCA.
constexpr int kRopSourceThroughPattern[16] = {0x0A, 0x8A, 0x4A, 0xCA, 0x2A, 0xAA, 0x6A, 0xEA,
                                              0x1A, 0x9A, 0x5A, 0xDA, 0x3A, 0xBA, 0x7A, 0xFA};

TEST(RopEngine, DeviceTablesGiveTheXFunctions) {
  for (int bpp : {32, 8}) {
    RopCase rc(bpp);
    for (int f = 0; f < 16; f++) {
      const Fn3& x = kX[f];
      rc.Check(Code(kRopSource[f]), [&](uint32_t, uint32_t s, uint32_t d) { return x(0, s, d); }, "source");
      // The X functions read their second argument as the source, so the pattern is passed there.
      rc.Check(Code(kRopPattern[f]), [&](uint32_t p, uint32_t, uint32_t d) { return x(0, p, d); }, "pattern");
      // The choice is made bit by bit: a source bit of 1 lets the function's result through and a
      // 0 keeps the destination bit.
      rc.Check(Code(kRopPatternThroughSource[f]),
               [&](uint32_t p, uint32_t s, uint32_t d) { return (s & x(0, p, d)) | (~s & d); }, "pattern through source");
      rc.Check(Code(kRopSourceThroughPattern[f]),
               [&](uint32_t p, uint32_t s, uint32_t d) { return (p & x(0, s, d)) | (~p & d); }, "source through pattern");
    }
  }
}

TEST(RopEngine, EveryCodeMatchesItsTruthTable) {
  // Each code's bit (p << 2 | s << 1 | d) is its result for those operand bits.
  RopCase rc(32, 8);
  // Eight pixels of 24 bits give 192 random operand combinations per code, spread over the eight
  // positions of the table.
  for (int code = 0; code < 256; code++) {
    rc.Check(Code(code),
             [code](uint32_t p, uint32_t s, uint32_t d) {
               uint32_t r = 0;
               for (int b = 0; b < 24; b++) {
                 // For p = 1, s = 0, d = 1 the position is 5. Code 0x5A has bit 5 clear, which
                 // agrees with p ^ d = 0.
                 int i = (((p >> b) & 1) << 2) | (((s >> b) & 1) << 1) | ((d >> b) & 1);
                 r |= static_cast<uint32_t>((code >> i) & 1) << b;
               }
               return r;
             },
             "truth table");
  }
}

TEST(RopEngine, PatBltTakesAnAbsentSourceAsZeroAndKeepsPixelsIn24Bits) {
  RopCase rc(32, 4);
  Row dst(4, 32);
  dst.Set(rc.D);
  SelectObject(dst.dc, GetStockObject(BLACK_BRUSH));
  PatBlt(dst.dc, 0, 0, 4, 1, WHITENESS);
  // White is 0xFFFFFF and not 0xFFFFFFFF: the byte above the colour stays zero.
  for (uint32_t v : dst.Get()) EXPECT_EQ(v, 0xFFFFFFu);
  PatBlt(dst.dc, 0, 0, 4, 1, DSTINVERT);
  // This depends on the white row from the step before, and leaves the zeros from which the next
  // code has to set every bit.
  for (uint32_t v : dst.Get()) EXPECT_EQ(v, 0u);
  // 0x33 is NOT source: with no source every pixel is set.
  PatBlt(dst.dc, 0, 0, 4, 1, Code(0x33));
  for (uint32_t v : dst.Get()) EXPECT_EQ(v, 0xFFFFFFu);
  SelectObject(dst.dc, GetStockObject(WHITE_BRUSH));
}

TEST(RopEngine, MonochromeToMonochromeIsRaw) {
  Canvas src(8, 1, true), dst(8, 1, true);
  // The values are raw bits, and 1 is white on a cleared monochrome canvas.
  src.SetAll({1, 0, 1, 0, 1, 1, 0, 0});
  dst.SetAll({1, 1, 0, 0, 1, 0, 1, 0});
  // Text and background colours play no part between monochrome bitmaps.
  SetTextColor(dst.dc, RGB(255, 255, 255));
  SetBkColor(dst.dc, RGB(0, 0, 0));
  BitBlt(dst.dc, 0, 0, 8, 1, src.dc, 0, 0, SRCINVERT);
  // Plain XOR of the two rows: the first pixel is 1 ^ 1 = 0 and the second 0 ^ 1 = 1. The colours
  // set above would invert the source if they were applied.
  EXPECT_EQ(dst.Pixels(), (std::vector<uint32_t>{0, 1, 1, 0, 0, 1, 1, 0}));
}

}  // namespace
