// The session-resume library: ordinal 1 starts, ends or shows a session-resume
// operation on a thread of its own.
#pragma once

#include "platform/win32/types.h"

// Starts the operation for the target (mode 0 start, 1 end, other values
// show) and returns its thread's id, 0 when none started. The callback
// reports the end, on the operation's thread; WM_QUIT posted to that thread
// ends a running operation.
DWORD ResumeOperationStart(const char* target, int mode, const char* display, int state, void (*done)(int),
                           int reserved);

namespace xtplat {
// Tests: operations started so far and the last one's arguments.
struct ResumeCall {
  int count;
  int mode;
  int state;
  char target[256];
  char display[300];
};
ResumeCall LastResumeCall();
// Blocks until every operation's thread has ended (after WM_QUIT).
void WaitForResumeOperations();
}  // namespace xtplat
