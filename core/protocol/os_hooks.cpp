/*
 * Fills the transport's hook record, so that the OS layer can reach the protocol core through
 * function pointers. InstallProtocolHooks must run before the transport uses that record. The
 * local functions adapt core state to the hooks: the last input time, the root visual's class, and
 * the calls to each screen around the wait for input.
 */
#include "core/protocol/os_hooks.h"

#include "core/os/protocol_hooks.h"
#include "core/protocol/input_device.h"
#include "core/protocol/resource.h"
#include "core/protocol/screen.h"
#include "core/protocol/visual.h"

namespace {

uint32_t LastInputMillis() { return LastDeviceEventTime().milliseconds; }

// The class of the first screen's root visual, or -1.
int RootVisualClass() {
  int cls = -1;
  if (ScreenCount > 0 && ScreenTable[0]) {
    const ScreenRecord* s = ScreenTable[0];
    for (int i = 0; i < s->numVisuals; ++i)
      if (s->visuals[i].vid == s->rootVisual) cls = s->visuals[i].cls;
  }
  return cls;
}

void ScreensBeforeWait(WaitTimeout** timeout, SocketMask* readSet) {
  // Screens are called in table order with their own index and data; an empty slot or an unset
  // hook is skipped.
  for (int i = 0; i < ScreenCount; ++i)
    if (ScreenTable[i] && ScreenTable[i]->BeforeWait)
      ScreenTable[i]->BeforeWait(i, ScreenTable[i]->BeforeWaitData, timeout, readSet);
}

void ScreensAfterWait(int result, SocketMask* readSet) {
  for (int i = 0; i < ScreenCount; ++i)
    if (ScreenTable[i] && ScreenTable[i]->AfterWait)
      ScreenTable[i]->AfterWait(i, ScreenTable[i]->AfterWaitData, result, readSet);
}

}  // namespace

void InstallProtocolHooks() {
  gProtocolHooks = {
      .allocateClient = AllocateClientSlot,
      .shutdownClient = TearDownClient,
      .fakeClientId = FakeClientID,
      .lastInputMillis = LastInputMillis,
      .rootVisualClass = RootVisualClass,
      .screensBeforeWait = ScreensBeforeWait,
      .screensAfterWait = ScreensAfterWait,
  };
}
