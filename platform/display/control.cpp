// The test control channel: a Unix socket, private to its owner, whose
// command lines inject input, answer boxes and dialogs, choose menu items,
// list the desktop's windows and save the desktop as PNG. It is served from
// the message wait, on the server's own thread.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "platform/display/display.h"
#include "platform/win32/gdi.h"
#include "platform/win32/imm.h"
#include "platform/win32/kernel.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/shell.h"
#include "platform/win32/user.h"

namespace xtdisplay {
namespace {

// Serves a line protocol over a Unix stream socket. StartControlChannel binds the socket and
// registers kSource with the message wait, which gets the descriptors to poll from Collect and
// passes the results to Ready. Ready cuts the received bytes into lines, hands each to
// RunControlCommand and writes the reply before it takes the next line. RunControlCommand needs no
// socket: it takes a string and returns a reply that begins with "ok" or "error". gListen, gPath
// and gClients are plain globals without a lock, so all of this must stay on one thread.
constexpr size_t kMaxLine = 4096;
// Tested in Ready when a connection arrives: a ninth client is accepted and closed at once, so it
// sees end of file instead of waiting in the listen queue.
constexpr size_t kMaxClients = 8;

// `in` keeps the bytes that do not yet make a whole line, so a command may arrive split over
// several reads. The descriptor is closed by DropClient, not by a destructor.
struct Client {
  int fd;
  std::string in;
};

// -1 while the channel is stopped; both the start and the stop test it, so repeating either does
// nothing.
int gListen = -1;
// Kept so that StopControlChannel can remove the socket file, which closing the descriptor leaves
// behind.
std::string gPath;
std::vector<Client> gClients;

// Handles go out in a form ParseHwnd takes back, so a test can copy one from a reply into its next
// command.
std::string Hex(HWND h) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
  return b;
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so "010" gives 8. The whole
// string must be used up, and *out is left alone on failure.
bool ParseLong(const std::string& s, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old value would make a good number
  // fail.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 0);
  if (errno || !end || *end) return false;
  *out = v;
  return true;
}

// The handle must also name an existing window. *out is written before that test, so it must not
// be used when the result is false.
bool ParseHwnd(const std::string& s, HWND* out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (s.empty() || !end || *end) return false;
  *out = reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
  return IsWindow(*out) != 0;
}

// The head line carries the number of entries, which tells the client how many more lines to read:
// two entries give "ok 2" and two lines, none gives "ok 0". An entry with a line break of its own
// would upset that count.
std::string Multi(const std::vector<std::string>& lines) {
  std::string r = "ok " + std::to_string(lines.size());
  for (const std::string& l : lines) r += "\n" + l;
  return r;
}

// Gives left, top, width and height instead of the RECT's right and bottom: 10,20,110,70 becomes
// "10,20,100,50".
std::string RectText(const RECT& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%ld,%ld,%ld,%ld", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right - r.left), static_cast<long>(r.bottom - r.top));
  return b;
}

// The desktop's windows as the "windows" command lists them.
std::string OneLine(std::string text) {
  // Tabs part the fields of a reply and line breaks its entries, so a title holding either would
  // shift whatever follows it.
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The tab-parted fields are handle, parent, class, window rectangle, client rectangle, flags and
// title. The "dialog" command's listing uses this too, so both read alike.
std::vector<std::string> WindowLines() {
  std::vector<std::string> lines;
  for (const auto& w : xtplat::ListWindows()) {
    std::string flags;
    if (w.visible) flags += "visible ";
    if (w.active) flags += "active ";
    if (w.focus) flags += "focus ";
    if (w.style & WS_MINIMIZE) flags += "minimized ";
    if (w.style & WS_DISABLED) flags += "disabled ";
    // Takes off the blank after the last word. With no flag set the field is empty, but its tabs
    // remain and the columns keep their places.
    if (!flags.empty()) flags.pop_back();
    lines.push_back(Hex(w.hwnd) + "\t" + Hex(w.parent) + "\t" + w.className + "\t" + RectText(w.window) + "\t" +
                    RectText(w.client) + "\t" + flags + "\t" + OneLine(w.title));
  }
  return lines;
}

int ButtonIndex(const std::string& s) {
  if (s == "left" || s == "0") return 0;
  if (s == "right" || s == "1") return 1;
  if (s == "middle" || s == "2") return 2;
  return -1;
}

// Callers must reject the -1 before they compare with 1, or a misspelt word would count as "up".
int DownUp(const std::string& s) { return s == "down" ? 1 : s == "up" ? 0 : -1; }

// The tokens of a line (blank-separated); `rest` is what follows the first
// token, for commands that take text.
std::vector<std::string> Tokens(const std::string& line, std::string* rest) {
  // `>>` skips runs of white space, while `rest` keeps them: "ime a  b" gives the tokens ime, a
  // and b, and the rest "a  b" with both blanks.
  std::vector<std::string> t;
  std::istringstream in(line);
  std::string w;
  while (in >> w) t.push_back(w);
  size_t sp = line.find(' ');
  *rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
  return t;
}

// Later entries move down one place, so an index held across this call no longer fits.
void DropClient(size_t i) {
  close(gClients[i].fd);
  gClients.erase(gClients.begin() + static_cast<ptrdiff_t>(i));
}

// Never writes more than `capacity` entries; the listening socket goes first, and clients that
// find no room are left out of this round.
void Collect(void*, pollfd* fds, size_t capacity, size_t* count) {
  size_t n = 0;
  if (gListen >= 0 && n < capacity) fds[n++] = {gListen, POLLIN, 0};
  for (const Client& c : gClients)
    if (n < capacity) fds[n++] = {c.fd, POLLIN, 0};
  *count = n;
}

void Ready(void*, const pollfd* fds, size_t count) {
  // Descriptors are matched by value: the client list may change below.
  std::vector<int> readable;
  // Accepting waits until the reads are done, so that a new connection given the number of a
  // client just dropped cannot be taken for one in `readable`.
  bool accept = false;
  for (size_t i = 0; i < count; ++i) {
    // Looks for any event, not only POLLIN: a hang-up or an error also leads to the read below,
    // whose result then drops the client.
    if (!fds[i].revents) continue;
    if (fds[i].fd == gListen)
      accept = true;
    else
      readable.push_back(fds[i].fd);
  }
  for (int fd : readable) {
    size_t i = 0;
    while (i < gClients.size() && gClients[i].fd != fd) ++i;
    // The client has left the list since the poll, so its number may be closed or in use for
    // something else and must not be read.
    if (i == gClients.size()) continue;
    // One read per client and call; what remains keeps the descriptor readable for the next poll.
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero means the peer has closed. EAGAIN and EINTR only mean that nothing was read this time,
    // so the client stays.
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      DropClient(i);
      continue;
    }
    gClients[i].in.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = gClients[i].in.find('\n')) != std::string::npos) {
      std::string line = gClients[i].in.substr(0, nl);
      // The line leaves the buffer before its command runs, so it cannot run twice if the command
      // leads to another call of Ready.
      gClients[i].in.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply = RunControlCommand(line) + "\n";
      // Replies are small; a client that does not read them is dropped.
      size_t off = 0;
      while (off < reply.size()) {
        // A write may take only part of the reply, hence the offset.
        ssize_t w = write(fd, reply.data() + off, reply.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
      // The command may have dropped or added clients.
      i = 0;
      while (i < gClients.size() && gClients[i].fd != fd) ++i;
      // Without the client, `i` is past the end of the list and the loop's condition must not use
      // it as an index.
      if (i == gClients.size()) break;
    }
    // Complete lines are gone by now, so this measures the unfinished one. With reads of 1024
    // bytes the buffer holds at most 4096 + 1024 bytes before the client is dropped.
    if (i < gClients.size() && gClients[i].in.size() > kMaxLine) DropClient(i);
  }
  if (accept) {
    // Takes one connection per call; others in the queue keep the listening socket readable, so
    // the next poll reports it again.
    int c = ::accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      if (gClients.size() >= kMaxClients)
        close(c);
      else
        gClients.push_back(Client{c, {}});
    }
  }
}

// The same address goes to the add and the remove call, so the object has to last as long as the
// registration. The context is null because the handlers work on the globals.
const xtplat::MessageWaitSource kSource{Collect, Ready, nullptr};

// A plain window of another program, for tests that cover the server's
// windows: a grey popup that is destroyed by WM_CLOSE.
HWND MakeCover(int x, int y, int w, int h) {
  // A failed registration leaves this false, so the next "cover" tries again.
  static bool registered = false;
  if (!registered) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    // A window class takes a system colour as its index plus one, which keeps index 0 apart from a
    // null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNSHADOW + 1));
    wc.lpszClassName = "XtControlCover";
    registered = RegisterClass(&wc) != 0;
  }
  // Shown without taking the activation from the server's windows.
  HWND c = CreateWindowEx(0, "XtControlCover", "cover", WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
  if (c) ShowWindow(c, SW_SHOWNA);
  return c;
}

}  // namespace

