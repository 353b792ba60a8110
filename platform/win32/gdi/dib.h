// A caller's DIB as the transfer code reads it.
#pragma once

#include <vector>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

struct DibView {
  int width = 0;
  int height = 0;  // rows, always positive
  bool topDown = false;
  int bpp = 0;
  int64_t stride = 0;  // bytes per row, padded to 4
  UINT usage = DIB_RGB_COLORS;
  uint32_t masks[3]{};
  std::vector<COLORREF> colors;  // up to 8 bits: the colour of each value
  std::vector<WORD> indices;     // DIB_PAL_COLORS: the palette index of each value
};

bool ParseDib(const BITMAPINFO* info, UINT usage, Dc* dc, DibView& v);
// A surface over the caller's rows (row 0 is the DIB's top row).
void DibSurface(const DibView& v, const void* bits, Surface& s);
void DibToSurfaceSource(Dc* dc, const DibView& v, const Surface& dibSurf, const Surface& dst, Source& src);

}  // namespace xtgdi
