// The window procedures of the three host window classes.
#pragma once

#include "platform/win32/user.h"

LRESULT ServerMainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT HostFrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ServerControlWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The time of the last WM_DRAWCLIPBOARD seen by the main window.
DWORD LastClipboardChangeTime();
// The viewer after the main window in the clipboard-viewer chain, kept for
// the clipboard bridge, which joins and leaves the chain.
HWND NextClipboardViewer();
void SetNextClipboardViewer(HWND next);
