// Dialogs from the program's templates (resources/dialogs.txt) with their
// static, edit, button, list box and combo box controls. A modal dialog
// runs no message loop: it is answered at once (a queued control id, else
// IDCANCEL), which the desktop this stand-in shows cannot offer a person
// anyway. A dialog whose template says RUNS asks nothing and works by
// itself (a progress dialog on its timer): unanswered, it runs its own
// message loop until it ends.
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

namespace xtuser {

struct DialogData {
  DLGPROC proc;
  LPARAM param;
  bool modal;
  bool ended;
  INT_PTR result;
  int templateId;
  bool runs;
  int defaultId;
};

void DestroyDialogData(DialogData* d) { delete d; }

}  // namespace xtuser

using namespace xtuser;

namespace {

constexpr const char* kDialogClass = "#32770";
std::deque<int> gDialogAnswers;

struct ControlTemplate {
  int id;
  std::string cls;
  RECT rect;
  DWORD style;
  std::string text;  // code page 932
};

struct DialogTemplate {
  RECT rect;
  DWORD style;
  bool runs = false;
  std::string title;
  std::vector<ControlTemplate> controls;
};

std::string ToSjis(const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  size_t n = xtplat::Utf8ToSjis(utf8.data(), utf8.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

// "DIALOG <id> <x> <y> <w> <h> <style hex> <title>", then "CONTROL <id>
// <class> <x> <y> <w> <h> <style hex> <text>" lines, then "END".
bool LoadTemplate(int wanted, DialogTemplate* out) {
  std::ifstream in(std::string(xtplat::InstallDir()) + "/dialogs.txt");
  if (!in) return false;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    int id, x, y, w, h, used = 0;
    unsigned style;
    char cls[32];
    if (!inside) {
      if (std::sscanf(line.c_str(), "DIALOG %d %d %d %d %d %x %n", &id, &x, &y, &w, &h, &style, &used) >= 6 &&
          id == wanted) {
        inside = true;
        out->rect = RECT{x, y, x + w, y + h};
        out->style = style;
        out->title = ToSjis(used > 0 ? line.substr(static_cast<size_t>(used)) : std::string());
      }
      continue;
    }
    if (line == "END") return true;
    if (line == "RUNS") {
      out->runs = true;
      continue;
    }
    if (std::sscanf(line.c_str(), "CONTROL %d %31s %d %d %d %d %x %n", &id, cls, &x, &y, &w, &h, &style, &used) >=
        7) {
      std::string text = used > 0 && static_cast<size_t>(used) <= line.size() ? line.substr(static_cast<size_t>(used))
                                                                              : std::string();
      out->controls.push_back(ControlTemplate{id, cls, RECT{x, y, x + w, y + h}, style, ToSjis(text)});
    }
  }
  return false;
}

DialogData* DataOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  return w ? w->dialog : nullptr;
}

LRESULT DefDialogMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE: PostMessage(hwnd, WM_COMMAND, IDCANCEL, 0); return 0;
    case DM_SETDEFID:
      if (DialogData* d = DataOf(hwnd)) d->defaultId = static_cast<int>(wp);
      return TRUE;
    case DM_GETDEFID:
      if (DialogData* d = DataOf(hwnd)) return MAKELONG(static_cast<WORD>(d->defaultId), DC_HASDEFID);
      return 0;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wp);
      RECT r;
      GetClipBox(dc, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

LRESULT CALLBACK_DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DialogData* d = DataOf(hwnd);
  if (d && d->proc) {
    INT_PTR r = d->proc(hwnd, msg, wp, lp);
    if (r) return msg == WM_INITDIALOG ? r : GetWindowLongPtr(hwnd, DWLP_MSGRESULT) ? GetWindowLongPtr(hwnd, DWLP_MSGRESULT) : r;
  }
  return DefDialogMessage(hwnd, msg, wp, lp);
}

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc) {
      FillRect(dc, &ps.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
      EndPaint(hwnd, &ps);
    }
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETTEXT) {
    LRESULT r = DefWindowProc(hwnd, msg, wp, lp);
    if (HWND parent = GetParent(hwnd))
      SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), EN_CHANGE),
                  reinterpret_cast<LPARAM>(hwnd));
    return r;
  }
  if (msg == EM_SETREADONLY) {
    LONG_PTR style = GetWindowLongPtr(hwnd, GWL_STYLE);
    SetWindowLongPtr(hwnd, GWL_STYLE, wp ? (style | ES_READONLY) : (style & ~static_cast<LONG_PTR>(ES_READONLY)));
    return TRUE;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc) {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
      EndPaint(hwnd, &ps);
    }
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

