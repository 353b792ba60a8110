// Text drawing of the device layer with crafted fonts: glyphs left of their
// origin, past their width, above the font and with reversed bearings,
// missing characters with and without a default character, drawn from the
// glyph strips and through a Windows font made from the same font, against
// the glyph bits themselves; the fonts a DC state holds; extents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "core/protocol/gc.h"
#include "fonts/fonfile.h"
#include "core/font/fontpath.h"
#include "fonts/glyphstrips.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/gc_validate.h"
#include "gdi/text_draw.h"
#include "gdi/text_glyph_mask.h"
#include "fonts/renderers.h"
#include "platform/win32/gdi/gdi_internal.h"
#include "screen_fixture.h"

using namespace gditest;

namespace {

struct GlyphSpec {
  int lsb, rsb, width, ascent, descent;
  std::vector<std::string> rows;  // '#' set; (rsb - lsb) x (ascent + descent)
};

int gUnloads = 0;
void CountingUnload(FontRecord* font) {
  ++gUnloads;
  BitmapFontUnload(font);
}

// A bitmap font in memory as the readers build one, with its glyph strips;
// cells without a spec are missing. The caller holds one reference.
FontRecord* MakeFont(int firstCol, const std::vector<std::optional<GlyphSpec>>& cells, int defaultCh, int ascent,
                     int descent) {
  auto* font = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  InitFontRecord(font);
  auto* priv = static_cast<BitmapFontPrivate*>(XallocZeroed(1, sizeof(BitmapFontPrivate)));
  font->readerPrivate = priv;
  int count = 0;
  size_t bytes = 0;
  for (const auto& c : cells)
    if (c) {
      ++count;
      bytes += GlyphRowBytes(std::max(0, c->rsb - c->lsb), 2) * std::max(0, c->ascent + c->descent);
    }
  priv->numGlyphs = count;
  priv->metrics = static_cast<CharInfo*>(XallocZeroed(count, sizeof(CharInfo)));
  priv->bitmaps = static_cast<uint8_t*>(XallocZeroed(bytes + 1, 1));
  priv->encoding = static_cast<CharInfo**>(XallocZeroed(cells.size(), sizeof(CharInfo*)));
  FontInfo& info = font->info;
  info.firstCol = static_cast<uint16_t>(firstCol);
  info.lastCol = static_cast<uint16_t>(firstCol + cells.size() - 1);
  info.defaultCh = static_cast<uint16_t>(defaultCh);
  info.fontAscent = static_cast<int16_t>(ascent);
  info.fontDescent = static_cast<int16_t>(descent);
  bool first = true, all = true;
  int overlap = -32768;
  uint8_t* at = priv->bitmaps;
  int g = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i]) {
      all = false;
      continue;
    }
    const GlyphSpec& s = *cells[i];
    CharInfo* ci = &priv->metrics[g++];
    ci->metrics = CharMetrics{static_cast<int16_t>(s.lsb), static_cast<int16_t>(s.rsb), static_cast<int16_t>(s.width),
                              static_cast<int16_t>(s.ascent), static_cast<int16_t>(s.descent), 0};
    int w = s.rsb - s.lsb, h = s.ascent + s.descent;
    if (w > 0 && h > 0) {
      int64_t row = GlyphRowBytes(w, 2);
      for (int y = 0; y < h && y < static_cast<int>(s.rows.size()); ++y)
        for (int x = 0; x < w && x < static_cast<int>(s.rows[y].size()); ++x)
          if (s.rows[y][x] == '#') at[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
      ci->bits = at;
      at += row * h;
    }
    priv->encoding[i] = ci;
    const CharMetrics& m = ci->metrics;
    overlap = std::max(overlap, m.rightSideBearing - m.characterWidth);
    auto lo = [&](int16_t& a, int16_t v) { a = first ? v : std::min(a, v); };
    auto hi = [&](int16_t& a, int16_t v) { a = first ? v : std::max(a, v); };
    lo(info.minbounds.leftSideBearing, m.leftSideBearing);
    lo(info.minbounds.rightSideBearing, m.rightSideBearing);
    lo(info.minbounds.characterWidth, m.characterWidth);
    lo(info.minbounds.ascent, m.ascent);
    lo(info.minbounds.descent, m.descent);
    hi(info.maxbounds.leftSideBearing, m.leftSideBearing);
    hi(info.maxbounds.rightSideBearing, m.rightSideBearing);
    hi(info.maxbounds.characterWidth, m.characterWidth);
    hi(info.maxbounds.ascent, m.ascent);
    hi(info.maxbounds.descent, m.descent);
    first = false;
  }
  info.maxOverlap = static_cast<int16_t>(overlap);
  info.inkMinbounds = info.minbounds;
  info.inkMaxbounds = info.maxbounds;
  ComputeFontInfoFlags(&info);
  if (all) info.flags |= FontInfoAllExist;
  int col = defaultCh & 0xFF;
  priv->defaultGlyph = defaultCh >> 8 == 0 && col >= firstCol && col <= info.lastCol
                           ? priv->encoding[col - firstCol]
                           : nullptr;
  font->bit = 1;
  font->byte = 1;
  font->glyph = 2;
  font->scan = 1;
  font->lookupGlyphs = BitmapFontGetGlyphs;
  font->lookupMetrics = BitmapFontGetMetrics;
  font->unloadFont = CountingUnload;
  GlyphStrips* strips = NewGlyphStrips(font, GlyphStripsBitmap);
  strips->glyphs = priv->encoding;
  strips->defaultGlyph = priv->defaultGlyph;
  EXPECT_EQ(BuildGlyphStrips(font), FontOk);
  strips->stripGlyphs = BitmapFontStripGlyphs;
  font->refcount = 1;
  return font;
}

