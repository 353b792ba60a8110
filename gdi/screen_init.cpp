// The screen: the image formats, the screen record's visuals, depths and
// procedure slots (machine-independent defaults, then the device's), the
// default colormap with its black and white pixels, the memory DC states,
// the server description in the log, and the close at the end of a
// generation.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "core/base/modes.h"
#include "core/base/strings.h"
#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/startup.h"
#include "core/os/wait.h"
#include "core/protocol/colormap.h"
#include "core/protocol/extension.h"
#include "core/protocol/input_method_hooks.h"
#include "core/protocol/resource.h"
#include "core/protocol/visual.h"
#include "gdi/colormap_device.h"
#include "gdi/cursor_device.h"
#include "gdi/dc_state.h"
#include "gdi/device.h"
#include "gdi/copy_batch.h"
#include "gdi/draw_ops.h"
#include "gdi/gc_validate.h"
#include "gdi/gdi_cache.h"
#include "gdi/host_window.h"
#include "gdi/images.h"
#include "gdi/pixmap.h"
#include "gdi/text_glyph_mask.h"
#include "gdi/windows_device.h"
#include "core/os/deferred.h"
#include "fonts/substitution.h"
#include "gdi/device_host.h"
#include "mi/backing_store.h"
#include "core/region/region.h"
#include "mi/bitmap_to_region.h"
#include "mi/device_hooks.h"
#include "mi/valtree.h"
#include "mi/window_tree_hooks.h"


// Builds one screen per server generation and takes it down again. InitOutput settles the image
// formats and registers sysScreenInit, which has sysInitScreenRecord fill the record with default
// slots, lays the device's slots over them, then adds backing store, the default colormap, the
// caches and the memory DC states. That order matters, because each layer overwrites or extends
// what the one before it stored. The steps share gSysDevice, gDisplayDescription and
// gCoreSettings. sysCloseScreen undoes a generation but keeps the display and default DC states,
// which sysReleaseProcessObjects frees.
SysDevice gSysDevice = {};

