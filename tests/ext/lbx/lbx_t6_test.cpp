// The T.6 bitmap codec: the code tables, the codes of known rows, round
// trips of random and structured bitmaps, the output limit, bit reversal,
// and code streams from a peer that are broken in every way we can think of.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ext/lbx/lbx_t6.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A string of '0' and '1' as the bits a code stream starts with.
std::string BitsOf(const Bytes& b, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && i / 8 < b.size(); ++i) s += ((b[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

// Packs a string of '0' and '1' into bytes, most significant bit first.
Bytes Pack(const std::string& bits) {
  Bytes b((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') b[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return b;
}

std::string Code(const LbxRunCode& c) {
  std::string s;
  for (int i = c.length - 1; i >= 0; --i) s += ((c.bits >> i) & 1) ? '1' : '0';
  return s;
}

Bytes Encode(Bytes image, int width, int bpr, uint64_t capacity = 0, int* result = nullptr) {
  // Noise codes to several times its size.
  if (!capacity) capacity = image.size() * 16 + 64;
  Bytes out(capacity);
  uint64_t n = 0;
  int r = LbxG4EncodeBitmap(image.data(), out.data(), capacity, image.size(), width, bpr, false, &n);
  if (result) *result = r;
  out.resize(r == 0 ? n : 0);
  return out;
}

// Clears the bits past the width of every row: they are not coded.
Bytes Masked(Bytes image, int width, int bpr) {
  for (size_t row = 0; row * bpr < image.size(); ++row)
    for (int x = width; x < bpr * 8; ++x) image[row * bpr + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
  return image;
}

TEST(T6Codec, RunCodeTablesArePrefixFreeAndInRunOrder) {
  for (const LbxRunCode* table : {LbxWhiteCodes, LbxBlackCodes}) {
    for (int i = 0; i < LbxRunCodeCount; ++i) {
      std::string a = Code(table[i]);
      for (int j = 0; j < LbxRunCodeCount; ++j) {
        if (i == j) continue;
        std::string b = Code(table[j]);
        EXPECT_NE(b.compare(0, a.size(), a), 0) << a << " is a prefix of " << b;
      }
    }
    for (int i = 0; i < 64; ++i) EXPECT_EQ(table[i].run, i);
    for (int i = 64; i < 91; ++i) EXPECT_EQ(table[i].run, (i - 63) * 64);
    for (int i = 91; i < 104; ++i) EXPECT_EQ(table[i].run, 1792 + (i - 91) * 64);
  }
  // Extended make-up codes are shared by both colours.
  for (int i = 91; i < LbxRunCodeCount; ++i) EXPECT_EQ(Code(LbxWhiteCodes[i]), Code(LbxBlackCodes[i]));
}

TEST(T6Codec, WhiteRowIsOneVerticalCodeThenEndOfBlock) {
  Bytes out = Encode(Bytes{0xFF, 0xFF}, 16, 2);
  EXPECT_EQ(out, (Bytes{0x80, 0x08, 0x00, 0x80}));
}

TEST(T6Codec, BlackRowIsHorizontalWithMakeUpCodes) {
  Bytes row(126, 0x00);  // 1000 black pixels, rows of 126 bytes
  Bytes out = Encode(row, 1000, 126);
  // H, white 0, black make-up 960, black terminating 40.
  std::string want = "001" + Code(LbxWhiteCodes[0]) + Code(LbxBlackCodes[63 + 15]) + Code(LbxBlackCodes[40]);
  EXPECT_EQ(BitsOf(out, want.size()), want);
}

TEST(T6Codec, LongRunsUseTheLargestMakeUpRepeatedly) {
  // 2700 black pixels then white: 2560 + 128 + 12 after a white run of 0.
  const int width = 2800, bpr = 350;
  Bytes row(bpr, 0xFF);
  for (int x = 0; x < 2700; ++x) row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
  Bytes out = Encode(row, width, bpr);
  std::string want = "001" + Code(LbxWhiteCodes[0]) + Code(LbxBlackCodes[103]) + Code(LbxBlackCodes[64 + 1]) +
                     Code(LbxBlackCodes[12]);
  EXPECT_EQ(BitsOf(out, want.size()), want);
  Bytes back(bpr);
  EXPECT_EQ(LbxG4DecodeBitmap(out.data(), out.size(), back.data(), back.size(), width, bpr, false), uint64_t(bpr));
  EXPECT_EQ(Masked(back, width, bpr), Masked(row, width, bpr));
}

TEST(T6Codec, RandomAndStructuredBitmapsRoundTrip) {
  std::mt19937 rng(1234);
  int cases = 0;
  for (int width : {1, 7, 8, 9, 15, 16, 17, 31, 64, 100, 333}) {
    for (int height : {1, 2, 5, 17}) {
      for (int kind = 0; kind < 4; ++kind) {
        int bpr = ((width + 15) / 16) * 2 + (kind & 1) * 2;  // sometimes padded further
        Bytes image(size_t(bpr) * height);
        for (size_t i = 0; i < image.size(); ++i) {
          switch (kind) {
            case 0: image[i] = static_cast<uint8_t>(rng()); break;                        // noise
            case 1: image[i] = (i / bpr) % 3 ? 0xF0 : 0x0F; break;                        // stripes
            case 2: image[i] = (rng() % 16) ? 0xFF : static_cast<uint8_t>(rng()); break;  // sparse
            default: image[i] = static_cast<uint8_t>(((i / bpr) & 1) ? 0xAA : 0x55); break;
          }
        }
        Bytes code = Encode(image, width, bpr);
        ASSERT_FALSE(code.empty()) << width << "x" << height << " kind " << kind;
        Bytes back(image.size());
        uint64_t n = LbxG4DecodeBitmap(code.data(), code.size(), back.data(), back.size(), width, bpr, false);
        EXPECT_EQ(n, image.size()) << width << "x" << height << " kind " << kind;
        EXPECT_EQ(Masked(back, width, bpr), Masked(image, width, bpr)) << width << "x" << height << " kind " << kind;
        cases++;
      }
    }
  }
  EXPECT_EQ(cases, 11 * 4 * 4);
}

TEST(T6Codec, OutputMustBeStrictlySmallerThanTheCapacity) {
  std::mt19937 rng(99);
  Bytes noise(64);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  int r = -1;
  Encode(noise, 32, 4, noise.size(), &r);
  EXPECT_EQ(r, 3) << "noise does not fit in its own size";
  Bytes white(64, 0xFF);
  Bytes exact = Encode(white, 32, 4);
  ASSERT_FALSE(exact.empty());
  Encode(white, 32, 4, exact.size(), &r);
  EXPECT_EQ(r, 3) << "a result that fills the capacity exactly";
  Encode(white, 32, 4, exact.size() + 1, &r);
  EXPECT_EQ(r, 0);
}

TEST(T6Codec, ReversedBitOrderLeavesTheSourceAndRoundTrips) {
  std::mt19937 rng(7);
  Bytes image(4 * 10);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  Bytes original = image;
  Bytes out(512);
  uint64_t n = 0;
  ASSERT_EQ(LbxG4EncodeBitmap(image.data(), out.data(), out.size(), image.size(), 32, 4, true, &n), 0);
  EXPECT_EQ(image, original);
  Bytes back(image.size());
  EXPECT_EQ(LbxG4DecodeBitmap(out.data(), n, back.data(), back.size(), 32, 4, true), image.size());
  EXPECT_EQ(back, original);
}

TEST(T6Codec, HorizontalRunsStopAtTheWidth) {
  // H, white 3000 (2560 + 384 + 56), black 0: a row of width 20 all white.
  std::string bits = "001" + Code(LbxWhiteCodes[103]) + Code(LbxWhiteCodes[63 + 6]) + Code(LbxWhiteCodes[56]) +
                     Code(LbxBlackCodes[0]);
  Bytes code = Pack(bits);
  Bytes row(4, 0);
  EXPECT_EQ(LbxG4DecodeBitmap(code.data(), code.size(), row.data(), row.size(), 20, 4, false), 4u);
  EXPECT_EQ(row, (Bytes{0xFF, 0xFF, 0xF0, 0x00}));
}

TEST(T6Codec, UncompressedModeIsRead) {
  // Entry, then pixels 1, 0 1, 0 0 0 0 0 (five 0 bits), then the exit with
  // one 0 bit and white after, then V0 to the end of the row.
  std::string bits = "0000001111" "1" "01" "000001" "00000001" "0" "1";
  Bytes code = Pack(bits);
  Bytes row(2, 0);
  EXPECT_EQ(LbxG4DecodeBitmap(code.data(), code.size(), row.data(), row.size(), 16, 2, false), 2u);
  // 1 01 00000 0 then white to the end: 1010 0000 0111 1111.
  EXPECT_EQ(row, (Bytes{0xA0, 0x7F}));
}

TEST(T6Codec, BrokenStreamsFailWithoutOverrun) {
  Bytes stripes(2 * 8);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = i & 1 ? 0x3C : 0xC3;
  Bytes coded = Encode(stripes, 16, 2);
  ASSERT_GT(coded.size(), 4u);
  struct Case {
    const char* what;
    Bytes code;
  } cases[] = {
      {"empty", {}},
      {"truncated", Bytes(coded.begin(), coded.begin() + coded.size() / 2)},
      {"end of line inside a row", Pack("000000000001")},
      {"undefined mode code", Pack("0000000010000000")},
      {"vertical before the row start", Pack("0000010")},  // VL3 at a0 = -1, b1 = width... then a1 > width
      {"uncompressed error code", Pack("0000001111" "0000000000001")},
      {"horizontal with a bad run", Pack("001" "00000000")},
  };
  for (const Case& c : cases) {
    Bytes dst(2 * 8, 0xEE);
    uint64_t n = LbxG4DecodeBitmap(c.code.empty() ? nullptr : c.code.data(), c.code.size(), dst.data(), dst.size(),
                                   16, 2, false);
    EXPECT_EQ(n, 0u) << c.what;
  }
  // Random garbage of every length: any answer, but within the destination.
  std::mt19937 rng(42);
  for (int i = 0; i < 2000; ++i) {
    Bytes junk(rng() % 40);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    int width = 1 + static_cast<int>(rng() % 70);
    int bpr = ((width + 15) / 16) * 2;
    Bytes dst(size_t(bpr) * (1 + rng() % 6));
    uint64_t n = LbxG4DecodeBitmap(junk.data(), junk.size(), dst.data(), dst.size(), width, bpr, rng() & 1);
    EXPECT_LE(n, dst.size());
  }
}

TEST(T6Codec, FindRunEndAndReverseBits) {
  Bytes row{0xFF, 0xFF, 0xF0, 0x0F};
  EXPECT_EQ(LbxFindRunEnd(row.data(), 0, 32, 1), 20);
  EXPECT_EQ(LbxFindRunEnd(row.data(), 20, 32, 0), 28);
  EXPECT_EQ(LbxFindRunEnd(row.data(), 28, 30, 1), 30) << "never beyond the limit";
  Bytes b{0x01, 0x80, 0xF0, 0x12};
  LbxReverseBits(b.data(), b.size());
  EXPECT_EQ(b, (Bytes{0x80, 0x01, 0x0F, 0x48}));
}

}  // namespace
