// The client properties that shape a frame: WM_NAME and WM_ICON_NAME (the
// frame's text), WM_NORMAL_HINTS, WM_PROTOCOLS and _MOTIF_WM_MESSAGES,
// _MOTIF_WM_HINTS (decorations, functions, input mode) and _MOTIF_WM_MENU
// (items of the system menu); the frame's Windows style, modality, the
// private system-menu commands, and the routing of PropertyNotify and
// ClientMessage. Every property is read within its own length.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "gdi/screen.h"
#include "host/hostapp.h"
#include "host/hostwin.h"
#include "host/pump.h"
#include "host/settings.h"
#include "host/text_encoding.h"
#include "platform/win32/kernel.h"
#include "wm/wm.h"
#include "wm/wm_links.h"

using namespace winflags;

namespace {

constexpr size_t kMaxTitleBytes = 4096;
// Bounds the walks along WM_TRANSIENT_FOR, since clients can name each other in a circle; such a
// walk ends after 64 steps instead of running forever.
constexpr int kMaxChain = 64;

// The registry switch of title conversion: 0 not read yet, 1 convert, 2 as
// they are.
int gTitleMode = 0;

uint32_t IdOf(const WindowRecord* w) { return w ? w->drawable.id : 0; }
WindowRecord* LookupWindow(uint32_t id) { return id ? LookupWindowForClient(id, ServerClient) : nullptr; }
WindowRecord* Root() { return WindowTable[0]; }

// The 32-bit items of a property, at most `max` of them.
size_t Words(const PropertyRecord* p, uint32_t* out, size_t max) {
  // A property that is missing, has no data or is not of 32-bit items yields 0 words, which
  // callers take as "not given" and answer with their defaults.
  if (!p || p->format != 32 || !p->data) return 0;
  size_t n = std::min<size_t>(p->size, max);
  std::memcpy(out, p->data, n * sizeof(uint32_t));
  return n;
}

// Checks neither the index nor the data pointer: callers must keep `i` below p->size and pass a
// 32-bit property.
uint32_t Word(const PropertyRecord* p, size_t i) {
  uint32_t v;
  std::memcpy(&v, p->data + 4 * i, 4);
  return v;
}

// Multiplied in 64 bits so that a large item count cannot wrap; 10 items of format 16 give 20
// bytes.
size_t PropertyBytes(const PropertyRecord* p) { return p ? static_cast<size_t>(uint64_t{p->size} * (p->format / 8)) : 0; }

// A NUL-terminated copy of a text property, cut at kMaxTitleBytes.
char* CopyText(const PropertyRecord* p) {
  // The smaller of the two lengths bounds both the allocation and the copy, and the extra byte
  // holds the terminator, so the result is a proper C string even when the client stored no NUL.
  size_t n = std::min(PropertyBytes(p), kMaxTitleBytes);
  auto* s = static_cast<char*>(Xalloc(n + 1));
  if (!s) return nullptr;
  if (n) std::memcpy(s, p->data, n);
  s[n] = 0;
  return s;
}

bool TitleConversionOn() {
  if (gTitleMode == 2) return false;
  if (gTitleMode == 1) return true;
  HKEY k = nullptr;
  if (YWMU_RegOpenKeyEx(nullptr, "SOFTWARE\\ORV\\XTavrin\\Settings\\MultiWindowTitle", 0, KEY_READ, &k) == 0 && k) {
    char value[512];
    DWORD type = 0, size = sizeof value;
    // Only whether the key's unnamed value can be read counts, not what it says. The answer stays
    // in gTitleMode, so the registry is not asked for every title.
    gTitleMode = RegQueryValueEx(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == 0 ? 1 : 2;
    RegCloseKey(k);
    return gTitleMode == 1;
  }
  return true;  // no key: converted, and looked for again next time
}

XTextType TextTypeOf(Atom type) {
  if (type == ywmUtf8StringAtom()) return XTextType::Utf8String;
  if (type == XA_STRING) return XTextType::String;
  // Types other than UTF8_STRING and STRING are decoded as compound text.
  return XTextType::CompoundText;
}

// A frame text: _NET_WM_NAME or _NET_WM_ICON_NAME when the client gave one
// (UTF8_STRING, not empty), else the ICCCM property. False when neither is
// there (or no memory).
bool ReadFrameText(ManagedWindow* r, int netAtom, Atom icccm, char** text, Atom* type) {
  PropertyRecord* p = ywmProperty(r->client, WmAtoms[netAtom], 8);
  // The ICCCM property is asked for with format 0, and its own type is handed back, because the
  // later conversion depends on it.
  if (!p || p->type != ywmUtf8StringAtom() || p->size == 0) p = ywmProperty(r->client, icccm, 0);
  if (!p) return false;
  *text = CopyText(p);
  *type = p->type;
  // On true the caller owns the copy and must release it with XallocFree; on false neither output
  // may be used.
  return *text != nullptr;
}

// The callback that ywmReadMotifMenu hands to ywmParseMotifMenu: it turns one parsed item into an
// entry at the end of the frame's Windows system menu. The context is the ManagedWindow.
void AppendMenuItem(const MotifMenuItem& item, void* context) {
  auto* r = static_cast<ManagedWindow*>(context);
  if (!r->hostFrame) return;
  HMENU sys = GetSystemMenu(r->hostFrame->window, FALSE);
  if (!sys) return;
  if (item.kind == MotifMenuItem::Separator) {
    AppendMenu(sys, MF_SEPARATOR, 0, nullptr);
    return;
  }
  uint32_t command = item.command, flags = item.menuFlags;
  // A message item is live only if the client listed that message in _MOTIF_WM_MESSAGES, so
  // motifMessages must be read before the menu is built. An item for WM_TAKE_FOCUS then gets
  // 0x4020, which ywmSysCommand answers; otherwise it keeps command 0 and is greyed.
  if (item.kind == MotifMenuItem::SendMessage) {
    command = 0;
    if (item.sendAtom == WmAtoms[kAtomWM_DELETE_WINDOW] && (r->motifMessages & kProtoDeleteWindow)) command = 0x401F;
    if (item.sendAtom == WmAtoms[kAtomWM_TAKE_FOCUS] && (r->motifMessages & kProtoTakeFocus)) command = 0x4020;
    if (item.sendAtom == WmAtoms[kAtomWM_SAVE_YOURSELF] && (r->motifMessages & kProtoSaveYourself)) command = 0x4021;
    if (!command) flags |= MF_GRAYED;
  }
  char label[256];
  // The first call only measures. A label whose converted form would not fit the buffer is shown
  // unconverted rather than cut.
  size_t need = CompoundTextToSjis(nullptr, 0, item.label, 0);
  const char* text = item.label;
  if (need <= sizeof label) {
    CompoundTextToSjis(label, sizeof label, item.label, 0);
    text = label;
  }
  AppendMenu(sys, MF_STRING | flags, command, text);
}

// The f.* functions: name, system-menu command, the function bit granted.
struct MotifFunction {
  const char* name;
  uint32_t command;
  uint32_t bit;
};
constexpr MotifFunction kMotifFunctions[] = {
    {"f.beep", 0x4000, 0},           {"f.circle_down", 0x4001, 0},   {"f.circle_up", 0x4002, 0},
    {"f.exec", 0x4003, 0},           {"f.focus_color", 0x4004, 0},   {"f.focus_key", 0x4005, 0},
    {"f.kill", SC_CLOSE, 0x20},      {"f.lower", 0x4007, 0},         {"f.maximize", SC_MAXIMIZE, 0x10},
    {"f.menu", 0x4009, 0},           {"f.minimize", SC_MINIMIZE, 0x8}, {"f.move", SC_MOVE, 0x4},
    {"f.next_cmap", 0x400C, 0},      {"f.next_key", 0x400D, 0},      {"f.nop", 0x400E, 0},
    {"f.normalize", SC_RESTORE, 0},  {"f.pack_icons", 0x4010, 0},    {"f.pass_keys", 0x4011, 0},
    {"f.post_wmenu", 0x4012, 0},     {"f.prev_cmap", 0x4013, 0},     {"f.prev_key", 0x4014, 0},
    {"f.quit_mwm", 0x4015, 0},       {"f.raise", 0x4016, 0},         {"f.raise_lower", 0x4017, 0},
    {"f.refresh", 0x4018, 0},        {"f.refresh_win", 0x4019, 0},   {"f.resize", SC_SIZE, 0x2},
    {"f.restart", 0x401B, 0},        {"f.send_msg", 0x401F, 0},      {"f.separator", 0x401C, 0},
    {"f.set_behaviour", 0x401D, 0},  {"f.title", 0x401E, 0},
};

// A view into the property's text: it owns nothing, is not NUL-terminated and is valid only while
// that text stays in place.
struct Token {
  const char* p;
  size_t n;
};

// Newline is left out on purpose, because it ends a menu line and NextToken has to stop at it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One token from `pos`, within the line; false at the line's end.
bool NextToken(const char* text, size_t len, size_t* pos, Token* t) {
  size_t i = *pos;
  while (i < len && IsBlank(text[i])) ++i;
  // The position is left on the newline, so further calls keep returning false until the caller
  // steps over it.
  if (i >= len || text[i] == '\n') {
    *pos = i;
    return false;
  }
  // Quotes group words and are dropped: `"Lower it" f.lower` gives `Lower it` and then `f.lower`.
  // An unclosed quote ends at the newline, and an empty pair still counts as a token, of length 0.
  if (text[i] == '"') {
    size_t start = ++i;
    while (i < len && text[i] != '"' && text[i] != '\n') ++i;
    *t = Token{text + start, i - start};
    if (i < len && text[i] == '"') ++i;
  } else {
    size_t start = i;
    while (i < len && !IsBlank(text[i]) && text[i] != '\n') ++i;
    *t = Token{text + start, i - start};
  }
  *pos = i;
  return true;
}

// Lengths are compared before the bytes, so `f.raise` does not match `f.raise_lower`. The match is
// case-sensitive.
const MotifFunction* FindFunction(const Token& t) {
  if (t.n >= 64) return nullptr;
  for (const MotifFunction& f : kMotifFunctions)
    if (std::strlen(f.name) == t.n && std::memcmp(f.name, t.p, t.n) == 0) return &f;
  return nullptr;
}

void CopyLabel(char out[64], const Token& t) {
  size_t n = std::min<size_t>(t.n, 63);
  std::memcpy(out, t.p, n);
  out[n] = 0;
}

// Puts back the block that a mapped window with input mode 1 holds on its leader. ywmEndModality
// runs it over the managed windows after enabling the host windows together.
void ReapplyModalCallback(ManagedWindow* r, void*) {
  if ((r->flags & kMwMapped) && r->inputMode == 1) {
    WindowRecord* leader = ywmTransientLeader(r->client);
    if (leader != r->client)
      if (ManagedWindow* l = ywmFindClient(IdOf(leader)); l && l->hostFrame) EnableHostWindow(l->hostFrame, FALSE);
  }
}

void PropertyDeleted(WindowRecord* w, Atom atom) {
  ClipStampTransferDeleted(IdOf(w), atom);
  // True for a child of the root, whose parent has no parent, and for a client inside a managed
  // frame. While the manager runs, the event selection on these windows is left alone.
  bool topLevel = w->parent && (!w->parent->parent || ywmFindClient(IdOf(w->parent)));
  if (gWm.active && topLevel) return;
  // The root has no parent and so does not return above; the redirect bit is asked for again here,
  // as an empty mask would drop the manager's hold on map and configure requests.
  uint32_t mask = (w == Root() && gWm.active) ? SubstructureRedirectMask : 0;
  SelectWindowEvents(w, ServerClient, mask);
}

// Exposes what lies under a rectangle of the root by mapping and taking
// away a window over it.
void RefreshArea(int x, int y, int width, int height) {
  WindowRecord* root = Root();
  if (!root || width <= 0 || height <= 0) return;
  int error = Success;
  WindowRecord* w = CreateWindowCore(FakeClientID(0), root, x, y, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, InputOutput, 0, nullptr, 0, ServerClient, 0,
                                     &error);
  if (!w) return;
  // The window must be mapped before it is destroyed, since only a visible window uncovers
  // anything when it goes.
  MapWindowCore(w, ServerClient);
  DestroyWindowResource(w, 0);
}

}  // namespace

// ---- routing ----

void ywmPropertyNotify(uint32_t id, Atom atom, int state) {
  WindowRecord* w = LookupWindow(id);
  if (!w) return;
  ManagedWindow* r = ywmFindClient(id);
  if (r && r->client != w) r = nullptr;  // the frame's own properties are not hints
  // The hint branches come before the test for deletion, so deleting a known hint also runs its
  // reader, which finds nothing and goes back to defaults. PropertyDeleted sees only atoms that no
  // branch claims.
  if (atom == XA_WM_NAME || atom == WmAtoms[kAtomNET_WM_NAME]) {
    if (r) ywmReadTitle(r);
  } else if (atom == XA_WM_HINTS) {
    if (r) ywmReadWmHints(r, 0);
  } else if (atom == XA_WM_NORMAL_HINTS) {
    if (r) ywmReadSizeHints(w, r, 0);
  } else if (atom == XA_WM_COMMAND) {
    ywmWmCommandChanged(id);
  } else if (atom == XA_WM_ICON_NAME || atom == WmAtoms[kAtomNET_WM_ICON_NAME]) {
    if (r) ywmReadIconName(r);
  } else if (atom == WmAtoms[kAtomWM_PROTOCOLS]) {
    if (r) ywmReadProtocols(r);
  } else if (atom == WmAtoms[kAtomMOTIF_WM_MESSAGES]) {
    if (r) ywmReadMotifMessages(r);
  } else if (atom == WmAtoms[kAtomMOTIF_WM_MENU]) {
    if (r) ywmReadMotifMenu(r, 0, 0);
  } else if (atom == WmAtoms[kAtomWM_COLORMAP_WINDOWS]) {
    if (r) ywmWmColormapWindows(r);
  } else if (atom == WmAtoms[kAtomSUN_DRAGDROP_INTEREST]) {
    if (r) ywmReadDragDropInterest(r);
  } else if (state == 1) {
    PropertyDeleted(w, atom);
  }
}

void ywmClientMessage(uint32_t id, Atom type, uint32_t data0) {
  // The ICCCM request by which a client asks to be iconified; other messages and other states are
  // ignored here.
  if (type != WmAtoms[kAtomWM_CHANGE_STATE] || data0 != static_cast<uint32_t>(IconicState)) return;
  ManagedWindow* r = ywmFindClient(id);
  // The id may also find a record through its frame, so the record's client must be the named
  // window itself. A client denied the minimize function cannot get it by message either.
  if (!r || r->client != LookupWindow(id) || !(r->functions & kFuncMinimize) || !r->hostFrame) return;
  if (r->hostFrame == ywmRootHost()) return;
  ywmShowFrame(r->hostFrame, SW_SHOWMINNOACTIVE);
}

// ---- titles ----

void ywmSetFrameTitle(HostWindowRecord* host, const char* text, Atom type) {
  if (!host || !host->window) return;
  if (!text || !text[0]) {
    SetWindowTextW(host->window, u"");
    return;
  }
  // With conversion off, the client's bytes go to Windows as they are.
  if (!TitleConversionOn()) {
    SetWindowText(host->window, text);
    return;
  }
  // In Unicode all the way, so that every letter of every type survives.
  std::string utf8 = XTextToUtf8(TextTypeOf(type), text, std::strlen(text));
  // The length is passed explicitly, so the count excludes a terminator; hence the extra character
  // in the allocation and the zero written by hand. If the conversion yields nothing, the title
  // becomes empty.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  auto* wide = static_cast<WCHAR*>(Xalloc((static_cast<size_t>(n > 0 ? n : 0) + 1) * sizeof(WCHAR)));
  if (!wide) {
    SetWindowText(host->window, text);
    return;
  }
  int got = n > 0 ? MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide, n) : 0;
  wide[got > 0 ? got : 0] = 0;
  SetWindowTextW(host->window, wide);
  XallocFree(wide);
}

