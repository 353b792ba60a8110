// The XIM messages: the table of every message with its handler, the
// input-method and input-context records with their IDs, and the echo of
// forwarded key events. Every bad message gets an XIM_ERROR and the
// connection stays open.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/event_delivery.h"
#include "core/protocol/input_device.h"
#include "im/xim.h"

namespace {

const char kWho[] = "XIM ";

void Trace(const char* name) { ImTrace("%s%s\n", kWho, name); }

// The expected length and the exact flag shape just the trace line; the client gets the same error
// text either way.
void LengthError(XimConnection* c, const char* name, uint32_t expected, bool exact, uint32_t im, uint32_t ic) {
  ImTrace(exact ? "%s%s: arglen != %u\n" : "%s%s: arglen < %u\n", kWho, name, expected);
  XimSendError(c, kXimBadSomething, im, ic, "Bad request length");
}

XimBody Body(XimConnection* c, uint32_t length) { return XimInputBody(c, length); }

// The hash is shared by the whole server, so a match must also belong to this connection; another
// client's ID is treated like an unknown one. Masking the ID picks a bucket correctly only if the
// bucket count is a power of two.
XimInputMethod* FindIM(XimConnection* c, uint32_t id) {
  for (XimInputMethod* m = c->server->imHash[id & (kXimImBuckets - 1)]; m; m = m->hashNext)
    if (m->id == id) return m->connection == c ? m : nullptr;
  return nullptr;
}

// On null the error has already been queued, so callers simply return. Just the 2 bytes of the ID
// are checked here; each handler tests its own full length afterwards.
XimInputMethod* CheckIM(XimConnection* c, uint32_t length) {
  if (length < 2) {
    XimSendError(c, kXimBadSomething, 0, 0, "input-method ID expected");
    return nullptr;
  }
  XimInputMethod* im = FindIM(c, Body(c, length).u16(0));
  if (!im) XimSendError(c, kXimBadSomething, 0, 0, "invalid input-method ID");
  return im;
}

// The context must hang from the very input method named in the same message, not merely exist. As
// with CheckIM, the error is queued here and callers return on null.
XimInputContext* CheckIC(XimConnection* c, uint32_t length) {
  if (length < 4) {
    XimSendError(c, kXimBadSomething, 0, 0, "input-method ID expected");
    return nullptr;
  }
  XimBody b = Body(c, length);
  XimInputMethod* im = FindIM(c, b.u16(0));
  if (!im) {
    XimSendError(c, kXimBadSomething, 0, 0, "invalid input-method ID");
    return nullptr;
  }
  uint32_t id = b.u16(2);
  for (XimInputContext* x = c->server->icHash[id & (kXimIcBuckets - 1)]; x; x = x->hashNext)
    if (x->id == id) {
      if (x->im == im) return x;
      break;
    }
  XimSendError(c, kXimBadSomething, im->id, 0, "invalid input-context ID");
  return nullptr;
}

// A STR at a body offset (CARD8 length, bytes) copied out with a NUL;
// false when it does not fit within `limit`.
bool ReadStr(const XimBody& b, uint32_t off, uint32_t limit, char* out, size_t outSize, uint32_t* next) {
  if (off >= limit) return false;
  uint32_t n = b.u8(off);
  // The sum is taken in 64 bits so that it cannot wrap. At offset 4 a length byte of 5 needs a
  // limit of at least 10, which is also the next offset; that offset follows the full length even
  // if the copy was cut to fit.
  if (uint64_t{off} + 1 + n > limit) return false;
  size_t k = n < outSize - 1 ? n : outSize - 1;
  std::memcpy(out, b.p + off + 1, k);
  out[k] = 0;
  *next = off + 1 + n;
  return true;
}

// ---- handlers ----

void ShouldNotBeSent(XimConnection* c, int, int, uint32_t) {
  Trace("ShouldNotBeSent");
  ImTraceError(kWho, "ShouldNotBeSent");
  ImTrace("connection #%d sent invalid request", static_cast<int>(c->number));
  XimSendError(c, kXimBadProtocol, 0, 0, "Clients should not send this request");
}

void AlreadyConnected(XimConnection* c, int, int, uint32_t) {
  Trace("AlreadyConnected");
  ImTrace("connection #%d sent multiple XIM_CONNECT request", static_cast<int>(c->number));
  XimSendError(c, kXimBadProtocol, 0, 0, "duplicate XIM_CONNECT message");
}

void AuthPhase(XimConnection* c, int, int, uint32_t) {
  Trace("AuthPhase");
  ImTrace("connection #%d sends auth-related request", static_cast<int>(c->number));
  XimSendError(c, kXimBadProtocol, 0, 0, "not authentication phase");
}

void Nop(XimConnection*, int, int, uint32_t) { Trace("NOP"); }

void Disconnect(XimConnection* c, int, int, uint32_t length) {
  Trace("Disconnect");
  if (length != 0) {
    LengthError(c, "Disconnect", 0, true, 0, 0);
    return;
  }
  // The input methods and their contexts go at once, but the connection record must outlive this
  // call because the reply is still in its output buffer. The close is therefore scheduled to
  // follow the flush.
  XimFreeConnectionIMs(c);
  XimEmpty(c, 4, 0);
  Schedule(c, kXimCloseAfterFlush);
}

const char* ErrorName(int code) {
  static const char* const names[] = {nullptr,       "BadAlloc",       "BadStyle",    "BadClientWindow",
                                      "BadFocusWindow", "BadArea",     "BadSpotLocation", "BadColormap",
                                      "BadAtom",     "BadPixel",       "BadPixmap",   "BadName",
                                      "BadCursor",   "BadProtocol",    "BadForeground", "BadBackground",
                                      "LocaleNotSupported"};
  // The range test keeps the null at index 0 from being returned, and 999 lies far outside the
  // table, so it is matched on its own.
  if (code >= 1 && code <= 16) return names[code];
  if (code == 999) return "BadSomething";
  return "?(undefined error code)";
}

// An error from the client is traced and nothing is sent back, even when it is malformed, so two
// peers cannot answer each other's errors without end.
void Error(XimConnection* c, int, int, uint32_t length) {
  if (length < 10) {
    ImTrace("    ");
    ImTrace("corrupted XIM_ERROR message(arglen < 10) received\n");
    return;
  }
  XimBody b = Body(c, length);
  uint16_t flag = b.u16(4), code = b.u16(6), n = b.u16(8);
  // The text starts at byte 12, so a length of 10 or 11 passes the first test but is turned away
  // here even when n is 0.
  if (uint64_t{12} + n > length) {
    ImTrace("    ");
    ImTrace("corrupted XIM_ERROR message(message too long) received\n");
    return;
  }
  char detail[257];
  // Text beyond 256 bytes is cut for the trace; the 257th byte of the buffer is for the NUL.
  size_t k = n < 256 ? n : 256;
  std::memcpy(detail, b.p + 12, k);
  detail[k] = 0;
  ImTrace("*** ");
  ImTrace("XIM_ERROR message received:\n");
  ImTrace("*** ");
  if (flag & 1)
    ImTrace(" input-method ID: %d\n", b.u16(0));
  else
    ImTrace(" input-method ID: N/A\n");
  ImTrace("*** ");
  if (flag & 2)
    ImTrace("input-context ID: %d\n", b.u16(2));
  else
    ImTrace("input-context ID: N/A\n");
  ImTrace("*** ");
  ImTrace("   error code: %s\n", ErrorName(code));
  ImTrace("*** ");
  ImTrace("   error message: %s\n", detail);
}

// Each key takes three 32-bit values, 12 bytes, and the list is preceded by its size in bytes. Two
// keys give a list size of 24 and a body of 36: 4 for the ID and filler, 4 for the size, 24 of
// keys and 4 for the closing list size.
void SendTriggerKeys(XimConnection* c, XimInputMethod* im) {
  const XimTriggerKey* keys = nullptr;
  int n = XimGetTriggerKeys(c->server, &keys);
  size_t at = XimBegin(c, 34, 0, 12 + 12 * static_cast<size_t>(n));
  XimPut16(c, static_cast<uint16_t>(im->id));
  XimPut16(c, 0);
  XimPut32(c, static_cast<uint32_t>(12 * n));
  for (int i = 0; i < n; ++i) {
    XimPut32(c, keys[i].keysym);
    XimPut32(c, keys[i].modifier);
    XimPut32(c, keys[i].modifierMask);
  }
  // This is the byte length of a second list, the keys that switch conversion off. It is empty,
  // which is why TriggerNotify accepts just flag 0.
  XimPut32(c, 0);
  XimEnd(c, at);
}

void Open(XimConnection* c, int, int, uint32_t length) {
  Trace("Open");
  if (length < 1) {
    LengthError(c, "Open", 1, false, 0, 0);
    return;
  }
  XimBody b = Body(c, length);
  char locale[256];
  uint32_t next = 0;
  if (!ReadStr(b, 0, length, locale, sizeof locale, &next)) {
    ImTrace("locale too long");
    XimSendError(c, kXimBadSomething, 0, 0, "Bad request length");
    return;
  }
  ImTrace("    ");
  ImTrace("localename: %s\n", locale);
  if (!XimFindLocale(c->server, locale)) {
    ImTrace("unsupported locale %s", locale);
    XimSendError(c, kXimLocaleNotSupported, 0, 0, "unknown locale");
    return;
  }
  uint32_t id = XimNextIMId(c->server);
  // An ID of 0 means none was available, and then nothing is allocated. Both failures end in the
  // same error, code 1, which ErrorName lists as BadAlloc.
  auto* im = id ? static_cast<XimInputMethod*>(XallocZeroed(1, sizeof(XimInputMethod))) : nullptr;
  if (!im) {
    XimSendError(c, 1, 0, 0, "no more input methods");
    return;
  }
  im->id = id;
  im->connection = c;
  im->localeList = c->server->localeList;
  // The record is linked into two lists, the connection's own and the server's hash bucket.
  // XimFreeInputMethod has to take it out of both.
  im->next = c->ims;
  c->ims = im;
  XimInputMethod*& bucket = c->server->imHash[id & (kXimImBuckets - 1)];
  im->hashNext = bucket;
  bucket = im;
  size_t at = XimBegin(c, 31, 0, 512);
  XimPut16(c, static_cast<uint16_t>(id));
  PutIMAttrList(c);
  PutICAttrList(c);
  XimEnd(c, at);
  // The trigger keys are addressed by input-method ID, so they follow the reply that tells the
  // client that ID.
  SendTriggerKeys(c, im);
}

void Close(XimConnection* c, int, int, uint32_t length) {
  Trace("Close");
  XimInputMethod* im = CheckIM(c, length);
  if (!im) return;
  if (length != 4) {
    LengthError(c, "Close", 4, true, im->id, 0);
    return;
  }
  // The reply is built before the record is freed because it reads the ID from it.
  size_t at = XimBegin(c, 33, 0, 4);
  XimPut16(c, static_cast<uint16_t>(im->id));
  XimPut16(c, 0);
  XimEnd(c, at);
  XimFreeInputMethod(im);
}

void SetEventMask(XimConnection* c, XimInputContext* ic, uint32_t forward, uint32_t sync) {
  size_t at = XimBegin(c, 37, 0, 12);
  XimPut16(c, static_cast<uint16_t>(ic->im->id));
  XimPut16(c, static_cast<uint16_t>(ic->id));
  XimPut32(c, forward);
  XimPut32(c, sync);
  XimEnd(c, at);
}

void TriggerNotify(XimConnection* c, int, int, uint32_t length) {
  Trace("TriggerNotify");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  // The message is two IDs, then flag, index and event mask of 4 bytes each. The mask must be
  // present but is not read.
  if (length != 16) {
    LengthError(c, "TriggerNotify", 16, true, ic->im->id, ic->id);
    return;
  }
  XimBody b = Body(c, length);
  uint32_t flag = b.u32(4), index = b.u32(8);
  ImTrace("    ");
  ImTrace("flag=%u, index=%u\n", flag, index);
  const XimTriggerKey* keys = nullptr;
  uint32_t count = static_cast<uint32_t>(XimGetTriggerKeys(c->server, &keys));
  // The index refers to the list sent by SendTriggerKeys, so it must be below the current key
  // count; with no keys at all, every trigger is refused.
  if (flag == 0 && index < count) {
    // A context that is already converting is not started twice, but the client still gets its
    // reply.
    if (!(ic->flags & kIcConverting)) {
      IMStartConversion(ic);
      ImTrace("    ");
      ImTrace("use full synchronous method\n");
      // Bits 1 and 2 are the X key-press and key-release masks, so 3 asks for both kinds to be
      // forwarded, and synchronously. This is queued ahead of the trigger reply, so the client has
      // the new mask when the reply arrives.
      SetEventMask(c, ic, 3, 3);
    }
    XimImIcReply(c, 36, 0, ic);
    return;
  }
  ImTraceError(kWho, "TriggerNotify");
  ImTrace("invalid trigger");
  XimSendError(c, kXimBadSomething, ic->im->id, ic->id, "invalid trigger key");
}

void EncodingNegotiation(XimConnection* c, int, int, uint32_t length) {
  Trace("EncodingNegotiation");
  XimInputMethod* im = CheckIM(c, length);
  if (!im) return;
  if (length < 8) {
    LengthError(c, "EncodingNegotiation", 8, false, im->id, 0);
    return;
  }
  XimBody b = Body(c, length);
  uint32_t n = b.u16(2);
  if (uint64_t{4} + n > length) {
    ImTrace("encoding list corrupted");
    XimSendError(c, kXimBadSomething, im->id, 0, "corrupted argument");
    return;
  }
  // The index is the position of COMPOUND_TEXT in the client's list, or -1 if it is absent or a
  // malformed name stops the scan first. For a list of UTF-8 and then COMPOUND_TEXT, the first
  // name runs from offset 4 to 10, i becomes 1, and 1 is the answer.
  int index = -1, i = 0;
  uint32_t off = 4, limit = 4 + n;
  char name[256];
  while (off < limit) {
    uint32_t next = 0;
    if (!ReadStr(b, off, limit, name, sizeof name, &next)) break;
    if (std::strcmp(name, "COMPOUND_TEXT") == 0) {
      index = i;
      break;
    }
    ++i;
    off = next;
  }
  ImTrace("    ");
  ImTrace("selected encoding index: %d\n", index);
  size_t at = XimBegin(c, 39, 0, 8);
  XimPut16(c, static_cast<uint16_t>(im->id));
  XimPut16(c, 0);
  // Going through int16_t sends -1 as 0xFFFF, which the client reads as no encoding chosen.
  XimPut16(c, static_cast<uint16_t>(static_cast<int16_t>(index)));
  XimPut16(c, 0);
  XimEnd(c, at);
}

// The bit is what QueryExtension sets in an input method's extensionMask. It has to agree with the
// fifth column of kExtensionTable and with the literal 2 tested in ExtForwardKeyevent.
struct XimExtension {
  const char* name;
  int major;
  uint32_t bit;
};
constexpr XimExtension kExtensions[] = {
    {"XIM_EXT_SET_EVENT_MASK", 129, 1}, {"XIM_EXT_FORWARD_KEYEVENT", 130, 2}, {"XIM_EXT_MOVE", 131, 4}};

// An entry is a 4-byte header and the name, padded to four. The 22 characters of
// XIM_EXT_SET_EVENT_MASK make 26 bytes and so 28 with padding, while the 12 of XIM_EXT_MOVE need
// none.
void PutExtensionEntry(XimConnection* c, const XimExtension& e) {
  XimPut8(c, static_cast<uint8_t>(e.major));
  XimPut8(c, 0);
  size_t n = std::strlen(e.name);
  XimPut16(c, static_cast<uint16_t>(n));
  XimPutBytes(c, e.name, static_cast<int64_t>(n));
  XimPad(c);
}

void QueryExtension(XimConnection* c, int, int, uint32_t length) {
  Trace("QueryExtension");
  XimInputMethod* im = CheckIM(c, length);
  if (!im) return;
  if (length < 4) {
    LengthError(c, "QueryExtension", 4, false, im->id, 0);
    return;
  }
  XimBody b = Body(c, length);
  uint32_t n = b.u16(2);
  if (uint64_t{4} + n > length) {
    ImTrace("extension list too long");
    XimSendError(c, kXimBadSomething, im->id, 0, "Bad request length");
    return;
  }
  size_t at = XimBegin(c, 41, 0, 64);
  XimPut16(c, static_cast<uint16_t>(im->id));
  // The list size is not known until the entries are written, so its place is remembered and
  // filled in at the end. Unlike the header's length it is in bytes, and it includes the entries'
  // padding.
  size_t lengthAt = XimOutOffset(c);
  XimPut16(c, 0);
  size_t entries = XimOutOffset(c);
  // An empty query lists every extension but enables none; the mask bits are set just for
  // extensions the client names.
  if (n == 0) {
    for (const XimExtension& e : kExtensions) PutExtensionEntry(c, e);
  } else {
    uint32_t off = 4, limit = 4 + n;
    // A single leftover byte is ignored as padding. The subtraction cannot wrap, since ReadStr
    // does not return a next offset beyond the limit.
    while (limit - off > 1) {
      char name[256];
      uint32_t next = 0;
      if (!ReadStr(b, off, limit, name, sizeof name, &next)) {
        ImTrace("extension name too long");
        // The half-built reply has to leave the output first, otherwise the error would land in
        // the middle of it and the client would lose its place in the stream.
        XimDiscard(c, at);
        XimSendError(c, kXimBadSomething, im->id, 0, "Bad request length");
        return;
      }
      ImTraceError(kWho, "QueryExtension");
      ImTrace("client queries %s extension\n", name);
      for (const XimExtension& e : kExtensions)
        if (std::strcmp(name, e.name) == 0) {
          PutExtensionEntry(c, e);
          im->extensionMask |= e.bit;
        }
      off = next;
    }
  }
  XimPut16At(c, lengthAt, static_cast<uint16_t>(XimOutOffset(c) - entries));
  XimEnd(c, at);
}

void SetIMValues(XimConnection* c, int, int, uint32_t length) {
  Trace("SetIMValues");
  XimInputMethod* im = CheckIM(c, length);
  if (!im) return;
  if (length < 4) {
    LengthError(c, "SetIMValues", 4, false, im->id, 0);
    return;
  }
  uint32_t n = Body(c, length).u16(2);
  if (uint64_t{4} + n > length) {
    ImTrace("att len too long");
    XimSendError(c, kXimBadSomething, im->id, 0, "Bad request length");
    return;
  }
  ImTrace("  ");
  ImTrace("SetIMValues: not supported yet\n");
  XimSendError(c, kXimBadProtocol, im->id, 0, "this protocol is not supported yet");
}

void GetIMValues(XimConnection* c, int, int, uint32_t length) {
  Trace("GetIMValues");
  XimInputMethod* im = CheckIM(c, length);
  if (!im) return;
  if (length < 4) {
    LengthError(c, "GetIMValues", 4, false, im->id, 0);
    return;
  }
  XimBody b = Body(c, length);
  uint32_t n = b.u16(2);
  // Attribute IDs are 2 bytes each, so an odd list size cannot be valid.
  if (uint64_t{4} + n > length || (n & 1)) {
    ImTrace("attr len too long or an odd number");
    XimSendError(c, kXimBadSomething, im->id, 0, "Bad request length");
    return;
  }
  size_t at = XimBegin(c, 45, 0, 64);
  XimPut16(c, static_cast<uint16_t>(im->id));
  // The list builder is given the offset of the message so far, and the message is completed here
  // just when it reports success.
  if (GetIMValuesList(im, b.sub(4, n), at)) XimEnd(c, at);
}

// Everything that can return null comes before the context is linked, so a failure has at most the
// bare record to free. Once this returns, the context is in both the input method's list and the
// server's hash and must be released through XimFreeInputContext.
XimInputContext* NewIC(XimInputMethod* im) {
  XimServerRecord* s = im->connection->server;
  uint32_t id = XimNextICId(s);
  if (!id) return nullptr;
  auto* ic = static_cast<XimInputContext*>(XallocZeroed(1, sizeof(XimInputContext)));
  if (!ic) return nullptr;
  ic->state = NewConversionState(0);
  if (!ic->state) {
    XallocFree(ic);
    return nullptr;
  }
  ic->id = id;
  ic->im = im;
  XimInitICAttributes(ic);
  ic->next = im->ics;
  im->ics = ic;
  XimInputContext*& bucket = s->icHash[id & (kXimIcBuckets - 1)];
  ic->hashNext = bucket;
  bucket = ic;
  return ic;
}

void CreateIC(XimConnection* c, int major, int, uint32_t length) {
  Trace("CreateIC");
  XimInputMethod* im = CheckIM(c, length);
  if (!im) return;
  if (length < 4) {
    LengthError(c, "CreateIC", 4, false, im->id, 0);
    return;
  }
  XimBody b = Body(c, length);
  uint32_t n = b.u16(2);
  if (uint64_t{4} + n > length) {
    ImTrace("attr len too long");
    XimSendError(c, kXimBadSomething, im->id, 0, "Bad request length");
    return;
  }
  XimInputContext* ic = NewIC(im);
  if (!ic) {
    XimSendError(c, 1, im->id, 0, "no more input contexts");
    return;
  }
  // The same routine serves creation and later changes, and the major opcode, 50 here and 54 from
  // SetICValues, tells it which. On failure the context is already linked, so it is taken down in
  // full rather than just freed.
  if (!IMSetICValues(ic, b.sub(4, n), major)) {
    XimFreeInputContext(ic);
    return;
  }
  XimImIcReply(c, 51, 0, ic);
}

void DestroyIC(XimConnection* c, int, int, uint32_t length) {
  Trace("DestroyIC");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length != 4) {
    LengthError(c, "DestroyIC", 4, true, ic->im->id, ic->id);
    return;
  }
  // The reply reads both IDs from the context, so it must come before the free.
  XimImIcReply(c, 53, 0, ic);
  XimFreeInputContext(ic);
}

