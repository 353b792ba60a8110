// Delivering events to the clients of a window, up the tree, to a window and
// its parent, and to the one client that holds a redirect; SendEvent.
#include "core/protocol/event_delivery.h"

#include <cstring>
#include <iterator>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/input_hooks.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"

using namespace winflags;

// Carries protocol events to the clients that asked for them. Structure notices, redirects, device
// events climbing the tree and SendEvent all end in OfferEventsToClient, which tests one client's
// mask, stamps the sequence number and writes. A window's selections live in two places, the
// creator's in eventMask and other clients' in nodes on the optional record, so delivery has to
// look at both. A filter of 0 means the event cannot be selected and is offered to the creator
// alone.
uint32_t EventFilter[128] = {
    0x80000000u, 0x80000000u, KeyPressMask, KeyReleaseMask, ButtonPressMask, ButtonReleaseMask, PointerMotionMask,
    EnterWindowMask, LeaveWindowMask, FocusChangeMask, FocusChangeMask, KeymapStateMask, ExposureMask, 0, 0,
    VisibilityChangeMask, SubstructureNotifyMask, StructureNotifyMask | SubstructureNotifyMask,
    StructureNotifyMask | SubstructureNotifyMask, StructureNotifyMask | SubstructureNotifyMask,
    SubstructureRedirectMask, StructureNotifyMask | SubstructureNotifyMask,
    StructureNotifyMask | SubstructureNotifyMask, SubstructureRedirectMask,
    StructureNotifyMask | SubstructureNotifyMask, ResizeRedirectMask, StructureNotifyMask | SubstructureNotifyMask,
    SubstructureRedirectMask, PropertyChangeMask, 0, 0, 0, ColormapChangeMask, 0, 0,
};

namespace {

constexpr uint32_t kStructure = StructureNotifyMask | SubstructureNotifyMask;

// Do-not-propagate masks shared between windows, with a count of the windows using each entry; a
// window keeps only the index in its flags. Entry 0 is never handed out and stays 0, so index 0
// means no mask. A count of 0 makes an entry free even if an old mask is still in it.
uint32_t gDontPropagateMasks[8];
int gDontPropagateRefs[8];

inline bool FlushSoon(uint8_t type) {
  uint8_t t = type & 0x7F;
  return t == KeyPress || t == KeyRelease || t == ButtonPress || t == ButtonRelease;
}

uint32_t OthersMask(const WindowRecord* w) { return w->optional ? w->optional->otherEventMasks : 0; }

// The owner comes from the client bits of the window's ID. The result can be null, which
// OfferEventsToClient answers with 0.
ClientRecord* Creator(const WindowRecord* w) {
  int idx = ClientIndexOf(w->drawable.id);
  return idx < MAXCLIENTS ? ClientTable[idx] : nullptr;
}

}  // namespace

uint32_t DoNotPropagateTableMask(int index) { return index >= 0 && index < 8 ? gDontPropagateMasks[index] : 0; }

// The optional record wins over the table because SetDoNotPropagateMask writes the full mask there
// whenever the record exists.
uint32_t DoNotPropagateMaskOf(const WindowRecord* w) {
  if (w->optional) return w->optional->dontPropagateMask;
  return gDontPropagateMasks[(w->flags & kDontPropagateMask) >> kDontPropagateShift];
}

void ResetDoNotPropagateTable() {
  std::memset(gDontPropagateMasks, 0, sizeof gDontPropagateMasks);
  std::memset(gDontPropagateRefs, 0, sizeof gDontPropagateRefs);
}

// Returns 1 when the client takes the events, 0 when it is gone or did not select them, and -1
// when the grab belongs to another client. The mask is tested first, so -1 means a client that
// wanted the event was refused.
int OfferEventsToClient(ClientRecord* client, ProtocolEvent* events, int count, uint32_t mask, uint32_t filter,
                        GrabRecord* grab) {
  if (!client || client->clientGone || (filter && !(filter & mask))) return 0;
  if (grab && ClientIndexOf(GrabResourceId(grab)) != client->index) return -1;
  // Hints apply to device motion only, not to one sent with SendEvent.
  if (events[0].type() == MotionNotify) {
    xt::wire::MotionNotifyEvent motion(events[0].bytes);
    // DeliverToWindowClients records the hint window after a motion is delivered. While it is
    // still this window, further motion is held back from a client using hints, yet reported as
    // delivered; otherwise detail 1 marks the event as a hint.
    if (mask & PointerMotionHintMask) {
      WindowRecord* hint = PointerMotionHintWindow();
      if (hint && hint->drawable.id == motion.event()) return 1;
      motion.detail(1);
    } else {
      motion.detail(0);
    }
  }
  // KeymapNotify carries key bits where other events hold the sequence number, so stamping it
  // would damage the map.
  for (int i = 0; i < count; ++i)
    if ((events[i].type() & 0x7F) != KeymapNotify) events[i].set16(2, static_cast<uint16_t>(client->sequence));
  if (client == ServerClient) {
    if (gWmHooks.events) gWmHooks.events(count, events, 1);
    return 1;
  }
  if (FlushSoon(events[0].type())) RequestPromptFlush();
  WriteClientEvents(client, count, events);
  return 1;
}

