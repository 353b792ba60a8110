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

// The size rules that kCommands names below. Each takes a command's body, whether its fields are
// still byte-swapped, and a byte count. A rule can serve two commands when their values are
// equally wide: GlxFogfvReqSize stands for both Fogfv and Fogiv, whose values take 4 bytes each.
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
int64_t GlxPointParameterfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxColorTableParameterfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxConvolutionParameterfvReqSize(const uint8_t*, bool, int64_t);
int64_t GlxPrioritizeTexturesReqSize(const uint8_t*, bool, int64_t);
int64_t GlxDrawArraysReqSize(const uint8_t*, bool, int64_t);


namespace {

// Copies the value out instead of dereferencing a cast pointer, because a field can lie at an
// offset that does not suit its type. There is no bounds check: the caller must know that off +
// sizeof(T) lies within the command.
template <typename T>
T Get(const uint8_t* b, int64_t off) {
  T v;
  std::memcpy(&v, b + off, sizeof v);
  return v;
}
// These shorthands read from whatever `b` is in scope, so they work just in functions whose body
// pointer has that name. They take the bytes as they stand; in a swapped handler they give the
// right value only after the field has been swapped.
#define I(o) Get<GLint>(b, o)
#define U(o) Get<GLuint>(b, o)
#define E(o) Get<GLenum>(b, o)
#define F(o) Get<GLfloat>(b, o)
#define D(o) Get<GLdouble>(b, o)

// Reverses the bytes of one value. Width 4 exchanges bytes 0 and 3, then 1 and 2; width 1 leaves
// the byte alone.
void SwapBytes(uint8_t* p, int width) {
  for (int i = 0; i < width / 2; ++i) std::swap(p[i], p[width - 1 - i]);
}

// Swaps consecutive fields whose widths the layout gives ('1' to '8').
void SwapLayout(uint8_t* b, const char* layout) {
  // The widths also move the pointer: "84" swaps 8 bytes at offset 0, then 4 bytes at offset 8. An
  // empty layout swaps nothing, which suits commands made of single bytes. The layout must not be
  // longer than the command, since nothing is checked here.
  for (; *layout; ++layout) {
    int w = *layout - '0';
    SwapBytes(b, w);
    b += w;
  }
}

// Swaps up to n values of `width` bytes from `off`, never past the command.
void SwapValues(uint8_t* b, int64_t off, int width, int64_t n) {
  // Counts come straight from the command or from a counting function, so zero and negative ones
  // are expected and swap nothing.
  if (n <= 0 || off < 0) return;
  // Whole values that still fit. With 20 command bytes, off 8 and width 8, room is 12 / 8 = 1, so
  // a count of 2 is cut to 1. The values cut off stay unswapped; the plain handler that runs next
  // makes its own check of the full count before it hands the data to GL.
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
  // The values must fit as a whole: with off 8, four values of 4 bytes need a command of at least
  // 24 bytes. Otherwise GL gets the zeros instead of a partly valid array.
  if (n > 0 && off + n * width <= GlxCommandBytes) return b + off;
  return kZeros;
}

// An evaluator mesh spans at most this many steps a direction: GL
// evaluates every point of it, and one command could ask for 2^62.
constexpr int64_t kMaxMeshSteps = 4096;
// The difference is taken in 64 bits, as two GLints can lie almost 2^32 apart. From 10 to 10000
// becomes 10 to 4106; a `to` below `from` comes back unchanged. The shortened end is less than
// `to`, so it fits a GLint.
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

// With the name at offset 0 the values start at 4; with a target, light or face before it, the
// name is at 4 and the values start at 8. The swapped handler must swap the fixed part first,
// because count(E(at)) needs the name in the server's order to tell how many values to swap. It
// then runs the plain handler, which counts again and checks that the values fit.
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

// ---- GL 1.2 to 1.4: blending, multitexture, imaging state, points ----

// A command of fixed arguments: `layout` gives their widths for swapping.
#define FIXED_COMMAND(name, layout, call)                  \
  void GlxRender##name(uint8_t* b) { call; }               \
  void GlxSwapRender##name(uint8_t* b) {                   \
    SwapLayout(b, layout);                                 \
    GlxRender##name(b);                                    \
  }

FIXED_COMMAND(BlendColor, "4444", glBlendColor(F(0), F(4), F(8), F(12)))
FIXED_COMMAND(BlendEquation, "4", glBlendEquation(E(0)))
FIXED_COMMAND(BlendFuncSeparate, "4444", glBlendFuncSeparate(E(0), E(4), E(8), E(12)))
FIXED_COMMAND(ActiveTexture, "4", glActiveTexture(E(0)))
FIXED_COMMAND(SampleCoverage, "4", glSampleCoverage(F(0), b[4]))
FIXED_COMMAND(WindowPos3fv, "444", glWindowPos3fv(reinterpret_cast<const GLfloat*>(b)))
FIXED_COMMAND(FogCoordfv, "4", glFogCoordfv(reinterpret_cast<const GLfloat*>(b)))
FIXED_COMMAND(FogCoorddv, "8", glFogCoorddv(reinterpret_cast<const GLdouble*>(b)))
FIXED_COMMAND(PointParameterf, "44", glPointParameterf(E(0), F(4)))
FIXED_COMMAND(PointParameteri, "44", glPointParameteri(E(0), I(4)))
FIXED_COMMAND(CopyTexSubImage3D, "444444444",
              glCopyTexSubImage3D(E(0), I(4), I(8), I(12), I(16), I(20), I(24), I(28), I(32)))
