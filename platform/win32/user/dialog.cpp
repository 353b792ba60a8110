// Dialogs from the program's templates (resources/dialogs.txt) with their
// static, edit, button, list box and combo box controls, the painting of
// labels and buttons, and the keyboard of a dialog (Tab, Enter, Escape,
// Alt with a mnemonic) after its message-filter hooks. A modal dialog
// runs no message loop: it is answered at once (a queued control id, else
// IDCANCEL), which the desktop this stand-in shows cannot offer a person
// anyway. A dialog whose template says RUNS asks nothing and works by
// itself (a progress dialog on its timer): unanswered, it runs its own
// message loop until it ends.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/kernel.h"
#include "platform/win32/user/user_internal.h"
#include "platform/win32/windc.h"

namespace xtuser {

// Belongs to the dialog's window record from the moment MakeDialog attaches it; DataOf finds it
// there. A window without one is not treated as a dialog.
struct DialogData {
  DLGPROC proc;
  LPARAM param;
  bool modal;
  // Set by EndDialog. DialogBoxParam tests it after each message and does the actual destroying.
  bool ended;
  INT_PTR result;
  int templateId;
  // From the template's RUNS line: with no answer queued, a modal dialog gets a real message loop.
  bool runs;
  // The id Enter presses when no push button has the focus: IDOK at first, changed by DM_SETDEFID.
  int defaultId;
  HFONT font;  // the template's, the dialog's own; else the stock GUI font
  HWND focus;  // the control that had the focus when the dialog was left
};

void DestroyDialogData(DialogData* d) {
  // The stock font is shared and must survive; a font made from the template belongs to this
  // dialog alone. A null argument is accepted.
  if (d && d->font && d->font != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(d->font);
  delete d;
}

}  // namespace xtuser

using namespace xtuser;

namespace {

// The class name Windows itself uses for dialogs.
constexpr const char* kDialogClass = "#32770";
struct DialogAnswer {
  int id;
  // Called with the dialog shown and fully painted, just before the answer is sent; may be empty.
  std::function<void(HWND)> shown;
};
// First in, first out. DialogBoxParam takes one for each modal dialog that has not already ended
// by the time it is to be answered.
std::deque<DialogAnswer> gDialogAnswers;

struct ControlTemplate {
  int id;
  std::string cls;
  RECT rect;
  DWORD style;
  std::string text;  // code page 932
};

struct DialogTemplate {
  // Holds edges, not a size. The numbers are dialog units if there is a FONT line, else pixels;
  // MakeDialog converts them and those of the controls together.
  RECT rect;
  DWORD style;
  bool runs = false;
  int fontPoints = 0;  // a FONT line: sizes are dialog units of this font
  std::string fontFace;
  std::string title;
  std::vector<ControlTemplate> controls;
};

std::string ToSjis(const std::string& utf8) {
  // A character needs no more bytes in code page 932 than in UTF-8, so the input's length is
  // enough.
  std::string out(utf8.size() + 1, '\0');
  size_t n = xtplat::Utf8ToSjis(utf8.data(), utf8.size(), out.data(), out.size());
  out.resize(n);
  return out;
}

// "DIALOG <id> <x> <y> <w> <h> <style hex> <title>", then an optional
// "FONT <points> <face>" (with it, positions and sizes are dialog units of
// that font), "CONTROL <id> <class> <x> <y> <w> <h> <style hex> <text>"
// lines, then "END".
bool LoadTemplate(int wanted, DialogTemplate* out) {
  // The file is read anew for each dialog, up to the END of the wanted template; nothing is
  // cached.
  std::ifstream in(std::string(xtplat::InstallDir()) + "/dialogs.txt");
  if (!in) return false;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // Accepts files with Windows line ends, where getline leaves the carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    int id, x, y, w, h, used = 0;
    unsigned style;
    char cls[32];
    if (!inside) {
      // %n does not count as a field, so 6 means that all numbers were read and the title may be
      // missing. For "DIALOG 7 0 0 90 40 0 Hi" used becomes 21, the offset of "Hi".
      if (std::sscanf(line.c_str(), "DIALOG %d %d %d %d %d %x %n", &id, &x, &y, &w, &h, &style, &used) >= 6 &&
          id == wanted) {
        inside = true;
        out->rect = RECT{x, y, x + w, y + h};
        out->style = style;
        out->title = ToSjis(used > 0 ? line.substr(static_cast<size_t>(used)) : std::string());
      }
      continue;
    }
    // Success needs the END line. A file that stops inside the template gives false, although out
    // is already partly filled.
    if (line == "END") return true;
    if (line == "RUNS") {
      out->runs = true;
      continue;
    }
    int points = 0;
    // Sizes outside 1 to 99 are not taken as a font line.
    if (std::sscanf(line.c_str(), "FONT %d %n", &points, &used) >= 1 && points > 0 && points < 100 && used > 0) {
      out->fontPoints = points;
      out->fontFace = ToSjis(line.substr(static_cast<size_t>(used)));
      continue;
    }
    // The FONT attempt above may have written to it.
    used = 0;
    // The width 31 leaves room for the terminating zero in cls. A line with fewer than 7 fields is
    // skipped without failing the template.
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
  // The lock is released before the pointer is used, so the pointer holds only as long as the
  // window does. Callers look it up again after anything that may have destroyed the dialog.
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(hwnd);
  return w ? w->dialog : nullptr;
}

LRESULT DefDialogMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // The close button counts as Cancel: the dialog's procedure decides what happens, and the
    // window is not destroyed here.
    case WM_CLOSE: PostMessage(hwnd, WM_COMMAND, IDCANCEL, 0); return 0;
    case DM_SETDEFID:
      if (DialogData* d = DataOf(hwnd)) d->defaultId = static_cast<int>(wp);
      return TRUE;
    case DM_GETDEFID:
      // The high word marks the low word as a valid id; DialogKey checks it before using the id.
      if (DialogData* d = DataOf(hwnd)) return MAKELONG(static_cast<WORD>(d->defaultId), DC_HASDEFID);
      return 0;
    case WM_GETFONT:
      if (DialogData* d = DataOf(hwnd)) return reinterpret_cast<LRESULT>(d->font);
      return 0;
    case WM_ACTIVATE:
      // The focus goes back to the control that had it, not to the dialog.
      if (DialogData* d = DataOf(hwnd)) {
        HWND f = GetFocus();
        if (LOWORD(wp) == WA_INACTIVE) {
          // On deactivation the focus is remembered if it is inside the dialog.
          if (f && IsChild(hwnd, f)) d->focus = f;
        } else if (!IsIconic(hwnd)) {
          // The remembered control may have been destroyed since, or its handle may belong to
          // another window by now. Failing that, a focus already inside the dialog stays, and
          // otherwise the dialog itself takes it.
          if (d->focus && IsWindow(d->focus) && IsChild(hwnd, d->focus))
            SetFocus(d->focus);
          else if (!(f && IsChild(hwnd, f)))
            SetFocus(hwnd);
        }
        return 0;
      }
      break;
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
    // Nonzero means that the program's procedure took the message. Before MakeDialog has attached
    // the data there is no procedure to call, so messages sent during creation get the default
    // treatment.
    INT_PTR r = d->proc(hwnd, msg, wp, lp);
    // The answer to WM_INITDIALOG is returned as it is, since MakeDialog decides about the focus
    // by it. For other messages a value stored in DWLP_MSGRESULT goes first.
    if (r) return msg == WM_INITDIALOG ? r : GetWindowLongPtr(hwnd, DWLP_MSGRESULT) ? GetWindowLongPtr(hwnd, DWLP_MSGRESULT) : r;
  }
  return DefDialogMessage(hwnd, msg, wp, lp);
}

