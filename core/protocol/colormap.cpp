// Colormaps: creation for a screen and visual, destruction, copying with
// CopyColormapAndFree, installing and uninstalling through the screen,
// ColormapNotify, the per-client records of allocated cells, and the
// requests CreateColormap .. ListInstalledColormaps.
#include "core/protocol/colormap.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/base/modes.h"
#include "core/os/connection.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/extension.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"
#include "core/os/lbx_services.h"
#include "core/protocol/screen.h"

// Creates, copies, installs and destroys colormaps, and keeps lists of the pixels each client
// holds in them. The request handlers near the end check their arguments, then call a core routine
// above them or a hook of the screen. A new colormap joins the resource table before the screen's
// creation hook runs, so a late failure is undone by freeing its ID. A client that holds cells in
// a colormap it does not own gets an RT_CMAPENTRY resource, which leads ReleaseClientCells back to
// its lists. Copying creates a second colormap, moves the client's cells into it and loads them
// into the device. Cell reference counts, free counts and client lists describe the same cells and
// have to change together.
int ColormapPrivateCount();

// The colormap that DestroyColormapResource falls back to for clients whose current one is going
// away. It is reset to null when the colormap it points at is destroyed, so it never outlives its
// target there.
ColormapRecord* DefaultClientColormap = nullptr;

namespace {

// Holds the colormap's ID instead of a pointer because the colormap may be destroyed first.
// ReleaseClientCells looks the ID up again and accepts finding nothing.
struct CellsRecord {
  uint32_t mid;
  int client;
};

bool LbxOn() { return (gCoreSettings.extensionMask & EXT_LBX) != 0; }

// TrueColor is 4 and DirectColor is 5 in the X protocol, so setting the low bit turns both into 5.
// The remaining classes, 0 to 3, become 1 or 3 and fail the test.
bool IsTrueOrDirect(int cls) { return (cls | 1) == DirectColor; }

// Accepts null because the green and blue lists do not exist for classes with a single entry
// array. The list headers lie inside the colormap's own block, so just their pixel arrays are
// freed here, and each header is reset to empty.
void FreeLists(ClientPixelList* lists) {
  if (!lists) return;
  for (int i = 0; i < MAXCLIENTS; ++i) {
    XallocFree(lists[i].pixels);
    lists[i] = ClientPixelList{};
  }
}

// The colormap of a window, from its own optional record or its ancestors'.
uint32_t ColormapOfWindow(WindowRecord* w) { return WindowColormap(w); }

// Writes the event at its wire offsets: window at 4, colormap at 8, the new flag at 12 and the
// state at 13. A freed colormap is sent as ID 0 with the new flag set, while installing and
// uninstalling keep the ID and differ in the state, 1 or 0.
void SendColormapNotify(WindowRecord* w, uint32_t cmap, bool isNew, int state) {
  ProtocolEvent e{};
  e.set8(0, ColormapNotify);
  e.set32(4, w->drawable.id);
  e.set32(8, cmap);
  e.set8(12, isNew ? 1 : 0);
  e.set8(13, static_cast<uint8_t>(state));
  DeliverStructureEvent(w, &e, 1, nullptr);
}

struct FoundRecord {
  uint32_t mid;
  bool found;
};

// Runs for each RT_CMAPENTRY record of a client. It sets the flag on a match and never clears it,
// so records visited later cannot hide an earlier hit.
void FindCellsRecord(void* value, uint32_t, void* data) {
  auto* f = static_cast<FoundRecord*>(data);
  if (static_cast<CellsRecord*>(value)->mid == f->mid) f->found = true;
}

}  // namespace

// The result points into the screen's own visual array, so the caller must not free it. A null
// screen or an unlisted ID gives null.
VisualRecord* FindVisualOfScreen(ScreenRecord* screen, uint32_t vid) {
  for (int i = 0; screen && i < screen->numVisuals; ++i)
    if (screen->visuals[i].vid == vid) return &screen->visuals[i];
  return nullptr;
}

