// The window tree through the x11-utils programs: xwininfo reports the tree
// and a window's geometry, xprop reads and writes a property, and windows
// of a client that closed in a retaining close-down mode stay until
// KillClient removes them.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <thread>

#include "xcb_client.h"

using namespace xt_harness;
using namespace xt_test;

namespace {

// Runs a program against the server; its standard output, or "" when it
// failed.
std::string RunClient(const Server& srv, const std::string& args) {
  // The command goes through the shell, so quotes inside args work as on a command line. Error
  // output is folded into the result, so a stray warning also breaks an exact comparison. timeout
  // ends a program that hangs after 20 seconds.
  std::string cmd = "DISPLAY=" + srv.displayName() + " timeout 20 " + args + " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int status = pclose(f);
  // The status is the raw wait status: on Linux exit code 1 shows up as 256. Because a non-zero
  // status puts FAILED in front, comparing the result with an empty string also checks how the
  // program ended.
  return status == 0 ? out : "FAILED (" + std::to_string(status) + "): " + out;
}

// Lower case without leading zeros, the form xwininfo prints, so the text serves both as an -id
// argument and as a search key in the listing.
std::string Hex(uint32_t id) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", id);
  return b;
}

// This just queues the request. Callers must Sync before another program reads the name, as that
// program uses its own connection.
void Name(XcbClient& c, xcb_window_t w, const std::string& name) {
  xcb_change_property(c.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(name.size()), name.data());
}

// srv_ is declared before keeper_, so the connection is destroyed before the server it talks to.
// keeper_ stays connected while a test's own clients come and go, and sends the kill requests.
class X11Utils : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = std::make_unique<XcbClient>(srv_);
    ASSERT_TRUE(keeper_->ok());
  }
  // Waits until the tree listing does (or does not) mention a window.
  bool TreeLists(uint32_t id, bool present) {
    // The server notices a closed connection in its own time, so the listing is polled: 50 tries
    // with 100 ms pauses, about 5 seconds plus the run time of xwininfo.
    for (int i = 0; i < 50; ++i) {
      // The trailing space keeps an id from matching a longer one that starts with the same
      // digits, as 0x20000 would match 0x200001.
      bool has = RunClient(srv_, "xwininfo -root -tree").find(Hex(id) + " ") != std::string::npos;
      if (has == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  Server srv_;
  std::unique_ptr<XcbClient> keeper_;
};

TEST_F(X11Utils, XwininfoReportsTreeAndGeometry) {
  XcbClient a(srv_);
  ASSERT_TRUE(a.ok());
  // The final argument is the border width. The child's origin lies inside that border, so its
  // absolute position is 110 + 2 + 5 = 117 across and 120 + 2 + 6 = 128 down.
  xcb_window_t top = a.Window(a.root(), 110, 120, 300, 200, 0, 2);
  xcb_window_t child = a.Window(top, 5, 6, 40, 30);
  Name(a, top, "xt top");
  Name(a, child, "xt child");
  // Mapping the child alone leaves it unviewable. It becomes viewable once top is mapped as well.
  xcb_map_subwindows(a.c, top);
  xcb_map_window(a.c, top);
  a.Sync();
  std::string tree = RunClient(srv_, "xwininfo -root -tree");
  // The parent is the root, so the relative and the absolute position agree, and the window's own
  // border is not added.
  EXPECT_NE(tree.find(Hex(top) + " \"xt top\": ()  300x200+110+120  +110+120"), std::string::npos) << tree;
  // The child's absolute position adds the parent's border.
  EXPECT_NE(tree.find(Hex(child) + " \"xt child\": ()  40x30+5+6  +117+128"), std::string::npos) << tree;
  EXPECT_NE(tree.find("1 child:"), std::string::npos) << tree;
  std::string info = RunClient(srv_, "xwininfo -id " + Hex(child));
  for (const char* line : {"Absolute upper-left X:  117", "Absolute upper-left Y:  128", "Relative upper-left X:  5",
                           "Relative upper-left Y:  6", "Width: 40", "Height: 30", "Border width: 0",
                           "Map State: IsViewable", "Depth: 24", "Class: InputOutput"})
    EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  info = RunClient(srv_, "xwininfo -id " + Hex(top));
  EXPECT_NE(info.find("Border width: 2"), std::string::npos) << info;
  // The child itself stays mapped, hence IsUnviewable rather than IsUnMapped.
  xcb_unmap_window(a.c, top);
  a.Sync();
  EXPECT_NE(RunClient(srv_, "xwininfo -id " + Hex(child)).find("Map State: IsUnviewable"), std::string::npos);
}

TEST_F(X11Utils, XpropReadsAndWrites) {
  XcbClient a(srv_);
  ASSERT_TRUE(a.ok());
  xcb_window_t w = a.Window(a.root(), 0, 0, 10, 10);
  Name(a, w, "hello there");
  // The second value exceeds the signed 32-bit range and would print as -294967296 if it were
  // taken as signed.
  uint32_t card[] = {7, 4000000000u};
  xcb_change_property(a.c, XCB_PROP_MODE_REPLACE, w, a.Atom("XT_NUMS"), XCB_ATOM_CARDINAL, 32, 2, card);
  a.Sync();
  std::string out = RunClient(srv_, "xprop -id " + Hex(w));
  EXPECT_NE(out.find("WM_NAME(STRING) = \"hello there\""), std::string::npos) << out;
  EXPECT_NE(out.find("XT_NUMS(CARDINAL) = 7, 4000000000"), std::string::npos) << out;
  // The atom must exist for xprop to get as far as looking for the property. For an unknown name
  // it prints a different message.
  a.Atom("XT_ABSENT");
  EXPECT_EQ(RunClient(srv_, "xprop -id " + Hex(w) + " XT_ABSENT"), "XT_ABSENT:  not found.\n");
  EXPECT_EQ(RunClient(srv_, "xprop -id " + Hex(w) + " -f XT_NOTE 8s -set XT_NOTE 'a note'"), "");
  xcb_atom_t note = a.Atom("XT_NOTE");
  // The length 100 counts 32-bit units, so up to 400 bytes. The value carries no terminating NUL,
  // hence the explicit length below, and the reply belongs to the caller, who frees it.
  auto* r = xcb_get_property_reply(a.c, xcb_get_property(a.c, 0, w, note, XCB_ATOM_STRING, 0, 100), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r)), "a note");
  free(r);
  EXPECT_EQ(RunClient(srv_, "xprop -id " + Hex(w) + " -remove XT_NOTE"), "");
  EXPECT_EQ(RunClient(srv_, "xprop -id " + Hex(w) + " XT_NOTE"), "XT_NOTE:  not found.\n");
}

