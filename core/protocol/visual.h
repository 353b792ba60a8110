// Visuals of a screen.
#pragma once

#include <cstdint>

enum : uint8_t {
  StaticGray = 0,
  GrayScale = 1,
  StaticColor = 2,
  PseudoColor = 3,
  TrueColor = 4,
  DirectColor = 5,
};

struct VisualRecord {
  uint32_t vid;
  uint8_t cls;
  uint8_t bitsPerRGBValue;
  uint16_t ColormapEntries;
  uint16_t nplanes;
  uint32_t redMask, greenMask, blueMask;
  uint8_t offsetRed, offsetGreen, offsetBlue;
};
