// The font record's own routines: allocation helpers, the status codes as
// X errors, private slots, and the text extents of QueryTextExtents, which
// reach the glyphs only through the record's lookupMetrics.
#include <cstring>

#include "core/font/font.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"

namespace {

// Sets up font records, keeps their growing array of private slots and works out text extents. A
// record is initialized first; values are then stored under indices drawn from one counter that
// serves every font. For extents, the record's own lookup fills an array of metrics pointers, the
// default character stands in for missing glyphs, and the sum goes to the caller's structure.
int gFontPrivateIndex = 0;

// The extents of the glyphs, summed one by one; all-zero glyphs count for
// nothing.
void SumGlyphExtents(const FontRecord* font, CharMetrics* const* metrics, uint32_t count, TextExtents* out) {
  out->drawDirection = FontDrawDirection(font->info);
  out->fontAscent = font->info.fontAscent;
  out->fontDescent = font->info.fontDescent;
  out->overallAscent = out->overallDescent = 0;
  out->overallWidth = out->overallLeft = out->overallRight = 0;
  bool first = true;
  int64_t width = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CharMetrics* m = metrics[i];
    if (!m) continue;
    if (!m->leftSideBearing && !m->rightSideBearing && !m->characterWidth && !m->ascent && !m->descent) continue;
    if (first) {
      // The first glyph sets the bounds outright; starting from zeros would lose a negative ascent
      // or a positive left bearing.
      out->overallAscent = m->ascent;
      out->overallDescent = m->descent;
      out->overallLeft = m->leftSideBearing;
      out->overallRight = m->rightSideBearing;
      width = m->characterWidth;
      first = false;
      continue;
    }
    if (m->ascent > out->overallAscent) out->overallAscent = m->ascent;
    if (m->descent > out->overallDescent) out->overallDescent = m->descent;
    // Bearings count from the pen position: after a first glyph 8 wide, one with bearings -1 and 7
    // spans 7 to 15.
    int64_t left = width + m->leftSideBearing;
    int64_t right = width + m->rightSideBearing;
    if (left < out->overallLeft) out->overallLeft = static_cast<int32_t>(left);
    if (right > out->overallRight) out->overallRight = static_cast<int32_t>(right);
    width += m->characterWidth;
  }
  out->overallWidth = static_cast<int32_t>(width);
}

bool MetricsExist(const CharMetrics* m) {
  return m && (m->ascent || m->descent || m->leftSideBearing || m->rightSideBearing || m->characterWidth);
}

}  // namespace

void* FontAlloc(size_t n) { return Xalloc(n ? n : 1); }

void* FontAllocZeroed(size_t count, size_t size) { return XallocZeroed(count ? count : 1, size ? size : 1); }

char* FontStrndup(const char* s, size_t n) {
  char* p = static_cast<char*>(Xalloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

int FontStatusToXError(int status) {
  switch (status) {
    case FontOk: return Success;
    case FontNoMemory: return BadAlloc;
    case FontBadName:
    case FontBadElement: return BadName;
    case FontGlyphsLost:
    case FontBadFormat: return BadValue;
    // Other statuses pass through unchanged, so FontSuspended comes back as 84.
    default: return status;
  }
}

int FontStorePrivate(FontRecord* font, int index, void* value) {
  if (index < 0) return 0;
  if (index > font->maxPrivate) {
    auto** grown = XallocResizeArray<void*>(font->privates, static_cast<size_t>(index) + 1);
    if (!grown) return 0;
    // Clears the slots skipped over too: storing at index 2 in a fresh record makes slots 0 to 2,
    // and the first two must read as null.
    for (int i = font->maxPrivate + 1; i <= index; ++i) grown[i] = nullptr;
    font->privates = grown;
    font->maxPrivate = index;
  }
  font->privates[index] = value;
  return 1;
}

int AllocFontPrivateIndex() { return gFontPrivateIndex++; }

void ResetFontPrivateIndex() { gFontPrivateIndex = 0; }

void InitFontInfo(FontInfo* info) {
  // Reads flags before writing them, so the structure must already be zeroed or filled.
  info->flags &= ~FontInfoCachable;
  info->pad = 0;
}

void InitFontRecord(FontRecord* font) {
  std::memset(font, 0, sizeof(*font));
  // With -1, FontGetPrivate answers null even for index 0, and the first FontStorePrivate
  // allocates the array.
  font->maxPrivate = -1;
  InitFontInfo(&font->info);
}

int FontComputeTextExtents(FontRecord* font, uint32_t count, const uint8_t* chars, TextExtents* out) {
  int encoding = font->info.lastRow ? MatrixTwoByte : LinearTwoByte;
  auto** metrics = XallocArray<CharMetrics*>(count ? count : 1);
  if (!metrics) return 0;
  uint32_t n = 0;
  if (count) font->lookupMetrics(font, count, chars, encoding, &n, metrics);
  // Keeps the loops below inside the array, which was sized for count entries.
  if (n > count) n = count;

  // The lookup takes the row byte first: a defaultCh of 0x2140 becomes 0x21, 0x40.
  const uint8_t def[2] = {static_cast<uint8_t>(font->info.defaultCh >> 8),
                          static_cast<uint8_t>(font->info.defaultCh & 0xFF)};
  CharMetrics* defaultMetrics = nullptr;
  uint32_t dn = 0;
  font->lookupMetrics(font, 1, def, encoding, &dn, &defaultMetrics);
  if (dn != 1 || !MetricsExist(defaultMetrics)) defaultMetrics = nullptr;

  // Stays n when no glyph exists, so the sum covers zero glyphs and the overall extents are 0.
  uint32_t firstReal = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!MetricsExist(metrics[i]) && defaultMetrics) metrics[i] = defaultMetrics;
    if (firstReal == n && MetricsExist(metrics[i])) firstReal = i;
  }
  SumGlyphExtents(font, metrics + firstReal, n - firstReal, out);
  XallocFree(metrics);
  return 1;
}
