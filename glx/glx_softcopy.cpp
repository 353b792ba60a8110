// CopyContext without wglCopyContext: the selected groups of GL state are
// read from the source context with the glGet functions and set in the
// destination context, one group at a time.
#include <cstring>

#include "core/os/xalloc.h"
#include "glx/glx.h"

namespace {

// Copies GL state between two rendering contexts by reading it into memory and setting it again.
// Each group of state has a table of names and a setter: GlxSoftCopyContext makes the source
// current, lets GlxReadStateTable fill the table, makes the destination current, runs the setter
// and frees the values. The tables are writable globals that hold the values between those steps,
// so one copy must end before another starts. Setters find values by position in the table, so a
// table and its setter have to change together. GlxSetCopyContexts must run first, because it
// supplies the device contexts.
enum : uint8_t { kBool, kDouble, kFloat, kInt };

// wglMakeCurrent needs a device context beside the HGLRC, while GlxSoftCopyContext is handed only
// the two HGLRCs and a mask. These two records supply the missing device contexts. They are
// borrowed and never freed here.
GlxWinContext* gCopySource = nullptr;
GlxWinContext* gCopyDest = nullptr;

// Room for any value GL writes for one name.
constexpr int kValueRoom = 16;

// A typed view of one entry's buffer; it owns nothing and is valid only until GlxFreeStateTable
// runs. Neither type nor index is checked, so the accessor must match the entry's type: reading a
// kInt entry through f() would reinterpret integer bits as a float.
struct Values {
  const GlxStateEntry* e;
  GLboolean b(int i = 0) const { return static_cast<const GLboolean*>(e->values)[i]; }
  GLdouble d(int i = 0) const { return static_cast<const GLdouble*>(e->values)[i]; }
  GLfloat f(int i = 0) const { return static_cast<const GLfloat*>(e->values)[i]; }
  GLint n(int i = 0) const { return static_cast<const GLint*>(e->values)[i]; }
  const GLfloat* fv() const { return static_cast<const GLfloat*>(e->values); }
};

using Setter = void (*)(const GlxStateEntry* e);

// One attribute bit with the table that holds its state and the setter that applies it. The setter
// gets the start of the table and must run with the destination context current and the values
// still allocated.
struct Group {
  uint32_t mask;
  GlxStateEntry* entries;
  int count;
  Setter set;
};

// A family entry stands for the flags of every light or clip plane.
bool IsFamily(GLenum name) { return name == GL_LIGHT0 || name == GL_CLIP_PLANE0; }

void Enable(GLenum name, GLboolean on) {
  if (on)
    glEnable(name);
  else
    glDisable(name);
}

// The index counts table entries, while the index given to the accessor counts values inside one
// entry: V(e, 3).n(1) is the second integer of the fourth entry.
Values V(const GlxStateEntry* e, int i) { return Values{e + i}; }

// Enables every flag of a group in reading order.
void SetFlags(const GlxStateEntry* e, int count) {
  // A family entry covers consecutive GL names, so flag k belongs to name + k; with a count of 8,
  // GL_LIGHT0 sets GL_LIGHT0 up to GL_LIGHT0 + 7. That count is the one GlxReadStateTable stored,
  // so the table has to be read before this loop runs.
  for (int i = 0; i < count; ++i) {
    // Only kBool entries hold GLbooleans that can be passed to glEnable or glDisable; entries of
    // another type are passed over.
    if (e[i].type != kBool) continue;
    if (IsFamily(e[i].name))
      for (int k = 0; k < e[i].count; ++k) Enable(e[i].name + k, V(e, i).b(k));
    else
      GlxSetEnableFromState(&e[i]);
  }
}

// The values pointer starts null and is null again after each free. For ordinary entries the count
// only documents how many values GL writes, since the read gives them all the same room. Family
// entries start at 0 and get their real count from the read.
#define ENTRY(name, type, count) {name, type, count, nullptr}

GlxStateEntry gCurrent[] = {ENTRY(GL_CURRENT_COLOR, kFloat, 4),          ENTRY(GL_CURRENT_INDEX, kFloat, 1),
                            ENTRY(GL_CURRENT_NORMAL, kFloat, 3),         ENTRY(GL_CURRENT_TEXTURE_COORDS, kFloat, 4),
                            ENTRY(GL_CURRENT_RASTER_POSITION, kFloat, 4), ENTRY(GL_EDGE_FLAG, kBool, 1)};
// The vector calls read straight from the value buffer and take the number of floats in their
// name: three for glNormal3fv, four for glColor4fv.
void SetCurrent(const GlxStateEntry* e) {
  glColor4fv(V(e, 0).fv());
  glIndexfv(V(e, 1).fv());
  glNormal3fv(V(e, 2).fv());
  glTexCoord4fv(V(e, 3).fv());
  glRasterPos4fv(V(e, 4).fv());
  GLboolean flag = V(e, 5).b();
  glEdgeFlagv(&flag);
}

GlxStateEntry gPoint[] = {ENTRY(GL_POINT_SMOOTH, kBool, 1), ENTRY(GL_POINT_SIZE, kFloat, 1)};
void SetPoint(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  glPointSize(V(e, 1).f());
}

GlxStateEntry gLine[] = {ENTRY(GL_LINE_SMOOTH, kBool, 1), ENTRY(GL_LINE_STIPPLE_REPEAT, kInt, 1),
                         ENTRY(GL_LINE_STIPPLE_PATTERN, kInt, 1), ENTRY(GL_LINE_STIPPLE, kBool, 1),
                         ENTRY(GL_LINE_WIDTH, kFloat, 1)};
void SetLine(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  // Repeat factor and pattern are two entries but can only be set by one call. The pattern is read
  // as an integer and the cast keeps its 16 bits, so 65535 becomes 0xFFFF, a solid line.
  glLineStipple(V(e, 1).n(), static_cast<GLushort>(V(e, 2).n()));
  GlxSetEnableFromState(&e[3]);
  glLineWidth(V(e, 4).f());
}

GlxStateEntry gPolygon[] = {ENTRY(GL_CULL_FACE, kBool, 1),      ENTRY(GL_CULL_FACE_MODE, kInt, 1),
                            ENTRY(GL_FRONT_FACE, kInt, 1),      ENTRY(GL_POLYGON_MODE, kInt, 2),
                            ENTRY(GL_POLYGON_SMOOTH, kBool, 1), ENTRY(GL_POLYGON_STIPPLE, kBool, 1)};
void SetPolygon(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  glCullFace(V(e, 1).n());
  glFrontFace(V(e, 2).n());
  // GL_POLYGON_MODE yields two values, the front mode first and the back mode second, so each face
  // is set on its own.
  glPolygonMode(GL_FRONT, V(e, 3).n(0));
  glPolygonMode(GL_BACK, V(e, 3).n(1));
  GlxSetEnableFromState(&e[4]);
  GlxSetEnableFromState(&e[5]);
}

GlxStateEntry gPixelMode[] = {
    ENTRY(GL_RED_BIAS, kFloat, 1),   ENTRY(GL_RED_SCALE, kFloat, 1),   ENTRY(GL_GREEN_BIAS, kFloat, 1),
    ENTRY(GL_GREEN_SCALE, kFloat, 1), ENTRY(GL_BLUE_BIAS, kFloat, 1),  ENTRY(GL_BLUE_SCALE, kFloat, 1),
    ENTRY(GL_ALPHA_BIAS, kFloat, 1), ENTRY(GL_ALPHA_SCALE, kFloat, 1), ENTRY(GL_DEPTH_BIAS, kFloat, 1),
    ENTRY(GL_DEPTH_SCALE, kFloat, 1), ENTRY(GL_INDEX_OFFSET, kInt, 1), ENTRY(GL_INDEX_SHIFT, kInt, 1),
    ENTRY(GL_MAP_COLOR, kBool, 1),   ENTRY(GL_MAP_STENCIL, kBool, 1),  ENTRY(GL_ZOOM_X, kFloat, 1),
    ENTRY(GL_ZOOM_Y, kFloat, 1)};
void SetPixelMode(const GlxStateEntry* e) {
  // The first 14 entries are pixel transfer parameters whose own names can be passed back to
  // glPixelTransfer. The last two, the zoom factors, are left out because glPixelZoom sets both at
  // once. An entry added before them shifts the bound here and the indices 14 and 15 below.
  for (int i = 0; i < 14; ++i) {
    // The accessor has to follow the type used for reading. The flags GL_MAP_COLOR and
    // GL_MAP_STENCIL take the last branch, where 0 or 1 is passed as an integer because they are
    // transfer parameters and not glEnable capabilities.
    if (e[i].type == kFloat)
      glPixelTransferf(e[i].name, V(e, i).f());
    else if (e[i].type == kInt)
      glPixelTransferi(e[i].name, V(e, i).n());
    else
      glPixelTransferi(e[i].name, V(e, i).b());
  }
  glPixelZoom(V(e, 14).f(), V(e, 15).f());
}

GlxStateEntry gLighting[] = {ENTRY(GL_COLOR_MATERIAL, kBool, 1),       ENTRY(GL_COLOR_MATERIAL_FACE, kInt, 1),
                             ENTRY(GL_COLOR_MATERIAL_PARAMETER, kInt, 1), ENTRY(GL_LIGHT_MODEL_AMBIENT, kFloat, 4),
                             ENTRY(GL_LIGHT_MODEL_LOCAL_VIEWER, kBool, 1), ENTRY(GL_LIGHT_MODEL_TWO_SIDE, kBool, 1),
                             ENTRY(GL_LIGHT0, kBool, 0),                ENTRY(GL_LIGHTING, kBool, 1),
                             ENTRY(GL_SHADE_MODEL, kInt, 1)};
void SetLighting(const GlxStateEntry* e) { GlxSetEnableFromState(&e[0]); }

GlxStateEntry gFog[] = {ENTRY(GL_FOG, kBool, 1),         ENTRY(GL_FOG_COLOR, kFloat, 4), ENTRY(GL_FOG_DENSITY, kFloat, 1),
                        ENTRY(GL_FOG_START, kFloat, 1),  ENTRY(GL_FOG_END, kFloat, 1),   ENTRY(GL_FOG_INDEX, kFloat, 1),
                        ENTRY(GL_FOG_MODE, kInt, 1)};
void SetFog(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  // Entries 1 to 5 are the float parameters. The vector form fits them all: GL reads four floats
  // for GL_FOG_COLOR and one for the others. GL_FOG_MODE is stored as an integer and needs the
  // separate call below.
  for (int i = 1; i <= 5; ++i) glFogfv(e[i].name, V(e, i).fv());
  glFogi(GL_FOG_MODE, V(e, 6).n());
}

GlxStateEntry gDepth[] = {ENTRY(GL_DEPTH_TEST, kBool, 1), ENTRY(GL_DEPTH_FUNC, kInt, 1),
                          ENTRY(GL_DEPTH_CLEAR_VALUE, kFloat, 1), ENTRY(GL_DEPTH_WRITEMASK, kBool, 1)};
void SetDepth(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  glDepthFunc(V(e, 1).n());
  glClearDepth(V(e, 2).f());
  glDepthMask(V(e, 3).b());
}

GlxStateEntry gAccum[] = {ENTRY(GL_ACCUM_CLEAR_VALUE, kFloat, 4)};
void SetAccum(const GlxStateEntry* e) { glClearAccum(V(e, 0).f(0), V(e, 0).f(1), V(e, 0).f(2), V(e, 0).f(3)); }

GlxStateEntry gStencil[] = {ENTRY(GL_STENCIL_TEST, kBool, 1),           ENTRY(GL_STENCIL_FUNC, kInt, 1),
                            ENTRY(GL_STENCIL_REF, kInt, 1),             ENTRY(GL_STENCIL_VALUE_MASK, kInt, 1),
                            ENTRY(GL_STENCIL_FAIL, kInt, 1),            ENTRY(GL_STENCIL_PASS_DEPTH_FAIL, kInt, 1),
                            ENTRY(GL_STENCIL_PASS_DEPTH_PASS, kInt, 1), ENTRY(GL_STENCIL_CLEAR_VALUE, kInt, 1),
                            ENTRY(GL_STENCIL_WRITEMASK, kInt, 1)};
void SetStencil(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  // Function, reference and mask are three entries but one call. The mask comes back as a signed
  // integer, and the cast restores its bit pattern: -1 becomes a mask with all bits set.
  glStencilFunc(V(e, 1).n(), V(e, 2).n(), static_cast<GLuint>(V(e, 3).n()));
  // The table lists the three operations in the order glStencilOp takes them: stencil fail, depth
  // fail, depth pass.
  glStencilOp(V(e, 4).n(), V(e, 5).n(), V(e, 6).n());
  glClearStencil(V(e, 7).n());
  glStencilMask(static_cast<GLuint>(V(e, 8).n()));
}

GlxStateEntry gViewport[] = {ENTRY(GL_DEPTH_RANGE, kDouble, 2), ENTRY(GL_VIEWPORT, kInt, 4)};
void SetViewport(const GlxStateEntry* e) {
  // Read and set as doubles, the type glDepthRange takes, so near and far are not rounded to float
  // on the way.
  glDepthRange(V(e, 0).d(0), V(e, 0).d(1));
  glViewport(V(e, 1).n(0), V(e, 1).n(1), V(e, 1).n(2), V(e, 1).n(3));
}

GlxStateEntry gTransform[] = {ENTRY(GL_CLIP_PLANE0, kBool, 0), ENTRY(GL_MATRIX_MODE, kInt, 1),
                              ENTRY(GL_NORMALIZE, kBool, 1)};
void SetNothing(const GlxStateEntry*) {}

GlxStateEntry gEnable[] = {
    ENTRY(GL_ALPHA_TEST, kBool, 1),      ENTRY(GL_AUTO_NORMAL, kBool, 1),      ENTRY(GL_BLEND, kBool, 1),
    ENTRY(GL_CLIP_PLANE0, kBool, 0),     ENTRY(GL_COLOR_MATERIAL, kBool, 1),   ENTRY(GL_CULL_FACE, kBool, 1),
    ENTRY(GL_DEPTH_TEST, kBool, 1),      ENTRY(GL_DITHER, kBool, 1),           ENTRY(GL_FOG, kBool, 1),
    ENTRY(GL_LIGHT0, kBool, 0),          ENTRY(GL_LIGHTING, kBool, 1),         ENTRY(GL_LINE_SMOOTH, kBool, 1),
    ENTRY(GL_LINE_STIPPLE, kBool, 1),    ENTRY(GL_LOGIC_OP, kBool, 1),         ENTRY(GL_MAP1_COLOR_4, kBool, 1),
    ENTRY(GL_MAP1_INDEX, kBool, 1),      ENTRY(GL_MAP1_NORMAL, kBool, 1),      ENTRY(GL_MAP1_TEXTURE_COORD_1, kBool, 1),
    ENTRY(GL_MAP1_TEXTURE_COORD_2, kBool, 1), ENTRY(GL_MAP1_TEXTURE_COORD_3, kBool, 1),
    ENTRY(GL_MAP1_TEXTURE_COORD_4, kBool, 1), ENTRY(GL_MAP1_VERTEX_3, kBool, 1), ENTRY(GL_MAP1_VERTEX_4, kBool, 1),
    ENTRY(GL_MAP2_COLOR_4, kBool, 1),    ENTRY(GL_MAP2_INDEX, kBool, 1),       ENTRY(GL_MAP2_NORMAL, kBool, 1),
    ENTRY(GL_MAP2_TEXTURE_COORD_1, kBool, 1), ENTRY(GL_MAP2_TEXTURE_COORD_2, kBool, 1),
    ENTRY(GL_MAP2_TEXTURE_COORD_3, kBool, 1), ENTRY(GL_MAP2_TEXTURE_COORD_4, kBool, 1),
    ENTRY(GL_MAP2_VERTEX_3, kBool, 1),   ENTRY(GL_MAP2_VERTEX_4, kBool, 1),    ENTRY(GL_NORMALIZE, kBool, 1),
    ENTRY(GL_POINT_SMOOTH, kBool, 1),    ENTRY(GL_POLYGON_SMOOTH, kBool, 1),   ENTRY(GL_POLYGON_STIPPLE, kBool, 1),
    ENTRY(GL_SCISSOR_TEST, kBool, 1),    ENTRY(GL_STENCIL_TEST, kBool, 1),     ENTRY(GL_TEXTURE_1D, kBool, 1),
    ENTRY(GL_TEXTURE_2D, kBool, 1),      ENTRY(GL_TEXTURE_GEN_S, kBool, 1),    ENTRY(GL_TEXTURE_GEN_T, kBool, 1),
    ENTRY(GL_TEXTURE_GEN_R, kBool, 1),   ENTRY(GL_TEXTURE_GEN_Q, kBool, 1)};
// The length is taken from gEnable itself, so a new flag in that table needs no change here. Flags
// that also belong to another group, such as GL_FOG, are set twice to the same source value when
// both bits are in the mask.
void SetEnable(const GlxStateEntry* e) { SetFlags(e, static_cast<int>(sizeof gEnable / sizeof gEnable[0])); }

GlxStateEntry gColorBuffer[] = {
    ENTRY(GL_ALPHA_TEST, kBool, 1),       ENTRY(GL_ALPHA_TEST_FUNC, kInt, 1),  ENTRY(GL_ALPHA_TEST_REF, kFloat, 1),
    ENTRY(GL_BLEND, kBool, 1),            ENTRY(GL_BLEND_SRC, kInt, 1),        ENTRY(GL_BLEND_DST, kInt, 1),
    ENTRY(GL_DITHER, kBool, 1),           ENTRY(GL_DRAW_BUFFER, kInt, 1),      ENTRY(GL_LOGIC_OP, kBool, 1),
    ENTRY(GL_LOGIC_OP_MODE, kInt, 1),     ENTRY(GL_COLOR_CLEAR_VALUE, kFloat, 4), ENTRY(GL_INDEX_CLEAR_VALUE, kFloat, 1),
    ENTRY(GL_COLOR_WRITEMASK, kBool, 4),  ENTRY(GL_INDEX_WRITEMASK, kInt, 1)};
void SetColorBuffer(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  // Function and reference value are separate in the table but are set by one call, like the two
  // blend factors below.
  glAlphaFunc(V(e, 1).n(), V(e, 2).f());
  GlxSetEnableFromState(&e[3]);
  glBlendFunc(V(e, 4).n(), V(e, 5).n());
  GlxSetEnableFromState(&e[6]);
  glDrawBuffer(V(e, 7).n());
  GlxSetEnableFromState(&e[8]);
  glLogicOp(V(e, 9).n());
  glClearColor(V(e, 10).f(0), V(e, 10).f(1), V(e, 10).f(2), V(e, 10).f(3));
  glClearIndex(V(e, 11).f());
  // GL_COLOR_WRITEMASK yields four booleans in the order red, green, blue, alpha, which is the
  // order of the arguments.
  glColorMask(V(e, 12).b(0), V(e, 12).b(1), V(e, 12).b(2), V(e, 12).b(3));
  glIndexMask(static_cast<GLuint>(V(e, 13).n()));
}

GlxStateEntry gHint[] = {ENTRY(GL_PERSPECTIVE_CORRECTION_HINT, kInt, 1), ENTRY(GL_POINT_SMOOTH_HINT, kInt, 1),
                         ENTRY(GL_LINE_SMOOTH_HINT, kInt, 1), ENTRY(GL_POLYGON_SMOOTH_HINT, kInt, 1),
                         ENTRY(GL_FOG_HINT, kInt, 1)};
void SetHint(const GlxStateEntry* e) {
  // The names queried are also the targets glHint takes, so the table drives the calls; the bound
  // must equal the number of entries.
  for (int i = 0; i < 5; ++i) glHint(e[i].name, V(e, i).n());
}

GlxStateEntry gEval[] = {
    ENTRY(GL_MAP1_COLOR_4, kBool, 1),    ENTRY(GL_MAP1_INDEX, kBool, 1),       ENTRY(GL_MAP1_NORMAL, kBool, 1),
    ENTRY(GL_MAP1_TEXTURE_COORD_1, kBool, 1), ENTRY(GL_MAP1_TEXTURE_COORD_2, kBool, 1),
    ENTRY(GL_MAP1_TEXTURE_COORD_3, kBool, 1), ENTRY(GL_MAP1_TEXTURE_COORD_4, kBool, 1),
    ENTRY(GL_MAP1_VERTEX_3, kBool, 1),   ENTRY(GL_MAP1_VERTEX_4, kBool, 1),    ENTRY(GL_MAP2_COLOR_4, kBool, 1),
    ENTRY(GL_MAP2_INDEX, kBool, 1),      ENTRY(GL_MAP2_NORMAL, kBool, 1),      ENTRY(GL_MAP2_TEXTURE_COORD_1, kBool, 1),
    ENTRY(GL_MAP2_TEXTURE_COORD_2, kBool, 1), ENTRY(GL_MAP2_TEXTURE_COORD_3, kBool, 1),
    ENTRY(GL_MAP2_TEXTURE_COORD_4, kBool, 1), ENTRY(GL_MAP2_VERTEX_3, kBool, 1), ENTRY(GL_MAP2_VERTEX_4, kBool, 1),
    ENTRY(GL_MAP1_GRID_DOMAIN, kDouble, 2), ENTRY(GL_MAP1_GRID_SEGMENTS, kDouble, 1),
    ENTRY(GL_MAP2_GRID_DOMAIN, kDouble, 2), ENTRY(GL_MAP2_GRID_SEGMENTS, kDouble, 1), ENTRY(GL_AUTO_NORMAL, kBool, 1)};

GlxStateEntry gList[] = {ENTRY(GL_LIST_BASE, kInt, 1)};
void SetList(const GlxStateEntry* e) { glListBase(static_cast<GLuint>(V(e, 0).n())); }

GlxStateEntry gTexture[] = {ENTRY(GL_TEXTURE_GEN_S, kBool, 1), ENTRY(GL_TEXTURE_GEN_T, kBool, 1),
                            ENTRY(GL_TEXTURE_GEN_R, kBool, 1), ENTRY(GL_TEXTURE_GEN_Q, kBool, 1)};
// The 4 is the length of gTexture and has to grow with it, or later flags would be read but not
// set.
void SetTexture(const GlxStateEntry* e) { SetFlags(e, 4); }

GlxStateEntry gScissor[] = {ENTRY(GL_SCISSOR_TEST, kBool, 1), ENTRY(GL_SCISSOR_BOX, kInt, 4)};
void SetScissor(const GlxStateEntry* e) {
  GlxSetEnableFromState(&e[0]);
  glScissor(V(e, 1).n(0), V(e, 1).n(1), V(e, 1).n(2), V(e, 1).n(3));
}

// The count comes from sizeof, so the table argument must be the array itself; a pointer would
// give a wrong count.
#define GROUP(mask, table, set) {mask, table, static_cast<int>(sizeof table / sizeof table[0]), set}
const Group kGroups[] = {
    GROUP(GL_CURRENT_BIT, gCurrent, SetCurrent),
    GROUP(GL_POINT_BIT, gPoint, SetPoint),
    GROUP(GL_LINE_BIT, gLine, SetLine),
    GROUP(GL_POLYGON_BIT, gPolygon, SetPolygon),
    GROUP(GL_PIXEL_MODE_BIT, gPixelMode, SetPixelMode),
    GROUP(GL_LIGHTING_BIT, gLighting, SetLighting),
    GROUP(GL_FOG_BIT, gFog, SetFog),
    GROUP(GL_DEPTH_BUFFER_BIT, gDepth, SetDepth),
    GROUP(GL_ACCUM_BUFFER_BIT, gAccum, SetAccum),
    GROUP(GL_STENCIL_BUFFER_BIT, gStencil, SetStencil),
    GROUP(GL_VIEWPORT_BIT, gViewport, SetViewport),
    GROUP(GL_TRANSFORM_BIT, gTransform, SetNothing),
    GROUP(GL_ENABLE_BIT, gEnable, SetEnable),
    GROUP(GL_COLOR_BUFFER_BIT, gColorBuffer, SetColorBuffer),
    GROUP(GL_HINT_BIT, gHint, SetHint),
    GROUP(GL_EVAL_BIT, gEval, SetNothing),
    GROUP(GL_LIST_BIT, gList, SetList),
    GROUP(GL_TEXTURE_BIT, gTexture, SetTexture),
    GROUP(GL_SCISSOR_BIT, gScissor, SetScissor),
};

// Null when there is no context record or it has no drawable attached; GlxSoftCopyContext then
// refuses the copy.
HDC DcOf(GlxWinContext* c) { return c && c->drawable ? c->drawable->dc : nullptr; }

// Makes a context current; every failure counts, logged or not, so that no
// state is read from or set in whatever context was current before.
bool MakeCurrent(HDC dc, HGLRC rc) {
  if (wglMakeCurrent(dc, rc)) return true;
  GlxReportWglError(0);
  return false;
}

}  // namespace

