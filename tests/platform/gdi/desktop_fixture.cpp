// Every GDI test runs on a 32-bit desktop unless it switches depth itself.
#include <gtest/gtest.h>

#include "platform/win32/gdi.h"

namespace {
struct Desktop32 : testing::Environment {
  void SetUp() override { xtplat::ConfigureDesktop(320, 240, 32); }
};
const auto* kEnv = testing::AddGlobalTestEnvironment(new Desktop32);
}  // namespace