// What the label, edit and button controls keep: their font, a button's
// check and pushed state, and whether the left button went down on it.
struct ControlState {
  HFONT font = nullptr;
  int check = BST_UNCHECKED;
  bool pushed = false;
  bool mouseDown = false;
};
// Guards the map behind Controls(). It is not recursive.
std::mutex gControlLock;
// A record appears the first time a control is looked up and goes at WM_NCDESTROY, so a reused
// handle starts fresh.
std::map<HWND, ControlState>& Controls() {
  static std::map<HWND, ControlState> controls;
  return controls;
}

template <typename F>
auto WithControl(HWND hwnd, F&& f) {
  // f runs under the lock, so it must just read or change the record: sending a message or calling
  // WithControl from it could wait for the same lock. The result is returned by value and stays
  // valid afterwards.
  std::lock_guard<std::mutex> g(gControlLock);
  return f(Controls()[hwnd]);
}

// The messages every control of this file answers alike; true when handled.
bool CommonControlMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  switch (msg) {
    case WM_SETFONT:
      WithControl(hwnd, [&](ControlState& c) { c.font = reinterpret_cast<HFONT>(wp); });
      // Invalidated after WithControl has returned, with the lock free.
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_GETFONT:
      *result = reinterpret_cast<LRESULT>(WithControl(hwnd, [](ControlState& c) { return c.font; }));
      return true;
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> g(gControlLock);
      Controls().erase(hwnd);
      // Not reported as handled, so the control's procedure still passes the message to
      // DefWindowProc.
      return false;
    }
    case WM_SETTEXT:
      *result = DefWindowProc(hwnd, msg, wp, lp);
      // After the text is stored, so that the repaint shows the new one.
      InvalidateRect(hwnd, nullptr, TRUE);
      return true;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
  }
  return false;
}

