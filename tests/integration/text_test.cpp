// Text drawn by the real server: PolyText8/16 and ImageText8/16 of "fixed",
// 9x15, two-byte fonts and a scaled instance, read back with GetImage and
// compared pixel by pixel with the glyph bitmaps of the same fonts, read in
// this process from the same font directory. GC functions, plane masks,
// fill styles, clips and font shifts inside PolyText are in the model.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/atom.h"
#include "fonts/fonfile.h"
#include "fonts/font.h"
#include "core/font/fontpath.h"
#include "fonts/xlfd.h"
#include "harness.h"

using namespace xt_harness;

namespace {

// The 24 colour bits of a pixel. It is the default plane mask, and Conn::Get cuts pixels to it, so
// whatever the server leaves in a fourth byte cannot make two pictures differ.
constexpr uint32_t kDepthMask = 0xFFFFFF;

// ---- the fonts as this process reads them ----

class LocalFonts {
 public:
  // Needs the screen of an open connection, so it runs after the server is up. The atom table
  // comes before the fonts because PcfImage later turns font properties back into text through
  // AtomName.
  void Start(const xcb_screen_t* s) {
    CreateAtomTable();
    ResetFontPrivateIndex();
    InitFontPathTypes();
    // Scaled instances depend on the resolution the server derives from its screen.
    SetFontScreenGeometry(s->width_in_pixels, s->height_in_pixels, s->width_in_millimeters, s->height_in_millimeters);
    std::string dir = InstallDir() + "/fonts/misc";
    // The path is passed as one counted string: a length byte, then the characters without a
    // terminator. The single length byte limits the directory name to 255 characters.
    std::vector<uint8_t> names{static_cast<uint8_t>(dir.size())};
    names.insert(names.end(), dir.begin(), dir.end());
    int bad = -1;
    ASSERT_EQ(InstallFontPath(1, names.data(), names.size(), &bad, nullptr), 0);
  }
  // Gives back the one reference that Get took for each entry, and does so while the font path
  // types and atoms still exist. Two names that led to the same font are two entries with two
  // references, so the counts balance.
  void Stop() {
    for (auto& entry : open_) ReleaseFont(entry.second, 0);
    open_.clear();
    FreeFontPathTypes();
    FreeAtomTable();
  }
  // The font as the server's font path finds it (aliases followed).
  FontRecord* Get(const std::string& name) {
    // The key is the name as asked for, not the name an alias led to, so a repeated request skips
    // the alias chase and takes no second reference.
    if (auto it = open_.find(name); it != open_.end()) return it->second;
    std::string cur = name;
    // The budget ends a circle of aliases after 20 steps. Running out of path elements or of
    // budget both end in nullptr, which callers must check.
    for (int budget = 20, i = 0; i < gFontPathCount && budget > 0;) {
      FontPathElement* fpe = gFontPath[i];
      FontRecord* f = nullptr;
      const char* alias = nullptr;
      int st = gFontPathTypes[fpe->type].openFont(nullptr, fpe, 0, cur.data(), static_cast<int>(cur.size()), 259, 31,
                                                  0, &f, &alias, nullptr);
      if (st == FontIsAlias) {
        // The alias may name a font in an earlier directory, so the search starts again from the
        // first path element with the new name.
        cur = alias;
        i = 0;
        --budget;
        continue;
      }
      // This element could not supply the font; the next one is tried with the same name.
      if (st != FontOk) {
        ++i;
        continue;
      }
      // The path element is referenced when the font gets its first user, not on later opens of
      // the same record. ReleaseFont in Stop is the counterpart.
      if (!f->element) f->element = fpe;
      if (++f->refcount == 1) AddFontPathElementReference(f->element);
      open_[name] = f;
      return f;
    }
    return nullptr;
  }

