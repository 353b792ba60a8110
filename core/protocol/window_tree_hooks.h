// The one-pass window-tree procedures that mapping takes while the screen's
// marking, revalidation and exposure slots hold the machine-independent
// procedures (the ScreenDirectSlot bits of core/protocol/screen.h). The
// machine-independent layer fills the record where the screen is set up
// (miInstallWindowTreeHooks, mi/window_tree_hooks.h); while a field is null
// the callers go through the screen's slots.
#pragma once

#include <cstddef>

struct ScreenRecord;
struct WindowRecord;

struct WindowTreeHooks {
  // Whether nothing else is marked on the screen, so that a map need look
  // only at the siblings from the window down to the lowest one marked.
  bool (*MapMarksAlone)(const ScreenRecord* s);
  // Marks what mapping w uncovers and tells the lowest sibling marked.
  int (*MarkForMap)(WindowRecord* w, WindowRecord** lowest);
  // Marks what mapping w uncovers, given its viewable siblings below it.
  int (*MarkCoveredBySiblings)(WindowRecord* w, WindowRecord* const* viewableBelow, size_t count);
  // Revalidation and exposures of the parent's children child down to last.
  int (*RevalidateWindowsThrough)(WindowRecord* parent, WindowRecord* child, WindowRecord* last, int kind);
  void (*ExposeChildren)(WindowRecord* parent, WindowRecord* first, WindowRecord* last);
};
extern WindowTreeHooks gWindowTreeHooks;
