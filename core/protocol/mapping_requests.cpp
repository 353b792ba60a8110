// The keyboard and pointer mappings and controls: the requests that read and
// change them, MappingNotify, GetMotionEvents and QueryKeymap.
#include <cstring>
#include <iterator>

#include "core/os/connection.h"

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/extension.h"
#include "core/protocol/handlers.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_services.h"
#include "core/protocol/lbx_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"

// The profile's keymap lock: while set, clients cannot change the keyboard
// and modifier maps.
bool KeymapLocked = false;

static_assert(sizeof(MotionRecord) == 8, "motion records are rewritten in place as the protocol's 8 bytes");

enum : uint8_t { MappingModifier = 0, MappingKeyboard = 1, MappingPointer = 2 };
enum : uint8_t { MappingSuccess = 0, MappingBusy = 1, MappingFailed = 2 };

int CountBits(uint32_t mask) { return __builtin_popcount(mask); }

void BroadcastMappingNotify(uint8_t request, uint8_t firstKeyCode, uint8_t count) {
  ProtocolEvent e{};
  e.set8(0, MappingNotify);
  e.set8(4, request);
  if (request == MappingKeyboard) {
    e.set8(5, firstKeyCode);
    e.set8(6, count);
  }
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c || c->clientGone || c->clientState != ClientStateRunning) continue;
    e.set16(2, static_cast<uint16_t>(c->sequence));
    WriteClientEvents(c, 1, &e);
  }
}

int FindBadMapEntry(const uint8_t* map, int length, int low, int high, uint32_t* errorValue) {
  for (int i = 0; i < length; ++i) {
    if (!map[i]) continue;
    if (map[i] < low || map[i] > high) {
      *errorValue = map[i];
      return 1;
    }
    for (int j = i + 1; j < length; ++j)
      if (map[j] == map[i]) {
        *errorValue = map[i];
        return 1;
      }
  }
  return 0;
}

int HeldKeysKeepModifiers(const InputDevice* keyboard, const uint8_t* mapA, int perA, const uint8_t* mapB, int perB) {
  const uint8_t* down = keyboard->keys->down;
  for (int row = 0; row < 8; ++row)
    for (int i = 0; i < perA; ++i) {
      uint8_t k = mapA[row * perA + i];
      if (!k || !(down[k >> 3] & (1u << (k & 7)))) continue;
      bool found = false;
      for (int j = 0; j < perB && !found; ++j) found = mapB[row * perB + j] == k;
      if (!found) return 0;
    }
  return 1;
}

