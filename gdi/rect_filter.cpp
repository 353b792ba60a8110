// Duplicate filters of rectangle lists and their one-entry cache.
#include "gdi/rect_filter.h"

#include <cstring>

#include "core/os/log.h"
#include "core/region/region.h"

// Shortens rectangle lists whose repeated drawing changes nothing or cancels, and remembers the
// last list with its answer. Both filters first look the list up, then store it as input, compute,
// and store the result; the input must go in first because storing it resets the entry to
// "unchanged". Fills are rebuilt as region boxes in a static buffer, while outlines are hashed and
// compacted in place. The cache and the work tables are shared globals, so one filter run must end
// before the next begins.
RectListCache gRectListCache;

namespace {

constexpr int kFillOutputRects = 1600;
xRectangle gFillOutput[kFillOutputRects];

// Functions that give the same result when a pixel is drawn twice, and the
// two that restore it.
bool Idempotent(int f) {
  switch (f) {
    case GXclear: case GXand: case GXcopy: case GXandInverted:
    case GXor: case GXcopyInverted: case GXorInverted: case GXset:
      return true;
    default:
      return false;
  }
}
bool Cancelling(int f) { return f == GXxor || f == GXequiv; }

// 64 bits are needed: 65535 x 65535 does not fit in 32.
int64_t Area(const xRectangle& r) { return int64_t{r.width} * r.height; }

Box BoxOf(const xRectangle& r) {
  return Box{r.x, r.y, int32_t{r.x} + r.width, int32_t{r.y} + r.height};
}

}  // namespace

// A zero inputBytes alone makes every lookup miss; the other fields may stay stale.
void RectListCacheInvalidate() { gRectListCache.inputBytes = 0; }

namespace {
// A list that filtered to nothing (Xor pairs that cancel) is remembered as
// such, not as "unchanged".
void StoreEmptyResult() {
  gRectListCache.unchanged = false;
  gRectListCache.resultCount = 0;
}
}  // namespace

void RectListCacheStoreInput(int count, const void* list, uint32_t elementSize, uint32_t tag, uint8_t kind,
                             int function) {
  uint64_t bytes = uint64_t{static_cast<uint32_t>(count)} * elementSize;
  // Dropping the old entry keeps a later RectListCacheStoreResult from tying this list's answer to
  // the previous list.
  if (count <= 0 || bytes > kRectListCacheBytes) {
    RectListCacheInvalidate();
    return;
  }
  RectListCache& c = gRectListCache;
  c.elementSize = elementSize;
  c.kind = kind;
  c.function = function;
  c.tag = tag;
  c.inputBytes = static_cast<uint32_t>(bytes);
  std::memcpy(c.input, list, bytes);
  c.unchanged = true;
  c.resultCount = count;
}

void RectListCacheStoreResult(int count, const void* list) {
  RectListCache& c = gRectListCache;
  // Zero means "unchanged" here, so an empty answer has to go through StoreEmptyResult instead.
  if (count <= 0) {
    c.unchanged = true;
    return;
  }
  uint64_t bytes = uint64_t{static_cast<uint32_t>(count)} * c.elementSize;
  if (bytes > kRectListCacheBytes) {
    RectListCacheInvalidate();
    return;
  }
  c.unchanged = false;
  c.resultCount = count;
  std::memcpy(c.result, list, bytes);
}

int RectListCacheLookup(int count, const void* list, uint32_t elementSize, uint32_t tag, uint8_t kind, int function,
                        const void** result, int* resultCount) {
  const RectListCache& c = gRectListCache;
  uint64_t bytes = uint64_t{static_cast<uint32_t>(count)} * elementSize;
  // The function is part of the key because the same list filters differently for GXcopy and
  // GXxor. The byte compare comes last, when the length is known to equal the stored one.
  if (count <= 0 || c.inputBytes == 0 || bytes != c.inputBytes || c.function != function || c.tag != tag ||
      c.kind != kind || c.elementSize != elementSize || std::memcmp(c.input, list, bytes) != 0)
    return 0;
  if (c.unchanged) {
    *result = list;
    *resultCount = count;
  } else {
    *result = c.result;
    *resultCount = c.resultCount;
  }
  return 1;
}

