// Opening, closing and listing the fonts of the "Windows fonts" element: a
// name is served by a fixed entry or by a size of a scalable one; the
// Windows font is created and measured, and the X font describes it with
// metrics and properties but no bitmaps.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/protocol/atom.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "fonts/glyphstrips.h"
#include "fonts/winfonts.h"
#include "fonts/xlfd.h"

namespace {

// Turns a font name into an open X font in four steps. RouteName picks a fixed entry, an already
// opened size or a scalable entry with completed sizes; SizedRecord writes such sizes into a copy
// of the entry's record; MeasureFont creates the Windows font and reads its widths; DescribeFont
// derives the X font information. OpenWindowsFontEntry keeps the handle and adds the character
// table, whereas WindowsFontEntryInfo drops the handle and returns the information alone. Entries
// remember their open fonts, so a second open gives the same record until WinFontCloseFont clears
// the link. A listing with information keeps its state between calls and frees it after the last
// name.
constexpr int kJisCells = 94 * 84;

// Filled by MeasureFont and then owned by the caller, who must pass widths to XallocFree and
// either hand the handle to a font or delete it. first and last are Windows character codes, while
// firstCol and firstRow give the X code of the same first cell. For encoding 201, first and last
// only count matrix cells, 0 to 7895.
struct MeasuredFont {
  HFONT handle;
  TEXTMETRIC tm;
  int first, last, defaultChar;
  int* widths;  // last - first + 1
  int32_t cols, rows;
  int firstCol, firstRow;
};

// Fonts of these two codes get two extra properties, LANGUAGE and ASSOCIATE_FONT, the second
// naming a double-width font of encoding 201.
bool HasTwoByteLanguage(int code) { return code == 128 || code == 204; }

// The add-style moves the baseline, else the face's registered percentage.
void ApplyBaselineShift(const ScalableValues* values, const char* face, int* ascent, int* descent) {
  // A non-empty add-style settles the shift alone: the registered percentage is then not
  // consulted, even if the number after the first character is 0. With "m3", an ascent of 12 and a
  // descent of 4 become 15 and 1, so their sum, the line height, stays the same.
  if (values && values->addStyle[0]) {
    int n = std::atoi(values->addStyle + 1);
    if (n == 0) return;
    if (n > 0x3FFF) n = 0x3FFF;
    if (values->addStyle[0] == 'm') {
      *ascent += n;
      *descent -= n;
    } else {
      *ascent -= n;
      *descent += n;
    }
    return;
  }
  for (int i = 0; i < gRegisteredFaceCount; ++i) {
    // Only the first entry with this face name counts, and a percentage of 0 means no shift.
    if (std::strncmp(gRegisteredFaces[i].faceName, face, sizeof gRegisteredFaces[i].faceName) != 0) continue;
    int b = gRegisteredFaces[i].baseline;
    if (b == 0) return;
    // The percentage is taken of the whole height and moves the baseline up for a positive value.
    // With ascent 16, descent 4 and baseline 10 the shift is 0.10 * 20 = 2, which gives 14 and 6;
    // a negative percentage enlarges the ascent instead.
    double shift = (b < 0 ? -1.0 : 1.0) * std::abs(b) * 0.01 * (static_cast<double>(*ascent) + *descent);
    *ascent = ClampToInt32(std::trunc(*ascent - shift));
    *descent = ClampToInt32(std::trunc(*descent + shift));
    return;
  }
}

// Reads the rotation, in the tenths of a degree that lfEscapement uses, from a '+' part that may
// follow a baseline part. "m20+900" skips "m20" and yields 900, a quarter turn; "+4500" wraps to
// 900. Without a '+' in that place the result is 0, no rotation.
int EscapementFromAddStyle(const char* addStyle) {
  const char* p = addStyle;
  if (*p == 'm' || *p == 'p') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p != '+') return 0;
  long v = std::strtol(p + 1, nullptr, 10);
  return static_cast<int>(v % 3600);
}

