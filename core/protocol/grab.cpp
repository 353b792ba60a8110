// Grab records, passive grabs and their matching, the activation and end of
// pointer and keyboard grabs, event freezing, AllowEvents and the replay of
// the events queued while a device was frozen.
#include "core/protocol/clients.h"
#include "core/protocol/grab.h"

#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_hooks.h"
#include "core/protocol/input_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "core/protocol/screen.h"

namespace {

// Eight 32-bit words give one bit for each value from 0 to 255, the range that BitSet and
// MaskWithoutDetail check before they index.
constexpr int kMaskWords = 8;  // 256 bits

// State of the replay that RecomputeFreezes runs. AllowSomeEvents fills device and window just
// before it ends a grab, so that the RecomputeFreezes call in EndPointerGrab or EndKeyboardGrab
// finds the saved event to hand out again. While playing is set, a nested call starts no second
// replay, and grabs started by a replayed event take their time from here.
struct ReplayState {
  bool playing;
  InputDevice* device;
  WindowRecord* window;
  TimeStamp time;
};
ReplayState gReplay;

// First-in first-out list of the events held for frozen devices. The tail is null exactly when the
// list is empty, and appends go through it.
QueuedEvent* gQueueHead = nullptr;
QueuedEvent* gQueueTail = nullptr;
int gQueueCount = 0;
// Keeps a full queue from logging each dropped event; cleared once the count is below the limit
// again.
bool gQueueFullLogged = false;
int gConfinedPassiveGrabs = 0;  // live passive grabs with a confine-to window

// Ownership is compared by the client index inside the resource id, so an active grab made with
// clientAsMask and a passive grab with its own id still count as one owner's. A null client owns
// nothing.
bool SameClient(const GrabRecord* g, const ClientRecord* c) { return c && GrabClientIndex(g) == c->index; }
bool SameOwner(const GrabRecord* a, const GrabRecord* b) { return GrabClientIndex(a) == GrabClientIndex(b); }

// Value 37 is word 1, bit 5. Values past 255, such as AnyModifier, have no bit and read as not
// set.
bool BitSet(const uint32_t* mask, uint16_t v) { return v < 256 && (mask[v >> 5] & (1u << (v & 31))); }

// savedEventCount is both the length and the known capacity, so a long save after a short one
// resizes again. When the resize fails, the device keeps its old buffer and count.
bool SaveEvents(InputDevice* d, const ProtocolEvent* events, int count) {
  if (count <= 0) return false;
  if (d->savedEventCount < count) {
    auto* grown = XallocResizeArray(d->savedEvents, static_cast<size_t>(count));
    if (!grown) return false;
    d->savedEvents = grown;
  }
  std::memcpy(d->savedEvents, events, sizeof(ProtocolEvent) * static_cast<size_t>(count));
  d->savedEventCount = count;
  return true;
}

// With no active device this is false, so EveryActiveDeviceFrozen is then true and
// RecomputeFreezes leaves the queue alone.
bool AnyActiveDeviceThawed() {
  for (InputDevice* d = ActiveDevices(); d; d = d->next)
    if (!d->frozen) return true;
  return false;
}

bool EveryActiveDeviceFrozen() { return !AnyActiveDeviceThawed(); }

// The windows of the sprite trace and the focus trace may be tried.
bool TryWindowPassiveGrabs(WindowRecord* w, InputDevice* device, ProtocolEvent* event, int count) {
  uint8_t type = event->type();
  // The event is dressed up as a grab record with one exact detail and one exact modifier state,
  // so GrabsOverlap can do the matching.
  GrabRecord tmpl{};
  tmpl.window = w;
  tmpl.device = device;
  tmpl.type = type;
  tmpl.detail.exact = event->bytes[1];
  for (GrabRecord* grab = w->optional ? w->optional->passiveGrabs : nullptr; grab; grab = grab->next) {
    // Copied from each candidate, so the modifier source can't cause a mismatch; what counts is
    // the key state of the device that the grab names.
    tmpl.modifierSource = grab->modifierSource;
    KeyboardKeys* keys = grab->modifierSource ? grab->modifierSource->keys : nullptr;
    uint16_t mods = 0;
    // A KeyPress from the modifier source itself is matched with prevState, other events with
    // state. Without a key class the modifiers count as 0.
    if (keys) mods = (device == grab->modifierSource && type == KeyPress) ? keys->prevState : keys->state;
    // The grab requests admit exact modifiers up to 0xFF, so a higher bit left in here would keep
    // an exact grab from matching.
    tmpl.modifiers.exact = mods & 0xFF;
    if (!GrabsOverlap(&tmpl, grab)) continue;
    WindowRecord* confine = grab->confineTo;
    // A grab whose confine-to window is gone, unrealized or without area is passed over, and the
    // next one in the list is tried.
    if (grab->confineGone || (confine && !(IsRealized(confine) && miRegionHasArea(&confine->borderSize)))) continue;
    // Whether the client that would receive the events may see this device.
    if (!DeviceAccessAllowed(GrabClient(grab), device, false)) return false;
    device->grabStart(device, grab, CurrentServerTime(), true);
    // StartPointerGrab and StartKeyboardGrab copy the record into the device, so the active grab
    // is the device's copy and no longer the list entry.
    GrabRecord* active = device->grab;
    SetEventWindowFields(event, active->window, 0, true);
    uint32_t filter = EventFilter[type & 0x7F];
    // The filter is passed as the mask too, so the activating event is offered whatever event mask
    // the grab asked for.
    OfferEventsToClient(GrabClient(active), event, count, filter, filter, active);
    // A synchronous grab has just frozen the device. The event is kept because AllowSomeEvents
    // replays only from FROZEN_WITH_EVENT.
    if (device->freezeState == FROZEN_NO_EVENT) {
      SaveEvents(device, event, count);
      device->freezeState = FROZEN_WITH_EVENT;
    }
    return true;
  }
  return false;
}

}  // namespace

