// The list view in report view (its items, sub-items, one selection, the
// notifications of the mouse and the keyboard, its painting), a dialog
// template laid out in dialog units of its font, the dialog's keyboard, and
// the message-filter hooks it runs first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/commctrl.h"
#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace {

// The item is -1 for a click that hit no row and -2 for a notification whose item is not read.
struct Note {
  UINT code;
  int item;
};
std::vector<Note> gNotes;
std::vector<int> gCommands;

// NMHDR is the first member of the larger structures, so its code has to be checked before the
// pointer is cast to one of them. The values are copied because the structure belongs to the
// sender and need not outlive the call.
INT_PTR Record(HWND, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    const auto* h = reinterpret_cast<const NMHDR*>(l);
    int item = -2;
    if (h->code == NM_CLICK || h->code == NM_DBLCLK) item = reinterpret_cast<const NMITEMACTIVATE*>(l)->iItem;
    if (h->code == LVN_ITEMCHANGED) item = reinterpret_cast<const NMLISTVIEW*>(l)->iItem;
    gNotes.push_back({h->code, item});
  }
  if (m == WM_COMMAND) gCommands.push_back(LOWORD(w));
  return m == WM_INITDIALOG;
}

// Each message is offered to the dialog first, which is how Tab, Escape and the filter hooks get
// their turn. Only what it declines is translated and dispatched; dispatching both ways would
// handle a key twice.
void Pump(HWND dialog) {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    if (!IsDialogMessage(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
}

class ListView : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotes.clear();
    gCommands.clear();
    // The chooser's template: a report-view list (id 5) and three buttons.
    dialog = CreateDialogParam(nullptr, MAKEINTRESOURCE(4), nullptr, Record, 0);
    ASSERT_NE(dialog, nullptr);
    list = GetDlgItem(dialog, 5);
    ASSERT_NE(list, nullptr);
    for (int c = 0; c < 2; ++c) {
      char text[8];
      std::snprintf(text, sizeof text, "col%d", c);
      LVCOLUMN col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH;
      col.pszText = text;
      // Two columns of 80 make the line width of 160 that the paint test counts on.
      col.cx = 80;
      ASSERT_EQ(SendMessage(list, LVM_INSERTCOLUMN, c, reinterpret_cast<LPARAM>(&col)), c);
    }
  }
  void TearDown() override { xtplat::ResetUserForTest(); }
  int Add(const char* text, const char* second, LPARAM value) {
    LVITEM it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = 1000;  // past the end: appended
    it.pszText = const_cast<char*>(text);
    it.lParam = value;
    int i = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)));
    // Inserting an item fills only its first column. The second can be set only once the item
    // exists, with the row in wParam and the column in iSubItem.
    LVITEM sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<char*>(second);
    SendMessage(list, LVM_SETITEMTEXT, i, reinterpret_cast<LPARAM>(&sub));
    return i;
  }
  // The buffer starts out zeroed, so asking for a row that does not exist yields an empty string.
  std::string Text(int item, int column) {
    char buf[64] = {};
    LVITEM it{};
    it.iSubItem = column;
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    SendMessage(list, LVM_GETITEMTEXT, item, reinterpret_cast<LPARAM>(&it));
    return buf;
  }
  // Starting from -1 includes row 0 in the search; the result is -1 when nothing is selected.
  int Selected() { return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); }
  bool Saw(UINT code, int item) {
    for (const Note& n : gNotes)
      if (n.code == code && n.item == item) return true;
    return false;
  }
  HWND dialog = nullptr;
  HWND list = nullptr;
};

