// The render command handlers: each turns one command body into its GL call,
// for clients of the server's byte order and, after swapping the body's
// fields in place, for byte-swapped clients; and the command list from
// which the size and handler tables are filled.
//
// A handler runs only once the command's length matched its size rule, and
// reads no further than GlxCommandBytes; data GL would read by a rule of its
// own (pixel-store state, parameter names it knows and the server does not)
// is checked again here, so that GL never reads past the command.
#include <cstring>

#include "core/protocol/wire.h"
#include "glx/glx.h"

int64_t GlxCallListsReqSize(const uint8_t*, bool, int64_t);
int64_t GlxFogfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxLightfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxLightModelfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxMaterialfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexParameterfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexEnvfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexGendvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexGenfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxMap1dReqSize(const uint8_t*, bool, int64_t);
int64_t GlxMap1fReqSize(const uint8_t*, bool, int64_t);
int64_t GlxMap2dReqSize(const uint8_t*, bool, int64_t);
int64_t GlxMap2fReqSize(const uint8_t*, bool, int64_t);
int64_t GlxPixelMapfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxPixelMapusvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxBitmapReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexImage1DReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexImage2DReqSize(const uint8_t*, bool, int64_t);
int64_t GlxDrawPixelsReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexSubImage1DReqSize(const uint8_t*, bool, int64_t);
int64_t GlxTexSubImage2DReqSize(const uint8_t*, bool, int64_t);
int64_t GlxPrioritizeTexturesReqSize(const uint8_t*, bool, int64_t);
int64_t GlxDrawArraysReqSize(const uint8_t*, bool, int64_t);

GlxRenderSize GlxRenderSizeTable[kGlxRenderLast + 1];
GlxRenderSize GlxRenderSizeTableExt[kGlxRenderExtLast - kGlxRenderExtFirst + 1];
GlxRenderProc GlxRenderTable[kGlxRenderLast + 1];
GlxRenderProc GlxRenderTableExt[kGlxRenderExtLast - kGlxRenderExtFirst + 1];
GlxRenderProc GlxSwapRenderTable[kGlxRenderLast + 1];
GlxRenderProc GlxSwapRenderTableExt[kGlxRenderExtLast - kGlxRenderExtFirst + 1];

namespace {

template <typename T>
T Get(const uint8_t* b, int64_t off) {
  T v;
  std::memcpy(&v, b + off, sizeof v);
  return v;
}
#define I(o) Get<GLint>(b, o)
#define U(o) Get<GLuint>(b, o)
#define E(o) Get<GLenum>(b, o)
#define F(o) Get<GLfloat>(b, o)
#define D(o) Get<GLdouble>(b, o)

void SwapBytes(uint8_t* p, int width) {
  for (int i = 0; i < width / 2; ++i) std::swap(p[i], p[width - 1 - i]);
}

// Swaps consecutive fields whose widths the layout gives ('1' to '8').
void SwapLayout(uint8_t* b, const char* layout) {
  for (; *layout; ++layout) {
    int w = *layout - '0';
    SwapBytes(b, w);
    b += w;
  }
}

// Swaps up to n values of `width` bytes from `off`, never past the command.
void SwapValues(uint8_t* b, int64_t off, int width, int64_t n) {
  if (n <= 0 || off < 0) return;
  int64_t room = (GlxCommandBytes - off) / width;
  if (n > room) n = room;
  for (int64_t i = 0; i < n; ++i) SwapBytes(b + off + i * width, width);
}

// Zeros for GL to read when a parameter name is unknown to the server: GL
// then reports its own error, or reads values that are there.
alignas(8) const uint8_t kZeros[16 * 8] = {};

// The values of a command whose count the server knows: in the body when
// they fit, else the zeros.
const void* Values(const uint8_t* b, int64_t off, int64_t n, int width) {
  if (n > 0 && off + n * width <= GlxCommandBytes) return b + off;
  return kZeros;
}

// An evaluator mesh spans at most this many steps a direction: GL
// evaluates every point of it, and one command could ask for 2^62.
constexpr int64_t kMaxMeshSteps = 4096;
GLint MeshEnd(GLint from, GLint to) {
  if (int64_t{to} - from > kMaxMeshSteps) return static_cast<GLint>(from + kMaxMeshSteps);
  return to;
}

#include "glx/glx_render_fixed.inc"

// ---- commands whose values a parameter name counts ----

// name: the GL function; at: offset of the parameter name; args: the fixed
// arguments before the values; T: value type; count: counting function.
#define PNAME_COMMAND(name, T, width, at, count, swapLayout, ...)                   \
  void GlxRender##name(uint8_t* b) {                                                \
    const int64_t off = (at) + 4;                                                   \
    gl##name(__VA_ARGS__, static_cast<const T*>(Values(b, off, count(E(at)), width))); \
  }                                                                                 \
  void GlxSwapRender##name(uint8_t* b) {                                            \
    SwapLayout(b, swapLayout);                                                      \
    SwapValues(b, (at) + 4, width, count(E(at)));                                   \
    GlxRender##name(b);                                                             \
  }

