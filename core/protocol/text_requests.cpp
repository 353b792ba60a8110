// PolyText8, PolyText16, ImageText8 and ImageText16. Glyphs are loaded
// through the font's path element before a string is drawn; when an element
// answers that they are on their way, the request sleeps with a private copy
// of the rest of its items and of the GC, and the same walker runs again
// from the sleep queue.
#include <cstring>
#include <iterator>

#include "core/os/connection.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/events.h"
#include "core/protocol/drawing.h"
#include "core/protocol/font_requests.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/xproto.h"
#include "core/font/fontpath.h"
#include "core/protocol/screen.h"

// Draws glyph strings into a drawable for four core requests. A handler checks the request, a
// start routine fills a state record on its stack, and PolyTextLoop or ImageTextBody does the
// work. Both walkers tell a first call from a wake-up by the state's suspended flag. Stack state
// borrows the request's bytes and the GC it named; sleeping state owns its copies and a scratch
// GC, which the walker gives up when it finishes. Errors are sent from inside the walkers, so the
// start routines return Success regardless.
bool PolyTextLoop(ClientRecord* client, void* closure);

namespace {

constexpr uint32_t kSuspendCopyMask = 0xEFD0F;  // everything drawing text reads, the font included

// Lives on StartPolyText's stack during the first call and on the heap once SuspendPolyText has
// copied it. The bytes from current to end are still to be handled; pulling end back to current
// stops a walk early.
struct PolyTextState {
  ClientRecord* client;
  DrawableRecord* drawable;
  GCRecord* gc;
  const uint8_t* current;
  const uint8_t* end;
  // Null while the items are borrowed from the request, then the heap block that current and end
  // point into. Since current moves, this pointer is kept for the restart and the free.
  uint8_t* itemsCopy;
  int32_t x, y;
  uint8_t requestType;
  int itemSize;
  uint32_t drawableId;
  uint32_t drawableSerial;
  // For a suspended request, an error found while looking ahead. It is held back until the resumed
  // walk has drawn the strings that come before it.
  int deferredError;
  uint32_t deferredValue;
  uint8_t suspended;
  // Fonts of the shifts after the suspension point, one reference each,
  // handed back in order by the resumed walk.
  FontRecord** heldFonts;
  int32_t heldCount;
  // Entries from heldNext up to heldCount still own a reference; the walk has already taken over
  // those below.
  int32_t heldNext;
};

// Holds one string, so there is no progress to keep: a resumed request simply tries again with the
// same count, place and characters.
struct ImageTextState {
  ClientRecord* client;
  DrawableRecord* drawable;
  GCRecord* gc;
  int32_t count;
  const uint8_t* chars;
  int32_t x, y;
  uint8_t requestType;
  int itemSize;
  uint32_t drawableId;
  uint32_t drawableSerial;
  uint8_t suspended;
  uint8_t* charsCopy;
};

// Calls the clientGone hook of the font's path element, if there is an element, its type is in the
// table and the hook is set. The walkers also use it when only the drawable is gone, because the
// text is given up then too.
void TellElementClientGone(ClientRecord* client, FontRecord* font) {
  FontPathElement* fpe = font ? font->element : nullptr;
  if (!fpe || fpe->type < 0 || fpe->type >= gFontPathTypeCount) return;
  if (gFontPathTypes[fpe->type].clientGone) gFontPathTypes[fpe->type].clientGone(client, fpe);
}

// After a wake-up the drawable must still be the one the request named: the
// same record under the same ID, and not a new drawable made in its place.
bool DrawableStillThere(ClientRecord* client, uint32_t id, DrawableRecord* d, uint32_t serial) {
  DrawableRecord* now = static_cast<DrawableRecord*>(
      CheckedLookupResourceOfClass(client, id, RC_DRAWABLE, SecurityWriteAccess));
  // The address comparison comes first: d may be a freed record by now, and a null lookup result
  // fails here before anything is read.
  return now == d && now->serialNumber == serial;
}

// Draws one string; 16-bit characters are copied out of the request so the
// device sees them aligned.
int DrawPolyString(PolyTextState* st, int n, const uint8_t* chars) {
  GCRecord* gc = st->gc;
  if (st->itemSize == 1)
    return gc->ops->PolyText8(st->drawable, gc, st->x, st->y, n, reinterpret_cast<char*>(const_cast<uint8_t*>(chars)));
  // A length byte of 255 means a font shift, so a string has at most 254 characters and fits.
  uint16_t wide[256];
  std::memcpy(wide, chars, static_cast<size_t>(n) * 2);
  return gc->ops->PolyText16(st->drawable, gc, st->x, st->y, n, wide);
}

// Takes the font by pointer, not by ID, so it also works for a held font whose ID has been freed
// during the sleep.
void SetGCFontDirect(GCRecord* gc, FontRecord* font) {
  GCValue v;
  v.ptr = font;
  ChangeGCInternal(gc, GCFont, &v);
}

// The end of a suspended request: its scratch GC and copies go.
void FinishSuspended(GCRecord* scratch) {
  // The clip mask and the font reference are taken off before the scratch GC is returned, so
  // neither stays behind for its next user. The state record and the copied bytes are left for the
  // caller to free.
  uint32_t none = 0;
  ChangeGCFromProtocol(scratch, GCClipMask, &none);
  ReleaseFont(scratch->font, 0);
  scratch->font = nullptr;
  ReturnScratchGC(scratch);
}

// Builds a heap state that owns the items from current onwards, so the string whose glyphs were
// not ready is the first of the copy. If an allocation or the GC copy fails, everything is given
// back and null is returned. The caller's own state is not changed either way.
PolyTextState* SuspendPolyText(ClientRecord* client, PolyTextState* st) {
  auto* ns = static_cast<PolyTextState*>(Xalloc(sizeof(PolyTextState)));
  uint64_t rest = static_cast<uint64_t>(st->end - st->current);
  auto* items = static_cast<uint8_t*>(Xalloc(rest ? rest : 1));
  GCRecord* scratch = ns && items ? TakeScratchGC(st->gc->depth, st->gc->screen) : nullptr;
  if (!scratch || CopyGCCore(st->gc, scratch, kSuspendCopyMask) != Success) {
    if (scratch) ReturnScratchGC(scratch);
    XallocFree(items);
    XallocFree(ns);
    return nullptr;
  }
  *ns = *st;
  std::memcpy(items, st->current, rest);
  // The struct copy still points into the request and at the client's GC. These pointers are
  // replaced before the sleep, because neither can be relied on to stay the same until the
  // wake-up.
  ns->itemsCopy = items;
  ns->current = items;
  ns->end = items + rest;
  ns->gc = scratch;
  ns->heldFonts = nullptr;
  ns->heldCount = ns->heldNext = 0;
  ValidateGCIfNeeded(ns->drawable, scratch);
  ns->suspended = 1;
  PutClientToSleep(client, PolyTextLoop, ns);
  return ns;
}

// Adds one reference, which keeps the font alive if the client closes its ID during the sleep. On
// failure the old list and count stand, so the fonts taken so far can still be released.
bool HoldFont(PolyTextState* st, FontRecord* font) {
  auto* grown = XallocResizeArray<FontRecord*>(st->heldFonts, static_cast<size_t>(st->heldCount) + 1);
  if (!grown) return false;
  st->heldFonts = grown;
  st->heldFonts[st->heldCount++] = font;
  ++font->refcount;
  return true;
}

}  // namespace

