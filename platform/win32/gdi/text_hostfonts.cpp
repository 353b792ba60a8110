// The host's scalable fonts as TrueType faces: fontconfig finds a family by
// name and its styles, FreeType renders a face at the size a LOGFONT asks
// for into the raster engine's record (one-bit rows), and EnumFonts lists
// raster and host faces the way GDI does, one call per style. A character
// a face lacks is drawn from the faces fontconfig links to its family (as
// font linking does), else as the face's missing-glyph box, which is
// counted when drawn; and fontconfig names the faces that stand for the
// faces of a Japanese Windows' user interface.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/win32/gdi/text_internal.h"
#include "platform/win32/kernel.h"

#ifdef XT_HAVE_FREETYPE
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#endif

namespace xtgdi {

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Unicode character a single byte stands for in the face's character
// set; 0 for none (a Shift-JIS lead byte, say).
uint32_t ByteToUnicode(int ch, int charSet) {
  if (charSet == SHIFTJIS_CHARSET) {
    if (ch < 0x80) return ch == 0x5C ? 0xA5 : ch == 0x7E ? 0x203E : static_cast<uint32_t>(ch);
    if (ch >= 0xA1 && ch <= 0xDF) return 0xFF61 + static_cast<uint32_t>(ch - 0xA1);
    return 0;
  }
  if (ch >= 0x80 && ch < 0xA0) return kCp1252High[ch - 0x80];
  return static_cast<uint32_t>(ch);
}

// A face added by a test under a name of its own.
struct ExtraFace {
  std::string file;
  int charSet;
};
std::map<std::string, ExtraFace, bool (*)(const std::string&, const std::string&)>& ExtraFaces() {
  static std::map<std::string, ExtraFace, bool (*)(const std::string&, const std::string&)> m(
      [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  return m;
}

#ifdef XT_HAVE_FREETYPE

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

bool FontconfigReady() {
  // The library's configuration goes at exit; no fontconfig object of ours
  // outlives a call.
  static bool ready = [] {
    if (FcInit() != FcTrue) return false;
    std::atexit(FcFini);
    return true;
  }();
  return ready;
}

// One style of a host family: the file that has it.
struct HostStyle {
  std::string family;  // as the font names itself
  std::string file;
  int index = 0;
  int weight = FW_NORMAL;
  bool italic = false;
  int charSet = ANSI_CHARSET;
};

int WeightFromFontconfig(int w) {
  if (w <= FC_WEIGHT_EXTRALIGHT) return 200;
  if (w <= FC_WEIGHT_LIGHT) return 300;
  if (w < FC_WEIGHT_MEDIUM) return 400;  // book and regular
  if (w <= FC_WEIGHT_MEDIUM) return 500;
  if (w <= FC_WEIGHT_DEMIBOLD) return 600;
  if (w <= FC_WEIGHT_BOLD) return 700;
  if (w <= FC_WEIGHT_EXTRABOLD) return 800;
  return 900;
}

// The styles of the family of exactly that name (case aside), each once.
std::vector<HostStyle> FamilyStyles(const char* name) {
  std::vector<HostStyle> out;
  auto extra = ExtraFaces().find(name);
  if (extra != ExtraFaces().end()) {
    HostStyle s;
    s.family = extra->first;
    s.file = extra->second.file;
    s.charSet = extra->second.charSet;
    out.push_back(s);
    return out;
  }
  if (!FontconfigReady() || !*name) return out;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_LANG, FC_WIDTH, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  if (!set) return out;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcChar8* file = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
    // Condensed and expanded cuts are families of their own on Windows.
    int width = FC_WIDTH_NORMAL;
    if (FcPatternGetInteger(p, FC_WIDTH, 0, &width) == FcResultMatch && width != FC_WIDTH_NORMAL) continue;
    HostStyle s;
    FcChar8* fam = nullptr;
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k)
      if (strcasecmp(reinterpret_cast<const char*>(fam), name) == 0) {
        s.family = reinterpret_cast<const char*>(fam);
        break;
      }
    if (s.family.empty()) continue;
    s.file = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(p, FC_INDEX, 0, &s.index);
    int w = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(p, FC_WEIGHT, 0, &w);
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    s.weight = WeightFromFontconfig(w);
    s.italic = slant != FC_SLANT_ROMAN;
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch &&
        FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual)
      s.charSet = SHIFTJIS_CHARSET;
    bool seen = false;
    for (const HostStyle& o : out) seen = seen || (o.weight == s.weight && o.italic == s.italic);
    if (!seen) out.push_back(s);
  }
  FcFontSetDestroy(set);
  std::sort(out.begin(), out.end(), [](const HostStyle& a, const HostStyle& b) {
    return std::tie(a.italic, a.weight, a.file) < std::tie(b.italic, b.weight, b.file);
  });
  return out;
}

