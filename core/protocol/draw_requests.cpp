// Drawing, pixmap and image requests: they check the request, find the
// drawable and the GC, bring the GC up to date and call its drawing
// operation or a screen procedure; no pixel work happens here.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/security_hooks.h"
#include "core/os/xalloc.h"
#include "core/protocol/draw_device.h"
#include "core/protocol/drawing.h"
#include "core/protocol/gc.h"
#include "core/protocol/handlers.h"
#include "core/protocol/resource.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/wire/xproto.h"
#include "core/protocol/screen.h"

// The drawing handlers read a request through its wire view, refuse bad lengths and values, then
// take the drawable and GC from PrepareDrawableAndGC, which remembers the client's last two pairs
// and validates the GC. List items are decoded into an array and handed to an operation in
// gc->ops. The copy handlers also look at the next request in the input buffer, and raise
// CopyBatchRequest around the drawing call when the copy may be batched. GetImageCore reads pixels
// back band by band, after the reply header has gone out. Errors are returned as codes, the
// offending value usually left in client->errorValue.
bool CopyBatchRequest = false;
// Destination, source and GC of the last CopyArea found fit for a batch, in that order. While all
// three are 0, any following CopyArea counts as a match (see NextCopyMatches).
uint32_t CopyBatchIDs[3];

namespace {

// The remembered drawable is returned without looking at the access asked for, so only trusted
// clients get it; others go through the checked lookup each time.
DrawableRecord* LookupDrawable(ClientRecord* client, uint32_t id, uint32_t access) {
  if (client->trustLevel == XSecurityClientTrusted && client->lastDrawableID == id && client->lastDrawable)
    return client->lastDrawable;
  return static_cast<DrawableRecord*>(CheckedLookupResourceOfClass(client, id, RC_DRAWABLE, access));
}

using Op = xt::wire::MajorOpcode;

// The device's records of the list items. Inlined into the decoding loops
// (one call an item otherwise).
[[gnu::always_inline]] inline DDXPoint Decoded(const xt::wire::POINT& p) { return {p.x(), p.y()}; }
[[gnu::always_inline]] inline xSegment Decoded(const xt::wire::SEGMENT& s) { return {s.x1(), s.y1(), s.x2(), s.y2()}; }
[[gnu::always_inline]] inline xRectangle Decoded(const xt::wire::RECTANGLE& r) {
  return {r.x(), r.y(), r.width(), r.height()};
}
[[gnu::always_inline]] inline xArc Decoded(const xt::wire::ARC& a) {
  return {a.x(), a.y(), a.width(), a.height(), a.angle1(), a.angle2()};
}

// The whole items of a request's list, decoded into one allocation.
template <typename T, class List>
T* Decode(const List& list) {
  uint64_t n = list.size();
  // An empty list still asks for one item, so that a null result can be read by the callers as
  // BadAlloc. The caller frees the array with XallocFree.
  T* out = XallocArray<T>(n ? n : 1);
  if (!out) return nullptr;
  for (uint64_t i = 0; i < n; ++i) out[i] = Decoded(list[i]);
  return out;
}

// A decoded list that lives on the stack when it is short.
template <typename T, size_t kInline = 16>
class DecodedList {
 public:
  template <class List>
  explicit DecodedList(const List& list) {
    uint64_t n = list.size();
    // With the default size, 16 items stay in inline_ and a 17th sends the whole list to the heap.
    // If that allocation fails, items_ is null and get() must be tested before use.
    if (n > kInline) {
      items_ = Decode<T>(list);
      return;
    }
    for (uint64_t i = 0; i < n; ++i) inline_[i] = Decoded(list[i]);
    items_ = inline_;
  }
  ~DecodedList() {
    // Only a heap list is released; the inline array goes with the object.
    if (items_ != inline_) XallocFree(items_);
  }
  // A copy would point into the other object's inline_ array, or free the same heap list twice.
  DecodedList(const DecodedList&) = delete;
  DecodedList& operator=(const DecodedList&) = delete;
  T* get() const { return items_; }

 private:
  T inline_[kInline];
  T* items_ = nullptr;
};

}  // namespace

// As with LookupDrawable, the remembered GC is returned without regard to the access asked for,
// and so only to trusted clients.
GCRecord* LookupDrawingGC(ClientRecord* client, uint32_t id, uint32_t access) {
  if (client->trustLevel == XSecurityClientTrusted && client->lastGCID == id && client->lastGC) return client->lastGC;
  return static_cast<GCRecord*>(CheckedLookupResourceOfType(client, id, RT_GC, access));
}

