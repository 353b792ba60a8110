// Loading the off-screen renderer on first use, and the GL functions of ours
// that call into it.
#include "platform/gl/renderer.h"

#include <dlfcn.h>

#include <cstdlib>
#include <type_traits>

namespace xtgl {
namespace {

// The renderer's library by the names its packages give it.
constexpr const char* kLibraries[] = {"libOSMesa.so.8", "libOSMesa.so.6", "libOSMesa.so"};

enum Entry : int {
#define XTGL(ret, name, params, args) k_##name,
#include "platform/gl/gl_entries.inc"
#undef XTGL
  kEntryCount
};

constexpr const char* kEntryNames[kEntryCount] = {
#define XTGL(ret, name, params, args) #name,
#include "platform/gl/gl_entries.inc"
#undef XTGL
};

void* gEntries[kEntryCount] = {};

template <typename T>
T Zero() {
  if constexpr (!std::is_void_v<T>) return T{};
}
void* gLibrary = nullptr;
bool gTried = false;
Renderer gRenderer{};

template <typename T>
bool Bind(T* slot, const char* name) {
  *slot = reinterpret_cast<T>(dlsym(gLibrary, name));
  return *slot != nullptr;
}

}  // namespace

void* RendererProc(const char* name) {
  if (!gLibrary || !name) return nullptr;
  if (void* p = dlsym(gLibrary, name)) return p;
  return reinterpret_cast<void*>(gRenderer.getProcAddress(name));
}

const Renderer* LoadRenderer() {
  if (gLibrary) return &gRenderer;
  // One try: a library that is not there does not come later.
  if (gTried) return nullptr;
  gTried = true;
  // The renderer's own threads would only add to the server's memory; it is
  // read when the library makes its first context.
  if (!std::getenv("LP_NUM_THREADS")) setenv("LP_NUM_THREADS", "0", 0);
  for (const char* name : kLibraries)
    if ((gLibrary = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (!gLibrary) return nullptr;
  if (!Bind(&gRenderer.createContextExt, "OSMesaCreateContextExt") ||
      !Bind(&gRenderer.destroyContext, "OSMesaDestroyContext") ||
      !Bind(&gRenderer.makeCurrent, "OSMesaMakeCurrent") || !Bind(&gRenderer.pixelStore, "OSMesaPixelStore") ||
      !Bind(&gRenderer.getProcAddress, "OSMesaGetProcAddress")) {
    dlclose(gLibrary);
    gLibrary = nullptr;
    return nullptr;
  }
  for (int i = 0; i < kEntryCount; ++i) gEntries[i] = RendererProc(kEntryNames[i]);
  return &gRenderer;
}

bool RendererLoaded() { return gLibrary != nullptr; }

}  // namespace xtgl

// A GL function of ours calls the renderer's, or does nothing (answering 0)
// while the renderer is not loaded, as GL does without a current context.
#define XTGL(ret, name, params, args)                                          \
  extern "C" ret name params {                                                 \
    auto f = reinterpret_cast<ret(*) params>(xtgl::gEntries[xtgl::k_##name]); \
    if (!f) return xtgl::Zero<ret>();                                          \
    return f args;                                                             \
  }
#include "platform/gl/gl_entries.inc"
#undef XTGL