int sysFilterFillRects(int count, xRectangle* rects, xRectangle** where, int f) {
  const void* hit = nullptr;
  int hitCount = 0;
  if (RectListCacheLookup(count, rects, sizeof(xRectangle), 1, 1, f, &hit, &hitCount)) {
    // An unchanged hit hands back the caller's own pointer, so *where is left alone.
    if (hit == rects) return count;
    std::memcpy(gFillOutput, hit, sizeof(xRectangle) * static_cast<size_t>(hitCount));
    *where = gFillOutput;
    return hitCount;
  }
  if (!Idempotent(f) && !Cancelling(f)) return count;
  RectListCacheStoreInput(count, rects, sizeof(xRectangle), 1, 1, f);
  // S counts overlapping pixels once per rectangle; it is compared below with the area T of the
  // resulting boxes.
  int64_t S = 0;
  for (int i = 0; i < count; ++i) S += Area(rects[i]);
  Region* region = nullptr;
  if (Idempotent(f)) {
    region = miRegionFromRectangles(count, rects, CT_UNSORTED);
  } else {
    // The pixels covered an odd number of times.
    region = miNewRegion(nullptr, 1);
    Region piece;
    miInitRegion(&piece, nullptr, 1);
    for (int i = 0; region && i < count; ++i) {
      Box b = BoxOf(rects[i]);
      if (b.x1 >= b.x2 || b.y1 >= b.y2) continue;
      Region r;
      miInitRegion(&r, &b, 1);
      switch (miTestBoxInRegion(region, &b)) {
        case rgnOUT: miRegionUnion(region, region, &r); break;
        case rgnIN: miRegionSubtract(region, region, &r); break;
        default:
          // The overlap must be taken before the union changes the region. With 0 to 10 covered
          // and 5 to 15 added, the piece is 5 to 10, the union 0 to 15, and what stays is 0 to 5
          // and 10 to 15.
          miIntersect(&piece, region, &r);
          miRegionUnion(region, region, &r);
          miRegionSubtract(region, region, &piece);
          break;
      }
      miReleaseRegionData(&r);
    }
    miReleaseRegionData(&piece);
  }
  if (!region) {
    // Otherwise the entry would keep the provisional "unchanged" set when the input was stored.
    RectListCacheInvalidate();
    return count;
  }
  int boxes = RegionNil(region) ? 0 : RegionNumRects(region);
  if (boxes < kFillOutputRects) {
    const Box* b = RegionRects(region);
    int64_t T = 0;
    for (int i = 0; i < boxes; ++i) {
      gFillOutput[i] = xRectangle{static_cast<int16_t>(b[i].x1), static_cast<int16_t>(b[i].y1),
                                  static_cast<uint16_t>(b[i].x2 - b[i].x1), static_cast<uint16_t>(b[i].y2 - b[i].y1)};
      T += Area(gFillOutput[i]);
    }
    // The boxes are used when they are fewer or cover less than half the summed area. Thirty equal
    // 10 x 10 copies give S = 3000, T = 100 and one box under GXcopy.
    if (boxes < count || T < (S >> 1)) {
      *where = gFillOutput;
      if (boxes)
        RectListCacheStoreResult(boxes, gFillOutput);
      else
        StoreEmptyResult();
      miFreeRegion(region);
      return boxes;
    }
  }
  RectListCacheStoreResult(0, nullptr);
  miFreeRegion(region);
  return count;
}

namespace {

constexpr int kOutlineTable = 200;
int32_t gOutlineSlots[kOutlineTable];
uint32_t gOutlineKept[kOutlineTable / 32 + 1];

// x fills the low half and y the high half; going through uint16_t keeps a negative x from
// spilling into y's bits. The size is left out, so rectangles with one origin start at the same
// slot.
int32_t FirstWord(const xRectangle& r) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(r.x)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(r.y)) << 16));
}

