// XLFD names: parsing, rewriting, completion of sizes, wildcard matching,
// alias value transfer and name composition.
#include "fonts/xlfd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/os/xalloc.h"
#include "core/protocol/screen.h"

namespace {

// Reads and writes the fourteen dash-separated fields of font names. ParseXlfdName is the centre:
// it moves size, resolution and width fields into ScalableValues and, depending on the mode,
// rebuilds the name in place. CompleteScalableValues then fills in what a request left open, so
// that pixel sizes, point sizes and resolutions agree, and the write mode puts the result back
// into a name. Rebuilt names go through NameBuilder into a separate buffer and are copied over the
// original only once they fit. The remaining functions match patterns, carry sizes from an alias
// to its target and fill name templates.
constexpr int kNameMax = MaxFontNameLength - 1;  // longest name, without the terminator

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// A bounded text builder over a caller's buffer; fails instead of writing
// past it.
struct NameBuilder {
  char* buf;
  // Includes the bytes already counted in len, so a builder can also continue a text that is in
  // the buffer.
  size_t cap;  // bytes, terminator included
  size_t len = 0;
  bool ok = true;
  void Add(const char* s, size_t n) {
    // A failure sticks: later additions do nothing and the text keeps its last complete state.
    // Callers can therefore chain additions and test ok once at the end.
    if (!ok) return;
    if (len + n + 1 > cap) {
      ok = false;
      return;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
  }
  void Add(const char* s) { Add(s, std::strlen(s)); }
  void Char(char c) { Add(&c, 1); }
  void Int(int64_t v) {
    char t[32];
    int n = std::snprintf(t, sizeof t, "%lld", static_cast<long long>(v));
    Add(t, static_cast<size_t>(n));
  }
};

// Position just after the n-th dash of an XLFD name (the first dash being
// number 1), or null.
const char* AfterDash(const char* name, int n) {
  const char* p = name;
  int seen = 0;
  if (p[0] == '*' && p[1] == '-') {
    // The star stands for the first dash and the foundry.
    seen = 2;
    p += 2;
    if (seen >= n) return p;
  }
  for (; *p; ++p)
    if (*p == '-' && ++seen == n) return p + 1;
  return nullptr;
}

}  // namespace

// Converting a double outside the int32 range is undefined in C++, so the limits are tested first;
// the fraction is cut towards zero. Not-a-number would fail both comparisons and is turned into 0.
int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The sign decides the direction, so 2.5 gives 3 and -2.5 gives -3; adding 0.5 alone would turn
// -2.5 into -2.
static int32_t RoundHalfAwayInt(double v) { return ClampToInt32(v >= 0 ? v + 0.5 : v - 0.5); }

// dst needs length + 1 bytes for the terminator. The accented capitals lie 32 below their small
// letters like the ASCII ones; 0xD7, the multiplication sign, is left out of the range because it
// is no letter.
void LowerLatin1Copy(char* dst, const char* src, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) c = static_cast<unsigned char>(c + 32);
    dst[i] = static_cast<char>(c);
  }
  dst[length] = '\0';
}

int CountDashes(const char* name, size_t length) {
  int n = 0;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == '-') ++n;
  return n;
}

// Returns the position of the dash that ends the field, or null if anything else follows the
// number. '*' gives -1 and an empty field gives 0, so callers can tell a wildcard from a missing
// value.
const char* ParseXlfdNumber(const char* text, int32_t* value) {
  const char* p = text;
  if (*p == '*') {
    *value = -1;
    ++p;
  } else {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      // Digits after the ninth are passed over but not counted, which keeps the value within
      // 999999999 and so within int32: "1234567890" reads as 123456789.
      if (v < 100000000) v = v * 10 + (*p - '0');
      ++p;
    }
    *value = static_cast<int32_t>(v);
  }
  return *p == '-' ? p : nullptr;
}

// A minus sign is written '~' inside names because '-' separates fields. The translated copy has
// one character for each source character, so the length that strtod consumed is also the distance
// to advance in the text. Text that is no number gives null and leaves value unset.
const char* ParseXlfdReal(const char* text, double* value) {
  char work[80];
  size_t n = 0;
  while (text[n] && n < 78) {
    char c = text[n];
    if (c == '~')
      c = '-';
    else if (!((c >= '0' && c <= '9') || c == '+' || c == '.' || c == 'e' || c == 'E'))
      break;
    work[n++] = c;
  }
  work[n] = '\0';
  char* end = nullptr;
  double v = std::strtod(work, &end);
  if (end == work) return nullptr;
  *value = v;
  return text + (end - work);
}

