// LBX tags: large, rarely changing data (the modifier and keyboard maps,
// font information, property values) that a proxy keeps and the server
// names by a tag; the property-change path of the server, which can leave a
// value in a proxy; and the extension list that QueryExtension answers from.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/os/connection.h"
#include "core/os/log.h"
#include "core/os/security_hooks.h"
#include "core/os/xalloc.h"
#include "core/os/xproto.h"
#include "core/protocol/atom.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/events.h"
#include "core/protocol/font_requests.h"
#include "core/protocol/gc.h"
#include "core/protocol/input_device.h"
#include "core/protocol/property.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/wire/client_order.h"
#include "core/wire/lbx.h"
#include "ext/lbx/lbx.h"
#include "fonts/font.h"

namespace {

// Stays 0 until LbxTagsInit registers the type. LbxCreateTag and LbxLookupTag test it, so before
// then no tag can be made or found.
ResourceType gTagType = 0;
// The index under which a font carries its LbxFontInfo, or -1 before LbxTagsInit.
int gFontPrivate = -1;
// Both map tags are handed to LbxCreateTag as the owner, so freeing such a tag sets the variable
// back to 0 by itself.
uint32_t gModifierMapTag = 0;
uint32_t gKeyboardMapTag = 0;
// The range of the keyboard map its tag stands for.
int gKeyboardMapFirst = 0, gKeyboardMapCount = 0;

// A font's QueryFont reply, prepared once in the server's byte order. Both the font's private slot
// and the tag point to it, and DeleteLbxTag clears the slot when it frees the record. The length
// counts the bytes from data on, which may start inside block.
struct LbxFontInfo {
  uint32_t tag;
  FontRecord* font;
  uint32_t length;
  uint8_t packed;
  uint8_t* data;
  uint8_t* block;  // what to free
};

// One entry per tag whose value has been asked of a proxy. While it is in the list, further
// clients join it and no second request is sent. The clients array is owned by the entry and holds
// count pointers.
struct TagWaiter {
  uint32_t tag;
  int count;
  ClientRecord** clients;
  TagWaiter* next;
};
TagWaiter* gWaiters = nullptr;

struct ExtensionRecord {
  char* name;
  int nameLength;
  int index;
  uint8_t major, firstEvent, firstError;
  // When true, untrusted clients are told of the extension as well; when false, LbxQueryExtension
  // hides it from them.
  bool untrusted;
};
ExtensionRecord** gExtensions = nullptr;
int gExtensionCount = 0;

// Runs when a tag's resource is freed. Only font data belongs to its tag and is freed here;
// properties and keyboard maps belong to others and are left alone.
int DeleteLbxTag(void* value, uint32_t) {
  auto* tag = static_cast<LbxTag*>(value);
  // This must come before the font branch: a font tag's owner is the tag field inside the
  // LbxFontInfo that is freed there.
  if (tag->owner) *tag->owner = 0;
  if (tag->kind == LbxTagFont) {
    auto* info = static_cast<LbxFontInfo*>(tag->data);
    if (info) {
      // The slot is cleared only if it still holds this record, so that another one stored there
      // later survives.
      if (info->font && gFontPrivate >= 0 && FontGetPrivate(info->font, gFontPrivate) == info)
        FontStorePrivate(info->font, gFontPrivate, nullptr);
      XallocFree(info->block);
      XallocFree(info);
    }
  }
  XallocFree(tag);
  return Success;
}

TagWaiter* FindWaiter(uint32_t tag) {
  for (TagWaiter* w = gWaiters; w; w = w->next)
    if (w->tag == tag) return w;
  return nullptr;
}

// Unlinks and frees the entry without resuming its clients; WakeTagWaiters is the one that resumes
// them.
void FreeWaiter(TagWaiter* w) {
  for (TagWaiter** p = &gWaiters; *p; p = &(*p)->next)
    if (*p == w) {
      *p = w->next;
      break;
    }
  XallocFree(w->clients);
  XallocFree(w);
}

// Resumes every client waiting for the tag's data and forgets the wait.
void WakeTagWaiters(uint32_t tag) {
  TagWaiter* w = FindWaiter(tag);
  if (!w) return;
  // Unlinked first: resuming may run code that looks at the list.
  for (TagWaiter** p = &gWaiters; *p; p = &(*p)->next)
    if (*p == w) {
      *p = w->next;
      break;
    }
  for (int i = 0; i < w->count; ++i)
    if (w->clients[i] && !w->clients[i]->clientGone) ResumeClientInput(w->clients[i]);
  XallocFree(w->clients);
  XallocFree(w);
}

// Returns false, with nothing sent, when the proxy is gone or has no control client to carry the
// event.
bool SendTagEvent(int pid, uint8_t subtype, uint32_t tag, uint32_t kind) {
  LbxProxy* proxy = LbxFindProxyById(pid);
  if (!proxy || !LbxControlClient(proxy)) return false;
  return LbxSendProxyEvent(proxy, subtype, {tag, kind});
}

// 0 means the client does not come through a proxy, which is why proxy ids start at 1 and
// proxyHeld uses 0 for a value the server has itself.
int ProxyIdOf(ClientRecord* client) {
  LbxProxy* p = LbxProxyOf(client);
  return p ? p->pid : 0;
}

// The request of a byte-swapped client goes back to its own order before
// it is read again (its swapped handler will swap it once more).
void SwapRequestBack(ClientRecord* client) {
  uint8_t* b = client->requestBuffer;
  if (!b || client->reqLen == 0) return;
  namespace w = xt::wire;
  using Minor = w::lbx::MinorOpcode;
  w::lbx::RequestHeader head = LbxRequestHeader(b);
  bool lbx = head.majorOpcode() == LbxMajorOpcode;
  // LBX's ChangeProperty and GetProperty have the core's fields, bar the
  // data LBX's does not carry and the tag word in GetProperty's.
  bool known =
      lbx ? head.minorOpcode() == Opcode(Minor::ChangeProperty) || head.minorOpcode() == Opcode(Minor::GetProperty)
          : head.majorOpcode() == Opcode(w::MajorOpcode::ChangeProperty) ||
                head.majorOpcode() == Opcode(w::MajorOpcode::GetProperty);
  // Any other request keeps the order it has now.
  if (known)
    LbxSwapRequestBack(client, lbx ? w::lbx::RequestLayout(head.minorOpcode()) : w::RequestLayout(head.majorOpcode()));
}

// One bit for each proxy id from 1 to 63: id 10 is bit 2 of byte 1. An id outside the range counts
// as not having the tag.
bool HasProxyBit(const LbxTag* t, int pid) { return pid > 0 && pid < 64 && (t->proxies[pid / 8] >> (pid % 8)) & 1; }

}  // namespace

