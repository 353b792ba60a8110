// Properties of windows and the selection table, with their requests.
#include "core/protocol/clients.h"
#include "core/protocol/property.h"

#include <cstring>

#include "core/os/client.h"
#include "core/os/connection.h"
#include <iterator>
#include "core/os/xalloc.h"
#include "core/os/xdmcp.h"
#include "core/os/security_hooks.h"
#include "core/protocol/clipboard_link.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/handlers.h"
#include "core/protocol/input_device.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/window_services.h"
#include "core/protocol/wire.h"
#include "core/os/lbx_services.h"
#include "core/wire/xproto.h"

ClipboardLinkHooks gClipboardLink;

namespace {

// One heap array with an entry for each selection atom ever owned. Adding an entry may move the
// array, so a pointer into it must not be kept across an addition. An entry without an owner
// stays, because its last change time is still needed to refuse older requests.
SelectionRecord* gSelections = nullptr;
int gNumSelections = 0;

void Refresh() {
  RefreshServerTime();
}

}  // namespace

// State 0 tells of a new value and 1 of a deletion. The time is the server's current one, so
// request handlers refresh it before they change anything.
void SendPropertyNotify(WindowRecord* w, Atom name, int state) {
  ProtocolEvent e{};
  xt::wire::PropertyNotifyEvent notify(e.bytes);
  notify.init().window(w->drawable.id);
  notify.atom(name);
  notify.time(CurrentServerTime().milliseconds);
  notify.state(static_cast<uint8_t>(state));
  DeliverStructureEvent(w, &e, 1, nullptr);
}

namespace {

bool IsRoot(const WindowRecord* w) { return !w->parent; }

// Around properties: the SECURITY property policy, LBX tags, the clipboard
// link and the window manager's published properties, each through its
// hook record (an unset field: that part is absent).
bool IsLinkedCutBuffer(const WindowRecord* w, Atom property) {
  return IsRoot(w) && gClipboardLink.linkedCutBuffer && gClipboardLink.linkedCutBuffer(property);
}

void NoteClipLink(WindowRecord* w, Atom property) {
  if (IsLinkedCutBuffer(w, property)) {
    if (gClipboardLink.xChanged) gClipboardLink.xChanged(property);
    if (gClipboardLink.onDeactivate) gClipboardLink.onDeactivate();
  }
}

// Without LBX no property has a tag.
void DiscardTag(uint32_t tag) {
  if (tag && gLbxHooks.discardTag) gLbxHooks.discardTag(tag);
}

void FetchFromProxy(ClientRecord* client, PropertyRecord* p) {
  if (gLbxHooks.fetchPropertyFromProxy) gLbxHooks.fetchPropertyFromProxy(client, p);
}

bool HoldInProxy(PropertyRecord* p, uint64_t size, int pid) {
  return gLbxHooks.holdPropertyInProxy && gLbxHooks.holdPropertyInProxy(p, static_cast<uint32_t>(size), pid);
}

// Walks the links rather than the records, so the first property needs no case of its own. Needs
// w->optional to be set. Once the list is empty the optional record may be dropped too, so test
// w->optional again after this call.
void UnlinkProperty(WindowRecord* w, PropertyRecord* p) {
  for (PropertyRecord** link = &w->optional->userProps; *link; link = &(*link)->next)
    if (*link == p) {
      *link = p->next;
      break;
    }
  if (!w->optional->userProps) DropDefaultWindowOptional(w);
}

// The answer is 0 to go on, 1 to ignore the request quietly and 2 to refuse it as a bad atom. The
// modes in use are 1 to read, 2 to change, 3 to rotate, 4 to delete and 5 (1 and 4 together) to
// read and delete. A null client is the server itself and is not checked.
int Access(ClientRecord* client, WindowRecord* w, Atom property, int mode) {
  return client ? PropertyAccessFor(client, w, property, mode) : 0;
}

// What each client slot keeps in properties of windows it does not own, and
// the slot's epoch, which moves on when its client goes.
uint64_t gForeignBytes[MAXCLIENTS];
uint32_t gForeignEpoch[MAXCLIENTS];

// The limit covers the whole block, spare room included, so capacity and headroom fit their 32-bit
// fields.
constexpr uint64_t kMaxValueBytes = 0xFFFFFFF0u;

// Tells whether a client is storing on a window whose id belongs to another client. Such storage
// counts against the client's limit; the server's own changes and a client's own windows do not.
bool Foreign(const ClientRecord* client, const WindowRecord* w) {
  return client && client != ServerClient && client->index > 0 && client->index < MAXCLIENTS &&
         client->index != ClientIndexOf(w->drawable.id);
}

// A charge counts only while its slot is in the epoch in which it was made. Say slot 3 is charged
// 100 bytes in epoch 7 and its client goes: the total becomes 0 and the epoch 8. When the property
// is freed later, 7 no longer matches and nothing is subtracted from the next client's total.
bool ChargeStands(const PropertyRecord* p) {
  return p->chargedBytes && p->chargedClient < MAXCLIENTS && p->chargeEpoch == gForeignEpoch[p->chargedClient];
}

// May be called again without harm, since a charge of 0 bytes does not stand.
void Uncharge(PropertyRecord* p) {
  if (ChargeStands(p)) gForeignBytes[p->chargedClient] -= p->chargedBytes;
  p->chargedBytes = 0;
  p->chargedClient = 0;
}

// The start of the allocation, which lies headroom bytes before data. This pointer, and not data,
// is what has to be freed or resized.
uint8_t* Block(const PropertyRecord* p) { return p->data ? p->data - p->headroom : nullptr; }

}  // namespace

