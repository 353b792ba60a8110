// Keymap files and the keyboard device.
#include "host/keyboard.h"

#include <cstdio>
#include <cstring>

#include "core/base/strings.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "host/boxes.h"
#include "host/host_links.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/pointer.h"
#include "host/pump.h"
#include "host/settings.h"
#include "platform/win32/kernel.h"

#if __has_include("core/protocol/input_device.h")
#include "core/protocol/input_device.h"
// Without that header the device procedure is left out, the keyboard state comes from the shadow
// bits, and HostKeyEvent delivers to the sink alone.
#define XT_HAVE_INPUT_DEVICES 1
#endif

// Owns two heap tables, keysyms and modifierMap, either of which may be null. A load replaces the
// whole struct only once it has succeeded.
Keymap gKeymap;

namespace {

// Ends at the first entry with keycode 0; null until BuildModifierKeyList has run.
ModifierKeyEntry* gModifierKeys = nullptr;
// Indexed by virtual key, not keycode. Holds the KA_FORCE_ON or KA_FORCE_OFF flag, and in bit 0
// the user's own toggle state, saved from focus to blur.
uint8_t gToggleForce[256];
// Whether SendHostKey last sent the Alt keycode down; checked there against the real Windows state
// on later keys.
bool gAltDown = false;
// The original keycode of a substituted keypad key, 0 for none. While it is set, KeyPadFilter
// substitutes no further key.
uint16_t gPendingPadKey = 0;
HostKeySink gSink = nullptr;
[[maybe_unused]] InputDevice* gKeyboard = nullptr;

constexpr size_t kHeaderSize = 157;

// ReadFile also succeeds on a short read at the end of the file, so the byte count is compared
// too; a truncated keymap is thus refused.
bool ReadExact(HANDLE f, void* buf, DWORD n) {
  DWORD got = 0;
  return ReadFile(f, buf, n, &got, nullptr) && got == n;
}

void RefuseBox(const char* path) {
  char text[512], base[256];
  if (!LoadStringRes(4015, base, sizeof base)) std::snprintf(base, sizeof base, "keymap");
  std::snprintf(text, sizeof text, "%s %s", base, path);
  HostMessageBox(nullptr, text, MB_ICONWARNING);
}

// Without a keyboard device (tests, the key sink) the keys sent are kept
// here, so that the state and the down keys still follow them.
uint8_t gShadowDown[32];

uint16_t ShadowState() {
  // ORs the modifier bits of all the keys held down, so two keys sharing a modifier keep it set
  // until both are up.
  uint16_t st = 0;
  if (!gKeymap.modifierMap) return 0;
  for (int k = 0; k < 256; ++k)
    if (gShadowDown[k >> 3] & (1u << (k & 7))) st = static_cast<uint16_t>(st | gKeymap.modifierMap[k]);
  return st;
}

#ifdef XT_HAVE_INPUT_DEVICES
uint16_t DeviceState() { return gKeyboard && gKeyboard->keys ? gKeyboard->keys->state : ShadowState(); }
#else
uint16_t DeviceState() { return ShadowState(); }
#endif

}  // namespace

// ---- loading ----

