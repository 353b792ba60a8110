// STUB: placeholders for the parts of GLX still being written (render
// commands, single requests, the software context copy and UseXFont); each
// is replaced by its own file.
#include "core/protocol/xproto.h"
#include "glx/glx.h"

GlxRenderSize GlxRenderSizeTable[kGlxRenderLast + 1];
GlxRenderSize GlxRenderSizeTableExt[kGlxRenderExtLast - kGlxRenderExtFirst + 1];
int GlxRender(GlxClientState*, uint8_t*) { return BadImplementation; }
int GlxRenderLarge(GlxClientState*, uint8_t*) { return BadImplementation; }
int GlxSwapRender(GlxClientState*, uint8_t*) { return BadImplementation; }
int GlxSwapRenderLarge(GlxClientState*, uint8_t*) { return BadImplementation; }
void GlxResetRenderSizes() {}
GlxRenderSize* GlxRenderSizeOf(int) { return nullptr; }
namespace {
int NotYet(GlxClientState*, uint8_t*) { return BadImplementation; }
}  // namespace
const GlxRequestHandler GlxSingleTable[46] = {NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                              NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                              NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                              NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                              NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                              NotYet, NotYet, NotYet, NotYet, NotYet, NotYet};
const GlxRequestHandler GlxSwapSingleTable[46] = {NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                                  NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                                  NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                                  NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                                  NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet, NotYet,
                                                  NotYet, NotYet, NotYet, NotYet, NotYet, NotYet};
BOOL GlxSoftCopyContext(HGLRC, HGLRC, UINT) { return FALSE; }
void GlxSetCopyContexts(GlxWinContext*, GlxWinContext*) {}
int GlxUseXFont(GlxClientState*, uint8_t*) { return BadImplementation; }
