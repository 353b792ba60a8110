// Message boxes, the About box, the credits windows and the error hints.
#include "host/boxes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/base/strings.h"
#include "core/os/client.h"
#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "gdi/dc_state.h"
#include "gdi/gdi_cache.h"
#include "core/os/deferred.h"
#include "host/hostapp.h"
#include "core/base/host_state.h"
#include "host/hostwin.h"
#include "host/pump.h"
#include "host/settings.h"
#include "platform/win32/kernel.h"
#include "platform/win32/windc.h"

// Shows the host's message boxes, hints about client errors, an About box with live statistics and
// credits drawn from bitmaps, with state held in file-level variables. A hint passes from
// hostShowErrorHints, which picks a table row and throttles it, through OpenHintsDialog and
// HintsDlgProc to CloseHintsDialog, which frees its slot. Opening the credits stores the window,
// bitmap and painter together, and CreditsWindowGone has to be called when that window goes, to
// release them and the resource module. The optional ctl3d32.dll is loaded on first use, and its
// entry points are cleared together when it is freed.
void (*CreditsPainter)(HDC dc) = nullptr;

namespace {

// ctl3d32.dll
HMODULE gCtl3d = nullptr;
// Records the attempt, not its success, so a missing DLL is searched for and logged once until
// FreeCtl3d clears this.
bool gCtl3dTried = false;
bool gCtl3dRegistered = false;
using Ctl3dProc = BOOL (*)(HINSTANCE);
using Ctl3dVoid = BOOL (*)();
Ctl3dProc gRegister = nullptr, gUnregister = nullptr, gAutoSubclass = nullptr;
Ctl3dVoid gColorChange = nullptr;

// The error-hint table: -1 matches anything.
struct HintRow {
  int32_t code, major;
  int16_t minor;
  int32_t helpId;
};
// The first matching row wins. Its index also selects the slot in the gHint arrays, so 15/45 and
// 7/47 are throttled separately although both lead to help 500.
constexpr HintRow kHints[] = {{15, 45, -1, 500}, {11, 84, -1, 501}, {7, 47, -1, 500},
                              {11, 86, -1, 501}, {10, 109, -1, 502}, {10, 2, -1, 503}};
constexpr int kHintKinds = sizeof kHints / sizeof kHints[0];
// A remote client can make errors and close at will: one dialog of each
// kind at a time, and no new one sooner than this after the last.
constexpr DWORD kHintInterval = 5000;
HWND gHintOpen[kHintKinds];
DWORD gHintLast[kHintKinds];
// Tells a kind never raised from one stamped at tick 0. Without it the initial 0 in gHintLast
// would suppress hints during the first five seconds of the tick count.
bool gHintEver[kHintKinds];
int gHintCount = 0;
// CreateDialogParam sends WM_INITDIALOG before it returns, when the window has no HintRecord yet,
// so HintsDlgProc takes the code and major from here.
int gHintOpeningCode = 0, gHintOpeningMajor = 0, gHintOpeningKind = -1;

// Allocated by OpenHintsDialog, reached through the dialog's DWLP_USER and freed by
// CloseHintsDialog.
struct HintRecord {
  int helpId;
  int kind;
};

// Credits.
HWND gCreditsWindow = nullptr;
HBITMAP gCreditsBitmap = nullptr;
// Bitmap row shown at the top of the scrolling window, advanced by CreditsTick.
int gCreditsOffset = 0;

// Windows keeps the lowest 64 KB of addresses unmapped, so a smaller value can only be a string id
// carried in the pointer.
bool IsLiteral(const char* text) { return reinterpret_cast<uintptr_t>(text) >= 0x10000; }

}  // namespace

// ---- message boxes ----

