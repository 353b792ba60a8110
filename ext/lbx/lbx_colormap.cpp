// LBX colormap grabs: a proxy takes over the allocation of cells in a
// colormap after one dump of it; other clients that allocate there wait
// until the proxy gives the grab back. Freed cells are reported to it.
#include <algorithm>
#include <cstring>

#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/protocol/colormap.h"
#include "core/protocol/extension.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/lbx.h"
#include "ext/lbx/lbx.h"
#include "gdi/screen.h"


// Declared here for PrivateInit, which has to work out the new slot before gCmapIndex is set.
int ColormapPrivateCount();

// One suspended client in a colormap's list. The id names the matching resource, whose deletion
// unlinks and frees this record.
struct LbxColormapWaiter {
  uint32_t id;
  LbxColormapWaiter* next;
};

// The grab state of one colormap, made by EnsurePriv on the first grab request and freed by
// DestroyWrapper. A colormap without one was never the subject of a grab request.
struct LbxColormapPriv {
  uint8_t grabState;  // 0 free, 1 grabbed, 2 release asked
  // Nonzero while the proxy named by lastSerial still holds an accurate copy from its last grab;
  // the next grab by that proxy can then skip the dump.
  uint8_t copyCurrent;
  // Null while the colormap is free.
  LbxProxy* grabber;
  // Serial of the proxy that last gave the grab back of its own accord; 0 after any other kind of
  // release.
  uint32_t lastSerial;
  // Newest first.
  LbxColormapWaiter* waiters;
  ColormapRecord* cmap;
  // Link in the list that starts at the grabber's grabbedCmaps, through which a proxy's grabs can
  // all be ended together.
  LbxColormapPriv* nextGrabbed;
};

