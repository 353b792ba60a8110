// The desktop's window manager: stacking and visible parts, update regions
// and WM_PAINT, activation, focus and capture, injected keys and mouse, the
// modal move loop, menus and dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace {

// One message as Proc received it. For messages such as WM_CREATE, lParam points to data that
// lives only during the call, so a stored value may be compared later but not followed.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Filled by Proc in the order it is called, for all windows of the test class together. Tests
// clear it after Drain to set aside the messages of creation.
std::vector<Seen> gSeen;
// The rcPaint of the latest WM_PAINT of any window, in that window's client coordinates. SetUp
// does not reset it, so read it only after the same test has dispatched a paint.
RECT gLastPaint;

// Records what arrives and leaves the rest to DefWindowProc. WM_PAINT needs the BeginPaint and
// EndPaint pair: it validates the update region, without which the message would be generated
// again and again and Drain would run to its limit.
LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    gLastPaint = ps.rcPaint;
    EndPaint(h, &ps);
    gSeen.push_back({h, m, w, l});
    return 0;
  }
  // Title reads, hit tests and cursor queries are side effects of other calls; logging them would
  // upset the tests that compare whole message lists.
  if (m != WM_GETTEXT && m != WM_GETTEXTLENGTH && m != WM_NCHITTEST && m != WM_SETCURSOR) gSeen.push_back({h, m, w, l});
  return DefWindowProc(h, m, w, l);
}

class Wm : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetUserForTest();
    gSeen.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    // Erasing fills a window with this brush, which is why the first test can expect white where b
    // covers a.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "WmTest";
    ASSERT_NE(RegisterClass(&wc), 0);
  }
  void TearDown() override { xtplat::ResetUserForTest(); }
  // The default style has no frame, so the client area is the whole window, and for a window at
  // 0,0 client and desktop coordinates are the same. Several tests count on that.
  HWND Make(const char* title, int x, int y, int w, int h, DWORD style = WS_POPUP | WS_VISIBLE) {
    return CreateWindow("WmTest", title, style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
  }
  // Dispatches what is queued, including paints, without blocking when the queue is empty. The
  // bound of 1000 ends the loop even if some window keeps producing messages.
  void Drain() {
    MSG m;
    for (int i = 0; i < 1000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  int Count(HWND h, UINT message) {
    int n = 0;
    for (const Seen& s : gSeen) n += s.hwnd == h && s.message == message;
    return n;
  }
  // Matches messages of every window, so tests with more than one window also check hwnd.
  std::vector<Seen> Of(UINT message) {
    std::vector<Seen> out;
    for (const Seen& s : gSeen)
      if (s.message == message) out.push_back(s);
    return out;
  }
};

TEST_F(Wm, AWindowDrawsOnlyWhereItIsVisible) {
  HWND a = Make("a", 0, 0, 100, 100);
  HWND b = Make("b", 50, 50, 100, 100);  // on top
  // The first paints must be done before the fill below: b has to be white on the desktop, and a
  // late erase of a would wipe out the red.
  Drain();
  EXPECT_EQ(GetTopWindow(nullptr), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  HDC dc = GetDC(a);
  RECT all{0, 0, 100, 100};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // The rectangle covers all of a, yet the DC must clip away b's part. The overlap is 50,50 to
  // 100,100, so 70,70 lies in it and 10,10 does not.
  FillRect(dc, &all, red);
  ReleaseDC(a, dc);
  EXPECT_EQ(xtplat::DesktopColorAt(10, 10), RGB(255, 0, 0));
  EXPECT_EQ(xtplat::DesktopColorAt(70, 70), RGB(255, 255, 255));  // b is over it
  EXPECT_EQ(WindowFromPoint(POINT{70, 70}), b);
  EXPECT_EQ(WindowFromPoint(POINT{10, 10}), a);
  // Raising a: now it is the one drawn over.
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetTopWindow(nullptr), a);
  EXPECT_EQ(WindowFromPoint(POINT{70, 70}), a);
  DeleteObject(red);
}

TEST_F(Wm, UncoveringInvalidatesAndWmPaintComesAfterThePostedMessages) {
  HWND a = Make("a", 0, 0, 100, 100);
  HWND b = Make("b", 50, 50, 100, 100);
  Drain();
  gSeen.clear();
  ShowWindow(b, SW_HIDE);
  // Posted after the hiding has already invalidated part of a, yet retrieved first, because
  // WM_PAINT is only generated once no posted message is waiting.
  PostMessage(a, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
  DispatchMessage(&m);
  // Only the uncovered quarter is to be painted: b began at 50,50 and a ends at 100,100.
  EXPECT_EQ(gLastPaint.left, 50);
  EXPECT_EQ(gLastPaint.top, 50);
  EXPECT_EQ(gLastPaint.right, 100);
  EXPECT_EQ(gLastPaint.bottom, 100);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));  // validated
  // UpdateWindow sends a pending WM_PAINT at once, and only then.
  RECT part{0, 0, 10, 10};
  InvalidateRect(a, &part, FALSE);
  gSeen.clear();
  UpdateWindow(a);
  EXPECT_EQ(Count(a, WM_PAINT), 1);
  UpdateWindow(a);
  EXPECT_EQ(Count(a, WM_PAINT), 1);
}

TEST_F(Wm, CreationSendsItsMessagesBeforeItReturns) {
  // Without WS_VISIBLE no show or activation messages join the list, and without Drain all that is
  // logged was sent during CreateWindow itself.
  HWND a = Make("a", 10, 20, 200, 100, WS_OVERLAPPEDWINDOW);
  std::vector<UINT> msgs;
  for (const Seen& s : gSeen)
    if (s.hwnd == a) msgs.push_back(s.message);
  EXPECT_EQ(msgs, (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  auto sizes = Of(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  RECT c;
  GetClientRect(a, &c);
  // The low word of WM_SIZE's lParam is the client width, which the frame makes smaller than the
  // 200 asked for.
  EXPECT_EQ(LOWORD(static_cast<uintptr_t>(sizes[0].lParam)), c.right);
}

TEST_F(Wm, ActivationFocusAndCapture) {
  HWND a = Make("a", 0, 0, 100, 100);
  HWND b = Make("b", 200, 0, 100, 100);
  Drain();
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), b);
  // A click on a activates it.
  xtplat::InjectMouseMove(10, 10);
  xtplat::InjectMouseButton(0, true);
  xtplat::InjectMouseButton(0, false);
  Drain();
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a);
  auto downs = Of(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].hwnd, a);
  EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
  // Mouse positions are in client coordinates; a has no frame and sits at 0,0, so they equal the
  // injected ones.
  EXPECT_EQ(downs[0].lParam, MAKELPARAM(10, 10));
  // With the capture, the mouse over b still goes to a.
  SetCapture(a);
  gSeen.clear();
  // This point is inside b, which spans 200 to 300. The position still counts from a's corner, so
  // x comes out as 250 although a is only 100 wide.
  xtplat::InjectMouseMove(250, 50);
  Drain();
  auto moves = Of(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, a);
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(250, 50));
  ReleaseCapture();
  EXPECT_EQ(Count(a, WM_CAPTURECHANGED), 1);
  // The active window goes: the other one is activated.
  DestroyWindow(a);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), b);
}

