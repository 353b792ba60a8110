// GLX Render and RenderLarge: walking the render commands of a request,
// checking each command's length against the size tables, reassembling
// large commands, and the size rules of the variable-length commands.
#include <cstring>

#include "core/os/xalloc.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/glx.h"
#include "core/wire/glx_render.h"
#include "glx/glx.h"

// Runs the GL commands that a client packs into GLX requests, several to a request or one command
// spread over several requests. Each walker first makes the tagged context current, then looks up
// the opcode's size entry and handler and compares the length the client states with the length
// worked out from the command's own fields. The size functions in the lower half supply the
// variable part of that length; a negative answer means no size could be given, and the walkers
// count it as zero. A command split over requests is gathered in the client state's large buffer
// and runs when its last piece has arrived. GlxCommandBytes is shared state: it is set just before
// a handler is called and holds the bytes after the command's header.
int64_t GlxCommandBytes = 0;

namespace {

// The largest RenderLarge command the server reassembles; more would let
// one client make the server hold gigabytes for a command nobody draws.
constexpr int64_t kMaxLargeCommand = int64_t{1} << 28;

// Rounds up to a multiple of 4, the unit in which commands are padded: 13 gives 16 and 16 stays
// 16.
int64_t Round4(int64_t n) { return (n + 3) & ~int64_t{3}; }

// More than any request holds: sizes past it are all the same refusal, and
// products of client numbers stay far from overflowing.
constexpr int64_t kHuge = int64_t{1} << 40;
// Multiplies without overflow for positive factors by testing against kHuge / b before the
// multiplication; a larger product becomes kHuge. A zero or negative factor is multiplied
// directly, so a caller for which a negative result matters checks its inputs first.
int64_t Product(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return a * b;
  return a > kHuge / b ? kHuge : a * b;
}

// GetLE32 reads the bytes as little-endian, so the swap gives the value a client of the other byte
// order wrote.
uint32_t Read32(const uint8_t* p, bool swapped) {
  uint32_t v = GetLE32(p);
  return swapped ? __builtin_bswap32(v) : v;
}

// Null both for an opcode without an entry and for an entry without a handler of this byte order;
// callers must test the result before calling it.
GlxRenderProc HandlerOf(int opcode, bool swapped) {
  GlxRenderEntry* e = GlxRenderEntryOf(opcode);
  return e ? (swapped ? e->swapped : e->plain) : nullptr;
}

namespace glxw = xt::wire::glx;
namespace glxr = xt::wire::glx_render;

// The request and the headers of the GL commands it carries are read in
// the client's order O (Msb for a client of the other order) and left as
// they came; the commands' parameters are GL's, swapped by each command's
// own handler of that order.
template <template <class> class View, class O>
View<O> RequestOf(const ClientRecord* c, const uint8_t* req) {
  // reqLen counts 4-byte units, so it is widened to 64 bits and multiplied to give the view its
  // limit in bytes.
  return View<O>(req, uint64_t{c->reqLen} * 4);
}

// A command's header within Render: its length and opcode.
template <class O>
glxr::ordered::CommandHeader<O> CommandHeaderAt(const uint8_t* p, int64_t left) {
  return {xt::wire::In<O>(p, static_cast<uint64_t>(left)), 0};
}

// A large command's header at the front of its bytes.
template <class O>
glxr::ordered::LargeCommandHeader<O> LargeHeaderAt(const uint8_t* p, int64_t bytes) {
  return {xt::wire::In<O>(p, static_cast<uint64_t>(bytes)), 0};
}

// Walks the commands of one Render request in order and runs each as soon as it has passed its
// checks. An error stops the walk, but the commands before it have already been executed and are
// not undone.
template <class O>
int RenderWalk(GlxClientState* st, uint8_t* req) {
  constexpr bool swapped = O::kMsbFirst;  // the server's own order is Lsb
  ClientRecord* c = st->client;
  auto r = RequestOf<glxw::ordered::Render, O>(c, req);
  if (!r.sizeAtLeast()) return BadLength;
  int err = Success;
  // Besides finding the context this makes it current, which the handlers depend on. On failure
  // the error value is already set, so the code is passed on as it is.
  GlxContextRecord* cx = GlxContextFromTag(st, r.contextTag(), &err);
  if (!cx) return err;
  int64_t left = static_cast<int64_t>(r.data_().size());
  uint8_t* p = req + r.data_().offset();
  uint32_t done = 0;
  while (left > 0) {
    if (left < 4) return BadLength;
    auto header = CommandHeaderAt<O>(p, left);
    int64_t len = header.length();
    int op = header.opcode();
    GlxRenderSize* rs = GlxRenderSizeOf(op);
    GlxRenderProc handler = HandlerOf(op, swapped);
    // A fixed size of 0 marks an opcode that has no usable size and is refused like an unknown
    // one. The error value is the index of the command in the request: if the third is bad, it is
    // 2.
    if (op == 0 || !rs || rs->fixed == 0 || !handler) {
      c->errorValue = done;
      return GLXBadRenderRequest;
    }
    // The fixed size includes the 4-byte header, since it is compared with a length that includes
    // it. With a fixed size of 12 and a variable part of 5 the command must be Round4(17) = 20
    // bytes long.
    int64_t expected = Round4(rs->fixed);
    if (rs->variable) {
      // The fixed part must be present before the size function looks at the parameters in it.
      if (rs->fixed > left) return BadLength;
      // The size rule sees no more than the command can hold.
      int64_t avail = (len < left ? len : left) - 4;
      // The client's length may be below 4, which would make the available bytes negative; they
      // are passed as 0 then, and the comparison below refuses the command.
      int64_t v = rs->variable(p + 4, swapped, avail < 0 ? 0 : avail);
      expected = Round4(rs->fixed + (v < 0 ? 0 : v));
    }
    // The exact match also keeps the loop moving: a stated length of 0 cannot equal a positive
    // expected size, so p advances with every command run.
    if (len != expected || len > left) return BadLength;
    GlxCommandBytes = len - 4;
    handler(p + 4);
    p += len;
    left -= len;
    ++done;
  }
  cx->needsFlush = 1;
  return Success;
}

// Ends a failed sequence: the counters go back to zero, so the client has to begin again with
// piece 1. The buffer and its capacity are kept for the next large command. Returning the code
// lets callers fail in one statement.
int LargeFail(GlxClientState* st, uint32_t value, int code) {
  st->client->errorValue = value;
  GlxResetLargeRequest(st);
  return code;
}

// Takes one piece of a large command. The first piece fixes the opcode, the total size and the
// number of pieces; later ones are appended after checks against those values. Each piece carries
// its own context tag, and the command runs in the context named by the last one.
template <class O>
int RenderLargeWalk(GlxClientState* st, uint8_t* req) {
  constexpr bool swapped = O::kMsbFirst;  // the server's own order is Lsb
  ClientRecord* c = st->client;
  auto r = RequestOf<glxw::ordered::RenderLarge, O>(c, req);
  if (!r.sizeAtLeast()) return LargeFail(st, c->reqLen, BadLength);
  int err = Success;
  GlxContextRecord* cx = GlxContextFromTag(st, r.contextTag(), &err);
  // GlxContextFromTag has set the error value, so only the sequence is dropped here; LargeFail
  // would overwrite that value.
  if (!cx) {
    GlxResetLargeRequest(st);
    return err;
  }
  uint32_t piece = r.requestNum(), pieces = r.requestTotal();
  int64_t n = r.dataLen();
  // Ties the client's data length to the real size of the request, so that the copies below stay
  // inside it. For n = 10 the request must hold its fixed part and 12 bytes.
  if (static_cast<int64_t>(r.wireBytes()) != Round4(n) + static_cast<int64_t>(r.kFixedBytes))
    return LargeFail(st, c->reqLen, BadLength);
  uint8_t* data = req + r.data_().offset();
  // Zero means that no sequence is open, and Dispatch reads the same field to refuse other
  // requests between pieces. Pieces are numbered from 1, so a sequence can start with no other
  // number.
  if (st->largeLastPiece == 0) {
    if (piece != 1) {
      c->errorValue = piece;
      return GLXBadLargeRequest;
    }
    // With a total of 0 no piece number could ever equal it, and the sequence would never
    // complete.
    if (pieces == 0) return LargeFail(st, pieces, GLXBadLargeRequest);
    // The large command header must be in the first piece.
    if (n < 8) return LargeFail(st, static_cast<uint32_t>(n), BadLength);
    auto header = LargeHeaderAt<O>(data, n);
    int64_t total = header.length();
    uint32_t op32 = header.opcode();
    // The opcode field is 32 bits wide here, but the table is looked up by its low 16 bits; the
    // same mask is used again when the command is run.
    int op = static_cast<int>(op32 & 0xFFFF);
    GlxRenderSize* rs = GlxRenderSizeOf(op);
    if (op == 0 || !rs || rs->fixed == 0 || !HandlerOf(op, swapped)) return LargeFail(st, op32, GLXBadLargeRequest);
    int64_t v = 0;
    if (rs->variable) {
      // Just the bytes of the first piece are visible to the size function, so the fields that
      // decide the size must be in that piece, while the data they describe may follow later.
      v = rs->variable(data + 8, swapped, n - 8);
      if (v < 0) v = 0;
    }
    // The table's fixed size counts a 4-byte header and a large command has one of 8, hence the
    // extra 4. A fixed size of 12 and a variable part of 5 give Round4(21) = 24.
    if (total != Round4(rs->fixed + v + 4)) return LargeFail(st, static_cast<uint32_t>(total), BadLength);
    if (n > total) return LargeFail(st, static_cast<uint32_t>(n), GLXBadLargeRequest);
    // Tested before the allocation and before the total is narrowed to the 32-bit fields of the
    // client state; the limit of 2^28 fits them.
    if (total > kMaxLargeCommand) return LargeFail(st, static_cast<uint32_t>(total), BadAlloc);
    // The buffer grows but does not shrink, so later commands of the same size or smaller reuse
    // it. The client state is changed after the allocation has succeeded, and pointer and capacity
    // change together.
    if (st->largeBufferCapacity < total) {
      auto* grown = static_cast<uint8_t*>(XallocResize(st->largeBuffer, static_cast<size_t>(total)));
      if (!grown) return LargeFail(st, static_cast<uint32_t>(total), BadAlloc);
      st->largeBuffer = grown;
      st->largeBufferCapacity = static_cast<int32_t>(total);
    }
    std::memcpy(st->largeBuffer, data, static_cast<size_t>(n));
    st->largeBytesReceived = static_cast<int32_t>(n);
    st->largeTotalBytes = static_cast<int32_t>(total);
    st->largeLastPiece = 1;
    st->largePieceCount = static_cast<int32_t>(pieces);
  } else {
    // Pieces must arrive in order without gaps or repeats, and each must state the same number of
    // pieces as the first.
    if (piece != static_cast<uint32_t>(st->largeLastPiece) + 1) return LargeFail(st, piece, GLXBadLargeRequest);
    if (pieces != static_cast<uint32_t>(st->largePieceCount)) return LargeFail(st, pieces, GLXBadLargeRequest);
    // Added in 64 bits, since the client's length could overflow a 32-bit sum. This check keeps
    // the copy below within the buffer, which holds at least largeTotalBytes.
    if (int64_t{st->largeBytesReceived} + n > st->largeTotalBytes)
      return LargeFail(st, static_cast<uint32_t>(n), GLXBadLargeRequest);
    std::memcpy(st->largeBuffer + st->largeBytesReceived, data, static_cast<size_t>(n));
    st->largeBytesReceived += static_cast<int32_t>(n);
    st->largeLastPiece += 1;
  }
  // A sequence of one piece ends with it, or it would stay open for good.
  if (piece != pieces) return Success;
  int64_t got = st->largeBytesReceived, total = st->largeTotalBytes;
  // The total is a multiple of 4, but the client may leave the final padding out of its data
  // lengths. For a total of 24, 22 received bytes are accepted and the last two are zeroed; 20 are
  // refused.
  if (Round4(got) != Round4(total)) return LargeFail(st, static_cast<uint32_t>(n), GLXBadLargeRequest);
  if (got < total) std::memset(st->largeBuffer + got, 0, static_cast<size_t>(total - got));
  // The header came with the first piece, in the client's order; the size
  // rule made the command 8 bytes at least.
  int op = static_cast<int>(LargeHeaderAt<O>(st->largeBuffer, total).opcode() & 0xFFFF);
  GlxCommandBytes = total - 8;
  // The handler is known to exist because the first piece was refused without one. The counters
  // are reset after the call, which closes the sequence and leaves the buffer allocated.
  HandlerOf(op, swapped)(st->largeBuffer + 8);
  cx->needsFlush = 1;
  GlxResetLargeRequest(st);
  return Success;
}

}  // namespace