namespace {

// The screen's procedures beneath CreateWrapper and DestroyWrapper.
struct ScreenSaved {
  bool (*create)(ColormapRecord*);
  void (*destroy)(ColormapRecord*);
};

ResourceType gWaiterType = 0;
int gScreenIndex = -1;
int gCmapIndex = -1;
// The run of consecutive freed pixels not yet reported. -1 means none; the 64-bit type keeps it
// apart from every 32-bit pixel. A run of one pixel has gRunLast still at -1.
int64_t gRunFirst = -1, gRunLast = -1;

// The value of a waiter resource. Tying the wait to a resource under the client's index gives one
// way out, DeleteWaiter, whether the grab ends or the resource is freed for another reason.
struct WaiterValue {
  LbxColormapPriv* priv;
  ClientRecord* client;
};

LbxColormapPriv* PrivOf(ColormapRecord* cmap) {
  return gCmapIndex >= 0 && cmap && cmap->devPrivates ? static_cast<LbxColormapPriv*>(cmap->devPrivates[gCmapIndex])
                                                      : nullptr;
}

ScreenSaved* SavedOf(ScreenRecord* s) {
  return gScreenIndex >= 0 && s && s->devPrivates ? static_cast<ScreenSaved*>(s->devPrivates[gScreenIndex])
                                                  : nullptr;
}

// Ends one wait: takes the record out of the colormap's list, then lets the client's input run
// again so that its rewound request is read once more.
int DeleteWaiter(void* value, uint32_t id) {
  auto* v = static_cast<WaiterValue*>(value);
  if (v->priv) {
    for (LbxColormapWaiter** p = &v->priv->waiters; *p; p = &(*p)->next)
      if ((*p)->id == id) {
        LbxColormapWaiter* w = *p;
        *p = w->next;
        XallocFree(w);
        break;
      }
  }
  ClientRecord* c = v->client;
  int idx = ClientIndexOf(id);
  // The table is compared with the pointer so that only a client still in its place, and not on
  // its way out, is resumed.
  if (c && idx < MAXCLIENTS && ClientTable[idx] == c && !c->clientGone) ResumeClientInput(c);
  XallocFree(v);
  return Success;
}

// Runs while the index is being handed out: the new slot is the last one.
int PrivateInit(ColormapRecord* cmap) {
  int index = ColormapPrivateCount() - 1;
  if (cmap->devPrivates && index >= 0) cmap->devPrivates[index] = nullptr;
  return 1;
}

// Zeroed memory is a valid free state: no grabber, no waiters, no current copy. Returns null when
// memory or the private slot is lacking.
LbxColormapPriv* EnsurePriv(ColormapRecord* cmap) {
  LbxColormapPriv* p = PrivOf(cmap);
  if (p || gCmapIndex < 0 || !cmap->devPrivates) return p;
  p = static_cast<LbxColormapPriv*>(XallocZeroed(1, sizeof(LbxColormapPriv)));
  if (!p) return nullptr;
  p->cmap = cmap;
  cmap->devPrivates[gCmapIndex] = p;
  return p;
}

// Always sends three words; words tells how many of them count and the rest go out as 0. A release
// request uses one, a report of freed cells all three.
bool SendCmapEvent(LbxProxy* proxy, uint8_t subtype, uint32_t a, uint32_t b, uint32_t c, int words) {
  return LbxSendProxyEvent(proxy, subtype, {a, words > 1 ? b : 0, words > 2 ? c : 0});
}

// The allocating client waits for the grab to end: false when it cannot be
// registered (it then goes on).
bool WaitForGrab(ClientRecord* client, LbxColormapPriv* priv) {
  auto* v = static_cast<WaiterValue*>(Xalloc(sizeof(WaiterValue)));
  auto* w = static_cast<LbxColormapWaiter*>(Xalloc(sizeof(LbxColormapWaiter)));
  if (!v || !w) {
    XallocFree(v);
    XallocFree(w);
    return false;
  }
  uint32_t id = FakeClientID(client->index);
  v->priv = priv;
  v->client = client;
  w->id = id;
  w->next = priv->waiters;
  // Linked in before AddResource, because DeleteWaiter finds the record through this list.
  priv->waiters = w;
  if (!AddResource(id, gWaiterType, v)) {
    priv->waiters = w->next;
    XallocFree(w);
    return false;
  }
  return true;
}

// Makes the request as if it had never been read: its bytes are put back, its sequence number is
// returned, and input stops until DeleteWaiter resumes it. Without the decrement the rerun would
// count the request twice.
void SuspendForRerun(ClientRecord* client) {
  RewindCurrentRequest(client);
  client->sequence--;
  SuspendClientInput(client);
}

bool CreateWrapper(ColormapRecord* cmap) {
  ScreenRecord* s = cmap->pScreen;
  ScreenSaved* saved = SavedOf(s);
  if (!saved) return s->CreateColormap ? s->CreateColormap(cmap) : true;
  // Unwrapped during the call, so that the lower procedure does not lead back here, then saved
  // again in case it changed.
  s->CreateColormap = saved->create;
  // A new colormap starts with an empty slot, so PrivOf gives null until a grab request comes.
  if (cmap->devPrivates && gCmapIndex >= 0) cmap->devPrivates[gCmapIndex] = nullptr;
  bool ok = s->CreateColormap ? s->CreateColormap(cmap) : true;
  saved->create = s->CreateColormap;
  s->CreateColormap = CreateWrapper;
  return ok;
}

void DestroyWrapper(ColormapRecord* cmap) {
  ScreenRecord* s = cmap->pScreen;
  // First, while the colormap and its record still exist: this takes the record off the proxy's
  // list and resumes the waiters, which would otherwise be left with a freed pointer.
  LbxReleaseColormapGrab(cmap, false);
  ScreenSaved* saved = SavedOf(s);
  if (saved) {
    s->DestroyColormap = saved->destroy;
    if (s->DestroyColormap) s->DestroyColormap(cmap);
    saved->destroy = s->DestroyColormap;
    s->DestroyColormap = DestroyWrapper;
  }
  // Freed last, after the screen's own procedure has run.
  if (LbxColormapPriv* p = PrivOf(cmap)) {
    cmap->devPrivates[gCmapIndex] = nullptr;
    XallocFree(p);
  }
}

// ---- the dump ----

struct DumpWriter {
  uint8_t* p;
  uint8_t* end;
  bool wide;  // 2-byte pixels
  int bits;   // bits per RGB value
  bool Byte(uint8_t v) {
    if (p >= end) return false;
    *p++ = v;
    return true;
  }
  // Two-byte pixels go high byte first whatever the client's byte order.
  bool Pixel(uint32_t v) { return wide ? Byte(static_cast<uint8_t>(v >> 8)) && Byte(static_cast<uint8_t>(v)) : Byte(static_cast<uint8_t>(v)); }
  bool Value(uint16_t v) {
    // Keeps the top bits of the 16-bit value, moved down: with 6 bits, 0xFFFF becomes 0x3F; with 8
    // bits, 0xABCD becomes 0xAB. Above 8 bits the full value goes out in two bytes.
    if (bits <= 8) return Byte(static_cast<uint8_t>(v >> (16 - bits)));
    return Byte(static_cast<uint8_t>(v >> 8)) && Byte(static_cast<uint8_t>(v));
  }
};

// One map: red, green and blue of each cell, or one channel (0, 1, 2).
bool DumpMap(DumpWriter& out, const ColormapEntry* cells, int size, bool dynamic, int channel) {
  // Free cells and temporary ones are left out and also end a run. AllocatedCells must apply the
  // same test, since the size of the dump buffer rests on its count.
  auto counts = [&](int i) { return cells[i].refcnt != 0 && cells[i].refcnt != kCellTemporary; };
  // In a static class nothing counts as writable, whatever the reference count says.
  auto writable = [&](int i) { return dynamic && cells[i].refcnt == kCellReadWrite; };
  auto colour = [&](int i) {
    const ColormapEntry* e = &cells[i];
    if (channel == 0) return out.Value(CellRed(e));
    if (channel == 1) return out.Value(CellGreen(e));
    if (channel == 2) return out.Value(CellBlue(e));
    return out.Value(CellRed(e)) && out.Value(CellGreen(e)) && out.Value(CellBlue(e));
  };
  int i = 0;
  while (i < size) {
    if (!counts(i)) {
      ++i;
      continue;
    }
    bool rw = writable(i);
    int j = i + 1;
    while (j < size && counts(j) && writable(j) == rw) ++j;
    int last = j - 1;
    if (rw) {
      if (last == i) {
        if (!out.Byte(1) || !out.Pixel(static_cast<uint32_t>(i))) return false;
      } else if (!out.Byte(3) || !out.Pixel(static_cast<uint32_t>(i)) || !out.Pixel(static_cast<uint32_t>(last))) {
        return false;
      }
    } else if (last == i) {
      if (!out.Byte(2) || !out.Pixel(static_cast<uint32_t>(i)) || !colour(i)) return false;
    } else {
      if (!out.Byte(4) || !out.Pixel(static_cast<uint32_t>(i)) || !out.Pixel(static_cast<uint32_t>(last))) return false;
      for (int k = i; k <= last; ++k)
        if (!colour(k)) return false;
    }
    i = j;
  }
  return true;
}

int AllocatedCells(const ColormapEntry* cells, int size) {
  int n = 0;
  for (int i = 0; i < size; ++i) n += cells[i].refcnt != 0 && cells[i].refcnt != kCellTemporary;
  return n;
}

// Sends the pending run to the grabbing proxy; a colormap that nobody has grabbed gets no event.
// It leaves the run variables alone, so the callers reset them.
void SendFreeCells(ColormapRecord* cmap) {
  LbxColormapPriv* priv = PrivOf(cmap);
  if (gRunFirst < 0 || !priv || !priv->grabber) return;
  uint32_t first = static_cast<uint32_t>(gRunFirst);
  // A lone pixel is reported as a range whose two ends are equal.
  uint32_t last = gRunLast < 0 ? first : static_cast<uint32_t>(gRunLast);
  SendCmapEvent(priv->grabber, LbxFreeCellsEvent, cmap->mid, first, last, 3);
}

}  // namespace