namespace {

int Pending(ClientRecord* c) { return c->noClientException; }

void SendStatusReply(ClientRecord* client, uint8_t status) {
  uint8_t rep[32];
  BeginReply(rep, client, 0);
  rep[1] = status;
  WriteReplyToClient(client, 32, rep);
}

// A list of 32-bit values after a reply, in the client's byte order.
void WriteList32(ClientRecord* client, const uint32_t* values, uint64_t n) {
  if (client->swapped)
    WriteSwapped32Copy(client, static_cast<int>(4 * n), values);
  else
    WriteToClient(client, static_cast<int>(4 * n), values);
}

KeyboardKeys* CoreKeys() {
  InputDevice* k = GetCoreKeyboard();
  return k ? k->keys : nullptr;
}

int HandleSetModifierMapping(ClientRecord* client) {
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys) return BadImplementation;
  KeyboardKeys* keys = keyboard->keys;
  if (KeymapLocked) {
    SendStatusReply(client, MappingFailed);
    LogPrintf("%s", SjisText("Warning: SetModifierMapping Requestでエラーが発生しました- ｻｰﾊﾞのｷｰﾏｯﾌﾟはﾛｯｸされました\n"));
    return Pending(client);
  }
  Req r(client);
  int n = r.u8(1);
  if (client->reqLen == 0 || client->reqLen != 2u * static_cast<uint32_t>(n) + 1) return BadLength;
  const uint8_t* map = r.data(4, 8u * static_cast<uint64_t>(n));
  if (n && !map) return BadLength;
  const KeySymsMap& km = keys->curKeySyms;
  for (int i = 8 * n - 1; i >= 0; --i) {
    uint8_t k = map[i];
    if (k && (k < km.minKeyCode || k > km.maxKeyCode)) {
      client->errorValue = k;
      return BadValue;
    }
  }
  if (!DeviceAccessAllowed(client, keyboard, true)) return BadAccess;
  if ((gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.invalidateModifierMap) gLbxHooks.invalidateModifierMap();
  uint8_t status = MappingSuccess;
  if (!HeldKeysKeepModifiers(keyboard, keys->modifierKeyMap, keys->maxKeysPerModifier, map, n) ||
      !HeldKeysKeepModifiers(keyboard, map, n, keys->modifierKeyMap, keys->maxKeysPerModifier)) {
    status = MappingBusy;
  } else {
    uint8_t* table = nullptr;
    if (n) {
      table = static_cast<uint8_t*>(Xalloc(8u * static_cast<size_t>(n)));
      if (!table) return BadAlloc;
      std::memcpy(table, map, 8u * static_cast<size_t>(n));
    }
    XallocFree(keys->modifierKeyMap);
    keys->modifierKeyMap = table;
    keys->maxKeysPerModifier = static_cast<uint8_t>(n);
    std::memset(keys->modifierMap, 0, sizeof keys->modifierMap);
    for (int i = 0; i < 8 * n; ++i)
      if (table[i]) keys->modifierMap[table[i]] = static_cast<uint8_t>(keys->modifierMap[table[i]] | (1u << (i / n)));
    BroadcastMappingNotify(MappingModifier, 0, 0);
  }
  SendStatusReply(client, status);
  return Pending(client);
}

int HandleGetModifierMapping(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  KeyboardKeys* keys = CoreKeys();
  int n = keys ? keys->maxKeysPerModifier : 0;
  uint8_t rep[32];
  BeginReply(rep, client, 2u * static_cast<uint32_t>(n));
  rep[1] = static_cast<uint8_t>(n);
  WriteReplyToClient(client, 32, rep);
  if (n) WriteToClient(client, 8 * n, keys->modifierKeyMap);
  return Success;
}

int HandleChangeKeyboardMapping(ClientRecord* client) {
  if (client->reqLen < 2) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys) return BadImplementation;
  if (KeymapLocked) {
    LogPrintf("%s", SjisText("Warning: ChangeKeyboardMappingﾘｸｴｽﾄは無視しました - ｻｰﾊﾞのｷｰﾏｯﾌﾟはﾛｯｸされました"));
    return Pending(client);
  }
  Req r(client);
  uint32_t count = r.u8(1);
  uint32_t first = r.u8(4);
  uint32_t width = r.u8(5);
  if (uint64_t{client->reqLen} != 2 + uint64_t{count} * width) return BadLength;
  KeySymsMap& km = keyboard->keys->curKeySyms;
  if (first < km.minKeyCode || first > km.maxKeyCode) {
    client->errorValue = first;
    return BadValue;
  }
  if (first + count - 1 > km.maxKeyCode && count > 0) {
    client->errorValue = count;
    return BadValue;
  }
  if (width == 0) {
    client->errorValue = width;
    return BadValue;
  }
  if (!DeviceAccessAllowed(client, keyboard, true)) return BadAccess;
  uint64_t n = uint64_t{count} * width;
  uint32_t* syms = n ? XallocArray<uint32_t>(n) : nullptr;
  if (n && !syms) return BadAlloc;
  for (uint64_t i = 0; i < n; ++i) syms[i] = r.u32(8 + 4 * i);
  KeySymsMap src{syms, static_cast<uint8_t>(first), static_cast<uint8_t>(first + count - 1), static_cast<int32_t>(width)};
  int ok = count ? CopyKeysyms(&km, &src) : 1;
  XallocFree(syms);
  if (!ok) return BadAlloc;
  if ((gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.invalidateKeyboardMap) gLbxHooks.invalidateKeyboardMap();
  BroadcastMappingNotify(MappingKeyboard, static_cast<uint8_t>(first), static_cast<uint8_t>(count));
  return Pending(client);
}

int HandleGetKeyboardMapping(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  KeyboardKeys* keys = CoreKeys();
  if (!keys) return BadImplementation;
  Req r(client);
  uint32_t first = r.u8(4), count = r.u8(5);
  const KeySymsMap& km = keys->curKeySyms;
  if (first < km.minKeyCode || first > km.maxKeyCode) {
    client->errorValue = first;
    return BadValue;
  }
  if (first + count > uint32_t{km.maxKeyCode} + 1) {
    client->errorValue = count;
    return BadValue;
  }
  uint64_t n = uint64_t{count} * static_cast<uint64_t>(km.mapWidth);
  uint8_t rep[32];
  BeginReply(rep, client, static_cast<uint32_t>(n));
  rep[1] = static_cast<uint8_t>(km.mapWidth);
  WriteReplyToClient(client, 32, rep);
  if (n) WriteList32(client, km.map + uint64_t{first - km.minKeyCode} * static_cast<uint64_t>(km.mapWidth), n);
  return Success;
}

int HandleSetPointerMapping(ClientRecord* client) {
  InputDevice* pointer = GetCorePointer();
  if (!pointer || !pointer->buttons) return BadImplementation;
  PointerButtons* b = pointer->buttons;
  Req r(client);
  uint32_t n = r.u8(1);
  if (client->reqLen == 0 || client->reqLen != (n + 7) / 4) return BadLength;
  if (n != b->numButtons) {
    client->errorValue = n;
    return BadValue;
  }
  const uint8_t* map = r.data(4, n);
  if (n && !map) return BadLength;
  if (FindBadMapEntry(map, static_cast<int>(n), 1, 255, &client->errorValue)) return BadValue;
  uint8_t status = MappingSuccess;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t button = i + 1;
    if (b->map[button] != map[i] && (b->down[button >> 3] & (1u << (button & 7)))) status = MappingBusy;
  }
  if (status == MappingSuccess) {
    for (uint32_t i = 0; i < n; ++i) b->map[i + 1] = map[i];
    BroadcastMappingNotify(MappingPointer, 0, 0);
  }
  SendStatusReply(client, status);
  return Success;
}