// Stores the pointers only, so both records must stay alive until the copy is done. Passing null
// makes a later GlxSoftCopyContext return FALSE.
void GlxSetCopyContexts(GlxWinContext* src, GlxWinContext* dst) {
  gCopySource = src;
  gCopyDest = dst;
}

// Reads from whatever context is current, so the caller selects the source first. On false the
// entries read so far keep their buffers, and the caller has to pass the table to
// GlxFreeStateTable.
bool GlxReadStateTable(GlxStateEntry* entries, int count) {
  for (int i = 0; i < count; ++i) {
    GlxStateEntry& e = entries[i];
    e.values = nullptr;
    if (IsFamily(e.name)) {
      // The limit depends on the GL implementation, so it is asked for at run time. Starting at 0
      // covers a query that writes nothing, and the clamp keeps the count between 0 and 64.
      GLint n = 0;
      glGetIntegerv(e.name == GL_LIGHT0 ? GL_MAX_LIGHTS : GL_MAX_CLIP_PLANES, &n);
      if (n < 0) n = 0;
      if (n > 64) n = 64;
      e.count = n;
      // The extra byte keeps the request above zero when there are no flags, so a null result can
      // only mean that memory ran out.
      auto* flags = static_cast<GLboolean*>(XallocZeroed(static_cast<size_t>(n) + 1, 1));
      if (!flags) return false;
      for (GLint k = 0; k < n; ++k) glGetBooleanv(e.name + k, &flags[k]);
      e.values = flags;
      continue;
    }
    // Room for 16 values of 8 bytes, 128 in all, enough for 16 doubles, the widest type read.
    // Zeroing makes a value GL does not write read as 0.
    e.values = XallocZeroed(kValueRoom, 8);
    if (!e.values) return false;
    // The type picks the glGet function and thereby the layout of the buffer, which the accessors
    // in Values rely on. kInt takes the default branch.
    switch (e.type) {
      case kBool: glGetBooleanv(e.name, static_cast<GLboolean*>(e.values)); break;
      case kDouble: glGetDoublev(e.name, static_cast<GLdouble*>(e.values)); break;
      case kFloat: glGetFloatv(e.name, static_cast<GLfloat*>(e.values)); break;
      default: glGetIntegerv(e.name, static_cast<GLint*>(e.values)); break;
    }
  }
  return true;
}