bool LbxColormapInit() {
  gWaiterType = RegisterResourceType(DeleteWaiter);
  gScreenIndex = NewScreenPrivateIndex();
  gCmapIndex = NewColormapPrivateIndex(PrivateInit);
  // Checked before anything is wrapped, so a failure leaves the screens' procedures as they were.
  if (!gWaiterType || gScreenIndex < 0 || gCmapIndex < 0) return false;
  // One record a screen for the whole run: the screen's own procedures of
  // this generation, wrapped (a record a generation was never freed).
  static ScreenSaved savedProcs[MAXSCREENS];
  for (int i = 0; i < ScreenCount && i < MAXSCREENS; ++i) {
    ScreenRecord* s = ScreenTable[i];
    ScreenSaved* saved = &savedProcs[i];
    saved->create = s->CreateColormap;
    saved->destroy = s->DestroyColormap;
    s->devPrivates[gScreenIndex] = saved;
    s->CreateColormap = CreateWrapper;
    s->DestroyColormap = DestroyWrapper;
  }
  return true;
}

// The one place where a grab ends: takes the record off the proxy's list, resumes the waiters and
// sets the state to free. keepCopy is for a release by the proxy itself, whose copy then stays
// usable.
void LbxReleaseColormapGrab(ColormapRecord* cmap, bool keepCopy) {
  LbxColormapPriv* priv = PrivOf(cmap);
  if (!priv || !priv->grabState) return;
  LbxProxy* proxy = priv->grabber;
  if (proxy) {
    for (LbxColormapPriv** p = &proxy->grabbedCmaps; *p; p = &(*p)->nextGrabbed)
      if (*p == priv) {
        *p = priv->nextGrabbed;
        break;
      }
  }
  priv->nextGrabbed = nullptr;
  while (priv->waiters) FreeResourceID(priv->waiters->id, RT_NONE);
  priv->grabState = 0;
  if (keepCopy && proxy) {
    // Lets the next grab by this same proxy be answered without a dump, unless copyCurrent has
    // been cleared in between.
    priv->lastSerial = proxy->serial;
    priv->copyCurrent = 1;
  } else {
    priv->lastSerial = 0;
    priv->copyCurrent = 0;
  }
  priv->grabber = nullptr;
}

