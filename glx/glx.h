// GLX: the records shared by the extension's files, its error codes and
// resource types, the screen driver's operation table and the entry points
// of each part (dispatch, visual configs, requests, rendering, single
// requests, the WGL driver, the software context copy and UseXFont).
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/protocol/resource.h"
#include "platform/gl/gl.h"
#include "platform/gl/wgl.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

struct ScreenRecord;
struct VisualRecord;
struct PixmapRecord;
struct DrawableRecord;
struct WindowRecord;
struct ExtensionEntry;
struct FontRecord;

// ---- errors and resource types ----
extern int GLXBadContext;
extern int GLXBadContextState;
extern int GLXBadDrawable;
extern int GLXBadPixmap;
extern int GLXBadContextTag;
extern int GLXBadCurrentWindow;
extern int GLXBadRenderRequest;
extern int GLXBadLargeRequest;
extern int GLXUnsupportedPrivateRequest;

extern ResourceType GlxContextType;
extern ResourceType GlxClientType;
extern ResourceType GlxPixmapType;
extern ResourceType GlxDrawableType;

// ---- visual configs ----
struct GlxVisualConfig {
  int32_t vid;  // 0: not filled
  int32_t cls;
  int32_t rgba;
  int32_t redBits, greenBits, blueBits, alphaBits;
  int32_t accumRedBits, accumGreenBits, accumBlueBits, accumAlphaBits;
  int32_t doubleBuffer;
  int32_t stereo;
  int32_t bufferSize;
  int32_t depthSize;
  int32_t stencilSize;
  int32_t auxBuffers;
  int32_t level;
  int32_t visualRating;
  int32_t transparentType;
  int32_t transparentRed, transparentGreen, transparentBlue, transparentAlpha;
  int32_t transparentIndex;
  PIXELFORMATDESCRIPTOR windowFormat;
  PIXELFORMATDESCRIPTOR bitmapFormat;
};

// ---- the driver's records ----
struct GlxWinDrawable;

struct GlxWinContext {
  HGLRC hglrc;
  GlxWinContext* share;
  GlxWinContext* next;
  GlxWinContext* prev;
  GlxWinDrawable* drawable;
  int32_t viewportSet;  // ours: the first bind has set viewport and scissor
};

struct GlxBoundContext {
  GlxWinContext* context;
  GlxBoundContext* next;
};

struct GlxWinDrawable {
  DrawableRecord* drawable;
  int32_t kind;  // 0 window, 1 pixmap
  HWND child;
  HDC dc;
  int32_t prepared;
  int32_t refcnt;
  GlxBoundContext* bound;
  GlxVisualConfig* config;
  int32_t width, height;
  int32_t x, y;
  HBITMAP dib;
  HRGN region;
  // Ours: the resource id it is kept under, and the bitmap the memory DC
  // held before the DIB section.
  uint32_t id;
  HGDIOBJ oldBitmap;
  // Ours: counted among the window drawables (kind 0) that exist.
  int32_t counted;
  // Ours: what a pixmap's DIB section takes from the image memory budget.
  uint64_t reserved;
};

using GlxErrorCallback = void (*)();

struct GlxScreen {
  int (*probe)(int screen);
  int (*screenInit)(int screen);
  GlxWinContext* (*createContext)(GlxVisualConfig* config, GlxWinContext* share, VisualRecord* visual,
                                  GlxErrorCallback onError);
  bool (*bindContext)(GlxWinContext* ctx, GlxWinContext* previous, DrawableRecord* drawable, uint32_t id,
                      GlxVisualConfig* config, int* error);
  void (*destroyContext)(GlxWinContext* ctx);
  bool (*copyContext)(GlxWinContext* src, GlxWinContext* dst, uint32_t mask);
  bool (*makeCurrent)(GlxWinContext* ctx, int* error);
  bool (*hasDrawable)(GlxWinContext* ctx);
  void (*swapBuffers)(GlxWinContext* ctx);
  void (*copyToPixmap)(GlxWinContext* ctx);
  bool (*useFontBitmaps)(GlxWinContext* ctx, HFONT font, int first, int count, int listBase, int* error);
  GlxVisualConfig* configs;
  int32_t numConfigs;
  int32_t configsFilled;
  char* vendor;
  char* version;
  char* extensions;
  bool (*savedPositionWindow)(WindowRecord* w, int x, int y);
  bool (*savedMapWindow)(WindowRecord* w);
  bool (*savedUnmapWindow)(WindowRecord* w);
  void (*savedAfterRevalidateWindows)(WindowRecord* parent, WindowRecord* child, int kind);
  bool windowHooks;  // the four above are wrapped now
};