int HostMessageBox(HWND parent, const char* text, UINT style) {
  char buf[257];
  if (IsLiteral(text)) {
    std::snprintf(buf, sizeof buf, "%s", text);
  } else if (!LoadStringRes(static_cast<UINT>(reinterpret_cast<uintptr_t>(text)), buf, sizeof buf)) {
    // A string that cannot be loaded still gives a visible box: id 1234 shows as "(1234)".
    std::snprintf(buf, sizeof buf, "(%u)", static_cast<unsigned>(reinterpret_cast<uintptr_t>(text)));
  }
  RegisterCtl3dOnce();
  if (parent) {
    char caption[65];
    // A window with an empty title also returns 0 and gets the server caption.
    if (GetWindowText(parent, caption, sizeof caption) <= 0) std::snprintf(caption, sizeof caption, "%s", gHostApp.serverCaption);
    if (gProfileSettings.dazEnabled) style |= MB_SYSTEMMODAL;
    return MessageBox(parent, buf, caption, style);
  }
  HWND active = hostActiveWindow();
  HWND owner = IsServerWindow(active) ? active : nullptr;
  // While the box is up painting is kept for later and keys are dropped.
  bool wasWaiting = gPump.waiting;
  gPump.waiting = false;
  EnableHostWindows(FALSE);
  int answer = MessageBox(owner, buf, gHostApp.serverCaption, style);
  EnableHostWindows(TRUE);
  gPump.waiting = wasWaiting;
  // Damage held back during the box is flushed only if the pump was waiting before, and only after
  // that state is back.
  if (wasWaiting) hostFlushAllPendingDamage();
  return answer;
}

// The id travels as a pointer below 0x10000, which HostMessageBox resolves. Without a parent the
// box is system modal, and anything but OK counts as no.
bool ConfirmBox(HWND parent, UINT stringId) {
  UINT style = MB_ICONWARNING | MB_OKCANCEL | (parent ? 0 : MB_SYSTEMMODAL);
  return HostMessageBox(parent, reinterpret_cast<const char*>(static_cast<uintptr_t>(stringId)), style) == IDOK;
}

// Returns a position, not a command id, or -1 when the string cannot be loaded or no item matches.
// The match is exact and case-sensitive, so an ampersand or shortcut text in the label counts.
int FindMenuItemByLabel(HMENU menu, UINT stringId) {
  char want[32], have[32];
  if (!LoadStringRes(stringId, want, sizeof want)) return -1;
  int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    // An item without text may leave the buffer untouched; clearing it keeps the previous label
    // from matching again.
    have[0] = 0;
    GetMenuString(menu, static_cast<UINT>(i), have, sizeof have, MF_BYPOSITION);
    if (!std::strcmp(have, want)) return i;
  }
  return -1;
}

// Bit 0x2 of debugOptions shows a box and bit 0x1 writes the log. The text is formatted once,
// because a va_list cannot be walked twice, and the log line follows only after the box is closed.
void hostReportMessage(unsigned id, va_list ap) {
  if (!(gHostSettings.debugOptions & 0x3)) return;
  char fmt[256], text[256];
  if (!LoadStringRes(id, fmt, sizeof fmt)) return;
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (gHostSettings.debugOptions & 0x2) HostMessageBox(nullptr, text, MB_ICONWARNING);
  if (gHostSettings.debugOptions & 0x1) LogPrintf("%s\n", text);
}

void hostReportProtocolError(int code, int major, int minor, uint32_t resourceId) {
  if (!(gHostSettings.debugOptions & 0x10)) return;
  char name[32] = {};
  // Error names start at string 2630, so code 3 loads 2633. A code outside 0 to 255, or without a
  // string, is reported as its number.
  if (code < 0 || code > 255 || !LoadStringRes(2630 + static_cast<unsigned>(code), name, sizeof name))
    std::snprintf(name, sizeof name, "%d", code);
  ReportMessage(1497, name, major, minor, static_cast<unsigned long>(resourceId));
}

// ---- 3-D controls ----

