// Drawing, pixmap and image requests: they check the request, find the
// drawable and the GC, bring the GC up to date and call its drawing
// operation or a screen procedure; no pixel work happens here.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/os/connection.h"
#include "core/os/dispatch.h"
#include "core/os/security_hooks.h"
#include "core/os/xalloc.h"
#include "core/protocol/draw_device.h"
#include "core/protocol/drawing.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/protocol/screen.h"

bool CopyBatchRequest = false;
uint32_t CopyBatchIDs[3];

namespace {

DrawableRecord* LookupDrawable(ClientRecord* client, uint32_t id, uint32_t access) {
  if (client->trustLevel == XSecurityClientTrusted && client->lastDrawableID == id && client->lastDrawable)
    return client->lastDrawable;
  return static_cast<DrawableRecord*>(CheckedLookupResourceOfClass(client, id, RC_DRAWABLE, access));
}

// Items of `size` bytes after a `head`-byte header; the caller has checked
// the minimum length.
uint64_t Items(const ClientRecord* c, uint64_t head, uint64_t size) { return (uint64_t{c->reqLen} * 4 - head) / size; }

template <typename T>
T* Decode(const Req& r, uint64_t off, uint64_t n, T (*one)(const Req&, uint64_t)) {
  T* out = XallocArray<T>(n ? n : 1);
  if (!out) return nullptr;
  for (uint64_t i = 0; i < n; ++i) out[i] = one(r, off + i * sizeof(T));
  return out;
}

// Inlined into the decoding loops (one call an item otherwise).
[[gnu::always_inline]] inline DDXPoint PointAt(const Req& r, uint64_t off) { return {r.i16(off), r.i16(off + 2)}; }
[[gnu::always_inline]] inline xSegment SegmentAt(const Req& r, uint64_t off) {
  return {r.i16(off), r.i16(off + 2), r.i16(off + 4), r.i16(off + 6)};
}
[[gnu::always_inline]] inline xRectangle RectAt(const Req& r, uint64_t off) {
  return {r.i16(off), r.i16(off + 2), r.u16(off + 4), r.u16(off + 6)};
}
[[gnu::always_inline]] inline xArc ArcAt(const Req& r, uint64_t off) {
  return {r.i16(off), r.i16(off + 2), r.u16(off + 4), r.u16(off + 6), r.i16(off + 8), r.i16(off + 10)};
}

// A decoded list that lives on the stack when it is short.
template <typename T, T (*One)(const Req&, uint64_t), size_t kInline = 16>
class DecodedList {
 public:
  DecodedList(const Req& r, uint64_t off, uint64_t n) {
    if (n > kInline) {
      items_ = Decode<T>(r, off, n, One);
      return;
    }
    for (uint64_t i = 0; i < n; ++i) inline_[i] = One(r, off + i * sizeof(T));
    items_ = inline_;
  }
  ~DecodedList() {
    if (items_ != inline_) XallocFree(items_);
  }
  DecodedList(const DecodedList&) = delete;
  DecodedList& operator=(const DecodedList&) = delete;
  T* get() const { return items_; }

 private:
  T inline_[kInline];
  T* items_ = nullptr;
};

}  // namespace

GCRecord* LookupDrawingGC(ClientRecord* client, uint32_t id, uint32_t access) {
  if (client->trustLevel == XSecurityClientTrusted && client->lastGCID == id && client->lastGC) return client->lastGC;
  return static_cast<GCRecord*>(CheckedLookupResourceOfType(client, id, RT_GC, access));
}

