// What the host windows call in parts of the server that are built apart:
// the window manager, host-covered windows, the Windows palette, the
// clipboard bridge, the input-method server and the desktop look. Weak: a
// missing one is skipped, and a missing test answers as "not so".
#pragma once

#include <cstdint>

#include "host/display_class.h"
#include "platform/win32/types.h"

struct HostWindowRecord;
struct WindowRecord;

// The window manager.
__attribute__((weak)) bool ywmIsWithdrawn(HostWindowRecord* record);
__attribute__((weak)) void ywmSyncIconicState(HostWindowRecord* record, int restored);
__attribute__((weak)) void ywmHostRestoreFromIcon(HostWindowRecord* record);
__attribute__((weak)) int ywmConfigureFromFrame(HostWindowRecord* record, int x, int y, int width, int height);
__attribute__((weak)) int ywmMoveClientToFrame(HostWindowRecord* record, int x, int y);
__attribute__((weak)) WindowRecord* ywmIconWindowOf(WindowRecord* w);
__attribute__((weak)) void ywmInstallFrameColormap(HostWindowRecord* record, int install);
__attribute__((weak)) void ywmRestackFrames(HostWindowRecord* record, HWND insertAfter, int a, int b, int c, int d,
                                            int e);
__attribute__((weak)) void ywmSyncStacking(void*);
__attribute__((weak)) void ywmFrameFocus(HostWindowRecord* record, int gained);
__attribute__((weak)) void ywmCloseFrame(HostWindowRecord* record);
__attribute__((weak)) void ywmSysCommand(HostWindowRecord* record, WPARAM command);
__attribute__((weak)) void ywmFrameMetricsChanged(HostWindowRecord* record, int frame, int caption);
__attribute__((weak)) void ywmGetMinMaxInfo(HostWindowRecord* record, void* minMaxInfo);
__attribute__((weak)) bool ywmIsManaged(WindowRecord* w);
// RootRedirectState bit 0: a window manager holds SubstructureRedirect on the root.
__attribute__((weak)) int RootRedirectStateNow();

// Host-covered windows (host/covered.h).
bool CoveredWindowSavingEnabled();
void MarkFrameObscured(HostWindowRecord* record, int obscured);


// The clipboard bridge.
__attribute__((weak)) bool ClipboardBridgeOn();
__attribute__((weak)) void ClipboardBridgeActivate(int active);
__attribute__((weak)) void ClipboardDeferredConversion(LPARAM argument);
__attribute__((weak)) void ClipboardCopyFromSelection(HWND window);
__attribute__((weak)) void ClipboardPasteToSelection(HWND window);
__attribute__((weak)) bool ClipboardCanPaste();
__attribute__((weak)) bool ClipboardCanCopy();
__attribute__((weak)) void ClipboardDrawNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The input-method server and its probe (im/im.h).
LRESULT IMServerCommitString(const char* sjis);
extern uint8_t ImePresent;

// The root resized in place (host/covered.h).
void ResizeRootWindow(int width, int height);