// The window code asks these of a colormap value.
uint32_t ColormapVisual(void* cmap) { return static_cast<ColormapRecord*>(cmap)->pVisual->vid; }
ScreenRecord* ColormapScreen(void* cmap) { return static_cast<ColormapRecord*>(cmap)->pScreen; }

// kChannelAll uses the red list, since classes with one entry array keep their pixels there. Null
// comes back for a client index out of range, such as the -1 of temporary look-ups, and for green
// or blue when the class has no such arrays; callers test for it.
ClientPixelList* ClientPixelsOf(ColormapRecord* cmap, int channel, int client) {
  if (client < 0 || client >= MAXCLIENTS) return nullptr;
  ClientPixelList* lists = channel == kChannelGreen ? cmap->clientGreen : channel == kChannelBlue ? cmap->clientBlue
                                                                                                 : cmap->clientRed;
  return lists ? &lists[client] : nullptr;
}

bool AppendClientPixel(ClientPixelList* list, uint32_t pixel) {
  if (!list) return false;
  if (list->count >= kMaxClientPixels) return false;
  if (list->count == list->capacity) {
    // Capacity doubles from 8 (8, 16, 32 and so on). A list made by AllocAll starts at the number
    // of entries instead, so 100 would grow to 51200 and then be clamped from 102400 to the limit
    // of 65536.
    int32_t cap = list->capacity ? list->capacity * 2 : 8;
    if (cap > kMaxClientPixels) cap = kMaxClientPixels;
    auto* grown = XallocResizeArray<uint32_t>(list->pixels, static_cast<size_t>(cap));
    // The list still has its old count and capacity at this point, so the caller can undo its own
    // step and carry on.
    if (!grown) return false;
    list->pixels = grown;
    list->capacity = cap;
  }
  list->pixels[list->count++] = pixel;
  return true;
}

int RecordClientColormapCells(ColormapRecord* cmap, int client) {
  // The owner needs no record, because its lists go when its colormap is destroyed. Client 0 and
  // unused client slots have no departing client to clean up after.
  if (client <= 0 || client >= MAXCLIENTS || ClientIndexOf(cmap->mid) == client || !ClientTable[client]) return Success;
  FoundRecord f{cmap->mid, false};
  // One record per client and colormap is enough, since it releases the whole list. A second one
  // would only repeat the work on an already emptied list.
  ForEachClientResourceOfType(ClientTable[client], RT_CMAPENTRY, FindCellsRecord, &f);
  if (f.found) return Success;
  auto* rec = static_cast<CellsRecord*>(Xalloc(sizeof(CellsRecord)));
  if (!rec) return BadAlloc;
  rec->mid = cmap->mid;
  rec->client = client;
  // The generated ID belongs to the client that holds the cells, not to the colormap's owner, so
  // the record ends with that client.
  if (!AddResource(FakeClientID(client), RT_CMAPENTRY, rec)) return BadAlloc;
  return Success;
}

// Grows the array by one slot per call: just the last slot is cleared, so a larger step would
// leave the slots in between uninitialised. On failure the colormap's pointer is not touched.
bool GrowColormapPrivates(ColormapRecord* cmap, int count) {
  auto* grown = static_cast<void**>(XallocResize(cmap->devPrivates, sizeof(void*) * static_cast<size_t>(count)));
  if (!grown) return false;
  if (count > 0) grown[count - 1] = nullptr;  // the index just handed out
  cmap->devPrivates = grown;
  return true;
}

