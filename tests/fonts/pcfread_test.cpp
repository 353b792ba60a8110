// The PCF and SNF readers on crafted files of every table format, and on
// truncated, corrupt and mutated files, which they must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>

#include "core/protocol/atom.h"
#include "core/os/xalloc.h"
#include "fonts/fontfile.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"
#include "fonts_fixture.h"
#include "hostile_fonts.h"

using namespace fonttest;
using xt_harness::Bomb;

namespace {

// Loads PCF and SNF fonts from bytes in memory and checks that good ones give the expected
// metrics, pixels and lookups, and that damaged ones are refused with a status. Load turns bytes
// into a font record, and ExpectSameAsReference holds that record against an independent reading
// of the same bytes. A loaded record ends with its own unloadFont; after a failed load the bare
// record still belongs to the caller, and Load frees it. The gzip tests put InflateFontData in
// front, which goes by the table directory that PcfFileExtent reads. The mutation loops start from
// fixed seeds, so a failure repeats.
class PcfReader : public FontGeneration {
 protected:
  // Loads as the ".pcf" renderer does for the server's glyph format.
  FontRecord* Load(const std::vector<uint8_t>& d, int* status = nullptr) {
    auto* f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
    f->maxPrivate = -1;
    int st = PcfFileLoadFont(f, d.data(), d.size(), 1, 1, 2, 1);
    // Stored before the failure branch, so a test that gets null back can still check why the file
    // was refused.
    if (status) *status = st;
    if (st != FontOk) {
      XallocFree(f);
      return nullptr;
    }
    return f;
  }
  // Every glyph's metrics and pixels as the reference reader sees them.
  void ExpectSameAsReference(FontRecord* f, const std::vector<uint8_t>& d) {
    RefPcf ref = ReadReferencePcf(d);
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on and still
    // reaches its unloadFont.
    ASSERT_TRUE(ref.ok);
    auto* priv = static_cast<BitmapFontPrivate*>(f->readerPrivate);
    // The loop below indexes the font's metrics by the reference's count, so the two counts must
    // agree first.
    ASSERT_EQ(priv->numGlyphs, static_cast<int32_t>(ref.metrics.size()));
    for (size_t g = 0; g < ref.metrics.size(); ++g) {
      const CharMetrics& m = priv->metrics[g].metrics;
      EXPECT_EQ(m.leftSideBearing, ref.metrics[g].left);
      EXPECT_EQ(m.rightSideBearing, ref.metrics[g].right);
      EXPECT_EQ(m.ascent, ref.metrics[g].ascent);
      EXPECT_EQ(GlyphPixels(&priv->metrics[g]), ref.pixels[g]) << "glyph " << g;
    }
  }
};

TEST_F(PcfReader, ReadsEveryBitmapFormatIntoTheServerFormat) {
  // pad and scan are exponents: index n means units of 1 << n bytes, so pad 3 pads rows to 8 bytes
  // and scan 2 swaps in 32-bit units. Most widths are not multiples of 8, which leaves unused bits
  // at the end of a row, where a wrong bit or byte order would show.
  struct Case {
    const char* what;
    bool msbBit, msbByte;
    int pad, scan, width;
  } cases[] = {
      {"msb", true, true, 0, 0, 8},          {"lsb bit order", false, true, 0, 0, 9},
      {"lsb both, 16-bit units", false, false, 1, 1, 13}, {"msb bit, lsb byte, 32-bit units", true, false, 2, 2, 20},
      {"padding 4, 17 wide", true, true, 2, 0, 17},        {"padding 8, 33 wide", false, true, 3, 0, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PcfSpec s = SimpleSpec(5, c.width);
    s.msbBit = c.msbBit;
    s.msbByte = c.msbByte;
    s.padIndex = c.pad;
    s.scanIndex = c.scan;
    std::vector<uint8_t> d = WritePcf(s);
    FontRecord* f = Load(d);
    ASSERT_NE(f, nullptr);
    ExpectSameAsReference(f, d);
    if (c.width == 17) {
      // 17 pixels take 4 bytes a row at the server's 16-bit padding.
      auto* priv = static_cast<BitmapFontPrivate*>(f->readerPrivate);
      // Each glyph has 12 rows, ascent 10 plus descent 2. Glyph 1 must start right after glyph 0,
      // so the distance between their bits is the size of glyph 0, 48 bytes.
      EXPECT_EQ(priv->metrics[1].bits - priv->metrics[0].bits, 4 * 12);
    }
    f->unloadFont(f);
  }
}

TEST_F(PcfReader, CompressedMetricsInkMetricsAndEncodings) {
  PcfSpec s = SimpleSpec(3, 8);
  s.compressedMetrics = true;
  // Four cells for three glyphs: 32 is glyph 0, 33 is the hole, 34 is glyph 1 and 35 is glyph 2.
  // lastCol is set by hand to 32 + 4 - 1 = 35 because the hole makes the range longer than the
  // glyph count.
  s.encoding = {0, -1, 1, 2};  // one hole
  s.lastCol = 35;
  std::vector<uint8_t> d = WritePcf(s);
  FontRecord* f = Load(d);
  ASSERT_NE(f, nullptr);
  auto* priv = static_cast<BitmapFontPrivate*>(f->readerPrivate);
  // A compressed metric is one byte holding the value plus 128, so 128 is 0, 136 is 8, 138 is 10
  // and 130 is 2. They stand in the order left, right, width, ascent, descent.
  const CharMetrics& m = priv->metrics[0].metrics;  // bytes 128 136 136 138 130
  EXPECT_EQ(m.leftSideBearing, 0);
  EXPECT_EQ(m.rightSideBearing, 8);
  EXPECT_EQ(m.characterWidth, 8);
  EXPECT_EQ(m.ascent, 10);
  EXPECT_EQ(m.descent, 2);
  EXPECT_FALSE(f->info.flags & FontInfoAllExist);
  // Without ink metrics lookupMetrics gives the glyph metrics themselves.
  const uint8_t chars[] = {32, 33, 34};
  CharMetrics* out[3];
  uint32_t n = 0;
  f->lookupMetrics(f, 3, chars, LinearOneByte, &n, out);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(out[0], &priv->metrics[0].metrics);
  // A hole keeps its place in the metrics result and points at the shared NonExistentGlyph. The
  // default character is not put in here, unlike in lookupGlyphs below.
  EXPECT_EQ(out[1], &NonExistentGlyph.metrics);
  // lookupGlyphs drops the hole when there is no default glyph there.
  CharInfo* g[3];
  f->lookupGlyphs(f, 3, chars, LinearOneByte, &n, g);
  EXPECT_EQ(n, 3u);  // the default character (32) stands in
  EXPECT_EQ(g[1], &priv->metrics[0]);
  f->unloadFont(f);

  // The second font carries separate ink metrics. Their ascent is 9 where the glyph's own is 10,
  // so the value as well as the pointer shows which record lookupMetrics handed out.
  s = SimpleSpec(2, 8);
  s.inkMetrics = true;
  s.bdfAccelerators = true;
  d = WritePcf(s);
  f = Load(d);
  ASSERT_NE(f, nullptr);
  priv = static_cast<BitmapFontPrivate*>(f->readerPrivate);
  ASSERT_NE(priv->inkMetrics, nullptr);
  f->lookupMetrics(f, 1, chars, LinearOneByte, &n, out);
  EXPECT_EQ(out[0], &priv->inkMetrics[0]);
  EXPECT_EQ(out[0]->ascent, 9);
  f->unloadFont(f);
}

TEST_F(PcfReader, OneByteTextOnARowFontGivesNothing) {
  PcfSpec s = SimpleSpec(4, 8);
  // The only row is 1, so the default character is 0x0120: row 1 in the high byte, column 32 in
  // the low one.
  s.firstRow = s.lastRow = 1;
  s.defaultCh = 0x0120;
  FontRecord* f = Load(WritePcf(s));
  ASSERT_NE(f, nullptr);
  const uint8_t one[] = {32, 33};
  CharInfo* g[2];
  // Starts at 9 so that the 0 expected below has to be written by the call. One-byte text means
  // row 0, which this font lacks, and even its valid default glyph must not stand in.
  uint32_t n = 9;
  f->lookupGlyphs(f, 2, one, LinearOneByte, &n, g);
  EXPECT_EQ(n, 0u);
  // Row byte first, then column: one character, although the array holds two bytes.
  const uint8_t two[] = {1, 33};
  f->lookupGlyphs(f, 1, two, MatrixTwoByte, &n, g);
  EXPECT_EQ(n, 1u);
  f->unloadFont(f);
}

TEST_F(PcfReader, RefusesTablesOutOfOrderAndBadFiles) {
  PcfSpec s = SimpleSpec(4, 8);
  s.swapTableOrder = true;
  int st = 0;
  EXPECT_EQ(Load(WritePcf(s), &st), nullptr);
  EXPECT_EQ(st, FontNoMemory);

  std::vector<uint8_t> good = WritePcf(SimpleSpec(4, 8));
  // Finds a table's offset in the directory: 8 bytes of header, then 16 bytes a table holding
  // type, format, size and offset, little-endian. Only the low byte of the table count and the low
  // three bytes of the offset are read, enough for these small files. An absent type gives 0,
  // which would turn a mutation on the header instead.
  auto tableOffset = [&](const std::vector<uint8_t>& d, uint32_t type) -> size_t {
    uint32_t n = d[4];
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = 8 + 16 * i;
      if (d[e] == (type & 0xFF) && d[e + 1] == (type >> 8)) return d[e + 12] | d[e + 13] << 8 | d[e + 14] << 16;
    }
    return 0;
  };
  struct Mutation {
    const char* what;
    bool infoToo;  // the information alone reads this part too
    // Each table opens with a 4-byte format, so its counts start at offset 4, high byte first as
    // SimpleSpec writes them. In the encoding table five 16-bit fields come next, which puts the
    // first glyph index at 4 + 10; it becomes 40 where only 4 glyphs exist. The reversed range
    // sets the first column to 0x90, or 144, above the last one.
    void (*apply)(std::vector<uint8_t>&, size_t props, size_t metrics, size_t bitmaps, size_t enc);
  } mutations[] = {
      {"bad magic", true, [](std::vector<uint8_t>& d, size_t, size_t, size_t, size_t) { d[0] ^= 1; }},
      {"table count past the end", true, [](std::vector<uint8_t>& d, size_t, size_t, size_t, size_t) { d[4] = 0xFF; d[5] = 0xFF; }},
      {"metrics count past the end", false,
       [](std::vector<uint8_t>& d, size_t, size_t m, size_t, size_t) { d[m + 4] = 0xFF; d[m + 5] = 0xFF; d[m + 6] = 0; d[m + 7] = 0; }},
      {"property count past the end", true,
       [](std::vector<uint8_t>& d, size_t p, size_t, size_t, size_t) { d[p + 4] = 0x7F; d[p + 5] = 0xFF; }},
      {"bitmap count differs", false, [](std::vector<uint8_t>& d, size_t, size_t, size_t b, size_t) { d[b + 7] ^= 1; }},
      {"glyph offset past the area", false,
       [](std::vector<uint8_t>& d, size_t, size_t, size_t b, size_t) { d[b + 8 + 4 * 2 + 1] = 0x70; }},
      {"glyph index past the metrics", false,
       [](std::vector<uint8_t>& d, size_t, size_t, size_t, size_t e) { d[e + 4 + 10] = 0; d[e + 4 + 11] = 40; }},
      {"reversed column range", true,
       [](std::vector<uint8_t>& d, size_t, size_t, size_t, size_t e) { d[e + 4] = 0; d[e + 5] = 0x90; }},
      {"unknown table format", true, [](std::vector<uint8_t>& d, size_t p, size_t, size_t, size_t) { d[p + 1] = 2; }},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.what);
    std::vector<uint8_t> d = good;
    // The types 1, 4, 8 and 32 are the property, metrics, bitmap and encoding tables, in the
    // parameter order of apply.
    m.apply(d, tableOffset(d, 1), tableOffset(d, 4), tableOffset(d, 8), tableOffset(d, 32));
    EXPECT_EQ(Load(d, &st), nullptr);
    EXPECT_EQ(st, FontNoMemory);
    FontInfo info{};
    if (m.infoToo) {
      EXPECT_NE(PcfFileLoadInfo(&info, d.data(), d.size()), FontOk);
    }
  }
  // Every truncation of a good file is refused.
  for (size_t len = 0; len < good.size() - 3; len += 1) {
    std::vector<uint8_t> d(good.begin(), good.begin() + static_cast<long>(len));
    FontRecord* f = Load(d, &st);
    EXPECT_EQ(f, nullptr) << "length " << len;
    if (f) f->unloadFont(f);
  }
}

