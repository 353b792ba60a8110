// Shared test entry: each test binary runs in a temporary directory of its
// own, so that files the server writes by relative name (the profile's
// "XLOG.TXT") never meet another test binary's, and its log starts there.
// Its profiles and registry live there too: test binaries run side by side
// would otherwise share the user's, and the one whose host start finds the
// default profile held by another binary loses its main window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/os/log.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Run by hand, a binary finds the installation (the template for
  // temporary FON files, the string table) where the build put it.
  setenv("XT_INSTALL_DIR", XT_TEST_INSTALL_DIR, 0);
  char tmpl[] = "/tmp/xt-test-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir || chdir(dir) != 0) return 2;
  setenv("XT_PROFILE_DIR", (std::string(dir) + "/profiles").c_str(), 1);
  setenv("XT_REGISTRY_DIR", (std::string(dir) + "/registry").c_str(), 1);
  std::string log = std::string(dir) + "/test.log";
  SetLogFileName(log.c_str());
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
