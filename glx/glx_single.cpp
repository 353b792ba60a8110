// GLX single requests: GL calls that answer, or that must not be queued,
// one request each, in both byte orders; and the feedback and selection
// buffers of a context with the switch of its render mode.
#include <cstring>

#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/glx.h"
#include "glx/glx.h"

namespace {

namespace glxw = xt::wire::glx;

// GL writes what it knows of a state name, which may be more values than
// the server counts: every query gets at least this much room.
constexpr int64_t kQueryRoom = 8192;
// The largest reply data a single request builds.
constexpr int64_t kMaxReplyData = int64_t{1} << 26;
// The most display lists or texture names one request makes or walks: GL
// spends memory and time on each, and a client's one number could ask for
// billions.
constexpr int32_t kMaxNames = 1 << 20;

struct Call {
  GlxClientState* st = nullptr;
  ClientRecord* c = nullptr;
  uint8_t* req = nullptr;
  bool swapped = false;
  GlxContextRecord* cx = nullptr;
  alignas(8) uint8_t local[kQueryRoom];

  // The request in the server's order: a client's of the other order has
  // been swapped by the request's layout before its handler runs.
  template <class View>
  View view() const {
    return View(req, uint64_t{c->reqLen} * 4);
  }

  // Checks the length (exact, or at least `words` when `atLeast`) and makes
  // the context current. `swapped`, the client's order, still decides how
  // the answer's data go out.
  int begin(GlxClientState* s, uint8_t* r, uint32_t words, bool atLeast) {
    st = s;
    c = s->client;
    req = r;
    swapped = c->swapped;
    if (atLeast ? c->reqLen < words : c->reqLen != words) return BadLength;
    int err = Success;
    cx = GlxContextFromTag(s, GetLE32(r + 4), &err);
    return cx ? Success : err;
  }

  // Room for `bytes` of answer: the local buffer, else the client's single
  // reply buffer grown to it; none when it cannot be had.
  uint8_t* buffer(int64_t bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes <= kQueryRoom) {
      std::memset(local, 0, sizeof local);
      return local;
    }
    if (bytes > kMaxReplyData) return nullptr;
    int64_t want = bytes + 8;
    if (st->replyBufferSize < want) {
      auto* grown = static_cast<uint8_t*>(XallocResize(st->replyBuffer, static_cast<size_t>(want)));
      if (!grown) return nullptr;
      st->replyBuffer = grown;
      st->replyBufferSize = static_cast<int32_t>(want);
    }
    std::memset(st->replyBuffer, 0, static_cast<size_t>(want));
    return st->replyBuffer;
  }
};

void SwapEach(uint8_t* p, int64_t n, int width) {
  if (width <= 1) return;
  for (int64_t i = 0; i < n; ++i) {
    uint8_t* q = p + i * width;
    for (int j = 0; j < width / 2; ++j) std::swap(q[j], q[width - 1 - j]);
  }
}

// Every single reply's fixed part is 32 bytes. (xcb-proto's layout of
// GetPixelMapusv's is two bytes of padding longer; its fields lie within
// the 32 bytes, and only those go.)
constexpr int kSingleReplyBytes = 32;

// Writes a single reply, built as Rep in the client's order with `fill`
// setting its fields, then `bytes` of data padded to 4, whose values are
// swapped by `width` for a byte-swapped client.
template <template <class> class Rep, class Fill>
int Send(Call& k, uint8_t* data, int64_t bytes, int width, Fill fill) {
  static_assert(Rep<xt::wire::Lsb>::kFixedBytes >= kSingleReplyBytes, "a reply has 32 bytes at least");
  xt::wire::InClientOrder(k.c, [&](auto order) {
    Rep<decltype(order)> rep(k.c, static_cast<uint32_t>((bytes + 3) / 4));
    fill(rep);
    WriteToClient(k.c, kSingleReplyBytes, rep.data());
  });
  if (k.swapped && data) SwapEach(data, bytes / (width > 0 ? width : 1), width);
  // WriteToClient pads the data to 4 bytes.
  if (data && bytes > 0) WriteToClient(k.c, static_cast<int>(bytes), data);
  return k.c->noClientException;
}

// A reply with no fields but the data after it.
template <template <class> class Rep>
int Send(Call& k, uint8_t* data, int64_t bytes, int width) {
  return Send<Rep>(k, data, bytes, width, [](auto&) {});
}

// The return value of a reply that has nothing else.
template <template <class> class Rep>
int SendReturn(Call& k, uint32_t value) {
  return Send<Rep>(k, nullptr, 0, 4, [&](auto& rep) { rep.retVal(value); });
}

// The Get family's answer: nothing on a GL error, one value in the header
// (as GL wrote it, of the reply's datum type), or the values after it.
template <template <class> class Rep>
int SendValues(Call& k, int64_t n, uint8_t* data, int width, bool glError) {
  if (glError || n <= 0) return Send<Rep>(k, nullptr, 0, width);
  if (n == 1)
    return Send<Rep>(k, nullptr, 0, width, [&](auto& rep) {
      decltype(rep.datum()) v;
      std::memcpy(&v, data, sizeof v);
      rep.n(1);
      rep.datum(v);
    });
  return Send<Rep>(k, data, n * width, width, [&](auto& rep) { rep.n(static_cast<uint32_t>(n)); });
}

