// Grabs: the grab record, passive grabs and their matching, activation and
// deactivation for the core pointer and keyboard, event freezing and the
// replay of frozen events.
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/protocol/events.h"

struct WindowRecord;
struct CursorRecord;
struct InputDevice;

constexpr uint16_t AnyModifier = 0x8000;
constexpr uint16_t AnyKey = 0;
constexpr uint16_t AnyButton = 0;
constexpr uint8_t GrabModeSync = 0;
constexpr uint8_t GrabModeAsync = 1;

// Grab reply statuses.
enum : uint8_t { GrabSuccess = 0, AlreadyGrabbed = 1, GrabInvalidTime = 2, GrabNotViewable = 3, GrabFrozen = 4 };

// An exact value (or the wildcard) and, for a wildcard, the values it still
// matches (256 bits) or null for all of them.
struct GrabDetail {
  uint16_t exact;
  uint32_t* allowed;
};

struct GrabRecord {
  GrabRecord* next;
  uint32_t resource;  // its client bits name the owner
  InputDevice* device;
  WindowRecord* window;
  bool ownerEvents;
  uint8_t keyboardMode;
  uint8_t pointerMode;
  bool coreGrab;
  bool coreMods;
  uint8_t type;  // KeyPress or ButtonPress
  GrabDetail modifiers;
  InputDevice* modifierSource;
  GrabDetail detail;
  WindowRecord* confineTo;
  CursorRecord* cursor;
  uint32_t eventMask;
  bool confineGone;  // a passive grab whose confine-to window was destroyed
};

inline int GrabClientIndex(const GrabRecord* g) { return ClientIndexOf(g->resource); }
ClientRecord* GrabClient(const GrabRecord* g);

GrabRecord* NewGrabRecord(int client, InputDevice* device, WindowRecord* window, uint32_t eventMask,
                          bool ownerEvents, uint8_t keyboardMode, uint8_t pointerMode, InputDevice* modifierSource,
                          uint16_t modifiers, uint8_t type, uint16_t detail, WindowRecord* confineTo,
                          CursorRecord* cursor);
void FreeGrabRecord(GrabRecord* grab);
bool DetailCovers(const GrabDetail& first, const GrabDetail& second, uint16_t wildcard);
bool GrabCovers(const GrabRecord* first, const GrabRecord* second);
bool GrabsOverlap(const GrabRecord* first, const GrabRecord* second);
// A new 256-bit set: the old one (all ones without one) less the value.
uint32_t* MaskWithoutDetail(const uint32_t* old, uint16_t value);
int AddPassiveGrab(GrabRecord* grab);
int RemovePassiveGrabs(GrabRecord* tmpl);
int DestroyPassiveGrabResource(void* value, uint32_t id);
int TryPassiveGrabs(InputDevice* device, ProtocolEvent* event, int firstIndex, int count);

void StartPointerGrab(InputDevice* pointer, GrabRecord* grab, TimeStamp time, bool automatic);
void EndPointerGrab(InputDevice* pointer);
void StartKeyboardGrab(InputDevice* keyboard, GrabRecord* grab, TimeStamp time, bool passive);
void EndKeyboardGrab(InputDevice* keyboard);
int GrabDeviceCore(ClientRecord* client, InputDevice* device, uint8_t thisMode, uint8_t otherMode,
                   uint32_t window, uint8_t ownerEvents, uint32_t time, uint32_t mask, uint8_t* status);
void DeliverToGrab(ProtocolEvent* event, InputDevice* device, bool deactivate, int count);

void SetFreezeStates(InputDevice* device, uint8_t thisMode, uint8_t otherMode);
void RecomputeFreezes();
void ReplayQueuedEvents();
void SetDeviceFrozen(InputDevice* device, bool frozen);
void AllowSomeEvents(ClientRecord* client, TimeStamp time, InputDevice* device, int newState);
// A client is going: the device grabs it holds end.
void DropClientDeviceGrabs(ClientRecord* client);
void ResetGrabState();
// Passive grabs confined to a window being destroyed never activate again.
void ForgetConfineWindow(WindowRecord* w);

// The replay of frozen events.
bool ReplayingEvents();
TimeStamp ReplayTime();
// Queued events of frozen devices held at most; past it new ones are dropped.
constexpr int kMaxQueuedEvents = 4096;
int QueuedEventCount();
struct ScreenRecord;
struct QueuedEvent {
  QueuedEvent* next;
  InputDevice* device;
  ScreenRecord* screen;  // of the physical hot spot when queued
  uint32_t months;
  int count;
  ProtocolEvent* events;  // count events, stored after the entry
};
// Appends a copy of the events; false when the queue is full or memory ran
// out. A MotionNotify after a queued MotionNotify on the same screen only
// updates that entry.
bool EnqueueFrozenEvent(InputDevice* device, const ProtocolEvent* events, int count);