bool LoadCtl3d() {
  // This return comes before the attempt is recorded, so a later call at another shell level can
  // still load the DLL.
  if (gHostApp.shellLevel == 2) return false;
  if (!gCtl3dTried) {
    gCtl3dTried = true;
    gCtl3d = LoadLibrary("ctl3d32.dll");
    if (!gCtl3d) {
      LogPrintf("Failed to find ctl3d32.dll\n");
    } else {
      gRegister = reinterpret_cast<Ctl3dProc>(GetProcAddress(gCtl3d, "Ctl3dRegister"));
      gUnregister = reinterpret_cast<Ctl3dProc>(GetProcAddress(gCtl3d, "Ctl3dUnregister"));
      gAutoSubclass = reinterpret_cast<Ctl3dProc>(GetProcAddress(gCtl3d, "Ctl3dAutoSubclass"));
      gColorChange = reinterpret_cast<Ctl3dVoid>(GetProcAddress(gCtl3d, "Ctl3dColorChange"));
    }
  }
  return gCtl3d != nullptr;
}

int CallCtl3dRegister(HINSTANCE instance) { return LoadCtl3d() && gRegister ? gRegister(instance) : 0; }
int CallCtl3dAutoSubclass(HINSTANCE instance) { return LoadCtl3d() && gAutoSubclass ? gAutoSubclass(instance) : 0; }
int CallCtl3dUnregister(HINSTANCE instance) {
  // Tests gCtl3d directly instead of calling LoadCtl3d, so that unregistering does not load the
  // DLL just to drop it.
  int r = gCtl3d && gUnregister ? gUnregister(instance) : 0;
  FreeCtl3d();
  gCtl3dRegistered = false;
  return r;
}
void CallCtl3dColorChange() {
  if (gCtl3dRegistered && gColorChange) gColorChange();
}
void FreeCtl3d() {
  if (gCtl3d) FreeLibrary(gCtl3d);
  gCtl3d = nullptr;
  gCtl3dTried = false;
  // These point into the unloaded DLL and would crash if called; the callers test them for null.
  gRegister = gUnregister = gAutoSubclass = nullptr;
  gColorChange = nullptr;
}
// The flag is set only on success, so a failed registration is tried again at the next call, while
// a missing DLL is not searched for again.
void hostRegisterCtl3dOnce() {
  if (gCtl3dRegistered) return;
  if (CallCtl3dRegister(gHostApp.instance)) {
    gCtl3dRegistered = true;
    CallCtl3dAutoSubclass(gHostApp.instance);
  }
}
bool Ctl3dRegistered() { return gCtl3dRegistered; }

// ---- error hints ----

void hostShowErrorHints(int code, int major, int minor) {
  for (int i = 0; i < kHintKinds; ++i) {
    const HintRow& r = kHints[i];
    if ((r.code != -1 && r.code != code) || (r.major != -1 && r.major != major) || (r.minor != -1 && r.minor != minor))
      continue;
    // IsWindow also frees the slot of a dialog destroyed without CloseHintsDialog.
    if (gHintOpen[i] && IsWindow(gHintOpen[i])) return;
    DWORD now = GetTickCount();
    // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFF00 to 0x100 gives
    // 0x200, or 512 ms, which is still too soon.
    if (gHintEver[i] && now - gHintLast[i] < kHintInterval) return;
    gHintEver[i] = true;
    // Stamped before the choice between dialog and log, so log lines are throttled too. The
    // interval runs from the opening, not the closing.
    gHintLast[i] = now;
    if (!xtplat::DialogAnswererPresent()) {
      // Nobody sees the desktop: the hint goes to the log instead of a
      // dialog that would cover the clients' windows with none to close it.
      char error[129] = "?", request[129] = "?";
      if (code >= 0 && code < 256) LoadStringRes(2630 + static_cast<unsigned>(code), error, sizeof error);
      if (major >= 0 && major < 256) LoadStringRes(5000 + static_cast<unsigned>(major), request, sizeof request);
      LogPrintf("Error hints: a client closed after %s of %s (help %d)\n", error, request, r.helpId);
      return;
    }
    // OpenHintsDialog copies the row index into the record; outside this call it stays -1.
    gHintOpeningKind = i;
    gHintOpen[i] = OpenHintsDialog(code, major, r.helpId);
    gHintOpeningKind = -1;
    return;
  }
}

