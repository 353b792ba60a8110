// LBX packed graphics: drawing requests whose drawable and GC come from
// small recency caches and whose coordinates take one or two bytes are
// rebuilt as core requests and run by the core handlers; images go in and
// out coded with a negotiated bitmap method.
#include <cstring>

#include "core/os/connection.h"
#include "core/protocol/dispatch.h"
#include "core/os/xalloc.h"
#include "core/protocol/drawing.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/lbx.h"
#include "ext/lbx/lbx.h"
#include "gdi/screen.h"

// One signed byte gives -112 to 127; the bytes 0x80 to 0x8F instead open a two-byte form with 12
// bits of value. On short input it returns false and moves neither p nor v, as do the three
// decoders below.
bool LbxDecodeRelative(const uint8_t*& p, const uint8_t* end, int32_t* v) {
  if (p >= end) return false;
  uint8_t b0 = *p;
  if (b0 >= 0x80 && b0 <= 0x8F) {
    if (end - p < 2) return false;
    // The two-byte values continue where the single byte stops: 0x80 0x00 is 128 and 0x87 0xFF is
    // 2175, while 0x88 0x00 is -2160 and 0x8F 0xFF is -113.
    int32_t x = (b0 & 0x0F) * 256 + p[1];
    *v = x >= 0x800 ? x - 4208 : x + 128;
    p += 2;
    return true;
  }
  *v = static_cast<int8_t>(b0);
  p += 1;
  return true;
}

// Positions are mostly positive, so the bytes 0 to 239 stand for themselves. From 0xF0 on, two
// bytes give 240 to 3823, or -512 to -1 when the 12 bits reach 0xE00.
bool LbxDecodePosition(const uint8_t*& p, const uint8_t* end, int32_t* v) {
  if (p >= end) return false;
  uint8_t b0 = *p;
  if (b0 >= 0xF0) {
    if (end - p < 2) return false;
    int32_t x = (b0 & 0x0F) * 256 + p[1];
    *v = x < 0xE00 ? x + 240 : x - 4096;
    p += 2;
    return true;
  }
  *v = b0;
  p += 1;
  return true;
}

// Sizes have no negative range: 0 to 239 take one byte, and two bytes reach from 240 to 4095 + 240
// = 4335.
bool LbxDecodeSize(const uint8_t*& p, const uint8_t* end, int32_t* v) {
  if (p >= end) return false;
  uint8_t b0 = *p;
  if (b0 >= 0xF0) {
    if (end - p < 2) return false;
    *v = (b0 & 0x0F) * 256 + p[1] + 240;
    p += 2;
    return true;
  }
  *v = b0;
  p += 1;
  return true;
}

// Angles are in X's 64ths of a degree. One byte covers the multiples of 5 degrees from -100 to 95
// except where noted by its ranges, and those of 15 degrees from 105 to 360 either way: 108 gives
// 18 * 320 = 5760, which is 90 degrees.
bool LbxDecodeAngle(const uint8_t*& p, const uint8_t* end, int32_t* v) {
  if (p >= end) return false;
  int32_t a = static_cast<int8_t>(*p);
  if (a >= 90 && a <= 109) {
    *v = (a - 90) * 320;
  } else if (a >= 110) {
    *v = (a - 103) * 960;
  } else if (a >= -110 && a <= -91) {
    *v = (a + 90) * 320;
  } else if (a <= -111) {
    *v = (a + 104) * 960;
  } else {
    // First bytes from -90 to 89 are the high half of a plain 16-bit angle, so this form spans
    // -23040 to 23039, a full circle either way.
    if (end - p < 2) return false;
    *v = a * 256 + p[1];
    p += 2;
    return true;
  }
  p += 1;
  return true;
}

