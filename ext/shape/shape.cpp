// The SHAPE extension: bounding and clip shapes of windows, their
// combination, and ShapeNotify with its selections.
#include <cstring>

#include "core/os/connection.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/extension.h"
#include "core/protocol/gc.h"
#include "core/protocol/input_device.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/shape.h"
#include "gdi/screen.h"
#include "mi/bitmap_to_region.h"

namespace {

namespace sh = xt::wire::shape;

enum : uint8_t { ShapeBounding = 0, ShapeClip = 1 };
// These values arrive straight from the request. ShapeCombineRegion rejects anything above
// ShapeInvert, so a new operation has to extend that test as well as the switch.
enum : uint8_t { ShapeSet = 0, ShapeUnion = 1, ShapeIntersect = 2, ShapeSubtract = 3, ShapeInvert = 4 };

// One client's wish for ShapeNotify on one window. A record is reachable two ways, through the
// window's list and through its own resource, and whichever goes first must undo the other:
// DeleteShapeEventClient unlinks the record, DeleteShapeEventList frees the resource.
struct ShapeEventClient {
  ShapeEventClient* next;
  ClientRecord* client;
  WindowRecord* window;
  uint32_t resource;
};

// gClientType marks a single selection, under an ID made for the selecting client; gListType marks
// a window's list head, under the window's own ID. Zero means not registered yet.
ResourceType gClientType = 0, gListType = 0;
int gShapeMajor = -1;
int gShapeEventBase = 0;

// The requests that can change a shape call this first, so that the serverTime NotifyShapeChange
// puts into its events is current.
void Refresh() {
  RefreshServerTime();
}

// Returns the slot itself, so that ShapeCombineRegion can replace the region in it. w->optional
// must exist: call AttachWindowOptional first, or use ExistingShape for reading.
Region*& ShapeOf(WindowRecord* w, int kind) {
  return kind == ShapeBounding ? w->optional->boundingShape : w->optional->clipShape;
}

// Null means the window has no shape of this kind and its default box applies. A shape that is
// present but empty is a different state.
Region* ExistingShape(WindowRecord* w, int kind) {
  if (!w->optional) return nullptr;
  return kind == ShapeBounding ? w->optional->boundingShape : w->optional->clipShape;
}

// Coordinates are relative to the inside corner of the window, so the border lies at negative
// positions. A 100 by 50 window with a border of 2 gives (-2, -2) to (102, 52) for ShapeBounding
// and (0, 0) to (100, 50) for ShapeClip.
Box DefaultBox(const WindowRecord* w, int kind) {
  int bw = kind == ShapeBounding ? w->borderWidth : 0;
  return Box{-bw, -bw, w->drawable.width + bw, w->drawable.height + bw};
}

Region* DefaultRegion(const WindowRecord* w, int kind) {
  Box b = DefaultBox(w, kind);
  return miNewRegion(&b, 1);
}

// Null when the window has no list. The head lives in its own allocation, so the pointer stays
// good while the first record is replaced.
ShapeEventClient** ListHead(uint32_t wid) {
  return static_cast<ShapeEventClient**>(LookupResourceOfType(wid, gListType));
}

// Must run after the shape has changed, since it reports the extents as they are now. Without a
// shape it sends the default box and shaped = 0.
void NotifyShapeChange(WindowRecord* w, int kind) {
  ShapeEventClient** head = ListHead(w->drawable.id);
  if (!head) return;
  Region* shape = ExistingShape(w, kind);
  Box b = shape ? shape->extents : DefaultBox(w, kind);
  for (ShapeEventClient* c = *head; c; c = c->next) {
    if (c->client == ServerClient || c->client->clientGone) continue;
    ProtocolEvent e{};
    sh::NotifyEvent notify(e.bytes);
    notify.init(static_cast<uint8_t>(gShapeEventBase)).shapeKind(static_cast<uint8_t>(kind));
    // Each receiver gets its own sequence number, cut to the 16 bits of the event field, not that
    // of the client whose request changed the shape.
    notify.sequence(static_cast<uint16_t>(c->client->sequence));
    notify.affectedWindow(w->drawable.id);
    notify.extentsX(static_cast<int16_t>(b.x1));
    notify.extentsY(static_cast<int16_t>(b.y1));
    notify.extentsWidth(static_cast<uint16_t>(b.x2 - b.x1));
    notify.extentsHeight(static_cast<uint16_t>(b.y2 - b.y1));
    notify.serverTime(CurrentServerTime().milliseconds);
    notify.shaped(shape ? 1 : 0);
    WriteClientEvents(c->client, 1, &e);
  }
}

// Applies src, moved by dx and dy, to the window's shape. It owns src from the call on: each
// return has either freed it or stored it in the window, so callers must not touch it afterwards.
int ShapeCombineRegion(ClientRecord* client, WindowRecord* w, int kind, int op, Region* src, int dx, int dy) {
  if (src && (dx || dy)) miOffsetRegion(src, dx, dy);
  // A window without a parent is a root, whose shape is left alone. The request still succeeds,
  // even with an invalid operation, because op is tested further down.
  if (!w->parent) {
    if (src) miFreeRegion(src);
    return Success;
  }
  if (!AttachWindowOptional(w)) {
    if (src) miFreeRegion(src);
    return BadAlloc;
  }
  if (op > ShapeInvert) {
    client->errorValue = static_cast<uint32_t>(op);
    if (src) miFreeRegion(src);
    return BadValue;
  }
  Region*& dst = ShapeOf(w, kind);
  bool taken = false;
  if (!src) {
    // A Mask of None takes the shape away, whatever the operation.
    if (dst) miFreeRegion(dst);
    dst = nullptr;
  } else if (op == ShapeSet) {
    if (dst) miFreeRegion(dst);
    // The region is stored without a copy; taken keeps it from being freed below while the window
    // uses it.
    dst = src;
    taken = true;
  } else {
    // A window without a shape of this kind has the default one.
    if (!dst && !(dst = DefaultRegion(w, kind))) {
      miFreeRegion(src);
      return BadAlloc;
    }
    switch (op) {
      case ShapeUnion: miRegionUnion(dst, dst, src); break;
      case ShapeIntersect: miIntersect(dst, dst, src); break;
      case ShapeSubtract: miRegionSubtract(dst, dst, src); break;
      // The operands are swapped: what remains is the part of src outside the old shape. If the
      // old shape spans x 0 to 100 and src 50 to 150, the result spans 100 to 150.
      default: miRegionSubtract(dst, src, dst); break;  // Invert
    }
  }
  if (src && !taken) miFreeRegion(src);
  ScreenRecord* s = w->drawable.screen;
  // The screen reacts before the clients are told, so a client that answers the event meets the
  // new shape already in effect.
  if (s->ReshapeWindow) s->ReshapeWindow(w);
  NotifyShapeChange(w, kind);
  return Success;
}

int CheckKind(ClientRecord* client, uint8_t kind) {
  if (kind > ShapeClip) {
    client->errorValue = kind;
    return BadValue;
  }
  return Success;
}

int QueryVersion(ClientRecord* client) {
  if (!sh::QueryVersion(client).sizeMatches()) return BadLength;
  return xt::wire::WriteReplyInClientOrder<sh::ordered::QueryVersionReply>(client, [&](auto& rep) {
    rep.majorVersion(1);
    rep.minorVersion(0);
  });
}

// Builds a region from the request's rectangles and passes it to ShapeCombineRegion, which also
// checks the operation.
int Rectangles(ClientRecord* client) {
  sh::Rectangles r(client);
  if (!r.sizeAtLeast()) return BadLength;
  Refresh();
  WindowRecord* w = LookupWindowForClient(r.destinationWindow(), client);
  if (!w) return BadWindow;
  if (int e = CheckKind(client, r.destinationKind())) return e;
  uint8_t ordering = r.ordering();
  if (ordering > 3) {
    client->errorValue = ordering;
    return BadValue;
  }
  auto list = r.rectangles();
  // Bytes left over after the last whole rectangle make the length wrong. With 8 bytes to a
  // rectangle, 12 bytes of list hold one and leave 4.
  if (r.rest().size()) return BadLength;
  uint64_t n = list.size();
  // An empty list is valid and gives an empty region, so at least one element is allocated; a null
  // result then means only that memory ran out.
  xRectangle* rects = XallocArray<xRectangle>(n ? n : 1);
  if (!rects) return BadAlloc;
  for (uint64_t i = 0; i < n; ++i) rects[i] = {list[i].x(), list[i].y(), list[i].width(), list[i].height()};
  // The client claims an ordering for its rectangles; a negative result means they do not keep to
  // it. Otherwise the result tells miRegionFromRectangles what order it can rely on.
  int kindCode = CheckClipRectOrdering(static_cast<int>(n), rects, ordering);
  if (kindCode < 0) {
    XallocFree(rects);
    return BadMatch;
  }
  Region* region = miRegionFromRectangles(static_cast<int>(n), rects, kindCode);
  XallocFree(rects);
  if (!region) return BadAlloc;
  return ShapeCombineRegion(client, w, r.destinationKind(), r.operation(), region, r.xOffset(), r.yOffset());
}

int Mask(ClientRecord* client) {
  sh::Mask r(client);
  if (!r.sizeMatches()) return BadLength;
  Refresh();
  WindowRecord* w = CheckedLookupWindow(r.destinationWindow(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  if (int e = CheckKind(client, r.destinationKind())) return e;
  uint32_t pid = r.sourceBitmap();
  // Stays null for a source of None, which ShapeCombineRegion takes as the order to remove the
  // shape.
  Region* region = nullptr;
  if (pid) {
    auto* p = static_cast<PixmapRecord*>(CheckedLookupResourceOfType(client, pid, RT_PIXMAP, SecurityReadAccess));
    if (!p) {
      client->errorValue = pid;
      return BadPixmap;
    }
    // Only a bitmap can be a mask: one bit per pixel says whether the pixel belongs to the shape.
    if (p->drawable.screen != w->drawable.screen || p->drawable.depth != 1) return BadMatch;
    ScreenRecord* s = w->drawable.screen;
    region = s->RegionFromBitmap ? s->RegionFromBitmap(p) : miRegionFromBitmap(p);
    if (!region) return BadAlloc;
  }
  return ShapeCombineRegion(client, w, r.destinationKind(), r.operation(), region, r.xOffset(), r.yOffset());
}

int Combine(ClientRecord* client) {
  sh::Combine r(client);
  if (!r.sizeMatches()) return BadLength;
  Refresh();
  WindowRecord* w = LookupWindowForClient(r.destinationWindow(), client);
  if (!w) return BadWindow;
  if (!AttachWindowOptional(w)) return BadAlloc;
  if (int e = CheckKind(client, r.destinationKind())) return e;
  WindowRecord* src = LookupWindowForClient(r.sourceWindow(), client);
  if (!src) return BadWindow;
  uint8_t srcKind = r.sourceKind();
  if (srcKind > ShapeClip) {
    client->errorValue = srcKind;
    return BadValue;
  }
  if (src->drawable.screen != w->drawable.screen) return BadMatch;
  Region* region;
  // The source's region has to be copied, as ShapeCombineRegion moves its argument and then frees
  // or keeps it. Source and destination may even be the same window and kind.
  if (Region* existing = ExistingShape(src, srcKind)) {
    region = miNewRegion(nullptr, 1);
    if (region) miCopyRegionContents(region, existing);
  } else {
    region = DefaultRegion(src, srcKind);
  }
  if (!region) return BadAlloc;
  return ShapeCombineRegion(client, w, r.destinationKind(), r.operation(), region, r.xOffset(), r.yOffset());
}

int Offset(ClientRecord* client) {
  sh::Offset r(client);
  if (!r.sizeMatches()) return BadLength;
  Refresh();
  WindowRecord* w = LookupWindowForClient(r.destinationWindow(), client);
  if (!w) return BadWindow;
  uint8_t kind = r.destinationKind();
  if (int e = CheckKind(client, kind)) return e;
  // The region is moved in place. A window without a shape keeps its default one, so there is
  // nothing to move or reshape, but the event below is sent all the same.
  if (Region* shape = ExistingShape(w, kind)) {
    miOffsetRegion(shape, r.xOffset(), r.yOffset());
    ScreenRecord* s = w->drawable.screen;
    if (s->ReshapeWindow) s->ReshapeWindow(w);
  }
  NotifyShapeChange(w, kind);
  return Success;
}

int QueryExtents(ClientRecord* client) {
  sh::QueryExtents r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = LookupWindowForClient(r.destinationWindow(), client);
  if (!w) return BadWindow;
  Region* b = ExistingShape(w, ShapeBounding);
  Region* c = ExistingShape(w, ShapeClip);
  Box bb = b ? b->extents : DefaultBox(w, ShapeBounding);
  Box cb = c ? c->extents : DefaultBox(w, ShapeClip);
  return xt::wire::WriteReplyInClientOrder<sh::ordered::QueryExtentsReply>(client, [&](auto& rep) {
    rep.boundingShaped(b ? 1 : 0);
    rep.clipShaped(c ? 1 : 0);
    rep.boundingShapeExtentsX(static_cast<int16_t>(bb.x1));
    rep.boundingShapeExtentsY(static_cast<int16_t>(bb.y1));
    rep.boundingShapeExtentsWidth(static_cast<uint16_t>(bb.x2 - bb.x1));
    rep.boundingShapeExtentsHeight(static_cast<uint16_t>(bb.y2 - bb.y1));
    rep.clipShapeExtentsX(static_cast<int16_t>(cb.x1));
    rep.clipShapeExtentsY(static_cast<int16_t>(cb.y1));
    rep.clipShapeExtentsWidth(static_cast<uint16_t>(cb.x2 - cb.x1));
    rep.clipShapeExtentsHeight(static_cast<uint16_t>(cb.y2 - cb.y1));
  });
}

// Turns ShapeNotify on or off for this client on one window. Repeating a request changes nothing:
// a second enable finds the existing record, and a disable without one just succeeds.
int SelectInput(ClientRecord* client) {
  sh::SelectInput r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.destinationWindow(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  auto** head =
      static_cast<ShapeEventClient**>(CheckedLookupResourceOfType(client, w->drawable.id, gListType, SecurityWriteAccess));
  uint8_t enable = r.enable();
  if (enable > 1) {
    client->errorValue = enable;
    return BadValue;
  }
  ShapeEventClient* mine = nullptr;
  ShapeEventClient** link = nullptr;
  if (head)
    for (ShapeEventClient** l = head; *l; l = &(*l)->next)
      if ((*l)->client == client) {
        mine = *l;
        link = l;
        break;
      }
  if (!enable) {
    if (mine) {
      // Naming gClientType keeps DeleteShapeEventClient from running, because the record is
      // unlinked and freed by hand right here.
      FreeResourceID(mine->resource, gClientType);
      *link = mine->next;
      XallocFree(mine);
    }
    return Success;
  }
  if (mine) return Success;
  auto* rec = static_cast<ShapeEventClient*>(Xalloc(sizeof(ShapeEventClient)));
  if (!rec) return BadAlloc;
  rec->client = client;
  rec->window = w;
  // An ID belonging to the client ties the record to the client's resources, so it goes away with
  // them.
  rec->resource = FakeClientID(client->index);
  if (!AddResource(rec->resource, gClientType, rec)) return BadAlloc;
  if (!head) {
    head = static_cast<ShapeEventClient**>(Xalloc(sizeof(ShapeEventClient*)));
    if (!head) {
      // RT_NONE skips no delete function, so DeleteShapeEventClient frees the record. It is not in
      // a list yet, so there is nothing to unlink.
      FreeResourceID(rec->resource, RT_NONE);
      return BadAlloc;
    }
    *head = nullptr;
    if (!AddResource(w->drawable.id, gListType, head)) {
      FreeResourceID(rec->resource, RT_NONE);
      return BadAlloc;
    }
  }
  // Linked only once both resources exist, so no failure above leaves a half-made record in the
  // list.
  rec->next = *head;
  *head = rec;
  return Success;
}

int InputSelected(ClientRecord* client) {
  sh::InputSelected r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = LookupWindowForClient(r.destinationWindow(), client);
  if (!w) return BadWindow;
  auto** head =
      static_cast<ShapeEventClient**>(CheckedLookupResourceOfType(client, w->drawable.id, gListType, SecurityReadAccess));
  bool on = false;
  if (head)
    for (ShapeEventClient* c = *head; c; c = c->next)
      if (c->client == client) on = true;
  return xt::wire::WriteReplyInClientOrder<sh::ordered::InputSelectedReply>(client, [&](auto& rep) {
    rep.enabled(on ? 1 : 0);
  });
}

int GetRectangles(ClientRecord* client) {
  sh::GetRectangles r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = LookupWindowForClient(r.window(), client);
  if (!w) return BadWindow;
  uint8_t kind = r.sourceKind();
  if (int e = CheckKind(client, kind)) return e;
  Region* shape = ExistingShape(w, kind);
  Box one = DefaultBox(w, kind);
  const Box* boxes = shape ? RegionRects(shape) : &one;
  uint32_t n = shape ? static_cast<uint32_t>(RegionNumRects(shape)) : 1;
  // An empty shape is answered with no rectangles, whereas a window without a shape is answered
  // with its default box.
  if (shape && RegionNil(shape)) n = 0;
  constexpr size_t kRect = xt::wire::RECTANGLEOut::kBytes;
  // One rectangle more than needed, so the size is not zero when n is 0.
  auto* list = static_cast<uint8_t*>(Xalloc(kRect * n + kRect));
  if (!list) return BadAlloc;
  xt::wire::InClientOrder(client, [&](auto order) {
    using O = decltype(order);
    // The extra length counts units of 4 bytes and a rectangle takes two of them: 3 rectangles are
    // 24 bytes, or 6 units.
    sh::ordered::GetRectanglesReply<O> rep(client, 2 * n);
    rep.ordering(static_cast<uint8_t>(xt::wire::ClipOrdering::YXBanded));
    rep.rectanglesLen(n);
    for (uint32_t i = 0; i < n; ++i) {
      xt::wire::ordered::RECTANGLEOut<O> rect(list + kRect * i);
      rect.x(static_cast<int16_t>(boxes[i].x1));
      rect.y(static_cast<int16_t>(boxes[i].y1));
      rect.width(static_cast<uint16_t>(boxes[i].x2 - boxes[i].x1));
      rect.height(static_cast<uint16_t>(boxes[i].y2 - boxes[i].y1));
    }
    WriteToClient(client, rep.size(), rep.data());
    if (n) WriteToClient(client, static_cast<int>(kRect * n), list);
  });
  XallocFree(list);
  return client->noClientException;
}

int DispatchShape(ClientRecord* client) {
  switch (static_cast<sh::MinorOpcode>(client->requestBuffer[1])) {
    case sh::MinorOpcode::QueryVersion: return QueryVersion(client);
    case sh::MinorOpcode::Rectangles: return Rectangles(client);
    case sh::MinorOpcode::Mask: return Mask(client);
    case sh::MinorOpcode::Combine: return Combine(client);
    case sh::MinorOpcode::Offset: return Offset(client);
    case sh::MinorOpcode::QueryExtents: return QueryExtents(client);
    case sh::MinorOpcode::SelectInput: return SelectInput(client);
    case sh::MinorOpcode::InputSelected: return InputSelected(client);
    case sh::MinorOpcode::GetRectangles: return GetRectangles(client);
  }
  return BadRequest;
}

// Requests of clients with the other byte order are swapped by the module's description and then
// reach the same handlers through DispatchShape.
int DispatchSwappedShape(ClientRecord* client) {
  return SwapExtensionRequest(client, xt::wire::shape::kModule, DispatchShape);
}

// Runs when a selection's resource is freed. The window's list may not exist, as after a failed
// SelectInput, and then the record is only freed.
int DeleteShapeEventClient(void* value, uint32_t) {
  auto* rec = static_cast<ShapeEventClient*>(value);
  if (ShapeEventClient** head = ListHead(rec->window->drawable.id))
    for (ShapeEventClient** l = head; *l; l = &(*l)->next)
      if (*l == rec) {
        *l = rec->next;
        break;
      }
  XallocFree(rec);
  return 0;
}

// Runs when the list's resource under the window's ID is freed. Skipping gClientType matters here:
// DeleteShapeEventClient would free each record too, and the XallocFree below would free it again.
int DeleteShapeEventList(void* value, uint32_t) {
  auto** head = static_cast<ShapeEventClient**>(value);
  while (ShapeEventClient* c = *head) {
    *head = c->next;
    FreeResourceID(c->resource, gClientType);
    XallocFree(c);
  }
  XallocFree(head);
  return 0;
}

}  // namespace

void RegisterShapeExtension() {
  // The types are made once a generation: switched off and on again, the
  // extension finds the event selections its clients already made.
  static uint32_t typesGeneration = 0;
  // A new server generation needs new types; the old numbers do not carry over.
  if (typesGeneration != ServerGeneration || !gClientType || !gListType) {
    gClientType = RegisterResourceType(DeleteShapeEventClient);
    gListType = RegisterResourceType(DeleteShapeEventList);
    typesGeneration = ServerGeneration;
  }
  if (gClientType && gListType) {
    ExtensionEntry* e = AddExtensions("SHAPE", 1, 0, DispatchShape, DispatchSwappedShape, ExtensionCloseDownNothing,
                                      MinorOpcodeFromRequest);
    if (e) {
      gShapeMajor = e->base;
      gShapeEventBase = e->eventBase;
      // Indexed by the event base assigned just now, so it can be filled in only after
      // AddExtensions has succeeded.
      EventSwapVector[gShapeEventBase] =
          CopySwappedExtensionEvent<xt::wire::shape::kModule, xt::wire::shape::EventCode::Notify>;
    }
  }
  SetExtensionSecure("SHAPE", gCoreSettings.secureExtensionMask & EXT_SHAPE);
}
