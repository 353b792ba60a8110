// DOUBLE-BUFFER, the protocol side: registration, the requests in both byte
// orders, back-buffer names as resources, the per-window record and the
// wrapping of the screen's DestroyWindow.
#include "ext/dbe/dbe.h"

#include <algorithm>
#include <cstring>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/extension.h"
#include "core/protocol/gc.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/dbe.h"
#include "gdi/screen.h"

// Serves the DOUBLE-BUFFER requests on top of two kinds of record: one for each screen, holding
// the procedures that do the buffer work, and one for each window with back buffers, holding their
// names. RegisterDbeExtension must run first: it obtains the private indices and resource types,
// sets up the screens and wraps their DestroyWindow. DispatchDbe then picks a handler, which
// checks length and arguments before it calls the screen's procedures. Names go away through the
// resource table, whose delete procedure takes them out of the window's record and frees that
// record with the last one. DbeExtensionReset undoes the set-up, buffers first.
ResourceType DbeDrawableType = 0;
ResourceType DbeBufferNameType = 0;
// While an index is negative, DbeScreenPriv and DbeWindowPriv return null, so lookups before
// registration find no record instead of indexing out of range.
int DbeScreenPrivateIndex = -1;
int DbeWindowPrivateIndex = -1;
unsigned DbeRegistrationSerial = 0;

namespace {

namespace dw = xt::wire::dbe;

// Stays 0 until AddExtensions has assigned the extension's error codes; BadBuffer adds its offset
// to it.
int gErrorBase = 0;
// One counter serves all screens, so an extra slot has the same index on each of them. It starts
// again at 0 with each registration, when the screens' slot tables are new too.
int gNextExtraSlot = 0;
// The generation whose private indices DBE holds: registering again in the
// same generation (switched off and on) reuses them, since the windows made
// meanwhile have no room for new ones.
uint32_t gIndexGeneration = 0;

int BadBuffer(ClientRecord* client, uint32_t id) {
  client->errorValue = id;
  return gErrorBase + DbeBadBuffer;
}

// Clears what a failed set-up left in a screen's record: the screen offers
// no double buffering.
void StubScreen(DbeScreenPrivate* p) {
  p->BackgroundGCValues = nullptr;
  p->AllocWindowPrivate = nullptr;
  p->AllocWindowPrivateIndex = nullptr;
  p->RegisterWindowPrivateSize = nullptr;
  p->GetVisualInfo = nullptr;
  p->AllocBackBufferName = nullptr;
  p->SwapBuffers = nullptr;
  p->BeginIdiom = nullptr;
  p->EndIdiom = nullptr;
  p->WinPrivDelete = nullptr;
  p->ResetProc = nullptr;
  p->ValidateBuffer = nullptr;
}

// Registration fills AllocWindowPrivate before a screen's set-up runs, and StubScreen clears it
// when that fails, so this one pointer tells the two outcomes apart.
bool IsStubbed(const DbeScreenPrivate* p) { return p->AllocWindowPrivate == nullptr; }

// Frees the records only; it neither restores DestroyWindow nor calls ResetProc. Callers do that
// first where a screen was set up, since the saved procedure is lost with the record. Clearing the
// private pointer makes later DbeScreenPriv calls return null.
void FreeScreenRecords() {
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    DbeScreenPrivate* p = DbeScreenPriv(s);
    if (!p) continue;
    XallocFree(p->windowPrivateSlotSizes);
    XallocFree(p);
    s->devPrivates[DbeScreenPrivateIndex] = nullptr;
  }
}

}  // namespace

