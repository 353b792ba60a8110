// Bitmap scaling: a size that no bitmap has is made from the best bitmap
// size of the same font, scaling metrics and glyphs through a 2 x 2 matrix
// (anti-aliased when reducing), with properties for the new size.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "fonts/bitscale.h"
#include "fonts/glyphstrips.h"
#include "fonts/renderers.h"

namespace {

// Searches the existing bitmap sizes for a source and its scale factors, builds a new font with
// scaled metrics, fills in the pixels and derives the properties. ScaleFromSource runs these steps
// in that order, because the search may adjust the requested matrix and the metrics step sets the
// average width that goes into the name. Listing takes the same path without the pixel step. The
// source must stay open until the properties are made, and is then released unless it is in use.
constexpr int kMaxScaledProps = 70;
constexpr int64_t kMaxScaledGlyphBytes = 256ll << 20;

// The order matters: kinds up to kAverageWidth stand for a field of the font name, and
// ComputeScaledProperties tests that with a plain comparison. A kind that uses no name field
// belongs after it.
enum PropKind {
  kAtom = 0,
  kAtomCut = 1,
  kPixelSize = 2,
  kPointSize = 3,
  kResolutionX = 4,
  kResolutionY = 5,
  kAverageWidth = 6,
  kScaledX = 7,
  kScaledY = 8,
  kUnscaled = 9,
  kFontName = 10,
  kRawAscent = 11,
  kRawDescent = 12,
  kRawPixelSize = 13,
  kRawPointSize = 14,
  kRawAverageWidth = 15,
};

struct ScaledProperty {
  const char* name;
  PropKind kind;
};

// The first fourteen entries follow the order of the fields in the font name, because
// ComputeScaledProperties walks both together; reordering them would pair properties with the
// wrong text.
constexpr ScaledProperty kNameProperties[20] = {
    {"FOUNDRY", kAtom},         {"FAMILY_NAME", kAtom},       {"WEIGHT_NAME", kAtom},       {"SLANT", kAtom},
    {"SETWIDTH_NAME", kAtom},   {"ADD_STYLE_NAME", kAtom},    {"PIXEL_SIZE", kPixelSize},   {"POINT_SIZE", kPointSize},
    {"RESOLUTION_X", kResolutionX}, {"RESOLUTION_Y", kResolutionY}, {"SPACING", kAtom},  {"AVERAGE_WIDTH", kAverageWidth},
    {"CHARSET_REGISTRY", kAtom}, {"CHARSET_ENCODING", kAtomCut}, {"FONT", kFontName},    {"RAW_ASCENT", kRawAscent},
    {"RAW_DESCENT", kRawDescent}, {"RAW_PIXELSIZE", kRawPixelSize}, {"RAW_POINTSIZE", kRawPointSize},
    {"RAW_AVERAGE_WIDTH", kRawAverageWidth},
};

// The first 21 entries match kRawProperties index by index. The seven after them are copied
// unscaled and have no raw form.
constexpr ScaledProperty kScalableProperties[28] = {
    {"MIN_SPACE", kScaledX},        {"NORM_SPACE", kScaledX},         {"MAX_SPACE", kScaledX},
    {"END_SPACE", kScaledX},        {"AVG_CAPITAL_WIDTH", kScaledX},  {"AVG_LOWERCASE_WIDTH", kScaledX},
    {"QUAD_WIDTH", kScaledX},       {"FIGURE_WIDTH", kScaledX},       {"SUPERSCRIPT_X", kScaledX},
    {"SUPERSCRIPT_Y", kScaledY},    {"SUBSCRIPT_X", kScaledX},        {"SUBSCRIPT_Y", kScaledY},
    {"SUPERSCRIPT_SIZE", kScaledY}, {"SUBSCRIPT_SIZE", kScaledY},     {"SMALL_CAP_SIZE", kScaledY},
    {"UNDERLINE_POSITION", kScaledY}, {"UNDERLINE_THICKNESS", kScaledY}, {"STRIKEOUT_ASCENT", kScaledY},
    {"STRIKEOUT_DESCENT", kScaledY}, {"CAP_HEIGHT", kScaledY},        {"X_HEIGHT", kScaledY},
    {"ITALIC_ANGLE", kUnscaled},    {"RELATIVE_SETWIDTH", kUnscaled}, {"RELATIVE_WEIGHT", kUnscaled},
    {"WEIGHT", kUnscaled},          {"DESTINATION", kUnscaled},       {"PCL_FONT_NAME", kUnscaled},
    {"_ADOBE_POSTSCRIPT_FONTNAME", kUnscaled},
};

constexpr const char* kRawProperties[21] = {
    "RAW_MIN_SPACE",        "RAW_NORM_SPACE",      "RAW_MAX_SPACE",        "RAW_END_SPACE",
    "RAW_AVG_CAPITAL_WIDTH", "RAW_AVG_LOWERCASE_WIDTH", "RAW_QUAD_WIDTH",  "RAW_FIGURE_WIDTH",
    "RAW_SUPERSCRIPT_X",    "RAW_SUPERSCRIPT_Y",   "RAW_SUBSCRIPT_X",      "RAW_SUBSCRIPT_Y",
    "RAW_SUPERSCRIPT_SIZE", "RAW_SUBSCRIPT_SIZE",  "RAW_SMALL_CAP_SIZE",   "RAW_UNDERLINE_POSITION",
    "RAW_UNDERLINE_THICKNESS", "RAW_STRIKEOUT_ASCENT", "RAW_STRIKEOUT_DESCENT", "RAW_CAP_HEIGHT",
    "RAW_X_HEIGHT",
};

Atom InternName(const char* name) { return InternAtomByName(name, std::strlen(name), true); }

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Length of the matrix's horizontal row, so a rotated size measures the same as an upright one:
// (12, 0) and (0, 12) both give 12.
double HorizontalSize(const ScalableValues& v) { return std::hypot(v.pixelMatrix[0], v.pixelMatrix[1]); }
double VerticalSize(const ScalableValues& v) { return std::hypot(v.pixelMatrix[2], v.pixelMatrix[3]); }

// dx and dy turn source pixels into requested pixels; sdx and sdy turn them into thousandths of
// the pixel size, for the raw values. rescale is the extra horizontal stretch that a requested
// width asks for, 1 when there is none.
struct ScaleFactors {
  double dx, dy, sdx, sdy, rescale;
};

// False when the source cannot serve the request's width.
bool ComputeScaleFactors(const ScalableValues& s, const ScalableValues& r, ScaleFactors* f) {
  double hs = HorizontalSize(s), hr = HorizontalSize(r), vs = VerticalSize(s), vr = VerticalSize(r);
  f->dx = hs < 1e-20 ? 0 : hr / hs;
  f->sdx = hs < 1e-20 ? 0 : 1000 / hs;
  f->dy = vs < 1e-20 ? 0 : vr / vs;
  f->sdy = vs < 1e-20 ? 0 : 1000 / vs;
  f->rescale = 1;
  if (s.width > 0 && r.width > 0 && std::fabs(f->dx) > 1e-20) {
    bool matrix = (r.supplied & PixelSizeMask) == PixelSizeArray || (r.supplied & PointSizeMask) == PointSizeArray;
    // An explicit matrix fixes the shape, so the width can only confirm it, to within 10 units.
    // Otherwise the width wins: going from 12 pixels and width 70 to 24 pixels and width 150, dx
    // starts at 2, rescale becomes (150 / 70) / 2, about 1.07, and dx ends at about 2.14.
    if (matrix) {
      if (std::fabs(r.width - f->dx * s.width) >= 10) return false;
    } else {
      f->rescale = (static_cast<double>(r.width) / s.width) / f->dx;
      f->dx = static_cast<double>(r.width) / s.width;
    }
  }
  return true;
}

struct ScaleMatrix {
  double m[4];
  double inv[4];
  double xmult, ymult;
};

// Takes only the directions from the requested matrix, and the lengths from dx and dy. A matrix of
// (24, 0, 0, 24) with factors of 2 gives m = (2, 0, 0, 2) and inv = (0.5, 0, 0, 0.5). Fails when
// an axis has no length or the two are parallel, because there is then no inverse to sample with.
bool ComputeScaleMatrix(const ScalableValues& v, double dx, double dy, ScaleMatrix* out) {
  double hs = HorizontalSize(v), vs = VerticalSize(v);
  if (hs < 1e-20 || vs < 1e-20) return false;
  double dxp = dx / hs, dyp = dy / vs;
  out->m[0] = v.pixelMatrix[0] * dxp;
  out->m[1] = v.pixelMatrix[1] * dxp;
  out->m[2] = v.pixelMatrix[2] * dyp;
  out->m[3] = v.pixelMatrix[3] * dyp;
  out->xmult = out->m[0];
  out->ymult = out->m[3];
  double det = out->m[0] * out->m[3] - out->m[1] * out->m[2];
  if (std::fabs(det) < 1e-20) return false;
  out->inv[0] = out->m[3] / det;
  out->inv[1] = -out->m[1] / det;
  out->inv[2] = -out->m[2] / det;
  out->inv[3] = out->m[0] / det;
  return true;
}

// Vertical fit weighs ten times the horizontal. An exact size scores 160 + 16 = 176, a doubling 40
// + 4 = 44, a factor of 1.5 gets 20 + 2 = 22 and a halving 10 + 1 = 11.
int ScoreOf(double dx, double dy) {
  double sy = dy < 1 ? static_cast<int>(20 * dy) : dy == 1 ? 160 : dy == 2 ? 40 : static_cast<int>(30 / dy);
  double sx = dx < 1 ? 2 * dx : dx == 1 ? 16 : dx == 2 ? 4 : 3 / dx;
  return ClampToInt32(sy + sx);
}

}  // namespace

