// The window manager's side of the hook records the layers below it call it
// through.
#include "core/protocol/window_services.h"
#include "gdi/device_host.h"
#include "host/host_links.h"
#include "wm/wm.h"

namespace {

// Hands the atom on as a plain uint32_t, the return type this hook is given here instead of Atom.
uint32_t CompoundTextAtom() { return ywmCompoundTextAtom(); }
// Reads the flag on every call, so the answer follows the manager as it gains or gives up the
// root; a value copied at install time would go stale.
bool Active() { return gWm.active; }
// Reduces the lookup to a yes or no, so the caller never holds a ManagedWindow pointer.
bool ManagesClient(uint32_t window) { return ywmFindClient(window) != nullptr; }

}  // namespace

// Stores function pointers only and leaves gWm alone, so a repeated call is harmless. Since start
// is itself one of the hooks, this must run before anything starts the manager through gWmHooks.
void InstallWmHooks() {
  // The assignment replaces the whole record: a hook left out of the list falls back to its
  // default. Designators must keep the order of the struct's declaration.
  gWmHooks = {
      .start = ywmStart,
      .shutdown = ywmShutdown,
      .publishMotifWmInfo = ywmPublishMotifWmInfo,
      .events = ywmEvents,
      .mapRequest = ywmMapRequest,
      .focusToHost = ywmFocusToHost,
      .windowState = ywmWindowState,
      .configureWindow = ywmConfigureWindow,
      .syncZOrder = ywmSyncZOrder,
      .setSubtreeHostWindow = ywmSetSubtreeHostWindow,
  };
  gHostWmHooks = {
      .isWithdrawn = ywmIsWithdrawn,
      .syncIconicState = ywmSyncIconicState,
      .hostRestoreFromIcon = ywmHostRestoreFromIcon,
      .configureFromFrame = ywmConfigureFromFrame,
      .moveClientToFrame = ywmMoveClientToFrame,
      .iconWindowOf = ywmIconWindowOf,
      .installFrameColormap = ywmInstallFrameColormap,
      .restackFrames = ywmRestackFrames,
      .syncStacking = ywmSyncStacking,
      .frameFocus = ywmFrameFocus,
      .closeFrame = ywmCloseFrame,
      .sysCommand = ywmSysCommand,
      .frameMetricsChanged = ywmFrameMetricsChanged,
      .getMinMaxInfo = ywmGetMinMaxInfo,
      .compoundTextAtom = CompoundTextAtom,
      .active = Active,
      .managesClient = ManagesClient,
  };
  gDeviceWm = {.syncFrameGeometry = ywmSyncFrameGeometry};
}
