// Tray icons without a task bar.
#include "platform/win32/shell.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace {

struct Icon {
  HWND window;
  UINT id;
  UINT message;
  HICON icon;
  std::string tip;  // code page 932
};
std::vector<Icon>& Icons() {
  static std::vector<Icon> v;
  return v;
}

}  // namespace

BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data) {
  if (!data) return FALSE;
  auto& v = Icons();
  // Window and id together name an icon, so two windows may each use id 1. NIM_ADD refuses a pair
  // already listed, and NIM_MODIFY and NIM_DELETE fail on one that is not.
  auto it = std::find_if(v.begin(), v.end(), [&](const Icon& i) { return i.window == data->hWnd && i.id == data->uID; });
  auto fill = [&](Icon& i) {
    if (data->uFlags & NIF_MESSAGE) i.message = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) i.icon = data->hIcon;
    // The bounded length lets a tip fill all 64 bytes with no terminator.
    if (data->uFlags & NIF_TIP) i.tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip));
  };
  switch (message) {
    case NIM_ADD: {
      if (it != v.end()) return FALSE;
      // Message stays 0 unless NIF_MESSAGE supplies one, and ClickTrayIcon passes over such an
      // icon.
      Icon i{data->hWnd, data->uID, 0, nullptr, {}};
      fill(i);
      v.push_back(i);
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == v.end()) return FALSE;
      fill(*it);
      return TRUE;
    case NIM_DELETE:
      if (it == v.end()) return FALSE;
      v.erase(it);
      return TRUE;
  }
  return FALSE;
}

HICON ExtractIcon(HINSTANCE instance, LPCSTR file, UINT) {
  // The file need only exist: the icon comes from the instance, not from it.
  if (!file || GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) return nullptr;
  return LoadIcon(instance, IDI_APPLICATION);
}

namespace xtplat {

std::vector<TrayIconInfo> ListTrayIcons() {
  std::vector<TrayIconInfo> out;
  for (const Icon& i : Icons()) {
    // A one-byte half-width katakana takes three bytes in UTF-8, hence the factor: 10 bytes get
    // room for 31. The resize then cuts to the length returned.
    std::string tip(i.tip.size() * 3 + 1, '\0');
    tip.resize(SjisToUtf8(i.tip.data(), i.tip.size(), tip.data(), tip.size()));
    out.push_back(TrayIconInfo{i.window, i.id, i.message, tip});
  }
  return out;
}

bool ClickTrayIcon(UINT id, UINT mouseMessage) {
  // Matches on id alone, so the earliest added icon that has a message wins.
  for (const Icon& i : Icons())
    if (i.id == id && i.message) return PostMessage(i.window, i.message, i.id, static_cast<LPARAM>(mouseMessage)) != 0;
  return false;
}

}  // namespace xtplat