int PrepareDrawableAndGC(ClientRecord* client, uint32_t did, uint32_t gid, DrawableRecord** dOut, GCRecord** gOut) {
  DrawableRecord* d;
  GCRecord* gc;
  ClientRecord::DrawPair* pairs = client->drawPairs;
  const bool trusted = client->trustLevel == XSecurityClientTrusted;
  if (gid && gid == client->lastGCID && did == client->lastDrawableID && client->lastGC && client->lastDrawable &&
      trusted) {
    d = client->lastDrawable;
    gc = client->lastGC;
  } else if (gid && trusted && pairs[1].gcID == gid && pairs[1].drawableID == did) {
    // The pair before the last (a GC taking turns between two drawables).
    std::swap(pairs[0], pairs[1]);
    d = pairs[0].drawable;
    gc = pairs[0].gc;
    client->lastDrawable = d;
    client->lastDrawableID = did;
    client->lastGC = gc;
    client->lastGCID = gid;
  } else {
    d = LookupDrawable(client, did, SecurityWriteAccess);
    if (!d) {
      client->errorValue = did;
      return BadDrawable;
    }
    // An InputOnly window is a drawable that cannot be drawn into.
    if (d->type == UNDRAWABLE_WINDOW) return BadMatch;
    gc = LookupDrawingGC(client, gid, SecurityReadAccess);
    if (!gc) {
      client->errorValue = gid;
      return BadGC;
    }
    if (gc->depth != d->depth || gc->screen != d->screen) return BadMatch;
    client->lastDrawable = d;
    client->lastDrawableID = did;
    client->lastGC = gc;
    client->lastGCID = gid;
    if (pairs[0].gcID != gid || pairs[0].drawableID != did) pairs[1] = pairs[0];
    pairs[0] = ClientRecord::DrawPair{did, gid, d, gc};
  }
  if (gc->serialNumber != d->serialNumber) ValidateGCIfNeeded(d, gc);
  *dOut = d;
  *gOut = gc;
  return Success;
}

// The checks of the handlers below, apart from the drawable and GC.
bool DrawRequestBytesAreSound(int opcode, uint32_t reqLen, const uint8_t* request) {
  switch (opcode) {
    case 64:  // PolyPoint
    case 65:  // PolyLine
      return reqLen >= 3 && request[1] <= CoordModePrevious;
    case 66:  // PolySegment
    case 67:  // PolyRectangle
    case 70:  // PolyFillRectangle
      return reqLen >= 3 && (reqLen & 1);
    case 68:  // PolyArc
    case 71:  // PolyFillArc
      return reqLen >= 3 && (uint64_t{reqLen} * 4 - 12) % 12 == 0;
    case 69:  // FillPoly
      return reqLen >= 4 && request[12] <= Convex && request[13] <= CoordModePrevious;
    default: return false;
  }
}

namespace {

int PolyPointRequest(ClientRecord* client) {
  if (client->reqLen < 3) return BadLength;
  Req r(client);
  uint8_t mode = r.u8(1);
  if (mode > CoordModePrevious) {
    client->errorValue = mode;
    return BadValue;
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.u32(4), r.u32(8), &d, &gc)) return e;
  uint64_t n = client->reqLen - 3;
  if (n) {
    DecodedList<DDXPoint, PointAt> pts(r, 12, n);
    if (!pts.get()) return BadAlloc;
    gc->ops->PolyPoint(d, gc, mode, static_cast<int>(n), pts.get());
  }
  return client->noClientException;
}

int PolyLineRequest(ClientRecord* client) {
  if (client->reqLen < 3) return BadLength;
  Req r(client);
  uint8_t mode = r.u8(1);
  if (mode > CoordModePrevious) {
    client->errorValue = mode;
    return BadValue;
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.u32(4), r.u32(8), &d, &gc)) return e;
  uint64_t n = client->reqLen - 3;
  if (n > 1) {
    DDXPoint* pts = Decode<DDXPoint>(r, 12, n, PointAt);
    if (!pts) return BadAlloc;
    gc->ops->Polylines(d, gc, mode, static_cast<int>(n), pts);
    XallocFree(pts);
  }
  return client->noClientException;
}

int PolySegmentRequest(ClientRecord* client) {
  if (client->reqLen < 3) return BadLength;
  Req r(client);
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.u32(4), r.u32(8), &d, &gc)) return e;
  if (!(client->reqLen & 1)) return BadLength;
  uint64_t n = Items(client, 12, 8);
  if (n) {
    xSegment* segs = Decode<xSegment>(r, 12, n, SegmentAt);
    if (!segs) return BadAlloc;
    gc->ops->PolySegment(d, gc, static_cast<int>(n), segs);
    XallocFree(segs);
  }
  return client->noClientException;
}

int RectanglesRequest(ClientRecord* client, bool fill) {
  if (client->reqLen < 3) return BadLength;
  Req r(client);
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.u32(4), r.u32(8), &d, &gc)) return e;
  if (!(client->reqLen & 1)) return BadLength;
  uint64_t n = Items(client, 12, 8);
  if (n) {
    xRectangle* rects = Decode<xRectangle>(r, 12, n, RectAt);
    if (!rects) return BadAlloc;
    if (fill)
      gc->ops->PolyFillRect(d, gc, static_cast<int>(n), rects);
    else
      gc->ops->PolyRectangle(d, gc, static_cast<int>(n), rects);
    XallocFree(rects);
  }
  return client->noClientException;
}
int PolyRectangleRequest(ClientRecord* c) { return RectanglesRequest(c, false); }
int PolyFillRectangleRequest(ClientRecord* c) { return RectanglesRequest(c, true); }