int32_t RoundHalfAway(double x) { return ClampToInt32(x >= 0 ? x + 0.5 : x - 0.5); }

// A nearly exact instance is preferred, then the best-scoring one; a font found under the
// requested name replaces either unless its factors are exactly 1. The values in r may be changed
// on the way out, and the caller must go on with the changed ones. Returns null when nothing fits.
FontEntry* BitmapFindScaleSource(FontPathElement* e, FontEntry* z, ScalableValues* r, ScalableValues* best,
                                 double* dxOut, double* dyOut, double* sdxOut, double* sdyOut,
                                 FontPathElement** sourceOut) {
  char zero[MaxFontNameLength];
  // Other directories are searched with the zeroed form of the name, so that one key finds the
  // font whatever its size. A name that does not parse is used as it stands.
  std::snprintf(zero, sizeof zero, "%s", z->name);
  ScalableValues scratch;
  if (!ParseXlfdName(zero, &scratch, XlfdReplaceWithZeros)) std::snprintf(zero, sizeof zero, "%s", z->name);
  char requested[MaxFontNameLength];
  bool haveRequested = r->requestedName != nullptr;
  if (haveRequested) std::snprintf(requested, sizeof requested, "%s", r->requestedName);
  // Shared by the whole search, so aliases that point at each other stop being followed after 20
  // steps instead of restarting the loop for ever.
  int aliasBudget = 20;

  FontEntry* direct = nullptr;
  FontPathElement* directFpe = nullptr;
  int bestScore = -1, bestClose = -1;
  FontEntry* scaled = nullptr;
  FontPathElement* scaledFpe = nullptr;
  ScalableValues scaledValues{};
  ScaleFactors scaledF{};
  FontEntry* unscaled = nullptr;
  FontPathElement* unscaledFpe = nullptr;
  ScalableValues unscaledValues{};
  ScaleFactors unscaledF{};

  for (int i = 0; i < gBitmapSourceCount; ++i) {
    FontPathElement* src = gBitmapSources[i];
    auto* dir = static_cast<FontDirectory*>(src->privateData);
    if (!dir) continue;
    if (!direct && haveRequested) {
      FontEntry* f = FindNameInTable(&dir->nonScalable, requested);
      if (f && f->type == FontEntryBitmap && f->renderer && f->renderer->openScaled && f->renderer->readScaledInfo) {
        direct = f;
        directFpe = src;
      } else if (f && f->type == FontEntryAlias && aliasBudget > 0) {
        --aliasBudget;
        std::snprintf(requested, sizeof requested, "%s", f->aliasTarget);
        // Sources already scored are scored again, which changes nothing: an instance cannot beat
        // its own score and factors.
        i = -1;  // look again from the first source
        continue;
      }
    }
    FontEntry* s = src == e ? z : FindNameInTable(&dir->scalable, zero);
    if (!s || s->type != FontEntryScalable || !s->extra) continue;
    for (int32_t k = 0; k < s->extra->numScaled; ++k) {
      ScaledInstance& inst = s->extra->scaled[k];
      if (!inst.bitmap) continue;
      ScaleFactors f;
      if (!ComputeScaleFactors(inst.values, *r, &f)) continue;
      int score = ScoreOf(f.dx, f.dy);
      // On equal scores the smaller factor wins, which means the larger source: factors of 3 and
      // 2.8 both score 11, and 2.8 is taken.
      if (score > bestScore || (score == bestScore && f.dy < scaledF.dy) ||
          (score == bestScore && f.dy == scaledF.dy && f.dx < scaledF.dx)) {
        bestScore = score;
        scaled = inst.bitmap;
        scaledFpe = src;
        scaledValues = inst.values;
        scaledF = f;
      }
      const double* S = inst.values.pixelMatrix;
      const double* R = r->pixelMatrix;
      if (std::fabs(f.dx) > 1e-20 && std::fabs(f.dy) > 1e-20 && std::fabs(f.rescale * R[0] - S[0]) < 1 &&
          std::fabs(f.rescale * R[1] - S[1]) < 1e-20 && std::fabs(R[2] - S[2]) < 1e-20 && std::fabs(R[3] - S[3]) < 1) {
        // Closeness peaks at 80 + 8 = 88 for an exact match. A 12-pixel source for a 12.5-pixel
        // request gets 76.8 + 7.68, so 84.
        double q = R[3] / S[3];
        double close = q < 1 ? 80 * q : 80 / q;
        double p = f.rescale * R[0] / S[0];
        close += p < 1 ? 8 * p : 8 / p;
        int c = ClampToInt32(close);
        if (c > bestClose) {
          bestClose = c;
          unscaled = inst.bitmap;
          unscaledFpe = src;
          unscaledValues = inst.values;
          unscaledF = f;
          // The glyphs keep the source size but stand for the requested one, so the raw factors
          // must refer to the latter: (1000 / 12) / (12.5 / 12) is 80, the same as 1000 / 12.5.
          unscaledF.sdx = f.sdx / f.dx;
          unscaledF.sdy = f.sdy / f.dy;
        }
      }
    }
  }

  FontEntry* result = nullptr;
  FontPathElement* resultFpe = nullptr;
  ScaleFactors rf{};
  if (unscaled) {
    result = unscaled;
    resultFpe = unscaledFpe;
    *best = unscaledValues;
    rf = unscaledF;
    rf.dx = rf.dy = 1;
  } else if (scaled) {
    result = scaled;
    resultFpe = scaledFpe;
    *best = scaledValues;
    rf = scaledF;
  }
  // The font found under the requested name is considered only when no candidate serves at factor
  // 1. Its size values are read from its own name.
  if (direct && (!result || rf.dx != 1 || rf.dy != 1)) {
    char work[MaxFontNameLength];
    std::snprintf(work, sizeof work, "%s", direct->name);
    ScalableValues dv;
    ScaleFactors df;
    if (ParseXlfdName(work, &dv, XlfdParseOnly) && ComputeScaleFactors(dv, *r, &df)) {
      result = direct;
      resultFpe = directFpe;
      *best = dv;
      rf = df;
    } else {
      result = nullptr;
    }
  }
  if (!result) return nullptr;
  // The horizontal matrix row takes the stretch too. The point size is no longer marked as
  // supplied, since it would contradict the new matrix, and the values are completed again.
  if (rf.rescale != 1) {
    r->supplied &= ~PointSizeMask;
    r->pixelMatrix[0] *= rf.rescale;
    r->pixelMatrix[1] *= rf.rescale;
    CompleteScalableValues(r, best);
  }
  *dxOut = rf.dx;
  *dyOut = rf.dy;
  *sdxOut = rf.sdx;
  *sdyOut = rf.sdy;
  *sourceOut = resultFpe;
  return result;
}

