// Cursor and text requests over a real connection: their checks, errors
// and the errors a PolyText item walk sends itself.
#include <gtest/gtest.h>

#include "harness.h"
#include "rawx.h"

using xt_harness::RawX;

namespace {

// One server serves the whole suite, while each test opens a connection of its own. Ids are handed
// out from that connection's base, and the tests drive the server through Check, which turns a
// request into its first error or none.
class CursorText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new xt_harness::Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << server_->logText();
    x_ = std::make_unique<RawX>(server_->display());
    // The handshake must succeed first: idBase below and rootWindow in Pixmap come from its
    // answer.
    ASSERT_EQ(x_->Handshake(), 1);
    next_ = x_->idBase() + 1;
  }
  uint32_t NewId() { return next_++; }
  std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words) x_->Put32(b, w);
    return b;
  }
  // The first error the request caused: {code, bad value, major}, or code 0.
  struct Err {
    int code;
    uint32_t value;
    int major;
  };
  // Works for requests that send no reply of their own. An InternAtom follows the request, so
  // there is something to read either way: the error if the request failed, otherwise the
  // InternAtom's own answer, which means no error.
  Err Check(uint8_t op, uint8_t data, std::vector<uint8_t> body) {
    EXPECT_TRUE(x_->Send(x_->Request(op, data, body)));
    EXPECT_TRUE(x_->Send(x_->Request(16, 1, Words({0}))));  // InternAtom of "" as a sync
    std::vector<uint8_t> p;
    EXPECT_TRUE(x_->ReadReplyOrError(p));
    // In an error packet byte 0 is 0, byte 1 the code, bytes 4 to 7 the bad value and byte 10 the
    // major opcode. Opcode 16 there would be the InternAtom itself, not the request under test.
    if (p[0] == 0 && p[10] != 16) {
      Err e{p[1], x_->Get32(&p[4]), p[10]};
      std::vector<uint8_t> sync;
      // The InternAtom's answer is still to come and must be read off, or the next Check would
      // take it for its own.
      x_->ReadReplyOrError(sync);
      return e;
    }
    return {0, 0, 0};
  }
  uint32_t Font(const std::string& name) {
    uint32_t id = NewId();
    std::vector<uint8_t> b = Words({id});
    x_->Put16(b, static_cast<uint16_t>(name.size()));
    x_->Put16(b, 0);
    b.insert(b.end(), name.begin(), name.end());
    EXPECT_EQ(Check(45, 0, b).code, 0);
    return id;
  }
  uint32_t Pixmap(int depth, int w, int h) {
    uint32_t id = NewId();
    std::vector<uint8_t> b = Words({id, x_->rootWindow()});
    x_->Put16(b, static_cast<uint16_t>(w));
    x_->Put16(b, static_cast<uint16_t>(h));
    EXPECT_EQ(Check(53, static_cast<uint8_t>(depth), b).code, 0);
    return id;
  }
  std::vector<uint8_t> CursorBody(uint32_t id, uint32_t src, uint32_t mask, int xhot, int yhot) {
    std::vector<uint8_t> b = Words({id, src, mask});
    // Six colour values, 0 to 5000 in steps of 1000, stand between the pixmaps and the hot spot.
    for (int i = 0; i < 6; ++i) x_->Put16(b, static_cast<uint16_t>(i * 1000));
    x_->Put16(b, static_cast<uint16_t>(xhot));
    x_->Put16(b, static_cast<uint16_t>(yhot));
    return b;
  }
  std::vector<uint8_t> GlyphBody(uint32_t id, uint32_t src, uint32_t mask, int sc, int mc) {
    std::vector<uint8_t> b = Words({id, src, mask});
    x_->Put16(b, static_cast<uint16_t>(sc));
    x_->Put16(b, static_cast<uint16_t>(mc));
    for (int i = 0; i < 6; ++i) x_->Put16(b, 0xFFFF);
    return b;
  }

  static xt_harness::Server* server_;
  std::unique_ptr<RawX> x_;
  uint32_t next_ = 0;
};
xt_harness::Server* CursorText::server_ = nullptr;