 private:
  // Fonts held by this process, one reference per entry, valid until Stop.
  std::map<std::string, FontRecord*> open_;
};

// Calls ink(x, y) for every set pixel of the glyphs of a string drawn at
// (x, y); returns the string's width.
int ForEachInk(FontRecord* f, const std::vector<uint8_t>& chars, bool twoByte, int x, int y,
               const std::function<void(int, int)>& ink) {
  // From here on n counts characters, not bytes: six bytes of two-byte text are three characters.
  uint32_t n = static_cast<uint32_t>(twoByte ? chars.size() / 2 : chars.size());
  // One spare slot keeps the array non-empty, so data() points at real storage even for an empty
  // string.
  std::vector<CharInfo*> glyphs(n + 1);
  uint32_t count = 0;
  // Two-byte text is looked up by row and column if the font has rows beyond 0, and as one linear
  // range otherwise. This choice decides what a non-zero first byte means in the rowless cases of
  // TwoByteFonts.
  int encoding = !twoByte ? LinearOneByte : f->info.lastRow ? MatrixTwoByte : LinearTwoByte;
  // The loop below goes by the count the lookup reports, not by n, so a character that yields no
  // glyph adds neither ink nor advance.
  f->lookupGlyphs(f, n, chars.data(), encoding, &count, glyphs.data());
  int pen = x;
  for (uint32_t i = 0; i < count; ++i) {
    const CharInfo* g = glyphs[i];
    const CharMetrics& m = g->metrics;
    // The bitmap spans the bearings, not the advance: a left bearing of -1 and a right bearing of
    // 6 give 7 columns, the first of them one pixel left of the pen.
    int w = m.rightSideBearing - m.leftSideBearing, h = m.ascent + m.descent;
    // A glyph with no area or no bits, such as a space, has nothing to visit but still moves the
    // pen below.
    if (w > 0 && h > 0 && g->bits) {
      // Rows are padded to the font's glyph padding, so the step from row to row comes from
      // GlyphRowBytes and not from w / 8.
      int64_t row = GlyphRowBytes(w, f->glyph);
      // The leftmost pixel is the highest bit of a byte: column 10 is byte 1, mask 0x20. Row 0
      // lies m.ascent pixels above the baseline y.
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
          if (g->bits[r * row + c / 8] & (0x80 >> (c & 7))) ink(pen + m.leftSideBearing + c, y - m.ascent + r);
    }
    pen += m.characterWidth;
  }
  // The sum of the advances. It can be negative if the advances are, which is why Run orders the
  // two ends of the image text box.
  return pen - x;
}

// The function number is a truth table with one bit for each pair of source and destination bits.
// XCB_GX_XOR is 6, so bits 1 and 2 are set and the result is (s & ~d) | (~s & d). The inverted
// terms also set bits above the depth, so the caller masks the result.
uint32_t Gx(int f, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (f & 1) r |= s & d;
  if (f & 2) r |= s & ~d;
  if (f & 4) r |= ~s & d;
  if (f & 8) r |= ~s & ~d;
  return r;
}

// The PCF image a FON file carries for the X side of its font: metrics,
// properties and encodings, least significant byte first throughout.
std::string PcfImage(const FontRecord* f) {
  // Holds for bitmap fonts alone: the cast takes readerPrivate to be a BitmapFontPrivate without
  // checking.
  const auto* priv = static_cast<const BitmapFontPrivate*>(f->readerPrivate);
  std::string out;
  auto u8 = [](std::string& o, unsigned v) { o.push_back(static_cast<char>(v & 0xFF)); };
  // Low byte first; u32 builds on this with the low half first, which gives the byte order the
  // whole image uses.
  auto u16 = [&](std::string& o, unsigned v) { u8(o, v), u8(o, v >> 8); };
  auto u32 = [&](std::string& o, uint32_t v) { u16(o, v & 0xFFFF), u16(o, v >> 16); };
  // Six 16-bit fields, 12 bytes in all. Negative bearings are stored in two's complement, so -1
  // becomes 0xFFFF.
  auto metric = [&](std::string& o, const CharMetrics& m) {
    for (int v : {int{m.leftSideBearing}, int{m.rightSideBearing}, int{m.characterWidth}, int{m.ascent},
                  int{m.descent}, int{m.attributes}})
      u16(o, static_cast<unsigned>(v) & 0xFFFF);
  };
  // Type and body of each table. The directory in front needs every size and offset, so all bodies
  // are built before the header is written.
  std::vector<std::pair<uint32_t, std::string>> tables;
  {
    // Properties: nine bytes for each (name offset, string flag, value), with the texts gathered
    // in a pool that follows the records.
    std::string t, strings;
    u32(t, 0);
    u32(t, static_cast<uint32_t>(f->info.nprops));
    for (int i = 0; i < f->info.nprops; ++i) {
      // The offset is the size of the pool before the text goes in, so it must be written before
      // strings grows. A string value is treated the same way below.
      u32(t, static_cast<uint32_t>(strings.size()));
      strings += AtomName(f->info.props[i].name);
      strings.push_back('\0');
      u8(t, f->info.isStringProp[i]);
      if (f->info.isStringProp[i]) {
        u32(t, static_cast<uint32_t>(strings.size()));
        strings += AtomName(static_cast<Atom>(f->info.props[i].value));
        strings.push_back('\0');
      } else {
        u32(t, static_cast<uint32_t>(f->info.props[i].value));
      }
    }
    // Nine bytes a record leave the same remainder by 4 as the number of records. Five properties
    // make 45 bytes, and 4 - (5 & 3) = 3 bytes of padding bring them to 48.
    if (f->info.nprops & 3) t.append(static_cast<size_t>(4 - (f->info.nprops & 3)), '\0');
    u32(t, static_cast<uint32_t>(strings.size()));
    tables.push_back({1, t + strings});
  }
  {
    std::string t;
    u32(t, 0x100);
    // The six flags become one byte each. With the direction and a zero byte they fill eight
    // bytes, which keeps the 32-bit values after them aligned.
    const uint32_t fl = f->info.flags;
    for (uint32_t bit : {FontInfoNoOverlap, FontInfoConstantMetrics, FontInfoTerminal, FontInfoConstantWidth,
                         FontInfoInkInside, FontInfoInkMetrics})
      u8(t, (fl & bit) ? 1 : 0);
    u8(t, static_cast<unsigned>(FontDrawDirection(f->info)));
    u8(t, 0);
    u32(t, static_cast<uint32_t>(f->info.fontAscent));
    u32(t, static_cast<uint32_t>(f->info.fontDescent));
    u32(t, static_cast<uint32_t>(f->info.maxOverlap));
    metric(t, f->info.minbounds);
    metric(t, f->info.maxbounds);
    metric(t, f->info.inkMinbounds);
    metric(t, f->info.inkMaxbounds);
    tables.push_back({2, t});
  }
  {
    std::string t;
    u32(t, 0);
    u32(t, static_cast<uint32_t>(priv->numGlyphs));
    // The order of this table defines the glyph numbers: the encoding table below refers to glyphs
    // by their index in priv->metrics.
    for (int i = 0; i < priv->numGlyphs; ++i) metric(t, priv->metrics[i].metrics);
    tables.push_back({4, t});
  }
  // Ink metrics are optional, so the image has four or five tables and the header must take its
  // count from tables.size().
  if (priv->inkMetrics) {
    std::string t;
    u32(t, 0);
    u32(t, static_cast<uint32_t>(priv->numGlyphs));
    for (int i = 0; i < priv->numGlyphs; ++i) metric(t, priv->inkMetrics[i]);
    tables.push_back({16, t});
  }
  {
    std::string t;
    u32(t, 0);
    for (unsigned v : {unsigned{f->info.firstCol}, unsigned{f->info.lastCol}, unsigned{f->info.firstRow},
                       unsigned{f->info.lastRow}, unsigned{f->info.defaultCh}})
      u16(t, v);
    // One cell for every code in the rectangle of rows and columns. Columns 0 to 255 in the single
    // row 0 give 256 cells; 94 columns by 94 rows give 8836.
    size_t cells = (size_t{f->info.lastCol} - f->info.firstCol + 1) * (size_t{f->info.lastRow} - f->info.firstRow + 1);
    // A cell holds the glyph's index, found as the distance of its pointer from the start of
    // metrics. A code without a glyph gets 0xFFFF, so that value cannot serve as an index.
    for (size_t i = 0; i < cells; ++i)
      u16(t, priv->encoding[i] ? static_cast<unsigned>(priv->encoding[i] - priv->metrics) : 0xFFFF);
    tables.push_back({32, t});
  }
  u32(out, PcfFileVersion);
  u32(out, static_cast<uint32_t>(tables.size()));
  // Bodies start after the 8-byte header and 16 bytes of directory for each table: with four
  // tables the first lies at 72.
  uint32_t at = static_cast<uint32_t>(8 + 16 * tables.size());
  for (auto& [type, body] : tables) {
    // Padding each body to a multiple of 4 keeps the following offset aligned. The size written
    // below includes the padding, so offsets and sizes agree.
    body.resize((body.size() + 3) & ~size_t{3}, '\0');
    u32(out, type);
    // The directory repeats the format word that starts each body. Its low 16 bits are enough
    // because the formats written above are 0 and 0x100.
    u32(out, static_cast<uint8_t>(body[0]) | (static_cast<uint8_t>(body[1]) << 8));
    u32(out, static_cast<uint32_t>(body.size()));
    u32(out, at);
    at += static_cast<uint32_t>(body.size());
  }
  for (auto& entry : tables) out += entry.second;
  return out;
}

// A FON file of ours that the font directory can open: the FON writer's
// file with the font's PCF image put in as its "PCF" resource.
bool WriteFonWithPcf(FontRecord* f, const std::string& out, const char* module) {
  // Returns false on any failure, and the caller must then not use the file, which may be missing
  // or half made. The file is written twice: first by the FON writer, then again with the PCF
  // image appended and its resource record changed to point there.
  size_t length = 0;
  const uint8_t* templ = LockTemplateResource(&length);
  if (!templ) return false;
  FILE* fp = std::fopen(out.c_str(), "wb");
  int st = fp ? WriteFonFile(f, fp, module, templ, length) : 0;
  // Template and file are given up before the status is looked at, so a failed write leaves
  // neither held. The close also has to come before ReadFile, which would otherwise miss buffered
  // bytes.
  ReleaseTemplateResource(templ);
  if (fp) std::fclose(fp);
  if (st != FontOk) return false;
  std::string fon = ReadFile(out), pcf = PcfImage(f);
  // Guards the fixed offsets read next, which lie just past 1024.
  if (fon.size() < 1100) return false;
  auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(fon[at]) | (static_cast<uint8_t>(fon[at + 1]) << 8)); };
  auto put16 = [&](size_t at, size_t v) {
    fon[at] = static_cast<char>(v & 0xFF);
    fon[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  // The word at 0x24 of the header at 1024 gives the resource table's offset from that header. The
  // table starts with a 2-byte field and is taken to hold 20-byte records, so skipping two of them
  // reaches the third.
  const size_t table = 1024 + u16(1024 + 0x24), record = table + 2 + 20 * 2;
  // The record's first word leads to a counted name relative to the table. If it is not "PCF", the
  // layout is not the expected one, and stopping here avoids overwriting some other resource's
  // record.
  if (fon.compare(table + u16(record), 4, "\x03PCF") != 0) return false;
  // Offsets in the record count 16-byte units, so the image must start on such a boundary: a file
  // of 5000 bytes is padded to 5008, which is stored as 313.
  const size_t at = (fon.size() + 15) & ~size_t{15};
  fon.resize(at, '\0');
  fon += pcf;
  fon.resize((fon.size() + 15) & ~size_t{15}, '\0');
  put16(record + 8, at >> 4);
  // The length uses the same units, rounded up: 100 bytes become 7 units. The resize above already
  // padded the file to cover them.
  put16(record + 10, (pcf.size() + 15) >> 4);
  FILE* again = std::fopen(out.c_str(), "wb");
  if (!again) return false;
  bool ok = std::fwrite(fon.data(), 1, fon.size(), again) == fon.size();
  // fclose comes first in the expression so that the file is closed even after a short write, and
  // an error while flushing counts as failure too.
  return std::fclose(again) == 0 && ok;
}

// ---- the connection ----

struct Image {
  // A picture of size 0 by 0 is what Conn::Get returns on failure; Differences reports it as "no
  // image".
  int w = 0, h = 0;
  // Row by row without padding, one element per pixel at either depth; a bitmap's pixels are 0 or
  // 1.
  std::vector<uint32_t> px;
  // Does no range check, so callers keep x and y inside the picture, as inClip does in Run.
  uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// One client connection, with pixel transfer in the layout that the server announces. setup and
// screen point into memory owned by the connection and die with it.
struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  const xcb_setup_t* setup = nullptr;
  // On a failed connection setup and screen stay null, and ok() tells the caller. The failed
  // connection object still has to go through xcb_disconnect, which the destructor does.
  explicit Conn(const Server& srv) {
    c = xcb_connect(srv.displayName().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return;
    setup = xcb_get_setup(c);
    screen = xcb_setup_roots_iterator(setup).data;
  }
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
  // A copy would disconnect the same connection twice.
  Conn(const Conn&) = delete;
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
  // Waiting for a reply forces the server to work through all requests sent before it; the
  // geometry itself is thrown away.
  void Sync() { free(xcb_get_geometry_reply(c, xcb_get_geometry(c, screen->root), nullptr)); }
  // Takes the cookie of a _checked request and waits for the server's verdict: 0 for success,
  // otherwise the X error code.
  int ErrorOf(xcb_void_cookie_t ck) {
    xcb_generic_error_t* e = xcb_request_check(c, ck);
    int code = e ? e->error_code : 0;
    free(e);
    return code;
  }
  // Looks up the server's pixmap format for a depth. An unlisted depth gives 0 for both values,
  // and RowBytes divides by the padding, so depths must be ones the server lists.
  int Pad(int depth, int* bpp) const {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
      if (it.data->depth == depth) {
        *bpp = it.data->bits_per_pixel;
        return it.data->scanline_pad;
      }
    *bpp = 0;
    return 0;
  }
  // Rounds the bits of a row up to the scanline padding. With 32 bits of padding, 300 pixels of
  // depth 1 take 320 bits, or 40 bytes; at 32 bits per pixel they take 1200 bytes.
  size_t RowBytes(int w, int depth) const {
    int bpp = 0, pad = Pad(depth, &bpp);
    size_t bits = static_cast<size_t>(w) * bpp;
    return (bits + pad - 1) / pad * pad / 8;
  }
  void Put(xcb_drawable_t d, xcb_gcontext_t gc, int depth, const Image& img) {
    size_t row = RowBytes(img.w, depth);
    int bpp = 0;
    Pad(depth, &bpp);
    // This is 0 at depth 1, where the bit branch is taken and the value is not used.
    const int bytesPer = bpp / 8;
    // Bit order applies to bitmaps and byte order to whole-byte pixels. Both come from the
    // server's setup, so the conversion does not depend on the byte order of this machine.
    const bool lsbBit = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const bool lsbByte = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // One request per band of rows keeps each under the request limit.
    for (int y0 = 0; y0 < img.h; y0 += 16) {
      // The last band may be shorter; the 48 rows of the test drawables make three full bands.
      int rows = std::min(16, img.h - y0);
      // Starts out as zeros, because the bitmap branch sets bits and does not clear any.
      std::vector<uint8_t> data(row * rows, 0);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < img.w; ++x) {
          uint32_t v = img.at(x, y0 + y);
          uint8_t* p = data.data() + y * row;
          if (depth == 1) {
            if (v & 1) p[x / 8] |= lsbBit ? (1 << (x & 7)) : (0x80 >> (x & 7));
          } else {
            // k counts from the least significant byte, and the index expression puts it at the
            // front or the back of the pixel according to the server's byte order.
            for (int k = 0; k < bytesPer; ++k)
              p[bytesPer * x + (lsbByte ? k : bytesPer - 1 - k)] = static_cast<uint8_t>(v >> (8 * k));
          }
        }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, gc, static_cast<uint16_t>(img.w), static_cast<uint16_t>(rows), 0,
                    static_cast<int16_t>(y0), 0, static_cast<uint8_t>(depth), static_cast<uint32_t>(data.size()),
                    data.data());
    }
  }
  // Reads the area from the origin with all planes. The server handles requests in order, so the
  // reply shows everything drawn earlier on this connection.
  Image Get(xcb_drawable_t d, int w, int h, int depth) {
    Image img;
    auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, 0, 0, static_cast<uint16_t>(w),
                                                   static_cast<uint16_t>(h), ~0u),
                                  nullptr);
    // No reply means an error or a lost connection; the empty picture makes the later comparison
    // fail instead of crash.
    if (!r) return img;
    img.w = w;
    img.h = h;
    img.px.assign(static_cast<size_t>(w) * h, 0);
    size_t row = RowBytes(w, depth);
    int bpp = 0;
    Pad(depth, &bpp);
    const int bytesPer = bpp / 8;
    const uint8_t* data = xcb_get_image_data(r);
    const bool lsbBit = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const bool lsbByte = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // If the reply holds fewer bytes than the rows need, nothing is read from it and the pixels
    // stay 0.
    if (static_cast<size_t>(xcb_get_image_data_length(r)) >= row * h)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = data + y * row;
          if (depth == 1) {
            img.at(x, y) = (p[x / 8] & (lsbBit ? (1 << (x & 7)) : (0x80 >> (x & 7)))) ? 1 : 0;
          } else {
            uint32_t v = 0;
            for (int k = 0; k < bytesPer; ++k) v |= uint32_t{p[bytesPer * x + (lsbByte ? k : bytesPer - 1 - k)]} << (8 * k);
            img.at(x, y) = v & kDepthMask;
          }
        }
    free(r);
    return img;
  }
};

