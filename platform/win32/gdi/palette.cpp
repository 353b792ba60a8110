// Logical palettes and the system palette of the 8-bit display. Realizing a
// palette into the foreground on a display DC lays its entries into the
// system palette at their own indices (keeping the static colours while the
// system palette use is static), so PALETTEINDEX(i) and pixel i agree.
#include <algorithm>

#include "platform/win32/gdi/gdi_internal.h"

namespace xtgdi {
namespace {

struct PalState {
  UINT use = SYSPAL_STATIC;
  Palette* foreground = nullptr;  // the palette last realized into the system palette
};
PalState& P() {
  static PalState s;
  return s;
}

Palette* PalOf(HPALETTE h) { return static_cast<Palette*>(Lookup(h, ObjType::Palette)); }

bool IsStaticIndex(unsigned i) { return P().use == SYSPAL_STATIC && (i < 10 || i >= 246); }

// Copies entries [start, start + count) of p into the system palette; returns how many changed.
UINT LayIntoSystem(Palette* p, size_t start, size_t count) {
  std::vector<COLORREF>& sys = SystemPaletteColors();
  UINT changed = 0;
  for (size_t i = start; i < start + count && i < p->entries.size() && i < sys.size(); i++) {
    if (IsStaticIndex(static_cast<unsigned>(i))) continue;
    const PALETTEENTRY& e = p->entries[i];
    COLORREF c = RGB(e.peRed, e.peGreen, e.peBlue);
    if (sys[i] != c) {
      sys[i] = c;
      changed++;
    }
  }
  if (changed) BumpSystemPalette();
  return changed;
}

}  // namespace

void PaletteDeleted(Palette* p) {
  if (P().foreground == p) P().foreground = nullptr;
}

}  // namespace xtgdi

using namespace xtgdi;

HPALETTE CreatePalette(const LOGPALETTE* lp) {
  if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) return nullptr;
  EnsureInit();
  Palette* p = new Palette;
  p->type = ObjType::Palette;
  p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  return static_cast<HPALETTE>(NewHandle(p));
}

HPALETTE SelectPalette(HDC h, HPALETTE hp, BOOL forceBackground) {
  Dc* dc = GetDcRec(h);
  Palette* p = PalOf(hp);
  if (!dc || !p) return nullptr;
  Palette* old = dc->a.palette;
  old->selected--;
  dc->a.palette = p;
  p->selected++;
  (void)forceBackground;
  return static_cast<HPALETTE>(old->handle);
}

UINT RealizePalette(HDC h) {
  Dc* dc = GetDcRec(h);
  if (!dc) return GDI_ERROR;
  Palette* p = dc->a.palette;
  // Only DCs on the display reach the system palette, and only at 8 bits.
  if (dc->kind == DcKind::Memory || !PaletteDisplay() || p->stock) return 0;
  P().foreground = p;
  return LayIntoSystem(p, 0, p->entries.size());
}

BOOL AnimatePalette(HPALETTE hp, UINT start, UINT count, const PALETTEENTRY* entries) {
  Palette* p = PalOf(hp);
  if (!p || (count && !entries)) return FALSE;
  if (start >= p->entries.size()) return FALSE;
  size_t n = std::min<size_t>(count, p->entries.size() - start);
  bool any = false;
  for (size_t i = 0; i < n; i++) {
    // Only entries made for animation change.
    if (!(p->entries[start + i].peFlags & PC_RESERVED)) continue;
    p->entries[start + i] = entries[i];
    p->entries[start + i].peFlags |= PC_RESERVED;
    any = true;
  }
  p->serial++;
  // The realized palette shows the change at once, without redrawing.
  if (any && P().foreground == p && PaletteDisplay()) LayIntoSystem(p, start, n);
  return TRUE;
}

UINT SetPaletteEntries(HPALETTE hp, UINT start, UINT count, const PALETTEENTRY* entries) {
  Palette* p = PalOf(hp);
  if (!p || p->stock || (count && !entries) || start >= p->entries.size()) return 0;
  size_t n = std::min<size_t>(count, p->entries.size() - start);
  std::copy(entries, entries + n, p->entries.begin() + start);
  p->serial++;
  return static_cast<UINT>(n);
}

UINT GetPaletteEntries(HPALETTE hp, UINT start, UINT count, PALETTEENTRY* entries) {
  Palette* p = PalOf(hp);
  if (!p) return 0;
  if (!entries) return static_cast<UINT>(p->entries.size());
  if (start >= p->entries.size()) return 0;
  size_t n = std::min<size_t>(count, p->entries.size() - start);
  std::copy(p->entries.begin() + start, p->entries.begin() + start + n, entries);
  return static_cast<UINT>(n);
}

BOOL ResizePalette(HPALETTE hp, UINT count) {
  Palette* p = PalOf(hp);
  if (!p || p->stock || count == 0 || count > 4096) return FALSE;
  p->entries.resize(count, PALETTEENTRY{0, 0, 0, 0});
  p->serial++;
  return TRUE;
}

UINT GetNearestPaletteIndex(HPALETTE hp, COLORREF color) {
  Palette* p = PalOf(hp);
  if (!p) return CLR_INVALID;
  std::vector<COLORREF> t;
  for (const PALETTEENTRY& e : p->entries) t.push_back(RGB(e.peRed, e.peGreen, e.peBlue));
  return static_cast<UINT>(NearestIndex(t, color & 0xFFFFFF));
}

COLORREF GetNearestColor(HDC h, COLORREF color) {
  Dc* dc = GetDcRec(h);
  if (!dc) return CLR_INVALID;
  Surface* s = DcSurface(dc);
  return PixelToRgb(*s, ColorToPixel(dc, *s, color));
}

UINT GetSystemPaletteEntries(HDC h, UINT start, UINT count, PALETTEENTRY* entries) {
  if (!GetDcRec(h) || !PaletteDisplay()) return 0;
  const std::vector<COLORREF>& sys = SystemPaletteColors();
  if (!entries) return static_cast<UINT>(sys.size());
  if (start >= sys.size()) return 0;
  size_t n = std::min<size_t>(count, sys.size() - start);
  for (size_t i = 0; i < n; i++) {
    COLORREF c = sys[start + i];
    entries[i] = PALETTEENTRY{GetRValue(c), GetGValue(c), GetBValue(c), 0};
  }
  return static_cast<UINT>(n);
}

UINT SetSystemPaletteUse(HDC h, UINT use) {
  if (!GetDcRec(h) || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC)) return SYSPAL_ERROR;
  UINT old = P().use;
  P().use = use;
  // Static use gives the system its colours back at both ends of the
  // palette, whatever a palette without them laid there.
  if (use == SYSPAL_STATIC && old != SYSPAL_STATIC && PaletteDisplay()) RestoreStaticColors();
  return old;
}

UINT GetSystemPaletteUse(HDC h) { return GetDcRec(h) ? P().use : SYSPAL_ERROR; }