template <template <class> class Rep>
int Flag(Call& k, GLboolean v) {
  return SendReturn<Rep>(k, v ? 1 : 0);
}

// Pack state of the rows the reply sizes count (4-byte aligned, nothing
// skipped); what the client set is put back after the call. A byte-swapped
// client gets its image swapped by GL as it packs it.
struct DefaultPack {
  static constexpr GLenum kNames[6] = {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,   GL_PACK_SKIP_PIXELS,
                                       GL_PACK_ALIGNMENT,  GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES};
  static constexpr int kNotAsked = -1;
  GLint saved[6];
  // swapBytes and lsbFirst: the request's, or kNotAsked where it has none.
  DefaultPack(const Call& k, int swapBytes, int lsbFirst) {
    for (int i = 0; i < 6; ++i) glGetIntegerv(kNames[i], &saved[i]);
    for (int i = 0; i < 6; ++i) glPixelStorei(kNames[i], kNames[i] == GL_PACK_ALIGNMENT ? 4 : 0);
    if (swapBytes != kNotAsked) glPixelStorei(GL_PACK_SWAP_BYTES, (swapBytes != 0) != k.swapped);
    if (lsbFirst != kNotAsked) glPixelStorei(GL_PACK_LSB_FIRST, lsbFirst);
  }
  ~DefaultPack() {
    for (int i = 0; i < 6; ++i) glPixelStorei(kNames[i], saved[i]);
  }
};

struct Range {
  uint16_t lo, hi;
  uint8_t n;
};
constexpr Range kGetCounts[] = {
    {0x0BA6, 0x0BA8, 16}, {0x0B00, 0x0B00, 4}, {0x0B03, 0x0B04, 4}, {0x0B06, 0x0B07, 4}, {0x0B53, 0x0B53, 4},
    {0x0B66, 0x0B66, 4},  {0x0B80, 0x0B80, 4}, {0x0BA2, 0x0BA2, 4}, {0x0C10, 0x0C10, 4}, {0x0C22, 0x0C23, 4},
    {0x0DD2, 0x0DD2, 4},  {0x8005, 0x8005, 4}, {0x0B02, 0x0B02, 3}, {0x0B12, 0x0B12, 2}, {0x0B22, 0x0B22, 2},
    {0x0B40, 0x0B40, 2},  {0x0B70, 0x0B70, 2}, {0x0D3A, 0x0D3A, 2}, {0x0DD0, 0x0DD0, 2}, {0x0DD3, 0x0DD3, 2},
    {0x0B01, 0x0B01, 1},  {0x0B05, 0x0B05, 1}, {0x0B08, 0x0B09, 1}, {0x0B10, 0x0B11, 1}, {0x0B13, 0x0B13, 1},
    {0x0B20, 0x0B21, 1},  {0x0B23, 0x0B26, 1}, {0x0B30, 0x0B33, 1}, {0x0B41, 0x0B46, 1}, {0x0B50, 0x0B52, 1},
    {0x0B54, 0x0B57, 1},  {0x0B60, 0x0B65, 1}, {0x0B71, 0x0B74, 1}, {0x0B90, 0x0B98, 1}, {0x0BA0, 0x0BA1, 1},
    {0x0BA3, 0x0BA5, 1},  {0x0BB0, 0x0BB0, 1}, {0x0BC0, 0x0BC2, 1}, {0x0BD0, 0x0BD0, 1}, {0x0BE0, 0x0BE2, 1},
    {0x0BF0, 0x0BF1, 1},  {0x0C00, 0x0C02, 1}, {0x0C11, 0x0C11, 1}, {0x0C20, 0x0C21, 1}, {0x0C30, 0x0C33, 1},
    {0x0C40, 0x0C40, 1},  {0x0C50, 0x0C54, 1}, {0x0C60, 0x0C63, 1}, {0x0CB0, 0x0CB9, 1}, {0x0CF0, 0x0CF5, 1},
    {0x0D00, 0x0D05, 1},  {0x0D10, 0x0D1F, 1}, {0x0D30, 0x0D39, 1}, {0x0D50, 0x0D5B, 1}, {0x0D70, 0x0D70, 1},
    {0x0D80, 0x0D80, 1},  {0x0D90, 0x0D98, 1}, {0x0DB0, 0x0DB8, 1}, {0x0DD1, 0x0DD1, 1}, {0x0DE0, 0x0DE1, 1},
    {0x2A00, 0x2A00, 1},  {0x3000, 0x3005, 1}, {0x4000, 0x4007, 1}, {0x8009, 0x8009, 1}, {0x8038, 0x8038, 1},
    {0x8068, 0x8069, 1},  {0x8074, 0x807C, 1}, {0x807E, 0x807F, 1}, {0x8081, 0x8083, 1}, {0x8085, 0x8086, 1},
    {0x8088, 0x808A, 1},  {0x808C, 0x808C, 1},
};