// The same font drawn through Windows: a temporary FON file of it (as a
// font-server font has, so the file goes with the font).
void GiveWindowsFont(FontRecord* font) {
  FontGlyphStrips(font)->kind = GlyphStripsFontServer;
  ASSERT_EQ(MakeTemporaryFon(font), FontOk);
  ASSERT_TRUE(FontWindowsHandle(font));
}

// Glyphs that go their own ways: ink left of the origin (A), past the width
// (B), reversed bearings and no ink (C), width 0 with ink before the pen
// (D), above the font ascent and below its descent (E), a blank (F), a
// missing cell (G) and a plain box (H).
std::vector<std::optional<GlyphSpec>> OddCells() {
  return {
      GlyphSpec{-2, 4, 5, 7, 1, {"######", "#....#", "#.##.#", "#.##.#", "#....#", "#....#", "#....#", "######"}},
      GlyphSpec{1, 9, 6, 5, 0, {"########", "#......#", "#.####.#", "#......#", "########"}},
      GlyphSpec{4, 1, 3, 6, 0, {}},
      GlyphSpec{-4, -1, 0, 9, -6, {"###", "#.#", "###"}},
      GlyphSpec{0, 5, 6, 11, 4, {"#####", "#...#", "#.#.#", "#...#", "#####", "#...#", "#####", "#...#", "#####",
                                 "#...#", "#####", "#...#", "#.#.#", "#...#", "#####"}},
      GlyphSpec{0, 0, 4, 0, 0, {}},
      std::nullopt,
      GlyphSpec{0, 5, 5, 6, 1, {"#####", "#...#", "#...#", "##.##", "#...#", "#...#", "#####"}},
  };
}

constexpr int kW = 120, kH = 30;
constexpr uint32_t kFg = 0xC02060, kBg = 0x30A050;

uint32_t Backdrop(int x, int y) {
  static const uint32_t c[] = {0x000000, 0xFFFFFF, 0x3366CC, 0x808080};
  return c[(x / 2 + y) % 4];
}

uint32_t Gx(int f, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (f & 1) r |= s & d;
  if (f & 2) r |= s & ~d;
  if (f & 4) r |= ~s & d;
  if (f & 8) r |= ~s & ~d;
  return r;
}

// Calls ink(x, y) for every pixel of the string's glyphs; returns its width.
template <typename F>
int Ink(FontRecord* f, const std::vector<uint8_t>& chars, int encoding, int x, int y, F ink) {
  uint32_t n = static_cast<uint32_t>(encoding >= LinearTwoByte ? chars.size() / 2 : chars.size());
  std::vector<CharInfo*> glyphs(n + 1);
  uint32_t count = 0;
  f->lookupGlyphs(f, n, chars.data(), encoding, &count, glyphs.data());
  int pen = x;
  for (uint32_t i = 0; i < count; ++i) {
    const CharInfo* g = glyphs[i];
    const CharMetrics& m = g->metrics;
    int w = m.rightSideBearing - m.leftSideBearing, h = m.ascent + m.descent;
    if (w > 0 && h > 0 && g->bits) {
      int64_t row = GlyphRowBytes(w, 2);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
          if (g->bits[r * row + c / 8] & (0x80 >> (c & 7))) ink(pen + m.leftSideBearing + c, y - m.ascent + r);
    }
    pen += m.characterWidth;
  }
  return pen - x;
}

std::string Diff(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got) {
  if (want.size() != got.size()) return "sizes differ";
  int bad = 0;
  std::string out;
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i] && ++bad <= 5) {
      char b[80];
      std::snprintf(b, sizeof b, " (%d,%d) want %06x got %06x", static_cast<int>(i % kW), static_cast<int>(i / kW),
                    want[i], got[i]);
      out += b;
    }
  return bad ? std::to_string(bad) + " differ:" + out : "";
}

void SetFont(GCRecord* gc, FontRecord* font) {
  GCValue v;
  v.ptr = font;
  ChangeGCInternal(gc, GCFont, &v);
}

enum Kind { kPoly8, kPoly16, kImage8, kImage16 };