// Takes the first name again and again, because DbeRemoveID moves the rest down: with names A, B,
// C the passes free A, then B, then C. The record is looked up anew on each pass, as freeing the
// last name frees the record as well.
void DbeFreeWindowBuffers(WindowRecord* w) {
  while (DbeWindowPrivate* wp = DbeWindowPriv(w)) {
    // Covers a record that has no counted names: no delete procedure would release it, so it is
    // detached and freed here.
    if (wp->nBufferIDs <= 0) {
      DbeSetWindowPriv(w, nullptr);
      XallocFree(wp);
      return;
    }
    uint32_t id = wp->IDs[0];
    int before = wp->nBufferIDs;
    // Frees the ID under its name type and its drawable type alike. The name's delete procedure,
    // DeleteDbeBackBufferId, may free wp, so wp must not be used after this call.
    FreeResourceID(id, RT_NONE);
    // A name that is no longer a resource still leaves the record, so that
    // the loop ends.
    DbeWindowPrivate* now = DbeWindowPriv(w);
    // An unchanged count means the delete procedure did not run for this name, so it is called
    // directly.
    if (now && now->nBufferIDs == before) DeleteDbeBackBufferId(now, id);
  }
}

namespace {

int FreeBuffersInTree(WindowRecord* w, void*) {
  DbeFreeWindowBuffers(w);
  return 1;
}

// ---- requests ----

int GetVersion(ClientRecord* client) {
  if (!dw::QueryVersion(client).sizeMatches()) return BadLength;
  // The answer is 1.0 whatever version the client asked for.
  return xt::wire::WriteReplyInClientOrder<dw::ordered::QueryVersionReply>(client, [&](auto& rep) {
    rep.majorVersion(1);
    rep.minorVersion(0);
  });
}

bool VisualListed(const DbeVisualList& list, uint32_t visual) {
  for (int i = 0; i < list.count; ++i)
    if (list.visuals[i].visual == visual) return true;
  return false;
}

// Adds a name to a window in three steps: put the ID in a slot, add the resource, have the screen
// make the buffer. Only when all have succeeded does nBufferIDs count the name, so a failure at
// any step has just the earlier steps to undo.
int AllocateBackBufferName(ClientRecord* client) {
  dw::AllocateBackBuffer r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  if (w->drawable.cls != InputOutput) return BadMatch;
  uint8_t swapAction = r.swapAction();
  if (swapAction > DbeSwapCopied) {
    client->errorValue = swapAction;
    return BadValue;
  }
  uint32_t id = r.buffer();
  if (!IsNewClientID(id, client)) {
    client->errorValue = id;
    return BadIDChoice;
  }
  ScreenRecord* screen = w->drawable.screen;
  DbeScreenPrivate* sp = DbeScreenPriv(screen);
  // A screen whose set-up failed has these procedures cleared, so its windows get BadMatch here.
  if (!sp || !sp->GetVisualInfo || !sp->AllocBackBufferName) return BadMatch;
  DbeVisualList list{0, nullptr};
  if (!sp->GetVisualInfo(screen, &list)) return BadAlloc;
  // The list belongs to this handler once the screen has filled it, so it is freed before the
  // result is acted on and neither outcome leaks it.
  bool listed = VisualListed(list, WindowVisual(w));
  XallocFree(list.visuals);
  if (!listed) return BadMatch;

  DbeWindowPrivate* wp = DbeWindowPriv(w);
  int slot;
  if (!wp) {
    wp = sp->AllocWindowPrivate(screen);
    if (!wp) return BadAlloc;
    wp->window = w;
    // Keeps the window's geometry at the time of its first buffer, as the size and place that
    // later changes are measured against.
    wp->width = w->drawable.width;
    wp->height = w->drawable.height;
    wp->x = w->drawable.x;
    wp->y = w->drawable.y;
    wp->nBufferIDs = 0;
    wp->maxAvailableIDs = DbeInitialIDs;
    wp->IDs = wp->initIDs;
    wp->initIDs[0] = id;
    wp->initIDs[1] = 0;
    // A refused entry runs the delete procedure, which finds no used ID in
    // a record without names; the record is released here, once.
    if (!AddResource(id, DbeBufferNameType, wp)) {
      XallocFree(wp);
      return BadAlloc;
    }
    // The window gets the record only after the resource was added, so the failure above has no
    // pointer in the window to clear.
    DbeSetWindowPriv(w, wp);
    slot = 0;
  } else {
    // Used slots are kept together at the front, so the first free slot is the one at index
    // nBufferIDs, and counting the name later brings exactly this slot into the used range.
    slot = DbeReserveIDSlot(wp);
    if (slot < 0) return BadAlloc;
    wp->IDs[slot] = id;
    if (!AddResource(id, DbeBufferNameType, wp)) {
      wp->IDs[slot] = 0;
      return BadAlloc;
    }
  }

  int result = sp->AllocBackBufferName(w, id, swapAction);
  if (result != Success) {
    // The ID is not counted yet, so DbeRemoveID would not find it; the slot is cleared by hand. A
    // record made for this request has no names at this point and is freed, while one with other
    // buffers stays.
    FreeResourceOfType(id, DbeBufferNameType, true);
    wp->IDs[slot] = 0;
    if (wp->nBufferIDs == 0) {
      DbeSetWindowPriv(w, nullptr);
      XallocFree(wp);
    }
    // A window that keeps its other buffers keeps no half-made name: it
    // would be neither usable nor deallocatable.
    return result;
  }
  wp->nBufferIDs++;
  wp->swapAction = swapAction;
  return Success;
}

// A usable back buffer is registered twice under one ID, as a name and as a drawable. Both must be
// found, and the ID must be among the record's counted names, or the request fails with the
// extension's own error.
int DeallocateBackBufferName(ClientRecord* client) {
  dw::DeallocateBackBuffer r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.buffer();
  auto* wp =
      static_cast<DbeWindowPrivate*>(CheckedLookupResourceOfType(client, id, DbeBufferNameType, SecurityDestroyAccess));
  void* buffer = CheckedLookupResourceOfType(client, id, DbeDrawableType, SecurityDestroyAccess);
  if (!wp || !buffer || !DbeHasID(wp, id)) return BadBuffer(client, id);
  FreeResourceID(id, RT_NONE);
  return Success;
}

// For each entry, whether its window ID comes again later in the list;
// sorting keeps a long list from costing the square of its length.
bool* LaterDuplicates(const xt::wire::List<xt::wire::Lsb, dw::SwapInfo>& actions, uint32_t n) {
  struct Item {
    uint32_t id;
    uint32_t index;
  };
  Item* items = XallocArray<Item>(n);
  bool* later = static_cast<bool*>(XallocZeroed(n, sizeof(bool)));
  if (!items || !later) {
    XallocFree(items);
    XallocFree(later);
    return nullptr;
  }
  for (uint32_t i = 0; i < n; ++i) items[i] = {actions[i].window(), i};
  // Equal IDs are ordered by index, so of two neighbours with the same ID the left one is the
  // earlier entry in the request.
  std::sort(items, items + n,
            [](const Item& a, const Item& b) { return a.id != b.id ? a.id < b.id : a.index < b.index; });
  for (uint32_t i = 0; i + 1 < n; ++i)
    if (items[i].id == items[i + 1].id) later[items[i].index] = true;
  XallocFree(items);
  return later;
}

// Checks the whole list before the first swap, so a bad entry anywhere leaves every window as it
// was.
int SwapBuffers(ClientRecord* client) {
  dw::SwapBuffers r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.nActions();
  // The header takes 2 units and each entry 2 more. The sum needs 64 bits: with n = 0x80000000, 2
  // * n would wrap to 0 in 32 bits and a bare header would pass.
  if (uint64_t{client->reqLen} != 2 + 2 * uint64_t{n}) return BadLength;
  if (n == 0) return Success;
  auto actions = r.actions();
  DbeSwapInfo* list = XallocArray<DbeSwapInfo>(n);
  bool* later = LaterDuplicates(actions, n);
  if (!list || !later) {
    XallocFree(list);
    XallocFree(later);
    return BadAlloc;
  }
  int error = Success;
  for (uint32_t i = 0; i < n && error == Success; ++i) {
    WindowRecord* w = CheckedLookupWindow(actions[i].window(), client, SecurityWriteAccess);
    uint8_t action = actions[i].swapAction();
    if (!w) {
      error = BadWindow;
    } else if (!DbeWindowPriv(w) || later[i]) {
      error = BadMatch;
    } else if (action > DbeSwapCopied) {
      client->errorValue = action;
      error = BadValue;
    } else {
      list[i] = {w, action};
    }
  }
  XallocFree(later);
  int count = static_cast<int>(n);
  // Each call may handle just part of the list, for instance one screen's windows. The procedure
  // must lower count and leave the remaining entries at the front, since list[0] chooses the
  // screen for the next call.
  while (error == Success && count > 0) {
    DbeScreenPrivate* sp = DbeScreenPriv(list[0].window->drawable.screen);
    int before = count;
    if (!sp || !sp->SwapBuffers) {
      error = BadImplementation;
      break;
    }
    error = sp->SwapBuffers(client, &count, list);
    // A screen's procedure that swaps nothing would hold the request here.
    if (error == Success && count >= before) error = BadImplementation;
  }
  XallocFree(list);
  return error;
}

int BeginIdiom(ClientRecord* client) {
  if (!dw::BeginIdiom(client).sizeMatches()) return BadLength;
  for (int i = 0; i < ScreenCount; ++i) {
    DbeScreenPrivate* sp = DbeScreenPriv(ScreenTable[i]);
    if (sp && sp->BeginIdiom) sp->BeginIdiom(client);
  }
  return Success;
}

struct VisualEntry {
  ScreenRecord* screen;
  DbeVisualList list;
};

void FreeVisualEntries(VisualEntry* entries, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) XallocFree(entries[i].list.visuals);
  XallocFree(entries);
}

