// Host-covered windows: the X windows shown by a Windows window that other
// programs' windows may cover keep their contents through backing store;
// the covered state of each X window; and the root resized in place.
#pragma once

#include <cstdint>

#include "core/region/region.h"

struct HostWindowRecord;
struct WindowRecord;

// Both saving switches of the profile are on.
bool CoveredWindowSavingEnabled();
// Marks the X windows of the record covered (saving what they show into
// backing store) or uncovered (putting it back); nothing when the record is
// already so.
void MarkFrameObscured(HostWindowRecord* record, int covered);
struct ObscureWalk {
  Region* work;
  int covered;
  Region* hostVisible;  // null: the clip lists as they are
};
int MarkObscuredCallback(WindowRecord* w, void* walk);
// Deferred calls: the record marked uncovered once the mouse is free (in
// hostwin.cpp), and the covered parts of one window saved.
void DeferredSaveHostObscured(void* window);

uint32_t GetHostObscuredFlags(WindowRecord* w);  // the device's (gdi/windows_device.h)
void SetHostObscuredFlags(WindowRecord* w, uint32_t value);
// region becomes region AND what the window's host window shows; unchanged
// when that cannot be had.
void SubtractHostClip(WindowRecord* w, Region* region);

// The first root and screen take the new size in place: clip regions, the
// connection block's screen entry, the millimetre size, and the windows
// on the root clipped to the new edge.
void ResizeRootWindow(int width, int height);

// Bit 0: some client selected SubstructureRedirect on the root (a window
// manager runs); bits 8 to 11: bits 28 to 31 of the root's own event mask.
int RootRedirectStateNow();