struct Case {
  const char* name;
  Kind kind;
  std::vector<uint8_t> chars;
  int function = GXcopy;
  uint32_t planeMask = 0xFFFFFF;
  bool tiled = false;  // ImageText only: the fill plays no part
};

class DeviceText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenScreen());
    pixmap_ = NewPixmap(kW, kH, sysDisplayDepth());
    gUnloads = 0;
  }
  void TearDown() override {
    DestroyPixmap(pixmap_);
    CloseScreen();
  }

  // Draws a case and compares it with the glyph bits; the PolyText slots'
  // answer must be x plus the string's width.
  void Run(FontRecord* font, const Case& k, int x = 20, int y = 18) {
    SCOPED_TRACE(k.name);
    DrawableRecord* d = &pixmap_->drawable;
    const uint32_t all = d->depth >= 24 ? 0xFFFFFF : (1u << d->depth) - 1;
    const uint32_t fg = kFg & all, bg = kBg & all;
    std::vector<uint32_t> want(static_cast<size_t>(kW) * kH);
    for (int py = 0; py < kH; ++py)
      for (int px = 0; px < kW; ++px) want[py * kW + px] = Backdrop(px, py) & all;
    SetPixels(d, want);
    GCRecord* gc = NewGC(d, GCFunction | GCPlaneMask | GCForeground | GCBackground,
                         {static_cast<uint32_t>(k.function), k.planeMask, fg, bg});
    SetFont(gc, font);
    PixmapRecord* tile = k.tiled ? NewPixmap(3, 3, 24) : nullptr;
    if (tile) {
      GCValue v[1];
      v[0].ptr = tile;
      ChangeGCInternal(gc, GCTile, v);
      v[0].val = FillTiled;
      ChangeGCInternal(gc, GCFillStyle, v);
    }
    ValidateGCIfNeeded(d, gc);
    std::vector<uint8_t> chars = k.chars;
    const bool wide = k.kind == kPoly16 || k.kind == kImage16;
    const int n = static_cast<int>(wide ? chars.size() / 2 : chars.size());
    const int encoding = !wide ? LinearOneByte : font->info.lastRow ? MatrixTwoByte : LinearTwoByte;
    std::vector<uint16_t> wideChars((chars.size() + 1) / 2);
    std::memcpy(wideChars.data(), chars.data(), chars.size());
    int next = 0;
    switch (k.kind) {
      case kPoly8: next = gc->ops->PolyText8(d, gc, x, y, n, reinterpret_cast<char*>(chars.data())); break;
      case kPoly16: next = gc->ops->PolyText16(d, gc, x, y, n, wideChars.data()); break;
      case kImage8: gc->ops->ImageText8(d, gc, x, y, n, reinterpret_cast<char*>(chars.data())); break;
      case kImage16: gc->ops->ImageText16(d, gc, x, y, n, wideChars.data()); break;
    }
    EXPECT_EQ(gc->alu, k.function) << "the GC's own function stays";
    EXPECT_EQ(gc->fillStyle, k.tiled ? FillTiled : FillSolid);
    FreeGC(gc);
    DestroyPixmap(tile);
    const uint32_t pm = k.planeMask & all;
    auto put = [&](int px, int py, uint32_t v) {
      if (px < 0 || py < 0 || px >= kW || py >= kH) return;
      uint32_t& p = want[py * kW + px];
      p = (v & pm) | (p & ~pm & all);
    };
    int width = Ink(font, chars, encoding, x, y, [](int, int) {});
    if (k.kind == kImage8 || k.kind == kImage16) {
      for (int py = y - font->info.fontAscent; py < y + font->info.fontDescent; ++py)
        for (int px = std::min(x, x + width); px < std::max(x, x + width); ++px) put(px, py, bg);
      Ink(font, chars, encoding, x, y, [&](int px, int py) { put(px, py, fg); });
    } else {
      EXPECT_EQ(next, x + width);
      // The string's ink is one mask: where glyphs overlap the function
      // still applies once.
      std::vector<bool> ink(want.size(), false);
      Ink(font, chars, encoding, x, y, [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < kW && py < kH) ink[py * kW + px] = true;
      });
      for (size_t i = 0; i < ink.size(); ++i)
        if (ink[i]) put(static_cast<int>(i % kW), static_cast<int>(i / kW), Gx(k.function, fg, want[i]) & all);
    }
    EXPECT_EQ(Diff(want, Pixels(d)), "");
  }

  void RunAll(FontRecord* font, const std::vector<uint8_t>& s) {
    Run(font, {"poly copy", kPoly8, s});
    Run(font, {"poly xor", kPoly8, s, GXxor});
    Run(font, {"poly or, part of the planes", kPoly8, s, GXor, 0x00FFF0});
    Run(font, {"image", kImage8, s});
    Run(font, {"image, xor function", kImage8, s, GXxor});
    Run(font, {"image, part of the planes", kImage8, s, GXcopy, 0xF0F00F});
  }

  PixmapRecord* pixmap_ = nullptr;
};

