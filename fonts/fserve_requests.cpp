// Font-server requests and replies: the records that remember a request
// until its answer came and its client collected it, the dispatch of
// answers, opening (OpenBitmapFont, QueryXInfo, QueryXExtents16,
// QueryXBitmaps16), closing, and the two listings. Every answer is read
// whole into a buffer of the length its header gives and parsed from
// there, so no count in it is trusted beyond that buffer.
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/protocol/atom.h"
#include "core/os/client.h"
#include "core/os/log.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "fonts/fserve.h"
#include "fonts/glyphstrips.h"
#include "fonts/xlfd.h"

namespace {

// Each request starts with one of these codes. The request arrays below are laid out by hand:
// after the code comes one byte of argument, then the whole length in four-byte words, low byte
// first, so an 8-byte request carries 2 there.
constexpr uint8_t kOpNoop = 0;
constexpr uint8_t kOpListFonts = 13;
constexpr uint8_t kOpListFontsWithXInfo = 14;
constexpr uint8_t kOpOpenBitmapFont = 15;
constexpr uint8_t kOpQueryXInfo = 16;
constexpr uint8_t kOpQueryXExtents16 = 18;
constexpr uint8_t kOpQueryXBitmaps16 = 20;
constexpr uint8_t kOpCloseFont = 21;
// FSConvertInfo refuses a longer property table before it allocates anything, so the two arrays it
// makes have at most 4096 entries, read from at most 81920 bytes.
constexpr int32_t kMaxProperties = 4096;
constexpr int kNameMax = 1023;

// Keeps the low 16 bits and drops the rest, so callers must bound the value first, as the length
// checks before the open and listing requests do.
void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t LE16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Gives null for a null element as well as for one that has no connection, so callers need a
// single test.
FontServerConnection* ConnectionOf(FontPathElement* fpe) {
  return fpe ? static_cast<FontServerConnection*>(fpe->privateData) : nullptr;
}

// Done means that an answer is held for the client and no further one can be matched to this
// record. A ListFontsWithXInfo record counts as done while it holds a font, and becomes open again
// when FSListNextWithInfo hands that font over.
bool RequestDone(const FSBlockedRequest* r) {
  switch (r->type) {
    case FSRequestOpenFont: return r->data.open.state == FSOpenDone;
    case FSRequestLoadGlyphs: return r->data.load.done != 0;
    case FSRequestListFonts: return r->data.list.done != 0;
    case FSRequestListWithInfo: return r->data.info.state != FSListInfoWaiting;
  }
  return true;
}

void FreeWaiters(FSWaiters* w) {
  XallocFree(w->clients);
  w->clients = nullptr;
  w->count = w->capacity = 0;
}

}  // namespace

// Adds a client at most once, so one signal per wait is enough. Room grows by four entries at a
// time; when growing fails, the old array and its count stay as they were and the caller gets
// false.
bool FSWaitersAdd(FSWaiters* w, ClientRecord* client) {
  for (int32_t i = 0; i < w->count; ++i)
    if (w->clients[i] == client) return true;
  if (w->count == w->capacity) {
    auto* grown = XallocResizeArray<ClientRecord*>(w->clients, static_cast<size_t>(w->capacity) + 4);
    if (!grown) return false;
    w->clients = grown;
    w->capacity += 4;
  }
  w->clients[w->count++] = client;
  return true;
}