ClientRecord* GrabClient(const GrabRecord* g) {
  int idx = GrabClientIndex(g);
  return idx < MAXCLIENTS ? ClientTable[idx] : nullptr;
}

uint32_t GrabResourceId(const GrabRecord* grab) { return grab->resource; }

bool ReplayingEvents() { return gReplay.playing; }
TimeStamp ReplayTime() { return gReplay.time; }
int QueuedEventCount() { return gQueueCount; }

// ---- records and matching ----

GrabRecord* NewGrabRecord(int client, InputDevice* device, WindowRecord* window, uint32_t eventMask,
                          bool ownerEvents, uint8_t keyboardMode, uint8_t pointerMode, InputDevice* modifierSource,
                          uint16_t modifiers, uint8_t type, uint16_t detail, WindowRecord* confineTo,
                          CursorRecord* cursor) {
  // Zeroed memory leaves next and both allowed sets null, so a wildcard starts out matching
  // everything.
  auto* g = static_cast<GrabRecord*>(XallocZeroed(1, sizeof(GrabRecord)));
  if (!g) return nullptr;
  // The id carries the client's bits, from which GrabClientIndex reads the owner, and is the key
  // under which the grab is registered as a resource.
  g->resource = FakeClientID(client);
  g->device = device;
  g->window = window;
  g->eventMask = eventMask;
  g->ownerEvents = ownerEvents;
  g->keyboardMode = keyboardMode;
  g->pointerMode = pointerMode;
  g->coreGrab = device == GetCoreKeyboard() || device == GetCorePointer();
  g->coreMods = modifierSource == GetCoreKeyboard();
  g->modifierSource = modifierSource;
  g->modifiers.exact = modifiers;
  g->type = type;
  g->detail.exact = detail;
  g->confineTo = confineTo;
  // Counted from creation, even before the grab is on a window's list; FreeGrabRecord or
  // ForgetConfineWindow takes it back.
  if (confineTo) gConfinedPassiveGrabs++;
  g->cursor = cursor;
  if (cursor) ReferenceCursor(cursor);
  return g;
}

// Frees the record, its two sets and its cursor reference, but doesn't unlink it: a record on a
// window's list must be taken off first.
void FreeGrabRecord(GrabRecord* grab) {
  if (!grab) return;
  if (grab->confineTo) gConfinedPassiveGrabs--;
  XallocFree(grab->modifiers.allowed);
  XallocFree(grab->detail.allowed);
  if (grab->cursor) ReleaseCursor(grab->cursor, 0);
  XallocFree(grab);
}

// Whether first takes in second. A wildcard without a set takes in everything, one with a set only
// the exact values in it, and an exact value only its equal. With wildcard 0 and 38 removed from
// its set, 39 is covered, but 38 is not, nor is another wildcard, even one with an equal set.
bool DetailCovers(const GrabDetail& first, const GrabDetail& second, uint16_t wildcard) {
  if (first.exact == wildcard)
    return !first.allowed || (second.exact != wildcard && BitSet(first.allowed, second.exact));
  return second.exact != wildcard && first.exact == second.exact;
}

bool GrabCovers(const GrabRecord* first, const GrabRecord* second) {
  return DetailCovers(first->modifiers, second->modifiers, AnyModifier) &&
         DetailCovers(first->detail, second->detail, 0);
}

bool GrabsOverlap(const GrabRecord* a, const GrabRecord* b) {
  if (a->device != b->device || a->modifierSource != b->modifierSource || a->type != b->type) return false;
  // Covering in either direction is an overlap. The two tests after it find crossed pairs where
  // neither covers the other: key 38 with AnyModifier and any key with modifiers 4 both match key
  // 38 with modifiers 4.
  if (GrabCovers(a, b) || GrabCovers(b, a)) return true;
  if (DetailCovers(b->detail, a->detail, 0) && DetailCovers(a->modifiers, b->modifiers, AnyModifier)) return true;
  return DetailCovers(a->detail, b->detail, 0) && DetailCovers(b->modifiers, a->modifiers, AnyModifier);
}