// A deterministic mutation loop over a real font: whatever is accepted must
// be safe to use and to free.
TEST_F(PcfReader, MutatedFilesNeverCrash) {
  std::vector<uint8_t> base = ReadFile(MiscFontDir() + "/6x13-iso8859-1.pcf");
  ASSERT_GT(base.size(), 1000u);
  // The state of this xorshift generator must not be zero, since shifts and exclusive ors of zero
  // give zero for ever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int accepted = 0;
  // Read as two-byte text this is (0, 65), (0, 255), (1, 2) and (255, 255), so the lookups meet a
  // common letter as well as rows and columns at the far end of the range. As one-byte text the
  // same bytes are 8 characters, which sets the size of the result arrays below.
  const uint8_t text[] = {0, 'A', 0, 0xFF, 1, 2, 0xFF, 0xFF};
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<uint8_t> d = base;
    int edits = 1 + static_cast<int>(next() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % d.size();
      // Most edits hit the directory and table headers, where the counts live.
      if (next() % 2) at = next() % 400;
      switch (next() % 4) {
        case 0: d[at] = static_cast<uint8_t>(next()); break;
        case 1: d[at] ^= static_cast<uint8_t>(1u << (next() % 8)); break;
        case 2: d[at] = 0xFF; break;
        default: d.resize(at + 1); break;
      }
    }
    FontRecord* f = Load(d);
    FontInfo info{};
    // On success the property arrays belong to the caller, as no font record exists that would
    // free them.
    if (PcfFileLoadInfo(&info, d.data(), d.size()) == FontOk) {
      XallocFree(info.props);
      XallocFree(info.isStringProp);
    }
    // The same bytes also go through the in-memory loader, whatever Load made of them. As with
    // Load, a font that loaded frees itself and a refused one leaves the record to be freed here.
    auto* image = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
    if (PcfMemLoadFont(image, d.data(), d.size()) == FontOk)
      image->unloadFont(image);
    else
      XallocFree(image);
    if (!f) continue;
    ++accepted;
    CharInfo* g[8];
    CharMetrics* m[8];
    GlyphLocation* l[8];
    uint32_t n;
    f->lookupGlyphs(f, 4, text, MatrixTwoByte, &n, g);
    f->lookupMetrics(f, 4, text, LinearTwoByte, &n, m);
    FontGetGlyphStrips(f, 8, text, LinearOneByte, &n, g, l);
    TextExtents te;
    FontComputeTextExtents(f, 4, text, &te);
    f->unloadFont(f);
  }
  EXPECT_GT(accepted, 0);  // the loop also reaches the code past the checks
}

