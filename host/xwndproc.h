// The window procedure shared by every Windows window that shows X windows.
#pragma once

#include "platform/win32/user.h"

LRESULT XWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Three-button emulation: the held press (delivered by the pump when its
// time-out passes) and the chord of an emulated middle button.
void DeliverHeldPress();
void HostDropHeldPress(HWND window);
int ChordState();

// Set after the window being destroyed made the foreground window realise
// its palette; cleared before each DestroyWindow of a host window.
extern bool HostPaletteRepaintOnce;
void HostForgetModalWindow(HWND window);
HWND LastModalWindow();
int SizeMoveDepth();

// One pass of the request loop from a modal loop: never inside a request
// handler and never nested.
void ServeClientsDuringModalLoop();

void ResetXWindowProcForTest();