// Normal mode draws straight from the request. If glyphs are not ready it turns into Suspending,
// which draws nothing and only checks the remaining items and takes their fonts. Resumed mode
// draws the copied rest after a wake-up.
bool PolyTextLoop(ClientRecord* client, void* closure) {
  auto* st = static_cast<PolyTextState*>(closure);
  enum { Normal, Suspending, Resumed } mode = st->suspended ? Resumed : Normal;
  GCRecord* clientGC = st->gc;  // in the suspending pass, the GC the request named
  FontRecord* currentFont = st->gc->font;
  int error = 0;
  uint32_t errorValue = 0;

  if (client->clientGone) {
    TellElementClientGone(client, st->gc->font);
    // A request that has not slept owns nothing and can just stop. A sleeping one walks on without
    // a drawable, which draws nothing but releases the held fonts.
    if (!st->suspended) return true;
    st->drawable = nullptr;
  }
  if (st->suspended && st->drawable &&
      !DrawableStillThere(client, st->drawableId, st->drawable, st->drawableSerial)) {
    TellElementClientGone(client, st->gc->font);
    st->drawable = nullptr;
  }
  // One or two bytes left over are padding. Three zero bytes of padding pass as an empty string
  // with offset 0, which leaves one byte and ends the loop.
  while (st->end - st->current > 2) {
    const uint8_t* item = st->current;
    if (item[0] == 255) {
      if (st->end - item < 5) {
        error = BadLength;
        break;
      }
      // The ID is stored high byte first, whatever the client's byte order: 255, 0, 64, 0, 1 names
      // font 0x00400001.
      uint32_t fid = (uint32_t{item[1]} << 24) | (uint32_t{item[2]} << 16) | (uint32_t{item[3]} << 8) | item[4];
      FontRecord* font;
      if (mode == Resumed) {
        // The fonts were taken in the suspending pass; their IDs may be gone.
        font = st->heldNext < st->heldCount ? st->heldFonts[st->heldNext++] : nullptr;
      } else {
        font = static_cast<FontRecord*>(CheckedLookupResourceOfType(client, fid, RT_FONT, SecurityReadAccess));
      }
      if (!font) {
        client->errorValue = fid;
        errorValue = fid;
        // With the end cut here, a resumed walk stops just before the bad shift and then reports
        // the error kept in the state.
        st->end = st->current;
        st->deferredError = BadFont;
        st->deferredValue = fid;
        error = BadFont;
        break;
      }
      if (mode == Suspending) {
        if (!HoldFont(st, font)) {
          st->end = st->current;
          st->deferredError = BadAlloc;
          error = BadAlloc;
          break;
        }
      } else {
        if (font != st->gc->font && st->drawable) {
          SetGCFontDirect(st->gc, font);
          ValidateGCIfNeeded(st->drawable, st->gc);
        }
        // The held reference is dropped only after the GC has been given the font, so the font
        // cannot vanish in between.
        if (mode == Resumed) ReleaseFont(font, 0);
      }
      currentFont = font;
      st->current += 5;
      continue;
    }
    int n = item[0];
    // Two bytes, length and offset, precede the characters: 5 characters of 2 bytes make an item
    // of 12 bytes.
    const uint8_t* next = item + 2 + static_cast<int64_t>(n) * st->itemSize;
    if (next > st->end) {
      error = BadLength;
      break;
    }
    // Strings are only stepped over here. A length error found in this mode is not recorded,
    // because the resumed walk meets the same item again and reports it then.
    if (mode == Suspending) {
      st->current = next;
      continue;
    }
    int status = st->drawable ? LoadTextGlyphs(client, st->gc->font, static_cast<uint32_t>(n), st->itemSize, item + 2)
                              : FontOk;
    if (status == FontSuspended) {
      // Still not ready after a wake-up: current and x have not moved past this string, so the
      // next wake-up tries it again.
      if (st->suspended) return true;
      PolyTextState* ns = SuspendPolyText(client, st);
      if (!ns) {
        error = BadAlloc;
        break;
      }
      // The loop goes on over the heap copy. The fonts of later shifts are looked up now, while
      // the client's IDs still mean what they meant when the request was made.
      st = ns;
      mode = Suspending;
      continue;
    }
    if (status != FontOk) {
      error = FontStatusToXError(status);
      break;
    }
    if (st->drawable) {
      if (st->suspended && st->drawable->serialNumber != st->gc->serialNumber)
        ValidateGCIfNeeded(st->drawable, st->gc);
      // The offset is a signed byte: 254 moves the string 2 pixels to the left.
      st->x += static_cast<int8_t>(item[1]);
      st->x = DrawPolyString(st, n, item + 2);
    }
    st->current = next;
  }

  if (mode == Suspending) {
    // Later requests must find the client's GC with the last font this request set, although the
    // drawing is still to come on the scratch GC.
    if (st->drawable && currentFont && currentFont != clientGC->font) {
      SetGCFontDirect(clientGC, currentFont);
      ValidateGCIfNeeded(st->drawable, clientGC);
    }
    // The look-ahead has moved current on; the resumed walk must start at the first waiting
    // string.
    st->current = st->itemsCopy;
    return true;
  }
  if (st->deferredError) {
    error = st->deferredError;
    errorValue = st->deferredValue;
  }
  if (error && client != ServerClient && !client->clientGone)
    SendProtocolError(client, st->requestType, 0, error == BadFont ? errorValue : 0, error);
  if (st->suspended) {
    WakeSleepingClient(client);
    // Fonts are still held here if the walk ended early on an error. The state goes last, since
    // its fields are read until then.
    FinishSuspended(st->gc);
    while (st->heldNext < st->heldCount) ReleaseFont(st->heldFonts[st->heldNext++], 0);
    XallocFree(st->heldFonts);
    XallocFree(st->itemsCopy);
    XallocFree(st);
  }
  return true;
}

