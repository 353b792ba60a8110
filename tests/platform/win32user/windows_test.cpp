#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/user.h"

namespace {

std::vector<std::pair<std::string, UINT>> gLog;  // window title, message

LRESULT LogProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  char title[32];
  // WM_NCCREATE comes before the title can be read back.
  if (msg != WM_GETTEXT && msg != WM_GETTEXTLENGTH && msg != WM_SETTEXT) {
    GetWindowText(hwnd, title, sizeof title);
    if (msg == WM_NCCREATE || msg == WM_CREATE)
      gLog.push_back({reinterpret_cast<CREATESTRUCT*>(l)->lpszName, msg});
    else
      gLog.push_back({title, msg});
  }
  if (msg == WM_CREATE && std::string(reinterpret_cast<CREATESTRUCT*>(l)->lpszName) == "refuse") return -1;
  return DefWindowProc(hwnd, msg, w, l);
}

class UserWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetUserForTest();
    gLog.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = LogProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = "XTavrinTest";
    ASSERT_NE(RegisterClass(&wc), 0);
  }
  void TearDown() override { xtplat::ResetUserForTest(); }
  std::vector<UINT> MessagesOf(const std::string& title) {
    std::vector<UINT> r;
    for (auto& [t, m] : gLog)
      if (t == title) r.push_back(m);
    return r;
  }
};

TEST_F(UserWindows, CreationAndDestructionMessages) {
  HWND top = CreateWindow("xtavrintest", "top", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                          nullptr);  // class names are caseless
  ASSERT_NE(top, nullptr);
  HWND child = CreateWindow("XTavrinTest", "child", WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, top, nullptr, nullptr,
                            nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_TRUE(IsChild(top, child));
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  ShowWindow(top, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child));
  // A captioned top-level window learns its limits first; showing it
  // activates it and gives it the focus.
  EXPECT_EQ(MessagesOf("top"), (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE,
                                                  WM_SHOWWINDOW, WM_WINDOWPOSCHANGING, WM_NCACTIVATE, WM_ACTIVATE,
                                                  WM_SETFOCUS}));
  EXPECT_EQ(MessagesOf("child"), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetFocus(), top);
  gLog.clear();
  ASSERT_TRUE(DestroyWindow(top));
  // The visible window is hidden and loses the focus and activation before
  // WM_DESTROY; its child goes with it unhidden.
  std::vector<std::pair<std::string, UINT>> want = {
      {"top", WM_WINDOWPOSCHANGING}, {"top", WM_KILLFOCUS}, {"top", WM_NCACTIVATE}, {"top", WM_ACTIVATE},
      {"top", WM_WINDOWPOSCHANGED},  {"top", WM_DESTROY},   {"child", WM_DESTROY},  {"child", WM_NCDESTROY},
      {"top", WM_NCDESTROY}};
  EXPECT_EQ(gLog, want);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  // WM_CREATE answering -1 fails the creation and leaves no window behind.
  EXPECT_EQ(CreateWindow("XTavrinTest", "refuse", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindow("NoSuchClass", "x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(UnregisterClass("XTavrinTest", nullptr));
}

TEST_F(UserWindows, WindowLongsAndSubclassing) {
  HWND w = CreateWindow("XTavrinTest", "w", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  int marker = 0;
  EXPECT_EQ(GetWindowLongPtr(w, 0), 0);
  SetWindowLongPtr(w, 0, reinterpret_cast<LONG_PTR>(&marker));
  EXPECT_EQ(reinterpret_cast<int*>(GetWindowLongPtr(w, 0)), &marker);
  SetWindowLong(w, 8, 0x12345678);
  EXPECT_EQ(GetWindowLong(w, 8), 0x12345678);
  EXPECT_EQ(GetWindowLong(w, 12), 0);
  // Past the extra bytes: nothing is read or written.
  EXPECT_EQ(SetWindowLongPtr(w, 9, 1), 0);
  EXPECT_EQ(GetWindowLong(w, 13), 0);
  EXPECT_EQ(GetWindowLong(w, 1 << 20), 0);
  SetWindowLongPtr(w, GWLP_USERDATA, 77);
  EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), 77);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(w, GWL_STYLE)) & WS_VISIBLE, 0u);

  static int subclassed;
  subclassed = 0;
  WNDPROC old = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
      w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM a, LPARAM b) -> LRESULT {
        if (m == WM_USER) ++subclassed;
        return DefWindowProc(h, m, a, b);
      })));
  EXPECT_EQ(old, LogProc);
  SendMessage(w, WM_USER, 0, 0);
  EXPECT_EQ(subclassed, 1);
  EXPECT_EQ(GetWindowLongPtr(reinterpret_cast<HWND>(0x7777), 0), 0);
}