int HandleGetPointerMapping(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  InputDevice* pointer = GetCorePointer();
  PointerButtons* b = pointer ? pointer->buttons : nullptr;
  uint32_t n = b ? b->numButtons : 0;
  uint8_t rep[32];
  BeginReply(rep, client, (n + 3) / 4);
  rep[1] = static_cast<uint8_t>(n);
  WriteReplyToClient(client, 32, rep);
  if (n) {
    uint8_t map[260] = {};
    std::memcpy(map, b->map + 1, n);
    WriteToClient(client, static_cast<int>((n + 3) & ~3u), map);
  }
  return Success;
}

int HandleChangeKeyboardControl(ClientRecord* client) {
  Req r(client);
  if (client->reqLen < 2) return BadLength;
  uint32_t mask = r.u32(4);
  if (client->reqLen != 2u + static_cast<uint32_t>(CountBits(mask))) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys || !keyboard->keyboardFeedback) return BadImplementation;
  if (!DeviceAccessAllowed(client, keyboard, true)) return BadAccess;
  KeyboardFeedback* fb = keyboard->keyboardFeedback;
  KeyboardControl ctrl = fb->ctrl;
  const KeyboardControl defaults = DefaultKeyboardControl();
  const KeySymsMap& km = keyboard->keys->curKeySyms;
  uint64_t off = 8;
  int led = -1, key = -1;
  auto next = [&]() {
    uint32_t v = r.u32(off);
    off += 4;
    return v;
  };
  for (int bit = 0; bit < 8; ++bit) {
    uint32_t m = 1u << bit;
    if (!(mask & m)) continue;
    uint32_t raw = next();
    switch (m) {
      case 0x1:
      case 0x2: {
        int v = static_cast<int8_t>(raw & 0xFF);
        if (v == -1) v = m == 0x1 ? defaults.click : defaults.bell;
        else if (v < 0 || v > 100) {
          client->errorValue = static_cast<uint32_t>(v);
          return BadValue;
        }
        (m == 0x1 ? ctrl.click : ctrl.bell) = v;
        break;
      }
      case 0x4:
      case 0x8: {
        int v = static_cast<int16_t>(raw & 0xFFFF);
        if (v == -1) v = m == 0x4 ? defaults.bellPitch : defaults.bellDuration;
        else if (v < 0) {
          client->errorValue = static_cast<uint32_t>(v);
          return BadValue;
        }
        (m == 0x4 ? ctrl.bellPitch : ctrl.bellDuration) = v;
        break;
      }
      case 0x10:
        if (raw < 1 || raw > 32) {
          client->errorValue = raw;
          return BadValue;
        }
        if (!(mask & 0x20)) return BadMatch;
        led = static_cast<int>(raw);
        break;
      case 0x20:
        if (raw > 1) {
          client->errorValue = raw;
          return BadValue;
        }
        if (led > 0) {
          uint32_t ledBit = 1u << (led - 1);
          ctrl.leds = raw ? (ctrl.leds | ledBit) : (ctrl.leds & ~ledBit);
        } else {
          ctrl.leds = raw ? ~0u : 0;
        }
        break;
      case 0x40:
        if (raw < km.minKeyCode || raw > km.maxKeyCode) {
          client->errorValue = raw;
          return BadValue;
        }
        if (!(mask & 0x80)) return BadMatch;
        key = static_cast<int>(raw);
        break;
      case 0x80:
        if (raw > 2) {
          client->errorValue = raw;
          return BadValue;
        }
        if (key >= 0) {
          uint8_t kbit = static_cast<uint8_t>(1u << (key & 7));
          uint8_t& slot = ctrl.autoRepeats[key >> 3];
          bool on = raw == 1 || (raw == 2 && (defaults.autoRepeats[key >> 3] & kbit));
          slot = static_cast<uint8_t>(on ? (slot | kbit) : (slot & ~kbit));
        } else {
          ctrl.autoRepeat = raw == 2 ? defaults.autoRepeat : raw == 1;
        }
        break;
    }
  }
  if (mask & ~0xFFu) {
    client->errorValue = mask;
    return BadValue;
  }
  fb->ctrl = ctrl;
  if (fb->ctrlProc) fb->ctrlProc(keyboard, &fb->ctrl);
  return Success;
}