// Entry points for the request tables: the Lsb walkers serve clients of the server's byte order,
// the Msb ones the others. The order is a template argument, so header reading and choice of
// handler cannot disagree.
int GlxRender(GlxClientState* st, uint8_t* req) { return RenderWalk<xt::wire::Lsb>(st, req); }
int GlxSwapRender(GlxClientState* st, uint8_t* req) { return RenderWalk<xt::wire::Msb>(st, req); }
int GlxRenderLarge(GlxClientState* st, uint8_t* req) { return RenderLargeWalk<xt::wire::Lsb>(st, req); }
int GlxSwapRenderLarge(GlxClientState* st, uint8_t* req) { return RenderLargeWalk<xt::wire::Msb>(st, req); }

// ---- parameter counts ----

int GlxFogParamCount(GLenum p) {
  // Like the counts below, gives the number of values that follow a parameter name. An unknown
  // name gives the GL error negated, here -1280, which CountTimes passes on unmultiplied so that
  // it stays negative.
  switch (p) {
    case GL_FOG_INDEX:
    case GL_FOG_DENSITY:
    case GL_FOG_START:
    case GL_FOG_END:
    case GL_FOG_MODE:
    case GL_FOG_COORD_SRC: return 1;
    case GL_FOG_COLOR: return 4;
    default: return -GL_INVALID_ENUM;
  }
}

