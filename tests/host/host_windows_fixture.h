// A host window world for the host's unit tests: the window classes, a root
// host window of the main class, and sinks that record the X key and
// pointer events the host would hand to the devices.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/hostwin.h"
#include "platform/win32/user.h"

namespace host_test {

struct DeviceEvent {
  uint8_t type;    // 2 KeyPress, 3 KeyRelease, 4 ButtonPress, 5 ButtonRelease, 6 MotionNotify
  uint8_t detail;  // keycode or button
  int x, y;
  bool operator==(const DeviceEvent& o) const { return type == o.type && detail == o.detail && x == o.x && y == o.y; }
};
extern std::vector<DeviceEvent> gEvents;

class HostWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The main window's procedure with a message; DispatchOneMessage until none.
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam);
  void Pump();
  // Loads the shipped keymap.
  void LoadShippedKeymap();
  HWND main = nullptr;
  HostWindowRecord* root = nullptr;
};

// Key lParam of a press (repeat, scan, extended) or release.
LPARAM KeyLParam(UINT scan, bool extended, bool repeat, bool release = false);

}  // namespace host_test