PNAME_COMMAND(Fogfv, GLfloat, 4, 0, GlxFogParamCount, "4", E(0))
PNAME_COMMAND(Fogiv, GLint, 4, 0, GlxFogiParamCount, "4", E(0))
PNAME_COMMAND(Lightfv, GLfloat, 4, 4, GlxLightParamCount, "44", E(0), E(4))
PNAME_COMMAND(Lightiv, GLint, 4, 4, GlxLightiParamCount, "44", E(0), E(4))
PNAME_COMMAND(LightModelfv, GLfloat, 4, 0, GlxLightModelParamCount, "4", E(0))
PNAME_COMMAND(LightModeliv, GLint, 4, 0, GlxLightModeliParamCount, "4", E(0))
PNAME_COMMAND(Materialfv, GLfloat, 4, 4, GlxMaterialParamCount, "44", E(0), E(4))
PNAME_COMMAND(Materialiv, GLint, 4, 4, GlxMaterialiParamCount, "44", E(0), E(4))
PNAME_COMMAND(TexParameterfv, GLfloat, 4, 4, GlxTexParameterParamCount, "44", E(0), E(4))
PNAME_COMMAND(TexParameteriv, GLint, 4, 4, GlxTexParameteriParamCount, "44", E(0), E(4))
PNAME_COMMAND(TexEnvfv, GLfloat, 4, 4, GlxTexEnvParamCount, "44", E(0), E(4))
PNAME_COMMAND(TexEnviv, GLint, 4, 4, GlxTexEnviParamCount, "44", E(0), E(4))
PNAME_COMMAND(TexGendv, GLdouble, 8, 4, GlxTexGenParamCount, "44", E(0), E(4))
PNAME_COMMAND(TexGenfv, GLfloat, 4, 4, GlxTexGenParamCount, "44", E(0), E(4))
PNAME_COMMAND(TexGeniv, GLint, 4, 4, GlxTexGeniParamCount, "44", E(0), E(4))

// ---- lists, maps and pixel maps ----

void GlxRenderCallLists(uint8_t* b) {
  GLsizei n = I(0);
  GLenum type = E(4);
  int64_t size = GlxTypedDataSize(n, type);
  // A size the server cannot give is a count or type GL refuses unread.
  if (size < 0)
    glCallLists(n, type, kZeros);
  else if (8 + size <= GlxCommandBytes)
    glCallLists(n, type, b + 8);
}
void GlxSwapRenderCallLists(uint8_t* b) {
  SwapLayout(b, "44");
  GLenum type = E(4);
  int width = type == GL_SHORT || type == GL_UNSIGNED_SHORT                       ? 2
              : type == GL_INT || type == GL_UNSIGNED_INT || type == GL_FLOAT ? 4
                                                                                  : 1;
  if (width > 1) SwapValues(b, 8, width, I(0));
  GlxRenderCallLists(b);
}