TEST_F(CursorText, CreateCursorChecks) {
  uint32_t src = Pixmap(1, 16, 16), mask = Pixmap(1, 16, 16), other = Pixmap(1, 8, 16);
  uint32_t deep = Pixmap(24, 16, 16), big = Pixmap(1, 200, 200);
  EXPECT_EQ(Check(93, 0, CursorBody(NewId(), src, mask, 16, 16)).code, 0);  // hot spot on the edge
  // The pixmap is 16 wide, so 16 is the last x accepted and 17 the first refused.
  EXPECT_EQ(Check(93, 0, CursorBody(NewId(), src, mask, 17, 0)).code, 8);   // BadMatch
  EXPECT_EQ(Check(93, 0, CursorBody(NewId(), src, other, 0, 0)).code, 8);
  EXPECT_EQ(Check(93, 0, CursorBody(NewId(), deep, mask, 0, 0)).code, 8);
  EXPECT_EQ(Check(93, 0, CursorBody(NewId(), deep, 0, 0, 0)).code, 0);  // no mask: any depth
  EXPECT_EQ(Check(93, 0, CursorBody(NewId(), big, 0, 199, 199)).code, 0);  // read cropped
  Err e = Check(93, 0, CursorBody(NewId(), src, 0x123, 0, 0));
  EXPECT_EQ(e.code, 4);
  EXPECT_EQ(e.value, 0x123u);
  uint32_t id = NewId();
  ASSERT_EQ(Check(93, 0, CursorBody(id, src, 0, 1, 1)).code, 0);
  EXPECT_EQ(Check(93, 0, CursorBody(id, src, 0, 1, 1)).code, 14);  // BadIDChoice
  std::vector<uint8_t> shortReq = CursorBody(NewId(), src, 0, 0, 0);
  // A CreateCursor is exactly 8 words; dropping 4 bytes leaves 7, which gives BadLength.
  shortReq.resize(shortReq.size() - 4);
  EXPECT_EQ(Check(93, 0, shortReq).code, 16);
  EXPECT_EQ(Check(96, 0, [&] {
              std::vector<uint8_t> b = Words({id});
              for (int i = 0; i < 6; ++i) x_->Put16(b, 7);
              return b;
            }()).code,
            0);
  EXPECT_EQ(Check(95, 0, Words({id})).code, 0);
  // The first FreeCursor removed the id, so the second finds no cursor and reports the id as the
  // bad value.
  e = Check(95, 0, Words({id}));
  EXPECT_EQ(e.code, 6);  // BadCursor
  EXPECT_EQ(e.value, id);
}

TEST_F(CursorText, CreateGlyphCursorChecks) {
  uint32_t cursorFont = Font("cursor"), fixed = Font("fixed");
  uint32_t a = NewId(), b = NewId();
  EXPECT_EQ(Check(94, 0, GlyphBody(a, cursorFont, cursorFont, 0, 1)).code, 0);
  EXPECT_EQ(Check(94, 0, GlyphBody(b, cursorFont, cursorFont, 0, 1)).code, 0);  // shares a's image
  // a goes first, so b must still hold the image they share when its own turn comes.
  EXPECT_EQ(Check(95, 0, Words({a})).code, 0);
  EXPECT_EQ(Check(95, 0, Words({b})).code, 0);
  EXPECT_EQ(Check(94, 0, GlyphBody(NewId(), fixed, 0, 'A', 0)).code, 0);  // no mask font
  EXPECT_EQ(Check(94, 0, GlyphBody(NewId(), fixed, cursorFont, 'A', 2)).code, 0);
  Err e = Check(94, 0, GlyphBody(NewId(), cursorFont, cursorFont, 0x1234, 1));
  EXPECT_EQ(e.code, 2);  // BadValue
  EXPECT_EQ(e.value, 0x1234u);
  // Here the source glyph is good and the mask glyph is not, so the bad value tells which of the
  // two failed.
  e = Check(94, 0, GlyphBody(NewId(), cursorFont, cursorFont, 0, 0x2345));
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.value, 0x2345u);
  e = Check(94, 0, GlyphBody(NewId(), 0x77, 0, 0, 0));
  EXPECT_EQ(e.code, 7);  // BadFont
  EXPECT_EQ(e.value, 0x77u);
  // The font can go: the shared image keeps it.
  uint32_t c = NewId();
  ASSERT_EQ(Check(94, 0, GlyphBody(c, cursorFont, cursorFont, 2, 3)).code, 0);
  EXPECT_EQ(Check(46, 0, Words({cursorFont})).code, 0);
  EXPECT_EQ(Check(95, 0, Words({c})).code, 0);
}