// The differences of two pictures, the first few spelled out.
std::string Differences(const Image& want, const Image& got) {
  // Sizes are compared first because the loop reads both pictures with the same coordinates.
  if (got.w != want.w || got.h != want.h) return "no image";
  // Counts all differing pixels. The increment sits behind the comparison in the condition, so
  // equal pixels do not count, and after six the count goes on without more text.
  int bad = 0;
  std::string out;
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      if (want.at(x, y) != got.at(x, y) && ++bad <= 6) {
        char b[96];
        std::snprintf(b, sizeof b, " (%d,%d) want %06x got %06x", x, y, want.at(x, y), got.at(x, y));
        out += b;
      }
  if (!bad) return "";
  return std::to_string(bad) + " pixels differ:" + out;
}

// ---- the cases ----

enum Request { kPoly8 = 74, kPoly16 = 75, kImage8 = 76, kImage16 = 77 };
enum Pattern { kNone, kSmallTile, kLargeTile, kSmallStipple, kLargeStipple };
// The window and the pixmap are handled as depth 24, the bitmap as depth 1; see DepthOf.
enum Target { kWindow, kPixmap, kBitmap };

// The tests fill this by position as far as clip, so the order of those fields is part of how it
// is used: a new field belongs after them. Fields behind clip are set by name.
struct TextCase {
  const char* name;
  const char* font;
  Request request;
  std::vector<uint8_t> chars;  // two-byte requests: byte pairs, first byte first
  int function = XCB_GX_COPY;
  uint32_t planeMask = kDepthMask;
  int fill = XCB_FILL_STYLE_SOLID;
  Pattern pattern = kNone;
  // Empty means no clipping at all, not an empty clip region; MakeGC and Run both treat it so.
  std::vector<xcb_rectangle_t> clip{};
  Target target = kPixmap;
  uint32_t fg = 0xE02040, bg = 0x20A0F0;
  // The pen's start on the baseline, not a corner of the text: glyphs rise above y and descend
  // below it.
  int x = 9, y = 26;
  const char* local = nullptr;  // the font's name in this process, when the server's differs
  bool shows = true;            // false: the text leaves the drawable as it was
};