bool LbxTagsInit() {
  gTagType = RegisterResourceType(DeleteLbxTag);
  gFontPrivate = AllocFontPrivateIndex();
  // Slot 0 is the font's glyph strips.
  if (gFontPrivate == 0) gFontPrivate = AllocFontPrivateIndex();
  gModifierMapTag = gKeyboardMapTag = 0;
  // The font index must be above 0, since slot 0 is taken by other data.
  return gTagType != 0 && gFontPrivate > 0;
}

// Makes a tag that refers to data without copying it and returns its id, or 0 on failure. The
// owner, if given, is kept equal to the id for as long as the tag lives and is written again when
// it dies, so it must outlive the tag or be detached first, as LbxDiscardTag does.
uint32_t LbxCreateTag(uint16_t kind, uint32_t size, void* data, uint32_t* owner) {
  auto* tag = static_cast<LbxTag*>(XallocZeroed(1, sizeof(LbxTag)));
  if (!tag || !gTagType) {
    XallocFree(tag);
    if (owner) *owner = 0;
    return 0;
  }
  // The id is taken from client 0, the server itself, so tags outlast the client that caused them;
  // LbxDropProxyTags finds them by walking ServerClient's resources.
  tag->id = FakeClientID(0);
  tag->kind = kind;
  tag->size = size;
  tag->data = data;
  tag->owner = owner;
  if (!AddResource(tag->id, gTagType, tag)) {
    if (owner) *owner = 0;
    return 0;
  }
  if (owner) *owner = tag->id;
  LbxTrace(LbxTraceLife, "Creating tag %d\n", static_cast<int>(tag->id));
  return tag->id;
}

// Null for id 0, for an unknown id and before the type is registered, so callers can pass a tag
// field that was never set.
LbxTag* LbxLookupTag(uint32_t id) {
  return id && gTagType ? static_cast<LbxTag*>(LookupResourceOfType(id, gTagType)) : nullptr;
}

// Records that the proxy has the data. Callers that must decide whether to send it ask
// LbxTagHasProxy first, since afterwards the answer is yes.
void LbxTagSetProxy(uint32_t id, int pid) {
  LbxTag* t = LbxLookupTag(id);
  if (t && pid > 0 && pid < 64) t->proxies[pid / 8] |= static_cast<uint8_t>(1u << (pid % 8));
}

void LbxTagClearProxy(uint32_t id, int pid) {
  LbxTag* t = LbxLookupTag(id);
  if (t && pid > 0 && pid < 64) t->proxies[pid / 8] &= static_cast<uint8_t>(~(1u << (pid % 8)));
}

bool LbxTagHasProxy(uint32_t id, int pid) {
  LbxTag* t = LbxLookupTag(id);
  return t && HasProxyBit(t, pid);
}

// Tells each proxy that has the tag to forget it, then frees it. A property tag that clients are
// waiting for is only cut loose from its property, because the proxy's answer is still to come and
// must find the tag.
void LbxDiscardTag(uint32_t id) {
  LbxTag* t = LbxLookupTag(id);
  if (!t) return;
  for (int pid = 1; pid <= kLbxMaxProxies; ++pid) {
    if (!HasProxyBit(t, pid)) continue;
    LbxTrace(LbxTraceLife, "Invalidating tag  %d\n", static_cast<int>(id));
    SendTagEvent(pid, LbxInvalidateTagEvent, id, t->kind);
    // With the bit cleared, a second discard of a tag that was kept sends no further event.
    t->proxies[pid / 8] &= static_cast<uint8_t>(~(1u << (pid % 8)));
  }
  if (t->kind == LbxTagProperty && FindWaiter(id)) {
    // This also removes the wait, so when HandleLbxTagData discards the tag again, the test above
    // fails and the tag is freed.
    WakeTagWaiters(id);
    // The proxy's TagData for it frees it.
    if (t->owner) *t->owner = 0;
    // The property may be gone by the time the answer arrives. A null owner is how
    // HandleLbxTagData recognises such a tag.
    t->owner = nullptr;
    t->data = nullptr;
    return;
  }
  // Ends in DeleteLbxTag, which sets the owner's field to 0.
  FreeResourceID(id, RT_NONE);
}

