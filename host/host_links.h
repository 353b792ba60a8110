// What the host windows call in other parts of the server: the window
// manager, host-covered windows, the Windows palette, the clipboard bridge
// and the desktop look. The two left weak have no definition yet: a missing
// one is skipped, a missing test answers "not so".
#pragma once

#include <cstdint>

#include "host/display_class.h"
#include "platform/win32/types.h"

struct HostWindowRecord;
struct WindowRecord;

// The window manager, through the record it fills at start-up. A null
// field is a host without it: no frame is withdrawn or shows an icon, and
// the rest do nothing. Call it through the Wm* functions below.
struct HostWmHooks {
  bool (*isWithdrawn)(HostWindowRecord* record);
  void (*syncIconicState)(HostWindowRecord* record, int restored);
  void (*hostRestoreFromIcon)(HostWindowRecord* record);
  int (*configureFromFrame)(HostWindowRecord* record, int x, int y, int width, int height);
  int (*moveClientToFrame)(HostWindowRecord* record, int x, int y);
  WindowRecord* (*iconWindowOf)(WindowRecord* w);
  void (*installFrameColormap)(HostWindowRecord* record, int install);
  void (*restackFrames)(HostWindowRecord* record, HWND insertAfter, int x, int y, int width, int height, int flags);
  void (*syncStacking)(void*);
  void (*frameFocus)(HostWindowRecord* record, int gained);
  void (*closeFrame)(HostWindowRecord* record);
  void (*sysCommand)(HostWindowRecord* record, WPARAM command);
  void (*frameMetricsChanged)(HostWindowRecord* record, int frame, int caption);
  void (*getMinMaxInfo)(HostWindowRecord* record, void* minMaxInfo);
  // The clipboard's questions: the COMPOUND_TEXT atom, whether the manager
  // runs, and whether the window is one of its clients.
  uint32_t (*compoundTextAtom)();
  bool (*active)();
  bool (*managesClient)(uint32_t window);
};
extern HostWmHooks gHostWmHooks;

inline bool WmIsWithdrawn(HostWindowRecord* r) { return gHostWmHooks.isWithdrawn && gHostWmHooks.isWithdrawn(r); }
inline void WmSyncIconicState(HostWindowRecord* r, int restored) {
  if (gHostWmHooks.syncIconicState) gHostWmHooks.syncIconicState(r, restored);
}
inline void WmHostRestoreFromIcon(HostWindowRecord* r) {
  if (gHostWmHooks.hostRestoreFromIcon) gHostWmHooks.hostRestoreFromIcon(r);
}
inline int WmConfigureFromFrame(HostWindowRecord* r, int x, int y, int width, int height) {
  return gHostWmHooks.configureFromFrame ? gHostWmHooks.configureFromFrame(r, x, y, width, height) : 0;
}
inline int WmMoveClientToFrame(HostWindowRecord* r, int x, int y) {
  return gHostWmHooks.moveClientToFrame ? gHostWmHooks.moveClientToFrame(r, x, y) : 0;
}
inline WindowRecord* WmIconWindowOf(WindowRecord* w) {
  return gHostWmHooks.iconWindowOf ? gHostWmHooks.iconWindowOf(w) : nullptr;
}
inline void WmInstallFrameColormap(HostWindowRecord* r, int install) {
  if (gHostWmHooks.installFrameColormap) gHostWmHooks.installFrameColormap(r, install);
}
inline void WmRestackFrames(HostWindowRecord* r, HWND insertAfter, int x, int y, int width, int height, int flags) {
  if (gHostWmHooks.restackFrames) gHostWmHooks.restackFrames(r, insertAfter, x, y, width, height, flags);
}
inline void WmSyncStacking(void* unused) {
  if (gHostWmHooks.syncStacking) gHostWmHooks.syncStacking(unused);
}
inline void WmFrameFocus(HostWindowRecord* r, int gained) {
  if (gHostWmHooks.frameFocus) gHostWmHooks.frameFocus(r, gained);
}
inline void WmCloseFrame(HostWindowRecord* r) {
  if (gHostWmHooks.closeFrame) gHostWmHooks.closeFrame(r);
}
inline void WmSysCommand(HostWindowRecord* r, WPARAM command) {
  if (gHostWmHooks.sysCommand) gHostWmHooks.sysCommand(r, command);
}
inline void WmFrameMetricsChanged(HostWindowRecord* r, int frame, int caption) {
  if (gHostWmHooks.frameMetricsChanged) gHostWmHooks.frameMetricsChanged(r, frame, caption);
}
inline void WmGetMinMaxInfo(HostWindowRecord* r, void* minMaxInfo) {
  if (gHostWmHooks.getMinMaxInfo) gHostWmHooks.getMinMaxInfo(r, minMaxInfo);
}
inline uint32_t WmCompoundTextAtom() { return gHostWmHooks.compoundTextAtom ? gHostWmHooks.compoundTextAtom() : 0; }
inline bool WmActive() { return gHostWmHooks.active && gHostWmHooks.active(); }
inline bool WmManagesClient(uint32_t window) {
  return gHostWmHooks.managesClient && gHostWmHooks.managesClient(window);
}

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

// The root resized in place (host/covered.h).
void ResizeRootWindow(int width, int height);
