// The ten drawing tables of the device and the rendering choice per drawing
// category, and the device's drawing procedures that the tables hold.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"
#include "core/region/region.h"
#include "platform/win32/gdi.h"

struct DCState;
struct SysGCPrivate;

// 0 thin solid, 1 wide solid, 2 thin dashed, 3 wide dashed, 4 empty, 5-8 the
// same four drawn in two passes, 9 empty.
extern GCDrawOps gSysDrawOps[10];
constexpr int kEmptyOps = 4;

// The device's copy of the 16 option words (the profile's DrawingOptions).
extern int32_t gDrawingOptions[16];
void ApplyDrawingOptions(const int32_t* options);

// The option words. Word 0 is the graphics mode: kChoicePerCategory, or one
// choice for every category. Words 1 to 12 hold the choice of a drawing
// category; 13 to 15 are derived from them by ApplyDrawingOptions (15 from
// word 12), but for the budget level in 14.
enum DrawingOptionWord : int {
  kOptGraphicsMode = 0,
  kOptThinDashed = 1,
  kOptThinRects = 2,
  kOptThinArcs = 3,
  kOptWideLines = 4,
  kOptWideRects = 5,
  kOptWideArcs = 6,
  kOptPolygons = 7,
  kOptBigPolygons = 8,
  kOptArcFills = 9,
  kOptTiledAreas = 10,
  kOptComplexFills = 11,
  kOptWindows = 12,
  kOptFeatures = 13,       // kFeature* bits
  kOptResourceUsage = 14,  // the GDI budget level, 0..5
  kOptWideLineLimit = 15,
};
constexpr int kFirstCategoryWord = kOptThinDashed, kLastCategoryWord = kOptWindows;

// A category's choice: the exact (machine-independent) code, the Windows
// drawing calls, or the custom code of this layer.
enum DrawingChoice : int32_t { kChoiceExact = 0, kChoiceWindows = 1, kChoiceCustom = 2 };
// Word 0's value that lets each category keep its own choice.
constexpr int32_t kChoicePerCategory = 2;

// kOptFeatures bits that ApplyDrawingOptions derives (the others are kept).
constexpr int32_t kFeatureTilePatterns = 0x1;  // tiled areas not exact: a tile may be a pattern brush
constexpr int32_t kFeatureComplexFills = 0x4;  // complex fills not exact
constexpr int32_t kFeaturesDerived = 0x7;

inline int32_t GraphicsMode() { return gDrawingOptions[kOptGraphicsMode]; }

// Fills (solid and two-pass brushes, tiles and stipples).
void sysPolyFillRect(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysPolyFillRectNoClip(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysFillSpans(DrawableRecord* d, GCRecord* gc, int n, DDXPoint* points, int* widths, int sorted);
void sysFillTiledRects(DCState* dc, GCRecord* gc, xRectangle* rects, int n, DrawableRecord* d);
void sysFillTiledSpans(DCState* dc, GCRecord* gc, int n, DDXPoint* points, int* widths, DrawableRecord* d);
void sysPatBltBoxes(DCState* dc, const Box* boxes, int n, uint32_t rop3);
// The pattern itself, or a new scratch pixmap of it repeated toward the
// wanted size (the caller owns the new one).
PixmapRecord* sysExpandTile(PixmapRecord* pixmap, int wantW, int wantH);

// Block transfers.
void sysPutimage(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad,
                 int format, char* bits);
Region* sysCopyArea(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                    int dstx, int dsty);
Region* sysCopyPlane(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                     int dstx, int dsty, uint32_t plane);
void sysCopyBlock(DrawableRecord* src, DrawableRecord* dst, int function, Region* dstRegion, int dstx, int dsty,
                  int srcx, int srcy, int w, int h, uint32_t planeMask, DCState* dstDC);

// Points, lines and segments, and their two-pass forms.
void sysPolyPoint(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points);
void sysPolylines(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolylinesDashed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolylinesDashedSelect(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolylinesMixed(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolySegmentBySegment(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolySegmentFast(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolyPointMasked(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points);
void sysPolylinesMasked(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolySegmentMasked(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolySegmentMaskedFast(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
void sysPolylinesDashedByWidth(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
void sysPolylinesDashedMaskedSelect(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);

// Rectangle outlines and polygons.
void sysPolyRectangleFast(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysPolyRectangleWide(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysPolyRectangleMasked(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
void sysFillPolygonDispatch(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points);
void sysFillPolygonClipped(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points);
void sysFillPolygonGDI(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points);
void sysFillPolygonTiled(DCState* dc, GCRecord* gc, DDXPoint* points, int n, DrawableRecord* d, int fillMode,
                         int mode);
HRGN sysPolygonClipRegion(DCState* dc, int combineMode, const POINT* points, int n, int fillMode);

// Arcs, filled arcs and the filled-arc snapshot cache.
void sysPolyArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyArcEllipse(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyArcDashedSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyArcMaskedFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyArcMaskedEllipse(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyArcDashedMaskedSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyFillArcFast(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
void sysPolyFillArcSelect(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);

// The DC state a drawable is drawn through, with its viewport at the
// drawable's origin and the GC's clip region selected; none when the
// drawable cannot be drawn into.
DCState* sysDrawTarget(DrawableRecord* d, GCRecord* gc);
// The same without selecting the clip region validation left to select
// (kPrivClipPending stays as it is); sysSelectPendingClip selects it.
DCState* sysDrawTargetClipPending(DrawableRecord* d, GCRecord* gc);
void sysSelectPendingClip(DCState* dc, GCRecord* gc);