// Control points of a map: k values a point, `points` points from `off`.
bool MapFits(int64_t off, int64_t k, int64_t points, int width) {
  if (k <= 0 || points <= 0 || off > GlxCommandBytes) return false;
  return points <= (GlxCommandBytes - off) / (k * width);
}

void GlxRenderMap1d(uint8_t* b) {
  GLenum target = E(16);
  GLint order = I(20);
  int k = GlxMapComponentCount(target);
  if (MapFits(24, k, order, 8))
    glMap1d(target, D(0), D(8), k, order, reinterpret_cast<const GLdouble*>(b + 24));
  else if (k <= 0 || order <= 0)
    glMap1d(target, D(0), D(8), k > 0 ? k : 1, order, reinterpret_cast<const GLdouble*>(kZeros));
}
void GlxSwapRenderMap1d(uint8_t* b) {
  SwapLayout(b, "8844");
  int64_t n = GlxMap1Size(GlxMapComponentCount(E(16)), I(20));
  SwapValues(b, 24, 8, n);
  GlxRenderMap1d(b);
}
void GlxRenderMap1f(uint8_t* b) {
  GLenum target = E(0);
  GLint order = I(12);
  int k = GlxMapComponentCount(target);
  if (MapFits(16, k, order, 4))
    glMap1f(target, F(4), F(8), k, order, reinterpret_cast<const GLfloat*>(b + 16));
  else if (k <= 0 || order <= 0)
    glMap1f(target, F(4), F(8), k > 0 ? k : 1, order, reinterpret_cast<const GLfloat*>(kZeros));
}
void GlxSwapRenderMap1f(uint8_t* b) {
  SwapLayout(b, "4444");
  SwapValues(b, 16, 4, GlxMap1Size(GlxMapComponentCount(E(0)), I(12)));
  GlxRenderMap1f(b);
}
void GlxRenderMap2d(uint8_t* b) {
  GLenum target = E(32);
  GLint uorder = I(36), vorder = I(40);
  int k = GlxMapComponentCount(target);
  if (uorder > 0 && vorder > 0 && MapFits(44, k, int64_t{uorder} * vorder, 8))
    glMap2d(target, D(0), D(8), k * vorder, uorder, D(16), D(24), k, vorder,
            reinterpret_cast<const GLdouble*>(b + 44));
  else if (k <= 0 || uorder <= 0 || vorder <= 0)
    glMap2d(target, D(0), D(8), 1, uorder, D(16), D(24), 1, vorder, reinterpret_cast<const GLdouble*>(kZeros));
}
void GlxSwapRenderMap2d(uint8_t* b) {
  SwapLayout(b, "8888444");
  SwapValues(b, 44, 8, GlxMap2Size(GlxMapComponentCount(E(32)), I(36), I(40)));
  GlxRenderMap2d(b);
}
void GlxRenderMap2f(uint8_t* b) {
  GLenum target = E(0);
  GLint uorder = I(12), vorder = I(24);
  int k = GlxMapComponentCount(target);
  if (uorder > 0 && vorder > 0 && MapFits(28, k, int64_t{uorder} * vorder, 4))
    glMap2f(target, F(4), F(8), k * vorder, uorder, F(16), F(20), k, vorder,
            reinterpret_cast<const GLfloat*>(b + 28));
  else if (k <= 0 || uorder <= 0 || vorder <= 0)
    glMap2f(target, F(4), F(8), 1, uorder, F(16), F(20), 1, vorder, reinterpret_cast<const GLfloat*>(kZeros));
}
void GlxSwapRenderMap2f(uint8_t* b) {
  SwapLayout(b, "4444444");
  SwapValues(b, 28, 4, GlxMap2Size(GlxMapComponentCount(E(0)), I(12), I(24)));
  GlxRenderMap2f(b);
}