void SetICValues(XimConnection* c, int major, int, uint32_t length) {
  Trace("SetICValues");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length < 8) {
    LengthError(c, "SetICValues", 8, false, ic->im->id, ic->id);
    return;
  }
  XimBody b = Body(c, length);
  uint32_t n = b.u16(4);
  // The list starts at byte 8, after two IDs, its own size and 2 bytes of filler. GetICValues has
  // no filler and starts at 6.
  if (uint64_t{8} + n > length) {
    ImTrace("%s%s: %s too long\n", kWho, "SetICValues", "attr_len");
    XimSendError(c, kXimBadSomething, ic->im->id, ic->id, "Bad request length");
    return;
  }
  if (IMSetICValues(ic, b.sub(8, n), major)) XimImIcReply(c, 55, 0, ic);
}

void GetICValues(XimConnection* c, int, int, uint32_t length) {
  Trace("GetICValues");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length < 6) {
    LengthError(c, "GetICValues", 6, false, ic->im->id, ic->id);
    return;
  }
  XimBody b = Body(c, length);
  uint32_t n = b.u16(4);
  if (uint64_t{6} + n > length || (n & 1)) {
    ImTrace("%s%s: attr_len too long or an odd number\n", kWho, "GetICValues");
    XimSendError(c, kXimBadSomething, ic->im->id, ic->id, "Bad request length");
    return;
  }
  size_t at = XimBegin(c, 57, 0, 64);
  XimPut16(c, static_cast<uint16_t>(ic->im->id));
  XimPut16(c, static_cast<uint16_t>(ic->id));
  if (getICvalues(ic, b.sub(6, n), at)) XimEnd(c, at);
}

