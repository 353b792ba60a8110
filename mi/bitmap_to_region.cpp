// The set pixels of a bitmap as a region, built row by row in banded order.
#include "mi/bitmap_to_region.h"

#include <algorithm>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/drawable.h"
#include "core/protocol/screen.h"
#include "core/region/region.h"
#include "core/region/region_internal.h"

// Turns the set pixels of a depth-1 pixmap into a region. Rows are fetched in bands through the
// screen's GetImage, split into runs, and appended top to bottom and left to right, which keeps
// the boxes in banded order; a row equal to the one above only lengthens its boxes. When the boxes
// exceed the limit, the scan stops, the pixmap itself is coarsened by a doubled factor, and the
// scan starts again.
PixmapRecord* (*miReducePixmapProc)(PixmapRecord* pixmap, int factor) = nullptr;

namespace {

// Bytes read by one GetImage call at most.
constexpr int kBandBytes = 65512;

inline uint32_t Word(const uint8_t* p) {
  // The first byte is the most significant, so bit 31 is the leftmost pixel of a group.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The region under construction, with its storage held in locals.
struct RowScan {
  Region* region;
  int32_t y;
  // Index of the current row's first box; boxes before it belong to earlier rows.
  int lineStart;
  bool failed = false;

  int count() const { return region->data->count; }

  void Add(int32_t x1, int32_t x2) {
    if (x1 >= x2 || failed) return;
    RegionData* d = region->data;
    if (d->count > lineStart) {
      const Box& last = d->boxes()[d->count - 1];
      if (last.y1 == y && last.x1 <= x1 && last.x2 >= x2) return;
    }
    if (d->size == 0 || d->count == d->size) {
      if (!miGrowRegionData(region, 1)) {
        failed = true;
        return;
      }
      // Growing may replace the storage, so the pointer is read again.
      d = region->data;
    }
    d->boxes()[d->count++] = {x1, y, x2, y + 1};
    if (x1 < region->extents.x1) region->extents.x1 = x1;
    if (x2 > region->extents.x2) region->extents.x2 = x2;
  }

  // The runs of one row of `width` pixels.
  void Scan(const uint8_t* row, int width) {
    // Start of the open run, or -1; it carries over from group to group, so a run may span many
    // words.
    int32_t start = -1;
    int whole = width / 32;
    const uint8_t* p = row;
    for (int g = 0; g < whole; ++g, p += 4) {
      uint32_t w = Word(p);
      // A group that changes nothing is passed over whole.
      if (start >= 0 ? w == 0xFFFFFFFFu : w == 0) continue;
      int32_t x = g * 32;
      for (int bit = 31; bit >= 0; --bit, ++x) {
        bool on = w >> bit & 1;
        if (on && start < 0) {
          start = x;
        } else if (!on && start >= 0) {
          Add(start, x);
          start = -1;
        }
      }
    }
    if (int rest = width % 32) {
      // Reads four bytes even if the row has two left: width 40 takes 6 bytes, and this word
      // covers bytes 4 to 7. Only the top 8 bits are used.
      uint32_t w = Word(p);
      int32_t x = whole * 32;
      for (int i = 0; i < rest; ++i, ++x) {
        bool on = w >> (31 - i) & 1;
        if (on && start < 0) {
          start = x;
        } else if (!on && start >= 0) {
          Add(start, x);
          start = -1;
        }
      }
    }
    if (start >= 0) Add(start, width);
  }
};

// One scan of the bitmap; *complete is cleared when it stopped at the limit.
Region* ScanBitmap(PixmapRecord* pixmap, int limit, bool* complete) {
  ScreenRecord* screen = pixmap->drawable.screen;
  int width = pixmap->drawable.width, height = pixmap->drawable.height;
  *complete = true;
  Region* region = screen->NewRegion(nullptr, 1);
  if (!region) return nullptr;
  // The extents start inside out, so the first box added sets both sides.
  region->extents.x1 = width - 1;
  region->extents.x2 = 0;

  // Rows are padded to 16 bits: width 40 gives 55 / 16 * 2 = 6 bytes.
  int rowBytes = (width + 15) / 16 * 2;
  int rowsPerBand = rowBytes == 0 ? height : rowBytes > kBandBytes ? 1 : std::min(kBandBytes / rowBytes, height);
  // Two bytes more let the last row be read in 4-byte groups.
  size_t bufBytes = static_cast<size_t>(rowBytes) * std::max(rowsPerBand, 1) + 2;
  auto* buf = static_cast<uint8_t*>(Xalloc(bufBytes));
  if (!buf) {
    screen->FreeRegion(region);
    return nullptr;
  }
  std::memset(buf, 0, bufBytes);

  RowScan scan{region, 0, 0};
  int prevRowStart = -1;
  const uint8_t* row = buf;
  for (int h = 0; h < height; ++h) {
    if (h % rowsPerBand == 0) {
      // Only rows inside the bitmap are asked for.
      int rows = std::min(rowsPerBand, height - h);
      screen->GetImage(&pixmap->drawable, 0, h, width, rows, XYBitmap, ~0u, reinterpret_cast<char*>(buf));
      row = buf;
    } else {
      row += rowBytes;
    }
    scan.y = h;
    scan.lineStart = scan.count();
    scan.Scan(row, width);
    if (scan.failed) break;

    // A row like the one above extends it instead of adding boxes.
    RegionData* d = region->data;
    int lineStart = scan.lineStart;
    int rowBoxes = d->count - lineStart;
    // A blank row has no boxes and becomes the previous row, so equal rows on either side of it
    // are not joined across the gap.
    bool same = prevRowStart >= 0 && lineStart - prevRowStart == rowBoxes;
    const Box* prev = d->boxes() + prevRowStart;
    const Box* cur = d->boxes() + lineStart;
    for (int i = 0; same && i < rowBoxes; ++i) same = prev[i].x1 == cur[i].x1 && prev[i].x2 == cur[i].x2;
    if (same) {
      if (rowBoxes > 0) {
        // Run 3 to 9 in rows 4 and 5 becomes one box with y from 4 to 6.
        for (int i = 0; i < rowBoxes; ++i) d->boxes()[prevRowStart + i].y2 += 1;
        d->count -= rowBoxes;
      }
    } else {
      prevRowStart = lineStart;
    }
    // Checked after merging, so only boxes that stay count.
    if (d->count > limit) {
      *complete = false;
      break;
    }
  }
  XallocFree(buf);
  if (scan.failed) {
    miFreeRegion(region);
    return nullptr;
  }

  RegionData* d = region->data;
  // Without boxes the extents are still inside out and must be replaced.
  if (d->count == 0) {
    region->extents = EmptyBox;
  } else {
    region->extents.y1 = d->boxes()[0].y1;
    region->extents.y2 = d->boxes()[d->count - 1].y2;
    if (d->count == 1) region_detail::TrimStorage(region);
  }
  return region;
}

}  // namespace

Region* PixmapToRegion(PixmapRecord* pixmap, int limit) {
  if (!pixmap || pixmap->drawable.depth != 1) return nullptr;
  for (int factor = 1;;) {
    bool complete;
    Region* region = ScanBitmap(pixmap, limit, &complete);
    if (!region || complete) return region;
    factor *= 2;
    if (factor >= 65536 || !miReducePixmapProc) {
      LogPrintf("PixmapToRegion: can't simplify pixmap any more");
      // This region covers only the rows scanned before the limit was passed.
      return region;
    }
    miFreeRegion(region);
    miReducePixmapProc(pixmap, factor);
  }
}

Region* miRegionFromBitmap(PixmapRecord* bitmap) { return PixmapToRegion(bitmap, 32000); }
