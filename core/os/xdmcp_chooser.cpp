// The XDMCP host chooser: dialog 4 with its list view of managers ("Host",
// "Status"), the F1 message hook, and the hand-over of the chosen manager.
#include "core/os/xdmcp_chooser.h"

#include <cstdio>
#include <cstring>

#include "core/base/host_services.h"
#include "core/base/host_state.h"
#include "core/base/settings.h"
#include "core/base/strings.h"
#include "core/os/deferred.h"
#include "core/os/log.h"
#include "core/os/xdmcp.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"

namespace {

// Pixels added to the widest host name when the first column is sized, so that the text does not
// touch the next column.
constexpr int kColumnMargin = 10;

// CloseChooserDialog leaves this value alone: after a cancel it stays 1, so ChooserResult does not
// reopen the dialog by itself, though a new host passed to ChooserAddHost does.
int gChooserState = 0;  // 0 not opened, 1 open and waiting, 2 a manager was chosen
// Owned here and valid after the dialog is gone; a new choice, the next opening of the dialog or
// the test reset frees it, so a pointer from ChooserResult must not be kept past those.
XdmcpChooserEntry* gChosen = nullptr;
HWND gDialog = nullptr;
HHOOK gHook = nullptr;
// Widest host text in pixels since the dialog was opened; it only grows, and OpenChooserDialog
// sets it back to 0.
int gWidestHost = 0;
int gWidestStatus = 0;

HWND ListOf(HWND dialog) { return dialog ? GetDlgItem(dialog, kChooserListId) : nullptr; }

// Searching from -1 includes the first row; the result is -1 when nothing is selected.
int SelectedItem(HWND list) {
  return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// Each row carries its entry pointer in lParam, put there by ChooserAddHost. The result is null
// when the row cannot be read, for example for an index out of range.
XdmcpChooserEntry* ItemEntry(HWND list, int item) {
  LVITEM it{};
  it.mask = LVIF_PARAM;
  it.iItem = item;
  if (!SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it))) return nullptr;
  return reinterpret_cast<XdmcpChooserEntry*>(it.lParam);
}

// A peer's bytes as list text: up to the first NUL, control bytes as '?'.
void EntryText(const char* bytes, int length, char* out, size_t size) {
  size_t n = 0;
  // The test n + 1 < size keeps one byte for the final NUL: with size 4, "abcdef" becomes "abc".
  for (int i = 0; i < length && bytes && n + 1 < size; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative, compare below 0x20 and turn
    // into '?'.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0) break;
    out[n++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  out[n] = 0;
}

// The chosen entry is kept for XDMCP after the dialog is gone; it replaces
// an earlier choice. XDMCP sends its Request at once.
void Choose(HWND list, int item) {
  XdmcpChooserEntry* e = ItemEntry(list, item);
  if (!e) return;
  if (gChosen && gChosen != e) FreeChooserEntry(gChosen);
  gChosen = e;
  // The entry and the state are set before XDMCP is called, so a ChooserResult call made from
  // there already finds the choice.
  gChooserState = 2;
  XdmcpChooserTimeout();
}

void RemoveHook() {
  if (gHook) UnhookWindowsHookEx(gHook);
  gHook = nullptr;
}

void AddColumn(HWND list, int column, unsigned stringId, const char* fallback) {
  char text[64];
  if (LoadStringRes(stringId, text, sizeof text) <= 0) std::snprintf(text, sizeof text, "%s", fallback);
  LVCOLUMN c{};
  c.mask = LVCF_FMT | LVCF_TEXT | LVCF_SUBITEM;
  c.fmt = LVCFMT_LEFT;
  c.pszText = text;
  c.iSubItem = column;
  SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
}

}  // namespace

void OpenChooserDialog() {
  if (gDialog || gHostState.settingsDialogDepth > 0) return;
  // Choosing again: the earlier choice no longer stands.
  if (gChosen) FreeChooserEntry(gChosen);
  gChosen = nullptr;
  // The hook goes in before the dialog exists, so the failure path below has to take it out again.
  if (!gHook) gHook = SetWindowsHook(WH_MSGFILTER, ChooserHelpKeyHook);
  HWND owner = gHostState.multiWindow ? nullptr : HostMainWindow();
  gWidestHost = 0;
  gWidestStatus = 0;
  HWND dialog = CreateDialogParam(nullptr, MAKEINTRESOURCE(kChooserDialogId), owner, ChooserDlgProc, 0);
  if (!dialog) {
    LogPrintf("XDMCP: the host chooser cannot be shown\n");
    RemoveHook();
    return;
  }
  // Set only once creation has returned, so ChooserDlgProc works from its own dialog argument
  // during WM_INITDIALOG.
  gDialog = dialog;
  // The message loop offers the dialog its keys (Tab, Enter, Escape and,
  // through the hook, F1).
  if (RegisterModelessDialog(dialog, nullptr) != 0) LogPrintf("XDMCP: the modeless dialog table is full\n");
  gChooserState = 1;
}

// On true the list holds the entry, and CloseChooserDialog frees it unless it was chosen. On false
// the list has no reference to it, so closing the dialog does not free it.
bool ChooserAddHost(XdmcpChooserEntry* entry) {
  if (!entry) return false;
  if (!gDialog) OpenChooserDialog();
  if (!gDialog) return false;
  HWND list = ListOf(gDialog);
  const char* hostBytes;
  const char* statusBytes;
  int hostLength, statusLength;
  ChooserEntryText(entry, &hostBytes, &hostLength, &statusBytes, &statusLength);
  char host[256], status[256];
  EntryText(hostBytes, hostLength, host, sizeof host);
  EntryText(statusBytes, statusLength, status, sizeof status);
  if (!host[0]) return false;
  int count = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
  // Duplicates are found by the displayed host text, after cleaning and cutting to 255 bytes, not
  // by address. The comparison is case-sensitive, so "Alpha" and "alpha" get two rows.
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    LVITEM it{};
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessage(list, LVM_GETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    if (std::strcmp(text, host) == 0) return false;
  }
  LVITEM it{};
  it.mask = LVIF_TEXT | LVIF_PARAM;
  it.iItem = count;
  it.pszText = host;
  // The list view copies the host text, so a stack buffer will do, but lParam is the entry pointer
  // itself: the entry must live as long as its row.
  it.lParam = reinterpret_cast<LPARAM>(entry);
  int item = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)));
  if (item < 0) return false;
  int w = static_cast<int>(SendMessage(list, LVM_GETSTRINGWIDTH, 0, reinterpret_cast<LPARAM>(host)));
  if (w > gWidestHost) gWidestHost = w;
  // LVM_INSERTITEM cannot fill a subitem, so the status text needs a message of its own, using the
  // index the insertion returned.
  if (status[0]) {
    LVITEM sub{};
    sub.iSubItem = 1;
    sub.pszText = status;
    SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&sub));
    int sw = static_cast<int>(SendMessage(list, LVM_GETSTRINGWIDTH, 0, reinterpret_cast<LPARAM>(status)));
    if (sw > gWidestStatus) gWidestStatus = sw;
  }
  RECT client{};
  GetClientRect(list, &client);
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(static_cast<WORD>(gWidestHost + kColumnMargin), 0));
  // The status column takes what the host column leaves. With a client width of 300 and a widest
  // host of 120, the columns get 130 and 170; with a widest host of 320 the rest is -30 and the
  // status column gets 0.
  int statusWidth = client.right - gWidestHost - kColumnMargin;
  SendMessage(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(static_cast<WORD>(statusWidth > 0 ? statusWidth : 0), 0));
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(list);
  LVITEM first{};
  first.state = first.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // The row is named by the WPARAM, here 0 for the first, and the message reads only state and
  // stateMask, so no mask is set.
  SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
  return true;
}

