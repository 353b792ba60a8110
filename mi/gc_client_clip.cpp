// Every client clip becomes a region here, whatever form the protocol gave.
#include "mi/gc_client_clip.h"

#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "core/protocol/screen.h"
#include "core/region/region.h"

// Turns a clip given as a bitmap, a region or rectangles into one Region held by the GC, and
// duplicates such a clip from one GC to another. The old clip goes through DestroyClip first, then
// the new value is converted and its source given up, and GCClipMask is flagged. Copying ends in
// the same setter, so both paths leave the same state.
void miSetClientClip(GCRecord* gc, int kind, void* value, int nrects) {
  ScreenRecord* screen = gc->screen;
  if (gc->funcs->DestroyClip) gc->funcs->DestroyClip(gc);
  Region* clip = nullptr;
  switch (kind) {
    case CT_PIXMAP: {
      auto* pixmap = static_cast<PixmapRecord*>(value);
      clip = screen->RegionFromBitmap(pixmap);
      screen->DestroyPixmap(pixmap);
      break;
    }
    case CT_REGION:
      clip = static_cast<Region*>(value);
      break;
    case CT_UNSORTED:
    case CT_YSORTED:
    case CT_YXSORTED:
    case CT_YXBANDED:
      clip = screen->RegionFromRectangles(nrects > 0 ? nrects : 0, static_cast<const xRectangle*>(value), kind);
      XallocFree(value);
      break;
    default:
      break;
  }
  gc->clientClip = clip;
  // A null result from any case is recorded as CT_NONE, so CT_REGION here implies a non-null
  // clientClip.
  gc->clientClipType = clip ? CT_REGION : CT_NONE;
  gc->stateChanges |= GCClipMask;
}

void miCopyClientClip(GCRecord* dst, GCRecord* src) {
  switch (src->clientClipType) {
    case CT_PIXMAP: {
      auto* pixmap = static_cast<PixmapRecord*>(src->clientClip);
      // The setter calls DestroyPixmap on what it is given, so this extra reference is the one it
      // uses up.
      pixmap->refcnt++;
      miSetClientClip(dst, CT_PIXMAP, pixmap, 0);
      break;
    }
    case CT_REGION: {
      ScreenRecord* screen = dst->screen;
      Region* copy = screen->NewRegion(nullptr, 1);
      if (copy && !screen->CopyRegion(copy, static_cast<Region*>(src->clientClip))) {
        screen->FreeRegion(copy);
        copy = nullptr;
      }
      miSetClientClip(dst, copy ? CT_REGION : CT_NONE, copy, 0);
      break;
    }
    default:
      miSetClientClip(dst, CT_NONE, nullptr, 0);
      break;
  }
}