void SetICFocus(XimConnection* c, int, int, uint32_t length) {
  Trace("SetICFocus");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length != 4) {
    LengthError(c, "SetICFocus", 4, true, ic->im->id, ic->id);
    return;
  }
  XimSetFocus(ic);
}

void UnsetICFocus(XimConnection* c, int, int, uint32_t length) {
  Trace("UnsetICFocus");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length != 4) {
    LengthError(c, "UnsetICFocus", 4, true, ic->im->id, ic->id);
    return;
  }
  UnsetFocus(ic);
}

void Sync(XimConnection* c, int, int, uint32_t length) {
  Trace("Sync");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length != 4) {
    LengthError(c, "Sync", 4, true, ic->im->id, ic->id);
    return;
  }
  XimImIcReply(c, 62, 0, ic);
}

// Bad IDs are answered with an error by CheckIC, but a wrong length is merely traced.
void SyncReply(XimConnection* c, int, int, uint32_t length) {
  Trace("SyncReply");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length != 4) ImTrace("arglen != 4");
}

void ResetIC(XimConnection* c, int, int, uint32_t length) {
  Trace("ResetIC");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length != 4) {
    LengthError(c, "ResetIC", 4, true, ic->im->id, ic->id);
    return;
  }
  const char* text = "";
  uint32_t n = 0;
  IMResetIC(ic, &text, &n);
  // The preedit goes back in the negotiated encoding, and the IME's
  // composition ends with it.
  char* ct = static_cast<char*>(Xalloc(2 * kSavedCompositionSize));
  // The conversion must stay ahead of the clearing below, since text is a pointer handed back by
  // IMResetIC and may lead into the saved composition. If the allocation failed or there is no
  // text, m is 0 and the client still gets a reply, with an empty string.
  size_t m = ct && n ? ImeResultToCompoundText(text, ct, 2 * kSavedCompositionSize) : 0;
  // The test is on n, not m, so the composition ends even when nothing could be converted for the
  // client.
  if (n) {
    ic->state->saved[0] = 0;
    ic->state->savedLength = 0;
    ic->state->savedAttrLength = 0;
    ImeCancelComposition();
  }
  // The size here is a rough guess that XimEnd corrects. With m = 5 the estimate of 13 gives 4
  // units, but the body of 11 bytes is padded to 12 and goes out as 3.
  size_t at = XimBegin(c, 65, 0, 8 + m);
  XimPut16(c, static_cast<uint16_t>(ic->im->id));
  XimPut16(c, static_cast<uint16_t>(ic->id));
  XimPut16(c, static_cast<uint16_t>(m));
  XimPutBytes(c, ct, static_cast<int64_t>(m));
  XimEnd(c, at);
  XallocFree(ct);
}