TEST_F(CursorText, TextRequestChecksAndItemErrors) {
  uint32_t pix = Pixmap(24, 64, 32), gc = NewId(), fixed = Font("fixed");
  // 0x4000 is the font bit of the GC value mask, so the single value after it is the font.
  ASSERT_EQ(Check(55, 0, Words({gc, pix, 0x4000, fixed})).code, 0);
  auto text = [&](uint8_t op, std::vector<uint8_t> items) {
    std::vector<uint8_t> b = Words({pix, gc});
    x_->Put16(b, 4);
    x_->Put16(b, 20);
    b.insert(b.end(), items.begin(), items.end());
    return b;
  };
  EXPECT_EQ(Check(74, 0, text(74, {0, 0})).code, 0);                       // 2 bytes: nothing
  EXPECT_EQ(Check(74, 0, text(74, {3, 0xFF, 'a', 'b', 'c'})).code, 0);     // delta -1
  // The string item takes 4 bytes; 255 then announces a font id of 4 bytes, but only 3 follow.
  Err e = Check(74, 0, text(74, {2, 0, 'a', 'b', 255, 0, 0, 0}));         // a font shift cut short
  EXPECT_EQ(e.code, 16);
  EXPECT_EQ(e.major, 74);
  // One two-byte character comes first, then a shift to 0x1234, which names no font; the error
  // carries major opcode 75 although the walk meets it in mid-request.
  e = Check(75, 0, text(75, {1, 0, 0, 'a', 255, 0, 0, 0x12, 0x34}));
  EXPECT_EQ(e.code, 7);
  EXPECT_EQ(e.value, 0x1234u);
  EXPECT_EQ(e.major, 75);
  // A font shift to a font that exists, given most significant byte first.
  uint32_t nine = Font("9x15");
  std::vector<uint8_t> shift = {255, static_cast<uint8_t>(nine >> 24), static_cast<uint8_t>(nine >> 16),
                                static_cast<uint8_t>(nine >> 8), static_cast<uint8_t>(nine), 1, 0, 'x'};
  EXPECT_EQ(Check(74, 0, text(74, shift)).code, 0);
  e = Check(74, 0, text(74, {9, 0, 'a'}));  // the string runs past the request
  EXPECT_EQ(e.code, 16);
  // ImageText: the length follows the string length exactly.
  EXPECT_EQ(Check(76, 5, text(76, {'h', 'e', 'l', 'l', 'o'})).code, 0);
  // Nine characters need 12 padded bytes but five fill only 8, so the length does not match.
  EXPECT_EQ(Check(76, 9, text(76, {'h', 'e', 'l', 'l', 'o'})).code, 16);
  EXPECT_EQ(Check(77, 2, text(77, {0, 'h', 0, 'i'})).code, 0);
  EXPECT_EQ(Check(74, 0, Words({pix, gc})).code, 16);  // under 4 words
  // Three words behind the header reach the minimum of 4, so the request passes the length check
  // and fails on the GC.
  e = Check(74, 0, [&] {
    std::vector<uint8_t> b = Words({pix, 0x999});
    x_->Put32(b, 0);
    return b;
  }());
  EXPECT_EQ(e.code, 13);  // BadGC
}

}  // namespace
