// The extension registry and private slots.
#include "core/protocol/clients.h"
#include "core/protocol/extension.h"

#include <cstring>

#include "core/base/host_services.h"
#include "core/protocol/dispatch.h"
#include "core/os/settings.h"
#include "core/os/xalloc.h"
#include "core/os/lbx_services.h"
#include "core/protocol/resource.h"
#include "core/protocol/screen.h"

// Keeps the table of protocol extensions and gives out their request opcodes, event codes and
// error codes, along with the indexes and sizes of private slots on screens, windows, GCs and
// colormaps. AddExtensions fills the request vectors for an opcode and UnregisterExtension points
// them back at HandleBadRequest, but the entry stays in the table so its numbers can be reused.
// The untrusted vectors are opened separately by SetExtensionSecure. Starters must be set before
// InitEnabledExtensions or ApplyExtensionMask can start anything, and ShutdownExtensions returns
// the numbering to its beginning.
RequestHandler UntrustedProcVector[256];
RequestHandler SwappedUntrustedProcVector[256];
bool NoTestExtensions = false;

namespace {

const ExtensionStarter* gStarters = nullptr;
int gStarterCount = 0;

const ExtensionStarter* StarterOf(unsigned bit) {
  for (int i = 0; i < gStarterCount; ++i)
    if (gStarters[i].bit == bit) return &gStarters[i];
  return nullptr;
}

ExtensionEntry** gExtensions = nullptr;
int gNumExtensions = 0;
// The next free codes. Extension events begin at 64 and errors at 128; both only grow until
// ShutdownExtensions, even when an extension is removed.
int gLastEvent = 64;
int gLastError = 128;
// Removed entries, linked through nextRemoved. They are still owned by gExtensions, so this list
// must never free them.
ExtensionEntry* gRemoved = nullptr;
int gRemovedCount = 0;

int gWindowPrivateCount = 0;
int gGCPrivateCount = 0;
int gScreenPrivateCount = 0;
int gColormapPrivateCount = 0;

bool LbxEnabled() { return gCoreSettings.extensionMask & EXT_LBX; }

char* CopyName(const char* name) {
  size_t n = std::strlen(name);
  auto* c = static_cast<char*>(Xalloc(n + 1));
  if (c) std::memcpy(c, name, n + 1);
  return c;
}

void FreeAliases(ExtensionEntry* e) {
  for (int i = 0; i < e->num_aliases; ++i) XallocFree(e->aliases[i]);
  XallocFree(e->aliases);
  e->aliases = nullptr;
  e->num_aliases = 0;
}

// The length is compared first, so name needs no terminating zero and memcmp stays within both
// strings.
bool MatchesName(const char* s, int length, const char* name) {
  return static_cast<int>(std::strlen(s)) == length && std::memcmp(s, name, static_cast<size_t>(length)) == 0;
}

// Makes sure slot index can hold bytes and keeps total as the room for one pointer per slot plus
// the data. With 8-byte pointers, asking for 24 bytes at index 2 of an empty table gives 3 * 8 +
// 24 = 48. Returns 0 on a negative index or a failed allocation, with nothing changed.
int Reserve(unsigned*& sizes, int& known, unsigned& total, int index, unsigned bytes) {
  if (index < 0) return 0;
  if (index >= known) {
    auto* grown = static_cast<unsigned*>(XallocResize(sizes, sizeof(unsigned) * (static_cast<size_t>(index) + 1)));
    if (!grown) return 0;
    sizes = grown;
    for (int i = known; i <= index; ++i) {
      sizes[i] = 0;
      total += sizeof(void*);
    }
    known = index + 1;
  }
  // A slot only grows: a smaller request leaves it alone, and a larger one adds just the
  // difference to the total.
  if (bytes > sizes[index]) {
    total += bytes - sizes[index];
    sizes[index] = bytes;
  }
  return 1;
}

}  // namespace

int NextFreeExtensionEvent() { return gLastEvent; }

void ExtensionCloseDownNothing(ExtensionEntry*) {}

