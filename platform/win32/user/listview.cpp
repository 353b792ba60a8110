// The list view control in report view: a header row of columns over rows
// of items, each with a text per column and an application value; one item
// selected and one focused at a time (the single-selection style is the
// only one offered); mouse clicks and the arrow keys move the selection,
// and the parent hears NM_CLICK, NM_DBLCLK and LVN_ITEMCHANGED.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/commctrl.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

using namespace xtuser;

namespace {

// Keeps one record per list view window in a map under gViewLock and serves messages, input and
// painting from it. ListViewProc creates the record at WM_CREATE and drops it at WM_NCDESTROY;
// messages it does not handle go to ListViewMessage and then to DefWindowProc. Clicks and keys
// pass through Choose to SetState, which changes the items under the lock and tells the parent
// after releasing it. The lock is not recursive, so the font, height and hit-test helpers, which
// take it themselves, must be called outside a WithView body. InitCommonControls has to register
// the class before a control can be created.
constexpr int kTextPadding = 6;  // left of each cell's text

struct Column {
  std::string text;
  // Pixels; layout and painting treat a negative width as 0.
  int width = 0;
  int fmt = LVCFMT_LEFT;
};

struct Item {
  // May be shorter than the column list: a missing text reads as empty and is not drawn.
  std::vector<std::string> texts;  // by column
  LPARAM param = 0;
  UINT state = 0;
};

struct ListView {
  std::vector<Column> columns;
  std::vector<Item> items;
  // Null selects the default GUI font. The control does not delete the handle, so it stays the
  // caller's.
  HFONT font = nullptr;
  int top = 0;  // first row shown
  // Set by a button press in the control, so that a release without one sends no NM_CLICK.
  bool pressed = false;
};

std::mutex gViewLock;
std::map<HWND, ListView>& Views() {
  static std::map<HWND, ListView> views;
  return views;
}

// Runs f on the control's record under the lock; false when it has none.
template <typename F>
bool WithView(HWND hwnd, F&& f) {
  // f runs with the lock held, so it must not send messages or call WithView again; results are
  // carried out through captured variables.
  std::lock_guard<std::mutex> g(gViewLock);
  auto it = Views().find(hwnd);
  if (it == Views().end()) return false;
  f(it->second);
  return true;
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }

HFONT FontOf(HWND hwnd) {
  HFONT f = nullptr;
  WithView(hwnd, [&](ListView& v) { f = v.font; });
  // Fetches the stock font outside the lock; a window without a record gets it as well.
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int FontHeight(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  if (!dc) return 16;
  HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // The DC's own font is put back before the DC is released.
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return tm.tmHeight > 0 ? static_cast<int>(tm.tmHeight) : 16;
}

// Pixels above the first row. With a font 16 high the header takes 22 and each row 19; without a
// header the rows start at 0.
int HeaderHeight(HWND hwnd) { return (StyleOf(hwnd) & LVS_NOCOLUMNHEADER) ? 0 : FontHeight(hwnd) + 6; }
int RowHeight(HWND hwnd) { return FontHeight(hwnd) + 3; }

int TextWidth(HWND hwnd, const char* text) {
  HDC dc = GetDC(hwnd);
  if (!dc || !text) {
    if (dc) ReleaseDC(hwnd, dc);
    return 0;
  }
  HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
  SIZE sz{0, 0};
  GetTextExtentPoint(dc, text, static_cast<int>(std::strlen(text)), &sz);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return static_cast<int>(sz.cx);
}

int TotalWidth(const ListView& v) {
  int w = 0;
  for (const Column& c : v.columns) w += std::max(c.width, 0);
  return w;
}

// The row of item i in client coordinates (it may lie outside the client).
RECT ItemRect(HWND hwnd, const ListView& v, int i) {
  // The heights take the lock, so callers pass a copy of the record and hold no lock. With a
  // header of 22, rows of 19 and top = 2, item 5 starts at 22 + 3 * 19 = 79.
  int y = HeaderHeight(hwnd) + (i - v.top) * RowHeight(hwnd);
  return RECT{0, y, TotalWidth(v), y + RowHeight(hwnd)};
}

int HitItem(HWND hwnd, POINT p) {
  int hit = -1;
  // Measured before WithView, because both helpers take the lock.
  int header = HeaderHeight(hwnd), row = RowHeight(hwnd);
  WithView(hwnd, [&](ListView& v) {
    if (p.y < header || p.x < 0 || p.x >= TotalWidth(v)) return;
    // With a header of 22 and rows of 19, y = 60 is the third visible row: (60 - 22) / 19 = 2,
    // added to top. The header and the space beside or below the rows give -1.
    int i = v.top + (p.y - header) / row;
    if (i >= 0 && i < static_cast<int>(v.items.size())) hit = i;
  });
  return hit;
}

void Notify(HWND hwnd, void* nm, UINT code) {
  // Works because the structures passed in all begin with an NMHDR. They live on the caller's
  // stack, which is enough since the message is sent and not posted.
  auto* h = static_cast<NMHDR*>(nm);
  h->hwndFrom = hwnd;
  h->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  h->code = code;
  if (HWND parent = GetParent(hwnd)) SendMessage(parent, WM_NOTIFY, h->idFrom, reinterpret_cast<LPARAM>(nm));
}

// Sets the state bits of one item (-1: every item), keeping one selected and
// one focused item; the parent hears of each item that changed.
void SetState(HWND hwnd, int index, UINT state, UINT mask) {
  struct Change {
    int item;
    UINT before, after;
    LPARAM param;
  };
  // Changes are gathered under the lock and reported after it, since the parent may query or
  // change the control from its handler.
  std::vector<Change> changes;
  bool found = WithView(hwnd, [&](ListView& v) {
    int n = static_cast<int>(v.items.size());
    // An index past the end changes nothing; -1 passes and means every item.
    if (index >= n || index < -1) return;
    for (int i = 0; i < n; ++i) {
      Item& it = v.items[static_cast<size_t>(i)];
      UINT before = it.state;
      UINT after = before;
      // Only bits in the mask change. The other items lose just the bits being set here: selecting
      // item 4 alone takes the selection from item 1 but leaves its focus. Clearing bits on one
      // item does not touch the rest.
      if (index == -1 || i == index) after = (before & ~mask) | (state & mask);
      // Selecting or focusing one item takes it from the others.
      else if (index >= 0) after = before & ~(mask & state & (LVIS_SELECTED | LVIS_FOCUSED));
      it.state = after;
      if (before != after) changes.push_back({i, before, after, it.param});
    }
  });
  // Without a real change there is no repaint and no notification, so choosing the selected item
  // again stays silent.
  if (!found || changes.empty()) return;
  InvalidateRect(hwnd, nullptr, TRUE);
  for (const Change& c : changes) {
    NMLISTVIEW nm{};
    nm.iItem = c.item;
    nm.uOldState = c.before;
    nm.uNewState = c.after;
    nm.uChanged = LVIF_STATE;
    // Copied when the change was made, because a handler may have inserted or deleted items by the
    // time this is sent.
    nm.lParam = c.param;
    Notify(hwnd, &nm, LVN_ITEMCHANGED);
  }
}

int NextItem(HWND hwnd, int start, UINT flags) {
  int found = -1;
  WithView(hwnd, [&](ListView& v) {
    int n = static_cast<int>(v.items.size());
    // The search begins after start, so -1 includes the first item. Flags combine: an item must
    // have all the states asked for, and no flags accept the next item.
    for (int i = std::max(start + 1, 0); i < n; ++i) {
      UINT s = v.items[static_cast<size_t>(i)].state;
      if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
      if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
      found = i;
      return;
    }
  });
  return found;
}

void EnsureVisible(HWND hwnd, int index) {
  RECT c;
  GetClientRect(hwnd, &c);
  // Counts whole rows only, but at least one, so that a very low control can still scroll.
  int rows = std::max(1, (c.bottom - HeaderHeight(hwnd)) / RowHeight(hwnd));
  bool moved = false;
  WithView(hwnd, [&](ListView& v) {
    if (index < 0 || index >= static_cast<int>(v.items.size())) return;
    int top = v.top;
    if (index < top) top = index;
    // Scrolls just far enough to make the item the last whole row: with 4 rows and top = 0, item 9
    // gives top = 6, showing 6 to 9.
    if (index >= top + rows) top = index - rows + 1;
    moved = top != v.top;
    v.top = top;
  });
  if (moved) InvalidateRect(hwnd, nullptr, TRUE);
}

// The user's choice of an item (-1: none): selected and focused.
void Choose(HWND hwnd, int index) {
  if (index < 0) {
    // A click on empty space clears the selection but not the focus, so the arrow keys go on from
    // the old place.
    SetState(hwnd, -1, 0, LVIS_SELECTED);
    return;
  }
  SetState(hwnd, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EnsureVisible(hwnd, index);
}

void ClickNotify(HWND hwnd, UINT code, int item, LPARAM point) {
  NMITEMACTIVATE nm{};
  nm.iItem = item;
  // The words are widened as signed values, because a point left of or above the client is
  // negative. The item is -1 when no row was hit.
  nm.ptAction = POINT{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(point))),
                      static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(point)))};
  Notify(hwnd, &nm, code);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  ListView v;
  // Draws from a copy, since the font and height helpers below need the lock and the drawing
  // should not hold it.
  WithView(hwnd, [&](ListView& view) { v = view; });
  HGDIOBJ oldFont = SelectObject(dc, FontOf(hwnd));
  SetBkMode(dc, TRANSPARENT);
  const int header = HeaderHeight(hwnd), row = RowHeight(hwnd);
  const bool focused = GetFocus() == hwnd;
  const bool showAlways = StyleOf(hwnd) & LVS_SHOWSELALWAYS;
  if (header > 0) {
    int x = 0;
    // Runs one step past the columns for the filler cell: with a client 300 wide and columns of
    // 100 and 80, it is 120 wide.
    for (size_t c = 0; c <= v.columns.size(); ++c) {
      // The last cell fills the rest of the header.
      int w = c < v.columns.size() ? std::max(v.columns[c].width, 0) : std::max(0, static_cast<int>(client.right) - x);
      if (w <= 0) continue;
      RECT cell{x, 0, x + w, header};
      FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
      if (c < v.columns.size()) {
        RECT t{cell.left + kTextPadding, cell.top, cell.right - 2, cell.bottom};
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawText(dc, v.columns[c].text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      }
      x += w;
    }
  }
  for (int i = v.top; i < static_cast<int>(v.items.size()); ++i) {
    const Item& it = v.items[static_cast<size_t>(i)];
    int y = header + (i - v.top) * row;
    // A row cut off by the bottom edge is still drawn; the first one wholly below ends the loop.
    if (y >= client.bottom) break;
    RECT line{0, y, TotalWidth(v), y + row};
    bool selected = it.state & LVIS_SELECTED;
    // Without the focus a selected row looks like any other unless LVS_SHOWSELALWAYS is set; then
    // it gets the button face colour in place of the highlight.
    bool shown = selected && (focused || showAlways);
    if (shown) FillRect(dc, &line, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(shown && focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    int x = 0;
    for (size_t c = 0; c < v.columns.size(); ++c) {
      int w = std::max(v.columns[c].width, 0);
      if (c < it.texts.size() && w > 0) {
        RECT t{x + kTextPadding, y, x + w - 2, y + row};
        DrawText(dc, it.texts[c].c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      }
      x += w;
    }
    if (focused && (it.state & LVIS_FOCUSED)) DrawFocusRect(dc, &line);
  }
  // The DC gets its own font back before EndPaint ends its use.
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
}

LRESULT KeyDown(HWND hwnd, WPARAM key) {
  // The focused item is where movement starts; -1 means there is none yet, and each key below
  // allows for that.
  int count = 0, focus = NextItem(hwnd, -1, LVNI_FOCUSED);
  WithView(hwnd, [&](ListView& v) { count = static_cast<int>(v.items.size()); });
  RECT c;
  GetClientRect(hwnd, &c);
  int page = std::max(1, (c.bottom - HeaderHeight(hwnd)) / RowHeight(hwnd));
  int to = focus;
  switch (key) {
    case VK_UP: to = focus < 0 ? 0 : focus - 1; break;
    case VK_DOWN: to = focus < 0 ? 0 : focus + 1; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = count - 1; break;
    // Needs no test for a missing focus: the result is negative and is clamped to the first item.
    case VK_PRIOR: to = focus - page; break;
    case VK_NEXT: to = focus < 0 ? page - 1 : focus + page; break;
    case VK_SPACE: to = focus < 0 ? 0 : focus; break;
    default: return 0;
  }
  // Must come before the clamp, whose upper bound would be -1 for an empty list.
  if (count == 0) return 0;
  // Movement stops at the ends: with 10 items, focus on 8 and a page of 4, Page Down asks for 12
  // and gets 9.
  Choose(hwnd, std::clamp(to, 0, count - 1));
  return 0;
}

bool CopyOut(const std::string& s, LPSTR out, int size) {
  if (!out || size <= 0) return false;
  // Cuts the text to leave room for the final zero: "Name" into 4 bytes becomes "Nam". With no
  // buffer or no size, nothing is written.
  size_t n = std::min(s.size(), static_cast<size_t>(size) - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
  return true;
}

// Answers the LVM_ messages. handled is true unless the switch falls through to the end, which
// tells ListViewProc to use DefWindowProc. Many messages carry an item or column index in wParam,
// where -1 is a legal value for some.
LRESULT ListViewMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
  *handled = true;
  int index = static_cast<int>(static_cast<INT_PTR>(wp));
  switch (msg) {
    case LVM_GETITEMCOUNT: {
      LRESULT n = 0;
      WithView(hwnd, [&](ListView& v) { n = static_cast<LRESULT>(v.items.size()); });
      return n;
    }
    case LVM_INSERTCOLUMN: {
      const auto* col = reinterpret_cast<const LVCOLUMN*>(lp);
      if (!col) return -1;
      LRESULT at = -1;
      WithView(hwnd, [&](ListView& v) {
        Column c;
        if ((col->mask & LVCF_TEXT) && col->pszText) c.text = col->pszText;
        if (col->mask & LVCF_WIDTH) c.width = col->cx;
        if (col->mask & LVCF_FMT) c.fmt = col->fmt;
        // An index past the end appends, one below 0 inserts in front; the place really used is
        // returned.
        int i = std::clamp(index, 0, static_cast<int>(v.columns.size()));
        v.columns.insert(v.columns.begin() + i, c);
        // Keeps texts under their columns: inserting at 1 turns {a, b} into {a, "", b}. Rows that
        // end before the new column need no change, as missing texts read as empty.
        for (Item& it : v.items)
          if (static_cast<int>(it.texts.size()) > i) it.texts.insert(it.texts.begin() + i, std::string());
        at = i;
      });
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case LVM_GETCOLUMNWIDTH: {
      LRESULT w = 0;
      WithView(hwnd, [&](ListView& v) {
        if (index >= 0 && index < static_cast<int>(v.columns.size())) w = v.columns[static_cast<size_t>(index)].width;
      });
      return w;
    }
    case LVM_SETCOLUMNWIDTH: {
      bool ok = false;
      WithView(hwnd, [&](ListView& v) {
        if (index < 0 || index >= static_cast<int>(v.columns.size())) return;
        // The width is the signed low word of lParam; a negative one is stored as 0, which hides
        // the column.
        v.columns[static_cast<size_t>(index)].width = std::max(0, static_cast<int>(static_cast<int16_t>(LOWORD(lp))));
        ok = true;
      });
      if (ok) InvalidateRect(hwnd, nullptr, TRUE);
      return ok;
    }
    case LVM_GETCOLUMN: {
      auto* col = reinterpret_cast<LVCOLUMN*>(lp);
      bool ok = false;
      WithView(hwnd, [&](ListView& v) {
        if (!col || index < 0 || index >= static_cast<int>(v.columns.size())) return;
        const Column& c = v.columns[static_cast<size_t>(index)];
        // Fills only the fields whose mask bits the caller set.
        if (col->mask & LVCF_WIDTH) col->cx = c.width;
        if (col->mask & LVCF_FMT) col->fmt = c.fmt;
        if (col->mask & LVCF_TEXT) CopyOut(c.text, col->pszText, col->cchTextMax);
        ok = true;
      });
      return ok;
    }
    case LVM_INSERTITEM: {
      const auto* item = reinterpret_cast<const LVITEM*>(lp);
      // Only whole items can be inserted; the texts of further columns are set afterwards with
      // LVM_SETITEM or LVM_SETITEMTEXT.
      if (!item || item->iSubItem != 0) return -1;
      LRESULT at = -1;
      WithView(hwnd, [&](ListView& v) {
        Item it;
        // Every inserted item gets a first text, even if an empty one.
        it.texts.push_back((item->mask & LVIF_TEXT) && item->pszText ? item->pszText : "");
        if (item->mask & LVIF_PARAM) it.param = item->lParam;
        if (item->mask & LVIF_STATE) it.state = item->state & item->stateMask & (LVIS_SELECTED | LVIS_FOCUSED);
        // An index past the end appends: 99 in a list of 3 items gives 3, which is also the
        // result.
        int i = std::clamp(item->iItem, 0, static_cast<int>(v.items.size()));
        v.items.insert(v.items.begin() + i, it);
        at = i;
      });
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case LVM_SETITEM:
    case LVM_SETITEMTEXT: {
      const auto* item = reinterpret_cast<const LVITEM*>(lp);
      if (!item) return FALSE;
      // LVM_SETITEM names the item in the structure, LVM_SETITEMTEXT in wParam; the latter ignores
      // the structure's mask and sets text alone.
      int i = msg == LVM_SETITEM ? item->iItem : index;
      bool ok = false;
      UINT mask = msg == LVM_SETITEM ? item->mask : LVIF_TEXT;
      WithView(hwnd, [&](ListView& v) {
        // The subitem must be an existing column, except that subitem 0 is accepted before any
        // column has been added.
        if (i < 0 || i >= static_cast<int>(v.items.size()) || item->iSubItem < 0 ||
            item->iSubItem >= static_cast<int>(std::max<size_t>(v.columns.size(), 1)))
          return;
        Item& it = v.items[static_cast<size_t>(i)];
        if (mask & LVIF_TEXT) {
          // Rows grow only when a later column is first written; texts skipped over become empty.
          if (it.texts.size() <= static_cast<size_t>(item->iSubItem)) it.texts.resize(static_cast<size_t>(item->iSubItem) + 1);
          it.texts[static_cast<size_t>(item->iSubItem)] = item->pszText ? item->pszText : "";
        }
        // The application value belongs to the whole item, so it is taken only with subitem 0.
        if ((mask & LVIF_PARAM) && item->iSubItem == 0) it.param = item->lParam;
        ok = true;
      });
      // Done after WithView has returned, because SetState takes the lock itself and notifies the
      // parent.
      if (ok && msg == LVM_SETITEM && (item->mask & LVIF_STATE)) SetState(hwnd, i, item->state, item->stateMask);
      if (ok) InvalidateRect(hwnd, nullptr, TRUE);
      return ok;
    }
    case LVM_GETITEM:
    case LVM_GETITEMTEXT: {
      auto* item = reinterpret_cast<LVITEM*>(lp);
      if (!item) return msg == LVM_GETITEM ? FALSE : 0;
      int i = msg == LVM_GETITEM ? item->iItem : index;
      UINT mask = msg == LVM_GETITEM ? item->mask : LVIF_TEXT;
      LRESULT r = 0;
      bool ok = false;
      WithView(hwnd, [&](ListView& v) {
        if (i < 0 || i >= static_cast<int>(v.items.size()) || item->iSubItem < 0) return;
        const Item& it = v.items[static_cast<size_t>(i)];
        if (mask & LVIF_TEXT) {
          static const std::string empty;
          // A column this row has no text for is read as empty rather than refused.
          const std::string& s = static_cast<size_t>(item->iSubItem) < it.texts.size()
                                     ? it.texts[static_cast<size_t>(item->iSubItem)]
                                     : empty;
          // r becomes the length actually copied, so "Report" into 4 bytes gives 3.
          // LVM_GETITEMTEXT returns it, while LVM_GETITEM returns whether the item was found.
          if (CopyOut(s, item->pszText, item->cchTextMax))
            r = static_cast<LRESULT>(std::min(s.size(), static_cast<size_t>(item->cchTextMax) - 1));
        }
        if (mask & LVIF_PARAM) item->lParam = it.param;
        if (mask & LVIF_STATE) item->state = it.state & item->stateMask;
        ok = true;
      });
      return msg == LVM_GETITEM ? ok : r;
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEM*>(lp);
      if (!item) return FALSE;
      SetState(hwnd, index, item->state, item->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      LRESULT s = 0;
      WithView(hwnd, [&](ListView& v) {
        if (index >= 0 && index < static_cast<int>(v.items.size()))
          s = v.items[static_cast<size_t>(index)].state & static_cast<UINT>(lp);
      });
      return s;
    }
    case LVM_GETNEXTITEM: return NextItem(hwnd, index, static_cast<UINT>(LOWORD(lp)));
    case LVM_GETSELECTEDCOUNT: {
      LRESULT n = 0;
      WithView(hwnd, [&](ListView& v) {
        for (const Item& it : v.items) n += (it.state & LVIS_SELECTED) ? 1 : 0;
      });
      return n;
    }
    case LVM_FINDITEM: {
      const auto* find = reinterpret_cast<const LVFINDINFO*>(lp);
      LRESULT found = -1;
      if (!find) return -1;
      WithView(hwnd, [&](ListView& v) {
        // Starts after the given index, so -1 searches from the first item.
        for (int i = std::max(index + 1, 0); i < static_cast<int>(v.items.size()); ++i) {
          const Item& it = v.items[static_cast<size_t>(i)];
          // The application value takes precedence when both flags are set. Strings must match the
          // whole first text, ignoring case.
          bool match = (find->flags & LVFI_PARAM) ? it.param == find->lParam
                       : (find->flags & LVFI_STRING) && find->psz && !it.texts.empty()
                           ? strcasecmp(it.texts[0].c_str(), find->psz) == 0
                           : false;
          if (match) {
            found = i;
            return;
          }
        }
      });
      return found;
    }
    case LVM_DELETEITEM:
    case LVM_DELETEALLITEMS: {
      bool ok = false;
      WithView(hwnd, [&](ListView& v) {
        if (msg == LVM_DELETEALLITEMS) {
          v.items.clear();
          v.top = 0;
          ok = true;
        } else if (index >= 0 && index < static_cast<int>(v.items.size())) {
          v.items.erase(v.items.begin() + index);
          // Keeps the first row shown on an existing item: deleting from 10 items with top = 9
          // leaves 9 items and moves top to 8.
          v.top = std::min(v.top, std::max(0, static_cast<int>(v.items.size()) - 1));
          ok = true;
        }
      });
      if (ok) InvalidateRect(hwnd, nullptr, TRUE);
      return ok;
    }
    case LVM_GETSTRINGWIDTH: return TextWidth(hwnd, reinterpret_cast<const char*>(lp));
    case LVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      bool ok = false;
      WithView(hwnd, [&](ListView& v) {
        if (!r || index < 0 || index >= static_cast<int>(v.items.size())) return;
        ok = true;
      });
      if (!ok) return FALSE;
      // ItemRect takes the lock through the height helpers, so it works on a copy outside
      // WithView.
      ListView copy;
      WithView(hwnd, [&](ListView& v) { copy = v; });
      *r = ItemRect(hwnd, copy, index);
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lp);
      if (!info) return -1;
      int i = HitItem(hwnd, info->pt);
      info->iItem = i;
      info->iSubItem = 0;
      // A hit anywhere in a row counts as its label, whichever column it falls in.
      info->flags = i < 0 ? LVHT_NOWHERE : LVHT_ONITEMLABEL;
      return i;
    }
    case LVM_ENSUREVISIBLE: EnsureVisible(hwnd, index); return TRUE;
  }
  *handled = false;
  return 0;
}

LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      std::lock_guard<std::mutex> g(gViewLock);
      // From here on WithView finds the control; before this, and after WM_NCDESTROY, requests
      // fall back to their empty results.
      Views()[hwnd] = ListView{};
      return 0;
    }
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> g(gViewLock);
      Views().erase(hwnd);
      break;
    }
    case WM_SETFONT:
      WithView(hwnd, [&](ListView& v) { v.font = reinterpret_cast<HFONT>(wp); });
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: {
      HFONT f = nullptr;
      WithView(hwnd, [&](ListView& v) { f = v.font; });
      // Returns what was set, so null while the default font is in use.
      return reinterpret_cast<LRESULT>(f);
    }
    // Makes a dialog leave the arrow keys and characters to the control instead of using them to
    // move between controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_ERASEBKGND: return 1;  // the paint fills the whole client
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      // The focus decides how the selected row is coloured, so the rows must be drawn again.
      InvalidateRect(hwnd, nullptr, TRUE);
      NMHDR nm{};
      Notify(hwnd, &nm, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // The focus moves before the selection, so the parent hears NM_SETFOCUS before
      // LVN_ITEMCHANGED.
      SetFocus(hwnd);
      POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp))), static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)))};
      Choose(hwnd, HitItem(hwnd, p));
      WithView(hwnd, [&](ListView& v) { v.pressed = true; });
      return 0;
    }
    case WM_LBUTTONUP: {
      bool pressed = false;
      WithView(hwnd, [&](ListView& v) {
        pressed = v.pressed;
        v.pressed = false;
      });
      POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp))), static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)))};
      // The item is the one under the release point, which may differ from the one pressed and
      // selected.
      if (pressed) ClickNotify(hwnd, NM_CLICK, HitItem(hwnd, p), lp);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp))), static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)))};
      int i = HitItem(hwnd, p);
      Choose(hwnd, i);
      // The release that follows then sends no further NM_CLICK: down, up, double click, up gives
      // one NM_CLICK and one NM_DBLCLK.
      WithView(hwnd, [&](ListView& v) { v.pressed = false; });
      ClickNotify(hwnd, NM_DBLCLK, i, lp);
      return 0;
    }
    case WM_KEYDOWN: {
      NMHDR nm{};
      Notify(hwnd, &nm, LVN_KEYDOWN);
      return KeyDown(hwnd, wp);
    }
    default: {
      bool handled = false;
      LRESULT r = ListViewMessage(hwnd, msg, wp, lp, &handled);
      if (handled) return r;
    }
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

}  // namespace

void InitCommonControls() {
  WNDCLASS existing;
  // A second call finds the class registered and does nothing.
  if (GetClassInfo(nullptr, WC_LISTVIEW, &existing)) return;
  WNDCLASS wc{};
  // Without this style RouteMouse would deliver the second press as a plain WM_LBUTTONDOWN, and
  // NM_DBLCLK would not be sent.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = ListViewProc;
  wc.lpszClassName = WC_LISTVIEW;
  RegisterClass(&wc);
}

namespace xtuser {

// Copies the texts out under the lock. selected is the first selected item or -1, and is written
// even when the window has no record; rows is then left as it was. A row may hold fewer texts than
// there are columns.
bool ListViewRows(HWND hwnd, std::vector<std::vector<std::string>>* rows, int* selected) {
  *selected = -1;
  return WithView(hwnd, [&](ListView& v) {
    rows->clear();
    for (size_t i = 0; i < v.items.size(); ++i) {
      rows->push_back(v.items[i].texts);
      if ((v.items[i].state & LVIS_SELECTED) && *selected < 0) *selected = static_cast<int>(i);
    }
  });
}

}  // namespace xtuser