int GetTexEnvCount(GLenum p) { return p == GL_TEXTURE_ENV_MODE ? 1 : p == GL_TEXTURE_ENV_COLOR ? 4 : -1; }
int GetTexGenCount(GLenum p) {
  return p == GL_TEXTURE_GEN_MODE ? 1 : p == GL_OBJECT_PLANE || p == GL_EYE_PLANE ? 4 : -1;
}
int GetTexParameterCount(GLenum p) {
  switch (p) {
    case GL_TEXTURE_BORDER_COLOR: return 4;
    case GL_TEXTURE_MAG_FILTER:
    case GL_TEXTURE_MIN_FILTER:
    case GL_TEXTURE_WRAP_S:
    case GL_TEXTURE_WRAP_T:
    case GL_TEXTURE_PRIORITY:
    case GL_TEXTURE_RESIDENT: return 1;
    default: return -1;
  }
}
int GetTexLevelParameterCount(GLenum p) {
  switch (p) {
    case GL_TEXTURE_WIDTH:
    case GL_TEXTURE_HEIGHT:
    case GL_TEXTURE_COMPONENTS:
    case GL_TEXTURE_BORDER: return 1;
    default: return p >= 0x805C && p <= 0x8061 ? 1 : -1;
  }
}
int GetColorTableParameterCount(GLenum p) {
  if (p == GL_COLOR_TABLE_SCALE || p == GL_COLOR_TABLE_BIAS) return 4;
  return p >= GL_COLOR_TABLE_FORMAT && p <= GL_COLOR_TABLE_INTENSITY_SIZE ? 1 : -1;
}
int GetConvolutionParameterCount(GLenum p) {
  int n = GlxConvolutionParameterParamCount(p);
  if (n > 0) return n;
  return p >= GL_CONVOLUTION_FORMAT && p <= GL_MAX_CONVOLUTION_HEIGHT ? 1 : -1;
}
int GetHistogramParameterCount(GLenum p) { return p >= GL_HISTOGRAM_WIDTH && p <= GL_HISTOGRAM_SINK ? 1 : -1; }
int GetMinmaxParameterCount(GLenum p) { return p == GL_MINMAX_FORMAT || p == GL_MINMAX_SINK ? 1 : -1; }
int GetLightCount(GLenum p) { return GlxLightParamCount(p) < 0 ? -1 : GlxLightParamCount(p); }
int GetMaterialCount(GLenum p) { return GlxMaterialParamCount(p) < 0 ? -1 : GlxMaterialParamCount(p); }

int64_t GetMapCount(GLenum target, GLenum query) {
  int k = GlxMapComponentCount(target);
  if (k < 0) return 0;
  bool map1 = target >= GL_MAP1_COLOR_4 && target <= GL_MAP1_VERTEX_4;
  GLint order[2] = {0, 0};
  switch (query) {
    case GL_COEFF:
      glGetMapiv(target, GL_ORDER, order);
      if (order[0] < 0 || order[1] < 0) return 0;
      return map1 ? int64_t{k} * order[0] : int64_t{k} * order[0] * order[1];
    case GL_ORDER: return map1 ? 1 : 2;
    case GL_DOMAIN: return map1 ? 2 : 4;
    default: return -1;
  }
}

int64_t GetPixelMapCount(GLenum map) {
  if (map < GL_PIXEL_MAP_I_TO_I || map > GL_PIXEL_MAP_A_TO_A) return -1;
  GLint size = 0;
  glGetIntegerv(GL_PIXEL_MAP_I_TO_I_SIZE + (map - GL_PIXEL_MAP_I_TO_I), &size);
  return size;
}

// An error of an earlier command is not this query's: it is kept for the
// client's GetError, and the query sees only what it raises itself.
void KeepPendingError(Call& k) {
  GLenum e = glGetError();
  if (e != GL_NO_ERROR && k.cx->pendingError == GL_NO_ERROR) k.cx->pendingError = e;
}

// One query of the Get family: count, room, GL's answer, the reply.
template <template <class> class Rep, typename Query>
int GetValues(Call& k, int64_t n, int width, Query query) {
  if (n < 0) n = 0;
  uint8_t* data = k.buffer(n * width > kQueryRoom ? n * width : kQueryRoom);
  if (!data) return BadAlloc;
  KeepPendingError(k);
  GlxClearLastError();
  query(data);
  bool err = GlxCheckGLError();
  return SendValues<Rep>(k, n, data, width, err);
}

int FlushToPixmap(Call& k, bool finish) {
  if (finish)
    glFinish();
  else
    glFlush();
  if (k.cx->boundPixmap && k.cx->glxScreen->copyToPixmap) k.cx->glxScreen->copyToPixmap(k.cx->driverContext);
  k.cx->needsFlush = 0;
  return Success;
}

