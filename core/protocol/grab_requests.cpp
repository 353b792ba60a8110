// The grab requests: GrabPointer through AllowEvents.
#include <cstring>
#include <iterator>

#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/grab.h"
#include "core/protocol/handlers.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"

namespace {

constexpr uint32_t kNotPointerEvents = KeyPressMask | KeyReleaseMask | ExposureMask;  // 0x8003
// The eight modifier bits. AnyModifier lies outside them and is let through by BadModifiers on its
// own.
constexpr uint16_t kAllModifiers = 0xFF;

// False for a null grab, so a device's grab can be passed without a test.
bool OwnsGrab(const GrabRecord* g, const ClientRecord* c) { return g && GrabClientIndex(g) == c->index; }

// Both ends are allowed: with a last grab at 100 and the server at 200, 100 and 200 pass while 99
// and 201 fail. The lower bound keeps a late request from undoing a newer grab.
bool TimeOutOfRange(TimeStamp t, TimeStamp last) {
  return CompareTimeStamps(t, CurrentServerTime()) > 0 || CompareTimeStamps(t, last) < 0;
}

// AnyModifier has to stand alone: 0x8001 is refused, as is 0x100.
bool BadModifiers(uint16_t m) { return m != AnyModifier && (m & ~kAllModifiers); }

// GrabPointer's and GrabKeyboard's replies are alike.
void SendGrabReply(ClientRecord* client, uint8_t status) {
  xt::wire::GrabPointerReply rep(client);
  rep.status(status);
  WriteReplyToClient(client, rep.size(), rep.data());
}

// An id of 0 means no cursor and succeeds with null. On failure errorValue is set already, so the
// caller just returns BadCursor.
bool LookupCursor(ClientRecord* client, uint32_t id, CursorRecord** out) {
  *out = nullptr;
  if (id == 0) return true;
  *out = static_cast<CursorRecord*>(CheckedLookupResourceOfType(client, id, RT_CURSOR, SecurityReadAccess));
  if (!*out) client->errorValue = id;
  return *out != nullptr;
}

// A device frozen by its own grab state or by this client's grab doesn't count; only another
// client's hold refuses the grab.
bool FrozenByOther(const InputDevice* d, const ClientRecord* c) {
  return d->frozen && d->otherGrab && GrabClientIndex(d->otherGrab) != c->index;
}

// Bad arguments end in a protocol error, while a grab refused for the present state returns
// Success with the reason in the reply. No grab changes until all tests have passed.
int HandleGrabPointer(ClientRecord* client) {
  xt::wire::GrabPointer r(client);
  if (!r.sizeMatches()) return BadLength;
  // The clock is brought up to date first, since the request's time is refused if it lies past the
  // server's.
  RefreshServerTime();
  uint8_t ownerEvents = r.ownerEvents();
  uint32_t mask = r.eventMask();
  uint8_t pointerMode = r.pointerMode(), keyboardMode = r.keyboardMode();
  if (pointerMode > 1) {
    client->errorValue = pointerMode;
    return BadValue;
  }
  if (keyboardMode > 1) {
    client->errorValue = keyboardMode;
    return BadValue;
  }
  if (ownerEvents > 1) {
    client->errorValue = ownerEvents;
    return BadValue;
  }
  if ((mask & kNotPointerEvents) && !BugCompatibilityMode) {
    client->errorValue = mask;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.grabWindow(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  WindowRecord* confineTo = nullptr;
  if (r.confineTo()) {
    confineTo = CheckedLookupWindow(r.confineTo(), client, SecurityReadAccess);
    if (!confineTo) return BadWindow;
  }
  CursorRecord* cursor;
  if (!LookupCursor(client, r.cursor(), &cursor)) return BadCursor;
  InputDevice* pointer = GetCorePointer();
  if (!pointer) return BadImplementation;
  TimeStamp time = ClientTimeToServerTime(r.time());
  GrabRecord* current = pointer->grab;
  uint8_t status;
  // The order decides which status is reported when several apply: a foreign grab comes before an
  // unviewable window, that before a freeze, and the time is last.
  if (PointerCaptureIsForeign() || (current && !OwnsGrab(current, client))) {
    status = AlreadyGrabbed;
  } else if (!IsRealized(w) || (confineTo && (!IsRealized(confineTo) || !miRegionHasArea(&confineTo->borderSize)))) {
    status = GrabNotViewable;
  } else if (FrozenByOther(pointer, client)) {
    status = GrabFrozen;
  } else if (TimeOutOfRange(time, pointer->lastGrabTime)) {
    status = GrabInvalidTime;
  } else {
    // StartPointerGrab confines but never lifts a confinement, so replacing a confined grab with
    // an unconfined one has to do it here.
    if (current && current->confineTo && !confineTo) ConfineToWindow(SpriteTraceRoot(), false, false);
    // The current grab lives in the device's copy, which grabStart overwrites, so its cursor is
    // saved first. It is released only after the new grab has taken its reference, as both may
    // name the same cursor.
    CursorRecord* oldCursor = current ? current->cursor : nullptr;
    GrabRecord g{};
    g.cursor = cursor;
    // An active grab is no resource; the id is there for its client bits, which name the owner.
    g.resource = client->clientAsMask;
    g.ownerEvents = ownerEvents;
    g.eventMask = mask;
    g.confineTo = confineTo;
    g.window = w;
    g.keyboardMode = keyboardMode;
    g.pointerMode = pointerMode;
    g.device = pointer;
    g.coreGrab = true;
    // The false marks a grab that the client must end itself, unlike one started by a passive
    // grab.
    pointer->grabStart(pointer, &g, time, false);
    if (oldCursor) ReleaseCursor(oldCursor, 0);
    status = GrabSuccess;
  }
  SendGrabReply(client, status);
  return Success;
}

// UngrabPointer and UngrabKeyboard: a time, for the device's grab.
template <class Ungrab>
int HandleUngrabDevice(ClientRecord* client, InputDevice* d) {
  Ungrab r(client);
  if (!r.sizeMatches()) return BadLength;
  RefreshServerTime();
  // A missing device is no error, as there is nothing to ungrab.
  if (!d) return Success;
  TimeStamp time = ClientTimeToServerTime(r.time());
  // A request out of time or from a client that doesn't own the grab is ignored silently. OwnsGrab
  // also fails without a grab, so grabEnd runs only on an active one.
  if (!TimeOutOfRange(time, d->lastGrabTime) && OwnsGrab(d->grab, client)) d->grabEnd(d);
  return Success;
}

int HandleUngrabPointer(ClientRecord* client) {
  return HandleUngrabDevice<xt::wire::UngrabPointer>(client, GetCorePointer());
}
int HandleUngrabKeyboard(ClientRecord* client) {
  return HandleUngrabDevice<xt::wire::UngrabKeyboard>(client, GetCoreKeyboard());
}

int HandleGrabButton(ClientRecord* client) {
  xt::wire::GrabButton r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t ownerEvents = r.ownerEvents();
  uint32_t mask = r.eventMask();
  uint8_t pointerMode = r.pointerMode(), keyboardMode = r.keyboardMode();
  uint8_t button = r.button();
  uint16_t modifiers = r.modifiers();
  if (pointerMode > 1) {
    client->errorValue = pointerMode;
    return BadValue;
  }
  if (keyboardMode > 1) {
    client->errorValue = keyboardMode;
    return BadValue;
  }
  if (BadModifiers(modifiers)) {
    client->errorValue = modifiers;
    return BadValue;
  }
  if (ownerEvents > 1) {
    client->errorValue = ownerEvents;
    return BadValue;
  }
  // Unlike GrabPointer, this test has no exception for BugCompatibilityMode.
  if (mask & kNotPointerEvents) {
    client->errorValue = mask;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.grabWindow(), client, SecurityUnknownAccess);
  if (!w) return BadWindow;
  WindowRecord* confineTo = nullptr;
  if (r.confineTo()) {
    confineTo = CheckedLookupWindow(r.confineTo(), client, SecurityReadAccess);
    if (!confineTo) return BadWindow;
  }
  CursorRecord* cursor;
  if (!LookupCursor(client, r.cursor(), &cursor)) return BadCursor;
  // In this mode the grab gets press and release events even if the client didn't ask for them.
  if (BugCompatibilityMode) mask |= ButtonPressMask | ButtonReleaseMask;
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  // Both devices are needed: the pointer is grabbed, and the keyboard supplies the modifier state.
  if (!pointer || !keyboard) return BadImplementation;
  GrabRecord* g = NewGrabRecord(client->index, pointer, w, mask, ownerEvents, keyboardMode, pointerMode, keyboard,
                                modifiers, ButtonPress, button, confineTo, cursor);
  if (!g) return BadAlloc;
  // AddPassiveGrab owns the record from here and frees it on failure, so nothing is left to clean
  // up.
  return AddPassiveGrab(g);
}

int HandleUngrabButton(ClientRecord* client) {
  xt::wire::UngrabButton r(client);
  if (!r.sizeMatches()) return BadLength;
  uint16_t modifiers = r.modifiers();
  if (BadModifiers(modifiers)) {
    client->errorValue = modifiers;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.grabWindow(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  if (!pointer || !keyboard) return BadImplementation;
  // The template can live on the stack, since RemovePassiveGrabs only compares with it. Its
  // allowed sets stay null, so a wildcard in the request stands for all values.
  GrabRecord tmpl{};
  tmpl.resource = client->clientAsMask;
  tmpl.device = pointer;
  tmpl.window = w;
  tmpl.modifiers.exact = modifiers;
  tmpl.modifierSource = keyboard;
  tmpl.type = ButtonPress;
  // Button 0 is AnyButton and takes in each of the client's button grabs that the modifiers match.
  tmpl.detail.exact = r.button();
  // A 0 means memory ran out; finding no matching grab is still Success.
  return RemovePassiveGrabs(&tmpl) ? Success : BadAlloc;
}

int HandleChangeActivePointerGrab(ClientRecord* client) {
  xt::wire::ChangeActivePointerGrab r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t mask = r.eventMask();
  if ((mask & kNotPointerEvents) && !BugCompatibilityMode) {
    client->errorValue = mask;
    return BadValue;
  }
  CursorRecord* cursor;
  if (!LookupCursor(client, r.cursor(), &cursor)) return BadCursor;
  InputDevice* pointer = GetCorePointer();
  if (!pointer) return Success;
  GrabRecord* grab = pointer->grab;
  // Not owning the grab, or a time out of range, leaves everything unchanged and is not an error.
  if (!OwnsGrab(grab, client)) return Success;
  TimeStamp time = ClientTimeToServerTime(r.time());
  if (TimeOutOfRange(time, pointer->lastGrabTime)) return Success;
  CursorRecord* old = grab->cursor;
  // Referenced before the old one is released, because the client may pass the cursor already in
  // use.
  if (cursor) ReferenceCursor(cursor);
  // This changes the device's copy only; a passive grab that started it keeps its own cursor and
  // mask for the next activation.
  grab->cursor = cursor;
  // Runs while the old cursor is still referenced, so the cursor on display can't vanish during
  // the change.
  UpdateSpriteCursor();
  if (old) ReleaseCursor(old, 0);
  grab->eventMask = mask;
  return Success;
}

int HandleGrabKeyboard(ClientRecord* client) {
  xt::wire::GrabKeyboard r(client);
  if (!r.sizeMatches()) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard) return BadImplementation;
  uint8_t status;
  if (!DeviceAccessAllowed(client, keyboard, true)) {
    // Denied access looks to the client like a grab held by someone else, and the other arguments
    // are then not checked.
    status = AlreadyGrabbed;
  } else {
    // The keyboard's own mode goes in as thisMode and the pointer's as otherMode.
    int err = GrabDeviceCore(client, keyboard, r.keyboardMode(), r.pointerMode(), r.grabWindow(), r.ownerEvents(), r.time(),
                             KeyPressMask | KeyReleaseMask, &status);
    // An error leaves status unset, so no reply may be sent.
    if (err != Success) return err;
  }
  SendGrabReply(client, status);
  return Success;
}

int HandleGrabKey(ClientRecord* client) {
  xt::wire::GrabKey r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t ownerEvents = r.ownerEvents();
  uint16_t modifiers = r.modifiers();
  uint8_t key = r.key(), pointerMode = r.pointerMode(), keyboardMode = r.keyboardMode();
  InputDevice* keyboard = GetCoreKeyboard();
  // The key class supplies the range that the key is checked against.
  if (!keyboard || !keyboard->keys) return BadImplementation;
  if (ownerEvents > 1) {
    client->errorValue = ownerEvents;
    return BadValue;
  }
  if (pointerMode > 1) {
    client->errorValue = pointerMode;
    return BadValue;
  }
  if (keyboardMode > 1) {
    client->errorValue = keyboardMode;
    return BadValue;
  }
  const KeySymsMap& km = keyboard->keys->curKeySyms;
  // AnyKey is 0 and passes before the range test. With a range of 8 to 255, key 7 would be
  // refused.
  if (key != AnyKey && (key < km.minKeyCode || key > km.maxKeyCode)) {
    client->errorValue = key;
    return BadValue;
  }
  if (BadModifiers(modifiers)) {
    client->errorValue = modifiers;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.grabWindow(), client, SecurityUnknownAccess);
  if (!w) return BadWindow;
  // A key grab has a fixed event mask, no confine-to window and no cursor, and the keyboard is its
  // own source of modifiers.
  GrabRecord* g = NewGrabRecord(client->index, keyboard, w, KeyPressMask | KeyReleaseMask, ownerEvents, keyboardMode,
                                pointerMode, keyboard, modifiers, KeyPress, key, nullptr, nullptr);
  if (!g) return BadAlloc;
  return AddPassiveGrab(g);
}

int HandleUngrabKey(ClientRecord* client) {
  xt::wire::UngrabKey r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.grabWindow(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys) return BadImplementation;
  uint8_t key = r.key();
  uint16_t modifiers = r.modifiers();
  const KeySymsMap& km = keyboard->keys->curKeySyms;
  // The same range as for GrabKey applies, so an impossible key is an error and not just a request
  // that matches nothing.
  if (key != AnyKey && (key < km.minKeyCode || key > km.maxKeyCode)) {
    client->errorValue = key;
    return BadValue;
  }
  if (BadModifiers(modifiers)) {
    client->errorValue = modifiers;
    return BadValue;
  }
  // Owner, device, modifier source and type must equal those set by GrabKey, or the template
  // matches no grab. Key 0 or AnyModifier here removes all keys or all modifiers.
  GrabRecord tmpl{};
  tmpl.resource = client->clientAsMask;
  tmpl.device = keyboard;
  tmpl.window = w;
  tmpl.modifiers.exact = modifiers;
  tmpl.modifierSource = keyboard;
  tmpl.type = KeyPress;
  tmpl.detail.exact = key;
  return RemovePassiveGrabs(&tmpl) ? Success : BadAlloc;
}

int HandleAllowEvents(ClientRecord* client) {
  xt::wire::AllowEvents r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t mode = r.mode();
  TimeStamp time = ClientTimeToServerTime(r.time());
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  struct Target {
    InputDevice* device;
    int state;
  };
  // Each protocol mode becomes a device and the state to move it to: Async thaws, Sync freezes
  // again at the next event, and NOT_GRABBED asks for a replay. Modes 6 and 7 act on all the
  // client's devices, with the keyboard only as the one whose freeze is checked.
  Target t;
  switch (mode) {
    case 0: t = {pointer, THAWED}; break;
    case 1: t = {pointer, FREEZE_NEXT_EVENT}; break;
    case 2: t = {pointer, NOT_GRABBED}; break;
    case 3: t = {keyboard, THAWED}; break;
    case 4: t = {keyboard, FREEZE_NEXT_EVENT}; break;
    case 5: t = {keyboard, NOT_GRABBED}; break;
    case 6: t = {keyboard, THAWED_BOTH}; break;
    case 7: t = {keyboard, FREEZE_BOTH_NEXT_EVENT}; break;
    default: client->errorValue = mode; return BadValue;
  }
  // A missing device or a client without a freeze to lift still gets Success.
  if (t.device) AllowSomeEvents(client, time, t.device, t.state);
  return Success;
}

}  // namespace

// Grabs a device for a client. An error is the return value and leaves status unwritten; a refusal
// returns Success with the reason in status.
int GrabDeviceCore(ClientRecord* client, InputDevice* device, uint8_t thisMode, uint8_t otherMode, uint32_t window,
                   uint8_t ownerEvents, uint32_t ctime, uint32_t mask, uint8_t* status) {
  RefreshServerTime();
  if (thisMode > 1) {
    client->errorValue = thisMode;
    return BadValue;
  }
  if (otherMode > 1) {
    client->errorValue = otherMode;
    return BadValue;
  }
  if (ownerEvents > 1) {
    client->errorValue = ownerEvents;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(window, client, SecurityReadAccess);
  if (!w) return BadWindow;
  TimeStamp time = ClientTimeToServerTime(ctime);
  GrabRecord* current = device->grab;
  // The time is tested before the freeze, the reverse of GrabPointer, so a request that fails both
  // gets GrabInvalidTime here and GrabFrozen there.
  if (current && !OwnsGrab(current, client)) {
    *status = AlreadyGrabbed;
  } else if (!IsRealized(w)) {
    *status = GrabNotViewable;
  } else if (TimeOutOfRange(time, device->lastGrabTime)) {
    *status = GrabInvalidTime;
  } else if (FrozenByOther(device, client)) {
    *status = GrabFrozen;
  } else {
    GrabRecord g{};
    g.window = w;
    g.resource = client->clientAsMask;
    g.ownerEvents = ownerEvents;
    // keyboardMode holds the mode of the grabbed device itself and pointerMode that of the others,
    // the way StartKeyboardGrab reads them.
    g.keyboardMode = thisMode;
    g.pointerMode = otherMode;
    g.eventMask = mask;
    g.device = device;
    g.coreGrab = true;
    // A client that already holds the device gets here too, and its old grab is then replaced
    // without being ended first.
    device->grabStart(device, &g, time, false);
    *status = GrabSuccess;
  }
  return Success;
}

void RegisterGrabRequests() {
  using xt::wire::Opcode;
  // Static storage keeps the table valid after this function has returned.
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::GrabPointer::kOpcode), HandleGrabPointer, nullptr},
      {Opcode(xt::wire::UngrabPointer::kOpcode), HandleUngrabPointer, nullptr},
      {Opcode(xt::wire::GrabButton::kOpcode), HandleGrabButton, nullptr},
      {Opcode(xt::wire::UngrabButton::kOpcode), HandleUngrabButton, nullptr},
      {Opcode(xt::wire::ChangeActivePointerGrab::kOpcode), HandleChangeActivePointerGrab, nullptr},
      {Opcode(xt::wire::GrabKeyboard::kOpcode), HandleGrabKeyboard, nullptr},
      {Opcode(xt::wire::UngrabKeyboard::kOpcode), HandleUngrabKeyboard, nullptr},
      {Opcode(xt::wire::GrabKey::kOpcode), HandleGrabKey, nullptr},
      {Opcode(xt::wire::UngrabKey::kOpcode), HandleUngrabKey, nullptr},
      {Opcode(xt::wire::AllowEvents::kOpcode), HandleAllowEvents, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