// Answers one visual list for each drawable named, in request order and with repeats kept, or one
// for each screen when none is named.
int GetVisualInfo(ClientRecord* client) {
  dw::GetVisualInfo r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.nDrawables();
  if (uint64_t{client->reqLen} != 2 + uint64_t{n}) return BadLength;
  auto drawables = r.drawables();
  uint64_t m = n ? n : static_cast<uint64_t>(ScreenCount);
  // Zeroed, so an entry that no screen procedure fills has a count of 0 and a null list, which can
  // be written and freed like the others. At least one entry is allocated, so that null can only
  // mean failure.
  auto* entries = static_cast<VisualEntry*>(XallocZeroed(m ? m : 1, sizeof(VisualEntry)));
  if (!entries) return BadAlloc;
  // All drawables are resolved before any visual list is obtained, so a bad one leaves only the
  // array to free.
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t id = drawables[i];
    DrawableRecord* d = CheckedLookupDrawable(id, client, SecurityReadAccess);
    if (!d) {
      XallocFree(entries);
      client->errorValue = id;
      return BadDrawable;
    }
    entries[i].screen = d->screen;
  }
  if (n == 0)
    for (uint64_t i = 0; i < m; ++i) entries[i].screen = ScreenTable[i];
  uint64_t words = 0;
  for (uint64_t i = 0; i < m; ++i) {
    DbeScreenPrivate* sp = DbeScreenPriv(entries[i].screen);
    // A screen without double buffering lists no visuals.
    if (sp && sp->GetVisualInfo && !sp->GetVisualInfo(entries[i].screen, &entries[i].list)) {
      // Only the entries before i hold lists here; a procedure that fails must leave none behind
      // in its own entry.
      FreeVisualEntries(entries, i);
      return BadAlloc;
    }
    // One unit for the entry's count and two for each visual: two screens with 3 visuals each give
    // 7 + 7 = 14. The total goes into the reply's header before the lists are written, so it must
    // match what the loops below send.
    words += 1 + 2 * static_cast<uint64_t>(std::max(entries[i].list.count, 0));
  }
  if (words > UINT32_MAX) {
    FreeVisualEntries(entries, m);
    return BadAlloc;
  }
  xt::wire::InClientOrder(client, [&](auto order) {
    using O = decltype(order);
    dw::ordered::GetVisualInfoReply<O> rep(client, static_cast<uint32_t>(words));
    rep.nSupportedVisuals(static_cast<uint32_t>(m));
    WriteToClient(client, rep.size(), rep.data());
    for (uint64_t i = 0; i < m; ++i) {
      const DbeVisualList& list = entries[i].list;
      // Zeroed, as is each item below, so that bytes no setter fills go to the client as 0 and not
      // as stack contents.
      uint8_t head[dw::VisualInfosOut::kInfosOffset] = {};
      dw::ordered::VisualInfosOut<O>(head).nInfos(static_cast<uint32_t>(list.count));
      WriteToClient(client, sizeof head, head);
      for (int k = 0; k < list.count; ++k) {
        uint8_t item[dw::VisualInfoOut::kBytes] = {};
        dw::ordered::VisualInfoOut<O> info(item);
        info.visualId(list.visuals[k].visual);
        info.depth(list.visuals[k].depth);
        info.perfLevel(list.visuals[k].perfLevel);
        WriteToClient(client, sizeof item, item);
      }
    }
  });
  FreeVisualEntries(entries, m);
  return client->noClientException;
}