// Each round removes the head of the list, through the release or by hand when the record does not
// name this proxy, so the loop comes to an end.
void LbxReleaseProxyColormaps(LbxProxy* proxy) {
  while (LbxColormapPriv* p = proxy->grabbedCmaps) {
    if (p->cmap && p->grabber == proxy)
      LbxReleaseColormapGrab(p->cmap, false);
    else
      proxy->grabbedCmaps = p->nextGrabbed;
  }
}

// Asked before an allocation goes ahead. True means that the client has been suspended and its
// request will run again later, so the caller must drop it now; false means carry on.
bool LbxColormapAllocCheck(ClientRecord* client, ColormapRecord* cmap, int request) {
  LbxColormapPriv* priv = PrivOf(cmap);
  if (!priv) return false;
  if (priv->grabState == 0) {
    LbxProxy* proxy = LbxProxyOf(client);
    // An allocation in a free colormap makes the last grabber's copy stale, unless the client sits
    // behind that same proxy.
    if (!proxy || proxy->serial != priv->lastSerial) priv->copyCurrent = 0;
    return false;
  }
  if (priv->grabState == 1 && priv->grabber) {
    SendCmapEvent(priv->grabber, LbxReleaseCmapEvent, cmap->mid, 0, 0, 1);
    // State 2 keeps further waiters from asking the proxy for the same release again.
    priv->grabState = 2;
  }
  // The grabbing proxy's own control client could never see the release
  // come: the grab ends here instead.
  LbxClient* holder = priv->grabber ? LbxControlClient(priv->grabber) : nullptr;
  if (holder && holder->client == client) {
    LbxReleaseColormapGrab(cmap, false);
    return false;
  }
  // If the wait cannot be set up the allocation goes ahead despite the grab, since a client
  // suspended without a waiter record would not be resumed by the release.
  if (!WaitForGrab(client, priv)) return false;
  // The core's allocation request, turned back for its rerun.
  if (client->swapped) LbxSwapRequestBack(client, xt::wire::RequestLayout(static_cast<uint8_t>(request)));
  SuspendForRerun(client);
  return true;
}