TEST_F(Wm, InjectedKeysCarryWhatTheKeyboardReports) {
  HWND a = Make("a", 0, 0, 100, 100);
  Drain();
  gSeen.clear();
  xtplat::InjectKey('A', 0, false, true);
  xtplat::InjectKey('A', 0, false, true);  // held: a repeat
  xtplat::InjectKey('A', 0, false, false);
  xtplat::InjectKey(VK_MENU, 0, false, true);
  xtplat::InjectKey('A', 0, false, true);
  xtplat::InjectKey('A', 0, false, false);
  xtplat::InjectKey(VK_MENU, 0, false, false);
  // The third argument marks the key as extended, which makes this the right Control. It is never
  // released, so the key state checks below find it down.
  xtplat::InjectKey(VK_CONTROL, 0, true, true);
  std::vector<std::pair<UINT, uint32_t>> got;
  MSG m;
  // Reads the raw key messages without TranslateMessage, so no WM_CHAR is added between them.
  while (PeekMessage(&m, a, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE))
    got.push_back({m.message, static_cast<uint32_t>(m.lParam)});
  // In lParam the low word is the repeat count and bits 16 to 23 the scan code; bit 24 means
  // extended, 29 Alt held, 30 previously down, 31 released. So 0xC01E0001 is scan code 0x1E going
  // up after being down, and 0x401E0001 is its repeat.
  std::vector<std::pair<UINT, uint32_t>> want = {
      {WM_KEYDOWN, 0x001E0001},    {WM_KEYDOWN, 0x401E0001},    {WM_KEYUP, 0xC01E0001},
      {WM_SYSKEYDOWN, 0x20380001}, {WM_SYSKEYDOWN, 0x201E0001}, {WM_SYSKEYUP, 0xE01E0001},
      {WM_SYSKEYUP, 0xE0380001},   {WM_KEYDOWN, 0x011D0001}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0x8000);
  EXPECT_TRUE(GetKeyState(VK_RCONTROL) & 0x8000);
  EXPECT_FALSE(GetKeyState(VK_LCONTROL) & 0x8000);
  // Caps Lock toggles on its press.
  xtplat::InjectKey(VK_CAPITAL, 0, false, true);
  xtplat::InjectKey(VK_CAPITAL, 0, false, false);
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
  EXPECT_EQ(MapVirtualKey(VK_RSHIFT, 0), 0x36u);
  EXPECT_EQ(MapVirtualKey(0x1E, 1), static_cast<UINT>('A'));
}

