// Small core requests that need no rendering: server grabs, KillClient,
// close-down mode, the screen saver, QueryBestSize, TranslateCoordinates,
// extensions, atoms and NoOperation.
#include <cstring>

#include "core/os/connection.h"
#include "core/protocol/clients.h"
#include "core/protocol/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/atom.h"
#include "core/protocol/extension.h"
#include "core/protocol/resource.h"
#include "core/protocol/setup.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"
#include "core/protocol/screen.h"

// Either 0, when nobody holds the server, or 2, while GrabbingClient holds it. HandleGrabServer
// and EndServerGrab set the two variables together, so GrabbingClient is null exactly when this is
// 0.
int ServerGrabState = 0;
ClientRecord* GrabbingClient = nullptr;
// Both records hold times in milliseconds, while the protocol carries seconds.
// HandleSetScreenSaver reads the defaults when a client asks for a default, and writes only to
// ScreenSaver.
ScreenSaverSettings ScreenSaverDefaults{600000, 600000, 1, 1};
ScreenSaverSettings ScreenSaver{600000, 600000, 1, 1};

namespace {
// One bit for each client slot whose GrabServer had to wait: the word is index / 32 and the bit is
// index % 32, so client 37 is bit 5 of word 1. Four words cover slots 0 to 127.
uint32_t gGrabWaiters[4];

void GrabCallback(ClientRecord* client, int state) {
  if (!ServerGrabCallback) return;
  ServerGrabInfo info{client, state};
  InvokeCallbacks(&ServerGrabCallback, &info);
}
}  // namespace

// For a client of the other byte order, the first byte of its current request, the major opcode,
// picks the routine that swaps the reply. A handler must therefore send its reply while that
// request is still in the buffer. An opcode with no swap routine gives a not-implemented report
// instead of unswapped bytes.
int WriteReplyToClient(ClientRecord* client, int size, void* reply) {
  if (client->swapped) {
    int major = client->requestBuffer ? client->requestBuffer[0] : 0;
    ReplySwapProc swap = ReplySwapVector[major];
    if (swap) return swap(client, size, reply);
    return ReportNotImplemented(client, size, reply);
  }
  return WriteToClient(client, size, reply);
}

int HandleBadRequest(ClientRecord*) { return BadRequest; }

int HandleNoOperation(ClientRecord* client) {
  // A big request of length 0 is not a request.
  return client->reqLen == 0 ? BadLength : Success;
}

int HandleGrabServer(ClientRecord* client) {
  if (!xt::wire::GrabServer(client).sizeMatches()) return BadLength;
  // The holder may grab again: it falls through, stays the holder, and the callback runs once
  // more.
  if (ServerGrabState != 0 && GrabbingClient != client) {
    // The request is put back and its sequence number taken back before the client is suspended,
    // so the same GrabServer can run from the start under the same number when EndServerGrab
    // resumes the client. Without the decrement the request would be counted twice.
    RewindCurrentRequest(client);
    client->sequence--;
    gGrabWaiters[client->index >> 5] |= 1u << (client->index & 31);
    SuspendClientInput(client);
    return Success;
  }
  ListenOnlyToGrabber(client);
  ServerGrabState = 2;
  GrabbingClient = client;
  GrabCallback(client, 0);
  return Success;
}

// Frees the server and wakes at most one waiter, whose rewound GrabServer can then run again. The
// state is cleared and the other clients are listened to first, so the woken request finds the
// server free. Waiters are not served in order of arrival: the highest nonempty word goes first,
// and in it the lowest bit. With clients 5, 37 and 40 waiting, 37 is woken.
void EndServerGrab(ClientRecord* client) {
  ServerGrabState = 0;
  GrabbingClient = nullptr;
  ListenToEveryClient();
  for (int w = 3; w >= 0; --w) {
    if (!gGrabWaiters[w]) continue;
    // LowestSetBit counts from 1, hence the subtraction: for client 37, word 1 holds 0x20, the
    // call gives 6, bit is 5 and index is 1 * 32 + 5.
    int bit = LowestSetBit(gGrabWaiters[w]) - 1;
    gGrabWaiters[w] &= ~(1u << bit);
    int index = w * 32 + bit;
    if (index < MAXCLIENTS && ClientTable[index]) ResumeClientInput(ClientTable[index]);
    break;
  }
  GrabCallback(client, 1);
}