extern GlxScreen* GlxScreens;
extern int GlxScreenCount;
extern const GlxScreen GlxWinDriver;

// ---- contexts and GLX pixmaps ----
struct GlxPixmapRecord;

struct GlxContextRecord {
  GlxWinContext* driverContext;
  ScreenRecord* screen;
  GlxScreen* glxScreen;
  VisualRecord* visual;
  GlxVisualConfig* config;
  uint32_t id;
  uint32_t shareId;
  uint8_t idAlive;
  uint8_t current;
  uint8_t isDirect;
  uint8_t needsFlush;
  uint32_t renderMode;
  GLfloat* feedbackBuffer;
  int32_t feedbackBufferSize;
  GLuint* selectBuffer;
  int32_t selectBufferSize;
  GlxPixmapRecord* boundPixmap;
  // Ours: a GL error an earlier command raised, kept for GetError while a
  // query reads GL's error flag for itself.
  uint32_t pendingError;
};

struct GlxPixmapRecord {
  PixmapRecord* pixmap;
  GlxVisualConfig* config;
  GlxScreen* glxScreen;
  ScreenRecord* screen;
  int32_t idAlive;
  int32_t contextsBound;
};

// ---- per-client state ----
struct GlxClientState {
  int32_t inUse;
  uint8_t* replyBuffer;
  int32_t replyBufferSize;
  int32_t largeBytesReceived;
  int32_t largeTotalBytes;
  int32_t largeLastPiece;
  int32_t largePieceCount;
  uint8_t* largeBuffer;
  int32_t largeBufferCapacity;
  GlxContextRecord** tags;
  int32_t tagCount;
  ClientRecord* client;
  int32_t clientMajor;
  int32_t clientMinor;
  char* clientExtensions;
};

using GlxRequestHandler = int (*)(GlxClientState* state, uint8_t* request);

// ---- dispatch and lifetime ----
void __glXExtensionInit();
int GlxDispatch(ClientRecord* client);
int GlxSwapDispatch(ClientRecord* client);
GlxContextRecord* GlxContextFromTag(GlxClientState* state, uint32_t tag, int* error);
GlxContextRecord* GlxLookupContextTag(GlxClientState* state, uint32_t tag);
uint32_t GlxAddContextTag(GlxClientState* state, GlxContextRecord* context);
void GlxSetContextTag(GlxClientState* state, uint32_t tag, GlxContextRecord* context);
void GlxMarkContextCurrent(GlxContextRecord* context);
void GlxReleaseContext(GlxContextRecord* context);
void GlxFreeContext(GlxContextRecord* context);
// A context has been given a GL context of the driver (GlxFreeContext
// destroys it).
void GlxNoteDriverContext();
void GlxForgetCurrentContext();
void GlxResetClientState(int index);
void GlxResetLargeRequest(GlxClientState* state);
int GlxFreeContextResource(void* value, uint32_t id);
int GlxFreeClientState(void* value, uint32_t id);
int GlxFreePixmapResource(void* value, uint32_t id);
void GlxNoteDriverError();
void GlxClearLastError();
bool GlxCheckGLError();
char* GlxStrdup(const char* text);
void GlxCloseDown(ExtensionEntry* extension);
// Tests: the client-state record of a slot, or none.
GlxClientState* GlxClientStateOf(int index);

// ---- visual configs and the probe ----
extern int GlxMajorVersion;
extern int GlxMinorVersion;
struct GlxProcEntry {
  int opcode;
  uint8_t render;
  void* entry;
  const char* name;
};
constexpr int kGlxProcCount = 23;
extern GlxProcEntry GlxProcTable[kGlxProcCount];
enum GlxProcIndex : int {
  kAreTexturesResident = 0,
  kDeleteTextures,
  kGenTextures,
  kIsTexture,
  kBindTexture,
  kCopyTexImage1D,
  kCopyTexImage2D,
  kCopyTexSubImage1D,
  kCopyTexSubImage2D,
  kDrawArrays,
  kPolygonOffset,
  kPrioritizeTextures,
  kTexSubImage1D,
  kTexSubImage2D,
  kDisableClientState,
  kEnableClientState,
  kVertexPointer,
  kNormalPointer,
  kColorPointer,
  kIndexPointer,
  kTexCoordPointer,
  kEdgeFlagPointer,
  kIndexubv,
};
template <typename F>
inline F GlxProc(GlxProcIndex i) {
  return reinterpret_cast<F>(GlxProcTable[i].entry);
}
using GlxCopyRoutine = BOOL (*)(HGLRC src, HGLRC dst, UINT mask);
extern GlxCopyRoutine GlxCopyContextRoutine;