int LoadKeymapFile(const char* path) {
  // Reads everything into a local Keymap, so a failure at any step leaves gKeymap as it was. The
  // order of the reads is the file layout: header, virtual key table, keysyms, Num Lock table,
  // optional substitution tables, attributes, modifier map. Returns 0 or -1; all failures but a
  // failed allocation show the box.
  HANDLE f = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    RefuseBox(path);
    return -1;
  }
  uint8_t h[kHeaderSize];
  Keymap k{};
  bool ok = ReadExact(f, h, kHeaderSize);
  if (ok) {
    // Only these offsets are used; the other header bytes are skipped. The two Alt keycodes are
    // stored low byte first, so bytes 64 and 0 give keycode 64.
    k.header.version = h[0];
    k.header.substitution = h[1];
    k.header.minKeycode = h[142];
    k.header.maxKeycode = h[143];
    k.header.keysymsPerKeycode = h[144];
    k.header.altKeycode = static_cast<uint16_t>(h[145] | (h[146] << 8));
    k.header.altGrKeycode = static_cast<uint16_t>(h[147] | (h[148] << 8));
    const KeymapHeader& kh = k.header;
    // Keycodes below 8 do not exist in X; a keysym row count of 0 would
    // make an empty map; the Alt keys index 256-entry tables.
    ok = (kh.version == 0 || kh.version == 2) && kh.minKeycode != 255 && kh.maxKeycode != 255 &&
         kh.minKeycode < kh.maxKeycode && kh.keysymsPerKeycode >= 1 && kh.keysymsPerKeycode <= 4 &&
         kh.minKeycode >= 8 && kh.altKeycode <= 255 && kh.altGrKeycode <= 255;
  }
  if (!ok) {
    CloseHandle(f);
    RefuseBox(path);
    return -1;
  }
  // Both ends count: keycodes 8 to 254 make 247 rows, and with 2 keysyms each that is 494 entries,
  // or 1976 bytes in the file.
  size_t rows = static_cast<size_t>(k.header.maxKeycode - k.header.minKeycode + 1);
  size_t symBytes = rows * k.header.keysymsPerKeycode * 4;
  k.keysyms = static_cast<uint32_t*>(XallocZeroed(rows * k.header.keysymsPerKeycode, sizeof(uint32_t)));
  k.modifierMap = static_cast<uint8_t*>(XallocZeroed(256, 1));
  if (!k.keysyms || !k.modifierMap) {
    XallocFree(k.keysyms);
    XallocFree(k.modifierMap);
    CloseHandle(f);
    return -1;
  }
  std::vector<uint8_t> raw(symBytes);
  ok = ReadExact(f, k.vkTable, sizeof k.vkTable) && ReadExact(f, raw.data(), static_cast<DWORD>(symBytes)) &&
       ReadExact(f, k.numLockOff, sizeof k.numLockOff);
  // Only substitution 1 has the two tables in the file. Otherwise each keycode maps to itself, so
  // KeyPadFilter can look up either table without testing the mode.
  if (ok && k.header.substitution == 1)
    ok = ReadExact(f, k.shiftTable, sizeof k.shiftTable) && ReadExact(f, k.controlTable, sizeof k.controlTable);
  else
    for (int i = 0; i < 256; ++i) k.shiftTable[i] = k.controlTable[i] = static_cast<uint8_t>(i);
  ok = ok && ReadExact(f, k.attributes, sizeof k.attributes) && ReadExact(f, k.modifierMap, 256);
  CloseHandle(f);
  if (!ok) {
    XallocFree(k.keysyms);
    XallocFree(k.modifierMap);
    RefuseBox(path);
    return -1;
  }
  // Built byte by byte, low byte first, so the result does not depend on the byte order of the
  // machine: 61 00 00 00 in hex becomes 0x61.
  for (size_t i = 0; i < rows * k.header.keysymsPerKeycode; ++i)
    k.keysyms[i] = uint32_t{raw[i * 4]} | (uint32_t{raw[i * 4 + 1]} << 8) | (uint32_t{raw[i * 4 + 2]} << 16) |
                   (uint32_t{raw[i * 4 + 3]} << 24);
  // The old tables must go before the assignment below overwrites their pointers; that assignment
  // then hands the new ones to gKeymap.
  FreeLoadedKeysyms();
  k.loaded = true;
  gKeymap = k;
  return 0;
}

void FreeLoadedKeysyms() {
  // Frees only the two heap tables; the virtual key, attribute and substitution tables stay
  // usable. The pointers are nulled because KeycodeModifierBits and ShadowState test modifierMap
  // before reading it.
  XallocFree(gKeymap.keysyms);
  XallocFree(gKeymap.modifierMap);
  gKeymap.keysyms = nullptr;
  gKeymap.modifierMap = nullptr;
}

bool KeymapPath(char* out, size_t size) {
  // Tries the configured directory first, then the install directory. On false, out still holds
  // the install path, so the caller can go on to the load and let it name the file in its box.
  const char* map = gProfileSettings.keyMap[0] ? gProfileSettings.keyMap : "QNUS.MAP";
  const char* dir = gProfileSettings.keymapDir;
  char candidate[2 * MAX_PATH + 8];
  const char* install = xtplat::InstallDir();
  if (dir[0]) {
    // A leading slash or backslash or a drive prefix such as C: counts as absolute; any other
    // directory is taken below the install directory.
    bool absolute = dir[0] == '/' || dir[0] == '\\' || (dir[0] && dir[1] == ':');
    if (absolute)
      std::snprintf(candidate, sizeof candidate, "%s/%s", dir, map);
    else
      std::snprintf(candidate, sizeof candidate, "%s/%s/%s", install, dir, map);
    if (GetFileAttributes(candidate) != INVALID_FILE_ATTRIBUTES) {
      std::snprintf(out, size, "%s", candidate);
      return true;
    }
  }
  std::snprintf(candidate, sizeof candidate, "%s/%s", install, map);
  std::snprintf(out, size, "%s", candidate);
  return GetFileAttributes(candidate) != INVALID_FILE_ATTRIBUTES;
}

