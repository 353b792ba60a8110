// The kinput2 conversion server: selection-based conversion requests with
// conversion attributes ("PROTOCOL-2.0") or without them (the older form),
// the profile on the root, one record per requesting window, and the
// committed COMPOUND_TEXT delivered by replacing a property of the
// requestor window.
#include <cstdio>
#include <cstring>

#include "core/os/client.h"
#include "core/os/xalloc.h"
#include "core/protocol/events.h"
#include "core/protocol/property.h"
#include "core/protocol/window.h"
#include "core/os/xproto.h"
#include "im/im.h"
#include "wm/wm.h"

namespace {

// Keeps one record per requestor window; gCurrent is the one whose attributes were handled last,
// and committed text goes to its property. A conversion request finds or makes the record, opens
// the IME and answers with a notify message. The record goes when the client ends the conversion,
// its window is destroyed or the idle check sees the IME closed. Attributes come inside an event
// or in properties that may refer to further properties. KinputServerInit must run first in each
// start-up, as it makes the atoms and marks the server as started.
const char kWho[] = "Kinput ";

struct KinputAtoms {
  Atom selection, oldSelection, compoundText, conversionString, notify, end, attribute, request, attributeNotify,
      endRequest, profile, attributeType, protocol2;
};
KinputAtoms gA{};
// The ImGeneration under which KinputServerInit last ran; 0 means not started.
uint32_t gStartedIn = 0;

// Attribute flags.
constexpr uint32_t kSpot = 0x1, kFocus = 0x2, kClientArea = 0x4, kStatusArea = 0x8, kColormap = 0x10,
                   kColor = 0x20, kBgPixmap = 0x40, kLineSpacing = 0x80, kFontAtoms = 0x100, kCursor = 0x200;

struct Rect16 {
  int16_t x, y;
  uint16_t width, height;
};

struct KinputClient {
  int protocol;  // 1 old protocol, 2 kinput2 protocol
  int constant;  // 3
  uint32_t requestFocus;  // the focus window at the time of the request
  uint32_t requestor;
  Atom selection;
  Atom target;
  // Where committed text is stored: the property named by the latest request, or CONVERSION_STRING
  // when it named none.
  Atom property;
  uint32_t flags;
  int16_t spotX, spotY;
  uint32_t focusWindow;
  Rect16 clientArea, statusArea;
  uint32_t foreground, background, bgPixmap, lineSpacing;
  void (*endHook)(KinputClient*);
  void (*deleteHook)(KinputClient*);
  // Owned by the record and freed with it in deleteClient.
  ConversionState* state;
  KinputClient* next;
};

KinputClient* gClients = nullptr;
// Points into the gClients list and owns nothing, so deleteClient has to clear it before the
// record is freed.
KinputClient* gCurrent = nullptr;
// Moved by focus changes and also by a client's FocusWindow attribute. It is compared with
// requestFocus to decide whether a new spot reaches the IME.
uint32_t gLastFocus = 0;

// Bytes for one attribute property, which is 1024 words. A longer property is refused whole by
// ImGetProperty.
constexpr size_t kAttributeArea = 4096;
constexpr int kMaxIndirection = 16;

// False from the moment IMServerInit raises the generation until KinputServerInit runs again,
// which keeps the entry points away from old records.
bool Started() { return gStartedIn && gStartedIn == ImGeneration; }

void NoopCallback(KinputClient*) {}

KinputClient* FindClient(uint32_t requestor) {
  for (KinputClient* c = gClients; c; c = c->next)
    if (c->requestor == requestor) return c;
  return nullptr;
}

void Send(uint32_t window, Atom type, uint32_t l0, uint32_t l1, uint32_t l2 = 0) {
  uint32_t l[5] = {l0, l1, l2, 0, 0};
  ImSendClientMessage32(window, type, l);
}

void deleteClient(KinputClient* c) {
  ImTrace("%s", kWho);
  ImTrace("deleteClient(window=0x%x)\n", c->requestor);
  // The hook runs while the record is still linked and complete. Once it is unlinked and freed
  // below, the caller must not use c again.
  if (c->deleteHook) c->deleteHook(c);
  if (gCurrent == c) gCurrent = nullptr;
  ImRemoveWindow(c->requestor);
  for (KinputClient** p = &gClients; *p; p = &(*p)->next)
    if (*p == c) {
      *p = c->next;
      XallocFree(c->state);
      XallocFree(c);
      return;
    }
  if (ImMode == 3) RootConv = 0;
  ImeSetOpen(0);
  ImePlaceComposition(nullptr, nullptr, nullptr);
  ImeEnableForThread(false);
  ImTrace("    ");
  ImTrace("deleteClient: cannot find the client in the client list!\n");
}

// Ends a conversion from either side and frees the record, so c is invalid on return. The
// CONVERSION_END message is sent first, as it needs the record's selection and requestor, and is
// left out when the window no longer exists.
void KinputStopConversion(KinputClient* c) {
  if (ImLookupWindow(c->requestor)) {
    Send(c->requestor, gA.end, c->selection, c->requestor);
    ImTrace("    ");
    ImTrace("Stop: Window [0x%x]\n", c->requestor);
  }
  if (ImMode == 3) RootConv = 0;
  c->state->spotX = c->state->spotY = -1;
  c->state->converting = 0;
  deleteClient(c);
}

bool LengthIs(const char* name, uint32_t have, uint32_t want, bool atLeast = false) {
  if (atLeast ? have >= want : have == want) return true;
  ImTrace("length of %s attribute is wrong\n", name);
  return false;
}

void TraceRefusal(const char* text) {
  ImTraceError(kWho, "setAttribute");
  ImTrace("%s", text);
}

void getAttributeFromProperty1(KinputClient* c, Atom property, bool startup, const Atom* chain, int depth);

// Applies one attribute. The header holds the code in its upper and the number of value words in
// its lower 16 bits: 0x00030001 is SpotLocation with one word. startup is true only while the
// first request is being handled, and chain lists the properties followed so far, for loop
// detection.
void setAttribute(KinputClient* c, uint32_t header, const uint32_t* v, bool startup, const Atom* chain, int depth) {
  // Whoever sets attributes becomes the current client and so the receiver of the next committed
  // string.
  gCurrent = c;
  ImTrace("%s", kWho);
  ImTrace("setAttribute()\n");
  uint32_t code = header >> 16, n = header & 0xFFFF;
  auto area = [&](Rect16* r) {
    // Two 16-bit values share a word, the first in the upper half: 0x00500018 as the second word
    // is width 80 and height 24.
    r->x = static_cast<int16_t>(v[0] >> 16), r->y = static_cast<int16_t>(v[0]);
    r->width = static_cast<uint16_t>(v[1] >> 16), r->height = static_cast<uint16_t>(v[1]);
  };
  switch (code) {
    case 0: ImTrace("None:\n"); return;
    case 1:
      if (!LengthIs("IndirectAttribute", n, 1)) return;
      ImTrace("IndirectAttribute:\n");
      // The value is the atom of another attribute property. The chain is handed on so that a
      // property leading back to itself is noticed.
      getAttributeFromProperty1(c, v[0], startup, chain, depth);
      return;
    case 2:
      if (!LengthIs("FocusWindow", n, 1)) return;
      c->focusWindow = v[0];
      c->flags |= kFocus;
      // Takes effect at once for the rest of the list: a SpotLocation that follows is checked
      // against this window.
      gLastFocus = v[0];
      ImTrace("FocusWindow: 0x%x\n", v[0]);
      return;
    case 3: {
      if (!LengthIs("SpotLocation", n, 1)) return;
      // Both halves are signed: 0x0064FFF0 is x 100, y -16.
      int16_t x = static_cast<int16_t>(v[0] >> 16), y = static_cast<int16_t>(v[0]);
      c->spotX = x, c->spotY = y;
      c->flags |= kSpot;
      // The spot reaches the conversion state only while the focus is the one the request was made
      // under. Otherwise it is just noted in the record.
      if (c->requestFocus == gLastFocus) {
        c->state->spotX = x;
        c->state->spotY = y;
        if (c->state->converting) {
          // The IME has to be enabled and open before a composition can be put back. The restore
          // empties the saved text, so later spot changes only move the window.
          ImeEnableForThread(true);
          ImeSetOpen(1);
          ImeRestoreComposition(c->state);
          WindowRecord* w = ImLookupWindow(c->requestor);
          // The requestor serves as both focus and client window. In multi-window mode the two
          // origins cancel out, and the spot itself gives the position.
          ImePlaceComposition(c->state, w, w);
        }
      }
      ImTrace("SpotLocation: x=%d, y=%d\n", x, y);
      return;
    }
    case 4:
    case 5: {
      if (!LengthIs(code == 4 ? "ClientArea" : "StatusArea", n, 2)) return;
      Rect16& r = code == 4 ? c->clientArea : c->statusArea;
      area(&r);
      c->flags |= code == 4 ? kClientArea : kStatusArea;
      ImTrace(code == 4 ? "ClientArea: %d,%d-%d,%d\n" : "StatusArea: %d,%d-%d,%d\n", r.x, r.y, r.width, r.height);
      return;
    }
    case 6:
      if (!LengthIs("Colormap", n, 1)) return;
      c->flags |= kColormap;
      ImTrace("Colormap: 0x%x\n", v[0]);
      return;
    case 7:
      if (!LengthIs("Color", n, 2)) return;
      c->foreground = v[0], c->background = v[1];
      c->flags |= kColor;
      ImTrace("Color: fg=%d,bg=%d\n", static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]));
      return;
    case 8:
      if (!LengthIs("BackgroundPixmap", n, 1)) return;
      c->bgPixmap = v[0];
      c->flags |= kBgPixmap;
      ImTrace("BackgroundPixmap: 0x%x\n", v[0]);
      return;
    case 9:
      if (!LengthIs("LineSpacing", n, 1)) return;
      // Only the lower 16 bits of the word carry the spacing.
      c->lineSpacing = v[0] & 0xFFFF;
      c->flags |= kLineSpacing;
      ImTrace("LineSpacing: %u\n", c->lineSpacing);
      return;
    case 10:
      c->flags |= kFontAtoms;
      if (n < 1) {
        ImTraceError(kWho, "setAttribute");
        ImTrace("length of FontAtoms attribute is less than 1\n");
      }
      return;
    case 11:
      if (!LengthIs("Cursor", n, 1)) return;
      c->flags |= kCursor;
      ImTrace("Cursor: 0x%x\n", v[0]);
      return;
    case 128:
      // The input style is fixed once the first request has been handled; a later change is traced
      // and ignored.
      if (!startup) {
        TraceRefusal("InputStyle can't change during conversion\n");
        return;
      }
      if (!LengthIs("InputStyle", n, 1)) return;
      // Style 4 gives 0x104, style 2 gives 0x101 and anything else 0x408. ImePlaceComposition
      // tests these bits to choose the kind of placement.
      c->state->placement = v[0] == 4 ? 0x104 : v[0] == 2 ? 0x101 : 0x408;
      ImTrace("InputStyle: %u\n", v[0]);
      return;
    case 129:
      if (!startup) {
        TraceRefusal("EventCaptureMethod can't change during conversion\n");
        return;
      }
      // The length is not checked for this code, so the value is read only if there is one.
      ImTrace("EventCaptureMethod: %u\n", n ? v[0] : 0);
      return;
    case 255:
      if (startup)
        ImTrace("UseExtension: not supported\n");
      else
        TraceRefusal("UseExtension must be specified at conversion startup\n");
      return;
    default:
      // An unknown code is no error for the list: its header still gives its length, so the reader
      // goes on with the next item.
      ImTrace("Unknown code:0x%x\n", code);
      if (code >= 256) {
        ImTraceError(kWho, "setAttribute");
        ImTrace("PrivateExtension(code=%u): not supported\n", code);
      }
      return;
  }
}