FIXED_COMMAND(Histogram, "444", glHistogram(E(0), I(4), E(8), b[12]))
FIXED_COMMAND(Minmax, "44", glMinmax(E(0), E(4), b[8]))
FIXED_COMMAND(ResetHistogram, "4", glResetHistogram(E(0)))
FIXED_COMMAND(ResetMinmax, "4", glResetMinmax(E(0)))
FIXED_COMMAND(CopyColorTable, "44444", glCopyColorTable(E(0), E(4), I(8), I(12), I(16)))
FIXED_COMMAND(CopyColorSubTable, "44444", glCopyColorSubTable(E(0), I(4), I(8), I(12), I(16)))
FIXED_COMMAND(ConvolutionParameterf, "444", glConvolutionParameterf(E(0), E(4), F(8)))
FIXED_COMMAND(ConvolutionParameteri, "444", glConvolutionParameteri(E(0), E(4), I(8)))
FIXED_COMMAND(CopyConvolutionFilter1D, "44444", glCopyConvolutionFilter1D(E(0), E(4), I(8), I(12), I(16)))
FIXED_COMMAND(CopyConvolutionFilter2D, "444444",
              glCopyConvolutionFilter2D(E(0), E(4), I(8), I(12), I(16), I(20)))

// MultiTexCoord: the target before the values, or after them for doubles.
#define MULTI_TEX_COORD(n, t, T, width, layout)                                             \
  FIXED_COMMAND(MultiTexCoord##n##t##v, layout,                                             \
                glMultiTexCoord##n##t##v(width == 8 ? E(n * 8) : E(0),                       \
                                         reinterpret_cast<const T*>(b + (width == 8 ? 0 : 4))))
MULTI_TEX_COORD(1, d, GLdouble, 8, "84")
MULTI_TEX_COORD(1, f, GLfloat, 4, "44")
MULTI_TEX_COORD(1, i, GLint, 4, "44")
MULTI_TEX_COORD(1, s, GLshort, 2, "42")
MULTI_TEX_COORD(2, d, GLdouble, 8, "884")
MULTI_TEX_COORD(2, f, GLfloat, 4, "444")
MULTI_TEX_COORD(2, i, GLint, 4, "444")
MULTI_TEX_COORD(2, s, GLshort, 2, "422")
MULTI_TEX_COORD(3, d, GLdouble, 8, "8884")
MULTI_TEX_COORD(3, f, GLfloat, 4, "4444")
MULTI_TEX_COORD(3, i, GLint, 4, "4444")
MULTI_TEX_COORD(3, s, GLshort, 2, "4222")
MULTI_TEX_COORD(4, d, GLdouble, 8, "88884")
MULTI_TEX_COORD(4, f, GLfloat, 4, "44444")
MULTI_TEX_COORD(4, i, GLint, 4, "44444")
MULTI_TEX_COORD(4, s, GLshort, 2, "42222")