// The names of the host's scalable families (the test's own faces first),
// each once, in name order.
std::vector<std::string> HostFamilies() {
  std::vector<std::string> out;
  for (const auto& [name, face] : ExtraFaces()) out.push_back(name);
  if (!FontconfigReady()) return out;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  if (!set) return out;
  std::vector<std::string> found;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* fam = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch)
      found.emplace_back(reinterpret_cast<const char*>(fam));
  }
  FcFontSetDestroy(set);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (std::string& f : found)
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  return out;
}

// The style closest to the weight and slant asked for.
const HostStyle* ClosestStyle(const std::vector<HostStyle>& styles, int weight, bool italic) {
  const HostStyle* best = nullptr;
  int bestScore = 0;
  for (const HostStyle& s : styles) {
    int score = std::abs(s.weight - weight) + (s.italic != italic ? 1000 : 0);
    if (!best || score < bestScore) {
      best = &s;
      bestScore = score;
    }
  }
  return best;
}

using FaceKey = std::tuple<std::string, std::string, int, int, int, int, bool, bool>;

// Faces no font holds any more are dropped once this many are kept.
constexpr size_t kRenderedFaceLimit = 48;

std::map<FaceKey, std::shared_ptr<const FontFace>>& RenderedFaces() {
  static std::map<FaceKey, std::shared_ptr<const FontFace>> m;
  return m;
}

// One glyph of a sized face as one-bit rows `height` high, its advance out;
// a fixed width (not 0) is the cell instead of the advance. Empty when the
// glyph cannot be loaded.
std::vector<uint8_t> GlyphRows(FT_Face face, FT_UInt gi, int ascent, int height, bool synthBold, int fixedWidth,
                               int* advanceOut) {
  std::vector<uint8_t> rows;
  *advanceOut = 0;
  if (!face || FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return rows;
  FT_GlyphSlot g = face->glyph;
  if (synthBold && g->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Embolden(&g->outline, 64);
  int advance = fixedWidth ? fixedWidth : static_cast<int>((g->advance.x + 32) >> 6) + (synthBold ? 1 : 0);
  advance = std::clamp(advance, 0, 1024);
  *advanceOut = advance;
  size_t stride = static_cast<size_t>((advance + 7) / 8);
  rows.assign(stride * static_cast<size_t>(height), 0);
  if (FT_Render_Glyph(g, FT_RENDER_MODE_MONO) == 0 && g->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned y = 0; y < bm.rows; ++y) {
      int64_t dy = static_cast<int64_t>(ascent) - g->bitmap_top + y;
      if (dy < 0 || dy >= height) continue;
      const uint8_t* src = bm.buffer + static_cast<int64_t>(y) * bm.pitch;
      for (unsigned x = 0; x < bm.width; ++x) {
        if (!(src[x >> 3] & (0x80 >> (x & 7)))) continue;
        int64_t dx = static_cast<int64_t>(g->bitmap_left) + x;
        if (dx < 0 || dx >= advance) continue;
        rows[static_cast<size_t>(dy) * stride + static_cast<size_t>(dx >> 3)] |= static_cast<uint8_t>(0x80 >> (dx & 7));
      }
    }
  }
  return rows;
}

void SetFaceSize(FT_Face face, double xppem, double ppem, bool synthItalic) {
  FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(xppem * 64), static_cast<FT_F26Dot6>(ppem * 64), 72, 72);
  FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
  FT_Set_Transform(face, synthItalic ? &shear : nullptr, nullptr);
}

