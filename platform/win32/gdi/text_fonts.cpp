// Font resources: FON and FNT parsing, AddFontResource and
// RemoveFontResource with their counts, CreateFontIndirect's matching, the
// stock faces, and the metric queries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <strings.h>

#include "platform/win32/gdi/text_internal.h"
#include "platform/win32/kernel.h"

namespace xtgdi {

namespace {

// Loads bitmap fonts, keeps them registered by file, and answers font selection and measuring
// calls from them. AddFontResource reads a file, ParseFontFile finds its FNT resources and
// ParseFnt turns each into a FontFace, held in the map that Registered() returns together with a
// use count. CreateFontIndirect only records the request; SelectedFace matches it on first use and
// stores the result in the font, falling back on host or stock faces. The metric queries all start
// from SelectedFace, so they agree on the face they measure.
struct Bytes {
  const uint8_t* p;
  size_t n;
  // Testing off first keeps n - off from wrapping, and off + len is never formed, so huge values
  // from a file cannot overflow into range.
  bool Has(uint64_t off, uint64_t len) const { return off <= n && len <= n - off; }
  // The readers return 0 outside the data, so a truncated field reads as zero instead of going
  // past the end.
  unsigned U8(uint64_t off) const { return Has(off, 1) ? p[off] : 0; }
  unsigned U16(uint64_t off) const { return Has(off, 2) ? p[off] | (p[off + 1] << 8) : 0; }
  uint32_t U32(uint64_t off) const {
    return Has(off, 4) ? uint32_t{p[off]} | (uint32_t{p[off + 1]} << 8) | (uint32_t{p[off + 2]} << 16) |
                             (uint32_t{p[off + 3]} << 24)
                       : 0;
  }
};

// One FNT resource of version 2 or 3.
std::shared_ptr<FontFace> ParseFnt(Bytes b, const std::string& file) {
  unsigned version = b.U16(0);
  if ((version != 0x200 && version != 0x300) || !b.Has(0, 118)) return nullptr;
  const bool v3 = version == 0x300;
  // Version 3 has a longer header, and the character table starts right behind it.
  const uint64_t header = v3 ? 148 : 118;
  if (!b.Has(0, header)) return nullptr;
  if (b.U16(66) & 1) return nullptr;  // vector fonts are not served
  auto f = std::make_shared<FontFace>();
  f->file = file;
  f->version = static_cast<int>(version);
  f->ascent = static_cast<int>(b.U16(74));
  f->internalLeading = static_cast<int>(b.U16(76));
  f->externalLeading = static_cast<int>(b.U16(78));
  f->italic = b.U8(80) != 0;
  f->underline = b.U8(81) != 0;
  f->strikeOut = b.U8(82) != 0;
  f->weight = static_cast<int>(b.U16(83));
  f->charSet = static_cast<int>(b.U8(85));
  f->height = static_cast<int>(b.U16(88));
  f->variablePitch = (b.U8(90) & 1) != 0;
  f->family = static_cast<int>(b.U8(90) & 0xF0);
  f->avgWidth = static_cast<int>(b.U16(91));
  f->maxWidth = static_cast<int>(b.U16(93));
  f->firstChar = static_cast<int>(b.U8(95));
  f->lastChar = static_cast<int>(b.U8(96));
  // This and breakChar are offsets from firstChar, not character codes; FaceTextMetrics adds
  // firstChar back.
  f->defaultChar = static_cast<int>(b.U8(97));
  f->breakChar = static_cast<int>(b.U8(98));
  // These limits make the later sizes sound: count is at least 1, the descent cannot go negative,
  // and a glyph has at most 1024 rows.
  if (f->lastChar < f->firstChar || f->height <= 0 || f->height > 1024 || f->ascent > f->height) return nullptr;
  uint32_t faceOff = b.U32(105);
  if (faceOff && b.Has(faceOff, 1)) {
    // The name ends at a zero byte, at the end of the resource, or after LF_FACESIZE - 1
    // characters, whichever comes first.
    size_t end = faceOff;
    while (end < b.n && end - faceOff < LF_FACESIZE - 1 && b.p[end]) ++end;
    f->faceName.assign(reinterpret_cast<const char*>(b.p + faceOff), end - faceOff);
  }
  const int count = f->lastChar - f->firstChar + 1;
  const uint64_t entry = v3 ? 6 : 4;
  // Room is required for one entry more than there are characters, although the loop reads only
  // count of them.
  if (!b.Has(header, entry * (static_cast<uint64_t>(count) + 1))) return nullptr;
  for (int i = 0; i < count; ++i) {
    uint64_t e = header + entry * static_cast<uint64_t>(i);
    int w = static_cast<int>(b.U16(e));
    // An entry is a 16-bit width followed by the glyph's offset, 32 bits wide in version 3 and 16
    // in version 2, counted from the start of the resource.
    uint64_t off = v3 ? b.U32(e + 2) : b.U16(e + 2);
    if (w > 2048) return nullptr;
    uint64_t columns = (static_cast<uint64_t>(w) + 7) / 8;
    // A single bad glyph rejects the whole font, so widths and rows keep one element per
    // character.
    if (!b.Has(off, columns * static_cast<uint64_t>(f->height))) return nullptr;
    // Column after column in the file; row after row here.
    std::vector<uint8_t> rows(columns * static_cast<uint64_t>(f->height));
    // For a glyph 10 wide and 16 high there are 2 byte columns; file byte 16 is the top of the
    // second column and lands in rows[1].
    for (uint64_t c = 0; c < columns; ++c)
      for (int y = 0; y < f->height; ++y) rows[static_cast<uint64_t>(y) * columns + c] = b.p[off + c * f->height + y];
    f->widths.push_back(w);
    f->rows.push_back(std::move(rows));
  }
  // An offset beyond the last character falls back to the first one, so it remains usable as an
  // index.
  if (f->defaultChar > f->lastChar - f->firstChar) f->defaultChar = 0;
  return f;
}

// The type word ParseFontFile looks for in the resource table; entries of other types are stepped
// over.
constexpr unsigned kFontType = 0x8008;

// Maps a key from KeyOf to the number of outstanding adds and the faces parsed from that file. The
// faces are shared, so they can outlive their entry.
std::map<std::string, std::pair<int, std::vector<std::shared_ptr<FontFace>>>>& Registered() {
  static std::map<std::string, std::pair<int, std::vector<std::shared_ptr<FontFace>>>> m;
  return m;
}

// Adding, removing and counting all go through this key, so spellings that resolve to the same
// host path share one entry. A name that cannot be resolved serves as its own key.
std::string KeyOf(const char* fileName) {
  char host[4096];
  if (!xtplat::ResolvePath(fileName, host, sizeof host)) return fileName;
  return host;
}

// The faces of the stock fonts when the host has no face at all: fixed-pitch
// cells whose glyphs are outlined boxes, enough to measure and show that
// text went out (every glyph is the missing-glyph box).
std::shared_ptr<FontFace> BuiltinFace(const char* name, int width, int height, int ascent) {
  auto f = std::make_shared<FontFace>();
  f->faceName = name;
  f->ascent = ascent;
  f->height = height;
  f->avgWidth = f->maxWidth = width;
  f->firstChar = 32;
  f->lastChar = 255;
  // An offset from firstChar, so this is the space.
  f->defaultChar = 0;
  f->family = FF_MODERN;
  size_t stride = static_cast<size_t>((width + 7) / 8);
  for (int ch = f->firstChar; ch <= f->lastChar; ++ch) {
    std::vector<uint8_t> rows(stride * static_cast<size_t>(height), 0);
    if (ch != 32) {
      // The box is inset by 2 rows and 1 column: an 8 by 16 cell gets its outline on rows 2 and 13
      // and columns 1 and 6.
      for (int y = 2; y < height - 2; ++y)
        for (int x = 1; x < width - 1; ++x)
          if (y == 2 || y == height - 3 || x == 1 || x == width - 2) rows[y * stride + x / 8] |= 0x80 >> (x & 7);
    }
    f->widths.push_back(width);
    f->rows.push_back(std::move(rows));
    f->missing.push_back(ch != 32);
  }
  return f;
}

// A stock font as a Japanese Windows has it, drawn by the host face that
// stands for it at the stock size: the name is the stock face's (the GUI
// font's is the host face's own, as it names a face of the system's).
std::shared_ptr<FontFace> HostStockFace(const char* name, int height, int charSet, bool fixedPitch, int width,
                                        int ascent) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = static_cast<BYTE>(charSet);
  std::string family = DefaultHostFamily(charSet, fixedPitch);
  std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", family.c_str());
  std::shared_ptr<const FontFace> host = family.empty() ? nullptr : MatchHostFace(lf);
  // A negative height excludes the leading, so 4 rows are added to make a cell: -12 gives 16.
  if (!host) return BuiltinFace(name ? name : "System", width, height > 0 ? height : -height + 4, ascent);
  // The host face is shared and const, so the stock name goes on a copy.
  auto f = std::make_shared<FontFace>(*host);
  if (name) f->faceName = name;
  return f;
}

// The faces are built once and held in statics, which keeps the raw pointers handed out by
// SelectedFace valid. The first call builds three of them together; the GUI face waits until it is
// asked for. Unlisted ids get the system face.
std::shared_ptr<const FontFace> StockFace(int id) {
  static std::shared_ptr<FontFace> system = HostStockFace("System", 16, SHIFTJIS_CHARSET, true, 8, 13);
  static std::shared_ptr<FontFace> terminal = HostStockFace("Terminal", 12, SHIFTJIS_CHARSET, true, 8, 10);
  static std::shared_ptr<FontFace> courier = HostStockFace("Courier", 13, ANSI_CHARSET, true, 8, 11);
  switch (id) {
    case OEM_FIXED_FONT: return terminal;
    case ANSI_FIXED_FONT: return courier;
    case DEFAULT_GUI_FONT: {
      // 9 points at 96 dpi.
      static std::shared_ptr<FontFace> gui = HostStockFace(nullptr, -12, SHIFTJIS_CHARSET, false, 8, 13);
      return gui;
    }
    default: return system;
  }
}

// Scores each registered face: 100000 for the name, 10000 for the character set, 1000 for the
// pitch, less the height difference in pixels. Name and character set with a height off by 3 make
// 109997.
std::shared_ptr<const FontFace> MatchFace(const LOGFONT& lf) {
  std::shared_ptr<const FontFace> best;
  int64_t bestScore = INT64_MIN;
  int pitch = lf.lfPitchAndFamily & 3;
  for (auto& [file, entry] : Registered()) {
    for (auto& face : entry.second) {
      int64_t score = 0;
      if (lf.lfFaceName[0] && strncasecmp(face->faceName.c_str(), lf.lfFaceName, LF_FACESIZE) == 0) score += 100000;
      if (lf.lfCharSet == DEFAULT_CHARSET || lf.lfCharSet == face->charSet) score += 10000;
      if ((pitch == FIXED_PITCH && !face->variablePitch) || (pitch == VARIABLE_PITCH && face->variablePitch))
        score += 1000;
      if (lf.lfHeight) {
        // A positive lfHeight is a cell height; a negative one leaves out the internal leading,
        // which is added back before comparing. A request of -13 against a face with leading 3
        // wants 16. Widening before the negation avoids overflow at the most negative value.
        int64_t want = lf.lfHeight > 0 ? lf.lfHeight : -static_cast<int64_t>(lf.lfHeight) + face->internalLeading;
        int64_t d = want - face->height;
        score -= d < 0 ? -d : d;
      }
      // On equal scores the earlier face stays, which means the lower key in the map and then the
      // order within the file.
      if (score > bestScore) {
        bestScore = score;
        best = face;
      }
    }
  }
  // A face of Windows' own (a registered file) named exactly wins; then a
  // host family of that name; then the closest registered face.
  if (bestScore >= 100000) return best;
  if (auto host = MatchHostFace(lf)) return host;
  return best ? best : StockFace(SYSTEM_FONT);
}

}  // namespace

