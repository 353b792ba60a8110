// The core request handlers, by the request they serve. Each takes the
// client and returns an X error code (or the client's result on success).
#pragma once

struct ClientRecord;

#define XT_HANDLER(name) int name(ClientRecord* client)
XT_HANDLER(HandleNoOperation);
XT_HANDLER(HandleGrabServer);
XT_HANDLER(HandleUngrabServer);
XT_HANDLER(HandleKillClient);
XT_HANDLER(HandleSetCloseDownMode);
XT_HANDLER(HandleSetScreenSaver);
XT_HANDLER(HandleGetScreenSaver);
XT_HANDLER(HandleQueryBestSize);
XT_HANDLER(HandleTranslateCoords);
XT_HANDLER(HandleQueryExtension);
XT_HANDLER(HandleListExtensions);
XT_HANDLER(HandleInternAtom);
XT_HANDLER(HandleGetAtomName);
#undef XT_HANDLER

struct WindowRecord;
// The GetWindowAttributes reply (44 bytes) and the GetGeometry reply (32
// bytes, or an X error), shared with LBX's GetWinAttrAndGeom.
void FillGetWindowAttributesReply(WindowRecord* w, ClientRecord* client, unsigned char* reply);
int GetGeometryCore(ClientRecord* client, unsigned int drawableId, unsigned char* reply);

// One entry of the core request table.
struct CoreRequest {
  int opcode;
  int (*handler)(ClientRecord* client);
  int (*swapped)(ClientRecord* client);  // null: the swap table's form for the opcode
};
// Handlers registered by the other request files of the core, collected
// into the request vectors at the first generation.
void RegisterCoreRequests(const CoreRequest* table, int count);
// The request files' registrations (RegisterColormapRequests: colormap.h),
// called by InstallRequestVectors.
void RegisterWindowRequests();
void RegisterPropertyRequests();
void RegisterEventRequests();
void RegisterGCRequests();
void RegisterDrawingRequests();
void RegisterInputRequests();
void RegisterFontRequests();
void RegisterCursorRequests();
void RegisterTextRequests();