// Made for polling: the first call opens the dialog and returns null, and later calls return null
// until a manager is chosen. If opening fails the state stays 0 and the next call tries again.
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
    ShowWindow(dialog, SW_HIDE);
    HWND list = ListOf(dialog);
    int count = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      XdmcpChooserEntry* e = ItemEntry(list, i);
      // The rows own their entries except the chosen one, which passes to gChosen and must survive
      // for XDMCP.
      if (e != gChosen) FreeChooserEntry(e);
    }
    // Cleared before the window is destroyed, so a nested call during destruction finds no dialog
    // and does not free the entries twice.
    gDialog = nullptr;
    UnregisterModelessDialog(dialog, nullptr);
    DestroyWindow(dialog);
  }
  RemoveHook();
}

INT_PTR ChooserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND list = ListOf(dialog);
      // Keeps the selected row visible while the focus is on another control, such as a button.
      SetWindowLongPtr(list, GWL_STYLE, GetWindowLongPtr(list, GWL_STYLE) | LVS_SHOWSELALWAYS);
      AddColumn(list, 0, 1631, "Host");
      AddColumn(list, 1, 1632, "Status");
      return 1;
    }
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lParam);
      if (!n || n->idFrom != static_cast<UINT_PTR>(kChooserListId)) return 0;
      HWND list = ListOf(dialog);
      int selected = SelectedItem(list);
      if (n->code == NM_DBLCLK) {
        if (selected < 0) return 1;
        // Choose must come before the close, which frees every entry that is not gChosen.
        Choose(list, selected);
        // The entries not chosen go with the dialog.
        CloseChooserDialog();
        return 1;
      }
      // A single click only updates the OK button; it takes no manager.
      if (n->code == NM_CLICK) EnableWindow(GetDlgItem(dialog, IDOK), selected >= 0);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          HWND list = ListOf(dialog);
          int selected = SelectedItem(list);
          if (selected >= 0) {
            Choose(list, selected);
            CloseChooserDialog();
          }
          break;
        }
        case IDCANCEL: CloseChooserDialog(); break;
        case kChooserHelpId: WinHelp(dialog, gProfileSettings.helpFile, HELP_CONTEXT, kChooserHelpContext); break;
        default: break;
      }
      return 1;
    case WM_SETCURSOR: return 1;
    case WM_DESTROY: WinHelp(dialog, gProfileSettings.helpFile, HELP_QUIT, 0); return 0;
    default: return 0;
  }
}

// Sees messages while the dialog handles its keys. F1 goes to the parent of the focused control,
// the dialog, as if its help button had been pressed; every message is still passed down the hook
// chain.
LRESULT ChooserHelpKeyHook(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_F1) {
    HWND parent = GetParent(msg->hwnd);
    if (parent) MyPostMessage(parent, WM_COMMAND, kChooserHelpId, 0);
  }
  return CallNextHookEx(gHook, code, wParam, lParam);
}

int ChooserStateForTest() { return gChooserState; }
HWND ChooserDialogForTest() { return gDialog; }

// Closing comes first, while gChosen still marks the entry the close must spare; that entry is
// then freed here once.
void ResetChooserForTest() {
  CloseChooserDialog();
  if (gChosen) FreeChooserEntry(gChosen);
  gChosen = nullptr;
  gChooserState = 0;
}
