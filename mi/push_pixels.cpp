// Push pixels: the bitmap is read a chunk of rows at a time through its
// screen's GetImage and each row's runs of set bits go to FillSpans in
// batches.
#include "mi/push_pixels.h"

#include "core/os/log.h"
#include "core/protocol/screen.h"
#include "mi/raster_alloc.h"
#include "mi/spans.h"

namespace {

// Paints the set bits of a bitmap onto a drawable as horizontal spans. Rows are fetched into one
// reused buffer, scanned bit by bit for runs, and each run is queued in a fixed-size batch that
// goes to FillSpans when room is needed. Whatever is still queued after the last row is drawn at
// the end.
constexpr int kSpanBatch = 128;
constexpr int64_t kChunkBytes = 65512;

struct Batch {
  DDXPoint points[kSpanBatch];
  int32_t widths[kSpanBatch];
  int n;
};

// Flushing comes before the append, so a full batch stays pending until another run arrives or the
// caller draws the remainder.
void AddRun(DrawableRecord* drawable, GCRecord* gc, Batch* b, int64_t x, int64_t y, int64_t width) {
  if (b->n == kSpanBatch) {
    gc->ops->FillSpans(drawable, gc, b->n, b->points, b->widths, 1);
    b->n = 0;
  }
  miAppendSpan(b->points, b->widths, &b->n, x, y, width);
}

}  // namespace

void miPushPixels(GCRecord* gc, PixmapRecord* bitmap, DrawableRecord* drawable, int width, int height, int xOrg,
                  int yOrg) {
  if (!bitmap || width <= 0 || height <= 0) return;
  ScreenRecord* screen = bitmap->drawable.screen;
  if (!screen || !screen->GetImage) return;
  // Rounds up to whole words: a width of 17 gives 32 / 16 = 2.
  int64_t words = (static_cast<int64_t>(width) + 15) / 16;  // 16-bit words per row
  int64_t rowBytes = 4 * words;
  // A row larger than kChunkBytes still gets a chunk of one row. Width 100 gives 7 words, 28 bytes
  // and 2339 rows, before the cap at height.
  int64_t rowsPerChunk = rowBytes <= kChunkBytes ? kChunkBytes / rowBytes : 1;
  if (rowsPerChunk > height) rowsPerChunk = height;
  int64_t size = rowsPerChunk * rowBytes;
  auto* buffer = static_cast<unsigned char*>(RasterAlloc(static_cast<size_t>(size)));
  if (!buffer) {
    LogPrintf("miPushPixels: cannot alloc buffer of %ld\n", static_cast<long>(size));
    return;
  }
  Batch batch;
  batch.n = 0;
  const unsigned char* row = buffer;
  for (int r = 0; r < height; ++r) {
    if (r % rowsPerChunk == 0) {
      // Only the rows that exist are asked for.
      int64_t rows = height - r < rowsPerChunk ? height - r : rowsPerChunk;
      screen->GetImage(&bitmap->drawable, 0, r, width, static_cast<int>(rows), 0, ~0u, reinterpret_cast<char*>(buffer));
      row = buffer;
    }
    int64_t y = static_cast<int64_t>(yOrg) + r;
    int64_t runStart = -1;
    for (int64_t bit = 0; bit < width; ++bit) {
      const unsigned char* w = row + 2 * (bit >> 4);
      // The first byte is the high one, so bit 0 tests 0x8000; bit 17 tests 0x4000 in the word at
      // byte 2.
      unsigned word = (static_cast<unsigned>(w[0]) << 8) | w[1];
      bool set = (word & (0x8000u >> (bit & 15))) != 0;
      if (set && runStart < 0) {
        runStart = bit;
      } else if (!set && runStart >= 0) {
        AddRun(drawable, gc, &batch, xOrg + runStart, y, bit - runStart);
        runStart = -1;
      }
    }
    // A run touching the right edge meets no clear bit to end it, so it is closed here.
    if (runStart >= 0) AddRun(drawable, gc, &batch, xOrg + runStart, y, width - runStart);
    row += 2 * words;
  }
  XallocFree(buffer);
  if (batch.n > 0) gc->ops->FillSpans(drawable, gc, batch.n, batch.points, batch.widths, 1);
}