namespace {

// A drawing request's cache byte: the drawable's nibble low, the GC's
// high; a nibble of kExplicitId says that the id follows.
constexpr uint8_t kDrawableNibble = 0x0F;
constexpr int kGCNibbleShift = 4;
constexpr int kExplicitId = 15;

// PutImage's format and depth byte: with kShortForm set it holds the
// format and the depth less one; clear, the depth less one from bit 2 and
// the next byte the format and the left pad.
constexpr uint8_t kShortForm = 0x80;
// In the short form 0xDC means format 2 and depth 8, the deepest it can hold. Depth 24 needs the
// long form: 0x5C, then 0x40 for format 2 without left pad.
constexpr int kShortFormatShift = 5, kShortDepthShift = 2;
constexpr uint8_t kShortDepthMask = 0x07;
constexpr int kLongDepthShift = 2;
constexpr int kLongFormatShift = 5;
constexpr uint8_t kFormatMask = 0x03, kLeftPadMask = 0x1F;

// The drawable or GC of a cache nibble: an index into the client's cache
// (moved to the front), or kExplicitId for an id that is pushed in front.
bool DecodeCached(uint32_t* cache, int nibble, const uint8_t*& p, const uint8_t* end, uint32_t* id) {
  if (nibble == kExplicitId) {
    using Id = xt::wire::lbx::PackedId;
    // The id is read least significant byte first whatever the client's order, which is why
    // HandleLbxPutImage swaps its ids before coming here.
    if (end - p < static_cast<std::ptrdiff_t>(Id::kBytes)) return false;
    *id = Id(xt::wire::In<xt::wire::Lsb>(p, Id::kBytes), 0).id();
    p += Id::kBytes;
    // The cache has 15 entries, 0 to 14, as nibble 15 is taken. Moving 14 of them down drops the
    // last one.
    std::memmove(cache + 1, cache, 14 * sizeof(uint32_t));
    *cache = *id;
    return true;
  }
  *id = cache[nibble];
  // Entries 0 to nibble - 1 move down over the one that was found, whose id is already saved. For
  // nibble 0 nothing moves.
  std::memmove(cache + 1, cache, static_cast<size_t>(nibble) * sizeof(uint32_t));
  *cache = *id;
  return true;
}

bool DecodeDrawableAndGC(LbxClient* lc, uint8_t cacheByte, const uint8_t*& p, const uint8_t* end,
                         uint32_t* drawable, uint32_t* gc) {
  // The order matters: an explicit drawable id comes before an explicit GC id, and p passes over
  // each in turn. The byte 0xF2 means cached drawable 2 and a GC id that follows.
  return DecodeCached(lc->drawableCache, cacheByte & kDrawableNibble, p, end, drawable) &&
         DecodeCached(lc->gcCache, cacheByte >> kGCNibbleShift, p, end, gc);
}

namespace wire = xt::wire;

// Core coordinates have 16 bits, so a running sum beyond them keeps its low half: 40000 becomes
// -25536.
int16_t S16(int32_t v) { return static_cast<int16_t>(v); }
uint16_t U16(int32_t v) { return static_cast<uint16_t>(v); }

// The decoded elements of the core requests, one after the other.
void PutPoint(uint8_t*& w, int32_t x, int32_t y) {
  wire::POINTOut pt(w);
  pt.x(S16(x));
  pt.y(S16(y));
  // Each of these writers leaves w just past its element; the callers compute the request's length
  // from where w ends.
  w += wire::POINTOut::kBytes;
}

void PutSegment(uint8_t*& w, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  wire::SEGMENTOut seg(w);
  seg.x1(S16(x1));
  seg.y1(S16(y1));
  seg.x2(S16(x2));
  seg.y2(S16(y2));
  w += wire::SEGMENTOut::kBytes;
}

void PutRectangle(uint8_t*& w, int32_t x, int32_t y, int32_t width, int32_t height) {
  wire::RECTANGLEOut rect(w);
  rect.x(S16(x));
  rect.y(S16(y));
  rect.width(U16(width));
  rect.height(U16(height));
  w += wire::RECTANGLEOut::kBytes;
}

// An arc at x, y of its size and angles: width, height, angle1, angle2.
void PutArc(uint8_t*& w, int32_t x, int32_t y, const int32_t* v) {
  wire::ARCOut arc(w);
  arc.x(S16(x));
  arc.y(S16(y));
  arc.width(U16(v[0]));
  arc.height(U16(v[1]));
  arc.angle1(S16(v[2]));
  arc.angle2(S16(v[3]));
  w += wire::ARCOut::kBytes;
}

// The fixed part of a core request of a drawable, a GC and a list; where
// the list starts.
template <class Out>
uint8_t* BeginDrawing(uint8_t* out, uint32_t drawable, uint32_t gc) {
  // RunCoreRequest picks the handler by the opcode in this buffer, so the type Out decides which
  // core request will run.
  Out req(out);
  req.init();
  req.drawable(drawable);
  req.gc(gc);
  return out + Out::kFixedBytes;
}

// Runs a rebuilt core request through the core handler of its opcode; the
// client's own request is the LBX one again afterwards.
int RunCoreRequest(ClientRecord* client, uint8_t* req, uint64_t bytes) {
  // Takes a request already in the server's byte order, with bytes a multiple of 4. The caller
  // still owns req and frees it afterwards.
  uint8_t* saved = client->requestBuffer;
  uint32_t savedLen = client->reqLen;
  wire::StoreRequestLength<wire::ServerOrder>(req, bytes);
  client->requestBuffer = req;
  client->reqLen = static_cast<uint32_t>(bytes / 4);
  // ProcVector is the table for requests in the server's order, so a swapped client's rebuilt
  // request goes through it as well.
  RequestHandler h = ProcVector[wire::lbx::RequestHeaderOut(req).majorOpcode()];
  int result = h ? h(client) : BadRequest;
  // Restored before returning, because callers free or reuse req and the client must not be left
  // pointing at it.
  client->requestBuffer = saved;
  client->reqLen = savedLen;
  return result;
}

// The buffer belongs to the LbxClient and only grows, so callers do not free it. The next call
// clears and reuses it and may move it; one rebuilt request can live there at a time.
uint8_t* Scratch(LbxClient* lc, uint64_t size) {
  if (size > kMaxBigRequestBytes + 64) return nullptr;
  if (lc->packedSize < size) {
    auto* grown = static_cast<uint8_t*>(XallocResize(lc->packedBuffer, size));
    if (!grown) return nullptr;
    lc->packedBuffer = grown;
    lc->packedSize = static_cast<uint32_t>(size);
  }
  std::memset(lc->packedBuffer, 0, size);
  return lc->packedBuffer;
}

// Tells whether the image is made of one-bit planes, which is what the bitmap methods code. A
// ZPixmap counts only at depth 1, and only if the screen's first pixmap format stores that depth
// in one bit per pixel.
bool IsBitmapImage(int format, int depth) {
  if (format == XYBitmap || format == XYPixmap) return true;
  return format == ZPixmap && depth == 1 && screenInfo.numPixmapFormats > 0 && screenInfo.formats[0].depth == 1 &&
         screenInfo.formats[0].bitsPerPixel == 1;
}

// Looks only among the methods negotiated for this proxy. A negative opcode takes the first of
// them, as HandleLbxGetImage does; HandleLbxPutImage asks for the one the request names.
LbxBitmapMethod* ProxyBitmapMethod(LbxProxy* proxy, int opcode) {
  for (int i = 0; i < proxy->numBitmapMethods; ++i) {
    int t = proxy->bitmapMethods[i];
    if (t < LbxBitmapMethodCount && (opcode < 0 || LbxBitmapMethods[t].opcode == opcode)) return &LbxBitmapMethods[t];
  }
  return nullptr;
}

// Zero is X's LSBFirst. Encoder and decoder get the same answer, so images coded either way agree
// on the bit order.
bool ReverseBits() { return screenInfo.bitmapBitOrder == 0; }

}  // namespace