// The next GetModifierMapping finds no tag, makes a new one and sends the map again.
void LbxInvalidateModifierMap() {
  if (gModifierMapTag) LbxDiscardTag(gModifierMapTag);
  gModifierMapTag = 0;
}

void LbxInvalidateKeyboardMap() {
  if (gKeyboardMapTag) LbxDiscardTag(gKeyboardMapTag);
  gKeyboardMapTag = 0;
}

void LbxFontClosed(FontRecord* font) {
  if (gFontPrivate < 0) return;
  auto* info = static_cast<LbxFontInfo*>(FontGetPrivate(font, gFontPrivate));
  if (!info) return;
  // With a tag, discarding it frees the record and clears the slot through DeleteLbxTag; freeing
  // them here too would free them twice. Without one, nothing else would release the record.
  if (info->tag) {
    LbxDiscardTag(info->tag);
  } else {
    FontStorePrivate(font, gFontPrivate, nullptr);
    XallocFree(info->block);
    XallocFree(info);
  }
}

// Drops the waits without resuming the clients and forgets the map tags without freeing their
// resources.
void LbxFreeTagWaitList() {
  gModifierMapTag = gKeyboardMapTag = 0;
  while (gWaiters) FreeWaiter(gWaiters);
}

// Takes the client out of every wait, so that no entry keeps a pointer to it.
void LbxPruneTagWaiters(ClientRecord* client) {
  for (TagWaiter* w = gWaiters; w;) {
    // Read before FreeWaiter can free w.
    TagWaiter* next = w->next;
    int j = 0;
    // Closes the gaps in place and keeps the order: A, B, C without B becomes A, C with a count of
    // 2.
    for (int i = 0; i < w->count; ++i)
      if (w->clients[i] != client) w->clients[j++] = w->clients[i];
    w->count = j;
    if (!w->count) FreeWaiter(w);
    w = next;
  }
}

// ---- properties ----

void LbxFetchPropertyFromProxy(ClientRecord* client, PropertyRecord* p) {
  // Called while a request needs a value that only a proxy has. Either the client is put to sleep
  // until the proxy answers, or the value is given up as empty. In both cases the current request
  // is rewound and runs again from its start, so the caller must return without writing a reply.
  int pid = static_cast<int>(p->proxyHeld);
  LbxProxy* holder = LbxFindProxyById(pid);
  // The holding proxy's own control client could never receive the value:
  // its connection would wait on itself.
  LbxClient* holderControl = holder ? LbxControlClient(holder) : nullptr;
  bool wait = holderControl && client && client != ServerClient && holderControl->client != client;
  if (wait) {
    TagWaiter* found = FindWaiter(p->tag);
    // An entry means that the proxy has been asked already, so the client only joins it.
    if (found) {
      TagWaiter* w = found;
      bool there = false;
      // A client is listed once at most, so it is resumed once.
      for (int i = 0; i < w->count; ++i) there |= w->clients[i] == client;
      if (!there) {
        auto* grown =
            static_cast<ClientRecord**>(XallocResize(w->clients, sizeof(ClientRecord*) * (size_t(w->count) + 1)));
        if (grown) {
          w->clients = grown;
          w->clients[w->count++] = client;
          LbxTrace(LbxTraceLife, "Additional client requesting tag %d\n", static_cast<int>(p->tag));
        } else {
          // The old array is still valid and the entry stays listed; the discard below then wakes
          // the clients that were already in it.
          wait = false;
        }
      }
    } else {
      auto* w = static_cast<TagWaiter*>(XallocZeroed(1, sizeof(TagWaiter)));
      auto* list = static_cast<ClientRecord**>(Xalloc(sizeof(ClientRecord*)));
      // Both blocks are needed before anything is linked or sent, so a failure leaves the list as
      // it was.
      if (w && list) {
        w->tag = p->tag;
        w->count = 1;
        w->clients = list;
        *list = client;
        TagWaiter** end = &gWaiters;
        while (*end) end = &(*end)->next;
        *end = w;
        LbxTrace(LbxTraceLife, "Requesting tag %d\n", static_cast<int>(p->tag));
        SendTagEvent(pid, LbxSendTagDataEvent, p->tag, LbxTagProperty);
      } else {
        XallocFree(w);
        XallocFree(list);
        wait = false;
      }
    }
  }
  if (!wait) {
    // Nobody can deliver the value: it is lost, and the request runs again
    // on what the server has.
    uint32_t tag = p->tag;
    // The property is made empty and local before the discard, because that may wake clients, and
    // a request that runs again must not find the value still held by the proxy.
    p->proxyHeld = 0;
    p->size = 0;
    // The discard can set p->tag to 0 through the owner, hence the copy in a local.
    if (tag) LbxDiscardTag(tag);
    p->tag = 0;
    // No client's request is being served, so there is nothing to run again.
    if (!client || client == ServerClient) return;
  }
  if (client->swapped) SwapRequestBack(client);
  RewindCurrentRequest(client);
  // The request is counted again when it is reread; without this step, later replies would carry a
  // number one too high.
  client->sequence--;
  // A client that does not wait stays active and reruns its request at once, on the empty value.
  if (wait) SuspendClientInput(client);
}

int LbxProxyIdOf(ClientRecord* client) { return client ? ProxyIdOf(client) : 0; }

// Marks the property's value as living in proxy pid, with size in bytes. On failure it returns
// false, p->tag is 0 and proxyHeld is unchanged.
bool LbxHoldPropertyInProxy(PropertyRecord* p, uint32_t size, int pid) {
  if (!LbxCreateTag(LbxTagProperty, size, p, &p->tag)) return false;
  p->proxyHeld = static_cast<uint32_t>(pid);
  LbxTagSetProxy(p->tag, pid);
  return true;
}