TEST_F(X11Utils, RetainedWindowsStayUntilKilled) {
  uint32_t permanent, temporary;
  {
    XcbClient a(srv_), b(srv_);
    ASSERT_TRUE(a.ok() && b.ok());
    permanent = a.Window(a.root(), 0, 0, 10, 10);
    temporary = b.Window(b.root(), 20, 0, 10, 10);
    xcb_set_close_down_mode(a.c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    xcb_set_close_down_mode(b.c, XCB_CLOSE_DOWN_RETAIN_TEMPORARY);
    // Both modes must have reached the server before the block closes the connections, since the
    // default mode destroys a client's windows.
    a.Sync();
    b.Sync();
  }
  ASSERT_TRUE(TreeLists(permanent, true));
  ASSERT_TRUE(TreeLists(temporary, true));
  // AllTemporary ends the retained temporary client only.
  xcb_kill_client(keeper_->c, XCB_KILL_ALL_TEMPORARY);
  keeper_->Sync();
  EXPECT_TRUE(TreeLists(temporary, false));
  // The temporary window is already gone here, so the kill request has taken effect and the
  // permanent window has survived it.
  EXPECT_TRUE(TreeLists(permanent, true));
  // A permanent one goes when one of its resources is named.
  xcb_kill_client(keeper_->c, permanent);
  keeper_->Sync();
  EXPECT_TRUE(TreeLists(permanent, false));
  // The server goes on serving.
  XcbClient c(srv_);
  EXPECT_TRUE(c.ok());
}

}  // namespace