void GlxInitScreens(int screens);
void GlxFreeScreens();
int GlxBuildVisualConfigs(GlxScreen* screen, int index);
void GlxProbeWGL();
// At start: the probe's state as far as it is known without loading GL,
// which is loaded only once a client makes a context.
void GlxResetProbe();
// Runs the probe, once a server generation, before the first context.
void GlxEnsureProbed();
void GlxFillVisualConfig(int window, int bitmap, GlxVisualConfig* config, VisualRecord* visual);
int GlxPixelFormatCount();
int GlxScorePixelFormat(const PIXELFORMATDESCRIPTOR& pfd);
bool GlxFormatsMatch(int a, int b, int level);
int GlxChooseBitmapFormat(int window);
// The candidate pixel formats of a pair of visuals; entries of 0 are empty.
int GlxBestDoubleFormat(int* list, int count, bool rgba);
int GlxBestSingleFormat(int* list, int count, int doubleFormat, bool rgba);

// ---- requests ----
int GlxCreateContext(GlxClientState*, uint8_t*);
int GlxDestroyContext(GlxClientState*, uint8_t*);
int GlxMakeCurrent(GlxClientState*, uint8_t*);
int GlxIsDirect(GlxClientState*, uint8_t*);
int GlxQueryVersion(GlxClientState*, uint8_t*);
int GlxWaitGL(GlxClientState*, uint8_t*);
int GlxWaitX(GlxClientState*, uint8_t*);
int GlxCopyContext(GlxClientState*, uint8_t*);
int GlxSwapBuffers(GlxClientState*, uint8_t*);
int GlxUseXFont(GlxClientState*, uint8_t*);
int GlxCreateGLXPixmap(GlxClientState*, uint8_t*);
int GlxGetVisualConfigs(GlxClientState*, uint8_t*);
int GlxDestroyGLXPixmap(GlxClientState*, uint8_t*);
int GlxVendorPrivate(GlxClientState*, uint8_t*);
int GlxQueryExtensionsString(GlxClientState*, uint8_t*);
int GlxQueryServerString(GlxClientState*, uint8_t*);
int GlxClientInfo(GlxClientState*, uint8_t*);

// ---- rendering ----
using GlxRenderProc = void (*)(uint8_t* body);
// Bytes of the variable part; `avail` is what the command holds after its
// header, and a rule that would read past it answers -1.
using GlxSizeProc = int64_t (*)(const uint8_t* body, bool swapped, int64_t avail);
struct GlxRenderSize {
  int32_t fixed;
  GlxSizeProc variable;
};
// Render opcodes are served in three ranges: GL 1.0 to 1.4 from 1, the
// colour-table and point-parameter commands from 2053, and the commands
// from 4096.
struct GlxRenderEntry {
  GlxRenderSize size;  // fixed 0: not served
  GlxRenderProc plain;
  GlxRenderProc swapped;
};
// The entry of an opcode, or none outside the ranges.
GlxRenderEntry* GlxRenderEntryOf(int opcode);
// The size and handler tables as they are before the probe.
void GlxResetRenderSizes();
// Size functions of the variable-length commands (by opcode), for tests.
int64_t GlxRenderVariableSize(int opcode, const uint8_t* body, bool swapped, int64_t avail);
GlxRenderSize* GlxRenderSizeOf(int opcode);
// Bytes of the command body the running handler may read.
extern int64_t GlxCommandBytes;

int GlxRender(GlxClientState*, uint8_t*);
int GlxRenderLarge(GlxClientState*, uint8_t*);
int GlxSwapRender(GlxClientState*, uint8_t*);
int GlxSwapRenderLarge(GlxClientState*, uint8_t*);

