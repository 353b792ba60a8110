// Graphics contexts on the protocol side: creation with the protocol
// defaults, changes from value lists, copies, dashes, clip rectangles,
// disposal and the per-screen pool of scratch GCs. Everything device-specific
// goes through the GC's function table, filled by the screen's CreateGC.
#include "core/protocol/gc.h"

#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/font_requests.h"
#include "core/protocol/resource.h"
#include "core/font/fontpath.h"
#include "core/protocol/screen.h"

// Keeps the state that drawing calls read. A change is stored in the GC, marked in stateChanges
// and in the top bit of serialNumber, and reported to the device hooks; ValidateGCIfNeeded later
// settles it against a drawable. CreateGCCore sets defaults, lets the screen install the hooks,
// and then applies the caller's values through ChangeGCCore. The tile is a union of pixel and
// pixmap told apart by tileIsPixel, and a tiled fill needs a real pixmap, painted with a scratch
// GC. ServerErrorValue is shared and not reset on success, so read it only after a failure that
// sets it.
uint32_t ServerErrorValue = 0;
uint8_t DefaultDash[2] = {4, 4};

namespace {

void TakeFont(FontRecord* f) {
  if (f) ReferenceFont(f);
}
void DropFont(FontRecord* f) {
  if (f) ReleaseFont(f, 0);
}
FontRecord* DefaultFontOrNull() { return defaultFont; }

void DestroyPixmapRef(PixmapRecord* p) {
  if (p && p->drawable.screen && p->drawable.screen->DestroyPixmap) p->drawable.screen->DestroyPixmap(p);
}

// Rounds up to a multiple of 16: 20 becomes 32, 16 stays 16 and 0 stays 0.
constexpr size_t RoundPrivate(size_t n) { return (n + 15) & ~size_t{15}; }

// Carves one allocation into the record, the array of private pointers and the private areas, so a
// single XallocFree of the GC releases them together. Only devPrivates and its slots are set here;
// the caller must run SetCommonDefaults before reading other fields.
GCRecord* AllocGCRecord(ScreenRecord* screen) {
  size_t count = screen && screen->gcPrivateCount > 0 ? static_cast<size_t>(screen->gcPrivateCount) : 0;
  size_t areas = 0;
  for (size_t i = 0; i < count; ++i) areas += RoundPrivate(screen->gcPrivateSizes[i]);
  size_t head = RoundPrivate(sizeof(GCRecord));
  size_t ptrs = RoundPrivate(count * sizeof(void*));
  auto* block = static_cast<uint8_t*>(Xalloc(head + ptrs + areas));
  if (!block) return nullptr;
  auto* gc = reinterpret_cast<GCRecord*>(block);
  gc->devPrivates = count ? reinterpret_cast<void**>(block + head) : nullptr;
  uint8_t* area = block + head + ptrs;
  for (size_t i = 0; i < count; ++i) {
    size_t sz = RoundPrivate(screen->gcPrivateSizes[i]);
    gc->devPrivates[i] = sz ? area : nullptr;
    area += sz;
  }
  return gc;
}

// The fields every GC starts from; CreateGCCore and NewScratchGC differ only
// in the stipple, the arc mode and the serial.
void SetCommonDefaults(GCRecord* gc, ScreenRecord* screen, unsigned depth) {
  // The clearing below would wipe the pointer to the private array laid out by AllocGCRecord, so
  // it is kept aside and put back.
  void** privates = gc->devPrivates;
  std::memset(gc, 0, sizeof *gc);
  gc->devPrivates = privates;
  gc->screen = screen;
  gc->depth = static_cast<uint8_t>(depth);
  gc->alu = GXcopy;
  gc->planemask = ~0u;
  gc->fgPixel = 0;
  gc->bgPixel = 1;
  gc->lineStyle = LineSolid;
  gc->capStyle = CapButt;
  gc->joinStyle = JoinMiter;
  gc->fillStyle = FillSolid;
  gc->fillRule = EvenOddRule;
  gc->arcMode = ArcPieSlice;
  gc->subWindowMode = ClipByChildren;
  gc->graphicsExposures = 1;
  gc->clientClipType = CT_NONE;
  gc->tileIsPixel = 1;
  gc->tile.pixel = 0;
  // Pointing at DefaultDash marks the list as shared: the pointer is compared before a list is
  // freed, and the bytes must not be changed through a GC.
  gc->dash = DefaultDash;
  gc->numInDashList = 2;
  gc->stateChanges = GCAllComponents;
  gc->font = DefaultFontOrNull();
  TakeFont(gc->font);
}

bool TileIsEmpty(const GCRecord* gc) { return !gc->tileIsPixel && !gc->tile.pixmap; }

void MakeTilePixelForm(GCRecord* gc) {
  if (TileIsEmpty(gc)) {
    gc->tileIsPixel = 1;
    gc->tile.pixel = 0;
  }
}

// The fill-style rule after a change: a tiled fill needs a real tile.
int ResolveTiledFill(GCRecord* gc, int error) {
  // A pixel tile is turned into a pixmap filled with that pixel. If this fails the GC drops to
  // FillSolid, so it is not left tiled without a pixmap, and BadAlloc replaces the error passed
  // in.
  if (gc->fillStyle == FillTiled && gc->tileIsPixel) {
    if (!MakeDefaultTile(gc)) {
      gc->fillStyle = FillSolid;
      return BadAlloc;
    }
  }
  return error;
}

int PopCount(uint32_t m) { return __builtin_popcount(m); }

}  // namespace

