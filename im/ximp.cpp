// The XIMP server (protocol versions 3.5 and 4.0): the selections and the
// server properties on the root, one record per client input context, the
// messages of _XIMP_PROTOCOL, the attribute properties on the client's
// window, conversions in the Windows IME, and committed text in pieces of
// 15 bytes. Keys are not converted here: they go back to the client.
#include <cstdio>
#include <cstring>

#include "core/os/client.h"
#include "core/base/host_services.h"
#include "core/os/xalloc.h"
#include "core/protocol/events.h"
#include "core/protocol/input_device.h"
#include "core/protocol/property.h"
#include "core/protocol/window.h"
#include "core/os/xproto.h"
#include "im/im.h"
#include "wm/wm.h"

namespace {

const char kWho[] = "Ximp ";
// Doubles as a marker: FreeFont compares pointers with this array to tell a font that was never
// allocated from one that must be freed, so a record has to point at this very array and not at a
// copy of the text.
const char kDefaultFont[] = "a14,k14,rk14;";
constexpr int kV4 = 40, kV3 = 35;

struct XimpAtoms {
  Atom ctext, version, style, keys, serverName, serverVersion, vendorName, extensions, protocol, focus, preedit,
      status, preeditFont, statusFont, extBackFront, extConversion, startedKeys, stoppedKeys, type, extStatusWindow;
  Atom selection, specificSelection;
};
XimpAtoms gA{};
// Holds the ImGeneration in which XimpServerInit finished, with 0 for not started. Started()
// compares the two, so after a change of generation the entry points that ask it refuse work until
// the init has run again.
uint32_t gStartedIn = 0;

// Attributes and their mask bits in each version.
enum XimpAttr {
  kFocusWin,
  kPreArea,
  kPreNeeded,
  kPreCmap,
  kPreStdCmap,
  kPreFg,
  kPreBg,
  kPreBgPixmap,
  kPreLine,
  kPreCursor,
  kPreSpot,
  kStsArea,
  kStsNeeded,
  kStsCmap,
  kStsStdCmap,
  kStsFg,
  kStsBg,
  kStsBgPixmap,
  kStsLine,
  kStsCursor,
  kStsWindow,
  kPreFont,
  kStsFont,
  kServerType,
  kXimpAttrCount
};
// In 4.0 the bit is simply 1 shifted by the enum value, so kPreFg, the sixth entry, is 0x20.
constexpr uint32_t kBits4[kXimpAttrCount] = {0x1,     0x2,     0x4,     0x8,      0x10,     0x20,
                                             0x40,    0x80,    0x100,   0x200,    0x400,    0x800,
                                             0x1000,  0x2000,  0x4000,  0x8000,   0x10000,  0x20000,
                                             0x40000, 0x80000, 0x100000, 0x200000, 0x400000, 0x800000};
// Version 3.5 numbers the same attributes differently: kPreFg is 0x4 here, and 0x20 means
// kPreBgPixmap. A mask therefore has a meaning only together with the version of its record. An
// entry of 0 marks an attribute that 3.5 lacks, and no mask can match it.
constexpr uint32_t kBits3[kXimpAttrCount] = {0x1,    0x2,    0x100,   0x10,    0,       0x4,
                                             0x8,    0x20,   0x40,    0x80,    0x200,   0x400,
                                             0x20000, 0x2000, 0,      0x800,   0x1000,  0x4000,
                                             0x8000, 0x10000, 0x40000, 0x80000, 0x100000, 0};

// Item index of each attribute in the property layouts (-1 absent).
struct Layout {
  int minItems;
  int area, needed, spot, cmap, stdCmap, fg, bg, bgPixmap, line, cursor, window;
};
constexpr Layout kPreedit4{15, 0, 4, 6, 8, 9, 10, 11, 12, 13, 14, -1};
constexpr Layout kStatus4{14, 0, 4, -1, 6, 7, 8, 9, 10, 11, 12, 13};
constexpr Layout kPreedit3{14, 0, 10, 12, 6, -1, 4, 5, 7, 8, 9, -1};
constexpr Layout kStatus3{13, 0, 10, -1, 6, -1, 4, 5, 7, 8, 9, 12};
// Size of the item buffers. It must stay above the largest minItems, since ReadBlock and
// WriteBlock index their buffers by the layouts.
constexpr int kMaxItems = 64;

struct XimpBlock {
  int16_t areaX, areaY;
  uint16_t areaWidth, areaHeight;
  uint32_t fg, bg, cmap, stdCmap, bgPixmap, line, cursor;
  uint16_t neededWidth, neededHeight;
  int16_t spotX, spotY;  // preedit only
  uint32_t window;       // status only
  char* font;            // owned unless kDefaultFont
};

struct XimpIC {
  uint32_t icid;
  int version;
  // Follows from inputStyle through kStyles and decides how SetArea1 and SetArea2 lay out the
  // areas.
  int kind;  // 1 area, 2 position, 3 nothing
  uint8_t beginning;
  uint32_t clientWindow;
  uint16_t clientWidth, clientHeight;
  // Replies and committed text go to this window, while the attribute properties live on
  // clientWindow. The two are equal until the client names a focus window of its own.
  uint32_t focusWindow;
  uint16_t focusWidth, focusHeight;
  uint16_t defaultStatusWidth;
  // Survives the reuse of a record: XimpNewIC carries it over when it clears the rest.
  Atom stringAtom;
  XimpBlock pre, sts;
  // Attributes that count as given, in the bit numbering of the record's version. The default and
  // area code fills in values whose bit is clear, so a value that was read but rejected must have
  // its bit cleared again.
  uint32_t mask;
  // While reset is 1, send2XIMP delivers nothing; XimpBegin and XimpSetFocus clear it.
  uint8_t defaultsApplied, reset;
  // The latest request, kept because an error reply quotes its sequence number.
  ProtocolEvent last;
  uint32_t inputStyle;
  // Owned by the record and released in deleteClient. It is null between XimpNewIC and the end of
  // the checks in XimpCreate.
  ConversionState* state;
  uint32_t serverType;
  // Links the record into gICs while it is live and into gFree after deleteClient, never into
  // both.
  XimpIC* next;
};

XimpIC* gICs = nullptr;
XimpIC* gFree = nullptr;
// The context that has the IME, or null. Committed text goes to it and XimpCheckIME watches it, so
// it must be cleared before its record goes to the free list.
XimpIC* gCurrent = nullptr;
uint32_t gNextIcid = 1;
int gStringCounter = 0;

bool Started() { return gStartedIn && gStartedIn == ImGeneration; }
// Everything that is not 4.0 takes the 3.5 tables and codes, including version 0, which
// XimpReadVersion returns when it can't tell.
bool V4(const XimpIC* ic) { return ic->version == kV4; }
uint32_t Bit(const XimpIC* ic, int attr) { return V4(ic) ? kBits4[attr] : kBits3[attr]; }
// Picks the message number for the record's version, the 3.5 one first: Code(ic, 2, 137) is 2 for
// a 3.5 client and 137 for a 4.0 client.
uint32_t Code(const XimpIC* ic, uint32_t v3, uint32_t v4) { return V4(ic) ? v4 : v3; }

// Searches live records only, so the ICID of a deleted context finds nothing even while its memory
// waits on gFree.
XimpIC* FindIC(uint32_t icid) {
  for (XimpIC* ic = gICs; ic; ic = ic->next)
    if (ic->icid == icid) return ic;
  return nullptr;
}

void Send(uint32_t window, uint32_t code, uint32_t icid, uint32_t l2 = 0, uint32_t l3 = 0, uint32_t l4 = 0) {
  uint32_t l[5] = {code, icid, l2, l3, l4};
  ImSendClientMessage32(window, gA.protocol, l);
}

void Reply(XimpIC* ic, uint32_t code, uint32_t l2 = 0, uint32_t l3 = 0, uint32_t l4 = 0) {
  Send(ic->focusWindow, code, ic->icid, l2, l3, l4);
}

// Offset 2 of an X event is its sequence number, which lets the client match the error to its
// request. ic->last must already hold the request being answered, so XIMP_Proc stores it before it
// calls any handler.
void XimpSendError(XimpIC* ic, uint32_t number) {
  Reply(ic, V4(ic) ? 999 : 99, ic->last.get16(2), number);
}

// Leaves both outputs untouched when the window is not found. SetArea2 relies on that and goes on
// with the last known client size.
bool WindowSize(uint32_t id, uint16_t* w, uint16_t* h) {
  WindowRecord* win = ImLookupWindow(id);
  if (!win) return false;
  *w = win->drawable.width;
  *h = win->drawable.height;
  return true;
}

// Puts the default back after freeing, so the pointer is never left dangling and a second call
// does nothing harmful.
void FreeFont(char** font) {
  if (*font && *font != kDefaultFont) XallocFree(*font);
  *font = const_cast<char*>(kDefaultFont);
}

// ---- reading attributes ----

bool ReadItems(XimpIC* ic, Atom property, const char* cantRead, uint32_t* items, uint32_t* count, Atom type = None) {
  WindowRecord* w = ImLookupWindow(ic->clientWindow);
  if (!w || !ImGetProperty(w, ic->clientWindow, property, type, 32, items, kMaxItems * 4, count)) {
    ImTrace("%s", cantRead);
    return false;
  }
  return true;
}

void XimpReadFocus(XimpIC* ic) {
  ImTrace("%s%s\n", kWho, "GetFocusProperty");
  uint32_t items[kMaxItems], n = 0;
  if (!ReadItems(ic, gA.focus, "Can't read _XIMP_FOCUS property\n", items, &n, XA_WINDOW)) return;
  if (n != 1) {
    ImTrace("_XIMP_FOCUS property length is not 1\n");
    return;
  }
  ImTrace("    ");
  ImTrace("focus window=0x%x\n", items[0]);
  uint16_t fw = 0, fh = 0;
  if (!WindowSize(items[0], &fw, &fh)) {
    ImTrace("Specified focus window doesn't exist\n");
    // The error goes to the focus window in use so far, because the new one is stored only after
    // it has been found. A failed read leaves the old window, its size and its mask bit as they
    // were.
    XimpSendError(ic, 4);
    return;
  }
  ic->focusWindow = items[0];
  ic->focusWidth = fw;
  ic->focusHeight = fh;
  ic->mask |= Bit(ic, kFocusWin);
}

void XimpReadFont(XimpIC* ic, bool preedit) {
  ImTrace("%s%s\n", kWho, preedit ? "GetPreeditFontProperty" : "GetStatusFontProperty");
  WindowRecord* w = ImLookupWindow(ic->clientWindow);
  char text[256];
  uint32_t n = 0;
  if (!w || !ImGetProperty(w, ic->clientWindow, preedit ? gA.preeditFont : gA.statusFont, XA_STRING, 8, text,
                           sizeof text - 1, &n)) {
    ImTrace(preedit ? "Can't read _XIMP_PREEDITFONT property\n" : "Can't read _XIMP_STATUSFONT property\n");
    return;
  }
  // The read was limited to one byte less than the buffer, which leaves room for this terminator;
  // property data carries none of its own.
  text[n] = 0;
  char** font = preedit ? &ic->pre.font : &ic->sts.font;
  // The copy is made before the old font is freed, so when memory runs out the record keeps a
  // usable font. An unchanged name costs no allocation.
  if (std::strcmp(*font, text) != 0) {
    char* copy = static_cast<char*>(Xalloc(n + 1));
    if (copy) {
      std::memcpy(copy, text, n + 1);
      FreeFont(font);
      *font = copy;
    }
  }
  ic->mask |= Bit(ic, preedit ? kPreFont : kStsFont);
  ImTrace("%s", kWho);
  ImTrace("getFonts(%s)\n", preedit ? "preedit" : "status");
}

// Reads one property and takes from it only the attributes named in mask, looking up each position
// in the layout of the record's version. A property that is missing or too short changes nothing.
// Each value taken sets its bit in ic->mask, which keeps the default code away from it.
void ReadBlock(XimpIC* ic, bool preedit, uint32_t mask) {
  const Layout& L = preedit ? (V4(ic) ? kPreedit4 : kPreedit3) : (V4(ic) ? kStatus4 : kStatus3);
  ImTrace("%s%s\n", kWho,
          preedit ? (V4(ic) ? "GetPreeditProperty4" : "GetPreeditProperty3")
                  : (V4(ic) ? "GetStatusProperty4" : "GetStatusProperty3"));
  uint32_t items[kMaxItems], n = 0;
  if (!ReadItems(ic, preedit ? gA.preedit : gA.status,
                 preedit ? "Can't read _XIMP_PREEDIT property\n" : "Can't read _XIMP_STATUS property\n", items, &n))
    return;
  if (n < static_cast<uint32_t>(L.minItems)) {
    ImTrace(preedit ? "_XIMP_PREEDIT property has wrong length(%u)\n" : "_XIMP_STATUS property has wrong length(%u)\n",
            n);
    return;
  }
  XimpBlock& b = preedit ? ic->pre : ic->sts;
  int base = preedit ? kPreArea : kStsArea;
  // An attribute the version lacks has bit 0 and is never wanted, so its index of -1 is not used.
  auto want = [&](int attr) { return (mask & Bit(ic, attr)) != 0 && Bit(ic, attr) != 0; };
  // Coordinates and sizes travel in 32-bit items, but only the low 16 bits count. An x of -5
  // arrives as 0xFFFFFFFB, is cut to 0xFFFB, and the signed cast of the caller makes it -5 again.
  auto lo = [&](int i) { return static_cast<uint16_t>(items[i]); };
  int areaAttr = base, neededAttr = preedit ? kPreNeeded : kStsNeeded;
  if (want(areaAttr)) {
    b.areaX = static_cast<int16_t>(lo(L.area)), b.areaY = static_cast<int16_t>(lo(L.area + 1));
    b.areaWidth = lo(L.area + 2), b.areaHeight = lo(L.area + 3);
    ImTrace("Area:(%d,%d)-(%d,%d)\n", b.areaX, b.areaY, b.areaWidth, b.areaHeight);
    ic->mask |= Bit(ic, areaAttr);
    // An empty area counts as not given: with the bit cleared, SetArea1 and SetArea2 may compute
    // an area in its place.
    if (b.areaWidth == 0 || b.areaHeight == 0) {
      ImTrace("Invalid area specified\n");
      ic->mask &= ~Bit(ic, areaAttr);
    }
  }
  // The attributes that are one plain 32-bit item share a single loop. Those that need a range
  // check, 16-bit halves or only one of the two blocks are handled outside it.
  struct Field {
    int attr;
    int index;
    uint32_t* field;
    const char* trace;
  } fields[] = {
      {preedit ? kPreFg : kStsFg, L.fg, &b.fg, "Foreground: #%08x\n"},
      {preedit ? kPreBg : kStsBg, L.bg, &b.bg, "Background: #%08x\n"},
      {preedit ? kPreCmap : kStsCmap, L.cmap, &b.cmap, "Colormap: 0x%x\n"},
      {preedit ? kPreStdCmap : kStsStdCmap, L.stdCmap, &b.stdCmap, "StdColormap: 0x%x\n"},
      {preedit ? kPreBgPixmap : kStsBgPixmap, L.bgPixmap, &b.bgPixmap, "BackgroundPixmap: 0x%x\n"},
      {preedit ? kPreCursor : kStsCursor, L.cursor, &b.cursor, "Cursor: 0x%x\n"},
  };
  for (const Field& f : fields) {
    if (f.index < 0 || !want(f.attr)) continue;
    *f.field = items[f.index];
    ImTrace(f.trace, *f.field);
    ic->mask |= Bit(ic, f.attr);
  }
  int lineAttr = preedit ? kPreLine : kStsLine;
  if (want(lineAttr)) {
    b.line = items[L.line];
    ImTrace("LineSpacing: %u\n", b.line);
    ic->mask |= Bit(ic, lineAttr);
    // The comparison is signed, so a value such as 0xFFFFFFFF is seen as -1 and rejected too.
    // Clearing the bit lets XimpSetDefaultAttributes replace the value if it has not run yet for
    // this record.
    if (static_cast<int32_t>(b.line) < 2) {
      ImTrace("Line spacing is too small(%d)\n", static_cast<int32_t>(b.line));
      ic->mask &= ~Bit(ic, lineAttr);
    }
  }
  if (want(neededAttr)) {
    b.neededWidth = lo(L.needed), b.neededHeight = lo(L.needed + 1);
    ImTrace("AreaNeeded: %d,%d\n", b.neededWidth, b.neededHeight);
    ic->mask |= Bit(ic, neededAttr);
  }
  if (preedit && want(kPreSpot)) {
    b.spotX = static_cast<int16_t>(lo(L.spot)), b.spotY = static_cast<int16_t>(lo(L.spot + 1));
    ImTrace("SpotLocation: %d,%d\n", b.spotX, b.spotY);
    ic->mask |= Bit(ic, kPreSpot);
  }
  if (!preedit && want(kStsWindow)) {
    b.window = items[L.window];
    ImTrace("StatusWindow(not supported): 0x%x\n", b.window);
    ic->mask |= Bit(ic, kStsWindow);
  }
}

// Gathers the bits of a whole block. For the preedit block this gives 0x7FE in 4.0 and 0x3FE in
// 3.5; fonts are left out because they are properties of their own.
uint32_t BlockMask(const XimpIC* ic, bool preedit) {
  uint32_t m = 0;
  int from = preedit ? kPreArea : kStsArea, to = preedit ? kPreSpot : kStsWindow;
  for (int a = from; a <= to; ++a) m |= Bit(ic, a);
  return m;
}

// The mask is in the bits of the record's version, so ic->version must be known before this is
// called. Several bits of one block cost a single read of its property.
void XimpReadAttributes(XimpIC* ic, uint32_t mask) {
  if (mask & Bit(ic, kFocusWin)) XimpReadFocus(ic);
  if (mask & Bit(ic, kPreFont)) XimpReadFont(ic, true);
  if (mask & Bit(ic, kStsFont)) XimpReadFont(ic, false);
  if (mask & BlockMask(ic, true)) ReadBlock(ic, true, mask);
  if (mask & BlockMask(ic, false)) ReadBlock(ic, false, mask);
  if (V4(ic) && (mask & Bit(ic, kServerType))) {
    uint32_t items[kMaxItems], n = 0;
    if (ReadItems(ic, gA.type, "", items, &n) && n >= 1) {
      ic->serverType = items[0];
      ic->mask |= Bit(ic, kServerType);
    }
  }
}

// ---- writing attributes ----

void Store32(XimpIC* ic, Atom property, Atom type, const uint32_t* items, uint32_t n) {
  WindowRecord* w = ImLookupWindow(ic->clientWindow);
  if (w) ChangePropertyNotify(w, property, type, 32, 0, n, items, true);
}

void WriteBlock(XimpIC* ic, bool preedit, uint32_t mask) {
  const Layout& L = preedit ? (V4(ic) ? kPreedit4 : kPreedit3) : (V4(ic) ? kStatus4 : kStatus3);
  ImTrace("%s", kWho);
  ImTrace(preedit ? (V4(ic) ? "SetPreeditProperty4\n" : "SetPreeditProperty3\n")
                  : (V4(ic) ? "SetStatusProperty4\n" : "SetStatusProperty3\n"));
  // The property is written whole, so every attribute that is not in the mask goes out as 0 and
  // not as its stored value.
  uint32_t items[kMaxItems] = {};
  const XimpBlock& b = preedit ? ic->pre : ic->sts;
  auto has = [&](int attr) { return (mask & Bit(ic, attr)) != 0 && Bit(ic, attr) != 0; };
  if (has(preedit ? kPreArea : kStsArea)) {
    // The unsigned cast keeps a negative coordinate within 16 bits: -5 is written as 65531, and
    // the low half read by ReadBlock turns it back into -5.
    items[L.area] = static_cast<uint16_t>(b.areaX), items[L.area + 1] = static_cast<uint16_t>(b.areaY);
    items[L.area + 2] = b.areaWidth, items[L.area + 3] = b.areaHeight;
  }
  if (has(preedit ? kPreNeeded : kStsNeeded)) items[L.needed] = b.neededWidth, items[L.needed + 1] = b.neededHeight;
  if (has(preedit ? kPreFg : kStsFg)) items[L.fg] = b.fg;
  if (has(preedit ? kPreBg : kStsBg)) items[L.bg] = b.bg;
  if (has(preedit ? kPreCmap : kStsCmap)) items[L.cmap] = b.cmap;
  // The index is tested as well because the 3.5 layouts have no item for it, and -1 would write in
  // front of the array.
  if (L.stdCmap >= 0 && has(preedit ? kPreStdCmap : kStsStdCmap)) items[L.stdCmap] = b.stdCmap;
  if (has(preedit ? kPreBgPixmap : kStsBgPixmap)) items[L.bgPixmap] = b.bgPixmap;
  if (has(preedit ? kPreLine : kStsLine)) items[L.line] = b.line;
  // The version-3 status cursor is written as 0.
  if (has(preedit ? kPreCursor : kStsCursor) && (preedit || V4(ic))) items[L.cursor] = b.cursor;
  if (preedit && has(kPreSpot)) items[L.spot] = static_cast<uint16_t>(b.spotX), items[L.spot + 1] =
                                                   static_cast<uint16_t>(b.spotY);
  if (!preedit && has(kStsWindow)) items[L.window] = b.window;
  Store32(ic, preedit ? gA.preedit : gA.status, preedit ? gA.preedit : gA.status, items,
          static_cast<uint32_t>(L.minItems));
}

// The counterpart of XimpReadAttributes. It writes stored values as they are, so a caller that
// wants defaults and computed areas in them must run XimpSetDefaultAttributes and SetArea2 first.
void XimpWriteAttributes(XimpIC* ic, uint32_t mask) {
  WindowRecord* w = ImLookupWindow(ic->clientWindow);
  if (!w) return;
  if (mask & Bit(ic, kFocusWin)) {
    ImTrace("%s%s", kWho, "SetFocusProperty\n");
    Store32(ic, gA.focus, XA_WINDOW, &ic->focusWindow, 1);
  }
  for (bool preedit : {true, false}) {
    if (!(mask & Bit(ic, preedit ? kPreFont : kStsFont))) continue;
    ImTrace("%s%s", kWho, preedit ? "SetPreeditFontProperty\n" : "SetStatusFontProperty\n");
    const char* f = preedit ? ic->pre.font : ic->sts.font;
    ChangePropertyNotify(w, preedit ? gA.preeditFont : gA.statusFont, XA_STRING, 8, 0,
                         static_cast<uint32_t>(std::strlen(f)), f, true);
  }
  if (mask & BlockMask(ic, true)) WriteBlock(ic, true, mask);
  if (mask & BlockMask(ic, false)) WriteBlock(ic, false, mask);
  if (V4(ic) && (mask & Bit(ic, kServerType))) {
    ImTrace("%s%s", kWho, "SetServerType\n");
    Store32(ic, gA.type, gA.type, &ic->serverType, 1);
  }
}

// ---- defaults and areas ----

void XimpSetDefaultAttributes(XimpIC* ic) {
  // Runs once per record, at the first Begin or GetValue. Attributes read later are therefore not
  // overwritten by a second pass.
  if (ic->defaultsApplied) return;
  ic->defaultsApplied = 1;
  ImTrace("%s%s", kWho, "SetDefaultAttributes\n");
  // Apart from the fonts, the values filled in below do not set their bits, so the mask still
  // tells what the client gave from what was made up here.
  auto missing = [&](int attr) { return Bit(ic, attr) && !(ic->mask & Bit(ic, attr)); };
  if (missing(kFocusWin)) {
    ic->focusWindow = ic->clientWindow;
    ic->focusWidth = ic->clientWidth;
    ic->focusHeight = ic->clientHeight;
  }
  if (missing(kPreFont)) ic->mask |= Bit(ic, kPreFont);
  if (missing(kStsFont)) ic->mask |= Bit(ic, kStsFont);
  XimpBlock& p = ic->pre;
  XimpBlock& s = ic->sts;
  if (missing(kPreFg)) p.fg = 0;
  if (missing(kPreBg)) p.bg = 1;
  if (missing(kPreCmap)) p.cmap = 0;
  if (missing(kPreBgPixmap)) p.bgPixmap = 0;
  if (missing(kPreLine)) p.line = 24;
  if (missing(kPreCursor)) p.cursor = 0;
  if (missing(kPreSpot)) p.spotX = 0, p.spotY = 0;
  // Status values fall back on the preedit ones, so the preedit block has to be complete first. A
  // client that sets only a preedit foreground gets the same colour in its status area.
  if (missing(kStsFg)) s.fg = p.fg;
  if (missing(kStsBg)) s.bg = p.bg;
  if (missing(kStsCmap)) s.cmap = p.cmap;
  if (V4(ic) && missing(kStsStdCmap)) s.stdCmap = p.stdCmap;
  if (missing(kStsBgPixmap)) s.bgPixmap = p.bgPixmap;
  if (missing(kStsLine)) s.line = p.line;
  if (missing(kStsCursor)) s.cursor = p.cursor;
  if (missing(kStsWindow)) s.window = 0;
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Lays out the status area at the bottom left and, for kind 1, the preedit area to its right. With
// a 640x480 client and a line spacing of 24, the height is 26 and the status width the larger of
// 640 / 5 = 128 and 3 * 26 = 78. Status becomes (0,454) 128x26 and preedit (128,454) 512x26. Areas
// the client gave are left alone, but the needed sizes are always updated.
void SetArea2(XimpIC* ic) {
  ImTrace("%s", kWho);
  ImTrace("SetArea2(client=0x%x)\n", ic->clientWindow);
  if (ic->kind != 1 && ic->kind != 2) return;
  WindowSize(ic->clientWindow, &ic->clientWidth, &ic->clientHeight);
  XimpBlock& s = ic->sts;
  int32_t h = static_cast<int32_t>(s.line) + 2;
  int32_t w = ic->defaultStatusWidth ? ic->defaultStatusWidth : Max(ic->clientWidth / 5, 3 * h);
  if (ic->mask & Bit(ic, kStsNeeded)) {
    ImTrace("Status areaNeeded was:(%d,%d)\n", s.neededWidth, s.neededHeight);
    // A needed size from the client can only make the area smaller, and a 0 in it means no wish.
    // The floor of 16x10 further down applies after that, so a wish for a width of 4 still gives
    // 16.
    if (s.neededWidth && s.neededWidth < w) w = s.neededWidth;
    if (s.neededHeight && s.neededHeight < h) h = s.neededHeight;
  }
  w = Max(w, 16);
  h = Max(h, 10);
  s.neededWidth = static_cast<uint16_t>(w);
  s.neededHeight = static_cast<uint16_t>(h);
  ImTrace("Status areaNeeded is now:(%d, %d)\n", w, h);
  if (!(ic->mask & Bit(ic, kStsArea)))
    s.areaX = 0, s.areaY = static_cast<int16_t>(ic->clientHeight - h), s.areaWidth = static_cast<uint16_t>(w),
    s.areaHeight = static_cast<uint16_t>(h);
  XimpBlock& p = ic->pre;
  if (ic->kind == 2) {
    // For kind 2 the preedit area is the whole focus window, and the needed size of the preedit
    // block is not touched.
    if (!(ic->mask & Bit(ic, kPreArea))) p.areaX = 0, p.areaY = 0, p.areaWidth = ic->focusWidth,
                                         p.areaHeight = ic->focusHeight;
    return;
  }
  int32_t pw = ic->clientWidth - w, ph = static_cast<int32_t>(p.line) + 2;
  if (ic->mask & Bit(ic, kPreNeeded)) {
    ImTrace("Preedit areaNeeded was:(%d,%d)\n", p.neededWidth, p.neededHeight);
    if (p.neededWidth && p.neededWidth < pw) pw = p.neededWidth;
    if (p.neededHeight && p.neededHeight < ph) ph = p.neededHeight;
  }
  pw = Max(pw, 16);
  ph = Max(ph, 10);
  p.neededWidth = static_cast<uint16_t>(pw);
  p.neededHeight = static_cast<uint16_t>(ph);
  ImTrace("Preedit areaNeeded is now:(%d, %d)\n", pw, ph);
  if (!(ic->mask & Bit(ic, kPreArea)))
    p.areaX = static_cast<int16_t>(w), p.areaY = static_cast<int16_t>(ic->clientHeight - ph),
    p.areaWidth = static_cast<uint16_t>(pw), p.areaHeight = static_cast<uint16_t>(ph);
}

// Completes the areas for kind 1 when a conversion begins, and leaves them alone when the client
// gave both.
void SetArea1(XimpIC* ic) {
  ImTrace("%s", kWho);
  ImTrace("SetArea1(client=0x%x)\n", ic->clientWindow);
  bool stsSet = ic->mask & Bit(ic, kStsArea), preSet = ic->mask & Bit(ic, kPreArea);
  if (ic->kind != 1 || (stsSet && preSet)) return;
  SetArea2(ic);
  XimpBlock& s = ic->sts;
  XimpBlock& p = ic->pre;
  if (!stsSet) {
    s.areaX = 0, s.areaY = static_cast<int16_t>(ic->clientHeight - s.neededHeight), s.areaWidth = s.neededWidth,
    s.areaHeight = s.neededHeight;
    ImTrace("    ");
    ImTrace("StsArea (%d, %d)-(%d, %d)", s.areaX, s.areaY, s.areaWidth, s.areaHeight);
  }
  if (!preSet) {
    // Starts from the status area in force, not from the width SetArea2 computed. If the client
    // gave a status area at x 0 with width 200, preedit moves from the computed 128 to 200.
    p.areaX = static_cast<int16_t>(s.areaX + s.areaWidth), p.areaY = static_cast<int16_t>(ic->clientHeight -
                                                                                         p.neededHeight);
    p.areaWidth = p.neededWidth, p.areaHeight = p.neededHeight;
    ImTrace("PreArea (%d, %d)-(%d, %d)", p.areaX, p.areaY, p.areaWidth, p.areaHeight);
  }
}

// ---- records ----

void PlaceComposition(XimpIC* ic) {
  ImePlaceComposition(ic->state, ImLookupWindow(ic->focusWindow), ImLookupWindow(ic->clientWindow));
}

// Ends a conversion and tells the client. The record stays current, so text committed afterwards
// still has a destination. With converting cleared, XimpCheckIME does not end the same conversion
// again when it sees the IME closed. ic->state must exist.
void XimpStop(XimpIC* ic) {
  ImTrace("    ");
  ImTrace("sending XIMP_PROCESS_END message\n");
  Reply(ic, Code(ic, 31, 131));
  ImTrace("    ");
  ImTrace("Stop: ICID [%u]\n", ic->icid);
  if (ImMode == 3) RootConv = 0;
  // -1 in both stands for no spot, as in XimpMove for styles without a preedit position.
  ic->state->spotX = ic->state->spotY = -1;
  ic->state->converting = 0;
  ic->state->saved[0] = 0;
  ic->state->savedLength = 0;
  ic->state->savedAttr[0] = 0;
  ic->state->savedAttrLength = 0;
  ic->beginning = 0;
  ImeSetOpen(0);
}

// Takes the record out of service without giving its memory back: fonts and state are freed, and
// the record itself moves to gFree with its string atom. The state may still be null here, when
// XimpCreate gives up halfway.
void deleteClient(XimpIC* ic) {
  ImTrace("%s", kWho);
  ImTrace("deleteClient(client window=0x%x)\n", ic->clientWindow);
  FreeFont(&ic->pre.font);
  FreeFont(&ic->sts.font);
  if (gCurrent == ic) gCurrent = nullptr;
  ImRemoveWindow(ic->clientWindow);
  for (XimpIC** p = &gICs; *p; p = &(*p)->next)
    if (*p == ic) {
      *p = ic->next;
      XallocFree(ic->state);
      ic->state = nullptr;
      // From here next leads into the free list, so a caller that is walking gICs must stop after
      // this call.
      ic->next = gFree;
      gFree = ic;
      return;
    }
  if (ImMode == 3) RootConv = 0;
  ImeSetOpen(0);
  ImePlaceComposition(nullptr, nullptr, nullptr);
  ImeEnableForThread(false);
  ImTrace("deleteClient: cannot find the client in the client list!\n");
}

// Prefers a retired record to a new one, because X atoms are not released one by one: keeping the
// atom with its record limits the number of _XIMP_STRING_ names to the most contexts alive at
// once. The record is on gICs and its window registered when this returns, so a caller that fails
// later has to use deleteClient.
XimpIC* XimpNewIC(uint32_t clientWindow) {
  XimpIC* ic = gFree;
  Atom keep = None;
  if (ic) {
    gFree = ic->next;
    keep = ic->stringAtom;
  } else {
    ic = static_cast<XimpIC*>(Xalloc(sizeof(XimpIC)));
    if (!ic) return nullptr;
    char name[32];
    std::snprintf(name, sizeof name, "_XIMP_STRING_%d", gStringCounter++);
    keep = ImInternAtom(name);
  }
  // Wipes what the previous user left. Nothing owned is lost, since deleteClient has already
  // released the fonts and the state.
  std::memset(ic, 0, sizeof *ic);
  ic->stringAtom = keep;
  // A fresh number even for a reused record, so late messages with the old ICID can't reach the
  // new context.
  ic->icid = gNextIcid++;
  ic->kind = 3;
  ic->clientWindow = ic->focusWindow = clientWindow;
  ic->pre.font = const_cast<char*>(kDefaultFont);
  ic->sts.font = const_cast<char*>(kDefaultFont);
  // Nothing for both preedit and status, which matches the kind 3 set above; XimpCreate replaces
  // both with what the client asked for.
  ic->inputStyle = 0x408;
  ic->next = gICs;
  gICs = ic;
  ImAddWindow(clientWindow, kImProtoXimp);
  return ic;
}

int XimpReadVersion(XimpIC* ic) {
  ImTrace("%s%s\n", kWho, "GetVersionProperty");
  WindowRecord* w = ImLookupWindow(ic->clientWindow);
  char text[64];
  uint32_t n = 0;
  if (!w || !ImGetProperty(w, ic->clientWindow, gA.version, XA_STRING, 8, text, sizeof text - 1, &n)) {
    ImTrace("Can't read _XIMP_VERSION property\n");
    return 0;
  }
  text[n] = 0;
  ImTrace("    ");
  ImTrace("client version is %s\n", text);
  // Comes after the read, so a client without a readable version property gets 0 even when 3.5 is
  // forced.
  if (ForceXimp35) return kV3;
  if (!std::strcmp(text, "XIMP.4.0") || !std::strcmp(text, "XIMP_1.0")) return kV4;
  if (!std::strcmp(text, "XIMP.3.5") || !std::strcmp(text, "XIMP.3.4")) return kV3;
  return 0;
}

struct StyleKind {
  uint32_t style;
  int kind;
};
// The low byte is the preedit style and the next the status style. 0x404 is preedit position with
// no status, 0x101 is area for both, 0x408 is nothing for both. XimpServerInit announces the same
// three on the root, so the two lists must change together.
constexpr StyleKind kStyles[] = {{0x404, 2}, {0x101, 1}, {0x408, 3}};

void TraceStyle(uint32_t style) {
  char line[160] = "inputstyle  Preedit:";
  const char* pre[] = {"Area, ", "Callbacks, ", "Position, ", "Nothing, ", "None, "};
  const char* sts[] = {"Area", "Callbacks", "Nothing", "None"};
  for (int i = 0; i < 5; ++i)
    if (style & (1u << i)) std::strncat(line, pre[i], sizeof line - std::strlen(line) - 1);
  std::strncat(line, "Status:", sizeof line - std::strlen(line) - 1);
  for (int i = 0; i < 4; ++i)
    if (style & (0x100u << i)) std::strncat(line, sts[i], sizeof line - std::strlen(line) - 1);
  ImTrace("    ");
  ImTrace("%s\n", line);
}

// Here the item after the code is the client window, not an ICID, because no record exists yet.
// Window and style are checked before anything is allocated.
void XimpCreate(const ProtocolEvent* e) {
  uint32_t window = e->get32(16), style = e->get32(20), mask = e->get32(24);
  ImTrace("%s%s(window=0x%x)\n", kWho, "Create", window);
  uint16_t cw = 0, ch = 0;
  // The server's own windows are no client's.
  if (!ClientIndexOf(window) || !WindowSize(window, &cw, &ch)) {
    ImTrace("    ");
    ImTrace("specified window doesn't exist!\n");
    return;
  }
  int kind = 0;
  for (const StyleKind& s : kStyles)
    if (s.style == style) kind = s.kind;
  if (!kind) {
    ImTraceError(kWho, "Create");
    ImTrace("Client requests unspported style(%x)\n", style);
    // Without a record there is no version to choose a code by, so the refusal is always 137. Its
    // ICID is 0, while real ones count up from 1.
    Send(window, 137, 0);
    return;
  }
  TraceStyle(style);
  XimpIC* ic = XimpNewIC(window);
  ConversionState* state = ic ? NewConversionState(style) : nullptr;
  if (!state) {
    // The record is already listed and its window registered, so it has to be taken back when no
    // conversion state could be made.
    if (ic) deleteClient(ic);
    Send(window, 137, 0);
    return;
  }
  // The focus window starts out with the client's size. This must come before the attributes are
  // read, since a _XIMP_FOCUS property may name another window with a size of its own.
  ic->clientWidth = ic->focusWidth = cw;
  ic->clientHeight = ic->focusHeight = ch;
  ic->last = *e;
  ic->kind = kind;
  ic->inputStyle = style;
  ic->state = state;
  ImWatchWindow(ImLookupWindow(window));
  ImTrace("    ");
  ImTrace("AttrMask:0x%x\n", mask);
  // The version comes first: it decides which attribute the bits in mask mean and which layout the
  // properties have.
  ic->version = XimpReadVersion(ic);
  XimpReadAttributes(ic, mask);
  if (V4(ic)) ic->mask = mask;
  ImTrace("    ");
  ImTrace("sending XIMP_CREATE_RETURN message\n");
  Reply(ic, Code(ic, 2, 137));
}

void XimpBegin(XimpIC* ic) {
  // Defaults go before the areas, because SetArea1 derives its heights from the line spacing that
  // may be filled in here.
  XimpSetDefaultAttributes(ic);
  SetArea1(ic);
  ImTrace("    ");
  ImTrace("sending XIMP_PROCESS_BEGIN message\n");
  Reply(ic, Code(ic, 30, 130));
  gCurrent = ic;
  if (ImMode == 3) RootConv = 1;
  ic->state->converting = 1;
  ic->beginning = 1;
  ic->reset = 0;
  // The IME was switched off for the thread at start; a conversion needs it.
  ImeEnableForThread(true);
  // Opened by us, so seen open: a close before the next idle check still
  // ends the conversion.
  if (ImeSetOpen(1)) ic->state->lastOpen = 1;
  PlaceComposition(ic);
}

// Gives the IME to this context. It is opened only if a conversion was under way, and then the
// composition saved by XimpUnsetFocus is put back and placed.
void XimpSetFocus(XimpIC* ic) {
  if (gCurrent != ic) ImeEnableForThread(true);
  gCurrent = ic;
  ic->reset = 0;
  ImeSetOpen(ic->state->converting);
  ImeRestoreComposition(ic->state);
  PlaceComposition(ic);
}

void XimpUnsetFocus(XimpIC* ic) {
  // Only the IC that has the IME gives it up.
  if (gCurrent != ic) return;
  // With no current context, XimpCheckIME does not take the closing below for the end of the
  // conversion. state->converting stays set, and XimpSetFocus uses it to open the IME again.
  gCurrent = nullptr;
  ImeSaveComposition(ic->state);
  if (ImMode == 3) ImeSetOpen(0);
  ImeEnableForThread(false);
}

void XimpMove(XimpIC* ic, const ProtocolEvent* e) {
  ic->pre.spotX = static_cast<int16_t>(e->get32(20));
  ic->pre.spotY = static_cast<int16_t>(e->get32(24));
  ic->mask |= Bit(ic, kPreSpot);
  // Preedit nothing has no spot to follow: the position is remembered in the record, but the IME
  // is told there is none.
  if (ic->inputStyle & 0x8) {
    ic->state->spotX = ic->state->spotY = -1;
    return;
  }
  ic->state->spotX = ic->pre.spotX;
  ic->state->spotY = ic->pre.spotY;
  PlaceComposition(ic);
}

void XimpKeyPress(XimpIC* ic, const ProtocolEvent* e, bool release) {
  uint32_t keycode = e->get32(20), state = e->get32(24);
  // A bare press of the Kanji key is not handed back to the client. With a modifier held, or on
  // release, it is returned like other keys.
  if (!release && state == 0 && KeycodeIsKanjiKey(keycode)) {
    ImTrace("    ");
    ImTrace("VK_KANJI?\n");
    return;
  }
  ImTrace("keycode:%x, state:%x\n", keycode, state);
  ImTrace("%s%s", kWho, "SendKeyEvent\n");
  // The codes are fixed because only 4.0 clients get here: XIMP_Proc drops KeyRelease for the
  // others. A release is answered with two messages, the key and then 139.
  if (release) {
    Reply(ic, 100, keycode, state, e->get32(28));
    Reply(ic, 139);
  } else {
    Reply(ic, Code(ic, 1, 101), keycode, state, 0);
  }
}

// Moves a context to another client window. Whether the focus window goes along depends on the
// style and on whether the client ever set one, so that is noted before the mask may be replaced.
void XimpClientWin(XimpIC* ic, const ProtocolEvent* e) {
  uint32_t window = e->get32(20), mask = e->get32(24);
  ImTrace("window=0x%x\n", window);
  uint16_t w = 0, h = 0;
  if (!ClientIndexOf(window) || !WindowSize(window, &w, &h)) {
    XimpSendError(ic, 4);
    return;
  }
  bool focusGiven = ic->mask & Bit(ic, kFocusWin);
  if (!focusGiven) ic->mask = mask;
  uint32_t old = ic->clientWindow;
  bool position = ic->inputStyle & 0x4, area = ic->inputStyle & 0x1;
  // The old window is deregistered before the new one is entered. This must run before any
  // attribute is written, because the writers find their window through ic->clientWindow.
  auto moveClient = [&]() {
    ImRemoveWindow(old);
    ic->clientWindow = window;
    ic->clientWidth = w;
    ic->clientHeight = h;
    ImAddWindow(window, kImProtoXimp);
    ImWatchWindow(ImLookupWindow(window));
  };
  // Without a focus window of its own, a position or area context uses the new client window for
  // both.
  if (!focusGiven && (position || area)) {
    ic->focusWindow = window, ic->focusWidth = w, ic->focusHeight = h;
    moveClient();
  } else if (ic->inputStyle & 0x100) {
    moveClient();
  } else {
    // Reached by 0x408, and by 0x404 when a focus window was given. A focus window that was just
    // the old client window moves along, a separate one stays.
    if (!focusGiven || ic->focusWindow == old) ic->focusWindow = window, ic->focusWidth = w, ic->focusHeight = h;
    moveClient();
    // The properties were on the old window, so the known attributes are written out again on the
    // new one.
    if (position || area) XimpWriteAttributes(ic, ic->mask);
  }
  Reply(ic, 133);
}

void XimpFocusWin(XimpIC* ic, const ProtocolEvent* e) {
  uint32_t window = e->get32(20);
  ImTrace("window=0x%x\n", window);
  uint16_t w = 0, h = 0;
  if (!ClientIndexOf(window) || !WindowSize(window, &w, &h)) {
    XimpSendError(ic, 4);
    return;
  }
  ic->focusWindow = window, ic->focusWidth = w, ic->focusHeight = h;
  ic->mask = e->get32(24) | Bit(ic, kFocusWin);
  if (ic->inputStyle & 0x4) {
    Store32(ic, gA.focus, XA_WINDOW, &ic->focusWindow, 1);
    // Without an area from the client, preedit reaches from its corner to the edge of the new
    // focus window: a width of 400 with areaX 10 gives 390.
    if (!(ic->mask & Bit(ic, kPreArea))) {
      ic->pre.areaWidth = static_cast<uint16_t>(w - ic->pre.areaX);
      ic->pre.areaHeight = static_cast<uint16_t>(h - ic->pre.areaY);
    }
  }
  Reply(ic, 134);
}

// One row per request with its code in each version. 0 means the version has no such request, and
// a row with v3 at 0 is refused to clients that are not 4.0.
struct Handler {
  uint32_t v3, v4;
  const char* name;
  int id;
};
enum HandlerId { kKeyPress, kCreate, kDestroy, kBegin, kEnd, kSetFocus, kUnsetFocus, kChange, kMove, kReset,
                 kSetValue, kGetValue, kKeyRelease, kClientWin, kFocusWin2, kExtension, kEventMask, kClientReply };
constexpr Handler kHandlers[] = {
    {1, 101, "KeyPress", kKeyPress},   {2, 102, "Create", kCreate},       {3, 103, "Destroy", kDestroy},
    {4, 104, "Begin", kBegin},         {5, 0, "End", kEnd},               {6, 105, "SetFocus", kSetFocus},
    {7, 106, "UnsetFocus", kUnsetFocus}, {8, 0, "Change", kChange},       {9, 109, "Move", kMove},
    {10, 110, "Reset", kReset},        {11, 111, "SetValue", kSetValue},  {12, 112, "GetValue", kGetValue},
    {0, 100, "KeyRelease", kKeyRelease}, {0, 107, "ClientWin", kClientWin}, {0, 108, "FocusWin", kFocusWin2},
    {90, 500, "Extension", kExtension}, {0, 200, "EventMask", kEventMask}, {20, 120, "Reply", kClientReply},
    {21, 121, "Reply", kClientReply},
};

void XIMP_Proc(const ProtocolEvent* e) {
  ImTrace("XIMP_Proc(window=0x%x)\n", e->get32(4));
  // The fields are read as 32-bit items, which holds only for format 32. Code and ICID are the
  // first two, at offsets 12 and 16, and the arguments start at 20.
  if (e->bytes[1] != 32) return;
  uint32_t code = e->get32(12), icid = e->get32(16);
  const Handler* h = nullptr;
  for (const Handler& x : kHandlers)
    if (code && (x.v3 == code || x.v4 == code)) h = &x;
  if (!h) {
    ImTraceError(kWho, "Ximp_Proc");
    ImTrace("Unknown protocol(%u)\n", code);
    if (XimpIC* ic = FindIC(icid)) {
      ic->last = *e;
      XimpSendError(ic, 13);
    }
    return;
  }
  // The client's replies need no action, so they are dropped before an ICID is looked up.
  if (h->id == kClientReply) return;
  // Handled before FindIC because its second item is a window and would be taken for an ICID.
  if (h->id == kCreate) {
    XimpCreate(e);
    return;
  }
  ImTrace("%s%s\n", kWho, h->name);
  XimpIC* ic = FindIC(icid);
  if (!ic) {
    ImTraceError(kWho, h->name);
    ImTrace("Invalid ICID(%u)\n", icid);
    return;
  }
  ImTrace("    ");
  ImTrace("ICID=%u\n", icid);
  ic->last = *e;
  bool v4only = h->v3 == 0;
  if (v4only && !V4(ic)) return;
  switch (h->id) {
    case kKeyPress: XimpKeyPress(ic, e, false); break;
    case kKeyRelease: XimpKeyPress(ic, e, true); break;
    case kDestroy:
      // Stopping must come first: it answers the client and writes to ic->state, which
      // deleteClient frees.
      XimpStop(ic);
      deleteClient(ic);
      break;
    case kBegin: XimpBegin(ic); break;
    case kEnd: XimpStop(ic); break;
    case kSetFocus: XimpSetFocus(ic); break;
    case kUnsetFocus: XimpUnsetFocus(ic); break;
    case kMove: XimpMove(ic, e); break;
    case kReset:
      // Holds back committed text from now on, until the context begins again or gets the focus.
      ic->reset = 1;
      ImTrace("    ");
      ImTrace("sending XIMP_RESET_RETURN message\n");
      Reply(ic, Code(ic, 34, 136), ic->stringAtom);
      break;
    case kSetValue: {
      uint32_t mask = e->get32(20);
      // Drops kFocusWin (0x1) and kServerType (0x800000) from a 4.0 request. The focus window has
      // its own message there, FocusWin.
      if (V4(ic)) mask &= 0xFF7FFFFEu;
      ImTrace("    ");
      ImTrace("Mask:0x%x\n", mask);
      XimpReadAttributes(ic, mask);
      break;
    }
    case kChange: {
      // The client names the property that changed, and it is read again in full, whatever
      // attributes were given before.
      Atom a = e->get32(20);
      if (a == gA.focus)
        XimpReadFocus(ic);
      else if (a == gA.preedit)
        ReadBlock(ic, true, BlockMask(ic, true));
      else if (a == gA.status)
        ReadBlock(ic, false, BlockMask(ic, false));
      else if (a == gA.preeditFont)
        XimpReadFont(ic, true);
      else if (a == gA.statusFont)
        XimpReadFont(ic, false);
      else
        XimpSendError(ic, 14);
      break;
    }
    case kGetValue:
      XimpSetDefaultAttributes(ic);
      // SetArea2 rather than SetArea1, since it also serves kind 2 and brings the needed sizes up
      // to date. The properties are written before the reply, so the client finds them ready when
      // it arrives.
      SetArea2(ic);
      XimpWriteAttributes(ic, e->get32(20));
      ImTrace("    ");
      ImTrace("sending XIMP_GETVALUE_RETURN message\n");
      Reply(ic, Code(ic, 33, 135));
      break;
    case kClientWin: XimpClientWin(ic, e); break;
    case kFocusWin2: XimpFocusWin(ic, e); break;
    case kExtension:
      if (e->get32(20) == gA.extBackFront) {
        ImTrace("_XIMP_EXT_XIMP_BACK_FRONT extension -- \n");
        ImTrace(e->get32(24) ? "backend\n" : "frontend\n");
      } else {
        ImTrace("Unknown extension: %u\n", e->get32(20));
        XimpSendError(ic, 8);
      }
      break;
    case kEventMask:
      ic->mask = e->get32(20);
      Reply(ic, 201);
      break;
    default: break;
  }
}

void SetRootProperty(WindowRecord* root, Atom name, Atom type, int format, uint32_t n, const void* data) {
  ChangePropertyNotify(root, name, type, format, 0, n, data, true);
}

}  // namespace

// Runs for each server generation. Atoms are interned anew, the properties are set on the root,
// and the selections are taken last, so a client that finds an owner also finds the properties.
void XimpServerInit(const char* locale, const char* serverName) {
  gNextIcid = 1;
  gStringCounter = 0;
  gICs = gFree = gCurrent = nullptr;
  struct {
    Atom* atom;
    const char* name;
  } names[] = {{&gA.ctext, "_XIMP_CTEXT"},
               {&gA.version, "_XIMP_VERSION"},
               {&gA.style, "_XIMP_STYLE"},
               {&gA.keys, "_XIMP_KEYS"},
               {&gA.serverName, "_XIMP_SERVERNAME"},
               {&gA.serverVersion, "_XIMP_SERVERVERSION"},
               {&gA.vendorName, "_XIMP_VENDORNAME"},
               {&gA.extensions, "_XIMP_EXTENSIONS"},
               {&gA.protocol, "_XIMP_PROTOCOL"},
               {&gA.focus, "_XIMP_FOCUS"},
               {&gA.preedit, "_XIMP_PREEDIT"},
               {&gA.status, "_XIMP_STATUS"},
               {&gA.preeditFont, "_XIMP_PREEDITFONT"},
               {&gA.statusFont, "_XIMP_STATUSFONT"},
               {&gA.extBackFront, "_XIMP_EXT_XIMP_BACK_FRONT"},
               {&gA.extConversion, "_XIMP_EXT_XIMP_CONVERSION"},
               {&gA.startedKeys, "_XIMP_SPROC_STARTED_KEYS"},
               {&gA.stoppedKeys, "_XIMP_SPROC_STOPPED_KEYS"},
               {&gA.type, "_XIMP_TYPE"},
               {&gA.extStatusWindow, "_XIMP_EXT_XIMP_STATUSWINDOW"}};
  for (auto& n : names) *n.atom = ImInternAtom(n.name);
  char sel[160];
  std::snprintf(sel, sizeof sel, "_XIMP_%s", locale);
  gA.selection = ImInternAtom(sel);
  std::snprintf(sel, sizeof sel, "_XIMP_%s@%s.%d", locale, serverName, DisplayNumber());
  gA.specificSelection = ImInternAtom(sel);
  WindowRecord* root = WindowTable[0];
  if (!root) return;
  ImTrace("%s", kWho);
  ImTrace("SetProperty\n");
  const char* version = ForceXimp35 ? "XIMP.3.5" : "XIMP.4.0";
  if (ForceXimp35) {
    ImTrace("    ");
    ImTrace("Force Version 3.5 Protocol\n");
  }
  // Both version strings are 8 characters long, and the length is given without a terminator.
  SetRootProperty(root, gA.version, XA_STRING, 8, 8, version);
  SetRootProperty(root, gA.serverName, XA_STRING, 8, static_cast<uint32_t>(std::strlen(serverName)), serverName);
  SetRootProperty(root, gA.serverVersion, XA_STRING, 8, 4, "1.20");
  uint32_t styles[3] = {0x404, 0x101, 0x408};
  SetRootProperty(root, gA.style, gA.style, 32, 3, styles);
  SetRootProperty(root, gA.type, gA.type, 32, 0, styles);
  uint32_t ext[2] = {gA.extBackFront, gA.extStatusWindow};
  SetRootProperty(root, gA.extensions, gA.extensions, 32, 2, ext);
  HotKeyRecord hot;
  GetHotKey(&hot);
  uint32_t keys[3] = {hot.modifier, hot.modifierMask, hot.keysym};
  for (Atom a : {gA.keys, gA.startedKeys, gA.stoppedKeys}) SetRootProperty(root, a, a, 32, 3, keys);
  ImTrace("%s", kWho);
  ImTrace("SetSelection\n");
  ywmSetSelectionOwner(gA.selection);
  ImTrace("    ");
  ImTrace("specific server\n");
  ywmSetSelectionOwner(gA.specificSelection);
  // Set last, so without a root window the server stays not started and its messages are ignored.
  gStartedIn = ImGeneration;
}

// Offset 8 is the message type. Started() is asked first because the atoms in gA belong to the
// generation that interned them. True means the message was XIMP's, even if its contents were
// refused.
bool XimpClientMessage(const ProtocolEvent* e) {
  if (!Started() || e->get32(8) != gA.protocol) return false;
  ImTrace("    ");
  ImTrace("XIMP_PROTOCOL\n");
  XIMP_Proc(e);
  return true;
}

bool XimpDestroyWindow(uint32_t window) {
  if (!Started()) return false;
  for (XimpIC* ic = gICs; ic; ic = ic->next)
    if (ic->clientWindow == window) {
      // No end message is sent, as the window is going away. The return must follow at once, since
      // ic->next no longer leads through the live list.
      deleteClient(ic);
      return true;
    }
  return false;
}

// Returns false when no context can take the text, so the caller knows it was not delivered.
bool send2XIMP(const char* text, size_t length) {
  if (!Started() || !gCurrent) return false;
  XimpIC* ic = gCurrent;
  ImTrace("    ");
  ImTrace("send2XIMP to ID%u\n", ic->icid);
  if (ic->reset) return false;
  // n counts the bytes still to send and is signed so that it can pass below 0. A length of 20
  // gives pieces with n 20 and 5. A length of 15 gives 15 and then an empty piece with n 0, and an
  // empty text gives just that one. The last piece thus always has n below 15.
  for (int64_t n = static_cast<int64_t>(length); n >= 0; n -= 15) {
    uint8_t data[20] = {};
    // Each 20-byte message has the ICID in bytes 0-3, highest byte first, the remaining count in
    // byte 4 and up to 15 bytes of text from byte 5. Unused bytes are 0.
    data[0] = static_cast<uint8_t>(ic->icid >> 24);
    data[1] = static_cast<uint8_t>(ic->icid >> 16);
    data[2] = static_cast<uint8_t>(ic->icid >> 8);
    data[3] = static_cast<uint8_t>(ic->icid);
    data[4] = static_cast<uint8_t>(n);
    size_t k = n < 15 ? static_cast<size_t>(n) : 15;
    std::memcpy(data + 5, text + (length - static_cast<size_t>(n)), k);
    ImTrace("sending string via event\n");
    ImSendClientMessage(ic->focusWindow, gA.protocol, 8, data);
  }
  return true;
}

void XimpCheckIME() {
  XimpIC* ic = gCurrent;
  if (!ic) return;
  // The open check stands first so that lastOpen is kept current even when nothing is being
  // converted. The second test keeps a close that XimpStop made itself from sending another end
  // message.
  if (ImeCheckOpenChange(&ic->state->lastOpen) == 0 && ic->state->converting) XimpStop(ic);
}

bool XimpHasCurrentIC() { return Started() && gCurrent; }

void XimpResetForTest() {
  while (gICs) deleteClient(gICs);
  // deleteClient has only moved the records to the free list; their memory is released here. next
  // is read before the record is freed.
  while (gFree) {
    XimpIC* n = gFree->next;
    XallocFree(gFree);
    gFree = n;
  }
  gCurrent = nullptr;
  gStartedIn = 0;
}