// An image query: room for `bytes` of GL's answer, GL's call (told whether
// the server could size the image: one it cannot is not asked for, GL could
// write more than the room), then the reply with the dimensions `dims` sets
// and the image, which GL packed in the client's order already.
template <template <class> class Rep, typename Dims, typename Query>
int ImageReply(Call& k, int64_t bytes, int swapBytes, int lsbFirst, Dims dims, Query query) {
  uint8_t* data = k.buffer(bytes);
  if (!data) return BadAlloc;
  KeepPendingError(k);
  GlxClearLastError();
  {
    DefaultPack pack(k, swapBytes, lsbFirst);
    query(data, bytes >= 0);
  }
  int64_t n = GlxCheckGLError() || bytes < 0 ? 0 : bytes;
  // Width 1: the image is not swapped again.
  return Send<Rep>(k, n > 0 ? data : nullptr, n, 1, dims);
}

constexpr auto kNoDims = [](auto&) {};

// The size of a table or filter of the imaging queries, as GL reports it;
// the query's own error is not the client's (the image query raises it).
template <typename Param>
GLint ImagingParam(Call& k, Param param, GLenum target, GLenum name) {
  KeepPendingError(k);
  GLint v = 0;
  param(target, name, &v);
  glGetError();
  return v < 0 ? 0 : v;
}

}  // namespace

int GlxGetCount(GLenum pname) {
  for (const Range& r : kGetCounts)
    if (pname >= r.lo && pname <= r.hi) return r.n;
  return -1;
}

int64_t GlxReplyImageSize(GLenum format, GLenum type, int64_t width, int64_t height, int64_t depth) {
  return GlxImageSize3D(format, type, width, height, depth, 0, 0, 0, 0, 4);
}

// ---- the requests ----

// Each request's length is its fixed part's (SINGLE), or at least that
// (SINGLE_WITH_LIST, whose list's count the body checks). A client of the
// other order has the request swapped by its layout first (the
// dispatcher's), so one handler serves both. The body reads the request
// as r.
#define SINGLE_OF(name, atLeast)                                                    \
  int Do##name(Call& k, const glxw::name& r);                                       \
  int GlxSingle##name(GlxClientState* st, uint8_t* req) {                           \
    Call k;                                                                         \
    if (int e = k.begin(st, req, glxw::name::kFixedBytes / 4, atLeast)) return e;  \
    return Do##name(k, k.view<glxw::name>());                                       \
  }                                                                                 \
  int Do##name(Call& k, const glxw::name& r)
#define SINGLE(name) SINGLE_OF(name, false)
#define SINGLE_WITH_LIST(name) SINGLE_OF(name, true)

SINGLE(NewList) {
  glNewList(r.list(), r.mode());
  k.cx->needsFlush = 1;
  return Success;
}

SINGLE(EndList) {
  glEndList();
  return Success;
}

SINGLE(DeleteLists) {
  int32_t range = r.range();
  glDeleteLists(r.list(), range > kMaxNames ? kMaxNames : range);
  k.cx->needsFlush = 1;
  return Success;
}

SINGLE(GenLists) {
  int32_t range = r.range();
  // 0 is GL's answer when it cannot give the lists.
  GLuint base = range > kMaxNames ? 0 : glGenLists(range);
  return SendReturn<glxw::ordered::GenListsReply>(k, base);
}

SINGLE(FeedbackBuffer) {
  GlxContextRecord* cx = k.cx;
  int32_t size = r.size_();
  auto type = static_cast<GLenum>(r.type());
  // GL keeps the buffer it has when it refuses the call (in feedback mode,
  // or for a type it does not know); moving the buffer then would leave GL
  // writing into freed memory.
  bool accepted = cx->renderMode != GL_FEEDBACK && type >= GL_2D && type <= GL_4D_COLOR_TEXTURE;
  if (size > cx->feedbackBufferSize && accepted) {
    if (int64_t{size} * 4 > kMaxReplyData) {
      k.c->errorValue = static_cast<uint32_t>(size);
      return BadAlloc;
    }
    auto* grown = static_cast<GLfloat*>(XallocResize(cx->feedbackBuffer, static_cast<size_t>(size) * 4));
    if (!grown) {
      k.c->errorValue = static_cast<uint32_t>(size);
      return BadAlloc;
    }
    cx->feedbackBuffer = grown;
    cx->feedbackBufferSize = size;
  }
  glFeedbackBuffer(size > cx->feedbackBufferSize ? cx->feedbackBufferSize : size, type, cx->feedbackBuffer);
  cx->needsFlush = 1;
  return Success;
}

SINGLE(SelectBuffer) {
  GlxContextRecord* cx = k.cx;
  int32_t size = r.size_();
  if (size > cx->selectBufferSize && cx->renderMode != GL_SELECT && size > 0) {
    if (int64_t{size} * 4 > kMaxReplyData) {
      k.c->errorValue = static_cast<uint32_t>(size);
      return BadAlloc;
    }
    auto* grown = static_cast<GLuint*>(XallocResize(cx->selectBuffer, static_cast<size_t>(size) * 4));
    if (!grown) {
      k.c->errorValue = static_cast<uint32_t>(size);
      return BadAlloc;
    }
    cx->selectBuffer = grown;
    cx->selectBufferSize = size;
  }
  glSelectBuffer(size > cx->selectBufferSize ? cx->selectBufferSize : size, cx->selectBuffer);
  cx->needsFlush = 1;
  return Success;
}