// ---- SNF images ----

std::vector<uint8_t> SnfImage(int firstCol, int lastCol, int defaultCh, bool ink) {
  std::vector<uint8_t> d(78, 0);
  auto p16 = [&](size_t at, int v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  p16(0, 4);
  p16(76, 4);
  p16(12, ink ? 0x8 : 0);
  p16(18, firstCol);
  p16(20, lastCol);
  p16(26, 1);  // one property
  p16(28, 13);
  p16(30, defaultCh);
  p16(32, 2);
  p16(34, 10);
  // Six 16-bit values (left, right, width, ascent, descent, attributes) fill bytes 0 to 11, and
  // byte 16 tells whether the character exists.
  auto metric = [&](int w, bool exists) {
    std::vector<uint8_t> r(18, 0);
    int v[6] = {0, w, w, 10, 2, 0};
    for (int i = 0; i < 6; ++i) {
      r[2 * i] = static_cast<uint8_t>(v[i]);
      r[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
    }
    r[16] = exists ? 1 : 0;
    return r;
  };
  auto add = [&](const std::vector<uint8_t>& r) { d.insert(d.end(), r.begin(), r.end()); };
  // The second column is the one marked as not existing. Widths alternate with the column number:
  // 32 gets 6 and 33 gets 7.
  for (int c = firstCol; c <= lastCol; ++c) add(metric(6 + c % 2, c != firstCol + 1));
  // The offsets count from the start of the string area: "FOUNDRY" and its terminator take 8
  // bytes, so "misc" begins at 8.
  std::vector<uint8_t> prop = {0, 0, 0, 0, 8, 0, 0, 0, 1, 0};  // name at 0, value string at 8
  add(prop);
  const char strings[] = "FOUNDRY\0misc";  // 13 bytes with both terminators
  d.insert(d.end(), strings, strings + 13);
  if (ink)
    for (int c = firstCol - 2; c <= lastCol; ++c) add(metric(5, true));
  return d;
}

TEST_F(PcfReader, SnfImagesGiveMetricsAndProperties) {
  std::vector<uint8_t> d = SnfImage(32, 40, 33, true);
  auto* f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  ASSERT_EQ(SnfMemLoadFont(f, d.data(), d.size()), FontOk);
  EXPECT_EQ(f->info.firstCol, 32);
  EXPECT_EQ(f->info.fontAscent, 10);
  ASSERT_EQ(f->info.nprops, 1);
  EXPECT_STREQ(AtomName(static_cast<Atom>(f->info.props[0].value)), "misc");
  auto* priv = static_cast<BitmapFontPrivate*>(f->readerPrivate);
  EXPECT_EQ(priv->encoding[1], nullptr);          // 33 does not exist
  EXPECT_EQ(priv->defaultGlyph, &priv->metrics[1]);  // but is the default all the same
  f->unloadFont(f);

  // The default character 0x2000 lies outside columns 32 to 40. The font must still load, only
  // without a default glyph.
  d = SnfImage(32, 40, 0x2000, false);
  f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  ASSERT_EQ(SnfMemLoadFont(f, d.data(), d.size()), FontOk);
  EXPECT_EQ(static_cast<BitmapFontPrivate*>(f->readerPrivate)->defaultGlyph, nullptr);
  f->unloadFont(f);

  // Unlike the PCF loop above, this one goes up to a single missing byte, and each length must be
  // refused.
  for (size_t len = 0; len < d.size(); ++len) {
    f = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
    EXPECT_EQ(SnfMemLoadFont(f, d.data(), len), FontBadName) << len;
    XallocFree(f);
  }
  d[76] = 3;
  FontInfo info{};
  EXPECT_EQ(SnfMemLoadInfo(&info, d.data(), d.size()), FontBadName);
}

}  // namespace

namespace {

// gzip of the bytes, as Debian's font packages ship their PCF files.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& in) {
  z_stream z{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
  // own. The checks here are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // One deflate call with Z_FINISH must complete the stream, so the buffer is sized for the worst
  // case beforehand.
  std::vector<uint8_t> out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Copies the unpacked bytes into a vector and frees the original. A refusal and an empty result
// both give an empty vector, so callers must go by ok.
std::vector<uint8_t> Inflated(const std::vector<uint8_t>& gz, size_t limit, bool* ok) {
  size_t n = 0;
  uint8_t* data = InflateFontData(gz.data(), gz.size(), limit, &n);
  *ok = data != nullptr;
  std::vector<uint8_t> out(data, data + (data ? n : 0));
  XallocFree(data);
  return out;
}

}  // namespace

// A .pcf.gz file loads as its unpacked .pcf does; a stream that is cut
// short, corrupt or larger than the limit is refused, never read past.
TEST_F(PcfReader, GzippedFilesUnpackWithinTheirLimit) {
  std::vector<uint8_t> pcf = ReadFile(MiscFontDir() + "/6x13-iso8859-1.pcf");
  ASSERT_GT(pcf.size(), 1000u);
  std::vector<uint8_t> gz = Gzip(pcf);
  bool ok;
  EXPECT_EQ(Inflated(gz, MaxFontFileBytes, &ok), pcf);
  EXPECT_TRUE(ok);
  // Through the file reader, as a font directory's renderer reads it.
  std::string path = testing::TempDir() + "/xt-6x13.pcf.gz";
  { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gz.data()), static_cast<std::streamsize>(gz.size())); }
  size_t length = 0;
  int status = -1;
  uint8_t* data = ReadFontFileInflated(path.c_str(), MaxFontFileBytes, &length, &status);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(status, FontFileFound);
  // ASSERT, because memcmp below reads this many bytes from both buffers.
  ASSERT_EQ(length, pcf.size());
  EXPECT_EQ(std::memcmp(data, pcf.data(), length), 0);
  XallocFree(data);
  FontRecord* f = Load(pcf);
  ASSERT_NE(f, nullptr);
  ExpectSameAsReference(f, pcf);
  f->unloadFont(f);
  ASSERT_NE(MatchFontRenderer("courb08.pcf.gz"), nullptr);
  EXPECT_STREQ(MatchFontRenderer("courb08.pcf.gz")->suffix, ".pcf.gz");

  // Each stream fails for its own reason. The limit of pcf.size() - 1 is one byte too small. The
  // last stream has a valid 10-byte gzip header, so the refusal must come from the data: its first
  // byte, 7, announces a final block of type 3, which deflate reserves.
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    size_t limit;
  } refused[] = {
      {"cut short", std::vector<uint8_t>(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(gz.size() / 2)),
       MaxFontFileBytes},
      {"header only", std::vector<uint8_t>(gz.begin(), gz.begin() + 10), MaxFontFileBytes},
      {"unpacks past the limit", gz, pcf.size() - 1},
      {"a bomb of zeros", Gzip(std::vector<uint8_t>(8u << 20, 0)), 1u << 20},
      {"not gzip at all", std::vector<uint8_t>{0x1F, 0x8B, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}, MaxFontFileBytes},
  };
  for (const Case& c : refused) {
    Inflated(c.stream, c.limit, &ok);
    EXPECT_FALSE(ok) << c.what;
  }
  // Mutated streams: refused or unpacked, never a crash, never past the limit.
  uint64_t seed = 0x243F6A8885A308D3ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int iter = 0; iter < 2000; ++iter) {
    std::vector<uint8_t> d = gz;
    for (int e = 1 + static_cast<int>(next() % 4); e > 0; --e) d[next() % d.size()] ^= static_cast<uint8_t>(next());
    std::vector<uint8_t> out = Inflated(d, 2 * pcf.size(), &ok);
    EXPECT_LE(out.size(), 2 * pcf.size());
    if (FontRecord* g = ok ? Load(out) : nullptr) g->unloadFont(g);
  }
}

