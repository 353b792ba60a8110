// The keyboard focus: setting it, FocusIn and FocusOut along the tree, and
// delivering keyboard events to it; SetInputFocus and GetInputFocus.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/handlers.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_hooks.h"
#include "core/protocol/input_method_hooks.h"
#include "core/protocol/input_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"

// Moves the focus of a keyboard device, tells clients about the move and routes keyboard events by
// it. A client's request passes through SetInputFocusCore, which validates it, sends the events
// while the old focus is still stored, then stores the new one and rebuilds the trace;
// EndGrabsAndFocusOnWindow makes the same kind of move when the focus window goes away. The shared
// state is the device's KeyboardFocus. Its win may hold FocusNone, FocusPointerRoot or
// FocusFollowKeyboard instead of a real window, so test it with IsFocusWindow before following the
// pointer.
InputMethodHooks gInputMethodHooks;

namespace {

// The client is found from the window's resource ID. An index outside the client table gives null.
ClientRecord* Creator(const WindowRecord* w) {
  int idx = ClientIndexOf(w->drawable.id);
  return idx < MAXCLIENTS ? ClientTable[idx] : nullptr;
}

uint32_t AllMasks(const WindowRecord* w) { return w->eventMask | (w->optional ? w->optional->otherEventMasks : 0); }

// Delivers one focus event to the clients that selected it on w. A FocusIn is followed directly by
// a KeymapNotify when some client selected KeymapStateMask there, so that client learns which keys
// are already down.
void SendFocusEvent(InputDevice* device, uint8_t type, uint8_t mode, uint8_t detail, WindowRecord* w) {
  // FocusIn and FocusOut are alike but for their code.
  ProtocolEvent e{};
  xt::wire::FocusInEvent focus(e.bytes);
  focus.init().responseType(type);
  focus.detail(detail);
  focus.event(w->drawable.id);
  focus.mode(mode);
  DeliverToWindowClients(w, &e, 1, EventFilter[type], nullptr, 0);
  if (type == FocusIn && (AllMasks(w) & KeymapStateMask)) {
    ProtocolEvent k{};
    xt::wire::KeymapNotifyEvent keymap(k.bytes);
    keymap.init();
    InputDevice* keyboard = device && device->keys ? device : GetCoreKeyboard();
    // The event has room for 31 of the key bytes, so the copy starts at down[1] and leaves out the
    // byte of keycodes 0 to 7. If the window's creator may not read the device, the event still
    // goes out, with its key bytes left at zero.
    if (keyboard && keyboard->keys && DeviceAccessAllowed(Creator(w), device, false))
      for (uint64_t i = 0; i < 31; ++i) keymap.keys(i, keyboard->keys->down[1 + i]);
    DeliverToWindowClients(w, &k, 1, KeymapStateMask, nullptr, 0);
  }
}

// FocusOut bottom-up from w up to below `stop` (exclusive; null: to the
// root inclusive).
void FocusOutUpTo(InputDevice* d, uint8_t mode, uint8_t detail, WindowRecord* w, WindowRecord* stop) {
  for (; w && w != stop; w = w->parent) SendFocusEvent(d, FocusOut, mode, detail, w);
}

// FocusIn top-down on the windows strictly below `top` down to w inclusive.
void FocusInDownTo(InputDevice* d, uint8_t mode, uint8_t detail, WindowRecord* top, WindowRecord* w) {
  // The parent links only lead upwards, so the path is counted and collected first and then sent
  // in reverse. With w equal to top, or null, the count is 0 and nothing is sent.
  int n = 0;
  for (WindowRecord* p = w; p && p != top; p = p->parent) n++;
  if (n == 0) return;
  WindowRecord* small[64];
  WindowRecord** path = n <= 64 ? small : XallocArray<WindowRecord*>(static_cast<size_t>(n));
  if (path) {
    int i = 0;
    for (WindowRecord* p = w; p && p != top; p = p->parent) path[i++] = p;
    for (i = n - 1; i >= 0; --i) SendFocusEvent(d, FocusIn, mode, detail, path[i]);
    if (path != small) XallocFree(path);
    return;
  }
  // Without memory for a path deeper than 64 the events must still go out in order, so each window
  // is found again by climbing k parents from w. That is slow but needs no storage.
  for (int k = n - 1; k >= 0; --k) {
    WindowRecord* p = w;
    for (int j = 0; j < k; ++j) p = p->parent;
    SendFocusEvent(d, FocusIn, mode, detail, p);
  }
}

void FocusOutRoots(InputDevice* d, uint8_t mode, uint8_t detail) {
  for (WindowRecord* root : WindowTable)
    if (root) SendFocusEvent(d, FocusOut, mode, detail, root);
}

void FocusInRoots(InputDevice* d, uint8_t mode, uint8_t detail) {
  for (WindowRecord* root : WindowTable)
    if (root) SendFocusEvent(d, FocusIn, mode, detail, root);
}

WindowRecord* PointerWindow() { return Sprite.window ? Sprite.window : SpriteTraceRoot(); }

}  // namespace