int CreateColormapCore(uint32_t mid, ScreenRecord* screen, VisualRecord* visual, ColormapRecord** out, int alloc,
                       int client) {
  *out = nullptr;
  int cls = visual->cls;
  // Cells of a static class cannot be owned read-write, so asking for them with AllocAll is a
  // mismatch. Client 0, the server itself, is let through.
  if (!IsDynamicClass(cls) && alloc != AllocNone && client != 0) return BadMatch;
  bool direct = IsTrueOrDirect(cls);
  size_t entries = visual->ColormapEntries;
  int arrays = direct ? 3 : 1;
  // The record, its entry arrays and its client lists share one allocation. PseudoColor with 256
  // entries needs one array of 256 cells and one set of MAXCLIENTS lists; DirectColor needs three
  // of each. Zeroed memory means that cells start free (refcnt 0) and lists start empty.
  size_t bytes = sizeof(ColormapRecord) + static_cast<size_t>(arrays) * (entries * sizeof(ColormapEntry) +
                                                                         MAXCLIENTS * sizeof(ClientPixelList));
  auto* block = static_cast<uint8_t*>(XallocZeroed(1, bytes));
  if (!block) return BadAlloc;
  auto* cmap = reinterpret_cast<ColormapRecord*>(block);
  uint8_t* p = block + sizeof(ColormapRecord);
  // Hands out consecutive slices of the block without a bounds check. The slices taken below must
  // add up to the size computed above, so an added array has to appear in both places.
  auto take = [&](size_t n) {
    uint8_t* q = p;
    p += n;
    return q;
  };
  cmap->red = reinterpret_cast<ColormapEntry*>(take(entries * sizeof(ColormapEntry)));
  cmap->clientRed = reinterpret_cast<ClientPixelList*>(take(MAXCLIENTS * sizeof(ClientPixelList)));
  if (direct) {
    cmap->green = reinterpret_cast<ColormapEntry*>(take(entries * sizeof(ColormapEntry)));
    cmap->clientGreen = reinterpret_cast<ClientPixelList*>(take(MAXCLIENTS * sizeof(ClientPixelList)));
    cmap->blue = reinterpret_cast<ColormapEntry*>(take(entries * sizeof(ColormapEntry)));
    cmap->clientBlue = reinterpret_cast<ClientPixelList*>(take(MAXCLIENTS * sizeof(ClientPixelList)));
  }
  cmap->pVisual = visual;
  cmap->cls = static_cast<int16_t>(cls);
  cmap->mid = mid;
  cmap->pScreen = screen;
  if (mid == screen->defColormap) cmap->flags |= kCmapIsDefault;
  if (direct) {
    cmap->freeRed = ChannelSize(visual->redMask, visual->offsetRed);
    cmap->freeGreen = ChannelSize(visual->greenMask, visual->offsetGreen);
    cmap->freeBlue = ChannelSize(visual->blueMask, visual->offsetBlue);
  } else {
    // With a single entry array, freeRed counts the free cells of the whole colormap, and the
    // green and blue counts stay 0.
    cmap->freeRed = static_cast<int32_t>(entries);
  }
  if (alloc == AllocAll) {
    if (IsDynamicClass(cls)) cmap->flags |= kCmapAllAllocated;
    for (int ch = 0; ch < arrays; ++ch) {
      ColormapEntry* e = ch == 0 ? cmap->red : ch == 1 ? cmap->green : cmap->blue;
      ClientPixelList* l = ClientPixelsOf(cmap, ch == 0 && !direct ? kChannelAll : ch, client);
      // Each cell becomes read-write, and the list filled below names pixels 0 to entries - 1. The
      // normal freeing path can then release them like cells allocated one by one.
      for (size_t i = 0; i < entries; ++i) e[i].refcnt = kCellReadWrite;
      l->pixels = XallocArray<uint32_t>(entries);
      if (!l->pixels) {
        // An earlier channel may already have its pixel array, so the lists are emptied before the
        // block that contains them is freed. The resource table does not know the colormap yet, so
        // it is freed directly.
        for (ClientPixelList* lists : {cmap->clientRed, cmap->clientGreen, cmap->clientBlue}) FreeLists(lists);
        XallocFree(block);
        return BadAlloc;
      }
      for (size_t i = 0; i < entries; ++i) l->pixels[i] = static_cast<uint32_t>(i);
      l->count = l->capacity = static_cast<int32_t>(entries);
    }
    cmap->freeRed = cmap->freeGreen = cmap->freeBlue = 0;
  }
  // From here on the resource table holds the colormap, so later failures go through
  // FreeResourceID instead of freeing the block.
  if (!AddResource(mid, RT_COLORMAP, cmap)) return BadAlloc;
  // While this flag is set, AllocColorCore treats a static class as its dynamic counterpart and
  // StoreColorsCore skips its static-class check. That lets the screen's creation hook fill the
  // cells of a StaticColor or TrueColor map.
  cmap->flags |= kCmapBeingCreated;
  int privates = ColormapPrivateCount();
  if (privates > 0) {
    cmap->devPrivates = static_cast<void**>(XallocZeroed(static_cast<size_t>(privates), sizeof(void*)));
    if (!cmap->devPrivates) {
      FreeResourceID(mid, RT_NONE);
      return BadAlloc;
    }
  }
  if (!screen->CreateColormap || !screen->CreateColormap(cmap)) {
    FreeResourceID(mid, RT_NONE);
    return BadAlloc;
  }
  // Has to be cleared before the colormap is handed out; otherwise clients could keep allocating
  // in a static map and their cells would not be recorded.
  cmap->flags &= ~kCmapBeingCreated;
  *out = cmap;
  return Success;
}