// Tries the last pair, then the one before it, then the full lookup. The type, depth and screen
// checks are made only in the full lookup, because this function remembers a pair only once they
// have passed. The two outputs are written only on Success.
int PrepareDrawableAndGC(ClientRecord* client, uint32_t did, uint32_t gid, DrawableRecord** dOut, GCRecord** gOut) {
  DrawableRecord* d;
  GCRecord* gc;
  ClientRecord::DrawPair* pairs = client->drawPairs;
  const bool trusted = client->trustLevel == XSecurityClientTrusted;
  // A gid of 0 never takes either shortcut and goes to the full lookup, which reports it if no
  // such GC exists.
  if (gid && gid == client->lastGCID && did == client->lastDrawableID && client->lastGC && client->lastDrawable &&
      trusted) {
    d = client->lastDrawable;
    gc = client->lastGC;
  } else if (gid && trusted && pairs[1].gcID == gid && pairs[1].drawableID == did) {
    // The pair before the last (a GC taking turns between two drawables).
    std::swap(pairs[0], pairs[1]);
    // With a GC drawing into A and B in turn, each request finds its pair in slot 1, swaps it to
    // slot 0 and needs no resource lookup.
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
    // One GC serves drawables of its own depth and screen only, so the drawing operations need not
    // compare them again.
    if (gc->depth != d->depth || gc->screen != d->screen) return BadMatch;
    client->lastDrawable = d;
    client->lastDrawableID = did;
    client->lastGC = gc;
    client->lastGCID = gid;
    // The old first pair moves down only when it differs from the new one. Otherwise both slots
    // would hold the same pair and the older one would be lost.
    if (pairs[0].gcID != gid || pairs[0].drawableID != did) pairs[1] = pairs[0];
    pairs[0] = ClientRecord::DrawPair{did, gid, d, gc};
  }
  // The test is made for remembered pairs too: the GC or the drawable may have changed since they
  // were last used together, and the operations called next must fit this drawable.
  if (gc->serialNumber != d->serialNumber) ValidateGCIfNeeded(d, gc);
  *dOut = d;
  *gOut = gc;
  return Success;
}

// The checks of the handlers below, apart from the drawable and GC.
bool DrawRequestBytesAreSound(int opcode, uint32_t reqLen, const uint8_t* request) {
  // reqLen counts 4-byte units, the header included; the product is taken in 64 bits so that it
  // cannot wrap.
  const uint64_t bytes = uint64_t{reqLen} * 4;
  switch (static_cast<Op>(opcode)) {
    case Op::PolyPoint:
      return reqLen >= 3 && xt::wire::PolyPoint(request, bytes).coordinateMode() <= CoordModePrevious;
    case Op::PolyLine:
      return reqLen >= 3 && xt::wire::PolyLine(request, bytes).coordinateMode() <= CoordModePrevious;
    case Op::PolySegment:
    case Op::PolyRectangle:
    case Op::PolyFillRectangle:
      // The header is 3 units and each segment or rectangle 2, so whole lists have an odd length:
      // 7 units hold two items, 8 would leave half an item over.
      return reqLen >= 3 && (reqLen & 1);
    case Op::PolyArc:
    case Op::PolyFillArc:
      // Arcs are 12 bytes after a 12-byte header: 6 units (24 bytes) hold one arc, 7 units leave 4
      // bytes over and are refused.
      return reqLen >= 3 && (bytes - 12) % 12 == 0;
    case Op::FillPoly: {
      xt::wire::FillPoly r(request, bytes);
      return reqLen >= 4 && r.shape() <= Convex && r.coordinateMode() <= CoordModePrevious;
    }
    // Opcodes not handled above are answered false, so a new drawing request needs a case of its
    // own here.
    default: return false;
  }
}

namespace {

int PolyPointRequest(ClientRecord* client) {
  xt::wire::PolyPoint r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint8_t mode = r.coordinateMode();
  // The mode is tested before the lookups, so a bad mode is reported even when the drawable is bad
  // as well.
  if (mode > CoordModePrevious) {
    client->errorValue = mode;
    return BadValue;
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.drawable(), r.gc(), &d, &gc)) return e;
  auto points = r.points();
  uint64_t n = points.size();
  if (n) {
    // Up to 16 points are decoded on the stack, which spares small requests an allocation. An
    // empty list has had its drawable and GC checked and draws nothing.
    DecodedList<DDXPoint> pts(points);
    if (!pts.get()) return BadAlloc;
    gc->ops->PolyPoint(d, gc, mode, static_cast<int>(n), pts.get());
  }
  return client->noClientException;
}

int PolyLineRequest(ClientRecord* client) {
  xt::wire::PolyLine r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint8_t mode = r.coordinateMode();
  if (mode > CoordModePrevious) {
    client->errorValue = mode;
    return BadValue;
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.drawable(), r.gc(), &d, &gc)) return e;
  auto points = r.points();
  uint64_t n = points.size();
  // A line needs two points; with none or one the request succeeds and draws nothing.
  if (n > 1) {
    DDXPoint* pts = Decode<DDXPoint>(points);
    if (!pts) return BadAlloc;
    gc->ops->Polylines(d, gc, mode, static_cast<int>(n), pts);
    XallocFree(pts);
  }
  return client->noClientException;
}