std::vector<uint8_t> Bytes(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
// High byte first, as the two-byte text requests want it: 0x3021 becomes 0x30, 0x21.
std::vector<uint8_t> Pairs(std::initializer_list<int> codes) {
  std::vector<uint8_t> out;
  for (int c : codes) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c & 0xFF));
  }
  return out;
}

// Size of the window, pixmap and bitmap alike; the model's bounds checks rely on all three sharing
// it.
constexpr int kW = 300, kH = 48;
// The tile and stipple origin. As it is not (0, 0), a pattern drawn from the wrong origin shows up
// as differing pixels.
constexpr int kPatX = 3, kPatY = 2;

// What the drawable holds before the text: colour bands, so that every
// function meets several destinations.
uint32_t Backdrop(int x, int y, int depth) {
  static const uint32_t kColours[] = {0x000000, 0xFFFFFF, 0x3366CC, 0xC0FFEE, 0x808080};
  // At depth 1 the bands alternate between 0 and 1. In colour, pixel (9, 26) has band 3 + 13 = 16,
  // and 16 % 5 = 1 makes it white.
  if (depth == 1) return ((x / 3 + y / 2) & 1);
  return kColours[(x / 3 + y / 2) % 5];
}

struct PatternImage {
  Image img;
  int depth;
};
// For kNone the picture is empty and the depth is left unset, so the result may be used only when
// the case has a pattern.
PatternImage MakePattern(Pattern p) {
  PatternImage out;
  int w = 0, h = 0;
  switch (p) {
    case kSmallTile: w = 4, h = 4, out.depth = 24; break;
    // The large sizes are odd in width, so their repeats do not fall on byte boundaries and shift
    // against the glyphs.
    case kLargeTile: w = 13, h = 7, out.depth = 24; break;
    case kSmallStipple: w = 8, h = 8, out.depth = 1; break;
    case kLargeStipple: w = 11, h = 9, out.depth = 1; break;
    default: return out;
  }
  out.img.w = w;
  out.img.h = h;
  out.img.px.resize(static_cast<size_t>(w) * h);
  // Stipple bits follow (3x + 5y) % 7 < 4: along the top row, x = 1 gives 3 and is set, x = 2
  // gives 6 and is not. Tile colours change with both x and y, so a shifted tile cannot pass for
  // the right one.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out.img.at(x, y) = out.depth == 1 ? ((x * 3 + y * 5) % 7 < 4) : (0x10305F * (x + 1) + 0x0A0B00 * y) & kDepthMask;
  return out;
}

