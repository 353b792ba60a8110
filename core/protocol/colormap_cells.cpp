// Read-write colour cells and plane groups, the shared colours of plane
// allocations, freeing, and the requests AllocColorCells, AllocColorPlanes
// and FreeColors.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/os/connection.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/colormap_device_hooks.h"
#include "core/protocol/extension.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/os/lbx_services.h"
#include "core/wire/xproto.h"

// Hands out and takes back colormap cells in groups: a base pixel together with each pixel made by
// adding a subset of the plane mask bits. A free group is found and marked in the cell array
// first, then listed under the client, and only then is the free count lowered, so an earlier
// failure can be undone by clearing refcnt. Freeing goes the other way and uses the client's pixel
// list as proof of what it holds. The request handlers check arguments and send replies, while the
// Core functions choose between one shared index and three separate channels by visual class.
ColormapDeviceHooks gColormapDevice;

namespace {

// TrueColor is 4 and DirectColor is 5 in the X protocol, so setting the low bit maps just these
// two classes to DirectColor.
bool IsTrueOrDirect(int cls) { return (cls | 1) == DirectColor; }

// A view of one index space of a colormap. The pointers lead into the colormap record itself, so
// writes through entries or freeCount change the map, and the view must not outlive it.
struct Channel {
  ColormapEntry* entries;
  int size;     // cells of the array
  int planes;   // bits a pixel has for it
  uint32_t mask;
  // Shift that turns masked pixel bits into an array index: with mask 0xFF00 and offset 8, pixel
  // 0x1234 gives cell 0x12.
  int offset;
  int32_t* freeCount;
};

Channel ChannelOf(ColormapRecord* cmap, int channel) {
  const VisualRecord* v = cmap->pVisual;
  switch (channel) {
    case kChannelRed:
      return {cmap->red, ChannelSize(v->redMask, v->offsetRed), __builtin_popcount(v->redMask), v->redMask,
              v->offsetRed, &cmap->freeRed};
    case kChannelGreen:
      return {cmap->green, ChannelSize(v->greenMask, v->offsetGreen), __builtin_popcount(v->greenMask), v->greenMask,
              v->offsetGreen, &cmap->freeGreen};
    case kChannelBlue:
      return {cmap->blue, ChannelSize(v->blueMask, v->offsetBlue), __builtin_popcount(v->blueMask), v->blueMask,
              v->offsetBlue, &cmap->freeBlue};
    default:
      // For classes without separate channels the whole pixel is the index, and the red array and
      // its free count stand for the entire map.
      return {cmap->red, v->ColormapEntries, v->nplanes, 0xFFFFFFFFu, 0, &cmap->freeRed};
  }
}

// The next subset of mask after sub (0 .. mask), or 0 when done.
uint32_t NextSubset(uint32_t sub, uint32_t mask) { return (sub - mask) & mask; }

// Tells whether each cell of base plus a subset of mask exists and is unused. It marks nothing, so
// the caller can test many bases before taking any.
bool GroupFree(const ColormapEntry* e, int size, int64_t base, uint32_t mask) {
  uint32_t sub = 0;
  do {
    int64_t i = base + sub;
    // The range test must come before the read, since a group can reach past the array. The 64-bit
    // sum keeps it from wrapping.
    if (i >= size || e[i].refcnt != 0) return false;
    sub = NextSubset(sub, mask);
  } while (sub);
  return true;
}

// Takes the groups of the bases: the bases first, then the other cells of
// each group.
void TakeGroups(ColormapEntry* e, const uint32_t* bases, int c, uint32_t mask, uint32_t* list) {
  // The list must have room for c << popcount(mask) cells. With bases 0 and 4 and mask 3 it
  // becomes 0, 4, 1, 2, 3, 5, 6, 7, so callers can read the base pixels from the first c places.
  int k = c;
  for (int i = 0; i < c; ++i) {
    list[i] = bases[i];
    uint32_t sub = 0;
    do {
      uint32_t cell = bases[i] + sub;
      e[cell].refcnt = kCellReadWrite;
      e[cell].fShared = false;
      if (sub) list[k++] = cell;
      sub = NextSubset(sub, mask);
    } while (sub);
  }
}

// Looks for c free groups for one given mask and takes them only if all c are found, so a failed
// try leaves the cells as they were. Deferring the marking is sound because different bases that
// have no mask bits cannot share a cell.
bool SearchMask(ColormapEntry* e, int size, int c, uint32_t mask, int64_t step, uint32_t* list) {
  auto* bases = XallocArray<uint32_t>(static_cast<size_t>(c));
  if (!bases) return false;
  int found = 0;
  // The highest cell of a group is base + mask, so this bound keeps it inside the array: 256 cells
  // and mask 3 allow bases up to 252.
  for (int64_t base = 0; base < size - static_cast<int64_t>(mask) && found < c;) {
    if (!(base & mask) && GroupFree(e, size, base, mask)) bases[found++] = static_cast<uint32_t>(base);
    int64_t next = base + 1;
    // With a contiguous mask, reaching a mask bit means the following bases overlap it too, so
    // they are jumped over: for mask 6, base 1 is followed by 2 + 6 = 8. Only whether step is
    // nonzero matters. Zero means the mask may have gaps, and each base is then tested singly.
    if (step && (next & mask)) next += mask;
    base = next;
  }
  bool ok = found == c;
  if (ok) TakeGroups(e, bases, c, mask, list);
  XallocFree(bases);
  return ok;
}

bool LbxReporting(ColormapRecord* cmap) {
  return (gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.colormapIsGrabbed && gLbxHooks.colormapIsGrabbed(cmap);
}

}  // namespace

// Drops one reference to a cell and leaves the clients' pixel lists alone; FreeChannelPixels
// updates those itself. An index outside the array is ignored.
void FreeColormapCell(ColormapRecord* cmap, uint32_t index, int channel) {
  Channel ch = ChannelOf(cmap, channel);
  if (index >= static_cast<uint32_t>(ch.size)) return;
  ColormapEntry& e = ch.entries[index];
  // Other references remain, so the colour and the free count must stay as they are.
  if (e.refcnt >= 2) {
    e.refcnt--;
    return;
  }
  // fShared tells which form of co is valid. A cell of a plane allocation holds one reference on
  // each of its three shared colours, and the last cell to let go frees the colour. The flag is
  // cleared and the local colour zeroed so that the old pointers are not followed again.
  if (e.fShared) {
    for (SharedColor* sc : {e.co.shco.red, e.co.shco.green, e.co.shco.blue})
      if (sc && --sc->refcnt == 0) XallocFree(sc);
    e.fShared = false;
    e.co.local.red = e.co.local.green = e.co.local.blue = 0;
  }
  // Counted only when the cell was in use, so freeing an already free cell does not raise the free
  // count.
  if (e.refcnt != 0) (*ch.freeCount)++;
  e.refcnt = 0;
}

// Finds and marks c groups of 2^p cells, writing c << p indices to list. The mask it reports is in
// index bits, not yet shifted to the channel's place in a pixel. The free count is left for the
// caller to lower once nothing else can fail.
bool FindFreeCellGroups(ColormapRecord* cmap, int channel, int c, int p, bool contiguous, uint32_t* list,
                        uint32_t* maskOut) {
  Channel ch = ChannelOf(cmap, channel);
  *maskOut = 0;
  if (c <= 0) return false;
  // Without planes any free cells will do. They are gathered first and marked after the count is
  // known to suffice, so a shortage changes nothing.
  if (p == 0) {
    int k = 0;
    for (int i = 0; i < ch.size && k < c; ++i)
      if (ch.entries[i].refcnt == 0) list[k++] = static_cast<uint32_t>(i);
    if (k < c) return false;
    for (int i = 0; i < c; ++i) {
      ch.entries[list[i]].refcnt = kCellReadWrite;
      ch.entries[list[i]].fShared = false;
    }
    return true;
  }
  int planes = ch.planes;
  if (p > planes || p >= 31) return false;
  int64_t limit = int64_t{1} << planes;
  // Slides a run of p adjacent bits upward, with step as its lowest bit. For p = 2 and 8 planes
  // the masks are 3, 6, 12 and so on up to 192.
  for (int64_t mask = (int64_t{1} << p) - 1, step = 1; mask < limit; mask <<= 1, step <<= 1) {
    if (SearchMask(ch.entries, ch.size, c, static_cast<uint32_t>(mask), step, list)) {
      *maskOut = static_cast<uint32_t>(mask);
      return true;
    }
  }
  // Masks with gaps are tried only if the client allows them and they can exist: a single bit, or
  // a mask using all planes, has no form with a gap.
  if (contiguous || p == 1 || planes < 3 || p >= planes) return false;
  // Smallest mask of p bits with a gap: p = 2 gives (3 << 1) - 1 = 5, binary 101.
  int64_t lo = (int64_t{3} << (p - 1)) - 1;
  // Largest mask of p bits with a gap: p = 2 and 8 planes give 128 + 32 = 160, binary 10100000.
  int64_t hi = (((int64_t{1} << (p - 1)) - 1) << (planes - p + 1)) + (planes - p - 1 >= 0 ? int64_t{1} << (planes - p - 1) : 0);
  for (int64_t mask = lo; mask <= hi && mask < limit; ++mask) {
    // The range also holds numbers with other bit counts, which would make groups of the wrong
    // size and overrun list.
    if (__builtin_popcountll(static_cast<unsigned long long>(mask)) != p) continue;
    if (SearchMask(ch.entries, ch.size, c, static_cast<uint32_t>(mask), 0, list)) {
      *maskOut = static_cast<uint32_t>(mask);
      return true;
    }
  }
  return false;
}

// Allocates c << p cells from the single index space. On success pixels receives the c bases, mask
// the plane bits, and first the length the client's list had before.
int AllocPseudoCells(int client, ColormapRecord* cmap, int c, int p, bool contiguous, uint32_t* pixels,
                     uint32_t* mask, int* first) {
  if (p < 0 || p >= 32 || c <= 0) return BadAlloc;
  int64_t n = int64_t{c} << p;
  // A cheap refusal before any search. Enough free cells do not guarantee success, because they
  // must also form groups.
  if (n > cmap->freeRed || n < c) return BadAlloc;
  ClientPixelList* l = ClientPixelsOf(cmap, kChannelAll, client);
  if (!l || l->count + n > kMaxClientPixels) return BadAlloc;
  auto* cells = XallocArray<uint32_t>(static_cast<size_t>(n));
  if (!cells) return BadAlloc;
  if (!FindFreeCellGroups(cmap, kChannelAll, c, p, contiguous, cells, mask)) {
    XallocFree(cells);
    return BadAlloc;
  }
  int32_t before = l->count;
  for (int64_t i = 0; i < n; ++i) {
    if (!AppendClientPixel(l, cells[i])) {
      // Cutting the list back to its old length drops the entries just added. Clearing refcnt is
      // enough for the cells, as freeRed has not been lowered yet.
      l->count = before;
      for (int64_t k = 0; k < n; ++k) cmap->red[cells[k]].refcnt = 0;
      XallocFree(cells);
      return BadAlloc;
    }
  }
  *first = before;
  for (int i = 0; i < c; ++i) pixels[i] = cells[i];
  for (int64_t i = 0; i < n; ++i)
    if (cells[i] != 0 && cells[i] != 255 && gColormapDevice.markReadWriteCell)
      gColormapDevice.markReadWriteCell(cmap, cells[i]);
  cmap->freeRed -= static_cast<int32_t>(n);
  XallocFree(cells);
  return Success;
}

// Allocates in red, green and blue independently, each with its own plane count and mask. The
// loops pass 0, 1 and 2 as channel numbers, so the red, green and blue constants must keep those
// values.
int AllocDirectCells(int client, ColormapRecord* cmap, int c, int r, int g, int b, bool contiguous, uint32_t* pixels,
                     uint32_t* redMask, uint32_t* greenMask, uint32_t* blueMask) {
  if (c <= 0 || r < 0 || g < 0 || b < 0 || r >= 32 || g >= 32 || b >= 32) return BadAlloc;
  int planes[3] = {r, g, b};
  int64_t n[3];
  for (int ch = 0; ch < 3; ++ch) {
    n[ch] = int64_t{c} << planes[ch];
    // All three channels are checked before the first one is searched, so a plain shortage is
    // refused with no cell marked.
    if (n[ch] > *ChannelOf(cmap, ch).freeCount || n[ch] < c) return BadAlloc;
  }
  for (int i = 0; i < c; ++i) pixels[i] = 0;
  uint32_t* cells[3] = {nullptr, nullptr, nullptr};
  uint32_t masks[3] = {0, 0, 0};
  bool ok = true;
  for (int ch = 0; ch < 3; ++ch) {
    cells[ch] = XallocArray<uint32_t>(static_cast<size_t>(n[ch]));
    if (!cells[ch] || !FindFreeCellGroups(cmap, ch, c, planes[ch], contiguous, cells[ch], &masks[ch])) {
      XallocFree(cells[ch]);
      // A null entry tells the cleanup below that this channel has no marked cells to release.
      cells[ch] = nullptr;
      ok = false;
      break;
    }
  }
  ClientPixelList* lists[3] = {ClientPixelsOf(cmap, 0, client), ClientPixelsOf(cmap, 1, client),
                               ClientPixelsOf(cmap, 2, client)};
  for (int ch = 0; ok && ch < 3; ++ch)
    if (!lists[ch] || lists[ch]->count + n[ch] > kMaxClientPixels) ok = false;
  int32_t before[3] = {0, 0, 0};
  for (int ch = 0; ok && ch < 3; ++ch) {
    before[ch] = lists[ch]->count;
    for (int64_t i = 0; ok && i < n[ch]; ++i) ok = AppendClientPixel(lists[ch], cells[ch][i]);
  }
  if (!ok) {
    for (int ch = 0; ch < 3; ++ch) {
      if (!cells[ch]) continue;
      Channel cc = ChannelOf(cmap, ch);
      for (int64_t i = 0; i < n[ch]; ++i) cc.entries[cells[ch][i]].refcnt = 0;
      if (lists[ch] && lists[ch]->count > before[ch]) lists[ch]->count = before[ch];
      XallocFree(cells[ch]);
    }
    return BadAlloc;
  }
  const VisualRecord* v = cmap->pVisual;
  *redMask = masks[0] << v->offsetRed;
  *greenMask = masks[1] << v->offsetGreen;
  *blueMask = masks[2] << v->offsetBlue;
  // Pixel i joins the i-th base of each channel: cells 3, 5 and 7 at offsets 16, 8 and 0 give
  // 0x030507.
  for (int i = 0; i < c; ++i)
    pixels[i] = (cells[0][i] << v->offsetRed) | (cells[1][i] << v->offsetGreen) | (cells[2][i] << v->offsetBlue);
  for (int ch = 0; ch < 3; ++ch) {
    *ChannelOf(cmap, ch).freeCount -= static_cast<int32_t>(n[ch]);
    XallocFree(cells[ch]);
  }
  return Success;
}

// Makes cells of a plane allocation share colour components, so that those with the same red bits
// have one red value, and likewise for green and blue. The cells must already be taken and not yet
// shared. On failure no cell has been changed.
bool MakeSharedColors(ColormapRecord* cmap, const uint32_t* bases, int c, int r, int g, int b, uint32_t redMask,
                      uint32_t greenMask, uint32_t blueMask, int) {
  // Each base needs one colour per combination of bits within a channel, not per cell: one plane
  // each gives 2 + 2 + 2 = 6 colours for 8 cells, each colour used by 4 cells.
  int64_t perBase = (int64_t{1} << r) + (int64_t{1} << g) + (int64_t{1} << b);
  int64_t total = perBase * c;
  auto* all = XallocArray<SharedColor*>(static_cast<size_t>(total));
  if (!all) return false;
  // All colours are allocated before any cell is touched, so running out of memory needs only
  // these blocks freed. They start with no references and gain one per cell below.
  for (int64_t i = 0; i < total; ++i) {
    all[i] = static_cast<SharedColor*>(Xalloc(sizeof(SharedColor)));
    if (!all[i]) {
      for (int64_t k = 0; k < i; ++k) XallocFree(all[k]);
      XallocFree(all);
      return false;
    }
    *all[i] = SharedColor{0, 0};
  }
  uint32_t groupMask = redMask | greenMask | blueMask;
  // The index of a subset of `mask` among its subsets, from the bits it has.
  auto rank = [](uint32_t bits, uint32_t mask) {
    // Packs the bits lying under mask together: bits 4 under mask 5 are the second mask bit alone,
    // so the index is 2. This keeps the index below the number of subsets even when the mask has
    // gaps.
    uint32_t k = 0;
    int pos = 0;
    for (int i = 0; i < 32; ++i)
      if (mask & (1u << i)) {
        if (bits & (1u << i)) k |= 1u << pos;
        ++pos;
      }
    return k;
  };
  for (int i = 0; i < c; ++i) {
    SharedColor** reds = all + perBase * i;
    SharedColor** greens = reds + (int64_t{1} << r);
    SharedColor** blues = greens + (int64_t{1} << g);
    uint32_t sub = 0;
    do {
      uint32_t cell = bases[i] + sub;
      ColormapEntry& e = cmap->red[cell];
      e.fShared = true;
      e.co.shco.red = reds[rank(sub & redMask, redMask)];
      e.co.shco.green = greens[rank(sub & greenMask, greenMask)];
      e.co.shco.blue = blues[rank(sub & blueMask, blueMask)];
      e.co.shco.red->refcnt++;
      e.co.shco.green->refcnt++;
      e.co.shco.blue->refcnt++;
      sub = NextSubset(sub, groupMask);
    } while (sub);
  }
  // Only the pointer table goes. The colours now belong to the cells and are freed through
  // FreeColormapCell.
  XallocFree(all);
  return true;
}

// The masks array must have room for planes entries; each receives one plane mask, lowest bits
// first.
int AllocColorCellsCore(int client, ColormapRecord* cmap, int colors, int planes, bool contiguous, uint32_t* pixels,
                        uint32_t* masks) {
  if (!IsDynamicClass(cmap->cls)) return BadAlloc;
  int error;
  if (cmap->cls == DirectColor) {
    uint32_t rm, gm, bm;
    error = AllocDirectCells(client, cmap, colors, planes, planes, planes, contiguous, pixels, &rm, &gm, &bm);
    if (error == Success) {
      // Each plane mask takes the lowest remaining bit of all three channels: masks 0x30000, 0x300
      // and 0x3 give 0x10101 and then 0x20202. The value ANDed with its own negation isolates that
      // bit.
      for (int i = 0; i < planes; ++i) {
        uint32_t m = 0;
        for (uint32_t* cm : {&rm, &gm, &bm}) {
          uint32_t low = *cm & (~*cm + 1);
          m |= low;
          *cm &= ~low;
        }
        masks[i] = m;
      }
    }
  } else {
    uint32_t mask = 0;
    int first = 0;
    error = AllocPseudoCells(client, cmap, colors, planes, contiguous, pixels, &mask, &first);
    if (error == Success) {
      for (int i = 0; i < planes; ++i) {
        uint32_t low = mask & (~mask + 1);
        masks[i] = low;
        mask &= ~low;
      }
    }
  }
  if (error == Success) error = RecordClientColormapCells(cmap, client);
  return error;
}

int AllocColorPlanesCore(int client, ColormapRecord* cmap, int colors, int reds, int greens, int blues,
                         bool contiguous, uint32_t* pixels, uint32_t* redMask, uint32_t* greenMask,
                         uint32_t* blueMask) {
  if (!IsDynamicClass(cmap->cls)) return BadAlloc;
  int error;
  if (cmap->cls == DirectColor) {
    error = AllocDirectCells(client, cmap, colors, reds, greens, blues, contiguous, pixels, redMask, greenMask,
                             blueMask);
  } else {
    // The signs are tested one by one because AllocPseudoCells sees only the sum, where a negative
    // count could hide. The 64-bit sum cannot overflow.
    if (reds < 0 || greens < 0 || blues < 0 || int64_t{reds} + greens + blues >= 32) return BadAlloc;
    uint32_t mask = 0;
    int first = 0;
    error = AllocPseudoCells(client, cmap, colors, reds + greens + blues, contiguous, pixels, &mask, &first);
    if (error == Success) {
      uint32_t m[3] = {0, 0, 0};
      int counts[3] = {reds, greens, blues};
      uint32_t rest = mask;
      // Deals out the found bits from the lowest up, red first: 2, 1 and 1 planes with mask 0xF
      // give red 3, green 4 and blue 8.
      for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < counts[ch]; ++k) {
          uint32_t low = rest & (~rest + 1);
          m[ch] |= low;
          rest &= ~low;
        }
      *redMask = m[0];
      *greenMask = m[1];
      *blueMask = m[2];
      if (!MakeSharedColors(cmap, pixels, colors, reds, greens, blues, m[0], m[1], m[2], first)) {
        // The cells are already listed and counted as used by now, so they go back through the
        // normal freeing path, which also restores the free count and the client's list.
        FreeColorsCore(cmap, client, colors, pixels, mask);
        return BadAlloc;
      }
    }
  }
  if (error == Success) error = RecordClientColormapCells(cmap, client);
  return error;
}

