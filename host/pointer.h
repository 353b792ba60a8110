// The pointer device: Windows mouse messages (after the three-button
// emulation of the X window procedure) become X pointer events; the mouse
// capture follows buttons and X pointer grabs; cursors, the wait cursor and
// warping; and wheel rotation as key presses of the configured keys.
#pragma once

#include <cstdint>

#include "platform/win32/user.h"

struct InputDevice;
struct HostWindowRecord;
struct ScreenRecord;
struct WindowRecord;

// Capture reasons.
constexpr int CAPTURE_GRAB = 0x1;
constexpr int CAPTURE_BUTTON = 0x2;

void HostMouseMessage(HWND window, UINT message, LPARAM lParam);
void HostPointerEvent(UINT message, int x, int y);
void HostCapture(HWND window, int reason);
void HostReleaseCapture(bool grab, WPARAM keyFlags);
void HostGrabCapture(HostWindowRecord* record, bool on);
void HostCapturePointerGrab(WindowRecord* window);
void HostReleasePointerGrab(WindowRecord* window);
int HostCaptureBits();
void HostClearCaptureBits();

HCURSOR SetHostCursor(HCURSOR cursor);
HCURSOR SetHostCursorByName(LPCSTR name);
HCURSOR CurrentHostCursor();
// ShowWaitCursor and EndWaitCursor (core/base/host_services.h) call these.
void hostShowWaitCursor();
void hostEndWaitCursor();
void HostWarpCursor(HostWindowRecord* record, int x, int y);
bool HostSetCursorPosition(ScreenRecord* screen, int x, int y, bool generate);

// The deferred release after a capture lost to a window not under the
// pointer; the count of those pending makes mouse moves be dropped.
void DeferredButtonRelease(void* record);
void QueueDeferredButtonRelease(HWND window, int x, int y);
int DeferredReleaseCount();

void InitMouseWheel();
void SetWheelSettings(const int32_t block[5]);
int HandleMouseWheel(HWND window, WPARAM wParam, LPARAM lParam);
int WheelSettingChanged(HWND window, WPARAM wParam, LPARAM lParam);
UINT WheelMessage();
// The wheel's state, for tests.
int WheelAccumulated();
int WheelScrollLines();

// The pointer position in root coordinates, shared with the keyboard's events.
void HostPointerPosition(int* x, int* y);
void HostNoteInputTime(uint32_t time);
uint32_t HostLastInputTime();

// Where pointer events go: the core pointer's input routine; a test replaces it.
using HostPointerSink = void (*)(uint8_t type, uint8_t button, int x, int y, uint32_t time);
void SetHostPointerSink(HostPointerSink sink);

int PointerDeviceProc(InputDevice* device, int what);

void ResetPointerForTest();