// Serves as the font's unload hook and as cleanup after a failed pixel step, so the font may still
// be without bitmaps.
void ScaledFontUnload(FontRecord* font) {
  BitmapFontFreeParts(font);
  XallocFree(font);
}

// The result can answer metric queries, but its glyphs have no bits yet. The measured average
// width is written into v. On failure, such as an empty character subset or a matrix without
// inverse, it frees its own work and returns null; src stays with the caller.
FontRecord* ScaleFontMetrics(FontRecord* src, double dx, double dy, double sdx, double sdy, ScalableValues* v,
                             double* xmult, double* ymult, int32_t* averageWidth) {
  auto* sp = static_cast<BitmapFontPrivate*>(src->readerPrivate);
  if (!sp || !sp->encoding) return nullptr;
  auto* font = static_cast<FontRecord*>(XallocZeroed(1, sizeof(FontRecord)));
  if (!font) return nullptr;
  font->maxPrivate = -1;
  font->bit = src->bit;
  font->byte = src->byte;
  font->glyph = src->glyph;
  font->scan = src->scan;
  font->lookupGlyphs = BitmapFontGetGlyphs;
  font->lookupMetrics = BitmapFontGetMetrics;
  font->unloadFont = ScaledFontUnload;
  GlyphStrips* strips = NewGlyphStrips(font, GlyphStripsBitmap);
  if (!strips) {
    XallocFree(font);
    return nullptr;
  }
  FontInfo& info = font->info;
  info = src->info;
  // The struct copy brought the source's property pointers along. Left in place, they would be
  // freed with this font while the source still uses them.
  info.props = nullptr;
  info.isStringProp = nullptr;
  info.nprops = 0;
  const FontInfo& si = src->info;

  if (v->rangeCount > 0) {
    info.flags &= ~FontInfoAllExist;
    int minCol = 255, maxCol = 0, minRow = 255, maxRow = 0;
    for (int32_t i = 0; i < v->rangeCount; ++i) {
      const FontCharRange& rg = v->ranges[i];
      // A range over several rows runs on from the end of one row into the next, so it needs the
      // full column span. The loop gathers one box around the ranges; inRanges later drops the
      // cells of that box that lie between them.
      if (rg.minRow != rg.maxRow) {
        minCol = si.firstCol < minCol ? si.firstCol : minCol;
        maxCol = si.lastCol > maxCol ? si.lastCol : maxCol;
      } else {
        minCol = rg.minCol < minCol ? rg.minCol : minCol;
        maxCol = rg.maxCol > maxCol ? rg.maxCol : maxCol;
      }
      minRow = rg.minRow < minRow ? rg.minRow : minRow;
      maxRow = rg.maxRow > maxRow ? rg.maxRow : maxRow;
    }
    if (minCol < si.firstCol) minCol = si.firstCol;
    if (maxCol > si.lastCol) maxCol = si.lastCol;
    if (minRow < si.firstRow) minRow = si.firstRow;
    if (maxRow > si.lastRow) maxRow = si.lastRow;
    if (minCol > maxCol || minRow > maxRow) {
      BitmapFontFreeParts(font);
      XallocFree(font);
      return nullptr;
    }
    info.firstCol = static_cast<uint16_t>(minCol);
    info.lastCol = static_cast<uint16_t>(maxCol);
    info.firstRow = static_cast<uint16_t>(minRow);
    info.lastRow = static_cast<uint16_t>(maxRow);
  }
  const int cols = info.lastCol - info.firstCol + 1, rows = info.lastRow - info.firstRow + 1;
  const int scols = si.lastCol - si.firstCol + 1;
  const size_t cells = static_cast<size_t>(cols) * rows;
  // Both arrays have one slot per cell, and encoding[i] is either null or points to metrics[i].
  // BitmapMakeScaledFont relies on this pairing. numGlyphs therefore counts cells, not glyphs that
  // exist.
  auto* priv = static_cast<BitmapFontPrivate*>(XallocZeroed(1, sizeof(BitmapFontPrivate)));
  if (priv) {
    priv->metrics = static_cast<CharInfo*>(FontAllocZeroed(cells, sizeof(CharInfo)));
    priv->encoding = static_cast<CharInfo**>(FontAllocZeroed(cells, sizeof(CharInfo*)));
  }
  // Attached before the checks, so that BitmapFontFreeParts can release whichever array was
  // allocated.
  font->readerPrivate = priv;
  ScaleMatrix sm;
  if (!priv || !priv->metrics || !priv->encoding || !ComputeScaleMatrix(*v, dx, dy, &sm)) {
    BitmapFontFreeParts(font);
    XallocFree(font);
    return nullptr;
  }
  priv->version = sp->version;
  priv->numTables = sp->numTables;
  priv->numGlyphs = static_cast<int32_t>(cells);
  if (dx != dy)
    info.flags |= FontInfoAnamorphic;
  else
    info.flags &= ~FontInfoAnamorphic;
  info.flags |= FontInfoCachable;
  info.fontAscent = Clamp16(static_cast<int64_t>(si.fontAscent * sm.ymult));
  info.fontDescent = Clamp16(static_cast<int64_t>(si.fontDescent * sm.ymult));

  auto inRanges = [&](int row, int col) {
    if (v->rangeCount <= 0) return true;
    // Ranges are compared as whole 16-bit codes: for rows 1 to 2 and columns 0x20 to 0x7F, 0x0180
    // is inside, because it lies between 0x0120 and 0x027F.
    uint32_t code = static_cast<uint32_t>(row) << 8 | static_cast<uint32_t>(col);
    for (int32_t i = 0; i < v->rangeCount; ++i) {
      uint32_t a = static_cast<uint32_t>(v->ranges[i].minRow) << 8 | v->ranges[i].minCol;
      uint32_t b = static_cast<uint32_t>(v->ranges[i].maxRow) << 8 | v->ranges[i].maxCol;
      if (code >= a && code <= b) return true;
    }
    return false;
  };
  const double* m = sm.m;
  int64_t n = 0, sumAttr = 0, sumSrcWidth = 0;
  bool first = true, equalWidths = true;
  CharMetrics minb{}, maxb{};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int row = info.firstRow + r, col = info.firstCol + c;
      size_t cell = static_cast<size_t>(r) * cols + c;
      if (!inRanges(row, col)) continue;
      // With a subset the two grids start at different characters, so the source cell is found
      // from the absolute row and column. The clipping above keeps the index inside the source
      // table.
      CharInfo* g = sp->encoding[static_cast<size_t>(row - si.firstRow) * scols + (col - si.firstCol)];
      if (!g) continue;
      const CharMetrics& o = g->metrics;
      // Five zero metrics count as an absent glyph: the slot stays null and lookups fall back to
      // the default.
      if (!o.leftSideBearing && !o.rightSideBearing && !o.characterWidth && !o.ascent && !o.descent) continue;
      // The corners of the glyph box, with y pointing up, so the bottom edge is -descent. Under a
      // slant or rotation the outermost corner depends on the matrix, so all four are moved and
      // enclosed.
      double xs[4] = {static_cast<double>(o.leftSideBearing), static_cast<double>(o.leftSideBearing),
                      static_cast<double>(o.rightSideBearing), static_cast<double>(o.rightSideBearing)};
      double ys[4] = {static_cast<double>(-o.descent), static_cast<double>(o.ascent), static_cast<double>(-o.descent),
                      static_cast<double>(o.ascent)};
      double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
      for (int k = 0; k < 4; ++k) {
        double x = m[0] * xs[k] + m[2] * ys[k];
        double y = m[1] * xs[k] + m[3] * ys[k];
        minX = x < minX ? x : minX;
        maxX = x > maxX ? x : maxX;
        minY = y < minY ? y : minY;
        maxY = y > maxY ? y : maxY;
      }
      CharMetrics nm;
      // Left and bottom edges round outward, right and top to the nearest pixel. At 1.5, a left
      // bearing of 1 becomes floor(1.5) = 1 and an ascent of 9 becomes floor(13.5 + 0.5) = 14.
      nm.leftSideBearing = Clamp16(static_cast<int64_t>(std::floor(minX)));
      nm.rightSideBearing = Clamp16(static_cast<int64_t>(std::floor(maxX + 0.5)));
      nm.descent = Clamp16(static_cast<int64_t>(std::ceil(-minY)));
      nm.ascent = Clamp16(static_cast<int64_t>(std::floor(maxY + 0.5)));
      nm.characterWidth = Clamp16(RoundHalfAway(o.characterWidth * sm.xmult));
      // Holds the width in thousandths of the pixel size: 6 in a 12-pixel source gives 500. A
      // negative width keeps its 16-bit pattern and is read back as signed below.
      nm.attributes = static_cast<uint16_t>(Clamp16(RoundHalfAway(o.characterWidth * sdx)));
      if (nm.characterWidth == 0) {
        // A zero-width glyph (an accent) keeps a visible one-pixel box.
        if (nm.rightSideBearing == nm.leftSideBearing) nm.rightSideBearing = Clamp16(nm.rightSideBearing + 1);
        if (nm.ascent == -nm.descent) nm.ascent = Clamp16(nm.ascent + 1);
      }
      sumSrcWidth += o.characterWidth;
      priv->metrics[cell].metrics = nm;
      priv->encoding[cell] = &priv->metrics[cell];
      int16_t attr = static_cast<int16_t>(nm.attributes);
      sumAttr += attr < 0 ? -attr : attr;
      if (first) {
        minb = maxb = nm;
        first = false;
      } else {
        if (nm.characterWidth != minb.characterWidth || nm.characterWidth != maxb.characterWidth) equalWidths = false;
        auto lo = [](int16_t& a, int16_t b) { a = b < a ? b : a; };
        auto hi = [](int16_t& a, int16_t b) { a = b > a ? b : a; };
        lo(minb.leftSideBearing, nm.leftSideBearing);
        hi(maxb.leftSideBearing, nm.leftSideBearing);
        lo(minb.rightSideBearing, nm.rightSideBearing);
        hi(maxb.rightSideBearing, nm.rightSideBearing);
        lo(minb.characterWidth, nm.characterWidth);
        hi(maxb.characterWidth, nm.characterWidth);
        lo(minb.ascent, nm.ascent);
        hi(maxb.ascent, nm.ascent);
        lo(minb.descent, nm.descent);
        hi(maxb.descent, nm.descent);
        if (nm.attributes < minb.attributes) minb.attributes = nm.attributes;
        if (nm.attributes > maxb.attributes) maxb.attributes = nm.attributes;
      }
      ++n;
    }
  info.minbounds = info.inkMinbounds = minb;
  info.maxbounds = info.inkMaxbounds = maxb;
  if (n) {
    // The average is in tenths, rounded: raw widths 500, 500 and 600 give (16000 + 1) / 3 = 5333,
    // and at 24 pixels 5333 * 24 / 1000 makes a width of 128, or 12.8 pixels. Equal widths skip
    // this detour, so a 14-pixel cell gives exactly 140. The sum took magnitudes, so the sign
    // comes from the source widths.
    int64_t avg = (sumAttr * 10 + n / 2) / n;
    if (sumSrcWidth < 0) avg = -avg;
    *averageWidth = static_cast<int32_t>(avg);
    v->width = equalWidths ? minb.characterWidth * 10 : RoundHalfAway(avg * v->pixelMatrix[0] / 1000);
  } else {
    *averageWidth = 0;
    v->width = 0;
  }
  ComputeFontInfoFlags(&info);
  // The high byte is the row and the low byte the column. A default character outside the subset's
  // box leaves the font without a default glyph.
  int dr = info.defaultCh >> 8, dc = info.defaultCh & 0xFF;
  priv->defaultGlyph = (dr >= info.firstRow && dr <= info.lastRow && dc >= info.firstCol && dc <= info.lastCol)
                           ? priv->encoding[static_cast<size_t>(dr - info.firstRow) * cols + (dc - info.firstCol)]
                           : nullptr;
  strips->glyphs = priv->encoding;
  strips->defaultGlyph = priv->defaultGlyph;
  *xmult = sm.xmult;
  *ymult = sm.ymult;
  return font;
}

