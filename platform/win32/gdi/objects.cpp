// Handles, stock objects, the desktop surface and the system palette.
#include <cstdlib>
#include <cstring>

#include "platform/win32/gdi/gdi_internal.h"

// Keeps one process-wide state that holds the handle table, the stock objects, the desktop surface
// and the 256-colour system palette. Object handles are a slot index plus a generation, so a
// handle to a deleted object stops resolving even after its slot is reused. The accessors for
// stock objects and the desktop build the state on first use. Painting reports the desktop area it
// touched, which gathers in one bounding box until the platform side takes it. Reconfiguring the
// desktop replaces the surface and resets the palette but leaves handles and stock objects alone.
static_assert(sizeof(void*) == 8, "handles pack an index and a generation into 64 bits");

namespace xtgdi {

namespace {

// The generation outlives the object: freeing clears only obj, and the next NewHandle on the slot
// counts on from the old value.
struct Slot {
  Object* obj = nullptr;
  uint32_t gen = 0;
};

struct State {
  bool init = false;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
  Surface desktop;
  int depth = 32;
  Brush* stockBrush[6]{};
  Pen* stockPen[3]{};
  Font* stockFont[8]{};  // ids 10..17
  Palette* stockPalette = nullptr;
  Bitmap* defaultBitmap = nullptr;
  std::vector<COLORREF> sysPal;
  uint32_t sysPalSerial = 1;
  bool damaged = false;
  RECT damage{0, 0, 0, 0};
};

// Constant-initialised, so that the handle lookups of every call need no
// first-use guard.
constinit State gState;
[[gnu::always_inline]] inline State& S() { return gState; }

// The static colours a palette display keeps at both ends of its palette.
constexpr COLORREF kStatic[20] = {
    RGB(0, 0, 0),       RGB(128, 0, 0),     RGB(0, 128, 0),     RGB(128, 128, 0),   RGB(0, 0, 128),
    RGB(128, 0, 128),   RGB(0, 128, 128),   RGB(192, 192, 192), RGB(192, 220, 192), RGB(166, 202, 240),
    RGB(255, 251, 240), RGB(160, 160, 164), RGB(128, 128, 128), RGB(255, 0, 0),     RGB(0, 255, 0),
    RGB(255, 255, 0),   RGB(0, 0, 255),     RGB(255, 0, 255),   RGB(0, 255, 255),   RGB(255, 255, 255)};

// The Surface object stays at the same address and only its contents are replaced, so a reference
// from Desktop() sees the new desktop, while a copied row pointer does not. Pending damage is
// dropped because it described the old pixels.
void MakeDesktop(State& s, int width, int height) {
  s.desktop = Surface{};
  SurfaceAlloc(s.desktop, width, height, s.depth);
  SurfaceMakeDevice(s.desktop);
  s.desktop.isDesktop = true;
  s.damaged = false;
  gClipSerial++;
}

// Needs 256 entries in sysPal. Entries 10 to 245 are left alone; for i = 9 the two writes go to
// entries 9 and 255, the latter taking kStatic[19], white.
void PutStaticColors(State& s) {
  for (int i = 0; i < 10; i++) {
    s.sysPal[i] = kStatic[i];
    s.sysPal[246 + i] = kStatic[10 + i];
  }
  s.sysPalSerial++;
}

void ResetSystemPalette(State& s) {
  s.sysPal.assign(256, RGB(0, 0, 0));
  PutStaticColors(s);
}

template <class T>
T* MakeStock(ObjType type) {
  T* o = new T;
  o->type = type;
  // This flag makes DeleteObject refuse the object, which keeps the pointers held in State valid.
  // FreeHandle itself does not look at it.
  o->stock = true;
  NewHandle(o);
  return o;
}

// Out of line, so that EnsureInit is a test and a jump.
[[gnu::noinline]] void InitOnce(State& s) {
  // Set before the work, so that anything below that reaches EnsureInit returns at once instead of
  // starting over.
  s.init = true;
  const char* env = std::getenv("XT_DISPLAY_DEPTH");
  // Must come before MakeDesktop, which allocates at s.depth. Any value that does not parse to 8
  // leaves the default of 32.
  if (env && std::atoi(env) == 8) s.depth = 8;
  ResetSystemPalette(s);
  MakeDesktop(s, 1024, 768);
  const COLORREF brushColors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                   RGB(0, 0, 0)};
  for (int i = 0; i < 6; i++) {
    Brush* b = MakeStock<Brush>(ObjType::Brush);
    if (i < 5) {
      b->style = BS_SOLID;
      b->color = brushColors[i];
    } else {
      b->style = BS_NULL;
    }
    s.stockBrush[i] = b;
  }
  const COLORREF penColors[2] = {RGB(255, 255, 255), RGB(0, 0, 0)};
  for (int i = 0; i < 3; i++) {
    Pen* p = MakeStock<Pen>(ObjType::Pen);
    p->style = i < 2 ? PS_SOLID : PS_NULL;
    p->color = i < 2 ? penColors[i] : 0;
    s.stockPen[i] = p;
  }
  for (int i = 0; i < 8; i++) {
    // stockFont[5] stays null, so StockFont(15) yields null just as an id out of range does.
    if (i == 5) continue;  // 15 is the palette
    Font* f = MakeStock<Font>(ObjType::Font);
    f->stockId = 10 + i;
    s.stockFont[i] = f;
  }
  s.stockPalette = MakeStock<Palette>(ObjType::Palette);
  for (COLORREF c : kStatic)
    s.stockPalette->entries.push_back(PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0});
  s.defaultBitmap = MakeStock<Bitmap>(ObjType::Bitmap);
  SurfaceAlloc(s.defaultBitmap->surf, 1, 1, 1);
  s.defaultBitmap->surf.mono = true;
  s.defaultBitmap->surf.table = {RGB(0, 0, 0), RGB(255, 255, 255)};
}

}  // namespace