// Reads a pixel size if which is 3 and a point size otherwise, and returns the dash after the
// field. Exactly one kind of size is recorded in supplied for a matrix or a positive number; '*'
// sets the wildcard bit instead, and 0 sets neither, which means the size is left open.
const char* ParseXlfdSize(const char* text, ScalableValues* values, int which) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  double* m = which == 3 ? values->pixelMatrix : values->pointMatrix;
  const uint32_t scalar = which == 3 ? PixelSizeScalar : PointSizeScalar;
  const uint32_t array = which == 3 ? PixelSizeArray : PointSizeArray;
  const uint32_t wild = which == 3 ? PixelSizeWildcard : PointSizeWildcard;
  const uint32_t mask = which == 3 ? PixelSizeMask : PointSizeMask;
  if (*p == '[') {
    ++p;
    // The four numbers of a matrix are taken as they stand, so for points they are whole points
    // and not tenths as in the scalar form.
    for (int i = 0; i < 4; ++i) {
      while (IsSpace(*p)) ++p;
      p = ParseXlfdReal(p, &m[i]);
      if (!p) return nullptr;
    }
    while (IsSpace(*p)) ++p;
    if (*p != ']') return nullptr;
    ++p;
    while (IsSpace(*p)) ++p;
    if (*p != '-') return nullptr;
    values->supplied = (values->supplied & ~mask) | array;
    return p;
  }
  int32_t v;
  p = ParseXlfdNumber(p, &v);
  if (!p) return nullptr;
  values->supplied &= ~(mask | wild);
  if (v > 0) {
    values->supplied |= scalar;
    // Scalar point sizes are in tenths: "120" is stored as 12.0 on the diagonal of the matrix,
    // while a pixel size of "12" is stored as 12 directly.
    double s = which == 3 ? v : v * 0.1;
    m[0] = m[3] = s;
    m[1] = m[2] = 0;
  } else if (v < 0) {
    values->supplied |= wild;
  }
  return p;
}

// Writes up to four significant digits in the shorter of two styles. 12.5 prints first as
// 1.250e+01, which has three digits up to the last non-zero one and exponent 1, hence one decimal
// and "12.5". 1200 becomes "1.2e+03" and 0.0125 becomes "1.25e~02". The buffer must hold 64 bytes,
// and one more with the leading space.
char* FormatXlfdReal(double value, char* buffer, bool leadingSpace) {
  char* out = buffer;
  if (leadingSpace) *out++ = ' ';
  if (!std::isfinite(value)) value = 0;
  char tmp[64];
  std::snprintf(tmp, sizeof tmp, "%.*le", 3, value);
  const char* e = std::strchr(tmp, 'e');
  int exponent = e ? std::atoi(e + 1) : 0;
  int digits = 0, lastNonZero = 0;
  for (const char* q = tmp; q < (e ? e : tmp + std::strlen(tmp)); ++q)
    if (*q >= '0' && *q <= '9') {
      ++digits;
      if (*q != '0') lastNonZero = digits;
    }
  digits = lastNonZero ? lastNonZero : 1;
  if (exponent >= 3 || digits - exponent > 4) {
    std::snprintf(out, 64, "%.*le", digits - 1, value);
  } else {
    int decimals = digits - exponent - 1;
    if (decimals < 0) decimals = 0;
    std::snprintf(out, 64, "%.*lf", decimals, value);
    if (exponent < 0) {
      // Drops the zero before the decimal point, so 0.25 is written ".25".
      if (char* z = std::strchr(out, '0')) std::memmove(z, z + 1, std::strlen(z));
    }
  }
  for (char* q = out; *q; ++q)
    if (*q == '-') *q = '~';
  return buffer;
}

// The trip through text rounds to three significant decimal digits, for example 16.604 to 16.6, so
// that sizes reached by different calculations compare equal.
double RoundToThreeDigits(double value) {
  char t[64];
  std::snprintf(t, sizeof t, "%.2e", value);
  return std::strtod(t, nullptr);
}