int DestroyColormapResource(void* value, uint32_t id) {
  auto* cmap = static_cast<ColormapRecord*>(value);
  ScreenRecord* s = cmap->pScreen;
  // Client bits in the ID mean a colormap made by a client. Server-owned ones skip the uninstall
  // and the window walk.
  if (id & CLIENT_BITS_MASK) {
    if (s->UninstallColormap) s->UninstallColormap(cmap);
    WindowRecord* root = s->index >= 0 && s->index < MAXSCREENS ? WindowTable[s->index] : nullptr;
    // Runs while the colormap still exists, so that each window using it gets its notice and drops
    // the ID.
    if (root) WalkWindowTree(root, TellWindowColormapFreed, &id);
  }
  if (s->DestroyColormap) s->DestroyColormap(cmap);
  // Nobody may keep showing pixels through a colormap that is gone.
  for (int i = 0; i < MAXCLIENTS; ++i) {
    ClientRecord* c = ClientTable[i];
    // The fallback may be the very colormap being destroyed, in which case the client gets null
    // instead of a dangling pointer.
    if (c && c->clientColormap == cmap) c->clientColormap = DefaultClientColormap == cmap ? nullptr : DefaultClientColormap;
  }
  if (DefaultClientColormap == cmap) DefaultClientColormap = nullptr;
  FreeLists(cmap->clientRed);
  if (!IsTrueOrDirect(cmap->cls)) {
    for (int i = cmap->pVisual->ColormapEntries - 1; i >= 0; --i) {
      ColormapEntry& e = cmap->red[i];
      if (!e.fShared) continue;
      // Several cells can point at one shared colour, so each shared cell gives up one reference
      // per channel and the last one frees the colour. With a refcnt of 4, the fourth cell to be
      // visited frees it.
      for (SharedColor* sc : {e.co.shco.red, e.co.shco.green, e.co.shco.blue}) {
        if (sc && --sc->refcnt == 0) XallocFree(sc);
      }
      e.fShared = false;
    }
  } else {
    FreeLists(cmap->clientGreen);
    FreeLists(cmap->clientBlue);
  }
  XallocFree(cmap->devPrivates);
  // The entry arrays and list headers were carved out of this same block, so they must not be
  // freed separately.
  XallocFree(cmap);
  return Success;
}