namespace {

// Empties the list but keeps its array for later waiters; FreeWaiters gives the array back when
// the record goes.
void WakeWaiters(FSWaiters* w) {
  for (int32_t i = 0; i < w->count; ++i) FSWakeClient(w->clients[i]);
  w->count = 0;
}

// The last entry fills the gap, so order is not kept. The index stands still after a removal
// because the moved entry must be tested too: dropping A from A, B, C puts C in slot 0 with a
// count of 2, and C is looked at next.
void DropWaiter(FSWaiters* w, ClientRecord* client) {
  for (int32_t i = 0; i < w->count;) {
    if (w->clients[i] == client)
      w->clients[i] = w->clients[--w->count];
    else
      ++i;
  }
}

void FreeInfoRecord(FontInfo* info) {
  if (!info) return;
  XallocFree(info->props);
  XallocFree(info->isStringProp);
  XallocFree(info);
}

// Sends a request of the record's own; its answer carries the new number.
bool SendFor(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* bytes, uint64_t n) {
  // The number is noted before FSNextSequence moves on, so the answer carries this value plus one;
  // FSDispatchHeader adds that one when it compares. An open sends several requests in turn from
  // one record, and each overwrites the number of the step before.
  req->sequence = conn->sequence;
  FSNextSequence(conn);
  return FSWrite(conn, bytes, n);
}

// No answer is awaited, so no record is made. The sequence must still advance, as the server
// counts this request too and later answers would otherwise be matched against the wrong numbers.
void SendCloseFont(FontServerConnection* conn, uint32_t id) {
  if (conn->socket < 0) return;
  uint8_t req[8] = {kOpCloseFont, 0, 2, 0};
  PutLE32(req + 4, id);
  FSNextSequence(conn);
  FSWrite(conn, req, sizeof req);
}

void LinkFont(FontServerConnection* conn, FSFontData* fsd) {
  fsd->nextOnConnection = conn->fonts;
  conn->fonts = fsd;
}

// Walks the links rather than the fonts, so the first font needs no special case. A font that is
// not on the list, or a missing connection, changes nothing.
void UnlinkFont(FontServerConnection* conn, FSFontData* fsd) {
  if (!conn) return;
  for (FSFontData** p = &conn->fonts; *p; p = &(*p)->nextOnConnection)
    if (*p == fsd) {
      *p = fsd->nextOnConnection;
      return;
    }
}

// A font made for an open that never completed: its server ID, resource
// and record go.
void DiscardNewFont(FontServerConnection* conn, FontRecord* font, bool closeOnServer) {
  auto* fsd = static_cast<FSFontData*>(font->elementPrivate);
  if (fsd) {
    // The ID is freed only while it still leads to this very font; it may not have been
    // registered, or may stand for something else by now.
    if (FontLibLookupResource(fsd->fontId) == font) FontLibFreeResource(fsd->fontId);
    // An ID is known to the server only on the connection that opened it. After a reconnect the
    // generations differ, and a close would name an ID the new connection has not opened.
    if (closeOnServer && conn && fsd->generation == conn->generation) SendCloseFont(conn, fsd->fontId);
    UnlinkFont(conn, fsd);
  }
  FSFreeFontRecord(font);
}

// Settles the owner and the whole chain of requests that wait for the same font, giving them its
// status and, on success, its font. It wakes nobody: FSSignalRequest walks the same chain for
// that, after the states are set.
void FinishOpen(FSBlockedRequest* req, int status) {
  FSOpenData& o = req->data.open;
  o.state = FSOpenDone;
  o.status = status;
  for (FSBlockedRequest* d = req->depending; d; d = d->depending) {
    d->data.open.state = FSOpenDone;
    d->data.open.status = status;
    d->data.open.font = status == FontOk ? o.font : nullptr;
  }
}

// The FONT property of a font, when it names it.
const char* FontPropertyName(const FontRecord* font, int* length) {
  // The lookup does not create the atom: if nobody has interned FONT, no font can have the
  // property and the loop is skipped. The length is written only when a name is returned, and the
  // text belongs to the atom table, so the caller must not free it.
  Atom fontAtom = InternAtomByName("FONT", 4, false);
  for (int32_t i = 0; fontAtom && i < font->info.nprops; ++i) {
    if (font->info.props[i].name != fontAtom || !font->info.isStringProp || !font->info.isStringProp[i]) continue;
    Atom value = static_cast<Atom>(font->info.props[i].value);
    if (!IsValidAtom(value)) return nullptr;
    *length = static_cast<int>(AtomNameLength(value));
    return AtomName(value);
  }
  return nullptr;
}

bool SameMetrics(const CharMetrics& a, const CharMetrics& b) {
  return a.leftSideBearing == b.leftSideBearing && a.rightSideBearing == b.rightSideBearing &&
         a.characterWidth == b.characterWidth && a.ascent == b.ascent && a.descent == b.descent &&
         a.attributes == b.attributes;
}

// A reopened font must be the font it was.
bool SameFontInfo(const FontInfo& a, const FontInfo& b) {
  // Other flag bits are left out of the comparison. The cachable bit, for one, comes from the open
  // reply and not from the information reply, so it would differ between a fresh record and the
  // font in use.
  constexpr uint32_t kCompared = FontInfoAllExist | FontInfoInkInside | FontInfoDrawDirectionMask | FontInfoTerminal;
  if (a.firstCol != b.firstCol || a.lastCol != b.lastCol || a.firstRow != b.firstRow || a.lastRow != b.lastRow ||
      a.defaultCh != b.defaultCh || (a.flags & kCompared) != (b.flags & kCompared) ||
      a.fontAscent != b.fontAscent || a.fontDescent != b.fontDescent || a.nprops != b.nprops)
    return false;
  if (!SameMetrics(a.minbounds, b.minbounds) || !SameMetrics(a.maxbounds, b.maxbounds) ||
      !SameMetrics(a.inkMinbounds, b.inkMinbounds) || !SameMetrics(a.inkMaxbounds, b.inkMaxbounds))
    return false;
  for (int32_t i = 0; i < a.nprops; ++i) {
    // String values are atoms, so equal numbers mean equal text. The string marker is compared as
    // well, since a plain number could happen to equal an atom; a missing marker array counts as
    // all zero.
    if (a.props[i].name != b.props[i].name || a.props[i].value != b.props[i].value) return false;
    if ((a.isStringProp ? a.isStringProp[i] : 0) != (b.isStringProp ? b.isStringProp[i] : 0)) return false;
  }
  return true;
}

// First of the answers to an open. It either switches the request to a font this connection
// already has, or asks for the font's information. FontInProgress tells the callers that another
// answer has to come, from the server or through the request it now depends on.
int ReadOpenReply(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length) {
  FSOpenData& o = req->data.open;
  if (req->header[0] == 1) return FontBadName;
  FSReader r{body, length, 0, false};
  uint32_t otherId = r.U32();
  uint8_t cachable = r.U8();
  if (r.bad) return FontBadName;
  auto* fsd = static_cast<FSFontData*>(o.font->elementPrivate);
  const bool reopen = (o.flags & FSOpenFlagReopen) != 0;
  // On a reopen the other ID is ignored, because the font record is already in use by the core and
  // cannot be exchanged for another.
  if (otherId != 0 && !reopen && otherId != o.fontId) {
    // The server has this font open already: ours goes, the other is shared.
    DiscardNewFont(conn, o.font, true);
    // The record was freed just above, so the pointer must go before any early return; FSAbortOpen
    // would otherwise discard the font a second time.
    o.font = nullptr;
    FSFontData* found = nullptr;
    for (FSFontData* f = conn->fonts; f && !found; f = f->nextOnConnection)
      if (f->fontId == otherId) found = f;
    if (!found) return FontBadName;
    o.font = found->font;
    o.fontId = otherId;
    // Marks the font as not this request's own, which keeps FSAbortOpen from discarding it.
    o.shared = true;
    for (FSBlockedRequest* p = conn->pending; p; p = p->next) {
      // The other font may still be on its way itself. Then this request joins the end of that
      // open's chain and FinishOpen settles both; if no unfinished open is found, the font is
      // complete and can be handed out now.
      if (p == req || p->type != FSRequestOpenFont || p->data.open.fontId != otherId || RequestDone(p)) continue;
      FSBlockedRequest* tail = p;
      while (tail->depending) tail = tail->depending;
      tail->depending = req;
      o.state = FSOpenDepending;
      return FontInProgress;
    }
    o.state = FSOpenDone;
    return FontOk;
  }
  if (!reopen && cachable) o.font->info.flags |= FontInfoCachable;
  uint8_t q[8] = {kOpQueryXInfo, 0, 2, 0};
  PutLE32(q + 4, fsd->fontId);
  // The state must name the answer that is expected next, since FSDoOpenFont picks the reader by
  // it.
  o.state = FSOpenWaitInfo;
  if (!SendFor(conn, req, q, sizeof q)) return FontBadName;
  return FontInProgress;
}

int ReadInfoReply(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length) {
  FSOpenData& o = req->data.open;
  if (req->header[0] == 1) return FontBadName;
  FontRecord* font = o.font;
  auto* fsd = static_cast<FSFontData*>(font->elementPrivate);
  // Converted into a local first, so that a failed conversion or a changed font leaves the
  // information in the font record untouched.
  FontInfo info;
  std::memset(&info, 0, sizeof info);
  int st = FSConvertInfo(body, length, conn->majorVersion, false, &info, nullptr, nullptr);
  if (st != FontOk) return st;
  if (o.flags & FSOpenFlagReopen) {
    bool same = SameFontInfo(info, font->info);
    // On a reopen the font keeps the information it has, so the arrays of the new copy are freed
    // whether or not the two agree.
    XallocFree(info.props);
    XallocFree(info.isStringProp);
    if (!same) {
      LogPrintf("Font server font %s changed while the connection was down\n", fsd->name);
      SendCloseFont(conn, fsd->fontId);
      // The close has just been sent. With this generation the font no longer matches the
      // connection, so FSSendCloseFont will not send another.
      fsd->generation = -1;
      return FontBadName;
    }
    // From here on the font belongs to the new connection. Its metrics are not asked for again,
    // because the information was found equal.
    fsd->generation = conn->generation;
    return FontOk;
  }
  // The assignment below overwrites the flags, and the cachable bit was set by the open reply, so
  // it is carried across. The assignment also hands the property arrays to the font.
  uint32_t keep = font->info.flags & FontInfoCachable;
  font->info = info;
  font->info.flags |= keep;
  if (font->info.flags & FontInfoTerminal) {
    // A terminal font's images are all of the maximum size.
    fsd->format = (fsd->format & ~0x0Cu) | 0x08u;
    font->format = fsd->format;
  }
  // Mode 0 fetches the bitmaps as part of every open, mode 1 only for fonts whose last row is 0,
  // which have at most 256 characters. Otherwise the open ends after the extents unless its caller
  // asked for bitmaps.
  if (GlyphLoadMode == 0 || (GlyphLoadMode == 1 && font->info.lastRow == 0))
    o.flags |= FSOpenFlagInfo | FSOpenFlagProperties | FSOpenFlagMetrics | FSOpenFlagBitmaps;
  uint8_t q[12] = {kOpQueryXExtents16, 1, 3, 0};
  PutLE32(q + 4, fsd->fontId);
  o.state = FSOpenWaitExtents;
  if (!SendFor(conn, req, q, sizeof q)) return FontBadName;
  return FontInProgress;
}

// The names go straight into the caller's list, so that list must outlive the request. One reply
// finishes the request, and names read before a short or failed one stay in the list.
int ReadListReply(FSBlockedRequest* req, const uint8_t* body, uint64_t length) {
  FSListData& l = req->data.list;
  l.done = 1;
  if (req->header[0] == 1) return l.status;
  FSReader r{body, length, 0, false};
  r.U32();  // replies to come
  uint32_t count = r.U32();
  for (uint32_t i = 0; i < count && !r.bad; ++i) {
    uint8_t n = r.U8();
    const uint8_t* name = r.Take(n);
    if (r.bad) break;
    if (FontNameListAppend(l.names, reinterpret_cast<const char*>(name), n) != FontOk) {
      l.status = FontNoMemory;
      break;
    }
  }
  if (r.bad) LogPrintf("Font server: a ListFonts reply holds fewer names than it says\n");
  return l.status;
}

// One answer describes one font. The previous font is freed here, so the pointers that
// FSListNextWithInfo gave out last hold only until the next answer is read.
int ReadListInfoReply(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length) {
  FSListInfoData& d = req->data.info;
  XallocFree(d.name);
  d.name = nullptr;
  FreeInfoRecord(d.info);
  d.info = nullptr;
  auto finish = [&](int status) {
    d.state = FSListInfoFinished;
    d.status = status;
    return status;
  };
  if (req->header[0] == 1) return finish(FontNoMemory);
  int nameLength = req->header[1];
  // From version 2 on, an empty name marks the end of the listing. FontBadName is then the
  // ordinary last result, and FSListNextWithInfo passes it on when it removes the request.
  if (conn->majorVersion >= 2 && nameLength == 0) return finish(FontBadName);
  FSReader r{body, length, 0, false};
  uint32_t remaining = r.U32();
  if (r.bad) return finish(FontNoMemory);
  auto* info = static_cast<FontInfo*>(FontAllocZeroed(1, sizeof(FontInfo)));
  if (!info) return finish(FontNoMemory);
  char* name = nullptr;
  int32_t got = nameLength;
  // The count read above has proved that the body holds at least four bytes, so the subtraction
  // cannot wrap.
  int st = FSConvertInfo(body + 4, length - 4, conn->majorVersion, true, info, &name, &got);
  if (st != FontOk) {
    FreeInfoRecord(info);
    return finish(FontNoMemory);
  }
  d.info = info;
  d.name = name;
  d.nameLength = got;
  // The count is handed out as a signed int, so larger values are cut to the highest one that
  // fits.
  d.remaining = remaining > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(remaining);
  d.state = FSListInfoHeld;
  // Nothing more is read until the client has taken this one.
  MaskClear(FSReadMask, conn->socket);
  return FontOk;
}

// Answers a server's check that the connection is alive with an empty request. That request is
// counted like any other, or the numbering of later answers would be off by one.
void HandleUnsolicited(FontServerConnection* conn, const uint8_t* header) {
  if (header[0] == 2 && header[1] == 0) {
    uint8_t noop[4] = {kOpNoop, 0, 1, 0};
    FSNextSequence(conn);
    FSWrite(conn, noop, sizeof noop);
  }
}

// What a dropped request leaves behind.
void CleanBlock(FontServerConnection* conn, FSBlockedRequest* req) {
  switch (req->type) {
    case FSRequestOpenFont:
      WakeWaiters(&req->data.open.waiters);
      FSAbortOpen(conn, req);
      break;
    case FSRequestLoadGlyphs:
      FSUnmarkRequested(req->data.load.font, req->data.load.rangeCount, req->data.load.ranges);
      WakeWaiters(&req->data.load.waiters);
      break;
    case FSRequestListWithInfo:
      // Reading was stopped when the font was held. With the request gone nobody would collect
      // that font, and the connection would stay unread for good.
      if (req->data.info.state == FSListInfoHeld && conn->socket >= 0) MaskSet(FSReadMask, conn->socket);
      break;
  }
}

// Requests are found by client and type alone, not by font name or pattern, so a client has to
// collect one before it can start another of the same kind.
FSBlockedRequest* FindRequest(FontServerConnection* conn, ClientRecord* client, int32_t type) {
  for (FSBlockedRequest* r = conn->pending; r; r = r->next)
    if (r->type == type && r->client == client) return r;
  return nullptr;
}

// A dependent is on two lists: the pending list through next, and its owner's chain through
// depending. This takes it off the chain alone and joins the neighbours, so A, B, C without B
// becomes A, C.
void Unchain(FontServerConnection* conn, FSBlockedRequest* req) {
  for (FSBlockedRequest* p = conn->pending; p; p = p->next)
    for (FSBlockedRequest** d = &p->depending; *d; d = &(*d)->depending)
      if (*d == req) {
        *d = req->depending;
        req->depending = nullptr;
        return;
      }
}

}  // namespace