namespace {

// The font substitution dialog's preview reads its pixmap's bitmap.
HBITMAP AcquirePreviewBitmap(PixmapRecord* pixmap, void** state) {
  *state = sysMakeBitmapReadable(pixmap);
  return sysPixmapBitmap(pixmap);
}
// Needs the state that AcquirePreviewBitmap stored for the same pixmap, so the two calls must be
// paired.
void ReleasePreviewBitmap(PixmapRecord* pixmap, void* state) {
  sysRestoreSelection(pixmap, static_cast<DCState*>(state));
}

// Static storage, because the screen record keeps pointers into these arrays. Twelve is the
// largest set, used for display class 3. gVids repeats the ids of gVisuals in the same order for
// the depth entries.
VisualRecord gVisuals[12];
uint32_t gVids[12];
DepthRecord gDepths[2];
// Set by InitOutput, and true only when the 32-bit option meets a 24-plane display.
bool gPixel32 = false;

void LogStub(const char* name) { LogPrintf("%s\n", name); }

// The logging stubs of the defaults; the device's procedures replace all
// but GetSpans.
void mfbQueryBestSize(int, uint16_t*, uint16_t*, ScreenRecord*) { LogStub("mfbQueryBestSize"); }
void cfbGetImage(DrawableRecord*, int, int, int, int, int, uint32_t, char*) { LogStub("cfbGetImage"); }
void cfbGetSpans(DrawableRecord*, int, DDXPoint*, int*, int, char*) { LogStub("cfbGetSpans"); }
// The comma expression logs first and then yields the failure value, so a slot still at its
// default reports false or null to its caller.
bool cfbCreateWindow(WindowRecord*) { return LogStub("cfbCreateWindow"), false; }
bool cfbDestroyWindow(WindowRecord*) { return LogStub("cfbDestroyWindow"), false; }
bool cfbPositionWindow(WindowRecord*, int, int) { return LogStub("cfbPositionWindow"), false; }
bool cfbChangeWindowAttributes(WindowRecord*, uint32_t) { return LogStub("cfbChangeWindowAttributes"), false; }
bool cfbMapWindow(WindowRecord*) { return LogStub("cfbMapWindow"), false; }
bool cfbUnmapWindow(WindowRecord*) { return LogStub("cfbUnmapWindow"), false; }
void cfbPaintWindow(WindowRecord*, Region*, int) { LogStub("cfbPaintWindow"); }
void cfbCopyWindow(WindowRecord*, DDXPoint, Region*) { LogStub("cfbCopyWindow"); }
PixmapRecord* cfbCreatePixmap(ScreenRecord*, int, int, int) { return LogStub("cfbCreatePixmap"), nullptr; }
bool cfbDestroyPixmap(PixmapRecord*) { return LogStub("cfbDestroyPixmap"), false; }
bool mfbRealizeFont(ScreenRecord*, FontRecord*) { return LogStub("mfbRealizeFont"), false; }
bool mfbUnrealizeFont(ScreenRecord*, FontRecord*) { return LogStub("mfbUnrealizeFont"), false; }

// Unlike the logging stubs, these report success, so that mapping, unmapping, positioning and font
// realization go on without any work in the slot.
bool ReturnTrueWindow(WindowRecord*) { return true; }
bool ReturnTruePosition(WindowRecord*, int, int) { return true; }
bool ReturnTrueFont(ScreenRecord*, FontRecord*) { return true; }
void NothingConfine(ScreenRecord*, const Box*) {}
void NothingSpare() {}
void NothingBeforeWait(int, void*, void*, void*) {}
void NothingAfterWait(int, void*, int, void*) {}
// Ignores its arguments: the deferred call is run whatever the wait returned.
void FirstDeferredAfterWait(int, void*, int, void*) { RunFirstDeferredCall(); }
void NothingDestroyColormap(ColormapRecord*) {}
void NothingStoreColors(ColormapRecord*, int, void*) {}
// The default close does nothing but drop the installed colormap, which sysCloseScreen also does
// as one of its steps.
bool ForgetInstalled(int index, ScreenRecord* s) { return sysForgetInstalledColormap(index, s); }

// Without a host the pointer is not moved.
bool NoCursorPosition(ScreenRecord*, int, int, bool) { return false; }

// Options changed in the settings dialog reach the drawing tables at once.
void ApplyChangedDrawingOptions(const DrawingOptions* options) {
  // The settings keep the options as plain storage, and equal sizes are what lets memcpy fill it
  // exactly.
  static_assert(sizeof(DrawingOptions) == sizeof gCoreSettings.drawingOptions);
  // Stored before being applied, so the next sysScreenInit, which applies the stored options
  // again, keeps the change.
  std::memcpy(gCoreSettings.drawingOptions, options, sizeof gCoreSettings.drawingOptions);
  ApplyDrawingOptions(gCoreSettings.drawingOptions);
}

// Returns buf whether the resource was found or not, so the result lives as long as the caller's
// buffer, and two results used in one call need two buffers. A fallback that is too long is cut to
// size.
const char* StringOr(unsigned id, char* buf, int size, const char* fallback) {
  if (LoadStringRes(id, buf, size) > 0) return buf;
  std::snprintf(buf, static_cast<size_t>(size), "%s", fallback);
  return buf;
}

// Shares d planes among the channels with red in the lowest bits: red gets a third rounded up,
// green half of the rest rounded up, blue what remains. For d = 8 that is 3, 3 and 2 bits, with
// masks 0x07, 0x38 and 0xC0; for d = 16 it is 6, 5 and 5.
void FillVisual(VisualRecord* v, uint8_t cls, int d) {
  int r = (d + 2) / 3, g = (d - r + 1) / 2, b = d - r - g;
  v->cls = cls;
  v->bitsPerRGBValue = static_cast<uint8_t>(gDisplayDescription.colorMode == 2 ? 4 : gDisplayDescription.colorMode == 3 ? 6 : 8);
  v->nplanes = static_cast<uint16_t>(d);
  v->redMask = v->greenMask = v->blueMask = 0;
  v->offsetRed = v->offsetGreen = v->offsetBlue = 0;
  // The other classes have no channels in their pixels and keep the zero masks and offsets set
  // above.
  if (cls == StaticColor || cls == TrueColor || cls == DirectColor) {
    v->redMask = (1u << r) - 1;
    v->greenMask = ((1u << g) - 1) << r;
    v->blueMask = ((1u << b) - 1) << (r + g);
    v->offsetRed = 0;
    v->offsetGreen = static_cast<uint8_t>(r);
    v->offsetBlue = static_cast<uint8_t>(r + g);
  }
  // TrueColor and DirectColor index each channel separately, so the map needs only as many entries
  // as the widest channel, which is always red: 64 for 16 planes, 256 for 24. The other classes
  // index by the whole pixel, which gives 256 for 8 planes.
  v->ColormapEntries = static_cast<uint16_t>(cls == TrueColor || cls == DirectColor ? 1u << r : 1u << d);
}

// Must run before InstallDeviceSlots, which replaces many of these entries. The slots that create,
// destroy, store and round colours are not touched here; sysInitScreenRecord chooses them by
// display class.
void InstallDefaultSlots(ScreenRecord* s) {
  s->CloseScreen = ForgetInstalled;
  s->QueryBestSize = mfbQueryBestSize;
  s->GetImage = cfbGetImage;
  s->GetSpans = cfbGetSpans;
  s->SpareScreenProc2 = nullptr;
  s->CreateWindow = cfbCreateWindow;
  s->DestroyWindow = cfbDestroyWindow;
  s->PositionWindow = cfbPositionWindow;
  s->ChangeWindowAttributes = cfbChangeWindowAttributes;
  s->MapWindow = cfbMapWindow;
  s->UnmapWindow = cfbUnmapWindow;
  s->RevalidateWindows = miRevalidateWindows;
  s->directSlots = kDirectRevalidateWindows;  // the first slots in: the word starts here
  s->AfterRevalidateWindows = nullptr;
  s->ExposeWindowRegion = miExposeWindowRegion;
  s->PaintWindowBackground = cfbPaintWindow;
  s->PaintWindowBorder = cfbPaintWindow;
  s->CopyWindow = cfbCopyWindow;
  s->ClearWindowArea = miClearWindowArea;
  s->ClipChanged = nullptr;
  s->CreatePixmap = cfbCreatePixmap;
  s->DestroyPixmap = cfbDestroyPixmap;
  // Null at first. sysScreenInit sets SaveHiddenAreas later, once backing store has come up.
  s->SaveHiddenAreas = nullptr;
  s->RestoreExposedAreas = nullptr;
  s->ExposeFromBacking = nullptr;
  s->ShiftBackingStore = nullptr;
  s->ClearBackingArea = nullptr;
  s->SetDrawGuarantee = nullptr;
  s->RealizeFont = mfbRealizeFont;
  s->UnrealizeFont = mfbUnrealizeFont;
  s->CreateGC = sysInitGCPrivate;
  s->InstallColormap = sysInstallColormap;
  s->UninstallColormap = sysUninstallColormap;
  s->ListInstalledColormaps = miReportInstalledColormap;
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
  s->SendGraphicsExposeEvents = miSendGraphicsExposeEvents;
  s->BeforeWait = NothingBeforeWait;
  s->AfterWait = NothingAfterWait;
  s->BeforeWaitData = s->AfterWaitData = nullptr;
}

// Overrides the defaults, so it has to follow sysInitScreenRecord. Slots not named here or in the
// two install calls below keep their machine-independent procedures.
void InstallDeviceSlots(ScreenRecord* s) {
  s->CloseScreen = sysCloseScreen;
  s->QueryBestSize = sysQueryBestSize;
  s->SetScreenSaverState = sysSetScreenSaverState;
  s->GetImage = sysGetImage;
  // Added to the word that InstallDefaultSlots assigns. Running the defaults afterwards would lose
  // these bits along with the device's slots.
  s->directSlots |= kDirectGetImage;
  s->SpareScreenProc1 = NothingSpare;
  sysInstallWindowProcs(s);
  sysInstallCursorProcs(s);
  s->SetCursorPosition = gDeviceHost.setCursorPosition ? gDeviceHost.setCursorPosition : NoCursorPosition;
  // Assigned after sysInstallWindowProcs, so these three win over anything that call may have put
  // in the slots.
  s->PositionWindow = ReturnTruePosition;
  s->MapWindow = ReturnTrueWindow;
  s->UnmapWindow = ReturnTrueWindow;
  s->CreatePixmap = sysCreatePixmap;
  s->DestroyPixmap = sysDestroyPixmap;
  s->RealizeFont = ReturnTrueFont;
  s->UnrealizeFont = ReturnTrueFont;
  s->ConfineCursor = NothingConfine;
  s->CreateGC = sysCreateGC;
  s->AfterWait = FirstDeferredAfterWait;
  s->MarkWindowForValidation = miAllocValidationData;
  s->MarkCoveredWindows = miMarkCoveredWindows;
  s->ComputeSaveUnder = miComputeSaveUnder;
  s->directSlots |= kDirectMarkWindowForValidation | kDirectMarkCoveredWindows | kDirectComputeSaveUnder;
  s->ApplySaveUnderChanges = miApplySaveUnderChanges;
  s->FirstChildWindow = miFirstChildWindow;
  s->ExposeTree = miExposeTree;
  s->directSlots |= kDirectExposeTree;
  miInstallWindowTreeHooks();
  s->WindowReparented = nullptr;
  s->ReshapeWindow = miReshapeWindow;
  s->ResizeBorder = miResizeBorder;
  s->EmptyWindowClips = miEmptyWindowClips;
}

// Deselects everything a DC state may hold from the caches.
void DeselectAll(DCState* dc, bool font) {
  // A null state is skipped, so sysCloseScreen can pass its whole list without checking which
  // entries exist.
  if (!dc) return;
  if (dc->pixmap) sysSelectPixmap(dc, nullptr);
  sysSelectBrush(dc, nullptr, nullptr, nullptr);
  sysSelectPen(dc, nullptr);
  sysSelectGCClip(dc, nullptr);
  // sysCloseScreen passes false and lets go of the fonts in a separate pass at its end.
  if (font) sysSelectFont(dc, nullptr, nullptr);
}

// The display DC state and the default DC state outlive generations.
void EnsureProcessDCStates() {
  sysEnsureStockObjects();
  // Created only when missing: a later generation finds the state of the first one and uses it
  // again.
  if (!gSysDevice.displayDC) gSysDevice.displayDC = sysCreateDCState(CreateDC("DISPLAY", nullptr, nullptr, nullptr), nullptr);
  // The host makes the default DC state with its windows; a screen opened
  // without the host windows (unit fixtures) makes its own.
  if (!gSysDevice.defaultDC) gSysDevice.defaultDC = sysCreateMemoryDC();
}

// The device's flag word goes to the mi code through the hostFlags hook without translation, so
// both sides must use the same bit values.
static_assert(kMiHostCovered == kHostCovered && kMiHostFrame == kHostFrame, "one flag word for both");

// What the exposure and backing-store code reads of the device.
void InstallMiDeviceHooks() {
  // The hooks look up the host and its DC state at each call. A window without a host gives a null
  // handle or region, and a fill for it does nothing.
  MiDeviceHooks& d = gMiDevice;
  d.hostFlags = GetHostObscuredFlags;
  d.hostHandle = [](WindowRecord* w) -> HWND {
    HostWindowRecord* host = sysGetWindowHost(w);
    return host ? host->window : nullptr;
  };
  d.hostVisible = [](WindowRecord* w) -> Region* {
    HostWindowRecord* host = sysGetWindowHost(w);
    DCState* dc = host ? sysHostDCState(host) : nullptr;
    return dc ? sysHostClipRegion(dc) : nullptr;
  };
  d.backingPixmap = [](ScreenRecord* s, int width, int height, int depth) {
    return sysGetScratchPixmap(s, width, height, depth, kScratchExact);
  };
  d.bindBackingPixmap = [](PixmapRecord* p) {
    // Read at call time, because these hooks are installed before sysScreenInit creates backingDC.
    // Without that state the pixmap is left unbound.
    if (gSysDevice.backingDC) sysSetPixmapDCState(p, gSysDevice.backingDC);
  };
  d.zPixmapRowBytes = sysZPixmapRowBytes;
  d.installedColormap = InstalledColormapOf;
  d.fillHostRegion = [](WindowRecord* w, Region* region, uint32_t color) {
    HostWindowRecord* host = sysGetWindowHost(w);
    DCState* dc = host ? sysHostDCState(host) : nullptr;
    // Fills only while the DC state is bound to this very host; otherwise the colour would land in
    // another window.
    if (dc && dc->host == host) sysFillRegionWithColor(w, dc, region, color);
  };
}

}  // namespace