// Returns a GC owned by the caller, or null with *error set. The screen's CreateGC must run before
// ChangeGCCore, which uses the funcs table for clip masks and the ChangeGC hook. values holds one
// word per set bit of mask, lowest bit first.
GCRecord* CreateGCCore(DrawableRecord* drawable, uint32_t mask, const uint32_t* values, int* error) {
  *error = Success;
  ScreenRecord* screen = drawable->screen;
  GCRecord* gc = AllocGCRecord(screen);
  if (!gc) {
    *error = BadAlloc;
    return nullptr;
  }
  SetCommonDefaults(gc, screen, drawable->depth);
  gc->serialNumber = kSerialChanged;
  // With a foreground in the mask the tile starts out empty, and the GCForeground step of
  // ChangeGCCore then fills it: a foreground of 7 gives tile.pixel 7. Without one the default tile
  // pixel 0 stays.
  if (mask & GCForeground) {
    gc->tileIsPixel = 0;
    gc->tile.pixmap = nullptr;
  }
  gc->stipple = screen ? screen->defaultStipple : nullptr;
  if (gc->stipple) gc->stipple->refcnt++;
  gc->funcs = nullptr;
  gc->ops = nullptr;
  if (!screen || !screen->CreateGC || !screen->CreateGC(gc)) {
    *error = BadAlloc;
  } else if (mask) {
    *error = ChangeGCCore(nullptr, gc, mask, values, nullptr);
  }
  if (*error != Success) {
    // A failure before the foreground step can leave the tile empty; it is put back to pixel form,
    // and DisposeGC then returns the font and stipple already taken.
    MakeTilePixelForm(gc);
    DisposeGC(gc, 0);
    return nullptr;
  }
  return gc;
}

