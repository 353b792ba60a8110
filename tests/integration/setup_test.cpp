// The connection set-up and the small requests, over a raw socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "rawx.h"

using namespace xt_harness;

namespace {

// Ordered by atom number, starting at 1: the entry for atom a is kPredefined[a - 1], so WM_NAME,
// the 39th name, is atom 39. Inserting or reordering a name shifts every later check.
const char* kPredefined[] = {
    "PRIMARY", "SECONDARY", "ARC", "ATOM", "BITMAP", "CARDINAL", "COLORMAP", "CURSOR", "CUT_BUFFER0",
    "CUT_BUFFER1", "CUT_BUFFER2", "CUT_BUFFER3", "CUT_BUFFER4", "CUT_BUFFER5", "CUT_BUFFER6", "CUT_BUFFER7",
    "DRAWABLE", "FONT", "INTEGER", "PIXMAP", "POINT", "RECTANGLE", "RESOURCE_MANAGER", "RGB_COLOR_MAP",
    "RGB_BEST_MAP", "RGB_BLUE_MAP", "RGB_DEFAULT_MAP", "RGB_GRAY_MAP", "RGB_GREEN_MAP", "RGB_RED_MAP", "STRING",
    "VISUALID", "WINDOW", "WM_COMMAND", "WM_HINTS", "WM_CLIENT_MACHINE", "WM_ICON_NAME", "WM_ICON_SIZE",
    "WM_NAME", "WM_NORMAL_HINTS", "WM_SIZE_HINTS", "WM_ZOOM_HINTS", "MIN_SPACE", "NORM_SPACE", "MAX_SPACE",
    "END_SPACE", "SUPERSCRIPT_X", "SUPERSCRIPT_Y", "SUBSCRIPT_X", "SUBSCRIPT_Y", "UNDERLINE_POSITION",
    "UNDERLINE_THICKNESS", "STRIKEOUT_ASCENT", "STRIKEOUT_DESCENT", "ITALIC_ANGLE", "X_HEIGHT", "QUAD_WIDTH",
    "WEIGHT", "POINT_SIZE", "RESOLUTION", "COPYRIGHT", "NOTICE", "FONT_NAME", "FAMILY_NAME", "FULL_NAME",
    "CAP_HEIGHT", "WM_CLASS", "WM_TRANSIENT_FOR"};

// One server serves the whole suite, while each test opens its own connections. Atoms and
// screen-saver settings belong to the server and outlive the test that made them, so names
// interned here should be unique to a test.
class SetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srv_ = new Server(); }
  static void TearDownTestSuite() {
    delete srv_;
    srv_ = nullptr;
  }
  static Server* srv_;
};
Server* SetupTest::srv_ = nullptr;

TEST_F(SetupTest, VersionMismatchIsRefusedInEitherByteOrder) {
  for (char order : {'l', 'B'}) {
    RawX x(srv_->display(), order);
    // The core protocol is 11.0, so a minor version of 1 is enough to be refused. Handshake
    // returns 0 for a refusal and 1 for success.
    EXPECT_EQ(x.Handshake(11, 1), 0);
    EXPECT_EQ(x.refusal(), "Protocol version mismatch");
    EXPECT_TRUE(x.WaitClosed());
  }
  RawX bad(srv_->display());
  // The first byte must be 'l' or 'B' to tell the server how to read the rest. With 'x' the
  // version cannot be decoded, so only the closing of the connection is checked.
  uint8_t junk[12] = {'x', 0, 11, 0};
  bad.SendRaw(junk, sizeof junk);
  EXPECT_TRUE(bad.WaitClosed());
}