namespace {

void DrawImageString(ImageTextState* st) {
  GCRecord* gc = st->gc;
  if (st->itemSize == 1) {
    gc->ops->ImageText8(st->drawable, gc, st->x, st->y, st->count,
                        reinterpret_cast<char*>(const_cast<uint8_t*>(st->chars)));
    return;
  }
  // The count is a single byte in the request, so 255 characters at most are copied.
  uint16_t wide[256];
  std::memcpy(wide, st->chars, static_cast<size_t>(st->count) * 2);
  gc->ops->ImageText16(st->drawable, gc, st->x, st->y, st->count, wide);
}

// On a first call, glyphs that are not ready hand the request over to a heap copy; on a wake-up
// that copy just stays asleep. The other outcomes, a lost client or drawable included, run through
// the common end, which frees what a suspended request owns.
bool ImageTextBody(ClientRecord* client, void* closure) {
  auto* st = static_cast<ImageTextState*>(closure);
  int error = 0;
  if (client->clientGone) {
    TellElementClientGone(client, st->gc->font);
  } else if (st->suspended && st->drawable &&
             !DrawableStillThere(client, st->drawableId, st->drawable, st->drawableSerial)) {
    TellElementClientGone(client, st->gc->font);
  } else {
    int status = LoadTextGlyphs(client, st->gc->font, static_cast<uint32_t>(st->count), st->itemSize, st->chars);
    if (status == FontSuspended) {
      if (st->suspended) return true;
      auto* ns = static_cast<ImageTextState*>(Xalloc(sizeof(ImageTextState)));
      uint64_t bytes = static_cast<uint64_t>(st->count) * st->itemSize;
      // An empty string still asks for one byte, so null can only mean failure.
      auto* chars = static_cast<uint8_t*>(Xalloc(bytes ? bytes : 1));
      GCRecord* scratch = ns && chars ? TakeScratchGC(st->gc->depth, st->gc->screen) : nullptr;
      if (scratch && CopyGCCore(st->gc, scratch, kSuspendCopyMask) == Success) {
        *ns = *st;
        std::memcpy(chars, st->chars, bytes);
        ns->chars = ns->charsCopy = chars;
        ns->gc = scratch;
        ValidateGCIfNeeded(ns->drawable, scratch);
        ns->suspended = 1;
        PutClientToSleep(client, ImageTextBody, ns);
        return true;
      }
      if (scratch) ReturnScratchGC(scratch);
      XallocFree(chars);
      XallocFree(ns);
      error = BadAlloc;
    } else if (status == FontOk) {
      if (st->suspended && st->drawable->serialNumber != st->gc->serialNumber) ValidateGCIfNeeded(st->drawable, st->gc);
      DrawImageString(st);
    } else {
      error = FontStatusToXError(status);
    }
  }
  if (error && client != ServerClient && !client->clientGone) SendProtocolError(client, st->requestType, 0, 0, error);
  if (st->suspended) {
    WakeSleepingClient(client);
    FinishSuspended(st->gc);
    XallocFree(st->charsCopy);
    XallocFree(st);
  }
  return true;
}

int StartPolyText(ClientRecord* client, DrawableRecord* d, GCRecord* gc, const uint8_t* items, const uint8_t* end,
                  int x, int y, int requestType, uint32_t drawableId) {
  PolyTextState st{};
  st.client = client;
  st.drawable = d;
  st.gc = gc;
  st.current = items;
  st.end = end;
  st.x = x;
  st.y = y;
  st.requestType = static_cast<uint8_t>(requestType);
  st.itemSize = requestType == Opcode(xt::wire::PolyText8::kOpcode) ? 1 : 2;
  st.drawableId = drawableId;
  st.drawableSerial = d->serialNumber;
  PolyTextLoop(client, &st);
  return Success;
}

int StartImageText(ClientRecord* client, DrawableRecord* d, GCRecord* gc, int count, const uint8_t* chars, int x,
                   int y, int requestType, uint32_t drawableId) {
  ImageTextState st{};
  st.client = client;
  st.drawable = d;
  st.gc = gc;
  st.count = count;
  st.chars = chars;
  st.x = x;
  st.y = y;
  st.requestType = static_cast<uint8_t>(requestType);
  st.itemSize = requestType == Opcode(xt::wire::ImageText8::kOpcode) ? 1 : 2;
  st.drawableId = drawableId;
  st.drawableSerial = d->serialNumber;
  ImageTextBody(client, &st);
  return Success;
}

// PolyText16 has PolyText8's header; only the items' characters are wider.
int HandlePolyText(ClientRecord* client) {
  xt::wire::PolyText8 r(client);
  // Only a minimum is checked, as the item list has no count; the walker tests items against the
  // end.
  if (!r.sizeAtLeast()) return BadLength;
  DrawableRecord* d;
  GCRecord* gc;
  uint32_t did = r.drawable();
  if (int e = PrepareDrawableAndGC(client, did, r.gc(), &d, &gc)) return e;
  xt::wire::Bytes items = r.items();
  StartPolyText(client, d, gc, items.data(), items.data() + items.size(), r.x(), r.y(), r.majorOpcode(), did);
  return client->noClientException;
}

// ImageText16 has ImageText8's header; its string holds 2 bytes a character.
int HandleImageText(ClientRecord* client, int itemSize) {
  xt::wire::ImageText8 r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint64_t n = r.stringLen();
  // The size must match exactly, rounded up to words of 4 bytes: 5 characters of 2 bytes are 10
  // bytes and take 3 words after the header.
  if (r.words() != (xt::wire::ImageText8::kFixedBytes + n * itemSize + 3) / 4) return BadLength;
  DrawableRecord* d;
  GCRecord* gc;
  uint32_t did = r.drawable();
  if (int e = PrepareDrawableAndGC(client, did, r.gc(), &d, &gc)) return e;
  // The length is checked: the string is there, and where ImageText8's starts.
  StartImageText(client, d, gc, static_cast<int>(n), r.string().data(), r.x(), r.y(), r.majorOpcode(), did);
  return client->noClientException;
}

int HandleImageText8(ClientRecord* client) { return HandleImageText(client, 1); }
int HandleImageText16(ClientRecord* client) { return HandleImageText(client, 2); }

}  // namespace

// PolyText needs one handler, as StartPolyText gets the item size from the opcode. ImageText needs
// that size earlier, for its length check.
void RegisterTextRequests() {
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::PolyText8::kOpcode), HandlePolyText, nullptr},
      {Opcode(xt::wire::PolyText16::kOpcode), HandlePolyText, nullptr},
      {Opcode(xt::wire::ImageText8::kOpcode), HandleImageText8, nullptr},
      {Opcode(xt::wire::ImageText16::kOpcode), HandleImageText16, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
