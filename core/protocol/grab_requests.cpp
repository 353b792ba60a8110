// The grab requests: GrabPointer through AllowEvents.
#include <cstring>
#include <iterator>

#include "core/os/dispatch.h"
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

namespace {

constexpr uint32_t kNotPointerEvents = KeyPressMask | KeyReleaseMask | ExposureMask;  // 0x8003
constexpr uint16_t kAllModifiers = 0xFF;

bool OwnsGrab(const GrabRecord* g, const ClientRecord* c) { return g && GrabClientIndex(g) == c->index; }

bool TimeOutOfRange(TimeStamp t, TimeStamp last) {
  return CompareTimeStamps(t, CurrentServerTime()) > 0 || CompareTimeStamps(t, last) < 0;
}

bool BadModifiers(uint16_t m) { return m != AnyModifier && (m & ~kAllModifiers); }

void SendGrabReply(ClientRecord* client, uint8_t status) {
  uint8_t rep[32];
  BeginReply(rep, client, 0);
  rep[1] = status;
  WriteReplyToClient(client, 32, rep);
}

bool LookupCursor(ClientRecord* client, uint32_t id, CursorRecord** out) {
  *out = nullptr;
  if (id == 0) return true;
  *out = static_cast<CursorRecord*>(CheckedLookupResourceOfType(client, id, RT_CURSOR, SecurityReadAccess));
  if (!*out) client->errorValue = id;
  return *out != nullptr;
}

bool FrozenByOther(const InputDevice* d, const ClientRecord* c) {
  return d->frozen && d->otherGrab && GrabClientIndex(d->otherGrab) != c->index;
}

int HandleGrabPointer(ClientRecord* client) {
  if (client->reqLen != 6) return BadLength;
  RefreshServerTime();
  Req r(client);
  uint8_t ownerEvents = r.u8(1);
  uint32_t mask = r.u16(8);
  uint8_t pointerMode = r.u8(10), keyboardMode = r.u8(11);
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
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  WindowRecord* confineTo = nullptr;
  if (r.u32(12)) {
    confineTo = CheckedLookupWindow(r.u32(12), client, SecurityReadAccess);
    if (!confineTo) return BadWindow;
  }
  CursorRecord* cursor;
  if (!LookupCursor(client, r.u32(16), &cursor)) return BadCursor;
  InputDevice* pointer = GetCorePointer();
  if (!pointer) return BadImplementation;
  TimeStamp time = ClientTimeToServerTime(r.u32(20));
  GrabRecord* current = pointer->grab;
  uint8_t status;
  if ((HostCaptureIsForeign()) || (current && !OwnsGrab(current, client))) {
    status = AlreadyGrabbed;
  } else if (!IsRealized(w) || (confineTo && (!IsRealized(confineTo) || !miRegionHasArea(&confineTo->borderSize)))) {
    status = GrabNotViewable;
  } else if (FrozenByOther(pointer, client)) {
    status = GrabFrozen;
  } else if (TimeOutOfRange(time, pointer->lastGrabTime)) {
    status = GrabInvalidTime;
  } else {
    if (current && current->confineTo && !confineTo) ConfineToWindow(SpriteTraceRoot(), false, false);
    CursorRecord* oldCursor = current ? current->cursor : nullptr;
    GrabRecord g{};
    g.cursor = cursor;
    g.resource = client->clientAsMask;
    g.ownerEvents = ownerEvents;
    g.eventMask = mask;
    g.confineTo = confineTo;
    g.window = w;
    g.keyboardMode = keyboardMode;
    g.pointerMode = pointerMode;
    g.device = pointer;
    g.coreGrab = true;
    pointer->grabStart(pointer, &g, time, false);
    if (oldCursor) ReleaseCursor(oldCursor, 0);
    status = GrabSuccess;
  }
  SendGrabReply(client, status);
  return Success;
}

int HandleUngrabDevice(ClientRecord* client, InputDevice* d) {
  if (client->reqLen != 2) return BadLength;
  RefreshServerTime();
  Req r(client);
  if (!d) return Success;
  TimeStamp time = ClientTimeToServerTime(r.u32(4));
  if (!TimeOutOfRange(time, d->lastGrabTime) && OwnsGrab(d->grab, client)) d->grabEnd(d);
  return Success;
}

int HandleUngrabPointer(ClientRecord* client) { return HandleUngrabDevice(client, GetCorePointer()); }
int HandleUngrabKeyboard(ClientRecord* client) { return HandleUngrabDevice(client, GetCoreKeyboard()); }

int HandleGrabButton(ClientRecord* client) {
  if (client->reqLen != 6) return BadLength;
  Req r(client);
  uint8_t ownerEvents = r.u8(1);
  uint32_t mask = r.u16(8);
  uint8_t pointerMode = r.u8(10), keyboardMode = r.u8(11);
  uint8_t button = r.u8(20);
  uint16_t modifiers = r.u16(22);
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
  if (mask & kNotPointerEvents) {
    client->errorValue = mask;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityUnknownAccess);
  if (!w) return BadWindow;
  WindowRecord* confineTo = nullptr;
  if (r.u32(12)) {
    confineTo = CheckedLookupWindow(r.u32(12), client, SecurityReadAccess);
    if (!confineTo) return BadWindow;
  }
  CursorRecord* cursor;
  if (!LookupCursor(client, r.u32(16), &cursor)) return BadCursor;
  if (BugCompatibilityMode) mask |= ButtonPressMask | ButtonReleaseMask;
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  if (!pointer || !keyboard) return BadImplementation;
  GrabRecord* g = NewGrabRecord(client->index, pointer, w, mask, ownerEvents, keyboardMode, pointerMode, keyboard,
                                modifiers, ButtonPress, button, confineTo, cursor);
  if (!g) return BadAlloc;
  return AddPassiveGrab(g);
}

int HandleUngrabButton(ClientRecord* client) {
  if (client->reqLen != 3) return BadLength;
  Req r(client);
  uint16_t modifiers = r.u16(8);
  if (BadModifiers(modifiers)) {
    client->errorValue = modifiers;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  if (!pointer || !keyboard) return BadImplementation;
  GrabRecord tmpl{};
  tmpl.resource = client->clientAsMask;
  tmpl.device = pointer;
  tmpl.window = w;
  tmpl.modifiers.exact = modifiers;
  tmpl.modifierSource = keyboard;
  tmpl.type = ButtonPress;
  tmpl.detail.exact = r.u8(1);
  return RemovePassiveGrabs(&tmpl) ? Success : BadAlloc;
}

int HandleChangeActivePointerGrab(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  uint32_t mask = r.u16(12);
  if ((mask & kNotPointerEvents) && !BugCompatibilityMode) {
    client->errorValue = mask;
    return BadValue;
  }
  CursorRecord* cursor;
  if (!LookupCursor(client, r.u32(4), &cursor)) return BadCursor;
  InputDevice* pointer = GetCorePointer();
  if (!pointer) return Success;
  GrabRecord* grab = pointer->grab;
  if (!OwnsGrab(grab, client)) return Success;
  TimeStamp time = ClientTimeToServerTime(r.u32(8));
  if (TimeOutOfRange(time, pointer->lastGrabTime)) return Success;
  CursorRecord* old = grab->cursor;
  if (cursor) ReferenceCursor(cursor);
  grab->cursor = cursor;
  UpdateSpriteCursor();
  if (old) ReleaseCursor(old, 0);
  grab->eventMask = mask;
  return Success;
}

int HandleGrabKeyboard(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard) return BadImplementation;
  uint8_t status;
  if (!DeviceAccessAllowed(client, keyboard, true)) {
    status = AlreadyGrabbed;
  } else {
    int err = GrabDeviceCore(client, keyboard, r.u8(13), r.u8(12), r.u32(4), r.u8(1), r.u32(8),
                             KeyPressMask | KeyReleaseMask, &status);
    if (err != Success) return err;
  }
  SendGrabReply(client, status);
  return Success;
}

int HandleGrabKey(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  uint8_t ownerEvents = r.u8(1);
  uint16_t modifiers = r.u16(8);
  uint8_t key = r.u8(10), pointerMode = r.u8(11), keyboardMode = r.u8(12);
  InputDevice* keyboard = GetCoreKeyboard();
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
  if (key != AnyKey && (key < km.minKeyCode || key > km.maxKeyCode)) {
    client->errorValue = key;
    return BadValue;
  }
  if (BadModifiers(modifiers)) {
    client->errorValue = modifiers;
    return BadValue;
  }
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityUnknownAccess);
  if (!w) return BadWindow;
  GrabRecord* g = NewGrabRecord(client->index, keyboard, w, KeyPressMask | KeyReleaseMask, ownerEvents, keyboardMode,
                                pointerMode, keyboard, modifiers, KeyPress, key, nullptr, nullptr);
  if (!g) return BadAlloc;
  return AddPassiveGrab(g);
}