uint32_t* MaskWithoutDetail(const uint32_t* old, uint16_t value) {
  // The old set is left as it was, so RemovePassiveGrabs can still back out; the caller owns the
  // new one.
  auto* m = XallocArray<uint32_t>(kMaskWords);
  if (!m) return nullptr;
  for (int i = 0; i < kMaskWords; ++i) m[i] = old ? old[i] : ~0u;
  // Value 38 clears bit 6 of word 1.
  if (value < 256) m[value >> 5] &= ~(1u << (value & 31));
  return m;
}

// ---- passive grabs ----

int AddPassiveGrab(GrabRecord* grab) {
  // Takes over the record: on failure it has been freed, so the caller must not use it again.
  WindowRecord* w = grab->window;
  for (GrabRecord* g = w->optional ? w->optional->passiveGrabs : nullptr; g; g = g->next)
    if (GrabsOverlap(grab, g) && !SameOwner(grab, g)) {
      FreeGrabRecord(grab);
      return BadAccess;
    }
  // The optional record holds the head of the list, so it has to exist before the grab can be
  // linked.
  if (!AttachWindowOptional(w)) {
    FreeGrabRecord(grab);
    return BadAlloc;
  }
  // A client may add grabs that overlap its own. The newest goes to the head, so
  // TryWindowPassiveGrabs meets it first.
  grab->next = w->optional->passiveGrabs;
  w->optional->passiveGrabs = grab;
  // On failure the delete function unlinks and frees it.
  if (!AddResource(grab->resource, RT_PASSIVEGRAB, grab)) return BadAlloc;
  return Success;
}

int DestroyPassiveGrabResource(void* value, uint32_t) {
  auto* grab = static_cast<GrabRecord*>(value);
  WindowRecord* w = grab->window;
  // A grab made but never linked (a failed removal) is on no list.
  if (w && w->optional) {
    // Walking the address of each link lets one write remove the head or a later entry.
    for (GrabRecord** link = &w->optional->passiveGrabs; *link; link = &(*link)->next) {
      if (*link != grab) continue;
      *link = grab->next;
      // The optional record may go with its last grab, so w->optional must not be used after this
      // without a new test.
      if (!w->optional->passiveGrabs) DropDefaultWindowOptional(w);
      break;
    }
  }
  FreeGrabRecord(grab);
  return 0;
}

void FreeWindowPassiveGrabs(WindowRecord* w) {
  // Both pointers are read again on each pass, since freeing the resource unlinks the grab and may
  // drop the optional record.
  while (w->optional && w->optional->passiveGrabs) {
    GrabRecord* g = w->optional->passiveGrabs;
    if (FreeResourceID(g->resource, RT_NONE)) continue;
    // Not a resource (it should be): unlinked and freed here.
    w->optional->passiveGrabs = g->next;
    FreeGrabRecord(g);
  }
}