int HandleLbxPolyRequest(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  // The poly requests have one layout: PolyPoint's.
  wire::lbx::PolyPoint r(client);
  using Minor = wire::lbx::MinorOpcode;
  const auto minor = static_cast<Minor>(r.minorOpcode());
  uint8_t pad = r.padCount();
  // Without this check a large pad count would put end before p.
  if (r.idsOffset() + uint64_t{pad} > bytes) return BadLength;
  const uint8_t* p = req + r.idsOffset();
  // The padding has to be cut off: a zero byte is a valid coordinate, so two of them would decode
  // as one more point.
  const uint8_t* end = req + bytes - pad;
  uint32_t drawable, gc;
  if (!DecodeDrawableAndGC(lc, r.cache(), p, end, &drawable, &gc)) return BadLength;
  // Packed data at most doubles: a point grows from at least 2 bytes to 4, a segment or rectangle
  // from 4 to 8, an arc from 6 to 12. The 12 bytes are the core request's fixed part.
  uint64_t size = 12 + 2 * static_cast<uint64_t>(end - p) + 4;
  auto* out = static_cast<uint8_t*>(XallocZeroed(1, size));
  if (!out) return BadAlloc;
  uint8_t* w;
  switch (minor) {
    case Minor::PolyPoint:
      w = BeginDrawing<wire::PolyPointRequestOut>(out, drawable, gc);
      // Points and lines keep their packed differences, and the core handler adds them up. The
      // other shapes have no such mode, so their positions are summed in the loop below.
      wire::PolyPointRequestOut(out).coordinateMode(static_cast<uint8_t>(wire::CoordMode::Previous));
      break;
    case Minor::PolyLine:
      w = BeginDrawing<wire::PolyLineRequestOut>(out, drawable, gc);
      wire::PolyLineRequestOut(out).coordinateMode(static_cast<uint8_t>(wire::CoordMode::Previous));
      break;
    case Minor::PolySegment: w = BeginDrawing<wire::PolySegmentRequestOut>(out, drawable, gc); break;
    case Minor::PolyRectangle: w = BeginDrawing<wire::PolyRectangleRequestOut>(out, drawable, gc); break;
    case Minor::PolyArc: w = BeginDrawing<wire::PolyArcRequestOut>(out, drawable, gc); break;
    case Minor::PolyFillRectangle: w = BeginDrawing<wire::PolyFillRectangleRequestOut>(out, drawable, gc); break;
    case Minor::PolyFillArc: w = BeginDrawing<wire::PolyFillArcRequestOut>(out, drawable, gc); break;
    default:
      XallocFree(out);
      return BadRequest;
  }
  int32_t ax = 0, ay = 0;
  for (;;) {
    int32_t v[6];
    // Decoding runs on a trial cursor, and p follows only after a whole element. The loop ends at
    // the first incomplete one, which is also how it finds the end of the list.
    const uint8_t* q = p;
    bool ok;
    switch (minor) {
      case Minor::PolyPoint:
      case Minor::PolyLine:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]);
        if (ok) PutPoint(w, v[0], v[1]);
        break;
      case Minor::PolySegment:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]) &&
             LbxDecodeRelative(q, end, &v[2]) && LbxDecodeRelative(q, end, &v[3]);
        if (ok) {
          // A segment's start is relative to the previous segment's start, its end to its own
          // start. Packed 10,10,5,0 and 0,10,5,0 give (10,10)-(15,10) and (10,20)-(15,20).
          ax += v[0];
          ay += v[1];
          PutSegment(w, ax, ay, ax + v[2], ay + v[3]);
        }
        break;
      case Minor::PolyRectangle:
      case Minor::PolyFillRectangle:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]) && LbxDecodeSize(q, end, &v[2]) &&
             LbxDecodeSize(q, end, &v[3]);
        if (ok) {
          // The corner is relative to the previous rectangle's corner, while width and height
          // stand for themselves.
          ax += v[0];
          ay += v[1];
          PutRectangle(w, ax, ay, v[2], v[3]);
        }
        break;
      // Only PolyArc and PolyFillArc get here, as the first switch has refused every other opcode.
      default:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]) && LbxDecodeSize(q, end, &v[2]) &&
             LbxDecodeSize(q, end, &v[3]) && LbxDecodeAngle(q, end, &v[4]) && LbxDecodeAngle(q, end, &v[5]);
        if (ok) {
          ax += v[0];
          ay += v[1];
          PutArc(w, ax, ay, v + 2);
        }
        break;
    }
    if (!ok) break;
    p = q;
  }
  uint64_t built = static_cast<uint64_t>(w - out);
  // A list without any whole element still runs, as a core request with an empty list.
  int result = RunCoreRequest(client, out, (built + 3) & ~3ull);
  XallocFree(out);
  return result;
}