// Walks the target pixels and fetches each from the source through the inverse, so enlarging
// leaves no holes. A reduction first smooths the source to gray and then decides each pixel at a
// threshold of 128; other scales sample the bits directly. The target must be zeroed beforehand,
// because bits are only ever set.
void ScaleGlyphBitmap(FontRecord* font, const CharInfo* o, CharInfo* nglyph, const double* inv, double dx,
                      double dy) {
  const int w = o->metrics.rightSideBearing - o->metrics.leftSideBearing;
  const int h = o->metrics.ascent + o->metrics.descent;
  const int nw = nglyph->metrics.rightSideBearing - nglyph->metrics.leftSideBearing;
  const int nh = nglyph->metrics.ascent + nglyph->metrics.descent;
  if (w <= 0 || h <= 0 || nw <= 0 || nh <= 0 || !o->bits || !nglyph->bits) return;
  const int pad = font->glyph ? font->glyph : 2;
  const int64_t srow = GlyphRowBytes(w, pad), drow = GlyphRowBytes(nw, pad);
  const bool msbFirst = font->bit != 0;
  auto mask = [msbFirst](int x) { return static_cast<uint8_t>(msbFirst ? 0x80 >> (x & 7) : 1 << (x & 7)); };
  auto srcBit = [&](int x, int y) { return (o->bits[y * srow + (x >> 3)] & mask(x)) != 0; };

  int bx = 0, by = 0;
  uint8_t* gray = nullptr;
  int* err = nullptr;
  // Only a shrinking axis needs smoothing. A factor of 0.4 gives a box of ceil(2.5) = 3 source
  // pixels; an enlarged axis gets 1 and is left unfiltered.
  if (dx > 0 && dy > 0 && (dx < 1 || dy < 1)) {
    // Boxes of at least one pixel: a thin glyph must not filter away.
    bx = static_cast<int>(std::ceil(1 / dx));
    by = static_cast<int>(std::ceil(1 / dy));
    if (bx > w / 2) bx = w / 2;
    if (by > h / 2) by = h / 2;
    if (bx < 1) bx = 1;
    if (by < 1) by = 1;
    if (bx > 1 || by > 1) {
      // The error rows have a spare cell at each end, so writes at c and c + 2 stay in bounds at
      // both edges. When memory is short, the glyph is sampled directly instead of failing.
      gray = static_cast<uint8_t*>(XallocZeroed(static_cast<size_t>(w + 1) * (h + 1), 1));
      err = static_cast<int*>(XallocZeroed(2 * static_cast<size_t>(nw + 2), sizeof(int)));
      if (!gray || !err) {
        XallocFree(gray);
        XallocFree(err);
        gray = nullptr;
        err = nullptr;
      }
    }
  }
  if (gray) {
    const int stride = w + 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) gray[y * stride + x] = srcBit(x, y) ? 255 : 0;
    // A copy of one row or column, since averages must come from the old values and not from ones
    // already replaced. It serves both passes, hence the longer side.
    int* line = static_cast<int*>(XallocZeroed(static_cast<size_t>(w > h ? w : h) + 1, sizeof(int)));
    if (line) {
      auto filter = [&](int count, int box, auto get, auto set) {
        // An even box reaches one pixel further right than left: 4 gives right 2 and left 1. At
        // the edges the sum is divided by the pixels actually counted, so ink at the border does
        // not fade.
        int right = box / 2, left = box - right - 1;
        for (int i = 0; i < count; ++i) line[i] = get(i);
        for (int i = 0; i < count; ++i) {
          int lo = i - left < 0 ? 0 : i - left, hi = i + right >= count ? count - 1 : i + right;
          int sum = 0;
          for (int k = lo; k <= hi; ++k) sum += line[k];
          set(i, sum / (hi - lo + 1));
        }
      };
      if (bx > 1)
        for (int y = 0; y < h; ++y)
          filter(w, bx, [&](int x) { return static_cast<int>(gray[y * stride + x]); },
                 [&](int x, int g) { gray[y * stride + x] = static_cast<uint8_t>(g); });
      if (by > 1)
        for (int x = 0; x < w; ++x)
          filter(h, by, [&](int y) { return static_cast<int>(gray[y * stride + x]); },
                 [&](int y, int g) { gray[y * stride + x] = static_cast<uint8_t>(g); });
      XallocFree(line);
    }
    // Averaging thins a lone pixel over its box, and this brings it back. In a 2 x 2 box 255
    // becomes 127 and then 63; the weight is 768, and 63 * 768 / 256 = 189 is above the threshold.
    const int weight = bx * by * 192;
    for (int i = 0; i < stride * (h + 1); ++i) {
      int g = gray[i] * weight / 256;
      gray[i] = static_cast<uint8_t>(g > 255 ? 255 : g);
    }
  }

  // Source positions carry 16 fraction bits, so a step along the row is one addition. Bitmap rows
  // count downwards while y points up, hence the minus sign.
  const int64_t deltaX = static_cast<int64_t>(inv[0] * 65536);
  const int64_t deltaY = static_cast<int64_t>(-inv[1] * 65536);
  int* thisErr = err;
  int* nextErr = err ? err + nw + 2 : nullptr;
  for (int r = 0; r < nh; ++r) {
    // Samples at pixel centres. At double size with left bearing 0, the first three columns map to
    // source x 0.25, 0.75 and 1.25, so each source column is used twice.
    double px = nglyph->metrics.leftSideBearing + 0.5;
    double py = nglyph->metrics.ascent - r - 0.5;
    int64_t x = static_cast<int64_t>((inv[0] * px + inv[2] * py - o->metrics.leftSideBearing) * 65536);
    int64_t y = static_cast<int64_t>((o->metrics.ascent - (inv[1] * px + inv[3] * py)) * 65536);
    uint8_t* out = nglyph->bits + r * drow;
    for (int c = 0; c < nw; ++c, x += deltaX, y += deltaY) {
      // The shift rounds down for negative values too, so a point just left of the glyph gives -1
      // and counts as outside; a division would give 0.
      int64_t sx = x >> 16, sy = y >> 16;
      bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
      bool set;
      if (!gray) {
        set = inside && srcBit(static_cast<int>(sx), static_cast<int>(sy));
      } else {
        int v = (inside ? gray[sy * (w + 1) + sx] : 0) + thisErr[c + 1] / 16;
        v = v < 0 ? 0 : v > 255 ? 255 : v;
        int e;
        if (v >= 128) {
          set = true;
          e = v - 255;
        } else {
          set = false;
          e = -v;
        }
        thisErr[c + 2] += 7 * e;
        nextErr[c] += 3 * e;
        nextErr[c + 1] += 5 * e;
        // Assigned, not added: this column is the first to reach that cell, and the store wipes
        // what an earlier row left there. Cells 0 and 1 get no such store and are cleared after
        // the swap.
        nextErr[c + 2] = e;
      }
      if (set) out[c >> 3] |= mask(c);
    }
    if (gray) {
      nextErr[1] += nextErr[0];
      if (nw >= 2) nextErr[nw - 1] += thisErr[nw + 1];
      nextErr[nw] += nextErr[nw + 1];
      nextErr[nw + 1] = 0;
      int* t = thisErr;
      thisErr = nextErr;
      nextErr = t;
      nextErr[0] = nextErr[1] = 0;
    }
  }
  XallocFree(gray);
  XallocFree(err);
}

