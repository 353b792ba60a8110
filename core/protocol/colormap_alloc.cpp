// Colour allocation, storing and querying: read-only cells shared by value,
// the nearest cell of static visuals, temporary look-ups for extensions,
// and the requests AllocColor, AllocNamedColor, StoreColors,
// StoreNamedColor and QueryColors.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/base/modes.h"
#include "core/os/connection.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/extension.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/os/lbx_services.h"
#include "core/protocol/screen.h"
#include "core/wire/xproto.h"


namespace {

// Turns RGB values into pixels, stores colours in read-write cells and reads them back.
// AllocColorCore rounds a colour and then takes the nearest cell of a static class, or calls
// FindOrAllocCell to share a matching read-only cell or claim a free one; what the client gets is
// noted in its pixel lists for later release. ResolveColorWithoutAlloc finds a pixel without
// recording it, and ReleaseResolvedColor has to follow to free a temporary cell it may have
// claimed. The request handlers near the end look up the colormap, call one of these routines and
// send the reply.
bool IsTrueOrDirect(int cls) { return (cls | 1) == DirectColor; }

// Both kChannelRed and kChannelAll select the red array, which holds whole RGB cells in classes
// with a single array.
ColormapEntry* ChannelEntries(ColormapRecord* cmap, int channel) {
  return channel == kChannelGreen ? cmap->green : channel == kChannelBlue ? cmap->blue : cmap->red;
}

// For one channel the size comes from its mask: 0xF800 with offset 11 gives 31 + 1 = 32 cells.
// kChannelAll means the whole table.
int ChannelSizeOf(const ColormapRecord* cmap, int channel) {
  const VisualRecord* v = cmap->pVisual;
  switch (channel) {
    case kChannelRed: return ChannelSize(v->redMask, v->offsetRed);
    case kChannelGreen: return ChannelSize(v->greenMask, v->offsetGreen);
    case kChannelBlue: return ChannelSize(v->blueMask, v->offsetBlue);
    default: return v->ColormapEntries;
  }
}

int ChannelOffset(const ColormapRecord* cmap, int channel) {
  const VisualRecord* v = cmap->pVisual;
  return channel == kChannelRed ? v->offsetRed : channel == kChannelGreen ? v->offsetGreen
                                             : channel == kChannelBlue ? v->offsetBlue : 0;
}

// Returns a pointer so that callers can adjust the count in place. kChannelAll shares freeRed,
// matching how CreateColormapCore sets the counts up.
int32_t* FreeCount(ColormapRecord* cmap, int channel) {
  return channel == kChannelGreen ? &cmap->freeGreen : channel == kChannelBlue ? &cmap->freeBlue : &cmap->freeRed;
}

void Round(ColormapRecord* cmap, uint16_t* r, uint16_t* g, uint16_t* b) {
  if (cmap->pScreen->RoundColorToVisual) cmap->pScreen->RoundColorToVisual(r, g, b, cmap->pVisual);
}

// The screen hook takes a pointer to non-const items, so it gets a copy and the caller's item
// stays as it was.
void StoreOne(ColormapRecord* cmap, const ColorItem& item) {
  ColorItem copy = item;
  if (cmap->pScreen->StoreColors) cmap->pScreen->StoreColors(cmap, 1, &copy);
}

// Works in 64 bits because a channel difference of 65535 squares to 4294836225, which does not fit
// a signed 32-bit integer. The sum of three such squares still fits.
uint64_t Square(int64_t d) { return static_cast<uint64_t>(d * d); }

// A true result makes the calling request return Success at once, without allocating or replying
// itself.
bool LbxCheck(ClientRecord* client, ColormapRecord* cmap, int request) {
  return (gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.colormapAllocCheck &&
         gLbxHooks.colormapAllocCheck(client, cmap, request);
}

}  // namespace

// fShared tells which member of the union is in use. Code that needs a cell's colour should go
// through these accessors, since reading the wrong member would take pointer bits for a colour.
uint16_t CellRed(const ColormapEntry* e) { return e->fShared ? e->co.shco.red->color : e->co.local.red; }
uint16_t CellGreen(const ColormapEntry* e) { return e->fShared ? e->co.shco.green->color : e->co.local.green; }
uint16_t CellBlue(const ColormapEntry* e) { return e->fShared ? e->co.shco.blue->color : e->co.local.blue; }

bool SameRGB(const ColormapEntry* e, const RgbValue* c) {
  return CellRed(e) == c->red && CellGreen(e) == c->green && CellBlue(e) == c->blue;
}
bool SameRed(const ColormapEntry* e, const RgbValue* c) { return CellRed(e) == c->red; }
bool SameGreen(const ColormapEntry* e, const RgbValue* c) { return CellGreen(e) == c->green; }
bool SameBlue(const ColormapEntry* e, const RgbValue* c) { return CellBlue(e) == c->blue; }

// Compares squared distances, over one channel or the sum of three. Looking for 20000 among 0 and
// 30000 gives 400000000 and 100000000, so index 1 wins. A tie keeps the lower index, and a size of
// 0 yields index 0.
uint32_t FindNearestCell(const ColormapEntry* entries, int size, const RgbValue* c, int channel) {
  uint32_t best = 0;
  uint64_t bestDistance = UINT64_MAX;
  for (int i = 0; i < size; ++i) {
    const ColormapEntry* e = &entries[i];
    uint64_t d = 0;
    if (channel == kChannelRed || channel == kChannelAll) d += Square(int64_t{CellRed(e)} - c->red);
    if (channel == kChannelGreen || channel == kChannelAll) d += Square(int64_t{CellGreen(e)} - c->green);
    if (channel == kChannelBlue || channel == kChannelAll) d += Square(int64_t{CellBlue(e)} - c->blue);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

// On entry *pixel is a plain cell index used as a starting hint; on success it holds the pixel
// value, shifted into the channel's position. A negative client asks for a temporary look-up that
// leaves reference counts, free counts and client lists alone.
int FindOrAllocCell(ColormapRecord* cmap, ColormapEntry* entries, int size, const RgbValue* rgb, uint32_t* pixel,
                    int channel, int client, ColorCompare compare) {
  if (size <= 0) return BadAlloc;
  bool creating = cmap->flags & kCmapBeingCreated;
  int offset = ChannelOffset(cmap, channel);
  // The search starts at the hint and wraps around: with 256 cells and a hint of 255 it visits
  // 255, 0, 1 and so on. A hint beyond the table starts at 0.
  int start = *pixel < static_cast<uint32_t>(size) ? static_cast<int>(*pixel) : 0;
  int freeCell = -1;
  int found = -1;
  for (int k = 0; k < size; ++k) {
    int i = (start + k) % size;
    ColormapEntry& e = entries[i];
    // A positive count marks a read-only cell, so read-write and temporary cells are never shared.
    // A cell whose count has reached INT16_MAX is passed over, which keeps the increment below
    // from overflowing.
    if (e.refcnt > 0 && e.refcnt < INT16_MAX && compare(&e, rgb)) {
      found = i;
      break;
    }
    // Just the first free cell is remembered and the scan goes on, because an existing match
    // further along is preferred to using up another cell.
    if (e.refcnt == 0 && freeCell < 0) {
      freeCell = i;
      // During creation the first free cell is taken at once, without looking for a match behind
      // it.
      if (creating) break;
    }
  }
  bool newCell = false;
  if (found >= 0) {
    // A temporary look-up takes no reference to a shared cell, and ReleaseResolvedColor later
    // leaves such a cell alone because its count is not kCellTemporary.
    if (client >= 0) entries[found].refcnt++;
  } else {
    if (freeCell < 0) return BadAlloc;
    found = freeCell;
    newCell = true;
    ColormapEntry& e = entries[found];
    // The cell may have been a shared one in an earlier use. Without this reset the accessors
    // would read the new colour as pointers.
    e.fShared = false;
    e.refcnt = client >= 0 ? 1 : kCellTemporary;
    ColorItem item{};
    // A channel's pixel is its index moved to the channel's offset: index 5 at offset 11 gives
    // 0x2800.
    item.pixel = channel == kChannelAll ? static_cast<uint32_t>(found) : static_cast<uint32_t>(found) << offset;
    switch (channel) {
      case kChannelAll:
        e.co.local.red = rgb->red;
        e.co.local.green = rgb->green;
        e.co.local.blue = rgb->blue;
        item.red = rgb->red;
        item.green = rgb->green;
        item.blue = rgb->blue;
        item.flags = DoRed | DoGreen | DoBlue;
        break;
      case kChannelRed:
        e.co.local.red = rgb->red;
        item.red = rgb->red;
        // The item's pixel has zero bits in the other two channels, which means their cell 0, so
        // those colours come from there. The flags still limit the store to the new channel.
        item.green = CellGreen(&cmap->green[0]);
        item.blue = CellBlue(&cmap->blue[0]);
        item.flags = DoRed;
        break;
      case kChannelGreen:
        e.co.local.green = rgb->green;
        item.red = CellRed(&cmap->red[0]);
        item.green = rgb->green;
        item.blue = CellBlue(&cmap->blue[0]);
        item.flags = DoGreen;
        break;
      default:
        e.co.local.blue = rgb->blue;
        item.red = CellRed(&cmap->red[0]);
        item.green = CellGreen(&cmap->green[0]);
        item.blue = rgb->blue;
        item.flags = DoBlue;
        break;
    }
    // Temporary cells are not taken off the free count, so releasing them does not add to it
    // either.
    if (client >= 0) (*FreeCount(cmap, channel))--;
    StoreOne(cmap, item);
  }
  *pixel = channel == kChannelAll ? static_cast<uint32_t>(found) : static_cast<uint32_t>(found) << offset;
  // Cells claimed while the colormap is being created belong to no client list.
  if (!creating && client != -1 && client >= 0) {
    // When the list cannot grow, the client could never release this reference, so it is taken
    // back: a new cell becomes free again and is counted as such, a shared one loses the reference
    // just added.
    if (!AppendClientPixel(ClientPixelsOf(cmap, channel, client), static_cast<uint32_t>(found))) {
      ColormapEntry& e = entries[found];
      if (newCell) {
        e.refcnt = 0;
        (*FreeCount(cmap, channel))++;
      } else {
        e.refcnt--;
      }
      return BadAlloc;
    }
  }
  return Success;
}

// The colour is rounded in place, and for static classes it is then replaced by the colour of the
// chosen cell, so the caller sees what will really be shown. On entry *pixel is a hint for where a
// dynamic class starts searching.
int AllocColorCore(ColormapRecord* cmap, uint16_t* red, uint16_t* green, uint16_t* blue, uint32_t* pixel,
                   int client) {
  Round(cmap, red, green, blue);
  bool isDefault = cmap->flags & kCmapIsDefault;
  if (gDisplayDescription.displayClass == PseudoColor && !PseudoColorEmulation) {
    bool black = !*red && !*green && !*blue;
    bool white = *red == 0xFFFF && *green == 0xFFFF && *blue == 0xFFFF;
    // On a real PseudoColor display a non-black colour without a hint starts at cell 1, so cell 0
    // is tried last.
    if (!black && *pixel == 0) *pixel = 1;
    // The two option bits work in opposite senses: the default colormap starts white at 255 when
    // bit 1 is set, other colormaps do so unless bit 2 is set. This is a starting point for the
    // search, not a guaranteed pixel.
    if (white && ((isDefault && (gCoreSettings.colorOptions & 1)) || (!isDefault && !(gCoreSettings.colorOptions & 2))))
      *pixel = 255;
  }
  bool creating = cmap->flags & kCmapBeingCreated;
  // Setting the low bit turns a static class into its dynamic counterpart, for example TrueColor
  // (4) into DirectColor (5). The screen can then fill a static map through this same routine
  // while creating it.
  int cls = cmap->cls | (creating ? 1 : 0);
  RgbValue rgb{*red, *green, *blue};
  const VisualRecord* v = cmap->pVisual;
  int entries = v->ColormapEntries;
  switch (cls) {
    case StaticGray:
    case StaticColor: {
      uint32_t p = FindNearestCell(cmap->red, entries, &rgb, kChannelAll);
      *pixel = p;
      *red = CellRed(&cmap->red[p]);
      *green = CellGreen(&cmap->red[p]);
      *blue = CellBlue(&cmap->red[p]);
      // Static cells are never freed: past the cap they are simply not
      // recorded any more.
      ClientPixelList* l = ClientPixelsOf(cmap, kChannelAll, client);
      // Reaching the cap is no error here, but failing to get memory below the cap is. A null
      // list, as for a negative client, skips the recording.
      if (l && l->count < kMaxClientPixels && !AppendClientPixel(l, p)) return BadAlloc;
      break;
    }
    case GrayScale:
    case PseudoColor: {
      int error = FindOrAllocCell(cmap, cmap->red, entries, &rgb, pixel, kChannelAll, client, SameRGB);
      if (error) return error;
      break;
    }
    case TrueColor: {
      // Each channel is matched on its own, so the three indices usually differ. With offsets 11,
      // 5 and 0, the indices 1, 2 and 3 combine to 0x0843.
      uint32_t r = FindNearestCell(cmap->red, ChannelSizeOf(cmap, kChannelRed), &rgb, kChannelRed);
      uint32_t g = FindNearestCell(cmap->green, ChannelSizeOf(cmap, kChannelGreen), &rgb, kChannelGreen);
      uint32_t b = FindNearestCell(cmap->blue, ChannelSizeOf(cmap, kChannelBlue), &rgb, kChannelBlue);
      *pixel = (r << v->offsetRed) | (g << v->offsetGreen) | (b << v->offsetBlue);
      *red = CellRed(&cmap->red[r]);
      *green = CellGreen(&cmap->green[g]);
      *blue = CellBlue(&cmap->blue[b]);
      uint32_t idx[3] = {r, g, b};
      for (int ch = 0; ch < 3; ++ch) {
        ClientPixelList* l = ClientPixelsOf(cmap, ch, client);
        if (l && l->count < kMaxClientPixels && !AppendClientPixel(l, idx[ch])) return BadAlloc;
      }
      break;
    }
    case DirectColor: {
      // The hint is a complete pixel, so it is split into one index per channel before the three
      // searches.
      uint32_t hint = *pixel;
      uint32_t pr = (hint & v->redMask) >> v->offsetRed;
      uint32_t pg = (hint & v->greenMask) >> v->offsetGreen;
      uint32_t pb = (hint & v->blueMask) >> v->offsetBlue;
      // Nothing has been allocated yet if this first channel fails, so there is nothing to undo.
      if (FindOrAllocCell(cmap, cmap->red, ChannelSizeOf(cmap, kChannelRed), &rgb, &pr, kChannelRed, client, SameRed))
        return BadAlloc;
      if (FindOrAllocCell(cmap, cmap->green, ChannelSizeOf(cmap, kChannelGreen), &rgb, &pg, kChannelGreen, client,
                          SameGreen)) {
        // The red cell is already counted and recorded for the client, so it has to be given back.
        // pr holds a shifted pixel by now, which is the form passed on here.
        uint32_t p = pr;
        FreeChannelPixels(cmap, client, kChannelRed, 1, &p, 0);
        return BadAlloc;
      }
      if (FindOrAllocCell(cmap, cmap->blue, ChannelSizeOf(cmap, kChannelBlue), &rgb, &pb, kChannelBlue, client,
                          SameBlue)) {
        // Undoes the two earlier channels in reverse order, so a failed request leaves no partly
        // allocated colour behind.
        uint32_t p = pg;
        FreeChannelPixels(cmap, client, kChannelGreen, 1, &p, 0);
        p = pr;
        FreeChannelPixels(cmap, client, kChannelRed, 1, &p, 0);
        return BadAlloc;
      }
      *pixel = pr | pg | pb;
      break;
    }
  }
  ClientPixelList* l = ClientPixelsOf(cmap, kChannelRed, client);
  // A red count of 1 means the client has just recorded its first cell here, which is when its
  // clean-up record may be needed. With a count of 2 or more that step has been done. The
  // colormap's owner is excepted, as its lists go with the colormap.
  if (!creating && client > 0 && l && l->count == 1 && ClientIndexOf(cmap->mid) != client) {
    if (RecordClientColormapCells(cmap, client) != Success) {
      uint32_t p = *pixel;
      // Without the clean-up record the cell would stay allocated after the client has gone, so
      // the allocation is undone.
      FreeColorsCore(cmap, client, 1, &p, 0);
      return BadAlloc;
    }
  }
  return Success;
}

// Finds a pixel for a colour without charging it to a client. A dynamic class may claim a
// temporary cell for it, which stays taken until ReleaseResolvedColor is called with the resulting
// pixel.
void ResolveColorWithoutAlloc(ColormapRecord* cmap, ColorItem* item) {
  Round(cmap, &item->red, &item->green, &item->blue);
  RgbValue rgb{item->red, item->green, item->blue};
  const VisualRecord* v = cmap->pVisual;
  switch (cmap->cls) {
    case GrayScale:
    case PseudoColor: {
      uint32_t p = 0;
      // When neither a match nor a free cell is left, the nearest colour is used, so this routine
      // always yields a pixel.
      if (FindOrAllocCell(cmap, cmap->red, v->ColormapEntries, &rgb, &p, kChannelAll, -1, SameRGB) != Success)
        p = FindNearestCell(cmap->red, v->ColormapEntries, &rgb, kChannelAll);
      item->pixel = p;
      break;
    }
    case StaticGray:
    case StaticColor:
      item->pixel = FindNearestCell(cmap->red, v->ColormapEntries, &rgb, kChannelAll);
      break;
    case TrueColor:
      item->pixel = (FindNearestCell(cmap->red, ChannelSizeOf(cmap, kChannelRed), &rgb, kChannelRed) << v->offsetRed) |
                    (FindNearestCell(cmap->green, ChannelSizeOf(cmap, kChannelGreen), &rgb, kChannelGreen)
                     << v->offsetGreen) |
                    (FindNearestCell(cmap->blue, ChannelSizeOf(cmap, kChannelBlue), &rgb, kChannelBlue)
                     << v->offsetBlue);
      break;
    case DirectColor: {
      uint32_t out = 0;
      for (int ch = 0; ch < 3; ++ch) {
        uint32_t mask = ch == 0 ? v->redMask : ch == 1 ? v->greenMask : v->blueMask;
        int off = ChannelOffset(cmap, ch);
        // The incoming pixel serves as the hint in this class, so the caller should set it before
        // the call.
        uint32_t p = (item->pixel & mask) >> off;
        ColorCompare cmp = ch == 0 ? SameRed : ch == 1 ? SameGreen : SameBlue;
        // On success p has already been shifted to the channel's position; the fallback returns a
        // bare index and is shifted there instead.
        if (FindOrAllocCell(cmap, ChannelEntries(cmap, ch), ChannelSizeOf(cmap, ch), &rgb, &p, ch, -1, cmp) != Success)
          p = FindNearestCell(ChannelEntries(cmap, ch), ChannelSizeOf(cmap, ch), &rgb, ch) << off;
        out |= p;
      }
      item->pixel = out;
      break;
    }
  }
}

void ReleaseResolvedColor(ColormapRecord* cmap, uint32_t pixel) {
  const VisualRecord* v = cmap->pVisual;
  if (cmap->cls == GrayScale || cmap->cls == PseudoColor) {
    // Touches temporary cells alone, so it can be called for a pixel that turned out to be shared
    // or read-write. Calling it twice does no harm unless the cell has been claimed as temporary
    // again in between.
    if (pixel < v->ColormapEntries && cmap->red[pixel].refcnt == kCellTemporary) cmap->red[pixel].refcnt = 0;
  } else if (cmap->cls == DirectColor) {
    for (int ch = 0; ch < 3; ++ch) {
      uint32_t mask = ch == 0 ? v->redMask : ch == 1 ? v->greenMask : v->blueMask;
      uint32_t i = (pixel & mask) >> ChannelOffset(cmap, ch);
      ColormapEntry* e = ChannelEntries(cmap, ch);
      if (i < static_cast<uint32_t>(ChannelSizeOf(cmap, ch)) && e[i].refcnt == kCellTemporary) e[i].refcnt = 0;
    }
  }
}

// Handles each item separately: a bad one sets the error and ServerErrorValue and is skipped,
// while the good ones are still stored. With several bad items the last one determines the result.
int StoreColorsCore(ColormapRecord* cmap, int count, ColorItem* items) {
  bool creating = cmap->flags & kCmapBeingCreated;
  if (!IsDynamicClass(cmap->cls) && !creating) return BadAccess;
  if (count <= 0) return Success;
  auto* kept = XallocArray<ColorItem>(static_cast<size_t>(count));
  if (!kept) return BadAlloc;
  int nkept = 0;
  int error = Success;
  const VisualRecord* v = cmap->pVisual;
  if (IsTrueOrDirect(cmap->cls)) {
    uint32_t all = v->redMask | v->greenMask | v->blueMask;
    for (int k = 0; k < count; ++k) {
      ColorItem it = items[k];
      Round(cmap, &it.red, &it.green, &it.blue);
      // Bits outside the three masks make the pixel invalid. With masks 0xF800, 0x07E0 and 0x001F,
      // pixel 0x10000 is refused.
      if (it.pixel & ~all) {
        ServerErrorValue = it.pixel;
        error = BadValue;
        continue;
      }
      ColormapEntry* cells[3];
      int bad = Success;
      // All three cells are checked before one of them is written, so a refused item leaves its
      // colours unchanged. The cells array is complete only when the loop ends without an error.
      for (int ch = 0; ch < 3 && !bad; ++ch) {
        uint32_t mask = ch == 0 ? v->redMask : ch == 1 ? v->greenMask : v->blueMask;
        uint32_t i = (it.pixel & mask) >> ChannelOffset(cmap, ch);
        // The channel size and the table length are separate limits, and an index has to pass both
        // before it is used.
        if (i >= static_cast<uint32_t>(ChannelSizeOf(cmap, ch)) || i >= v->ColormapEntries) {
          bad = BadValue;
        } else if (ChannelEntries(cmap, ch)[i].refcnt != kCellReadWrite) {
          bad = BadAccess;
        } else {
          cells[ch] = &ChannelEntries(cmap, ch)[i];
        }
      }
      if (bad) {
        ServerErrorValue = it.pixel;
        error = bad;
        continue;
      }
      // A channel without its flag is filled in from the cell, so the device receives the complete
      // current colour of the pixel.
      if (it.flags & DoRed) cells[0]->co.local.red = it.red; else it.red = CellRed(cells[0]);
      if (it.flags & DoGreen) cells[1]->co.local.green = it.green; else it.green = CellGreen(cells[1]);
      if (it.flags & DoBlue) cells[2]->co.local.blue = it.blue; else it.blue = CellBlue(cells[2]);
      kept[nkept++] = it;
    }
  } else {
    for (int k = 0; k < count; ++k) {
      ColorItem it = items[k];
      if (it.pixel >= v->ColormapEntries) {
        ServerErrorValue = it.pixel;
        error = BadValue;
        continue;
      }
      ColormapEntry& e = cmap->red[it.pixel];
      // Free, read-only and temporary cells are all refused, because a store is allowed in
      // read-write cells alone.
      if (e.refcnt != kCellReadWrite) {
        ServerErrorValue = it.pixel;
        error = BadAccess;
        continue;
      }
      Round(cmap, &it.red, &it.green, &it.blue);
      if (e.fShared) {
        // Remembers which shared colours were written, so the scan below can find the other cells
        // that point at them.
        SharedColor* changed[3] = {nullptr, nullptr, nullptr};
        if (it.flags & DoRed) e.co.shco.red->color = it.red, changed[0] = e.co.shco.red; else it.red = CellRed(&e);
        if (it.flags & DoGreen) e.co.shco.green->color = it.green, changed[1] = e.co.shco.green; else it.green = CellGreen(&e);
        if (it.flags & DoBlue) e.co.shco.blue->color = it.blue, changed[2] = e.co.shco.blue; else it.blue = CellBlue(&e);
        bool spread = false;
        // The scan over the table is worth its cost only if another cell points at a changed
        // colour, which a refcnt above 1 shows.
        for (SharedColor* sc : changed) spread |= sc && sc->refcnt > 1;
        if (spread) {
          // The other cells that share a changed colour show it at once.
          for (int i = 0; i < v->ColormapEntries; ++i) {
            if (static_cast<uint32_t>(i) == it.pixel) continue;
            ColormapEntry& o = cmap->red[i];
            if (!o.fShared) continue;
            uint8_t flags = 0;
            if (changed[0] && o.co.shco.red == changed[0]) flags |= DoRed;
            if (changed[1] && o.co.shco.green == changed[1]) flags |= DoGreen;
            if (changed[2] && o.co.shco.blue == changed[2]) flags |= DoBlue;
            // Suppose three cells share one red and a store changes it through one of them. The
            // other two are each sent with just DoRed set, and their colours are read after the
            // change, so they carry the new red.
            if (flags) StoreOne(cmap, ColorItem{static_cast<uint32_t>(i), CellRed(&o), CellGreen(&o), CellBlue(&o), flags});
          }
        }
      } else {
        if (it.flags & DoRed) e.co.local.red = it.red; else it.red = e.co.local.red;
        if (it.flags & DoGreen) e.co.local.green = it.green; else it.green = e.co.local.green;
        if (it.flags & DoBlue) e.co.local.blue = it.blue; else it.blue = e.co.local.blue;
      }
      kept[nkept++] = it;
    }
  }
  // The accepted items go to the device in one call, after the cells have been updated. When none
  // was accepted the device is not called.
  if (nkept && cmap->pScreen->StoreColors) cmap->pScreen->StoreColors(cmap, nkept, kept);
  XallocFree(kept);
  return error;
}

// Fills one result per pixel and carries on after a bad one, so the outputs stay aligned with the
// inputs. ServerErrorValue ends up holding the last bad pixel.
int QueryColorsCore(ColormapRecord* cmap, int count, const uint32_t* pixels, RgbValue* out) {
  int error = Success;
  const VisualRecord* v = cmap->pVisual;
  for (int k = 0; k < count; ++k) {
    uint32_t p = pixels[k];
    // Written before the checks, so a bad pixel yields black instead of uninitialised memory.
    out[k] = RgbValue{0, 0, 0};
    if (IsTrueOrDirect(cmap->cls)) {
      uint32_t all = v->redMask | v->greenMask | v->blueMask;
      uint32_t r = (p & v->redMask) >> v->offsetRed, g = (p & v->greenMask) >> v->offsetGreen,
               b = (p & v->blueMask) >> v->offsetBlue;
      if ((p & ~all) || r >= static_cast<uint32_t>(ChannelSizeOf(cmap, 0)) ||
          g >= static_cast<uint32_t>(ChannelSizeOf(cmap, 1)) || b >= static_cast<uint32_t>(ChannelSizeOf(cmap, 2)) ||
          r >= v->ColormapEntries || g >= v->ColormapEntries || b >= v->ColormapEntries) {
        ServerErrorValue = p;
        error = BadValue;
        continue;
      }
      out[k] = RgbValue{CellRed(&cmap->red[r]), CellGreen(&cmap->green[g]), CellBlue(&cmap->blue[b])};
    } else {
      if (p >= v->ColormapEntries) {
        ServerErrorValue = p;
        error = BadValue;
        continue;
      }
      const ColormapEntry& e = cmap->red[p];
      out[k] = RgbValue{CellRed(&e), CellGreen(&e), CellBlue(&e)};
    }
  }
  return error;
}

namespace {

// Records the refused ID on the client so that the callers can simply return BadColor.
ColormapRecord* LookupColormap(ClientRecord* client, uint32_t id, uint32_t access) {
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, access));
  if (!cmap) client->errorValue = id;
  return cmap;
}

int AllocColor(ClientRecord* client) {
  xt::wire::AllocColor r(client);
  if (!r.sizeMatches()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityWriteAccess);
  if (!cmap) return BadColor;
  if (LbxCheck(client, cmap, Opcode(r.kOpcode))) return Success;
  uint16_t red = r.red(), green = r.green(), blue = r.blue();
  // The request carries no preferred pixel, so 0 is passed to mean that there is no hint.
  uint32_t pixel = 0;
  int error = AllocColorCore(cmap, &red, &green, &blue, &pixel, client->index);
  if (client->noClientException) return client->noClientException;
  if (error) return error;
  xt::wire::AllocColorReply rep(client);
  rep.red(red);
  rep.green(green);
  rep.blue(blue);
  rep.pixel(pixel);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int AllocNamedColor(ClientRecord* client) {
  xt::wire::AllocNamedColor r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint64_t n = r.nameLen();
  // The length counts 4-byte units: 12 fixed bytes plus the name, rounded up. A name of 3 bytes
  // gives (3 + 15) / 4 = 4 units, or 16 bytes.
  if (uint64_t{client->reqLen} != (n + 15) / 4) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityWriteAccess);
  if (!cmap) return BadColor;
  if (LbxCheck(client, cmap, Opcode(r.kOpcode))) return Success;
  uint16_t er, eg, eb;
  const char* name = reinterpret_cast<const char*>(r.name().data());
  if (!name || !LookupColorName(cmap->pScreen, name, static_cast<int>(n), &er, &eg, &eb)) return BadName;
  // AllocColorCore changes its colour arguments, so the exact database values are kept apart; the
  // reply reports both sets.
  uint16_t red = er, green = eg, blue = eb;
  uint32_t pixel = 0;
  int error = AllocColorCore(cmap, &red, &green, &blue, &pixel, client->index);
  if (client->noClientException) return client->noClientException;
  if (error) return error;
  xt::wire::AllocNamedColorReply rep(client);
  rep.pixel(pixel);
  rep.exactRed(er);
  rep.exactGreen(eg);
  rep.exactBlue(eb);
  rep.visualRed(red);
  rep.visualGreen(green);
  rep.visualBlue(blue);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int StoreColors(ClientRecord* client) {
  xt::wire::StoreColors r(client);
  if (!r.sizeAtLeast()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityWriteAccess);
  if (!cmap) return BadColor;
  auto list = r.items();
  // Checked before memory is allocated, so a list with a partial last item is refused as a whole
  // and no colour is stored.
  if (r.rest().size()) return BadLength;  // not a whole number of items
  int count = static_cast<int>(list.size());
  if (!count) return client->noClientException;
  auto* items = XallocArray<ColorItem>(static_cast<size_t>(count));
  if (!items) return BadAlloc;
  // The wire items are unpacked into the record form StoreColorsCore expects, which reads each one
  // through the request's own accessors.
  for (int i = 0; i < count; ++i) {
    auto item = list[static_cast<uint64_t>(i)];
    items[i] = ColorItem{item.pixel(), item.red(), item.green(), item.blue(), item.flags()};
  }
  int error = StoreColorsCore(cmap, count, items);
  XallocFree(items);
  client->errorValue = ServerErrorValue;
  if (client->noClientException) return client->noClientException;
  return error;
}

int StoreNamedColor(ClientRecord* client) {
  xt::wire::StoreNamedColor r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint64_t n = r.nameLen();
  // The fixed part is 16 bytes in this request, so a 5-byte name gives (5 + 19) / 4 = 6 units, or
  // 24 bytes.
  if (uint64_t{client->reqLen} != (n + 19) / 4) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityWriteAccess);
  if (!cmap) return BadColor;
  uint16_t red, green, blue;
  const char* name = reinterpret_cast<const char*>(r.name().data());
  if (!name || !LookupColorName(cmap->pScreen, name, static_cast<int>(n), &red, &green, &blue)) return BadName;
  // The flags come from the client, so a named colour can also be stored in selected channels,
  // leaving the others as they are.
  ColorItem item{r.pixel(), red, green, blue, r.flags()};
  int error = StoreColorsCore(cmap, 1, &item);
  if (client->noClientException) return client->noClientException;
  return error;
}

int QueryColors(ClientRecord* client) {
  xt::wire::QueryColors r(client);
  if (!r.sizeAtLeast()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityReadAccess);
  if (!cmap) return BadColor;
  auto list = r.pixels();
  int count = static_cast<int>(list.size());
  // At least one element is requested even for an empty list, so a null result always means that
  // memory ran out.
  auto* pixels = XallocArray<uint32_t>(static_cast<size_t>(count > 0 ? count : 1));
  auto* rgb = XallocArray<RgbValue>(static_cast<size_t>(count > 0 ? count : 1));
  if (!pixels || !rgb) {
    XallocFree(pixels);
    XallocFree(rgb);
    return BadAlloc;
  }
  for (int i = 0; i < count; ++i) pixels[i] = list[static_cast<uint64_t>(i)];
  int error = QueryColorsCore(cmap, count, pixels, rgb);
  XallocFree(pixels);
  // One bad pixel turns the whole request into an error; the colours already looked up are dropped
  // and no reply is sent.
  if (error) {
    client->errorValue = ServerErrorValue;
    XallocFree(rgb);
    return client->noClientException ? client->noClientException : error;
  }
  // The colors are laid out before the reply goes: a reply that promises
  // them is never sent without them.
  uint8_t* out = nullptr;
  if (count) {
    // Zeroed so that bytes of a colour item that are not set below go out as 0 instead of old heap
    // contents.
    out = static_cast<uint8_t*>(XallocZeroed(static_cast<size_t>(count), xt::wire::RGBOut::kBytes));
    if (!out) {
      XallocFree(rgb);
      return BadAlloc;
    }
    for (int i = 0; i < count; ++i) {
      xt::wire::RGBOut item(out + xt::wire::RGBOut::kBytes * static_cast<size_t>(i));
      item.red(rgb[i].red);
      item.green(rgb[i].green);
      item.blue(rgb[i].blue);
    }
  }
  XallocFree(rgb);
  // The reply length counts 4-byte units and each colour takes 8 bytes. Three colours give a
  // length of 6 and 24 bytes of data.
  xt::wire::QueryColorsReply rep(client, 2 * static_cast<uint32_t>(count));
  rep.colorsLen(static_cast<uint16_t>(count));
  WriteReplyToClient(client, rep.size(), rep.data());
  if (count) {
    // The byte count must match the length announced in the reply header, or the client would lose
    // its place in the stream.
    if (client->swapped)
      WriteSwappedColorItems(client, 8 * count, out);
    else
      WriteToClient(client, 8 * count, out);
    XallocFree(out);
  }
  return client->noClientException;
}

}  // namespace

// Called from RegisterColormapRequests, which combines the separate colormap request tables.
void RegisterColormapAllocRequests() {
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::AllocColor::kOpcode), AllocColor, nullptr},
      {Opcode(xt::wire::AllocNamedColor::kOpcode), AllocNamedColor, nullptr},
      {Opcode(xt::wire::StoreColors::kOpcode), StoreColors, nullptr},
      {Opcode(xt::wire::StoreNamedColor::kOpcode), StoreNamedColor, nullptr},
      {Opcode(xt::wire::QueryColors::kOpcode), QueryColors, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(sizeof kTable / sizeof kTable[0]));
}