void ywmShowTitleForState(ManagedWindow* r, int32_t state) {
  // WS_CAPTION consists of two bits, one of which is WS_BORDER, so the whole value is compared; a
  // frame with only a border would pass a plain bit test.
  if (!r->hostFrame || r->hostFrame == ywmRootHost() || (r->style & WS_CAPTION) != WS_CAPTION) return;
  if (state == IconicState && r->iconName && r->iconName[0])
    ywmSetFrameTitle(r->hostFrame, r->iconName, r->iconNameType);
  else
    ywmSetFrameTitle(r->hostFrame, r->title, r->titleType);
}

void ywmReadTitle(ManagedWindow* r) {
  // kNoTitle is a shared constant and not heap memory, so it is told apart by its address and must
  // not be freed. Setting it again before the read leaves a valid title if the read fails.
  if (r->title != kNoTitle) XallocFree(r->title);
  r->title = const_cast<char*>(kNoTitle);
  r->titleType = XA_STRING;
  char* text;
  Atom type;
  if (ReadFrameText(r, kAtomNET_WM_NAME, XA_WM_NAME, &text, &type)) {
    r->title = text;
    r->titleType = type;
  }
  // In other states the text is only stored; ywmShowTitleForState can put it on the frame when the
  // state changes.
  if (r->wmState == NormalState) ywmShowTitleForState(r, NormalState);
}