void getAttributeFromProperty1(KinputClient* c, Atom property, bool startup, const Atom* chain, int depth) {
  // A property already on the chain would be read for ever.
  for (int i = 0; i < depth; ++i)
    if (chain[i] == property) {
      ImTraceError(kWho, "getAttributeFromProperty1");
      ImTrace("loop detected. property=0x%x\n", property);
      return;
    }
  // Long chains without a loop end here too. The limit also keeps next[depth] inside its array.
  if (depth >= kMaxIndirection) {
    ImTraceError(kWho, "getAttributeFromProperty1");
    ImTrace("loop detected. property=0x%x\n", property);
    return;
  }
  WindowRecord* w = ImLookupWindow(c->requestor);
  // Each level of indirection needs a buffer of its own, because the caller's list is read further
  // after the nested one returns.
  auto* words = static_cast<uint32_t*>(Xalloc(kAttributeArea));
  if (!words) return;
  uint32_t count = 0;
  // A vanished window, a wrong type, a format other than 32 or too much data drops the whole list.
  if (!w || !ImGetProperty(w, c->requestor, property, gA.attribute, 32, words, kAttributeArea, &count)) {
    ImTraceError(kWho, "getAttributeFromProperty1");
    ImTrace("can't get property value. bad property(0x%x)?\n", property);
    XallocFree(words);
    return;
  }
  Atom next[kMaxIndirection + 1];
  for (int i = 0; i < depth; ++i) next[i] = chain[i];
  next[depth] = property;
  for (uint32_t i = 0; i < count;) {
    uint32_t n = words[i] & 0xFFFF;
    // An item that claims more words than are left ends the list. With count 3, an item at 1 with
    // 2 values would need 1 + 1 + 2 = 4 words. The sum is taken in 64 bits so that it can't wrap.
    if (uint64_t{i} + 1 + n > count) break;
    setAttribute(c, words[i], words + i + 1, startup, next, depth + 1);
    i += 1 + n;
  }
  XallocFree(words);
}