ExtensionEntry* AddExtensions(const char* name, int numEvents, int numErrors, RequestHandler mainProc,
                              RequestHandler swappedProc, ExtensionCloseDown closeDown, MinorOpcodeProc minor) {
  if (!mainProc || !swappedProc || !closeDown || !minor || numEvents < 0 || numErrors < 0) return nullptr;
  // A removed extension of the same name and counts comes back with its
  // old opcode and codes.
  for (ExtensionEntry** p = &gRemoved; *p; p = &(*p)->nextRemoved) {
    ExtensionEntry* e = *p;
    if (std::strcmp(e->name, name) != 0) continue;
    // An extension without events keeps eventBase 0, so for a count of 0 the base is tested as
    // well as the difference.
    bool eventsMatch = (e->eventLast - e->eventBase) == numEvents && (numEvents || e->eventBase == 0);
    bool errorsMatch = (e->errorLast - e->errorBase) == numErrors && (numErrors || e->errorBase == 0);
    if (!eventsMatch || !errorsMatch) break;
    e->closeDown = closeDown;
    e->minorOpcode = minor;
    // Undoes the 1000 that UnregisterExtension took off, making the index non-negative and the
    // entry live again: 2 became -998 and is now 2. The opcode in base never changed.
    e->index += 1000;
    e->mainProc = mainProc;
    e->swappedProc = swappedProc;
    ProcVector[e->base] = mainProc;
    SwappedProcVector[e->base] = swappedProc;
    PlainProcVector[e->base] = mainProc;
    PlainSwappedProcVector[e->base] = swappedProc;
    gRemovedCount--;
    *p = e->nextRemoved;
    e->nextRemoved = nullptr;
    e->num_aliases = 0;
    return e;
  }
  // Event types have seven bits, so the codes must end by 127: with gLastEvent at 126, two events
  // fit and three are refused.
  if (gLastEvent + numEvents > 128 || gLastError + numErrors > 255) return nullptr;
  // Request opcodes are one byte and extensions start at 128, which leaves room for 128 entries,
  // removed ones included.
  if (128 + gNumExtensions > 255) return nullptr;
  auto* e = static_cast<ExtensionEntry*>(XallocZeroed(1, sizeof(ExtensionEntry)));
  if (!e) return nullptr;
  e->name = CopyName(name);
  auto** table = static_cast<ExtensionEntry**>(
      XallocResize(gExtensions, sizeof(ExtensionEntry*) * (static_cast<size_t>(gNumExtensions) + 1)));
  if (!e->name || !table) {
    XallocFree(e->name);
    XallocFree(e);
    // A successful resize has already replaced the old array, so the new pointer must be kept even
    // though the registration fails.
    if (table) gExtensions = table;
    return nullptr;
  }
  gExtensions = table;
  e->index = gNumExtensions;
  e->base = 128 + e->index;
  e->closeDown = closeDown;
  e->minorOpcode = minor;
  e->mainProc = mainProc;
  e->swappedProc = swappedProc;
  gExtensions[gNumExtensions++] = e;
  ProcVector[e->base] = mainProc;
  SwappedProcVector[e->base] = swappedProc;
  PlainProcVector[e->base] = mainProc;
  PlainSwappedProcVector[e->base] = swappedProc;
  // Untrusted clients get an error for a new extension until SetExtensionSecure opens it to them.
  UntrustedProcVector[e->base] = HandleBadRequest;
  SwappedUntrustedProcVector[e->base] = HandleBadRequest;
  if (numEvents) {
    e->eventBase = gLastEvent;
    e->eventLast = gLastEvent + numEvents;
    gLastEvent += numEvents;
  }
  if (numErrors) {
    e->errorBase = gLastError;
    e->errorLast = gLastError + numErrors;
    gLastError += numErrors;
  }
  if (LbxEnabled() && gLbxHooks.recordExtension) gLbxHooks.recordExtension(name, e->base, e->eventBase, e->errorBase);
  return e;
}

// Returns the table position or -1. Removed entries have a negative index and are passed over, so
// their names count as unknown.
int ExtensionIndexByName(const char* name, int length) {
  for (int i = 0; i < gNumExtensions; ++i) {
    ExtensionEntry* e = gExtensions[i];
    if (e->index < 0) continue;
    if (MatchesName(e->name, length, name)) return i;
    for (int a = 0; a < e->num_aliases; ++a)
      if (MatchesName(e->aliases[a], length, name)) return i;
  }
  return -1;
}

ExtensionEntry* ExtensionByIndex(int index) {
  return index >= 0 && index < gNumExtensions ? gExtensions[index] : nullptr;
}
int ExtensionCount() { return gNumExtensions; }

void UnregisterExtension(const char* name) {
  for (int i = 0; i < gNumExtensions; ++i) {
    ExtensionEntry* e = gExtensions[i];
    if (std::strcmp(e->name, name) != 0) continue;
    if (e->index < 0) return;
    // closeDown runs while the entry is still marked live and its handlers are still in the
    // vectors.
    e->closeDown(e);
    gRemovedCount++;
    FreeAliases(e);
    e->index -= 1000;
    e->nextRemoved = gRemoved;
    gRemoved = e;
    ProcVector[e->base] = HandleBadRequest;
    SwappedProcVector[e->base] = HandleBadRequest;
    PlainProcVector[e->base] = HandleBadRequest;
    PlainSwappedProcVector[e->base] = HandleBadRequest;
    // An untrusted client loses it too.
    UntrustedProcVector[e->base] = HandleBadRequest;
    SwappedUntrustedProcVector[e->base] = HandleBadRequest;
    return;
  }
}

