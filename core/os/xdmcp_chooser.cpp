// The XDMCP host chooser: dialog 4 with its list of managers ("Host",
// "Status"), the F1 hook, and the hand-over of the chosen manager.
#include "core/os/xdmcp_chooser.h"

#include <cstring>

#include "core/os/host_services.h"
#include "core/os/xdmcp.h"
#include "host/deferred.h"
#include "host/hoststate.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"

#ifndef VK_F1
#define VK_F1 0x70
#endif
#ifndef HELP_CONTEXT
#define HELP_CONTEXT 0x0001
#endif
#ifndef HELP_QUIT
#define HELP_QUIT 0x0002
#endif

ChooserDialogOps gChooserDialogOps = HeadlessChooserDialogOps();

namespace {

constexpr DWORD kShowSelectionAlways = 0x0008;  // LVS_SHOWSELALWAYS
constexpr int kColumnMargin = 10;

int gChooserState = 0;  // 0 not opened, 1 open and waiting, 2 a manager was chosen
XdmcpChooserEntry* gChosen = nullptr;
HWND gDialog = nullptr;
void* gHook = nullptr;
int gWidestHost = 0;
int gStatusWidth = 0;

HWND ListOf(HWND dialog) { return dialog ? gChooserDialogOps.dialogItem(dialog, kChooserListId) : nullptr; }

// A peer's bytes as list text: up to the first NUL, control bytes as '?'.
void EntryText(const char* bytes, int length, char* out, size_t size) {
  size_t n = 0;
  for (int i = 0; i < length && bytes && n + 1 < size; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) break;
    out[n++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  out[n] = 0;
}

// The chosen entry is kept for XDMCP after the dialog is gone; it replaces
// an earlier choice.
void Choose(HWND list, int item) {
  XdmcpChooserEntry* e = gChooserDialogOps.itemData(list, item);
  if (!e) return;
  if (gChosen && gChosen != e) FreeChooserEntry(gChosen);
  gChosen = e;
  gChooserState = 2;
  XdmcpChooserTimeout();
}

void RemoveHook() {
  if (gHook) gChooserDialogOps.removeHook(gHook);
  gHook = nullptr;
}

}  // namespace

void OpenChooserDialog() {
  if (gDialog || gHostState.settingsDialogDepth > 0) return;
  // Choosing again: the earlier choice no longer stands.
  if (gChosen) FreeChooserEntry(gChosen);
  gChosen = nullptr;
  if (!gHook) gHook = gChooserDialogOps.installHook(ChooserHelpKeyHook);
  HWND owner = gHostState.multiWindow ? nullptr : HostMainWindow();
  gWidestHost = 0;
  gStatusWidth = 0;
  gDialog = gChooserDialogOps.createDialog(owner, ChooserDlgProc);
  if (gDialog) {
    gChooserState = 1;
  } else {
    RemoveHook();
  }
}

bool ChooserAddHost(XdmcpChooserEntry* entry) {
  if (!entry) return false;
  if (!gDialog) OpenChooserDialog();
  if (!gDialog) return false;
  const ChooserDialogOps& ops = gChooserDialogOps;
  HWND list = ListOf(gDialog);
  const char* hostBytes;
  const char* statusBytes;
  int hostLength, statusLength;
  ChooserEntryText(entry, &hostBytes, &hostLength, &statusBytes, &statusLength);
  char host[256], status[256];
  EntryText(hostBytes, hostLength, host, sizeof host);
  EntryText(statusBytes, statusLength, status, sizeof status);
  if (!host[0]) return false;
  int count = ops.itemCount(list);
  for (int i = 0; i < count; ++i) {
    char text[256];
    if (ops.itemText(list, i, 0, text, sizeof text) >= 0 && std::strcmp(text, host) == 0) return false;
  }
  int item = ops.insertItem(list, host, entry);
  if (item < 0) return false;
  int w = ops.stringWidth(list, host);
  if (w > gWidestHost) gWidestHost = w;
  if (status[0]) ops.setItemText(list, item, 1, status);
  ops.setColumnWidth(list, 0, gWidestHost + kColumnMargin);
  gStatusWidth = ops.clientWidth(list) - gWidestHost - kColumnMargin;
  ops.setColumnWidth(list, 1, gStatusWidth);
  ops.redraw(list);
  ops.selectAndFocus(list, 0);
  return true;
}

XdmcpChooserEntry* ChooserResult() {
  if (gHostState.settingsDialogDepth > 0) return nullptr;
  if (gChooserState == 0) {
    OpenChooserDialog();
    return nullptr;
  }
  return gChooserState == 2 ? gChosen : nullptr;
}

void CloseChooserDialog() {
  HWND dialog = gDialog;
  if (dialog) {
    const ChooserDialogOps& ops = gChooserDialogOps;
    ShowWindow(dialog, SW_HIDE);
    HWND list = ListOf(dialog);
    int count = ops.itemCount(list);
    for (int i = 0; i < count; ++i) {
      XdmcpChooserEntry* e = ops.itemData(list, i);
      if (e != gChosen) FreeChooserEntry(e);
    }
    gDialog = nullptr;
    ops.destroyDialog(dialog);
  }
  RemoveHook();
}

INT_PTR ChooserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  const ChooserDialogOps& ops = gChooserDialogOps;
  switch (message) {
    case WM_INITDIALOG: {
      HWND list = ListOf(dialog);
      ops.addListStyle(list, kShowSelectionAlways);
      char text[64];
      for (int column = 0; column < 2; ++column) {
        if (LoadStringRes(1631 + static_cast<unsigned>(column), text, sizeof text) <= 0)
          std::strcpy(text, column ? "Status" : "Host");
        ops.insertColumn(list, column, text);
      }
      return 1;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const ChooserNotifyHeader*>(lParam);
      if (!n || n->idFrom != static_cast<UINT_PTR>(kChooserListId)) return 0;
      HWND list = ListOf(dialog);
      int selected = ops.selectedItem(list);
      if (n->code == kChooserDoubleClick) {
        if (selected < 0) return 1;
        Choose(list, selected);
        CloseChooserDialog();
        return 1;
      }
      if (n->code == kChooserClick) EnableWindow(ops.dialogItem(dialog, IDOK), selected >= 0);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          HWND list = ListOf(dialog);
          int selected = ops.selectedItem(list);
          if (selected >= 0) {
            Choose(list, selected);
            CloseChooserDialog();
          }
          break;
        }
        case IDCANCEL: CloseChooserDialog(); break;
        case kChooserHelpId: ops.winHelp(dialog, HELP_CONTEXT, kChooserHelpContext); break;
        default: break;
      }
      return 1;
    case WM_SETCURSOR: return 1;
    case WM_DESTROY: ops.winHelp(dialog, HELP_QUIT, 0); return 0;
    default: return 0;
  }
}

LRESULT ChooserHelpKeyHook(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == 0 && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_F1) {
    HWND parent = GetParent(msg->hwnd);
    if (parent) MyPostMessage(parent, WM_COMMAND, kChooserHelpId, 0);
  }
  return gChooserDialogOps.callNextHook(gHook, code, wParam, lParam);
}

int ChooserStateForTest() { return gChooserState; }
HWND ChooserDialogForTest() { return gDialog; }

void ResetChooserForTest() {
  CloseChooserDialog();
  if (gChosen) FreeChooserEntry(gChosen);
  gChosen = nullptr;
  gChooserState = 0;
}