int HandleLbxFillPoly(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  wire::lbx::FillPoly r(client);
  uint8_t pad = r.padCount();
  if (r.idsOffset() + uint64_t{pad} > bytes) return BadLength;
  const uint8_t* p = req + r.idsOffset();
  const uint8_t* end = req + bytes - pad;
  uint32_t drawable, gc;
  if (!DecodeDrawableAndGC(lc, r.cache(), p, end, &drawable, &gc)) return BadLength;
  // The fixed part takes 16 bytes here, for the shape and coordinate mode. Each point needs at
  // least 2 packed bytes and becomes 4.
  uint64_t size = 16 + 2 * static_cast<uint64_t>(end - p) + 4;
  auto* out = static_cast<uint8_t*>(XallocZeroed(1, size));
  if (!out) return BadAlloc;
  wire::FillPolyRequestOut fp(out);
  fp.init();
  fp.drawable(drawable);
  fp.gc(gc);
  fp.shape(r.shape());
  // The points stay differences from one another, so no running position is kept as in
  // HandleLbxPolyRequest.
  fp.coordinateMode(static_cast<uint8_t>(wire::CoordMode::Previous));
  uint8_t* w = out + wire::FillPolyRequestOut::kPointsOffset;
  for (;;) {
    int32_t x, y;
    // As in the poly requests, a point counts only when both its coordinates decode.
    const uint8_t* q = p;
    if (!LbxDecodeRelative(q, end, &x) || !LbxDecodeRelative(q, end, &y)) break;
    PutPoint(w, x, y);
    p = q;
  }
  uint64_t built = static_cast<uint64_t>(w - out);
  int result = RunCoreRequest(client, out, (built + 3) & ~3ull);
  XallocFree(out);
  return result;
}