// Returning 1 in each case keeps the walk going into child windows, which may use the same
// colormap even when this window does not. InputOnly windows are passed over.
int TellWindowColormapFreed(WindowRecord* w, void* data) {
  uint32_t id = *static_cast<uint32_t*>(data);
  if (w->drawable.cls == InputOnly) return 1;
  if (ColormapOfWindow(w) != id) return 1;
  SendColormapNotify(w, 0, true, 0);
  // A window that inherits its colormap has no ID of its own to clear; the ancestor that holds it
  // is handled when the walk reaches it.
  if (w->optional && w->optional->colormap == id) {
    w->optional->colormap = 0;
    DropDefaultWindowOptional(w);
  }
  return 1;
}

// The window keeps its colormap, so the event carries the real ID with the new flag off and state
// 0.
int TellWindowColormapUninstalled(WindowRecord* w, void* data) {
  uint32_t id = *static_cast<uint32_t*>(data);
  if (w->drawable.cls != InputOnly && ColormapOfWindow(w) == id) SendColormapNotify(w, id, false, 0);
  return 1;
}

int TellWindowColormapInstalled(WindowRecord* w, void* data) {
  uint32_t id = *static_cast<uint32_t*>(data);
  if (w->drawable.cls != InputOnly && ColormapOfWindow(w) == id) SendColormapNotify(w, id, false, 1);
  return 1;
}

// Moves one client's share of a channel from one colormap to another. Suppose the client holds
// pixels 7, 7 and 9, where 7 is read-only and 9 is read-write. The first 7 is copied with refcnt
// 1, the second raises it to 2, and 9 keeps its refcnt of -1. The destination's free count then
// drops by 2, one for each cell that was newly filled.
void MoveClientCells(int channel, int client, ColormapRecord* src, ColormapRecord* dst) {
  ClientPixelList* from = ClientPixelsOf(src, channel, client);
  ClientPixelList* to = ClientPixelsOf(dst, channel, client);
  if (!from || !to) return;
  ColormapEntry* se = channel == kChannelGreen ? src->green : channel == kChannelBlue ? src->blue : src->red;
  ColormapEntry* de = channel == kChannelGreen ? dst->green : channel == kChannelBlue ? dst->blue : dst->red;
  int taken = 0;
  if (IsDynamicClass(src->cls)) {
    for (int i = 0; i < from->count; ++i) {
      uint32_t p = from->pixels[i];
      if (p >= src->pVisual->ColormapEntries) continue;
      if (de[p].refcnt > 0) {
        de[p].refcnt++;
      } else {
        de[p] = se[p];
        taken++;
        // The source count may include references of other clients, so the copy starts again at 1
        // and counts this client's references alone.
        if (se[p].refcnt > 0) {
          de[p].refcnt = 1;
        } else {
          // The copy owns the shared colours of a read-write cell now.
          se[p].fShared = false;
        }
      }
      FreeColormapCell(src, p, channel);
    }
  }
  if (channel == kChannelGreen)
    dst->freeGreen -= taken;
  else if (channel == kChannelBlue)
    dst->freeBlue -= taken;
  else
    dst->freeRed -= taken;
  // The destination takes over the source's pixel array as it is. Its own array is freed first,
  // and the source list is emptied so that the array has one owner.
  XallocFree(to->pixels);
  *to = *from;
  *from = ClientPixelList{};
}

