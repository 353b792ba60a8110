// Loading the off-screen renderer on first use, and the GL functions of ours
// that call into it.
#include "platform/gl/renderer.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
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

// The files the process maps, by path.
std::set<std::string> MappedFiles() {
  std::set<std::string> out;
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f))
    if (const char* path = std::strchr(line, '/')) out.emplace(path, std::strcspn(path, "\n"));
  std::fclose(f);
  return out;
}

// The libraries that came with the renderer. Its code generator is linked
// to stay loaded once loaded, and it brings tens of megabytes of code.
std::set<std::string> gBrought;

// Gives back the resident pages of what the renderer brought and left
// mapped, where they are the file's own: mappings that are not writable
// and hold no page of their own (a relocated read-only part holds some and
// is left alone). They come back from the file when the code runs again.
void DropBroughtPages() {
  if (gBrought.empty()) return;
  FILE* f = std::fopen("/proc/self/smaps", "r");
  if (!f) return;
  char line[4096];
  uintptr_t lo = 0, hi = 0;
  bool candidate = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long a = 0, b = 0;
    char perms[8] = {};
    int used = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &a, &b, perms, &used) >= 3 && used > 0) {
      const char* path = std::strchr(line + used, '/');
      lo = a;
      hi = b;
      candidate = path && perms[1] != 'w' && gBrought.count(std::string(path, std::strcspn(path, "\n")));
    } else if (candidate && std::strncmp(line, "Anonymous:", 10) == 0) {
      if (std::strtoul(line + 10, nullptr, 10) == 0 && hi > lo)
        madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
      candidate = false;
    }
  }
  std::fclose(f);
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
  std::set<std::string> before = MappedFiles();
  for (const char* name : kLibraries)
    if ((gLibrary = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  if (!gLibrary) return nullptr;
  for (const std::string& path : MappedFiles())
    if (!before.count(path)) gBrought.insert(path);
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

void UnloadRenderer() {
  if (!gLibrary) return;
  dlclose(gLibrary);
  gLibrary = nullptr;
  gRenderer = Renderer{};
  for (void*& e : gEntries) e = nullptr;
  // Loaded again on demand, like the first time.
  gTried = false;
  DropBroughtPages();
}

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
