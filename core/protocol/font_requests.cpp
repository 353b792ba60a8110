// Font requests: OpenFont, CloseFont, QueryFont, QueryTextExtents,
// ListFonts, ListFontsWithInfo, SetFontPath and GetFontPath, the walk of
// the font path that opens a font (continued from the sleep queue while an
// element answers later), the default font and the services the font code
// calls back for.
#include "core/protocol/events.h"
#include "core/protocol/font_requests.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/base/host_services.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/protocol/startup.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/xproto.h"
#include "core/os/lbx_services.h"
#include "core/font/fontpath.h"
#include "core/protocol/screen.h"
#include "platform/win32/kernel.h"

// Answers the font requests and keeps the state of those that cannot finish at once. Opening and
// listing each build a heap state with a referenced copy of the font path and hand it to a
// continuation, which asks the path elements in turn. If an element suspends, the client sleeps
// and the same continuation later resumes from the saved position. The continuation owns the
// state: on its final run it sends the reply or error itself, frees everything and wakes the
// client. Code that starts one must therefore not touch the state afterwards, and its Success does
// not mean that a font was found.
FontRecord* defaultFont = nullptr;

namespace {

constexpr uint32_t kFontFormat = 259;
constexpr uint32_t kFontFormatMask = 31;
// The limit handed to the substitution hook for the names it may suggest.
constexpr int kMaxSuggestions = 50;
// How many alias steps one lookup may take, which stops aliases that point at each other.
constexpr int kAliasBudget = 20;

// The copy holds a reference on each element, so a SetFontPath while the client sleeps cannot free
// an element the walk still uses. The extra slot keeps the allocation non-empty for an empty path,
// so null means that memory ran out.
FontPathElement** CopyFontPath(int* count) {
  *count = gFontPathCount;
  auto* list = static_cast<FontPathElement**>(FontAlloc(sizeof(FontPathElement*) * (gFontPathCount + 1u)));
  if (!list) return nullptr;
  for (int i = 0; i < gFontPathCount; ++i) {
    list[i] = gFontPath[i];
    AddFontPathElementReference(list[i]);
  }
  return list;
}

// Gives back the references CopyFontPath took. A null list is accepted whatever the count says,
// since a failed copy has already set the count.
void ReleasePathCopy(FontPathElement** list, int count) {
  if (!list) return;
  for (int i = 0; i < count; ++i) ReleaseFontPathElement(list[i]);
  XallocFree(list);
}

// The type is used as an index without a check, so the element must come from the font path or
// have been checked by the caller, as LoadTextGlyphs does.
const FontPathElementOps& OpsOf(const FontPathElement* fpe) { return gFontPathTypes[fpe->type]; }

// After a continuation ends: a client whose connection failed meanwhile is
// shut down now that nothing refers to it.
void FinishContinuation(ClientRecord* client, bool suspended) {
  if (suspended) WakeSleepingClient(client);
  if (!client->clientGone && client->noClientException == -1) ShutdownClient(client);
}

// Puts the client to sleep on the first suspension only; when a resumed continuation suspends
// again, the client is still asleep under the same function and state. The answer is true because
// the element will wake the client, whereas a listing that yields answers false to stay queued.
bool SleepOn(ClientRecord* client, WakeFunction fn, void* state, uint8_t* suspended) {
  if (!*suspended) {
    *suspended = 1;
    PutClientToSleep(client, fn, state);
  }
  if (client->noClientException == -1) CloseClientConnection(client);
  return true;
}

// ---- opening ----

struct OpenFontState {
  ClientRecord* client;
  // The element being asked. It does not move on a suspension, so the resumed walk puts the same
  // question to the same element.
  int16_t current;
  int16_t count;
  FontPathElement** list;
  uint32_t flags;
  // Set while the client sleeps for this open. It decides whether the client must be woken at the
  // end.
  uint8_t suspended;
  const char* origName;  // the name as requested: cache key and substitution
  int32_t origLength;
  uint32_t fontId;
  char* name;  // the name being looked up, NUL-terminated
  int32_t nameLength;
  // A font the name cache knows under this name but that lacks the cachable flag. Its element is
  // told to avoid it, and it is not entered in the cache again. No reference is held for it here.
  FontRecord* nonCachable;
  int32_t aliasBudget;
};

void FreeOpenFontState(OpenFontState* c) {
  ReleasePathCopy(c->list, c->count);
  XallocFree(const_cast<char*>(c->origName));
  XallocFree(c->name);
  XallocFree(c);
}

// Stops at the first screen that refuses the font. Screens already done are not undone here; the
// caller releases the font instead.
bool RealizeOnScreens(FontRecord* font) {
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    if (s && s->RealizeFont && !s->RealizeFont(s, font)) return false;
  }
  return true;
}

