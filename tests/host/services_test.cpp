// The host fills every slot of the lower layers' hook records: a slot left
// empty would quietly turn its service off (no message box, no wait, no
// host input), so each record is read slot by slot after start-up has
// filled it (the test entry installs the host's services as the server's
// own entry does).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/host_services.h"
#include "core/os/host_hooks.h"
#include "core/protocol/input_services.h"
#include "gdi/device_host.h"
#include "mi/backing_store_host.h"

namespace {

// The indexes of the slots that hold null. Every member of these records
// is a function pointer.
template <typename Record>
std::vector<size_t> EmptySlots(const Record& record) {
  static_assert(sizeof(Record) % sizeof(void (*)()) == 0);
  std::vector<size_t> empty;
  for (size_t i = 0; i < sizeof(Record) / sizeof(void (*)()); ++i) {
    void (*slot)();
    std::memcpy(&slot, reinterpret_cast<const char*>(&record) + i * sizeof slot, sizeof slot);
    if (!slot) empty.push_back(i);
  }
  return empty;
}

TEST(HostServices, EveryHookRecordIsFilledWhole) {
  struct Case {
    std::string name;
    std::vector<size_t> empty;
  };
  const Case cases[] = {
      {"gHostServices", EmptySlots(gHostServices)},       {"gHostPump", EmptySlots(gHostPump)},
      {"gHostApplication", EmptySlots(gHostApplication)}, {"gHostInput", EmptySlots(gHostInput)},
      {"gDeviceHost", EmptySlots(gDeviceHost)},           {"gBackingStoreHost", EmptySlots(gBackingStoreHost)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(c.empty.empty()) << c.name << ": slot " << (c.empty.empty() ? 0 : c.empty[0]) << " is empty";
}

}  // namespace