int HandleGetKeyboardControl(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  KeyboardControl ctrl = keyboard && keyboard->keyboardFeedback ? keyboard->keyboardFeedback->ctrl
                                                               : DefaultKeyboardControl();
  uint8_t rep[52];
  BeginReply(rep, client, 5);
  std::memset(rep + 32, 0, 20);
  rep[1] = ctrl.autoRepeat ? 1 : 0;
  PutLE32(rep + 8, ctrl.leds);
  rep[12] = static_cast<uint8_t>(ctrl.click);
  rep[13] = static_cast<uint8_t>(ctrl.bell);
  PutLE16(rep + 14, static_cast<uint16_t>(ctrl.bellPitch));
  PutLE16(rep + 16, static_cast<uint16_t>(ctrl.bellDuration));
  std::memcpy(rep + 20, ctrl.autoRepeats, 32);
  WriteReplyToClient(client, 52, rep);
  return Success;
}

int HandleBell(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  Req r(client);
  int p = static_cast<int8_t>(r.u8(1));
  if (p < -100 || p > 100) {
    client->errorValue = static_cast<uint32_t>(p);
    return BadValue;
  }
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keyboardFeedback) return Success;
  KeyboardFeedback* fb = keyboard->keyboardFeedback;
  int base = fb->ctrl.bell;
  int volume = p >= 0 ? base - (base * p) / 100 + p : base + (base * p) / 100;
  if (fb->bellProc) fb->bellProc(volume, keyboard, &fb->ctrl, 0);
  return Success;
}

int HandleChangePointerControl(ClientRecord* client) {
  if (client->reqLen != 3) return BadLength;
  Req r(client);
  InputDevice* pointer = GetCorePointer();
  if (!pointer || !pointer->pointerFeedback) return BadImplementation;
  PointerFeedback* fb = pointer->pointerFeedback;
  PointerControl ctrl = fb->ctrl;
  const PointerControl defaults = DefaultPointerControl();
  int num = r.i16(4), den = r.i16(6), threshold = r.i16(8);
  uint8_t doAccel = r.u8(10), doThreshold = r.u8(11);
  if (doAccel > 1) {
    client->errorValue = doAccel;
    return BadValue;
  }
  if (doThreshold > 1) {
    client->errorValue = doThreshold;
    return BadValue;
  }
  if (doAccel) {
    if (num == -1) num = defaults.num;
    else if (num < 0) {
      client->errorValue = static_cast<uint32_t>(num);
      return BadValue;
    }
    if (den == -1) den = defaults.den;
    else if (den <= 0) {
      client->errorValue = static_cast<uint32_t>(den);
      return BadValue;
    }
    ctrl.num = num;
    ctrl.den = den;
  }
  if (doThreshold) {
    if (threshold == -1) threshold = defaults.threshold;
    else if (threshold < 0) {
      client->errorValue = static_cast<uint32_t>(threshold);
      return BadValue;
    }
    ctrl.threshold = threshold;
  }
  fb->ctrl = ctrl;
  if (fb->ctrlProc) fb->ctrlProc(pointer, &fb->ctrl);
  return Success;
}