// Takes the template's combinations away from the same client's grabs, in two phases. The first
// loop only plans and allocates; the window's list and the sets in use change after the whole plan
// has succeeded. A return of 0 therefore leaves the grabs as they were, and 1 also covers the case
// of nothing to remove.
int RemovePassiveGrabs(GrabRecord* tmpl) {
  WindowRecord* w = tmpl->window;
  if (!w->optional) return 1;
  int n = 0;
  for (GrabRecord* g = w->optional->passiveGrabs; g; g = g->next) n++;
  if (n == 0) return 1;
  // A grab leads to at most one delete, one add and one update, so n entries are enough for each
  // array.
  auto** deletes = XallocArray<GrabRecord*>(static_cast<size_t>(n));
  auto** adds = XallocArray<GrabRecord*>(static_cast<size_t>(n));
  auto*** updates = XallocArray<uint32_t**>(static_cast<size_t>(n));
  auto** details = XallocArray<uint32_t*>(static_cast<size_t>(n));
  if (!deletes || !adds || !updates || !details) {
    XallocFree(deletes);
    XallocFree(adds);
    XallocFree(updates);
    XallocFree(details);
    return 0;
  }
  int nd = 0, na = 0, nu = 0;
  bool ok = true;
  // Stages a reduced set with the address it belongs to; the set in use stays in place until the
  // commit.
  auto update = [&](uint32_t** field, uint16_t value) {
    uint32_t* m = MaskWithoutDetail(*field, value);
    if (!m) {
      ok = false;
      return;
    }
    updates[nu] = field;
    details[nu++] = m;
  };
  for (GrabRecord* g = w->optional->passiveGrabs; g && ok; g = g->next) {
    if (GrabClientIndex(g) != GrabClientIndex(tmpl) || !GrabsOverlap(g, tmpl)) continue;
    bool gDetailWild = g->detail.exact == 0, gModsWild = g->modifiers.exact == AnyModifier;
    bool tDetailWild = tmpl->detail.exact == 0, tModsWild = tmpl->modifiers.exact == AnyModifier;
    // Nothing of this grab would be left.
    if (GrabCovers(tmpl, g)) {
      deletes[nd++] = g;
    } else if (!gDetailWild && gModsWild) {
      // One key or button with any modifiers: only the template's modifiers go. Key 38 with
      // AnyModifier, less 38 with modifiers 4, still matches 38 with the other modifiers.
      update(&g->modifiers.allowed, tmpl->modifiers.exact);
    } else if (gDetailWild && !gModsWild) {
      // Any key or button with exact modifiers: only the template's detail goes.
      update(&g->detail.allowed, tmpl->detail.exact);
    } else if (!tDetailWild && !tModsWild) {
      // The grab is wild in both parts and the template names one pair, which a single record
      // can't leave out. So the grab loses the detail entirely, and a new grab gives it back with
      // all modifiers but the template's. Removing 38 with modifiers 4 leaves every key but 38,
      // plus 38 with any modifiers but 4.
      update(&g->detail.allowed, tmpl->detail.exact);
      if (!ok) break;
      GrabRecord* add = NewGrabRecord(GrabClientIndex(g), g->device, w, g->eventMask, g->ownerEvents,
                                      g->keyboardMode, g->pointerMode, g->modifierSource, AnyModifier, g->type,
                                      tmpl->detail.exact, g->confineTo, g->cursor);
      if (!add) {
        ok = false;
        break;
      }
      // Built from the old grab's set, so modifiers removed earlier stay removed in the new grab.
      add->modifiers.allowed = MaskWithoutDetail(g->modifiers.allowed, tmpl->modifiers.exact);
      if (!add->modifiers.allowed) {
        FreeGrabRecord(add);
        ok = false;
        break;
      }
      // A failed AddResource frees it through the delete function.
      if (!AddResource(add->resource, RT_PASSIVEGRAB, add)) {
        ok = false;
        break;
      }
      adds[na++] = add;
    } else if (tDetailWild) {
      // Wild in both parts, and the template is any detail with exact modifiers: one bit in the
      // modifier set says it all.
      update(&g->modifiers.allowed, tmpl->modifiers.exact);
    } else {
      // Here the template is one detail with AnyModifier, so the detail goes under all modifiers.
      update(&g->detail.allowed, tmpl->detail.exact);
    }
  }
  if (!ok) {
    // The new grabs are already resources though on no list, so freeing their ids frees the
    // records. The staged sets were never attached and go separately.
    for (int i = 0; i < na; ++i) FreeResourceID(adds[i]->resource, RT_NONE);
    for (int i = 0; i < nu; ++i) XallocFree(details[i]);
  } else {
    // New grabs first: freeing the last old grab may drop the optional record.
    for (int i = 0; i < na; ++i) {
      adds[i]->next = w->optional->passiveGrabs;
      w->optional->passiveGrabs = adds[i];
    }
    for (int i = 0; i < nu; ++i) {
      XallocFree(*updates[i]);
      *updates[i] = details[i];
    }
    // This may drop w->optional, so the loop works only from the saved pointers.
    for (int i = 0; i < nd; ++i) FreeResourceID(deletes[i]->resource, RT_NONE);
  }
  XallocFree(deletes);
  XallocFree(adds);
  XallocFree(updates);
  XallocFree(details);
  return ok ? 1 : 0;
}

// Tries passive grabs in trace order from firstIndex and returns 1 once one has been activated.
// The focus trace comes first for a device with a focus, then the rest of the sprite trace.
int TryPassiveGrabs(InputDevice* device, ProtocolEvent* event, int firstIndex, int count) {
  uint8_t type = event->type();
  // A press while another button is down makes the count 2 or more and can't activate a grab.
  if (type == ButtonPress && (!device->buttons || device->buttons->buttonsDown != 1)) return 0;
  int i = firstIndex;
  if (device->focus) {
    KeyboardFocus* focus = device->focus;
    // The trace follows the focus window's ancestry as it is now.
    RebuildFocusTrace(device);
    for (; i < focus->traceGood; ++i) {
      WindowRecord* w = focus->trace[i];
      if (w->optional && TryWindowPassiveGrabs(w, device, event, count)) return 1;
    }
    // The walk goes on towards the pointer only when the pointer is inside the focus window, which
    // shows in the two traces agreeing at the last focus entry. With focus trace root, frame and
    // sprite trace root, frame, child, i is 2, entry 1 agrees and child is tried. Had entry 1 been
    // another window, the result would be 0.
    if (focus->win == FocusNone || i >= Sprite.traceLength ||
        (i > firstIndex && i > 0 && focus->trace[i - 1] != Sprite.trace[i - 1]))
      return 0;
  }
  for (; i < Sprite.traceLength; ++i) {
    WindowRecord* w = Sprite.trace[i];
    if (w->optional && TryWindowPassiveGrabs(w, device, event, count)) return 1;
  }
  return 0;
}

// ---- activation ----

