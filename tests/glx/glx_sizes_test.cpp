// The size rules of the variable-length render commands and the counts of
// the GL queries: what a client must send, computed in 64 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "glx/glx.h"

namespace {

std::vector<uint8_t> Body(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) {
    std::memcpy(b.data() + i, &w, 4);
    i += 4;
  }
  return b;
}

TEST(GlxSizes, ImageSizes) {
  struct Case {
    GLenum format, type;
    int64_t w, h, rowLength, skipRows, alignment, want;
  } cases[] = {
      {GL_RGBA, GL_UNSIGNED_BYTE, 3, 2, 0, 0, 4, 24},   // row length 0 takes the width
      {GL_RGB, GL_UNSIGNED_BYTE, 3, 2, 0, 0, 8, 32},    // 9-byte rows padded to 16
      {GL_RGB, GL_UNSIGNED_BYTE, 3, 2, 5, 1, 1, 45},    // row length 5, one skipped row
      {GL_COLOR_INDEX, GL_BITMAP, 10, 3, 0, 0, 4, 12},  // 2-byte rows padded to 4
      {GL_RGBA, GL_BITMAP, 8, 8, 0, 0, 4, -1},          // bitmaps are index or stencil only
      {GL_RGBA, GL_FLOAT, 0, 5, 0, 0, 4, 0},
      {GL_RGBA, GL_FLOAT, -1, 5, 0, 0, 4, -1},
      {GL_RGBA, GL_UNSIGNED_BYTE, 4, 4, 0, 0, 0, -1},   // alignment 0 sizes nothing
      {GL_RGBA, GL_UNSIGNED_BYTE, 4, 4, 0, 0, 3, -1},
      {0x80E1 /* BGRA */, GL_UNSIGNED_BYTE, 4, 4, 0, 0, 4, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlxImageSize(c.format, c.type, c.w, c.h, c.rowLength, c.skipRows, c.alignment), c.want)
        << c.w << "x" << c.h << " row " << c.rowLength << " align " << c.alignment;
  // Sizes past any request do not wrap around to small ones.
  EXPECT_GT(GlxImageSize(GL_RGBA, GL_FLOAT, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 8), int64_t{1} << 34);
  EXPECT_GT(GlxMap2Size(4, 0x7FFFFFFF, 0x7FFFFFFF), int64_t{1} << 34);
}

TEST(GlxSizes, VariableCommands) {
  GlxResetRenderSizes();
  struct Case {
    int opcode;
    std::vector<uint8_t> body;
    int64_t want;
  } cases[] = {
      {87, Body({GL_LIGHT0, GL_POSITION}), 16},
      {87, Body({GL_LIGHT0, GL_SPOT_DIRECTION}), 12},
      {87, Body({GL_LIGHT0, 0x7777}), -GL_INVALID_ENUM},
      {87, Body({GL_LIGHT0}), -1},  // the name is not in the command
      {116, Body({GL_S, GL_EYE_PLANE}), 32},
      {2, Body({5, GL_UNSIGNED_SHORT}), 10},
      {2, Body({0x7FFFFFFF, GL_INT}), int64_t{0x7FFFFFFF} * 4},
      {2, Body({0xFFFFFFFF, GL_INT}), -GL_INVALID_VALUE},
      {146, Body({GL_MAP2_VERTEX_3, 0, 0, 2, 0, 0, 3}), 2 * 3 * 3 * 4},
      {146, Body({GL_MAP2_VERTEX_3, 0, 0, 0, 0, 0, 3}), -1},
      {170, Body({GL_PIXEL_MAP_I_TO_I, 7}), 14},
      {4118, Body({3}), 24},
      // DrawArrays: a float vertex of 3 and a colour of 4 bytes, stride 16.
      {193, Body({10, 2, GL_TRIANGLES, GL_FLOAT, 3, GL_VERTEX_ARRAY, GL_UNSIGNED_BYTE, 4, GL_COLOR_ARRAY}),
       24 + 10 * 16},
      {193, Body({10, 1, GL_TRIANGLES, GL_FLOAT, 2, GL_NORMAL_ARRAY}), -1},
      {193, Body({10, 1, GL_TRIANGLES, GL_FLOAT, 3, 0x1234}), -1},
      {193, Body({10, 1000, GL_TRIANGLES}), -1},  // headers the command does not hold
  };
  for (const Case& c : cases) {
    int64_t got = GlxRenderVariableSize(c.opcode, c.body.data(), false, static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(got, c.want) << "opcode " << c.opcode;
    // The same body byte-swapped gives the same size.
    std::vector<uint8_t> swapped = c.body;
    for (size_t i = 0; i + 4 <= swapped.size(); i += 4) {
      std::swap(swapped[i], swapped[i + 3]);
      std::swap(swapped[i + 1], swapped[i + 2]);
    }
    EXPECT_EQ(GlxRenderVariableSize(c.opcode, swapped.data(), true, static_cast<int64_t>(swapped.size())), c.want)
        << "opcode " << c.opcode << " swapped";
  }
  // TexImage2D: proxies carry no image; depth images are not sized.
  std::vector<uint8_t> tex(52, 0);
  auto put = [&](int off, uint32_t v) { std::memcpy(tex.data() + off, &v, 4); };
  put(16, 4);
  put(20, GL_TEXTURE_2D);
  put(32, 2);
  put(36, 2);
  put(44, GL_RGBA);
  put(48, GL_UNSIGNED_BYTE);
  EXPECT_EQ(GlxRenderVariableSize(110, tex.data(), false, 52), 16);
  put(20, GL_PROXY_TEXTURE_2D);
  EXPECT_EQ(GlxRenderVariableSize(110, tex.data(), false, 52), 0);
  put(20, GL_TEXTURE_2D);
  put(44, GL_DEPTH_COMPONENT);
  EXPECT_EQ(GlxRenderVariableSize(110, tex.data(), false, 52), -1);
}

TEST(GlxSizes, ServedOpcodes) {
  GlxResetRenderSizes();
  int served = 0;
  for (int op = 0; op <= kGlxRenderLast; ++op) served += GlxRenderSizeOf(op)->fixed != 0;
  for (int op = kGlxRenderExtFirst; op <= kGlxRenderExtLast; ++op) served += GlxRenderSizeOf(op)->fixed != 0;
  EXPECT_EQ(served, 201);
  for (int op : {0, 140, 4096, 4097, 4098, 4101, 4116}) EXPECT_EQ(GlxRenderSizeOf(op)->fixed, 0) << op;
  struct Case {
    int op, fixed;
  } cases[] = {{8, 16}, {10, 12}, {23, 4}, {48, 12}, {77, 40}, {94, 12}, {102, 152}, {109, 56}, {115, 20},
               {134, 8}, {149, 44}, {173, 40}, {178, 132}, {193, 16}, {4099, 60}, {4120, 36}, {4122, 36}};
  for (const Case& c : cases) EXPECT_EQ(GlxRenderSizeOf(c.op)->fixed, c.fixed) << c.op;
  EXPECT_EQ(GlxRenderSizeOf(4123), nullptr);
}

TEST(GlxSizes, CountsAndReplySizes) {
  EXPECT_EQ(GlxGetCount(GL_MODELVIEW_MATRIX), 16);
  EXPECT_EQ(GlxGetCount(GL_VIEWPORT), 4);
  EXPECT_EQ(GlxGetCount(GL_CURRENT_NORMAL), 3);
  EXPECT_EQ(GlxGetCount(GL_DEPTH_RANGE), 2);
  EXPECT_EQ(GlxGetCount(GL_DEPTH_BITS), 1);
  EXPECT_EQ(GlxGetCount(0x9999), -1);
  EXPECT_EQ(GlxFogParamCount(GL_FOG_COLOR), 4);
  EXPECT_EQ(GlxTexEnvParamCount(0x1234), -GL_INVALID_ENUM);
  EXPECT_EQ(GlxMapComponentCount(GL_MAP1_TEXTURE_COORD_2), 2);
  EXPECT_EQ(GlxReadPixelsSize(GL_RGB, GL_UNSIGNED_BYTE, 3, 2), 24);  // 9-byte rows padded to 12
  EXPECT_EQ(GlxReadPixelsSize(GL_COLOR_INDEX, GL_BITMAP, 9, 2), 8);
  EXPECT_EQ(GlxReadPixelsSize(0x80E1, GL_UNSIGNED_BYTE, 3, 2), -1);
  EXPECT_EQ(GlxTexImageSize(GL_DEPTH_COMPONENT, GL_FLOAT, 2, 2), -1);
  EXPECT_EQ(GlxTexImageSize(GL_LUMINANCE_ALPHA, GL_SHORT, 3, 3), 36);
}

}  // namespace