// Host font files kept open: the linked faces a run of text borrows from
// and the faces whose double-byte glyphs are made when first drawn are
// asked again and again. A face is held only until the next call, but for
// `keep`, which that call leaves open.
constexpr size_t kOpenFaceLimit = 16;

FT_Face OpenFace(const std::string& file, int index, FT_Face keep = nullptr) {
  static std::map<std::pair<std::string, int>, FT_Face> open;
  auto key = std::make_pair(file, index);
  auto it = open.find(key);
  if (it != open.end()) return it->second;
  FT_Library lib = Library();
  if (!lib) return nullptr;
  if (open.size() >= kOpenFaceLimit) {
    for (auto f = open.begin(); f != open.end();) {
      if (f->second == keep) {
        ++f;
        continue;
      }
      if (f->second) FT_Done_Face(f->second);
      f = open.erase(f);
    }
  }
  FT_Face face = nullptr;
  if (FT_New_Face(lib, file.c_str(), index, &face) != 0) face = nullptr;
  open[key] = face;  // a file that does not open is not tried again
  return face;
}

// The faces that lend a family the glyphs it lacks, as the host's font
// linking would: fontconfig's order of preference for the family (in
// Japanese for a Shift-JIS face), each face with the characters it has.
struct LinkedFaces {
  FcFontSet* set = nullptr;
  LinkedFaces() = default;
  LinkedFaces(const LinkedFaces&) = delete;
  LinkedFaces& operator=(const LinkedFaces&) = delete;
  ~LinkedFaces() {
    if (set) FcFontSetDestroy(set);
  }
};

const FcFontSet* LinkedFaceSet(const std::string& family, int charSet) {
  if (!FontconfigReady()) return nullptr;
  // Made after fontconfig's start, so gone before its end at exit.
  static std::map<std::pair<std::string, int>, LinkedFaces> cache;
  auto key = std::make_pair(family, charSet == SHIFTJIS_CHARSET ? SHIFTJIS_CHARSET : ANSI_CHARSET);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.set;
  LinkedFaces& linked = cache[key];
  FcPattern* pat = FcPatternCreate();
  if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (key.second == SHIFTJIS_CHARSET) FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  linked.set = FcFontSort(nullptr, pat, FcTrue, nullptr, &result);
  FcPatternDestroy(pat);
  return linked.set;
}

struct FaceSize {
  double xppem, ppem;
  bool synthItalic;
};

struct Glyph {
  FT_Face face = nullptr;
  FT_UInt index = 0;
  bool missing = true;  // the primary face's glyph 0, its missing-glyph box
};

// Where a character's glyph comes from: the face itself, else the first
// linked face that has it (sized alike), else the face's missing-glyph box.
// u is 0 for a byte that is no character of the face's code page (a lead
// byte on its own): no glyph at all, and nothing missing.
Glyph FindGlyph(FT_Face primary, const std::string& primaryFile, const std::string& family, int charSet, uint32_t u,
                const FaceSize& size) {
  Glyph g;
  if (!u) {
    g.missing = false;
    return g;
  }
  g.face = primary;
  if (FT_UInt gi = FT_Get_Char_Index(primary, u)) {
    g.index = gi;
    g.missing = false;
    return g;
  }
  const FcFontSet* set = LinkedFaceSet(family, charSet);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcCharSet* chars = nullptr;
    FcChar8* file = nullptr;
    FcBool scalable = FcFalse;
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, u)) continue;
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) == FcResultMatch && !scalable) continue;
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    if (primaryFile == reinterpret_cast<const char*>(file)) continue;
    FT_Face linked = OpenFace(reinterpret_cast<const char*>(file), index, primary);
    if (!linked || !FT_IS_SCALABLE(linked)) continue;
    FT_UInt gi = FT_Get_Char_Index(linked, u);
    if (!gi) continue;
    SetFaceSize(linked, size.xppem, size.ppem, size.synthItalic);
    g.face = linked;
    g.index = gi;
    g.missing = false;
    return g;
  }
  return g;
}