// Takes over font: on failure it is unloaded and null comes back, so the caller must not free it
// again. dx, dy and v must be those given to ScaleFontMetrics, or the inverse would not fit the
// boxes made there.
FontRecord* BitmapMakeScaledFont(FontRecord* font, FontRecord* src, double dx, double dy, ScalableValues* v) {
  ScaleMatrix sm;
  auto* priv = static_cast<BitmapFontPrivate*>(font->readerPrivate);
  auto* sp = static_cast<BitmapFontPrivate*>(src->readerPrivate);
  if (!priv || !sp || !ComputeScaleMatrix(*v, dx, dy, &sm)) {
    ScaledFontUnload(font);
    return nullptr;
  }
  const int pad = font->glyph ? font->glyph : 2;
  // This pass adds up the bytes. The second one skips empty boxes by the same test, so the offsets
  // it hands out fit the block exactly.
  int64_t total = 0;
  for (int32_t i = 0; i < priv->numGlyphs; ++i) {
    if (!priv->encoding[i]) continue;
    const CharMetrics& m = priv->metrics[i].metrics;
    int64_t w = static_cast<int64_t>(m.rightSideBearing) - m.leftSideBearing;
    int64_t h = static_cast<int64_t>(m.ascent) + m.descent;
    if (w > 0 && h > 0) total += GlyphRowBytes(w, pad) * h;
  }
  if (total > kMaxScaledGlyphBytes) {
    LogPrintf("BitmapMakeScaledFont: %lld bytes of glyphs refused", static_cast<long long>(total));
    ScaledFontUnload(font);
    return nullptr;
  }
  // Blank glyphs alone still ask for one byte, so a null result can only mean failure.
  priv->bitmaps = static_cast<uint8_t*>(XallocZeroed(static_cast<size_t>(total ? total : 1), 1));
  if (!priv->bitmaps) {
    ScaledFontUnload(font);
    return nullptr;
  }
  const FontInfo& info = font->info;
  const FontInfo& si = src->info;
  const int cols = info.lastCol - info.firstCol + 1;
  const int scols = si.lastCol - si.firstCol + 1;
  int64_t at = 0;
  for (int32_t i = 0; i < priv->numGlyphs; ++i) {
    CharInfo* g = priv->encoding[i];
    if (!g) continue;
    int64_t w = static_cast<int64_t>(g->metrics.rightSideBearing) - g->metrics.leftSideBearing;
    int64_t h = static_cast<int64_t>(g->metrics.ascent) + g->metrics.descent;
    if (w <= 0 || h <= 0) continue;
    g->bits = priv->bitmaps + at;
    at += GlyphRowBytes(w, pad) * h;
    // Turns the cell index back into a character: with 26 columns from 0x41, cell 27 is column
    // 0x42 of the second row.
    int row = info.firstRow + i / cols, col = info.firstCol + i % cols;
    const CharInfo* o = sp->encoding[static_cast<size_t>(row - si.firstRow) * scols + (col - si.firstCol)];
    if (o) ScaleGlyphBitmap(font, o, g, sm.inv, dx, dy);
  }
  return font;
}