// ---- lookups ----

UINT KeymapKeycodeForVk(UINT vk, LPARAM lParam) {
  // The table holds a plain and an extended entry per virtual key, and bit 24 of lParam is the
  // extended flag. Control (0x11) is entry 34 from the left key and 35 from the right one. A
  // result of 0 means no keycode.
  size_t i = static_cast<size_t>(vk & 0xFF) * 2 + ((static_cast<uintptr_t>(lParam) >> 24) & 1);
  return gKeymap.vkTable[i];
}
UINT KeymapAltKeycode() { return gKeymap.header.altKeycode; }
UINT KeymapAltGrKeycode() { return gKeymap.header.altGrKeycode; }
bool KeymapIsToggleKey(UINT kc) { return kc < 256 && (gKeymap.attributes[kc] & KA_TOGGLE); }
bool KeymapForceToggleOn(UINT vk) { return vk < 256 && (gToggleForce[vk] & KA_FORCE_ON); }
bool KeymapForceToggleOff(UINT vk) { return vk < 256 && (gToggleForce[vk] & KA_FORCE_OFF); }
bool KeymapIsAltShortcutKey(UINT kc) { return kc < 256 && (gKeymap.attributes[kc] & KA_ALT_SHORTCUT); }

uint8_t KeycodeModifierBits(UINT kc) {
  if (kc >= 256) return 0;
#ifdef XT_HAVE_INPUT_DEVICES
  // The device's map comes first, since the one in gKeymap is freed at the end of DEVICE_INIT.
  if (gKeyboard && gKeyboard->keys) return gKeyboard->keys->modifierMap[kc];
#endif
  return gKeymap.modifierMap ? gKeymap.modifierMap[kc] : 0;
}

void ClearKeyboardShadow() { std::memset(gShadowDown, 0, sizeof gShadowDown); }

uint16_t KeyboardModifierState() { return DeviceState(); }

bool KeyIsDown(UINT kc) {
  if (kc >= 256) return false;
#ifdef XT_HAVE_INPUT_DEVICES
  if (gKeyboard && gKeyboard->keys) return gKeyboard->keys->down[kc >> 3] & (1u << (kc & 7));
#endif
  return gShadowDown[kc >> 3] & (1u << (kc & 7));
}

bool AltDownMark() { return gAltDown; }
void ClearAltDownMark() { gAltDown = false; }

// ---- keypad ----

UINT KeyPadFilter(UINT kc) {
  // Returns the keycode to send in place of kc. With Shift (0x1) or Control (0x4) down, a flagged
  // key is swapped through its table and the original kept as pending. If one is already pending,
  // the key falls through to the Num Lock table or stays as it is.
  if (kc >= 256) return kc;
  uint8_t a = gKeymap.attributes[kc];
  uint16_t state = KeyboardModifierState();
  if ((a & KA_PAD_SHIFT) && (state & 0x1)) {
    if (!gPendingPadKey) {
      gPendingPadKey = static_cast<uint16_t>(kc);
      LogPrintf("KeyPadFilter : FakeKey(OK) -> %x(%x).\n", kc, gKeymap.shiftTable[kc]);
      return gKeymap.shiftTable[kc];
    }
    LogPrintf("KeyPadFilter(NG) : FakeKey -> %x.\n", kc);
  }
  if ((a & KA_PAD_CONTROL) && (state & 0x4) && !gPendingPadKey) {
    gPendingPadKey = static_cast<uint16_t>(kc);
    return gKeymap.controlTable[kc];
  }
  if (!gHostSettings.localNumLockMode && (a & KA_NUMLOCK_OFF)) return gKeymap.numLockOff[kc];
  return kc;
}