int HandleLbxChangeProperty(ClientRecord* client) {
  if (!LbxClientOf(client)) return LbxErrorCode;
  xt::wire::lbx::ChangeProperty r(client);
  ChangePropertyArgs args{r.window(), r.property(), r.type(), r.format(), r.mode(), r.nUnits()};
  WindowRecord* w = nullptr;
  bool ignore = false;
  // The value follows from the proxy once the tag is known.
  if (int error = CheckChangePropertyArgs(client, args, 0, &w, &ignore)) return error;
  // Stays 0 when the change is to be ignored; the reply is sent all the same, since the client
  // expects one.
  uint32_t tag = 0;
  if (!ignore) {
    int err = ChangeWindowProperty(client, w, args.property, args.type, args.format, args.mode, args.count, false,
                                   nullptr, true, &tag);
    if (err) return err;
  }
  return xt::wire::WriteReplyInClientOrder<xt::wire::lbx::ordered::ChangePropertyReply>(
      client, [&](auto& rep) { rep.tag(tag); });
}

namespace {

// The fields of a GetProperty reply; the sequence number is the client's.
struct PropertyReply {
  uint8_t format;
  Atom type;
  uint32_t bytesAfter, items, tag;
  // Bytes that follow the reply, before padding.
  uint64_t dataBytes;
};

template <class O>
void WritePropertyReplyIn(ClientRecord* client, const PropertyReply& v) {
  // The length is in words, rounded up: 5 bytes give (5 + 3) / 4 = 2.
  xt::wire::lbx::ordered::GetPropertyReply<O> rep(client, static_cast<uint32_t>((v.dataBytes + 3) / 4));
  rep.format(v.format);
  rep.type(v.type);
  rep.bytesAfter(v.bytesAfter);
  rep.nItems(v.items);
  rep.tag(v.tag);
  WriteToClient(client, rep.size(), rep.data());
}

// In the client's own order: the proxy passes it on as it is.
void WritePropertyReply(ClientRecord* client, const PropertyReply& v) {
  if (client->swapped)
    WritePropertyReplyIn<xt::wire::Msb>(client, v);
  else
    WritePropertyReplyIn<xt::wire::Lsb>(client, v);
}

}  // namespace

// Answers either with a tag, sending the whole value if this proxy lacks it, or without one,
// sending just the slice asked for. A value held in a proxy is fetched first, and the request then
// passes through here a second time.
int HandleLbxGetProperty(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  int pid = lc->proxy->pid;
  xt::wire::lbx::GetProperty r(client);
  GetPropertyArgs args{r.window(), r.property(), r.type(), r.delete_(), r.longOffset(), r.longLength()};
  WindowRecord* w = nullptr;
  if (int error = CheckGetPropertyArgs(client, args, &w)) return error;
  Atom prop = args.property, type = args.type;
  PropertyRecord* p = FindWindowProperty(w, prop);
  if (!p) {
    // A property that does not exist gives a reply with every field 0.
    WritePropertyReply(client, {});
    return client->noClientException;
  }
  int access = PropertyAccessFor(client, w, prop, args.del ? 5 : 1);
  // Result 2 ends in an error. Result 1, below, is answered with the format and type but no data
  // and a size of 0.
  if (access == 2) {
    client->errorValue = prop;
    return BadAtom;
  }
  // A type that differs reports the value's size in units.
  if (access == 1 || (type && type != p->type)) {
    WritePropertyReply(client, {p->format, p->type, access == 1 ? 0 : p->size, 0, 0, 0});
    return client->noClientException;
  }
  PropertySlice slice;
  // Comes before the fetch, so a request with bad arguments gets its error without the proxy being
  // asked.
  if (int error = SlicePropertyValue(client, *p, args, &slice)) return error;
  if (p->tag && p->proxyHeld) {
    LbxFetchPropertyFromProxy(client, p);
    return client->noClientException;
  }
  // The property is deleted only when the slice reaches its end; otherwise the rest could never be
  // read.
  bool deleting = args.del && slice.after == 0;
  bool sendData;
  const uint8_t* src;
  uint64_t sendBytes;
  // Empty values and values this request deletes get no tag, as there would be nothing left to
  // reuse. If creation fails, p->tag is 0 and the slice is sent plainly.
  if (!p->tag && slice.total && !deleting) LbxCreateTag(LbxTagProperty, static_cast<uint32_t>(slice.total), p, &p->tag);
  if (p->tag) {
    // Of a 100-byte value where 20 bytes are asked for, a proxy new to the tag is sent all 100,
    // one that has it gets 0, and an untagged reply carries 20. The bytes-after field describes
    // the client's slice in each case.
    sendData = !LbxTagHasProxy(p->tag, pid);
    LbxTagSetProxy(p->tag, pid);
    src = p->data;
    sendBytes = sendData ? slice.total : 0;
  } else {
    sendData = true;
    src = p->data + slice.offset;
    sendBytes = slice.bytes;
  }
  if (deleting) SendPropertyNotify(w, prop, 1);
  // Items are counted from what is really sent: 12 bytes of format 32 are 3 items, and a reply
  // with the tag alone has 0.
  WritePropertyReply(client, {p->format, p->type, static_cast<uint32_t>(slice.after),
                              static_cast<uint32_t>(sendBytes / (p->format / 8)), p->tag, sendBytes});
  if (sendData && sendBytes) WriteItems(client, p->format, src, static_cast<uint32_t>(sendBytes));
  // Last, because src points into the property's data and the reply reads its fields.
  if (deleting) DeleteReadProperty(w, p);
  return client->noClientException;
}