// Runs once from OpenFontCore and again after each wake-up. It looks for the name element by
// element, follows aliases, and on success turns the font into a resource under fontId. Every path
// other than the suspension frees the state before returning.
bool OpenFontOnPath(ClientRecord* client, void* closure) {
  auto* c = static_cast<OpenFontState*>(closure);
  int status = FontOk;
  FontRecord* font = nullptr;
  // The client left while an element was working for it. That element is told, so it can drop its
  // pending work, and then the state is freed without sending anything.
  if (client->clientGone) {
    if (c->current < c->count) {
      FontPathElement* fpe = c->list[c->current];
      if (OpsOf(fpe).clientGone) OpsOf(fpe).clientGone(client, fpe);
    }
  } else {
    while (c->current < c->count) {
      FontPathElement* fpe = c->list[c->current];
      const char* alias = nullptr;
      FontRecord* avoid = c->nonCachable && c->nonCachable->element == fpe ? c->nonCachable : nullptr;
      status = OpsOf(fpe).openFont(client, fpe, c->flags, c->name, c->nameLength, kFontFormat, kFontFormatMask,
                                   c->fontId, &font, &alias, avoid);
      if (status == FontIsAlias && alias) {
        size_t n = std::strlen(alias);
        // The new name is copied before the old one is freed, so if the copy fails c->name is
        // still valid for the message below.
        char* copy = FontStrndup(alias, n);
        if (!copy) {
          status = FontNoMemory;
          break;
        }
        XallocFree(c->name);
        c->name = copy;
        c->nameLength = static_cast<int32_t>(n);
        // An alias may name a font anywhere on the path, so the search begins again at the first
        // element. origName stays as it was requested.
        c->current = 0;
        font = nullptr;
        // The budget starts at 20: the first 19 aliases are followed, and the twentieth brings it
        // to 0 and ends the search.
        if (--c->aliasBudget == 0) {
          // Aliases that go round in circles: the name is as good as unknown.
          LogPrintf("OpenFont: more than %d alias steps from %.*s\n", kAliasBudget, c->origLength, c->origName);
          status = FontBadName;
          break;
        }
        continue;
      }
      if (status == FontBadName) {
        ++c->current;
        continue;
      }
      if (status == FontSuspended) return SleepOn(client, OpenFontOnPath, c, &c->suspended);
      break;
    }
    // Covers an empty path, where the loop does not run and status is still FontOk, and an element
    // that reports success without giving a font.
    if (status == FontOk && !font) status = FontBadName;
    if (status == FontOk && font) {
      FontPathElement* fpe = c->list[c->current];
      if (!font->element) font->element = fpe;
      // The first reference also takes one on the element, so the element outlives its fonts even
      // after it leaves the font path, and realizes the font on the screens.
      if (++font->refcount == 1) {
        AddFontPathElementReference(font->element);
        if (!RealizeOnScreens(font)) {
          ReleaseFont(font, 0);
          status = FontNoMemory;
        }
      }
      if (status == FontOk) {
        if (!AddResource(c->fontId, RT_FONT, font)) {
          // The cache entry is made under the requested name, not the name an alias led to, so the
          // next OpenFont with the same name is answered in OpenFontCore without a walk.
          status = FontNoMemory;  // the add released the reference
        } else if (gFontNameCache && font != c->nonCachable && (font->info.flags & FontInfoCachable)) {
          AddFontNameCache(gFontNameCache, c->origName, c->origLength, font);
        }
      }
    }
  }
  // The request handler has already returned, or will return Success, so a failure is reported
  // from here. The server's own client gets no error; OpenDefaultFont notices by finding no
  // resource.
  if (!client->clientGone && status != FontOk && client != ServerClient) {
    int error = FontStatusToXError(status);
    // An alias status without a target name also leaves the loop above. If the conversion passes
    // it through unchanged, the client gets BadName.
    if (error == FontIsAlias) error = BadName;
    bool substituting = false;
    if (gFontSubstitutionMode) {
      client->lastError.code = static_cast<uint8_t>(error);
      client->errorValue = c->fontId;
      // The client is woken before the hook takes over, and the flag is cleared so that
      // FinishContinuation does not wake it a second time.
      if (c->suspended) {
        WakeSleepingClient(client);
        c->suspended = 0;
      }
      // A result of 0 means that the hook has taken charge of the request, so no error is sent.
      // The hook gets the original name, not the alias target.
      substituting = gFontLibraryHooks.substitutionStart &&
                     gFontLibraryHooks.substitutionStart(client, c->origName, c->origLength, kMaxSuggestions,
                                                         c->fontId, c->flags) == 0;
    }
    if (!substituting) {
      ReportMessage(1495, c->name);
      SendProtocolError(client, Opcode(xt::wire::OpenFont::kOpcode), 0, c->fontId, error);
    }
  }
  // Saved first, because the state is gone by the time FinishContinuation needs the flag.
  bool suspended = c->suspended;
  FreeOpenFontState(c);
  FinishContinuation(client, suspended);
  return true;
}

// ---- QueryFont ----

void PutCharInfo(uint8_t* p, const CharMetrics& m) {
  xt::wire::CHARINFOOut out(p);
  out.leftSideBearing(m.leftSideBearing);
  out.rightSideBearing(m.rightSideBearing);
  out.characterWidth(m.characterWidth);
  out.ascent(m.ascent);
  out.descent(m.descent);
  out.attributes(m.attributes);
}

// Compares the five metrics and leaves out the attributes. When it finds no difference all
// characters have the same metrics, and QueryFont can omit the infos for single characters.
bool BoundsDiffer(const CharMetrics& a, const CharMetrics& b) {
  return a.leftSideBearing != b.leftSideBearing || a.rightSideBearing != b.rightSideBearing ||
         a.characterWidth != b.characterWidth || a.ascent != b.ascent || a.descent != b.descent;
}

// A negative count or a missing array counts as no properties. Reply sizes and the copy both use
// this count, which keeps them in step.
uint32_t PropCount(const FontInfo& info) { return info.nprops > 0 && info.props ? static_cast<uint32_t>(info.nprops) : 0; }

// The font's fields of a QueryFont or ListFontsWithInfo reply: the two lay
// them out alike and differ in the last word (the infos that follow, the
// replies to come).
template <class Rep>
void FillFontInfoFields(const FontInfo& info, Rep& r) {
  const CharMetrics& lo = info.minbounds;
  const CharMetrics& hi = info.maxbounds;
  r.minBoundsLeftSideBearing(lo.leftSideBearing);
  r.minBoundsRightSideBearing(lo.rightSideBearing);
  r.minBoundsCharacterWidth(lo.characterWidth);
  r.minBoundsAscent(lo.ascent);
  r.minBoundsDescent(lo.descent);
  r.minBoundsAttributes(lo.attributes);
  r.maxBoundsLeftSideBearing(hi.leftSideBearing);
  r.maxBoundsRightSideBearing(hi.rightSideBearing);
  r.maxBoundsCharacterWidth(hi.characterWidth);
  r.maxBoundsAscent(hi.ascent);
  r.maxBoundsDescent(hi.descent);
  r.maxBoundsAttributes(hi.attributes);
  r.minCharOrByte2(info.firstCol);
  r.maxCharOrByte2(info.lastCol);
  r.defaultChar(info.defaultCh);
  r.propertiesLen(static_cast<uint16_t>(PropCount(info)));
  r.drawDirection(static_cast<uint8_t>(FontDrawDirection(info)));
  r.minByte1(static_cast<uint8_t>(info.firstRow));
  r.maxByte1(static_cast<uint8_t>(info.lastRow));
  r.allCharsExist((info.flags & FontInfoAllExist) ? 1 : 0);
  r.fontAscent(static_cast<int16_t>(info.fontAscent));
  r.fontDescent(static_cast<int16_t>(info.fontDescent));
}

// The caller provides room for PropCount entries, in server byte order; swapping is done later.
void CopyFontProperties(const FontInfo& info, uint8_t* out) {
  for (uint32_t i = 0; i < PropCount(info); ++i) {
    xt::wire::FONTPROPOut prop(out + xt::wire::FONTPROPOut::kBytes * i);
    prop.name(info.props[i].name);
    prop.value(static_cast<uint32_t>(info.props[i].value));
  }
}