SINGLE(RenderMode) {
  GlxContextRecord* cx = k.cx;
  GLenum mode = r.mode();
  GLint result = glRenderMode(mode);
  GLint now = 0;
  glGetIntegerv(GL_RENDER_MODE, &now);
  int64_t n = 0;
  const void* data = nullptr;
  if (static_cast<GLenum>(now) == mode) {
    if (cx->renderMode == GL_FEEDBACK) {
      n = result < 0 ? cx->feedbackBufferSize : result;
      if (n > cx->feedbackBufferSize) n = cx->feedbackBufferSize;
      data = cx->feedbackBuffer;
    } else if (cx->renderMode == GL_SELECT) {
      if (result < 0) {
        n = cx->selectBufferSize;
      } else {
        // Hit records: a name count, two depths, the names.
        int64_t at = 0;
        for (GLint i = 0; i < result && at < cx->selectBufferSize; ++i) at += int64_t{cx->selectBuffer[at]} + 3;
        n = at > cx->selectBufferSize ? cx->selectBufferSize : at;
      }
      data = cx->selectBuffer;
    }
    cx->renderMode = mode;
  }
  uint8_t* out = k.buffer(n * 4);
  if (!out) return BadAlloc;
  if (n > 0 && data) std::memcpy(out, data, static_cast<size_t>(n) * 4);
  return Send<glxw::ordered::RenderModeReply>(k, n > 0 ? out : nullptr, n * 4, 4, [&](auto& rep) {
    rep.retVal(static_cast<uint32_t>(result));
    rep.n(static_cast<uint32_t>(n));
    rep.newMode(static_cast<uint32_t>(now));
  });
}

SINGLE(Finish) {
  FlushToPixmap(k, true);
  return Send<glxw::ordered::FinishReply>(k, nullptr, 0, 4);
}

SINGLE(Flush) { return FlushToPixmap(k, false); }

SINGLE(PixelStoref) {
  glPixelStoref(r.pname(), r.datum());
  k.cx->needsFlush = 1;
  return Success;
}

SINGLE(PixelStorei) {
  glPixelStorei(r.pname(), r.datum());
  k.cx->needsFlush = 1;
  return Success;
}

SINGLE(ReadPixels) {
  GLenum format = r.format(), type = r.type();
  int32_t w = r.width(), h = r.height();
  return ImageReply<glxw::ordered::ReadPixelsReply>(
      k, GlxReplyImageSize(format, type, w, h, 1), r.swapBytes(), r.lsbFirst(), kNoDims,
      [&](uint8_t* data, bool sized) {
        // Unsized, GL is asked for no pixels, so that it still refuses what it
        // does not know.
        glReadPixels(r.x(), r.y(), sized || w < 0 ? w : 0, sized || h < 0 ? h : 0, format, type, data);
      });
}

// A query of one name (`field` in the request) and one of two.
#define GET_SIMPLE(name, field, T, width, count, call)                                                \
  SINGLE(name) {                                                                            \
    GLenum p = r.field();                                                                             \
    return GetValues<glxw::ordered::name##Reply>(k, count, width,                                     \
                                                 [&](uint8_t* d) { call(p, reinterpret_cast<T*>(d)); }); \
  }
GET_SIMPLE(GetBooleanv, pname, GLboolean, 1, GlxGetCount(p), glGetBooleanv)
GET_SIMPLE(GetDoublev, pname, GLdouble, 8, GlxGetCount(p), glGetDoublev)
GET_SIMPLE(GetFloatv, pname, GLfloat, 4, GlxGetCount(p), glGetFloatv)
GET_SIMPLE(GetIntegerv, pname, GLint, 4, GlxGetCount(p), glGetIntegerv)
GET_SIMPLE(GetPixelMapfv, map, GLfloat, 4, GetPixelMapCount(p), glGetPixelMapfv)
GET_SIMPLE(GetPixelMapuiv, map, GLuint, 4, GetPixelMapCount(p), glGetPixelMapuiv)
GET_SIMPLE(GetPixelMapusv, map, GLushort, 2, GetPixelMapCount(p), glGetPixelMapusv)

#define GET_PAIR(name, first, second, T, width, count, call)                                             \
  SINGLE(name) {                                                                               \
    GLenum a = r.first(), p = r.second();                                                                \
    return GetValues<glxw::ordered::name##Reply>(k, count, width,                                        \
                                                 [&](uint8_t* d) { call(a, p, reinterpret_cast<T*>(d)); }); \
  }
