// Serving clients of the other byte order: the array swappers, the swapped
// request handlers that turn a request into the server's order before its
// ordinary handler runs, the reply swappers and list writers, and the event
// swappers. The tables by opcode and by event code fill the request, reply
// and event vectors.
#pragma once

#include <cstdint>

#include "core/os/client.h"
#include "core/os/dispatch.h"
#include "core/protocol/events.h"

// ---- arrays ----
// Swap count values in place; return the pointer past the last one.
uint8_t* SwapWords16(void* data, uint64_t count);
uint8_t* SwapWords32(void* data, uint64_t count);
// One 12-byte StoreColors item: pixel (32), red, green, blue (16); the flags
// byte stays.
void SwapColorItem(uint8_t* item);
// One 12-byte character-info record: six 16-bit fields.
void SwapOneCharInfo(uint8_t* item);

// ---- requests ----
// The swapped handler of a core request, or null where the opcode has none
// (0 and 120..126).
RequestHandler CoreSwappedRequest(int opcode);
// Families that serve many opcodes; each ends in the ordinary handler of
// the request's major opcode.
int HandleSwappedResourceRequest(ClientRecord* client);    // one 32-bit value at 4
int HandleSwappedLengthOnlyRequest(ClientRecord* client);  // nothing but the length
int HandleSwappedPolyRequest(ClientRecord* client);        // drawable, GC, 16-bit list
int HandleSwappedTextRequest(ClientRecord* client);        // drawable, GC, x, y; text stays

// ---- replies ----
// The reply swapper of a core opcode, or null where it has no reply.
ReplySwapProc CoreReplySwapper(int opcode);

int SwapGetWindowAttributesReply(ClientRecord* client, int size, void* reply);
int SwapGetGeometryReply(ClientRecord* client, int size, void* reply);
int SwapQueryTreeReply(ClientRecord* client, int size, void* reply);
int SwapSingleValueReply(ClientRecord* client, int size, void* reply);
int SwapCountedListReply(ClientRecord* client, int size, void* reply);
int SwapGetPropertyReply(ClientRecord* client, int size, void* reply);
int SwapSequenceOnlyReply(ClientRecord* client, int size, void* reply);
int SwapQueryPointerReply(ClientRecord* client, int size, void* reply);
int SwapLengthAndValueReply(ClientRecord* client, int size, void* reply);
int SwapTranslateCoordsReply(ClientRecord* client, int size, void* reply);
int SwapSequenceAndLengthReply(ClientRecord* client, int size, void* reply);
int SwapQueryFontReply(ClientRecord* client, int size, void* reply);
int SwapQueryTextExtentsReply(ClientRecord* client, int size, void* reply);
int SwapListFontsWithInfoReply(ClientRecord* client, int size, void* reply);
int SwapAllocColorReply(ClientRecord* client, int size, void* reply);
int SwapAllocNamedColorReply(ClientRecord* client, int size, void* reply);
int SwapAllocColorCellsReply(ClientRecord* client, int size, void* reply);
int SwapAllocColorPlanesReply(ClientRecord* client, int size, void* reply);
int SwapLookupColorReply(ClientRecord* client, int size, void* reply);
int SwapTwoCard16Reply(ClientRecord* client, int size, void* reply);
int SwapGetKeyboardControlReply(ClientRecord* client, int size, void* reply);
int SwapGetPointerControlReply(ClientRecord* client, int size, void* reply);

// The font replies in pieces, for a QueryFont reply sent in parts: the
// 60-byte header (sequence, length and the font info), the 8-byte
// properties and the 12-byte character infos.
void SwapQueryFontHeader(uint8_t* header);
void SwapFontProps(uint8_t* props, uint64_t count);
void SwapCharInfos(uint8_t* infos, uint64_t count);

// List writers: (client, n, data) -> the result of the writes. Each writes
// exactly n bytes (WriteSwapped32InPlace: n rounded down to whole values);
// the padding to a 4-byte boundary is the caller's, as for WriteToClient.
// The copying writers leave the caller's data as it was.
int WriteSwapped32InPlace(ClientRecord* client, int n, void* data);
int WriteSwapped32Copy(ClientRecord* client, int n, const void* data);
int WriteSwapped16Copy(ClientRecord* client, int n, const void* data);
int WriteSwappedTimeCoords(ClientRecord* client, int n, void* data);   // 8-byte motion records
int WriteSwappedColorItems(ClientRecord* client, int n, void* data);   // 8-byte rgb items
int WriteSwappedHostList(ClientRecord* client, int n, void* data);     // ListHosts entries

// ---- events ----
// The swapper of a core event code (0 the error packet, 2..34), or null.
EventSwapProc CoreEventSwapper(int code);

void SwapKeyButtonMotionEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapEnterLeaveNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapFocusInOutEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapKeymapNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapExposeEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapGraphicsExposeEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapNoExposeEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapVisibilityNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapCreateNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapDestroyNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapMapUnmapNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapReparentNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapConfigureNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapConfigureRequestEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapGravityNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapResizeRequestEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapCirculateNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapPropertyNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapSelectionClearEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapSelectionRequestEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapSelectionNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapColormapNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapClientMessageEvent(const ProtocolEvent* from, ProtocolEvent* to);
void SwapMappingNotifyEvent(const ProtocolEvent* from, ProtocolEvent* to);