// Returns how many clients took the events or, when none did, minus the number a grab refused: one
// taker and two refusals give 1, no taker and two refusals give -2.
int DeliverToWindowClients(WindowRecord* w, ProtocolEvent* events, int count, uint32_t filter, GrabRecord* grab,
                           int) {
  uint8_t type = events[0].type() & 0x7F;
  // Extension events (64 and up) have no bits in these masks, so they pass only with filter 0.
  if ((type & 0x40) && filter) return 0;
  if (filter && !((w->eventMask | OthersMask(w)) & filter)) return 0;
  int delivered = 0, refused = 0;
  ClientRecord* last = nullptr;
  uint32_t lastMask = 0;
  ClientRecord* creator = Creator(w);
  int r = OfferEventsToClient(creator, events, count, w->eventMask, filter, grab);
  if (r > 0) {
    delivered++;
    last = creator;
    lastMask = w->eventMask;
  } else if (r < 0) {
    refused++;
  }
  if (filter && w->optional) {
    for (OtherClientSelection* o = w->optional->otherClients; o; o = o->next) {
      int idx = ClientIndexOf(o->resource);
      ClientRecord* c = idx < MAXCLIENTS ? ClientTable[idx] : nullptr;
      int rr = OfferEventsToClient(c, events, count, o->mask, filter, grab);
      if (rr > 0) {
        delivered++;
        last = c;
        lastMask = o->mask;
      } else if (rr < 0) {
        refused++;
      }
    }
  }
  // A ButtonPress sent with SendEvent (type bit 0x80) starts no grab.
  uint8_t raw = events[0].type();
  // SelectWindowEvents admits one holder of ButtonPressMask per window, so with that filter the
  // last taker is the one client the grab can belong to.
  if (raw == ButtonPress && delivered && !grab && last)
    StartAutomaticPointerGrab(last, w, lastMask);
  if (raw == MotionNotify) {
    if (delivered) {
      SetPointerMotionHintWindow(w);
    } else if (!delivered) {
      return -refused;
    }
  }
  return delivered ? delivered : -refused;
}

// Returns the number of deliveries. An event with both structure bits goes to the window and then
// to its parent; any other goes to w alone. CreateNotify is of the second kind, so w must then be
// the parent, already named in bytes 4 to 7.
int DeliverStructureEvent(WindowRecord* w, ProtocolEvent* events, int count, WindowRecord* otherParent) {
  if (count <= 0) return 0;
  uint8_t type = events[0].type() & 0x7F;
  uint32_t filter = EventFilter[type];
  if ((filter & SubstructureNotifyMask) && type != CreateNotify) events[0].set32(4, w->drawable.id);
  if (filter != kStructure) {
    int r = DeliverToWindowClients(w, events, count, filter, nullptr, 0);
    return r > 0 ? r : 0;
  }
  int total = 0;
  int r = DeliverToWindowClients(w, events, count, StructureNotifyMask, nullptr, 0);
  if (r > 0) total += r;
  if (w->parent) {
    // Bytes 4 to 7 name the window the event is reported on, so they are rewritten before each
    // delivery, and the caller's buffer keeps the last value.
    events[0].set32(4, w->parent->drawable.id);
    r = DeliverToWindowClients(w->parent, events, count, SubstructureNotifyMask, nullptr, 0);
    if (r > 0) total += r;
    if (type == ReparentNotify && otherParent) {
      events[0].set32(4, otherParent->drawable.id);
      r = DeliverToWindowClients(otherParent, events, count, SubstructureNotifyMask, nullptr, 0);
      if (r > 0) total += r;
    }
  }
  return total;
}