// A key or pointer event as the client forwarded it.
struct ForwardedEvent {
  uint8_t type, detail;
  // The sequence number is kept as two raw bytes and echoed untouched, so it needs no byte-order
  // conversion in either direction.
  uint8_t sequence[2];
  uint32_t time, root, event, child;
  int16_t rootX, rootY, eventX, eventY;
  uint16_t state;
  uint8_t sameScreen;
};

// Key events are sent back to the client as forwarded events: 8 bytes of IDs, flag and serial,
// then the 32-byte X event. Pointer events are not echoed. Whatever the type or sync flag, a sync
// reply is queued last, after the echo and any mask change.
void handleForwardedEvent(XimConnection* c, XimInputContext* ic, const ForwardedEvent& e, bool sync) {
  ImTrace("handleForwardedEvent()\n");
  if (e.type == KeyPress || e.type == KeyRelease) {
    size_t at = XimBegin(c, 60, 0, 40);
    XimPut16(c, static_cast<uint16_t>(ic->im->id));
    XimPut16(c, static_cast<uint16_t>(ic->id));
    // A zero flag marks the echo as asynchronous, so the client owes no sync reply for it.
    XimPut16(c, 0);
    XimPut16(c, 0);
    XimPut8(c, e.type);
    XimPut8(c, e.detail);
    XimPutBytes(c, e.sequence, 2);
    XimPut32(c, e.time);
    XimPut32(c, e.root);
    XimPut32(c, e.event);
    XimPut32(c, e.child);
    XimPut16(c, static_cast<uint16_t>(e.rootX));
    XimPut16(c, static_cast<uint16_t>(e.rootY));
    XimPut16(c, static_cast<uint16_t>(e.eventX));
    XimPut16(c, static_cast<uint16_t>(e.eventY));
    XimPut16(c, e.state);
    XimPut8(c, e.sameScreen);
    XimPut8(c, 0);
    XimEnd(c, at);
  }
  // Outside conversion both masks are cleared, which tells the client to stop forwarding keys and
  // handle them itself.
  if (!(ic->flags & kIcConverting)) SetEventMask(c, ic, 0, 0);
  (void)sync;
  XimImIcReply(c, 62, 0, ic);
}

