/*
 * Gives the font tests their surroundings: it sets up and frees the atom table and path types
 * around each test, and installs paths, opens fonts and lists names by calling the path types'
 * operations directly. It also reads and writes PCF data without the server's own reader, so that
 * a fault there cannot hide in the expected values. WritePcf turns a PcfSpec into file bytes, and
 * ReadReferencePcf turns file bytes into a RefPcf. Both describe pixels as rows of '#' and '.',
 * the form GlyphPixels also gives for a server glyph, so the three can be compared directly.
 */
#include "fonts_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/os/xalloc.h"
#include "core/protocol/atom.h"

namespace fonttest {

namespace {

// The global alias file is named once per run, before any font type exists.
const std::string kGlobalAliasFile = "/tmp/xt-fonts-test-" + std::to_string(getpid()) + "-GLOBALS.ALI";
// Its constructor runs during static initialisation, ahead of main. The path string is defined
// above it in the same file and is therefore already built; the process id in it keeps parallel
// runs apart.
struct GlobalAliasName {
  GlobalAliasName() { SetGlobalAliasFileSetting(kGlobalAliasFile.c_str()); }
} gGlobalAliasName;

}  // namespace

std::string GlobalAliasPath() { return kGlobalAliasFile; }

std::string MiscFontDir() {
  // Without the variable the directory is taken relative to the working directory, as
  // ./fonts/misc.
  const char* d = std::getenv("XT_INSTALL_DIR");
  return std::string(d ? d : ".") + "/fonts/misc";
}

// A file that cannot be opened gives an empty vector. ReadReferencePcf then runs short on its
// first word and reports ok as false.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
  // An existing file is replaced whole. The stream closes on return, so the data can be read back
  // straight after the call.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so the template must be a writable array and not
  // a literal.
  char tmpl[] = "/tmp/xt-fonts-XXXXXX";
  path = mkdtemp(tmpl);
}

// Removes whatever the test wrote inside as well.
TempDir::~TempDir() { std::filesystem::remove_all(path); }

void FontGeneration::SetUp() {
  CreateAtomTable();
  ResetFontPrivateIndex();
  InitFontPathTypes();
}

// Undoes SetUp in reverse, so the atom table is still there while the path types are freed.
void FontGeneration::TearDown() {
  FreeFontPathTypes();
  FreeAtomTable();
}

// Packs the names as InstallFontPath takes them, a length byte and then the characters: "tcp/a"
// becomes 5 followed by its five bytes. A name must therefore have at most 255 characters.
int FontGeneration::SetPath(const std::vector<std::string>& elements, ClientRecord* client, int* bad) {
  std::vector<uint8_t> names;
  for (auto& e : elements) {
    names.push_back(static_cast<uint8_t>(e.size()));
    names.insert(names.end(), e.begin(), e.end());
  }
  // Stays -1 when the call reports no bad element, so a caller can tell that from index 0.
  int badIndex = -1;
  int r = InstallFontPath(static_cast<int>(elements.size()), names.data(), names.size(), &badIndex, client);
  if (bad) *bad = badIndex;
  return r;
}

// Asks the path elements in order for the name, following aliases, and takes a reference on the
// font it finds. Each successful open needs its own close.
int FontGeneration::Open(const std::string& name, FontRecord** font) {
  std::string cur = name;
  int budget = 20;
  *font = nullptr;
  for (int i = 0; i < gFontPathCount;) {
    FontPathElement* fpe = gFontPath[i];
    FontRecord* f = nullptr;
    const char* alias = nullptr;
    int st = gFontPathTypes[fpe->type].openFont(nullptr, fpe, 0, cur.data(), static_cast<int>(cur.size()), 259, 31,
                                                0, &f, &alias, nullptr);
    if (st == FontIsAlias) {
      // The budget of 20 stops aliases that lead to each other: 19 are followed, and the twentieth
      // ends the search.
      if (--budget == 0) return FontIsAlias;
      cur = alias;
      // The new name may belong to any element, so the search starts again from the front of the
      // path.
      i = 0;
      continue;
    }
    // This element lacks the name, so the next one is asked. Any other failure ends the search at
    // once.
    if (st == FontBadName) {
      ++i;
      continue;
    }
    if (st != FontOk) return st;
    // A font that is already open comes back with its element set and a count above zero. Only the
    // first open sets the element and adds a reference to it, however many names the font is
    // opened by.
    if (!f->element) f->element = fpe;
    if (++f->refcount == 1) AddFontPathElementReference(f->element);
    *font = f;
    return FontOk;
  }
  return FontBadName;
}

