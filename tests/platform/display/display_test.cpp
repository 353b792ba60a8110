// The display backends' pieces: PNG images of the desktop, the control
// channel's privacy and its commands, and the SDL backend's keys.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/win32/gdi.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/user.h"
#include "platform/win32/windc.h"

namespace {

// Checks the PNG encoder by walking its chunks and inflating the pixels with zlib, the control
// channel through its socket file and by running command lines directly, and the scancode
// translation against a table. The Channel tests share process-wide window and message box state,
// so the fixture resets it and gives each test its own temporary directory. Order matters within a
// test: an answer is queued before the MessageBox call that takes it, and messages are pumped
// before a closed cover is looked for.
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

TEST(Png, EncodesRgbRowsThatDecodeBack) {
  const int w = 5, h = 3;
  std::vector<uint32_t> px(w * h);
  // The multiplier gives the channels different values, so swapped ones show up: pixel 14 is
  // 0x0E1C2A, red 14, green 28, blue 42.
  for (int i = 0; i < w * h; ++i) px[i] = static_cast<uint32_t>(i * 0x010203);
  std::vector<uint8_t> png;
  ASSERT_TRUE(xtdisplay::EncodePng(px.data(), w, h, &png));
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  size_t pos = 8;
  std::vector<uint8_t> idat;
  bool ended = false;
  // A chunk is a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC, so the 13-byte IHDR
  // moves pos from 8 to 33.
  while (pos + 12 <= png.size()) {
    uint32_t n = Be32(&png[pos]);
    std::string kind(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    ASSERT_LE(pos + 12 + n, png.size());
    // The CRC covers the type and the data but not the length, hence n + 4 bytes from pos + 4.
    EXPECT_EQ(crc32(0, &png[pos + 4], n + 4), Be32(&png[pos + 8 + n])) << kind;
    if (kind == "IHDR") {
      EXPECT_EQ(Be32(&png[pos + 8]), uint32_t{w});
      EXPECT_EQ(Be32(&png[pos + 12]), uint32_t{h});
      EXPECT_EQ(png[pos + 16], 8);
      EXPECT_EQ(png[pos + 17], 2);
    }
    // The data of all IDAT chunks joins into one zlib stream, so it is inflated only after the
    // walk.
    if (kind == "IDAT") idat.insert(idat.end(), &png[pos + 8], &png[pos + 8 + n]);
    if (kind == "IEND") ended = true;
    pos += 12 + n;
  }
  EXPECT_TRUE(ended);
  // Each row is a filter byte and then RGB triples: 5 * 3 + 1 = 16 bytes, 48 for the three rows.
  std::vector<uint8_t> raw((w * 3 + 1) * h);
  uLongf len = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &len, idat.data(), idat.size()), Z_OK);
  ASSERT_EQ(len, raw.size());
  for (int y = 0; y < h; ++y) {
    // Filter 0 stores the bytes unchanged, which lets the loop below compare them without undoing
    // a prediction.
    EXPECT_EQ(raw[y * (w * 3 + 1)], 0);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &raw[y * (w * 3 + 1) + 1 + x * 3];
      uint32_t v = px[y * w + x];
      EXPECT_EQ(p[0], (v >> 16) & 0xFF);
      EXPECT_EQ(p[1], (v >> 8) & 0xFF);
      EXPECT_EQ(p[2], v & 0xFF);
    }
  }
  EXPECT_FALSE(xtdisplay::EncodePng(px.data(), 0, 1, &png));
  // The buffer holds 15 pixels, so this width has to be refused before any pixel is read.
  EXPECT_FALSE(xtdisplay::EncodePng(px.data(), 70000, 1, &png));
}

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xt-channel-XXXXXX";
    base = mkdtemp(tmpl);
    xtplat::ResetUserForTest();
    xtplat::ClearMessageBoxHistory();
  }
  void TearDown() override {
    // Runs even when an assertion ended the test early, and a second time after a test that
    // stopped the channel itself.
    xtdisplay::StopControlChannel();
    xtplat::ResetUserForTest();
    std::string cmd = "rm -rf " + base;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string base;
};