void StartPointerGrab(InputDevice* pointer, GrabRecord* grab, TimeStamp time, bool automatic) {
  // Read before the copy below, which overwrites the storage an active grab lives in.
  WindowRecord* oldWin = pointer->grab ? pointer->grab->window : Sprite.window;
  if (grab->confineTo) {
    // The old position belongs to another screen, so it is reset before the confinement is
    // applied.
    if (grab->confineTo->drawable.screen != Sprite.physScreen) Sprite.physX = Sprite.physY = 0;
    ConfineToWindow(grab->confineTo, false, true);
  }
  SendCrossingEvents(oldWin, grab->window, NotifyGrab);
  if (pointer->axes) pointer->axes->motionHintWindow = nullptr;
  // A grab started by a replayed event gets that event's time, not the present one; later requests
  // are compared with lastGrabTime.
  pointer->lastGrabTime = gReplay.playing ? gReplay.time : time;
  // The device's copy holds a cursor reference of its own, so the copy stays usable when the
  // passive grab it came from is freed.
  if (grab->cursor) ReferenceCursor(grab->cursor);
  pointer->grabCopy = *grab;
  pointer->grab = &pointer->grabCopy;
  pointer->grabEndsItself = automatic;
  UpdateSpriteCursor();
  SetFreezeStates(pointer, grab->pointerMode, grab->keyboardMode);
  // SetFreezeStates can replay events, and those may have ended this grab already, hence the new
  // test.
  if (pointer->grab && gHostInput.capturePointerGrab) gHostInput.capturePointerGrab(pointer->grab->window);
}

void EndPointerGrab(InputDevice* pointer) {
  GrabRecord* grab = pointer->grab;
  if (!grab) return;
  if (gHostInput.releasePointerGrab) gHostInput.releasePointerGrab(grab->window);
  if (pointer->axes) pointer->axes->motionHintWindow = nullptr;
  // The local pointer still leads to the device's copy, so window, confineTo and cursor can be
  // read after this.
  pointer->grab = nullptr;
  pointer->freezeState = NOT_GRABBED;
  pointer->grabEndsItself = false;
  // Devices held by this grab point at it through otherGrab and would stay frozen if that were
  // left set.
  for (InputDevice* d = ActiveDevices(); d; d = d->next)
    if (d->otherGrab == grab) d->otherGrab = nullptr;
  SendCrossingEvents(grab->window, Sprite.window, NotifyUngrab);
  if (grab->confineTo) ConfineToWindow(SpriteTraceRoot(), false, false);
  UpdateSpriteCursor();
  // The copy is finished with before RecomputeFreezes, where a replayed event may start a new grab
  // in the same storage.
  if (grab->cursor) ReleaseCursor(grab->cursor, 0);
  grab->cursor = nullptr;
  RecomputeFreezes();
}

void StartKeyboardGrab(InputDevice* keyboard, GrabRecord* grab, TimeStamp time, bool passive) {
  // Focus events start from where keys go now: the old grab's window, else the effective focus,
  // else the pointer's window for a device without a focus.
  WindowRecord* oldWin;
  if (keyboard->grab)
    oldWin = keyboard->grab->window;
  else if (keyboard->focus)
    oldWin = EffectiveFocusWindow(keyboard);
  else
    oldWin = Sprite.window;
  if (keyboard->axes) keyboard->axes->motionHintWindow = nullptr;
  SendFocusChangeEvents(keyboard, oldWin, grab->window, NotifyGrab);
  keyboard->lastGrabTime = gReplay.playing ? gReplay.time : time;
  keyboard->grabCopy = *grab;
  keyboard->grab = &keyboard->grabCopy;
  keyboard->grabEndsItself = passive;
  // The keyboard grab holds no cursor of its own; the copy must not release one.
  if (keyboard->grabCopy.cursor) ReferenceCursor(keyboard->grabCopy.cursor);
  // The device's own mode comes first, so the two modes are in the opposite order to
  // StartPointerGrab.
  SetFreezeStates(keyboard, grab->keyboardMode, grab->pointerMode);
}

void EndKeyboardGrab(InputDevice* keyboard) {
  GrabRecord* grab = keyboard->grab;
  if (!grab) return;
  WindowRecord* focusWin = keyboard->focus ? EffectiveFocusWindow(keyboard) : Sprite.window;
  if (keyboard->axes) keyboard->axes->motionHintWindow = nullptr;
  keyboard->grab = nullptr;
  keyboard->freezeState = NOT_GRABBED;
  keyboard->grabEndsItself = false;
  for (InputDevice* d = ActiveDevices(); d; d = d->next)
    if (d->otherGrab == grab) d->otherGrab = nullptr;
  SendFocusChangeEvents(keyboard, grab->window, focusWin, NotifyUngrab);
  // As for the pointer, the reference is given back before a replay can reuse the copy.
  if (grab->cursor) ReleaseCursor(grab->cursor, 0);
  grab->cursor = nullptr;
  RecomputeFreezes();
}

