// The XDMCP host chooser: a modeless dialog listing the display managers
// that answered a broadcast or indirect query, from which the user picks
// the one to log in with.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

struct XdmcpChooserEntry;

constexpr int kChooserDialogId = 4;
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

// Tests: the chooser's state (0 not opened, 1 open and waiting, 2 chosen),
// its dialog (null when closed), and everything back to the start.
int ChooserStateForTest();
HWND ChooserDialogForTest();
void ResetChooserForTest();