namespace {

// CopyArea or CopyPlane: the fields both have.
template <class Out>
Out BeginCopy(uint8_t* out, uint32_t src, uint32_t dst, uint32_t gc, const int32_t* v) {
  Out req(out);
  req.init();
  req.srcDrawable(src);
  req.dstDrawable(dst);
  req.gc(gc);
  // v holds source x and y, destination x and y, then width and height, in the order CopyCommon
  // decodes them.
  req.srcX(S16(v[0]));
  req.srcY(S16(v[1]));
  req.dstX(S16(v[2]));
  req.dstY(S16(v[3]));
  req.width(U16(v[4]));
  req.height(U16(v[5]));
  return req;
}

int CopyCommon(ClientRecord* client, LbxClient* lc, bool plane, uint32_t bitPlane, const uint8_t* p,
               const uint8_t* end, uint8_t srcNibble, uint8_t cacheByte) {
  uint32_t src, dst, gc;
  // The source must be decoded first. It moves to the front of the shared drawable cache, and the
  // destination's nibble indexes the cache after that move: with A, B, C cached, source 2 gives C,
  // A, B, and destination 1 is then A.
  if (!DecodeCached(lc->drawableCache, srcNibble & kDrawableNibble, p, end, &src) ||
      !DecodeDrawableAndGC(lc, cacheByte, p, end, &dst, &gc))
    return BadLength;
  int32_t v[6];
  if (!LbxDecodePosition(p, end, &v[0]) || !LbxDecodePosition(p, end, &v[1]) || !LbxDecodePosition(p, end, &v[2]) ||
      !LbxDecodePosition(p, end, &v[3]) || !LbxDecodeSize(p, end, &v[4]) || !LbxDecodeSize(p, end, &v[5]))
    return BadLength;
  // CopyPlane's fixed part is CopyArea's with the bit plane added, so this buffer holds either.
  uint8_t out[wire::CopyPlaneRequestOut::kFixedBytes];
  if (!plane) {
    BeginCopy<wire::CopyAreaRequestOut>(out, src, dst, gc, v);
    return RunCoreRequest(client, out, wire::CopyAreaRequestOut::kFixedBytes);
  }
  BeginCopy<wire::CopyPlaneRequestOut>(out, src, dst, gc, v).bitPlane(bitPlane);
  return RunCoreRequest(client, out, wire::CopyPlaneRequestOut::kFixedBytes);
}

}  // namespace