void SetExtensionSecure(const char* name, bool secure) {
  int i = ExtensionIndexByName(name, static_cast<int>(std::strlen(name)));
  if (i >= 0) {
    ExtensionEntry* e = gExtensions[i];
    e->secure = secure;
    // Copies whatever handler is in the main vector now, so the extension must be registered
    // before it is made secure. An unknown name changes no vector.
    UntrustedProcVector[e->base] = secure ? ProcVector[e->base] : HandleBadRequest;
    SwappedUntrustedProcVector[e->base] = secure ? SwappedProcVector[e->base] : HandleBadRequest;
  }
  if (LbxEnabled() && gLbxHooks.setExtensionTrust) gLbxHooks.setExtensionTrust(name, secure);
}

uint16_t MinorOpcodeFromRequest(ClientRecord* client) {
  return client->requestBuffer ? client->requestBuffer[1] : 0;
}

uint16_t CurrentMinorOpcode(ClientRecord* client) {
  if (!client->requestBuffer) return 0;
  int major = client->requestBuffer[0];
  // Core requests (major opcode below 128) have no minor opcode and give 0, as do removed
  // extensions.
  if (major < 128) return 0;
  ExtensionEntry* e = ExtensionByIndex(major - 128);
  if (!e || e->index < 0) return 0;
  return e->minorOpcode(client);
}

void ShutdownExtensions() {
  if (LbxEnabled() && gLbxHooks.freeExtensionList) gLbxHooks.freeExtensionList();
  // Runs from the newest extension to the oldest. Removed entries are freed here too, but their
  // closeDown is not run again.
  for (int i = gNumExtensions - 1; i >= 0; --i) {
    ExtensionEntry* e = gExtensions[i];
    if (e->index >= 0) e->closeDown(e);
    ProcVector[e->base] = HandleBadRequest;
    SwappedProcVector[e->base] = HandleBadRequest;
    PlainProcVector[e->base] = HandleBadRequest;
    PlainSwappedProcVector[e->base] = HandleBadRequest;
    UntrustedProcVector[e->base] = HandleBadRequest;
    SwappedUntrustedProcVector[e->base] = HandleBadRequest;
    XallocFree(e->name);
    FreeAliases(e);
    XallocFree(e);
  }
  gNumExtensions = 0;
  XallocFree(gExtensions);
  gExtensions = nullptr;
  gLastEvent = 64;
  gLastError = 128;
  gRemoved = nullptr;
  gRemovedCount = 0;
}

// Only the pointer is kept, so the caller's table must outlive its use here.
void SetExtensionStarters(const ExtensionStarter* starters, int count) {
  gStarters = starters;
  gStarterCount = count;
}

void InitEnabledExtensions(int, char**) {
  unsigned m = gCoreSettings.extensionMask;
  for (int i = 0; i < gStarterCount; ++i) {
    const ExtensionStarter& s = gStarters[i];
    // A starter with bit 0 is not governed by the mask and starts whenever it is available.
    if (s.bit && !(m & s.bit)) continue;
    if (s.bit == EXT_XTEST && NoTestExtensions) continue;
    if (s.available && !s.available()) continue;
    if (s.start) s.start();
  }
}

// Starts or removes the extensions whose bits are set in *changed and clears those bits as it
// goes. Bits with no entry in the list are left set for the caller to see.
void ApplyExtensionMask(unsigned* changed, unsigned enabled) {
  struct Item {
    unsigned bit;
    const char* name;
  } items[] = {
      {EXT_XCMISC, "XC-MISC"}, {EXT_BIGREQ, "BIG-REQUESTS"}, {EXT_SYNC, "SYNC"},
      {EXT_DBE, "DOUBLE-BUFFER"}, {EXT_XTEST, "XTEST"}, {EXT_SHAPE, "SHAPE"},
      {EXT_XIE, "XIE"}, {EXT_GLX, "GLX"}, {EXT_SECURITY, "SECURITY"},
      {EXT_RESUME, "ORV(C)1996-TavrinResumeExtension"},
  };
  for (auto& it : items) {
    if (!(*changed & it.bit)) continue;
    const ExtensionStarter* s = StarterOf(it.bit);
    if (enabled & it.bit) {
      bool skip = it.bit == EXT_XTEST && NoTestExtensions;
      // Running an extension that is live already would register it twice.
      bool live = ExtensionIndexByName(it.name, static_cast<int>(std::strlen(it.name))) >= 0;
      if (!skip && !live && s && s->start) s->start();
    } else {
      UnregisterExtension(it.name);
      // unload waits until at most one client slot is in use, so other clients do not lose the
      // code beneath them.
      if (s && s->unload && ClientSlotCount() <= 1) s->unload();
    }
    *changed &= ~it.bit;
  }
}