TEST_F(Channel, TheSocketIsPrivateAndAPublicDirectoryIsRefused) {
  std::string dir = base + "/ctl", sock = dir + "/sock";
  ASSERT_TRUE(xtdisplay::StartControlChannel(sock.c_str()));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  xtdisplay::StopControlChannel();
  EXPECT_NE(lstat(sock.c_str(), &st), 0);  // removed

  std::string open = base + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  EXPECT_FALSE(xtdisplay::StartControlChannel((open + "/sock").c_str()));
  // A file where the socket would be is not replaced.
  std::string priv = base + "/priv";
  // The mode is private here, so the refusal below comes from the existing file and not from the
  // directory.
  ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
  FILE* f = fopen((priv + "/sock").c_str(), "w");
  fclose(f);
  EXPECT_FALSE(xtdisplay::StartControlChannel((priv + "/sock").c_str()));
}

TEST_F(Channel, CommandsAreCheckedBeforeTheyAct) {
  // Keys 0 and 256 lie just outside 1 to 255, and scan=300 does not fit a byte.
  const char* bad[] = {"",          "nonsense",       "key 0 down",      "key 256 down", "key 65 sideways",
                       "key 65 down scan=300", "move 1",      "move a b",       "move 99999 0", "button up down",
                       "wheel x",   "msgbox",         "sysmenu 0x1 5",   "drag 0x1 1 1", "close 12345",
                       "pixel 99999 5", "cover 0 0 0 10", "sdlkey 4 down"};
  for (const char* line : bad) EXPECT_EQ(xtdisplay::RunControlCommand(line).rfind("error", 0), 0u) << line;
  EXPECT_EQ(xtdisplay::RunControlCommand("ping"), "ok");
  // IDYES is 6, so the queued answer lets MessageBox return with nobody to press a button.
  EXPECT_EQ(xtdisplay::RunControlCommand("msgbox 6"), "ok");
  EXPECT_EQ(MessageBox(nullptr, "q", "c", MB_YESNO), IDYES);
  EXPECT_EQ(xtdisplay::RunControlCommand("msgboxes"), "ok 1\n6\t4\tq");
}

TEST_F(Channel, CoversAreListedAndClosed) {
  std::string r = xtdisplay::RunControlCommand("cover 10 20 30 40");
  ASSERT_EQ(r.rfind("ok 0x", 0), 0u) << r;
  std::string hwnd = r.substr(3);
  std::string list = xtdisplay::RunControlCommand("windows");
  EXPECT_NE(list.find(hwnd + "\t0x0\tXtControlCover\t10,20,30,40\t10,20,30,40\tvisible\tcover"), std::string::npos)
      << list;
  EXPECT_EQ(xtdisplay::RunControlCommand("close " + hwnd), "ok");
  // PeekMessage returns false on an empty queue, so the loop ends where GetMessage would wait.
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_EQ(xtdisplay::RunControlCommand("windows"), "ok 0");
}

TEST(SdlKeys, ScancodesBecomeWhatTheKeyboardReports) {
  // Keypad 7 (95) and Home (74) share scan code 0x47; the extended flag tells them apart, and Num
  // Lock changes only the keypad's virtual key.
  struct Case {
    int scancode;
    bool numLock;
    UINT vk, scan;
    bool extended;
  } cases[] = {
      {4, false, 'A', 0x1E, false},      {30, false, '1', 0x02, false},      {58, false, VK_F1, 0x3B, false},
      {225, false, VK_SHIFT, 0x2A, false}, {229, false, VK_SHIFT, 0x36, false}, {228, false, VK_CONTROL, 0x1D, true},
      {230, false, VK_MENU, 0x38, true},  {74, false, VK_HOME, 0x47, true},    {95, true, VK_NUMPAD7, 0x47, false},
      {95, false, VK_HOME, 0x47, false},  {88, false, VK_RETURN, 0x1C, true},
  };
  for (const Case& c : cases) {
    UINT vk = 0, scan = 0;
    bool ext = false;
    ASSERT_TRUE(xtdisplay::SdlScancodeToKey(c.scancode, c.numLock, &vk, &scan, &ext)) << c.scancode;
    EXPECT_EQ(vk, c.vk) << c.scancode;
    EXPECT_EQ(scan, c.scan) << c.scancode;
    EXPECT_EQ(ext, c.extended) << c.scancode;
  }
  UINT vk, scan;
  bool ext;
  EXPECT_FALSE(xtdisplay::SdlScancodeToKey(0, false, &vk, &scan, &ext));
}

}  // namespace
