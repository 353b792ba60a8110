// What untrusted clients may reach: other clients' resources and the
// server's, the keyboard, the properties of trusted clients' windows, and
// the parts of a window image that the window does not show itself. And
// the audit lines that record every refusal.
#include <cstdarg>
#include <cstring>

#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/extension.h"
#include "core/protocol/input_device.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/sprite.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "ext/security/security.h"
#include "core/protocol/drawable.h"
#include "core/protocol/dispatch.h"
#include "gdi/screen.h"
#include "core/region/region.h"

WindowRecord* GetPointerWindow();

namespace {

// Core request opcodes the checks name.
enum : int {
  kCreateWindow = 1,
  kChangeWindowAttributes = 2,
  kGetWindowAttributes = 3,
  kGetGeometry = 14,
  kQueryTree = 15,
  kChangeProperty = 18,
  kDeleteProperty = 19,
  kGetProperty = 20,
  kListProperties = 21,
  kSendEvent = 25,
  kGrabPointer = 26,
  kUngrabButton = 29,
  kTranslateCoords = 40,
  kCreatePixmap = 53,
  kCreateGC = 55,
  kCreateColormap = 78,
  kQueryBestSize = 97,
  kChangeKeyboardMapping = 100,
  kChangeKeyboardControl = 102,
  kRotateProperties = 114,
  kSetModifierMapping = 118,
  // What every client shares.
  kSetSelectionOwner = 22,
  kGrabServer = 36,
  kSetFontPath = 51,
  kChangePointerControl = 105,
  kSetScreenSaver = 107,
  kKillClient = 113,
  kForceScreenSaver = 115,
  kSetPointerMapping = 116,
};

constexpr uint32_t kCWEventMask = 0x800;
constexpr uint8_t kMSBFirst = 1;  // the set-up's bit and byte orders
constexpr uint32_t kKeyMasks = KeyPressMask | KeyReleaseMask;

ClientRecord* OwnerOf(uint32_t id) {
  int i = ClientIndexOf(id);
  return i > 0 && i < MAXCLIENTS ? ClientTable[i] : nullptr;
}

bool IsTrusted(const ClientRecord* c) { return !c || c->trustLevel == XSecurityClientTrusted; }

int MajorOf(const ClientRecord* c) { return c->requestBuffer ? c->requestBuffer[0] : 0; }

// A field of the current request, in the server's order (a swapped
// client's request has been swapped by the time resources are looked up);
// 0 beyond its end.
uint32_t Field32(const ClientRecord* c, uint64_t off) { return Req(c).u32(off); }
uint8_t Field8(const ClientRecord* c, uint64_t off) { return Req(c).u8(off); }

int LbxMajor() {
  int i = ExtensionIndexByName("LBX", 3);
  ExtensionEntry* e = ExtensionByIndex(i);
  return e ? e->base : -1;
}

// Requests an untrusted client may make on the server's own windows.
bool ServerWindowRequestAllowed(ClientRecord* client) {
  int major = MajorOf(client);
  switch (major) {
    case kCreateWindow:
    case kGetWindowAttributes:
    case kGrabPointer:
    case kUngrabButton:
    case kCreatePixmap:
    case kCreateGC:
    case kCreateColormap:
    case kQueryBestSize:
      return true;
    case kChangeWindowAttributes:
      // Only watching the root: property changes and its structure.
      return Field32(client, 8) == kCWEventMask &&
             (Field32(client, 12) & ~(PropertyChangeMask | StructureNotifyMask)) == 0;
    case kSendEvent: {
      // The window-manager messages of the ICCCM, sent without propagation.
      if (Field8(client, 1) != 0) return false;
      uint32_t mask = Field32(client, 8);
      if (mask != StructureNotifyMask && mask != (SubstructureRedirectMask | SubstructureNotifyMask) &&
          mask != ColormapChangeMask)
        return false;
      uint8_t type = Field8(client, 12) & 0x7F;
      return type == UnmapNotify || type == ConfigureRequest || type == ClientMessage;
    }
  }
  if (major >= 128 && major == LbxMajor()) {
    uint8_t minor = Field8(client, 1);
    return minor == 23 || minor == 24;  // LBX's property requests
  }
  return false;
}

bool DebugAuditOn() { return (gCoreSettings.debugOptions & 0x40) != 0; }

}  // namespace

void PrintAudit(const char* format, ...) {
  if (!DebugAuditOn()) return;
  va_list ap;
  va_start(ap, format);
  LogVPrintf(format, ap);
  va_end(ap);
}

