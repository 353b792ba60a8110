// DOUBLE-BUFFER, the default per-screen part: each double-buffered window
// has a back-buffer pixmap and a spare of the same size (the window's
// contents kept for the Untouched swap action); swaps are copies, and the
// buffers follow the window's size through the screen's PositionWindow.
#include <algorithm>

#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "core/protocol/window.h"
#include "core/os/xproto.h"
#include "ext/dbe/dbe.h"
#include "gdi/screen.h"
#include "gdi/windows_device.h"


namespace {

// The default part's extra slot of a DbeWindowPrivate.
struct DbeDefaultBuffers {
  // Null as long as the window has no buffer names. One pixmap serves all the names of a window,
  // so it lives until the last name is gone.
  PixmapRecord* backBuffer;
  // Made, resized and destroyed together with backBuffer. Its contents matter only during an
  // Untouched swap, which fills it before use.
  PixmapRecord* spare;
  DbeWindowPrivate* owner;
};

enum : int { kForgetGravity = 0 };

// Copied from the screen's record at each set-up; the rest of the record
// is reached through the screen.
ResourceType gDrawableType = 0;
// Whether the screen's PositionWindow is wrapped: from its first back
// buffer on, until the next set-up. Before that no window has buffers to
// follow, and every window a move or resize passed went through the
// wrapper for nothing.
bool gPositionWrapped[MAXSCREENS];
// Stays -1 until the first DbeScreenSetup, so BuffersOf must not run before that.
int gBuffersIndex = -1;
// The registration serial under which gBuffersIndex was handed out; a different serial means that
// the index must be taken anew.
unsigned gBuffersRegistration = 0;

DbeDefaultBuffers* BuffersOf(DbeWindowPrivate* wp) {
  return wp->devPrivates ? static_cast<DbeDefaultBuffers*>(wp->devPrivates[gBuffersIndex]) : nullptr;
}


// The caller must have put the fill into the GC already, here through DbeBackgroundGCValues.
// Validation comes first because the same scratch GC is used on several drawables in turn.
void FillWhole(PixmapRecord* p, GCRecord* gc) {
  ValidateGCIfNeeded(&p->drawable, gc);
  xRectangle r{0, 0, p->drawable.width, p->drawable.height};
  gc->ops->PolyFillRect(&p->drawable, gc, 1, &r);
}

// Coordinates are relative to each drawable. CopyArea may hand back a region of exposed areas;
// nobody here needs it, so it is freed at once rather than leaked.
void CopyWhole(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc, int srcX, int srcY, int width, int height,
               int dstX, int dstY) {
  ValidateGCIfNeeded(dst, gc);
  if (Region* exposed = gc->ops->CopyArea(src, dst, gc, srcX, srcY, width, height, dstX, dstY)) miFreeRegion(exposed);
}

// Each buffer name is a resource whose value is the pixmap pointer itself. Whenever backBuffer
// changes, all names must follow, or clients would draw into the spare or into a destroyed pixmap.
void RepointIDs(DbeWindowPrivate* wp, PixmapRecord* back) {
  for (int i = 0; i < wp->nBufferIDs; ++i) ReplaceResourceValue(wp->IDs[i], gDrawableType, back);
}

// Counts first, then fills a single array that passes to the caller through out. With no visuals
// at all it still allocates one element, so that a null pointer can only mean lack of memory.
bool DbeListScreenVisuals(ScreenRecord* screen, DbeVisualList* out) {
  int count = 0;
  for (int d = 0; d < screen->numDepths; ++d) count += screen->allowedDepths[d].numVids;
  auto* visuals = XallocArray<DbeVisualInfo>(count ? static_cast<size_t>(count) : 1);
  if (!visuals) return false;
  int k = 0;
  for (int d = 0; d < screen->numDepths; ++d) {
    const DepthRecord& depth = screen->allowedDepths[d];
    for (int v = 0; v < depth.numVids; ++v) visuals[k++] = {depth.vids[v], depth.depth, 0};
  }
  out->count = count;
  out->visuals = visuals;
  return true;
}

bool DbePositionWindowWrapper(WindowRecord* w, int x, int y);

// The flag makes a second call harmless: wrapping twice would save the wrapper as the procedure to
// call, and it would then call itself without end.
void WrapPositionWindow(ScreenRecord* screen) {
  if (screen->index < 0 || screen->index >= MAXSCREENS || gPositionWrapped[screen->index]) return;
  DbeScreenPrivate* sp = DbeScreenPriv(screen);
  if (!sp) return;
  sp->PositionWindow = screen->PositionWindow;
  screen->PositionWindow = DbePositionWindowWrapper;
  gPositionWrapped[screen->index] = true;
}

// The first name of a window creates both pixmaps; a later name, seen by nBufferIDs being above
// zero, is just another resource for the existing back buffer. The size comes from the window's
// private record, which has to be set before the call.
int DbeCreateBackBuffer(WindowRecord* w, uint32_t id, int) {
  DbeWindowPrivate* wp = DbeWindowPriv(w);
  DbeDefaultBuffers* buffers = BuffersOf(wp);
  if (!buffers) return BadAlloc;
  ScreenRecord* screen = w->drawable.screen;
  WrapPositionWindow(screen);
  if (wp->nBufferIDs > 0) return AddResource(id, gDrawableType, buffers->backBuffer) ? Success : BadAlloc;

  buffers->owner = wp;
  PixmapRecord* spare = screen->CreatePixmap(screen, wp->width, wp->height, w->drawable.depth);
  if (!spare) return BadAlloc;
  PixmapRecord* back = screen->CreatePixmap(screen, wp->width, wp->height, w->drawable.depth);
  if (!back) {
    screen->DestroyPixmap(spare);
    return BadAlloc;
  }
  // The caller removes the name when this fails; the pixmaps go here.
  if (!AddResource(id, gDrawableType, back)) {
    screen->DestroyPixmap(back);
    screen->DestroyPixmap(spare);
    return BadAlloc;
  }
  // Stored only once nothing can fail any more, so an error return leaves both pointers null.
  buffers->backBuffer = back;
  buffers->spare = spare;
  // The first fill is best effort: without a scratch GC, or for a window whose background gives no
  // GC values, the buffer keeps whatever CreatePixmap left in it and the call still succeeds.
  if (GCRecord* gc = TakeScratchGC(w->drawable.depth, screen)) {
    if (DbeBackgroundGCValues(w, gc)) FillWhole(back, gc);
    ReturnScratchGC(gc);
  }
  return Success;
}

// Handles list[0] alone and then takes it off the list, so one call swaps one window.
int DbeSwapWindowBuffers(ClientRecord*, int* count, DbeSwapInfo* list) {
  WindowRecord* w = list[0].window;
  DbeWindowPrivate* wp = DbeWindowPriv(w);
  DbeDefaultBuffers* buffers = wp ? BuffersOf(wp) : nullptr;
  if (!buffers || !buffers->backBuffer) return BadMatch;
  ScreenRecord* screen = w->drawable.screen;
  GCRecord* gc = TakeScratchGC(w->drawable.depth, screen);
  if (!gc) return BadAlloc;
  uint8_t action = list[0].swapAction;
  int width = w->drawable.width, height = w->drawable.height;
  // The window has to be saved before the next copy overwrites it.
  if (action == DbeSwapUntouched) CopyWhole(&w->drawable, &buffers->spare->drawable, gc, 0, 0, width, height, 0, 0);
  CopyWhole(&buffers->backBuffer->drawable, &w->drawable, gc, 0, 0, width, height, 0, 0);
  if (action == DbeSwapBackground) {
    if (DbeBackgroundGCValues(w, gc)) FillWhole(buffers->backBuffer, gc);
  } else if (action == DbeSwapUntouched) {
    // The spare now holds the window's former contents, which is what Untouched promises for the
    // back buffer. Exchanging the pointers saves a third copy.
    std::swap(buffers->backBuffer, buffers->spare);
    RepointIDs(wp, buffers->backBuffer);
  }
  // The last entry moves into the freed place, so the order changes: A, B, C with count 3 becomes
  // C, B, empty with count 2.
  if (*count > 1) {
    list[0] = list[*count - 1];
    list[*count - 1] = {nullptr, 0};
  } else {
    list[0] = {nullptr, 0};
  }
  (*count)--;
  ReturnScratchGC(gc);
  return Success;
}

// Does nothing while another name still refers to the pixmaps. The pointers are cleared afterwards
// so that a later swap or resize sees a window without buffers.
void DbeFreeBackBuffers(DbeWindowPrivate* wp, uint32_t) {
  if (wp->nBufferIDs > 0) return;
  DbeDefaultBuffers* buffers = BuffersOf(wp);
  if (!buffers) return;
  ScreenRecord* screen = wp->window->drawable.screen;
  if (buffers->spare) screen->DestroyPixmap(buffers->spare);
  if (buffers->backBuffer) screen->DestroyPixmap(buffers->backBuffer);
  buffers->spare = buffers->backBuffer = nullptr;
}

bool DbePositionWindowWrapper(WindowRecord* w, int x, int y) {
  ScreenRecord* screen = w->drawable.screen;
  DbeScreenPrivate* sp = DbeScreenPriv(screen);
  // The saved procedure is put back for the call and read again afterwards, because a lower layer
  // may have changed it meanwhile; then the wrapper goes back on top.
  screen->PositionWindow = sp->PositionWindow;
  bool result = screen->PositionWindow ? screen->PositionWindow(w, x, y) : true;
  sp->PositionWindow = screen->PositionWindow;
  screen->PositionWindow = DbePositionWindowWrapper;

  DbeWindowPrivate* wp = DbeWindowPriv(w);
  if (!wp) return result;
  // How far the window has moved since its position was last recorded. DbeResizeCopyRect needs
  // this to place the old contents.
  int dx = w->drawable.x - wp->x, dy = w->drawable.y - wp->y;
  if (wp->width == w->drawable.width && wp->height == w->drawable.height) {
    // A move alone keeps the contents; the next resize measures its shift
    // from here.
    wp->x = w->drawable.x;
    wp->y = w->drawable.y;
    return result;
  }
  DbeDefaultBuffers* buffers = BuffersOf(wp);
  if (!buffers || !buffers->backBuffer) return result;
  int oldWidth = wp->width, oldHeight = wp->height;
  int width = w->drawable.width, height = w->drawable.height;
  int gravity = BitGravityOf(w);
  DbeResizeCopy copy = DbeResizeCopyRect(oldWidth, oldHeight, width, height, dx, dy, gravity);
  // Growth in either direction leaves pixels that the copy does not reach, and Forget gravity
  // copies nothing. Going from 100x50 to 120x40 clears, going to 80x40 does not.
  bool clear = width > oldWidth || height > oldHeight || gravity == kForgetGravity;

  wp->width = static_cast<uint16_t>(width);
  wp->height = static_cast<uint16_t>(height);
  wp->x = w->drawable.x;
  wp->y = w->drawable.y;
  GCRecord* gc = TakeScratchGC(w->drawable.depth, screen);
  if (gc && clear) clear = DbeBackgroundGCValues(w, gc);
  // Each step depends on the one before it, so a null back stands for failure of the GC, the spare
  // or the back pixmap, and one test covers all three.
  PixmapRecord* spare = gc ? screen->CreatePixmap(screen, width, height, w->drawable.depth) : nullptr;
  PixmapRecord* back = spare ? screen->CreatePixmap(screen, width, height, w->drawable.depth) : nullptr;
  if (!back) {
    if (spare) screen->DestroyPixmap(spare);
    // The window silently loses its buffers.
    DbeFreeWindowBuffers(w);
    if (gc) ReturnScratchGC(gc);
    return false;
  }
  if (clear) {
    FillWhole(spare, gc);
    FillWhole(back, gc);
  }
  // Both copies must come before the old pixmaps are destroyed below. They follow the fill, so old
  // contents lie over the background.
  if (gravity != kForgetGravity && copy.width > 0 && copy.height > 0) {
    CopyWhole(&buffers->spare->drawable, &spare->drawable, gc, copy.srcX, copy.srcY, copy.width, copy.height,
              copy.dstX, copy.dstY);
    CopyWhole(&buffers->backBuffer->drawable, &back->drawable, gc, copy.srcX, copy.srcY, copy.width, copy.height,
              copy.dstX, copy.dstY);
  }
  screen->DestroyPixmap(buffers->spare);
  screen->DestroyPixmap(buffers->backBuffer);
  buffers->spare = spare;
  buffers->backBuffer = back;
  RepointIDs(wp, back);
  ReturnScratchGC(gc);
  return result;
}

// Unwraps only when the wrapper is still the topmost procedure; otherwise restoring would cut out
// whatever was wrapped over it.
void DbeRestoreScreen(ScreenRecord* screen) {
  DbeScreenPrivate* sp = DbeScreenPriv(screen);
  if (sp && screen->PositionWindow == DbePositionWindowWrapper) screen->PositionWindow = sp->PositionWindow;
  if (screen->index >= 0 && screen->index < MAXSCREENS) gPositionWrapped[screen->index] = false;
}

void DbeValidateNothing(WindowRecord*, uint32_t, int) {}

}  // namespace

