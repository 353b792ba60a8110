// The window manager's event intake: batches wait in the queue behind one
// drain message to the main window, while withdrawals, destructions and
// events made by the window manager's own work are handled at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/os/client.h"
#include "core/os/deferred.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/resource.h"
#include "host/hostapp.h"
#include "host/settings.h"
#include "platform/win32/user.h"
#include "wm/wm.h"

namespace {

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

class WmEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetUserForTest();
    ClearDeferredCallsForTest();
    ResetWindowManagerForTest();
    // The window manager looks windows up as the server's own client.
    if (!ServerClient) {
      ownClient_ = ServerClient = static_cast<ClientRecord*>(XallocZeroed(1, sizeof(ClientRecord)));
      SetUpClientRecord(ServerClient, 0, nullptr);
      ClientTable[0] = ServerClient;
      if (ClientTableCount < 1) ClientTableCount = 1;
      if (!clientTable[0].buckets) CreateClientResourceTable(ServerClient);
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "WmEventsMain";
    ASSERT_NE(RegisterClass(&wc), 0);
    savedMain_ = gHostApp.mainWindow;
    savedOptions_ = gHostSettings.ywmOptions;
    gHostSettings.ywmOptions = 0;
    gHostApp.mainWindow = CreateWindow("WmEventsMain", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(gHostApp.mainWindow, nullptr);
  }
  void TearDown() override {
    ResetWindowManagerForTest();
    DestroyWindow(gHostApp.mainWindow);
    gHostApp.mainWindow = savedMain_;
    gHostSettings.ywmOptions = savedOptions_;
    ClearDeferredCallsForTest();
    if (ownClient_) {
      FreeAllClientResources(ServerClient);
      ClientTable[0] = nullptr;
      XallocFree(ServerClient);
      ServerClient = ownClient_ = nullptr;
    }
    xtplat::ResetUserForTest();
  }
  // Drain messages posted to the main window since the last call.
  int DrainPosts() {
    for (int i = 0; i < 16; ++i) RunFirstDeferredCall();  // posts go out through the deferred list
    int n = 0;
    MSG m;
    while (PeekMessage(&m, gHostApp.mainWindow, 0, 0, PM_REMOVE))
      if (m.message == WM_USER && m.wParam == 3 && m.lParam == 0) ++n;
    return n;
  }
  // Events for windows that do not exist: handling them changes nothing.
  static std::vector<uint8_t> Batch(std::initializer_list<int> types) {
    std::vector<uint8_t> b(32 * types.size(), 0);
    size_t i = 0;
    for (int t : types) {
      b[32 * i] = static_cast<uint8_t>(t);
      const uint32_t window = 0x7FFF0000u + static_cast<uint32_t>(i);
      std::memcpy(&b[32 * i + 4], &window, 4);
      ++i;
    }
    return b;
  }
  ClientRecord* ownClient_ = nullptr;
  HWND savedMain_ = nullptr;
  uint32_t savedOptions_ = 0;
};

TEST_F(WmEvents, BatchesWaitBehindOneDrainMessage) {
  auto two = Batch({PropertyNotify, MapRequest | 0x80});
  ywmEvents(2, two.data(), 1);
  EXPECT_EQ(gWm.queueCount, 2u);
  auto one = Batch({ConfigureRequest});
  ywmEvents(1, one.data(), 1);
  EXPECT_EQ(gWm.queueCount, 3u);
  EXPECT_EQ(DrainPosts(), 1);  // only the first batch into an empty queue posts
  ywmEvents(0, nullptr, 0);
  EXPECT_EQ(gWm.queueCount, 0u);
  EXPECT_EQ(gWm.queue, nullptr);
  // The queue is empty again: the next batch posts again.
  ywmEvents(1, one.data(), 1);
  EXPECT_EQ(DrainPosts(), 1);
  ywmEvents(0, nullptr, 0);
}

TEST_F(WmEvents, SomeBatchesAreHandledAtOnce) {
  struct Case {
    const char* name;
    std::vector<uint8_t> batch;
    uint32_t options;
    int dispatchDepth;
  };
  const Case cases[] = {
      {"an UnmapNotify in the batch", Batch({PropertyNotify, UnmapNotify}), 0, 0},
      {"a sent DestroyNotify", Batch({DestroyNotify | 0x80}), 0, 0},
      {"YWMOptions bit 0x1", Batch({PropertyNotify}), 0x1, 0},
      {"made while the window manager works", Batch({PropertyNotify}), 0, 1},
  };
  for (const Case& c : cases) {
    gHostSettings.ywmOptions = c.options;
    gWm.depth.dispatch = c.dispatchDepth;
    ywmEvents(static_cast<int>(c.batch.size() / 32), c.batch.data(), 1);
    EXPECT_EQ(gWm.queueCount, 0u) << c.name;
    EXPECT_EQ(DrainPosts(), 0) << c.name;
    EXPECT_EQ(gWm.depth.dispatch, c.dispatchDepth) << c.name;
  }
  gWm.depth.dispatch = 0;
}

}  // namespace