// ---- records ----

FSBlockedRequest* FSNewBlock(FontServerConnection* conn, int32_t type, ClientRecord* client) {
  auto* r = static_cast<FSBlockedRequest*>(FontAllocZeroed(1, sizeof(FSBlockedRequest)));
  if (!r) return nullptr;
  r->type = type;
  r->client = client;
  r->sequence = conn->sequence;
  if (type == FSRequestListFonts) r->data.list.status = FontOk;
  if (type == FSRequestListWithInfo) r->data.info.status = FontSuspended;
  FSBlockedRequest** tail = &conn->pending;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  return r;
}

// Takes the record off both lists before freeing it, so no link to it remains. A font being opened
// is not freed here: callers that do not hand it out must run FSAbortOpen first.
void FSRemoveBlock(FontServerConnection* conn, FSBlockedRequest* req) {
  for (FSBlockedRequest** p = &conn->pending; *p; p = &(*p)->next)
    if (*p == req) {
      *p = req->next;
      break;
    }
  Unchain(conn, req);
  switch (req->type) {
    case FSRequestOpenFont: FreeWaiters(&req->data.open.waiters); break;
    case FSRequestLoadGlyphs:
      XallocFree(req->data.load.ranges);
      FreeWaiters(&req->data.load.waiters);
      break;
    case FSRequestListWithInfo:
      XallocFree(req->data.info.name);
      FreeInfoRecord(req->data.info.info);
      break;
  }
  XallocFree(req);
}