// Returns 2 when nobody holds the redirect, 0 when the requester itself holds it or the holder is
// gone, and 1 when the event was handed over. The 2 and 0 cases are separate so that a caller can
// tell them apart.
int OfferToRedirectClient(WindowRecord* w, ProtocolEvent* events, int count, uint32_t redirectMask,
                          ClientRecord* requester) {
  ClientRecord* target = nullptr;
  uint32_t mask = 0;
  if (w->eventMask & redirectMask) {
    target = Creator(w);
    mask = w->eventMask;
  } else if (w->optional) {
    for (OtherClientSelection* o = w->optional->otherClients; o; o = o->next)
      if (o->mask & redirectMask) {
        int idx = ClientIndexOf(o->resource);
        target = idx < MAXCLIENTS ? ClientTable[idx] : nullptr;
        mask = o->mask;
        break;
      }
  }
  if (!target) return 2;
  if (target == requester) return 0;
  return OfferEventsToClient(target, events, count, mask, redirectMask, nullptr);
}

void SetEventWindowFields(ProtocolEvent* e, WindowRecord* w, uint32_t child, bool computeChild) {
  WindowRecord* root = SpriteRootWindow();
  if (computeChild) {
    child = 0;
    WindowRecord** trace = nullptr;
    int n = SpriteTrace(&trace);
    // Walking back from the end of the trace, the entry whose parent is w is the child on the
    // pointer's path. Meeting w first leaves the child 0.
    for (int i = n - 1; i >= 0; --i) {
      if (trace[i] == w) break;
      if (trace[i]->parent == w) {
        child = trace[i]->drawable.id;
        break;
      }
    }
  }
  // Key, button and motion events are laid out alike.
  xt::wire::KeyPressEvent d(e->bytes);
  d.root(root ? root->drawable.id : 0);
  d.event(w->drawable.id);
  if (root && w->drawable.screen == root->drawable.screen) {
    d.sameScreen(1);
    d.child(child);
    // Window coordinates are root coordinates less the window's inside corner: rootX 150 in a
    // window at x 100 gives eventX 50.
    d.eventX(static_cast<int16_t>(d.rootX() - w->drawable.x));
    d.eventY(static_cast<int16_t>(d.rootY() - w->drawable.y));
  } else {
    d.sameScreen(0);
    d.child(0);
    d.eventX(0);
    d.eventY(0);
  }
}

// Climbs from w until a window's clients take the event, returning their number, or 0 when nothing
// was delivered. A grab refusal also ends the climb, so an ancestor never gets what a grab
// withheld lower down.
int PropagateDeviceEvent(WindowRecord* w, ProtocolEvent* event, GrabRecord* grab, WindowRecord* stopAt,
                         InputDevice*, int count) {
  uint8_t type = event->type() & 0x7F;
  uint32_t filter = EventFilter[type];
  if (type & 0x40) return 0;
  if (!(w->deliverableEvents & filter)) return 0;
  uint32_t child = 0;
  for (; w; w = w->parent) {
    if ((w->eventMask | OthersMask(w)) & filter) {
      SetEventWindowFields(event, w, child, false);
      int r = DeliverToWindowClients(w, event, count, filter, grab, 0);
      if (r > 0) return r;
      if (r < 0) return 0;
    }
    // Tested after delivery, so stopAt itself and a window that blocks propagation still get their
    // chance at the event.
    if (w == stopAt || (DoNotPropagateMaskOf(w) & filter)) return 0;
    // The next window up reports the branch the event came through as its child.
    child = w->drawable.id;
  }
  return 0;
}