HWND OpenHintsDialog(int code, int major, int helpId) {
  RegisterCtl3dOnce();
  HWND active = hostActiveWindow();
  HWND parent = IsServerWindow(active) ? active : nullptr;
  // Must be set before CreateDialogParam, which runs the WM_INITDIALOG handler.
  gHintOpeningCode = code;
  gHintOpeningMajor = major;
  HWND dlg = CreateDialogParam(gHostApp.instance, MAKEINTRESOURCE(1000), parent, HintsDlgProc, 0);
  if (!dlg) return nullptr;
  auto* rec = static_cast<HintRecord*>(Xalloc(sizeof(HintRecord)));
  if (rec) *rec = HintRecord{helpId, gHintOpeningKind};
  SetWindowLongPtr(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(rec));
  // A full table is only logged: the dialog is still shown and counted.
  if (RegisterModelessDialog(dlg, rec) != 0) LogPrintf("OpenHintsDialog: the modeless table is full\n");
  ShowWindow(dlg, SW_SHOWNORMAL);
  ++gHintCount;
  return dlg;
}

INT_PTR HintsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      char text[129];
      if (gHintOpeningMajor >= 0 && gHintOpeningMajor < 256 &&
          LoadStringRes(5000 + static_cast<unsigned>(gHintOpeningMajor), text, sizeof text))
        SetDlgItemText(dialog, 405, text);
      if (gHintOpeningCode >= 0 && gHintOpeningCode < 256 &&
          LoadStringRes(2630 + static_cast<unsigned>(gHintOpeningCode), text, sizeof text))
        SetDlgItemText(dialog, 403, text);
      return 1;
    }
    case WM_PAINT: {
      // The default painting goes first, or it could cover the cross drawn below.
      DefDlgProc(dialog, WM_PAINT, 0, 0);
      HWND cross = GetDlgItem(dialog, 401);
      if (!cross) return 1;
      HDC dc = GetDC(cross);
      RECT r;
      GetClientRect(cross, &r);
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      int w = r.right - r.left, h = r.bottom - r.top;
      // Two bars, each a third of the control wide: at 30 by 30 they cover x 10 to 20 and y 10 to
      // 20.
      RECT v{w / 3, 0, 2 * w / 3, h}, hz{0, h / 3, w, 2 * h / 3};
      FillRect(dc, &v, red);
      FillRect(dc, &hz, red);
      DeleteObject(red);
      ReleaseDC(cross, dc);
      return 1;
    }
    // Closing is posted as a cancel, so the dialog is destroyed in the WM_COMMAND path and not
    // inside WM_CLOSE.
    case WM_CLOSE: MyPostMessage(dialog, WM_COMMAND, IDCANCEL, 0); return 1;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        auto* rec = reinterpret_cast<HintRecord*>(GetWindowLongPtr(dialog, DWLP_USER));
        // Help is opened before CloseHintsDialog, which frees the record holding the help id.
        WinHelp(dialog, gProfileSettings.helpFile, HELP_CONTEXT, rec ? static_cast<ULONG_PTR>(rec->helpId) : 0);
        CloseHintsDialog(dialog);
        return 1;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        CloseHintsDialog(dialog);
        return 1;
      }
      return 0;
  }
  return 0;
}

void CloseHintsDialog(HWND dialog) {
  // The record has to be fetched while the window exists; after DestroyWindow its DWLP_USER can no
  // longer be read.
  auto* rec = reinterpret_cast<HintRecord*>(GetWindowLongPtr(dialog, DWLP_USER));
  for (HWND& h : gHintOpen)
    if (h == dialog) h = nullptr;
  UnregisterModelessDialog(dialog, rec);
  DestroyWindow(dialog);
  XallocFree(rec);
  if (gHintCount > 0) --gHintCount;
}

int OpenHintDialogCount() { return gHintCount; }

// ---- About ----

