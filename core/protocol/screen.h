// The screen record: the screen's data and the procedure slots through which
// the protocol code, the machine-independent code and the window manager
// reach the device layer. The record is the core's contract; the device
// layer (gdi/screen_init.cpp, gdi/windows_device.cpp) fills it at start-up.
// Machine-independent defaults go in first, the device's procedures over
// them, backing store last.
#pragma once

#include <cstdint>

#include "core/protocol/drawable.h"
#include "core/protocol/gc.h"

struct Box;
struct Region;
struct WindowRecord;
struct ColormapRecord;
struct CursorRecord;
struct FontRecord;
struct VisualRecord;
struct WindowValidationData;

struct DepthRecord {
  uint8_t depth;
  uint16_t numVids;
  uint32_t* vids;
};

// The slots whose callers take a shortcut while the slot holds the
// procedure the shortcut stands in for. The screen's set-up sets the slot's
// bit in `directSlots` where it installs that procedure; whoever wraps the
// slot clears the bit and puts it back when the wrapper comes off, so a
// caller reads the bit instead of comparing the slot with a procedure. A
// screen made otherwise (or under the general path) has them clear.
enum ScreenDirectSlot : uint32_t {
  kDirectGetImage = 1u << 0,
  kDirectMarkCoveredWindows = 1u << 1,
  kDirectRevalidateWindows = 1u << 2,
  kDirectExposeTree = 1u << 3,
  kDirectMarkWindowForValidation = 1u << 4,
  kDirectComputeSaveUnder = 1u << 5,
};
// Wrappers that must not go in twice: their bit in `wrappedSlots` says
// they are in.
enum ScreenSlotWrapper : uint32_t {
  kWrappedCloseScreenByBackingStore = 1u << 0,
  kWrappedCopyWindowByWm = 1u << 1,
};

struct ScreenRecord {
  // ---- data ----
  int index;
  uint16_t width, height;      // pixels: the virtual screen size
  uint16_t mmWidth, mmHeight;  // millimetres
  uint16_t numDepths;
  uint8_t rootDepth;
  DepthRecord* allowedDepths;
  uint32_t rootVisual;
  uint32_t defColormap;
  uint16_t minInstalledCmaps, maxInstalledCmaps;
  uint8_t backingStoreSupport;
  uint8_t saveUnderSupport;
  uint32_t whitePixel, blackPixel;
  int32_t rgf;  // set to -1 at registration
  GCRecord** scratchGCs;         // one per depth entry, plus one
  uint32_t scratchInUse;         // bit i+1: entry i in use
  PixmapRecord* defaultStipple;
  PixmapRecord* scratchPixmapCache;  // one entry
  uint16_t numVisuals;
  VisualRecord* visuals;
  // private registrations (count, size table, total size)
  int windowPrivateCount;
  unsigned* windowPrivateSizes;
  unsigned totalWindowPrivateSize;
  int gcPrivateCount;
  unsigned* gcPrivateSizes;
  unsigned totalGCPrivateSize;
  uint32_t directSlots;   // ScreenDirectSlot bits
  uint32_t wrappedSlots;  // ScreenSlotWrapper bits