// Leaves size, type and format alone, so a caller that keeps the record must set them again.
void FreePropertyValue(PropertyRecord* p) {
  XallocFree(Block(p));
  p->data = nullptr;
  p->capacity = p->headroom = 0;
}

// Makes the block exactly as large as asked, with no spare room; 0 bytes frees it. The caller must
// fill the content and set size. The record is changed only after the allocation succeeds, so on
// false it still describes its old block.
bool ResizePropertyValue(PropertyRecord* p, uint64_t bytes) {
  if (bytes > kMaxValueBytes) return false;
  if (!bytes) {
    FreePropertyValue(p);
    return true;
  }
  uint8_t* block = Block(p);
  if (p->headroom) {
    // The content is the caller's to fill: nothing needs to move.
    auto* fresh = static_cast<uint8_t*>(Xalloc(bytes));
    if (!fresh) return false;
    XallocFree(block);
    block = fresh;
  } else if (bytes != p->capacity || !block) {
    block = static_cast<uint8_t*>(XallocResize(block, bytes));
    if (!block) return false;
  }
  p->data = block;
  p->capacity = static_cast<uint32_t>(bytes);
  p->headroom = 0;
  return true;
}

// Makes room for more bytes before or after the have bytes already there, and returns where the
// caller must write them. It neither writes them nor updates size. The block is laid out as
// headroom, value, spare room. On null the old value is untouched.
uint8_t* GrowPropertyValue(PropertyRecord* p, uint64_t have, uint64_t more, bool atFront) {
  uint64_t need = have + more;
  if (need > kMaxValueBytes) return nullptr;
  uint8_t* block = Block(p);
  if (block && uint64_t{p->capacity} < uint64_t{p->headroom} + have) return nullptr;  // never read past it
  uint64_t after = block ? p->capacity - p->headroom - have : 0;
  // A prepend that fits in the headroom only moves the start of the value back; nothing is copied.
  if (atFront && block && more <= p->headroom) {
    p->data -= more;
    p->headroom -= static_cast<uint32_t>(more);
    return p->data;
  }
  if (!atFront && block && more <= after) return p->data + have;
  // Half again what the value will hold, on the side it grows; less when
  // that much cannot be had, and at last exactly what it needs.
  uint64_t room = need / 2;
  // Appending 200 bytes to 1000 needs 1200, so room is 600 and the block 1800; later appends of up
  // to 600 bytes in all then fit in place.
  if (need + room > kMaxValueBytes) room = kMaxValueBytes - need;
  // After each failed allocation the room is halved, and once it is below 65536 it drops to 0 for
  // the last try. For a need of 400000 bytes the rooms tried are 200000, 100000, 50000 and 0.
  for (;; room = room >= (uint64_t{1} << 16) ? room / 2 : 0) {
    uint64_t total = need + room;
    uint8_t* fresh = nullptr;
    // Resizing keeps the value at the start of the block, which suits only an append with no
    // headroom. With headroom, the unused front would be carried along, so a fresh block is made
    // instead.
    if (!atFront && block && !p->headroom) {
      // Grown where it lies when the allocator can, else copied by it.
      fresh = static_cast<uint8_t*>(XallocResize(block, total));
      if (fresh) {
        p->data = fresh;
        p->capacity = static_cast<uint32_t>(total);
        return fresh + have;
      }
    } else {
      fresh = static_cast<uint8_t*>(Xalloc(total));
      if (fresh) {
        uint32_t head = atFront ? static_cast<uint32_t>(room) : 0;
        // For a prepend, the old value goes after both the headroom and the gap for the new bytes.
        // With 1000 old and 200 new bytes, headroom is 600 and the old value starts at 800. The
        // copy must come before the free, as p->data points into the old block.
        if (have) std::memcpy(fresh + head + (atFront ? more : 0), p->data, have);
        XallocFree(block);
        p->data = fresh + head;
        p->headroom = head;
        p->capacity = static_cast<uint32_t>(total);
        return atFront ? p->data : p->data + have;
      }
    }
    if (!room) return nullptr;
  }
}

// The record must already be out of the window's list, and its tag dropped by the caller. The
// charge is given back here, while the record can still say whose it was.
void DestroyPropertyRecord(PropertyRecord* p) {
  Uncharge(p);
  FreePropertyValue(p);
  XallocFree(p);
}

// Here bytes is the size of the whole value after the change, not what is added. What this client
// already holds for the same property is taken off first, since the new value replaces it: with
// 900 held, 300 of it here, a new value of 500 is tested as 600 + 500. A charge made to another
// client gives no such credit.
bool PropertyValueFits(ClientRecord* client, WindowRecord* w, const PropertyRecord* p, uint64_t bytes) {
  if (!Foreign(client, w)) return true;
  uint64_t held = gForeignBytes[client->index];
  if (p && ChargeStands(p) && p->chargedClient == client->index) held -= p->chargedBytes;
  return held + bytes <= kForeignPropertyBytes;
}