int GetBackBufferAttributes(ClientRecord* client) {
  dw::GetBackBufferAttributes r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.buffer();
  auto* wp = static_cast<DbeWindowPrivate*>(CheckedLookupResourceOfType(client, id, DbeBufferNameType, SecurityReadAccess));
  // An ID that is no back-buffer name is not an error here: the reply gives window 0.
  return xt::wire::WriteReplyInClientOrder<dw::ordered::GetBackBufferAttributesReply>(client, [&](auto& rep) {
    rep.attributesWindow(wp ? wp->window->drawable.id : 0);
  });
}

}  // namespace

// Unlike DbeWindowPriv this checks nothing: the window must have its private array and the index
// must be registered.
void DbeSetWindowPriv(WindowRecord* w, DbeWindowPrivate* wp) { w->devPrivates[DbeWindowPrivateIndex] = wp; }

int DbeReserveIDSlot(DbeWindowPrivate* wp) {
  for (int i = 0; i < wp->maxAvailableIDs; ++i)
    if (wp->IDs[i] == 0) return i;
  // Reached only when every slot is taken. The first growth goes from 2 to 6, copying the two IDs
  // out of the record; later ones resize the allocated array by 4 more.
  size_t grown = static_cast<size_t>(wp->maxAvailableIDs) + DbeIncreaseIDs;
  uint32_t* ids;
  if (wp->IDs == wp->initIDs) {
    ids = XallocArray<uint32_t>(grown);
    if (!ids) return -1;
    std::memcpy(ids, wp->initIDs, sizeof wp->initIDs);
  } else {
    ids = XallocResizeArray(wp->IDs, grown);
    if (!ids) return -1;
  }
  // Clears the new slots, because 0 is what marks a slot as free. The slot returned is the first
  // new one: index 2 after growing from 2 to 6.
  for (size_t i = static_cast<size_t>(wp->nBufferIDs); i < grown; ++i) ids[i] = 0;
  int slot = wp->maxAvailableIDs;
  wp->IDs = ids;
  wp->maxAvailableIDs = static_cast<int>(grown);
  return slot;
}

