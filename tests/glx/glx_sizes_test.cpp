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
      {GL_BGRA, GL_UNSIGNED_BYTE, 4, 4, 0, 0, 4, 64},
      {GL_BGR, GL_UNSIGNED_BYTE, 3, 2, 0, 0, 4, 24},
      {GL_DEPTH_COMPONENT, GL_FLOAT, 2, 2, 0, 0, 4, 16},
      // A packed type's element is the whole pixel, whatever the format.
      {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 3, 2, 0, 0, 4, 16},
      {GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 3, 2, 0, 0, 1, 24},
      {GL_RGBA, GL_UNSIGNED_BYTE_3_3_2, 5, 1, 0, 0, 1, 5},
      {0x1234, GL_UNSIGNED_SHORT_4_4_4_4, 2, 2, 0, 0, 1, 8},
      {0x1234, GL_UNSIGNED_BYTE, 4, 4, 0, 0, 4, -1},
      {GL_RGBA, 0x1234, 4, 4, 0, 0, 4, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlxImageSize(c.format, c.type, c.w, c.h, c.rowLength, c.skipRows, c.alignment), c.want)
        << c.w << "x" << c.h << " row " << c.rowLength << " align " << c.alignment;
  // Layers: skipped images and image height rows each, the last one up to
  // its last row.
  EXPECT_EQ(GlxImageSize3D(GL_RGBA, GL_UNSIGNED_BYTE, 2, 2, 3, 0, 0, 0, 0, 4), 2 * 2 * 3 * 4);
  EXPECT_EQ(GlxImageSize3D(GL_RGBA, GL_UNSIGNED_BYTE, 2, 2, 3, 0, 4, 1, 1, 4), 8 * (4 * 3 + 1 + 2));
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
  // TexImage2D: proxies carry no image; depth images are sized as GL 1.4 has them.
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
  put(48, GL_FLOAT);
  EXPECT_EQ(GlxRenderVariableSize(110, tex.data(), false, 52), 16);
  put(48, 0x1234);
  EXPECT_EQ(GlxRenderVariableSize(110, tex.data(), false, 52), 0) << "a type GL refuses carries no image";
}

TEST(GlxSizes, ServedOpcodes) {
  GlxResetRenderSizes();
  int served = 0;
  for (int op = 0; op < 5000; ++op)
    if (GlxRenderSize* rs = GlxRenderSizeOf(op)) served += rs->fixed != 0;
  EXPECT_EQ(served, 201 + 58) << "GL 1.0 and 1.1, and GL 1.2 to 1.4";
  for (int op : {0, 140, 214, 4098, 4116, 4135, 4220}) EXPECT_EQ(GlxRenderSizeOf(op)->fixed, 0) << op;
  struct Case {
    int op, fixed;
  } cases[] = {{8, 16}, {10, 12}, {23, 4}, {48, 12}, {77, 40}, {94, 12}, {102, 152}, {109, 56}, {115, 20},
               {134, 8}, {149, 44}, {173, 40}, {178, 132}, {193, 16}, {4099, 60}, {4120, 36}, {4122, 36},
               {195, 44}, {198, 16}, {213, 16}, {230, 16}, {2053, 44}, {2066, 8}, {4097, 8}, {4109, 48},
               {4114, 84}, {4115, 92}, {4123, 40}, {4134, 20}, {4222, 8}};
  for (const Case& c : cases) EXPECT_EQ(GlxRenderSizeOf(c.op)->fixed, c.fixed) << c.op;
  for (int op : {231, 2052, 2067, 4095, 4223}) EXPECT_EQ(GlxRenderSizeOf(op), nullptr) << op;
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
  EXPECT_EQ(GlxReplyImageSize(GL_RGB, GL_UNSIGNED_BYTE, 3, 2, 1), 24);  // 9-byte rows padded to 12
  EXPECT_EQ(GlxReplyImageSize(GL_COLOR_INDEX, GL_BITMAP, 9, 2, 1), 8);
  EXPECT_EQ(GlxReplyImageSize(GL_BGRA, GL_UNSIGNED_BYTE, 3, 2, 1), 24);
  EXPECT_EQ(GlxReplyImageSize(GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 3, 2, 2), 32);
  EXPECT_EQ(GlxReplyImageSize(GL_LUMINANCE_ALPHA, GL_SHORT, 3, 3, 1), 36);
  EXPECT_EQ(GlxReplyImageSize(0x8227 /* GL_RG */, GL_UNSIGNED_BYTE, 3, 3, 1), -1);
}

}  // namespace
