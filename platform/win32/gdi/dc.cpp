// Device contexts: creation, selection, attributes, MM_TEXT mapping and clipping.
#include <algorithm>
#include <cstring>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {

// Makes a DC with the stock objects selected and registers its handle. The `selected` counts are
// raised for stock objects too, so that Swap and FreeDc can lower them without special cases.
Dc* NewDc(DcKind kind) {
  EnsureInit();
  Dc* dc = new Dc;
  dc->type = ObjType::DC;
  dc->kind = kind;
  dc->a.brush = StockBrush(WHITE_BRUSH);
  dc->a.pen = StockPen(BLACK_PEN);
  dc->a.font = StockFont(SYSTEM_FONT);
  dc->a.palette = StockPalette();
  dc->a.brush->selected++;
  dc->a.pen->selected++;
  dc->a.font->selected++;
  dc->a.palette->selected++;
  // The default bitmap is shared by many memory DCs, so its selectedIn is left alone here.
  if (kind == DcKind::Memory) dc->a.bitmap = DefaultBitmap();
  NewHandle(dc);
  return dc;
}

void FreeDc(Dc* dc) {
  dc->a.brush->selected--;
  dc->a.pen->selected--;
  dc->a.font->selected--;
  dc->a.palette->selected--;
  // Only a bitmap that names this DC as its holder is released; the shared default bitmap is
  // passed over.
  if (dc->a.bitmap && dc->a.bitmap->selectedIn == dc) dc->a.bitmap->selectedIn = nullptr;
  FreeHandle(dc->handle);
}

// Only memory DCs have a surface of their own. Window and display DCs all draw on the desktop's
// surface, and the clip alone keeps a window DC inside its window.
Surface* DcSurface(Dc* dc) {
  if (dc->kind == DcKind::Memory) return &(dc->a.bitmap ? dc->a.bitmap : DefaultBitmap())->surf;
  return &Desktop();
}

// For changes to the surface itself, such as another bitmap: both the base clip and the effective
// clip are rebuilt at the next DcClip.
void DcInvalidate(Dc* dc) {
  dc->dirty = true;
  dc->baseDirty = true;
}

// For changes to the selected clip only; the base region stays valid and is used again.
void DcClipChanged(Dc* dc) { dc->dirty = true; }

// Builds the clip in two cached stages, in surface coordinates. The base is the surface cut by the
// window's area, its visible region and, for a paint DC, the paint region; the effective clip is
// the base cut by the selected clip. The reference points into the DC, so its contents change when
// a later call rebuilds the clip.
const Rgn& DcClip(Dc* dc) {
  // A moved global serial makes the base stale even though nobody marked this DC.
  bool baseStale = dc->baseDirty || dc->baseSerial != ClipSerial();
  if (!dc->dirty && !baseStale) return dc->eff;
  if (baseStale) {
    Surface* s = DcSurface(dc);
    Rgn& base = dc->base;
    RgnSetRect(base, 0, 0, s->width, s->height);
    dc->origin = POINT{0, 0};
    // Cleared first, so that a window whose area cannot be found ends with no area, origin (0, 0)
    // and an empty base.
    dc->hasArea = false;
    if (dc->kind == DcKind::Window) {
      RECT area{0, 0, 0, 0};
      Rgn vis;
      if (WindowDcArea(dc, &area, &vis)) {
        dc->hasArea = true;
        dc->area = area;
        dc->origin = POINT{area.left, area.top};
        Rgn a;
        RgnSetRect(a, area.left, area.top, area.right, area.bottom);
        RgnCombine(base, base, a, RgnOp::And);
        RgnCombine(base, base, vis, RgnOp::And);
        if (dc->paintDc) RgnCombine(base, base, dc->paintRgn, RgnOp::And);
      } else {
        RgnSetEmpty(base);
      }
    }
    dc->baseSerial = ClipSerial();
    dc->baseDirty = false;
    // The new generation number tells SelectClipCopy that effective clips made from the earlier
    // base no longer hold.
    dc->baseGen++;
  }
  if (dc->a.hasClip) {
    // The selected clip is kept in device units, relative to the DC's origin. For a window at
    // (100, 50), a clip of (0, 0, 20, 10) becomes (100, 50, 120, 60). The shift is made on a
    // scratch copy, so the stored clip follows the window when it moves.
    dc->scratch = dc->a.clip;
    RgnOffset(dc->scratch, dc->origin.x, dc->origin.y);
    RgnCombine(dc->eff, dc->base, dc->scratch, RgnOp::And);
  } else {
    dc->eff = dc->base;
  }
  // Records which base this effective clip was made from.
  dc->effGen = dc->baseGen;
  dc->dirty = false;
  return dc->eff;
}