void FSWakeClient(ClientRecord* client) {
  // The server's own client never sleeps; a client that went away is woken
  // by its shutdown.
  if (!client || client == ServerClient || client->clientGone) return;
  SignalSleepingClient(client);
}

void FSSignalRequest(FSBlockedRequest* req) {
  for (FSBlockedRequest* r = req; r; r = r->depending) {
    // The flag keeps a client from being signalled twice for one result. FSListNextWithInfo clears
    // it, because a listing has to wake its client again for each font.
    if (!r->woken) {
      r->woken = true;
      FSWakeClient(r->client);
    }
    if (r->type == FSRequestOpenFont) WakeWaiters(&r->data.open.waiters);
    if (r->type == FSRequestLoadGlyphs) WakeWaiters(&r->data.load.waiters);
  }
}

// Drops everything pending on the connection. The head is taken anew each time, since removing a
// record changes the list; the clients are woken so that they ask again and learn that their
// request is gone.
void FSRemoveCleanBlocks(FontServerConnection* conn) {
  // Owners first drop what their dependents share.
  while (FSBlockedRequest* r = conn->pending) {
    CleanBlock(conn, r);
    // Cleaning the owner may have freed the font its dependents point to, so their pointers are
    // cleared before their own turn comes.
    for (FSBlockedRequest* d = r->depending; d; d = d->depending)
      if (d->type == FSRequestOpenFont) d->data.open.font = nullptr;
    if (!r->woken) FSWakeClient(r->client);
    for (FSBlockedRequest* d = r->depending; d; d = d->depending)
      if (!d->woken) {
        d->woken = true;
        FSWakeClient(d->client);
      }
    FSRemoveBlock(conn, r);
  }
}

// Only the request that made the font discards it; a shared or reopened one is merely let go.
// Dependents lose the pointer as well, and those still unfinished are failed, since no answer
// would settle them any more.
void FSAbortOpen(FontServerConnection* conn, FSBlockedRequest* req) {
  FSOpenData& o = req->data.open;
  if (o.font && !o.shared) DiscardNewFont(conn, o.font, true);
  o.font = nullptr;
  for (FSBlockedRequest* d = req->depending; d; d = d->depending)
    if (d->type == FSRequestOpenFont) {
      d->data.open.font = nullptr;
      if (d->data.open.state != FSOpenDone) {
        d->data.open.state = FSOpenDone;
        d->data.open.status = FontBadName;
      }
    }
}

// ---- answers ----

bool FSDispatchOne(FontServerConnection* conn) {
  uint8_t header[8];
  if (!FSRead(conn, header, sizeof header)) return false;
  return FSDispatchHeader(conn, header);
}

bool FSDispatchHeader(FontServerConnection* conn, uint8_t* header) {
  uint64_t words = LE32(header + 4);
  // The length counts the 8-byte header, so fewer than 2 words is impossible, and an error takes
  // at least 4. A wrong length would lose the boundary between answers, so the connection is
  // treated as broken instead of being read further.
  if (words < 2 || 4 * words > FSMaxAnswerBytes || header[0] > 2 || (header[0] == 1 && words < 4)) {
    FSProtocolError(conn, "an answer that cannot be one");
    return false;
  }
  uint32_t seq = LE16(header + 2);
  FSBlockedRequest* req = nullptr;
  for (FSBlockedRequest* r = conn->pending; r && !req; r = r->next)
    if (!RequestDone(r) && !(r->type == FSRequestOpenFont && r->data.open.state == FSOpenDepending) &&
        ((static_cast<uint32_t>(r->sequence) + 1) & 0xFFFF) == seq)
      req = r;
  if (!req || header[0] == 2) {
    HandleUnsolicited(conn, header);
    return FSSkipRest(conn, header);
  }
  std::memcpy(req->header, header, 8);
  // The header has been read already: an answer of 5 words is 20 bytes long and leaves 12 to read.
  uint64_t length = 4 * words - 8;
  uint8_t* body = length ? static_cast<uint8_t*>(FontAlloc(length)) : nullptr;
  int st;
  if (length && !body) {
    // Without memory the body is still read past, so that the next header is found where it should
    // be.
    if (!FSSkip(conn, length)) return false;
    st = FontNoMemory;
  } else {
    if (!FSRead(conn, body, length)) {
      XallocFree(body);
      return false;
    }
    switch (req->type) {
      case FSRequestOpenFont: st = FSDoOpenFont(conn, req, body, length); break;
      case FSRequestLoadGlyphs: st = FSReadGlyphsReply(conn, req, body, length); break;
      case FSRequestListFonts: st = ReadListReply(req, body, length); break;
      default: st = ReadListInfoReply(conn, req, body, length); break;
    }
    XallocFree(body);
  }
  // The readers usually settle the record themselves. These cases catch the rest, such as an
  // answer that was skipped for lack of memory, so that no client sleeps on a request that has had
  // its answer.
  if (st != FontInProgress) {
    if (req->type == FSRequestOpenFont && req->data.open.state != FSOpenDone) FinishOpen(req, st);
    if (req->type == FSRequestLoadGlyphs && !req->data.load.done) {
      FSUnmarkRequested(req->data.load.font, req->data.load.rangeCount, req->data.load.ranges);
      req->data.load.done = 1;
      req->data.load.status = st;
    }
    if (req->type == FSRequestListFonts && !req->data.list.done) {
      req->data.list.done = 1;
      req->data.list.status = st;
    }
    if (req->type == FSRequestListWithInfo && req->data.info.state == FSListInfoWaiting) {
      req->data.info.state = FSListInfoFinished;
      req->data.info.status = st;
    }
    FSSignalRequest(req);
  }
  return conn->socket >= 0;
}

