// The LBX extension's side of the core's hook record (core/os/lbx_services.h):
// the functions the start-up wiring puts in gLbxHooks.
#pragma once

#include <cstdint>

#include "core/os/lbx_services.h"  // the record, and the types its fields take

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
