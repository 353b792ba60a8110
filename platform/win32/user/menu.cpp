// Menus: records of items, the program's menu resources, each window's
// system menu, and TrackPopupMenu, which draws nothing: the control channel
// chooses an item (or none) for it.
#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"

namespace {

// For an item that opens a submenu, popup holds that menu's handle and id is -1. For the others
// popup is null and id is the command.
struct MenuItem {
  UINT flags;  // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED
  UINT_PTR id;
  std::string text;  // code page 932
  HMENU popup;
};

struct Menu {
  bool popup;
  std::vector<MenuItem> items;
};

// Map nodes don't move, so a Menu* from Find stays good while other menus are added, until that
// menu is erased. A MenuItem* is weaker: adding or erasing items in its menu can invalidate it.
std::map<uintptr_t, Menu>& Menus() {
  static std::map<uintptr_t, Menu> m;
  return m;
}
// Handles are plain counters, stepped by 4 and not handed out again, so a stale handle finds
// nothing instead of reaching a newer menu.
uintptr_t gNextMenu = 0x60000;
std::deque<UINT> gMenuChoices;

Menu* Find(HMENU h) {
  auto it = Menus().find(reinterpret_cast<uintptr_t>(h));
  return it == Menus().end() ? nullptr : &it->second;
}

HMENU NewMenu(bool popup) {
  uintptr_t h = gNextMenu;
  gNextMenu += 4;
  Menus()[h] = Menu{popup, {}};
  return reinterpret_cast<HMENU>(h);
}

// The item named by id (searching popups too) or by position.
MenuItem* Locate(HMENU h, UINT which, UINT flags, Menu** owner = nullptr, size_t* index = nullptr) {
  Menu* m = Find(h);
  if (!m) return nullptr;
  // A position counts only within the given menu and does not reach into popups.
  if (flags & MF_BYPOSITION) {
    if (which >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    if (index) *index = which;
    return &m->items[which];
  }
  // The menu's own items are tried before any popup, so an id present at both levels resolves to
  // the outer one. Popups and separators cannot be found by id.
  for (size_t i = 0; i < m->items.size(); ++i) {
    MenuItem& it = m->items[i];
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == which) {
      if (owner) *owner = m;
      if (index) *index = i;
      return &it;
    }
  }
  // The search goes depth first. owner and index then describe the submenu that holds the item,
  // which is where callers must insert or erase.
  for (MenuItem& it : m->items)
    if (it.flags & MF_POPUP)
      if (MenuItem* found = Locate(it.popup, which, flags, owner, index)) return found;
  return nullptr;
}

MenuItem MakeItem(UINT flags, UINT_PTR id, LPCSTR text) {
  // Only state and kind bits are stored; lookup bits such as MF_BYPOSITION are dropped here.
  MenuItem it{flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_OWNERDRAW), id, {}, nullptr};
  // With MF_POPUP the id argument carries the submenu's handle, as in the Win32 call.
  if (flags & MF_POPUP) {
    it.popup = reinterpret_cast<HMENU>(id);
    it.id = static_cast<UINT_PTR>(-1);
  }
  // For an owner-drawn item the text argument is the program's own data, not a string, so it must
  // not be read as one.
  if (!(flags & (MF_SEPARATOR | MF_OWNERDRAW)) && text) it.text = text;
  return it;
}

