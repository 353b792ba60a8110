/*
 * Checks how the win32 layer's clipboard behaves and the global memory blocks that carry its data.
 * The fixture's two windows share ViewerProc, which logs clipboard messages in gSeen, and the
 * tests count those entries per window. Data usually goes in through Put; a test then opens the
 * clipboard again and reads either the stored format or one made from it. Windows, classes and
 * clipboard contents outlast a test body, so the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/gdi.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Seen> gSeen;

// Only these three messages are logged, so window creation leaves gSeen empty and gSeen.back() is
// a clipboard message. WM_DRAWCLIPBOARD is not passed on here to the next viewer.
LRESULT ViewerProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_DRAWCLIPBOARD || msg == WM_CHANGECBCHAIN || msg == WM_DESTROYCLIPBOARD) gSeen.push_back({hwnd, msg, w, l});
  return DefWindowProc(hwnd, msg, w, l);
}

// Copies exactly n bytes and adds no terminator: Text("x", 2) carries the zero, Text(sjis, 6) does
// not. Once SetClipboardData takes the block, the clipboard owns it.
HGLOBAL Text(const void* bytes, size_t n) {
  HGLOBAL h = GlobalAlloc(GHND, n);
  std::memcpy(GlobalLock(h), bytes, n);
  GlobalUnlock(h);
  return h;
}

// The length comes from GlobalSize and not from a terminator, so comparisons also check trailing
// zeros and the size of the block.
std::string Bytes(HANDLE h) {
  const char* p = static_cast<const char*>(GlobalLock(h));
  std::string s(p, GlobalSize(h));
  GlobalUnlock(h);
  return s;
}

class Clip : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetUserForTest();
    gSeen.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.lpszClassName = "ClipTest";
    ASSERT_NE(RegisterClass(&wc), 0);
    a = CreateWindow("ClipTest", "a", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    b = CreateWindow("ClipTest", "b", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override { xtplat::ResetUserForTest(); }
  // EmptyClipboard makes the window that opened the clipboard its owner, so the order of calls
  // matters. A failed ASSERT leaves only this helper; the calling test goes on.
  void Put(HWND owner, UINT format, HANDLE data) {
    ASSERT_TRUE(OpenClipboard(owner));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_EQ(SetClipboardData(format, data), data);
    ASSERT_TRUE(CloseClipboard());
  }
  int Count(UINT message, HWND hwnd) {
    int n = 0;
    for (const Seen& s : gSeen) n += s.message == message && s.hwnd == hwnd;
    return n;
  }
  HWND a = nullptr, b = nullptr;
};

TEST(GlobalMemory, SizeLockAndForeignPointers) {
  // 37 is not a multiple of the usual alignments, so a size rounded up would show.
  HGLOBAL h = GlobalAlloc(GHND, 37);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 37u);
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  EXPECT_EQ(p[36], 0);  // zeroed
  EXPECT_FALSE(GlobalUnlock(h));  // the last lock went
  EXPECT_FALSE(GlobalUnlock(h));  // not locked
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalSize(nullptr), 0u);
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX), nullptr);
}

TEST_F(Clip, OpeningIsExclusiveAndChangesNeedTheClipboardOpen) {
  HGLOBAL t = Text("x", 2);
  EXPECT_EQ(SetClipboardData(CF_TEXT, t), nullptr);
  EXPECT_FALSE(EmptyClipboard());
  ASSERT_TRUE(OpenClipboard(a));
  EXPECT_FALSE(OpenClipboard(b));
  EXPECT_TRUE(OpenClipboard(a));  // the same window may open it again
  EXPECT_EQ(GetOpenClipboardWindow(), a);
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);  // no delayed rendering
  // Opens do not nest: one close ends both opens by the same window, and a second close fails.
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  // The clipboard refused this block, so the test still owns it.
  GlobalFree(t);
}

TEST_F(Clip, OwnerSequenceAndDestroyMessage) {
  DWORD seq = GetClipboardSequenceNumber();
  Put(a, CF_TEXT, Text("one", 4));
  EXPECT_EQ(GetClipboardOwner(), a);
  EXPECT_GT(GetClipboardSequenceNumber(), seq);
  Put(b, CF_TEXT, Text("two", 4));
  EXPECT_EQ(GetClipboardOwner(), b);
  // The first Put found no owner to tell; the second tells a while emptying, before b takes over.
  EXPECT_EQ(Count(WM_DESTROYCLIPBOARD, a), 1);
  DestroyWindow(b);
  EXPECT_EQ(GetClipboardOwner(), nullptr);
  // The data outlives its owner.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(Bytes(GetClipboardData(CF_TEXT)), std::string("two", 4));
  CloseClipboard();
}

TEST_F(Clip, ViewerChainGetsChangesAndRemovals) {
  EXPECT_EQ(SetClipboardViewer(a), nullptr);
  EXPECT_EQ(Count(WM_DRAWCLIPBOARD, a), 1);  // told at once
  EXPECT_EQ(SetClipboardViewer(b), a);
  EXPECT_EQ(GetClipboardViewer(), b);
  Put(nullptr, CF_TEXT, Text("x", 2));
  // One message came on joining the chain and one for the whole Put, although that both empties
  // and sets.
  EXPECT_EQ(Count(WM_DRAWCLIPBOARD, b), 2);
  // Opening and closing without a change tells nobody.
  ASSERT_TRUE(OpenClipboard(nullptr));
  CloseClipboard();
  EXPECT_EQ(Count(WM_DRAWCLIPBOARD, b), 2);
  // Removing the second viewer goes through the first.
  EXPECT_TRUE(ChangeClipboardChain(a, nullptr));
  // The chain is b, then a. As a is not at its head, b is told, with the leaving window in wParam.
  ASSERT_EQ(Count(WM_CHANGECBCHAIN, b), 1);
  EXPECT_EQ(reinterpret_cast<HWND>(gSeen.back().wParam), a);
  // Removing the first makes its next the first.
  EXPECT_TRUE(ChangeClipboardChain(b, a));
  EXPECT_EQ(GetClipboardViewer(), a);
  DestroyWindow(a);
  EXPECT_EQ(GetClipboardViewer(), nullptr);
  Put(nullptr, CF_TEXT, Text("y", 2));  // no viewer: nothing sent, nothing crashes
}

TEST_F(Clip, TextFormatsAreMadeFromOneAnother) {
  // "日本 A" in Shift-JIS with no terminator in its block: read to the end.
  const char sjis[] = "\x93\xfa\x96\x7b A";
  Put(a, CF_TEXT, Text(sjis, 6));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_OEMTEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
  // The stored CF_TEXT and the two formats made from it.
  EXPECT_EQ(CountClipboardFormats(), 3);
  ASSERT_TRUE(OpenClipboard(a));
  std::string wide = Bytes(GetClipboardData(CF_UNICODETEXT));
  // Five UTF-16 units, low byte first: 65E5, 672C, 0020, 0041 and a terminator that the source
  // block did not have.
  EXPECT_EQ(wide, std::string("\xe5\x65\x2c\x67\x20\x00\x41\x00\x00\x00", 10));
  EXPECT_EQ(EnumClipboardFormats(0), static_cast<UINT>(CF_TEXT));
  EXPECT_NE(EnumClipboardFormats(CF_TEXT), 0u);
  CloseClipboard();
  // Unicode alone gives Shift-JIS text; a lone surrogate becomes '?'.
  const char units[] = "\x2c\x67\x00\xd8\x42\x00\x00\x00";
  Put(a, CF_UNICODETEXT, Text(units, 8));
  ASSERT_TRUE(OpenClipboard(a));
  // The units are 672C, a lone D800, 'B' and zero: two bytes, then '?', 'B' and the zero make
  // five.
  EXPECT_EQ(Bytes(GetClipboardData(CF_TEXT)), std::string("\x96\x7b?B\0", 5));
  // Setting a format again drops what was made from the old contents.
  SetClipboardData(CF_UNICODETEXT, Text("A\0\0\0", 4));
  // Nothing emptied the clipboard in between, so a stale conversion would still give the five old
  // bytes.
  EXPECT_EQ(Bytes(GetClipboardData(CF_TEXT)), std::string("A\0", 2));
  CloseClipboard();
}

TEST_F(Clip, BitmapsAndDibsAreMadeFromOneAnother) {
  const uint8_t rows[4] = {0xA0, 0x00, 0x50, 0x00};  // 4 x 2, one bit, rows of 16 bits
  HBITMAP mono = CreateBitmap(4, 2, 1, 1, rows);
  Put(a, CF_BITMAP, mono);
  ASSERT_TRUE(OpenClipboard(a));
  HANDLE dib = GetClipboardData(CF_DIB);
  ASSERT_NE(dib, nullptr);
  std::string d = Bytes(dib);
  BITMAPINFOHEADER h;
  std::memcpy(&h, d.data(), sizeof h);
  EXPECT_EQ(h.biWidth, 4);
  EXPECT_EQ(h.biHeight, 2);
  EXPECT_EQ(h.biBitCount, 1);
  // Bottom-up rows after two colours.
  EXPECT_EQ(static_cast<uint8_t>(d[sizeof h + 8]), 0x50);
  // The colours take 8 bytes and a DIB row is padded to 4, so the top row comes last, at 8 + 4.
  EXPECT_EQ(static_cast<uint8_t>(d[sizeof h + 12]), 0xA0);
  CloseClipboard();
  // A DIB alone gives a bitmap of its size; a DIB that lies about its size
  // gives none.
  Put(a, CF_DIB, Text(d.data(), d.size()));
  ASSERT_TRUE(OpenClipboard(a));
  HBITMAP made = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  ASSERT_NE(made, nullptr);
  BITMAP bm{};
  GetObject(made, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmBitsPixel * bm.bmPlanes, 1);
  uint8_t back[4] = {};
  GetBitmapBits(made, 4, back);
  EXPECT_EQ(back[0], 0xA0);
  EXPECT_EQ(back[2], 0x50);
  CloseClipboard();
  // In turn: the last row cut off, rows far longer than the data, no rows, an unknown depth, and
  // 32767 x 4 x 32767 bytes, which is more than a signed 32-bit size holds.
  const struct {
    LONG width, height;
    WORD bits;
    size_t cut;
  } bad[] = {{4, 2, 1, 4}, {100000, 2, 1, 0}, {4, 0, 1, 0}, {4, 2, 3, 0}, {0x7FFF, 0x7FFF, 32, 0}};
  for (const auto& c : bad) {
    std::string e = d;
    BITMAPINFOHEADER* eh = reinterpret_cast<BITMAPINFOHEADER*>(e.data());
    eh->biWidth = c.width;
    eh->biHeight = c.height;
    eh->biBitCount = c.bits;
    e.resize(e.size() - c.cut);
    // The clipboard takes the block as it is; the refusal comes only when a bitmap is asked for.
    Put(a, CF_DIB, Text(e.data(), e.size()));
    ASSERT_TRUE(OpenClipboard(a));
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr) << c.width << "x" << c.height << " " << c.bits;
    CloseClipboard();
  }
}

}  // namespace
