// The keyboard and pointer mappings and controls: the requests that read and
// change them, MappingNotify, GetMotionEvents and QueryKeymap.
#include <cstring>
#include <iterator>

#include "core/os/connection.h"
#include "core/protocol/clients.h"

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/extension.h"
#include "core/protocol/handlers.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_services.h"
#include "core/os/lbx_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"

// The profile's keymap lock: while set, clients cannot change the keyboard
// and modifier maps.
bool KeymapLocked = false;

// GetMotionEvents reuses its MotionRecord array as the output buffer, so record i and reply entry
// i must occupy the same bytes. A larger or padded record would break that overlap.
static_assert(sizeof(MotionRecord) == 8, "motion records are rewritten in place as the protocol's 8 bytes");

// The codes MappingNotify carries to say which map changed. Only MappingKeyboard comes with a
// keycode range.
enum : uint8_t { MappingModifier = 0, MappingKeyboard = 1, MappingPointer = 2 };
// The status byte of the SetModifierMapping and SetPointerMapping replies. Busy means a held key
// or button stood in the way and nothing was changed; Failed is sent only while KeymapLocked is
// set.
enum : uint8_t { MappingSuccess = 0, MappingBusy = 1, MappingFailed = 2 };

// ChangeKeyboardControl relies on this to match its value list to its mask, one value per set bit:
// mask 0x30 needs 2 values.
int CountBits(uint32_t mask) { return __builtin_popcount(mask); }

