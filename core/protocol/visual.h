// Visuals of a screen.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"

// Describes one visual of a screen as plain data, including its colour masks and offsets.
struct VisualRecord {
  uint32_t vid;
  uint8_t cls;
  uint8_t bitsPerRGBValue;
  uint16_t ColormapEntries;
  uint16_t nplanes;
  uint32_t redMask, greenMask, blueMask;
  uint8_t offsetRed, offsetGreen, offsetBlue;
};