void EnsureInit() {
  State& s = S();
  if (!s.init) InitOnce(s);
}

// Reuses the most recently freed slot, or else appends one. The first object gets slot 0 and
// generation 1, hence the handle 0x100000001.
HGDIOBJ NewHandle(Object* obj) {
  State& s = S();
  uint32_t idx;
  if (!s.freeSlots.empty()) {
    idx = s.freeSlots.back();
    s.freeSlots.pop_back();
  } else {
    idx = static_cast<uint32_t>(s.slots.size());
    s.slots.push_back(Slot{});
  }
  Slot& sl = s.slots[idx];
  sl.obj = obj;
  sl.gen = (sl.gen + 1) & 0xFFFFFF;
  // Generation 0 is skipped when the 24-bit count wraps, so a small integer passed as a handle,
  // whose upper half is zero, cannot match a used slot.
  if (sl.gen == 0) sl.gen = 1;
  // The index is stored plus one, so the low half of a valid handle is never zero.
  uintptr_t v = (static_cast<uintptr_t>(sl.gen) << 32) | (static_cast<uintptr_t>(idx) + 1);
  obj->handle = reinterpret_cast<HGDIOBJ>(v);
  return obj->handle;
}

[[gnu::always_inline]] inline Object* FindObject(HGDIOBJ h) {
  State& s = S();
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  uint64_t idx1 = v & 0xFFFFFFFFu;
  uint32_t gen = static_cast<uint32_t>(v >> 32);
  // The range check has to precede the slot access. Generations fit in 24 bits, so a handle with
  // anything in its top byte was not made by NewHandle.
  if (idx1 == 0 || idx1 > s.slots.size() || (v >> 56) != 0) return nullptr;
  Slot& sl = s.slots[idx1 - 1];
  if (sl.gen != gen || !sl.obj) return nullptr;
  return sl.obj;
}

Object* LookupAny(HGDIOBJ h) { return FindObject(h); }

Object* Lookup(HGDIOBJ h, ObjType type) {
  Object* o = FindObject(h);
  return o && o->type == type ? o : nullptr;
}

// A stale or null handle is ignored. The object is destroyed here, so callers must finish with it
// first.
void FreeHandle(HGDIOBJ h) {
  State& s = S();
  Object* o = LookupAny(h);
  if (!o) return;
  uint32_t idx = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(h) & 0xFFFFFFFFu) - 1);
  s.slots[idx].obj = nullptr;
  s.freeSlots.push_back(idx);
  delete o;
}

Dc* GetDcRec(HDC h) {
  Object* o = FindObject(h);
  return o && o->type == ObjType::DC ? static_cast<Dc*>(o) : nullptr;
}