// Appends to a buffer that must hold MaxFontNameLength bytes. Row 0, columns 32 to 126, gives
// "[32_126]", and a single character is written without the second number.
void AppendCharRanges(char* name, int32_t count, const FontCharRange* ranges) {
  if (count <= 0) return;
  size_t len = std::strlen(name);
  NameBuilder b{name, MaxFontNameLength, len};
  b.Char('[');
  // No further range is begun once the text has reached 1010 characters, so a long list is
  // shortened and still closed.
  for (int32_t i = 0; i < count && b.ok && b.len < 1010; ++i) {
    if (i) b.Char(' ');
    int first = ranges[i].minRow * 256 + ranges[i].minCol;
    int last = ranges[i].maxRow * 256 + ranges[i].maxCol;
    b.Int(first);
    if (last != first) {
      b.Char('_');
      b.Int(last);
    }
  }
  b.Char(']');
  // If even that does not fit, the name is cut back to what it was, without a half-written subset.
  if (!b.ok) name[len] = '\0';
}

FontCharRange* ParseCharRanges(const char* name, int32_t* count) {
  *count = 0;
  // The subset is searched only in the last field, after the fourteenth dash, so a bracket of a
  // size matrix earlier in the name is not mistaken for it.
  const char* p = AfterDash(name, 14);
  if (!p) return nullptr;
  p = std::strchr(p, '[');
  if (!p) return nullptr;
  ++p;
  FontCharRange* ranges = nullptr;
  int32_t n = 0;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == ']' || !*p) break;
    char* end;
    // Base 0 accepts decimal and hexadecimal codes alike. A code that cannot be read or lies above
    // 0xFFFF ends the list, and the ranges read before it are kept.
    long a = std::strtol(p, &end, 0);
    if (end == p || a < 0 || a > 0xFFFF) break;
    long b = a;
    p = end;
    if (*p == '_') {
      ++p;
      b = std::strtol(p, &end, 0);
      if (end == p || b < 0 || b > 0xFFFF) break;
      p = end;
    }
    if (*p != ' ' && *p != ']') break;
    // A code splits into row and column by bytes: 0x4E10 is row 0x4E, column 0x10.
    FontCharRange r{static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a), static_cast<uint8_t>(b >> 8),
                    static_cast<uint8_t>(b)};
    if (AddCharRange(&r, &n, &ranges, 1) != FontOk) return nullptr;
  }
  *count = n;
  if (!n) {
    XallocFree(ranges);
    return nullptr;
  }
  return ranges;
}

