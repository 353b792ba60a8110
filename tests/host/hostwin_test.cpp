// Host window records and the host's services: deferred moves, scrolling,
// the root geometry, painting outside the display, "XTavrinMessage",
// message boxes, the error hints and bounded reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "gdi/dc_state.h"
#include "host/boxes.h"
#include "core/os/deferred.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host_windows_fixture.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/windc.h"
#include "tests/harness/harness.h"

using namespace host_test;

namespace {

class HostWindows : public HostWorld {};

// A hidden window's move, first in the list, is dropped rather than holding
// back the others.
TEST_F(HostWindows, ADeferredMoveQueuedTwiceIsAppliedOnceWithTheSecondValues) {
  HostWindowRecord* hidden =
      hostCreateWindow(nullptr, 500, 500, 100, 100, "hidden", WS_OVERLAPPEDWINDOW, 0, gHostApp.mainClass, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  ASSERT_EQ(hostDeferMove(hidden, 600, 600, 100, 100), 0);
  ASSERT_EQ(hostDeferMove(root, 10, 20, 300, 200), 0);
  ASSERT_EQ(hostDeferMove(root, 30, 40, 320, 210), 0);
  for (int i = 0; i < 3; ++i) RunFirstDeferredCall();  // the posts go out
  Pump();
  RECT r;
  GetWindowRect(main, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 210);
  GetWindowRect(hidden->window, &r);
  EXPECT_EQ(r.left, 500);
  HostWindowRecord* rec;
  int x, y, w, h;
  EXPECT_EQ(hostPopDeferredMove(&rec, &x, &y, &w, &h), -1);  // the last WM_USER found nothing
  hostFreeWindowRecord(hidden);
}

TEST_F(HostWindows, FramesAreRestackedAfterJustAboveOrOverTheOthers) {
  HostWindowRecord* f[3];
  for (int i = 0; i < 3; ++i) {
    f[i] = hostCreateWindow(nullptr, 50 + 20 * i, 50, 100, 100, "frame", WS_OVERLAPPEDWINDOW, 0, gHostApp.mainClass,
                            nullptr, nullptr);
    ASSERT_NE(f[i], nullptr);
    ShowWindow(f[i]->window, SW_SHOWNOACTIVATE);
  }
  auto order = [&] {  // the three from the top, by index
    std::vector<int> out;
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT))
      for (int i = 0; i < 3; ++i)
        if (w == f[i]->window) out.push_back(i);
    return out;
  };
  auto below = [](HWND w) { return GetWindow(w, GW_HWNDNEXT); };
  hostRestackFrame(f[0], f[2], 0, 0, 0, 0, SWP_NOACTIVATE, false, false);  // after: just below it
  EXPECT_EQ(below(f[2]->window), f[0]->window);
  hostRestackFrame(f[1], f[2], 0, 0, 0, 0, SWP_NOACTIVATE, true, false);  // just above it
  EXPECT_EQ(below(f[1]->window), f[2]->window);
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 0}));
  hostRestackFrame(f[1], f[2], 0, 0, 0, 0, SWP_NOACTIVATE, true, false);  // already there
  EXPECT_EQ(order(), (std::vector<int>{1, 2, 0}));
  hostRestackFrame(f[0], f[1], 0, 0, 0, 0, SWP_NOACTIVATE, true, false);  // above the top one: to the top
  EXPECT_EQ(order(), (std::vector<int>{0, 1, 2}));
  hostRestackFrame(f[2], f[0], 0, 0, 0, 0, SWP_NOACTIVATE, false, true);
  EXPECT_TRUE(GetWindowLongPtr(f[2]->window, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(order(), (std::vector<int>{2, 0, 1}));
  for (auto* r : f) hostFreeWindowRecord(r);
}

TEST_F(HostWindows, AnXIconIsStretchedToTheSystemSizeAndNoneRemovesIt) {
  // A 16 x 16 bitmap whose left half is set: the set bits take the
  // foreground colour.
  uint8_t bits[16 * 2];
  for (int row = 0; row < 16; ++row) {
    bits[2 * row] = 0xFF;
    bits[2 * row + 1] = 0x00;
  }
  HBITMAP bitmap = CreateBitmap(16, 16, 1, 1, bits);
  gHostSettings.iconForeground = RGB(200, 0, 0);
  gHostSettings.iconBackground = RGB(0, 0, 200);
  XSetIcon(root, 16, 16, bitmap);
  ASSERT_NE(root->icon, nullptr);
  int iw = GetSystemMetrics(SM_CXICON), ih = GetSystemMetrics(SM_CYICON);
  ASSERT_GT(iw, 16);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, iw, ih);
  HGDIOBJ old = SelectObject(dc, canvas);
  DrawIcon(dc, 0, 0, root->icon);
  EXPECT_EQ(GetPixel(dc, 1, ih / 2), RGB(200, 0, 0));
  EXPECT_EQ(GetPixel(dc, iw / 2 - 2, ih - 1), RGB(200, 0, 0));
  EXPECT_EQ(GetPixel(dc, iw / 2 + 1, 0), RGB(0, 0, 200));
  EXPECT_EQ(GetPixel(dc, iw - 1, ih - 1), RGB(0, 0, 200));
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  XSetIcon(root, 0, 0, nullptr);
  EXPECT_EQ(root->icon, nullptr);
  DeleteObject(bitmap);
}