namespace {

// A PCF table directory of the given {type, size, offset} tables.
std::vector<uint8_t> PcfDirectory(std::vector<std::array<uint32_t, 3>> tables, uint32_t count = 0) {
  std::vector<uint8_t> b;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(PcfFileVersion);
  put(count ? count : static_cast<uint32_t>(tables.size()));
  for (auto [type, size, offset] : tables) {
    put(type);
    put(0);
    put(size);
    put(offset);
  }
  return b;
}

std::vector<uint8_t> Shorter(std::vector<uint8_t> b) {
  b.pop_back();
  return b;
}

}  // namespace

// How far a PCF file's reader reads, told by its table directory: what the
// unpacking of a gzipped file goes by.
TEST(PcfExtent, TheTableDirectoryTellsHowFarTheReaderReads) {
  // An extent of 0 means that more bytes are needed to tell, and -1 that this can be no PCF file.
  // Otherwise it is the furthest point needed: tables at 40 + 100 and 140 + 10 give 150. A table
  // of type 64 counts only up to its offset, however large its size. The last sum, 0xFFFFFFFF +
  // 0xFFFFFF00, needs 64 bits and would wrap in 32.
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    int64_t extent;
  } cases[] = {
      {"nothing yet", {}, 0},
      {"part of the magic", {0x01, 'f', 'c'}, 0},
      {"another magic", {0x01, 'f', 'c', 'q'}, -1},
      {"gzip's own magic", {0x1F, 0x8B, 8, 0}, -1},
      {"the count not yet out", {0x01, 'f', 'c', 'p', 2}, 0},
      {"the directory not yet out", Shorter(PcfDirectory({{8, 100, 40}, {4, 10, 140}})), 0},
      {"bitmaps, then metrics", PcfDirectory({{8, 100, 40}, {4, 10, 140}}), 150},
      {"a table it skips ends last", PcfDirectory({{8, 100, 40}, {64, 1u << 30, 140}}), 140},
      {"only tables it skips", PcfDirectory({{64, 1000, 24}}), 24},
      {"a table inside the directory", PcfDirectory({{1, 100, 8}}), -1},
      {"more tables than a file may have", PcfDirectory({}, 5000), -1},
      {"a table past 4 GB", PcfDirectory({{8, 0xFFFFFFFFu, 0xFFFFFF00u}}), 0x1FFFFFEFFll},
  };
  for (const Case& c : cases) EXPECT_EQ(PcfFileExtent(c.head.data(), c.head.size()), c.extent) << c.what;
  std::vector<uint8_t> pcf = ReadFile(MiscFontDir() + "/6x13-iso8859-1.pcf");
  int64_t extent = PcfFileExtent(pcf.data(), pcf.size());
  // The last table's size counts padding the file does not hold.
  EXPECT_GE(extent, static_cast<int64_t>(pcf.size()));
  EXPECT_LT(extent, static_cast<int64_t>(pcf.size()) + 256);
}