// The waiter bit is cleared whether or not the client held the grab. A bit left behind would be
// taken for a wait by whichever client uses the slot next.
void EndServerGrabIfHeld(ClientRecord* client) {
  if (ServerGrabState != 0 && GrabbingClient == client) EndServerGrab(client);
  gGrabWaiters[client->index >> 5] &= ~(1u << (client->index & 31));
}

int HandleUngrabServer(ClientRecord* client) {
  if (!xt::wire::UngrabServer(client).sizeMatches()) return BadLength;
  EndServerGrab(client);
  return Success;
}

// Shuts down clients that have gone but whose resources were kept in RetainTemporary mode. A
// client still connected in that mode is left alone, and slot 0 is not visited.
void KillAllTemporaryClients() {
  for (int i = 1; i < ClientTableCount; ++i) {
    ClientRecord* c = ClientTable[i];
    if (c && c->closeDownMode == RetainTemporary && c->clientGone) ShutdownClient(c);
  }
}

int HandleKillClient(ClientRecord* client) {
  xt::wire::KillClient r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.resource();
  // Resource 0 is the protocol's AllTemporary and names no single client.
  if (id == 0) {
    KillAllTemporaryClients();
    return client->noClientException;
  }
  ClientRecord* victim = ClientForResourceID(id, client);
  // A client with an access check (an untrusted one) kills only what it
  // may destroy.
  if (victim && client->checkAccess && !CheckedLookupResourceOfClass(client, id, RC_ANY, SecurityDestroyAccess))
    victim = nullptr;
  if (!victim) {
    client->errorValue = id;
    return BadValue;
  }
  // Both facts are taken before ShutdownClient. If the client killed itself, its record must not
  // be read afterwards, so that path returns plain Success and asks the dispatcher to yield
  // instead of returning client->noClientException. A yield that was already pending is set again,
  // so the shutdown cannot lose it.
  bool self = victim == client;
  bool yielding = DispatchYield;
  ShutdownClient(victim);
  if (self || yielding) {
    DispatchYield = true;
    return Success;
  }
  return client->noClientException;
}

int HandleSetCloseDownMode(ClientRecord* client) {
  xt::wire::SetCloseDownMode r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t mode = r.mode();
  if (mode > RetainTemporary) {
    client->errorValue = mode;
    return BadValue;
  }
  client->closeDownMode = mode;
  return Success;
}

// All four values are checked before one is stored, so a request that fails leaves the settings as
// they were. A time of -1 and a flag of 2 both mean the default; a time of 0 is stored as 0.
int HandleSetScreenSaver(ClientRecord* client) {
  xt::wire::SetScreenSaver r(client);
  if (!r.sizeMatches()) return BadLength;
  int16_t timeout = r.timeout(), interval = r.interval();
  uint8_t blank = r.preferBlanking(), expose = r.allowExposures();
  if (blank > 2) {
    client->errorValue = blank;
    return BadValue;
  }
  if (expose > 2) {
    client->errorValue = expose;
    return BadValue;
  }
  if (timeout < -1) {
    // The cast extends the sign, so a timeout of -5 is reported as 0xFFFFFFFB.
    client->errorValue = static_cast<uint32_t>(timeout);
    return BadValue;
  }
  if (interval < -1) {
    client->errorValue = static_cast<uint32_t>(interval);
    return BadValue;
  }
  ScreenSaver.preferBlanking = blank == 2 ? ScreenSaverDefaults.preferBlanking : blank;
  ScreenSaver.allowExposures = expose == 2 ? ScreenSaverDefaults.allowExposures : expose;
  // Seconds become milliseconds: 300 is stored as 300000. The largest 16-bit time, 32767, gives
  // 32767000, which still fits an int.
  ScreenSaver.timeout = timeout < 0 ? ScreenSaverDefaults.timeout : timeout * 1000;
  ScreenSaver.interval = interval < 0 ? ScreenSaverDefaults.interval : interval * 1000;
  return Success;
}

