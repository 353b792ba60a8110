// The raster operations of validation against the X definition of the
// sixteen functions: a short row is filled through the validated GC (the
// plane-mask reduction, the brush plan with its solid, two-pass, pattern
// brush and tiled paths) for every function, fill style and several
// foreground, background and plane-mask values, and every pixel compared;
// and the masked-blit plan is drawn through GDI and compared the same way.
#include <gtest/gtest.h>

#include <string>

#include "core/os/xproto.h"
#include "gdi/gc_validate.h"
#include "gdi/rop_tables.h"
#include "platform/win32/gdi.h"
#include "screen_fixture.h"

using namespace gditest;

namespace {

// Sixteen pixels let both pattern widths wrap: width 4 repeats four times, width 5 three times
// with one pixel over.
constexpr int kRow = 16;

// One pixel depth and the values its tests cross with every function. The masked-blit test doesn't
// use bgs, and the last test reads the depth alone.
struct Case {
  int depth;
  std::vector<uint32_t> fgs, bgs, pms;
};

// Keeps the low bits, so depth 8 gives 0xFF. The depth must stay below 32, where the shift would
// be undefined.
uint32_t Mask(int depth) { return (1u << depth) - 1; }

// A fixed, scattered row, the same on each call, so expected values can be worked out from it. At
// depth 8 pixel 0 is 0 and pixel 1 is 0xF3.
std::vector<uint32_t> DestinationRow(int depth) {
  std::vector<uint32_t> v(kRow);
  for (int x = 0; x < kRow; ++x) v[x] = (static_cast<uint32_t>(x) * 0x9E3779B1u >> 7) & Mask(depth);
  return v;
}

// What X draws at one pixel.
uint32_t Expected(int f, uint32_t src, uint32_t dst, uint32_t pm, uint32_t mask) {
  uint32_t r = ApplyGXFunction(f, src, dst) & mask;
  // Planes set in pm take the function's result, the others keep the destination. GXxor of 0x35 on
  // 0xF0 with pm 0x0F gives 0xC5, of which 0x05 is kept and joined to 0xF0: 0xF5.
  return (r & pm) | (dst & ~pm & mask);
}

class RopPlan : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ScreenSettings s;
    // Depth 24 runs on a 32-bit desktop; depths 1 and 8 both run on the palette display.
    s.desktopDepth = GetParam().depth == 24 ? 32 : 8;
    OpenScreen(s);
  }
  void TearDown() override { CloseScreen(); }
};

// Crosses two pattern widths, the four fill styles, the sixteen functions and the case's colours
// and masks. At depth 8 that makes 2 x 4 x 16 x 32 = 4096 fills of one row.
TEST_P(RopPlan, EveryFunctionAndFillStyleDrawsWhatXDefines) {
  const Case& c = GetParam();
  const int d = c.depth;
  const uint32_t dm = Mask(d);
  PixmapRecord* dst = NewPixmap(kRow, 1, d);
  // A stipple and a tile of a power-of-two width (a pattern brush) and of an
  // odd width (the tile primitives).
  const uint32_t stippleBits[2] = {0xB2, 0x13};
  const int widths[2] = {4, 5};
  PixmapRecord* stipples[2];
  PixmapRecord* tiles[2];
  std::vector<std::vector<uint32_t>> tileValues(2);
  for (int k = 0; k < 2; ++k) {
    stipples[k] = NewPixmap(widths[k], 1, 1);
    std::vector<uint32_t> sp(widths[k]);
    // Pixel x is bit x, lowest first: 0xB2 at width 4 reads 0,1,0,0 and 0x13 at width 5 reads
    // 1,1,0,0,1. The expected row below uses the same order.
    for (int x = 0; x < widths[k]; ++x) sp[x] = (stippleBits[k] >> x) & 1;
    SetPixels(&stipples[k]->drawable, sp);
    tiles[k] = NewPixmap(widths[k], 1, d);
    // Neighbouring tile pixels differ, so a shifted tile shows. At depth 8 the first tile is 0xA5,
    // 0x4A, 0xEF, 0x94.
    for (int x = 0; x < widths[k]; ++x) tileValues[k].push_back((0xA5u * (x + 1) + 17 * k) & dm);
    SetPixels(&tiles[k]->drawable, tileValues[k]);
  }
  const std::vector<uint32_t> before = DestinationRow(d);
  int failures = 0, changed = 0;
  for (int k = 0; k < 2; ++k)
    for (int style = FillSolid; style <= FillOpaqueStippled; ++style)
      for (int f = 0; f < 16; ++f)
        for (uint32_t fg : c.fgs)
          for (uint32_t bg : c.bgs)
            for (uint32_t pm : c.pms) {
              // Most functions read the destination, so the row is put back before each fill;
              // otherwise errors would carry over into the next combination.
              SetPixels(&dst->drawable, before);
              GCRecord* gc = NewGC(&dst->drawable, GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle,
                                   {static_cast<uint32_t>(f), pm, fg, bg, static_cast<uint32_t>(style)});
              GCValue v[2];
              v[0].ptr = tiles[k];
              v[1].ptr = stipples[k];
              // Tile and stipple go in as record pointers, which the 32-bit values of NewGC can't
              // carry. They follow mask order, the tile first.
              ASSERT_EQ(ChangeGCInternal(gc, GCTile | GCStipple, v), Success);
              FillRect(&dst->drawable, gc, 0, 0, kRow, 1);
              std::vector<uint32_t> got = Pixels(&dst->drawable);
              for (int x = 0; x < kRow; ++x) {
                bool on = (stippleBits[k] >> (x % widths[k])) & 1;
                uint32_t src = style == FillTiled ? tileValues[k][x % widths[k]] : style == FillOpaqueStippled && !on ? bg : fg;
                // Only FillStippled leaves pixels alone where the stipple is 0, whatever the
                // function. FillOpaqueStippled draws the background there, and it goes through the
                // function and plane mask like the foreground.
                uint32_t want = style == FillStippled && !on ? before[x] : Expected(f, src, before[x], pm & dm, dm);
                changed += got[x] != before[x];
                // Every mismatch is counted but only the first 20 are printed, so one broken path
                // doesn't flood the output. The check after the loops still fails on the total.
                if (got[x] != want && ++failures <= 20)
                  ADD_FAILURE() << "depth " << d << " style " << style << " function " << f << " fg " << fg << " bg "
                                << bg << " pm " << pm << " pattern width " << widths[k] << " x " << x << ": got "
                                << got[x] << " want " << want;
              }
              FreeGC(gc);
            }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(changed, kRow) << "the fills drew";
  for (int k = 0; k < 2; ++k) {
    DestroyPixmap(stipples[k]);
    DestroyPixmap(tiles[k]);
  }
  DestroyPixmap(dst);
}