// The infos of one row, one per column, into out (12 bytes each); the
// columns lookupMetrics leaves out stay zero.
void FillFontRowInfos(FontRecord* font, unsigned row, uint8_t* chars, uint8_t* out, CharMetrics** metrics) {
  const FontInfo& info = font->info;
  uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  for (uint32_t k = 0; k < cols; ++k) {
    // The characters are looked up as two-byte codes, row first. Row 2 with firstCol 32 gives the
    // pairs (2,32), (2,33) and so on up to lastCol.
    chars[2 * k] = static_cast<uint8_t>(row);
    chars[2 * k + 1] = static_cast<uint8_t>(info.firstCol + k);
  }
  std::memset(out, 0, cols * 12);
  uint32_t got = 0;
  if (font->lookupMetrics) font->lookupMetrics(font, cols, chars, MatrixTwoByte, &got, metrics);
  // The lookup's count is limited to the columns asked for, so no write goes past the row.
  if (got > cols) got = cols;
  for (uint32_t k = 0; k < got; ++k)
    if (metrics[k]) PutCharInfo(out + 12 * k, *metrics[k]);
}

// The protocol lets these requests name a font or a graphics context, so the ID is tried as a font
// first. The result is null if neither fits or the context has no font.
FontRecord* FontOrGCFont(ClientRecord* client, uint32_t id) {
  auto* font = static_cast<FontRecord*>(CheckedLookupResourceOfType(client, id, RT_FONT, SecurityReadAccess));
  if (font) return font;
  auto* gc = static_cast<GCRecord*>(CheckedLookupResourceOfType(client, id, RT_GC, SecurityReadAccess));
  return gc ? gc->font : nullptr;
}


// The reply in parts when one buffer of its size cannot be had.
int SendQueryFontInParts(ClientRecord* client, FontRecord* font, uint32_t infos) {
  const FontInfo& info = font->info;
  uint32_t nprops = PropCount(info);
  uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  // The four extra bytes keep the request non-empty for a font without properties, so null can
  // only mean a failed allocation.
  auto* props = static_cast<uint8_t*>(FontAlloc(8ull * nprops + 4));
  auto* row = static_cast<uint8_t*>(FontAlloc(12ull * cols));
  auto* chars = static_cast<uint8_t*>(FontAlloc(2ull * cols));
  auto* metrics = static_cast<CharMetrics**>(FontAlloc(sizeof(CharMetrics*) * cols));
  if (!props || !row || !chars || !metrics) {
    XallocFree(props);
    XallocFree(row);
    XallocFree(chars);
    XallocFree(metrics);
    return BadAlloc;
  }
  // A reply is 60 fixed bytes, 8 per property and 12 per info, and its length field counts the
  // words after the first 32 bytes. With 2 properties and 95 infos the size is 60 + 16 + 1140 =
  // 1216, and the length is 1184 / 4 = 296.
  uint64_t size = 60 + 8ull * nprops + 12ull * infos;
  xt::wire::QueryFontReply head(client, static_cast<uint32_t>((size - 32) / 4));
  FillFontInfoFields(info, head);
  head.charInfosLen(infos);
  // The reply goes out as several writes that must join without gaps, so padding is off until the
  // last row is written. It must be turned on again before returning, or later replies would lack
  // their padding.
  SetWritePadding(false);
  // The usual swapping works on a complete reply. Here the header, the properties and each row are
  // swapped on their own, each just before its write.
  if (client->swapped) SwapQueryFontHeader(head.data());
  WriteToClient(client, head.size(), head.data());
  CopyFontProperties(info, props);
  if (client->swapped) SwapWords32(props, 2ull * nprops);
  if (nprops) WriteToClient(client, static_cast<int>(8 * nprops), props);
  uint32_t sent = 0;
  for (unsigned r = info.firstRow; r <= info.lastRow && sent < infos; ++r) {
    FillFontRowInfos(font, r, chars, row, metrics);
    if (client->swapped) SwapCharInfos(row, cols);
    WriteToClient(client, static_cast<int>(12 * cols), row);
    sent += cols;
  }
  SetWritePadding(true);
  static const uint8_t kZero[4] = {};
  if (Pad4(size)) WriteToClient(client, static_cast<int>(Pad4(size)), kZero);
  XallocFree(props);
  XallocFree(row);
  XallocFree(chars);
  XallocFree(metrics);
  return Success;
}

// ---- listing ----

struct ListWalk {
  char* pattern;
  int32_t patternLength;
  // Index of the element being asked. ListFonts sets it to -1 for a moment when it enters an
  // alias, as the common step that follows adds 1.
  int32_t current;
  // The two listings count differently: ListFonts compares this with the total of names collected,
  // while ListFontsWithInfo counts it down as replies are sent.
  int32_t maxNames;
  // Set once the current element has accepted the pattern; privateState then belongs to that
  // listing. A resumed walk skips the start because of it.
  uint8_t started;
  void* privateState;
};

struct ListFontsState {
  ClientRecord* client;
  int32_t count;
  FontPathElement** list;
  FontNameList* names;
  ListWalk walk;
  // The outer walk, set aside while an alias is resolved and valid while haveSaved is set. Right
  // after the save both walks share one pattern pointer, so the pattern may be freed only when the
  // two differ.
  ListWalk saved;
  uint8_t haveSaved;
  uint8_t suspended;
  // The alias's own name. It is listed in place of the font it leads to, since it is the name that
  // matched the client's pattern.
  char* savedName;
  int32_t savedNameLength;
  int32_t aliasBudget;
};

// Sends the names as strings with a length byte. Names of 256 bytes or more cannot be expressed
// and are left out, and the same test in both loops keeps the count and length in the header equal
// to what follows. A negative stored length counts by its absolute value.
void SendListFontsReply(ClientRecord* client, FontNameList* names) {
  uint64_t bytes = 0;
  uint32_t count = 0;
  for (int i = 0; i < names->count; ++i) {
    int n = names->lengths[i] < 0 ? -names->lengths[i] : names->lengths[i];
    if (n >= 256) continue;
    bytes += static_cast<uint64_t>(n) + 1;
    ++count;
  }
  // The limit is one chunk plus the longest entry: fill is at most 8192 before an entry, and an
  // entry adds at most 256, so 8448 bytes always fit.
  constexpr uint64_t kWhole = 8448, kChunk = 8192;
  uint64_t bufSize = bytes <= kWhole ? bytes : kWhole + 1;
  auto* buf = static_cast<uint8_t*>(FontAlloc(bufSize ? bufSize : 1));
  if (!buf) {
    SendProtocolError(client, Opcode(xt::wire::ListFonts::kOpcode), 0, 0, BadAlloc);
    return;
  }
  xt::wire::ListFontsReply head(client, static_cast<uint32_t>((bytes + 3) / 4));
  head.namesLen(static_cast<uint16_t>(count));
  WriteReplyForMajor(client, Opcode(xt::wire::ListFonts::kOpcode), head.size(), head.data());
  uint64_t fill = 0;
  for (int i = 0; i < names->count; ++i) {
    int n = names->lengths[i] < 0 ? -names->lengths[i] : names->lengths[i];
    if (n >= 256) continue;
    buf[fill++] = static_cast<uint8_t>(n);
    std::memcpy(buf + fill, names->names[i], static_cast<size_t>(n));
    fill += static_cast<uint64_t>(n);
    // A full chunk is written and the rest moves to the front. With fill at 8190, a name of 20
    // bytes makes 8211; 8192 go out and 19 stay. As a chunk is a multiple of four, padding is
    // added after the last piece alone.
    if (bytes > kWhole && fill > kChunk) {
      WriteToClient(client, static_cast<int>(kChunk), buf);
      std::memmove(buf, buf + kChunk, fill - kChunk);
      fill -= kChunk;
    }
  }
  if (fill) WriteToClient(client, static_cast<int>(fill), buf);
  XallocFree(buf);
}