// Counterpart of EnsureProcessDCStates, for the objects that sysCloseScreen leaves alive. Call it
// after the last generation is closed.
void sysReleaseProcessObjects() {
  if (gSysDevice.displayDC) {
    // The handle is read before the state that holds it is freed, and deleted afterwards.
    HDC dc = gSysDevice.displayDC->hdc;
    sysFreeDCState(gSysDevice.displayDC);
    DeleteDC(dc);
    gSysDevice.displayDC = nullptr;
  }
  sysFreeMemoryDC(gSysDevice.defaultDC);
  gSysDevice.defaultDC = nullptr;
  // These go after the DCs, since a GDI object should not be deleted while a DC has it selected.
  // Each handle is nulled, so it cannot be deleted twice.
  for (HGDIOBJ* o : {reinterpret_cast<HGDIOBJ*>(&gSysStock.monoBitmap), reinterpret_cast<HGDIOBJ*>(&gSysStock.emptyRgn),
                     reinterpret_cast<HGDIOBJ*>(&gSysStock.wholeRgn)}) {
    if (*o) DeleteObject(*o);
    *o = nullptr;
  }
}

int sysDisplayDepth() { return gDisplayDescription.planes; }
// Under palette emulation a pixmap deeper than one bit gets a bitmap of the emulation depth if
// that is above 8, else of 24. Depth 8 becomes 16 with an emulation depth of 16, and 24 with one
// of 8. Depth 1 always stays 1.
int sysBitmapDepth(int depth) {
  if (depth > 1 && PseudoColorEmulation) return PaletteEmulationDepth > 8 ? PaletteEmulationDepth : 24;
  return depth;
}
bool sysIsTrueColorDisplay() { return gDisplayDescription.displayClass == TrueColor; }
bool sysIsMonochromeDisplay() { return gDisplayDescription.monochrome; }
bool sysPixel32() { return gPixel32; }

