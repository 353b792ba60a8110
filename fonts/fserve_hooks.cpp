// The core's block and wake-up handlers of the font-server elements: one
// pair of wait hooks per server generation serves every registered
// element; the wake-up runs each element's wakeup operation with the ready
// sockets, or checks every connection when the wait itself failed.
#include "core/os/xalloc.h"
#include "fonts/fserve.h"

namespace {

FontPathElement** gElements = nullptr;
int gCount = 0;
BeforeWaitHook gBlock = nullptr;
bool gRegistered = false;

void FontServerBlock(void* data, WaitTimeout** timeout, SocketMask* readSet) {
  if (gBlock && gCount > 0) gBlock(data, timeout, readSet);
}

void FontServerWakeup(void*, int result, SocketMask* readSet) {
  if (gCount == 0) return;
  // The elements are held while their operations run: a connection given
  // up on may take its element out of the path, and with it out of this list.
  int n = gCount;
  auto** held = XallocArray<FontPathElement*>(static_cast<size_t>(n));
  if (!held) return;
  for (int i = 0; i < n; ++i) {
    held[i] = gElements[i];
    AddFontPathElementReference(held[i]);
  }
  for (int i = 0; i < n; ++i) {
    FontPathElement* fpe = held[i];
    if (fpe->type < 0 || fpe->type >= gFontPathTypeCount) continue;
    if (result < 0)
      FSCheckConnection(fpe);
    else if (gFontPathTypes[fpe->type].wakeup)
      gFontPathTypes[fpe->type].wakeup(fpe, readSet);
  }
  for (int i = 0; i < n; ++i) ReleaseFontPathElement(held[i]);
  XallocFree(held);
}

}  // namespace

int RegisterFontServerHandlers(FontPathElement* fpe, BeforeWaitHook blockHandler) {
  for (int i = 0; i < gCount; ++i)
    if (gElements[i] == fpe) return FontOk;
  auto* grown = XallocResizeArray<FontPathElement*>(gElements, static_cast<size_t>(gCount) + 1);
  if (!grown) return FontNoMemory;
  gElements = grown;
  if (!gRegistered) {
    if (!AddWaitHooks(FontServerBlock, FontServerWakeup, nullptr)) return FontNoMemory;
    gRegistered = true;
  }
  gBlock = blockHandler;
  gElements[gCount++] = fpe;
  return FontOk;
}

void RemoveFontServerHandlers(FontPathElement* fpe, BeforeWaitHook, bool last) {
  for (int i = 0; i < gCount; ++i) {
    if (gElements[i] != fpe) continue;
    for (int j = i + 1; j < gCount; ++j) gElements[j - 1] = gElements[j];
    --gCount;
    break;
  }
  if ((last || gCount == 0) && gRegistered) {
    RemoveWaitHooks(FontServerBlock, FontServerWakeup, nullptr);
    gRegistered = false;
  }
  if (gCount == 0) {
    XallocFree(gElements);
    gElements = nullptr;
  }
}

void ResetFontServerHandlers() {
  XallocFree(gElements);
  gElements = nullptr;
  gCount = 0;
  gBlock = nullptr;
  gRegistered = false;
}