// Collects the matching names over the whole path and replies once at the end. An element may
// deliver its names in one go or one at a time with aliases; an alias starts an inner walk for its
// target, and the outer walk is then restored.
bool ContinueListFonts(ClientRecord* client, void* closure) {
  auto* c = static_cast<ListFontsState*>(closure);
  int status = FontOk;
  bool reply = true;
  if (client->clientGone) {
    if (c->walk.current >= 0 && c->walk.current < c->count) {
      FontPathElement* fpe = c->list[c->walk.current];
      if (OpsOf(fpe).clientGone) OpsOf(fpe).clientGone(client, fpe);
    }
    reply = false;
  } else if (c->walk.patternLength > 0) {
    while (c->walk.current < c->count) {
      FontPathElement* fpe = c->list[c->walk.current];
      const FontPathElementOps& ops = OpsOf(fpe);
      // The number of names still wanted, which bounds what this element is asked for.
      int left = c->walk.maxNames - c->names->count;
      if (left < 0) left = 0;
      const char* name = nullptr;
      const char* resolved = nullptr;
      int length = 0, resolvedLength = 0;
      if (!ops.startListWithAliases) {
        status = ops.listFonts(client, fpe, c->walk.pattern, c->walk.patternLength, left, c->names);
        if (status == FontSuspended) return SleepOn(client, ContinueListFonts, c, &c->suspended);
        // An element without alias support has appended all its names in that call, so the walk is
        // sent on to the next element, whatever the call returned.
        status = FontBadName;
      } else {
        if (!c->walk.started) {
          status = ops.startListWithAliases(client, fpe, c->walk.pattern, c->walk.patternLength, left,
                                            &c->walk.privateState);
          if (status == FontSuspended) return SleepOn(client, ContinueListFonts, c, &c->suspended);
          if (status == FontOk) c->walk.started = 1;
        }
        if (c->walk.started) {
          status = ops.listNextOrAlias(client, fpe, &name, &length, &resolved, &resolvedLength,
                                       c->walk.privateState);
          if (status == FontSuspended) return SleepOn(client, ContinueListFonts, c, &c->suspended);
        }
      }
      if (status == FontOk) {
        // Inside an alias the match proves that the target exists, and the alias's name is listed
        // instead of the target's.
        if (c->haveSaved) {
          if (c->savedName) FontNameListAppend(c->names, c->savedName, c->savedNameLength);
        } else {
          FontNameListAppend(c->names, name, length);
        }
      } else if (status == FontIsAlias) {
        bool finished = false;
        char* target = FontStrndup(resolved, static_cast<size_t>(resolvedLength));
        if (!target) {
          status = FontNoMemory;
          break;
        }
        if (c->haveSaved) {
          // An alias of an alias: let the element clean up, and spend one level.
          ops.listNextOrAlias(client, fpe, &name, &length, &resolved, &resolvedLength, c->walk.privateState);
          if (--c->aliasBudget <= 0) finished = true;
        } else {
          // The outer walk is saved with started and privateState intact, so its element can go on
          // where it stopped.
          c->saved = c->walk;
          c->haveSaved = 1;
          XallocFree(c->savedName);
          c->savedName = FontStrndup(name, static_cast<size_t>(length));
          c->savedNameLength = c->savedName ? length : 0;
          c->aliasBudget = kAliasBudget;
        }
        if (finished) {
          XallocFree(target);
        } else {
          if (c->walk.pattern != c->saved.pattern) XallocFree(c->walk.pattern);
          c->walk.pattern = target;
          c->walk.patternLength = static_cast<int32_t>(std::strlen(target));
          // One name is enough to resolve the alias. With 7 names collected the limit becomes 8,
          // and the inner walk ends when the count reaches it.
          c->walk.maxNames = c->names->count + 1;
          c->walk.current = -1;
          c->walk.privateState = nullptr;
        }
        // Leads into the step below, which clears started and adds 1 to current: an alias just
        // entered begins at element 0, and one whose budget is spent goes on to the next element.
        status = FontBadName;
      }
      if (status == FontBadName) {
        c->walk.started = 0;
        ++c->walk.current;
        if (c->haveSaved) {
          // The inner walk is over once its name was found or the path is exhausted. An alias
          // without a target adds nothing. The restored walk does not advance, so the same element
          // is asked for its next name.
          if (c->names->count >= c->walk.maxNames || c->walk.current >= c->count) {
            if (c->walk.pattern != c->saved.pattern) XallocFree(c->walk.pattern);
            c->walk = c->saved;
            c->haveSaved = 0;
            // The listing of the element that held the alias goes on.
          }
        } else if (c->names->count >= c->walk.maxNames) {
          status = FontOk;
          break;
        }
        // Reaching the end of the path is normal, so the status must not stay FontBadName, which
        // would become an error below.
        status = FontOk;
        continue;
      }
      if (status != FontOk) break;
    }
    if (status != FontOk) {
      SendProtocolError(client, Opcode(xt::wire::ListFonts::kOpcode), 0, 0, FontStatusToXError(status));
      reply = false;
    }
  }
  if (reply) SendListFontsReply(client, c->names);
  bool suspended = c->suspended;
  // After an error or a disconnect inside an alias there are two patterns to free. They are the
  // same pointer if the inner one was never set, and that one is freed below.
  if (c->haveSaved && c->walk.pattern != c->saved.pattern) XallocFree(c->saved.pattern);
  ReleasePathCopy(c->list, c->count);
  XallocFree(c->savedName);
  FontNameListFree(c->names);
  XallocFree(c->walk.pattern);
  XallocFree(c);
  FinishContinuation(client, suspended);
  return true;
}