// Lists through the first path element only, so a path must be installed. Each entry records the
// name, the font's ascent and, where the listing supplied its own FontInfo, a pointer to that.
std::vector<FontGeneration::Listed> FontGeneration::ListWithInfo(const std::string& pattern, int max) {
  FontPathElement* fpe = gFontPath[0];
  const FontPathElementOps& ops = gFontPathTypes[fpe->type];
  void* priv = nullptr;
  std::vector<Listed> out;
  if (ops.startListWithInfo(nullptr, fpe, pattern.data(), static_cast<int>(pattern.size()), max, &priv) != FontOk)
    return out;
  // FontBadName marks the end of the listing. FontSuspended just asks again.
  for (int st = FontOk; st != FontBadName;) {
    const char *name = nullptr, *alias = nullptr;
    int len = 0, left = 0;
    FontInfo mine{};
    // The listing may fill this local record or point info at another one. Setting it up afresh
    // each round keeps the last round's freed pointers from being seen again.
    FontInfo* info = &mine;
    st = ops.listNextWithInfo(nullptr, fpe, &name, &len, &info, &left, &alias, priv);
    if (st == FontOk)
      out.push_back({std::string(name, static_cast<size_t>(len)), info == &mine ? nullptr : info, info->fontAscent});
    // Only the arrays in the local record are this function's to free. Otherwise they belong to
    // the FontInfo the listing pointed to.
    if (info == &mine) {
      XallocFree(mine.props);
      XallocFree(mine.isStringProp);
    }
    // Any status not expected here is reported and ends the loop, which might otherwise never
    // finish.
    if (st != FontOk && st != FontSuspended && st != FontBadName) {
      ADD_FAILURE() << "listing answered " << st;
      break;
    }
  }
  return out;
}

// Gathers names over the whole path, up to max. An alias is given as "name -> target" where the
// element's type can list aliases.
std::vector<std::string> FontGeneration::List(const std::string& pattern, int max) {
  std::vector<std::string> out;
  for (int i = 0; i < gFontPathCount && static_cast<int>(out.size()) < max; ++i) {
    FontPathElement* fpe = gFontPath[i];
    const FontPathElementOps& ops = gFontPathTypes[fpe->type];
    // Each element is asked only for what is still wanted: with max 5 and 3 names found, the next
    // is asked for 2.
    int left = max - static_cast<int>(out.size());
    // A type without alias listing fills a plain name list instead. The names are copied into
    // strings before that list is freed.
    if (!ops.startListWithAliases) {
      FontNameList* names = FontNameListNew(0);
      ops.listFonts(nullptr, fpe, pattern.data(), static_cast<int>(pattern.size()), left, names);
      for (int k = 0; k < names->count; ++k) out.push_back(names->names[k]);
      FontNameListFree(names);
      continue;
    }
    void* priv = nullptr;
    if (ops.startListWithAliases(nullptr, fpe, pattern.data(), static_cast<int>(pattern.size()), left, &priv) !=
        FontOk)
      continue;
    for (;;) {
      const char *n, *t;
      int nl, tl;
      // A name and its target are read only after a status that supplies them; any other status
      // ends this element's listing.
      int st = ops.listNextOrAlias(nullptr, fpe, &n, &nl, &t, &tl, priv);
      if (st == FontOk)
        out.emplace_back(n, static_cast<size_t>(nl));
      else if (st == FontIsAlias)
        out.push_back(std::string(n, static_cast<size_t>(nl)) + " -> " + std::string(t, static_cast<size_t>(tl)));
      else
        break;
    }
  }
  return out;
}