void ConversionRequest(const ProtocolEvent* e) {
  uint32_t selection = e->get32(12), requestor = e->get32(16), property = e->get32(24), attributes = e->get32(28);
  ImTrace("%s", kWho);
  ImTrace("ConversionRequest(window=0x%x)\n", e->get32(4));
  ImTrace("    ");
  ImTrace("atom=0x%x, reqwin=0x%x\n", selection, requestor);
  // A window that asks again keeps its record, and its attribute property is not read a second
  // time.
  KinputClient* c = FindClient(requestor);
  if (!c) {
    // The server's own windows are no requestors: answers to them would
    // come back here.
    WindowRecord* w = ClientIndexOf(requestor) ? ImLookupWindow(requestor) : nullptr;
    if (!w) {
      ImTraceError(kWho, "KINP_Conversion");
      ImTrace("ConversionRequest(): requestor window doesn't exist\n");
      return;
    }
    // Zeroed memory matters: the selection test below and the deleteHook test in deleteClient rely
    // on unset fields being null.
    c = static_cast<KinputClient*>(XallocZeroed(1, sizeof(KinputClient)));
    if (!c) return;
    // This placement holds only until an InputStyle attribute, read further down, replaces it.
    c->state = NewConversionState(attributes ? 2 : 3);
    if (!c->state) {
      XallocFree(c);
      return;
    }
    c->constant = 3;
    c->requestor = requestor;
    c->requestFocus = gLastFocus;
    c->next = gClients;
    // Linked before the attributes are read; from here on deleteClient is the way to take the
    // record away.
    gClients = c;
    ImAddWindow(requestor, kImProtoKinput);
    // Lets the destruction of the requestor be reported, so that KinputDestroyWindow can drop the
    // record.
    ImWatchWindow(w);
    if (attributes) {
      ImTrace("    ");
      ImTrace("kinput2 protocol\n");
      c->protocol = 2;
      c->deleteHook = NoopCallback;
      getAttributeFromProperty1(c, attributes, true, nullptr, 0);
    } else {
      c->protocol = 1;
    }
  }
  // The first request fixes the selection. Later ones may change the property but are answered
  // with the same selection.
  if (!c->selection) c->selection = selection;
  c->target = gA.compoundText;
  c->property = property ? property : gA.conversionString;
  c->state->converting = 1;
  ImeEnableForThread(true);
  // Opened by us, so seen open: a close before the next idle check still
  // ends the conversion.
  if (ImeSetOpen(1)) c->state->lastOpen = 1;
  WindowRecord* focus = ImLookupWindow(gLastFocus);
  WindowRecord* req = ImLookupWindow(requestor);
  // Without a known focus window the composition window stays where it is; the conversion starts
  // all the same.
  if (focus && req) ImePlaceComposition(c->state, focus, req);
  ImTrace("%s", kWho);
  ImTrace("sendConversionNotify(window=0x%x)\n", requestor);
  // Sent last, when the IME is open, to tell the client which type and property to expect. The
  // target is COMPOUND_TEXT whatever the request asked for.
  Send(requestor, gA.notify, c->selection, c->target, c->property);
}