// Without data on this socket the call is used to retry connections that were lost. Otherwise it
// takes up to 64 answers, so that one busy server cannot hold up the others.
void FSWakeup(FontPathElement* fpe, const void* readMask) {
  FontServerConnection* conn = ConnectionOf(fpe);
  if (!conn) return;
  const auto* mask = static_cast<const SocketMask*>(readMask);
  if (conn->socket < 0 || !MaskHas(*mask, conn->socket)) {
    if (FSAnyLost()) FSTryReconnect();
    return;
  }
  for (int answers = 0; answers < 64; ++answers) {
    // Tested before each answer, because the one before may have closed the connection or, by
    // holding a listed font, stopped the reading.
    if (conn->socket < 0 || !MaskHas(FSReadMask, conn->socket)) return;
    if (!FSPollReadable(conn)) return;
    if (!FSDispatchOne(conn)) return;
  }
}

// ---- opening ----

int FSDoOpenFont(FontServerConnection* conn, FSBlockedRequest* req, const uint8_t* body, uint64_t length) {
  FSOpenData& o = req->data.open;
  int st;
  switch (o.state) {
    case FSOpenWaitOpen: st = ReadOpenReply(conn, req, body, length); break;
    case FSOpenWaitInfo: st = ReadInfoReply(conn, req, body, length); break;
    case FSOpenWaitExtents:
      st = req->header[0] == 1 ? FontBadName : FSReadExtentsReply(conn, req, body, length);
      if (st == FontOk) {
        // If no bitmaps are wanted, the status stays FontOk and FinishOpen replaces this state at
        // once.
        o.state = FSOpenWaitBitmaps;
        if (o.flags & FSOpenFlagBitmaps) {
          auto* fsd = static_cast<FSFontData*>(o.font->elementPrivate);
          uint8_t q[16] = {kOpQueryXBitmaps16, 1, 4, 0};
          PutLE32(q + 4, fsd->fontId);
          PutLE32(q + 8, fsd->format);
          st = SendFor(conn, req, q, sizeof q) ? FontInProgress : FontBadName;
        }
      }
      break;
    case FSOpenWaitBitmaps: st = FSReadGlyphsReply(conn, req, body, length); break;
    default: st = FontBadName; break;
  }
  if (st != FontInProgress) FinishOpen(req, st);
  return st;
}

int FSSendOpenFont(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                   uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font) {
  FontServerConnection* conn = ConnectionOf(fpe);
  if (!conn || conn->socket < 0) return FontBadName;
  const bool reopen = (flags & FSOpenFlagReopen) != 0;
  FSFontData* fsd = nullptr;
  if (reopen) {
    fsd = static_cast<FSFontData*>((*font)->elementPrivate);
    int n = 0;
    // A reopen asks for the name in the FONT property where there is one, and otherwise for the
    // name it was first opened by. Format and ID are taken from the font, so the ID that clients
    // of the font know stays valid.
    const char* fontName = FontPropertyName(*font, &n);
    if (fontName) {
      name = fontName;
      length = n;
    } else {
      name = fsd->name;
      length = fsd->nameLength;
    }
    format = fsd->format;
    formatMask = fsd->formatMask;
    fontId = fsd->fontId;
  }
  // The name's length travels in a single byte and the request buffer below has room for 255
  // characters, so the lower limit is the one that counts.
  if (length < 0 || length > kNameMax || length > 255) return FontBadName;
  if (!FSSetClientAccess(conn, client, (flags & FSOpenFlagSync) != 0) || !FSSendResolutions(conn)) return FontBadName;

  FontRecord* f = reopen ? *font : nullptr;
  if (!reopen) {
    fontId = FontLibFakeClientID();
    f = static_cast<FontRecord*>(FontAllocZeroed(1, sizeof(FontRecord)));
    fsd = static_cast<FSFontData*>(FontAllocZeroed(1, sizeof(FSFontData)));
    auto* rec = static_cast<FSFontRec*>(FontAllocZeroed(1, sizeof(FSFontRec)));
    char* copy = FontStrndup(name, static_cast<size_t>(length));
    if (f) InitFontRecord(f);
    if (!f || !fsd || !rec || !copy || !NewGlyphStrips(f, GlyphStripsFontServer)) {
      // Nothing is attached to the font record yet, so each piece is freed by itself. The glyph
      // strips are freed only if the record's private storage exists.
      if (f && f->privates) {
        FreeGlyphStrips(f);
        XallocFree(f->privates);
      }
      XallocFree(f);
      XallocFree(fsd);
      XallocFree(rec);
      XallocFree(copy);
      return FontNoMemory;
    }
    f->format = format;
    int bit, byte, scan, glyph, image;
    CheckBitmapFormat(format, formatMask, &bit, &byte, &scan, &glyph, &image);
    DefaultGlyphFormat(&bit, &byte, &glyph, &scan);
    f->bit = static_cast<uint8_t>(bit);
    f->byte = static_cast<uint8_t>(byte);
    f->glyph = static_cast<uint8_t>(glyph);
    f->scan = static_cast<uint8_t>(scan);
    f->element = fpe;
    f->readerPrivate = rec;
    f->elementPrivate = fsd;
    FSSetFontOperations(f);
    fsd->fontId = fontId;
    fsd->generation = conn->generation;
    fsd->element = fpe;
    fsd->name = copy;
    fsd->nameLength = length;
    fsd->format = format;
    fsd->formatMask = formatMask;
    fsd->font = f;
    LinkFont(conn, fsd);
    if (!FontLibAddResource(f, fontId)) {
      UnlinkFont(conn, fsd);
      FSFreeFontRecord(f);
      return FontNoMemory;
    }
  }
  FSBlockedRequest* req = FSNewBlock(conn, FSRequestOpenFont, client);
  if (!req) {
    // The server has not heard of this ID yet, so no close is sent.
    if (!reopen) DiscardNewFont(conn, f, false);
    return FontNoMemory;
  }
  FSOpenData& o = req->data.open;
  o.font = f;
  o.fontId = fontId;
  o.flags = flags;
  o.format = format;
  o.state = FSOpenWaitOpen;
  o.shared = reopen;  // a reopened font is the core's

  // A name of 5 characters makes 22 bytes, sent as 24, and the length field says (22 + 3) / 4 = 6
  // words. The buffer starts zeroed, so the padding is zero.
  uint64_t total = 17 + static_cast<uint64_t>(length);
  uint8_t q[17 + 255 + 3] = {kOpOpenBitmapFont, 0};
  PutLE16(q + 2, static_cast<uint32_t>((total + 3) / 4));
  PutLE32(q + 4, fontId);
  PutLE32(q + 8, format);
  PutLE32(q + 12, formatMask);
  q[16] = static_cast<uint8_t>(length);
  std::memcpy(q + 17, name, static_cast<size_t>(length));
  if (!SendFor(conn, req, q, total + FSPad4(total))) {
    FSAbortOpen(conn, req);
    FSRemoveBlock(conn, req);
    return FontBadName;
  }
  if (!(flags & FSOpenFlagSync)) return FontSuspended;

  // At once, for a client that cannot sleep: answers are taken as they
  // come, whoever they belong to.
  while (o.state != FSOpenDone) {
    // Reading is off while a listed font waits to be collected. Going on would read the next
    // answer of that listing while its record cannot take it, so the open fails instead.
    if (conn->socket < 0 || !MaskHas(FSReadMask, conn->socket)) break;
    if (!FSWaitReadable(conn)) {
      FSConnectionLost(conn);
      break;
    }
    if (!FSDispatchOne(conn)) break;
  }
  int st = o.state == FSOpenDone ? o.status : FontBadName;
  if (st == FontOk && o.font) {
    *font = o.font;
  } else {
    if (st == FontOk) st = FontBadName;
    FSAbortOpen(conn, req);
  }
  FSRemoveBlock(conn, req);
  return st;
}

