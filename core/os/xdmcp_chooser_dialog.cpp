// STUB: the chooser's dialog without a dialog manager or list view: the
// dialog and its controls are plain windows, the list is kept here, the
// text is measured in a fixed-width font and help is only recorded. It is
// replaced by dialog resource 4 made with CreateDialogParam, its list view
// driven through LVM_ messages, the WH_MSGFILTER hook and WinHelp, once the
// USER32 stand-in offers dialog templates, list views and message hooks.
#include <cstdio>
#include <cstring>

#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/os/xdmcp_chooser.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"

namespace {

// Keeps a single chooser dialog in gD: its windows, column titles and widths, lines and selection.
// CreateDialog4 builds that state and DestroyDialog4 frees it, and the other dialog functions are
// handed out as a table of operations. Operations that read or change the list first check that
// the handle is this dialog's list, so a closed or foreign handle has no effect. The test
// functions stand in for the user: they set the selection and call the dialog's procedure or the
// hook directly.
constexpr int kCharWidth = 7;
constexpr int kListClientWidth = 298;  // 199 dialog units
constexpr int kMaxHelpCalls = 16;

// Column 0 is the host and column 1 the status, each cut to 255 bytes and a terminator. The entry
// behind data is only pointed to; freeing the lines does not free it.
struct Line {
  char text[2][256];
  XdmcpChooserEntry* data;
};

struct HeadlessDialog {
  HWND dialog, list, ok, cancel, help;
  ChooserProc proc;
  DWORD listStyle;
  char columns[2][64];
  int columnWidth[2];
  Line* lines;
  int count;
  int selected;
};

HeadlessDialog* gD = nullptr;
ChooserHookProc gHookProc = nullptr;
ChooserHelpCall gHelpCalls[kMaxHelpCalls];
int gHelpCount = 0;
bool gClassesRegistered = false;

LRESULT DialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages sent while the window is being created arrive before gD is set and get default
  // handling. WM_DESTROY is held back because DestroyDialog4 delivers it to the procedure itself.
  if (gD && gD->dialog == hwnd && gD->proc && message != WM_DESTROY) {
    INT_PTR r = gD->proc(hwnd, message, wParam, lParam);
    if (r) return r;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

bool RegisterClasses() {
  if (gClassesRegistered) return true;
  WNDCLASS dialog{};
  dialog.lpfnWndProc = DialogWndProc;
  dialog.lpszClassName = "XtChooserDialog";
  WNDCLASS control{};
  control.lpfnWndProc = DefWindowProc;
  control.lpszClassName = "XtChooserControl";
  gClassesRegistered = RegisterClass(&dialog) && RegisterClass(&control);
  return gClassesRegistered;
}

HWND Control(HWND parent, int id) {
  // For a child window the menu argument carries the control's id, not a menu.
  return CreateWindow("XtChooserControl", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                      reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
}

Line* LineOf(HWND list, int item) {
  if (!gD || list != gD->list || item < 0 || item >= gD->count) return nullptr;
  return &gD->lines[item];
}

HWND CreateDialog4(HWND owner, ChooserProc proc) {
  // One dialog at a time: a second creation fails with null and leaves the open one alone.
  if (gD || !RegisterClasses()) return nullptr;
  auto* d = static_cast<HeadlessDialog*>(XallocZeroed(1, sizeof(HeadlessDialog)));
  if (!d) return nullptr;
  d->selected = -1;
  d->dialog = CreateWindow("XtChooserDialog", SjisText("ディスプレイマネージャの選択"), WS_POPUP | WS_VISIBLE, 0, 0,
                           381, 244, owner, nullptr, nullptr, nullptr);
  if (!d->dialog) {
    XallocFree(d);
    return nullptr;
  }
  d->list = Control(d->dialog, kChooserListId);
  d->ok = Control(d->dialog, IDOK);
  d->cancel = Control(d->dialog, IDCANCEL);
  d->help = Control(d->dialog, kChooserHelpId);
  // Must come before WM_INITDIALOG: DialogItem, InsertColumn and the other operations find the
  // dialog through gD, so a procedure filling the list during initialisation would otherwise reach
  // nothing.
  gD = d;
  d->proc = proc;
  proc(d->dialog, WM_INITDIALOG, 0, 0);
  return d->dialog;
}

void DestroyDialog4(HWND dialog) {
  if (!gD || gD->dialog != dialog) return;
  HeadlessDialog* d = gD;
  // The procedure hears WM_DESTROY while gD still stands, so it can read the lines and their
  // entries one last time. gD is cleared before DestroyWindow, so messages sent during destruction
  // no longer reach the procedure or the memory about to be freed.
  d->proc(dialog, WM_DESTROY, 0, 0);
  gD = nullptr;
  DestroyWindow(dialog);
  XallocFree(d->lines);
  XallocFree(d);
}

HWND DialogItem(HWND dialog, int id) {
  if (!gD || gD->dialog != dialog) return nullptr;
  switch (id) {
    case kChooserListId: return gD->list;
    case IDOK: return gD->ok;
    case IDCANCEL: return gD->cancel;
    case kChooserHelpId: return gD->help;
    default: return nullptr;
  }
}

void AddListStyle(HWND list, DWORD style) {
  if (gD && list == gD->list) gD->listStyle |= style;
}

void InsertColumn(HWND list, int column, const char* text) {
  if (gD && list == gD->list && column >= 0 && column < 2)
    std::snprintf(gD->columns[column], sizeof gD->columns[column], "%s", text);
}

int ItemCount(HWND list) { return gD && list == gD->list ? gD->count : 0; }

int ItemText(HWND list, int item, int column, char* buffer, int size) {
  Line* l = LineOf(list, item);
  if (!l || column < 0 || column > 1 || size <= 0) return -1;
  std::snprintf(buffer, static_cast<size_t>(size), "%s", l->text[column]);
  // The length is that of the text as copied, after any cut to the buffer's size. An invalid line,
  // column or size gives -1, which keeps it apart from an empty text of length 0.
  return static_cast<int>(std::strlen(buffer));
}

int InsertItem(HWND list, const char* text, XdmcpChooserEntry* data) {
  if (!gD || list != gD->list) return -1;
  // The array grows by one line per insertion and may move, so a Line pointer must not be kept
  // across this call. On failure the old array and count stay as they were.
  auto* grown = static_cast<Line*>(XallocResize(gD->lines, sizeof(Line) * (static_cast<size_t>(gD->count) + 1)));
  if (!grown) return -1;
  gD->lines = grown;
  Line& l = gD->lines[gD->count];
  std::memset(&l, 0, sizeof l);
  std::snprintf(l.text[0], sizeof l.text[0], "%s", text);
  l.data = data;
  // Lines are appended, not sorted: the new line's index is the old count, so the first insertion
  // returns 0.
  return gD->count++;
}

void SetItemText(HWND list, int item, int column, const char* text) {
  if (Line* l = LineOf(list, item); l && column >= 0 && column < 2)
    std::snprintf(l->text[column], sizeof l->text[column], "%s", text);
}

// Counts bytes, not characters: "abc" is 3 * 7 = 21 wide, and one two-byte character is 14.
int StringWidth(HWND, const char* text) { return static_cast<int>(std::strlen(text)) * kCharWidth; }

void SetColumnWidth(HWND list, int column, int width) {
  if (gD && list == gD->list && column >= 0 && column < 2) gD->columnWidth[column] = width;
}

int ClientWidth(HWND) { return kListClientWidth; }
int SelectedItem(HWND list) { return gD && list == gD->list ? gD->selected : -1; }

XdmcpChooserEntry* ItemData(HWND list, int item) {
  Line* l = LineOf(list, item);
  return l ? l->data : nullptr;
}

void SelectAndFocus(HWND list, int item) {
  // A line found by LineOf also proves that gD is set and the index in range. An invalid item
  // leaves the earlier selection in place.
  if (LineOf(list, item)) gD->selected = item;
}

void Redraw(HWND) {}

void* InstallHook(ChooserHookProc hook) {
  gHookProc = hook;
  // The address of gHookProc serves as the hook handle: it is never null, and RemoveHook
  // recognises it by comparing.
  return reinterpret_cast<void*>(&gHookProc);
}

void RemoveHook(void* hook) {
  if (hook == &gHookProc) gHookProc = nullptr;
}

LRESULT CallNextHook(void*, int, WPARAM, LPARAM) { return 0; }

void WinHelp(HWND, UINT command, ULONG_PTR data) {
  // Calls beyond the sixteenth are dropped until ChooserHelpCallsForTest empties the record.
  if (gHelpCount < kMaxHelpCalls) gHelpCalls[gHelpCount++] = {command, data};
}

}  // namespace

ChooserDialogOps HeadlessChooserDialogOps() {
  // Entries are matched to the table's fields by position, so their order here must follow its
  // declaration.
  return {CreateDialog4, DestroyDialog4, DialogItem,   AddListStyle,   InsertColumn, ItemCount,    ItemText,
          InsertItem,    SetItemText,    StringWidth,  SetColumnWidth, ClientWidth,  SelectedItem, ItemData,
          SelectAndFocus, Redraw,        InstallHook,  RemoveHook,     CallNextHook, WinHelp};
}

int ChooserLineCountForTest() { return gD ? gD->count : 0; }

bool ChooserLineForTest(int line, char* host, int hostSize, char* status, int statusSize) {
  if (!gD) return false;
  return ItemText(gD->list, line, 0, host, hostSize) >= 0 && ItemText(gD->list, line, 1, status, statusSize) >= 0;
}

int ChooserColumnWidthForTest(int column) { return gD && column >= 0 && column < 2 ? gD->columnWidth[column] : 0; }

void ChooserClickForTest(int line, bool doubleClick) {
  if (!gD) return;
  // A click on empty space leaves no line selected.
  gD->selected = line >= 0 && line < gD->count ? line : -1;
  ChooserNotifyHeader n{gD->list, static_cast<UINT_PTR>(kChooserListId),
                        doubleClick ? kChooserDoubleClick : kChooserClick};
  // The procedure runs before this returns and may close the dialog, so gD is not touched
  // afterwards.
  gD->proc(gD->dialog, WM_NOTIFY, static_cast<WPARAM>(kChooserListId), reinterpret_cast<LPARAM>(&n));
}

void ChooserCommandForTest(int id) {
  if (gD) gD->proc(gD->dialog, WM_COMMAND, static_cast<WPARAM>(id), 0);
}

bool ChooserOkEnabledForTest() { return gD && IsWindowEnabled(gD->ok); }

void ChooserKeyForTest(UINT virtualKey) {
  // Keys arrive only through the message hook, so without an installed hook the key is ignored.
  if (!gD || !gHookProc) return;
  MSG msg{};
  msg.hwnd = gD->list;
  msg.message = WM_KEYDOWN;
  msg.wParam = virtualKey;
  gHookProc(0, 0, reinterpret_cast<LPARAM>(&msg));
}

int ChooserHelpCallsForTest(ChooserHelpCall* out, int capacity) {
  int n = gHelpCount < capacity ? gHelpCount : capacity;
  for (int i = 0; i < n; ++i) out[i] = gHelpCalls[i];
  // Returns how many calls were recorded, which can exceed what was copied: with 3 recorded and a
  // capacity of 2, two are copied, 3 is returned and the third is lost, as the count restarts at
  // zero.
  int total = gHelpCount;
  gHelpCount = 0;
  return total;
}
