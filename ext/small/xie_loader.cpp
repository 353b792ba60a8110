// The XIE loader: XIE lives in its own library, "xie.dll" in the
// installation directory, which receives a table of the server's entry
// points and registers its extension through it.
#include "ext/small/xie_loader.h"

#include <cstdio>

#include "core/os/connection.h"
#include "core/os/log.h"
#include "core/os/xalloc.h"
#include "core/protocol/clients.h"
#include "core/protocol/colormap.h"
#include "core/protocol/dispatch.h"
#include "core/protocol/extension.h"
#include "core/protocol/gc.h"
#include "core/protocol/resource.h"
#include "core/protocol/swap.h"
#include "core/region/region.h"
#include "gdi/screen.h"
#include "platform/win32/kernel.h"

// Loads the XIE library at run time and passes it the server functions and data it needs.
// LoadXieExtension fills a table of entry points, loads the library if it is not loaded yet, looks
// up its XieInit and calls it with the table. The library handle outlives the call, so a later
// call skips the loading but runs the start-up again, until UnloadXieExtension lets the library
// go.
HMODULE gXieLibrary = nullptr;
XieInitProc gXieInit = nullptr;

namespace {

// The directory of the server's own binary.
void InstallationDirectory(char* out, size_t size) {
  DWORD n = GetModuleFileName(nullptr, out, static_cast<DWORD>(size));
  // A result that fills the buffer has been cut short, so it counts as a failure just as 0 does.
  if (n == 0 || n >= size) {
    out[0] = 0;
    return;
  }
  char* cut = nullptr;
  for (char* p = out; *p; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  if (cut) *cut = 0;
}

// A function pointer does not convert to void* by itself, so each one is cast here.
template <typename F>
void* Slot(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

// The library finds each entry by its index alone, so the order is part of the binary interface.
void FillXieEntryPoints(XieEntryPoints* e) {
  void** s = e->slot;
  s[0] = Slot(&ChangeGCFromProtocol);
  s[1] = Slot(&ReturnScratchGC);
  s[2] = Slot(&TakeScratchGC);
  s[3] = Slot(&ValidateGCIfNeeded);
  s[4] = Slot(&AddExtensions);
  s[5] = Slot(&MinorOpcodeFromRequest);
  s[6] = Slot(&AddResource);
  s[7] = Slot(&AllocateResourceClassBit);
  s[8] = Slot(&RegisterResourceType);
  s[9] = Slot(&FakeClientID);
  s[10] = Slot(&FreeResourceOfType);
  s[11] = Slot(&IsNewClientID);
  s[12] = Slot(&LookupResourceOfClass);
  s[13] = Slot(&LookupResourceOfType);
  s[14] = Slot(AllocColorCore);
  s[15] = Slot(FreeColorsCore);
  s[16] = Slot(ResolveColorWithoutAlloc);
  s[17] = Slot(ReleaseResolvedColor);
  s[18] = Slot(QueryColorsCore);
  s[19] = Slot(&WriteSwapped32Copy);
  s[20] = Slot(&ResumeClientInput);
  s[21] = Slot(&SuspendClientInput);
  s[22] = Slot(&LogPrintf);
  s[23] = Slot(&FatalServerError);
  s[24] = Slot(&WriteToClient);
  s[25] = Slot(&Xalloc);
  s[26] = Slot(&XallocFree);
  s[27] = Slot(&XallocResize);
  s[28] = &DispatchYield;
  s[29] = &CurrentServerTime();
  s[30] = &screenInfo;
  s[31] = &AllocGuardFlag;
}

void LoadXieExtension() {
  XieEntryPoints entries{};
  FillXieEntryPoints(&entries);
  if (!gXieLibrary) {
    char dir[MAX_PATH], path[MAX_PATH + 16];
    InstallationDirectory(dir, sizeof dir);
    std::snprintf(path, sizeof path, "%s\\xie.dll", dir);
    gXieLibrary = LoadLibrary(path);
    if (!gXieLibrary) {
      LogPrintf("XIE not loaded - error %ld\n", static_cast<long>(GetLastError()));
      return;
    }
  }
  gXieInit = reinterpret_cast<XieInitProc>(GetProcAddress(gXieLibrary, "XieInit"));
  if (gXieInit) gXieInit(&entries);
}

void UnloadXieExtension() {
  // The pointer leads into the library's code, so it is dropped before that code is unmapped.
  gXieInit = nullptr;
  if (gXieLibrary) {
    FreeLibrary(gXieLibrary);
    gXieLibrary = nullptr;
  }
}