// Returns the number of properties, and the caller owns both arrays. A failed allocation returns 1
// with null arrays, a pair that success never produces.
int ComputeScaledProperties(const FontInfo* si, const char* name, const ScalableValues* v, double dx, double dy,
                            double sdx, double sdy, int32_t averageWidth, FontProp** propsOut, uint8_t** flagsOut) {
  auto* props = static_cast<FontProp*>(XallocZeroed(kMaxScaledProps, sizeof(FontProp)));
  auto* flags = static_cast<uint8_t*>(XallocZeroed(kMaxScaledProps, 1));
  if (!props || !flags) {
    XallocFree(props);
    XallocFree(flags);
    *propsOut = nullptr;
    *flagsOut = nullptr;
    return 1;
  }
  // The name's fourteen fields in turn.
  const char* fields[14] = {};
  size_t lengths[14] = {};
  const char* p = name;
  if (*p == '-') ++p;
  // In a name with too few fields p stays at the end of the string, so the rest come out empty.
  // The last field takes what remains, dashes included.
  for (int f = 0; f < 14; ++f) {
    const char* e = f < 13 ? std::strchr(p, '-') : nullptr;
    fields[f] = p;
    lengths[f] = e ? static_cast<size_t>(e - p) : std::strlen(p);
    p = e ? e + 1 : p + lengths[f];
  }
  int n = 0;
  int field = 0;
  for (const ScaledProperty& sp : kNameProperties) {
    FontProp& pr = props[n];
    pr.name = InternName(sp.name);
    switch (sp.kind) {
      case kAtom:
      case kAtomCut: {
        size_t len = lengths[field];
        // A bracketed character subset is not part of the encoding's name: "1[65_90]" is stored as
        // "1". The FONT property keeps the whole name.
        if (sp.kind == kAtomCut)
          if (const void* br = std::memchr(fields[field], '[', len))
            len = static_cast<size_t>(static_cast<const char*>(br) - fields[field]);
        pr.value = static_cast<int32_t>(InternAtomByName(fields[field], len, true));
        flags[n] = 1;
        break;
      }
      case kPixelSize: pr.value = RoundHalfAway(v->pixelMatrix[3]); break;
      case kPointSize: pr.value = RoundHalfAway(v->pointMatrix[3] * 10); break;
      case kResolutionX: pr.value = v->x; break;
      case kResolutionY: pr.value = v->y; break;
      case kAverageWidth: pr.value = v->width; break;
      case kFontName:
        pr.value = static_cast<int32_t>(InternName(name));
        flags[n] = 1;
        break;
      case kRawAscent: pr.value = ClampToInt32(sdy * si->fontAscent); break;
      case kRawDescent: pr.value = ClampToInt32(sdy * si->fontDescent); break;
      case kRawPixelSize: pr.value = 1000; break;
      // A resolution of 100 gives 722.7 + 0.5, so 723. Without a resolution the value is 0 instead
      // of a division by zero.
      case kRawPointSize: pr.value = v->y > 0 ? ClampToInt32(72270.0 / v->y + 0.5) : 0; break;
      case kRawAverageWidth: pr.value = averageWidth; break;
      default: break;
    }
    if (field < 14 && sp.kind <= kAverageWidth) ++field;
    ++n;
  }
  // The scalable properties of the source, scaled, with their raw forms.
  for (int32_t i = 0; i < si->nprops && n < kMaxScaledProps; ++i) {
    const char* pname = AtomName(si->props[i].name);
    if (!pname) continue;
    // A source that has each listed property once needs at most 20 + 28 + 21 = 69 of the 70 slots;
    // the checks on n cover repeated ones. Properties missing from the table are dropped.
    for (int k = 0; k < 28; ++k) {
      if (std::strcmp(pname, kScalableProperties[k].name) != 0) continue;
      PropKind kind = kScalableProperties[k].kind;
      bool isString = si->isStringProp && si->isStringProp[i];
      // A string value is an atom, and scaling it would name some other string, so it is copied
      // even where the table says to scale.
      if (kind == kUnscaled || isString) {
        props[n] = si->props[i];
        flags[n++] = isString ? 1 : 0;
        break;
      }
      // Doubling a 10-pixel source turns a CAP_HEIGHT of 7 into 14, and its raw form is 7 * 100 =
      // 700.
      double s = kind == kScaledX ? dx : dy, raw = kind == kScaledX ? sdx : sdy;
      props[n].name = si->props[i].name;
      props[n].value = RoundHalfAway(s * si->props[i].value);
      flags[n++] = 0;
      if (k < 21 && n < kMaxScaledProps) {
        props[n].name = InternName(kRawProperties[k]);
        props[n].value = RoundHalfAway(raw * si->props[i].value);
        flags[n++] = 0;
      }
      break;
    }
  }
  *propsOut = props;
  *flagsOut = flags;
  return n;
}