// Accepts either a bare FNT resource or an NE module (MZ stub, then NE header) with fonts in its
// resource table. Resources that do not parse are skipped, and an empty result means no usable
// face.
std::vector<std::shared_ptr<FontFace>> ParseFontFile(const uint8_t* data, size_t size, const std::string& file) {
  std::vector<std::shared_ptr<FontFace>> out;
  Bytes b{data, size};
  if (b.U16(0) == 0x200 || b.U16(0) == 0x300) {
    if (auto f = ParseFnt(b, file)) out.push_back(f);
    return out;
  }
  if (b.U8(0) != 'M' || b.U8(1) != 'Z') return out;
  uint64_t ne = b.U32(0x3C);
  if (!b.Has(ne, 64) || b.U8(ne) != 'N' || b.U8(ne + 1) != 'E') return out;
  uint64_t table = ne + b.U16(ne + 36);
  if (!b.Has(table, 2)) return out;
  // Offsets and lengths in the table are in units of 1 << shift: with shift 4, the word 0x12 means
  // byte 0x120.
  unsigned shift = b.U16(table);
  if (shift > 16) return out;
  uint64_t p = table + 2;
  for (int types = 0; types < 64 && b.Has(p, 8); ++types) {
    unsigned type = b.U16(p), count = b.U16(p + 2);
    if (type == 0) break;
    p += 8;
    // Entries of other types are walked too, because the next type header follows directly after
    // them.
    for (unsigned i = 0; i < count; ++i, p += 12) {
      if (!b.Has(p, 12)) return out;
      if (type != kFontType) continue;
      uint64_t off = static_cast<uint64_t>(b.U16(p)) << shift;
      uint64_t len = static_cast<uint64_t>(b.U16(p + 2)) << shift;
      if (!b.Has(off, 0)) continue;
      // A length that runs past the end is cut to what the file still holds; ParseFnt then checks
      // each glyph against that.
      if (!b.Has(off, len)) len = size - off;
      // The slice starts at the resource itself, as the offsets inside an FNT count from there.
      if (auto f = ParseFnt(Bytes{data + off, static_cast<size_t>(len)}, file)) out.push_back(f);
    }
  }
  return out;
}