// ---- reference reader ----

namespace {

// Reading position in a byte vector, which it refers to and does not copy. The byte order can
// change between reads, which a PCF table needs.
struct In {
  const std::vector<uint8_t>& d;
  size_t p;
  bool msb;
  uint32_t U(int n) {
    // Running past the end throws, and ReadReferencePcf turns that into ok = false, so no caller
    // has to check each read.
    if (p + static_cast<size_t>(n) > d.size()) throw std::runtime_error("short");
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t b = d[p + static_cast<size_t>(i)];
      // The bytes 12 34 (hex) give 0x1234 with msb set and 0x3412 without.
      v |= msb ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    p += static_cast<size_t>(n);
    return v;
  }
  // The cast restores the sign: 0xFFFF becomes -1.
  int S16() { return static_cast<int16_t>(U(2)); }
};

// Looking up a type in the map creates an empty entry, so present is what tells a table the file
// has from one that was only asked for.
struct Table {
  uint32_t format = 0, size = 0, offset = 0;
  bool present = false;
};

RefMetric ReadRefMetric(In& in, bool compressed) {
  RefMetric m{};
  if (compressed) {
    // A compressed value is one byte with 128 added, so 127 means -1. This form has no attributes,
    // which stay zero.
    m.left = static_cast<int>(in.U(1)) - 128;
    m.right = static_cast<int>(in.U(1)) - 128;
    m.width = static_cast<int>(in.U(1)) - 128;
    m.ascent = static_cast<int>(in.U(1)) - 128;
    m.descent = static_cast<int>(in.U(1)) - 128;
  } else {
    m.left = in.S16();
    m.right = in.S16();
    m.width = in.S16();
    m.ascent = in.S16();
    m.descent = in.S16();
    m.attributes = static_cast<int>(in.U(2));
  }
  return m;
}

}  // namespace