// Finds which part of the old contents survives a resize and where it lands. Gravity gives the
// destination corner, then the rectangle is clipped to the new size. With old width 100, new width
// 80 and dstX -10, the first step gives srcX 10, width 90, dstX 0, and the second cuts the width
// to 80.
DbeResizeCopy DbeResizeCopyRect(int oldWidth, int oldHeight, int newWidth, int newHeight, int dx, int dy,
                                int bitGravity) {
  DbeResizeCopy c{0, 0, oldWidth, oldHeight, 0, 0};
  ApplyGravity(0, 0, -dx, -dy, newWidth - oldWidth, newHeight - oldHeight, bitGravity, &c.dstX, &c.dstY);
  if (c.dstX < 0) {
    c.width += c.dstX;
    c.srcX -= c.dstX;
    c.dstX = 0;
  }
  if (c.dstX + c.width > newWidth) c.width = newWidth - c.dstX;
  if (c.dstY < 0) {
    c.height += c.dstY;
    c.srcY -= c.dstY;
    c.dstY = 0;
  }
  if (c.dstY + c.height > newHeight) c.height = newHeight - c.dstY;
  // Contents shifted wholly outside the new window give a negative size; zero tells the caller to
  // skip the copy.
  if (c.width < 0) c.width = 0;
  if (c.height < 0) c.height = 0;
  return c;
}