#define SECONDARY_COLOR(t, T, layout) \
  FIXED_COMMAND(SecondaryColor3##t##v, layout, glSecondaryColor3##t##v(reinterpret_cast<const T*>(b)))
SECONDARY_COLOR(b, GLbyte, "")
SECONDARY_COLOR(s, GLshort, "222")
SECONDARY_COLOR(i, GLint, "444")
SECONDARY_COLOR(f, GLfloat, "444")
SECONDARY_COLOR(d, GLdouble, "888")
SECONDARY_COLOR(ub, GLubyte, "")
SECONDARY_COLOR(us, GLushort, "222")
SECONDARY_COLOR(ui, GLuint, "444")

PNAME_COMMAND(PointParameterfv, GLfloat, 4, 0, GlxPointParameterParamCount, "4", E(0))
PNAME_COMMAND(PointParameteriv, GLint, 4, 0, GlxPointParameterParamCount, "4", E(0))
PNAME_COMMAND(ColorTableParameterfv, GLfloat, 4, 4, GlxColorTableParameterParamCount, "44", E(0), E(4))
PNAME_COMMAND(ColorTableParameteriv, GLint, 4, 4, GlxColorTableParameterParamCount, "44", E(0), E(4))
PNAME_COMMAND(ConvolutionParameterfv, GLfloat, 4, 4, GlxConvolutionParameterParamCount, "44", E(0), E(4))
PNAME_COMMAND(ConvolutionParameteriv, GLint, 4, 4, GlxConvolutionParameterParamCount, "44", E(0), E(4))

// ---- lists, maps and pixel maps ----

void GlxRenderCallLists(uint8_t* b) {
  // The body holds the count at 0, the type at 4 and the list names from 8. Names that do not fit
  // in the command lead to no GL call at all, unlike a negative size, which is passed on for GL to
  // report.
  GLsizei n = I(0);
  GLenum type = E(4);
  int64_t size = GlxTypedDataSize(n, type);
  // A size the server cannot give is a count or type GL refuses unread.
  if (size < 0)
    glCallLists(n, type, kZeros);
  else if (8 + size <= GlxCommandBytes)
    glCallLists(n, type, b + 8);
}
// The count and type must be in the server's order before the width can be chosen and the names
// swapped.
void GlxSwapRenderCallLists(uint8_t* b) {
  SwapLayout(b, "44");
  GLenum type = E(4);
  // GL_2_BYTES, GL_3_BYTES and GL_4_BYTES fall to width 1 on purpose: GL defines them as byte
  // sequences with the high byte first, so they read the same whatever the client's byte order.
  int width = type == GL_SHORT || type == GL_UNSIGNED_SHORT                       ? 2
              : type == GL_INT || type == GL_UNSIGNED_INT || type == GL_FLOAT ? 4
                                                                                  : 1;
  // Five GL_SHORT names are five 2-byte swaps from offset 8. SwapValues shortens the run if the
  // count claims more names than the command holds.
  if (width > 1) SwapValues(b, 8, width, I(0));
  GlxRenderCallLists(b);
}

// Control points of a map: k values a point, `points` points from `off`.
bool MapFits(int64_t off, int64_t k, int64_t points, int width) {
  // Rejects what would make the division below meaningless: a zero or negative divisor, no points,
  // or an offset beyond the command.
  if (k <= 0 || points <= 0 || off > GlxCommandBytes) return false;
  // Divides instead of multiplying, since `points` can be the product of two orders, close to
  // 2^62, and multiplying it further could overflow. With 1048 command bytes, off 24, k 3 and
  // width 8, at most 1024 / 24 = 42 points fit.
  return points <= (GlxCommandBytes - off) / (k * width);
}

// The doubles come first in this body: the domain at 0 and 8, then the target at 16, the order at
// 20 and the points from 24. The points are packed, so the stride equals k. There are three
// outcomes: a map that fits is defined, an unknown target or a bad order goes to GL with zeros so
// that GL raises the error, and a valid map that does not fit is dropped.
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
  // Can be worked out only now that target and order are swapped. The result may exceed what the
  // command holds; SwapValues limits it, and the plain handler then refuses the map.
  int64_t n = GlxMap1Size(GlxMapComponentCount(E(16)), I(20));
  SwapValues(b, 24, 8, n);
  GlxRenderMap1d(b);
}
// Unlike the double form, the target leads here: target at 0, domain at 4 and 8, order at 12,
// points from 16. The three outcomes are those of GlxRenderMap1d.
void GlxRenderMap1f(uint8_t* b) {
  GLenum target = E(0);
  GLint order = I(12);
  int k = GlxMapComponentCount(target);
  if (MapFits(16, k, order, 4))
    glMap1f(target, F(4), F(8), k, order, reinterpret_cast<const GLfloat*>(b + 16));
  else if (k <= 0 || order <= 0)
    glMap1f(target, F(4), F(8), k > 0 ? k : 1, order, reinterpret_cast<const GLfloat*>(kZeros));
}
// The four fixed words are swapped before the target and order are read to count the control
// points.
void GlxSwapRenderMap1f(uint8_t* b) {
  SwapLayout(b, "4444");
  SwapValues(b, 16, 4, GlxMap1Size(GlxMapComponentCount(E(0)), I(12)));
  GlxRenderMap1f(b);
}
// The body holds the u domain at 0 and 8, the v domain at 16 and 24, the target at 32, the two
// orders at 36 and 40, and the points from 44.
void GlxRenderMap2d(uint8_t* b) {
  GLenum target = E(32);
  GLint uorder = I(36), vorder = I(40);
  int k = GlxMapComponentCount(target);
  // Both orders are tested by themselves because two negative ones would give a positive product.
  // The product is taken in 64 bits, as two large orders overflow an int. In the call below v
  // varies fastest: with k 3 and vorder 4, neighbours in v are 3 values apart and neighbours in u
  // are 12. The fit check also keeps k * vorder small enough for an int.
  if (uorder > 0 && vorder > 0 && MapFits(44, k, int64_t{uorder} * vorder, 8))
    glMap2d(target, D(0), D(8), k * vorder, uorder, D(16), D(24), k, vorder,
            reinterpret_cast<const GLdouble*>(b + 44));
  else if (k <= 0 || uorder <= 0 || vorder <= 0)
    glMap2d(target, D(0), D(8), 1, uorder, D(16), D(24), 1, vorder, reinterpret_cast<const GLdouble*>(kZeros));
}
// Swaps four doubles and three words, 44 bytes in all, which is where the points start. Only then
// can the target and both orders be read to size the points.
void GlxSwapRenderMap2d(uint8_t* b) {
  SwapLayout(b, "8888444");
  SwapValues(b, 44, 8, GlxMap2Size(GlxMapComponentCount(E(32)), I(36), I(40)));
  GlxRenderMap2d(b);
}
// The float form orders its fields differently: target at 0, u domain at 4 and 8, uorder at 12, v
// domain at 16 and 20, vorder at 24, points from 28. The offsets of GlxRenderMap2d cannot be
// reused.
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
// All seven fixed fields are 4 bytes wide, so one layout covers floats, orders and target alike.
void GlxSwapRenderMap2f(uint8_t* b) {
  SwapLayout(b, "4444444");
  SwapValues(b, 28, 4, GlxMap2Size(GlxMapComponentCount(E(0)), I(12), I(24)));
  GlxRenderMap2f(b);
}

// A pixel map has its name at 0, its size at 4 and its values from 8. A size of zero or less is
// left for GL to judge, with zeros as data; a size the command cannot hold makes no call. The
// product is taken in 64 bits, since a size near 2^31 times the width would overflow an int. The
// swapped handler swaps the size before it uses it as a count.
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
// The width must be the size of the value type, because it drives both the fit check and the
// swapping: three GLushort values need 8 + 3 * 2 = 14 bytes.
PIXEL_MAP_COMMAND(PixelMapfv, GLfloat, 4)
PIXEL_MAP_COMMAND(PixelMapuiv, GLuint, 4)
PIXEL_MAP_COMMAND(PixelMapusv, GLushort, 2)

// ---- images ----

