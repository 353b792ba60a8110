// The window requests: CreateWindow through QueryTree.
#include <cstring>
#include <iterator>

#include "core/os/connection.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/draw_device.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"
#include "core/protocol/screen.h"

using namespace winflags;

bool CirculateFoldSkips(ClientRecord* client, WindowRecord* w, int nextOpcode, int direction);

// The GetWindowAttributes reply (44 bytes) and the GetGeometry reply (32
// bytes), in the server's byte order; LBX sends both in one reply.
void FillGetWindowAttributesReply(WindowRecord* w, ClientRecord* client, uint8_t* out) {
  xt::wire::GetWindowAttributesReply rep(client);
  uint32_t bs = (w->flags & kBackingStoreMask) >> kBackingStoreShift;
  // A setting forced by the server is not shown as the client's choice: a stored 1 is reported as
  // 0, while a 2 is reported as it is.
  if ((w->flags & kForcedBS) && bs != 2) bs = 0;
  rep.backingStore(static_cast<uint8_t>(bs));
  rep.visual(WindowVisual(w));
  rep.class_(w->drawable.cls);
  rep.bitGravity(static_cast<uint8_t>(BitGravityOf(w)));
  rep.winGravity(static_cast<uint8_t>(WindowGravityOf(w)));
  // Without an optional record the defaults are reported, the same values for which
  // ChangeWindowAttributesCore makes no record.
  rep.backingPlanes(w->optional ? w->optional->backingBitPlanes : ~0u);
  rep.backingPixel(w->optional ? w->optional->backingPixel : 0);
  rep.saveUnder((w->flags & kSaveUnder) ? 1 : 0);
  // An InputOnly window has no colormap, so 0 is sent and the installed check is skipped.
  uint32_t cmap = w->drawable.cls == InputOnly ? 0 : WindowColormap(w);
  rep.mapIsInstalled(cmap && IsColormapInstalled(cmap, w) ? 1 : 0);
  // 0 is unmapped, 1 is mapped under an ancestor that is not, and 2 is viewable. Realized is the
  // test, so a shown InputOnly window also reports 2.
  rep.mapState(!IsMapped(w) ? 0 : IsRealized(w) ? 2 : 1);
  rep.overrideRedirect((w->flags & kOverrideRedirect) ? 1 : 0);
  rep.colormap(cmap);
  rep.allEventMasks(w->eventMask | (w->optional ? w->optional->otherEventMasks : 0));
  rep.yourEventMask(EventMaskOfClient(w, client));
  rep.doNotPropagateMask(static_cast<uint16_t>(DoNotPropagateMaskOf(w)));
  // The caller's buffer must have room for the whole fixed reply; its size is not passed in.
  std::memcpy(out, rep.data(), static_cast<size_t>(rep.size()));
}

// Writes to out only on success. On failure it returns the error with errorValue set, so the
// caller must check the result before sending the buffer.
int GetGeometryCore(ClientRecord* client, uint32_t id, uint8_t* out) {
  DrawableRecord* d;
  // A trusted client asking again about its last drawable skips the lookup. Other clients go
  // through the checked lookup every time.
  if (client->trustLevel == XSecurityClientTrusted && client->lastDrawableID == id && client->lastDrawable)
    d = client->lastDrawable;
  else
    d = static_cast<DrawableRecord*>(CheckedLookupResourceOfClass(client, id, RC_DRAWABLE, SecurityReadAccess));
  if (!d) {
    client->errorValue = id;
    return BadDrawable;
  }
  xt::wire::GetGeometryReply rep(client);
  rep.depth(d->depth);
  // A drawable without a screen is answered with the root of screen 0.
  WindowRecord* root = WindowTable[d->screen ? d->screen->index : 0];
  rep.root(root ? root->drawable.id : 0);
  rep.width(d->width);
  rep.height(d->height);
  // Only windows have a position and a border; for a pixmap these fields are not set.
  if ((d->type == DRAWABLE_WINDOW || d->type == UNDRAWABLE_WINDOW) && d->id == id) {
    auto* w = reinterpret_cast<WindowRecord*>(d);
    // The origin is that of the inside, while the protocol wants the outer corner: an origin of 12
    // with a border of 2 gives 10.
    rep.x(static_cast<int16_t>(w->origin.x - w->borderWidth));
    rep.y(static_cast<int16_t>(w->origin.y - w->borderWidth));
    rep.borderWidth(w->borderWidth);
  }
  std::memcpy(out, rep.data(), static_cast<size_t>(rep.size()));
  return Success;
}

