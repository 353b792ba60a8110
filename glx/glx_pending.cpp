// STUB: placeholders for the parts of GLX still being written (render
// commands, single requests, the software context copy and UseXFont); each
// is replaced by its own file.
#include "core/protocol/xproto.h"
#include "glx/glx.h"

BOOL GlxSoftCopyContext(HGLRC, HGLRC, UINT) { return FALSE; }
void GlxSetCopyContexts(GlxWinContext*, GlxWinContext*) {}
int GlxUseXFont(GlxClientState*, uint8_t*) { return BadImplementation; }
