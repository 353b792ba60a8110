// Block transfers from 1-bit rows in the caller's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/gdi.h"

namespace xtplat {

// BitBlt(dest, x, y, w, h, src, 0, 0, rop) from a memory DC holding a
// monochrome bitmap of w x h pixels whose rows are `bits` (most significant
// bit first, rows `stride` bytes apart, each at least (w + 7) / 8 bytes):
// the same pixels, through the destination's text and background colours,
// without a bitmap or a DC for the bits. False (nothing drawn) for a bad DC
// or sizes.
bool BlitMonoBits(HDC dest, int x, int y, int w, int h, const uint8_t* bits, ptrdiff_t stride, DWORD rop);

}  // namespace xtplat