// The client that changed the value last is charged for all of it, including bytes that others put
// there. Call it after size and format are set, because the charge is worked out from them.
void ChargePropertyValue(ClientRecord* client, WindowRecord* w, PropertyRecord* p) {
  Uncharge(p);
  if (!Foreign(client, w)) return;
  uint64_t bytes = uint64_t{p->size} * (p->format / 8);
  if (!bytes) return;
  p->chargedClient = static_cast<uint8_t>(client->index);
  p->chargeEpoch = gForeignEpoch[client->index];
  p->chargedBytes = static_cast<uint32_t>(bytes);
  gForeignBytes[client->index] += bytes;
}

// Properties on other clients' windows can outlive the client that set them. Moving the epoch on
// voids all its charges at once, without a search through the windows for them.
void ReleaseClientPropertyCharges(ClientRecord* client) {
  if (!client || client->index <= 0 || client->index >= MAXCLIENTS) return;
  gForeignBytes[client->index] = 0;
  ++gForeignEpoch[client->index];
}

PropertyRecord* FindWindowProperty(WindowRecord* w, Atom name) {
  if (!w->optional) return nullptr;
  for (PropertyRecord* p = w->optional->userProps; p; p = p->next)
    if (p->propertyName == name) return p;
  return nullptr;
}

// Takes over data instead of copying it, so data must come from the same allocator that
// FreePropertyValue frees with. On BadAlloc the caller still owns it. The block is taken to be
// exactly size items long.
int StoreWindowProperty(uint8_t* data, WindowRecord* w, Atom name, Atom type, uint32_t size, int format, bool notify) {
  PropertyRecord* p = FindWindowProperty(w, name);
  if (p) {
    // A value cached or held by an LBX proxy is replaced by this one.
    DiscardTag(p->tag);
    p->tag = p->proxyHeld = 0;
    FreePropertyValue(p);
    Uncharge(p);  // the server's own value now
  } else {
    if (!AttachWindowOptional(w)) return BadAlloc;
    p = static_cast<PropertyRecord*>(XallocZeroed(1, sizeof(PropertyRecord)));
    if (!p) return BadAlloc;
    p->propertyName = name;
    p->next = w->optional->userProps;
    w->optional->userProps = p;
  }
  p->data = data;
  p->capacity = data ? static_cast<uint32_t>(uint64_t{size} * (static_cast<unsigned>(format) / 8)) : 0;
  p->size = size;
  p->type = type;
  p->format = static_cast<uint8_t>(format);
  if (notify) SendPropertyNotify(w, name, 0);
  return Success;
}

// Removing a property that is not there succeeds without an event. The record is unlinked before
// the notification goes out and destroyed after it.
int RemoveWindowProperty(WindowRecord* w, Atom name) {
  PropertyRecord* p = FindWindowProperty(w, name);
  if (!p) return Success;
  UnlinkProperty(w, p);
  DiscardTag(p->tag);
  if (name == XA_RESOURCE_MANAGER) XdmcpResourceManagerDeleted();
  SendPropertyNotify(w, name, 1);
  DestroyPropertyRecord(p);
  return Success;
}

void DropAllWindowProperties(WindowRecord* w, bool sendNotify) {
  if (!w->optional) return;
  // Each record is taken off the head before its event is sent. The links are handled here and not
  // by UnlinkProperty, which could drop w->optional while the loop still reads it.
  while (PropertyRecord* p = w->optional->userProps) {
    w->optional->userProps = p->next;
    DiscardTag(p->tag);
    if (sendNotify) SendPropertyNotify(w, p->propertyName, 1);
    DestroyPropertyRecord(p);
  }
}

void DropAllRootProperties() {
  for (WindowRecord* root : WindowTable)
    if (root) DropAllWindowProperties(root, true);
}