void ForwardEvent(XimConnection* c, int, int, uint32_t length) {
  Trace("ForwardEvent");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length != 40) {
    LengthError(c, "ForwardEvent", 40, true, ic->im->id, ic->id);
    return;
  }
  XimBody b = Body(c, length);
  uint16_t flag = b.u16(4);
  ForwardedEvent e{};
  // The top bit of an X event type marks events made by SendEvent; without masking it, a type of
  // 0x82 would not be recognized as KeyPress, 2.
  e.type = b.u8(8) & 0x7F;
  if (e.type < KeyPress || e.type > MotionNotify) {
    // Nothing to do with it, but a client waiting on a synchronous
    // forward must not wait for ever.
    if (flag & 1) XimImIcReply(c, 62, 0, ic);
    return;
  }
  // Key events come in the connection's byte order; pointer events are
  // taken as they stand (and never echoed).
  XimBody ev = b.sub(8, 32);
  if (e.type != KeyPress && e.type != KeyRelease) ev.big = false;
  e.detail = ev.u8(1);
  e.sequence[0] = ev.u8(2);
  e.sequence[1] = ev.u8(3);
  e.time = ev.u32(4);
  e.root = ev.u32(8);
  e.event = ev.u32(12);
  e.child = ev.u32(16);
  e.rootX = ev.i16(20);
  e.rootY = ev.i16(22);
  e.eventX = ev.i16(24);
  e.eventY = ev.i16(26);
  e.state = ev.u16(28);
  e.sameScreen = ev.u8(30);
  // Conversion is stopped before the event is handled, so that handleForwardedEvent tests the
  // converting flag as the stop leaves it. Just the press counts; the release of the same key
  // passes through as an ordinary event.
  if (e.type == KeyPress && KeycodeIsKanjiKey(e.detail) && (ic->flags & kIcConverting)) IMStopConversion(ic);
  handleForwardedEvent(c, ic, e, flag & 1);
}

