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
#include "core/wire/lbx.h"
#include "ext/lbx/lbx.h"
#include "gdi/screen.h"

bool LbxDecodeRelative(const uint8_t*& p, const uint8_t* end, int32_t* v) {
  if (p >= end) return false;
  uint8_t b0 = *p;
  if (b0 >= 0x80 && b0 <= 0x8F) {
    if (end - p < 2) return false;
    int32_t x = (b0 & 0x0F) * 256 + p[1];
    *v = x >= 0x800 ? x - 4208 : x + 128;
    p += 2;
    return true;
  }
  *v = static_cast<int8_t>(b0);
  p += 1;
  return true;
}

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
    if (end - p < 2) return false;
    *v = a * 256 + p[1];
    p += 2;
    return true;
  }
  p += 1;
  return true;
}

namespace {

// The drawable or GC of a cache nibble: an index into the client's cache
// (moved to the front), or 15 for an explicit id that is pushed in front.
bool DecodeCached(uint32_t* cache, int nibble, const uint8_t*& p, const uint8_t* end, uint32_t* id) {
  if (nibble == 15) {
    if (end - p < 4) return false;
    *id = GetLE32(p);
    p += 4;
    std::memmove(cache + 1, cache, 14 * sizeof(uint32_t));
    cache[0] = *id;
    return true;
  }
  *id = cache[nibble];
  std::memmove(cache + 1, cache, static_cast<size_t>(nibble) * sizeof(uint32_t));
  cache[0] = *id;
  return true;
}

bool DecodeDrawableAndGC(LbxClient* lc, uint8_t cacheByte, const uint8_t*& p, const uint8_t* end,
                         uint32_t* drawable, uint32_t* gc) {
  return DecodeCached(lc->drawableCache, cacheByte & 0x0F, p, end, drawable) &&
         DecodeCached(lc->gcCache, cacheByte >> 4, p, end, gc);
}

void Put16(uint8_t*& out, int32_t v) {
  PutLE16(out, static_cast<uint16_t>(v));
  out += 2;
}

// Runs a rebuilt core request through the core handler of its opcode; the
// client's own request is the LBX one again afterwards.
int RunCoreRequest(ClientRecord* client, uint8_t* req, uint64_t bytes) {
  uint8_t* saved = client->requestBuffer;
  uint32_t savedLen = client->reqLen;
  uint64_t words = bytes / 4;
  PutLE16(req + 2, words <= 0xFFFF ? static_cast<uint16_t>(words) : 0);
  client->requestBuffer = req;
  client->reqLen = static_cast<uint32_t>(words);
  RequestHandler h = ProcVector[req[0]];
  int result = h ? h(client) : BadRequest;
  client->requestBuffer = saved;
  client->reqLen = savedLen;
  return result;
}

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

bool IsBitmapImage(int format, int depth) {
  if (format == XYBitmap || format == XYPixmap) return true;
  return format == ZPixmap && depth == 1 && screenInfo.numPixmapFormats > 0 && screenInfo.formats[0].depth == 1 &&
         screenInfo.formats[0].bitsPerPixel == 1;
}

LbxBitmapMethod* ProxyBitmapMethod(LbxProxy* proxy, int opcode) {
  for (int i = 0; i < proxy->numBitmapMethods; ++i) {
    int t = proxy->bitmapMethods[i];
    if (t < LbxBitmapMethodCount && (opcode < 0 || LbxBitmapMethods[t].opcode == opcode)) return &LbxBitmapMethods[t];
  }
  return nullptr;
}

bool ReverseBits() { return screenInfo.bitmapBitOrder == 0; }

}  // namespace