// Reads the tables by type, in whatever order the file holds them. Metrics are read before bitmaps
// because each glyph's box gives the size of its picture.
RefPcf ReadReferencePcf(const std::vector<uint8_t>& d) {
  RefPcf r;
  try {
    In h{d, 0, false};
    if (h.U(4) != 0x70636601) return r;
    uint32_t n = h.U(4);
    std::map<uint32_t, Table> t;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t type = h.U(4);
      Table& e = t[type];
      e.format = h.U(4);
      e.size = h.U(4);
      e.offset = h.U(4);
      e.present = true;
    }
    // The format word is least significant byte first in every table. Its bit 4 then sets the
    // order for the rest of that table, so msb must change only after the word is read.
    auto open = [&](uint32_t type) {
      In in{d, t[type].offset, false};
      uint32_t f = in.U(4);
      in.msb = f & 4;
      return in;
    };
    {
      In in = open(1);
      int np = static_cast<int>(in.U(4));
      struct P {
        uint32_t name, value;
        bool str;
      };
      std::vector<P> raw;
      for (int i = 0; i < np; ++i) {
        P p;
        p.name = in.U(4);
        p.str = in.U(1) != 0;
        p.value = in.U(4);
        raw.push_back(p);
      }
      // Each property takes 9 bytes, so np of them leave the same remainder by 4 as np itself: 2
      // properties are 18 bytes and need 2 of padding.
      if (np & 3) in.p += static_cast<size_t>(4 - (np & 3));
      uint32_t size = in.U(4);
      size_t base = in.p;
      // Offsets count from the start of the string block, and each string runs to its NUL.
      auto str = [&](uint32_t off) { return std::string(reinterpret_cast<const char*>(&d[base + off])); };
      (void)size;
      for (auto& p : raw)
        r.props.push_back({str(p.name), p.str, p.str ? str(p.value) : "", static_cast<int32_t>(p.value)});
    }
    {
      // Table 256 is preferred over table 2 when the file has both.
      uint32_t type = t[256].present ? 256 : 2;
      In in = open(type);
      for (auto& b : r.accelFlags) b = static_cast<uint8_t>(in.U(1));
      r.ascent = static_cast<int32_t>(in.U(4));
      r.descent = static_cast<int32_t>(in.U(4));
      r.maxOverlap = static_cast<int32_t>(in.U(4));
      r.minb = ReadRefMetric(in, false);
      r.maxb = ReadRefMetric(in, false);
      // Bit 0x100 says that separate ink bounds follow. Without them, the ink bounds equal the
      // ordinary ones.
      if (t[type].format & 0x100) {
        r.inkMin = ReadRefMetric(in, false);
        r.inkMax = ReadRefMetric(in, false);
      } else {
        r.inkMin = r.minb;
        r.inkMax = r.maxb;
      }
    }
    auto readMetrics = [&](uint32_t type, std::vector<RefMetric>& out) {
      In in = open(type);
      // In a metrics table the same 0x100 means compressed entries, and the count itself shrinks
      // from four bytes to two.
      bool c = (t[type].format & 0xFFFFFF00) == 0x100;
      uint32_t count = c ? in.U(2) : in.U(4);
      for (uint32_t i = 0; i < count; ++i) out.push_back(ReadRefMetric(in, c));
    };
    readMetrics(4, r.metrics);
    if (t[16].present) readMetrics(16, r.ink);
    {
      In in = open(32);
      r.firstCol = static_cast<int>(in.U(2));
      r.lastCol = static_cast<int>(in.U(2));
      r.firstRow = static_cast<int>(in.U(2));
      r.lastRow = static_cast<int>(in.U(2));
      r.defaultCh = static_cast<int>(in.U(2));
      int cells = (r.lastCol - r.firstCol + 1) * (r.lastRow - r.firstRow + 1);
      for (int i = 0; i < cells; ++i) {
        uint32_t v = in.U(2);
        // 0xFFFF marks a cell without a glyph. The tests look for -1 instead, as a real index is
        // never negative.
        r.indices.push_back(v == 0xFFFF ? -1 : static_cast<int>(v));
      }
    }
    if (t[8].present) {
      In in = open(8);
      uint32_t f = t[8].format;
      uint32_t count = in.U(4);
      std::vector<uint32_t> offs;
      for (uint32_t i = 0; i < count; ++i) offs.push_back(in.U(4));
      uint32_t sizes[4];
      // The sizes are read just to step over them, so that base lands on the first picture byte.
      for (auto& s : sizes) s = in.U(4);
      size_t base = in.p;
      int pad = 1 << (f & 3);
      int unit = 1 << ((f >> 4) & 3);
      bool msbBit = f & 8, msbByte = f & 4;
      for (uint32_t g = 0; g < count; ++g) {
        const RefMetric& m = r.metrics[g];
        int w = m.right - m.left, hgt = m.ascent + m.descent;
        std::vector<std::string> rows;
        // Rows are rounded up to whole pads. For a glyph 9 wide, a pad of 1 or 2 bytes gives 2
        // bytes a row and a pad of 4 gives 4. An empty width gives no rows, as in GlyphPixels.
        int rowBytes = w > 0 ? ((w + 8 * pad - 1) / (8 * pad)) * pad : 0;
        for (int y = 0; y < hgt && w > 0; ++y) {
          std::string row;
          for (int x = 0; x < w; ++x) {
            size_t at = base + offs[g] + static_cast<size_t>(y * rowBytes + (x / (unit * 8)) * unit);
            uint64_t v = 0;
            for (int k = 0; k < unit; ++k) {
              // at() throws for a picture that runs past the data, which ends in the handler below
              // just like a short read.
              uint64_t b = d.at(at + static_cast<size_t>(k));
              v |= msbByte ? b << (8 * (unit - 1 - k)) : b << (8 * k);
            }
            int bitIn = x % (unit * 8);
            // The unit is put together as a number first, so bit order and byte order stay
            // separate. With a 2-byte unit, pixel 9 is bit 6 counted from the low end when msbBit
            // is set, and bit 9 when it is not.
            int bit = msbBit ? static_cast<int>((v >> (unit * 8 - 1 - bitIn)) & 1) : static_cast<int>((v >> bitIn) & 1);
            row += bit ? '#' : '.';
          }
          rows.push_back(row);
        }
        r.pixels.push_back(rows);
      }
    }
    r.ok = true;
  } catch (const std::exception&) {
    // Whatever was filled in before the failure stays in r, so callers must look at ok first.
    r.ok = false;
  }
  return r;
}

