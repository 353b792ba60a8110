// The protocol's arc record, and the conversions that the arc rasterisers
// (the drawing code and the batch-drawing library, which draws the same
// pixels) share: doubles to integers that never hand a NaN or an
// out-of-range value on, and square roots and angles made safe.
#pragma once

#include <cmath>
#include <cstdint>

// Angles in 64ths of a degree, counter-clockwise from the positive x axis.
struct xArc {
  int16_t x;
  int16_t y;
  uint16_t width;
  uint16_t height;
  int16_t angle1;
  int16_t angle2;
};

constexpr int kFullCircle = 360 * 64;

enum : uint8_t { ArcChord = 0, ArcPieSlice = 1 };

// Double to integer, clamped to +/-2^30 (far beyond any coordinate) with NaN
// taken as 0.
inline int32_t ArcClampToInt(double v) {
  if (!(v == v)) return 0;
  if (v > 1073741824.0) return 1073741824;
  if (v < -1073741824.0) return -1073741824;
  return static_cast<int32_t>(v);
}
inline int32_t ArcCeil(double v) { return ArcClampToInt(std::ceil(v)); }
inline int32_t ArcFloor(double v) { return ArcClampToInt(std::floor(v)); }
inline int32_t ArcTrunc(double v) { return ArcClampToInt(std::trunc(v)); }

// The square root of a value that geometry or rounding may leave negative:
// false then, rather than a NaN and the invalid-operation fault that some
// platforms trap.
inline bool ArcSqrt(double v, double* root) {
  if (!(v >= 0)) return false;
  *root = std::sqrt(v);
  return true;
}

// Normalises an angle in 64ths of a degree into 0..23039.
inline int32_t ArcNormaliseAngle(int64_t a) {
  a %= kFullCircle;
  if (a < 0) a += kFullCircle;
  return static_cast<int32_t>(a);
}
