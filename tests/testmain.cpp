// Shared test entry: the log of a test binary goes to a file of its own in
// the temporary directory, never into the working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/os/log.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string log = "/tmp/xt-test-" + std::to_string(getpid()) + ".log";
  SetLogFileName(log.c_str());
  int rc = RUN_ALL_TESTS();
  unlink(log.c_str());
  return rc;
}