// Returns 1 on success and 0 for a name that is malformed or does not fit once rebuilt. In the
// parsing and replacing modes values is output and is cleared first; in the three writing modes it
// is input, and the name's own fields go to a local structure. XlfdParseOnly leaves the name
// unchanged. For the modes that rebuild, name must be a buffer of MaxFontNameLength bytes.
int ParseXlfdName(char* name, ScalableValues* values, int mode) {
  ScalableValues own;
  std::memset(&own, 0, sizeof own);
  ScalableValues* v = (mode == XlfdWriteValues || mode == XlfdClearAddStyle || mode == XlfdWriteAddStyle) ? &own
                                                                                                          : values;
  if (v == values) std::memset(values, 0, sizeof *values);

  if (!(name[0] == '-' || (name[0] == '*' && name[1] == '-'))) return 0;
  char* addStyle = const_cast<char*>(AfterDash(name, 6));
  if (!addStyle) return 0;
  char* pixelField = std::strchr(addStyle, '-');
  if (!pixelField) return 0;
  {
    size_t n = static_cast<size_t>(pixelField - addStyle);
    // The add-style is kept to 15 characters; the name itself is not shortened by this.
    if (n > 15) n = 15;
    std::memcpy(v->addStyle, addStyle, n);
    v->addStyle[n] = '\0';
  }
  ++pixelField;
  const char* p = ParseXlfdSize(pixelField, v, 3);
  if (!p) return 0;
  const char* pointField = p + 1;
  p = ParseXlfdSize(pointField, v, 12);
  if (!p) return 0;
  p = ParseXlfdNumber(p + 1, &v->x);
  if (!p) return 0;
  p = ParseXlfdNumber(p + 1, &v->y);
  if (!p) return 0;
  const char* spacing = p + 1;
  const char* spacingEnd = std::strchr(spacing, '-');
  if (!spacingEnd) return 0;
  p = ParseXlfdNumber(spacingEnd + 1, &v->width);
  if (!p) return 0;
  char* charset = const_cast<char*>(p);  // at the dash before CHARSET_REGISTRY
  // Two dashes must remain, those before the registry and the encoding, which together with the
  // twelve passed so far makes fourteen.
  if (CountDashes(charset, std::strlen(charset)) != 2) return 0;

  // A character subset is cut off before the name is rebuilt. Only XlfdWriteValues puts one back,
  // and it takes it from the caller's values.
  if (mode != XlfdParseOnly) {
    const char* last = std::strrchr(charset, '-');
    if (char* br = std::strchr(const_cast<char*>(last), '[')) {
      v->supplied |= CharSubsetSpecified;
      *br = '\0';
    }
  }
  // The plain numbers are derived from the vertical element of each matrix, with points turned
  // back into tenths.
  v->pixel = RoundHalfAwayInt(v->pixelMatrix[3]);
  v->point = RoundHalfAwayInt(v->pointMatrix[3] * 10);

  switch (mode) {
    case XlfdParseOnly:
      return 1;
    case XlfdReplaceWithWildcards:
    case XlfdReplaceWithZeros: {
      char c = mode == XlfdReplaceWithWildcards ? '*' : '0';
      char out[MaxFontNameLength];
      NameBuilder b{out, sizeof out};
      b.Add(name, static_cast<size_t>(pixelField - name));
      b.Char(c);
      b.Char('-');
      b.Char(c);
      // With zeros, fields such as "12-120-75-75-p-60" become "0-0-*-*-p-0": the resolutions turn
      // into stars in both modes, and the spacing is kept unless it is empty.
      b.Add("-*-*-");
      if (spacingEnd == spacing)
        b.Char('*');
      else
        b.Add(spacing, static_cast<size_t>(spacingEnd - spacing));
      b.Char('-');
      b.Char(c);
      b.Add(charset);
      if (!b.ok) return 0;
      std::memcpy(name, out, b.len + 1);
      return 1;
    }
    case XlfdWriteValues: {
      const ScalableValues& g = *values;
      // Sizes and resolutions the caller did not supply keep what the name itself says.
      if (g.supplied & PixelSizeMask) {
        own.supplied = (own.supplied & ~PixelSizeMask) | (g.supplied & PixelSizeMask);
        std::memcpy(own.pixelMatrix, g.pixelMatrix, sizeof own.pixelMatrix);
      }
      if (g.supplied & PointSizeMask) {
        own.supplied = (own.supplied & ~PointSizeMask) | (g.supplied & PointSizeMask);
        std::memcpy(own.pointMatrix, g.pointMatrix, sizeof own.pointMatrix);
      }
      if (g.x >= 0) own.x = g.x;
      if (g.y >= 0) own.y = g.y;
      // A width of -1 stands for '*' and leaves the name's own value; other negative widths are
      // written by their magnitude, so -60 gives 60.
      if (g.width >= 0)
        own.width = g.width;
      else if (g.width < -1)
        own.width = -g.width;
      char out[MaxFontNameLength];
      NameBuilder b{out, sizeof out};
      b.Add(name, static_cast<size_t>(pixelField - name));
      char real[80];
      if ((own.supplied & PixelSizeMask) == PixelSizeArray) {
        b.Char('[');
        for (int i = 0; i < 4; ++i) b.Add(FormatXlfdReal(own.pixelMatrix[i], real, i > 0));
        b.Char(']');
      } else {
        b.Int(ClampToInt32(own.pixelMatrix[3] + 0.5));
      }
      b.Char('-');
      if ((own.supplied & PointSizeMask) == PointSizeArray) {
        b.Char('[');
        for (int i = 0; i < 4; ++i) b.Add(FormatXlfdReal(own.pointMatrix[i], real, i > 0));
        b.Char(']');
      } else {
        b.Int(ClampToInt32(own.pointMatrix[3] * 10 + 0.5));
      }
      b.Char('-');
      b.Int(own.x);
      b.Char('-');
      b.Int(own.y);
      b.Char('-');
      b.Add(spacing, static_cast<size_t>(spacingEnd - spacing));
      b.Char('-');
      b.Int(own.width);
      b.Add(charset);
      if (!b.ok) return 0;
      // "[]" records a subset that was asked for but selects nothing, as distinct from a name
      // without a subset.
      if ((g.supplied & CharSubsetSpecified) && g.rangeCount == 0) {
        b.Add("[]");
        if (!b.ok) return 0;
      } else if (g.rangeCount > 0) {
        AppendCharRanges(out, g.rangeCount, g.ranges);
      }
      std::memcpy(name, out, std::strlen(out) + 1);
      return 1;
    }
    case XlfdClearAddStyle:
    case XlfdWriteAddStyle: {
      if (mode == XlfdWriteAddStyle && !values->addStyle[0]) return 1;
      const char* repl = mode == XlfdWriteAddStyle ? values->addStyle : "";
      char out[MaxFontNameLength];
      NameBuilder b{out, sizeof out};
      b.Add(name, static_cast<size_t>(addStyle - name));
      b.Add(repl, strnlen(repl, 15));
      // Starts one character early to include the dash that ends the add-style field.
      b.Add(pixelField - 1);
      if (!b.ok) return 0;
      std::memcpy(name, out, b.len + 1);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- completion ----

namespace {

int gScreenWidth = 0, gScreenHeight = 0, gScreenMmWidth = 0, gScreenMmHeight = 0;
FontResolution gResolution;

int ResolutionFor(int pixels, int mm) {
  if (pixels <= 0 || mm <= 0) return 75;  // an unknown size gets the low resolution
  // With 25.4 mm to the inch, 1024 pixels over 325 mm are 80 dots per inch and select 75, while
  // 1920 pixels over 508 mm are about 96 and select 100. The limit lies near the middle of the
  // two.
  int dpi = static_cast<int>(25.4 * pixels / mm);
  return dpi < 88 ? 75 : 100;
}

}  // namespace

int DefaultFontPointSize() { return 120; }

// These values serve only while the screen table has no first screen; from then on
// ScreenResolutionsForFonts reads that screen instead.
void SetFontScreenGeometry(int width, int height, int mmWidth, int mmHeight) {
  gScreenWidth = width;
  gScreenHeight = height;
  gScreenMmWidth = mmWidth;
  gScreenMmHeight = mmHeight;
}

// The result is a static structure that the next call fills again, so a caller must not rely on
// its values across calls.
const FontResolution* ScreenResolutionsForFonts(int* count) {
  int w = gScreenWidth, h = gScreenHeight, mmw = gScreenMmWidth, mmh = gScreenMmHeight;
  if (ScreenCount > 0 && ScreenTable[0]) {
    const ScreenRecord* s = ScreenTable[0];
    w = s->width;
    h = s->height;
    mmw = s->mmWidth;
    mmh = s->mmHeight;
  }
  gResolution.xResolution = ResolutionFor(w, mmw);
  gResolution.yResolution = ResolutionFor(h, mmh);
  gResolution.pointSize = DefaultFontPointSize();
  *count = 1;
  return &gResolution;
}

// Returns 0 if the sizes cannot be made consistent, in which case v may already be partly changed.
// A request without any size gets the default of 12 points: at 100 dots per inch this is 12 * 100
// / 72.27 = 16.6 pixels, stored as pixel 17 and point 120.
int CompleteScalableValues(ScalableValues* v, const ScalableValues* defaults) {
  int nres = 0;
  const FontResolution* res = ScreenResolutionsForFonts(&nres);
  double* px = v->pixelMatrix;
  double* pt = v->pointMatrix;

  // With both sizes given, an open resolution follows from their ratio: 17 pixels for 12 points
  // give 72.27 * 17 / 12 = 102. If one is missing the ratio is unknown and the screen's resolution
  // is taken.
  if ((v->supplied & PixelSizeMask) && (v->supplied & PointSizeMask)) {
    if (v->y <= 0) {
      double den = std::hypot(pt[1], pt[3]);
      // A point size of practically zero would make the division below meaningless.
      if (den < 1e-20) return 0;
      v->y = ClampToInt32(72.27 * std::hypot(px[1], px[3]) / den + 0.5);
    }
    if (v->x <= 0) {
      uint32_t bits = v->supplied & PixelSizeMask;
      if (bits == PixelSizeArray || bits == PixelSizeScalarNormalized) {
        double den = std::hypot(pt[0], pt[2]);
        if (den < 1e-20) return 0;
        v->x = ClampToInt32(72.27 * std::hypot(px[0], px[2]) / den + 0.5);
      } else {
        v->x = v->y;
      }
    }
  } else {
    if (v->x <= 0) v->x = nres > 0 ? res->xResolution : defaults->x;
    if (v->y <= 0) v->y = nres > 0 ? res->yResolution : defaults->y;
  }
  if (v->x <= 0 || v->y <= 0) return 0;

  if (!(v->supplied & (PixelSizeMask | PointSizeMask))) {
    if (nres > 0) {
      pt[0] = pt[3] = res->pointSize / 10.0;
      pt[1] = pt[2] = 0;
      v->supplied |= PointSizeScalar;
    } else if (defaults->supplied & PointSizeMask) {
      std::memcpy(pt, defaults->pointMatrix, sizeof v->pointMatrix);
      v->supplied |= defaults->supplied & PointSizeMask;
    } else {
      return 0;
    }
  }

  double tolerance = 1;
  if ((v->supplied & PixelSizeMask) == PixelSizeScalar) {
    v->supplied |= PixelSizeScalarNormalized;
    // A scalar pixel size states the height, so the horizontal element is scaled by the ratio of
    // the resolutions. The allowed horizontal difference grows or shrinks with it.
    px[0] *= static_cast<double>(v->x) / v->y;
    tolerance = static_cast<double>(v->x) / v->y;
  }
  const double sx = v->x / 72.27, sy = v->y / 72.27;

  bool fromPixels = !(v->supplied & PointSizeMask);
  // Given points are converted to pixels in the first pass. A scalar pixel size alone needs both
  // passes: 12 pixels at 75 dots per inch are 11.56 points, rounded to 11.6, and the second pass
  // turns these into 12.04 pixels, within one pixel of the request.
  for (int pass = 0; pass < 2; ++pass) {
    if (!fromPixels) {
      double t[4] = {pt[0] * sx, pt[1] * sy, pt[2] * sx, pt[3] * sy};
      // Sizes that contradict each other by more than the tolerance are refused, so a request
      // cannot name 12 pixels and 40 points at 75 dots per inch.
      if ((v->supplied & PixelSizeMask) &&
          (std::fabs(px[0] - t[0]) > tolerance || std::fabs(px[1] - t[1]) > 1 || std::fabs(px[2] - t[2]) > 1 ||
           std::fabs(px[3] - t[3]) > 1))
        return 0;
      // A pixel matrix beside a scalar point size says more than the scalar does, so there the
      // matrix is kept and the points are computed from it below.
      if (!((v->supplied & PixelSizeMask) == PixelSizeArray && (v->supplied & PointSizeMask) == PointSizeScalar)) {
        std::memcpy(px, t, sizeof t);
        uint32_t bits = (v->supplied & PointSizeMask) == PointSizeArray ? PixelSizeArray : PixelSizeScalarNormalized;
        v->supplied = (v->supplied & ~PixelSizeMask) | bits;
        break;
      }
    }
    // Point sizes from the pixel sizes.
    if (std::fabs(sx) < 1e-20 || std::fabs(sy) < 1e-20) return 0;
    pt[0] = px[0] / sx;
    pt[1] = px[1] / sy;
    pt[2] = px[2] / sx;
    pt[3] = px[3] / sy;
    uint32_t bits = (v->supplied & PixelSizeMask) == PixelSizeArray ? PointSizeArray : PointSizeScalar;
    v->supplied = (v->supplied & ~PointSizeMask) | bits;
    if (bits != PointSizeScalar) break;
    pt[0] = ClampToInt32(10 * pt[0] + 0.5) * 0.1;
    pt[3] = ClampToInt32(10 * pt[3] + 0.5) * 0.1;
    fromPixels = false;  // check the rounded point size against the pixels once more
  }

  // Rounding comes after the conversions, so its error does not enter the tolerance test.
  for (int i = 0; i < 4; ++i) {
    px[i] = RoundToThreeDigits(px[i]);
    pt[i] = RoundToThreeDigits(pt[i]);
  }
  v->pixel = ClampToInt32(px[3] + 0.5);
  v->point = ClampToInt32(10 * pt[3]);
  return 1;
}

// ---- matching ----

namespace {

struct Matcher {
  const char* pat;
  const char* str;
  size_t plen, slen;
  const int* pdash;  // dashes from position i to the end
  const int* sdash;
  uint8_t* memo;  // (plen + 1) x (slen + 1): 0 unknown, 1 no, 2 yes

  bool Match(size_t pi, size_t si) {
    // Failed positions are remembered as well as matching ones, so the body runs once for a pair
    // of positions and the work is bounded by the size of the table.
    uint8_t& m = memo[pi * (slen + 1) + si];
    if (m) return m == 2;
    bool r = Compute(pi, si);
    m = r ? 2 : 1;
    return r;
  }

  bool Compute(size_t pi, size_t si) {
    // If the rest of the pattern holds more literal dashes than the rest of the string, it cannot
    // match, and the search stops without trying the positions that follow.
    if (sdash[si] < pdash[pi]) return false;
    if (pi == plen) return si == slen;
    char c = pat[pi];
    if (c == '*') {
      if (pi + 1 == plen) return true;
      char next = pat[pi + 1];
      // Adjacent stars mean the same as one, so the first simply gives way to the second.
      if (next == '*') return Match(pi + 1, si);
      // The star ends before some later occurrence of the next character:
      // either here, or it takes this character and we look further on.
      // Taking a dash spends one of the string's spare dashes, which the
      // dash test at the top refuses once none are left.
      if (si == slen) return false;
      if ((next == '?' || str[si] == next) && Match(pi + 1, si)) return true;
      return Match(pi, si + 1);
    }
    if (si == slen) return false;
    if (c == '?') return Match(pi + 1, si + 1);
    if (c != str[si]) return false;
    return Match(pi + 1, si + 1);
  }
};

}  // namespace

int PatternMatch(const char* pattern, int patternDashes, const char* string, int stringDashes) {
  // The dash counts come from the caller and serve only for this quick refusal; the matcher counts
  // again by position.
  if (stringDashes < patternDashes) return 0;
  size_t plen = std::strlen(pattern), slen = std::strlen(string);
  if (plen >= static_cast<size_t>(MaxFontNameLength) || slen >= static_cast<size_t>(MaxFontNameLength)) return 0;
  // Without a star each pattern character stands for exactly one of the string, so the lengths
  // must agree and no table is needed.
  if (!std::memchr(pattern, '*', plen)) {
    if (plen != slen) return 0;
    for (size_t i = 0; i < plen; ++i)
      if (pattern[i] != '?' && pattern[i] != string[i]) return 0;
    return 1;
  }
  // Memoised on (pattern position, string position): a pattern of many
  // stars would otherwise take exponential time.
  size_t cells = (plen + 1) * (slen + 1);
  size_t bytes = cells + (plen + slen + 2) * sizeof(int);
  uint8_t local[8192];
  // Two names of 60 characters need 61 * 61 cells and 122 counters, which fits the local buffer
  // where an int has four bytes. Longer pairs use the heap, and if that fails the answer is "no
  // match".
  uint8_t* block = bytes <= sizeof local ? local : static_cast<uint8_t*>(Xalloc(bytes));
  if (!block) return 0;
  int* pdash = reinterpret_cast<int*>(block);
  int* sdash = pdash + plen + 1;
  uint8_t* memo = reinterpret_cast<uint8_t*>(sdash + slen + 1);
  pdash[plen] = 0;
  // Filled from the end, so that entry i holds the number of dashes from i onwards; the extra
  // entry at the end is 0.
  for (size_t i = plen; i-- > 0;) pdash[i] = pdash[i + 1] + (pattern[i] == '-');
  sdash[slen] = 0;
  for (size_t i = slen; i-- > 0;) sdash[i] = sdash[i + 1] + (string[i] == '-');
  std::memset(memo, 0, cells);
  Matcher m{pattern, string, plen, slen, pdash, sdash, memo};
  int r = m.Match(0, 0) ? 1 : 0;
  if (block != local) XallocFree(block);
  return r;
}

// ---- aliases and composition ----

int TransferValuesToAlias(const char* aliasName, int aliasLength, const char* target, const char** outName,
                          ScalableValues* values) {
  // The rewritten name lives here until the next call overwrites it, so a caller that needs it
  // longer has to copy it.
  static char result[MaxFontNameLength];
  *outName = target;
  size_t tlen = std::strlen(target);
  // A return of 1 with outName still at the target means that nothing had to be transferred: the
  // target is no full name, or the alias states a size itself. A return of 0 is a failure to
  // combine the values.
  if (tlen > static_cast<size_t>(kNameMax) || CountDashes(target, tlen) != 14) return 1;
  if (aliasLength < 0 || aliasLength > kNameMax) return 1;

  char lowered[MaxFontNameLength];
  LowerLatin1Copy(lowered, aliasName, static_cast<size_t>(aliasLength));
  ScalableValues aliasValues;
  if (!ParseXlfdName(lowered, &aliasValues, XlfdParseOnly)) return 1;
  if (aliasValues.supplied & (PixelSizeMask | PointSizeMask)) return 1;

  char work[MaxFontNameLength];
  std::memcpy(work, target, tlen + 1);
  ScalableValues tv;
  if (!ParseXlfdName(work, &tv, XlfdParseOnly)) return 1;

  const uint32_t pixelBits = tv.supplied & PixelSizeMask, pointBits = tv.supplied & PointSizeMask;
  // If the target gives a matrix for just one of the two sizes, it acts as a transformation of the
  // requested size. With a target of [2 0 0 2] and a request of 12 pixels, the product is [24 0 0
  // 24].
  if ((pixelBits == PixelSizeArray && !pointBits) || (pointBits == PointSizeArray && !pixelBits)) {
    if (!CompleteScalableValues(values, &tv)) return 0;
    const double* M = pixelBits == PixelSizeArray ? tv.pixelMatrix : tv.pointMatrix;
    for (double* m : {values->pixelMatrix, values->pointMatrix}) {
      // The four products are formed before any is stored, since each element of m is used twice.
      double a = M[0] * m[0] + M[1] * m[2];
      double b = M[0] * m[1] + M[1] * m[3];
      double c = M[2] * m[0] + M[3] * m[2];
      double d = M[2] * m[1] + M[3] * m[3];
      m[0] = a;
      m[1] = b;
      m[2] = c;
      m[3] = d;
    }
    values->supplied = (values->supplied & ~(PixelSizeMask | PointSizeMask)) | PixelSizeArray | PointSizeArray;
  }
  LowerLatin1Copy(result, target, tlen);
  if (!ParseXlfdName(result, values, XlfdWriteValues)) return 0;
  *outName = result;
  return 1;
}

// Fills a short pattern up to fourteen dashes by adding "-*" pairs after its only star:
// "*-iso8859-1" has two dashes and gets twelve pairs. Null means that the name has no star or
// several, has too many dashes, would be too long, or that memory ran out. The caller owns the
// result.
char* ExpandToFullPattern(const char* name, int length) {
  if (length < 0 || length > kNameMax) return nullptr;
  int dashes = CountDashes(name, static_cast<size_t>(length));
  int stars = 0;
  for (int i = 0; i < length; ++i)
    if (name[i] == '*') ++stars;
  if (dashes >= 15 || stars != 1) return nullptr;
  int add = 2 * (14 - dashes);
  if (length + add > kNameMax) return nullptr;
  char* out = static_cast<char*>(Xalloc(static_cast<size_t>(length + add) + 1));
  if (!out) return nullptr;
  int star = static_cast<int>(static_cast<const char*>(std::memchr(name, '*', static_cast<size_t>(length))) - name);
  std::memcpy(out, name, static_cast<size_t>(star) + 1);
  char* p = out + star + 1;
  for (int i = 0; i < 14 - dashes; ++i) {
    *p++ = '-';
    *p++ = '*';
  }
  std::memcpy(p, name + star + 1, static_cast<size_t>(length - star - 1));
  p[length - star - 1] = '\0';
  return out;
}

// Builds a name field by field. '+' in the template takes the field of the missing name; "?medium"
// takes it too, without a leading star, and falls back to "medium" if nothing is left; other text
// is copied. The caller owns the result. Null means that no memory was available, while an empty
// string means that an input does not start with a dash or the name became too long.
char* ComposeNameFromTemplate(const char* missing, const char* templ) {
  char* out = static_cast<char*>(Xalloc(MaxFontNameLength));
  if (!out) return nullptr;
  out[0] = '\0';
  if (missing[0] != '-' || templ[0] != '-') return out;
  NameBuilder b{out, MaxFontNameLength};
  const char* m = missing + 1;
  const char* t = templ + 1;
  for (int field = 0; field < 14; ++field) {
    // The fourteenth field takes the rest of the text, including further dashes.
    const char* mEnd = field < 13 ? std::strchr(m, '-') : nullptr;
    const char* tEnd = field < 13 ? std::strchr(t, '-') : nullptr;
    size_t mLen = mEnd ? static_cast<size_t>(mEnd - m) : std::strlen(m);
    size_t tLen = tEnd ? static_cast<size_t>(tEnd - t) : std::strlen(t);
    b.Char('-');
    if (tLen == 1 && t[0] == '+') {
      b.Add(m, mLen);
    } else if (field < 13 && tLen > 1 && t[0] == '?') {
      const char* f = m;
      size_t n = mLen;
      if (n && f[0] == '*') {
        ++f;
        --n;
      }
      if (n)
        b.Add(f, n);
      else
        b.Add(t + 1, tLen - 1);
    } else {
      b.Add(t, tLen);
    }
    // A name with too few fields stops at its terminator, so its remaining fields count as empty.
    m = mEnd ? mEnd + 1 : m + mLen;
    t = tEnd ? tEnd + 1 : t + tLen;
  }
  if (!b.ok) out[0] = '\0';
  return out;
}