void ConversionEndRequest(uint32_t requestor) {
  ImTrace("%s", kWho);
  ImTrace("ConversionEndRequest(window=0x%x)\n", requestor);
  KinputClient* c = FindClient(requestor);
  if (!c) {
    ImTraceError(kWho, "KINP_ConversionEnd");
    ImTrace("got conversion end request from unknown window\n");
    return;
  }
  KinputStopConversion(c);
}

void ConversionAttributeNotify(const ProtocolEvent* e) {
  uint32_t requestor = e->get32(16);
  ImTrace("%s", kWho);
  ImTrace("ConversionAttributeNotify(window=0x%x)\n", e->get32(4));
  ImTrace("reqwin=0x%x\n", requestor);
  KinputClient* c = FindClient(requestor);
  if (!c) {
    ImTraceError(kWho, "KINP_Attribute");
    ImTrace("got conversion attribute request from unknown window\n");
    return;
  }
  // Only records made by a request with attributes accept later attribute messages.
  if (c->protocol != 2) {
    ImTraceError(kWho, "KINP_Attribute");
    ImTrace("get conversion attribute request from a client that doesn't use kinput2 protocol\n");
    return;
  }
  // After this event the flags show only what it set, not what earlier ones did.
  c->flags = 0;
  uint32_t header = e->get32(20);
  // The event has room for two value words behind the header at offset 20, so an attribute with 3
  // or more is ignored here. Longer ones can come through an IndirectAttribute.
  if ((header & 0xFFFF) < 3) {
    ImTrace("%s", kWho);
    ImTrace("getAttributeFromEvent(window=0x%x)\n", requestor);
    uint32_t v[2] = {e->get32(24), e->get32(28)};
    setAttribute(c, header, v, false, nullptr, 0);
  }
}

}  // namespace

