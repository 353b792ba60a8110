// The built-in keyboard and pointer: a fixed US keymap for keycodes 8..255
// and a three-button pointer. They serve until the host's own device
// routines (with the keymap files) are linked in, and wherever no host
// input exists.
#include <cstring>

#include "core/protocol/input_device.h"

namespace {

// The keycode range is inclusive at both ends, so the keymap has 255 - 8 + 1 = 248 rows of two
// keysyms, 496 entries. The same three numbers size the array, index it and describe it to the
// device set-up, so they can only change together.
constexpr int kMinKey = 8, kMaxKey = 255, kWidth = 2;

// One row of the keymap. The first keysym is the plain one and the second the shifted one: keycode
// 10 gives 0x31 ('1') and 0x21 ('!'). A second value of 0 means the key has no separate shifted
// symbol.
struct KeyEntry {
  uint8_t code;
  uint32_t sym[kWidth];
};

// Keysym values from the protocol's keysym encoding.
constexpr KeyEntry kKeys[] = {
    {9, {0xff1b, 0}},        {10, {0x31, 0x21}},      {11, {0x32, 0x40}},      {12, {0x33, 0x23}},
    {13, {0x34, 0x24}},      {14, {0x35, 0x25}},      {15, {0x36, 0x5e}},      {16, {0x37, 0x26}},
    {17, {0x38, 0x2a}},      {18, {0x39, 0x28}},      {19, {0x30, 0x29}},      {20, {0x2d, 0x5f}},
    {21, {0x3d, 0x2b}},      {22, {0xff08, 0}},       {23, {0xff09, 0xfe20}},  {24, {0x71, 0x51}},
    {25, {0x77, 0x57}},      {26, {0x65, 0x45}},      {27, {0x72, 0x52}},      {28, {0x74, 0x54}},
    {29, {0x79, 0x59}},      {30, {0x75, 0x55}},      {31, {0x69, 0x49}},      {32, {0x6f, 0x4f}},
    {33, {0x70, 0x50}},      {34, {0x5b, 0x7b}},      {35, {0x5d, 0x7d}},      {36, {0xff0d, 0}},
    {37, {0xffe3, 0}},       {38, {0x61, 0x41}},      {39, {0x73, 0x53}},      {40, {0x64, 0x44}},
    {41, {0x66, 0x46}},      {42, {0x67, 0x47}},      {43, {0x68, 0x48}},      {44, {0x6a, 0x4a}},
    {45, {0x6b, 0x4b}},      {46, {0x6c, 0x4c}},      {47, {0x3b, 0x3a}},      {48, {0x27, 0x22}},
    {49, {0x60, 0x7e}},      {50, {0xffe1, 0}},       {51, {0x5c, 0x7c}},      {52, {0x7a, 0x5a}},
    {53, {0x78, 0x58}},      {54, {0x63, 0x43}},      {55, {0x76, 0x56}},      {56, {0x62, 0x42}},
    {57, {0x6e, 0x4e}},      {58, {0x6d, 0x4d}},      {59, {0x2c, 0x3c}},      {60, {0x2e, 0x3e}},
    {61, {0x2f, 0x3f}},      {62, {0xffe2, 0}},       {63, {0xffaa, 0}},       {64, {0xffe9, 0xffe7}},
    {65, {0x20, 0}},         {66, {0xffe5, 0}},       {67, {0xffbe, 0}},       {68, {0xffbf, 0}},
    {69, {0xffc0, 0}},       {70, {0xffc1, 0}},       {71, {0xffc2, 0}},       {72, {0xffc3, 0}},
    {73, {0xffc4, 0}},       {74, {0xffc5, 0}},       {75, {0xffc6, 0}},       {76, {0xffc7, 0}},
    {77, {0xff7f, 0}},       {78, {0xff14, 0}},       {79, {0xff95, 0xffb7}},  {80, {0xff97, 0xffb8}},
    {81, {0xff9a, 0xffb9}},  {82, {0xffad, 0}},       {83, {0xff96, 0xffb4}},  {84, {0xff9d, 0xffb5}},
    {85, {0xff98, 0xffb6}},  {86, {0xffab, 0}},       {87, {0xff9c, 0xffb1}},  {88, {0xff99, 0xffb2}},
    {89, {0xff9b, 0xffb3}},  {90, {0xff9e, 0xffb0}},  {91, {0xff9f, 0xffae}},  {95, {0xffc8, 0}},
    {96, {0xffc9, 0}},       {104, {0xff8d, 0}},      {105, {0xffe4, 0}},      {106, {0xffaf, 0}},
    {107, {0xff61, 0}},      {108, {0xffea, 0xffe8}}, {110, {0xff50, 0}},      {111, {0xff52, 0}},
    {112, {0xff55, 0}},      {113, {0xff51, 0}},      {114, {0xff53, 0}},      {115, {0xff57, 0}},
    {116, {0xff54, 0}},      {117, {0xff56, 0}},      {118, {0xff63, 0}},      {119, {0xffff, 0}},
    {127, {0xff13, 0}},      {133, {0xffeb, 0}},      {134, {0xffec, 0}},      {135, {0xff67, 0}},
};

// Ties a keycode to its modifier as a mask with one bit per modifier, so left and right keys can
// share a bit.
struct ModEntry {
  uint8_t code;
  uint8_t bits;
};
// These keycodes must agree with kKeys: 50 is a Shift here because its keysym there is 0xffe1.
// Moving a modifier key means editing both tables.
constexpr ModEntry kModifiers[] = {
    {50, 0x01}, {62, 0x01},  // Shift
    {66, 0x02},              // Lock
    {37, 0x04}, {105, 0x04}, // Control
    {64, 0x08}, {108, 0x08}, // Mod1
    {77, 0x10},              // Mod2
    {133, 0x40}, {134, 0x40} // Mod4
};

// Holds the rows back to back from kMinKey on, whereas the modifier map below is indexed by the
// keycode itself, with no offset.
uint32_t gKeysyms[(kMaxKey - kMinKey + 1) * kWidth];
uint8_t gModifierMap[256];

// Refills both tables from the constants, so another DEVICE_INIT starts from the same state.
void BuildTables() {
  // Keycodes without a row in kKeys keep these zeros, which mean no symbol.
  std::memset(gKeysyms, 0, sizeof gKeysyms);
  std::memset(gModifierMap, 0, sizeof gModifierMap);
  // Each code must be at least kMinKey, or the index turns negative. Keycode 38 lands at (38 - 8)
  // * 2 = 60: 0x61 goes to entry 60 and 0x41 to entry 61.
  for (const KeyEntry& k : kKeys)
    for (int i = 0; i < kWidth; ++i) gKeysyms[(k.code - kMinKey) * kWidth + i] = k.sym[i];
  // The OR lets a keycode listed twice collect both bits.
  for (const ModEntry& m : kModifiers) gModifierMap[m.code] |= m.bits;
}

// This and the two callbacks below do nothing: bell and control changes have no effect on these
// devices.
void NoBell(int, InputDevice*, const KeyboardControl*, int) {}
void NoKeyboardControl(InputDevice*, const KeyboardControl*) {}
void NoPointerControl(InputDevice*, const PointerControl*) {}

}  // namespace

// Returns 0 for success and 1 when the set-up fails.
int DefaultKeyboardDeviceProc(InputDevice* device, int what) {
  switch (what) {
    case DEVICE_INIT: {
      // The tables must be filled before their addresses go to the set-up.
      BuildTables();
      KeySymsMap map{gKeysyms, kMinKey, kMaxKey, kWidth};
      return SetUpKeyboardParts(device, &map, gModifierMap, NoBell, NoKeyboardControl) ? 0 : 1;
    }
    case DEVICE_ON: device->on = true; return 0;
    case DEVICE_OFF: device->on = false; return 0;
    // Any other request succeeds and leaves the device as it was.
    default: return 0;
  }
}

int DefaultPointerDeviceProc(InputDevice* device, int what) {
  switch (what) {
    case DEVICE_INIT: {
      // Button n maps to itself at map[n]; entry 0 only fills the place below button 1, hence four
      // entries for a count of 3.
      uint8_t map[4] = {0, 1, 2, 3};
      return SetUpPointerParts(device, map, 3, nullptr, NoPointerControl, 0) ? 0 : 1;
    }
    case DEVICE_ON: device->on = true; return 0;
    case DEVICE_OFF: device->on = false; return 0;
    default: return 0;
  }
}