struct ListInfoState {
  ClientRecord* client;
  int32_t count;
  FontPathElement** list;
  // One buffer for all replies, grown when a font has more properties than any before it.
  uint8_t* reply;
  uint64_t replyLength;
  ListWalk walk;
  ListWalk saved;
  // The count the outer listing gave for the alias, reported in place of the one from the inner
  // walk.
  int32_t savedNumFonts;
  uint8_t haveSaved;
  uint8_t suspended;
  char* savedName;
  int32_t aliasBudget;
};

// Meant for the FontInfo on the continuation's stack. When an element points info at its own
// record, the arrays belong to the element, hence the comparisons with &own before the calls.
void FreeInfoProps(FontInfo* info) {
  XallocFree(info->props);
  XallocFree(info->isStringProp);
  info->props = nullptr;
  info->isStringProp = nullptr;
  info->nprops = 0;
}

bool ContinueListFontsWithInfo(ClientRecord* client, void* closure);

// A listing with information reads, and may scale, every font it names:
// over a path of a thousand fonts that takes seconds. It goes on for a
// turn's time, then its client sleeps while the others are served, and the
// next round of the wait takes it up again: its work item stays queued
// (the continuation answers false) and runs once a round; when the listing
// ran from the request itself, the wake-up is queued now. Its replies stay
// in order, as the client's further requests wait while it sleeps. False
// when the client cannot be put to sleep: the listing then goes on at once.
bool YieldListing(ClientRecord* client, ListInfoState* c) {
  if (!c->suspended) {
    if (!PutClientToSleep(client, ContinueListFontsWithInfo, c)) return false;
    c->suspended = 1;
  }
  SignalSleepingClient(client);
  return true;
}

// Sends one reply per font as it is found, so nothing is collected, and closes with the
// empty-named reply. A false answer means that the listing has yielded and its state is still in
// use; true means that it is finished or waits for its element's wake-up.
bool ContinueListFontsWithInfo(ClientRecord* client, void* closure) {
  auto* c = static_cast<ListInfoState*>(closure);
  const DWORD sliceStart = GetTickCount();
  // Makes sure that every turn does at least one step before it may yield, so the listing advances
  // even if the time is already up. The unsigned difference of tick counts stays right when the
  // counter wraps.
  bool progressed = false;
  if (client->clientGone) {
    if (c->walk.current >= 0 && c->walk.current < c->count) {
      FontPathElement* fpe = c->list[c->walk.current];
      if (OpsOf(fpe).clientGone) OpsOf(fpe).clientGone(client, fpe);
    }
  } else {
    while (c->walk.patternLength > 0 && c->walk.current < c->count && client->noClientException != -1) {
      if (progressed && GetTickCount() - sliceStart >= kSliceMs && YieldListing(client, c)) return false;
      progressed = true;
      FontPathElement* fpe = c->list[c->walk.current];
      const FontPathElementOps& ops = OpsOf(fpe);
      // An element that cannot list with information is passed over.
      if (!ops.startListWithInfo || !ops.listNextWithInfo) {
        ++c->walk.current;
        continue;
      }
      int status = FontOk;
      const char* name = nullptr;
      const char* aliasName = nullptr;
      int length = 0, numFonts = 0;
      // The element either fills this record or points info at one of its own. It is cleared
      // first, so freeing its properties is harmless if nothing was filled in.
      FontInfo own;
      std::memset(&own, 0, sizeof own);
      FontInfo* info = &own;
      if (!c->walk.started) {
        status = ops.startListWithInfo(client, fpe, c->walk.pattern, c->walk.patternLength, c->walk.maxNames,
                                       &c->walk.privateState);
        if (status == FontSuspended) {
          if (ops.wakeup) return SleepOn(client, ContinueListFontsWithInfo, c, &c->suspended);
          if (YieldListing(client, c)) return false;
          continue;
        }
        if (status == FontOk) c->walk.started = 1;
      }
      if (c->walk.started) {
        status = ops.listNextWithInfo(client, fpe, &name, &length, &info, &numFonts, &aliasName,
                                      c->walk.privateState);
        // A font server wakes the client when its answer comes; an element
        // with nothing to wake it (a font directory that spent its time on
        // files it could not read) is asked again next round.
        if (status == FontSuspended) {
          if (ops.wakeup) return SleepOn(client, ContinueListFontsWithInfo, c, &c->suspended);
          if (YieldListing(client, c)) return false;
          continue;
        }
      }
      if (status == FontIsAlias) {
        bool finished = false;
        // Here name is the target and aliasName the alias itself. The target is copied before the
        // element is called again.
        char* target = FontStrndup(name, static_cast<size_t>(length));
        if (info == &own) FreeInfoProps(&own);
        if (!target) break;
        if (c->haveSaved) {
          info = &own;
          // An alias within an alias: the element is asked once more and the result is dropped,
          // then one step of the budget is spent.
          ops.listNextWithInfo(client, fpe, &name, &length, &info, &numFonts, &aliasName, c->walk.privateState);
          if (info == &own) FreeInfoProps(&own);
          if (--c->aliasBudget <= 0) finished = true;
        } else {
          c->saved = c->walk;
          c->haveSaved = 1;
          c->savedNumFonts = numFonts;
          XallocFree(c->savedName);
          c->savedName = aliasName ? FontStrndup(aliasName, std::strlen(aliasName)) : nullptr;
          c->aliasBudget = kAliasBudget;
        }
        if (finished) {
          XallocFree(target);
        } else {
          if (c->walk.pattern != c->saved.pattern) XallocFree(c->walk.pattern);
          c->walk.pattern = target;
          c->walk.patternLength = static_cast<int32_t>(std::strlen(target));
          // One font settles the alias. Unlike ListFonts, the inner walk is set up completely
          // here, with current at 0, and the loop goes straight on.
          c->walk.maxNames = 1;
          c->walk.current = 0;
          c->walk.privateState = nullptr;
          c->walk.started = 0;
          continue;
        }
        status = FontBadName;
      }
      if (status == FontBadName) {
        c->walk.started = 0;
        ++c->walk.current;
        if (c->haveSaved && (c->walk.maxNames == 0 || c->walk.current >= c->count)) {
          // What is left of the inner limit tells whether the alias produced a font. With 5
          // replies still allowed, a font found leaves 0 and the outer limit becomes 5 - (1 - 0) =
          // 4; none found leaves 1 and it stays at 5.
          int wanted = c->walk.maxNames;
          if (c->walk.pattern != c->saved.pattern) XallocFree(c->walk.pattern);
          c->walk = c->saved;
          c->walk.maxNames -= 1 - wanted;
          c->haveSaved = 0;
          if (c->walk.maxNames <= 0) break;
        }
        continue;
      }
      if (status != FontOk) break;
      // A font: its reply, then its name.
      if (c->haveSaved) {
        numFonts = c->savedNumFonts;
        if (c->savedName) {
          name = c->savedName;
          length = static_cast<int>(std::strlen(c->savedName));
        }
      }
      // The reply holds the name's length in one byte, so a longer name is cut.
      if (length > 255) length = 255;
      uint32_t nprops = PropCount(*info);
      uint64_t size = 60 + 8ull * nprops;
      if (size > c->replyLength) {
        auto* grown = static_cast<uint8_t*>(XallocResize(c->reply, size));
        if (!grown) {
          if (info == &own) FreeInfoProps(&own);
          break;
        }
        c->reply = grown;
        c->replyLength = size;
      }
      xt::wire::ListFontsWithInfoReplyOut r(c->reply);
      // The length covers the 28 fixed bytes beyond the first 32, the properties and the padded
      // name; 31 is 28 plus 3 for rounding up. A name of 13 bytes with 2 properties gives (13 + 16
      // + 31) / 4 = 15 words.
      r.init(client, static_cast<uint32_t>((static_cast<uint64_t>(length) + 8ull * nprops + 31) / 4));
      r.nameLen(static_cast<uint8_t>(length));
      FillFontInfoFields(*info, r);
      r.repliesHint(static_cast<uint32_t>(numFonts < 0 ? 0 : numFonts));
      CopyFontProperties(*info, c->reply + xt::wire::ListFontsWithInfoReplyOut::kPropertiesOffset);
      WriteReplyForMajor(client, Opcode(xt::wire::ListFontsWithInfo::kOpcode), static_cast<int>(size), c->reply);
      // The name is sent apart from the fixed reply, because it is plain bytes that need no
      // swapping.
      if (length) WriteToClient(client, length, name);
      if (info == &own) FreeInfoProps(&own);
      --c->walk.maxNames;
    }
    // The last reply: a name of no length.
    xt::wire::ListFontsWithInfoReply last(client);
    WriteReplyForMajor(client, Opcode(xt::wire::ListFontsWithInfo::kOpcode), last.size(), last.data());
  }
  bool suspended = c->suspended;
  if (c->haveSaved && c->walk.pattern != c->saved.pattern) XallocFree(c->saved.pattern);
  ReleasePathCopy(c->list, c->count);
  XallocFree(c->reply);
  XallocFree(c->savedName);
  XallocFree(c->walk.pattern);
  XallocFree(c);
  FinishContinuation(client, suspended);
  return true;
}