void KinputServerInit(const char* language, const char*) {
  char name[64];
  // JAPANESE gives _JAPANESE_CONVERSION here and JAPANESE_CONVERSION below; the server takes both
  // selections, so clients find it under either name.
  std::snprintf(name, sizeof name, "_%s_CONVERSION", language);
  gA.selection = ImInternAtom(name);
  std::snprintf(name, sizeof name, "%s_CONVERSION", language);
  gA.oldSelection = ImInternAtom(name);
  gA.compoundText = ImInternAtom("COMPOUND_TEXT");
  gA.conversionString = ImInternAtom("CONVERSION_STRING");
  gA.notify = ImInternAtom("CONVERSION_NOTIFY");
  gA.end = ImInternAtom("CONVERSION_END");
  gA.attribute = ImInternAtom("CONVERSION_ATTRIBUTE");
  gA.request = ImInternAtom("CONVERSION_REQUEST");
  gA.attributeNotify = ImInternAtom("CONVERSION_ATTRIBUTE_NOTIFY");
  gA.endRequest = ImInternAtom("CONVERSION_END_REQUEST");
  gA.profile = ImInternAtom("_CONVERSION_PROFILE");
  gA.attributeType = ImInternAtom("_CONVERSION_ATTRIBUTE_TYPE");
  gA.protocol2 = ImInternAtom("PROTOCOL-2.0");
  gClients = nullptr;
  gCurrent = nullptr;
  gLastFocus = 0;
  ImTrace("%s", kWho);
  ImTrace("SetSelection\n");
  ywmSetSelectionOwner(gA.selection);
  ywmSetSelectionOwner(gA.oldSelection);
  WindowRecord* root = WindowTable[0];
  // The profile uses the same header form as the attributes: code 1 with one word, the
  // PROTOCOL-2.0 atom, then code 2 with one word, 7.
  uint32_t profile[4] = {0x00010001, gA.protocol2, 0x00020001, 7};
  if (!root || ChangePropertyNotify(root, gA.profile, gA.attributeType, 32, 0, 4, profile, true) != Success) {
    ImTraceError(kWho, "setKinput2Property");
    ImTrace("ChangeWindowProperty failed\n");
  }
  // Set last: until then Started() is false for this start-up and the entry points refuse to work
  // with half-made atoms.
  gStartedIn = ImGeneration;
}

