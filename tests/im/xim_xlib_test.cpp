// A real XIM client (Xlib's XOpenIM and XCreateIC with XMODIFIERS naming
// the server) receives the text that the Windows user commits in the IME,
// as a UTF-8 string through Xutf8LookupString in a Japanese UTF-8 locale.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>

#include "harness.h"

// After the test headers: Xlib's macros (None, Bool, Status) would clash.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using xt_harness::Server;
using xt_harness::ServerOptions;

// A Japanese UTF-8 locale of the test's own, when the system can make one.
bool MakeJapaneseLocale(const std::string& dir) {
  std::string cmd = "localedef -i ja_JP -f UTF-8 '" + dir + "/ja_JP.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    struct stat st;
    if (stat((dir + "/ja_JP.UTF-8").c_str(), &st) != 0) return false;
  }
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "ja_JP.UTF-8") != nullptr;
}

class Control {
 public:
  explicit Control(const std::string& path) {
    for (int i = 0; i < 200 && fd_ < 0; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
      } else {
        close(fd);
        usleep(20000);
      }
    }
  }
  ~Control() {
    if (fd_ >= 0) close(fd_);
  }
  std::string operator()(const std::string& line) {
    std::string l = line + "\n";
    if (fd_ < 0 || write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "error";
    std::string reply;
    char c;
    while (read(fd_, &c, 1) == 1 && c != '\n') reply += c;
    return reply;
  }

 private:
  int fd_ = -1;
};

struct ImFixture {
  std::string dir;
  std::string socketPath;
  Server* server = nullptr;
  explicit ImFixture(const char* keymap = nullptr) {
    char tmpl[] = "/tmp/xt-im-XXXXXX";
    dir = mkdtemp(tmpl);
    mkdir((dir + "/ctl").c_str(), 0700);
    mkdir((dir + "/reg").c_str(), 0700);
    socketPath = dir + "/ctl/sock";
    ServerOptions o;
    o.profile["ImMode"] = "2";
    o.profile["ImServerType"] = "4";
    if (keymap) o.profile["KeyMap"] = keymap;
    o.env["XT_CONTROL_SOCKET"] = socketPath;
    o.env["XT_REGISTRY_DIR"] = dir + "/reg";
    o.env["XT_IME"] = "1";
    server = new Server(o);
  }
  ~ImFixture() {
    delete server;
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// The next KeyPress the IM leaves in the queue for the window; events for
// the IM's own windows go to XFilterEvent.
bool NextKeyPress(Display* d, Window w, XEvent* out, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (XFilterEvent(&e, None)) continue;
      if (e.type == KeyPress && e.xkey.window == w) {
        *out = e;
        return true;
      }
    }
    usleep(10000);
  }
  return false;
}

TEST(XimXlib, CommittedTextReachesAnXlibClient) {
  ImFixture f;
  ASSERT_TRUE(f.server->ready());
  if (!MakeJapaneseLocale(f.dir)) GTEST_SKIP() << "no Japanese UTF-8 locale (the protocol tests cover the bytes)";
  ASSERT_TRUE(XSupportsLocale());
  ASSERT_NE(XSetLocaleModifiers("@im=Tavrin"), nullptr);
  Display* d = XOpenDisplay(f.server->displayName().c_str());
  ASSERT_NE(d, nullptr);
  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  ASSERT_NE(im, nullptr) << f.server->logText();
  XIMStyles* styles = nullptr;
  ASSERT_EQ(XGetIMValues(im, XNQueryInputStyle, &styles, nullptr), nullptr);
  ASSERT_NE(styles, nullptr);
  bool nothing = false;
  for (int i = 0; i < styles->count_styles; ++i)
    if (styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing)) nothing = true;
  XFree(styles);
  EXPECT_TRUE(nothing);

  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 30, 200, 100, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
  XMapWindow(d, w);
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, XNFocusWindow, w,
                     nullptr);
  ASSERT_NE(ic, nullptr) << f.server->logText();
  unsigned long filter = 0;
  EXPECT_EQ(XGetICValues(ic, XNFilterEvents, &filter, nullptr), nullptr);
  XSetICFocus(ic);
  XSync(d, False);

  // The focus has reached the server when it has switched the IME on.
  Control ctl(f.socketPath);
  for (int i = 0; i < 300 && ctl("imestate").find("enabled=1") == std::string::npos; ++i) usleep(10000);
  EXPECT_EQ(ctl("ime 日本語ｶﾅ"), "ok");
  XEvent e;
  ASSERT_TRUE(NextKeyPress(d, w, &e, 5000)) << f.server->logText();
  char buf[64];
  KeySym sym = 0;
  Status status = 0;
  int n = Xutf8LookupString(ic, &e.xkey, buf, sizeof buf - 1, &sym, &status);
  ASSERT_GE(n, 0);
  buf[n] = 0;
  EXPECT_EQ(status, XLookupChars);
  EXPECT_STREQ(buf, "日本語ｶﾅ");

  // The reset preedit comes back empty when nothing was being composed.
  char* rest = Xutf8ResetIC(ic);
  if (rest) XFree(rest);
  XUnsetICFocus(ic);
  XDestroyIC(ic);
  XCloseIM(im);
  XCloseDisplay(d);
  EXPECT_TRUE(f.server->alive());
}