void ywmReadIconName(ManagedWindow* r) {
  XallocFree(r->iconName);
  // Null is a valid state here: ywmShowTitleForState then shows the title on an iconic frame.
  r->iconName = nullptr;
  r->iconNameType = XA_STRING;
  char* text;
  Atom type;
  if (ReadFrameText(r, kAtomNET_WM_ICON_NAME, XA_WM_ICON_NAME, &text, &type)) {
    r->iconName = text;
    r->iconNameType = type;
  }
  if (r->wmState == IconicState) ywmShowTitleForState(r, IconicState);
}

// ---- size hints ----

void ywmReadWinGravity(ManagedWindow* r) {
  uint32_t v[18] = {};
  size_t n = (r->flags & kMwOverride) ? 0 : Words(ywmProperty(r->client, XA_WM_NORMAL_HINTS, 32), v, 18);
  // The gravity is the last of the 18 words of the ICCCM form, so a shorter property cannot give
  // one. A missing or out-of-range value becomes NorthWestGravity.
  bool given = n == 18 && (v[0] & PWinGravity) && v[17] >= NorthWestGravity && v[17] <= StaticGravity;
  r->winGravity = given ? static_cast<int32_t>(v[17]) : NorthWestGravity;
}

// On an initial read the record is filled from the window's present geometry and the display size,
// then overlaid with what the property gives. Later reads overlay only, so most fields the client
// no longer gives keep their earlier values. The smallest frame of Windows and the upper limit are
// applied last in both cases.
void ywmReadSizeHints(WindowRecord* w, ManagedWindow* r, int initial) {
  if (!w || !r) return;
  ywmReadWinGravity(r);
  if (!r->sizeHints) {
    r->sizeHints = static_cast<SizeHints*>(XallocZeroed(1, sizeof(SizeHints)));
    if (!r->sizeHints) return;
    // A fresh record holds only zeros, so the defaults must be filled in whatever the caller asked
    // for.
    initial = 1;
  }
  SizeHints& h = *r->sizeHints;
  int32_t W = w->drawable.width, H = w->drawable.height;
  int32_t dispW = gHostApp.displayWidth > 0 ? gHostApp.displayWidth : GetSystemMetrics(SM_CXVIRTUALSCREEN);
  int32_t dispH = gHostApp.displayHeight > 0 ? gHostApp.displayHeight : GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (initial) {
    r->ignoreHintPosition = 1;
    h.flags = 0;
    // Turns the window's screen position into that of its outer corner, border included, relative
    // to the root.
    h.x = w->drawable.x - Root()->drawable.x - w->borderWidth;
    h.y = w->drawable.y - Root()->drawable.y - w->borderWidth;
    h.maxWidth = gHostSettings.noSizeLimit ? 30000 : dispW;
    h.maxHeight = gHostSettings.noSizeLimit ? 30000 : dispH;
    h.minWidth = h.minHeight = h.widthInc = h.heightInc = h.baseWidth = h.baseHeight = 1;
  }
  uint32_t v[18] = {};
  size_t n = (r->flags & kMwOverride) ? 0 : Words(ywmProperty(w, XA_WM_NORMAL_HINTS, 32), v, 18);
  if (n) {
    // Fifteen words is the older, pre-ICCCM form, in which the position fields still count. With
    // the 18-word form the flag stays set after an initial read, and words 1 and 2 are ignored.
    if (n == 15) r->ignoreHintPosition = 0;
    h.flags = static_cast<int32_t>(v[0]);
    auto s = [&](size_t i) { return static_cast<int32_t>(v[i]); };
    if ((h.flags & PMinSize) && n >= 7) {
      // The minimum may not exceed the present size: a minimum width of 500 on a window 300 wide
      // is taken as 300.
      h.minWidth = std::clamp(s(5), 0, W);
      h.minHeight = std::clamp(s(6), 0, H);
    }
    if ((h.flags & PBaseSize) && n >= 17) {
      h.baseWidth = std::max(s(15), 0);
      h.baseHeight = std::max(s(16), 0);
    } else if (initial) {
      // Without a base size the minimum stands in for it, but only on the initial read, so a later
      // change does not overwrite a base given before.
      h.baseWidth = h.minWidth;
      h.baseHeight = h.minHeight;
    }
    if ((h.flags & PMaxSize) && n >= 9) {
      // A negative maximum is ignored, and one below the present size is raised to it, so the
      // window does not start out larger than its own limit.
      if (s(7) >= 0) h.maxWidth = std::max(s(7), W);
      if (s(8) >= 0) h.maxHeight = std::max(s(8), H);
    }
    if ((h.flags & PResizeInc) && n >= 11) {
      // At least 1, because the rounding below divides by the increment.
      h.widthInc = std::max(s(9), 1);
      h.heightInc = std::max(s(10), 1);
    }
    if (!r->ignoreHintPosition && n >= 3) {
      int64_t x = s(1), y = s(2);
      // Positions two or more display sizes away are dropped: with a display 1920 wide, x must lie
      // between -3839 and 3839. The 64-bit values keep the doubling from overflowing.
      if (x > -2 * int64_t{dispW} && x < 2 * int64_t{dispW} && y > -2 * int64_t{dispH} && y < 2 * int64_t{dispH}) {
        FrameBox f{static_cast<int32_t>(x), static_cast<int32_t>(y), 0, 0, 0};
        if (r->frame) ywmFrameInsets(r->style, &f);
        h.x = f.x;
        h.y = f.y;
      }
    }
  }
  // Windows' own smallest frame.
  int32_t floorW, floorH;
  if (r->style & kMwIconRecordStyle) {
    floorW = GetSystemMetrics(SM_CXICON);
    floorH = GetSystemMetrics(SM_CYICON);
  } else {
    // The tracking minimum covers the whole window, while the hints speak of the client area, so
    // the caption and borders are taken off. A minimum of 136 with sizing frames of 4 leaves a
    // width of 128.
    floorW = GetSystemMetrics(SM_CXMINTRACK);
    floorH = GetSystemMetrics(SM_CYMINTRACK) - ((r->style & WS_CAPTION) ? GetSystemMetrics(SM_CYCAPTION) : 0);
    if (r->style & WS_THICKFRAME) {
      floorW -= 2 * GetSystemMetrics(SM_CXFRAME);
      floorH += GetSystemMetrics(SM_CYBORDER) - 2 * GetSystemMetrics(SM_CYFRAME);
    } else if (r->style & WS_BORDER) {
      floorW -= 2 * GetSystemMetrics(SM_CXBORDER);
      floorH -= GetSystemMetrics(SM_CYBORDER);
    }
  }
  // Rounds up to a multiple of the increment, so a floor of 128 with an increment of 10 gives (128
  // + 9) / 10 * 10 = 130. The sum is made in 64 bits because a client may name a huge increment.
  auto up = [](int32_t floor, int32_t inc) {
    inc = std::max(inc, 1);
    return static_cast<int32_t>((int64_t{std::max(floor, 1)} + inc - 1) / inc * inc);
  };
  if (h.minWidth < floorW) h.minWidth = up(floorW, h.widthInc);
  if (h.minHeight < floorH) h.minHeight = up(floorH, h.heightInc);
  h.maxWidth = std::min(h.maxWidth, 30000);
  h.maxHeight = std::min(h.maxHeight, 30000);
}

