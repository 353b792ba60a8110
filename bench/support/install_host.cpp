// Every benchmark program runs with the layers' hook records filled, as the
// server's own entry fills them before anything else runs.
#include "app/layer_hooks.h"

namespace {

[[maybe_unused]] const bool gInstalled = [] {
  InstallLayerHooks();
  return true;
}();

}  // namespace
