// Regions: a set of pixels as y-x banded rectangles. The one region
// implementation of the server; the screen's region slots point here.
#pragma once

#include <cstdint>

#include "core/protocol/xproto.h"

struct PixmapRecord;

struct Box {
  int32_t x1, y1;  // inclusive
  int32_t x2, y2;  // exclusive
};

struct RegionData {
  int32_t size;   // boxes there is room for; 0 means the storage is not owned
  int32_t count;  // boxes in use
  // `size` boxes follow.
  Box* boxes() { return reinterpret_cast<Box*>(this + 1); }
  const Box* boxes() const { return reinterpret_cast<const Box*>(this + 1); }
};

struct Region {
  Box extents;
  RegionData* data;  // null: exactly the extents; &EmptyRegionData: empty
};

extern RegionData EmptyRegionData;
extern Box EmptyBox;
extern uint32_t AllocGuardFlag;

inline int RegionNumRects(const Region* r) { return r->data ? r->data->count : 1; }
inline const Box* RegionRects(const Region* r) { return r->data ? r->data->boxes() : &r->extents; }
inline bool RegionNil(const Region* r) { return r->data && r->data->count == 0; }

// Results are 1 for success unless said otherwise.
Region* miNewRegion(const Box* box, int sizeHint);
void miInitRegion(Region* region, const Box* box, int sizeHint);
int miCopyRegionContents(Region* dst, const Region* src);
void miFreeRegion(Region* region);
void miReleaseRegionData(Region* region);
int miIntersect(Region* dst, const Region* a, const Region* b);
int miRegionUnion(Region* dst, const Region* a, const Region* b);
int miRegionSubtract(Region* dst, const Region* a, const Region* b);
int miRegionInvertInBox(Region* dst, const Region* region, const Box* box);
void miSetRegionToBox(Region* region, const Box* box);
void miOffsetRegion(Region* region, int dx, int dy);
// 0 outside, 1 wholly inside (rgnIN), 2 partly inside (rgnPART).
int miTestBoxInRegion(const Region* region, const Box* box);
int miFindBoxAtPoint(const Region* region, int x, int y, Box* out);
int miRegionHasArea(const Region* region);
void miMakeRegionEmpty(Region* region);
Box* miRegionBounds(Region* region);
void miCopyRegionBounds(const Region* region, Box* out);
int miAppendRegionBoxes(Region* dst, const Region* src);
int miNormalizeRegion(Region* region, int* overlap);
Region* miRegionFromBitmap(PixmapRecord* bitmap);
Region* miRegionFromRectangles(int count, const xRectangle* rects, int ordering);
void miSortBoxes(Box* boxes, int count);
int miGrowRegionData(Region* region, int n);
void miComputeExtents(Region* region);

enum { rgnOUT = 0, rgnIN = 1, rgnPART = 2 };