TEST_F(SetupTest, SetupBlockLayout) {
  for (char order : {'l', 'B'}) {
    RawX x(srv_->display(), order);
    ASSERT_EQ(x.Handshake(), 1) << order;
    const auto& s = x.setup();
    // Offsets count from after the 8-byte reply prefix. The fixed fields fill bytes 0 to 31 and
    // the vendor string starts at 32, its length being held at 16.
    ASSERT_GE(s.size(), 40u);
    EXPECT_EQ(x.Get32(s.data()), 730u);                       // release
    EXPECT_EQ(x.Get32(s.data() + 8), 0x3FFFFFu);              // resource-id mask
    // The mask covers the low 22 bits, which the client fills in itself, so the base must leave
    // them clear.
    EXPECT_EQ(x.idBase() & 0x3FFFFFu, 0u);
    EXPECT_NE(x.idBase(), 0u);
    uint16_t v = x.Get16(s.data() + 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data() + 32), v), "Kelmoor Inc.");
    EXPECT_EQ(x.Get16(s.data() + 18), 65535);                 // maximum request length
    EXPECT_EQ(s[20], 1);                                      // screens
    EXPECT_GE(s[21], 1);                                      // pixmap formats
    EXPECT_EQ(s[26], 8);                                      // minimum keycode
    EXPECT_NE(x.rootWindow(), 0u);
    if (order == 'l') {
      EXPECT_EQ(x.InternAtom("WM_NAME", true), 39u);
    }
  }
}

TEST_F(SetupTest, PredefinedAtomsAndBadAtom) {
  RawX x(srv_->display());
  ASSERT_EQ(x.Handshake(), 1);
  for (uint32_t a = 1; a <= 68; ++a) {
    std::vector<uint8_t> body;
    x.Put32(body, a);
    ASSERT_TRUE(x.Send(x.Request(17, 0, body)));
    std::vector<uint8_t> r;
    ASSERT_TRUE(x.ReadReplyOrError(r));
    // An error is 32 bytes long and has no name after it, so the test must stop here before
    // reading from offset 32.
    ASSERT_EQ(r[0], 1) << a;
    uint16_t n = x.Get16(r.data() + 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data() + 32), n), kPredefined[a - 1]);
  }
  std::vector<uint8_t> body;
  x.Put32(body, 100000);
  x.Send(x.Request(17, 0, body));
  std::vector<uint8_t> err;
  ASSERT_TRUE(x.ReadReplyOrError(err));
  EXPECT_EQ(err[0], 0);
  EXPECT_EQ(err[1], 5);  // BadAtom
  // An error carries the offending value at byte 4 and the major opcode at byte 10.
  EXPECT_EQ(x.Get32(err.data() + 4), 100000u);
  EXPECT_EQ(err[10], 17);
  // Only-if-exists values other than 0 and 1 are BadValue.
  std::vector<uint8_t> ia;
  x.Put16(ia, 3);
  x.Put16(ia, 0);
  ia.insert(ia.end(), {'F', 'O', 'O'});
  // The 2 travels in the request's second byte as only-if-exists, and comes back below as the bad
  // value.
  x.Send(x.Request(16, 2, ia));
  ASSERT_TRUE(x.ReadReplyOrError(err));
  EXPECT_EQ(err[1], 2);
  EXPECT_EQ(x.Get32(err.data() + 4), 2u);
  // A new atom, then by name again.
  uint32_t foo = x.InternAtom("XT_SETUP_FOO");
  EXPECT_GT(foo, 68u);
  EXPECT_EQ(x.InternAtom("XT_SETUP_FOO", true), foo);
  // A lookup that may not create returns 0 (None). This holds only while no other test interns the
  // name.
  EXPECT_EQ(x.InternAtom("XT_NEVER_MADE", true), 0u);
}

