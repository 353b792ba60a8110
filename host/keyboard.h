// Keymap files and the keyboard device: the file that gives the X keysym
// table and modifier map and how Windows virtual keys become X keycodes,
// and the operations with which the X window procedure turns key messages
// into X key events.
#pragma once

#include <cstdint>

#include "platform/win32/user.h"

struct InputDevice;

struct KeymapHeader {
  uint8_t version;
  uint8_t substitution;
  uint8_t minKeycode;
  uint8_t maxKeycode;
  uint8_t keysymsPerKeycode;
  uint16_t altKeycode;
  uint16_t altGrKeycode;
};

// Keycode attribute bits.
constexpr uint8_t KA_ALT_SHORTCUT = 0x01;
constexpr uint8_t KA_TOGGLE = 0x02;
constexpr uint8_t KA_MODIFIER_SYNC = 0x04;
constexpr uint8_t KA_NUMLOCK_OFF = 0x08;
constexpr uint8_t KA_FORCE_ON = 0x10;
constexpr uint8_t KA_FORCE_OFF = 0x20;
constexpr uint8_t KA_PAD_SHIFT = 0x40;
constexpr uint8_t KA_PAD_CONTROL = 0x80;

struct Keymap {
  KeymapHeader header;
  uint8_t vkTable[512];
  uint8_t numLockOff[256];
  uint8_t shiftTable[256];
  uint8_t controlTable[256];
  uint8_t attributes[256];
  // Handed to the keyboard device and freed after INIT.
  uint32_t* keysyms;
  uint8_t* modifierMap;
  bool loaded;
};
extern Keymap gKeymap;

// 0 when loaded; otherwise the warning box 4015 with the path was shown (a
// failed allocation is silent) and the old tables stay.
int LoadKeymapFile(const char* path);
// The file of the KeyMap and KeymapDir settings: KeymapDir (relative to the
// installation directory when relative), then the installation directory.
bool KeymapPath(char* out, size_t size);
void FreeLoadedKeysyms();

UINT KeymapKeycodeForVk(UINT vk, LPARAM lParam);
UINT KeymapAltKeycode();
UINT KeymapAltGrKeycode();
bool KeymapIsToggleKey(UINT keycode);
bool KeymapForceToggleOn(UINT vk);
bool KeymapForceToggleOff(UINT vk);
bool KeymapIsAltShortcutKey(UINT keycode);
uint8_t KeycodeModifierBits(UINT keycode);

UINT KeyPadFilter(UINT keycode);
void SendHostKey(UINT message, UINT keycode, LPARAM lParam, HWND window);
void HostKeyEvent(UINT keycode, UINT message, bool repeat);
void TranslateHostKey(UINT message, HWND window, WPARAM wParam, LPARAM lParam);

struct ModifierKeyEntry {
  uint16_t vk;
  uint16_t extended;
  uint16_t testMask;
  uint16_t keycode;
};
// Built at INIT: one entry per keycode with attribute 0x04, ended by zeros.
const ModifierKeyEntry* ModifierKeyList();
bool BuildModifierKeyList();
void BuildToggleForceFlags();
void SyncModifierKeys(HWND window);
void ForceTogglesOnFocus();
void RestoreTogglesOnBlur();

unsigned TakeKeyPadPendingKey();
bool KeycodeClearsShift(int keycode);
bool KeycodeClearsControl(int keycode);
uint16_t KeyboardModifierState();
bool KeyIsDown(UINT keycode);
bool AltDownMark();
void ClearAltDownMark();

// Where key events go: the core keyboard's input routine; a test replaces it.
using HostKeySink = void (*)(uint8_t type, uint8_t keycode, uint32_t time);
void SetHostKeySink(HostKeySink sink);

int KeyboardDeviceProc(InputDevice* device, int what);

// Tests.
void ResetKeyboardForTest();