// A position has four coordinates but a spot direction three, so the two cannot share a case.
int GlxLightParamCount(GLenum p) {
  switch (p) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_POSITION: return 4;
    case GL_SPOT_DIRECTION: return 3;
    case GL_SPOT_EXPONENT:
    case GL_SPOT_CUTOFF:
    case GL_CONSTANT_ATTENUATION:
    case GL_LINEAR_ATTENUATION:
    case GL_QUADRATIC_ATTENUATION: return 1;
    default: return -GL_INVALID_ENUM;
  }
}

int GlxLightModelParamCount(GLenum p) {
  switch (p) {
    case GL_LIGHT_MODEL_LOCAL_VIEWER:
    case GL_LIGHT_MODEL_TWO_SIDE:
    case GL_LIGHT_MODEL_COLOR_CONTROL: return 1;
    case GL_LIGHT_MODEL_AMBIENT: return 4;
    default: return -GL_INVALID_ENUM;
  }
}

// GL_COLOR_INDEXES takes three values: the ambient, diffuse and specular index.
int GlxMaterialParamCount(GLenum p) {
  switch (p) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE: return 4;
    case GL_SHININESS: return 1;
    case GL_COLOR_INDEXES: return 3;
    default: return -GL_INVALID_ENUM;
  }
}