// Mode 0 replaces the value, 1 prepends to it and 2 appends. When valueInHand is false, data is
// not read: the value stays in the client's LBX proxy, and here zeros stand in its place. A null
// client means a change by the server, which is neither charged nor limited.
int ChangeWindowProperty(ClientRecord* client, WindowRecord* w, Atom property, Atom type, int format, int mode,
                         uint32_t count, bool valueInHand, const void* data, bool notify, uint32_t* tagOut) {
  // Worked out in 64 bits: 0x40000000 items of 4 bytes are 2^32 bytes, which would wrap to 0 in
  // 32.
  uint64_t len = uint64_t{count} * static_cast<uint64_t>(format / 8);
  if (len > 0xFFFFFFF0ull) return BadAlloc;
  int pid = client && gLbxHooks.proxyIdOf ? gLbxHooks.proxyIdOf(client) : 0;
  if (!valueInHand && !pid) return BadAlloc;
  PropertyRecord* p = FindWindowProperty(w, property);
  if (!p) {
    if (!PropertyValueFits(client, w, nullptr, len)) return BadAlloc;
    if (!AttachWindowOptional(w)) return BadAlloc;
    p = static_cast<PropertyRecord*>(XallocZeroed(1, sizeof(PropertyRecord)));
    if (!p) return BadAlloc;
    // Zeroed: a value still in the proxy reads as zeros, never as old heap.
    if (!ResizePropertyValue(p, len)) {
      XallocFree(p);
      return BadAlloc;
    }
    if (len) std::memset(p->data, 0, len);
    if (valueInHand) {
      if (len) std::memcpy(p->data, data, len);
    } else if (!HoldInProxy(p, len, pid)) {
      DestroyPropertyRecord(p);
      return BadAlloc;
    }
    // The new record joins the list only now, with its value complete, so none of the failures
    // above leaves a half-made property on the window.
    p->propertyName = property;
    p->type = type;
    p->format = static_cast<uint8_t>(format);
    p->size = count;
    p->next = w->optional->userProps;
    w->optional->userProps = p;
  } else {
    // Old and new items can share one value only if they have the same size and type; a replace
    // may change both.
    if (mode != 0 && (p->format != format || p->type != type)) return BadMatch;
    // Only a replace can leave its value in the proxy: the request carries
    // no bytes to append or prepend.
    if (!valueInHand && mode != 0) {
      if (client) client->errorValue = static_cast<uint32_t>(mode);
      return BadValue;
    }
    // An empty append or prepend changes nothing, and so costs nothing.
    uint64_t after = mode == 0 ? len : uint64_t{p->size} * (p->format / 8) + len;
    if ((mode == 0 || len) && !PropertyValueFits(client, w, p, after)) return BadAlloc;
    if (mode != 0 && p->tag && p->proxyHeld) {
      // Nothing has been changed at this point, so the client's request can simply run again when
      // the value has come from the proxy.
      if (client && client != ServerClient) {
        FetchFromProxy(client, p);
        return client->noClientException;
      }
      // The server's own change cannot wait: the held value is given up.
      FetchFromProxy(nullptr, p);
    }
    // The tag stands for the old value, so a copy cached under it may no longer be used once the
    // value changes.
    DiscardTag(p->tag);
    p->tag = 0;
    p->proxyHeld = 0;
    uint64_t have = uint64_t{p->size} * (p->format / 8);
    if (mode == 0) {
      // A replacement of the same size writes over the old block, unless spare room from earlier
      // growth has to be given back first.
      if (len != have || p->headroom || p->capacity != len) {
        if (!ResizePropertyValue(p, len)) return BadAlloc;
      }
      if (valueInHand) {
        if (len) std::memcpy(p->data, data, len);
      } else {
        if (len) std::memset(p->data, 0, len);
        if (!HoldInProxy(p, len, pid)) return BadAlloc;
      }
      p->size = count;
      p->type = type;
      p->format = static_cast<uint8_t>(format);
    } else if (len) {
      // Both the byte length and the item count have to stay within 32 bits; for 8-bit items the
      // two are equal.
      if (have + len > 0xFFFFFFF0ull || uint64_t{p->size} + count > 0xFFFFFFFFull) return BadAlloc;
      // In place, with room to spare: growing a big value does not copy it
      // at every change.
      uint8_t* at = GrowPropertyValue(p, have, len, mode == 1);
      if (!at) return BadAlloc;
      std::memcpy(at, data, len);
      p->size += count;
    }
  }
  ChargePropertyValue(client, w, p);
  if (notify) SendPropertyNotify(w, property, 0);
  NoteClipLink(w, property);
  if (tagOut) *tagOut = p->tag;
  // The clipboard bridge's property on the root takes only what the bridge
  // waits for; it may delete the property (p is not used after this).
  if (IsRoot(w) && valueInHand && client && client != ServerClient && gClipboardLink.rootPropertyChanged)
    gClipboardLink.rootPropertyChanged(client, property);
  return Success;
}

// For changes made by the server itself: with a null client there is no access check, no storage
// limit and no call to the clipboard bridge.
int ChangePropertyNotify(WindowRecord* w, Atom property, Atom type, int format, int mode, uint32_t count,
                         const void* data, bool notify) {
  return ChangeWindowProperty(nullptr, w, property, type, format, mode, count, true, data, notify, nullptr);
}

// ---- selections ----

void ClearSelectionTable() {
  XallocFree(gSelections);
  gSelections = nullptr;
  gNumSelections = 0;
}

const SelectionRecord* FindSelection(Atom selection) {
  for (int i = 0; i < gNumSelections; ++i)
    if (gSelections[i].selection == selection) return &gSelections[i];
  return nullptr;
}

// Only the owner is cleared; the entry keeps its last change time, and no SelectionClear is sent.
void DropClientSelections(ClientRecord* client) {
  for (int i = 0; i < gNumSelections; ++i)
    if (gSelections[i].ownerClient == client) {
      gSelections[i].ownerWindow = nullptr;
      gSelections[i].ownerWindowId = 0;
      gSelections[i].ownerClient = nullptr;
    }
}