void InitOutput(int argc, char** argv) {
  // Comes first so that whatever the host detects is in place before the planes and the monochrome
  // flag are read below.
  if (gDeviceHost.detectDisplayClass) gDeviceHost.detectDisplayClass(nullptr);
  // Z images go out in this order (the request code swaps them); the
  // device keeps its pixels most significant byte first whatever it is.
  screenInfo.imageByteOrder = gCoreSettings.imageByteOrder ? 1 : 0;
  screenInfo.bitmapScanlineUnit = 8;
  // One-bit rows are padded to 16 bits, so 17 pixels take 4 bytes. The depth-1 entry in formats[0]
  // has to state the same pad.
  screenInfo.bitmapScanlinePad = 16;
  screenInfo.bitmapBitOrder = 1;
  screenInfo.numPixmapFormats = 1;
  screenInfo.formats[0] = {1, 1, 16};
  int depth = gDisplayDescription.planes;
  gPixel32 = false;
  gDisplayDescription.bitsPerPixel = 1;
  if (!gDisplayDescription.monochrome) {
    int bpp = 32;
    // Takes the smallest pixel size that holds the depth: 15 planes give 16 bits, 24 give 24. If
    // none is large enough, 32 stands.
    for (int b : {1, 4, 8, 16, 24, 32})
      if (b >= depth) {
        bpp = b;
        break;
      }
    // 32 bits per pixel is an option of the 24-bit display only: the pixel
    // conversions pack and unpack 24-bit pixels.
    if (gCoreSettings.pixel32 && depth == 24) {
      bpp = 32;
      gPixel32 = true;
    }
    // Rows of this format are padded to 32 bits: three pixels of 24 bits are 72 bits and take 96,
    // or 12 bytes.
    screenInfo.formats[1] = {static_cast<uint8_t>(depth), static_cast<uint8_t>(bpp), 32};
    screenInfo.numPixmapFormats = 2;
    gDisplayDescription.bitsPerPixel = bpp;
  }
  RegisterScreen(sysScreenInit, argc, argv);
}