// Sets GL's unpack state from a pixel-store header (already in the server's
// byte order); `swap` is the GL_UNPACK_SWAP_BYTES value, -1 to leave it.
void SetUnpack(const uint8_t* b, bool store3D, int swap) {
  // The last argument says that the header needs no swapping, so a swapped handler must have
  // swapped the header's words before it gets here.
  GlxPixelStore p = GlxReadPixelStore(b, store3D, false);
  // Bitmaps and stipples pass -1: their pixels are single bits, to which byte swapping within an
  // element does not apply.
  if (swap >= 0) glPixelStorei(GL_UNPACK_SWAP_BYTES, swap);
  // These settings stay in GL after the command. The image handlers therefore call SetUnpack
  // before their GL call, so that row length, skips and alignment come from the command's own
  // header and not from an earlier one.
  glPixelStorei(GL_UNPACK_LSB_FIRST, p.lsbFirst);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(p.rowLength));
  glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(p.skipRows));
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(p.skipPixels));
  glPixelStorei(GL_UNPACK_ALIGNMENT, static_cast<GLint>(p.alignment));
  // Image height and skipped images are set for two-dimensional headers too, which replaces
  // whatever a preceding 3D image left there.
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(p.imageHeight));
  glPixelStorei(GL_UNPACK_SKIP_IMAGES, static_cast<GLint>(p.skipImages));
}

// Whether GL, unpacking rows of `widths` pixels by the header, stays in the
// rows the size counts: skip pixels inside the row length.
bool RowsFit(const GlxPixelStore& p, std::initializer_list<int64_t> widths) {
  // Negative values are refused first, as the comparison below assumes that a row length is either
  // positive or 0 for "use the width".
  if (p.rowLength < 0 || p.skipPixels < 0) return false;
  // With row length 64 and 8 skipped pixels, a width of 56 fits and 57 does not: its last row
  // would run past the counted bytes. With row length 0 the row is as long as the width, so any
  // skipped pixel fails. Widths of zero or less are passed over, which lets callers give 0 for a
  // dimension that does not apply.
  for (int64_t w : widths)
    if (w > 0 && p.skipPixels + w > (p.rowLength > 0 ? p.rowLength : w)) return false;
  return true;
}

// The image of a command as GL will unpack it, null when it carries none or
// GL would read past it.
struct Pixels {
  // Kept even when `data` is null: ColorTable tells a proxy by its size, and SeparableFilter2D
  // uses the row size to find its second filter.
  GlxPixelImage img;
  // Points into the command body and owns nothing, so it is good only as long as the body is.
  const uint8_t* data;
};
// Expects the header and arguments in the server's byte order, and an opcode the pixel command
// table knows, since the entry is dereferenced at once. It does not touch GL's state; SetUnpack
// does that separately from the same header.
Pixels CommandPixels(const uint8_t* b, int opcode) {
  const GlxPixelCommand& c = *GlxPixelCommandOf(opcode);
  Pixels px{GlxPixelCommandImage(c, b, false, GlxCommandBytes), nullptr};
  GlxPixelStore p = GlxReadPixelStore(b, c.store3D, false);
  // A separable filter carries two one-row images, and GL applies the same row length and skips to
  // both. The second length is checked along with the width; for other opcodes it is 0, which
  // RowsFit ignores.
  int64_t second = opcode == 4109 ? I(c.height) : 0;  // the column filter's length
  // The image must have a known size, hold at least one byte, lie inside the command and be
  // unpacked within its rows. Failing any of these gives null data, and each handler decides what
  // to do without pixels.
  if (px.img.sized && px.img.bytes > 0 && c.image + px.img.bytes <= GlxCommandBytes &&
      RowsFit(p, {px.img.width, second}))
    px.data = b + c.image;
  return px;
}

// Byte-swapped pixel commands: the header's and the arguments' 32-bit words
// are swapped in place; the image is not, GL swaps it while it unpacks it
// (the swap-bytes flag of the header inverted).
template <int Op>
void SwapPixelArguments(uint8_t* b) {
  // Starts at 4 because the first four bytes of the header are single-byte fields that have no
  // byte order, b[0] among them. For an image at offset 52 the loop swaps the twelve words at 4 to
  // 48. Float arguments, such as those of Bitmap, are 4 bytes wide and are covered too.
  for (int off = 4; off < GlxPixelCommandOf(Op)->image; off += 4) SwapBytes(b + off, 4);
}

// `name` must be a function defined above the use, taking the body and the swap-bytes flag. A
// swapped client that sends b[0] as 0 gets a swap value of 1, and one that sends 1 gets 0, because
// its elements are then already in the server's order.
#define PIXEL_COMMAND(Op, name)                                  \
  void GlxRender##name(uint8_t* b) { name(b, b[0]); }            \
  void GlxSwapRender##name(uint8_t* b) {                         \
    SwapPixelArguments<Op>(b);                                   \
    name(b, !b[0]);                                              \
  }

// A texture image GL gets no image for is defined without one; the other
// commands, given none, are called with no pixels to unpack, so that GL
// still refuses a format or type it does not know.
void Bitmap(uint8_t* b, int) {
  // The flag is unnamed and unused: Bitmap takes it just to match the call PIXEL_COMMAND makes.
  SetUnpack(b, false, -1);
  if (const uint8_t* bits = CommandPixels(b, 5).data) glBitmap(I(20), I(24), F(28), F(32), F(36), F(40), bits);
}
PIXEL_COMMAND(5, Bitmap)