int GlxFogParamCount(GLenum pname);
int GlxLightParamCount(GLenum pname);
int GlxLightModelParamCount(GLenum pname);
int GlxMaterialParamCount(GLenum pname);
int GlxTexParameterParamCount(GLenum pname);
int GlxTexEnvParamCount(GLenum pname);
int GlxTexGenParamCount(GLenum pname);
int GlxPointParameterParamCount(GLenum pname);
int GlxColorTableParameterParamCount(GLenum pname);
int GlxConvolutionParameterParamCount(GLenum pname);
inline int GlxFogiParamCount(GLenum p) { return GlxFogParamCount(p); }
inline int GlxLightiParamCount(GLenum p) { return GlxLightParamCount(p); }
inline int GlxLightModeliParamCount(GLenum p) { return GlxLightModelParamCount(p); }
inline int GlxMaterialiParamCount(GLenum p) { return GlxMaterialParamCount(p); }
inline int GlxTexParameteriParamCount(GLenum p) { return GlxTexParameterParamCount(p); }
inline int GlxTexEnviParamCount(GLenum p) { return GlxTexEnvParamCount(p); }
inline int GlxTexGeniParamCount(GLenum p) { return GlxTexGenParamCount(p); }
int GlxMapComponentCount(GLenum target);
int64_t GlxMap1Size(int64_t k, int64_t order);
int64_t GlxMap2Size(int64_t k, int64_t uorder, int64_t vorder);
int64_t GlxTypedDataSize(int64_t n, GLenum type);
// Bytes of an image of a format and type unpacked by the pixel store (a
// packed type's element is the whole pixel); -1 for a pair the server
// cannot size.
int64_t GlxImageSize(GLenum format, GLenum type, int64_t width, int64_t height, int64_t rowLength, int64_t skipRows,
                     int64_t alignment);
int64_t GlxImageSize3D(GLenum format, GLenum type, int64_t width, int64_t height, int64_t depth, int64_t rowLength,
                       int64_t imageHeight, int64_t skipRows, int64_t skipImages, int64_t alignment);

// A render command that carries an image: where its fields are in the body
// (offsets; -1 for none). The pixel-store header is 36 bytes for the 3-D
// commands, 20 for the others.
struct GlxPixelCommand {
  int opcode;
  bool store3D;
  int target, format, type, width, height, depth, nullImage, image;
};
const GlxPixelCommand* GlxPixelCommandOf(int opcode);
struct GlxPixelStore {
  uint8_t swapBytes, lsbFirst;
  int64_t rowLength, imageHeight, skipRows, skipImages, skipPixels, alignment;
};
GlxPixelStore GlxReadPixelStore(const uint8_t* body, bool store3D, bool swapped);
// The image of a command: its format, type and size, and the bytes it
// carries (0 for proxies, null images and pairs the server cannot size).
struct GlxPixelImage {
  GLenum format, type;
  int64_t width, height, depth;
  bool sized;         // format and type known, the store usable
  int64_t bytes;
  int64_t rowBytes;   // SeparableFilter2D: where the column filter starts
};
GlxPixelImage GlxPixelCommandImage(const GlxPixelCommand& c, const uint8_t* body, bool swapped, int64_t avail);
int64_t GlxPixelReqSize(int opcode, const uint8_t* body, bool swapped, int64_t avail);
int GlxArrayTypeSize(GLenum type);

// ---- single requests ----
// Opcodes 101 (NewList) to 159 (GetMinmaxParameteriv).
constexpr int kGlxSingleFirst = 101;
constexpr int kGlxSingleCount = 59;
extern const GlxRequestHandler GlxSingleTable[kGlxSingleCount];
int GlxGetCount(GLenum pname);
// Bytes of an image a single request answers with: rows of whole 4-byte
// words, nothing skipped; -1 for a format and type the server cannot size.
int64_t GlxReplyImageSize(GLenum format, GLenum type, int64_t width, int64_t height, int64_t depth);

// ---- the WGL driver ----
int GlxReportWglError(int kind);
void GlxWinRegisterRenderClass();
// Tests: the GL drawable kept under an id, or none.
GlxWinDrawable* GlxWinLookupDrawable(uint32_t id);
extern const char* const kGlxRenderWndClass;

// ---- software copy and fonts ----
// One piece of GL state the software copy reads and sets.
struct GlxStateEntry {
  GLenum name;
  uint8_t type;    // boolean, double, float or integer
  int32_t count;   // values; for the light and clip-plane families, set from GL
  void* values;    // allocated while a group is copied
};
BOOL GlxSoftCopyContext(HGLRC src, HGLRC dst, UINT mask);
bool GlxReadStateTable(GlxStateEntry* entries, int count);
void GlxSetEnableFromState(const GlxStateEntry* entry);
void GlxFreeStateTable(GlxStateEntry* entries, int count);
void GlxSetCopyContexts(GlxWinContext* src, GlxWinContext* dst);
int GlxMakeFontLists(FontRecord* font, int first, int count, int listBase);
struct CharInfo;
int GlxGlyphBitmap(FontRecord* font, CharInfo* glyph);
