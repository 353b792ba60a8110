// The record of a host window as the device layer draws through it: the
// Windows window, its DC state, the X window it shows and its geometry.
// The host makes and keeps these records (host/hostwin.h).
#pragma once

#include <cstdint>

#include "core/region/region.h"
#include "platform/win32/user.h"

struct DCState;
struct WindowRecord;

// flags
constexpr uint32_t HWR_SCROLLBARS = 0x4;
constexpr uint32_t HWR_MINIMIZED = 0x20;
constexpr uint32_t HWR_POPUP_SUBCLASSED = 0x80;
constexpr uint32_t HWR_RESTORING = 0x100;
constexpr uint32_t HWR_LIVE = 0x200;
// extra flags
constexpr uint32_t HWR_X_FULLY_VISIBLE = 0x1;
constexpr uint32_t HWR_X_REPAINT_ON_PALETTE = 0x2;

struct HostWindowRecord {
  uint32_t flags;
  int32_t lineStepX;
  int32_t lineStepY;
  int32_t contentHeight;
  int32_t contentWidth;
  int32_t scrollX;
  int32_t scrollY;
  int32_t clientHeight;
  int32_t clientWidth;
  HWND window;
  HICON icon;
  DCState* dcState;
  WindowRecord* xWindow;
  int32_t originX;
  int32_t originY;
  Box pendingDamage;
  Box visibleBox;
  uint32_t visibleBoxSerial;
  uint32_t extraFlags;
};
