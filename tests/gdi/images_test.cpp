// Images through the screen's slots: every format put with the GC's
// PutImage and read back with the GetImage slot, at depth 1, 8 (the palette
// display) and 24 (with both pixmap formats), for widths around the pads,
// with left pads, whole-pixmap writes and sub-rectangles; and a pixmap
// swapped out under a small GDI budget reads back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/os/xproto.h"
#include "gdi/gdi_cache.h"
#include "gdi/images.h"
#include "gdi/pixmap.h"
#include "screen_fixture.h"

using namespace gditest;

namespace {

struct Display {
  const char* name;
  int desktopDepth;
  bool pixel32;
  int depth;  // the deep depth it offers
};
constexpr Display kDisplays[] = {{"TrueColor", 32, false, 24}, {"TrueColor32bpp", 32, true, 24}, {"Palette", 8, false, 8}};

uint32_t Mask(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }

// Pixel values of an image, row-major.
std::vector<uint32_t> RandomPixels(int w, int h, int depth, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(static_cast<size_t>(w) * h);
  for (auto& p : v) p = rng() & Mask(depth);
  return v;
}

int Bpp(int depth) { return DepthPadInfo[depth].bitsPerPixel; }

std::vector<uint8_t> EncodeZ(const std::vector<uint32_t>& px, int w, int h, int depth) {
  uint64_t row = ZRowBytes(w, depth);
  std::vector<uint8_t> out(row * h, 0);
  int bpp = Bpp(depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = px[y * w + x];
      uint8_t* r = out.data() + row * y;
      if (depth == 1) {
        if (v) r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        for (int b = 0; b < bpp / 8; ++b) r[x * (bpp / 8) + b] = static_cast<uint8_t>(v >> (bpp - 8 - 8 * b));
      }
    }
  return out;
}

std::vector<uint32_t> DecodeZ(const std::vector<uint8_t>& img, int w, int h, int depth) {
  uint64_t row = ZRowBytes(w, depth);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  int bpp = Bpp(depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* r = img.data() + row * y;
      uint32_t v = 0;
      if (depth == 1) {
        v = (r[x >> 3] >> (7 - (x & 7))) & 1;
      } else {
        for (int b = 0; b < bpp / 8; ++b) v = (v << 8) | r[x * (bpp / 8) + b];
      }
      px[y * w + x] = v;
    }
  return px;
}

// XY planes of the pixels, plane depth - 1 first, each padded to 16 bits,
// every pixel shifted right by leftPad bits.
std::vector<uint8_t> EncodeXY(const std::vector<uint32_t>& px, int w, int h, int depth, int leftPad = 0,
                              uint32_t planeMask = ~0u) {
  uint64_t row = BitmapRowBytes(w + leftPad);
  std::vector<uint8_t> out;
  for (int k = depth - 1; k >= 0; --k) {
    if (!(planeMask & (1u << k))) continue;
    std::vector<uint8_t> plane(row * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (px[y * w + x] & (1u << k)) plane[row * y + ((x + leftPad) >> 3)] |= static_cast<uint8_t>(0x80 >> ((x + leftPad) & 7));
    out.insert(out.end(), plane.begin(), plane.end());
  }
  return out;
}

std::vector<uint32_t> DecodeXY(const std::vector<uint8_t>& img, int w, int h, int depth, uint32_t planeMask = ~0u) {
  uint64_t row = BitmapRowBytes(w);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0);
  size_t off = 0;
  for (int k = depth - 1; k >= 0; --k) {
    if (!(planeMask & (1u << k))) continue;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (img[off + row * y + (x >> 3)] & (0x80 >> (x & 7))) px[y * w + x] |= 1u << k;
    off += row * h;
  }
  return px;
}

class Images : public ::testing::TestWithParam<Display> {
 protected:
  void SetUp() override {
    ScreenSettings s;
    s.desktopDepth = GetParam().desktopDepth;
    s.pixel32 = GetParam().pixel32;
    ASSERT_NE(OpenScreen(s), nullptr);
  }
  void TearDown() override { CloseScreen(); }
};

constexpr int kWidths[] = {1, 7, 31, 33};

TEST_P(Images, ZAndXYRoundTripAtEveryDepthAndWidth) {
  for (int depth : {1, GetParam().depth}) {
    for (int w : kWidths) {
      const int h = 3;
      SCOPED_TRACE("depth " + std::to_string(depth) + " width " + std::to_string(w));
      std::vector<uint32_t> px = RandomPixels(w, h, depth, static_cast<uint32_t>(w * 131 + depth));
      PixmapRecord* p = NewPixmap(w, h, depth);
      ASSERT_NE(p, nullptr);
      GCRecord* gc = NewGC(&p->drawable);
      // The whole pixmap written at once, read back in both formats.
      PutImage(&p->drawable, gc, depth, 0, 0, w, h, 0, ZPixmap, EncodeZ(px, w, h, depth));
      EXPECT_EQ(DecodeZ(GetImage(&p->drawable, 0, 0, w, h, ZPixmap), w, h, depth), px);
      EXPECT_EQ(DecodeXY(GetImage(&p->drawable, 0, 0, w, h, XYPixmap), w, h, depth), px);
      // XY in, Z out: the planes are the bits of the same pixel values.
      std::vector<uint32_t> px2 = RandomPixels(w, h, depth, static_cast<uint32_t>(w + 7));
      PutImage(&p->drawable, gc, depth, 0, 0, w, h, 0, XYPixmap, EncodeXY(px2, w, h, depth));
      EXPECT_EQ(DecodeZ(GetImage(&p->drawable, 0, 0, w, h, ZPixmap), w, h, depth), px2);
      FreeGC(gc);
      DestroyPixmap(p);
    }
  }
}

TEST_P(Images, SubRectanglesAndLeftPadsGoThroughTheCopyPaths) {
  for (int depth : {1, GetParam().depth}) {
    for (int w : kWidths) {
      for (int pad : {0, 5, 15}) {
        const int h = 2, W = w + 9, H = h + 3;
        SCOPED_TRACE("depth " + std::to_string(depth) + " width " + std::to_string(w) + " pad " + std::to_string(pad));
        PixmapRecord* p = NewPixmap(W, H, depth);
        ASSERT_NE(p, nullptr);
        std::vector<uint32_t> back = RandomPixels(W, H, depth, 99);
        SetPixels(&p->drawable, back);
        // Foreground 1 and background 0: a bitmap is then its own pixels.
        GCRecord* gc = NewGC(&p->drawable, GCForeground | GCBackground, {1, 0});
        std::vector<uint32_t> px = RandomPixels(w, h, depth, static_cast<uint32_t>(pad * 7 + w));
        int format = depth == 1 && pad == 5 ? XYBitmap : XYPixmap;
        PutImage(&p->drawable, gc, depth, 4, 2, w, h, pad, format,
                 EncodeXY(px, w, h, depth, pad));
        std::vector<uint32_t> want = back;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) want[(y + 2) * W + x + 4] = px[y * w + x];
        EXPECT_EQ(Pixels(&p->drawable), want);
        // A part read in either format.
        std::vector<uint32_t> part(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) part[y * w + x] = want[(y + 2) * W + x + 4];
        EXPECT_EQ(DecodeZ(GetImage(&p->drawable, 4, 2, w, h, ZPixmap), w, h, depth), part);
        EXPECT_EQ(DecodeXY(GetImage(&p->drawable, 4, 2, w, h, XYPixmap), w, h, depth), part);
        FreeGC(gc);
        DestroyPixmap(p);
      }
    }
  }
}

