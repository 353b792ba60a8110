// Shared test entry: each test binary runs in a temporary directory of its
// own, so that files the server writes by relative name (the profile's
// "XLOG.TXT") never meet another test binary's, and its log, profiles and
// registry start there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/layer_hooks.h"
#include "core/os/log.h"
#include "platform/config/config.h"
#include "tests/harness/harness.h"

namespace {
std::string gTestDir;
}

void xt_harness::UseTestProfiles() {
  std::string profiles = gTestDir + "/profiles", shipped = gTestDir + "/shipped-profile.ini";
  mkdir(profiles.c_str(), 0700);
  std::ofstream(shipped) << "[Settings]\nDisplayMode=0\nFontPath=%XT_INSTALL_DIR%/fonts/misc\nAccessControl=1\n"
                            "Protocols=17\n";
  setenv("XT_PROFILE_DIR", profiles.c_str(), 1);
  xtplat::SetShippedProfilePath(shipped.c_str());
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The layers' hook records, as the server's own entry installs them.
  InstallLayerHooks();
  // Run by hand, a binary finds the installation (the template for
  // temporary FON files, the string table) where the build put it.
  setenv("XT_INSTALL_DIR", XT_TEST_INSTALL_DIR, 0);
  char tmpl[] = "/tmp/xt-test-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir || chdir(dir) != 0) return 2;
  gTestDir = dir;
  xt_harness::UseTestProfiles();
  // The registry of the process's own too: the in-use mark of the unnamed
  // profile is not shared with tests running beside it (or with the user's
  // own server).
  setenv("XT_REGISTRY_DIR", (std::string(dir) + "/registry").c_str(), 0);
  std::string log = std::string(dir) + "/test.log";
  SetLogFileName(log.c_str());
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