// Renders the single-byte characters of a style at a size. cellHeight > 0
// asks for ascent + descent, emHeight for the character height; width, when
// not 0, the average character width.
std::shared_ptr<const FontFace> RenderStyle(const HostStyle& style, const LOGFONT& lf) {
  FT_Library lib = Library();
  if (!lib) return nullptr;
  long want = lf.lfHeight;
  if (want == 0) want = 16;
  // Every glyph is kept as rows of pixels: sizes are bounded.
  if (want > 512 || want < -512) want = want > 0 ? 512 : -512;
  long width = lf.lfWidth < 0 ? -static_cast<long>(lf.lfWidth) : lf.lfWidth;
  if (width > 512) width = 512;
  const bool synthBold = lf.lfWeight >= 600 && style.weight < 600;
  const bool synthItalic = lf.lfItalic && !style.italic;
  FaceKey key{style.family, style.file, style.index, static_cast<int>(want), static_cast<int>(width), style.charSet, synthBold,
              synthItalic};
  auto it = RenderedFaces().find(key);
  if (it != RenderedFaces().end()) return it->second;

  FT_Face face = nullptr;
  if (FT_New_Face(lib, style.file.c_str(), style.index, &face) != 0) return nullptr;
  std::shared_ptr<FontFace> f;
  if (FT_IS_SCALABLE(face) && face->units_per_EM > 0) {
    const double upem = face->units_per_EM;
    const double span = static_cast<double>(face->ascender) - face->descender;
    double ppem = want > 0 ? want * upem / (span > 0 ? span : upem) : -static_cast<double>(want);
    if (ppem < 1) ppem = 1;
    int ascent = static_cast<int>(std::lround(face->ascender * ppem / upem));
    int height = want > 0 ? static_cast<int>(want) : static_cast<int>(std::lround(span * ppem / upem));
    if (height < 1) height = 1;
    ascent = std::clamp(ascent, 0, height);
    // The horizontal size that gives the average width asked for.
    double xppem = ppem;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double avgUnits = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : upem / 2;
    if (width > 0) xppem = width * upem / avgUnits;
    SetFaceSize(face, xppem, ppem, synthItalic);
    f = std::make_shared<FontFace>();
    f->faceName = style.family.substr(0, LF_FACESIZE - 1);
    f->file = style.file;
    f->trueType = true;
    f->ascent = ascent;
    f->height = height;
    f->internalLeading = std::max(0, height - static_cast<int>(std::lround(ppem)));
    f->weight = synthBold ? FW_BOLD : style.weight;
    f->italic = lf.lfItalic || style.italic;
    f->charSet = style.charSet;
    f->variablePitch = !FT_IS_FIXED_WIDTH(face);
    f->family = f->variablePitch ? FF_SWISS : FF_MODERN;
    f->firstChar = 0x20;
    f->lastChar = 0xFF;
    f->defaultChar = 0;  // the space
    f->breakChar = 0;
    f->avgWidth = static_cast<int>(std::lround(avgUnits * xppem / upem));
    f->dbcsWidth = style.charSet == SHIFTJIS_CHARSET ? static_cast<int>(std::lround(xppem)) : 0;
    f->hostFamily = style.family;
    f->faceIndex = style.index;
    f->pixelsX = xppem;
    f->pixelsY = ppem;
    f->synthBold = synthBold;
    f->synthItalic = synthItalic;
    int maxWidth = 0;
    const FaceSize size{xppem, ppem, synthItalic};
    for (int ch = f->firstChar; ch <= f->lastChar; ++ch) {
      Glyph g = FindGlyph(face, style.file, style.family, style.charSet, ByteToUnicode(ch, style.charSet), size);
      int advance = 0;
      std::vector<uint8_t> rows = GlyphRows(g.face, g.index, ascent, height, synthBold, 0, &advance);
      maxWidth = std::max(maxWidth, advance);
      f->widths.push_back(advance);
      f->rows.push_back(std::move(rows));
      f->missing.push_back(g.missing);
    }
    f->maxWidth = maxWidth;
    if (f->avgWidth <= 0) f->avgWidth = maxWidth;
  }
  FT_Done_Face(face);
  if (!f) return nullptr;
  auto& cache = RenderedFaces();
  if (cache.size() >= kRenderedFaceLimit) {
    for (auto c = cache.begin(); c != cache.end();)
      c = c->second.use_count() == 1 ? cache.erase(c) : std::next(c);
  }
  cache[key] = f;
  return f;
}

