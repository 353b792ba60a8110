// What the core calls in the LBX extension: proxied clients' input and
// suspension, tags of properties and fonts, extension lists, and the
// proxies' view of colormap cells. The extension's functions behind the
// fields are declared with it (ext/lbx/lbx_hooks.h).
#pragma once

#include <cstdint>

struct ClientRecord;
struct ColormapRecord;
struct ConnectionRecord;
struct FontRecord;
struct PropertyRecord;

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