GET_PAIR(GetLightfv, light, pname, GLfloat, 4, GetLightCount(p), glGetLightfv)
GET_PAIR(GetLightiv, light, pname, GLint, 4, GetLightCount(p), glGetLightiv)
GET_PAIR(GetMapdv, target, query, GLdouble, 8, GetMapCount(a, p), glGetMapdv)
GET_PAIR(GetMapfv, target, query, GLfloat, 4, GetMapCount(a, p), glGetMapfv)
GET_PAIR(GetMapiv, target, query, GLint, 4, GetMapCount(a, p), glGetMapiv)
GET_PAIR(GetMaterialfv, face, pname, GLfloat, 4, GetMaterialCount(p), glGetMaterialfv)
GET_PAIR(GetMaterialiv, face, pname, GLint, 4, GetMaterialCount(p), glGetMaterialiv)
GET_PAIR(GetTexEnvfv, target, pname, GLfloat, 4, GetTexEnvCount(p), glGetTexEnvfv)
GET_PAIR(GetTexEnviv, target, pname, GLint, 4, GetTexEnvCount(p), glGetTexEnviv)
GET_PAIR(GetTexGendv, coord, pname, GLdouble, 8, GetTexGenCount(p), glGetTexGendv)
GET_PAIR(GetTexGenfv, coord, pname, GLfloat, 4, GetTexGenCount(p), glGetTexGenfv)
GET_PAIR(GetTexGeniv, coord, pname, GLint, 4, GetTexGenCount(p), glGetTexGeniv)
GET_PAIR(GetTexParameterfv, target, pname, GLfloat, 4, GetTexParameterCount(p), glGetTexParameterfv)
GET_PAIR(GetTexParameteriv, target, pname, GLint, 4, GetTexParameterCount(p), glGetTexParameteriv)

GET_PAIR(GetColorTableParameterfv, target, pname, GLfloat, 4, GetColorTableParameterCount(p), glGetColorTableParameterfv)
GET_PAIR(GetColorTableParameteriv, target, pname, GLint, 4, GetColorTableParameterCount(p), glGetColorTableParameteriv)
GET_PAIR(GetConvolutionParameterfv, target, pname, GLfloat, 4, GetConvolutionParameterCount(p), glGetConvolutionParameterfv)
GET_PAIR(GetConvolutionParameteriv, target, pname, GLint, 4, GetConvolutionParameterCount(p), glGetConvolutionParameteriv)
GET_PAIR(GetHistogramParameterfv, target, pname, GLfloat, 4, GetHistogramParameterCount(p), glGetHistogramParameterfv)
GET_PAIR(GetHistogramParameteriv, target, pname, GLint, 4, GetHistogramParameterCount(p), glGetHistogramParameteriv)
GET_PAIR(GetMinmaxParameterfv, target, pname, GLfloat, 4, GetMinmaxParameterCount(p), glGetMinmaxParameterfv)
GET_PAIR(GetMinmaxParameteriv, target, pname, GLint, 4, GetMinmaxParameterCount(p), glGetMinmaxParameteriv)

// A texture level's parameter, by target, level and name.
#define GET_LEVEL(name, T, call)                                                                        \
  SINGLE(name) {                                                                              \
    GLenum t = r.target(), p = r.pname();                                                               \
    GLint level = r.level();                                                                            \
    return GetValues<glxw::ordered::name##Reply>(k, GetTexLevelParameterCount(p), 4,                    \
                                                 [&](uint8_t* d) { call(t, level, p, reinterpret_cast<T*>(d)); }); \
  }
GET_LEVEL(GetTexLevelParameterfv, GLfloat, glGetTexLevelParameterfv)
GET_LEVEL(GetTexLevelParameteriv, GLint, glGetTexLevelParameteriv)

SINGLE(GetClipPlane) {
  GLdouble eq[4] = {0, 0, 0, 0};
  KeepPendingError(k);
  GlxClearLastError();
  glGetClipPlane(static_cast<GLenum>(r.plane()), eq);
  if (GlxCheckGLError()) return Send<glxw::ordered::GetClipPlaneReply>(k, nullptr, 0, 8);
  uint8_t data[32];
  std::memcpy(data, eq, 32);
  return Send<glxw::ordered::GetClipPlaneReply>(k, data, 32, 8);
}

SINGLE(GetError) {
  GLenum e = k.cx->pendingError;
  k.cx->pendingError = GL_NO_ERROR;
  if (e == GL_NO_ERROR) e = glGetError();
  return Send<glxw::ordered::GetErrorReply>(k, nullptr, 0, 4, [&](auto& rep) { rep.error(static_cast<int32_t>(e)); });
}

SINGLE(GetPolygonStipple) {
  uint8_t* data = k.buffer(128);
  KeepPendingError(k);
  GlxClearLastError();
  {
    DefaultPack pack(k, DefaultPack::kNotAsked, r.lsbFirst());
    glGetPolygonStipple(data);
  }
  if (GlxCheckGLError()) return Send<glxw::ordered::GetPolygonStippleReply>(k, nullptr, 0, 1);
  return Send<glxw::ordered::GetPolygonStippleReply>(k, data, 128, 1);
}