std::string TextOf(HWND hwnd) {
  int n = GetWindowTextLength(hwnd);
  // One byte more than the text for the terminating zero, cut off by the resize, which also turns
  // a negative length into an empty text.
  std::string text(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
  text.resize(static_cast<size_t>(std::max(GetWindowText(hwnd, text.data(), n + 1), 0)));
  return text;
}

// Selects the control's font (the stock GUI font without one) and the
// transparent text mode; the previous font comes back.
HGDIOBJ PrepareText(HWND hwnd, HDC dc) {
  // The font is asked for by message, which takes gControlLock; callers must not hold it. They
  // also have to select the returned font back before the device context is released.
  HFONT f = reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  return SelectObject(dc, f ? f : GetStockObject(DEFAULT_GUI_FONT));
}

// A control's text in the colour given, or, disabled, etched: a highlight
// under the grey.
void DrawControlText(HWND hwnd, HDC dc, const std::string& text, RECT r, UINT format, int colour) {
  const int n = static_cast<int>(text.size());
  if (IsWindowEnabled(hwnd)) {
    SetTextColor(dc, GetSysColor(colour));
    DrawText(dc, text.c_str(), n, &r, format);
    return;
  }
  // The light copy, one pixel right and down, must be drawn first so that the grey one lies over
  // it.
  SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
  RECT lit = r;
  OffsetRect(&lit, 1, 1);
  DrawText(dc, text.c_str(), n, &lit, format);
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  DrawText(dc, text.c_str(), n, &r, format);
}

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (CommonControlMessage(hwnd, msg, wp, lp, &r)) return r;
  if (msg == WM_GETDLGCODE) return DLGC_STATIC;
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc) {
      // Just the damaged part is cleared; the text below is laid out in the full client area, so
      // that its line breaks stay the same.
      FillRect(dc, &ps.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
      DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
      // The low five bits hold the kind of label.
      DWORD kind = style & 0x1F;
      std::string text = TextOf(hwnd);
      // SS_LEFT, SS_CENTER and SS_RIGHT are 0, 1 and 2. Labels of other kinds get just their
      // background.
      if (kind <= SS_RIGHT && !text.empty()) {
        RECT c;
        GetClientRect(hwnd, &c);
        HGDIOBJ old = PrepareText(hwnd, dc);
        UINT format = DT_WORDBREAK | (kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT) |
                      ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
        DrawControlText(hwnd, dc, text, c, format, COLOR_WINDOWTEXT);
        SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
    }
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETTEXT) {
    // Handled before CommonControlMessage, which would take WM_SETTEXT without telling the parent.
    // The text is stored first, so a parent that reads it on EN_CHANGE gets the new one.
    LRESULT r = DefWindowProc(hwnd, msg, wp, lp);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (HWND parent = GetParent(hwnd))
      SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), EN_CHANGE),
                  reinterpret_cast<LPARAM>(hwnd));
    return r;
  }
  LRESULT r;
  if (CommonControlMessage(hwnd, msg, wp, lp, &r)) return r;
  // Neither DLGC_WANTTAB nor DLGC_WANTALLKEYS is claimed, so Tab, Enter and Escape stay with the
  // dialog.
  if (msg == WM_GETDLGCODE) return DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS;
  if (msg == EM_SETREADONLY) {
    LONG_PTR style = GetWindowLongPtr(hwnd, GWL_STYLE);
    // The style bit is the only record of the read-only state; painting reads it from there too.
    SetWindowLongPtr(hwnd, GWL_STYLE, wp ? (style | ES_READONLY) : (style & ~static_cast<LONG_PTR>(ES_READONLY)));
    return TRUE;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc) {
      RECT c;
      GetClientRect(hwnd, &c);
      bool readOnly = GetWindowLongPtr(hwnd, GWL_STYLE) & ES_READONLY;
      FillRect(dc, &c, GetSysColorBrush(readOnly || !IsWindowEnabled(hwnd) ? COLOR_BTNFACE : COLOR_WINDOW));
      FrameRect(dc, &c, GetSysColorBrush(COLOR_BTNSHADOW));
      std::string text = TextOf(hwnd);
      if (!text.empty()) {
        HGDIOBJ old = PrepareText(hwnd, dc);
        // Keeps the text clear of the frame, with a little more room at the sides.
        RECT t{c.left + 3, c.top + 1, c.right - 3, c.bottom - 1};
        SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        DrawText(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
    }
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

constexpr DWORD kOwnerDraw = 0xB;

// The low four bits of the style hold the kind of button; the bits above are independent flags.
bool IsPushButton(DWORD style) { return (style & 0xF) == BS_PUSHBUTTON || (style & 0xF) == BS_DEFPUSHBUTTON; }

void PaintPushButton(HWND hwnd, HDC dc, RECT r, DWORD style) {
  // A copy, so that the lock is free for the messages sent while painting: PrepareText asks for
  // the font through one.
  ControlState st = WithControl(hwnd, [](ControlState& c) { return c; });
  bool focused = GetFocus() == hwnd;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  // The default button, and the one with the focus, wear a black frame.
  if ((style & 0xF) == BS_DEFPUSHBUTTON || focused) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    // The rest of the button is drawn inside the black frame.
    InflateRect(&r, -1, -1);
  }
  if (st.pushed) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    RECT e = r;
    DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  }
  std::string text = TextOf(hwnd);
  RECT t = r;
  // A pushed button's label moves one pixel right and down with the face.
  if (st.pushed) OffsetRect(&t, 1, 1);
  HGDIOBJ old = PrepareText(hwnd, dc);
  // Without DT_NOPREFIX, an '&' underlines the character after it, the same one Mnemonic looks
  // for.
  DrawControlText(hwnd, dc, text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, COLOR_BTNTEXT);
  SelectObject(dc, old);
  if (focused) {
    RECT f = r;
    InflateRect(&f, -3, -3);
    DrawFocusRect(dc, &f);
  }
}