int GlxTexParameterParamCount(GLenum p) {
  switch (p) {
    case GL_TEXTURE_BORDER_COLOR: return 4;
    case GL_TEXTURE_MAG_FILTER:
    case GL_TEXTURE_MIN_FILTER:
    case GL_TEXTURE_WRAP_S:
    case GL_TEXTURE_WRAP_T:
    case GL_TEXTURE_PRIORITY:
    case GL_TEXTURE_WRAP_R:
    case GL_TEXTURE_MIN_LOD:
    case GL_TEXTURE_MAX_LOD:
    case GL_TEXTURE_BASE_LEVEL:
    case GL_TEXTURE_MAX_LEVEL:
    case GL_GENERATE_MIPMAP:
    case GL_TEXTURE_LOD_BIAS:
    case GL_DEPTH_TEXTURE_MODE:
    case GL_TEXTURE_COMPARE_MODE:
    case GL_TEXTURE_COMPARE_FUNC: return 1;
    default: return -GL_INVALID_ENUM;
  }
}

// The combiner's sources, operands and scales are single values; the environment colour is the one
// name here with four.
int GlxTexEnvParamCount(GLenum p) {
  switch (p) {
    case GL_TEXTURE_ENV_MODE:
    case GL_TEXTURE_LOD_BIAS:
    case GL_COMBINE_RGB:
    case GL_COMBINE_ALPHA:
    case GL_RGB_SCALE:
    case GL_ALPHA_SCALE:
    case GL_SOURCE0_RGB:
    case GL_SOURCE1_RGB:
    case GL_SOURCE2_RGB:
    case GL_SOURCE0_ALPHA:
    case GL_SOURCE1_ALPHA:
    case GL_SOURCE2_ALPHA:
    case GL_OPERAND0_RGB:
    case GL_OPERAND1_RGB:
    case GL_OPERAND2_RGB:
    case GL_OPERAND0_ALPHA:
    case GL_OPERAND1_ALPHA:
    case GL_OPERAND2_ALPHA: return 1;
    case GL_TEXTURE_ENV_COLOR: return 4;
    default: return -GL_INVALID_ENUM;
  }
}

// The distance attenuation is given by three coefficients: constant, linear and quadratic.
int GlxPointParameterParamCount(GLenum p) {
  switch (p) {
    case GL_POINT_SIZE_MIN:
    case GL_POINT_SIZE_MAX:
    case GL_POINT_FADE_THRESHOLD_SIZE: return 1;
    case GL_POINT_DISTANCE_ATTENUATION: return 3;
    default: return -GL_INVALID_ENUM;
  }
}

int GlxColorTableParameterParamCount(GLenum p) {
  return p == GL_COLOR_TABLE_SCALE || p == GL_COLOR_TABLE_BIAS ? 4 : -GL_INVALID_ENUM;
}

int GlxConvolutionParameterParamCount(GLenum p) {
  switch (p) {
    case GL_CONVOLUTION_BORDER_MODE: return 1;
    case GL_CONVOLUTION_BORDER_COLOR:
    case GL_CONVOLUTION_FILTER_SCALE:
    case GL_CONVOLUTION_FILTER_BIAS: return 4;
    default: return -GL_INVALID_ENUM;
  }
}

int GlxTexGenParamCount(GLenum p) {
  switch (p) {
    case GL_TEXTURE_GEN_MODE: return 1;
    case GL_OBJECT_PLANE:
    case GL_EYE_PLANE: return 4;
    default: return -GL_INVALID_ENUM;
  }
}