// X character metrics are 16 bits wide, so a larger value is held at the limit instead of wrapping
// to the other sign. The 64-bit parameter lets callers subtract before the clamp without overflow.
int16_t Clamp16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Creates and measures the Windows font of a record.
bool MeasureFont(const WindowsFontRecord& rec, MeasuredFont* m) {
  std::memset(m, 0, sizeof *m);
  HDC dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) return false;
  LOGFONT lf = rec.logFont;
  const bool jis = rec.encodingCode == 201;
  // A 201 record holds the width of the full two-byte cell, while Windows expects the average
  // width of a one-byte character, which is half of it.
  if (jis) lf.lfWidth /= 2;
  m->handle = CreateFontIndirect(&lf);
  if (!m->handle) {
    DeleteDC(dc);
    return false;
  }
  HGDIOBJ old = SelectObject(dc, m->handle);
  GetTextMetrics(dc, &m->tm);
  bool ok = true;
  if (jis) {
    m->first = 0;
    m->last = kJisCells - 1;
    // The cells of the matrix share one width, measured on code 0x8140, the double-byte space of
    // Shift-JIS. If that call fails the widths are 0 and the font has no existing characters.
    m->widths = XallocArray<int>(kJisCells);
    INT w = 0;
    if (m->widths) {
      if (!GetCharWidth(dc, 0x8140, 0x8140, &w)) w = 0;
      for (int i = 0; i < kJisCells; ++i) m->widths[i] = w;
    }
    // JIS rows and columns start at 33 (0x21). With 94 columns and 84 rows the X codes run from
    // 0x21 to 0x7E across and from 0x21 to 0x74 down.
    m->firstCol = 33;
    m->firstRow = 33;
    m->cols = 94;
    m->rows = 84;
  } else {
    m->first = m->tm.tmFirstChar;
    m->last = m->tm.tmLastChar;
    m->defaultChar = m->tm.tmDefaultChar;
    // Encoding 202 takes just the half-width katakana block of the Windows font, whatever range
    // the text metrics report.
    if (rec.encodingCode == 202) {
      m->first = 0xA0;
      m->last = 0xDF;
      m->defaultChar = 0xA0;
    }
    // Keeps the count last - first + 1 at one or more, so the array size and the column count
    // below cannot become zero or negative.
    if (m->last < m->first) m->last = m->first;
    m->widths = XallocArray<int>(static_cast<size_t>(m->last - m->first + 1));
    // Width 0 is the mark for "no such character" in the rest of the file: DescribeFont leaves
    // such a character out of the bounds, and OpenWindowsFontEntry gives it no entry in the
    // encoding. A failed query therefore yields a font of missing characters, not a failed open.
    if (m->widths && !GetCharWidth(dc, static_cast<UINT>(m->first), static_cast<UINT>(m->last), m->widths))
      std::memset(m->widths, 0, sizeof(int) * static_cast<size_t>(m->last - m->first + 1));
    if (m->widths && m->tm.tmCharSet == SHIFTJIS_CHARSET) {
      // Lead bytes and control characters are not characters of their own.
      for (int c = m->first; c <= m->last; ++c)
        if ((c >= 0x1E && c <= 0x1F) || (c >= 0x7F && c <= 0xA0) || c >= 0xE0) m->widths[c - m->first] = 0;
    }
    // Clients address the 202 font in seven bits, so Windows codes 0xA0 to 0xDF become X columns
    // 0x20 to 0x5F. The other one-byte encodings keep their codes.
    const int shift = rec.encodingCode == 202 ? 128 : 0;
    m->firstCol = m->first - shift;
    m->firstRow = 0;
    m->cols = m->last - m->first + 1;
    m->rows = 1;
  }
  // The old object goes back first because a font should not be deleted while a device context has
  // it selected. The handle itself outlives the context and can be selected into others later.
  SelectObject(dc, old);
  DeleteDC(dc);
  if (!m->widths) ok = false;
  // On failure the handle is deleted here, so a caller that gets false has nothing to release.
  if (!ok) {
    DeleteObject(m->handle);
    m->handle = nullptr;
  }
  return ok;
}

// Works from the bounds already stored in info and adds to the flags, so DescribeFont must set the
// bounds and the initial flags before the call. An overhang above 0 means that glyph cells reach
// past their advance, which rules out the no-overlap flag. FontInfoTerminal additionally needs the
// right bearing to equal the advance.
void SetWindowsFontFlags(FontInfo* info, LONG overhang) {
  const CharMetrics& lo = info->minbounds;
  const CharMetrics& hi = info->maxbounds;
  if (overhang <= 0)
    info->flags |= FontInfoNoOverlap;
  else
    info->flags |= FontInfoInkInside;
  if (lo.rightSideBearing == hi.rightSideBearing && lo.characterWidth == hi.characterWidth &&
      lo.attributes == hi.attributes) {
    info->flags |= FontInfoConstantMetrics;
    if (hi.rightSideBearing == hi.characterWidth) info->flags |= FontInfoTerminal;
  }
  if (lo.characterWidth == hi.characterWidth) info->flags |= FontInfoConstantWidth;
}