int ArcsRequest(ClientRecord* client, bool fill) {
  if (client->reqLen < 3) return BadLength;
  Req r(client);
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.u32(4), r.u32(8), &d, &gc)) return e;
  if ((uint64_t{client->reqLen} * 4 - 12) % 12) return BadLength;
  uint64_t n = Items(client, 12, 12);
  if (n) {
    xArc* arcs = Decode<xArc>(r, 12, n, ArcAt);
    if (!arcs) return BadAlloc;
    if (fill)
      gc->ops->PolyFillArc(d, gc, static_cast<int>(n), arcs);
    else
      gc->ops->PolyArc(d, gc, static_cast<int>(n), arcs);
    XallocFree(arcs);
  }
  return client->noClientException;
}
int PolyArcRequest(ClientRecord* c) { return ArcsRequest(c, false); }
int PolyFillArcRequest(ClientRecord* c) { return ArcsRequest(c, true); }

int FillPolyRequest(ClientRecord* client) {
  if (client->reqLen < 4) return BadLength;
  Req r(client);
  uint8_t shape = r.u8(12), mode = r.u8(13);
  if (shape > Convex) {
    client->errorValue = shape;
    return BadValue;
  }
  if (mode > CoordModePrevious) {
    client->errorValue = mode;
    return BadValue;
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.u32(4), r.u32(8), &d, &gc)) return e;
  uint64_t n = client->reqLen - 4;
  if (n) {
    DDXPoint* pts = Decode<DDXPoint>(r, 16, n, PointAt);
    if (!pts) return BadAlloc;
    gc->ops->FillPolygon(d, gc, shape, mode, static_cast<int>(n), pts);
    XallocFree(pts);
  }
  return client->noClientException;
}

int CreatePixmapRequest(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  uint32_t pid = r.u32(4);
  client->errorValue = pid;
  if (!IsNewClientID(pid, client)) return BadIDChoice;
  uint32_t did = r.u32(8);
  DrawableRecord* d = LookupDrawable(client, did, SecurityReadAccess);
  if (!d) {
    client->errorValue = did;
    return BadDrawable;
  }
  uint16_t w = r.u16(12), h = r.u16(14);
  if (!w || !h) {
    client->errorValue = 0;
    return BadValue;
  }
  uint8_t depth = r.u8(1);
  ScreenRecord* s = d->screen;
  if (!ScreenHasDepth(s, depth)) {
    client->errorValue = depth;
    return BadValue;
  }
  PixmapRecord* p = s->CreatePixmap ? s->CreatePixmap(s, w, h, depth) : nullptr;
  if (!p) return BadAlloc;
  p->drawable.serialNumber = NextSerialNumber();
  p->drawable.id = pid;
  if (!AddResource(pid, RT_PIXMAP, p)) return BadAlloc;
  return client->noClientException;
}

int FreePixmapRequest(ClientRecord* client) {
  if (client->reqLen != 2) return BadLength;
  Req r(client);
  uint32_t id = r.u32(4);
  if (!CheckedLookupResourceOfType(client, id, RT_PIXMAP, SecurityDestroyAccess)) {
    client->errorValue = id;
    return BadPixmap;
  }
  FreeResourceID(id, RT_NONE);
  return client->noClientException;
}