// The colours of the masked-blit plan as pixels of the depth.
uint32_t PixelOf(COLORREF c, int depth) {
  // At depth 8 a PALETTEINDEX colour carries 0x01000000 and its index in the low byte, so
  // 0x01000005 becomes pixel 5. A plain colour is taken as white (0xFF) or, for anything else, 0.
  if (depth == 1) return c ? 1 : 0;
  if (depth == 24) return c & 0xFFFFFF;
  if (c & 0x01000000) return c & 0xFF;
  return c == 0xFFFFFF ? 0xFF : 0;
}

// Takes the two colours and the function that validation left in the GC's private record, carries
// out the blit itself, and expects the foreground under the 1 bits and an unchanged row under the
// 0 bits.
TEST_P(RopPlan, MaskedBlitPlansDrawTheForegroundThroughTheMask) {
  const Case& c = GetParam();
  const int d = c.depth;
  const uint32_t dm = Mask(d);
  PixmapRecord* dst = NewPixmap(kRow, 1, d);
  PixmapRecord* mask = NewPixmap(kRow, 1, 1);
  std::vector<uint32_t> maskBits(kRow);
  // Pixels 0, 2, 4, 5, 10, 11, 13 and 14 are set, half of the row, with both single bits and runs.
  for (int x = 0; x < kRow; ++x) maskBits[x] = (0x6C35u >> x) & 1;
  SetPixels(&mask->drawable, maskBits);
  const std::vector<uint32_t> before = DestinationRow(d);
  int exactPlans = 0;
  for (int f = 0; f < 16; ++f)
    for (uint32_t fg : c.fgs)
      for (uint32_t pm : c.pms) {
        SetPixels(&dst->drawable, before);
        GCRecord* gc = NewGC(&dst->drawable, GCFunction | GCPlaneMask | GCForeground, {static_cast<uint32_t>(f), pm, fg});
        ValidateGCIfNeeded(&dst->drawable, gc);
        SysGCPrivate* priv = sysGCPrivate(gc);
        // Combinations flagged as exact aren't replayed by the single blit below; they are only
        // counted, and each depth must have at least one.
        if (priv->modeWord & kModeMaskBlitExact) {
          ++exactPlans;
          FreeGC(gc);
          continue;
        }
        std::vector<uint32_t> got(kRow);
        uint32_t a = PixelOf(priv->maskColorA, d), b = PixelOf(priv->maskColorB, d);
        if (d == 1) {
          // A monochrome mask reaches a depth-1 bitmap as its bits.
          for (int x = 0; x < kRow; ++x) got[x] = ApplyGXFunction(priv->maskAlu, maskBits[x] ? a : b, before[x]) & dm;
        } else {
          // Drawn through GDI: 1 bits take the background colour, 0 bits the text colour.
          HDC dc = CreateCompatibleDC(nullptr);
          HDC mdc = CreateCompatibleDC(nullptr);
          HBITMAP bm = CreateBitmap(kRow, 1, 1, 1, nullptr);
          HGDIOBJ oldM = SelectObject(mdc, bm);
          // A bitmap made without initial bits has undefined contents, so both colours are
          // written.
          for (int x = 0; x < kRow; ++x) SetPixel(mdc, x, 0, maskBits[x] ? RGB(255, 255, 255) : 0);
          HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
          // The target is made from a display DC because a new memory DC holds a monochrome
          // bitmap, and a bitmap compatible with it would be monochrome too.
          HBITMAP target = CreateCompatibleBitmap(screen, kRow, 1);
          DeleteDC(screen);
          HGDIOBJ oldT = SelectObject(dc, target);
          for (int x = 0; x < kRow; ++x)
            SetPixel(dc, x, 0, d == 24 ? before[x] : PALETTEINDEX(static_cast<WORD>(before[x])));
          SetBkColor(dc, priv->maskColorA);
          SetTextColor(dc, priv->maskColorB);
          BitBlt(dc, 0, 0, kRow, 1, mdc, 0, 0, RopSourceTable[priv->maskAlu & 15]);
          std::vector<uint8_t> raw(kRow * 4);
          GetBitmapBits(target, static_cast<LONG>(raw.size()), raw.data());
          for (int x = 0; x < kRow; ++x)
            got[x] = d == 24 ? (raw[4 * x] | (raw[4 * x + 1] << 8) | (raw[4 * x + 2] << 16)) : raw[x];
          // The old bitmaps are selected back first, since GDI doesn't delete a bitmap that is
          // still selected into a DC.
          SelectObject(dc, oldT);
          SelectObject(mdc, oldM);
          DeleteObject(target);
          DeleteObject(bm);
          DeleteDC(dc);
          DeleteDC(mdc);
        }
        for (int x = 0; x < kRow; ++x) {
          uint32_t want = maskBits[x] ? Expected(f, fg & dm, before[x], pm & dm, dm) : before[x];
          EXPECT_EQ(got[x], want) << "depth " << d << " function " << f << " fg " << fg << " pm " << pm << " x " << x;
        }
        FreeGC(gc);
      }
  EXPECT_GT(exactPlans, 0) << "some functions need more than one raster operation";
  DestroyPixmap(mask);
  DestroyPixmap(dst);
}