TEST_F(DeviceText, OddGlyphsFromStripsAndThroughWindows) {
  const std::vector<uint8_t> s{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'A', 'D', 'B', 'E'};
  for (bool windows : {false, true}) {
    for (int defaultCh : {int{'H'}, 0xFFFF}) {
      SCOPED_TRACE(std::string(windows ? "windows font" : "glyph strips") +
                   (defaultCh == 0xFFFF ? ", no default character" : ", default character"));
      FontRecord* font = MakeFont('A', OddCells(), defaultCh, 8, 2);
      if (windows) GiveWindowsFont(font);
      RunAll(font, s);
      // A character of no cell, below and above the range.
      RunAll(font, {'@', 'A', 'Z', 'B'});
      ReleaseFont(font, 0);
    }
  }
  // The last Windows font stays open while DC states hold it.
  EXPECT_EQ(gUnloads, 3);
  sysSelectFont(gSysDevice.defaultDC, nullptr, nullptr);
  sysSelectFont(gSysDevice.maskDC, nullptr, nullptr);
  EXPECT_EQ(gUnloads, 4);
}

TEST_F(DeviceText, ThePaletteDisplay) {
  // Pixels are palette indexes; the masks and raster operations work on them.
  DestroyPixmap(pixmap_);
  ScreenSettings eight;
  eight.desktopDepth = 8;
  ASSERT_TRUE(OpenScreen(eight));
  pixmap_ = NewPixmap(kW, kH, sysDisplayDepth());
  ASSERT_EQ(pixmap_->drawable.depth, 8);
  const std::vector<uint8_t> s{'A', 'B', 'C', 'D', 'E', 'H', 'A'};
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "windows font" : "glyph strips");
    FontRecord* font = MakeFont('A', OddCells(), 'H', 8, 2);
    if (windows) GiveWindowsFont(font);
    RunAll(font, s);
    ReleaseFont(font, 0);
  }
}

TEST_F(DeviceText, GlyphsWithoutInkStillMoveThePen) {
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "windows font" : "glyph strips");
    FontRecord* font = MakeFont('A', OddCells(), 'H', 8, 2);
    if (windows) GiveWindowsFont(font);
    for (int f : {GXcopy, GXxor}) {
      GCRecord* gc = NewGC(&pixmap_->drawable, GCFunction, {static_cast<uint32_t>(f)});
      SetFont(gc, font);
      ValidateGCIfNeeded(&pixmap_->drawable, gc);
      char blanks[] = "FFFF";
      EXPECT_EQ(gc->ops->PolyText8(&pixmap_->drawable, gc, 7, 15, 4, blanks), 7 + 16);
      char reversed[] = "FCF";
      EXPECT_EQ(gc->ops->PolyText8(&pixmap_->drawable, gc, 7, 15, 3, reversed), 7 + 4 + 3 + 4);
      FreeGC(gc);
    }
    ReleaseFont(font, 0);
  }
}

TEST_F(DeviceText, TwoByteTextOfAFontWithoutRows) {
  // A first byte other than 0 names no character: the default one, or none.
  const std::vector<uint8_t> s{0, 'A', 1, 'B', 0, 'E', 0x41, 'A', 0, 'H'};
  for (bool windows : {false, true}) {
    for (int defaultCh : {int{'H'}, 0xFFFF}) {
      SCOPED_TRACE(std::string(windows ? "windows font" : "glyph strips") +
                   (defaultCh == 0xFFFF ? ", no default character" : ", default character"));
      FontRecord* font = MakeFont('A', OddCells(), defaultCh, 8, 2);
      if (windows) GiveWindowsFont(font);
      Run(font, {"poly16", kPoly16, s});
      Run(font, {"poly16 xor", kPoly16, s, GXxor});
      Run(font, {"image16", kImage16, s});
      ReleaseFont(font, 0);
    }
  }
}

TEST_F(DeviceText, LongStrings) {
  // Longer than any stack array of the text code.
  std::vector<uint8_t> s;
  for (int i = 0; i < 300; ++i) s.push_back(static_cast<uint8_t>("AHBEDH"[i % 6]));
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "windows font" : "glyph strips");
    FontRecord* font = MakeFont('A', OddCells(), 'H', 8, 2);
    if (windows) GiveWindowsFont(font);
    Run(font, {"poly", kPoly8, s}, -1500);
    Run(font, {"poly xor", kPoly8, s, GXxor}, -1400);
    Run(font, {"image", kImage8, s}, -1450);
    ReleaseFont(font, 0);
  }
}

TEST_F(DeviceText, ImageTextOfOverlappingGlyphsKeepsTheGC) {
  // Overlapping ink is drawn with a copy, solid GC for the moment; the GC
  // keeps its own function and fill.
  FontRecord* font = MakeFont('A', OddCells(), 'H', 8, 2);
  ASSERT_FALSE(font->info.flags & FontInfoNoOverlap);
  const std::vector<uint8_t> s{'A', 'B', 'D', 'E', 'H'};
  Case k{"xor, tiled", kImage8, s, GXxor};
  k.tiled = true;
  Run(font, k);
  k.name = "and, tiled, part of the planes";
  k.function = GXand;
  k.planeMask = 0x0F0FF0;
  Run(font, k);
  ReleaseFont(font, 0);
}

