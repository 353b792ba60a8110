// The window requests: CreateWindow through QueryTree.
#include <cstring>
#include <iterator>

#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/protocol/screen.h"

using namespace winflags;

bool CirculateFoldSkips(ClientRecord* client, WindowRecord* w, int nextOpcode, int direction);
extern bool CopyBatchingOn;

// The GetWindowAttributes reply (44 bytes) and the GetGeometry reply (32
// bytes), in the server's byte order; LBX sends both in one reply.
void FillGetWindowAttributesReply(WindowRecord* w, ClientRecord* client, uint8_t* rep) {
  BeginReply(rep, client, 3);
  std::memset(rep + 32, 0, 12);
  uint32_t bs = (w->flags & kBackingStoreMask) >> kBackingStoreShift;
  if ((w->flags & kForcedBS) && bs != 2) bs = 0;
  rep[1] = static_cast<uint8_t>(bs);
  PutLE32(rep + 8, WindowVisual(w));
  PutLE16(rep + 12, w->drawable.cls);
  rep[14] = static_cast<uint8_t>(BitGravityOf(w));
  rep[15] = static_cast<uint8_t>(WindowGravityOf(w));
  PutLE32(rep + 16, w->optional ? w->optional->backingBitPlanes : ~0u);
  PutLE32(rep + 20, w->optional ? w->optional->backingPixel : 0);
  rep[24] = (w->flags & kSaveUnder) ? 1 : 0;
  uint32_t cmap = w->drawable.cls == InputOnly ? 0 : WindowColormap(w);
  rep[25] = cmap && IsColormapInstalled(cmap, w) ? 1 : 0;
  rep[26] = !IsMapped(w) ? 0 : IsRealized(w) ? 2 : 1;
  rep[27] = (w->flags & kOverrideRedirect) ? 1 : 0;
  PutLE32(rep + 28, cmap);
  PutLE32(rep + 32, w->eventMask | (w->optional ? w->optional->otherEventMasks : 0));
  PutLE32(rep + 36, EventMaskOfClient(w, client));
  PutLE16(rep + 40, static_cast<uint16_t>(DoNotPropagateMaskOf(w)));
}

int GetGeometryCore(ClientRecord* client, uint32_t id, uint8_t* rep) {
  DrawableRecord* d;
  if (client->trustLevel == XSecurityClientTrusted && client->lastDrawableID == id && client->lastDrawable)
    d = client->lastDrawable;
  else
    d = static_cast<DrawableRecord*>(CheckedLookupResourceOfClass(client, id, RC_DRAWABLE, SecurityReadAccess));
  if (!d) {
    client->errorValue = id;
    return BadDrawable;
  }
  BeginReply(rep, client, 0);
  rep[1] = d->depth;
  WindowRecord* root = WindowTable[d->screen ? d->screen->index : 0];
  PutLE32(rep + 8, root ? root->drawable.id : 0);
  PutLE16(rep + 16, d->width);
  PutLE16(rep + 18, d->height);
  if ((d->type == DRAWABLE_WINDOW || d->type == UNDRAWABLE_WINDOW) && d->id == id) {
    auto* w = reinterpret_cast<WindowRecord*>(d);
    PutLE16(rep + 12, static_cast<uint16_t>(w->origin.x - w->borderWidth));
    PutLE16(rep + 14, static_cast<uint16_t>(w->origin.y - w->borderWidth));
    PutLE16(rep + 20, w->borderWidth);
  }
  return Success;
}

namespace {

int Pending(ClientRecord* c, int error) { return c->noClientException ? c->noClientException : error; }

int CreateWindow(ClientRecord* client) {
  Req r(client);
  if (client->reqLen < 8) return BadLength;
  uint32_t wid = r.u32(4);
  client->errorValue = wid;
  if (!IsNewClientID(wid, client)) return BadIDChoice;
  WindowRecord* parent = CheckedLookupWindow(r.u32(8), client, SecurityWriteAccess);
  if (!parent) return BadWindow;
  uint32_t mask = r.u32(28);
  if (client->reqLen != 8 + static_cast<uint32_t>(__builtin_popcount(mask))) return BadLength;
  uint16_t width = r.u16(16), height = r.u16(18);
  if (!width || !height) {
    client->errorValue = 0;
    return BadValue;
  }
  uint32_t values[32];
  int n = __builtin_popcount(mask);
  for (int i = 0; i < n; ++i) values[i] = r.u32(32 + 4 * static_cast<uint64_t>(i));
  int error;
  WindowRecord* w = CreateWindowCore(wid, parent, r.i16(12), r.i16(14), width, height, r.u16(20), r.u16(22), mask,
                                     values, r.u8(1), client, r.u32(24), &error);
  if (w) {
    uint32_t saved = w->eventMask;
    w->eventMask = 0;
    if (!AddResource(wid, RT_WINDOW, w)) return BadAlloc;
    w->eventMask = saved;
  }
  return Pending(client, error);
}

int ChangeWindowAttributes(ClientRecord* client) {
  Req r(client);
  if (client->reqLen < 3) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  uint32_t mask = r.u32(8);
  if (client->reqLen != 3 + static_cast<uint32_t>(__builtin_popcount(mask))) return BadLength;
  uint32_t values[32];
  int n = __builtin_popcount(mask);
  for (int i = 0; i < n; ++i) values[i] = r.u32(12 + 4 * static_cast<uint64_t>(i));
  int error = ChangeWindowAttributesCore(w, mask, values, client);
  return Pending(client, error);
}

int GetWindowAttributes(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  uint8_t rep[44];
  FillGetWindowAttributesReply(w, client, rep);
  WriteReplyToClient(client, 44, rep);
  return Success;
}

int DestroyWindow(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityDestroyAccess);
  if (!w) return BadWindow;
  if (w->parent) FreeResourceID(w->drawable.id, RT_NONE);
  return client->noClientException;
}