// Clamps the 64-bit results so that they fit a POINT.
POINT LogicalToSurface(Dc* dc, int64_t x, int64_t y) {
  return POINT{ClampCoord(LogToSurfX(dc, x)), ClampCoord(LogToSurfY(dc, y))};
}

namespace {

// The DC's drawing area in device units, for clip operations with no clip yet.
void DeviceArea(Dc* dc, Rgn& out) {
  DcClip(dc);
  if (dc->kind == DcKind::Window) {
    RECT area{0, 0, 0, 0};
    Rgn vis;
    WindowDcArea(dc, &area, &vis);
    // The area is moved to (0, 0), because selected clips are stored relative to the DC's origin
    // and not to the desktop.
    RgnSetRect(out, 0, 0, area.right - area.left, area.bottom - area.top);
    return;
  }
  Surface* s = DcSurface(dc);
  RgnSetRect(out, 0, 0, s->width, s->height);
}

// Rebuilds the effective clip at once, since the clip functions return the complexity of what can
// really be drawn on and not that of the selected region.
int ClipResult(Dc* dc) {
  DcClipChanged(dc);
  return RgnComplexity(DcClip(dc));
}

// Compares extents and counts first, so most differing regions are told apart without walking the
// rectangles. The lists must match in order as well; the empty case returns early because memcmp
// should not be given a null data pointer.
bool SameRgn(const Rgn& a, const Rgn& b) {
  const RECT &x = a.extents, &y = b.extents;
  if (x.left != y.left || x.top != y.top || x.right != y.right || x.bottom != y.bottom) return false;
  if (a.rects.size() != b.rects.size()) return false;
  return a.rects.empty() || std::memcmp(a.rects.data(), b.rects.data(), a.rects.size() * sizeof(RECT)) == 0;
}

// Selects a copy of `r` as the clip. The clip selected before comes back by
// a swap when it is `r` again and the DC's area has not changed since its
// effective clip was made; the clip it replaces is kept the same way while
// its effective clip is up to date.
int SelectClipCopy(Dc* dc, const Rgn& r) {
  // The current clip is worth keeping only while `eff` was built from it, which a set dirty flag
  // denies.
  bool currentKept = dc->a.hasClip && !dc->dirty;
  // Selecting A, then B, then A again ends here: A and its effective clip return by swaps, without
  // a copy or a new intersection.
  if (dc->hasPrev && dc->prevGen == dc->baseGen && SameRgn(dc->prevClip, r)) {
    uint64_t gen = dc->effGen;
    std::swap(dc->a.clip, dc->prevClip);
    std::swap(dc->eff, dc->prevEff);
    // The generations travel with the effective clips they describe, so both must be exchanged
    // along with the regions.
    dc->effGen = dc->prevGen;
    dc->prevGen = gen;
    dc->hasPrev = currentKept;
    dc->a.hasClip = true;
    dc->dirty = false;
    // DcClip still has to run: if the global serial has moved on since, it rebuilds the base and
    // the effective clip despite the cleared flag.
    return RgnComplexity(DcClip(dc));
  }
  if (currentKept) {
    // Moves the outgoing clip into the kept slot by swapping. What lands in a.clip is the older
    // kept region, overwritten just below.
    std::swap(dc->a.clip, dc->prevClip);
    std::swap(dc->eff, dc->prevEff);
    dc->prevGen = dc->effGen;
    dc->hasPrev = true;
  }
  dc->a.clip = r;
  dc->a.hasClip = true;
  return ClipResult(dc);
}

// Moves the selection count from the old object to the new one. Selecting the same object again
// lowers and then raises its count, leaving it as it was. Neither pointer may be null.
template <class T>
void Swap(T*& slot, T* obj) {
  slot->selected--;
  slot = obj;
  obj->selected++;
}

}  // namespace

}  // namespace xtgdi