TEST_P(Images, BitmapsTakeTheForegroundAndBackground) {
  const int depth = GetParam().depth;
  const uint32_t fg = depth == 8 ? 0x5A : 0x00A5F00F, bg = depth == 8 ? 0xC3 : 0x00123456;
  for (int w : kWidths) {
    for (int pad : {0, 3}) {
      PixmapRecord* p = NewPixmap(w + 4, 2, depth);
      GCRecord* gc = NewGC(&p->drawable, GCForeground | GCBackground, {fg, bg});
      std::vector<uint32_t> bits = RandomPixels(w, 2, 1, static_cast<uint32_t>(w + pad));
      PutImage(&p->drawable, gc, 1, 2, 0, w, 2, pad, XYBitmap, EncodeXY(bits, w, 2, 1, pad));
      std::vector<uint8_t> img = GetImage(&p->drawable, 2, 0, w, 2, ZPixmap);
      std::vector<uint32_t> got = DecodeZ(img, w, 2, depth);
      for (size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(got[i], bits[i] ? fg : bg) << "width " << w << " at " << i;
      FreeGC(gc);
      DestroyPixmap(p);
    }
  }
}

TEST_P(Images, PlaneMasksSelectPlanes) {
  const int depth = GetParam().depth;
  const int w = 9, h = 2;
  std::vector<uint32_t> px = RandomPixels(w, h, depth, 5);
  PixmapRecord* p = NewPixmap(w, h, depth);
  SetPixels(&p->drawable, px);
  uint32_t pm = depth == 8 ? 0x81 : 0x800101;
  std::vector<uint8_t> xy = GetImage(&p->drawable, 0, 0, w, h, XYPixmap, pm);
  EXPECT_EQ(xy.size(), 3u * 2 * h - (depth == 8 ? 2 * h : 0));
  std::vector<uint32_t> masked = px;
  for (auto& v : masked) v &= pm;
  EXPECT_EQ(DecodeXY(xy, w, h, depth, pm), masked);
  EXPECT_EQ(DecodeZ(GetImage(&p->drawable, 0, 0, w, h, ZPixmap, pm), w, h, depth), masked);
  DestroyPixmap(p);
}

// Rows moved in place against the conversion path: the same images put
// and read both ways give the same pixels and the same image bytes.
TEST_P(Images, RowsInPlaceMatchTheConversionPath) {
  const int depth = GetParam().depth;
  struct Case {
    int w, h, x, y, function;
    bool clip, whole;
  };
  std::vector<Case> cases;
  for (int w : {1, 2, 3, 7, 31, 33, 100})
    for (int x : {0, 1, 5})
      for (int function : {GXcopy, GXxor})
        for (bool clip : {false, true}) cases.push_back({w, 3 + w % 4, x, x % 2, function, clip, x == 0});
  int n = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> got[2];
    std::vector<uint8_t> part[2];
    for (int pass = 0; pass < 2; ++pass) {
      gSysImageRowsInPlace = pass == 0;
      const int W = c.whole ? c.w : c.w + c.x + 4, H = c.whole ? c.h : c.h + c.y + 2;
      PixmapRecord* p = NewPixmap(W, H, depth);
      SetPixels(&p->drawable, RandomPixels(W, H, depth, static_cast<uint32_t>(n)));
      GCRecord* gc = NewGC(&p->drawable, GCFunction, {static_cast<uint32_t>(c.function)});
      if (c.clip) {
        xRectangle r[2] = {{0, 0, static_cast<uint16_t>(W / 2 + 1), static_cast<uint16_t>(H)},
                           {static_cast<int16_t>(W / 2 + 2), 1, 3, 2}};
        ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, 2, r, 0), Success);
      }
      std::vector<uint32_t> px = RandomPixels(c.w, c.h, depth, static_cast<uint32_t>(n + 1000));
      PutImage(&p->drawable, gc, depth, c.x, c.y, c.w, c.h, 0, ZPixmap, EncodeZ(px, c.w, c.h, depth));
      got[pass] = GetImage(&p->drawable, 0, 0, W, H, ZPixmap);
      part[pass] = GetImage(&p->drawable, c.x, c.y, c.w, c.h, ZPixmap);
      FreeGC(gc);
      DestroyPixmap(p);
    }
    gSysImageRowsInPlace = true;
    EXPECT_EQ(got[0], got[1]) << "width " << c.w << " at " << c.x << " function " << c.function << " clip " << c.clip;
    EXPECT_EQ(part[0], part[1]) << "width " << c.w << " at " << c.x;
    ++n;
  }
}