TEST_F(UserWindows, TitlesAndFindWindow) {
  HWND a = CreateWindow("XTavrinTest", "XTavrin", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(SetWindowText(a, "harness - Display 3"));
  char buf[8];
  EXPECT_EQ(GetWindowText(a, buf, sizeof buf), 7);  // cut to the buffer
  EXPECT_STREQ(buf, "harness");
  EXPECT_EQ(GetWindowTextLength(a), 19);
  EXPECT_EQ(FindWindow("XTAVRINTEST", nullptr), a);
  EXPECT_EQ(FindWindow(nullptr, "harness - display 3"), a);
  EXPECT_EQ(FindWindow("XTavrinTest", "other"), nullptr);
}

TEST_F(UserWindows, UnicodeTitlesKeepEveryLetter) {
  HWND a = CreateWindow("XTavrinTest", "XTavrin", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const WCHAR title[] = u"Gr\u00FC\u00DFe \u2014 \u65E5\u672C \U0001F600";
  const std::u16string want = title;
  gLog.clear();
  ASSERT_TRUE(SetWindowTextW(a, title));
  WCHAR wide[64] = {};
  EXPECT_EQ(GetWindowTextW(a, wide, 64), static_cast<int>(want.size()));
  EXPECT_EQ(std::u16string(wide), want);
  EXPECT_EQ(GetWindowTextLengthW(a), static_cast<int>(want.size()));
  // Cut to the buffer, never between the halves of a pair.
  EXPECT_EQ(GetWindowTextW(a, wide, static_cast<int>(want.size())), static_cast<int>(want.size()) - 2);
  // The A calls read the Shift-JIS form: what code page 932 lacks is '?'.
  char ansi[64];
  GetWindowText(a, ansi, sizeof ansi);
  EXPECT_STREQ(ansi, "Gr??e \x81\x5C \x93\xFA\x96\x7B ?");
  // The listing of the display backends has it in UTF-8.
  std::string listed;
  for (const auto& e : xtplat::ListWindows())
    if (e.hwnd == a) listed = e.title;
  EXPECT_EQ(listed, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  // Text set by the A calls reads back through the W ones converted.
  ASSERT_TRUE(SetWindowText(a, "\x93\xFA x"));
  EXPECT_EQ(GetWindowTextW(a, wide, 64), 3);
  EXPECT_EQ(std::u16string(wide), u"\u65E5 x");
  GetWindowText(a, ansi, sizeof ansi);
  EXPECT_STREQ(ansi, "\x93\xFA x");
}

TEST_F(UserWindows, UnicodeTitlesGoThroughTheWindowProcedure) {
  // A procedure that keeps WM_SETTEXT for itself keeps the text from the
  // window; one that sees it gets the Shift-JIS form.
  static std::string seen;
  static bool swallow;
  WNDCLASS wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_SETTEXT) {
      seen = reinterpret_cast<const char*>(l);
      if (swallow) return TRUE;
    }
    return DefWindowProc(h, m, w, l);
  };
  wc.lpszClassName = "XTavrinTextProc";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND a = CreateWindow("XTavrinTextProc", "old", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  swallow = false;
  ASSERT_TRUE(SetWindowTextW(a, u"\u00E4\u65E5"));
  EXPECT_EQ(seen, "?\x93\xFA");
  WCHAR wide[8] = {};
  GetWindowTextW(a, wide, 8);
  EXPECT_EQ(std::u16string(wide), u"\u00E4\u65E5");
  swallow = true;
  ASSERT_TRUE(SetWindowTextW(a, u"new"));
  GetWindowTextW(a, wide, 8);
  EXPECT_EQ(std::u16string(wide), u"\u00E4\u65E5");
  // A later WM_SETTEXT of another string is the A text it carries.
  swallow = false;
  SendMessage(a, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("plain"));
  GetWindowTextW(a, wide, 8);
  EXPECT_EQ(std::u16string(wide), u"plain");
}

TEST_F(UserWindows, ClientAreaFollowsTheFrameOfTheStyle) {
  HWND w = CreateWindow("XTavrinTest", "w", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                        nullptr);
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  RECT want{10, 20, 310, 220};
  EXPECT_TRUE(EqualRect(&r, &want));
  RECT c;
  ASSERT_TRUE(GetClientRect(w, &c));
  // AdjustWindowRect of the client rectangle gives the window rectangle back.
  RECT adj{0, 0, c.right, c.bottom};
  AdjustWindowRect(&adj, WS_OVERLAPPEDWINDOW, FALSE);
  EXPECT_EQ(adj.right - adj.left, 300);
  EXPECT_EQ(adj.bottom - adj.top, 200);
  POINT p{0, 0};
  ClientToScreen(w, &p);
  EXPECT_EQ(p.x, 10 - adj.left);
  EXPECT_EQ(p.y, 20 - adj.top);
  ScreenToClient(w, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  // A popup without a frame: the client area is the window.
  HWND pop = CreateWindow("XTavrinTest", "p", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindow("XTavrinTest", "c", WS_CHILD, 7, 9, 50, 40, pop, nullptr, nullptr, nullptr);
  SetWindowPos(pop, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  xtplat::WindowPlacementInfo info;
  ASSERT_TRUE(xtplat::GetWindowPlacementInfo(child, &info));
  EXPECT_EQ(info.client.left, 107);
  EXPECT_EQ(info.client.top, 59);
  EXPECT_EQ(info.client.right - info.client.left, 50);
  ASSERT_TRUE(xtplat::GetWindowPlacementInfo(pop, &info));
  EXPECT_EQ(info.window.right - info.window.left, 640);
  // A resize reaches the window procedure as WM_SIZE with the client size.
  gLog.clear();
  MoveWindow(pop, 100, 50, 320, 240, TRUE);
  EXPECT_EQ(MessagesOf("p"),
            (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}));
  GetClientRect(pop, &c);
  EXPECT_EQ(c.right, 320);
  EXPECT_EQ(c.bottom, 240);
}

}  // namespace
