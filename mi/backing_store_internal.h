// What the backing-store files share among themselves, and the services of
// the device layer, the host and the window manager they call.
#pragma once

#include <cstdint>

#include "mi/backing_store.h"

struct DCState;

// The window's inside box in screen coordinates.
void miBSInsideBox(const WindowRecord* w, Box* box);
// Cuts a window-relative region to the window's bounding and clip shapes.
void miBSCutToShapes(const WindowRecord* w, Region* windowRelative);
// The obscured part of the window's inside (box minus clip list), and the
// whole inside, window-relative and cut to the shapes.
void miBSObscuredRegion(const WindowRecord* w, Region* out);
void miBSWholeRegion(const WindowRecord* w, Region* out);
// miBSClearArea; keepPixmap: a pixmap being filled at its creation is never
// dropped, even when it spans the whole root.
Region* miBSClearAreaInternal(WindowRecord* w, int x, int y, int width, int height, bool exposures, bool keepPixmap);
// The host window's visible part, screen coordinates (a new region), or null.
Region* miBSHostVisible(WindowRecord* w);
// Bit value 1 of the window's host flags: Windows windows cover it.
bool miBSHostCovered(WindowRecord* w);
// A new backing pixmap of exactly this size and depth from the device, or null.
PixmapRecord* miBSNewPixmap(ScreenRecord* s, int width, int height, int depth);