// Takes a property value a proxy sends back. Data that cannot be used is dropped and still
// answered with Success.
int HandleLbxTagData(ClientRecord* client) {
  xt::wire::lbx::TagData r(client);
  uint32_t id = r.tag();
  uint64_t length = r.realLength();
  LbxTag* t = LbxLookupTag(id);
  if (!t || t->kind != LbxTagProperty) return Success;
  // The property was changed or deleted during the wait; the value is of no use and the tag is
  // freed now.
  if (!t->owner) {
    WakeTagWaiters(id);
    LbxDiscardTag(id);
    return Success;
  }
  WakeTagWaiters(id);
  auto* p = static_cast<PropertyRecord*>(t->data);
  LbxProxy* proxy = LbxProxyOf(client);
  // Only the proxy recorded as the holder may supply the value, and only while the property still
  // carries this tag. Otherwise proxyHeld stays as it is, and a request that runs again fetches
  // anew.
  if (!p || p->tag != id || !proxy || p->proxyHeld != static_cast<uint32_t>(proxy->pid)) return Success;
  // The value must be in the request and whole units of the format.
  uint64_t unit = p->format / 8;
  auto data = r.data_();
  // A stated length beyond the bytes in the request gives null and is refused below, before memcpy
  // could read past the end.
  const uint8_t* value = length <= data.size() ? data.data() : nullptr;
  if (!value || !unit || length % unit) return Success;
  p->proxyHeld = 0;
  // The tag's size is in bytes but the property's is in units: 10 bytes of format 16 are 5.
  if (length != t->size) p->size = static_cast<uint32_t>(length / unit);
  if (length) {
    if (!ResizePropertyValue(p, length)) {
      // Without memory the property is left empty, not with a size that its data does not match.
      p->size = 0;
      return Success;
    }
    std::memcpy(p->data, value, length);
    // The value arrives in the sender's byte order and is stored in the server's; format 8 needs
    // no swap.
    if (client->swapped && unit == 2) SwapWords16(p->data, length / 2);
    if (client->swapped && unit == 4) SwapWords32(p->data, length / 4);
  } else {
    p->size = 0;
  }
  t->size = static_cast<uint32_t>(length);
  return Success;
}

int HandleLbxInvalidateTag(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  if (!proxy) return LbxErrorCode;
  // The proxy has dropped its copy. The tag lives on, and the next request through this proxy
  // sends the data again.
  LbxTagClearProxy(xt::wire::lbx::InvalidateTag(client).tag(), proxy->pid);
  return Success;
}

// Removes a departing proxy from all tags. The ids are collected first and handled after the walk,
// because freeing a tag changes the table being walked.
void LbxDropProxyTags(LbxProxy* proxy) {
  if (!gTagType) return;
  struct Collect {
    uint32_t* ids;
    int count;
    int capacity;
  } c{nullptr, 0, 0};
  ForEachClientResourceOfType(
      ServerClient, gTagType,
      [](void*, uint32_t id, void* data) {
        auto* c = static_cast<Collect*>(data);
        if (c->count == c->capacity) {
          // The array grows to 32, 64, 128 and so on.
          int cap = c->capacity ? 2 * c->capacity : 32;
          auto* grown = static_cast<uint32_t*>(XallocResize(c->ids, sizeof(uint32_t) * size_t(cap)));
          if (!grown) return;
          c->ids = grown;
          c->capacity = cap;
        }
        c->ids[c->count++] = id;
      },
      &c);
  int pid = proxy->pid;
  for (int i = 0; i < c.count; ++i) {
    // Looked up afresh, since waking clients or freeing earlier tags may have removed this one.
    LbxTag* t = LbxLookupTag(c.ids[i]);
    if (!t) continue;
    auto* p = t->kind == LbxTagProperty ? static_cast<PropertyRecord*>(t->data) : nullptr;
    if (p && t->owner && p->tag == t->id && p->proxyHeld == static_cast<uint32_t>(pid)) {
      // Its value goes with the proxy; whoever waits for it reads nothing.
      WakeTagWaiters(t->id);
      p->size = 0;
      p->proxyHeld = 0;
      FreeResourceID(t->id, RT_NONE);
      continue;
    }
    t->proxies[pid / 8] &= static_cast<uint8_t>(~(1u << (pid % 8)));
    bool any = false;
    for (uint8_t b : t->proxies) any |= b != 0;
    // A tag that no proxy has saves no traffic and is freed, unless a client still waits for its
    // data.
    if (!any && !FindWaiter(t->id)) {
      if (t->id == gModifierMapTag) gModifierMapTag = 0;
      if (t->id == gKeyboardMapTag) gKeyboardMapTag = 0;
      // For a font this also frees the prepared reply; the next QueryFont builds it again.
      FreeResourceID(t->id, RT_NONE);
    }
  }
  XallocFree(c.ids);
}

// ---- keyboard maps ----