// Tells every running client, including the one that made the change, that a map is different.
// Call it after the new map is in place, since clients may answer by reading the map back.
void BroadcastMappingNotify(uint8_t request, uint8_t firstKeyCode, uint8_t count) {
  ProtocolEvent e{};
  xt::wire::MappingNotifyEvent notify(e.bytes);
  notify.init().request(request);
  // For the modifier and pointer maps both fields stay zero from the cleared event, whatever the
  // caller passed.
  if (request == MappingKeyboard) {
    notify.firstKeycode(firstKeyCode);
    notify.count(count);
  }
  // Slot 0 gets no event, and neither do empty slots, clients that are gone or clients that are
  // not yet running.
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (!c || c->clientGone || c->clientState != ClientStateRunning) continue;
    // One event buffer serves all recipients, so the sequence number has to be stamped again
    // before each write.
    notify.sequence(static_cast<uint16_t>(c->sequence));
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

// Returns 1 if each key now held down that mapA lists under a modifier is listed under the same
// modifier in mapB. Each map is 8 rows of perA or perB keycodes, with 0 for an empty place. The
// test runs one way only, so callers make it in both directions. A width of 0 means the map is not
// read, so its pointer may then be null.
int HeldKeysKeepModifiers(const InputDevice* keyboard, const uint8_t* mapA, int perA, const uint8_t* mapB, int perB) {
  const uint8_t* down = keyboard->keys->down;
  for (int row = 0; row < 8; ++row)
    for (int i = 0; i < perA; ++i) {
      uint8_t k = mapA[row * perA + i];
      // The down array holds one bit per keycode: keycode 50 is bit 2 of byte 6.
      if (!k || !(down[k >> 3] & (1u << (k & 7)))) continue;
      bool found = false;
      for (int j = 0; j < perB && !found; ++j) found = mapB[row * perB + j] == k;
      if (!found) return 0;
    }
  return 1;
}

namespace {

// Gives the client's own exception field as the handler's result, in place of a fixed Success.
int Pending(ClientRecord* c) { return c->noClientException; }

// SetModifierMapping's and SetPointerMapping's replies are alike.
void SendStatusReply(ClientRecord* client, uint8_t status) {
  xt::wire::SetModifierMappingReply rep(client);
  rep.status(status);
  WriteReplyToClient(client, rep.size(), rep.data());
}

// A list of 32-bit values after a reply, in the client's byte order.
void WriteList32(ClientRecord* client, const uint32_t* values, uint64_t n) {
  // n counts values while both writers take bytes, hence 4 * n.
  if (client->swapped)
    WriteSwapped32Copy(client, static_cast<int>(4 * n), values);
  else
    WriteToClient(client, static_cast<int>(4 * n), values);
}

// Null when there is no core keyboard or it has no key state, so each caller has to choose between
// an error and an empty answer.
KeyboardKeys* CoreKeys() {
  InputDevice* k = GetCoreKeyboard();
  return k ? k->keys : nullptr;
}

// Checks the whole request first, then the held keys, and only then replaces the map. Refusals for
// a lock or for held keys are not protocol errors: they go back as a status in a normal reply.
int HandleSetModifierMapping(ClientRecord* client) {
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys) return BadImplementation;
  KeyboardKeys* keys = keyboard->keys;
  if (KeymapLocked) {
    SendStatusReply(client, MappingFailed);
    LogPrintf("%s", SjisText("Warning: SetModifierMapping Requestでエラーが発生しました- ｻｰﾊﾞのｷｰﾏｯﾌﾟはﾛｯｸされました\n"));
    return Pending(client);
  }
  xt::wire::SetModifierMapping r(client);
  int n = r.keycodesPerModifier();
  // Request lengths count 4-byte words: one for the header and 8 * n / 4 = 2n for the keycodes.
  // With n = 2 there are 16 keycodes, so reqLen must be 5.
  if (client->reqLen == 0 || client->reqLen != 2u * static_cast<uint32_t>(n) + 1) return BadLength;
  const uint8_t* map = r.keycodes().data();
  if (n && !map) return BadLength;
  const KeySymsMap& km = keys->curKeySyms;
  // Zero marks an unused place and passes. The scan runs from the end, so with several bad
  // keycodes the error names the last one in the list.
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
  // The first call catches a held key that would lose a modifier, the second one that would gain a
  // modifier. If held keycode 50 moves from row 0 to rows 0 and 3, the first call passes and the
  // second makes the request Busy. Without this a key could be released with a different meaning
  // than it was pressed with.
  if (!HeldKeysKeepModifiers(keyboard, keys->modifierKeyMap, keys->maxKeysPerModifier, map, n) ||
      !HeldKeysKeepModifiers(keyboard, map, n, keys->modifierKeyMap, keys->maxKeysPerModifier)) {
    status = MappingBusy;
  } else {
    // The new table is allocated before the old one is freed, so BadAlloc leaves the current map
    // in force. With n = 0 the table stays null and the width becomes 0, which readers of
    // modifierKeyMap must check before touching it.
    uint8_t* table = nullptr;
    if (n) {
      table = static_cast<uint8_t*>(Xalloc(8u * static_cast<size_t>(n)));
      if (!table) return BadAlloc;
      std::memcpy(table, map, 8u * static_cast<size_t>(n));
    }
    XallocFree(keys->modifierKeyMap);
    keys->modifierKeyMap = table;
    keys->maxKeysPerModifier = static_cast<uint8_t>(n);
    // modifierMap is the reverse of the table: for each keycode, the set of modifiers it drives.
    // It is cleared first so that keys dropped from the table lose their bits.
    std::memset(keys->modifierMap, 0, sizeof keys->modifierMap);
    // i / n is the modifier row: with n = 2, place 5 is in row 2 and sets bit 0x4. A keycode
    // listed in several rows collects all their bits. For n = 0 the loop body never runs, so there
    // is no division by zero.
    for (int i = 0; i < 8 * n; ++i)
      if (table[i]) keys->modifierMap[table[i]] = static_cast<uint8_t>(keys->modifierMap[table[i]] | (1u << (i / n)));
    BroadcastMappingNotify(MappingModifier, 0, 0);
  }
  SendStatusReply(client, status);
  return Pending(client);
}

// A server without a core keyboard answers with zero keycodes per modifier, not with an error.
int HandleGetModifierMapping(ClientRecord* client) {
  if (!xt::wire::GetModifierMapping(client).sizeMatches()) return BadLength;
  KeyboardKeys* keys = CoreKeys();
  int n = keys ? keys->maxKeysPerModifier : 0;
  xt::wire::GetModifierMappingReply rep(client, 2u * static_cast<uint32_t>(n));
  rep.keycodesPerModifier(static_cast<uint8_t>(n));
  WriteReplyToClient(client, rep.size(), rep.data());
  // Keycodes are single bytes, so no byte swapping is needed, and 8 * n is already a multiple of
  // 4, so no padding either.
  if (n) WriteToClient(client, 8 * n, keys->modifierKeyMap);
  return Success;
}

// Replaces the keysyms of count keycodes starting at first. This request has no reply, so with the
// keymap locked the client gets no error and the only trace is the log line.
int HandleChangeKeyboardMapping(ClientRecord* client) {
  xt::wire::ChangeKeyboardMapping r(client);
  if (!r.sizeAtLeast()) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys) return BadImplementation;
  if (KeymapLocked) {
    LogPrintf("%s", SjisText("Warning: ChangeKeyboardMappingﾘｸｴｽﾄは無視しました - ｻｰﾊﾞのｷｰﾏｯﾌﾟはﾛｯｸされました"));
    return Pending(client);
  }
  uint32_t count = r.keycodeCount();
  uint32_t first = r.firstKeycode();
  uint32_t width = r.keysymsPerKeycode();
  // Two words of fixed request plus one word per keysym: 3 keycodes of width 2 need reqLen 8.
  if (uint64_t{client->reqLen} != 2 + uint64_t{count} * width) return BadLength;
  KeySymsMap& km = keyboard->keys->curKeySyms;
  if (first < km.minKeyCode || first > km.maxKeyCode) {
    client->errorValue = first;
    return BadValue;
  }
  // The last keycode written must still lie in the map. If the map ends at 255, first 250 allows a
  // count of 6 (last 255) but not 7. A count of 0 names no last keycode, so it is let through.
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
  // The keysyms are read through the request view into an array of their own, giving CopyKeysyms
  // plain values to work from.
  uint32_t* syms = n ? XallocArray<uint32_t>(n) : nullptr;
  if (n && !syms) return BadAlloc;
  auto keysyms = r.keysyms();
  for (uint64_t i = 0; i < n; ++i) syms[i] = keysyms[i];
  // Describes the new block as a small map: first 10 and count 3 cover keycodes 10 to 12. With
  // count 0 the range would end before it starts, so the copy below is skipped.
  KeySymsMap src{syms, static_cast<uint8_t>(first), static_cast<uint8_t>(first + count - 1), static_cast<int32_t>(width)};
  int ok = count ? CopyKeysyms(&km, &src) : 1;
  // The array goes away here on success and failure alike, so the server's map must not hold on to
  // src.map.
  XallocFree(syms);
  if (!ok) return BadAlloc;
  if ((gCoreSettings.extensionMask & EXT_LBX) && gLbxHooks.invalidateKeyboardMap) gLbxHooks.invalidateKeyboardMap();
  BroadcastMappingNotify(MappingKeyboard, static_cast<uint8_t>(first), static_cast<uint8_t>(count));
  return Pending(client);
}