void* UntrustedResourceAccessCheck(ClientRecord* client, uint32_t id, uint32_t type, uint32_t access, void* value) {
  int major = MajorOf(client);
  int owner = ClientIndexOf(id);
  // An unknown access is let through only for the server's own resources:
  // a lookup that names no access must not open a trusted client's
  // resources either.
  if (access == SecurityUnknownAccess && owner == 0) return value;
  switch (major) {
    case kGetGeometry:
    case kQueryTree:
    case kChangeProperty:
    case kDeleteProperty:
    case kGetProperty:
    case kListProperties:
    case kTranslateCoords:
    case kRotateProperties:
      // Properties are judged by SecurityPropertyAccess.
      return value;
  }
  bool allowed;
  if (owner != 0) {
    ClientRecord* c = owner < MAXCLIENTS ? ClientTable[owner] : nullptr;
    allowed = c && c->trustLevel == client->trustLevel;
  } else if (type == RT_WINDOW || (type & RC_DRAWABLE)) {
    allowed = ServerWindowRequestAllowed(client);
  } else if (type == SecurityAuthorizationResourceType() && type) {
    allowed = static_cast<SecurityAuthorization*>(value)->trustLevel == client->trustLevel;
  } else {
    allowed = type == RT_COLORMAP;
  }
  if (allowed) return value;
  PrintAudit("client %d attempted request %d with resource 0x%x of client %d\n", client->index, major, id, owner);
  return nullptr;
}

int SecurityDeviceAccessAllowed(ClientRecord* client, InputDevice* device, bool fromRequest) {
  if (IsTrusted(client) || !device || device != GetCoreKeyboard()) return 1;
  int major = MajorOf(client);
  if (fromRequest &&
      (major == kChangeKeyboardMapping || major == kChangeKeyboardControl || major == kSetModifierMapping)) {
    PrintAudit("client %d attempted request %d\n", client->index, major);
    return 0;
  }
  // Would an untrusted client receive the keyboard's events now?
  bool untrustedGets = false;
  if (device->grab) {
    untrustedGets = !IsTrusted(OwnerOf(device->grab->resource));
  } else if (device->focus && device->focus->win != FocusNone) {
    WindowRecord* focus = device->focus->win;
    WindowRecord* pointer = GetPointerWindow();
    WindowRecord* start;
    WindowRecord* stop = nullptr;
    if (focus == FocusPointerRoot || !IsFocusWindow(focus)) {
      start = pointer;
    } else {
      start = pointer && IsAncestorWindow(focus, pointer) ? pointer : focus;
      stop = focus->parent;
    }
    for (WindowRecord* w = start; w && w != stop && !untrustedGets; w = w->parent) {
      bool ends = false;
      if (w->eventMask & kKeyMasks) {
        ends = true;
        if (!IsTrusted(OwnerOf(w->drawable.id))) untrustedGets = true;
      }
      if (w->optional && (w->optional->otherEventMasks & kKeyMasks)) {
        ends = true;
        for (OtherClientSelection* o = w->optional->otherClients; o && !untrustedGets; o = o->next)
          if ((o->mask & kKeyMasks) && !IsTrusted(OwnerOf(o->resource))) untrustedGets = true;
      }
      if (ends || (DoNotPropagateMaskOf(w) & kKeyMasks)) break;
    }
  }
  if (untrustedGets) return 1;
  const char* name = device->name ? device->name : "unnamed";
  if (fromRequest)
    PrintAudit("client %d attempted request %d device %d (%s)\n", client->index, major, device->id, name);
  else
    PrintAudit("client %d attempted to access device %d (%s)\n", client->index, device->id, name);
  return 0;
}

namespace {

// Whether one of the property's strings matches the rule's value.
bool PropertyValueMatches(const PropertyRecord* p, const char* pattern) {
  if (p->type != XA_STRING || p->format != 8) return false;
  const char* data = reinterpret_cast<const char*>(p->data);
  uint64_t size = p->size;
  uint64_t start = 0;
  for (uint64_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    // A string ends at a NUL or at the end of the data; a NUL at the very
    // end closes the last one and starts none.
    if (i < size || i > start) {
      if (SecurityValueMatches(pattern, data + start, static_cast<size_t>(i - start))) return true;
    }
    start = i + 1;
  }
  return false;
}

bool RuleMatches(const SecurityPropertyRule* r, WindowRecord* w) {
  switch (r->windowRestriction) {
    case SecurityAnyWindow: return true;
    case SecurityRootWindow: return w->parent == nullptr;
    case SecurityWindowWithProperty: {
      PropertyRecord* p = FindWindowProperty(w, r->mustHaveProperty);
      if (!p) return false;
      return !r->mustHaveValue || PropertyValueMatches(p, r->mustHaveValue);
    }
  }
  return false;
}

}  // namespace