// Walks the mask from the lowest bit up, taking one value per bit from dv if given, otherwise from
// pv. The walk stops at the first bad component; those before it stay changed. The client matters
// only for looking up pixmap and font IDs from pv.
int ChangeGCCore(ClientRecord* client, GCRecord* gc, uint32_t mask, const uint32_t* pv, const GCValue* dv) {
  int error = Success;
  gc->serialNumber |= kSerialChanged;
  uint32_t walk = mask;
  size_t k = 0;
  auto next = [&]() -> GCValue {
    GCValue v;
    if (dv)
      v = dv[k];
    else
      v.val = pv[k];
    ++k;
    return v;
  };
  // Looks an ID up as a pixmap with read access, for the given client or
  // none; direct values are the pixmap itself.
  auto pixmapOf = [&](GCValue v, bool* ok) -> PixmapRecord* {
    *ok = true;
    if (dv) return static_cast<PixmapRecord*>(v.ptr);
    auto* p = static_cast<PixmapRecord*>(CheckedLookupResourceOfType(client, v.val, RT_PIXMAP, SecurityReadAccess));
    if (!p) *ok = false;
    return p;
  };
  while (walk && error == Success) {
    // Isolates the lowest set bit: for walk 0x14 it gives 0x4, and 0x10 is left for the next
    // round.
    uint32_t bit = walk & (~walk + 1);
    walk &= ~bit;
    gc->stateChanges |= bit;
    GCValue v = next();
    switch (bit) {
      case GCFunction:
        // Only the low byte is tested and stored, so 0x103 is taken as function 3.
        if ((v.val & 0xFF) > 15) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->alu = static_cast<uint8_t>(v.val);
        }
        break;
      case GCPlaneMask: gc->planemask = v.val; break;
      case GCForeground:
        gc->fgPixel = v.val;
        // An empty tile follows the foreground.
        if (TileIsEmpty(gc)) {
          gc->tileIsPixel = 1;
          gc->tile.pixel = v.val;
        }
        break;
      case GCBackground: gc->bgPixel = v.val; break;
      case GCLineWidth: gc->lineWidth = static_cast<uint16_t>(v.val); break;
      case GCLineStyle:
        if (v.val > LineDoubleDash) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->lineStyle = static_cast<uint8_t>(v.val);
        }
        break;
      case GCCapStyle:
        if (v.val > CapProjecting) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->capStyle = static_cast<uint8_t>(v.val);
        }
        break;
      case GCJoinStyle:
        if (v.val > JoinBevel) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->joinStyle = static_cast<uint8_t>(v.val);
        }
        break;
      case GCFillStyle:
        if (v.val > FillOpaqueStippled) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->fillStyle = static_cast<uint8_t>(v.val);
        }
        break;
      case GCFillRule:
        if (v.val > WindingRule) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->fillRule = static_cast<uint8_t>(v.val);
        }
        break;
      case GCTile: {
        bool ok;
        PixmapRecord* p = pixmapOf(v, &ok);
        if (!ok || !p) {
          ServerErrorValue = dv ? 0 : v.val;
          error = BadPixmap;
        } else if (p->drawable.depth != gc->depth || p->drawable.screen != gc->screen) {
          ServerErrorValue = dv ? 0 : v.val;
          error = BadMatch;
        } else {
          // The new reference is taken before the old one is dropped; otherwise setting the same
          // pixmap again could free it in between. A pixel tile holds no reference to drop.
          p->refcnt++;
          if (!gc->tileIsPixel) DestroyPixmapRef(gc->tile.pixmap);
          gc->tileIsPixel = 0;
          gc->tile.pixmap = p;
        }
        break;
      }
      case GCStipple: {
        bool ok;
        PixmapRecord* p = pixmapOf(v, &ok);
        if (!ok || !p) {
          ServerErrorValue = dv ? 0 : v.val;
          error = BadPixmap;
        } else if (p->drawable.depth != 1 || p->drawable.screen != gc->screen) {
          ServerErrorValue = dv ? 0 : v.val;
          error = BadMatch;
        } else {
          p->refcnt++;
          DestroyPixmapRef(gc->stipple);
          gc->stipple = p;
        }
        break;
      }
      case GCTileStipXOrigin: gc->patOrg.x = static_cast<int16_t>(v.val); break;
      case GCTileStipYOrigin: gc->patOrg.y = static_cast<int16_t>(v.val); break;
      case GCFont: {
        FontRecord* f = dv ? static_cast<FontRecord*>(v.ptr)
                           : static_cast<FontRecord*>(
                                 CheckedLookupResourceOfType(client, v.val, RT_FONT, SecurityReadAccess));
        if (!f) {
          ServerErrorValue = dv ? 0 : v.val;
          error = BadFont;
        } else {
          TakeFont(f);
          DropFont(gc->font);
          gc->font = f;
        }
        break;
      }
      case GCSubwindowMode:
        if (v.val > IncludeInferiors) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->subWindowMode = static_cast<uint8_t>(v.val);
        }
        break;
      case GCGraphicsExposures:
        if (v.val > 1) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->graphicsExposures = static_cast<uint8_t>(v.val);
        }
        break;
      case GCClipXOrigin: gc->clipOrg.x = static_cast<int16_t>(v.val); break;
      case GCClipYOrigin: gc->clipOrg.y = static_cast<int16_t>(v.val); break;
      case GCClipMask: {
        // Null here means no clip: a protocol value of 0 is not looked up, and a null direct
        // pointer is accepted, unlike for the tile and stipple.
        PixmapRecord* p = nullptr;
        if (dv) {
          p = static_cast<PixmapRecord*>(v.ptr);
        } else if (v.val) {
          p = static_cast<PixmapRecord*>(CheckedLookupResourceOfType(client, v.val, RT_PIXMAP, SecurityReadAccess));
          if (!p) {
            ServerErrorValue = v.val;
            error = BadPixmap;
            break;
          }
        }
        if (p && (p->drawable.depth != 1 || p->drawable.screen != gc->screen)) {
          ServerErrorValue = dv ? 0 : v.val;
          error = BadMatch;
          break;
        }
        // This reference goes to ChangeClip together with the pixmap. Without that hook nothing
        // would keep the pixmap, so the reference is given back at once.
        if (p) p->refcnt++;
        if (gc->funcs && gc->funcs->ChangeClip)
          gc->funcs->ChangeClip(gc, p ? CT_PIXMAP : CT_NONE, p, 0);
        else if (p)
          DestroyPixmapRef(p);
        break;
      }
      case GCDashOffset: gc->dashOffset = static_cast<uint16_t>(v.val); break;
      case GCDashList: {
        // Only the low byte counts: 0x105 gives dashes of 5 and 5, and 0x100 is rejected as zero.
        uint8_t d = static_cast<uint8_t>(v.val);
        if (d == 0) {
          ServerErrorValue = 0;
          error = BadValue;
        } else if (d == 4) {
          if (gc->dash != DefaultDash) XallocFree(gc->dash);
          gc->dash = DefaultDash;
          gc->numInDashList = 2;
        } else {
          auto* list = static_cast<uint8_t*>(Xalloc(2));
          if (!list) {
            error = BadAlloc;
          } else {
            list[0] = list[1] = d;
            if (gc->dash != DefaultDash) XallocFree(gc->dash);
            gc->dash = list;
            gc->numInDashList = 2;
          }
        }
        break;
      }
      case GCArcMode:
        if (v.val > ArcPieSlice) {
          ServerErrorValue = v.val;
          error = BadValue;
        } else {
          gc->arcMode = static_cast<uint8_t>(v.val);
        }
        break;
      default:
        ServerErrorValue = mask;
        error = BadValue;
        break;
    }
  }
  // Checked once after the walk because fill style comes before tile in bit order: a request that
  // sets both must not build a default tile only to replace it.
  error = ResolveTiledFill(gc, error);
  if (gc->funcs && gc->funcs->ChangeGC) gc->funcs->ChangeGC(gc, mask);
  return error;
}