// Draws a server glyph in the reference reader's form. A glyph without bits comes out as blank
// rows of the right size.
std::vector<std::string> GlyphPixels(const CharInfo* g) {
  std::vector<std::string> rows;
  int w = g->metrics.rightSideBearing - g->metrics.leftSideBearing;
  int h = g->metrics.ascent + g->metrics.descent;
  // Rows are padded to two bytes with the leftmost pixel in the high bit: width 17 takes 4 bytes,
  // and pixel 9 is mask 0x40 of byte 1.
  int rb = ((w + 15) / 16) * 2;
  for (int y = 0; y < h && w > 0; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) row += (g->bits && (g->bits[y * rb + x / 8] & (0x80 >> (x % 8)))) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// ---- writer ----

namespace {

// Counterpart of In for writing. Only the low n bytes of a value are kept, so a negative number
// cast to unsigned comes out in two's complement.
struct Out {
  std::vector<uint8_t> b;
  bool msb = false;
  void U(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(msb ? v >> (8 * (n - 1 - i)) : v >> (8 * i)));
  }
  void Metric(const RefMetric& m, bool compressed) {
    if (compressed) {
      // Only values from -128 to 127 fit this form, and attributes are dropped.
      for (int v : {m.left, m.right, m.width, m.ascent, m.descent}) U(static_cast<uint32_t>(v + 128), 1);
    } else {
      for (int v : {m.left, m.right, m.width, m.ascent, m.descent, m.attributes}) U(static_cast<uint32_t>(v), 2);
    }
  }
};

}  // namespace

PcfSpec SimpleSpec(int glyphs, int width, int ascent, int descent) {
  PcfSpec s;
  s.ascent = ascent;
  s.descent = descent;
  for (int g = 0; g < glyphs; ++g) {
    PcfGlyph gl;
    gl.m = {0, width, width, ascent, descent, 0};
    for (int y = 0; y < ascent + descent; ++y) {
      std::string row;
      // The glyph number shifts the pattern, so a mixed-up index shows: at width 8, glyph 0 starts
      // with "#..#..#." and glyph 1 with "..#..#..". It repeats every third glyph.
      for (int x = 0; x < width; ++x) row += ((x + y + g) % 3 == 0) ? '#' : '.';
      gl.rows.push_back(row);
    }
    s.glyphs.push_back(gl);
  }
  return s;
}

