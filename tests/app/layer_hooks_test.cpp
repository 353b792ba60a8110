// After the program's start-up wiring every field of every hook record is
// set: a field added to a record but left out of the wiring would quietly
// switch its part of the server off.
#include "app/layer_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "core/base/log.h"
#include "core/font/fontpath.h"
#include "core/os/host_hooks.h"
#include "core/os/lbx_services.h"
#include "core/os/protocol_hooks.h"
#include "core/os/security_hooks.h"
#include "core/os/wait.h"
#include "core/protocol/clipboard_link.h"
#include "core/protocol/colormap_device_hooks.h"
#include "core/protocol/draw_device.h"
#include "core/protocol/input_method_hooks.h"
#include "core/protocol/screen.h"
#include "core/protocol/window_services.h"
#include "gdi/device_host.h"
#include "host/host_links.h"
#include "mi/backing_store_host.h"

namespace {

// The records hold function pointers only.
template <class Record>
void ExpectEveryFieldSet(const Record& record, const char* name) {
  static_assert(sizeof(Record) % sizeof(void (*)()) == 0);
  void (*fields[sizeof(Record) / sizeof(void (*)())])();
  std::memcpy(fields, &record, sizeof(Record));
  for (size_t i = 0; i < std::size(fields); ++i) EXPECT_NE(fields[i], nullptr) << name << ", field " << i;
}

TEST(LayerHooks, EveryRecordIsFilledAtStartUp) {
  InstallLayerHooks();
  ExpectEveryFieldSet(gProtocolHooks, "gProtocolHooks");
  ExpectEveryFieldSet(gSecurityHooks, "gSecurityHooks");
  ExpectEveryFieldSet(gScreenSetup, "gScreenSetup");
  ExpectEveryFieldSet(gLbxHooks, "gLbxHooks");
  ExpectEveryFieldSet(gXTestHooks, "gXTestHooks");
  ExpectEveryFieldSet(gWmHooks, "gWmHooks");
  ExpectEveryFieldSet(gHostWmHooks, "gHostWmHooks");
  ExpectEveryFieldSet(gInputMethodHooks, "gInputMethodHooks");
  ExpectEveryFieldSet(gFontLibraryHooks, "gFontLibraryHooks");
  ExpectEveryFieldSet(gDeviceHost, "gDeviceHost");
  ExpectEveryFieldSet(gDeviceWm, "gDeviceWm");
  ExpectEveryFieldSet(gBackingStoreHost, "gBackingStoreHost");
  ExpectEveryFieldSet(gHostApplication, "gHostApplication");
  ExpectEveryFieldSet(gClipboardLink, "gClipboardLink");
  ExpectEveryFieldSet(gColormapDevice, "gColormapDevice");
  EXPECT_NE(gArmCacheTrimHook, nullptr);
  ExpectEveryFieldSet(gDrawDevice, "gDrawDevice");
}

}  // namespace
