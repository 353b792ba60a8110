/*
 * Stores pointers to mi functions in the global gWindowTreeHooks, so that callers can reach them
 * through the record.
 */
#include "mi/window_tree_hooks.h"

#include "core/protocol/window_tree_hooks.h"
#include "mi/valtree.h"

// A repeat call stores the same pointers again, undoing a replacement made to one of these hooks
// in between.
void miInstallWindowTreeHooks() {
  gWindowTreeHooks.MapMarksAlone = miMapMarksAlone;
  gWindowTreeHooks.MarkForMap = miMarkForMap;
  gWindowTreeHooks.MarkCoveredBySiblings = miMarkCoveredBySiblings;
  gWindowTreeHooks.RevalidateWindowsThrough = miRevalidateWindowsThrough;
  gWindowTreeHooks.ExposeChildren = miExposeChildren;
  gWindowTreeHooks.MarkCoveredFrom = miMarkCoveredFrom;
  gWindowTreeHooks.RevalidateMarkedChildren = miRevalidateMarkedChildren;
  gWindowTreeHooks.ExposeMarkedChildren = miExposeMarkedChildren;
}
