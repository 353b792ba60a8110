// Input devices: the core keyboard and pointer records and their parts, the
// server time that device events advance, and the input routines that turn a
// device event from the host into X events.
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/protocol/events.h"
#include "core/protocol/grab.h"

struct WindowRecord;
struct InputDevice;

constexpr int MAX_DEVICES = 9;

using DeviceInputProc = void (*)(ProtocolEvent* events, InputDevice* device, int count);
// what: 0 initialise, 1 on, 2 off, 3 close; 0 on success.
using DeviceControlProc = int (*)(InputDevice* device, int what);
enum : int { DEVICE_INIT = 0, DEVICE_ON = 1, DEVICE_OFF = 2, DEVICE_CLOSE = 3 };
using GrabStartProc = void (*)(InputDevice* device, GrabRecord* grab, TimeStamp time, bool automatic);
using GrabEndProc = void (*)(InputDevice* device);

// Freeze states of a device.
enum : int {
  NOT_GRABBED = 0,
  THAWED = 1,
  THAWED_BOTH = 2,
  FREEZE_NEXT_EVENT = 3,
  FREEZE_BOTH_NEXT_EVENT = 4,
  FROZEN_NO_EVENT = 5,
  FROZEN_WITH_EVENT = 6,
  THAW_OTHERS = 7,
};
constexpr int FROZEN = FROZEN_NO_EVENT;  // this state and above count as frozen

struct KeySymsMap {
  uint32_t* map;  // (maxKeyCode - minKeyCode + 1) rows of mapWidth keysyms
  uint8_t minKeyCode;
  uint8_t maxKeyCode;
  int32_t mapWidth;
};

struct KeyboardKeys {
  uint8_t down[32];
  uint8_t* modifierKeyMap;  // 8 rows of maxKeysPerModifier keycodes
  KeySymsMap curKeySyms;
  int8_t modifierKeyCount[8];
  uint8_t modifierMap[256];
  uint8_t maxKeysPerModifier;
  uint16_t state;
  uint16_t prevState;
};

struct PointerButtons {
  uint8_t numButtons;
  uint8_t buttonsDown;
  uint16_t state;       // 0x100 << (n - 1) for logical buttons 1..5
  uint32_t motionMask;  // ButtonMotion while any button is down
  uint8_t down[32];     // by physical button
  uint8_t map[256];     // physical -> logical; 0 disables
};

struct MotionRecord {
  uint32_t time;
  int16_t x, y;
};
// Host: writes at most the buffer size of records between the two times;
// their number.
using MotionHistoryProc = int (*)(InputDevice* device, MotionRecord* buffer, uint32_t start, uint32_t stop,
                                  void* screen);

struct AxisInfo {
  int32_t resolution;
  int32_t minValue;
  int32_t maxValue;
};

struct PointerAxes {
  MotionHistoryProc motionHistory;
  uint32_t motionBufferSize;
  WindowRecord* motionHintWindow;
  AxisInfo axes[2];
  uint8_t numAxes;
  int32_t axisValues[2];
  uint8_t mode;  // 0 relative
};

// Focus values besides windows; the same sentinel style as the window code's.
inline WindowRecord* const FocusNone = nullptr;
inline WindowRecord* const FocusPointerRoot = reinterpret_cast<WindowRecord*>(1);
inline WindowRecord* const FocusFollowKeyboard = reinterpret_cast<WindowRecord*>(3);
inline bool IsFocusWindow(const WindowRecord* w) { return reinterpret_cast<uintptr_t>(w) > 3; }
enum : uint8_t { RevertToNone = 0, RevertToPointerRoot = 1, RevertToParent = 2, RevertToFollowKeyboard = 3 };

struct KeyboardFocus {
  WindowRecord* win;
  uint8_t revert;
  TimeStamp time;
  WindowRecord** trace;
  int traceSize;
  int traceGood;
};

struct KeyboardControl {
  int click;
  int bell;
  int bellPitch;
  int bellDuration;
  bool autoRepeat;
  uint8_t autoRepeats[32];
  uint32_t leds;
  uint8_t id;
};

struct PointerControl {
  int num;
  int den;
  int threshold;
  uint8_t id;
};

using BellProc = void (*)(int percent, InputDevice* device, const KeyboardControl* ctrl, int unused);
using KeyboardCtrlProc = void (*)(InputDevice* device, const KeyboardControl* ctrl);
using PointerCtrlProc = void (*)(InputDevice* device, const PointerControl* ctrl);