namespace {

// The owner of s loses it at time.
void SendSelectionClear(const SelectionRecord* s, TimeStamp time) {
  // Reads the old owner from s, so it has to be called before the new owner is stored there, and
  // only when s->ownerClient is set.
  ProtocolEvent e{};
  xt::wire::SelectionClearEvent clear(e.bytes);
  clear.init().time(time.milliseconds);
  clear.owner(s->ownerWindowId);
  clear.selection(s->selection);
  OfferEventsToClient(s->ownerClient, &e, 1, 0, 0, nullptr);
}

}  // namespace

void DropWindowSelections(WindowRecord* w) {
  for (int i = 0; i < gNumSelections; ++i)
    if (gSelections[i].ownerWindow == w) {
      gSelections[i].ownerWindow = nullptr;
      gSelections[i].ownerWindowId = 0;
      gSelections[i].ownerClient = nullptr;
    }
}

// Checks the arguments in a fixed order, which decides the error a client sees when several are
// wrong. The window and ignore results are set only on Success. When requestWords is 0 the length
// is not checked here, and the caller has to see to it.
int CheckChangePropertyArgs(ClientRecord* client, const ChangePropertyArgs& a, uint32_t requestWords,
                            WindowRecord** window, bool* ignore) {
  Refresh();
  if (a.mode > 2) {
    client->errorValue = a.mode;
    return BadValue;
  }
  if (a.format != 8 && a.format != 16 && a.format != 32) {
    client->errorValue = a.format;
    return BadValue;
  }
  // The largest count for which count * 4 + 27, the rounded length below, still fits 32 bits:
  // 0x3FFFFFF9 gives exactly 0xFFFFFFFF.
  if (a.count > 0x3FFFFFF9u) return BadLength;
  uint64_t bytes = uint64_t{a.count} * (a.format / 8);
  // A request is 24 bytes of header plus the value, rounded up to words: 5 bytes of value give 32
  // / 4 = 8 words.
  if (requestWords && uint64_t{requestWords} != (bytes + 27) / 4) return BadLength;
  WindowRecord* w = CheckedLookupWindow(a.window, client, SecurityWriteAccess);
  if (!w) return BadWindow;
  if (!IsValidAtom(a.property)) {
    client->errorValue = a.property;
    return BadAtom;
  }
  if (!IsValidAtom(a.type)) {
    client->errorValue = a.type;
    return BadAtom;
  }
  // A refusal is reported as a bad atom, while a change to be ignored looks like success to the
  // client.
  int access = Access(client, w, a.property, 2);
  if (access == 2) {
    client->errorValue = a.property;
    return BadAtom;
  }
  *window = w;
  *ignore = access == 1;
  return Success;
}

namespace {

int ChangeProperty(ClientRecord* client) {
  xt::wire::ChangeProperty r(client);
  if (!r.sizeAtLeast()) return BadLength;
  ChangePropertyArgs args{r.window(), r.property(), r.type(), r.format(), r.mode(), r.dataLen()};
  WindowRecord* w = nullptr;
  bool ignore = false;
  if (int error = CheckChangePropertyArgs(client, args, client->reqLen, &w, &ignore)) return error;
  if (ignore) return Success;
  auto data = r.data_();
  if (!data.complete()) return BadLength;
  int err = ChangeWindowProperty(client, w, args.property, args.type, args.format, args.mode, args.count, true,
                                 data.data(), true, nullptr);
  return err ? err : client->noClientException;
}

int DeleteProperty(ClientRecord* client) {
  xt::wire::DeleteProperty r(client);
  if (!r.sizeMatches()) return BadLength;
  Refresh();
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  Atom prop = r.property();
  if (!IsValidAtom(prop)) {
    client->errorValue = prop;
    return BadAtom;
  }
  int a = Access(client, w, prop, 4);
  if (a == 1) return Success;
  if (a == 2) {
    client->errorValue = prop;
    return BadAtom;
  }
  RemoveWindowProperty(w, prop);
  return client->noClientException;
}

}  // namespace

// ---- what GetProperty shares with LBX ----

void WriteItems(ClientRecord* client, int format, const uint8_t* data, uint32_t n) {
  if (!n) return;
  if (client->swapped && format == 16) {
    WriteSwapped16Copy(client, static_cast<int>(n), data);
  } else if (client->swapped && format == 32) {
    WriteSwapped32Copy(client, static_cast<int>(n), data);
  } else {
    WriteToClient(client, static_cast<int>(n), data);
  }
}

int CheckGetPropertyArgs(ClientRecord* client, const GetPropertyArgs& a, WindowRecord** window) {
  // Only a read that deletes can send a PropertyNotify, so only then must the time be fresh.
  if (a.del) Refresh();
  WindowRecord* w = CheckedLookupWindow(a.window, client, SecurityReadAccess);
  if (!w) return BadWindow;
  if (!IsValidAtom(a.property)) {
    client->errorValue = a.property;
    return BadAtom;
  }
  if (a.del > 1) {
    client->errorValue = a.del;
    return BadValue;
  }
  // Type 0 is AnyPropertyType and needs no valid atom.
  if (a.type && !IsValidAtom(a.type)) {
    client->errorValue = a.type;
    return BadAtom;
  }
  *window = w;
  return Success;
}

