// The screen table, the root windows of a generation, and the one-screen
// registration.
#include <cstring>
#include <initializer_list>

#include "core/os/host_hooks.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/startup.h"
#include "core/protocol/gc.h"
#include "core/os/xalloc.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/screen.h"

// Holds the screen and pixmap-format tables and builds what a generation needs for its screen: the
// record, the root window and the root's background. RegisterScreen fills DepthPadInfo and lets
// the init callback complete the record. CreateScreenRootWindow relies on both, taking bits per
// pixel from the table and sizes, pixels and private-area counts from the record. MapRootWindow
// comes last, because it passes the finished root to the screen's hooks and then maps it.
OutputInfo screenInfo;
ScreenSetupHooks gScreenSetup;
ScreenRecord* ScreenTable[1];
int ScreenCount = 0;
// Indexed directly by depth, 0 to 32, hence 33 entries; a depth with no pixmap format keeps zeros.
DepthPad DepthPadInfo[33];

#include "core/protocol/window_services.h"

namespace {
// Rounds up to the next power of two: 32 gives 5, 24 also gives 5, and 0 or 1 gives 0.
int Log2(int v) {
  int l = 0;
  while ((1 << l) < v) ++l;
  return l;
}
}  // namespace

int RegisterScreen(bool (*init)(int, ScreenRecord*, int, char**), int argc, char** argv) {
  if (ScreenCount >= 1) return -1;
  auto* s = static_cast<ScreenRecord*>(XallocZeroed(1, sizeof(ScreenRecord)));
  if (!s) return -1;
  // The formats must already be in screenInfo. A scanline pad of 32 bits is stored as round-up 31
  // and log2 5.
  for (int i = 0; i < screenInfo.numPixmapFormats; ++i) {
    const PixmapFormatRecord& f = screenInfo.formats[i];
    if (f.depth > 32) continue;
    DepthPadInfo[f.depth].padRoundUp = f.scanlinePad - 1;
    DepthPadInfo[f.depth].padPixelsLog2 = Log2(f.scanlinePad);
    DepthPadInfo[f.depth].bitsPerPixel = f.bitsPerPixel;
  }
  int index = ScreenCount;
  s->index = index;
  s->rgf = -1;
  // The screen is entered and counted before init runs, so code reached from init can find it in
  // ScreenTable. A failed init undoes both steps, which leaves the slot free for another attempt.
  ScreenTable[index] = s;
  ScreenCount++;
  if (!init(index, s, argc, argv)) {
    FreeScreenRecord(s);
    ScreenTable[index] = nullptr;
    ScreenCount--;
    return -1;
  }
  return index;
}

// Frees the record and its three private arrays only; other memory the record refers to is not
// touched here.
void FreeScreenRecord(ScreenRecord* s) {
  if (!s) return;
  XallocFree(s->devPrivates);
  XallocFree(s->windowPrivateSizes);
  XallocFree(s->gcPrivateSizes);
  XallocFree(s);
}

// A window record with its private areas laid out behind it, as the screen's
// registrations ask (also used by the window code).
WindowRecord* AllocateWindowRecord(ScreenRecord* s) {
  // Header, pointer array and private areas share one zeroed block, each part rounded up to 16
  // bytes, so a single XallocFree of the window releases everything. With 8-byte pointers and
  // private sizes 20 and 0, the array takes 16 bytes and the areas 32.
  size_t count = s->windowPrivateCount > 0 ? static_cast<size_t>(s->windowPrivateCount) : 0;
  size_t head = (sizeof(WindowRecord) + 15) & ~size_t{15};
  size_t ptrs = (count * sizeof(void*) + 15) & ~size_t{15};
  size_t areas = 0;
  for (size_t i = 0; i < count; ++i) areas += (s->windowPrivateSizes[i] + 15) & ~15u;
  auto* block = static_cast<uint8_t*>(XallocZeroed(1, head + ptrs + areas));
  if (!block) return nullptr;
  auto* w = reinterpret_cast<WindowRecord*>(block);
  if (count) {
    w->devPrivates = reinterpret_cast<void**>(block + head);
    uint8_t* area = block + head + ptrs;
    for (size_t i = 0; i < count; ++i) {
      size_t sz = (s->windowPrivateSizes[i] + 15) & ~15u;
      // A registration of size 0 gets a null pointer, yet keeps its slot so that later indexes do
      // not shift.
      w->devPrivates[i] = sz ? area : nullptr;
      area += sz;
    }
  }
  return w;
}