// A check box or radio button: the box at the left, the text beside it.
void PaintCheck(HWND hwnd, HDC dc, RECT r) {
  int check = WithControl(hwnd, [](ControlState& c) { return c.check; });
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ old = PrepareText(hwnd, dc);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // The box is 13 pixels, or less in a lower control, and centred: in a height of 21 it starts 4
  // pixels down.
  int size = std::min<int>(13, r.bottom - r.top);
  RECT box{r.left, r.top + (r.bottom - r.top - size) / 2, r.left + size, r.top + (r.bottom - r.top - size) / 2 + size};
  FillRect(dc, &box, GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
  RECT e = box;
  DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
  if (check == BST_CHECKED) {
    RECT mark = box;
    // Leaves a 5-pixel square in the middle of a 13-pixel box. Just BST_CHECKED is marked.
    InflateRect(&mark, -4, -4);
    FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
  std::string text = TextOf(hwnd);
  RECT t{box.right + 4, r.top, r.right, r.bottom};
  DrawControlText(hwnd, dc, text, t, DT_SINGLELINE | DT_VCENTER, COLOR_BTNTEXT);
  SelectObject(dc, old);
}

// A group box: an etched frame with its title over the top edge.
void PaintGroup(HWND hwnd, HDC dc, RECT r) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ old = PrepareText(hwnd, dc);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  // The top edge runs through the middle of the title's line: with a text height of 16 it lies 8
  // pixels down.
  RECT frame{r.left, r.top + static_cast<int>(tm.tmHeight) / 2, r.right, r.bottom};
  RECT e = frame;
  FrameRect(dc, &e, GetSysColorBrush(COLOR_BTNSHADOW));
  // The light frame, shifted by one pixel against the dark one, gives the etched look.
  OffsetRect(&e, 1, 1);
  FrameRect(dc, &e, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
  std::string text = TextOf(hwnd);
  if (!text.empty()) {
    RECT t{r.left + 8, r.top, r.right - 8, r.top + static_cast<int>(tm.tmHeight)};
    // DT_CALCRECT draws nothing but shrinks t to the size of the title, so the gap cut into the
    // frame is just as wide as the text and 2 pixels on each side.
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE | DT_CALCRECT);
    InflateRect(&t, 2, 0);
    FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
    InflateRect(&t, -2, 0);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawText(dc, text.c_str(), static_cast<int>(text.size()), &t, DT_SINGLELINE);
  }
  SelectObject(dc, old);
}

void SetPushed(HWND hwnd, bool pushed) {
  // The old and new states are compared in one locked step, so a mouse moving within the button
  // does not cause a repaint for each message.
  bool changed = WithControl(hwnd, [&](ControlState& c) {
    bool was = c.pushed;
    c.pushed = pushed;
    return was != pushed;
  });
  if (changed) InvalidateRect(hwnd, nullptr, TRUE);
}

bool PointInClient(HWND hwnd, LPARAM lp) {
  RECT c;
  GetClientRect(hwnd, &c);
  // With the mouse captured the point can lie left of or above the control; the signed cast keeps
  // it negative instead of turning it into a large positive number.
  POINT p{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp))), static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)))};
  return PtInRect(&c, p) != 0;
}