// Frees each pixel combined with each subset of mask in one index space, as far as the client
// holds it. A bad pixel does not stop the rest, and the last error met is the one returned.
int FreeChannelPixels(ColormapRecord* cmap, int client, int channel, int count, const uint32_t* pixels,
                      uint32_t mask) {
  if (count <= 0) return Success;
  Channel ch = ChannelOf(cmap, channel);
  const VisualRecord* v = cmap->pVisual;
  // In a channel pass, pixel bits outside all three channel masks make the pixel invalid. Bits of
  // the other two channels are expected and ignored.
  uint32_t badBits = channel == kChannelAll ? 0 : ~(v->redMask | v->greenMask | v->blueMask);
  int entries = channel == kChannelAll ? v->ColormapEntries : ch.size;
  if (entries > v->ColormapEntries) entries = v->ColormapEntries;
  ClientPixelList* l = ClientPixelsOf(cmap, channel, client);
  if (!l) return BadAccess;
  bool dynamic = IsDynamicClass(cmap->cls);
  // Limited to the red or whole-map pass, so that freeing a three-channel pixel is not reported
  // three times.
  bool report = channel != kChannelGreen && channel != kChannelBlue && LbxReporting(cmap);
  if (report) {
    gLbxHooks.beginFreedPixels(cmap);
    // The hook gets the caller's own array with const cast away, so callers must pass writable
    // memory.
    gLbxHooks.sortPixels(const_cast<uint32_t*>(pixels), count);
  }
  // How many references of each cell the client holds, and frees.
  auto* held = static_cast<int32_t*>(XallocZeroed(static_cast<size_t>(entries > 0 ? entries : 1), sizeof(int32_t)));
  auto* freed = static_cast<int32_t*>(XallocZeroed(static_cast<size_t>(entries > 0 ? entries : 1), sizeof(int32_t)));
  if (!held || !freed) {
    XallocFree(held);
    XallocFree(freed);
    return BadAlloc;
  }
  for (int i = 0; i < l->count; ++i)
    if (l->pixels[i] < static_cast<uint32_t>(entries)) held[l->pixels[i]]++;
  int error = Success;
  bool anyFreed = false;
  uint32_t sub = 0;
  do {
    for (int k = 0; k < count; ++k) {
      // Pixel 4 with mask 3 frees 4, 5, 6 and 7. A pixel that already has a mask bit repeats
      // itself: 5 with mask 1 gives 5 twice, and the second is BadAccess if the client holds it
      // once.
      uint32_t px = pixels[k] | sub;
      uint32_t index = (px & ch.mask) >> ch.offset;
      if (index >= static_cast<uint32_t>(entries) || (px & badBits)) {
        ServerErrorValue = px;
        error = BadValue;
        continue;
      }
      // A cell may be held several times, so each free uses up one holding, and freeing more often
      // than it was allocated is refused.
      if (held[index] - freed[index] <= 0) {
        ServerErrorValue = px;
        error = BadAccess;
        continue;
      }
      freed[index]++;
      // In static classes only the client's holdings change; the cells themselves are left alone.
      if (dynamic) {
        FreeColormapCell(cmap, index, channel);
        if (ch.entries[index].refcnt == 0) {
          anyFreed = true;
          if (report) gLbxHooks.noteFreedPixel(cmap, index);
        }
      }
    }
    sub = NextSubset(sub, mask);
  } while (sub);
  if (report)
    gLbxHooks.endFreedPixels(cmap);
  else if (anyFreed && channel != kChannelGreen && channel != kChannelBlue &&
           (gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.colormapChanged)
    gLbxHooks.colormapChanged(cmap);
  // Compacts the list in place, dropping as many entries of each pixel as were freed. A pixel held
  // three times and freed once stays twice.
  int kept = 0;
  for (int i = 0; i < l->count; ++i) {
    uint32_t p = l->pixels[i];
    if (p < static_cast<uint32_t>(entries) && freed[p] > 0) {
      freed[p]--;
      continue;
    }
    l->pixels[kept++] = p;
  }
  l->count = kept;
  if (kept == 0) {
    XallocFree(l->pixels);
    *l = ClientPixelList{};
  } else if (kept < l->capacity / 4) {
    if (auto* shrunk = XallocResizeArray<uint32_t>(l->pixels, static_cast<size_t>(kept))) {
      l->pixels = shrunk;
      l->capacity = kept;
    }
  }
  XallocFree(held);
  XallocFree(freed);
  return error;
}

// Applies the part of mask that the visual has, then reports any excess bits. An error can
// therefore come back after cells were freed.
int FreeColorsCore(ColormapRecord* cmap, int client, int count, const uint32_t* pixels, uint32_t mask) {
  if (cmap->flags & kCmapAllAllocated) return BadAccess;
  const VisualRecord* v = cmap->pVisual;
  uint32_t effective;
  int error;
  if (IsTrueOrDirect(cmap->cls)) {
    // All three passes run even if one fails. Each gets only its own mask bits, and where several
    // fail blue's error wins over green's and green's over red's.
    int er = FreeChannelPixels(cmap, client, kChannelRed, count, pixels, mask & v->redMask);
    int eg = FreeChannelPixels(cmap, client, kChannelGreen, count, pixels, mask & v->greenMask);
    int eb = FreeChannelPixels(cmap, client, kChannelBlue, count, pixels, mask & v->blueMask);
    error = eb ? eb : eg ? eg : er;
    effective = mask & (v->redMask | v->greenMask | v->blueMask);
  } else {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for full depth.
    effective = mask & (v->nplanes >= 32 ? 0xFFFFFFFFu : (1u << v->nplanes) - 1);
    error = FreeChannelPixels(cmap, client, kChannelAll, count, pixels, effective);
  }
  if (effective != mask && count) {
    ServerErrorValue = pixels[0] | mask;
    error = BadValue;
  }
  return error;
}

namespace {

ColormapRecord* LookupColormap(ClientRecord* client, uint32_t id) {
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, SecurityWriteAccess));
  if (!cmap) client->errorValue = id;
  return cmap;
}