int HandleLbxPolyRequest(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  int minor = req[1];
  uint8_t pad = req[5];
  if (6 + uint64_t{pad} > bytes) return BadLength;
  const uint8_t* p = req + 6;
  const uint8_t* end = req + bytes - pad;
  uint32_t drawable, gc;
  if (!DecodeDrawableAndGC(lc, req[4], p, end, &drawable, &gc)) return BadLength;
  uint64_t size = 12 + 2 * static_cast<uint64_t>(end - p) + 4;
  auto* out = static_cast<uint8_t*>(XallocZeroed(1, size));
  if (!out) return BadAlloc;
  static const uint8_t kCore[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 65, 66, 67, 68, 0, 70, 71};
  out[0] = kCore[minor];
  out[1] = 1;
  PutLE32(out + 4, drawable);
  PutLE32(out + 8, gc);
  uint8_t* w = out + 12;
  int32_t ax = 0, ay = 0;
  for (;;) {
    int32_t v[6];
    const uint8_t* q = p;
    bool ok;
    switch (minor) {
      case 13:
      case 14:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]);
        if (ok) {
          Put16(w, v[0]);
          Put16(w, v[1]);
        }
        break;
      case 15:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]) &&
             LbxDecodeRelative(q, end, &v[2]) && LbxDecodeRelative(q, end, &v[3]);
        if (ok) {
          ax += v[0];
          ay += v[1];
          Put16(w, ax);
          Put16(w, ay);
          Put16(w, ax + v[2]);
          Put16(w, ay + v[3]);
        }
        break;
      case 16:
      case 19:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]) && LbxDecodeSize(q, end, &v[2]) &&
             LbxDecodeSize(q, end, &v[3]);
        if (ok) {
          ax += v[0];
          ay += v[1];
          Put16(w, ax);
          Put16(w, ay);
          Put16(w, v[2]);
          Put16(w, v[3]);
        }
        break;
      default:
        ok = LbxDecodeRelative(q, end, &v[0]) && LbxDecodeRelative(q, end, &v[1]) && LbxDecodeSize(q, end, &v[2]) &&
             LbxDecodeSize(q, end, &v[3]) && LbxDecodeAngle(q, end, &v[4]) && LbxDecodeAngle(q, end, &v[5]);
        if (ok) {
          ax += v[0];
          ay += v[1];
          Put16(w, ax);
          Put16(w, ay);
          Put16(w, v[2]);
          Put16(w, v[3]);
          Put16(w, v[4]);
          Put16(w, v[5]);
        }
        break;
    }
    if (!ok) break;
    p = q;
  }
  uint64_t built = static_cast<uint64_t>(w - out);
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
  uint8_t pad = req[6];
  if (7 + uint64_t{pad} > bytes) return BadLength;
  const uint8_t* p = req + 7;
  const uint8_t* end = req + bytes - pad;
  uint32_t drawable, gc;
  if (!DecodeDrawableAndGC(lc, req[4], p, end, &drawable, &gc)) return BadLength;
  uint64_t size = 16 + 2 * static_cast<uint64_t>(end - p) + 4;
  auto* out = static_cast<uint8_t*>(XallocZeroed(1, size));
  if (!out) return BadAlloc;
  out[0] = 69;
  PutLE32(out + 4, drawable);
  PutLE32(out + 8, gc);
  out[12] = req[5];
  out[13] = 1;
  uint8_t* w = out + 16;
  for (;;) {
    int32_t x, y;
    const uint8_t* q = p;
    if (!LbxDecodeRelative(q, end, &x) || !LbxDecodeRelative(q, end, &y)) break;
    Put16(w, x);
    Put16(w, y);
    p = q;
  }
  uint64_t built = static_cast<uint64_t>(w - out);
  int result = RunCoreRequest(client, out, (built + 3) & ~3ull);
  XallocFree(out);
  return result;
}

namespace {

int CopyCommon(ClientRecord* client, LbxClient* lc, int opcode, uint32_t plane, const uint8_t* p,
               const uint8_t* end, uint8_t srcNibble, uint8_t cacheByte) {
  uint32_t src, dst, gc;
  if (!DecodeCached(lc->drawableCache, srcNibble & 0x0F, p, end, &src) ||
      !DecodeDrawableAndGC(lc, cacheByte, p, end, &dst, &gc))
    return BadLength;
  int32_t v[6];
  if (!LbxDecodePosition(p, end, &v[0]) || !LbxDecodePosition(p, end, &v[1]) || !LbxDecodePosition(p, end, &v[2]) ||
      !LbxDecodePosition(p, end, &v[3]) || !LbxDecodeSize(p, end, &v[4]) || !LbxDecodeSize(p, end, &v[5]))
    return BadLength;
  uint8_t out[32] = {};
  out[0] = static_cast<uint8_t>(opcode);
  PutLE32(out + 4, src);
  PutLE32(out + 8, dst);
  PutLE32(out + 12, gc);
  for (int i = 0; i < 6; ++i) PutLE16(out + 16 + 2 * i, static_cast<uint16_t>(v[i]));
  if (opcode == 63) PutLE32(out + 28, plane);
  return RunCoreRequest(client, out, opcode == 63 ? 32 : 28);
}

}  // namespace

