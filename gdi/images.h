// Images and pixmap bits: X image rows (the announced pixmap formats, most
// significant byte and bit first) to and from Windows bitmaps through DIBs
// (bottom-up rows padded to 4 bytes) and GetBitmapBits rows (padded to 16
// bits).
#pragma once

#include <cstdint>
#include <cstring>

#include "core/protocol/draw_device.h"
#include "core/protocol/drawable.h"
#include "platform/win32/gdi.h"

struct DCState;
struct GCRecord;
struct Box;

// A header with room for a 256-entry colour table.
struct SysDibInfo {
  BITMAPINFOHEADER header;
  uint32_t colors[256];
};

void sysInitDibHeader(int bitCount, int width, int height, SysDibInfo* info);
// A top-down DIB header over X ZPixmap rows of the depth, when those rows
// already have a DIB's layout (bit count, row padding, byte order), so that
// images are drawn from and read into them in place; false otherwise. Deep
// pixels are their COLORREF, most significant byte first (the device's
// order whatever the wire's); 32-bit ones are described by bit fields.
bool sysZImageDibHeader(int depth, int width, int height, SysDibInfo* info);
// Whether PutImage and GetImage move such rows in place (the default);
// tests turn it off to compare with the conversion path.
extern bool gSysImageRowsInPlace;
void sysfillcolortab(SysDibInfo* info);
// Z images of depth 24 in 32-bit pixels least significant byte first (the
// wire's order when the screen announces it) are drawn and read without a
// pass that turns them into the device's order first. False (nothing done)
// when the depth, the pixel size or the GC rules that out: the caller then
// takes the general path.
bool sysZImageLsbRows(int depth);
bool sysPutZImageLsb(DrawableRecord* d, GCRecord* gc, int x, int y, int w, int h, const uint8_t* rows);
bool sysGetZImageLsb(DrawableRecord* d, int x, int y, int w, int h, uint32_t planeMask, char* buffer);
// ZPixmap rows of depth 24 read straight from the drawable's pixels into
// `out` in one pass, in the wire's byte order (lsb: least significant byte
// first), the plane mask applied and every byte of each row written.
// False (nothing written) when the drawable, the format or the part read
// rule that out: the caller then takes the general path.
bool sysReadZImageRows(DrawableRecord* d, int x, int y, int w, int h, uint32_t planeMask, bool lsb, uint8_t* out);

LONG XGetPixmapBits(HBITMAP bitmap, int width, int height, int depth, void* buffer);
void GetMonoBits(HBITMAP bitmap, int width, int height, uint32_t planeMask, void* buffer);
int sysGetDibBits(HBITMAP bitmap, int width, int height, int bits, uint8_t* buffer);
int sysSetDibBits(HBITMAP bitmap, int width, int height, int bits, const uint8_t* rows, uint32_t size);
void sysGetPixmapBits(PixmapRecord* pixmap, int width, int height, int depth, int format, uint32_t planeMask,
                      uint8_t* buffer);
void SetPixmapBits(PixmapRecord* pixmap, int width, int height, int depth, int format, const uint8_t* data);
void sysGetImage(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask, char* buffer);
void sysConvert24to32(uint8_t* buffer, int width, int height, int depth);
void sysConvert32to24(uint8_t* buffer, int width, int height);
PixmapRecord* sysReducePixmap(PixmapRecord* pixmap, int factor);
void sysStretchOr(DCState* dst, const Box* dstBox, DCState* src, const Box* srcBox, uint32_t rop3);

// Row sizes: ZPixmap rows of the screen's formats (with the 32-bit-pixel
// option deep rows are 24-bit DIB rows until converted), DIB rows.
uint64_t sysZPixmapRowBytes(int width, int depth);
uint64_t sysDibRowBytes(int width, int bits);
// Image bytes of a request: ZPixmap or XYPixmap (planes of the mask's bits).
uint64_t sysImageBytes(int width, int height, int depth, int format, uint32_t planeMask);