  // ---- procedure slots, in slot order ----
  bool (*CloseScreen)(int index, ScreenRecord* screen);                                          // 0
  void (*QueryBestSize)(int cls, uint16_t* width, uint16_t* height, ScreenRecord* screen);       // 1
  bool (*SetScreenSaverState)(ScreenRecord* screen, int on);                                     // 2
  void (*GetImage)(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask,
                   char* dst);                                                                   // 3
  void (*GetSpans)(DrawableRecord* d, int maxWidth, DDXPoint* points, int* widths, int n,
                   char* dst);                                                                   // 4
  void (*SpareScreenProc1)();                                                                    // 5
  void (*SpareScreenProc2)();                                                                    // 6
  bool (*CreateWindow)(WindowRecord* w);                                                         // 7
  bool (*DestroyWindow)(WindowRecord* w);                                                        // 8
  bool (*PositionWindow)(WindowRecord* w, int x, int y);                                         // 9
  bool (*ChangeWindowAttributes)(WindowRecord* w, uint32_t mask);                                // 10
  bool (*MapWindow)(WindowRecord* w);                                                            // 11
  bool (*UnmapWindow)(WindowRecord* w);                                                          // 12
  int (*RevalidateWindows)(WindowRecord* parent, WindowRecord* child, int kind);                 // 13
  void (*AfterRevalidateWindows)(WindowRecord* parent, WindowRecord* child, int kind);           // 14
  void (*ExposeWindowRegion)(WindowRecord* w, Region* exposed, Region* other);                   // 15
  void (*PaintWindowBackground)(WindowRecord* w, Region* region, int what);                      // 16
  void (*PaintWindowBorder)(WindowRecord* w, Region* region, int what);                          // 17
  void (*CopyWindow)(WindowRecord* w, DDXPoint oldOrigin, Region* oldRegion);                    // 18
  void (*ClearWindowArea)(WindowRecord* w, int x, int y, int width, int height, int exposures);  // 19
  void (*ClipChanged)(WindowRecord* w, int dx, int dy);                                          // 20
  PixmapRecord* (*CreatePixmap)(ScreenRecord* screen, int width, int height, int depth);         // 21
  bool (*DestroyPixmap)(PixmapRecord* pixmap);                                                   // 22
  void (*SaveHiddenAreas)(WindowRecord* w, Region* obscured, int dx, int dy);                    // 23
  Region* (*RestoreExposedAreas)(WindowRecord* w, Region* exposed);                              // 24
  void (*ExposeFromBacking)(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, Region* exposed, int srcx,
                            int srcy, int dstx, int dsty, uint32_t plane);                      // 25
  Region* (*ShiftBackingStore)(WindowRecord* w, int dx, int dy, Region* oldClip, int x, int y);  // 26
  Region* (*ClearBackingArea)(WindowRecord* w, int x, int y, int width, int height,
                              int exposures);                                                    // 27
  void (*SetDrawGuarantee)(WindowRecord* w, GCRecord* gc, int guarantee);                        // 28
  bool (*RealizeFont)(ScreenRecord* screen, FontRecord* font);                                   // 29
  bool (*UnrealizeFont)(ScreenRecord* screen, FontRecord* font);                                 // 30
  void (*ConfineCursor)(ScreenRecord* screen, const Box* box);                                   // 31
  void (*GetCursorLimits)(ScreenRecord* screen, CursorRecord* cursor, const Box* hot, Box* out); // 32
  bool (*DisplayCursor)(ScreenRecord* screen, CursorRecord* cursor);                             // 33
  bool (*RealizeCursor)(ScreenRecord* screen, CursorRecord* cursor);                             // 34
  bool (*UnrealizeCursor)(ScreenRecord* screen, CursorRecord* cursor);                           // 35
  void (*RecolorCursor)(ScreenRecord* screen, CursorRecord* cursor, bool displayed);             // 36
  bool (*SetCursorPosition)(ScreenRecord* screen, int x, int y, bool generateEvent);             // 37
  bool (*CreateGC)(GCRecord* gc);                                                                // 38
  bool (*CreateColormap)(ColormapRecord* cmap);                                                  // 39
  void (*DestroyColormap)(ColormapRecord* cmap);                                                 // 40
  void (*InstallColormap)(ColormapRecord* cmap);                                                 // 41
  void (*UninstallColormap)(ColormapRecord* cmap);                                               // 42
  int (*ListInstalledColormaps)(ScreenRecord* screen, uint32_t* ids);                            // 43
  void (*StoreColors)(ColormapRecord* cmap, int n, void* defs);                                  // 44
  void (*RoundColorToVisual)(uint16_t* r, uint16_t* g, uint16_t* b, VisualRecord* visual);      // 45
  // 46-65: regions
  Region* (*NewRegion)(const Box* box, int sizeHint);
  void (*InitRegion)(Region* region, const Box* box, int sizeHint);
  int (*CopyRegion)(Region* dst, const Region* src);
  void (*FreeRegion)(Region* region);
  void (*ReleaseRegionData)(Region* region);
  int (*Intersect)(Region* dst, const Region* a, const Region* b);
  int (*Union)(Region* dst, const Region* a, const Region* b);
  int (*Subtract)(Region* dst, const Region* a, const Region* b);
  int (*InvertInBox)(Region* dst, const Region* region, const Box* box);
  void (*SetRegionToBox)(Region* region, const Box* box);
  void (*OffsetRegion)(Region* region, int dx, int dy);
  int (*TestBoxInRegion)(const Region* region, const Box* box);
  int (*FindBoxAtPoint)(const Region* region, int x, int y, Box* out);
  int (*RegionHasArea)(const Region* region);
  void (*MakeRegionEmpty)(Region* region);
  Box* (*RegionBounds)(Region* region);
  int (*AppendRegionBoxes)(Region* dst, const Region* src);
  int (*NormalizeRegion)(Region* region, int* overlap);
  Region* (*RegionFromBitmap)(PixmapRecord* bitmap);
  Region* (*RegionFromRectangles)(int count, const xRectangle* rects, int ordering);
  void (*SendGraphicsExposeEvents)(ClientRecord* client, Region* region, uint32_t drawable, int major,
                                   int minor);                                                   // 66
  void (*BeforeWait)(int index, void* data, void* timeout, void* readMask);                      // 67
  void (*AfterWait)(int index, void* data, int result, void* readMask);                          // 68
  void* BeforeWaitData;                                                                          // 69
  void* AfterWaitData;                                                                           // 70
  void** devPrivates;                                                                            // 71
  bool (*CreateScreenResources)(ScreenRecord* screen);                                           // 72
  void* unused73;
  void* unused74;
  void (*MarkWindowForValidation)(WindowRecord* w);                                              // 75
  int (*MarkCoveredWindows)(WindowRecord* w, WindowRecord* first, WindowRecord** layer);         // 76
  int (*ComputeSaveUnder)(WindowRecord* w, WindowRecord* first);                                 // 77
  void (*ApplySaveUnderChanges)(WindowRecord* parent, WindowRecord* first);                      // 78
  void (*RepositionWindow)(WindowRecord* w, int x, int y, WindowRecord* sibling, int kind);      // 79
  void (*ResizeWindow)(WindowRecord* w, int x, int y, unsigned width, unsigned height,
                       WindowRecord* sibling);                                                   // 80
  WindowRecord* (*FirstChildWindow)(WindowRecord* w);                                            // 81
  void (*ExposeTree)(WindowRecord* w);                                                           // 82
  void (*WindowReparented)(WindowRecord* w, WindowRecord* oldParent);                            // 83
  void (*ReshapeWindow)(WindowRecord* w);                                                        // 84
  void (*ResizeBorder)(WindowRecord* w, unsigned width);                                         // 85
  void (*EmptyWindowClips)(WindowRecord* child, WindowRecord* top, int forced);                  // 86
  // The screen's pixmap-header operation (AcquireScratchPixmap).
  bool (*ModifyPixmapHeader)(PixmapRecord* pixmap, int width, int height, int depth, int bitsPerPixel,
                             int bytesPerLine, void* data);
};