// Each pixel's bytes in the other order.
std::vector<uint8_t> ReversePixels(std::vector<uint8_t> rows, int bytes) {
  for (size_t i = 0; i + bytes <= rows.size(); i += bytes) std::reverse(rows.begin() + i, rows.begin() + i + bytes);
  return rows;
}

// Least significant byte first rows, drawn and read without the pass into
// the device's order, against the general path given the same rows most
// significant byte first. Only deep 32-bit pixels with every plane take
// the direct way; everything else is refused and left to the general path.
TEST_P(Images, LeastSignificantByteFirstRowsMatchTheGeneralPath) {
  const int depth = GetParam().depth;
  const bool direct = depth == 24 && Bpp(24) == 32;
  EXPECT_EQ(sysZImageLsbRows(depth), direct);
  struct Case {
    int w, h, x, y, function;
    uint32_t planeMask;
    bool clip, whole;
  };
  std::vector<Case> cases;
  for (int w : {1, 3, 8, 33, 100})
    for (int x : {0, 5})
      for (int function : {GXcopy, GXxor})
        for (uint32_t pm : {~0u, 0x00F0FF0Fu})
          for (bool clip : {false, true}) cases.push_back({w, 2 + w % 5, x, x % 3, function, pm, clip, x == 0});
  int n = 0;
  for (const Case& c : cases) {
    const int W = c.whole ? c.w : c.w + c.x + 4, H = c.whole ? c.h : c.h + c.y + 2;
    std::vector<uint32_t> back = RandomPixels(W, H, depth, static_cast<uint32_t>(n));
    std::vector<uint32_t> px = RandomPixels(c.w, c.h, depth, static_cast<uint32_t>(n + 500));
    std::vector<uint8_t> msb = EncodeZ(px, c.w, c.h, depth);
    std::vector<uint8_t> lsb = ReversePixels(msb, Bpp(depth) / 8);
    PixmapRecord* p[2];
    for (int pass = 0; pass < 2; ++pass) {
      p[pass] = NewPixmap(W, H, depth);
      ASSERT_NE(p[pass], nullptr);
      SetPixels(&p[pass]->drawable, back);
      GCRecord* gc = NewGC(&p[pass]->drawable, GCFunction | GCPlaneMask, {static_cast<uint32_t>(c.function), c.planeMask});
      if (c.clip) {
        xRectangle r[2] = {{0, 0, static_cast<uint16_t>(W / 2 + 1), static_cast<uint16_t>(H)},
                           {static_cast<int16_t>(W / 2 + 2), 1, 3, 2}};
        ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, 2, r, 0), Success);
      }
      ValidateGCIfNeeded(&p[pass]->drawable, gc);
      if (pass == 0) {
        bool took = sysPutZImageLsb(&p[pass]->drawable, gc, c.x, c.y, c.w, c.h, lsb.data());
        EXPECT_EQ(took, direct && c.planeMask == ~0u) << "width " << c.w;
        if (!took) PutImage(&p[pass]->drawable, gc, depth, c.x, c.y, c.w, c.h, 0, ZPixmap, msb);
      } else {
        PutImage(&p[pass]->drawable, gc, depth, c.x, c.y, c.w, c.h, 0, ZPixmap, msb);
      }
      FreeGC(gc);
    }
    EXPECT_EQ(Pixels(&p[0]->drawable), Pixels(&p[1]->drawable))
        << "width " << c.w << " at " << c.x << " function " << c.function << " planes " << c.planeMask << " clip "
        << c.clip;
    // Read back both ways: the whole pixmap and the part drawn, every plane
    // and some.
    struct Read {
      int x, y, w, h;
    };
    for (const Read& r : {Read{0, 0, W, H}, Read{c.x, c.y, c.w, c.h}})
      for (uint32_t pm : {~0u, 0x00FF00F0u}) {
        std::vector<uint8_t> want = ReversePixels(GetImage(&p[1]->drawable, r.x, r.y, r.w, r.h, ZPixmap, pm), Bpp(depth) / 8);
        std::vector<uint8_t> got(want.size(), 0xAA);
        bool took = sysGetZImageLsb(&p[0]->drawable, r.x, r.y, r.w, r.h, pm, reinterpret_cast<char*>(got.data()));
        EXPECT_EQ(took, direct);
        if (took) {
          EXPECT_EQ(got, want) << "read " << r.w << "x" << r.h << " at " << r.x << " planes " << pm;
        }
      }
    DestroyPixmap(p[0]);
    DestroyPixmap(p[1]);
    ++n;
  }
}