int HandleLbxCopyArea(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  xt::wire::lbx::CopyArea r(client);
  // These requests carry no pad count: CopyCommon reads a fixed number of fields and ignores what
  // is left before end.
  return CopyCommon(client, lc, false, 0, req + r.idsOffset(), req + bytes, r.srcCache(), r.cache());
}

int HandleLbxCopyPlane(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  // The bit plane adds one word to the fixed part that CopyArea has.
  if (bytes < 12) return BadLength;
  const uint8_t* req = client->requestBuffer;
  xt::wire::lbx::CopyPlane r(client);
  return CopyCommon(client, lc, true, r.bitPlane(), req + r.idsOffset(), req + bytes, r.srcCache(), r.cache());
}

namespace {

// The fixed part of a core text request.
template <class Out>
Out BeginText(uint8_t* out, uint32_t drawable, uint32_t gc, int32_t x, int32_t y) {
  Out req(out);
  req.init();
  req.drawable(drawable);
  req.gc(gc);
  req.x(S16(x));
  req.y(S16(y));
  return req;
}

}  // namespace

int HandleLbxPolyText(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  // PolyText8's layout is PolyText16's.
  wire::lbx::PolyText8 r(client);
  const uint8_t* p = req + r.idsOffset();
  const uint8_t* end = req + bytes;
  uint32_t drawable, gc;
  int32_t x, y;
  if (!DecodeDrawableAndGC(lc, r.cache(), p, end, &drawable, &gc) || !LbxDecodePosition(p, end, &x) ||
      !LbxDecodePosition(p, end, &y))
    return BadLength;
  uint64_t rest = static_cast<uint64_t>(end - p);
  uint64_t total = (16 + rest) & ~3ull;
  // The buffer stays with the LbxClient, so there is nothing to free on the way out, unlike in the
  // poly requests.
  uint8_t* out = Scratch(lc, 16 + rest);
  if (!out) return BadAlloc;
  if (r.minorOpcode() == Opcode(wire::lbx::MinorOpcode::PolyText8))
    BeginText<wire::PolyText8RequestOut>(out, drawable, gc, x, y);
  else
    BeginText<wire::PolyText16RequestOut>(out, drawable, gc, x, y);
  // The text items are passed on as they came, without being parsed. They start at the same offset
  // in both core requests, so PolyText8's constant serves PolyText16 too.
  std::memcpy(out + wire::PolyText8RequestOut::kItemsOffset, p, rest);
  return RunCoreRequest(client, out, total);
}

int HandleLbxImageText(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  // ImageText8's layout is ImageText16's.
  wire::lbx::ImageText8 r(client);
  const uint8_t* p = req + r.idsOffset();
  const uint8_t* end = req + bytes;
  uint32_t drawable, gc;
  int32_t x, y;
  if (!DecodeDrawableAndGC(lc, r.cache(), p, end, &drawable, &gc) || !LbxDecodePosition(p, end, &x) ||
      !LbxDecodePosition(p, end, &y))
    return BadLength;
  uint64_t rest = static_cast<uint64_t>(end - p);
  uint64_t total = (16 + rest) & ~3ull;
  uint8_t* out = Scratch(lc, 16 + rest);
  if (!out) return BadAlloc;
  // The string length counts characters, not bytes, and rest may include padding, so the count is
  // taken from the request and not worked out from rest.
  if (r.minorOpcode() == Opcode(wire::lbx::MinorOpcode::ImageText8))
    BeginText<wire::ImageText8RequestOut>(out, drawable, gc, x, y).stringLen(r.stringLen());
  else
    BeginText<wire::ImageText16RequestOut>(out, drawable, gc, x, y).stringLen(r.stringLen());
  // The string starts at the same offset in ImageText8 and ImageText16, so one copy serves both.
  std::memcpy(out + wire::ImageText8RequestOut::kStringOffset, p, rest);
  return RunCoreRequest(client, out, total);
}