#endif  // XT_HAVE_FREETYPE

}  // namespace

namespace {

// Host faces: the glyph of a Unicode character at the face's size
// (`fixedWidth` wide, 0 for its own advance), its own or a linked face's,
// else the missing-glyph box (*missing). False when the font file cannot be
// read.
bool RenderCodePoint(const FontFace& f, char32_t u, int fixedWidth, std::vector<uint8_t>* rows, int* advance,
                     bool* missing) {
  rows->clear();
  *advance = 0;
  *missing = false;
#ifdef XT_HAVE_FREETYPE
  if (!f.trueType || f.file.empty()) return false;
  FT_Face face = OpenFace(f.file, f.faceIndex);
  if (!face) return false;
  SetFaceSize(face, f.pixelsX, f.pixelsY, f.synthItalic);
  Glyph g = FindGlyph(face, f.file, f.hostFamily, f.charSet, u, FaceSize{f.pixelsX, f.pixelsY, f.synthItalic});
  *rows = GlyphRows(g.face, g.index, f.ascent, f.height, f.synthBold, fixedWidth, advance);
  *missing = g.missing;
  return true;
#else
  (void)f, (void)u, (void)fixedWidth;
  return false;
#endif
}

// The Unicode character of a Shift-JIS pair; 0 for none.
char32_t SjisPairToUnicode(unsigned code) {
  char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  WCHAR w[2] = {};
  int n = MultiByteToWideChar(CP_SJIS, 0, pair, 2, w, 2);
  return n == 1 && w[0] != u'?' ? w[0] : 0;
}

// The byte of a Unicode character in a one-byte character set; -1 for none.
int UnicodeToByte(char32_t c, int charSet) {
  if (charSet != SHIFTJIS_CHARSET && c >= 0xA0 && c <= 0xFF) return static_cast<int>(c);
  for (int b = 0x20; b <= 0xFF; ++b)
    if (ByteToUnicode(b, charSet) == c) return b;
  return -1;
}

DrawnGlyph ByteGlyph(const FontFace& f, int ch) {
  int i = f.Index(ch);
  if (i < 0) return DrawnGlyph{nullptr, 0, static_cast<unsigned>(ch), false};
  size_t k = static_cast<size_t>(i);
  return DrawnGlyph{&f.rows[k], f.widths[k], static_cast<unsigned>(ch), f.Missing(i)};
}

DrawnGlyph DbcsGlyph(const FontFace& f, unsigned code) {
  bool missing = false;
  const std::vector<uint8_t>* rows = DbcsGlyphRows(f, code, &missing);
  return DrawnGlyph{rows, f.dbcsWidth, code, missing};
}

// A face's glyphs of Unicode characters are kept up to this many.
constexpr size_t kWideGlyphLimit = 4096;

}  // namespace