// Everything about a measured font but its glyph records: range, default
// character, bounds, flags and properties.
int DescribeFont(const WindowsFontRecord& rec, const MeasuredFont& m, const ScalableValues* values, FontInfo* info,
                 int* ascentOut, int* descentOut) {
  const bool jis = rec.encodingCode == 201;
  // The X range is inclusive at both ends: columns 33 with 94 cells end at 126. One-byte fonts
  // keep both rows at 0, which marks them as linearly indexed.
  info->firstCol = static_cast<uint16_t>(m.firstCol);
  info->lastCol = static_cast<uint16_t>(m.firstCol + m.cols - 1);
  info->firstRow = static_cast<uint16_t>(m.firstRow);
  info->lastRow = static_cast<uint16_t>(jis ? m.firstRow + m.rows - 1 : 0);
  // The option selects another default character: cell 0x222F instead of the space 0x2121 for the
  // JIS matrix, and the Windows font's own default instead of code 32 for one-byte fonts. Encoding
  // 202 ignores it and subtracts 128 to get into its X range.
  const bool own = (WinFontEnumeratedOptions() & WinFontOwnDefaultChar) != 0;
  if (jis)
    info->defaultCh = own ? 0x222F : 0x2121;
  else if (rec.encodingCode == 202)
    info->defaultCh = static_cast<uint16_t>(m.defaultChar - 128);
  else
    info->defaultCh = static_cast<uint16_t>(own ? m.tm.tmDefaultChar : 32);
  // The copy has one byte more than the field, so the name ends in a zero even if it fills
  // lfFaceName completely.
  char face[LF_FACESIZE + 1];
  std::memcpy(face, rec.logFont.lfFaceName, LF_FACESIZE);
  face[LF_FACESIZE] = 0;
  int ascent = static_cast<int>(m.tm.tmAscent), descent = static_cast<int>(m.tm.tmDescent);
  ApplyBaselineShift(values, face, &ascent, &descent);
  *ascentOut = ascent;
  *descentOut = descent;
  info->fontAscent = Clamp16(ascent);
  info->fontDescent = Clamp16(descent);

  const int n = m.last - m.first + 1;
  bool any = false, all = true;
  CharMetrics lo{}, hi{};
  for (int i = 0; i < n; ++i) {
    int w = m.widths[i];
    // Missing characters must not pull the minimum bounds down to zero. They do clear the
    // all-exist flag.
    if (w == 0) {
      all = false;
      continue;
    }
    int16_t rsb = Clamp16(w), width = Clamp16(int64_t{w} - m.tm.tmOverhang);
    // The first existing character seeds both bounds, since starting from the zeroed structures
    // would leave the minimum at 0. If no character exists, bearings and widths stay 0.
    if (!any) {
      lo.rightSideBearing = hi.rightSideBearing = rsb;
      lo.characterWidth = hi.characterWidth = width;
      any = true;
      continue;
    }
    if (rsb < lo.rightSideBearing) lo.rightSideBearing = rsb;
    if (rsb > hi.rightSideBearing) hi.rightSideBearing = rsb;
    if (width < lo.characterWidth) lo.characterWidth = width;
    if (width > hi.characterWidth) hi.characterWidth = width;
  }
  lo.ascent = hi.ascent = Clamp16(ascent);
  lo.descent = hi.descent = Clamp16(descent);
  info->minbounds = lo;
  info->maxbounds = hi;
  // This assignment replaces the flags, so it has to come before the calls that OR further bits
  // in.
  info->flags = all ? FontInfoAllExist : 0;
  SetWindowsFontFlags(info, m.tm.tmOverhang);
  info->inkMinbounds = lo;
  info->inkMaxbounds = hi;
  // An upper limit for how far a glyph can reach past its advance: the largest right bearing less
  // the smallest width, even if they belong to different characters.
  info->maxOverlap = Clamp16(int64_t{hi.rightSideBearing} - lo.characterWidth);
  info->flags |= FontInfoCachable;

  // The name, with the font's real average width.
  LOGFONT lf = rec.logFont;
  ScalableValues v{};
  if (values) v = *values;
  TEXTMETRIC tm = m.tm;
  // The name formatter gets the resolutions through the text metrics, so this copy carries the
  // record's values instead of those the display reported.
  tm.tmDigitizedAspectX = rec.xResolution;
  tm.tmDigitizedAspectY = rec.yResolution;
  const LONG average = jis ? rec.logFont.lfWidth : m.tm.tmAveCharWidth;
  if (average != lf.lfWidth) lf.lfWidth = average;
  char name[MaxFontNameLength];
  if (!FormatWindowsFontName(name, lf, tm, rec.pointSize, rec.encodingCode, v.addStyle)) return FontNoMemory;
  char lowered[MaxFontNameLength];
  LowerLatin1Copy(lowered, name, std::strlen(name));
  char associate[MaxFontNameLength] = "";
  // The twin name doubles the record's width because a two-byte cell is two one-byte cells wide.
  // It is formatted into the same buffer as the font's own name, which must therefore have been
  // lowered into its own array already.
  if (HasTwoByteLanguage(rec.encodingCode)) {
    LOGFONT twin = rec.logFont;
    twin.lfWidth = ClampToInt32(twin.lfWidth * 2.0);
    if (!FormatWindowsFontName(name, twin, tm, 0, 201, nullptr)) return FontNoMemory;
    LowerLatin1Copy(associate, name, std::strlen(name));
  }

  const int count = HasTwoByteLanguage(rec.encodingCode) ? 8 : 6;
  // Both arrays are stored in info at once, so that after any later failure the caller can release
  // them with FreeInfoParts. This requires info to be zeroed before the call, as the earlier
  // returns leave the pointers untouched.
  info->props = static_cast<FontProp*>(XallocZeroed(static_cast<size_t>(count), sizeof(FontProp)));
  info->isStringProp = static_cast<uint8_t*>(XallocZeroed(static_cast<size_t>(count), 1));
  if (!info->props || !info->isStringProp) return FontNoMemory;
  info->nprops = count;
  auto prop = [&](int i, const char* key, int32_t value, bool isString) {
    info->props[i].name = InternAtomByName(key, std::strlen(key), true);
    info->props[i].value = value;
    info->isStringProp[i] = isString ? 1 : 0;
  };
  auto stringAtom = [](const char* s) { return static_cast<int32_t>(InternAtomByName(s, std::strlen(s), true)); };
  prop(0, "FONT", stringAtom(lowered), true);
  // The record holds whole points and the property tenths, so 12 becomes 120.
  prop(1, "POINT_SIZE", ClampToInt32(rec.pointSize * 10.0), false);
  prop(2, "WEIGHT", static_cast<int32_t>(m.tm.tmWeight), false);
  // Hundredths of a pixel per point, the constant being 1/72.27. At 75 dots per inch this is
  // 103.77, cut to 103.
  prop(3, "RESOLUTION", ClampToInt32(std::trunc(rec.xResolution * 100 * 0.013837000138370002)), false);
  prop(4, "X_HEIGHT", static_cast<int32_t>(m.tm.tmHeight), false);
  prop(5, "QUAD_WIDTH", static_cast<int32_t>(jis ? rec.logFont.lfWidth : m.tm.tmAveCharWidth), false);
  if (count == 8) {
    prop(6, "LANGUAGE", stringAtom(rec.encodingCode == 128 ? "japanese" : "japanese.euc"), true);
    prop(7, "ASSOCIATE_FONT", stringAtom(associate), true);
  }
  // Atom 0 means that interning failed. The atoms are tested together here, after the properties
  // are filled.
  for (int i = 0; i < count; ++i)
    if (info->props[i].name == None || (info->isStringProp[i] && info->props[i].value == 0)) return FontNoMemory;
  return FontOk;
}