void ExtForwardKeyevent(XimConnection* c, int, int, uint32_t length) {
  Trace("ExtForwardKeyevent");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  // The bit is set when the client names this extension in a QueryExtension request on the same
  // input method.
  if (!(ic->im->extensionMask & 2)) {
    ImTrace("    ");
    ImTrace("%s%s: Ext forward keyevent disabled\n", kWho, "ExtForwardKeyevent");
    XimSendError(c, kXimBadProtocol, ic->im->id, ic->id, "ext_forward_keyevent extension not enabled");
    return;
  }
  // IDs, flag, serial, type, keycode, state, time and window: 20 bytes.
  if (length != 20) {
    LengthError(c, "ExtForwardKeyevent", 20, true, ic->im->id, ic->id);
    return;
  }
  XimBody b = Body(c, length);
  ForwardedEvent e{};
  e.type = b.u8(8);
  if (e.type != KeyPress && e.type != KeyRelease) {
    XimSendError(c, kXimBadSomething, ic->im->id, ic->id, "forwarded event is invalid type");
    return;
  }
  e.detail = b.u8(9);
  e.state = b.u16(10);
  e.time = b.u32(12);
  e.event = b.u32(16);
  // The short message has no root window or same-screen field, so they are supplied here. The
  // child, the coordinates and the sequence number stay zero from the initializer, and the echo
  // goes out as a full forwarded event.
  e.root = ic->clientRoot;
  e.sameScreen = 1;
  if (e.type == KeyPress && KeycodeIsKanjiKey(e.detail) && (ic->flags & kIcConverting)) IMStopConversion(ic);
  handleForwardedEvent(c, ic, e, (b.u16(4) & 1) != 0);
}