namespace {

// An exception already recorded for the client takes precedence over the request's own result.
int Pending(ClientRecord* c, int error) { return c->noClientException ? c->noClientException : error; }

int CreateWindow(ClientRecord* client) {
  xt::wire::CreateWindow r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t wid = r.wid();
  // Set ahead of the checks so that a BadIDChoice error carries the refused id.
  client->errorValue = wid;
  if (!IsNewClientID(wid, client)) return BadIDChoice;
  WindowRecord* parent = CheckedLookupWindow(r.parent(), client, SecurityWriteAccess);
  if (!parent) return BadWindow;
  uint32_t mask = r.valueMask();
  auto list = r.valueList();
  // Each set mask bit needs exactly one value: mask 0x802 has two bits and must come with two
  // values. A longer or shorter list is refused before anything is created.
  if (list.size() != static_cast<uint64_t>(__builtin_popcount(mask))) return BadLength;
  uint16_t width = r.width(), height = r.height();
  if (!width || !height) {
    client->errorValue = 0;
    return BadValue;
  }
  // A 32-bit mask can have at most 32 set bits, so the copy always fits.
  uint32_t values[32];
  int n = __builtin_popcount(mask);
  for (int i = 0; i < n; ++i) values[i] = list[static_cast<uint64_t>(i)];
  int error;
  WindowRecord* w = CreateWindowCore(wid, parent, r.x(), r.y(), width, height, r.borderWidth(), r.class_(), mask,
                                     values, r.depth(), client, r.visual(), &error);
  if (w) {
    uint32_t saved = w->eventMask;
    // With the mask at zero, nothing that happens inside AddResource can send the creator events
    // for a window whose id isn't registered yet. The mask is put back only after that has
    // succeeded.
    w->eventMask = 0;
    if (!AddResource(wid, RT_WINDOW, w)) return BadAlloc;
    w->eventMask = saved;
  }
  return Pending(client, error);
}

int ChangeWindowAttributes(ClientRecord* client) {
  xt::wire::ChangeWindowAttributes r(client);
  if (!r.sizeAtLeast()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  uint32_t mask = r.valueMask();
  auto list = r.valueList();
  if (list.size() != static_cast<uint64_t>(__builtin_popcount(mask))) return BadLength;
  uint32_t values[32];
  int n = __builtin_popcount(mask);
  for (int i = 0; i < n; ++i) values[i] = list[static_cast<uint64_t>(i)];
  // An error here does not mean that nothing happened: attributes handled before the failing one
  // stay changed.
  int error = ChangeWindowAttributesCore(w, mask, values, client);
  return Pending(client, error);
}

int GetWindowAttributes(ClientRecord* client) {
  xt::wire::GetWindowAttributes r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  uint8_t rep[xt::wire::GetWindowAttributesReply::kFixedBytes];
  FillGetWindowAttributesReply(w, client, rep);
  WriteReplyToClient(client, sizeof rep, rep);
  return Success;
}

int DestroyWindow(ClientRecord* client) {
  xt::wire::DestroyWindow r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityDestroyAccess);
  if (!w) return BadWindow;
  // Destruction goes through the resource id, so that the id and the window disappear together.
  // For a root the request does nothing and reports no error.
  if (w->parent) FreeResourceID(w->drawable.id, RT_NONE);
  return client->noClientException;
}

int DestroySubwindows(ClientRecord* client) {
  xt::wire::DestroySubwindows r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityDestroyAccess);
  if (!w) return BadWindow;
  DestroySubwindowsCore(w, client);
  return client->noClientException;
}