// Offset and length come in units of 4 bytes, whatever the format. For a 10-byte value, offset 1
// and length 1 give offset 4, bytes 4 and after 2. An offset right at the end is allowed and gives
// no bytes; offset 3, which is 12 bytes, is past the end and a BadValue.
int SlicePropertyValue(ClientRecord* client, const PropertyRecord& p, const GetPropertyArgs& a, PropertySlice* s) {
  // Offsets and lengths near 2^32 are worked out in 64 bits.
  s->total = uint64_t{p.size} * (p.format / 8);
  s->offset = uint64_t{a.longOffset} * 4;
  if (s->offset > s->total) {
    client->errorValue = a.longOffset;
    return BadValue;
  }
  uint64_t remaining = s->total - s->offset, want = uint64_t{a.longLength} * 4;
  s->bytes = remaining < want ? remaining : want;
  s->after = remaining - s->bytes;
  return Success;
}

// Sends no event, unlike RemoveWindowProperty: GetProperty has sent it already, ahead of its
// reply.
void DeleteReadProperty(WindowRecord* w, PropertyRecord* p) {
  DiscardTag(p->tag);
  UnlinkProperty(w, p);
  DestroyPropertyRecord(p);
}

namespace {

// GetProperty's reply when there is no such property: type None.
int WriteNoProperty(ClientRecord* client) {
  xt::wire::GetPropertyReply rep(client);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int GetProperty(ClientRecord* client) {
  xt::wire::GetProperty r(client);
  if (!r.sizeMatches()) return BadLength;
  GetPropertyArgs args{r.window(), r.property(), r.type(), r.delete_(), r.longOffset(), r.longLength()};
  WindowRecord* w = nullptr;
  if (int error = CheckGetPropertyArgs(client, args, &w)) return error;
  Atom prop = args.property, type = args.type;
  PropertyRecord* p = FindWindowProperty(w, prop);
  // A missing root property may be one that is published on demand, so it is looked up once more
  // after the hook has run.
  if (!p && IsRoot(w) && gWmHooks.publishMotifWmInfo) {
    gWmHooks.publishMotifWmInfo(prop);
    p = FindWindowProperty(w, prop);
  }
  if (!p) return WriteNoProperty(client);
  int a = Access(client, w, prop, args.del ? 5 : 1);
  if (a == 2) {
    client->errorValue = prop;
    return BadAtom;
  }
  // An ignored read still shows the type and format, but sends no value and deletes nothing.
  if (a == 1) {
    xt::wire::GetPropertyReply rep(client);
    rep.format(p->format);
    rep.type(p->type);
    WriteReplyToClient(client, rep.size(), rep.data());
    return Success;
  }
  // The link may store fresh clipboard content here, which can replace or remove the property. The
  // old p must not be used after the call.
  if (IsLinkedCutBuffer(w, prop) && gClipboardLink.onActivate) {
    gClipboardLink.onActivate();
    p = FindWindowProperty(w, prop);
    if (!p) return WriteNoProperty(client);
  }
  // A value of type TEXT is relabelled COMPOUND_TEXT in the property itself, so later reads see
  // the new type too. The lookups do not create the atoms; if either is missing, the type stays.
  Atom text = InternAtomByName("TEXT", 4, false);
  if (text && p->type == text) {
    Atom ct = InternAtomByName("COMPOUND_TEXT", 13, false);
    if (ct) p->type = ct;
  }
  // On a type mismatch the client learns the real type and the full size, but gets no value, and
  // the property stays even if deletion was asked for.
  if (type && type != p->type) {
    xt::wire::GetPropertyReply rep(client);
    rep.format(p->format);
    rep.type(p->type);
    rep.bytesAfter(static_cast<uint32_t>(uint64_t{p->size} * (p->format / 8)));
    WriteReplyToClient(client, rep.size(), rep.data());
    return Success;
  }
  PropertySlice slice;
  if (int error = SlicePropertyValue(client, *p, args, &slice)) return error;
  // The value lives in an LBX proxy: the request runs again once it is here.
  if (p->tag && p->proxyHeld) {
    FetchFromProxy(client, p);
    return client->noClientException;
  }
  // The property goes only when this read reaches its end. A client that reads in pieces can ask
  // for deletion each time and still get every piece.
  bool deleting = args.del && slice.after == 0;
  if (deleting) SendPropertyNotify(w, prop, 1);
  // Three units meet in this reply: its length is in words, rounded up, bytesAfter is in bytes and
  // valueLen is in items. For 6 bytes of format 16 they are 2 words and 3 items.
  xt::wire::GetPropertyReply rep(client, static_cast<uint32_t>((slice.bytes + 3) / 4));
  rep.format(p->format);
  rep.type(p->type);
  rep.bytesAfter(static_cast<uint32_t>(slice.after));
  rep.valueLen(static_cast<uint32_t>(slice.bytes / (p->format / 8)));
  WriteReplyToClient(client, rep.size(), rep.data());
  WriteItems(client, p->format, p->data + slice.offset, static_cast<uint32_t>(slice.bytes));
  // Deleted last, because the bytes written above are read straight from the record's block.
  if (deleting) DeleteReadProperty(w, p);
  return Success;
}

int ListProperties(ClientRecord* client) {
  xt::wire::ListProperties r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityReadAccess);
  if (!w) return BadWindow;
  uint32_t n = 0;
  if (w->optional)
    for (PropertyRecord* p = w->optional->userProps; p; p = p->next) n++;
  xt::wire::ListPropertiesReply rep(client, n);
  rep.atomsLen(static_cast<uint16_t>(n));
  WriteReplyToClient(client, rep.size(), rep.data());
  if (!n) return Success;
  auto* atoms = static_cast<uint8_t*>(Xalloc(4 * static_cast<size_t>(n)));
  if (!atoms) return BadAlloc;
  uint32_t k = 0;
  // Atoms are laid out as little-endian words, and WriteItems swaps them for a client of the other
  // byte order.
  for (PropertyRecord* p = w->optional->userProps; p; p = p->next, ++k) PutLE32(atoms + 4 * k, p->propertyName);
  WriteItems(client, 32, atoms, 4 * n);
  XallocFree(atoms);
  return Success;
}

int RotateProperties(ClientRecord* client) {
  xt::wire::RotateProperties r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.atomsLen();
  // Three words of header, then one word for each atom.
  if (client->reqLen != n + 3) return BadLength;
  Refresh();
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  if (n == 0) return Success;
  auto** props = static_cast<PropertyRecord**>(Xalloc(sizeof(PropertyRecord*) * n));
  auto* names = static_cast<Atom*>(Xalloc(sizeof(Atom) * n));
  if (!props || !names) {
    XallocFree(props);
    XallocFree(names);
    return BadAlloc;
  }
  int error = Success;
  bool ignore = false;
  xt::wire::Values atoms = r.atoms();
  // Every name is checked and found before one is changed, so a bad name leaves all the properties
  // as they were. One name that the policy ignores makes the whole request a quiet success.
  for (uint32_t i = 0; i < n && !error && !ignore; ++i) {
    Atom a = atoms[i];
    names[i] = a;
    int acc = IsValidAtom(a) ? Access(client, w, a, 3) : 2;
    if (acc == 2) {
      client->errorValue = a;
      error = BadAtom;
      break;
    }
    if (acc == 1) {
      ignore = true;
      break;
    }
    // A name given twice would leave two properties with the same name and lose another, so it is
    // refused.
    for (uint32_t j = 0; j < i; ++j)
      if (names[j] == a) error = BadMatch;
    if (error) break;
    props[i] = FindWindowProperty(w, a);
    if (!props[i]) error = BadMatch;
  }
  int32_t delta = r.delta();
  // A delta that is a multiple of n puts each name back where it was, so nothing is changed and no
  // event is sent.
  if (!error && !ignore && (delta % static_cast<int32_t>(n)) != 0) {
    int32_t d = delta % static_cast<int32_t>(n);
    // The remainder keeps the sign of delta: for n 3 and delta -1 it is -1, which becomes 2, and
    // props[0] takes names[2].
    if (d < 0) d += static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
      // The event carries the old name. As the same names are only dealt out anew, each listed
      // name gets exactly one event. The new name comes from names, since the propertyName fields
      // are overwritten as the loop goes on.
      SendPropertyNotify(w, props[i]->propertyName, 0);
      NoteClipLink(w, props[i]->propertyName);
      props[i]->propertyName = names[(i + static_cast<uint32_t>(d)) % n];
    }
  }
  XallocFree(props);
  XallocFree(names);
  return error;
}