void ExtMove(XimConnection* c, int, int, uint32_t length) {
  Trace("ExtMove");
  XimInputContext* ic = CheckIC(c, length);
  if (!ic) return;
  if (length < 8) {
    LengthError(c, "ExtMove", 8, false, ic->im->id, ic->id);
    return;
  }
  XimBody b = Body(c, length);
  // The coordinates are read as signed, so a position left of or above the origin stays negative.
  XimSetSpotLocation(ic, b.i16(4), b.i16(6));
  // The composition window follows the cursor as with spotLocation.
  if (XimCurrentIC() == ic) XimSetFocus(ic);
}

// Each row holds a name, the major and minor opcodes, the handler, an extension bit and a chain
// link that stays null here. Lookup goes through the chains, so rows need not be in opcode order,
// but the row with a null name must stay last because it ends the loop in XimChainMessageTables.
const XimMessageEntry kBaseTable[] = {
    {"CONNECT", 1, 0, AlreadyConnected, 0, nullptr},
    {"CONNECT-REPLY", 2, 0, ShouldNotBeSent, 0, nullptr},
    {"DISCONNECT", 3, 0, Disconnect, 0, nullptr},
    {"DISCONNECT-REPLY", 4, 0, ShouldNotBeSent, 0, nullptr},
    {"AUTH-REQUIRED", 10, 0, AuthPhase, 0, nullptr},
    {"AUTH-REPLY", 11, 0, AuthPhase, 0, nullptr},
    {"AUTH-NEXT", 12, 0, AuthPhase, 0, nullptr},
    {"AUTH-SETUP", 13, 0, ShouldNotBeSent, 0, nullptr},
    {"AUTH-NG", 14, 0, AuthPhase, 0, nullptr},
    {"ERROR", 20, 0, Error, 0, nullptr},
    {"OPEN", 30, 0, Open, 0, nullptr},
    {"OPEN-REPLY", 31, 0, ShouldNotBeSent, 0, nullptr},
    {"CLOSE", 32, 0, Close, 0, nullptr},
    {"CLOSE-REPLY", 33, 0, ShouldNotBeSent, 0, nullptr},
    {"SET-EVENT-MASK", 37, 0, ShouldNotBeSent, 0, nullptr},
    {"REGISTER-TRIGGERKEYS", 34, 0, ShouldNotBeSent, 0, nullptr},
    {"TRIGGER-NOTIFY", 35, 0, TriggerNotify, 0, nullptr},
    {"TRIGGER-NOTIFY-REPLY", 36, 0, ShouldNotBeSent, 0, nullptr},
    {"ENCODING-NEGOTIATION", 38, 0, EncodingNegotiation, 0, nullptr},
    {"ENCODING-NEGOTIATION-REPLY", 39, 0, ShouldNotBeSent, 0, nullptr},
    {"QUERY-EXTENSION", 40, 0, QueryExtension, 0, nullptr},
    {"QUERY-EXTENSION-REPLY", 41, 0, ShouldNotBeSent, 0, nullptr},
    {"SET-IM-VALUES", 42, 0, SetIMValues, 0, nullptr},
    {"SET-IM-VALUES-REPLY", 43, 0, ShouldNotBeSent, 0, nullptr},
    {"GET-IM-VALUES", 44, 0, GetIMValues, 0, nullptr},
    {"GET-IM-VALUES-REPLY", 45, 0, ShouldNotBeSent, 0, nullptr},
    {"CREATE-IC", 50, 0, CreateIC, 0, nullptr},
    {"CREATE-IC-REPLY", 51, 0, ShouldNotBeSent, 0, nullptr},
    {"DESTROY-IC", 52, 0, DestroyIC, 0, nullptr},
    {"DESTROY-IC-REPLY", 53, 0, ShouldNotBeSent, 0, nullptr},
    {"SET-IC-VALUES", 54, 0, SetICValues, 0, nullptr},
    {"SET-IC-VALUES-REPLY", 55, 0, ShouldNotBeSent, 0, nullptr},
    {"GET-IC-VALUES", 56, 0, GetICValues, 0, nullptr},
    {"GET-IC-VALUES-REPLY", 57, 0, ShouldNotBeSent, 0, nullptr},
    {"SET-IC-FOCUS", 58, 0, SetICFocus, 0, nullptr},
    {"UNSET-IC-FOCUS", 59, 0, UnsetICFocus, 0, nullptr},
    {"FORWARD-EVENT", 60, 0, ForwardEvent, 0, nullptr},
    {"SYNC", 61, 0, Sync, 0, nullptr},
    {"SYNC-REPLY", 62, 0, SyncReply, 0, nullptr},
    {"COMMIT", 63, 0, ShouldNotBeSent, 0, nullptr},
    {"RESET-IC", 64, 0, ResetIC, 0, nullptr},
    {"RESET-IC-REPLY", 65, 0, ShouldNotBeSent, 0, nullptr},
    {"GEOMETRY", 70, 0, ShouldNotBeSent, 0, nullptr},
    {"STR-CONVERSION", 71, 0, ShouldNotBeSent, 0, nullptr},
    {"STR-CONVERSION-REPLY", 72, 0, ShouldNotBeSent, 0, nullptr},
    {"PREEDIT-START", 73, 0, ShouldNotBeSent, 0, nullptr},
    {"PREEDIT-START-REPLY", 74, 0, Nop, 0, nullptr},
    {"PREEDIT-DRAW", 75, 0, ShouldNotBeSent, 0, nullptr},
    {"PREEDIT-CARET", 76, 0, ShouldNotBeSent, 0, nullptr},
    {"PREEDIT-CARET-REPLY", 77, 0, Nop, 0, nullptr},
    {"PREEDIT-DONE", 78, 0, ShouldNotBeSent, 0, nullptr},
    {"PREEDITSTATE", 82, 0, ShouldNotBeSent, 0, nullptr},
    {"STATUS-START", 79, 0, ShouldNotBeSent, 0, nullptr},
    {"STATUS-DRAW", 80, 0, ShouldNotBeSent, 0, nullptr},
    {"STATUS-DONE", 81, 0, ShouldNotBeSent, 0, nullptr},
    {nullptr, 0, 0, nullptr, 0, nullptr},
};

