// FON files: the writer's output read back by the GDI stand-in's raster
// engine (widths, ink rows, text at the X advances), temporary FON files,
// and hostile FON files refused without harm.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/os/xalloc.h"
#include "fonts/fonfile.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"
#include "fonts_fixture.h"
#include "gdi/text_advances.h"
#include "platform/win32/gdi.h"

using namespace fonttest;

namespace {

// Turns PCF data into font records, writes them as FON files and checks the files both as raw
// bytes and as drawn pixels. For the pixel tests a record goes through LoadPcf and WriteFon, the
// file is registered, selected by the face name WriteFon returned and drawn on a Canvas, whose
// pixels must agree with what GlyphBit reads from the record. Cleanup runs backwards: another font
// is selected, the logical font deleted, the resource removed, the record unloaded. Other tests
// follow a temporary file through its life and feed damaged copies of a good file to the readers.
class FonFiles : public FontGeneration {
 protected:
  // The caller releases the record through its own unloadFont. A failed load is reported, yet the
  // record is still returned, since a fatal gtest assertion cannot be used in a function that
  // returns a value.
  FontRecord* LoadPcf(const std::vector<uint8_t>& data) {
    auto* f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
    // This is the highest private index in use, so the zero left by the allocation would claim
    // slot 0; -1 stands for none.
    f->maxPrivate = -1;
    int bit, byte, glyph, scan;
    DefaultGlyphFormat(&bit, &byte, &glyph, &scan);
    EXPECT_EQ(PcfFileLoadFont(f, data.data(), data.size(), bit, byte, glyph, scan), FontOk);
    return f;
  }
  std::string WriteFon(FontRecord* f, const std::string& path, const char* module = "XTEST") {
    size_t len = 0;
    const uint8_t* templ = LockTemplateResource(&len);
    EXPECT_TRUE(templ);
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(WriteFonFile(f, out, module, templ, len), FontOk);
    // Closed before the file is mapped below, as bytes still in the stdio buffer would be missing
    // from the mapping.
    std::fclose(out);
    ReleaseTemplateResource(templ);
    FonMapping map;
    size_t n = 0;
    const uint8_t* face = MapFonResource(path.c_str(), "FNAME", &map, &n);
    EXPECT_TRUE(face);
    // Copied while the mapping is alive, because face points into it and the next call unmaps it.
    std::string name = face ? reinterpret_cast<const char*>(face) : "";
    UnmapFonResource(&map);
    return name;
  }
  TempDir tmp_;
};

// A monochrome canvas to draw into and read back.
struct Canvas {
  HDC dc;
  HBITMAP bm, old;
  int w, h;
  Canvas(int width, int height) : w(width), h(height) {
    dc = CreateCompatibleDC(nullptr);
    bm = CreateBitmap(w, h, 1, 1, nullptr);
    // The bitmap the DC came with is kept, so that the destructor can select it again: GDI does
    // not delete a bitmap that is still selected into a DC.
    old = static_cast<HBITMAP>(SelectObject(dc, bm));
    // A bitmap created without initial bits has undefined contents, so it is painted white before
    // any pixel is judged.
    PatBlt(dc, 0, 0, w, h, WHITENESS);
    SetTextColor(dc, RGB(0, 0, 0));
    // Only ink is drawn. With an opaque background the cell of one character could wipe out ink of
    // its neighbour where the two overlap.
    SetBkMode(dc, TRANSPARENT);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  bool Ink(int x, int y) const { return GetPixel(dc, x, y) == RGB(0, 0, 0); }
};

// The glyph's pixel at (x, y) of its own box, straight from the PCF bits.
bool GlyphBit(const FontRecord* f, const CharInfo* g, int x, int y) {
  // Reversed bearings make the width negative, and then the x >= w test below refuses every x, so
  // such a glyph reads as blank.
  int w = g->metrics.rightSideBearing - g->metrics.leftSideBearing;
  int h = g->metrics.ascent + g->metrics.descent;
  if (!g->bits || x < 0 || y < 0 || x >= w || y >= h) return false;
  int64_t row = GlyphRowBytes(w, f->glyph);
  // The leftmost pixel is the highest bit of a byte: x = 10 lies in byte 1 under the mask 0x80 >>
  // 2 = 0x20.
  return g->bits[y * row + x / 8] & (0x80 >> (x & 7));
}

TEST_F(FonFiles, WrittenFontReadsBackThroughGdi) {
  for (const char* file : {"6x13-iso8859-1.pcf", "9x15-iso8859-1.pcf", "10x20-iso8859-1.pcf"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> data = ReadFile(MiscFontDir() + "/" + file);
    if (data.empty()) data = ReadFile(std::string(getenv("XT_INSTALL_DIR")) + "/fonts/misc/" + file);
    ASSERT_FALSE(data.empty());
    FontRecord* f = LoadPcf(data);
    std::string fon = tmp_.File("t.fon");
    std::string face = WriteFon(f, fon);
    ASSERT_GE(face.size(), 9u);
    EXPECT_EQ(face[8], 'F');  // a fixed-width font
    ASSERT_GT(AddFontResource(fon.c_str()), 0);
    // The second argument goes with the pitch letter checked above: true for this fixed-width
    // face, false in the test whose face has a 'P' there.
    HFONT hf = CreateFonLogicalFont(f->info.maxbounds.ascent + f->info.maxbounds.descent, true, face.c_str());
    Canvas c(64, 48);
    SelectObject(c.dc, hf);
    char got[32];
    // GDI substitutes another font when nothing matches, so the selected face is asked for by name
    // before any pixel is compared. The buffer of 32 leaves 31 characters beside the final zero.
    ASSERT_GT(GetTextFace(c.dc, sizeof got, got), 0);
    EXPECT_EQ(std::string(got), face.substr(0, 31));
    GlyphStrips* s = FontGlyphStrips(f);
    // The distance from the top of the FON cell to the baseline. Ink may rise above the nominal
    // ascent, hence the larger of the two.
    const int asc = std::max<int>(f->info.inkMaxbounds.ascent, f->info.fontAscent);
    for (int ch = f->info.firstCol; ch <= f->info.lastCol; ++ch) {
      const CharInfo* g = s->glyphs[ch - f->info.firstCol];
      if (!g || ch < 33) continue;
      int width = 0;
      ASSERT_TRUE(GetCharWidth(c.dc, ch, ch, &width));
      int w = g->metrics.rightSideBearing - g->metrics.leftSideBearing;
      // The width in the FON is that of the ink box, not the X advance, and is zero for reversed
      // bearings. Text therefore needs its advances passed separately, as the next test does.
      ASSERT_EQ(width, w > 0 ? w : 0) << ch;
      PatBlt(c.dc, 0, 0, c.w, c.h, WHITENESS);
      char t = static_cast<char>(ch);
      TextOut(c.dc, 4, 4, &t, 1);
      // Blank rows above the ink: with asc 11 and a glyph ascent of 9 the ink starts in row 2. For
      // the rows before it y - top is negative and GlyphBit answers false.
      int top = asc - g->metrics.ascent;
      // The window is larger than the glyph's box, so stray ink around it fails too; 4 + 40 = 44
      // still lies within the 48 rows of the canvas.
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
          ASSERT_EQ(c.Ink(4 + x, 4 + y), GlyphBit(f, g, x, y - top)) << "char " << ch << " at " << x << "," << y;
    }
    // The stock font takes the place of hf first, so that hf is no longer selected when it is
    // deleted.
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(hf);
    EXPECT_TRUE(RemoveFontResource(fon.c_str()));
    f->unloadFont(f);
  }
}

TEST_F(FonFiles, TextAtTheXAdvancesWithOddBearings) {
  // Glyphs whose ink starts left of the origin, runs past the advance, and
  // one whose bearings are reversed.
  PcfSpec spec;
  spec.firstCol = 65;
  spec.defaultCh = 65;
  // The numbers are left bearing, right bearing, advance, ascent and descent. The first glyph is 5
  // - (-2) = 7 columns wide and 8 + 1 = 9 rows high; the third has 1 - 3 = -2 columns and so no
  // rows at all.
  spec.glyphs = {
      {{-2, 5, 6, 8, 1}, {"#######", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#######"}},
      {{1, 9, 6, 6, 0}, {"########", "#......#", "#.#..#.#", "#......#", "#......#", "########"}},
      {{3, 1, 4, 5, 0}, {}},
      {{0, 4, 4, 10, 2}, {"####", "#..#", "####", "#..#", "####", "#..#", "####", "#..#", "####", "#..#", "####", "####"}},
  };
  FontRecord* f = LoadPcf(WritePcf(spec));
  std::string fon = tmp_.File("odd.fon");
  std::string face = WriteFon(f, fon, "ODD");
  EXPECT_EQ(face[8], 'P');
  ASSERT_GT(AddFontResource(fon.c_str()), 0);
  HFONT hf = CreateFonLogicalFont(f->info.maxbounds.ascent + f->info.maxbounds.descent, false, face.c_str());
  Canvas c(80, 30);
  SelectObject(c.dc, hf);
  const char text[] = "ABCDAB";
  const int n = 6;
  GlyphStrips* s = FontGlyphStrips(f);
  const CharInfo* glyphs[n];
  const CharMetrics* metrics[n];
  for (int i = 0; i < n; ++i) {
    glyphs[i] = s->glyphs[text[i] - 65];
    metrics[i] = &glyphs[i]->metrics;
  }
  int advances[n + 1];
  int total = XTextAdvances(metrics, n, advances);
  // The total is the sum of the advances alone, whatever the bearings are.
  EXPECT_EQ(total, 6 + 6 + 4 + 4 + 6 + 6);
  const int x0 = 10, baseline = 15;
  const int asc = std::max<int>(f->info.inkMaxbounds.ascent, f->info.fontAscent);
  // GDI places ink boxes, not origins. The first box starts at 10 - 2 = 8, and the step from A to
  // B has to be 6 + 1 + 2 = 9, which puts B at 17, its pen position 16 plus its left bearing 1. By
  // default y is the top of the cell, hence baseline - asc.
  ExtTextOut(c.dc, x0 + advances[0], baseline - asc, 0, nullptr, text, n, advances + 1);
  // The X picture: each glyph's box at pen + left bearing, baseline - ascent.
  std::vector<std::vector<bool>> want(c.h, std::vector<bool>(c.w, false));
  // Pixels are only ever set, so overlapping glyphs merge: D covers columns 26 to 29 and the A
  // after it starts at 28.
  int pen = x0;
  for (int i = 0; i < n; ++i) {
    const CharInfo* g = glyphs[i];
    for (int y = 0; y < g->metrics.ascent + g->metrics.descent; ++y)
      for (int x = 0; x < g->metrics.rightSideBearing - g->metrics.leftSideBearing; ++x)
        if (GlyphBit(f, g, x, y)) want[baseline - g->metrics.ascent + y][pen + g->metrics.leftSideBearing + x] = true;
    pen += g->metrics.characterWidth;
  }
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) ASSERT_EQ(c.Ink(x, y), want[y][x]) << x << "," << y;
  SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(hf);
  RemoveFontResource(fon.c_str());
  f->unloadFont(f);
}

TEST_F(FonFiles, LayoutFieldsAndVersions) {
  // 94 glyphs 8 wide and 16 high: version 2, 95 table entries, 95-byte bitmap rows.
  PcfSpec spec = SimpleSpec(94, 8, 12, 4);
  FontRecord* f = LoadPcf(WritePcf(spec));
  std::string fon = tmp_.File("v2.fon");
  WriteFon(f, fon, "X1A2");
  std::vector<uint8_t> d = ReadFile(fon);
  FonMapping map;
  size_t n = 0;
  const uint8_t* lname = MapFonResource(fon.c_str(), "LNAME", &map, &n);
  ASSERT_TRUE(lname);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lname)), spec.stringProps[0].second);
  UnmapFonResource(&map);
  ASSERT_GT(d.size(), 1024u + 300);
  EXPECT_EQ(d[1024], 'N');
  EXPECT_EQ(d[1024 + 62] | (d[1024 + 63] << 8), 0x200);
  // The FONT resource: the second type record.
  size_t rec = 1024 + 66 + 20;
  // The table stores offsets in units of 16 bytes, so the 16-bit value is shifted left by 4 to
  // give a position in the file.
  size_t font = static_cast<size_t>(d[rec + 8] | (d[rec + 9] << 8)) << 4;
  EXPECT_EQ(d[font] | (d[font + 1] << 8), 0x200);
  EXPECT_EQ(d[font + 99] | (d[font + 100] << 8), 95);  // bitmap width in bytes
  uint32_t bits = d[font + 113] | (d[font + 114] << 8);
  // The character table starts at byte 118 with 4 bytes an entry, so the bitmap follows at 118 +
  // 380 = 498.
  EXPECT_EQ(bits, 118u + 4 * 95);
  uint32_t faceAt = d[font + 105] | (d[font + 106] << 8);
  // The face name comes right after the bitmap, which takes 95 bytes by 16 rows = 1520.
  EXPECT_EQ(faceAt, 118u + 4 * 95 + 1520);
  // The non-resident name.
  std::string all(d.begin(), d.end());
  EXPECT_NE(all.find("FONTRES 133, 96, 72 : X1A2"), std::string::npos);
  f->unloadFont(f);