// ---- handlers ----

// The request's length against its fixed part and n bytes more.
template <class View>
bool HoldsExactly(const View& r, uint64_t n) {
  // Rounds up to whole words: a fixed part of 12 bytes and 5 more make (12 + 5 + 3) / 4 = 5.
  // Requests that are longer or shorter are both refused.
  return r.words() == (View::kFixedBytes + n + 3) / 4;
}

int HandleOpenFont(ClientRecord* client) {
  xt::wire::OpenFont r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.nameLen();
  if (!HoldsExactly(r, n)) return BadLength;
  uint32_t id = r.fid();
  // Set before the check so that BadIDChoice carries the refused ID.
  client->errorValue = id;
  if (!IsNewClientID(id, client)) return BadIDChoice;
  int error = OpenFontCore(client, id, 0, n, reinterpret_cast<const char*>(r.name().data()));
  return error ? error : client->noClientException;
}

int HandleCloseFont(ClientRecord* client) {
  xt::wire::CloseFont r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.font();
  // The lookup asks for destroy access, so a client without that right gets BadFont and the font
  // stays.
  if (!CheckedLookupResourceOfType(client, id, RT_FONT, SecurityDestroyAccess)) {
    client->errorValue = id;
    return BadFont;
  }
  FreeResourceID(id, RT_NONE);
  return client->noClientException;
}

int HandleQueryFont(ClientRecord* client) {
  xt::wire::QueryFont r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.font();
  client->errorValue = id;
  FontRecord* font = FontOrGCFont(client, id);
  if (!font) return BadFont;
  uint32_t infos = QueryFontInfoCount(font);
  uint64_t size = 60 + 8ull * PropCount(font->info) + 12ull * infos;
  // The buffer is zeroed because infos that the lookup does not supply are sent as zeros. If it
  // cannot be had, the reply is sent in pieces with the same contents.
  auto* reply = static_cast<uint8_t*>(XallocZeroed(1, size));
  if (!reply) return SendQueryFontInParts(client, font, infos);
  xt::wire::QueryFontReplyOut(reply).init(client, static_cast<uint32_t>((size - 32) / 4));
  FillQueryFontReply(font, reply, infos);
  WriteReplyToClient(client, static_cast<int>(size), reply);
  XallocFree(reply);
  return client->noClientException;
}

int HandleQueryTextExtents(ClientRecord* client) {
  xt::wire::QueryTextExtents r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t id = r.font();
  client->errorValue = id;
  FontRecord* font = FontOrGCFont(client, id);
  if (!font) return BadFont;
  // The string fills the request; odd-length says its last character is padding.
  xt::wire::List chars = r.string();
  uint64_t count = chars.size();
  // Requests are whole words and characters take two bytes, so an odd string is followed by one
  // padding character. For 5 characters the list holds 6 and the count becomes 5. An empty string
  // cannot be odd.
  if (r.oddLength()) {
    if (count == 0) return BadLength;
    --count;
  }
  TextExtents ext{};
  if (!FontComputeTextExtents(font, static_cast<uint32_t>(count), chars.data(), &ext)) return BadAlloc;
  xt::wire::QueryTextExtentsReply reply(client);
  reply.drawDirection(static_cast<uint8_t>(ext.drawDirection));
  reply.fontAscent(static_cast<int16_t>(ext.fontAscent));
  reply.fontDescent(static_cast<int16_t>(ext.fontDescent));
  reply.overallAscent(static_cast<int16_t>(ext.overallAscent));
  reply.overallDescent(static_cast<int16_t>(ext.overallDescent));
  reply.overallWidth(static_cast<int32_t>(ext.overallWidth));
  reply.overallLeft(static_cast<int32_t>(ext.overallLeft));
  reply.overallRight(static_cast<int32_t>(ext.overallRight));
  WriteReplyToClient(client, reply.size(), reply.data());
  return client->noClientException;
}