// The keypad key pending for the core (gHostInput); the core's input tests
// put answers of their own in its slots.
unsigned TakeKeyPadPendingKey() {
  // Reading clears the key, so each is handed out once and KeyPadFilter may substitute again.
  unsigned k = gPendingPadKey;
  gPendingPadKey = 0;
  return k;
}
bool KeycodeClearsShift(int kc) { return kc >= 0 && kc < 256 && (gKeymap.attributes[kc] & KA_PAD_SHIFT); }
bool KeycodeClearsControl(int kc) { return kc >= 0 && kc < 256 && (gKeymap.attributes[kc] & KA_PAD_CONTROL); }

// ---- delivery ----

void SetHostKeySink(HostKeySink sink) { gSink = sink; }

void HostKeyEvent(UINT kc, UINT message, bool repeat) {
  if (message != WM_KEYDOWN && message != WM_KEYUP) return;
  if (kc == 0 || kc > 255) return;
  uint8_t type = message == WM_KEYDOWN ? 2 : 3;  // KeyPress, KeyRelease
  uint32_t now = ServerTimeMillis();
  // Noted before the device checks, so a key dropped below still counts as input.
  HostNoteInputTime(now);
  if (gSink) {
    // One bit per keycode: 38 is bit 6 of byte 4. Updated before the sink runs, so a sink asking
    // KeyIsDown sees this key already applied.
    if (type == 2)
      gShadowDown[kc >> 3] = static_cast<uint8_t>(gShadowDown[kc >> 3] | (1u << (kc & 7)));
    else
      gShadowDown[kc >> 3] = static_cast<uint8_t>(gShadowDown[kc >> 3] & ~(1u << (kc & 7)));
    gSink(type, static_cast<uint8_t>(kc), now);
    return;
  }
#ifdef XT_HAVE_INPUT_DEVICES
  InputDevice* d = gKeyboard;
  if (!d || !d->on || !d->inputRoutine) return;
  // Windows repeats held keys itself, so X's auto-repeat settings are applied here: a repeated
  // press passes only if repeat is on both globally and for this key. Releases are not filtered.
  if (repeat && type == 2 && d->keyboardFeedback) {
    const KeyboardControl& c = d->keyboardFeedback->ctrl;
    if (!c.autoRepeat || !(c.autoRepeats[kc >> 3] & (1u << (kc & 7)))) return;
  }
  ProtocolEvent e{};
  // Offsets of the X key event: type, keycode, time, then the pointer's root position at 20 and
  // 22.
  e.set8(0, type);
  e.set8(1, static_cast<uint8_t>(kc));
  e.set32(4, now);
  int x, y;
  HostPointerPosition(&x, &y);
  e.set16(20, static_cast<uint16_t>(x));
  e.set16(22, static_cast<uint16_t>(y));
  d->inputRoutine(&e, d, 1);
#else
  (void)repeat;
#endif
}

void SendHostKey(UINT message, UINT kc, LPARAM lParam, HWND window) {
  UINT alt = KeymapAltKeycode();
  if ((gHostSettings.registryFlag & 0x1) && message == WM_KEYUP && alt && KeycodeIsKanjiKey(kc)) {
    // The sequence that makes an input method see its conversion key; the
    // Alt key is let go again, so that it is not left down in X.
    SendHostKey(WM_KEYDOWN, alt, 0, window);
    SendHostKey(WM_KEYDOWN, kc, 0, window);
    SendHostKey(WM_KEYUP, alt, 0, window);
  }
  // Keycode 0 marks an unmapped key. This return also skips the Alt bookkeeping below, so the mark
  // changes only with keys that go on to HostKeyEvent.
  if (kc == 0 || !gPump.waiting) return;
  if (alt) {
    if (message == WM_KEYUP && kc == alt) {
      gAltDown = false;
    } else if (message == WM_KEYDOWN && kc == alt) {
      gAltDown = true;
      if (!PseudoColorEmulation && gProfileSettings.paletteYield) {
        HostYieldPaletteForAlt(window);
        WmInstallFrameColormap(hostRecordOf(window), 0);
      }
    } else if (gAltDown && !(GetKeyState(VK_MENU) & 0x8000)) {
      // X was told Alt is down, but Windows has it up, so its release never came through here. It
      // is released first, or X would take this key as combined with Alt.
      HostKeyEvent(alt, WM_KEYUP, false);
      gAltDown = false;
    }
  }
  // Bit 30 of lParam says the key was already down. It is set on releases too, which is harmless
  // because HostKeyEvent looks at it for presses only.
  HostKeyEvent(kc, message, (static_cast<uintptr_t>(lParam) >> 30) & 1);
}