int PolySegmentRequest(ClientRecord* client) {
  xt::wire::PolySegment r(client);
  if (!r.sizeAtLeast()) return BadLength;
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.drawable(), r.gc(), &d, &gc)) return e;
  // Tested after the lookups, so a bad drawable or GC is reported ahead of a half segment at the
  // end of the list.
  if (!(client->reqLen & 1)) return BadLength;
  auto segments = r.segments();
  uint64_t n = segments.size();
  if (n) {
    xSegment* segs = Decode<xSegment>(segments);
    if (!segs) return BadAlloc;
    gc->ops->PolySegment(d, gc, static_cast<int>(n), segs);
    XallocFree(segs);
  }
  return client->noClientException;
}

// PolyRectangle and PolyFillRectangle.
template <class Request>
int RectanglesRequest(ClientRecord* client) {
  Request r(client);
  if (!r.sizeAtLeast()) return BadLength;
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.drawable(), r.gc(), &d, &gc)) return e;
  if (!(client->reqLen & 1)) return BadLength;
  auto list = r.rectangles();
  uint64_t n = list.size();
  if (n) {
    xRectangle* rects = Decode<xRectangle>(list);
    if (!rects) return BadAlloc;
    // The opcode is known at compile time, so each instance holds only its own drawing call and
    // the two requests share all the checks.
    if constexpr (Request::kOpcode == Op::PolyFillRectangle)
      gc->ops->PolyFillRect(d, gc, static_cast<int>(n), rects);
    else
      gc->ops->PolyRectangle(d, gc, static_cast<int>(n), rects);
    XallocFree(rects);
  }
  return client->noClientException;
}
int PolyRectangleRequest(ClientRecord* c) { return RectanglesRequest<xt::wire::PolyRectangle>(c); }
int PolyFillRectangleRequest(ClientRecord* c) { return RectanglesRequest<xt::wire::PolyFillRectangle>(c); }

// PolyArc and PolyFillArc.
template <class Request>
int ArcsRequest(ClientRecord* client) {
  Request r(client);
  if (!r.sizeAtLeast()) return BadLength;
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.drawable(), r.gc(), &d, &gc)) return e;
  // sizeAtLeast has already passed, so the subtraction cannot go below zero. What remains must be
  // whole arcs.
  if ((uint64_t{client->reqLen} * 4 - Request::kFixedBytes) % xt::wire::ARC::kBytes) return BadLength;
  auto list = r.arcs();
  uint64_t n = list.size();
  if (n) {
    xArc* arcs = Decode<xArc>(list);
    if (!arcs) return BadAlloc;
    if constexpr (Request::kOpcode == Op::PolyFillArc)
      gc->ops->PolyFillArc(d, gc, static_cast<int>(n), arcs);
    else
      gc->ops->PolyArc(d, gc, static_cast<int>(n), arcs);
    XallocFree(arcs);
  }
  return client->noClientException;
}
int PolyArcRequest(ClientRecord* c) { return ArcsRequest<xt::wire::PolyArc>(c); }
int PolyFillArcRequest(ClientRecord* c) { return ArcsRequest<xt::wire::PolyFillArc>(c); }

int FillPolyRequest(ClientRecord* client) {
  xt::wire::FillPoly r(client);
  if (!r.sizeAtLeast()) return BadLength;
  uint8_t shape = r.shape(), mode = r.coordinateMode();
  // Shape comes before mode: when both are out of range, the shape is the value reported.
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
  if (int e = PrepareDrawableAndGC(client, r.drawable(), r.gc(), &d, &gc)) return e;
  auto points = r.points();
  uint64_t n = points.size();
  // A polygon of one or two points is still passed on; what it draws is left to the operation.
  if (n) {
    DDXPoint* pts = Decode<DDXPoint>(points);
    if (!pts) return BadAlloc;
    gc->ops->FillPolygon(d, gc, shape, mode, static_cast<int>(n), pts);
    XallocFree(pts);
  }
  return client->noClientException;
}

int CreatePixmapRequest(ClientRecord* client) {
  xt::wire::CreatePixmap r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t pid = r.pid();
  // Set ahead for BadIDChoice; the checks below replace it with the value they refuse.
  client->errorValue = pid;
  if (!IsNewClientID(pid, client)) return BadIDChoice;
  uint32_t did = r.drawable();
  // The drawable only names the screen. It is not drawn into, so an InputOnly window will do, and
  // its depth need not be that of the pixmap.
  DrawableRecord* d = LookupDrawable(client, did, SecurityReadAccess);
  if (!d) {
    client->errorValue = did;
    return BadDrawable;
  }
  uint16_t w = r.width(), h = r.height();
  if (!w || !h) {
    client->errorValue = 0;
    return BadValue;
  }
  uint8_t depth = r.depth();
  ScreenRecord* s = d->screen;
  if (!ScreenHasDepth(s, depth)) {
    client->errorValue = depth;
    return BadValue;
  }
  // A screen without the procedure is answered like one that ran out of memory.
  PixmapRecord* p = s->CreatePixmap ? s->CreatePixmap(s, w, h, depth) : nullptr;
  if (!p) return BadAlloc;
  // A new serial makes a GC validated for some other drawable differ from this one, so
  // PrepareDrawableAndGC has it validated before the first drawing.
  p->drawable.serialNumber = NextSerialNumber();
  p->drawable.id = pid;
  if (!AddResource(pid, RT_PIXMAP, p)) return BadAlloc;
  return client->noClientException;
}