const XimMessageEntry kExtensionTable[] = {
    {"XIM_EXT_SET_EVENT_MASK", 129, 0, ShouldNotBeSent, 1, nullptr},
    {"XIM_EXT_FORWARD_KEYEVENT", 130, 0, ExtForwardKeyevent, 2, nullptr},
    {"XIM_EXT_MOVE", 131, 0, ExtMove, 4, nullptr},
    {nullptr, 0, 0, nullptr, 0, nullptr},
};

// The chains per major opcode, built once: copies of the static entries
// linked through their chain field.
XimMessageEntry gChained[sizeof kBaseTable / sizeof kBaseTable[0] + sizeof kExtensionTable / sizeof kExtensionTable[0]];
const XimMessageEntry* gChains[256] = {};

}  // namespace

// This must run before the first XimFindMessage, and once: a second run would reuse the same
// copies and link an entry to itself, so a search for an unknown minor opcode would not end.
// Entries are put at the head of their chain, so for a shared opcode the extension table would be
// searched before the base table.
void XimChainMessageTables() {
  size_t n = 0;
  const XimMessageEntry* const tables[] = {kBaseTable, kExtensionTable};
  for (const XimMessageEntry* table : tables)
    for (const XimMessageEntry* e = table; e->name; ++e) {
      XimMessageEntry& copy = gChained[n++];
      copy = *e;
      copy.chain = gChains[e->major & 0xFF];
      gChains[e->major & 0xFF] = &copy;
    }
}

// A null result has two meanings, told apart by majorKnown: false when the major opcode has no
// entry at all, true when just the minor one did not match.
const XimMessageEntry* XimFindMessage(int major, int minor, bool* majorKnown) {
  const XimMessageEntry* e = gChains[major & 0xFF];
  *majorKnown = e != nullptr;
  for (; e; e = e->chain)
    if (e->minor == minor) return e;
  return nullptr;
}

// Conversion is stopped first, while the context is still linked and has its state and attributes.
// The input method and its connection must still be alive, because the server's hash is reached
// through them.
void XimFreeInputContext(XimInputContext* ic) {
  if (ic->flags & kIcConverting) IMStopConversion(ic);
  FreeICAttributes(ic);
  XimForgetIC(ic);
  XimServerRecord* s = ic->im->connection->server;
  // Walking the address of each link rather than the entries lets the first and later entries be
  // unlinked by the same assignment.
  for (XimInputContext** p = &s->icHash[ic->id & (kXimIcBuckets - 1)]; *p; p = &(*p)->hashNext)
    if (*p == ic) {
      *p = ic->hashNext;
      break;
    }
  for (XimInputContext** p = &ic->im->ics; *p; p = &(*p)->next)
    if (*p == ic) {
      *p = ic->next;
      break;
    }
  XallocFree(ic->state);
  XallocFree(ic);
}

// Contexts go first because freeing one reads its input method. Each call unlinks the head of the
// list, which is what lets the loop finish.
void XimFreeInputMethod(XimInputMethod* im) {
  while (im->ics) XimFreeInputContext(im->ics);
  XimServerRecord* s = im->connection->server;
  for (XimInputMethod** p = &s->imHash[im->id & (kXimImBuckets - 1)]; *p; p = &(*p)->hashNext)
    if (*p == im) {
      *p = im->hashNext;
      break;
    }
  for (XimInputMethod** p = &im->connection->ims; *p; p = &(*p)->next)
    if (*p == im) {
      *p = im->next;
      break;
    }
  XallocFree(im);
}

// The connection record itself is left in place, with an empty list, so a second call does
// nothing.
void XimFreeConnectionIMs(XimConnection* c) {
  while (c->ims) XimFreeInputMethod(c->ims);
}