TEST_F(ListView, ItemsSubItemsValuesAndOneSelection) {
  EXPECT_EQ(Add("alpha", "up", 11), 0);
  EXPECT_EQ(Add("beta", "down", 22), 1);
  EXPECT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(Text(1, 0), "beta");
  EXPECT_EQ(Text(1, 1), "down");
  EXPECT_EQ(Text(5, 0), "");
  LVITEM get{};
  get.mask = LVIF_PARAM;
  get.iItem = 1;
  ASSERT_TRUE(SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(get.lParam, 22);
  LVFINDINFO find{};
  find.flags = LVFI_STRING;
  // The search ignores case but wants the whole text: "BETA" finds the second item, while "bet"
  // finds none because no partial match was asked for.
  find.psz = "BETA";
  EXPECT_EQ(SendMessage(list, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 1);
  find.psz = "bet";
  EXPECT_EQ(SendMessage(list, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), -1);

  // Selecting one item takes the selection from the other; each change is
  // told to the parent.
  EXPECT_EQ(Selected(), -1);
  LVITEM st{};
  // The mask names the bits to change and the state gives their new values, so equal values switch
  // both bits on.
  st.state = st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
  SendMessage(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(SendMessage(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_TRUE(Saw(LVN_ITEMCHANGED, 0) && Saw(LVN_ITEMCHANGED, 1));
  SendMessage(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(33, 0));
  EXPECT_EQ(SendMessage(list, LVM_GETCOLUMNWIDTH, 1, 0), 33);
  SendMessage(list, LVM_DELETEITEM, 0, 0);
  EXPECT_EQ(Text(0, 0), "beta");
  // The selected item was row 1. Deleting row 0 moves it up, and the selection must follow the
  // item, not stay with the index.
  EXPECT_EQ(Selected(), 0);
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(ListView, TheMouseAndTheKeysChooseAndTheParentHears) {
  Add("alpha", "up", 1);
  Add("beta", "down", 2);
  Add("gamma", "", 3);
  ASSERT_TRUE(xtplat::ChooseDialogListEntry(dialog, 5, 1, false));
  // The queue is emptied before each check, so that queued input has taken effect by then.
  Pump(dialog);
  EXPECT_EQ(Selected(), 1);
  EXPECT_TRUE(Saw(NM_CLICK, 1));
  EXPECT_EQ(GetFocus(), list);
  gNotes.clear();
  ASSERT_TRUE(xtplat::ChooseDialogListEntry(dialog, 5, -1, false));  // below the rows
  Pump(dialog);
  // A click below the last row clears the selection, and the parent still hears of it, with item
  // -1.
  EXPECT_EQ(Selected(), -1);
  EXPECT_TRUE(Saw(NM_CLICK, -1));
  EXPECT_FALSE(xtplat::ChooseDialogListEntry(dialog, 5, 3, false));
  ASSERT_TRUE(xtplat::ChooseDialogListEntry(dialog, 5, 2, true));
  Pump(dialog);
  EXPECT_TRUE(Saw(NM_DBLCLK, 2));
  EXPECT_EQ(Selected(), 2);
  // Up and Home move the selection; the list keeps the arrows from the
  // dialog.
  for (UINT vk : {VK_UP, VK_HOME}) {
    // A press and then its release, told apart by the last argument.
    xtplat::InjectKey(vk, 0, false, true);
    xtplat::InjectKey(vk, 0, false, false);
    Pump(dialog);
    // The double click left row 2 selected, so Up goes to 1 and Home to 0.
    EXPECT_EQ(Selected(), vk == VK_UP ? 1 : 0);
  }
}

TEST_F(ListView, ThePaintShowsTheHeaderTheLinesAndTheSelection) {
  Add("alpha", "up", 1);
  Add("beta", "down", 2);
  LVITEM st{};
  st.state = st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
  // A list view uses the highlight colour for its selection while it has the focus, so the focus
  // is set before painting.
  SetFocus(list);
  UpdateWindow(list);
  RECT first{};
  // On the way in, left says which part of the item is wanted; the call then overwrites the whole
  // rectangle.
  first.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessage(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)));
  EXPECT_GT(first.top, 0) << "the header is above the lines";
  EXPECT_EQ(first.right - first.left, 160);
  POINT origin{0, 0};
  ClientToScreen(list, &origin);
  // Counts pixels of one colour in client rows y0 to y1 - 1 and columns 0 to x1 - 1, read from the
  // desktop at the list's origin.
  auto count = [&](int y0, int y1, int x1, COLORREF c) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < x1; ++x) n += xtplat::DesktopColorAt(origin.x + x, origin.y + y) == c;
    return n;
  };
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), text = GetSysColor(COLOR_HIGHLIGHTTEXT);
  const COLORREF face = GetSysColor(COLOR_BTNFACE), ink = GetSysColor(COLOR_WINDOWTEXT);
  int h = first.bottom - first.top;
  // The highlight must fill more than half of the line, the rest being left to text: with h = 16,
  // more than 1280 of 2560 pixels.
  EXPECT_GT(count(first.top, first.bottom, 160, highlight), 160 * h / 2);
  EXPECT_GT(count(first.top, first.bottom, 160, text), 20) << "the selected line's text";
  EXPECT_GT(count(first.bottom, first.bottom + h, 160, ink), 20) << "the next line's text";
  EXPECT_EQ(count(first.bottom, first.bottom + h, 160, highlight), 0);
  EXPECT_GT(count(0, first.top, 160, face), 160);
  EXPECT_GT(count(0, first.top, 160, ink), 10) << "the column names";
}

TEST(DialogUnits, TheTemplateIsLaidOutInItsFontsUnitsAndTheControlsGetTheFont) {
  HWND dialog = CreateDialogParam(nullptr, MAKEINTRESOURCE(4), nullptr, Record, 0);
  ASSERT_NE(dialog, nullptr);
  HFONT font = reinterpret_cast<HFONT>(SendMessage(dialog, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE sz{};
  GetTextExtentPoint(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &sz);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // The horizontal base unit is the average width of the 52 letters, rounded to the nearest pixel.
  // A string of 364 pixels gives 364 / 26 = 14, then (14 + 1) / 2 = 7. The vertical unit is the
  // font's height.
  const int bx = (sz.cx / 26 + 1) / 2, by = tm.tmHeight;
  // The list: 6,19 199x123 dialog units; OK: 211,7 36x14.
  struct Want {
    int id, x, y, w, h;
  };
  for (const Want& c : {Want{5, 6, 19, 199, 123}, Want{1, 211, 7, 36, 14}, Want{9, 211, 41, 36, 14}}) {
    HWND ctl = GetDlgItem(dialog, c.id);
    ASSERT_NE(ctl, nullptr) << c.id;
    RECT r, client;
    GetWindowRect(ctl, &r);
    GetWindowRect(dialog, &client);
    POINT at{r.left, r.top};
    // Window rectangles are in screen coordinates, while a template places its controls relative
    // to the dialog's client area.
    ScreenToClient(dialog, &at);
    EXPECT_EQ(at.x, c.x * bx / 4) << c.id;
    EXPECT_EQ(at.y, c.y * by / 8) << c.id;
    EXPECT_EQ(r.right - r.left, (c.x + c.w) * bx / 4 - c.x * bx / 4) << c.id;
    // Both edges are converted and rounded before they are subtracted, which can differ by a pixel
    // from converting the size alone. With by = 13 the list runs from 247 / 8 = 30 to 1846 / 8 =
    // 230, so it is 200 high, while 123 * 13 / 8 gives 199.
    EXPECT_EQ(r.bottom - r.top, (c.y + c.h) * by / 8 - c.y * by / 8) << c.id;
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(ctl, WM_GETFONT, 0, 0)), font) << c.id;
  }
  char title[64];
  GetWindowText(dialog, title, sizeof title);
  char utf8[128];
  // The title comes back in Shift-JIS and the expected text is UTF-8. The conversion returns the
  // length it wrote, and the byte held back from its buffer size makes room for the terminator.
  utf8[xtplat::SjisToUtf8(title, std::strlen(title), utf8, sizeof utf8 - 1)] = 0;
  EXPECT_STREQ(utf8, "ディスプレイマネージャの選択");
  // The first control that takes Tab has the focus: the list.
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 5));
  // There is no fixture here, so the test itself removes the dialog.
  xtplat::ResetUserForTest();
}