// The image formats of the screens, filled by InitOutput.
struct PixmapFormatRecord {
  uint8_t depth;
  uint8_t bitsPerPixel;
  uint8_t scanlinePad;
};

constexpr int MAXFORMATS = 8;

struct OutputInfo {
  uint8_t imageByteOrder;
  uint8_t bitmapScanlineUnit;
  uint8_t bitmapScanlinePad;
  uint8_t bitmapBitOrder;
  int numPixmapFormats;
  PixmapFormatRecord formats[MAXFORMATS];
};

extern OutputInfo screenInfo;
extern ScreenRecord* ScreenTable[1];
extern int ScreenCount;

// The device's part of each generation's start: it fills screenInfo and
// registers its screens. Unset: no screen, and the start fails as with a
// device that finds none.
struct ScreenSetupHooks {
  void (*initOutput)(int argc, char** argv);
};
extern ScreenSetupHooks gScreenSetup;

// Row padding per depth, filled when the screen registers.
struct DepthPad {
  int padRoundUp;     // scanline pad - 1
  int padPixelsLog2;  // log2 of the scanline pad
  int bitsPerPixel;
};
extern DepthPad DepthPadInfo[33];
// Bytes of a padded row of w pixels at depth d.
// A depth without a pixmap format has none (0 bytes).
inline uint64_t PaddedBytesForDepth(uint64_t w, int d) {
  const DepthPad& p = DepthPadInfo[d < 0 || d > 32 ? 0 : d];
  if (p.padPixelsLog2 < 3) return 0;
  return ((static_cast<uint64_t>(p.padRoundUp) + w * static_cast<uint64_t>(p.bitsPerPixel)) >> p.padPixelsLog2)
         << (p.padPixelsLog2 - 3);
}

// Whether the screen offers drawables of this depth (depth 1 always).
inline bool ScreenHasDepth(const ScreenRecord* s, int depth) {
  if (depth == 1) return true;
  for (int i = 0; s && i < s->numDepths; ++i)
    if (s->allowedDepths[i].depth == depth) return true;
  return false;
}

// Registers the one screen; its index, or -1.
int RegisterScreen(bool (*init)(int index, ScreenRecord* screen, int argc, char** argv), int argc, char** argv);
void FreeScreenRecord(ScreenRecord* screen);
