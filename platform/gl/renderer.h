// The off-screen renderer behind WGL, loaded when the first rendering
// context needs it rather than at start: it brings a code generator of tens
// of megabytes that a server without GL clients never uses.
#pragma once

#include "platform/gl/gl.h"

#include <GL/osmesa.h>

namespace xtgl {

struct Renderer {
  decltype(&::OSMesaCreateContextExt) createContextExt;
  decltype(&::OSMesaDestroyContext) destroyContext;
  decltype(&::OSMesaMakeCurrent) makeCurrent;
  decltype(&::OSMesaPixelStore) pixelStore;
  decltype(&::OSMesaGetProcAddress) getProcAddress;
};

// The renderer, loaded (and every GL function of ours bound to it) on the
// first call; null when it cannot be had, which is logged once.
const Renderer* LoadRenderer();
// Whether it has been loaded.
bool RendererLoaded();
// The renderer's own entry point of a GL function, null before it is loaded
// or when it has none.
void* RendererProc(const char* name);
// Unloads it (ReleaseRenderer, wgl.h, decides when) and gives back the
// resident code pages of the libraries it brought that stay loaded.
void UnloadRenderer();

}  // namespace xtgl