// Looks at counted slots only, so an ID whose allocation is still under way is not found.
bool DbeHasID(const DbeWindowPrivate* wp, uint32_t id) {
  for (int i = 0; i < wp->nBufferIDs; ++i)
    if (wp->IDs[i] == id) return true;
  return false;
}

bool DbeRemoveID(DbeWindowPrivate* wp, uint32_t id) {
  int i = 0;
  while (i < wp->nBufferIDs && wp->IDs[i] != id) ++i;
  if (i == wp->nBufferIDs) return false;
  // Closes the gap to keep the used slots together: removing B from A, B, C leaves A, C, 0.
  for (; i + 1 < wp->nBufferIDs; ++i) wp->IDs[i] = wp->IDs[i + 1];
  wp->IDs[wp->nBufferIDs - 1] = 0;
  wp->nBufferIDs--;
  // Falling from 3 names to 2 moves them back into the record and frees the allocated array. The
  // IDs must be copied before the free, and IDs must point at initIDs again before anyone reads
  // it.
  if (wp->maxAvailableIDs > DbeInitialIDs && wp->nBufferIDs == DbeInitialIDs) {
    wp->initIDs[0] = wp->IDs[0];
    wp->initIDs[1] = wp->IDs[1];
    XallocFree(wp->IDs);
    wp->IDs = wp->initIDs;
    wp->maxAvailableIDs = DbeInitialIDs;
  }
  return true;
}

