// Backing store: the contents of the obscured parts of a window kept in an
// off-screen pixmap, so that they can be put back instead of exposed to the
// client. The screen and window side (set-up, the wrapped screen
// procedures, the per-window record and its pixmap), the GC wrappers that
// mirror drawing into the pixmap, and the saving, restoring, shifting and
// reading of window contents.
#pragma once

#include <cstdint>

#include "core/protocol/gc.h"
#include "core/protocol/window.h"
#include "core/region/region.h"

struct ScreenRecord;
struct WindowRecord;
struct PixmapRecord;
struct DrawableRecord;

// What the device layer does for backing store: copies between a window on
// the screen and its backing pixmap. To the pixmap: the region is in pixmap
// coordinates and each box takes the window's screen bits at the box moved
// by (x, y). To the window: the region is in screen coordinates and each box
// takes the pixmap's bits at the box moved by (-x, -y).
struct BackingStoreDeviceProcs {
  void (*CopyWindowToBacking)(PixmapRecord* pixmap, Region* region, int x, int y, WindowRecord* window);
  void (*CopyBackingToWindow)(PixmapRecord* pixmap, Region* region, int x, int y, WindowRecord* window);
};

struct BackingStoreScreenPrivate {
  bool (*CloseScreen)(int index, ScreenRecord* screen);
  void (*GetImage)(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask, char* dst);
  void (*GetSpans)(DrawableRecord* d, int maxWidth, DDXPoint* points, int* widths, int n, char* dst);
  bool (*ChangeWindowAttributes)(WindowRecord* w, uint32_t mask);
  bool (*CreateGC)(GCRecord* gc);
  bool (*DestroyWindow)(WindowRecord* w);
  const BackingStoreDeviceProcs* device;
  uint32_t getImageDirect;  // the screen's kDirectGetImage bit before ours
};

// Status of a window's backing store. In the virtual states the saved area
// is not stored but equals the recorded background; PixmapValid holds the
// bits; the other two hold nothing.
enum : uint8_t { NoPixmapYet = 1, VirtualClean = 2, VirtualDirty = 3, PixmapFailed = 4, PixmapValid = 5 };

// The window's backStorage record.
struct BackingStoreWindowPrivate {
  PixmapRecord* pixmap;
  int16_t x, y;  // window-relative place of the pixmap's top-left corner
  Region saved;  // window-relative: what backing store is responsible for
  uint8_t viewable;  // the window's viewable flag as last seen
  uint8_t status;
  uint8_t backgroundKind;  // recorded for the virtual states; 0 None
  union {
    uint32_t pixel;
    PixmapRecord* pixmap;  // holds a reference
  } background;
};

// The GC's state once it draws into a window with backing store.
struct BackingStoreGCPrivate {
  GCRecord* shadow;     // on the backing pixmap; null until needed
  int32_t guarantee;    // 1: drawing is known to reach window and pixmap
  int32_t serial;       // window serial the shadow's clip was built for
  uint32_t pendingChanges;
  const GCDrawOps* wrappedOps;
  const GCFunctionTable* wrappedFuncs;
};

// Guarantees handed to SetDrawGuarantee.
enum : int { GuaranteeNothing = 0, GuaranteeVisBack = 1 };

extern int BackingStoreScreenIndex;
extern int BackingStoreGCIndex;
extern const GCFunctionTable BackingStoreDeferredGCFuncs;
extern const GCFunctionTable BackingStoreGCFuncs;
extern const GCDrawOps BackingStoreGCOps;

inline BackingStoreWindowPrivate* BackingStoreOf(const WindowRecord* w) {
  return static_cast<BackingStoreWindowPrivate*>(w->backStorage);
}

// ---- set-up and the screen wrappers ----
void miSetupBackingStore(ScreenRecord* screen, const BackingStoreDeviceProcs* procs);
BackingStoreScreenPrivate* miBSScreenPrivate(ScreenRecord* screen);
bool miBSCloseScreen(int index, ScreenRecord* screen);
void miBSGetImage(DrawableRecord* d, int x, int y, int w, int h, int format, uint32_t planeMask, char* dst);
void miBSGetSpans(DrawableRecord* d, int maxWidth, DDXPoint* points, int* widths, int n, char* dst);
bool miBSChangeWindowAttributes(WindowRecord* w, uint32_t mask);
bool miBSCreateGC(GCRecord* gc);
bool miBSDestroyWindow(WindowRecord* w);

// ---- the screen's backing-store slots ----
// Regions in screen coordinates unless said otherwise; a returned region is
// the caller's to free (RestoreExposedAreas may return `exposed` itself).
void miBSSaveNewlyHiddenAreas(WindowRecord* w, Region* region, int dx, int dy);
void miBSSaveHiddenAreas(WindowRecord* w, Region* region, int dx, int dy);
Region* miBSRestoreExposedAreas(WindowRecord* w, Region* exposed);
// exposed: source-relative; what backing store holds is drawn and taken out.
void miBSExposeFromBacking(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, Region* exposed, int srcx, int srcy,
                           int dstx, int dsty, uint32_t plane);
Region* miBSShiftBackingStore(WindowRecord* w, int dx, int dy, Region* oldClip, int oldX, int oldY);
// Window-relative box; width or height 0 reaches the window's edge.
Region* miBSClearArea(WindowRecord* w, int x, int y, int width, int height, int exposures);
void miBSSetGuarantee(WindowRecord* w, GCRecord* gc, int guarantee);

// ---- the window's record and pixmap ----
void miBSTurnOn(WindowRecord* w);
void miBSTurnOff(WindowRecord* w);
void miBSCreatePixmap(WindowRecord* w, const Box* box);
void miBSResizePixmap(WindowRecord* w, int dx, int dy, bool keep);
void miBSDropPixmap(WindowRecord* w);
void miBSMakeVirtual(WindowRecord* w);
void miBSClearRegion(WindowRecord* w, const Region* windowRelative);
void miBSFillVirtual(DrawableRecord* d, GCRecord* gc, const Region* region, int x, int y, int kind, uint32_t pixel,
                     PixmapRecord* pixmap, uint32_t planes);

// ---- GCs ----
int miBSAttachGC(GCRecord* gc);
void miBSDetachGC(GCRecord* gc);
// The private of a GC in the full state, else null.
BackingStoreGCPrivate* miBSGCPrivate(GCRecord* gc);

// The option that keeps the whole of a window in backing store.
bool miBSWholeWindow();