std::string ToSjis(const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  size_t n = xtplat::Utf8ToSjis(utf8.data(), utf8.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

std::string ToUtf8(const std::string& sjis) {
  // A half-width katakana is one byte in code page 932 and three in UTF-8, so five bytes of text
  // get a 16-byte buffer, trimmed afterwards to the length written.
  std::string out(sjis.size() * 3 + 1, '\0');
  size_t n = xtplat::SjisToUtf8(sjis.data(), sjis.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

// resources/menus.txt: "MENU <id>", "POPUP <label>" ... "END", "ITEM <id>
// <label>", "SEPARATOR", "END"; labels in UTF-8.
bool LoadMenuResource(UINT wanted, HMENU into) {
  std::ifstream in(std::string(xtplat::InstallDir()) + "/menus.txt");
  if (!in) return false;
  std::string line;
  bool inside = false;
  // The top of the stack is the menu being filled. POPUP pushes, END pops, and the END that
  // empties it closes the whole resource.
  std::vector<HMENU> stack;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t s = line.find_first_not_of(" \t");
    if (s == std::string::npos || line[s] == '#') continue;
    line = line.substr(s);
    if (!inside) {
      if (line.rfind("MENU ", 0) == 0 && std::strtoul(line.c_str() + 5, nullptr, 10) == wanted) {
        inside = true;
        stack.push_back(into);
      }
      continue;
    }
    if (line == "END") {
      stack.pop_back();
      if (stack.empty()) return true;
    } else if (line == "SEPARATOR") {
      AppendMenu(stack.back(), MF_SEPARATOR, 0, nullptr);
    } else if (line.rfind("POPUP ", 0) == 0) {
      HMENU sub = CreatePopupMenu();
      // The submenu is attached while still empty, so if the file stops early, destroying the root
      // menu also frees it.
      AppendMenu(stack.back(), MF_POPUP, reinterpret_cast<UINT_PTR>(sub), ToSjis(line.substr(6)).c_str());
      stack.push_back(sub);
    } else if (line.rfind("ITEM ", 0) == 0) {
      char* end = nullptr;
      unsigned long id = std::strtoul(line.c_str() + 5, &end, 10);
      // strtoul stops at the character after the number and the label starts one past it: "ITEM
      // 101 Open" gives id 101 and "Open".
      std::string label = end && *end ? std::string(end + 1) : std::string();
      AppendMenu(stack.back(), MF_STRING, id, ToSjis(label).c_str());
    }
  }
  // Reached when the id was not found or the file ended before its last END; into may then be
  // partly filled, and LoadMenu destroys it.
  return false;
}

void Walk(HMENU h, int depth, std::vector<xtplat::MenuItemInfo>* out) {
  Menu* m = Find(h);
  // The root is depth 0, so five levels are listed. The limit also ends the walk if a menu
  // contains itself.
  if (!m || depth > 4) return;
  for (const MenuItem& it : m->items) {
    out->push_back(xtplat::MenuItemInfo{static_cast<UINT>(it.id), it.flags, ToUtf8(it.text), depth});
    if (it.flags & MF_POPUP) Walk(it.popup, depth + 1, out);
  }
}

}  // namespace

namespace xtuser {

HMENU DefaultSystemMenu() {
  HMENU m = NewMenu(true);
  AppendMenu(m, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenu(m, MF_STRING, SC_MOVE, "&Move");
  AppendMenu(m, MF_STRING, SC_SIZE, "&Size");
  AppendMenu(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  AppendMenu(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  AppendMenu(m, MF_SEPARATOR, 0, nullptr);
  AppendMenu(m, MF_STRING, SC_CLOSE, "&Close");
  return m;
}

// A handle the program has already destroyed does no harm here, since DestroyMenu finds no record
// and returns FALSE.
void DestroyWindowMenus(HMENU sysMenu, HMENU menu) {
  if (sysMenu) DestroyMenu(sysMenu);
  if (menu) DestroyMenu(menu);
}

}  // namespace xtuser

using namespace xtuser;

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  auto it = Menus().find(reinterpret_cast<uintptr_t>(menu));
  if (it == Menus().end()) return FALSE;
  // The submenu handles are copied out because erasing the menu frees its items. Erasing before
  // recursing also lets a menu that contains itself terminate.
  std::vector<HMENU> subs;
  for (const MenuItem& i : it->second.items)
    if (i.flags & MF_POPUP) subs.push_back(i.popup);
  Menus().erase(it);
  for (HMENU s : subs) DestroyMenu(s);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return Find(menu) != nullptr; }

HMENU LoadMenu(HINSTANCE, LPCSTR name) {
  // Menus can be loaded only by integer id; a string name yields null.
  if (!IS_INTRESOURCE(name)) return nullptr;
  HMENU m = CreateMenu();
  if (!LoadMenuResource(static_cast<UINT>(reinterpret_cast<uintptr_t>(name)), m)) {
    DestroyMenu(m);
    return nullptr;
  }
  return m;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR item) {
  Menu* m = Find(menu);
  if (!m) return FALSE;
  m->items.push_back(MakeItem(flags, id, item));
  return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR item) {
  Menu* owner = nullptr;
  size_t index = 0;
  if (position == static_cast<UINT>(-1) && (flags & MF_BYPOSITION)) return AppendMenu(menu, flags, id, item);
  // When nothing matches, the item goes at the end: position 3 in a menu of three items appends.
  // An unknown menu still fails, inside AppendMenu.
  if (!Locate(menu, position, flags, &owner, &index)) return AppendMenu(menu, flags & ~MF_BYPOSITION, id, item);
  owner->items.insert(owner->items.begin() + static_cast<ptrdiff_t>(index), MakeItem(flags, id, item));
  return TRUE;
}

// The item is replaced whole, so a check mark or grayed state not repeated in flags is lost.
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCSTR item) {
  MenuItem* it = Locate(menu, position, flags);
  if (!it) return FALSE;
  *it = MakeItem(flags, id, item);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  Menu* owner = nullptr;
  size_t index = 0;
  MenuItem* it = Locate(menu, position, flags, &owner, &index);
  if (!it) return FALSE;
  // Read the submenu handle before the erase, which invalidates the item pointer.
  HMENU sub = (it->flags & MF_POPUP) ? it->popup : nullptr;
  owner->items.erase(owner->items.begin() + static_cast<ptrdiff_t>(index));
  if (sub) DestroyMenu(sub);
  return TRUE;
}

// Unlike DeleteMenu, this leaves a removed popup's menu alive, and the caller can still use its
// handle.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  Menu* owner = nullptr;
  size_t index = 0;
  if (!Locate(menu, position, flags, &owner, &index)) return FALSE;
  owner->items.erase(owner->items.begin() + static_cast<ptrdiff_t>(index));
  return TRUE;
}

BOOL ChangeMenu(HMENU menu, UINT command, LPCSTR item, UINT newId, UINT flags) {
  // The action bits choose the call below and are stripped; MF_BYPOSITION and the item state bits
  // pass through. With no action bit set, the call inserts.
  UINT how = flags & ~(MF_APPEND | MF_DELETE | MF_CHANGE | MF_REMOVE);
  if (flags & MF_APPEND) return AppendMenu(menu, how, newId, item);
  if (flags & MF_DELETE) return DeleteMenu(menu, command, how);
  if (flags & MF_REMOVE) return RemoveMenu(menu, command, how);
  if (flags & MF_CHANGE) return ModifyMenu(menu, command, how, newId, item);
  return InsertMenu(menu, command, how, newId, item);
}

UINT EnableMenuItem(HMENU menu, UINT id, UINT enable) {
  MenuItem* it = Locate(menu, id, enable & MF_BYPOSITION);
  if (!it) return static_cast<UINT>(-1);
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  // MF_ENABLED is zero, so passing it clears both bits. On a grayed item that returns MF_GRAYED,
  // the state before the call.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

DWORD CheckMenuItem(HMENU menu, UINT id, UINT check) {
  MenuItem* it = Locate(menu, id, check & MF_BYPOSITION);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

UINT GetMenuState(HMENU menu, UINT id, UINT flags) {
  MenuItem* it = Locate(menu, id, flags);
  // A plain enabled item has flags 0, so a missing one is reported as -1.
  return it ? it->flags : static_cast<UINT>(-1);
}

int GetMenuString(HMENU menu, UINT id, LPSTR buffer, int size, UINT flags) {
  MenuItem* it = Locate(menu, id, flags);
  if (!it) return 0;
  // Without a usable buffer the call returns the full text length in bytes, not counting the
  // terminator.
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  lstrcpyn(buffer, it->text.c_str(), size);
  // The length of what fitted, at most size - 1, not of the full text.
  return lstrlen(buffer);
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = Find(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = Find(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem& it = m->items[static_cast<size_t>(position)];
  // A popup has no command id, so it gives the same -1 as a bad position.
  return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : static_cast<UINT>(it.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu* m = Find(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  const MenuItem& it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  HMENU old = nullptr, made = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    Window* w = FindWindowRecord(hwnd);
    if (!w) return nullptr;
    if (revert) {
      old = w->sysMenu;
      w->sysMenu = nullptr;
    } else if (w->sysMenu) {
      return w->sysMenu;
    }
  }
  // The old menu is destroyed after the lock is released. The window now has none, and the next
  // call without revert builds a fresh default.
  if (revert) {
    if (old) DestroyMenu(old);
    return nullptr;
  }
  made = DefaultSystemMenu();
  std::lock_guard<std::mutex> g(Lock());
  // The lock was released while the menu was built, so the window may be gone and its earlier
  // record pointer cannot be reused.
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    DestroyMenu(made);
    return nullptr;
  }
  w->sysMenu = made;
  return made;
}

HMENU GetMenu(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  return w ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  // Child windows have no menu bar, so they are refused. For others the previous menu is only
  // detached, not destroyed.
  if (!w || (w->style & WS_CHILD)) return FALSE;
  w->menu = menu;
  return TRUE;
}

BOOL DrawMenuBar(HWND) { return TRUE; }

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!Find(menu)) return FALSE;
  if (owner) {
    // SendMessage returns after the owner has handled it, so items it grays or enables here count
    // in the check of the choice below.
    SendMessage(owner, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  // Zero means that no item was chosen. An empty queue gives it, and so does a queued 0, which
  // uses up one entry.
  UINT choice = 0;
  if (!gMenuChoices.empty()) {
    choice = gMenuChoices.front();
    gMenuChoices.pop_front();
  }
  MenuItem* it = choice ? Locate(menu, choice, MF_BYCOMMAND) : nullptr;
  // A grayed or disabled item counts as no choice, though its queue entry is already spent.
  if (it && (it->flags & (MF_GRAYED | MF_DISABLED))) it = nullptr;
  xtplat::PlatformLog("TrackPopupMenu at (%d, %d) -> %u", x, y, it ? choice : 0u);
  if (!it) return 0;
  // The id itself is the result here, and no WM_COMMAND is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
  if (owner && !(flags & TPM_NONOTIFY)) PostMessage(owner, WM_COMMAND, choice, 0);
  return TRUE;
}

namespace xtplat {

std::vector<MenuItemInfo> ListMenuItems(HMENU menu) {
  std::vector<MenuItemInfo> out;
  Walk(menu, 0, &out);
  return out;
}

void QueueMenuChoice(UINT id) { gMenuChoices.push_back(id); }

bool ChooseSystemMenuItem(HWND hwnd, UINT id) {
  HMENU m = GetSystemMenu(hwnd, FALSE);
  if (!m) return false;
  SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(m), 0);
  // The high word of 1 tells the window that this popup is its system menu.
  SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(m), MAKELPARAM(0, 1));
  // The state is read after both messages, so changes made by the window's handlers are respected.
  UINT state = GetMenuState(m, id, MF_BYCOMMAND);
  if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED))) return false;
  // The command is posted, so true means it was queued, not that the window has acted on it.
  PostMessage(hwnd, WM_SYSCOMMAND, id, 0);
  return true;
}

}  // namespace xtplat