using namespace xtgdi;

HDC CreateCompatibleDC(HDC h) {
  // The given DC is only checked for validity, and null is accepted. None of its attributes are
  // copied to the new DC.
  if (h && !GetDcRec(h)) return nullptr;
  return static_cast<HDC>(NewDc(DcKind::Memory)->handle);
}

HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init) {
  // Compares without regard to ASCII case by setting bit 0x20 on both sides. Both strings must end
  // together, so "DISPLAY1" does not match.
  auto eq = [](LPCSTR a, const char* b) {
    if (!a) return false;
    for (; *a && *b; a++, b++)
      if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == 0 && *b == 0;
  };
  if (!eq(driver, "display") && !eq(device, "display")) return nullptr;
  return static_cast<HDC>(NewDc(DcKind::Display)->handle);
}

BOOL DeleteDC(HDC h) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  FreeDc(dc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC h, HGDIOBJ obj) {
  Dc* dc = GetDcRec(h);
  Object* o = LookupAny(obj);
  if (!dc || !o) return nullptr;
  switch (o->type) {
    case ObjType::Brush: {
      // The old handle is read before the swap, so that the caller gets it back and can restore
      // the selection later.
      HGDIOBJ old = dc->a.brush->handle;
      Swap(dc->a.brush, static_cast<Brush*>(o));
      return old;
    }
    case ObjType::Pen: {
      HGDIOBJ old = dc->a.pen->handle;
      Swap(dc->a.pen, static_cast<Pen*>(o));
      return old;
    }
    case ObjType::Font: {
      HGDIOBJ old = dc->a.font->handle;
      Swap(dc->a.font, static_cast<Font*>(o));
      return old;
    }
    case ObjType::Bitmap: {
      Bitmap* b = static_cast<Bitmap*>(o);
      if (dc->kind != DcKind::Memory) return nullptr;
      // A bitmap lives in at most one DC; the stock placeholder in any number.
      if (!b->stock && b->selectedIn && b->selectedIn != dc) return nullptr;
      Bitmap* old = dc->a.bitmap;
      // The old bitmap is released before the new one is marked, which also makes selecting the
      // same bitmap twice work.
      if (old && old->selectedIn == dc) old->selectedIn = nullptr;
      dc->a.bitmap = b;
      if (!b->stock) b->selectedIn = dc;
      // The new bitmap may differ in size, so the base clip has to be rebuilt and not just the
      // effective one.
      DcInvalidate(dc);
      return old ? old->handle : nullptr;
    }
    case ObjType::Region: {
      // For a region the result is the complexity code cast to a handle, not the previous object;
      // the region is copied and stays unselected.
      int r = SelectClipRgn(h, static_cast<HRGN>(obj));
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(r));
    }
    default: return nullptr;
  }
}

HGDIOBJ GetCurrentObject(HDC h, UINT type) {
  Dc* dc = GetDcRec(h);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->a.pen->handle;
    case OBJ_BRUSH: return dc->a.brush->handle;
    case OBJ_FONT: return dc->a.font->handle;
    case OBJ_PAL: return dc->a.palette->handle;
    // Only memory DCs have a bitmap to report; the others draw on the desktop.
    case OBJ_BITMAP: return dc->kind == DcKind::Memory && dc->a.bitmap ? dc->a.bitmap->handle : nullptr;
    default: return nullptr;
  }
}

int GetDeviceCaps(HDC h, int index) {
  if (!GetDcRec(h)) return 0;
  // The answers describe the desktop for every kind of DC, so a memory DC does not report its own
  // bitmap's depth or size.
  const Surface& d = Desktop();
  const bool pal = PaletteDisplay();
  switch (index) {
    case DRIVERVERSION: return 0x400;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return d.width;
    case VERTRES: return d.height;
    // Millimetres at 96 pixels per inch, in integers: 1920 pixels * 254 / 960 = 508.
    case HORZSIZE: return d.width * 254 / 960;
    case VERTSIZE: return d.height * 254 / 960;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return d.bpp;
    case PLANES: return 1;
    case NUMBRUSHES:
    case NUMPENS: return -1;
    case NUMFONTS: return 0;
    case NUMCOLORS: return pal ? 20 : -1;
    case SIZEPALETTE: return pal ? 256 : 0;
    case NUMRESERVED: return pal ? 20 : 0;
    case COLORRES: return pal ? 18 : 24;
    // Text: characters scale in any size, and italic and bold are made.
    case TEXTCAPS: return TC_SA_CONTIN | TC_EA_DOUBLE | TC_IA_ABLE;
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
             (pal ? RC_PALETTE : 0);
    default: return 0;
  }
}