SINGLE(GetString) {
  GLenum name = r.name();
  const char* s = reinterpret_cast<const char*>(glGetString(name));
  if (name == GL_EXTENSIONS && k.st->clientExtensions) s = "";
  if (!s) return Send<glxw::ordered::GetStringReply>(k, nullptr, 0, 1);
  // The string goes with its terminating zero, an empty one too, so that
  // the client always receives a string it can read.
  int64_t len = static_cast<int64_t>(std::strlen(s)) + 1;
  uint8_t* data = k.buffer(len);
  if (!data) return BadAlloc;
  std::memcpy(data, s, static_cast<size_t>(len));
  return Send<glxw::ordered::GetStringReply>(k, data, len, 1,
                                             [&](auto& rep) { rep.n(static_cast<uint32_t>(len)); });
}

SINGLE(GetTexImage) {
  GLenum target = r.target(), format = r.format(), type = r.type();
  GLint level = r.level();
  GLint w = 0, h = 0, d = 0;
  // Only the targets whose image GL gives the size of are read.
  bool known = target == GL_TEXTURE_1D || target == GL_TEXTURE_2D || target == GL_TEXTURE_3D ||
               target == GL_TEXTURE_RECTANGLE_ARB ||
               (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);
  if (known) {
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_DEPTH, &d);
  }
  int64_t size = known ? GlxReplyImageSize(format, type, w, h, d) : -1;
  return ImageReply<glxw::ordered::GetTexImageReply>(
      k, size, r.swapBytes(), DefaultPack::kNotAsked,
      [&](auto& rep) {
        rep.width(w);
        rep.height(h);
        rep.depth(d);
      },
      [&](uint8_t* data, bool sized) {
        if (sized) glGetTexImage(target, level, format, type, data);
      });
}

SINGLE(GetColorTable) {
  GLenum target = r.target(), format = r.format(), type = r.type();
  GLint w = ImagingParam(k, glGetColorTableParameteriv, target, GL_COLOR_TABLE_WIDTH);
  return ImageReply<glxw::ordered::GetColorTableReply>(
      k, GlxReplyImageSize(format, type, w, 1, 1), r.swapBytes(), DefaultPack::kNotAsked,
      [&](auto& rep) { rep.width(w); },
      [&](uint8_t* data, bool sized) {
        if (sized) glGetColorTable(target, format, type, data);
      });
}

SINGLE(GetConvolutionFilter) {
  GLenum target = r.target(), format = r.format(), type = r.type();
  GLint w = ImagingParam(k, glGetConvolutionParameteriv, target, GL_CONVOLUTION_WIDTH);
  GLint h = target == GL_CONVOLUTION_1D ? 1 : ImagingParam(k, glGetConvolutionParameteriv, target, GL_CONVOLUTION_HEIGHT);
  return ImageReply<glxw::ordered::GetConvolutionFilterReply>(
      k, GlxReplyImageSize(format, type, w, h, 1), r.swapBytes(), DefaultPack::kNotAsked,
      [&](auto& rep) {
        rep.width(w);
        rep.height(h);
      },
      [&](uint8_t* data, bool sized) {
        if (sized) glGetConvolutionFilter(target, format, type, data);
      });
}

SINGLE(GetSeparableFilter) {
  GLenum target = r.target(), format = r.format(), type = r.type();
  GLint w = ImagingParam(k, glGetConvolutionParameteriv, target, GL_CONVOLUTION_WIDTH);
  GLint h = ImagingParam(k, glGetConvolutionParameteriv, target, GL_CONVOLUTION_HEIGHT);
  // The row filter, then the column filter, each of whole 4-byte words.
  int64_t row = GlxReplyImageSize(format, type, w, 1, 1), column = GlxReplyImageSize(format, type, h, 1, 1);
  int64_t size = row < 0 || column < 0 ? -1 : row + column;
  return ImageReply<glxw::ordered::GetSeparableFilterReply>(
      k, size, r.swapBytes(), DefaultPack::kNotAsked,
      [&](auto& rep) {
        rep.rowW(w);
        rep.colH(h);
      },
      [&](uint8_t* data, bool sized) {
        if (sized) glGetSeparableFilter(target, format, type, data, data + row, nullptr);
      });
}

SINGLE(GetHistogram) {
  GLenum target = r.target(), format = r.format(), type = r.type();
  GLboolean reset = r.reset();
  GLint w = ImagingParam(k, glGetHistogramParameteriv, target, GL_HISTOGRAM_WIDTH);
  return ImageReply<glxw::ordered::GetHistogramReply>(
      k, GlxReplyImageSize(format, type, w, 1, 1), r.swapBytes(), DefaultPack::kNotAsked,
      [&](auto& rep) { rep.width(w); },
      [&](uint8_t* data, bool sized) {
        if (sized) glGetHistogram(target, reset, format, type, data);
      });
}

SINGLE(GetMinmax) {
  GLenum target = r.target(), format = r.format(), type = r.type();
  GLboolean reset = r.reset();
  return ImageReply<glxw::ordered::GetMinmaxReply>(
      k, GlxReplyImageSize(format, type, 2, 1, 1), r.swapBytes(), DefaultPack::kNotAsked, kNoDims,
      [&](uint8_t* data, bool sized) {
        if (sized) glGetMinmax(target, reset, format, type, data);
      });
}