// The drawable entry owns nothing to free; the buffer is given up through WinPrivDelete when the
// name's entry is deleted.
int DeleteDbeDrawable(void*, uint32_t) { return 0; }

// Runs when a name's resource is freed, and directly from DbeFreeWindowBuffers. The ID leaves the
// record before WinPrivDelete is called, so that procedure sees the remaining count. An ID not
// among the counted ones changes nothing and returns BadValue.
int DeleteDbeBackBufferId(void* value, uint32_t id) {
  auto* wp = static_cast<DbeWindowPrivate*>(value);
  if (!DbeRemoveID(wp, id)) return BadValue;
  WindowRecord* w = wp->window;
  DbeScreenPrivate* sp = DbeScreenPriv(w->drawable.screen);
  if (sp && sp->WinPrivDelete) sp->WinPrivDelete(wp, id);
  if (wp->nBufferIDs == 0) {
    // The window's pointer is cleared before the record is freed; DbeFreeWindowBuffers relies on
    // finding null there to end its loop.
    DbeSetWindowPriv(w, nullptr);
    XallocFree(wp);
  }
  return Success;
}

bool DbeDestroyWindowWrapper(WindowRecord* w) {
  ScreenRecord* screen = w->drawable.screen;
  DbeScreenPrivate* sp = DbeScreenPriv(screen);
  // Puts the screen's own procedure back for the call, or the call below would enter this wrapper
  // again. The buffers go while the window still exists, as their delete procedure reads it.
  screen->DestroyWindow = sp->DestroyWindow;
  DbeFreeWindowBuffers(w);
  bool result = screen->DestroyWindow ? screen->DestroyWindow(w) : true;
  // Saved again instead of assumed unchanged, since the procedure called may have installed
  // another in its place.
  sp->DestroyWindow = screen->DestroyWindow;
  screen->DestroyWindow = DbeDestroyWindowWrapper;
  return result;
}

// Sets a GC up to paint the window's background. A parent-relative background is looked for up the
// tree, adding up the offsets: a window at (10, 20) in a tiled parent gets tile origin (-10, -20),
// so its tiles line up with the parent's. Without a pixel or pixmap background it returns false
// and leaves the GC alone.
bool DbeBackgroundGCValues(WindowRecord* w, GCRecord* gc) {
  int tsX = 0, tsY = 0;
  while (w && BackgroundKind(w) == BackgroundParentRelative) {
    tsX -= w->origin.x;
    tsY -= w->origin.y;
    w = w->parent;
  }
  if (!w) return false;
  GCValue values[4];
  uint32_t mask;
  switch (BackgroundKind(w)) {
    case BackgroundPixel:
      // The values must stand in the order of their mask bits, lowest first, as ChangeGC value
      // lists do; here foreground comes before fill style.
      mask = GCForeground | GCFillStyle;
      values[0].val = w->background.pixel;
      values[1].val = FillSolid;
      break;
    case BackgroundPixmap:
      mask = GCFillStyle | GCTile | GCTileStipXOrigin | GCTileStipYOrigin;
      values[0].val = FillTiled;
      values[1].ptr = w->background.pixmap;
      values[2].val = static_cast<uint32_t>(tsX);
      values[3].val = static_cast<uint32_t>(tsY);
      break;
    default:
      return false;
  }
  return ChangeGCInternal(gc, mask, values) == Success;
}

