// STUB: stand-ins that let the server frame run before the screen and
// colours exist. Each is deleted by the work that builds the real one
// (screen and colour).
#include <cstring>

#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/log.h"
#include "core/protocol/resource.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/setup.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "gdi/screen.h"
#include "mi/region.h"
#include "mi/valtree.h"

void InstallStubWindowMoves(ScreenRecord* s);  // window_move_stubs.cpp

namespace {

// STUB: a fixed 32-bit TrueColor screen whose drawing accepts and does
// nothing. Replaced by the device layer's screen.
const GCFunctionTable kStubFuncs = {
    [](GCRecord*, uint32_t, DrawableRecord*) {}, [](GCRecord*, uint32_t) {}, [](GCRecord*, uint32_t, GCRecord*) {},
    [](GCRecord*) {},
    [](GCRecord* gc, int kind, void* value, int) {
      // The clip is not kept, but it was handed over: a pixmap loses one reference here and the
      // rectangle lists, the kinds from CT_UNSORTED up, are freed. Without this each clip change
      // would leak one.
      if (kind == CT_PIXMAP && value) {
        auto* p = static_cast<PixmapRecord*>(value);
        p->drawable.screen->DestroyPixmap(p);
      } else if (kind >= CT_UNSORTED) {
        XallocFree(value);
      }
      // The value may be gone by now, so the GC must not go on claiming a clip.
      gc->clientClipType = CT_NONE;
    },
    [](GCRecord* gc) { gc->clientClipType = CT_NONE; }, [](GCRecord*, GCRecord*) {}, nullptr};

// Shared by the GCs of this screen and filled in StubScreenInit, before any GC can point at it.
GCDrawOps gStubOps;
// The screen record keeps pointers into these arrays, so they have to outlive StubScreenInit.
VisualRecord gVisuals[1];
uint32_t gVids[1];
DepthRecord gDepths[2];

bool StubScreenInit(int, ScreenRecord* s, int, char**) {
  InstallStubWindowMoves(s);
  s->width = 1024;
  s->height = 768;
  // At 96 dots per inch a pixel is 25.4 / 96 mm, written 254 / 960 to stay in integers.
  // Multiplying first keeps the precision: 1024 * 254 / 960 gives 270 and 768 * 254 / 960 gives
  // 203, both rounded down.
  s->mmWidth = static_cast<uint16_t>(1024 * 254 / 960);
  s->mmHeight = static_cast<uint16_t>(768 * 254 / 960);
  s->rootDepth = 24;
  // Each mask is 0xFF shifted by its offset: 0, 8 and 16. The three must stay in step, and
  // together they make the white pixel 0xFFFFFF set below.
  gVisuals[0] = VisualRecord{FakeClientID(0), TrueColor, 8, 256, 24, 0xFF, 0xFF00, 0xFF0000, 0, 8, 16};
  // Copied from the visual: a second FakeClientID call would give a different id, and the depth
  // would then list a visual that does not exist.
  gVids[0] = gVisuals[0].vid;
  // Depth 1 has no visual, so it serves pixmaps but no window; depth 24 lists the one visual.
  gDepths[0] = {1, 0, nullptr};
  gDepths[1] = {24, 1, gVids};
  s->numDepths = 2;
  s->allowedDepths = gDepths;
  s->numVisuals = 1;
  s->visuals = gVisuals;
  s->rootVisual = gVisuals[0].vid;
  // Only the id is set aside here; no colormap is created under it.
  s->defColormap = FakeClientID(0);
  s->minInstalledCmaps = s->maxInstalledCmaps = 1;
  s->whitePixel = 0xFFFFFF;
  s->blackPixel = 0;
  // Any size is accepted as it is, except that a zero side is raised to 1.
  s->QueryBestSize = [](int, uint16_t* w, uint16_t* h, ScreenRecord*) {
    if (!*w) *w = 1;
    if (!*h) *h = 1;
  };
  s->CreateGC = [](GCRecord* gc) {
    gc->funcs = &kStubFuncs;
    gc->ops = &gStubOps;
    return true;
  };
  // Makes a header without pixel storage, as nothing is ever drawn. The caller owns the single
  // reference and gets null when memory runs out.
  s->CreatePixmap = [](ScreenRecord* scr, int w, int h, int depth) -> PixmapRecord* {
    auto* p = static_cast<PixmapRecord*>(XallocZeroed(1, sizeof(PixmapRecord)));
    if (!p) return nullptr;
    p->drawable.type = DRAWABLE_PIXMAP;
    p->drawable.depth = static_cast<uint8_t>(depth);
    // Agrees with the pixmap formats InitOutput announces: depth 1 takes 1 bit per pixel, depth 24
    // takes 32.
    p->drawable.bitsPerPixel = static_cast<uint8_t>(depth == 1 ? 1 : 32);
    p->drawable.width = static_cast<uint16_t>(w);
    p->drawable.height = static_cast<uint16_t>(h);
    p->drawable.screen = scr;
    // A fresh serial number keeps a GC validated for another drawable from being taken as valid
    // for this one.
    p->drawable.serialNumber = NextSerialNumber();
    p->refcnt = 1;
    return p;
  };
  // Drops one reference; the record is freed with the last, so a pixmap also held elsewhere
  // survives.
  s->DestroyPixmap = [](PixmapRecord* p) {
    if (--p->refcnt <= 0) XallocFree(p);
    return true;
  };
  // Nothing to release: the tables the screen points to are static.
  s->CloseScreen = [](int, ScreenRecord*) { return true; };
  // The machine-independent window procedures.
  s->MarkWindowForValidation = miAllocValidationData;
  s->MarkCoveredWindows = miMarkCoveredWindows;
  s->RevalidateWindows = miRevalidateWindows;
  s->ExposeTree = miExposeTree;
  s->ExposeWindowRegion = miExposeWindowRegion;
  s->PaintWindowBackground = miPaintWindowArea;
  s->PaintWindowBorder = miPaintWindowArea;
  s->ClearWindowArea = miClearWindowArea;
  s->FirstChildWindow = miFirstChildWindow;
  s->EmptyWindowClips = miEmptyWindowClips;
  s->ComputeSaveUnder = miComputeSaveUnder;
  s->ApplySaveUnderChanges = miApplySaveUnderChanges;
  s->ReshapeWindow = miReshapeWindow;
  s->ResizeBorder = miResizeBorder;
  s->ListInstalledColormaps = miReportInstalledColormap;
  s->SendGraphicsExposeEvents = miSendGraphicsExposeEvents;
  // The machine-independent region operations, which the bitmap and
  // rectangle conversions reach through the screen.
  s->NewRegion = miNewRegion;
  s->InitRegion = miInitRegion;
  s->CopyRegion = miCopyRegionContents;
  s->FreeRegion = miFreeRegion;
  s->ReleaseRegionData = miReleaseRegionData;
  s->Intersect = miIntersect;
  s->Union = miRegionUnion;
  s->Subtract = miRegionSubtract;
  s->InvertInBox = miRegionInvertInBox;
  s->SetRegionToBox = miSetRegionToBox;
  s->OffsetRegion = miOffsetRegion;
  s->TestBoxInRegion = miTestBoxInRegion;
  s->FindBoxAtPoint = miFindBoxAtPoint;
  s->RegionHasArea = miRegionHasArea;
  s->MakeRegionEmpty = miMakeRegionEmpty;
  s->RegionBounds = miRegionBounds;
  s->AppendRegionBoxes = miAppendRegionBoxes;
  s->NormalizeRegion = miNormalizeRegion;
  s->RegionFromBitmap = miRegionFromBitmap;
  s->RegionFromRectangles = miRegionFromRectangles;
  gStubOps.FillSpans = [](DrawableRecord*, GCRecord*, int, DDXPoint*, int*, int) {};
  gStubOps.SetSpans = [](DrawableRecord*, GCRecord*, char*, DDXPoint*, int*, int, int) {};
  gStubOps.PutImage = [](DrawableRecord*, GCRecord*, int, int, int, int, int, int, int, char*) {};
  // A null region reports no exposed area, so the caller has none to send or free.
  gStubOps.CopyArea = [](DrawableRecord*, DrawableRecord*, GCRecord*, int, int, int, int, int, int) -> Region* {
    return nullptr;
  };
  gStubOps.CopyPlane = [](DrawableRecord*, DrawableRecord*, GCRecord*, int, int, int, int, int, int,
                          uint32_t) -> Region* { return nullptr; };
  gStubOps.PolyPoint = [](DrawableRecord*, GCRecord*, int, int, xPoint*) {};
  gStubOps.Polylines = [](DrawableRecord*, GCRecord*, int, int, DDXPoint*) {};
  gStubOps.PolySegment = [](DrawableRecord*, GCRecord*, int, xSegment*) {};
  gStubOps.PolyRectangle = [](DrawableRecord*, GCRecord*, int, xRectangle*) {};
  gStubOps.PolyArc = [](DrawableRecord*, GCRecord*, int, xArc*) {};
  gStubOps.FillPolygon = [](DrawableRecord*, GCRecord*, int, int, int, DDXPoint*) {};
  gStubOps.PolyFillRect = [](DrawableRecord*, GCRecord*, int, xRectangle*) {};
  gStubOps.PolyFillArc = [](DrawableRecord*, GCRecord*, int, xArc*) {};
  // The result is the pen position after the text. Nothing advances it here, so the starting x
  // comes back.
  gStubOps.PolyText8 = [](DrawableRecord*, GCRecord*, int x, int, int, char*) { return x; };
  gStubOps.PolyText16 = [](DrawableRecord*, GCRecord*, int x, int, int, uint16_t*) { return x; };
  gStubOps.ImageText8 = [](DrawableRecord*, GCRecord*, int, int, int, char*) {};
  gStubOps.ImageText16 = [](DrawableRecord*, GCRecord*, int, int, int, uint16_t*) {};
  gStubOps.PushPixels = [](GCRecord*, PixmapRecord*, DrawableRecord*, int, int, int, int) {};
  // Sizes are worked out in 64 bits. A 10 by 2 image at depth 24 in ZPixmap takes 10 * 4 * 2 = 80
  // bytes. Otherwise a row is rounded up to 16 bits: 9 pixels give (9 + 15) / 8 = 3, cleared to
  // the even 2; 17 pixels give 4.
  s->GetImage = [](DrawableRecord* d, int, int, int w, int h, int format, uint32_t, char* dst) {
    // Nothing is drawn, so every pixel reads as 0. Depth 1 is a bitmap in either format.
    uint64_t bytes = format == ZPixmap && d->depth != 1 ? uint64_t(w) * 4 * uint64_t(h)
                                                        : ((uint64_t(w) + 15) / 8 & ~1ull) * uint64_t(h);
    // The caller's buffer must hold the whole size computed above; no length is passed to check it
    // against.
    std::memset(dst, 0, bytes);
  };
  return true;
}

}  // namespace

// STUB: replaced by the device layer's InitOutput.
void InitOutput(int argc, char** argv) {
  screenInfo.imageByteOrder = 1;
  screenInfo.bitmapScanlineUnit = 8;
  // GetImage rounds its bitmap rows to this same 16-bit pad; change both together.
  screenInfo.bitmapScanlinePad = 16;
  screenInfo.bitmapBitOrder = 1;
  // Must equal the number of entries filled below.
  screenInfo.numPixmapFormats = 2;
  screenInfo.formats[0] = {1, 1, 16};
  screenInfo.formats[1] = {24, 32, 32};
  // The formats are in place before the screen is registered; StubScreenInit then fills in the
  // screen's own record.
  RegisterScreen(StubScreenInit, argc, argv);
}

// STUB: an empty colour database; replaced by the colour name database.
void LoadColorDatabase() {
  // Freeing comes first, so that it cannot take away anything the arming call sets up.
  FreeAllServerTimers();
  ArmCacheTrimTimer();
}
// No names were loaded, so there is nothing to put back.
void ResetColorNameDatabase() {}