void ApplyExtensionSecureMask(unsigned* changed, unsigned secure) {
  struct Item {
    unsigned bit;
    const char* name;
  } items[] = {{EXT_XCMISC, "XC-MISC"}, {EXT_DBE, "DOUBLE-BUFFER"}, {EXT_XTEST, "XTEST"},
               {EXT_SHAPE, "SHAPE"},    {EXT_XIE, "XIE"},          {EXT_GLX, "GLX"},
               {EXT_RESUME, "ORV(C)1996-TavrinResumeExtension"}};
  for (auto& it : items) {
    if (!(*changed & it.bit)) continue;
    // Anything not set in secure is closed to untrusted clients, so a changed bit works in both
    // directions.
    SetExtensionSecure(it.name, (secure & it.bit) != 0);
    *changed &= ~it.bit;
  }
}

int NewWindowPrivateIndex() { return gWindowPrivateCount++; }
int NewGCPrivateIndex() { return gGCPrivateCount++; }

int ReserveWindowPrivate(ScreenRecord* s, int index, unsigned bytes) {
  return Reserve(s->windowPrivateSizes, s->windowPrivateCount, s->totalWindowPrivateSize, index, bytes);
}

int ReserveGCPrivate(ScreenRecord* s, int index, unsigned bytes) {
  return Reserve(s->gcPrivateSizes, s->gcPrivateCount, s->totalGCPrivateSize, index, bytes);
}

// Every existing screen needs the new slot before the index is valid. On failure the count is put
// back and -1 returned; screens already grown keep the larger array, and the next call resizes it
// to the same length.
int NewScreenPrivateIndex() {
  int index = gScreenPrivateCount++;
  for (int i = 0; i < ScreenCount; ++i) {
    ScreenRecord* s = ScreenTable[i];
    auto* grown = static_cast<void**>(XallocResize(s->devPrivates, sizeof(void*) * gScreenPrivateCount));
    if (!grown) {
      gScreenPrivateCount--;
      return -1;
    }
    grown[index] = nullptr;
    s->devPrivates = grown;
  }
  return index;
}

bool GrowColormapPrivates(ColormapRecord* cmap, int count);

int NewColormapPrivateIndex(int (*initProc)(ColormapRecord*)) {
  int index = gColormapPrivateCount++;
  for (int i = 0; i < ScreenCount; ++i) {
    // Only each screen's default colormap is grown and initialized here; a screen whose default
    // colormap is not found is skipped.
    auto* cmap = static_cast<ColormapRecord*>(LookupResourceOfType(ScreenTable[i]->defColormap, RT_COLORMAP));
    if (!cmap) continue;
    if ((!GrowColormapPrivates(cmap, gColormapPrivateCount)) || (initProc && !initProc(cmap))) {
      gColormapPrivateCount--;
      return -1;
    }
  }
  return index;
}

int ColormapPrivateCount() { return gColormapPrivateCount; }

void ClearClientPrivateSizes() {}
// These resets restart the numbering at 0, so indexes handed out earlier must not be used
// afterwards.
void ClearScreenPrivates() { gScreenPrivateCount = 0; }
void ClearWindowPrivateSizes() { gWindowPrivateCount = 0; }
void ClearGCPrivateSizes() { gGCPrivateCount = 0; }
void ClearColormapPrivates() { gColormapPrivateCount = 0; }

PixmapRecord* AcquireScratchPixmap(ScreenRecord* screen, int width, int height, int depth, int bitsPerPixel,
                                   int bytesPerLine, void* data) {
  // Each screen caches one scratch pixmap. Emptying the cache while it is in use makes a nested
  // call create its own instead of sharing it.
  PixmapRecord* p = screen->scratchPixmapCache;
  screen->scratchPixmapCache = nullptr;
  // Created with size 0 by 0, because ModifyPixmapHeader then supplies the real size and data.
  if (!p && screen->CreatePixmap) p = screen->CreatePixmap(screen, 0, 0, depth);
  if (!p) return nullptr;
  if (screen->ModifyPixmapHeader &&
      screen->ModifyPixmapHeader(p, width, height, depth, bitsPerPixel, bytesPerLine, data))
    return p;
  if (screen->DestroyPixmap) screen->DestroyPixmap(p);
  return nullptr;
}

void ReleaseScratchPixmap(PixmapRecord* p) {
  if (!p) return;
  // Cleared before the pixmap is cached or destroyed, so neither path still sees the last user's
  // pointer.
  p->devPrivate = nullptr;
  ScreenRecord* screen = p->drawable.screen;
  if (!screen->scratchPixmapCache)
    screen->scratchPixmapCache = p;
  else if (screen->DestroyPixmap)
    screen->DestroyPixmap(p);
}