void StartAutomaticPointerGrab(ClientRecord* client, WindowRecord* w, uint32_t mask) {
  InputDevice* pointer = GetCorePointer();
  if (!pointer || !client) return;
  GrabRecord g{};
  g.device = pointer;
  // This grab is never registered as a resource; the id only has to name the owner.
  g.resource = client->clientAsMask;
  g.window = w;
  g.ownerEvents = (mask & OwnerGrabButtonMask) != 0;
  g.eventMask = mask;
  // Asynchronous for both devices, so the grab freezes nothing.
  g.keyboardMode = GrabModeAsync;
  g.pointerMode = GrabModeAsync;
  g.coreGrab = true;
  pointer->grabStart(pointer, &g, CurrentServerTime(), true);
}

bool PointerIsGrabbed() {
  InputDevice* p = GetCorePointer();
  return p && p->grab;
}

WindowRecord* PointerMotionHintWindow() {
  InputDevice* p = GetCorePointer();
  return p && p->axes ? p->axes->motionHintWindow : nullptr;
}

void SetPointerMotionHintWindow(WindowRecord* w) {
  InputDevice* p = GetCorePointer();
  if (p && p->axes) p->axes->motionHintWindow = w;
}

void DropClientDeviceGrabs(ClientRecord* client) {
  for (InputDevice* d = ActiveDevices(); d; d = d->next)
    if (d->grab && SameClient(d->grab, client) && d->grabEnd) d->grabEnd(d);
}

// ---- delivery to a grab ----

void DeliverToGrab(ProtocolEvent* event, InputDevice* device, bool deactivate, int count) {
  // The device must have an active grab. A caller passes deactivate for an event that ends the
  // grab, and such an event freezes nothing.
  GrabRecord* grab = device->grab;
  uint8_t type = event->type();
  int delivered = 0;
  // With ownerEvents the normal route is tried first: from the pointer's window if the focus is
  // PointerRoot or holds the pointer, else from the focus window. If it delivers nothing, or there
  // is no focus, the grab window is offered the event.
  if (grab->ownerEvents) {
    WindowRecord* focus = device->focus ? EffectiveFocusWindow(device) : FocusPointerRoot;
    WindowRecord* pw = Sprite.window ? Sprite.window : SpriteTraceRoot();
    if (focus == FocusPointerRoot)
      delivered = PropagateDeviceEvent(pw, event, grab, nullptr, device, count);
    else if (IsFocusWindow(focus) && (focus == pw || IsAncestorWindow(focus, pw)))
      delivered = PropagateDeviceEvent(pw, event, grab, focus, device, count);
    else if (IsFocusWindow(focus))
      delivered = PropagateDeviceEvent(focus, event, grab, focus, device, count);
  }
  if (delivered <= 0) {
    SetEventWindowFields(event, grab->window, 0, true);
    delivered = OfferEventsToClient(GrabClient(grab), event, count, grab->eventMask, EventFilter[type & 0x7F], grab);
    if (delivered > 0 && type == MotionNotify && device->axes) device->axes->motionHintWindow = grab->window;
  }
  // Only a delivered event other than motion uses up a request to freeze at the next event.
  if (delivered > 0 && !deactivate && type != MotionNotify) {
    switch (device->freezeState) {
      case FREEZE_BOTH_NEXT_EVENT:
        for (InputDevice* d = ActiveDevices(); d; d = d->next) {
          if (d == device) continue;
          // Another device that the same client also set to freeze is frozen in its own state, so
          // its grab controls it. The rest are held through otherGrab until this grab ends or its
          // client lets them go.
          if (d->freezeState == FREEZE_BOTH_NEXT_EVENT && d->grab && SameOwner(d->grab, grab))
            d->freezeState = FROZEN_NO_EVENT;
          else
            d->otherGrab = grab;
          SetDeviceFrozen(d, true);
        }
        [[fallthrough]];
      case FREEZE_NEXT_EVENT:
        device->freezeState = FROZEN_WITH_EVENT;
        SetDeviceFrozen(device, true);
        SaveEvents(device, event, count);
        break;
      default: break;
    }
  }
}

// ---- freezing ----

void SetDeviceFrozen(InputDevice* d, bool frozen) {
  d->frozen = frozen;
  // Freezing works by this swap: input, replayed events included, goes to whichever routine is
  // set.
  d->inputRoutine = frozen ? d->frozenInputRoutine : d->savedInputRoutine;
}

void SetFreezeStates(InputDevice* device, uint8_t thisMode, uint8_t otherMode) {
  GrabRecord* grab = device->grab;
  // thisMode sets the device's own state, and otherMode acts on the other devices through
  // otherGrab. A keyboard grab with modes Async and Sync leaves the keyboard THAWED and freezes
  // the pointer.
  if (thisMode == GrabModeSync) {
    device->freezeState = FROZEN_NO_EVENT;
  } else {
    device->freezeState = THAWED;
    // An asynchronous mode lifts only holds of the same client; another client's hold stays.
    if (device->otherGrab && grab && SameOwner(device->otherGrab, grab)) device->otherGrab = nullptr;
  }
  for (InputDevice* d = ActiveDevices(); d; d = d->next) {
    if (d == device) continue;
    if (otherMode == GrabModeSync)
      d->otherGrab = grab;
    else if (d->otherGrab && grab && SameOwner(d->otherGrab, grab))
      d->otherGrab = nullptr;
  }
  RecomputeFreezes();
}

