// The "XC-FaxG42D" bitmap method: two-dimensional coding of one-bit images
// (Group 4 facsimile). A 1 bit is white, the colour every row starts with.
#pragma once

#include <cstdint>

// 0 success (outLength bytes written), 2 no memory for the reference line,
// 3 the coded data would not be strictly smaller than the capacity.
int LbxG4EncodeBitmap(uint8_t* src, uint8_t* dst, uint64_t capacity, uint64_t srcBytes, int width, int bytesPerRow,
                      bool reverse, uint64_t* outLength);
// Bytes of rows produced, or 0 when the data is not a valid code stream
// (an undefined code, an end of line inside a row, or too few bytes); the
// destination then holds what was decoded until then.
uint64_t LbxG4DecodeBitmap(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint64_t dstBytes, int width,
                           int bytesPerRow, bool reverse);
// The first position at or after start, before limit, whose bit differs
// from value; limit when none does.
int LbxFindRunEnd(const uint8_t* row, int start, int limit, int value);
void LbxReverseBits(uint8_t* buffer, uint64_t length);

// One run-length code: its length in bits, its bits, and its run (-3 end
// of line, -1 invalid).
struct LbxRunCode {
  uint8_t length;
  uint16_t bits;
  int16_t run;
};
extern const LbxRunCode LbxWhiteCodes[];
extern const LbxRunCode LbxBlackCodes[];
extern const int LbxRunCodeCount;