// The server, connection, local fonts and drawables are made once for the suite and shared, so
// each case repaints its drawable through Prepare before it draws. Run draws through the server,
// builds the expected picture in a model and compares the two.
class Text : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The FON writer's template is found through the installation directory.
    setenv("XT_INSTALL_DIR", InstallDir().c_str(), 0);
    srv_ = new Server();
    // A failed assertion leaves the later pointers null, and TearDownTestSuite copes with that.
    ASSERT_TRUE(srv_->ready()) << srv_->logText();
    conn_ = new Conn(*srv_);
    ASSERT_TRUE(conn_->ok());
    fonts_ = new LocalFonts();
    fonts_->Start(conn_->screen);
    xcb_connection_t* c = conn_->c;
    window_ = xcb_generate_id(c);
    // The values follow the order of their mask bits: background pixel, then event mask.
    uint32_t values[] = {0, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, conn_->screen->root, 20, 20, kW, kH, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(c, window_);
    // Drawing starts once the window has been exposed (and painted).
    xcb_flush(c);
    // Waits about five seconds at most, sleeping 10 ms when the queue is empty. Other events are
    // read and dropped without a sleep. If no exposure arrives, the setup goes on.
    for (int i = 0; i < 500; ++i) {
      xcb_generic_event_t* e = xcb_poll_for_event(c);
      bool exposed = e && (e->response_type & 0x7F) == XCB_EXPOSE;
      free(e);
      if (exposed) break;
      if (!e) usleep(10000);
    }
    pixmap_ = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, pixmap_, conn_->screen->root, kW, kH);
    bitmap_ = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, bitmap_, conn_->screen->root, kW, kH);
    conn_->Sync();
    // A window shows what is drawn into it once the host window behind it
    // is there; until windows do, the window cases are skipped.
    for (int i = 0; i < 50 && !windowsShow_; ++i) {
      // The backdrop is written and read back, up to 50 times with 20 ms between. The first exact
      // match proves that window contents can be compared; otherwise the flag stays false.
      windowsShow_ = Differences(Prepare(kWindow), conn_->Get(window_, kW, kH, 24)).empty();
      if (!windowsShow_) usleep(20000);
    }
  }
  static void TearDownTestSuite() {
    // Fonts go first, then the connection, and the server last, so that nothing is torn down while
    // a later step still uses it.
    if (fonts_) fonts_->Stop();
    delete fonts_;
    delete conn_;
    delete srv_;
    fonts_ = nullptr;
    conn_ = nullptr;
    srv_ = nullptr;
  }
  void TearDown() override {
    // Only a failed test prints the server's log, cut to its first 4000 characters.
    if (HasFailure() && srv_) std::cerr << srv_->logText().substr(0, 4000);
  }

  xcb_font_t OpenFont(const char* name, const char* localName = nullptr) {
    // The cache is keyed by the server's name alone; on a hit localName is not looked at, so one
    // name must go with one local font.
    auto it = fids_.find(name);
    if (it != fids_.end()) return it->second;
    xcb_font_t fid = xcb_generate_id(conn_->c);
    EXPECT_EQ(conn_->ErrorOf(xcb_open_font_checked(conn_->c, fid, static_cast<uint16_t>(std::strlen(name)), name)), 0)
        << name;
    // The server and this process must be looking at the same font.
    FontRecord* local = fonts_->Get(localName ? localName : name);
    EXPECT_TRUE(local) << name;
    auto* q = xcb_query_font_reply(conn_->c, xcb_query_font(conn_->c, fid), nullptr);
    EXPECT_TRUE(q);
    // The expectations above do not stop the test, so both pointers are tested again. Comparing
    // metrics here reports a wrong font by name, before it turns into a list of odd pixels.
    if (q && local) {
      EXPECT_EQ(q->font_ascent, local->info.fontAscent) << name;
      EXPECT_EQ(q->font_descent, local->info.fontDescent) << name;
      EXPECT_EQ(q->max_bounds.character_width, local->info.maxbounds.characterWidth) << name;
      EXPECT_EQ(q->min_bounds.left_side_bearing, local->info.minbounds.leftSideBearing) << name;
      EXPECT_EQ(q->min_byte1, local->info.firstRow) << name;
      EXPECT_EQ(q->max_byte1, local->info.lastRow) << name;
    }
    free(q);
    fids_[name] = fid;
    return fid;
  }

  static xcb_drawable_t Drawable(Target t) { return t == kWindow ? window_ : t == kPixmap ? pixmap_ : bitmap_; }
  static int DepthOf(Target t) { return t == kBitmap ? 1 : 24; }

  // Fills the drawable with the backdrop; returns it as the model's start.
  static Image Prepare(Target t) {
    // The model starts from the same picture that is sent to the server, so untouched pixels must
    // match too.
    int depth = DepthOf(t);
    Image img;
    img.w = kW;
    img.h = kH;
    img.px.resize(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) img.at(x, y) = Backdrop(x, y, depth);
    // A fresh GC with default values copies all planes without a clip, so nothing from the
    // previous case survives in the drawable.
    xcb_gcontext_t gc = xcb_generate_id(conn_->c);
    xcb_create_gc(conn_->c, gc, Drawable(t), 0, nullptr);
    conn_->Put(Drawable(t), gc, depth, img);
    xcb_free_gc(conn_->c, gc);
    return img;
  }

  // The caller frees the pixmap. It gets a GC of its own because a GC can be used only with
  // drawables of its depth, and stipples have depth 1.
  xcb_pixmap_t PatternPixmap(const PatternImage& p) {
    xcb_pixmap_t pm = xcb_generate_id(conn_->c);
    xcb_create_pixmap(conn_->c, static_cast<uint8_t>(p.depth), pm, conn_->screen->root, static_cast<uint16_t>(p.img.w),
                      static_cast<uint16_t>(p.img.h));
    xcb_gcontext_t gc = xcb_generate_id(conn_->c);
    xcb_create_gc(conn_->c, gc, pm, 0, nullptr);
    conn_->Put(pm, gc, p.depth, p.img);
    xcb_free_gc(conn_->c, gc);
    return pm;
  }

  // The GC of a case: its components in mask order.
  xcb_gcontext_t MakeGC(const TextCase& k, xcb_drawable_t d, xcb_font_t font, xcb_pixmap_t pattern) {
    uint32_t mask = XCB_GC_FUNCTION | XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FILL_STYLE;
    // xcb reads the values in the order of the mask bits, lowest first. Tile and stipple come
    // after the fill style and before the origin, so the pushes below must keep their order.
    std::vector<uint32_t> v{static_cast<uint32_t>(k.function), k.planeMask, k.fg, k.bg, static_cast<uint32_t>(k.fill)};
    if (k.pattern == kSmallTile || k.pattern == kLargeTile) {
      mask |= XCB_GC_TILE;
      v.push_back(pattern);
    } else if (k.pattern != kNone) {
      mask |= XCB_GC_STIPPLE;
      v.push_back(pattern);
    }
    mask |= XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y | XCB_GC_FONT;
    v.push_back(kPatX);
    v.push_back(kPatY);
    v.push_back(font);
    xcb_gcontext_t gc = xcb_generate_id(conn_->c);
    EXPECT_EQ(conn_->ErrorOf(xcb_create_gc_checked(conn_->c, gc, d, mask, v.data())), 0);
    // Setting an empty list of rectangles would shut off all drawing, so a case without a clip
    // leaves the GC unclipped.
    if (!k.clip.empty())
      xcb_set_clip_rectangles(conn_->c, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0, static_cast<uint32_t>(k.clip.size()),
                              k.clip.data());
    return gc;
  }

  // Prepares the drawable, sends one text request, reads the result, then redraws the text in want
  // by the rules of the X protocol and compares. It stops early if this process cannot find the
  // font.
  void Run(const TextCase& k) {
    SCOPED_TRACE(k.name);
    const int depth = DepthOf(k.target);
    // All planes of the target: bit 0 for a bitmap, 24 bits otherwise. Colours and function
    // results are cut to it.
    const uint32_t all = depth == 1 ? 1 : kDepthMask;
    xcb_drawable_t d = Drawable(k.target);
    Image want = Prepare(k.target);
    xcb_font_t fid = OpenFont(k.font, k.local);
    FontRecord* local = fonts_->Get(k.local ? k.local : k.font);
    ASSERT_TRUE(local);
    PatternImage pat = MakePattern(k.pattern);
    xcb_pixmap_t patPixmap = k.pattern != kNone ? PatternPixmap(pat) : 0;
    xcb_gcontext_t gc = MakeGC(k, d, fid, patPixmap);
    const bool twoByte = k.request == kPoly16 || k.request == kImage16;
    // The requests count characters, so two-byte text has half as many as bytes.
    const int n = static_cast<int>(twoByte ? k.chars.size() / 2 : k.chars.size());
    if (k.request == kPoly8 || k.request == kPoly16) {
      // One PolyText item: the length, a delta of 0, then the characters. A length byte of 255
      // would announce a font shift, so n must stay at 254 or below.
      std::vector<uint8_t> items{static_cast<uint8_t>(n), 0};
      items.insert(items.end(), k.chars.begin(), k.chars.end());
      if (k.request == kPoly8)
        xcb_poly_text_8(conn_->c, d, gc, static_cast<int16_t>(k.x), static_cast<int16_t>(k.y),
                        static_cast<uint32_t>(items.size()), items.data());
      else
        xcb_poly_text_16(conn_->c, d, gc, static_cast<int16_t>(k.x), static_cast<int16_t>(k.y),
                         static_cast<uint32_t>(items.size()), items.data());
    } else if (k.request == kImage8) {
      xcb_image_text_8(conn_->c, static_cast<uint8_t>(n), d, gc, static_cast<int16_t>(k.x), static_cast<int16_t>(k.y),
                       reinterpret_cast<const char*>(k.chars.data()));
    } else {
      xcb_image_text_16(conn_->c, static_cast<uint8_t>(n), d, gc, static_cast<int16_t>(k.x),
                        static_cast<int16_t>(k.y), reinterpret_cast<const xcb_char2b_t*>(k.chars.data()));
    }
    // The reply arrives after the text has been drawn, so the GC and pattern can be freed next.
    Image got = conn_->Get(d, kW, kH, depth);
    xcb_free_gc(conn_->c, gc);
    if (patPixmap) xcb_free_pixmap(conn_->c, patPixmap);

    // The bounds are tested before the rectangles, so put is not called outside the picture, even
    // for text that hangs over an edge. The rectangles may come in any order or overlap; one hit
    // is enough.
    auto inClip = [&](int x, int y) {
      if (x < 0 || y < 0 || x >= kW || y >= kH) return false;
      if (k.clip.empty()) return true;
      for (const auto& r : k.clip)
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) return true;
      return false;
    };
    const uint32_t pm = k.planeMask & all;
    // Planes outside the mask keep their old bits. With mask 0x00FF0F, value 0xE02040 over
    // 0x3366CC gives 0x002000 | 0x3300C0 = 0x3320C0.
    auto put = [&](int x, int y, uint32_t value) { want.at(x, y) = (value & pm) | (want.at(x, y) & ~pm & all); };
    // Adding the size and taking the remainder again repairs the negative remainders left of and
    // above the origin: at x = 1 with width 4, (1 - 3) % 4 is -2, which becomes column 2.
    auto patternAt = [&](int x, int y) {
      int px = ((x - kPatX) % pat.img.w + pat.img.w) % pat.img.w, py = ((y - kPatY) % pat.img.h + pat.img.h) % pat.img.h;
      return pat.img.at(px, py);
    };
    const bool image = k.request == kImage8 || k.request == kImage16;
    if (image) {
      // The background box of the overall width, then the glyphs: copy and
      // solid whatever the GC says.
      int width = ForEachInk(local, k.chars, twoByte, k.x, k.y, [](int, int) {});
      // The two ends are put in order in case the advances sum to less than zero. A width of 0
      // gives an empty box.
      int x0 = std::min(k.x, k.x + width), x1 = std::max(k.x, k.x + width);
      // The height of the box comes from the font's ascent and descent, not from the glyphs drawn,
      // and the row at y + descent is outside it.
      for (int y = k.y - local->info.fontAscent; y < k.y + local->info.fontDescent; ++y)
        for (int x = x0; x < x1; ++x)
          if (inClip(x, y)) put(x, y, k.bg & all);
      // Runs after the box, because the glyphs must lie on top of it. Ink may reach beyond the box
      // and is drawn there as well.
      ForEachInk(local, k.chars, twoByte, k.x, k.y, [&](int x, int y) {
        if (inClip(x, y)) put(x, y, k.fg & all);
      });
    } else {
      // Each ink pixel is combined with what want holds at that moment, so where two glyphs
      // overlap, the function is applied twice and an xor cancels itself.
      ForEachInk(local, k.chars, twoByte, k.x, k.y, [&](int x, int y) {
        if (!inClip(x, y)) return;
        uint32_t src;
        switch (k.fill) {
          case XCB_FILL_STYLE_TILED: src = patternAt(x, y); break;
          // A clear stipple bit leaves the destination alone, whatever the function; the opaque
          // style below draws the background there instead.
          case XCB_FILL_STYLE_STIPPLED:
            if (!patternAt(x, y)) return;
            src = k.fg;
            break;
          case XCB_FILL_STYLE_OPAQUE_STIPPLED: src = patternAt(x, y) ? k.fg : k.bg; break;
          default: src = k.fg; break;
        }
        // For example, xor of 0xE02040 onto white 0xFFFFFF gives 0x1FDFBF. Masking with all
        // removes the high bits that Gx sets for inverted terms.
        put(x, y, Gx(k.function, src & all, want.at(x, y)) & all);
      });
    }
    // The text must show: a model that draws nothing would prove nothing.
    int changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) changed += want.at(x, y) != Backdrop(x, y, depth);
    // More than 20 changed pixels show that the case tests something. Cases such as xor with
    // foreground 0 are meant to change nothing and say so through shows.
    if (k.shows)
      EXPECT_GT(changed, 20);
    else
      EXPECT_EQ(changed, 0);
    EXPECT_EQ(Differences(want, got), "");
  }

  static Server* srv_;
  static Conn* conn_;
  static LocalFonts* fonts_;
  static xcb_window_t window_;
  static xcb_pixmap_t pixmap_, bitmap_;
  // Set once during the suite's setup; the window cases ask it before they run.
  static bool windowsShow_;
  // Unlike the statics, this belongs to one test: each test starts with an empty map and opens its
  // own font ids.
  std::map<std::string, xcb_font_t> fids_;
};

