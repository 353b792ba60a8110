// The XDMCP host chooser: a modeless dialog listing the display managers
// that answered a broadcast or indirect query, from which the user picks
// the one to log in with.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

struct XdmcpChooserEntry;

#ifndef WM_NOTIFY
#define WM_NOTIFY 0x004E
#endif

// The list view's notification header and the two codes the chooser reads.
struct ChooserNotifyHeader {
  HWND hwndFrom;
  UINT_PTR idFrom;
  int code;
};
constexpr int kChooserClick = -2;        // NM_CLICK
constexpr int kChooserDoubleClick = -3;  // NM_DBLCLK

constexpr int kChooserListId = 5;
constexpr int kChooserHelpId = 9;
constexpr ULONG_PTR kChooserHelpContext = 132;

void OpenChooserDialog();
// False when the manager was not listed (the dialog could not be made, or a
// line of the same host is there already): the entry is still the caller's.
bool ChooserAddHost(XdmcpChooserEntry* entry);
XdmcpChooserEntry* ChooserResult();
void CloseChooserDialog();
INT_PTR ChooserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ChooserHelpKeyHook(int code, WPARAM wParam, LPARAM lParam);

using ChooserProc = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
using ChooserHookProc = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

// What the chooser needs of the dialog manager, the list view and the help
// engine, one slot per operation.
struct ChooserDialogOps {
  // Dialog 4, modeless, owned by `owner`; WM_INITDIALOG has run when it
  // returns. Null when it cannot be made.
  HWND (*createDialog)(HWND owner, ChooserProc proc);
  void (*destroyDialog)(HWND dialog);  // WM_DESTROY reaches the procedure
  HWND (*dialogItem)(HWND dialog, int id);
  void (*addListStyle)(HWND list, DWORD style);
  void (*insertColumn)(HWND list, int column, const char* text);
  int (*itemCount)(HWND list);
  int (*itemText)(HWND list, int item, int column, char* buffer, int size);
  int (*insertItem)(HWND list, const char* text, XdmcpChooserEntry* data);  // its index, -1 on failure
  void (*setItemText)(HWND list, int item, int column, const char* text);
  int (*stringWidth)(HWND list, const char* text);  // pixels in the list's font
  void (*setColumnWidth)(HWND list, int column, int width);
  int (*clientWidth)(HWND list);
  int (*selectedItem)(HWND list);  // -1 for none
  XdmcpChooserEntry* (*itemData)(HWND list, int item);
  void (*selectAndFocus)(HWND list, int item);
  void (*redraw)(HWND list);
  // WH_MSGFILTER.
  void* (*installHook)(ChooserHookProc hook);
  void (*removeHook)(void* hook);
  LRESULT (*callNextHook)(void* hook, int code, WPARAM wParam, LPARAM lParam);
  void (*winHelp)(HWND window, UINT command, ULONG_PTR data);
};
// The headless stand-in (xdmcp_chooser_dialog.cpp) until the platform has
// dialog templates and list views.
extern ChooserDialogOps gChooserDialogOps;
ChooserDialogOps HeadlessChooserDialogOps();

// Tests, over the headless stand-in: the dialog (null when closed), its
// lines, clicks and keys as a user gives them, and the help calls made.
int ChooserStateForTest();
HWND ChooserDialogForTest();
int ChooserLineCountForTest();
bool ChooserLineForTest(int line, char* host, int hostSize, char* status, int statusSize);
int ChooserColumnWidthForTest(int column);
// A click (or double click) on a line; -1 clicks empty space.
void ChooserClickForTest(int line, bool doubleClick);
void ChooserCommandForTest(int id);
bool ChooserOkEnabledForTest();
// A key pressed in the list, through the message hook as the dialog's
// message loop runs it.
void ChooserKeyForTest(UINT virtualKey);
struct ChooserHelpCall {
  UINT command;
  ULONG_PTR data;
};
int ChooserHelpCallsForTest(ChooserHelpCall* out, int capacity);
void ResetChooserForTest();