// False once a release has been asked for, although the proxy still holds the grab until it
// answers.
bool LbxColormapIsGrabbed(ColormapRecord* cmap) {
  LbxColormapPriv* p = PrivOf(cmap);
  return p && p->grabState == 1;
}

// Forces a full dump at the next grab.
void LbxColormapChanged(ColormapRecord* cmap) {
  if (LbxColormapPriv* p = PrivOf(cmap)) p->copyCurrent = 0;
}

void LbxBeginFreedPixels(ColormapRecord*) { gRunFirst = gRunLast = -1; }

// Collects ascending pixels into runs. For 5, 6, 7, 10 the arrival of 10 sends 5 to 7, and
// LbxEndFreedPixels then sends 10 on its own. A pixel at or below the end of the run is ignored,
// so duplicates do no harm but unsorted input would lose pixels; LbxSortPixels gives the needed
// order.
void LbxNoteFreedPixel(ColormapRecord* cmap, uint32_t pixel) {
  int64_t px = pixel;
  if (gRunFirst < 0) {
    gRunFirst = px;
    return;
  }
  int64_t end = gRunLast < 0 ? gRunFirst : gRunLast;
  if (px == end + 1) {
    gRunLast = px;
  } else if (px > end) {
    SendFreeCells(cmap);
    gRunFirst = px;
    gRunLast = -1;
  }
}

void LbxEndFreedPixels(ColormapRecord* cmap) {
  SendFreeCells(cmap);
  gRunFirst = gRunLast = -1;
}

void LbxSortPixels(uint32_t* pixels, int count) {
  if (pixels && count > 1) std::sort(pixels, pixels + count);
}