// ---- protocols ----

void ywmReadProtocols(ManagedWindow* r) {
  // Cleared first, so that a deleted or shortened list also takes protocols away.
  r->protocols = 0;
  PropertyRecord* p = ywmProperty(r->client, WmAtoms[kAtomWM_PROTOCOLS], 32);
  for (size_t i = 0; p && i < p->size; ++i) {
    Atom a = Word(p, i);
    if (a == WmAtoms[kAtomWM_DELETE_WINDOW]) r->protocols |= kProtoDeleteWindow;
    if (a == WmAtoms[kAtomWM_TAKE_FOCUS]) r->protocols |= kProtoTakeFocus;
    if (a == WmAtoms[kAtomWM_SAVE_YOURSELF]) r->protocols |= kProtoSaveYourself;
    if (a == WmAtoms[kAtomMOTIF_WM_MESSAGES]) r->protocols |= kProtoMotifMessages;
  }
  // This must follow the loop, since ywmReadMotifMessages tests the bit that the loop sets.
  if (r->protocols & kProtoMotifMessages) ywmReadMotifMessages(r);
}

void ywmReadMotifMessages(ManagedWindow* r) {
  r->motifMessages = 0;
  if (gHostSettings.motifHints && (r->protocols & kProtoMotifMessages)) {
    PropertyRecord* p = ywmProperty(r->client, WmAtoms[kAtomMOTIF_WM_MESSAGES], 32);
    for (size_t i = 0; p && i < p->size; ++i) {
      Atom a = Word(p, i);
      if (a == WmAtoms[kAtomWM_DELETE_WINDOW]) r->motifMessages |= kProtoDeleteWindow;
      if (a == WmAtoms[kAtomWM_TAKE_FOCUS]) r->motifMessages |= kProtoTakeFocus;
      if (a == WmAtoms[kAtomWM_SAVE_YOURSELF]) r->motifMessages |= kProtoSaveYourself;
    }
  }
  if (r->hostFrame && r->hostFrame != ywmRootHost() && r->wmState >= 0 && r->wmState != WithdrawnState) {
    HMENU sys = GetSystemMenu(r->hostFrame->window, FALSE);
    // The order matters: entry i belongs to command 0x401F + i, the same numbers that
    // AppendMenuItem gives out and ywmSysCommand answers.
    const uint32_t bits[3] = {kProtoDeleteWindow, kProtoTakeFocus, kProtoSaveYourself};
    for (int i = 0; sys && i < 3; ++i)
      EnableMenuItem(sys, 0x401F + i, MF_BYCOMMAND | ((r->motifMessages & bits[i]) ? MF_ENABLED : MF_GRAYED));
  }
}