// Clears the pointers as well, so that a second call on the same structure finds nothing left to
// free.
void FreeInfoParts(FontInfo* info) {
  XallocFree(info->props);
  XallocFree(info->isStringProp);
  info->props = nullptr;
  info->isStringProp = nullptr;
  info->nprops = 0;
}

// The X font of a record: one-byte fonts (every encoding but 201) and the
// 94 x 84 JIS matrix.
int OpenWindowsFontEntry(FontPathElement* fpe, FontRecord** out, const WindowsFontRecord& rec,
                         const ScalableValues* values) {
  MeasuredFont m;
  if (!MeasureFont(rec, &m)) return FontNoMemory;
  const int n = m.last - m.first + 1;
  // The allocations are made in one go and tested together below; the single failure branch
  // releases whichever succeeded, along with the widths and the handle from MeasureFont.
  auto* font = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  auto* priv = static_cast<BitmapFontPrivate*>(XallocZeroed(1, sizeof(BitmapFontPrivate)));
  auto* metrics = static_cast<CharInfo*>(XallocZeroed(static_cast<size_t>(n), sizeof(CharInfo)));
  auto* ink = static_cast<CharMetrics*>(XallocZeroed(static_cast<size_t>(n), sizeof(CharMetrics)));
  auto* encoding = static_cast<CharInfo**>(XallocZeroed(static_cast<size_t>(n), sizeof(CharInfo*)));
  GlyphStrips* s = nullptr;
  int ascent = 0, descent = 0;
  int st = FontNoMemory;
  if (font) {
    InitFontRecord(font);
    s = NewGlyphStrips(font, GlyphStripsWindowsFont);
  }
  if (font && s && priv && metrics && ink && encoding)
    st = DescribeFont(rec, m, values, &font->info, &ascent, &descent);
  if (st != FontOk) {
    if (rec.encodingCode == 201) LogPrintf("ReadFONFont: fail to allocate font information\r\n");
    if (font) {
      // The parts hanging on the font are released while the font record still exists: first the
      // properties, then the strips while font->privates is in place, then that array, and the
      // record last.
      FreeInfoParts(&font->info);
      if (font->privates) FreeGlyphStrips(font);
      XallocFree(font->privates);
    }
    XallocFree(font);
    XallocFree(priv);
    XallocFree(metrics);
    XallocFree(ink);
    XallocFree(encoding);
    XallocFree(m.widths);
    DeleteObject(m.handle);
    return FontNoMemory;
  }
  for (int i = 0; i < n; ++i) {
    int w = m.widths[i];
    // The right bearing is the full measured width and the advance is that width less the
    // overhang: 10 with an overhang of 1 gives a bearing of 10 and an advance of 9. DescribeFont
    // computes the bounds by the same rule, so change both together.
    CharMetrics cm{0, Clamp16(w), Clamp16(int64_t{w} - m.tm.tmOverhang), Clamp16(ascent), Clamp16(descent), 0};
    metrics[i].metrics = cm;
    metrics[i].bits = nullptr;
    ink[i] = cm;
    encoding[i] = w ? &metrics[i] : nullptr;
  }
  XallocFree(m.widths);
  priv->numGlyphs = n;
  priv->metrics = metrics;
  priv->inkMetrics = ink;
  priv->encoding = encoding;
  const FontInfo& info = font->info;
  // The default character goes through the same row-by-row index as the other characters. In the
  // JIS matrix 0x222F is row 34, column 47, hence cell 1 * 94 + 14 = 108. A code outside the range
  // leaves defaultGlyph null.
  uint32_t dr = info.defaultCh >> 8, dc = info.defaultCh & 0xFF;
  if (info.lastRow == 0) dr = 0;
  if (dr >= info.firstRow && dr <= info.lastRow && dc >= info.firstCol && dc <= info.lastCol)
    priv->defaultGlyph = encoding[(dr - info.firstRow) * static_cast<uint32_t>(m.cols) + (dc - info.firstCol)];
  font->readerPrivate = priv;
  int bit, byte, glyph, scan;
  DefaultGlyphFormat(&bit, &byte, &glyph, &scan);
  font->bit = static_cast<uint8_t>(bit);
  font->byte = static_cast<uint8_t>(byte);
  font->glyph = static_cast<uint8_t>(glyph);
  font->scan = static_cast<uint8_t>(scan);
  font->lookupGlyphs = BitmapFontGetGlyphs;
  font->lookupMetrics = BitmapFontGetMetrics;
  font->unloadFont = BitmapFontUnload;
  font->element = fpe;
  // From here on the font owns the Windows handle, which WinFontCloseFont deletes. glyphs points
  // to the very array held by the private data, not to a copy.
  s->fontHandle = m.handle;
  s->glyphs = encoding;
  s->defaultGlyph = priv->defaultGlyph;
  s->charsetCode = static_cast<uint8_t>(rec.encodingCode);
  std::snprintf(s->faceName, sizeof s->faceName, "%.*s", LF_FACESIZE, rec.logFont.lfFaceName);
  *out = font;
  return FontOk;
}

