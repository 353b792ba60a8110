// The Windows half of the one thread's alternation between the message loop
// and the request loop: one message at a time with a push-back slot, the
// wait that WaitForSomething uses, the draining inside the request loop,
// the modeless dialogs that see keyboard messages first, and the filter that
// keeps window procedures from re-entering the server during a blocking
// library call.
#pragma once

#include <cstdint>

#include "core/os/host_hooks.h"
#include "host/wait_look.h"
#include "platform/win32/user.h"

// The one-shot timer on the main window that WaitForSomething arms, before
// it blocks, for the first server timer's expiry, so that server timers are
// not held to the one-second tick (id 0). The main window's WM_TIMER kills
// it and only marks the tick flag; nothing else uses the id.
constexpr UINT_PTR kServerTimerWakeId = 0x58540001;

struct PumpState {
  bool waiting;        // the request loop has started waiting
  bool timerTicked;    // set by the main window's WM_TIMER; makes a wait return
  bool modalLoop;      // Windows runs a modal loop
  int burst;           // waits that do not block after input was seen pending
  DWORD heldPressTime; // a mouse press held for three-button emulation, 0 when none
  bool quitSeen;       // WM_QUIT was taken
  int exitCode;        // its wParam
  bool slotFull;
  MSG slot;            // the push-back slot
  WaitLook look;       // whether a wait looks a while before it sleeps
  unsigned lookRuns;   // runs of looks begun
};
extern PumpState gPump;

// What the pump asks of the parts around it; unset slots are skipped (and
// answer false).
struct PumpHooks {
  bool (*anyInputPending)();           // client input or a ready socket (AnyInputPending)
  bool (*dispatchExceptionPending)();  // DispatchExceptionFlags is not 0
  void (*clearInputPending)();         // the input devices' input-pending word
  void (*bumpPaintSerial)();           // sysBumpPaintSerial
  void (*imeIdleCheck)();              // IMServerCheckIME
  void (*deliverHeldPress)();          // the held three-button press, its hold already cleared
  void (*markInputPending)();          // the input devices' input-pending word: input waits
  // Tests: the clock (ns), the thread's involuntary switches and the giving
  // way to other threads that the wait's looking uses; unset, the real ones.
  int64_t (*clockNs)();
  uint64_t (*preemptions)();
  void (*giveWay)();
};
extern PumpHooks gPumpHooks;
// The core's answers; the rest unset.
PumpHooks DefaultPumpHooks();

// Flags bit 0 set takes the message; clear only looks: the message leaves
// the queue for the push-back slot and the next call returns it again. The
// other bits go to PeekMessage with PM_REMOVE. 1 when a message came.
int PeekServerMessage(MSG* msg, HWND window, UINT flags);
// 0 no message (idle work done), 1 a message was handled, 2 none and the
// server is shutting down, 3 WM_QUIT was taken (and every later call
// answers 3 at once).
int DispatchOneMessage();
// 0 woke for the request loop, 1 an input message or WM_CLOSE waits in the
// push-back slot (or a held press timed out), 2 shutting down.
int WaitForMessageOrInput(bool poll);
void hostDrainMessages();
void DrainUserMessages();
// ProcessHostInput (core/os/host_hooks.h) calls it.
void hostProcessInput();

// 0, or -1 when all 32 slots are used.
// RegisterModelessDialog (core/base/host_services.h) calls it.
int hostRegisterModelessDialog(HWND dialog, void* record);
// 0, or -1 when the window is not registered.
int hostUnregisterModelessDialog(HWND dialog, void* record);

// 1 when the message was taken (result set) because a blocking library call
// is in progress, 0 when the window procedure handles it as usual.
int DeferMessageWhileBlocked(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Tests: the pump's state back to its start.
void ResetPumpForTest();
