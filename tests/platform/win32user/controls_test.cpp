// Dialog controls: list and combo boxes (and how they show their entries),
// check boxes, edit notifications, the default button, the moves the
// control channel makes on them, a repainted dialog's controls, and a
// dialog that runs by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace {

struct Command {
  int id;
  int code;
};
std::vector<Command> gCommands;

// Returning nonzero for WM_INITDIALOG lets the dialog set its own focus. WM_COMMAND is noted but
// reported as unhandled, so what the controls do in these tests is their own doing.
INT_PTR Record(HWND, UINT m, WPARAM w, LPARAM) {
  if (m == WM_COMMAND) gCommands.push_back({LOWORD(w), HIWORD(w)});
  return m == WM_INITDIALOG;
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    gCommands.clear();
    dialog = CreateDialogParam(nullptr, MAKEINTRESOURCE(1330), nullptr, Record, 0);
    ASSERT_NE(dialog, nullptr);
    // Cleared a second time because creating the dialog may itself send commands, and the tests
    // should see only what they cause.
    gCommands.clear();
  }
  void TearDown() override { xtplat::ResetUserForTest(); }
  // Looks through everything since the last clear, whatever the order or count. A check that
  // something did not happen therefore has to come before the step that causes it, or after a
  // clear.
  bool Saw(int id, int code) {
    for (const Command& c : gCommands)
      if (c.id == id && c.code == code) return true;
    return false;
  }
  HWND dialog = nullptr;
};

TEST_F(Controls, ListBoxesFindExactNamesAndNotPrefixes) {
  const char* longer = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-15";
  // This is the longer name without its final '5', so a prefix search for it matches the longer
  // entry as well.
  const char* shorter = "-misc-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1";
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longer)), 0);
  // A prefix search finds the longer name; the exact one does not.
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(shorter)), 0);
  // A start index of -1 searches from the top of the list.
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(shorter)),
            LB_ERR);
  SendDlgItemMessage(dialog, 1334, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shorter));
  // The exact search ignores case but compares whole names. Index 1 also shows that entries stay
  // in the order they were added, since a sorted list would put the shorter name first.
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("-MISC-fixed-medium-r-normal--13-120-75-75-c-70-iso8859-1")),
            1);
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_SETCURSEL, 5, 0), LB_ERR);
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_GETTEXTLEN, 7, 0), LB_ERR);

  // The user's choice: selection, text and the parent's notification.
  ASSERT_TRUE(xtplat::ChooseDialogListEntry(dialog, 1334, 1, false));
  EXPECT_TRUE(Saw(1334, LBN_SELCHANGE));
  // A single choice must not report a double click; the later choice, with true as its last
  // argument, does.
  EXPECT_FALSE(Saw(1334, LBN_DBLCLK));
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_GETCURSEL, 0, 0), 1);
  char text[128];
  SendDlgItemMessage(dialog, 1334, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, shorter);
  EXPECT_FALSE(xtplat::ChooseDialogListEntry(dialog, 1334, 2, false));  // no such entry
  ASSERT_TRUE(xtplat::ChooseDialogListEntry(dialog, 1334, 0, true));
  EXPECT_TRUE(Saw(1334, LBN_DBLCLK));
  SendDlgItemMessage(dialog, 1334, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendDlgItemMessage(dialog, 1334, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Controls, ComboTextFollowsTheSelectionAndChecksToggleOnClicks) {
  for (const char* s : {"one", "two", "three"}) SendDlgItemMessage(dialog, 1335, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendDlgItemMessage(dialog, 1335, CB_SETCURSEL, 2, 0);
  char text[16];
  GetDlgItemText(dialog, 1335, text, sizeof text);
  // Index 2 is the third string added. In a sorted list it would be "two".
  EXPECT_STREQ(text, "three");
  ASSERT_TRUE(xtplat::ChooseDialogListEntry(dialog, 1335, 0, false));
  EXPECT_TRUE(Saw(1335, CBN_SELCHANGE));
  EXPECT_EQ(SendDlgItemMessage(dialog, 1335, CB_GETCURSEL, 0, 0), 0);

  EXPECT_EQ(IsDlgButtonChecked(dialog, 1339), static_cast<UINT>(BST_UNCHECKED));
  // Record does nothing about the click, so the box has to toggle by itself.
  ASSERT_TRUE(xtplat::ClickDialogButton(dialog, 1339));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1339), static_cast<UINT>(BST_CHECKED));
  EXPECT_TRUE(Saw(1339, BN_CLICKED));
  xtplat::ClickDialogButton(dialog, 1339);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1339), static_cast<UINT>(BST_UNCHECKED));

  // What is disabled takes no click, and a read-only edit no typing.
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  // Earlier clicks are forgotten here, so an empty list afterwards proves that the disabled button
  // sent nothing.
  gCommands.clear();
  EXPECT_FALSE(xtplat::ClickDialogButton(dialog, IDOK));
  EXPECT_TRUE(gCommands.empty());
  EXPECT_FALSE(xtplat::TypeDialogText(dialog, 1333, "x"));
  // The combo box itself is still enabled; disabling the dialog that holds it is enough to refuse
  // the choice.
  EnableWindow(dialog, FALSE);
  EXPECT_FALSE(xtplat::ChooseDialogListEntry(dialog, 1335, 1, false));
}