int HandleLbxPutImage(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  uint8_t* req = client->requestBuffer;
  const uint8_t* end = req + bytes;
  wire::lbx::PutImage r(client);
  int method = r.compressionMethod();
  uint8_t cacheByte = r.cache();
  uint8_t formatDepth = r.formatDepth();
  int format, leftPad, depth;
  const uint8_t* p = req + r.rest().offset();
  if (formatDepth & kShortForm) {
    format = (formatDepth >> kShortFormatShift) & kFormatMask;
    leftPad = 0;
    depth = ((formatDepth >> kShortDepthShift) & kShortDepthMask) + 1;
  } else {
    // The top bit is clear here, so the shift leaves 0 to 31 and the depth is 1 to 32.
    depth = (formatDepth >> kLongDepthShift) + 1;
    uint8_t formatPad = r.rest()[0];
    format = (formatPad >> kLongFormatShift) & kFormatMask;
    leftPad = formatPad & kLeftPadMask;
    // Only the long form has this second byte; in the short form the packed sizes start right
    // where it would be.
    p++;
  }
  int32_t width, height, x, y;
  if (!LbxDecodeSize(p, end, &width) || !LbxDecodeSize(p, end, &height) || !LbxDecodePosition(p, end, &x) ||
      !LbxDecodePosition(p, end, &y))
    return BadLength;
  // The ids come after the packed fields: a client of the other byte order
  // has them swapped here.
  int ids = ((cacheByte & kDrawableNibble) == kExplicitId) + ((cacheByte >> kGCNibbleShift) == kExplicitId);
  constexpr uint64_t kIdBytes = wire::lbx::PackedIdOut::kBytes;
  // Checked before the swap below, which writes into the request and must not run past its end.
  if (end - p < static_cast<std::ptrdiff_t>(kIdBytes) * ids) return BadLength;
  // Read in the client's order, written in the server's.
  if (client->swapped)
    for (int i = 0; i < ids; ++i) {
      uint8_t* at = const_cast<uint8_t*>(p) + kIdBytes * i;
      wire::lbx::PackedIdOut(at).id(wire::lbx::ordered::PackedIdOut<wire::Msb>(at).id());
    }
  uint32_t drawable, gc;
  if (!DecodeDrawableAndGC(lc, cacheByte, p, end, &drawable, &gc)) return BadLength;
  // A depth the screen lacks has no row layout: no drawable can take it.
  if (!ScreenHasDepth(ScreenTable[0], depth)) return BadMatch;
  bool bitmap = IsBitmapImage(format, depth);
  uint64_t row = bitmap ? ((uint64_t(width) + uint64_t(leftPad) + 15) / 16) * 2 : PaddedBytesForDepth(uint64_t(width), depth);
  // Keeps the length of one plane's row for the decoder, while row grows to cover all planes of an
  // XYPixmap: 4 bytes at depth 8 become 32, and height 10 makes an image of 320 bytes.
  uint64_t plane = row;
  if (format == XYPixmap) row *= static_cast<uint64_t>(depth);
  uint64_t imageBytes = row * static_cast<uint64_t>(height);
  // The size comes from the decoded fields, not from the data received, so a short coded request
  // could ask for a large image; it is bounded before anything is allocated.
  if (imageBytes > kMaxBigRequestBytes) return BadAlloc;
  auto* out = static_cast<uint8_t*>(XallocZeroed(1, 24 + imageBytes + 4));
  if (!out) return BadAlloc;
  wire::PutImageRequestOut put(out);
  put.init();
  put.format(static_cast<uint8_t>(format));
  put.drawable(drawable);
  put.gc(gc);
  put.width(U16(width));
  put.height(U16(height));
  put.dstX(S16(x));
  put.dstY(S16(y));
  put.leftPad(static_cast<uint8_t>(leftPad));
  put.depth(static_cast<uint8_t>(depth));
  uint8_t* data = out + wire::PutImageRequestOut::kData_Offset;
  uint64_t have = static_cast<uint64_t>(end - p);
  if (method == 0) {
    // Only too little data is an error; bytes beyond the image, such as padding, are ignored.
    if (have < imageBytes) {
      XallocFree(out);
      return BadLength;
    }
    std::memcpy(data, p, imageBytes);
  } else {
    LbxProxy* proxy = lc->proxy;
    // Coded data is accepted for bitmap images only. For other images, or a method this proxy has
    // not negotiated, m is null and the client gets BadValue with the method number.
    LbxBitmapMethod* m = bitmap ? ProxyBitmapMethod(proxy, method) : nullptr;
    if (!m) {
      XallocFree(out);
      client->errorValue = static_cast<uint32_t>(method);
      return BadValue;
    }
    // Methods are set up on first use. The flag sits in the shared method table, so one init
    // serves all proxies and both image directions.
    if (!m->initialised) {
      if (m->init) m->init();
      m->initialised = true;
    }
    // The left pad pixels are coded as part of each row, hence width + leftPad. The row length
    // passed is that of a single plane.
    m->decode(p, have, data, imageBytes, width + leftPad, static_cast<int>(plane), ReverseBits());
  }
  // The length is rounded up to whole words; the 4 spare bytes allocated above cover the rounding.
  int result = RunCoreRequest(client, out, wire::PutImageRequestOut::kData_Offset + ((imageBytes + 3) & ~3ull));
  XallocFree(out);
  return result;
}