// Called again by the same client until the result is there: the first call sends the request and
// returns FontSuspended, later ones find the record and collect it. The server's own client cannot
// sleep, so its open is completed within the call.
int FSStartOpenFont(ClientRecord* client, FontPathElement* fpe, uint32_t flags, const char* name, int length,
                    uint32_t format, uint32_t formatMask, uint32_t fontId, FontRecord** font, const char** aliasName,
                    FontRecord*) {
  if (aliasName) *aliasName = nullptr;
  FontServerConnection* conn = ConnectionOf(fpe);
  if (!conn) return FontBadName;
  if (client == ServerClient) flags |= FSOpenFlagSync;
  if (FSBlockedRequest* req = FindRequest(conn, client, FSRequestOpenFont)) {
    if (req->data.open.state != FSOpenDone) return FontSuspended;
    int st = req->data.open.status;
    if (st == FontOk && req->data.open.font) {
      *font = req->data.open.font;
    } else {
      if (st == FontOk) st = FontBadName;
      FSAbortOpen(conn, req);
    }
    FSRemoveBlock(conn, req);
    return st;
  }
  if (conn->socket < 0) return FontBadName;
  // Clears the two format bits that ReadInfoReply sets for itself once it knows that the font is a
  // terminal font.
  return FSSendOpenFont(client, fpe, flags, name, length, format & ~0x0Cu, formatMask, fontId, font);
}

void FSSendCloseFont(FontPathElement* fpe, FontRecord* font) {
  FontServerConnection* conn = ConnectionOf(fpe);
  auto* fsd = static_cast<FSFontData*>(font->elementPrivate);
  if (conn) {
    // A request still holding this font as a shared one must not keep it.
    for (FSBlockedRequest* r = conn->pending; r; r = r->next)
      if (r->type == FSRequestOpenFont && r->data.open.font == font) {
        // Cleared before the font is freed below, so that no pending open hands it out or discards
        // it again.
        r->data.open.font = nullptr;
        if (r->data.open.state != FSOpenDone) FinishOpen(r, FontBadName);
        if (r->data.open.status == FontOk) r->data.open.status = FontBadName;
      } else if (r->type == FSRequestLoadGlyphs && r->data.load.font == font) {
        r->data.load.font = nullptr;
      }
  }
  if (fsd) {
    if (FontLibLookupResource(fsd->fontId) == font) FontLibFreeResource(fsd->fontId);
    if (conn && fsd->generation == conn->generation) SendCloseFont(conn, fsd->fontId);
    UnlinkFont(conn, fsd);
  }
  if (font->unloadFont) font->unloadFont(font);
  FSFreeFontRecord(font);
}

// ---- listing ----


// ListFonts and ListFontsWithXInfo share their layout: max names, then the
// pattern. FontOk when sent, FontNoMemory, or FontBadName when the write
// failed.
static int SendListRequest(FontServerConnection* conn, FSBlockedRequest* req, uint8_t opcode, const char* pattern,
                           int length, int max) {
  // A pattern of 5 characters makes 17 bytes, sent as 20 or 5 words. The three spare bytes in the
  // allocation hold the padding and are zeroed with the rest.
  uint64_t total = 12 + static_cast<uint64_t>(length);
  auto* q = static_cast<uint8_t*>(FontAllocZeroed(total + 3, 1));
  if (!q) return FontNoMemory;
  q[0] = opcode;
  PutLE16(q + 2, static_cast<uint32_t>((total + 3) / 4));
  PutLE32(q + 4, static_cast<uint32_t>(max));
  PutLE16(q + 8, static_cast<uint32_t>(length));
  std::memcpy(q + 12, pattern, static_cast<size_t>(length));
  bool ok = SendFor(conn, req, q, total + FSPad4(total));
  XallocFree(q);
  return ok ? FontOk : FontBadName;
}

