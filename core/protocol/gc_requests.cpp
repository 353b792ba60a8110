// The GC requests: CreateGC, ChangeGC, CopyGC, SetDashes, SetClipRectangles
// and FreeGC.
#include <cstring>
#include <iterator>

#include "core/os/client.h"
#include "core/os/xalloc.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"

namespace {

// Turns GC requests into calls on the core GC routines. The handlers check the request length,
// resolve IDs and, where there are lists, unpack them into arrays before the core sees them; many
// core errors come back to the client through ServerErrorValue. LookupGC returns the cached last
// GC only for clients at the XSecurityClientTrusted level, while others go through the resource
// lookup with the access the handler asks for. On a miss it records the bad ID, and the handler
// answers BadGC.
GCRecord* LookupGC(ClientRecord* client, uint32_t id, uint32_t access) {
  if (client->trustLevel == XSecurityClientTrusted && client->lastGCID == id && client->lastGC) return client->lastGC;
  auto* gc = static_cast<GCRecord*>(CheckedLookupResourceOfType(client, id, RT_GC, access));
  if (!gc) client->errorValue = id;
  return gc;
}

int CreateGC(ClientRecord* client) {
  xt::wire::CreateGC r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t gid = r.cid();
  // Set early so that BadIDChoice reports the new ID; later failures overwrite it where another
  // value is to blame.
  client->errorValue = gid;
  if (!IsNewClientID(gid, client)) return BadIDChoice;
  uint32_t did = r.drawable();
  DrawableRecord* d = nullptr;
  if (client->trustLevel == XSecurityClientTrusted && client->lastDrawableID == did && client->lastDrawable)
    d = client->lastDrawable;
  else
    d = static_cast<DrawableRecord*>(CheckedLookupResourceOfClass(client, did, RC_DRAWABLE, SecurityReadAccess));
  if (!d) {
    client->errorValue = did;
    return BadDrawable;
  }
  if (d->type == UNDRAWABLE_WINDOW) return BadMatch;
  uint32_t mask = r.valueMask();
  // One word is expected per set bit: mask 0x5 needs exactly 2 words. A 32-bit mask has at most 32
  // set bits, so the values array cannot overflow.
  uint32_t n = static_cast<uint32_t>(__builtin_popcount(mask));
  auto list = r.valueList();
  if (list.size() != n) return BadLength;
  uint32_t values[32];
  for (uint32_t i = 0; i < n; ++i) values[i] = list[i];
  int error;
  GCRecord* gc = CreateGCCore(d, mask, values, &error);
  if (error != Success) {
    client->errorValue = ServerErrorValue;
    return error;
  }
  if (!AddResource(gid, RT_GC, gc)) return BadAlloc;
  return client->noClientException;
}

int ChangeGC(ClientRecord* client) {
  xt::wire::ChangeGC r(client);
  if (!r.sizeAtLeast()) return BadLength;
  GCRecord* gc = LookupGC(client, r.gc(), SecurityWriteAccess);
  if (!gc) return BadGC;
  uint32_t mask = r.valueMask();
  uint32_t n = static_cast<uint32_t>(__builtin_popcount(mask));
  auto list = r.valueList();
  if (list.size() != n) return BadLength;
  uint32_t values[32];
  for (uint32_t i = 0; i < n; ++i) values[i] = list[i];
  int result = ChangeGCCore(client, gc, mask, values, nullptr);
  client->errorValue = ServerErrorValue;
  return result ? result : client->noClientException;
}

int CopyGC(ClientRecord* client) {
  xt::wire::CopyGC r(client);
  if (!r.sizeMatches()) return BadLength;
  GCRecord* src = LookupGC(client, r.srcGc(), SecurityReadAccess);
  if (!src) return BadGC;
  GCRecord* dst = LookupGC(client, r.dstGc(), SecurityWriteAccess);
  if (!dst) return BadGC;
  // CopyGCCore does not check this itself, and a tile is tied to one screen and depth.
  if (src->screen != dst->screen || src->depth != dst->depth) return BadMatch;
  int result = CopyGCCore(src, dst, r.valueMask());
  client->errorValue = ServerErrorValue;
  return result ? result : client->noClientException;
}

int SetDashes(ClientRecord* client) {
  xt::wire::SetDashes r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t n = r.dashesLen();
  // The length is in 4-byte units: 3 for the fixed part plus the dashes padded up, so 5 dashes
  // need 3 + 2 = 5. This must hold before the dash bytes are read.
  if (client->reqLen != 3 + (n + 3) / 4) return BadLength;
  if (n == 0) {
    client->errorValue = 0;
    return BadValue;
  }
  GCRecord* gc = LookupGC(client, r.gc(), SecurityWriteAccess);
  if (!gc) return BadGC;
  int result = SetGCDashes(gc, r.dashOffset(), n, r.dashes().data());
  client->errorValue = ServerErrorValue;
  return result ? result : client->noClientException;
}

int SetClipRectangles(ClientRecord* client) {
  xt::wire::SetClipRectangles r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint8_t ordering = r.ordering();
  if (ordering > 3) {
    client->errorValue = ordering;
    return BadValue;
  }
  GCRecord* gc = LookupGC(client, r.gc(), SecurityWriteAccess);
  if (!gc) return BadGC;
  // The fixed part takes 3 words and each rectangle 2, so a valid length is odd: two rectangles
  // give 7.
  if (!(client->reqLen & 1)) return BadLength;
  auto list = r.rectangles();
  int n = static_cast<int>(list.size());
  xRectangle* rects = nullptr;
  if (n) {
    rects = XallocArray<xRectangle>(static_cast<size_t>(n));
    if (!rects) return BadAlloc;
    for (int i = 0; i < n; ++i) {
      auto rect = list[static_cast<uint64_t>(i)];
      rects[i] = {rect.x(), rect.y(), rect.width(), rect.height()};
    }
  }
  int result = SetGCClipRectangles(gc, r.clipXOrigin(), r.clipYOrigin(), n, rects, ordering);
  // SetGCClipRectangles works on its own copy, so this array is freed on success and failure
  // alike.
  XallocFree(rects);
  return result ? result : client->noClientException;
}

int FreeGC(ClientRecord* client) {
  xt::wire::FreeGC r(client);
  if (!r.sizeMatches()) return BadLength;
  GCRecord* gc = LookupGC(client, r.gc(), SecurityDestroyAccess);
  if (!gc) return BadGC;
  // The GC is released through its resource entry, so the ID goes with it; calling DisposeGC
  // directly would leave the ID pointing at freed memory.
  FreeResourceID(r.gc(), RT_NONE);
  return client->noClientException;
}

}  // namespace

void RegisterGCRequests() {
  using xt::wire::Opcode;
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::CreateGC::kOpcode), CreateGC, nullptr},
      {Opcode(xt::wire::ChangeGC::kOpcode), ChangeGC, nullptr},
      {Opcode(xt::wire::CopyGC::kOpcode), CopyGC, nullptr},
      {Opcode(xt::wire::SetDashes::kOpcode), SetDashes, nullptr},
      {Opcode(xt::wire::SetClipRectangles::kOpcode), SetClipRectangles, nullptr},
      {Opcode(xt::wire::FreeGC::kOpcode), FreeGC, nullptr},
  };
  // The count comes from the table itself, so a new request needs only another row above.
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