int HandleGetPointerControl(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  InputDevice* pointer = GetCorePointer();
  PointerControl ctrl = pointer && pointer->pointerFeedback ? pointer->pointerFeedback->ctrl : DefaultPointerControl();
  uint8_t rep[32];
  BeginReply(rep, client, 0);
  PutLE16(rep + 8, static_cast<uint16_t>(ctrl.num));
  PutLE16(rep + 10, static_cast<uint16_t>(ctrl.den));
  PutLE16(rep + 12, static_cast<uint16_t>(ctrl.threshold));
  WriteReplyToClient(client, 32, rep);
  return Success;
}

int HandleGetMotionEvents(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* pointer = GetCorePointer();
  PointerAxes* axes = pointer ? pointer->axes : nullptr;
  if (axes && axes->motionHintWindow) StopMotionHint(pointer, client);
  TimeStamp start = ClientTimeToServerTime(r.u32(8));
  TimeStamp stop = ClientTimeToServerTime(r.u32(12));
  TimeStamp now = CurrentServerTime();
  MotionRecord* records = nullptr;
  uint32_t n = 0;
  if (axes && axes->motionBufferSize > 0 && axes->motionHistory && CompareTimeStamps(start, stop) <= 0 &&
      CompareTimeStamps(start, now) <= 0) {
    if (CompareTimeStamps(stop, now) > 0) stop = now;
    records = XallocArray<MotionRecord>(axes->motionBufferSize);
    if (!records) return BadAlloc;
    int got = axes->motionHistory(pointer, records, start.milliseconds, stop.milliseconds, w->drawable.screen);
    if (got < 0) got = 0;
    if (static_cast<uint32_t>(got) > axes->motionBufferSize) got = static_cast<int>(axes->motionBufferSize);
    int bw = w->borderWidth;
    int x1 = w->drawable.x - bw, y1 = w->drawable.y - bw;
    int x2 = w->drawable.x + w->drawable.width + bw, y2 = w->drawable.y + w->drawable.height + bw;
    for (int i = 0; i < got; ++i) {
      MotionRecord m = records[i];
      if (m.x < x1 || m.x >= x2 || m.y < y1 || m.y >= y2) continue;
      m.x = static_cast<int16_t>(m.x - w->drawable.x);
      m.y = static_cast<int16_t>(m.y - w->drawable.y);
      records[n++] = m;
    }
  }
  uint8_t rep[32];
  BeginReply(rep, client, 2 * n);
  PutLE32(rep + 8, n);
  WriteReplyToClient(client, 32, rep);
  // The records in the protocol's layout, then in the client's order.
  auto* wire = reinterpret_cast<uint8_t*>(records);
  for (uint32_t i = 0; i < n; ++i) {
    MotionRecord m = records[i];
    PutLE32(wire + 8 * i, m.time);
    PutLE16(wire + 8 * i + 4, static_cast<uint16_t>(m.x));
    PutLE16(wire + 8 * i + 6, static_cast<uint16_t>(m.y));
  }
  if (n && client->swapped)
    WriteSwappedTimeCoords(client, static_cast<int>(8 * n), wire);
  else if (n)
    WriteToClient(client, static_cast<int>(8 * n), wire);
  XallocFree(records);
  return Success;
}

int HandleQueryKeymap(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  uint8_t rep[40];
  BeginReply(rep, client, 2);
  std::memset(rep + 32, 0, 8);
  if (keyboard && keyboard->keys && DeviceAccessAllowed(client, keyboard, true))
    std::memcpy(rep + 8, keyboard->keys->down, 32);
  WriteReplyToClient(client, 40, rep);
  return Success;
}

}  // namespace

void RegisterMappingRequests() {
  static const CoreRequest kTable[] = {
      {39, HandleGetMotionEvents, nullptr},        {44, HandleQueryKeymap, nullptr},
      {100, HandleChangeKeyboardMapping, nullptr}, {101, HandleGetKeyboardMapping, nullptr},
      {102, HandleChangeKeyboardControl, nullptr}, {103, HandleGetKeyboardControl, nullptr},
      {104, HandleBell, nullptr},                  {105, HandleChangePointerControl, nullptr},
      {106, HandleGetPointerControl, nullptr},     {116, HandleSetPointerMapping, nullptr},
      {117, HandleGetPointerMapping, nullptr},     {118, HandleSetModifierMapping, nullptr},
      {119, HandleGetModifierMapping, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}

void RegisterGrabRequests();
void RegisterPointerRequests();
void RegisterFocusRequests();

void RegisterInputRequests() {
  RegisterGrabRequests();
  RegisterPointerRequests();
  RegisterFocusRequests();
  RegisterMappingRequests();
}