TEST_F(Wm, CaptionsShowEveryLetterOfAUnicodeTitle) {
  HWND w = Make("", 10, 10, 240, 60, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  RECT wr;
  GetWindowRect(w, &wr);
  // The caption's text pixels, as a picture.
  auto caption = [&](const std::u16string* wide, const char* ansi) {
    if (wide) SetWindowTextW(w, wide->c_str());
    else SetWindowText(w, ansi);
    // The caption has to be repainted before its pixels are read.
    Drain();
    // Both colours count as text, so the picture does not depend on whether the window is active.
    COLORREF text[2] = {GetSysColor(COLOR_CAPTIONTEXT), GetSysColor(COLOR_INACTIVECAPTIONTEXT)};
    HDC dc = GetWindowDC(w);
    std::string bits;
    for (int y = 1; y < 22; ++y)
      for (int x = 1; x < wr.right - wr.left - 30; ++x) {
        COLORREF c = GetPixel(dc, x, y);
        bits += c == text[0] || c == text[1] ? '#' : '.';
      }
    ReleaseDC(w, dc);
    return bits;
  };
  auto ink = [](const std::string& b) { return std::count(b.begin(), b.end(), '#'); };
  const std::u16string latin = u"Gr\u00F6\u00DFe \u00C4 \u2014";
  std::string unicode = caption(&latin, nullptr);
  // The same title with a question mark for each letter outside ASCII. If the wide title were
  // drawn that way, both pictures would match.
  std::string lost = caption(nullptr, "Gr??e ? ?");
  // Guards the comparison below, which a blank caption would also pass.
  EXPECT_GT(ink(unicode), 40);
  EXPECT_TRUE(unicode != lost) << "the letters code page 932 lacks are drawn";
}

TEST_F(Wm, DraggingTheCaptionRunsTheMoveLoop) {
  HWND a = Make("a", 100, 100, 200, 150, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  Drain();
  gSeen.clear();
  // The last argument chooses between moving and sizing. Here the corner goes from 100,100 to
  // 130,80; the later call turns 200 by 150 into 240 by 160.
  ASSERT_TRUE(xtplat::DragWindow(a, 30, -20, false));
  Drain();
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r.left, 130);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(Count(a, WM_ENTERSIZEMOVE), 1);
  EXPECT_EQ(Count(a, WM_EXITSIZEMOVE), 1);
  EXPECT_EQ(GetCapture(), nullptr);
  // And the size loop from the corner.
  ASSERT_TRUE(xtplat::DragWindow(a, 40, 10, true));
  Drain();
  GetWindowRect(a, &r);
  EXPECT_EQ(r.right - r.left, 240);
  EXPECT_EQ(r.bottom - r.top, 160);
}

TEST_F(Wm, MenusAndTheSystemMenu) {
  HWND a = Make("a", 0, 0, 100, 100, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HMENU help = LoadMenu(nullptr, MAKEINTRESOURCE(110));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(GetMenuItemCount(help), 3);
  EXPECT_EQ(GetMenuItemID(help, 0), 4208u);
  EXPECT_EQ(GetMenuItemID(help, 2), 4112u);
  HMENU sys = GetSystemMenu(a, FALSE);
  // Repeated calls give the same menu, so the items appended below stay in the window's system
  // menu.
  EXPECT_EQ(sys, GetSystemMenu(a, FALSE));
  AppendMenu(sys, MF_STRING, 4160, "props");
  AppendMenu(sys, MF_POPUP, reinterpret_cast<UINT_PTR>(help), "help");
  EnableMenuItem(sys, 4160, MF_GRAYED);
  EXPECT_FALSE(xtplat::ChooseSystemMenuItem(a, 4160));  // greyed
  EXPECT_TRUE(xtplat::ChooseSystemMenuItem(a, 4112));   // in the popup
  Drain();
  auto cmds = Of(WM_SYSCOMMAND);
  // Exactly one: the greyed item must not have sent a command.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].wParam, 4112u);
  // A tracked popup gives the queued choice, else nothing.
  HMENU pop = CreatePopupMenu();
  AppendMenu(pop, MF_STRING, 7, "seven");
  // The choice has to be queued before the call and serves one call only, so the second
  // TrackPopupMenu finds none. Without TPM_RETURNCMD the choice reaches a as WM_COMMAND.
  xtplat::QueueMenuChoice(7);
  EXPECT_TRUE(TrackPopupMenu(pop, TPM_RIGHTBUTTON, 0, 0, 0, a, nullptr));
  EXPECT_FALSE(TrackPopupMenu(pop, TPM_RIGHTBUTTON, 0, 0, 0, a, nullptr));
  Drain();
  auto commands = Of(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, 7u);
  DestroyMenu(pop);
}

std::vector<UINT> gDialogSeen;
// Ends the dialog with 42 or 7 rather than the button's own id, so the test can tell that the
// result came through EndDialog. Returning nonzero for WM_INITDIALOG leaves the initial focus to
// the dialog manager.
INT_PTR DialogProc(HWND d, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG || m == WM_COMMAND) gDialogSeen.push_back(m);
  if (m == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
    EndDialog(d, LOWORD(w) == IDOK ? 42 : 7);
    return 1;
  }
  return m == WM_INITDIALOG;
}

TEST_F(Wm, ModalDialogsAreAnsweredWithoutALoop) {
  gDialogSeen.clear();
  // Queued first because DialogBoxParam returns only when the dialog has ended. With no answer
  // queued, the next call is cancelled and gives 7.
  xtplat::QueueDialogAnswer(IDOK);
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(6), nullptr, DialogProc, 0), 42);
  EXPECT_EQ(gDialogSeen, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND}));
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(6), nullptr, DialogProc, 0), 7);  // cancelled
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(9999), nullptr, DialogProc, 0), -1);
  // This is the system's dialog class; neither the ended dialogs nor the failed one may leave a
  // window behind.
  for (const auto& w : xtplat::ListWindows()) EXPECT_NE(w.className, "#32770");
  // A modeless one stays, with its controls.
  HWND d = CreateDialogParam(nullptr, MAKEINTRESOURCE(1000), nullptr, DialogProc, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(SetDlgItemText(d, 403, "BadName"));
  char text[32];
  GetDlgItemText(d, 403, text, sizeof text);
  EXPECT_STREQ(text, "BadName");
  DestroyWindow(d);
}