int FreePixmapRequest(ClientRecord* client) {
  xt::wire::FreePixmap r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.pixmap();
  // The result serves only to show that the id is a pixmap this client may destroy; the freeing
  // below goes by id.
  if (!CheckedLookupResourceOfType(client, id, RT_PIXMAP, SecurityDestroyAccess)) {
    client->errorValue = id;
    return BadPixmap;
  }
  FreeResourceID(id, RT_NONE);
  return client->noClientException;
}

int ClearAreaRequest(ClientRecord* client) {
  xt::wire::ClearArea r(client);
  if (!r.sizeMatches()) return BadLength;
  WindowRecord* w = CheckedLookupWindow(r.window(), client, SecurityWriteAccess);
  if (!w) return BadWindow;
  if (w->drawable.cls == InputOnly) {
    client->errorValue = w->drawable.id;
    return BadMatch;
  }
  uint8_t exposures = r.exposures();
  if (exposures > 1) {
    client->errorValue = exposures;
    return BadValue;
  }
  ScreenRecord* s = w->drawable.screen;
  // A zero width or height is passed on as it is. On a screen without the procedure the request
  // succeeds and clears nothing.
  if (s->ClearWindowArea) s->ClearWindowArea(w, r.x(), r.y(), r.width(), r.height(), exposures);
  return client->noClientException;
}

bool CopyBatchApplies(ClientRecord* client) {
  // The look ahead reads the connection's input buffer directly, so it is tried only for a client
  // whose requests are read by ReadNextRequest.
  return CopyBatchingOn && client->readRequest == ReadNextRequest;
}

// Whether the next request, read in the client's byte order O, is a copy
// of the type of Request and, when ids are given, of those drawables and
// that GC.
template <class O, template <class> class Request>
bool NextCopyMatches(const uint8_t* next, uint64_t room, const uint32_t ids[3]) {
  Request<O> r(next, room);
  constexpr uint64_t kWords = Request<O>::kFixedBytes / 4;
  // The length must be exactly that of the copy (7 units for CopyArea, 8 for CopyPlane) and all of
  // it must have arrived; a request still partly on its way does not match.
  if (r.majorOpcode() != Opcode(Request<O>::kOpcode) || r.length() != kWords || room < kWords * 4) return false;
  // Three zeros mean that no ids are given: a copy of the right type is enough.
  if (!ids[0] && !ids[1] && !ids[2]) return true;
  return r.dstDrawable() == ids[0] && r.srcDrawable() == ids[1] && r.gc() == ids[2];
}

// Whether the request after this one, already in the input buffer, is
// another copy of the same type (CopyArea or CopyPlane) and, when ids are
// given, of those drawables and that GC.
template <template <class> class Request>
bool NextRequestIsCopy(ClientRecord* client, const uint32_t ids[3]) {
  ConnectionRecord* conn = client->osPrivate;
  if (!conn || !conn->input || !MaskHas(ClientsWithInput, conn->fd)) return false;
  InputBuffer* in = conn->input;
  // bufptr stands at the request being handled and lenLastReq is its length in bytes. With bufptr
  // at offset 100, a 28-byte CopyArea and 156 bytes received, the next request starts at 128 and
  // has 28 bytes of room: just one more CopyArea.
  const uint8_t* next = in->bufptr + in->lenLastReq;
  const uint8_t* end = in->buffer + in->bufcnt;
  if (next >= end) return false;
  const uint64_t room = static_cast<uint64_t>(end - next);
  // The next request still lies there as the client sent it, so it is read in the client's own
  // byte order instead of being swapped in place.
  return client->swapped ? NextCopyMatches<xt::wire::Msb, Request>(next, room, ids)
                         : NextCopyMatches<xt::wire::Lsb, Request>(next, room, ids);
}

// A pending batch is joined only by copies of its drawables and GC, as they
// were when it began.
bool CopyBatchPending() { return gDrawDevice.copyBatchPending && gDrawDevice.copyBatchPending(); }

// With a batch pending only the serials count, since the GC's settings were tested when it began.
// A new batch needs a GC with plain GXcopy and no graphics exposures, and a copy between a window
// and a pixmap, either way, or within one window. Pixmap to pixmap, or one window to another, is
// drawn directly.
bool CopyBatchable(DrawableRecord* src, DrawableRecord* dst, GCRecord* gc) {
  // The hook needs no null test: a pending batch means that copyBatchPending is set, and the four
  // batch hooks are set together.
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
  // A copy within one drawable uses the record already found; its screen and depth could only be
  // compared with themselves.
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
  // CopyArea asks for equal depths. CopyPlane passes sameDepth false, as it takes a single plane
  // from a source of any depth on the same screen.
  if (src->screen != dst->screen || (sameDepth && src->depth != dst->depth)) {
    client->errorValue = dst->id;
    return BadMatch;
  }
  *out = src;
  return Success;
}