int ChangeGCFromProtocol(GCRecord* gc, uint32_t mask, const uint32_t* values) {
  return ChangeGCCore(nullptr, gc, mask, values, nullptr);
}

int ChangeGCInternal(GCRecord* gc, uint32_t mask, const GCValue* values) {
  return ChangeGCCore(nullptr, gc, mask, nullptr, values);
}

// Copies components without checking that they fit dst, so both GCs must share screen and depth,
// as the CopyGC request verifies. Pixmaps and fonts gain a reference, while a dash list owned by
// src is duplicated. Unlike in ChangeGCCore, the walk goes on after an error.
int CopyGCCore(GCRecord* src, GCRecord* dst, uint32_t mask) {
  if (src == dst) return Success;
  int error = Success;
  dst->serialNumber |= kSerialChanged;
  dst->stateChanges |= mask;
  for (uint32_t walk = mask; walk;) {
    uint32_t bit = walk & (~walk + 1);
    walk &= ~bit;
    switch (bit) {
      case GCFunction: dst->alu = src->alu; break;
      case GCPlaneMask: dst->planemask = src->planemask; break;
      case GCForeground: dst->fgPixel = src->fgPixel; break;
      case GCBackground: dst->bgPixel = src->bgPixel; break;
      case GCLineWidth: dst->lineWidth = src->lineWidth; break;
      case GCLineStyle: dst->lineStyle = src->lineStyle; break;
      case GCCapStyle: dst->capStyle = src->capStyle; break;
      case GCJoinStyle: dst->joinStyle = src->joinStyle; break;
      case GCFillStyle: dst->fillStyle = src->fillStyle; break;
      case GCFillRule: dst->fillRule = src->fillRule; break;
      case GCTile:
        if (dst->tileIsPixel == src->tileIsPixel &&
            (src->tileIsPixel ? dst->tile.pixel == src->tile.pixel : dst->tile.pixmap == src->tile.pixmap))
          break;
        if (!src->tileIsPixel && src->tile.pixmap) src->tile.pixmap->refcnt++;
        if (!dst->tileIsPixel) DestroyPixmapRef(dst->tile.pixmap);
        dst->tileIsPixel = src->tileIsPixel;
        dst->tile = src->tile;
        break;
      case GCStipple:
        if (dst->stipple == src->stipple) break;
        if (src->stipple) src->stipple->refcnt++;
        DestroyPixmapRef(dst->stipple);
        dst->stipple = src->stipple;
        break;
      case GCTileStipXOrigin: dst->patOrg.x = src->patOrg.x; break;
      case GCTileStipYOrigin: dst->patOrg.y = src->patOrg.y; break;
      case GCFont:
        if (dst->font == src->font) break;
        TakeFont(src->font);
        DropFont(dst->font);
        dst->font = src->font;
        break;
      case GCSubwindowMode: dst->subWindowMode = src->subWindowMode; break;
      case GCGraphicsExposures: dst->graphicsExposures = src->graphicsExposures; break;
      case GCClipXOrigin: dst->clipOrg.x = src->clipOrg.x; break;
      case GCClipYOrigin: dst->clipOrg.y = src->clipOrg.y; break;
      case GCClipMask:
        if (dst->funcs && dst->funcs->CopyClip) dst->funcs->CopyClip(dst, src);
        break;
      case GCDashOffset: dst->dashOffset = src->dashOffset; break;
      case GCDashList:
        if (src->dash == DefaultDash) {
          if (dst->dash != DefaultDash) {
            XallocFree(dst->dash);
            dst->dash = DefaultDash;
            dst->numInDashList = src->numInDashList;
          }
        } else {
          auto* list = static_cast<uint8_t*>(Xalloc(src->numInDashList ? src->numInDashList : 1));
          if (!list) {
            error = BadAlloc;
          } else {
            std::memcpy(list, src->dash, src->numInDashList);
            if (dst->dash != DefaultDash) XallocFree(dst->dash);
            dst->dash = list;
            dst->numInDashList = src->numInDashList;
          }
        }
        break;
      case GCArcMode: dst->arcMode = src->arcMode; break;
      default:
        ServerErrorValue = mask;
        error = BadValue;
        break;
    }
  }
  error = ResolveTiledFill(dst, error);
  if (dst->funcs && dst->funcs->CopyGC) dst->funcs->CopyGC(src, mask, dst);
  return error;
}