void GlxRenderPolygonStipple(uint8_t* b) {
  SetUnpack(b, false, -1);
  GlxPixelStore p = GlxReadPixelStore(b, false, false);
  // The pattern is 32 by 32 bits by definition, so no dimensions are in the body; it starts at 20,
  // after the pixel-store header. With row length 0 and alignment 4 that is 32 rows of 4 bytes,
  // and 20 + 128 = 148 is the fixed length of 152 less the 4-byte command header. A header asking
  // for longer or skipped rows can need more than that, so the size is worked out and compared
  // here.
  int64_t size = GlxImageSize(GL_COLOR_INDEX, GL_BITMAP, 32, 32, p.rowLength, p.skipRows, p.alignment);
  if (size >= 0 && 20 + size <= GlxCommandBytes && RowsFit(p, {32})) glPolygonStipple(b + 20);
}
void GlxSwapRenderPolygonStipple(uint8_t* b) {
  // Leaves out the header's four single bytes and swaps its four words. The pattern itself is a
  // bitmap read byte by byte and keeps its order.
  SwapLayout(b + 4, "4444");
  GlxRenderPolygonStipple(b);
}

// The arguments sit where TexImage2D has them; the word at 36, the height there, is not passed on.
// Null pixels are legal for glTexImage1D, which then allocates the image with undefined contents.
void TexImage1D(uint8_t* b, int swap) {
  SetUnpack(b, false, swap);
  glTexImage1D(E(20), I(24), I(28), I(32), I(40), E(44), E(48), CommandPixels(b, 109).data);
}
PIXEL_COMMAND(109, TexImage1D)

void TexImage2D(uint8_t* b, int swap) {
  SetUnpack(b, false, swap);
  glTexImage2D(E(20), I(24), I(28), I(32), I(36), I(40), E(44), E(48), CommandPixels(b, 110).data);
}
PIXEL_COMMAND(110, TexImage2D)

void TexImage3D(uint8_t* b, int swap) {
  // The 3D pixel-store header is 16 bytes longer than the 2D one, so the arguments start at 36
  // instead of 20. The word at 60, between depth and border, is not passed to GL.
  SetUnpack(b, true, swap);
  glTexImage3D(E(36), I(40), I(44), I(48), I(52), I(56), I(64), E(68), E(72), CommandPixels(b, 4114).data);
}
PIXEL_COMMAND(4114, TexImage3D)

void DrawPixels(uint8_t* b, int swap) {
  SetUnpack(b, false, swap);
  // Without usable pixels the size becomes 0 by 0, so GL checks format and type but has nothing to
  // read from the zeros.
  if (const uint8_t* px = CommandPixels(b, 173).data)
    glDrawPixels(I(20), I(24), E(28), E(32), px);
  else
    glDrawPixels(0, 0, E(28), E(32), kZeros);
}
PIXEL_COMMAND(173, DrawPixels)

void TexSubImage1D(uint8_t* b, int swap) {
  // Reached through the procedure table, so the entry can be absent; the command is then dropped
  // before any GL state is changed. The layout is that of TexSubImage2D, with the words at 32 and
  // 40, y offset and height there, left unused.
  auto f = GlxProc<void (*)(GLenum, GLint, GLint, GLsizei, GLenum, GLenum, const void*)>(kTexSubImage1D);
  if (!f) return;
  SetUnpack(b, false, swap);
  if (const uint8_t* px = CommandPixels(b, 4099).data)
    f(E(20), I(24), I(28), I(36), E(44), E(48), px);
  else
    f(E(20), I(24), I(28), 0, E(44), E(48), kZeros);
}
PIXEL_COMMAND(4099, TexSubImage1D)

void TexSubImage2D(uint8_t* b, int swap) {
  auto f = GlxProc<void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)>(
      kTexSubImage2D);
  // Returns before SetUnpack, so a missing entry leaves GL's unpack state as it was.
  if (!f) return;
  SetUnpack(b, false, swap);
  if (const uint8_t* px = CommandPixels(b, 4100).data)
    f(E(20), I(24), I(28), I(32), I(36), I(40), E(44), E(48), px);
  else
    f(E(20), I(24), I(28), I(32), 0, 0, E(44), E(48), kZeros);
}
PIXEL_COMMAND(4100, TexSubImage2D)

void TexSubImage3D(uint8_t* b, int swap) {
  // Arguments start at 36, after the longer 3D header. Without pixels the three dimensions become
  // 0 while target, level and offsets stay as sent, so that GL can still check them.
  SetUnpack(b, true, swap);
  if (const uint8_t* px = CommandPixels(b, 4115).data)
    glTexSubImage3D(E(36), I(40), I(44), I(48), I(52), I(60), I(64), I(68), E(76), E(80), px);
  else
    glTexSubImage3D(E(36), I(40), I(44), I(48), I(52), 0, 0, 0, E(76), E(80), kZeros);
}
PIXEL_COMMAND(4115, TexSubImage3D)

// A proxy table is checked by GL without reading; any other table without
// an image gets no entries.
void ColorTable(uint8_t* b, int swap) {
  SetUnpack(b, false, swap);
  Pixels px = CommandPixels(b, 2053);
  // An image whose size is known to be zero bytes counts as a proxy and keeps its width, so that
  // GL tests the size the client asked about. An image that was refused, with a size unknown or
  // past the command, does not qualify and gets width 0.
  bool proxy = px.img.sized && px.img.bytes == 0;
  glColorTable(E(20), E(24), px.data || proxy ? I(28) : 0, E(32), E(36), px.data ? px.data : kZeros);
}
PIXEL_COMMAND(2053, ColorTable)

void ColorSubTable(uint8_t* b, int swap) {
  SetUnpack(b, false, swap);
  // Null pixels turn the count into 0 and leave the start index as sent, so GL replaces no
  // entries.
  const uint8_t* px = CommandPixels(b, 195).data;
  glColorSubTable(E(20), I(24), px ? I(28) : 0, E(32), E(36), px ? px : kZeros);
}
PIXEL_COMMAND(195, ColorSubTable)

