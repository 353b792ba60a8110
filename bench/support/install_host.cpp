// Every benchmark program runs with the host's services installed, as the
// server's own entry installs them before anything else runs.
#include "host/services.h"

namespace {

[[maybe_unused]] const bool gInstalled = [] {
  InstallHostServices();
  return true;
}();

}  // namespace