// Takes over the region returned by the copy operation and frees it, whether or not events are
// sent. The screen's procedure is called even when the region is null.
void SendCopyExposures(ClientRecord* client, GCRecord* gc, Region* region, uint32_t dstId, int major) {
  if (gc->graphicsExposures) {
    ScreenRecord* s = gc->screen;
    if (s->SendGraphicsExposeEvents) s->SendGraphicsExposeEvents(client, region, dstId, major, 0);
  }
  if (region) miFreeRegion(region);
}

// The first half decides whether this copy joins a batch or the pending one must be drawn first;
// the second half makes the copy either way. In a run of three like copies, the first two raise
// CopyBatchRequest, while the third finds no copy after it, has the batch drawn and is then drawn
// itself.
int CopyAreaChecked(ClientRecord* client) {
  xt::wire::CopyArea r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t sid = r.srcDrawable(), did = r.dstDrawable(), gid = r.gc();
  if (CopyBatchApplies(client)) {
    // This pass only makes sure that the three ids can be used before the batch is touched. Write
    // access, depth and screen are checked later, in PrepareDrawableAndGC and LookupCopySource.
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
    if (NextRequestIsCopy<xt::wire::ordered::CopyArea>(client, CopyBatchIDs)) {
      DrawableRecord* d;
      GCRecord* gc;
      if (int e = PrepareDrawableAndGC(client, did, gid, &d, &gc)) return e;
      DrawableRecord* src;
      if (int e = LookupCopySource(client, sid, d, true, &src)) return e;
      if (CopyBatchable(src, d, gc)) {
        // The flag holds for the one CopyArea call below and is lowered straight after it. The ids
        // make the next look ahead accept only copies of the same drawables and GC.
        CopyBatchRequest = true;
        CopyBatchIDs[0] = did;
        CopyBatchIDs[1] = sid;
        CopyBatchIDs[2] = gid;
      } else {
        // The pending copies came first and must reach the screen first, as this one cannot join
        // them.
        FlushBatchIfPending();
      }
    } else {
      FlushBatchIfPending();
    }
  }
  DrawableRecord* d;
  GCRecord* gc;
  // Copies that skip the batch test come here directly. After that test a trusted client's pair is
  // the remembered one, so asking again costs little.
  if (int e = PrepareDrawableAndGC(client, did, gid, &d, &gc)) {
    CopyBatchRequest = false;
    return e;
  }
  DrawableRecord* src;
  if (int e = LookupCopySource(client, sid, d, true, &src)) {
    // Left raised, the flag would apply to the next copy, which has not been tested.
    CopyBatchRequest = false;
    return e;
  }
  Region* exposed = gc->ops->CopyArea(src, d, gc, r.srcX(), r.srcY(), r.width(), r.height(), r.dstX(), r.dstY());
  CopyBatchRequest = false;
  SendCopyExposures(client, gc, exposed, did, Opcode(xt::wire::CopyArea::kOpcode));
  return client->noClientException;
}