int DestroySubwindows(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityDestroyAccess);
  if (!w) return BadWindow;
  DestroySubwindowsCore(w, client);
  return client->noClientException;
}

int ChangeSaveSet(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  if (ClientIndexOf(w->drawable.id) == client->index) return BadMatch;
  uint8_t mode = r.u8(1);
  if (mode > 1) {
    client->errorValue = mode;
    return BadValue;
  }
  int result = AlterSaveSet(client, w, mode);
  return Pending(client, result);
}

int ReparentWindow(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  WindowRecord* p = CheckedLookupWindow(r.u32(8), client, SecurityWriteAccess);
  if (!p) return BadWindow;
  if (w->drawable.screen != p->drawable.screen) return BadMatch;
  if (BackgroundKind(w) == BackgroundParentRelative && p->drawable.depth != w->drawable.depth) return BadMatch;
  if (w->drawable.cls != InputOnly && p->drawable.cls == InputOnly) return BadMatch;
  // A root window has no parent to leave.
  if (!w->parent) return BadMatch;
  int result = ReparentWindowCore(w, p, r.i16(12), r.i16(14), client);
  return Pending(client, result);
}

int MapOrUnmap(ClientRecord* client, int which) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  switch (which) {
    case 8: MapWindowCore(w, client); break;
    case 9: MapSubwindowsCore(w, client); break;
    case 10: UnmapWindowCore(w, false); break;
    case 11: UnmapSubwindowsCore(w); break;
  }
  return client->noClientException;
}
int MapWindow(ClientRecord* c) { return MapOrUnmap(c, 8); }
int MapSubwindows(ClientRecord* c) { return MapOrUnmap(c, 9); }
int UnmapWindow(ClientRecord* c) { return MapOrUnmap(c, 10); }
int UnmapSubwindows(ClientRecord* c) { return MapOrUnmap(c, 11); }

int ConfigureWindowRequest(ClientRecord* client) {
  Req r(client);
  if (client->reqLen < 3) return BadLength;
  uint32_t mask = r.u16(8);
  if (client->reqLen != 3 + static_cast<uint32_t>(__builtin_popcount(mask))) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  uint32_t values[16];
  int n = __builtin_popcount(mask);
  for (int i = 0; i < n; ++i) values[i] = r.u32(12 + 4 * static_cast<uint64_t>(i));
  int result = ConfigureWindow(w, mask, values, client);
  return Pending(client, result);
}

int NextBufferedOpcode(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || !conn->input) return 0;
  InputBuffer* in = conn->input;
  const uint8_t* next = in->bufptr + in->lenLastReq;
  if (next + 4 > in->buffer + in->bufcnt) return 0;
  return next[0];
}

int CirculateWindow(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint8_t dir = r.u8(1);
  if (dir > 1) {
    client->errorValue = dir;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  if (CopyBatchingOn && client->readRequest == ReadNextRequest) {
    if (CirculateFoldSkips(client, w, NextBufferedOpcode(client), dir)) return Success;
  }
  CirculateWindowCore(w, dir, client);
  return Success;
}

int GetGeometry(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint8_t rep[32];
  int err = GetGeometryCore(client, r.u32(4), rep);
  if (err) return err;
  WriteReplyToClient(client, 32, rep);
  return Success;
}

int QueryTree(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  uint32_t n = 0;
  for (WindowRecord* c = w->lastChild; c; c = c->prevSib) n++;
  uint8_t rep[32];
  BeginReply(rep, client, n);
  WindowRecord* root = RootOf(w);
  PutLE32(rep + 8, root ? root->drawable.id : 0);
  PutLE32(rep + 12, w->parent ? w->parent->drawable.id : 0);
  PutLE16(rep + 16, static_cast<uint16_t>(n));
  auto* ids = static_cast<uint8_t*>(Xalloc(4 * static_cast<size_t>(n) + 4));
  if (!ids) return BadAlloc;
  uint32_t k = 0;
  for (WindowRecord* c = w->lastChild; c; c = c->prevSib, ++k) PutLE32(ids + 4 * k, c->drawable.id);
  WriteReplyToClient(client, 32, rep);
  if (n) {
    if (client->swapped)
      for (uint32_t i = 0; i < n; ++i) std::swap(ids[4 * i], ids[4 * i + 3]), std::swap(ids[4 * i + 1], ids[4 * i + 2]);
    WriteToClient(client, static_cast<int>(4 * n), ids);
  }
  XallocFree(ids);
  return Success;
}

}  // namespace

void RegisterWindowRequests() {
  static const CoreRequest kTable[] = {
      {1, CreateWindow, nullptr},      {2, ChangeWindowAttributes, nullptr},
      {3, GetWindowAttributes, nullptr}, {4, DestroyWindow, nullptr},
      {5, DestroySubwindows, nullptr}, {6, ChangeSaveSet, nullptr},
      {7, ReparentWindow, nullptr},    {8, MapWindow, nullptr},
      {9, MapSubwindows, nullptr},     {10, UnmapWindow, nullptr},
      {11, UnmapSubwindows, nullptr},  {12, ConfigureWindowRequest, nullptr},
      {13, CirculateWindow, nullptr},  {14, GetGeometry, nullptr},
      {15, QueryTree, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
