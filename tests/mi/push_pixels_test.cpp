// Push pixels: a bitmap's set bits drawn through FillSpans.
#include "mi/push_pixels.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/mi/software_drawable_fixture.h"

namespace {

using mitest::SoftGC;
using mitest::SoftPixmap;

// Pushes the set bits of a bitmap onto a destination at an offset and checks either the logged
// spans or the pixels that result. Where calls are counted, the log is cleared after the set-up,
// since the number of reads and the list of spans must match exactly.
TEST(PushPixels, RunsOfSetBitsBecomeSpans) {
  SoftPixmap bitmap(16, 2, 1), dst(40, 10, 1);
  for (int x = 0; x < 16; ++x) {
    mitest::SetPixel(bitmap, x, 0, x < 4 || x >= 12);  // bytes 0xF0 0x0F
    mitest::SetPixel(bitmap, x, 1, x == 15);           // the last bit closes at the row's end
  }
  SoftGC gc(dst, GCForeground, {1});
  gc.Validate(dst);
  mitest::ClearCalls();
  miPushPixels(gc, bitmap, dst, 16, 2, 10, 5);
  // Each span is x, y, width, moved by (10, 5): bits 0 to 3 start at 10, bits 12 to 15 at 22, and
  // bit 15 of the second row lands at 25 on row 6.
  EXPECT_EQ(mitest::RecordedSpans(), (std::vector<mitest::Span>{{10, 5, 4}, {22, 5, 4}, {25, 6, 1}}));
  auto reads = mitest::CallsOf(mitest::Op::GetImage);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].format, 0);
  EXPECT_EQ(reads[0].mask, ~0u);
}

TEST(PushPixels, DrawsExactlyTheSetBits) {
  std::mt19937 rng(9);
  for (int w : {1, 7, 16, 17, 33, 64}) {
    SoftPixmap bitmap(w, 23, 1), dst(80, 40, 8);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < w; ++x) mitest::SetPixel(bitmap, x, y, rng() % 3 == 0);
    mitest::FillAll(dst, 2);
    // 2 xor 7 is 5; a bit pushed twice would fall back to 2 and be noticed.
    SoftGC gc(dst, GCFunction | GCForeground, {GXxor, 7});
    gc.Validate(dst);
    miPushPixels(gc, bitmap, dst, w, 23, 5, 9);
    EXPECT_TRUE(mitest::PixelsAre(dst,
                                  [&](int x, int y) {
                                    bool on = x >= 5 && y >= 9 && mitest::GetPixel(bitmap, x - 5, y - 9);
                                    return on ? 2u ^ 7u : 2u;
                                  }))
        << "width " << w;
  }
}

TEST(PushPixels, WideBitmapsAreReadInChunksOfRows) {
  // 65535 pixels a row: 4096 words, 16384 bytes of chunk row, 3 rows a read.
  SoftPixmap bitmap(65535, 301, 1), dst(8, 8, 1);
  mitest::SetPixel(bitmap, 65534, 300, 1);
  mitest::SetPixel(bitmap, 0, 0, 1);
  SoftGC gc(dst, GCForeground, {1});
  gc.Validate(dst);
  mitest::ClearCalls();
  miPushPixels(gc, bitmap, dst, 65535, 301, -32768, -150);
  auto reads = mitest::CallsOf(mitest::Op::GetImage);
  // 301 rows at 3 a read make 100 full reads and one of a single row.
  ASSERT_EQ(reads.size(), 101u);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(reads[i].y, static_cast<int>(3 * i));
    EXPECT_EQ(reads[i].h, 3);
  }
  EXPECT_EQ(reads[100].h, 1);  // only the rows that exist
  // Bit (65534, 300) lands at 65534 - 32768 = 32766 and 300 - 150 = 150. Both spans miss the 8 by
  // 8 destination, yet they are logged as sent, before clipping.
  EXPECT_EQ(mitest::RecordedSpans(), (std::vector<mitest::Span>{{-32768, -150, 1}, {32766, 150, 1}}));
}

}  // namespace