#define PIXEL_MAP_COMMAND(name, T, width)                                     \
  void GlxRender##name(uint8_t* b) {                                          \
    GLint size = I(4);                                                        \
    if (size <= 0)                                                            \
      gl##name(E(0), size, reinterpret_cast<const T*>(kZeros));               \
    else if (8 + int64_t{size} * (width) <= GlxCommandBytes)                  \
      gl##name(E(0), size, reinterpret_cast<const T*>(b + 8));                \
  }                                                                           \
  void GlxSwapRender##name(uint8_t* b) {                                      \
    SwapLayout(b, "44");                                                      \
    SwapValues(b, 8, width, I(4));                                            \
    GlxRender##name(b);                                                       \
  }
PIXEL_MAP_COMMAND(PixelMapfv, GLfloat, 4)
PIXEL_MAP_COMMAND(PixelMapuiv, GLuint, 4)
PIXEL_MAP_COMMAND(PixelMapusv, GLushort, 2)

// ---- images ----

// Sets GL's unpack state from a pixel-store header (already in the server's
// byte order); `swap` is the GL_UNPACK_SWAP_BYTES value, -1 to leave it.
void SetUnpack(const uint8_t* b, int swap) {
  if (swap >= 0) glPixelStorei(GL_UNPACK_SWAP_BYTES, swap);
  glPixelStorei(GL_UNPACK_LSB_FIRST, b[1]);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, I(4));
  glPixelStorei(GL_UNPACK_SKIP_ROWS, I(8));
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, I(12));
  glPixelStorei(GL_UNPACK_ALIGNMENT, I(16));
}

// The image at `off` when GL, unpacking it by the header, stays inside the
// command: skip pixels inside the row length, a size the server can give.
const uint8_t* Image(const uint8_t* b, int64_t off, GLenum format, GLenum type, int64_t width, int64_t height) {
  int64_t rowLength = I(4), skipRows = I(8), skipPixels = I(12), alignment = I(16);
  if (rowLength < 0 || skipPixels < 0) return nullptr;
  if (width > 0 && height > 0 && skipPixels + width > (rowLength > 0 ? rowLength : width)) return nullptr;
  int64_t size = GlxImageSize(format, type, width, height, rowLength, skipRows, alignment);
  if (size < 0 || off + size > GlxCommandBytes) return nullptr;
  return b + off;
}

void SwapPixelStore(uint8_t* b) { SwapLayout(b + 4, "4444"); }

void GlxRenderBitmap(uint8_t* b) {
  SetUnpack(b, -1);
  const uint8_t* bits = Image(b, 44, GL_COLOR_INDEX, GL_BITMAP, I(20), I(24));
  if (bits) glBitmap(I(20), I(24), F(28), F(32), F(36), F(40), bits);
}
void GlxSwapRenderBitmap(uint8_t* b) {
  SwapPixelStore(b);
  SwapLayout(b + 20, "444444");
  GlxRenderBitmap(b);
}

void GlxRenderPolygonStipple(uint8_t* b) {
  SetUnpack(b, -1);
  const uint8_t* bits = Image(b, 20, GL_COLOR_INDEX, GL_BITMAP, 32, 32);
  if (bits) glPolygonStipple(bits);
}
void GlxSwapRenderPolygonStipple(uint8_t* b) {
  SwapPixelStore(b);
  GlxRenderPolygonStipple(b);
}

void TexImage1D(uint8_t* b, int swap) {
  SetUnpack(b, swap);
  const uint8_t* pixels = Image(b, 52, E(44), E(48), I(32), 1);
  // GL defines the texture without reading when given no image.
  if (E(20) == GL_PROXY_TEXTURE_1D) pixels = nullptr;
  glTexImage1D(E(20), I(24), I(28), I(32), I(40), E(44), E(48), pixels);
}
void GlxRenderTexImage1D(uint8_t* b) { TexImage1D(b, b[0]); }
void GlxSwapRenderTexImage1D(uint8_t* b) {
  SwapPixelStore(b);
  SwapLayout(b + 20, "444444444");
  TexImage1D(b, !b[0]);
}