// Copies the pattern, since it lies in the request and the listing may outlast it. Once
// ContinueListFonts is called the state belongs to it, and Success only says that the listing
// began; replies and errors come from the continuation.
int StartListFonts(ClientRecord* client, const uint8_t* pattern, int length, int maxNames) {
  auto* c = static_cast<ListFontsState*>(XallocZeroed(1, sizeof(ListFontsState)));
  if (!c) return BadAlloc;
  c->client = client;
  c->walk.pattern = FontStrndup(reinterpret_cast<const char*>(pattern), static_cast<size_t>(length));
  c->names = FontNameListNew(maxNames < 100 ? maxNames : 100);
  c->list = CopyFontPath(&c->count);
  if (!c->walk.pattern || !c->names || !c->list) {
    XallocFree(c->walk.pattern);
    if (c->names) FontNameListFree(c->names);
    ReleasePathCopy(c->list, c->count);
    XallocFree(c);
    return BadAlloc;
  }
  c->walk.patternLength = length;
  c->walk.maxNames = maxNames;
  ContinueListFonts(client, c);
  return Success;
}

// Set up like StartListFonts, but without a name list, as replies go out font by font. A failed
// allocation is the one error returned here, before anything was sent.
int StartListFontsWithInfo(ClientRecord* client, int length, const uint8_t* pattern, int maxNames) {
  auto* c = static_cast<ListInfoState*>(XallocZeroed(1, sizeof(ListInfoState)));
  if (!c) return BadAlloc;
  c->client = client;
  c->walk.pattern = FontStrndup(reinterpret_cast<const char*>(pattern), static_cast<size_t>(length));
  c->list = CopyFontPath(&c->count);
  if (!c->walk.pattern || !c->list) {
    XallocFree(c->walk.pattern);
    ReleasePathCopy(c->list, c->count);
    XallocFree(c);
    return BadAlloc;
  }
  c->walk.patternLength = length;
  c->walk.maxNames = maxNames;
  ContinueListFontsWithInfo(client, c);
  return Success;
}

// ListFontsWithInfo has ListFonts' layout.
int CheckListRequest(ClientRecord* client, const uint8_t** pattern, int* length, int* maxNames) {
  // The outputs are set on success only. The pattern points into the client's request and is not
  // NUL-terminated.
  xt::wire::ListFonts r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.patternLen();
  if (!HoldsExactly(r, n)) return BadLength;
  *pattern = r.pattern().data();
  *length = static_cast<int>(n);
  *maxNames = r.maxNames();
  return Success;
}

int HandleListFonts(ClientRecord* client) {
  const uint8_t* pattern;
  int length, maxNames;
  if (int e = CheckListRequest(client, &pattern, &length, &maxNames)) return e;
  return StartListFonts(client, pattern, length, maxNames);
}

int HandleListFontsWithInfo(ClientRecord* client) {
  const uint8_t* pattern;
  int length, maxNames;
  if (int e = CheckListRequest(client, &pattern, &length, &maxNames)) return e;
  return StartListFontsWithInfo(client, length, pattern, maxNames);
}

int SetFontPathFromRequest(ClientRecord* client, int count, const uint8_t* names, size_t length, int* bad) {
  // An empty list asks for the default path.
  if (count)
    return InstallFontPath(count, names, length, bad, client);
  // The path the generation started with, unless the fonts code was given another.
  const char* path = DefaultFontPathString();
  if (!*path) path = gOptions.fontPath ? gOptions.fontPath : gCoreSettings.fontPath;
  return SetFontPathString(path ? path : "") ? BadName : Success;
}

int HandleSetFontPath(ClientRecord* client) {
  xt::wire::SetFontPath r(client);
  if (!r.sizeAtLeast()) return BadLength;
  // Every name the request counts lies within it, and what follows the
  // last is padding.
  int count = r.fontQty();
  int walked = 0;
  for (xt::wire::STR name : r.font()) {
    if (!name.name().complete()) return BadLength;
    ++walked;
  }
  // Too few complete strings or a whole word left over makes the length wrong; up to 3 bytes after
  // the last string pass as padding.
  if (walked < count || r.rest().size() >= 4) return BadLength;
  const uint8_t* names = r.font().data();
  uint64_t p = r.font_bytes_();
  int bad = 0;
  int error = SetFontPathFromRequest(client, count, names, static_cast<size_t>(p), &bad);
  if (error) {
    // The error value is whatever installing the path stored in bad, or 0 if it stored nothing.
    client->errorValue = static_cast<uint32_t>(bad);
    return error;
  }
  return client->noClientException;
}

int HandleGetFontPath(ClientRecord* client) {
  if (!xt::wire::GetFontPath(client).sizeMatches()) return BadLength;
  int count = 0, length = 0;
  const uint8_t* bytes = FontPathBytes(&count, &length);
  if (!bytes) return BadAlloc;
  // Rounds the path's bytes up to words: 10 bytes give a length of 3. The strings follow in a
  // separate write, which is skipped for an empty path.
  xt::wire::GetFontPathReply reply(client, static_cast<uint32_t>((static_cast<uint64_t>(length) + 3) / 4));
  reply.pathLen(static_cast<uint16_t>(count));
  WriteReplyToClient(client, reply.size(), reply.data());
  if (count && length) WriteToClient(client, length, bytes);
  return client->noClientException;
}

// What the core does when the last reference of a font goes.
void CoreFontReleased(FontRecord* font) {
  // Installed as gFontReleaseHook. The screens give up their data for the font, and defaultFont is
  // cleared so that it cannot point at a released font. The mask bit 0x400 is EXT_LBX.
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    if (s && s->UnrealizeFont) s->UnrealizeFont(s, font);
  }
  if (font == defaultFont) defaultFont = nullptr;
  if ((gCoreSettings.extensionMask & 0x400) && gLbxHooks.fontClosed) gLbxHooks.fontClosed(font);
}

}  // namespace

void ReferenceFont(FontRecord* font) {
  if (font) ++font->refcount;
}

// Takes the major opcode from the caller, because a continuation may reply when the client's
// current request is no longer the one being answered. For a swapped client the swap procedure
// found under that opcode does the writing.
int WriteReplyForMajor(ClientRecord* client, int major, int size, void* reply) {
  if (client->swapped) {
    ReplySwapProc swap = ReplySwapVector[major & 0xFF];
    if (swap) return swap(client, size, reply);
    return ReportNotImplemented(client, size, reply);
  }
  return WriteToClient(client, size, reply);
}

// Gives 0 when the minimum and maximum bounds agree, since clients can then use the bounds for
// every character, and when the ranges are reversed. Otherwise it is columns times rows: columns
// 32 to 126 in the single row 0 make 95.
uint32_t QueryFontInfoCount(const FontRecord* font) {
  const FontInfo& info = font->info;
  if (!BoundsDiffer(info.minbounds, info.maxbounds)) return 0;
  if (info.lastCol < info.firstCol || info.lastRow < info.firstRow) return 0;
  return (static_cast<uint32_t>(info.lastCol) - info.firstCol + 1) *
         (static_cast<uint32_t>(info.lastRow) - info.firstRow + 1);
}