// Places the record, its slot pointers and the slots' areas in one zeroed block, so freeing the
// record frees them all. With slot sizes 16 and 0, slot 0 points just behind the two pointers and
// slot 1 is null.
DbeWindowPrivate* DbeAllocWindowPrivate(ScreenRecord* screen) {
  DbeScreenPrivate* sp = DbeScreenPriv(screen);
  if (!sp) return nullptr;
  auto* block = static_cast<uint8_t*>(XallocZeroed(1, sp->windowPrivateTotalSize));
  if (!block) return nullptr;
  auto* wp = reinterpret_cast<DbeWindowPrivate*>(block);
  int slots = sp->windowPrivateSlotCount;
  wp->devPrivates = slots ? reinterpret_cast<void**>(block + sizeof(DbeWindowPrivate)) : nullptr;
  uint8_t* area = block + sizeof(DbeWindowPrivate) + sizeof(void*) * static_cast<size_t>(slots);
  for (int i = 0; i < slots; ++i) {
    unsigned size = sp->windowPrivateSlotSizes[i];
    wp->devPrivates[i] = size ? area : nullptr;
    area += size;
  }
  return wp;
}

int DbeAllocWindowPrivateIndex() { return gNextExtraSlot++; }

// Keeps windowPrivateTotalSize equal to what DbeAllocWindowPrivate lays out. On a screen with no
// slots, index 1 with size 16 adds two pointers and 16 bytes; asking for 8 later changes nothing,
// and 24 adds 8. Records already allocated do not grow, so sizes must be registered before the
// first buffer.
bool DbeRegisterWindowPrivateSize(ScreenRecord* screen, int index, unsigned size) {
  DbeScreenPrivate* sp = DbeScreenPriv(screen);
  if (!sp || index < 0) return false;
  if (index >= sp->windowPrivateSlotCount) {
    auto* sizes = XallocResizeArray(sp->windowPrivateSlotSizes, static_cast<size_t>(index) + 1);
    if (!sizes) return false;
    for (int i = sp->windowPrivateSlotCount; i <= index; ++i) {
      sizes[i] = 0;
      sp->windowPrivateTotalSize += sizeof(void*);
    }
    sp->windowPrivateSlotSizes = sizes;
    sp->windowPrivateSlotCount = index + 1;
  }
  if (size > sp->windowPrivateSlotSizes[index]) {
    sp->windowPrivateTotalSize += size - sp->windowPrivateSlotSizes[index];
    sp->windowPrivateSlotSizes[index] = size;
  }
  return true;
}

int DispatchDbe(ClientRecord* client) {
  using Minor = dw::MinorOpcode;
  switch (static_cast<Minor>(client->requestBuffer[1])) {
    case Minor::QueryVersion: return GetVersion(client);
    case Minor::AllocateBackBuffer: return AllocateBackBufferName(client);
    case Minor::DeallocateBackBuffer: return DeallocateBackBufferName(client);
    case Minor::SwapBuffers: return SwapBuffers(client);
    case Minor::BeginIdiom: return BeginIdiom(client);
    case Minor::EndIdiom: return Success;
    case Minor::GetVisualInfo: return GetVisualInfo(client);
    case Minor::GetBackBufferAttributes: return GetBackBufferAttributes(client);
    default: break;
  }
  return BadRequest;
}

// Its handlers check their lengths (SwapBuffers' count against the
// request too); a request too short for its swap is answered BadLength.
int DispatchSwappedDbe(ClientRecord* client) {
  return SwapExtensionRequest(client, xt::wire::dbe::kModule, DispatchDbe);
}

void DbeExtensionReset(ExtensionEntry*) {
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    DbeScreenPrivate* sp = DbeScreenPriv(s);
    if (!sp) continue;
    if (!IsStubbed(sp)) {
      // The buffers go first: their records call into this screen's
      // procedures, and the windows may outlive the extension.
      if (WindowTable[i]) WalkWindowTree(WindowTable[i], FreeBuffersInTree, nullptr);
      // Restored only while the wrapper is still the installed procedure; otherwise this would
      // throw out one installed over it.
      if (s->DestroyWindow == DbeDestroyWindowWrapper) s->DestroyWindow = sp->DestroyWindow;
    }
    // Comes after the buffers are gone and before the records are freed, as the screen's part may
    // still need its record. Stubbed screens have no ResetProc.
    if (sp->ResetProc) sp->ResetProc(s);
  }
  FreeScreenRecords();
}