int HandleGetKeyboardMapping(ClientRecord* client) {
  xt::wire::GetKeyboardMapping r(client);
  if (!r.sizeMatches()) return BadLength;
  KeyboardKeys* keys = CoreKeys();
  if (!keys) return BadImplementation;
  uint32_t first = r.firstKeycode(), count = r.count();
  const KeySymsMap& km = keys->curKeySyms;
  if (first < km.minKeyCode || first > km.maxKeyCode) {
    client->errorValue = first;
    return BadValue;
  }
  // One past the last keycode asked for may equal one past the end of the map: with a maximum of
  // 255, first 250 and count 6 give 256 and pass. A count of 0 passes too and yields an empty
  // list.
  if (first + count > uint32_t{km.maxKeyCode} + 1) {
    client->errorValue = count;
    return BadValue;
  }
  uint64_t n = uint64_t{count} * static_cast<uint64_t>(km.mapWidth);
  xt::wire::GetKeyboardMappingReply rep(client, static_cast<uint32_t>(n));
  rep.keysymsPerKeycode(static_cast<uint8_t>(km.mapWidth));
  WriteReplyToClient(client, rep.size(), rep.data());
  // The map starts at minKeyCode, not at 0, so rows are counted from there: with minimum 8 and
  // width 2, keycode 10 begins at value 4.
  if (n) WriteList32(client, km.map + uint64_t{first - km.minKeyCode} * static_cast<uint64_t>(km.mapWidth), n);
  return Success;
}