bool KinputClientMessage(const ProtocolEvent* e) {
  if (!Started()) return false;
  Atom type = e->get32(8);
  if (type == gA.request) {
    ImTrace("    ");
    ImTrace("KINP_CONVERSION\n");
    // A message of a known type counts as handled even when its format is not 32; it is then
    // dropped without an answer.
    if (e->bytes[1] == 32) ConversionRequest(e);
    return true;
  }
  if (type == gA.endRequest) {
    ImTrace("    ");
    ImTrace("KINP_CONV_END\n");
    if (e->bytes[1] == 32) ConversionEndRequest(e->get32(16));
    return true;
  }
  if (type == gA.attributeNotify) {
    ImTrace("    ");
    ImTrace("KINP_ATTRIB\n");
    if (e->bytes[1] == 32) ConversionAttributeNotify(e);
    return true;
  }
  return false;
}

bool KinputDestroyWindow(uint32_t window) {
  if (!Started()) return false;
  KinputClient* c = FindClient(window);
  if (!c) return false;
  // No CONVERSION_END is sent, because the window it would go to is being destroyed.
  deleteClient(c);
  return true;
}

bool KinputSendString(const char* text, size_t length) {
  // Each false return lets IMServerCommitString offer the text to the next server.
  if (!Started() || !gCurrent) return false;
  KinputClient* c = gCurrent;
  WindowRecord* w = ImLookupWindow(c->requestor);
  if (!w) return false;
  // One byte at least, so that an empty string doesn't ask for an allocation of zero.
  auto* copy = static_cast<uint8_t*>(Xalloc(length ? length : 1));
  if (!copy) return false;
  std::memcpy(copy, text, length);
  // The property takes over the copy when the store succeeds, so it is freed here only on failure.
  // Format 8 makes the length a count of bytes.
  if (StoreWindowProperty(copy, w, c->property, gA.compoundText, static_cast<uint32_t>(length), 8, true) !=
      Success) {
    XallocFree(copy);
    return false;
  }
  // The text has been delivered. A saved composition left here could be put back by the next
  // SpotLocation and appear again.
  c->state->saved[0] = 0;
  c->state->savedLength = 0;
  c->state->savedAttr[0] = 0;
  c->state->savedAttrLength = 0;
  ImTrace("%s", kWho);
  // The precision keeps the text within the trace's 256-byte line.
  ImTrace("Send Data:%.200s\n", text);
  return true;
}

void KinputCheckIME() {
  KinputClient* c = gCurrent;
  if (!c) return;
  // 0 means the IME was open at the last look and is closed now. The record may be freed by this
  // call, so c is not used after it.
  if (ImeCheckOpenChange(&c->state->lastOpen) == 0 && c->state->converting) ConversionEndRequest(c->requestor);
}

bool KinputHasCurrentClient() { return Started() && gCurrent; }

// Runs before gLastFocus moves on. The composition is copied into the current record and into the
// first one requested under the newly focused window, from where a later SpotLocation can restore
// it.
void KinputFocusChanged(uint32_t window) {
  if (!Started() || window == gLastFocus) return;
  if (gCurrent) ImeSaveComposition(gCurrent->state);
  for (KinputClient* c = gClients; c; c = c->next)
    if (c->requestFocus == window) {
      ImeSaveComposition(c->state);
      break;
    }
  gLastFocus = window;
}

void KinputResetForTest() {
  while (gClients) deleteClient(gClients);
  // Each deleteClient unlinks the head, which ends the loop above; the rest brings the server back
  // to not started.
  gCurrent = nullptr;
  gLastFocus = 0;
  gStartedIn = 0;
}