void TranslateHostKey(UINT message, HWND window, WPARAM wParam, LPARAM lParam) {
  // Rebuilds the message so that TranslateMessage can post the character messages for a key whose
  // original MSG is no longer at hand.
  MSG m{window, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {0, 0}};
  TranslateMessage(&m);
}

// ---- focus ----

const ModifierKeyEntry* ModifierKeyList() { return gModifierKeys; }

bool BuildModifierKeyList() {
  // Counts the flagged keycodes, then fills a zeroed array one entry longer. The spare entry is
  // the keycode 0 that ends SyncModifierKeys' loop; keycodes without a virtual key are skipped and
  // leave more zeros at the end.
  XallocFree(gModifierKeys);
  int n = 0;
  for (int kc = 0; kc < 256; ++kc)
    if (gKeymap.attributes[kc] & KA_MODIFIER_SYNC) ++n;
  gModifierKeys = static_cast<ModifierKeyEntry*>(XallocZeroed(static_cast<size_t>(n) + 1, sizeof(ModifierKeyEntry)));
  if (!gModifierKeys) return false;
  int at = 0;
  for (int kc = 0; kc < 256; ++kc) {
    if (!(gKeymap.attributes[kc] & KA_MODIFIER_SYNC)) continue;
    int vk = -1, ext = 0;
    // Searches the table backwards from keycode to virtual key, all plain entries before the
    // extended ones, so a key found in both is treated as plain.
    for (int e = 0; e < 2 && vk < 0; ++e)
      for (int v = 0; v < 256; ++v)
        if (gKeymap.vkTable[v * 2 + e] == kc) {
          vk = v;
          ext = e;
          break;
        }
    if (vk < 0) continue;
    // The mask selects the bit of GetKeyState to test: 1 is the toggled state of a lock key,
    // 0x8000 a key held down.
    gModifierKeys[at++] = ModifierKeyEntry{static_cast<uint16_t>(vk), static_cast<uint16_t>(ext),
                                           static_cast<uint16_t>((gKeymap.attributes[kc] & KA_TOGGLE) ? 1 : 0x8000),
                                           static_cast<uint16_t>(kc)};
  }
  return true;
}

void BuildToggleForceFlags() {
  std::memset(gToggleForce, 0, sizeof gToggleForce);
  // Two entries per virtual key, so i / 2 is the key: entries 288 and 289 both belong to Num Lock
  // (144). ON is written after OFF and wins if a keycode has both.
  for (int i = 0; i < 512; ++i) {
    uint8_t kc = gKeymap.vkTable[i];
    if (!kc) continue;
    if (gKeymap.attributes[kc] & KA_FORCE_OFF) gToggleForce[i / 2] = KA_FORCE_OFF;
    if (gKeymap.attributes[kc] & KA_FORCE_ON) gToggleForce[i / 2] = KA_FORCE_ON;
  }
}

void SyncModifierKeys(HWND window) {
  if (!gModifierKeys) return;
  // Brings X's modifiers in line with Windows by sending the missing presses and releases. Keys
  // that carry no modifier bit in X are passed over.
  for (const ModifierKeyEntry* e = gModifierKeys; e->keycode; ++e) {
    if (!KeycodeModifierBits(e->keycode)) continue;
    bool numLock = e->vk == VK_NUMLOCK;
    if (numLock && gHostSettings.localNumLockMode) continue;
    bool xDown = KeyIsDown(e->keycode);
    // The right Control shares its virtual key with the left, so GetKeyState cannot tell which is
    // held. Extended keys are therefore only released here, never pressed; Num Lock has one key
    // and is compared normally.
    if (!e->extended || numLock) {
      bool on = (static_cast<uint16_t>(GetKeyState(e->vk)) & e->testMask) != 0;
      // A lock key counts as down in X for as long as it is toggled on. The last case catches a
      // Control that GetKeyState, which follows the message queue, still reports although the key
      // is physically up.
      if (on && !xDown)
        SendHostKey(WM_KEYDOWN, e->keycode, 0, window);
      else if (!on && xDown)
        SendHostKey(WM_KEYUP, e->keycode, 0, window);
      else if (e->vk == VK_CONTROL && xDown && !(GetAsyncKeyState(VK_CONTROL) & 0x8000))
        SendHostKey(WM_KEYUP, e->keycode, 0, window);
    } else if (xDown) {
      SendHostKey(WM_KEYUP, e->keycode, 0, window);
    }
  }
}