// Values in one control point of an evaluator map. The one- and two-dimensional targets of a kind
// have the same count, so both map sizes can use it.
int GlxMapComponentCount(GLenum target) {
  switch (target) {
    case GL_MAP1_COLOR_4:
    case GL_MAP2_COLOR_4:
    case GL_MAP1_TEXTURE_COORD_4:
    case GL_MAP2_TEXTURE_COORD_4:
    case GL_MAP1_VERTEX_4:
    case GL_MAP2_VERTEX_4: return 4;
    case GL_MAP1_INDEX:
    case GL_MAP2_INDEX:
    case GL_MAP1_TEXTURE_COORD_1:
    case GL_MAP2_TEXTURE_COORD_1: return 1;
    case GL_MAP1_NORMAL:
    case GL_MAP2_NORMAL:
    case GL_MAP1_TEXTURE_COORD_3:
    case GL_MAP2_TEXTURE_COORD_3:
    case GL_MAP1_VERTEX_3:
    case GL_MAP2_VERTEX_3: return 3;
    case GL_MAP1_TEXTURE_COORD_2:
    case GL_MAP2_TEXTURE_COORD_2: return 2;
    default: return -1;
  }
}

// Number of values, not bytes: 3 components and order 4 give 12. An unknown target arrives as k =
// -1 and leaves as -1.
int64_t GlxMap1Size(int64_t k, int64_t order) { return order <= 0 || k < 0 ? -1 : k * order; }

int64_t GlxMap2Size(int64_t k, int64_t uorder, int64_t vorder) {
  // Two orders near 2^31 and four components would overflow 64 bits, hence the capped products.
  // The signs are tested first because Product does not refuse negative factors.
  return uorder <= 0 || vorder <= 0 || k < 0 ? -1 : Product(Product(k, uorder), vorder);
}

// Bytes of n list names of the given type: 5 shorts take 10. A negative count and an unknown type
// give different negated GL errors.
int64_t GlxTypedDataSize(int64_t n, GLenum type) {
  if (n < 0) return -GL_INVALID_VALUE;
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return n;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_2_BYTES: return 2 * n;
    case GL_3_BYTES: return 3 * n;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_4_BYTES: return 4 * n;
    default: return -GL_INVALID_ENUM;
  }
}

namespace {

// Bytes of one pixel; -1 for a pair the server cannot size.
int64_t PixelBytes(GLenum format, GLenum type) {
  int64_t element;
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: element = 1; break;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT: element = 2; break;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT: element = 4; break;
    // A packed type holds a whole pixel in one element, whatever the format
    // (GL refuses the formats it does not fit, after the size is known).
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV: return 1;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV: return 2;
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV: return 4;
    default: return -1;
  }
  // Reached by the types that store one component per element; the format then says how many
  // components a pixel has. GL_RGB with GL_UNSIGNED_SHORT gives 3 * 2 = 6 bytes.
  switch (format) {
    case GL_COLOR_INDEX:
    case GL_STENCIL_INDEX:
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE: return element;
    case GL_LUMINANCE_ALPHA: return 2 * element;
    case GL_RGB:
    case GL_BGR: return 3 * element;
    case GL_RGBA:
    case GL_BGRA:
    case 0x8000:  // GL_ABGR_EXT
      return 4 * element;
    default: return -1;
  }
}

// A row of `pixels`, padded to the alignment.
int64_t RowBytes(GLenum format, GLenum type, int64_t pixels, int64_t alignment) {
  // The alignment divides below, so it must not be zero; GlxImageSize3D admits 1, 2, 4 and 8.
  int64_t bytes;
  if (type == GL_BITMAP) {
    if (format != GL_COLOR_INDEX && format != GL_STENCIL_INDEX) return -1;
    // Bitmap pixels are one bit each and fill whole bytes: 10 pixels take 2 bytes.
    bytes = (pixels + 7) / 8;
  } else {
    int64_t group = PixelBytes(format, type);
    if (group < 0) return -1;
    bytes = Product(pixels, group);
  }
  // Five GL_RGB pixels of unsigned bytes are 15 bytes, which alignment 4 makes 16.
  return (bytes + alignment - 1) / alignment * alignment;
}

}  // namespace