// Expects the reply header to be set up already, and a zeroed buffer of 60 bytes plus 8 per
// property and 12 per info. If the scratch arrays cannot be allocated the infos stay zero and the
// reply keeps its size.
void FillQueryFontReply(FontRecord* font, uint8_t* reply, uint32_t infoCount) {
  const FontInfo& info = font->info;
  xt::wire::QueryFontReplyOut out(reply);
  FillFontInfoFields(info, out);
  out.charInfosLen(infoCount);
  uint32_t nprops = PropCount(info);
  CopyFontProperties(info, reply + xt::wire::QueryFontReplyOut::kPropertiesOffset);
  if (!infoCount) return;
  uint8_t* infos = reply + 60 + 8 * nprops;
  uint32_t cols = static_cast<uint32_t>(info.lastCol) - info.firstCol + 1;
  auto* chars = static_cast<uint8_t*>(FontAlloc(2ull * cols));
  auto* metrics = static_cast<CharMetrics**>(FontAlloc(sizeof(CharMetrics*) * cols));
  if (chars && metrics) {
    // Row r sits at r x columns whatever lookupMetrics leaves out.
    for (uint32_t r = 0; static_cast<uint64_t>(r) * cols < infoCount; ++r)
      FillFontRowInfos(font, info.firstRow + r, chars, infos + 12ull * r * cols, metrics);
  }
  XallocFree(chars);
  XallocFree(metrics);
}

// Opens a font for a client under fontId, from the name cache if possible and otherwise by
// starting the walk. Apart from a missing or empty name and lack of memory, failures of the walk
// are not returned: it sends them to the client itself.
int OpenFontCore(ClientRecord* client, uint32_t fontId, uint32_t flags, unsigned length, const char* name) {
  if (!name) return BadName;
  // Only printable ASCII counts; a NUL ends the name.
  char* clean = static_cast<char*>(FontAlloc(length + 1u));
  if (!clean) return BadAlloc;
  unsigned n = 0;
  for (unsigned i = 0; i < length && name[i]; ++i)
    if (name[i] >= 0x20 && name[i] <= 0x7E) clean[n++] = name[i];
  clean[n] = 0;
  // A name with no printable character left is refused before the cache or the path is asked.
  if (n == 0) {
    XallocFree(clean);
    return BadName;
  }
  FontRecord* cached = gFontNameCache ? LookupFontNameCache(gFontNameCache, clean, static_cast<int>(n)) : nullptr;
  if (cached && (cached->info.flags & FontInfoCachable)) {
    XallocFree(clean);
    // The reference is taken before the resource is added, because a failed add releases it.
    ++cached->refcount;
    if (!AddResource(fontId, RT_FONT, cached)) return BadAlloc;
    return Success;
  }
  auto* c = static_cast<OpenFontState*>(XallocZeroed(1, sizeof(OpenFontState)));
  char* lookup = FontStrndup(clean, n);
  int count = 0;
  // The path is copied last and only if the other allocations worked, so the failure branch has no
  // element references to give back.
  FontPathElement** list = c && lookup ? CopyFontPath(&count) : nullptr;
  if (!c || !lookup || !list) {
    XallocFree(c);
    XallocFree(clean);
    XallocFree(lookup);
    return BadAlloc;
  }
  c->client = client;
  c->current = 0;
  c->count = static_cast<int16_t>(count);
  c->list = list;
  c->flags = flags;
  // From here the state owns clean and lookup. They are separate copies because an alias replaces
  // the lookup name, while the original must survive as cache key.
  c->origName = clean;
  c->origLength = static_cast<int32_t>(n);
  c->fontId = fontId;
  c->name = lookup;
  c->nameLength = static_cast<int32_t>(n);
  c->nonCachable = cached;
  c->aliasBudget = kAliasBudget;
  OpenFontOnPath(client, c);
  return Success;
}

bool OpenDefaultFont(const char* name) {
  // Must be in place before a font can be released, as the hook is what clears defaultFont.
  gFontReleaseHook = CoreFontReleased;
  uint32_t id = FakeClientID(0);
  if (OpenFontCore(ServerClient, id, 0, static_cast<unsigned>(std::strlen(name)), name) != Success) return false;
  // Success does not prove that the font was opened, so the resource is looked up. defaultFont
  // takes no reference of its own; the resource under this ID keeps the font alive.
  auto* font = static_cast<FontRecord*>(LookupResourceOfType(id, RT_FONT));
  if (!font) return false;
  defaultFont = font;
  return true;
}

// Lets the font's element fetch glyphs before text is drawn. A font without an element, with a
// type outside the table or with an element that has no loader needs no preparation and gives
// FontOk.
int LoadTextGlyphs(ClientRecord* client, FontRecord* font, uint32_t count, int itemSize, const uint8_t* chars) {
  FontPathElement* fpe = font ? font->element : nullptr;
  if (!fpe || fpe->type < 0 || fpe->type >= gFontPathTypeCount || !OpsOf(fpe).loadGlyphs) return FontOk;
  return OpsOf(fpe).loadGlyphs(client, font, 0, count, itemSize, chars);
}

// The untyped internal resources of the font code.
void* FontLibLookupResource(uint32_t id) { return LookupResourceOfType(id, RT_NONE); }
uint32_t FontLibFakeClientID() { return FakeClientID(0); }
bool FontLibAddResource(void* value, uint32_t id) { return AddResource(id, RT_NONE, value); }
void FontLibFreeResource(uint32_t id) { FreeResourceID(id, RT_NONE); }

void RegisterFontRequests() {
  // Set here as well as in OpenDefaultFont, so the hook is in place whichever of the two runs
  // first.
  gFontReleaseHook = CoreFontReleased;
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::OpenFont::kOpcode), HandleOpenFont, nullptr},
      {Opcode(xt::wire::CloseFont::kOpcode), HandleCloseFont, nullptr},
      {Opcode(xt::wire::QueryFont::kOpcode), HandleQueryFont, nullptr},
      {Opcode(xt::wire::QueryTextExtents::kOpcode), HandleQueryTextExtents, nullptr},
      {Opcode(xt::wire::ListFonts::kOpcode), HandleListFonts, nullptr},
      {Opcode(xt::wire::ListFontsWithInfo::kOpcode), HandleListFontsWithInfo, nullptr},
      {Opcode(xt::wire::SetFontPath::kOpcode), HandleSetFontPath, nullptr},
      {Opcode(xt::wire::GetFontPath::kOpcode), HandleGetFontPath, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