int SetMapMode(HDC h, int mode) {
  // MM_TEXT is the one mode accepted, so it is also always the previous mode returned; any other
  // request gives 0.
  return GetDcRec(h) && mode == MM_TEXT ? MM_TEXT : 0;
}
int GetMapMode(HDC h) { return GetDcRec(h) ? MM_TEXT : 0; }

BOOL SetWindowOrgEx(HDC h, int x, int y, LPPOINT old) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  if (old) *old = dc->a.windowOrg;
  // The clip needs no rebuilding, because it is kept in device units and the logical origins do
  // not enter it.
  dc->a.windowOrg = POINT{ClampCoord(x), ClampCoord(y)};
  return TRUE;
}
BOOL GetWindowOrgEx(HDC h, LPPOINT out) {
  Dc* dc = GetDcRec(h);
  if (!dc || !out) return FALSE;
  *out = dc->a.windowOrg;
  return TRUE;
}
BOOL SetViewportOrgEx(HDC h, int x, int y, LPPOINT old) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  if (old) *old = dc->a.viewportOrg;
  dc->a.viewportOrg = POINT{ClampCoord(x), ClampCoord(y)};
  return TRUE;
}
BOOL GetViewportOrgEx(HDC h, LPPOINT out) {
  Dc* dc = GetDcRec(h);
  if (!dc || !out) return FALSE;
  *out = dc->a.viewportOrg;
  return TRUE;
}
BOOL OffsetViewportOrgEx(HDC h, int dx, int dy, LPPOINT old) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  // The sum is made in 64 bits and clamped before it goes back to int. The setter then stores the
  // previous origin in `old`.
  return SetViewportOrgEx(h, ClampCoord(int64_t{dc->a.viewportOrg.x} + dx),
                          ClampCoord(int64_t{dc->a.viewportOrg.y} + dy), old);
}
BOOL OffsetWindowOrgEx(HDC h, int dx, int dy, LPPOINT old) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  return SetWindowOrgEx(h, ClampCoord(int64_t{dc->a.windowOrg.x} + dx),
                        ClampCoord(int64_t{dc->a.windowOrg.y} + dy), old);
}
BOOL LPtoDP(HDC h, LPPOINT pts, int count) {
  Dc* dc = GetDcRec(h);
  if (!dc || count < 0 || (count && !pts)) return FALSE;
  for (int i = 0; i < count; i++) {
    // Device = logical - window origin + viewport origin, so 10 with origins 3 and 20 gives 27.
    // The DC's position on the desktop is not added: device units count from the DC's own corner.
    pts[i].x = ClampCoord(int64_t{pts[i].x} - dc->a.windowOrg.x + dc->a.viewportOrg.x);
    pts[i].y = ClampCoord(int64_t{pts[i].y} - dc->a.windowOrg.y + dc->a.viewportOrg.y);
  }
  return TRUE;
}
BOOL DPtoLP(HDC h, LPPOINT pts, int count) {
  Dc* dc = GetDcRec(h);
  if (!dc || count < 0 || (count && !pts)) return FALSE;
  for (int i = 0; i < count; i++) {
    // The inverse of LPtoDP: 27 + 3 - 20 = 10. Values that were clamped on the way do not come
    // back.
    pts[i].x = ClampCoord(int64_t{pts[i].x} + dc->a.windowOrg.x - dc->a.viewportOrg.x);
    pts[i].y = ClampCoord(int64_t{pts[i].y} + dc->a.windowOrg.y - dc->a.viewportOrg.y);
  }
  return TRUE;
}