TEST_F(DeviceText, DCStatesHoldTheFontsSelectedInThem) {
  FontRecord* font = MakeFont('A', OddCells(), 'H', 8, 2);
  GiveWindowsFont(font);
  std::string file = FontGlyphStrips(font)->fontFileName;
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  DCState* dc = gSysDevice.maskDC;
  ASSERT_TRUE(dc);
  sysSelectFont(dc, FontWindowsHandle(font), font);
  EXPECT_EQ(font->refcount, 2);
  sysSelectFont(dc, FontWindowsHandle(font), font);
  EXPECT_EQ(font->refcount, 2) << "selecting it again takes nothing more";
  char face[32];
  ASSERT_GT(GetTextFace(dc->hdc, sizeof face, face), 0);
  EXPECT_STREQ(face, FontGlyphStrips(font)->faceName);
  EXPECT_EQ(dc->text.firstCol, 'A');
  EXPECT_EQ(dc->text.fontAscent, 8);
  EXPECT_TRUE(dc->text.defaultMetrics);
  // The client's reference goes; the DC state's keeps the font open.
  ReleaseFont(font, 0);
  EXPECT_EQ(gUnloads, 0);
  sysSelectFont(dc, nullptr, nullptr);
  EXPECT_EQ(gUnloads, 1);
  EXPECT_EQ(dc->font, nullptr);
  EXPECT_EQ(dc->text.glyphs, nullptr);
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "the temporary FON file goes with the font";
  // A font without a Windows font is never selected.
  FontRecord* strips = MakeFont('A', OddCells(), 'H', 8, 2);
  sysSelectFont(dc, FontWindowsHandle(strips), strips);
  EXPECT_EQ(dc->font, nullptr);
  EXPECT_EQ(strips->refcount, 1);
  ReleaseFont(strips, 0);
}

TEST_F(DeviceText, ExtentsSkipEmptyGlyphsAndShortcutConstantFonts) {
  FontRecord* font = MakeFont('A', OddCells(), 'H', 8, 2);
  const CharMetrics zero{};
  const CharMetrics* a = &FontGlyphStrips(font)->glyphs[0]->metrics;
  const CharMetrics* b = &FontGlyphStrips(font)->glyphs[1]->metrics;
  const CharMetrics* list[] = {&zero, b, &zero, a};
  TextExtents e;
  sysGlyphTextExtents(font, list, 4, &e);
  EXPECT_EQ(e.overallWidth, 6 + 5);
  EXPECT_EQ(e.overallLeft, 1);                // B's left, with nothing before it
  EXPECT_EQ(e.overallRight, std::max(9, 6 + 4));
  EXPECT_EQ(e.overallAscent, 7);
  EXPECT_EQ(e.overallDescent, 1);
  EXPECT_EQ(e.fontAscent, 8);
  ReleaseFont(font, 0);
  // Constant metrics without overlap: n times the first glyph.
  std::vector<std::optional<GlyphSpec>> box(3, GlyphSpec{0, 5, 6, 7, 2, {"#####"}});
  FontRecord* cell = MakeFont('a', box, 'a', 7, 2);
  ASSERT_TRUE(cell->info.flags & FontInfoConstantMetrics);
  const CharMetrics* g = &FontGlyphStrips(cell)->glyphs[0]->metrics;
  const CharMetrics* three[] = {g, g, g};
  sysGlyphTextExtents(cell, three, 3, &e);
  EXPECT_EQ(e.overallWidth, 18);
  EXPECT_EQ(e.overallRight, 12 + 5);
  sysGlyphTextExtents(cell, three, 0, &e);
  EXPECT_EQ(e.overallWidth, 0);
  EXPECT_EQ(e.fontDescent, 2);
  ReleaseFont(cell, 0);
}


// ---- the string-at-once drawing against glyph by glyph ----

// Both halves of the shortcut (the string's mask, the 1-bit rows of the
// GDI code) on or off together; the tests draw each case both ways, and
// with the shortcut on both through a scratch mask bitmap and with the
// mask's rows going straight into the drawable.
void Shortcuts(bool on, bool direct = true) {
  sysSetGlyphMaskShortcut(on);
  sysSetGlyphMaskDirect(direct);
  xtgdi::SetMonoSourceShortcut(on ? 3 : 0);
}

// A font of the server's font directory as the PCF reader builds it, its
// glyph bits in the format asked for. The caller holds one reference.
FontRecord* LoadInstalledFont(const char* file, int bit, int byte, int glyph) {
  std::string path = std::string(std::getenv("XT_INSTALL_DIR") ? std::getenv("XT_INSTALL_DIR") : ".") +
                     "/fonts/misc/" + file;
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  if (data.empty()) return nullptr;
  auto* font = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  font->maxPrivate = -1;
  if (PcfFileLoadFont(font, data.data(), data.size(), bit, byte, glyph, 1) != FontOk) {
    XallocFree(font);
    return nullptr;
  }
  font->refcount = 1;
  return font;
}