// Resolves FocusFollowKeyboard to the core keyboard's focus at the time of the call, so a
// following device tracks later changes. The core keyboard cannot follow itself and falls back to
// FocusPointerRoot, as does a device without a focus.
WindowRecord* EffectiveFocusWindow(InputDevice* device) {
  if (!device || !device->focus) return FocusPointerRoot;
  WindowRecord* f = device->focus->win;
  if (f == FocusFollowKeyboard) {
    InputDevice* k = GetCoreKeyboard();
    f = k && k->focus && k != device ? k->focus->win : FocusPointerRoot;
  }
  return f;
}

// Exactly one of the two results counts: a real window is returned and special is left untouched,
// or null is returned and special becomes 0 for FocusNone and 1 for anything else.
WindowRecord* FocusWindowOrSpecial(uint32_t* special) {
  WindowRecord* f = EffectiveFocusWindow(GetCoreKeyboard());
  if (IsFocusWindow(f)) return f;
  *special = f == FocusNone ? 0 : 1;
  return nullptr;
}

// Stores the path from the root to the focus window, root first. For a window two levels below the
// root the depth is 3: trace[2] is the window, trace[1] its parent and trace[0] the root.
// traceGood is the number of valid entries, 0 when the focus is not a real window.
bool RebuildFocusTrace(InputDevice* device) {
  KeyboardFocus* focus = device->focus;
  if (!focus) return false;
  WindowRecord* w = focus->win;
  if (!IsFocusWindow(w)) {
    focus->traceGood = 0;
    return true;
  }
  int depth = 0;
  for (WindowRecord* p = w; p; p = p->parent) depth++;
  if (focus->traceSize < depth) {
    auto* t = XallocResizeArray(focus->trace, static_cast<size_t>(depth) + 1);
    // A failed resize keeps the old array and its size; traceGood of 0 marks its contents as
    // stale.
    if (!t) {
      focus->traceGood = 0;
      return false;
    }
    focus->trace = t;
    focus->traceSize = depth + 1;
  }
  focus->traceGood = depth;
  int i = depth;
  for (WindowRecord* p = w; p; p = p->parent) focus->trace[--i] = p;
  return true;
}

// Sends what the protocol prescribes for a focus move, the FocusOut events before the FocusIn
// events. It reads the pointer's window but changes no focus state, so callers store the new focus
// afterwards. Both arguments must already be resolved: FocusFollowKeyboard would be treated here
// like FocusNone.
void SendFocusChangeEvents(InputDevice* d, WindowRecord* from, WindowRecord* to, uint8_t mode) {
  if (from == to) return;
  WindowRecord* P = PointerWindow();
  bool fromSpecial = !IsFocusWindow(from), toSpecial = !IsFocusWindow(to);
  if (toSpecial) {
    if (fromSpecial) {
      if (from == FocusPointerRoot) FocusOutUpTo(d, mode, NotifyPointer, P, nullptr);
      FocusOutRoots(d, mode, from == FocusPointerRoot ? NotifyPointerRoot : NotifyDetailNone);
    } else {
      // When the pointer is inside the old focus window, the windows from the pointer's up to just
      // below the focus lose the focus first, with detail NotifyPointer.
      if (IsAncestorWindow(from, P)) FocusOutUpTo(d, mode, NotifyPointer, P, from);
      SendFocusEvent(d, FocusOut, mode, NotifyNonlinear, from);
      FocusOutUpTo(d, mode, NotifyNonlinearVirtual, from->parent, nullptr);
    }
    FocusInRoots(d, mode, to == FocusPointerRoot ? NotifyPointerRoot : NotifyDetailNone);
    if (to == FocusPointerRoot) FocusInDownTo(d, mode, NotifyPointer, nullptr, P);
    return;
  }
  if (fromSpecial) {
    if (from == FocusPointerRoot) FocusOutUpTo(d, mode, NotifyPointer, P, nullptr);
    FocusOutRoots(d, mode, from == FocusPointerRoot ? NotifyPointerRoot : NotifyDetailNone);
    // A root window has no parent, so it gets its own FocusIn without virtual events above it.
    if (to->parent) FocusInDownTo(d, mode, NotifyNonlinearVirtual, nullptr, to->parent);
    SendFocusEvent(d, FocusIn, mode, NotifyNonlinear, to);
    if (IsAncestorWindow(to, P)) FocusInDownTo(d, mode, NotifyPointer, to, P);
    return;
  }
  if (IsAncestorWindow(to, from)) {
    SendFocusEvent(d, FocusOut, mode, NotifyAncestor, from);
    FocusOutUpTo(d, mode, NotifyVirtual, from->parent, to);
    SendFocusEvent(d, FocusIn, mode, NotifyInferior, to);
    // The pointer events go to a branch that the move has not touched. If the pointer is in the
    // old focus window, below it, or between it and the new one, they are left out.
    if (IsAncestorWindow(to, P) && P != from && !IsAncestorWindow(from, P) && !IsAncestorWindow(P, from))
      FocusInDownTo(d, mode, NotifyPointer, to, P);
    return;
  }
  if (IsAncestorWindow(from, to)) {
    if (IsAncestorWindow(from, P) && P != to && !IsAncestorWindow(to, P) && !IsAncestorWindow(P, to))
      FocusOutUpTo(d, mode, NotifyPointer, P, from);
    SendFocusEvent(d, FocusOut, mode, NotifyInferior, from);
    if (to->parent != from) FocusInDownTo(d, mode, NotifyVirtual, from, to->parent);
    SendFocusEvent(d, FocusIn, mode, NotifyAncestor, to);
    return;
  }
  // Neither window contains the other, so the virtual events run up to just below the common
  // ancestor and down again from there. Were it null, both walks would include the root.
  WindowRecord* common = CommonAncestorOf(to, from);
  if (IsAncestorWindow(from, P)) FocusOutUpTo(d, mode, NotifyPointer, P, from);
  SendFocusEvent(d, FocusOut, mode, NotifyNonlinear, from);
  FocusOutUpTo(d, mode, NotifyNonlinearVirtual, from->parent, common);
  if (to->parent != common) FocusInDownTo(d, mode, NotifyNonlinearVirtual, common, to->parent);
  SendFocusEvent(d, FocusIn, mode, NotifyNonlinear, to);
  if (IsAncestorWindow(to, P)) FocusInDownTo(d, mode, NotifyPointer, to, P);
}