int HandleUngrabKey(ClientRecord* client) {
  if (client->reqLen != 3) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys) return BadImplementation;
  uint8_t key = r.u8(1);
  uint16_t modifiers = r.u16(8);
  const KeySymsMap& km = keyboard->keys->curKeySyms;
  if (key != AnyKey && (key < km.minKeyCode || key > km.maxKeyCode)) {
    client->errorValue = key;
    return BadValue;
  }
  if (BadModifiers(modifiers)) {
    client->errorValue = modifiers;
    return BadValue;
  }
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
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint8_t mode = r.u8(1);
  TimeStamp time = ClientTimeToServerTime(r.u32(4));
  InputDevice* pointer = GetCorePointer();
  InputDevice* keyboard = GetCoreKeyboard();
  struct Target {
    InputDevice* device;
    int state;
  };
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
  if (t.device) AllowSomeEvents(client, time, t.device, t.state);
  return Success;
}

}  // namespace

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
    g.keyboardMode = thisMode;
    g.pointerMode = otherMode;
    g.eventMask = mask;
    g.device = device;
    g.coreGrab = true;
    device->grabStart(device, &g, time, false);
    *status = GrabSuccess;
  }
  return Success;
}

void RegisterGrabRequests() {
  static const CoreRequest kTable[] = {
      {26, HandleGrabPointer, nullptr},  {27, HandleUngrabPointer, nullptr},
      {28, HandleGrabButton, nullptr},   {29, HandleUngrabButton, nullptr},
      {30, HandleChangeActivePointerGrab, nullptr}, {31, HandleGrabKeyboard, nullptr},
      {32, HandleUngrabKeyboard, nullptr}, {33, HandleGrabKey, nullptr},
      {34, HandleUngrabKey, nullptr},    {35, HandleAllowEvents, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