int SecurityPropertyAccess(ClientRecord* client, WindowRecord* w, Atom property, int accessFlags) {
  if (IsTrusted(client)) return SecurityAllowOperation;
  ClientRecord* owner = OwnerOf(w->drawable.id);
  if (!IsTrusted(owner)) return SecurityAllowOperation;
  int action = SecurityErrorOperation;
  for (const SecurityPropertyRule* r = SecurityRulesFor(property); r && r->name == property; r = r->next) {
    if (!RuleMatches(r, w)) continue;
    action = SecurityAllowOperation;
    if ((accessFlags & SecurityReadAccess) && r->actions[0] > action) action = r->actions[0];
    if ((accessFlags & SecurityWriteAccess) && r->actions[1] > action) action = r->actions[1];
    if ((accessFlags & SecurityDestroyAccess) && r->actions[2] > action) action = r->actions[2];
    break;
  }
  if (action != SecurityAllowOperation) {
    const char* name = AtomName(property);
    PrintAudit("client %d attempted request %d with window 0x%x property %s (atom 0x%x) of client %d, %s\n",
               client->index, MajorOf(client), w->drawable.id, name ? name : "", property,
               ClientIndexOf(w->drawable.id), action == SecurityIgnoreOperation ? "ignored" : "error");
  }
  return action;
}

