// GLX: registration, the per-client state, the request tables of both byte
// orders, context tags, the switch of the current GL context before each
// command, the resource types with their delete procedures and the cache of
// the last GL error.
#include <cstdlib>
#include <cstring>

#include "core/protocol/dispatch.h"
#include "core/os/log.h"
#include "core/os/settings.h"
#include "core/os/wait.h"
#include "core/os/xalloc.h"
#include "core/protocol/extension.h"
#include "core/protocol/swap.h"
#include "core/os/xproto.h"
#include "core/wire/glx.h"
#include "gdi/screen.h"
#include "glx/glx.h"
#include "platform/gl/wgl.h"

int GLXBadContext;
int GLXBadContextState;
int GLXBadDrawable;
int GLXBadPixmap;
int GLXBadContextTag;
int GLXBadCurrentWindow;
int GLXBadRenderRequest;
int GLXBadLargeRequest;
int GLXUnsupportedPrivateRequest;

ResourceType GlxContextType;
ResourceType GlxClientType;
ResourceType GlxPixmapType;
ResourceType GlxDrawableType;

namespace {

GlxClientState* gClientStates[MAXCLIENTS];
GlxContextRecord* gLastCurrent = nullptr;
// Contexts with a GL context of the driver. When the last one goes the
// renderer is unloaded a little later (ReleaseIdleRenderer): it holds tens
// of megabytes that a server without GL clients does not need.
int gDriverContexts = 0;
bool gErrorFlag = false;
GLenum gLastError = GL_NO_ERROR;

int BadRequestHandler(GlxClientState* st, uint8_t*) { return HandleBadRequest(st->client); }

struct Tables {
  GlxRequestHandler plain[kGlxSingleFirst + kGlxSingleCount];
  GlxRequestHandler swapped[kGlxSingleFirst + kGlxSingleCount];
};

const Tables& RequestTables();

// The plain handler of the request's minor opcode.
int RunPlain(ClientRecord* client) {
  return RequestTables().plain[client->requestBuffer[1]](gClientStates[client->index], client->requestBuffer);
}

// A request of a client of the other byte order, swapped in place by the
// generated layout of its minor opcode, then served as any other: a length
// its layout does not allow is answered BadLength, as the plain handler
// answers it.
int SwapByLayout(GlxClientState* st, uint8_t*) {
  return SwapExtensionRequest(st->client, xt::wire::glx::kModule, RunPlain);
}

Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < kGlxSingleFirst + kGlxSingleCount; ++i) t.plain[i] = t.swapped[i] = BadRequestHandler;
  const GlxRequestHandler plain[21] = {
      BadRequestHandler,        GlxRender,          GlxRenderLarge,     GlxCreateContext,   GlxDestroyContext,
      GlxMakeCurrent,           GlxIsDirect,        GlxQueryVersion,    GlxWaitGL,          GlxWaitX,
      GlxCopyContext,           GlxSwapBuffers,     GlxUseXFont,        GlxCreateGLXPixmap, GlxGetVisualConfigs,
      GlxDestroyGLXPixmap,      GlxVendorPrivate,   GlxVendorPrivate,   GlxQueryExtensionsString,
      GlxQueryServerString,     GlxClientInfo};
  for (int i = 0; i < 21; ++i) t.plain[i] = plain[i];
  // Render and RenderLarge carry GL's commands, which only GLX knows how
  // to swap; the others, the single requests too, are swapped by their
  // layouts.
  for (int i = 3; i < 21; ++i) t.swapped[i] = SwapByLayout;
  t.swapped[1] = GlxSwapRender;
  t.swapped[2] = GlxSwapRenderLarge;
  for (int i = 0; i < kGlxSingleCount; ++i) {
    t.plain[kGlxSingleFirst + i] = GlxSingleTable[i];
    t.swapped[kGlxSingleFirst + i] = SwapByLayout;
  }
  return t;
}

const Tables& RequestTables() {
  static const Tables t = MakeTables();
  return t;
}