// ---- Motif hints and the frame's style ----

void ywmReadMotifHints(ManagedWindow* r) {
  uint32_t v[5] = {};
  size_t n = gHostSettings.motifHints ? Words(ywmProperty(r->client, WmAtoms[kAtomMOTIF_WM_HINTS], 32), v, 5) : 0;
  // With Motif hints switched off or the property absent, null goes in and the defaults alone
  // decide.
  ywmApplyMotifHints(r, n ? v : nullptr, n);
}

void ywmApplyMotifHints(ManagedWindow* r, const uint32_t* h, size_t count) {
  // These are the full sets without the ALL bit 0x1. A transient loses minimize and maximize in
  // both sets, and an override window loses everything. What the client sends is then combined
  // with AND, so it can take away but not add functions.
  uint32_t decorations = 0x7E, functions = 0x3E;
  if (r->hasTransientFor) {
    decorations = 0x1E;
    functions = 0x26;
  }
  if (r->flags & kMwOverride) decorations = functions = 0;
  r->inputMode = 0;
  if (h && count >= 1) {
    uint32_t flags = h[0];
    // Bit 0x1 means "all except those listed": 0x9 turns 0x3E into 0x36, everything but minimize.
    // Without it the word lists what to keep, so 0x24 leaves move and close.
    if ((flags & 0x1) && count >= 2) functions &= (h[1] & 0x1) ? ~h[1] : h[1];
    if ((flags & 0x2) && count >= 3) decorations &= (h[2] & 0x1) ? ~h[2] : h[2];
    // The menu and the minimize and maximize boxes sit in the title bar, so asking for one of them
    // brings the title along.
    if (decorations & 0x70) decorations |= kDecorTitle;
    if (decorations & kDecorResizeH) decorations |= kDecorBorder;
    if ((flags & 0x4) && count >= 4) {
      uint32_t mode = h[3];
      // Only one window can be system modal at a time: a request for mode 2 while another holds it
      // becomes 0, as do other unknown modes.
      r->inputMode = mode == 1 ? 1 : (mode == 2 && !gWm.systemModal) ? 2 : 0;
      if (r->inputMode == 2) r->flags &= ~kMwTransient;
    }
  }
  if (r->hasTransientFor) functions &= ~kFuncMinimize;
  // Runs after the functions are settled, because a decoration whose function is denied would
  // offer something that does not work. A title added above stays.
  if (!(functions & kFuncResize)) decorations &= ~kDecorResizeH;
  if (!(functions & kFuncMinimize)) decorations &= ~kDecorMinimize;
  if (!(functions & kFuncMaximize)) decorations &= ~kDecorMaximize;
  r->decorations = decorations & 0x7E;
  r->functions = functions & 0x3E;
}