int ClearAreaRequest(ClientRecord* client) {
  if (client->reqLen != 4) return BadLength;
  Req r(client);
  WindowRecord* w = CheckedLookupWindow(r.u32(4), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  if (w->drawable.cls == InputOnly) {
    client->errorValue = w->drawable.id;
    return BadMatch;
  }
  uint8_t exposures = r.u8(1);
  if (exposures > 1) {
    client->errorValue = exposures;
    return BadValue;
  }
  ScreenRecord* s = w->drawable.screen;
  if (s->ClearWindowArea) s->ClearWindowArea(w, r.i16(8), r.i16(10), r.u16(12), r.u16(14), exposures);
  return client->noClientException;
}

bool CopyBatchApplies(ClientRecord* client) {
  return CopyBatchingOn && client->readRequest == ReadNextRequest;
}

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Whether the request after this one is another copy of the same opcode
// and, when ids are given, of those drawables and that GC.
bool NextRequestIsCopy(ClientRecord* client, int opcode, const uint32_t ids[3]) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || !conn->input || !MaskHas(ClientsWithInput, conn->fd)) return false;
  InputBuffer* in = conn->input;
  const uint8_t* next = in->bufptr + in->lenLastReq;
  const uint8_t* end = in->buffer + in->bufcnt;
  if (next + 16 > end || next[0] != opcode) return false;
  // Only CopyArea (7 words) and CopyPlane (8 words) are looked into.
  uint16_t len = client->swapped ? static_cast<uint16_t>((next[2] << 8) | next[3]) : GetLE16(next + 2);
  if (len != (opcode == 62 ? 7 : 8) || next + uint64_t{len} * 4 > end) return false;
  if (!ids[0] && !ids[1] && !ids[2]) return true;
  uint32_t dst = ids[0], src = ids[1], gc = ids[2];
  if (client->swapped) {
    dst = Swap32(dst);
    src = Swap32(src);
    gc = Swap32(gc);
  }
  return GetLE32(next + 8) == dst && GetLE32(next + 4) == src && GetLE32(next + 12) == gc;
}

// A pending batch is joined only by copies of its drawables and GC, as they
// were when it began.
bool CopyBatchPending() { return gDrawDevice.copyBatchPending && gDrawDevice.copyBatchPending(); }

bool CopyBatchable(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc) {
  if (CopyBatchPending()) return gDrawDevice.copyBatchSerialsMatch(src, dst, gc);
  if (gc->graphicsExposures || gc->alu != GXcopy) return false;
  bool srcWin = src->type != DRAWABLE_PIXMAP, dstWin = dst->type != DRAWABLE_PIXMAP;
  if (srcWin != dstWin) return true;
  return srcWin && src == dst;
}

void FlushBatchIfPending() {
  if (CopyBatchPending()) gDrawDevice.flushCopyBatch();
}

int LookupCopySource(ClientRecord* client, uint32_t sid, DrawableRecord* dst, bool sameDepth, DrawableRecord** out) {
  if (sid == dst->id) {
    *out = dst;
    return Success;
  }
  DrawableRecord* src = LookupDrawable(client, sid, SecurityReadAccess);
  if (!src) {
    client->errorValue = sid;
    return BadDrawable;
  }
  if (src->type == UNDRAWABLE_WINDOW) return BadMatch;
  if (src->screen != dst->screen || (sameDepth && src->depth != dst->depth)) {
    client->errorValue = dst->id;
    return BadMatch;
  }
  *out = src;
  return Success;
}

void SendCopyExposures(ClientRecord* client, GCRecord* gc, Region* region, uint32_t dstId, int major) {
  if (gc->graphicsExposures) {
    ScreenRecord* s = gc->screen;
    if (s->SendGraphicsExposeEvents) s->SendGraphicsExposeEvents(client, region, dstId, major, 0);
  }
  if (region) miFreeRegion(region);
}

int CopyAreaChecked(ClientRecord* client) {
  if (client->reqLen != 7) return BadLength;
  Req r(client);
  uint32_t sid = r.u32(4), did = r.u32(8), gid = r.u32(12);
  if (CopyBatchApplies(client)) {
    DrawableRecord* d0 = LookupDrawable(client, did, SecurityReadAccess);
    DrawableRecord* s0 = LookupDrawable(client, sid, SecurityReadAccess);
    if (!d0) {
      client->errorValue = did;
      return BadDrawable;
    }
    if (!s0) {
      client->errorValue = sid;
      return BadDrawable;
    }
    if (d0->type == UNDRAWABLE_WINDOW || s0->type == UNDRAWABLE_WINDOW) return BadMatch;
    if (!LookupDrawingGC(client, gid, SecurityUnknownAccess)) {
      client->errorValue = gid;
      return BadGC;
    }
    if (NextRequestIsCopy(client, 62, CopyBatchIDs)) {
      DrawableRecord* d;
      GCRecord* gc;
      if (int e = PrepareDrawableAndGC(client, did, gid, &d, &gc)) return e;
      DrawableRecord* src;
      if (int e = LookupCopySource(client, sid, d, true, &src)) return e;
      if (CopyBatchable(src, d, gc)) {
        CopyBatchRequest = true;
        CopyBatchIDs[0] = did;
        CopyBatchIDs[1] = sid;
        CopyBatchIDs[2] = gid;
      } else {
        FlushBatchIfPending();
      }
    } else {
      FlushBatchIfPending();
    }
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, did, gid, &d, &gc)) {
    CopyBatchRequest = false;
    return e;
  }
  DrawableRecord* src;
  if (int e = LookupCopySource(client, sid, d, true, &src)) {
    CopyBatchRequest = false;
    return e;
  }
  Region* exposed = gc->ops->CopyArea(src, d, gc, r.i16(16), r.i16(18), r.u16(24), r.u16(26), r.i16(20), r.i16(22));
  CopyBatchRequest = false;
  SendCopyExposures(client, gc, exposed, did, 62);
  return client->noClientException;
}