// Returns false when the private storage cannot be reserved or the default colormap cannot be
// made; a missing memory DC state is fatal instead. The steps depend on one another, so keep their
// order.
bool sysScreenInit(int index, ScreenRecord* s, int argc, char** argv) {
  (void)index;
  (void)argc;
  (void)argv;
  // First, because the resolution below may be read from the display DC.
  EnsureProcessDCStates();
  gFontPreviewBitmaps = {AcquirePreviewBitmap, ReleasePreviewBitmap};
  // Decided once and kept for later generations. The command line comes before the settings, then
  // the display's own value, then 96. With no option and no setting on a 120 dpi display the
  // result is 120.
  if (!gSysDevice.dpi) {
    int dpi = gOptions.dpi > 0 ? gOptions.dpi : gCoreSettings.monitorResolution;
    if (dpi <= 0) dpi = gSysDevice.displayDC ? GetDeviceCaps(gSysDevice.displayDC->hdc, LOGPIXELSX) : 96;
    gSysDevice.dpi = dpi > 0 ? dpi : 96;
  }
  gSysDevice.platform = 2;
  gSysDevice.multiWindow = gCoreSettings.displayMode != 0;
  gSysDevice.realWidth = xtplat::DesktopWidth();
  gSysDevice.realHeight = xtplat::DesktopHeight();
  gSysWindowPrivateIndex = NewWindowPrivateIndex();
  gSysGCPrivateIndex = NewGCPrivateIndex();
  // A failure here ends the start before the screen's size, visuals or slots are filled in.
  if (!ReserveWindowPrivate(s, gSysWindowPrivateIndex, sizeof(SysWindowPrivate)) ||
      !ReserveGCPrivate(s, gSysGCPrivateIndex, sizeof(SysGCPrivate)))
    return false;
  // The X screen is what the root host window shows: its display size, which
  // for a profile without one is the work area less the window's frame.
  int vw = 0, vh = 0;
  if (gDeviceHost.displaySize) gDeviceHost.displaySize(&vw, &vh);
  // If either side is missing, both are taken anew from the settings, or from the desktop where a
  // setting is not positive.
  if (vw <= 0 || vh <= 0) {
    vw = gCoreSettings.displayWidth > 0 ? gCoreSettings.displayWidth : gSysDevice.realWidth;
    vh = gCoreSettings.displayHeight > 0 ? gCoreSettings.displayHeight : gSysDevice.realHeight;
  }
  // X coordinates are signed 16-bit numbers, so a larger screen could not be addressed to its
  // edge.
  if (vw > 32767) vw = 32767;
  if (vh > 32767) vh = 32767;
  gSysDevice.screen = s;
  sysInitScreenRecord(s, vw, vh, gSysDevice.dpi, gSysDevice.dpi);
  InstallDeviceSlots(s);
  // Has to follow InstallDeviceSlots, which would otherwise add its bits to the cleared word
  // again.
  if (gGeneralPath) {
    // No caller goes around a slot, and the other shortcuts are off too:
    // image rows converted rather than moved in place, glyph masks drawn
    // through the strip, windows marked without the overlap tests.
    s->directSlots = 0;
    gSysImageRowsInPlace = false;
    sysSetGlyphMaskShortcut(false);
    gMarkShortcuts = false;
    LogPrintf("Drawing takes the general path everywhere (XT_GENERAL_PATH)\n");
  }
  miReducePixmapProc = sysReducePixmap;
  InstallMiDeviceHooks();
  ApplyDrawingOptions(gCoreSettings.drawingOptions);
  // The host gets the functions that apply later changes, so the settings dialog can act on a
  // running screen.
  if (gDeviceHost.offerSettingsAppliers) gDeviceHost.offerSettingsAppliers(ApplyChangedDrawingOptions, sysSetCopyBatch);
  if (gCoreSettings.copyBatch) sysAllocCopyBatch(kCopyBatchCapacity);
  // Backing store last, over the device's procedures; the screen then saves
  // only what is newly hidden.
  bool backing = false;
  if (!gOptions.noBackingStore && gCoreSettings.backingStore != 0) {
    // Static because its address is handed over, and the table must remain valid if that pointer
    // is kept.
    static const BackingStoreDeviceProcs kBackingProcs{sysCopyWindowToBacking, sysCopyBackingToWindow};
    miSetupBackingStore(s, &kBackingProcs);
    // Whether the setup succeeded is seen from the screen private. If it is null the server still
    // starts, without backing store.
    backing = miBSScreenPrivate(s) != nullptr;
    if (backing) s->SaveHiddenAreas = miBSSaveNewlyHiddenAreas;
  }
  // A screen without backing store must not announce it: clients that ask
  // for it would be told they have it and be exposed all the same.
  if (!backing) s->backingStoreSupport = 0;
  // Relies on the root visual, the colormap id and the colormap slots that sysInitScreenRecord
  // stored.
  if (!sysCreateDefaultColormap(s)) return false;
  sysInitResourceCaches(gDisplayDescription.colors);
  // One set for the generation, shared by the drawing code and freed in sysCloseScreen. Text
  // drawing, for example, builds its masks in maskDC and reads glyph strips through sourceDC.
  gSysDevice.workDC = sysCreateMemoryDC();
  gSysDevice.sourceDC = sysCreateMemoryDC();
  gSysDevice.maskDC = sysCreateMemoryDC();
  gSysDevice.backingDC = sysCreateMemoryDC();
  if (!gSysDevice.workDC || !gSysDevice.sourceDC || !gSysDevice.maskDC || !gSysDevice.backingDC)
    FatalServerError("%s", SjisText("メモリDCの作成ができませんでした"));
  // Printed this late because it reports the screen size, the default visual class and the
  // backing-store outcome settled above.
  sysPrintServerInfo();
  gSysDevice.stockPalette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
  gSysDevice.serverRunning = true;
  return true;
}