constexpr DWORD kOwnerDraw = 0xB;

std::mutex gCheckLock;
std::map<HWND, int>& Checks() {
  static std::map<HWND, int> checks;
  return checks;
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
  switch (msg) {
    case BM_SETCHECK: {
      std::lock_guard<std::mutex> g(gCheckLock);
      Checks()[hwnd] = static_cast<int>(wp);
      return 0;
    }
    case BM_GETCHECK: {
      std::lock_guard<std::mutex> g(gCheckLock);
      auto it = Checks().find(hwnd);
      return it == Checks().end() ? BST_UNCHECKED : it->second;
    }
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> g(gCheckLock);
      Checks().erase(hwnd);
      break;
    }
    case BM_CLICK: {
      if (!IsWindowEnabled(hwnd)) return 0;
      DWORD kind = style & 0xF;
      if (kind == BS_AUTOCHECKBOX)
        SendMessage(hwnd, BM_SETCHECK, SendMessage(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED,
                    0);
      else if (kind == BS_AUTORADIOBUTTON)
        SendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      SendMessage(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
                  reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!dc) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      if ((style & 0xF) == kOwnerDraw) {
        DRAWITEMSTRUCT di{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, 1, 0, hwnd, dc, r, 0};
        SendMessage(GetParent(hwnd), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      } else {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONUP:
      if (IsWindowEnabled(hwnd))
        PostMessage(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), 0),
                    reinterpret_cast<LPARAM>(hwnd));
      return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

void RegisterDialogClasses() {
  // Looked up each time: a test's reset takes every class away.
  WNDCLASS existing;
  if (GetClassInfo(nullptr, kDialogClass, &existing)) return;
  WNDCLASS wc{};
  wc.lpfnWndProc = CALLBACK_DialogProc;
  wc.cbWndExtra = 24;
  wc.lpszClassName = kDialogClass;
  RegisterClass(&wc);
  wc.cbWndExtra = 0;
  wc.lpfnWndProc = StaticProc;
  wc.lpszClassName = "STATIC";
  RegisterClass(&wc);
  wc.lpfnWndProc = EditProc;
  wc.lpszClassName = "EDIT";
  RegisterClass(&wc);
  wc.lpfnWndProc = ButtonProc;
  wc.lpszClassName = "BUTTON";
  RegisterClass(&wc);
  RegisterControlClasses();
}

HWND MakeDialog(LPCSTR templ, HWND parent, DLGPROC proc, LPARAM param, bool modal) {
  RegisterDialogClasses();
  if (!IS_INTRESOURCE(templ)) return nullptr;
  int id = static_cast<int>(reinterpret_cast<uintptr_t>(templ));
  DialogTemplate t{};
  if (!LoadTemplate(id, &t)) {
    xtplat::PlatformLog("dialog %d: no template", id);
    return nullptr;
  }
  // Centred on the owner, or on the desktop.
  RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (parent) GetWindowRect(parent, &around);
  int w = t.rect.right - t.rect.left, h = t.rect.bottom - t.rect.top;
  RECT frame{0, 0, w, h};
  DWORD style = (t.style ? t.style : (WS_POPUP | WS_CAPTION | WS_SYSMENU)) & ~WS_VISIBLE;
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  int x = around.left + (around.right - around.left - fw) / 2, y = around.top + (around.bottom - around.top - fh) / 2;
  HWND dlg = CreateWindowEx(WS_EX_DLGMODALFRAME, kDialogClass, t.title.c_str(), style, x, y, fw, fh, parent, nullptr,
                            nullptr, nullptr);
  if (!dlg) return nullptr;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (Window* rec = FindWindowRecord(dlg)) rec->dialog = new DialogData{proc, param, modal, false, 0, id, t.runs, IDOK};
  }
  HWND first = nullptr;
  for (const ControlTemplate& c : t.controls) {
    HWND ctl = CreateWindowEx(0, c.cls.c_str(), c.text.c_str(), WS_CHILD | WS_VISIBLE | c.style, c.rect.left, c.rect.top,
                              c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, dlg,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), nullptr, nullptr);
    if (!first && ctl) first = ctl;
  }
  if (SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first) SetFocus(first);
  if (!IsWindow(dlg)) return nullptr;
  if (t.style & WS_VISIBLE) ShowWindow(dlg, SW_SHOWNORMAL);
  return dlg;
}

}  // namespace