int SelectWindowEvents(WindowRecord* w, ClientRecord* client, uint32_t mask) {
  // Nothing above bit 24 is accepted, so no selection made here can match the bit 31 that
  // EventFilter gives types 0 and 1.
  if (mask & ~AllEventMasks) {
    client->errorValue = mask;
    return BadValue;
  }
  // Only one client at a time may hold each of these on a window. The client's own earlier
  // selection is no conflict, so it may ask again.
  constexpr uint32_t kExclusive = SubstructureRedirectMask | ResizeRedirectMask | ButtonPressMask;
  uint32_t check = mask & kExclusive;
  if (check) {
    ClientRecord* creator = Creator(w);
    if (creator != client && (w->eventMask & check)) return BadAccess;
    if (w->optional)
      for (OtherClientSelection* o = w->optional->otherClients; o; o = o->next)
        if (ClientIndexOf(o->resource) != client->index && (o->mask & check)) return BadAccess;
  }
  // Read before the masks change, because the hint test below needs the old value.
  uint32_t oldMask = EventMaskOfClient(w, client);
  if (Creator(w) == client) {
    w->eventMask = mask;
  } else {
    OtherClientSelection* node = nullptr;
    if (w->optional)
      for (OtherClientSelection* o = w->optional->otherClients; o; o = o->next)
        if (ClientIndexOf(o->resource) == client->index) node = o;
    if (node) {
      // An empty mask drops the node through its resource ID. Returning here skips the hint test,
      // which an empty mask could not pass anyway.
      if (mask == 0) {
        FreeResourceID(node->resource, RT_NONE);
        return Success;
      }
      node->mask = mask;
    } else if (mask) {
      if (!AttachWindowOptional(w)) return BadAlloc;
      auto* o = static_cast<OtherClientSelection*>(Xalloc(sizeof(OtherClientSelection)));
      if (!o) return BadAlloc;
      o->mask = mask;
      o->resource = FakeClientID(client->index);
      o->next = w->optional->otherClients;
      w->optional->otherClients = o;
      if (!AddResource(o->resource, RT_OTHERCLIENT, w)) return BadAlloc;
    }
  }
  WindowRecord* hint = PointerMotionHintWindow();
  // A client that has just asked for hints would otherwise have its first motion held back by
  // OfferEventsToClient.
  if (hint == w && (mask & PointerMotionHintMask) && !(oldMask & PointerMotionHintMask) &&
      !(PointerIsGrabbed()))
    SetPointerMotionHintWindow(nullptr);
  UpdateReachableEvents(w);
  return Success;
}

int DeleteOtherClientSelection(void* value, uint32_t id) {
  auto* w = static_cast<WindowRecord*>(value);
  if (!w->optional) return 0;
  // Walking the links rather than the nodes lets the head be removed like any other node.
  for (OtherClientSelection** link = &w->optional->otherClients; *link; link = &(*link)->next) {
    OtherClientSelection* o = *link;
    if (o->resource != id) continue;
    *link = o->next;
    XallocFree(o);
    if (!w->optional->otherClients) DropDefaultWindowOptional(w);
    UpdateReachableEvents(w);
    return 0;
  }
  // A selection that is not on its window's list: a fault of ours, logged
  // rather than fatal.
  LogPrintf("%s (resource %x)", SjisText("ｸﾗｲｱﾝﾄはエヴェントに登録されていません"), id);
  return 0;
}

int SetDoNotPropagateMask(WindowRecord* w, ClientRecord* client, uint32_t mask, bool* checkOptional) {
  if ((mask & ~PropagateMask) && !BugCompatibilityMode) {
    client->errorValue = mask;
    return BadValue;
  }
  int old = static_cast<int>((w->flags & kDontPropagateMask) >> kDontPropagateShift);
  // The old entry is given up before the search, so a window that was its only user can take the
  // same slot again: a count of 1 falls to 0 and the slot counts as free.
  if (old) gDontPropagateRefs[old]--;
  int index = 0;
  if (mask) {
    int freeEntry = 0;
    // A used entry with the same mask is shared. Counting down leaves freeEntry at the lowest free
    // index: with 2 and 5 free, it ends as 2.
    for (int i = 7; i >= 1; --i) {
      if (gDontPropagateRefs[i] && gDontPropagateMasks[i] == mask) {
        index = i;
        break;
      }
      if (!gDontPropagateRefs[i]) freeEntry = i;
    }
    if (!index && freeEntry) {
      index = freeEntry;
      gDontPropagateMasks[index] = mask;
    }
    // All seven usable entries hold other masks, so this window keeps its mask in its own record
    // with index 0. If that record cannot be had, the old entry's count is restored, since the
    // flags still point to it.
    if (!index) {
      if (!AttachWindowOptional(w)) {
        if (old) gDontPropagateRefs[old]++;
        return BadAlloc;
      }
      w->flags &= ~kDontPropagateMask;
      w->optional->dontPropagateMask = mask;
      UpdateReachableEvents(w);
      return Success;
    }
  }
  w->flags = (w->flags & ~kDontPropagateMask) | (static_cast<uint32_t>(index) << kDontPropagateShift);
  if (index) gDontPropagateRefs[index]++;
  if (w->optional) {
    w->optional->dontPropagateMask = mask;
    *checkOptional = true;
  }
  UpdateReachableEvents(w);
  return Success;
}