// A true result ends the request: the allocation handlers return Success at once, with no cells
// allocated here and no reply written here.
bool LbxCheck(ClientRecord* client, ColormapRecord* cmap, int request) {
  return (gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.colormapAllocCheck &&
         gLbxHooks.colormapAllocCheck(client, cmap, request);
}

// The swapping path works on the caller's array, so send words only when their values are no
// longer needed.
void WriteWords(ClientRecord* client, uint32_t* words, int n) {
  if (n <= 0) return;
  if (client->swapped)
    WriteSwapped32InPlace(client, 4 * n, words);
  else
    WriteToClient(client, 4 * n, words);
}

int AllocColorCells(ClientRecord* client) {
  xt::wire::AllocColorCells r(client);
  if (!r.sizeMatches()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap());
  if (!cmap) return BadColor;
  if (LbxCheck(client, cmap, Opcode(r.kOpcode))) return Success;
  int colors = r.colors(), planes = r.planes(), contiguous = r.contiguous();
  if (!colors) {
    client->errorValue = 0;
    return BadValue;
  }
  if (contiguous > 1) {
    client->errorValue = static_cast<uint32_t>(contiguous);
    return BadValue;
  }
  // Also keeps the plane count within the 32 entries of the masks array below.
  if (planes >= 32) return BadAlloc;
  auto* pixels = XallocArray<uint32_t>(static_cast<size_t>(colors));
  uint32_t masks[32];
  if (!pixels) return BadAlloc;
  int error = AllocColorCellsCore(client->index, cmap, colors, planes, contiguous, pixels, masks);
  // A pending client exception replaces the result and suppresses the reply.
  if (client->noClientException) error = client->noClientException;
  if (error == Success) {
    // The extra length is in 4-byte units, one per pixel and one per mask, and must match the two
    // WriteWords calls below.
    xt::wire::AllocColorCellsReply rep(client, static_cast<uint32_t>(colors + planes));
    rep.pixelsLen(static_cast<uint16_t>(colors));
    rep.masksLen(static_cast<uint16_t>(planes));
    WriteReplyToClient(client, rep.size(), rep.data());
    WriteWords(client, pixels, colors);
    WriteWords(client, masks, planes);
  }
  XallocFree(pixels);
  return error;
}

int AllocColorPlanes(ClientRecord* client) {
  xt::wire::AllocColorPlanes r(client);
  if (!r.sizeMatches()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap());
  if (!cmap) return BadColor;
  if (LbxCheck(client, cmap, Opcode(r.kOpcode))) return Success;
  int colors = r.colors(), contiguous = r.contiguous();
  if (!colors) {
    client->errorValue = 0;
    return BadValue;
  }
  if (contiguous > 1) {
    client->errorValue = static_cast<uint32_t>(contiguous);
    return BadValue;
  }
  int reds = r.reds(), greens = r.greens(), blues = r.blues();
  auto* pixels = XallocArray<uint32_t>(static_cast<size_t>(colors));
  if (!pixels) return BadAlloc;
  uint32_t rm = 0, gm = 0, bm = 0;
  int error = AllocColorPlanesCore(client->index, cmap, colors, reds, greens, blues, contiguous, pixels, &rm, &gm, &bm);
  if (client->noClientException) error = client->noClientException;
  if (error == Success) {
    // Only the pixels follow as extra words, since the three masks travel in the fixed part of the
    // reply.
    xt::wire::AllocColorPlanesReply rep(client, static_cast<uint32_t>(colors));
    rep.pixelsLen(static_cast<uint16_t>(colors));
    rep.redMask(rm);
    rep.greenMask(gm);
    rep.blueMask(bm);
    WriteReplyToClient(client, rep.size(), rep.data());
    WriteWords(client, pixels, colors);
  }
  XallocFree(pixels);
  return error;
}

int FreeColors(ClientRecord* client) {
  xt::wire::FreeColors r(client);
  if (!r.sizeAtLeast()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap());
  if (!cmap) return BadColor;
  if (cmap->flags & kCmapAllAllocated) return BadAccess;
  auto list = r.pixels();
  int count = static_cast<int>(list.size());
  // The pixels are copied because FreeChannelPixels may hand the array to a hook as writable. An
  // empty list still asks for one element, so null means failure.
  auto* pixels = XallocArray<uint32_t>(static_cast<size_t>(count > 0 ? count : 1));
  if (!pixels) return BadAlloc;
  for (int i = 0; i < count; ++i) pixels[i] = list[static_cast<uint64_t>(i)];
  int error = FreeColorsCore(cmap, client->index, count, pixels, r.planeMask());
  XallocFree(pixels);
  // The Core functions have no client record and leave the offending pixel in the global, so it
  // must be copied before returning.
  client->errorValue = ServerErrorValue;
  if (client->noClientException) return client->noClientException;
  return error;
}

}  // namespace

// The handlers are local to this file, so the dispatcher can reach them only after this has run.
void RegisterColormapCellRequests() {
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::AllocColorCells::kOpcode), AllocColorCells, nullptr},
      {Opcode(xt::wire::AllocColorPlanes::kOpcode), AllocColorPlanes, nullptr},
      {Opcode(xt::wire::FreeColors::kOpcode), FreeColors, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(sizeof kTable / sizeof kTable[0]));
}
