// Ternary raster operations for the X functions: the function applied with
// the brush (P) or the source (S) as its source, and the forms that draw
// only where a second operand has its bits set.
#pragma once

#include <array>
#include <cstdint>

#include "core/os/xproto.h"

namespace sysrop {
constexpr uint32_t kP = 0xF0, kS = 0xCC, kD = 0xAA;

constexpr uint32_t Code(uint32_t index) { return (index & 0xFF) << 16; }

constexpr std::array<uint32_t, 16> Make(int form) {
  std::array<uint32_t, 16> t{};
  for (int f = 0; f < 16; ++f) {
    uint32_t i = 0;
    switch (form) {
      case 0: i = ApplyGXFunction(f, kP, kD); break;  // f(P, D)
      case 1: i = ApplyGXFunction(f, kS, kD); break;  // f(S, D)
      case 2: i = (kS & ApplyGXFunction(f, kP, kD)) | (~kS & kD); break;  // f(P, D) where S is set
      case 3: i = (kP & ApplyGXFunction(f, kS, kD)) | (~kP & kD); break;  // f(S, D) where P is set
    }
    t[f] = Code(i);
  }
  return t;
}
}  // namespace sysrop

inline constexpr std::array<uint32_t, 16> RopPatternTable = sysrop::Make(0);
inline constexpr std::array<uint32_t, 16> RopSourceTable = sysrop::Make(1);
inline constexpr std::array<uint32_t, 16> RopPatternThroughSourceTable = sysrop::Make(2);
inline constexpr std::array<uint32_t, 16> RopSourceThroughPatternTable = sysrop::Make(3);

// ROP2 of each X function.
inline constexpr std::array<int, 16> RopTwoTable = {1, 9, 5, 13, 3, 11, 7, 15, 2, 10, 6, 14, 4, 12, 8, 16};
// The function applied to the inverted source.
inline constexpr std::array<uint8_t, 16> SourceInvertedFunction = {0, 4, 8, 12, 1, 5, 9, 13,
                                                                   2, 6, 10, 14, 3, 7, 11, 15};
// (1 << depth) - 1 for depths 0 to 24.
constexpr uint32_t sysDepthMask(int depth) {
  return depth <= 0 ? 0 : depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
}