void ForceTogglesOnFocus() {
  BYTE state[256];
  GetKeyboardState(state);
  bool changed = false;
  for (int vk = 0; vk < 256; ++vk) {
    uint8_t f = gToggleForce[vk];
    if (!(f & (KA_FORCE_OFF | KA_FORCE_ON))) continue;
    // Saves the user's toggle state in bit 0 before forcing it. With Caps Lock on and
    // KA_FORCE_OFF, bit 0 becomes 1 and the toggle goes to 0; the blur puts back 1. A second focus
    // without a blur between would save the forced value instead.
    gToggleForce[vk] = static_cast<uint8_t>((f & ~1) | (state[vk] & 1));
    BYTE want = (f & KA_FORCE_ON) ? 1 : 0;
    if ((state[vk] & 1) != want) {
      state[vk] = static_cast<BYTE>((state[vk] & ~1) | want);
      changed = true;
    }
  }
  if (changed) SetKeyboardState(state);
}

void RestoreTogglesOnBlur() {
  BYTE state[256];
  GetKeyboardState(state);
  bool changed = false;
  for (int vk = 0; vk < 256; ++vk) {
    uint8_t f = gToggleForce[vk];
    if (!(f & (KA_FORCE_OFF | KA_FORCE_ON))) continue;
    // Bit 0 is what ForceTogglesOnFocus saved, so this must run after it.
    BYTE want = f & 1;
    if ((state[vk] & 1) != want) {
      state[vk] = static_cast<BYTE>((state[vk] & ~1) | want);
      changed = true;
    }
  }
  if (changed) SetKeyboardState(state);
}

// ---- the device ----

#ifdef XT_HAVE_INPUT_DEVICES
namespace {
void KeyboardBellCallback(int, InputDevice* device, const KeyboardControl* ctrl, int) {
  (void)device;
  // Only pitch and duration are passed on; the bell's other arguments have no effect.
  if (ctrl) HostBell(ctrl->bellPitch, ctrl->bellDuration);
}
// Control changes need no action here, because HostKeyEvent reads the auto-repeat settings at each
// repeated press.
void NoKeyboardControl(InputDevice*, const KeyboardControl*) {}
}  // namespace

int KeyboardDeviceProc(InputDevice* device, int what) {
  switch (what) {
    case DEVICE_INIT: {
      gKeyboard = device;
      char path[2 * MAX_PATH + 8];
      // The result can be ignored: the path is filled in either way, and a missing file fails in
      // the load below.
      KeymapPath(path, sizeof path);
      if (LoadKeymapFile(path) != 0) return 1;
      // Both builders read the tables just loaded, so they must follow the load.
      if (!BuildModifierKeyList()) return 1;
      BuildToggleForceFlags();
      KeySymsMap map{gKeymap.keysyms, gKeymap.header.minKeycode, gKeymap.header.maxKeycode,
                     gKeymap.header.keysymsPerKeycode};
      int ok = SetUpKeyboardParts(device, &map, gKeymap.modifierMap, KeyboardBellCallback, NoKeyboardControl);
      // Freed whether or not the setup worked, so nothing may use the pointers in map after this.
      FreeLoadedKeysyms();
      return ok ? 0 : 1;
    }
    case DEVICE_ON: device->on = true; return 0;
    case DEVICE_OFF: device->on = false; return 0;
    case DEVICE_CLOSE:
      XallocFree(gModifierKeys);
      gModifierKeys = nullptr;
      if (gKeyboard == device) gKeyboard = nullptr;
      return 0;
  }
  return 0;
}
#endif

void ResetKeyboardForTest() {
  // Must come before gKeymap is cleared, or the heap tables would be lost.
  FreeLoadedKeysyms();
  gKeymap = Keymap{};
  XallocFree(gModifierKeys);
  gModifierKeys = nullptr;
  std::memset(gToggleForce, 0, sizeof gToggleForce);
  gAltDown = false;
  gPendingPadKey = 0;
  gSink = nullptr;
  std::memset(gShadowDown, 0, sizeof gShadowDown);
}