Server* Text::srv_ = nullptr;
Conn* Text::conn_ = nullptr;
LocalFonts* Text::fonts_ = nullptr;
xcb_window_t Text::window_ = 0;
xcb_pixmap_t Text::pixmap_ = 0;
xcb_pixmap_t Text::bitmap_ = 0;
bool Text::windowsShow_ = false;

const char* kFixed = "fixed";
const char* k9x15 = "-misc-fixed-medium-r-normal--15-140-75-75-c-90-iso8859-1";
const char* kKanji = "-misc-fixed-medium-r-normal--14-130-75-75-c-140-jisx0208.1983-0";
const char* kUnicode = "-misc-fixed-medium-r-normal-ja-13-120-75-75-c-120-iso10646-1";
// Fixes the pixel size at 26 and leaves the other sizes to wildcards. Both the server and
// LocalFonts have to resolve it to the same instance.
const char* kScaled = "-misc-fixed-medium-r-semicondensed--26-*-*-*-*-*-iso8859-1";

TEST_F(Text, PolyText8WithFunctionsAndPlaneMasks) {
  const auto s = Bytes("Hello, gjpqy_{}|@#%&*");
  for (const char* font : {kFixed, k9x15}) {
    // The functions differ in whether they use the source, the destination or both, and the
    // backdrop's bands give each of them several destination colours.
    for (int f : {XCB_GX_COPY, XCB_GX_XOR, XCB_GX_AND, XCB_GX_OR, XCB_GX_INVERT, XCB_GX_COPY_INVERTED,
                  XCB_GX_AND_INVERTED, XCB_GX_EQUIV})
      Run({"function", font, kPoly8, s, f});
    Run({"copy, part of the planes", font, kPoly8, s, XCB_GX_COPY, 0x00FF0F});
    Run({"xor, part of the planes", font, kPoly8, s, XCB_GX_XOR, 0xF0F000});
    Run({"pixmap, copy", font, kPoly8, s, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, {}, kPixmap});
    Run({"pixmap, or", font, kPoly8, s, XCB_GX_OR, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, {}, kPixmap});
  }
}

TEST_F(Text, PolyText8WithFillStyles) {
  const auto s = Bytes("MWmw#@8");
  for (const char* font : {kFixed, k9x15}) {
    // Every tile size meets a plain copy, an xor and a plane mask, so pattern lookup is tested
    // together with both kinds of combining.
    for (Pattern p : {kSmallTile, kLargeTile}) {
      Run({"tiled", font, kPoly8, s, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_TILED, p});
      Run({"tiled, xor", font, kPoly8, s, XCB_GX_XOR, kDepthMask, XCB_FILL_STYLE_TILED, p});
      Run({"tiled, part of the planes", font, kPoly8, s, XCB_GX_COPY, 0x0F0FFF, XCB_FILL_STYLE_TILED, p});
    }
    for (Pattern p : {kSmallStipple, kLargeStipple}) {
      // The two styles differ on clear stipple bits: the first leaves the pixel, the second draws
      // the background colour.
      for (int fill : {XCB_FILL_STYLE_STIPPLED, XCB_FILL_STYLE_OPAQUE_STIPPLED}) {
        Run({"stippled", font, kPoly8, s, XCB_GX_COPY, kDepthMask, fill, p});
        Run({"stippled, xor", font, kPoly8, s, XCB_GX_XOR, kDepthMask, fill, p});
        Run({"stippled, and, part of the planes", font, kPoly8, s, XCB_GX_AND, 0xFF00FF, fill, p});
      }
    }
  }
}

TEST_F(Text, ImageText8IgnoresFunctionAndFill) {
  const auto s = Bytes("Image gjy |");
  for (const char* font : {kFixed, k9x15}) {
    Run({"copy", font, kImage8, s});
    // The model ignores function and fill for image text, so the picture expected here is the same
    // as for the plain copy above. The plane mask, in contrast, still counts.
    Run({"xor function", font, kImage8, s, XCB_GX_XOR});
    Run({"tiled fill", font, kImage8, s, XCB_GX_AND, kDepthMask, XCB_FILL_STYLE_TILED, kSmallTile});
    Run({"part of the planes", font, kImage8, s, XCB_GX_COPY, 0x00FFF0});
    Run({"part of the planes, stippled, or", font, kImage8, s, XCB_GX_OR, 0xF000FF, XCB_FILL_STYLE_STIPPLED,
         kLargeStipple});
    Run({"pixmap", font, kImage8, s, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, {}, kPixmap});
  }
}

TEST_F(Text, ClipRectanglesCutTheText) {
  // A full-height strip, a small island, a flat band and a box from row 25 to 55 that runs past
  // the bottom edge at 48. They cut glyphs from different sides.
  const std::vector<xcb_rectangle_t> clip{{0, 0, 30, 48}, {40, 20, 11, 4}, {60, 14, 200, 5}, {70, 25, 9, 30}};
  const auto s = Bytes("Clipped text, both kinds");
  for (const char* font : {kFixed, k9x15}) {
    Run({"poly", font, kPoly8, s, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, clip});
    Run({"poly, xor", font, kPoly8, s, XCB_GX_XOR, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, clip});
    Run({"poly, tiled", font, kPoly8, s, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_TILED, kLargeTile, clip});
    Run({"image", font, kImage8, s, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, clip});
    Run({"image, part of the planes", font, kImage8, s, XCB_GX_COPY, 0x0FF00F, XCB_FILL_STYLE_SOLID, kNone, clip});
  }
}