int Dispatch(ClientRecord* client, bool swapped) {
  GlxClientState*& st = gClientStates[client->index];
  if (!st) {
    st = static_cast<GlxClientState*>(XallocZeroed(1, sizeof(GlxClientState)));
    if (!st) return BadAlloc;
  }
  if (!st->inUse) {
    // The resource's delete procedure resets the record when the client goes.
    uint32_t id = FakeClientID(client->index);
    if (!AddResource(id, GlxClientType, reinterpret_cast<void*>(static_cast<intptr_t>(client->index))))
      return BadAlloc;
    GlxResetClientState(client->index);
    st->inUse = 1;
    st->client = client;
  }
  uint8_t op = client->requestBuffer[1];
  if (op >= kGlxSingleFirst + kGlxSingleCount) return BadRequest;
  if (!swapped && st->largeLastPiece != 0 && op != 2) {
    client->errorValue = op;
    return GLXBadLargeRequest;
  }
  const Tables& t = RequestTables();
  return (swapped ? t.swapped : t.plain)[op](st, client->requestBuffer);
}

}  // namespace

int GlxDispatch(ClientRecord* client) { return Dispatch(client, false); }
int GlxSwapDispatch(ClientRecord* client) { return Dispatch(client, true); }

GlxClientState* GlxClientStateOf(int index) {
  return index >= 0 && index < MAXCLIENTS ? gClientStates[index] : nullptr;
}

// ---- tags ----

GlxContextRecord* GlxLookupContextTag(GlxClientState* st, uint32_t tag) {
  if (tag == 0 || tag > static_cast<uint32_t>(st->tagCount)) return nullptr;
  return st->tags[tag - 1];
}

uint32_t GlxAddContextTag(GlxClientState* st, GlxContextRecord* cx) {
  if (!cx) return 0;
  for (int i = 0; i < st->tagCount; ++i)
    if (!st->tags[i]) {
      st->tags[i] = cx;
      return static_cast<uint32_t>(i + 1);
    }
  auto* grown = static_cast<GlxContextRecord**>(
      XallocResize(st->tags, sizeof(GlxContextRecord*) * (static_cast<size_t>(st->tagCount) + 1)));
  if (!grown) return 0;
  st->tags = grown;
  st->tags[st->tagCount++] = cx;
  return static_cast<uint32_t>(st->tagCount);
}

void GlxSetContextTag(GlxClientState* st, uint32_t tag, GlxContextRecord* cx) {
  if (tag == 0 || tag > static_cast<uint32_t>(st->tagCount)) return;
  st->tags[tag - 1] = cx;
}

GlxContextRecord* GlxContextFromTag(GlxClientState* st, uint32_t tag, int* error) {
  GlxContextRecord* cx = GlxLookupContextTag(st, tag);
  if (!cx) {
    st->client->errorValue = tag;
    *error = GLXBadContextTag;
    return nullptr;
  }
  // A direct context has no GL context of its own here; running its commands
  // in whatever context is current would let them reach another client's.
  if (cx->isDirect || !cx->driverContext) {
    st->client->errorValue = cx->id;
    *error = GLXBadContextState;
    return nullptr;
  }
  if (!cx->glxScreen->hasDrawable(cx->driverContext)) {
    st->client->errorValue = tag;
    *error = GLXBadCurrentWindow;
    return nullptr;
  }
  if (cx == gLastCurrent) return cx;
  int err = GLXBadCurrentWindow;
  if (!cx->glxScreen->makeCurrent(cx->driverContext, &err)) {
    st->client->errorValue = cx->id;
    *error = err;
    gLastCurrent = nullptr;
    return nullptr;
  }
  gLastCurrent = cx;
  return cx;
}

// ---- context lifetime ----

void GlxMarkContextCurrent(GlxContextRecord* cx) { cx->current = 1; }

void GlxForgetCurrentContext() { gLastCurrent = nullptr; }

void GlxNoteDriverContext() { ++gDriverContexts; }

void GlxFreeContext(GlxContextRecord* cx) {
  if (cx->idAlive || cx->current) return;
  if (cx == gLastCurrent) gLastCurrent = nullptr;
  if (!cx->isDirect && cx->driverContext) {
    cx->glxScreen->destroyContext(cx->driverContext);
    if (--gDriverContexts == 0) ArmMemoryRelease();
  }
  XallocFree(cx->feedbackBuffer);
  XallocFree(cx->selectBuffer);
  XallocFree(cx);
}

void GlxReleaseContext(GlxContextRecord* cx) {
  if (cx == gLastCurrent) gLastCurrent = nullptr;
  cx->current = 0;
  if (!cx->idAlive) GlxFreeContext(cx);
}

int GlxFreeContextResource(void* value, uint32_t) {
  auto* cx = static_cast<GlxContextRecord*>(value);
  cx->idAlive = 0;
  if (!cx->current) GlxFreeContext(cx);
  return 1;
}