  // Large enough for version 3.
  PcfSpec big = SimpleSpec(200, 64, 40, 8);
  // 200 glyphs of 8 bytes by 48 rows make 76800 bytes of bitmap, more than the 16-bit offsets of
  // version 2 can reach.
  FontRecord* g = LoadPcf(WritePcf(big));
  std::string fon3 = tmp_.File("v3.fon");
  WriteFon(g, fon3);
  std::vector<uint8_t> e = ReadFile(fon3);
  EXPECT_EQ(e[1024 + 62] | (e[1024 + 63] << 8), 0x300);
  ASSERT_GT(AddFontResource(fon3.c_str()), 0);
  RemoveFontResource(fon3.c_str());
  g->unloadFont(g);
}

TEST_F(FonFiles, TemporaryFonGoesWithTheFont) {
  std::vector<uint8_t> data = ReadFile(std::string(getenv("XT_INSTALL_DIR")) + "/fonts/misc/6x13-iso8859-1.pcf");
  FontRecord* f = LoadPcf(data);
  FontGlyphStrips(f)->kind = GlyphStripsFontServer;
  ASSERT_EQ(MakeTemporaryFon(f), FontOk);
  GlyphStrips* s = FontGlyphStrips(f);
  ASSERT_TRUE(s->fontHandle);
  // Copied into a string of its own, because the path is still needed after the font is unloaded.
  std::string path = s->fontFileName;
  struct stat st;
  ASSERT_EQ(stat(TemporaryFonDirectory(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Searching from position 0 can only match at the very start, so 0 means that the path begins
  // with the directory.
  EXPECT_EQ(path.rfind(TemporaryFonDirectory(), 0), 0u);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(xtplat::FontResourceCount(path.c_str()), 1);
  f->unloadFont(f);  // the FON wrapper, then the PCF font's own unload
  EXPECT_EQ(xtplat::FontResourceCount(path.c_str()), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(FonFiles, HostileFonFilesAreRefused) {
  std::vector<uint8_t> good;
  {
    FontRecord* f = LoadPcf(WritePcf(SimpleSpec()));
    std::string p = tmp_.File("good.fon");
    WriteFon(f, p);
    good = ReadFile(p);
    f->unloadFont(f);
  }
  // Overwrites bytes in a copy of the good file without changing its size, so each case differs
  // from a valid file in one place only.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v = good;
    size_t i = at;
    for (uint8_t b : bytes) v[i++] = b;
    return v;
  };
  // Each type record here takes 20 bytes, 8 of header and one entry of 12. Counted from 1024 + 66,
  // the FONT record is therefore at 20 and FNAME at 80, and + 8 and + 10 are an entry's offset and
  // length.
  std::vector<std::vector<uint8_t>> cases = {
      std::vector<uint8_t>(good.begin(), good.begin() + 1030),  // truncated NE header
      std::vector<uint8_t>(good.begin(), good.begin() + 1100),  // truncated resource table
      with(1024 + 36, {0xF0, 0x7F}),                            // resource table past the end
      with(1024 + 64, {0x20, 0}),                               // an absurd shift
      with(1024 + 66 + 20 + 8, {0xFF, 0xFF}),                   // FONT data past the end
      with(1024 + 66 + 20 + 10, {0xFF, 0xFF}),                  // FONT length past the end
      with(1024 + 66 + 80 + 8, {0xFF, 0xFF}),                   // FNAME past the end
      with(1024 + 66 + 40, {0xF0, 0x0F}),                       // a type name past the end
  };
  // Bytes of the FNT header itself.
  size_t rec = 1024 + 66 + 20;
  size_t fnt = static_cast<size_t>(good[rec + 8] | (good[rec + 9] << 8)) << 4;
  cases.push_back(with(fnt + 96, {0xFF}));              // last character: table past the end
  cases.push_back(with(fnt + 88, {0xFF, 0x7F}));        // an absurd height
  // A table entry is a 2-byte width followed by a 2-byte offset, so + 2 changes where the first
  // glyph's bits are looked for.
  cases.push_back(with(fnt + 118 + 2, {0xFF, 0xFF}));   // a glyph's bits past the end
  int n = 0;
  for (const auto& bytes : cases) {
    SCOPED_TRACE(n);
    std::string p = tmp_.File("bad" + std::to_string(n++) + ".fon");
    WriteFile(p, bytes);
    // Either answer is accepted here; the call only has to return. A file that was taken is
    // removed again so that it does not stay registered.
    int added = AddFontResource(p.c_str());
    if (added) RemoveFontResource(p.c_str());
    FontRecord* font = nullptr;
    int st = FonRendererOpen(nullptr, &font, 0, nullptr, p.c_str(), 259, 31, nullptr);
    EXPECT_NE(st, FontOk);  // the PCF image of a written file is empty
    FontInfo info{};
    FonRendererInfo(nullptr, &info, nullptr, p.c_str());
    EXPECT_EQ(access(p.c_str(), F_OK), 0) << "a refused FON file stays where it is";
  }
  // A FON file with a real PCF image whose face Windows refuses: the file stays.
  std::string p = tmp_.File("refused.fon");
  // The type becomes 0x7001. Without the high bit it is no longer a numbered type but the offset
  // of a type name.
  WriteFile(p, with(1024 + 66 + 20, {0x01, 0x70}));  // the FONT type is gone
  FontRecord* font = nullptr;
  EXPECT_NE(FonRendererOpen(nullptr, &font, 0, nullptr, p.c_str(), 259, 31, nullptr), FontOk);
  EXPECT_EQ(access(p.c_str(), F_OK), 0);
}

}  // namespace