// A gzip bomb costs what a real font of its packed size would: refused as
// soon as its first bytes hold no PCF file or its directory claims more
// than the limit or than MaxInflateRatio times the packed size, else cut
// where its tables end. A real font with bytes after its tables unpacks to
// its tables and loads.
TEST_F(PcfReader, GzipBombsAreRefusedByWhatTheyClaim) {
  bool ok;
  // Each is a true bomb: some 65 KB that zlib alone unpacks to 64 MB.
  std::vector<uint8_t> whole(MaxFontFileBytes + 1);
  for (Bomb kind : {Bomb::Zeros, Bomb::ClaimsTheLimit, Bomb::AtTheRatioBound}) {
    std::vector<uint8_t> gz = xt_harness::GzipBomb(kind);
    EXPECT_LT(gz.size(), 80u << 10);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = gz.data();
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = whole.data();
    z.avail_out = static_cast<uInt>(whole.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << static_cast<int>(kind);
    EXPECT_EQ(z.total_out, MaxFontFileBytes);
    inflateEnd(&z);
  }
  for (Bomb kind : {Bomb::Zeros, Bomb::ClaimsTheLimit}) {
    std::vector<uint8_t> gz = xt_harness::GzipBomb(kind);
    ASSERT_GT(gz.size(), 1000u);
    Inflated(gz, MaxFontFileBytes, &ok);
    EXPECT_FALSE(ok) << static_cast<int>(kind);
  }
  std::vector<uint8_t> gz = xt_harness::GzipBomb(Bomb::AtTheRatioBound);
  std::vector<uint8_t> out = Inflated(gz, MaxFontFileBytes, &ok);
  EXPECT_TRUE(ok);
  // The output stays within the ratio bound yet exceeds MinInflateBudget, so it was the packed
  // size that allowed this much and not the fixed minimum.
  EXPECT_LE(out.size(), gz.size() * MaxInflateRatio);
  EXPECT_GT(out.size(), MinInflateBudget);
  EXPECT_EQ(Load(out), nullptr);  // and no font either
  // What a small file may always unpack to, whatever its ratio.
  std::vector<uint8_t> sparse = PcfDirectory({{8, static_cast<uint32_t>(MinInflateBudget) - 24, 24}});
  sparse.resize(4u << 20, 0);
  out = Inflated(xt_harness::Gzip(sparse), MaxFontFileBytes, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.size(), MinInflateBudget);
  // The same table without the 24 taken off ends 24 bytes past the budget, and the few packed KB
  // earn no larger one.
  sparse = PcfDirectory({{8, static_cast<uint32_t>(MinInflateBudget), 24}});
  sparse.resize(4u << 20, 0);
  Inflated(xt_harness::Gzip(sparse), MaxFontFileBytes, &ok);
  EXPECT_FALSE(ok) << "a few KB that claim more than a megabyte";

  std::vector<uint8_t> pcf = ReadFile(MiscFontDir() + "/6x13-iso8859-1.pcf");
  std::vector<uint8_t> trailed = pcf;
  trailed.resize(pcf.size() + (8u << 20), 0);
  out = Inflated(xt_harness::Gzip(trailed), MaxFontFileBytes, &ok);
  ASSERT_TRUE(ok);
  // The result is a little longer than the font itself when the last table's size counts padding;
  // the first of the appended zeros then fill that gap.
  EXPECT_EQ(static_cast<int64_t>(out.size()), PcfFileExtent(pcf.data(), pcf.size()));
  FontRecord* f = Load(out);
  ASSERT_NE(f, nullptr);
  f->unloadFont(f);
}