// Glyphs wider than a word, and a strip of them.
std::vector<std::optional<GlyphSpec>> WideCells() {
  std::vector<std::optional<GlyphSpec>> cells;
  for (int g = 0; g < 4; ++g) {
    const int w = 60 + 9 * g;
    GlyphSpec s{g - 2, w + g - 2, w - 3, 6 + g, 2, {}};
    for (int y = 0; y < s.ascent + s.descent; ++y) {
      std::string row;
      for (int x = 0; x < s.rsb - s.lsb; ++x) row += ((x * 7 + y * 3 + g) % 5 < 2) ? '#' : '.';
      s.rows.push_back(row);
    }
    cells.push_back(s);
  }
  return cells;
}

struct GCSetup {
  const char* name;
  int function;
  uint32_t planeMask;  // within the depth
  int fill;            // FillSolid, FillTiled, FillStippled, FillOpaqueStippled
  int patternSide;     // tile or stipple size (large ones are drawn through the drawing library)
};

class DeviceTextShortcut : public DeviceText {
 protected:
  void SetUp() override {
    DeviceText::SetUp();
    CreateAtomTable();
  }
  void TearDown() override {
    Shortcuts(true);
    DeviceText::TearDown();
  }

  // Draws one string (or, for kPoly8 with `fonts`, a PolyText walk: strings
  // with font changes and deltas in between) into a drawable of `depth`,
  // once glyph by glyph and once string at a time, and compares the pixels
  // and the PolyText answers.
  void Compare(const std::string& what, std::vector<FontRecord*> fonts, Kind kind, const std::vector<uint8_t>& chars,
               int depth, const GCSetup& g, int clipped, int x = 17, int y = 19) {
    SCOPED_TRACE(what + ", " + g.name + ", depth " + std::to_string(depth) +
                 (clipped == 1 ? ", clipped in bands" : clipped == 2 ? ", clipped on every side" : ""));
    constexpr int kDW = 160, kDH = 34;
    PixmapRecord* target = NewPixmap(kDW, kDH, depth);
    DrawableRecord* d = &target->drawable;
    const uint32_t all = depth >= 24 ? 0xFFFFFF : (1u << depth) - 1;
    std::vector<uint32_t> start(static_cast<size_t>(kDW) * kDH);
    for (int py = 0; py < kDH; ++py)
      for (int px = 0; px < kDW; ++px) start[py * kDW + px] = (Backdrop(px, py) ^ (px * 0x010203u)) & all;
    PixmapRecord* pattern = nullptr;
    if (g.fill != FillSolid) {
      pattern = NewPixmap(g.patternSide, g.patternSide, g.fill == FillTiled ? depth : 1);
      std::vector<uint32_t> bits(static_cast<size_t>(g.patternSide) * g.patternSide);
      for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = (g.fill == FillTiled ? 0x9A3C5Fu * (i + 1) : (i * 5 + 1) % 3 == 0) & all;
      SetPixels(&pattern->drawable, bits);
    }
    // Glyph by glyph, through a mask bitmap, straight into the drawable.
    constexpr int kWays = 3;
    std::vector<uint32_t> got[kWays];
    int answers[kWays][3] = {};
    for (int way = 0; way < kWays; ++way) {
      Shortcuts(way >= 1, way == 2);
      SetPixels(d, start);
      GCRecord* gc = NewGC(d, GCFunction | GCPlaneMask | GCForeground | GCBackground,
                           {static_cast<uint32_t>(g.function), g.planeMask & all, 0xC02060u & all, 0x30A057u & all});
      if (pattern) {
        GCValue v[1];
        v[0].ptr = pattern;
        ChangeGCInternal(gc, g.fill == FillTiled ? GCTile : GCStipple, v);
        v[0].val = static_cast<uint32_t>(g.fill);
        ChangeGCInternal(gc, GCFillStyle, v);
        v[0].val = 5;
        GCValue org[2];
        org[0].val = 5;
        org[1].val = static_cast<uint32_t>(-3) & 0xFFFF;
        ChangeGCInternal(gc, GCTileStipXOrigin | GCTileStipYOrigin, org);
      }
      if (clipped == 1) {
        // Bands of one, two and three boxes across the text.
        const xRectangle boxes[] = {{0, 0, 160, 9},  {3, 9, 40, 6},  {50, 9, 61, 6},   {0, 15, 11, 12},
                                    {20, 15, 9, 12}, {35, 15, 90, 12}, {140, 15, 20, 12}, {10, 27, 130, 7}};
        ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, 8, boxes, 0), Success);
      } else if (clipped == 2) {
        // One box that cuts the text's ink on all four sides, off a byte.
        const xRectangle box{21, 12, 93, 9};
        ASSERT_EQ(SetGCClipRectangles(gc, 0, 0, 1, &box, 0), Success);
      }
      int pen = x;
      for (size_t f = 0; f < fonts.size(); ++f) {
        SetFont(gc, fonts[f]);
        ValidateGCIfNeeded(d, gc);
        std::vector<uint8_t> c = chars;
        const bool wide = kind == kPoly16 || kind == kImage16;
        const int n = static_cast<int>(wide ? c.size() / 2 : c.size());
        std::vector<uint16_t> w16((c.size() + 1) / 2);
        std::memcpy(w16.data(), c.data(), c.size());
        switch (kind) {
          case kPoly8: pen = gc->ops->PolyText8(d, gc, pen, y, n, reinterpret_cast<char*>(c.data())); break;
          case kPoly16: pen = gc->ops->PolyText16(d, gc, pen, y, n, w16.data()); break;
          case kImage8: gc->ops->ImageText8(d, gc, pen, y, n, reinterpret_cast<char*>(c.data())); break;
          case kImage16: gc->ops->ImageText16(d, gc, pen, y, n, w16.data()); break;
        }
        answers[way][f] = pen;
        // The next string after a delta, as a PolyText item carries it.
        pen += f % 2 ? -2 : 3;
      }
      FreeGC(gc);
      got[way] = Pixels(d);
    }
    DestroyPixmap(pattern);
    DestroyPixmap(target);
    for (int way = 1; way < kWays; ++way) {
      SCOPED_TRACE(way == 1 ? "through a mask bitmap" : "straight into the drawable");
      for (size_t f = 0; f < fonts.size(); ++f) EXPECT_EQ(answers[way][f], answers[0][f]) << "string " << f;
      EXPECT_EQ(Diff(got[0], got[way]), "");
    }
  }

  // Every GC function (solid, all planes), part of the planes, and the fills.
  static std::vector<GCSetup> Setups() {
    static const char* names[16] = {"clear", "and", "andReverse", "copy", "andInverted", "noop", "xor", "or",
                                    "nor", "equiv", "invert", "orReverse", "copyInverted", "orInverted", "nand", "set"};
    std::vector<GCSetup> v;
    for (int f = 0; f < 16; ++f) v.push_back({names[f], f, ~0u, FillSolid, 0});
    v.push_back({"copy, part of the planes", GXcopy, 0xF0F00F, FillSolid, 0});
    v.push_back({"xor, part of the planes", GXxor, 0x0FFF00, FillSolid, 0});
    v.push_back({"or, part of the planes", GXor, 0x00FFF0, FillSolid, 0});
    v.push_back({"copy, tiled", GXcopy, ~0u, FillTiled, 3});
    v.push_back({"xor, tiled", GXxor, ~0u, FillTiled, 3});
    v.push_back({"copy, large tile", GXcopy, ~0u, FillTiled, 40});
    v.push_back({"copy, stippled", GXcopy, ~0u, FillStippled, 5});
    v.push_back({"and, stippled", GXand, ~0u, FillStippled, 5});
    v.push_back({"copy, opaque stippled", GXcopy, ~0u, FillOpaqueStippled, 4});
    v.push_back({"copy, large stipple, part of the planes", GXcopy, 0x00FF0F, FillStippled, 37});
    return v;
  }

  void CompareAll(const std::string& what, std::vector<FontRecord*> fonts, Kind kind, const std::vector<uint8_t>& s,
                  const std::vector<int>& depths) {
    for (int depth : depths)
      for (const GCSetup& g : Setups())
        for (int clipped : {0, 1, 2}) Compare(what, fonts, kind, s, depth, g, clipped);
  }
};