int HandleLbxGetModifierMapping(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  if (!proxy) return LbxErrorCode;
  InputDevice* kbd = GetCoreKeyboard();
  if (!kbd || !kbd->keys) return BadImplementation;
  KeyboardKeys* keys = kbd->keys;
  uint32_t k = keys->maxKeysPerModifier;
  bool send;
  if (gModifierMapTag && LbxLookupTag(gModifierMapTag)) {
    send = !LbxTagHasProxy(gModifierMapTag, proxy->pid);
  } else {
    // On failure the tag is 0, and the map is still sent, untagged.
    LbxCreateTag(LbxTagModifierMap, 8 * k, keys->modifierKeyMap, &gModifierMapTag);
    send = true;
  }
  if (gModifierMapTag) LbxTagSetProxy(gModifierMapTag, proxy->pid);
  xt::wire::InClientOrder(client, [&](auto order) {
    // There are 8 modifiers with k one-byte keycodes each, so 8 * k bytes or 2 * k words: k = 4
    // gives 32 bytes, 8 words. Single bytes need no swapping.
    xt::wire::lbx::ordered::GetModifierMappingReply<decltype(order)> rep(client, send ? 2 * k : 0);
    rep.keyspermod(static_cast<uint8_t>(k));
    rep.tag(gModifierMapTag);
    WriteToClient(client, rep.size(), rep.data());
  });
  if (send && k && keys->modifierKeyMap) WriteToClient(client, static_cast<int>(8 * k), keys->modifierKeyMap);
  return client->noClientException;
}

int HandleLbxGetKeyboardMapping(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  if (!proxy) return LbxErrorCode;
  InputDevice* kbd = GetCoreKeyboard();
  if (!kbd || !kbd->keys) return BadImplementation;
  KeySymsMap& map = kbd->keys->curKeySyms;
  xt::wire::lbx::GetKeyboardMapping r(client);
  int first = r.firstKeycode(), count = r.count();
  if (first < map.minKeyCode || first > map.maxKeyCode) {
    client->errorValue = static_cast<uint32_t>(first);
    return BadValue;
  }
  // The range may end at the last keycode: with a maximum of 255 and first 250, a count of 6
  // passes and 7 is refused.
  if (first + count > map.maxKeyCode + 1) {
    client->errorValue = static_cast<uint32_t>(count);
    return BadValue;
  }
  int width = map.mapWidth;
  // The map's first row belongs to minKeyCode: with minimum 8, first 10 and width 4, the rows
  // start at element 8.
  uint32_t* rows = map.map + static_cast<size_t>(first - map.minKeyCode) * static_cast<size_t>(width);
  bool send;
  uint32_t tag;
  if (gKeyboardMapTag && LbxLookupTag(gKeyboardMapTag)) {
    // The tag stands for the range it was made for; another range is sent
    // untagged.
    if (first == gKeyboardMapFirst && count == gKeyboardMapCount) {
      // Asked before the bit is set, or the map would never be sent.
      send = !LbxTagHasProxy(gKeyboardMapTag, proxy->pid);
      LbxTagSetProxy(gKeyboardMapTag, proxy->pid);
      tag = gKeyboardMapTag;
    } else {
      send = true;
      tag = 0;
    }
  } else {
    LbxCreateTag(LbxTagKeyboardMap, static_cast<uint32_t>(width * count), rows, &gKeyboardMapTag);
    // The range is stored with the tag, so that a later request for other keycodes is not answered
    // with it.
    gKeyboardMapFirst = first;
    gKeyboardMapCount = count;
    if (gKeyboardMapTag) LbxTagSetProxy(gKeyboardMapTag, proxy->pid);
    send = true;
    tag = gKeyboardMapTag;
  }
  bool big = client->swapped;
  // Each keysym is one word: 6 keycodes of width 4 give 24 words, 96 bytes.
  uint32_t words = static_cast<uint32_t>(count * width);
  xt::wire::InClientOrder(client, [&](auto order) {
    xt::wire::lbx::ordered::GetKeyboardMappingReply<decltype(order)> rep(client, send ? words : 0);
    rep.keysymsPerKeycode(static_cast<uint8_t>(width));
    rep.tag(tag);
    WriteToClient(client, rep.size(), rep.data());
  });
  if (send && words) {
    if (big)
      WriteSwapped32Copy(client, static_cast<int>(4 * words), rows);
    else
      WriteToClient(client, static_cast<int>(4 * words), rows);
  }
  return client->noClientException;
}

// ---- fonts ----