Surface& Desktop() {
  State& s = S();
  if (!s.init) InitOnce(s);
  return s.desktop;
}
Bitmap* DefaultBitmap() {
  EnsureInit();
  return S().defaultBitmap;
}
Palette* StockPalette() {
  EnsureInit();
  return S().stockPalette;
}
Font* StockFont(int id) {
  EnsureInit();
  return id >= 10 && id <= 17 ? S().stockFont[id - 10] : nullptr;
}
Brush* StockBrush(int id) {
  EnsureInit();
  return id >= 0 && id <= 5 ? S().stockBrush[id] : nullptr;
}
Pen* StockPen(int id) {
  EnsureInit();
  return id >= 6 && id <= 8 ? S().stockPen[id - 6] : nullptr;
}
std::vector<COLORREF>& SystemPaletteColors() {
  EnsureInit();
  return S().sysPal;
}
void BumpSystemPalette() { S().sysPalSerial++; }
// SystemPaletteColors hands out the vector itself, so its size is checked again before fixed
// indices are written.
void RestoreStaticColors() {
  EnsureInit();
  if (S().sysPal.size() == 256) PutStaticColors(S());
}
bool PaletteDisplay() {
  EnsureInit();
  return S().depth == 8;
}
uint64_t gClipSerial = 1;

// Coordinates are half-open. Empty boxes are dropped, which PaintRects relies on: when nothing was
// painted it passes a box running from INT32_MAX to INT32_MIN.
void NoteDamage(const Surface& surf, int x1, int y1, int x2, int y2) {
  if (!surf.isDesktop || x1 >= x2 || y1 >= y2) return;
  State& s = S();
  if (!s.damaged) {
    s.damage = RECT{x1, y1, x2, y2};
    s.damaged = true;
    return;
  }
  // Damage is one bounding box, not a region: (0,0)-(10,10) followed by (20,5)-(30,8) becomes
  // (0,0)-(30,10), including pixels nobody touched.
  if (x1 < s.damage.left) s.damage.left = x1;
  if (y1 < s.damage.top) s.damage.top = y1;
  if (x2 > s.damage.right) s.damage.right = x2;
  if (y2 > s.damage.bottom) s.damage.bottom = y2;
}

// A null palette means the stock one, an index past the end falls back to entry 0, and an empty
// palette gives black.
COLORREF PaletteEntryColor(Palette* p, unsigned i) {
  if (!p) p = StockPalette();
  if (p->entries.empty()) return 0;
  if (i >= p->entries.size()) i = 0;
  const PALETTEENTRY& e = p->entries[i];
  return RGB(e.peRed, e.peGreen, e.peBlue);
}

}  // namespace xtgdi

using namespace xtgdi;

// The id ranges do not overlap: brushes 0 to 5, pens 6 to 8, fonts 10 to 17 except 15, the
// palette. Id 9 matches nothing and gives null.
HGDIOBJ GetStockObject(int which) {
  EnsureInit();
  if (Brush* b = StockBrush(which)) return b->handle;
  if (Pen* p = StockPen(which)) return p->handle;
  if (which == DEFAULT_PALETTE) return StockPalette()->handle;
  if (Font* f = StockFont(which)) return f->handle;
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ h) {
  Object* o = LookupAny(h);
  if (!o || o->stock || o->type == ObjType::DC) return FALSE;
  // An object still selected is kept, since freeing it would leave its user with a dangling
  // pointer.
  if (o->selected > 0) return FALSE;
  if (o->type == ObjType::Bitmap && static_cast<Bitmap*>(o)->selectedIn) return FALSE;
  // Has to run before FreeHandle, which deletes the palette it is given.
  if (o->type == ObjType::Palette) PaletteDeleted(static_cast<Palette*>(o));
  FreeHandle(h);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ h) {
  Object* o = LookupAny(h);
  if (!o) return 0;
  switch (o->type) {
    case ObjType::DC: return static_cast<Dc*>(o)->kind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    case ObjType::Bitmap: return OBJ_BITMAP;
    case ObjType::Brush: return OBJ_BRUSH;
    case ObjType::Pen: return OBJ_PEN;
    case ObjType::Region: return OBJ_REGION;
    case ObjType::Palette: return OBJ_PAL;
    case ObjType::Font: return OBJ_FONT;
    default: return 0;
  }
}

