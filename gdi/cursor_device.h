// Cursors on the device side: X cursors become Windows cursors of 32 x 32
// pixels, and the screen's cursor slots show them through the host.
#pragma once

#include <cstdint>

#include "core/region/region.h"

struct ScreenRecord;
struct CursorRecord;

constexpr int kSysCursorSize = 32;
constexpr int kSysCursorMaskBytes = kSysCursorSize * kSysCursorSize / 8;  // rows of 4 bytes

void sysInstallCursorProcs(ScreenRecord* screen);

// The AND and XOR masks of a cursor's top-left 32 x 32 pixels, 1 bit per
// pixel, most significant bit first. Opaque pixels have AND 0 and XOR 1 for
// the background (or, with sourceAsXor, XOR the source bit); transparent
// ones AND 1 and XOR 0.
void sysCursorMasks(const CursorRecord* cursor, bool sourceAsXor, uint8_t* andMask, uint8_t* xorMask);

void sysQueryBestSize(int cls, uint16_t* width, uint16_t* height, ScreenRecord* screen);
void sysGetCursorLimits(ScreenRecord* screen, CursorRecord* cursor, const Box* allowed, Box* out);
bool sysDisplayCursor(ScreenRecord* screen, CursorRecord* cursor);
bool sysRealizeCursor(ScreenRecord* screen, CursorRecord* cursor);
bool sysUnrealizeCursor(ScreenRecord* screen, CursorRecord* cursor);
void sysRecolorCursor(ScreenRecord* screen, CursorRecord* cursor, bool displayed);
