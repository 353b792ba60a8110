// The list box and combo box controls of dialogs, the check state of
// buttons, and what the control channel needs to play the user on a dialog:
// its items, a choice in a list, typed text and clicks.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/commctrl.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

using namespace xtuser;

namespace {

// Entries of a list box or combo box; the text as stored (code page 932).
struct ListData {
  std::vector<std::string> items;
  // Index into items, or -1 for no selection. Insertions and deletions shift it so that it goes on
  // naming the same entry.
  int selection = -1;
  // Null until WM_SETFONT. The control keeps the handle without owning it: dropping the record at
  // WM_NCDESTROY does not delete the font.
  HFONT font = nullptr;
};

// Guards the map behind Lists(). It is not recursive, so code holding it must not call ListFont or
// ListMessage, or send a message that one of these controls answers under the same lock.
std::mutex gListLock;
// Indexing with [] creates an empty record the first time a control is asked for, so no message
// has to set one up. WM_NCDESTROY erases it, which keeps a reused handle from inheriting old
// entries.
std::map<HWND, ListData>& Lists() {
  static std::map<HWND, ListData> lists;
  return lists;
}

bool EqualNoCase(const std::string& a, const char* b) {
  // The lengths are compared first, so the loop can index both strings. The casts to unsigned char
  // matter because tolower is undefined for the negative values that bytes above 0x7F give where
  // char is signed.
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool PrefixNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  // A text shorter than the prefix cannot match; an empty prefix matches any entry.
  if (a.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Searches after `start` (-1: from the top), wrapping round, as the
// controls do.
LRESULT Find(const ListData& d, WPARAM start, const char* text, bool exact) {
  if (!text) return LB_ERR;
  int n = static_cast<int>(d.items.size());
  int from = static_cast<int>(static_cast<INT_PTR>(start));
  // A start outside the list counts as -1, so a stale index searches from the top instead of
  // failing.
  if (from < -1 || from >= n) from = -1;
  // Visits each entry once and tries the starting one last. With 4 entries and from = 2 the order
  // is 3, 0, 1, 2; with from = -1 it is 0, 1, 2, 3. An empty list never enters the loop, so there
  // is no remainder by zero.
  for (int k = 1; k <= n; ++k) {
    int i = (from + k) % n;
    if (exact ? EqualNoCase(d.items[static_cast<size_t>(i)], text) : PrefixNoCase(d.items[static_cast<size_t>(i)], text))
      return i;
  }
  return LB_ERR;
}

// The messages both controls share, in list-box numbering.
LRESULT ListMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  // Held for the whole message, so index checks and the access that follows see the same list. The
  // callers repaint after this returns, with the lock free again.
  std::lock_guard<std::mutex> g(gListLock);
  ListData& d = Lists()[hwnd];
  // The parameters are decoded before the message is known. For LB_GETTEXT the same value is the
  // caller's output buffer and is not read as text.
  const char* text = reinterpret_cast<const char*>(lp);
  int index = static_cast<int>(static_cast<INT_PTR>(wp));
  bool valid = index >= 0 && index < static_cast<int>(d.items.size());
  switch (msg) {
    case LB_ADDSTRING:
      // A null text is stored as an empty entry. Entries stay in the order they were added;
      // nothing sorts them.
      d.items.push_back(text ? text : "");
      return static_cast<LRESULT>(d.items.size() - 1);
    case LB_INSERTSTRING: {
      // An index of -1, or one past the end, appends. An index equal to the count is already the
      // append position.
      if (index < 0 || index > static_cast<int>(d.items.size())) index = static_cast<int>(d.items.size());
      d.items.insert(d.items.begin() + index, text ? text : "");
      // Keeps the same entry selected: with entry 2 selected, an insertion at 2 or before makes it
      // 3. Without a selection, -1 is below any index and stays.
      if (d.selection >= index) ++d.selection;
      return index;
    }
    case LB_DELETESTRING:
      if (!valid) return LB_ERR;
      d.items.erase(d.items.begin() + index);
      // Deleting the selected entry clears the selection; deleting an earlier one moves it down,
      // so with 4 selected, removing 1 leaves 3. The reply is the number of entries left.
      if (d.selection == index)
        d.selection = -1;
      else if (d.selection > index)
        --d.selection;
      return static_cast<LRESULT>(d.items.size());
    case LB_RESETCONTENT:
      d.items.clear();
      d.selection = -1;
      return 0;
    case LB_SETCURSEL:
      // An invalid index, -1 included, clears the selection and answers LB_ERR, so a caller that
      // clears on purpose gets LB_ERR too.
      d.selection = valid ? index : -1;
      return valid ? index : LB_ERR;
    case LB_GETCURSEL: return d.selection;
    case LB_GETCOUNT: return static_cast<LRESULT>(d.items.size());
    case LB_GETTEXTLEN: return valid ? static_cast<LRESULT>(d.items[static_cast<size_t>(index)].size()) : LB_ERR;
    case LB_GETTEXT: {
      // The caller's buffer holds LB_GETTEXTLEN + 1 bytes, as the contract asks.
      if (!valid || !lp) return LB_ERR;
      const std::string& s = d.items[static_cast<size_t>(index)];
      // The extra byte copies the terminating zero; the length returned leaves it out.
      std::memcpy(reinterpret_cast<char*>(lp), s.c_str(), s.size() + 1);
      return static_cast<LRESULT>(s.size());
    }
    case LB_FINDSTRING: return Find(d, wp, text, false);
    case LB_FINDSTRINGEXACT: return Find(d, wp, text, true);
  }
  *handled = false;
  return 0;
}

UINT FromComboMessage(UINT msg) {
  switch (msg) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
  }
  // Zero means the message is not a shared one, and ComboBoxProc uses the result directly as its
  // condition.
  return 0;
}

HFONT ListFont(HWND hwnd) {
  // Takes gListLock itself, so callers must have released it. The stock font stands in for
  // painting only; WM_GETFONT still reports null when no font was set.
  std::lock_guard<std::mutex> g(gListLock);
  HFONT f = Lists()[hwnd].font;
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The entries from `first`, a row each in the control's font, the selected
// one in the highlight colours, into `area`.
void PaintEntries(HWND hwnd, HDC dc, RECT area, int first, bool oneRow) {
  // A copy, so that the lock is free while drawing and ListFont can take it below.
  ListData d;
  {
    std::lock_guard<std::mutex> g(gListLock);
    d = Lists()[hwnd];
  }
  HGDIOBJ old = SelectObject(dc, ListFont(hwnd));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // At least 1, since the row height is a divisor and the loop's step.
  const int rowHeight = std::max<int>(1, static_cast<int>(tm.tmHeight));
  if (oneRow) first = d.selection;
  else if (d.selection >= 0) {
    // The selection is kept in view.
    int rows = std::max(1, static_cast<int>((area.bottom - area.top) / rowHeight));
    // Scrolls just far enough to put the selection in the last full row: with 3 rows from entry 0
    // and entry 5 selected, first becomes 3 and rows 3, 4 and 5 show.
    if (d.selection >= first + rows) first = d.selection - rows + 1;
  }
  SetBkMode(dc, TRANSPARENT);
  const bool enabled = IsWindowEnabled(hwnd);
  for (int i = std::max(first, 0), y = area.top; i < static_cast<int>(d.items.size()) && y < area.bottom;
       ++i, y += rowHeight) {
    RECT row{area.left, y, area.right, std::min<LONG>(y + rowHeight, area.bottom)};
    // A disabled control shows no highlight; its entries are all drawn in grey.
    const bool selected = i == d.selection && enabled;
    if (selected) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT text{row.left + 2, row.top, row.right - 2, row.bottom};
    const std::string& s = d.items[static_cast<size_t>(i)];
    // DT_NOPREFIX draws an '&' in an entry as it stands instead of underlining the next character.
    DrawText(dc, s.c_str(), static_cast<int>(s.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (oneRow) break;
  }
  // The caller's device context must not keep the control's font selected after painting.
  SelectObject(dc, old);
}

// A list box shows its entries inside its frame; a drop-down list its
// selected entry beside the button that would drop the list.
void PaintListLike(HWND hwnd, bool dropDown) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT r;
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
  FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  RECT field = r;
  // Keeps the entries off the one-pixel frame just drawn.
  InflateRect(&field, -1, -1);
  if (dropDown) {
    // The button is square, at most 16 pixels, and shrinks with a low control: a height of 12
    // gives 10. The lower bound keeps it from turning negative.
    const int side = std::max<int>(0, std::min<int>(16, r.bottom - r.top - 2));
    RECT button{r.right - 1 - side, r.top + 1, r.right - 1, r.bottom - 1};
    FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = button;
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    // The arrow: rows narrowing to a point.
    const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
    for (int k = 0; k < 4; ++k) {
      // The rows are 7, 5, 3 and 1 pixels wide as k goes from 0 to 3.
      RECT line{cx - 3 + k, cy + k, cx + 4 - k, cy + k + 1};
      FillRect(dc, &line, GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    // The selected entry's text and highlight end where the button begins.
    field.right = button.left;
  }
  // There is no stored scroll position: painting starts from entry 0 each time and PaintEntries
  // moves on from there to reach the selection.
  PaintEntries(hwnd, dc, field, 0, dropDown);
  EndPaint(hwnd, &ps);
}

// The font messages both controls answer alike; true when handled.
bool ListFontMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (msg == WM_SETFONT) {
    {
      std::lock_guard<std::mutex> g(gListLock);
      Lists()[hwnd].font = reinterpret_cast<HFONT>(wp);
    }
    // Outside the block above, so the lock is released before the window is invalidated. lp is the
    // sender's wish for a redraw.
    if (lp) InvalidateRect(hwnd, nullptr, TRUE);
    *result = 0;
    return true;
  }
  if (msg == WM_GETFONT) {
    std::lock_guard<std::mutex> g(gListLock);
    *result = reinterpret_cast<LRESULT>(Lists()[hwnd].font);
    return true;
  }
  return false;
}

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> g(gListLock);
    // Execution then falls through to DefWindowProc, which still sees the message.
    Lists().erase(hwnd);
  } else if (msg == WM_PAINT) {
    PaintListLike(hwnd, false);
    return 0;
  } else if (msg >= LB_ADDSTRING && msg <= LB_FINDSTRINGEXACT) {
    // The range test lets through list-box messages that ListMessage does not know; those come
    // back unhandled and go on to DefWindowProc.
    bool handled;
    LRESULT r = ListMessage(hwnd, msg, wp, lp, &handled);
    if (handled) {
      // Messages that just read or search leave the picture as it is; the others change entries or
      // selection and need a repaint.
      if (msg != LB_GETCURSEL && msg != LB_GETCOUNT && msg != LB_GETTEXTLEN && msg != LB_GETTEXT &&
          msg != LB_FINDSTRING && msg != LB_FINDSTRINGEXACT)
        InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
  } else if (LRESULT r; ListFontMessage(hwnd, msg, wp, lp, &r)) {
    return r;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

// A drop-down list: the window text follows the selected entry.
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCDESTROY) {
    std::lock_guard<std::mutex> g(gListLock);
    Lists().erase(hwnd);
  } else if (msg == WM_PAINT) {
    PaintListLike(hwnd, true);
    return 0;
  } else if (LRESULT r; ListFontMessage(hwnd, msg, wp, lp, &r)) {
    return r;
  } else if (UINT lb = FromComboMessage(msg)) {
    bool handled;
    LRESULT r = ListMessage(hwnd, lb, wp, lp, &handled);
    if (handled && (lb == LB_SETCURSEL || lb == LB_RESETCONTENT || lb == LB_DELETESTRING))
      InvalidateRect(hwnd, nullptr, TRUE);
    if (handled && lb == LB_SETCURSEL) {
      // The text is copied out under the lock and stored after it is released, because
      // DefWindowProc repaints the frame. With no selection the window text becomes empty.
      std::string text;
      {
        std::lock_guard<std::mutex> g(gListLock);
        const ListData& d = Lists()[hwnd];
        if (d.selection >= 0) text = d.items[static_cast<size_t>(d.selection)];
      }
      DefWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    if (handled) return r;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

void Notify(HWND control, WORD code) {
  // Sent, not posted: the parent has finished its handler when this returns, and may have
  // destroyed the control in it.
  HWND parent = GetParent(control);
  if (parent)
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                reinterpret_cast<LPARAM>(control));
}

std::string Utf8(const std::string& sjis) {
  // Three bytes for each input byte cover the worst case, a half-width katakana: one byte in code
  // page 932, three in UTF-8. The string is then cut to the converted length.
  std::string out(sjis.size() * 3 + 1, '\0');
  out.resize(xtplat::SjisToUtf8(sjis.data(), sjis.size(), out.data(), out.size()));
  return out;
}

std::string Sjis(const std::string& utf8) {
  // The input's length is enough, since a character takes no more bytes in code page 932 than in
  // UTF-8.
  std::string out(utf8.size() + 1, '\0');
  out.resize(xtplat::Utf8ToSjis(utf8.data(), utf8.size(), out.data(), out.size()));
  return out;
}

std::string ClassOf(HWND hwnd) {
  char name[64];
  int n = GetClassName(hwnd, name, sizeof name);
  // A failed call yields an empty name, which equals none of the class names tested in this code.
  return std::string(name, n > 0 ? static_cast<size_t>(n) : 0);
}

bool gAnswerer = false;

// Left clicks (one, or two for a double click) at a point of a control, as
// the mouse gives them; false when another window is on top there.
bool ClickAt(HWND control, POINT client, int clicks) {
  POINT p = client;
  ClientToScreen(control, &p);
  if (WindowFromPoint(p) != control) return false;
  // The pointer is moved first, so that the presses land on the point just tested.
  xtplat::InjectMouseMove(static_cast<int>(p.x), static_cast<int>(p.y));
  for (int i = 0; i < clicks; ++i) {
    xtplat::InjectMouseButton(0, true);
    xtplat::InjectMouseButton(0, false);
  }
  return true;
}

}  // namespace

namespace xtuser {

void RegisterControlClasses() {
  // One structure serves both classes; just the procedure and the name change between the two
  // registrations.
  WNDCLASS wc{};
  wc.lpfnWndProc = ListBoxProc;
  wc.lpszClassName = "LISTBOX";
  RegisterClass(&wc);
  wc.lpfnWndProc = ComboBoxProc;
  wc.lpszClassName = "COMBOBOX";
  RegisterClass(&wc);
  InitCommonControls();
}

}  // namespace xtuser

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessage(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  // A missing control reads as 0, the same as an unchecked button.
  return c ? static_cast<UINT>(SendMessage(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (first > last) return FALSE;
  // With first 10, last 12 and check 11, button 11 is set and 10 and 12 are cleared. A check
  // outside the range clears them all, and ids without a control are skipped.
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dialog, id)) SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

namespace xtplat {

void SetDialogAnswerer(bool present) { gAnswerer = present; }
bool DialogAnswererPresent() { return gAnswerer; }

std::vector<DialogItemInfo> ListDialogItems(HWND dialog) {
  std::vector<DialogItemInfo> out;
  if (!IsWindow(dialog)) return out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    DialogItemInfo i;
    i.id = GetDlgCtrlID(c);
    i.className = ClassOf(c);
    int n = GetWindowTextLength(c);
    // One byte more than the text for the terminating zero; the resize below cuts it off again and
    // turns a negative length into an empty text.
    std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    text.resize(static_cast<size_t>(std::max(GetWindowText(c, text.data(), n + 1), 0)));
    i.text = Utf8(text);
    i.enabled = IsWindowEnabled(c) != 0;
    i.visible = IsWindowVisible(c) != 0;
    // Other classes are not asked for a check state and report false.
    i.checked = i.className == "BUTTON" && SendMessage(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
    i.selection = -1;
    {
      std::lock_guard<std::mutex> g(gListLock);
      // find, not [], so that listing a label or an edit control does not leave an empty list
      // record behind for it.
      auto it = Lists().find(c);
      if (it != Lists().end()) {
        for (const std::string& s : it->second.items) i.entries.push_back(Utf8(s));
        i.selection = it->second.selection;
      }
    }
    // A list view's rows: the texts of its columns, tab-separated.
    std::vector<std::vector<std::string>> rows;
    // Called with gListLock released; the lock covered just the copying of the entries above.
    if (xtuser::ListViewRows(c, &rows, &i.selection)) {
      for (const auto& row : rows) {
        std::string line;
        for (size_t k = 0; k < row.size(); ++k) line += (k ? "\t" : "") + Utf8(row[k]);
        i.entries.push_back(line);
      }
    }
    out.push_back(std::move(i));
  }
  return out;
}

bool ChooseDialogListEntry(HWND dialog, int id, int index, bool doubleClick) {
  HWND c = GetDlgItem(dialog, id);
  // A disabled dialog is refused as well, as when a modal dialog opened over it has disabled it: a
  // user could not reach its controls either.
  if (!c || !IsWindowEnabled(c) || !IsWindowEnabled(dialog)) return false;
  std::string cls = ClassOf(c);
  if (cls == WC_LISTVIEW) {
    // The mouse on the row (or, for -1, below the last one).
    int count = static_cast<int>(SendMessage(c, LVM_GETITEMCOUNT, 0, 0));
    RECT r{};
    POINT p;
    if (index >= 0) {
      if (index >= count) return false;
      // Must come before the rectangle is fetched, because scrolling moves the row.
      SendMessage(c, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
      // LVM_GETITEMRECT reads from the left field which part of the item is wanted, and then
      // overwrites the rectangle.
      r.left = LVIR_BOUNDS;
      if (!SendMessage(c, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return false;
      // Near the row's left end, at most 8 pixels in: a row 200 wide is clicked at 8, one 10 wide
      // at 5.
      p = POINT{r.left + std::min<LONG>(8, (r.right - r.left) / 2), (r.top + r.bottom) / 2};
    } else {
      if (index != -1) return false;
      RECT client;
      GetClientRect(c, &client);
      if (count > 0) {
        r.left = LVIR_BOUNDS;
        SendMessage(c, LVM_GETITEMRECT, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(&r));
      } else {
        r = RECT{0, 0, 0, 0};
      }
      // Four pixels under the last row, but at least 34 from the top: a last row ending at 80
      // gives 84, an empty list 34. If that is beyond the client area there is no free space to
      // click.
      p = POINT{client.right / 2, std::max<LONG>(r.bottom, client.top + 30) + 4};
      if (p.y >= client.bottom) return false;
    }
    return ClickAt(c, p, doubleClick ? 2 : 1);
  }
  if (cls == "LISTBOX") {
    if (SendMessage(c, LB_SETCURSEL, static_cast<WPARAM>(index), 0) == LB_ERR) return false;
    // LB_SETCURSEL sends no notification by itself, so the parent is told here, as it would be
    // after a user's choice.
    Notify(c, LBN_SELCHANGE);
    // The parent's answer to the first notification may have destroyed the control.
    if (doubleClick && IsWindow(c)) Notify(c, LBN_DBLCLK);
    return true;
  }
  if (cls == "COMBOBOX") {
    if (SendMessage(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) return false;
    Notify(c, CBN_SELCHANGE);
    return true;
  }
  return false;
}

bool TypeDialogText(HWND dialog, int id, const std::string& utf8) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !IsWindowEnabled(c) || !IsWindowEnabled(dialog)) return false;
  if (GetWindowLongPtr(c, GWL_STYLE) & ES_READONLY) return false;
  // An edit control reports the new text to its parent as EN_CHANGE from its WM_SETTEXT handling,
  // so the dialog reacts as it does to typing.
  return SetWindowText(c, Sjis(utf8).c_str()) != 0;
}

bool PressDialogItem(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !IsWindowEnabled(c) || !IsWindowEnabled(dialog)) return false;
  RECT r;
  GetClientRect(c, &r);
  // Clicks the middle of the control through the mouse, so it fails if another window covers that
  // point.
  return ClickAt(c, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 1);
}

bool ClickDialogButton(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !IsWindowEnabled(c) || !IsWindowEnabled(dialog) || ClassOf(c) != "BUTTON") return false;
  // Needs no mouse and works on a covered button. The parent has handled the click when this
  // returns, and the dialog may be gone by then.
  SendMessage(c, BM_CLICK, 0, 0);
  return true;
}

}  // namespace xtplat