// A character subset none of whose ranges meets the font's characters
// leaves nothing to open.
static bool SubsetMissesFont(const FontRecord* src, const ScalableValues* v) {
  if (v->rangeCount <= 0) return false;
  const FontInfo& si = src->info;
  // Each range is tested by itself, because a box around them is not enough: with font columns
  // 0x40 to 0x7F, ranges 0x20 to 0x2F and 0x90 to 0x9F both miss, yet their common box covers the
  // font.
  for (int32_t i = 0; i < v->rangeCount; ++i) {
    const FontCharRange& r = v->ranges[i];
    int minRow = r.minRow > si.firstRow ? r.minRow : si.firstRow;
    int maxRow = r.maxRow < si.lastRow ? r.maxRow : si.lastRow;
    if (minRow > maxRow) continue;
    if (r.minRow != r.maxRow) return false;  // spans rows: every column of them
    int minCol = r.minCol > si.firstCol ? r.minCol : si.firstCol;
    int maxCol = r.maxCol < si.lastCol ? r.maxCol : si.lastCol;
    if (minCol <= maxCol) return false;
  }
  return true;
}

namespace {

// A size scaled from the best bitmap source. With `metricsOnly` only its
// information and metrics are made, no glyph is scaled, and a source that
// is not open is read without its bitmaps: what listing needs, for a
// fraction of the work (a CJK font's bitmaps are megabytes).
int ScaleFromSource(FontPathElement* fpe, FontRecord** out, FontEntry* entry, ScalableValues* values,
                    uint32_t format, uint32_t formatMask, bool metricsOnly) {
  if (VerticalSize(*values) < 1 || HorizontalSize(*values) < 1) return FontBadName;
  ScalableValues best{};
  double dx, dy, sdx, sdy;
  FontPathElement* sourceFpe = nullptr;
  FontEntry* source = BitmapFindScaleSource(fpe, entry, values, &best, &dx, &dy, &sdx, &sdy, &sourceFpe);
  if (!source) return FontBadName;
  // The source may be open already, be read here for its metrics only, or be opened here through
  // its directory. The loaded flag marks the second case, which has its own way of release.
  FontRecord* src = source->font;
  bool loaded = false;  // a metrics-only source of our own, freed here
  if (!src && metricsOnly) {
    if (LoadBitmapEntryMetrics(sourceFpe, &src, source) != FontOk) return FontBadName;
    loaded = true;
  } else if (!src) {
    if (OpenBitmapEntry(sourceFpe, &src, 1, source, format, formatMask, nullptr) != FontOk) return FontBadName;
    src->element = sourceFpe;
  }
  // Each exit from here on must call this once, after the last read of src. A source read for
  // metrics is freed outright; one that belongs to the directory is closed only when its reference
  // count is zero.
  auto closeUnused = [&] {
    if (loaded)
      src->unloadFont(src);
    else if (src->refcount == 0)
      FontDirCloseFont(sourceFpe, src);
  };
  if (SubsetMissesFont(src, values)) {
    closeUnused();
    return FontBadName;
  }
  if (values->width == 0) values->width = ClampToInt32(dx * best.width);

  double xmult = 0, ymult = 0;
  int32_t averageWidth = 0;
  FontRecord* font = ScaleFontMetrics(src, dx, dy, sdx, sdy, values, &xmult, &ymult, &averageWidth);
  // On failure the font has already been unloaded, so the exit below has only the source to
  // release.
  if (font && !metricsOnly) font = BitmapMakeScaledFont(font, src, dx, dy, values);
  if (!font) {
    closeUnused();
    return FontNoMemory;
  }
  // Strips need pixels, so listing skips them. If building them fails, the font is still returned,
  // without this hook.
  if (!metricsOnly && BuildGlyphStrips(font) == FontOk) FontGlyphStrips(font)->stripGlyphs = BitmapFontStripGlyphs;

  char name[MaxFontNameLength];
  // The name is written after scaling because ScaleFontMetrics has by then put the measured
  // average width into values.
  std::snprintf(name, sizeof name, "%s", source->name);
  if (!ParseXlfdName(name, values, XlfdWriteValues)) std::snprintf(name, sizeof name, "%s", source->name);
  FontProp* props = nullptr;
  uint8_t* isString = nullptr;
  // Gets the matrix's diagonal terms instead of dx and dy, so the properties scale as the font's
  // ascent and descent did. It still reads the source's properties, so closing the source has to
  // wait.
  int count = ComputeScaledProperties(&src->info, name, values, xmult, ymult, sdx, sdy, averageWidth, &props, &isString);
  closeUnused();
  if (count > 0 && !props) {
    ScaledFontUnload(font);
    return FontNoMemory;
  }
  font->info.props = props;
  font->info.isStringProp = isString;
  font->info.nprops = count;
  *out = font;
  return FontOk;
}

}  // namespace

// The format arguments matter only for opening a source that is not open yet; the scaled font
// takes over that source's bitmap layout.
int PcfRendererOpenScaled(FontPathElement* fpe, FontRecord** out, uint32_t flags, FontEntry* entry,
                          const char* path, ScalableValues* values, uint32_t format, uint32_t formatMask,
                          FontRecord* avoid) {
  return ScaleFromSource(fpe, out, entry, values, format, formatMask, false);
}

// Builds a metrics-only font and keeps just its information, so the listed values come from the
// same calculation as an open. The caller's values are updated in the same way.
int PcfRendererScaledInfo(FontPathElement* fpe, FontInfo* info, FontEntry* entry, const char* name,
                          const char* path, ScalableValues* values) {
  FontRecord* font = nullptr;
  int st = ScaleFromSource(fpe, &font, entry, values, 0, 0, true);
  if (st != FontOk) return st;
  *info = font->info;
  // The properties now belong to the caller's record.
  font->info.props = nullptr;
  font->info.isStringProp = nullptr;
  font->info.nprops = 0;
  // Frees the temporary font with its metrics; the properties survive because their pointers were
  // cleared above.
  font->unloadFont(font);
  return FontOk;
}