LRESULT gNextResult = 0;
std::vector<std::string> gHookOrder;
// The hook procedures need their own handles to call the next one, so the handles are kept where
// both can reach them.
HHOOK gFirst = nullptr, gSecond = nullptr;

// Each hook notes the key presses it sees (the dialog's other messages
// pass the hooks too).
LRESULT FirstHook(int code, WPARAM w, LPARAM l) {
  if (reinterpret_cast<const MSG*>(l)->message == WM_KEYDOWN) gHookOrder.push_back("first");
  return CallNextHookEx(gFirst, code, w, l);
}
// A nonzero result means that the message was dealt with: the hooks after this one do not run and
// the dialog does not act on the key.
LRESULT SecondHook(int code, WPARAM w, LPARAM l) {
  const MSG* m = reinterpret_cast<const MSG*>(l);
  if (m->message == WM_KEYDOWN) gHookOrder.push_back(code == MSGF_DIALOGBOX ? "second:key" : "second");
  // F2 is kept from the dialog; the rest goes down the chain.
  if (m->message == WM_KEYDOWN && m->wParam == VK_F2) return 1;
  return CallNextHookEx(gSecond, code, w, l);
}

TEST(MessageFilterHooks, TheNewestRunsFirstAndAKeptMessageNeverReachesTheDialog) {
  gCommands.clear();
  gHookOrder.clear();
  HWND dialog = CreateDialogParam(nullptr, MAKEINTRESOURCE(4), nullptr, Record, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(SetWindowsHookEx(7, FirstHook, nullptr, 0), nullptr) << "only message filters";
  gFirst = SetWindowsHook(WH_MSGFILTER, FirstHook);
  gSecond = SetWindowsHookEx(WH_MSGFILTER, SecondHook, nullptr, 0);
  ASSERT_TRUE(gFirst && gSecond);
  // Escape passes both hooks and cancels; F2 stops at the second.
  for (UINT vk : {VK_ESCAPE, VK_F2}) {
    xtplat::InjectKey(vk, 0, false, true);
    Pump(dialog);
  }
  // Escape leaves the first two entries and F2 the third; the older hook never sees F2.
  EXPECT_EQ(gHookOrder, (std::vector<std::string>{"second:key", "first", "second:key"}));
  EXPECT_EQ(gCommands, std::vector<int>{IDCANCEL});
  // Removed, by handle and by procedure: the dialog alone again.
  EXPECT_TRUE(UnhookWindowsHookEx(gSecond));
  EXPECT_FALSE(UnhookWindowsHookEx(gSecond));
  EXPECT_TRUE(UnhookWindowsHook(WH_MSGFILTER, FirstHook));
  gHookOrder.clear();
  MSG m{};
  m.hwnd = GetDlgItem(dialog, 5);
  m.message = WM_KEYDOWN;
  m.wParam = VK_F2;
  // The same F2 that SecondHook kept now passes, as no hook is left to claim it.
  EXPECT_FALSE(CallMsgFilter(&m, MSGF_DIALOGBOX));
  EXPECT_TRUE(gHookOrder.empty());
  xtplat::ResetUserForTest();
}

TEST(DrawText, PrefixesLinesAndMeasures) {
  HDC dc = CreateCompatibleDC(nullptr);
  // With one bit a pixel there is no smoothing, so GetPixel returns pure black or white.
  HBITMAP bm = CreateBitmap(200, 60, 1, 1, nullptr);
  HGDIOBJ oldBm = SelectObject(dc, bm);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SIZE plain{};
  GetTextExtentPoint(dc, "Help", 4, &plain);
  // "&" marks the next character; "&&" is one "&".
  RECT r{0, 0, 200, 60};
  // With DT_CALCRECT nothing is drawn; r shrinks to the size of the text, which is why it is set
  // anew before each call. The "&" itself must add no width.
  EXPECT_EQ(DrawText(dc, "&Help", -1, &r, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
  EXPECT_EQ(r.right, plain.cx);
  SIZE amp{};
  GetTextExtentPoint(dc, "a&b", 3, &amp);
  r = RECT{0, 0, 200, 60};
  DrawText(dc, "a&&b", -1, &r, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(r.right, amp.cx);
  // Word breaks: three words each as wide as the rectangle make three lines.
  SIZE word{};
  GetTextExtentPoint(dc, "word", 4, &word);
  r = RECT{0, 0, word.cx, 60};
  EXPECT_EQ(DrawText(dc, "word word word", -1, &r, DT_CALCRECT | DT_WORDBREAK), 3 * tm.tmHeight);
  // The prefixed character is underlined under its cell only.
  PatBlt(dc, 0, 0, 200, 60, WHITENESS);
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  r = RECT{0, 0, 200, 60};
  DrawText(dc, "a&bc", -1, &r, DT_SINGLELINE | DT_NOCLIP);
  SIZE a{}, b{};
  GetTextExtentPoint(dc, "a", 1, &a);
  GetTextExtentPoint(dc, "b", 1, &b);
  int underline = tm.tmAscent + 1;
  // The cell of 'b' runs from a.cx to a.cx + b.cx - 1. None of the three letters reaches below the
  // baseline, so black in this row can only be the underline.
  EXPECT_EQ(GetPixel(dc, a.cx, underline), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, a.cx + b.cx - 1, underline), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, a.cx + b.cx + 1, underline), RGB(255, 255, 255));
  // The old objects go back in first, because a bitmap still selected into a DC cannot be deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBm);
  DeleteObject(bm);
  DeleteDC(dc);
}

}  // namespace
