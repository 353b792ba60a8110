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

namespace {

GCRecord* LookupGC(ClientRecord* client, uint32_t id, uint32_t access) {
  if (client->trustLevel == XSecurityClientTrusted && client->lastGCID == id && client->lastGC) return client->lastGC;
  auto* gc = static_cast<GCRecord*>(CheckedLookupResourceOfType(client, id, RT_GC, access));
  if (!gc) client->errorValue = id;
  return gc;
}

int CreateGC(ClientRecord* client) {
  Req r(client);
  if (client->reqLen < 4) return BadLength;
  uint32_t gid = r.u32(4);
  client->errorValue = gid;
  if (!IsNewClientID(gid, client)) return BadIDChoice;
  uint32_t did = r.u32(8);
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
  uint32_t mask = r.u32(12);
  uint32_t n = static_cast<uint32_t>(__builtin_popcount(mask));
  if (client->reqLen != 4 + n) return BadLength;
  uint32_t values[32];
  for (uint32_t i = 0; i < n; ++i) values[i] = r.u32(16 + 4 * uint64_t{i});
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
  Req r(client);
  if (client->reqLen < 3) return BadLength;
  GCRecord* gc = LookupGC(client, r.u32(4), SecurityWriteAccess);
  if (!gc) return BadGC;
  uint32_t mask = r.u32(8);
  uint32_t n = static_cast<uint32_t>(__builtin_popcount(mask));
  if (client->reqLen != 3 + n) return BadLength;
  uint32_t values[32];
  for (uint32_t i = 0; i < n; ++i) values[i] = r.u32(12 + 4 * uint64_t{i});
  int result = ChangeGCCore(client, gc, mask, values, nullptr);
  client->errorValue = ServerErrorValue;
  return result ? result : client->noClientException;
}

int CopyGC(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  GCRecord* src = LookupGC(client, r.u32(4), SecurityReadAccess);
  if (!src) return BadGC;
  GCRecord* dst = LookupGC(client, r.u32(8), SecurityWriteAccess);
  if (!dst) return BadGC;
  if (src->screen != dst->screen || src->depth != dst->depth) return BadMatch;
  int result = CopyGCCore(src, dst, r.u32(12));
  client->errorValue = ServerErrorValue;
  return result ? result : client->noClientException;
}

int SetDashes(ClientRecord* client) {
  Req r(client);
  if (client->reqLen < 3) return BadLength;
  uint32_t n = r.u16(10);
  if (client->reqLen != 3 + (n + 3) / 4) return BadLength;
  if (n == 0) {
    client->errorValue = 0;
    return BadValue;
  }
  GCRecord* gc = LookupGC(client, r.u32(4), SecurityWriteAccess);
  if (!gc) return BadGC;
  int result = SetGCDashes(gc, r.u16(8), n, r.data(12, n));
  client->errorValue = ServerErrorValue;
  return result ? result : client->noClientException;
}

int SetClipRectangles(ClientRecord* client) {
  Req r(client);
  if (client->reqLen < 3) return BadLength;
  uint8_t ordering = r.u8(1);
  if (ordering > 3) {
    client->errorValue = ordering;
    return BadValue;
  }
  GCRecord* gc = LookupGC(client, r.u32(4), SecurityWriteAccess);
  if (!gc) return BadGC;
  if (!(client->reqLen & 1)) return BadLength;
  int n = static_cast<int>((4 * uint64_t{client->reqLen} - 12) / 8);
  xRectangle* rects = nullptr;
  if (n) {
    rects = XallocArray<xRectangle>(static_cast<size_t>(n));
    if (!rects) return BadAlloc;
    for (int i = 0; i < n; ++i) {
      uint64_t off = 12 + 8 * static_cast<uint64_t>(i);
      rects[i] = {r.i16(off), r.i16(off + 2), r.u16(off + 4), r.u16(off + 6)};
    }
  }
  int result = SetGCClipRectangles(gc, r.i16(8), r.i16(10), n, rects, ordering);
  XallocFree(rects);
  return result ? result : client->noClientException;
}

int FreeGC(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  GCRecord* gc = LookupGC(client, r.u32(4), SecurityDestroyAccess);
  if (!gc) return BadGC;
  FreeResourceID(r.u32(4), RT_NONE);
  return client->noClientException;
}

}  // namespace

void RegisterGCRequests() {
  static const CoreRequest kTable[] = {
      {55, CreateGC, nullptr},         {56, ChangeGC, nullptr},  {57, CopyGC, nullptr},
      {58, SetDashes, nullptr},        {59, SetClipRectangles, nullptr}, {60, FreeGC, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