int FSStartListFonts(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                     FontNameList* names) {
  FontServerConnection* conn = ConnectionOf(fpe);
  if (!conn) return FontBadName;
  if (FSBlockedRequest* req = FindRequest(conn, client, FSRequestListFonts)) {
    if (!req->data.list.done) return FontSuspended;
    int st = req->data.list.status;
    FSRemoveBlock(conn, req);
    return st;
  }
  // A dead connection or an impossible request counts as a listing without names, not as an error.
  // The length limit fits the 16-bit field: 0xFFF0 characters make 65532 bytes, or 16383 words.
  if (conn->socket < 0 || max <= 0 || length < 0 || length > 0xFFF0) return FontOk;
  if (!FSSetClientAccess(conn, client, false) || !FSSendResolutions(conn)) return FontOk;
  FSBlockedRequest* req = FSNewBlock(conn, FSRequestListFonts, client);
  if (!req) return FontNoMemory;
  req->data.list.names = names;
  req->data.list.patternLength = length;
  int sent = SendListRequest(conn, req, kOpListFonts, pattern, length, max);
  if (sent == FontNoMemory) {
    FSRemoveBlock(conn, req);
    return FontNoMemory;
  }
  if (sent != FontOk) {
    FSRemoveBlock(conn, req);
    return FontOk;
  }
  return FontSuspended;
}

// Only starts the listing and returns FontOk once it is sent; the fonts are then fetched one at a
// time through FSListNextWithInfo.
int FSStartListWithInfo(ClientRecord* client, FontPathElement* fpe, const char* pattern, int length, int max,
                        void** priv) {
  if (priv) *priv = nullptr;
  FontServerConnection* conn = ConnectionOf(fpe);
  if (!conn || conn->socket < 0 || max <= 0 || length < 0 || length > 0xFFF0) return FontBadName;
  // A listing of this client left over from before starts again.
  if (FSBlockedRequest* old = FindRequest(conn, client, FSRequestListWithInfo)) {
    CleanBlock(conn, old);
    FSRemoveBlock(conn, old);
  }
  if (!FSSetClientAccess(conn, client, false) || !FSSendResolutions(conn)) return FontBadName;
  FSBlockedRequest* req = FSNewBlock(conn, FSRequestListWithInfo, client);
  if (!req) return FontNoMemory;
  int sent = SendListRequest(conn, req, kOpListFontsWithXInfo, pattern, length, max);
  if (sent == FontNoMemory) {
    FSRemoveBlock(conn, req);
    return FontNoMemory;
  }
  if (sent != FontOk) {
    FSRemoveBlock(conn, req);
    return FontBadName;
  }
  return FontOk;
}

// Returns FontSuspended until an answer is there, then one font per call, and at the end the final
// status, which also removes the request. Name and information remain the request's property, so
// the caller must copy what it wants to keep.
int FSListNextWithInfo(ClientRecord* client, FontPathElement* fpe, const char** name, int* length, FontInfo** info,
                       int* numFonts, const char** aliasName, void*) {
  FontServerConnection* conn = ConnectionOf(fpe);
  FSBlockedRequest* req = conn ? FindRequest(conn, client, FSRequestListWithInfo) : nullptr;
  if (!req) return FontBadName;
  FSListInfoData& d = req->data.info;
  if (d.state == FSListInfoWaiting) return FontSuspended;
  if (d.state == FSListInfoFinished) {
    int st = d.status;
    FSRemoveBlock(conn, req);
    return st;
  }
  *name = d.name;
  *length = d.nameLength;
  *info = d.info;
  *numFonts = d.remaining;
  if (aliasName) *aliasName = nullptr;
  // The held font has been handed out, so reading may go on. State and flag are reset with it, as
  // the next answer has to find the record waiting and wake the client anew.
  if (conn->socket >= 0) MaskSet(FSReadMask, conn->socket);
  d.state = FSListInfoWaiting;
  req->woken = false;
  return FontOk;
}

// ---- clients ----

void FSClientGone(ClientRecord* client, FontPathElement* fpe) {
  FontServerConnection* conn = ConnectionOf(fpe);
  if (!conn) return;
  // The client is taken off the waiter lists of other clients' requests first, so that cleaning up
  // below cannot signal it.
  FSFreeClientAccess(conn, client);
  for (FSBlockedRequest* r = conn->pending; r; r = r->next) {
    if (r->type == FSRequestOpenFont) DropWaiter(&r->data.open.waiters, client);
    if (r->type == FSRequestLoadGlyphs) DropWaiter(&r->data.load.waiters, client);
  }
  for (FSBlockedRequest* r = conn->pending; r;) {
    FSBlockedRequest* next = r->next;
    if (r->client != client) {
      r = next;
      continue;
    }
    // The server's answer and the new font belong to this record, so the record stays and changes
    // hands. If A's open has B and C depending on it and A leaves, the record becomes B's with C
    // behind it, and B's own record is removed.
    if (FSBlockedRequest* dep = r->depending) {
      // The first waiting request takes this one's place.
      r->client = dep->client;
      r->woken = dep->woken;
      r->depending = dep->depending;
      dep->depending = nullptr;
      if (r->type == FSRequestOpenFont && dep->type == FSRequestOpenFont) {
        for (int32_t i = 0; i < dep->data.open.waiters.count; ++i)
          FSWaitersAdd(&r->data.open.waiters, dep->data.open.waiters.clients[i]);
      }
      FSRemoveBlock(conn, dep);
      r = conn->pending;  // the list changed
      continue;
    }
    if (r->type == FSRequestOpenFont && r->data.open.state == FSOpenDepending) {
      // A dependent only leaves its owner's chain.
      Unchain(conn, r);
      // The font is the owner's, so the pointer is dropped without discarding anything.
      r->data.open.font = nullptr;
      FSRemoveBlock(conn, r);
      r = conn->pending;
      continue;
    }
    CleanBlock(conn, r);
    FSRemoveBlock(conn, r);
    r = conn->pending;
  }
}

// ---- information of fonts ----

