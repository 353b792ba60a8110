// Graphics contexts: the record, its function table and drawing operations,
// and the core's GC operations.
#pragma once

#include <cstdint>

#include "core/protocol/drawable.h"
#include "core/os/xproto.h"

struct GCRecord;
struct Region;
struct FontRecord;
struct CharInfo;
struct ClientRecord;

// The seven GC maintenance procedures, filled by the device layer.
struct GCFunctionTable {
  void (*ValidateGC)(GCRecord* gc, uint32_t changes, DrawableRecord* drawable);
  void (*ChangeGC)(GCRecord* gc, uint32_t mask);
  void (*CopyGC)(GCRecord* src, uint32_t mask, GCRecord* dst);
  void (*DestroyGC)(GCRecord* gc);
  void (*ChangeClip)(GCRecord* gc, int kind, void* value, int nrects);
  void (*DestroyClip)(GCRecord* gc);
  void (*CopyClip)(GCRecord* dst, GCRecord* src);
  void* unused;  // the null word after the slots
};

// The 21 drawing procedures of a GC. Spans are absolute in the drawable;
// everything else is drawable-relative.
struct GCDrawOps {
  void (*FillSpans)(DrawableRecord* d, GCRecord* gc, int n, DDXPoint* points, int* widths, int sorted);
  void (*SetSpans)(DrawableRecord* d, GCRecord* gc, char* src, DDXPoint* points, int* widths, int n, int sorted);
  void (*PutImage)(DrawableRecord* d, GCRecord* gc, int depth, int x, int y, int w, int h, int leftPad,
                   int format, char* bits);
  Region* (*CopyArea)(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                      int dstx, int dsty);
  Region* (*CopyPlane)(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcx, int srcy, int w, int h,
                       int dstx, int dsty, uint32_t plane);
  void (*PolyPoint)(DrawableRecord* d, GCRecord* gc, int mode, int n, xPoint* points);
  void (*Polylines)(DrawableRecord* d, GCRecord* gc, int mode, int n, DDXPoint* points);
  void (*PolySegment)(DrawableRecord* d, GCRecord* gc, int n, xSegment* segs);
  void (*PolyRectangle)(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
  void (*PolyArc)(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
  void (*FillPolygon)(DrawableRecord* d, GCRecord* gc, int shape, int mode, int n, DDXPoint* points);
  void (*PolyFillRect)(DrawableRecord* d, GCRecord* gc, int n, xRectangle* rects);
  void (*PolyFillArc)(DrawableRecord* d, GCRecord* gc, int n, xArc* arcs);
  int (*PolyText8)(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars);
  int (*PolyText16)(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars);
  void (*ImageText8)(DrawableRecord* d, GCRecord* gc, int x, int y, int count, char* chars);
  void (*ImageText16)(DrawableRecord* d, GCRecord* gc, int x, int y, int count, uint16_t* chars);
  void (*ImageGlyphBlt)(DrawableRecord* d, GCRecord* gc, int x, int y, unsigned nglyph, CharInfo** glyphs,
                        void* glyphBase);
  void (*PolyGlyphBlt)(DrawableRecord* d, GCRecord* gc, int x, int y, unsigned nglyph, CharInfo** glyphs,
                       void* glyphBase);
  void (*PushPixels)(GCRecord* gc, PixmapRecord* bitmap, DrawableRecord* d, int w, int h, int x, int y);
  void (*SpareDrawOp)();
  // The table wraps another (backing store), or the general path is forced:
  // callers that would bypass PutImage for the device's own go through it.
  bool wrapped;
};

struct GCRecord {
  ScreenRecord* screen;
  uint8_t depth;
  uint8_t alu;  // the function, 0..15
  uint16_t lineWidth;
  uint16_t dashOffset;
  uint16_t numInDashList;  // always even
  uint8_t* dash;           // the shared default list or one owned by this GC
  uint8_t lineStyle;
  uint8_t capStyle;
  uint8_t joinStyle;
  uint8_t fillStyle;
  uint8_t fillRule;
  uint8_t arcMode;
  uint8_t subWindowMode;
  uint8_t graphicsExposures;
  uint8_t clientClipType;  // CT_NONE, CT_PIXMAP or CT_REGION (set by ChangeClip)
  uint8_t miTranslate;     // owned by the device layer
  uint8_t tileIsPixel;
  uint32_t planemask;
  uint32_t fgPixel;
  uint32_t bgPixel;
  union {
    uint32_t pixel;
    PixmapRecord* pixmap;
  } tile;
  PixmapRecord* stipple;
  DDXPoint patOrg;  // tile/stipple origin
  FontRecord* font;
  DDXPoint clipOrg;
  DDXPoint lastWinOrg;  // saved drawable origin for the device's clip translation
  void* clientClip;     // pixmap, region or rectangles, by clientClipType
  uint32_t stateChanges;  // pending-change mask
  uint32_t serialNumber;  // top bit set on every change
  const GCFunctionTable* funcs;
  const GCDrawOps* ops;
  void** devPrivates;  // private slots
};

// Values handed to ChangeGCCore: protocol words (IDs to look up) or direct
// values (pointers for the tile, stipple, font and clip mask).
union GCValue {
  uint32_t val;
  void* ptr;
};

constexpr uint32_t kSerialChanged = 0x80000000u;

// The word in which client-less GC and colormap routines leave the value
// that was bad.
extern uint32_t ServerErrorValue;

GCRecord* CreateGCCore(DrawableRecord* drawable, uint32_t mask, const uint32_t* values, int* error);
int ChangeGCCore(ClientRecord* client, GCRecord* gc, uint32_t mask, const uint32_t* protocolValues,
                 const GCValue* directValues);
int ChangeGCFromProtocol(GCRecord* gc, uint32_t mask, const uint32_t* values);
// Sets components from direct values without the protocol checks' lookups.
int ChangeGCInternal(GCRecord* gc, uint32_t mask, const GCValue* values);
int CopyGCCore(GCRecord* src, GCRecord* dst, uint32_t mask);
int SetGCDashes(GCRecord* gc, unsigned offset, unsigned n, const uint8_t* dashes);
int SetGCClipRectangles(GCRecord* gc, int xOrigin, int yOrigin, int n, const xRectangle* rects, int ordering);
int CheckClipRectOrdering(int n, const xRectangle* rects, int ordering);
bool MakeDefaultTile(GCRecord* gc);
int DisposeGC(void* gc, uint32_t id);
void ValidateGCIfNeeded(DrawableRecord* drawable, GCRecord* gc);
GCRecord* TakeScratchGC(unsigned depth, ScreenRecord* screen);
void ReturnScratchGC(GCRecord* gc);
// A GC for the server's own use, in the default state (graphics exposures
// still on; TakeScratchGC turns them off).
GCRecord* NewScratchGC(ScreenRecord* screen, unsigned depth);
int CountGCValues(uint32_t mask);

// The shared default dash list {4, 4}.
extern uint8_t DefaultDash[2];