// Input state is always let go; selections, the table reference and passive grabs go only with
// freeResources.
void DetachWindowFromInput(WindowRecord* w, bool freeResources) {
  if (freeResources) ForgetDestroyedWindow(w);
  EndGrabsAndFocusOnWindow(w);
  if (PointerMotionHintWindow() == w)
    SetPointerMotionHintWindow(nullptr);
  if (!freeResources) return;
  int index = static_cast<int>((w->flags & kDontPropagateMask) >> kDontPropagateShift);
  if (index) gDontPropagateRefs[index]--;
  w->flags &= ~kDontPropagateMask;
  // w->optional is tested again on each pass because removing the last selection may drop the
  // record. A failed free ends the loop, which would otherwise retry the same ID forever.
  while (w->optional && w->optional->otherClients) {
    uint32_t id = w->optional->otherClients->resource;
    if (!FreeResourceID(id, RT_NONE)) break;
  }
  FreeWindowPassiveGrabs(w);
}

namespace {

int SendEvent(ClientRecord* client) {
  xt::wire::SendEvent r(client);
  if (!r.sizeMatches()) return BadLength;
  ProtocolEvent ev{};
  std::memcpy(ev.bytes, r.event().data(), sizeof ev.bytes);
  uint8_t type = ev.type() & 0x7F;
  int lastExt = NextFreeExtensionEvent();
  // With two extension events registered NextFreeExtensionEvent gives 66, so 64 and 65 are
  // accepted and 66 is not.
  if (!((type >= 2 && type <= 34) || (type >= 64 && type < lastExt))) {
    client->errorValue = type;
    return BadValue;
  }
  if (type == ClientMessage && ev.bytes[1] != 8 && ev.bytes[1] != 16 && ev.bytes[1] != 32 && !BugCompatibilityMode) {
    client->errorValue = ev.bytes[1];
    return BadValue;
  }
  uint32_t mask = r.eventMask();
  if ((mask & ~AllEventMasks) && !BugCompatibilityMode) {
    client->errorValue = mask;
    return BadValue;
  }
  uint32_t dest = r.destination();
  WindowRecord* w = nullptr;
  WindowRecord* effectiveFocus = nullptr;
  if (dest == 0) {
    w = GetPointerWindow();
  } else if (dest == 1) {
    uint32_t special = 1;
    WindowRecord* focus = FocusWindowOrSpecial(&special);
    // No focus at all means the event is discarded without error; a focus that follows the pointer
    // root is taken as the root window.
    if (!focus && special == 0) return Success;
    if (!focus) focus = SpriteRootWindow();
    effectiveFocus = focus;
    WindowRecord* pw = GetPointerWindow();
    w = focus;
    // When the pointer is inside the focus window, delivery starts at the pointer's window and
    // climbs no higher than the focus.
    for (WindowRecord* a = pw; a; a = a->parent)
      if (a == focus) {
        w = pw;
        break;
      }
  } else {
    w = CheckedLookupWindow(dest, client, SecurityReadAccess);
  }
  // The pointer window or the focus is checked as a named window would be.
  if (w && dest <= 1 && client->checkAccess &&
      !client->checkAccess(client, w->drawable.id, RT_WINDOW, SecurityReadAccess, w)) {
    client->errorValue = dest;
    w = nullptr;
  }
  if (!w) return BadWindow;
  uint8_t propagate = r.propagate();
  if (propagate > 1) {
    client->errorValue = propagate;
    return BadValue;
  }
  // Set before delivery, so the tests on the raw type start no button grab and leave motion hints
  // alone.
  ev.bytes[0] |= kSendEventBit;
  if (!propagate) {
    DeliverToWindowClients(w, &ev, 1, mask, nullptr, 0);
    return Success;
  }
  for (; w; w = w->parent) {
    if (DeliverToWindowClients(w, &ev, 1, mask, nullptr, 0) != 0) break;
    if (w == effectiveFocus) break;
    // The mask shrinks at each level. An empty one must end the climb, because filter 0 would
    // offer the event to the next ancestor's creator.
    mask &= ~DoNotPropagateMaskOf(w);
    if (!mask) break;
  }
  return Success;
}

}  // namespace

void RegisterEventRequests() {
  using xt::wire::Opcode;
  static const CoreRequest kTable[] = {{Opcode(xt::wire::SendEvent::kOpcode), SendEvent, nullptr}};
  RegisterCoreRequests(kTable, 1);
}