const std::vector<uint8_t>* DbcsGlyphRows(const FontFace& f, unsigned code, bool* missing) {
  if (missing) *missing = false;
  if (f.dbcsWidth <= 0 || !f.trueType || f.file.empty()) return nullptr;
  auto it = f.dbcsRows.find(code);
  if (it == f.dbcsRows.end()) {
    std::vector<uint8_t>& rows = f.dbcsRows[code];
    // The character in Unicode, by way of the platform's code page.
    int advance = 0;
    bool none = false;
    if (char32_t u = SjisPairToUnicode(code); u && RenderCodePoint(f, u, f.dbcsWidth, &rows, &advance, &none) && none)
      f.dbcsMissing.insert(code);
    it = f.dbcsRows.find(code);
  }
  if (missing) *missing = f.dbcsMissing.count(code) != 0;
  return it->second.empty() ? nullptr : &it->second;
}

namespace {

// The Shift-JIS pair of a character (lead byte << 8 | trail byte), or its
// byte, or -1 when code page 932 lacks it.
int SjisOf(char32_t c) {
  WCHAR w[2] = {static_cast<WCHAR>(c), 0};
  int n = 1;
  if (c >= 0x10000) {
    w[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
    w[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  }
  char b[4];
  BOOL lacking = FALSE;
  int got = WideCharToMultiByte(CP_SJIS, 0, w, n, b, sizeof b, nullptr, &lacking);
  if (lacking || got < 1 || got > 2) return -1;
  return got == 1 ? static_cast<uint8_t>(b[0]) : (static_cast<uint8_t>(b[0]) << 8) | static_cast<uint8_t>(b[1]);
}

}  // namespace

DrawnGlyph UnicodeGlyph(const FontFace& f, char32_t c) {
  if (f.trueType && !f.file.empty()) {
    auto it = f.wideGlyphs.find(c);
    if (it == f.wideGlyphs.end()) {
      // Bounded: a client can ask for every character there is.
      if (f.wideGlyphs.size() >= kWideGlyphLimit) f.wideGlyphs.clear();
      FontFace::WideGlyph g;
      if (RenderCodePoint(f, c, 0, &g.rows, &g.width, &g.missing)) it = f.wideGlyphs.emplace(c, std::move(g)).first;
    }
    if (it != f.wideGlyphs.end()) {
      const FontFace::WideGlyph& g = it->second;
      return DrawnGlyph{g.rows.empty() ? nullptr : &g.rows, g.width, static_cast<unsigned>(c), g.missing};
    }
  }
  // A face of a code page shows what the code page has.
  int b = f.charSet == SHIFTJIS_CHARSET && c > 0x7F ? SjisOf(c) : UnicodeToByte(c, f.charSet);
  if (b > 0xFF && f.dbcsWidth > 0) return DbcsGlyph(f, static_cast<unsigned>(b));
  return ByteGlyph(f, b < 0 || b > 0xFF ? f.firstChar + f.defaultChar : b);
}

TextCell AnsiCell(const FontFace& f, const char* text, size_t count, size_t k) {
  const uint8_t ch = static_cast<uint8_t>(text[k]);
  // A double-byte character of a Shift-JIS face is one cell.
  if (f.dbcsWidth > 0 && IsSjisLeadByte(ch) && k + 1 < count)
    return TextCell{DbcsGlyph(f, (unsigned{ch} << 8) | static_cast<uint8_t>(text[k + 1])), 2};
  return TextCell{ByteGlyph(f, ch), 1};
}

TextCell WideCell(const FontFace& f, const WCHAR* text, size_t count, size_t k) {
  char32_t c = text[k];
  unsigned units = 1;
  if (c >= 0xD800 && c < 0xDC00 && k + 1 < count && text[k + 1] >= 0xDC00 && text[k + 1] < 0xE000) {
    c = 0x10000 + ((c - 0xD800) << 10) + (text[k + 1] - 0xDC00);
    units = 2;
  } else if (c >= 0xD800 && c < 0xE000) {
    c = 0xFFFD;
  }
  return TextCell{UnicodeGlyph(f, c), units};
}

std::shared_ptr<const FontFace> MatchHostFace(const LOGFONT& lf) {
#ifdef XT_HAVE_FREETYPE
  if (!lf.lfFaceName[0]) return nullptr;
  char name[LF_FACESIZE];
  std::memcpy(name, lf.lfFaceName, LF_FACESIZE);
  name[LF_FACESIZE - 1] = 0;
  std::vector<HostStyle> styles = FamilyStyles(name);
  const HostStyle* s = ClosestStyle(styles, lf.lfWeight ? static_cast<int>(lf.lfWeight) : FW_NORMAL, lf.lfItalic != 0);
  return s ? RenderStyle(*s, lf) : nullptr;
#else
  return nullptr;
#endif
}

std::string DefaultHostFamily(int charSet, bool fixedPitch) {
#ifdef XT_HAVE_FREETYPE
  if (!FontconfigReady()) return {};
  static std::map<std::pair<bool, bool>, std::string> chosen;
  const bool japanese = charSet == SHIFTJIS_CHARSET;
  auto key = std::make_pair(japanese, fixedPitch);
  auto it = chosen.find(key);
  if (it != chosen.end()) return it->second;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(fixedPitch ? "monospace" : "sans-serif"));
  if (japanese) FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
  FcPatternDestroy(pat);
  // In fontconfig's order: the first face of the language with Latin
  // letters of its own and the pitch asked for; else the first with Latin
  // letters; else the first of the language (its Latin comes from the
  // faces linked to it).
  std::string best[3];
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcBool scalable = FcFalse;
    FcChar8* family = nullptr;
    if (FcPatternGetBool(p, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
    if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch) continue;
    FcLangSet* langs = nullptr;
    if (japanese && (FcPatternGetLangSet(p, FC_LANG, 0, &langs) != FcResultMatch ||
                     FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) != FcLangEqual))
      continue;
    // Condensed and expanded cuts are families of their own, not found by this name.
    int width = FC_WIDTH_NORMAL;
    if (FcPatternGetInteger(p, FC_WIDTH, 0, &width) == FcResultMatch && width != FC_WIDTH_NORMAL) continue;
    FcCharSet* chars = nullptr;
    bool latin = FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) == FcResultMatch && FcCharSetHasChar(chars, 'A') &&
                 FcCharSetHasChar(chars, 'i');
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(p, FC_SPACING, 0, &spacing);
    bool fixed = spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
    const char* name = reinterpret_cast<const char*>(family);
    if (latin && fixed == fixedPitch && best[0].empty()) best[0] = name;
    if (latin && best[1].empty()) best[1] = name;
    if (best[2].empty()) best[2] = name;
  }
  if (set) FcFontSetDestroy(set);
  std::string pick = !best[0].empty() ? best[0] : !best[1].empty() ? best[1] : best[2];
  chosen[key] = pick;
  return pick;