int FSConvertInfo(const uint8_t* data, uint64_t length, int majorVersion, bool withName, FontInfo* info, char** name,
                  int32_t* nameLength) {
  FSReader r{data, length, 0, false};
  std::memset(info, 0, sizeof *info);
  uint32_t flags = r.U32();
  info->firstRow = r.U8();
  info->firstCol = r.U8();
  info->lastRow = r.U8();
  info->lastCol = r.U8();
  uint8_t direction = r.U8();
  r.U8();
  uint32_t defHigh = r.U8(), defLow = r.U8();
  CharMetrics* bounds[2] = {&info->minbounds, &info->maxbounds};
  for (CharMetrics* b : bounds) {
    b->leftSideBearing = r.S16();
    b->rightSideBearing = r.S16();
    b->characterWidth = r.S16();
    b->ascent = r.S16();
    b->descent = r.S16();
    b->attributes = r.U16();
  }
  info->fontAscent = r.S16();
  info->fontDescent = r.S16();
  if (r.bad) return FontBadName;
  const uint8_t* versionOneName = nullptr;
  int32_t wantName = nameLength ? *nameLength : 0;
  // The name's place depends on the version: before the properties and padded to four bytes in
  // version 1, after the property strings from version 2 on. Both pointers lead into the answer,
  // so the name is copied before this returns.
  if (withName && majorVersion < 2) {
    versionOneName = r.Take(static_cast<uint64_t>(wantName));
    r.Skip(FSPad4(static_cast<uint64_t>(wantName)));
  }
  uint32_t nprops = r.U32();
  uint32_t stringBytes = r.U32();
  // The count is checked against the limit and the bytes left before any entry is used. An entry
  // takes 20 bytes: position and length of the name, the same for the value, a type byte and
  // padding.
  if (r.bad || nprops > kMaxProperties || !r.Has(20ull * nprops)) return FontBadName;
  const uint8_t* offsets = r.Take(20ull * nprops);
  const uint8_t* strings = r.Take(stringBytes);
  if (r.bad) return FontBadName;
  const uint8_t* versionTwoName = nullptr;
  if (withName && majorVersion >= 2) {
    versionTwoName = r.Take(static_cast<uint64_t>(wantName));
    if (r.bad) return FontBadName;
  }

  info->flags = (flags & 1 ? FontInfoAllExist : 0) | (flags & 2 ? FontInfoInkInside : 0) |
                (direction ? 1u << FontInfoDrawDirectionShift : 0);
  // A high byte of 1 and a low byte of 0x20 give character 0x0120.
  info->defaultCh = static_cast<uint16_t>(defHigh << 8 | defLow);
  info->inkMinbounds = info->minbounds;
  info->inkMaxbounds = info->maxbounds;
  // A server of the first version has rows and columns the other way round.
  if (majorVersion < 2) {
    std::swap(info->firstRow, info->firstCol);
    std::swap(info->lastRow, info->lastCol);
    info->defaultCh = 0;
  }
  // Must come after the exchange above, or the limits of a version 1 font would be tested in the
  // wrong pairs.
  if (info->firstCol > info->lastCol || info->firstRow > info->lastRow) return FontBadName;
  // Taken from the bounds as the server sent them, before a terminal font gets its uniform ones: a
  // right bearing of 9 and a least width of 7 give an overlap of 2.
  info->maxOverlap = static_cast<int16_t>(
      ClampToInt32(static_cast<double>(info->maxbounds.rightSideBearing) - info->minbounds.characterWidth));
  if (FontInfoCouldBeTerminal(info)) {
    // Gives both bounds the full character cell, from 0 to the width and over the font's whole
    // height. The ink bounds were copied earlier and keep the server's values.
    CharMetrics m{0, info->minbounds.characterWidth, info->minbounds.characterWidth, info->fontAscent,
                  info->fontDescent, info->minbounds.attributes};
    info->minbounds = m;
    info->maxbounds = m;
    info->flags |= FontInfoTerminal;
  }
  ComputeFontInfoFlags(info);

  if (nprops) {
    info->props = static_cast<FontProp*>(FontAllocZeroed(nprops, sizeof(FontProp)));
    info->isStringProp = static_cast<uint8_t*>(FontAllocZeroed(nprops, 1));
    if (!info->props || !info->isStringProp) {
      XallocFree(info->props);
      XallocFree(info->isStringProp);
      info->props = nullptr;
      info->isStringProp = nullptr;
      return FontNoMemory;
    }
  }
  int st = FontOk;
  for (uint32_t i = 0; i < nprops && st == FontOk; ++i) {
    const uint8_t* e = offsets + 20ull * i;
    uint64_t namePos = LE32(e), nameLen = LE32(e + 4);
    uint64_t valuePos = LE32(e + 8), valueLen = LE32(e + 12);
    uint8_t type = e[16];
    // Comparing with what is left after the position avoids adding the two. With 10 string bytes,
    // position 8 and length 3 fail, because only 2 bytes remain.
    if (namePos > stringBytes || nameLen > stringBytes - namePos) {
      st = FontBadName;
      break;
    }
    Atom a = InternAtomByName(reinterpret_cast<const char*>(strings + namePos), nameLen, true);
    if (a == None || a == BAD_RESOURCE) {
      st = FontNoMemory;
      break;
    }
    info->props[i].name = a;
    if (type == 0) {
      if (valuePos > stringBytes || valueLen > stringBytes - valuePos) {
        st = FontBadName;
        break;
      }
      Atom v = InternAtomByName(reinterpret_cast<const char*>(strings + valuePos), valueLen, true);
      if (v == None || v == BAD_RESOURCE) {
        st = FontNoMemory;
        break;
      }
      info->props[i].value = static_cast<int32_t>(v);
      info->isStringProp[i] = 1;
    } else {
      // A value that is no string is stored in the four bytes that otherwise hold the string's
      // position, and its marker stays 0.
      info->props[i].value = static_cast<int32_t>(LE32(e + 8));
    }
  }
  if (st != FontOk) {
    XallocFree(info->props);
    XallocFree(info->isStringProp);
    info->props = nullptr;
    info->isStringProp = nullptr;
    return st;
  }
  // Set only once each entry is filled, so a failed conversion leaves a count of 0 beside the
  // cleared arrays.
  info->nprops = static_cast<int32_t>(nprops);
  if (withName && name) {
    const uint8_t* n = majorVersion < 2 ? versionOneName : versionTwoName;
    *name = FontStrndup(n ? reinterpret_cast<const char*>(n) : "", n ? static_cast<size_t>(wantName) : 0);
    if (!*name) {
      XallocFree(info->props);
      XallocFree(info->isStringProp);
      info->props = nullptr;
      info->isStringProp = nullptr;
      info->nprops = 0;
      return FontNoMemory;
    }
  }
  return FontOk;
}