int SetROP2(HDC h, int rop2) {
  Dc* dc = GetDcRec(h);
  // A mode out of range changes nothing and returns 0, which cannot be mistaken for an old mode
  // since R2_BLACK is 1.
  if (!dc || rop2 < R2_BLACK || rop2 > R2_WHITE) return 0;
  int old = dc->a.rop2;
  dc->a.rop2 = rop2;
  return old;
}
int GetROP2(HDC h) {
  Dc* dc = GetDcRec(h);
  return dc ? dc->a.rop2 : 0;
}
int SetBkMode(HDC h, int mode) {
  Dc* dc = GetDcRec(h);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->a.bkMode;
  dc->a.bkMode = mode;
  return old;
}
int GetBkMode(HDC h) {
  Dc* dc = GetDcRec(h);
  return dc ? dc->a.bkMode : 0;
}
COLORREF SetBkColor(HDC h, COLORREF c) {
  Dc* dc = GetDcRec(h);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->a.bkColor;
  dc->a.bkColor = c;
  return old;
}
COLORREF GetBkColor(HDC h) {
  Dc* dc = GetDcRec(h);
  return dc ? dc->a.bkColor : CLR_INVALID;
}
COLORREF SetTextColor(HDC h, COLORREF c) {
  Dc* dc = GetDcRec(h);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->a.textColor;
  dc->a.textColor = c;
  return old;
}
COLORREF GetTextColor(HDC h) {
  Dc* dc = GetDcRec(h);
  return dc ? dc->a.textColor : CLR_INVALID;
}
UINT SetTextAlign(HDC h, UINT align) {
  Dc* dc = GetDcRec(h);
  // Zero is a valid alignment (left and top), so failure needs a value of its own.
  if (!dc) return GDI_ERROR;
  UINT old = dc->a.textAlign;
  dc->a.textAlign = align;
  return old;
}
UINT GetTextAlign(HDC h) {
  Dc* dc = GetDcRec(h);
  return dc ? dc->a.textAlign : GDI_ERROR;
}
int SetPolyFillMode(HDC h, int mode) {
  Dc* dc = GetDcRec(h);
  if (!dc || (mode != ALTERNATE && mode != WINDING)) return 0;
  int old = dc->a.polyFillMode;
  dc->a.polyFillMode = mode;
  return old;
}
int GetPolyFillMode(HDC h) {
  Dc* dc = GetDcRec(h);
  return dc ? dc->a.polyFillMode : 0;
}
int SetStretchBltMode(HDC h, int mode) {
  Dc* dc = GetDcRec(h);
  // All modes in the range are stored, but Resample combines pixels only for BLACKONWHITE and
  // WHITEONBLACK; the others take the nearest pixel.
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int old = dc->a.stretchMode;
  dc->a.stretchMode = mode;
  return old;
}
int GetStretchBltMode(HDC h) {
  Dc* dc = GetDcRec(h);
  return dc ? dc->a.stretchMode : 0;
}
BOOL SetBrushOrgEx(HDC h, int x, int y, LPPOINT old) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  if (old) *old = dc->a.brushOrg;
  dc->a.brushOrg = POINT{ClampCoord(x), ClampCoord(y)};
  return TRUE;
}
BOOL GetBrushOrgEx(HDC h, LPPOINT out) {
  Dc* dc = GetDcRec(h);
  if (!dc || !out) return FALSE;
  *out = dc->a.brushOrg;
  return TRUE;
}

int SelectClipRgn(HDC h, HRGN rgn) { return ExtSelectClipRgn(h, rgn, RGN_COPY); }

int ExtSelectClipRgn(HDC h, HRGN rgn, int mode) {
  Dc* dc = GetDcRec(h);
  if (!dc) return ERROR;
  Region* r = rgn ? static_cast<Region*>(Lookup(rgn, ObjType::Region)) : nullptr;
  // A null handle and a bad one are kept apart: null with RGN_COPY removes the clip, while a
  // handle that is not a region is an error.
  if (rgn && !r) return ERROR;
  if (mode == RGN_COPY) {
    if (!r) {
      dc->a.hasClip = false;
      RgnSetEmpty(dc->a.clip);
      return ClipResult(dc);
    }
    return SelectClipCopy(dc, r->rgn);
  }
  if (!r) return ERROR;
  RgnOp op;
  switch (mode) {
    case RGN_AND: op = RgnOp::And; break;
    case RGN_OR: op = RgnOp::Or; break;
    case RGN_XOR: op = RgnOp::Xor; break;
    case RGN_DIFF: op = RgnOp::Diff; break;
    default: return ERROR;
  }
  // With no clip selected, the operation starts from the whole drawing area, so RGN_DIFF cuts a
  // hole in it. A union may reach past that area, but DcClip still limits the result to the base.
  Rgn cur;
  if (dc->a.hasClip)
    cur = dc->a.clip;
  else
    DeviceArea(dc, cur);
  RgnCombine(dc->a.clip, cur, r->rgn, op);
  dc->a.hasClip = true;
  return ClipResult(dc);
}