// The information of a record's font, the font itself not kept.
int WindowsFontEntryInfo(const WindowsFontRecord& rec, const ScalableValues* values, FontInfo* info) {
  MeasuredFont m;
  if (!MeasureFont(rec, &m)) return FontNoMemory;
  int ascent, descent;
  // DescribeFont may return before it has set the property pointers, and FreeInfoParts then reads
  // them, so they must start as null.
  std::memset(info, 0, sizeof *info);
  int st = DescribeFont(rec, m, values, info, &ascent, &descent);
  XallocFree(m.widths);
  DeleteObject(m.handle);
  if (st != FontOk) FreeInfoParts(info);
  return st;
}

// Returns the entry itself on a hit and the instance through found. The add-style is compared
// besides the sizes because it changes baseline and rotation: two requests of equal size but with
// "m3" and "m5" need different fonts.
FontEntry* FindWindowsFontInstance(FontEntry* e, const ScalableValues* vals, ScaledInstance** found) {
  *found = nullptr;
  ScalableExtra* x = e->extra;
  if (!x) return nullptr;
  for (int32_t i = 0; i < x->numScaled; ++i)
    if (ScaledValuesMatch(&x->scaled[i].values, vals) && std::strcmp(x->scaled[i].values.addStyle, vals->addStyle) == 0) {
      *found = &x->scaled[i];
      return e;
    }
  return nullptr;
}