struct KeyboardFeedback {
  BellProc bellProc;
  KeyboardCtrlProc ctrlProc;
  KeyboardControl ctrl;
  KeyboardFeedback* next;
};

struct PointerFeedback {
  PointerCtrlProc ctrlProc;
  PointerControl ctrl;
  PointerFeedback* next;
};

// A list that is never filled here but freed on close.
struct FeedbackNode {
  FeedbackNode* next;
};

struct InputDevice {
  DeviceInputProc inputRoutine;
  DeviceInputProc savedInputRoutine;
  DeviceInputProc frozenInputRoutine;
  bool on;
  InputDevice* next;
  TimeStamp lastGrabTime;
  bool startOnInit;
  DeviceControlProc controlRoutine;
  bool initialized;
  GrabRecord* grab;
  bool frozen;
  int freezeState;
  GrabRecord* otherGrab;
  ProtocolEvent* savedEvents;
  int savedEventCount;
  uint32_t type;
  char* name;
  uint8_t id;
  uint8_t grabKey;
  bool grabEndsItself;
  GrabRecord grabCopy;
  GrabStartProc grabStart;
  GrabEndProc grabEnd;
  KeyboardKeys* keys;
  PointerAxes* axes;
  PointerButtons* buttons;
  KeyboardFocus* focus;
  void* proximityPart;
  KeyboardFeedback* keyboardFeedback;
  PointerFeedback* pointerFeedback;
  FeedbackNode* integerFeedback;
  FeedbackNode* stringFeedback;
  FeedbackNode* bellFeedback;
  FeedbackNode* ledFeedback;
};

// Device lists and the core devices.
InputDevice* ActiveDevices();
InputDevice* GetCoreKeyboard();
InputDevice* GetCorePointer();
void GetKeycodeRange(uint8_t* minKey, uint8_t* maxKey);
// Whether the core keyboard's current map gives the keycode the keysym.
bool KeycodeHasKeysym(uint32_t keycode, uint32_t keysym);
// The key that switches a Japanese input method on and off (Kanji or
// Zenkaku_Hankaku in the current map): it ends a conversion.
bool KeycodeIsKanjiKey(uint32_t keycode);
uint32_t GetMotionBufferSize();

InputDevice* NewInputDevice(DeviceControlProc controlRoutine, bool startOnInit);
int ActivateInputDevice(InputDevice* device);
bool StartInputDevices();
void CloseInputDevice(InputDevice* device);
void CloseAllInputDevices();
void InstallCorePointer(InputDevice* device);
void InstallCoreKeyboard(InputDevice* device);
int SetUpKeyboardParts(InputDevice* device, const KeySymsMap* keysyms, const uint8_t* modifierMap, BellProc bell,
                       KeyboardCtrlProc ctrl);
int SetUpPointerParts(InputDevice* device, const uint8_t* map, int numButtons, MotionHistoryProc history,
                      PointerCtrlProc ctrl, uint32_t motionBufferSize);
int CopyKeysyms(KeySymsMap* dst, const KeySymsMap* src);
// The control values a new feedback starts with, and that -1 restores.
KeyboardControl DefaultKeyboardControl();
PointerControl DefaultPointerControl();
void InitInput(int argc, char** argv);
void ResetEventState();
// The profile's keymap lock: while set, ChangeKeyboardMapping and
// SetModifierMapping change nothing.
extern bool KeymapLocked;

// Time.
void RefreshServerTime();
void UpdateTimeIfIdle();
TimeStamp LastDeviceEventTime();

// The input routines.
void ProcessPointerInput(ProtocolEvent* events, InputDevice* pointer, int count);
void ProcessKeyboardInput(ProtocolEvent* events, InputDevice* keyboard, int count);
void QueueFrozenEvent(ProtocolEvent* events, InputDevice* device, int count);

// Motion events are delivered with the filter that the buttons held give.
void SetMotionFilterFromButtons(const PointerButtons* buttons);

// The default devices, until the host's own routines are linked in: a
// keyboard with a fixed keymap for keycodes 8..255 and a three-button pointer.
int DefaultKeyboardDeviceProc(InputDevice* device, int what);
int DefaultPointerDeviceProc(InputDevice* device, int what);