int GetClipBox(HDC h, LPRECT out) {
  Dc* dc = GetDcRec(h);
  if (!dc || !out) return ERROR;
  const Rgn& c = DcClip(dc);
  RECT e = c.extents;
  // Goes from surface back to logical coordinates. With DC origin 100, viewport origin 0 and
  // window origin 5, a left edge at 120 becomes 25.
  int64_t dx = -int64_t{dc->origin.x} - dc->a.viewportOrg.x + dc->a.windowOrg.x;
  int64_t dy = -int64_t{dc->origin.y} - dc->a.viewportOrg.y + dc->a.windowOrg.y;
  if (c.rects.empty()) {
    *out = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  *out = RECT{ClampCoord(e.left + dx), ClampCoord(e.top + dy), ClampCoord(e.right + dx), ClampCoord(e.bottom + dy)};
  return RgnComplexity(c);
}

int GetClipRgn(HDC h, HRGN out) {
  Dc* dc = GetDcRec(h);
  Region* r = out ? static_cast<Region*>(Lookup(out, ObjType::Region)) : nullptr;
  if (!dc || !r) return -1;
  // Reports the selected clip in device units, not the effective one. Without a selected clip it
  // returns 0 and leaves the caller's region as it was.
  if (!dc->a.hasClip) return 0;
  r->rgn = dc->a.clip;
  return 1;
}

namespace {
int ClipWithRect(HDC h, int left, int top, int right, int bottom, RgnOp op) {
  Dc* dc = GetDcRec(h);
  if (!dc) return ERROR;
  // The rectangle comes in logical units but the stored clip is in device units, so it is shifted
  // by the two origins first.
  int64_t dx = int64_t{dc->a.viewportOrg.x} - dc->a.windowOrg.x;
  int64_t dy = int64_t{dc->a.viewportOrg.y} - dc->a.windowOrg.y;
  Rgn rc, cur;
  RgnSetRect(rc, left + dx, top + dy, right + dx, bottom + dy);
  if (dc->a.hasClip)
    cur = dc->a.clip;
  else
    DeviceArea(dc, cur);
  RgnCombine(dc->a.clip, cur, rc, op);
  dc->a.hasClip = true;
  return ClipResult(dc);
}
}  // namespace

int IntersectClipRect(HDC h, int left, int top, int right, int bottom) {
  return ClipWithRect(h, left, top, right, bottom, RgnOp::And);
}
int ExcludeClipRect(HDC h, int left, int top, int right, int bottom) {
  return ClipWithRect(h, left, top, right, bottom, RgnOp::Diff);
}
int OffsetClipRgn(HDC h, int dx, int dy) {
  Dc* dc = GetDcRec(h);
  if (!dc) return ERROR;
  // The offsets apply to device units directly. Without a selected clip nothing moves, and the
  // result still describes the current effective clip.
  if (dc->a.hasClip) RgnOffset(dc->a.clip, dx, dy);
  return ClipResult(dc);
}
BOOL PtVisible(HDC h, int x, int y) {
  Dc* dc = GetDcRec(h);
  if (!dc) return FALSE;
  // Tests the effective clip, so a point in a covered part of a window counts as not visible even
  // with no clip selected.
  const Rgn& c = DcClip(dc);
  int64_t sx = LogToSurfX(dc, x), sy = LogToSurfY(dc, y);
  if (sx < -kCoordLimit || sx > kCoordLimit || sy < -kCoordLimit || sy > kCoordLimit) return FALSE;
  return RgnContains(c, static_cast<int>(sx), static_cast<int>(sy));
}