TEST_F(HostWindows, EdgePanningMovesAtMostAHundredPixelsAStep) {
  gHostApp.workArea = RECT{0, 0, 1280, 994};
  RECT wr;
  auto left = [&] {
    GetWindowRect(main, &wr);
    return wr.left;
  };
  auto pan = [&](int screenX, int screenY) {
    POINT o{0, 0};
    ClientToScreen(main, &o);
    hostPanAtScreenEdge(main, MAKELPARAM(static_cast<WORD>(screenX - o.x), static_cast<WORD>(screenY - o.y)));
  };
  MoveWindow(main, -250, 100, 408, 327, TRUE);
  SetFocus(main);
  pan(0, 200);
  EXPECT_EQ(left(), -150);
  pan(0, 201);  // less than 2 pixels from the last point: nothing
  EXPECT_EQ(left(), -150);
  pan(0, 203);
  EXPECT_EQ(left(), -50);
  pan(0, 206);
  EXPECT_EQ(left(), 0);  // only as far as it sticks out
  pan(0, 209);
  EXPECT_EQ(left(), 0);  // fits on that side
  pan(1279, 300);
  EXPECT_EQ(left(), 0);
  pan(600, 400);  // inside the work area
  EXPECT_EQ(left(), 0);
  // Without the focus, and maximised, it stays.
  MoveWindow(main, -250, 100, 408, 327, TRUE);
  SetFocus(nullptr);
  pan(0, 500);
  EXPECT_EQ(left(), -250);
  SetFocus(main);
  ShowWindow(main, SW_MAXIMIZE);
  int maximised = left();
  pan(0, 600);
  EXPECT_EQ(left(), maximised);
}

