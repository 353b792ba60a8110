// The real server of a benchmark program that talks to one: started on
// first use from the build's installation, with the options of the first
// call, and kept for the whole program.
#pragma once

#include <stdlib.h>

#include <memory>

#include "harness.h"

inline xt_harness::Server* TheServer(const xt_harness::ServerOptions& options = {}) {
  static std::unique_ptr<xt_harness::Server> srv = [&] {
    setenv("XT_INSTALL_DIR", XT_BENCH_INSTALL_DIR, 0);
    return std::make_unique<xt_harness::Server>(options);
  }();
  return srv.get();
}