void ConvolutionFilter1D(uint8_t* b, int swap) {
  // The word at 32, which ConvolutionFilter2D uses as the height, is not passed on here.
  SetUnpack(b, false, swap);
  const uint8_t* px = CommandPixels(b, 4101).data;
  glConvolutionFilter1D(E(20), E(24), px ? I(28) : 0, E(36), E(40), px ? px : kZeros);
}
PIXEL_COMMAND(4101, ConvolutionFilter1D)

void ConvolutionFilter2D(uint8_t* b, int swap) {
  SetUnpack(b, false, swap);
  // Both dimensions drop to 0 together when there are no pixels; leaving either as sent would pair
  // a client's size with the short zero buffer.
  const uint8_t* px = CommandPixels(b, 4102).data;
  glConvolutionFilter2D(E(20), E(24), px ? I(28) : 0, px ? I(32) : 0, E(36), E(40), px ? px : kZeros);
}
PIXEL_COMMAND(4102, ConvolutionFilter2D)

void SeparableFilter2D(uint8_t* b, int swap) {
  SetUnpack(b, false, swap);
  Pixels px = CommandPixels(b, 4109);
  // The column filter follows the row filter directly, so it starts rowBytes further on: with a
  // 12-byte row filter, at data + 12. CommandPixels has checked both lengths against the row
  // length.
  if (px.data)
    glSeparableFilter2D(E(20), E(24), I(28), I(32), E(36), E(40), px.data, px.data + px.img.rowBytes);
  else
    glSeparableFilter2D(E(20), E(24), 0, 0, E(36), E(40), kZeros, kZeros);
}
PIXEL_COMMAND(4109, SeparableFilter2D)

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
  // Names and priorities are both 4 bytes wide and adjacent, so one run of 2n values swaps them
  // together. The count is widened before doubling because 2n can overflow an int.
  SwapValues(b, 4, 4, int64_t{I(0)} * 2);
  GlxRenderPrioritizeTextures(b);
}

// Reads a single byte, which has no byte order, so the command list uses this handler for both
// kinds of client.
void GlxRenderIndexubv(uint8_t* b) {
  if (auto f = GlxProc<void (*)(const GLubyte*)>(kIndexubv)) f(b);
}

// One array of a DrawArrays command, as GL will take it.
struct ArrayHeader {
  // Filled by ReadArrays in the order the command lists its arrays, which is also the order of
  // their values within a vertex.
  GLenum type;
  GLint values;
  // The GL array name, such as GL_COLOR_ARRAY: it selects the pointer function and is also what
  // gets enabled.
  GLenum kind;
  int64_t bytes;  // rounded size of one vertex's values
};

// Used with the type lists that GL's pointer functions accept, one list for each kind of array.
bool TypeIn(GLenum t, std::initializer_list<GLenum> ok) {
  for (GLenum o : ok)
    if (o == t) return true;
  return false;
}

// Reads and checks every array header, and that the vertex data is there.
// An array GL would refuse is refused here, so that GL never draws with a
// pointer it kept from an earlier command. The strides GL takes are small.
bool ReadArrays(const uint8_t* b, ArrayHeader* out, int64_t* count, int64_t* stride) {
  // Fails without touching `count` and `stride`, though part of `out` may be filled by then. `out`
  // must have room for six headers.
  int64_t vertices = I(0), arrays = I(4);
  // Six is the number of array kinds handled below and the size of the buffers the callers pass.
  // The headers, 12 bytes each from offset 12, must lie inside the command before the loop reads
  // them.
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
        // Accepts one value of any type with a size, or one to four unsigned bytes. GL takes
        // neither type nor count for edge flags: it reads one byte per vertex, and the rest of the
        // slot is stepped over by the stride.
        ok = (h.values == 1 || h.type == GL_UNSIGNED_BYTE) && h.values >= 1 && h.values <= 4 &&
             GlxArrayTypeSize(h.type) > 0;
        break;
      default: break;
    }
    if (!ok) return false;
    // Rounds up to a multiple of 4, as the values of each array are padded: three GL_SHORT take 6
    // bytes and occupy 8.
    h.bytes = (h.values * GlxArrayTypeSize(h.type) + 3) & ~int64_t{3};
    // The arrays are interleaved, so the sum of their slots is the distance from one vertex to the
    // next.
    s += h.bytes;
  }
  // The stride is at most 6 * 4 * 8 = 192 bytes, so the 64-bit product with any 32-bit vertex
  // count cannot overflow.
  if (12 + arrays * 12 + vertices * s > GlxCommandBytes) return false;
  *count = arrays;
  *stride = s;
  return true;
}