TEST_F(Controls, TypingNotifiesAndTheDefaultButtonAnswersReturn) {
  ASSERT_TRUE(xtplat::TypeDialogText(dialog, 1331, "fixed \xE6\x97\xA5"));
  EXPECT_TRUE(Saw(1331, EN_CHANGE));
  auto items = xtplat::ListDialogItems(dialog);
  bool found = false;
  for (const auto& i : items)
    if (i.id == 1331) {
      found = true;
      EXPECT_EQ(i.text, "fixed \xE6\x97\xA5");  // UTF-8 in, UTF-8 out
      EXPECT_TRUE(i.enabled);
    }
  EXPECT_TRUE(found);
  SendMessage(dialog, DM_SETDEFID, 1338, 0);
  // The high word of the answer holds a flag saying that there is a default button, so only the
  // low word is compared.
  EXPECT_EQ(LOWORD(SendMessage(dialog, DM_GETDEFID, 0, 0)), 1338);
  gCommands.clear();
  // The message is built by hand and given straight to IsDialogMessage. Return is pressed in
  // control 1332, yet the command must come from 1338, the default button; its code 0 is
  // BN_CLICKED.
  MSG m{GetDlgItem(dialog, 1332), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  EXPECT_TRUE(IsDialogMessage(dialog, &m));
  EXPECT_TRUE(Saw(1338, 0));
}

// Runs until the queue is empty. WM_PAINT comes only when nothing else is waiting, so invalidated
// windows have been painted by the time this returns.
void Pump() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

// Pixels of a colour in a band of a control's client area.
int Ink(HWND control, int y0, int y1, COLORREF c) {
  // The rows y0 to y1 - 1 are in client coordinates and are moved to the screen by the control's
  // origin. Pixels are read from the desktop, so what counts is what is shown, not what was drawn.
  RECT r;
  GetClientRect(control, &r);
  POINT origin{0, 0};
  ClientToScreen(control, &origin);
  int n = 0;
  // The band is cut to the client area, so one that lies wholly outside gives 0.
  for (int y = std::max<int>(y0, 0); y < std::min<int>(y1, r.bottom); ++y)
    for (int x = 0; x < r.right; ++x) n += xtplat::DesktopColorAt(origin.x + x, origin.y + y) == c;
  return n;
}

TEST_F(Controls, ListsShowTheirEntriesAndARepaintedDialogItsLabels) {
  HWND list = GetDlgItem(dialog, 1334), combo = GetDlgItem(dialog, 1335), label = GetDlgItem(dialog, -1);
  ASSERT_TRUE(list && combo && label);
  // The controls of a template without a face of its own get the dialog's
  // font, the stock GUI font.
  HFONT font = reinterpret_cast<HFONT>(SendMessage(dialog, WM_GETFONT, 0, 0));
  EXPECT_EQ(font, GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(list, WM_GETFONT, 0, 0)), font);
  HDC screen = GetDC(nullptr);
  HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRIC tm{};
  GetTextMetrics(screen, &tm);
  // The screen DC is only borrowed, so its former font goes back before the release.
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  const int row = static_cast<int>(tm.tmHeight);
  ASSERT_GT(row, 0);
  for (const char* e : {"alpha", "beta"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e));
  SendMessage(list, LB_SETCURSEL, 1, 0);
  for (const char* e : {"one", "two"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e));
  SendMessage(combo, CB_SETCURSEL, 1, 0);
  ShowWindow(dialog, SW_SHOWNORMAL);
  Pump();
  const COLORREF ink = GetSysColor(COLOR_WINDOWTEXT), lit = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF litText = GetSysColor(COLOR_HIGHLIGHTTEXT);
  // Entries a row each below the frame; the selected one in the highlight.
  EXPECT_GT(Ink(list, 1, 1 + row, ink), 10) << "the first entry";
  EXPECT_EQ(Ink(list, 1, 1 + row, lit), 0);
  // The bands start at 1 to leave out the frame. With a row of 16 pixels, the first entry takes
  // rows 1 to 16, the selected one 17 to 32, and 33 to 48 must stay empty. The minimum counts are
  // loose because the exact ones depend on the font.
  EXPECT_GT(Ink(list, 1 + row, 1 + 2 * row, lit), 50) << "the selected entry";
  EXPECT_GT(Ink(list, 1 + row, 1 + 2 * row, litText), 10);
  EXPECT_EQ(Ink(list, 1 + 2 * row, 1 + 3 * row, ink), 0) << "nothing below the entries";
  RECT c;
  GetClientRect(combo, &c);
  EXPECT_GT(Ink(combo, 0, c.bottom, ink), 10) << "the combo shows its selection";
  const COLORREF labelInk = GetSysColor(COLOR_WINDOWTEXT);
  RECT l;
  GetClientRect(label, &l);
  const int before = Ink(label, 0, l.bottom, labelInk);
  EXPECT_GT(before, 20);
  // The dialog does not clip its children: repainting it repaints them.
  InvalidateRect(dialog, nullptr, TRUE);
  Pump();
  // The invalidation also erased the dialog's background, and the label with it. An equal count
  // means that the label was drawn again in full.
  EXPECT_EQ(Ink(label, 0, l.bottom, labelInk), before);
  EXPECT_GT(Ink(list, 1, 1 + row, ink), 10);
}

int gTicks = 0;
INT_PTR Runs(HWND d, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    SetTimer(d, 0, 20, nullptr);
    return 1;
  }
  // The && keeps other messages from counting: ticks 1 and 2 fall through to 0, and the third
  // stops the timer and ends the dialog with 77, which DialogBoxParam returns.
  if (m == WM_TIMER && ++gTicks == 3) {
    KillTimer(d, 0);
    EndDialog(d, 77);
    return 1;
  }
  if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) {
    EndDialog(d, IDCANCEL);
    return 1;
  }
  return 0;
}

TEST_F(Controls, ADialogThatRunsByItselfGoesOnUntilItEnds) {
  gTicks = 0;
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(400), nullptr, Runs, 0), 77);
  EXPECT_EQ(gTicks, 3);
  // An answer queued for it is taken as for any other dialog.
  gTicks = 0;
  xtplat::QueueDialogAnswer(IDCANCEL);
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(400), nullptr, Runs, 0), IDCANCEL);
  // The queued answer ended the dialog as a cancel command before its first 20 ms tick.
  EXPECT_EQ(gTicks, 0);
}

}  // namespace