// The result is not null, but it is owned by the font or by StockFace's statics, so it must not be
// kept beyond the font's life.
const FontFace* SelectedFace(Dc* dc) {
  Font* f = dc ? dc->a.font : nullptr;
  if (!f) return StockFace(SYSTEM_FONT).get();
  if (f->stockId >= 0) return StockFace(f->stockId).get();
  // A font without a stock id is taken to be a RasterFont, the type CreateFontIndirect makes.
  auto* rf = static_cast<RasterFont*>(f);
  // Matched once and then kept, so fonts registered later do not change a font that has already
  // been used.
  if (!rf->face) rf->face = MatchFace(rf->request);
  return rf->face.get();
}

}  // namespace xtgdi

using namespace xtgdi;

// Returns the number of faces in the file, or 0 on failure. Adding a file again only raises its
// count and does not reread it.
int AddFontResource(LPCSTR fileName) {
  if (!fileName) return 0;
  std::string key = KeyOf(fileName);
  auto it = Registered().find(key);
  if (it != Registered().end()) {
    ++it->second.first;
    return static_cast<int>(it->second.second.size());
  }
  // Only a regular file is a font file: a FIFO would hold the caller in
  // open() or read() until a writer came, a device is not to be opened.
  struct stat st;
  if (stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int fd = open(key.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Checked again on the descriptor, since the path could have come to name something else between
  // stat() and open().
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  ssize_t n;
  // An interrupted read is retried and inserts nothing; other errors end the loop, and what was
  // read so far gets parsed. The size limit is tested before each read, so the total may pass 64
  // MB by up to one buffer.
  while (data.size() < (64u << 20) && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) data.insert(data.end(), buf, buf + n);
  close(fd);
  auto faces = ParseFontFile(data.data(), data.size(), key);
  if (faces.empty()) return 0;
  int count = static_cast<int>(faces.size());
  Registered()[key] = {1, std::move(faces)};
  return count;
}

// Undoes one add, so a file added twice needs two removals before its faces leave the matching.
BOOL RemoveFontResource(LPCSTR fileName) {
  if (!fileName) return FALSE;
  auto it = Registered().find(KeyOf(fileName));
  if (it == Registered().end()) return FALSE;
  // Fonts already made from the faces keep them.
  if (--it->second.first == 0) Registered().erase(it);
  return TRUE;
}

HFONT CreateFontIndirect(const LOGFONT* lf) {
  if (!lf) return nullptr;
  EnsureInit();
  auto* f = new RasterFont;
  f->type = ObjType::Font;
  f->request = *lf;
  // The caller may have filled the whole name array, and later string calls need a terminator.
  f->request.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(NewHandle(f));
}

// Cuts the name to fit and returns the length including the terminator: "System" with size 5 gives
// "Syst" and 5.
int GetTextFace(HDC h, int size, LPSTR out) {
  Dc* dc = GetDcRec(h);
  if (!dc || size <= 0 || !out) return 0;
  const FontFace* face = SelectedFace(dc);
  size_t n = std::min(face->faceName.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, face->faceName.data(), n);
  out[n] = 0;
  return static_cast<int>(n + 1);
}

// Hands out shared pointers, so the faces stay valid even if their file is removed afterwards.
std::vector<std::shared_ptr<const FontFace>> xtgdi::RegisteredFaces() {
  std::vector<std::shared_ptr<const FontFace>> out;
  for (auto& [file, entry] : Registered())
    for (auto& face : entry.second) out.push_back(face);
  return out;
}

void xtgdi::FaceTextMetrics(const FontFace& face, TEXTMETRIC* tm) {
  const FontFace* f = &face;
  std::memset(tm, 0, sizeof *tm);
  tm->tmHeight = f->height;
  tm->tmAscent = f->ascent;
  tm->tmDescent = f->height - f->ascent;
  tm->tmInternalLeading = f->internalLeading;
  tm->tmExternalLeading = f->externalLeading;
  tm->tmAveCharWidth = f->avgWidth;
  tm->tmMaxCharWidth = f->maxWidth;
  tm->tmWeight = f->weight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = static_cast<BYTE>(f->firstChar);
  tm->tmLastChar = static_cast<BYTE>(f->lastChar);
  tm->tmDefaultChar = static_cast<BYTE>(f->firstChar + f->defaultChar);
  tm->tmBreakChar = static_cast<BYTE>(f->firstChar + f->breakChar);
  tm->tmItalic = f->italic;
  tm->tmUnderlined = f->underline;
  tm->tmStruckOut = f->strikeOut;
  // In this field TMPF_FIXED_PITCH means the opposite of its name: Windows sets it for
  // variable-pitch fonts.
  tm->tmPitchAndFamily = static_cast<BYTE>((f->variablePitch ? TMPF_FIXED_PITCH : 0) |
                                           (f->trueType ? TMPF_VECTOR | TMPF_TRUETYPE : 0) | f->family);
  tm->tmCharSet = static_cast<BYTE>(f->charSet);
}

BOOL GetTextMetrics(HDC h, TEXTMETRIC* tm) {
  Dc* dc = GetDcRec(h);
  if (!dc || !tm) return FALSE;
  FaceTextMetrics(*SelectedFace(dc), tm);
  return TRUE;
}

// Both ends are included, so widths must hold last - first + 1 values.
BOOL GetCharWidth(HDC h, UINT first, UINT last, INT* widths) {
  Dc* dc = GetDcRec(h);
  // The upper limit also keeps c from wrapping round in the loop, which with the largest UINT as
  // last would not end.
  if (!dc || !widths || last < first || last > 0xFFFF) return FALSE;
  const FontFace* f = SelectedFace(dc);
  for (UINT c = first; c <= last; ++c) {
    // Codes above one byte share a single width when the face has a double-byte one.
    if (c > 0xFF && f->dbcsWidth > 0) {
      widths[c - first] = f->dbcsWidth;
      continue;
    }
    int i = f->Index(static_cast<int>(c));
    widths[c - first] = i < 0 ? 0 : f->widths[i];
  }
  return TRUE;
}

namespace {

// Adds up cell widths for both text encodings. The cell callable returns the glyph at unit k and
// how many units it used, which has to be at least 1 or the loop would not advance. Callers reject
// a negative count first, as the cast to size_t would make it huge.
template <typename CellAt>
BOOL TextExtent(HDC h, int count, LPSIZE out, CellAt cell) {
  Dc* dc = GetDcRec(h);
  if (!dc || !out) return FALSE;
  const FontFace* f = SelectedFace(dc);
  int64_t w = 0;
  for (size_t k = 0; k < static_cast<size_t>(count);) {
    TextCell c = cell(*f, k);
    w += c.glyph.width;
    k += c.units;
  }
  // The sum is kept in 64 bits and capped, so very long text reports the largest LONG instead of
  // wrapping negative.
  out->cx = static_cast<LONG>(std::min<int64_t>(w, 0x7FFFFFFF));
  out->cy = f->height;
  return TRUE;
}

}  // namespace

// A null text is accepted when count is 0; the extent is then 0 wide and one line high.
BOOL GetTextExtentPoint(HDC h, LPCSTR text, int count, LPSIZE out) {
  if (count < 0 || (count && !text)) return FALSE;
  return TextExtent(h, count, out, [&](const FontFace& f, size_t k) { return AnsiCell(f, text, count, k); });
}

BOOL GetTextExtentPoint32W(HDC h, LPCWSTR text, int count, LPSIZE out) {
  if (count < 0 || (count && !text)) return FALSE;
  return TextExtent(h, count, out, [&](const FontFace& f, size_t k) { return WideCell(f, text, count, k); });
}

// Reports outstanding adds, not the number of faces; 0 means the file is not registered.
int xtplat::FontResourceCount(const char* fileName) {
  auto it = Registered().find(KeyOf(fileName));
  return it == Registered().end() ? 0 : it->second.first;
}