// The draw calls the nine entries through the table without testing them one by one, so they must
// all be there before it starts. Otherwise it could stop with some arrays enabled.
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
  // Nothing in GL has been changed up to this point, so a refused command leaves no array enabled.
  if (!ReadArrays(b, arrays, &n, &stride)) return;
  using Sized = void (*)(GLint, GLenum, GLsizei, const void*);
  using Typed = void (*)(GLenum, GLsizei, const void*);
  auto enable = GlxProc<void (*)(GLenum)>(kEnableClientState);
  auto disable = GlxProc<void (*)(GLenum)>(kDisableClientState);
  // Vertex data starts after the headers. For three GL_FLOAT positions and four GL_UNSIGNED_BYTE
  // colours it starts at 12 + 2 * 12 = 36; the stride is 12 + 4 = 16, the position pointer is
  // `data` and the colour pointer is data + 12.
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
    // Moves to the next array's slot inside the first vertex; the shared stride takes GL from
    // there to the later vertices.
    data += h.bytes;
  }
  // Starts at vertex 0 because the pointers already address the first vertex of this command.
  GlxProc<void (*)(GLenum, GLint, GLsizei)>(kDrawArrays)(E(8), 0, I(0));
  // The six array names are consecutive GL values, so the loop covers each kind, used or not. It
  // has to run after the draw: the pointers GL keeps lead into this command's body, and an array
  // left enabled would make a later draw read them.
  for (GLenum k = GL_VERTEX_ARRAY; k <= GL_EDGE_FLAG_ARRAY; ++k) disable(k);
}
void GlxSwapRenderDrawArrays(uint8_t* b) {
  if (!ArrayProcsBound()) return;
  // Swapping goes in stages, each needing the one before: the three leading words give the array
  // count, the array headers then give types and stride, and only these tell how wide each vertex
  // value is.
  SwapLayout(b, "444");
  int64_t arrays = I(4);
  // Keeps the header swapping inside the command. The limit of six arrays is left to ReadArrays,
  // which must run after the headers are in the server's order.
  if (arrays < 0 || 12 + arrays * 12 > GlxCommandBytes) return;
  for (int64_t i = 0; i < arrays; ++i) SwapLayout(b + 12 + i * 12, "444");
  ArrayHeader h[6];
  int64_t n = 0, stride = 0;
  if (!ReadArrays(b, h, &n, &stride)) return;
  uint8_t* v = b + 12 + n * 12;
  // ReadArrays has confirmed that I(0) vertices of `stride` bytes lie in the command, so this walk
  // stays within it.
  for (int64_t k = 0; k < I(0); ++k, v += stride) {
    uint8_t* p = v;
    for (int64_t i = 0; i < n; ++i) {
      // The width can differ from array to array within one vertex. Padding bytes are not swapped,
      // and single-byte types need no work, but both still count in h[i].bytes when `p` moves on.
      int w = GlxArrayTypeSize(h[i].type);
      if (w > 1)
        for (int j = 0; j < h[i].values; ++j) SwapBytes(p + j * w, w);
      p += h[i].bytes;
    }
  }
  // The plain handler reads and checks the headers again, now in the server's order, and does the
  // drawing.
  GlxRenderDrawArrays(b);
}

// Stands in for opcodes that have no row in the command list, so that their table entries hold a
// callable handler instead of null.
void NoCommand(uint8_t*) {}

// A size rule's signature has no room for the opcode, so the template binds it: each pixel command
// gets a function of its own that passes its opcode to the shared rule.
template <int Op>
int64_t PixelSize(const uint8_t* b, bool swapped, int64_t avail) {
  return GlxPixelReqSize(Op, b, swapped, avail);
}

// One row of the command list. GlxResetRenderSizes copies it into the table entry of its opcode.
struct Command {
  int opcode;
  // Length in bytes, counting the 4-byte command header and any padding: BlendColor is 4 + 16 =
  // 20, and MultiTexCoord1sv is 4 + 6 padded to 12. Offsets in the handlers start after that
  // header, so they are 4 less.
  int32_t fixed;
  // Null when the fixed length is the whole length.
  GlxSizeProc size;
  GlxRenderProc plain;
  GlxRenderProc swapped;
};