bool DbeScreenSetup(ScreenRecord* screen, DbeScreenPrivate* priv) {
  gDrawableType = priv->drawableType;
  // One extra-slot index for all screens of a registration; each screen's
  // record learns its size.
  if (gBuffersRegistration != DbeRegistrationSerial) {
    gBuffersIndex = priv->AllocWindowPrivateIndex();
    gBuffersRegistration = DbeRegistrationSerial;
  }
  if (!priv->RegisterWindowPrivateSize(screen, gBuffersIndex, sizeof(DbeDefaultBuffers))) return false;
  // PositionWindow is wrapped when the screen's first back buffer is made.
  priv->PositionWindow = screen->PositionWindow;
  // The procedure saved just above is the unwrapped one, so the flag has to start out false for
  // WrapPositionWindow to act again.
  if (screen->index >= 0 && screen->index < MAXSCREENS) gPositionWrapped[screen->index] = false;
  priv->GetVisualInfo = DbeListScreenVisuals;
  priv->AllocBackBufferName = DbeCreateBackBuffer;
  priv->SwapBuffers = DbeSwapWindowBuffers;
  priv->BeginIdiom = nullptr;
  priv->EndIdiom = nullptr;
  priv->WinPrivDelete = DbeFreeBackBuffers;
  priv->ResetProc = DbeRestoreScreen;
  priv->ValidateBuffer = DbeValidateNothing;
  return true;
}