// Replaces the pixel tile by a pixmap of the screen's preferred size, filled solid with that
// pixel. The GC must be in pixel form on entry, since tile.pixel is read and then overwritten
// without releasing anything. On failure it returns false and leaves the GC unchanged.
bool MakeDefaultTile(GCRecord* gc) {
  ScreenRecord* screen = gc->screen;
  if (!screen) return false;
  uint16_t w = 1, h = 1;
  if (screen->QueryBestSize) screen->QueryBestSize(1, &w, &h, screen);
  if (!w) w = 1;
  if (!h) h = 1;
  PixmapRecord* pix = screen->CreatePixmap ? screen->CreatePixmap(screen, w, h, gc->depth) : nullptr;
  GCRecord* scratch = TakeScratchGC(gc->depth, screen);
  if (!pix || !scratch) {
    if (pix) DestroyPixmapRef(pix);
    if (scratch) ReturnScratchGC(scratch);
    return false;
  }
  // Values follow the bit order of the mask: function, foreground, fill style. FillSolid also
  // keeps ResolveTiledFill from calling back into this function for the scratch GC.
  uint32_t values[3] = {GXcopy, gc->tile.pixel, FillSolid};
  ChangeGCFromProtocol(scratch, GCFunction | GCForeground | GCFillStyle, values);
  ValidateGCIfNeeded(&pix->drawable, scratch);
  xRectangle r = {0, 0, w, h};
  scratch->ops->PolyFillRect(&pix->drawable, scratch, 1, &r);
  ReturnScratchGC(scratch);
  gc->tileIsPixel = 0;
  gc->tile.pixmap = pix;
  return true;
}

