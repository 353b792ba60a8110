// Input device records: creation, start and close, the parts the host's
// control routines set up, the server time, and the input routines of the
// core keyboard and pointer.
#include <cstring>

#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/host_hooks.h"
#include "core/os/log.h"
#include "core/protocol/startup.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/grab.h"
#include "core/protocol/input_device.h"
#include "core/protocol/input_services.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"

// Keeps the input device records on two lists and turns raw device events into deliveries to
// clients. InitInput creates the core pointer and keyboard, taking the host's routines from this
// hook table if it is already filled; StartInputDevices then initialises the devices and moves
// those that turn on to the active list, and CloseAllInputDevices frees both lists. An event
// enters through its device's input routine, which settles the time, writes the modifier and
// button state into the event, updates the key or button records, and passes it to the active grab
// or, without one, to a window.
HostInputHooks gHostInput{};

namespace {

// A device is on one of these two lists, linked through its next field; new records start on the
// inactive one.
InputDevice* gActive = nullptr;
InputDevice* gInactive = nullptr;
// Also the next device id. Closing a single device does not lower it; CloseAllInputDevices resets
// it.
int gDeviceCount = 0;
InputDevice* gCoreKeyboard = nullptr;
InputDevice* gCorePointer = nullptr;
// Time of the last event that passed SetEventTime. The server time can be later, since
// RefreshServerTime and UpdateTimeIfIdle move it without an event.
TimeStamp gLastEventTime;

// The state bits of logical buttons 1 to 5: 0x100 for button 1 up to 0x1000 for button 5.
constexpr uint16_t kAllButtonsMask = 0x1F00;

// Stands in until a core routine is installed, so the input routine pointer can be called from the
// start.
void DoNothingInput(ProtocolEvent*, InputDevice*, int) {}

// The device owns the copy and CloseInputDevice frees it. A failed allocation gives null and
// leaves the device without a name.
char* CopyName(const char* s) {
  size_t n = std::strlen(s);
  auto* p = static_cast<char*>(Xalloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// One bit per key, eight to a byte: key 38 is byte 4, bit 6.
bool KeyDown(const uint8_t* bits, int key) { return bits[key >> 3] & (1u << (key & 7)); }
void SetKeyBit(uint8_t* bits, int key, bool on) {
  if (on)
    bits[key >> 3] = static_cast<uint8_t>(bits[key >> 3] | (1u << (key & 7)));
  else
    bits[key >> 3] = static_cast<uint8_t>(bits[key >> 3] & ~(1u << (key & 7)));
}

void FreeFeedbackList(FeedbackNode* n) {
  while (n) {
    FeedbackNode* next = n->next;
    XallocFree(n);
    n = next;
  }
}

// Walks the links rather than the records, so the head needs no special case. A device that is not
// on the list changes nothing.
void Unlink(InputDevice** list, InputDevice* d) {
  for (InputDevice** link = list; *link; link = &(*link)->next)
    if (*link == d) {
      *link = d->next;
      return;
    }
}

// The event's time moves the server time; events later than it pass on.
void SetEventTime(ProtocolEvent* event) {
  // QueueFrozenEvent already settled the time when the event arrived, so a replay must not move
  // the clock again.
  if (ReplayingEvents()) return;
  TimeStamp& now = CurrentServerTime();
  uint32_t t = event->get32(4);
  // A time up to 300000 ms behind the clock counts as late and is raised to it: with the clock at
  // 10000, an event at 9000 becomes 10000. A larger step back means the 32-bit counter wrapped:
  // from 4294967000 to 200, months goes up by one and the event keeps its 200.
  if (t < now.milliseconds) {
    if (now.milliseconds - t <= 300000) {
      t = now.milliseconds;
      event->set32(4, t);
    } else {
      now.months++;
    }
  }
  now.milliseconds = t;
  gLastEventTime = now;
}

// Inverts the per-key modifier bits into 8 rows of keycodes, all as wide as the fullest row. If
// keys 50 and 62 carry bit 0 and key 37 carries bit 2, the width is 2, row 0 holds 50, 62 and row
// 2 holds 37, 0, where zero marks an empty slot. Keycodes below 8 are skipped.
bool BuildModifierKeyMap(KeyboardKeys* keys) {
  int counts[8] = {};
  for (int k = 8; k < 256; ++k)
    for (int b = 0; b < 8; ++b)
      if (keys->modifierMap[k] & (1u << b)) counts[b]++;
  int max = 0;
  for (int c : counts) max = c > max ? c : max;
  uint8_t* map = nullptr;
  if (max) {
    map = static_cast<uint8_t*>(XallocZeroed(8, static_cast<size_t>(max)));
    if (!map) return false;
    int fill[8] = {};
    for (int k = 8; k < 256; ++k)
      for (int b = 0; b < 8; ++b)
        if (keys->modifierMap[k] & (1u << b)) map[b * max + fill[b]++] = static_cast<uint8_t>(k);
  }
  // The old map is released after the new one is complete, so a failed allocation above leaves the
  // keyboard's map and width as they were.
  XallocFree(keys->modifierKeyMap);
  keys->modifierKeyMap = map;
  keys->maxKeysPerModifier = static_cast<uint8_t>(max);
  return true;
}

void ProcessKeyboardEvent(ProtocolEvent* event, InputDevice* keyboard, int count, unsigned pendingKey);

}  // namespace

InputDevice* ActiveDevices() { return gActive; }
InputDevice* GetCoreKeyboard() { return gCoreKeyboard; }
InputDevice* GetCorePointer() { return gCorePointer; }
TimeStamp LastDeviceEventTime() { return gLastEventTime; }

// Leaves both outputs untouched when there is no core keyboard with keys, so callers must set them
// beforehand.
void GetKeycodeRange(uint8_t* minKey, uint8_t* maxKey) {
  if (gCoreKeyboard && gCoreKeyboard->keys) {
    *minKey = gCoreKeyboard->keys->curKeySyms.minKeyCode;
    *maxKey = gCoreKeyboard->keys->curKeySyms.maxKeyCode;
  }
}

bool KeycodeHasKeysym(uint32_t keycode, uint32_t keysym) {
  if (!gCoreKeyboard || !gCoreKeyboard->keys) return false;
  const KeySymsMap& m = gCoreKeyboard->keys->curKeySyms;
  if (!m.map || keycode < m.minKeyCode || keycode > m.maxKeyCode || m.mapWidth <= 0) return false;
  // The range check above must come first, as the subtraction is unsigned. With minimum 8 and
  // width 4, keycode 10 starts at element 8.
  const uint32_t* row = m.map + static_cast<size_t>(keycode - m.minKeyCode) * static_cast<size_t>(m.mapWidth);
  for (int32_t i = 0; i < m.mapWidth; ++i)
    if (row[i] == keysym) return true;
  return false;
}

bool KeycodeIsKanjiKey(uint32_t keycode) {
  constexpr uint32_t kKanji = 0xFF21, kZenkakuHankaku = 0xFF2A;
  return KeycodeHasKeysym(keycode, kKanji) || KeycodeHasKeysym(keycode, kZenkakuHankaku);
}

uint32_t GetMotionBufferSize() { return gCorePointer && gCorePointer->axes ? gCorePointer->axes->motionBufferSize : 0; }

// ---- devices ----

InputDevice* NewInputDevice(DeviceControlProc controlRoutine, bool startOnInit) {
  if (gDeviceCount >= MAX_DEVICES) return nullptr;
  // The zero fill matters: CloseInputDevice and the input routines take a null part as one that
  // was not set up.
  auto* d = static_cast<InputDevice*>(XallocZeroed(1, sizeof(InputDevice)));
  if (!d) return nullptr;
  d->id = static_cast<uint8_t>(gDeviceCount++);
  d->inputRoutine = DoNothingInput;
  d->savedInputRoutine = DoNothingInput;
  d->frozenInputRoutine = QueueFrozenEvent;
  d->controlRoutine = controlRoutine;
  d->startOnInit = startOnInit;
  d->lastGrabTime = CurrentServerTime();
  d->next = gInactive;
  gInactive = d;
  return d;
}

// Returns 1 when the device was moved to the active list. One that is already active, or not
// initialised, gives 0 without its control routine being called.
int ActivateInputDevice(InputDevice* d) {
  bool inactive = false;
  for (InputDevice* p = gInactive; p; p = p->next)
    if (p == d) inactive = true;
  if (!inactive || !d->initialized || !d->controlRoutine || d->controlRoutine(d, DEVICE_ON) != 0) return 0;
  Unlink(&gInactive, d);
  d->next = gActive;
  gActive = d;
  return 1;
}

bool StartInputDevices() {
  for (InputDevice* d = gInactive; d; d = d->next)
    d->initialized = d->controlRoutine && d->controlRoutine(d, DEVICE_INIT) == 0;
  for (InputDevice* d = gInactive; d;) {
    // Activation relinks the record into the active list, so its next pointer must be read first.
    InputDevice* next = d->next;
    if (d->initialized && d->startOnInit) ActivateInputDevice(d);
    d = next;
  }
  // Success depends on the two core devices alone; another device that fails to start does not
  // count.
  bool keyboard = false, pointer = false;
  for (InputDevice* d = gActive; d; d = d->next) {
    if (d == gCoreKeyboard) keyboard = true;
    if (d == gCorePointer) pointer = true;
  }
  return keyboard && pointer;
}

// The control routine gets DEVICE_CLOSE while the parts still exist; they are freed afterwards.
// The record is not taken off its list here, so the caller has to save next first and move the
// list on, as CloseAllInputDevices does.
void CloseInputDevice(InputDevice* d) {
  if (d->initialized && d->controlRoutine) d->controlRoutine(d, DEVICE_CLOSE);
  XallocFree(d->name);
  if (d->keys) {
    XallocFree(d->keys->curKeySyms.map);
    XallocFree(d->keys->modifierKeyMap);
    XallocFree(d->keys);
  }
  XallocFree(d->axes);
  XallocFree(d->buttons);
  if (d->focus) {
    XallocFree(d->focus->trace);
    XallocFree(d->focus);
  }
  XallocFree(d->proximityPart);
  while (d->keyboardFeedback) {
    KeyboardFeedback* next = d->keyboardFeedback->next;
    XallocFree(d->keyboardFeedback);
    d->keyboardFeedback = next;
  }
  while (d->pointerFeedback) {
    PointerFeedback* next = d->pointerFeedback->next;
    XallocFree(d->pointerFeedback);
    d->pointerFeedback = next;
  }
  FreeFeedbackList(d->integerFeedback);
  FreeFeedbackList(d->stringFeedback);
  FreeFeedbackList(d->bellFeedback);
  FreeFeedbackList(d->ledFeedback);
  XallocFree(d->savedEvents);
  // Functions such as GetKeycodeRange test these pointers for null, so they must not outlive the
  // record.
  if (d == gCoreKeyboard) gCoreKeyboard = nullptr;
  if (d == gCorePointer) gCorePointer = nullptr;
  XallocFree(d);
}

void CloseAllInputDevices() {
  ReleaseSpriteCursor();
  while (gActive) {
    InputDevice* next = gActive->next;
    CloseInputDevice(gActive);
    gActive = next;
  }
  while (gInactive) {
    InputDevice* next = gInactive->next;
    CloseInputDevice(gInactive);
    gInactive = next;
  }
  // Ids start from 0 again for the devices created next.
  gDeviceCount = 0;
}

void InstallCorePointer(InputDevice* d) {
  gCorePointer = d;
  // Both replace the DoNothingInput that NewInputDevice put there.
  d->inputRoutine = d->savedInputRoutine = ProcessPointerInput;
  d->grabStart = StartPointerGrab;
  d->grabEnd = EndPointerGrab;
  if (!d->name) d->name = CopyName("pointer");
}

void InstallCoreKeyboard(InputDevice* d) {
  gCoreKeyboard = d;
  d->inputRoutine = d->savedInputRoutine = ProcessKeyboardInput;
  d->grabStart = StartKeyboardGrab;
  d->grabEnd = EndKeyboardGrab;
  if (!d->name) d->name = CopyName("keyboard");
}

// ---- parts ----

int CopyKeysyms(KeySymsMap* dst, const KeySymsMap* src) {
  // The source range must lie inside the destination's, so the caller sets the destination range
  // first. Returning 0 leaves the destination unchanged, here and on a failed allocation.
  if (src->minKeyCode < dst->minKeyCode || src->maxKeyCode > dst->maxKeyCode || src->mapWidth <= 0) return 0;
  // Row counts are signed: an empty range has none.
  int64_t dstRows = int64_t{dst->maxKeyCode} - dst->minKeyCode + 1;
  int64_t srcRows = int64_t{src->maxKeyCode} - src->minKeyCode + 1;
  if (dstRows <= 0 || srcRows <= 0) return 1;
  if (src->mapWidth >= dst->mapWidth) {
    // Runs for a first map or a wider source. Going from width 2 to 4, old rows keep their two
    // keysyms and get two zeros, including rows the source does not cover.
    if (src->mapWidth > dst->mapWidth || !dst->map) {
      auto* map = static_cast<uint32_t*>(XallocZeroed(static_cast<size_t>(dstRows) * static_cast<size_t>(src->mapWidth),
                                                       sizeof(uint32_t)));
      if (!map) return 0;
      // The row widths differ, so the old map cannot be moved as one block.
      if (dst->map)
        for (int64_t r = 0; r < dstRows; ++r)
          std::memcpy(map + r * src->mapWidth, dst->map + r * dst->mapWidth,
                      sizeof(uint32_t) * static_cast<size_t>(dst->mapWidth));
      XallocFree(dst->map);
      dst->map = map;
      dst->mapWidth = src->mapWidth;
    }
    // Both widths are equal by now, so the source rows go over in one copy. A source starting at
    // key 10, in a map that starts at 8 with width 4, lands at element 8.
    std::memcpy(dst->map + (src->minKeyCode - dst->minKeyCode) * int64_t{dst->mapWidth}, src->map,
                sizeof(uint32_t) * static_cast<size_t>(srcRows) * static_cast<size_t>(src->mapWidth));
    return 1;
  }
  // A narrower source keeps the destination width. Clearing the rest of each row stops old keysyms
  // from showing beside the new ones: with widths 2 and 4, columns 2 and 3 become zero.
  for (int64_t r = 0; r < srcRows; ++r) {
    uint32_t* row = dst->map + (src->minKeyCode - dst->minKeyCode + r) * dst->mapWidth;
    std::memcpy(row, src->map + r * src->mapWidth, sizeof(uint32_t) * static_cast<size_t>(src->mapWidth));
    std::memset(row + src->mapWidth, 0, sizeof(uint32_t) * static_cast<size_t>(dst->mapWidth - src->mapWidth));
  }
  return 1;
}

KeyboardControl DefaultKeyboardControl() {
  KeyboardControl c{};
  c.click = gOptions.keyClick;
  c.bell = gOptions.bellVolume;
  c.bellPitch = 400;
  c.bellDuration = 100;
  c.autoRepeat = gOptions.autoRepeat;
  // 32 bytes hold one bit for each of 256 keycodes, so no key is excluded from repeating.
  std::memset(c.autoRepeats, 0xFF, sizeof c.autoRepeats);
  c.leds = 0;
  return c;
}

PointerControl DefaultPointerControl() {
  return PointerControl{gOptions.pointerAccelNum, gOptions.pointerAccelDen, gOptions.pointerThreshold, 0};
}

// Builds the keys, focus and feedback completely before attaching them, so a return of 0 leaves
// the device as it was.
int SetUpKeyboardParts(InputDevice* d, const KeySymsMap* keysyms, const uint8_t* modifierMap, BellProc bell,
                       KeyboardCtrlProc ctrl) {
  auto* keys = static_cast<KeyboardKeys*>(XallocZeroed(1, sizeof(KeyboardKeys)));
  if (!keys) return 0;
  // CopyKeysyms refuses a source outside the destination range, and the zeroed range would be 0 to
  // 0.
  keys->curKeySyms.minKeyCode = keysyms->minKeyCode;
  keys->curKeySyms.maxKeyCode = keysyms->maxKeyCode;
  if (modifierMap) std::memcpy(keys->modifierMap, modifierMap, 256);
  if (!CopyKeysyms(&keys->curKeySyms, keysyms) || !BuildModifierKeyMap(keys)) {
    XallocFree(keys->curKeySyms.map);
    XallocFree(keys->modifierKeyMap);
    XallocFree(keys);
    return 0;
  }
  auto* focus = static_cast<KeyboardFocus*>(XallocZeroed(1, sizeof(KeyboardFocus)));
  auto* fb = static_cast<KeyboardFeedback*>(XallocZeroed(1, sizeof(KeyboardFeedback)));
  if (!focus || !fb) {
    XallocFree(focus);
    XallocFree(fb);
    XallocFree(keys->curKeySyms.map);
    XallocFree(keys->modifierKeyMap);
    XallocFree(keys);
    return 0;
  }
  focus->win = FocusPointerRoot;
  focus->revert = RevertToNone;
  focus->time = CurrentServerTime();
  fb->bellProc = bell;
  fb->ctrlProc = ctrl;
  fb->ctrl = DefaultKeyboardControl();
  // New feedbacks go to the head of the list, so the head has the latest id: the first gets 0, the
  // next 1.
  fb->ctrl.id = static_cast<uint8_t>(d->keyboardFeedback ? d->keyboardFeedback->ctrl.id + 1 : 0);
  fb->next = d->keyboardFeedback;
  d->keyboardFeedback = fb;
  d->keys = keys;
  d->focus = focus;
  // Called last, when the device already carries its new keys, focus and feedback.
  if (ctrl) ctrl(d, &fb->ctrl);
  return 1;
}

int SetUpPointerParts(InputDevice* d, const uint8_t* map, int numButtons, MotionHistoryProc history,
                      PointerCtrlProc ctrl, uint32_t motionBufferSize) {
  // The count has to fit the 8-bit field and the 256-entry map.
  if (numButtons < 0 || numButtons > 255) return 0;
  auto* buttons = static_cast<PointerButtons*>(XallocZeroed(1, sizeof(PointerButtons)));
  auto* axes = static_cast<PointerAxes*>(XallocZeroed(1, sizeof(PointerAxes)));
  auto* fb = static_cast<PointerFeedback*>(XallocZeroed(1, sizeof(PointerFeedback)));
  if (!buttons || !axes || !fb) {
    XallocFree(buttons);
    XallocFree(axes);
    XallocFree(fb);
    return 0;
  }
  buttons->numButtons = static_cast<uint8_t>(numButtons);
  // Physical buttons count from 1, so the caller's map needs numButtons + 1 entries and its entry
  // 0 is not read.
  for (int i = 1; i <= numButtons; ++i) buttons->map[i] = map[i];
  axes->numAxes = 2;
  axes->mode = 0;
  axes->motionHistory = history;
  axes->motionBufferSize = motionBufferSize;
  fb->ctrlProc = ctrl;
  fb->ctrl = DefaultPointerControl();
  fb->ctrl.id = static_cast<uint8_t>(d->pointerFeedback ? d->pointerFeedback->ctrl.id + 1 : 0);
  fb->next = d->pointerFeedback;
  d->pointerFeedback = fb;
  d->buttons = buttons;
  d->axes = axes;
  if (ctrl) ctrl(d, &fb->ctrl);
  return 1;
}

// ---- generations ----

void InitInput(int, char**) {
  const HostInputHooks& host = gHostInput;
  // The pointer is made first, so it gets the lower id. Both devices are marked to start on
  // initialisation, which StartInputDevices requires to turn them on.
  InputDevice* pointer = NewInputDevice(host.pointerDeviceProc ? host.pointerDeviceProc : DefaultPointerDeviceProc, true);
  InputDevice* keyboard =
      NewInputDevice(host.keyboardDeviceProc ? host.keyboardDeviceProc : DefaultKeyboardDeviceProc, true);
  if (!pointer || !keyboard) FatalServerError("InitInput: cannot create the input devices");
  InstallCorePointer(pointer);
  InstallCoreKeyboard(keyboard);
  const volatile uint32_t* a = nullptr;
  const volatile uint32_t* b = nullptr;
  if (host.pendingInputWords) host.pendingInputWords(&a, &b);
  if (!a || !b) {
    // No host input source: input never waits.
    static const uint32_t kNoInput = 0;
    // With both pointers on the same word the two values cannot differ. The word is static so that
    // its address stays valid after this function returns.
    a = b = &kNoInput;
  }
  SetPendingInputWords(a, b);
}

void ResetEventState() {
  ResetSprite();
  ResetGrabState();
  ResetDoNotPropagateTable();
  // With no button held, the motion filter falls back to PointerMotionMask alone.
  PointerButtons none{};
  SetMotionFilterFromButtons(&none);
  TimeStamp& now = CurrentServerTime();
  // The months count restarts at zero, and the last event time follows so that it is not ahead of
  // the new clock.
  now = TimeStamp{0, ServerTimeMillis()};
  gLastEventTime = now;
}

// ---- time ----

void RefreshServerTime() {
  TimeStamp& now = CurrentServerTime();
  uint32_t ms = ServerTimeMillis();
  // A reading below the clock means the millisecond counter wrapped, so the candidate gets the
  // next month: with the clock at 4294967000, a reading of 100 becomes months + 1 and 100.
  TimeStamp candidate{now.months + (ms < now.milliseconds ? 1u : 0u), ms};
  if (HostInputPending()) ProcessHostInput();
  // Events processed just above may have moved the clock past the candidate, which was read before
  // them. The comparison keeps it from going back.
  if (CompareTimeStamps(candidate, now) > 0) now = candidate;
}

void UpdateTimeIfIdle() {
  TimeStamp& now = CurrentServerTime();
  uint32_t ms = ServerTimeMillis();
  TimeStamp candidate{now.months + (ms < now.milliseconds ? 1u : 0u), ms};
  // With input waiting the clock stays put; moving it would make the waiting events look late, and
  // SetEventTime would overwrite their times.
  if (!HostInputPending() && CompareTimeStamps(candidate, now) > 0) now = candidate;
}

// ---- the input routines ----

void SetMotionFilterFromButtons(const PointerButtons* b) {
  // X gives the Button1Motion to Button5Motion event masks the same bits as the button state, so
  // the state can be used directly. With button 1 held, 0x100 lets motion through to clients that
  // selected Button1Motion.
  EventFilter[MotionNotify] = b->motionMask | b->state | PointerMotionMask;
}

void ProcessPointerInput(ProtocolEvent* event, InputDevice* pointer, int count) {
  SetEventTime(event);
  PointerButtons* butc = pointer->buttons;
  KeyboardKeys* keys = gCoreKeyboard ? gCoreKeyboard->keys : nullptr;
  if (!butc) return;
  // Taken before the button change below, as X reports the state just before the event: the press
  // of button 1 does not show 0x100 itself, but its release does.
  event->set16(28, static_cast<uint16_t>((keys ? keys->state : 0) | butc->state));
  GrabRecord* grab = pointer->grab;
  bool deactivate = false;
  uint8_t type = event->type();
  if (type == MotionNotify) {
    if (!TrackPointerMotion(event)) return;
  } else if (type == ButtonPress || type == ButtonRelease) {
    event->set16(20, static_cast<uint16_t>(Sprite.hotX));
    event->set16(22, static_cast<uint16_t>(Sprite.hotY));
    // Forgets the window that was last sent a motion hint, so motion after a button change can
    // give a new one.
    if (pointer->axes) pointer->axes->motionHintWindow = nullptr;
    int key = event->bytes[1];
    if (type == ButtonPress) {
      // Stops at 255, since wrapping to 0 would look like no button held.
      if (butc->buttonsDown < 255) butc->buttonsDown++;
      butc->motionMask = ButtonMotionMask;
      SetKeyBit(butc->down, key, true);
      uint8_t logical = butc->map[key];
      event->set8(1, logical);
      // A button mapped to 0 is recorded as physically down but leaves the logical state alone and
      // reaches no client.
      if (logical == 0) return;
      // Button 2 sets 0x200. Logical buttons above 5 are delivered but have no state bit.
      if (logical <= 5) butc->state = static_cast<uint16_t>(butc->state | (0x100u << (logical - 1)));
      SetMotionFilterFromButtons(butc);
      // Passive grabs are tried when no grab is active. If one takes the press, it must not be
      // delivered again below.
      if (!grab && TryPassiveGrabs(pointer, event, 0, count)) return;
    } else {
      if (butc->buttonsDown > 0) butc->buttonsDown--;
      if (butc->buttonsDown == 0) butc->motionMask = 0;
      SetKeyBit(butc->down, key, false);
      uint8_t logical = butc->map[key];
      event->set8(1, logical);
      if (logical == 0) return;
      if (logical <= 5) butc->state = static_cast<uint16_t>(butc->state & ~(0x100u << (logical - 1)));
      SetMotionFilterFromButtons(butc);
      // A grab that ends itself lasts until the last of logical buttons 1 to 5 is up. It is noted
      // here and ended after delivery.
      if (!(butc->state & kAllButtonsMask) && pointer->grabEndsItself) deactivate = true;
    }
  } else {
    FatalServerError("%s", SjisText("ddxからの不正なﾎﾟｲﾝﾀｰｲﾍﾞﾝﾄです"));
  }
  // Read again in case the calls above changed the grab.
  grab = pointer->grab;
  if (grab)
    DeliverToGrab(event, pointer, deactivate, count);
  else
    PropagateDeviceEvent(Sprite.window ? Sprite.window : SpriteTraceRoot(), event, nullptr, nullptr, pointer, count);
  // Ending the grab after delivery lets the grabbing client still get the release. The grab is
  // tested again because it may be gone by then.
  if (deactivate && pointer->grab) pointer->grabEnd(pointer);
}

void ProcessKeyboardInput(ProtocolEvent* event, InputDevice* keyboard, int count) {
  // Taken once per host event and passed down, so the release and press made from a repeat see the
  // same pending key.
  unsigned pending = gHostInput.takeKeyPadPendingKey ? (gHostInput.takeKeyPadPendingKey() & 0xFFFF) : 0;
  ProcessKeyboardEvent(event, keyboard, count, pending);
}

namespace {

// Updates the key and modifier records, then delivers to the grab or the focus. It calls itself to
// turn a repeated press into a release and a press.
void ProcessKeyboardEvent(ProtocolEvent* event, InputDevice* keyboard, int count, unsigned pendingKey) {
  SetEventTime(event);
  KeyboardKeys* keys = keyboard->keys;
  if (!keys) return;
  PointerButtons* butc = gCorePointer ? gCorePointer->buttons : nullptr;
  uint16_t state = static_cast<uint16_t>(keys->state | (butc ? butc->state : 0));
  event->set16(20, static_cast<uint16_t>(Sprite.hotX));
  event->set16(22, static_cast<uint16_t>(Sprite.hotY));
  int key = event->bytes[1];
  uint8_t modifiers = keys->modifierMap[key];
  // Removes Shift (0x1) or Control (0x4) from this event's state where the host asks for it. The
  // keyboard's own state keeps them.
  if (pendingKey) {
    const HostInputHooks& host = gHostInput;
    if (host.keycodeClearsShift && host.keycodeClearsShift(static_cast<int>(pendingKey)))
      state &= static_cast<uint16_t>(~0x1u);
    if (host.keycodeClearsControl && host.keycodeClearsControl(static_cast<int>(pendingKey)))
      state &= static_cast<uint16_t>(~0x4u);
  }
  event->set16(28, state);
  uint8_t type = event->type();
  bool deactivate = false;
  if (type == KeyPress) {
    if (KeyDown(keys->down, key)) {
      // Held down: the host repeats it.
      if (modifiers) return;
      // Copied before delivery, so the press stays intact. The release clears the down bit, so the
      // second call takes the normal press path and the recursion ends there.
      ProtocolEvent release = *event;
      release.set8(0, KeyRelease);
      ProcessKeyboardEvent(&release, keyboard, count, pendingKey);
      ProcessKeyboardEvent(event, keyboard, count, pendingKey);
      return;
    }
    if (gCorePointer && gCorePointer->axes) gCorePointer->axes->motionHintWindow = nullptr;
    SetKeyBit(keys->down, key, true);
    keys->prevState = keys->state;
    for (int b = 0; b < 8; ++b)
      if (modifiers & (1u << b)) {
        // Counts the keys holding each modifier: with both Shift keys down the count is 2, and
        // releasing one leaves 1 and the Shift bit set.
        if (keys->modifierKeyCount[b] < 127) keys->modifierKeyCount[b]++;
        keys->state = static_cast<uint16_t>(keys->state | (1u << b));
      }
    if (!keyboard->grab && TryPassiveGrabs(keyboard, event, 0, count)) {
      // Remembered because the release of this same key ends a grab that ends itself.
      keyboard->grabKey = static_cast<uint8_t>(key);
      return;
    }
  } else if (type == KeyRelease) {
    // A release without a recorded press is dropped; it would otherwise lower the modifier counts
    // for a key that never raised them.
    if (!KeyDown(keys->down, key)) return;
    if (gCorePointer && gCorePointer->axes) gCorePointer->axes->motionHintWindow = nullptr;
    SetKeyBit(keys->down, key, false);
    keys->prevState = keys->state;
    for (int b = 0; b < 8; ++b)
      if (modifiers & (1u << b)) {
        if (--keys->modifierKeyCount[b] <= 0) {
          keys->modifierKeyCount[b] = 0;
          keys->state = static_cast<uint16_t>(keys->state & ~(1u << b));
        }
      }
    if (keyboard->grabEndsItself && key == keyboard->grabKey) deactivate = true;
  } else {
    FatalServerError("%s", SjisText("ｷｰﾎﾞｰﾄﾞｲﾍﾞﾝﾄが処理できません"));
  }
  if (keyboard->grab)
    DeliverToGrab(event, keyboard, deactivate, count);
  else
    DeliverToFocus(keyboard, event, Sprite.window ? Sprite.window : SpriteTraceRoot(), count);
  // Comes after delivery so that the grabbing client still receives the release of its key.
  if (deactivate && keyboard->grab) keyboard->grabEnd(keyboard);
}

}  // namespace

// Holds back an event of a frozen device. The clock moves on arrival, but key and button records
// stay as they are until the event goes through the normal routine.
void QueueFrozenEvent(ProtocolEvent* event, InputDevice* device, int count) {
  SetEventTime(event);
  if (event->type() == MotionNotify) {
    // The physical position follows the device even while the motion waits in the queue. The cast
    // restores the sign: 0xFFFF becomes -1.
    Sprite.physX = static_cast<int16_t>(event->get16(20));
    Sprite.physY = static_cast<int16_t>(event->get16(22));
  }
  EnqueueFrozenEvent(device, event, count);
}