// Bytes of image data a command must carry for these unpack settings: 0 for an empty image, -1
// where no size can be given. Rows count with their padding, the last one too, so a 5 by 2 GL_RGB
// image of unsigned bytes at alignment 4 takes 2 * 16 = 32 bytes.
int64_t GlxImageSize3D(GLenum format, GLenum type, int64_t width, int64_t height, int64_t depth, int64_t rowLength,
                       int64_t imageHeight, int64_t skipRows, int64_t skipImages, int64_t alignment) {
  if (width < 0 || height < 0 || depth < 0) return -1;
  // Stands before the test for an empty image, so a bitmap with a wrong format is refused even
  // when it has no pixels.
  if (type == GL_BITMAP && format != GL_COLOR_INDEX && format != GL_STENCIL_INDEX) return -1;
  if (width == 0 || height == 0 || depth == 0) return 0;
  // An alignment GL would refuse leaves nothing to size the rows by.
  if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8) return -1;
  if (skipRows < 0 || skipImages < 0 || imageHeight < 0) return -1;
  // A positive row length replaces the width, because rows in the client's memory may be longer
  // than the part that is drawn.
  int64_t row = RowBytes(format, type, rowLength > 0 ? rowLength : width, alignment);
  if (row < 0) return -1;
  // The rows GL unpacks from: skipped layers and rows first, image height
  // rows a layer, and the last layer up to its last row.
  int64_t layerRows = imageHeight > 0 ? imageHeight : height;
  // With 4 rows a layer, one skipped layer, depth 3, one skipped row and height 2 this is 4 * 3 +
  // 1 + 2 = 15 rows. For a single layer with none skipped the product is 0 and the image height
  // has no effect.
  int64_t rows = Product(layerRows, skipImages + depth - 1) + skipRows + height;
  return Product(row, rows);
}

int64_t GlxImageSize(GLenum format, GLenum type, int64_t width, int64_t height, int64_t rowLength, int64_t skipRows,
                     int64_t alignment) {
  // A flat image is one layer with none skipped, so the image height passed as 0 does not matter.
  return GlxImageSize3D(format, type, width, height, 1, rowLength, 0, skipRows, 0, alignment);
}

// Bytes of one array element. Unlike the pixel types this includes GL_DOUBLE, which vertex arrays
// may use.
int GlxArrayTypeSize(GLenum type) {
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT: return 2;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT: return 4;
    case GL_DOUBLE: return 8;
    default: return -1;
  }
}

// ---- size functions of the variable-length commands ----

namespace {

// Reads a command's parameters with a bounds check on each access. A read past avail gives 0 and
// clears ok, which stays cleared, so a size rule can do all its reads and sums first and test once
// through Checked.
struct Body {
  const uint8_t* b;
  bool swapped;
  int64_t avail;
  bool ok = true;
  int64_t i32(int64_t off) {
    if (off < 0 || off + 4 > avail) {
      ok = false;
      return 0;
    }
    // The cast keeps the sign, so a negative count from the client is seen as negative and not as
    // a huge size.
    return static_cast<int32_t>(Read32(b + off, swapped));
  }
  uint32_t u32(int64_t off) { return static_cast<uint32_t>(i32(off)); }
};

// A size rule that needed a field the command does not hold answers -1.
int64_t Checked(const Body& f, int64_t v) { return f.ok ? v : -1; }

// Size rule shared by the commands whose parameter name decides how many values follow: off is the
// name's offset and width the bytes per value. GL_DIFFUSE for a light counts 4, times 4 bytes is
// 16.
int64_t CountTimes(const uint8_t* b, bool s, int64_t a, int64_t off, int (*count)(GLenum), int width) {
  Body f{b, s, a};
  int n = count(f.u32(off));
  return Checked(f, n < 0 ? n : int64_t{n} * width);
}

}  // namespace

// The count of lists is at offset 0 and their type at 4.
int64_t GlxCallListsReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  return Checked(f, GlxTypedDataSize(f.i32(0), f.u32(4)));
}
int64_t GlxFogfvReqSize(const uint8_t* b, bool s, int64_t a) { return CountTimes(b, s, a, 0, GlxFogParamCount, 4); }
// The parameter name is at offset 4 in commands that name a light, face, coordinate or target
// first, and at 0 in those that do not.
int64_t GlxLightfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxLightParamCount, 4);
}
int64_t GlxLightModelfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 0, GlxLightModelParamCount, 4);
}
int64_t GlxMaterialfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxMaterialParamCount, 4);
}
int64_t GlxTexParameterfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxTexParameterParamCount, 4);
}
int64_t GlxTexEnvfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxTexEnvParamCount, 4);
}
// The values are doubles, hence the width of 8 where the float variant has 4.
int64_t GlxTexGendvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxTexGenParamCount, 8);
}
int64_t GlxTexGenfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxTexGenParamCount, 4);
}
int64_t GlxPointParameterfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 0, GlxPointParameterParamCount, 4);
}
int64_t GlxColorTableParameterfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxColorTableParameterParamCount, 4);
}
int64_t GlxConvolutionParameterfvReqSize(const uint8_t* b, bool s, int64_t a) {
  return CountTimes(b, s, a, 4, GlxConvolutionParameterParamCount, 4);
}
// The double variants put their range limits first, two doubles here, so the target is at 16 and
// the order at 20. GL_MAP1_VERTEX_3 with order 4 gives 12 values, 96 bytes.
int64_t GlxMap1dReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  int64_t n = GlxMap1Size(GlxMapComponentCount(f.u32(16)), f.i32(20));
  return Checked(f, n < 0 ? n : n * 8);
}
// In the float variants the target comes first and the limits lie between it and the order.
int64_t GlxMap1fReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  int64_t n = GlxMap1Size(GlxMapComponentCount(f.u32(0)), f.i32(12));
  return Checked(f, n < 0 ? n : n * 4);
}
// Four doubles of limits fill the first 32 bytes; the target and both orders follow them.
int64_t GlxMap2dReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  int64_t n = GlxMap2Size(GlxMapComponentCount(f.u32(32)), f.i32(36), f.i32(40));
  return Checked(f, n < 0 ? n : n * 8);
}
// The limits of each direction precede its order, which puts the two orders at 12 and 24.
int64_t GlxMap2fReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  int64_t n = GlxMap2Size(GlxMapComponentCount(f.u32(0)), f.i32(12), f.i32(24));
  return Checked(f, n < 0 ? n : n * 4);
}
int64_t GlxPixelMapfvReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  return Checked(f, f.i32(4) * 4);
}
// Entries are 2 bytes, so an odd count leaves the size unpadded: 3 entries give 6, which the
// walkers round up with the fixed part.
int64_t GlxPixelMapusvReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  return Checked(f, f.i32(4) * 2);
}