// Arguments are checked before the time, so a bad window or revert value is an error even in a
// request that is too old to take effect. followOK admits the two follow-keyboard values; without
// it, focus ID 3 is looked up as an ordinary window.
int SetInputFocusCore(ClientRecord* client, InputDevice* device, uint32_t focusID, uint8_t revertTo, uint32_t time,
                      bool followOK) {
  RefreshServerTime();
  if (revertTo > RevertToParent && !(revertTo == RevertToFollowKeyboard && followOK)) {
    client->errorValue = revertTo;
    return BadValue;
  }
  KeyboardFocus* focus = device->focus;
  if (!focus) return BadImplementation;
  WindowRecord* target;
  if (focusID == 0) {
    target = FocusNone;
  } else if (focusID == 1) {
    target = FocusPointerRoot;
  } else if (focusID == 3 && followOK) {
    target = FocusFollowKeyboard;
  } else {
    target = CheckedLookupWindow(focusID, client, SecurityReadAccess);
    if (!target) {
      client->errorValue = focusID;
      return BadWindow;
    }
    if (!IsRealized(target)) return BadMatch;
  }
  TimeStamp t = ClientTimeToServerTime(time);
  // A time later than the server's or earlier than the last focus change makes the request a
  // silent no-op. An equal time is accepted.
  if (CompareTimeStamps(t, CurrentServerTime()) > 0 || CompareTimeStamps(t, focus->time) < 0) return Success;
  uint8_t mode = device->grab ? NotifyWhileGrabbed : NotifyNormal;
  InputDevice* core = GetCoreKeyboard();
  // Stands in for FocusFollowKeyboard on either side of the move, so the events name real windows.
  // For the core keyboard itself it is FocusPointerRoot.
  WindowRecord* coreFocus = core && core->focus && core != device ? core->focus->win : FocusPointerRoot;
  WindowRecord* from = focus->win == FocusFollowKeyboard ? coreFocus : focus->win;
  WindowRecord* to = target == FocusFollowKeyboard ? coreFocus : target;
  SendFocusChangeEvents(device, from, to, mode);
  focus->time = t;
  focus->revert = revertTo;
  // The unresolved target is stored, so a device set to follow keeps following. The trace is
  // rebuilt after this because it is derived from win.
  focus->win = target;
  RebuildFocusTrace(device);
  if (IsFocusWindow(target) && gInputMethodHooks.focusChanged) gInputMethodHooks.focusChanged(target->drawable.id);
  // The host is also told of FocusNone, with false as the second argument. The two other special
  // values do not reach it.
  if (InMultiWindowMode() && target != FocusPointerRoot && target != FocusFollowKeyboard && gWmHooks.focusToHost)
    gWmHooks.focusToHost(target, IsFocusWindow(target));
  return Success;
}