// Gives the proxy the grab and answers with the allocated cells. If another proxy holds the
// colormap, that one is asked to release it and this request is suspended and run again from the
// start.
int HandleLbxGrabCmap(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  if (!proxy) return LbxErrorCode;
  uint32_t id = xt::wire::lbx::GrabCmap(client).cmap();
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, SecurityWriteAccess));
  if (!cmap) {
    client->errorValue = id;
    return BadColor;
  }
  LbxColormapPriv* priv = EnsurePriv(cmap);
  if (!priv) return BadAlloc;
  // A proxy that grabs again what it holds would otherwise wait for itself. Releasing without
  // keeping the copy also makes sure that it gets a full dump.
  if (priv->grabState && priv->grabber == proxy) LbxReleaseColormapGrab(cmap, false);
  if (proxy->serial != priv->lastSerial) priv->copyCurrent = 0;
  if (priv->grabState) {
    if (priv->grabState == 1 && priv->grabber) {
      SendCmapEvent(priv->grabber, LbxReleaseCmapEvent, cmap->mid, 0, 0, 1);
      priv->grabState = 2;
    }
    if (!WaitForGrab(client, priv)) return BadAlloc;
    if (client->swapped)
      LbxSwapRequestBack(client, xt::wire::lbx::RequestLayout(Opcode(xt::wire::lbx::MinorOpcode::GrabCmap)));
    // The sequence was taken back on entry; the rerun takes it again.
    client->sequence++;
    SuspendForRerun(client);
    return Success;
  }
  VisualRecord* v = cmap->pVisual;
  int cls = cmap->cls & 7;
  bool dynamic = IsDynamicClass(cls);
  // Static classes have no cells to hand out, so they get the dump without a grab and no later
  // release is needed.
  if (dynamic) {
    priv->grabber = proxy;
    priv->grabState = 1;
    priv->nextGrabbed = proxy->grabbedCmaps;
    proxy->grabbedCmaps = priv;
  }
  bool three = cls == TrueColor || cls == DirectColor;
  // Clamped to 16 because the count minus one must fit four flag bits, and because DumpWriter
  // shifts by 16 minus this value. A missing or zero value counts as 8.
  int bits = v && v->bitsPerRGBValue ? v->bitsPerRGBValue : 8;
  if (bits > 16) bits = 16;
  int entries = v ? v->ColormapEntries : 0;
  uint8_t flags;
  uint8_t* dump = nullptr;
  uint64_t dumpLen = 0;
  if (priv->copyCurrent && dynamic) {
    // Tells the proxy that its kept copy still holds; no dump follows.
    flags = 0x80;
  } else {
    // The low four bits hold bits per value minus one, 0x10 marks two-byte pixels, 0x20 separate
    // channels, 0x40 a static map. An 8-bit PseudoColor map of 256 entries gives 0x07, a TrueColor
    // one of that size 0x67.
    flags = static_cast<uint8_t>((bits - 1) & 0x0F);
    if (entries > 256) flags |= 0x10;
    if (!dynamic) flags |= 0x40;
    if (three) flags |= 0x20;
    const bool channels = three && v;
    const int sizes[3] = {channels ? ChannelSize(v->redMask, v->offsetRed) : entries,
                          channels ? ChannelSize(v->greenMask, v->offsetGreen) : 0,
                          channels ? ChannelSize(v->blueMask, v->offsetBlue) : 0};
    int cells = AllocatedCells(cmap->red, sizes[0]);
    if (three) cells += AllocatedCells(cmap->green, sizes[1]) + AllocatedCells(cmap->blue, sizes[2]);
    // The worst case for a cell is 9 bytes: code, two-byte pixel and three two-byte values. Ranges
    // cost less per cell: two shared cells take 5 + 12 = 17 bytes, not 18. The separators and the
    // closing zero are covered too.
    uint64_t room = 33 + 9ull * static_cast<uint64_t>(cells) + (three ? 2 : 0);
    dump = static_cast<uint8_t*>(XallocZeroed(1, room));
    if (!dump) return BadAlloc;
    DumpWriter out{dump, dump + room, entries > 256, bits};
    bool ok;
    if (three) {
      ok = DumpMap(out, cmap->red, sizes[0], dynamic, 0) && out.Byte(5) &&
           DumpMap(out, cmap->green, sizes[1], dynamic, 1) && out.Byte(5) &&
           DumpMap(out, cmap->blue, sizes[2], dynamic, 2);
    } else {
      ok = DumpMap(out, cmap->red, entries, dynamic, -1);
    }
    ok = ok && out.Byte(0);
    if (!ok) {
      XallocFree(dump);
      return BadAlloc;
    }
    dumpLen = static_cast<uint64_t>(out.p - dump);
  }
  // The fixed 32 bytes have room for 24 bytes of dump after byte 8; the rest is rounded up to
  // 4-byte words. A dump of 25 bytes gives 1 word and 36 bytes in all, one of 29 gives 2 words and
  // 40 bytes.
  uint32_t words = dumpLen <= 24 ? 0 : static_cast<uint32_t>((dumpLen - 21) / 4);
  uint64_t total = 32 + 4ull * words;
  auto* rep = static_cast<uint8_t*>(XallocZeroed(1, total < 8 + dumpLen ? 8 + dumpLen : total));
  if (!rep) {
    XallocFree(dump);
    return BadAlloc;
  }
  xt::wire::InClientOrder(client, [&](auto order) {
    xt::wire::lbx::ordered::GrabCmapReplyOut<decltype(order)> out(rep);
    out.init(client, words);
    out.flags(flags);
  });
  // The dump starts within the fixed part, at byte 8.
  if (dumpLen) std::memcpy(rep + xt::wire::lbx::GrabCmapReplyOut::kDumpOffset, dump, dumpLen);
  XallocFree(dump);
  WriteToClient(client, static_cast<int>(total), rep);
  XallocFree(rep);
  return client->noClientException;
}