// The name with the sizes written in: pixel, point, resolutions and the
// average width.
bool RewriteXlfdSizes(char* out, const char* name, const ScalableValues& v) {
  const char* p = name;
  for (int i = 0; i < 7 && p; ++i) {
    p = std::strchr(p, '-');
    if (p && i < 6) ++p;
  }
  if (!p) return false;
  // p is at the seventh dash; the spacing field follows four more.
  const char* q = p;
  for (int i = 0; i < 5 && q; ++i) q = std::strchr(q + 1, '-');
  if (!q) return false;
  const char* spacingEnd = std::strchr(q + 1, '-');
  if (!spacingEnd) return false;
  const char* widthEnd = std::strchr(spacingEnd + 1, '-');
  if (!widthEnd) return false;
  int n = std::snprintf(out, MaxFontNameLength, "%.*s-%d-%d-%d-%d%.*s-%d%s", static_cast<int>(p - name), name,
                        v.pixel, v.point, v.x, v.y, static_cast<int>(spacingEnd - q), q, v.width, widthEnd);
  return n > 0 && n < MaxFontNameLength;
}

struct Route {
  FontEntry* fixed;        // a type-5 entry
  FontEntry* scalable;     // a type-6 entry with a size of its own
  ScaledInstance* instance;
  ScalableValues values;
  bool sized;
};

// Which entry serves a name.
int RouteName(FontDirectory* dir, const char* name, int length, Route* r, char* lowered) {
  // The route starts empty, so callers can tell the outcome by which pointer is set. An instance
  // is tested first, since its scalable entry is set too.
  std::memset(r, 0, sizeof *r);
  if (length < 0) return FontBadName;
  if (length >= MaxFontNameLength) return FontNoMemory;
  LowerLatin1Copy(lowered, name, static_cast<size_t>(length));
  if (!dir) return FontBadName;
  char zero[MaxFontNameLength];
  std::memcpy(zero, lowered, static_cast<size_t>(length) + 1);
  // Sizes are taken into values while the copy is reduced to the name of a scalable entry. The
  // add-style stays in values but is removed from the second copy, so that it does not hinder the
  // table lookup.
  if (CountDashes(lowered, static_cast<size_t>(length)) == 14 && ParseXlfdName(zero, &r->values, XlfdReplaceWithZeros)) {
    char plain[MaxFontNameLength];
    std::memcpy(plain, zero, sizeof plain);
    ScalableValues scratch;
    FontEntry* e = ParseXlfdName(plain, &scratch, XlfdClearAddStyle) ? FindNameInTable(&dir->scalable, plain) : nullptr;
    if (e && e->type == FontEntryWindowsScalable && e->extra && CompleteScalableValues(&r->values, &e->extra->defaults)) {
      // A size that is already open is used again, so the same Windows font is not created twice.
      if (FindWindowsFontInstance(e, &r->values, &r->instance)) {
        r->scalable = e;
        return FontOk;
      }
      char sized[MaxFontNameLength];
      if (RewriteXlfdSizes(sized, lowered, r->values)) {
        FontEntry* f = FindNameInTable(&dir->nonScalable, sized);
        if (f && f->type == FontEntryWindowsFixed) {
          r->fixed = f;
          return FontOk;
        }
      }
      r->scalable = e;
      r->sized = true;
      return FontOk;
    }
  }
  FontEntry* f = FindNameInTable(&dir->nonScalable, lowered);
  // Names that are not scalable are looked up as they stand, in lower case. The values are cleared
  // afterwards, because the parse above may have left some and a fixed record carries its own
  // sizes.
  if (!f || f->type != FontEntryWindowsFixed) return FontBadName;
  r->fixed = f;
  std::memset(&r->values, 0, sizeof r->values);
  return FontOk;
}

