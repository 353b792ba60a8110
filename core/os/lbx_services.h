// What the core calls in the LBX extension: proxied clients' input and
// suspension, tags of properties and fonts, extension lists, and the
// proxies' view of colormap cells.
#pragma once

#include <cstdint>

struct ClientRecord;
struct ColormapRecord;
struct ConnectionRecord;
struct FontRecord;
struct PropertyRecord;

// The extension's side, defined by it.
ClientRecord* LbxProxyClientOf(ClientRecord* client);
// A client behind a proxy shares the proxy's socket; only its own flag says
// whether its requests may run (true when the extension handled it).
bool LbxSetClientSuspended(ClientRecord* client, bool suspended);
// Clients behind a proxy read through the proxy's stream, and their
// requests are put back by the extension.
int LbxReadProxySocket(ConnectionRecord* conn, void* buffer, int length, int* err);
bool LbxNoteRequeuedInput(ClientRecord* client);

void LbxDiscardTag(uint32_t tag);
void LbxFetchPropertyFromProxy(ClientRecord* client, PropertyRecord* property);
int LbxProxyIdOf(ClientRecord* client);
bool LbxHoldPropertyInProxy(PropertyRecord* p, uint32_t size, int pid);
void LbxFontClosed(FontRecord* font);
void LbxRecordExtension(const char* name, int major, int eventBase, int errorBase);
void LbxSetExtensionTrust(const char* name, bool secure);
void LbxFreeExtensionList();

bool LbxColormapIsGrabbed(ColormapRecord* cmap);
bool LbxColormapAllocCheck(ClientRecord* client, ColormapRecord* cmap, int request);
void LbxBeginFreedPixels(ColormapRecord* cmap);
void LbxSortPixels(uint32_t* pixels, int count);
void LbxNoteFreedPixel(ColormapRecord* cmap, uint32_t pixel);
void LbxEndFreedPixels(ColormapRecord* cmap);
void LbxColormapChanged(ColormapRecord* cmap);
void LbxPruneTagWaiters(ClientRecord* client);
void LbxInvalidateModifierMap();
void LbxInvalidateKeyboardMap();

// How the core reaches it: the extension's layer fills the record at
// start-up, every field or none. All null is a server without LBX: no
// client has a proxy, no colormap is grabbed by one, and there is nothing
// to record or invalidate. Callers test the field they call.
struct LbxHooks {
  // The reader and the output path of proxied clients.
  ClientRecord* (*proxyClientOf)(ClientRecord* client);
  bool (*setClientSuspended)(ClientRecord* client, bool suspended);
  int (*readProxySocket)(ConnectionRecord* conn, void* buffer, int length, int* err);
  bool (*noteRequeuedInput)(ClientRecord* client);
  void (*pruneTagWaiters)(ClientRecord* client);
  // Tags the proxies cache.
  void (*fontClosed)(FontRecord* font);
  void (*invalidateModifierMap)();
  void (*invalidateKeyboardMap)();
  // The extension list the proxies are told of.
  void (*recordExtension)(const char* name, int major, int eventBase, int errorBase);
  void (*setExtensionTrust)(const char* name, bool secure);
  void (*freeExtensionList)();
  // Colormap cells: grabs by a proxy and the pixels freed under it.
  bool (*colormapIsGrabbed)(ColormapRecord* cmap);
  bool (*colormapAllocCheck)(ClientRecord* client, ColormapRecord* cmap, int request);
  void (*beginFreedPixels)(ColormapRecord* cmap);
  void (*sortPixels)(uint32_t* pixels, int count);
  void (*noteFreedPixel)(ColormapRecord* cmap, uint32_t pixel);
  void (*endFreedPixels)(ColormapRecord* cmap);
  void (*colormapChanged)(ColormapRecord* cmap);
  // Properties whose value a proxy holds under a tag: the proxy's id of a
  // client (0: none), a new tag for p's `size` bytes held by proxy pid
  // (false: none could be made), the value fetched back before a client
  // reads it, and a tag that goes with its property.
  int (*proxyIdOf)(ClientRecord* client);
  bool (*holdPropertyInProxy)(PropertyRecord* p, uint32_t size, int pid);
  void (*fetchPropertyFromProxy)(ClientRecord* client, PropertyRecord* p);
  void (*discardTag)(uint32_t tag);
};
extern LbxHooks gLbxHooks;