// On the Japanese keyboard the user starts a conversion with the Henkan key:
// Xlib sees Henkan_Mode, the server's trigger key, and tells the server,
// which opens the IME; what the user then commits reaches the client, and
// the Zenkaku_Hankaku key ends the conversion again.
TEST(XimXlib, TheHenkanKeyStartsAConversion) {
  ImFixture f("QNJP106.MAP");
  ASSERT_TRUE(f.server->ready());
  if (!MakeJapaneseLocale(f.dir)) GTEST_SKIP() << "no Japanese UTF-8 locale (the protocol tests cover the bytes)";
  ASSERT_NE(XSetLocaleModifiers("@im=Tavrin"), nullptr);
  Display* d = XOpenDisplay(f.server->displayName().c_str());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(XKeysymToKeycode(d, 0xFF23), 129) << "Henkan_Mode";
  EXPECT_EQ(XKeysymToKeycode(d, 0xFF2A), 49) << "Zenkaku_Hankaku";
  EXPECT_EQ(XKeysymToKeycode(d, 0xA5), 133) << "yen";
  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  ASSERT_NE(im, nullptr) << f.server->logText();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 30, 200, 100, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  XMapWindow(d, w);
  // On-the-spot conversions start from the trigger key, which Xlib watches.
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditCallbacks | XIMStatusNothing, XNClientWindow, w, XNFocusWindow, w,
                     nullptr);
  if (!ic) ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, XNFocusWindow,
                          w, nullptr);
  ASSERT_NE(ic, nullptr) << f.server->logText();
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSetICFocus(ic);
  XSync(d, False);
  Control ctl(f.socketPath);
  auto pump = [&](int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        XFilterEvent(&e, None);
      }
      usleep(10000);
    }
  };
  auto open = [&]() { return ctl("imestate").find("open=1") != std::string::npos; };
  pump(200);
  bool before = open();
  EXPECT_FALSE(before) << "a conversion before the key";
  EXPECT_EQ(ctl("key 28 down"), "ok");  // VK_CONVERT: Henkan
  EXPECT_EQ(ctl("key 28 up"), "ok");
  for (int i = 0; i < 100 && !open(); ++i) pump(20);
  EXPECT_TRUE(open()) << "the Henkan key opened no conversion (open before: " << before << ")\n" << f.server->logText();
  EXPECT_EQ(ctl("ime 変換"), "ok");
  XEvent e;
  ASSERT_TRUE(NextKeyPress(d, w, &e, 5000)) << f.server->logText();
  char buf[64];
  KeySym sym = 0;
  Status status = 0;
  int n = Xutf8LookupString(ic, &e.xkey, buf, sizeof buf - 1, &sym, &status);
  ASSERT_GE(n, 0);
  buf[n] = 0;
  EXPECT_STREQ(buf, "変換");
  EXPECT_EQ(ctl("key 243 down"), "ok");  // VK_OEM_AUTO: Zenkaku/Hankaku
  EXPECT_EQ(ctl("key 243 up"), "ok");
  for (int i = 0; i < 100 && open(); ++i) pump(20);
  EXPECT_FALSE(open()) << "the Zenkaku_Hankaku key did not end the conversion";
  XDestroyIC(ic);
  XCloseIM(im);
  XCloseDisplay(d);
  EXPECT_TRUE(f.server->alive());
}

// The server's own windows on the root (IDs of client slot 0).
int ServerWindowsOnRoot(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return -1;
  int count = 0;
  for (unsigned i = 0; i < n; ++i)
    if (((children[i] >> 22) & 0x7F) == 0) ++count;
  if (children) XFree(children);
  return count;
}

int gXErrors = 0;
int CountXError(Display*, XErrorEvent*) {
  ++gXErrors;
  return 0;
}

// Input methods that Xlib opens and closes, and clients that go without
// closing theirs, leave no comm window of the server behind.
TEST(XimXlib, InputMethodsThatComeAndGoLeaveNoWindowOnTheRoot) {
  ImFixture f;
  ASSERT_TRUE(f.server->ready());
  if (!MakeJapaneseLocale(f.dir)) GTEST_SKIP() << "no Japanese UTF-8 locale (the protocol tests cover the windows)";
  ASSERT_NE(XSetLocaleModifiers("@im=Tavrin"), nullptr);
  Display* d = XOpenDisplay(f.server->displayName().c_str());
  ASSERT_NE(d, nullptr);
  XErrorHandler old = XSetErrorHandler(CountXError);
  gXErrors = 0;
  int before = ServerWindowsOnRoot(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 30, 200, 100, 0, 0, 0);
  auto settled = [&](int want) {
    int got = -1;
    for (int i = 0; i < 100 && (got = ServerWindowsOnRoot(d)) != want; ++i) usleep(20000);
    return got;
  };
  for (int i = 0; i < 8; ++i) {
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    ASSERT_NE(im, nullptr) << i << "\n" << f.server->logText();
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w, XNFocusWindow, w,
                       nullptr);
    ASSERT_NE(ic, nullptr) << i;
    XSync(d, False);
    EXPECT_EQ(ServerWindowsOnRoot(d), before + 1) << "the connection's comm window";
    XDestroyIC(ic);
    XCloseIM(im);
    EXPECT_EQ(settled(before), before) << "after XCloseIM " << i;
  }
  for (int i = 0; i < 8; ++i) {
    Display* gone = XOpenDisplay(f.server->displayName().c_str());
    ASSERT_NE(gone, nullptr);
    XIM im = XOpenIM(gone, nullptr, nullptr, nullptr);
    ASSERT_NE(im, nullptr) << i;
    XSync(gone, False);
    XCloseDisplay(gone);
    EXPECT_EQ(settled(before), before) << "after a client went without XCloseIM " << i;
  }
  XSync(d, False);
  EXPECT_EQ(gXErrors, 0) << "X errors";
  XSetErrorHandler(old);
  XCloseDisplay(d);
  EXPECT_TRUE(f.server->alive());
}

}  // namespace