// The click a button reports, posted: the parent may destroy the button in
// its answer. Automatic check boxes and radio buttons change first.
void PostClicked(HWND hwnd) {
  DWORD kind = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)) & 0xF;
  if (kind == BS_AUTOCHECKBOX)
    SendMessage(hwnd, BM_SETCHECK, SendMessage(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  else if (kind == BS_AUTORADIOBUTTON)
    SendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
  // Queued after the check state has changed, so a parent that asks on BN_CLICKED reads the new
  // state.
  PostMessage(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
              reinterpret_cast<LPARAM>(hwnd));
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
  LRESULT r;
  if (CommonControlMessage(hwnd, msg, wp, lp, &r)) return r;
  switch (msg) {
    case BM_SETCHECK:
      WithControl(hwnd, [&](ControlState& c) { c.check = static_cast<int>(wp); });
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_GETCHECK: return WithControl(hwnd, [](ControlState& c) { return c.check; });
    case BM_SETSTATE: SetPushed(hwnd, wp != 0); return 0;
    case BM_GETSTATE:
      // Check state, pushed flag and focus flag are separate bits of one answer. The focus is
      // asked for outside the lock.
      return WithControl(hwnd, [](ControlState& c) { return c.check | (c.pushed ? BST_PUSHED : 0); }) |
             (GetFocus() == hwnd ? BST_FOCUS : 0);
    case WM_GETDLGCODE: {
      DWORD kind = style & 0xF;
      // DialogKey relies on these codes: either push-button code makes Enter press the focused
      // button instead of the default one.
      if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return kind == BS_GROUPBOX ? DLGC_STATIC : DLGC_BUTTON;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // A button that loses the focus while Space holds it down pops up again, and no click
      // follows.
      if (msg == WM_KILLFOCUS) SetPushed(hwnd, false);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_CLICK: {
      if (!IsWindowEnabled(hwnd)) return 0;
      DWORD kind = style & 0xF;
      if (kind == BS_AUTOCHECKBOX)
        SendMessage(hwnd, BM_SETCHECK, SendMessage(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED,
                    0);
      else if (kind == BS_AUTORADIOBUTTON)
        SendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      // Sent, where PostClicked posts: the sender of BM_CLICK gets control back after the parent
      // has answered.
      SendMessage(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
                  reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (!dc) return 0;
      RECT rc;
      GetClientRect(hwnd, &rc);
      DWORD kind = style & 0xF;
      if (kind == kOwnerDraw) {
        // An owner-drawn button is painted wholly by its parent, into the device context of this
        // paint; nothing is filled beforehand.
        DRAWITEMSTRUCT di{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, 1, 0, hwnd, dc, rc, 0};
        SendMessage(GetParent(hwnd), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      } else if (IsPushButton(style)) {
        PaintPushButton(hwnd, dc, rc, style);
      } else if (kind == BS_GROUPBOX) {
        PaintGroup(hwnd, dc, rc);
      } else {
        PaintCheck(hwnd, dc, rc);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // A double click counts as another press, so that quick clicking loses none. A group box
      // takes no clicks at all.
      if (!IsWindowEnabled(hwnd) || (style & 0xF) == BS_GROUPBOX) return 0;
      WithControl(hwnd, [](ControlState& c) { c.mouseDown = true; });
      // With the capture, moves and the release arrive here even when the pointer has left the
      // button.
      SetCapture(hwnd);
      SetFocus(hwnd);
      SetPushed(hwnd, true);
      return 0;
    case WM_MOUSEMOVE:
      // While the left button is held, sliding off the control pops it up and sliding back pushes
      // it in again.
      if (WithControl(hwnd, [](ControlState& c) { return c.mouseDown; })) SetPushed(hwnd, PointInClient(hwnd, lp));
      return 0;
    case WM_LBUTTONUP: {
      // Read and cleared in one step, so one press gives at most one click.
      bool down = WithControl(hwnd, [](ControlState& c) {
        bool was = c.mouseDown;
        c.mouseDown = false;
        return was;
      });
      if (GetCapture() == hwnd) ReleaseCapture();
      SetPushed(hwnd, false);
      // Only a press and a release both on the button click it.
      if (down && IsWindowEnabled(hwnd) && PointInClient(hwnd, lp)) PostClicked(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_SPACE && IsWindowEnabled(hwnd)) SetPushed(hwnd, true);
      return 0;
    case WM_KEYUP:
      // Space clicks on release, and just if the button is still pushed: a loss of the focus in
      // between cancels it.
      if (wp == VK_SPACE && WithControl(hwnd, [](ControlState& c) { return c.pushed; })) {
        SetPushed(hwnd, false);
        PostClicked(hwnd);
      }
      return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

void RegisterDialogClasses() {
  // Looked up each time: a test's reset takes every class away.
  WNDCLASS existing;
  // The dialog class is registered first and stands for them all: if it exists, the control
  // classes are taken to exist too.
  if (GetClassInfo(nullptr, kDialogClass, &existing)) return;
  WNDCLASS wc{};
  wc.lpfnWndProc = CALLBACK_DialogProc;
  // These extra bytes hold the DWLP_ values, among them DWLP_MSGRESULT, which CALLBACK_DialogProc
  // reads. The control classes need none.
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

// The template's font, or, when the host has no face of that name, a
// Shift-JIS face of the host (the dialogs are worded in Japanese), else the
// desktop's message face.
HFONT MakeDialogFont(const DialogTemplate& t) {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  LOGFONT lf{};
  // Points to pixels, rounded to the nearest: 9 points at 96 dpi give (864 + 36) / 72 = 12. The
  // negative sign asks for the character height without the internal leading.
  lf.lfHeight = -(t.fontPoints * (dpi > 0 ? dpi : 96) + 36) / 72;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", t.fontFace.c_str());
  // The system replaces a missing face silently, so the font is made, selected and asked for the
  // face it really got. A font with another face is deleted and null returned.
  auto faceIs = [&](const LOGFONT& want) {
    HFONT f = CreateFontIndirect(&want);
    char got[LF_FACESIZE] = {};
    if (screen && f) {
      HGDIOBJ old = SelectObject(screen, f);
      GetTextFace(screen, sizeof got, got);
      SelectObject(screen, old);
    }
    bool same = strcasecmp(got, want.lfFaceName) == 0;
    if (!same && f) DeleteObject(f);
    return same ? f : nullptr;
  };
  HFONT font = faceIs(lf);
  if (!font) {
    if (!xtplat::HostUiFace(SHIFTJIS_CHARSET, false, lf.lfFaceName)) {
      NONCLIENTMETRICS m{};
      m.cbSize = sizeof m;
      SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
      // Reached when the host offers no Shift-JIS face either.
      std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", m.lfMessageFont.lfFaceName);
    }
    font = CreateFontIndirect(&lf);
  }
  if (screen) ReleaseDC(nullptr, screen);
  // The caller owns the font, which may be null if it could not be made.
  return font;
}

// Dialog units of a font: a quarter of its average character width
// across, an eighth of its height down.
SIZE DialogBaseUnits(HFONT font) {
  // The fallback when there is no screen to measure on or no font.
  SIZE base{8, 16};
  HDC screen = GetDC(nullptr);
  if (!screen || !font) {
    if (screen) ReleaseDC(nullptr, screen);
    return base;
  }
  HGDIOBJ old = SelectObject(screen, font);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE sz{0, 0};
  GetTextExtentPoint(screen, kLetters, 52, &sz);
  TEXTMETRIC tm{};
  GetTextMetrics(screen, &tm);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  // The average width of the 52 letters, rounded: a total of 364 gives 14, and (14 + 1) / 2 is 7.
  if (sz.cx > 0) base.cx = (sz.cx / 26 + 1) / 2;
  if (tm.tmHeight > 0) base.cy = tm.tmHeight;
  return base;
}

RECT ToPixels(const RECT& r, SIZE base) {
  // Four units across make one base width: with a base of 8 by 16, x = 100 becomes 200 and y = 50
  // becomes 100. The product is taken in 64 bits so that it cannot overflow. Edges are converted,
  // not sizes, so controls that touch in the template still touch.
  auto x = [&](LONG v) { return static_cast<LONG>(static_cast<int64_t>(v) * base.cx / 4); };
  auto y = [&](LONG v) { return static_cast<LONG>(static_cast<int64_t>(v) * base.cy / 8); };
  return RECT{x(r.left), y(r.top), x(r.right), y(r.bottom)};
}

HWND MakeDialog(LPCSTR templ, HWND parent, DLGPROC proc, LPARAM param, bool modal) {
  RegisterDialogClasses();
  // Templates are known by number alone; one given by name is refused.
  if (!IS_INTRESOURCE(templ)) return nullptr;
  int id = static_cast<int>(reinterpret_cast<uintptr_t>(templ));
  DialogTemplate t{};
  if (!LoadTemplate(id, &t)) {
    xtplat::PlatformLog("dialog %d: no template", id);
    return nullptr;
  }
  // A template without a face of its own is drawn, and answers WM_GETFONT,
  // in the stock GUI font, which has the host's Japanese glyphs.
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // Without a FONT line the template's numbers are pixels already and stay as they are.
  if (t.fontPoints > 0) {
    font = MakeDialogFont(t);
    SIZE base = DialogBaseUnits(font);
    t.rect = ToPixels(t.rect, base);
    for (ControlTemplate& c : t.controls) c.rect = ToPixels(c.rect, base);
  }
  // The font belongs to this function until DialogData takes it over; each way out before that has
  // to drop it.
  auto dropFont = [&] {
    if (font && font != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(font);
  };
  // Centred on the owner, or on the desktop.
  RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (parent) GetWindowRect(parent, &around);
  int w = t.rect.right - t.rect.left, h = t.rect.bottom - t.rect.top;
  RECT frame{0, 0, w, h};
  // Created hidden, whatever the template says, so that the dialog appears with its controls in
  // place and WM_INITDIALOG answered. A style of 0 gets an ordinary caption and system menu.
  DWORD style = (t.style ? t.style : (WS_POPUP | WS_CAPTION | WS_SYSMENU)) & ~WS_VISIBLE;
  // The template's size is that of the client area; this adds the frame and caption around it.
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
  int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  // The template's own position is not used. For an owner from 0 to 800 and a dialog 300 wide, x
  // is 250.
  int x = around.left + (around.right - around.left - fw) / 2, y = around.top + (around.bottom - around.top - fh) / 2;
  HWND dlg = CreateWindowEx(WS_EX_DLGMODALFRAME, kDialogClass, t.title.c_str(), style, x, y, fw, fh, parent, nullptr,
                            nullptr, nullptr);
  if (!dlg) {
    dropFont();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(Lock());
    // Attached before the controls are made and before WM_INITDIALOG, so the program's procedure
    // receives their notifications and that message.
    if (Window* rec = FindWindowRecord(dlg))
      rec->dialog = new DialogData{proc, param, modal, false, 0, id, t.runs, IDOK, font, nullptr};
    else
      dropFont();
  }
  // The first control that takes the focus by Tab gets it, else the first.
  HWND first = nullptr, firstStop = nullptr;
  for (const ControlTemplate& c : t.controls) {
    HWND ctl = CreateWindowEx(0, c.cls.c_str(), c.text.c_str(), WS_CHILD | WS_VISIBLE | c.style, c.rect.left, c.rect.top,
                              c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, dlg,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), nullptr, nullptr);
    // A control whose window cannot be created is left out; the dialog still opens.
    if (!ctl) continue;
    if (font) SendMessage(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (!first) first = ctl;
    // A disabled control cannot take the focus, so it does not count as the first stop.
    if (!firstStop && (c.style & WS_TABSTOP) && !(c.style & WS_DISABLED)) firstStop = ctl;
  }
  if (firstStop) first = firstStop;
  // A nonzero answer lets the dialog place the focus; zero means that the procedure has placed it
  // itself.
  if (SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first) SetFocus(first);
  // The procedure may have destroyed the dialog while initialising.
  if (!IsWindow(dlg)) return nullptr;
  if (DialogData* d = DataOf(dlg)) {
    HWND f = GetFocus();
    // The starting point for WM_ACTIVATE: the control with the focus now, else the one that was
    // meant to have it.
    d->focus = f && IsChild(dlg, f) ? f : first;
  }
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
  // An owner that was already disabled is left so at the end; enabling it would undo someone
  // else's choice.
  bool reenable = parent && IsWindowEnabled(parent);
  HWND dlg = MakeDialog(templ, parent, proc, param, true);
  if (!dlg) return -1;
  if (reenable) EnableWindow(parent, FALSE);
  DialogData* d = DataOf(dlg);
  int id = d ? d->templateId : 0;
  // The procedure may have ended the dialog in WM_INITDIALOG. A queued answer goes before running,
  // so a RUNS dialog can be answered like any other.
  if (d && !d->ended && d->runs && gDialogAnswers.empty()) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    xtplat::PlatformLog("DialogBox %d runs", id);
    MSG msg;
    // The data is looked up again on each pass, since the message just handled may have destroyed
    // the dialog.
    while ((d = DataOf(dlg)) && !d->ended) {
      if (!GetMessage(&msg, nullptr, 0, 0)) {
        // WM_QUIT ends the dialog and stays for the caller's loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        EndDialog(dlg, IDCANCEL);
        break;
      }
      // True means that the message has already been dispatched, so it must not go out twice.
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
      // Taken off the queue before the callback and the answer run, so a dialog opened from either
      // gets the next answer, not this one.
      DialogAnswer queued = std::move(gDialogAnswers.front());
      gDialogAnswers.pop_front();
      answer = queued.id;
      if (queued.shown) {
        // RDW_UPDATENOW paints at once, so the callback sees the finished dialog; no message loop
        // runs to do it later.
        RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        queued.shown(dlg);
      }
    }
    xtplat::PlatformLog("DialogBox %d answered %d", id, answer);
    // Looks to the procedure like a click on that id, but with no control handle.
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(answer), 0), 0);
    // A dialog that does not end on its answer is ended as cancelled.
    d = DataOf(dlg);
    if (d && !d->ended) EndDialog(dlg, IDCANCEL);
  }
  d = DataOf(dlg);
  // A dialog destroyed behind this function's back counts as cancelled.
  INT_PTR result = d ? d->result : IDCANCEL;
  // Before the dialog is destroyed: were the owner still disabled then, the system would activate
  // some other window instead.
  if (reenable) EnableWindow(parent, TRUE);
  DestroyWindow(dlg);
  if (reenable) SetActiveWindow(parent);
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogData* d = DataOf(dialog);
  if (!d) return FALSE;
  // Marks the dialog and returns; it works from WM_INITDIALOG too. A modal dialog is also hidden,
  // and DialogBoxParam destroys it. A modeless one stays until its program destroys it.
  d->ended = true;
  d->result = result;
  if (d->modal) ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindWindowRecord(dialog);
  if (!w) return nullptr;
  // Searches direct children alone; if two share an id, the first in the list is found.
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
    // Leaves the caller an empty string rather than an untouched buffer.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowText(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // Enough for the longest value, -2147483648: 11 characters and the terminating zero.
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
  // Needs at least one digit, and no negative value unless signed. Text after the number is
  // ignored, so "12ab" gives 12; a missing control reads as empty and fails.
  bool good = end != buf && (isSigned || v >= 0);
  if (ok) *ok = good ? TRUE : FALSE;
  return good ? static_cast<UINT>(v) : 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessage(c, message, wParam, lParam) : 0;
}

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Goes straight to the defaults without calling the program's procedure, which may itself be the
  // caller.
  return DefDialogMessage(dialog, message, wParam, lParam);
}

namespace {

// The controls Tab moves between: enabled, visible, with WS_TABSTOP.
std::vector<HWND> TabStops(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG_PTR style = GetWindowLongPtr(c, GWL_STYLE);
    if ((style & WS_TABSTOP) && IsWindowEnabled(c) && IsWindowVisible(c)) out.push_back(c);
  }
  // Children are kept top first; the dialog's order is creation order.
  std::reverse(out.begin(), out.end());
  return out;
}

void MoveFocus(HWND dialog, HWND from, bool back) {
  std::vector<HWND> stops = TabStops(dialog);
  if (stops.empty()) return;
  size_t i = 0;
  while (i < stops.size() && stops[i] != from && !IsChild(stops[i], from)) ++i;
  size_t n = stops.size();
  // Wraps at both ends: of 4 stops, back from 0 goes to 3 and on from 3 goes to 0. Adding n first
  // keeps the unsigned index from going below zero. A window that is not among the stops leads to
  // the first.
  size_t to = i == n ? 0 : back ? (i + n - 1) % n : (i + 1) % n;
  SetFocus(stops[to]);
}

// The character a control's text marks with '&', upper case; 0 for none.
int Mnemonic(HWND c) {
  std::string t = TextOf(c);
  // Stops one short of the end, so t[i + 1] exists and a trailing '&' marks nothing.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    auto b = static_cast<uint8_t>(t[i]);
    // The lead byte of a two-byte character in code page 932; both its bytes are stepped over.
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      ++i;
      continue;
    }
    if (t[i] == '&') {
      // A doubled '&' is a literal one: "Save && &Exit" gives 'E'.
      if (t[i + 1] == '&') {
        ++i;
        continue;
      }
      return std::toupper(static_cast<uint8_t>(t[i + 1]));
    }
  }
  return 0;
}

void ClickIfEnabled(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  // A missing control is not an error: the command is still sent, with a null handle, so Enter
  // works in a dialog without such a button.
  if (c && !IsWindowEnabled(c)) {
    MessageBeep(0);
    return;
  }
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

// The dialog's own keys; false when the message goes to its window.
bool DialogKey(HWND dialog, const MSG* msg) {
  HWND focus = msg->hwnd;
  LRESULT code = SendMessage(focus, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
  // A control that wants all keys gets them before any key of the dialog is considered.
  if (code & DLGC_WANTALLKEYS) return false;
  if (msg->message == WM_SYSKEYDOWN) {
    int key = static_cast<int>(msg->wParam);
    // The key codes of digits and letters equal their upper-case characters, so they compare
    // directly with Mnemonic. Other keys go on to the window; Alt+F4 thus reaches DefWindowProc.
    if (!((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))) return false;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // Hidden or disabled controls are passed over, so that another one with the same letter can
      // answer.
      if (Mnemonic(c) != key || !IsWindowEnabled(c) || !IsWindowVisible(c)) continue;
      LRESULT kind = SendMessage(c, WM_GETDLGCODE, 0, 0);
      if (kind & DLGC_BUTTON) {
        SetFocus(c);
        ClickIfEnabled(dialog, GetDlgCtrlID(c));
      } else {
        // A label's mnemonic gives the focus to the control after it.
        MoveFocus(dialog, c, false);
      }
      return true;
    }
    return false;
  }
  if (msg->message != WM_KEYDOWN) return false;
  switch (msg->wParam) {
    case VK_TAB:
      if (code & DLGC_WANTTAB) return false;
      // A negative key state means that the key is down; Shift reverses the direction.
      MoveFocus(dialog, focus, GetKeyState(VK_SHIFT) < 0);
      return true;
    case VK_RETURN: {
      // A push button with the focus is the one pressed, else the default.
      if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        ClickIfEnabled(dialog, GetDlgCtrlID(focus));
        return true;
      }
      LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
      // Without a valid default id, Enter stands for IDOK.
      ClickIfEnabled(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
      return true;
    }
    case VK_ESCAPE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // A disabled Cancel button blocks Escape; the key is still used up. With no Cancel button at
      // all the command is sent regardless.
      if (cancel && !IsWindowEnabled(cancel)) return true;
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return true;
    }
  }
  return false;
}

}  // namespace

BOOL IsDialogMessage(HWND dialog, LPMSG msg) {
  if (!msg || !dialog || !IsDialogWindow(dialog)) return FALSE;
  // Messages for windows outside the dialog are left to the caller to dispatch.
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  // The message-filter hooks see it first, and may keep it.
  if (CallMsgFilter(msg, MSGF_DIALOGBOX)) return TRUE;
  // Other messages, and keys the dialog does not use, are translated and dispatched below, so TRUE
  // always means that the caller has nothing left to do.
  if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && DialogKey(dialog, msg)) return TRUE;
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

namespace xtplat {
void QueueDialogAnswer(int id, std::function<void(HWND)> shown) {
  // Must be queued before the dialog opens: DialogBoxParam looks at the queue once, and finding it
  // empty answers IDCANCEL or, for a RUNS dialog, starts the loop.
  gDialogAnswers.push_back(DialogAnswer{id, std::move(shown)});
}
}  // namespace xtplat