int SetSelectionOwner(ClientRecord* client) {
  xt::wire::SetSelectionOwner r(client);
  if (!r.sizeMatches()) return BadLength;
  Refresh();
  TimeStamp time = ClientTimeToServerTime(r.time());
  // A time later than the server's, or below one earlier than the last change, makes the request
  // succeed without effect. Of two clients racing for a selection, the one with the later time
  // keeps it, whatever the order of arrival.
  if (CompareTimeStamps(time, CurrentServerTime()) > 0) return Success;
  uint32_t wid = r.owner();
  WindowRecord* w = nullptr;
  if (wid) {
    w = CheckedLookupWindow(wid, client, SecurityReadAccess);
    if (!w) return BadWindow;
  }
  Atom sel = r.selection();
  if (!IsValidAtom(sel)) {
    client->errorValue = sel;
    return BadAtom;
  }
  SelectionRecord* s = nullptr;
  for (int i = 0; i < gNumSelections; ++i)
    if (gSelections[i].selection == sel) s = &gSelections[i];
  if (s) {
    TimeStamp last{s->lastChangeMonths, s->lastChangeMilliseconds};
    if (CompareTimeStamps(time, last) < 0) return Success;
    // The old owner is told if the selection is given up or goes to another client. A client that
    // only moves it to another of its windows hears nothing.
    if (s->ownerClient && (!w || client != s->ownerClient)) SendSelectionClear(s, time);
  } else {
    auto* grown = static_cast<SelectionRecord*>(
        XallocResize(gSelections, sizeof(SelectionRecord) * (static_cast<size_t>(gNumSelections) + 1)));
    if (!grown) return BadAlloc;
    gSelections = grown;
    // The added entry is not zeroed, so each of its fields must be set here or below.
    s = &gSelections[gNumSelections++];
    s->selection = sel;
  }
  s->lastChangeMonths = time.months;
  s->lastChangeMilliseconds = time.milliseconds;
  s->ownerWindowId = wid;
  s->ownerWindow = w;
  s->ownerClient = w ? client : nullptr;
  return Success;
}

}  // namespace