int CopyPlaneChecked(ClientRecord* client) {
  if (client->reqLen != 8) return BadLength;
  Req r(client);
  uint32_t sid = r.u32(4), did = r.u32(8), gid = r.u32(12);
  DrawableRecord* d0 = LookupDrawable(client, did, SecurityReadAccess);
  if (!d0) {
    client->errorValue = did;
    return BadDrawable;
  }
  DrawableRecord* s0 = LookupDrawable(client, sid, SecurityReadAccess);
  if (!s0) {
    client->errorValue = sid;
    return BadDrawable;
  }
  if (d0->type == UNDRAWABLE_WINDOW || s0->type == UNDRAWABLE_WINDOW) return BadMatch;
  if (!LookupDrawingGC(client, gid, SecurityUnknownAccess)) {
    client->errorValue = gid;
    return BadGC;
  }
  uint32_t plane = r.u32(28);
  if (plane == 0 || (plane & (plane - 1)) || (s0->depth < 32 && plane > (1u << (s0->depth - 1)))) {
    client->errorValue = plane;
    return BadValue;
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (CopyBatchApplies(client)) {
    static const uint32_t kNone[3] = {0, 0, 0};
    if (NextRequestIsCopy(client, 63, kNone)) {
      if (int e = PrepareDrawableAndGC(client, did, gid, &d, &gc)) return e;
      DrawableRecord* src;
      if (int e = LookupCopySource(client, sid, d, false, &src)) return e;
      if (gDrawDevice.canBatchCopy && gDrawDevice.canBatchCopy(src, d, gc))
        CopyBatchRequest = true;
      else
        FlushBatchIfPending();
    } else {
      FlushBatchIfPending();
    }
  }
  if (int e = PrepareDrawableAndGC(client, did, gid, &d, &gc)) {
    CopyBatchRequest = false;
    return e;
  }
  DrawableRecord* src;
  if (int e = LookupCopySource(client, sid, d, false, &src)) {
    CopyBatchRequest = false;
    return e;
  }
  Region* exposed =
      gc->ops->CopyPlane(src, d, gc, r.i16(16), r.i16(18), r.u16(24), r.u16(26), r.i16(20), r.i16(22), plane);
  CopyBatchRequest = false;
  SendCopyExposures(client, gc, exposed, did, 63);
  return client->noClientException;
}

// A copy that fails leaves no batch pending behind it: the requests that
// follow must not be drawn before the batched copies.
int CopyAreaRequest(ClientRecord* client) {
  int result = CopyAreaChecked(client);
  if (result != Success) {
    CopyBatchRequest = false;
    FlushBatchIfPending();
  }
  return result;
}

int CopyPlaneRequest(ClientRecord* client) {
  int result = CopyPlaneChecked(client);
  if (result != Success) {
    CopyBatchRequest = false;
    FlushBatchIfPending();
  }
  return result;
}

uint64_t ZBytesPerLine(uint64_t width, int depth) { return PaddedBytesForDepth(width, depth); }

}  // namespace

void SwapZImagePixels(uint8_t* rows, uint64_t rowBytes, uint64_t height, uint64_t width, int depth) {
  if (screenInfo.imageByteOrder != 0 || depth <= 1 || depth > 32) return;
  int bytes = DepthPadInfo[depth].bitsPerPixel / 8;
  if (bytes < 2) return;
  uint64_t n = std::min<uint64_t>(width, rowBytes / static_cast<uint64_t>(bytes));
  // Rows without padding are one run.
  if (n * static_cast<uint64_t>(bytes) == rowBytes) {
    n *= height;
    height = 1;
  }
  for (uint64_t y = 0; y < height; ++y) {
    uint8_t* p = rows + y * rowBytes;
    if (bytes == 4) {
      SwapPixels32(p, n);
    } else if (bytes == 2) {
      for (uint64_t x = 0; x < n; ++x, p += 2) std::swap(p[0], p[1]);
    } else if (bytes == 3) {
      SwapPixels24(p, n);
    } else {
      for (uint64_t x = 0; x < n; ++x, p += bytes) std::reverse(p, p + bytes);
    }
  }
}