bool CreateScreenRootWindow(ScreenRecord* s) {
  WindowRecord* w = AllocateWindowRecord(s);
  if (!w) return false;
  // A root has no parent to take a visual, colormap or cursor from, so its optional record must
  // exist; MapRootWindow writes through it without a check.
  auto* opt = static_cast<WindowOptional*>(XallocZeroed(1, sizeof(WindowOptional)));
  if (!opt) {
    XallocFree(w);
    return false;
  }
  w->drawable.type = DRAWABLE_WINDOW;
  w->drawable.cls = InputOutput;
  w->drawable.depth = s->rootDepth;
  w->drawable.bitsPerPixel = static_cast<uint8_t>(DepthPadInfo[s->rootDepth].bitsPerPixel);
  w->drawable.screen = s;
  w->drawable.serialNumber = NextSerialNumber();
  w->drawable.x = w->drawable.y = 0;
  w->drawable.width = s->width;
  w->drawable.height = s->height;
  opt->visual = s->rootVisual;
  opt->colormap = s->defColormap;
  opt->backingBitPlanes = ~0u;
  w->optional = opt;
  w->drawable.id = FakeClientID(0);
  Box box{0, 0, s->width, s->height};
  for (Region* r : {&w->clipList, &w->borderClip, &w->winSize, &w->borderSize}) {
    // A null data pointer marks a region that is just its extents, so all four regions start as
    // the full screen rectangle.
    r->extents = box;
    r->data = nullptr;
  }
  w->background.pixel = s->whitePixel;
  w->border.pixel = s->blackPixel;
  w->flags = BackgroundPixel | winflags::kBorderIsPixel | winflags::kNoCursor |
             (1u << winflags::kWinGravityShift) | (uint32_t{VisibilityNotViewable} << winflags::kVisibilityShift);
  WindowTable[s->index] = w;
  if (!AddResource(w->drawable.id, RT_WINDOW, w)) return false;
  // The order matters: switching backing store off first also prevents the next line from deriving
  // save-under support from it, and the save-under options have the last word.
  if (gOptions.noBackingStore) s->backingStoreSupport = 0;
  if (s->backingStoreSupport && !s->saveUnderSupport) s->saveUnderSupport = 0x40;
  if (gOptions.noSaveUnders || !gCoreSettings.saveUnders) s->saveUnderSupport = 0;
  return true;
}

DrawableRecord* ScreenRootDrawable(int screen) {
  return screen >= 0 && screen < MAXSCREENS && WindowTable[screen] ? &WindowTable[screen]->drawable : nullptr;
}

// The default root background: a 4 x 4 halftone of white dots on black, one
// dot a row, drawn as a bitmap so that set bits take the foreground.
void MakeRootBackgroundTile(WindowRecord* root) {
  ScreenRecord* s = root->drawable.screen;
  // A screen without pixmaps (one that draws nothing) keeps the white pixel.
  if (!s->CreatePixmap) return;
  PixmapRecord* tile = s->CreatePixmap(s, 4, 4, root->drawable.depth);
  GCRecord* gc = tile ? TakeScratchGC(root->drawable.depth, s) : nullptr;
  if (!gc) FatalServerError("root tileが作成できません");
  // GC values are read in ascending order of their mask bits, so the foreground must precede the
  // background.
  uint32_t values[2] = {s->whitePixel, s->blackPixel};
  ChangeGCFromProtocol(gc, GCForeground | GCBackground, values);
  ValidateGCIfNeeded(&tile->drawable, gc);
  static constexpr uint8_t kMsbFirst[4] = {0x11, 0x44, 0x22, 0x88};
  static constexpr uint8_t kLsbFirst[4] = {0x88, 0x22, 0x44, 0x11};
  const uint8_t* pattern = screenInfo.bitmapBitOrder == 1 ? kMsbFirst : kLsbFirst;
  // Bit order 1 is MSB first. Each row padded to the scanline pad of 16 bits.
  char bits[8];
  // Row r fills bytes 2r and 2r+1 with the same pattern byte, so the four rows use exactly the 8
  // bytes of the buffer.
  for (int r = 0; r < 4; ++r) bits[2 * r] = bits[2 * r + 1] = static_cast<char>(pattern[r]);
  gc->ops->PutImage(&tile->drawable, gc, 1, 0, 0, 4, 4, 0, XYBitmap, bits);
  ReturnScratchGC(gc);
  root->background.pixmap = tile;
  // The kind bits tell which member of background is valid, so they must change together with the
  // pixmap.
  root->flags = (root->flags & ~winflags::kBackgroundKindMask) | BackgroundPixmap;
}

void MapRootWindow(WindowRecord* root) {
  if (!root) return;
  ScreenRecord* s = root->drawable.screen;
  // If the screen refuses the window, the root stays unmapped and none of the later steps run.
  if (s->CreateWindow && !s->CreateWindow(root)) return;
  if (s->PositionWindow) s->PositionWindow(root, 0, 0);
  if (CursorRecord* c = RootCursor()) {
    root->optional->cursor = c;
    // The root holds its own reference to the cursor, and the no-cursor flag is cleared to match.
    ReferenceCursor(c);
    root->flags &= ~winflags::kNoCursor;
  }
  MakeRootBackgroundTile(root);
  if (gOptions.backingWhenMapped) {
    root->flags = (root->flags & ~winflags::kBackingStoreMask) | (1u << winflags::kBackingStoreShift);
    root->flags |= winflags::kForcedBS;
  }
  // Called after the cursor, background and backing-store changes, so the screen sees their final
  // values.
  if (s->ChangeWindowAttributes) s->ChangeWindowAttributes(root, 0x4049);
  if (gCoreSettings.serverOptions & 0x40) {
    // The desktop look's colour table and scroll-bar sizes on the root.
    if (gHostApplication.initDesktopColormap) gHostApplication.initDesktopColormap(root);
    if (gHostApplication.updateScrollBar) gHostApplication.updateScrollBar(root);
  }
  MapWindowCore(root, ServerClient);
}