void DeliverToFocus(InputDevice* keyboard, ProtocolEvent* event, WindowRecord* pointerWindow, int count) {
  WindowRecord* focus = EffectiveFocusWindow(keyboard);
  if (focus == FocusNone) return;
  if (focus == FocusPointerRoot) {
    PropagateDeviceEvent(pointerWindow, event, nullptr, nullptr, keyboard, count);
    return;
  }
  if (!IsFocusWindow(focus)) return;
  // With the pointer inside the focus window the event propagates from the pointer's window up to
  // the focus. It is reported on the focus window itself if nobody there took it or the pointer is
  // elsewhere.
  if (focus == pointerWindow || IsAncestorWindow(focus, pointerWindow)) {
    if (PropagateDeviceEvent(pointerWindow, event, nullptr, focus, keyboard, count) > 0) return;
  }
  // The top bit marks events sent by clients and is not part of the code. Codes of 64 and above
  // belong to extensions, and for those the device's ID is passed along.
  uint8_t type = event->type() & 0x7F;
  SetEventWindowFields(event, focus, 0, false);
  DeliverToWindowClients(focus, event, count, EventFilter[type], nullptr, (type & 0x40) ? keyboard->id : 0);
}

// Focus-related hooks of event delivery: grabs and the focus leave a window
// that stops being viewable.
void EndGrabsAndFocusOnWindow(WindowRecord* w) {
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  if (pointer && pointer->grab && (pointer->grab->window == w || pointer->grab->confineTo == w))
    pointer->grabEnd(pointer);
  if (keyboard && keyboard->grab && keyboard->grab->window == w) keyboard->grabEnd(keyboard);
  // A root window keeps the focus, as there is no parent to revert to.
  if (!keyboard || !keyboard->focus || keyboard->focus->win != w || !w->parent) return;
  KeyboardFocus* focus = keyboard->focus;
  uint8_t mode = keyboard->grab ? NotifyWhileGrabbed : NotifyNormal;
  switch (focus->revert) {
    case RevertToNone:
      SendFocusChangeEvents(keyboard, w, FocusNone, mode);
      focus->win = FocusNone;
      focus->traceGood = 0;
      break;
    case RevertToPointerRoot:
      SendFocusChangeEvents(keyboard, w, FocusPointerRoot, mode);
      focus->win = FocusPointerRoot;
      focus->traceGood = 0;
      break;
    default: {
      // Climbs to the closest realized ancestor, or to the root if none is. With w's parent
      // unmapped and its grandparent realized, the grandparent gets the focus. The revert value
      // then becomes RevertToNone, so a second loss does not climb further.
      WindowRecord* parent = w->parent;
      while (parent->parent && !IsRealized(parent)) parent = parent->parent;
      SendFocusChangeEvents(keyboard, w, parent, mode);
      focus->win = parent;
      focus->revert = RevertToNone;
      RebuildFocusTrace(keyboard);
      break;
    }
  }
}

namespace {

// A client that may not use the keyboard gets Success and no change, so the refusal is not visible
// as an error.
int HandleSetInputFocus(ClientRecord* client) {
  xt::wire::SetInputFocus r(client);
  if (!r.sizeMatches()) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard) return BadImplementation;
  if (!DeviceAccessAllowed(client, keyboard, true)) return Success;
  return SetInputFocusCore(client, keyboard, r.focus(), r.revertTo(), r.time(), false);
}

// Answers 0 for FocusNone and 1 for FocusPointerRoot, the same numbers SetInputFocus accepts.
// Without a keyboard focus the answer is 1.
int HandleGetInputFocus(ClientRecord* client) {
  if (!xt::wire::GetInputFocus(client).sizeMatches()) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  xt::wire::GetInputFocusReply rep(client);
  uint32_t id = 0;
  if (keyboard && keyboard->focus) {
    WindowRecord* f = keyboard->focus->win;
    rep.revertTo(keyboard->focus->revert);
    id = f == FocusNone ? 0 : f == FocusPointerRoot ? 1 : IsFocusWindow(f) ? f->drawable.id : 0;
  } else {
    id = 1;
  }
  rep.focus(id);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

}  // namespace

void RegisterFocusRequests() {
  using xt::wire::Opcode;
  static const CoreRequest kTable[] = {{Opcode(xt::wire::SetInputFocus::kOpcode), HandleSetInputFocus, nullptr},
                                       {Opcode(xt::wire::GetInputFocus::kOpcode), HandleGetInputFocus, nullptr}};
  RegisterCoreRequests(kTable, 2);
}
