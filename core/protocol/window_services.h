// What the window code needs of the parts around it that are built apart:
// the pointer sprite, cursors, selections, properties and the integrated
// window manager.
//
// The window manager for geometry and events is reached through
// gWmHooks, which it fills at start-up; a null field is a server without
// it, and the caller skips the call.
#pragma once

#include <cstdint>

#include "core/base/modes.h"

struct WindowRecord;
struct CursorRecord;
struct ClientRecord;

void RecheckPointerWindow();
void RecheckPointerConfinement(WindowRecord* w);
void SpriteCursorChanged(WindowRecord* w);
void ReferenceCursor(CursorRecord* cursor);
int ReleaseCursor(void* cursor, uint32_t id);
CursorRecord* RootCursor();
void MakeRootBackgroundTile(WindowRecord* root);

struct WmHooks {
  // The request loop's start and end of a generation.
  void (*start)();
  void (*shutdown)();
  // A client reads a root property that is not there: the manager may
  // publish it first (_MOTIF_WM_INFO).
  void (*publishMotifWmInfo)(uint32_t property);
  // Events sent to the server's own client (queue: 1 to queue them for the
  // host's window procedure).
  void (*events)(int count, const void* events, int queue);
  // A top-level window asks to be mapped: the manager frames it.
  void (*mapRequest)(uint32_t wid);
  // The keyboard focus moved: the host window of focus comes to the front
  // (hasWindow: focus is a real window).
  void (*focusToHost)(WindowRecord* focus, bool hasWindow);
  // The window's WM_STATE, or -1 when it is not managed.
  int (*windowState)(uint32_t wid);
  // Configures a window through the manager, which keeps its frame and
  // host window with it: an override-redirect top-level's ConfigureWindow
  // in multi-window mode (sendEvent: the request came from its client).
  int (*configureWindow)(uint32_t wid, uint32_t mask, const uint32_t* values, int sendEvent);
  // A top-level window moved in the stacking order: the host windows follow.
  void (*syncZOrder)(WindowRecord* w);
  // A window was reparented (multi-window mode): its subtree takes the host
  // window of its new place.
  void (*setSubtreeHostWindow)(WindowRecord* w, WindowRecord* newParent);
};
extern WmHooks gWmHooks;

inline int WmWindowState(uint32_t wid) { return gWmHooks.windowState ? gWmHooks.windowState(wid) : -1; }

// Raised by the window manager while a client window follows its moved
// frame.
extern int FrameFollowDepth;

inline bool InMultiWindowMode() { return MultiWindowMode(); }