TEST_F(Wm, ScrollingMovesThePixelsAndInvalidatesTheRest) {
  HWND a = Make("a", 0, 0, 100, 100);
  // Empties the update region, so that what GetUpdateRect reports later comes from the scroll
  // alone.
  Drain();
  HDC dc = GetDC(a);
  RECT top{0, 0, 100, 10};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &top, red);
  ReleaseDC(a, dc);
  // The red rows 0 to 9 move to 20 to 29, where row 25 is sampled, and rows 0 to 19 are left to be
  // repainted.
  ScrollWindow(a, 0, 20, nullptr, nullptr);
  EXPECT_EQ(xtplat::DesktopColorAt(50, 25), RGB(255, 0, 0));
  RECT u;
  ASSERT_TRUE(GetUpdateRect(a, &u, FALSE));
  EXPECT_EQ(u.top, 0);
  EXPECT_EQ(u.bottom, 20);
  DeleteObject(red);
}

TEST_F(Wm, OwnedWindowsStayAboveTheirOwner) {
  HWND owner = Make("owner", 0, 0, 300, 300);
  HWND other = Make("other", 50, 50, 100, 100);
  // For a WS_POPUP window the parent argument names an owner: the window is not clipped to it and
  // its position is in screen coordinates.
  HWND dialog = CreateWindow("WmTest", "owned", WS_POPUP | WS_VISIBLE, 100, 100, 80, 80, owner, nullptr, nullptr,
                             nullptr);
  HWND nested = CreateWindow("WmTest", "owned by the owned", WS_POPUP | WS_VISIBLE, 120, 120, 20, 20, dialog, nullptr,
                             nullptr, nullptr);
  ASSERT_TRUE(owner && other && dialog && nested);
  // A click on the owner raises it, and what it owns with it.
  xtplat::InjectMouseMove(10, 10);
  xtplat::InjectMouseButton(0, true);
  xtplat::InjectMouseButton(0, false);
  Drain();
  EXPECT_EQ(GetActiveWindow(), owner);
  // The click moves owner above other, and the owned chain keeps its place above owner, the
  // innermost on top.
  EXPECT_EQ(GetTopWindow(nullptr), nested);
  EXPECT_EQ(GetWindow(nested, GW_HWNDNEXT), dialog);
  EXPECT_EQ(GetWindow(dialog, GW_HWNDNEXT), owner);
  EXPECT_EQ(GetWindow(owner, GW_HWNDNEXT), other);
  // The point lies in owner, other and dialog but not in nested, which starts at 120,120.
  EXPECT_EQ(WindowFromPoint(POINT{110, 110}), dialog);
}

}  // namespace