// Sends the cells in use to the screen in a single call. Free cells are left out, and nothing is
// sent when no cell is in use.
void RefreshColormapDevice(ColormapRecord* cmap) {
  ScreenRecord* s = cmap->pScreen;
  if (!s->StoreColors) return;
  int n = cmap->pVisual->ColormapEntries;
  auto* items = XallocArray<ColorItem>(static_cast<size_t>(n > 0 ? n : 1));
  if (!items) return;
  int k = 0;
  const VisualRecord* v = cmap->pVisual;
  if (cmap->cls == DirectColor) {
    for (int i = 0; i < n; ++i) {
      if (!cmap->red[i].refcnt && !cmap->green[i].refcnt && !cmap->blue[i].refcnt) continue;
      uint32_t ui = static_cast<uint32_t>(i);
      // Loads index i of the three channels with one pixel. With offsets 16, 8 and 0, index 5
      // gives pixel 0x050505.
      items[k++] = ColorItem{(ui << v->offsetRed) | (ui << v->offsetGreen) | (ui << v->offsetBlue),
                             CellRed(&cmap->red[i]), CellGreen(&cmap->green[i]), CellBlue(&cmap->blue[i]),
                             DoRed | DoGreen | DoBlue};
    }
  } else {
    for (int i = 0; i < n; ++i) {
      if (!cmap->red[i].refcnt) continue;
      items[k++] = ColorItem{static_cast<uint32_t>(i), CellRed(&cmap->red[i]), CellGreen(&cmap->red[i]),
                             CellBlue(&cmap->red[i]), DoRed | DoGreen | DoBlue};
    }
  }
  if (k) s->StoreColors(cmap, k, items);
  XallocFree(items);
}

int CopyColormapAndFreeCore(uint32_t mid, ColormapRecord* src, int client) {
  // Taking the whole map over requires both that it was created with AllocAll and that the caller
  // owns it. Other callers move just the cells they hold.
  int alloc = (src->flags & kCmapAllAllocated) && ClientIndexOf(src->mid) == client ? AllocAll : AllocNone;
  ColormapRecord* dst = nullptr;
  int error = CreateColormapCore(mid, src->pScreen, src->pVisual, &dst, alloc, client);
  if (error != Success) return error;
  bool direct = IsTrueOrDirect(src->cls);
  size_t entries = src->pVisual->ColormapEntries;
  if (alloc == AllocAll) {
    // CreateColormapCore has already given the copy a list of all its pixels, so only the cell
    // contents and their counts need copying.
    std::memcpy(dst->red, src->red, entries * sizeof(ColormapEntry));
    if (direct) {
      std::memcpy(dst->green, src->green, entries * sizeof(ColormapEntry));
      std::memcpy(dst->blue, src->blue, entries * sizeof(ColormapEntry));
    }
    // The shared colours move to the copy with the cells.
    for (size_t i = 0; i < entries; ++i) src->red[i].fShared = false;
    src->flags &= ~kCmapAllAllocated;
    // Comes after the shared flags are cleared, so freeing the source cells cannot release colours
    // that the copy now uses.
    FreeClientPixels(src, client);
    RefreshColormapDevice(dst);
    return Success;
  }
  if (direct) {
    MoveClientCells(kChannelRed, client, src, dst);
    MoveClientCells(kChannelGreen, client, src, dst);
    MoveClientCells(kChannelBlue, client, src, dst);
  } else {
    MoveClientCells(kChannelAll, client, src, dst);
  }
  if (IsDynamicClass(src->cls)) RefreshColormapDevice(dst);
  return Success;
}