TEST_P(RopPlan, ConstantSourcesAndTheReducedPasses) {
  // Constant sources: clear, noop, invert and set by the two function bits.
  for (int f = 0; f < 16; ++f)
    for (int one : {0, 1}) {
      // g is applied to source 0 whatever the real source bit was, so that bit must already be
      // folded into it. GXxor with a source of 1, for instance, must act as GXinvert.
      int g = sysConstantSourceRop(f, one);
      for (uint32_t d : {0u, 1u}) EXPECT_EQ(ApplyGXFunction(g, 0, d) & 1, ApplyGXFunction(f, one ? 1 : 0, d) & 1);
    }
  // A function outside 0 to 15 yields 0, which is GXclear.
  EXPECT_EQ(sysConstantSourceRop(16, 0), 0);
  if (GetParam().depth != 8) return;
  // GXxor under a 0x0F mask is one XOR pass; GXcopy with some masked bits
  // set is two passes and picks a two-pass table.
  PixmapRecord* p = NewPixmap(4, 1, 8);
  GCRecord* gc = NewGC(&p->drawable, GCFunction | GCPlaneMask | GCForeground, {GXxor, 0x0F, 0x35});
  ValidateGCIfNeeded(&p->drawable, gc);
  SysGCPrivate* priv = sysGCPrivate(gc);
  EXPECT_EQ(priv->alu, GXxor);
  EXPECT_EQ(priv->modeWord & kModeTwoPass, 0u);
  // The foreground is cut to the mask, 0x35 & 0x0F = 0x05. XOR with 0 leaves a plane alone, so the
  // protected planes need no second pass.
  EXPECT_EQ(priv->passColor1, PALETTEINDEX(0x05));
  Change(gc, GCFunction, {GXcopy});
  ValidateGCIfNeeded(&p->drawable, gc);
  EXPECT_EQ(priv->modeWord & kModeTwoPass, 1u);
  // A constant source bit can select only two outcomes per raster operation, while this copy needs
  // three: clear, set and keep. Destination 0xC3 has to become 0xC5, by way of AND with 0xF0 to
  // 0xC0 and then OR with 0x05.
  EXPECT_EQ(priv->alu, GXand);
  EXPECT_NE(priv->alu2, GXnoop);
  FreeGC(gc);
  DestroyPixmap(p);
}

const Case kCases[] = {
    {1, {0, 1}, {0, 1}, {1, 0}},
    {8, {0x00, 0xFF, 0x5A, 0x0F}, {0xFF, 0xC3}, {0xFF, 0x0F, 0xC3, 0x00}},
    {24, {0x000000, 0xFFFFFF, 0x12AB34}, {0x00FF00, 0x5A5A5A}, {0xFFFFFF, 0x0F0F0F, 0xF000FF}},
};

// The test name comes from the depth alone, so each case needs a different depth: gtest wants
// unique names.
INSTANTIATE_TEST_SUITE_P(Depths, RopPlan, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "Depth" + std::to_string(info.param.depth); });

}  // namespace
