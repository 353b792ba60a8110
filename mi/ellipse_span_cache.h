// The rows of a wide ellipse outline, computed once per (line width, width,
// height) and kept in a small cache, and the exact trigonometry that the
// wide-arc code shares.
#pragma once

#include <cstdint>

#include "core/os/xproto.h"
#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"

// One row: left start and width, right start and width, relative to the
// centre column. 32-bit: a width plus a line width passes 32767.
struct EllipseSpanRow {
  int32_t lx, lw, rx, rw;
};

struct EllipseSpanData {
  EllipseSpanRow* rows;  // k + 2 entries follow the record
  int32_t count1;        // rows that are one solid span
  int32_t count2;        // rows that are two spans around the hole
  int32_t k;             // rows from the centre to the outer edge
  uint8_t top;           // a single pixel row above the top
  uint8_t bot;           // a centre row (even height)
  uint8_t hole;          // a one-pixel row in the middle of the hole
};

constexpr int kEllipseCacheSize = 25;

struct EllipseCacheEntry {
  uint32_t stamp;
  uint16_t lineWidth;
  uint16_t width;
  uint16_t height;
  EllipseSpanData* spdata;
};

// Row data for a wide ellipse of line width lw (0 is taken as 1), or null
// when it cannot be allocated. *mustFree is set when the caller owns the
// result and frees it with XallocFree.
EllipseSpanData* GetEllipseSpans(int lw, const xArc* arc, bool* mustFree);
// Between these, the table of the last ellipse too tall for the cache is
// kept and handed out again (a dashed wide arc asks for it once a dash)
// instead of being computed anew; release frees it.
void HoldLargeEllipseSpans();
void ReleaseLargeEllipseSpans();
// The delete function of the cache's resource: empties the cache.
int FreeEllipseSpanCache(void* value, uint32_t id);
void ComputeCircleSpans(int lw, const xArc* arc, EllipseSpanData* spdata);
void ComputeEllipseSpans(int lw, const xArc* arc, EllipseSpanData* spdata);
// One whole wide ellipse (line width >= 1) through FillSpans.
void miFillWholeEllipse(DrawableRecord* drawable, GCRecord* gc, const xArc* arc);

// Read access for tests and statistics.
const EllipseCacheEntry* EllipseSpanCacheEntries();
uint32_t EllipseSpanCacheClock();

// Cosine and sine of an angle in degrees, exact at multiples of 90.
double cosDegrees(double a);
double sinDegrees(double a);
// The real cube root. Its argument is checked rather than relying on a
// floating-point trap: a non-finite argument gives 0, a negative one the
// negative root.
double guardedCubeRoot(double x);

// The constants of the ellipse outline equations, shared with the tail rows
// of the quadrant bands.
struct EllipseOutlineTerms {
  double h, w, r, hs, K, wh, nk, vk, hf, nk2, fk;
};
void EllipseOutlineTermsInit(EllipseOutlineTerms* t, double w, double h, double r);
// The resolvent root of row y: c, a, e and the case mark (0, 1 or 2).
struct EllipseRowRoots {
  double c, a, e;
  int flip;
};
// False when the row has no real solution.
bool EllipseRowSolve(const EllipseOutlineTerms* t, double y, EllipseRowRoots* out);
