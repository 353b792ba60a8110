// What the window code needs of the parts around it that are built apart:
// the pointer sprite, cursors, selections, properties and the integrated
// window manager. Weak: a missing one is skipped.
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
// The integrated window manager.
__attribute__((weak)) int ywmConfigureWindow(uint32_t wid, uint32_t mask, const uint32_t* values, int sendEvent);
__attribute__((weak)) void ywmMapRequest(uint32_t wid);
__attribute__((weak)) void ywmSyncZOrder(WindowRecord* w);
__attribute__((weak)) void ywmSetSubtreeHostWindow(WindowRecord* w, WindowRecord* newParent);

inline bool InMultiWindowMode() { return MultiWindowMode(); }