// Deep Z rows read straight from a pixmap's pixels into the reply against
// the general path: whole pixmaps and parts, boxes at each edge, single rows
// and columns, every plane, some and none, in both byte orders. Rows of 24
// bits end in pad bytes, which must be 0 as the general path leaves them.
// The palette display's pixmaps are refused (the general path reads them).
TEST_P(Images, DirectZRowsMatchTheGeneralPath) {
  const int depth = GetParam().depth;
  const bool direct = depth == 24;
  const int bytes = Bpp(depth) / 8;
  struct Read {
    int x, y, w, h;
  };
  for (int W : {41, 100}) {
    const int H = 9;
    PixmapRecord* p = NewPixmap(W, H, depth);
    ASSERT_NE(p, nullptr);
    SetPixels(&p->drawable, RandomPixels(W, H, depth, static_cast<uint32_t>(W)));
    for (const Read& r : {Read{0, 0, W, H}, Read{0, 0, W, 4}, Read{3, 2, 11, 5}, Read{W - 5, H - 3, 5, 3},
                          Read{0, H - 1, W, 1}, Read{W - 1, 0, 1, H}, Read{1, 1, 2, 2}, Read{5, 0, W - 5, H}})
      for (uint32_t pm : {~0u, 0x00FFFFFFu, 0x00F0FF0Fu, 0x00000080u, 0u})
        for (bool lsb : {false, true}) {
          gSysImageRowsInPlace = false;
          std::vector<uint8_t> want = GetImage(&p->drawable, r.x, r.y, r.w, r.h, ZPixmap, pm);
          gSysImageRowsInPlace = true;
          const uint64_t row = ZRowBytes(r.w, depth);
          if (lsb)
            for (int y = 0; y < r.h; ++y)
              for (int x = 0; x < r.w; ++x) {
                auto at = want.begin() + static_cast<ptrdiff_t>(row * y) + x * bytes;
                std::reverse(at, at + bytes);
              }
          std::vector<uint8_t> got(want.size(), 0xAA);
          bool took = sysReadZImageRows(&p->drawable, r.x, r.y, r.w, r.h, pm, lsb, got.data());
          EXPECT_EQ(took, direct);
          if (took) {
            EXPECT_EQ(got, want) << "read " << r.w << "x" << r.h << " at " << r.x << "," << r.y << " of " << W
                                 << " planes " << std::hex << pm << (lsb ? " lsb" : " msb");
          }
        }
    // Switched off, every read is left to the general path.
    gSysImageRowsInPlace = false;
    std::vector<uint8_t> none(ZRowBytes(W, depth) * H);
    EXPECT_FALSE(sysReadZImageRows(&p->drawable, 0, 0, W, H, ~0u, true, none.data()));
    gSysImageRowsInPlace = true;
    DestroyPixmap(p);
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, Images, ::testing::ValuesIn(kDisplays),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFormats, ThirtyTwoBitPixelsCarryBlueGreenRedAfterAZeroByte) {
  ScreenSettings s;
  s.pixel32 = true;
  OpenScreen(s);
  EXPECT_EQ(Bpp(24), 32);
  PixmapRecord* p = NewPixmap(2, 1, 24);
  SetPixels(&p->drawable, {0x00332211, 0x00FFEEDD});
  std::vector<uint8_t> z = GetImage(&p->drawable, 0, 0, 2, 1, ZPixmap);
  EXPECT_EQ(z, (std::vector<uint8_t>{0, 0x33, 0x22, 0x11, 0, 0xFF, 0xEE, 0xDD}));
  DestroyPixmap(p);
  CloseScreen();
}

TEST(ImageFormats, AllOnesXYPixelIsWhite) {
  OpenScreen();
  PixmapRecord* p = NewPixmap(1, 1, 24);
  GCRecord* gc = NewGC(&p->drawable);
  PutImage(&p->drawable, gc, 24, 0, 0, 1, 1, 0, XYPixmap, std::vector<uint8_t>(48, 0xFF));
  EXPECT_EQ(PixelAt(&p->drawable, 0, 0), 0xFFFFFFu);
  FreeGC(gc);
  DestroyPixmap(p);
  CloseScreen();
}

TEST(PixmapSwap, SwappedOutBitsReadBackUnchanged) {
  ScreenSettings s;
  s.resourceUsage = 0;  // no GDI budget: every creation trims what is not selected
  OpenScreen(s);
  PixmapRecord* a = NewPixmap(64, 64, 24);
  PixmapRecord* big = NewPixmap(100, 100, 24);
  std::vector<uint32_t> pa = RandomPixels(64, 64, 24, 1), pbig = RandomPixels(100, 100, 24, 2);
  SetPixels(&a->drawable, pa);
  SetPixels(&big->drawable, pbig);
  PixmapRecord* b = NewPixmap(8, 8, 24);
  SetPixels(&b->drawable, RandomPixels(8, 8, 24, 3));
  PixmapRecord* c = NewPixmap(8, 8, 24);  // its creation trims
  SysCacheNode* na = sysPixmapNode(a);
  EXPECT_EQ(na->swapSize, 64u * 64 * 4);
  EXPECT_EQ(na->handle, nullptr) << "a 64 x 64 pixmap is swapped out";
  EXPECT_NE(na->savedBits, nullptr);
  EXPECT_EQ(sysPixmapNode(big)->swapSize, 0u) << "40000 bytes: never swapped";
  EXPECT_NE(sysPixmapNode(big)->handle, nullptr);
  EXPECT_EQ(Pixels(&a->drawable), pa);
  EXPECT_NE(na->handle, nullptr);
  EXPECT_GE(gSysCacheStats[kNodePixmap].reloads, 1);
  EXPECT_EQ(Pixels(&big->drawable), pbig);
  for (PixmapRecord* p : {a, big, b, c}) DestroyPixmap(p);
  CloseScreen();
}

TEST(PixmapSwap, ReusedBitmapsAreCleared) {
  OpenScreen();
  PixmapRecord* a = NewPixmap(5, 4, 24);
  SetPixels(&a->drawable, RandomPixels(5, 4, 24, 4));
  DestroyPixmap(a);
  PixmapRecord* b = NewPixmap(5, 4, 24);
  EXPECT_EQ(b, a) << "the free pixmap of that size is reused";
  EXPECT_EQ(Pixels(&b->drawable), std::vector<uint32_t>(20, 0));
  DestroyPixmap(b);
  CloseScreen();
}

}  // namespace

namespace {

// 24-bit pixels swapped in place, in runs of every length around the
// five-pixel steps and at every alignment: each pixel's first and last
// bytes trade places, its middle byte stays, and no byte around the run
// changes.
TEST(SwapPixels24, EveryRunLengthAndAlignmentSwapsOnlyItsPixels) {
  std::mt19937 rng(24);
  for (uint64_t n = 0; n <= 41; ++n)
    for (size_t at = 0; at < 4; ++at) {
      SCOPED_TRACE(testing::Message() << n << " pixels at " << at);
      std::vector<uint8_t> buf(3 * n + at + 16);
      for (uint8_t& b : buf) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> want = buf;
      for (uint64_t i = 0; i < n; ++i) std::swap(want[at + 3 * i], want[at + 3 * i + 2]);
      SwapPixels24(buf.data() + at, n);
      ASSERT_EQ(buf, want);
    }
}

}  // namespace
