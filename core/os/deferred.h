// Deferred calls: work that must not run inside a window procedure, or must
// wait, queued with a delay and run by the main window's one-second timer
// (ServerTimerTick) or by the screen's after-wait hook (RunFirstDeferredCall).
// Posts to the server's own windows go through the list too (MyPostMessage),
// so that a post that fails is tried again later.
//
// The GDI cache trim timer joins here once the caches exist: its arming
// hook (gArmCacheTrimHook, core/os/log.h) is to queue
// QueueDeferredCall(60000, 0, <the trim function>, nullptr).
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

using DeferredProc = void (*)(void* argument);

struct DeferredCall {
  DeferredCall* next;
  int32_t delta;  // ms after the previous entry (after now for the first); 0 means due
  uint16_t id;    // the caller's class of entry, for cancelling; 0 for most
  DeferredProc function;
  void* argument;
};

// The head of the list, ordered by due time; equal due times keep the order
// they were queued in.
extern DeferredCall* DeferredCalls;

// Null when memory ran out (logged); nothing is queued then. A negative
// delay counts as 0.
DeferredCall* QueueDeferredCall(int32_t delayMs, uint16_t id, DeferredProc function, void* argument);
// Removes every entry of the id whose function and argument match (null
// matches any); the others keep their due times. Returns how many went.
uint16_t CancelDeferredCalls(uint16_t id, DeferredProc function, void* argument);
// Removes the entries of the id and function whose argument record begins
// with `value` (a window handle, for the pending posts of a window).
uint16_t CancelDeferredPosts(uint16_t id, uintptr_t value, DeferredProc function);
// Runs the first entry when it is due.
void RunFirstDeferredCall();
// A call queued with no delay waits to run: the wait must not block, or it
// would run only at the next tick.
bool DeferredCallDue();
// The main window's one-second tick. Every tick counts as 1000 ms.
void ServerTimerTick();

// What the tick does besides the list, filled by the parts that own it
// (multi-window z-order, the pointer over other programs' windows).
struct ServerTickHooks {
  void (*keepRootAtBottom)();
  void (*trackPointerOutside)();
};
extern ServerTickHooks gServerTickHooks;

// Posts through the list: 1 when queued, 0 when memory ran out (logged; the
// message is lost). The post is made at the next tick or after-wait hook and
// retried a tick later when it fails, at most 12 times in all.
int MyPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int PostServerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct PostRecord {
  HWND window;  // first: CancelDeferredPosts matches on it
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  uint32_t tries;  // failed posts so far
};
void MyPostMessageRetry(void* record);

// Tests: empties the list.
void ClearDeferredCallsForTest();