// Returns the reply without its final line break, which Ready adds. Many branches also test the
// number of tokens, so a known command with too few or too many arguments ends as "error unknown
// command". Numbers and handles are checked before anything is injected, queued or posted. `a` and
// `b` are scratch numbers shared by the branches.
std::string RunControlCommand(const std::string& line) {
  std::string rest;
  std::vector<std::string> t = Tokens(line, &rest);
  if (t.empty()) return "error empty";
  const std::string& cmd = t[0];
  long a = 0, b = 0;
  if (cmd == "ping") return "ok";
  if (cmd == "key" && t.size() >= 3) {
    int d = DownUp(t[2]);
    if (!ParseLong(t[1], &a) || a <= 0 || a > 255 || d < 0) return "error key";
    bool ext = false;
    long scan = 0;
    // The options may come in either order: "key 65 down scan=0x1e ext" gives scan 30 and ext
    // true. Other words are passed over.
    for (size_t i = 3; i < t.size(); ++i) {
      if (t[i] == "ext") ext = true;
      else if (t[i].rfind("scan=", 0) == 0 && !ParseLong(t[i].substr(5), &scan)) return "error scan";
    }
    if (scan < 0 || scan > 255) return "error scan";
    xtplat::InjectKey(static_cast<UINT>(a), static_cast<UINT>(scan), ext, d == 1);
    return "ok";
  }
  if (cmd == "move" && t.size() == 3) {
    // Each coordinate is held to a signed 16-bit number, which is what half of a mouse message's
    // lParam can carry.
    if (!ParseLong(t[1], &a) || !ParseLong(t[2], &b) || a < -32768 || a > 32767 || b < -32768 || b > 32767)
      return "error move";
    xtplat::InjectMouseMove(static_cast<int>(a), static_cast<int>(b));
    return "ok";
  }
  if (cmd == "button" && t.size() == 3) {
    int k = ButtonIndex(t[1]), d = DownUp(t[2]);
    if (k < 0 || d < 0) return "error button";
    xtplat::InjectMouseButton(k, d == 1);
    return "ok";
  }
  if (cmd == "wheel" && t.size() == 2) {
    if (!ParseLong(t[1], &a) || a < -32768 || a > 32767) return "error wheel";
    xtplat::InjectMouseWheel(static_cast<int>(a));
    return "ok";
  }
  // Uses `rest` and not the tokens, so blanks inside the text are kept.
  if (cmd == "ime") return xtplat::ImeCommitString(rest.c_str()) ? "ok" : "error no focus";
  if (cmd == "imecomp") return xtplat::ImeSetComposition(rest.c_str()) ? "ok" : "error no focus";
  if (cmd == "imeopen" && t.size() == 2 && (t[1] == "0" || t[1] == "1")) {
    xtplat::ImeUserSetOpen(t[1] == "1");
    return "ok";
  }
  if (cmd == "imestate") {
    // The composition stands last in the reply because it may hold blanks: a reader takes
    // everything after "comp=" as its text.
    xtplat::ImeSnapshot s = xtplat::ImeState();
    return "ok open=" + std::to_string(s.open) + " enabled=" + std::to_string(s.enabled) +
           " present=" + std::to_string(s.present) + " style=" + std::to_string(s.form.dwStyle) +
           " x=" + std::to_string(s.form.ptCurrentPos.x) + " y=" + std::to_string(s.form.ptCurrentPos.y) +
           " forms=" + std::to_string(s.formCalls) + " cursor=" + std::to_string(s.cursor) +
           " comp=" + s.composition;
  }
  if (cmd == "msgbox" && t.size() == 2) {
    if (!ParseLong(t[1], &a)) return "error msgbox";
    // "ok" only says that the answer is queued, not that a box has used it.
    xtplat::QueueMessageBoxAnswer(static_cast<int>(a));
    return "ok";
  }
  if (cmd == "msgboxes") {
    std::vector<std::string> lines;
    for (const auto& m : xtplat::MessageBoxHistory()) {
      // Works on a copy, so the history keeps its line breaks.
      std::string text = m.text;
      for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      lines.push_back(std::to_string(m.answer) + "\t" + std::to_string(m.type) + "\t" + text);
    }
    return Multi(lines);
  }
  if (cmd == "dialog" && (t.size() == 2 || t.size() == 3)) {
    if (!ParseLong(t[1], &a)) return "error dialog";
    // Stays empty when no path is given. Calling an empty std::function throws, so whoever takes
    // it must test it first.
    std::function<void(HWND)> shown;
    if (t.size() == 3) {
      // Copied into the lambda, because that may run after this command has returned and its
      // tokens are gone.
      std::string path = t[2];
      // The desktop as PNG, and beside it (path.windows) the windows as
      // "windows" lists them, for a dialog that is gone by the next command.
      shown = [path](HWND) {
        std::string listing;
        for (const std::string& l : WindowLines()) listing += l + "\n";
        FILE* f = std::fopen((path + ".windows").c_str(), "w");
        bool ok = f && std::fwrite(listing.data(), 1, listing.size(), f) == listing.size();
        // fclose writes out what is still buffered, so a full disk may show only here. It stands
        // first in the expression so that the file is closed even after a failed write.
        if (f) ok = std::fclose(f) == 0 && ok;
        // The command's own reply does not wait for this, so a failure can only go to the log. The
        // PNG is not tried when the listing failed.
        if (!ok || !WriteDesktopPng(path.c_str())) xtplat::PlatformLog("control: cannot write %s", path.c_str());
      };
    }
    xtplat::QueueDialogAnswer(static_cast<int>(a), std::move(shown));
    return "ok";
  }
  if (cmd == "missingglyphs" && t.size() == 1) {
    std::vector<std::string> last;
    uint64_t n = xtplat::MissingGlyphCount(&last);
    // The total is itself an entry and is counted in the head line: 5 missing glyphs with two of
    // them listed give "ok 3", then "5", then the two.
    std::vector<std::string> lines{std::to_string(n)};
    lines.insert(lines.end(), last.begin(), last.end());
    return Multi(lines);
  }
  if (cmd == "dlgitems" && t.size() == 2) {
    HWND h;
    if (!ParseHwnd(t[1], &h)) return "error dlgitems";
    std::vector<std::string> lines;
    for (const auto& i : xtplat::ListDialogItems(h)) {
      std::string flags = i.enabled ? "enabled" : "disabled";
      if (i.visible) flags += " visible";
      if (i.checked) flags += " checked";
      // The class is tested too, so an empty list box still reports count=0 and can be told from
      // an item that has no list.
      if (!i.entries.empty() || i.className == "LISTBOX" || i.className == "COMBOBOX")
        flags += " sel=" + std::to_string(i.selection) + " count=" + std::to_string(i.entries.size());
      lines.push_back(std::to_string(i.id) + "\t" + i.className + "\t" + flags + "\t" + OneLine(i.text));
    }
    return Multi(lines);
  }
  if (cmd == "dlglist" && t.size() == 3) {
    HWND h;
    if (!ParseHwnd(t[1], &h) || !ParseLong(t[2], &a)) return "error dlglist";
    std::vector<std::string> lines;
    for (const auto& i : xtplat::ListDialogItems(h)) {
      // The first item with this id answers. If its list is empty the reply is "ok 0", while an id
      // that is not there gives an error.
      if (i.id != a) continue;
      for (size_t k = 0; k < i.entries.size(); ++k) {
        // A list view's columns stay apart, each on the one line.
        std::string text;
        size_t from = 0;
        // Each column is cleaned by itself, since OneLine over the whole entry would turn the tabs
        // between columns into blanks. The last column has no tab after it and ends the loop.
        for (;;) {
          size_t tab = i.entries[k].find('\t', from);
          text += OneLine(i.entries[k].substr(from, tab == std::string::npos ? std::string::npos : tab - from));
          if (tab == std::string::npos) break;
          text += '\t';
          from = tab + 1;
        }
        lines.push_back(std::to_string(k) + "\t" + (static_cast<int>(k) == i.selection ? "1" : "0") + "\t" + text);
      }
      return Multi(lines);
    }
    return "error no such item";
  }
  if (cmd == "dlgselect" && (t.size() == 4 || t.size() == 5)) {
    HWND h;
    // An index of -1 is let through. The upper bound is the largest int, so the cast below keeps
    // the value.
    if (!ParseHwnd(t[1], &h) || !ParseLong(t[2], &a) || !ParseLong(t[3], &b) || b < -1 || b > 0x7FFFFFFF ||
        (t.size() == 5 && t[4] != "double"))
      return "error dlgselect";
    return xtplat::ChooseDialogListEntry(h, static_cast<int>(a), static_cast<int>(b), t.size() == 5) ? "ok"
                                                                                                      : "error cannot select";
  }
  if (cmd == "dlgtext" && t.size() >= 3) {
    HWND h;
    if (!ParseHwnd(t[1], &h) || !ParseLong(t[2], &a)) return "error dlgtext";
    // The text is what follows the id, blanks included.
    size_t at = line.find(t[2], line.find(t[1]) + t[1].size()) + t[2].size();
    std::string text = at < line.size() ? line.substr(at + 1) : std::string();
    return xtplat::TypeDialogText(h, static_cast<int>(a), text) ? "ok" : "error cannot type";
  }
  if (cmd == "dlgclick" && t.size() == 3) {
    HWND h;
    if (!ParseHwnd(t[1], &h) || !ParseLong(t[2], &a)) return "error dlgclick";
    return xtplat::ClickDialogButton(h, static_cast<int>(a)) ? "ok" : "error cannot click";
  }
  if (cmd == "dlgpress" && t.size() == 3) {
    HWND h;
    if (!ParseHwnd(t[1], &h) || !ParseLong(t[2], &a)) return "error dlgpress";
    return xtplat::PressDialogItem(h, static_cast<int>(a)) ? "ok" : "error cannot press";
  }
  if (cmd == "helpcalls") {
    std::vector<std::string> lines;
    for (const auto& c : xtplat::WinHelpHistory())
      lines.push_back(std::to_string(c.command) + "\t" + std::to_string(c.data) + "\t" + OneLine(c.file));
    return Multi(lines);
  }
  if (cmd == "menu" && t.size() == 2) {
    if (!ParseLong(t[1], &a) || a < 0) return "error menu";
    xtplat::QueueMenuChoice(static_cast<UINT>(a));
    return "ok";
  }
  if (cmd == "sysmenu" && t.size() == 3) {
    HWND h;
    if (!ParseHwnd(t[1], &h) || !ParseLong(t[2], &a) || a < 0) return "error sysmenu";
    return xtplat::ChooseSystemMenuItem(h, static_cast<UINT>(a)) ? "ok" : "error no such item";
  }
  if (cmd == "tray" && t.size() == 3) {
    if (!ParseLong(t[1], &a) || !ParseLong(t[2], &b) || a < 0 || b < 0) return "error tray";
    return xtplat::ClickTrayIcon(static_cast<UINT>(a), static_cast<UINT>(b)) ? "ok" : "error no such icon";
  }
  if (cmd == "trayicons") {
    std::vector<std::string> lines;
    for (const auto& i : xtplat::ListTrayIcons())
      lines.push_back(std::to_string(i.id) + "\t" + Hex(i.window) + "\t" + i.tip);
    return Multi(lines);
  }
  if (cmd == "windows") return Multi(WindowLines());
  if (cmd == "drag" && t.size() >= 4) {
    HWND h;
    if (!ParseHwnd(t[1], &h) || !ParseLong(t[2], &a) || !ParseLong(t[3], &b) || a < -30000 || a > 30000 ||
        b < -30000 || b > 30000)
      return "error drag";
    // Only the exact word "size" sets this; another word, or none, leaves it false.
    bool size = t.size() > 4 && t[4] == "size";
    return xtplat::DragWindow(h, static_cast<int>(a), static_cast<int>(b), size) ? "ok" : "error cannot drag";
  }
  if (cmd == "cover" && t.size() == 5) {
    long x, y, w, h;
    if (!ParseLong(t[1], &x) || !ParseLong(t[2], &y) || !ParseLong(t[3], &w) || !ParseLong(t[4], &h) || w <= 0 ||
        h <= 0 || w > 16384 || h > 16384 || x < -16384 || x > 16384 || y < -16384 || y > 16384)
      return "error cover";
    HWND c = MakeCover(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    // The handle in the reply is what "close" needs to take the cover away again.
    return c ? "ok " + Hex(c) : "error cannot make window";
  }
  if (cmd == "scroll" && t.size() == 4) {
    // The user lets go of a scroll bar's thumb at a position.
    HWND h;
    if (!ParseHwnd(t[1], &h) || (t[2] != "h" && t[2] != "v") || !ParseLong(t[3], &a) || a < 0 || a > 32767)
      return "error scroll";
    // The position travels in the high word of wParam beside the SB_ code. A zero lParam marks the
    // window's own scroll bar rather than a scroll bar control.
    PostMessage(h, t[2] == "h" ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(a)), 0);
    return "ok";
  }
  if (cmd == "close" && t.size() == 2) {
    HWND h;
    if (!ParseHwnd(t[1], &h)) return "error close";
    // Posted, not sent: "ok" comes back before the window has handled the message, so it may still
    // be listed by the next command.
    PostMessage(h, WM_CLOSE, 0, 0);
    return "ok";
  }
  if (cmd == "pixel" && t.size() == 3) {
    if (!ParseLong(t[1], &a) || !ParseLong(t[2], &b)) return "error pixel";
    COLORREF c = xtplat::DesktopColorAt(static_cast<int>(a), static_cast<int>(b));
    if (c == CLR_INVALID) return "error outside";
    char buf[16];
    // A COLORREF keeps red in its lowest byte, so 0x0000FF comes out as "ok #FF0000".
    std::snprintf(buf, sizeof buf, "ok #%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
  }
  // The path is a single token and so cannot hold blanks.
  if (cmd == "screenshot" && t.size() == 2) return WriteDesktopPng(t[1].c_str()) ? "ok" : "error cannot write";
  if (cmd == "sdlkey" && t.size() == 3) {
    int d = DownUp(t[2]);
    if (!ParseLong(t[1], &a) || a < 0 || a > 511 || d < 0) return "error sdlkey";
    return SdlPushKey(static_cast<int>(a), d == 1) ? "ok" : "error no SDL backend";
  }
  // The prefix sends each command that begins with "clip" there, so a misspelt one gets its error
  // from RunClipboardCommand.
  if (cmd.rfind("clip", 0) == 0 || cmd == "activate" || cmd == "sdlclip") return RunClipboardCommand(t, rest);
  return "error unknown command";
}

// Returns true at once when already listening, even for another path. The globals are set only
// after bind, chmod and listen have succeeded, so a failed start leaves the channel stopped.
bool StartControlChannel(const char* socketPath) {
  if (gListen >= 0) return true;
  if (!socketPath || !*socketPath) return false;
  sockaddr_un addr{};
  // `>=` because sun_path must hold the terminating zero as well.
  if (std::strlen(socketPath) >= sizeof addr.sun_path) {
    xtplat::PlatformLog("control channel: socket path too long");
    return false;
  }
  std::string path = socketPath;
  // "run/ctl.sock" gives "run". A name without a slash leaves this empty, and the next line takes
  // the current directory.
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  if (dir.empty()) dir = ".";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    // Makes only the last level; a missing parent directory is a failure.
    if (mkdir(dir.c_str(), 0700) != 0) {
      xtplat::PlatformLog("control channel: cannot make %s", dir.c_str());
      return false;
    }
  } else if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) {
    // Anyone else who can reach the socket could drive the server.
    xtplat::PlatformLog("control channel: %s is not a private directory", dir.c_str());
    return false;
  }
  // The umask cuts the mode given to mkdir, so this restores the owner's full rights.
  if (chmod(dir.c_str(), 0700) != 0) return false;
  // lstat judges a symbolic link itself and not its target, so a link is refused as no socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      xtplat::PlatformLog("control channel: %s exists and is no socket", path.c_str());
      return false;
    }
    // bind fails on a name that exists, so a socket left by an earlier run has to go first.
    unlink(path.c_str());
  }
  // Non-blocking, so that accept returns when the waiting connection has gone meanwhile, instead
  // of holding up the message wait.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // bind creates the file under the umask, so group and others are shut out from its first moment,
  // before the chmod below. The umask belongs to the whole process and is therefore put back
  // before the result is looked at.
  mode_t old = umask(077);
  int r = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (r != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
    xtplat::PlatformLog("control channel: cannot listen on %s", path.c_str());
    close(fd);
    return false;
  }
  gListen = fd;
  gPath = path;
  xtplat::AddMessageWaitSource(&kSource);
  xtplat::PlatformLog("control channel on %s", path.c_str());
  return true;
}

// Unregisters first, so that the wait no longer asks for descriptors that are about to be closed.
void StopControlChannel() {
  if (gListen < 0) return;
  xtplat::RemoveMessageWaitSource(&kSource);
  while (!gClients.empty()) DropClient(0);
  close(gListen);
  gListen = -1;
  unlink(gPath.c_str());
  gPath.clear();
}

}  // namespace xtdisplay