// Converts the completed values to the record's units: 120 tenths of a point become 12 points, and
// a width of 60 tenths becomes 6 pixels. A '*' width is -1 and divides to 0, which lets Windows
// choose the width. The positive height asks for a cell height in pixels. The add-style sets the
// rotation only if the base record has none.
WindowsFontRecord SizedRecord(const WindowsFontRecord& base, const ScalableValues& v) {
  WindowsFontRecord rec = base;
  rec.pointSize = v.point / 10;
  rec.logFont.lfHeight = v.pixel;
  rec.logFont.lfWidth = v.width / 10;
  if (rec.logFont.lfEscapement == 0) rec.logFont.lfEscapement = EscapementFromAddStyle(v.addStyle);
  return rec;
}

// Lives from the start of a listing to the call that reports its end. info belongs to this state
// only while haveInfo is set; the names belong to it throughout.
struct WinListState {
  FontNameList* names;
  int32_t next;
  FontInfo info;
  bool haveInfo;
};

}  // namespace

int WinFontOpenFont(ClientRecord*, FontPathElement* fpe, uint32_t, const char* name, int length, uint32_t,
                    uint32_t, uint32_t, FontRecord** font, const char** aliasName, FontRecord*) {
  if (aliasName) *aliasName = nullptr;
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  char lowered[MaxFontNameLength];
  Route r;
  int st = RouteName(dir, name, length, &r, lowered);
  if (st != FontOk) return st;
  if (r.instance) {
    if (!r.instance->font) return FontBadName;
    *font = r.instance->font;
    return FontOk;
  }
  if (r.fixed) {
    if (r.fixed->font) {
      *font = r.fixed->font;
      return FontOk;
    }
    auto* rec = static_cast<WindowsFontRecord*>(r.fixed->windowsRecord);
    if (!rec) return FontBadName;
    st = OpenWindowsFontEntry(fpe, font, *rec, &r.values);
    if (st != FontOk) return st;
    // The links in both directions let the next open find this font and let the close find the
    // entry to reset.
    r.fixed->font = *font;
    (*font)->elementPrivate = r.fixed;
    return FontOk;
  }
  auto* base = static_cast<WindowsFontRecord*>(r.scalable->windowsRecord);
  if (!base) return FontBadName;
  WindowsFontRecord rec = SizedRecord(*base, r.values);
  st = OpenWindowsFontEntry(fpe, font, rec, &r.values);
  if (st != FontOk) return st;
  ScalableValues v = r.values;
  v.ranges = nullptr;
  v.rangeCount = 0;
  // If the instance cannot be recorded the font is still handed out. It then has no entry, so
  // closing it skips the entry and a later open creates a new one.
  if (!AddScaledInstance(r.scalable, &v, *font, nullptr)) (*font)->elementPrivate = nullptr;
  return FontOk;
}

void WinFontCloseFont(FontPathElement*, FontRecord* font) {
  // The entry is unlinked first, while the font pointer can still be compared, and the unload
  // comes last because the record is not used after it. Clearing glyphs drops the strips' second
  // pointer to the encoding array before the private data is unloaded.
  if (auto* e = static_cast<FontEntry*>(font->elementPrivate)) {
    if (e->type == FontEntryWindowsFixed && e->font == font) e->font = nullptr;
    if (e->type == FontEntryWindowsScalable) RemoveScaledInstance(e, font);
  }
  font->elementPrivate = nullptr;
  if (GlyphStrips* s = FontGlyphStrips(font)) {
    if (s->fontHandle) DeleteObject(s->fontHandle);
    s->fontHandle = nullptr;
    s->glyphs = nullptr;
  }
  if (font->unloadFont) font->unloadFont(font);
}

int WinFontListFonts(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                     FontNameList* names) {
  return FontDirListFonts(client, fpe, pattern, length, max, names);
}

