// SHELL32 subset: the notification-area (tray) icons. The desktop has no
// task bar: icons are recorded, listed by the control channel, and a click
// on one is sent to its window as the icon's callback message.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

#define NIM_ADD 0
#define NIM_MODIFY 1
#define NIM_DELETE 2
#define NIF_MESSAGE 0x1
#define NIF_ICON 0x2
#define NIF_TIP 0x4

struct NOTIFYICONDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[64];
};

BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data);
HICON ExtractIcon(HINSTANCE instance, LPCSTR file, UINT index);

namespace xtplat {
struct TrayIconInfo {
  HWND window;
  UINT id;
  UINT callbackMessage;
  std::string tip;  // UTF-8
};
std::vector<TrayIconInfo> ListTrayIcons();
// Posts the icon's callback message with the mouse message (WM_RBUTTONUP...)
// as a click on it would; false when no such icon.
bool ClickTrayIcon(UINT id, UINT mouseMessage);
}  // namespace xtplat