int ChangeSaveSet(ClientRecord* client) {
  xt::wire::ChangeSaveSet r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  // A save set protects other clients' windows when this client goes away, so adding its own
  // windows makes no sense and is refused.
  if (ClientIndexOf(w->drawable.id) == client->index) return BadMatch;
  uint8_t mode = r.mode();
  if (mode > 1) {
    client->errorValue = mode;
    return BadValue;
  }
  int result = AlterSaveSet(client, w, mode);
  return Pending(client, result);
}

int ReparentWindow(ClientRecord* client) {
  xt::wire::ReparentWindow r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  WindowRecord* p = CheckedLookupWindow(r.parent(), client, SecurityWriteAccess);
  if (!p) return BadWindow;
  if (w->drawable.screen != p->drawable.screen) return BadMatch;
  // A ParentRelative background borrows the parent's tile, so it can't move under a parent of
  // another depth.
  if (BackgroundKind(w) == BackgroundParentRelative && p->drawable.depth != w->drawable.depth) return BadMatch;
  // An InputOnly parent can't hold windows that have contents.
  if (w->drawable.cls != InputOnly && p->drawable.cls == InputOnly) return BadMatch;
  // A root window has no parent to leave.
  if (!w->parent) return BadMatch;
  int result = ReparentWindowCore(w, p, r.x(), r.y(), client);
  return Pending(client, result);
}

// MapWindow, MapSubwindows, UnmapWindow and UnmapSubwindows: a window.
template <class Request>
int MapOrUnmap(ClientRecord* client) {
  Request r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  using Op = xt::wire::MajorOpcode;
  // The opcode picks the operation at compile time, and the last branch takes whatever remains, so
  // a further request type needs its own branch. The results are not used, since all four
  // functions return Success on every path.
  if constexpr (Request::kOpcode == Op::MapWindow)
    MapWindowCore(w, client);
  else if constexpr (Request::kOpcode == Op::MapSubwindows)
    MapSubwindowsCore(w, client);
  else if constexpr (Request::kOpcode == Op::UnmapWindow)
    UnmapWindowCore(w, false);
  else
    UnmapSubwindowsCore(w);
  return client->noClientException;
}
int MapWindow(ClientRecord* c) { return MapOrUnmap<xt::wire::MapWindow>(c); }
int MapSubwindows(ClientRecord* c) { return MapOrUnmap<xt::wire::MapSubwindows>(c); }
int UnmapWindow(ClientRecord* c) { return MapOrUnmap<xt::wire::UnmapWindow>(c); }
int UnmapSubwindows(ClientRecord* c) { return MapOrUnmap<xt::wire::UnmapSubwindows>(c); }

int ConfigureWindowRequest(ClientRecord* client) {
  xt::wire::ConfigureWindow r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t mask = r.valueMask();
  auto list = r.valueList();
  if (list.size() != static_cast<uint64_t>(__builtin_popcount(mask))) return BadLength;
  // The window is looked up only after the length check, so a request wrong in both respects is
  // answered with BadLength.
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  uint32_t values[16];
  int n = __builtin_popcount(mask);
  for (int i = 0; i < n; ++i) values[i] = list[static_cast<uint64_t>(i)];
  int result = ConfigureWindow(w, mask, values, client);
  return Pending(client, result);
}

// Peeks at the request after the current one without consuming it. 0 means that no input or no
// complete 4-byte header is there; no core request has that opcode.
int NextBufferedOpcode(ClientRecord* client) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || !conn->input) return 0;
  InputBuffer* in = conn->input;
  const uint8_t* next = in->bufptr + in->lenLastReq;
  // With the buffer filled to 114, a current request at offset 100 and 12 bytes long puts next at
  // 112. A header would end at 116, so the answer is 0.
  if (next + 4 > in->buffer + in->bufcnt) return 0;
  return next[0];
}