void TexImage2D(uint8_t* b, int swap) {
  SetUnpack(b, swap);
  const uint8_t* pixels = Image(b, 52, E(44), E(48), I(32), I(36));
  if (E(20) == GL_PROXY_TEXTURE_2D) pixels = nullptr;
  glTexImage2D(E(20), I(24), I(28), I(32), I(36), I(40), E(44), E(48), pixels);
}
void GlxRenderTexImage2D(uint8_t* b) { TexImage2D(b, b[0]); }
void GlxSwapRenderTexImage2D(uint8_t* b) {
  SwapPixelStore(b);
  SwapLayout(b + 20, "444444444");
  TexImage2D(b, !b[0]);
}

void DrawPixels(uint8_t* b, int swap) {
  SetUnpack(b, swap);
  const uint8_t* pixels = Image(b, 36, E(28), E(32), I(20), I(24));
  if (pixels) glDrawPixels(I(20), I(24), E(28), E(32), pixels);
}
void GlxRenderDrawPixels(uint8_t* b) { DrawPixels(b, b[0]); }
void GlxSwapRenderDrawPixels(uint8_t* b) {
  SwapPixelStore(b);
  SwapLayout(b + 20, "4444");
  DrawPixels(b, !b[0]);
}

using TexSub1D = void (*)(GLenum, GLint, GLint, GLsizei, GLenum, GLenum, const void*);
using TexSub2D = void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);

void TexSubImage1D(uint8_t* b, int swap) {
  auto f = GlxProc<TexSub1D>(kTexSubImage1D);
  SetUnpack(b, swap);
  const uint8_t* pixels = Image(b, 56, E(44), E(48), I(36), 1);
  if (pixels) f(E(20), I(24), I(28), I(36), E(44), E(48), pixels);
}
void GlxRenderTexSubImage1D(uint8_t* b) {
  if (GlxProcTable[kTexSubImage1D].entry) TexSubImage1D(b, b[0]);
}
void GlxSwapRenderTexSubImage1D(uint8_t* b) {
  if (!GlxProcTable[kTexSubImage1D].entry) return;
  SwapPixelStore(b);
  SwapLayout(b + 20, "444444444");
  TexSubImage1D(b, !b[0]);
}

void TexSubImage2D(uint8_t* b, int swap) {
  auto f = GlxProc<TexSub2D>(kTexSubImage2D);
  SetUnpack(b, swap);
  const uint8_t* pixels = Image(b, 56, E(44), E(48), I(36), I(40));
  if (pixels) f(E(20), I(24), I(28), I(32), I(36), I(40), E(44), E(48), pixels);
}
void GlxRenderTexSubImage2D(uint8_t* b) {
  if (GlxProcTable[kTexSubImage2D].entry) TexSubImage2D(b, b[0]);
}
void GlxSwapRenderTexSubImage2D(uint8_t* b) {
  if (!GlxProcTable[kTexSubImage2D].entry) return;
  SwapPixelStore(b);
  SwapLayout(b + 20, "444444444");
  TexSubImage2D(b, !b[0]);
}

// ---- GL 1.1: texture priorities, indexes and vertex arrays ----