// Derives each frozen flag from its two causes, a hold by another device's grab or the device's
// own state, then replays what is waiting: the saved event first, then the queue.
void RecomputeFreezes() {
  for (InputDevice* d = ActiveDevices(); d; d = d->next)
    SetDeviceFrozen(d, d->otherGrab || d->freezeState >= FROZEN);
  // Replayed events can start and end grabs, which call this again. The nested call updates the
  // flags and leaves the rest to the replay already running.
  if (gReplay.playing || (!gReplay.device && !gQueueHead)) return;
  gReplay.playing = true;
  InputDevice* replay = gReplay.device;
  if (replay) {
    gReplay.device = nullptr;
    WindowRecord* replayWin = gReplay.window;
    ProtocolEvent* event = replay->savedEvents;
    int count = replay->savedEventCount;
    bool grabbed = false;
    if (event && count > 0) {
      // Bytes 20 and 22 of a core device event are the signed root coordinates.
      WindowRecord* w = FindWindowAtPoint(static_cast<int16_t>(event->get16(20)), static_cast<int16_t>(event->get16(22)));
      for (int i = 0; i < Sprite.traceLength; ++i)
        if (Sprite.trace[i] == replayWin) {
          // The search starts one past the window of the grab just ended, or that same grab would
          // activate again: with the window at index 2, it starts at 3. If the window has left the
          // trace, the event takes the normal route.
          grabbed = TryPassiveGrabs(replay, event, i + 1, count) != 0;
          break;
        }
      if (!grabbed) {
        if (replay->focus)
          DeliverToFocus(replay, event, w, count);
        else
          PropagateDeviceEvent(w, event, nullptr, nullptr, replay, count);
      }
    }
  }
  if (AnyActiveDeviceThawed()) ReplayQueuedEvents();
  gReplay.playing = false;
  // Looked up only now, since the replay may have changed the pointer's grab.
  InputDevice* pointer = GetCorePointer();
  GrabRecord* grab = pointer ? pointer->grab : nullptr;
  if (grab && grab->confineTo) {
    if (grab->confineTo->drawable.screen != Sprite.physScreen) Sprite.physX = Sprite.physY = 0;
    ConfineToWindow(grab->confineTo, true, true);
  } else if (Sprite.physScreen) {
    ConfineToWindow(WindowTable[Sprite.physScreen->index], true, false);
  }
  UpdateSpriteCursor();
}

bool EnqueueFrozenEvent(InputDevice* device, const ProtocolEvent* events, int count) {
  if (count <= 0) return false;
  if ((events[0].type() & 0x7F) == MotionNotify && gQueueTail &&
      (gQueueTail->events[0].type() & 0x7F) == MotionNotify && gQueueTail->screen == Sprite.physScreen) {
    // Only position and time are refreshed. Just the tail is merged, so motion never moves across
    // a press or release.
    gQueueTail->events[0].set16(20, events[0].get16(20));
    gQueueTail->events[0].set16(22, events[0].get16(22));
    gQueueTail->events[0].set32(4, events[0].get32(4));
    gQueueTail->months = CurrentServerTime().months;
    return true;
  }
  if (gQueueCount >= kMaxQueuedEvents) {
    if (!gQueueFullLogged) LogPrintf("QueueFrozenEvent: %d events queued for frozen devices, dropping", gQueueCount);
    gQueueFullLogged = true;
    return false;
  }
  // The entry and its events share one block, so a single free releases both.
  size_t bytes = sizeof(QueuedEvent) + sizeof(ProtocolEvent) * static_cast<size_t>(count);
  auto* qe = static_cast<QueuedEvent*>(Xalloc(bytes));
  if (!qe) return false;
  qe->next = nullptr;
  qe->device = device;
  qe->screen = Sprite.physScreen;
  qe->months = CurrentServerTime().months;
  qe->count = count;
  qe->events = reinterpret_cast<ProtocolEvent*>(qe + 1);
  std::memcpy(qe->events, events, sizeof(ProtocolEvent) * static_cast<size_t>(count));
  if (gQueueTail)
    gQueueTail->next = qe;
  else
    gQueueHead = qe;
  gQueueTail = qe;
  gQueueCount++;
  return true;
}