void CountClientSlots(int* used, int* free) {
  int u = 0, f = 0;
  for (int i = 1; i < MAXCLIENTS; ++i) (ClientTable[i] ? u : f)++;
  if (used) *used = u;
  if (free) *free = f;
}

void GdiResourcePercent(int* percent) {
  // What the five GDI object caches hold, in their cost units.
  uint64_t sum = 0;
  for (const SysCacheStats& c : gSysCacheStats) sum += c.inUse > 0 ? static_cast<uint64_t>(c.inUse) : 0;
  // Adding 32256, half of 64512, rounds to the nearest percent: a sum of 322 gives 0 and 323 gives
  // 1. Nothing caps the result at 100.
  if (percent) *percent = static_cast<int>((sum * 100 + 32256) / 64512);
}

INT_PTR AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // In configuration mode the dialog is cut off at the top edge of control 19 and the
      // statistics are not gathered.
      if (LaunchFlags & LF_CONFIG) {
        HWND mark = GetDlgItem(dialog, 19);
        RECT mr, dr;
        if (mark && GetWindowRect(mark, &mr) && GetWindowRect(dialog, &dr))
          SetWindowPos(dialog, nullptr, 0, 0, dr.right - dr.left, mr.top - dr.top, SWP_NOMOVE | SWP_NOZORDER);
      } else {
        EnableHostWindows(FALSE);
        int used, free;
        CountClientSlots(&used, &free);
        // The order matters: memory figures are read after the trim, and the GDI percentage after
        // the cache purge.
        ArenaTrim();
        uint64_t committed = 0, decommitted = 0;
        XallocStatistics(&committed, &decommitted);
        sysPurgeGdiCache();
        int percent;
        GdiResourcePercent(&percent);
        SetDlgItemInt(dialog, 16, static_cast<UINT>(free), FALSE);
        SetDlgItemInt(dialog, 17, static_cast<UINT>(free + used), FALSE);
        SetDlgItemInt(dialog, 13, static_cast<UINT>(decommitted / 1024), FALSE);
        SetDlgItemInt(dialog, 14, static_cast<UINT>((decommitted + committed) / 1024), FALSE);
        SetDlgItemInt(dialog, 15, static_cast<UINT>(percent), FALSE);
        char notice[1025];
        if (LoadStringRes(554, notice, sizeof notice)) SetDlgItemText(dialog, 20, notice);
      }
      if (HWND icon = GetDlgItem(dialog, 8)) {
        SetWindowPos(icon, nullptr, 0, 0, 2 * GetSystemMetrics(SM_CXICON), 2 * GetSystemMetrics(SM_CYICON),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        EnableWindow(icon, FALSE);
      }
      UpdateWindow(dialog);
      return 1;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (!di || di->CtlID != 8) return 0;
      FillRect(di->hDC, &di->rcItem, GetSysColorBrush(COLOR_BTNFACE));
      DrawIcon(di->hDC, 0, 0, LoadIcon(gHostApp.instance, "alogo"));
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return 0;
      [[fallthrough]];
    case WM_CLOSE:
      // The host windows are enabled before the dialog ends; while they are disabled Windows could
      // not activate one and might bring another program forward.
      if (!(LaunchFlags & LF_CONFIG)) EnableHostWindows(TRUE);
      EndDialog(dialog, IDOK);
      return 1;
  }
  return 0;
}

// ---- credits ----