TEST_F(DeviceTextShortcut, CraftedGlyphsAsGlyphByGlyph) {
  // Ink left of the origin and past the width, reversed bearings, glyphs
  // above and below the font, blanks and missing cells, with and without a
  // default character; strings of one glyph and longer than the stack arrays.
  std::vector<uint8_t> longer;
  for (int i = 0; i < 300; ++i) longer.push_back(static_cast<uint8_t>("AHBEDHFCG"[i % 9]));
  for (int defaultCh : {int{'H'}, 0xFFFF}) {
    FontRecord* font = MakeFont('A', OddCells(), defaultCh, 8, 2);
    const std::string which = defaultCh == 0xFFFF ? "no default" : "default H";
    for (Kind kind : {kPoly8, kImage8}) {
      CompareAll(which + ", odd glyphs", {font}, kind, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '@', 'Z', 'H'},
                 {1, 24});
      Compare(which + ", one glyph", {font}, kind, {'H'}, 24, Setups()[3], false);
      Compare(which + ", long", {font}, kind, longer, 24, Setups()[6], true, -1500);
    }
    CompareAll(which + ", two-byte", {font}, kPoly16, {0, 'A', 1, 'B', 0, 'E', 0x41, 'A', 0, 'H'}, {24});
    ReleaseFont(font, 0);
  }
  // Glyphs of a box font side by side (the opaque box in one transfer), and
  // glyphs wider than 64 pixels.
  std::vector<std::optional<GlyphSpec>> box(4, GlyphSpec{0, 5, 6, 7, 2, {"#####", "#...#", "#.#.#", "#...#", "#####"}});
  FontRecord* cell = MakeFont('a', box, 'a', 7, 2);
  FontRecord* wide = MakeFont('A', WideCells(), 'A', 9, 3);
  for (Kind kind : {kPoly8, kImage8}) {
    CompareAll("box font", {cell}, kind, {'a', 'b', 'c', 'd', 'a', 'z'}, {1, 24});
    CompareAll("wide glyphs", {wide}, kind, {'A', 'B', 'C', 'D'}, {24});
  }
  // A PolyText walk: font changes and deltas between its strings.
  CompareAll("font changes", {cell, wide, cell}, kPoly8, {'a', 'B', 'c'}, {1, 24});
  ReleaseFont(wide, 0);
  ReleaseFont(cell, 0);
}