namespace {

// What an untrusted client may not do to everybody else. Changing what all
// clients share (the font path, the pointer's mapping and control, the
// screen saver's settings or blanking the screen), grabbing the server and
// ending the resources other clients left behind (KillClient of
// AllTemporary) get an Access error, as the host list and the keyboard's
// mapping and control do. A selection a trusted client owns stays its own:
// the request is ignored, as one with a time too old would be, and the
// client sees the owner with GetSelectionOwner.
enum class Verdict { Run, Refuse, Ignore };

RequestHandler gBehindPlain[128], gBehindSwapped[128];
constexpr uint8_t kShared[] = {kSetSelectionOwner, kGrabServer, kSetFontPath,      kChangePointerControl,
                               kSetScreenSaver,    kKillClient, kForceScreenSaver, kSetPointerMapping};

// A CARD32 of the request as the client sent it (not swapped yet); 0
// beyond its end.
uint32_t SentField32(const ClientRecord* c, uint64_t off) {
  if (uint64_t{c->reqLen} * 4 < off + 4) return 0;
  const uint8_t* p = c->requestBuffer + off;
  return c->swapped ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                    : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

Verdict JudgeSharedRequest(const ClientRecord* client) {
  const uint8_t* b = client->requestBuffer;
  switch (b[0]) {
    case kGrabServer:
    case kSetFontPath:
    case kChangePointerControl:
    case kSetScreenSaver:
    case kSetPointerMapping: return Verdict::Refuse;
    case kForceScreenSaver: return b[1] == 1 ? Verdict::Refuse : Verdict::Run;  // Activate; Reset is what input does
    case kKillClient: return client->reqLen == 2 && SentField32(client, 4) == 0 ? Verdict::Refuse : Verdict::Run;
    case kSetSelectionOwner: {
      if (client->reqLen != 4) return Verdict::Run;
      const SelectionRecord* sel = FindSelection(SentField32(client, 8));
      return sel && sel->ownerClient && IsTrusted(sel->ownerClient) ? Verdict::Ignore : Verdict::Run;
    }
  }
  return Verdict::Run;
}

int UntrustedSharedRequest(ClientRecord* client) {
  int major = client->requestBuffer[0];
  switch (JudgeSharedRequest(client)) {
    case Verdict::Run: break;
    case Verdict::Refuse:
      PrintAudit("client %d attempted request %d\n", client->index, major);
      return BadAccess;
    case Verdict::Ignore:
      PrintAudit("client %d attempted request %d on a trusted client's selection, ignored\n", client->index, major);
      return client->noClientException;
  }
  return (client->swapped ? gBehindSwapped : gBehindPlain)[major](client);
}

}  // namespace

void RestrictUntrustedRequests() {
  for (uint8_t op : kShared) {
    gBehindPlain[op] = UntrustedProcVector[op];
    gBehindSwapped[op] = SwappedUntrustedProcVector[op];
    UntrustedProcVector[op] = SwappedUntrustedProcVector[op] = UntrustedSharedRequest;
  }
}

bool SecurityPointerMoveAllowed(ClientRecord* client, int x, int y) {
  if (IsTrusted(client)) return true;
  // Only from a window of an untrusted client into one: the pointer the
  // user moves over trusted windows, or onto the root, is not taken away.
  WindowRecord* from = GetPointerWindow();
  WindowRecord* to = FindWindowAtPoint(x, y);
  if (from && to && !IsTrusted(OwnerOf(from->drawable.id)) && !IsTrusted(OwnerOf(to->drawable.id))) return true;
  PrintAudit("client %d attempted to warp the pointer, ignored\n", client->index);
  return false;
}

bool SecurityTrustLevelMatches(ClientRecord* client, uint32_t authId) {
  ResourceType type = SecurityAuthorizationResourceType();
  auto* auth = type ? static_cast<SecurityAuthorization*>(LookupResourceOfType(authId, type)) : nullptr;
  // An authorization of another kind (a cookie from the file) is trusted.
  int32_t level = auth ? auth->trustLevel : XSecurityClientTrusted;
  return client && client->trustLevel == level;
}

namespace {

// Sets the pixels [x1, x2) of one image row to 0.
void ClearRowPixels(uint8_t* row, int bitsPerPixel, int64_t x1, int64_t x2, bool msbFirst) {
  if (x2 <= x1) return;
  if (bitsPerPixel >= 8) {
    uint64_t bytes = static_cast<uint64_t>(bitsPerPixel) / 8;
    std::memset(row + static_cast<uint64_t>(x1) * bytes, 0, static_cast<size_t>((x2 - x1) * static_cast<int64_t>(bytes)));
    return;
  }
  for (int64_t bit = x1 * bitsPerPixel; bit < x2 * bitsPerPixel; ++bit) {
    int shift = msbFirst ? 7 - static_cast<int>(bit & 7) : static_cast<int>(bit & 7);
    row[bit >> 3] = static_cast<uint8_t>(row[bit >> 3] & ~(1u << shift));
  }
}

}  // namespace

void SecurityBlankTrustedAreas(ClientRecord*, void* visible, int bytesPerLine, DrawableRecord* d, int x, int y,
                               int width, int height, int format, uint8_t* image) {
  if (!image || width <= 0 || height <= 0 || bytesPerLine <= 0) return;
  uint64_t imageBytes = static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(height);
  Box whole{x, y, x + width, y + height};
  Region* imageRegion = miNewRegion(&whole, 1);
  Region* blank = miNewRegion(nullptr, 1);
  bool done = false;
  if (visible && imageRegion && blank && miRegionSubtract(blank, imageRegion, static_cast<Region*>(visible))) {
    int bitsPerPixel = 1;
    bool msbFirst = screenInfo.bitmapBitOrder == kMSBFirst;
    if (format == ZPixmap) {
      bitsPerPixel = d->bitsPerPixel;
      if (bitsPerPixel == 4) msbFirst = screenInfo.imageByteOrder == kMSBFirst;
    }
    if (bitsPerPixel > 0 &&
        static_cast<uint64_t>(width) * static_cast<uint64_t>(bitsPerPixel) <= uint64_t{8} * static_cast<uint64_t>(bytesPerLine)) {
      const Box* boxes = RegionRects(blank);
      int n = RegionNil(blank) ? 0 : RegionNumRects(blank);
      for (int i = 0; i < n; ++i) {
        Box b = boxes[i];
        // Within the image, in its own coordinates.
        int64_t x1 = b.x1 > x ? b.x1 - x : 0, x2 = b.x2 < x + width ? b.x2 - x : width;
        int64_t y1 = b.y1 > y ? b.y1 - y : 0, y2 = b.y2 < y + height ? b.y2 - y : height;
        for (int64_t row = y1; row < y2; ++row)
          ClearRowPixels(image + static_cast<uint64_t>(row) * static_cast<uint64_t>(bytesPerLine), bitsPerPixel, x1,
                         x2, msbFirst);
      }
      done = true;
    }
  }
  // Whatever cannot be censored is not shown at all.
  if (!done) std::memset(image, 0, static_cast<size_t>(imageBytes));
  if (imageRegion) miFreeRegion(imageRegion);
  if (blank) miFreeRegion(blank);
}
