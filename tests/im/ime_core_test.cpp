// The input-method server's pure pieces: the result string as
// COMPOUND_TEXT, the IME open-status check and composition placement over
// the IME stand-in, and the XIM byte buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/os/xalloc.h"
#include "core/protocol/window.h"
#include "core/base/host_state.h"
#include "im/im.h"
#include "im/xim.h"
#include "platform/win32/imm.h"
#include "platform/win32/user.h"

namespace {

// Checks the conversion, open-status, placement and buffer helpers by their results, with no X
// client. Ct calls the converter and confirms that its return value is the index of the
// terminating NUL. The ImeBridge tests put a window of their own into gHostState.mainWindow and
// read back through xtplat what the helpers did to the IME. The buffer test is one long sequence
// in which each step starts from the unread count that the last one left.
std::string Ct(const std::string& sjis, size_t size = 2048) {
  std::string out(size, '\0');
  size_t n = ImeResultToCompoundText(sjis.c_str(), out.data(), size);
  EXPECT_EQ(out[n], '\0');
  out.resize(n);
  return out;
}

// The escape that selects the two-byte JIS X 0208 set. It is expected once before a run of kanji,
// and again only after another set has replaced it.
const std::string kToKanji = "\x1b$(B";

// For 8A BF the row is (8A - 81) * 2 + 21 = 33, plus one because the trail byte is at least 9F,
// giving 34; the cell is BF - 9F + 21 = 41. The pair 9F FC and E0 40 straddles the gap in the lead
// bytes, yet must map to the neighbours 5E 7E and 5F 21.
TEST(ImeResultToCompoundText, Cases) {
  struct Case {
    const char* name;
    std::string sjis;
    std::string ct;
  } cases[] = {
      {"ascii, two kanji, katakana", "a\x8a\xbf\x8e\x9a\xb6", "a" + kToKanji + "\x34\x41\x3b\x7a\x1b)I\xb6"},
      {"CR LF inside kanji", "\x8a\xbf\r\n\x8e\x9a", kToKanji + "\x34\x41\n\x3b\x7a"},
      {"back to ascii", "\x8a\xbfx", kToKanji + "\x34\x41\x1b(Bx"},
      {"88 9F", "\x88\x9f", kToKanji + "\x30\x21"},
      {"9F FC", "\x9f\xfc", kToKanji + "\x5e\x7e"},
      {"E0 40", "\xe0\x40", kToKanji + "\x5f\x21"},
      {"lone CR", "a\rb", "a\rb"},
      {"lead byte at the end", "a\x8a", "a"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Ct(c.sjis), c.ct) << c.name;
  // A buffer too small cuts at a whole character.
  EXPECT_EQ(Ct("\x8a\xbf\x8e\x9a", 8), kToKanji + "\x34\x41");
  // Four bytes of escape, two for each kanji and the NUL make exactly 9. With one byte less the
  // second kanji no longer fits.
  EXPECT_EQ(Ct("\x8a\xbf\x8e\x9a", 9), kToKanji + "\x34\x41\x3b\x7a");
  // The escape alone would fill the buffer and leave no room for the NUL, so nothing is written
  // but the terminator.
  EXPECT_EQ(Ct("\x8a\xbf\x8e\x9a", 4), "");
  char one[1];
  EXPECT_EQ(ImeResultToCompoundText(nullptr, one, 1), 0u);
}

// Each test starts from a reset IME and its own main window. The previous window handle is put
// back afterwards, because gHostState outlives the test.
class ImeBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    xtplat::ResetIme();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "XtImeBridgeTest";
    RegisterClass(&wc);
    window_ = CreateWindowEx(0, "XtImeBridgeTest", "main", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    saved_ = gHostState.mainWindow;
    gHostState.mainWindow = window_;
  }
  void TearDown() override {
    gHostState.mainWindow = saved_;
    DestroyWindow(window_);
    // Input contexts are counted, so a helper that takes one and returns early without releasing
    // it fails here.
    EXPECT_EQ(xtplat::ImeContextsInUse(), 0);
  }
  static WindowRecord Window(int x, int y, int w, int h) {
    WindowRecord r{};
    r.drawable.x = static_cast<int16_t>(x);
    r.drawable.y = static_cast<int16_t>(y);
    r.drawable.width = static_cast<uint16_t>(w);
    r.drawable.height = static_cast<uint16_t>(h);
    return r;
  }
  HWND window_ = nullptr;
  HWND saved_ = nullptr;
};

TEST_F(ImeBridge, OpenStatusChanges) {
  int32_t seen = 0;
  ImeSetOpen(1);
  // The caller's variable holds the last status seen. It starts at 0 and the IME is open, so the
  // new status 1 is returned and stored; the next call finds no difference and returns 9.
  EXPECT_EQ(ImeCheckOpenChange(&seen), 1);
  EXPECT_EQ(ImeCheckOpenChange(&seen), 9);
  xtplat::ImeUserSetOpen(false);
  EXPECT_EQ(ImeCheckOpenChange(&seen), 0);
  EXPECT_EQ(ImeCheckOpenChange(&seen), 9);
  EXPECT_EQ(ImeOpenState, 9);
  ImeClose();
  EXPECT_EQ(ImeOpenState, 0);
  EXPECT_FALSE(xtplat::ImeState().open);
  // Without the main window's context nothing changes.
  gHostState.mainWindow = nullptr;
  seen = 1;
  // A result of 0 also means that the IME was closed, so the untouched value of seen is what tells
  // the two apart.
  EXPECT_EQ(ImeCheckOpenChange(&seen), 0);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(ImeSetOpen(1), 0);
}

TEST_F(ImeBridge, CompositionPlacement) {
  ConversionState* s = NewConversionState(kPlaceSpot);
  ASSERT_NE(s, nullptr);
  WindowRecord focus = Window(100, 50, 200, 30), client = Window(90, 40, 300, 100);
  ImePlaceComposition(s, &focus, &client);
  // An unset spot is placed at (9, 21) and kept.
  EXPECT_EQ(s->spotX, 9);
  EXPECT_EQ(s->spotY, 21);
  xtplat::ImeSnapshot st = xtplat::ImeState();
  EXPECT_EQ(st.form.dwStyle, static_cast<DWORD>(CFS_FORCE_POSITION));
  // The spot is relative to the focus window: x is 100 + 9 = 109, y is 50 + 21 - 14 = 57. The
  // client window's origin plays no part.
  EXPECT_EQ(st.form.ptCurrentPos.x, 100 + 9);
  EXPECT_EQ(st.form.ptCurrentPos.y, 50 + 21 - 14);
  s->placement = kPlaceArea;
  ImePlaceComposition(s, &focus, &client);
  st = xtplat::ImeState();
  EXPECT_EQ(st.form.dwStyle, static_cast<DWORD>(CFS_POINT));
  // Area placement is relative to the client window instead: 100 - 90 = 10 across, and down 50 -
  // 40 = 10 plus the focus height 30 and a gap of 8, which is 48.
  EXPECT_EQ(st.form.ptCurrentPos.x, 10);
  EXPECT_EQ(st.form.ptCurrentPos.y, 10 + 30 + 8);
  s->placement = 0x408;
  ImePlaceComposition(s, &focus, &client);
  EXPECT_EQ(xtplat::ImeState().form.dwStyle, static_cast<DWORD>(CFS_DEFAULT));
  XallocFree(s);
}

TEST_F(ImeBridge, SaveAndRestoreComposition) {
  SetFocus(window_);
  ConversionState* s = NewConversionState(kPlaceSpot);
  ASSERT_NE(s, nullptr);
  ImeSaveComposition(s);
  EXPECT_EQ(s->savedLength, 0u);
  ASSERT_TRUE(xtplat::ImeSetComposition("にほん"));
  ImeSaveComposition(s);
  // Three kana take two bytes each in Shift_JIS, with one attribute per byte, and the cursor
  // stands at the end.
  EXPECT_EQ(s->savedLength, 6u);
  EXPECT_EQ(s->savedAttrLength, 6u);
  EXPECT_EQ(s->savedCursor, 6);
  xtplat::ImeSetComposition("べつ");
  ImeRestoreComposition(s);
  EXPECT_STREQ(xtplat::ImeState().composition, "にほん");
  // Restoring uses the saved text up, so a second restore has nothing to put back.
  EXPECT_EQ(s->savedLength, 0u);
  EXPECT_EQ(s->saved[0], 0);
  XallocFree(s);
}

TEST(XimBuffer, GrowsAndComesBack) {
  XimBuffer b;
  XimBufInit(&b);
  std::string big(1000, 'x');
  ASSERT_TRUE(XimBufAppend(&b, big.data(), big.size()));
  EXPECT_NE(b.data, b.inlineStorage);
  EXPECT_EQ(XimBufUnread(&b), 1000u);
  XimBufConsume(&b, 900);
  XimBufCompact(&b);
  // The 100 bytes left fit the inline storage again, so compacting gives up the larger block.
  EXPECT_EQ(b.data, b.inlineStorage);
  EXPECT_EQ(XimBufUnread(&b), 100u);
  // A negative count also shortens the unread data, here from 100 to 60 bytes.
  XimBufConsume(&b, -40);
  EXPECT_EQ(XimBufUnread(&b), 60u);
  uint8_t v = 7;
  // Offset 70 lies past the 60 unread bytes. The buffer grows to 71 and the gap from 60 to 69 is
  // filled with zeros, which the read at 65 confirms.
  ASSERT_TRUE(XimBufWriteAt(&b, 70, &v, 1));
  EXPECT_EQ(XimBufUnread(&b), 71u);
  EXPECT_EQ(XimBufHead(&b)[65], 0);
  // Consuming more than the 71 bytes present stops at empty.
  XimBufConsume(&b, 1000);
  EXPECT_EQ(XimBufUnread(&b), 0u);
  const uint8_t zeros[3] = {0, 0, 0};
  XimBufAppend(&b, zeros, 3);
  XimBufSkipZeros(&b);
  EXPECT_EQ(XimBufUnread(&b), 0u);
  EXPECT_EQ(XimBufReserve(&b, kXimBufferLimit + 1), nullptr);
  XimBufClear(&b);
}

}  // namespace