void ReplayQueuedEvents() {
  QueuedEvent** link = &gQueueHead;
  QueuedEvent* prev = nullptr;
  while (*link) {
    QueuedEvent* qe = *link;
    // Events of a frozen device stay in place, so each device keeps its own order while another
    // device's events may overtake them.
    if (qe->device->frozen) {
      prev = qe;
      link = &qe->next;
      continue;
    }
    *link = qe->next;
    if (gQueueTail == qe) gQueueTail = prev;
    gQueueCount--;
    if (gQueueCount < kMaxQueuedEvents) gQueueFullLogged = false;
    if ((qe->events[0].type() & 0x7F) == MotionNotify) ConfineVirtualMotion(qe, nullptr);
    gReplay.time = TimeStamp{qe->months, qe->events[0].get32(4)};
    InputDevice* d = qe->device;
    d->inputRoutine(qe->events, d, qe->count);
    XallocFree(qe);
    if (EveryActiveDeviceFrozen()) break;
    // A replayed event may have thawed another device: from the head again.
    link = &gQueueHead;
    prev = nullptr;
  }
}

void AllowSomeEvents(ClientRecord* client, TimeStamp time, InputDevice* thisDev, int newState) {
  // thisGrabbed: the client holds this device. thisSynced: its grab on another device holds this
  // one. othersFrozen: each other device is frozen under its grab or held by its otherGrab.
  bool thisGrabbed = thisDev->grab && SameClient(thisDev->grab, client);
  bool thisSynced = false, otherGrabbed = false, othersFrozen = true;
  TimeStamp grabTime = thisDev->lastGrabTime;
  for (InputDevice* d = ActiveDevices(); d; d = d->next) {
    if (d == thisDev) continue;
    if (d->grab && SameClient(d->grab, client)) {
      // Ends up as the latest of the client's grab times. If the client doesn't hold this device,
      // its first grab elsewhere replaces the starting value.
      if (!(thisGrabbed || otherGrabbed) || CompareTimeStamps(d->lastGrabTime, grabTime) > 0)
        grabTime = d->lastGrabTime;
      otherGrabbed = true;
      if (thisDev->otherGrab == d->grab) thisSynced = true;
      if (d->freezeState < FROZEN) othersFrozen = false;
    } else if (!d->otherGrab || !SameClient(d->otherGrab, client)) {
      othersFrozen = false;
    }
  }
  if (!((thisGrabbed && thisDev->freezeState >= FROZEN) || thisSynced)) return;
  // A time in the future or before the client's latest grab is ignored without an error.
  if (CompareTimeStamps(time, CurrentServerTime()) > 0 || CompareTimeStamps(time, grabTime) < 0) return;
  switch (newState) {
    case THAWED:
    case FREEZE_NEXT_EVENT:
      if (thisGrabbed) thisDev->freezeState = newState;
      if (thisSynced) thisDev->otherGrab = nullptr;
      RecomputeFreezes();
      break;
    case THAWED_BOTH:
    case FREEZE_BOTH_NEXT_EVENT:
      // The modes for both devices do nothing while another device is free or held by someone
      // else.
      if (othersFrozen) {
        for (InputDevice* d = ActiveDevices(); d; d = d->next) {
          if (d->grab && SameClient(d->grab, client))
            d->freezeState = newState == THAWED_BOTH ? THAWED : FREEZE_BOTH_NEXT_EVENT;
          if (d->otherGrab && SameClient(d->otherGrab, client)) d->otherGrab = nullptr;
        }
        RecomputeFreezes();
      }
      break;
    case NOT_GRABBED:
      if (thisGrabbed && thisDev->freezeState == FROZEN_WITH_EVENT) {
        if (thisSynced) thisDev->otherGrab = nullptr;
        // The window is noted while the grab still exists; ending the grab then runs the replay
        // through RecomputeFreezes.
        gReplay.device = thisDev;
        gReplay.window = thisDev->grab->window;
        thisDev->grabEnd(thisDev);
        // Cleared in case a replay was already running and the nested call didn't take it.
        gReplay.device = nullptr;
      }
      break;
    default: break;
  }
}

void ForgetConfineWindow(WindowRecord* gone) {
  // The count spares a walk over all window trees when no passive grab is confined.
  if (gConfinedPassiveGrabs <= 0) return;
  struct Walk {
    WindowRecord* gone;
  } walk{gone};
  for (WindowRecord* root : WindowTable)
    WalkWindowTree(root, [](WindowRecord* w, void* data) {
      auto* k = static_cast<Walk*>(data);
      for (GrabRecord* g = w->optional ? w->optional->passiveGrabs : nullptr; g; g = g->next)
        if (g->confineTo == k->gone) {
          g->confineTo = nullptr;
          // A null confineTo alone would read as an unconfined grab and let it activate without
          // its limit.
          g->confineGone = true;
          gConfinedPassiveGrabs--;
        }
      return 1;
    }, &walk);
}

void ResetGrabState() {
  while (gQueueHead) {
    QueuedEvent* next = gQueueHead->next;
    XallocFree(gQueueHead);
    gQueueHead = next;
  }
  gQueueTail = nullptr;
  gQueueCount = 0;
  gQueueFullLogged = false;
  gReplay = ReplayState{};
  // Set without a look at the windows, so the passive grabs must be gone by now; one freed later
  // would take the count below zero.
  gConfinedPassiveGrabs = 0;
}