int WinFontStartListFontsWithInfo(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length,
                                  int max, void** priv) {
  if (length < 0) return FontBadName;
  if (length >= MaxFontNameLength) return FontNoMemory;
  char lowered[MaxFontNameLength];
  LowerLatin1Copy(lowered, pattern, static_cast<size_t>(length));
  ScalableValues vals;
  char parsed[MaxFontNameLength];
  std::memcpy(parsed, lowered, static_cast<size_t>(length) + 1);
  // The add-style is taken out of the pattern for the search and kept in vals, from which the loop
  // below writes it into the names found.
  bool addStyle = CountDashes(lowered, static_cast<size_t>(length)) == 14 && ParseXlfdName(parsed, &vals, XlfdParseOnly) &&
                  vals.addStyle[0] != 0;
  if (addStyle) {
    ScalableValues scratch;
    std::memcpy(parsed, lowered, static_cast<size_t>(length) + 1);
    if (ParseXlfdName(parsed, &scratch, XlfdClearAddStyle)) {
      std::memcpy(lowered, parsed, sizeof lowered);
      length = static_cast<int>(std::strlen(lowered));
    }
  }
  auto* state = static_cast<WinListState*>(XallocZeroed(1, sizeof(WinListState)));
  FontNameList* names = FontNameListNew(0);
  if (!state || !names) {
    XallocFree(state);
    FontNameListFree(names);
    return FontNoMemory;
  }
  int st = FontDirListFonts(client, fpe, lowered, length, max, names);
  if (st != FontOk) {
    XallocFree(state);
    FontNameListFree(names);
    return st;
  }
  if (addStyle) {
    // Every name gets the pattern's add-style.
    for (int32_t i = 0; i < names->count; ++i) {
      char buf[MaxFontNameLength];
      // A stored length may be negative, so the magnitude is the number of characters.
      int n = names->lengths[i] < 0 ? -names->lengths[i] : names->lengths[i];
      if (n >= MaxFontNameLength) continue;
      std::memcpy(buf, names->names[i], static_cast<size_t>(n));
      buf[n] = 0;
      if (!ParseXlfdName(buf, &vals, XlfdWriteAddStyle)) continue;
      size_t k = std::strlen(buf);
      // The new text is allocated before the old one is freed, so a shortage of memory leaves the
      // listed name intact.
      char* copy = FontStrndup(buf, k);
      if (!copy) {
        LogPrintf("WinFontStartListFontsWithInfo : could not add ADDSTYLE.\n");
        continue;
      }
      XallocFree(names->names[i]);
      names->names[i] = copy;
      names->lengths[i] = static_cast<int32_t>(k);
    }
  }
  state->names = names;
  *priv = state;
  return FontOk;
}

int WinFontListNextWithInfo(ClientRecord*, FontPathElement* fpe, const char** name, int* length, FontInfo** info,
                            int* numFonts, const char** aliasName, void* priv) {
  auto* state = static_cast<WinListState*>(priv);
  if (!state) return FontBadName;
  // The information handed out by the previous call is valid only until this one, which frees its
  // properties.
  if (state->haveInfo) {
    FreeInfoParts(&state->info);
    state->haveInfo = false;
  }
  // The end of the list is reported as FontBadName and frees the state, so priv must not be used
  // again.
  if (state->next >= state->names->count) {
    FontNameListFree(state->names);
    XallocFree(state);
    return FontBadName;
  }
  int32_t i = state->next++;
  const char* n = state->names->names[i];
  int len = state->names->lengths[i] < 0 ? -state->names->lengths[i] : state->names->lengths[i];
  *name = n;
  *length = len;
  *numFonts = state->names->count - state->next;
  if (aliasName) *aliasName = nullptr;
  auto* dir = static_cast<FontDirectory*>(fpe->privateData);
  char lowered[MaxFontNameLength];
  Route r;
  int st = RouteName(dir, n, len, &r, lowered);
  if (st != FontOk) return FontNoMemory;
  FontRecord* open = r.instance ? r.instance->font : r.fixed ? r.fixed->font : nullptr;
  // An open font lends its own information without measuring anything. haveInfo stays false, so
  // the next call does not free properties that belong to that font.
  if (open) {
    *info = &open->info;
    return FontOk;
  }
  const WindowsFontRecord* base =
      static_cast<const WindowsFontRecord*>((r.fixed ? r.fixed : r.scalable)->windowsRecord);
  if (!base) return FontNoMemory;
  WindowsFontRecord rec = r.fixed ? *base : SizedRecord(*base, r.values);
  if (r.fixed && rec.logFont.lfEscapement == 0) rec.logFont.lfEscapement = EscapementFromAddStyle(r.values.addStyle);
  if (WindowsFontEntryInfo(rec, &r.values, &state->info) != FontOk) return FontNoMemory;
  state->haveInfo = true;
  *info = &state->info;
  return FontOk;
}