int GlxFreeClientState(void* value, uint32_t) {
  auto index = static_cast<int>(reinterpret_cast<intptr_t>(value));
  if (index < 0 || index >= MAXCLIENTS) return 1;
  GlxClientState* st = gClientStates[index];
  if (!st) return 1;
  for (int i = 0; i < st->tagCount; ++i) {
    GlxContextRecord* cx = st->tags[i];
    if (!cx) continue;
    st->tags[i] = nullptr;
    if (cx == gLastCurrent) gLastCurrent = nullptr;
    cx->current = 0;
    if (!cx->idAlive) GlxFreeContext(cx);
  }
  GlxResetClientState(index);
  return 1;
}

void GlxResetClientState(int index) {
  GlxClientState* st = gClientStates[index];
  if (!st) return;
  XallocFree(st->replyBuffer);
  XallocFree(st->largeBuffer);
  XallocFree(st->tags);
  std::free(st->clientExtensions);
  std::memset(st, 0, sizeof *st);
  st->clientMajor = 1;
  st->clientMinor = 0;
}

void GlxResetLargeRequest(GlxClientState* st) {
  st->largeBytesReceived = 0;
  st->largeTotalBytes = 0;
  st->largeLastPiece = 0;
  st->largePieceCount = 0;
}

int GlxFreePixmapResource(void* value, uint32_t) {
  auto* p = static_cast<GlxPixmapRecord*>(value);
  p->idAlive = 0;
  if (p->contextsBound == 0) {
    p->screen->DestroyPixmap(p->pixmap);
    XallocFree(p);
  }
  return 1;
}

// ---- the GL error cache ----

void GlxNoteDriverError() { gErrorFlag = true; }

void GlxClearLastError() {
  gErrorFlag = false;
  gLastError = GL_NO_ERROR;
}

bool GlxCheckGLError() {
  gLastError = glGetError();
  if (gLastError != GL_NO_ERROR) gErrorFlag = true;
  return gErrorFlag;
}

char* GlxStrdup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// ---- registration ----

namespace {

// Part of the memory release pass (MemoryReleaseCallback): with no context
// left, the renderer goes, and what was found in it is probed anew by the
// next context.
void ReleaseIdleRenderer(CallbackListPtr*, void*, void*) {
  if (gDriverContexts > 0 || !xtgl::ReleaseRenderer()) return;
  gLastCurrent = nullptr;
  GlxResetRenderSizes();
  GlxResetProbe();
}

}  // namespace

void GlxCloseDown(ExtensionEntry*) {
  gLastCurrent = nullptr;
  // Records of clients that have gone are reset; a new generation starts
  // with an empty table, so they are given back here.
  for (auto& st : gClientStates)
    if (st && !st->inUse) {
      XallocFree(st);
      st = nullptr;
    }
  GlxFreeScreens();
  // Resource types are numbered anew each generation; the driver registers
  // its own again.
  GlxDrawableType = 0;
}

void __glXExtensionInit() {
  GlxContextType = RegisterResourceType(GlxFreeContextResource);
  GlxClientType = RegisterResourceType(GlxFreeClientState);
  GlxPixmapType = RegisterResourceType(GlxFreePixmapResource);
  if (!GlxContextType || !GlxClientType || !GlxPixmapType) return;
  ExtensionEntry* e = AddExtensions("GLX", 1, 9, GlxDispatch, GlxSwapDispatch, GlxCloseDown, MinorOpcodeFromRequest);
  if (!e) {
    FatalServerError("__glXExtensionInit: AddExtensions failed\n");
    return;
  }
  SetExtensionSecure("GLX", (gCoreSettings.secureExtensionMask & EXT_GLX) != 0);
  int base = e->errorBase;
  GLXBadContext = base + 0;
  GLXBadContextState = base + 1;
  GLXBadDrawable = base + 2;
  GLXBadPixmap = base + 3;
  GLXBadContextTag = base + 4;
  GLXBadCurrentWindow = base + 5;
  GLXBadRenderRequest = base + 6;
  GLXBadLargeRequest = base + 7;
  GLXUnsupportedPrivateRequest = base + 8;
  for (auto& st : gClientStates) st = nullptr;
  gLastCurrent = nullptr;
  GlxClearLastError();
  GlxResetRenderSizes();
  GlxInitScreens(ScreenCount);
  GlxResetProbe();
  gDriverContexts = 0;
  DetachCallback(&MemoryReleaseCallback, ReleaseIdleRenderer, nullptr);
  AttachCallback(&MemoryReleaseCallback, ReleaseIdleRenderer, nullptr);
}