// Only the holder's release has an effect; from any other proxy, or on a free colormap, it
// succeeds without doing anything.
int HandleLbxReleaseCmap(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  if (!proxy) return LbxErrorCode;
  uint32_t id = xt::wire::lbx::ReleaseCmap(client).cmap();
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, SecurityReadAccess));
  if (!cmap) {
    client->errorValue = id;
    return BadColor;
  }
  LbxColormapPriv* priv = PrivOf(cmap);
  if (priv && priv->grabState && priv->grabber == proxy) LbxReleaseColormapGrab(cmap, true);
  return Success;
}

// The proxy has already chosen the pixel and the server must arrive at the same one. Only the
// grabber may do this, otherwise BadAccess.
int HandleLbxAllocColor(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  if (!proxy) return LbxErrorCode;
  xt::wire::lbx::AllocColor r(client);
  uint32_t id = r.cmap();
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, SecurityWriteAccess));
  if (!cmap) {
    client->errorValue = id;
    return BadColor;
  }
  LbxColormapPriv* priv = PrivOf(cmap);
  if (!priv || !priv->grabState || priv->grabber != proxy) return BadAccess;
  uint32_t want = r.pixel();
  uint32_t pixel = want;
  uint16_t red = r.red(), green = r.green(), blue = r.blue();
  int err = AllocColorCore(cmap, &red, &green, &blue, &pixel, client->index);
  if (err) return err;
  // The core settled on another cell than the proxy announced. That allocation is given back, so
  // that the error leaves no reference behind.
  if (pixel != want) {
    FreeColorsCore(cmap, client->index, 1, &pixel, 0);
    return BadAlloc;
  }
  return Success;
}

// Adds a reference to a cell for this client by reading the cell's colour and allocating that
// colour again, which is expected to find the same pixel.
int HandleLbxIncrementPixel(ClientRecord* client) {
  xt::wire::lbx::IncrementPixel r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.cmap();
  auto* cmap = static_cast<ColormapRecord*>(CheckedLookupResourceOfType(client, id, RT_COLORMAP, SecurityWriteAccess));
  if (!cmap) {
    client->errorValue = id;
    return BadColor;
  }
  uint32_t want = r.pixel();
  VisualRecord* v = cmap->pVisual;
  int cls = cmap->cls & 7;
  uint16_t red, green, blue;
  if ((cls == TrueColor || cls == DirectColor) && v) {
    uint32_t ri = (want & v->redMask) >> v->offsetRed, gi = (want & v->greenMask) >> v->offsetGreen,
             bi = (want & v->blueMask) >> v->offsetBlue;
    // Each channel index is checked against its own map before use; with 8-bit masks it must stay
    // below 256.
    if (ri >= uint32_t(ChannelSize(v->redMask, v->offsetRed)) || gi >= uint32_t(ChannelSize(v->greenMask, v->offsetGreen)) ||
        bi >= uint32_t(ChannelSize(v->blueMask, v->offsetBlue)))
      return BadValue;
    red = CellRed(&cmap->red[ri]);
    green = CellGreen(&cmap->green[gi]);
    blue = CellBlue(&cmap->blue[bi]);
  } else {
    if (!v || want >= v->ColormapEntries) {
      client->errorValue = want;
      return BadValue;
    }
    red = CellRed(&cmap->red[want]);
    green = CellGreen(&cmap->red[want]);
    blue = CellBlue(&cmap->red[want]);
  }
  uint32_t pixel = want;
  int err = AllocColorCore(cmap, &red, &green, &blue, &pixel, client->index);
  if (err) return err;
  // Happens when the same colour is found in a different cell; the reference just taken there is
  // dropped again.
  if (pixel != want) {
    FreeColorsCore(cmap, client->index, 1, &pixel, 0);
    return BadAlloc;
  }
  return Success;
}