void GlxRenderPrioritizeTextures(uint8_t* b) {
  auto f = GlxProc<void (*)(GLsizei, const GLuint*, const GLclampf*)>(kPrioritizeTextures);
  if (!f) return;
  GLsizei n = I(0);
  if (n < 0)
    f(n, reinterpret_cast<const GLuint*>(kZeros), reinterpret_cast<const GLclampf*>(kZeros));
  else if (4 + int64_t{n} * 8 <= GlxCommandBytes)
    f(n, reinterpret_cast<const GLuint*>(b + 4), reinterpret_cast<const GLclampf*>(b + 4 + int64_t{n} * 4));
}
void GlxSwapRenderPrioritizeTextures(uint8_t* b) {
  if (!GlxProcTable[kPrioritizeTextures].entry) return;
  SwapLayout(b, "4");
  SwapValues(b, 4, 4, int64_t{I(0)} * 2);
  GlxRenderPrioritizeTextures(b);
}

void GlxRenderIndexubv(uint8_t* b) {
  if (auto f = GlxProc<void (*)(const GLubyte*)>(kIndexubv)) f(b);
}

// One array of a DrawArrays command, as GL will take it.
struct ArrayHeader {
  GLenum type;
  GLint values;
  GLenum kind;
  int64_t bytes;  // rounded size of one vertex's values
};

bool TypeIn(GLenum t, std::initializer_list<GLenum> ok) {
  for (GLenum o : ok)
    if (o == t) return true;
  return false;
}

// Reads and checks every array header, and that the vertex data is there.
// An array GL would refuse is refused here, so that GL never draws with a
// pointer it kept from an earlier command. The strides GL takes are small.
bool ReadArrays(const uint8_t* b, ArrayHeader* out, int64_t* count, int64_t* stride) {
  int64_t vertices = I(0), arrays = I(4);
  if (vertices < 0 || arrays <= 0 || arrays > 6 || 12 + arrays * 12 > GlxCommandBytes) return false;
  int64_t s = 0;
  for (int64_t i = 0; i < arrays; ++i) {
    ArrayHeader& h = out[i];
    h.type = E(12 + i * 12);
    h.values = I(16 + i * 12);
    h.kind = E(20 + i * 12);
    bool ok = false;
    switch (h.kind) {
      case GL_VERTEX_ARRAY:
        ok = h.values >= 2 && h.values <= 4 && TypeIn(h.type, {GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE});
        break;
      case GL_NORMAL_ARRAY:
        ok = h.values == 3 && TypeIn(h.type, {GL_BYTE, GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE});
        break;
      case GL_COLOR_ARRAY:
        ok = (h.values == 3 || h.values == 4) &&
             TypeIn(h.type, {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_FLOAT,
                             GL_DOUBLE});
        break;
      case GL_INDEX_ARRAY:
        ok = h.values == 1 && TypeIn(h.type, {GL_UNSIGNED_BYTE, GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE});
        break;
      case GL_TEXTURE_COORD_ARRAY:
        ok = h.values >= 1 && h.values <= 4 && TypeIn(h.type, {GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE});
        break;
      case GL_EDGE_FLAG_ARRAY:
        ok = (h.values == 1 || h.type == GL_UNSIGNED_BYTE) && h.values >= 1 && h.values <= 4 &&
             GlxArrayTypeSize(h.type) > 0;
        break;
      default: break;
    }
    if (!ok) return false;
    h.bytes = (h.values * GlxArrayTypeSize(h.type) + 3) & ~int64_t{3};
    s += h.bytes;
  }
  if (12 + arrays * 12 + vertices * s > GlxCommandBytes) return false;
  *count = arrays;
  *stride = s;
  return true;
}

bool ArrayProcsBound() {
  for (GlxProcIndex i : {kDrawArrays, kEnableClientState, kDisableClientState, kVertexPointer, kNormalPointer,
                         kColorPointer, kIndexPointer, kTexCoordPointer, kEdgeFlagPointer})
    if (!GlxProcTable[i].entry) return false;
  return true;
}