namespace xtuser {
bool IsDialogWindow(HWND hwnd) { return DataOf(hwnd) != nullptr; }
}  // namespace xtuser

HWND CreateDialogParam(HINSTANCE, LPCSTR templ, HWND parent, DLGPROC proc, LPARAM param) {
  return MakeDialog(templ, parent, proc, param, false);
}

INT_PTR DialogBoxParam(HINSTANCE, LPCSTR templ, HWND parent, DLGPROC proc, LPARAM param) {
  bool reenable = parent && IsWindowEnabled(parent);
  HWND dlg = MakeDialog(templ, parent, proc, param, true);
  if (!dlg) return -1;
  if (reenable) EnableWindow(parent, FALSE);
  DialogData* d = DataOf(dlg);
  int id = d ? d->templateId : 0;
  if (d && !d->ended && d->runs && gDialogAnswers.empty()) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    xtplat::PlatformLog("DialogBox %d runs", id);
    MSG msg;
    while ((d = DataOf(dlg)) && !d->ended) {
      if (!GetMessage(&msg, nullptr, 0, 0)) {
        // WM_QUIT ends the dialog and stays for the caller's loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        EndDialog(dlg, IDCANCEL);
        break;
      }
      if (!IsDialogMessage(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
    }
  }
  d = DataOf(dlg);
  if (d && !d->ended) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    int answer = IDCANCEL;
    if (!gDialogAnswers.empty()) {
      answer = gDialogAnswers.front();
      gDialogAnswers.pop_front();
    }
    xtplat::PlatformLog("DialogBox %d answered %d", id, answer);
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(answer), 0), 0);
    // A dialog that does not end on its answer is ended as cancelled.
    d = DataOf(dlg);
    if (d && !d->ended) EndDialog(dlg, IDCANCEL);
  }
  d = DataOf(dlg);
  INT_PTR result = d ? d->result : IDCANCEL;
  if (reenable) EnableWindow(parent, TRUE);
  DestroyWindow(dlg);
  if (reenable) SetActiveWindow(parent);
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogData* d = DataOf(dialog);
  if (!d) return FALSE;
  d->ended = true;
  d->result = result;
  if (d->modal) ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(dialog);
  if (!w) return nullptr;
  for (HWND c : w->children)
    if (Window* k = FindWindowRecord(c); k && k->id == id) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)); }

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowText(c, text) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowText(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  char buf[16];
  if (isSigned)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else
    std::snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemText(dialog, id, buf);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned) {
  char buf[32];
  GetDlgItemText(dialog, id, buf, sizeof buf);
  char* end = nullptr;
  long v = std::strtol(buf, &end, 10);
  bool good = end != buf && (isSigned || v >= 0);
  if (ok) *ok = good ? TRUE : FALSE;
  return good ? static_cast<UINT>(v) : 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDialogMessage(dialog, message, wParam, lParam);
}

BOOL IsDialogMessage(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || !IsDialogWindow(dialog)) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    DialogData* d = DataOf(dialog);
    int defaultId = d && d->defaultId ? d->defaultId : IDOK;
    SendMessage(dialog, WM_COMMAND, msg->wParam == VK_RETURN ? defaultId : IDCANCEL, 0);
    return TRUE;
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

namespace xtplat {
void QueueDialogAnswer(int id) { gDialogAnswers.push_back(id); }
}  // namespace xtplat