SINGLE(IsEnabled) { return Flag<glxw::ordered::IsEnabledReply>(k, glIsEnabled(r.capability())); }
SINGLE(IsList) { return Flag<glxw::ordered::IsListReply>(k, glIsList(r.list())); }

// The texture names of AreTexturesResident and DeleteTextures, which lay
// them out alike: n, then the names; a negative n has none.
bool TextureNames(const glxw::DeleteTextures& r, int64_t* n) {
  *n = r.n();
  int64_t fixedWords = glxw::DeleteTextures::kFixedBytes / 4;
  if (*n < 0) return int64_t{r.words()} == fixedWords;
  return int64_t{r.words()} == fixedWords + *n;
}

// The names follow the fixed part.
const GLuint* TextureList(Call& k, const glxw::DeleteTextures&) {
  return reinterpret_cast<const GLuint*>(k.req + glxw::DeleteTextures::kFixedBytes);
}

SINGLE_WITH_LIST(AreTexturesResident) {
  auto f = GlxProc<GLboolean (*)(GLsizei, const GLuint*, GLboolean*)>(kAreTexturesResident);
  if (!f) return BadImplementation;
  int64_t n = 0;
  auto names = k.view<glxw::DeleteTextures>();
  if (!TextureNames(names, &n)) return BadLength;
  uint8_t* data = k.buffer(n < 0 ? 0 : n);
  if (!data) return BadAlloc;
  GLboolean all = f(static_cast<GLsizei>(n), TextureList(k, names), data);
  if (n < 0) n = 0;
  return Send<glxw::ordered::AreTexturesResidentReply>(k, data, n, 1, [&](auto& rep) { rep.retVal(all); });
}

SINGLE_WITH_LIST(DeleteTextures) {
  auto f = GlxProc<void (*)(GLsizei, const GLuint*)>(kDeleteTextures);
  if (!f) return BadImplementation;
  int64_t n = 0;
  if (!TextureNames(r, &n)) return BadLength;
  f(static_cast<GLsizei>(n), TextureList(k, r));
  return Success;
}

SINGLE(GenTextures) {
  auto f = GlxProc<void (*)(GLsizei, GLuint*)>(kGenTextures);
  if (!f) return BadImplementation;
  int64_t n = r.n();
  if (n > kMaxNames) {
    k.c->errorValue = static_cast<uint32_t>(n);
    return BadValue;
  }
  uint8_t* data = k.buffer(n < 0 ? 0 : n * 4);
  if (!data) return BadAlloc;
  f(static_cast<GLsizei>(n), reinterpret_cast<GLuint*>(data));
  if (n < 0) n = 0;
  return Send<glxw::ordered::GenTexturesReply>(k, data, n * 4, 4);
}

SINGLE(IsTexture) {
  auto f = GlxProc<GLboolean (*)(GLuint)>(kIsTexture);
  if (!f) return BadImplementation;
  return Flag<glxw::ordered::IsTextureReply>(k, f(r.texture()));
}

#define SINGLE_ROW(prefix)                                                                                          \
  {prefix##NewList, prefix##EndList, prefix##DeleteLists, prefix##GenLists, prefix##FeedbackBuffer,                \
   prefix##SelectBuffer, prefix##RenderMode, prefix##Finish, prefix##PixelStoref, prefix##PixelStorei,             \
   prefix##ReadPixels, prefix##GetBooleanv, prefix##GetClipPlane, prefix##GetDoublev, prefix##GetError,            \
   prefix##GetFloatv, prefix##GetIntegerv, prefix##GetLightfv, prefix##GetLightiv, prefix##GetMapdv,               \
   prefix##GetMapfv, prefix##GetMapiv, prefix##GetMaterialfv, prefix##GetMaterialiv, prefix##GetPixelMapfv,       \
   prefix##GetPixelMapuiv, prefix##GetPixelMapusv, prefix##GetPolygonStipple, prefix##GetString,                   \
   prefix##GetTexEnvfv, prefix##GetTexEnviv, prefix##GetTexGendv, prefix##GetTexGenfv, prefix##GetTexGeniv,        \
   prefix##GetTexImage, prefix##GetTexParameterfv, prefix##GetTexParameteriv, prefix##GetTexLevelParameterfv,      \
   prefix##GetTexLevelParameteriv, prefix##IsEnabled, prefix##IsList, prefix##Flush, prefix##AreTexturesResident, \
   prefix##DeleteTextures, prefix##GenTextures, prefix##IsTexture, prefix##GetColorTable,                        \
   prefix##GetColorTableParameterfv, prefix##GetColorTableParameteriv, prefix##GetConvolutionFilter,               \
   prefix##GetConvolutionParameterfv, prefix##GetConvolutionParameteriv, prefix##GetSeparableFilter,               \
   prefix##GetHistogram, prefix##GetHistogramParameterfv, prefix##GetHistogramParameteriv, prefix##GetMinmax,      \
   prefix##GetMinmaxParameterfv, prefix##GetMinmaxParameteriv}

const GlxRequestHandler GlxSingleTable[kGlxSingleCount] = SINGLE_ROW(GlxSingle);