void RegisterDbeExtension() {
  if (gIndexGeneration != ServerGeneration || DbeScreenPrivateIndex < 0 || DbeWindowPrivateIndex < 0) {
    // Existing windows have no room for a new window-private index.
    for (int i = 0; i < ScreenCount; ++i)
      if (WindowTable[i]) {
        LogPrintf("DOUBLE-BUFFER can start only with the server\n");
        return;
      }
    DbeScreenPrivateIndex = NewScreenPrivateIndex();
    if (DbeScreenPrivateIndex < 0) return;
    DbeWindowPrivateIndex = NewWindowPrivateIndex();
    if (DbeWindowPrivateIndex < 0) return;
    // Set only once both indices are in hand, so a failure halfway makes the next registration ask
    // for both again.
    gIndexGeneration = ServerGeneration;
  }
  gNextExtraSlot = 0;
  DbeRegistrationSerial++;
  ResourceType drawable = RegisterResourceType(DeleteDbeDrawable);
  ResourceType name = RegisterResourceType(DeleteDbeBackBufferId);
  if (!drawable || !name) return;
  DbeDrawableType = drawable | RC_CACHED | RC_DRAWABLE;
  DbeBufferNameType = name;

  int stubbed = 0;
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    auto* sp = static_cast<DbeScreenPrivate*>(XallocZeroed(1, sizeof(DbeScreenPrivate)));
    if (!ReserveWindowPrivate(s, DbeWindowPrivateIndex, 0) || !sp) {
      // This screen's record is not in its private slot yet, so it is freed on its own. The
      // screens before it are unwrapped and reset, and then FreeScreenRecords takes their records.
      XallocFree(sp);
      for (int j = 0; j < i; ++j) {
        DbeScreenPrivate* made = DbeScreenPriv(ScreenTable[j]);
        if (made && !IsStubbed(made) && ScreenTable[j]->DestroyWindow == DbeDestroyWindowWrapper)
          ScreenTable[j]->DestroyWindow = made->DestroyWindow;
        if (made && made->ResetProc) made->ResetProc(ScreenTable[j]);
      }
      FreeScreenRecords();
      return;
    }
    // Must precede DbeScreenSetup: the services offered to it, such as
    // DbeRegisterWindowPrivateSize, find the record through this slot.
    s->devPrivates[DbeScreenPrivateIndex] = sp;
    sp->windowPrivateSlotCount = 0;
    sp->windowPrivateSlotSizes = nullptr;
    sp->windowPrivateTotalSize = sizeof(DbeWindowPrivate);
    sp->drawableType = DbeDrawableType;
    sp->bufferNameType = DbeBufferNameType;
    sp->screenPrivateIndex = DbeScreenPrivateIndex;
    sp->windowPrivateIndex = DbeWindowPrivateIndex;
    sp->BackgroundGCValues = DbeBackgroundGCValues;
    sp->AllocWindowPrivate = DbeAllocWindowPrivate;
    sp->AllocWindowPrivateIndex = DbeAllocWindowPrivateIndex;
    sp->RegisterWindowPrivateSize = DbeRegisterWindowPrivateSize;
    if (DbeScreenSetup(s, sp)) {
      // Wrapped only after the set-up has succeeded, so a stubbed screen keeps its own
      // DestroyWindow and needs no unwrapping later.
      sp->DestroyWindow = s->DestroyWindow;
      s->DestroyWindow = DbeDestroyWindowWrapper;
    } else {
      StubScreen(sp);
      stubbed++;
    }
  }
  // With no usable screen the extension is not announced at all. None was wrapped, so freeing the
  // records is enough.
  if (stubbed == ScreenCount) {
    FreeScreenRecords();
    return;
  }
  ExtensionEntry* e = AddExtensions("DOUBLE-BUFFER", 0, 1, DispatchDbe, DispatchSwappedDbe, DbeExtensionReset,
                                    MinorOpcodeFromRequest);
  if (!e) {
    // The screens are fully set up by now, so the ordinary reset is what undoes them.
    DbeExtensionReset(nullptr);
    return;
  }
  gErrorBase = e->errorBase;
  SetExtensionSecure("DOUBLE-BUFFER", gCoreSettings.secureExtensionMask & EXT_DBE);
}