TEST_F(DeviceTextShortcut, InstalledFontsInEveryGlyphFormat) {
  // The server's own fonts, their glyph bits in both bit and byte orders and
  // at two paddings (the strips are built from them as they are); 8x13, a
  // two-byte matrix font, and a font of several strips.
  struct Format {
    int bit, byte, glyph;
  } formats[] = {{1, 1, 2}, {0, 0, 1}, {1, 0, 4}};
  for (const Format& fmt : formats) {
    const std::string how = "bit " + std::to_string(fmt.bit) + " byte " + std::to_string(fmt.byte) + " pad " +
                            std::to_string(fmt.glyph);
    FontRecord* fixed = LoadInstalledFont("6x13-iso8859-1.pcf", fmt.bit, fmt.byte, fmt.glyph);
    FontRecord* bold = LoadInstalledFont("8x13b-iso8859-1.pcf", fmt.bit, fmt.byte, fmt.glyph);
    FontRecord* kanji = LoadInstalledFont("k14.pcf", fmt.bit, fmt.byte, fmt.glyph);
    ASSERT_TRUE(fixed && kanji) << how;
    std::vector<uint8_t> line;
    for (int i = 0; i < 40; ++i) line.push_back(static_cast<uint8_t>(32 + (i * 11) % 224));
    for (Kind kind : {kPoly8, kImage8}) CompareAll(how + ", 6x13", {fixed}, kind, line, {1, 24});
    if (bold) CompareAll(how + ", 8x13 bold after 6x13", {fixed, bold}, kPoly8, line, {24});
    // 8x13's glyphs are a byte wide, so its masks are whole bytes a glyph;
    // a line past the drawable's right edge, through a character the font
    // lacks and round to the first printable one.
    FontRecord* eight = LoadInstalledFont("8x13-iso8859-1.pcf", fmt.bit, fmt.byte, fmt.glyph);
    ASSERT_TRUE(eight) << how;
    std::vector<uint8_t> wide;
    for (int i = 0; i < 24; ++i) wide.push_back(static_cast<uint8_t>(32 + (72 + i) % 96));
    for (Kind kind : {kPoly8, kImage8}) CompareAll(how + ", 8x13", {eight}, kind, wide, {1, 24});
    ReleaseFont(eight, 0);
    // Rows far apart fall into different strips; a row outside the font
    // takes the default character.
    const std::vector<uint8_t> jis{0x30, 0x21, 0x24, 0x22, 0x74, 0x26, 0x4F, 0x7E, 0x7F, 0x21, 0x21, 0x21};
    for (Kind kind : {kPoly16, kImage16}) CompareAll(how + ", k14", {kanji}, kind, jis, {24});
    ReleaseFont(kanji, 0);
    if (bold) ReleaseFont(bold, 0);
    ReleaseFont(fixed, 0);
  }
}

TEST_F(DeviceTextShortcut, ThePaletteDisplay) {
  DestroyPixmap(pixmap_);
  ScreenSettings eight;
  eight.desktopDepth = 8;
  ASSERT_TRUE(OpenScreen(eight));
  CreateAtomTable();
  pixmap_ = NewPixmap(8, 8, sysDisplayDepth());
  FontRecord* font = MakeFont('A', OddCells(), 'H', 8, 2);
  FontRecord* fixed = LoadInstalledFont("6x13-iso8859-1.pcf", 1, 1, 2);
  ASSERT_TRUE(fixed);
  for (Kind kind : {kPoly8, kImage8}) {
    CompareAll("odd glyphs", {font}, kind, {'A', 'B', 'C', 'D', 'E', 'H', 'A'}, {8});
    CompareAll("6x13", {fixed}, kind, {'T', 'e', 'x', 't', ' ', 'g', 'o', 'e', 's', '.'}, {8, 1});
  }
  ReleaseFont(fixed, 0);
  ReleaseFont(font, 0);
}

}  // namespace
