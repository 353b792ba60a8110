// Event delivery: the filter table, per-window selections, propagation,
// structure events, redirection and SendEvent. Grabs and focus decide where
// device events start; delivery carries them.
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/protocol/events.h"

struct WindowRecord;
struct GrabRecord;
struct InputDevice;

// X event types.
enum : uint8_t {
  KeyPress = 2,
  KeyRelease = 3,
  ButtonPress = 4,
  ButtonRelease = 5,
  MotionNotify = 6,
  EnterNotify = 7,
  LeaveNotify = 8,
  FocusIn = 9,
  FocusOut = 10,
  KeymapNotify = 11,
  Expose = 12,
  GraphicsExpose = 13,
  NoExpose = 14,
  VisibilityNotify = 15,
  CreateNotify = 16,
  DestroyNotify = 17,
  UnmapNotify = 18,
  MapNotify = 19,
  MapRequest = 20,
  ReparentNotify = 21,
  ConfigureNotify = 22,
  ConfigureRequest = 23,
  GravityNotify = 24,
  ResizeRequest = 25,
  CirculateNotify = 26,
  CirculateRequest = 27,
  PropertyNotify = 28,
  SelectionClear = 29,
  SelectionRequest = 30,
  SelectionNotify = 31,
  ColormapNotify = 32,
  ClientMessage = 33,
  MappingNotify = 34,
  LASTEvent = 35,
};

// Event masks.
constexpr uint32_t KeyPressMask = 1u << 0;
constexpr uint32_t KeyReleaseMask = 1u << 1;
constexpr uint32_t ButtonPressMask = 1u << 2;
constexpr uint32_t ButtonReleaseMask = 1u << 3;
constexpr uint32_t EnterWindowMask = 1u << 4;
constexpr uint32_t LeaveWindowMask = 1u << 5;
constexpr uint32_t PointerMotionMask = 1u << 6;
constexpr uint32_t PointerMotionHintMask = 1u << 7;
constexpr uint32_t Button1MotionMask = 1u << 8;
constexpr uint32_t ButtonMotionMask = 1u << 13;
constexpr uint32_t KeymapStateMask = 1u << 14;
constexpr uint32_t ExposureMask = 1u << 15;
constexpr uint32_t VisibilityChangeMask = 1u << 16;
constexpr uint32_t StructureNotifyMask = 1u << 17;
constexpr uint32_t ResizeRedirectMask = 1u << 18;
constexpr uint32_t SubstructureNotifyMask = 1u << 19;
constexpr uint32_t SubstructureRedirectMask = 1u << 20;
constexpr uint32_t FocusChangeMask = 1u << 21;
constexpr uint32_t PropertyChangeMask = 1u << 22;
constexpr uint32_t ColormapChangeMask = 1u << 23;
constexpr uint32_t OwnerGrabButtonMask = 1u << 24;
constexpr uint32_t AllEventMasks = (1u << 25) - 1;
constexpr uint32_t PropagateMask = 0x3F4F;  // the device events that propagate

struct OtherClientSelection {
  OtherClientSelection* next;
  uint32_t resource;
  uint32_t mask;
};

// One mask per event type; 0 means the type cannot be filtered and goes to
// the window's creator only.
extern uint32_t EventFilter[128];

int OfferEventsToClient(ClientRecord* client, ProtocolEvent* events, int count, uint32_t mask, uint32_t filter,
                        GrabRecord* grab);
int DeliverToWindowClients(WindowRecord* w, ProtocolEvent* events, int count, uint32_t filter, GrabRecord* grab,
                           int maskIndex);
int DeliverStructureEvent(WindowRecord* w, ProtocolEvent* events, int count, WindowRecord* otherParent);
int OfferToRedirectClient(WindowRecord* w, ProtocolEvent* events, int count, uint32_t redirectMask,
                          ClientRecord* requester);
int PropagateDeviceEvent(WindowRecord* w, ProtocolEvent* event, GrabRecord* grab, WindowRecord* stopAt,
                         InputDevice* device, int count);
void SetEventWindowFields(ProtocolEvent* event, WindowRecord* w, uint32_t child, bool computeChild);
int SelectWindowEvents(WindowRecord* w, ClientRecord* client, uint32_t mask);
int SetDoNotPropagateMask(WindowRecord* w, ClientRecord* client, uint32_t mask, bool* checkOptional);
int DeleteOtherClientSelection(void* window, uint32_t id);
void DetachWindowFromInput(WindowRecord* w, bool freeResources);
void StopMotionHint(InputDevice* device, ClientRecord* client);
// The do-not-propagate table: the mask of a window (its own record's, else
// its table entry), and clearing the table at each generation.
uint32_t DoNotPropagateMaskOf(const WindowRecord* w);
uint32_t DoNotPropagateTableMask(int index);
void ResetDoNotPropagateTable();

// Of windows (the window code): the creator's or another client's mask.
uint32_t EventMaskOfClient(WindowRecord* w, ClientRecord* client);
void DeliverVisibilityNotify(WindowRecord* w);