void GlxRenderDrawArrays(uint8_t* b) {
  if (!ArrayProcsBound()) return;
  ArrayHeader arrays[6];
  int64_t n = 0, stride = 0;
  if (!ReadArrays(b, arrays, &n, &stride)) return;
  using Sized = void (*)(GLint, GLenum, GLsizei, const void*);
  using Typed = void (*)(GLenum, GLsizei, const void*);
  auto enable = GlxProc<void (*)(GLenum)>(kEnableClientState);
  auto disable = GlxProc<void (*)(GLenum)>(kDisableClientState);
  const uint8_t* data = b + 12 + n * 12;
  GLsizei s = static_cast<GLsizei>(stride);
  for (int64_t i = 0; i < n; ++i) {
    const ArrayHeader& h = arrays[i];
    enable(h.kind);
    switch (h.kind) {
      case GL_VERTEX_ARRAY: GlxProc<Sized>(kVertexPointer)(h.values, h.type, s, data); break;
      case GL_NORMAL_ARRAY: GlxProc<Typed>(kNormalPointer)(h.type, s, data); break;
      case GL_COLOR_ARRAY: GlxProc<Sized>(kColorPointer)(h.values, h.type, s, data); break;
      case GL_INDEX_ARRAY: GlxProc<Typed>(kIndexPointer)(h.type, s, data); break;
      case GL_TEXTURE_COORD_ARRAY: GlxProc<Sized>(kTexCoordPointer)(h.values, h.type, s, data); break;
      case GL_EDGE_FLAG_ARRAY: GlxProc<void (*)(GLsizei, const void*)>(kEdgeFlagPointer)(s, data); break;
      default: break;
    }
    data += h.bytes;
  }
  GlxProc<void (*)(GLenum, GLint, GLsizei)>(kDrawArrays)(E(8), 0, I(0));
  for (GLenum k = GL_VERTEX_ARRAY; k <= GL_EDGE_FLAG_ARRAY; ++k) disable(k);
}
void GlxSwapRenderDrawArrays(uint8_t* b) {
  if (!ArrayProcsBound()) return;
  SwapLayout(b, "444");
  int64_t arrays = I(4);
  if (arrays < 0 || 12 + arrays * 12 > GlxCommandBytes) return;
  for (int64_t i = 0; i < arrays; ++i) SwapLayout(b + 12 + i * 12, "444");
  ArrayHeader h[6];
  int64_t n = 0, stride = 0;
  if (!ReadArrays(b, h, &n, &stride)) return;
  uint8_t* v = b + 12 + n * 12;
  for (int64_t k = 0; k < I(0); ++k, v += stride) {
    uint8_t* p = v;
    for (int64_t i = 0; i < n; ++i) {
      int w = GlxArrayTypeSize(h[i].type);
      if (w > 1)
        for (int j = 0; j < h[i].values; ++j) SwapBytes(p + j * w, w);
      p += h[i].bytes;
    }
  }
  GlxRenderDrawArrays(b);
}

void NoCommand(uint8_t*) {}

struct Command {
  int opcode;
  int32_t fixed;
  GlxSizeProc size;
  GlxRenderProc plain;
  GlxRenderProc swapped;
};