int GetObject(HGDIOBJ h, int size, LPVOID out) {
  Object* o = LookupAny(h);
  if (!o || size < 0) return 0;
  // A null buffer asks for the size needed; a buffer that is too small gets nothing and 0 is
  // returned.
  auto give = [&](const void* src, int n) {
    if (!out) return n;
    if (size < n) return 0;
    std::memcpy(out, src, n);
    return n;
  };
  switch (o->type) {
    case ObjType::Bitmap: {
      Bitmap* b = static_cast<Bitmap*>(o);
      DIBSECTION ds{};
      ds.dsBm.bmType = 0;
      ds.dsBm.bmWidth = b->surf.width;
      ds.dsBm.bmHeight = b->surf.height;
      int bpp = b->surf.bpp;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(bpp);
      if (b->dib) {
        // DIB rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, giving 16 bytes. Other
        // bitmaps, below, are padded to 2, so 5 pixels at 1 bit give 2 bytes. The 64-bit product
        // avoids overflow on wide bitmaps.
        ds.dsBm.bmWidthBytes = static_cast<LONG>(((static_cast<int64_t>(b->surf.width) * bpp + 31) / 32) * 4);
        // With a negative stride the last row has the lowest address, and that is where the block
        // of bits begins.
        ds.dsBm.bmBits = b->surf.stride < 0 ? b->surf.Row(b->surf.height - 1) : b->surf.row0;
        ds.dsBmih = b->dibHeader;
        std::memcpy(ds.dsBitfields, b->dibMasks, sizeof ds.dsBitfields);
        // Only a buffer large enough for the whole DIBSECTION gets one. A smaller buffer, or a
        // size query with a null one, is answered with the plain BITMAP.
        if (out && size >= static_cast<int>(sizeof(DIBSECTION))) return give(&ds, sizeof(DIBSECTION));
      } else {
        ds.dsBm.bmWidthBytes = static_cast<LONG>(((static_cast<int64_t>(b->surf.width) * bpp + 15) / 16) * 2);
      }
      return give(&ds.dsBm, sizeof(BITMAP));
    }
    case ObjType::Brush: {
      Brush* b = static_cast<Brush*>(o);
      LOGBRUSH lb{b->style, b->color, static_cast<ULONG_PTR>(b->hatch)};
      return give(&lb, sizeof lb);
    }
    case ObjType::Pen: {
      Pen* p = static_cast<Pen*>(o);
      LOGPEN lp{p->style, POINT{p->width, 0}, p->color};
      return give(&lp, sizeof lp);
    }
    case ObjType::Palette: {
      WORD n = static_cast<WORD>(static_cast<Palette*>(o)->entries.size());
      return give(&n, sizeof n);
    }
    default: return 0;
  }
}

BOOL UnrealizeObject(HGDIOBJ h) { return LookupAny(h) != nullptr; }
BOOL GdiFlush() { return TRUE; }

namespace xtplat {

// Bad arguments are refused before anything changes, and depth 0 keeps the current depth. A false
// result after that means the new surface has no pixels, and the old desktop is already gone by
// then.
bool ConfigureDesktop(int width, int height, int depth) {
  EnsureInit();
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  if (depth != 0 && depth != 8 && depth != 32) return false;
  auto& s = S();
  if (depth) s.depth = depth;
  ResetSystemPalette(s);
  MakeDesktop(s, width, height);
  return s.desktop.row0 != nullptr;
}

int DesktopWidth() { return Desktop().width; }
int DesktopHeight() { return Desktop().height; }
int DesktopDepth() {
  EnsureInit();
  return S().depth;
}

// The row pointer belongs to the current surface, so fetch this again after ConfigureDesktop.
DesktopBits DesktopPixels() {
  Surface& d = Desktop();
  return DesktopBits{d.row0, d.stride, d.width, d.height, d.bpp};
}

COLORREF DesktopPixelColor(uint32_t pixel) { return PixelToRgb(Desktop(), pixel); }

COLORREF DesktopColorAt(int x, int y) {
  Surface& d = Desktop();
  if (x < 0 || y < 0 || x >= d.width || y >= d.height) return CLR_INVALID;
  return PixelToRgb(d, FetchPixel(d, x, y));
}

// Reading the box also clears it, so each damage is reported once; a null out discards it. When
// there is none, *out is left untouched.
bool TakeDesktopDamage(RECT* out) {
  EnsureInit();
  auto& s = S();
  if (!s.damaged) return false;
  if (out) *out = s.damage;
  s.damaged = false;
  return true;
}

uint32_t SystemPaletteSerial() {
  EnsureInit();
  return S().sysPalSerial;
}

}  // namespace xtplat