// The three row forms paste the name into both handler names, so a command cannot be listed before
// its plain and swapped handlers exist. They differ in the size rule: one given by the row, none,
// or PixelSize for the opcode.
#define VARIABLE(op, name, fixed, size) {op, fixed, size, GlxRender##name, GlxSwapRender##name}
#define FIXED(op, name, fixed) {op, fixed, nullptr, GlxRender##name, GlxSwapRender##name}
#define PIXELS(op, name, fixed) {op, fixed, PixelSize<op>, GlxRender##name, GlxSwapRender##name}
// An opcode listed here must lie within kRanges, because the table is filled without testing the
// lookup for null. Were an opcode listed twice, the later row would win. The integer forms of
// parameter commands share the float form's rule, their values being equally wide; TexGendv, with
// 8-byte values, has its own.
const Command kCommands[] = {
    GLX_FIXED_COMMAND_ROWS,
    VARIABLE(2, CallLists, 12, GlxCallListsReqSize),
    PIXELS(5, Bitmap, 48),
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
    PIXELS(109, TexImage1D, 56),
    PIXELS(110, TexImage2D, 56),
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
    PIXELS(173, DrawPixels, 40),
    VARIABLE(193, DrawArrays, 16, GlxDrawArraysReqSize),
    {194, 8, nullptr, GlxRenderIndexubv, GlxRenderIndexubv},
    PIXELS(4099, TexSubImage1D, 60),
    PIXELS(4100, TexSubImage2D, 60),
    VARIABLE(4118, PrioritizeTextures, 8, GlxPrioritizeTexturesReqSize),
    // GL 1.2 to 1.4
    PIXELS(195, ColorSubTable, 44),
    FIXED(196, CopyColorSubTable, 24),
    FIXED(197, ActiveTexture, 8),
    FIXED(198, MultiTexCoord1dv, 16),
    FIXED(199, MultiTexCoord1fv, 12),
    FIXED(200, MultiTexCoord1iv, 12),
    FIXED(201, MultiTexCoord1sv, 12),
    FIXED(202, MultiTexCoord2dv, 24),
    FIXED(203, MultiTexCoord2fv, 16),
    FIXED(204, MultiTexCoord2iv, 16),
    FIXED(205, MultiTexCoord2sv, 12),
    FIXED(206, MultiTexCoord3dv, 32),
    FIXED(207, MultiTexCoord3fv, 20),
    FIXED(208, MultiTexCoord3iv, 20),
    FIXED(209, MultiTexCoord3sv, 16),
    FIXED(210, MultiTexCoord4dv, 40),
    FIXED(211, MultiTexCoord4fv, 24),
    FIXED(212, MultiTexCoord4iv, 24),
    FIXED(213, MultiTexCoord4sv, 16),
    FIXED(229, SampleCoverage, 12),
    FIXED(230, WindowPos3fv, 16),
    PIXELS(2053, ColorTable, 44),
    VARIABLE(2054, ColorTableParameterfv, 12, GlxColorTableParameterfvReqSize),
    VARIABLE(2055, ColorTableParameteriv, 12, GlxColorTableParameterfvReqSize),
    FIXED(2056, CopyColorTable, 24),
    FIXED(2065, PointParameterf, 12),
    VARIABLE(2066, PointParameterfv, 8, GlxPointParameterfvReqSize),
    FIXED(4096, BlendColor, 20),
    FIXED(4097, BlendEquation, 8),
    PIXELS(4101, ConvolutionFilter1D, 48),
    PIXELS(4102, ConvolutionFilter2D, 48),
    FIXED(4103, ConvolutionParameterf, 16),
    VARIABLE(4104, ConvolutionParameterfv, 12, GlxConvolutionParameterfvReqSize),
    FIXED(4105, ConvolutionParameteri, 16),
    VARIABLE(4106, ConvolutionParameteriv, 12, GlxConvolutionParameterfvReqSize),
    FIXED(4107, CopyConvolutionFilter1D, 24),
    FIXED(4108, CopyConvolutionFilter2D, 28),
    PIXELS(4109, SeparableFilter2D, 48),
    FIXED(4110, Histogram, 20),
    FIXED(4111, Minmax, 16),
    FIXED(4112, ResetHistogram, 8),
    FIXED(4113, ResetMinmax, 8),
    PIXELS(4114, TexImage3D, 84),
    PIXELS(4115, TexSubImage3D, 92),
    FIXED(4123, CopyTexSubImage3D, 40),
    FIXED(4124, FogCoordfv, 8),
    FIXED(4125, FogCoorddv, 12),
    FIXED(4126, SecondaryColor3bv, 8),
    FIXED(4127, SecondaryColor3sv, 12),
    FIXED(4128, SecondaryColor3iv, 16),
    FIXED(4129, SecondaryColor3fv, 16),
    FIXED(4130, SecondaryColor3dv, 28),
    FIXED(4131, SecondaryColor3ubv, 8),
    FIXED(4132, SecondaryColor3usv, 12),
    FIXED(4133, SecondaryColor3uiv, 16),
    FIXED(4134, BlendFuncSeparate, 20),
    FIXED(4221, PointParameteri, 12),
    VARIABLE(4222, PointParameteriv, 8, GlxPointParameterfvReqSize),
};

}  // namespace

namespace {

// A run of opcodes, first and last included, and the table index of its first one.
struct Range {
  int first, last, at;
};
// The opcodes are sparse, so three runs are packed into one array: 231 entries from index 0, 14
// from 231 and 127 from 245. Opcode 2054 is at 231 + 1 = 232. Widening a range means moving the
// start index of those after it.
constexpr Range kRanges[] = {{0, 230, 0}, {2053, 2066, 231}, {4096, 4222, 245}};
// Follows from the last range: 245 + 127 = 372 entries. It must change along with that range, or
// lookups would leave the array.
constexpr int kEntries = 245 + 4222 - 4096 + 1;
// Holds no commands until GlxResetRenderSizes has run.
GlxRenderEntry gEntries[kEntries];

}  // namespace

// Null means that the opcode lies outside the ranges. An opcode inside them but without a command
// still gets an entry, with size 0 and NoCommand as both handlers, so a non-null result does not
// prove that the command exists. The pointer leads into the live table, and writing through it
// changes how the command is treated.
GlxRenderEntry* GlxRenderEntryOf(int opcode) {
  for (const Range& r : kRanges)
    if (opcode >= r.first && opcode <= r.last) return &gEntries[r.at + opcode - r.first];
  return nullptr;
}

// Gives the size part of the live entry, not a copy; a change made through it lasts until the next
// GlxResetRenderSizes.
GlxRenderSize* GlxRenderSizeOf(int opcode) {
  GlxRenderEntry* e = GlxRenderEntryOf(opcode);
  return e ? &e->size : nullptr;
}

// Clears the whole table first and then lays the listed commands over it, so opcodes without a row
// end up with size 0 and NoCommand, and earlier changes to the entries are lost.
void GlxResetRenderSizes() {
  for (GlxRenderEntry& e : gEntries) e = GlxRenderEntry{GlxRenderSize{0, nullptr}, NoCommand, NoCommand};
  for (const Command& c : kCommands) *GlxRenderEntryOf(c.opcode) = GlxRenderEntry{{c.fixed, c.size}, c.plain, c.swapped};
}

// Gives 0 both for an opcode outside the table and for a command without a size rule, so a caller
// that must tell them apart has to look at the entry itself.
int64_t GlxRenderVariableSize(int opcode, const uint8_t* body, bool swapped, int64_t avail) {
  GlxRenderSize* rs = GlxRenderSizeOf(opcode);
  return rs && rs->variable ? rs->variable(body, swapped, avail) : 0;
}