// Releases one reference for each recorded pixel, then empties the lists. For static classes there
// is nothing to release in the cells, so just the records go.
void FreeClientPixels(ColormapRecord* cmap, int client) {
  ClientPixelList* red = ClientPixelsOf(cmap, kChannelRed, client);
  if (!red) return;
  bool direct = IsTrueOrDirect(cmap->cls);
  int channel = direct ? kChannelRed : kChannelAll;
  if (IsDynamicClass(cmap->cls)) {
    bool report = LbxOn() && gLbxHooks.colormapIsGrabbed && gLbxHooks.colormapIsGrabbed(cmap);
    // Decided once before the loop, so that the begin, note and end hooks are called as a matched
    // set.
    if (report) {
      gLbxHooks.beginFreedPixels(cmap);
      gLbxHooks.sortPixels(red->pixels, red->count);
    }
    bool anyFreed = false;
    for (int i = 0; i < red->count; ++i) {
      uint32_t p = red->pixels[i];
      if (p >= cmap->pVisual->ColormapEntries) continue;
      FreeColormapCell(cmap, p, channel);
      // A cell still held by another client has a count above 0 after the release and is not
      // reported as freed.
      if (cmap->red[p].refcnt == 0) {
        anyFreed = true;
        if (report) gLbxHooks.noteFreedPixel(cmap, p);
      }
    }
    if (report)
      gLbxHooks.endFreedPixels(cmap);
    else if (anyFreed && (gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.colormapChanged)
      gLbxHooks.colormapChanged(cmap);
  }
  XallocFree(red->pixels);
  *red = ClientPixelList{};
  if (direct) {
    for (int ch : {kChannelGreen, kChannelBlue}) {
      ClientPixelList* l = ClientPixelsOf(cmap, ch, client);
      if (IsDynamicClass(cmap->cls))
        for (int i = 0; i < l->count; ++i)
          if (l->pixels[i] < cmap->pVisual->ColormapEntries) FreeColormapCell(cmap, l->pixels[i], ch);
      XallocFree(l->pixels);
      *l = ClientPixelList{};
    }
  }
}

// The colormap may already be gone, in which case its lists went with it and just this record is
// left to free.
int ReleaseClientCells(void* value, uint32_t) {
  auto* rec = static_cast<CellsRecord*>(value);
  auto* cmap = static_cast<ColormapRecord*>(LookupResourceOfType(rec->mid, RT_COLORMAP));
  if (cmap) FreeClientPixels(cmap, rec->client);
  XallocFree(rec);
  return Success;
}

namespace {

ColormapRecord* LookupColormap(ClientRecord* client, uint32_t id, uint32_t access) {
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, access));
  if (!cmap) client->errorValue = id;
  return cmap;
}

int CreateColormap(ClientRecord* client) {
  xt::wire::CreateColormap r(client);
  if (!r.sizeMatches()) return BadLength;
  int alloc = r.alloc();
  if (alloc != AllocNone && alloc != AllocAll) {
    client->errorValue = static_cast<uint32_t>(alloc);
    return BadValue;
  }
  uint32_t mid = r.mid();
  if (!IsNewClientID(mid, client)) {
    client->errorValue = mid;
    return BadIDChoice;
  }
  uint32_t wid = r.window();
  WindowRecord* w = CheckedLookupWindow(wid, client, SecurityReadAccess);
  if (!w) {
    client->errorValue = wid;
    return BadWindow;
  }
  uint32_t vid = r.visual();
  // A visual that is not one of the window's screen is a mismatch, not a
  // bad value: the ID may well name a visual of another screen.
  VisualRecord* v = FindVisualOfScreen(w->drawable.screen, vid);
  if (!v) {
    client->errorValue = vid;
    return BadMatch;
  }
  ColormapRecord* cmap = nullptr;
  int error = CreateColormapCore(mid, w->drawable.screen, v, &cmap, alloc, client->index);
  // An exception noted on the client takes precedence over the result of the creation.
  if (client->noClientException) return client->noClientException;
  if (error == Success && PseudoColorEmulation && gCoreSettings.colormapFollowsCreate) client->clientColormap = cmap;
  return error;
}

int FreeColormap(ClientRecord* client) {
  xt::wire::FreeColormap r(client);
  if (!r.sizeMatches()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityDestroyAccess);
  if (!cmap) return BadColor;
  // A request to free the default colormap succeeds but does nothing, since the screen relies on
  // it.
  if (!(cmap->flags & kCmapIsDefault)) FreeResourceID(cmap->mid, RT_NONE);
  return client->noClientException;
}