// Checks and allocation come before the first change, so a failure leaves the GC as it was. The
// stored length is even, an odd list being written twice: {3, 1, 2} becomes {3, 1, 2, 3, 1, 2}
// with numInDashList 6. An empty list or a stored length above 65535 is rejected.
int SetGCDashes(GCRecord* gc, unsigned offset, unsigned n, const uint8_t* dashes) {
  for (unsigned i = 0; i < n; ++i)
    if (dashes[i] == 0) {
      ServerErrorValue = 0;
      return BadValue;
    }
  size_t count = (n & 1) ? 2 * size_t{n} : n;
  if (n == 0 || count > 0xFFFF) {
    ServerErrorValue = n;
    return BadValue;
  }
  auto* list = static_cast<uint8_t*>(Xalloc(count));
  if (!list) return BadAlloc;
  gc->serialNumber |= kSerialChanged;
  uint32_t reported = GCDashList;
  if (offset != gc->dashOffset) {
    gc->dashOffset = static_cast<uint16_t>(offset);
    gc->stateChanges |= GCDashOffset;
    reported |= GCDashOffset;
  }
  if (gc->dash != DefaultDash) XallocFree(gc->dash);
  std::memcpy(list, dashes, n);
  if (n & 1) std::memcpy(list + n, dashes, n);
  gc->dash = list;
  gc->numInDashList = static_cast<uint16_t>(count);
  gc->stateChanges |= GCDashList;
  if (gc->funcs && gc->funcs->ChangeGC) gc->funcs->ChangeGC(gc, reported);
  return Success;
}

// Returns the CT_ kind for the claimed ordering, or -1 if the rectangles break it or the ordering
// is not 0 to 3. Comparing neighbours is enough, and lists of zero or one rectangle pass. Ordering
// 0 is accepted unchecked.
int CheckClipRectOrdering(int n, const xRectangle* r, int ordering) {
  switch (ordering) {
    case 0: return CT_UNSORTED;
    case 1:
      for (int i = 1; i < n; ++i)
        if (r[i].y < r[i - 1].y) return -1;
      return CT_YSORTED;
    case 2:
      for (int i = 1; i < n; ++i)
        if (r[i].y < r[i - 1].y || (r[i].y == r[i - 1].y && r[i].x < r[i - 1].x)) return -1;
      return CT_YXSORTED;
    case 3:
      for (int i = 1; i < n; ++i) {
        const xRectangle& p = r[i - 1];
        const xRectangle& c = r[i];
        // A new band must start at or below the bottom of the previous one, and rectangles within
        // a band share y and height without overlapping in x. After y 0 with height 10, the next y
        // must be 0 or at least 10.
        if (c.y != p.y) {
          if (int64_t{c.y} < int64_t{p.y} + p.height) return -1;
        } else {
          if (c.height != p.height || int64_t{c.x} < int64_t{p.x} + p.width) return -1;
        }
      }
      return CT_YXBANDED;
  }
  return -1;
}

// Works on its own copy, so the caller keeps rects. The copy passes to ChangeClip, or is freed
// here when there is no such hook; with n 0 it is null. Ordering and memory failures return before
// the GC changes.
int SetGCClipRectangles(GCRecord* gc, int xOrigin, int yOrigin, int n, const xRectangle* rects, int ordering) {
  int kind = CheckClipRectOrdering(n, rects, ordering);
  if (kind < 0) return BadMatch;
  xRectangle* copy = nullptr;
  if (n > 0) {
    copy = XallocArray<xRectangle>(static_cast<size_t>(n));
    if (!copy) return BadAlloc;
    std::memcpy(copy, rects, sizeof(xRectangle) * static_cast<size_t>(n));
  }
  gc->serialNumber |= kSerialChanged;
  gc->clipOrg.x = static_cast<int16_t>(xOrigin);
  gc->clipOrg.y = static_cast<int16_t>(yOrigin);
  gc->stateChanges |= GCClipXOrigin | GCClipYOrigin;
  if (gc->funcs && gc->funcs->ChangeClip)
    gc->funcs->ChangeClip(gc, kind, copy, n);
  else
    XallocFree(copy);
  if (gc->funcs && gc->funcs->ChangeGC) gc->funcs->ChangeGC(gc, GCClipXOrigin | GCClipYOrigin | GCClipMask);
  return Success;
}