// ---- commands that carry images ----

namespace {

// Marks a field a command does not have; being negative, it cannot be mistaken for a body offset.
constexpr int kNone = -1;
// GL_PROXY_TEXTURE_CUBE_MAP and the proxy colour tables.
constexpr GLenum kProxies[] = {GL_PROXY_TEXTURE_1D, GL_PROXY_TEXTURE_2D, GL_PROXY_TEXTURE_3D, 0x851B,
                               0x80D3,              0x80D4,              0x80D5};

// {opcode, 3-D header, target, format, type, width, height, depth, null
// image, image} at body offsets; Bitmap has its format and type fixed.
constexpr GlxPixelCommand kPixelCommands[] = {
    {5, false, kNone, kNone, kNone, 20, 24, kNone, kNone, 44},        // Bitmap
    {109, false, 20, 44, 48, 32, kNone, kNone, kNone, 52},            // TexImage1D
    {110, false, 20, 44, 48, 32, 36, kNone, kNone, 52},               // TexImage2D
    {173, false, kNone, 28, 32, 20, 24, kNone, kNone, 36},            // DrawPixels
    {195, false, kNone, 32, 36, 28, kNone, kNone, kNone, 40},         // ColorSubTable
    {2053, false, 20, 32, 36, 28, kNone, kNone, kNone, 40},           // ColorTable
    {4099, false, kNone, 44, 48, 36, kNone, kNone, kNone, 56},        // TexSubImage1D
    {4100, false, kNone, 44, 48, 36, 40, kNone, kNone, 56},           // TexSubImage2D
    {4101, false, kNone, 36, 40, 28, kNone, kNone, kNone, 44},        // ConvolutionFilter1D
    {4102, false, kNone, 36, 40, 28, 32, kNone, kNone, 44},           // ConvolutionFilter2D
    {4109, false, kNone, 36, 40, 28, 32, kNone, kNone, 44},           // SeparableFilter2D
    {4114, true, 36, 68, 72, 48, 52, 56, 76, 80},                     // TexImage3D
    {4115, true, kNone, 76, 80, 60, 64, 68, 84, 88},                  // TexSubImage3D
};

}  // namespace

// Returns a pointer into the constant table, which the caller must not free, or null for a command
// that carries no image.
const GlxPixelCommand* GlxPixelCommandOf(int opcode) {
  for (const GlxPixelCommand& c : kPixelCommands)
    if (c.opcode == opcode) return &c;
  return nullptr;
}

// Reads the unpack settings at the front of an image command without a bounds check: the caller
// must have made sure of 20 bytes, or 36 for the 3-D header.
GlxPixelStore GlxReadPixelStore(const uint8_t* b, bool store3D, bool swapped) {
  auto at = [&](int off) { return static_cast<int64_t>(static_cast<int32_t>(Read32(b + off, swapped))); };
  GlxPixelStore p{};
  // Single bytes, so they read the same in either byte order.
  p.swapBytes = b[0];
  p.lsbFirst = b[1];
  p.rowLength = at(4);
  if (store3D) {
    p.imageHeight = at(8);
    p.skipRows = at(16);
    p.skipImages = at(20);
    p.skipPixels = at(28);
    p.alignment = at(32);
  } else {
    p.skipRows = at(8);
    p.skipPixels = at(12);
    p.alignment = at(16);
  }
  return p;
}