int HandleLbxGetImage(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  xt::wire::lbx::GetImage r(client);
  int format = r.format();
  uint16_t width = r.width(), height = r.height();
  uint8_t* image = nullptr;
  // On success image holds a core reply, 32 header bytes and then the data. It belongs to this
  // handler, which frees it on each path from here on.
  int err = GetImageCore(client, format, r.drawable(), r.x(), r.y(), width, height, r.planeMask(), &image);
  if (err) return err;
  if (!image) return BadAlloc;
  wire::GetImageReplyOut core(image);
  uint64_t imageBytes = uint64_t{core.length()} * 4;
  int depth = core.depth();
  uint32_t visual = core.visual();
  LbxBitmapMethod* m = nullptr;
  // There is no method in the request to go by, so the proxy's first usable one is taken; the
  // reply tells which it was.
  if (format == XYPixmap || IsBitmapImage(format, depth)) m = ProxyBitmapMethod(lc->proxy, -1);
  uint8_t* rep = static_cast<uint8_t*>(XallocZeroed(1, 32 + imageBytes + 4));
  if (!rep) {
    XallocFree(image);
    return BadAlloc;
  }
  uint64_t encoded = 0;
  bool coded = false;
  if (m && imageBytes) {
    if (!m->initialised) {
      if (m->init) m->init();
      m->initialised = true;
    }
    int bytesPerRow = ((width + 15) / 16) * 2;
    // The encoder may use no more room than the raw image takes. Any result but 0 means that the
    // image goes out raw.
    coded = m->encode(image + 32, rep + 32, imageBytes, imageBytes, width, bytesPerRow, ReverseBits(), &encoded) == 0;
  }
  // The reply's length counts the words sent, xLength those of the raw image: 1000 bytes coded
  // into 101 give 26 and 250.
  uint32_t rawWords = static_cast<uint32_t>((imageBytes + 3) / 4);
  uint32_t words = coded ? static_cast<uint32_t>((encoded + 3) / 4) : rawWords;
  wire::InClientOrder(client, [&](auto order) {
    wire::lbx::ordered::GetImageReplyOut<decltype(order)> out(rep);
    out.init(client, words);
    out.depth(static_cast<uint8_t>(depth));
    out.xLength(rawWords);
    out.visual(visual);
    if (coded) out.compressionMethod(static_cast<uint8_t>(m->opcode));
  });
  int result = client->noClientException;
  if (coded) {
    uint64_t total = 32 + 4ull * words;
    // Clears the bytes between the coded data and the word boundary, so nothing left there by the
    // encoder is sent: for 101 coded bytes, the last 3 of 104.
    std::memset(rep + 32 + encoded, 0, total - 32 - encoded);
    // An image coded to a quarter of its size or less, such as 1000 bytes to 250, is sent through
    // LbxWriteUncompressed; one coded less tightly takes the ordinary path.
    if (encoded * 4 <= imageBytes)
      LbxWriteUncompressed(client, static_cast<int>(total), rep);
    else
      WriteToClient(client, static_cast<int>(total), rep);
  } else {
    // For a raw image rep supplies just the header, and the data comes straight from the core
    // reply. An empty image sends the header alone.
    WriteToClient(client, 32, rep);
    if (imageBytes) WriteToClient(client, static_cast<int>(imageBytes), image + 32);
  }
  XallocFree(rep);
  XallocFree(image);
  return result;
}