#else
  (void)charSet;
  (void)fixedPitch;
  return {};
#endif
}

namespace {

struct MissingGlyphLog {
  uint64_t count = 0;
  std::vector<std::string> last;
};

MissingGlyphLog& Missing() {
  static MissingGlyphLog log;
  return log;
}

}  // namespace

void NoteMissingGlyph(const FontFace& f, unsigned code) {
  MissingGlyphLog& log = Missing();
  ++log.count;
  char line[96];
  std::snprintf(line, sizeof line, "0x%X %s", code, f.faceName.c_str());
  constexpr size_t kKept = 16;
  if (log.last.size() >= kKept) log.last.erase(log.last.begin());
  log.last.emplace_back(line);
}

// What EnumFonts reports of a face: the LOGFONT that makes it again and its
// metrics.
void DescribeFace(const FontFace& f, LOGFONT* lf, TEXTMETRIC* tm) {
  std::memset(lf, 0, sizeof *lf);
  lf->lfHeight = f.height;
  lf->lfWidth = f.avgWidth;
  lf->lfWeight = f.weight;
  lf->lfItalic = f.italic;
  lf->lfUnderline = f.underline;
  lf->lfStrikeOut = f.strikeOut;
  lf->lfCharSet = static_cast<BYTE>(f.charSet);
  lf->lfPitchAndFamily = static_cast<BYTE>((f.variablePitch ? VARIABLE_PITCH : FIXED_PITCH) | f.family);
  std::snprintf(lf->lfFaceName, LF_FACESIZE, "%s", f.faceName.c_str());
  FaceTextMetrics(f, tm);
}

}  // namespace xtgdi