// The slot where the rectangle is or where the probe ended; true when found.
bool Probe(const xRectangle* rects, int count, const xRectangle& r, int* slot) {
  // With 30 rectangles, (5, 2) gives 131077 and slot 7; (0, -1) gives -65536, remainder -16, and
  // so slot 14.
  int s = FirstWord(r) % count;
  if (s < 0) s += count;
  for (int k = 0; k < count; ++k) {
    int32_t held = gOutlineSlots[s];
    if (held < 0) {
      *slot = s;
      return false;
    }
    if (std::memcmp(&rects[held], &r, sizeof r) == 0) {
      *slot = s;
      return true;
    }
    s = (s + 1) % count;
  }
  *slot = -1;
  return false;
}

// Index 37 is bit 5 of word 1.
void Mark(int i, bool on) {
  if (on)
    gOutlineKept[i / 32] |= 1u << (i % 32);
  else
    gOutlineKept[i / 32] &= ~(1u << (i % 32));
}
bool Marked(int i) { return gOutlineKept[i / 32] & (1u << (i % 32)); }

}  // namespace

int sysFilterOutlineRects(int count, xRectangle* rects, int inPlace, int f) {
  // The slot table holds 200 entries, so longer lists pass through unfiltered.
  if (inPlace != 1 || count <= 0 || count > kOutlineTable) return count;
  const void* hit = nullptr;
  int hitCount = 0;
  if (RectListCacheLookup(count, rects, sizeof(xRectangle), 1, 0, f, &hit, &hitCount)) {
    if (hit != rects) std::memcpy(rects, hit, sizeof(xRectangle) * static_cast<size_t>(hitCount));
    return hitCount;
  }
  if (!Idempotent(f) && !Cancelling(f)) return count;
  // The input is saved before the compaction below overwrites rects.
  RectListCacheStoreInput(count, rects, sizeof(xRectangle), 1, 0, f);
  for (int i = 0; i < count; ++i) gOutlineSlots[i] = -1;
  std::memset(gOutlineKept, 0, sizeof gOutlineKept);
  for (int i = 0; i < count; ++i) {
    int slot;
    bool present = Probe(rects, count, rects[i], &slot);
    // A second copy removes the first and itself, so of three equal outlines only the third is
    // kept. For idempotent functions the first copy stays and later ones are skipped.
    if (present && Cancelling(f)) {
      Mark(gOutlineSlots[slot], false);
      gOutlineSlots[slot] = -1;
    } else if (!present) {
      Mark(i, true);
      if (slot >= 0) gOutlineSlots[slot] = i;
    }
  }
  int out = 0;
  // Compaction waits until all marks are set because the slots hold original indices. Since out
  // never passes i, no unread rectangle is overwritten, and the order is kept.
  for (int i = 0; i < count; ++i)
    if (Marked(i)) rects[out++] = rects[i];
  if (out == count)
    RectListCacheStoreResult(0, nullptr);
  else if (out == 0)
    StoreEmptyResult();
  else
    RectListCacheStoreResult(out, rects);
  return out;
}

// x and y must lie inside the bitmap, as neither is checked. Rows are padded to 16 bits at depth 1
// and to 32 bits at the others: width 17 takes 4 bytes at depth 1, width 5 takes 16 bytes at depth
// 24.
uint32_t sysGetPixel(const uint8_t* bits, int depth, int width, int x, int y) {
  uint64_t row;
  switch (depth) {
    case 1:
      row = ((uint64_t(width) + 15) / 16) * 2;
      // The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1.
      return (bits[row * y + x / 8] >> (7 - x % 8)) & 1;
    case 4: {
      row = ((uint64_t(width) + 7) / 8) * 4;
      uint8_t b = bits[row * y + x / 2];
      return (x % 2) ? (b & 0xF) : (b >> 4);
    }
    case 8:
      row = ((uint64_t(width) + 3) / 4) * 4;
      return bits[row * y + x];
    case 24: {
      row = ((uint64_t(width) * 3 + 3) / 4) * 4;
      const uint8_t* p = bits + row * y + 3 * uint64_t(x);
      return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    default:
      LogPrintf("sysGetPixel unsupported format depth %d\n", depth);
      // This 0 looks the same as a pixel of value 0; only the log tells them apart.
      return 0;
  }
}