// Works out the image a command carries. The sized flag tells two kinds of zero bytes apart: set,
// the command rightly has no image data; cleared, the size could not be determined.
GlxPixelImage GlxPixelCommandImage(const GlxPixelCommand& c, const uint8_t* b, bool swapped, int64_t avail) {
  GlxPixelImage img{};
  Body f{b, swapped, avail};
  // The image's offset is also the length of everything before it, so this one test covers the
  // pixel store header, which is read unchecked.
  if (avail < c.image) return img;
  GlxPixelStore p = GlxReadPixelStore(b, c.store3D, swapped);
  img.format = c.format == kNone ? GL_COLOR_INDEX : f.u32(c.format);
  img.type = c.type == kNone ? GL_BITMAP : f.u32(c.type);
  img.width = f.i32(c.width);
  // For the separable filter (4109) the height is the length of the second filter, so the first is
  // sized as a single row.
  img.height = c.height == kNone || c.opcode == 4109 ? 1 : f.i32(c.height);
  img.depth = c.depth == kNone ? 1 : f.i32(c.depth);
  if (!f.ok) return img;
  img.sized = true;
  if (c.target != kNone)
    for (GLenum proxy : kProxies)
      if (f.u32(c.target) == proxy) return img;  // proxies carry no image
  // A nonzero flag says that the client gave no image; like a proxy target, this leaves the size
  // known and zero.
  if (c.nullImage != kNone && f.u32(c.nullImage) != 0) return img;
  auto size = [&](int64_t w, int64_t h, int64_t d) {
    return GlxImageSize3D(img.format, img.type, w, h, d, p.rowLength, p.imageHeight, p.skipRows, p.skipImages,
                          p.alignment);
  };
  img.bytes = size(img.width, img.height, img.depth);
  if (c.opcode == 4109) {
    // A row filter and a column filter, each padded to 4 bytes.
    int64_t column = size(f.i32(c.height), 1, 1);
    // For width 5, height 3, GL_RGB unsigned bytes and alignment 1 the row filter takes 15 bytes,
    // padded to 16, and the column filter 9, padded to 12: 28 in all. The padded row size is kept
    // because the column filter starts there.
    img.rowBytes = img.bytes < 0 ? img.bytes : Round4(img.bytes);
    img.bytes = img.bytes < 0 || column < 0 ? -1 : img.rowBytes + Round4(column);
  }
  // No negative size leaves this function; the cleared flag carries that result instead.
  if (img.bytes < 0) {
    img.sized = false;
    img.bytes = 0;
  }
  return img;
}

int64_t GlxPixelReqSize(int opcode, const uint8_t* b, bool s, int64_t a) {
  const GlxPixelCommand* c = GlxPixelCommandOf(opcode);
  if (!c || a < c->image) return -1;
  // A format and type GL does not know carry no image: GL refuses them.
  return GlxPixelCommandImage(*c, b, s, a).bytes;
}

// Each texture has a 4-byte name and a 4-byte priority, which makes 8 bytes a texture.
int64_t GlxPrioritizeTexturesReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  return Checked(f, f.i32(0) * 8);
}

// The body is a 12-byte head, one 12-byte description per array, then the vertices with their
// arrays interleaved. Three floats and three unsigned bytes make a stride of 12 + 4 = 16; ten such
// vertices need 2 * 12 + 160 = 184 bytes after the head.
int64_t GlxDrawArraysReqSize(const uint8_t* b, bool s, int64_t a) {
  Body f{b, s, a};
  int64_t vertices = f.i32(0), arrays = f.i32(4);
  // Makes sure all descriptions are present before the loop, which also limits its passes to what
  // the command can hold.
  if (!f.ok || arrays < 0 || vertices < 0 || arrays * 12 + 12 > a) return -1;
  int64_t stride = 0;
  for (int64_t i = 0; i < arrays; ++i) {
    int64_t off = 12 + i * 12;
    uint32_t type = f.u32(off), kind = f.u32(off + 8);
    int64_t values = f.i32(off + 4);
    // The array kinds are consecutive GL constants, so a range test is enough.
    if (kind < GL_VERTEX_ARRAY || kind > GL_EDGE_FLAG_ARRAY) return -1;
    if (kind == GL_NORMAL_ARRAY && values != 3) return -1;
    if (kind == GL_INDEX_ARRAY && values != 1) return -1;
    if (kind == GL_EDGE_FLAG_ARRAY && values != 1 && type != GL_UNSIGNED_BYTE) return -1;
    int size = GlxArrayTypeSize(type);
    if (size < 0 || values < 0 || values > 4) return -1;
    // Each array's part of a vertex is padded by itself, so the padding is added here and not to
    // the finished stride.
    stride += Round4(values * size);
  }
  // The vertex count comes from the client, so the product is capped; a capped size is larger than
  // any request and fails the length comparison.
  return Checked(f, arrays * 12 + Product(vertices, stride));
}