TEST_F(Text, TextAtTheEdgesOfTheDrawable) {
  const auto s = Bytes("Edges of it all");
  for (const char* font : {kFixed, k9x15}) {
    TextCase k{"left and top", font, kPoly8, s};
    // The text starts 20 pixels outside, so with the 9-pixel advance of 9x15 the edge goes through
    // the third glyph. The baseline at 5 cuts off the tops as well.
    k.x = -20;
    k.y = 5;
    Run(k);
    k.name = "image, right and bottom";
    k.request = kImage8;
    // Leaves 40 pixels for a string that needs more, and three rows below the baseline, so the
    // background box is cut at both edges.
    k.x = kW - 40;
    k.y = kH - 3;
    Run(k);
  }
}

TEST_F(Text, TwoByteFonts) {
  // JIS X 0208 rows 0x24 (hiragana) and 0x30 (kanji); 0x2121 is the space.
  const auto jis = Pairs({0x2422, 0x2424, 0x2121, 0x3021, 0x3441, 0x4E4E});
  // Goes through the row and column lookup of ForEachInk, since this font has rows other than 0.
  Run({"jis poly", kKanji, kPoly16, jis});
  Run({"jis poly, xor", kKanji, kPoly16, jis, XCB_GX_XOR});
  Run({"jis poly, stippled", kKanji, kPoly16, jis, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_STIPPLED, kLargeStipple});
  Run({"jis image", kKanji, kImage16, jis});
  Run({"jis image, part of the planes", kKanji, kImage16, jis, XCB_GX_COPY, 0xFF0F0F});
  // Rows of the Unicode font: Latin, Greek, Hiragana, CJK.
  const auto uni = Pairs({0x0041, 0x00E9, 0x03B1, 0x3042, 0x65E5, 0x672C});
  Run({"unicode poly", kUnicode, kPoly16, uni});
  Run({"unicode image", kUnicode, kImage16, uni});
  // A font without rows: a first byte other than 0 names no character.
  const auto rowless = Pairs({0x0041, 0x0142, 0x0043, 0x7F44});
  // 0x0142 must not be drawn as 0x42, the letter B. The local lookup decides what the model
  // expects, and the server must agree with it.
  Run({"rowless poly16", kFixed, kPoly16, rowless});
  Run({"rowless image16", kFixed, kImage16, rowless});
}

// Both sides scale the font on their own, so equal pixels also mean equal scaling. This depends on
// LocalFonts::Start having passed on the server's screen size.
TEST_F(Text, ScaledInstance) {
  const auto s = Bytes("Scaled Ag%");
  Run({"poly", kScaled, kPoly8, s});
  Run({"poly, xor", kScaled, kPoly8, s, XCB_GX_XOR});
  Run({"image", kScaled, kImage8, s});
  Run({"image, part of the planes", kScaled, kImage8, s, XCB_GX_COPY, 0xFFFF00});
}

TEST_F(Text, Bitmaps) {
  const auto s = Bytes("Bits &%$");
  for (const char* font : {kFixed, k9x15}) {
    for (uint32_t fg : {1u, 0u}) {
      TextCase k{"poly copy", font, kPoly8, s};
      k.target = kBitmap;
      k.fg = fg;
      // The opposite colour, so that image text has both ink and ground.
      k.bg = fg ^ 1;
      Run(k);
      k.name = "poly xor";
      k.function = XCB_GX_XOR;
      // Xor with 0 leaves each pixel as it was, so for foreground 0 the drawable must stay
      // unchanged.
      k.shows = fg != 0;
      Run(k);
      // The same case object goes on to the image requests, which do draw, so the flag has to be
      // set back. The xor function stays in place and has no effect on them.
      k.shows = true;
      k.name = "image";
      k.request = kImage8;
      Run(k);
      k.name = "image, one colour";
      // Ink and ground now agree, so the result is a plain block of one colour over the text's
      // box.
      k.bg = fg;
      Run(k);
    }
  }
}

// Fonts read from FON files are Windows fonts: their text goes out through
// text output at the X advances, straight for GXcopy and through a mask
// for other functions, fills and plane masks.
TEST_F(Text, FonFontsThroughWindowsText) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/xt-fon-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl, misc = InstallDir() + "/fonts/misc";
  struct Fon {
    const char* file;
    const char* local;
    const char* name;
  } fons[] = {
      {"xfixed.fon", kFixed, "-xt-fonfixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"},
      {"x9x15.fon", k9x15, "-xt-fon9x15-medium-r-normal--15-140-75-75-c-90-iso8859-1"},
      {"xcursor.fon", "cursor", "xtfoncursor"},
  };
  // The listing starts with the number of fonts, followed by one line for each with the file name
  // and the font name.
  std::string listing = std::to_string(std::size(fons)) + "\n";
  for (const Fon& f : fons) {
    FontRecord* local = fonts_->Get(f.local);
    ASSERT_TRUE(local) << f.local;
    ASSERT_TRUE(WriteFonWithPcf(local, dir + "/" + f.file, "XTFON")) << f.file;
    listing += std::string(f.file) + " " + f.name + "\n";
  }
  FILE* fd = std::fopen((dir + "/fonts.dir").c_str(), "w");
  ASSERT_TRUE(fd);
  std::fputs(listing.c_str(), fd);
  std::fclose(fd);
  // Two counted strings one after the other, as the request wants them. The usual directory stays
  // in the path behind the new one, so its fonts can still be opened.
  std::vector<uint8_t> path;
  for (const std::string& e : {dir, misc}) {
    path.push_back(static_cast<uint8_t>(e.size()));
    path.insert(path.end(), e.begin(), e.end());
  }
  ASSERT_EQ(conn_->ErrorOf(xcb_set_font_path_checked(conn_->c, 2, reinterpret_cast<const xcb_str_t*>(path.data()))), 0);

  const auto s = Bytes("Windows text gjy_|");
  // The two text fonts only; the cursor font has no letters and gets its own cases below.
  for (int i = 0; i < 2; ++i) {
    const char* font = fons[i].name;
    const char* local = fons[i].local;
    auto k = [&](const char* name, Request r, int f = XCB_GX_COPY, uint32_t pm = kDepthMask,
                 int fill = XCB_FILL_STYLE_SOLID, Pattern p = kNone, std::vector<xcb_rectangle_t> clip = {}) {
      TextCase c{name, font, r, s, f, pm, fill, p, std::move(clip)};
      // The new names exist in the server's font path alone, so the model takes its glyphs from
      // the font the FON file was made from.
      c.local = local;
      return c;
    };
    Run(k("copy", kPoly8));
    Run(k("xor", kPoly8, XCB_GX_XOR));
    Run(k("and inverted", kPoly8, XCB_GX_AND_INVERTED));
    Run(k("copy, part of the planes", kPoly8, XCB_GX_COPY, 0x0FF0F0));
    Run(k("or, part of the planes", kPoly8, XCB_GX_OR, 0xF0F00F));
    Run(k("small tile", kPoly8, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_TILED, kSmallTile));
    Run(k("large tile, xor", kPoly8, XCB_GX_XOR, kDepthMask, XCB_FILL_STYLE_TILED, kLargeTile));
    Run(k("opaque stipple", kPoly8, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_OPAQUE_STIPPLED, kSmallStipple));
    Run(k("stipple, large", kPoly8, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_STIPPLED, kLargeStipple));
    Run(k("stipple, and, part of the planes", kPoly8, XCB_GX_AND, 0xFFF000, XCB_FILL_STYLE_STIPPLED, kLargeStipple));
    Run(k("clipped", kPoly8, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, {{0, 0, 40, 48}, {60, 20, 30, 3}}));
    Run(k("image", kImage8));
    Run(k("image, xor function", kImage8, XCB_GX_XOR));
    Run(k("image, part of the planes", kImage8, XCB_GX_COPY, 0x00FFFF));
    Run(k("image, clipped", kImage8, XCB_GX_COPY, kDepthMask, XCB_FILL_STYLE_SOLID, kNone, {{20, 0, 50, 25}}));
    // The cases are copied, as each gets its target changed before it runs. They count only where
    // windows show what is drawn into them.
    for (TextCase w : {k("window, copy", kPoly8), k("window, xor, large tile", kPoly8, XCB_GX_XOR, kDepthMask,
                                                       XCB_FILL_STYLE_TILED, kLargeTile),
                       k("window, image, part of the planes", kImage8, XCB_GX_COPY, 0xFF00F0)}) {
      w.target = kWindow;
      if (windowsShow_) Run(w);
    }
    for (uint32_t fg : {1u, 0u}) {
      TextCase b = k("bitmap", kPoly8);
      b.target = kBitmap;
      b.fg = fg;
      b.bg = fg ^ 1;
      Run(b);
      b.name = "bitmap, xor";
      b.function = XCB_GX_XOR;
      b.shows = fg != 0;
      Run(b);
      b.shows = true;
      b.name = "bitmap, image";
      b.request = kImage8;
      Run(b);
    }
  }
  // Cursor glyphs start left of their origin and run past their width.
  const std::vector<uint8_t> shapes{0, 2, 24, 52, 68, 90, 130, 150};
  // Poly text tests ink outside the advance by itself; image text tests it together with the
  // background box, which covers the advance alone.
  for (Request r : {kPoly8, kImage8}) {
    TextCase c{"cursor glyphs", fons[2].name, r, shapes};
    c.local = fons[2].local;
    // Starting at 30 leaves room for ink left of the origin, which the edge of the drawable would
    // otherwise cut off.
    c.x = 30;
    c.y = 30;
    Run(c);
    c.name = "cursor glyphs, part of the planes";
    c.planeMask = 0xFF00FF;
    Run(c);
  }
  // The fonts are closed and forgotten while their directory is still in use, so no cached id
  // outlives the font path it came from.
  for (auto& entry : fids_) xcb_close_font(conn_->c, entry.second);
  fids_.clear();
  // An empty list puts the server's default font path back for the tests that follow. The
  // directory is removed after that, when the path no longer names it.
  EXPECT_EQ(conn_->ErrorOf(xcb_set_font_path_checked(conn_->c, 0, nullptr)), 0);
  conn_->Sync();
  std::filesystem::remove_all(dir);
}

