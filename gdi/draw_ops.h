// The ten drawing tables of the device and the rendering choice per drawing
// category, and the device's drawing procedures that the tables hold.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"
#include "mi/region.h"

struct DCState;
struct SysGCPrivate;

// 0 thin solid, 1 wide solid, 2 thin dashed, 3 wide dashed, 4 empty, 5-8 the
// same four drawn in two passes, 9 empty.
extern GCDrawOps gSysDrawOps[10];
constexpr int kEmptyOps = 4;

// The device's copy of the 16 option words.
extern int32_t gDrawingOptions[16];
void ApplyDrawingOptions(const int32_t* options);
inline int32_t GraphicsMode() { return gDrawingOptions[0]; }

// Fills (solid and two-pass brushes, tiles and stipples).
void sysPolyFillRect(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysPolyFillRectNoClip(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysFillSpans(DrawableRecord* d, GCRecord* gc, int n, DDXPoint* points, int* widths, int sorted);
void sysFillTiledRects(DCState* dc, GCRecord* gc, xRectangle* rects, int n, DrawableRecord* d);
void sysFillTiledSpans(DCState* dc, GCRecord* gc, int n, DDXPoint* points, int* widths, DrawableRecord* d);
void sysPatBltBoxes(DCState* dc, const Box* boxes, int n, uint32_t rop3);

// Block transfers.
void sysPutimage(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad,
                 int format, char* bits);
Region* sysCopyArea(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                    int dstx, int dsty);
Region* sysCopyPlane(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                     int dstx, int dsty, uint32_t plane);
void sysCopyBlock(DrawableRecord* src, DrawableRecord* dst, int function, Region* dstRegion, int dstx, int dsty,
                  int srcx, int srcy, int w, int h, uint32_t planeMask, DCState* dstDC);

// The DC state a drawable is drawn through, with its viewport at the
// drawable's origin; none when the drawable cannot be drawn into.
DCState* sysDrawTarget(DrawableRecord* d, GCRecord* gc);