int HandleGetScreenSaver(ClientRecord* client) {
  if (!xt::wire::GetScreenSaver(client).sizeMatches()) return BadLength;
  xt::wire::GetScreenSaverReply rep(client);
  rep.timeout(static_cast<uint16_t>(ScreenSaver.timeout / 1000));
  rep.interval(static_cast<uint16_t>(ScreenSaver.interval / 1000));
  rep.preferBlanking(static_cast<uint8_t>(ScreenSaver.preferBlanking));
  rep.allowExposures(static_cast<uint8_t>(ScreenSaver.allowExposures));
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int HandleQueryBestSize(ClientRecord* client) {
  xt::wire::QueryBestSize r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t cls = r.class_();
  if (cls > 2) {
    client->errorValue = cls;
    return BadValue;
  }
  uint32_t id = r.drawable();
  DrawableRecord* d = nullptr;
  // The drawable remembered from the last lookup is used only for a trusted client. The others go
  // through the checked lookup each time, so that their read access is tested.
  if (client->trustLevel == XSecurityClientTrusted && client->lastDrawableID == id)
    d = client->lastDrawable;
  else
    d = static_cast<DrawableRecord*>(CheckedLookupResourceOfClass(client, id, RC_DRAWABLE, SecurityReadAccess));
  if (!d) {
    client->errorValue = id;
    return BadDrawable;
  }
  // Class 0 asks for a cursor size, which an input-only window can answer for; tiles and stipples
  // (1 and 2) need a window that can be drawn on.
  if (cls != 0 && d->type == UNDRAWABLE_WINDOW) return BadMatch;
  uint16_t w = r.width(), h = r.height();
  // The hook changes the wanted size in place. On a screen without the hook, the client gets back
  // the size it asked for.
  if (d->screen && d->screen->QueryBestSize) d->screen->QueryBestSize(cls, &w, &h, d->screen);
  xt::wire::QueryBestSizeReply rep(client);
  rep.width(w);
  rep.height(h);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int HandleTranslateCoords(ClientRecord* client) {
  xt::wire::TranslateCoordinates r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* src = CheckedLookupWindow(r.srcWindow(), client, SecurityReadAccess);
  if (!src) return BadWindow;
  WindowRecord* dst = CheckedLookupWindow(r.dstWindow(), client, SecurityReadAccess);
  if (!dst) return BadWindow;
  xt::wire::TranslateCoordinatesReply rep(client);
  if (src->drawable.screen == dst->drawable.screen) {
    rep.sameScreen(1);
    // Window positions are kept relative to the root, so adding and then subtracting them converts
    // between windows. With the source at x 100 and the destination at x 30, srcX 10 becomes 110
    // on the root and 80 in the destination.
    int32_t x = src->drawable.x + r.srcX();
    int32_t y = src->drawable.y + r.srcY();
    uint32_t child = 0;
    // Siblings are linked from the top of the stack down, so the first mapped child that holds the
    // point is the visible one and ends the search.
    for (WindowRecord* c = dst->firstChild; c; c = c->nextSib) {
      if (!IsMapped(c)) continue;
      int32_t bw = c->borderWidth;
      // The border belongs to the child and the far edges are outside: a child at x 100, 50 wide
      // with a border of 2, takes x from 98 to 151.
      if (x < c->drawable.x - bw || x >= c->drawable.x + c->drawable.width + bw || y < c->drawable.y - bw ||
          y >= c->drawable.y + c->drawable.height + bw)
        continue;
      // For a shaped child the rectangle test is not enough. A point in a hole of its shape goes
      // on to the siblings below.
      if (c->optional && c->optional->boundingShape) {
        bool inside = false;
        const Box* b = RegionRects(&c->borderSize);
        for (int i = 0, n = RegionNumRects(&c->borderSize); i < n && !inside; ++i)
          inside = x >= b[i].x1 && x < b[i].x2 && y >= b[i].y1 && y < b[i].y2;
        if (!inside) continue;
      }
      child = c->drawable.id;
      break;
    }
    rep.child(child);
    rep.dstX(static_cast<int16_t>(x - dst->drawable.x));
    rep.dstY(static_cast<int16_t>(y - dst->drawable.y));
  }
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int HandleQueryExtension(ClientRecord* client) {
  xt::wire::QueryExtension r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.nameLen();
  // Request lengths are in 4-byte words: 8 bytes of header plus the name, rounded up. A 5-byte
  // name gives (5 + 11) / 4 = 4 words.
  if (client->reqLen != (n + 11) / 4) return BadLength;
  xt::wire::QueryExtensionReply rep(client);
  int i = ExtensionCount()
              ? ExtensionIndexByName(reinterpret_cast<const char*>(r.name().data()), static_cast<int>(n))
              : -1;
  ExtensionEntry* e = ExtensionByIndex(i);
  // An untrusted client gets the plain "not present" reply for an extension that is not marked
  // secure, the same as for an unknown name.
  if (e && (client->trustLevel == XSecurityClientTrusted || e->secure)) {
    rep.present(1);
    rep.majorOpcode(static_cast<uint8_t>(e->base));
    rep.firstEvent(static_cast<uint8_t>(e->eventBase));
    rep.firstError(static_cast<uint8_t>(e->errorBase));
  }
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

// Walks the extensions twice, first to size the body and then to fill it. Both passes must use the
// same filter and count the same names and aliases, or the bytes would not match the announced
// length.
int HandleListExtensions(ClientRecord* client) {
  if (!xt::wire::ListExtensions(client).sizeMatches()) return BadLength;
  uint32_t total = 0;
  int names = 0;
  auto listed = [&](ExtensionEntry* e) {
    return e->index >= 0 && (client->trustLevel == XSecurityClientTrusted || e->secure);
  };
  for (int i = 0; i < ExtensionCount(); ++i) {
    ExtensionEntry* e = ExtensionByIndex(i);
    if (!listed(e)) continue;
    // Each name is sent as a length byte followed by its characters, without a terminator: SHAPE
    // takes 6 bytes.
    total += 1 + static_cast<uint32_t>(std::strlen(e->name));
    names++;
    for (int a = 0; a < e->num_aliases; ++a) {
      total += 1 + static_cast<uint32_t>(std::strlen(e->aliases[a]));
      names++;
    }
  }
  xt::wire::ListExtensionsReply rep(client, (total + 3) / 4);
  rep.namesLen(static_cast<uint8_t>(names));
  // The body is allocated before the reply header is written, so running out of memory can still
  // be answered with an error.
  auto* body = static_cast<uint8_t*>(XallocZeroed(1, total + 4));
  if (!body) return BadAlloc;
  uint32_t off = 0;
  auto put = [&](const char* s) {
    size_t n = std::strlen(s);
    if (n > 255) n = 255;
    body[off++] = static_cast<uint8_t>(n);
    std::memcpy(body + off, s, n);
    off += static_cast<uint32_t>(n);
  };
  for (int i = 0; i < ExtensionCount(); ++i) {
    ExtensionEntry* e = ExtensionByIndex(i);
    if (!listed(e)) continue;
    put(e->name);
    for (int a = e->num_aliases - 1; a >= 0; --a) put(e->aliases[a]);
  }
  WriteReplyToClient(client, rep.size(), rep.data());
  if (total) WriteToClient(client, static_cast<int>(total), body);
  XallocFree(body);
  return Success;
}

int HandleInternAtom(ClientRecord* client) {
  xt::wire::InternAtom r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.nameLen();
  if (client->reqLen != (n + 11) / 4) return BadLength;
  uint8_t onlyIfExists = r.onlyIfExists();
  if (onlyIfExists > 1) {
    client->errorValue = onlyIfExists;
    return BadValue;
  }
  // The flag is turned round: onlyIfExists 1 means that the lookup may not create the atom.
  Atom a = InternAtomByName(reinterpret_cast<const char*>(r.name().data()), n, !onlyIfExists);
  if (a == BAD_RESOURCE) return BadAlloc;
  xt::wire::InternAtomReply rep(client);
  rep.atom(a);
  WriteReplyToClient(client, rep.size(), rep.data());
  return Success;
}

int HandleGetAtomName(ClientRecord* client) {
  xt::wire::GetAtomName r(client);
  if (!r.sizeMatches()) return BadLength;
  Atom a = r.atom();
  const char* name = AtomName(a);
  if (!name) {
    client->errorValue = a;
    return BadAtom;
  }
  uint32_t len = static_cast<uint32_t>(AtomNameLength(a));
  // The header gives the length in words, rounded up, and nameLen in bytes: a name of 13 bytes is
  // 4 words. The name is plain bytes, so it is written without swapping.
  xt::wire::GetAtomNameReply rep(client, (len + 3) / 4);
  rep.nameLen(static_cast<uint16_t>(len));
  WriteReplyToClient(client, rep.size(), rep.data());
  WriteToClient(client, static_cast<int>(len), name);
  return Success;
}