namespace {

void CreditsTick(HWND window, UINT, UINT_PTR, DWORD) {
  BITMAP bm{};
  if (!gCreditsBitmap || !GetObject(gCreditsBitmap, sizeof bm, &bm)) return;
  // Stops when the last 200 rows are showing. A bitmap 500 rows high takes 300 steps of 40 ms,
  // about 12 seconds; one of 200 rows or fewer does not move.
  if (gCreditsOffset >= bm.bmHeight - 200) {
    KillTimer(window, 1);
    return;
  }
  ++gCreditsOffset;
  InvalidateRect(window, nullptr, FALSE);
}

// The module loaded here stays loaded while the window is open; each failure path releases what
// was acquired so far.
void OpenCredits(const char* bitmapName, void (*painter)(HDC), bool scroll) {
  HMODULE m = LoadResourceModule();
  if (!m) return;
  HBITMAP bmp = LoadBitmap(m, bitmapName);
  if (!bmp) {
    FreeResourceModule();
    return;
  }
  BITMAP bm{};
  GetObject(bmp, sizeof bm, &bm);
  int w = bm.bmWidth, h = scroll ? 200 : bm.bmHeight;
  // Set before the window is created, because creating it already sends messages.
  gCreditsBitmap = bmp;
  gCreditsOffset = 0;
  CreditsPainter = painter;
  HWND win = CreateWindowEx(WS_EX_TOOLWINDOW, gHostApp.controlClass, gHostApp.serverCaption, WS_POPUP | WS_BORDER,
                            (gHostApp.virtualWidth - w) / 2, (gHostApp.virtualHeight - h) / 2, w, h, nullptr, nullptr,
                            gHostApp.instance, nullptr);
  if (!win) {
    CreditsPainter = nullptr;
    DeleteObject(bmp);
    gCreditsBitmap = nullptr;
    FreeResourceModule();
    return;
  }
  gCreditsWindow = win;
  if (scroll) {
    SetForegroundWindow(win);
    ShowWindow(win, SW_SHOW);
    // The scroll advances on a timer, never inside WM_PAINT.
    SetTimer(win, 1, 40, CreditsTick);
  } else {
    ShowWindow(win, SW_SHOW);
    SetForegroundWindow(win);
  }
  // With the capture, mouse input goes to the credits window even when the pointer is over another
  // window of this thread.
  SetCapture(win);
  UpdateWindow(win);
}

}  // namespace

void ShowCreditsWindow() { OpenCredits("credits", PaintCreditsScroll, true); }
void ShowSecondCreditsWindow() { OpenCredits("credits2", PaintCreditsBitmap, false); }

void PaintCreditsScroll(HDC dc) {
  if (!gCreditsBitmap) return;
  // BitBlt uses the text and background colours only when the source is monochrome: 0 bits take
  // the text colour and 1 bits the background.
  SetBkColor(dc, RGB(0, 0xFF, 0xFF));
  SetTextColor(dc, 0);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, gCreditsBitmap);
  BITMAP bm{};
  GetObject(gCreditsBitmap, sizeof bm, &bm);
  BitBlt(dc, 0, 0, bm.bmWidth, 200, mem, 0, gCreditsOffset, SRCCOPY);
  // A bitmap can be selected into only one DC at a time and cannot be deleted while selected, so
  // it is taken out before the DC goes.
  SelectObject(mem, old);
  DeleteDC(mem);
}

void PaintCreditsBitmap(HDC dc) {
  if (!gCreditsBitmap) return;
  SetBkColor(dc, RGB(255, 255, 255));
  SetTextColor(dc, 0);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, gCreditsBitmap);
  BITMAP bm{};
  GetObject(gCreditsBitmap, sizeof bm, &bm);
  BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// The null test keeps a null handle from matching when no credits window is open.
bool IsCreditsWindow(HWND window) { return window && window == gCreditsWindow; }

void CreditsWindowGone(HWND window) {
  // Other windows are ignored, so the module is released once for each credits window.
  if (window != gCreditsWindow) return;
  gCreditsWindow = nullptr;
  CreditsPainter = nullptr;
  if (gCreditsBitmap) DeleteObject(gCreditsBitmap);
  gCreditsBitmap = nullptr;
  FreeResourceModule();
}

// Forgets open hint dialogs without destroying them. gHintLast can keep its old values, since it
// is read only when gHintEver is set.
void ResetBoxesForTest() {
  for (int i = 0; i < kHintKinds; ++i) {
    gHintOpen[i] = nullptr;
    gHintEver[i] = false;
  }
  gHintCount = 0;
}