using namespace xtgdi;

int EnumFonts(HDC h, LPCSTR faceName, FONTENUMPROC proc, LPARAM data) {
  if (!GetDcRec(h) || !proc) return 0;
  int last = 1;
  LOGFONT lf;
  TEXTMETRIC tm;
  std::vector<std::shared_ptr<const FontFace>> raster = RegisteredFaces();
  for (const auto& f : raster) {
    if (faceName && strcasecmp(f->faceName.c_str(), faceName) != 0) continue;
    DescribeFace(*f, &lf, &tm);
    last = proc(&lf, &tm, RASTER_FONTTYPE, data);
    if (!last) return 0;
  }
#ifdef XT_HAVE_FREETYPE
  if (!faceName) {
    // Every face once, as GDI does: one style of each host family.
    for (const std::string& family : HostFamilies()) {
      std::vector<HostStyle> styles = FamilyStyles(family.c_str());
      const HostStyle* s = ClosestStyle(styles, FW_NORMAL, false);
      if (!s) continue;
      LOGFONT want{};
      want.lfHeight = 16;
      want.lfWeight = s->weight;
      want.lfItalic = s->italic;
      std::snprintf(want.lfFaceName, LF_FACESIZE, "%s", s->family.c_str());
      std::shared_ptr<const FontFace> f = RenderStyle(*s, want);
      if (!f) continue;
      DescribeFace(*f, &lf, &tm);
      last = proc(&lf, &tm, TRUETYPE_FONTTYPE, data);
      if (!last) return 0;
    }
    return last;
  }
  for (const HostStyle& s : FamilyStyles(faceName)) {
    LOGFONT want{};
    want.lfHeight = 16;
    want.lfWeight = s.weight;
    want.lfItalic = s.italic;
    std::snprintf(want.lfFaceName, LF_FACESIZE, "%s", s.family.c_str());
    std::shared_ptr<const FontFace> f = RenderStyle(s, want);
    if (!f) continue;
    DescribeFace(*f, &lf, &tm);
    last = proc(&lf, &tm, TRUETYPE_FONTTYPE, data);
    if (!last) return 0;
  }
#endif
  return last;
}

bool xtplat::AddHostFontFace(const char* faceName, const char* file, int charSet) {
  if (!faceName || !*faceName || !file) return false;
  ExtraFaces()[faceName] = ExtraFace{file, charSet};
  return true;
}

uint64_t xtplat::MissingGlyphCount(std::vector<std::string>* last) {
  if (last) *last = Missing().last;
  return Missing().count;
}

bool xtplat::HostUiFace(int charSet, bool fixedPitch, char face[LF_FACESIZE]) {
  std::string family = DefaultHostFamily(charSet, fixedPitch);
  if (family.empty()) return false;
  std::snprintf(face, LF_FACESIZE, "%s", family.c_str());
  return true;
}