int HandleLbxCopyArea(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  return CopyCommon(client, lc, 62, 0, req + 6, req + bytes, req[4], req[5]);
}

int HandleLbxCopyPlane(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 12) return BadLength;
  const uint8_t* req = client->requestBuffer;
  return CopyCommon(client, lc, 63, GetLE32(req + 4), req + 10, req + bytes, req[8], req[9]);
}

int HandleLbxPolyText(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  const uint8_t* p = req + 5;
  const uint8_t* end = req + bytes;
  uint32_t drawable, gc;
  int32_t x, y;
  if (!DecodeDrawableAndGC(lc, req[4], p, end, &drawable, &gc) || !LbxDecodePosition(p, end, &x) ||
      !LbxDecodePosition(p, end, &y))
    return BadLength;
  uint64_t rest = static_cast<uint64_t>(end - p);
  uint64_t total = (16 + rest) & ~3ull;
  uint8_t* out = Scratch(lc, 16 + rest);
  if (!out) return BadAlloc;
  out[0] = req[1] == 28 ? 74 : 75;
  PutLE32(out + 4, drawable);
  PutLE32(out + 8, gc);
  PutLE16(out + 12, static_cast<uint16_t>(x));
  PutLE16(out + 14, static_cast<uint16_t>(y));
  std::memcpy(out + 16, p, rest);
  return RunCoreRequest(client, out, total);
}

int HandleLbxImageText(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  const uint8_t* req = client->requestBuffer;
  const uint8_t* p = req + 6;
  const uint8_t* end = req + bytes;
  uint32_t drawable, gc;
  int32_t x, y;
  if (!DecodeDrawableAndGC(lc, req[4], p, end, &drawable, &gc) || !LbxDecodePosition(p, end, &x) ||
      !LbxDecodePosition(p, end, &y))
    return BadLength;
  uint64_t rest = static_cast<uint64_t>(end - p);
  uint64_t total = (16 + rest) & ~3ull;
  uint8_t* out = Scratch(lc, 16 + rest);
  if (!out) return BadAlloc;
  out[0] = req[1] == 30 ? 76 : 77;
  out[1] = req[5];
  PutLE32(out + 4, drawable);
  PutLE32(out + 8, gc);
  PutLE16(out + 12, static_cast<uint16_t>(x));
  PutLE16(out + 14, static_cast<uint16_t>(y));
  std::memcpy(out + 16, p, rest);
  return RunCoreRequest(client, out, total);
}