// Builds each table's bytes in memory first and lays out the file last, because the directory at
// its head needs every size and offset.
std::vector<uint8_t> WritePcf(const PcfSpec& s) {
  const uint32_t byteBits = (s.msbByte ? 4u : 0u) | (s.msbBit ? 8u : 0u);
  struct T {
    uint32_t type, format;
    std::vector<uint8_t> body;  // format word included
  };
  std::vector<T> tables;
  auto begin = [&](uint32_t format) {
    Out o;
    o.U(format, 4);  // the format word: least significant byte first
    // Set only after the format word is written, matching the reader, which needs that word to
    // learn the order.
    o.msb = s.msbByte;
    return o;
  };
  {  // properties
    Out o = begin(byteBits);
    std::string strings;
    struct P {
      uint32_t name, value;
      bool str;
    };
    std::vector<P> ps;
    auto add = [&](const std::string& t) {
      // The offset is taken before the text is added, so it points at the string's first byte.
      uint32_t off = static_cast<uint32_t>(strings.size());
      strings += t;
      strings += '\0';
      return off;
    };
    for (auto& [n, v] : s.stringProps) ps.push_back({add(n), add(v), true});
    for (auto& [n, v] : s.intProps) ps.push_back({add(n), static_cast<uint32_t>(v), false});
    o.U(static_cast<uint32_t>(ps.size()), 4);
    for (auto& p : ps) {
      o.U(p.name, 4);
      o.U(p.str ? 1 : 0, 1);
      o.U(p.value, 4);
    }
    if (ps.size() & 3)
      for (size_t i = 0; i < 4 - (ps.size() & 3); ++i) o.U(0, 1);
    o.U(static_cast<uint32_t>(strings.size()), 4);
    o.b.insert(o.b.end(), strings.begin(), strings.end());
    tables.push_back({1, byteBits, o.b});
  }
  // Bounds start from the first glyph, so zero does not act as a limit. A spec without glyphs gets
  // all-zero bounds, and attributes are not merged.
  RefMetric minb = s.glyphs.empty() ? RefMetric{} : s.glyphs[0].m, maxb = minb;
  for (auto& g : s.glyphs) {
    minb.left = std::min(minb.left, g.m.left);
    maxb.left = std::max(maxb.left, g.m.left);
    minb.right = std::min(minb.right, g.m.right);
    maxb.right = std::max(maxb.right, g.m.right);
    minb.width = std::min(minb.width, g.m.width);
    maxb.width = std::max(maxb.width, g.m.width);
    minb.ascent = std::min(minb.ascent, g.m.ascent);
    maxb.ascent = std::max(maxb.ascent, g.m.ascent);
    minb.descent = std::min(minb.descent, g.m.descent);
    maxb.descent = std::max(maxb.descent, g.m.descent);
  }
  // Called for one of the two accelerator types, before the metrics or after the encodings. The
  // format never has 0x100 set, so readers take the ink bounds from the ordinary ones.
  auto accel = [&](uint32_t type) {
    Out o = begin(byteBits);
    uint8_t flags[8] = {1, static_cast<uint8_t>(minb == maxb), 0, static_cast<uint8_t>(minb.width == maxb.width), 1,
                        static_cast<uint8_t>(s.inkMetrics), 0, 0};
    for (uint8_t f : flags) o.U(f, 1);
    o.U(static_cast<uint32_t>(s.ascent), 4);
    o.U(static_cast<uint32_t>(s.descent), 4);
    o.U(0, 4);
    o.Metric(minb, false);
    o.Metric(maxb, false);
    tables.push_back({type, byteBits, o.b});
  };
  if (!s.bdfAccelerators) accel(2);
  {  // metrics
    uint32_t f = byteBits | (s.compressedMetrics ? 0x100u : 0u);
    Out o = begin(f);
    o.U(static_cast<uint32_t>(s.glyphs.size()), s.compressedMetrics ? 2 : 4);
    for (auto& g : s.glyphs) o.Metric(g.m, s.compressedMetrics);
    tables.push_back({4, f, o.b});
  }
  {  // bitmaps
    uint32_t f = byteBits | static_cast<uint32_t>(s.padIndex) | static_cast<uint32_t>(s.scanIndex << 4);
    int unit = 1 << s.scanIndex;
    // A PCF states the picture size for all four paddings, but only the chosen one gets pixels and
    // offsets. The other three are merely grown, so that their sizes come out right.
    std::vector<std::vector<uint8_t>> data(4);
    std::vector<uint32_t> offsets;
    for (auto& g : s.glyphs) {
      int w = g.m.right - g.m.left, h = g.m.ascent + g.m.descent;
      for (int pi = 0; pi < 4; ++pi) {
        int p = 1 << pi;
        int rb = w > 0 ? ((w + 8 * p - 1) / (8 * p)) * p : 0;
        if (pi == s.padIndex) offsets.push_back(static_cast<uint32_t>(data[pi].size()));
        size_t start = data[pi].size();
        data[pi].resize(start + static_cast<size_t>(rb * (h > 0 ? h : 0)), 0);
        if (pi != s.padIndex) continue;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            if (g.rows[static_cast<size_t>(y)][static_cast<size_t>(x)] != '#') continue;
            int bitIn = x % (unit * 8);
            // First the pixel's place in the unit's value, then the byte that holds it. With a
            // 4-byte unit and msbBit, pixel 9 is bit 22: byte 2 when the low byte comes first,
            // byte 1 with msbByte, and mask 0x40 in both. The unit must not be wider than the row
            // padding, or the byte could fall outside the row.
            int bitNo = s.msbBit ? unit * 8 - 1 - bitIn : bitIn;  // in the unit's value
            int byteInUnit = s.msbByte ? unit - 1 - bitNo / 8 : bitNo / 8;
            size_t at = start + static_cast<size_t>(y * rb + (x / (unit * 8)) * unit + byteInUnit);
            data[pi][at] |= static_cast<uint8_t>(1 << (bitNo % 8));
          }
      }
    }
    Out o = begin(f);
    o.U(static_cast<uint32_t>(s.glyphs.size()), 4);
    for (uint32_t off : offsets) o.U(off, 4);
    for (auto& dd : data) o.U(static_cast<uint32_t>(dd.size()), 4);
    o.b.insert(o.b.end(), data[s.padIndex].begin(), data[s.padIndex].end());
    tables.push_back({8, f, o.b});
  }
  if (s.inkMetrics) {
    Out o = begin(byteBits);
    o.U(static_cast<uint32_t>(s.glyphs.size()), 4);
    for (auto& g : s.glyphs) {
      RefMetric ink = g.m;
      // Makes ink differ from the cell, so a mix-up of the two tables can be noticed. An ascent of
      // 0 stays 0.
      ink.ascent = std::max(0, ink.ascent - 1);  // ink one row lower than the cell
      o.Metric(ink, false);
    }
    tables.push_back({16, byteBits, o.b});
  }
  {  // encodings
    Out o = begin(byteBits);
    // A lastCol of 0 means one column per glyph: 3 glyphs from column 0 end at column 2.
    int lastCol = s.lastCol ? s.lastCol : s.firstCol + static_cast<int>(s.glyphs.size()) - 1;
    int cells = (lastCol - s.firstCol + 1) * (s.lastRow - s.firstRow + 1);
    for (int v : {s.firstCol, lastCol, s.firstRow, s.lastRow, s.defaultCh}) o.U(static_cast<uint32_t>(v), 2);
    for (int c = 0; c < cells; ++c) {
      // Without an explicit encoding, cell c holds glyph c and the cells past the last glyph are
      // empty. An explicit one needs an entry for every cell.
      int g = s.encoding.empty() ? (c < static_cast<int>(s.glyphs.size()) ? c : -1) : s.encoding[static_cast<size_t>(c)];
      o.U(g < 0 ? 0xFFFF : static_cast<uint32_t>(g), 2);
    }
    tables.push_back({32, byteBits, o.b});
  }
  if (s.bdfAccelerators) accel(256);
  // Done before any offset is worked out, so the file stays valid and only the order of its tables
  // changes.
  if (s.swapTableOrder) std::swap(tables[0], tables[2]);

  Out file;
  file.U(0x70636601, 4);
  file.U(static_cast<uint32_t>(tables.size()), 4);
  // The first table follows the 8-byte head and a 16-byte entry per table: five tables start at
  // 88.
  uint32_t offset = 8 + 16 * static_cast<uint32_t>(tables.size());
  for (auto& t : tables) {
    while (t.body.size() % 4) t.body.push_back(0);
    file.U(t.type, 4);
    file.U(t.format, 4);
    // The size includes the padding just added, so each following offset stays a multiple of four.
    file.U(static_cast<uint32_t>(t.body.size()), 4);
    file.U(offset, 4);
    offset += static_cast<uint32_t>(t.body.size());
  }
  // The bodies must go out in the same order as the entries above, since the offsets were summed
  // in that order.
  for (auto& t : tables) file.b.insert(file.b.end(), t.body.begin(), t.body.end());
  return file.b;
}

}  // namespace fonttest