#define VARIABLE(op, name, fixed, size) {op, fixed, size, GlxRender##name, GlxSwapRender##name}
const Command kCommands[] = {
    GLX_FIXED_COMMAND_ROWS,
    VARIABLE(2, CallLists, 12, GlxCallListsReqSize),
    VARIABLE(5, Bitmap, 48, GlxBitmapReqSize),
    VARIABLE(81, Fogfv, 8, GlxFogfvReqSize),
    VARIABLE(83, Fogiv, 8, GlxFogfvReqSize),
    VARIABLE(87, Lightfv, 12, GlxLightfvReqSize),
    VARIABLE(89, Lightiv, 12, GlxLightfvReqSize),
    VARIABLE(91, LightModelfv, 8, GlxLightModelfvReqSize),
    VARIABLE(93, LightModeliv, 8, GlxLightModelfvReqSize),
    VARIABLE(97, Materialfv, 12, GlxMaterialfvReqSize),
    VARIABLE(99, Materialiv, 12, GlxMaterialfvReqSize),
    VARIABLE(102, PolygonStipple, 152, nullptr),
    VARIABLE(106, TexParameterfv, 12, GlxTexParameterfvReqSize),
    VARIABLE(108, TexParameteriv, 12, GlxTexParameterfvReqSize),
    VARIABLE(109, TexImage1D, 56, GlxTexImage1DReqSize),
    VARIABLE(110, TexImage2D, 56, GlxTexImage2DReqSize),
    VARIABLE(112, TexEnvfv, 12, GlxTexEnvfvReqSize),
    VARIABLE(114, TexEnviv, 12, GlxTexEnvfvReqSize),
    VARIABLE(116, TexGendv, 12, GlxTexGendvReqSize),
    VARIABLE(118, TexGenfv, 12, GlxTexGenfvReqSize),
    VARIABLE(120, TexGeniv, 12, GlxTexGenfvReqSize),
    VARIABLE(143, Map1d, 28, GlxMap1dReqSize),
    VARIABLE(144, Map1f, 20, GlxMap1fReqSize),
    VARIABLE(145, Map2d, 48, GlxMap2dReqSize),
    VARIABLE(146, Map2f, 32, GlxMap2fReqSize),
    VARIABLE(168, PixelMapfv, 12, GlxPixelMapfvReqSize),
    VARIABLE(169, PixelMapuiv, 12, GlxPixelMapfvReqSize),
    VARIABLE(170, PixelMapusv, 12, GlxPixelMapusvReqSize),
    VARIABLE(173, DrawPixels, 40, GlxDrawPixelsReqSize),
    VARIABLE(193, DrawArrays, 16, GlxDrawArraysReqSize),
    {194, 8, nullptr, GlxRenderIndexubv, GlxRenderIndexubv},
    VARIABLE(4099, TexSubImage1D, 60, GlxTexSubImage1DReqSize),
    VARIABLE(4100, TexSubImage2D, 60, GlxTexSubImage2DReqSize),
    VARIABLE(4118, PrioritizeTextures, 8, GlxPrioritizeTexturesReqSize),
};

}  // namespace

GlxRenderSize* GlxRenderSizeOf(int opcode) {
  if (opcode >= 0 && opcode <= kGlxRenderLast) return &GlxRenderSizeTable[opcode];
  if (opcode >= kGlxRenderExtFirst && opcode <= kGlxRenderExtLast)
    return &GlxRenderSizeTableExt[opcode - kGlxRenderExtFirst];
  return nullptr;
}

void GlxResetRenderSizes() {
  for (int i = 0; i <= kGlxRenderLast; ++i) {
    GlxRenderSizeTable[i] = GlxRenderSize{0, nullptr};
    GlxRenderTable[i] = GlxSwapRenderTable[i] = NoCommand;
  }
  for (int i = 0; i <= kGlxRenderExtLast - kGlxRenderExtFirst; ++i) {
    GlxRenderSizeTableExt[i] = GlxRenderSize{0, nullptr};
    GlxRenderTableExt[i] = GlxSwapRenderTableExt[i] = NoCommand;
  }
  for (const Command& c : kCommands) {
    *GlxRenderSizeOf(c.opcode) = GlxRenderSize{c.fixed, c.size};
    if (c.opcode <= kGlxRenderLast) {
      GlxRenderTable[c.opcode] = c.plain;
      GlxSwapRenderTable[c.opcode] = c.swapped;
    } else {
      GlxRenderTableExt[c.opcode - kGlxRenderExtFirst] = c.plain;
      GlxSwapRenderTableExt[c.opcode - kGlxRenderExtFirst] = c.swapped;
    }
  }
}

int64_t GlxRenderVariableSize(int opcode, const uint8_t* body, bool swapped, int64_t avail) {
  GlxRenderSize* rs = GlxRenderSizeOf(opcode);
  return rs && rs->variable ? rs->variable(body, swapped, avail) : 0;
}