int HandleLbxPutImage(ClientRecord* client) {
  LbxClient* lc = LbxClientOf(client);
  if (!lc) return LbxErrorCode;
  uint64_t bytes = uint64_t{client->reqLen} * 4;
  if (bytes < 8) return BadLength;
  uint8_t* req = client->requestBuffer;
  const uint8_t* end = req + bytes;
  int method = req[4];
  uint8_t cacheByte = req[5];
  int format, leftPad, depth;
  const uint8_t* p;
  if (req[6] & 0x80) {
    format = (req[6] >> 5) & 3;
    leftPad = 0;
    depth = ((req[6] >> 2) & 7) + 1;
    p = req + 7;
  } else {
    depth = (req[6] / 4) + 1;
    format = (req[7] >> 5) & 3;
    leftPad = req[7] & 0x1F;
    p = req + 8;
  }
  int32_t width, height, x, y;
  if (!LbxDecodeSize(p, end, &width) || !LbxDecodeSize(p, end, &height) || !LbxDecodePosition(p, end, &x) ||
      !LbxDecodePosition(p, end, &y))
    return BadLength;
  // The ids come after the packed fields: a client of the other byte order
  // has them swapped here.
  int ids = ((cacheByte & 0x0F) == 15) + ((cacheByte >> 4) == 15);
  if (end - p < 4 * ids) return BadLength;
  if (client->swapped)
    for (int i = 0; i < ids; ++i) SwapInPlace32(const_cast<uint8_t*>(p) + 4 * i);
  uint32_t drawable, gc;
  if (!DecodeDrawableAndGC(lc, cacheByte, p, end, &drawable, &gc)) return BadLength;
  // A depth the screen lacks has no row layout: no drawable can take it.
  if (!ScreenHasDepth(ScreenTable[0], depth)) return BadMatch;
  bool bitmap = IsBitmapImage(format, depth);
  uint64_t row = bitmap ? ((uint64_t(width) + uint64_t(leftPad) + 15) / 16) * 2 : PaddedBytesForDepth(uint64_t(width), depth);
  uint64_t plane = row;
  if (format == XYPixmap) row *= static_cast<uint64_t>(depth);
  uint64_t imageBytes = row * static_cast<uint64_t>(height);
  if (imageBytes > kMaxBigRequestBytes) return BadAlloc;
  auto* out = static_cast<uint8_t*>(XallocZeroed(1, 24 + imageBytes + 4));
  if (!out) return BadAlloc;
  out[0] = 72;
  out[1] = static_cast<uint8_t>(format);
  PutLE32(out + 4, drawable);
  PutLE32(out + 8, gc);
  PutLE16(out + 12, static_cast<uint16_t>(width));
  PutLE16(out + 14, static_cast<uint16_t>(height));
  PutLE16(out + 16, static_cast<uint16_t>(x));
  PutLE16(out + 18, static_cast<uint16_t>(y));
  out[20] = static_cast<uint8_t>(leftPad);
  out[21] = static_cast<uint8_t>(depth);
  uint64_t have = static_cast<uint64_t>(end - p);
  if (method == 0) {
    if (have < imageBytes) {
      XallocFree(out);
      return BadLength;
    }
    std::memcpy(out + 24, p, imageBytes);
  } else {
    LbxProxy* proxy = lc->proxy;
    LbxBitmapMethod* m = bitmap ? ProxyBitmapMethod(proxy, method) : nullptr;
    if (!m) {
      XallocFree(out);
      client->errorValue = static_cast<uint32_t>(method);
      return BadValue;
    }
    if (!m->initialised) {
      if (m->init) m->init();
      m->initialised = true;
    }
    m->decode(p, have, out + 24, imageBytes, width + leftPad, static_cast<int>(plane), ReverseBits());
  }
  int result = RunCoreRequest(client, out, 24 + ((imageBytes + 3) & ~3ull));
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
  int err = GetImageCore(client, format, r.drawable(), r.x(), r.y(), width, height, r.planeMask(), &image);
  if (err) return err;
  if (!image) return BadAlloc;
  uint64_t imageBytes = uint64_t{GetLE32(image + 4)} * 4;
  int depth = image[1];
  uint32_t visual = GetLE32(image + 8);
  LbxBitmapMethod* m = nullptr;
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
    coded = m->encode(image + 32, rep + 32, imageBytes, imageBytes, width, bytesPerRow, ReverseBits(), &encoded) == 0;
  }
  bool big = client->swapped;
  uint32_t rawWords = static_cast<uint32_t>((imageBytes + 3) / 4);
  rep[0] = 1;
  rep[1] = static_cast<uint8_t>(depth);
  LbxPut16(rep + 2, static_cast<uint16_t>(client->sequence), big);
  LbxPut32(rep + 8, rawWords, big);
  LbxPut32(rep + 12, visual, big);
  int result = client->noClientException;
  if (coded) {
    uint32_t words = static_cast<uint32_t>((encoded + 3) / 4);
    rep[16] = m->opcode;
    LbxPut32(rep + 4, words, big);
    uint64_t total = 32 + 4ull * words;
    std::memset(rep + 32 + encoded, 0, total - 32 - encoded);
    if (encoded * 4 <= imageBytes)
      LbxWriteUncompressed(client, static_cast<int>(total), rep);
    else
      WriteToClient(client, static_cast<int>(total), rep);
  } else {
    LbxPut32(rep + 4, rawWords, big);
    WriteToClient(client, 32, rep);
    if (imageBytes) WriteToClient(client, static_cast<int>(imageBytes), image + 32);
  }
  XallocFree(rep);
  XallocFree(image);
  return result;
}
