// The duplicate filters of long rectangle lists: fills become the boxes of
// the region they cover (or cover an odd number of times, for Xor and
// Equiv), outlines lose their repeated copies (or cancel in pairs); one
// cache remembers the last list and its answer.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"

// Lists of more than 25 and at most 100 rectangles are filtered.
constexpr int kFilterMin = 26;
constexpr int kFilterMax = 100;
inline bool FilterApplies(int n) { return n >= kFilterMin && n <= kFilterMax; }

// The one-entry cache of the last filtered list (at most 1600 bytes) and
// its result ("unchanged" or a list of at most 1600 bytes).
constexpr uint32_t kRectListCacheBytes = 1600;
struct RectListCache {
  uint8_t input[kRectListCacheBytes];
  uint32_t inputBytes;  // 0: empty
  uint32_t elementSize;
  uint8_t kind;  // 1 fills, 0 outlines
  uint32_t tag;
  int function;
  bool unchanged;
  uint8_t result[kRectListCacheBytes];
  int resultCount;
};
extern RectListCache gRectListCache;

void RectListCacheStoreInput(int count, const void* list, uint32_t elementSize, uint32_t tag, uint8_t kind,
                             int function);
void RectListCacheStoreResult(int count, const void* list);
// 1 on a hit, with *result the input (unchanged) or the stored list and
// *resultCount its count; 0 on a miss.
int RectListCacheLookup(int count, const void* list, uint32_t elementSize, uint32_t tag, uint8_t kind, int function,
                        const void** result, int* resultCount);
void RectListCacheInvalidate();

// Fills: *where may be replaced by the filter's output buffer (room for
// 1600 rectangles, valid until the next filtered fill). Answers the count
// to draw.
int sysFilterFillRects(int count, xRectangle* rects, xRectangle** where, int function);
// Outlines, filtered in place when inPlace is 1. Answers the new count.
int sysFilterOutlineRects(int count, xRectangle* rects, int inPlace, int function);

// One pixel of packed bitmap bits (rows as GetBitmapBits gives them).
uint32_t sysGetPixel(const uint8_t* bits, int depth, int width, int x, int y);