int CirculateWindow(ClientRecord* client) {
  xt::wire::CirculateWindow r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t dir = r.direction();
  if (dir > 1) {
    client->errorValue = dir;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  // Peeking ahead makes sense only if the client's requests come from the connection's buffer,
  // hence the test for ReadNextRequest. If the fold takes the request over, no restacking is done
  // here and the client still gets Success.
  if (CopyBatchingOn && client->readRequest == ReadNextRequest) {
    if (CirculateFoldSkips(client, w, NextBufferedOpcode(client), dir)) return Success;
  }
  CirculateWindowCore(w, dir, client);
  return Success;
}

int GetGeometry(ClientRecord* client) {
  xt::wire::GetGeometry r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t rep[xt::wire::GetGeometryReply::kFixedBytes];
  int err = GetGeometryCore(client, r.drawable(), rep);
  if (err) return err;
  WriteReplyToClient(client, sizeof rep, rep);
  return Success;
}

int QueryTree(ClientRecord* client) {
  xt::wire::QueryTree r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  uint32_t n = 0;
  // Children are walked from last to first, because QueryTree lists them from bottom to top.
  for (WindowRecord* c = w->lastChild; c; c = c->prevSib) n++;
  xt::wire::QueryTreeReply rep(client, n);
  WindowRecord* root = RootOf(w);
  rep.root(root ? root->drawable.id : 0);
  rep.parent(w->parent ? w->parent->drawable.id : 0);
  rep.childrenLen(static_cast<uint16_t>(n));
  // The 4 extra bytes keep the size above zero for a window without children: n of 0 asks for 4
  // bytes, n of 3 for 16. The allocation comes before the first write, so BadAlloc can still be
  // returned in place of a reply.
  auto* ids = static_cast<uint8_t*>(Xalloc(4 * static_cast<size_t>(n) + 4));
  if (!ids) return BadAlloc;
  uint32_t k = 0;
  for (WindowRecord* c = w->lastChild; c; c = c->prevSib, ++k) PutLE32(ids + 4 * k, c->drawable.id);
  WriteReplyToClient(client, rep.size(), rep.data());
  if (n) {
    // The reply header has gone out already, and the ids follow as its data. Swapping them in
    // place does no harm, as the array is freed right after.
    if (client->swapped)
      WriteSwapped32InPlace(client, static_cast<int>(4 * n), ids);
    else
      WriteToClient(client, static_cast<int>(4 * n), ids);
  }
  XallocFree(ids);
  return Success;
}

}  // namespace

void RegisterWindowRequests() {
  using xt::wire::Opcode;
  // The table has static storage, so its entries remain valid after this function returns. A new
  // window request needs its handler above and a row here.
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::CreateWindow::kOpcode), CreateWindow, nullptr},
      {Opcode(xt::wire::ChangeWindowAttributes::kOpcode), ChangeWindowAttributes, nullptr},
      {Opcode(xt::wire::GetWindowAttributes::kOpcode), GetWindowAttributes, nullptr},
      {Opcode(xt::wire::DestroyWindow::kOpcode), DestroyWindow, nullptr},
      {Opcode(xt::wire::DestroySubwindows::kOpcode), DestroySubwindows, nullptr},
      {Opcode(xt::wire::ChangeSaveSet::kOpcode), ChangeSaveSet, nullptr},
      {Opcode(xt::wire::ReparentWindow::kOpcode), ReparentWindow, nullptr},
      {Opcode(xt::wire::MapWindow::kOpcode), MapWindow, nullptr},
      {Opcode(xt::wire::MapSubwindows::kOpcode), MapSubwindows, nullptr},
      {Opcode(xt::wire::UnmapWindow::kOpcode), UnmapWindow, nullptr},
      {Opcode(xt::wire::UnmapSubwindows::kOpcode), UnmapSubwindows, nullptr},
      {Opcode(xt::wire::ConfigureWindow::kOpcode), ConfigureWindowRequest, nullptr},
      {Opcode(xt::wire::CirculateWindow::kOpcode), CirculateWindow, nullptr},
      {Opcode(xt::wire::GetGeometry::kOpcode), GetGeometry, nullptr},
      {Opcode(xt::wire::QueryTree::kOpcode), QueryTree, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