// The new map is taken whole or not at all: one held button whose number would change makes the
// request Busy and leaves every entry as it was.
int HandleSetPointerMapping(ClientRecord* client) {
  InputDevice* pointer = GetCorePointer();
  if (!pointer || !pointer->buttons) return BadImplementation;
  PointerButtons* b = pointer->buttons;
  xt::wire::SetPointerMapping r(client);
  uint32_t n = r.mapLen();
  // (n + 7) / 4 is the header word plus n bytes rounded up to words: 5 buttons give 3, one for the
  // header and two for the padded map.
  if (client->reqLen == 0 || client->reqLen != (n + 7) / 4) return BadLength;
  if (n != b->numButtons) {
    client->errorValue = n;
    return BadValue;
  }
  const uint8_t* map = r.map().data();
  if (n && !map) return BadLength;
  // A nonzero byte is within 1..255 by its type, so in practice this call rejects repeated button
  // numbers. Zeros may repeat.
  if (FindBadMapEntry(map, static_cast<int>(n), 1, 255, &client->errorValue)) return BadValue;
  uint8_t status = MappingSuccess;
  for (uint32_t i = 0; i < n; ++i) {
    // Buttons are numbered from 1, so entry i of the request belongs to map[i + 1] and to the down
    // bit of button i + 1. A held button that keeps its number does not count as busy.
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
  if (!xt::wire::GetPointerMapping(client).sizeMatches()) return BadLength;
  InputDevice* pointer = GetCorePointer();
  PointerButtons* b = pointer ? pointer->buttons : nullptr;
  uint32_t n = b ? b->numButtons : 0;
  xt::wire::GetPointerMappingReply rep(client, (n + 3) / 4);
  rep.mapLen(static_cast<uint8_t>(n));
  WriteReplyToClient(client, rep.size(), rep.data());
  if (n) {
    // The cleared buffer supplies zero bytes for the padding: 5 buttons are sent as 8 bytes. Its
    // size leaves room for 255 buttons rounded up to 256.
    uint8_t map[260] = {};
    std::memcpy(map, b->map + 1, n);
    WriteToClient(client, static_cast<int>((n + 3) & ~3u), map);
  }
  return Success;
}

// Collects the changes in a local copy of the settings and stores it only once every value has
// passed, so an error halfway through leaves the keyboard as it was.
int HandleChangeKeyboardControl(ClientRecord* client) {
  xt::wire::ChangeKeyboardControl r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t mask = r.valueMask();
  auto values = r.valueList();
  // This match is what keeps next() within the list, since the loop takes at most one value per
  // set mask bit.
  if (values.size() != static_cast<uint64_t>(CountBits(mask))) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keys || !keyboard->keyboardFeedback) return BadImplementation;
  if (!DeviceAccessAllowed(client, keyboard, true)) return BadAccess;
  KeyboardFeedback* fb = keyboard->keyboardFeedback;
  KeyboardControl ctrl = fb->ctrl;
  const KeyboardControl defaults = DefaultKeyboardControl();
  const KeySymsMap& km = keyboard->keys->curKeySyms;
  uint64_t at = 0;
  // The LED and key chosen by bits 0x10 and 0x40, or -1 if none was given, in which case the mode
  // that follows applies to all of them.
  int led = -1, key = -1;
  auto next = [&]() { return values[at++]; };
  // Values come in ascending order of their mask bits, so the loop must go from low to high. This
  // also ensures an LED or key number is known before its mode is read.
  for (int bit = 0; bit < 8; ++bit) {
    uint32_t m = 1u << bit;
    if (!(mask & m)) continue;
    uint32_t raw = next();
    switch (m) {
      case 0x1:
      case 0x2: {
        // Only the low byte counts, and it is signed: 0xFF becomes -1 and selects the default,
        // while 0x9C becomes -100 and is refused.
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
        // As above but with 16 bits and no upper limit: 0xFFFF selects the default, other negative
        // values are errors.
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
        // An LED number says nothing without the mode in bit 0x20, so the pair must come together.
        // The reverse is allowed: a mode alone sets all LEDs.
        if (!(mask & 0x20)) return BadMatch;
        led = static_cast<int>(raw);
        break;
      case 0x20:
        if (raw > 1) {
          client->errorValue = raw;
          return BadValue;
        }
        if (led > 0) {
          // LEDs are numbered from 1: LED 3 is bit 0x4.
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
          // One bit per keycode: keycode 38 is bit 0x40 of byte 4.
          uint8_t kbit = static_cast<uint8_t>(1u << (key & 7));
          uint8_t& slot = ctrl.autoRepeats[key >> 3];
          // Mode 0 is off, 1 is on, and 2 takes this key's bit from the defaults. Without a key
          // the same three modes act on the global switch and the per-key bits stay untouched.
          bool on = raw == 1 || (raw == 2 && (defaults.autoRepeats[key >> 3] & kbit));
          slot = static_cast<uint8_t>(on ? (slot | kbit) : (slot & ~kbit));
        } else {
          ctrl.autoRepeat = raw == 2 ? defaults.autoRepeat : raw == 1;
        }
        break;
    }
  }
  // Bits above the eight known ones are refused only after the loop, so a bad value for a known
  // bit is the error the client sees first. Nothing has been stored yet at this point.
  if (mask & ~0xFFu) {
    client->errorValue = mask;
    return BadValue;
  }
  fb->ctrl = ctrl;
  // The device is told after the settings are stored, and gets the stored copy.
  if (fb->ctrlProc) fb->ctrlProc(keyboard, &fb->ctrl);
  return Success;
}

// Without a core keyboard or its feedback the client is shown the default settings.
int HandleGetKeyboardControl(ClientRecord* client) {
  if (!xt::wire::GetKeyboardControl(client).sizeMatches()) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  KeyboardControl ctrl = keyboard && keyboard->keyboardFeedback ? keyboard->keyboardFeedback->ctrl
                                                               : DefaultKeyboardControl();
  xt::wire::GetKeyboardControlReply rep(client);
  rep.globalAutoRepeat(ctrl.autoRepeat ? 1 : 0);
  rep.ledMask(ctrl.leds);
  rep.keyClickPercent(static_cast<uint8_t>(ctrl.click));
  rep.bellPercent(static_cast<uint8_t>(ctrl.bell));
  rep.bellPitch(static_cast<uint16_t>(ctrl.bellPitch));
  rep.bellDuration(static_cast<uint16_t>(ctrl.bellDuration));
  for (uint64_t i = 0; i < sizeof ctrl.autoRepeats; ++i) rep.autoRepeats(i, ctrl.autoRepeats[i]);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

// A percent outside -100..100 is an error, but a missing keyboard or bell is not: the request then
// succeeds silently.
int HandleBell(ClientRecord* client) {
  xt::wire::Bell r(client);
  if (!r.sizeMatches()) return BadLength;
  int p = r.percent();
  if (p < -100 || p > 100) {
    client->errorValue = static_cast<uint32_t>(p);
    return BadValue;
  }
  InputDevice* keyboard = GetCoreKeyboard();
  if (!keyboard || !keyboard->keyboardFeedback) return Success;
  KeyboardFeedback* fb = keyboard->keyboardFeedback;
  int base = fb->ctrl.bell;
  // A positive percent moves the base volume towards 100, a negative one towards 0. With base 50,
  // a percent of 50 gives 50 - 25 + 50 = 75 and -50 gives 50 - 25 = 25; 100 and -100 reach exactly
  // 100 and 0.
  int volume = p >= 0 ? base - (base * p) / 100 + p : base + (base * p) / 100;
  if (fb->bellProc) fb->bellProc(volume, keyboard, &fb->ctrl, 0);
  return Success;
}

// Works on a copy like ChangeKeyboardControl. Acceleration and threshold are checked only if their
// flag is set, so values sent with a clear flag are ignored even when out of range.
int HandleChangePointerControl(ClientRecord* client) {
  xt::wire::ChangePointerControl r(client);
  if (!r.sizeMatches()) return BadLength;
  InputDevice* pointer = GetCorePointer();
  if (!pointer || !pointer->pointerFeedback) return BadImplementation;
  PointerFeedback* fb = pointer->pointerFeedback;
  PointerControl ctrl = fb->ctrl;
  const PointerControl defaults = DefaultPointerControl();
  int num = r.accelerationNumerator(), den = r.accelerationDenominator(), threshold = r.threshold();
  uint8_t doAccel = r.doAcceleration(), doThreshold = r.doThreshold();
  if (doAccel > 1) {
    client->errorValue = doAccel;
    return BadValue;
  }
  if (doThreshold > 1) {
    client->errorValue = doThreshold;
    return BadValue;
  }
  if (doAccel) {
    // -1 restores the default for the numerator and the denominator separately. A numerator of 0
    // is accepted, but a denominator of 0 is not, as it would make the fraction meaningless.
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
  if (!xt::wire::GetPointerControl(client).sizeMatches()) return BadLength;
  InputDevice* pointer = GetCorePointer();
  PointerControl ctrl = pointer && pointer->pointerFeedback ? pointer->pointerFeedback->ctrl : DefaultPointerControl();
  xt::wire::GetPointerControlReply rep(client);
  rep.accelerationNumerator(static_cast<uint16_t>(ctrl.num));
  rep.accelerationDenominator(static_cast<uint16_t>(ctrl.den));
  rep.threshold(static_cast<uint16_t>(ctrl.threshold));
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

// Fetches the pointer's history for the time span, keeps the points over the window and its
// border, and sends them relative to the window. Filtering and conversion to wire form both happen
// inside the one records array.
int HandleGetMotionEvents(ClientRecord* client) {
  xt::wire::GetMotionEvents r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  InputDevice* pointer = GetCorePointer();
  PointerAxes* axes = pointer ? pointer->axes : nullptr;
  // Asking for the history counts as the client's response to a motion hint, so the hint ends even
  // if the reply turns out empty.
  if (axes && axes->motionHintWindow) StopMotionHint(pointer, client);
  TimeStamp start = ClientTimeToServerTime(r.start());
  TimeStamp stop = ClientTimeToServerTime(r.stop());
  TimeStamp now = CurrentServerTime();
  MotionRecord* records = nullptr;
  uint32_t n = 0;
  // A span that ends before it starts, or starts in the future, gives an empty reply, not an
  // error. The same holds for a pointer that keeps no history.
  if (axes && axes->motionBufferSize > 0 && axes->motionHistory && CompareTimeStamps(start, stop) <= 0 &&
      CompareTimeStamps(start, now) <= 0) {
    if (CompareTimeStamps(stop, now) > 0) stop = now;
    records = XallocArray<MotionRecord>(axes->motionBufferSize);
    if (!records) return BadAlloc;
    int got = axes->motionHistory(pointer, records, start.milliseconds, stop.milliseconds, w->drawable.screen);
    if (got < 0) got = 0;
    // The count is forced into 0..motionBufferSize, so the loop below cannot leave the array
    // whatever the device returned.
    if (static_cast<uint32_t>(got) > axes->motionBufferSize) got = static_cast<int>(axes->motionBufferSize);
    int bw = w->borderWidth;
    // The window's outer rectangle, with right and bottom edges excluded. At x 100, width 50 and
    // border 2, points from 98 to 151 are kept. The result is relative to the inside corner, so a
    // point on the left border comes out as -2 or -1.
    int x1 = w->drawable.x - bw, y1 = w->drawable.y - bw;
    int x2 = w->drawable.x + w->drawable.width + bw, y2 = w->drawable.y + w->drawable.height + bw;
    for (int i = 0; i < got; ++i) {
      MotionRecord m = records[i];
      if (m.x < x1 || m.x >= x2 || m.y < y1 || m.y >= y2) continue;
      m.x = static_cast<int16_t>(m.x - w->drawable.x);
      m.y = static_cast<int16_t>(m.y - w->drawable.y);
      // n never exceeds i, so packing the kept records to the front cannot overwrite one that is
      // still to be read.
      records[n++] = m;
    }
  }
  // Each entry is 8 bytes, so the reply's extra length is 2 words per record.
  xt::wire::GetMotionEventsReply rep(client, 2 * n);
  rep.eventsLen(n);
  WriteReplyToClient(client, rep.size(), rep.data());
  // The records in the protocol's layout, then in the client's order.
  constexpr uint32_t kCoord = xt::wire::TIMECOORDOut::kBytes;
  static_assert(sizeof(MotionRecord) >= kCoord, "the records are laid out where they are");
  auto* wire = reinterpret_cast<uint8_t*>(records);
  for (uint32_t i = 0; i < n; ++i) {
    // The record is copied out before its bytes are rewritten. Since a wire entry is no larger
    // than a record, writing entry i never reaches record i + 1.
    MotionRecord m = records[i];
    xt::wire::TIMECOORDOut coord(wire + kCoord * i);
    coord.time(m.time);
    coord.x(m.x);
    coord.y(m.y);
  }
  if (n && client->swapped)
    WriteSwappedTimeCoords(client, static_cast<int>(kCoord * n), wire);
  else if (n)
    WriteToClient(client, static_cast<int>(kCoord * n), wire);
  XallocFree(records);
  return Success;
}

int HandleQueryKeymap(ClientRecord* client) {
  if (!xt::wire::QueryKeymap(client).sizeMatches()) return BadLength;
  InputDevice* keyboard = GetCoreKeyboard();
  xt::wire::QueryKeymapReply rep(client);
  // A client that is denied access still gets a normal reply, only without the key states filled
  // in. The 32 bytes hold one bit for each of 256 keycodes.
  if (keyboard && keyboard->keys && DeviceAccessAllowed(client, keyboard, true))
    for (uint64_t i = 0; i < 32; ++i) rep.keys(i, keyboard->keys->down[i]);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

}  // namespace

// The handlers are private to this source, so this table is the only way requests reach them; a
// new handler needs its row here.
void RegisterMappingRequests() {
  using xt::wire::Opcode;
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::GetMotionEvents::kOpcode), HandleGetMotionEvents, nullptr},
      {Opcode(xt::wire::QueryKeymap::kOpcode), HandleQueryKeymap, nullptr},
      {Opcode(xt::wire::ChangeKeyboardMapping::kOpcode), HandleChangeKeyboardMapping, nullptr},
      {Opcode(xt::wire::GetKeyboardMapping::kOpcode), HandleGetKeyboardMapping, nullptr},
      {Opcode(xt::wire::ChangeKeyboardControl::kOpcode), HandleChangeKeyboardControl, nullptr},
      {Opcode(xt::wire::GetKeyboardControl::kOpcode), HandleGetKeyboardControl, nullptr},
      {Opcode(xt::wire::Bell::kOpcode), HandleBell, nullptr},
      {Opcode(xt::wire::ChangePointerControl::kOpcode), HandleChangePointerControl, nullptr},
      {Opcode(xt::wire::GetPointerControl::kOpcode), HandleGetPointerControl, nullptr},
      {Opcode(xt::wire::SetPointerMapping::kOpcode), HandleSetPointerMapping, nullptr},
      {Opcode(xt::wire::GetPointerMapping::kOpcode), HandleGetPointerMapping, nullptr},
      {Opcode(xt::wire::SetModifierMapping::kOpcode), HandleSetModifierMapping, nullptr},
      {Opcode(xt::wire::GetModifierMapping::kOpcode), HandleGetModifierMapping, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}

void RegisterGrabRequests();
void RegisterPointerRequests();
void RegisterFocusRequests();

// The single entry point for the input requests: grabs, pointer, focus and mappings each register
// their own table.
void RegisterInputRequests() {
  RegisterGrabRequests();
  RegisterPointerRequests();
  RegisterFocusRequests();
  RegisterMappingRequests();
}