TEST_F(HostWindows, ScrollingClampsAndThumbTrackingDoesNotScroll) {
  root->contentWidth = 1000;
  hostShowScrollBars(root, true);
  ASSERT_TRUE(root->flags & HWR_SCROLLBARS);
  // The bars take room from the client; a content as high as the client
  // after a resize gives a range of 1, not 0.
  root->contentHeight = root->clientHeight + 10;
  RECT wr;
  GetWindowRect(main, &wr);
  SetWindowPos(main, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top + 10, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_EQ(root->clientHeight, root->contentHeight);
  int lo, hi;
  GetScrollRange(main, SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 1);
  hostScrollBarCommand(root, 0, SB_LINEDOWN, 0);
  EXPECT_EQ(root->scrollX, 10);
  hostScrollBarCommand(root, 0, SB_THUMBTRACK, 500);
  EXPECT_EQ(root->scrollX, 10);
  hostScrollBarCommand(root, 0, SB_BOTTOM, 0);
  EXPECT_EQ(root->scrollX, 1000 - root->clientWidth);
  hostScrollBarCommand(root, 0, SB_PAGEDOWN, 0);
  EXPECT_EQ(root->scrollX, 1000 - root->clientWidth);
  hostScrollBarCommand(root, 0, SB_THUMBPOSITION, -50);
  EXPECT_EQ(root->scrollX, 0);
  hostScrollBarCommand(root, 1, SB_LINEDOWN, 0);
  EXPECT_EQ(root->scrollY, 0);  // nothing to scroll vertically
  // The commands that set a bar's range and position.
  hostScrollBarCommand(root, 32770, SB_VERT, 77);
  hostScrollBarCommand(root, 32769, SB_VERT, 5);
  GetScrollRange(main, SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 77);
  EXPECT_EQ(GetScrollPos(main, SB_VERT), 5);
  EXPECT_EQ(root->scrollY, 0);
  hostScrollTo(root, 123, 0);
  POINT org;
  GetWindowOrgEx(root->dcState->hdc, &org);
  EXPECT_EQ(org.x, 123);  // the DC's logical coordinates stay the root's
  hostShowScrollBars(root, false);
  EXPECT_EQ(root->scrollX, 0);
}

TEST_F(HostWindows, TheRootGeometryFollowsTheDisplayAndTheWorkArea) {
  xtplat::SetWorkArea(RECT{0, 0, 1280, 994});
  gHostApp.workArea = RECT{0, 0, 1280, 994};
  gHostSettings.workAreaMode = false;
  gHostSettings.noSizeLimit = false;
  ProfileSettings saved = gProfileSettings;
  // A display larger than the work area: the display plus the frame, capped.
  gProfileSettings.displayWidth = 1600;
  gProfileSettings.displayHeight = 700;
  RootGeometry g = ComputeRootGeometry();
  EXPECT_EQ(g.style, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 700 + 27);
  EXPECT_EQ(gHostApp.displayWidth, 1600);
  // No configured size: the work area, the display what is inside the frame.
  gProfileSettings.displayWidth = gProfileSettings.displayHeight = 0;
  g = ComputeRootGeometry();
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 994);
  EXPECT_EQ(gHostApp.displayWidth, 1280 - 8);
  EXPECT_EQ(gHostApp.displayHeight, 994 - 27);
  // Without the monitor functions the virtual screen is the primary one.
  EXPECT_EQ(GetVirtualSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetVirtualSystemMetrics(SM_XVIRTUALSCREEN), 0);
  EXPECT_EQ(GetVirtualSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CXSCREEN));
  gProfileSettings = saved;
}

TEST_F(HostWindows, DamageBeyondTheDisplayIsFilledWithTheBackground) {
  // The display (400 x 300) is smaller than the client (400 x 304 here):
  // grow the window so that both strips exist.
  SetWindowPos(main, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  HDC dc = GetDC(nullptr);
  RECT all{0, 0, 1280, 1024};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(nullptr, dc);
  InvalidateRect(main, nullptr, TRUE);
  gPump.waiting = false;  // painted while the request loop is away: kept for later
  Pump();
  POINT o{0, 0};
  ClientToScreen(main, &o);
  COLORREF gray = RGB(128, 128, 128);
  EXPECT_EQ(xtplat::DesktopColorAt(o.x + 450, o.y + 10), gray);   // right of the display
  EXPECT_EQ(xtplat::DesktopColorAt(o.x + 10, o.y + 350), gray);   // below it
  const Box& d = root->pendingDamage;
  EXPECT_EQ(d.x1, 0);
  EXPECT_EQ(d.y1, 0);
  EXPECT_GE(d.x2, 400);
  EXPECT_GE(d.y2, 300);
  gPump.waiting = true;
}

TEST_F(HostWindows, XTavrinMessageCommands) {
  gHostApp.xtavrinMessage = RegisterWindowMessage("XTavrinMessage");
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "Asker";
  RegisterClass(&wc);
  HWND asker = CreateWindow("Asker", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // "Who are you" and "your flags" are answered by posts, never to itself.
  Send(gHostApp.xtavrinMessage, 2, reinterpret_cast<LPARAM>(asker));
  Send(gHostApp.xtavrinMessage, 2, reinterpret_cast<LPARAM>(main));
  Send(gHostApp.xtavrinMessage, 6, reinterpret_cast<LPARAM>(asker));
  MSG m;
  std::vector<std::pair<WPARAM, LPARAM>> answers;
  while (PeekMessage(&m, asker, gHostApp.xtavrinMessage, gHostApp.xtavrinMessage, PM_REMOVE))
    answers.push_back({m.wParam, m.lParam});
  EXPECT_EQ(answers, (std::vector<std::pair<WPARAM, LPARAM>>{{8, reinterpret_cast<LPARAM>(main)},
                                                              {7, static_cast<LPARAM>(LaunchFlags)}}));
  EXPECT_FALSE(PeekMessage(&m, main, gHostApp.xtavrinMessage, gHostApp.xtavrinMessage, PM_REMOVE));
}

TEST_F(HostWindows, AMessageBoxWithoutParentKeepsPaintingForLaterAndFlushesIt) {
  xtplat::QueueMessageBoxAnswer(IDRETRY);
  root->pendingDamage = Box{0, 0, 0, 0};
  EXPECT_EQ(HostMessageBox(nullptr, "a literal text", MB_RETRYCANCEL), IDRETRY);
  EXPECT_TRUE(gPump.waiting);  // given back
  // By id, with a parent: the parent's title is the caption; an empty title
  // gives the server caption.
  std::snprintf(gHostApp.serverCaption, sizeof gHostApp.serverCaption, "Server");
  SetWindowText(main, "");
  EXPECT_EQ(HostMessageBox(main, reinterpret_cast<const char*>(static_cast<uintptr_t>(1700)), MB_OKCANCEL), IDCANCEL);
  auto& h = xtplat::MessageBoxHistory();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].text, "a literal text");
  EXPECT_EQ(h[1].caption, "Server");
  EXPECT_NE(h[1].text.find("X セッション"), std::string::npos);
  EXPECT_FALSE(ConfirmBox(nullptr, 1700));  // OK/Cancel answers Cancel when nobody chose
  xtplat::QueueMessageBoxAnswer(IDYES);
  EXPECT_TRUE(AskYesNoBox(nullptr, 548));
}

