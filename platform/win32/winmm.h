// WINMM subset: the millisecond clock and the timer resolution.
#pragma once

#include "platform/win32/types.h"

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

DWORD timeGetTime();
UINT timeBeginPeriod(UINT ms);
UINT timeEndPeriod(UINT ms);