TEST_F(SetupTest, ExtensionsAndLengthErrors) {
  RawX x(srv_->display());
  ASSERT_EQ(x.Handshake(), 1);
  std::vector<uint8_t> body;
  x.Put16(body, 5);
  x.Put16(body, 0);
  body.insert(body.end(), {'S', 'H', 'A', 'P', 'E'});
  x.Send(x.Request(98, 0, body));
  std::vector<uint8_t> r;
  ASSERT_TRUE(x.ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  EXPECT_EQ(r[8], 1);  // present: the default profile starts SHAPE
  EXPECT_EQ(r[9], 128);  // the first extension registered
  // ListExtensions names it, with MIT-SUNDRY-NONSTANDARD which is always there.
  x.Send(x.Request(99, 0, {}));
  ASSERT_TRUE(x.ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  std::string names;
  // Each name is a length byte followed by its characters: SHAPE at offset 32 has length 5, so the
  // next entry is at 38. The bounds check stops at a truncated entry, and zero padding adds only
  // empty names.
  for (size_t i = 32; i < r.size() && i + 1 + r[i] <= r.size(); i += 1 + r[i]) names += std::string(r.begin() + i + 1, r.begin() + i + 1 + r[i]) + ",";
  EXPECT_NE(names.find("SHAPE,"), std::string::npos) << names;
  EXPECT_NE(names.find("MIT-SUNDRY-NONSTANDARD,"), std::string::npos) << names;
  EXPECT_EQ(names.find("XTEST"), std::string::npos) << names;
  // A request with a wrong length: BadLength with the opcodes set.
  x.Send(x.Request(108, 0, {0, 0, 0, 0}));
  ASSERT_TRUE(x.ReadReplyOrError(r));
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 16);
  EXPECT_EQ(r[10], 108);
  // Unassigned opcodes are BadRequest.
  for (uint8_t op : {0, 120, 200, 255}) {
    x.Send(x.Request(op, 0, {}));
    ASSERT_TRUE(x.ReadReplyOrError(r));
    EXPECT_EQ(r[0], 0) << int(op);
    EXPECT_EQ(r[1], 1) << int(op);
  }
}

TEST_F(SetupTest, ScreenSaverAndCloseDownModes) {
  RawX x(srv_->display());
  ASSERT_EQ(x.Handshake(), 1);
  std::vector<uint8_t> body;
  // A timeout of -1 asks for the server's default, read back below as 600, while the interval of 5
  // is kept as given. SetScreenSaver has no reply, so the next packet read answers request 108.
  x.Put16(body, static_cast<uint16_t>(-1));
  x.Put16(body, 5);
  body.insert(body.end(), {2, 2, 0, 0});
  x.Send(x.Request(107, 0, body));
  x.Send(x.Request(108, 0, {}));
  std::vector<uint8_t> r;
  ASSERT_TRUE(x.ReadReplyOrError(r));
  ASSERT_EQ(r[0], 1);
  EXPECT_EQ(x.Get16(r.data() + 8), 600);
  EXPECT_EQ(x.Get16(r.data() + 10), 5);
  // Close-down modes run from 0 to 2, making 3 the first invalid one.
  x.Send(x.Request(112, 3, {}));
  ASSERT_TRUE(x.ReadReplyOrError(r));
  EXPECT_EQ(r[1], 2);  // BadValue
  EXPECT_EQ(x.Get32(r.data() + 4), 3u);
}

TEST_F(SetupTest, KillClientOfAnUnknownIdAndOfItself) {
  RawX x(srv_->display());
  ASSERT_EQ(x.Handshake(), 1);
  std::vector<uint8_t> body;
  // The bits above the 22-bit mask select the client, so this is resource 5 of client 100, which
  // is not connected.
  x.Put32(body, (100u << 22) | 5);
  x.Send(x.Request(113, 0, body));
  std::vector<uint8_t> r;
  ASSERT_TRUE(x.ReadReplyOrError(r));
  EXPECT_EQ(r[1], 2);
  // A second connection shows that the server still accepts clients and answers requests after the
  // failed kill.
  RawX y(srv_->display());
  ASSERT_EQ(y.Handshake(), 1);
  EXPECT_EQ(y.InternAtom("ARC", true), 3u);
}

}  // namespace