// An entry without values counts as off, so the capability is disabled and no null pointer is
// read.
void GlxSetEnableFromState(const GlxStateEntry* entry) {
  Enable(entry->name, entry->values ? static_cast<const GLboolean*>(entry->values)[0] : GL_FALSE);
}

// Resetting each pointer to null matters because the tables are reused: a read that fails halfway
// leaves the later entries untouched, and freeing the whole table would otherwise release their
// old buffers again.
void GlxFreeStateTable(GlxStateEntry* entries, int count) {
  for (int i = 0; i < count; ++i) {
    XallocFree(entries[i].values);
    entries[i].values = nullptr;
  }
}

// Takes the same arguments as wglCopyContext, so either can stand in GlxCopyContextRoutine. Mask
// bits without a group are ignored. A failure returns at once and groups already copied stay set
// in the destination. After a group has been copied, the destination is left current.
BOOL GlxSoftCopyContext(HGLRC src, HGLRC dst, UINT mask) {
  HDC srcDc = DcOf(gCopySource), dstDc = DcOf(gCopyDest);
  if (!src || !dst || !srcDc || !dstDc) return FALSE;
  for (const Group& g : kGroups) {
    if (!(mask & g.mask)) continue;
    GlxStateEntry* entries = g.entries;
    // The source has to be selected again for each group, because the previous round ended with
    // the destination current.
    if (!MakeCurrent(srcDc, src)) return FALSE;
    bool read = GlxReadStateTable(entries, g.count);
    // The order of the tests matters: the destination is made current only after a complete read.
    // Both failures free the table, including one that was only partly filled.
    if (!read || !MakeCurrent(dstDc, dst)) {
      GlxFreeStateTable(entries, g.count);
      return FALSE;
    }
    g.set(entries);
    GlxFreeStateTable(entries, g.count);
  }
  return TRUE;
}