// Fills the record from gDisplayDescription and ends with defaults that do not draw, so a usable
// screen needs InstallDeviceSlots next. Both dpi values must be nonzero, because the millimetre
// sizes divide by them.
bool sysInitScreenRecord(ScreenRecord* s, int width, int height, int dpiX, int dpiY) {
  int cls = gDisplayDescription.displayClass;
  int d = gDisplayDescription.planes;
  int nvis = 0;
  // A class 0 display has a single visual with two entries, and depth 1 is its only depth.
  if (cls == 0) {
    gVisuals[0] = VisualRecord{};
    gVisuals[0].cls = StaticGray;
    gVisuals[0].bitsPerRGBValue = 1;
    gVisuals[0].ColormapEntries = 2;
    gVisuals[0].nplanes = 1;
    nvis = 1;
    gDepths[0] = {1, 1, gVids};
    s->numDepths = 1;
  } else {
    static constexpr uint8_t kPseudo[12] = {PseudoColor, PseudoColor, DirectColor, DirectColor,
                                            GrayScale,   GrayScale,   StaticGray,  StaticGray,
                                            StaticColor, StaticColor, TrueColor,   TrueColor};
    // A PseudoColor display offers all six classes of the table, two visuals each. The other
    // colour displays offer their own class only.
    if (cls == 3) {
      nvis = 12;
      for (int i = 0; i < 12; ++i) FillVisual(&gVisuals[i], kPseudo[i], d);
    } else if (cls == 2) {
      nvis = 1;
      FillVisual(&gVisuals[0], StaticColor, d);
    } else {
      nvis = 2;
      FillVisual(&gVisuals[0], TrueColor, d);
      FillVisual(&gVisuals[1], TrueColor, d);
    }
    // Depth 1 is listed without visuals: it serves pixmaps, while windows with a visual use the
    // display's depth.
    gDepths[0] = {1, 0, nullptr};
    gDepths[1] = {static_cast<uint8_t>(d), static_cast<uint16_t>(nvis), gVids};
    s->numDepths = 2;
  }
  // Each id goes into both arrays, so a visual found through its depth and one found through the
  // visual list agree.
  for (int i = 0; i < nvis; ++i) gVids[i] = gVisuals[i].vid = FakeClientID(0);
  // Only class 3 has cells that can be rewritten, so it alone gets a real StoreColors; elsewhere
  // storing does nothing.
  switch (cls) {
    case 0:
      s->CreateColormap = sysCreateMonoColormap;
      s->DestroyColormap = NothingDestroyColormap;
      s->StoreColors = NothingStoreColors;
      s->RoundColorToVisual = sysRoundColorMono;
      break;
    case 2:
      s->CreateColormap = sysCreateStaticColormap;
      s->DestroyColormap = sysDestroyColormap;
      s->StoreColors = NothingStoreColors;
      s->RoundColorToVisual = sysRoundColor;
      break;
    case 3:
      s->CreateColormap = sysCreateColormap;
      s->DestroyColormap = sysDestroyColormap;
      s->StoreColors = sysStoreColors;
      s->RoundColorToVisual = sysRoundColor;
      break;
    default:
      s->CreateColormap = cfbInitialisecm;
      s->DestroyColormap = NothingDestroyColormap;
      s->StoreColors = NothingStoreColors;
      s->RoundColorToVisual = sysRoundColor;
      break;
  }
  s->width = static_cast<uint16_t>(width);
  s->height = static_cast<uint16_t>(height);
  // 254 over 10 is 25.4 mm per inch in whole numbers. 1920 pixels at 96 dpi give 487680 / 960 =
  // 508 mm; fractions are dropped.
  s->mmWidth = static_cast<uint16_t>(static_cast<int64_t>(width) * 254 / (static_cast<int64_t>(dpiX) * 10));
  s->mmHeight = static_cast<uint16_t>(static_cast<int64_t>(height) * 254 / (static_cast<int64_t>(dpiY) * 10));
  InstallDefaultSlots(s);
  s->allowedDepths = gDepths;
  s->minInstalledCmaps = s->maxInstalledCmaps = 1;
  s->backingStoreSupport = 2;
  s->saveUnderSupport = 0;
  // Provisional: sysCreateDefaultColormap finds the real pixels.
  s->whitePixel = s->blackPixel = 0;
  s->numVisuals = static_cast<uint16_t>(nvis);
  s->visuals = gVisuals;
  s->scratchPixmapCache = nullptr;
  // Only the id is reserved here; sysCreateDefaultColormap later makes the colormap under it.
  s->defColormap = FakeClientID(0);
  // The command line wins over the settings, and a negative value leaves the choice open. The
  // first visual of the wanted class becomes the root's; without a match it is visual 0.
  int want = gOptions.defaultVisualClass >= 0 ? gOptions.defaultVisualClass : gCoreSettings.defaultVisualClass;
  int root = 0;
  if (want >= 0)
    for (int i = 0; i < nvis; ++i)
      if (gVisuals[i].cls == want) {
        root = i;
        break;
      }
  s->rootVisual = gVisuals[root].vid;
  // The class really used is written back. Asking for class 5 on a TrueColor display matches
  // nothing, so visual 0 is taken and the setting becomes 4. The option is changed only if it was
  // given.
  gCoreSettings.defaultVisualClass = gVisuals[root].cls;
  if (gOptions.defaultVisualClass >= 0) gOptions.defaultVisualClass = gVisuals[root].cls;
  s->rootDepth = static_cast<uint8_t>(gVisuals[root].nplanes);
  return true;
}