uint32_t ywmComputeFrameStyle(const ManagedWindow* r) {
  uint32_t d = r->decorations;
  uint32_t style = WS_POPUP;
  if (d & kDecorTitle) style |= WS_CAPTION;
  if (d & kDecorResizeH) style |= WS_THICKFRAME;
  if (d & kDecorMenu) style |= WS_SYSMENU;
  if (d & kDecorMinimize) style |= WS_MINIMIZEBOX;
  if (d & kDecorMaximize) style |= WS_MAXIMIZEBOX;
  if (d & kDecorMenu) {
    // With a system menu, the granted functions and those named in _MOTIF_WM_MENU also set the
    // styles, as Windows ties its Size, Minimize and Maximize items to them. Decorations 0x18 with
    // function 0x2 thus still get WS_THICKFRAME.
    uint32_t f = r->functions | r->menuFunctions;
    if (f & kFuncResize) style |= WS_THICKFRAME;
    if (!(r->flags & kMwTransient) && !r->hasTransientFor) {
      if (f & kFuncMinimize) style |= WS_MINIMIZEBOX;
      if (f & kFuncMaximize) style |= WS_MAXIMIZEBOX;
    }
  }
  return style;
}

// ---- the system menu ----

void ywmSetupSystemMenu(ManagedWindow* r) {
  if (!r->hostFrame || (r->flags & kMwOverride)) return;
  if (gHostSettings.systemMenuOption) {
    char text[128];
    if (LoadStringRes(346, text, sizeof text) <= 0) std::strcpy(text, "Lower");
    // Inserted by position, so it has to come before the deletions below, which would shift the
    // entries and move it elsewhere.
    if (HMENU sys = GetSystemMenu(r->hostFrame->window, FALSE)) InsertMenu(sys, 5, MF_BYPOSITION | MF_STRING, 0x4007, text);
  }
  const struct {
    uint32_t bit;
    UINT command;
  } kItems[] = {{kFuncResize, SC_SIZE}, {kFuncMinimize, SC_MINIMIZE}, {kFuncMaximize, SC_MAXIMIZE}, {kFuncClose, SC_CLOSE}};
  for (const auto& item : kItems)
    if (!(r->functions & item.bit)) ChangeFrameSystemMenu(r->hostFrame, item.command, nullptr, 0, MF_DELETE | MF_BYCOMMAND);
}