// The same text on a window, once windows show what is drawn into them.
TEST_F(Text, OnAWindow) {
  if (!windowsShow_) GTEST_SKIP() << "the window does not show what is put into it";
  const auto s = Bytes("On a window, gjy");
  for (const char* font : {kFixed, k9x15}) {
    // One case object is changed step by step. The last image request still carries the xor and
    // the tile, which image text ignores.
    TextCase k{"copy", font, kPoly8, s};
    k.target = kWindow;
    Run(k);
    k.name = "xor, tiled";
    k.function = XCB_GX_XOR;
    k.fill = XCB_FILL_STYLE_TILED;
    k.pattern = kLargeTile;
    Run(k);
    k.name = "image, clipped";
    k.request = kImage8;
    k.clip = {{0, 0, 50, 48}, {70, 10, 40, 12}};
    Run(k);
  }
}

// PolyText items that shift the font and move the pen: each string starts
// where the last one ended plus its delta, in the font of the last shift.
TEST_F(Text, FontShiftsInsidePolyText) {
  Image want = Prepare(kPixmap);
  xcb_font_t fixed = OpenFont(kFixed), big = OpenFont(k9x15), kanji = OpenFont(kKanji);
  // Either a font shift, when font is set, or a string with its delta; the unused fields are
  // ignored.
  struct Item {
    xcb_font_t font;  // 0: a string
    int delta;
    std::vector<uint8_t> chars;
  };
  // Sends the items as one request and draws the same items into want, which must hold the fresh
  // backdrop when this is called.
  auto run = [&](bool wide, const std::vector<Item>& items, xcb_font_t first) {
    xcb_gcontext_t gc = xcb_generate_id(conn_->c);
    uint32_t v[] = {0x40C020, first};
    xcb_create_gc(conn_->c, gc, pixmap_, XCB_GC_FOREGROUND | XCB_GC_FONT, v);
    std::vector<uint8_t> bytes;
    for (const Item& it : items) {
      if (it.font) {
        // A font shift is the byte 255 followed by the font id, most significant byte first
        // whatever the byte order of the client.
        bytes.insert(bytes.end(), {255, static_cast<uint8_t>(it.font >> 24), static_cast<uint8_t>(it.font >> 16),
                                   static_cast<uint8_t>(it.font >> 8), static_cast<uint8_t>(it.font)});
        continue;
      }
      bytes.push_back(static_cast<uint8_t>(wide ? it.chars.size() / 2 : it.chars.size()));
      // The delta is a signed byte, so it can go from -128 to 127; -2 is sent as 0xFE.
      bytes.push_back(static_cast<uint8_t>(static_cast<int8_t>(it.delta)));
      bytes.insert(bytes.end(), it.chars.begin(), it.chars.end());
    }
    auto ck = wide ? xcb_poly_text_16_checked(conn_->c, pixmap_, gc, 5, 30, static_cast<uint32_t>(bytes.size()),
                                              bytes.data())
                   : xcb_poly_text_8_checked(conn_->c, pixmap_, gc, 5, 30, static_cast<uint32_t>(bytes.size()),
                                             bytes.data());
    EXPECT_EQ(conn_->ErrorOf(ck), 0);
    xcb_free_gc(conn_->c, gc);
    std::map<xcb_font_t, FontRecord*> local{{fixed, fonts_->Get(kFixed)}, {big, fonts_->Get(k9x15)},
                                            {kanji, fonts_->Get(kKanji)}};
    // Until the first shift the text uses the font of the GC.
    FontRecord* cur = local[first];
    int x = 5;
    for (const Item& it : items) {
      if (it.font) {
        cur = local[it.font];
        continue;
      }
      // The pen carries on across font shifts. With the 9-pixel advance of 9x15, "ab" goes from 5
      // to 23, the delta 3 puts "cd" at 26, it ends at 44, and -2 puts "EF" at 42.
      x += it.delta;
      x += ForEachInk(cur, it.chars, wide, x, 30, [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < kW && py < kH) want.at(px, py) = 0x40C020;
      });
    }
  };
  // Covers positive and negative deltas, and two shifts in a row near the end, where the last one,
  // back to fixed, must win.
  run(false,
      {{0, 0, Bytes("ab")}, {0, 3, Bytes("cd")}, {big, 0, {}}, {0, -2, Bytes("EF")}, {fixed, 0, {}},
       {0, 10, Bytes("gh")}, {big, 0, {}}, {fixed, 0, {}}, {0, 1, Bytes("ij")}},
      big);
  Image got = conn_->Get(pixmap_, kW, kH, 24);
  EXPECT_EQ(Differences(want, got), "");
  // Repaints the pixmap and the model together, so the second request does not start from the
  // first one's text.
  want = Prepare(kPixmap);
  // Two-byte text switches between a font without rows and one with rows, so the lookup must
  // change along with the font inside a single request.
  run(true, {{0, 0, Pairs({0x0041, 0x0042})}, {kanji, 0, {}}, {0, 4, Pairs({0x3021, 0x2422})}, {fixed, 0, {}},
             {0, -3, Pairs({0x0043})}},
      fixed);
  got = conn_->Get(pixmap_, kW, kH, 24);
  EXPECT_EQ(Differences(want, got), "");
}

}  // namespace