// Gives back what the GC holds and frees it; null is accepted. The device hooks run while the
// record still exists, DestroyClip before DestroyGC, and the private areas go with the final free.
// The second argument is ignored.
int DisposeGC(void* value, uint32_t) {
  auto* gc = static_cast<GCRecord*>(value);
  if (!gc) return Success;
  DropFont(gc->font);
  if (gc->funcs && gc->funcs->DestroyClip) gc->funcs->DestroyClip(gc);
  if (!gc->tileIsPixel) DestroyPixmapRef(gc->tile.pixmap);
  DestroyPixmapRef(gc->stipple);
  if (gc->funcs && gc->funcs->DestroyGC) gc->funcs->DestroyGC(gc);
  if (gc->dash != DefaultDash) XallocFree(gc->dash);
  XallocFree(gc);
  return Success;
}

// Hands the pending changes to the device's ValidateGC, then clears them and stamps the drawable's
// serial. No serial is compared here, so a caller wanting to avoid repeated work must compare
// first.
void ValidateGCIfNeeded(DrawableRecord* drawable, GCRecord* gc) {
  if (gc->funcs && gc->funcs->ValidateGC) gc->funcs->ValidateGC(gc, gc->stateChanges, drawable);
  gc->stateChanges = 0;
  gc->serialNumber = drawable->serialNumber;
}

GCRecord* NewScratchGC(ScreenRecord* screen, unsigned depth) {
  GCRecord* gc = AllocGCRecord(screen);
  if (!gc) return nullptr;
  SetCommonDefaults(gc, screen, depth);
  gc->serialNumber = 0;
  if (!screen->CreateGC || !screen->CreateGC(gc)) {
    DisposeGC(gc, 0);
    return nullptr;
  }
  return gc;
}

// Resets and returns a free pooled GC of the right depth, or makes a new one if there is none. Bit
// i + 1 of scratchInUse guards slot i, so slot 0 uses 0x2, and slots run from 0 to numDepths
// inclusive. Pair each successful call with ReturnScratchGC.
GCRecord* TakeScratchGC(unsigned depth, ScreenRecord* screen) {
  if (screen->scratchGCs) {
    for (int i = 0; i <= screen->numDepths; ++i) {
      GCRecord* gc = screen->scratchGCs[i];
      if (!gc || gc->depth != depth || (screen->scratchInUse & (1u << (i + 1)))) continue;
      screen->scratchInUse |= 1u << (i + 1);
      // Font, tile, stipple and dashes are not reset here, so they carry over from the previous
      // use. The pending mask set below covers all components, so validate before drawing.
      gc->alu = GXcopy;
      gc->planemask = ~0u;
      gc->serialNumber = 0;
      gc->fgPixel = 0;
      gc->bgPixel = 1;
      gc->lineWidth = 0;
      gc->lineStyle = LineSolid;
      gc->capStyle = CapButt;
      gc->joinStyle = JoinMiter;
      gc->fillStyle = FillSolid;
      gc->fillRule = EvenOddRule;
      gc->arcMode = ArcChord;
      gc->patOrg = {0, 0};
      gc->subWindowMode = ClipByChildren;
      gc->graphicsExposures = 0;
      gc->clipOrg = {0, 0};
      if (gc->clientClipType != CT_NONE && gc->funcs && gc->funcs->ChangeClip)
        gc->funcs->ChangeClip(gc, CT_NONE, nullptr, 0);
      gc->stateChanges = GCAllComponents;
      return gc;
    }
  }
  GCRecord* gc = NewScratchGC(screen, depth);
  if (gc) gc->graphicsExposures = 0;
  return gc;
}

// Clears the in-use bit if the GC sits in its screen's pool, which keeps it for reuse; one made
// because the pool had none free is not found there and is disposed.
void ReturnScratchGC(GCRecord* gc) {
  ScreenRecord* screen = gc->screen;
  if (screen && screen->scratchGCs)
    for (int i = 0; i <= screen->numDepths; ++i)
      if (screen->scratchGCs[i] == gc) {
        screen->scratchInUse &= ~(1u << (i + 1));
        return;
      }
  DisposeGC(gc, 0);
}

// Used by the request handlers for their length checks.
int CountGCValues(uint32_t mask) { return PopCount(mask & GCAllComponents); }