namespace {

int PutImageRequest(ClientRecord* client) {
  if (client->reqLen < 6) return BadLength;
  Req r(client);
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.u32(4), r.u32(8), &d, &gc)) return e;
  uint8_t format = r.u8(1);
  uint16_t width = r.u16(12), height = r.u16(14);
  int16_t x = r.i16(16), y = r.i16(18);
  uint8_t leftPad = r.u8(20), depth = r.u8(21);
  uint64_t bpl;
  switch (format) {
    case XYBitmap:
      if (depth != 1 || leftPad >= 16) return BadMatch;
      bpl = ((uint64_t{width} + leftPad + 15) / 8) & ~uint64_t{1};
      break;
    case XYPixmap:
      if (depth != d->depth || leftPad >= 16) return BadMatch;
      bpl = (((uint64_t{width} + leftPad + 15) / 8) & ~uint64_t{1}) * depth;
      break;
    case ZPixmap:
      if (depth != d->depth || leftPad != 0) return BadMatch;
      bpl = ZBytesPerLine(width, depth);
      break;
    default:
      client->errorValue = format;
      return BadValue;
  }
  uint64_t bytes = bpl * height;
  if (uint64_t{client->reqLen} != 6 + (bytes + 3) / 4) return BadLength;
  const uint8_t* data = r.data(24, bytes);
  if (!data && bytes) return BadLength;
  // Least significant byte first rows the device takes as they are.
  if (format == ZPixmap && screenInfo.imageByteOrder == 0 && gDrawDevice.putZImageLsb &&
      gDrawDevice.putZImageLsb(d, gc, x, y, width, height, data))
    return client->noClientException;
  // The request is ours to change: its pixels become the device's order.
  if (format == ZPixmap) SwapZImagePixels(const_cast<uint8_t*>(data), bpl, height, width, depth);
  gc->ops->PutImage(d, gc, depth, x, y, width, height, leftPad, format,
                    reinterpret_cast<char*>(const_cast<uint8_t*>(data)));
  return client->noClientException;
}

}  // namespace

namespace {
// The screen's own GetImage reads least significant byte first rows itself.
bool LsbGetImage(const ScreenRecord* s, int depth) {
  return screenInfo.imageByteOrder == 0 && (s->directSlots & kDirectGetImage) && gDrawDevice.zImageLsbRows &&
         gDrawDevice.getZImageLsb && gDrawDevice.zImageLsbRows(depth);
}

// The band GetImage replies go out through. Bands up to kKeptBand bytes
// reuse one buffer kept from reply to reply (a reply of a few tens of
// kilobytes is otherwise mostly the allocation and first touch of its
// band); larger ones are allocated for the reply. Not reentrant: one
// GetImage runs at a time.
class BandBuffer {
 public:
  static constexpr uint64_t kKeptBand = 256 * 1024;
  BandBuffer() = default;
  BandBuffer(const BandBuffer&) = delete;
  BandBuffer& operator=(const BandBuffer&) = delete;
  ~BandBuffer() {
    if (own_) XallocFree(own_);
  }
  // Bytes that are 0 when `clear`, else whatever the last reply left.
  uint8_t* Take(uint64_t bytes, bool clear) {
    if (bytes > kKeptBand) {
      own_ = static_cast<uint8_t*>(clear ? XallocZeroed(1, bytes) : Xalloc(bytes));
      return own_;
    }
    if (bytes > keptSize_) {
      auto* grown = static_cast<uint8_t*>(Xalloc(bytes));
      if (!grown) return nullptr;
      XallocFree(kept_);
      kept_ = grown;
      keptSize_ = bytes;
    }
    if (clear) std::memset(kept_, 0, bytes);
    return kept_;
  }

 private:
  static inline uint8_t* kept_ = nullptr;
  static inline uint64_t keptSize_ = 0;
  uint8_t* own_ = nullptr;
};
}  // namespace