// Makes the colormap, finds the black and white pixels and installs it. On failure nothing is
// installed and sysScreenInit gives up.
bool sysCreateDefaultColormap(ScreenRecord* s) {
  VisualRecord* v = FindVisualOfScreen(s, s->rootVisual);
  if (!v) return false;
  ColormapRecord* cmap = nullptr;
  bool trueColor = gDisplayDescription.displayClass == TrueColor;
  if (CreateColormapCore(s->defColormap, s, v, &cmap, trueColor ? AllocAll : AllocNone, 0) != Success) return false;
  long colors = gDisplayDescription.colors;
  // The colour parts are copies, because AllocColorCore takes their addresses. The pixel holds the
  // hint when the call is made.
  auto alloc = [&](uint16_t r, uint16_t g, uint16_t b, uint32_t hint, uint32_t* out) {
    *out = hint;
    return AllocColorCore(cmap, &r, &g, &b, out, 0) == Success;
  };
  bool ok = true;
  if (trueColor) {
    ok = alloc(0xFFFF, 0xFFFF, 0xFFFF, 0, &s->whitePixel) && alloc(0, 0, 0, 0, &s->blackPixel);
  } else if (v->cls == PseudoColor || v->cls == GrayScale) {
    // The reserved system colours are already there at both ends.
    uint32_t last = static_cast<uint32_t>(colors - 1);
    // A nonzero count means the cell is already taken, so pixel 0 is used as it stands; otherwise
    // black is allocated.
    if (cmap->red[0].refcnt)
      s->blackPixel = 0;
    else
      ok = alloc(0, 0, 0, 0, &s->blackPixel);
    // With 256 colours last is 255. The range test comes before the cell is read, and the test of
    // ok keeps a failed black from being hidden by a white that succeeds.
    if (ok && last < v->ColormapEntries && cmap->red[last].refcnt)
      s->whitePixel = last;
    else if (ok)
      ok = alloc(0xFFFF, 0xFFFF, 0xFFFF, last, &s->whitePixel);
  } else if (v->cls == DirectColor) {
    ok = alloc(0, 0, 0, 0, &s->blackPixel) && alloc(0xFFFF, 0xFFFF, 0xFFFF, ~0u, &s->whitePixel);
  } else {
    // The remaining classes have fixed cells and nothing is allocated: black is the first and
    // white the last, 15 on a display of 16 colours.
    s->blackPixel = 0;
    s->whitePixel = static_cast<uint32_t>(colors - 1);
  }
  if (!ok) return false;
  // Goes through the slot, so the procedures must be installed before the colormap is made.
  if (s->InstallColormap) s->InstallColormap(cmap);
  return true;
}

// Works in dependency order: finish pending drawing, deselect the cached objects everywhere, close
// the caches, free the memory DC states, then release the fonts. Closing the caches earlier would
// delete objects that DCs still have selected.
bool sysCloseScreen(int index, ScreenRecord* s) {
  // Pending copies are drawn while the DC states and caches still exist.
  sysFreeCopyBatch();
  sysFreeGlyphMaskCache();
  gSysDevice.serverRunning = false;
  sysForgetInstalledColormap(index, s);
  for (DCState* dc : {gSysDevice.workDC, gSysDevice.sourceDC, gSysDevice.maskDC, gSysDevice.backingDC,
                      gSysDevice.mainHostDC, gSysDevice.defaultDC, gSysDevice.displayDC})
    DeselectAll(dc, false);
  // Every other DC state (the host windows') gives its objects back too:
  // the caches go now.
  sysDeselectAllObjects();
  sysCloseResourceCaches();
  // Only the states that sysScreenInit creates each time are freed. The default and display states
  // stay for the next generation.
  for (DCState** dc : {&gSysDevice.workDC, &gSysDevice.sourceDC, &gSysDevice.maskDC, &gSysDevice.backingDC}) {
    sysFreeMemoryDC(*dc);
    *dc = nullptr;
  }
  // Every DC state lets go of its font: fonts close with the font path,
  // after the screens.
  if (DCState* first = sysFirstDCState()) {
    // The states form a ring, so the walk ends when it is back at the first one.
    DCState* dc = first;
    do {
      sysSelectFont(dc, nullptr, nullptr);
      dc = dc->next;
    } while (dc != first);
  }
  gSysDevice.screen = nullptr;
  return true;
}

