// The one-pass window-tree procedures that mapping and restacking take while the screen's
// marking, revalidation and exposure slots hold the machine-independent
// procedures (the ScreenDirectSlot bits of core/protocol/screen.h). The
// machine-independent layer fills the record where the screen is set up
// (miInstallWindowTreeHooks, mi/window_tree_hooks.h); while a field is null
// the callers go through the screen's slots.
#pragma once

#include <cstddef>

#include "core/protocol/window.h"

struct ScreenRecord;

// Tests: false makes marking walk the siblings even where the parent's clip
// list shows that no viewable child is there, and revalidation sum the
// marked siblings' border clips in one sort and take every marked border
// out of the sum.
extern bool gMarkShortcuts;
// Validation records and unmap markers held now (every change of a window's
// valdata between null and not null goes through SetValidationMark).
extern size_t gValidationMarks;
inline void SetValidationMark(WindowRecord* w, WindowValidationData* v) {
  if (!w->valdata && v) ++gValidationMarks;
  if (w->valdata && !v) --gValidationMarks;
  w->valdata = v;
}

// The parent's children that one marking marked, in stacking order, kept
// while there are few (overflow tells when not all could be): with nothing
// else marked they are the only children revalidation and exposures visit.
struct MarkedSiblings {
  static constexpr size_t kMax = 64;
  WindowRecord* items[kMax];
  size_t count = 0;
  bool overflow = false;
  void Add(WindowRecord* w) {
    if (count < kMax)
      items[count++] = w;
    else
      overflow = true;
  }
};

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
  // Marks what restacking w uncovers from first down, telling the lowest
  // sibling marked (w when first is w and none below was, null when
  // nothing was) and listing the children marked.
  int (*MarkCoveredFrom)(WindowRecord* w, WindowRecord* first, WindowRecord** lowest, MarkedSiblings* listed);
  // Revalidation and exposures of the children listed (at least one, no
  // overflow), with nothing else marked.
  int (*RevalidateMarkedChildren)(WindowRecord* parent, const MarkedSiblings& marked, int kind);
  void (*ExposeMarkedChildren)(WindowRecord* parent, WindowRecord* const* children, size_t count);
};
extern WindowTreeHooks gWindowTreeHooks;