// Takes the selection at the current server time, so the checks against the last change in
// SetSelectionOwner are not needed. A null w leaves it without an owner, and the client itself is
// not sent a SelectionClear for that.
int TakeSelectionForClient(Atom sel, WindowRecord* w, ClientRecord* client) {
  Refresh();
  TimeStamp now = CurrentServerTime();
  SelectionRecord* s = nullptr;
  for (int i = 0; i < gNumSelections; ++i)
    if (gSelections[i].selection == sel) s = &gSelections[i];
  if (s) {
    if (s->ownerClient && s->ownerClient != client) SendSelectionClear(s, now);
  } else {
    auto* grown = static_cast<SelectionRecord*>(
        XallocResize(gSelections, sizeof(SelectionRecord) * (static_cast<size_t>(gNumSelections) + 1)));
    if (!grown) return BadAlloc;
    gSelections = grown;
    s = &gSelections[gNumSelections++];
    s->selection = sel;
  }
  s->lastChangeMonths = now.months;
  s->lastChangeMilliseconds = now.milliseconds;
  s->ownerWindowId = w ? w->drawable.id : 0;
  s->ownerWindow = w;
  s->ownerClient = w ? client : nullptr;
  return Success;
}

namespace {

int GetSelectionOwner(ClientRecord* client) {
  xt::wire::GetSelectionOwner r(client);
  if (!r.sizeMatches()) return BadLength;
  Atom sel = r.selection();
  if (!IsValidAtom(sel)) {
    client->errorValue = sel;
    return BadAtom;
  }
  const SelectionRecord* s = FindSelection(sel);
  xt::wire::GetSelectionOwnerReply rep(client);
  // A selection that was never owned and one whose owner has gone both answer 0, None.
  rep.owner(s ? s->ownerWindowId : 0);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int ConvertSelection(ClientRecord* client) {
  xt::wire::ConvertSelection r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* requestor = CheckedLookupWindow(r.requestor(), client, SecurityReadAccess);
  if (!requestor) return BadWindow;
  Atom sel = r.selection(), target = r.target(), prop = r.property();
  uint32_t time = r.time();
  // The bad value is the field that is bad.
  if (!IsValidAtom(sel)) {
    client->errorValue = sel;
    return BadAtom;
  }
  if (!IsValidAtom(target)) {
    client->errorValue = target;
    return BadAtom;
  }
  if (prop && !IsValidAtom(prop)) {
    client->errorValue = prop;
    return BadAtom;
  }
  const SelectionRecord* s = FindSelection(sel);
  if (s && s->ownerWindow) {
    // A client without an access check may ask any owner. For the others, an owner they may not
    // read is treated like no owner at all.
    bool allowed = !client->checkAccess ||
                   client->checkAccess(client, s->ownerWindowId, RC_DRAWABLE, SecurityReadAccess, s->ownerWindow);
    if (allowed) {
      ProtocolEvent e{};
      xt::wire::SelectionRequestEvent request(e.bytes);
      request.init().time(time);
      request.owner(s->ownerWindowId);
      request.requestor(requestor->drawable.id);
      request.selection(sel);
      request.target(target);
      request.property(prop);
      // Only a result of 1 counts as handed to the owner, who then has to answer the requestor.
      // Any other result falls through to the refusal below, so the requestor is not left waiting.
      if (OfferEventsToClient(s->ownerClient, &e, 1, 0, 0, nullptr) == 1) return Success;
    }
  }
  // Refused: the requestor hears of it with property None.
  ProtocolEvent e{};
  xt::wire::SelectionNotifyEvent notify(e.bytes);
  notify.init().time(time);
  notify.requestor(requestor->drawable.id);
  notify.selection(sel);
  notify.target(target);
  notify.property(0);
  OfferEventsToClient(client, &e, 1, 0, 0, nullptr);
  return Success;
}

}  // namespace

void RegisterPropertyRequests() {
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::ChangeProperty::kOpcode), ChangeProperty, nullptr},
      {Opcode(xt::wire::DeleteProperty::kOpcode), DeleteProperty, nullptr},
      {Opcode(xt::wire::GetProperty::kOpcode), GetProperty, nullptr},
      {Opcode(xt::wire::ListProperties::kOpcode), ListProperties, nullptr},
      {Opcode(xt::wire::RotateProperties::kOpcode), RotateProperties, nullptr},
      {Opcode(xt::wire::SetSelectionOwner::kOpcode), SetSelectionOwner, nullptr},
      {Opcode(xt::wire::GetSelectionOwner::kOpcode), GetSelectionOwner, nullptr},
      {Opcode(xt::wire::ConvertSelection::kOpcode), ConvertSelection, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