int CopyColormapAndFree(ClientRecord* client) {
  xt::wire::CopyColormapAndFree r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t mid = r.mid();
  if (!IsNewClientID(mid, client)) {
    client->errorValue = mid;
    return BadIDChoice;
  }
  // Both rights are needed because copying reads the source's cells and also removes the client's
  // cells from it.
  ColormapRecord* src = LookupColormap(client, r.srcCmap(), SecurityReadAccess | SecurityWriteAccess);
  if (!src) return BadColor;
  int error = CopyColormapAndFreeCore(mid, src, client->index);
  return client->noClientException ? client->noClientException : error;
}

int InstallColormap(ClientRecord* client) {
  xt::wire::InstallColormap r(client);
  if (!r.sizeMatches()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityReadAccess);
  if (!cmap) return BadColor;
  if (cmap->pScreen->InstallColormap) cmap->pScreen->InstallColormap(cmap);
  // Under emulation the client's own current colormap follows the installation, even when the
  // screen has no install hook.
  if (PseudoColorEmulation) client->clientColormap = cmap;
  return client->noClientException;
}

int UninstallColormap(ClientRecord* client) {
  xt::wire::UninstallColormap r(client);
  if (!r.sizeMatches()) return BadLength;
  ColormapRecord* cmap = LookupColormap(client, r.cmap(), SecurityReadAccess);
  if (!cmap) return BadColor;
  // The default colormap stays installed; the request is accepted without effect.
  if (!(cmap->flags & kCmapIsDefault) && cmap->pScreen->UninstallColormap) cmap->pScreen->UninstallColormap(cmap);
  return client->noClientException;
}

int ListInstalledColormaps(ClientRecord* client) {
  xt::wire::ListInstalledColormaps r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t wid = r.window();
  WindowRecord* w = CheckedLookupWindow(wid, client, SecurityReadAccess);
  if (!w) {
    client->errorValue = wid;
    return BadWindow;
  }
  ScreenRecord* s = w->drawable.screen;
  int max = s->maxInstalledCmaps > 0 ? s->maxInstalledCmaps : 1;
  // The screen hook receives no buffer size, so the buffer is made for the screen's maximum, and
  // for at least one ID.
  auto* ids = XallocArray<uint32_t>(static_cast<size_t>(max));
  if (!ids) return BadAlloc;
  int n = s->ListInstalledColormaps ? s->ListInstalledColormaps(s, ids) : 0;
  if (n < 0) n = 0;
  // Keeps the length promised in the reply within the buffer, whatever number the hook returned.
  if (n > max) n = max;
  xt::wire::ListInstalledColormapsReply rep(client, static_cast<uint32_t>(n));
  rep.cmapsLen(static_cast<uint16_t>(n));
  WriteReplyToClient(client, rep.size(), rep.data());
  if (n) {
    // Swapping in place overwrites the array, which is fine because it is freed right afterwards.
    if (client->swapped)
      WriteSwapped32InPlace(client, 4 * n, ids);
    else
      WriteToClient(client, 4 * n, ids);
  }
  XallocFree(ids);
  return client->noClientException;
}

}  // namespace

void RegisterColormapAllocRequests();
void RegisterColormapCellRequests();
void RegisterColorNameRequests();

// Registers the requests handled here, then those for cell allocation, cells and planes, and
// colour names, so the caller needs this single entry point.
void RegisterColormapRequests() {
  using xt::wire::Opcode;
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::CreateColormap::kOpcode), CreateColormap, nullptr},
      {Opcode(xt::wire::FreeColormap::kOpcode), FreeColormap, nullptr},
      {Opcode(xt::wire::CopyColormapAndFree::kOpcode), CopyColormapAndFree, nullptr},
      {Opcode(xt::wire::InstallColormap::kOpcode), InstallColormap, nullptr},
      {Opcode(xt::wire::UninstallColormap::kOpcode), UninstallColormap, nullptr},
      {Opcode(xt::wire::ListInstalledColormaps::kOpcode), ListInstalledColormaps, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(sizeof kTable / sizeof kTable[0]));
  RegisterColormapAllocRequests();
  RegisterColormapCellRequests();
  RegisterColorNameRequests();
}