namespace {

// Bits for a signed value, counted as those of its magnitude plus a sign: 31 needs 6 and 32 needs
// 7. -32 also counts as 7, although two's complement fits it in 6, so the result errs on the large
// side.
int BitsOf(int v) {
  // __builtin_clz is undefined for 0.
  if (v == 0) return 1;
  unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return 32 - __builtin_clz(a) + 1;
}

// The reply as the core writes it, in the server's order.
using FontReplyOut = xt::wire::QueryFontReplyOut;
using CharInfoOut = xt::wire::CHARINFOOut;
constexpr uint64_t kFontReplyBytes = FontReplyOut::kFixedBytes;
constexpr uint64_t kFontPropBytes = xt::wire::FONTPROPOut::kBytes;
constexpr uint64_t kCharInfoBytes = CharInfoOut::kBytes;
// LBX sends the reply but for its first 8 bytes, and packed metrics as one
// word each.
constexpr uint64_t kFontDataFrom = xt::wire::lbx::ReplyHeaderOut::kBytes;
constexpr uint64_t kPackedInfoBytes = xt::wire::lbx::PackedCharInfoOut::kBytes;

// The limits are the field widths of the packed word, 6 + 7 + 6 + 6 + 7 = 32 bits. They admit
// magnitudes up to 31 and 63.
bool BoundsPackable(int16_t lsb, int16_t rsb, int16_t width, int16_t ascent, int16_t descent) {
  return BitsOf(lsb) <= 6 && BitsOf(rsb) <= 7 && BitsOf(width) <= 6 && BitsOf(ascent) <= 6 && BitsOf(descent) <= 7;
}

// Builds the full core reply and, if the metrics allow, a packed copy that replaces it. Returns
// null when there is no memory for the full one. The caller owns the result and must free both
// block and the record.
LbxFontInfo* MakeFontInfo(FontRecord* font) {
  uint32_t infos = QueryFontInfoCount(font);
  uint32_t nprops = static_cast<uint32_t>(font->info.nprops > 0 ? font->info.nprops : 0);
  uint64_t infosAt = kFontReplyBytes + kFontPropBytes * nprops;
  uint64_t size = infosAt + kCharInfoBytes * infos;
  auto* reply = static_cast<uint8_t*>(XallocZeroed(1, size));
  auto* info = static_cast<LbxFontInfo*>(XallocZeroed(1, sizeof(LbxFontInfo)));
  if (!reply || !info) {
    XallocFree(reply);
    XallocFree(info);
    return nullptr;
  }
  FillQueryFontReply(font, reply, infos);
  info->font = font;
  // Packed metrics: the bounds agree in attributes and every field fits.
  FontReplyOut f(reply);
  // The bounds enclose each glyph's metrics, so testing the two extremes stands for testing them
  // all. The attributes must agree because the packed word has no room for them.
  if (infos && f.minBoundsAttributes() == f.maxBoundsAttributes() &&
      BoundsPackable(f.minBoundsLeftSideBearing(), f.minBoundsRightSideBearing(), f.minBoundsCharacterWidth(),
                     f.minBoundsAscent(), f.minBoundsDescent()) &&
      BoundsPackable(f.maxBoundsLeftSideBearing(), f.maxBoundsRightSideBearing(), f.maxBoundsCharacterWidth(),
                     f.maxBoundsAscent(), f.maxBoundsDescent())) {
    // Header and properties keep their size; 100 glyphs then take 400 bytes instead of 1200.
    uint64_t plen = infosAt - kFontDataFrom + kPackedInfoBytes * infos;
    auto* packed = static_cast<uint8_t*>(XallocZeroed(1, plen));
    if (packed) {
      std::memcpy(packed, reply + kFontDataFrom, infosAt - kFontDataFrom);
      uint8_t* out = packed + infosAt - kFontDataFrom;
      for (uint32_t i = 0; i < infos; ++i, out += kPackedInfoBytes) {
        CharInfoOut m(reply + infosAt + kCharInfoBytes * i);
        // The cast and the masks below keep the low bits in two's complement: a bearing of -1
        // becomes 0x3F in 6 bits.
        uint32_t lb = static_cast<uint16_t>(m.leftSideBearing()), rb = static_cast<uint16_t>(m.rightSideBearing()),
                 w = static_cast<uint16_t>(m.characterWidth()), as = static_cast<uint16_t>(m.ascent()),
                 ds = static_cast<uint16_t>(m.descent());
        // From the top: width, left bearing, right bearing, ascent, descent. Width 8, bearings 1
        // and 7, ascent 10 and descent 2 give 0x2010E502.
        xt::wire::lbx::PackedCharInfoOut(out).metrics(((w & 0x3F) << 26) | ((lb & 0x3F) << 20) | ((rb & 0x7F) << 13) |
                                                      ((as & 0x3F) << 7) | (ds & 0x7F));
      }
      XallocFree(reply);
      info->block = info->data = packed;
      info->length = static_cast<uint32_t>(plen);
      info->packed = 1;
      return info;
    }
  }
  // Reached too when there was no memory for the packed copy. The data starts inside the
  // allocation, so block is kept for freeing.
  info->block = reply;
  info->data = reply + kFontDataFrom;
  info->length = static_cast<uint32_t>(size - kFontDataFrom);
  return info;
}

// The font's data in the other byte order: the core reply's head and
// properties turned by its layout, then the metrics, whole or packed.
// `reply` holds the data from kFontDataFrom on, `length` bytes of it.
void SwapFontData(uint8_t* reply, uint64_t length, bool packed) {
  uint64_t size = kFontDataFrom + length;
  if (size < kFontReplyBytes) return;
  FontReplyOut f(reply);
  // The counts are read before the header is swapped, as afterwards they would be in the wrong
  // order.
  uint64_t nprops = f.propertiesLen(), infos = f.charInfosLen();
  SwapQueryFontHeader(reply);
  // Counts are cut to what the buffer can hold, so the swaps stay inside it.
  nprops = std::min(nprops, (size - kFontReplyBytes) / kFontPropBytes);
  SwapFontProps(reply + kFontReplyBytes, nprops);
  uint64_t infosAt = kFontReplyBytes + kFontPropBytes * nprops;
  if (packed)
    SwapWords32(reply + infosAt, std::min(infos, (size - infosAt) / kPackedInfoBytes));
  else
    SwapCharInfos(reply + infosAt, std::min(infos, (size - infosAt) / kCharInfoBytes));
}

}  // namespace