// Walks the menu text line by line and returns the function bits it names. Items go to the
// callback only if `addItems` is set and a callback is given; `nextFree` is used only then. In
// `Lower _w Alt<Key>F3 f.lower` the label comes first, then a mnemonic and an accelerator, both
// optional, then the function.
uint32_t ywmParseMotifMenu(const char* text, size_t len, bool transient, bool addItems, uint32_t* nextFree,
                           void (*item)(const MotifMenuItem&, void*), void* context) {
  uint32_t bits = 0;
  size_t pos = 0;
  while (text && pos < len) {
    Token tokens[4];
    size_t tokenEnds[4];
    int count = 0;
    Token t;
    while (NextToken(text, len, &pos, &t)) {
      // Reading on instead of leaving the loop brings `pos` to the newline, so the surplus is not
      // taken for a new line.
      if (count == 4) continue;  // the rest of the line is passed over
      tokens[count] = t;
      tokenEnds[count++] = pos;
    }
    if (pos < len) ++pos;  // the newline
    if (count == 0) continue;
    const MotifFunction* f = nullptr;
    int at = -1;
    Token last{};
    // With several tokens the first is the label and is not tried as a function; a single token,
    // such as `f.separator`, is the function itself.
    for (int i = count == 1 ? 0 : 1; i < count && !f; ++i) {
      last = tokens[i];
      if ((f = FindFunction(tokens[i]))) at = i;
    }
    MotifMenuItem m{};
    if (!f) {
      if (addItems && item) {
        m.kind = MotifMenuItem::Item;
        // An unknown function still gets a greyed entry, labelled with the last token tried and
        // given a command number of its own.
        m.command = (*nextFree)++;
        m.menuFlags = MF_GRAYED;
        CopyLabel(m.label, last);
        item(m, context);
      }
      continue;
    }
    bits |= f->bit & (transient ? 0x26u : 0x3Eu);
    if (count > 1) CopyLabel(m.label, tokens[0]);
    // A mnemonic puts an ampersand before the first matching letter: `Lower` with `_w` becomes
    // `Lo&wer`.
    if (count > 2 && tokens[1].n == 2 && tokens[1].p[0] == '_') {
      char* hit = std::strchr(m.label, tokens[1].p[1]);
      if (hit) {
        size_t n = std::strlen(m.label);
        // The label holds 64 bytes, so a full one gives up its last character to make room for the
        // ampersand and the terminator.
        if (n >= 63) n = 62;
        size_t k = static_cast<size_t>(hit - m.label);
        if (k < n) {
          std::memmove(m.label + k + 1, m.label + k, n - k);
          m.label[k] = '&';
          m.label[n + 1] = 0;
        }
      }
    }
    if (!addItems || !item) continue;
    if (f->command == 0x401C) {
      m.kind = MotifMenuItem::Separator;
      item(m, context);
    } else if (f->command == 0x401E) {
      // A title is set off by a separator above and below it.
      MotifMenuItem sep{};
      sep.kind = MotifMenuItem::Separator;
      item(sep, context);
      m.kind = MotifMenuItem::Item;
      m.command = 0x401E;
      item(m, context);
      item(sep, context);
    } else if (f->command == 0x401F) {
      // The argument: the token after the function, on this line or after.
      Token arg{};
      bool have = at + 1 < count;
      if (have) {
        arg = tokens[at + 1];
      } else {
        // Searches with its own position, so the main loop still parses the following line as
        // usual. It also finds an argument dropped as a fifth token: in `Close _C Ctrl<Key>c
        // f.send_msg 85` the scan resumes after the function and reads 85.
        size_t p = tokenEnds[at];
        while (p < len) {
          if (NextToken(text, len, &p, &arg)) {
            have = true;
            break;
          }
          // NextToken stopped at a newline, which must be stepped over or the search would not
          // advance.
          ++p;
        }
      }
      if (!have) continue;
      char digits[10];
      // Nine digits at most keep the number within 32 bits, and the copy supplies the terminator
      // that strtoul needs.
      size_t n = std::min<size_t>(arg.n, 9);
      std::memcpy(digits, arg.p, n);
      digits[n] = 0;
      m.kind = MotifMenuItem::SendMessage;
      m.sendAtom = static_cast<Atom>(std::strtoul(digits, nullptr, 10));
      item(m, context);
    } else if (transient && (f->command == SC_MINIMIZE || f->command == SC_MAXIMIZE)) {
      continue;
    } else {
      m.kind = MotifMenuItem::Item;
      m.command = f->command;
      item(m, context);
    }
  }
  return bits;
}

void ywmReadMotifMenu(ManagedWindow* r, int build, int addItems) {
  if (!gHostSettings.motifHints) return;
  PropertyRecord* p = ywmProperty(r->client, WmAtoms[kAtomMOTIF_WM_MENU], 8);
  if (!p) return;
  // A property change only marks the frame for rebuilding; the text is parsed when a caller asks
  // for a build.
  if (!build) {
    r->flags |= kMwRebuild;
    return;
  }
  uint32_t nextFree = 0x4023;
  bool transient = (r->flags & kMwTransient) != 0;
  // The bits are added to those already held, and ywmComputeFrameStyle later joins them with the
  // client's functions. Without a host frame the text is still parsed for its bits, but no items
  // are made.
  r->menuFunctions |= ywmParseMotifMenu(reinterpret_cast<const char*>(p->data), p->size, transient,
                                        addItems && r->hostFrame, &nextFree, AppendMenuItem, r);
}

// ---- private commands ----