int CopyPlaneChecked(ClientRecord* client) {
  xt::wire::CopyPlane r(client);
  if (!r.sizeMatches()) return BadLength;
  uint32_t sid = r.srcDrawable(), did = r.dstDrawable(), gid = r.gc();
  // Unlike CopyArea, the lookups are made even without batching, because the plane test below
  // needs the source's depth.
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
  uint32_t plane = r.bitPlane();
  // Exactly one bit may be set: 8 & 7 is 0 and passes, 6 & 5 is 4 and fails. It must also lie
  // within the source's depth: for depth 24 the highest is 1 << 23. At depth 32 every single bit
  // fits.
  if (plane == 0 || (plane & (plane - 1)) || (s0->depth < 32 && plane > (1u << (s0->depth - 1)))) {
    client->errorValue = plane;
    return BadValue;
  }
  DrawableRecord* d;
  GCRecord* gc;
  if (CopyBatchApplies(client)) {
    // No ids are compared for CopyPlane: any CopyPlane next in line will do, and the device's own
    // test decides whether this copy may join.
    static const uint32_t kNone[3] = {0, 0, 0};
    if (NextRequestIsCopy<xt::wire::ordered::CopyPlane>(client, kNone)) {
      if (int e = PrepareDrawableAndGC(client, did, gid, &d, &gc)) return e;
      DrawableRecord* src;
      if (int e = LookupCopySource(client, sid, d, false, &src)) return e;
      // The device's test stands in for CopyBatchable here, and CopyBatchIDs is left alone.
      // Without the hook the copy is drawn at once, after any pending ones.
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
      gc->ops->CopyPlane(src, d, gc, r.srcX(), r.srcY(), r.width(), r.height(), r.dstX(), r.dstY(), plane);
  CopyBatchRequest = false;
  SendCopyExposures(client, gc, exposed, did, Opcode(xt::wire::CopyPlane::kOpcode));
  return client->noClientException;
}

// A copy that fails leaves no batch pending behind it: the requests that
// follow must not be drawn before the batched copies.
int CopyAreaRequest(ClientRecord* client) {
  int result = CopyAreaChecked(client);
  // The checks can return before they reach the flush, with earlier copies still pending, so the
  // flush is made here for every failure.
  if (result != Success) {
    CopyBatchRequest = false;
    FlushBatchIfPending();
  }
  return result;
}

int CopyPlaneRequest(ClientRecord* client) {
  int result = CopyPlaneChecked(client);
  // The same closing step as for CopyArea; either type may find a batch left by the other.
  if (result != Success) {
    CopyBatchRequest = false;
    FlushBatchIfPending();
  }
  return result;
}

uint64_t ZBytesPerLine(uint64_t width, int depth) { return PaddedBytesForDepth(width, depth); }

}  // namespace

void SwapZImagePixels(uint8_t* rows, uint64_t rowBytes, uint64_t height, uint64_t width, int depth) {
  // An image byte order of 0 is least significant byte first. Only then do the rows need turning,
  // and the same swap serves both ways: before PutImage and after GetImage. One-bit rows have no
  // bytes to swap, and depths outside the table are left alone.
  if (screenInfo.imageByteOrder != 0 || depth <= 1 || depth > 32) return;
  int bytes = DepthPadInfo[depth].bitsPerPixel / 8;
  // Pixels of 8 bits or fewer have no byte order. This also keeps a 4-bit format, whose byte count
  // comes to 0, out of the division below.
  if (bytes < 2) return;
  // No more pixels than fit in the row: five 3-byte pixels in a 16-byte row use 15 bytes, and the
  // padding byte is not touched.
  uint64_t n = std::min<uint64_t>(width, rowBytes / static_cast<uint64_t>(bytes));
  // Rows without padding are one run.
  if (n * static_cast<uint64_t>(bytes) == rowBytes) {
    // For example, 50 rows of 100 pixels at 4 bytes fill their 400 bytes exactly and are swapped
    // as one run of 5000 pixels.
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
  xt::wire::PutImage r(client);
  if (!r.sizeAtLeast()) return BadLength;
  DrawableRecord* d;
  GCRecord* gc;
  if (int e = PrepareDrawableAndGC(client, r.drawable(), r.gc(), &d, &gc)) return e;
  uint8_t format = r.format();
  uint16_t width = r.width(), height = r.height();
  int16_t x = r.dstX(), y = r.dstY();
  uint8_t leftPad = r.leftPad(), depth = r.depth();
  uint64_t bpl;
  switch (format) {
    case XYBitmap:
      // A bitmap has depth 1 whatever the drawable's depth, so it is not compared with the
      // drawable as the other two formats are.
      if (depth != 1 || leftPad >= 16) return BadMatch;
      // Pad and width in bits, rounded up to 16-bit units: 16 bits give 31 / 8 = 3, made even 2
      // bytes; 17 bits give 4 bytes.
      bpl = ((uint64_t{width} + leftPad + 15) / 8) & ~uint64_t{1};
      break;
    case XYPixmap:
      if (depth != d->depth || leftPad >= 16) return BadMatch;
      // Each plane is sent as a bitmap of its own, so a row counts once per plane: 17 pixels at
      // depth 24 take 4 * 24 = 96 bytes.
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
  // The length must be exact, not merely enough: 10 bytes of image after the 6-unit header make 6
  // + 3 = 9 units.
  if (uint64_t{client->reqLen} != xt::wire::PutImage::kFixedBytes / 4 + (bytes + 3) / 4) return BadLength;
  auto image = r.data_();
  if (image.size() < bytes) return BadLength;
  const uint8_t* data = image.data();
  // Least significant byte first rows the device takes as they are.
  if (format == ZPixmap && screenInfo.imageByteOrder == 0 && gDrawDevice.putZImageLsb &&
      gDrawDevice.putZImageLsb(d, gc, x, y, width, height, data))
    return client->noClientException;
  // The request is ours to change: its pixels become the device's order.
  if (format == ZPixmap) SwapZImagePixels(const_cast<uint8_t*>(data), bpl, height, width, depth);
  // The two XY formats arrive here with their bytes as the client sent them; only Z rows were
  // turned.
  gc->ops->PutImage(d, gc, depth, x, y, width, height, leftPad, format,
                    reinterpret_cast<char*>(const_cast<uint8_t*>(data)));
  return client->noClientException;
}

}  // namespace

namespace {
// The screen's own GetImage reads least significant byte first rows itself.
bool LsbGetImage(const ScreenRecord* s, int depth) {
  // The hook is tested here, so callers may use getZImageLsb without a null test. It can still
  // return false for a given drawable, and then the general path must be taken.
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
    // Only a band allocated for this reply is freed; the kept one stays for the next.
    if (own_) XallocFree(own_);
  }
  // Bytes that are 0 when `clear`, else whatever the last reply left.
  uint8_t* Take(uint64_t bytes, bool clear) {
    if (bytes > kKeptBand) {
      // Take is to be called once per object: own_ holds a single large band, and a second would
      // replace it unfreed.
      own_ = static_cast<uint8_t*>(clear ? XallocZeroed(1, bytes) : Xalloc(bytes));
      return own_;
    }
    if (bytes > keptSize_) {
      // The larger buffer is allocated before the old one goes, so on failure the kept band and
      // its size still agree. The old bytes are not carried over.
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
  // Shared by all BandBuffer objects, which is why two of them must not be in use at once. It only
  // grows, up to kKeptBand.
  static inline uint8_t* kept_ = nullptr;
  static inline uint64_t keptSize_ = 0;
  uint8_t* own_ = nullptr;
};
}  // namespace

// With imageOut null the reply is written to the client in bands. Otherwise the header and the
// whole image are put in one allocated block, nothing is sent, and the block belongs to the
// caller; imageOut is set only on Success.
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
  // Sums are taken in 64 bits so that a large x or width cannot wrap and pass the bounds tests.
  int64_t x2 = int64_t{x} + width, y2 = int64_t{y} + height;
  WindowRecord* w = nullptr;
  if (d->type == DRAWABLE_PIXMAP) {
    // The whole rectangle must lie in the pixmap: x 90 and width 20 end at 110, too far for a
    // pixmap 100 wide.
    if (x < 0 || y < 0 || x2 > d->width || y2 > d->height) return BadMatch;
  } else {
    w = reinterpret_cast<WindowRecord*>(d);
    if (!IsViewable(w)) return BadMatch;
    ScreenRecord* s = d->screen;
    int64_t ax = int64_t{d->x} + x, ay = int64_t{d->y} + y;
    int bw = w->borderWidth;
    if (ax < 0 || ay < 0 || ax + width > s->width || ay + height > s->height) return BadMatch;
    // The border may be read too: a window 100 wide with a border of 2 allows x from -2 up to a
    // right edge of 102. The test above has also kept the rectangle on the screen.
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
    // Starting at the drawable's top plane leaves out mask bits above its depth: at depth 8, a
    // mask of 0xF03 counts two planes, not six.
    for (uint32_t p = topPlane; p; p >>= 1)
      if (planeMask & p) planes++;
    image = static_cast<uint64_t>(planes) * lineSize * static_cast<uint64_t>(height);
  }
  // A reply never passes 4 GB: the 32-bit length field could not say it.
  if (image > 0xFFFFFFF0ull - 32) return BadAlloc;
  // The size aimed at for one band. XY images divide it by the depth, so at depth 24 a band of one
  // plane gets 65512 / 24 = 2729 bytes.
  uint64_t limit = format == ZPixmap ? 65512 : 65512 / (depth ? depth : 1);
  xt::wire::GetImageReply header(client, static_cast<uint32_t>((image + 3) / 4));
  header.depth(static_cast<uint8_t>(depth));
  header.visual(visual);
  ScreenRecord* s = d->screen;
  if (imageOut) {
    // Cleared, as the band below: a reply carries no bytes of the server's memory.
    auto* block = static_cast<uint8_t*>(XallocZeroed(1, image + header.size()));
    if (!block) return BadAlloc;
    std::memcpy(block, header.data(), header.size());
    uint8_t* pos = block + header.size();
    if (lineSize && height) {
      if (format == ZPixmap) {
        if (LsbGetImage(s, depth) && gDrawDevice.getZImageLsb(d, x, y, width, height, planeMask, reinterpret_cast<char*>(pos))) {
          *imageOut = block;
          return Success;
        }
        s->GetImage(d, x, y, width, height, ZPixmap, planeMask, reinterpret_cast<char*>(pos));
      } else {
        // Planes follow one another from the most significant down, each a full one-bit image read
        // with a mask of that plane alone.
        for (uint32_t p = topPlane; p; p >>= 1)
          if (planeMask & p) {
            s->GetImage(d, x, y, width, height, XYPixmap, p, reinterpret_cast<char*>(pos));
            pos += lineSize * static_cast<uint64_t>(height);
          }
      }
      // Rows read by the least significant byte first hook have already returned above; swapping
      // them here would undo their order.
      if (format == ZPixmap) SwapZImagePixels(pos, lineSize, static_cast<uint64_t>(height), width, depth);
    }
    *imageOut = block;
    return Success;
  }
  uint64_t lines = 0;
  // As many whole rows as fit the limit: rows of 4000 bytes go 16 at a time, or all together if
  // the image is shorter. A row as long as the limit or longer goes alone.
  if (lineSize && height) lines = lineSize < limit ? (limit / lineSize < static_cast<uint64_t>(height) ? limit / lineSize : static_cast<uint64_t>(height)) : 1;
  // When the image needs several bands, each full band gets an even number of bytes: with rows of
  // odd length the row count drops to an even one, or rises from 1 to 2.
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
  // Tells whether the band is free of an earlier reply's bytes; a band for direct reading starts
  // out without being cleared.
  bool cleared = !direct;
  // Once the header is out, its length is promised to the client and no error can be returned, so
  // every check and the band's allocation come before it.
  WriteReplyToClient(client, header.size(), header.data());
  void* region = nullptr;
  bool censor = w && client->trustLevel != XSecurityClientTrusted;
  if (censor) {
    Region* v = WindowVisibleRegion(w);
    // Moved from screen coordinates to the window's own, in which the image's x and y are given.
    if (v) miOffsetRegion(v, -d->x, -d->y);
    region = v;
  }
  uint64_t sent = 0;
  // Reads and sends one image, or one plane of it, trying three ways for each band: rows straight
  // in the wire's order, the least significant byte first hook, then the screen's GetImage, whose
  // Z rows still need swapping.
  auto sendBands = [&](int fmt, uint32_t mask) {
    for (uint64_t done = 0; done < static_cast<uint64_t>(height);) {
      // With 40 rows and 16 to a band, the bands are 16, 16 and 8 rows.
      uint64_t n = lines < static_cast<uint64_t>(height) - done ? lines : static_cast<uint64_t>(height) - done;
      // Rows already in the wire's byte order need no swap.
      bool ordered = direct && gDrawDevice.readZImageRows(d, x, y + static_cast<int>(done), width, static_cast<int>(n), mask,
                                                 screenInfo.imageByteOrder == 0, band);
      if (!ordered) {
        // The direct read was refused, and the other ways may not write every byte. Clearing once
        // is enough, as from then on the band holds only zeros and this reply's own rows.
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
      // Planes are sent as one unbroken run of bytes. Padding after each write would shift the
      // planes that follow, so it is off until the total is padded below.
      SetWritePadding(false);
      for (uint32_t p = topPlane; p; p >>= 1)
        if (planeMask & p) sendBands(XYPixmap, p);
      uint64_t want = ((image + 3) / 4) * 4;
      // Three planes of one 2-byte row make 6 bytes; the reply's length says 8, so 2 zero bytes
      // complete it.
      if (sent < want) {
        uint8_t pad[4] = {};
        WriteToClient(client, static_cast<int>(want - sent), pad);
      }
      // Turned on again for the replies that come after this one.
      SetWritePadding(true);
    }
  }
  if (region) miFreeRegion(static_cast<Region*>(region));
  return client->noClientException;
}

namespace {

int GetImageRequest(ClientRecord* client) {
  xt::wire::GetImage r(client);
  if (!r.sizeMatches()) return BadLength;
  return GetImageCore(client, r.format(), r.drawable(), r.x(), r.y(), r.width(), r.height(), r.planeMask(), nullptr);
}

int ForceScreenSaverRequest(ClientRecord* client) {
  xt::wire::ForceScreenSaver r(client);
  if (!r.sizeMatches()) return BadLength;
  uint8_t mode = r.mode();
  if (mode > 1) {
    client->errorValue = mode;
    return BadValue;
  }
  return Success;
}

}  // namespace

void RegisterDrawingRequests() {
  // Static, so the table outlives this call. A new drawing request needs its handler above and a
  // row here.
  static const CoreRequest kTable[] = {
      {Opcode(xt::wire::CreatePixmap::kOpcode), CreatePixmapRequest, nullptr},
      {Opcode(xt::wire::FreePixmap::kOpcode), FreePixmapRequest, nullptr},
      {Opcode(xt::wire::ClearArea::kOpcode), ClearAreaRequest, nullptr},
      {Opcode(xt::wire::CopyArea::kOpcode), CopyAreaRequest, nullptr},
      {Opcode(xt::wire::CopyPlane::kOpcode), CopyPlaneRequest, nullptr},
      {Opcode(xt::wire::PolyPoint::kOpcode), PolyPointRequest, nullptr},
      {Opcode(xt::wire::PolyLine::kOpcode), PolyLineRequest, nullptr},
      {Opcode(xt::wire::PolySegment::kOpcode), PolySegmentRequest, nullptr},
      {Opcode(xt::wire::PolyRectangle::kOpcode), PolyRectangleRequest, nullptr},
      {Opcode(xt::wire::PolyArc::kOpcode), PolyArcRequest, nullptr},
      {Opcode(xt::wire::FillPoly::kOpcode), FillPolyRequest, nullptr},
      {Opcode(xt::wire::PolyFillRectangle::kOpcode), PolyFillRectangleRequest, nullptr},
      {Opcode(xt::wire::PolyFillArc::kOpcode), PolyFillArcRequest, nullptr},
      {Opcode(xt::wire::PutImage::kOpcode), PutImageRequest, nullptr},
      {Opcode(xt::wire::GetImage::kOpcode), GetImageRequest, nullptr},
      {Opcode(xt::wire::ForceScreenSaver::kOpcode), ForceScreenSaverRequest, nullptr},
  };
  // The count comes from the table itself, so adding a row needs no other change.
  RegisterCoreRequests(kTable, static_cast<int>(std::size(kTable)));
}