int GetImageCore(ClientRecord* client, int format, uint32_t did, int x, int y, int width, int height,
                 uint32_t planeMask, uint8_t** imageOut) {
  if (format != XYPixmap && format != ZPixmap) {
    client->errorValue = static_cast<uint32_t>(format);
    return BadValue;
  }
  DrawableRecord* d;
  // The old unchecked lookup is for trusted clients only: it would show an
  // untrusted one any window.
  if (BugCompatibilityMode && client->trustLevel == XSecurityClientTrusted) {
    d = client->lastDrawableID == did && client->lastDrawable
            ? client->lastDrawable
            : static_cast<DrawableRecord*>(LookupResourceOfClass(did, RC_DRAWABLE));
    if (!d) {
      client->errorValue = did;
      return BadDrawable;
    }
  } else {
    d = LookupDrawable(client, did, SecurityReadAccess);
    if (!d) {
      client->errorValue = did;
      return BadDrawable;
    }
    if (d->type == UNDRAWABLE_WINDOW) return BadMatch;
  }
  uint32_t visual = 0;
  int64_t x2 = int64_t{x} + width, y2 = int64_t{y} + height;
  WindowRecord* w = nullptr;
  if (d->type == DRAWABLE_PIXMAP) {
    if (x < 0 || y < 0 || x2 > d->width || y2 > d->height) return BadMatch;
  } else {
    w = reinterpret_cast<WindowRecord*>(d);
    if (!IsViewable(w)) return BadMatch;
    ScreenRecord* s = d->screen;
    int64_t ax = int64_t{d->x} + x, ay = int64_t{d->y} + y;
    int bw = w->borderWidth;
    if (ax < 0 || ay < 0 || ax + width > s->width || ay + height > s->height) return BadMatch;
    if (x < -bw || y < -bw || x2 > int64_t{d->width} + bw || y2 > int64_t{d->height} + bw) return BadMatch;
    visual = WindowVisual(w);
  }
  uint64_t lineSize, image;
  int depth = d->depth;
  uint32_t topPlane = depth >= 32 ? 0x80000000u : (1u << (depth - 1));
  if (format == ZPixmap) {
    lineSize = ZBytesPerLine(static_cast<uint64_t>(width), depth);
    image = lineSize * static_cast<uint64_t>(height);
  } else {
    lineSize = ((static_cast<uint64_t>(width) + 15) / 8) & ~uint64_t{1};
    int planes = 0;
    for (uint32_t p = topPlane; p; p >>= 1)
      if (planeMask & p) planes++;
    image = static_cast<uint64_t>(planes) * lineSize * static_cast<uint64_t>(height);
  }
  // A reply never passes 4 GB: the 32-bit length field could not say it.
  if (image > 0xFFFFFFF0ull - 32) return BadAlloc;
  uint64_t limit = format == ZPixmap ? 65512 : 65512 / (depth ? depth : 1);
  uint8_t header[32];
  BeginReply(header, client, static_cast<uint32_t>((image + 3) / 4));
  header[1] = static_cast<uint8_t>(depth);
  PutLE32(header + 8, visual);
  ScreenRecord* s = d->screen;
  if (imageOut) {
    // Cleared, as the band below: a reply carries no bytes of the server's memory.
    auto* block = static_cast<uint8_t*>(XallocZeroed(1, image + 32));
    if (!block) return BadAlloc;
    std::memcpy(block, header, 32);
    uint8_t* pos = block + 32;
    if (lineSize && height) {
      if (format == ZPixmap) {
        if (LsbGetImage(s, depth) && gDrawDevice.getZImageLsb(d, x, y, width, height, planeMask, reinterpret_cast<char*>(pos))) {
          *imageOut = block;
          return Success;
        }
        s->GetImage(d, x, y, width, height, ZPixmap, planeMask, reinterpret_cast<char*>(pos));
      } else {
        for (uint32_t p = topPlane; p; p >>= 1)
          if (planeMask & p) {
            s->GetImage(d, x, y, width, height, XYPixmap, p, reinterpret_cast<char*>(pos));
            pos += lineSize * static_cast<uint64_t>(height);
          }
      }
      if (format == ZPixmap) SwapZImagePixels(pos, lineSize, static_cast<uint64_t>(height), width, depth);
    }
    *imageOut = block;
    return Success;
  }
  uint64_t lines = 0;
  if (lineSize && height) lines = lineSize < limit ? (limit / lineSize < static_cast<uint64_t>(height) ? limit / lineSize : static_cast<uint64_t>(height)) : 1;
  if (lines && lines < static_cast<uint64_t>(height)) {
    while (lines > 1 && ((lines * lineSize) & 1)) lines--;
    while ((lines * lineSize) & 1) lines++;
  }
  uint64_t bandBytes = lines * lineSize;
  // Deep Z rows the device reads straight into the band write every byte of
  // it; other rows are read into a cleared band.
  const bool direct = format == ZPixmap && (s->directSlots & kDirectGetImage) && gDrawDevice.readZImageRows;
  BandBuffer bandBuffer;
  uint8_t* band = nullptr;
  if (bandBytes) {
    band = bandBuffer.Take(bandBytes, !direct);
    if (!band) return BadAlloc;
  }
  bool cleared = !direct;
  WriteReplyToClient(client, 32, header);
  void* region = nullptr;
  bool censor = w && client->trustLevel != XSecurityClientTrusted;
  if (censor) {
    Region* v = WindowVisibleRegion(w);
    if (v) miOffsetRegion(v, -d->x, -d->y);
    region = v;
  }
  uint64_t sent = 0;
  auto sendBands = [&](int fmt, uint32_t mask) {
    for (uint64_t done = 0; done < static_cast<uint64_t>(height);) {
      uint64_t n = lines < static_cast<uint64_t>(height) - done ? lines : static_cast<uint64_t>(height) - done;
      // Rows already in the wire's byte order need no swap.
      bool ordered = direct && gDrawDevice.readZImageRows(d, x, y + static_cast<int>(done), width, static_cast<int>(n), mask,
                                                 screenInfo.imageByteOrder == 0, band);
      if (!ordered) {
        if (!cleared) {
          std::memset(band, 0, bandBytes);
          cleared = true;
        }
        ordered = fmt == ZPixmap && LsbGetImage(s, depth) &&
                  gDrawDevice.getZImageLsb(d, x, y + static_cast<int>(done), width, static_cast<int>(n), mask,
                                  reinterpret_cast<char*>(band));
      }
      if (!ordered)
        s->GetImage(d, x, y + static_cast<int>(done), width, static_cast<int>(n), fmt, mask,
                    reinterpret_cast<char*>(band));
      // Without the visible region nothing of the window may be shown.
      if (censor && gSecurityHooks.blankTrustedAreas)
        gSecurityHooks.blankTrustedAreas(client, region, static_cast<int>(lineSize), d, x, y + static_cast<int>(done), width,
                                  static_cast<int>(n), fmt, band);
      if (fmt == ZPixmap && !ordered) SwapZImagePixels(band, lineSize, n, static_cast<uint64_t>(width), depth);
      WriteToClient(client, static_cast<int>(n * lineSize), band);
      sent += n * lineSize;
      done += n;
    }
  };
  if (band) {
    if (format == ZPixmap) {
      sendBands(ZPixmap, planeMask);
    } else {
      SetWritePadding(false);
      for (uint32_t p = topPlane; p; p >>= 1)
        if (planeMask & p) sendBands(XYPixmap, p);
      uint64_t want = ((image + 3) / 4) * 4;
      if (sent < want) {
        uint8_t pad[4] = {};
        WriteToClient(client, static_cast<int>(want - sent), pad);
      }
      SetWritePadding(true);
    }
  }
  if (region) miFreeRegion(static_cast<Region*>(region));
  return client->noClientException;
}