void ywmSysCommand(HostWindowRecord* host, WPARAM wParam) {
  UINT command = static_cast<UINT>(wParam);
  // Values from 0xF000 up are Windows' own SC_ commands and are not handled here.
  if (command >= 0xF000) return;
  WindowRecord* w = ywmShownWindow(host);
  ManagedWindow* r = ywmRecordOfHost(host);
  if (!w || !r) return;
  // Stacking and refreshing act on the frame where there is one, since it is the frame and not the
  // client that lies among the root's children.
  WindowRecord* top = r->frame ? r->frame : r->client;
  switch (command) {
    case 0x4000: HostMessageBeep(0); break;
    case 0x4001: ywmCirculate(IdOf(Root()), 1); break;
    case 0x4002: ywmCirculate(IdOf(Root()), 0); break;
    case 0x4007:
    case 0x4017:
    case 0x4016: {
      // The X stack modes: 0 is Above and 1 is Below.
      uint32_t mode = command == 0x4016 ? 0 : 1;
      ywmConfigureWindow(IdOf(top), CWStackMode, &mode, 0);
      break;
    }
    case 0x400C:
    case 0x4013: {
      int index = -1;
      if (ywmColormapWindowAt(r, command == 0x400C ? 1 : -1, &index) || r->colormapCount) {
        r->colormapIndex = index;
        ywmInstallFrameColormap(r->hostFrame, 1);
      }
      break;
    }
    case 0x4018: {
      WindowRecord* root = Root();
      RefreshArea(-root->borderWidth, -root->borderWidth, root->drawable.width, root->drawable.height);
      break;
    }
    case 0x4019: {
      int bw = top->borderWidth;
      // Width and height leave out the border, so the area grows on each side: a window 100 wide
      // with a border of 2 is refreshed over 104, from x - 2.
      RefreshArea(top->drawable.x - bw, top->drawable.y - bw, top->drawable.width + 2 * bw,
                  top->drawable.height + 2 * bw);
      break;
    }
    case 0x401F: ywmSendProtocolMessage(r->client, WmAtoms[kAtomMOTIF_WM_MESSAGES], WmAtoms[kAtomWM_DELETE_WINDOW]); break;
    case 0x4020: ywmSendProtocolMessage(r->client, WmAtoms[kAtomMOTIF_WM_MESSAGES], WmAtoms[kAtomWM_TAKE_FOCUS]); break;
    case 0x4021: ywmSendProtocolMessage(r->client, WmAtoms[kAtomMOTIF_WM_MESSAGES], WmAtoms[kAtomWM_SAVE_YOURSELF]); break;
    default: break;
  }
}

// ---- transients and modality ----

void ywmReadTransientFor(ManagedWindow* r) {
  uint32_t v = 0;
  // A window id of 0 counts as no leader, so hasTransientFor implies that transientFor is not 0.
  r->hasTransientFor = Words(ywmProperty(r->client, XA_WM_TRANSIENT_FOR, 32), &v, 1) == 1 && v != 0;
  r->transientFor = r->hasTransientFor ? v : 0;
}

// Follows the links to the far end: if A is transient for B and B for C, the result for A is C. A
// window that is not transient, or whose leader is gone, is its own result, which is why callers
// compare it with the client before touching the leader.
WindowRecord* ywmTransientLeader(WindowRecord* w) {
  for (int depth = 0; w && depth < kMaxChain; ++depth) {
    ManagedWindow* r = ywmFindClient(IdOf(w));
    if (!r || r->client != w || !r->hasTransientFor) break;
    WindowRecord* next = LookupWindow(r->transientFor);
    if (!next || next == w) break;
    w = next;
  }
  return w;
}

// Tells whether a window may take input: without system modality each one may, and otherwise only
// the modal window and those transient for it, directly or through others.
bool ywmIsInModalChain(WindowRecord* w) {
  if (!gWm.systemModal) return true;
  for (int depth = 0; w && depth < kMaxChain; ++depth) {
    if (IdOf(w) == gWm.modalWindow) return true;
    ManagedWindow* r = ywmFindClient(IdOf(w));
    if (!r || r->client != w || !r->hasTransientFor) break;
    w = LookupWindow(r->transientFor);
  }
  return false;
}

void ywmApplyInputMode(ManagedWindow* r) {
  if (!r || (r->flags & kMwOverride) || !r->hostFrame) return;
  if (!ywmIsInModalChain(r->client)) {
    EnableHostWindow(r->hostFrame, FALSE);
    return;
  }
  if (r->inputMode == 1) {
    WindowRecord* leader = ywmTransientLeader(r->client);
    if (leader != r->client)
      if (ManagedWindow* l = ywmFindClient(IdOf(leader)); l && l->hostFrame) EnableHostWindow(l->hostFrame, FALSE);
  } else if (r->inputMode == 2) {
    // The order matters: the host windows are disabled together first and the modal one is then
    // enabled, as the reverse would lock it out too.
    EnableHostWindows(0);
    EnableHostWindow(r->hostFrame, TRUE);
    gWm.systemModal = true;
    gWm.modalWindow = IdOf(r->client);
  }
}

void ywmEndModality(ManagedWindow* r) {
  if (!r) return;
  // While a system modal window is up the leader stays disabled, since enabling it here would
  // break through that block.
  if (r->inputMode == 1 && !gWm.systemModal) {
    WindowRecord* leader = ywmTransientLeader(r->client);
    if (leader != r->client)
      if (ManagedWindow* l = ywmFindClient(IdOf(leader)); l && l->hostFrame) EnableHostWindow(l->hostFrame, TRUE);
  } else if (r->inputMode == 2 && gWm.systemModal && gWm.modalWindow == IdOf(r->client)) {
    EnableHostWindows(1);
    gWm.systemModal = false;
    gWm.modalWindow = 0;
    // Enabling everything also freed leaders that other mapped dialogs still block, so those
    // blocks are applied again at the end.
    ForEachManagedWindow(ReapplyModalCallback, nullptr);
  }
}

// Forgets the cached registry answer, so the next title looks it up afresh.
void ywmResetHintsState() { gTitleMode = 0; }