int HandleLbxQueryFont(ClientRecord* client) {
  LbxProxy* proxy = LbxProxyOf(client);
  if (!proxy) return LbxErrorCode;
  uint32_t id = xt::wire::lbx::QueryFont(client).fid();
  auto* font = static_cast<FontRecord*>(CheckedLookupResourceOfType(client, id, RT_FONT, SecurityReadAccess));
  // As in the core request, the id may name a graphics context, whose font is then used.
  if (!font) {
    auto* gc = static_cast<GCRecord*>(CheckedLookupResourceOfType(client, id, RT_GC, SecurityReadAccess));
    font = gc ? gc->font : nullptr;
  }
  if (!font) {
    client->errorValue = id;
    return BadFont;
  }
  auto* info = gFontPrivate > 0 ? static_cast<LbxFontInfo*>(FontGetPrivate(font, gFontPrivate)) : nullptr;
  bool temporary = false;
  if (!info) {
    info = MakeFontInfo(font);
    if (!info) return BadAlloc;
    // The record is kept only if the font can store it and it gets a tag. Otherwise it serves this
    // one reply, without a tag, and is freed at the end.
    if (gFontPrivate > 0 && FontStorePrivate(font, gFontPrivate, info)) {
      LbxCreateTag(LbxTagFont, info->length, info, &info->tag);
      if (!info->tag) {
        FontStorePrivate(font, gFontPrivate, nullptr);
        temporary = true;
      }
    } else {
      temporary = true;
    }
  }
  uint32_t tag = temporary ? 0 : info->tag;
  bool send = !tag || !LbxTagHasProxy(tag, proxy->pid);
  if (tag) LbxTagSetProxy(tag, proxy->pid);
  bool big = client->swapped;
  xt::wire::InClientOrder(client, [&](auto order) {
    xt::wire::lbx::ordered::QueryFontReply<decltype(order)> rep(client, send ? info->length / 4 : 0);
    rep.compression(info->packed);
    rep.tag(tag);
    WriteToClient(client, rep.size(), rep.data());
  });
  if (send) {
    if (big) {
      // A copy is swapped because the stored data is shared by later requests and must stay in the
      // server's order. The unused bytes in front give SwapFontData the offsets of a full reply;
      // they are not sent.
      auto* copy = static_cast<uint8_t*>(XallocZeroed(1, kFontDataFrom + info->length));
      if (copy) {
        std::memcpy(copy + kFontDataFrom, info->data, info->length);
        SwapFontData(copy, info->length, info->packed);
        WriteToClient(client, static_cast<int>(info->length), copy + kFontDataFrom);
        XallocFree(copy);
      } else {
        // The reply already written has announced the data, so an error can no longer be returned
        // and the connection is marked as failed.
        MarkClientIOError(client);
      }
    } else {
      WriteToClient(client, static_cast<int>(info->length), info->data);
    }
  }
  if (temporary) {
    XallocFree(info->block);
    XallocFree(info);
  }
  return client->noClientException;
}

// ---- the extension list ----

void LbxRecordExtension(const char* name, int major, int eventBase, int errorBase) {
  size_t n = std::strlen(name);
  auto* e = static_cast<ExtensionRecord*>(XallocZeroed(1, sizeof(ExtensionRecord)));
  auto* copy = static_cast<char*>(Xalloc(n + 1));
  auto* grown = static_cast<ExtensionRecord**>(
      XallocResize(gExtensions, sizeof(ExtensionRecord*) * (size_t(gExtensionCount) + 1)));
  // Stored even if another allocation failed, because the resize may have moved the array and the
  // old pointer would be stale.
  if (grown) gExtensions = grown;
  // Without memory the extension is left out of the list and the existing entries stay as they
  // were.
  if (!e || !copy || !grown) {
    XallocFree(e);
    XallocFree(copy);
    return;
  }
  std::memcpy(copy, name, n + 1);
  e->name = copy;
  e->nameLength = static_cast<int>(n);
  e->index = gExtensionCount;
  e->major = static_cast<uint8_t>(major);
  e->firstEvent = static_cast<uint8_t>(eventBase);
  e->firstError = static_cast<uint8_t>(errorBase);
  gExtensions[gExtensionCount++] = e;
}

// Passing true lets untrusted clients see the extension. A name that is not recorded changes
// nothing.
void LbxSetExtensionTrust(const char* name, bool secure) {
  for (int i = 0; i < gExtensionCount; ++i)
    if (std::strcmp(gExtensions[i]->name, name) == 0) gExtensions[i]->untrusted = secure;
}

void LbxFreeExtensionList() {
  for (int i = 0; i < gExtensionCount; ++i) {
    XallocFree(gExtensions[i]->name);
    XallocFree(gExtensions[i]);
  }
  XallocFree(gExtensions);
  // Cleared so that extensions can be recorded again from an empty list.
  gExtensions = nullptr;
  gExtensionCount = 0;
}

int HandleLbxQueryExtension(ClientRecord* client) {
  xt::wire::lbx::QueryExtension r(client);
  uint32_t n = r.nbytes();
  const uint8_t* name = r.name().data();
  if (!name) return BadLength;
  const ExtensionRecord* found = nullptr;
  // Compared by length and bytes, since the name in the request has no terminator.
  for (int i = 0; i < gExtensionCount && !found; ++i)
    if (static_cast<uint32_t>(gExtensions[i]->nameLength) == n && std::memcmp(gExtensions[i]->name, name, n) == 0)
      found = gExtensions[i];
  // An untrusted client gets the same answer as for an unknown name, so it does not learn that the
  // extension exists.
  if (found && client->trustLevel == XSecurityClientUntrusted && !found->untrusted) found = nullptr;
  return xt::wire::WriteReplyInClientOrder<xt::wire::lbx::ordered::QueryExtensionReply>(client, [&](auto& rep) {
    if (found) {
      rep.present(1);
      rep.majorOpcode(found->major);
      rep.firstEvent(found->firstEvent);
      rep.firstError(found->firstError);
    }
  });
}