// Headless nobody sees the desktop: the hint is logged, and no dialog
// covers the clients' windows.
TEST_F(HostWindows, ErrorHintsOnlyLoggedHeadless) {
  ASSERT_FALSE(xtplat::DialogAnswererPresent());
  std::string log = LogFileName();
  ShowErrorHints(15, 45, 7);
  EXPECT_EQ(OpenHintDialogCount(), 0);
  for (const auto& w : xtplat::ListWindows()) EXPECT_NE(w.title, "XTavrin HINTS");
  EXPECT_NE(xt_harness::ReadFile(log).find("Error hints: a client closed after BadName of OpenFont (help 500)"),
            std::string::npos);
}

TEST_F(HostWindows, ErrorHintsOpenOnePerKindAtATime) {
  // A display shows the desktop.
  xtplat::SetDialogAnswerer(true);
  ShowErrorHints(15, 46, 0);  // BadName of another request: nothing
  EXPECT_EQ(OpenHintDialogCount(), 0);
  ShowErrorHints(15, 45, 7);  // BadName of OpenFont, any minor
  EXPECT_EQ(OpenHintDialogCount(), 1);
  ShowErrorHints(15, 45, 0);  // the same kind again at once
  EXPECT_EQ(OpenHintDialogCount(), 1);
  ShowErrorHints(11, 84, 0);  // BadAlloc of AllocColor: a second dialog
  EXPECT_EQ(OpenHintDialogCount(), 2);
  HWND hints = nullptr;
  for (const auto& w : xtplat::ListWindows())
    if (w.title == "XTavrin HINTS") hints = w.hwnd;
  ASSERT_NE(hints, nullptr);
  char name[64];
  GetDlgItemText(hints, 403, name, sizeof name);
  EXPECT_STREQ(name, "BadName");
  GetDlgItemText(hints, 405, name, sizeof name);
  EXPECT_STREQ(name, "OpenFont");
  SendMessage(hints, WM_COMMAND, IDCANCEL, 0);  // each closes on its own
  EXPECT_EQ(OpenHintDialogCount(), 1);
  EXPECT_FALSE(IsWindow(hints));
  for (const auto& w : xtplat::ListWindows())
    if (w.title == "XTavrin HINTS") SendMessage(w.hwnd, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(OpenHintDialogCount(), 0);
  xtplat::SetDialogAnswerer(false);
}

TEST_F(HostWindows, ReportsAreBounded) {
  gHostSettings.debugOptions = 0x2;
  std::string longName(5000, 'n');
  ReportMessage(1495, longName.c_str());
  ASSERT_EQ(xtplat::MessageBoxHistory().size(), 1u);
  EXPECT_LE(xtplat::MessageBoxHistory()[0].text.size(), 255u * 3);
  EXPECT_NE(xtplat::MessageBoxHistory()[0].text.find("nnnn"), std::string::npos);
  gHostSettings.debugOptions = 0;
  ReportMessage(1495, "x");
  EXPECT_EQ(xtplat::MessageBoxHistory().size(), 1u);
  char out[8];
  FormatBounded(out, sizeof out, "%s", longName.c_str());
  EXPECT_EQ(std::strlen(out), 7u);
}

}  // namespace