namespace {

int GetImageRequest(ClientRecord* client) {
  if (client->reqLen != 5) return BadLength;
  Req r(client);
  return GetImageCore(client, r.u8(1), r.u32(4), r.i16(8), r.i16(10), r.u16(12), r.u16(14), r.u32(16), nullptr);
}

int ForceScreenSaverRequest(ClientRecord* client) {
  if (client->reqLen != 1) return BadLength;
  Req r(client);
  uint8_t mode = r.u8(1);
  if (mode > 1) {
    client->errorValue = mode;
    return BadValue;
  }
  return Success;
}

}  // namespace

void RegisterDrawingRequests() {
  static const CoreRequest kTable[] = {
      {53, CreatePixmapRequest, nullptr}, {54, FreePixmapRequest, nullptr},     {61, ClearAreaRequest, nullptr},
      {62, CopyAreaRequest, nullptr},     {63, CopyPlaneRequest, nullptr},      {64, PolyPointRequest, nullptr},
      {65, PolyLineRequest, nullptr},     {66, PolySegmentRequest, nullptr},    {67, PolyRectangleRequest, nullptr},
      {68, PolyArcRequest, nullptr},      {69, FillPolyRequest, nullptr},       {70, PolyFillRectangleRequest, nullptr},
      {71, PolyFillArcRequest, nullptr},  {72, PutImageRequest, nullptr},       {73, GetImageRequest, nullptr},
      {115, ForceScreenSaverRequest, nullptr},
  };
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
