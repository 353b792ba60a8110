// What the host windows call in other parts of the server: the window
// manager, host-covered windows, the Windows palette, the clipboard bridge,
// the input-method server and the desktop look. The two left weak have no
// definition yet: a missing one is skipped, a missing test answers "not so".
#pragma once

#include <cstdint>

#include "host/display_class.h"
#include "platform/win32/types.h"

struct HostWindowRecord;
struct WindowRecord;

// The window manager.
bool ywmIsWithdrawn(HostWindowRecord* record);
void ywmSyncIconicState(HostWindowRecord* record, int restored);
void ywmHostRestoreFromIcon(HostWindowRecord* record);
int ywmConfigureFromFrame(HostWindowRecord* record, int x, int y, int width, int height);
int ywmMoveClientToFrame(HostWindowRecord* record, int x, int y);
WindowRecord* ywmIconWindowOf(WindowRecord* w);
void ywmInstallFrameColormap(HostWindowRecord* record, int install);
void ywmRestackFrames(HostWindowRecord* record, HWND insertAfter, int a, int b, int c, int d,
                                            int e);
void ywmSyncStacking(void*);
void ywmFrameFocus(HostWindowRecord* record, int gained);
void ywmCloseFrame(HostWindowRecord* record);
void ywmSysCommand(HostWindowRecord* record, WPARAM command);
void ywmFrameMetricsChanged(HostWindowRecord* record, int frame, int caption);
void ywmGetMinMaxInfo(HostWindowRecord* record, void* minMaxInfo);
bool ywmIsManaged(WindowRecord* w);

// Host-covered windows (host/covered.h).
bool CoveredWindowSavingEnabled();
void MarkFrameObscured(HostWindowRecord* record, int obscured);


// The clipboard bridge.
bool ClipboardBridgeOn();
void ClipboardBridgeActivate(int active);
void ClipboardDeferredConversion(LPARAM argument);
void ClipboardCopyFromSelection(HWND window);
void ClipboardPasteToSelection(HWND window);
bool ClipboardCanPaste();
bool ClipboardCanCopy();
__attribute__((weak)) void ClipboardDrawNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The input-method server and its probe (im/im.h).
LRESULT IMServerCommitString(const char* sjis);
extern uint8_t ImePresent;

// The root resized in place (host/covered.h).
void ResizeRootWindow(int width, int height);