// Writes the full description once per process; later generations log a single line. Expects
// gSysDevice.screen to be set, but copes with null.
void sysPrintServerInfo() {
  if (gSysDevice.descriptionWritten) {
    LogPrintf("Server Reset\n");
    return;
  }
  char a[256], b[256];
  LogPrintf("Vendor: %s\n", StringOr(420, a, sizeof a, "Kelmoor Inc."));
  LogPrintf("Release: %s (Async)\n", StringOr(424, a, sizeof a, "XTavrin"));
  std::time_t now = std::time(nullptr);
  char when[64];
  // The format ends in a newline, which is why the log line below has none.
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", std::localtime(&now));
  LogPrintf("Date and time: %s", when);
  LogPrintf("Screen size: %d by %d\n", gSysDevice.realWidth, gSysDevice.realHeight);
  ScreenRecord* s = gSysDevice.screen;
  if (s && (s->width != gSysDevice.realWidth || s->height != gSysDevice.realHeight))
    LogPrintf("Virtual screen size: %d by %d\n", s->width, s->height);
  LogPrintf("Planes: %d\n", gDisplayDescription.planes);
  LogPrintf("Colors: %ld\n", gDisplayDescription.colors);
  LogPrintf("Display class: %d\n", gDisplayDescription.displayClass);
  static const char* kClassNames[7] = {"自動", "StaticGray", "GrayScale", "StaticColor",
                                       "PseudoColor", "TrueColor", "DirectColor"};
  int cls = gCoreSettings.defaultVisualClass;
  // Shifts the class by one to make room for the automatic entry at 0, which also takes values out
  // of range. Class 4 gives k = 5, which is TrueColor and string 10727; the string ids follow the
  // order of the table.
  int k = cls >= 0 && cls <= 5 ? cls + 1 : 0;
  LogPrintf("%s: %s\n", StringOr(10232, a, sizeof a, "DefaultVisualClass"),
            StringOr(static_cast<unsigned>(10722 + k), b, sizeof b, SjisText(kClassNames[k])));
  bool noBacking = !s || s->backingStoreSupport == 0;
  LogPrintf("%s: %s\n", StringOr(10222, a, sizeof a, "BackingStore"), noBacking ? "No" : "Yes");
  // Save-unders go through backing store.
  bool noSaveUnders = noBacking || gOptions.noSaveUnders || !gCoreSettings.saveUnders;
  LogPrintf("Save unders: %s\n", noSaveUnders ? "No" : "Yes");
  LogPrintf("Display mode: %s\n", gCoreSettings.displayMode ? StringOr(2501, a, sizeof a, SjisText("マルチウィンドウ"))
                                                            : StringOr(2500, a, sizeof a, SjisText("シングルウィンドウ")));
  // Set at the end, so the early return above also keeps the input method from being started again
  // on a reset.
  gSysDevice.descriptionWritten = true;
  if (gInputMethodHooks.initIme) gInputMethodHooks.initIme();
}

// Only mode 2 is handled: the time is noted and true returned. Any other mode changes nothing and
// returns false.
bool sysSetScreenSaverState(ScreenRecord*, int mode) {
  if (mode != 2) return false;
  gSysDevice.lastSaverReset = ServerTimeMillis();
  return true;
}

// Moves a DC state to another HDC, which the state then owns; the old one is deleted. If either
// argument is null nothing happens and newDC stays with the caller.
void sysReplaceScreenDC(DCState* dc, HDC newDC) {
  if (!dc || !newDC) return;
  HDC old = dc->hdc;
  // The new DC starts with Windows defaults. Setting the values recorded in the state keeps those
  // records true for the new handle.
  SetBkMode(newDC, dc->bkMode);
  SetTextColor(newDC, dc->textColor);
  SetBkColor(newDC, dc->bkColor);
  SetROP2(newDC, dc->rop2);
  SetPolyFillMode(newDC, dc->polyFillMode);
  // The old DC gets the null pen, and below the null brush, so the cached objects are no longer
  // selected in it when it is deleted.
  SelectObject(old, gSysStock.nullPen);
  SelectObject(newDC, dc->pen && dc->pen->handle ? dc->pen->handle : gSysStock.nullPen);
  SelectObject(old, gSysStock.nullBrush);
  SelectObject(newDC, dc->brush && dc->brush->handle ? dc->brush->handle : gSysStock.nullBrush);
  SelectObject(newDC, dc->stockFont);
  if (dc->pixmap && sysPixmapBitmap(dc->pixmap)) SelectObject(newDC, sysPixmapBitmap(dc->pixmap));
  if (dc->palette) {
    SelectPalette(old, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    SelectPalette(newDC, dc->palette, FALSE);
  }
  // An x of -1 marks an origin that was not set, and the new DC then keeps its own.
  if (dc->brushOrgX != -1) SetBrushOrgEx(newDC, dc->brushOrgX, dc->brushOrgY, nullptr);
  POINT windowOrg{0, 0};
  // The window origin is read back from the old DC, so this must come before DeleteDC.
  GetWindowOrgEx(old, &windowOrg);
  SetWindowOrgEx(newDC, windowOrg.x, windowOrg.y, nullptr);
  SetViewportOrgEx(newDC, dc->vpX, dc->vpY, nullptr);
  // Windows copies the region, so clipRgn stays with the state; a null region removes the
  // clipping.
  SelectClipRgn(newDC, dc->clipRgn);
  DeleteDC(old);
  dc->hdc = newDC;
}
