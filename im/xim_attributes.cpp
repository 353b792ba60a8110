// The XIM attributes: the descriptions sent with XIM_OPEN_REPLY, the
// attribute lists of CREATE-IC and SET-IC-VALUES with their nested preedit
// and status lists, the answers to GET-IM-VALUES and GET-IC-VALUES with
// the defaults of values never set, and the checks after every change.
// What reaches the IME is the input style and the spot location.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/window.h"
#include "im/xim.h"

namespace {

// Which list an attribute stands in. A request's outer list is kTop, and the nested
// preeditAttributes and statusAttributes lists are walked again with kPreedit or kStatus, which
// selects the XimAttrBlock that is read or written.
enum Block { kTop = 0, kPreedit = 1, kStatus = 2 };
// Bits, so that one ops mask in the table can allow several operations. inputStyle has create and
// get but not set, so its style is fixed once the IC exists.
enum Op : uint32_t { kOpCreate = 1, kOpSet = 2, kOpGet = 4 };

constexpr int kTypeSeparator = 0, kTypeCard16 = 2, kTypeCard32 = 3, kTypeWindow = 5, kTypeStyles = 10,
              kTypeRectangle = 11, kTypePoint = 12, kTypeFontSet = 13, kTypeNested = 32767;

// The values are the attribute IDs on the wire and also the indexes into kIcAttrs, so both must
// keep the same order. kArea to kCursor must stay contiguous because Setter and Getter test them
// as a range, and kSeparator must stay last before kAttrCount.
enum AttrId {
  kInputStyle = 0,
  kClientWindow,
  kFocusWindow,
  kFilterEvents,
  kPreeditAttributes,
  kStatusAttributes,
  kArea,
  kAreaNeeded,
  kSpotLocation,
  kColormap,
  kStdColormap,
  kForeground,
  kBackground,
  kBgPixmap,
  kFontSet,
  kLineSpace,
  kCursor,
  kSeparator,
  kAttrCount
};

// One row drives three things: the description sent to the client, the size and operation checks,
// and the error code. The setter and getter strings are only traced; the work is done in the
// switches of Setter and Getter.
struct AttrEntry {
  const char* name;
  int type;
  uint32_t ops;
  const char* setter;
  const char* getter;
  int sizeError;  // the XIM error of a value of the wrong size
};

constexpr AttrEntry kIcAttrs[kAttrCount] = {
    {"inputStyle", kTypeCard32, kOpCreate | kOpGet, "setInputStyle", "getInputStyle", kXimBadStyle},
    {"clientWindow", kTypeWindow, kOpCreate | kOpSet | kOpGet, "setClientWindow", "getClientWindow",
     kXimBadClientWindow},
    {"focusWindow", kTypeWindow, kOpCreate | kOpSet | kOpGet, "setFocusWindow", "getFocusWindow",
     kXimBadFocusWindow},
    {"filterEvents", kTypeCard32, kOpGet, nullptr, "getFilterEvents", kXimBadSomething},
    {"preeditAttributes", kTypeNested, kOpCreate | kOpSet | kOpGet, "setPreeditAttributes",
     "getPreeditAttributes", kXimBadSomething},
    {"statusAttributes", kTypeNested, kOpCreate | kOpSet | kOpGet, "setStatusAttributes", "getStatusAttributes",
     kXimBadSomething},
    {"area", kTypeRectangle, kOpCreate | kOpSet | kOpGet, "setArea", "getArea", kXimBadArea},
    {"areaNeeded", kTypeRectangle, kOpCreate | kOpSet | kOpGet, "setAreaNeeded", "getAreaNeeded", kXimBadArea},
    {"spotLocation", kTypePoint, kOpCreate | kOpSet | kOpGet, "setSpotLocation", "getSpotLocation",
     kXimBadSpotLocation},
    {"colorMap", kTypeCard32, kOpCreate | kOpSet | kOpGet, "setColormap", "getColormap", kXimBadColormap},
    {"stdColorMap", kTypeCard32, kOpCreate | kOpSet | kOpGet, "setStdColormap", "getStdColormap", kXimBadAtom},
    {"foreground", kTypeCard32, kOpCreate | kOpSet | kOpGet, "setForeground", "getForeground",
     kXimBadForeground},
    {"background", kTypeCard32, kOpCreate | kOpSet | kOpGet, "setBackground", "getBackground",
     kXimBadBackground},
    {"backgroundPixmap", kTypeCard32, kOpCreate | kOpSet | kOpGet, "setBgPixmap", "getBgPixmap", kXimBadPixmap},
    {"fontSet", kTypeFontSet, kOpCreate | kOpSet | kOpGet, "setFontSet", "getFontSet", kXimBadName},
    {"lineSpace", kTypeCard16, kOpCreate | kOpSet | kOpGet, "setLineSpace", "getLineSpace", kXimBadSomething},
    {"cursor", kTypeCard32, kOpCreate | kOpSet | kOpGet, "setCursor", "getCursor", kXimBadCursor},
    {"separatorofNestedList", kTypeSeparator, kOpGet, nullptr, nullptr, kXimBadSomething},
};

// Pairs a style the client may ask for with the layout kind used by the area code. Kind 0 computes
// no areas, kind 1 gives the preedit the whole focus window, kind 2 places the preedit beside the
// status area, and kind 3 ends computeArea1 after the status part.
struct StyleEntry {
  uint32_t style;
  int kind;
};
// GetIMValuesList sends these styles in this order and writes their number, 6, as a literal in two
// places, so adding a row means changing both.
constexpr StyleEntry kStyles[] = {{0x104, 1}, {0x404, 1}, {0x101, 2}, {0x202, 3}, {0x402, 3}, {0x408, 0}};

const char kFontSetDefault[] = "";

XimConnection* Conn(XimInputContext* ic) { return ic->im->connection; }

void Err(XimInputContext* ic, int code, const char* detail) {
  XimSendError(Conn(ic), code, ic->im->id, ic->id, detail);
}

// kTop maps to the preedit block. Callers turn away top-level block attributes before using the
// result, except the spot location, which belongs to the preedit anyway.
XimAttrBlock* BlockOf(XimInputContext* ic, Block b) { return b == kStatus ? &ic->status : &ic->preedit; }

// Records that a value was given and, separately, whether it differs from the stored one. The
// caller must compare before it stores the new value, or the changed bit would never be set.
void Mark(XimAttrBlock* blk, uint32_t bit, bool differs) {
  blk->specified |= bit;
  if (differs) blk->changed |= bit;
}

// Looks a window up and records its size and its screen's root.
bool CheckWindow(uint32_t id, uint16_t* width, uint16_t* height, uint32_t* root) {
  ImTrace("  ");
  ImTrace("CheckWindow(win: 0x%08x)\n", id);
  WindowRecord* w = ImLookupWindow(id);
  // On failure the outputs are left alone, so the caller keeps the geometry of the last successful
  // lookup.
  if (!w) return false;
  *width = w->drawable.width;
  *height = w->drawable.height;
  WindowRecord* r = RootOf(w);
  *root = r ? r->drawable.id : 0;
  return true;
}

// Declared early because Setter and this function call each other: a nested list is a value whose
// setter walks a list again.
bool SetICValuesList(XimInputContext* ic, XimBody list, Block block, uint32_t op);

// Checks one value's size and place, then stores it. A false result means an error has already
// been sent, and callers must not send a second one.
bool Setter(XimInputContext* ic, int id, XimBody v, Block block, uint32_t op) {
  const AttrEntry& a = kIcAttrs[id];
  ImTrace("  imAttribute:%s()\n", a.setter ? a.setter : a.name);
  // Zero means the type has no fixed size: a font set is checked against its own length prefix,
  // and a nested list is checked entry by entry as it is walked.
  uint32_t need = 0;
  switch (a.type) {
    case kTypeCard32:
    case kTypeWindow:
    case kTypePoint: need = 4; break;
    case kTypeRectangle: need = 8; break;
    case kTypeCard16: need = 2; break;
    default: break;
  }
  // A font set is a 16-bit name length followed by the name, so a 5-byte name needs at least 7
  // bytes. Testing for 2 bytes first makes sure that the prefix itself is there.
  bool sizeBad = need ? v.length != need : (a.type == kTypeFontSet && (v.length < 2 || v.length < 2u + v.u16(0)));
  if (sizeBad) {
    ImTrace("    ");
    ImTrace("bad size error for IC #%d\n", static_cast<int>(ic->id));
    Err(ic, a.sizeError, "invalid size of attribute value");
    return false;
  }
  bool blockAttr = id >= kArea && id <= kCursor;
  // Block attributes need a nested list to say which block they mean. The spot location is let
  // through at the top level because only the preedit has one.
  if (blockAttr && block == kTop && id != kSpotLocation) {
    ImTrace("    ");
    ImTrace("unnested error for IC #%d\n", static_cast<int>(ic->id));
    Err(ic, kXimBadSomething, "either preedit or status specification required");
    return false;
  }
  XimAttrBlock* blk = BlockOf(ic, block);
  switch (id) {
    case kInputStyle: {
      uint32_t s = v.u32(0);
      ImTrace("input style: %u\n", s);
      ic->commonSpecified |= kCommonInputStyle;
      if (s != ic->inputStyle) ic->commonChanged |= kCommonInputStyle;
      ic->inputStyle = s;
      ic->state->placement = s;
      return true;
    }
    case kClientWindow: {
      // The client window can be set once in the life of an IC; a second attempt fails even with
      // the same ID.
      if (ic->commonSpecified & kCommonClientWindow) {
        ImTrace("    ");
        ImTrace("client window already specified\n");
        Err(ic, kXimBadClientWindow, "ClientWindow already set");
        return false;
      }
      ic->clientWindow = v.u32(0);
      ImTrace("client window: 0x%08x\n", ic->clientWindow);
      ic->commonSpecified |= kCommonClientWindow;
      // Marked as changed without comparing, so that CheckCommonAttributes looks the window up
      // whatever ID was sent.
      ic->commonChanged |= kCommonClientWindow;
      return true;
    }
    case kFocusWindow: {
      uint32_t w = v.u32(0);
      ImTrace("focus window: 0x%08x\n", w);
      ic->commonSpecified |= kCommonFocusWindow;
      if (w != ic->focusWindow) ic->commonChanged |= kCommonFocusWindow;
      ic->focusWindow = w;
      return true;
    }
    case kPreeditAttributes:
    case kStatusAttributes:
      // A nested list inside a nested list is refused, which also limits the recursion through
      // SetICValuesList to one extra level.
      if (block != kTop) {
        Err(ic, kXimBadSomething, "corrupted nested list");
        return false;
      }
      return SetICValuesList(ic, v, id == kPreeditAttributes ? kPreedit : kStatus, op);
    case kArea: {
      int16_t x = v.i16(0), y = v.i16(2);
      uint16_t w = v.u16(4), h = v.u16(6);
      ImTrace("area: %d, %d, %d, %d\n", x, y, w, h);
      Mark(blk, kAttrArea, x != blk->areaX || y != blk->areaY || w != blk->areaWidth || h != blk->areaHeight);
      blk->areaX = x;
      blk->areaY = y;
      blk->areaWidth = w;
      blk->areaHeight = h;
      return true;
    }
    case kAreaNeeded: {
      // The first four bytes of the rectangle are ignored: the client asks for a size, and
      // computeArea1 works out the position.
      uint16_t w = v.u16(4), h = v.u16(6);
      ImTrace("area needed: %d, %d\n", w, h);
      Mark(blk, kAttrAreaNeeded, w != blk->neededWidth || h != blk->neededHeight);
      blk->neededWidth = w;
      blk->neededHeight = h;
      return true;
    }
    case kSpotLocation: {
      if (block == kStatus) {
        ImTrace("    ");
        ImTrace("spot location specified in a status attribute list\n");
        Err(ic, kXimBadSpotLocation, "spot location isn't a status attribute");
        return false;
      }
      int16_t x = v.i16(0), y = v.i16(2);
      ImTrace("    ");
      ImTrace("spot location: %d, %d\n", x, y);
      XimSetSpotLocation(ic, x, y);
      // Called for each accepted spot location, even when the position has not changed.
      XimSetFocus(ic);
      return true;
    }
    case kStdColormap: return true;  // checked, never kept
    case kFontSet: {
      uint32_t n = v.u16(0);
      const char* name = reinterpret_cast<const char*>(v.p + 2);
      // The same name again keeps the existing copy and leaves the changed bit alone. The name on
      // the wire has no terminating NUL, so lengths are compared before bytes.
      if (blk->fontSet && std::strlen(blk->fontSet) == n && std::memcmp(blk->fontSet, name, n) == 0) {
        blk->specified |= kAttrFontSet;
        return true;
      }
      // The new copy is made before the old one is freed, so a failed allocation leaves the
      // previous name in place. The extra byte is for the NUL that strlen relies on later.
      char* copy = static_cast<char*>(Xalloc(n + 1));
      if (!copy) {
        Err(ic, 1, "no memory for the font set name");
        return false;
      }
      std::memcpy(copy, name, n);
      copy[n] = 0;
      XallocFree(blk->fontSet);
      blk->fontSet = copy;
      Mark(blk, kAttrFontSet, true);
      return true;
    }
    case kLineSpace: {
      int16_t l = v.i16(0);
      ImTrace("line space: %d\n", l);
      Mark(blk, kAttrLineSpace, l != blk->lineSpace);
      blk->lineSpace = l;
      return true;
    }
    default: break;
  }
  // What remains are plain 32-bit values whose size was checked above. They differ only in field,
  // bit and trace text, so they share one store path.
  uint32_t value = v.u32(0);
  uint32_t* field = nullptr;
  uint32_t bit = 0;
  const char* trace = nullptr;
  switch (id) {
    case kColormap: field = &blk->colormap, bit = kAttrColormap, trace = "colormap: 0x%08x\n"; break;
    case kForeground: field = &blk->foreground, bit = kAttrForeground, trace = "foreground: #%08x\n"; break;
    case kBackground: field = &blk->background, bit = kAttrBackground, trace = "background: #%08x\n"; break;
    case kBgPixmap: field = &blk->bgPixmap, bit = kAttrBgPixmap, trace = "background pixmap: 0x%08x\n"; break;
    case kCursor: field = &blk->cursor, bit = kAttrCursor, trace = "cursor: 0x%08x\n"; break;
    default: return true;
  }
  ImTrace(trace, value);
  Mark(blk, bit, value != *field);
  *field = value;
  return true;
}

// Applies the entries in order and stops at the first bad one. Entries before it stay stored,
// since nothing is rolled back; the caller learns of the failure from the false result.
bool SetICValuesList(XimInputContext* ic, XimBody list, Block block, uint32_t op) {
  ImTrace("  ");
  ImTrace("SetICValues to #%d-%d\n", static_cast<int>(ic->im->id), static_cast<int>(ic->id));
  uint32_t off = 0;
  while (off < list.length) {
    // An entry starts with a 16-bit ID and a 16-bit length, so fewer than 4 bytes left can't hold
    // one.
    uint32_t left = list.length - off;
    if (left < 4) {
      ImTrace("    ");
      ImTrace("attribute data length < 4\n");
      Err(ic, kXimBadSomething, "Bad attribute data");
      return false;
    }
    uint32_t id = list.u16(off), n = list.u16(off + 2);
    // Values are padded to a multiple of 4 on the wire: a 2-byte lineSpace takes 4 + 4 = 8 bytes.
    // The padding must be present for the last entry too, or the next test rejects it.
    uint64_t entry = 4 + ((uint64_t{n} + 3) & ~uint64_t{3});
    if (entry > left) {
      ImTrace("    ");
      ImTrace("attribute data length > request length\n");
      Err(ic, kXimBadSomething, "Bad attribute length");
      return false;
    }
    // Rejects the separator as well as unknown IDs. Lists being set are bounded by their lengths,
    // and only lists of IDs in a get request use separators. The test must also come before
    // kIcAttrs is indexed.
    if (id >= kSeparator) {
      ImTrace("    ");
      ImTrace("invalid IC attribute ID %u\n", id);
      Err(ic, kXimBadSomething, "invalid IC attribute ID");
      return false;
    }
    if (!(kIcAttrs[id].ops & op)) {
      ImTrace("    ");
      ImTrace("invalid operation(%s) for IC attr %u\n", op == kOpCreate ? "create" : "set", id);
      Err(ic, kXimBadSomething, "invalid operation for this attribute");
      return false;
    }
    // The value is passed with its unpadded length n, so Setter's size check sees what the client
    // declared; the offset then moves on by the padded size.
    if (!Setter(ic, static_cast<int>(id), list.sub(off + 4, n), block, op)) return false;
    off += static_cast<uint32_t>(entry);
  }
  return true;
}

void FocusGeometryFromClient(XimInputContext* ic) {
  ic->focusWidth = ic->clientWidth;
  ic->focusHeight = ic->clientHeight;
  ic->focusRoot = ic->clientRoot;
}

// Checks only values that this request gave and changed. All problems are traced, but an error is
// sent only while *failed is still false, so a request gets one error at most from these checks.
bool CheckCommonAttributes(XimInputContext* ic, bool* failed) {
  ImTrace("  ");
  ImTrace("CheckAttr\n");
  uint32_t both = ic->commonSpecified & ic->commonChanged;
  if (both & kCommonInputStyle) {
    int kind = -1;
    // Looks for an exact match. 0x101 gives kind 2, while 0x408 gives kind 0, which is why "not
    // found" has to be -1 and not 0.
    for (const StyleEntry& s : kStyles)
      if (s.style == ic->inputStyle) kind = s.kind;
    if (kind < 0) {
      ImTrace("unsupported input style\n");
      if (!*failed) Err(ic, kXimBadStyle, "unsupported input style");
      *failed = true;
    } else {
      ic->styleKind = kind;
    }
  }
  if (both & kCommonClientWindow) {
    if (!CheckWindow(ic->clientWindow, &ic->clientWidth, &ic->clientHeight, &ic->clientRoot)) {
      ImTrace("invalid client window ID\n");
      if (!*failed) Err(ic, kXimBadClientWindow, "invalid client window ID");
      *failed = true;
    }
  }
  if (both & kCommonFocusWindow) {
    // Reuses the client window's geometry instead of looking the same window up twice. This needs
    // the client window check above to run first, as both may arrive in one request.
    if ((ic->commonSpecified & kCommonClientWindow) && ic->focusWindow == ic->clientWindow) {
      FocusGeometryFromClient(ic);
    } else if (!CheckWindow(ic->focusWindow, &ic->focusWidth, &ic->focusHeight, &ic->focusRoot)) {
      ImTrace("invalid focus window ID\n");
      if (!*failed) Err(ic, kXimBadFocusWindow, "invalid focus window ID");
      *failed = true;
    }
  }
  return !*failed;
}

// Checks what the setters could not refuse by size alone. Clearing a specified bit makes the value
// count as never set, so that a later read works out a default.
void CheckAttr(XimInputContext* ic, Block block, bool* failed) {
  XimAttrBlock* b = BlockOf(ic, block);
  ImTrace("  ");
  ImTrace("CheckAttr(%s)\n", block == kPreedit ? "preedit" : "status");
  uint32_t both = b->specified & b->changed;
  // An area without width or height fails the request, and computeArea2 fills in a usable one at
  // the next read.
  if ((both & kAttrArea) && (b->areaWidth == 0 || b->areaHeight == 0)) {
    b->specified &= ~kAttrArea;
    ImTrace("zero area width/height\n");
    if (!*failed) Err(ic, kXimBadArea, "invalid area width/height");
    *failed = true;
  }
  // Unlike a bad area this doesn't fail the request. A line space of 1 is dropped, and
  // SetDefaultValue puts 2 in its place when it is next needed.
  if ((both & kAttrLineSpace) && b->lineSpace < 2) {
    b->specified &= ~kAttrLineSpace;
    ImTrace("line space too small %d\n", b->lineSpace);
  }
}

// ---- defaults ----

void SetDefaultValue(XimInputContext* ic, Block block);

// Fills in the block's defaults first, so the layout code gets a line space even when the client
// never gave one.
int16_t LineSpaceOf(XimInputContext* ic, Block block) {
  SetDefaultValue(ic, block);
  return BlockOf(ic, block)->lineSpace;
}

// Called before each layout, so sizes follow a client window that was resized since the last
// request. The lookup result is ignored: if it fails, the last known size is used. The focus
// geometry is copied afterwards so that it takes the fresh values.
void RefreshClientGeometry(XimInputContext* ic) {
  if (ic->commonSpecified & kCommonClientWindow)
    CheckWindow(ic->clientWindow, &ic->clientWidth, &ic->clientHeight, &ic->clientRoot);
  if (!(ic->commonSpecified & kCommonFocusWindow) || ic->focusWindow == ic->clientWindow)
    FocusGeometryFromClient(ic);
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Works out the needed areas of the status and, for kind 2, of the preedit. Take a 500 x 300
// client window, line spaces of 2 and nothing requested: the status gets 500 / 5 = 100 by 10 at
// (0, 290), and the preedit gets (500 - 100) / 2 = 200 by 10 at (100, 290). The kAttrAreaNeeded
// bit isn't set here, so a computed size is never taken for a client's request and is worked out
// anew each time.
void computeArea1(XimInputContext* ic) {
  ImTrace("  ");
  ImTrace("computeArea1\n");
  if (ic->styleKind == 0) return;
  RefreshClientGeometry(ic);
  XimAttrBlock& st = ic->status;
  int32_t l = LineSpaceOf(ic, kStatus);
  // With a line space of 2 this is 3 x 4 = 12, raised to the minimum of 16. The sums use int32_t
  // so that they don't wrap in 16 bits before the maximum is taken.
  int32_t minWidth = Max(3 * (l + 2), 16);
  int32_t height = Max(l + 2, 10);
  int32_t width;
  if (st.specified & kAttrAreaNeeded) {
    ImTrace("status areaNeeded was:(%d,%d)\n", st.neededWidth, st.neededHeight);
    width = st.neededWidth;
    height = Max(height, st.neededHeight);
  } else {
    width = ic->clientWidth / 5;
  }
  width = Max(width, minWidth);
  st.neededX = 0;
  // Places the area against the bottom edge of the client window; the preedit below is placed the
  // same way.
  st.neededY = static_cast<int16_t>(ic->clientHeight - height);
  st.neededWidth = static_cast<uint16_t>(width);
  st.neededHeight = static_cast<uint16_t>(height);
  ImTrace("status areaNeeded is now:(%d, %d, %d, %d)\n", st.neededX, st.neededY, st.neededWidth, st.neededHeight);
  if (ic->styleKind != 2) return;
  XimAttrBlock& pe = ic->preedit;
  int32_t lp = LineSpaceOf(ic, kPreedit);
  if (pe.specified & kAttrAreaNeeded) ImTrace("preedit areaNeeded was:(%d,%d)\n", pe.neededWidth, pe.neededHeight);
  int32_t pw = Max((ic->clientWidth - width) / 2, 16);
  int32_t ph = Max(lp + 2, 10);
  // A client's request can only enlarge the computed size. The result is stored over the request,
  // and the bit stays set, so later calls start from the enlarged size.
  if ((pe.specified & kAttrAreaNeeded) && pe.neededWidth > pw) pw = pe.neededWidth;
  if ((pe.specified & kAttrAreaNeeded) && pe.neededHeight > ph) ph = pe.neededHeight;
  pe.neededX = static_cast<int16_t>(width);
  pe.neededY = static_cast<int16_t>(ic->clientHeight - ph);
  pe.neededWidth = static_cast<uint16_t>(pw);
  pe.neededHeight = static_cast<uint16_t>(ph);
  ImTrace("preedit areaNeeded is now:(%d, %d, %d, %d)\n", pe.neededX, pe.neededY, pe.neededWidth, pe.neededHeight);
}

// Fills in the areas the client left out and keeps those it gave. For kind 0 nothing is computed,
// and a read returns the fields as they stand.
void computeArea2(XimInputContext* ic) {
  ImTrace("  ");
  ImTrace("computeArea2\n");
  if (ic->styleKind == 0) return;
  // Must come first: it refreshes the focus window size and the needed areas that the defaults
  // below are copied from.
  computeArea1(ic);
  XimAttrBlock& pe = ic->preedit;
  if (!(pe.specified & kAttrArea)) {
    if (ic->styleKind == 1) {
      pe.areaX = 0, pe.areaY = 0, pe.areaWidth = ic->focusWidth, pe.areaHeight = ic->focusHeight;
    } else {
      pe.areaX = pe.neededX, pe.areaY = pe.neededY, pe.areaWidth = pe.neededWidth, pe.areaHeight = pe.neededHeight;
    }
    // Once marked, the area is kept as if it had been given, and later reads return the same
    // rectangle without a new layout.
    pe.specified |= kAttrArea;
  }
  XimAttrBlock& st = ic->status;
  if (!(st.specified & kAttrArea)) {
    st.areaX = st.neededX, st.areaY = st.neededY, st.areaWidth = st.neededWidth, st.areaHeight = st.neededHeight;
    st.specified |= kAttrArea;
  }
}

// Gives every missing value its default except the area, the needed area and the standard
// colormap, which are handled elsewhere. Only the specified bits are set, not the changed bits, so
// defaults are not checked as if a client had sent them.
void SetDefaultValue(XimInputContext* ic, Block block) {
  XimAttrBlock* b = BlockOf(ic, block);
  uint32_t missing = ~b->specified & (kAttrForeground | kAttrBackground | kAttrColormap | kAttrBgPixmap |
                                      kAttrLineSpace | kAttrCursor | kAttrFontSet | kAttrSpot);
  if (!missing) return;
  ImTrace("  ");
  ImTrace("SetDefaultValue(%s)\n", block == kPreedit ? "preedit" : "status");
  if (missing & kAttrForeground) b->foreground = 0;
  if (missing & kAttrBackground) b->background = 1;
  if (missing & kAttrColormap) b->colormap = 0;
  if (missing & kAttrBgPixmap) b->bgPixmap = 0;
  if (missing & kAttrCursor) b->cursor = 0;
  if (missing & (kAttrFontSet | kAttrLineSpace)) {
    if (missing & kAttrFontSet) {
      XallocFree(b->fontSet);
      // A null pointer stands for the empty name, so the default needs no allocation; Getter
      // handles it.
      b->fontSet = nullptr;  // the default: an empty name
    }
    if (missing & kAttrLineSpace) {
      ImTrace("  imAttribute:%s()\n", "changeFonts");
      b->lineSpace = 2;
    }
  }
  if ((missing & kAttrSpot) && block == kPreedit) b->spotX = 0, b->spotY = 0;
  // This marks the spot location in the status block as well, although no value is stored there.
  // Without it, the early return above would never be taken for that block.
  b->specified |= missing;
}

// ---- getting values ----

void PutValueHeader(XimConnection* c, int id, size_t length) {
  XimPut16(c, static_cast<uint16_t>(id));
  XimPut16(c, static_cast<uint16_t>(length));
}

// 1 written, 0 an error was sent.
bool Getter(XimInputContext* ic, int id, Block block, size_t replyOffset) {
  XimConnection* c = Conn(ic);
  // An error goes alone: the reply written so far is taken back first.
  auto fail = [&](int code, const char* detail) {
    XimDiscard(c, replyOffset);
    Err(ic, code, detail);
    return false;
  };
  const AttrEntry& a = kIcAttrs[id];
  ImTrace("  imAttribute:%s()\n", a.getter ? a.getter : a.name);
  bool blockAttr = id >= kArea && id <= kCursor;
  // Reading has no top-level exception for the spot location, unlike Setter: it must be asked for
  // inside a preedit list.
  if (blockAttr && block == kTop) return fail(kXimBadSomething, "either preedit or status specification required");
  if (id == kSpotLocation && block == kStatus) return fail(kXimBadSomething, "spot location isn't a status attribute");
  XimAttrBlock* b = BlockOf(ic, block);
  auto put32 = [&](uint32_t v) {
    PutValueHeader(c, id, 4);
    XimPut32(c, v);
  };
  switch (id) {
    case kInputStyle: put32(ic->inputStyle); return true;
    case kClientWindow:
      if (!(ic->commonSpecified & kCommonClientWindow)) {
        ImTrace("getClientWindow without setting client window previously\n");
        return fail(kXimBadClientWindow, "client window not specified yet");
      }
      put32(ic->clientWindow);
      return true;
    case kFocusWindow:
      // Without a focus window the client window takes its place and is recorded as specified. As
      // the client window can't be set again, this stored default stays in step with it.
      if (!(ic->commonSpecified & kCommonFocusWindow)) {
        if (!(ic->commonSpecified & kCommonClientWindow)) {
          ImTrace("getFocusWindow without setting focus/client window previously\n");
          return fail(kXimBadFocusWindow, "neither of client/focus window not specified yet");
        }
        ImTrace("  ");
        ImTrace("SetDefaultValue\n");
        ImTrace("    ");
        ImTrace("default focus window: 0x%08x\n", ic->clientWindow);
        ic->focusWindow = ic->clientWindow;
        ic->commonSpecified |= kCommonFocusWindow;
        FocusGeometryFromClient(ic);
      }
      put32(ic->focusWindow);
      return true;
    case kFilterEvents: put32(3); return true;  // KeyPress and KeyRelease
    case kStdColormap:
      ImTrace("client asks standard colormap, but not specified\n");
      put32(0);
      return true;
    default: break;
  }
  if (id == kArea) {
    // The computed default is written to both blocks, so asking for one block's area also settles
    // the other's.
    if (!(b->specified & kAttrArea)) computeArea2(ic);
    PutValueHeader(c, id, 8);
    XimPut16(c, static_cast<uint16_t>(b->areaX));
    XimPut16(c, static_cast<uint16_t>(b->areaY));
    XimPut16(c, b->areaWidth);
    XimPut16(c, b->areaHeight);
    return true;
  }
  if (id == kAreaNeeded) {
    // Runs on every read, even when the client gave a size, because the position and the minimum
    // size depend on the current window and line space.
    computeArea1(ic);
    ImTrace("area needed: %d, %d, %d, %d\n", b->neededX, b->neededY, b->neededWidth, b->neededHeight);
    PutValueHeader(c, id, 8);
    XimPut16(c, static_cast<uint16_t>(b->neededX));
    XimPut16(c, static_cast<uint16_t>(b->neededY));
    XimPut16(c, b->neededWidth);
    XimPut16(c, b->neededHeight);
    return true;
  }
  // From here on the values can be read straight from the block, since each one is now either the
  // client's or a default. The area cases return earlier because their defaults come from the
  // layout code.
  SetDefaultValue(ic, block);
  switch (id) {
    case kSpotLocation:
      PutValueHeader(c, id, 4);
      XimPut16(c, static_cast<uint16_t>(b->spotX));
      XimPut16(c, static_cast<uint16_t>(b->spotY));
      return true;
    case kColormap: put32(b->colormap); return true;
    case kForeground: put32(b->foreground); return true;
    case kBackground: put32(b->background); return true;
    case kBgPixmap: put32(b->bgPixmap); return true;
    case kCursor: put32(b->cursor); return true;
    case kLineSpace: put32(static_cast<uint32_t>(static_cast<int32_t>(b->lineSpace))); return true;
    case kFontSet: {
      const char* name = b->fontSet ? b->fontSet : kFontSetDefault;
      size_t n = std::strlen(name);
      // Keeps 2 + n within the 16-bit length field: at most 2 + 65520 = 65522.
      if (n > 0xFFF0) n = 0xFFF0;
      PutValueHeader(c, id, 2 + n);
      XimPut16(c, static_cast<uint16_t>(n));
      XimPutBytes(c, name, static_cast<int64_t>(n));
      XimPad(c);
      return true;
    }
    default: return true;
  }
}

// Walks the IDs from *pos; a nested level ends at its separator.
bool GetICValuesList(XimInputContext* ic, XimBody ids, uint32_t* pos, Block block, size_t replyOffset) {
  XimConnection* c = Conn(ic);
  // An odd byte left at the end is ignored. The position is shared with the caller, so after a
  // nested list the outer level goes on just past the separator.
  while (*pos + 2 <= ids.length) {
    uint32_t id = ids.u16(*pos);
    *pos += 2;
    if (id > kSeparator) {
      ImTrace("    ");
      ImTrace("invalid IC attribute ID(%u) specified\n", id);
      XimDiscard(c, replyOffset);
      Err(ic, kXimBadSomething, "invalid IC attribute ID");
      return false;
    }
    // At the top level there is no open list for a separator to close, so it is an error there. In
    // a nested list it returns to the level above.
    if (id == kSeparator) {
      if (block == kTop) {
        ImTrace("    ");
        ImTrace("getICvalues: unmatched separator\n");
        XimDiscard(c, replyOffset);
        Err(ic, kXimBadSomething, "corrupted nested list");
        return false;
      }
      return true;
    }
    if (!(kIcAttrs[id].ops & kOpGet)) {
      ImTrace("    ");
      ImTrace("invalid operation(get) for IC attr %u\n", id);
      XimDiscard(c, replyOffset);
      Err(ic, kXimBadSomething, "invalid operation(ICGetValues) for this attribute");
      return false;
    }
    if (id == kPreeditAttributes || id == kStatusAttributes) {
      if (block != kTop) {
        XimDiscard(c, replyOffset);
        Err(ic, kXimBadSomething, "corrupted nested list");
        return false;
      }
      XimPut16(c, static_cast<uint16_t>(id));
      // The size of the nested list isn't known yet, so a zero holds its place. An offset is kept
      // rather than a pointer because the output buffer can grow while values are added.
      size_t lengthAt = XimOutOffset(c);
      XimPut16(c, 0);
      size_t start = XimOutOffset(c);
      // The same replyOffset goes down to the nested level, so an error there takes back the whole
      // reply and not just the nested part. The error has been sent by then, so this level only
      // passes the failure up.
      if (!GetICValuesList(ic, ids, pos, id == kPreeditAttributes ? kPreedit : kStatus, replyOffset)) return false;
      // Asking for preeditAttributes with only the spot location sends the IDs 4, 8, 17. The
      // nested part is then a 4-byte header and 4 bytes of value, and the length becomes 8.
      XimPut16At(c, lengthAt, static_cast<uint16_t>(XimOutOffset(c) - start));
      XimPad(c);
      continue;
    }
    ImTrace("  ");
    ImTrace("GetICValues to #%d-%d\n", static_cast<int>(ic->im->id), static_cast<int>(ic->id));
    if (!Getter(ic, static_cast<int>(id), block, replyOffset)) return false;
  }
  // A missing separator is tolerated: the end of the IDs closes the list, and the reply is sent as
  // usual.
  if (block != kTop) ImTrace("nested list doesn't end with separator\n");
  return true;
}

// Writes one description as ID, type, name length and name. For "area" that is 6 + 4 = 10 bytes
// before padding, and the name length is 4.
void PutAttr(XimConnection* c, int id, int type, const char* name) {
  size_t n = std::strlen(name);
  XimPut16(c, static_cast<uint16_t>(id));
  XimPut16(c, static_cast<uint16_t>(type));
  XimPut16(c, static_cast<uint16_t>(n));
  XimPutBytes(c, name, static_cast<int64_t>(n));
  XimPad(c);
}

}  // namespace

// Describes the one IM attribute, with ID 0, which is also the only ID GetIMValuesList answers.
// The length is written last, once the size of the list is known.
void PutIMAttrList(XimConnection* c) {
  size_t lengthAt = XimOutOffset(c);
  XimPut16(c, 0);
  size_t start = XimOutOffset(c);
  PutAttr(c, 0, kTypeStyles, "queryInputStyle");
  XimPut16At(c, lengthAt, static_cast<uint16_t>(XimOutOffset(c) - start));
}

void PutICAttrList(XimConnection* c) {
  size_t lengthAt = XimOutOffset(c);
  XimPut16(c, 0);
  // Two filler bytes after the length. The list starts after them, so they aren't counted.
  XimPut16(c, 0);
  size_t start = XimOutOffset(c);
  // The index is sent as the attribute's ID, and the client uses it in later lists. The separator
  // is described too, since clients need its ID to end nested lists in a get request.
  for (int i = 0; i < kAttrCount; ++i) PutAttr(c, i, kIcAttrs[i].type, kIcAttrs[i].name);
  XimPut16At(c, lengthAt, static_cast<uint16_t>(XimOutOffset(c) - start));
}

// Entry point for both creating an IC and changing one. It stores the values, then checks them as
// a whole, because a style or window can only be judged after the entire list is read. On false
// the client has already been sent an error, and values stored before the failure remain.
bool IMSetICValues(XimInputContext* ic, XimBody list, int major) {
  ImTrace("  ");
  ImTrace("IMSetICValues\n");
  // The changed bits describe one request only. Left over from an earlier one, they would make the
  // checks run again on values this request didn't touch.
  ic->commonChanged = 0;
  ic->preedit.changed = 0;
  ic->status.changed = 0;
  // Major opcode 50 is treated as a creation and any other as a change, which decides the
  // operations allowed for each attribute.
  uint32_t op = major == 50 ? kOpCreate : kOpSet;
  bool failed = !SetICValuesList(ic, list, kTop, op);
  ImTrace("  ");
  ImTrace("CheckICAttributes\n");
  // The checks run even after a failed list, since some of them drop bad values. Passing the
  // failed flag in keeps them from sending a second error.
  CheckCommonAttributes(ic, &failed);
  CheckAttr(ic, kPreedit, &failed);
  CheckAttr(ic, kStatus, &failed);
  // Only a creation must bring a style. A later change can't set one, and the IC already has the
  // style it was made with.
  if (!failed && op == kOpCreate && !(ic->commonSpecified & kCommonInputStyle)) {
    ImTrace("    ");
    ImTrace("input style not specified by CreateIC\n");
    Err(ic, kXimBadSomething, "inputStyle resource must be set");
    failed = true;
  }
  if (ic->flags & kIcConverting) {
    ImTrace("ChangeConversionAttributes\n");
    ImTrace("MakeConvAttributes\n");
  }
  return !failed;
}

// Answers each requested ID with the list of supported styles. On failure the reply is taken back
// to replyOffset and the error is sent alone, so the caller must not finish the reply.
bool GetIMValuesList(XimInputMethod* im, XimBody ids, size_t replyOffset) {
  XimConnection* c = im->connection;
  ImTrace("  ");
  ImTrace("GetIMValues\n");
  size_t lengthAt = XimOutOffset(c);
  XimPut16(c, 0);
  size_t start = XimOutOffset(c);
  for (uint32_t off = 0; off + 2 <= ids.length; off += 2) {
    uint32_t id = ids.u16(off);
    if (id > 0) {
      XimDiscard(c, replyOffset);
      XimSendError(c, kXimBadSomething, im->id, 0, "invalid IM attribute ID");
      return false;
    }
    ImTrace("  imAttribute:%s()\n", "getQueryInputStyle");
    XimPut16(c, 0);
    // The value is the 16-bit count, 2 bytes of filler and six 32-bit styles: 4 + 24 = 28 bytes.
    // With the 4-byte ID and length in front, one request adds 32 to the list length.
    XimPut16(c, 4 + 4 * 6);
    XimPut16(c, 6);
    XimPut16(c, 0);
    for (const StyleEntry& s : kStyles) XimPut32(c, s.style);
  }
  XimPut16At(c, lengthAt, static_cast<uint16_t>(XimOutOffset(c) - start));
  return true;
}

// Writes the list length, 2 uncounted filler bytes and the values. Asking for inputStyle alone
// gives a list length of 8. On false the partial reply is already gone, so the length must not be
// patched.
bool getICvalues(XimInputContext* ic, XimBody ids, size_t replyOffset) {
  XimConnection* c = Conn(ic);
  size_t lengthAt = XimOutOffset(c);
  XimPut16(c, 0);
  XimPut16(c, 0);
  size_t start = XimOutOffset(c);
  uint32_t pos = 0;
  if (!GetICValuesList(ic, ids, &pos, kTop, replyOffset)) return false;
  XimPut16At(c, lengthAt, static_cast<uint16_t>(XimOutOffset(c) - start));
  return true;
}

// Keeps the spot in two places: the preedit block answers later reads, and the conversion state
// carries it to the IME. Both must be updated together, and ic->state must already exist.
void XimSetSpotLocation(XimInputContext* ic, int16_t x, int16_t y) {
  XimAttrBlock& pe = ic->preedit;
  Mark(&pe, kAttrSpot, x != pe.spotX || y != pe.spotY);
  pe.spotX = x;
  pe.spotY = y;
  ic->state->spotX = x;
  ic->state->spotY = y;
}

// The font set names are the only memory the blocks own. Clearing the pointers keeps a freed name
// from being used again through this IC.
void FreeICAttributes(XimInputContext* ic) {
  XallocFree(ic->preedit.fontSet);
  XallocFree(ic->status.fontSet);
  ic->preedit.fontSet = nullptr;
  ic->status.fontSet = nullptr;
}

// Marks everything as never set, so that defaults apply until the client sends values. It
// overwrites the fontSet pointers without freeing them, so an IC already in use needs
// FreeICAttributes first.
void XimInitICAttributes(XimInputContext* ic) {
  ic->styleKind = 0;
  ic->commonSpecified = ic->commonChanged = 0;
  ic->preedit = XimAttrBlock{};
  ic->status = XimAttrBlock{};
}
